// DV sound: source pack, shuffling, 12-bit expansion, concealment.

#include "dv_audio.h"

#include <algorithm>

namespace nolavi {

void ParseDvAudioPack(uint32_t word, WAVEFORMATEX* wfx) {
    DvAudioPack p{word};
    WORD channels = 2;
    if ((p.chn() == 0 && p.audio_mode() == 2) || (p.chn() != 0 && p.audio_mode() != 0))
        channels = 1;
    DWORD rate = p.smp() == 2 ? 32000 : p.smp() == 1 ? 44100 : 48000;
    *wfx = WAVEFORMATEX{};
    wfx->wFormatTag = 1;
    wfx->nChannels = channels;
    wfx->nSamplesPerSec = rate;
    wfx->nAvgBytesPerSec = channels * rate * 2;
    wfx->nBlockAlign = WORD(channels * 2);
    wfx->wBitsPerSample = p.qu() == 0 ? 16 : p.qu() == 1 ? 12 : 20;
    wfx->cbSize = 0;
}

void MakeDvAudioShuffle(uint32_t word, DvShuffle* table) {
    DvAudioPack p{word};
    const uint32_t b = p.pal() ? 6 : 5;
    const uint32_t qu = std::min<uint32_t>(p.qu(), 1);
    for (uint32_t i = 0; i < kDvShuffleEntries; ++i) {
        DvShuffleEntry& e = (*table)[i];
        e.sequence = uint8_t((i / 3 + (i % 3) * 2) % b);
        e.block = uint8_t((i % 3) * 3 + (i % (b * 9)) / (b * 3));
        e.offset = (i / (b * 9)) * (qu + 2) + 8;
    }
}

DvExpansion::DvExpansion() {
    // Segments of the non-negative codes: below `end`, value = code * scale - offset.
    struct Segment {
        int end, scale, offset;
    };
    static constexpr Segment kSegments[] = {{512, 1, 0},      {768, 2, 512},     {1024, 4, 2048},
                                            {1280, 8, 6144},  {1536, 16, 16384}, {1792, 32, 40960},
                                            {2048, 64, 98304}};
    int c = 0;
    for (const Segment& s : kSegments) {
        for (; c < s.end; ++c) {
            int value = c * s.scale - s.offset;
            table_[size_t(c + 2048)] = int16_t(value);
            // Code -c - 1 is the negated value of code c, minus 1.
            table_[size_t(-c - 1 + 2048)] = int16_t(-value - 1);
        }
    }
}

uint32_t DvSamplesInFrame(uint32_t word) {
    DvAudioPack p{word};
    static constexpr uint32_t kMinimum[2][3] = {{1580, 1452, 1053}, {1896, 1742, 1264}};
    if (p.smp() > 2) return 0;
    return std::min(kMinimum[p.pal()][p.smp()] + p.af_size(), kDvShuffleEntries);
}

HRESULT DvAudioDecoder::Open(uint32_t word, int channels_of_format) {
    DvAudioPack p{word};
    if (p.qu() > 1) return E_FAIL;
    qu = p.qu();
    pal = p.pal();
    channels = channels_of_format == 1 ? 1 : 2;
    MakeDvAudioShuffle(word, &shuffle);
    Rewind();
    return S_OK;
}

HRESULT DvAudioDecoder::DecodeFrame(const uint8_t* frame, uint32_t frame_bytes,
                                    const DvExpansion& expand, int16_t* out, uint32_t* frames) {
    *frames = 0;
    if (frame_bytes < kDvPackHeaderOffset + 5 || frame[kDvPackHeaderOffset] != 0x50)
        return E_UNEXPECTED;
    const uint8_t* w = frame + kDvPackHeaderOffset + 1;
    const uint32_t n = DvSamplesInFrame(uint32_t(w[0]) | (uint32_t(w[1]) << 8) |
                                        (uint32_t(w[2]) << 16) | (uint32_t(w[3]) << 24));
    const uint32_t second = pal ? 6 : 5;
    auto at = [&](uint32_t sequence, const DvShuffleEntry& e) -> const uint8_t* {
        uint64_t o = uint64_t(sequence) * 12000 + (uint32_t(e.block) * 16 + 6) * 80 + e.offset;
        return o + 3 <= frame_bytes ? frame + o : nullptr;
    };
    for (uint32_t i = 0; i < n; ++i) {
        const DvShuffleEntry& e = shuffle[i];
        int v[2] = {0, 0};
        if (qu == 0) {
            for (int ch = 0; ch < channels; ++ch) {
                const uint8_t* p = at(e.sequence + (ch ? second : 0), e);
                int s = p ? int16_t(uint16_t((p[0] << 8) | p[1])) : -32768;
                if (s == -32768) s = last[ch];  // error code 0x8000
                last[ch] = v[ch] = s;
            }
        } else {
            const uint8_t* p = at(e.sequence, e);
            int codes[2] = {-2048, -2048};
            if (p) {
                codes[0] = p[0] * 16 + (p[2] >> 4);
                codes[1] = p[1] * 16 + (p[2] & 0x0F);
            }
            for (int ch = 0; ch < channels; ++ch) {
                int c = codes[ch] >= 0x800 ? codes[ch] - 0x1000 : codes[ch];
                if (c == -2048) c = last[ch];  // error code 0x800
                last[ch] = c;
                v[ch] = expand(c);
            }
        }
        if (channels == 2) {
            out[2 * i] = int16_t(v[0]);
            out[2 * i + 1] = int16_t(v[1]);
        } else {
            out[i] = int16_t(v[0]);
        }
    }
    *frames = n;
    return S_OK;
}

}  // namespace nolavi
