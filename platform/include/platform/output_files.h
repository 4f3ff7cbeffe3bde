// Platform layer: the files a run writes never destroy a user's data.
//
// Readers mark the files they hold open as inputs of the process (InputFiles; CreateFile marks
// every regular file it opens for reading only, the movie readers mark theirs). A run claims
// each file it will write (OutputClaim) before anything is opened for writing:
//   - an output that is one of the process's inputs, or another output of the same run, is
//     refused; files are compared by device and inode, never by name;
//   - the claim holds an exclusive advisory lock (flock) until the run ends, so that a second run,
//     in this or another process, is refused instead of writing into the same file;
//   - a stream (kStream) is written under a temporary name in the output's folder
//     ("NAME.part") and renamed into place by Commit once the run has succeeded; a failed run
//     (Abandon) leaves what it wrote under the temporary name and an earlier file of the
//     output's name untouched;
//   - the temporary file is always made new (never opened through a link or over a file that
//     is already there): when "NAME.part" is taken by a file the run did not make, the next
//     free name of "NAME.1.part" ... is used and that file is left as it was;
//   - the outputs of one run take their names together (CommitOutputs): when one cannot, those
//     already renamed go back and every earlier file is left as it was;
//   - at the end an output replaces only the very file that stood at its name when it was
//     claimed (same device and inode, with the same size and modification and change times),
//     or takes its name while nothing stands there; a file that came to the name during the run,
//     or the earlier file written in place since, is left as it was, the new file stays under its
//     temporary name and the run fails, naming both;
//   - where the file system cannot exchange two files (FAT, exFAT), the earlier file keeps a
//     second name ("NAME.earlier.1.part" ...) until every output has its name, so that a later
//     failure can put it back; with no second name free, nothing is replaced;
//   - a working file that the run reads back and may change (kWorking: the video information
//     and pulldown files) goes the same way; its temporary file starts as a copy of the earlier
//     file, and one the run did not finish (Abandon) is removed, since no later run can use it;
//   - a device or other special file (/dev/null, /dev/full, a terminal, a pipe) is written
//     directly: no lock, no temporary name. What a path is comes from the file itself, never
//     from the folder it lies in (/dev/shm holds ordinary files). A block device (a disk, a
//     partition, a loop device) is refused: it holds a file system, never a stream;
//   - a file of the protected list (ProtectedFiles: the registry hives, the log, ...) is refused,
//     and so is a symbolic link that leads nowhere (writing through it would make a file where
//     the link points);
//   - each act of the commit is checked through the claim's own descriptor once it is done (the
//     name holds the run's file, the earlier file is where the commit put it); otherwise both
//     go back and the run fails, saying where each file is. Nothing is removed by a name that
//     may have changed since it was checked: a file that goes is moved into a folder made new
//     beside it ("NAME.remove.XXXXXX", or ".nol-remove.XXXXXX" where that name would be too
//     long), checked there by its identity and removed there, its descriptor closed first (an
//     open file removed on FUSE stays as a hidden file and keeps its folder). A file that
//     cannot be removed is said, with where it stays;
//   - where the file system has no rename that never replaces and no links (FAT, exFAT), the
//     name is looked at just before the rename and its folder watched meanwhile: a file that
//     came to the name in that instant is replaced (nothing can prevent it there), and the run
//     fails saying so.
// A writer that is handed a path finds the run's claim with FindOutputClaim and writes to its
// write_path(); a writer used without a run takes a claim of its own.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace nol {

// The identity of a file: its device and inode.
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// How a file looked when it was checked: its size and its modification and change times. "The
// file checked" is the same identity looking the same: a file written in place since (or renamed,
// linked: its change time moves) is another file for the claim.
struct FileLook {
    int64_t size = 0;
    timespec mtime{};
    timespec ctime{};
};

// The identity of the file `path` names (symbolic links followed); false when there is none.
bool GetFileId(const std::string& path, FileId* id);
// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);

