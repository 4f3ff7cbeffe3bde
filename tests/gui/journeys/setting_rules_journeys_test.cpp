// Journeys through the Encoder setting dialog's rules: the DVD frame width is one rule (the
// dialog, the Area setting, a new item and the stream agree), and the information file a
// multipass pane ticked is taken back by a one-pass pane.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <string>

#include "journey.h"

namespace {

using namespace journey;

constexpr int kWidth = 1501, kArea = 1131, kAreaDestination = 1515, kInfoFile = 1044,
              kMultipassVbr = 1075, kOnePassCbr = 1074;

bool Checked(int id) {
    auto* b = Journey::ControlAs<QAbstractButton>(id);
    return b && b->isChecked();
}

// A 640x360 clip's DVD item: the dialog shows 704, the Area setting shows a 704 x 480
// destination, Area then OK keeps 704, and the stream is 704 wide with the picture filling it.
TEST(Journeys, TheDvdWidthTheDialogShowsIsTheAreaSettingsAndTheStreams) {
    Journey j;
    const fs::path clip = LightClip(j, "wide.mp4", "640x360");
    ASSERT_TRUE(j.Start({clip.string()}));
    int shown = 0, after_area = 0;
    std::string destination;
    ASSERT_TRUE(Journey::During(
        [&] { EnterOnFirstRow(j); },
        {[&] {
             if (!Journey::Modal() || !Journey::Control(kWidth)) return false;
             shown = Journey::ControlAs<QLineEdit>(kWidth)->text().toInt();
             Journey::Later([] { Journey::Click(Journey::Control(kArea)); });
             return true;
         },
         [&] {
             auto* size = Journey::ControlAs<QLabel>(kAreaDestination);
             if (!size || !size->isVisible()) return false;
             destination = size->text().toStdString();
             Journey::Screenshot(Journey::Modal(), "journey-area-setting", "dvd-704");
             Journey::Click(Journey::Control(IDOK));
             return true;
         },
         [&] {
             if (Journey::Control(kAreaDestination) || !Journey::Control(kWidth)) return false;
             after_area = Journey::ControlAs<QLineEdit>(kWidth)->text().toInt();
             Journey::Screenshot(Journey::Modal(), "journey-frame-size", "dvd-after-area");
             Journey::Click(Journey::Control(IDOK));
             return true;
         },
         [] { return Journey::Modal() == nullptr; }}));
    EXPECT_EQ(shown, 704);
    EXPECT_EQ(destination, "704 x 480");
    EXPECT_EQ(after_area, 704);
    const fs::path output = j.Work() / "wide.mpv";
    ASSERT_TRUE(EncodeTo(j, output));
    const EdgeLight c = EdgesOf(output);
    EXPECT_EQ(c.width, 704);
    EXPECT_EQ(c.height, 480);
    EXPECT_GT(c.darkest, 128) << "a black strip along an edge of the frame";
}

// The same clip never opened in the dialog, run headless: the item takes the DVD frame the
// dialog would show, and the stream has it.
TEST(Journeys, ADvdItemNeverOpenedIsCodedAtTheWidthTheDialogShows) {
    Journey j;
    LightClip(j, "wide.mp4", "640x360");
    const std::string said = Shell("cd '" + j.Work().string() +
                                   "' && QT_QPA_PLATFORM=offscreen " NOL_BINARY_DIR
                                   "/bin/nolw -batch wide.mp4 2>&1; echo status=$?");
    ASSERT_NE(said.find("status=0"), std::string::npos) << said;
    const EdgeLight c = EdgesOf(j.Work() / "wide.mpv");
    EXPECT_EQ(c.width, 704) << said;
    EXPECT_EQ(c.height, 480);
    EXPECT_GT(c.darkest, 128) << "a black strip along an edge of the frame";
}

// Multipass VBR ticks "Video information file"; back in 1-pass CBR the tick is taken back (the
// person never ticked it), and the encode writes no information file.
TEST(Journeys, OnePassCbrTakesBackTheInformationFileAMultipassPaneTicked) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi");
    ASSERT_TRUE(j.Start({clip.string()}));
    bool before = true, in_multipass = false, back = true;
    ASSERT_TRUE(Journey::During(
        [&] { EnterOnFirstRow(j); },
        {[&] {
             if (!Journey::Modal() || !Journey::Control(kInfoFile)) return false;
             Journey::Click(Journey::Control(kOnePassCbr));
             before = Checked(kInfoFile);
             Journey::Click(Journey::Control(kMultipassVbr));
             in_multipass = Checked(kInfoFile);
             Journey::Click(Journey::Control(kOnePassCbr));
             QApplication::processEvents();
             back = Checked(kInfoFile);
             Journey::Screenshot(Journey::Modal(), "journey-setting-info-file", "cbr-after-vbr");
             Journey::Click(Journey::Control(IDOK));
             return true;
         },
         [] { return Journey::Modal() == nullptr; }}));
    EXPECT_FALSE(before);
    EXPECT_TRUE(in_multipass);
    EXPECT_FALSE(back) << "1-pass CBR kept the information file the multipass pane ticked";
    ASSERT_TRUE(EncodeTo(j, j.Work() / "clip.mpv"));
    for (const auto& e : fs::directory_iterator(j.Work()))
        EXPECT_NE(e.path().extension(), ".vaf") << e.path();
}

}  // namespace
