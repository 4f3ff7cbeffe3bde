// Test doubles for the objects a client hands the encoder server: an importer with a scripted
// source, an in-memory output writer, an event sink and a tracer that keep what they receive.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NolServer.h"
#include "platform/comobj.h"
#include "platform/text.h"

namespace fakes {

// Holds a new reference in a ComPtr.
template <class T, class U>
ComPtr<T> Hold(U* p) {
    ComPtr<T> c;
    p->AddRef();
    c.attach(static_cast<T*>(p));
    return c;
}

// Replaces what `dst` holds by a new reference to p.
template <class T, class U>
void Put(ComPtr<T>& dst, U* p) {
    p->AddRef();
    dst.attach(static_cast<T*>(p));
}

inline VideoInfo Yuy2Info(int w, int h) {
    VideoInfo v{};
    v.frate = Frac32u{30000, 1001};
    v.width = w;
    v.height = h;
    v.step = 2 * w;
    v.origin = TopLeft;
    v.format = PF_YUY2;
    return v;
}

// A frame stamped with its number n and its stored coordinates: packed 4:2:2 pairs (n, line, n,
// pair index), RGB pixels blue n, green line, red column (low 8 bits each).
inline void StampFrame(uint8_t* frame, const VideoInfo& v, int n) {
    const int bytes = v.format == PF_YUY2 ? 2 : v.format == PF_RGB24 ? 3 : 4;
    for (int y = 0; y < v.height; ++y) {
        uint8_t* line = frame + size_t(v.step) * size_t(y);
        std::memset(line, 0, size_t(v.step));
        for (int x = 0; x < v.width; ++x) {
            uint8_t* px = line + size_t(x) * size_t(bytes);
            if (v.format == PF_YUY2) {
                px[0] = uint8_t(n);
                px[1] = uint8_t(x % 2 == 0 ? y : x / 2);
            } else {
                px[0] = uint8_t(n);
                px[1] = uint8_t(y);
                px[2] = uint8_t(x);
            }
        }
    }
}

// What a FakeImporter answers.
struct ImporterScript {
    HRESULT open_hr = S_OK;
    HRESULT open_video_hr = S_OK;
    HRESULT video_info_hr = S_OK;
    HRESULT set_frame_rate_hr = S_OK;
    HRESULT open_audio_hr = S_FALSE;  // no audio
    HRESULT set_audio_format_hr = S_OK;
    VideoInfo info = Yuy2Info(352, 240);
    int frames = 10;
    int key_every = 0;
    int frame_error_at = -1;  // GetFrame of this index fails with E_FAIL
    int audio_fail_at_call = -1;
    bool stamp = false;  // frames stamped by StampFrame instead of filled with their number
    // A step above that fails leaves these words as the thread's error object, as an importer
    // leaves its cause (null: none).
    const char* words = nullptr;
};

// An importer over a scripted source: `frames` frames (then S_FALSE; -1 for no end), key frames
// every `key_every` frames, audio as a counting pattern. It keeps the tracer and profiler it is
// given, and counts the calls that give them.
class FakeImporter final : public ComObject<FakeImporter, INolImp2> {
  public:
    using Script = ImporterScript;

    explicit FakeImporter(Script s = Script()) : s_(s) {}

    void* GetInterface(REFIID riid) {
        if (riid == IID_INolImp || riid == IID_INolImp2) return static_cast<INolImp2*>(this);
        return nullptr;
    }