// Marks files as inputs of this process for as long as the object holds them.
class InputFiles {
  public:
    InputFiles() = default;
    ~InputFiles() { Clear(); }
    InputFiles(const InputFiles&) = delete;
    InputFiles& operator=(const InputFiles&) = delete;

    // The regular file `path` names (nothing for a missing or special file).
    void Add(const std::string& path);
    // The regular file open as `fd`, known by the name `path`.
    void AddOpen(int fd, const std::string& path);
    void Clear();

  private:
    void Mark(const FileId& id, const std::string& path);
    std::vector<FileId> ids_;
};

// The name of the input of this process that is the file `id`; false when it is none.
bool FindInput(const FileId& id, std::string* name);

enum class OutputKind {
    kStream,   // written under a temporary name, renamed into place by Commit
    kWorking,  // read back during the run: the temporary file starts as the earlier file
};

struct OutputSpec {
    std::string path;
    OutputKind kind = OutputKind::kStream;
    std::string role;  // how messages name it: "the video output", ...
    // A run's claim is found by the writers it hands the path to (FindOutputClaim); a claim a
    // writer takes for itself is its own.
    bool found_by_writers = true;
};

// How the end of a run went (CommitOutputsUnlessStopped).
enum class CommitEnd {
    kPlaced,   // every output has its name
    kFailed,   // the message says why
    kStopped,  // a stop came before the first output took its name: none did
};

// One file a run writes, from its claim to the run's end.
class OutputClaim {
  public:
    // Checks `wanted` against the inputs, locks it and prepares its temporary file. Null with a
    // message in *error when it is an input, a folder, being written by another run, or cannot be
    // created; in the last case *code (may be null) receives the Win32 code of the failure (0
    // otherwise), so that a writer can report it as its own file error, and *cause (may be null)
    // the system's own error number (ENOTDIR, EROFS...; 0 otherwise), which the Win32 code cannot
    // always tell apart.
    static std::shared_ptr<OutputClaim> Take(const OutputSpec& wanted, std::string* error,
                                             DWORD* code = nullptr, int* cause = nullptr);
    // An unfinished claim ends as Abandon() does.
    ~OutputClaim();
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;

    const std::string& path() const { return spec_.path; }
    const std::string& role() const { return spec_.role; }
    OutputKind kind() const { return spec_.kind; }
    // Where the bytes go: the temporary name, or the path itself for a device.
    const std::string& write_path() const { return write_path_; }
    // A device or other special file: written as it is.
    bool direct() const { return direct_; }
    // What the temporary name adds to the output's own name (".part", ".1.part", ...).
    std::string temporary_suffix() const;
    // A descriptor to write the output through: the temporary file the claim made (never a
    // file put at its name since), or a device opened for writing. -1 with errno set.
    int OpenForWriting() const;

    // A writer has opened write_path(): the claim holds bytes of the run from now on.
    void MarkOpened() { opened_ = true; }
    bool opened() const { return opened_; }
    bool finished() const { return finished_; }

    // The run has succeeded: a file that was written replaces the output (its data reaches the
    // disk first), an unused temporary file goes; the lock is released. False with a message
    // when the rename fails (the temporary file then stays), or when the output took its name
    // but a file that came in the last instant was replaced (see CommitOutputs). *note (may be
    // null) receives what the commit left where the caller should say: an earlier or temporary
    // file that could not be removed and where it stays; "" when nothing.
    bool Commit(std::string* error, std::string* note = nullptr);
    // Commit for a run that may be stopped meanwhile: see CommitOutputsUnlessStopped. The claim is
    // settled whatever the end (a stream that did not take its name stays under its temporary
    // name).
    CommitEnd CommitUnlessStopped(const std::function<bool()>& stopped, std::string* error,
                                  std::string* note = nullptr);
    // The run has failed: a stream that was written stays under its temporary name, a working
    // file goes, and the output is left as it was. Returns a sentence naming both (and a file
    // that could not be removed, where it stays), or "" when nothing was kept apart. The lock is
    // released.
    std::string Abandon();
    // The run was stopped: what it wrote is a valid prefix (a working file: complete). Without
    // an earlier file of the output's name it takes that name, as Commit does; an earlier file
    // is kept as it was, and a stream's prefix stays under the temporary name (a working file
    // goes). True with a sentence in *note (may be null) when the earlier file was kept (""
    // otherwise); false with a message when the rename fails. The lock is released.
    bool Stop(std::string* note);

