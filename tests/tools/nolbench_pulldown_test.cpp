// nolbench --inverse-pulldown end to end: 40 frames of film (a photograph panned and zoomed at
// 23.976 frames a second, with grain) 2:3 telecined by ffmpeg to 50 frames at 29.97, coded through
// the server with the pulldown detection and, at the same bit rate, without it. ffprobe reads the
// pictures' flags, ffmpeg decodes both streams, and the fields the flags show are woven back into
// 29.97 frames for the comparison with the telecined source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "test_support.h"

namespace {

using nolimp_test::Quote;
using nolimp_test::RunCommand;
using nolimp_test::ScratchDir;

constexpr int kW = 352, kH = 240;  // 29.97 frames a second by its size
constexpr int kFilmFrames = 40, kTelecinedFrames = 50;
constexpr size_t kLuma = size_t(kW) * kH;
constexpr const char* kBitrate = "250";  // kbit/s: low enough that the pictures' count tells
const char* kImage = "/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png";

using Frames = std::vector<std::vector<uint8_t>>;

using tooltest::Output;
using tooltest::RunCapturing;

Frames ReadLuma(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
    Frames out;
    for (size_t at = 0; at + kLuma <= data.size(); at += kLuma)
        out.emplace_back(data.begin() + long(at), data.begin() + long(at + kLuma));
    return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sse = 0.0;
    for (size_t i = 0; i < kLuma; ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(kLuma) / sse);
}

double MeanPsnr(const Frames& reference, const Frames& decoded) {
    double sum = 0.0;
    const size_t n = std::min(reference.size(), decoded.size());
    for (size_t i = 0; i < n; ++i) sum += Psnr(reference[i], decoded[i]);
    return n ? sum / double(n) : 0.0;
}

// One coded picture's display flags as ffprobe reports them.
struct Flags {
    int interlaced = -1, top_field_first = -1, repeat_pict = -1;
};

// The fields the pictures show in display order (each a picture and its parity, 0 top), woven
// in pairs into frames that start on a top field, as the telecined source's frames do.
Frames WeaveShownFields(const Frames& pictures, const std::vector<Flags>& flags) {
    std::vector<std::pair<size_t, int>> fields;
    for (size_t i = 0; i < pictures.size() && i < flags.size(); ++i) {
        const int first = flags[i].top_field_first ? 0 : 1;
        fields.push_back({i, first});
        fields.push_back({i, 1 - first});
        if (flags[i].repeat_pict) fields.push_back({i, first});
    }
    Frames out;
    for (size_t k = 0; k + 1 < fields.size(); k += 2) {
        std::vector<uint8_t> frame(kLuma);
        for (int y = 0; y < kH; ++y) {
            const auto& [picture, parity] = fields[k + size_t(y & 1)];
            if (parity != (y & 1)) return {};  // a frame would not start on a top field
            std::copy_n(pictures[picture].begin() + long(y) * kW, kW, frame.begin() + long(y) * kW);
        }
        out.push_back(std::move(frame));
    }
    return out;
}

class InversePulldown : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!RunCommand("ffmpeg -version >/dev/null 2>&1") || !std::filesystem::exists(kImage))
            return;
        dir_ = new ScratchDir;
        const ScratchDir& d = *dir_;
        const std::string film = d / "film%04d.png", telecined = d / "tc%04d.png";
        // Fine grain over the wallpaper's smooth picture, panned and slowly zoomed.
        const std::string make_film =
            "ffmpeg -nostdin -v error -y -loop 1 -i " + Quote(kImage) +
            " -vf \"scale=1280:720,noise=alls=60:allf=u,gblur=sigma=1.5,zoompan=z='1.3+0.002*on':"
            "x='(iw-iw/zoom)*(0.5+0.48*sin(on*0.05))':y='(ih-ih/zoom)/2':d=" +
            std::to_string(kFilmFrames) +
            ":s=704x480:fps=24000/1001,noise=alls=10:allf=t,scale=352:240:flags=area\" -frames:v " +
            std::to_string(kFilmFrames) + " " + Quote(film);
        const std::string make_telecined =
            "ffmpeg -nostdin -v error -y -framerate 24000/1001 -i " + Quote(film) +
            " -vf telecine=first_field=top:pattern=23 -r 30000/1001 " + Quote(telecined);
        if (!RunCommand(make_film) || !RunCommand(make_telecined)) return;
        film_ = new Frames(Luma(film, "film.y"));
        telecined_ = new Frames(Luma(telecined, "tc.y"));
        pulldown_run_ =
            new Output(Nolbench("pulldown.m2v", " --inverse-pulldown --compare-ffmpeg"));
        plain_run_ = new Output(Nolbench("plain.m2v", ""));
    }
    static void TearDownTestSuite() {
        delete film_;
        delete telecined_;
        delete pulldown_run_;
        delete plain_run_;
        delete dir_;
        film_ = telecined_ = nullptr;
        pulldown_run_ = plain_run_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!film_) GTEST_SKIP() << "needs ffmpeg and " << kImage;
        ASSERT_EQ(film_->size(), size_t(kFilmFrames));
        ASSERT_EQ(telecined_->size(), size_t(kTelecinedFrames));
        ASSERT_EQ(pulldown_run_->status, 0) << pulldown_run_->text;
        ASSERT_EQ(plain_run_->status, 0) << plain_run_->text;
    }

    static Frames Luma(const std::string& source, const std::string& name) {
        const std::string out = *dir_ / name;
        EXPECT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(source) +
                               " -pix_fmt gray -f rawvideo " + Quote(out)));
        return ReadLuma(out);
    }
    static Output Nolbench(const std::string& output, const std::string& options) {
        return RunCapturing(std::string(NOL_BINARY_DIR) + "/bin/nolbench " +
                            Quote(*dir_ / "tc0001.png") + " -o " + Quote(*dir_ / output) +
                            " --bitrate " + kBitrate + options);
    }
    // ffmpeg's decode of every coded picture (no frame repeated); fails on any message.
    static Frames Pictures(const std::string& stream) {
        const std::string out = *dir_ / (stream + ".y");
        const Output r =
            RunCapturing("ffmpeg -nostdin -hide_banner -v error -err_detect explode -y -i " +
                         Quote(*dir_ / stream) +
                         " -fps_mode passthrough -pix_fmt gray -f rawvideo " + Quote(out));
        EXPECT_EQ(r.status, 0) << r.text;
        EXPECT_EQ(r.text, "") << "ffmpeg's decode of " << stream << " is not silent";
        return ReadLuma(out);
    }
    static std::vector<Flags> PictureFlags(const std::string& stream) {
        const Output r = RunCapturing(
            "ffprobe -v error -select_streams v -show_entries "
            "frame=interlaced_frame,top_field_first,repeat_pict -of default=nw=1 " +
            Quote(*dir_ / stream));
        EXPECT_EQ(r.status, 0) << r.text;
        std::vector<Flags> out;
        std::istringstream lines(r.text);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "interlaced_frame") {
                out.emplace_back();
                out.back().interlaced = value;
            } else if (!out.empty() && key == "top_field_first") {
                out.back().top_field_first = value;
            } else if (!out.empty() && key == "repeat_pict") {
                out.back().repeat_pict = value;
            }
        }
        return out;
    }

    static ScratchDir* dir_;
    static Frames* film_;
    static Frames* telecined_;
    static Output* pulldown_run_;
    static Output* plain_run_;
};
ScratchDir* InversePulldown::dir_ = nullptr;
Frames* InversePulldown::film_ = nullptr;
Frames* InversePulldown::telecined_ = nullptr;
Output* InversePulldown::pulldown_run_ = nullptr;
Output* InversePulldown::plain_run_ = nullptr;

