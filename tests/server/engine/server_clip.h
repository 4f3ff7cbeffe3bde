// Encodes clips end to end through the registered modules, as a client does: the encoder server,
// the Targa importer over a numbered run written by the test, and the file writer. Also the
// independent judges: ffmpeg's decode and ffprobe's picture types.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "NolServer.h"
#include "es_probe.h"

namespace enginetest {

// A numbered run of 24-bit Targa files of moving content (or full-strength noise) in a scratch
// folder.
class TargaRun {
  public:
    // kStillThenMoving: the first half holds the first picture still, then the content moves
    // (a clip whose complexity changes, for the rate modes that move bits between its parts).
    enum class Content { kMoving, kNoise, kStillThenMoving };
    TargaRun(int32_t frames, int32_t w, int32_t h, Content content = Content::kMoving);
    ~TargaRun();
    TargaRun(const TargaRun&) = delete;
    TargaRun& operator=(const TargaRun&) = delete;
    std::string first() const;  // the path of the run's first file
    std::string dir() const { return dir_; }
    int32_t frames() const { return frames_; }
    int32_t w() const { return w_; }
    int32_t h() const { return h_; }

  private:
    std::string dir_;
    int32_t frames_, w_, h_;
};

struct ClipOptions {
    int32_t workers = 1;  // max_CPU_cnt of Initialize
    int32_t kernels = 1;  // use_SSE2 of Initialize: 0 portable, 1 best, 2 SSE2
    bool mpeg1 = false;
    int32_t mode = VE_EXEC_MODE_CBR;
    int32_t bitrate_idx = 2500;  // 400 bit/s units (1 Mbit/s)
    int32_t out_frames = -1;     // out-point this many frames after the in-point (-1: none)
    int32_t xe_exec_mode = XE_EXEC_MODE_ES;
    bool dvd = false;  // ve_DVD
    // A 48 kHz stereo tone as long as the run, read by the WAVE importer beside the Targa run.
    bool with_audio = false;
    int32_t extra_video_frames = 0;  // ae_extra_video_frames
    int32_t gop = 0;                 // ve_GOP_cnt, with ve_P_cnt 0 (0: the defaults)
    // Calls FinalizeSVCD after the run, as an SVCD client does.
    bool finalize_svcd = false;
    // Runs on the client's thread after Run; may call Stop.
    std::function<void(INolServ2* serv)> during;
    // Adjusts the parameters before CheckParam (multipass rates, the information file).
    std::function<void(NolParam* p)> tune;
};

struct ClipResult {
    HRESULT open = E_FAIL;
    std::vector<uint8_t> stream;
    esprobe::Stream parsed;
    std::vector<std::string> events;
    std::vector<std::string> errors;  // tracer error lines
    std::string path;
    HRESULT finalized = E_FAIL;  // FinalizeSVCD's result when asked for
};

ClipResult encode_clip(const TargaRun& run, const ClipOptions& options);
// Lines joined for a failure message.
std::string joined(const std::vector<std::string>& lines);

// ffmpeg's decode of a stream (errors fatal) as 4:2:0 frames; false with ffmpeg's messages.
bool ffmpeg_decode(const std::string& path, int32_t w, int32_t h,
                   std::vector<std::vector<uint8_t>>* frames, std::string* log);
// ffmpeg's own conversion of the Targa run to 4:2:0 frames.
std::vector<std::vector<uint8_t>> source_frames(const TargaRun& run);
// ffprobe's picture types in display order.
std::string ffprobe_types(const std::string& path);
// ffprobe's stream kinds in stream order ("video,audio"), or "" when ffprobe fails.
std::string ffprobe_streams(const std::string& path);
// ffprobe's errors and the decode errors of `ffmpeg -v error` over every stream ("" when silent).
std::string ffmpeg_errors(const std::string& path);
// The output of a shell command and its exit status.
int32_t run_command(const std::string& command, std::string* output);
// PSNR of the luma planes.
double psnr_luma(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t w,
                 int32_t h);

}  // namespace enginetest
