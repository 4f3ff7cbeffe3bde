// Journeys through the job list, the Encoder setting dialog and the encoding windows, as a person
// takes them: files added through Add... and by a drop, settings chosen with clicks and keys,
// the list encoded with F5 while the encoding window is watched, the outputs judged by ffprobe.
#include <QAbstractButton>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "JobCommands.h"
#include "MainFrame.h"
#include "Program.h"
#include "journey.h"
#include "save_steps.h"

namespace {

using namespace journey;
// Controls of the encoding window.
namespace id {
constexpr int kOutputName = 1166, kTotalFrames = 1167, kEncodedFrames = 1168, kEncodedFields = 1169,
              kFileSize = 1170, kElapsed = 1171, kTimeLeft = 1172, kCurrentRate = 1176,
              kSpeed = 1178, kTotalBar = 1181;
}  // namespace id

// Controls of the Encoder setting dialog.
constexpr int kMpeg2 = 1068, kForDvd = 1069, kCbr = 1074, kSystem = 1079, kCbrField = 1100;
constexpr int kAudioMpeg1 = 1053, kAudioWave = 1054, kAudioAiff = 1055, kAudioName = 1051;
constexpr int kAudioFile = 1050, kVideoFiles = 1039, kVideoName = 1040;
// The progress bar of the Audio out window.
constexpr int kAudioOutBar = 1180;

// Ticks a check box or radio button as a person does (a click when it is not on yet).
bool Choose(int control) {
    auto* b = Journey::ControlAs<QAbstractButton>(control);
    if (!b || !Journey::Usable(b)) {
        ADD_FAILURE() << Journey::Usable(b);
        return false;
    }
    if (!b->isChecked()) Journey::Click(b);
    return b->isChecked();
}

// Types `text` into an edit field over what it holds.
void TypeInto(int control, const QString& text) {
    auto* e = Journey::ControlAs<QLineEdit>(control);
    ASSERT_TRUE(Journey::Usable(e));
    e->setFocus();
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(e, text);
}

QString Text(int control) {
    QWidget* w = Journey::Control(control);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    return {};
}

// What the encoding window shows while it runs and when it has ended, with its captions.
struct EncodingWatch {
    std::string output;  // the output named in the window
    bool seen = false;
    bool captions = true;
    bool figures = false;  // it showed the run's figures
    // The run lasts long enough to show its figures: a window that ends before it showed them
    // fails. (A short run's figures may come with its end; its window is grabbed as it opens.)
    bool figures_needed = false;
};

// The figures of the run the encoding window shows.
const int kFigures[] = {id::kTotalFrames, id::kEncodedFrames, id::kEncodedFields,
                        id::kFileSize,    id::kElapsed,       id::kCurrentRate};

// Every figure of kFigures shows a value, and the frames encoded are more than none.
bool FiguresShown() {
    for (const int control : kFigures)
        if (Text(control).trimmed().isEmpty()) return false;
    return Text(id::kEncodedFrames).trimmed().toInt() > 0;
}

// A step that waits for the encoding window and checks what it shows; it writes its screenshot
// as the window opens and again once the window shows the run's figures.
Journey::Step SeeEncodingWindow(EncodingWatch& watch, const std::string& state) {
    return [&watch, state] {
        QWidget* total = Journey::Control(id::kTotalFrames);
        if (!total || !total->isVisible()) {
            if (!watch.seen) return false;
            if (watch.figures_needed)
                ADD_FAILURE() << "the encoding window ended before it showed the run's figures";
            return true;
        }
        QWidget* window = total->window();
        if (!watch.seen) {
            watch.seen = true;
            watch.output = Text(id::kOutputName).toStdString();
            const std::pair<int, const char*> captions[] = {{id::kOutputName, "Saving"},
                                                            {id::kTotalFrames, "Total frames"},
                                                            {id::kEncodedFrames, "Encoded frames"},
                                                            {id::kEncodedFields, "Encoded fields"},
                                                            {id::kFileSize, "File size (KB)"},
                                                            {id::kElapsed, "Elapsed"},
                                                            {id::kTimeLeft, "Time left"},
                                                            {id::kCurrentRate, "Bitrate (Mbps)"},
                                                            {id::kSpeed, "Speed"}};
            for (const auto& [control, caption] : captions) {
                const auto beside = Journey::CaptionBeside(Journey::Control(control), caption);
                EXPECT_TRUE(beside);
                watch.captions = watch.captions && beside;
            }
            EXPECT_TRUE(Journey::FitsScreen(window));
            Journey::Screenshot(window, "encoding", state);
        }
        if (watch.output.empty()) watch.output = Text(id::kOutputName).toStdString();
        if (!FiguresShown()) return false;
        watch.figures = true;
        Journey::Screenshot(window, "encoding", state);
        return true;
    };
}

// The encoding window has gone.
Journey::Step EncodingWindowGone() {
    return [] {
        QWidget* total = Journey::Control(id::kTotalFrames);
        return !total || !total->isVisible();
    };
}

// Opens the setting dialog of the first row with Enter, runs `change` in it (false: the change
// could not be made) and closes it with OK. Whether the change was made.
bool InSettings(Journey& j, const std::function<bool(QWidget* dialog)>& change) {
    j.ClickRow(0);
    bool changed = false;
    Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                    {[&] {
                         QWidget* dialog = Journey::Modal();
                         if (!dialog || !Journey::Control(kCbrField)) return false;
                         changed = change(dialog);
                         QWidget* ok = Journey::Control(IDOK);
                         EXPECT_TRUE(Journey::Usable(ok));
                         Journey::Click(ok);
                         return true;
                     },
                     [] { return Journey::Modal() == nullptr; }});
    return changed;
}

