// TextFile.cpp - UTF-8 line reading and safe writing.
#include "TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel.h"
#include "platform/output_files.h"
#include "platform/text.h"

FILE* OpenTextFileForReading(const std::string& path) {
    // Opened without waiting (a FIFO would wait for a writer for good); only a regular file is
    // read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int cause = S_ISDIR(st.st_mode) ? EISDIR : kNotARegularFile;
        ::close(fd);
        errno = cause;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int cause = errno;
        ::close(fd);
        errno = cause;
        return nullptr;
    }
    const int b0 = getc(f);
    if (b0 == 0xEF) {
        const int b1 = getc(f);
        if (b1 == 0xBB) {
            const int b2 = getc(f);
            if (b2 == 0xBF) return f;
        }
    }
    std::rewind(f);
    return f;
}

std::string TextFileError(int cause) {
    if (cause == kNotARegularFile)
        return "it is not a regular file (a FIFO, a socket or a device is not read as a text)";
    return std::strerror(cause);
}

namespace {

// The bytes of a file.
struct FileBytes {
    FILE* f;
    int Get() { return getc(f); }
    void Unget(int b) { ungetc(b, f); }
    void LineEnd(size_t) {}
};

// The bytes of a text in memory; body_end: where the last line read ends, before its line end.
struct MemoryBytes {
    std::string_view bytes;
    size_t at = 0;
    size_t body_end = 0;
    int Get() { return at < bytes.size() ? uint8_t(bytes[at++]) : EOF; }
    void Unget(int) { --at; }
    void LineEnd(size_t end_bytes) { body_end = at - end_bytes; }
};

// The next code point, U+FFFD for a malformed sequence (which sets *bad), -1 at the end.
template <class Bytes>
int32_t NextCodePoint(Bytes& in, bool* bad) {
    const int b0 = in.Get();
    if (b0 == EOF) return -1;
    if (b0 < 0x80) return b0;
    int extra;
    int32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        *bad = true;
        return 0xFFFD;
    }
    for (int i = 0; i < extra; ++i) {
        const int b = in.Get();
        if (b == EOF) {
            *bad = true;
            return 0xFFFD;
        }
        if ((b & 0xC0) != 0x80) {
            in.Unget(b);  // the byte starts the next character
            *bad = true;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *bad = true;
        return 0xFFFD;
    }
    return cp;
}

// The one line splitter of these texts, for a file and for bytes in memory alike: a line ends
// at a LF or at the end of the text, and a CR right before either belongs to the line end; any
// other CR is part of the line (written back, such a line is refused: WriteTextLine).
template <class Bytes>
bool ReadLine(Bytes& in, std::u16string& line, bool* cut, bool* malformed) {
    line.clear();
    if (cut) *cut = false;
    bool bad = false;
    if (malformed) *malformed = false;
    bool any = false, over = false;
    for (;;) {
        const int32_t cp = NextCodePoint(in, malformed ? malformed : &bad);
        if (cp < 0) {
            in.LineEnd(0);
            return any;
        }
        any = true;
        if (cp == '\n') {
            in.LineEnd(1);
            return true;
        }
        if (cp == '\r') {
            const int next = in.Get();
            if (next == '\n') {
                in.LineEnd(2);
                return true;
            }
            if (next == EOF) {
                in.LineEnd(1);
                return true;
            }
            in.Unget(next);
        }
        const size_t units = cp >= 0x10000 ? 2 : 1;
        if (over || line.size() + units > kTextLinePieceUnits) {
            // The rest of a line over the limit is read and dropped, never taken as a line of
            // its own (a surrogate pair is never split).
            over = true;
            if (cut) *cut = true;
            continue;
        }
        if (cp >= 0x10000) {
            const int32_t v = cp - 0x10000;
            line.push_back(char16_t(0xD800 + (v >> 10)));
            line.push_back(char16_t(0xDC00 + (v & 0x3FF)));
        } else {
            line.push_back(char16_t(cp));
        }
    }
}

}  // namespace

bool ReadTextLine(FILE* f, std::u16string& line, bool* cut, bool* malformed) {
    FileBytes in{f};
    return ReadLine(in, line, cut, malformed);
}

