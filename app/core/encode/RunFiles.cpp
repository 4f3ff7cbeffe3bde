// RunFiles.cpp - the files of a list run, checked before it starts.
#include "RunFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "platform/output_files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace lumo {

namespace {

// Turns a fixed-size text field into UTF-8. The length is bounded by the array as well as by the
// terminator, so a field filled to its last unit, with no null, is read no further than its end.
template <size_t N>
std::string Field(const char16_t (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n]) ++n;
    return Utf16ToUtf8(std::u16string_view(field, n));
}

// Messages count items from 1: index 0 with the title Intro gives item 1 "Intro".
std::string ItemName(const std::vector<const JobItem*>& items, size_t i) {
    return "item " + std::to_string(i + 1) + " \"" + Field(items[i]->title) + "\"";
}

// A file with what it is and whose it is, compared by its key.
struct Entry {
    RunFile file;
    size_t item;  // the owner's index; npos for the suite's own files
    // Worked out once when the entry is made, because the checks below compare entries pair by
    // pair and would otherwise resolve the same paths again for each pair.
    nol::PathKey key;
};

// The largest size_t, which no index into the item list can reach. Entries with it must be told
// apart before their item is used as an index.
constexpr size_t kNone = size_t(-1);

// The owner goes in front only when there is one: item 2 "Trailer"'s audio output, but simply the
// log for an entry without an item.
std::string Owned(const std::vector<const JobItem*>& items, const Entry& e) {
    return e.item == kNone ? e.file.what : ItemName(items, e.item) + "'s " + e.file.what;
}

}  // namespace

// How the shared list names the log.
constexpr const char* kLogWhat = "the log";

std::string KeptPrefix(const std::string& output) {
    namespace fs = std::filesystem;
    if (output.empty()) return "";
    std::error_code ec;
    // A stopped run leaves its prefix apart only where an earlier file was kept.
    const std::string part = nol::KeptTemporaryFile(output);
    // Both files must be there: the part as a regular file and an earlier file at the output's own
    // name. The error_code overloads do not throw for a file system error but answer false, so a
    // path that cannot be looked at counts as no kept prefix.
    if (part.empty() || !fs::is_regular_file(part, ec) || !fs::exists(output, ec)) return "";
    return part;
}

// Gives one pair per path, in the order of the paths, so that two results for the same list can be
// compared position by position. An empty or unidentifiable path keeps its place with a default
// id; leaving it out would shift those after it.
std::vector<std::pair<uint64_t, uint64_t>> FilesAt(const std::vector<std::string>& paths) {
    std::vector<std::pair<uint64_t, uint64_t>> ids;
    for (const std::string& path : paths) {
        nol::FileId id;
        if (path.empty() || !nol::GetFileId(path, &id)) id = nol::FileId{};
        ids.emplace_back(id.dev, id.ino);
    }
    return ids;
}

std::string KeptApartIn(const std::string& output) { return nol::KeptTemporaryFile(output); }

std::vector<std::string> PassedNames(const std::string& output) {
    return nol::PassedTemporaryNames(output);
}

// The sound goes into the stream only when the video output is enabled and its mode is not 0. With
// the video switched off, the mode alone does not count.
bool AudioGoesIntoStream(const JobItem& item) {
    return item.xe_file_enable && item.xe_exec_mode != 0;
}

// The audio name counts as an output only when a separate file results. Otherwise a leftover name
// in the field would be checked for clashes although nothing is written there.
bool WritesAudioFile(const JobItem& item) {
    return item.ae_file_enable && !AudioGoesIntoStream(item);
}

std::shared_ptr<void> LookAtOutputs(const JobItem& item) {
    std::vector<std::string> outputs;
    for (const RunFile& f : ItemOutputs(item)) outputs.push_back(f.path);
    // The caller holds this as a pointer to void and needs no knowledge of the type. The shared
    // pointer remembers how it was made, so the object is still destroyed properly.
    return std::make_shared<nol::RunStartLooks>(outputs);
}

