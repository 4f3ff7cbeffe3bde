// The claim of the files a run writes (part of platform/output_files.h, which says how it
// works).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/types.h"

namespace nol {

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
    // The run has failed: a stream that was written stays under its temporary name (one that
    // holds not a byte goes: nothing of the run reached the disk), a working file goes, and the
    // output is left as it was. Returns a sentence naming both (and a file that could not be
    // removed, where it stays), or "" when nothing was kept apart. The lock is released.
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
    // The temporary file, still at its name, holds not a byte (its writer's first write failed).
    bool HoldsNothing() const;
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

// The temporary name a stream output is first written under (others follow when it is taken).
std::string TemporaryOutputName(const std::string& path);

}  // namespace nol
