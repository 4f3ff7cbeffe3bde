// The clip dialogs' views on the offscreen platform: the edit list over three clips with files
// dropped on it, the audio dialog, the property report, and the preview window showing the
// frame asked for, with screenshots of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <fstream>

#include "ClipAudio.h"
#include "EditList.h"
#include "PreviewWindow.h"
#include "PropertyReport.h"
#include "TrimmingDialog.h"
#include "clip_fakes.h"
#include "fake_movie.h"
#include "gui_test.h"
#include "model_test_util.h"
#include "TemplateStore.h"
#include "platform/registry.h"
#include "platform/ui/qt/view.h"

namespace {

// GoogleTest builds a new fixture object for each test, so the clips, the title and the scratch
// files of one test don't reach the next. The members outlive the dialogs and windows, which are
// locals of the test bodies, so a test may hand out references and pointers to them.
class ClipViews : public testing::Test {
  protected:
    // The tests that add clips cast `item.src_list` down to `FakeClipList`. That static_cast is
    // valid only because the source list is set here with `FakeClipList::Make()`, so another kind
    // of list would need those casts changed too.
    ClipViews() {
        item.SetSourceList(FakeClipList::Make());
        u16copy(item.title, kTitleChars, u"Evening news");
    }
    // Makes a real one-byte file under the scratch directory and returns its full path. The stream
    // is a temporary that closes at the end of its statement, so the byte is written out before
    // the caller gets the path. A failed open isn't reported here.
    std::string File(const std::string& name) {
        const std::string path = scratch.Path(name);
        std::ofstream(path) << "x";
        return path;
    }
    // Declared first, so it is constructed before the other members and destroyed after them. Keep
    // it ahead of anything that may use the registry.
    ScopedRegistryDir registry;
    ScratchDir scratch;
    clips_test::FakeClipFiles files;
    clips_test::FakeHost host;
    JobItem item;
    // The edit list gets the address of this flag, not a copy, so it has to live longer than the
    // list. As a fixture member it does.
    bool view_ds = true;
};

// Drives the list from both sides: some steps go through the model (`AddClip`, `Choose`, `Click`)
// and some through Qt events on the tree. The checks then compare the model's clip count with the
// tree's rows, so a change that reaches only one side fails.
TEST_F(ClipViews, EditListShowsItsClipsAndTakesDroppedFiles) {
    clips::CList2 list(item, files, host, {&view_ds, false, u','});
    list.Begin(nullptr);
    // The test creates none of these three paths on disk; the list was given the fixture's fake
    // `files`. Only the dropped file further down is really made.
    for (const char* name : {"/media/interview.avi", "/media/street.mp4", "/media/title.mpg"})
        ASSERT_TRUE(list.AddClip(Utf8ToUtf16(name)));
    // `Begin` comes before `MakeWindow` for every dialog in these tests, so the window is made
    // over a dialog that has already begun.
    auto window = nolui::qt::MakeWindow(list);
    window->show();
    auto* tree = qobject_cast<QTreeWidget*>(window->Widget(clips::kClipRows));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("street.mp4"));
    EXPECT_EQ(tree->topLevelItem(1)->text(1), QStringLiteral("1,000"));
    EXPECT_EQ(tree->columnWidth(0), 120);
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "edit-list-three-clips").empty());

    // Files dropped on the rows: added through the model.
    QMimeData data;
    // The drag events keep only a pointer to `data` and don't own it, so it must stay alive until
    // both have been sent.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(File("dropped.avi")))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport and not to the tree, because a Qt scroll area gets its drag and drop
    // events through its viewport widget.
    QApplication::sendEvent(tree->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    // Fatal on purpose: with fewer than four rows `topLevelItem(3)` returns null, and the next
    // line would dereference it.
    ASSERT_EQ(list.ClipCount(), 4u);
    EXPECT_EQ(tree->topLevelItem(3)->text(0), QStringLiteral("dropped.avi"));

    // Delete on the list removes the selected row.
    tree->setFocus();
    // The row is selected through the model but the key goes to the widget, so the deletion
    // depends on the selection having reached the tree. Four clips less one leaves the three
    // checked below.
    list.Choose(clips::kClipRows, 0);
    QTest::keyClick(tree, Qt::Key_Delete);
    EXPECT_EQ(list.ClipCount(), 3u);
    EXPECT_EQ(tree->topLevelItemCount(), 3);

    // The column widths are kept when the dialog ends.
    tree->setColumnWidth(0, 180);
    // Cancelling still has to store the layout, so the width is changed before this and read back
    // only after `done`.
    list.Click(IDCANCEL);
    window->done(IDCANCEL);
    EXPECT_EQ(clips::LoadEditListLayout().widths[0], 180);
}