    HRESULT STDMETHODCALLTYPE Open(BSTR path) override {
        ++open_calls;
        std::lock_guard<std::mutex> g(m_);
        opened_path = BstrToUtf8(path);
        return Said(s_.open_hr);
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        ++close_calls;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace* p) override {
        ++set_tracer_calls;
        std::lock_guard<std::mutex> g(m_);
        tracer_ = p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProfiler(INolProfile* p) override {
        ++set_profiler_calls;
        std::lock_guard<std::mutex> g(m_);
        profiler_ = p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFileInfo(BSTR, VideoInfo*, AudioInfo*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OpenVideo() override {
        ++open_video_calls;
        return Said(s_.open_video_hr);
    }
    HRESULT STDMETHODCALLTYPE CloseVideo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetVideoInfo(VideoInfo* v) override {
        if (SUCCEEDED(s_.video_info_hr)) *v = s_.info;
        return Said(s_.video_info_hr);
    }
    HRESULT STDMETHODCALLTYPE GetFrame(unsigned char* pbuf, LONG* is_key_frame) override {
        const int n = frame_calls++;
        if (n == s_.frame_error_at) return Said(E_FAIL);
        if (s_.frames >= 0 && n >= s_.frames) return S_FALSE;
        if (s_.stamp)
            StampFrame(pbuf, s_.info, n);
        else
            std::memset(pbuf, n & 0xFF, size_t(s_.info.step) * size_t(s_.info.height));
        *is_key_frame = s_.key_every > 0 && n % s_.key_every == 0 ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RewindVideo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SeekVideo(LONG index, unsigned char* pbuf) override {
        seek_index = index;
        // An importer may decode a whole frame into the buffer it is given.
        std::memset(pbuf, 0x5A, size_t(s_.info.step) * size_t(s_.info.height));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFrameRate(int frate_idx) override {
        set_frame_rate_arg = frate_idx;
        return Said(s_.set_frame_rate_hr);
    }
    HRESULT STDMETHODCALLTYPE SetPixelFormat(PixelFormat) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OpenAudio() override { return s_.open_audio_hr; }
    HRESULT STDMETHODCALLTYPE CloseAudio() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAudioInfo(AudioInfo*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAudioFormat(LONG sfreq, LONG channels, LONG interleave) override {
        audio_format[0] = sfreq;
        audio_format[1] = channels;
        audio_format[2] = interleave;
        return s_.set_audio_format_hr;
    }
    HRESULT STDMETHODCALLTYPE GetAudio1(LONG count, short* buf) override {
        return Audio(count, 1, buf);
    }
    HRESULT STDMETHODCALLTYPE GetAudio2(LONG count, short* l, short* r) override {
        const int call = audio_calls++;
        if (call == s_.audio_fail_at_call) return E_FAIL;
        for (LONG i = 0; i < count; ++i) l[i] = r[i] = static_cast<short>(i);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAudio2i(LONG count, short* buf) override {
        return Audio(count, 2, buf);
    }
    HRESULT STDMETHODCALLTYPE RewindAudio() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SeekAudio(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetFileInfo2(BSTR, VideoInfo*, AudioInfo*, TimeCodeD*, TimeCode*,
                                           LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInitialTimeCode(TimeCodeD*, TimeCode*, LONG*) override {
        return E_NOTIMPL;
    }

    std::atomic<int> open_calls{0}, close_calls{0}, open_video_calls{0}, frame_calls{0};
    std::atomic<int> audio_calls{0}, set_frame_rate_arg{-1}, seek_index{-1};
    std::atomic<int64_t> audio_samples_delivered{0};
    std::atomic<int> set_tracer_calls{0}, set_profiler_calls{0};
    std::atomic<LONG> audio_format[3] = {-1, -1, -1};
    std::string opened_path;

    // The tracer and profiler it holds now.
    INolTrace* Tracer() {
        std::lock_guard<std::mutex> g(m_);
        return tracer_.get();
    }
    INolProfile* Profiler() {
        std::lock_guard<std::mutex> g(m_);
        return profiler_.get();
    }

  private:
    // A failure leaves the script's words on the calling thread.
    HRESULT Said(HRESULT hr) const {
        if (FAILED(hr) && s_.words) SetErrorDescription(s_.words);
        return hr;
    }
    // Interleaved samples continue a running counter, so the file content can be checked.
    HRESULT Audio(LONG count, int channels, short* buf) {
        const int call = audio_calls++;
        if (call == s_.audio_fail_at_call) return E_FAIL;
        const int64_t base = audio_samples_delivered.fetch_add(int64_t(count) * channels);
        for (LONG i = 0; i < count * channels; ++i) buf[i] = static_cast<short>((base + i) * 7);
        return S_OK;
    }

    Script s_;
    std::mutex m_;
    ComPtr<INolTrace> tracer_;
    ComPtr<INolProfile> profiler_;
};

// An output writer that keeps the file in memory; Close2 writes its header over the start.
class MemoryWriter final : public ComObject<MemoryWriter, INolExp> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolExp ? static_cast<INolExp*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE Open(BSTR path, LONG pkt_size, LONG alc_size, LONG buf_size, LONG cpu,
                                   LONG thr_priority, LONG decode) override {
        std::lock_guard<std::mutex> g(m_);
        ++opens;
        paths.push_back(BstrToUtf8(path));
        open_args = {pkt_size, alc_size, buf_size, cpu, thr_priority, decode};
        if (FAILED(open_hr)) return open_hr;
        data.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        std::lock_guard<std::mutex> g(m_);
        ++closes;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close2(unsigned char* hdr, LONG size) override {
        std::lock_guard<std::mutex> g(m_);
        ++closes;
        header.assign(hdr, hdr + size);
        if (data.size() < size_t(size)) data.resize(size_t(size));
        std::memcpy(data.data(), hdr, size_t(size));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Allocate(LONG size, unsigned char** pbuf) override {
        std::lock_guard<std::mutex> g(m_);
        *pbuf = nullptr;
        ++allocations;
        // As the file writer: no block larger than its allocation size.
        if (max_allocation > 0 && size > max_allocation) return E_OUTOFMEMORY;
        scratch.assign(size_t(size), 0);
        *pbuf = scratch.data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit(LONG size) override {
        std::lock_guard<std::mutex> g(m_);
        data.insert(data.end(), scratch.begin(), scratch.begin() + size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit2(LONG, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MarkClose() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTracer(INolTrace*) override { return S_OK; }

    std::vector<uint8_t> Data() {
        std::lock_guard<std::mutex> g(m_);
        return data;
    }

    HRESULT open_hr = S_OK;
    LONG max_allocation = 0;  // 0: any size
    int allocations = 0;
    int opens = 0, closes = 0;
    std::vector<std::string> paths;
    std::vector<LONG> open_args;
    std::vector<uint8_t> header;

  private:
    std::mutex m_;
    std::vector<uint8_t> data;
    std::vector<uint8_t> scratch;
};

// Records every event it receives; `during` runs inside each event (once per call).
class RecordingSink final : public ComObject<RecordingSink, _INolServEvents> {
  public:
    struct Gop {
        LONG frames, fields;
        LONGLONG size;
        double cur, avg;
        TimeCode encoded, last;
        double qI, qP, qB;
        LONG closed;
    };

    void* GetInterface(REFIID riid) {
        return riid == DIID__INolServEvents ? static_cast<_INolServEvents*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE Cueing() override { return Add("Cueing"); }
    HRESULT STDMETHODCALLTYPE EncodingStarted(int cur, int total) override {
        std::string e = "EncodingStarted(";
        e += std::to_string(cur);
        e += ',';
        e += std::to_string(total);
        e += ')';
        return Add(e);
    }
    HRESULT STDMETHODCALLTYPE EncodingStopped() override { return Add("EncodingStopped"); }
    HRESULT STDMETHODCALLTYPE GopEncoded(LONG f, LONG fl, LONGLONG size, double cur, double avg,
                                         TimeCode et, TimeCode lt, double qI, double qP, double qB,
                                         LONG closed) override {
        {
            std::lock_guard<std::mutex> g(m_);
            gops.push_back(Gop{f, fl, size, cur, avg, et, lt, qI, qP, qB, closed});
        }
        return Add("GopEncoded");
    }

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(m_);
        return events;
    }
    int Count(const std::string& name) {
        auto e = Events();
        return static_cast<int>(std::count(e.begin(), e.end(), name));
    }
    // Waits until `name` has arrived at least `n` times (false after the time limit).
    bool WaitFor(const std::string& name, int n = 1, int seconds = 30) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(seconds),
                            [&] { return std::count(events.begin(), events.end(), name) >= n; });
    }

    std::function<void()> during;
    HRESULT result = S_OK;
    std::vector<Gop> gops;
    std::atomic<DWORD> last_thread{0};

  private:
    HRESULT Add(const std::string& e) {
        {
            std::lock_guard<std::mutex> g(m_);
            events.push_back(e);
        }
        cv_.notify_all();
        if (during) during();
        return result;
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events;
};

// A tracer that keeps every line with its kind ("E", "W" or "T<level>").
class CaptureTrace final : public ComObject<CaptureTrace, INolTrace> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR s) override { return Add("E", s); }
    HRESULT STDMETHODCALLTYPE Warning(BSTR s) override { return Add("W", s); }
    HRESULT STDMETHODCALLTYPE Trace(int level, BSTR s) override {
        std::string kind = "T";
        kind += std::to_string(level);
        return Add(kind, s);
    }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* l) override {
        *l = 1;
        return S_OK;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(m_);
        return lines;
    }
    bool Has(const std::string& kind, const std::string& text) {
        for (const auto& l : Lines())
            if (l == kind + ":" + text) return true;
        return false;
    }
    bool HasKind(const std::string& kind) {
        for (const auto& l : Lines())
            if (l.rfind(kind + ":", 0) == 0) return true;
        return false;
    }

  private:
    HRESULT Add(const std::string& kind, BSTR s) {
        std::lock_guard<std::mutex> g(m_);
        lines.push_back(kind + ":" + BstrToUtf8(s));
        return S_OK;
    }
    std::mutex m_;
    std::vector<std::string> lines;
};

// A profiler that records the frame-rate index it was told and, in order, the begin and end
// calls of the feed's resizes, conversions and deinterlaces.
class RateProfile final : public ComObject<RateProfile, INolProfile> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolProfile ? static_cast<INolProfile*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE InitProfile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFrameRateIndex(LONG index) override {
        rate_index = index;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FrameRead() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StreamReadBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StreamReadEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DecompressBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DecompressEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBegin() override { return Record("resize+"); }
    HRESULT STDMETHODCALLTYPE ResizeEnd() override { return Record("resize-"); }
    HRESULT STDMETHODCALLTYPE DeinterlaceBegin() override { return Record("deinterlace+"); }
    HRESULT STDMETHODCALLTYPE DeinterlaceEnd() override { return Record("deinterlace-"); }
    HRESULT STDMETHODCALLTYPE ColorSpaceConvertBegin() override { return Record("convert+"); }
    HRESULT STDMETHODCALLTYPE ColorSpaceConvertEnd() override { return Record("convert-"); }
    HRESULT STDMETHODCALLTYPE GetResult(ProfileResult*) override { return S_OK; }
    std::atomic<LONG> rate_index{-1};

    // The recorded calls, separated by spaces.
    std::string Calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }

  private:
    HRESULT Record(const char* what) {
        std::lock_guard<std::mutex> g(m_);
        if (!calls_.empty()) calls_ += ' ';
        calls_ += what;
        return S_OK;
    }
    std::mutex m_;
    std::string calls_;
};

}  // namespace fakes
