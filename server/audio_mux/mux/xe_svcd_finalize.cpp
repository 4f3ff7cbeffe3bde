// The SVCD finishing step: every I picture's user data carries the sector addresses of the
// previous and next I picture and of I pictures about five seconds back and ahead. The stream is
// read twice, sector by sector: once to collect an anchor every five seconds of GOP time, once to
// write the addresses in place.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_diag.h"
#include "engine_files.h"
#include "platform/kernel.h"
#include "platform/output_files.h"
#include "xe_mux.h"

namespace {

constexpr int kSector = 2324;
constexpr int kSequenceHeaderAt = 36;  // 14-byte pack header, 22-byte video packet header
constexpr int kGopSearchFrom = 40;
constexpr int kAnchorSpacing = 150;  // five seconds at 30 pictures a second
constexpr uint8_t kScanTag = 0x10;
constexpr uint8_t kScanLength = 14;

class FinalizeError {
  public:
    FinalizeError(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

[[noreturn]] void FailWindows(const char* message, const char* path) {
    throw FinalizeError(FormatWindowsError(message, path, GetLastError()));
}

[[noreturn]] void FailContent(const char* message) { throw FinalizeError(message); }

bool HasCode(const uint8_t* p, uint8_t code) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

// The first start code `code` in the sector at or after `from`, bounded by the sector's end.
int FindCode(const uint8_t* sector, int from, uint8_t code, const char* what) {
    for (int i = from; i + 4 <= kSector; ++i)
        if (HasCode(sector + i, code)) return i;
    char text[128];
    std::snprintf(text, sizeof(text), "Could not find the %s in the I picture sector", what);
    FailContent(text);
}

bool IsIPictureSector(const uint8_t* s) {
    return HasCode(s + 14, 0xE0) && HasCode(s + kSequenceHeaderAt, 0xB3);
}

// GOP time_code counted at 30 pictures a second.
int PictureTime(const uint8_t* gop) {
    const uint32_t tc = uint32_t(gop[4]) << 17 | uint32_t(gop[5]) << 9 | uint32_t(gop[6]) << 1 |
                        uint32_t(gop[7]) >> 7;  // 25 bits after the start code
    const int hours = (tc >> 19) & 0x1F;
    const int minutes = (tc >> 13) & 0x3F;
    const int seconds = (tc >> 6) & 0x3F;
    const int pictures = tc & 0x3F;
    return ((hours * 60 + minutes) * 60 + seconds) * 30 + pictures;
}

uint8_t Bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

void PutAddress(uint8_t* p, int64_t sector) {
    p[0] = Bcd(int((sector / 4500) % 100));
    p[1] = uint8_t(0x80 | Bcd(int((sector / 75) % 60)));
    p[2] = uint8_t(0x80 | Bcd(int(sector % 75)));
}

struct Anchor {
    int time;
    int64_t sector;
};

// The stream, read and written at positions of its own through one handle (which may share
// its file position with other handles of the same file).
class StreamFile {
  public:
    StreamFile(HANDLE h, const char* path) : path_(path), h_(h) {}
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    // The next sector, or false at the end of the file.
    bool ReadSector(uint8_t* sector) {
        Seek(read_at_);
        DWORD done = 0;
        if (!ReadFile(h_, sector, kSector, &done)) FailWindows("Could not read the file", path_);
        if (done == 0) return false;
        if (done != DWORD(kSector)) {
            SetLastError(ERROR_HANDLE_EOF);
            FailWindows("Could not read the file", path_);
        }
        read_at_ += done;
        return true;
    }
    void Rewind() { read_at_ = 0; }
    void Write(int64_t offset, const uint8_t* bytes, int count) {
        Seek(offset);
        DWORD done = 0;
        if (!WriteFile(h_, bytes, DWORD(count), &done) || done != DWORD(count))
            FailWindows("Could not write to the file", path_);
    }

  private:
    void Seek(int64_t offset) {
        if (!SetFilePointerEx(h_, LONGLONG(offset), nullptr, FILE_BEGIN))
            FailWindows("Could not set the file pointer", path_);
    }

    const char* path_;
    HANDLE h_;
    int64_t read_at_ = 0;
};

void CheckPackStart(const uint8_t* sector) {
    if (!HasCode(sector, 0xBA)) FailContent("Could not read the PACK START CODE");
}

// The anchors at least five seconds apart, and the last I picture after them.
std::vector<Anchor> CollectAnchors(StreamFile& in) {
    std::vector<Anchor> anchors;
    std::optional<Anchor> latest;
    int kept = -300;
    uint8_t sector[kSector];
    for (int64_t s = 0; in.ReadSector(sector); ++s) {
        CheckPackStart(sector);
        if (!IsIPictureSector(sector)) continue;
        const int t = PictureTime(sector + FindCode(sector, kGopSearchFrom, 0xB8, "GOP header"));
        if (t >= kept + kAnchorSpacing) {
            anchors.push_back({t, s});
            kept = t;
        }
        latest = Anchor{t, s};
    }
    if (latest) anchors.push_back(*latest);
    return anchors;
}

void WriteScanInformation(StreamFile& in, StreamFile& out, const std::vector<Anchor>& table) {
    in.Rewind();
    int64_t previous_sector = -1;
    int64_t previous_field = -1;
    size_t forward = 0;
    const size_t last_slot = table.empty() ? 0 : table.size() - 1;
    uint8_t sector[kSector];
    for (int64_t s = 0; in.ReadSector(sector); ++s) {
        CheckPackStart(sector);
        if (!IsIPictureSector(sector)) continue;
        const int gop = FindCode(sector, kGopSearchFrom, 0xB8, "GOP header");
        const int t = PictureTime(sector + gop);
        const int picture = FindCode(sector, gop + 4, 0x00, "picture header");
        const int user = FindCode(sector, picture + 4, 0xB2, "user data");
        if (user + 6 + 12 > kSector)
            FailContent("Could not find the user data in the I picture sector");
        if (sector[user + 4] != kScanTag)
            FailContent("Could not rerad the <Tag> in User data in Picture header");
        if (sector[user + 5] != kScanLength)
            FailContent("Could not rerad the <U_length> in User data in Picture header");
        const int64_t field = s * kSector + user + 6;

        uint8_t address[6];
        if (previous_field >= 0) {
            PutAddress(address, previous_sector);
            out.Write(field, address, 3);
            PutAddress(address, s);
            out.Write(previous_field + 3, address, 3);
        }
        while (forward < last_slot && table[forward].time < t + kAnchorSpacing) ++forward;
        size_t backward = forward;
        while (backward > 0 && table[backward].time > t - kAnchorSpacing) --backward;
        PutAddress(address, table[backward].sector);
        PutAddress(address + 3, table[forward].sector);
        out.Write(field + 6, address, 6);
        previous_sector = s;
        previous_field = field;
    }
}

}  // namespace

int xe_finalize_svcd_handle(char* text, HANDLE file, const char* path) {
    text[0] = '\0';
    try {
        StreamFile stream(file, path);
        const std::vector<Anchor> anchors = CollectAnchors(stream);
        WriteScanInformation(stream, stream, anchors);
        return 0;
    } catch (const FinalizeError& e) {
        std::snprintf(text, ENGINE_TEXT_SIZE, "%s", e.text().c_str());
        return -1;
    }
}

int xe_finalize_svcd_file(char* text, const char* path) {
    text[0] = '\0';
    // Only an existing stream is finished.
    HANDLE probe = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (probe == INVALID_HANDLE_VALUE) {
        std::snprintf(text, ENGINE_TEXT_SIZE, "%s",
                      FormatWindowsError("Could not open the file", path, GetLastError()).c_str());
        return -1;
    }
    CloseHandle(probe);
    // The stream is finished as a working copy under a claim, which replaces it only whole.
    std::string why;
    DWORD code = 0;
    std::shared_ptr<nol::OutputClaim> claim = nol::OutputClaim::Take(
        {path, nol::OutputKind::kWorking, "the SVCD stream", false}, &why, &code);
    if (!claim) {
        std::snprintf(
            text, ENGINE_TEXT_SIZE, "%s",
            code ? FormatWindowsError("Could not open the file", path, code).c_str() : why.c_str());
        return -1;
    }
    HANDLE h = engine_claim_handle(*claim, false);
    if (h == INVALID_HANDLE_VALUE) {
        std::snprintf(text, ENGINE_TEXT_SIZE, "%s",
                      FormatWindowsError("Could not open the file", path, GetLastError()).c_str());
        claim->Abandon();
        return -1;
    }
    const int result = xe_finalize_svcd_handle(text, h, path);
    const bool closed = CloseHandle(h);
    if (result != 0 || !closed) {
        if (result == 0)
            std::snprintf(
                text, ENGINE_TEXT_SIZE, "%s",
                FormatWindowsError("Could not close the file", path, GetLastError()).c_str());
        claim->Abandon();
        return -1;
    }
    if (!claim->Commit(&why)) {
        std::snprintf(text, ENGINE_TEXT_SIZE, "%s", why.c_str());
        return -1;
    }
    return 0;
}
