// WAVE and AIFF parsers: real files made by sox and ffmpeg, refused formats and hostile files.

#include "audio_format.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

using namespace nolimp;
using namespace nolimp_test;

namespace {

// The samples a parsed layout points at, in host order.
std::vector<int16_t> SamplesOf(const std::vector<uint8_t>& file, const PcmLayout& l) {
    // The frame count is cast to size_t before the multiplication, so the product is formed in
    // size_t. Nothing here checks the layout against the file size, so callers must have seen
    // ParseFile succeed first.
    std::vector<int16_t> s(size_t(l.total_frames) * l.channels);
    for (size_t i = 0; i < s.size(); ++i) {
        // Channels are interleaved, so consecutive samples lie two bytes apart whatever the
        // channel count.
        const uint8_t* p = file.data() + l.data_offset + 2 * i;
        // Assembling the value from single bytes works on any host and at odd addresses. Bytes 12
        // 34 (hex) give 0x1234 when the layout is big-endian and 0x3412 otherwise.
        s[i] = l.big_endian ? int16_t((p[0] << 8) | p[1]) : int16_t(p[0] | (p[1] << 8));
    }
    return s;
}

// The caller picks the parser; neither the file name nor the content is looked at. For an empty
// vector the size is 0 and the pointer must not be read.
HRESULT ParseFile(const std::vector<uint8_t>& f, bool aiff, PcmLayout* l, std::string* msg) {
    return aiff ? ParseAiff(f.data(), f.size(), l, msg) : ParseWave(f.data(), f.size(), l, msg);
}

// One command with the header values it must lead to. Channels and rate are stated here rather
// than taken from sox, so they check the parser independently of the sample comparison.
struct RealFile {
    const char* name;
    const char* command;  // %o is the output path
    bool aiff;
    uint16_t channels;
    uint32_t rate;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RealFile. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const RealFile& c, std::ostream* os) { *os << c.name; }

// Replaces the first %o with the quoted path. The command must contain one: with none, find
// returns npos and replace throws std::out_of_range.
std::string Expand(const char* command, const std::string& out) {
    std::string c = command;
    size_t at = c.find("%o");
    return c.replace(at, 2, Quote(out));
}

class RealFiles : public ::testing::TestWithParam<RealFile> {};

// Files written by independent tools parse to the samples sox decodes from them.
TEST_P(RealFiles, SamplesEqualSoxDecode) {
    const RealFile& rf = GetParam();
    ScratchDir dir;
    std::string path = dir / rf.name;
    // ASSERT ends the test here when the tool fails, since there would be no proper file to read
    // back.
    ASSERT_TRUE(RunCommand(Expand(rf.command, path))) << rf.command;
    std::vector<uint8_t> file = ReadBytes(path);
    PcmLayout l;
    std::string msg;
    ASSERT_EQ(ParseFile(file, rf.aiff, &l, &msg), S_OK) << msg;
    EXPECT_EQ(l.channels, rf.channels);
    EXPECT_EQ(l.sample_rate, rf.rate);
    EXPECT_FALSE(l.data_truncated);
    std::vector<int16_t> expected = SoxSamples(path, dir.path().string());
    // The sizes are compared before SamplesOf runs, because SamplesOf trusts total_frames and
    // would read beyond the file if the count were too large.
    ASSERT_EQ(size_t(l.total_frames) * l.channels, expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of two long
    // vectors.
    EXPECT_TRUE(SamplesOf(file, l) == expected);
}

// The entries vary channels, rate, writer and byte order. In ffmpeg_sowt.aiff the samples are
// little-endian inside an AIFF file, so the parser has to take the byte order from the file's
// contents and not from the container type.
INSTANTIATE_TEST_SUITE_P(
    SoxAndFfmpeg, RealFiles,
    ::testing::Values(
        RealFile{"sox_mono.wav", "sox -n -r 44100 -c 1 -b 16 %o synth 0.3 sine 440", false, 1,
                 44100},
        RealFile{"sox_stereo.wav", "sox -n -r 48000 -c 2 -b 16 %o synth 0.3 sine 440 sine 660",
                 false, 2, 48000},
        RealFile{"sox_8k.wav", "sox -n -r 8000 -c 1 -b 16 %o synth 0.2 whitenoise", false, 1, 8000},
        RealFile{"ffmpeg_list.wav",
                 "ffmpeg -y -f lavfi -i sine=frequency=500:sample_rate=32000:duration=0.3 "
                 "-ac 2 -metadata title=odd -metadata artist=somebody -c:a pcm_s16le %o",
                 false, 2, 32000},
        RealFile{"sox_stereo.aiff", "sox -n -r 44100 -c 2 -b 16 %o synth 0.3 sine 300 sine 900",
                 true, 2, 44100},
        RealFile{"sox_mono.aif", "sox -n -r 22050 -c 1 -b 16 %o synth 0.3 sine 1000", true, 1,
                 22050},
        RealFile{"sox_none.aifc", "sox -n -r 48000 -c 2 -b 16 %o synth 0.2 sine 700", true, 2,
                 48000},
        RealFile{"ffmpeg.aiff",
                 "ffmpeg -y -f lavfi -i sine=frequency=800:sample_rate=44100:duration=0.3 "
                 "-c:a pcm_s16be %o",
                 true, 1, 44100},
        RealFile{"ffmpeg_sowt.aiff",
                 "ffmpeg -y -f lavfi -i sine=frequency=800:sample_rate=48000:duration=0.3 "
                 "-ac 2 -c:a pcm_s16le %o",
                 true, 2, 48000}),
    [](const auto& info) {
        // GoogleTest accepts just letters, digits and underscores in parameter names, so
        // sox_mono.wav becomes sox_mono_wav. The results must also stay distinct within the suite.
        std::string n = info.param.name;
        // The cast to unsigned char in the loop matters because isalnum is undefined for negative
        // char values other than EOF.
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// Hand-built variants of one signal, each read back by sox as the reference: fmt chunks of
// every size, odd chunks with their pad byte, list chunks, AIFF sound data with an offset.
TEST(WaveAiffLayouts, VariantsEqualSoxDecode) {
    ScratchDir dir;
    std::vector<int16_t> stereo;
    // The two channels run in opposite directions at different slopes, so swapped channels or a
    // shift by one sample would show. Values leave the 16-bit range and wrap on conversion: for i
    // = 1999 the left one is 43963, stored as -21573.
    for (int i = 0; i < 2000; ++i) {
        stereo.push_back(int16_t(i * 37 - 30000));
        stereo.push_back(int16_t(-i * 53 + 12345));
    }
    std::vector<uint8_t> data = Le16Samples(stereo);
    // Three bytes, so the chunks holding them need a pad byte before the next chunk header.
    std::vector<uint8_t> odd = {1, 2, 3};

    struct Variant {
        const char* name;
        std::vector<uint8_t> file;
        bool aiff;
    };
    std::vector<Variant> variants;
    // The size of the fmt chunk moves the samples: with 16 bytes they start at 12 + 8 + 16 + 8 =
    // 44, with 100 bytes at 128. A parser that assumed a fixed header length would fail on the
    // larger ones.
    for (size_t fmt_size : {16u, 18u, 50u, 100u}) {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", WaveFmt(1, 2, 44100, 16, 4, fmt_size));
        PutChunk(c, "data", data);
        variants.push_back({"fmt", Riff(c), false});
    }
    {
        // WAVE_FORMAT_EXTENSIBLE with 16-bit PCM.
        std::vector<uint8_t> fmt = WaveFmt(0xFFFE, 2, 44100, 16, 4, 18);
        // This size field counts what follows the first 18 bytes: 2 for the valid bits, 4 for the
        // mask, 2 for the PCM tag and 14 for the rest of the identifier, 22 in all. The chunk ends
        // up 40 bytes long.
        fmt[16] = 22;
        PutLe16(fmt, 16);  // valid bits
        PutLe32(fmt, 3);   // channel mask
        PutLe16(fmt, 1);   // PCM
        const uint8_t base[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), base, base + 14);
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", fmt);
        PutChunk(c, "data", data);
        variants.push_back({"extensible", Riff(c), false});
    }
    {
        // Odd chunks before the data (each with its pad byte) and a LIST chunk.
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", WaveFmt(1, 2, 44100, 16, 4));
        // The next header lies 8 + 3 + 1 = 12 bytes after the start of this one. A walk that left
        // out the pad byte would read every later tag one byte early.
        PutChunk(c, "odd1", odd);
        std::vector<uint8_t> list;
        PutTag(list, "INFO");
        // Five bytes of text make this nested chunk odd too. Its pad byte lies inside LIST and
        // counts toward the size of LIST.
        PutChunk(list, "INAM", {'a', 'b', 'c', 0, 'x'});
        PutChunk(c, "LIST", list);
        PutChunk(c, "odd2", {9});
        PutChunk(c, "data", data);
        // If the samples were taken to run up to the end of the file, this chunk would be counted
        // as sound and the check for 2000 frames below would fail.
        PutChunk(c, "LIST", list);  // after the data too
        variants.push_back({"odd chunks", Riff(c), false});
    }
    // The offset is the number of bytes to skip between the 8 bytes of offset and block size and
    // the first sample. With 1 and 333 the samples start at odd file positions, so nothing may
    // rely on 16-bit alignment.
    for (uint32_t offset : {0u, 1u, 8u, 333u}) {
        std::vector<int16_t> s = stereo;
        variants.push_back({"aiff offset", MakeAiff(2, 44100, s, offset), true});
    }
    {
        // "SSND" before "COMM" and an odd chunk between.
        std::vector<uint8_t> full = MakeAiff(2, 44100, stereo, 4);
        std::vector<uint8_t> c;
        // Cuts out the body of the SSND chunk: 12 bytes of FORM header, a COMM chunk of 8 + 18 and
        // the SSND header of 8 are skipped, 46 in all. PutChunk then writes a new header around
        // it. This depends on the chunk order and sizes that MakeAiff produces.
        PutChunk(c, "SSND", std::vector<uint8_t>(full.begin() + 12 + 8 + 18 + 8, full.end()), true);
        PutChunk(c, "ANNO", odd, true);
        // Here the parser meets the sound before it knows the channel count and sample width, so
        // it must remember where the sound was and work out the layout after both chunks are
        // found.
        PutChunk(c, "COMM", AiffComm(2, 2000, 16, Extended(44100)), true);
        variants.push_back({"aiff order", Form(c), true});
    }

    for (auto& v : variants) {
        SCOPED_TRACE(v.name);
        // The extension tells sox which container to expect. The variants share these two names,
        // so each must be decoded before the next one is written.
        std::string path = dir / (v.aiff ? "v.aiff" : "v.wav");
        WriteBytes(path, v.file);
        PcmLayout l;
        std::string msg;
        ASSERT_EQ(ParseFile(v.file, v.aiff, &l, &msg), S_OK) << msg;
        EXPECT_EQ(l.total_frames, 2000u);
        std::vector<int16_t> expected = SoxSamples(path, dir.path().string());
        // This checks the hand-built file itself: if sox does not return the source samples, the
        // builder is wrong. If just the next check fails, the parser is.
        EXPECT_EQ(expected, stereo);
        EXPECT_TRUE(SamplesOf(v.file, l) == expected);
    }
}

// A fmt chunk of 40 bytes is kept whole; one of 100 keeps its first 80 bytes.
TEST(WaveFormatRecord, KeepsAtMostEightyBytes) {
    // One size lies below the limit of 80 and one above it, so both a whole copy and a shortened
    // one are covered.
    for (size_t size : {40u, 100u}) {
        std::vector<uint8_t> fmt = WaveFmt(1, 1, 8000, 16, 2, size);
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", fmt);
        // Four bytes of 16-bit mono make two frames. Finding them after the 100-byte chunk shows
        // that the walk advances by the chunk's full size even though just 80 bytes are kept.
        PutChunk(c, "data", {1, 0, 2, 0});
        std::vector<uint8_t> f = Riff(c);
        PcmLayout l;
        std::string msg;
        ASSERT_EQ(ParseWave(f.data(), f.size(), &l, &msg), S_OK) << msg;
        size_t kept = std::min<size_t>(size, 80);
        EXPECT_EQ(0, std::memcmp(l.format_record, fmt.data(), kept));
        EXPECT_EQ(l.total_frames, 2u);
    }
}

// Formats the readers cannot deliver are refused with a message that names them.
TEST(RefusedFormats, ToolFilesAreRefusedByName) {
    ScratchDir dir;
    // The last field is a piece of text the message must contain, so the rest of the wording can
    // change without touching this table.
    struct Case {
        const char* file;
        const char* command;
        const char* named;
    } cases[] = {
        {"u8.wav", "sox -n -r 8000 -c 1 -b 8 %o synth 0.1 sine 300", "8 bits"},
        {"s24.wav", "sox -n -r 48000 -c 2 -b 24 %o synth 0.1 sine 300", "24 bits"},
        {"f32.wav", "sox -n -r 48000 -c 2 -e floating-point -b 32 %o synth 0.1 sine 300",
         "IEEE float"},
        {"six.wav", "sox -n -r 48000 -c 6 -b 16 %o synth 0.1 sine 300", "6 channels"},
        {"alaw.wav", "sox -n -r 8000 -c 1 -e a-law %o synth 0.1 sine 300", "A-law"},
        {"adpcm.wav", "sox -n -r 8000 -c 1 -e ima-adpcm %o synth 0.1 sine 300", "IMA ADPCM"},
        {"s8.aiff", "sox -n -r 8000 -c 1 -b 8 %o synth 0.1 sine 300", "8 bits"},
        {"s24.aiff", "sox -n -r 48000 -c 2 -b 24 %o synth 0.1 sine 300", "24 bits"},
        {"six.aiff", "sox -n -r 48000 -c 6 -b 16 %o synth 0.1 sine 300", "6 channels"},
        {"f32.aifc", "ffmpeg -y -f lavfi -i sine=duration=0.1 -c:a pcm_f32be %o", "fl32"},
    };
    // WAVE float is expected by its plain name, while the AIFF file with float samples is expected
    // by its compression code fl32. The checks are EXPECTs, so one wrong message does not hide the
    // later cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir / c.file;
        ASSERT_TRUE(RunCommand(Expand(c.command, path)));
        std::vector<uint8_t> f = ReadBytes(path);
        // Searching for .aif matches both .aiff and .aifc.
        bool aiff = std::string(c.file).find(".aif") != std::string::npos;
        PcmLayout l;
        std::string msg;
        EXPECT_EQ(ParseFile(f, aiff, &l, &msg), E_FAIL);
        EXPECT_NE(msg.find(c.named), std::string::npos) << msg;
        EXPECT_NE(msg.find("Unsupported"), std::string::npos) << msg;
    }
}

// Owns its bytes, so the list can be returned by value. The result code is compared exactly,
// because an early end of file, an absent chunk and a refused format are told apart by it.
struct Hostile {
    const char* name;
    std::vector<uint8_t> file;
    bool aiff;
    HRESULT hr;
    std::string message;  // part of the message, or "" for none
};

// Builds each file by cutting a good one or by altering a single part of it, so that the expected
// message can be tied to one cause.
std::vector<Hostile> HostileFiles() {
    std::vector<Hostile> h;
    // Eight samples are four stereo frames, which is the count the COMM chunks below declare.
    std::vector<int16_t> s = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> good = MakeWave(2, 44100, s);
    h.push_back({"empty", {}, false, kHrEndOfFile, "ends inside its headers"});
    h.push_back({"short riff", std::vector<uint8_t>(good.begin(), good.begin() + 7), false,
                 kHrEndOfFile, "ends inside"});
    // Twelve bytes are enough for a whole RIFF header, so the tag is what gets refused here and
    // not the length.
    h.push_back({"not riff", std::vector<uint8_t>(12, 'x'), false, E_FAIL, "Not a RIFF"});
    h.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12), false,
                 kHrEndOfFile, "ends inside"});
    // 28 bytes are the 12 of the RIFF header, the 8 of the fmt header and the first 8 of the fmt
    // body.
    h.push_back({"cut in fmt", std::vector<uint8_t>(good.begin(), good.begin() + 28), false,
                 kHrEndOfFile, "ends inside"});
    {
        std::vector<uint8_t> c;
        PutChunk(c, "data", Le16Samples(s));
        h.push_back({"data first", Riff(c), false, E_FAIL, "Can't find fmt chunk."});
    }
    {
        std::vector<uint8_t> c;
        // Twelve bytes hold the format tag, channels, rate and byte rate, but neither block align
        // nor bits per sample.
        PutChunk(c, "fmt ", WaveFmt(1, 2, 44100, 16, 4, 12));
        PutChunk(c, "data", Le16Samples(s));
        h.push_back({"fmt of 12", Riff(c), false, E_FAIL, "too short"});
    }
    auto wave_with_fmt = [&](std::vector<uint8_t> fmt) {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", fmt);
        PutChunk(c, "data", Le16Samples(s));
        return Riff(c);
    };
    h.push_back({"block align 0", wave_with_fmt(WaveFmt(1, 2, 44100, 16, 0)), false, E_FAIL,
                 "block align"});
    // Mono 16-bit sound needs a block align of 2. Since 3 is not zero, it is caught just by
    // comparing it with channels times bytes per sample.
    h.push_back({"block align 3", wave_with_fmt(WaveFmt(1, 1, 44100, 16, 3)), false, E_FAIL,
                 "block align"});
    // The block align is 0 here as well, yet the message must name the channels, so that check has
    // to come first.
    h.push_back(
        {"no channels", wave_with_fmt(WaveFmt(1, 0, 44100, 16, 0)), false, E_FAIL, "0 channels"});
    h.push_back({"rate 0", wave_with_fmt(WaveFmt(1, 2, 0, 16, 4)), false, E_FAIL, "sampling rate"});
    h.push_back({"rate 100", wave_with_fmt(WaveFmt(1, 2, 100, 16, 4)), false, E_FAIL, "100 Hz"});
    // The lowest accepted rate lies above 279 Hz; the importer tests open a file of 1000 Hz.
    h.push_back({"rate 279", wave_with_fmt(WaveFmt(1, 1, 279, 16, 2)), false, E_FAIL, "279 Hz"});
    // The message must print the rate as unsigned; a signed conversion would show -1.
    h.push_back({"rate 4294967295", wave_with_fmt(WaveFmt(1, 2, 0xFFFFFFFFu, 16, 4)), false, E_FAIL,
                 "4294967295 Hz"});
    {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", WaveFmt(1, 2, 44100, 16, 4));
        // The claimed size would wrap a 32-bit position: a body at offset 44 plus 0xFFFFFFF0 gives
        // 28, which lies before the chunk and would make the walk repeat itself. Positions need
        // wider arithmetic or a check against the bytes left.
        PutChunk(c, "LIST", {1, 2, 3, 4}, false, 0xFFFFFFF0);
        h.push_back({"huge list", Riff(c), false, kHrNoChunk, "Can't find data chunk."});
    }
    {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", WaveFmt(1, 2, 44100, 16, 4));
        h.push_back({"no data", Riff(c), false, kHrNoChunk, "data chunk"});
    }
    {
        std::vector<uint8_t> c;
        // A fmt body that runs past the file is an early end of file, whereas the oversized LIST
        // above is merely passed over and leads to the result for an absent data chunk.
        PutChunk(c, "fmt ", WaveFmt(1, 2, 44100, 16, 4), false, 0xFFFFFFFF);
        h.push_back({"huge fmt", Riff(c), false, kHrEndOfFile, "ends inside"});
    }

    std::vector<uint8_t> aiff = MakeAiff(2, 44100, s);
    h.push_back({"short form", std::vector<uint8_t>(aiff.begin(), aiff.begin() + 10), true,
                 kHrEndOfFile, "ends inside"});
    h.push_back({"not form", std::vector<uint8_t>(16, 'y'), true, E_FAIL, "Not an AIFF"});
    // Builds a file around a given COMM chunk. ssnd_claim replaces the size written for SSND, with
    // -1 standing for the real size; it is 64 bits wide so that it can hold any 32-bit size
    // besides.
    auto aiff_with = [&](std::vector<uint8_t> comm, uint32_t offset = 0, int64_t ssnd_claim = -1) {
        std::vector<uint8_t> c;
        PutChunk(c, "COMM", comm, true);
        std::vector<uint8_t> ssnd;
        PutBe32(ssnd, offset);
        PutBe32(ssnd, 0);
        std::vector<uint8_t> d = Be16Samples(s);
        ssnd.insert(ssnd.end(), d.begin(), d.end());
        PutChunk(c, "SSND", ssnd, true, ssnd_claim);
        return Form(c);
    };
    std::vector<uint8_t> rate = Extended(44100);
    // The first two bytes of the 80-bit number are the sign and an exponent biased by 0x3FFF.
    // 44100 has 0x400E, that is 2^15; 0x4020 gives 2^33, too large for 32 bits, and 0xC00E is the
    // rate of 44100 with its sign set.
    struct BadRate {
        const char* name;
        uint8_t b0, b1;
    } bad_rates[] = {{"exponent 0", 0x00, 0x00},    {"exponent below 1 Hz", 0x3F, 0xF0},
                     {"exponent 2^33", 0x40, 0x20}, {"exponent 2^64", 0x40, 0x3F},
                     {"exponent max", 0x7F, 0xFF},  {"negative rate", 0xC0, 0x0E}};
    for (const BadRate& b : bad_rates) {
        std::vector<uint8_t> r = rate;
        r[0] = b.b0;
        r[1] = b.b1;
        h.push_back({b.name, aiff_with(AiffComm(2, 4, 16, r)), true, E_FAIL, "sampling rate"});
    }
    {
        std::vector<uint8_t> r = Extended(100);
        h.push_back({"aiff rate 100", aiff_with(AiffComm(2, 4, 16, r)), true, E_FAIL, "100 Hz"});
    }
    {
        // Ten bytes cover channels, frame count and bits, and then just two of the ten bytes of
        // the rate.
        std::vector<uint8_t> comm = AiffComm(2, 4, 16, rate);
        comm.resize(10);
        h.push_back({"short comm", aiff_with(comm), true, E_FAIL, "too short"});
    }
    h.push_back(
        {"offset beyond ssnd", aiff_with(AiffComm(2, 4, 16, rate), 100), true, E_FAIL, "offset"});
    // The claimed 4 bytes are fewer than the 8 of offset and block size, so subtracting 8 from the
    // size without a check would wrap to a huge length.
    h.push_back(
        {"ssnd of 4", aiff_with(AiffComm(2, 4, 16, rate), 0, 4), true, E_FAIL, "too short"});
    h.push_back(
        {"aiff 0 channels", aiff_with(AiffComm(0, 4, 16, rate)), true, E_FAIL, "0 channels"});
    {
        std::vector<uint8_t> c;
        PutChunk(c, "COMM", AiffComm(2, 4, 16, rate), true);
        // An absent chunk is reported as the end of the file for AIFF, while WAVE has its own code
        // for it. The two parsers must keep this difference.
        h.push_back({"no ssnd", Form(c), true, kHrEndOfFile, "Can't find SSND chunk."});
    }
    {
        std::vector<uint8_t> c;
        PutChunk(c, "ANNO", {1, 2, 3, 4}, true, 0xFFFFFFFE);
        h.push_back({"huge anno", Form(c), true, kHrEndOfFile, "Can't find COMM chunk."});
    }
    // A tail of zeros where the chunks belong (a file cut and filled up): the walk stops where
    // the zeros start.
    {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", WaveFmt(1, 2, 44100, 16, 4));
        std::vector<uint8_t> f = Riff(c);
        // The length of the intact part is also the position of the first zero, which the message
        // has to name.
        const size_t at = f.size();
        // Zeros read as chunk headers are empty chunks of 8 bytes. A walk that accepted them would
        // take 131072 steps through this tail.
        f.resize(at + (1u << 20), 0);
        h.push_back({"wave zero tail", f, false, kHrNoChunk,
                     ("The file is damaged at offset " + std::to_string(at))});
    }
    {
        std::vector<uint8_t> c;
        PutChunk(c, "COMM", AiffComm(2, 4, 16, rate), true);
        std::vector<uint8_t> f = Form(c);
        const size_t at = f.size();
        f.resize(at + (1u << 20), 0);
        // The same damage gives E_FAIL here and kHrNoChunk for WAVE above.
        h.push_back({"aiff zero tail", f, true, E_FAIL,
                     ("The file is damaged at offset " + std::to_string(at))});
    }
    return h;
}

