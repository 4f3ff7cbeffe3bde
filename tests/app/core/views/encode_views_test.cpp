// The encoding and countdown dialogs in Qt windows, offscreen: every control has a widget, a
// click on Cancel reaches the model, and the encoding dialog is grabbed in the middle of a run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "EncodeDialogs.h"
#include "JobItem.h"
#include "NolLumo.h"
#include "gui_test.h"
#include "lumo_test_support.h"
#include "platform/text.h"
#include "platform/ui/qt/view.h"
#include "platform/ui/queue.h"

namespace {

// A label with `caption` on the same row as control `id`, to its left, in the window.
testing::AssertionResult CaptionLeftOf(nolui::qt::DialogWindow& window, int id,
                                       const QString& caption) {
    // The two widgets may have different parents, so both rectangles are mapped into window
    // coordinates before they are compared. The window must be shown, as labels that are not
    // visible are passed over.
    QWidget* value = window.Widget(id);
    if (!value) return testing::AssertionFailure() << "no control " << id;
    const QRect v(value->mapTo(&window, QPoint(0, 0)), value->size());
    for (QLabel* label : window.findChildren<QLabel*>()) {
        // The value is often a QLabel itself and would otherwise be compared with its own
        // position.
        if (label == value || label->text() != caption || !label->isVisible()) continue;
        const QRect l(label->mapTo(&window, QPoint(0, 0)), label->size());
        // Same row means that the vertical extents overlap, so labels of different heights still
        // match. QRect::right() is the last column inside, so a label touching the value ends at
        // v.left() - 1; the + 2 lets them share up to three pixel columns.
        if (l.top() < v.bottom() && v.top() < l.bottom() && l.right() <= v.left() + 2)
            return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "no caption \"" << caption.toStdString() << "\" left of control " << id;
}

// The room between the end of caption `caption`'s text and the start of control `id`'s text (a
// caption on the left of its value): at least a space of the value's font, so that the two are
// not read as one word.
testing::AssertionResult RoomAfterCaption(nolui::qt::DialogWindow& window, int id,
                                          const QString& caption) {
    auto* value = qobject_cast<QLabel*>(window.Widget(id));
    if (!value) return testing::AssertionFailure() << "no label " << id;
    const QRect v(value->mapTo(&window, QPoint(0, 0)), value->size());
    const QFontMetrics fm = value->fontMetrics();
    const int text_width = fm.horizontalAdvance(value->text());
    const QRect inside = value->contentsRect().translated(v.topLeft());
    // Where the text begins, not the label. For contents from x = 100 and 80 wide, right() is 179,
    // so a right-aligned text 30 wide starts at 179 + 1 - 30 = 150; any other alignment counts
    // from 100.
    const int value_start =
        (value->alignment() & Qt::AlignRight) ? inside.right() + 1 - text_width : inside.left();
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label == value || label->text() != caption || !label->isVisible()) continue;
        const QRect l(label->mapTo(&window, QPoint(0, 0)), label->size());
        // The same row and side test as in CaptionLeftOf; a label with the same words elsewhere in
        // the window is skipped.
        if (!(l.top() < v.bottom() && v.top() < l.bottom() && l.right() <= v.left() + 2)) continue;
        // Measured from the caption's text, since its label may be wider than the words in it.
        const int caption_end = l.left() + label->contentsRect().left() +
                                label->fontMetrics().horizontalAdvance(label->text());
        const int room = value_start - caption_end;
        // With the caption's text ending at 140 and the value's starting at 150 the room is 10 px,
        // which passes if a space is no wider than that. The first caption that matches decides
        // the result.
        if (room >= fm.horizontalAdvance(QLatin1Char(' '))) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "\"" << caption.toStdString() << "\" and \"" << value->text().toStdString()
               << "\" " << room << " px apart";
    }
    return testing::AssertionFailure() << "no caption \"" << caption.toStdString() << "\"";
}

// The window as shown fits a 1366x768 screen less its taskbar.
testing::AssertionResult FitsSmallScreen(const QWidget& window) {
    // The frame geometry counts the title bar and borders as well. The height limit of 720 leaves
    // 48 of the 768 lines for the taskbar.
    const QSize size = window.frameGeometry().size();
    if (size.width() <= 1366 && size.height() <= 720) return testing::AssertionSuccess();
    return testing::AssertionFailure() << size.width() << "x" << size.height();
}

// One turn of the GUI thread for tests that have no event loop: first Qt's events, for at most 5
// ms, then the nolui queue. It does not wait for anything to arrive, so callers repeat it until
// their condition holds.
void Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    nolui::GuiQueue().Pump();
}

