#include "WatchFolder.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "JobItem.h"
#include "ListNames.h"
#include "platform/kernel.h"
#include "platform/output_files.h"
#include "platform/text.h"

namespace nolw {

namespace {

// A log line: `text` (a name) with its control characters spelled out, so that a line break in
// a name never makes lines of its own.
// (`format` holds one "%s" for the text and at most one "%x" for `value`.)
std::string Format(std::string format, const std::string& text, unsigned value = 0) {
    if (const size_t at = format.find("%x"); at != std::string::npos) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", value);
        format.replace(at, 2, hex);
    }
    if (const size_t at = format.find("%s"); at != std::string::npos)
        format.replace(at, 2, Utf16ToUtf8(VisibleName(Utf8ToUtf16(text))));
    return format;
}

}  // namespace

struct WatchFolder::Sources {
    std::map<std::string, std::unique_ptr<nol::InputFiles>> held;
    // The files in the folder that this program's runs made, by the name each was seen under:
    // when that name goes, the file is no longer counted as the program's (a renamed output is
    // its user's, and a new file may come to have a removed one's number).
    std::map<std::string, nol::FileId> own;
};

WatchFolder::WatchFolder(std::string folder, Log log, Wake wake)
    : folder_(std::move(folder)),
      log_(std::move(log)),
      wake_(std::move(wake)),
      sources_(std::make_unique<Sources>()) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    stop_ = CreateEvent(TRUE, FALSE);
}

WatchFolder::~WatchFolder() {
    Stop();
    CloseHandle(stop_);
}

void WatchFolder::Start() {
    if (thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
    }
    std::promise<void> ready;
    std::future<void> in_place = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { Run(ready); });
    in_place.wait();
}

void WatchFolder::Stop() {
    SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
}

bool WatchFolder::Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

std::deque<std::string> WatchFolder::TakeNames() {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped_ = false;
    return std::exchange(names_, {});
}

void WatchFolder::Push(const std::string& name) {
    bool dropped = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (names_.size() < kMaxQueued) {
            names_.push_back(name);
        } else {
            dropped = !dropped_;
            dropped_ = true;
        }
    }
    if (dropped) log_(1, Format("watch queue full: %s and later files are not encoded", name));
}

namespace {

// The folder's identity, or none when it is not a folder now.
struct FolderId {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FolderId&) const = default;
};

FolderId IdOf(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return {true, st.st_dev, st.st_ino};
}

// Names that come and go, and files written in place (a copy over an existing name).
constexpr DWORD kWatched = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;

// True when the file at `path`, whose status is `st`, is one this program's runs made and nobody
// else has written since (its temporary files while they are written, the outputs they became).
bool OwnUnchanged(const std::string& path, const struct stat& st) {
    return !nol::ChangedByOthers(path) &&
           nol::MadeByThisProcess({uint64_t(st.st_dev), uint64_t(st.st_ino)});
}

// The folder's name in the folder above it: a change there may be the folder renamed away,
// removed, replaced or made again.
constexpr DWORD kAboveWatched = FILE_NOTIFY_CHANGE_DIR_NAME;

// Only when no folder above can be watched (none can be read): how often the folder is looked for.
constexpr DWORD kFolderLookMs = 500;

// The folder that holds `path` ("." for a bare name).
std::string Above(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The nearest folder above `path` that is there now.
std::string NearestAbove(std::string path) {
    do path = Above(path);
    while (path != "/" && path != "." && !IdOf(path).present);
    return path;
}

// Takes the records a notification gathered (they tell nothing here but that a change came).
void Drain(HANDLE change) {
    FindNextChangeNotification(change);
    std::vector<FileChangeRecord> records;
    ReadDirectoryChangeRecords(change, records, nullptr);
}

// Why `folder` cannot be watched, in words.
std::string WhyNotWatched(const std::string& folder, DWORD code) {
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return "it is a file, not a folder; name a folder to watch";
    if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND)
        return "there is no such folder; make it first, or name one that exists";
    return GetSystemErrorText(code);
}

}  // namespace

