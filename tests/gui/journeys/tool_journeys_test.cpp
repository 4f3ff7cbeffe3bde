// Journeys through the analysis windows, the clip windows and the video player as a person takes
// them, in nolw: a clip added to the job list, its Encoder setting dialog opened with Enter (or a
// template's setting dialog from the Template menu), the mode switched where a window needs it,
// the window opened with its button. While the window is up its owner is disabled and every
// control the window offers can be used; one control is changed, and OK (the next opening shows
// the change) or Cancel (it does not) closes it. A clip trimmed from its edit list (Shift+Enter)
// with its preview; an encoded item played on the decoder board's monitor. The pictures shown are
// compared with ffmpeg's decode of the same frame; every window fits a 1366x768 screen and is
// grabbed as the person sees it.
#include <dlfcn.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <string>

#include "MainFrame.h"
#include "Program.h"
#include "journey.h"
#include "platform/ui/qt/video_widget.h"
#include "platform/ui/qt/view.h"
#include "picture_psnr.h"
#include "save_steps.h"

namespace {

using namespace journey;
using nolui::qt::DialogWindow;

// Buttons and choices of the setting dialogs (those the saves go through too: save_steps.h).
constexpr int kVbrButton = 1111;
constexpr int kMultipassVbr = 1075, kAvgRate = 1102, kCreateNew = 1110;
// Controls of the analysis windows.
constexpr int kMonochrome = 1252, kChapterList = 1255;
constexpr int kPulldownList = 1350, kPhaseAuto = 1361, kPhaseProgressive = 1363,
              kPulldownSet = 1374;
constexpr int kVbrAvg = 1293;

// The rows of list `id` of `window` as shown, one a line, cells between bars.
std::string ListText(QWidget* window, int id) {
    auto* view = qobject_cast<QAbstractItemView*>(Journey::Control(window, id));
    if (!view || !view->model()) return "(no list)";
    const QAbstractItemModel& m = *view->model();
    std::string text;
    for (int r = 0; r < m.rowCount(); ++r) {
        for (int c = 0; c < m.columnCount(); ++c)
            text += m.index(r, c).data().toString().toStdString() + "|";
        text += "\n";
    }
    return text;
}

int RowsOf(QWidget* window, int id) {
    auto* view = qobject_cast<QAbstractItemView*>(Journey::Control(window, id));
    return view && view->model() ? view->model()->rowCount() : -1;
}

// The window inside the screen with every button on it, and no larger than a 1366x768 screen
// less a taskbar (1366x720): an analysis window opens below its owner's corner and is moved into
// the screen's available area, which the offscreen screen does not cut for a taskbar.
testing::AssertionResult FitsLaptop(const QWidget* window) {
    testing::AssertionResult on_screen = Journey::FitsScreen(window, QSize(1366, 768));
    if (!on_screen) return on_screen;
    const QRect frame = window->frameGeometry();
    if (frame.width() > 1366 || frame.height() > 720)
        return testing::AssertionFailure()
               << window->windowTitle().toStdString() << ": frame " << frame.width() << "x"
               << frame.height() << " larger than 1366x720";
    return testing::AssertionSuccess();
}

// Every control the window's model offers is shown usable; the window fits the screen.
void ExpectUsable(QWidget* window, const std::string& shot) {
    auto* dialog = dynamic_cast<DialogWindow*>(window);
    ASSERT_NE(dialog, nullptr) << shot;
    const nolui::DialogModel& model = dialog->Model();
    for (const auto& [id, widget] : dialog->Widgets()) {
        if (!model.Control(id).visible || !model.Enabled(id)) continue;
        EXPECT_TRUE(Journey::Usable(widget)) << shot << ": control " << id;
    }
    EXPECT_TRUE(Journey::Usable(Journey::Control(window, IDOK))) << shot;
    EXPECT_TRUE(FitsLaptop(window)) << shot;
    EXPECT_FALSE(Journey::Screenshot(window, "journey-tool", shot).empty());
}

// An analysis window as its journey takes it.
struct Tool {
    const char* name;
    int button;         // in the setting dialog
    const char* title;  // of its window
    // Made in the setting dialog before the button is pressed (the mode the window needs).
    std::function<void(QWidget* setting)> prepare;
    // What the person changes, and what the window shows of it.
    std::function<void(QWidget* tool)> change;
    std::function<std::string(QWidget* tool)> shown;
};

// One opening of `tool` from the setting dialog up: its state as shown when it opened (and after
// the change, when `change`), closed with `close`, the setting dialog then with `close_setting`.
struct Opening {
    std::string before, after;
    bool owner_disabled = false, owner_back = false, seen = false;
};

std::vector<Journey::Step> OpenTool(const Tool& tool, bool change, int close, int close_setting,
                                    Opening& o, const std::string& shot) {
    return {
        [&tool] {
            QWidget* setting = SettingDialog();
            if (!setting || !setting->isEnabled() || !setting->isActiveWindow()) return false;
            if (tool.prepare) tool.prepare(setting);
            EXPECT_TRUE(Journey::FitsScreen(setting));
            Journey::Later([setting, &tool] { Journey::ClickIn(setting, tool.button); });
            return true;
        },
        [&tool, &o, change, close, shot] {
            QWidget* window = Journey::Window(QString::fromUtf8(tool.title));
            if (!window) return false;
            o.seen = true;
            QWidget* setting = SettingDialog();
            o.owner_disabled = setting && !setting->isEnabled();
            ExpectUsable(window, shot);
            o.before = tool.shown(window);
            if (change) {
                tool.change(window);
                o.after = tool.shown(window);
            }
            Journey::ClickIn(window, close);
            return true;
        },
        [&tool, &o, close_setting] {
            QWidget* setting = SettingDialog();
            if (Journey::Window(QString::fromUtf8(tool.title)) || !setting || !setting->isEnabled())
                return false;
            o.owner_back = true;
            Journey::ClickIn(setting, close_setting);
            return true;
        },
        [] { return SettingDialog() == nullptr; }};
}

// What a tool's journey checks: the change shown, kept by OK, dropped by Cancel.
void ExpectJourney(const Tool& tool, const Opening& ok, const Opening& after_ok,
                   const Opening& cancelled, const Opening& after_cancel) {
    SCOPED_TRACE(tool.name);
    for (const Opening* o : {&ok, &after_ok, &cancelled, &after_cancel}) {
        EXPECT_TRUE(o->seen);
        EXPECT_TRUE(o->owner_disabled) << "the setting dialog stays usable under its tool";
        EXPECT_TRUE(o->owner_back) << "the setting dialog is not usable again";
    }
    EXPECT_NE(ok.after, ok.before) << "the change is not shown";
    EXPECT_EQ(after_ok.before, ok.after) << "OK did not keep the change";
    EXPECT_EQ(cancelled.before, ok.after);
    EXPECT_NE(cancelled.after, cancelled.before);
    EXPECT_EQ(after_cancel.before, ok.after) << "Cancel kept the change";
}

const Tool kPicture{"picture",
                    kPictureButton,
                    "Picture settings",
                    nullptr,
                    [](QWidget* w) { Journey::ClickIn(w, kMonochrome); },
                    [](QWidget* w) {
                        auto* b = qobject_cast<QAbstractButton*>(Journey::Control(w, kMonochrome));
                        return std::string(b && b->isChecked() ? "monochrome" : "colour");
                    }};

// The tools the Encoder setting dialog opens on a 29.97 clip in its first mode (MPEG-2, 1-pass
// VBR): the pulldown window once inverse pulldown is ticked.
const Tool kEncoderTools[] = {
    kPicture,
    {"chapter", kChapterButton, "Chapter list", nullptr,
     [](QWidget* w) {
         // A chapter a few frames after the last one.
         TypeIn(w, kChapterFrames, QString::number(3 * RowsOf(w, kChapterList) + 4));
         TypeIn(w, kChapterName, QStringLiteral("Journey"));
         Journey::ClickIn(w, kChapterRegister);
     },
     [](QWidget* w) { return ListText(w, kChapterList); }},
    {"pulldown", kPulldownButton, "Inverse 3:2 pulldown setting",
     [](QWidget* setting) {
         // Inverse pulldown on its own list: without the information file of a first pass.
         auto tick = [setting](int id, bool on) {
             auto* b = qobject_cast<QAbstractButton*>(Journey::Control(setting, id));
             if (b && b->isChecked() != on) Journey::ClickIn(setting, id);
         };
         tick(kInversePulldown, true);
         tick(kAutoDetection, false);
         tick(kPulldownFile, false);
     },
     [](QWidget* w) {
         // The first point's phase set to progressive (automatic when it is already).
         const std::string before = ListText(w, kPulldownList);
         for (int phase : {kPhaseProgressive, kPhaseAuto}) {
             Journey::ClickIn(w, phase);
             Journey::ClickIn(w, kPulldownSet);
             if (ListText(w, kPulldownList) != before) return;
         }
     },
     [](QWidget* w) { return ListText(w, kPulldownList); }},
};

// 1. Each analysis window of the Encoder setting dialog: opened with its button, changed, closed
// with OK and then with Cancel, each time with the setting dialog's OK.
TEST(Journeys, AnalysisWindowsOfTheEncoderSettingDialog) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({clip.string()}));
    j.ClickRow(0);
    for (const Tool& tool : kEncoderTools) {
        SCOPED_TRACE(tool.name);
        Opening o[4];
        const std::string name = std::string("encoder-") + tool.name;
        const struct {
            bool change;
            int close;
            std::string shot;
        } runs[] = {{true, IDOK, name + "-ok"},
                    {false, IDCANCEL, name + "-reopened"},
                    {true, IDCANCEL, name + "-cancel"},
                    {false, IDCANCEL, name + "-after-cancel"}};
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(Journey::During(
                [&] { Journey::Key(j.List(), Qt::Key_Return); },
                OpenTool(tool, runs[i].change, runs[i].close, IDOK, o[i], runs[i].shot)));
        ExpectJourney(tool, o[0], o[1], o[2], o[3]);
    }
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// 1. The picture window of a template's setting dialog (Template -> Setting..., a double click on
// the template): OK keeps the change in the template, Cancel does not.
TEST(Journeys, PictureWindowOfTheTemplateSettingDialog) {
    Journey j;
    ASSERT_TRUE(j.Start());
    QWidget* templates_button = j.ToolbarButton(nolw::kCmdTemplate);
    ASSERT_TRUE(Journey::Usable(templates_button));
    QWidget* templates = nullptr;
    Opening o[4];
    const struct {
        bool change;
        int close;
        const char* shot;
    } runs[] = {{true, IDOK, "template-picture-ok"},
                {false, IDCANCEL, "template-picture-reopened"},
                {true, IDCANCEL, "template-picture-cancel"},
                {false, IDCANCEL, "template-picture-after-cancel"}};
    std::vector<Journey::Step> steps;
    for (int i = 0; i < 4; ++i) {
        // A double click on the first template opens its setting dialog.
        steps.push_back([&templates] {
            QWidget* list = Journey::Control(kTemplateList);
            auto* view = qobject_cast<QAbstractItemView*>(list);
            if (!view || !view->isVisible() || !view->window()->isEnabled()) return false;
            templates = view->window();
            EXPECT_TRUE(Journey::FitsScreen(templates));
            Journey::DoubleClickFirstRowLater(view);
            return true;
        });
        for (const Journey::Step& s :
             OpenTool(kPicture, runs[i].change, runs[i].close, IDOK, o[i], runs[i].shot))
            steps.push_back(s);
    }
    steps.push_back([&templates] {
        Journey::ClickIn(templates, IDCANCEL);
        return true;
    });
    steps.push_back([] { return Journey::Modal() == nullptr; });
    ASSERT_TRUE(Journey::During([&] { Journey::Click(templates_button); }, steps));
    ExpectJourney(kPicture, o[0], o[1], o[2], o[3]);
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// EncodeInMultipassVbr, which shows no message box.
void EncodeInMultipassVbrWithoutBoxes(Journey& j) {
    const size_t boxes = j.Boxes().size();
    ASSERT_NO_FATAL_FAILURE(EncodeInMultipassVbr(j));
    for (size_t i = boxes; i < j.Boxes().size(); ++i) ADD_FAILURE() << "box: " << j.Boxes()[i].text;
}

QString FieldText(QWidget* window, int id) {
    auto* e = qobject_cast<QLineEdit*>(Journey::Control(window, id));
    return e ? e->text() : QStringLiteral("(no field)");
}

// 1. The VBR window: before the item has been encoded in multipass VBR it does not open and the
// boxes say why and what to do; once encoded, its average rate changed (the window writes the
// item at once; its one button closes it), the setting dialog's rate follows; the setting
// dialog's OK keeps it, its Cancel does not.
TEST(Journeys, VbrWindowOfAnEncodedItem) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({clip.string()}));
    // Before the item has been encoded: its setting dialog in multipass VBR, the button pressed.
    j.ClickRow(0);
    bool vbr_window = false;
    ASSERT_TRUE(Journey::During(
        [&] { Journey::Key(j.List(), Qt::Key_Return); },
        {[] {
             QWidget* setting = SettingDialog();
             if (!setting) return false;
             Journey::ClickIn(setting, kMultipassVbr);
             auto* anew = qobject_cast<QAbstractButton*>(Journey::Control(setting, kCreateNew));
             if (anew && anew->isChecked()) Journey::ClickIn(setting, kCreateNew);
             Journey::Later([setting] { Journey::ClickIn(setting, kVbrButton); });
             return true;
         },
         [&] {
             QWidget* setting = SettingDialog();
             vbr_window = vbr_window || Journey::Window(QStringLiteral("VBR bit allocation"));
             if (!setting || !setting->isEnabled() || j.Boxes().empty()) return false;
             Journey::ClickIn(setting, IDCANCEL);
             return true;
         },
         [] { return SettingDialog() == nullptr; }}));
    // No window, and one box says in words which file is missing and how to make it.
    EXPECT_FALSE(vbr_window);
    EXPECT_EQ(j.Boxes().size(), 1u);
    EXPECT_EQ(j.BoxesWith("The video information file \"" + (j.Work() / "clip.vaf").string() +
                          "\" does not exist."),
              1);
    EXPECT_EQ(j.BoxesWith("Encode the item once in multipass VBR"), 1);
    EXPECT_EQ(j.BoxesWith("error code"), 0);
    const size_t boxes = j.Boxes().size();
    EncodeInMultipassVbrWithoutBoxes(j);
    ASSERT_FALSE(HasFatalFailure());

    const Tool vbr{
        "vbr",
        kVbrButton,
        "VBR bit allocation",
        nullptr,
        [](QWidget* w) {
            // 1,000 kbit/s less than it shows.
            TypeIn(w, kVbrAvg,
                   QString::number(FieldText(w, kVbrAvg).remove(',').toLongLong() - 1000000));
        },
        [](QWidget* w) { return FieldText(w, kVbrAvg).toStdString(); }};
    QString rate[4];
    Opening o[4];
    const struct {
        bool change;
        int close_setting;
        const char* shot;
    } runs[] = {{true, IDOK, "encoder-vbr-ok"},
                {false, IDCANCEL, "encoder-vbr-reopened"},
                {true, IDCANCEL, "encoder-vbr-cancel"},
                {false, IDCANCEL, "encoder-vbr-after-cancel"}};
    for (int i = 0; i < 4; ++i) {
        std::vector<Journey::Step> steps =
            OpenTool(vbr, runs[i].change, IDOK, runs[i].close_setting, o[i], runs[i].shot);
        // What the setting dialog shows once the window has closed.
        steps.insert(steps.begin() + 2, [&rate, i, &vbr] {
            QWidget* setting = SettingDialog();
            if (Journey::Window(QString::fromUtf8(vbr.title)) || !setting || !setting->isEnabled())
                return false;
            rate[i] = FieldText(setting, kAvgRate);
            return true;
        });
        j.ClickRow(0);
        ASSERT_TRUE(Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return); }, steps));
    }
    ExpectJourney(vbr, o[0], o[1], o[2], o[3]);
    EXPECT_EQ(rate[0].toLongLong() * 1000,
              QString::fromStdString(o[0].after).remove(',').toLongLong());
    EXPECT_EQ(rate[1], rate[0]);
    EXPECT_NE(rate[2], rate[0]);
    EXPECT_EQ(rate[3], rate[0]);
    for (size_t i = boxes; i < j.Boxes().size(); ++i) ADD_FAILURE() << "box: " << j.Boxes()[i].text;
}

