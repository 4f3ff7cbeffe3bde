/*
 * Runs one engine pass synchronously on the calling thread and gathers its outcome. The source is
 * set first, then the engine is opened on a copy of the parameters with an in-memory writer, and
 * after the pass body the errors, bytes and events are read out. Source and run state are shared
 * globals, so passes must not overlap.
 */
#include "engine_test_util.h"

#include <memory>

#include "engine_api.h"
#include "engine_params.h"
#include "engine_run.h"
#include "server_fakes.h"

namespace enginetest {

engine_param_block small_params(int32_t w, int32_t h) {
    engine_param_block p;
    engine_default_params(&p);
    p.ve_w = w;
    p.ve_h = h;
    p.ve_exec_mode = VE_EXEC_MODE_OPV;
    p.ve_DVD = 0;
    p.xe_exec_mode = XE_EXEC_MODE_ES;
    p.xe_file_enable = 1;
    p.ae_file_enable = 0;
    p.xe_TCi_enable = 0;
    p.xe_TCo_enable = 0;
    p.ve_SEQ_END = 1;
    return p;
}

PassResult run_pass(const engine_param_block& params, const Source& source,
                    const PassOptions& options) {
    PassResult r;
    set_source(source);
    auto writer = fakes::Hold<fakes::MemoryWriter>(new fakes::MemoryWriter);
    writer->max_allocation = options.writer_allocation_limit;
    auto block = std::make_unique<engine_param_block>(params);
    char text[ENGINE_TEXT_SIZE] = {};
    if (engine_open(text, block.get(), nullptr, writer.get(), nullptr) != 0) {
        // An open that leaves no text still gets a message, because an empty error means success
        // to the caller.
        r.error = text[0] ? text : "engine_open failed";
        return r;
    }
    engine_reset_errors();
    engine_run.run_active.store(1);
    if (options.stopped_before_start) engine_run_stop(text);
    engine_single_pass(text);
    if (engine_get_error_count() != 0) {
        // No return here: the bytes and events produced before the error are still collected
        // below.
        engine_get_first_error(text, sizeof(text));
        r.error = text;
    }
    r.stream = writer->Data();
    r.parsed = esprobe::parse(r.stream);
    r.events = events();
    r.allocations = writer->allocations;
    return r;
}

PassResult run_moving(int32_t frames, const PassOptions& options) {
    Source s;
    s.frames = frames;
    return run_pass(small_params(), s, options);
}

}  // namespace enginetest
