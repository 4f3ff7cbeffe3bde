// INolVinfo: the analysis windows' access to the video information file of the multipass modes.
// Each method converts its strings (UTF-16 to the engine's narrow text and back), translates a
// given NolParam into the object's engine block, calls one operation of the video information
// engine (server/ratecontrol/vi_file.h) with a text buffer, and turns its result into an HRESULT;
// a failure's text goes to the tracer as a warning.
//
// The engine keeps the open file in process-wide state behind its own lock, so these methods may
// be called from two threads at once (the window plans on a worker thread while its user-interface
// thread reads pictures or sets the abort flag). The abort flag of VinfoPlan is read atomically;
// its writer must store it atomically too. Methods that change the file or the engine's block are
// refused while a run is active: the encode passes own the file then.
#include <atomic>
#include <string>
#include <vector>

#include "NolServ.h"
#include "nol_param.h"
#include "vi_file.h"

namespace nol {

namespace {

// The engine's message buffer, empty.
std::vector<char> EngineText() { return std::vector<char>(ENGINE_TEXT_SIZE, '\0'); }

}  // namespace

HRESULT CNolServ::VinfoOutcome(int result, const std::vector<char>& text) const {
    if (result >= 0) return S_OK;
    if (!text.empty() && text[0]) ReportWarning(text.data());
    return E_FAIL;
}

bool CNolServ::VinfoRefusedDuringRun(const char* method) const {
    if (!RunActive()) return false;
    ReportWarning(std::string(method) + ": not allowed while the encoder is running.");
    return true;
}

HRESULT CNolServ::VinfoTranslate(NolParam* p) {
    std::string why;
    const HRESULT hr = ParamToEngine(p, nullptr, param_block_.get(), &side_, nullptr, &why);
    if (FAILED(hr) && !why.empty()) ReportWarning(why);
    return hr;
}

HRESULT CNolServ::VinfoInit(NolParam* p) {
    if (VinfoRefusedDuringRun("VinfoInit")) return E_UNEXPECTED;
    if (!p) return E_POINTER;
    std::lock_guard<std::mutex> g(vinfo_block_lock_);
    const HRESULT hr = VinfoTranslate(p);
    if (FAILED(hr)) return hr;
    auto text = EngineText();
    return VinfoOutcome(vi_init(text.data(), param_block_.get()), text);
}

HRESULT CNolServ::VinfoFileInfo(NolFileInfo* p) {
    if (!p) return E_POINTER;
    return vi_file_info(p) ? S_OK : E_UNEXPECTED;
}

HRESULT CNolServ::VinfoOpen(NolParam* p, BSTR path) {
    if (VinfoRefusedDuringRun("VinfoOpen")) return E_UNEXPECTED;
    if (!p) return E_POINTER;
    std::lock_guard<std::mutex> g(vinfo_block_lock_);
    const HRESULT hr = VinfoTranslate(p);
    if (FAILED(hr)) return hr;
    const std::string name = BstrToUtf8(path);
    auto text = EngineText();
    int created = 0;
    return VinfoOutcome(vi_open(text.data(), param_block_.get(), name.c_str(), 0, &created, 1),
                        text);
}

HRESULT CNolServ::VinfoOpened() { return vi_is_open() ? S_OK : S_FALSE; }

HRESULT CNolServ::VinfoClose() {
    if (VinfoRefusedDuringRun("VinfoClose")) return E_UNEXPECTED;
    auto text = EngineText();
    return VinfoOutcome(vi_close(text.data()), text);
}

HRESULT CNolServ::VinfoPicGet(int idx, NolVInfoPic* p) {
    if (!p) return E_POINTER;
    return vi_pic_get(idx, p) < 0 ? E_FAIL : S_OK;
}

HRESULT CNolServ::VinfoUserBitAllocSet(int idx0, int idx1, double brate_min, double brate_max) {
    if (VinfoRefusedDuringRun("VinfoUserBitAllocSet")) return E_UNEXPECTED;
    auto text = EngineText();
    return VinfoOutcome(vi_user_bit_alloc_set(text.data(), idx0, idx1, brate_min, brate_max), text);
}

HRESULT CNolServ::VinfoUserBitAllocClear(int idx0, int idx1) {
    if (VinfoRefusedDuringRun("VinfoUserBitAllocClear")) return E_UNEXPECTED;
    auto text = EngineText();
    return VinfoOutcome(vi_user_bit_alloc_clear(text.data(), idx0, idx1), text);
}

HRESULT CNolServ::VinfoUserLock(int idx0, int idx1) {
    if (VinfoRefusedDuringRun("VinfoUserLock")) return E_UNEXPECTED;
    auto text = EngineText();
    return VinfoOutcome(vi_user_lock(text.data(), idx0, idx1), text);
}

HRESULT CNolServ::VinfoPlan(double brate, double brate_min, double brate_max, int VBR_CBR,
                            int* abort) {
    if (VinfoRefusedDuringRun("VinfoPlan")) return E_UNEXPECTED;
    auto text = EngineText();
    return VinfoOutcome(vi_plan(text.data(), brate, brate_min, brate_max, VBR_CBR, abort), text);
}

HRESULT CNolServ::VinfoPlanInfo(LONGLONG* total_siz, double* quality_factor, double* byt_gop_min,
                                int* byt_gop_min_frame, double* byt_gop_max, int* byt_gop_max_frame,
                                double* qfc_min, int* qfc_min_frame, double* qfc_max,
                                int* qfc_max_frame) {
    auto text = EngineText();
    vi_plan_summary_t s{};
    const int result = vi_plan_info(text.data(), &s);
    if (result < 0) return VinfoOutcome(result, text);
    if (total_siz) *total_siz = s.total_size;
    if (quality_factor) *quality_factor = s.quality_factor;
    if (byt_gop_min) *byt_gop_min = s.byt_gop_min;
    if (byt_gop_min_frame) *byt_gop_min_frame = s.byt_gop_min_frame;
    if (byt_gop_max) *byt_gop_max = s.byt_gop_max;
    if (byt_gop_max_frame) *byt_gop_max_frame = s.byt_gop_max_frame;
    if (qfc_min) *qfc_min = s.qfc_min;
    if (qfc_min_frame) *qfc_min_frame = s.qfc_min_frame;
    if (qfc_max) *qfc_max = s.qfc_max;
    if (qfc_max_frame) *qfc_max_frame = s.qfc_max_frame;
    return S_OK;
}

HRESULT CNolServ::VinfoPlanSet() {
    if (VinfoRefusedDuringRun("VinfoPlanSet")) return E_UNEXPECTED;
    auto text = EngineText();
    return VinfoOutcome(vi_plan_set(text.data()), text);
}

HRESULT CNolServ::VinfoPosAdd(BSTR name, int frame_idx, int* cur) {
    if (VinfoRefusedDuringRun("VinfoPosAdd")) return E_UNEXPECTED;
    const std::string narrow = BstrToUtf8(name);
    auto text = EngineText();
    const int slot = vi_pos_add(text.data(), narrow.c_str(), frame_idx);
    if (cur) *cur = slot;
    return VinfoOutcome(slot, text);
}

HRESULT CNolServ::VinfoPosDel(TimeCode tc) {
    if (VinfoRefusedDuringRun("VinfoPosDel")) return E_UNEXPECTED;
    auto text = EngineText();
    return VinfoOutcome(vi_pos_del(text.data(), tc), text);
}

HRESULT CNolServ::VinfoPosDelAll() {
    if (VinfoRefusedDuringRun("VinfoPosDelAll")) return E_UNEXPECTED;
    auto text = EngineText();
    return VinfoOutcome(vi_pos_del_all(text.data()), text);
}

HRESULT CNolServ::VinfoPosGet(int idx, TimeCode* tc, BSTR* name) {
    TimeCode at{};
    char narrow[VI_POSITION_NAME_BYTES] = {};
    if (!vi_pos_get(idx, &at, narrow)) return S_FALSE;
    if (tc) *tc = at;
    if (name) *name = Bstr(narrow).Detach();
    return S_OK;
}

HRESULT CNolServ::VinfoTC2FrameIdx(TimeCode tc, int* idx) {
    if (!idx) return E_POINTER;
    *idx = vi_tc_to_frame_idx(tc);
    return S_OK;
}

HRESULT CNolServ::VinfoFrameIdx2NextGop(int idx, int* gop) {
    if (!gop) return E_POINTER;
    *gop = vi_frame_idx_to_next_gop(idx);
    return S_OK;
}

HRESULT CNolServ::VinfoSearchTcGop(TimeCode tc, int* gop) {
    if (!gop) return E_POINTER;
    *gop = vi_frame_idx_to_next_gop(vi_tc_to_frame_idx(tc));
    return S_OK;
}

HRESULT CNolServ::VinfoCheckVideoES(BSTR path, int* frame_cnt) {
    const std::string name = BstrToUtf8(path);
    auto text = EngineText();
    const int result = vi_check_video_es(text.data(), name.c_str());
    if (frame_cnt) *frame_cnt = result;
    return VinfoOutcome(result > 0 ? 0 : -1, text);
}

// The navigation methods share one shape: an index in, an index out.
#define NOL_VINFO_NAVIGATION(method, operation)    \
    HRESULT CNolServ::method(int idx, int* idx2) { \
        if (!idx2) return E_POINTER;               \
        *idx2 = operation(idx);                    \
        return S_OK;                               \
    }
NOL_VINFO_NAVIGATION(VinfoFrameIdxGopTop, vi_gop_top)
NOL_VINFO_NAVIGATION(VinfoFrameIdxGopPrev, vi_gop_prev)
NOL_VINFO_NAVIGATION(VinfoFrameIdxGopNext, vi_gop_next)
NOL_VINFO_NAVIGATION(VinfoFrameIdxSegTop, vi_seg_top)
NOL_VINFO_NAVIGATION(VinfoFrameIdxSegPrev, vi_seg_prev)
NOL_VINFO_NAVIGATION(VinfoFrameIdxSegNext, vi_seg_next)
#undef NOL_VINFO_NAVIGATION

}  // namespace nol
