// preview_player.cpp - the preview players: opening over the file's importer, the decoding
// worker, the clock that picks the frame due while playing, the transport, position reports.
#include "preview_player.h"

#include <cmath>
#include <string>

#include "movie_services.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/timers.h"
#include "platform/ui/video_layout.h"

namespace nolavi {

namespace {

constexpr UINT kPlayTimer = 123;
constexpr LONG kSlowDownFrames = 30;

// The importer class registered for the path's extension (the text after the last '.').
HRESULT ImporterClassFor(const std::string& path, CLSID* clsid) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return REGDB_E_CLASSNOTREG;
    const std::string key =
        std::string("SOFTWARE\\Orvane\\Veltrane Encoder\\Importers\\") + path.substr(dot + 1);
    std::string text;
    if (RegGetString(HKEY_LOCAL_MACHINE, key.c_str(), "", &text) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    if (text.empty() || text[0] != '{' || !GuidFromString(text, clsid))
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    return S_OK;
}

}  // namespace

const PlayerRules kAviPlayerRules = {
    /*caps=*/765,
    /*reverse=*/false,
    /*stop_steps_forward=*/false,
    /*clamp_get_frame=*/true,
    /*get_frame_resumes=*/false,
    /*slow_down_near_end=*/true,
    /*own_conversions=*/true,
    /*idle_ticks_to_stop=*/32,
    /*closed_result=*/E_UNEXPECTED,
};

const PlayerRules kMoviePlayerRules = {
    /*caps=*/1023,
    /*reverse=*/true,
    /*stop_steps_forward=*/true,
    /*clamp_get_frame=*/false,
    /*get_frame_resumes=*/true,
    /*slow_down_near_end=*/false,
    /*own_conversions=*/false,
    /*idle_ticks_to_stop=*/100,
    /*closed_result=*/S_OK,
};

PreviewPlayer::PreviewPlayer(const PlayerRules& rules)
    : rules_(rules), events_(this, DIID__INolPlayEvents) {}

PreviewPlayer::~PreviewPlayer() {
    ShutDown();
    events_.UnadviseAll();
}

void* PreviewPlayer::GetInterface(REFIID riid) {
    if (riid == IID_INolPlay) return static_cast<INolPlay*>(this);
    if (riid == IID_INolImpEx) return static_cast<INolImpEx*>(this);
    if (riid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
    return nullptr;
}

// ---- Opening and closing ----

HRESULT PreviewPlayer::Open(LONG* hwnd, BSTR path) {
    ShutDown();
    nolui::VideoSurface* surface = nolui::SurfaceFrom(hwnd);
    if (!surface || !path) return E_INVALIDARG;
    const std::u16string text(reinterpret_cast<const char16_t*>(path), SysStringLen(path));
    std::lock_guard<std::mutex> g(mutex_);
    const HRESULT hr = OpenImporter(text);
    if (FAILED(hr)) {
        if (importer_) importer_->Close();
        importer_.reset();
        importer_ex_.reset();
        frames_.reset();
        return hr;
    }
    surface_ = surface;
    state_ = State::kStopped;
    speed_ = 0;
    current_ = 0;
    idle_ticks_ = 0;
    wanted_ = -1;
    quit_ = false;
    try {
        worker_ = std::thread([this] { DecodeLoop(); });
    } catch (const std::system_error&) {
        surface_ = nullptr;
        importer_->Close();
        importer_.reset();
        importer_ex_.reset();
        frames_.reset();
        return E_OUTOFMEMORY;
    }
    opened_ = true;
    return S_OK;
}

// The file's own importer gives the frames, the rate and the count. A file without a registered
// importer, a rate or frames cannot be played.
HRESULT PreviewPlayer::OpenImporter(const std::u16string& path) {
    CLSID clsid{};
    HRESULT hr = ImporterClassFor(Utf16ToUtf8(path), &clsid);
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_INolImp, importer_.put_void());
    if (FAILED(hr)) return hr;
    BSTR name = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(path.data()),
                                  static_cast<UINT>(path.size()));
    if (!name) return E_OUTOFMEMORY;
    hr = importer_->Open(name);
    SysFreeString(name);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = importer_->QueryInterface(IID_INolImpEx, importer_ex_.put_void()))) return hr;
    if (FAILED(hr = importer_->QueryInterface(IID_INolImpEx2, frames_.put_void()))) return hr;
    importer_->SetPixelFormat(PF_RGB24);
    if (FAILED(hr = importer_->OpenVideo())) return hr;
    if (FAILED(hr = importer_->GetVideoInfo(&video_))) return hr;
    if (FAILED(hr = importer_ex_->GetFrameCount(&count_))) return hr;
    rate_num_ = video_.frate.num;
    rate_den_ = video_.frate.den;
    if (rate_num_ == 0 || rate_den_ == 0 || count_ <= 0) return E_FAIL;
    layout_ = nolui::LayoutOf(video_);
    const size_t row = nolui::RowBytes(layout_);
    if (!row) return E_FAIL;
    try {
        buffer_.assign(row * static_cast<size_t>(layout_.height), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // One frame period in milliseconds, rounded, at least 1.
    const uint64_t ms = (uint64_t(1000) * rate_den_ + rate_num_ / 2) / rate_num_;
    frame_ms_ = static_cast<UINT>(ms < 1 ? 1 : ms > 60000 ? 60000 : ms);
    return S_OK;
}

HRESULT PreviewPlayer::Close() {
    ShutDown();
    return S_OK;
}

// Stops the timer and the worker, then lets the importer go. No tick or report follows.
void PreviewPlayer::ShutDown() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (surface_) surface_->KillTimer(kPlayTimer);
        state_ = State::kStopped;
        quit_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> g(mutex_);
    std::lock_guard<std::mutex> i(importer_mutex_);
    opened_ = false;
    surface_ = nullptr;
    if (importer_) importer_->Close();
    importer_.reset();
    importer_ex_.reset();
    frames_.reset();
    count_ = 0;
    rate_num_ = rate_den_ = 0;
    speed_ = 0;
}

