// Journeys through what the window says in its boxes when a person meets them: each event is
// said once, in one box and once in the log, and a box says only what is so while it shows.
// Boxes stay up here as a person's do (Journey::HoldBoxes): the program handles what was posted
// to its GUI thread while one shows, and the files are looked at as the box appears.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QProgressBar>
#include <QTableView>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Program.h"
#include "journey.h"
#include "save_steps.h"

namespace {

using namespace journey;

// Controls of the encoding window.
constexpr int kEncodedFrames = 1168, kTotalBar = 1181;

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The files of a folder with their sizes, as they stand at one moment.
using Files = std::map<std::string, uintmax_t>;
Files FilesIn(const fs::path& folder) {
    Files files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = e.is_regular_file() ? e.file_size() : 0;
    return files;
}

// "<NAME>", as a message names a file.
std::string Angled(const std::string& name) {
    std::string s(1, '<');
    s.append(name).push_back('>');
    return s;
}

std::string Listed(const Files& files) {
    std::string s;
    for (const auto& [name, size] : files) s += " " + name;
    return s;
}

// The number a label shows, its digits read whatever groups them ("1,234").
double Figure(const QLabel* label) {
    std::string digits;
    for (const QChar c : label->text())
        if (c.isDigit()) digits.push_back(char(c.unicode()));
    return digits.empty() ? 0 : std::atof(digits.c_str());
}

// The picture start codes in what a stream's file holds so far.
int PictureStarts(const fs::path& stream) {
    const std::string bytes = ReadAll(stream);
    int n = 0;
    for (size_t at = bytes.find(std::string("\0\0\1\0", 4)); at != std::string::npos;
         at = bytes.find(std::string("\0\0\1\0", 4), at + 4))
        ++n;
    return n;
}

// The pictures ffprobe counts in a stream.
int Pictures(const fs::path& stream) {
    return std::atoi(Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                           "stream=nb_read_frames -of csv=p=0 '" +
                           stream.string() + "'")
                         .c_str());
}

// The seconds a box says a stream holds ("holds the first N seconds"); -1 when it says none.
double SaidSeconds(const std::string& text) {
    const std::string mark = "holds the first ";
    const size_t at = text.find(mark);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + mark.size());
}

