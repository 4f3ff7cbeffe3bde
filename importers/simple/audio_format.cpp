// WAVE and AIFF container parsers.

#include "audio_format.h"

#include <cstring>

#include "text_format.h"

namespace nolimp {
namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagExtensible = 0xFFFE;

// Reads exactly `n` bytes at `offset`: S_OK, HRESULT_FROM_WIN32 of a read error, or kHrEndOfFile
// when the stream ends first.
HRESULT ReadExact(ByteSource& src, uint64_t offset, void* buf, uint32_t n) {
    uint32_t got = 0;
    DWORD err = src.ReadAt(offset, buf, n, &got);
    if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
    return got == n ? S_OK : kHrEndOfFile;
}

bool IsTag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Chunks are padded to an even length.
uint64_t PaddedSize(uint32_t size) { return uint64_t(size) + (size & 1u); }

const char* WaveFormatName(uint16_t tag) {
    switch (tag) {
        case 0x0001:
            return "PCM";
        case 0x0002:
            return "Microsoft ADPCM";
        case 0x0003:
            return "IEEE float";
        case 0x0006:
            return "A-law";
        case 0x0007:
            return "mu-law";
        case 0x0011:
            return "IMA ADPCM";
        case 0x0031:
            return "GSM 6.10";
        case 0x0050:
            return "MPEG audio";
        case 0x0055:
            return "MPEG Layer 3";
        case 0x00FF:
            return "AAC";
        case 0x2000:
            return "AC-3";
        default:
            return nullptr;
    }
}

std::string DescribeWaveFormat(uint16_t tag, uint16_t bits, uint16_t channels) {
    const char* name = WaveFormatName(tag);
    std::string what = name ? std::string(name) : StrPrintf("format tag 0x%04X", tag);
    return StrPrintf("%s, %u bits per sample, %u channel%s", what.c_str(), unsigned(bits),
                     unsigned(channels), channels == 1 ? "" : "s");
}

// Checks what both containers must describe: 16-bit PCM, one or two channels, a sane rate.
HRESULT CheckPcm(const char* kind, const std::string& described, uint16_t bits, uint16_t channels,
                 uint16_t block_align, uint32_t rate, bool pcm, std::string* message) {
    if (!pcm || bits != 16 || channels < 1 || channels > 2) {
        *message = StrPrintf(
            "Unsupported %s audio format (%s). Only 16-bit PCM with one or two channels can be "
            "read.",
            kind, described.c_str());
        return E_FAIL;
    }
    if (block_align != channels * 2) {
        *message = StrPrintf(
            "Unsupported %s audio format: a block align of %u bytes does not match %u channel%s "
            "of 16 bits.",
            kind, unsigned(block_align), unsigned(channels), channels == 1 ? "" : "s");
        return E_FAIL;
    }
    if (rate == 0) {
        *message = StrPrintf("Unsupported %s sampling rate: the file holds no valid rate.", kind);
        return E_FAIL;
    }
    if (rate < kMinSampleRate || rate > kMaxSampleRate) {
        *message = StrPrintf("Unsupported %s sampling rate: %u Hz (%u to %u Hz can be read).", kind,
                             rate, kMinSampleRate, kMaxSampleRate);
        return E_FAIL;
    }
    return S_OK;
}

// Frames of `block_align` bytes in `size` data bytes at `offset`, limited to what the file holds.
void SetDataExtent(ByteSource& src, uint64_t offset, uint64_t size, PcmLayout* out) {
    uint64_t file_size = src.Size();
    uint64_t avail = offset < file_size ? file_size - offset : 0;
    out->data_truncated = size > avail;
    out->declared_frames = out->block_align ? size / out->block_align : 0;
    out->declared_in = "data chunk";
    if (size > avail) size = avail;
    out->data_offset = offset;
    uint64_t frames = size / out->block_align;
    out->total_frames = frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(frames);
}

// A chunk header of eight zero bytes names no chunk: a run of them (a tail filled with zeros) is
// damage, where the walk for the sound's chunks stops. A short run is let pass as padding.
class ZeroRun {
  public:
    // True once the header at `pos` makes the run long enough to be damage; `message` then says
    // where it starts.
    bool Damaged(const uint8_t* chunk, uint64_t pos, std::string* message) {
        if (Le32(chunk) != 0 || Le32(chunk + 4) != 0) {
            started_ = false;
            return false;
        }
        if (!started_) started_ = true, start_ = pos;
        if (pos + 8 - start_ < 4096) return false;
        *message = StrPrintf(
            "The file is damaged at offset %llu (0x%llX): from there on it holds zero bytes where "
            "its chunks belong (the file was cut and filled up, or copied incompletely).",
            static_cast<unsigned long long>(start_), static_cast<unsigned long long>(start_));
        return true;
    }

