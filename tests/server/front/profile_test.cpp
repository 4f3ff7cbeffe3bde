// CNolProfile with an injected clock: stage shares, total time, frame count and nominal rate.
#include <gtest/gtest.h>

#include <cmath>

#include "NolProfile.h"

namespace {

// Two separate time sources: the shares of the stages come from `stamp`, the total time from
// `tick` in milliseconds. A test can move one without the other.
struct FakeClock {
    int64_t stamp = 1000;
    uint32_t tick = 5000;
    // ProfileClock takes plain function pointers, so these are static and get the object back
    // through the context pointer.
    static int64_t Stamp(void* c) { return static_cast<FakeClock*>(c)->stamp; }
    static uint32_t Tick(void* c) { return static_cast<FakeClock*>(c)->tick; }
    // The result points to this object, which must stay in place as long as a profiler uses it.
    nol::ProfileClock clock() { return nol::ProfileClock{&Stamp, &Tick, this}; }
};

class Profiler : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* obj = new nol::CNolProfile(clock_.clock());
        // attach takes over a reference and adds none, so one is made for it first.
        obj->AddRef();
        p_.attach(obj);
        ASSERT_EQ(p_->InitProfile(), S_OK);
    }
    // Runs one stage for `d` stamp units.
    void Stage(HRESULT (nol::CNolProfile::*begin)(), HRESULT (nol::CNolProfile::*end)(),
               int64_t d) {
        ((*p_).*begin)();
        clock_.stamp += d;
        ((*p_).*end)();
    }
    ProfileResult Result() {
        ProfileResult r{};
        EXPECT_EQ(p_->GetResult(&r), S_OK);
        return r;
    }

    // Declared before p_ and so destroyed after it, which keeps the clock alive for as long as the
    // profiler can call it.
    FakeClock clock_;
    ComPtr<nol::CNolProfile> p_;
};

// Right after InitProfile nothing has been measured: every share is 0 (no division by zero).
TEST_F(Profiler, ResultRightAfterInitIsZeroNotNaN) {
    const ProfileResult r = Result();
    EXPECT_EQ(r.total_time, 0.0);
    for (double v : {r.stream_read_rate, r.decompress_rate, r.resize_rate, r.deinterlace_rate,
                     r.color_space_convert_rate, r.encode_rate}) {
        EXPECT_FALSE(std::isnan(v));
        EXPECT_EQ(v, 0.0);
    }
    EXPECT_EQ(r.frame_count, 0);
    EXPECT_EQ(r.frame_rate, 24000.0 / 1001.0);  // index 1 after InitProfile
}

TEST_F(Profiler, SharesOfEachStage) {
    Stage(&nol::CNolProfile::StreamReadBegin, &nol::CNolProfile::StreamReadEnd, 10);
    Stage(&nol::CNolProfile::DecompressBegin, &nol::CNolProfile::DecompressEnd, 20);
    Stage(&nol::CNolProfile::ResizeBegin, &nol::CNolProfile::ResizeEnd, 30);
    Stage(&nol::CNolProfile::ColorSpaceConvertBegin, &nol::CNolProfile::ColorSpaceConvertEnd, 40);
    Stage(&nol::CNolProfile::DeinterlaceBegin, &nol::CNolProfile::DeinterlaceEnd, 0);
    clock_.stamp += 100;  // time outside the stages counts as encoding
    clock_.tick += 1500;
    for (int i = 0; i < 7; ++i) p_->FrameRead();
    p_->SetFrameRateIndex(3);
    // The stages took 10 + 20 + 30 + 40 + 0 = 100 of 200 stamp units, so reading has 10 / 200 = 5
    // percent and the 100 units outside leave 50 for encoding. The 1500 ticks give 1.5 seconds.
    const ProfileResult r = Result();
    EXPECT_DOUBLE_EQ(r.stream_read_rate, 5.0);
    EXPECT_DOUBLE_EQ(r.decompress_rate, 10.0);
    EXPECT_DOUBLE_EQ(r.resize_rate, 15.0);
    EXPECT_DOUBLE_EQ(r.color_space_convert_rate, 20.0);
    EXPECT_DOUBLE_EQ(r.deinterlace_rate, 0.0);
    EXPECT_DOUBLE_EQ(r.encode_rate, 50.0);
    EXPECT_DOUBLE_EQ(r.total_time, 1.5);
    EXPECT_EQ(r.frame_count, 7);
    EXPECT_EQ(r.frame_rate, 25.0);
}