// ---- Trimming ----
// Controls of the edit list and the trimming dialog.
constexpr int kClipRows = 1466;
constexpr int kTrimPosition = 1467, kTrimCurrent = 1477, kTrimTcCurrent = 1478,
              kTrimChapterName = 1610, kTrimChapters = 1601, kTrimPlay = 1474,
              kTrimTransportNote = 1620;

constexpr int kClipWidth = 160, kClipHeight = 120, kClipFrames = 30;

// The frame of `frames` (RGB, one after another) closest to `pixels`, and its PSNR.
std::pair<int, double> Closest(const std::vector<uint32_t>& pixels, const std::string& frames,
                               size_t frame_bytes) {
    std::pair<int, double> best{-1, -1};
    if (pixels.size() * 3 != frame_bytes) return best;
    for (size_t f = 0; (f + 1) * frame_bytes <= frames.size(); ++f) {
        const double p = nol_test::ShownPicturePsnr(
            pixels, reinterpret_cast<const uint8_t*>(frames.data()) + f * frame_bytes);
        if (p > best.second) best = {int(f), p};
    }
    return best;
}

QWidget* TrimmingDialog() { return Journey::Window(QStringLiteral("Video trimming")); }

// The video widget of the visible window titled `title` that shows pictures (a preview, the
// board's monitor), or null.
nolui::qt::VideoWidget* PictureIn(const QString& title) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || top->windowTitle() != title) continue;
        if (auto* video = nolui::qt::VideoWidget::In(top)) return video;
    }
    return nullptr;
}

