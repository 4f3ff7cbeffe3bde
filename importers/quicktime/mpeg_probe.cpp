// The MPEG stream probe: pack, system and PES headers walked up to the first video sequence
// header.

#include "mpeg_probe.h"

#include <cstdio>

namespace nolqt {
namespace {

// The reader's failures: no file open, or the end of the file.
enum ProbeError { kNoFile = 1, kEndOfFile = 2 };

// Bits of the file, top first, through a 4096-byte buffer. Every read of n bits (n <= 24)
// loads whole bytes until n bits are held.
class BitReader {
  public:
    explicit BitReader(nolavi::ByteSource* source) : source_(source) {}

    uint32_t Read(int n) {
        while (count_ < n) LoadByte();
        uint32_t v = bits_ >> (32 - n);
        bits_ = n == 32 ? 0 : bits_ << n;
        count_ -= n;
        return v;
    }
    uint32_t Peek(int n) {
        while (count_ < n) LoadByte();
        return bits_ >> (32 - n);
    }
    // Discards the next k bytes (the bit buffer holds whole bytes here).
    void Skip(uint64_t k) {
        for (; k > 0 && count_ >= 8; --k) Read(8);
        while (k > 0) {
            if (left_ == 0) Fill();
            uint64_t n = k < left_ ? k : left_;
            at_ += size_t(n);
            left_ -= size_t(n);
            k -= n;
        }
    }
    // Searches the prefix 00 01 (m = 2) or 00 00 01 (m = 3) and consumes it.
    void FindPrefix(int m) {
        const int n = 8 * m;
        while (count_ < n) LoadByte();
        while ((bits_ >> (32 - n)) != 1) {
            bits_ <<= 8;
            count_ -= 8;
            LoadByte();
        }
        Read(n);
    }

  private:
    void Fill() {
        if (!source_) throw int(kNoFile);
        uint32_t got = 0;
        if (source_->ReadAt(position_, buffer_, sizeof(buffer_), &got) != ERROR_SUCCESS || got == 0)
            throw int(kEndOfFile);
        position_ += got;
        at_ = 0;
        left_ = got;
    }
    void LoadByte() {
        if (left_ == 0) Fill();
        bits_ |= uint32_t(buffer_[at_++]) << (24 - count_);
        --left_;
        count_ += 8;
    }