// Stages that add up to more than the measured total: encoding 0, the stages share 100.
TEST_F(Profiler, StagesBeyondTheTotal) {
    Stage(&nol::CNolProfile::StreamReadBegin, &nol::CNolProfile::StreamReadEnd, 30);
    // A second End without a new Begin adds the time since the same Begin again.
    clock_.stamp += 10;
    // Reading now holds 30 + 40 = 70 units although only 40 have passed. Unlimited, that would be
    // 175 percent for reading and -75 for encoding.
    p_->StreamReadEnd();
    const ProfileResult r = Result();
    EXPECT_DOUBLE_EQ(r.encode_rate, 0.0);
    EXPECT_DOUBLE_EQ(r.stream_read_rate, 100.0);
}

TEST_F(Profiler, NonPositiveIntervalsAddNothing) {
    p_->DecompressBegin();
    clock_.stamp -= 5;  // a stamp that went backwards
    p_->DecompressEnd();
    p_->ResizeBegin();
    p_->ResizeEnd();  // zero length
    clock_.stamp += 40;
    // The total is -5 + 40 = 35 units since InitProfile. No stage holds any of it, so encoding
    // gets all 100 percent.
    const ProfileResult r = Result();
    EXPECT_DOUBLE_EQ(r.decompress_rate, 0.0);
    EXPECT_DOUBLE_EQ(r.resize_rate, 0.0);
    EXPECT_DOUBLE_EQ(r.encode_rate, 100.0);
}

// Stage time, frame count, rate index and both starting times must all be reset. The 700 ticks lie
// before the second InitProfile, so the total time is 0, and only the 10 units after it count, all
// as encoding.
TEST_F(Profiler, InitProfileStartsOver) {
    Stage(&nol::CNolProfile::StreamReadBegin, &nol::CNolProfile::StreamReadEnd, 50);
    p_->FrameRead();
    p_->SetFrameRateIndex(8);
    clock_.tick += 700;
    ASSERT_EQ(p_->InitProfile(), S_OK);
    clock_.stamp += 10;
    const ProfileResult r = Result();
    EXPECT_EQ(r.frame_count, 0);
    EXPECT_DOUBLE_EQ(r.stream_read_rate, 0.0);
    EXPECT_DOUBLE_EQ(r.encode_rate, 100.0);
    EXPECT_EQ(r.total_time, 0.0);
    EXPECT_EQ(r.frame_rate, 24000.0 / 1001.0);
}

TEST_F(Profiler, TickWrapsAround) {
    clock_.tick = 0xFFFFFF00u;
    p_->InitProfile();
    clock_.tick = 0x00000100u;
    // Unsigned subtraction carries across the wrap: 0x00000100 - 0xFFFFFF00 is 0x200, or 512
    // milliseconds.
    EXPECT_DOUBLE_EQ(Result().total_time, 0.512);
}

// An index outside 1 to 8, negative ones included, gives a rate of 1.0 and not an error.
TEST(ProfilerRates, NominalRateOfEachIndex) {
    const struct {
        LONG index;
        double rate;
    } cases[] = {{0, 1.0},
                 {1, 24000.0 / 1001.0},
                 {2, 24.0},
                 {3, 25.0},
                 {4, 30000.0 / 1001.0},
                 {5, 30.0},
                 {6, 50.0},
                 {7, 60000.0 / 1001.0},
                 {8, 60.0},
                 {9, 1.0},
                 {-3, 1.0}};
    FakeClock clock;
    auto p = MakeComObject<nol::CNolProfile>(clock.clock());
    for (const auto& c : cases) {
        p->SetFrameRateIndex(c.index);
        ProfileResult r{};
        p->GetResult(&r);
        EXPECT_EQ(r.frame_rate, c.rate) << c.index;
    }
}

TEST(ProfilerClock, DefaultClockRuns) {
    const nol::ProfileClock c = nol::DefaultProfileClock();
    const int64_t a = c.stamp(c.ctx);
    // volatile keeps the compiler from removing the loop, which has to take long enough for the
    // stamp to move on.
    volatile double x = 0;
    for (int i = 0; i < 100000; ++i) x = x + i;
    EXPECT_GT(c.stamp(c.ctx), a);
}

}  // namespace