// Hostile files end in a clear result without reading out of bounds or looping.
TEST(HostileAudioFiles, RefusedClearly) {
    for (const Hostile& h : HostileFiles()) {
        SCOPED_TRACE(h.name);
        PcmLayout l;
        std::string msg;
        EXPECT_EQ(ParseFile(h.file, h.aiff, &l, &msg), h.hr) << msg;
        if (!h.message.empty()) {
            EXPECT_NE(msg.find(h.message), std::string::npos) << msg;
        }
    }
}

// A data chunk that claims more bytes than the file holds gives the frames that are there.
TEST(HostileAudioFiles, OverlongDataIsLimitedToTheFile) {
    std::vector<int16_t> s(100, 7);
    for (bool aiff : {false, true}) {
        std::vector<uint8_t> c;
        std::vector<uint8_t> f;
        if (aiff) {
            PutChunk(c, "COMM", AiffComm(2, 50, 16, Extended(44100)), true);
            // Eight zero bytes stand for the offset and block size, so the samples follow
            // directly.
            std::vector<uint8_t> ssnd(8, 0);
            std::vector<uint8_t> d = Be16Samples(s);
            ssnd.insert(ssnd.end(), d.begin(), d.end());
            PutChunk(c, "SSND", ssnd, true, 0x7FFFFFF0);
            f = Form(c);
        } else {
            PutChunk(c, "fmt ", WaveFmt(1, 2, 44100, 16, 4));
            PutChunk(c, "data", Le16Samples(s), false, 0xFFFFFFF0);
            f = Riff(c);
        }
        f.push_back(0);  // half a frame more
        PcmLayout l;
        std::string msg;
        ASSERT_EQ(ParseFile(f, aiff, &l, &msg), S_OK) << msg;
        EXPECT_TRUE(l.data_truncated);
        // 200 bytes of samples and the one added byte make 201, and 201 / 4 gives 50 whole frames;
        // the remainder is dropped.
        EXPECT_EQ(l.total_frames, 50u);
    }
}

// Integral rates decode exactly; fractions are dropped.
TEST(ExtendedRate, Decodes) {
    for (uint32_t r : {1000u, 8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 768000u}) {
        uint32_t out = 0;
        std::vector<uint8_t> b = Extended(r);
        ASSERT_TRUE(DecodeExtendedRate(b.data(), &out));
        EXPECT_EQ(out, r);
    }
    // 44100.75 Hz: 0x400E AC44C000...
    std::vector<uint8_t> b = Extended(44100);
    // 44100 fills mantissa bytes 2 and 3 as AC 44, so the top two bits of byte 4 weigh 0.5 and
    // 0.25 Hz. Rounding would give 44101, so the expected 44100 shows that the fraction is cut
    // off.
    b[4] = 0xC0;  // mantissa bits below the integer part
    uint32_t out = 0;
    ASSERT_TRUE(DecodeExtendedRate(b.data(), &out));
    EXPECT_EQ(out, 44100u);
}

}  // namespace