  private:
    bool started_ = false;
    uint64_t start_ = 0;
};

void StoreLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void StoreLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool DecodeExtendedRate(const uint8_t b[10], uint32_t* rate) {
    *rate = 0;
    if (b[0] & 0x80) return false;  // negative
    int exponent = ((b[0] & 0x7F) << 8) | b[1];
    uint64_t mantissa = Be64(b + 2);
    if (mantissa == 0 || exponent == 0x7FFF) return false;  // zero, infinity or NaN
    int e = exponent - 16383;                               // value = mantissa x 2^(e - 63)
    if (e < 0 || e > 31) return false;                      // below 1 Hz or 2^32 Hz and above
    *rate = static_cast<uint32_t>(mantissa >> (63 - e));
    return *rate != 0;
}

namespace {

// Gives a failure without a message of its own one that says what happened.
HRESULT Explained(HRESULT hr, const char* kind, std::string* message) {
    if (FAILED(hr) && message->empty()) {
        if (hr == kHrEndOfFile)
            *message = StrPrintf("The %s file ends inside its headers.", kind);
        else
            *message = StrPrintf("Can't read the %s file (error 0x%08X).", kind, unsigned(hr));
    }
    return hr;
}

HRESULT ParseWaveHeaders(ByteSource& src, PcmLayout* out, std::string* message) {
    std::memset(out, 0, sizeof(*out));
    message->clear();
    uint8_t head[12];
    HRESULT hr = ReadExact(src, 0, head, 12);
    if (FAILED(hr)) return hr;
    if (!IsTag(head, "RIFF") || !IsTag(head + 8, "WAVE")) {
        *message = "Not a RIFF WAVE file.";
        return E_FAIL;
    }
    uint64_t pos = 12;
    uint8_t chunk[8];
    hr = ReadExact(src, pos, chunk, 8);
    if (FAILED(hr)) return hr;
    if (!IsTag(chunk, "fmt ")) {
        *message = "Can't find fmt chunk.";
        return E_FAIL;
    }
    uint32_t fmt_size = Le32(chunk + 4);
    uint32_t keep = fmt_size < sizeof(out->format_record) ? fmt_size : sizeof(out->format_record);
    hr = ReadExact(src, pos + 8, out->format_record, keep);
    if (FAILED(hr)) return hr;
    pos += 8 + PaddedSize(fmt_size);

    const uint8_t* f = out->format_record;
    if (fmt_size < 16) {
        *message = StrPrintf("The WAVE fmt chunk is too short (%u bytes).", fmt_size);
        return E_FAIL;
    }
    out->format_tag = Le16(f);
    out->channels = Le16(f + 2);
    out->sample_rate = Le32(f + 4);
    out->block_align = Le16(f + 12);
    out->bits_per_sample = Le16(f + 14);
    if (fmt_size < 18) StoreLe16(out->format_record + 16, 0);  // no extra size stored

    uint16_t tag = out->format_tag;
    bool pcm = tag == kTagPcm;
    std::string described = DescribeWaveFormat(tag, out->bits_per_sample, out->channels);
    if (tag == kTagExtensible) {
        // WAVE_FORMAT_EXTENSIBLE: the real format is the first two bytes of the sub-format GUID,
        // whose other bytes are the fixed base 00000000-0000-0010-8000-00AA00389B71.
        static const uint8_t kBase[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        if (fmt_size < 40) {
            *message = StrPrintf(
                "The WAVE fmt chunk of an extensible format is too short (%u bytes).", fmt_size);
            return E_FAIL;
        }
        uint16_t valid_bits = Le16(f + 18);
        uint16_t sub = Le16(f + 24);
        bool known = std::memcmp(f + 26, kBase, sizeof(kBase)) == 0;
        pcm = known && sub == kTagPcm && (valid_bits == 16 || valid_bits == 0);
        described = known
                        ? DescribeWaveFormat(sub, out->bits_per_sample, out->channels)
                        : StrPrintf("an unknown extensible format, %u bits per sample, %u channels",
                                    unsigned(out->bits_per_sample), unsigned(out->channels));
        if (known && sub == kTagPcm && valid_bits != 16 && valid_bits != 0)
            described += StrPrintf(" of which %u are valid", unsigned(valid_bits));
    }
    hr = CheckPcm("WAVE", described, out->bits_per_sample, out->channels, out->block_align,
                  out->sample_rate, pcm, message);
    if (FAILED(hr)) return hr;

    // Chunks after "fmt " up to "data".
    ZeroRun zeros;
    for (;;) {
        uint32_t got = 0;
        DWORD err = src.ReadAt(pos, chunk, 8, &got);
        if (err != ERROR_SUCCESS || got != 8) {
            *message = "Can't find data chunk.";
            return kHrNoChunk;
        }
        if (zeros.Damaged(chunk, pos, message)) return kHrNoChunk;
        uint32_t size = Le32(chunk + 4);
        if (IsTag(chunk, "data")) {
            SetDataExtent(src, pos + 8, size, out);
            return S_OK;
        }
        pos += 8 + PaddedSize(size);
    }
}

HRESULT ParseAiffHeaders(ByteSource& src, PcmLayout* out, std::string* message) {
    std::memset(out, 0, sizeof(*out));
    message->clear();
    uint8_t head[12];
    HRESULT hr = ReadExact(src, 0, head, 12);
    if (FAILED(hr)) return hr;
    bool aifc = IsTag(head + 8, "AIFC");
    if (!IsTag(head, "FORM") || !(IsTag(head + 8, "AIFF") || aifc)) {
        *message = "Not an AIFF file.";
        return E_FAIL;
    }
    // One pass over the chunks: "COMM" and "SSND" may come in either order.
    uint64_t comm_pos = 0, ssnd_pos = 0;
    uint32_t comm_size = 0, ssnd_size = 0;
    bool have_comm = false, have_ssnd = false;
    uint64_t pos = 12;
    ZeroRun zeros;
    while (!(have_comm && have_ssnd)) {
        uint8_t chunk[8];
        hr = ReadExact(src, pos, chunk, 8);
        if (FAILED(hr)) {
            if (hr == kHrEndOfFile)
                *message = have_comm ? "Can't find SSND chunk." : "Can't find COMM chunk.";
            return hr;
        }
        if (zeros.Damaged(chunk, pos, message)) return E_FAIL;
        uint32_t size = Be32(chunk + 4);
        if (!have_comm && IsTag(chunk, "COMM")) {
            have_comm = true;
            comm_pos = pos + 8;
            comm_size = size;
        } else if (!have_ssnd && IsTag(chunk, "SSND")) {
            have_ssnd = true;
            ssnd_pos = pos + 8;
            ssnd_size = size;
        }
        pos += 8 + PaddedSize(size);
    }

    uint32_t need = aifc ? 22 : 18;
    if (comm_size < need) {
        *message = StrPrintf("The AIFF COMM chunk is too short (%u bytes).", comm_size);
        return E_FAIL;
    }
    uint8_t comm[22];
    hr = ReadExact(src, comm_pos, comm, need);
    if (FAILED(hr)) return hr;
    out->channels = Be16(comm);
    out->bits_per_sample = Be16(comm + 6);
    DecodeExtendedRate(comm + 8, &out->sample_rate);  // 0 when invalid
    out->format_tag = kTagPcm;
    out->big_endian = true;
    bool pcm = true;
    std::string described =
        StrPrintf("%u bits per sample, %u channel%s", unsigned(out->bits_per_sample),
                  unsigned(out->channels), out->channels == 1 ? "" : "s");
    if (aifc) {
        // Uncompressed AIFF-C: "NONE" and "twos" are big-endian, "sowt" little-endian PCM.
        const uint8_t* c = comm + 18;
        if (IsTag(c, "sowt")) {
            out->big_endian = false;
        } else if (!IsTag(c, "NONE") && !IsTag(c, "twos")) {
            pcm = false;
            char name[5] = {0};
            for (int i = 0; i < 4; ++i) name[i] = (c[i] >= 32 && c[i] < 127) ? char(c[i]) : '?';
            described = StrPrintf("AIFF-C compression \"%s\", ", name) + described;
        }
    }
    out->block_align = static_cast<uint16_t>((out->bits_per_sample / 8) * out->channels);
    hr = CheckPcm("AIFF", described, out->bits_per_sample, out->channels, out->block_align,
                  out->sample_rate, pcm, message);
    if (FAILED(hr)) return hr;

    // The same fields as a WAVE format record.
    uint8_t* r = out->format_record;
    StoreLe16(r, kTagPcm);
    StoreLe16(r + 2, out->channels);
    StoreLe32(r + 4, out->sample_rate);
    StoreLe32(r + 8, uint32_t(out->block_align) * out->sample_rate);
    StoreLe16(r + 12, out->block_align);
    StoreLe16(r + 14, out->bits_per_sample);

    if (ssnd_size < 8) {
        *message = StrPrintf("The AIFF SSND chunk is too short (%u bytes).", ssnd_size);
        return E_FAIL;
    }
    uint8_t ssnd[8];
    hr = ReadExact(src, ssnd_pos, ssnd, 8);
    if (FAILED(hr)) return hr;
    uint32_t offset = Be32(ssnd);
    if (offset > ssnd_size - 8) {
        *message = StrPrintf("The AIFF SSND offset (%u bytes) lies beyond its chunk.", offset);
        return E_FAIL;
    }
    SetDataExtent(src, ssnd_pos + 8 + offset, ssnd_size - 8 - offset, out);
    out->declared_in = "SSND chunk";
    // The sample frames COMM counts are the sound's length: more than SSND holds is missing too.
    const uint32_t comm_frames = Be32(comm + 2);
    if (comm_frames > out->total_frames && comm_frames > out->declared_frames) {
        out->data_truncated = true;
        out->declared_frames = comm_frames;
        out->declared_in = "COMM chunk";
    }
    return S_OK;
}

}  // namespace

// The chunk walks read through a window of the file: a file of millions of small chunks costs
// a read per window, not a seek and a read per chunk.
HRESULT ParseWave(ByteSource& src, PcmLayout* out, std::string* message) {
    message->clear();
    BufferedSource buffered(src);
    return Explained(ParseWaveHeaders(buffered, out, message), "WAVE", message);
}

HRESULT ParseAiff(ByteSource& src, PcmLayout* out, std::string* message) {
    message->clear();
    BufferedSource buffered(src);
    return Explained(ParseAiffHeaders(buffered, out, message), "AIFF", message);
}

}  // namespace nolimp