// The one place that decides which names an item writes; the look at the outputs, the clash checks
// and the log checks all start from it. An output added to the item must be added here, or those
// checks pass it by. Empty names are dropped by add.
std::vector<RunFile> ItemOutputs(const JobItem& item) {
    std::vector<RunFile> out;
    auto add = [&](std::string path, const char* what) {
        if (!path.empty()) out.push_back({std::move(path), what});
    };
    if (item.xe_file_enable) {
        const char* what = item.xe_exec_mode == 0 ? "video output" : "multiplexed output";
        add(Field(item.vid_file0), what);
        // The passes may write both video names to one file.
        const std::string first = Field(item.vid_file0), second = Field(item.vid_file1);
        // Two spellings of one file must give a single entry. With two, CheckRunFiles would find
        // the item's own outputs to be the same file and refuse it. The plain text comparison
        // comes first and spares the file comparison when the names are equal.
        if (second != first && !nol::SameOutputFile(first, second)) add(second, what);
    }
    if (WritesAudioFile(item)) add(Field(item.aud_file), "audio output");
    if (item.vi_file_enable) add(Field(item.vi_filename), "video information file");
    if (item.ve_i32_file_enable) add(Field(item.ve_i32_filename), "pulldown information file");
    return out;
}

std::string ResolvedName(const std::string& name) { return nol::ResolvedPath(name); }

std::string CurrentFolderPath() { return nol::CurrentFolder(); }

std::string GoneFolderRefusal(const std::string& name) { return nol::GoneFolderRefusal(name); }

// Two questions in turn: whether the item's files clash with each other, then whether the outputs
// can be written. The empty context leaves the log and the suite's files out of the first one. The
// first reason found is returned, and an empty string means none.
std::string OutputsRefused(const JobItem& item) {
    // The item's own sources are read by the run that follows whether or not a reader holds
    // them yet, and its outputs are two files (a run of the item alone checks as much).
    if (const std::vector<RefusedItem> refused = CheckRunFiles({&item}, RunContext{});
        !refused.empty())
        return refused.front().message;
    std::vector<nol::OutputSpec> outputs;
    for (const RunFile& f : ItemOutputs(item))
        outputs.push_back({f.path, nol::OutputKind::kStream, "the " + f.what, false});
    std::string why;
    // The reason is used only when the check fails; success gives an empty string whatever was
    // left in why.
    return nol::CheckOutputs(outputs, &why) ? std::string() : why;
}

// An item without a clip list has no sources here. A file used twice, say for a clip's picture and
// its sound, is listed twice; that does no harm, since sources are compared with written files and
// not with one another.
std::vector<RunFile> ItemSources(const JobItem& item) {
    std::vector<RunFile> out;
    if (const std::vector<SourceClip>* clips = item.Clips()) {
        for (const SourceClip& clip : *clips) {
            if (clip.vid.path[0]) out.push_back({Field(clip.vid.path), "source"});
            if (clip.aud.path[0]) out.push_back({Field(clip.aud.path), "audio source"});
        }
    }
    return out;
}

