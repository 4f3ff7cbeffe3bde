// The clip dialogs' views on the offscreen platform: the edit list over three clips with files
// dropped on it, the audio dialog, the property report, and the preview window showing the
// frame asked for, with screenshots of each.
#include <gtest/gtest.h>

#include <QApplication>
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

class ClipViews : public testing::Test {
  protected:
    ClipViews() {
        item.SetSourceList(FakeClipList::Make());
        u16copy(item.title, kTitleChars, u"Evening news");
    }
    std::string File(const std::string& name) {
        const std::string path = scratch.Path(name);
        std::ofstream(path) << "x";
        return path;
    }
    ScopedRegistryDir registry;
    ScratchDir scratch;
    clips_test::FakeClipFiles files;
    clips_test::FakeHost host;
    JobItem item;
    bool view_ds = true;
};

TEST_F(ClipViews, EditListShowsItsClipsAndTakesDroppedFiles) {
    clips::CList2 list(item, files, host, {&view_ds, false, u','});
    list.Begin(nullptr);
    for (const char* name : {"/media/interview.avi", "/media/street.mp4", "/media/title.mpg"})
        ASSERT_TRUE(list.AddClip(Utf8ToUtf16(name)));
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
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(File("dropped.avi")))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    ASSERT_EQ(list.ClipCount(), 4u);
    EXPECT_EQ(tree->topLevelItem(3)->text(0), QStringLiteral("dropped.avi"));

    // Delete on the list removes the selected row.
    tree->setFocus();
    list.Choose(clips::kClipRows, 0);
    QTest::keyClick(tree, Qt::Key_Delete);
    EXPECT_EQ(list.ClipCount(), 3u);
    EXPECT_EQ(tree->topLevelItemCount(), 3);

    // The column widths are kept when the dialog ends.
    tree->setColumnWidth(0, 180);
    list.Click(IDCANCEL);
    window->done(IDCANCEL);
    EXPECT_EQ(clips::LoadEditListLayout().widths[0], 180);
}

TEST_F(ClipViews, AudioDialog) {
    SourceClip clip;
    clip.Clear();
    const std::u16string path = u"/music/voice-over.wav";
    SetClipPath(clip.aud.path, &clip.aud.name_ofs, path.data(), path.size());
    clips::Caudio dialog(clip, files);
    dialog.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(dialog);
    window->show();
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "clip-audio").empty());
}

TEST_F(ClipViews, PropertyReportShowsBothHalvesOnSeveralLines) {
    auto* list = static_cast<FakeClipList*>(item.src_list);
    SourceClip& clip = list->Add();
    const std::u16string path = u"/media/interview.avi";
    SetClipPath(clip.vid.path, &clip.vid.name_ofs, path.data(), path.size());
    clip.vid.frate = {30000, 1001};
    clip.vid.duration = {1001000, 30000};
    clip.vid.width = 720;
    clip.vid.height = 480;
    clip.vid.out_p = 4004000;
    clips::Cprop dialog(item, [](JobItem& i) { i.ve_w = 720; });
    dialog.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(dialog);
    window->show();
    auto* source = qobject_cast<QPlainTextEdit*>(window->Widget(clips::kSourceInfo));
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->isReadOnly());
    EXPECT_TRUE(source->toPlainText().startsWith(QStringLiteral("<<< Clip 0 >>>\n\n*** Video")));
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
    LONG reported = -1;
    viewer.SetShownHandler([&](const FrameInfo& info) { reported = info.idx; });
    ASSERT_TRUE(viewer.RequestFrame(42));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported == 42; }, 20000));
    QApplication::processEvents();
    const QImage shot = windows.Window()->grab().toImage();
    const QRgb middle = shot.pixel(shot.width() / 2, shot.height() / 2);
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
    clip.vid.chap_cnt = 1;
    clip.vid.chap[0].time = 40 * 4004;
    std::copy_n(u"Interview", 10, clip.vid.chap[0].name);
    item.ve_frate_idx = 4;
    SelectTimeConverter(item);
    // A stored place and chapter widths are taken; the window keeps them when it goes.
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit_c0_wid", 61);
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit_c2_wid", 240);
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit pos (left)", 20);
    RegSetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit pos (top)", 30);
    clips::ViewerTrimPreview preview(viewer);
    clips::TrimmingDialog dialog(item, clip, preview);
    viewer.SetShownHandler([&](const FrameInfo& info) { dialog.Shown(info); });
    dialog.Begin(nullptr);
    auto window = nolui::qt::MakeWindow(dialog);
    window->show();
    auto* chapters = window->findChild<QTreeWidget*>();
    ASSERT_NE(chapters, nullptr);
    EXPECT_EQ(chapters->columnWidth(0), 61);
    EXPECT_EQ(chapters->columnWidth(1), 90);
    EXPECT_EQ(chapters->columnWidth(2), 240);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog.Text(clips::TrimmingDialog::kCurrent) == u"12"; }, 20000));
    QApplication::processEvents();
    EXPECT_EQ(dialog.Text(clips::TrimmingDialog::kTcIn), u"01:00:00:12");
    const QImage shot = windows.Window()->grab().toImage();
    EXPECT_EQ(qBlue(shot.pixel(shot.width() / 2, shot.height() / 2)), 12);
    EXPECT_FALSE(nolui::qt::test::Grab(window.get(), "trimming-dialog-frame-12").empty());
    chapters->setColumnWidth(1, 77);
    window->done(IDCANCEL);
    DWORD width = 0;
    ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, kLumoRegistryKey, "edit_c1_wid", &width), 0);
    EXPECT_EQ(width, 77u);
    viewer.SetShownHandler(nullptr);
    viewer.Close();
}

}  // namespace
