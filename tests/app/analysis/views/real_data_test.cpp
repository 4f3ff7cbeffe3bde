// The bit allocation and inverse pulldown windows over files that real encodes made through the
// encoder server, on the offscreen platform, judged by ffprobe:
// - a two-pass VBR encode of a photograph panned with film grain: the window plans over its
//   information file and stores the plan ("Clean"); a range capped low, a range locked and a
//   higher average are stored, and the next encode pass codes them (the capped range shrinks,
//   the locked one keeps its size, the rest grows);
// - a film clip telecined by ffmpeg with an edit that breaks the cadence, analysed with its
//   pulldown information file: "Apply" puts a point at the break, the report's detected column
//   shows the 3:2 pattern, and after OK the encode repeats fields in that cadence.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AnalysisViews.h"
#include "PulldownTool.h"
#include "VbrTool.h"
#include "gui_test.h"
#include "platform/ui/qt/backend.h"
#include "platform/ui/queue.h"
#include "real_encode_support.h"

namespace {

using analysis::PulldownTool;
using analysis::VbrTool;
using real_encode::Ok;
using real_encode::SetName;
using real_encode::Shell;

const char* kImage = "/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The coded pictures' sizes in coding order, as ffprobe's parser splits the stream.
std::vector<int64_t> PictureSizes(const std::string& path) {
    std::vector<int64_t> sizes;
    for (const std::string& line : Lines(
             Shell("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" +
                   path + "'")))
        if (!line.empty()) sizes.push_back(std::atoll(line.c_str()));
    return sizes;
}

int64_t Sum(const std::vector<int64_t>& sizes, int from, int to) {
    int64_t s = 0;
    for (int i = from; i < to && i < int(sizes.size()); ++i) s += sizes[size_t(i)];
    return s;
}

// The photograph panned and zoomed with film grain (`frames` frames at `rate`), then `tail`.
std::string Photograph(int frames, const char* rate, int pan_from) {
    return "scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720,"
           "noise=alls=60:allf=u,gblur=sigma=1.5,"
           "zoompan=z='1.3+0.002*on':x='(iw-iw/zoom)*(0.5+0.48*sin((on+" +
           std::to_string(pan_from) + ")*0.05))':y='(ih-ih/zoom)/2':d=" + std::to_string(frames) +
           ":s=704x480:fps=" + rate +
           ",noise=alls=14:allf=t,scale=352:240:flags=area,trim=end_frame=" +
           std::to_string(frames);
}

class RealAnalysis : public real_encode::EncodeFixture {
  protected:
    void SetUp() override {
        if (!Ok("ffmpeg -version") || !std::filesystem::exists(kImage))
            GTEST_SKIP() << "needs ffmpeg and " << kImage;
        ASSERT_TRUE(analysis::views::Registered());
        EncodeFixture::SetUp();
    }

    // An item made from the clip, set for a CBR elementary stream of 352 x 240 pictures.
    JobItem& Item(const std::string& clip) {
        JobItem& item = EncodeFixture::Item(clip);
        item.ve_CBR_brate_avg_idx = 5000;
        return item;
    }