// ---- The worker ----

void PreviewPlayer::DecodeLoop() {
    for (;;) {
        LONG idx;
        {
            std::unique_lock<std::mutex> g(mutex_);
            wake_.wait(g, [this] { return quit_ || wanted_ >= 0; });
            if (quit_) return;
            idx = wanted_;
            wanted_ = -1;
        }
        FrameInfo info{};
        HRESULT hr;
        {
            std::lock_guard<std::mutex> i(importer_mutex_);
            hr = frames_->GetFrameByIndex(idx, buffer_.data(), &info);
        }
        if (hr != S_OK) continue;
        surface_->Present(layout_, buffer_.data());
        // The entry stays unchanged until 63 later reports.
        FrameInfo& entry = ring_[ring_counter_.fetch_add(1, std::memory_order_relaxed) & 63];
        if (info.scale > 0) {
            entry = info;
        } else {
            entry = FrameInfo{};
            entry.time = LONGLONG(idx) * rate_den_;
            entry.scale = LONG(rate_num_);
            entry.duration = LONG(rate_den_);
        }
        entry.idx = idx;
        events_.Fire([&entry](_INolPlayEvents* sink) { sink->CurrentPos(&entry); });
    }
}

// ---- Showing and playing (mutex_ held) ----

void PreviewPlayer::Show(LONG idx) {
    current_ = idx;
    wanted_ = idx;
    wake_.notify_all();
}

LONG PreviewPlayer::FrameDue(DWORD now) const {
    const double elapsed = static_cast<DWORD>(now - anchor_ms_);
    const double frames = std::floor(elapsed * speed_ * rate_num_ / (1000.0 * rate_den_));
    const double due = anchor_frame_ + frames;
    if (due <= 0) return 0;
    if (due >= count_ - 1) return count_ - 1;
    return static_cast<LONG>(due);
}

void PreviewPlayer::StartPlay(double rate) {
    if (rate == 0) {
        if (HaltPlay(State::kPaused)) Show(current_);
        speed_ = 0;
        return;
    }
    // A new rate while playing takes over from the frame due at the old one.
    if (state_ == State::kPlaying) current_ = FrameDue(nolui::Ticks());
    speed_ = rate;
    state_ = State::kPlaying;
    anchor_frame_ = current_;
    anchor_ms_ = nolui::Ticks();
    idle_ticks_ = 0;
    surface_->SetTimer(kPlayTimer, frame_ms_);
}

// Ends playing: the timer stops and the current frame becomes the one due now (shown by the
// caller). True when the player was playing.
bool PreviewPlayer::HaltPlay(State next) {
    const bool was_playing = state_ == State::kPlaying;
    if (was_playing) {
        surface_->KillTimer(kPlayTimer);
        current_ = FrameDue(nolui::Ticks());
    }
    state_ = next;
    return was_playing;
}

