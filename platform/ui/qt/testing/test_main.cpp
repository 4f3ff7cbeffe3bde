// The main of view tests: the platform, font and warning handler they run with.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "gui_test.h"
#include "platform/ui/qt/backend.h"

namespace nolui::qt::test {
namespace {

void Handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    if (type == QtDebugMsg || type == QtInfoMsg) {
        std::fprintf(stderr, "%s\n", text.constData());
        return;
    }
    if (nolui::qt::IsPlatformNotice(text.constData())) return;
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

namespace {

// The offscreen platform with one screen of the size NOL_UI_SCREEN gives ("1366x768"; unset:
// the platform's default), described in a configuration file of this process that is removed once
// the platform has read it.
QString g_screen_file;

QByteArray OffscreenPlatform() {
    const char* screen = std::getenv("NOL_UI_SCREEN");
    int width = 0, height = 0;
    if (!screen || std::sscanf(screen, "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
        return "offscreen";
    const QString dir = QStringLiteral(NOL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    const QString path =
        dir + QStringLiteral("/offscreen-%1.json").arg(QCoreApplication::applicationPid());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return "offscreen";
    file.write(QStringLiteral("{\"windowFrameMargins\": true, \"screens\": [{\"name\": \"screen\", "
                              "\"x\": 0, \"y\": 0, \"width\": %1, \"height\": %2, "
                              "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n")
                   .arg(width)
                   .arg(height)
                   .toUtf8());
    file.close();
    g_screen_file = path;
    return "offscreen:configfile=" + path.toLocal8Bit();
}

}  // namespace

int main(int argc, char** argv) {
    // Line by line, so that a test ended by its time limit still shows how far it got.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* platform = std::getenv("NOL_UI_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform && *platform ? QByteArray(platform) : OffscreenPlatform());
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
    if (!g_screen_file.isEmpty()) QFile::remove(g_screen_file);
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
