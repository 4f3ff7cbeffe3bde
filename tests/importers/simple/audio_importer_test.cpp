// CNolWav and CNolAif: delivery of tool-made files, layouts, resampling through NolSfc, rewinds,
// messages and hostile requests.

#include "audio_importer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "NolSfconv.h"
#include "test_support.h"

using namespace nolimp;
using namespace nolimp_test;

namespace {

// Both branches are converted to the base pointer type because the conditional operator needs one
// common type. Without a tracer argument SetTracer is not called at all.
ComPtr<CNolAudioImporter> MakeImporter(bool aiff, RecordingTracer* tracer = nullptr) {
    ComPtr<CNolAudioImporter> imp = aiff ? ComPtr<CNolAudioImporter>(MakeComObject<CNolAif>())
                                         : ComPtr<CNolAudioImporter>(MakeComObject<CNolWav>());
    if (tracer) imp->SetTracer(tracer);
    return imp;
}

// The Bstr is a named local, so the string stays alive for the whole Open call, which receives
// just the raw pointer.
HRESULT OpenPath(CNolAudioImporter* imp, const std::string& path) {
    Bstr b(path);
    return imp->Open(b.get());
}

// Every frame of the file as interleaved stereo, read in pieces of `piece` frames.
std::vector<int16_t> ReadAll(CNolAudioImporter* imp, uint32_t frames, uint32_t piece) {
    // The result has two values per frame whatever the file holds, so callers with mono files must
    // compare against doubled samples.
    std::vector<int16_t> out(size_t(frames) * 2);
    for (uint32_t at = 0; at < frames; at += piece) {
        // The last piece is shortened to fit: 2500 frames in pieces of 1000 are read as 1000, 1000
        // and 500.
        uint32_t n = std::min(piece, frames - at);
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a vector. The importer keeps the position between calls, so the pieces join
        // up.
        EXPECT_EQ(imp->GetAudio2i(LONG(n), out.data() + 2 * size_t(at)), S_OK);
    }
    return out;
}

// Holds no expected rate or channel count; the test takes these from GetAudioInfo and checks their
// product with the length against sox's sample count.
struct ToolFile {
    const char* name;
    const char* command;
    bool aiff;
};
void PrintTo(const ToolFile& c, std::ostream* os) { *os << c.name; }

class ToolFiles : public ::testing::TestWithParam<ToolFile> {};

// Interleaved, planar and mono deliveries of tool-made files equal sox's decode.
TEST_P(ToolFiles, DeliverSoxSamples) {
    const ToolFile& tf = GetParam();
    ScratchDir dir;
    std::string path = dir / tf.name;
    std::string cmd = tf.command;
    // The command must contain %o, since replace throws when find returns npos.
    ASSERT_TRUE(RunCommand(cmd.replace(cmd.find("%o"), 2, Quote(path))));
    std::vector<int16_t> ref = SoxSamples(path, dir.path().string());

    auto imp = MakeImporter(tf.aiff);
    ASSERT_EQ(OpenPath(imp.get(), path), S_OK);
    ASSERT_EQ(imp->OpenAudio(), S_OK);
    AudioInfo ai;
    ASSERT_EQ(imp->GetAudioInfo(&ai), S_OK);
    const uint32_t ch = uint32_t(ai.channels), n = ai.length;
    // This has to hold before the loop below, which indexes ref by the length the importer
    // reports.
    ASSERT_EQ(size_t(n) * ch, ref.size());
    // A rate of 0 keeps the file's own rate, so the samples must arrive unchanged.
    ASSERT_EQ(imp->SetAudioFormat(0, 2, 1), S_OK);

    std::vector<int16_t> stereo = ReadAll(imp.get(), n, 1000);
    std::vector<int16_t> left(n), right(n), mono(n);
    // A read moves the position forward, so each of the three kinds of delivery needs a rewind to
    // begin at frame 0 again.
    ASSERT_EQ(imp->RewindAudio(), S_OK);
    ASSERT_EQ(imp->GetAudio2(LONG(n), left.data(), right.data()), S_OK);
    ASSERT_EQ(imp->RewindAudio(), S_OK);
    ASSERT_EQ(imp->GetAudio1(LONG(n), mono.data()), S_OK);
    for (uint32_t i = 0; i < n; ++i) {
        // A mono file is delivered on both sides, so the right channel is expected to equal the
        // left.
        int16_t l = ref[ch * i], r = ch == 2 ? ref[ch * i + 1] : l;
        ASSERT_EQ(stereo[2 * i], l) << i;
        ASSERT_EQ(stereo[2 * i + 1], r) << i;
        ASSERT_EQ(left[i], l) << i;
        ASSERT_EQ(right[i], r) << i;
        // The sum is formed in int and cannot overflow 16 bits; the division cuts toward zero, so
        // -3 and 0 mix to -1.
        ASSERT_EQ(mono[i], ch == 2 ? int16_t((l + r) / 2) : l) << i;
    }
    imp->Close();
}

// In stereo.wav the two channels carry different signals, a sine and noise, so swapped channels
// cannot pass unnoticed. sowt.aiff brings little-endian samples in an AIFF file.
INSTANTIATE_TEST_SUITE_P(
    SoxAndFfmpeg, ToolFiles,
    ::testing::Values(
        ToolFile{"mono.wav", "sox -n -r 44100 -c 1 -b 16 %o synth 0.25 sine 440", false},
        ToolFile{"stereo.wav", "sox -n -r 48000 -c 2 -b 16 %o synth 0.25 sine 300 whitenoise",
                 false},
        ToolFile{"list.wav",
                 "ffmpeg -y -f lavfi -i sine=sample_rate=32000:duration=0.25 -ac 2 -metadata "
                 "title=t %o",
                 false},
        ToolFile{"stereo.aiff", "sox -n -r 44100 -c 2 -b 16 %o synth 0.25 whitenoise", true},
        ToolFile{"mono.aif", "sox -n -r 22050 -c 1 -b 16 %o synth 0.25 sine 1000", true},
        ToolFile{"sowt.aiff",
                 "ffmpeg -y -f lavfi -i sine=sample_rate=48000:duration=0.25 -ac 2 -c:a "
                 "pcm_s16le %o",
                 true}),
    [](const auto& info) {
        // Dots are not allowed in GoogleTest parameter names; mono.wav becomes mono_wav.
        std::string n = info.param.name;
        for (char& c : n)
            if (c == '.') c = '_';
        return n;
    });

// The end of a request beyond the data repeats the last frame; mono mixes round toward zero.
TEST(AudioDelivery, PastTheEndAndMonoMix) {
    ScratchDir dir;
    // Four stereo frames: (100, -100), (-3, 0), (3, 0) and (-32768, -32768). They cover a sum of
    // zero, odd sums of both signs and the lowest value.
    std::vector<int16_t> s = {100, -100, -3, 0, 3, 0, -32768, -32768};
    for (bool aiff : {false, true}) {
        SCOPED_TRACE(aiff ? "aiff" : "wave");
        std::string path = dir / (aiff ? "a.aiff" : "a.wav");
        WriteBytes(path, aiff ? MakeAiff(2, 44100, s) : MakeWave(2, 44100, s));
        auto imp = MakeImporter(aiff);
        ASSERT_EQ(OpenPath(imp.get(), path), S_OK);
        ASSERT_EQ(imp->OpenAudio(), S_OK);
        // Filled with 1, so that an entry the importer failed to write past the end of the data
        // would show.
        std::vector<int16_t> mono(7, 1);
        ASSERT_EQ(imp->GetAudio1(7, mono.data()), S_OK);
        // The mixes are 0, -3 / 2 = -1, 3 / 2 = 1 and -65536 / 2 = -32768. The request is for 7
        // frames but the file has 4, so the last value appears three more times.
        EXPECT_EQ(mono, std::vector<int16_t>({0, -1, 1, -32768, -32768, -32768, -32768}));
        std::vector<int16_t> more(6, 1);
        // This read begins when the data is already used up. It still succeeds and is filled with
        // the last frame.
        ASSERT_EQ(imp->GetAudio2i(3, more.data()), S_OK);
        EXPECT_EQ(more, std::vector<int16_t>({-32768, -32768, -32768, -32768, -32768, -32768}));
        // Positions count from 0, so frame 1 is (-3, 0). Seeking also brings the importer back
        // from beyond the end.
        ASSERT_EQ(imp->SeekAudio(1), S_OK);
        std::vector<int16_t> l(2), r(2);
        ASSERT_EQ(imp->GetAudio2(2, l.data(), r.data()), S_OK);
        EXPECT_EQ(l, std::vector<int16_t>({-3, 3}));
        EXPECT_EQ(r, std::vector<int16_t>({0, 0}));
        EXPECT_EQ(imp->SeekAudio(-1), E_INVALIDARG);
        ASSERT_EQ(imp->SeekAudio(1000), S_OK);  // past the end: only the last frame remains
        ASSERT_EQ(imp->GetAudio1(1, mono.data()), S_OK);
    }
}

// The converter's output for a whole file in one call.
std::vector<int16_t> ConvertWhole(const std::vector<int16_t>& in, int ch, LONG from, LONG to) {
    ComPtr<INolSfconv> sfc;
    EXPECT_EQ(CoCreateInstance(CLSID_CNolSfconv, nullptr, CLSCTX_INPROC_SERVER, IID_INolSfconv,
                               sfc.put_void()),
              S_OK);
    // An empty result tells the caller that there was no converter; the ASSERT_FALSE on
    // ref.empty() then stops the test.
    if (!sfc) return {};
    size_t frames = in.size() / ch;
    // Four frames of zeros go before the signal and four after it, so the converter can read
    // neighbours of the first and last frames within the buffer. The calls below skip the front
    // part: 8 samples for stereo, 4 for mono.
    std::vector<int16_t> src(4 * ch, 0);
    src.insert(src.end(), in.begin(), in.end());
    src.resize(src.size() + 4 * ch, 0);
    // Room for the expected number of frames and 64 to spare: 10000 frames from 44100 to 48000 Hz
    // give 10884 + 64. The true number comes back in count and the vector is cut to it.
    std::vector<int16_t> out((frames * to / from + 64) * ch);
    LONG count = 0;
    sfc->Initialize(from, to);
    if (ch == 2)
        sfc->stereo(LONG(frames), 1, src.data() + 8, out.data(), &count);
    else
        sfc->mono(LONG(frames), 1, src.data() + 4, out.data(), &count);
    out.resize(size_t(count) * ch);
    return out;
}

// The signal depends just on its arguments, so a failure can be repeated exactly.
std::vector<int16_t> Signal(size_t samples, int seed) {
    std::vector<int16_t> s(samples);
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (size_t i = 0; i < samples; ++i) {
        x = x * 1103515245u + 12345u;
        // Noise from -8192 to 8191 is added to a square wave of 8000 that changes sign after seven
        // samples. The extremes are -16192 and 16191, well inside 16 bits, while the steps make
        // misplaced samples easy to detect.
        s[i] = int16_t(int((x >> 16) & 0x3FFF) - 8192 + int(8000.0 * ((i / 7) % 2 ? 1 : -1)));
    }
    return s;
}

// One conversion, with the chunk size the importer must choose for it.
struct Resample {
    int channels;
    LONG from, to;
    uint32_t frames;
    LONG chunk;
};
void PrintTo(const Resample& c, std::ostream* os) {
    *os << c.channels << " channels " << c.from << " to " << c.to << " Hz";
}

class Resampling : public ::testing::TestWithParam<Resample> {};

// The resampled stream equals the converter's output for the whole file, whatever the read
// chunks, also at the end of the stream, and is served in full past its end.
TEST_P(Resampling, EqualsOneCallConversion) {
    const Resample& r = GetParam();
    ScratchDir dir;
    std::string path = dir / "in.wav";
    // The target rate serves as the seed, which gives different signals to cases that differ in
    // it.
    std::vector<int16_t> s = Signal(size_t(r.frames) * r.channels, r.to);
    WriteBytes(path, MakeWave(uint16_t(r.channels), uint32_t(r.from), s));
    std::vector<int16_t> ref = ConvertWhole(s, r.channels, r.from, r.to);
    ASSERT_FALSE(ref.empty());
    const size_t out_frames = ref.size() / r.channels;

    auto imp = MakeImporter(false);
    ASSERT_EQ(OpenPath(imp.get(), path), S_OK);
    ASSERT_EQ(imp->OpenAudio(), S_OK);
    ASSERT_EQ(imp->SetAudioFormat(r.to, 2, 1), S_OK);
    EXPECT_EQ(imp->chunk(), r.chunk);
    // 777 divides none of the listed chunk sizes, so reads end in the middle of converted blocks
    // and the rest must be carried over to the next call. The 5 extra frames reach past the end of
    // the stream.
    std::vector<int16_t> got = ReadAll(imp.get(), uint32_t(out_frames + 5), 777);
    for (size_t i = 0; i < out_frames; ++i) {
        int16_t l = ref[r.channels * i], rr = r.channels == 2 ? ref[r.channels * i + 1] : l;
        ASSERT_EQ(got[2 * i], l) << i;
        ASSERT_EQ(got[2 * i + 1], rr) << i;
    }
    // Past the end: the last source frame.
    int16_t last_l = s[s.size() - r.channels], last_r = s.back();
    for (size_t i = out_frames; i < out_frames + 5; ++i) {
        EXPECT_EQ(got[2 * i], last_l);
        EXPECT_EQ(got[2 * i + 1], last_r);
    }
}

// When the rate rises, the chunk times the ratio stays below 2048: 1872 * 48000 / 44100 is about
// 2037. When it falls, the chunk is 2048. The lengths 4096, 2712 and 2048 are whole multiples of
// their chunks and the others are not, so the end of the stream is met both on and off a chunk
// boundary.
INSTANTIATE_TEST_SUITE_P(
    Rates, Resampling,
    ::testing::Values(Resample{2, 44100, 48000, 10000, 1872},
                      Resample{2, 44100, 32000, 10000, 2048}, Resample{2, 48000, 44100, 4096, 2048},
                      Resample{1, 22050, 48000, 5000, 932}, Resample{1, 8000, 48000, 3000, 332},
                      Resample{2, 32000, 48000, 2712, 1356}, Resample{2, 48000, 32000, 2048, 2048}),
    [](const auto& info) {
        // The name is put together from the fields because the text of PrintTo contains spaces,
        // which test names may not. An example is 2ch_44100_to_48000_10000.
        const Resample& r = info.param;
        return std::to_string(r.channels) + "ch_" + std::to_string(r.from) + "_to_" +
               std::to_string(r.to) + "_" + std::to_string(r.frames);
    });

// After a rewind or a seek the resampled stream starts afresh: nothing converted before is
// delivered again (which would shift the audio against the video on every pass).
TEST(ResamplingRewind, StartsAfresh) {
    ScratchDir dir;
    std::string path = dir / "in.wav";
    std::vector<int16_t> s = Signal(2 * 9000, 5);
    WriteBytes(path, MakeWave(2, 44100, s));
    // Gives the reference for a start at a position: a new importer with nothing converted before.
    // It makes its calls in the same order as the test, format first and then the seek.
    auto fresh = [&](LONG seek) {
        auto imp = MakeImporter(false);
        EXPECT_EQ(OpenPath(imp.get(), path), S_OK);
        imp->OpenAudio();
        imp->SetAudioFormat(48000, 2, 1);
        if (seek) imp->SeekAudio(seek);
        return ReadAll(imp.get(), 6000, 1000);
    };
    auto imp = MakeImporter(false);
    ASSERT_EQ(OpenPath(imp.get(), path), S_OK);
    imp->OpenAudio();
    imp->SetAudioFormat(48000, 2, 1);
    std::vector<int16_t> first = ReadAll(imp.get(), 2500, 1000);  // leaves converted frames
    ASSERT_EQ(imp->RewindAudio(), S_OK);
    EXPECT_TRUE(ReadAll(imp.get(), 6000, 1000) == fresh(0));
    // These 333 frames leave part of a converted block waiting, so the seek that follows has
    // something to discard.
    ReadAll(imp.get(), 333, 333);
    ASSERT_EQ(imp->SeekAudio(4000), S_OK);
    EXPECT_TRUE(ReadAll(imp.get(), 6000, 1000) == fresh(4000));
    // OpenAudio again keeps the chosen rate and its chunk and also starts afresh.
    ReadAll(imp.get(), 100, 100);
    ASSERT_EQ(imp->RewindAudio(), S_OK);
    ASSERT_EQ(imp->OpenAudio(), S_OK);
    // 1872 is the chunk for 44100 to 48000 Hz, so the rate set before must have survived the
    // second OpenAudio.
    EXPECT_EQ(imp->chunk(), 1872);
    EXPECT_TRUE(ReadAll(imp.get(), 6000, 1000) == fresh(0));
    // Back to the file's own rate: the samples as stored.
    ASSERT_EQ(imp->SetAudioFormat(0, 2, 1), S_OK);
    ASSERT_EQ(imp->RewindAudio(), S_OK);
    // 9000 frames are the whole file, and 4000 per read makes the last read a short one.
    std::vector<int16_t> direct = ReadAll(imp.get(), 9000, 4000);
    EXPECT_TRUE(direct == s);
}

// Rates the readers cannot convert are refused; nothing hangs or overruns.
TEST(ResamplingLimits, AbsurdTargetRatesAreRefused) {
    ScratchDir dir;
    std::string path = dir / "in.wav";
    // A source rate of 1000 Hz makes the ratios extreme: 200000 Hz would turn one frame into 200.
    WriteBytes(path, MakeWave(1, 1000, Signal(3000, 1)));
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    auto imp = MakeImporter(false, tracer.get());
    ASSERT_EQ(OpenPath(imp.get(), path), S_OK);
    ASSERT_EQ(imp->OpenAudio(), S_OK);
    // The last value is the largest LONG, for which 32-bit products of rate and frame count would
    // overflow.
    for (LONG to : {200000, 10000000, 0x7FFFFFFF}) {
        EXPECT_EQ(imp->SetAudioFormat(to, 2, 1), E_INVALIDARG) << to;
    }
    EXPECT_NE(tracer->AllErrors().find("Can't resample 1000 Hz audio to 200000 Hz."),
              std::string::npos)
        << tracer->AllErrors();
    // The highest rise the buffers allow still works: 1,000 Hz to 48,000 Hz.
    ASSERT_EQ(imp->SetAudioFormat(48000, 2, 1), S_OK);
    // 3000 frames at 48 times the rate make about 144000, so a request for 150000 also runs past
    // the end of the converted sound.
    std::vector<int16_t> out(2 * 150000);
    EXPECT_EQ(imp->GetAudio2i(150000, out.data()), S_OK);
}

// Failures reach the tracer with their texts; the importer stays usable.
TEST(AudioMessages, OpenFailures) {
    ScratchDir dir;
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    auto imp = MakeImporter(false, tracer.get());
    std::string missing = dir / "missing.wav";
    EXPECT_EQ(OpenPath(imp.get(), missing), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // An ASSERT, because the next check reads errors[0].
    ASSERT_EQ(tracer->errors.size(), 1u);
    EXPECT_EQ(tracer->errors[0], "CreateFile(\"" + missing +
                                     "\") failed: The system cannot find the file specified.(2)");

    std::vector<uint8_t> c;
    PutChunk(c, "data", {1, 2, 3, 4});
    WriteBytes(dir / "nofmt.wav", Riff(c));
    // The same importer is used again after the failed open, so a failure must leave it ready for
    // another file.
    EXPECT_EQ(OpenPath(imp.get(), dir / "nofmt.wav"), E_FAIL);
    EXPECT_NE(tracer->errors.back().find("Can't find fmt chunk."), std::string::npos);

    ASSERT_TRUE(
        RunCommand("sox -n -r 48000 -c 2 -b 24 " + Quote(dir / "s24.wav") + " synth 0.1 sine 300"));
    EXPECT_EQ(OpenPath(imp.get(), dir / "s24.wav"), E_FAIL);
    EXPECT_NE(tracer->errors.back().find("24 bits"), std::string::npos);
    std::vector<int16_t> buf(4);
    // The refused file must not count as open: a read afterwards reports E_UNEXPECTED and delivers
    // nothing from it.
    EXPECT_EQ(imp->GetAudio2i(2, buf.data()), E_UNEXPECTED);

    // A null tracer keeps the current one.
    EXPECT_EQ(imp->SetTracer(nullptr), S_OK);
    // The count is taken just before a further failure. It must grow by exactly one, which shows
    // that the earlier tracer is still connected.
    size_t before = tracer->errors.size();
    OpenPath(imp.get(), missing);
    EXPECT_EQ(tracer->errors.size(), before + 1);
}

// Sound a file promises but does not hold reaches the encode as silence: OpenAudio says so once,
// with the seconds, through the tracer (a warning: the encode goes on).
struct MissingSoundCase {
    const char* name;
    bool aiff;
    uint32_t frames;          // stored sample frames (48000 a second, mono)
    uint32_t claimed_frames;  // what the data size field says
    const char* warning;
    uint32_t comm_frames = 0;  // AIFF: what COMM counts (0: as written)
};
void PrintTo(const MissingSoundCase& c, std::ostream* os) { *os << c.name; }
class MissingSound : public ::testing::TestWithParam<MissingSoundCase> {};

// Writes an intact file and then overwrites its size fields, so the stored sound stays as it is
// and just the claims about it change.
TEST_P(MissingSound, OpenAudioWarnsOfTheSilence) {
    const MissingSoundCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir / (c.aiff ? "sound.aiff" : "sound.wav");
    std::vector<uint8_t> b =
        c.aiff ? MakeAiff(1, 48000, Signal(c.frames, 1)) : MakeWave(1, 48000, Signal(c.frames, 1));
    // The search takes the first place where these four bytes occur; the chunk header comes before
    // the samples, so they cannot be found first.
    const char* tag = c.aiff ? "SSND" : "data";
    const auto at = std::search(b.begin(), b.end(), tag, tag + 4);
    ASSERT_NE(at, b.end());
    // The size field after the tag: the sample bytes (AIFF: and its 8 bytes of offset and block).
    const uint32_t size = 2 * c.claimed_frames + (c.aiff ? 8 : 0);
    // AIFF sizes are written with the highest byte first, WAVE sizes with the lowest first. 192000
    // claimed frames are 384000 bytes, or 0x5DC00, written as 00 DC 05 00 for WAVE.
    for (int k = 0; k < 4; ++k)
        at[4 + k] = uint8_t(c.aiff ? size >> (24 - 8 * k) : size >> (8 * k));
    if (c.comm_frames) {
        // COMM: tag, size, channels, then the count of sample frames.
        const char* comm = "COMM";
        const auto at_comm = std::search(b.begin(), b.end(), comm, comm + 4);
        ASSERT_NE(at_comm, b.end());
        // The count starts 10 bytes after the tag's first byte: 4 of tag, 4 of size and 2 of
        // channels.
        for (int k = 0; k < 4; ++k) at_comm[10 + k] = uint8_t(c.comm_frames >> (24 - 8 * k));
    }
    WriteBytes(path, b);
    ComPtr<RecordingTracer> tracer = MakeComObject<RecordingTracer>();
    auto imp = MakeImporter(c.aiff, tracer.get());
    ASSERT_EQ(OpenPath(imp.get(), path), S_OK);
    EXPECT_TRUE(tracer->warnings.empty());  // only when the sound is asked for
    ASSERT_EQ(imp->OpenAudio(), S_OK);
    ASSERT_EQ(tracer->warnings.size(), 1u) << tracer->AllErrors();
    EXPECT_EQ(tracer->warnings[0], "\"" + path + "\"" + c.warning);
    // A second OpenAudio on the same open file must succeed without repeating the warning.
    ASSERT_EQ(imp->OpenAudio(), S_OK);
    EXPECT_EQ(tracer->warnings.size(), 1u);
}

// At 48000 frames a second 192000 claimed frames read as 4.000 s and 24000 stored ones as 0.500 s.
// In the COMM case the SSND size is correct, so the warning must come from the COMM count alone. A
// file with no frames at all gets a text of its own, without durations.
INSTANTIATE_TEST_SUITE_P(
    Files, MissingSound,
    ::testing::Values(
        MissingSoundCase{"WaveDataLongerThanTheFile", false, 48000, 192000,
                         " holds 1.000 s of sound, where its data chunk declares 4.000 s: what "
                         "the encode reads past 1.000 s is silence."},
        MissingSoundCase{"AiffDataLongerThanTheFile", true, 24000, 48000,
                         " holds 0.500 s of sound, where its SSND chunk declares 1.000 s: what "
                         "the encode reads past 0.500 s is silence."},
        MissingSoundCase{"AiffCommCountsMoreThanSsndHolds", true, 24000, 24000,
                         " holds 0.500 s of sound, where its COMM chunk declares 2.000 s: what "
                         "the encode reads past 0.500 s is silence.",
                         96000},
        MissingSoundCase{"WaveWithoutSound", false, 0, 0,
                         " holds no sound: silence is delivered in its place."}),
    [](const auto& info) { return std::string(info.param.name); });

// GetFileInfo probes a closed importer and refuses while a file is open.
TEST(AudioFileInfo, ProbesOnlyWhenClosed) {
    ScratchDir dir;
    std::string path = dir / "a.aiff";
    WriteBytes(path, MakeAiff(1, 22050, Signal(4410, 2)));
    auto imp = MakeImporter(true);
    VideoInfo vi;
    AudioInfo ai;
    Bstr b(path);
    // The probe leaves the importer closed: the Open call further down succeeds on the same
    // object.
    ASSERT_EQ(imp->GetFileInfo(b.get(), &vi, &ai), S_OK);
    EXPECT_EQ(ai.samples_per_sec, 22050);
    EXPECT_EQ(ai.channels, 1);
    EXPECT_EQ(ai.length, 4410u);
    EXPECT_EQ(vi.width, 32);
    EXPECT_EQ(vi.height, 32);
    // YUY2 takes 2 bytes per pixel, so a row of 32 pixels is 64 bytes.
    EXPECT_EQ(vi.step, 64);
    EXPECT_EQ(vi.format, PF_YUY2);
    // The duration is the fraction of sample frames over sampling rate, unreduced: 4410 / 22050 is
    // 0.2 s.
    EXPECT_EQ(vi.duration.num, 4410u);
    EXPECT_EQ(vi.duration.den, 22050u);
    EXPECT_EQ(vi.frate.num, 24u);
    ASSERT_EQ(imp->Open(b.get()), S_OK);
    // Preset values show whether the refused call writes to its output; the length must still be 3
    // afterwards.
    AudioInfo untouched{1, 2, 3};
    EXPECT_EQ(imp->GetFileInfo(b.get(), &vi, &untouched), E_UNEXPECTED);
    EXPECT_EQ(untouched.length, 3u);
    // Starts at 5 so that the 0 expected below can come just from GetFrame, which here succeeds
    // even with a null frame buffer.
    LONG key = 5;
    EXPECT_EQ(imp->GetFrame(nullptr, &key), S_OK);
    EXPECT_EQ(key, 0);
}

}  // namespace