void PreviewPlayer::Tick() {
    if (state_ != State::kPlaying) {
        surface_->KillTimer(kPlayTimer);
        return;
    }
    const DWORD now = nolui::Ticks();
    LONG due = FrameDue(now);
    if (rules_.slow_down_near_end && speed_ > 1.0 && due > count_ - kSlowDownFrames) {
        anchor_frame_ = due;
        anchor_ms_ = now;
        speed_ = 1.0;
    }
    const bool at_end = (speed_ > 0 && due >= count_ - 1) || (speed_ < 0 && due <= 0);
    if (due == current_ && !at_end) {
        if (++idle_ticks_ > rules_.idle_ticks_to_stop) {
            idle_ticks_ = 0;
            state_ = State::kStopped;
            surface_->KillTimer(kPlayTimer);
        }
        return;
    }
    idle_ticks_ = 0;
    if (due != current_) Show(due);
    if (at_end) {
        state_ = State::kStopped;
        surface_->KillTimer(kPlayTimer);
    }
}

// ---- Transport ----

#define PLAYER_NEEDS_OPEN()          \
    if (!opened_) {                  \
        return rules_.closed_result; \
    }

HRESULT PreviewPlayer::Play() {
    std::lock_guard<std::mutex> g(mutex_);
    PLAYER_NEEDS_OPEN();
    StartPlay(1.0);
    return S_OK;
}

HRESULT PreviewPlayer::RPlay() {
    if (!rules_.reverse) return E_NOTIMPL;
    std::lock_guard<std::mutex> g(mutex_);
    PLAYER_NEEDS_OPEN();
    StartPlay(-1.0);
    return S_OK;
}

HRESULT PreviewPlayer::FastForward() {
    std::lock_guard<std::mutex> g(mutex_);
    PLAYER_NEEDS_OPEN();
    StartPlay(2.0);
    return S_OK;
}

HRESULT PreviewPlayer::FastRewind() {
    if (!rules_.reverse) return E_NOTIMPL;
    std::lock_guard<std::mutex> g(mutex_);
    PLAYER_NEEDS_OPEN();
    StartPlay(-2.0);
    return S_OK;
}

HRESULT PreviewPlayer::SetSpeed(double speed) {
    if (!std::isfinite(speed)) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(mutex_);
    PLAYER_NEEDS_OPEN();
    StartPlay(speed);
    return S_OK;
}

HRESULT PreviewPlayer::GetSpeed(double* speed) {
    if (!speed) return E_POINTER;
    std::lock_guard<std::mutex> g(mutex_);
    *speed = speed_;
    return S_OK;
}

HRESULT PreviewPlayer::Stop() {
    std::lock_guard<std::mutex> g(mutex_);
    PLAYER_NEEDS_OPEN();
    const bool was_playing = HaltPlay(State::kStopped);
    if (rules_.stop_steps_forward)
        Show(std::min(current_ + 1, count_ - 1));
    else if (was_playing)
        Show(current_);
    return S_OK;
}

HRESULT PreviewPlayer::Pause() {
    std::lock_guard<std::mutex> g(mutex_);
    PLAYER_NEEDS_OPEN();
    const bool was_playing = HaltPlay(State::kPaused);
    if (!was_playing || rules_.stop_steps_forward)
        Show(std::min(current_ + 1, count_ - 1));
    else
        Show(current_);
    return S_OK;
}

HRESULT PreviewPlayer::RStep() {
    std::lock_guard<std::mutex> g(mutex_);
    PLAYER_NEEDS_OPEN();
    const bool was_playing = HaltPlay(State::kPaused);
    if (!was_playing || rules_.stop_steps_forward)
        Show(std::max(current_ - 1, LONG(0)));
    else
        Show(current_);
    return S_OK;
}

HRESULT PreviewPlayer::Begin() { return GetFrame(0); }

HRESULT PreviewPlayer::End() {
    LONG last;
    {
        std::lock_guard<std::mutex> g(mutex_);
        PLAYER_NEEDS_OPEN();
        last = count_ - 1;
    }
    return GetFrame(last);
}

HRESULT PreviewPlayer::GetFrame(LONG idx) {
    std::lock_guard<std::mutex> g(mutex_);
    PLAYER_NEEDS_OPEN();
    if (idx < 0 || idx >= count_) {
        if (!rules_.clamp_get_frame) return S_FALSE;
        idx = idx < 0 ? 0 : count_ - 1;
    }
    if (state_ == State::kPlaying && rules_.get_frame_resumes) {
        // A jump while playing: play on from there.
        Show(idx);
        anchor_frame_ = idx;
        anchor_ms_ = nolui::Ticks();
        idle_ticks_ = 0;
        return S_OK;
    }
    HaltPlay(State::kStopped);
    Show(idx);
    return S_OK;
}

#undef PLAYER_NEEDS_OPEN

