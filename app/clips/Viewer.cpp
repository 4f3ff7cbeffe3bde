// Viewer.cpp - the trimming preview's importer mode: opening, the worker and its search for the
// real end of a clip, frame requests, and the time conversions.
#include "Viewer.h"

#include "platform/comobj.h"
#include "platform/ui/queue.h"
#include "platform/ui/timers.h"
#include "platform/ui/video_layout.h"

namespace clips {

namespace {

// Marks a request slot that was never filled; both worker loops skip it.
constexpr LONG kNothingRequested = 0x7FFFFFFF;
constexpr LONG kTicksPerSecond = 120000;
constexpr DWORD kRepeatWindowMs = 20;

}  // namespace

// The viewer holds the strong reference and queued reports hold weak ones, so resetting it in
// Close turns whatever is still queued into a no-op.
struct CViewer1::Reports {
    ShownHandler handler;  // GUI thread only
};

namespace {
// Callable from any thread: the closure carries its own copy of `info`, and the weak reference is
// locked only on the GUI thread. The handler is read when the report runs, not when it is posted,
// so a replaced handler also receives reports queued earlier.
void PostReport(const std::weak_ptr<CViewer1::Reports>& reports, const FrameInfo& info) {
    nolui::PostToGui([reports, info] {
        if (std::shared_ptr<CViewer1::Reports> r = reports.lock())
            if (r->handler) r->handler(info);
    });
}
}  // namespace

// The sink of the player's position reports: each report is copied at once (the player may
// reuse its entry) and posted to the GUI thread.
class CViewer1::PositionSink final : public ComObject<PositionSink, _INolPlayEvents> {
  public:
    explicit PositionSink(std::weak_ptr<Reports> reports) : reports_(std::move(reports)) {}
    void* GetInterface(REFIID riid) {
        return riid == DIID__INolPlayEvents ? static_cast<_INolPlayEvents*>(this) : nullptr;
    }
    // May run on a thread of the player, so it touches no viewer state beyond the weak reference.
    HRESULT STDMETHODCALLTYPE CurrentPos(FrameInfo* info) override {
        if (!info) return E_POINTER;
        PostReport(reports_, *info);
        return S_OK;
    }