    nolavi::ByteSource* source_;
    uint64_t position_ = 0;
    uint8_t buffer_[4096];
    size_t at_ = 0;
    size_t left_ = 0;
    uint32_t bits_ = 0;
    int count_ = 0;
};

void ReadSequenceHeader(BitReader& r, MpegInfo* info) {
    uint32_t size = r.Read(24);
    info->horizontal_size = size >> 12;
    info->vertical_size = size & 0xFFF;
    info->frame_rate_code = r.Read(8) & 0xF;
}

// Skips `n` bytes, none when the headers claim fewer bytes than they hold.
void SkipRest(BitReader& r, int64_t n) {
    if (n > 0) r.Skip(uint64_t(n));
}

void SkipPackRest(BitReader& r, bool mpeg2) {
    if (!mpeg2) return;
    r.Read(8);
    r.Skip(r.Read(8) & 7);
}

bool IsPacketWithoutHeader(uint32_t id) {
    switch (id) {
        case 0xBC:
        case 0xBE:
        case 0xBF:
        case 0xF0:
        case 0xF1:
        case 0xF2:
        case 0xF8:
        case 0xFF:
            return true;
        default:
            return false;
    }
}

// The optional fields of an MPEG-2 PES header up to the first payload byte. False for a header
// that is not allowed in a program stream.
bool SkipMpeg2PesHeader(BitReader& r, uint32_t* header_length) {
    r.Read(8);
    const uint32_t f = r.Read(8);
    const uint32_t h = r.Read(8);
    *header_length = h;
    int64_t counted = 0;
    auto skip = [&](uint64_t n) {
        r.Skip(n);
        counted += int64_t(n);
    };
    if (f & 0x80) skip(5);
    if ((f & 0xC0) == 0xC0) skip(5);
    if (f & 0x20) skip(6);
    if (f & 0x10) skip(3);
    if (f & 0x08) skip(1);
    if (f & 0x04) skip(1);
    if (f & 0x02) skip(2);
    if (f & 0x01) {
        const uint32_t e = r.Read(8);
        ++counted;
        if (e & 0x80) skip(16);
        if (e & 0x40) {
            std::printf("Pack header field flag value not allowed in program streams\n");
            return false;
        }
        if (e & 0x20) skip(2);
        if (e & 0x10) skip(2);
        if (e & 0x01) {
            const uint32_t length = r.Read(8);
            ++counted;
            skip(length & 0x7F);
        }
    }
    SkipRest(r, int64_t(h) - counted);
    return true;
}

HRESULT Walk(BitReader& r, const std::string& name, MpegInfo* info) {
    if (r.Read(24) != 1) {
        std::printf("This is not an mpeg file.\n");
        return E_FAIL;
    }
    const uint32_t code = r.Read(8);
    if (code == 0xB3) {
        ReadSequenceHeader(r, info);
        return S_OK;
    }
    if (code != 0xBA) {
        std::printf("unknown type.\n");
        return E_FAIL;
    }
    const bool mpeg2 = (r.Read(8) >> 6) == 1;
    r.Skip(7);
    SkipPackRest(r, mpeg2);
    for (;;) {
        r.FindPrefix(3);
        const uint32_t s = r.Read(8);
        if (s == 0xB9) continue;
        if (s == 0xBA) {
            r.Skip(8);
            SkipPackRest(r, mpeg2);
            continue;
        }
        if (s == 0xBB) {
            // The system header is skipped by its own length, so that the packet behind it
            // (the first video packet of many streams) is examined too.
            r.Skip(r.Read(16));
            continue;
        }
        const uint32_t length = r.Read(16);
        if (IsPacketWithoutHeader(s)) continue;
        if (mpeg2) {
            uint32_t h = 0;
            if (!SkipMpeg2PesHeader(r, &h)) return E_FAIL;
            const uint32_t first = r.Read(8);
            if (s != 0xE0) {
                SkipRest(r, int64_t(length) - h - 4);
                continue;
            }
            if (first != 0) return E_FAIL;
            r.FindPrefix(2);
            r.Skip(1);
            ReadSequenceHeader(r, info);
            return S_OK;
        }
        int64_t counted = 0;
        uint32_t b = r.Read(8);
        ++counted;
        while (b == 0xFF) {
            b = r.Read(8);
            ++counted;
        }
        if ((b >> 6) == 1) {  // STD buffer: this byte and the next
            r.Read(8);
            b = r.Read(8);
            counted += 2;
        }
        if ((b >> 4) == 0x2) {
            r.Skip(4);
            counted += 4;
        } else if ((b >> 4) == 0x3) {
            r.Skip(9);
            counted += 9;
        } else if (b != 0x0F) {
            std::printf("Invalid bits in MPEG-1 file %s.", name.c_str());
            return E_FAIL;
        }
        if (s == 0xE0) {
            r.FindPrefix(3);
            r.Skip(1);
            ReadSequenceHeader(r, info);
            return S_OK;
        }
        SkipRest(r, int64_t(length) - counted);
    }
}

}  // namespace

HRESULT ProbeMpegStream(nolavi::ByteSource* source, const std::string& name, MpegInfo* info) {
    *info = MpegInfo{};
    BitReader reader(source);
    HRESULT hr = E_FAIL;
    try {
        hr = Walk(reader, name, info);
    } catch (int error) {
        std::printf("err : %d\n", error);
        hr = E_FAIL;
    }
    if (FAILED(hr)) *info = MpegInfo{};
    std::fflush(stdout);
    return hr;
}

}  // namespace nolqt
