// Trimming a real H.264 clip with B pictures as a user does it, through the real adapters: the
// clip added by the plug-in registry's importer (RegisteredClipFiles), RunTrimming with the
// clip's registered preview player on the offscreen platform. The preview's picture of a frame is
// ffmpeg's decode of that frame (not of a neighbour in storage order), Enter in the chapter's name
// adds a chapter, OK stores it, and every window fits a 1366 x 768 screen. Screenshots of the
// dialog and the preview with its real picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <vector>

#include "ClipFiles.h"
#include "EditList.h"
#include "TrimmingDialog.h"
#include "TrimmingRun.h"
#include "gui_test.h"
#include "platform/text.h"
#include "platform/ui/modal.h"
#include "platform/ui/qt/backend.h"
#include "platform/ui/qt/video_widget.h"
#include "platform/ui/qt/view.h"
#include "real_encode_support.h"
#include "picture_psnr.h"

namespace {

using real_encode::Ok;

constexpr int kWidth = 160, kHeight = 120, kFrames = 20;

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> bytes;
    if (!f) return bytes;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

QWidget* TopLevel(const std::function<bool(QWidget*)>& match) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && match(w)) return w;
    return nullptr;
}

// Modal dialogs shown for a person on the offscreen platform (which otherwise answers them
// unseen): the real window, shown, its own events until the dialog ends.
class ShownModals final : public nolui::ModalRunner {
  public:
    ShownModals() : previous_(nolui::SetModalRunner(this)) {}
    ~ShownModals() override { nolui::SetModalRunner(previous_); }
    int Run(nolui::DialogModel& dialog, HWND owner) override {
        auto window = nolui::qt::MakeWindow(dialog, nolui::qt::WidgetOf(owner));
        dialog.Begin(owner);
        window->show();
        if (!QTest::qWaitFor([&] { return dialog.Ended(); }, 60000)) dialog.EndDialog(IDCANCEL);
        dialog.Finish();
        dialog.Attach(nullptr);
        dialog.SetWindow(nullptr);
        return dialog.EndCode();
    }

  private:
    nolui::ModalRunner* previous_;
};

class TrimmingReal : public real_encode::EncodeFixture {};

