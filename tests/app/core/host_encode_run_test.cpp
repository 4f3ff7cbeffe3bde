// One file encoded for a host program from start to end: the host's importer (the fake importer
// class, registered by the build) serves frames and sound, NolDoEncode runs the encoding dialog
// headless, and ffmpeg and ffprobe judge what it wrote. Refusals reach the user through the
// application tracer with their texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "EncodeDialog.h"
#include "JobItem.h"
#include "NolDialogs.h"
#include "NolLumo.h"
#include "TemplateStore.h"
#include "fake_importer.h"
#include "lumo_test_support.h"
#include "shell.h"

namespace {

using lumo_test::CLSID_FakeImporter;
using lumo_test::FakeFile;
using lumo_test::FakeJournal;

using nol_test::Shell;

std::string StrictDecode(const std::string& path) {
    return Shell("ffmpeg -nostdin -v error -err_detect explode -i '" + path + "' -f null -");
}

// The entries of the file's streams, one line per stream with its values joined by ','.
std::string Probe(const std::string& path, const std::string& entries) {
    const std::string raw = Shell("ffprobe -v error -count_frames -show_entries " + entries +
                                  " -of default=nw=1:nk=1 '" + path + "'");
    std::string out;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        const std::string line = raw.substr(start, end - start);
        if (!line.empty()) out += (out.empty() ? "" : ",") + line;
        start = end + 1;
    }
    return out;
}

// The encoding dialog without a window, as the program runs it headless.
class HeadlessSeam final : public lumo::DialogSeam {
  public:
    int Run(const lumo::DialogCall& call) override {
        kinds.push_back(call.kind);
        if (call.kind != lumo::DialogKind::kEncode) return lumo::kDialogNotRun;
        return lumo::RunEncodeHeadless(*reinterpret_cast<JobItem*>(call.item),
                                       call.use_key_frame ? 1 : 0);
    }
    std::vector<lumo::DialogKind> kinds;
};

class HostEncodeRun : public ::testing::Test {
  protected:
    void SetUp() override {
        reg_ = std::make_unique<lumo_test::ScopedRegistry>(true);
        ASSERT_EQ(NolInitialize(), S_OK);
        old_seam_ = lumo::SetDialogSeam(&seam_);
        // The last used parameter set the host's encodes start from: a small CBR elementary
        // stream with Layer II sound in a file of its own.
        JobItem prev;
        prev.xe_exec_mode = XE_EXEC_MODE_ES;
        prev.ve_exec_mode = VE_EXEC_MODE_CBR;
        prev.ve_CBR_brate_avg_idx = 20000;
        prev.ve_DVD = 0;
        prev.ve_ofs_lines = 0;
        prev.xe_file_enable = 1;
        prev.vi_file_enable = 0;
        prev.ve_i32_file_enable = 0;
        prev.ae_file_enable = 1;
        prev.ae_exec_mode = AE_EXEC_MODE_MPG;
        prev.ae_mpg_mode = AE_MPG_MODE_STEREO;
        prev.ae_mpg_brate_idx = 6;
        prev.ae_extra_video_frames = 0;
        ASSERT_EQ(SaveItemAsPrevious(prev), 0);
        std::memset(&control_, 0, sizeof control_);
        control_.size = sizeof control_;
        control_.auto_start = 1;
    }
    void TearDown() override {
        lumo::SetDialogSeam(old_seam_);
        NolTerminate();
        reg_.reset();
    }

    std::string Serve(const std::string& name, const FakeFile& file) {
        const std::string path = dir_ / name;
        auto& j = FakeJournal::Get();
        std::lock_guard<std::mutex> g(j.m);
        j.files[path] = file;
        return path;
    }

    static FakeFile Host() {
        FakeFile f;
        f.width = 352;
        f.height = 240;
        f.frames = 60;
        f.length = 96096;  // 60 frames at 30000/1001 and 48 kHz
        return f;
    }

    HRESULT Encode(const std::string& source, const std::string& output) {
        return NolDoEncode(nullptr, Utf8ToUtf16(source).c_str(), Utf8ToUtf16(output).c_str(),
                           &control_, CLSID_FakeImporter);
    }

    std::unique_ptr<lumo_test::ScopedRegistry> reg_;
    lumo_test::ScratchDir dir_;
    HeadlessSeam seam_;
    lumo::DialogSeam* old_seam_ = nullptr;
    EncoderControl control_;
};

TEST_F(HostEncodeRun, AutoStartEncodesTheHostsFramesAndSound) {
    const std::string src = Serve("host.avi", Host());
    const std::string list = dir_ / "job.ecl";
    control_.ecl_out = 1;
    u16copy(control_.ecl_file_out, 260, Utf8ToUtf16(list));
    ASSERT_EQ(Encode(src, dir_ / "out.m2v"), S_OK);
    EXPECT_EQ(seam_.kinds, std::vector<lumo::DialogKind>{lumo::DialogKind::kEncode});
    const std::string video = dir_ / "out.m2v";
    EXPECT_EQ(StrictDecode(video), "");
    EXPECT_EQ(Probe(video, "stream=codec_name,width,height,r_frame_rate,nb_read_frames"),
              "mpeg2video,352,240,30000/1001,60");
    const std::string audio = dir_ / "out.mpa";
    EXPECT_EQ(StrictDecode(audio), "");
    EXPECT_EQ(Probe(audio, "stream=codec_name,sample_rate,channels"), "mp2,48000,2");
    // The list written after the run names the output and the host's source.
    const std::string text = lumo_test::ReadText(list);
    EXPECT_NE(text.find(video), std::string::npos);
    EXPECT_NE(text.find(src), std::string::npos);
}

TEST_F(HostEncodeRun, ASourceWithoutSoundBecomesAVideoStream) {
    FakeFile file = Host();
    file.audio = false;
    const std::string src = Serve("silent.avi", file);
    ASSERT_EQ(Encode(src, dir_ / "silent.m2v"), S_OK);
    EXPECT_EQ(StrictDecode(dir_ / "silent.m2v"), "");
    EXPECT_EQ(Probe(dir_ / "silent.m2v", "stream=codec_type,nb_read_frames"), "video,60");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "silent.mpa"));
}

TEST_F(HostEncodeRun, RefusalsAreShownWithTheirTexts) {
    lumo_test::RecordingBoxes boxes;
    const struct {
        const char* name;
        Frac32u frate;
        LONG rate;
        const char* text;
    } cases[] = {
        {"fifty.avi", {50, 1}, 48000, "Frame rate 50 is not supported."},
        {"low.avi", {25, 1}, 22050, "Sampling rate 22050 is not supported."},
    };
    for (const auto& c : cases) {
        FakeFile file = Host();
        file.frate = c.frate;
        file.rate = c.rate;
        const std::string src = Serve(c.name, file);
        EXPECT_EQ(Encode(src, dir_ / "x.m2v"), E_INVALIDARG);
        ASSERT_FALSE(boxes.boxes().empty());
        EXPECT_NE(boxes.boxes().back().text.find(c.text), std::string::npos) << c.text;
    }
    EXPECT_TRUE(seam_.kinds.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.m2v"));
    EXPECT_EQ(NolDoEncode(nullptr, u"/a.avi", u"/b.m2v", nullptr, CLSID_FakeImporter), E_POINTER);
}

}  // namespace
