// The RIFF AVI / OpenDML header parser and index builders.

#include "avi_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dv_audio.h"

namespace nolavi {
namespace {

constexpr uint32_t kRiff = Fcc("RIFF");
constexpr uint32_t kList = Fcc("LIST");

constexpr const char* kDamagedIndex = "The index of the file is damaged.";
constexpr const char* kOutsideFile = "An index entry points outside the file.";

uint64_t EvenEnd(uint64_t data, uint32_t size) { return data + size + (size & 1); }

HRESULT Fail(std::string* message, const char* text) {
    *message = text;
    return E_FAIL;
}

// A read error (a file that ends early) with the message that says what ended.
HRESULT Because(std::string* message, const char* text, HRESULT hr) {
    *message = text;
    return hr;
}

// Reads a run of fixed-size records in blocks, so that no index is read into one big buffer.
template <typename Visit>
HRESULT ForEachRecord(ByteSource& file, uint64_t at, uint64_t count, uint32_t record,
                      Visit&& visit) {
    uint8_t block[4096];
    const uint64_t per_block = sizeof(block) / record;
    for (uint64_t i = 0; i < count;) {
        uint64_t n = std::min<uint64_t>(per_block, count - i);
        HRESULT hr = file.ReadExact(at + i * record, block, uint32_t(n * record));
        if (FAILED(hr)) return hr;
        for (uint64_t k = 0; k < n; ++k, ++i) {
            if (!visit(block + k * record)) return S_OK;
        }
    }
    return S_OK;
}

bool InsideFile(const ByteSource& file, uint64_t offset, uint32_t size) {
    return offset <= file.Size() && size <= file.Size() - offset;
}

// Adds one entry to `out`: into the next free place of a video index (false when it is full),
// or at the end of an audio index.
class IndexWriter {
  public:
    IndexWriter(ByteSource& file, bool video, uint32_t frame_count, AviIndex* out)
        : file_(file), video_(video), out_(out) {
        out_->entries.clear();
        out_->total_bytes = 0;
        out_->largest = 0;
        out_->named = 0;
        if (video_) out_->entries.assign(frame_count, AviIndexEntry{0, 0, 0});
    }
    // S_OK, S_FALSE when the index is full, E_FAIL when the entry lies outside the file.
    HRESULT Add(uint64_t offset, uint32_t size, uint32_t flags) {
        if (!InsideFile(file_, offset, size)) return E_FAIL;
        if (video_) {
            if (stored_ >= out_->entries.size()) return S_FALSE;
            out_->entries[stored_] = AviIndexEntry{offset, size, flags};
        } else {
            out_->entries.push_back(AviIndexEntry{offset, size, flags});
        }
        out_->named = ++stored_;
        out_->total_bytes += size;
        out_->largest = std::max(out_->largest, size);
        return video_ && stored_ >= out_->entries.size() ? S_FALSE : S_OK;
    }
    bool full() const { return video_ && stored_ >= out_->entries.size(); }
    size_t stored() const { return stored_; }

  private:
    ByteSource& file_;
    bool video_;
    AviIndex* out_;
    size_t stored_ = 0;
};

// A chunk header of eight zero bytes names no chunk, and the walk would step over it eight bytes
// at a time: a run of them (a file whose tail was filled with zeros, a sparse copy) is damage.
// A short run is let pass as padding; at kZeroRunBytes the walk stops at the run's start.
constexpr uint64_t kZeroRunBytes = 4096;

class ZeroRun {
  public:
    // True once the header at `pos` makes the run of zero headers long enough to be damage.
    bool Damaged(const uint8_t (&ck)[8], uint64_t pos) {
        if (Le32(ck) != 0 || Le32(ck + 4) != 0) {
            started_ = false;
            return false;
        }
        if (!started_) started_ = true, start_ = pos;
        return pos + 8 - start_ >= kZeroRunBytes;
    }
    // The message for the user: the file, the offset where the zeros start, what it means.
    HRESULT Fail(const ByteSource& file, std::string* message) const {
        const std::string name = file.Name().empty() ? std::string("The file") : file.Name();
        char text[96];
        std::snprintf(text, sizeof text, " is damaged at offset %llu (0x%llX)",
                      static_cast<unsigned long long>(start_),
                      static_cast<unsigned long long>(start_));
        *message = name + text +
                   ": from there on it holds zero bytes where its chunks belong (the file was "
                   "cut and filled up, or copied incompletely).";
        return E_FAIL;
    }

