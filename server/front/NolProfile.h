// CNolProfile: the stage timer behind INolProfile. Importers mark the stages of preparing a source
// frame (stream reading, decompression, resize, deinterlace, colour-space conversion) and count
// the frames they deliver; GetResult gives each stage's share of the elapsed time.
#pragma once

#include <atomic>
#include <cstdint>

#include "NolServer.h"
#include "platform/comobj.h"

namespace nol {

// The two clocks of the profiler: a fine time stamp for the stage accumulators and a
// millisecond tick for the total time. Tests inject their own.
struct ProfileClock {
    int64_t (*stamp)(void* ctx);
    uint32_t (*tick)(void* ctx);
    void* ctx;
};

// The processor's time-stamp counter read after a serialising instruction, shifted right by 4,
// and the system's millisecond tick.
ProfileClock DefaultProfileClock();

// The nominal frame rate of a frame-rate index (1 24000/1001, 2 24, 3 25, 4 30000/1001, 5 30,
// 6 50, 7 60000/1001, 8 60); any other index gives 1.0.
double NominalFrameRate(LONG index);

class CNolProfile final : public ComObject<CNolProfile, INolProfile, IProvideClassInfo> {
  public:
    CNolProfile() : CNolProfile(DefaultProfileClock()) {}
    explicit CNolProfile(ProfileClock clock);

    void* GetInterface(REFIID riid);

    // INolProfile
    HRESULT STDMETHODCALLTYPE InitProfile() override;
    HRESULT STDMETHODCALLTYPE SetFrameRateIndex(LONG index) override;
    HRESULT STDMETHODCALLTYPE FrameRead() override;
    HRESULT STDMETHODCALLTYPE StreamReadBegin() override;
    HRESULT STDMETHODCALLTYPE StreamReadEnd() override;
    HRESULT STDMETHODCALLTYPE DecompressBegin() override;
    HRESULT STDMETHODCALLTYPE DecompressEnd() override;
    HRESULT STDMETHODCALLTYPE ResizeBegin() override;
    HRESULT STDMETHODCALLTYPE ResizeEnd() override;
    HRESULT STDMETHODCALLTYPE DeinterlaceBegin() override;
    HRESULT STDMETHODCALLTYPE DeinterlaceEnd() override;
    HRESULT STDMETHODCALLTYPE ColorSpaceConvertBegin() override;
    HRESULT STDMETHODCALLTYPE ColorSpaceConvertEnd() override;
    HRESULT STDMETHODCALLTYPE GetResult(ProfileResult* result) override;

    // IProvideClassInfo (no type information on this platform)
    HRESULT STDMETHODCALLTYPE GetClassInfo(IUnknown** ppTI) override;

    static HRESULT Create(REFIID riid, void** ppv);

  private:
    enum Stage { kStreamRead, kDecompress, kColorConvert, kDeinterlace, kResize, kStages };
    void Begin(Stage s);
    void End(Stage s);
    int64_t Stamp() { return clock_.stamp(clock_.ctx); }

    ProfileClock clock_;
    // Stages may be timed on an importer's thread while the client reads the result on another:
    // every counter is atomic (relaxed: the figures are statistics, not synchronisation).
    std::atomic<uint32_t> start_tick_{0};
    std::atomic<int64_t> start_stamp_{0};
    std::atomic<int64_t> total_[kStages] = {};
    std::atomic<int64_t> begin_[kStages] = {};
    std::atomic<int32_t> frame_count_{0};
    std::atomic<int32_t> frate_index_{1};
};

}  // namespace nol
