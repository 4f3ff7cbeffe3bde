// The video sample table and the process-wide statistics cache.

#include "sample_table.h"

#include <algorithm>
#include <numeric>

#include "platform/kernel.h"
#include "platform/paths.h"

namespace nolqt {
namespace {

SampleStats g_cache[kSampleStatsRecords];

uint32_t Tick() {
    uint32_t t = GetTickCount();
    return t ? t : 1;  // 0 marks a free record
}

}  // namespace

SampleStats* SampleStatsCache() { return g_cache; }

bool SampleTable::Grow(uint32_t count) {
    const size_t room = size_t(count) + 2;
    if (room <= entries_.size()) return true;
    try {
        entries_.resize(size_t(count) + 10);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

HRESULT SampleTable::Init(SampleWalker* movie, uint32_t time_scale, uint32_t* count,
                          const std::string& path, uint64_t* rate_num, uint64_t* rate_den) {
    filled_ = 0;
    stats_ = SampleStats{};
    movie_ = movie;
    time_scale_ = time_scale;
    count_ = *count;
    if (!Grow(count_)) return E_OUTOFMEMORY;
    // The file as the system names it (a relative name whose folder is gone names none).
    std::string full = nol::ResolvedPath(path);
    if (full.empty()) return E_INVALIDARG;
    if (full.size() > 259) full.resize(259);

    SampleStats* record = nullptr;
    for (size_t i = 0; i < kSampleStatsRecords; ++i) {
        SampleStats& r = g_cache[i];
        if (r.last_used && r.time_scale == time_scale_ && r.full_path == full) {
            record = &r;
            break;
        }
    }
    if (record && record->total_duration > 0) {
        record->last_used = Tick();
        stats_ = *record;
        count_ = stats_.count;
        if (!Grow(count_)) return E_OUTOFMEMORY;
    } else {
        if (!record) {
            // The first free record, else the least recently used (the earliest when equal).
            record = &g_cache[0];
            for (size_t i = 0; i < kSampleStatsRecords; ++i) {
                if (g_cache[i].last_used == 0) {
                    record = &g_cache[i];
                    break;
                }
                if (g_cache[i].last_used < record->last_used) record = &g_cache[i];
            }
        }
        *record = SampleStats{};
        record->full_path = full;
        record->time_scale = time_scale_;
        record->count = count_;
        record->last_used = Tick();
        FullWalk(record);
        stats_ = *record;
        count_ = stats_.count;
    }
    *count = count_;
    *rate_num = stats_.rate_num;
    *rate_den = stats_.rate_den;
    // A file without samples keeps its record, which a later open walks again.
    return stats_.total_duration > 0 ? S_OK : E_FAIL;
}

void SampleTable::FullWalk(SampleStats* record) {
    const uint32_t limit = count_ + 2;
    uint32_t i = 0;
    int64_t start = 0, duration = 0, end = 0;
    for (; i < limit; ++i) {
        if (!movie_ || !movie_->NextSample(i == 0, start, &start, &duration) ||
            (i > 0 && start <= 0))
            break;
        entries_[i] = Entry{int32_t(start), int32_t(duration)};
        record->total_duration += uint64_t(std::max<int64_t>(duration, 0));
        end = start + duration;
    }
    const uint32_t found = std::min(i, count_);
    for (uint32_t k = found; k < limit; ++k) entries_[k] = Entry{int32_t(end), 0};
    record->count = found;
    count_ = found;
    if (record->total_duration > 0) {
        uint64_t num = uint64_t(found) * time_scale_, den = record->total_duration;
        uint64_t g = std::gcd(num, den);
        record->rate_num = g ? num / g : num;
        record->rate_den = g ? den / g : den;
    }
    filled_ = limit;
}

void SampleTable::Extend(uint32_t n) {
    const uint32_t target = std::min(count_ + 2, filled_ + std::max(n, 100u));
    int64_t start = filled_ ? entries_[filled_ - 1].start : 0, duration = 0;
    int64_t end =
        filled_ ? int64_t(entries_[filled_ - 1].start) + entries_[filled_ - 1].duration : 0;
    uint32_t i = filled_;
    for (; i < target; ++i) {
        if (!movie_->NextSample(i == 0, start, &start, &duration) || (i > 0 && start <= 0)) break;
        entries_[i] = Entry{int32_t(start), int32_t(duration)};
        end = start + duration;
    }
    // Past the last sample the entries hold its end; they are known from then on.
    for (uint32_t k = i; k < target; ++k) entries_[k] = Entry{int32_t(end), 0};
    filled_ = target;
}

void SampleTable::EntryAt(int64_t k, int64_t* start, int32_t* duration) {
    *start = -1;
    *duration = 0;
    if (!movie_ || k < 0) return;
    const uint32_t i = uint32_t(std::min<int64_t>(k, count_));
    if (i >= filled_) Extend(i - filled_ + 1);
    *start = entries_[i].start;
    *duration = entries_[i].duration;
}

int64_t SampleTable::TimeAt(int64_t k) {
    int64_t start;
    int32_t duration;
    EntryAt(k, &start, &duration);
    return start;
}

uint32_t SampleTable::TimeToNearestSample(int64_t time, int32_t scale) {
    if (scale <= 0 || !movie_ || time_scale_ == 0 || stats_.rate_den == 0) return 0;
    const double t = double(time) / scale;
    auto s = [&](uint64_t i) { return double(TimeAt(int64_t(i))) / time_scale_; };
    // The nearest sample if the rate were constant, kept inside the table.
    uint64_t f = 0;
    if (time > 0) {
        const unsigned __int128 d = (unsigned __int128)stats_.rate_den * uint64_t(scale);
        const unsigned __int128 e =
            ((unsigned __int128)uint64_t(time) * stats_.rate_num + d / 2) / d;
        f = uint64_t(std::min<unsigned __int128>(e, count_));
    }
    auto nearer = [&](uint64_t a) { return s(a + 1) - t > t - s(a) ? a : a + 1; };
    if (s(f) <= t && t < s(f + 1)) return uint32_t(nearer(f));
    if (t >= s(f + 1)) {
        for (uint64_t i = f + 1;; ++i) {
            if (i >= count_) return count_;
            if (s(i) <= t && t < s(i + 1)) return uint32_t(nearer(i));
        }
    }
    for (uint64_t i = f; i > 0; --i) {
        if (s(i - 1) <= t && t < s(i)) return uint32_t(t - s(i - 1) < s(i) - t ? i - 1 : i);
    }
    return 0;
}

HRESULT SampleTable::IndexToEntry(int64_t k, int64_t* time, int32_t* scale, int32_t* duration) {
    if (k < 0 || k >= count_) return E_INVALIDARG;
    EntryAt(k, time, duration);
    *scale = int32_t(time_scale_);
    return *time < 0 ? S_FALSE : S_OK;
}

void SampleTable::Reset() {
    movie_ = nullptr;
    filled_ = 0;
    stats_ = SampleStats{};
}

}  // namespace nolqt