bool WatchFolder::Arrived(const std::string& name) {
    // Only regular files are sources; asked without opening anything (a FIFO would wait for a
    // writer), and asked again when it is opened.
    struct stat st {};
    if (lstat(PathOf(name).c_str(), &st) != 0) {
        log_(2, Format("gone before it was taken: %s", name));
        return false;
    }
    if (!S_ISREG(st.st_mode) && stat(PathOf(name).c_str(), &st) != 0) st.st_mode = 0;
    if (!S_ISREG(st.st_mode)) {
        log_(1, Format("not a regular file, not taken: %s", name));
        return false;
    }
    // What this program's own runs write is no source, unless someone wrote to it after it
    // took its name: then it is the user's file, and no later run replaces it.
    if (OwnUnchanged(PathOf(name), st)) {
        sources_->own[name] = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
        log_(2, Format("written by this program, not a source: %s", name));
        return false;
    }
    auto held = std::make_unique<nol::InputFiles>();
    held->Add(PathOf(name));
    sources_->held[name] = std::move(held);
    Push(name);
    return true;
}

void WatchFolder::Rewritten(const std::string& name) {
    struct stat st {};
    if (lstat(PathOf(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Our own writing of a file is no change of it; nor is the writing of a file no door writes
    // (this program's log, which would otherwise log each of its own lines as a change of it).
    if (OwnUnchanged(PathOf(name), st)) return;
    if (nol::ProtectedFile found; nol::FindProtected(PathOf(name), &found)) return;
    sources_->own.erase(name);
    log_(1, Format("file written again, not queued: %s", name));
    // Someone else's file now (written over one of our outputs, perhaps): an input for as long
    // as it is here, so that no later run replaces it.
    if (sources_->held.count(name)) return;
    auto held = std::make_unique<nol::InputFiles>();
    held->Add(PathOf(name));
    sources_->held[name] = std::move(held);
}

void WatchFolder::Left(const std::string& name) {
    sources_->held.erase(name);
    const auto own = sources_->own.find(name);
    if (own == sources_->own.end()) return;
    struct stat st {};
    if (lstat(PathOf(name).c_str(), &st) != 0 || st.st_dev != own->second.dev ||
        st.st_ino != own->second.ino)
        nol::ForgetMadeFile(own->second);
    sources_->own.erase(own);
}

void WatchFolder::Run(std::promise<void>& ready) {
    pthread_setname_np(pthread_self(), "nol-watch");
    HANDLE change = FindFirstChangeNotification(folder_.c_str(), FALSE, kWatched);
    FolderId watched = IdOf(folder_);
    if (change == INVALID_HANDLE_VALUE) failure_ = WhyNotWatched(folder_, GetLastError());
    // The folder above, for the folder's own name (gone, or back): watched from here on, so that
    // the thread waits for changes only, and looks at nothing by time.
    HANDLE above = INVALID_HANDLE_VALUE;
    std::string above_folder;
    auto watch_above = [&](const std::string& folder) {
        if (above != INVALID_HANDLE_VALUE && above_folder == folder) return;
        if (above != INVALID_HANDLE_VALUE) FindCloseChangeNotification(above);
        above = FindFirstChangeNotification(folder.c_str(), FALSE, kAboveWatched);
        above_folder = folder;
    };
    if (change != INVALID_HANDLE_VALUE) watch_above(Above(folder_));
    // Logged once the folder is watched: whatever arrives after this line is seen.
    log_(2, "entered watch thread...");
    ready.set_value();
    if (change == INVALID_HANDLE_VALUE) {
        log_(1, Format("can't watch folder(%s): ", folder_) + failure_);
    } else {
        for (;;) {
            if (change == INVALID_HANDLE_VALUE) {
                // The folder went: wait for one of its name to come back, then watch that. The
                // nearest folder above that is there is watched (made again deeper down, it is
                // followed there); looked at again after the watch is placed, so that nothing
                // made meanwhile is missed.
                watch_above(NearestAbove(folder_));
                if (!IdOf(folder_).present) {
                    if (above_folder != NearestAbove(folder_)) continue;
                    const HANDLE handles[2] = {stop_, above};
                    const bool can_watch = above != INVALID_HANDLE_VALUE;
                    const DWORD state = WaitForMultipleObjects(
                        can_watch ? 2 : 1, handles, FALSE, can_watch ? INFINITE : kFolderLookMs);
                    if (state == WAIT_OBJECT_0) break;
                    if (state == WAIT_OBJECT_0 + 1) Drain(above);
                    continue;
                }
                change = FindFirstChangeNotification(folder_.c_str(), FALSE, kWatched);
                if (change == INVALID_HANDLE_VALUE) {
                    // There, but not to be watched (yet): looked at again by time.
                    if (WaitForSingleObject(stop_, kFolderLookMs) == WAIT_OBJECT_0) break;
                    continue;
                }
                watched = IdOf(folder_);
                watch_above(Above(folder_));
                log_(1, Format("watch folder(%s) is back: watching it again", folder_));
                if (IdOf(folder_) == watched) continue;
            } else {
                const HANDLE handles[3] = {stop_, change, above};
                const DWORD count = above != INVALID_HANDLE_VALUE ? 3 : 2;
                const DWORD state = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
                if (state == WAIT_OBJECT_0) break;
                if (state != WAIT_OBJECT_0 + 1 && state != WAIT_OBJECT_0 + 2) {
                    log_(1, Format("waiting for changes in %s failed: state 0x%x", folder_, state));
                    break;
                }
                if (state == WAIT_OBJECT_0 + 2) Drain(above);
                if (state == WAIT_OBJECT_0 + 1) {
                    FindNextChangeNotification(change);
                    std::vector<FileChangeRecord> records;
                    BOOL lost = FALSE;
                    ReadDirectoryChangeRecords(change, records, &lost);
                    if (lost)
                        log_(1, "change records lost: some files in the folder are not encoded");
                    bool queued = false;
                    for (const auto& r : records) {
                        if (r.action == FILE_ACTION_ADDED) {
                            log_(1, Format("file added: %s", r.name));
                        } else if (r.action == FILE_ACTION_RENAMED_NEW_NAME) {
                            log_(1, Format("file name changed - new name: %s", r.name));
                        } else if (r.action == FILE_ACTION_MODIFIED) {
                            // Written again in place: no arrival, nothing is queued.
                            Rewritten(r.name);
                            continue;
                        } else {
                            if (r.action == FILE_ACTION_REMOVED ||
                                r.action == FILE_ACTION_RENAMED_OLD_NAME)
                                Left(r.name);
                            continue;
                        }
                        queued = Arrived(r.name) || queued;
                    }
                    if (queued && wake_) wake_();
                }
            }
            if (IdOf(folder_) != watched) {
                log_(1, Format("watch folder(%s) is gone: it is watched again when it comes back",
                               folder_));
                sources_->held.clear();
                sources_->own.clear();
                FindCloseChangeNotification(change);
                change = INVALID_HANDLE_VALUE;
            }
        }
        if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    }
    if (above != INVALID_HANDLE_VALUE) FindCloseChangeNotification(above);
    log_(2, "leaving watch thread...");
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
}

namespace {

// The identity of the file a name holds now ("" for none).
std::string IdentityAt(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

std::vector<WatchOutputs::Output> WatchOutputs::OutputsOf(const JobItem& item) {
    std::vector<Output> out;
    auto add = [&](const char16_t* path, const char* what) {
        if (path[0]) out.push_back({Utf16ToUtf8(path), what});
    };
    if (item.xe_file_enable) {
        const char* what = item.xe_exec_mode == 0 ? "video output" : "multiplexed output";
        add(item.vid_file0, what);
        if (std::u16string_view(item.vid_file1) != std::u16string_view(item.vid_file0))
            add(item.vid_file1, what);
    }
    if (item.ae_file_enable) add(item.aud_file, "audio output");
    if (item.vi_file_enable) add(item.vi_filename, "video information file");
    if (item.ve_i32_file_enable) add(item.ve_i32_filename, "pulldown information file");
    return out;
}

std::string WatchOutputs::Refusal(const std::string& source,
                                  const std::vector<Output>& outputs) const {
    for (const Output& out : outputs) {
        const nol::PathKey key = nol::KeyOfPath(out.path);
        for (const auto& [written, owner] : owners_) {
            if (owner == source) continue;  // a source's new version replaces its own outputs
            if (written != out.path && !nol::SamePath(key, nol::KeyOfPath(written))) continue;
            return "Not encoded: <" + source + ">: its " + out.what + " <" + out.path + ">" +
                   (written == out.path ? " was" : " is <" + written + ">, which was") +
                   " written by the encode of <" + owner +
                   "> in this watch; a watched file never replaces another one's outputs. Give "
                   "it another name to encode it.";
        }
    }
    return {};
}

WatchOutputs::Attempt WatchOutputs::Begin(const std::string& source, std::vector<Output> outputs) {
    Attempt attempt{source, std::move(outputs), {}};
    for (const Output& out : attempt.outputs) attempt.before.push_back(IdentityAt(out.path));
    return attempt;
}

void WatchOutputs::End(const Attempt& attempt, bool succeeded) {
    for (size_t i = 0; i < attempt.outputs.size(); ++i) {
        const std::string& path = attempt.outputs[i].path;
        const std::string now = IdentityAt(path);
        if (succeeded || (!now.empty() && now != attempt.before[i])) owners_[path] = attempt.source;
    }
}

}  // namespace nolw