  private:
    bool started_ = false;
    uint64_t start_ = 0;
};

struct Walk {
    uint64_t pos;
    uint8_t held[12];  // the list header handed back by the stream list walk
};

// Reads `size` bytes of a chunk into `dst` (at most `room`), zero-filling what the chunk lacks.
HRESULT ReadSome(ByteSource& file, uint64_t at, uint32_t size, void* dst, uint32_t room) {
    std::memset(dst, 0, room);
    return file.ReadExact(at, dst, std::min(size, room));
}

void MakeDvVideoFormat(AviHeaders* h, const AviStreamHeader& sh) {
    BITMAPINFOHEADER& b = h->video_format.bmi;
    b = BITMAPINFOHEADER{};
    b.biSize = 40;
    b.biWidth = 720;
    b.biHeight = 480;
    b.biPlanes = 1;
    b.biBitCount = 24;
    b.biCompression = Fcc("dvsd");
    b.biSizeImage = 120000;
    h->video_format_size = sizeof(BITMAPINFOHEADER);
    if (sh.dwSuggestedBufferSize >= 144000) {
        b.biHeight = 576;
        b.biSizeImage = 144000;
    }
}

HRESULT ParseStreamList(ByteSource& file, uint16_t id, AviHeaders* h, Walk* w,
                        std::string* message) {
    uint32_t type = 0;  // fccType of the last "strh" of this list
    ZeroRun zeros;
    for (;;) {
        uint8_t ck[8];
        HRESULT hr = file.ReadExact(w->pos, ck, 8);
        if (FAILED(hr)) return hr;
        if (zeros.Damaged(ck, w->pos)) return zeros.Fail(file, message);
        uint32_t fcc = Le32(ck), size = Le32(ck + 4);
        uint64_t data = w->pos + 8;
        uint64_t next = EvenEnd(data, size);
        if (fcc == kList) {
            std::memcpy(w->held, ck, 8);
            hr = file.ReadExact(data, w->held + 8, 4);
            if (FAILED(hr)) return hr;
            w->pos = data + 4;
            return S_OK;
        }
        if (fcc == Fcc("strh")) {
            AviStreamHeader sh;
            hr = ReadSome(file, data, size, &sh, sizeof(sh));
            if (FAILED(hr)) return hr;
            type = sh.fccType;
            if (type == Fcc("vids")) {
                h->video.id = id;
                h->video.header = sh;
            } else if (type == Fcc("auds")) {
                h->audio.id = id;
                h->audio.header = sh;
            } else if (type == Fcc("iavs")) {
                h->video.id = h->audio.id = id;
                h->video.header = h->audio.header = sh;
                MakeDvVideoFormat(h, sh);
            }
            next = data + size;
        } else if (fcc == Fcc("strf") && type == Fcc("vids")) {
            hr = ReadSome(file, data, size, &h->video_format, sizeof(h->video_format));
            if (FAILED(hr)) return hr;
            h->video_format_size = std::min<uint32_t>(size, sizeof(h->video_format));
            BITMAPINFOHEADER& b = h->video_format.bmi;
            h->top_down = b.biHeight < 0;
            if (b.biHeight < 0) b.biHeight = b.biHeight == INT32_MIN ? INT32_MAX : -b.biHeight;
            if ((b.biCompression == Fcc("CDVC") || b.biCompression == Fcc("cdvc")) &&
                (b.biWidth == 856 || b.biWidth == 1024)) {
                b.biWidth = 720;
                h->main.dwWidth = 720;
            }
            next = data + size;
        } else if (fcc == Fcc("strf") && type == Fcc("auds")) {
            hr = ReadSome(file, data, size, &h->audio_format, sizeof(h->audio_format));
            if (FAILED(hr)) return hr;
            h->audio_format_size = std::min<uint32_t>(size, sizeof(h->audio_format));
            if (h->audio_format.wfx.wFormatTag == 0x55) h->audio_format.wfx.nBlockAlign = 1;
            next = data + size;
        } else if (fcc == Fcc("strf") && type == Fcc("iavs") && size <= 32) {
            hr = file.ReadExact(data, &h->dvinfo, sizeof(h->dvinfo));
            if (FAILED(hr)) return hr;
            h->has_dvinfo = true;
            ParseDvAudioPack(h->dvinfo.dwDVAAuxSrc, &h->audio_format.wfx);
            h->audio_format_size = sizeof(WAVEFORMATEX);
        } else if (fcc == Fcc("indx")) {
            if (type == Fcc("vids") || type == Fcc("iavs")) h->video.indx = data;
            if (type == Fcc("auds") || type == Fcc("iavs")) h->audio.indx = data;
        }
        w->pos = next;
    }
}

constexpr uint16_t StreamId(char a, char b) { return uint16_t(uint8_t(a) | (uint8_t(b) << 8)); }

}  // namespace

HRESULT ParseAviHeaders(ByteSource& file, AviHeaders* out, std::string* message) {
    *out = AviHeaders{};
    message->clear();
    uint8_t b[12];
    if (FAILED(file.ReadExact(0, b, 12)) || Le32(b) != kRiff || Le32(b + 8) != Fcc("AVI "))
        return Fail(message, "This is not an AVI file.");
    if (FAILED(file.ReadExact(12, b, 12)) || Le32(b) != kList || Le32(b + 8) != Fcc("hdrl"))
        return Fail(message, "Can't find header list.");
    if (FAILED(file.ReadExact(24, b, 8)) || Le32(b) != Fcc("avih"))
        return Fail(message, "Can't find AVI header.");
    uint32_t avih = Le32(b + 4);
    HRESULT hr = ReadSome(file, 32, avih, &out->main, sizeof(out->main));
    if (FAILED(hr)) return hr;

    Walk w{EvenEnd(32, avih), {}};
    hr = file.ReadExact(w.pos, w.held, 12);
    if (FAILED(hr)) return hr;
    w.pos += 12;
    const uint16_t ids[2] = {StreamId('0', '0'), StreamId('0', '1')};
    for (uint16_t id : ids) {
        if (Le32(w.held) != kList || Le32(w.held + 8) != Fcc("strl")) break;
        hr = ParseStreamList(file, id, out, &w, message);
        if (FAILED(hr)) return hr;
    }
    out->frame_count = out->video.header.dwLength;
    if (out->frame_count == 0) return Fail(message, "couldn't find video data.");
    if (Le32(w.held) == kList && Le32(w.held + 8) == Fcc("odml")) {
        uint8_t ck[12];
        if (SUCCEEDED(file.ReadExact(w.pos, ck, 12)) && Le32(ck) == Fcc("dmlh"))
            out->frame_count = Le32(ck + 8);
        if (out->frame_count == 0) return Fail(message, "couldn't find video data.");
    }
    // Every frame has at least an 8-byte index entry or chunk header in the file.
    if (uint64_t(out->frame_count) * 8 > file.Size())
        return Fail(message, "The frame count of the file is larger than the file can hold.");
    return S_OK;
}

HRESULT ReadSuperIndex(ByteSource& file, uint64_t indx, bool video, uint32_t frame_count,
                       AviIndex* out, std::string* message) {
    uint8_t head[24];
    HRESULT hr = file.ReadExact(indx, head, 24);
    if (FAILED(hr)) return hr;
    const uint64_t supers = Le32(head + 4);
    if (supers * 16 > file.Size()) return Fail(message, kDamagedIndex);
    const uint64_t first = indx + 24;

    // Audio: the index holds exactly the entries of every standard index chunk.
    if (!video) {
        uint64_t total = 0;
        HRESULT head_hr = S_OK;
        hr = ForEachRecord(file, first, supers, 16, [&](const uint8_t* e) {
            uint8_t h[24];
            head_hr = file.ReadExact(Le64(e) + 8, h, 24);
            if (FAILED(head_hr)) return false;
            total += Le32(h + 4);
            return total * 8 <= file.Size();
        });
        if (FAILED(hr)) return hr;
        if (FAILED(head_hr)) return head_hr;
        if (total * 8 > file.Size()) return Fail(message, kDamagedIndex);
        out->entries.reserve(size_t(total));
    }

    IndexWriter writer(file, video, frame_count, out);
    HRESULT inner = S_OK;
    bool outside = false;
    hr = ForEachRecord(file, first, supers, 16, [&](const uint8_t* e) {
        uint64_t std_pos = Le64(e);
        uint8_t h[24];
        inner = file.ReadExact(std_pos + 8, h, 24);
        if (FAILED(inner)) return false;
        uint64_t n = Le32(h + 4);
        uint64_t base = Le64(h + 12);
        inner = ForEachRecord(file, std_pos + 32, n, 8, [&](const uint8_t* r) {
            uint32_t size = Le32(r + 4);
            HRESULT a = writer.Add(base + Le32(r), size & 0x7FFFFFFF,
                                   (size & 0x80000000u) ? kNotKeyFrame : 0);
            outside = a == E_FAIL;
            return a == S_OK;
        });
        return SUCCEEDED(inner) && !outside && !writer.full();
    });
    if (FAILED(hr)) return hr;
    if (outside) return Fail(message, kOutsideFile);
    return FAILED(inner) ? inner : S_OK;
}

HRESULT ReadIdx1(ByteSource& file, uint16_t stream_id, bool video, uint32_t frame_count,
                 AviIndex* out, std::string* message) {
    uint64_t pos = 12, list = 0;
    uint32_t size = 0;
    ZeroRun zeros;
    for (;;) {
        uint8_t ck[8];
        HRESULT hr = file.ReadExact(pos, ck, 8);
        if (FAILED(hr))
            return Because(message,
                           "The file has no index (\"idx1\"): it ends before one (it is cut or "
                           "damaged).",
                           hr);
        if (zeros.Damaged(ck, pos)) return zeros.Fail(file, message);
        size = Le32(ck + 4);
        if (Le32(ck) == Fcc("idx1")) break;
        if (Le32(ck) == kList) list = pos + 8;
        pos = EvenEnd(pos + 8, size);
    }
    const uint64_t first = pos + 8;
    const uint64_t n = size / 16;
    if (!InsideFile(file, first, size))
        return Because(message, "The file ends inside its index (\"idx1\"): it is cut or damaged.",
                       HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));

