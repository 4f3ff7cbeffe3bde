// A video editor of our own for the export plug-in's tests: the standard parameters with memory,
// window and utility functions, a suite broker, and render and audio suites that serve a
// generated clip. Its allocator catches leaks and double frees, its suites count calls that
// overlap, and it injects faults (a render failure at a frame, a missing suite). One host per
// process (the suites are plain functions).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/prm_host.h"

namespace prmtest {

// What the host exports.
struct Clip {
    int32_t width = 720;
    int32_t height = 480;
    int32_t row_padding = 96;  // bytes after each row of the host's frames
    int32_t time_base = 30000;
    int32_t frame_duration = 1001;
    int32_t first_frame = 0;
    int32_t end_frame = 30;
    double audio_rate = 48000.0;
    int32_t channel_kind = 2;  // 1 mono, other: stereo
    bool video = true;
    bool audio = true;
};

// The picture of frame `frame` (counted from the clip's first frame) as packed BGRA rows, top row
// first: a moving pattern with a bright marker band across the top.
std::vector<uint8_t> Picture(const Clip& clip, int32_t frame);
inline constexpr int kMarkerRows = 32;
// The sine of channel `channel` at sample frame `index` (440 Hz left or mono, 660 Hz right).
float Sine(const Clip& clip, int channel, int64_t index);
inline constexpr double kSineAmplitude = 0.5;
double SineFrequency(int channel);

class Host {
  public:
    static Host& Get();
    // A fresh host for `clip`: counts, faults and sound position cleared.
    void Reset(const Clip& clip);
    const Clip& clip() const { return clip_; }
    prmhost::StandardParms* Parms() { return &parms_; }

    // Records of an export of the clip into `path` with `settings`.
    std::unique_ptr<prmhost::CompileRecordW> RecordW(EncoderControl* settings,
                                                     const char16_t* path) const;
    std::unique_ptr<prmhost::CompileRecord> Record(EncoderControl* settings,
                                                   const std::string& path) const;

    // ---- Faults ----
    int32_t fail_render_at = -1;  // clip frame whose rendering fails (-1: none)
    std::string missing_suite;    // a suite the broker does not give
    bool no_broker = false;       // the utility functions give no broker
    // Replaces the sines (channel, index) -> sample.
    std::function<float(int, int64_t)> sound;

    // ---- What happened ----
    std::atomic<int> overlaps{0};      // suite calls that began while another ran
    std::atomic<int> double_frees{0};  // frees of blocks not (or no longer) allocated
    std::atomic<int> render_calls{0};
    std::atomic<int> audio_resets{0};
    std::atomic<int64_t> audio_frames{0};  // sample frames delivered since the last reset
    int LiveBlocks();                      // allocated and not freed
    std::map<std::string, int> acquired, released;
    std::vector<int32_t> rendered;  // clip frames, in the order asked

    // The allocator's functions (the host's own blocks, for a test that makes a settings block).
    static void* Allocate(size_t size);
    static void Free(void* block);

  private:
    Host();
    static int32_t Acquire(const char* name, int32_t version, const void** suite);
    static int32_t Release(const char* name, int32_t version);
    static prmhost::SuiteBroker* Broker();
    static HWND MainWindow();
    static int32_t Render(int32_t frame, const uint8_t** pixels, int32_t* row_bytes,
                          uint32_t* format, int32_t quality, prmhost::RenderedFrameInfo* info,
                          int32_t reserved, int32_t compile_id);
    static int32_t GetAudio(int32_t frames, float** channels, int32_t compile_id);
    static int32_t ResetAudio(int32_t compile_id);
    static int32_t SetError(const char* text);

    // Marks a suite call; counts an overlap when another one is running.
    struct Busy {
        Busy();
        ~Busy();
    };

    Clip clip_;
    std::mutex m_;
    std::set<void*> live_;
    std::atomic<int> busy_{0};
    int64_t sound_pos_ = 0;
    std::vector<uint8_t> frame_;  // the host's frame buffer, bottom row first

    prmhost::MemoryFuncs memory_{};
    prmhost::FunctionTable funcs_{};
    prmhost::WindowFuncs window_{};
    prmhost::UtilityFuncs utility_{};
    prmhost::PieceTable pieces_{};
    prmhost::StandardParms parms_{};
    prmhost::SuiteBroker broker_{};
    prmhost::RenderSuite render_{};
    prmhost::AudioSuite audio_{};
    prmhost::ErrorSuite error_{};
};

inline constexpr int32_t kCompileId = 77;

}  // namespace prmtest
