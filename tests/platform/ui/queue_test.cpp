// The GUI queue: tasks posted from any thread run on the pumping thread, in order, each once;
// the wake-up hook, re-entrant pumping, and messages to dialogs that may already be gone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/modal.h"
#include "platform/ui/queue.h"

namespace {

using nolui::PostQueue;

TEST(PostQueue, APumpRunsWhatWasPostedBeforeIt) {
    PostQueue q;
    std::vector<int> ran;
    q.Post([&] {
        ran.push_back(1);
        q.Post([&] { ran.push_back(3); });  // waits for the next pump
    });
    q.Post([&] { ran.push_back(2); });
    EXPECT_EQ(q.Pump(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(q.Empty());
    EXPECT_EQ(q.Pump(), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.Pump(), 0u);
}

TEST(PostQueue, APumpInsideATaskRunsOnlyNewerTasks) {
    // A task that opens a modal loop pumps again: the rest of the outer batch is not run twice.
    PostQueue q;
    std::vector<int> ran;
    q.Post([&] {
        ran.push_back(1);
        q.Post([&] { ran.push_back(3); });
        q.Pump();
    });
    q.Post([&] { ran.push_back(2); });
    q.Pump();
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2}));
    EXPECT_TRUE(q.Empty());
}

TEST(PostQueue, TheWakeUpRunsWhenTheListStopsBeingEmpty) {
    PostQueue q;
    int wakes = 0;
    q.Post([] {});
    q.SetWakeUp([&] { ++wakes; });  // tasks already waiting: woken at once
    EXPECT_EQ(wakes, 1);
    q.Post([] {});
    EXPECT_EQ(wakes, 1);
    q.Pump();
    q.Post([] {});
    EXPECT_EQ(wakes, 2);
    q.SetWakeUp(nullptr);
    q.Pump();
    q.Post([] {});
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(q.Wait(std::chrono::milliseconds(0)));
    q.Pump();
    EXPECT_FALSE(q.Wait(std::chrono::milliseconds(1)));
}

TEST(PostQueue, TasksFromManyThreadsRunOnceInTheirOrder) {
    PostQueue q;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::vector<int>> seen(kThreads);  // touched only by the pumping thread
    std::atomic<int> wakes{0};
    q.SetWakeUp([&] { wakes.fetch_add(1); });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int n = 0; n < kEach; ++n) q.Post([&seen, t, n] { seen[t].push_back(n); });
        });
    }
    size_t total = 0;
    while (total < size_t(kThreads) * kEach) {
        q.Wait(std::chrono::milliseconds(100));
        total += q.Pump();
    }
    for (auto& p : posters) p.join();
    EXPECT_EQ(q.Pump(), 0u);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kEach));
        for (int n = 0; n < kEach; ++n) ASSERT_EQ(seen[t][n], n);
    }
    EXPECT_GE(wakes.load(), 1);
}

// A dialog that ends when a worker says it has finished (as an encoding dialog does).
class Waiting final : public nolui::DialogModel {
  public:
    Waiting() : DialogModel(u"Waiting") {}
    bool Unattended() const override { return true; }
    std::vector<WPARAM> progress;

  protected:
    void OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
        if (msg == WM_APP + 0x64) progress.push_back(wparam);
        if (msg == WM_APP + 0x65) EndDialog(static_cast<int>(lparam));
    }
};

TEST(DialogTarget, AWorkerEndsAHeadlessDialogThroughTheQueue) {
    Waiting d;
    const nolui::DialogTarget target = d.Target();
    std::thread worker([target] {
        for (WPARAM n = 0; n < 100; ++n) target.Post(WM_APP + 0x64, n);
        target.Post(WM_APP + 0x65, 0, IDCANCEL);
    });
    EXPECT_EQ(nolui::RunModal(d, nullptr), IDCANCEL);
    worker.join();
    ASSERT_EQ(d.progress.size(), 100u);
    for (WPARAM n = 0; n < 100; ++n) EXPECT_EQ(d.progress[n], n);
}

TEST(DialogTarget, MessagesForADialogThatIsGoneAreDropped) {
    nolui::DialogTarget target;
    EXPECT_FALSE(target);
    target.Post(WM_APP);  // an empty target posts nothing harmful
    {
        Waiting d;
        target = d.Target();
        EXPECT_TRUE(target);
        std::thread worker([target] {
            for (int n = 0; n < 1000; ++n) target.Post(WM_APP + 0x64, 1);
            target.Post([](nolui::DialogModel& m) { m.EndDialog(IDOK); });
        });
        worker.join();
    }
    EXPECT_FALSE(target);
    EXPECT_EQ(nolui::GuiQueue().Pump(), 1002u);  // each runs and finds no dialog
}

TEST(GuiThread, OnlyTheBoundThreadIsTheGuiThread) {
    bool worker_before = false, worker_after = true;
    std::thread([&] { worker_before = nolui::OnGuiThread(); }).join();
    EXPECT_TRUE(worker_before);  // nothing bound yet: every thread is
    nolui::BindGuiThread();
    EXPECT_TRUE(nolui::OnGuiThread());
    std::thread([&] { worker_after = nolui::OnGuiThread(); }).join();
    EXPECT_FALSE(worker_after);
}

}  // namespace