TEST(EncodeViews, CountdownWindowAndItsCancel) {
    lumo::CshutdownDialog d;
    auto window = nolui::qt::MakeWindow(d);
    for (int id : d.Ids()) EXPECT_NE(window->Widget(id), nullptr) << id;
    d.Begin(nullptr);
    window->show();
    // Nothing has pumped events since Begin, so the countdown still shows its starting value.
    EXPECT_EQ(qobject_cast<QLabel*>(window->Widget(1546))->text(), "30");
    EXPECT_TRUE(CaptionLeftOf(*window, 1546, "The computer will be turned off in"));
    EXPECT_TRUE(FitsSmallScreen(*window));
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "list-end-countdown").empty());
    qobject_cast<QPushButton*>(window->Widget(IDCANCEL))->click();
    // The click ends this dialog at once; no pumping is needed between the two lines.
    EXPECT_EQ(d.EndCode(), IDCANCEL);
    d.Finish();
}

TEST(EncodeViews, AudioOutWindowShowsTheFileBesideItsCaption) {
    JobItem item{};
    lumo::CAudioOutDialog d(item, nullptr);
    auto window = nolui::qt::MakeWindow(d);
    for (int id : d.Ids()) EXPECT_NE(window->Widget(id), nullptr) << id;
    // The dialog is never begun here, so no audio is written: the test fills in the file name and
    // a bar at 330 of 1000 itself and checks only how they are shown.
    d.SetText(1166, u"/home/user/Videos/a rather long folder name/clip.wav");
    d.SetRange(1180, 0, 1000);
    d.SetPos(1180, 330);
    window->show();
    EXPECT_TRUE(CaptionLeftOf(*window, 1166, "Saving"));
    EXPECT_TRUE(FitsSmallScreen(*window));
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "audio-out").empty());
}

TEST(EncodeViews, EncodingWindowMidRunAndCancel) {
    lumo_test::ScopedRegistry reg(true);
    lumo_test::ScratchDir dir;
    const std::string clip = dir / "a.avi";
    // Twenty seconds at 30000/1001 frames a second is about 600 uncompressed frames, to give the
    // run some length before Cancel is clicked. ffmpeg must be on the path, and the quotes keep a
    // clip path with spaces in one piece.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=352x240:rate="
                           "30000/1001:duration=20 -c:v rawvideo -pix_fmt bgr24 '" +
                           clip + "'")
                              .c_str()),
              0);
    ASSERT_EQ(NolInitialize(), S_OK);
    NolItem handle = NolCreateItem(nullptr, Utf8ToUtf16(clip).c_str());
    ASSERT_NE(handle, nullptr);
    // The handle is the address of the JobItem itself, so the fields can be set directly. The item
    // still belongs to the library and is released with NolCloseItem.
    JobItem& item = *reinterpret_cast<JobItem*>(handle);
    // These fields are set by hand so that the run does not depend on what a new item starts with.
    item.xe_exec_mode = XE_EXEC_MODE_ES;
    item.ve_DVD = 0;
    item.ve_ofs_lines = 0;
    item.vi_file_enable = 0;
    item.ve_i32_file_enable = 0;
    item.ae_file_enable = 0;
    item.xe_file_enable = 1;
    const std::u16string video = Utf8ToUtf16(dir / "out.m2v");
    video.copy(item.vid_file0, video.size() + 1);
    {
        // The dialog works on the item, so the inner scope destroys the window and then the dialog
        // before the item is closed below.
        lumo::CencodeDialog d(item, 0);
        auto window = nolui::qt::MakeWindow(d);
        for (int id : d.Ids()) EXPECT_NE(window->Widget(id), nullptr) << id;
        d.Begin(nullptr);
        window->show();
        auto* cancel = qobject_cast<QPushButton*>(window->Widget(IDCANCEL));
        // A single deadline for both waits below, so a run that hangs fails the test after two
        // minutes instead of blocking it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Cancel starts disabled, and its becoming enabled is the sign that the run is under way.
        // The loop also stops if the dialog ends early, which the assertion after it then reports.
        while (!cancel->isEnabled() && !d.Ended() && std::chrono::steady_clock::now() < limit)
            Pump();
        ASSERT_TRUE(cancel->isEnabled());
        EXPECT_FALSE(qobject_cast<QLabel*>(window->Widget(1168))->text().isEmpty());
        const std::pair<int, const char*> captions[] = {
            {1166, "Saving"},         {1167, "Total frames"},   {1168, "Encoded frames"},
            {1169, "Encoded fields"}, {1170, "File size (KB)"}, {1171, "Elapsed"},
            {1172, "Time left"},      {1176, "Bitrate (Mbps)"}, {1178, "Speed"}};
        for (const auto& [id, caption] : captions) EXPECT_TRUE(CaptionLeftOf(*window, id, caption));
        EXPECT_TRUE(FitsSmallScreen(*window));
        EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "encoding-view-mid-run").empty());
        // The click only asks for the stop. The dialog ends later, while events are pumped, so the
        // end code is read after the second loop.
        cancel->click();
        while (!d.Ended() && std::chrono::steady_clock::now() < limit) Pump();
        EXPECT_EQ(d.EndCode(), IDCANCEL);
        EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "encoding-finished").empty());
        d.Finish();
    }
    // The item is closed while the library is still initialized; NolTerminate comes last.
    NolCloseItem(handle);
    NolTerminate();
}

}  // namespace

