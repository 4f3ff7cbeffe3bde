// The WAVE and AIFF headers that close a PCM audio file: exact bytes, and files built from them
// read back by ffprobe and sox.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pcm_header.h"
#include "strict_pcm_reader.h"
#include "shell.h"
#include "scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The buffer takes its length from the constant, so comparing the result with a literal header
// checks kWavHeaderSize too.
Bytes Wav(uint64_t pcm, int ch, uint32_t rate) {
    Bytes h(nol::kWavHeaderSize);
    nol::MakeWavHeader(h.data(), pcm, ch, rate);
    return h;
}

// As for Wav, the golden comparison also checks kAiffHeaderSize.
Bytes Aiff(uint64_t pcm, int ch, uint32_t rate) {
    Bytes h(nol::kAiffHeaderSize);
    nol::MakeAiffHeader(h.data(), pcm, ch, rate);
    return h;
}

TEST(PcmHeader, WaveGoldenBytes) {
    // Stereo, 48 kHz, 1,000 sample frames (4,000 bytes).
    const Bytes want = {'R', 'I', 'F',  'F',  0xC4, 0x0F, 0x00, 0x00, 'W',  'A',  'V',
                        'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,    0,
                        2,   0,   0x80, 0xBB, 0x00, 0x00, 0x00, 0xEE, 0x02, 0x00, 4,
                        0,   16,  0,    'd',  'a',  't',  'a',  0xA0, 0x0F, 0x00, 0x00};
    // The numbers are little-endian. The RIFF size 0x0FC4 is 4036, the 4000 data bytes plus 36 of
    // header after the size field. The byte rate 0x0002EE00 is 48000 x 4 = 192000.
    EXPECT_EQ(Wav(4000, 2, 48000), want);
}

