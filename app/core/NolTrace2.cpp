#include "NolTrace2.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "NolLumo.h"
#include "RunFiles.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/ui/ports.h"
#include "platform/ui/queue.h"

namespace lumo {
namespace {

std::u16string_view View(BSTR s) { return std::u16string_view(s ? s : u"", SysStringLen(s)); }

// The lines kept for a log waiting for its check (the start of a session: a few kilobytes).
constexpr size_t kMaxHeldBytes = 1 << 20;

// The log file opened to append to, without waiting; null with `why` naming the file and the
// cause in words when it cannot be (a folder or FIFO is never a log; a character device such as
// /dev/null is).
FILE* OpenLogFile(const std::string& path, std::string& why) {
    if (FILE* f = OpenStreamDenyWrite(path.c_str(), "a")) return f;
    const int err = errno;
    const std::string kind = NonRegularFileKind(path.c_str());
    if (!kind.empty())
        why = "The log " + path + " is " + kind +
              ", not a regular file: it is not written, and its lines go to standard output.";
    else
        why = "The log " + path + " cannot be opened (" + std::strerror(err) +
              "): its lines go to standard output.";
    return nullptr;
}

}  // namespace

CNolTrace2::CNolTrace2() : stream_(stdout) {}

CNolTrace2::~CNolTrace2() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    CloseTarget();
}

HRESULT CNolTrace2::Create(REFIID riid, void** ppv) {
    return CreateComObject<CNolTrace2>(riid, ppv);
}

void* CNolTrace2::GetInterface(REFIID riid) {
    if (riid == IID_INolTrace) return static_cast<INolTrace*>(this);
    if (riid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

std::string CNolTrace2::FilePath() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return file_ ? file_path_ : std::string();
}

void CNolTrace2::CloseTarget() {
    holding_ = false;
    held_path_.clear();
    held_lines_.clear();
    refused_path_.clear();
    if (file_) {
        UnprotectLog(file_path_);
        std::fclose(file_);
        file_ = nullptr;
        stream_ = stdout;
    }
}

void CNolTrace2::TakeFile(FILE* f, const std::string& path) {
    file_ = f;
    file_path_ = path;
    stream_ = f;
    // No run of this program writes its log while it is written.
    ProtectLog(path);
}

void CNolTrace2::OpenFileLater(const std::string& path) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    CloseTarget();
    stream_ = stdout;
    write_failed_ = false;
    failure_.clear();
    held_path_ = path;
}

std::string CNolTrace2::HeldFile() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return held_path_;
}

std::string CNolTrace2::LogPath() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (file_) return file_path_;
    return held_path_.empty() ? refused_path_ : held_path_;
}

void CNolTrace2::SettleHeldFile(const std::string& run_refusal) {
    std::string text;
    std::string refusal = run_refusal;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (held_path_.empty()) return;
        const std::string path = std::exchange(held_path_, {});
        const std::string lines = std::exchange(held_lines_, {});
        // Checked against the shared list before anything is written to it.
        if (refusal.empty()) refusal = LogRefusedByList(path);
        FILE* f = refusal.empty() ? OpenLogFile(path, text) : nullptr;
        if (f) {
            TakeFile(f, path);
        } else if (!refusal.empty()) {
            refused_path_ = path;
        }
        const bool written = std::fwrite(lines.data(), 1, lines.size(), stream_) == lines.size();
        if (std::fflush(stream_) != 0 || !written) {
            if (file_) {
                write_failed_ = true;
                failure_ = "The log " + file_path_ + " cannot be written (" + std::strerror(errno) +
                           "): later lines are not in it.";
            }
        }
    }
    // Said once the lock is free (the box is open for as long as the user wants), and said once:
    // in its box only (a line on standard error without a display), not as a line of the log
    // it is about, whose lines now go to standard output.
    if (!refusal.empty())
        ShowBox(Utf8ToUtf16(refusal), MB_ICONWARNING);
    else if (!text.empty())
        ShowBox(Utf8ToUtf16(text), MB_ICONWARNING);
    SayWriteFailure();
}

void CNolTrace2::Hold() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (file_) holding_ = true;
}

void CNolTrace2::EndHold(const std::string& clash) {
    std::string said;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!held_path_.empty()) return;  // a file waiting for its check is settled by that
        const std::string lines = holding_ ? std::exchange(held_lines_, {}) : std::string();
        holding_ = false;
        if (!clash.empty() && file_) {
            const std::string path = file_path_;
            CloseTarget();
            refused_path_ = path;
            said = clash + " Its lines go to standard output from now on.";
        }
        if (!lines.empty()) {
            const bool written =
                std::fwrite(lines.data(), 1, lines.size(), stream_) == lines.size();
            if ((std::fflush(stream_) != 0 || !written) && file_ && !write_failed_) {
                write_failed_ = true;
                failure_ = "The log " + file_path_ + " cannot be written (" + std::strerror(errno) +
                           "): later lines are not in it.";
            }
        }
    }
    // Said once the lock is free (the box is open for as long as the user wants), and said once:
    // in its box only, not as a line of the output that now takes the log's lines.
    if (!said.empty()) ShowBox(Utf8ToUtf16(said), MB_ICONWARNING);
    SayWriteFailure();
}

