// A stand-in video information file for the bit allocation window's tests: pictures in display
// order, GOPs of a fixed length, plans that can be held until the window aborts them, and calls
// that can be made to fail.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NolInterfaces.h"
#include "platform/text.h"
#include "VbrWindow.h"
#include "analysis_test_util.h"

// Answers the information file interface from a few numbers the test sets, computing each picture
// record on request. Opening and allocation calls are logged for the test to read back, and the
// public result members decide what they and the plan calls return. A plan runs in two steps:
// VinfoPlan notes the settings and may block while held, then VinfoPlanSet stores those settings.
// The planner and the test meet through one mutex and condition variable, which guard the plan
// state only.
class FakeVinfo final : public INolVinfo {
  public:
    // The range as passed, with the two rates of a set; a clear is logged with -1 in both and a
    // lock with -2, so one list keeps the order of all three.
    struct Call {
        int i0, i1;
        double lo, hi;
    };

    FakeVinfo(const TimeConverter& conv, int32_t ref, int frames, unsigned b_cnt = 2,
              unsigned p_cnt = 4)
        : conv_(conv), ref_(ref) {
        info.frate_idx = 4;
        info.B_cnt = b_cnt;
        info.P_cnt = p_cnt;
        info.frames_all = frames;
        info.fields_all = 2 * frames;
        // The defaults give (2 + 1) * (4 + 1) = 15 pictures. This is worked out once: changing
        // info afterwards leaves gop as it was, so a test can make header and records disagree.
        gop = int((b_cnt + 1) * (p_cnt + 1));
    }

    NolFileInfo info{};
    int gop = 15;
    HRESULT plan_result = S_OK;
    HRESULT plan_set_result = S_OK;
    HRESULT alloc_result = S_OK;
    int unreadable = -1;  // a record that cannot be read