TEST(PcmHeader, AiffGoldenBytes) {
    // Stereo, 44.1 kHz, 1,000 sample frames (4,000 bytes).
    const Bytes want = {'F',  'O',  'R',  'M',  0x00, 0x00, 0x0F, 0xCE, 'A',  'I',  'F',
                        'F',  'C',  'O',  'M',  'M',  0x00, 0x00, 0x00, 0x12, 0x00, 0x02,
                        0x00, 0x00, 0x03, 0xE8, 0x00, 0x10, 0x40, 0x0E, 0xAC, 0x44, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 'S',  'S',  'N',  'D',  0x00, 0x00,
                        0x0F, 0xA8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The numbers are big-endian. The FORM size 0x0FCE is 4046, the data plus 46. The SSND size
    // 0x0FA8 is 4008, because that chunk counts its own offset and block size fields, 8 bytes,
    // before the samples.
    EXPECT_EQ(Aiff(4000, 2, 44100), want);
}

// The first two bytes are the position of the highest set bit plus 0x3FFF, and the mantissa is the
// rate shifted until that bit leads. For 48000 (0xBB80) the bit is 15, which gives 0x400E and an
// unchanged 0xBB80. For 22050 (0x5622) it is 14, which gives 0x400D and 0xAC44, the same mantissa
// as 44100.
TEST(PcmHeader, Extended80BitRates) {
    struct Case {
        uint32_t rate;
        Bytes bytes;
    };
    const Case cases[] = {
        {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {32000, {0x40, 0x0D, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
        {22050, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {1, {0x3F, 0xFF, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
        {0x80000000u, {0x40, 0x1E, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // no 80-bit form: the extended zero
    };
    for (const Case& c : cases) {
        Bytes out(10);
        nol::RateToExtended80(c.rate, out.data());
        EXPECT_EQ(out, c.bytes) << c.rate;
    }
}

TEST(PcmHeader, EmptyPassAndChannelCounts) {
    const Bytes w0 = Wav(0, 2, 48000);
    // Only the lowest byte of each size is read, which comes first in WAVE (offset 4) and last in
    // AIFF (offset 7). With no samples the sizes are those of the header parts alone.
    EXPECT_EQ(w0[4], 36);  // RIFF size
    EXPECT_EQ(w0[40], 0);  // data size
    const Bytes a0 = Aiff(0, 2, 48000);
    EXPECT_EQ(a0[7], 46);  // FORM size
    EXPECT_EQ(a0[25], 0);  // sample frames
    EXPECT_EQ(a0[45], 8);  // SSND size

    const Bytes mono = Wav(2, 1, 48000);
    EXPECT_EQ(mono[22], 1);
    EXPECT_EQ(mono[28] | mono[29] << 8 | mono[30] << 16, 96000);  // bytes a second
    EXPECT_EQ(mono[32], 2);                                       // block alignment
    const Bytes stereo = Wav(4, 2, 48000);
    EXPECT_EQ(stereo[28] | stereo[29] << 8 | stereo[30] << 16, 192000);
    EXPECT_EQ(stereo[32], 4);
    // AIFF sample frames: PCM bytes over channels x 2, rounded down.
    const Bytes a = Aiff(10, 2, 48000);
    // 10 bytes / 4 bytes a frame = 2.5, so 2 frames are stated. Offset 25 is the lowest byte of
    // the big-endian frame count.
    EXPECT_EQ(a[25], 2);
}

TEST(PcmHeader, SwapBytes32) {
    EXPECT_EQ(nol::SwapBytes32(0x11223344u), 0x44332211u);
    EXPECT_EQ(nol::SwapBytes32(0x000000FFu), 0xFF000000u);
}

// A pass longer than the 32-bit size fields can describe is described as the longest whole
// number of sample frames that fits, never as a size that wrapped around to a small number.
TEST(PcmHeader, OversizedPassIsClampedNotWrapped) {
    // Cut to 32 bits this would be 16, a believable but wrong size.
    const uint64_t pcm = 0x100000010ull;  // 4 GiB + 16 bytes
    const uint32_t data = nol::PcmHeaderDataBytes(pcm, 2);
    EXPECT_EQ(data % 4, 0u);
    // 46 is the larger of the two header parts that are added to the data size, so one limit
    // serves both formats. Rounding down to whole stereo frames of 4 bytes may take off up to 3
    // more.
    EXPECT_GE(data, 0xFFFFFFFFu - 46 - 3);
    const Bytes w = Wav(pcm, 2, 48000);
    // The top byte is widened to uint32_t before the shift, since a value of 0x80 or more shifted
    // by 24 would not fit in an int.
    const uint32_t riff = w[4] | w[5] << 8 | w[6] << 16 | uint32_t(w[7]) << 24;
    EXPECT_EQ(riff, data + 36);
    const Bytes a = Aiff(pcm, 2, 48000);
    const uint32_t form = uint32_t(a[4]) << 24 | a[5] << 16 | a[6] << 8 | a[7];
    EXPECT_EQ(form, data + 46);
}

// ---- The headers on real files, read by tools we did not write ----

std::string Shell(const std::string& cmd) { return nol_test::Shell(cmd, nol_test::Errors::kLeft); }

// Each test gets a scratch folder that carries its name, and TearDown removes it with all the
// files in it.
class PcmFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = nol_test::NewScratchFolder(
            std::string("nol_pcm_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Synthetic PCM: `frames` sample frames of a counting pattern, per channel.
    static std::vector<int16_t> Samples(int frames, int ch) {
        std::vector<int16_t> s(size_t(frames) * size_t(ch));
        // The index runs across the channels, so left and right differ by 37 and swapped channels
        // would show. As 37 is odd, values repeat only after 65,536 samples, far more than the
        // 9,602 of the longest file here.
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(i * 37 - 9000);
        return s;
    }

    std::string Write(const std::string& name, const Bytes& header, const std::vector<int16_t>& s,
                      bool big_endian) {
        const std::string path = (dir_ / name).string();
        // The stream is closed when the function returns, so the file is complete before a tool
        // opens it.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
        for (int16_t v : s) {
            // The bytes are split by hand, whatever the byte order of the host. The first sample,
            // -9000, is 0xDCD8: written D8 DC for WAVE and DC D8 for AIFF.
            const uint16_t u = static_cast<uint16_t>(v);
            const char b[2] = {char(big_endian ? u >> 8 : u & 0xFF),
                               char(big_endian ? u & 0xFF : u >> 8)};
            f.write(b, 2);
        }
        return path;
    }

    // sox's decode as little-endian 16-bit raw samples.
    static std::vector<int16_t> SoxDecode(const std::string& path) {
        const std::string raw =
            Shell("sox '" + path + "' -t raw -e signed-integer -b 16 -L - 2>/dev/null");
        std::vector<int16_t> s(raw.size() / 2);
        // Each char goes through uint8_t first, because a negative char would spread its sign bits
        // over the high byte.
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<int16_t>(uint8_t(raw[2 * i]) | uint8_t(raw[2 * i + 1]) << 8);
        return s;
    }

    std::filesystem::path dir_;
};

TEST_F(PcmFiles, ToolsReadWaveAndAiff) {
    struct Case {
        const char* name;
        bool aiff;
        int channels;
        uint32_t rate;
        const char* codec;
    };
    const Case cases[] = {
        {"stereo48.wav", false, 2, 48000, "pcm_s16le"},
        {"mono44.wav", false, 1, 44100, "pcm_s16le"},
        {"stereo32.aif", true, 2, 32000, "pcm_s16be"},
        {"mono48.aif", true, 1, 48000, "pcm_s16be"},
    };
    const int frames = 4801;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = Samples(frames, c.channels);
        // Must equal what Write puts behind the header, 2 bytes a sample, or the stated sizes
        // would not match the file.
        const uint64_t bytes = samples.size() * 2;
        const Bytes header =
            c.aiff ? Aiff(bytes, c.channels, c.rate) : Wav(bytes, c.channels, c.rate);
        const std::string path = Write(c.name, header, samples, c.aiff);

        // For PCM the stream's time base is one sample, so duration_ts is the number of sample
        // frames.
        const std::string probe = Shell(
            "ffprobe -v error -select_streams a:0 -count_packets -show_entries "
            "stream=codec_name,sample_rate,channels,bits_per_sample:stream=duration_ts "
            "-of default=noprint_wrappers=1 '" +
            path + "'");
        EXPECT_NE(probe.find(std::string("codec_name=") + c.codec), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;
        EXPECT_NE(probe.find("duration_ts=" + std::to_string(frames)), std::string::npos) << probe;

        // Errors are sent to the same output, so a refusal by sox arrives as text. stoll then
        // throws on it, which fails the test.
        const std::string info = Shell("sox --i -s '" + path + "' 2>&1");
        EXPECT_EQ(std::stoll(info), frames) << info;
        EXPECT_EQ(std::stoi(Shell("sox --i -r '" + path + "' 2>&1")), int(c.rate));
        EXPECT_EQ(std::stoi(Shell("sox --i -c '" + path + "' 2>&1")), c.channels);
        // sox is told to give little-endian output for either format, so equal samples also prove
        // the byte order of the AIFF file.
        EXPECT_EQ(SoxDecode(path), samples);
        strict_pcm::Info stated;
        EXPECT_EQ(strict_pcm::CheckFile(path, &stated), "");
        EXPECT_EQ(stated.frames, uint64_t(frames));
        EXPECT_EQ(stated.channels, c.channels);
        EXPECT_EQ(stated.rate, c.rate);
    }
}

// The strict reader sees each header fault that a reader sizing the sound from the file's end
// forgives: planted one at a time into a good stereo file of 1,000 sample frames.
TEST(PcmHeader, StrictReaderSeesPlantedFaults) {
    // Sizes in the header and the real length agree here: 4,000 bytes of 0x11 follow a header made
    // for 4,000 bytes.
    auto file = [](bool aiff) {
        Bytes f = aiff ? Aiff(4000, 2, 44100) : Wav(4000, 2, 44100);
        f.resize(f.size() + 4000, 0x11);
        return f;
    };
    // be32 overwrites AIFF fields and le32 WAVE fields, each in the byte order of its format.
    auto be32 = [](Bytes& f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    auto le32 = [](Bytes& f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // The correct values are 1000 frames, an SSND size of 4008, a COMM size of 18, a byte rate of
    // 176400 and a block alignment of 4. The half-frame case, 3998 bytes or 999.5 frames, also
    // corrects the RIFF size and the file length, so that the half frame is the one thing wrong.
    const struct {
        const char* name;
        bool aiff;
        std::function<void(Bytes&)> plant;
    } faults[] = {
        {"numSampleFrames doubled", true, [&](Bytes& f) { be32(f, 22, 2000); }},
        {"FORM size one short", true, [&](Bytes& f) { be32(f, 4, uint32_t(f.size() - 9)); }},
        {"SSND larger than the file", true, [&](Bytes& f) { be32(f, 42, 8008); }},
        {"COMM of 16 bytes", true, [&](Bytes& f) { be32(f, 16, 16); }},
        {"8-bit samples", true, [&](Bytes& f) { f[27] = 8; }},
        {"samples cut after the header", true, [&](Bytes& f) { f.resize(f.size() - 4); }},
        {"RIFF size of the header only", false, [&](Bytes& f) { le32(f, 4, 36); }},
        {"data size doubled", false, [&](Bytes& f) { le32(f, 40, 8000); }},
        {"data size half a frame", false,
         [&](Bytes& f) { le32(f, 40, 3998), le32(f, 4, 3998 + 36), f.resize(f.size() - 2); }},
        {"byte rate of mono", false, [&](Bytes& f) { le32(f, 28, 88200); }},
        {"block align of mono", false, [&](Bytes& f) { f[32] = 2; }},
        {"a byte after the form", false, [&](Bytes& f) { f.push_back(0); }},
    };
    for (bool aiff : {false, true}) {
        // The unchanged files must pass first, otherwise a refusal below would say nothing about
        // the planted fault.
        strict_pcm::Info info;
        EXPECT_EQ(strict_pcm::Check(file(aiff), &info), "") << aiff;
        EXPECT_EQ(info.frames, 1000u);
        EXPECT_EQ(info.rate, 44100u);
        EXPECT_EQ(info.data_at, aiff ? 54u : 44u);
    }
    for (const auto& fault : faults) {
        // A new file for each fault, so that faults do not add up.
        Bytes f = file(fault.aiff);
        fault.plant(f);
        EXPECT_NE(strict_pcm::Check(f), "") << fault.name;
    }
}

TEST_F(PcmFiles, EmptyFilesAreValid) {
    const std::string wav = Write("empty.wav", Wav(0, 2, 48000), {}, false);
    EXPECT_EQ(std::stoll(Shell("sox --i -s '" + wav + "' 2>&1")), 0);
    // sox refuses an AIFF file whose sound data chunk holds no samples; ffprobe reads it.
    const std::string aif = Write("empty.aif", Aiff(0, 1, 44100), {}, true);
    // ffprobe prints the fields in its own order, the rate before the channels, not in the order
    // they are asked for.
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=channels,sample_rate -of csv=p=0 '" +
                    aif + "'"),
              "44100,1\n");
}

}  // namespace
