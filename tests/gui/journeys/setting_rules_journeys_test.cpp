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

// A clip of one flat light colour: any part of the frame the picture leaves shows black.
fs::path LightClip(const Journey& j, const std::string& name, const std::string& size) {
    const fs::path clip = j.Work() / name;
    EXPECT_EQ(
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0xE0E0E0:size=" + size +
              ":rate=30000/1001 -frames:v 6 -c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'"),
        "");
    return clip;
}

// The coded size of `stream` and the darkest mean luma of its edge strips (each 8 pixels wide,
// 8 from the edge) in the first picture; -1 when it cannot be decoded.
struct Coded {
    int width = 0, height = 0;
    double darkest = -1;
};
Coded CodedOf(const fs::path& stream) {
    Coded c;
    const std::string size = Probe(stream, "stream=width,height", "v:0");
    if (std::sscanf(size.c_str(), "%d\n%d", &c.width, &c.height) != 2) return c;
    const fs::path gray = stream.string() + ".gray";
    if (Shell("ffmpeg -nostdin -v error -y -i '" + stream.string() +
              "' -frames:v 1 -f rawvideo -pix_fmt gray '" + gray.string() + "'") != "")
        return c;
    const std::string y = ReadAll(gray);
    const int w = c.width, h = c.height;
    if (y.size() != size_t(w) * size_t(h)) return c;
    auto mean = [&](int x0, int y0, int sw, int sh) {
        double sum = 0;
        for (int row = y0; row < y0 + sh; ++row)
            for (int col = x0; col < x0 + sw; ++col)
                sum += static_cast<unsigned char>(y[size_t(row) * size_t(w) + size_t(col)]);
        return sum / (double(sw) * sh);
    };
    c.darkest = std::min({mean(8, 8, 8, h - 16), mean(w - 16, 8, 8, h - 16), mean(8, 8, w - 16, 8),
                          mean(8, h - 16, w - 16, 8)});
    return c;
}

void EnterOnFirstRow(Journey& j) {
    auto* table = qobject_cast<QTableView*>(j.List());
    ASSERT_NE(table, nullptr);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualRect(table->model()->index(0, 0)).center());
    Journey::Key(j.List(), Qt::Key_Return);
}

bool EncodeTo(Journey& j, const fs::path& output, std::chrono::milliseconds limit = 60s) {
    return Journey::During([&] { Journey::Key(j.List(), Qt::Key_F5); },
                           {[&] { return Journey::Modal() == nullptr && fs::exists(output); }},
                           limit);
}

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
    const Coded c = CodedOf(output);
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
    const Coded c = CodedOf(j.Work() / "wide.mpv");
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
