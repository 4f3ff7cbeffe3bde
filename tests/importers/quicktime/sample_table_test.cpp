// The video sample table over a stand-in movie: the statistics cache (hits, names that differ in
// letter case only, the
// least recently used record replaced), lazy filling, lowered counts and the nearest-sample
// search.

#include <gtest/gtest.h>

#include <filesystem>

#include "sample_table.h"

using nolqt::SampleTable;

namespace {

// A movie whose samples start at the given times (the last one lasting `last`), counting the
// questions it is asked.
class FakeMovie final : public nolqt::SampleWalker {
  public:
    explicit FakeMovie(std::vector<int64_t> starts, int64_t last = 1000)
        : starts_(std::move(starts)), last_(last) {}
    bool NextSample(bool first, int64_t from, int64_t* start, int64_t* duration) override {
        ++asked;
        size_t i = 0;
        if (!first) {
            while (i < starts_.size() && starts_[i] <= from) ++i;
        }
        if (i >= starts_.size()) return false;
        *start = starts_[i];
        *duration = i + 1 < starts_.size() ? starts_[i + 1] - starts_[i] : last_;
        return true;
    }
    int asked = 0;

  private:
    std::vector<int64_t> starts_;
    int64_t last_;
};

std::vector<int64_t> Constant(int n, int64_t step) {
    std::vector<int64_t> v;
    for (int i = 0; i < n; ++i) v.push_back(i * step);
    return v;
}

void ClearCache() {
    for (size_t i = 0; i < nolqt::kSampleStatsRecords; ++i)
        nolqt::SampleStatsCache()[i] = nolqt::SampleStats{};
}

TEST(SampleTableCache, SecondOpenDoesNotWalk) {
    ClearCache();
    FakeMovie movie(Constant(500, 1001), 1001);
    SampleTable a;
    uint32_t count = 500;
    uint64_t num = 0, den = 0;
    ASSERT_EQ(a.Init(&movie, 30000, &count, "/tmp/clips/Movie.MOV", &num, &den), S_OK);
    EXPECT_EQ(count, 500u);
    EXPECT_EQ(num, 30000u);  // 500 x 30000 / 500500, normalised
    EXPECT_EQ(den, 1001u);
    EXPECT_EQ(a.total_duration(), 500u * 1001u);
    const int walked = movie.asked;
    EXPECT_GE(walked, 500);

    // The same file again: the statistics come from the cache, the times are filled in lazily in
    // batches of at least 100.
    SampleTable b;
    count = 500;
    ASSERT_EQ(b.Init(&movie, 30000, &count, "/tmp/clips/Movie.MOV", &num, &den), S_OK);
    EXPECT_EQ(movie.asked, walked);
    EXPECT_EQ(num, 30000u);
    EXPECT_EQ(b.filled(), 0u);
    EXPECT_EQ(b.TimeAt(5), 5 * 1001);
    EXPECT_EQ(b.filled(), 100u);
    EXPECT_EQ(b.TimeAt(250), 250 * 1001);
    EXPECT_EQ(b.filled(), 251u);
    // Another time scale is another record.
    SampleTable c;
    count = 500;
    ASSERT_EQ(c.Init(&movie, 600, &count, "/tmp/clips/Movie.MOV", &num, &den), S_OK);
    EXPECT_GT(movie.asked, walked);
    // A name that differs only in letter case is another file, with statistics of its own.
    FakeMovie other(Constant(250, 2002), 2002);
    SampleTable d;
    count = 250;
    ASSERT_EQ(d.Init(&other, 30000, &count, "/tmp/CLIPS/movie.mov", &num, &den), S_OK);
    EXPECT_GE(other.asked, 250);
    EXPECT_EQ(count, 250u);
    EXPECT_EQ(d.total_duration(), 250u * 2002u);
    EXPECT_EQ(num, 15000u);
    EXPECT_EQ(den, 1001u);
}

TEST(SampleTableCache, LeastRecentlyUsedRecordIsReplaced) {
    ClearCache();
    FakeMovie movie(Constant(3, 10));
    uint64_t num = 0, den = 0;
    for (size_t i = 0; i <= nolqt::kSampleStatsRecords; ++i) {
        SampleTable t;
        uint32_t count = 3;
        ASSERT_EQ(t.Init(&movie, 30, &count, "/tmp/f" + std::to_string(i), &num, &den), S_OK);
        // Distinct ticks, so that the first file is the least recently used.
        nolqt::SampleStatsCache()[std::min(i, nolqt::kSampleStatsRecords - 1)].last_used =
            uint32_t(1000 + i);
    }
    bool first_kept = false;
    for (size_t i = 0; i < nolqt::kSampleStatsRecords; ++i)
        first_kept |= nolqt::SampleStatsCache()[i].full_path == "/tmp/f0";
    EXPECT_FALSE(first_kept);
}

// The media reports more samples than there are: the count is lowered and the entries past the
// last sample hold its end.
TEST(SampleTableCache, CountIsLoweredToTheSamplesFound) {
    ClearCache();
    FakeMovie movie(Constant(10, 100), 100);
    SampleTable t;
    uint32_t count = 15;
    uint64_t num = 0, den = 0;
    ASSERT_EQ(t.Init(&movie, 1000, &count, "/tmp/short.mov", &num, &den), S_OK);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(t.TimeAt(10), 1000);
    EXPECT_EQ(t.TimeAt(14), 1000);
    EXPECT_EQ(t.TimeAt(-1), -1);

    FakeMovie empty({});
    SampleTable e;
    count = 5;
    EXPECT_EQ(e.Init(&empty, 1000, &count, "/tmp/empty.mov", &num, &den), E_FAIL);
    EXPECT_EQ(e.Init(&empty, 1000, &count, "", &num, &den), E_INVALIDARG);
}

struct Nearest {
    const char* name;
    int64_t time;
    int32_t scale;
    uint32_t expected;
};
void PrintTo(const Nearest& n, std::ostream* os) { *os << n.name; }

class SampleTableNearest : public ::testing::TestWithParam<Nearest> {};

// Samples of uneven length: starts 0, 100, 150, 400, 410 (time scale 1000), the last 90 long.
TEST_P(SampleTableNearest, FindsTheNearestStart) {
    ClearCache();
    FakeMovie movie({0, 100, 150, 400, 410}, 90);
    SampleTable t;
    uint32_t count = 5;
    uint64_t num = 0, den = 0;
    ASSERT_EQ(t.Init(&movie, 1000, &count, "/tmp/uneven.mov", &num, &den), S_OK);
    EXPECT_EQ(t.TimeToNearestSample(GetParam().time, GetParam().scale), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Times, SampleTableNearest,
    ::testing::Values(Nearest{"Start", 0, 1000, 0}, Nearest{"NearFirst", 40, 1000, 0},
                      Nearest{"HalfwayGoesLater", 50, 1000, 1}, Nearest{"Between", 130, 1000, 2},
                      Nearest{"LongGap", 260, 1000, 2}, Nearest{"OtherScale", 41, 100, 4},
                      Nearest{"AtEnd", 500, 1000, 5}, Nearest{"PastEnd", 9000, 1000, 5},
                      Nearest{"Negative", -30, 1000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