// The edit list up (Shift+Enter on the row), its row opened with a double click; `place`: where
// the edit list is found (empty: anywhere), and left.
std::vector<Journey::Step> OpenTrimming(QPoint& place) {
    return {[&place] {
        auto* rows = qobject_cast<QAbstractItemView*>(Journey::Control(kClipRows));
        if (!rows || !rows->isVisible() || rows->model()->rowCount() < 1) return false;
        QWidget* list = rows->window();
        if (place.isNull())
            place = list->pos() + QPoint(40, 30);  // moved, as by its title bar
        else
            EXPECT_EQ(list->pos(), place) << "the edit list is not where it was left";
        list->move(place);
        EXPECT_TRUE(Journey::FitsScreen(list));
        Journey::Screenshot(rows->window(), "journey-edit-list", "h264");
        Journey::DoubleClickFirstRowLater(rows);
        return true;
    }};
}

// 2. An H.264 clip with B pictures trimmed in its edit list: the preview, beside the dialog,
// stepped to a frame with the keyboard shows ffmpeg's decode of that frame (not a neighbour in
// storage order); a chapter added with Enter at a typed timecode reaches the item (its next
// trimming shows it); the edit list opens again where it was left.
TEST(Journeys, H264ClipTrimmedWithItsPreviewAndAChapter) {
    Journey j;
    const fs::path clip = j.Work() / "street.mp4";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" +
                    std::to_string(kClipWidth) + "x" + std::to_string(kClipHeight) +
                    ":rate=25 -frames:v " + std::to_string(kClipFrames) +
                    " -c:v libx264 -pix_fmt yuv420p '" + clip.string() + "'"),
              "");
    ASSERT_NE(Shell("ffprobe -v error -select_streams v:0 -show_entries stream=has_b_frames "
                    "-of csv=p=0 '" +
                    clip.string() + "'"),
              "0\n")
        << "the clip has no B pictures";
    const fs::path raw = j.Work() / "street.rgb";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i '" + clip.string() +
                    "' -f rawvideo -pix_fmt rgb24 '" + raw.string() + "'"),
              "");
    const std::string frames = ReadAll(raw);
    const size_t frame_bytes = size_t(kClipWidth) * kClipHeight * 3;
    ASSERT_EQ(frames.size(), frame_bytes * kClipFrames);
    ASSERT_TRUE(j.Start({clip.string()}));
    j.ClickRow(0);

    constexpr int kWanted = 6;
    std::pair<int, double> seen{-1, -1};
    std::string chapters, chapters_again;
    QPoint edit_list;
    std::vector<Journey::Step> steps = OpenTrimming(edit_list);
    steps.push_back([&] {
        QWidget* dialog = TrimmingDialog();
        if (!dialog || !PictureIn(QStringLiteral("street.mp4"))) return false;
        EXPECT_TRUE(Journey::FitsScreen(dialog));
        // (the preview's window found anew each time: the preview may make it again)
        EXPECT_TRUE(Journey::WaitFor([&] {
            auto* video = PictureIn(QStringLiteral("street.mp4"));
            return video && !dialog->frameGeometry().intersects(video->window()->frameGeometry());
        })) << "the dialog covers its preview";
        if (auto* video = PictureIn(QStringLiteral("street.mp4"))) {
            EXPECT_TRUE(Journey::FitsScreen(video->window()));
        }
        // Play can be pressed, or the dialog says why not.
        QWidget* play = Journey::Control(dialog, kTrimPlay);
        auto* note = qobject_cast<QLabel*>(Journey::Control(dialog, kTrimTransportNote));
        EXPECT_TRUE(Journey::Usable(play) ||
                    (note && note->isVisible() && !note->text().isEmpty()));
        // To frame 6 with the keyboard on the position slider, one frame a key.
        QWidget* slider = Journey::Control(dialog, kTrimPosition);
        EXPECT_TRUE(Journey::Usable(slider));
        slider->setFocus();
        Journey::Key(slider, Qt::Key_Home);
        auto* current = qobject_cast<QLineEdit*>(Journey::Control(dialog, kTrimCurrent));
        EXPECT_EQ(current->text(), "0");
        for (int i = 1; i <= kWanted; ++i) {
            const int before = current->text().toInt();
            Journey::Key(slider, Qt::Key_Right);
            Journey::WaitFor([&] { return current->text().toInt() != before; }, 10s);
        }
        EXPECT_EQ(current->text().toInt(), kWanted);
        // The picture the preview shows.
        Journey::WaitFor(
            [&] {
                auto* video = PictureIn(QStringLiteral("street.mp4"));
                const auto shown = video ? video->Surface().Shown() : nullptr;
                seen = shown ? Closest(shown->pixels, frames, frame_bytes) : seen;
                return seen.first == kWanted;
            },
            10s);
        if (auto* video = PictureIn(QStringLiteral("street.mp4")))
            Journey::Screenshot(video->window(), "journey-trimming-preview", "frame-6");
        // A chapter: its name, then a timecode typed over the Current one and Enter.
        TypeIn(dialog, kTrimChapterName, QStringLiteral("Crossing"));
        auto* tc = qobject_cast<QLineEdit*>(Journey::Control(dialog, kTrimTcCurrent));
        Journey::Click(tc);
        Journey::Key(tc, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(tc, QStringLiteral("00:00:00:12"));
        Journey::Key(tc, Qt::Key_Return);
        EXPECT_TRUE(dialog->isVisible()) << "Enter ended the dialog";
        chapters = ListText(dialog, kTrimChapters);
        Journey::Screenshot(dialog, "journey-trimming", "chapter-added");
        Journey::ClickIn(dialog, IDOK);
        return true;
    });
    steps.push_back([] {
        if (TrimmingDialog()) return false;
        QWidget* rows = Journey::Control(kClipRows);
        Journey::ClickIn(rows->window(), IDOK);
        return true;
    });
    steps.push_back([] { return Journey::Modal() == nullptr; });
    ASSERT_TRUE(
        Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return, Qt::ShiftModifier); }, steps));
    // At the output timecode typed (input frame 10 of the 25 frames a second clip), named.
    EXPECT_EQ(chapters, "10|00:00:00:12|Crossing|\n");
    EXPECT_EQ(seen.first, kWanted) << "the preview shows frame " << seen.first;
    EXPECT_GE(seen.second, 30.0);

    // The next trimming of the clip shows the chapter (its edit list where it was left).
    steps = OpenTrimming(edit_list);
    steps.push_back([&] {
        QWidget* dialog = TrimmingDialog();
        if (!dialog) return false;
        chapters_again = ListText(dialog, kTrimChapters);
        Journey::ClickIn(dialog, IDCANCEL);
        return true;
    });
    steps.push_back([] {
        if (TrimmingDialog()) return false;
        Journey::ClickIn(Journey::Control(kClipRows)->window(), IDCANCEL);
        return true;
    });
    steps.push_back([] { return Journey::Modal() == nullptr; });
    j.ClickRow(0);
    ASSERT_TRUE(
        Journey::During([&] { Journey::Key(j.List(), Qt::Key_Return, Qt::ShiftModifier); }, steps));
    EXPECT_EQ(chapters_again, chapters);
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// The job list's frame count of row `row`, as shown.
std::string FramesShown(const Journey& j, int row) {
    auto* table = qobject_cast<QAbstractItemView*>(j.List());
    return table ? table->model()->index(row, 2).data().toString().toStdString() : "(no list)";
}

