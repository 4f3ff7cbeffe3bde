// RunFiles.h - the files a list run reads and writes, checked before anything is written: no
// output of an item may be a file the suite reads for the run (the encode list, every item's
// sources, the registry files that hold the templates and options, the log) or another output of
// the run. Existing files are compared by device and inode, files still to be made by their
// resolved names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "JobItem.h"

namespace lumo {

// A file and how messages name it.
struct RunFile {
    std::string path;
    std::string what;  // "the encode list", "the video output", ...
};

// True when the item's audio goes into its multiplexed stream: it has no audio file of its own
// then, whatever ae_file_enable says, and its aud_file is never written.
bool AudioGoesIntoStream(const JobItem& item);
// True when the item writes a separate audio file.
bool WritesAudioFile(const JobItem& item);

// `name` as the system resolves it (a relative name taken in the current folder; links and ".."
// of its folder resolved by the system, never cut from its letters).
std::string ResolvedName(const std::string& name);
// The current folder; empty when it is gone (removed while the process stood in it).
std::string CurrentFolderPath();
// Why the relative `name` cannot be taken now: its folder, the current one, is gone (empty when
// it can be taken).
std::string GoneFolderRefusal(const std::string& name);

// The files an item writes, as the encode writes them.
std::vector<RunFile> ItemOutputs(const JobItem& item);
// How the item's outputs look now, held for the claims its run takes later (nol::RunStartLooks)
// for as long as the result lives.
std::shared_ptr<void> LookAtOutputs(const JobItem& item);
// Why an output of the item cannot be written now (one of the item's sources, two outputs that
// are one file, a folder at its name, an input of the process, busy in another run, ...), as
// CheckRunFiles and the claim would say; "" when every one can. No file is touched.
std::string OutputsRefused(const JobItem& item);
// The files an item reads: its clips' video and audio files.
std::vector<RunFile> ItemSources(const JobItem& item);

// The temporary file beside `output` that holds a stopped run's prefix, when the run kept an
// earlier file of that name; "" when there is none.
std::string KeptPrefix(const std::string& output);

// The identities (device, inode) of the files at `paths`, {0, 0} where there is none.
std::vector<std::pair<uint64_t, uint64_t>> FilesAt(const std::vector<std::string>& paths);
// The temporary file in which this process last kept apart what a run wrote for `output`;
// "" when none was kept.
std::string KeptApartIn(const std::string& output);
// The temporary names beside `output` that this process last passed by because files it did not
// make stood there.
std::vector<std::string> PassedNames(const std::string& output);

// What the run reads besides the items' sources (the encode list, the registry files) and the
// log it appends to.
struct RunContext {
    std::vector<RunFile> suite_files;
    std::string log_file;  // empty without a log file
};

// The items of a run that must not start, each with the reason naming both files. An item whose
// output is a file the run reads is refused; of two items writing one file, the later one.
struct RefusedItem {
    size_t index;
    std::string message;
};
std::vector<RefusedItem> CheckRunFiles(const std::vector<const JobItem*>& items,
                                       const RunContext& context);

// Why the log must not be written: it is a file the run reads or an output of an item (a
// message naming both files); "" when it may be, or when there is no log.
std::string LogClash(const std::vector<const JobItem*>& items, const RunContext& context);

// Why `path` can be no log at all: it is a file of the shared list that no door writes (the
// registry's files and their locks, the instance's lock and socket, what the program holds).
// "" when it may be.
std::string LogRefusedByList(const std::string& path);
// The log while it is written is on that list: no run writes it.
void ProtectLog(const std::string& path);
void UnprotectLog(const std::string& path);

}  // namespace lumo