// There are no checks on single fields here: the test passes if the dialog can be built and shown
// for a clip with only an audio path, and its screenshot isn't empty.
TEST_F(ClipViews, AudioDialog) {
    SourceClip clip;
    clip.Clear();
    const std::u16string path = u"/music/voice-over.wav";
    // Takes the path's length explicitly and is also given the address of `name_ofs`, so the path
    // and its name offset are set together. Don't write one without the other.
    SetClipPath(clip.aud.path, &clip.aud.name_ofs, path.data(), path.size());
    clips::Caudio dialog(clip, files);
    dialog.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(dialog);
    window->show();
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "clip-audio").empty());
}

TEST_F(ClipViews, PropertyReportShowsBothHalvesOnSeveralLines) {
    auto* list = static_cast<FakeClipList*>(item.src_list);
    // A reference into the list, so the values set below are what the report finds when it reads
    // the list through `item`.
    SourceClip& clip = list->Add();
    const std::u16string path = u"/media/interview.avi";
    SetClipPath(clip.vid.path, &clip.vid.name_ofs, path.data(), path.size());
    clip.vid.frate = {30000, 1001};
    // 1001000/30000 is about 33.37 seconds, which at 30000/1001 frames a second is exactly 1000
    // frames.
    clip.vid.duration = {1001000, 30000};
    clip.vid.width = 720;
    clip.vid.height = 480;
    // Positions count 4004 to a frame at this rate, that is 120000 to a second: 4004000 / 4004 =
    // 1000 frames, the same length as the duration above.
    clip.vid.out_p = 4004000;
    clips::Cprop dialog(item, [](JobItem& i) { i.ve_w = 720; });
    dialog.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(dialog);
    window->show();
    auto* source = qobject_cast<QPlainTextEdit*>(window->Widget(clips::kSourceInfo));
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->isReadOnly());
    EXPECT_TRUE(source->toPlainText().startsWith(QStringLiteral("<<< Clip 0 >>>\n\n*** Video")));
    // Line ends must reach the widget as bare newlines, which the expected start of the text above
    // also assumes.
    EXPECT_FALSE(source->toPlainText().contains(QLatin1Char('\r')));
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "clip-property").empty());
}

TEST_F(ClipViews, PreviewWindowShowsTheFrameAskedFor) {
    clips::views::QtPreviewWindows windows;
    clips::CViewer1 viewer(windows);
    clips_test::MovieShape shape;
    shape.width = 160;
    shape.height = 120;
    auto movie = clips_test::MakeMovie(shape);
    ASSERT_EQ(viewer.OpenImporter(movie.get(), 4, u"interview.avi"), S_OK);
    ASSERT_NE(windows.Window(), nullptr);
    EXPECT_EQ(windows.Window()->windowTitle(), QStringLiteral("interview.avi"));
    // Starts at a value that isn't a frame number, so the wait below can't succeed before the
    // handler has run.
    LONG reported = -1;
    viewer.SetShownHandler([&](const FrameInfo& info) { reported = info.idx; });
    ASSERT_TRUE(viewer.RequestFrame(42));
    // `qWaitFor` keeps the event loop running while it waits and returns as soon as the condition
    // holds; the 20 seconds are only the upper limit. A plain sleep would hold up events that the
    // frame may depend on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported == 42; }, 20000));
    QApplication::processEvents();
    const QImage shot = windows.Window()->grab().toImage();
    const QRgb middle = shot.pixel(shot.width() / 2, shot.height() / 2);
    // The test movie carries the frame number in the blue channel, so frame 42 reads as blue 42 in
    // the middle of the picture. The fixed red value shows that the channels haven't been swapped.
    EXPECT_EQ(qBlue(middle), 42);
    EXPECT_EQ(qRed(middle), 128);
    EXPECT_FALSE(nolui::qt::test::Grab(windows.Window(), "trimming-preview-frame-42").empty());
    viewer.Close();
    EXPECT_EQ(windows.Window(), nullptr);
}

}  // namespace