  private:
    friend std::shared_ptr<OutputClaim> FindOutputClaim(const std::string& path);
    friend bool ClaimOutputs(const std::vector<OutputSpec>& outputs,
                             std::vector<std::shared_ptr<OutputClaim>>* claims, std::string* error);
    // How the file at an output's name looked when its claim began.
    struct FirstLook {
        bool taken = false;
        bool exists = false;  // a regular file stood there
        FileId id;
        FileLook look;
    };
    static FirstLook LookFirst(const std::string& path);
    static std::shared_ptr<OutputClaim> TakeLooked(const OutputSpec& wanted, const FirstLook& first,
                                                   std::string* error, DWORD* code = nullptr,
                                                   int* cause = nullptr);
    friend CommitEnd CommitOutputsUnlessStopped(const std::vector<OutputClaim*>& claims,
                                                const std::function<bool()>& stopped,
                                                std::string* error, std::string* note);
    // A stop came before the output took its name: a stream stays, complete, under its temporary
    // name (a working file goes); says what stands at the name and where the output is.
    std::string StoppedSentence();
    explicit OutputClaim(const OutputSpec& wanted) : spec_(wanted) {}
    bool Lock(const std::string& resolved, const FirstLook& first, std::string* error, DWORD* code,
              int* cause);
    void Release();
    // The run wrote the temporary file: a stream opened by its writer, a working file not empty.
    bool Written() const;
    // Removes the temporary file (a file that cannot be removed is noted, see Note).
    void Discard();
    // Keeps a sentence for the caller: a file the claim could not remove, where it stays.
    void Note(const std::string& sentence);
    // Keeps the message of a file of someone else's that a rename replaced.
    void Lost(const std::string& message);
    // Makes the temporary file new beside `resolved_`; false with a message.
    bool CreateTemporary(std::string* error, DWORD* code, int* cause = nullptr);
    // Remembers where a stream kept apart lies (KeptTemporaryFile).
    void RecordKept() const;

    // How the output took its name at the end of the run, until every output of the run has.
    enum class Placed { kNot, kExchanged, kNew, kAside };
    // Takes the output's name: replaces the very file checked when the name was claimed (kept
    // reachable until every output has its name), or takes the name while nothing stands there.
    // False with a message naming both files when anything else stands there or a rename fails.
    bool TakeName(std::string* error);
    // Undoes TakeName; "" when every file is back, else a sentence saying where the files are.
    std::string GiveNameBack();
    // Every output has its name: the earlier file goes.
    void DropEarlier();
    // Moves the file at the output's name to a free temporary name.
    bool MoveToTemporary();
    // Makes sure the bytes the run wrote lie under a name the claim made: copied to a new
    // temporary file when the temporary name holds another file now; false when they could not
    // be kept.
    bool KeepBytes();
    // "the N bytes WHO wrote are kept in <...>", or where they went, after KeepBytes.
    std::string BytesSentence(const char* who);
    // Where the earlier file of the output's name is.
    std::string EarlierSentence() const;
    // What became of the temporary file when the output did not take its name.
    std::string KeptSentence() const;
    // A file other than the one checked at the claim stands at the output's name.
    std::string ArrivedMessage(bool replaced) const;
    // The file checked at the claim stands at the output's name, written since.
    std::string ChangedMessage() const;
    // A file that came to `at` between the last look and a rename was replaced by it.
    std::string ReplacedArrival(const std::string& at) const;
    // True when the name `at` holds the file checked at the claim, looking as it did then
    // (`renamed`: moved by the commit since, which changes its change time).
    bool EarlierAsChecked(const std::string& at, bool renamed) const;
    // Another file had taken the temporary name when the claim renamed it: it went back there
    // (put_back) or stands at the output's name; says where the run's bytes and the earlier file
    // are.
    std::string NotOursMessage(bool put_back);
    // Where the files are when an exchange could not be undone.
    std::string WhereAfterFailedUndo();

