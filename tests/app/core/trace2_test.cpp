// The application tracer: levels, targets, the log file held by one tracer at a time, boxes for
// errors and warnings, and whole lines from many threads (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>

#include "NolLumo.h"
#include "NolTrace2.h"
#include "lumo_test_support.h"
#include "platform/ui/queue.h"

namespace {

using lumo::CNolTrace2;
using lumo_test::Lines;
using lumo_test::ReadText;
using lumo_test::RecordingBoxes;
using lumo_test::ScratchDir;

ComPtr<CNolTrace2> NewTracer() { return MakeComObject<CNolTrace2>(); }

HRESULT Open(CNolTrace2* t, const std::string& target) {
    Bstr b(target);
    return t->OpenFile(b.get());
}
void Trace(CNolTrace2* t, int level, const std::string& text) {
    Bstr b(text);
    t->Trace(level, b.get());
}

class Trace2 : public ::testing::Test {
  protected:
    void SetUp() override { u16copy(nol.version.name, 64, u"Veltrane Encoder Test"); }
    ScratchDir dir_;
    RecordingBoxes boxes_;
};

TEST_F(Trace2, LevelsFilterTraceLinesButNeverErrorsOrWarnings) {
    auto t = NewTracer();
    const std::string log = dir_ / "levels.log";
    ASSERT_EQ(Open(t.get(), log), S_OK);
    LONG level = -1;
    ASSERT_EQ(t->GetTraceLevel(&level), S_OK);
    EXPECT_EQ(level, 1);
    for (int l = 0; l <= 3; ++l) Trace(t.get(), l, "fresh " + std::to_string(l));
    t->SetTraceLevel(3);
    for (int l = 0; l <= 3; ++l) Trace(t.get(), l, "three " + std::to_string(l));
    t->SetTraceLevel(-1);
    Trace(t.get(), 0, "never");
    Bstr e("an error"), w("a warning");
    t->Error(e.get());
    t->Warning(w.get());
    t->CloseFile();
    EXPECT_EQ(Lines(ReadText(log)),
              (std::vector<std::string>{"fresh 0", "fresh 1", "three 0", "three 1", "three 2",
                                        "three 3", "an error", "a warning"}));
}

TEST_F(Trace2, ErrorsAndWarningsAreShownInBoxesCaptionedWithTheTitle) {
    auto t = NewTracer();
    ASSERT_EQ(Open(t.get(), dir_ / "boxes.log"), S_OK);
    Bstr e("Frame rate 9 is not supported."), w("a warning");
    t->Error(e.get());
    t->Warning(w.get());
    Trace(t.get(), 0, "no box for a trace line");
    const auto boxes = boxes_.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Frame rate 9 is not supported.");
    EXPECT_EQ(boxes[0].caption, "Veltrane Encoder Test");
    EXPECT_EQ(boxes[0].style & MB_ICONMASK, MB_ICONERROR);
    EXPECT_EQ(boxes[1].style & MB_ICONMASK, MB_ICONWARNING);
}

// The cause is said once, in a box (a line on standard error without a display): the console the
// lines now go to takes no line of it.
TEST_F(Trace2, ALogThatCannotBeOpenedIsReportedAndTheConsoleStays) {
    auto t = NewTracer();
    const std::string missing = dir_ / "no-such-folder/x.log";
    testing::internal::CaptureStdout();
    EXPECT_EQ(Open(t.get(), missing), E_FAIL);
    Trace(t.get(), 1, "still on the console");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string expected = "The log " + missing + " cannot be opened (" +
                                 std::strerror(ENOENT) + "): its lines go to standard output.";
    EXPECT_EQ(out, "still on the console\n");
    const auto boxes = boxes_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, expected);
    EXPECT_EQ(boxes[0].style & MB_ICONMASK, MB_ICONWARNING);
}

// A log that cannot take more bytes (here the process may grow no file beyond 4 KiB and the log
// is that long already, as on a full disk) is said once, in a box (a line on standard error
// without a display, so nothing more is written there), and said again for the next file opened.
TEST_F(Trace2, ALogThatCannotBeWrittenIsSaidOnce) {
    auto t = NewTracer();
    const std::string log = dir_ / "full.log";
    std::ofstream(log) << std::string(4096, 'x');
    signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit none = before;
    none.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Open(t.get(), log), S_OK);
        for (int i = 0; i < 3; ++i) Trace(t.get(), 1, "a line");
        Bstr w("a warning");
        t->Warning(w.get());
    }
    t->CloseFile();
    const std::string err = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &before);
    const std::string said = "The log " + log + " cannot be written (" +
                             std::string(std::strerror(EFBIG)) + "): later lines are not in it.";
    EXPECT_EQ(err, "");
    const auto boxes = boxes_.boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, said);
    EXPECT_EQ(boxes[0].style & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_EQ(boxes[1].text, "a warning");
    EXPECT_EQ(boxes[2].text, said);
}