namespace {

// The trimming dialog over the preview of a movie whose frames carry their numbers: the dialog
// shows the In frame's position, and the screenshot keeps both windows.
TEST_F(ClipViews, TrimmingDialogOverThePreview) {
    // The order of the declarations matters: the viewer is built on `windows`, the preview on the
    // viewer and the dialog on the preview. Locals are destroyed in reverse, so each one goes
    // before what it was built on.
    clips::views::QtPreviewWindows windows;
    clips::CViewer1 viewer(windows);
    clips_test::MovieShape shape;
    shape.width = 160;
    shape.height = 120;
    auto movie = clips_test::MakeMovie(shape);
    ASSERT_EQ(viewer.OpenImporter(movie.get(), 4, u"interview.avi"), S_OK);
    SourceClip& clip = static_cast<FakeClipList*>(item.src_list)->Add();
    clip.vid.frate = {30000, 1001};
    clip.vid.duration = {100 * 1001, 30000};
    // Frame 12 at 4004 units a frame, which is 48048. The Out point and the chapter below are
    // frames 90 and 40 in the same units, all inside the 100 frames of the duration.
    clip.vid.in_p = 12 * 4004;
    clip.vid.out_p = 90 * 4004;
    clip.vid.chap_cnt = 1;
    clip.vid.chap[0].time = 40 * 4004;
    // Ten characters: the nine letters of the name and its terminating null.
    std::copy_n(u"Interview", 10, clip.vid.chap[0].name);
    item.ve_frate_idx = 4;
    // Takes the item, so the frame rate index has to be set first, and it has to run before the
    // dialog turns positions into timecodes.
    SelectTimeConverter(item);
    // A stored place and chapter widths are taken; the window keeps them when it goes.
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit_c0_wid", 61);
    // Columns 0 and 2 get stored widths but column 1 gets none, so the checks below cover both
    // cases: 61 and 240 come from the registry, and 90 is the default.
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit_c2_wid", 240);
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit pos (left)", 20);
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit pos (top)", 30);
    clips::ViewerTrimPreview preview(viewer);
    clips::TrimmingDialog dialog(item, clip, preview);
    // Closes the loop from the picture back to the dialog: the viewer reports each frame it has
    // shown, and `dialog.Shown` brings the dialog's figures up to date. Without this the wait for
    // "12" below would have nothing to update the text.
    viewer.SetShownHandler([&](const FrameInfo& info) { dialog.Shown(info); });
    dialog.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(dialog);
    window->show();
    auto* chapters = window->findChild<QTreeWidget*>();
    ASSERT_NE(chapters, nullptr);
    EXPECT_EQ(chapters->columnWidth(0), 61);
    EXPECT_EQ(chapters->columnWidth(1), 90);
    EXPECT_EQ(chapters->columnWidth(2), 240);
    // The test itself requests no frame. The dialog asks the preview for the In frame, and the
    // text turns to "12" once that frame has been reported back.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog.Text(clips::TrimmingDialog::kCurrent) == u"12"; }, 20000));
    QApplication::processEvents();
    // Timecodes here start at 01:00:00:00, so frame 12 is twelve frames past one hour.
    EXPECT_EQ(dialog.Text(clips::TrimmingDialog::kTcIn), u"01:00:00:12");
    const QImage shot = windows.Window()->grab().toImage();
    EXPECT_EQ(qBlue(shot.pixel(shot.width() / 2, shot.height() / 2)), 12);
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "trimming-dialog-frame-12").empty());
    // Column 1 had no stored width, so finding 77 in the registry afterwards proves that closing
    // the window wrote it.
    chapters->setColumnWidth(1, 77);
    window->done(IDCANCEL);
    DWORD width = 0;
    ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit_c1_wid", &width), 0);
    EXPECT_EQ(width, 77u);
    // The handler refers to `dialog`, which is destroyed before `viewer`. Clearing it here means
    // that the viewer can't call into a dialog that is gone.
    viewer.SetShownHandler(nullptr);
    viewer.Close();
}

}  // namespace