// 3. A clip opened for trimming with Enter in its edit list: trimming ends with OK, and the edit
// list stays open (its row showing the new In point) until the person ends it; Escape cancels
// it, and the item keeps its frames.
TEST(Journeys, EditListStaysOpenAfterTrimmingAndEscapeCancelsIt) {
    constexpr int kTrimIn = 1483;
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({clip.string()}));
    const std::string frames = FramesShown(j, 0);
    ASSERT_EQ(frames, "15");
    j.ClickRow(0);
    QPointer<QAbstractItemView> rows;
    QPointer<QWidget> list;
    bool trimmed = false;
    ASSERT_TRUE(Journey::During(
        [&] { Journey::Key(j.List(), Qt::Key_Return, Qt::ShiftModifier); },
        {[&] {
             rows = qobject_cast<QAbstractItemView*>(Journey::Control(kClipRows));
             if (!rows || !rows->isVisible() || rows->model()->rowCount() < 1) return false;
             list = rows->window();
             const QRect row = rows->visualRect(rows->model()->index(0, 0));
             QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, row.center());
             Journey::Later([&] { Journey::Key(rows, Qt::Key_Return); });
             return true;
         },
         [&] {
             QWidget* dialog = TrimmingDialog();
             if (!dialog) return false;
             TypeIn(dialog, kTrimIn, QStringLiteral("5"));
             Journey::ClickIn(dialog, IDOK);
             trimmed = true;
             return true;
         },
         [&] {
             // (the row shows the trimmed clip once trimming has returned to the edit list)
             if (TrimmingDialog()) return false;
             if (rows && rows->model()->index(0, 2).data().toString() != "5") return false;
             EXPECT_TRUE(list && list->isVisible()) << "ending trimming ended the edit list";
             if (!list || !list->isVisible()) return true;
             Journey::Screenshot(list, "journey-edit-list", "after-trimming");
             Journey::Later([&] { Journey::Key(rows, Qt::Key_Escape); });
             return true;
         },
         [] { return Journey::Modal() == nullptr; }},
        20s))
        << "Escape did not end the edit list";
    EXPECT_TRUE(trimmed);
    EXPECT_EQ(FramesShown(j, 0), frames) << "the edit list's changes were kept without its OK";
    for (const ShownBox& b : j.Boxes()) ADD_FAILURE() << "box: " << b.text;
}