  private:
    std::weak_ptr<Reports> reports_;
};

// Opening a second window destroys the surface of the first, so an earlier returned pointer must
// no longer be used. The surface stays owned here.
nolui::VideoSurface* HeadlessPreviewWindows::OpenWindow(int width, int height,
                                                        const std::u16string& caption) {
    current_ = std::make_unique<nolui::HeadlessSurface>(width, height);
    caption_ = caption;
    ++opened_;
    return current_.get();
}

// A pointer that is not the current surface is ignored. Caption and open count survive the close.
void HeadlessPreviewWindows::CloseWindow(nolui::VideoSurface* surface) {
    if (surface == current_.get()) current_.reset();
}

CViewer1::CViewer1(PreviewWindows& windows) : windows_(windows) {}

// Close uses windows_, so the PreviewWindows object must outlive the viewer.
CViewer1::~CViewer1() { Close(); }

// Kept in handler_ for later openings and also put into the current one, so it can be called
// before or after opening. GUI thread only, since queued reports read the same field without a
// lock.
void CViewer1::SetShownHandler(ShownHandler handler) {
    handler_ = std::move(handler);
    if (reports_) reports_->handler = handler_;
}

HRESULT CViewer1::OpenImporter(INolImp* importer, int frate_idx, const std::u16string& title) {
    if (IsOpen()) return S_OK;
    if (!importer) return E_POINTER;
    // The request state is reset without the mutex, which is fine only because no worker exists
    // yet.
    importer_ = importer;
    caps_ = 0;
    requested_ = kNothingRequested;
    requested_once_ = false;
    pending_ = false;
    quit_ = false;
    quitting_.store(false);
    // Release is enough for the early failures: neither a window nor a thread exists at those
    // points. The later thread failure closes the window itself first.
    auto fail = [this](HRESULT hr) {
        Release();
        return hr;
    };
    HRESULT hr = importer->QueryInterface(IID_INolImpEx, imp_ex_.put_void());
    if (FAILED(hr)) return fail(hr);
    // Frames by index are what the worker fetches: an importer without them cannot preview.
    hr = importer->QueryInterface(IID_INolImpEx2, imp_ex2_.put_void());
    if (FAILED(hr)) return fail(hr);
    // Optional, so the result is ignored; without it the time conversions fall back to INolImpEx.
    importer->QueryInterface(IID_INolImpEx3, imp_ex3_.put_void());
    importer->SetPixelFormat(PF_RGB24);
    if (FAILED(hr = importer->OpenVideo())) return fail(hr);
    LONG count = 0;
    if (FAILED(hr = imp_ex_->GetFrameCount(&count))) return fail(hr);
    frame_count_.store(count);
    if (FAILED(hr = importer->SetFrameRate(frate_idx))) return fail(hr);
    if (FAILED(hr = importer->GetVideoInfo(&video_))) return fail(hr);
    ComPtr<INolImp2> imp2;
    if (SUCCEEDED(importer->QueryInterface(IID_INolImp2, imp2.put_void()))) {
        TimeCodeD tcd{};
        LONG frame = 0;
        imp2->GetInitialTimeCode(&tcd, &initial_tc_, &frame);
    }
    // The frame buffer: a picture the surface can show, sized before anything is fetched.
    layout_ = nolui::LayoutOf(video_);
    const size_t row = nolui::RowBytes(layout_);
    if (!row) return fail(E_FAIL);
    try {
        // Allocated before the window opens, so running out of memory leaves no window to close.
        // The size_t cast keeps the product out of int arithmetic.
        back_.assign(row * static_cast<size_t>(layout_.height), 0);
    } catch (const std::bad_alloc&) {
        return fail(E_OUTOFMEMORY);
    }
    surface_ = windows_.OpenWindow(video_.width, video_.height, title);
    if (!surface_) return fail(E_FAIL);
    reports_ = std::make_shared<Reports>();
    reports_->handler = handler_;
    // Must come last: the worker uses surface_, layout_, back_ and reports_ without a lock and
    // relies on their being set before it starts.
    if (!StartThread(&CViewer1::ImporterLoop)) {
        windows_.CloseWindow(surface_);
        surface_ = nullptr;
        return fail(E_OUTOFMEMORY);
    }
    return S_OK;
}

HRESULT CViewer1::OpenPlayer(const ClipVideo& clip, const std::u16string& title) {
    if (IsOpen()) return S_OK;
    // A class identifier whose first eight bytes are zero names no player.
    if (clip.guid2.Data1 == 0 && clip.guid2.Data2 == 0 && clip.guid2.Data3 == 0) return E_FAIL;
    ComPtr<INolPlay> player;
    const HRESULT hr = CoCreateInstance(clip.guid2, nullptr, CLSCTX_ALL, IID_INolPlay,
                                        reinterpret_cast<void**>(player.put()));
    if (FAILED(hr)) return hr;
    // OpenPlayerOver takes its own reference, so the local one may go when this returns.
    return OpenPlayerOver(player.get(), clip, title);
}

HRESULT CViewer1::OpenPlayerOver(INolPlay* player, const ClipVideo& clip,
                                 const std::u16string& title) {
    if (IsOpen()) return S_OK;
    if (!player) return E_POINTER;
    importer_ = nullptr;
    caps_ = 0;
    requested_ = kNothingRequested;
    requested_once_ = false;
    pending_ = false;
    quit_ = false;
    quitting_.store(false);
    // The picture size comes from the clip here, not from an importer; layout_ and back_ play no
    // part in this mode.
    video_ = static_cast<const VideoInfo&>(clip);
    player_ = ComPtr<INolPlay>(player);
    surface_ = windows_.OpenWindow(video_.width, video_.height, title);
    if (!surface_) {
        player_.reset();
        return E_FAIL;
    }
    reports_ = std::make_shared<Reports>();
    reports_->handler = handler_;
    // The window's timers and events go to the player's hook (on the GUI thread).
    LONG* const handle = nolui::HandleOf(surface_);
    // The listener holds a raw player pointer, so Close must remove it before releasing player_.
    // The hook gets pointers to local copies, and changes it makes to them do not travel back.
    surface_->SetListener([player, handle](UINT message, WPARAM wparam, LPARAM lparam) {
        UINT w = static_cast<UINT>(wparam);
        ULONG l = static_cast<ULONG>(lparam);
        player->EventHook(handle, message, &w, &l);
    });
    // Positions reported by the player (optional: a player without them still shows frames).
    ComPtr<IConnectionPointContainer> container;
    if (SUCCEEDED(player->QueryInterface(IID_IConnectionPointContainer, container.put_void())) &&
        SUCCEEDED(container->FindConnectionPoint(DIID__INolPlayEvents, positions_.put()))) {
        ComPtr<PositionSink> sink = MakeComObject<PositionSink>(reports_);
        // After a failed Advise the connection point is dropped, so that Close does not call
        // Unadvise with a cookie that was never issued.
        if (FAILED(positions_->Advise(sink->GetUnknown(), &positions_cookie_))) {
            positions_.reset();
            positions_cookie_ = 0;
        }
    }
    // The worker sleeps until the first RequestFrame, so it can start before the player is opened.
    // From here on each step runs only if the ones before it succeeded, and a single Close undoes
    // them all.
    HRESULT hr = StartThread(&CViewer1::PlayerLoop) ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        const std::u16string path(clip.path);
        BSTR text = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(path.data()),
                                      static_cast<UINT>(path.size()));
        // A null BSTR means the allocation failed; SysFreeString accepts null, so no separate
        // branch is needed.
        hr = text ? player->Open(handle, text) : E_OUTOFMEMORY;
        SysFreeString(text);
    }
    LONG caps = 0;
    if (SUCCEEDED(hr)) hr = player->GetCaps(&caps);
    if (SUCCEEDED(hr)) hr = player->QueryInterface(IID_INolImpEx, imp_ex_.put_void());
    LONG count = 0;
    if (SUCCEEDED(hr)) hr = imp_ex_->GetFrameCount(&count);
    // A player that counts no frames has nothing to trim.
    if (SUCCEEDED(hr) && count <= 0) hr = E_FAIL;
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    caps_ = caps;
    frame_count_.store(count);
    return S_OK;
}