// ---- Figures at their largest ----

namespace {

// Every figure of the encoding window read whole at its largest (frame counts of a long item
// in several passes, a terabyte stream, hundreds of hours, the highest rates and quantiser
// scales), beside its caption; a path of the longest kind is cut in the middle, its start and
// its file name kept, and read whole on hover.
TEST(EncodeViews, EncodingWindowShowsItsLargestFiguresWhole) {
    namespace e = lumo::encode_id;
    // Each round adds 26 characters, so the loop stops after eight, at 208; with the file name the
    // path is 241 characters long.
    std::string folders;
    while (folders.size() < 200) folders += "/a rather long folder name";
    const QString path = QString::fromStdString(folders + "/the programme of the evening.m2p");
    // For each figure its control, the widest text it has to hold and the caption expected to its
    // left.
    const struct {
        int id;
        const char* widest;
        const char* caption;
    } figures[] = {
        {e::kTotalFrames, "999,999,999", "Total frames"},
        {e::kEncodedFrames, "999,999,999", "Encoded frames"},
        {e::kEncodedFields, "999,999,999", "Encoded fields"},
        {e::kFileSize, "999,999,999", "File size (KB)"},
        {e::kElapsed, "999:59:59", "Elapsed"},
        {e::kTimeLeft, "999:59:59", "Time left"},
        {e::kSpeed, "9999.99", "Speed"},
        {e::kGopState, "Closed", "GOP"},
        {e::kQuantI, "112.00", "I"},
        {e::kQuantP, "112.00", "P"},
        {e::kQuantB, "112.00", "B"},
        {e::kCurrentRate, "100.00", "Bitrate (Mbps)"},
        {e::kAverageRate, "100.00", "Average"},
        {e::kPassLabel, "99/99", "Pass"},
    };
    JobItem item{};
    lumo::CencodeDialog d(item, 0);
    auto window = nolui::qt::MakeWindow(d);
    d.SetText(e::kOutputName, path.toStdU16String());
    // The dialog is not begun, so no encoder runs and nothing overwrites these texts.
    for (const auto& f : figures) d.SetText(f.id, Utf8ToUtf16(f.widest));
    window->show();
    // The window is resized only after the long texts are in, and the events are then processed so
    // that the layout has settled before anything is measured.
    window->adjustSize();
    QCoreApplication::processEvents();
    for (const auto& f : figures) {
        SCOPED_TRACE(f.caption);
        auto* value = qobject_cast<QLabel*>(window->Widget(f.id));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->text().toStdString(), f.widest);
        // Together with the comparison above this shows that the figure is neither shortened nor
        // clipped: the full text is there and fits inside the label.
        EXPECT_LE(value->fontMetrics().horizontalAdvance(value->text()),
                  value->contentsRect().width());
        EXPECT_TRUE(CaptionLeftOf(*window, f.id, f.caption));
        EXPECT_TRUE(RoomAfterCaption(*window, f.id, f.caption));
    }
    auto* name = qobject_cast<QLabel*>(window->Widget(e::kOutputName));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(CaptionLeftOf(*window, e::kOutputName, "Saving"));
    // The label holds the shortened path as its own text, so the cut can be checked by reading it;
    // only the tooltip keeps the full path.
    const QString shown = name->text();
    EXPECT_LE(name->fontMetrics().horizontalAdvance(shown), name->contentsRect().width())
        << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("/a rather long")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("evening.m2p")) << shown.toStdString();
    // The single ellipsis character, not three dots, marks the cut.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(name->toolTip(), path);
    // Within its window, which fits a small screen.
    EXPECT_LE(name->mapTo(window.get(), QPoint(name->width(), 0)).x(), window->width());
    EXPECT_TRUE(FitsSmallScreen(*window));
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "encoding-view-largest").empty());
}

}  // namespace
