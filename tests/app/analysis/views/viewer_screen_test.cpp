// The frame and field viewers' windows on a screen smaller than the source's pictures (the
// screen's size comes from the offscreen platform's configuration, one test program per size):
// they open scaled down with the pictures' proportions, inside the screen's available area,
// beside (not over) the window that opened them, and titled as the viewer titles its pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>

#include "AnalysisViews.h"
#include "ToolViewer.h"
#include "gui_test.h"

namespace {

// A viewer whose pictures are left half white, right half black.
class FakeViewer final : public ToolViewer {
  public:
    FakeViewer(int width, int height, std::vector<std::u16string> titles) {
        for (const std::u16string& title : titles) {
            ViewerPicture p;
            p.width = width;
            p.height = height;
            p.bytes_per_line = 3 * width;
            p.bgr.assign(size_t(p.bytes_per_line) * height, 0);
            for (int y = 0; y < height; ++y)
                std::fill_n(p.bgr.begin() + ptrdiff_t(y) * p.bytes_per_line, 3 * (width / 2), 255);
            p.index = 0;
            p.title = title;
            pictures_.push_back(std::move(p));
        }
    }
    bool ShowFrame(int) override { return false; }
    bool ShowTime(uint64_t, int) override { return false; }
    bool FieldWindowShown() const override { return true; }
    std::vector<ViewerPicture> Pictures() const override { return pictures_; }

  private:
    std::vector<ViewerPicture> pictures_;
};

struct Case {
    const char* name;
    std::vector<std::u16string> titles;  // one a window
};

TEST(ViewerScreen, ViewersFitTheScreenBesideTheirOpener) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(SCREEN_WIDTH, SCREEN_HEIGHT));
    const std::string screen = std::to_string(area.width()) + "x" + std::to_string(area.height());
    const Case cases[] = {{"frame-viewer", {u"0"}}, {"field-viewer", {u"-1B / 0T", u"0T / 0B"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting dialog that opens the tool and its viewer, at the screen's left.
        QWidget opener;
        opener.setWindowTitle(QStringLiteral("Encoder setting"));
        opener.setGeometry(area.left() + 10, area.top() + 10, 420, 560);
        opener.show();
        FakeViewer viewer(1920, 1080, c.titles);
        analysis::views::ViewerWindowQt windows(viewer, &opener);
        windows.Refresh();
        QApplication::processEvents();
        for (size_t i = 0; i < c.titles.size(); ++i) {
            SCOPED_TRACE(i);
            QWidget* w = windows.Window(i);
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(w->windowTitle(), QString::fromStdU16String(c.titles[i]));
            EXPECT_TRUE(area.contains(w->frameGeometry()))
                << w->frameGeometry().x() << "," << w->frameGeometry().y() << " " << w->width()
                << "x" << w->height();
            EXPECT_FALSE(w->frameGeometry().intersects(opener.frameGeometry()));
            EXPECT_LT(w->width(), 1920);
            EXPECT_GE(w->width(), 160);
            EXPECT_NEAR(double(w->width()) / w->height(), 16.0 / 9.0, 0.02);
            // The whole picture is shown, scaled: white left, black right.
            const QImage shot = w->grab().toImage();
            EXPECT_EQ(shot.pixelColor(w->width() / 4, w->height() / 2), QColor(Qt::white));
            EXPECT_EQ(shot.pixelColor(3 * w->width() / 4, w->height() / 2), QColor(Qt::black));
            if (i > 0) {
                // The field window right of the main window, at its top, not over it.
                const QRect main = windows.Window(0)->frameGeometry();
                EXPECT_GT(w->x(), main.right());
                EXPECT_EQ(w->y(), main.y());
                EXPECT_EQ(w->size(), windows.Window(0)->size());
            }
            nolui::qt::test::Grab(w,
                                  std::string(c.name) + "-" + std::to_string(i) + "-on-" + screen);
        }
    }
}

}  // namespace
