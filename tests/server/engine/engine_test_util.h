// Runs one pass of the engine on the test's thread (the single worker's pass body) over a
// synthetic source, and reads what it wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine_param_block.h"
#include "engine_test_bridge.h"
#include "es_probe.h"

namespace enginetest {

struct PassResult {
    std::vector<uint8_t> stream;
    esprobe::Stream parsed;
    std::string error;  // the engine's first error text, empty on success
    std::vector<std::string> events;
    int32_t allocations = 0;
};

// Default parameters for a small picture: one-pass VBR, MPEG-2, GOP 15 with two B pictures.
engine_param_block small_params(int32_t w = 128, int32_t h = 96);

struct PassOptions {
    int32_t writer_allocation_limit = 0;  // the writer's largest block (0: any)
    bool stopped_before_start = false;    // engine_run_stop before the pass body begins
};

// engine_open and the single worker's pass body on this thread.
PassResult run_pass(const engine_param_block& params, const Source& source,
                    const PassOptions& options = {});

// A pass over `frames` frames of moving content with the small default parameters.
PassResult run_moving(int32_t frames, const PassOptions& options = {});

}  // namespace enginetest