// Cancel of an encode with its WAVE file written ahead, with and without earlier files at the
// outputs' names: one box says the stop, once (in the log too), naming where each file stands;
// what it says stands so while it shows; and the seconds it says a stream holds are the
// pictures in that stream. Cancel is pressed once the stream's file holds more pictures than the
// window last showed, by more than the seconds said may be off, so that a figure of that report
// would be short (however fast the machine encodes: the window's report comes once a second).
TEST(Journeys, ACancelledEncodeIsSaidOnceAndAsItStands) {
    Journey j;
    const fs::path clip = j.Clip("long.avi", {"352x240", 1800, true, "mjpeg"});
    const fs::path mpv = j.Work() / "long.mpv", wav = j.Work() / "long.wav";
    const std::string mpv_part = mpv.string() + ".part", wav_part = wav.string() + ".part";
    ASSERT_TRUE(j.Start({clip.string()}));
    ASSERT_EQ(Rows(j), 1);
    std::vector<Files> at_box;
    j.HoldBoxes([&](const ShownBox&) { at_box.push_back(FilesIn(j.Work())); });
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "earlier files" : "no earlier files");
        for (const std::string& f : {mpv.string(), wav.string(), mpv_part, wav_part}) fs::remove(f);
        if (earlier)
            for (const fs::path& f : {mpv, wav}) std::ofstream(f) << "the earlier " << f.string();
        const size_t shown = j.Boxes().size();
        at_box.clear();

        bool cancelled = false;
        std::string at_cancel;
        testing::internal::CaptureStdout();
        Journey::During(
            [&] { Journey::Key(j.List(), Qt::Key_F5); },
            {[&] {
                 auto* bar = Journey::ControlAs<QProgressBar>(kTotalBar);
                 auto* frames = Journey::ControlAs<QLabel>(kEncodedFrames);
                 QWidget* cancel = Journey::Control(IDCANCEL);
                 if (!bar || !frames || !cancel || !cancel->isEnabled() || Figure(frames) <= 0)
                     return false;
                 // Too late to be seconds ahead of the window: the run goes to its end.
                 if (bar->value() >= 80) return true;
                 // More pictures in the file than the window shows, by more than the seconds
                 // said may be off (half a second, below): a figure of the window's report
                 // would be short.
                 const int on_disk = PictureStarts(mpv_part);
                 if (on_disk < Figure(frames) + 16) return false;
                 at_cancel = std::to_string(int(Figure(frames))) + " pictures shown, " +
                             std::to_string(on_disk) + " in the file";
                 Journey::Click(cancel);
                 cancelled = true;
                 return true;
             },
             [] {
                 QWidget* bar = Journey::Control(kTotalBar);
                 return !bar || !bar->isVisible();
             }},
            120s);
        Journey::Settle();
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(cancelled) << "the run ended before it could be cancelled";

        // One box, its text once in the log, the run's stop logged once.
        const std::vector<ShownBox> all = j.Boxes();
        const std::vector<ShownBox> boxes(all.begin() + ptrdiff_t(shown), all.end());
        for (const ShownBox& b : boxes) std::printf("box: %s\n", b.text.c_str());
        ASSERT_EQ(boxes.size(), 1u) << log;
        ASSERT_EQ(at_box.size(), 1u);
        const std::string& said = boxes[0].text;
        EXPECT_EQ(Count(log, ">> Encoding stopped at"), 1) << log;
        EXPECT_EQ(Count(log, said), 1) << log;

        const Files& files = at_box[0];
        if (earlier) {
            // The earlier files as they were; both prefixes apart, named.
            EXPECT_NE(said.find(Angled(mpv_part)), std::string::npos) << said;
            EXPECT_NE(said.find(Angled(wav_part)), std::string::npos) << said;
            for (const char* name : {"long.mpv.part", "long.wav.part"})
                EXPECT_TRUE(files.count(name)) << name << " while the box shows:" << Listed(files);
            EXPECT_EQ(ReadAll(mpv), "the earlier " + mpv.string());
            EXPECT_EQ(ReadAll(wav), "the earlier " + wav.string());
        } else {
            // Both took their names before the box says so; nothing is left apart.
            EXPECT_NE(said.find(Angled(mpv.string()) + " holds the first "), std::string::npos)
                << said;
            EXPECT_NE(said.find(Angled(wav.string())), std::string::npos) << said;
            for (const char* name : {"long.mpv", "long.wav"})
                EXPECT_TRUE(files.count(name)) << name << " while the box shows:" << Listed(files);
            for (const char* name : {"long.mpv.part", "long.wav.part"})
                EXPECT_FALSE(files.count(name)) << name << " while the box shows:" << Listed(files);
            // The seconds said are the pictures the stream holds, rounded down to a tenth: never
            // more than it holds, and less by under a tenth and a picture.
            const double stream = Pictures(mpv) * 1001.0 / 30000.0;
            EXPECT_LE(SaidSeconds(said), stream + 1e-6)
                << said << "\n(cancelled with " << at_cancel << ")";
            EXPECT_GT(SaidSeconds(said), stream - 0.1 - 1001.0 / 30000.0)
                << said << "\n(cancelled with " << at_cancel << ")";
        }
    }
}

// Controls of the Encoder setting dialog: the video file's name, "Encode Now", MPEG-1 audio.
constexpr int kVideoName = 1040, kCbrField = 1100, kEncodeNow = 1130, kAudioMpeg1 = 1053;

// Types `name` as the first row's video output in its setting dialog (opened with Enter); then
// `encode_now` presses "Encode Now" there (and, once that encode has ended, Cancel), else the
// dialog is closed with OK and the list encoded with F5. Whether the name was typed.
bool EncodeWithVideoNamed(Journey& j, const fs::path& name, bool encode_now) {
    j.ClickRow(0);
    bool typed = false, encoded = false;
    QWidget* setting = nullptr;
    Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                    {[&] {
                         setting = Journey::Modal();
                         auto* field = Journey::ControlAs<QLineEdit>(kVideoName);
                         if (!setting || !field || !Journey::Control(kCbrField)) return false;
                         field->setFocus();
                         QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
                         QTest::keyClicks(field, QString::fromStdString(name.string()));
                         typed = field->text().toStdString() == name.string();
                         if (!encode_now) {
                             Journey::ClickIn(setting, IDOK);
                             return true;
                         }
                         // The encode runs inside the click, in windows of its own.
                         Journey::Later([&] {
                             Journey::ClickIn(setting, kEncodeNow);
                             encoded = true;
                         });
                         return true;
                     },
                     [&] {
                         if (!encode_now) return true;
                         if (!encoded || Journey::Modal() != setting) return false;
                         Journey::ClickIn(setting, IDCANCEL);
                         return true;
                     },
                     [] { return Journey::Modal() == nullptr; }},
                    120s);
    if (!encode_now)
        Journey::During([&] { Journey::Key(j.List(), Qt::Key_F5); },
                        {[] { return Journey::Modal() == nullptr; }}, 120s);
    Journey::Settle();
    return typed;
}

