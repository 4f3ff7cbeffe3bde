// The watch folder feeding the encode queue, and files dropped on the list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "LibraryApi.h"
#include "ListNames.h"
#include "NolLumo.h"
#include "Program.h"
#include "platform/text.h"
#include "platform/ui/ports.h"
#include "platform/ui/queue.h"

namespace nolw {

namespace fs = std::filesystem;

namespace {

// A name as a log line shows it: its control characters spelled out.
std::string Shown(const std::string& name) { return Utf16ToUtf8(VisibleName(Utf8ToUtf16(name))); }

}  // namespace

void Program::Drop(const std::vector<std::u16string>& paths, bool with_dialog) {
    const int before = list_.RowCount();
    const HWND parent = with_dialog ? frame_->ListWindow() : nullptr;
    for (const std::u16string& path : paths) {
        std::error_code ec;
        const fs::path p(Utf16ToUtf8(path));
        const fs::file_status status = fs::status(p, ec);
        if (ec || !fs::exists(status)) {
            // The system's words, then which file and why, so that a person can act on it.
            const std::string cause =
                (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message();
            nolui::MessageBox(frame_->Frame(),
                              u"GetFileAttributes() failed\n" + path + u"\n" + Utf8ToUtf16(cause),
                              u"", MB_OK);
            continue;
        }
        if (!fs::is_directory(status)) {
            list_.AddFile(path, parent);
            continue;
        }
        // One level: the plain, visible files of the folder in name order.
        std::vector<fs::path> files;
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code entry_ec;
            if (name.empty() || name[0] == '.' || !it->is_regular_file(entry_ec) || entry_ec)
                continue;
            files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) list_.AddFile(Utf8ToUtf16(f.string()), parent);
        // A folder that gave nothing (or not all it holds) is named with the files that gave no
        // item, with why.
        if (ec)
            list_.AddFailedFile(path, u"the folder can't be read: " + Utf8ToUtf16(ec.message()));
        else if (files.empty())
            list_.AddFailedFile(path,
                                u"the folder holds no file to add (only the visible files "
                                u"directly in it are added, not the folders in it)");
    }
    commands_->CountChanged(before);
    frame_->ListChanged();
    ReportFailedFiles();
}

std::string Program::StartWatch(const std::u16string& folder) {
    std::weak_ptr<bool> alive = alive_;
    auto watch = std::make_unique<WatchFolder>(Utf16ToUtf8(folder), LogLine, [this, alive] {
        // Watch thread: only a wake-up for the GUI thread.
        nolui::PostToGui([this, alive] {
            if (const auto a = alive.lock(); a && *a) TakeWatchedNames();
        });
    });
    watch->Start();
    // A new watch replaces the running one (each keeps its own folder); one that cannot watch
    // its folder replaces none that works.
    if (!watch->Began() && watch_ && watch_->Began()) {
        std::string why = "the folder " + watch->Folder() +
                          " cannot be watched: " + watch->Failure() + "; the watch of " +
                          watch_->Folder() + " goes on";
        LogLine(1, why);
        return why;
    }
    watch_ = std::move(watch);
    return watch_->Began()
               ? std::string()
               : "the folder " + watch_->Folder() + " cannot be watched: " + watch_->Failure();
}

std::string Program::WatchOutcome(const CommandLineResult& result) {
    if (result.watch) return StartWatch(*result.watch);
    if (!result.watch_refused) return {};
    std::string why = *result.watch_refused;
    if (watch_ && watch_->Began()) why += "; the watch of " + watch_->Folder() + " goes on";
    LogLine(1, why);
    return why;
}

void Program::TakeWatchedNames() {
    if (!watch_ || closing_ || stopping_) return;
    for (const std::string& name : watch_->TakeNames()) {
        // What our own encodes write into the folder is no source: the watch queues none of it
        // (it knows those files by what they are, not by their names).
        const std::string path = watch_->PathOf(name);
        LogLine(2, Shown(path));
        frame_->Later(int(wait_ms_), [this, path, alive = alive_] {
            if (!*alive || closing_ || stopping_) return;
            queue_.Request([this, path, alive] {
                if (*alive && !closing_ && !stopping_) EncodeWatched(path);
            });
        });
    }
}

void Program::EncodeWatched(const std::string& path) {
    // A name a list could not hold is refused as the batch refuses it, saying why.
    const std::u16string wide = Utf8ToUtf16(path);
    if (const std::u16string why = NameLineRefusal(wide); !why.empty()) {
        LogLine(1, "not encoded: " + Shown(path) + ": " + Utf16ToUtf8(why));
        return;
    }
    // Opened without waiting for a writer (a FIFO would block here), kept open while it is
    // encoded; only a regular file is a source.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        LogLine(1, "Can't open file(" + Shown(path) + "): err " + std::to_string(errno));
        return;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        LogLine(1, "not a regular file, not encoded: " + Shown(path));
        return;
    }
    if (NolItem item = api_.CreateItem(nullptr, Utf8ToUtf16(path))) {
        const auto* job = reinterpret_cast<const JobItem*>(item);
        // A source never replaces what the encode of another watched source wrote.
        const std::vector<WatchOutputs::Output> outputs = WatchOutputs::OutputsOf(*job);
        if (const std::string refusal = watch_outputs_.Refusal(path, outputs); !refusal.empty()) {
            LogLine(1, refusal);
        } else {
            const WatchOutputs::Attempt attempt = WatchOutputs::Begin(path, outputs);
            watch_encoding_ = true;
            const bool encoded = api_.Encode(frame_->Frame(), item);
            watch_encoding_ = false;
            // A stop signal fails the program only when it cut the encode short: one that was
            // already writing its last output when the signal came ends well.
            if (!encoded && stopping_) exit_code_ = 1;
            watch_outputs_.End(attempt, encoded);
        }
        api_.CloseItem(item);
    } else {
        // Said as the batch says it: which file, and why it gave no item.
        LogLine(1, "not encoded: " + Shown(path) +
                       " gave no item: " + Utf16ToUtf8(WhyNotAdded(wide, api_.ItemRefusal())));
    }
}

}  // namespace nolw