    // Shows the tool in a window (the view runs its dialog's start).
    static std::unique_ptr<nolui::qt::DialogWindow> Show(nolui::DialogModel& tool) {
        auto window = nolui::qt::MakeWindow(tool);
        tool.Begin(nullptr);
        window->show();
        window->adjustSize();
        window->layout()->activate();
        QApplication::processEvents();
        return window;
    }
};

// ---- Bit allocation ----

// The time code word of the picture coded at `index`.
uint32_t TimecodeOfPicture(INolVinfo& vinfo, int index) {
    NolVInfoPic pic{};
    EXPECT_EQ(vinfo.VinfoPicGet(index, &pic), S_OK) << index;
    return TimeCodeToWord(pic.tc);
}

// The average bytes of a GOP over GOPs [g0, g1) (coding order, `gop` pictures a GOP).
double GopAverage(const std::vector<int64_t>& sizes, int gop, int g0, int g1) {
    return double(Sum(sizes, g0 * gop, g1 * gop)) / double(g1 - g0);
}

TEST_F(RealAnalysis, BitAllocationPlannedAndShapedInTheWindowIsCodedByTheNextPass) {
    constexpr int kFrames = 240, kGop = 15;
    const std::string clip = dir_ / "photo.avi";
    ASSERT_TRUE(Ok("ffmpeg -nostdin -y -loop 1 -i '" + std::string(kImage) + "' -vf \"" +
                   Photograph(kFrames, "30000/1001", 0) +
                   "\" -r 30000/1001 -c:v rawvideo -pix_fmt bgr24 '" + clip + "'"));
    JobItem& item = Item(clip);
    item.ve_exec_mode = VE_EXEC_MODE_VBR;
    item.ve_VBR_pass = 1;
    item.ve_VBR_brate_avg_idx = 1200000 / 400;
    item.ve_VBR_brate_max_idx = 2400000 / 400;
    item.ve_VBR_brate_min_idx = 0;
    item.ve_GOP_cnt = kGop;
    item.vi_file_enable = 1;
    const std::string vaf = dir_ / "photo.vaf";
    SetName(item.vi_filename, vaf);
    const std::string first_stream = dir_ / "first.m2v";
    SetName(item.vid_file0, first_stream);
    std::vector<std::string> passes;
    ASSERT_TRUE(Encode(item, &passes));
    EXPECT_EQ(passes, (std::vector<std::string>{"1/2", "2/2"}));
    const std::vector<int64_t> first = PictureSizes(first_stream);
    ASSERT_EQ(first.size(), size_t(kFrames));

    ASSERT_NE(nol.vinfo, nullptr);
    std::string why;
    ASSERT_TRUE(analysis::OpenItemVinfo(*nol.vinfo, item, why)) << why;
    const auto vaf_bytes = [&] {
        std::ifstream f(vaf, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    const std::string analysed = vaf_bytes();
    {
        analysis::ToolContext context;
        context.item = &item;
        context.kind = analysis::ToolKind::kVbr;
        VbrTool tool(context, *nol.vinfo, nolui::GuiQueue());
        auto window = Show(tool);
        ASSERT_TRUE(tool.Model().IsOpen()) << tool.Model().Problem();
        EXPECT_EQ(tool.Model().Shape().frames_all, kFrames);
        EXPECT_EQ(tool.Model().Shape().gop_length, kGop);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return tool.Text(VbrTool::kStatus) == u"Clean"; }, 60000));
        EXPECT_EQ(tool.Model().PlansStored(), 1);
        ASSERT_TRUE(tool.Click(VbrTool::kBack10m + 7));  // +GOP
        QApplication::processEvents();
        EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "vbr-real-first-plan").empty());

        // GOPs 2 and 3 capped at 500,000 bit/s, In and Out dropped onto their fields.
        Cvbr& model = tool.Model();
        const auto drop = [&](int field, uint32_t tc) {
            tool.Target().Post(analysis::kTimecodeSet, WPARAM(field), LPARAM(tc));
            nolui::GuiQueue().Pump();
            EXPECT_EQ(tool.FieldText(field), analysis::TimecodeText(tc));
        };
        drop(VbrTool::kIn, TimecodeOfPicture(*nol.vinfo, 2 * kGop));
        drop(VbrTool::kOut, TimecodeOfPicture(*nol.vinfo, 4 * kGop - 1));
        ASSERT_TRUE(tool.Type(VbrTool::kLocalMin + 1, u"400"));
        ASSERT_TRUE(tool.LeaveFocus(VbrTool::kLocalMin + 1));
        ASSERT_TRUE(tool.Type(VbrTool::kLocalMax + 1, u"500000"));
        ASSERT_TRUE(tool.LeaveFocus(VbrTool::kLocalMax + 1));
        ASSERT_TRUE(tool.Click(VbrTool::kLocalSet));
        EXPECT_EQ(model.LocalFailure(), "");
        // GOPs 9 and 10 locked at what the first pass coded.
        drop(VbrTool::kIn, TimecodeOfPicture(*nol.vinfo, 9 * kGop));
        drop(VbrTool::kOut, TimecodeOfPicture(*nol.vinfo, 11 * kGop - 1));
        ASSERT_TRUE(tool.Click(VbrTool::kLocalLock));
        EXPECT_EQ(model.LocalFailure(), "");
        // A higher maximum and average for the rest.
        ASSERT_TRUE(tool.Type(VbrTool::kMax + 1, u"4000000"));
        ASSERT_TRUE(tool.LeaveFocus(VbrTool::kMax + 1));
        ASSERT_TRUE(tool.Type(VbrTool::kAvg + 1, u"2000000"));
        ASSERT_TRUE(tool.LeaveFocus(VbrTool::kAvg + 1));
        EXPECT_EQ(item.ve_VBR_brate_avg_idx, 2000000 / 400);
        EXPECT_EQ(item.ve_VBR_brate_max_idx, 4000000 / 400);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return tool.Text(VbrTool::kStatus) == u"Clean" && model.PlansStored() >= 2; },
            60000));
        ASSERT_TRUE(tool.Click(VbrTool::kToStart));
        model.MoveToSlider(2 * kGop);
        tool.ModelChanged();
        QApplication::processEvents();
        EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "vbr-real-local-bit-rate").empty());
        ASSERT_TRUE(tool.Click(VbrTool::kModeQuantiser));
        QApplication::processEvents();
        EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "vbr-real-local-quantiser").empty());
        tool.Finish();
    }
    EXPECT_NE(nol.vinfo->VinfoOpened(), S_OK);  // the window closed the file
    EXPECT_NE(vaf_bytes(), analysed);           // plans and ranges stored

    // The next run reads the file: one encode pass, no analysis.
    const std::string second_stream = dir_ / "second.m2v";
    SetName(item.vid_file0, second_stream);
    passes.clear();
    ASSERT_TRUE(Encode(item, &passes));
    EXPECT_EQ(passes.size(), 1u);
    const std::vector<int64_t> second = PictureSizes(second_stream);
    ASSERT_EQ(second.size(), size_t(kFrames));
    EXPECT_EQ(
        Shell("ffmpeg -nostdin -v error -err_detect explode -i '" + second_stream + "' -f null -"),
        "");
    // A GOP of 30 fields at 500,000 bit/s is 31,281 bytes; headers and the buffer's slack aside.
    const double capped_first = GopAverage(first, kGop, 2, 4);
    const double capped = GopAverage(second, kGop, 2, 4);
    EXPECT_LT(capped, 500000.0 / 8 * kGop / (30000.0 / 1001) * 1.25);
    EXPECT_LT(capped, capped_first * 0.6);
    const double locked_first = GopAverage(first, kGop, 9, 11);
    const double locked = GopAverage(second, kGop, 9, 11);
    EXPECT_NEAR(locked / locked_first, 1.0, 0.2);
    const double rest_first = (GopAverage(first, kGop, 4, 9) + GopAverage(first, kGop, 11, 16)) / 2;
    const double rest = (GopAverage(second, kGop, 4, 9) + GopAverage(second, kGop, 11, 16)) / 2;
    EXPECT_GT(rest, rest_first * 1.3);
    // The whole stream keeps to the new average: 2,000,000 bit/s over 240 pictures.
    EXPECT_NEAR(double(Sum(second, 0, kFrames)), 2000000.0 / 8 * kFrames / (30000.0 / 1001),
                2000000.0 / 8 * kFrames / (30000.0 / 1001) * 0.05);
}

