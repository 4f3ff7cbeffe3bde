// A preview player for the preview's player-mode tests: it journals what it is asked (frames,
// transport calls, window messages with their handle) and reports each frame asked for through
// its position connection, on the thread that asked. Its answers to Open, GetCaps and the frame
// count can be set to fail.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NolServer.h"
#include "platform/comobj.h"

namespace clips_test {

// Takes player commands through INolPlay, journals them, and sends positions back through the
// _INolPlayEvents connection point. GetFrame ties the two together: it records the index and then
// fires Report before it returns, so the sinks run inside the caller's own GetFrame call. One
// mutex guards the journals, the opened path and the thread flag, and it is released before sinks
// are called. The thread that constructs the player is taken as the GUI thread, so a test has to
// create it there.
struct PlayerShape {
    HRESULT open = S_OK;
    HRESULT caps_result = S_OK;
    LONG caps = 765;
    bool has_imp_ex = true;
    LONG frames = 90;
    bool has_positions = true;
};

// The handle is kept as the pointer that was passed, for comparing, while wparam is the value read
// during the call.
struct HookCall {
    LONG* handle;
    UINT message;
    UINT wparam;
};

class FakePlayer final
    : public ComObject<FakePlayer, INolPlay, INolImpEx, IConnectionPointContainer> {
  public:
    explicit FakePlayer(PlayerShape shape) : shape_(shape) {}

    // Switching off has_imp_ex or has_positions makes the matching query give nullptr, so a test
    // can run the preview against a player that lacks frame counts or position events.
    void* GetInterface(REFIID riid) {
        if (riid == IID_INolPlay) return static_cast<INolPlay*>(this);
        if (riid == IID_INolImpEx && shape_.has_imp_ex) return static_cast<INolImpEx*>(this);
        if (riid == IID_IConnectionPointContainer && shape_.has_positions)
            return static_cast<IConnectionPointContainer*>(this);
        return nullptr;
    }

    // Journal.
    std::vector<LONG> Frames() {
        std::lock_guard<std::mutex> g(m_);
        return frames_;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    std::vector<HookCall> Hooks() {
        std::lock_guard<std::mutex> g(m_);
        return hooks_;
    }
    // Once set, the flag stays set. Only GetFrame checks the thread; transport calls from
    // elsewhere do not raise it.
    bool AskedOffTheGuiThread() {
        std::lock_guard<std::mutex> g(m_);
        return off_gui_thread_;
    }
    size_t Sinks() const { return events_.SinkCount(); }
    std::u16string OpenedPath() {
        std::lock_guard<std::mutex> g(m_);
        return path_;
    }
    // Reports a position as the player would.
    void Report(LONG idx) {
        // Times count in 1/30000 s: frame 30 is 30030, or 1.001 s. The entry lives on this stack
        // frame, so a sink has to copy what it needs during the call.
        FrameInfo f{LONGLONG(idx) * 1001, idx, 30000, 1001, 0};
        events_.Fire([&](_INolPlayEvents* s) { s->CurrentPos(&f); });
        f.idx = -7;  // the entry is the player's: a sink that kept the pointer sees it change
    }

    HRESULT STDMETHODCALLTYPE Open(LONG*, BSTR path) override {
        // Note locks m_ itself and std::mutex is not recursive, so this must come before the lock
        // below; the other way round would deadlock.
        Note("Open");
        std::lock_guard<std::mutex> g(m_);
        // The path is kept even when the set answer is a failure, so a test can still see what was
        // tried. A null path is stored as an empty string.
        path_ = path ? std::u16string(reinterpret_cast<const char16_t*>(path)) : u"";
        return shape_.open;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return Note("Close"); }
    HRESULT STDMETHODCALLTYPE Play() override { return Note("Play"); }
    HRESULT STDMETHODCALLTYPE RPlay() override { return Note("RPlay"); }
    HRESULT STDMETHODCALLTYPE Stop() override { return Note("Stop"); }
    HRESULT STDMETHODCALLTYPE Pause() override { return Note("Pause"); }
    HRESULT STDMETHODCALLTYPE RStep() override { return Note("RStep"); }
    HRESULT STDMETHODCALLTYPE Begin() override { return Note("Begin"); }
    HRESULT STDMETHODCALLTYPE End() override { return Note("End"); }
    HRESULT STDMETHODCALLTYPE FastForward() override { return Note("FastForward"); }
    HRESULT STDMETHODCALLTYPE FastRewind() override { return Note("FastRewind"); }
    HRESULT STDMETHODCALLTYPE SetSpeed(double) override { return Note("SetSpeed"); }
    HRESULT STDMETHODCALLTYPE GetSpeed(double* s) override {
        *s = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVolume(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFrame(LONG idx) override {
        {
            // The block ends before Report so that a sink may call Frames or even GetFrame again
            // without deadlocking on m_.
            std::lock_guard<std::mutex> g(m_);
            frames_.push_back(idx);
            if (std::this_thread::get_id() != gui_thread_) off_gui_thread_ = true;
        }
        Report(idx);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckEof() override { return S_OK; }
    // The flags are written even when caps_result is a failure, so a caller that ignores the
    // result would act on them.
    HRESULT STDMETHODCALLTYPE GetCaps(LONG* flags) override {
        *flags = shape_.caps;
        return shape_.caps_result;
    }
    HRESULT STDMETHODCALLTYPE EventHook(LONG* hwnd, UINT msg, UINT* w, ULONG*) override {
        std::lock_guard<std::mutex> g(m_);
        // Copies the value behind w, since the caller may change it after the call; a null w is
        // recorded as 0.
        hooks_.push_back(HookCall{hwnd, msg, w ? *w : 0});
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetInitialTimeCode(TimeCodeD*, TimeCode*, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetFrameCount(LONG* count) override {
        *count = shape_.frames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TimeToFrame(LONGLONG time, LONG scale, LONG* frame) override {
        *frame = LONG(time * 30000 / (LONGLONG(scale) * 1001));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FrameToTime(LONG frame, LONGLONG* time, LONG* scale) override {
        *time = LONGLONG(frame) * 1001;
        *scale = 30000;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** e) override {
        ConnectionPointBase* points[] = {&events_};
        return EnumConnectionPointsOf(points, 1, e);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override {
        ConnectionPointBase* points[] = {&events_};
        return FindConnectionPointIn(points, 1, riid, cp);
    }

  private:
    // Gives S_OK so that a transport call can journal and answer in one statement. The caller must
    // not already hold m_.
    HRESULT Note(const char* call) {
        std::lock_guard<std::mutex> g(m_);
        calls_.push_back(call);
        return S_OK;
    }

    PlayerShape shape_;
    ConnectionPoint<_INolPlayEvents> events_{this, DIID__INolPlayEvents};
    std::mutex m_;
    std::vector<LONG> frames_;
    std::vector<std::string> calls_;
    std::vector<HookCall> hooks_;
    std::u16string path_;
    // Set while the object is being constructed, and compared with the calling thread in GetFrame.
    std::thread::id gui_thread_ = std::this_thread::get_id();
    bool off_gui_thread_ = false;
};

inline ComPtr<FakePlayer> MakePlayer(PlayerShape shape = {}) {
    return MakeComObject<FakePlayer>(shape);
}

}  // namespace clips_test