// F5 on the list, the encoding window of each of `items` watched until it has gone; `before`
// runs before each item's encoding window shows (the Audio out window), `during` while it shows.
// With `figures`, each window must show the run's figures before it ends.
std::vector<EncodingWatch> EncodeList(Journey& j, int items, const std::string& state,
                                      const std::vector<Journey::Step>& before = {},
                                      const std::vector<Journey::Step>& during = {},
                                      bool figures = false) {
    std::vector<EncodingWatch> watches(static_cast<size_t>(items));
    for (EncodingWatch& watch : watches) watch.figures_needed = figures;
    std::vector<Journey::Step> steps;
    for (int i = 0; i < items; ++i) {
        for (const Journey::Step& s : before) steps.push_back(s);
        steps.push_back(
            SeeEncodingWindow(watches[size_t(i)], i ? state + "-" + std::to_string(i) : state));
        for (const Journey::Step& s : during) steps.push_back(s);
        steps.push_back(EncodingWindowGone());
    }
    Journey::During([&] { Journey::Key(j.List(), Qt::Key_F5); }, steps);
    return watches;
}

// 1. A movie file with sound added through Add... and by a drop, set to a DVD program stream at
// 4,000 kbit/s CBR in its setting dialog (opened with Enter), the list encoded with F5.
TEST(Journeys, MovieAddedSetToDvdAndEncoded) {
    Journey j;
    // (ninety pictures: the encoding window shows the run's figures a while)
    const fs::path clip = j.Clip("clip.avi", {"176x144", 90, true});
    const fs::path dropped = j.Clip("dropped.avi", {"176x144", 90, true});
    ASSERT_TRUE(j.Start());
    nolw::MainFrame* frame = j.Frame();
    EXPECT_TRUE(Journey::FitsScreen(frame));

    // Add... on the toolbar: the file dialog chooses the clip.
    QWidget* add = j.ToolbarButton(nolw::kCmdAdd);
    ASSERT_TRUE(Journey::Usable(add));
    j.AnswerFileDialog(clip);
    Journey::Click(add);
    ASSERT_TRUE(Journey::WaitFor([&] { return Rows(j) == 1; }));
    ASSERT_EQ(j.FileDialogs().size(), 1u);
    // A drop of the other clip on the list.
    Journey::Drop(j.List(), {dropped});
    ASSERT_TRUE(Journey::WaitFor([&] { return Rows(j) == 2; }));
    EXPECT_TRUE(j.Boxes().empty()) << j.Boxes().front().text;

    // Enter on the first row opens its setting dialog.
    j.ClickRow(0);
    bool set = false;
    Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); },
                    {[&] {
                         QWidget* dialog = Journey::Modal();
                         if (!dialog || !Journey::Control(kCbrField)) return false;
                         set = Choose(kMpeg2) && Choose(kForDvd) && Choose(kSystem) && Choose(kCbr);
                         TypeInto(kCbrField, QStringLiteral("4000"));
                         EXPECT_EQ(Text(kCbrField), "4000");
                         Journey::Screenshot(dialog, "journey-setting", "dvd-cbr-4000");
                         QWidget* ok = Journey::Control(IDOK);
                         EXPECT_TRUE(Journey::Usable(ok));
                         Journey::Click(ok);
                         return true;
                     },
                     [] { return Journey::Modal() == nullptr; }});
    ASSERT_TRUE(set);

    // F5 encodes the list; the encoding window is watched until it has gone.
    const std::vector<EncodingWatch> watches = EncodeList(j, 2, "mid-run", {}, {}, true);
    const EncodingWatch& first = watches[0];
    const EncodingWatch& second = watches[1];
    EXPECT_TRUE(first.seen);
    EXPECT_TRUE(first.captions);
    EXPECT_TRUE(first.figures && second.figures);
    ASSERT_FALSE(first.output.empty());
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;

    // The output the window named is a DVD program stream with MPEG-2 video at 4 Mbit/s and
    // its sound, at the DVD size the dialog showed for a picture narrower than 712 (704 x 480).
    const fs::path output = first.output;
    ASSERT_TRUE(fs::exists(output)) << first.output;
    EXPECT_EQ(Probe(output, "format=format_name"), "mpeg\n");
    EXPECT_EQ(Probe(output, "stream=codec_name,width,height,bit_rate", "v:0"),
              "mpeg2video\n704\n480\n4000000\n");
    EXPECT_EQ(Probe(output, "stream=codec_name", "a:0"), "mp2\n");
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i '" + output.string() + "' -f null -"), "");
    EXPECT_FALSE(second.output.empty());
}

}  // namespace