    // Holding: plans block until the window aborts them or the test lets them go.
    void Hold(bool on) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hold_ = on;
        }
        changed_.notify_all();
    }
    // Waits until the planner is inside a plan (true) or until it has been idle with nothing
    // stored for a moment (false).
    bool WaitPlanning() {
        // Needs Hold(true) first: an unheld plan sets and clears planning_ under one lock, so a
        // waiter never sees it. False means 30 seconds passed.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return planning_; });
    }
    // Waits until `n` plans have been stored and the planner has been idle a moment since.
    void WaitStored(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // A timeout falls through without a sign, so the caller has to check Stored() or Plans()
        // itself.
        changed_.wait_for(lock, std::chrono::seconds(30),
                          [&] { return int(stored_.size()) >= n && !planning_; });
        // Released before the pause, or a further plan could not enter VinfoPlan during it.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<VbrPlanSettings> Stored() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stored_;
    }
    int Plans() {
        std::lock_guard<std::mutex> lock(mutex_);
        return plans_;
    }
    bool closed() const { return closed_; }
    const std::vector<Call>& allocs() const { return allocs_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: the test owns the object, and Release never deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Opening, as a launch does it: the calls in order ("init", "open <path>", "close").
    std::vector<std::string> opening;
    HRESULT open_result = S_OK;
    // Starts true so that a test can use the file without calling VinfoOpen.
    bool opened = true;
    HRESULT STDMETHODCALLTYPE VinfoInit(NolParam*) override {
        opening.push_back("init");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VinfoFileInfo(NolFileInfo* p) override {
        *p = info;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VinfoOpen(NolParam*, BSTR path) override {
        opening.push_back("open " + Utf16ToUtf8(path ? path : u""));
        opened = open_result == S_OK;
        if (opened) closed_ = false;
        return open_result;
    }
    // S_FALSE is a success code, so a caller must compare with S_OK to tell the two apart.
    HRESULT STDMETHODCALLTYPE VinfoOpened() override { return opened ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE VinfoClose() override {
        opening.push_back("close");
        opened = false;
        closed_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VinfoPicGet(int idx, NolVInfoPic* p) override {
        // The default unreadable of -1 matches no valid index. On failure the caller's record is
        // left untouched.
        if (idx < 0 || idx >= info.frames_all || idx == unreadable) return E_INVALIDARG;
        *p = NolVInfoPic{};
        p->frame_idx = idx;
        p->frame_idx_dpy = idx;
        // Picture 0 gives 1 and picture 15 gives 31.
        p->field_idx_dpy = 2 * idx + 1;
        p->tc = TimeCodeFromWord(conv_.FramesToTimeCode(uint32_t(ref_ + idx)));
        // With a GOP of 15, picture 31 gives 1, so its GOP starts at 30. gop must not be zero.
        p->frame_idx_in_gop = static_cast<unsigned short>(idx % gop);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VinfoUserBitAllocSet(int i0, int i1, double lo, double hi) override {
        // Logged before the result is returned, so refused calls show up too.
        allocs_.push_back({i0, i1, lo, hi});
        return alloc_result;
    }
    HRESULT STDMETHODCALLTYPE VinfoUserBitAllocClear(int i0, int i1) override {
        allocs_.push_back({i0, i1, -1, -1});
        return alloc_result;
    }
    HRESULT STDMETHODCALLTYPE VinfoUserLock(int i0, int i1) override {
        allocs_.push_back({i0, i1, -2, -2});
        return alloc_result;
    }
    HRESULT STDMETHODCALLTYPE VinfoPlan(double brate, double brate_min, double brate_max,
                                        int VBR_CBR, int* abort) override {
        // Held throughout except inside the timed wait below, which is when WaitPlanning and Hold
        // get in. The wait is timed because setting the abort flag does not signal changed_.
        std::unique_lock<std::mutex> lock(mutex_);
        ++plans_;
        planning_ = true;
        current_ = {int(brate), int(brate_min), int(brate_max), VBR_CBR};
        changed_.notify_all();
        // Polls the abort flag as the planner does.
        while (hold_ && std::atomic_ref<int>(*abort).load() == 0)
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        planning_ = false;
        changed_.notify_all();
        // An abort wins over plan_result, even for a plan that was not held.
        return std::atomic_ref<int>(*abort).load() ? E_ABORT : plan_result;
    }
    HRESULT STDMETHODCALLTYPE VinfoPlanInfo(LONGLONG*, double*, double*, int*, double*, int*,
                                            double*, int*, double*, int*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE VinfoPlanSet() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stores what the latest VinfoPlan noted; a refused set adds nothing, so WaitStored does
        // not count it.
        if (plan_set_result == S_OK) stored_.push_back(current_);
        changed_.notify_all();
        return plan_set_result;
    }
    HRESULT STDMETHODCALLTYPE VinfoPosAdd(BSTR, int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoPosDel(TimeCode) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoPosDelAll() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoPosGet(int, TimeCode*, BSTR*) override { return E_NOTIMPL; }
    // Times outside the file land on its ends: with 600 pictures, 01:00:20:00 gives 600 and
    // becomes 599. Needs at least one picture, as clamp requires ordered bounds.
    HRESULT STDMETHODCALLTYPE VinfoTC2FrameIdx(TimeCode tc, int* idx) override {
        *idx =
            std::clamp(conv_.TimeCodeToFrames(TimeCodeToWord(tc)) - ref_, 0, info.frames_all - 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdx2NextGop(int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoSearchTcGop(TimeCode, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoCheckVideoES(BSTR, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopTop(int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopPrev(int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxGopNext(int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegTop(int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegPrev(int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VinfoFrameIdxSegNext(int, int*) override { return E_NOTIMPL; }

  private:
    // Held by reference, so the converter must outlive this object; the fixtures declare its owner
    // first.
    const TimeConverter& conv_;
    int32_t ref_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool planning_ = false;
    int plans_ = 0;
    VbrPlanSettings current_;
    std::vector<VbrPlanSettings> stored_;
    bool closed_ = false;
    std::vector<Call> allocs_;
};

// An item of `frames` frames from 01:00:00:00 at 29.97 (non-drop), plan settings 5 / 2 / 8
// Mbit/s and a mix of 20.
inline std::unique_ptr<JobItem> VbrItem(int frames, bool dvd = false) {
    auto item = OneClipItem(frames);
    item->ve_DVD = dvd ? 1 : 0;
    // The item keeps rates in units of 400 bit/s, so 5,000,000 is stored as 12500.
    item->ve_VBR_brate_avg_idx = 5000000 / 400;
    item->ve_VBR_brate_min_idx = 2000000 / 400;
    item->ve_VBR_brate_max_idx = 8000000 / 400;
    item->ve_VBR_VBR_CBR = 20;
    return item;
}

inline constexpr int32_t kVbrRef = 108000;  // frame of 01:00:00:00 at 30 labels a second