void CNolTrace2::WriteLine(BSTR text) {
    std::string line = Utf16ToUtf8(View(text));
    line.push_back('\n');
    if (!held_path_.empty() || holding_) {
        if (held_lines_.size() + line.size() <= kMaxHeldBytes) held_lines_ += line;
        return;
    }
    const bool written = std::fwrite(line.data(), 1, line.size(), stream_) == line.size();
    const bool flushed = std::fflush(stream_) == 0;
    if (file_ && stream_ == file_ && !(written && flushed) && !write_failed_) {
        // A full disk: the log would stay empty or end mid-line without a word.
        write_failed_ = true;
        failure_ = "The log " + file_path_ + " cannot be written (" + std::strerror(errno) +
                   "): later lines are not in it.";
    }
}

void CNolTrace2::SayWriteFailure() {
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        text = std::exchange(failure_, {});
    }
    if (text.empty()) return;
    // Once, in its box (a line on standard error without a display): the log it is about takes
    // no line.
    ShowBox(Utf8ToUtf16(text), MB_ICONWARNING);
}

void CNolTrace2::Report(BSTR text, unsigned style) {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        WriteLine(text);
    }
    ShowBox(std::u16string(View(text)), style);
}

void CNolTrace2::ShowBox(const std::u16string& message, unsigned style) {
    // The log lock is not held while a box is open: every thread may log meanwhile.
    const std::u16string caption(nol.version.name);
    if (nolui::OnGuiThread()) {
        nolui::MessageBox(nolui::GetActiveWindow(), message, caption, style);
        return;
    }
    // Another thread never waits for the GUI thread, which may be waiting for it (a run being
    // closed joins its engine threads): the box is shown when the GUI thread comes to it.
    nolui::PostToGui([message, caption, style] {
        nolui::MessageBox(nolui::GetActiveWindow(), message, caption, style);
    });
}

HRESULT CNolTrace2::OpenFile(BSTR target) {
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        CloseTarget();
        stream_ = stdout;
        write_failed_ = false;
        failure_.clear();
        const std::u16string_view name = View(target);
        if (name == u"stdout") return S_OK;
        if (name == u"stderr") {
            stream_ = stderr;
            return S_OK;
        }
        const std::string path = Utf16ToUtf8(name);
        // Appended to, and not written by anyone else while it is the log; never a file of the
        // shared list.
        text = LogRefusedByList(path);
        FILE* f = text.empty() ? OpenLogFile(path, text) : nullptr;
        if (f) {
            TakeFile(f, path);
            return S_OK;
        }
    }
    // Said once the lock is free (the box of the warning is open for as long as the user wants),
    // in its box only: the log it is about takes no line.
    ShowBox(Utf8ToUtf16(text), MB_ICONWARNING);
    return E_FAIL;
}

HRESULT CNolTrace2::CloseFile() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    CloseTarget();
    return S_OK;
}

HRESULT CNolTrace2::Error(BSTR text) {
    // Counted before the line is written, so a run sees it even while a box is open.
    errors_.fetch_add(1, std::memory_order_acq_rel);
    Report(text, MB_ICONERROR);
    SayWriteFailure();
    return S_OK;
}

void CNolTrace2::ErrorApart(BSTR text) {
    Report(text, MB_ICONERROR);
    SayWriteFailure();
}

HRESULT CNolTrace2::Warning(BSTR text) {
    Report(text, MB_ICONWARNING);
    SayWriteFailure();
    return S_OK;
}

HRESULT CNolTrace2::Trace(int level, BSTR text) {
    if (level > level_.load(std::memory_order_relaxed)) return S_OK;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        WriteLine(text);
    }
    SayWriteFailure();
    return S_OK;
}

HRESULT CNolTrace2::SetTraceLevel(LONG level) {
    level_.store(level, std::memory_order_relaxed);
    return S_OK;
}

HRESULT CNolTrace2::GetTraceLevel(LONG* level) {
    if (!level) return E_POINTER;
    *level = level_.load(std::memory_order_relaxed);
    return S_OK;
}

HRESULT CNolTrace2::GetClassInfo(IUnknown** ppTI) {
    if (ppTI) *ppTI = nullptr;
    return E_NOTIMPL;
}

}  // namespace lumo
