// DV sound: the source pack, the 12-bit expansion, the shuffling and concealment on hand-made
// frames.

#include <gtest/gtest.h>

#include "dv_audio.h"

using namespace nolavi;

namespace {

// A pack word from its fields.
uint32_t Pack(uint32_t af_size, uint32_t mode, uint32_t chn, bool pal, uint32_t qu, uint32_t smp) {
    return af_size | (mode << 8) | (chn << 13) | (uint32_t(pal) << 21) | (qu << 24) | (smp << 27);
}

struct PackCase {
    const char* name;
    uint32_t word;
    WORD channels;
    DWORD rate;
    WORD bits;
    uint32_t samples;
};
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class DvPack : public ::testing::TestWithParam<PackCase> {};

TEST_P(DvPack, FormatAndSamplesPerFrame) {
    const PackCase& c = GetParam();
    WAVEFORMATEX w{};
    ParseDvAudioPack(c.word, &w);
    EXPECT_EQ(w.wFormatTag, 1);
    EXPECT_EQ(w.nChannels, c.channels);
    EXPECT_EQ(w.nSamplesPerSec, c.rate);
    EXPECT_EQ(w.wBitsPerSample, c.bits);
    EXPECT_EQ(w.nBlockAlign, c.channels * 2);
    EXPECT_EQ(DvSamplesInFrame(c.word), c.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Packs, DvPack,
    ::testing::Values(PackCase{"Ntsc48k16", Pack(20, 0, 0, false, 0, 0), 2, 48000, 16, 1600},
                      PackCase{"Pal48k16", Pack(24, 0, 0, true, 0, 0), 2, 48000, 16, 1920},
                      PackCase{"Ntsc32k12", Pack(14, 0, 0, false, 1, 2), 2, 32000, 12, 1067},
                      PackCase{"Pal441k", Pack(0, 0, 0, true, 0, 1), 2, 44100, 16, 1742},
                      PackCase{"MonoMode2", Pack(20, 2, 0, false, 0, 0), 1, 48000, 16, 1600},
                      PackCase{"MonoChn", Pack(20, 1, 1, false, 0, 0), 1, 48000, 16, 1600},
                      PackCase{"Bits20", Pack(20, 0, 0, false, 2, 0), 2, 48000, 20, 1600},
                      PackCase{"UnknownRate", Pack(20, 0, 0, false, 0, 3), 2, 48000, 16, 0},
                      PackCase{"LargeAfSize", Pack(63, 0, 0, true, 0, 0), 2, 48000, 16, 1944}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DvExpansionTable, SegmentsAndSymmetry) {
    DvExpansion e;
    EXPECT_EQ(e(0), 0);
    EXPECT_EQ(e(511), 511);
    EXPECT_EQ(e(512), 512);
    EXPECT_EQ(e(767), 1022);
    EXPECT_EQ(e(1024), 2048);
    EXPECT_EQ(e(0x7FF), 32704);
    EXPECT_EQ(e(-1), -1);
    EXPECT_EQ(e(-513), -513);  // 2c + 513 for -768 .. -513
    EXPECT_EQ(e(-768), -1023);
    EXPECT_EQ(e(-2048), -32705);
    for (int c = 0; c < 2048; ++c) ASSERT_EQ(e(-c - 1), -e(c) - 1) << c;
}

// A frame with the pack and the given samples written where the shuffle puts them.
std::vector<uint8_t> MakeFrame(uint32_t word, const std::vector<int>& left,
                               const std::vector<int>& right) {
    DvAudioPack p{word};
    std::vector<uint8_t> f(p.frame_bytes(), 0);
    f[kDvPackHeaderOffset] = 0x50;
    for (int i = 0; i < 4; ++i) f[kDvPackHeaderOffset + 1 + i] = uint8_t(word >> (8 * i));
    DvShuffle t;
    MakeDvAudioShuffle(word, &t);
    const uint32_t second = p.pal() ? 6 : 5;
    for (size_t i = 0; i < left.size(); ++i) {
        auto at = [&](uint32_t seq) {
            return size_t(seq) * 12000 + (t[i].block * 16 + 6) * 80 + t[i].offset;
        };
        if (p.qu() == 0) {
            f[at(t[i].sequence)] = uint8_t(left[i] >> 8);
            f[at(t[i].sequence) + 1] = uint8_t(left[i]);
            f[at(t[i].sequence + second)] = uint8_t(right[i] >> 8);
            f[at(t[i].sequence + second) + 1] = uint8_t(right[i]);
        } else {
            uint32_t l = uint32_t(left[i]) & 0xFFF, r = uint32_t(right[i]) & 0xFFF;
            f[at(t[i].sequence)] = uint8_t(l >> 4);
            f[at(t[i].sequence) + 1] = uint8_t(r >> 4);
            f[at(t[i].sequence) + 2] = uint8_t(((l & 15) << 4) | (r & 15));
        }
    }
    return f;
}

TEST(DvAudioFrames, SixteenBitStereoWithConcealment) {
    for (bool pal : {false, true}) {
        const uint32_t word = Pack(pal ? 24 : 20, 0, 0, pal, 0, 0);
        const uint32_t n = DvSamplesInFrame(word);
        std::vector<int> l(n), r(n);
        for (uint32_t i = 0; i < n; ++i) {
            l[i] = int(i * 7) - 3000;
            r[i] = 2000 - int(i * 5);
        }
        l[10] = 0x8000;  // error code: the previous value repeats
        std::vector<uint8_t> frame = MakeFrame(word, l, r);
        DvAudioDecoder d;
        ASSERT_EQ(d.Open(word, 2), S_OK);
        DvExpansion e;
        std::vector<int16_t> out(2 * kDvShuffleEntries);
        uint32_t got = 0;
        ASSERT_EQ(d.DecodeFrame(frame.data(), uint32_t(frame.size()), e, out.data(), &got), S_OK);
        ASSERT_EQ(got, n);
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(out[2 * i], i == 10 ? l[9] : l[i]) << i;
            ASSERT_EQ(out[2 * i + 1], r[i]) << i;
        }
    }
}

TEST(DvAudioFrames, TwelveBitPairsFromThreeBytes) {
    const uint32_t word = Pack(14, 0, 0, false, 1, 2);
    const uint32_t n = DvSamplesInFrame(word);
    std::vector<int> l(n), r(n);
    for (uint32_t i = 0; i < n; ++i) {
        l[i] = int(i % 4096) - 2047;
        r[i] = 0x7FF;
    }
    r[5] = 0x800;  // error code
    std::vector<uint8_t> frame = MakeFrame(word, l, r);
    DvAudioDecoder d;
    ASSERT_EQ(d.Open(word, 2), S_OK);
    DvExpansion e;
    std::vector<int16_t> out(2 * kDvShuffleEntries);
    uint32_t got = 0;
    ASSERT_EQ(d.DecodeFrame(frame.data(), uint32_t(frame.size()), e, out.data(), &got), S_OK);
    ASSERT_EQ(got, n);
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[2 * i], e(l[i])) << i;
        ASSERT_EQ(out[2 * i + 1], 32704) << i;
    }
}

TEST(DvAudioFrames, RefusalsAndMissingPack) {
    DvAudioDecoder d;
    EXPECT_EQ(d.Open(Pack(20, 0, 0, false, 2, 0), 2), E_FAIL);
    EXPECT_EQ(d.Open(Pack(20, 0, 0, false, 5, 0), 2), E_FAIL);
    ASSERT_EQ(d.Open(Pack(20, 0, 0, false, 0, 0), 2), S_OK);
    std::vector<uint8_t> frame(kDvNtscFrameBytes, 0);
    DvExpansion e;
    std::vector<int16_t> out(2 * kDvShuffleEntries);
    uint32_t got = 7;
    EXPECT_EQ(d.DecodeFrame(frame.data(), uint32_t(frame.size()), e, out.data(), &got),
              E_UNEXPECTED);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(d.DecodeFrame(frame.data(), 100, e, out.data(), &got), E_UNEXPECTED);
}

}  // namespace
