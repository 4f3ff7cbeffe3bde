// INolPdnFile: the inverse pulldown information file of the process, behind CNolServ. Each method
// is a thin adapter over the pulldown file engine (server/analysis/pulldown): paths reach it as
// UTF-8, its texts come back as tracer warnings and its results as HRESULTs. The engine keeps one
// mapped file per process, whichever server object is asked.
//
// While an encode runs, the client's reads and rebuilds are refused: the run may replace or
// rebuild the very file the client maps (the run closes the client's mapping when it creates the
// file). The pass loop's own rebuild, I32UpdatePulldownFile, runs on the encode thread.
#include <string>

#include "NolServ.h"
#include "engine_diag.h"
#include "i32_file.h"
#include "platform/text.h"
#include "ve_analysis.h"

namespace nol {

namespace {

// The engine's text buffer of one call.
struct EngineText {
    char text[ENGINE_TEXT_SIZE] = "";
    bool empty() const { return text[0] == '\0'; }
};

}  // namespace

// Refuses a method while an encode thread runs (with a warning naming it).
#define NOL_REFUSE_DURING_RUN(method)                                        \
    if (RunActive()) {                                                       \
        ReportWarning(method ": not allowed while the encoder is running."); \
        return E_UNEXPECTED;                                                 \
    }

HRESULT CNolServ::I32Open(BSTR path) {
    NOL_REFUSE_DURING_RUN("I32Open");
    const std::string narrow = Utf16ToUtf8(path);
    if (narrow.size() >= ENGINE_NAME_SIZE) {
        ReportWarning("I32Open: the path of the inverse 3:2 information file is longer than " +
                      std::to_string(ENGINE_NAME_SIZE - 1) + " bytes.");
        return E_INVALIDARG;
    }
    std::memset(param_block_->ve_i32_filename, 0, sizeof param_block_->ve_i32_filename);
    std::memcpy(param_block_->ve_i32_filename, narrow.data(), narrow.size());
    EngineText t;
    return EngineResult(i32_file_open(t.text, param_block_.get()) == 0, t.text);
}

HRESULT CNolServ::I32Close() {
    EngineText t;
    return EngineResult(i32_file_close(t.text) == 0, t.text);
}

HRESULT CNolServ::I32GetFieldCount(LONG* pCount) {
    if (!pCount) return E_POINTER;
    NOL_REFUSE_DURING_RUN("I32GetFieldCount");
    *pCount = i32_file_field_count();
    return S_OK;
}

HRESULT CNolServ::I32Rebuild(NolParam* param, I32State* i32_in, I32State* i32_out, float ratio,
                             float diff_avg, float diff_max) {
    NOL_REFUSE_DURING_RUN("I32Rebuild");
    if (!param) return E_POINTER;
    std::string why;
    const HRESULT hr = ParamToEngine(param, i32_in, param_block_.get(), &side_, nullptr, &why);
    if (FAILED(hr)) {
        if (!why.empty()) ReportWarning(why);
        return hr;
    }
    EngineText t;
    const int32_t r =
        i32_file_rebuild(t.text, param_block_.get(), param_block_->i32, ratio, diff_avg, diff_max);
    if (r < 0) return EngineResult(false, t.text);
    if (i32_out) ExpandI32States(param_block_->i32, i32_out);
    return r == 0 ? S_OK : S_FALSE;
}

HRESULT CNolServ::I32Search(TimeCode tc, int field_idx, int* retval) {
    if (!retval) return E_POINTER;
    NOL_REFUSE_DURING_RUN("I32Search");
    *retval = i32_file_search(tc, field_idx);
    return S_OK;
}

HRESULT CNolServ::I32GetField(int idx, TimeCode* tc, int* chap, int* detect_field_cnt,
                              int* detect_field_idx, int* detect_progressive, int* code_field_cnt,
                              int* code_field_idx, int* code_progressive, float* prog_prev,
                              float* prog_next, float* diff2, int* can_be_repeated) {
    if (!tc || !chap || !detect_field_cnt || !detect_field_idx || !detect_progressive ||
        !code_field_cnt || !code_field_idx || !code_progressive || !prog_prev || !prog_next ||
        !diff2 || !can_be_repeated)
        return E_POINTER;
    NOL_REFUSE_DURING_RUN("I32GetField");
    EngineText t;
    i32_field_info f{};
    if (i32_file_get_field(t.text, idx, &f) != 0) {
        // No file is a failure; an index outside the file is the caller's error.
        ReportWarning(t.text);
        return i32_file_is_open() ? E_INVALIDARG : E_FAIL;
    }
    *tc = f.tc;
    *chap = f.chap;
    *detect_field_cnt = f.detect_field_cnt;
    *detect_field_idx = f.detect_field_idx;
    *detect_progressive = f.detect_progressive;
    *code_field_cnt = f.code_field_cnt;
    *code_field_idx = f.code_field_idx;
    *code_progressive = f.code_progressive;
    *prog_prev = f.prog_prev;
    *prog_next = f.prog_next;
    *diff2 = f.diff2;
    *can_be_repeated = f.can_be_repeated;
    return S_OK;
}

HRESULT CNolServ::I32GetResult(I32State* i32, int* modified) {
    if (!i32 || !modified) return E_POINTER;
    i32_sync_table(param_block_->i32);
    *modified = 0;
    ExpandI32States(param_block_->i32, i32);
    if (i32_result_overflowed())
        ReportWarning("The inverse 3:2 result table is full: the changes of state after its " +
                      std::to_string(ENGINE_I32_TABLE_SIZE - 1) + " entries were not recorded.");
    return S_OK;
}

HRESULT CNolServ::I32UpdatePulldownFile(I32State* i32) {
    const engine_param_block& b = *param_block_;
    EngineText t;
    if (i32_file_open(t.text, &b) != 0) return EngineResult(false, t.text);
    const float ratio = float(b.ve_i32_pulldown_prg_thres) * 0.01f;
    const float diff_avg = float(b.ve_i32_pulldown_rpt_val_thres);
    const int32_t r =
        i32_file_rebuild(t.text, &b, param_block_->i32, ratio, diff_avg, diff_avg * 1.5f);
    EngineText close_text;
    const int32_t closed = i32_file_close(close_text.text);
    if (r < 0) return EngineResult(false, t.text);
    if (closed != 0) return EngineResult(false, close_text.text);
    if (i32) ExpandI32States(param_block_->i32, i32);
    return r == 0 ? S_OK : S_FALSE;
}

#undef NOL_REFUSE_DURING_RUN

HRESULT CNolServ::EngineResult(bool ok, const char* text) const {
    if (ok) return S_OK;
    if (text && *text) ReportWarning(text);
    return E_FAIL;
}

}  // namespace nol