    OutputSpec spec_;
    std::string resolved_;  // the output's own name, symbolic links resolved
    std::string write_path_;
    bool direct_ = false;
    bool opened_ = false;
    bool finished_ = false;
    bool had_output_ = false;  // an output that existed before the claim
    FileId checked_;           // that output: the only file the run may replace ...
    FileLook checked_look_;    // ... as it looked then
    Placed placed_ = Placed::kNot;
    std::string backup_;       // the earlier file's second name while kAside
    std::string earlier_at_;   // where the earlier file is when it could not go back
    bool lost_ = false;        // the run's bytes are under no name (KeepBytes failed)
    std::string notes_;        // files the claim could not remove, where they stay (Note)
    std::string lost_others_;  // files of others that a rename replaced (Lost)
    int lock_fd_ = -1;         // the temporary file
    int final_fd_ = -1;        // an existing output, locked beside its temporary file
};

// How the outputs of a run looked when the run began, for claims the run takes later (the video's,
// taken once the WAVE file ahead of it is written): while this object lives, a claim in this
// process of one of these names takes the look taken here as the file it may replace, so that a
// write into an earlier output at any moment after the run began is seen at its end.
class RunStartLooks {
  public:
    explicit RunStartLooks(const std::vector<std::string>& paths);
    ~RunStartLooks();
    RunStartLooks(const RunStartLooks&) = delete;
    RunStartLooks& operator=(const RunStartLooks&) = delete;

  private:
    std::vector<std::string> names_;  // the resolved names this object registered
};

// True when `id` is a file that a claim of this process made (a temporary file, or the output it
// became) or an earlier file that a commit of this process put out of the way.
bool MadeByThisProcess(const FileId& id);
// True when the regular file `path` names is an output a claim of this process gave its name
// to and that has been written since (its times or size changed): the process no longer counts
// it as its own from then on (MadeByThisProcess is false for it).
// An output counts as unchanged only under the name it was placed at: a name in another folder,
// or another name (a rename, a link), is its user's.
bool ChangedByOthers(const std::string& path);
// Forgets `id` as a file of this process: its file went (removed, or renamed by its user), and
// a file made later may come to have its number.
void ForgetMadeFile(const FileId& id);

// Claims every output of a run, all or none: each is checked against every input of the process
// and against the others before any is touched.
bool ClaimOutputs(const std::vector<OutputSpec>& outputs,
                  std::vector<std::shared_ptr<OutputClaim>>* claims, std::string* error);

// Whether ClaimOutputs would claim every output now, judged without touching any file (no lock is
// kept, no temporary file is made): for a writer that writes one file ahead of a run that claims
// the others (a WAVE file before the video), so that an output that cannot be written ends the
// run before anything is. False with the message the claim would give.
bool CheckOutputs(const std::vector<OutputSpec>& outputs, std::string* error);

// The run has succeeded: its outputs take their names together. A file that cannot take its
// name (a folder now stands there, the folder went, ...) leaves every output as it was: those
// renamed already go back to their temporary names and every earlier file stays. False with a
// message naming the file and the cause; the claims are then still open, for the caller to
// Abandon. Claims without bytes lose their temporary files, as Commit does.
// Where the file system has no rename that never replaces and no links (FAT, exFAT), a file that
// comes to a name between the last look at it and the rename is replaced; the folder is watched
// meanwhile, and when that happened every output has its name but the run fails all the same,
// saying which file was replaced (the claims are finished then: Abandon does nothing).
// *note (may be null; else standard error) receives the earlier and temporary files that could
// not be removed and where they stay; "" when every one went.
bool CommitOutputs(const std::vector<OutputClaim*>& claims, std::string* error,
                   std::string* note = nullptr);