namespace {

// A picture larger than the screen opens scaled down with its proportions, inside the screen's
// available area, beside (not over) the window that opened it, titled with the clip's name.
TEST_F(ClipViews, PreviewWindowFitsTheScreenBesideItsOpener) {
    QWidget opener;
    opener.setWindowTitle(QStringLiteral("Edit list"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The opener takes the top left third of the area each way, which leaves room beside it for
    // the preview.
    opener.setGeometry(area.left(), area.top(), area.width() / 3, area.height() / 3);
    opener.show();
    clips::views::QtPreviewWindows windows(&opener);
    nolui::VideoSurface* surface = windows.OpenWindow(1920, 1080, u"street.mp4");
    ASSERT_NE(surface, nullptr);
    QWidget* preview = windows.Window();
    // Lets the pending show and move events run, so that the geometry read below is settled.
    QApplication::processEvents();
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("street.mp4"));
    // `frameGeometry` includes the title bar and borders, so the whole window has to fit and not
    // just the picture.
    EXPECT_TRUE(area.contains(preview->frameGeometry()));
    EXPECT_FALSE(preview->frameGeometry().intersects(opener.frameGeometry()));
    EXPECT_LT(preview->width(), 1920);
    // Whole-pixel sizes can't always hit 16:9 exactly, hence the tolerance: 640 by 361 gives 1.773
    // against 1.778 and still passes.
    EXPECT_NEAR(double(preview->width()) / preview->height(), 16.0 / 9.0, 0.02);
    // A small picture keeps its size.
    windows.CloseWindow(surface);
    ASSERT_NE(windows.OpenWindow(160, 120, u"small.avi"), nullptr);
    EXPECT_EQ(windows.Window()->size(), QSize(160, 120));
    EXPECT_FALSE(windows.Window()->frameGeometry().intersects(opener.frameGeometry()));
}

// The edit list opens where it was left and keeps its place when it goes.
TEST_F(ClipViews, EditListWindowPlaceIsRestoredAndStored) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Offset from the available area and not from zero, so the place is on the screen even when a
    // panel or another monitor moves the area's origin.
    const int left = area.left() + 30, top = area.top() + 40;
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "list2 pos (left)", DWORD(left));
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "list2 pos (top)", DWORD(top));
    // The registry holds edges, not sizes: right is left plus the width, and bottom is top plus
    // the height. Restoring has to subtract to get 500 by 300.
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "list2 pos (right)", DWORD(left + 500));
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "list2 pos (bottom)", DWORD(top + 300));
    clips::CList2 list(item, files, host, {&view_ds, false, u','});
    list.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(list);
    window->show();
    // (the client area's geometry, both ways)
    EXPECT_EQ(window->geometry().topLeft(), QPoint(left, top));
    EXPECT_EQ(window->size(), QSize(500, 300));
    // Changes both place and size, so none of the four stored values can pass by being left as it
    // was.
    window->setGeometry(left + 10, top + 20, 520, 310);
    list.Click(IDCANCEL);
    window->done(IDCANCEL);
    // The edges that follow from the new geometry: left + 10 + 520 = left + 530, and top + 20 +
    // 310 = top + 330. `QRect::right()` and `bottom()` would each give one less, so they don't
    // match this format.
    const std::pair<const char*, int> stored[] = {{"list2 pos (left)", left + 10},
                                                  {"list2 pos (top)", top + 20},
                                                  {"list2 pos (right)", left + 530},
                                                  {"list2 pos (bottom)", top + 330}};
    for (const auto& [name, value] : stored) {
        DWORD got = 0;
        ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, name, &got), 0) << name;
        // Cast back to int because coordinates were stored as DWORD; a negative one, as on a
        // monitor left of the main one, then compares correctly.
        EXPECT_EQ(int(got), value) << name;
    }
}