TEST_F(TrimmingReal, H264ClipWithBPicturesTrimmedInItsPlayersPreview) {
    if (!Ok("ffmpeg -version")) GTEST_SKIP() << "needs ffmpeg";
    const std::string clip_path = dir_ / "street.mp4";
    ASSERT_TRUE(
        Ok("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v " +
           std::to_string(kFrames) + " -c:v libx264 -pix_fmt yuv420p '" + clip_path + "'"));
    const std::string raw = dir_ / "street.rgb";
    ASSERT_TRUE(Ok("ffmpeg -nostdin -y -v error -i '" + clip_path +
                   "' -f rawvideo -pix_fmt rgb24 '" + raw + "'"));
    const std::vector<uint8_t> ref = ReadFile(raw);
    const size_t frame_bytes = size_t(kWidth) * kHeight * 3;
    ASSERT_EQ(ref.size(), frame_bytes * kFrames);

    // The clip as the edit list adds it: importer and player from the plug-in registry.
    JobItem item;
    item.ve_frate_idx = 3;  // 25 frames a second
    item.ve_rate_conv = 0;
    SelectTimeConverter(item);
    clips::RegisteredClipFiles files;
    SourceClip clip;
    clip.Clear();
    const std::u16string path = Utf8ToUtf16(clip_path);
    SetClipPath(clip.vid.path, &clip.vid.name_ofs, path.data(), path.size());
    ASSERT_EQ(files.ImporterClass(path, &clip.vid.guid), S_OK);
    ASSERT_EQ(files.PlayerClass(path, &clip.vid.guid2), S_OK);
    ASSERT_EQ(files.FileInfo(clip.vid.guid, path, &clip.vid, &clip.aud), S_OK);
    clip.vid.in_p = 0;
    clip.vid.out_p = ScaleToTicks(clip.vid.duration.num, clip.vid.duration.den);

    // The user's part, inside the dialog's own loop.
    using D = clips::TrimmingDialog;
    constexpr int kWanted = 6;
    std::vector<std::string> failures;
    bool driven = false;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
        return ok;
    };
    QTimer::singleShot(0, [&] {
        auto* dialog = static_cast<nolui::qt::DialogWindow*>(TopLevel(
            [](QWidget* w) { return w->windowTitle() == QStringLiteral("Video trimming"); }));
        QWidget* preview =
            TopLevel([](QWidget* w) { return w->windowTitle() == QStringLiteral("street.mp4"); });
        if (!check(dialog && preview, "the dialog and its preview are shown")) return;
        driven = true;
        const QRect screen(0, 0, 1366, 768);
        check(dialog->frameGeometry().width() <= screen.width() &&
                  dialog->frameGeometry().height() <= screen.height(),
              "the dialog fits 1366 x 768");
        check(preview->frameGeometry().width() <= screen.width() &&
                  preview->frameGeometry().height() <= screen.height(),
              "the preview fits 1366 x 768");
        check(dialog->Widget(D::kFirstTransport + 5)->isEnabled(), "Play is enabled");
        // To frame 6 with the keyboard on the position slider.
        auto* slider = static_cast<QSlider*>(dialog->Widget(D::kPosition));
        slider->setFocus();
        // (the slider follows the frame the preview reports: one step at a time)
        for (int i = 1; i <= kWanted; ++i) {
            QTest::keyClick(slider, Qt::Key_Right);
            const std::u16string at = Utf8ToUtf16(std::to_string(i));
            if (!QTest::qWaitFor([&] { return dialog->Model().Text(D::kCurrent) == at; }, 20000))
                break;
        }
        auto* video = nolui::qt::VideoWidget::In(preview);
        const bool shown = QTest::qWaitFor(
            [&] { return dialog->Model().Text(D::kCurrent) == u"6" && video->Surface().Shown(); },
            20000);
        if (check(shown, "frame 6 is reported")) {
            // (the picture of the report follows it: the one shown is judged until it is that
            // frame's, within a bound)
            int best = -1;
            double best_psnr = -1;
            (void)QTest::qWaitFor(
                [&] {
                    const auto picture = video->Surface().Shown();
                    best = -1;
                    best_psnr = -1;
                    for (int f = 0; f < kFrames; ++f) {
                        const double p = nol_test::ShownPicturePsnr(
                            picture->pixels, ref.data() + size_t(f) * frame_bytes);
                        if (p > best_psnr) best_psnr = p, best = f;
                    }
                    return best == kWanted;
                },
                20000);
            check(best == kWanted,
                  "the preview shows frame 6 (closest: " + std::to_string(best) + ")");
            check(best_psnr >= 30,
                  "the picture is ffmpeg's (" + std::to_string(best_psnr) + " dB)");
            nolui::qt::test::Grab(preview, "trimming-real-preview-frame-6");
        }
        auto* name = static_cast<QLineEdit*>(dialog->Widget(D::kChapterName));
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Crossing"));
        QTest::keyClick(name, Qt::Key_Return);
        check(dialog->isVisible(), "Enter does not end the dialog");
        nolui::qt::test::Grab(dialog, "trimming-real-dialog");
        QTest::mouseClick(dialog->Widget(IDOK), Qt::LeftButton);
    });
    ShownModals modals;
    const HRESULT answer = clips::RunTrimming(
        nullptr, item, clip, true,
        [&](const std::u16string& text) { failures.push_back(Utf16ToUtf8(text)); });
    EXPECT_TRUE(driven);
    for (const std::string& f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(answer, IDOK);
    ASSERT_EQ(clip.vid.chap_cnt, 1);
    EXPECT_EQ(std::u16string(clip.vid.chap[0].name), u"Crossing");
    EXPECT_EQ(clip.vid.chap[0].time, uint64_t(kWanted) * 4800);
}

}  // namespace
