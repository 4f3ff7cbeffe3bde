// Whole exports as the editor runs them: the test editor loads the loader plug-in from its
// plug-in folder, which binds NolPrmImporter of the build's installation; start-up, settings,
// export and shut-down go through the loader's entry and the real application core, and ffmpeg
// judges what was written against the pictures and sound the editor rendered.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NolParam.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "test_host.h"
#include "shell.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

using prmtest::Host;

// The loader plug-in the editor loads: the build's, or an installed copy NOL_TEST_LOADER names
// (the installer's tests run these exports against an installation).
std::string LoaderPath() {
    const char* installed = std::getenv("NOL_TEST_LOADER");
    if (installed && *installed) return installed;
    return std::string(NOL_HOST_PLUGIN_DIR) + "/CompilerMpeg (NOL-Lumo).prm";
}
constexpr const char* kPrevKey = "Software\\Orvane\\Veltrane Encoder Lumo\\Template\\prev";

using nol_test::Shell;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

double PsnrY(const uint8_t* a, const uint8_t* b, size_t n) {
    double sse = 0;
    for (size_t i = 0; i < n; ++i) sse += double(a[i] - b[i]) * double(a[i] - b[i]);
    return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sse);
}

// How the parameter set the exports start from is changed (the last used set of the user).
struct Setting {
    const char* name;
    DWORD value;
};

