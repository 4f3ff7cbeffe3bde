// A reader of WAVE and AIFF headers that trusts them as a strict player does: the file is sized by
// its form's length, every chunk by its own length, the frame count by the header's fields (the
// data chunk, SSND's size, COMM's numSampleFrames) and each of these must agree with the bytes
// that are really there. Tests of every writer of 16-bit PCM files judge their outputs with it;
// readers that size the sound from the end of the file (and so forgive a wrong header) cannot.
// Header-only; no dependency besides the standard library.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace strict_pcm {

struct Info {
    bool aiff = false;
    int channels = 0;
    uint32_t rate = 0;
    int bits = 0;
    uint64_t frames = 0;   // sample frames, as the header states them
    uint64_t data_at = 0;  // offset of the first sample
};

namespace detail {

inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The 80-bit extended sample rate of COMM; 0 when it is no whole number of Hz.
inline uint32_t Extended80(const uint8_t* p) {
    const int exponent = (int(p[0] & 0x7F) << 8 | p[1]) - 16383;
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | p[2 + i];
    if ((p[0] & 0x80) || exponent < 0 || exponent > 31) return 0;
    const int shift = 63 - exponent;
    if (mantissa & ((uint64_t(1) << shift) - 1)) return 0;
    return uint32_t(mantissa >> shift);
}

inline std::string Wave(const std::vector<uint8_t>& f, Info& info) {
    const uint64_t size = f.size();
    if (Le32(&f[4]) != size - 8)
        return "RIFF size " + std::to_string(Le32(&f[4])) + " for a file of " +
               std::to_string(size) + " bytes";
    if (std::memcmp(&f[8], "WAVE", 4) != 0) return "no WAVE form";
    bool fmt = false, data = false;
    uint64_t data_bytes = 0;
    for (uint64_t at = 12; at < size;) {
        if (size - at < 8) return "a chunk header cut at " + std::to_string(at);
        const std::string id(reinterpret_cast<const char*>(&f[at]), 4);
        const uint64_t length = Le32(&f[at + 4]);
        if (length > size - at - 8)
            return "chunk '" + id + "' claims " + std::to_string(length) + " bytes, " +
                   std::to_string(size - at - 8) + " are there";
        const uint8_t* body = &f[at + 8];
        if (id == "fmt ") {
            if (length < 16) return "fmt chunk of " + std::to_string(length) + " bytes";
            if (Le16(body) != 1) return "format tag " + std::to_string(Le16(body));
            info.channels = Le16(body + 2);
            info.rate = Le32(body + 4);
            info.bits = Le16(body + 14);
            const uint32_t align = uint32_t(info.channels) * uint32_t(info.bits / 8);
            if (info.channels < 1 || info.bits != 16 || info.rate == 0)
                return "format " + std::to_string(info.channels) + " channels, " +
                       std::to_string(info.bits) + " bits, " + std::to_string(info.rate) + " Hz";
            if (Le16(body + 12) != align)
                return "block align " + std::to_string(Le16(body + 12)) + ", not " +
                       std::to_string(align);
            if (Le32(body + 8) != info.rate * align)
                return "byte rate " + std::to_string(Le32(body + 8)) + ", not " +
                       std::to_string(info.rate * align);
            fmt = true;
        } else if (id == "data") {
            if (!fmt) return "data before fmt";
            data = true;
            data_bytes = length;
            info.data_at = at + 8;
        }
        at += 8 + length + (length & 1);
        if (at > size) return "chunk '" + id + "' lacks its pad byte";
    }
    if (!fmt) return "no fmt chunk";
    if (!data) return "no data chunk";
    const uint64_t align = uint64_t(info.channels) * 2;
    if (data_bytes % align) return "data size " + std::to_string(data_bytes) + " is no whole frame";
    info.frames = data_bytes / align;
    return {};
}

inline std::string Aiff(const std::vector<uint8_t>& f, Info& info) {
    info.aiff = true;
    const uint64_t size = f.size();
    if (Be32(&f[4]) != size - 8)
        return "FORM size " + std::to_string(Be32(&f[4])) + " for a file of " +
               std::to_string(size) + " bytes";
    if (std::memcmp(&f[8], "AIFF", 4) != 0) return "no AIFF form";
    bool comm = false, ssnd = false;
    uint64_t sound_bytes = 0;
    for (uint64_t at = 12; at < size;) {
        if (size - at < 8) return "a chunk header cut at " + std::to_string(at);
        const std::string id(reinterpret_cast<const char*>(&f[at]), 4);
        const uint64_t length = Be32(&f[at + 4]);
        if (length > size - at - 8)
            return "chunk '" + id + "' claims " + std::to_string(length) + " bytes, " +
                   std::to_string(size - at - 8) + " are there";
        const uint8_t* body = &f[at + 8];
        if (id == "COMM") {
            if (length != 18) return "COMM chunk of " + std::to_string(length) + " bytes";
            info.channels = Be16(body);
            info.frames = Be32(body + 2);
            info.bits = Be16(body + 6);
            info.rate = Extended80(body + 8);
            if (info.channels < 1 || info.bits != 16 || info.rate == 0)
                return "format " + std::to_string(info.channels) + " channels, " +
                       std::to_string(info.bits) + " bits, " + std::to_string(info.rate) + " Hz";
            comm = true;
        } else if (id == "SSND") {
            if (length < 8) return "SSND chunk of " + std::to_string(length) + " bytes";
            const uint32_t offset = Be32(body);
            if (offset > length - 8) return "SSND offset " + std::to_string(offset);
            ssnd = true;
            sound_bytes = length - 8 - offset;
            info.data_at = at + 16 + offset;
        }
        at += 8 + length + (length & 1);
        if (at > size) return "chunk '" + id + "' lacks its pad byte";
    }
    if (!comm) return "no COMM chunk";
    if (!ssnd) return "no SSND chunk";
    const uint64_t want = info.frames * uint64_t(info.channels) * 2;
    if (sound_bytes != want)
        return "COMM claims " + std::to_string(info.frames) + " sample frames (" +
               std::to_string(want) + " bytes), SSND holds " + std::to_string(sound_bytes) +
               " bytes";
    return {};
}

}  // namespace detail

// Empty when the header of the file's bytes is whole and agrees with itself and with the file;
// otherwise the first disagreement. `info` receives what the header states.
inline std::string Check(const std::vector<uint8_t>& file, Info* info = nullptr) {
    Info local;
    Info& i = info ? *info : local;
    if (file.size() < 12) return "a file of " + std::to_string(file.size()) + " bytes";
    if (std::memcmp(file.data(), "RIFF", 4) == 0) return detail::Wave(file, i);
    if (std::memcmp(file.data(), "FORM", 4) == 0) return detail::Aiff(file, i);
    return "neither RIFF nor FORM";
}

inline std::string CheckFile(const std::string& path, Info* info = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    return Check(bytes, info);
}

}  // namespace strict_pcm
