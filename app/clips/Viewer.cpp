// Viewer.cpp - the trimming preview's importer mode: opening, the worker and its search for the
// real end of a clip, frame requests, and the time conversions.
#include "Viewer.h"

#include "platform/ui/queue.h"
#include "platform/ui/timers.h"

namespace clips {

namespace {

constexpr LONG kNothingRequested = 0x7FFFFFFF;
constexpr LONG kTicksPerSecond = 120000;
constexpr DWORD kRepeatWindowMs = 20;

nolui::FrameLayout LayoutOf(const VideoInfo& video) {
    nolui::FrameLayout layout;
    layout.width = video.width;
    layout.height = video.height;
    layout.stride = video.step;
    layout.bottom_up = video.origin == BottomLeft || video.origin == BottomRight;
    switch (video.format) {
        case PF_RGB24:
            layout.pixels = nolui::FramePixels::kBgr24;
            break;
        case PF_RGB32:
            layout.pixels = nolui::FramePixels::kBgrx32;
            break;
        case PF_YUY2:
            layout.pixels = nolui::FramePixels::kYuy2;
            break;
        default:
            layout.width = 0;  // refused below
    }
    return layout;
}

}  // namespace

struct CViewer1::Reports {
    ShownHandler handler;  // GUI thread only
};

nolui::VideoSurface* HeadlessPreviewWindows::OpenWindow(int width, int height,
                                                        const std::u16string& caption) {
    current_ = std::make_unique<nolui::HeadlessSurface>(width, height);
    caption_ = caption;
    ++opened_;
    return current_.get();
}

void HeadlessPreviewWindows::CloseWindow(nolui::VideoSurface* surface) {
    if (surface == current_.get()) current_.reset();
}

CViewer1::CViewer1(PreviewWindows& windows) : windows_(windows) {}

CViewer1::~CViewer1() { Close(); }

void CViewer1::SetShownHandler(ShownHandler handler) {
    handler_ = std::move(handler);
    if (reports_) reports_->handler = handler_;
}

HRESULT CViewer1::OpenImporter(INolImp* importer, int frate_idx, const std::u16string& title) {
    if (IsOpen()) return S_OK;
    if (!importer) return E_POINTER;
    importer_ = importer;
    caps_ = 0;
    requested_ = kNothingRequested;
    requested_once_ = false;
    pending_ = false;
    quit_ = false;
    quitting_.store(false);
    auto fail = [this](HRESULT hr) {
        Release();
        return hr;
    };
    HRESULT hr = importer->QueryInterface(IID_INolImpEx, imp_ex_.put_void());
    if (FAILED(hr)) return fail(hr);
    // Frames by index are what the worker fetches: an importer without them cannot preview.
    hr = importer->QueryInterface(IID_INolImpEx2, imp_ex2_.put_void());
    if (FAILED(hr)) return fail(hr);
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
    layout_ = LayoutOf(video_);
    const size_t row = nolui::RowBytes(layout_);
    if (!row) return fail(E_FAIL);
    try {
        back_.assign(row * static_cast<size_t>(layout_.height), 0);
    } catch (const std::bad_alloc&) {
        return fail(E_OUTOFMEMORY);
    }
    surface_ = windows_.OpenWindow(video_.width, video_.height, title);
    if (!surface_) return fail(E_FAIL);
    reports_ = std::make_shared<Reports>();
    reports_->handler = handler_;
    try {
        thread_ = std::thread([this] { ImporterLoop(); });
    } catch (const std::system_error&) {
        windows_.CloseWindow(surface_);
        surface_ = nullptr;
        return fail(E_OUTOFMEMORY);
    }
    return S_OK;
}

void CViewer1::Release() {
    imp_ex3_.reset();
    imp_ex2_.reset();
    imp_ex_.reset();
    importer_ = nullptr;
}

void CViewer1::Close() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            quit_ = true;
        }
        quitting_.store(true);
        wake_.notify_all();
        thread_.join();
    }
    reports_.reset();
    Release();
    if (surface_) windows_.CloseWindow(surface_);
    surface_ = nullptr;
}

bool CViewer1::RequestFrame(LONG index) {
    const DWORD now = nolui::Ticks();
    std::lock_guard<std::mutex> g(mutex_);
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

HRESULT CViewer1::Fetch(LONG index, FrameInfo* info) {
    *info = FrameInfo{};
    return imp_ex2_->GetFrameByIndex(index, back_.data(), info);
}

// The clip said it holds more frames than its importer delivers: the last deliverable frame
// lies between `known_good` (-1: none known) and *index (past the end). Found by halving, and
// given up as soon as the preview closes.
HRESULT CViewer1::FindLastFrame(LONG known_good, LONG* index, FrameInfo* info) {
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
    frame_count_.store(good + 1);
    if (good < 0) return S_FALSE;
    *index = good;
    return Fetch(good, info);
}

void CViewer1::ImporterLoop() {
    LONG shown = -1;
    for (;;) {
        LONG index;
        {
            std::unique_lock<std::mutex> g(mutex_);
            wake_.wait(g, [this] { return pending_ || quit_; });
            if (quit_) return;
            pending_ = false;
            index = requested_;
        }
        if (index < 0 || index == kNothingRequested || index == shown) continue;
        FrameInfo info{};
        HRESULT r = Fetch(index, &info);
        if (r == S_FALSE) {
            index = frame_count_.load() - 1;
            if (shown >= index) continue;
            r = Fetch(index, &info);
            if (r == S_FALSE) r = FindLastFrame(shown, &index, &info);
        }
        if (r != S_OK) continue;
        shown = index;
        Show(info);
    }
}

void CViewer1::Show(const FrameInfo& info) {
    surface_->Present(layout_, back_.data());
    std::weak_ptr<Reports> reports = reports_;
    nolui::PostToGui([reports, info] {
        if (std::shared_ptr<Reports> r = reports.lock())
            if (r->handler) r->handler(info);
    });
}

HRESULT CViewer1::TimeToFrame(uint64_t ticks, LONG* frame) {
    if (imp_ex3_)
        return imp_ex3_->TimeToIndex(static_cast<LONGLONG>(ticks), kTicksPerSecond, frame);
    if (imp_ex_) return imp_ex_->TimeToFrame(static_cast<LONGLONG>(ticks), kTicksPerSecond, frame);
    return E_UNEXPECTED;
}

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