// CommitOutputs for a run that may be stopped while its outputs reach the disk: `stopped` (may be
// empty) is asked once every output's bytes are on the disk, before the first rename. When it
// says so, no output takes its name: every earlier file stays as it was, each stream stays
// complete under its temporary name (KeptTemporaryFile), a working file goes, the claims are
// finished, and *error says what stands at each name and where each output is (kStopped). Once the
// first output has begun to take its name the commit completes; a stop seen then is said in
// *note, naming the outputs now in place.
CommitEnd CommitOutputsUnlessStopped(const std::vector<OutputClaim*>& claims,
                                     const std::function<bool()>& stopped, std::string* error,
                                     std::string* note = nullptr);

// A complete file written ahead of the run that follows in this process (a WAVE file before the
// video): the next run to claim its outputs (TakeRunCompanions) commits it together with them,
// so that it takes its name only when they can take theirs. Its owner still settles it
// (Commit after a commit that included it does nothing).
void JoinNextRunCommit(const std::shared_ptr<OutputClaim>& claim);
// The unfinished files handed to JoinNextRunCommit since the last call.
std::vector<std::shared_ptr<OutputClaim>> TakeRunCompanions();

// The temporary file in which a stopped or failed run of this process last kept what it wrote
// for the output `path`; "" when none was kept.
std::string KeptTemporaryFile(const std::string& path);

// The temporary names beside the output `path` that the last claim of this process passed by
// because files it did not make stood there (left as they were); empty when none.
std::vector<std::string> PassedTemporaryNames(const std::string& path);

// The unfinished claim of this process whose output `path` names; null when there is none.
std::shared_ptr<OutputClaim> FindOutputClaim(const std::string& path);

// True when two output names name one file (the same regular file, or the same name in the
// same folder); special files are never the same output.
bool SameOutputFile(const std::string& a, const std::string& b);

// A path as files are compared before a run: the file when it exists, else its folder (the
// nearest one that exists, by device and inode, so that bind mounts, ".." and linked folders
// meet) and the name below it.
struct PathKey {
    bool special = false;  // a device or other special file: never the same as another
    bool exists = false;
    FileId id;
    std::string resolved;
    bool folder_known = false;  // `folder` and `below` hold the folder and the name
    FileId folder;
    std::string below;
};
PathKey KeyOfPath(const std::string& path);
// True when both keys name one file (the same regular file, or the same name in one folder).
bool SamePath(const PathKey& a, const PathKey& b);

// Files no door writes, whatever name a run is given: the registry hives and their locks, the
// window's instance lock and socket (by their fixed names, whether a window runs or not:
// instance_files.h), and the files a program marks with ProtectFile for as long as it holds them
// (its log while it writes it, the list being run). Every input of the process is refused as
// well (InputFiles). Every claim checks its output against this one list, and a log is checked
// against it before anything is written to it. A special file of the list (the socket) is that
// very file; the others are also found by their folder and name before they exist.
struct ProtectedFile {
    std::string path;
    std::string what;  // how messages name it: "the registry file of the settings", ...
};
void ProtectFile(const std::string& path, const std::string& what);
void UnprotectFile(const std::string& path);
std::vector<ProtectedFile> ProtectedFiles();
// The file of the list that `path` names (by device and inode, or folder and name); false when
// it is none.
bool FindProtected(const std::string& path, ProtectedFile* found);

// The temporary name a stream output is first written under (others follow when it is taken).
std::string TemporaryOutputName(const std::string& path);

}  // namespace nol