// ---- The video player ----
constexpr int kPlayerStep = 1564;

// What the stand-in decoder board shows: its picture's number, size and pixels (0xFFRRGGBB).
struct BoardPicture {
    int number = -1, width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// The board the player opened (the newest the board's library knows), through the library's
// test entry; nothing when the library is not loaded.
BoardPicture BoardShows() {
    BoardPicture p;
    void* lib = dlopen("libStradisDecoder.so", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return p;
    using Valid = int32_t (*)(int32_t);
    using Shown = int32_t (*)(int32_t, int32_t*, int32_t*, int32_t*, uint32_t*, int32_t);
    auto valid = reinterpret_cast<Valid>(dlsym(lib, "StradisDecoder_IsValid"));
    auto shown = reinterpret_cast<Shown>(dlsym(lib, "StradisDecoderTest_Shown"));
    int32_t board = 0;
    for (int32_t h = 1; valid && h < 1024; ++h)
        if (valid(h)) board = h;
    if (board && shown) {
        shown(board, &p.number, &p.width, &p.height, nullptr, 0);
        p.pixels.resize(size_t(std::max(p.width * p.height, 0)));
        if (!p.pixels.empty())
            shown(board, &p.number, &p.width, &p.height, p.pixels.data(), p.width * p.height);
    }
    dlclose(lib);
    return p;
}

// 3. An item played from the job list (Edit -> Playback): before it has been encoded, a box says
// what to do and no player opens; once encoded with F5, the player opens beside the board's
// "Video monitor", which shows the picture the board reports, stepped on with the player's step
// button: ffmpeg's decode of that picture of the encoded stream.
TEST(Journeys, EncodedItemPlaysOnTheVideoMonitor) {
    Journey j;
    const fs::path clip = j.Clip("clip.avi", {"176x144", 15, false});
    ASSERT_TRUE(j.Start({clip.string()}));
    QAction* playback = j.Frame()->MenuAction(nolw::kCmdPlayback);
    ASSERT_NE(playback, nullptr) << "no playback command: the decoder board is not found";
    j.ClickRow(0);
    j.Frame()->UpdateEditMenu();
    // Before the item has been encoded: one box names the missing file and says what to do,
    // and no player opens.
    playback->trigger();
    EXPECT_EQ(Journey::Window(QStringLiteral("Video player")), nullptr);
    const std::vector<ShownBox> before = j.Boxes();
    EXPECT_EQ(before.size(), 1u);
    const std::string vaf = (j.Work() / "clip.vaf").string();
    EXPECT_EQ(j.BoxesWith(std::string(1, '"').append(vaf).append("\" does not exist")), 1);
    EXPECT_EQ(j.BoxesWith("Encode the item first with its video information file written"), 1);
    EncodeInMultipassVbrWithoutBoxes(j);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path stream = j.Work() / "clip.mpv";
    ASSERT_TRUE(fs::exists(stream));
    j.ClickRow(0);
    j.Frame()->UpdateEditMenu();
    ASSERT_TRUE(playback->isEnabled());

    constexpr int kSteps = 4;
    BoardPicture board;
    std::vector<uint32_t> monitor_pixels;
    auto monitor = [] { return PictureIn(QStringLiteral("Video monitor")); };
    ASSERT_TRUE(Journey::During(
        [&] { playback->trigger(); },
        {[&] {
             QWidget* player = Journey::Window(QStringLiteral("Video player"));
             auto* video = monitor();
             if (!player || !video || !video->Surface().Shown()) return false;
             EXPECT_TRUE(Journey::FitsScreen(player));
             EXPECT_TRUE(Journey::FitsScreen(video->window()));
             EXPECT_FALSE(video->window()->frameGeometry().intersects(player->frameGeometry()))
                 << "the monitor covers the player";
             Journey::Screenshot(player, "journey-video-player", "paused");
             // A few pictures on with the step button, each shown before the next press.
             for (int i = 0; i < kSteps; ++i) {
                 const int before = BoardShows().number;
                 Journey::ClickIn(player, kPlayerStep);
                 EXPECT_TRUE(Journey::WaitFor([&] { return BoardShows().number > before; }, 10s))
                     << "step " << i;
             }
             // The monitor shows what the board shows.
             Journey::WaitFor([&] {
                 board = BoardShows();
                 auto* v = monitor();
                 const auto shown = v ? v->Surface().Shown() : nullptr;
                 monitor_pixels = shown ? shown->pixels : std::vector<uint32_t>{};
                 return !board.pixels.empty() && monitor_pixels == board.pixels;
             });
             if (auto* v = monitor())
                 Journey::Screenshot(v->window(), "journey-video-monitor", "stepped");
             Journey::Screenshot(player, "journey-video-player", "stepped");
             Journey::ClickIn(player, IDCANCEL);
             return true;
         },
         [] { return Journey::Window(QStringLiteral("Video player")) == nullptr; }}));
    ASSERT_EQ(board.number, kSteps) << "the board shows picture " << board.number;
    EXPECT_TRUE(monitor_pixels == board.pixels) << "the monitor does not show the board's picture";
    // ffmpeg's decode of that picture (display order) of the stream.
    const fs::path ref = j.Work() / "picture.rgb";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i '" + stream.string() + "' -vf 'select=eq(n\\," +
                    std::to_string(board.number) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" +
                    ref.string() + "'"),
              "");
    const std::string rgb = ReadAll(ref);
    ASSERT_EQ(rgb.size(), size_t(board.width) * board.height * 3);
    const auto [closest, psnr] = Closest(board.pixels, rgb, rgb.size());
    EXPECT_EQ(closest, 0);
    EXPECT_GE(psnr, 30.0);
    for (size_t i = before.size(); i < j.Boxes().size(); ++i)
        ADD_FAILURE() << "box: " << j.Boxes()[i].text;
}

}  // namespace