TextLines::TextLines(std::string_view bytes) : bytes_(bytes) {
    if (bytes_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
}

bool TextLines::Next(std::u16string& line, bool* cut, bool* malformed) {
    MemoryBytes in{bytes_, at_, at_};
    const size_t start = at_;
    if (!ReadLine(in, line, cut, malformed)) return false;
    raw_ = bytes_.substr(start, in.body_end - start);
    at_ = in.at;
    ++number_;
    return true;
}

// ---- Writing ----

struct TextFileClaim {
    std::shared_ptr<nol::OutputClaim> claim;
};

TextFileOutput::~TextFileOutput() {
    // An uncommitted file goes: the claim removes only the file it made.
    if (file_) {
        TakeLineFault(file_);
        std::fclose(file_);
    }
    if (claim_) claim_->claim->Abandon();
}

bool TextFileOutput::Open(const std::string& path) {
    path_ = path;
    // A device, pipe or folder by that name is never replaced by a renamed file.
    struct stat target;
    if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
        errno = S_ISDIR(target.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    std::string why;
    DWORD code = 0;
    int cause = 0;
    std::shared_ptr<nol::OutputClaim> claim = nol::OutputClaim::Take(
        {path, nol::OutputKind::kStream, "the file", false}, &why, &code, &cause);
    if (!claim) {
        // Not created: the system's own cause (ENOTDIR, EROFS, ENOSPC...). Refused (an input of
        // the process, a file another run writes): access is denied, and the claim says why.
        if (cause == 0) refusal_ = why;
        errno = cause != 0 ? cause : EACCES;
        return false;
    }
    const int fd = claim->OpenForWriting();
    file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file_) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        claim->Abandon();
        errno = err;
        return false;
    }
    claim_ = std::make_shared<TextFileClaim>(TextFileClaim{std::move(claim)});
    std::fputs("\xEF\xBB\xBF", file_);
    return true;
}

bool TextFileOutput::Commit() {
    if (!file_ || !claim_) return false;
    line_fault_ = TakeLineFault(file_);
    bool ok = line_fault_.empty() && std::fflush(file_) == 0 && !std::ferror(file_);
    int err = line_fault_.empty() ? errno : EINVAL;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    file_ = nullptr;
    const std::shared_ptr<TextFileClaim> held = std::move(claim_);
    nol::OutputClaim& claim = *held->claim;
    if (!ok) {
        claim.Abandon();
        errno = err;
        return false;
    }
    // Every line is written: the file replaces the target (its data reach the disk first).
    claim.MarkOpened();
    std::string why;
    if (!claim.Commit(&why)) {
        errno = EIO;
        return false;
    }
    return true;
}

std::string TextToUtf8(std::u16string_view text) {
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == 0) {
            out += Utf16ToUtf8(text.substr(start, i - start));
            if (i < text.size()) out.push_back('\0');
            start = i + 1;
        }
    }
    return out;
}

namespace {

// Lines that were not written because they hold a line break, by the file they were meant for:
// the first such line's key. A file with one is never committed.
std::mutex g_faults_mutex;
std::map<FILE*, std::string>& LineFaults() {
    static std::map<FILE*, std::string> faults;
    return faults;
}

}  // namespace

std::string TakeLineFault(FILE* f) {
    std::lock_guard<std::mutex> lock(g_faults_mutex);
    auto it = LineFaults().find(f);
    if (it == LineFaults().end()) return {};
    std::string key = std::move(it->second);
    LineFaults().erase(it);
    return key;
}

void WriteTextLine(FILE* f, std::string_view utf8) {
    if (utf8.find_first_of("\r\n") != std::string_view::npos) {
        // Written, the line would be read back as several lines, each maybe another key.
        const size_t eq = utf8.find('=');
        std::string key(utf8.substr(0, eq == std::string_view::npos ? 0 : eq));
        if (key.find_first_of("\r\n") != std::string::npos) key.clear();
        std::lock_guard<std::mutex> lock(g_faults_mutex);
        LineFaults().emplace(f, key.empty() ? std::string("a line") : "the line \"" + key + "=\"");
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), f);
    std::fputs("\r\n", f);
}

void WriteTextLine(FILE* f, std::u16string_view text) { WriteTextLine(f, TextToUtf8(text)); }