// The video output named as the item's own source, encoded with F5 and then with "Encode Now" in
// the setting dialog (the WAVE file is written ahead of the video there): each time one box
// names both files, and nothing is written (no WAVE file, nothing under a temporary name).
TEST(Journeys, AnOutputNamedAsItsSourceIsRefusedOnceBeforeAnythingIsWritten) {
    Journey j;
    const fs::path clip = j.Clip("b.avi");
    const std::string before = ReadAll(clip);
    ASSERT_TRUE(j.Start({clip.string()}));
    j.HoldBoxes();
    for (const bool encode_now : {false, true}) {
        SCOPED_TRACE(encode_now ? "Encode Now" : "F5");
        const size_t shown = j.Boxes().size();
        ASSERT_TRUE(EncodeWithVideoNamed(j, clip, encode_now));
        const std::vector<ShownBox> all = j.Boxes();
        for (size_t i = shown; i < all.size(); ++i) std::printf("box: %s\n", all[i].text.c_str());
        ASSERT_EQ(all.size(), shown + 1);
        const std::string& text = all.back().text;
        EXPECT_EQ(Count(text, Angled(clip.string())), 2) << text;
        EXPECT_NE(text.find("Nothing was written"), std::string::npos) << text;
        EXPECT_EQ(Listed(FilesIn(j.Work())), " b.avi");
        EXPECT_TRUE(ReadAll(clip) == before) << "the source was changed";
    }
}

// A clip cut short (its file ends before the AVI index) encoded with F5: one box, naming the file
// and why it cannot be read; nothing is written. With `mpeg_audio` the item's sound is chosen as
// MPEG-1 audio in its setting dialog first.
void CutClipSaidOnce(bool mpeg_audio) {
    Journey j;
    const fs::path clip = j.Clip("cut.avi", {"176x144", 60, true});
    fs::resize_file(clip, fs::file_size(clip) * 6 / 10);
    ASSERT_TRUE(j.Start({clip.string()}));
    ASSERT_EQ(Rows(j), 1);
    if (mpeg_audio) {
        j.ClickRow(0);
        bool chosen = false;
        Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                        {[&] {
                             QWidget* dialog = Journey::Modal();
                             auto* mpeg = Journey::ControlAs<QAbstractButton>(kAudioMpeg1);
                             if (!dialog || !mpeg || !Journey::Control(kCbrField)) return false;
                             if (!mpeg->isChecked()) Journey::Click(mpeg);
                             chosen = mpeg->isChecked();
                             Journey::ClickIn(dialog, IDOK);
                             return true;
                         },
                         [] { return Journey::Modal() == nullptr; }});
        ASSERT_TRUE(chosen);
    }
    j.HoldBoxes();
    Journey::During([&] { Journey::Key(j.List(), Qt::Key_F5); },
                    {[] { return Journey::Modal() == nullptr; }}, 120s);
    Journey::Settle();
    const std::vector<ShownBox> boxes = j.Boxes();
    for (const ShownBox& b : boxes) std::printf("box: %s\n", b.text.c_str());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(clip.string()), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("cut or damaged"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(Listed(FilesIn(j.Work())), " cut.avi");
}

// Its sound written ahead of the video as a WAVE file, reading through the item's list.
TEST(Journeys, ACutClipWithAWaveFileAheadIsSaidInOneBoxNamingItsFile) { CutClipSaidOnce(false); }

// Its sound coded beside the video: the clip's own importer is read straight.
TEST(Journeys, ACutClipReadStraightIsSaidInOneBoxNamingItsFile) { CutClipSaidOnce(true); }

// A folder dropped on the list that holds no file to add (empty; only a folder and a hidden
// file): one box names it and says why; the list stays as it was.
TEST(Journeys, ADroppedFolderThatGivesNoItemIsSaid) {
    Journey j;
    const fs::path empty = j.Work() / "empty", bare = j.Work() / "bare";
    fs::create_directories(empty);
    fs::create_directories(bare / "inner");
    j.Clip("bare/inner/clip.avi");
    std::ofstream(bare / ".hidden.avi") << "hidden";
    ASSERT_TRUE(j.Start());
    for (const fs::path& folder : {empty, bare}) {
        SCOPED_TRACE(folder.filename().string());
        const size_t shown = j.Boxes().size();
        Journey::Drop(j.List(), {folder});
        ASSERT_TRUE(Journey::WaitFor([&] { return j.Boxes().size() > shown; }, 10s));
        Journey::Settle();
        const std::vector<ShownBox> boxes = j.Boxes();
        ASSERT_EQ(boxes.size(), shown + 1);
        const std::string& text = boxes.back().text;
        EXPECT_NE(text.find(folder.string() + "\n    the folder holds no file to add"),
                  std::string::npos)
            << text;
        EXPECT_EQ(Rows(j), 0);
    }
}

}  // namespace