class Export : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = nol_test::NewScratchFolder(
            std::string("prm-export-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "registry");
        // The build's installation (its classes and InstallPath) in a registry of this test's.
        const char* build = std::getenv("NOL_REGISTRY_DIR");
        ASSERT_NE(build, nullptr);
        build_registry_ = build;
        for (const char* hive : {"HKLM.reg", "HKCR.reg"})
            fs::copy_file(fs::path(build_registry_) / hive, dir_ / "registry" / hive);
        setenv("NOL_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
        RegResetCache();

        void* lib = dlopen(LoaderPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        entry_ = reinterpret_cast<prmhost::CompileEntryFn>(dlsym(lib, prmhost::kCompileEntryName));
        ASSERT_NE(entry_, nullptr);

        Host::Get().Reset(prmtest::Clip{});
        prmhost::StartupRecord startup{};
        ASSERT_EQ(entry_(prmhost::kStartup, Host::Get().Parms(), &startup, 0), 0);
        settings_ = static_cast<EncoderControl*>(Host::Allocate(sizeof(EncoderControl)));
        settings_->size = sizeof(EncoderControl);
        settings_->auto_start = 1;
        // A small CBR elementary stream with Layer II sound in a file of its own.
        Use({{"xe_exec_mode", XE_EXEC_MODE_ES},
             {"ve_exec_mode", VE_EXEC_MODE_CBR},
             {"ve_CBR_brate_avg_idx", 20000},
             {"ve_DVD", 0},
             {"ve_ofs_lines", 0},
             {"xe_file_enable", 1},
             {"vi_file_enable", 0},
             {"ve_i32_file_enable", 0},
             {"ae_file_enable", 1},
             {"ae_exec_mode", AE_EXEC_MODE_MPG},
             {"ae_mpg_mode", AE_MPG_MODE_STEREO},
             {"ae_mpg_brate_idx", 6},
             {"ae_extra_video_frames", 0}});
    }
    void TearDown() override {
        if (entry_) {
            EXPECT_EQ(entry_(prmhost::kShutdown, Host::Get().Parms(), nullptr, 0), 0);
        }
        if (settings_) Host::Free(settings_);
        EXPECT_EQ(Host::Get().overlaps, 0);
        EXPECT_EQ(Host::Get().double_frees, 0);
        EXPECT_EQ(Host::Get().LiveBlocks(), 0);
        if (!build_registry_.empty()) setenv("NOL_REGISTRY_DIR", build_registry_.c_str(), 1);
        RegResetCache();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Use(const std::vector<Setting>& settings) {
        for (const Setting& s : settings)
            ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, kPrevKey, s.name, s.value), ERROR_SUCCESS)
                << s.name;
    }
    int32_t ExportW(const std::string& path) {
        const std::u16string wide = Utf8ToUtf16(path);
        auto rec = Host::Get().RecordW(settings_, wide.c_str());
        return entry_(prmhost::kCompileW, Host::Get().Parms(), rec.get(), 0);
    }
    int32_t ExportNarrow(const std::string& path) {
        auto rec = Host::Get().Record(settings_, path);
        return entry_(prmhost::kCompile, Host::Get().Parms(), rec.get(), 0);
    }

    // ffmpeg's strict decode of `video` holds the clip's frames: their count, a luma PSNR
    // against the editor's pictures, and the marker band at the top.
    void ExpectPictures(const std::string& video) {
        const prmtest::Clip& c = Host::Get().clip();
        const int32_t n = c.end_frame - c.first_frame;
        EXPECT_EQ(
            Shell("ffmpeg -nostdin -v error -err_detect explode -i " + Quote(video) + " -f null -"),
            "");
        // One value a line: width, height, frames read.
        std::string probe;
        for (const std::string& line :
             Lines(Shell("ffprobe -v error -count_frames -select_streams v -show_entries "
                         "stream=width,height,nb_read_frames -of default=nw=1:nk=1 " +
                         Quote(video))))
            probe += (probe.empty() ? "" : ",") + line;
        EXPECT_EQ(probe, std::to_string(c.width) + "," + std::to_string(c.height) + "," +
                             std::to_string(n));
        const std::string ref = (dir_ / "ref.bgra").string();
        {
            std::ofstream f(ref, std::ios::binary);
            for (int32_t k = 0; k < n; ++k) {
                const std::vector<uint8_t> pic = prmtest::Picture(c, k);
                f.write(reinterpret_cast<const char*>(pic.data()), std::streamsize(pic.size()));
            }
        }
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        Shell("ffmpeg -nostdin -y -v error -f rawvideo -pix_fmt bgra -s " + size + " -i " + ref +
              " -f rawvideo -pix_fmt yuv420p " + Quote((dir_ / "ref.yuv").string()));
        Shell("ffmpeg -nostdin -y -v error -i " + Quote(video) + " -f rawvideo -pix_fmt yuv420p " +
              Quote((dir_ / "out.yuv").string()));
        const std::vector<uint8_t> a = ReadBytes((dir_ / "ref.yuv").string());
        const std::vector<uint8_t> b = ReadBytes((dir_ / "out.yuv").string());
        const size_t luma = size_t(c.width) * c.height, frame = luma * 3 / 2;
        ASSERT_EQ(a.size(), frame * n);
        ASSERT_EQ(b.size(), frame * n);
        for (int32_t k = 0; k < n; ++k)
            EXPECT_GT(PsnrY(a.data() + k * frame, b.data() + k * frame, luma), 30.0)
                << "frame " << k;
        // The marker band is at the top of the decoded picture.
        double top = 0, below = 0;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                top += b[size_t(y) * c.width + x];
                below += b[size_t(c.height - 1 - y) * c.width + x];
            }
        EXPECT_GT(top - below, 60.0 * 16 * c.width);
    }

    // The sound file holds the clip's length of the editor's sines, channel by channel.
    void ExpectSound(const std::string& audio, int channels) {
        const prmtest::Clip& c = Host::Get().clip();
        EXPECT_EQ(
            Shell("ffmpeg -nostdin -v error -err_detect explode -i " + Quote(audio) + " -f null -"),
            "");
        const std::string pcm = (dir_ / "out.pcm").string();
        Shell("ffmpeg -nostdin -y -v error -i " + Quote(audio) + " -f s16le -ac " +
              std::to_string(channels) + " " + pcm);
        const std::vector<uint8_t> raw = ReadBytes(pcm);
        const size_t frames = raw.size() / (2 * channels);
        const double expected =
            double(c.end_frame - c.first_frame) * c.audio_rate * c.frame_duration / c.time_base;
        // Layer II comes in frames of 1152 samples.
        EXPECT_NEAR(double(frames), expected, 1152 * 2.0);
        std::vector<int16_t> s(raw.size() / 2);
        std::memcpy(s.data(), raw.data(), s.size() * 2);
        for (int ch = 0; ch < channels; ++ch) {
            // The best normalised correlation with the channel's sine over the coder's delay.
            double best = 0;
            const size_t span = std::min<size_t>(frames, 20000) - 2000;
            for (int lag = 0; lag < 1200; ++lag) {
                double xy = 0, xx = 0, yy = 0;
                for (size_t i = 1000; i < span; ++i) {
                    const double x = s[(i + size_t(lag)) * channels + ch];
                    const double y = prmtest::Sine(c, ch, int64_t(i));
                    xy += x * y;
                    xx += x * x;
                    yy += y * y;
                }
                if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
            }
            EXPECT_GT(best, 0.95) << "channel " << ch;
        }
    }

    fs::path dir_;
    std::string build_registry_;
    prmhost::CompileEntryFn entry_ = nullptr;
    EncoderControl* settings_ = nullptr;
};

TEST_F(Export, NtscStereoThroughTheWidePath) {
    prmtest::Clip c;
    c.end_frame = 30;
    Host::Get().Reset(c);
    const std::string out = (dir_ / "ntsc out.m2v").string();
    ASSERT_EQ(ExportW(out), 0);
    ExpectPictures(out);
    ExpectSound((dir_ / "ntsc out.mpa").string(), 2);
}

