// nolbench's command line: what is accepted, what is refused and why, and how an accepted
// command line becomes the server's parameter record.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "bench_options.h"
#include "encode_run.h"
#include "ffmpeg_compare.h"

namespace nolbench {
namespace {

// One command line and what ParseOptions must make of it. OptionCases.ResultAndReason puts the
// program name in front of the arguments, parses them and compares the result. The error text is
// looked at only in rows that expect kError, so the rows for kRun and kHelp leave error_part
// empty.
struct Case {
    const char* name;
    std::vector<std::string> args;  // after "nolbench"
    ParseResult result;
    const char* error_part;  // part of the error text (kError)
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing row would be printed as the raw bytes of the struct instead of its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The names become parts of test names, so they must be unique and hold no spaces or punctuation.
// Several rows sit just past a limit: 2147483648 is one more than an int holds, 256 one more than
// a byte and 32768 one more than a signed 16-bit field. The two GOP rows belong together: with the
// default B-frames the step is 3 and 16 leaves a remainder of 1, while --bframes 0 makes the step
// 1, so the same 16 is accepted.
const Case kCases[] = {
    {"Plain", {"in.png", "-o", "out.m2v"}, ParseResult::kRun, ""},
    {"Help", {"in.png", "--help"}, ParseResult::kHelp, ""},
    {"ShortHelp", {"-h"}, ParseResult::kHelp, ""},
    {"NoSource", {"-o", "out.m2v"}, ParseResult::kError, "no SOURCE"},
    {"NoOutput", {"in.png"}, ParseResult::kError, "no output"},
    {"TwoSources", {"a.png", "b.png", "-o", "o.m2v"}, ParseResult::kError, "more than one"},
    {"UnknownOption",
     {"a.png", "-o", "o.m2v", "--fast"},
     ParseResult::kError,
     "unknown option --fast"},
    {"MissingValue", {"a.png", "-o"}, ParseResult::kError, "-o needs a value"},
    {"BadKernels",
     {"a.png", "-o", "o", "--kernels", "avx"},
     ParseResult::kError,
     "portable, best or sse2"},
    {"BadWorkers", {"a.png", "-o", "o", "--workers", "3"}, ParseResult::kError, "1 to 2"},
    {"BadSize", {"a.png", "-o", "o", "--size", "720"}, ParseResult::kError, "WIDTHxHEIGHT"},
    {"BadRate", {"a.png", "-o", "o", "--rate", "29"}, ParseResult::kError, "23.976"},
    {"BadMode", {"a.png", "-o", "o", "--mode", "abr"}, ParseResult::kError, "multipass-cbr"},
    {"GopNotAMultiple",
     {"a.png", "-o", "o", "--gop", "16"},
     ParseResult::kError,
     "not a multiple of --bframes + 1 (3)"},
    {"GopWithoutB", {"a.png", "-o", "o", "--gop", "16", "--bframes", "0"}, ParseResult::kRun, ""},
    {"Mpeg1Vbr", {"a.png", "-o", "o", "--mpeg1", "--mode", "vbr"}, ParseResult::kError, "CBR only"},
    {"PassesInCbr", {"a.png", "-o", "o", "--passes", "2"}, ParseResult::kError, "--passes"},
    {"PassesInMultipass",
     {"a.png", "-o", "o", "--mode", "multipass", "--passes", "2"},
     ParseResult::kRun,
     ""},
    {"AverageInVbr",
     {"a.png", "-o", "o", "--mode", "vbr", "--bitrate", "5000"},
     ParseResult::kError,
     "no average rate"},
    {"MaxInCbr",
     {"a.png", "-o", "o", "--max-bitrate", "8000"},
     ParseResult::kError,
     "do not apply to --mode cbr"},
    {"MinAboveMax",
     {"a.png", "-o", "o", "--mode", "vbr", "--max-bitrate", "4000", "--min-bitrate", "5000"},
     ParseResult::kError,
     "above"},
    {"AverageAboveMax",
     {"a.png", "-o", "o", "--mode", "multipass", "--bitrate", "9000", "--max-bitrate", "3000"},
     ParseResult::kError,
     "--bitrate 9000 is above --max-bitrate 3000"},
    {"QualityInCbr", {"a.png", "-o", "o", "--quality", "50"}, ParseResult::kError, "--quality"},
    {"AudioBitrateForWav",
     {"a.png", "-o", "o.m2v", "--audio", "a.wav", "--audio-format", "wav", "--audio-bitrate",
      "192"},
     ParseResult::kError,
     "mp2 audio format only"},
    {"AudioOutputWithoutAudio",
     {"a.png", "-o", "o.m2v", "--audio-output", "x.mp2"},
     ParseResult::kError,
     "--audio-output needs"},
    {"AudioOverwritesVideo",
     {"a.png", "-o", "o.mp2", "--audio", "a.wav"},
     ParseResult::kError,
     "overwrite"},
    {"BadAudioFormat",
     {"a.png", "-o", "o", "--audio-format", "ac3"},
     ParseResult::kError,
     "mp2, pcm, wav or aiff"},
    {"BadMuxForm", {"a.png", "-o", "o", "--mux", "ts"}, ParseResult::kError, "vcd or svcd"},
    {"Mpeg1InAProgramStream",
     {"a.png", "-o", "o", "--mux", "ps", "--mpeg1"},
     ParseResult::kError,
     "carries MPEG-2 video"},
    {"WaveInsideAStream",
     {"a.png", "-o", "o", "--mux", "dvd", "--audio", "a.wav", "--audio-format", "wav"},
     ParseResult::kError,
     "mp2 only"},
    {"AudioFileBesideAStream",
     {"a.png", "-o", "o", "--mux", "ps", "--audio", "a.wav", "--audio-output", "x.mp2"},
     ParseResult::kError,
     "no --audio-output"},
    {"VcdAtItsOwnRates",
     {"a.png", "-o", "o", "--mux", "vcd", "--bitrate", "2000"},
     ParseResult::kError,
     "1,150 kbit/s"},
    {"SystemStreamInVbr",
     {"a.png", "-o", "o", "--mux", "system", "--mode", "vbr"},
     ParseResult::kError,
     "CBR only"},
    {"ParamField", {"a.png", "-o", "o", "--param", "ve_top_first=0"}, ParseResult::kRun, ""},
    {"ParamPictureField",
     {"a.png", "-o", "o", "--param", "pic0.fill_lines_top=-8"},
     ParseResult::kRun,
     ""},
    {"ParamNoField",
     {"a.png", "-o", "o", "--param", "ve_top=0"},
     ParseResult::kError,
     "ve_top is no parameter field"},
    {"ParamPictureFieldWithoutItsRecord",
     {"a.png", "-o", "o", "--param", "dither=1"},
     ParseResult::kError,
     "dither is no parameter field"},
    {"ParamNoEquals", {"a.png", "-o", "o", "--param", "ve_w"}, ParseResult::kError, "NAME=VALUE"},
    {"ParamNoName", {"a.png", "-o", "o", "--param", "=3"}, ParseResult::kError, "NAME=VALUE"},
    {"ParamNotANumber",
     {"a.png", "-o", "o", "--param", "ve_w=7x"},
     ParseResult::kError,
     "ve_w must be a whole number"},
    {"ParamEmptyValue",
     {"a.png", "-o", "o", "--param", "ve_w="},
     ParseResult::kError,
     "ve_w must be a whole number"},
    {"ParamBeyondInt",
     {"a.png", "-o", "o", "--param", "ve_w=2147483648"},
     ParseResult::kError,
     "ve_w must be a whole number"},
    {"ParamByteField",
     {"a.png", "-o", "o", "--param", "pic0.dither_Y_max=256"},
     ParseResult::kError,
     "from 0 to 255"},
    {"ParamShortField",
     {"a.png", "-o", "o", "--param", "pic0.fill_lines_bottom=32768"},
     ParseResult::kError,
     "from -32768 to 32767"},
    {"ParamRegionOfThree",
     {"a.png", "-o", "o", "--param", "ve_src_roi=0,0,720"},
     ParseResult::kError,
     "region X,Y,W,H"},
    {"ParamTimeCodeOfThree",
     {"a.png", "-o", "o", "--param", "xe_TCi=01:00:00"},
     ParseResult::kError,
     "time code HH:MM:SS:FF"},
    {"ParamMatrixOfOne",
     {"a.png", "-o", "o", "--param", "ve_qmat_intra=16"},
     ParseResult::kError,
     "64 numbers"},
};

// The fixture has no state of its own; it gives TEST_P the Case parameter and a name by which the
// instantiation below finds the test.
class OptionCases : public ::testing::TestWithParam<Case> {};

TEST_P(OptionCases, ResultAndReason) {
    const Case& c = GetParam();
    // ParseOptions takes the whole command line with the program name first, which the table
    // leaves out.
    std::vector<std::string> args = {"nolbench"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Options o;
    std::string error;
    // Not an ASSERT, so that a wrong result still lets the reason below be checked and printed.
    EXPECT_EQ(ParseOptions(args, &o, &error), c.result);
    if (c.result == ParseResult::kError) {
        // Only a part of the message is searched for, so the wording around it may change without
        // touching the table.
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
}

// The generator takes the suffix of each test from the row: the first one runs as
// Table/OptionCases.ResultAndReason/Plain, which can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, OptionCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// For command lines that must be accepted. A refusal is recorded as a failure with its reason, but
// the options are returned all the same, so the caller goes on with whatever was parsed so far. It
// has to be EXPECT: an ASSERT returns without a value and would not compile in a function that
// returns Options. The vector is taken by value because the program name is inserted into it.
Options Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "nolbench");
    Options o;
    std::string error;
    EXPECT_EQ(ParseOptions(args, &o, &error), ParseResult::kRun) << error;
    return o;
}

TEST(Options, ValuesReachTheirFields) {
    const Options o =
        Parse({"clip0001.png", "-o", "out.m2v", "--size", "352x240", "--rate", "25", "--workers",
               "2", "--kernels", "portable", "--audio", "a.wav", "--frames", "30", "-v"});
    EXPECT_EQ(o.source, "clip0001.png");
    EXPECT_EQ(o.width, 352);
    EXPECT_EQ(o.height, 240);
    // The rate is kept as a code, not as a number of frames: 25 frame/s is code 3, and RateCodeOf
    // below gives 4 for 30000/1001.
    EXPECT_EQ(o.rate_code, 3);
    EXPECT_EQ(o.workers, 2);
    // The kernel choice is stored as a number: portable is 0 and sse2 is 2, and a command line
    // without --kernels gives 1, as the last two checks of this test show.
    EXPECT_EQ(o.kernels, 0);
    EXPECT_EQ(o.frames, 30);
    EXPECT_EQ(o.verbosity, 1);
    // A separate audio source is written as Layer II beside the video unless told otherwise.
    EXPECT_EQ(o.audio_format, AudioFormat::kMp2);
    // The name is derived from the video output by changing its extension, out.m2v to out.mp2. The
    // table's AudioOverwritesVideo row is the case where that gives the video's own name.
    EXPECT_EQ(AudioOutputPath(o), "out.mp2");
    EXPECT_EQ(Parse({"a.png", "-o", "o", "--kernels", "sse2"}).kernels, 2);
    EXPECT_EQ(Parse({"a.png", "-o", "o"}).kernels, 1);
}

TEST(Options, MuxFormsSetTheirVideoAndExtension) {
    const Options ps = Parse({"a.png", "-o", "out", "--mux", "ps", "--audio", "a.wav"});
    EXPECT_EQ(ps.mux, MuxForm::kPs);
    EXPECT_EQ(ps.output, "out.mpg");
    // The form decides the kind of video: ps leaves mpeg1 off, while vcd below turns it on
    // although --mpeg1 was not given.
    EXPECT_FALSE(ps.mpeg1);
    EXPECT_EQ(ps.audio_format, AudioFormat::kNone);  // inside the stream, no file of its own
    EXPECT_TRUE(Parse({"a.png", "-o", "o", "--mux", "vcd"}).mpeg1);
}

// The output keeps a name with an extension and a device's name; any other name gets the form's
// extension. A device output takes the audio too, and the working files go elsewhere.
TEST(Options, OutputNames) {
    const struct {
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {{"-o", "o"}, "o.m2v"},
        {{"-o", "o", "--mpeg1"}, "o.m1v"},
        {{"-o", "o", "--mux", "ps"}, "o.mpg"},
        {{"-o", "o.vob", "--mux", "dvd"}, "o.vob"},
        {{"-o", "o.es"}, "o.es"},
        {{"-o", "/dev/null", "--mux", "dvd"}, "/dev/null"},
        {{"-o", "/dev/full"}, "/dev/full"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"a.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The second argument labels a failure, so each row has to begin with -o and the output
        // name.
        EXPECT_EQ(Parse(args).output, c.output) << c.args[1];
    }
    Options device = Parse({"a.png", "-o", "/dev/null", "--audio", "a.wav", "--mode", "multipass"});
    EXPECT_EQ(AudioOutputPath(device), "/dev/null");
    // Set by hand, since nothing on this command line names a work folder. With a device as output
    // the working files are named nolbench plus the suffix in this folder; with a file as output
    // they take its path and swap the extension, so d/o.m2v gives d/o.i32.
    device.work_folder = "/tmp/work";
    EXPECT_EQ(WorkingFileName(device, ".vaf"), "/tmp/work/nolbench.vaf");
    EXPECT_EQ(WorkingFileName(Parse({"a.png", "-o", "d/o.m2v"}), ".i32"), "d/o.i32");
    Options o;
    std::string error;
    // Called directly because Parse would count the expected refusal as a failure.
    EXPECT_EQ(
        ParseOptions({"nolbench", "a.png", "-o", "/dev/null", "--compare-ffmpeg"}, &o, &error),
        ParseResult::kError);
    // Here the whole message is compared, not a part as in the table, so a change of wording must
    // be made in both places.
    EXPECT_EQ(error,
              "--compare-ffmpeg reads the stream back: the output /dev/null must be a file, not a "
              "device");
}

// A source of 720x480 frames at 29.97 frame/s, 300 frames long.
SourceFacts Ntsc(int64_t frames = 300) {
    SourceFacts f;
    f.video.width = 720;
    f.video.height = 480;
    // YUY2 takes two bytes per pixel, so a line of 720 pixels is 1440 bytes.
    f.video.step = 1440;
    f.video.frate = Frac32u{30000, 1001};
    f.video.format = PF_YUY2;
    f.frames = frames;
    // The code must agree with frate above. Tests that change the rate of this source set both.
    f.rate_code = 4;
    return f;
}

// The same settings and error objects serve all the calls, so the checks after a call must come
// before the next one.
TEST(Settings, SizeRateAndFrameCount) {
    EncodeSettings s;
    std::string error;
    ASSERT_TRUE(ChooseSettings(Parse({"a.uyvy", "-o", "o.m2v"}), Ntsc(), &s, &error)) << error;
    EXPECT_EQ(s.width, 720);
    EXPECT_EQ(s.height, 480);
    EXPECT_EQ(s.rate_code, 4);
    EXPECT_EQ(s.frames, 300);
    // The buffer size is in bits: 112 units of 16384 make 1,835,008, the number that the ffmpeg
    // command test expects after -bufsize.
    EXPECT_EQ(s.vbv_bits, 112 * 16384);

    ASSERT_TRUE(ChooseSettings(
        Parse({"a.uyvy", "-o", "o", "--frames", "20", "--mpeg1", "--size", "352x240"}), Ntsc(), &s,
        &error));
    // --frames takes 20 of the source's 300 frames.
    EXPECT_EQ(s.frames, 20);
    // MPEG-1 at 352x240 gets a smaller buffer: 20 units of 16384, or 327,680 bits.
    EXPECT_EQ(s.vbv_bits, 20 * 16384);

    // A larger source is coded at the DVD size of its rate; a rate conversion changes the count.
    SourceFacts hd = Ntsc(250);
    hd.video.width = 1920;
    hd.video.height = 1080;
    hd.video.frate = Frac32u{25, 1};
    hd.rate_code = 3;
    ASSERT_TRUE(ChooseSettings(Parse({"a.avi", "-o", "o"}), hd, &s, &error));
    EXPECT_EQ(s.width, 720);
    EXPECT_EQ(s.height, 576);
    ASSERT_TRUE(ChooseSettings(Parse({"a.avi", "-o", "o", "--rate", "50"}), hd, &s, &error));
    // The length in time is kept: 250 frames at 25 frame/s last 10 seconds, which at 50 frame/s
    // takes 500 pictures.
    EXPECT_EQ(s.frames, 500);

    // 15 frame/s has no rate code, so rate_code is 0. With no --rate to replace it the settings
    // are refused, and the message must point to that option.
    SourceFacts odd = Ntsc();
    odd.video.frate = Frac32u{15, 1};
    odd.rate_code = 0;
    EXPECT_FALSE(ChooseSettings(Parse({"a.avi", "-o", "o"}), odd, &s, &error));
    EXPECT_NE(error.find("--rate"), std::string::npos);
    // 486 is 30 times 16 plus 6, so the height does not divide into whole macroblocks.
    EXPECT_FALSE(
        ChooseSettings(Parse({"a.avi", "-o", "o", "--size", "720x486"}), Ntsc(), &s, &error));
    EXPECT_NE(error.find("multiple of 16"), std::string::npos);
}

TEST(Settings, DiscFormsTakeTheSizeOfTheirRate) {
    EncodeSettings s;
    std::string error;
    // One form at one rate, with the size expected. The source is the same 720x480 one throughout,
    // so a different size can only come from the form and the rate.
    struct Form {
        const char* name;
        const char* rate;
        int w, h;
    };
    for (const Form& f : {Form{"vcd", "29.97", 352, 240}, Form{"vcd", "25", 352, 288},
                          Form{"svcd", "23.976", 480, 480}, Form{"svcd", "25", 480, 576},
                          Form{"dvd", "29.97", 720, 480}, Form{"dvd", "25", 720, 576}}) {
        // An ASSERT, because after a refusal the sizes checked below could be those of the row
        // before.
        ASSERT_TRUE(ChooseSettings(Parse({"a.uyvy", "-o", "o", "--mux", f.name, "--rate", f.rate}),
                                   Ntsc(), &s, &error))
            << f.name << " " << error;
        EXPECT_EQ(s.width, f.w) << f.name << " at " << f.rate;
        EXPECT_EQ(s.height, f.h) << f.name << " at " << f.rate;
    }
    // The same 23.976 that svcd took above is refused for dvd, so the rates allowed depend on the
    // form.
    EXPECT_FALSE(ChooseSettings(Parse({"a.uyvy", "-o", "o", "--mux", "dvd", "--rate", "23.976"}),
                                Ntsc(), &s, &error));
    EXPECT_NE(error.find("29.97 or 25 frame/s"), std::string::npos) << error;
    // A size given by hand does not override a disc form: the message names the 480x480 that this
    // one needs. The plain ps form below accepts the same 352x240.
    EXPECT_FALSE(ChooseSettings(Parse({"a.uyvy", "-o", "o", "--mux", "svcd", "--size", "352x240"}),
                                Ntsc(), &s, &error));
    EXPECT_NE(error.find("480x480"), std::string::npos) << error;
    ASSERT_TRUE(ChooseSettings(Parse({"a.uyvy", "-o", "o", "--mux", "ps", "--size", "352x240"}),
                               Ntsc(), &s, &error));
    EXPECT_EQ(s.width, 352);
}

TEST(Settings, RateIndexIsInUnitsOf400BitPerSecond) {
    // 6000 kbit/s is 6,000,000 bit/s, and divided by 400 that is 15000.
    EXPECT_EQ(RateIndexOfKbit(6000), 15000);
    EXPECT_EQ(RateIndexOfKbit(9800), 24500);
    // Both halves are needed to pin the rounding: rounding halves up would give 3 here, and
    // rounding them down would give 7 on the next line.
    EXPECT_EQ(RateIndexOfKbit(1), 2);  // 2.5 rounds half to even
    EXPECT_EQ(RateIndexOfKbit(3), 8);  // 7.5 rounds half to even
}

TEST(Settings, RateCodes) {
    EXPECT_EQ(RateCodeOf(Frac32u{30000, 1001}), 4);
    // 60/2 is 30 frame/s, so the fraction is matched by its value and not by its terms.
    EXPECT_EQ(RateCodeOf(Frac32u{60, 2}), 5);
    EXPECT_EQ(RateCodeOf(Frac32u{24000, 1001}), 1);
    EXPECT_EQ(RateCodeOf(Frac32u{15, 1}), 0);
    // A rate with a zero denominator must come out as no code, the same 0 as a rate outside the
    // table.
    EXPECT_EQ(RateCodeOf(Frac32u{25, 0}), 0);
    // RateOfCode and RateCodeOf must undo each other for the codes 1 to 8.
    for (int code = 1; code <= 8; ++code) EXPECT_EQ(RateCodeOf(RateOfCode(code)), code);
}

// The first argument is a size in bytes: 7,507,500 bytes are 60,060,000 bits, which over 10.01 s
// make 6,000,000 bit/s. With no pictures there is no duration to divide by, and the result must be
// exactly 0.
TEST(Settings, MeanBitRate) {
    // 300 pictures at 29.97 frame/s last 10.01 s.
    EXPECT_NEAR(MeanBitRate(7507500, 300, 4), 6e6, 1e-6);
    EXPECT_EQ(MeanBitRate(1000, 0, 4), 0.0);
}

// The value after an option of a command line ("" when it is missing).
std::string ValueOf(const std::vector<std::string>& argv, const std::string& option) {
    // The bound is written as i + 1 so that argv[i + 1] exists and an empty vector does not make
    // size() - 1 wrap around. The first match wins, which matters for options given twice, such as
    // -threads.
    for (size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == option) return argv[i + 1];
    return "";
}

TEST(FfmpegCommand, TheSameEncodeWithOneThread) {
    EncodeSettings s;
    s.width = 720;
    s.height = 480;
    s.rate_code = 4;
    s.frames = 300;
    s.gop = 12;
    s.bframes = 1;
    s.vbv_bits = 112 * 16384;
    s.target_bps = 6e6;
    // The raw frames are larger than the coded size, so the command must state 1920x1080 for the
    // input and scale to 720x480.
    const RawFrames raw{"/tmp/src.raw", "yuyv422", 1920, 1080, 300};
    const Options o = Parse({"a.avi", "-o", "o.m2v"});
    // The 5.9e6 is our stream's mean rate. In CBR it must not show: the three rates checked below
    // come from target_bps.
    std::vector<std::string> cbr = FfmpegEncodeCommand(o, s, 5.9e6, raw, "/tmp/ff.m2v");
    EXPECT_EQ(ValueOf(cbr, "-pix_fmt"), "yuyv422");
    EXPECT_EQ(ValueOf(cbr, "-s"), "1920x1080");
    EXPECT_EQ(ValueOf(cbr, "-r"), "30000/1001");
    EXPECT_EQ(ValueOf(cbr, "-vf"), "scale=720:480");
    EXPECT_EQ(ValueOf(cbr, "-frames:v"), "300");
    EXPECT_EQ(ValueOf(cbr, "-c:v"), "mpeg2video");
    EXPECT_EQ(ValueOf(cbr, "-g"), "12");
    EXPECT_EQ(ValueOf(cbr, "-bf"), "1");
    EXPECT_EQ(ValueOf(cbr, "-b:v"), "6000000");
    EXPECT_EQ(ValueOf(cbr, "-minrate"), "6000000");
    EXPECT_EQ(ValueOf(cbr, "-maxrate"), "6000000");
    EXPECT_EQ(ValueOf(cbr, "-bufsize"), "1835008");
    EXPECT_EQ(std::count(cbr.begin(), cbr.end(), "-threads"), 2);  // decoding and encoding
    // ValueOf sees the first of the two -threads only, the one for decoding.
    EXPECT_EQ(ValueOf(cbr, "-threads"), "1");
    // Files are named absolute, after "file:": never read as one of ffmpeg's protocols.
    EXPECT_EQ(ValueOf(cbr, "-i"), "file:/tmp/src.raw");
    EXPECT_EQ(cbr.back(), "file:/tmp/ff.m2v");

    // The VBR modes give ffmpeg our stream's mean rate under the same ceiling.
    s.target_bps = 0.0;
    s.max_bps = 9e6;
    const std::vector<std::string> vbr = FfmpegEncodeCommand(
        Parse({"a.avi", "-o", "o.m1v", "--mode", "vbr"}), s, 4.25e6, raw, "/tmp/ff.m2v");
    EXPECT_EQ(ValueOf(vbr, "-b:v"), "4250000");
    EXPECT_EQ(ValueOf(vbr, "-maxrate"), "9000000");
    // VBR has a ceiling but no floor, so the option must be missing altogether.
    EXPECT_EQ(ValueOf(vbr, "-minrate"), "");
    EXPECT_EQ(
        ValueOf(FfmpegEncodeCommand(Parse({"a", "-o", "o", "--mpeg1"}), s, 1e6, raw, "x"), "-c:v"),
        "mpeg1video");

    // The multipass modes: ffmpeg's two passes on one pass log at the requested average, the
    // first into /dev/null.
    s.average_bps = 5e6;
    s.max_bps = 9.8e6;
    const auto passes = FfmpegPassCommands(Parse({"a.avi", "-o", "o.m2v", "--mode", "multipass"}),
                                           s, raw, "/tmp/ff.m2v", "/tmp/work/passlog");
    ASSERT_EQ(passes.size(), 2u);
    for (size_t i = 0; i < passes.size(); ++i) {
        // ffmpeg counts its passes from 1, the vector from 0.
        EXPECT_EQ(ValueOf(passes[i], "-pass"), std::to_string(i + 1));
        EXPECT_EQ(ValueOf(passes[i], "-passlogfile"), "/tmp/work/passlog");
        EXPECT_EQ(ValueOf(passes[i], "-b:v"), "5000000");
        EXPECT_EQ(ValueOf(passes[i], "-maxrate"), "9800000");
        // The word before the output must be mpeg2video in both passes: the name /dev/null has no
        // extension from which ffmpeg could tell a format.
        EXPECT_EQ(passes[i][passes[i].size() - 2], "mpeg2video");
    }
    EXPECT_EQ(passes[0].back(), "file:/dev/null");
    EXPECT_EQ(passes[1].back(), "file:/tmp/ff.m2v");
}

}  // namespace
}  // namespace nolbench