// A log that is no regular file is never opened, and never waited for: a FIFO nobody reads and a
// folder are each named as what they are.
TEST_F(Trace2, ALogThatIsNoRegularFileIsRefusedWithoutWaiting) {
    const std::string fifo = dir_ / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {{fifo, "a FIFO"},
                                                         {dir_.path().string(), "a folder"}};
    for (const auto& [path, kind] : cases) {
        auto t = NewTracer();
        testing::internal::CaptureStdout();
        EXPECT_EQ(Open(t.get(), path), E_FAIL) << path;
        testing::internal::GetCapturedStdout();
    }
    const auto boxes = boxes_.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(boxes[i].text, "The log " + cases[i].first + " is " + cases[i].second +
                                     ", not a regular file: it is not written, and its lines go "
                                     "to standard output.");
}

// A character device that opens without waiting is a log: /dev/null takes every line without a
// word (two tracers at once, as two programs may); a device that refuses the lines (/dev/full)
// is said once, with the cause.
TEST_F(Trace2, ACharacterDeviceIsALog) {
    auto first = NewTracer();
    auto second = NewTracer();
    ASSERT_EQ(Open(first.get(), "/dev/null"), S_OK);
    ASSERT_EQ(Open(second.get(), "/dev/null"), S_OK);
    Trace(first.get(), 1, "a line");
    EXPECT_TRUE(boxes_.boxes().empty());
    auto full = NewTracer();
    ASSERT_EQ(Open(full.get(), "/dev/full"), S_OK);
    testing::internal::CaptureStderr();
    Trace(full.get(), 1, "a line");
    Trace(full.get(), 1, "another line");
    testing::internal::GetCapturedStderr();
    const auto boxes = boxes_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The log /dev/full cannot be written (" +
                                 std::string(std::strerror(ENOSPC)) +
                                 "): later lines are not in it.");
}

TEST_F(Trace2, ALogIsWrittenByOneTracerAtATime) {
    auto first = NewTracer();
    auto second = NewTracer();
    const std::string log = dir_ / "shared.log";
    ASSERT_EQ(Open(first.get(), log), S_OK);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Open(second.get(), log), E_FAIL);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].text, "The log " + log + " cannot be opened (" +
                                          std::strerror(EACCES) +
                                          "): its lines go to standard output.");
    first->CloseFile();
    EXPECT_EQ(Open(second.get(), log), S_OK);
}

TEST_F(Trace2, TargetsSwitchAndTheSameFileIsAppendedTo) {
    auto t = NewTracer();
    const std::string log = dir_ / "append.log";
    ASSERT_EQ(Open(t.get(), log), S_OK);
    Trace(t.get(), 1, "one");
    ASSERT_EQ(Open(t.get(), log), S_OK);  // closes and opens it again
    Trace(t.get(), 1, "two");
    testing::internal::CaptureStdout();
    ASSERT_EQ(Open(t.get(), "stdout"), S_OK);  // the file is closed
    Trace(t.get(), 1, "three");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "three\n");
    EXPECT_EQ(ReadText(log), "one\ntwo\n");

    testing::internal::CaptureStderr();
    ASSERT_EQ(Open(t.get(), "stderr"), S_OK);
    t->CloseFile();  // only files are closed: standard error stays the target
    Trace(t.get(), 1, "four");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "four\n");
}

TEST_F(Trace2, TheConsoleNamesAreExactOtherSpellingsAreFiles) {
    auto t = NewTracer();
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ASSERT_EQ(Open(t.get(), "STDOUT"), S_OK);
    Trace(t.get(), 1, "in a file");
    t->CloseFile();
    ASSERT_EQ(Open(t.get(), "Stderr"), S_OK);
    t->CloseFile();
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ReadText(dir_ / "STDOUT"), "in a file\n");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "Stderr"));
}

// Eight threads, each many lines at once: every line reaches the file whole.
TEST_F(Trace2, ThreadsNeverInterleaveWithinALine) {
    auto t = NewTracer();
    const std::string log = dir_ / "threads.log";
    ASSERT_EQ(Open(t.get(), log), S_OK);
    constexpr int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&t, i] {
            const std::string body(60 + i, char('a' + i));
            for (int n = 0; n < kLines; ++n) {
                Bstr b(body);
                if (n % 50 == 0)
                    t->Warning(b.get());
                else
                    t->Trace(1, b.get());
                if (n % 100 == 0) t->SetTraceLevel(1);
            }
        });
    for (auto& th : threads) th.join();
    t->CloseFile();
    const auto lines = Lines(ReadText(log));
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    std::vector<int> per_thread(kThreads);
    for (const std::string& line : lines) {
        ASSERT_FALSE(line.empty());
        const int i = line[0] - 'a';
        ASSERT_TRUE(i >= 0 && i < kThreads) << line;
        EXPECT_EQ(line, std::string(60 + i, char('a' + i)));
        ++per_thread[i];
    }
    for (int n : per_thread) EXPECT_EQ(n, kLines);
}

