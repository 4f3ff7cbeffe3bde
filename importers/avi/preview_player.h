// preview_player.h - the preview players of the clip trimming window: CNolAVI2Play (module
// NolAvi2Importer; avi, avs, vdr) and CNolQTPlay7 (module NolQTImporter7; mov, dv, dif, mp4, mpg,
// mpv, vob). Both play a file on the video surface the caller hands to INolPlay::Open as its
// window: the file's own importer (found by extension under the plug-in registry's "Importers"
// keys) decodes frames by index on a worker; while playing, a steady clock scaled by the rate
// picks the frame due at each tick of timer 123 on the surface, and each frame shown is
// presented on the surface and reported through _INolPlayEvents::CurrentPos. The two differ
// where their transports differ (caps, reverse play, what Stop and a step show, frames outside
// the clip, conversions); PlayerRules names each difference.
// May call: the platform layer (COM, registry, the Qt-free video surface and clock of NolUi)
// and the shared contract; never Qt.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "NolServer.h"
#include "platform/com.h"
#include "platform/comobj.h"
#include "platform/ui/video_surface.h"

namespace nolavi {

// Where the two players differ.
struct PlayerRules {
    LONG caps;                // GetCaps
    bool reverse;             // RPlay and FastRewind play backward (else E_NOTIMPL)
    bool stop_steps_forward;  // Stop shows the next frame (else the exact current one)
    bool clamp_get_frame;     // GetFrame brings an index outside the clip into it (else ignores it)
    bool get_frame_resumes;   // GetFrame while playing jumps and plays on (else stops)
    bool slow_down_near_end;  // above 1.0, the rate drops to 1.0 within the last 30 frames
    bool own_conversions;     // frame/time conversions from the rate (else the importer's)
    int idle_ticks_to_stop;   // ticks with an unchanged frame after which the timer stops
    HRESULT closed_result;    // what transport calls answer before Open (they do nothing)
};
extern const PlayerRules kAviPlayerRules;
extern const PlayerRules kMoviePlayerRules;

class PreviewPlayer
    : public ComObject<PreviewPlayer, INolPlay, INolImpEx, IConnectionPointContainer> {
  public:
    explicit PreviewPlayer(const PlayerRules& rules);
    ~PreviewPlayer() override;
    void* GetInterface(REFIID riid);

    // INolPlay
    HRESULT STDMETHODCALLTYPE Open(LONG* hwnd, BSTR path) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Play() override;
    HRESULT STDMETHODCALLTYPE RPlay() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE RStep() override;
    HRESULT STDMETHODCALLTYPE Begin() override;
    HRESULT STDMETHODCALLTYPE End() override;
    HRESULT STDMETHODCALLTYPE FastForward() override;
    HRESULT STDMETHODCALLTYPE FastRewind() override;
    HRESULT STDMETHODCALLTYPE SetSpeed(double speed) override;
    HRESULT STDMETHODCALLTYPE GetSpeed(double* speed) override;
    HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override;
    HRESULT STDMETHODCALLTYPE GetVolume(LONG* volume) override;
    HRESULT STDMETHODCALLTYPE GetFrame(LONG idx) override;
    HRESULT STDMETHODCALLTYPE CheckEof() override;
    HRESULT STDMETHODCALLTYPE GetCaps(LONG* flags) override;
    HRESULT STDMETHODCALLTYPE EventHook(LONG* hwnd, UINT uMsg, UINT* wParam,
                                        ULONG* lParam) override;

    // INolImpEx
    HRESULT STDMETHODCALLTYPE GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc,
                                                 LONG* frameNum) override;
    HRESULT STDMETHODCALLTYPE GetFrameCount(LONG* cnt) override;
    HRESULT STDMETHODCALLTYPE TimeToFrame(LONGLONG time, LONG scale, LONG* frame) override;
    HRESULT STDMETHODCALLTYPE FrameToTime(LONG frame, LONGLONG* time, LONG* scale) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

  private:
    enum class State { kStopped, kPlaying, kPaused };
    HRESULT OpenImporter(const std::u16string& path);
    void ShutDown();
    // All below: with mutex_ held.
    void Show(LONG idx);
    void StartPlay(double rate);
    bool HaltPlay(State next);
    LONG FrameDue(DWORD now) const;
    void Tick();
    void DecodeLoop();

    const PlayerRules& rules_;
    ConnectionPoint<_INolPlayEvents> events_;

    std::mutex mutex_;  // the state below; taken by every method (any thread)
    nolui::VideoSurface* surface_ = nullptr;
    bool opened_ = false;
    ComPtr<INolImp> importer_;
    ComPtr<INolImpEx> importer_ex_;
    ComPtr<INolImpEx2> frames_;
    VideoInfo video_{};
    uint32_t rate_num_ = 0, rate_den_ = 0;
    LONG count_ = 0;
    UINT frame_ms_ = 1;
    State state_ = State::kStopped;
    double speed_ = 0;
    LONG current_ = 0;  // the frame shown or asked for last
    LONG anchor_frame_ = 0;
    DWORD anchor_ms_ = 0;
    int idle_ticks_ = 0;  // this player's own count

    // The decoding worker: the frame asked for last (-1: none), the importer used only there.
    std::thread worker_;
    std::condition_variable wake_;
    LONG wanted_ = -1;
    bool quit_ = false;
    std::mutex importer_mutex_;  // the importer's calls (the worker and the conversions)
    std::vector<uint8_t> buffer_;
    nolui::FrameLayout layout_{};

    FrameInfo ring_[64]{};
    std::atomic<uint32_t> ring_counter_{0};
};

class CNolAVI2Play final : public PreviewPlayer {
  public:
    CNolAVI2Play() : PreviewPlayer(kAviPlayerRules) {}
};

class CNolQTPlay7 final : public PreviewPlayer {
  public:
    CNolQTPlay7() : PreviewPlayer(kMoviePlayerRules) {}
};

// Writes (register) or removes the default value of "...\Players\<ext>" for each extension.
HRESULT RegisterPlayerExtensions(const CLSID& clsid, std::initializer_list<const char*> exts,
                                 bool register_them);

}  // namespace nolavi
