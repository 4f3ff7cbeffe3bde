// CNolPrm: the importer through which the encoder reads the editor's rendered frames and sound
// during an export. Everything comes from the running export (`prm`); every call that reaches
// the host holds the export's lock, so frames and sound pulled on different threads never meet
// at the host.
#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "NolImporterMethods.h"
#include "NolPrm.h"
#include "NolUtils.h"
#include "platform/comobj.h"

namespace nolprm {

namespace {

// Serves frames and sound of the running export to the encoder through four COM interfaces. Video
// is read at position_, which GetFrame advances and the seek calls set, while the host itself
// keeps the place in the sound. OpenAudio must come before any sound is read, since it chooses
// stereo or mono in readers_. The three audio readers then share Pull, which fetches float samples
// that they scale and arrange as 16-bit ones.
class CNolPrm final : public ComObject<CNolPrm, INolImp, INolImpEx, INolImpEx2, INolImpEx3> {
  public:
    CNolPrm() {
        // The importer works without a tracer or profiler when they cannot be made.
        CoCreateInstance(CLSID_CNolTrace, nullptr, CLSCTX_INPROC_SERVER, IID_INolTrace,
                         tracer_.put_void());
        CoCreateInstance(CLSID_CNolProfile, nullptr, CLSCTX_INPROC_SERVER, IID_INolProfile,
                         profiler_.put_void());
    }
    // Each interface is a separate base with its own address inside the object, so the casts pick
    // the right one. An unknown id gives null.
    void* GetInterface(REFIID riid) {
        if (riid == IID_INolImp) return static_cast<INolImp*>(this);
        if (riid == IID_INolImpEx) return static_cast<INolImpEx*>(this);
        if (riid == IID_INolImpEx2) return static_cast<INolImpEx2*>(this);
        if (riid == IID_INolImpEx3) return static_cast<INolImpEx3*>(this);
        return nullptr;
    }

    NOL_IMP_METHODS;
    NOL_IMP_EX_METHODS;
    NOL_IMP_EX2_METHODS;
    NOL_IMP_EX3_METHODS;

  private:
    // kNone is the state before OpenAudio and after an unsupported layout, and Pull refuses to
    // read in it.
    enum class Readers { kNone, kStereo, kMono };

    // Said to the tracer, and left as the thread's error object: the failing call's caller
    // takes its cause from there.
    void Error(const char* text) {
        SetErrorDescription(text);
        if (tracer_) {
            Bstr b(text);
            tracer_->Error(b.get());
        }
    }
    HRESULT Render(LONG index, unsigned char* buf, prmhost::RenderedFrameInfo* info) {
        if (profiler_) profiler_->StreamReadBegin();
        // The read is closed in the profiler whatever the result, but only S_OK counts as a frame
        // read.
        const HRESULT hr = prm.RenderFrame(index, buf, info);
        if (profiler_) profiler_->StreamReadEnd();
        if (hr == S_OK && profiler_) profiler_->FrameRead();
        return hr;
    }
    // The next `count` frames of the host's sound as 16-bit samples: `first` gets the mono
    // sound or the left channel, `second` (may be null) the right one. Buffers are reused.
    HRESULT Pull(LONG count);
    // A negative scale multiplies by a power of two: at -15 a sample of 0.5 becomes 16384. Full
    // scale, 1.0, would be 32768 and is held at 32767.
    HRESULT Convert(const std::vector<float>& src, short* dst, LONG count, int scale) {
        ippsConvert_32f16s_Sfs(src.data(), dst, count, ippRndNear, scale);
        return S_OK;
    }