HRESULT PreviewPlayer::SetVolume(LONG) { return E_NOTIMPL; }
HRESULT PreviewPlayer::GetVolume(LONG*) { return E_NOTIMPL; }
HRESULT PreviewPlayer::CheckEof() { return S_OK; }

HRESULT PreviewPlayer::GetCaps(LONG* flags) {
    if (!flags) return E_POINTER;
    *flags = rules_.caps;
    return S_OK;
}

HRESULT PreviewPlayer::EventHook(LONG* hwnd, UINT uMsg, UINT* wParam, ULONG* lParam) {
    if (uMsg == nolui::WM_DESTROY) {
        // The window goes: nothing may reach it any more.
        std::unique_lock<std::mutex> g(mutex_);
        const bool ours = opened_ && nolui::SurfaceFrom(hwnd) == surface_;
        g.unlock();
        if (ours) ShutDown();
        return S_OK;
    }
    std::lock_guard<std::mutex> g(mutex_);
    if (!opened_ || nolui::SurfaceFrom(hwnd) != surface_) return S_OK;
    const UINT w = wParam ? *wParam : 0;
    (void)lParam;
    switch (uMsg) {
        case nolui::WM_TIMER:
            if (w == kPlayTimer) Tick();
            break;
        case nolui::WM_SIZE:
            if (w == nolui::SIZE_MAXIMIZED) surface_->SetFullScreen(true);
            break;
        case nolui::WM_KEYDOWN:
            if (w == nolui::VK_ESCAPE && surface_->Maximized()) {
                surface_->SetFullScreen(false);
                surface_->Restore();
            }
            break;
        default:
            break;
    }
    return S_OK;
}

// ---- INolImpEx ----

HRESULT PreviewPlayer::GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc, LONG* frameNum) {
    if (!rules_.own_conversions) {
        std::lock_guard<std::mutex> i(importer_mutex_);
        if (importer_ex_) return importer_ex_->GetInitialTimeCode(tcd, tc, frameNum);
    }
    return NoInitialTimeCode(tcd, tc, frameNum);
}

HRESULT PreviewPlayer::GetFrameCount(LONG* cnt) {
    if (!cnt) return E_POINTER;
    std::lock_guard<std::mutex> g(mutex_);
    *cnt = opened_ ? count_ : rules_.own_conversions ? 0 : -1;
    return S_OK;
}

HRESULT PreviewPlayer::TimeToFrame(LONGLONG time, LONG scale, LONG* frame) {
    if (rules_.own_conversions) {
        uint32_t num, den;
        {
            std::lock_guard<std::mutex> g(mutex_);
            num = rate_num_;
            den = rate_den_;
        }
        // Before Open the rate is 0/0: refused, never divided by.
        return TimeToFrameAt(num, den, time, scale, frame);
    }
    std::lock_guard<std::mutex> i(importer_mutex_);
    return importer_ex_ ? importer_ex_->TimeToFrame(time, scale, frame) : E_UNEXPECTED;
}

HRESULT PreviewPlayer::FrameToTime(LONG frame, LONGLONG* time, LONG* scale) {
    if (rules_.own_conversions) {
        uint32_t num, den;
        {
            std::lock_guard<std::mutex> g(mutex_);
            num = rate_num_;
            den = rate_den_;
        }
        if (num == 0) return E_UNEXPECTED;
        return FrameToTimeAt(num, den, frame, time, scale);
    }
    std::lock_guard<std::mutex> i(importer_mutex_);
    return importer_ex_ ? importer_ex_->FrameToTime(frame, time, scale) : E_UNEXPECTED;
}

// ---- Connection points ----

HRESULT PreviewPlayer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    ConnectionPointBase* points[] = {&events_};
    return EnumConnectionPointsOf(points, 1, ppEnum);
}

HRESULT PreviewPlayer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    ConnectionPointBase* points[] = {&events_};
    return FindConnectionPointIn(points, 1, riid, ppCP);
}

// ---- Registration ----

HRESULT RegisterPlayerExtensions(const CLSID& clsid, std::initializer_list<const char*> exts,
                                 bool register_them) {
    const std::string text = GuidToString(clsid);
    for (const char* ext : exts) {
        const std::string key = std::string("SOFTWARE\\Orvane\\Veltrane Encoder\\Players\\") + ext;
        if (!register_them) {
            RemovePluginKeyOfClass(key, text);
            continue;
        }
        if (RegSetString(HKEY_LOCAL_MACHINE, key.c_str(), "", text) != ERROR_SUCCESS)
            return SELFREG_E_CLASS;
    }
    return S_OK;
}

}  // namespace nolavi
