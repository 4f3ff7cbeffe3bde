// Journeys through the Encoder setting dialog on a real X display with a window manager
// (with-window-manager.sh; they run on the offscreen platform too): the aspect ratio and the DVD
// frame the dialog and its Area setting show are what the next run codes, for an item run before,
// an item of a saved list and a frame rate clicked.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "journey.h"

namespace {

using namespace journey;

constexpr int kWidth = 1501, kHeight = 1502, kArea = 1131, kAreaDestination = 1515;
constexpr int k25 = 1089, k2997 = 1090;
constexpr int kForDvd = 1069, kMpeg1 = 1070, kVcd = 1072, kSystem = 1079;
constexpr int kAspectRadios[] = {1118, 1119, 1120, 1121};  // SAR 1:1, 4:3, 16:9, 2.21:1
constexpr const char* kAspectNames[] = {"1:1", "4:3", "16:9", "2.21:1"};

// The aspect ratio radio that is selected ("none" when none is).
std::string SelectedAspect() {
    std::string selected = "none";
    for (int i = 0; i < 4; ++i)
        if (auto* b = Journey::ControlAs<QAbstractButton>(kAspectRadios[i]); b && b->isChecked())
            selected = selected == "none" ? kAspectNames[i] : selected + "+" + kAspectNames[i];
    return selected;
}

bool SettingUp() {
    return Journey::Modal() && Journey::Control(kAspectRadios[0]) &&
           Journey::Control(kAspectRadios[0])->isVisible();
}

// Opens the setting dialog of item `row` with Enter, runs `steps` there (the last ends it).
bool InSettingDialogOf(Journey& j, int row, std::vector<Journey::Step> steps) {
    j.ClickRow(row);
    steps.insert(steps.begin(), [] { return SettingUp(); });
    steps.push_back([] { return Journey::Modal() == nullptr; });
    return Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); }, std::move(steps));
}

// The same for the first item and one step.
void InSettingDialog(Journey& j, const std::function<void()>& in_dialog) {
    ASSERT_TRUE(InSettingDialogOf(j, 0, {[&] {
                                      in_dialog();
                                      return true;
                                  }}));
}

// Encodes the list into `output`, which an earlier run of the journey may have left.
void EncodeAfresh(Journey& j, const fs::path& output) {
    fs::remove(output);
    ASSERT_TRUE(EncodeTo(j, output));
}

struct RunRow {
    const char* name;
    int mode;    // the output mode's radio
    int aspect;  // index into kAspectRadios
};

// An item run as `row` says, then opened again and made a DVD item: the dialog shows the aspect
// ratio in both modes, and the DVD stream is coded with it. (An MPEG-1 run stores its pel-aspect
// code in the item.)
void ExpectTheAspectRatioShownAfterAnMpeg1Run(const RunRow& row) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 6, true});
    ASSERT_TRUE(j.Start({clip.string()}));
    const fs::path output = j.Work() / "clip.mpg";
    const std::string aspect = kAspectNames[row.aspect];
    std::string as_run, as_dvd;
    InSettingDialog(j, [&] {
        Journey::Click(Journey::Control(row.mode));
        Journey::Click(Journey::Control(kSystem));
        Journey::Click(Journey::Control(kAspectRadios[row.aspect]));
        Journey::Click(Journey::Control(IDOK));
    });
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EncodeAfresh(j, output);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_EQ(Probe(output, "stream=codec_name", "v:0"), "mpeg1video\n");
    InSettingDialog(j, [&] {
        as_run = SelectedAspect();
        Journey::Click(Journey::Control(kForDvd));
        QApplication::processEvents();
        as_dvd = SelectedAspect();
        Journey::Screenshot(Journey::Modal(), "journey-setting-aspect",
                            std::string("dvd-after-") + row.name + "-run");
        Journey::Click(Journey::Control(IDOK));
    });
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_EQ(as_run, aspect) << "the item as it was run";
    EXPECT_EQ(as_dvd, aspect) << "the same item made a DVD item";
    EncodeAfresh(j, output);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_EQ(Probe(output, "stream=codec_name,display_aspect_ratio", "v:0"),
              "mpeg2video\n" + aspect + "\n");
}

TEST(Journeys, AnItemRunAsAVideoCdShowsItsAspectRatioWhenMadeADvdItem) {
    ExpectTheAspectRatioShownAfterAnMpeg1Run({"vcd", kVcd, 1});
}

TEST(Journeys, AWideItemRunAsMpeg1ShowsItsAspectRatioWhenMadeADvdItem) {
    ExpectTheAspectRatioShownAfterAnMpeg1Run({"mpeg1", kMpeg1, 2});
}

