// The main of view tests: the platform, font and warning handler they run with.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QPixmap>
#include <QWidget>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gui_test.h"
#include "platform/ui/qt/backend.h"

namespace nolui::qt::test {
namespace {

// Notices the offscreen and X11 platforms give for what they cannot do; nothing of ours.
constexpr std::array<std::string_view, 6> kHarmless = {
    "This plugin does not support propagateSizeHints()",
    "This plugin does not support raise()",
    "This plugin does not support grabbing the keyboard",
    "This plugin does not support setParent!",
    "QStandardPaths: XDG_RUNTIME_DIR not set",
    "QStandardPaths: wrong permissions on runtime directory",
};

void Handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    if (type == QtDebugMsg || type == QtInfoMsg) {
        std::fprintf(stderr, "%s\n", text.constData());
        return;
    }
    for (std::string_view harmless : kHarmless) {
        if (std::string_view(text.constData()).find(harmless) != std::string_view::npos) return;
    }
    ADD_FAILURE() << "Qt warning: " << text.constData();
}

// Closes every top-level window a test left open, so that none keeps the focus for the next.
class CloseWindows final : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible()) w->close();
        }
        QApplication::processEvents();
    }
};

}  // namespace

std::string Grab(QWidget* widget, const std::string& name) {
    const QString dir = QStringLiteral(NOL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    const QString path =
        dir + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
    if (!widget->grab().save(path, "PNG")) return {};
    return path.toStdString();
}

}  // namespace nolui::qt::test

int main(int argc, char** argv) {
    const char* platform = std::getenv("NOL_UI_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_SCALE_FACTOR", "1");
    // Only the fonts the dependency script installs, whatever else the machine has; child
    // processes (the programs a journey starts) inherit the setting.
    qputenv("FONTCONFIG_FILE", NOL_TEST_FONTS_CONF);
    testing::InitGoogleTest(&argc, argv);
    qInstallMessageHandler(nolui::qt::test::Handler);
    static int qt_argc = 1;
    static char* qt_argv[] = {argv[0], nullptr};
    if (!nolui::qt::Start(qt_argc, qt_argv)) {
        std::fprintf(stderr, "Qt could not start\n");
        return 1;
    }
    QApplication::setStyle(QStringLiteral("Fusion"));
    const int font = QFontDatabase::addApplicationFont(
        QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (font >= 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(font);
        if (!families.isEmpty()) QApplication::setFont(QFont(families.front(), 9));
    }
    testing::UnitTest::GetInstance()->listeners().Append(new nolui::qt::test::CloseWindows);
    const int result = RUN_ALL_TESTS();
    nolui::qt::Stop();
    return result;
}
