// The application tracer: levels, targets, the log file held by one tracer at a time, boxes for
// errors and warnings, and whole lines from many threads (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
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

TEST_F(Trace2, ALogThatCannotBeOpenedIsReportedAndTheConsoleStays) {
    auto t = NewTracer();
    const std::string missing = dir_ / "no-such-folder/x.log";
    testing::internal::CaptureStdout();
    EXPECT_EQ(Open(t.get(), missing), E_FAIL);
    Trace(t.get(), 1, "still on the console");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string expected = "Can't open " + missing + " (" + std::to_string(ENOENT) + ")";
    EXPECT_EQ(out, expected + "\nstill on the console\n");
    const auto boxes = boxes_.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, expected);
    EXPECT_EQ(boxes[0].style & MB_ICONMASK, MB_ICONWARNING);
}

// A log on a full disk (here /dev/full, where every write fails) is said once, on standard
// error and in a box, and said again for the next file opened.
TEST_F(Trace2, ALogThatCannotBeWrittenIsSaidOnce) {
    auto t = NewTracer();
    testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Open(t.get(), "/dev/full"), S_OK);
        for (int i = 0; i < 3; ++i) Trace(t.get(), 1, "a line");
        Bstr w("a warning");
        t->Warning(w.get());
    }
    t->CloseFile();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string said = "The log /dev/full cannot be written (" +
                             std::string(std::strerror(ENOSPC)) + "): later lines are not in it.";
    EXPECT_EQ(err, said + "\n" + said + "\n");
    const auto boxes = boxes_.boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, said);
    EXPECT_EQ(boxes[0].style & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_EQ(boxes[1].text, "a warning");
    EXPECT_EQ(boxes[2].text, said);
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
    EXPECT_EQ(boxes_.boxes()[0].text, "Can't open " + log + " (" + std::to_string(EACCES) + ")");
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

// A box that stays open until the test closes it.
class HeldBoxes final : public nolui::BoxPort {
  public:
    int Show(const nolui::BoxRequest&) override {
        std::unique_lock<std::mutex> g(m);
        shown = true;
        cv.notify_all();
        cv.wait(g, [this] { return closed; });
        return IDOK;
    }
    void WaitShown() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return shown; });
    }
    void Close() {
        {
            std::lock_guard<std::mutex> g(m);
            closed = true;
        }
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool shown = false, closed = false;
};

// The test's own thread plays the GUI thread; the others are engine threads.
class Trace2WithGui : public Trace2 {
  protected:
    void SetUp() override {
        Trace2::SetUp();
        nolui::BindGuiThread();
        before_ = nolui::SetBoxPort(&held_);
    }
    void TearDown() override {
        nolui::SetBoxPort(before_);
        nolui::ReleaseGuiThread();
    }
    HeldBoxes held_;
    nolui::BoxPort* before_ = nullptr;
};

TEST_F(Trace2WithGui, AnEngineThreadsOpenBoxHoldsTheOtherEngineThreads) {
    auto t = NewTracer();
    const std::string log = dir_ / "held.log";
    ASSERT_EQ(Open(t.get(), log), S_OK);
    std::thread reporter([&] {
        Bstr b("the error");
        t->Error(b.get());
    });
    held_.WaitShown();
    std::atomic<bool> traced{false};
    std::thread other([&] {
        Trace(t.get(), 1, "after the box");
        traced = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(traced.load());
    held_.Close();
    reporter.join();
    other.join();
    EXPECT_TRUE(traced.load());
    t->CloseFile();
    EXPECT_EQ(ReadText(log), "the error\nafter the box\n");
}

TEST_F(Trace2WithGui, TheGuiThreadLogsWhileAnEngineThreadsBoxIsOpen) {
    // The GUI thread shows the box and logs too: it must never wait for a box to close.
    auto t = NewTracer();
    const std::string log = dir_ / "gui.log";
    ASSERT_EQ(Open(t.get(), log), S_OK);
    std::thread reporter([&] {
        Bstr b("Encoding failed");
        t->Error(b.get());
        Trace(t.get(), 1, "engine goes on");
    });
    held_.WaitShown();
    std::atomic<bool> done{false};
    std::thread closer([&] {
        // Closes the box in any case, late, so that a GUI thread held by the box shows up as
        // lines in the wrong order rather than as a hang.
        for (int n = 0; n < 500 && !done.load(); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held_.Close();
    });
    Trace(t.get(), 1, "gui while the box is open");
    Bstr w("gui warning");
    nolui::SetBoxPort(nullptr);  // the GUI thread's own box is answered at once
    testing::internal::CaptureStderr();
    t->Warning(w.get());
    testing::internal::GetCapturedStderr();
    nolui::SetBoxPort(&held_);
    done = true;
    closer.join();
    reporter.join();
    t->CloseFile();
    EXPECT_EQ(ReadText(log),
              "Encoding failed\ngui while the box is open\ngui warning\nengine goes on\n");
}

TEST_F(Trace2WithGui, AFileThatCannotBeOpenedWarnsWithoutHoldingTheLog) {
    auto t = NewTracer();
    std::thread opener([&] { EXPECT_EQ(Open(t.get(), "/nonexistent/dir/x.log"), E_FAIL); });
    held_.WaitShown();
    std::atomic<bool> done{false}, closed_late{false};
    std::thread closer([&] {
        for (int n = 0; n < 500 && !done.load(); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        closed_late = !done.load();
        held_.Close();
    });
    testing::internal::CaptureStdout();
    Trace(t.get(), 1, "gui line");  // the GUI thread is not held by the warning's box
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(closed_late.load()) << "the GUI thread waited for the box";
    done = true;
    closer.join();
    opener.join();
    EXPECT_EQ(out, "gui line\n");
}

}  // namespace