// Gathers what the run reads and what it writes, then compares them by key: vanished folders
// first, then temporary names against the log, then written against read, then written against
// written. The result holds at most one message per item, in the order the clashes are found,
// which need not be the order of the items. An empty result means that no item is refused.
std::vector<RefusedItem> CheckRunFiles(const std::vector<const JobItem*>& items,
                                       const RunContext& context) {
    std::vector<Entry> read;  // what the run reads
    for (const RunFile& f : context.suite_files) read.push_back({f, kNone, nol::KeyOfPath(f.path)});
    for (size_t i = 0; i < items.size(); ++i)
        for (RunFile& f : ItemSources(*items[i])) read.push_back({f, i, nol::KeyOfPath(f.path)});
    std::vector<Entry> written;  // what it writes, the log first
    if (!context.log_file.empty())
        written.push_back({{context.log_file, "the log"}, kNone, nol::KeyOfPath(context.log_file)});
    // The log, when there is one, is entry 0 and the items' outputs start at 1; without a log they
    // start at 0. An index below items_from therefore means the log, and written[0] may be taken
    // for it only when a log name is given.
    const size_t items_from = written.size();
    for (size_t i = 0; i < items.size(); ++i)
        for (RunFile& f : ItemOutputs(*items[i])) written.push_back({f, i, nol::KeyOfPath(f.path)});

    std::vector<RefusedItem> refused;
    std::vector<bool> done(items.size(), false);
    // Only the first reason for an item is kept, so the order of the checks below decides which
    // message the person sees.
    auto refuse = [&](size_t item, std::string message) {
        if (item == kNone || done[item]) return;
        done[item] = true;
        refused.push_back({item, std::move(message)});
    };
    // A relative name whose folder is gone names no file: it is never taken in another folder.
    for (const std::vector<Entry>* entries : {&read, &written})
        for (const Entry& e : *entries)
            if (std::string why = nol::GoneFolderRefusal(e.file.path); !why.empty())
                refuse(e.item, "Cannot encode " + ItemName(items, e.item) + ": " + why +
                                   " Nothing was written.");
    // An output is written first under its temporary name: that must not be the log either.
    if (!context.log_file.empty()) {
        // Starts behind the log's own entry, so that only outputs of items have their temporary
        // names compared with it.
        for (size_t w = items_from; w < written.size(); ++w) {
            const Entry& out = written[w];
            const std::string part = nol::TemporaryOutputName(out.file.path);
            if (!nol::SamePath(written[0].key, nol::KeyOfPath(part))) continue;
            refuse(out.item, "Cannot encode " + ItemName(items, out.item) + ": " +
                                 Owned(items, out) + " <" + out.file.path +
                                 "> is written first as <" + part +
                                 ">, which is the log. Nothing was written; choose another name "
                                 "for the log or the output.");
        }
    }
    for (size_t w = 0; w < written.size(); ++w) {
        const Entry& out = written[w];
        // Sources of all items count, not just those of the output's owner: if item 2 writes a
        // file that item 1 reads, item 2 is refused, because the owner of the output is the one
        // named.
        for (const Entry& in : read) {
            if (!nol::SamePath(out.key, in.key)) continue;
            // Neither side belongs to an item, so there is no single one to blame and each is
            // refused. The continue is needed: the code after it takes an owner from one of the
            // two entries and would find none.
            if (out.item == kNone && in.item == kNone) {
                // The log is one of the suite's own files: no item runs.
                for (size_t i = 0; i < items.size(); ++i)
                    refuse(i, "Cannot encode " + ItemName(items, i) + ": the log <" +
                                  out.file.path + "> is the same file as " + in.file.what + " <" +
                                  in.file.path +
                                  ">, which is read for this run. Nothing was written; choose "
                                  "another name.");
                continue;
            }
            // The log and the suite's own files refuse the item whose file they are.
            const size_t item = out.item != kNone ? out.item : in.item;
            refuse(item, "Cannot encode " + ItemName(items, item) + ": " + Owned(items, out) +
                             " <" + out.file.path + "> is the same file as " + Owned(items, in) +
                             " <" + in.file.path +
                             ">, which is read for this run. Nothing was written; choose "
                             "another name.");
        }
        // Looking only at earlier entries compares each pair once and puts the blame on the later
        // one. If items 1 and 3 write the same file, item 1 stays in the run and item 3 is
        // refused.
        for (size_t e = 0; e < w; ++e) {
            const Entry& earlier = written[e];
            if (!nol::SamePath(out.key, earlier.key)) continue;
            // The earlier entry is the log. It has no owner, so this case must come before the two
            // that compare or name owners.
            if (e < items_from) {
                refuse(out.item, "Cannot encode " + ItemName(items, out.item) + ": " +
                                     Owned(items, out) + " <" + out.file.path +
                                     "> is the same file as the log <" + earlier.file.path +
                                     ">. Nothing was written; choose another name.");
            } else if (earlier.item == out.item) {
                refuse(out.item, "Cannot encode " + ItemName(items, out.item) + ": its " +
                                     earlier.file.what + " <" + earlier.file.path + "> and its " +
                                     out.file.what + " <" + out.file.path +
                                     "> are the same file. Nothing was written; choose another "
                                     "name.");
            } else {
                refuse(out.item, "Cannot encode " + ItemName(items, out.item) + ": " +
                                     Owned(items, out) + " <" + out.file.path +
                                     "> is the same file as " + Owned(items, earlier) + " <" +
                                     earlier.file.path +
                                     ">: two items must not write one file. Nothing was "
                                     "written; choose another name.");
            }
        }
    }
    return refused;
}