// Files that give no item are named in one box per action, each with the reason: the command
// line, then a drop of several (one of them a FIFO).
TEST(Journeys, FilesThatCannotBeAddedAreNamedOncePerAction) {
    Journey j;
    j.Clip("good.avi");
    j.Clip("clip.mkv", {"176x144", 15, false, "mjpeg"});
    {
        std::ofstream damaged(j.Work() / "damaged.mp4", std::ios::binary);
        damaged << std::string(4096, '\x5a');
    }
    ASSERT_TRUE(j.Start({"clip.mkv", "good.avi"}));
    EXPECT_EQ(Rows(j), 1);
    ASSERT_EQ(j.Boxes().size(), 1u);
    EXPECT_NE(j.Boxes()[0].text.find((j.Work() / "clip.mkv").string()), std::string::npos)
        << j.Boxes()[0].text;
    EXPECT_NE(j.Boxes()[0].text.find("no importer is registered for \".mkv\" files"),
              std::string::npos)
        << j.Boxes()[0].text;

    // A FIFO, whose open would wait for a writer for good, is named without being opened.
    const fs::path fifo = j.Work() / "pipe.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Journey::Drop(j.List(),
                  {j.Work() / "damaged.mp4", j.Work() / "good.avi", j.Work() / "clip.mkv", fifo});
    ASSERT_TRUE(Journey::WaitFor([&] { return Rows(j) == 2; }));
    ASSERT_EQ(j.Boxes().size(), 2u);
    const std::string text = j.Boxes()[1].text;
    EXPECT_NE(text.find("These files were not added"), std::string::npos) << text;
    EXPECT_NE(text.find((j.Work() / "damaged.mp4").string() + "\n    its importer could not read"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find((j.Work() / "clip.mkv").string()), std::string::npos) << text;
    EXPECT_NE(text.find(fifo.string() + "\n    it is not a regular file"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("good.avi"), std::string::npos) << text;
}

// 3. The audio format changed MPEG-1 -> Wave -> AIFF -> MPEG-1 in the setting dialog, the item
// encoded after each change: every audio file is what its name says.
TEST(Journeys, AudioFormatChangesAndTheFileNameFollows) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi");
    ASSERT_TRUE(j.Start({clip.string()}));
    ASSERT_EQ(Rows(j), 1);
    const struct {
        int radio;
        const char* extension;
        const char* format;  // ffprobe's format name
        const char* codec;
    } steps[] = {{kAudioMpeg1, ".mpa", "mp3", "mp2"},
                 {kAudioWave, ".wav", "wav", "pcm_s16le"},
                 {kAudioAiff, ".aif", "aiff", "pcm_s16be"},
                 {kAudioMpeg1, ".mpa", "mp3", "mp2"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.extension);
        std::string name;
        ASSERT_TRUE(InSettings(j, [&](QWidget* dialog) {
            const bool chosen = Choose(kAudioFile) && Choose(step.radio);
            name = Text(kAudioName).toStdString();
            Journey::Screenshot(dialog, "journey-setting-audio",
                                fs::path(name).extension().string().substr(1));
            return chosen;
        }));
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(fs::path(name).extension().string(), std::string(step.extension)) << name;
        fs::remove(name);
        const bool pcm = step.radio != kAudioMpeg1;
        EncodingWatch audio_out;
        std::vector<Journey::Step> before;
        if (pcm)
            // The Wave/AIFF file is written first, in its own window.
            before.push_back([&audio_out] {
                QWidget* bar = Journey::Control(kAudioOutBar);
                if (!bar || !bar->isVisible() || bar->window()->windowTitle() != "Audio out") {
                    // A short clip's sound can be written between two looks: the run has
                    // then gone on to the encoding window.
                    QWidget* total = Journey::Control(id::kTotalBar);
                    return total != nullptr && total->isVisible();
                }
                audio_out.seen = true;
                EXPECT_TRUE(Journey::CaptionBeside(Journey::Control(id::kOutputName), "Saving"));
                EXPECT_TRUE(Journey::FitsScreen(bar->window()));
                Journey::Screenshot(bar->window(), "audio-out", "running");
                return true;
            });
        const std::vector<EncodingWatch> watches =
            EncodeList(j, 1, std::string("audio-") + (step.extension + 1), before);
        ASSERT_TRUE(fs::exists(name)) << name;
        EXPECT_EQ(Probe(name, "format=format_name"), std::string(step.format) + "\n") << name;
        EXPECT_EQ(Probe(name, "stream=codec_name", "a:0"), std::string(step.codec) + "\n") << name;
    }
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// A clip whose encode lasts a few seconds, so that its window shows progress (at most once a
// second) well before the end; and one that lasts long enough to act while it runs.
const ClipSpec kLonger{"720x480", 1800, false, "mjpeg"};
const ClipSpec kShort{"720x480", 90, false, "mjpeg"};

// 4. Cancel at about a third while an earlier complete output of the same name is present: the
// earlier file stays as it was, the stopped run's prefix is left under its temporary name and
// named.
TEST(Journeys, CancelAtAThirdKeepsTheEarlierCompleteOutput) {
    Journey j;
    const fs::path clip = j.Clip("long.avi", kLonger);
    ASSERT_TRUE(j.Start({clip.string()}));
    ASSERT_EQ(Rows(j), 1);
    const std::vector<EncodingWatch> complete = EncodeList(j, 1, "complete-run");
    const fs::path output = complete[0].output;
    ASSERT_TRUE(fs::exists(output)) << complete[0].output;
    const std::string earlier = ReadAll(output);
    ASSERT_FALSE(earlier.empty());

    bool cancelled = false;
    testing::internal::CaptureStdout();
    Journey::During([&] { Journey::Key(j.List(), Qt::Key_F5); },
                    {[&] {
                         auto* bar = Journey::ControlAs<QProgressBar>(id::kTotalBar);
                         QWidget* cancel = Journey::Control(IDCANCEL);
                         if (!bar || !cancel || !cancel->isEnabled() || bar->value() < 20)
                             return false;
                         EXPECT_LT(bar->value(), 100);
                         EXPECT_TRUE(Journey::Usable(cancel));
                         Journey::Screenshot(bar->window(), "encoding", "cancel-at-a-third");
                         Journey::Click(cancel);
                         cancelled = true;
                         return true;
                     },
                     EncodingWindowGone()});
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cancelled) << "the run showed no progress to cancel at";

    EXPECT_TRUE(ReadAll(output) == earlier) << "the earlier complete output was replaced";
    const fs::path part = output.string() + ".part";
    ASSERT_TRUE(fs::exists(part)) << "no prefix of the stopped run";
    EXPECT_LT(fs::file_size(part), earlier.size());
    EXPECT_TRUE(log.find(part.string()) != std::string::npos || j.BoxesWith(part.string()) > 0)
        << "the stopped run's prefix is named nowhere:\n"
        << log;
}

