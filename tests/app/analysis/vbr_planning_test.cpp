// The bit allocation window's planning worker: bursts of changes during a plan, closing during a
// plan, and plans the file does not store (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include "vbr_test_fakes.h"

namespace {

using Pair = Cvbr::Pair;
const TCT<30, 4004> kConv;

struct Planner {
    Planner() : item(VbrItem(3000)), file(kConv, kVbrRef, 3000) {}
    void Open() {
        w = std::make_unique<Cvbr>(*item, file, queue,
                                   Cvbr::Hooks{nullptr, [this] { ++redraws; },
                                               [this] { statuses.push_back(w->Status()); }});
        ASSERT_TRUE(w->Open());
    }
    // Runs the worker's reports until the status reads `status` (false after 30 s).
    bool PumpUntil(const std::string& status) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (w->Status() != status) {
            if (std::chrono::steady_clock::now() > end) return false;
            queue.Wait(std::chrono::milliseconds(50));
            queue.Pump();
        }
        return true;
    }
    ScopedRegistryDir registry;  // the graph's scales
    std::unique_ptr<JobItem> item;
    FakeVinfo file;
    nolui::PostQueue queue;
    std::unique_ptr<Cvbr> w;
    int redraws = 0;
    std::vector<std::string> statuses;
};

TEST(VbrPlanning, ABurstOfChangesDuringAPlanStoresOnePlanWithTheFinalValues) {
    Planner p;
    p.file.Hold(true);
    p.Open();
    ASSERT_TRUE(p.file.WaitPlanning());
    for (int v = 1000000; v <= 6000000; v += 500000) p.w->OnScroll(Pair::Avg, v);
    p.w->OnTyped(Pair::Mix, 55);
    p.w->OnScroll(Pair::Max, 7000000);
    p.file.Hold(false);
    ASSERT_TRUE(p.PumpUntil(Cvbr::kStatusClean));
    p.file.WaitStored(1);
    p.queue.Pump();
    const std::vector<VbrPlanSettings> stored = p.file.Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], (VbrPlanSettings{6000000, 1000000, 7000000, 55}));  // Min pulled down
    EXPECT_EQ(p.w->PlansStored(), 1);
    EXPECT_EQ(p.w->Status(), Cvbr::kStatusClean);
    EXPECT_EQ(p.redraws, 1);
    ASSERT_FALSE(p.statuses.empty());
    EXPECT_EQ(p.statuses.front(), Cvbr::kStatusPlanning);
}

TEST(VbrPlanning, ClosingDuringAPlanStoresNothingAndReturns) {
    Planner p;
    p.file.Hold(true);
    p.Open();
    ASSERT_TRUE(p.file.WaitPlanning());
    p.w->Close();  // joins: a hang here would fail the test by its time-out
    EXPECT_TRUE(p.file.Stored().empty());
    EXPECT_TRUE(p.file.closed());
    // Reports posted before the close are dropped.
    p.queue.Pump();
    EXPECT_EQ(p.redraws, 0);
    p.w->OnScroll(Pair::Avg, 1000000);  // after closing: no plan
    EXPECT_EQ(p.file.Plans(), 1);
}

TEST(VbrPlanning, PlansTheFileDoesNotTakeAreShownAsSuch) {
    struct Case {
        const char* name;
        HRESULT plan, plan_set;
        const char* status;
    };
    const Case cases[] = {
        {"plan failed", E_FAIL, S_OK, "Plan failed"},
        {"plan not stored (read-only file)", S_OK, E_ACCESSDENIED, "Plan not stored"},
    };
    for (const Case& c : cases) {
        Planner p;
        p.file.plan_result = c.plan;
        p.file.plan_set_result = c.plan_set;
        p.Open();
        EXPECT_TRUE(p.PumpUntil(c.status)) << c.name;
        p.w->Close();
        EXPECT_EQ(p.w->PlansStored(), 0) << c.name;
        EXPECT_EQ(p.redraws, 0) << c.name;
    }
}

}  // namespace