TEST_F(InversePulldown, CodesEachFilmFrameOnceInTheCadenceFlags) {
    EXPECT_NE(pulldown_run_->text.find("encoded 40 frames"), std::string::npos)
        << pulldown_run_->text;
    // The film frames are no match for ffmpeg's encode of the telecined ones: no figures.
    EXPECT_NE(pulldown_run_->text.find("no comparison with ffmpeg"), std::string::npos)
        << pulldown_run_->text;
    EXPECT_EQ(pulldown_run_->text.find("speed ratio"), std::string::npos) << pulldown_run_->text;
    const std::vector<Flags> flags = PictureFlags("pulldown.m2v");
    ASSERT_EQ(flags.size(), size_t(kFilmFrames));
    // Two fields, three, two, three: telecine's 2:3 pattern, every picture a progressive film
    // frame, each starting on the field after the last one its predecessor shows.
    int next_top_first = 1, fields = 0;
    for (size_t i = 0; i < flags.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(flags[i].interlaced, 0);
        EXPECT_EQ(flags[i].repeat_pict, int(i % 2));
        EXPECT_EQ(flags[i].top_field_first, next_top_first);
        if (flags[i].repeat_pict) next_top_first = 1 - next_top_first;
        fields += 2 + flags[i].repeat_pict;
    }
    EXPECT_EQ(fields, 2 * kTelecinedFrames);
    // The pulldown information file holds the two field records of every source frame.
    EXPECT_EQ(std::filesystem::file_size(*dir_ / "pulldown.i32"), 1024u + 256u * kTelecinedFrames);
    // The sequence header keeps the source's 29.97 frames a second (frame_rate_code 4).
    std::ifstream in(*dir_ / "pulldown.m2v", std::ios::binary);
    uint8_t header[8] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    ASSERT_EQ(header[3], 0xB3) << "the stream starts with a sequence header";
    EXPECT_EQ(header[7] & 15, 4);
    // Each picture is its film frame, and ffmpeg decodes them silently.
    const Frames pictures = Pictures("pulldown.m2v");
    ASSERT_EQ(pictures.size(), size_t(kFilmFrames));
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_GT(Psnr((*film_)[i], pictures[i]), 33.0) << "picture " << i;
    EXPECT_GT(MeanPsnr(*film_, pictures), 36.0);
}