TEST_F(Export, PalMonoThroughTheNarrowPathWithBlanksAndAccents) {
    prmtest::Clip c;
    c.width = 720;
    c.height = 576;
    c.time_base = 25;
    c.frame_duration = 1;
    c.first_frame = 10;
    c.end_frame = 35;
    c.audio_rate = 44100.0;
    c.channel_kind = 1;
    Host::Get().Reset(c);
    Use({{"ae_mpg_mode", AE_MPG_MODE_MONO}, {"ae_mpg_brate", 96}});
    fs::create_directories(dir_ / "Ausgabe f\xC3\xBCr Tests");
    const std::string out = (dir_ / "Ausgabe f\xC3\xBCr Tests" / "pal clip.m2v").string();
    ASSERT_EQ(ExportNarrow(out), 0);
    ExpectPictures(out);
    ExpectSound((dir_ / "Ausgabe f\xC3\xBCr Tests" / "pal clip.mpa").string(), 1);
}

TEST_F(Export, MultipassRewindsTheEditorAndKeepsTheStreamWhole) {
    prmtest::Clip c;
    c.end_frame = 24;
    Host::Get().Reset(c);
    // Its analysis pass writes the video information file the encode pass reads.
    Use({{"ve_exec_mode", VE_EXEC_MODE_VBR}, {"ve_VBR_pass", 2}, {"vi_file_enable", 1}});
    const std::string out = (dir_ / "multi.m2v").string();
    ASSERT_EQ(ExportW(out), 0);
    // The editor was asked for the first frame again.
    int firsts = 0;
    for (int32_t f : Host::Get().rendered) firsts += f == c.first_frame;
    EXPECT_GE(firsts, 2);
    ExpectPictures(out);
}

TEST_F(Export, RenderFailureFailsTheExport) {
    prmtest::Clip c;
    c.end_frame = 20;
    Host::Get().Reset(c);
    Host::Get().fail_render_at = 7;
    EXPECT_EQ(ExportW((dir_ / "broken.m2v").string()), 2);
}

TEST_F(Export, TwoExportsInOneSessionEachEncodeTheirOwnClip) {
    prmtest::Clip a;
    a.end_frame = 12;
    Host::Get().Reset(a);
    const std::string first = (dir_ / "first.m2v").string();
    ASSERT_EQ(ExportW(first), 0);
    ExpectPictures(first);

    prmtest::Clip b;
    b.width = 352;
    b.height = 240;
    b.first_frame = 40;
    b.end_frame = 58;
    Host::Get().Reset(b);
    const std::string second = (dir_ / "second.m2v").string();
    ASSERT_EQ(ExportW(second), 0);
    ExpectPictures(second);
    ExpectSound((dir_ / "second.mpa").string(), 2);
}

TEST_F(Export, WithoutAutoStartTheSettingsDialogIsAnsweredFirst) {
    prmtest::Clip c;
    c.end_frame = 10;
    Host::Get().Reset(c);
    settings_->auto_start = 0;
    nolui::ScriptedRunner runner;
    runner.ThenEnd(IDOK);                     // the encoder settings
    runner.Then([](nolui::DialogModel&) {});  // the encode runs and ends by itself
    ASSERT_EQ(ExportW((dir_ / "asked.m2v").string()), 0);
    ASSERT_GE(runner.Captions().size(), 2u);
    // Confirming the settings names the elementary stream by the settings' own extension.
    ExpectPictures((dir_ / "asked.mpv").string());
    EXPECT_EQ(settings_->auto_start, 0);
}

TEST_F(Export, TheEditorsWholeSessionThroughTheLoader) {
    prmtest::Clip c;
    c.end_frame = 10;
    Host::Get().Reset(c);
    // The formats the editor lists.
    prmhost::VideoFormatRecordW video{};
    ASSERT_EQ(entry_(prmhost::kGetVideoFormatW, Host::Get().Parms(), &video, 0), 0);
    EXPECT_EQ(std::u16string(video.name), u"MPEG-2 MP@ML");
    EXPECT_EQ(entry_(prmhost::kGetVideoFormatW, Host::Get().Parms(), &video, 1), 1);
    prmhost::AudioFormatRecord audio{};
    ASSERT_EQ(entry_(prmhost::kGetAudioFormat, Host::Get().Parms(), &audio, 0), 0);
    ASSERT_NE(audio.rates, nullptr);
    EXPECT_EQ(audio.rates[2].rate, 32000.0);
    Host::Free(audio.rates);
    // The export settings: the block is made with the editor's memory and the dialog edits it.
    prmhost::SettingsRecord settings{nullptr};
    {
        nolui::ScriptedRunner runner;
        runner.ThenEnd(IDOK);
        ASSERT_EQ(entry_(prmhost::kShowSettings, Host::Get().Parms(), &settings, 0), 0);
        ASSERT_EQ(runner.Captions().size(), 1u);
    }
    ASSERT_NE(settings.settings, nullptr);
    EXPECT_EQ(settings.settings->size, 1568);
    Host::Free(settings_);
    settings_ = settings.settings;
    settings_->auto_start = 1;
    const std::string out = (dir_ / "session.m2v").string();
    ASSERT_EQ(ExportW(out), 0);
    ExpectPictures(out);
    ExpectSound((dir_ / "session.mpa").string(), 2);
}

}  // namespace