// The trimming dialog as a user drives it: Enter in the chapter's name adds a chapter (the
// default button is "&Add"), the speed slider has room, the timecode fields step with the arrow
// and page keys and take a pasted or dropped timecode, and without a player the dialog says why
// its transport is off.
TEST_F(ClipViews, TrimmingDialogKeysAndFields) {
    clips::views::QtPreviewWindows windows;
    clips::CViewer1 viewer(windows);
    clips_test::MovieShape shape;
    shape.width = 160;
    shape.height = 120;
    auto movie = clips_test::MakeMovie(shape);
    ASSERT_EQ(viewer.OpenImporter(movie.get(), 4, u"interview.avi"), S_OK);
    SourceClip& clip = static_cast<FakeClipList*>(item.src_list)->Add();
    clip.vid.frate = {30000, 1001};
    clip.vid.duration = {100 * 1001, 30000};
    clip.vid.in_p = 12 * 4004;
    clip.vid.out_p = 90 * 4004;
    clip.vid.guid2.Data1 = 7;  // the clip has a player; movie play is off
    item.ve_frate_idx = 4;
    SelectTimeConverter(item);
    clips::ViewerTrimPreview preview(viewer);
    clips::TrimmingDialog dialog(item, clip, preview);
    viewer.SetShownHandler([&](const FrameInfo& info) { dialog.Shown(info); });
    dialog.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(dialog);
    window->show();
    using D = clips::TrimmingDialog;
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Text(D::kCurrent) == u"12"; }, 20000));

    auto* name = qobject_cast<QLineEdit*>(window->Widget(D::kChapterName));
    ASSERT_NE(name, nullptr);
    // Return has to be typed in the field itself, since the test is about the key passing from the
    // line edit to the dialog's default button.
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("Opening"));
    QTest::keyClick(name, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(dialog.Rules().chapters().size(), 1u);
    EXPECT_EQ(dialog.Rules().chapters()[0].name, u"Opening");
    // The dialog works on its own copy of the trim points and chapters in `Rules()`, and the clip
    // keeps its values until OK.
    EXPECT_EQ(clip.vid.in_p, 12u * 4004);  // OK was not pressed

    // A Current timecode typed over the shown one: Enter adds the chapter at that time.
    auto* tc_current = qobject_cast<QLineEdit*>(window->Widget(D::kTcCurrent));
    ASSERT_NE(tc_current, nullptr);
    tc_current->setFocus();
    // Typing replaces a selection; without this the new digits would be mixed with the timecode
    // already there.
    tc_current->selectAll();
    QTest::keyClicks(tc_current, QStringLiteral("01:00:01:00"));
    QTest::keyClick(tc_current, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(dialog.Rules().chapters().size(), 2u);
    EXPECT_EQ(dialog.Rules().chapters()[1].frame, 30);  // one second after 01:00:00:00

    EXPECT_GE(window->Widget(D::kSpeed)->width(), 100);

    auto* tc_in = qobject_cast<QLineEdit*>(window->Widget(D::kTcIn));
    ASSERT_NE(tc_in, nullptr);
    EXPECT_EQ(tc_in->text(), QStringLiteral("01:00:00:12"));
    tc_in->setFocus();
    // The cursor's place chooses the part that steps. In "01:00:00:12" the frames are characters 9
    // and 10, so position 10 lies between their two digits.
    tc_in->setCursorPosition(10);  // in the frames
    QTest::keyClick(tc_in, Qt::Key_Up);
    EXPECT_EQ(dialog.Text(D::kTcIn), u"01:00:00:13");
    EXPECT_EQ(dialog.Text(D::kIn), u"13");
    // A page key steps by five: 13 - 5 = 8. The cursor isn't set again, so this also needs the
    // previous step to have left it in the frames.
    QTest::keyClick(tc_in, Qt::Key_PageDown);
    EXPECT_EQ(dialog.Text(D::kIn), u"8");
    // Between the two digits of the seconds. One second is 30 frames here, so In goes from 8 to 38
    // and the frames part stays at 08.
    tc_in->setCursorPosition(7);  // in the seconds
    QTest::keyClick(tc_in, Qt::Key_Up);
    EXPECT_EQ(dialog.Text(D::kTcIn), u"01:00:01:08");
    EXPECT_EQ(dialog.Text(D::kIn), u"38");

    auto* tc_out = qobject_cast<QLineEdit*>(window->Widget(D::kTcOut));
    ASSERT_NE(tc_out, nullptr);
    // Set before the paste key is sent, as the field reads the clipboard at that moment.
    // 01:00:02:10 is 2 * 30 + 10 = 70 frames after the start.
    QGuiApplication::clipboard()->setText(QStringLiteral("01:00:02:10"));
    tc_out->setFocus();
    QTest::keySequence(tc_out, QKeySequence::Paste);
    EXPECT_EQ(dialog.Text(D::kOut), u"70");
    QMimeData data;
    data.setText(QStringLiteral("01:00:02:20"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tc_out, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The drop replaces the whole timecode, although the field already holds the pasted one: 2 *
    // 30 + 20 = 80.
    QApplication::sendEvent(tc_out, &drop);
    EXPECT_EQ(dialog.Text(D::kOut), u"80");

    // No player in this preview: the transport is off and the dialog says how to turn it on.
    EXPECT_FALSE(window->Widget(D::kFirstTransport + 5)->isEnabled());
    auto* note = qobject_cast<QLabel*>(window->Widget(D::kTransportNote));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("Enable movie play if possible")));
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "trimming-dialog-keys").empty());
    window->done(IDCANCEL);
    viewer.SetShownHandler(nullptr);
    viewer.Close();
}

}  // namespace