// Boxes shown as a window system shows them: on the GUI thread only. Another thread's box is
// handed to the GUI thread, and that thread waits until it has been answered.
class GuiThreadBoxes final : public nolui::BoxPort {
  public:
    struct Shown {
        std::string text;
        UINT style;
        bool gui_thread;
    };
    int Show(const nolui::BoxRequest& r) override {
        if (nolui::OnGuiThread()) {
            Record(r, true);
            return IDOK;
        }
        auto answered = std::make_shared<std::promise<void>>();
        nolui::PostToGui([this, r, answered] {
            Record(r, false);
            answered->set_value();
        });
        answered->get_future().wait();
        return IDOK;
    }
    std::vector<Shown> shown() {
        std::lock_guard<std::mutex> g(m_);
        return shown_;
    }

  private:
    void Record(const nolui::BoxRequest& r, bool direct) {
        std::lock_guard<std::mutex> g(m_);
        shown_.push_back({Utf16ToUtf8(r.text), r.style, direct && nolui::OnGuiThread()});
    }
    std::mutex m_;
    std::vector<Shown> shown_;
};

// The test's own thread plays the GUI thread; the others are engine threads.
class Trace2WithGui : public Trace2 {
  protected:
    void SetUp() override {
        Trace2::SetUp();
        nolui::BindGuiThread();
        before_ = nolui::SetBoxPort(&boxes_);
    }
    void TearDown() override {
        nolui::GuiQueue().Pump();
        nolui::SetBoxPort(before_);
        nolui::ReleaseGuiThread();
    }
    // Runs `report` on an engine thread while the GUI thread waits for that thread, as closing a
    // run joins its engine threads: true when the thread ended without the GUI thread's help.
    bool EndsWhileTheGuiThreadWaits(const std::function<void()>& report) {
        auto engine = std::async(std::launch::async, report);
        const bool ended = engine.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        nolui::GuiQueue().Pump();  // frees an engine thread that waits for its box
        engine.wait();
        return ended;
    }
    GuiThreadBoxes boxes_;
    nolui::BoxPort* before_ = nullptr;
};

TEST_F(Trace2WithGui, AnEngineThreadsErrorIsShownLaterAndTheEngineGoesOn) {
    auto t = NewTracer();
    const std::string log = dir_ / "engine.log";
    ASSERT_EQ(Open(t.get(), log), S_OK);
    // The GUI thread is busy joining the engine thread, which reports an error at its end (a
    // failed last write): it must end without waiting for the box.
    EXPECT_TRUE(EndsWhileTheGuiThreadWaits([&] {
        Bstr b("Can't write the output (disk full)");
        t->Error(b.get());
        Trace(t.get(), 1, "engine goes on");
    })) << "the engine thread waited for the GUI thread";
    // The box was shown afterwards, by the GUI thread, with the error's text.
    const auto shown = boxes_.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Can't write the output (disk full)");
    EXPECT_EQ(shown[0].style & MB_ICONMASK, MB_ICONERROR);
    EXPECT_TRUE(shown[0].gui_thread);
    t->CloseFile();
    EXPECT_EQ(ReadText(log), "Can't write the output (disk full)\nengine goes on\n");
}

TEST_F(Trace2WithGui, TheGuiThreadShowsItsOwnBoxAndOtherThreadsKeepLogging) {
    auto t = NewTracer();
    const std::string log = dir_ / "gui.log";
    ASSERT_EQ(Open(t.get(), log), S_OK);
    Bstr w("gui warning");
    t->Warning(w.get());
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_TRUE(boxes_.shown()[0].gui_thread);
    EXPECT_TRUE(EndsWhileTheGuiThreadWaits([&] { Trace(t.get(), 1, "engine line"); }));
    t->CloseFile();
    EXPECT_EQ(ReadText(log), "gui warning\nengine line\n");
}

TEST_F(Trace2WithGui, AFileThatCannotBeOpenedOnAnotherThreadWarnsWithoutWaiting) {
    auto t = NewTracer();
    EXPECT_TRUE(EndsWhileTheGuiThreadWaits([&] {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Open(t.get(), "/nonexistent/dir/x.log"), E_FAIL);
        testing::internal::GetCapturedStdout();
    }));
    const auto shown = boxes_.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text.rfind("The log /nonexistent/dir/x.log cannot be opened", 0), 0u);
    EXPECT_EQ(shown[0].style & MB_ICONMASK, MB_ICONWARNING);
}

}  // namespace