// ---- Inverse pulldown ----

// 40 film frames telecined (50 frames, cut from a longer run), then an edit into another pan whose
// first telecined frame is cut away (50 frames): the cadence moves by two fields at field 100.
constexpr int kBreakField = 100;

// Makes the clip at `path` (an AVI file of raw 29.97 frames): each part telecined on its own
// (both pans keep moving: a still stretch has no repeats to tell the cadence by)
// into raw frames, the parts joined byte by byte, so that no frame is dropped or repeated.
bool MakeTelecinedClip(const std::string& path) {
    const std::string tc = "telecine=first_field=t:pattern=23";
    const auto part = [&](const std::string& out, int film, int pan_from, const char* cut) {
        return Ok("ffmpeg -nostdin -y -loop 1 -i '" + std::string(kImage) + "' -vf \"" +
                  Photograph(film, "24000/1001", pan_from) + "," + tc + cut +
                  ",format=bgr24\" -frames:v 50 -f rawvideo '" + out + "'");
    };
    const std::string a = path + ".a.rgb", b = path + ".b.rgb";
    if (!part(a, 50, 40, "") || !part(b, 41, 300, ",trim=start_frame=1")) return false;
    {
        std::ofstream joined(path + ".rgb", std::ios::binary);
        for (const std::string& p : {a, b}) joined << std::ifstream(p, std::ios::binary).rdbuf();
    }
    return Ok("ffmpeg -nostdin -y -f rawvideo -pix_fmt bgr24 -s 352x240 -r 30000/1001 -i '" + path +
              ".rgb' -c:v rawvideo '" + path + "'");
}

// The field (from the item's first) of a list row.
int FieldOf(const JobItem& item, const I32State& row) {
    const TimeConverter& conv = *item.cur_conv;
    return 2 * (conv.TimeCodeToFrames(TimeCodeToWord(row.tc)) -
                conv.TimeCodeToFrames(TimeCodeToWord(item.xe_TCi))) +
           row.field_idx;
}

// The first field of each coded picture that repeats a field, from ffprobe's repeat_pict, and
// the fields the pictures cover.
struct Cadence {
    std::vector<int> repeats;
    int pictures = 0;
    int fields = 0;
};
Cadence CodedCadence(const std::string& path) {
    Cadence c;
    for (const std::string& line : Lines(Shell(
             "ffprobe -v error -show_entries frame=repeat_pict -of csv=p=0 '" + path + "'"))) {
        if (line.empty()) continue;
        const int repeat = std::atoi(line.c_str());
        if (repeat) c.repeats.push_back(c.fields);
        c.fields += 2 + repeat;
        ++c.pictures;
    }
    return c;
}

