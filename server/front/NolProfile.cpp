/*
 * Measures how elapsed time divides among five preparation stages. InitProfile zeroes the totals
 * and records both starting clocks; a Begin stores a stamp, the matching End adds the difference
 * to its stage, and GetResult turns the totals into percentages, counting the unclaimed remainder
 * as encoding. The counters are separate atomics without a common lock, so a result read during a
 * run is not one consistent snapshot.
 */
#include "NolProfile.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace nol {

namespace {

// The unit depends on the platform: 16 counter ticks on x86, a nanosecond elsewhere. GetResult
// uses stamps only as ratios of one another, so the unit cancels out.
int64_t CpuStamp(void*) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    __cpuid(0, a, b, c, d);  // serialises the instruction stream before the counter is read
    (void)a, (void)b, (void)c, (void)d;
    return static_cast<int64_t>(__rdtsc()) >> 4;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

// The cast keeps the low 32 bits, so the tick wraps after about 49.7 days. The unsigned
// subtraction in GetResult still gives the right span across one wrap.
uint32_t MilliTick(void*) {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

ProfileClock DefaultProfileClock() { return ProfileClock{&CpuStamp, &MilliTick, nullptr}; }

double NominalFrameRate(LONG index) { return NolFrameRateOfCode(static_cast<int>(index)); }

CNolProfile::CNolProfile(ProfileClock clock) : clock_(clock) { InitProfile(); }

HRESULT CNolProfile::Create(REFIID riid, void** ppv) {
    return CreateComObject<CNolProfile>(riid, ppv);
}

void* CNolProfile::GetInterface(REFIID riid) {
    if (riid == IID_INolProfile) return static_cast<INolProfile*>(this);
    if (riid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

// This also puts the frame-rate index back to 1, so SetFrameRateIndex has to come after it.
HRESULT CNolProfile::InitProfile() {
    for (auto& t : total_) t.store(0, std::memory_order_relaxed);
    frame_count_.store(0, std::memory_order_relaxed);
    frate_index_.store(1, std::memory_order_relaxed);
    start_tick_.store(clock_.tick(clock_.ctx), std::memory_order_relaxed);
    start_stamp_.store(Stamp(), std::memory_order_relaxed);
    return S_OK;
}

HRESULT CNolProfile::SetFrameRateIndex(LONG index) {
    frate_index_.store(index, std::memory_order_relaxed);
    return S_OK;
}

HRESULT CNolProfile::FrameRead() {
    frame_count_.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
}

// There is one start slot per stage, so a second Begin before the End replaces the first start;
// overlapping intervals of one stage are not added up.
void CNolProfile::Begin(Stage s) { begin_[s].store(Stamp(), std::memory_order_relaxed); }

void CNolProfile::End(Stage s) {
    const int64_t d = Stamp() - begin_[s].load(std::memory_order_relaxed);
    // A zero or negative difference is dropped, so a stage total never shrinks.
    if (d > 0) total_[s].fetch_add(d, std::memory_order_relaxed);
}

HRESULT CNolProfile::StreamReadBegin() { return Begin(kStreamRead), S_OK; }
HRESULT CNolProfile::StreamReadEnd() { return End(kStreamRead), S_OK; }
HRESULT CNolProfile::DecompressBegin() { return Begin(kDecompress), S_OK; }
HRESULT CNolProfile::DecompressEnd() { return End(kDecompress), S_OK; }
HRESULT CNolProfile::ResizeBegin() { return Begin(kResize), S_OK; }
HRESULT CNolProfile::ResizeEnd() { return End(kResize), S_OK; }
HRESULT CNolProfile::DeinterlaceBegin() { return Begin(kDeinterlace), S_OK; }
HRESULT CNolProfile::DeinterlaceEnd() { return End(kDeinterlace), S_OK; }
HRESULT CNolProfile::ColorSpaceConvertBegin() { return Begin(kColorConvert), S_OK; }
HRESULT CNolProfile::ColorSpaceConvertEnd() { return End(kColorConvert), S_OK; }

HRESULT CNolProfile::GetResult(ProfileResult* r) {
    if (!r) return E_POINTER;
    int64_t total = Stamp() - start_stamp_.load(std::memory_order_relaxed);
    const uint32_t elapsed = clock_.tick(clock_.ctx) - start_tick_.load(std::memory_order_relaxed);
    int64_t acc[kStages];
    int64_t sum = 0;
    for (int i = 0; i < kStages; ++i) {
        acc[i] = total_[i].load(std::memory_order_relaxed);
        sum += acc[i];
    }
    // With total 1000 and stages adding up to 300, rest is 700 and encoding gets 70%. If stages
    // overlap and add up to 1200, rest is -200: total is raised to 1200 and rest becomes 0, so the
    // shares still add up to 100%.
    int64_t rest = total - sum;
    if (rest < 0) {
        total -= rest;
        rest = 0;
    }
    // Nothing measured yet (GetResult right after InitProfile): every share is 0, not a
    // division by zero.
    const double scale = total > 0 ? 100.0 / static_cast<double>(total) : 0.0;
    *r = ProfileResult{};
    r->frame_count = frame_count_.load(std::memory_order_relaxed);
    r->total_time = static_cast<double>(elapsed) / 1000.0;
    r->stream_read_rate = static_cast<double>(acc[kStreamRead]) * scale;
    r->decompress_rate = static_cast<double>(acc[kDecompress]) * scale;
    r->resize_rate = static_cast<double>(acc[kResize]) * scale;
    r->deinterlace_rate = static_cast<double>(acc[kDeinterlace]) * scale;
    r->color_space_convert_rate = static_cast<double>(acc[kColorConvert]) * scale;
    r->encode_rate = static_cast<double>(rest) * scale;
    r->frame_rate = NominalFrameRate(frate_index_.load(std::memory_order_relaxed));
    return S_OK;
}

HRESULT CNolProfile::GetClassInfo(IUnknown** ppTI) {
    if (ppTI) *ppTI = nullptr;
    return E_NOTIMPL;
}

}  // namespace nol
