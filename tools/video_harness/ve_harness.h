// A small stand-in for the engine's picture loop, for the video core's tests and tools: it prepares
// the picture entries of synthetic packed 4:2:2 frames (planes, macroblock statistics, activities),
// writes a schedule in coding order from a GOP pattern (I, P and B pictures in display order),
// runs the analysis step and the motion search, calls the coding driver for every picture, checks
// its vectors, and collects the elementary stream and the encoder's reconstructed anchors. With
// two workers, two threads share this work as the engine's workers do.
// It also runs ffmpeg to decode a stream and measures PSNR.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine_param_block.h"
#include "ve_core.h"

namespace vt {

// A 4:2:0 picture: Y (w x h), Cb and Cr ((w / 2) x (h / 2)), planar.
struct Picture420 {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> y, cb, cr;
};

struct HarnessConfig {
    int32_t w = 352;
    int32_t h = 288;
    bool mpeg1 = false;
    bool progressive = true;  // progressive_frame of every picture
    bool sse2 = false;        // the "usesse2" switch: the driver chooses the fastest SIMD set
    int32_t kernel_set = -1;  // with sse2: a ve_kernel_set_id in place of the driver's choice
    int32_t workers = 1;      // 1 or 2
    int32_t frames = 4;
    float qscale_factor = 6.0f;  // may be varied per picture with qscale_by_picture
    std::function<float(int32_t)> qscale_by_picture;
    int32_t matrix_set = 2;
    bool reconstruct = true;  // P_cnt 4 in the parameters (the pictures stay I pictures)
    // The anchors' reconstructions are copied into the result (a benchmark does without them: the
    // copy would run beside the other worker's motion search).
    bool keep_reconstruction = true;
    int32_t gop = 15;
    // Picture types in display order, repeated from each GOP start ("I": intra only; "IPPP";
    // "IBBP": two B pictures between anchors). A GOP's trailing B pictures take the next GOP's
    // I picture as their backward anchor.
    std::string gop_pattern = "I";
    // Applied to the parameter block before the open.
    std::function<void(engine_param_block&)> adjust;
    // Two workers: the first worker's macroblock rows of the picture at a coding index (unset:
    // the driver's even split).
    std::function<int32_t(int32_t)> first_rows_by_index;
};

struct HarnessResult {
    std::vector<uint8_t> stream;
    std::vector<Picture420> recon;      // the encoder's reconstruction of each anchor (display
                                        // order; empty for B pictures)
    std::vector<int32_t> coded_types;   // picture types in coding order
    double mean_quantiser_scale = 0.0;  // over every coded macroblock
    std::vector<Picture420>
        source;  // each source picture subsampled to 4:2:0 as the coder loads it
    std::vector<int32_t> dc_precision;         // per picture
    std::vector<int32_t> job_dc_precision[2];  // per picture, per worker slot
    // The time spent in the encoder's steps (input preparation, analysis, motion search, coding
    // and the vector check): the wall time of the picture loop, on one worker or shared by two,
    // without the harness's own frame making and copies.
    double coding_seconds = 0.0;
    int32_t failures = 0;
    std::string error;
};

// Fills a packed 4:2:2 frame (Y0 Cb Y1 Cr; pitch 2w) for picture n.
using FrameMaker = std::function<void(int32_t n, uint8_t* frame, int32_t w, int32_t h)>;

// A moving, textured test pattern: gradients, a bright disc, fine stripes and mild noise.
void make_test_frame(int32_t n, uint8_t* frame, int32_t w, int32_t h);

// Fills picture entry e for picture n of a packed 4:2:2 frame (pitch 2 x ve_w, room for every
// macroblock row): planes, macroblock statistics and activities, flags, time code.
void prepare_entry(ve_picture_entry* e, int32_t n, uint8_t* frame, bool progressive,
                   const ve_picture_setting* settings);

HarnessResult encode_clip(const HarnessConfig& config, const FrameMaker& make);

// The picture type (1 I, 2 P, 3 B) of picture n under a configuration's GOP pattern.
int32_t picture_type(const HarnessConfig& config, int32_t n);

// A file's name on an ffmpeg or ffprobe command line run through the shell: absolute, after
// "file:" (so that ffmpeg never takes it for one of its protocols, "pipe:" and the like), in
// single quotes.
std::string ffmpeg_file_arg(const std::string& path);

// Decodes an elementary stream with ffmpeg (errors are fatal: -err_detect explode) into 4:2:0
// pictures. Returns false with the messages in `log` when ffmpeg fails or complains.
bool ffmpeg_decode(const std::vector<uint8_t>& stream, const std::string& name, int32_t w,
                   int32_t h, std::vector<Picture420>* pictures, std::string* log);

// The picture types ffprobe reports for an elementary stream, in display order ("IPPB...");
// empty when ffprobe fails.
std::string ffprobe_picture_types(const std::vector<uint8_t>& stream, const std::string& name);

// Macroblocks of the P pictures of a stream by prediction, as ffmpeg's decoder reports them
// (-debug mb_type): forward predicted with field prediction, forward predicted with frame
// prediction, and the rest (intra, skipped). All zero when ffmpeg fails.
struct PredictionCounts {
    int32_t field = 0;
    int32_t frame = 0;
    int32_t other = 0;
};
PredictionCounts ffmpeg_p_prediction_counts(const std::vector<uint8_t>& stream,
                                            const std::string& name);

// PSNR in dB of two pictures (luma only, or all three planes).
double psnr_luma(const Picture420& a, const Picture420& b);
double psnr_all(const Picture420& a, const Picture420& b);

}  // namespace vt