// 5. A write error at the end of a run with the window showing (the output's name taken by a
// folder while the run writes under its temporary name, so that the last rename fails): the run
// ends with its message, as failed (the list stops), and nothing hangs.
TEST(Journeys, AWriteErrorAtTheEndOfARunEndsWithItsMessage) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", kShort);
    const fs::path next = j.Clip("next.avi");
    ASSERT_TRUE(j.Start({clip.string(), next.string()}));
    ASSERT_EQ(Rows(j), 2);
    fs::path output;
    EncodingWatch watch;
    testing::internal::CaptureStdout();
    Journey::During([&] { Journey::Key(j.List(), Qt::Key_F5); },
                    {SeeEncodingWindow(watch, "before-write-error"),
                     [&] {
                         output = watch.output;
                         EXPECT_FALSE(fs::exists(output));
                         fs::create_directory(output);
                         return true;
                     },
                     EncodingWindowGone()},
                    kStepsLimit);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(output.empty());
    // The message names the output, shown by the GUI thread once the run had ended.
    ASSERT_TRUE(Journey::WaitFor([&] { return j.BoxesWith(output.string()) > 0; }, 10s)) << log;
    for (const ShownBox& b : j.Boxes()) {
        EXPECT_TRUE(b.gui_thread) << b.text;
        EXPECT_EQ(b.style & MB_ICONMASK, MB_ICONERROR) << b.text;
    }
    // Failed: the list stopped before the next item.
    EXPECT_FALSE(fs::exists(j.Work() / "next.mpv"));
    EXPECT_TRUE(Journey::Usable(j.List()));
}