// ---- Captions of the trimming dialog's figures ----

namespace {

// The nearest visible label left of `value` on its row (null: none).
QLabel* CaptionLeftOf(QWidget* window, QWidget* value) {
    // Both rectangles are mapped to the window's coordinates, because the labels and the value may
    // have different parents and their own positions couldn't be compared.
    const QRect v(value->mapTo(window, QPoint(0, 0)), value->size());
    QLabel* best = nullptr;
    int best_gap = 0;
    for (QLabel* l : window->findChildren<QLabel*>()) {
        // The value may itself be a label, so it is left out, as are hidden labels that still have
        // a geometry.
        if (l == value || !l->isVisible()) continue;
        const QRect r(l->mapTo(window, QPoint(0, 0)), l->size());
        // A label is on the row if the value's vertical centre lies within the label's height, so
        // the two may differ in height or be slightly out of line.
        if (v.center().y() < r.top() || v.center().y() > r.bottom()) continue;
        // `QRect::right()` is the last pixel inside, so touching widgets have a gap of 1. A label
        // at 10 with width 50 ends at 59, and a value at 64 gives a gap of 5. A negative gap means
        // that the label overlaps the value or lies to its right.
        const int gap = v.left() - r.right();
        // `best` is tested first so that the first candidate is taken whatever its gap; after that
        // only a strictly smaller gap wins, and a tie keeps the earlier label.
        if (gap < 0 || (best && gap >= best_gap)) continue;
        best = l, best_gap = gap;
    }
    return best;
}

// Each figure the dialog shows has its caption just before it on its row (and its unit after
// it): no bare number beside another figure's caption.
TEST_F(ClipViews, TrimmingDialogFiguresHaveTheirCaptions) {
    clips::views::QtPreviewWindows windows;
    clips::CViewer1 viewer(windows);
    auto movie = clips_test::MakeMovie(clips_test::MovieShape{});
    ASSERT_EQ(viewer.OpenImporter(movie.get(), 4, u"interview.avi"), S_OK);
    SourceClip& clip = static_cast<FakeClipList*>(item.src_list)->Add();
    clip.vid.frate = {30000, 1001};
    clip.vid.duration = {100 * 1001, 30000};
    clip.vid.out_p = 90 * 4004;
    item.ve_frate_idx = 4;
    SelectTimeConverter(item);
    clips::ViewerTrimPreview preview(viewer);
    clips::TrimmingDialog dialog(item, clip, preview);
    dialog.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(dialog);
    window->show();
    // The layout has to be done before positions are measured, or the rectangles would not be
    // those on the screen.
    QApplication::processEvents();
    using D = clips::TrimmingDialog;
    const struct {
        int id;
        const char* caption;
        const char* unit;  // null: none
    } figures[] = {{D::kTime, "Time", nullptr},
                   {D::kDuration, "Frame length", "ms"},
                   {D::kTcOffset, "TC offset", nullptr}};
    for (const auto& f : figures) {
        // Adds the caption to any failure message in this pass of the loop, since the same checks
        // run for every figure.
        SCOPED_TRACE(f.caption);
        QWidget* value = window->Widget(f.id);
        ASSERT_TRUE(value && value->isVisible());
        QLabel* caption = CaptionLeftOf(window.get(), value);
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text().toStdString(), f.caption);
        if (f.unit) {
            QLabel* unit = nullptr;
            const QRect v(value->mapTo(window.get(), QPoint(0, 0)), value->size());
            for (QLabel* l : window->findChildren<QLabel*>()) {
                const QRect r(l->mapTo(window.get(), QPoint(0, 0)), l->size());
                // The unit has to start at the value's right edge or less than 24 pixels after it,
                // and overlap it vertically. With the edge at 200, a label starting from 200 to
                // 223 counts. The limit keeps an "ms" further along the row from being taken for
                // this figure's unit.
                if (l->isVisible() && l->text() == f.unit && r.left() >= v.right() &&
                    r.left() - v.right() < 24 && r.top() < v.bottom() && v.top() < r.bottom())
                    unit = l;
            }
            EXPECT_NE(unit, nullptr) << "no unit after it";
        }
    }
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "trimming-dialog-captions").empty());
    window->done(IDCANCEL);
    viewer.Close();
}

}  // namespace