    // Offsets relative to the last list (normally "movi") or absolute file positions.
    uint64_t base = list;
    const uint64_t tests = std::min<uint64_t>({3, n, frame_count});
    HRESULT hr = ForEachRecord(file, first, tests, 16, [&](const uint8_t* e) {
        uint8_t probe[8];
        bool agrees = SUCCEEDED(file.ReadExact(list + Le32(e + 8), probe, 8)) &&
                      (Le32(probe) == kList || probe[0] == e[0]);
        if (!agrees) base = 0;
        return agrees;
    });
    if (FAILED(hr)) return hr;

    IndexWriter writer(file, video, frame_count, out);
    // The video has room for the frames its headers declare; the audio for every entry of the
    // index (never fewer because the headers declare more video frames than the index holds).
    const uint64_t room = video ? frame_count : n;
    if (!video) out->entries.reserve(size_t(room));
    HRESULT inner = S_OK;
    hr = ForEachRecord(file, first, n, 16, [&](const uint8_t* e) {
        if (Le16(e) != stream_id) return true;
        if (writer.stored() >= room) return false;
        HRESULT a = writer.Add(base + Le32(e + 8) + 8, Le32(e + 12),
                               (Le32(e + 4) & 0x10) ? 0 : kNotKeyFrame);
        if (a == E_FAIL) inner = Fail(message, kOutsideFile);
        return a == S_OK;
    });
    if (FAILED(hr)) return hr;
    return inner;
}