TEST_F(RealAnalysis, PulldownListRebuiltAtTheBreakIsCodedAfterOk) {
    const std::string clip = dir_ / "film.avi";
    ASSERT_TRUE(MakeTelecinedClip(clip));
    ASSERT_EQ(std::filesystem::file_size(clip + ".rgb"), 100u * 352 * 240 * 3);
    JobItem& item = Item(clip);
    item.ve_CBR_brate_avg_idx = 3000000 / 400;
    item.ve_top_first = 1;
    item.ve_i32_pulldown = 1;
    item.ve_i32_pulldown_auto_rebuild = 0;
    item.ve_i32_file_enable = 1;
    SetName(item.ve_i32_filename, dir_ / "film.i32");
    SetName(item.vid_file0, dir_ / "detected.m2v");
    ASSERT_TRUE(Encode(item));
    ASSERT_TRUE(std::filesystem::exists(dir_ / "film.i32"));
    ASSERT_NE(nol.pdn, nullptr);

    analysis::ToolContext context;
    context.item = &item;
    context.kind = analysis::ToolKind::kPulldown;
    context.pulldown_file = true;
    PulldownTool tool(context, nol.pdn);
    auto window = Show(tool);
    ASSERT_TRUE(tool.Model().FileOpen());
    ASSERT_TRUE(tool.Enabled(PulldownTool::kApply));
    ASSERT_TRUE(tool.Click(PulldownTool::kApply));
    const std::vector<I32State> rows = tool.Model().List().Rows();
    std::string listed;
    for (int r = 0; r < tool.Model().List().RowCount(); ++r)
        listed +=
            tool.Model().List().TimecodeText(r) + " " + tool.Model().List().PhaseText(r) + "\n";
    // A point at the break (the detection confirms a cadence some fields after it).
    bool at_break = false;
    for (const I32State& row : rows) {
        const int f = FieldOf(item, row);
        at_break |=
            f >= kBreakField - 2 && f <= kBreakField + 12 && row.phase >= 1 && row.phase <= 5;
    }
    EXPECT_TRUE(at_break) << listed;
    EXPECT_EQ(tool.RowCount(PulldownTool::kList), size_t(rows.size()));
    QApplication::processEvents();
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "pulldown-real-applied").empty());

    // The report's detected column: repeated fields (B3 or D3) every fifth field, before the
    // break on one phase, after it on another.
    const PulldownReport report = tool.Model().Detail();
    ASSERT_TRUE(report.ok());
    std::set<int> phase_before, phase_after;
    int field = 0;
    for (const std::string& line : Lines(report.text)) {
        if (line.size() < 20 || line[5] != ':' || line[14] != '.') continue;
        const size_t bar = line.rfind('|');
        ASSERT_NE(bar, std::string::npos) << line;
        const std::string sd = line.substr(bar + 2, 2);
        if (sd == "B3" || sd == "D3") {
            const int first = field - 2;  // the picture's first field
            if (first >= 20 && first < kBreakField - 12) phase_before.insert(first % 5);
            if (first >= kBreakField + 20 && first < 180) phase_after.insert(first % 5);
        }
        ++field;
    }
    EXPECT_EQ(field, 200);
    EXPECT_EQ(phase_before.size(), 1u) << report.text;
    EXPECT_EQ(phase_after.size(), 1u) << report.text;
    EXPECT_NE(phase_before, phase_after) << report.text;
    analysis::Cdump dump(report.text);
    auto shown = Show(dump);
    EXPECT_FALSE(nolui::qt::test::Grab(shown.get(), "pulldown-real-report").empty());
    dump.Finish();

    // OK writes the list into the item; the next encode codes its cadence.
    ASSERT_TRUE(tool.Click(IDOK));
    tool.Finish();
    EXPECT_EQ(item.ve_i32_cnt, int(rows.size()));
    item.ve_i32_file_enable = 0;
    const std::string coded = dir_ / "coded.m2v";
    SetName(item.vid_file0, coded);
    ASSERT_TRUE(Encode(item));
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -err_detect explode -i '" + coded + "' -f null -"),
              "");
    const Cadence c = CodedCadence(coded);
    EXPECT_EQ(c.fields, 200);
    EXPECT_LE(c.pictures, 82);  // 80 film frames (a picture more at each end of a cadence)
    std::set<int> coded_before, coded_after;
    for (int f : c.repeats) {
        if (f >= 20 && f < kBreakField - 12) coded_before.insert(f % 5);
        if (f >= kBreakField + 20 && f < 180) coded_after.insert(f % 5);
    }
    EXPECT_EQ(coded_before, phase_before);
    EXPECT_EQ(coded_after, phase_after);
}

}  // namespace
