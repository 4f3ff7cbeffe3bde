// The main of view tests: the platform, font and warning handler they run with.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QPixmap>
#include <QWidget>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "gui_test.h"
#include "platform/process_end.h"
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

// The bound past which a test hangs: under ctest's own (300 s, 600 s in a sanitizer's build,
// which runs several times slower).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kHangSeconds = 540;
#else
constexpr int kHangSeconds = 240;
#endif

// A test that runs past its limit (NOL_TEST_HANG_SECONDS, else kHangSeconds) is
// named, with the stack of every thread of the program (through gdb, where it is installed), and
// the program ends: a hang shows where it is instead of being cut off with nothing to read.
class HangReport final : public testing::EmptyTestEventListener {
  public:
    // Watches from now on: the program's start (the display, Qt) until the first test starts
    // counts as a test of its own.
    HangReport() : s_(new State) {
        const char* limit = std::getenv("NOL_TEST_HANG_SECONDS");
        s_->limit =
            std::chrono::seconds(limit && std::atoi(limit) > 0 ? std::atoi(limit) : kHangSeconds);
        s_->test = "the start of the test program (before its first test)";
        s_->deadline = std::chrono::steady_clock::now() + s_->limit;
        s_->running = true;
        // (gdb may attach to this process, whatever the system's ptrace rule)
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        // (the state outlives the program's end: the watching thread never returns)
        std::thread([s = s_] { Watch(s); }).detach();
    }

  private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::chrono::seconds limit{kHangSeconds};
        std::chrono::steady_clock::time_point deadline;
        std::string test;
        bool running = false;
    };

    void Arm(const std::string& what) {
        std::lock_guard<std::mutex> g(s_->m);
        s_->test = what;
        s_->deadline = std::chrono::steady_clock::now() + s_->limit;
        s_->running = true;
        s_->cv.notify_all();
    }
    void OnTestStart(const testing::TestInfo& info) override {
        Arm(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const testing::TestInfo&) override {
        std::lock_guard<std::mutex> g(s_->m);
        s_->running = false;
        s_->cv.notify_all();
    }
    void OnTestProgramEnd(const testing::UnitTest&) override {
        Arm("the end of the test program (after its last test)");
    }
    static void Watch(State* s) {
        std::unique_lock<std::mutex> g(s->m);
        for (;;) {
            s->cv.wait(g, [s] { return s->running; });
            const auto deadline = s->deadline;
            if (s->cv.wait_until(g, deadline,
                                 [&] { return !s->running || s->deadline != deadline; }))
                continue;
            std::fprintf(stderr, "%s: still running after %lld s; the stacks of its threads:\n",
                         s->test.c_str(), static_cast<long long>(s->limit.count()));
            std::fflush(stdout);
            std::fflush(stderr);
            const std::string gdb = "command -v gdb >/dev/null && timeout 60 gdb -batch -nx -p " +
                                    std::to_string(getpid()) +
                                    " -ex 'thread apply all bt' 1>&2 </dev/null";
            if (std::system(gdb.c_str()) != 0) std::fprintf(stderr, "(gdb is not at hand)\n");
            std::_Exit(4);
        }
    }

    State* s_;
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
    testing::UnitTest::GetInstance()->listeners().Append(new nolui::qt::test::HangReport);
    // The threads Qt ends as the program ends are gone before the program is (the hang watch,
    // already there, is not waited for).
    nol::WaitForThreadsAtExit();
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