// Makes much the same comparisons as CheckRunFiles but from the side of the log: here the log
// gives way and no item is refused. The first clash found is returned as a full sentence, and an
// empty string means that the log may be written as far as these files go.
std::string LogClash(const std::vector<const JobItem*>& items, const RunContext& context) {
    if (context.log_file.empty()) return "";
    const nol::PathKey log = nol::KeyOfPath(context.log_file);
    // The tail goes between the file's name and the closing words, so a source can add that it is
    // read for this run while an output adds nothing.
    auto clash = [&](const Entry& e, const char* tail) {
        return "The log <" + context.log_file + "> is the same file as " + Owned(items, e) + " <" +
               e.file.path + ">" + tail + ": nothing is written to the log.";
    };
    for (const RunFile& f : context.suite_files) {
        const Entry e{f, kNone, nol::KeyOfPath(f.path)};
        if (nol::SamePath(log, e.key)) return clash(e, ", which is read for this run");
    }
    for (size_t i = 0; i < items.size(); ++i) {
        for (RunFile& f : ItemSources(*items[i])) {
            const Entry e{f, i, nol::KeyOfPath(f.path)};
            if (nol::SamePath(log, e.key)) return clash(e, ", which is read for this run");
        }
        for (RunFile& f : ItemOutputs(*items[i])) {
            const Entry e{f, i, nol::KeyOfPath(f.path)};
            if (nol::SamePath(log, e.key)) return clash(e, "");
            // The final name may differ from the log while the temporary one does not. Log lines
            // would then land in the file that the run is still writing.
            const std::string part = nol::TemporaryOutputName(f.path);
            if (nol::SamePath(log, nol::KeyOfPath(part)))
                return "The log <" + context.log_file + "> is the name " + Owned(items, e) + " <" +
                       f.path +
                       "> is written under until its run ends: nothing is written to the log.";
        }
    }
    return "";
}

std::string LogRefusedByList(const std::string& path) {
    // An entry that carries kLogWhat was made by ProtectLog, so the text compared here and the
    // text registered there must stay the same.
    nol::ProtectedFile found;
    // (A log this program writes already is said by the log's own open, which finds it held.)
    if (path.empty() || !nol::FindProtected(path, &found) || found.what == kLogWhat) return "";
    return "The log <" + path + "> is " + found.what + " <" + found.path +
           ">: nothing is written to the log, and its lines go to standard output.";
}

void ProtectLog(const std::string& path) {
    // A device (/dev/null, a terminal) holds no file to keep: any program may write it.
    struct stat st {};
    // The stat call follows links, so a link to a regular file is protected too. It fails for a
    // file that does not exist yet, and nothing is registered then: the log has to be created
    // before this call.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) nol::ProtectFile(path, kLogWhat);
}

void UnprotectLog(const std::string& path) { nol::UnprotectFile(path); }

}  // namespace lumo