TEST_F(InversePulldown, ShowsTheTelecinedFramesBetterThanCodingThem) {
    const Frames shown = WeaveShownFields(Pictures("pulldown.m2v"), PictureFlags("pulldown.m2v"));
    ASSERT_EQ(shown.size(), size_t(kTelecinedFrames));
    const Frames plain = Pictures("plain.m2v");
    ASSERT_EQ(plain.size(), size_t(kTelecinedFrames));
    const double with = MeanPsnr(*telecined_, shown), without = MeanPsnr(*telecined_, plain);
    EXPECT_GT(with, without + 1.5)
        << "with inverse pulldown " << with << " dB, without " << without << " dB";
}

// The field order of a telecined run of raw frames. 96 film frames 2:3 telecined to 120 frames
// at 29.97, once starting on the top field and once on the bottom one. The server reads a
// frame's first field at the line offset `ve_ofs_lines`: for the bottom-first run the user gives
// it with --param, and the detection then finds every repeated field of either run.
struct FieldOrderCase {
    const char* name;
    const char* first_field;  // ffmpeg telecine's first_field
    const char* options;      // nolbench's options beyond the common ones
    int line_offset;          // the source line each coded line shows, less its own
};
void PrintTo(const FieldOrderCase& c, std::ostream* os) { *os << c.name; }

class FieldOrder : public ::testing::TestWithParam<FieldOrderCase> {
  protected:
    static constexpr int kW = 720, kH = 480, kFilm = 96, kTelecined = 120;
    static constexpr size_t kLumaBytes = size_t(kW) * kH;

    static void SetUpTestSuite() {
        if (!RunCommand("ffmpeg -version >/dev/null 2>&1") || !std::filesystem::exists(kImage))
            return;
        dir_ = new ScratchDir;
        const std::string film = *dir_ / "film%04d.png";
        const std::string make_film =
            "ffmpeg -nostdin -v error -y -loop 1 -i " + Quote(kImage) +
            " -vf \"scale=1280:720,noise=alls=60:allf=u,gblur=sigma=1.5,zoompan=z='1.3+0.002*on':"
            "x='(iw-iw/zoom)*(0.5+0.48*sin(on*0.05))':y='(ih-ih/zoom)/2':d=" +
            std::to_string(kFilm) + ":s=720x480:fps=24000/1001,noise=alls=10:allf=t\" -frames:v " +
            std::to_string(kFilm) + " " + Quote(film);
        if (!RunCommand(make_film)) return;
        const std::string luma = *dir_ / "film.y";
        if (!RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(film) +
                        " -pix_fmt gray -f rawvideo " + Quote(luma)))
            return;
        film_ = new Frames(ReadFrames(luma));
    }
    static void TearDownTestSuite() {
        delete film_;
        delete dir_;
        film_ = nullptr;
        dir_ = nullptr;
    }

    static Frames ReadFrames(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)),
                                        std::istreambuf_iterator<char>());
        Frames out;
        for (size_t at = 0; at + kLumaBytes <= data.size(); at += kLumaBytes)
            out.emplace_back(data.begin() + long(at), data.begin() + long(at + kLumaBytes));
        return out;
    }

    // The PSNR of a decoded picture against its film frame, each coded line against the source
    // line `offset` below it.
    static double ShiftedPsnr(const std::vector<uint8_t>& film, const std::vector<uint8_t>& coded,
                              int offset) {
        double sse = 0.0;
        size_t n = 0;
        for (int y = 0; y + offset < kH; ++y)
            for (int x = 0; x < kW; ++x, ++n) {
                const double d =
                    double(film[size_t(y + offset) * kW + x]) - coded[size_t(y) * kW + x];
                sse += d * d;
            }
        return sse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sse);
    }

    static ScratchDir* dir_;
    static Frames* film_;
};
ScratchDir* FieldOrder::dir_ = nullptr;
Frames* FieldOrder::film_ = nullptr;

