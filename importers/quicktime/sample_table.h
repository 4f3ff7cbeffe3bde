// sample_table.h - the video sample table of the QuickTime/MPEG importer: the start time and
// duration of every stored visual sample, the sample count, the total duration and the average
// sample rate of one open movie. The statistics (not the per-sample times) of a file are kept in
// a process-wide cache of 100 records keyed by the full path (compared ignoring case) and the
// time scale, so that opening a file again costs no walk over its samples; the per-sample times
// are then filled in lazily, at least 100 at a time, as far as they are asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace nolqt {

// What the table asks of the movie (in the table's time scale).
class SampleWalker {
  public:
    // The first visual sample (from time 0, a sample starting there included) when `first`,
    // else the one after the sample that starts at `from`: its start and duration. False when
    // there is none.
    virtual bool NextSample(bool first, int64_t from, int64_t* start, int64_t* duration) = 0;

  protected:
    ~SampleWalker() = default;
};

struct SampleStats {
    uint64_t rate_num = 0;
    uint64_t rate_den = 0;
    uint64_t total_duration = 0;
    uint32_t time_scale = 0;
    uint32_t count = 0;
    uint32_t last_used = 0;  // millisecond tick; 0: a free record
    std::string full_path;
};

inline constexpr size_t kSampleStatsRecords = 100;
// The records of the process (tests look at them; the importer goes through SampleTable).
SampleStats* SampleStatsCache();

class SampleTable {
  public:
    // Prepares the table; `*count` may come back lowered to the samples found. E_OUTOFMEMORY,
    // E_INVALIDARG (no full path), or E_FAIL (no sample: no rate can be formed).
    HRESULT Init(SampleWalker* movie, uint32_t time_scale, uint32_t* count, const std::string& path,
                 uint64_t* rate_num, uint64_t* rate_den);
    // Start time of entry min(k, count), extending the table; -1 without a movie or for k < 0.
    int64_t TimeAt(int64_t k);
    // Start time and duration the same way; (-1, 0) in the failure cases.
    void EntryAt(int64_t k, int64_t* start, int32_t* duration);
    // The sample whose start is nearest to time / scale seconds (ties to the later one; count at
    // or past the end).
    uint32_t TimeToNearestSample(int64_t time, int32_t scale);
    // Start time, time scale and duration of sample k: E_INVALIDARG outside 0 .. count - 1,
    // S_FALSE for a negative time.
    HRESULT IndexToEntry(int64_t k, int64_t* time, int32_t* scale, int32_t* duration);
    void Reset();

    uint32_t count() const { return count_; }
    uint32_t time_scale() const { return time_scale_; }
    uint64_t total_duration() const { return stats_.total_duration; }
    uint32_t filled() const { return filled_; }

  private:
    struct Entry {
        int32_t start;
        int32_t duration;
    };
    bool Grow(uint32_t count);
    void FullWalk(SampleStats* record);
    void Extend(uint32_t n);

    SampleWalker* movie_ = nullptr;
    uint32_t time_scale_ = 0;
    uint32_t count_ = 0;
    std::vector<Entry> entries_;
    uint32_t filled_ = 0;
    SampleStats stats_;
};

}  // namespace nolqt
