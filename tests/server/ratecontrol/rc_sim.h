// A closed-loop simulator of rate control: it stands in for the engine's scheduler, coder and
// picture loop. It writes the schedule ring (I, P and B pictures in coding order, I pictures every
// pattern length, GOP starts every GOP length), fills the picture entries with activities taken
// from a per-picture complexity trace, asks the real planner of the mode for a qsv, "codes" each
// picture with a synthetic coder whose size follows the quantiser and the picture's complexity,
// and runs the real VBV check: re-codes, stuffing and errors as the engine would act on them. The
// vbv_delay of each picture comes from the real picture header rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vbv_checker.h"
#include "ve_core.h"

namespace rcsim {

// The complexity trace of the source.
enum class Trace {
    flat,            // the same moderate picture throughout
    noisy,           // moderate pictures with strong random variation
    scene_cuts,      // calm and busy scenes alternating every 40 pictures
    fades,           // fades to and from black
    static_stretch,  // moderate, then a long stretch of a still picture, then moderate
    temporal_noise,  // full-strength noise in every picture: P and B cost as much as I
    flash,           // calm pictures with single flashes twenty times as detailed
};

const char* trace_name(Trace trace);

struct Config {
    int32_t mode = 1;  // ve_exec_mode: 0 one-pass VBR, 1 CBR, 4 analysis pass
    Trace trace = Trace::flat;
    int32_t pictures = 300;
    int32_t w = 720, h = 480;
    int32_t frate_idx = 4;
    int32_t P_cnt = 4, B_cnt = 2, GOP_cnt = 15;
    int32_t cbr_idx = 15000;                          // 6 Mbit/s
    int32_t opv_min_idx = 2500, opv_max_idx = 20000;  // 1 and 8 Mbit/s
    int32_t opv_q_idx = 30;                           // base qsv 4.0
    int32_t vbr_avg_idx = 10000, vbr_min_idx = 2500, vbr_max_idx = 20000;
    int32_t vbv_idx = 112;
    bool dvd = false;
    bool fixed_delay = false;
    int32_t ignore_vbv_error = 0;  // the registry value "IgnoreVBVerror": 0, 1 or another value
    float strength = 1.0f;         // scales the synthetic coder's sizes
};

struct Picture {
    int32_t type = 0;
    int32_t bytes = 0;     // coded bytes without stuffing
    int32_t stuffing = 0;  // bytes the VBV check added
    int32_t recodes = 0;
    float qsv = 0.0f;  // the coded qsv of the accepted attempt
    uint32_t vbv_delay = 0xFFFF;
    int32_t field_count = 2;
};

struct Result {
    std::vector<Picture> pictures;
    int64_t total_bytes = 0;
    bool failed = false;
    std::string error;                // the VBV check's message of a failure
    std::vector<std::string> traces;  // lines sent to the trace hook
    double bit_rate = 0.0;            // bits per second over the pass
    int32_t buffer_index = 0;         // the VBV buffer size index after the pass set-up
    bool nonfinite_qsv = false;       // a planner returned a non-finite or non-positive qsv
    bool vbv_ignored = false;         // the VBV-ignore flag at the end of the pass
    vbv::StreamParams stream;         // bit_rate and vbv_buffer_size of the sequence header
};

Result run(const Config& config);

// The set-up of run() alone, for tests of single steps: opens the encoder with the configuration,
// runs the rate-control pass set-up (trace lines go to *traces when given) and writes the schedule
// ring. Returns the configuration as the parameter checks left it.
Config prepare(const Config& config, std::vector<std::string>* traces = nullptr);
// The picture entry of display picture d, filled from the trace.
ve_picture_entry* picture_of(const Config& config, int32_t d);
// The synthetic coder's bytes for display picture d of the given type at quantiser scale q.
int32_t coded_bytes(const Config& config, int32_t d, int32_t type, float q, int32_t attempt);

// The simulated stream as the independent checker sees it.
vbv::Report check_stream(const Result& result);

}  // namespace rcsim