    ComPtr<INolTrace> tracer_;
    ComPtr<INolProfile> profiler_;
    // Index of the frame the next GetFrame will render.
    LONG position_ = 0;
    Readers readers_ = Readers::kNone;
    // Mono sound uses left_ alone. GetAudio1 also overwrites right_ with its stereo sum.
    std::vector<float> left_, right_;
    std::vector<short> temp_left_, temp_right_;
};

HRESULT CNolPrm::Open(BSTR) {
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    position_ = 0;
    return S_OK;
}
// This and the empty methods after it report success and change nothing, so closing does not
// rewind, and the format setters do not alter what is delivered.
HRESULT CNolPrm::Close() { return S_OK; }
HRESULT CNolPrm::OpenVideo() { return S_OK; }
HRESULT CNolPrm::CloseVideo() { return S_OK; }
HRESULT CNolPrm::CloseAudio() { return S_OK; }
HRESULT CNolPrm::SetFrameRate(int) { return S_OK; }
HRESULT CNolPrm::SetPixelFormat(PixelFormat) { return S_OK; }
HRESULT CNolPrm::SetAudioFormat(LONG, LONG, LONG) { return S_OK; }

HRESULT CNolPrm::SetTracer(INolTrace* p) {
    // Null leaves the present tracer in place. The AddRef supplies the reference that attach takes
    // over.
    if (p && p != tracer_.get()) {
        p->AddRef();
        tracer_.attach(p);
    }
    return S_OK;
}
HRESULT CNolPrm::SetProfiler(INolProfile* p) {
    if (p && p != profiler_.get()) {
        p->AddRef();
        profiler_.attach(p);
    }
    return S_OK;
}

HRESULT CNolPrm::GetFileInfo(BSTR, VideoInfo* v, AudioInfo* a) {
    HRESULT hr = GetVideoInfo(v);
    // Only failures stop here. S_FALSE, such as for an export without sound, passes, and the whole
    // call still returns S_OK.
    if (FAILED(hr)) return hr;
    hr = GetAudioInfo(a);
    if (FAILED(hr)) return hr;
    return S_OK;
}

HRESULT CNolPrm::GetVideoInfo(VideoInfo* v) {
    if (!v) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    // With no export running the caller's structure is left as it was.
    if (!prm.Running()) return S_FALSE;
    const prmhost::OutputRecord& out = *prm.output;
    *v = VideoInfo{};
    v->width = out.width;
    v->step = out.width * 4;
    v->height = out.height;
    v->origin = BottomLeft;
    v->format = PF_RGB32;
    // The rate is time base over frame duration: 30000 over 1001 is about 29.97 frames a second.
    v->frate = Frac32u{ULONG(out.time_base), ULONG(out.frame_duration)};
    // Length in seconds as a fraction: 300 frames give 300300 / 30000 = 10.01. Both factors are
    // widened first, so the product does not overflow 32 bits.
    v->duration =
        Frac64u{ULONGLONG(out.frame_duration) * ULONGLONG(prm.Frames()), ULONGLONG(out.time_base)};
    return S_OK;
}

HRESULT CNolPrm::GetFrame(unsigned char* pbuf, LONG* is_key_frame) {
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    prmhost::RenderedFrameInfo info{};
    const HRESULT hr = Render(position_, pbuf, &info);
    // S_FALSE keeps the position. Other results, failures included, move it on by one.
    if (hr != S_FALSE) ++position_;
    // The caller's flag is written only for a rendered frame, and is 1 only when the host sets
    // both marks.
    if (hr == S_OK && is_key_frame) *is_key_frame = (info.key_frame && info.sync_point) ? 1 : 0;
    return hr;
}

HRESULT CNolPrm::RewindVideo() {
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    position_ = 0;
    return S_OK;
}

HRESULT CNolPrm::SeekVideo(LONG index, unsigned char*) {
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    // Nothing is rendered or checked here. The index is used by the next GetFrame.
    position_ = index;
    return S_OK;
}

HRESULT CNolPrm::GetAudioInfo(AudioInfo* a) {
    if (!a) return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    *a = AudioInfo{};
    if (!prm.Running() || !prm.output->audio_enabled) return S_FALSE;
    const prmhost::OutputRecord& out = *prm.output;
    a->channels = out.channel_kind;
    // The 0.1 keeps a rate held as 47999.9999 from being cut to 47999.
    a->samples_per_sec = LONG(out.audio_rate + 0.1);
    const double n = prm.Frames();
    // With video, frames are turned into samples: 300 frames at 1001 / 30000 and 48000 Hz make
    // 480480. Without video, the export's frame count is already taken as the sample count.
    const double length =
        out.video_enabled ? n * out.audio_rate * out.frame_duration / out.time_base + 0.1 : n;
    // Converting a double outside the range of ULONG is undefined, so it is clamped first.
    a->length = ULONG(std::clamp(length, 0.0, double(std::numeric_limits<ULONG>::max())));
    return S_OK;
}

HRESULT CNolPrm::OpenAudio() {
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    // Stereo stands unless the layout says otherwise. It also stays when GetAudioInfo answers
    // S_FALSE, and Pull then checks for itself that an export is running.
    readers_ = Readers::kStereo;
    AudioInfo info{};
    // This takes the export's lock a second time on the same thread, which the recursive mutex
    // allows.
    const HRESULT hr = GetAudioInfo(&info);
    if (FAILED(hr)) return hr;
    if (hr == S_OK && info.channels == prmhost::kChannelsMono) readers_ = Readers::kMono;
    if (hr == S_OK && info.channels == prmhost::kChannelsUnsupported) {
        // Not "no sound": an export that asked for sound must not come out silent.
        readers_ = Readers::kNone;
        Error("The editor's sound channel layout is not supported.");
        return E_FAIL;
    }
    return S_OK;
}

// Fills left_, and right_ for stereo, with the next samples. No position is passed, so successive
// calls read on from where the host stopped.
HRESULT CNolPrm::Pull(LONG count) {
    if (count < 0) return E_INVALIDARG;
    if (readers_ == Readers::kNone || !prm.Running()) return E_UNEXPECTED;
    // Running out of memory becomes a result code, so that no exception leaves a COM method.
    try {
        left_.resize(size_t(count));
        if (readers_ == Readers::kStereo) right_.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // An empty request succeeds without asking the host. The callers return on it too, before
    // touching their buffers.
    if (count == 0) return S_OK;
    // A null second channel goes with mono, where right_ is not sized.
    float* channels[2] = {left_.data(), readers_ == Readers::kStereo ? right_.data() : nullptr};
    if (prm.audio_suite->get_audio(count, channels, prm.compile_id) != 0) return E_FAIL;
    return S_OK;
}

HRESULT CNolPrm::GetAudio1(LONG count, short* pbuf) {
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    const HRESULT hr = Pull(count);
    if (hr != S_OK || count == 0) return hr;
    if (readers_ == Readers::kMono) return Convert(left_, pbuf, count, -15);
    ippsAdd_32f_I(left_.data(), right_.data(), count);
    // right_ now holds the sum, and -14 scales by half as much as -15, which gives the average:
    // 0.5 and 0.25 sum to 0.75, and 0.75 * 16384 = 12288, the same as 0.375 * 32768.
    return Convert(right_, pbuf, count, -14);
}

HRESULT CNolPrm::GetAudio2(LONG count, short* buf_left, short* buf_right) {
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    const HRESULT hr = Pull(count);
    if (hr != S_OK || count == 0) return hr;
    Convert(left_, buf_left, count, -15);
    if (readers_ == Readers::kMono) {
        // Mono fills both buffers with the same converted samples.
        ippsCopy_16s(buf_left, buf_right, count);
        return S_OK;
    }
    return Convert(right_, buf_right, count, -15);
}

// Writes left and right in turn, so buf must hold twice count samples.
HRESULT CNolPrm::GetAudio2i(LONG count, short* buf) {
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    const HRESULT hr = Pull(count);
    if (hr != S_OK || count == 0) return hr;
    try {
        temp_left_.resize(size_t(count));
        if (readers_ == Readers::kStereo) temp_right_.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Convert(left_, temp_left_.data(), count, -15);
    // For mono both halves of each pair come from the left buffer.
    const short* right = temp_left_.data();
    if (readers_ == Readers::kStereo) {
        Convert(right_, temp_right_.data(), count, -15);
        right = temp_right_.data();
    }
    // A complex 16-bit value is two shorts, real then imaginary, so joining the channels as such
    // pairs interleaves them.
    ippsRealToCplx_16s(temp_left_.data(), right, reinterpret_cast<Ipp16sc*>(buf), count);
    return S_OK;
}

HRESULT CNolPrm::RewindAudio() {
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    if (!prm.Running()) return E_UNEXPECTED;
    // Only the sound goes back to its start. The video position is separate and stays.
    return prm.audio_suite->reset_audio(prm.compile_id) == 0 ? S_OK : E_FAIL;
}

HRESULT CNolPrm::SeekAudio(LONG index) {
    // The host can only go back to the start of its sound.
    if (index != 0) {
        Error("The editor's sound can only be read again from its start.");
        return E_INVALIDARG;
    }
    return RewindAudio();
}

HRESULT CNolPrm::GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc, LONG* frame_num) {
    return prm.GetInitialTimeCode(tcd, tc, frame_num);
}
HRESULT CNolPrm::GetFrameCount(LONG* cnt) { return prm.GetFrameCount(cnt); }
HRESULT CNolPrm::TimeToFrame(LONGLONG time, LONG scale, LONG* frame) {
    return prm.TimeToFrame(time, scale, frame);
}
HRESULT CNolPrm::FrameToTime(LONG frame, LONGLONG* time, LONG* scale) {
    return prm.FrameToTime(frame, time, scale);
}
HRESULT CNolPrm::TimeToIndex(LONGLONG time, LONG scale, LONG* frame) {
    // Index and frame number are the same thing here, so both pairs of conversions share the
    // export's functions.
    return prm.TimeToFrame(time, scale, frame);
}
HRESULT CNolPrm::IndexToTime(LONG frame, LONGLONG* time, LONG* scale) {
    return prm.FrameToTime(frame, time, scale);
}

HRESULT CNolPrm::GetFrameByIndex(LONG idx, unsigned char* pbuf, FrameInfo* info) {
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    prmhost::RenderedFrameInfo host{};
    const HRESULT hr = Render(idx, pbuf, &host);
    if (hr == S_FALSE) return hr;
    // Sequential reading goes on after this frame: index 10 makes the next GetFrame render 11.
    // S_FALSE has already returned and leaves the position alone.
    position_ = idx + 1;
    if (hr == S_OK && info) {
        *info = FrameInfo{};
        // Going through an unsigned 32-bit value keeps times above 2147483647 from turning
        // negative when widened.
        info->time = LONGLONG(uint32_t(host.time));
        info->idx = idx;
        info->scale = prm.output->time_base;
        // Counted in units of 1 / scale, like the time base: a frame duration of 1001 held for 2
        // frames gives 2002.
        info->duration = prm.output->frame_duration * host.duration;
    }
    return hr;
}

HRESULT CNolPrm::GetFrameByTime(LONGLONG time, LONG scale, unsigned char* pbuf, FrameInfo* info) {
    std::lock_guard<std::recursive_mutex> g(prm.Lock());
    // This path does not go through Render, so it reports to the profiler itself. It also leaves
    // position_ unchanged.
    if (profiler_) profiler_->StreamReadBegin();
    const HRESULT hr = prm.GetFrameByTime(time, scale, pbuf, info);
    if (profiler_) profiler_->StreamReadEnd();
    if (hr == S_OK && profiler_) profiler_->FrameRead();
    return hr;
}

}  // namespace

HRESULT CreateNolPrm(REFIID riid, void** ppv) { return CreateComObject<CNolPrm>(riid, ppv); }

}  // namespace nolprm