TEST_P(FieldOrder, InversePulldownFindsEveryRepeatedField) {
    if (!film_) GTEST_SKIP() << "needs ffmpeg and " << kImage;
    ASSERT_EQ(film_->size(), size_t(kFilm));
    const FieldOrderCase& c = GetParam();
    const std::string run = *dir_ / c.name;
    std::filesystem::create_directories(run);
    ASSERT_TRUE(
        RunCommand("ffmpeg -nostdin -v error -y -framerate 24000/1001 -i " +
                   Quote(*dir_ / "film%04d.png") + " -vf telecine=first_field=" + c.first_field +
                   ":pattern=23 -r 30000/1001 -frames:v " + std::to_string(kTelecined) +
                   " -pix_fmt uyvy422 -c:v rawvideo -f image2 " + Quote(run + "/tc%04d.uyvy")));
    const std::string stream = run + ".m2v";
    const Output r =
        RunCapturing(std::string(NOL_BINARY_DIR) + "/bin/nolbench " + Quote(run + "/tc0001.uyvy") +
                     " -o " + Quote(stream) + " --bitrate 4000 --inverse-pulldown " + c.options);
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_NE(r.text.find("encoded 96 frames"), std::string::npos) << r.text;

    const Output probe = RunCapturing(
        "ffprobe -v error -select_streams v -show_entries frame=repeat_pict -of csv=p=0 " +
        Quote(stream));
    ASSERT_EQ(probe.status, 0) << probe.text;
    std::istringstream lines(probe.text);
    std::string line;
    int pictures = 0, repeats = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        ++pictures;
        repeats += std::atoi(line.c_str()) ? 1 : 0;
    }
    EXPECT_EQ(pictures, kFilm);
    EXPECT_EQ(repeats, 2 * (kTelecined - kFilm)) << "every other film frame shows three fields";

    // Each picture is its film frame (ffmpeg decodes every picture once, silently).
    const std::string luma = run + ".y";
    const Output decode = RunCapturing(
        "ffmpeg -nostdin -hide_banner -v error -err_detect explode -y -i " + Quote(stream) +
        " -fps_mode passthrough -pix_fmt gray -f rawvideo " + Quote(luma));
    ASSERT_EQ(decode.status, 0) << decode.text;
    EXPECT_EQ(decode.text, "");
    const Frames pictures_read = ReadFrames(luma);
    ASSERT_EQ(pictures_read.size(), size_t(kFilm));
    for (size_t i = 0; i < pictures_read.size(); ++i)
        EXPECT_GT(ShiftedPsnr((*film_)[i], pictures_read[i], c.line_offset), 30.0)
            << "picture " << i;
}

const FieldOrderCase kFieldOrders[] = {
    {"TopFirst", "top", "", 0},
    {"BottomFirst", "bottom", "--param ve_ofs_lines=1", 1},
};
INSTANTIATE_TEST_SUITE_P(Telecine, FieldOrder, ::testing::ValuesIn(kFieldOrders),
                         [](const auto& info) { return std::string(info.param.name); });

// A telecined run longer than the frames the reader once held (64): the coder keeps the rate
// control's look-ahead of pictures ahead of it, 1.25 source frames each with pulldown, so reading
// stopped at the 64th frame ("Source frame 16 is still in use when frame 80 is read"). One and
// two workers code the whole run, to the same stream.
TEST(InversePulldownRun, ALongRunIsCodedWholeByOneAndTwoWorkers) {
    if (!RunCommand("ffmpeg -version >/dev/null 2>&1")) GTEST_SKIP() << "needs ffmpeg";
    constexpr int kTelecined = 180, kFilm = 144;
    ScratchDir dir;
    ASSERT_TRUE(RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x240:rate=24000/1001 -vf "
        "telecine=first_field=top:pattern=23 -r 30000/1001 -frames:v " +
        std::to_string(kTelecined) + " -pix_fmt uyvy422 -c:v rawvideo -f image2 " +
        Quote(dir / "tc%04d.uyvy")));
    std::string first_stream;
    for (const char* workers : {"1", "2"}) {
        SCOPED_TRACE(std::string("workers ") + workers);
        const std::string stream = dir / (std::string("w") + workers + ".m2v");
        const Output r = RunCapturing(std::string(NOL_BINARY_DIR) + "/bin/nolbench " +
                                      Quote(dir / "tc0001.uyvy") + " -o " + Quote(stream) +
                                      " --bitrate 3000 --inverse-pulldown --workers " + workers);
        ASSERT_EQ(r.status, 0) << r.text;
        EXPECT_NE(r.text.find("encoded " + std::to_string(kFilm) + " frames"), std::string::npos)
            << r.text;
        const Output probe = RunCapturing(
            "ffprobe -v error -count_frames -select_streams v -show_entries "
            "stream=nb_read_frames -of csv=p=0 " +
            Quote(stream));
        ASSERT_EQ(probe.status, 0) << probe.text;
        EXPECT_EQ(std::atoi(probe.text.c_str()), kFilm);
        std::ifstream f(stream, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
        if (first_stream.empty())
            first_stream = bytes;
        else
            EXPECT_TRUE(bytes == first_stream) << "two workers coded another stream";
    }
}

}  // namespace