// std::thread reports failure by throwing, which is turned into false here. A joinable thread_ is
// also what IsOpen tests, so success is what makes the preview count as open.
bool CViewer1::StartThread(void (CViewer1::*loop)()) {
    try {
        thread_ = std::thread([this, loop] { (this->*loop)(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Must not run on the worker itself, since it joins it. A call into the importer or player that is
// under way is waited for. After the join thread_ is no longer joinable, so calling this again
// does nothing.
void CViewer1::StopThread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Set under the mutex so the worker cannot miss it between testing its condition and going
        // to sleep. The atomic quitting_ serves the search, which runs without the lock.
        quit_ = true;
    }
    quitting_.store(true);
    wake_.notify_all();
    thread_.join();
}

// The worker fetches through imp_ex2_, so it must have ended or never started. The importer itself
// is only forgotten, as it belongs to the caller.
void CViewer1::Release() {
    imp_ex3_.reset();
    imp_ex2_.reset();
    imp_ex_.reset();
    importer_ = nullptr;
}

// The order matters: the worker uses the interfaces, the player and the surface, so it is joined
// before any of them go. Every step tolerates absent parts, which lets this serve half-finished
// openings and repeated calls.
void CViewer1::Close() {
    StopThread();
    reports_.reset();
    Release();
    if (positions_) positions_->Unadvise(positions_cookie_);
    positions_.reset();
    positions_cookie_ = 0;
    if (player_) {
        player_->Close();
        // The window's destruction reaches the player before it is let go.
        if (surface_) {
            surface_->Deliver(nolui::WM_DESTROY, 0, 0);
            surface_->SetListener(nullptr);
        }
        player_.reset();
    }
    if (surface_) windows_.CloseWindow(surface_);
    surface_ = nullptr;
}

// A single slot rather than a queue: a newer request overwrites one the worker has not yet taken,
// so fast scrubbing skips intermediate frames.
bool CViewer1::RequestFrame(LONG index) {
    const DWORD now = nolui::Ticks();
    std::lock_guard<std::mutex> g(mutex_);
    // Frame 10 asked for at tick 1000 is refused again at 1020 and accepted at 1021. A refusal
    // does not move last_request_, so steady repeats still get through. The unsigned difference
    // stays right when the tick counter wraps: 5 minus 0xFFFFFFFB is 10.
    if (requested_once_ && index == requested_ &&
        static_cast<DWORD>(now - last_request_) <= kRepeatWindowMs)
        return false;
    requested_ = index;
    requested_once_ = true;
    last_request_ = now;
    pending_ = true;
    wake_.notify_all();
    return true;
}

// Runs on the worker only and overwrites back_. The callers take S_OK as a delivered frame,
// S_FALSE as an index past the end and anything else as an error.
HRESULT CViewer1::Fetch(LONG index, FrameInfo* info) {
    *info = FrameInfo{};
    return imp_ex2_->GetFrameByIndex(index, back_.data(), info);
}

// The clip said it holds more frames than its importer delivers: the last deliverable frame
// lies between `known_good` (-1: none known) and *index (past the end). Found by halving, and
// given up as soon as the preview closes.
HRESULT CViewer1::FindLastFrame(LONG known_good, LONG* index, FrameInfo* info) {
    // `good` is deliverable (or -1) and `bad` is not, and each probe keeps that true. With
    // known_good 9, *index 99 and a real last frame of 50, the probes are 54, 31, 42, 48, 51, 49
    // and 50; the count becomes 51 and *index 50.
    LONG good = known_good, bad = *index;
    while (bad - good > 1) {
        if (quitting_.load()) return E_ABORT;
        const LONG mid = good + (bad - good) / 2;
        const HRESULT r = Fetch(mid, info);
        if (r == S_OK)
            good = mid;
        else if (r == S_FALSE)
            bad = mid;
        else
            return r;
    }
    // When even frame 0 fails, `good` is still -1: the count becomes 0 and S_FALSE tells the loop
    // to show nothing.
    frame_count_.store(good + 1);
    if (good < 0) return S_FALSE;
    *index = good;
    // Fetched again because the last probe may have been a failed one, leaving back_ and *info
    // without this frame.
    return Fetch(good, info);
}

void CViewer1::ImporterLoop() {
    // The last frame presented, or -1. It avoids fetching the same frame twice and gives the
    // search its known good lower bound.
    LONG shown = -1;
    for (;;) {
        LONG index;
        {
            std::unique_lock<std::mutex> g(mutex_);
            wake_.wait(g, [this] { return pending_ || quit_; });
            // Quitting wins over a pending request. The lock is released before fetching, so
            // RequestFrame does not wait for a slow importer.
            if (quit_) return;
            pending_ = false;
            index = requested_;
        }
        if (index < 0 || index == kNothingRequested || index == shown) continue;
        FrameInfo info{};
        HRESULT r = Fetch(index, &info);
        if (r == S_FALSE) {
            // Past the end, the last counted frame is tried instead: with a count of 100, a
            // request for 250 becomes 99. A count of 0 gives -1, which the next test rejects. That
            // test also guarantees shown < index, as the search requires.
            index = frame_count_.load() - 1;
            if (shown >= index) continue;
            r = Fetch(index, &info);
            if (r == S_FALSE) r = FindLastFrame(shown, &index, &info);
        }
        // Failures and aborted searches leave the old picture and `shown` alone, so asking for the
        // same frame later tries it again.
        if (r != S_OK) continue;
        shown = index;
        Show(info);
    }
}

void CViewer1::Show(const FrameInfo& info) {
    // Presented before the report is posted, so the handler never hears of a frame the surface has
    // not been given.
    surface_->Present(layout_, back_.data());
    PostReport(reports_, info);
}

// Player mode: every request reaches the player (it reports the new position itself).
void CViewer1::PlayerLoop() {
    for (;;) {
        LONG index;
        {
            std::unique_lock<std::mutex> g(mutex_);
            wake_.wait(g, [this] { return pending_ || quit_; });
            if (quit_) return;
            pending_ = false;
            index = requested_;
        }
        // Unlike the importer loop there is no check for a repeated frame, because the player may
        // have moved on by itself since the last request.
        if (index < 0 || index == kNothingRequested) continue;
        player_->GetFrame(index);
    }
}

// Ticks are passed with their own scale, leaving the rounding to the importer or player.
// E_UNEXPECTED means neither interface is held, as after Close.
HRESULT CViewer1::TimeToFrame(uint64_t ticks, LONG* frame) {
    if (imp_ex3_)
        return imp_ex3_->TimeToIndex(static_cast<LONGLONG>(ticks), kTicksPerSecond, frame);
    if (imp_ex_) return imp_ex_->TimeToFrame(static_cast<LONGLONG>(ticks), kTicksPerSecond, frame);
    return E_UNEXPECTED;
}

// *ticks is written only on success. The division rounds to the nearest tick: time 1001 at scale
// 30000 gives exactly 4004, and time 2 at scale 90000 (2.67 ticks) gives 3. Negative times are
// refused before the unsigned cast, which would turn them into huge values.
HRESULT CViewer1::FrameToTime(LONG frame, uint64_t* ticks) {
    LONGLONG time = 0;
    LONG scale = 0;
    HRESULT hr = E_UNEXPECTED;
    if (imp_ex3_)
        hr = imp_ex3_->IndexToTime(frame, &time, &scale);
    else if (imp_ex_)
        hr = imp_ex_->FrameToTime(frame, &time, &scale);
    if (FAILED(hr)) return hr;
    // A time without a scale (a clip with no rate) has no place on the tick line.
    if (scale <= 0 || time < 0) return E_FAIL;
    *ticks = (static_cast<uint64_t>(time) * kTicksPerSecond + static_cast<uint64_t>(scale) / 2) /
             static_cast<uint64_t>(scale);
    return S_OK;
}

}  // namespace clips