// A saved list whose items carry an MPEG-1 run's aspect code (a Video CD item at 4:3, an MPEG-1
// item at 16:9): the setting dialog shows the ratio, and again once the item is made a DVD item.
TEST(Journeys, AListItemWithAnMpeg1AspectCodeShowsItsAspectRatio) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 6, true});
    const struct {
        const char* title;
        int xe_exec_mode, ve_mpeg1, ve_ASR;
        const char* aspect;
    } rows[] = {{"vcd", 4, 1, 12, "4:3"}, {"mpeg1", 3, 1, 6, "16:9"}};
    std::string list = "; Veltrane Encoder Lumo -- Encoder Control List\n\n";
    for (const auto& row : rows)
        list += std::string("[item]\ntitle=") + row.title +
                "\nvid_file0=" + (j.Work() / row.title).string() +
                ".mpg\nxe_exec_mode=" + std::to_string(row.xe_exec_mode) +
                "\nve_mpeg1=" + std::to_string(row.ve_mpeg1) +
                "\nve_DVD=0\nve_ASR=" + std::to_string(row.ve_ASR) +
                "\nve_frate_idx=4\nve_w=352\nve_h=240\nae_sample_freq=44100\n"
                "xe_file_enable=1\n\n[file]\nvid.path=" +
                clip.string() +
                "\nvid.guid={C4A71434-A6B2-4786-A440-C0702369916A}\nvid.duration=6006/30000\n"
                "vid.frate=30000/1001\nvid.width=176\nvid.step=528\nvid.height=144\n"
                "vid.origin=2\nvid.format=2\nvid.out_p=24024\n\n";
    const fs::path file = j.Work() / "run.ecl";
    std::ofstream(file) << list;
    ASSERT_TRUE(j.Start({"-ecl", file.string()}));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(rows[i].title);
        std::string loaded, as_dvd;
        ASSERT_TRUE(InSettingDialogOf(j, i, {[&] {
                                          loaded = SelectedAspect();
                                          Journey::Click(Journey::Control(kForDvd));
                                          QApplication::processEvents();
                                          as_dvd = SelectedAspect();
                                          Journey::Click(Journey::Control(IDCANCEL));
                                          return true;
                                      }}));
        EXPECT_EQ(loaded, rows[i].aspect) << "as loaded";
        EXPECT_EQ(as_dvd, rows[i].aspect) << "made a DVD item";
    }
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// A DVD item of each source around the 712-pixel edge: the person clicks the frame rate (25 or
// 29.97, the one selected already or the other), then opens the Area setting. The frame the
// setting dialog shows is the Area setting's destination, stays so after Area and OK, and is the
// frame the stream is coded at. (The item's width is the source's in whole macroblocks, so a
// 718-pixel source is a 704-pixel item.)
TEST(Journeys, EachDvdItemIsCodedAtTheFrameTheDialogAndTheAreaSettingShow) {
    const struct Row {
        const char* name;
        const char* size;
        const char* rate;
        int rate_radio;     // the frame rate clicked
        const char* frame;  // the DVD frame
    } rows[] = {{"ntsc640", "640x360", "30000/1001", k2997, "704 x 480"},
                {"ntsc704", "704x480", "30000/1001", k2997, "704 x 480"},
                {"ntsc718", "718x480", "30000/1001", k2997, "704 x 480"},
                {"ntsc720", "720x480", "30000/1001", k2997, "720 x 480"},
                {"pal640", "640x360", "25", k25, "704 x 576"},
                {"pal704", "704x576", "25", k25, "704 x 576"},
                {"pal720", "720x576", "25", k25, "720 x 576"}};
    Journey j;
    std::vector<std::string> clips;
    for (const Row& row : rows) {
        const fs::path clip = j.Work() / (std::string(row.name) + ".mp4");
        ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0xE0E0E0:size=" +
                        std::string(row.size) + ":rate=" + row.rate +
                        " -frames:v 3 -c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'"),
                  "");
        clips.push_back(clip.string());
    }
    ASSERT_TRUE(j.Start(clips));
    auto shown = [] {
        auto* w = Journey::ControlAs<QLineEdit>(kWidth);
        auto* h = Journey::ControlAs<QLineEdit>(kHeight);
        return w && h ? (w->text() + " x " + h->text()).toStdString() : std::string("none");
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        std::string in_dialog, in_area, after_area;
        bool rate_chosen = false;
        ASSERT_TRUE(InSettingDialogOf(
            j, int(i),
            {[&] {
                 // (once the dialog has done what it does on opening, as a person's click
                 // comes)
                 Journey::Settle();
                 Journey::Click(Journey::Control(rows[i].rate_radio));
                 return true;
             },
             [&] {
                 rate_chosen = Journey::ControlAs<QAbstractButton>(rows[i].rate_radio)->isChecked();
                 in_dialog = shown();
                 Journey::Later([] { Journey::Click(Journey::Control(kArea)); });
                 return true;
             },
             [&] {
                 auto* size = Journey::ControlAs<QLabel>(kAreaDestination);
                 if (!size || !size->isVisible()) return false;
                 in_area = size->text().toStdString();
                 if (i == 0 || i == 4)
                     Journey::Screenshot(Journey::Modal(), "journey-area-setting", rows[i].name);
                 Journey::Click(Journey::Control(IDOK));
                 return true;
             },
             [&] {
                 if (Journey::Control(kAreaDestination) || !Journey::Control(kWidth)) return false;
                 after_area = shown();
                 Journey::Click(Journey::Control(IDOK));
                 return true;
             }}));
        EXPECT_TRUE(rate_chosen);
        EXPECT_EQ(in_dialog, rows[i].frame) << "the setting dialog";
        EXPECT_EQ(in_area, rows[i].frame) << "the Area setting";
        EXPECT_EQ(after_area, rows[i].frame) << "the setting dialog after the Area setting";
    }
    const fs::path last = j.Work() / (std::string(std::rbegin(rows)->name) + ".mpv");
    ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_F5); },
                                {[&] { return Journey::Modal() == nullptr && fs::exists(last); }},
                                120s));
    for (const Row& row : rows) {
        std::string frame =
            Probe(j.Work() / (std::string(row.name) + ".mpv"), "stream=width,height", "v:0");
        if (const size_t nl = frame.find('\n'); nl != std::string::npos)
            frame.replace(nl, 1, " x ");
        while (!frame.empty() && frame.back() == '\n') frame.pop_back();
        EXPECT_EQ(frame, row.frame) << row.name << ": the stream";
    }
}

}  // namespace