HRESULT ScanChunks(ByteSource& file, uint16_t stream_id, bool video, uint32_t frame_count,
                   AviIndex* out, std::string* message) {
    IndexWriter writer(file, video, frame_count, out);
    uint64_t pos = 12;
    ZeroRun zeros;
    for (;;) {
        uint8_t ck[8];
        HRESULT hr = file.ReadExact(pos, ck, 8);
        if (FAILED(hr)) return video ? hr : S_OK;
        // The video needs every frame it declares; the audio ends where the damage starts.
        if (zeros.Damaged(ck, pos)) return video ? zeros.Fail(file, message) : S_OK;
        uint32_t fcc = Le32(ck), size = Le32(ck + 4);
        // Lists, and the further RIFF segments of an OpenDML file, are entered.
        if (fcc == kList || fcc == kRiff) {
            pos += 12;
            continue;
        }
        if (Le16(ck) == stream_id) {
            HRESULT a = writer.Add(pos + 8, size, 0);
            if (a == E_FAIL) return Fail(message, kOutsideFile);
            if (a == S_FALSE) return S_OK;
        }
        pos = EvenEnd(pos + 8, size);
    }
}

HRESULT BuildIndex(ByteSource& file, const AviHeaders& h, bool video, AviIndex* out,
                   std::string* message) {
    const AviStream& s = video ? h.video : h.audio;
    message->clear();
    if (s.indx) return ReadSuperIndex(file, s.indx, video, h.frame_count, out, message);
    if ((file.Size() >> 32) == 0) return ReadIdx1(file, s.id, video, h.frame_count, out, message);
    return ScanChunks(file, s.id, video, h.frame_count, out, message);
}

}  // namespace nolavi
