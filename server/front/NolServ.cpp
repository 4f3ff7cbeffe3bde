/*
 * Drives the encoding engine for a COM client. Initialize starts the engine; Open turns the
 * client's parameters into the engine's block, binds importer and writers, probes the source,
 * claims the outputs and allocates the frame ring; Run starts the encode thread, Stop signals it,
 * and Close waits for it and closes the importer. Open and Run refuse while an earlier encode
 * thread is still running. The engine works with the one object held in g_singleton, fetches audio
 * through the CallAudio methods and reports progress that the Fire methods pass on to advised
 * sinks.
 */
#include "NolServ.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine_api.h"
#include "engine_params.h"
#include "pcm_header.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "xe_mux.h"

#ifdef NOL_HAVE_UTILS
#include "NolUtils.h"
#endif

#ifndef NOL_VERSION_MAJOR
#define NOL_VERSION_MAJOR 1
#define NOL_VERSION_MINOR 0
#define NOL_VERSION_PATCH 0
#define NOL_VERSION_TWEAK 0
#endif

namespace nol {

namespace {

// Claimed by the first object constructed and given up by that object's destructor. Run may claim
// it later for an object that found it taken at construction.
std::atomic<CNolServ*> g_singleton{nullptr};

constexpr const char* kSettingsKey = "Software\\Orvane\\Veltrane Encoder Lumo";

// Stand-ins for a tracer or profiler that could not be created: every call succeeds and does
// nothing, so that the server never calls through a missing object.
class NullTrace final : public ComObject<NullTrace, INolTrace> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Warning(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Trace(int, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG) override { return S_OK; }
    // The level reads 0 whatever SetTraceLevel was given, since nothing is stored.
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override {
        if (level) *level = 0;
        return S_OK;
    }
};

class NullProfile final : public ComObject<NullProfile, INolProfile> {
  public:
    void* GetInterface(REFIID riid) {
        return riid == IID_INolProfile ? static_cast<INolProfile*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE InitProfile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFrameRateIndex(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FrameRead() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StreamReadBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StreamReadEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DecompressBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DecompressEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeinterlaceBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeinterlaceEnd() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ColorSpaceConvertBegin() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ColorSpaceConvertEnd() override { return S_OK; }
    // The record is cleared rather than left alone, so a client that displays it shows zeros and
    // not leftover memory.
    HRESULT STDMETHODCALLTYPE GetResult(ProfileResult* r) override {
        if (r) *r = ProfileResult{};
        return S_OK;
    }
};

// Holds a new reference to p in dst (the previous one is released).
template <class T>
void Rebind(ComPtr<T>& dst, T* p) {
    // The new reference is taken before the old one is dropped. If p is the object dst already
    // holds, the other order could destroy it in between. A null p simply empties dst.
    if (p) p->AddRef();
    dst.attach(p);
}

// SysStringLen gives 0 for a null BSTR, so a missing name becomes an empty string. Passing the
// length also keeps any text behind an embedded zero.
Bstr CopyBstr(BSTR s) { return Bstr(std::u16string_view(s ? s : u"", SysStringLen(s))); }

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    // vsnprintf writes at most 1023 characters and the terminator, so a longer message loses its
    // end instead of overrunning the buffer.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Copies narrow (UTF-8) text into a fixed UTF-16 field of `capacity` units.
void CopyToU16(char16_t* dst, size_t capacity, const char* text) {
    u16copy(dst, capacity, Utf8ToUtf16(text ? text : ""));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------------------------

CNolServ::CNolServ()
    : param_block_(std::make_unique<engine_param_block>()),
      events_(this, DIID__INolServEvents),
      property_events_(this, IID_IPropertyNotifySink) {
    engine_default_params(param_block_.get());
    nol_default_server_params(&side_);
    side_.ve_src_roi = NolRect{0, 0, 0, 0};
    side_.ve_dst_roi = NolRect{0, 0, 0, 0};

    // The exchange succeeds only while no object holds the slot. A second object is still built
    // without it, and the matter is settled when its Run is called.
    CNolServ* none = nullptr;
    g_singleton.compare_exchange_strong(none, this, std::memory_order_acq_rel);

    for (Slot& s : ring_) {
        // Both slot events reset themselves when a wait is satisfied. filled starts unsignalled
        // and empty starts signalled, so the side that fills a slot can go first and the side that
        // reads it has to wait.
        s.filled = CreateEvent(FALSE, FALSE);
        s.empty = CreateEvent(FALSE, TRUE);
    }
    // This one is manual-reset: once EndPass or OnPassEnd sets it, it stays set for every waiter
    // until it is reset.
    end_event_ = CreateEvent(TRUE, FALSE);

    // The pointer is tested as well as the result code. The Report methods call through tracer_
    // without a null test, so it has to hold some object from here on.
    if (FAILED(CoCreateInstance(CLSID_CNolTrace, nullptr, CLSCTX_ALL, IID_INolTrace,
                                tracer_.put_void())) ||
        !tracer_)
        Rebind<INolTrace>(tracer_, new NullTrace);
    if (FAILED(CoCreateInstance(CLSID_CNolProfile, nullptr, CLSCTX_ALL, IID_INolProfile,
                                profiler_.put_void())) ||
        !profiler_)
        Rebind<INolProfile>(profiler_, new NullProfile);
}

CNolServ::~CNolServ() {
    // A client that releases the server during a run: end the run before anything goes away.
    StopAndJoin();
    SettleRunOutputs(true);
    // The slot is cleared only if this object holds it. Otherwise the exchange fails, self merely
    // receives the current holder, and the other object's claim stands.
    CNolServ* self = this;
    g_singleton.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    // The frame memory is released only after the encode thread has been joined above, and while
    // tracer_ still exists to take the warning.
    if (frames_.allocated() && !frames_.Release())
        ReportWarning(Format("Error at VirtualFree : %x.", GetLastError()));
    if (end_event_) CloseHandle(end_event_);
    for (Slot& s : ring_) {
        if (s.filled) CloseHandle(s.filled);
        if (s.empty) CloseHandle(s.empty);
    }
    events_.UnadviseAll();
    property_events_.UnadviseAll();
}

HRESULT CNolServ::Create(REFIID riid, void** ppv) { return CreateComObject<CNolServ>(riid, ppv); }

CNolServ* CNolServ::Singleton() { return g_singleton.load(std::memory_order_acquire); }

void* CNolServ::GetInterface(REFIID riid) {
    // One pointer answers for both identifiers, which relies on the vtable of INolServ2 beginning
    // with the methods of INolServ.
    if (riid == IID_INolServ || riid == IID_INolServ2) return static_cast<INolServ2*>(this);
    if (riid == IID_INolVinfo) return static_cast<INolVinfo*>(this);
    if (riid == IID_INolPdnFile) return static_cast<INolPdnFile*>(this);
    if (riid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
    if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
        return static_cast<IProvideClassInfo2*>(this);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reporting
// ---------------------------------------------------------------------------------------------

ComPtr<INolTrace> CNolServ::tracer() const {
    // The caller gets its own reference, taken under the lock. The lock is free again before the
    // tracer is called, and a SetTracer in the meantime cannot destroy the object in use.
    std::lock_guard<std::mutex> g(reporters_lock_);
    return tracer_;
}

ComPtr<INolProfile> CNolServ::profiler() const {
    std::lock_guard<std::mutex> g(reporters_lock_);
    return profiler_;
}

void CNolServ::ReportError(const std::string& text) const {
    Bstr b(text);
    tracer()->Error(b.get());
}

void CNolServ::ReportWarning(const std::string& text) const {
    Bstr b(text);
    tracer()->Warning(b.get());
}

void CNolServ::ReportTrace(const std::string& text) const {
    Bstr b(text);
    tracer()->Trace(1, b.get());
}

int CNolServ::TraceAnsi(const char* line) {
    ReportTrace(line ? line : "");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// INolServ
// ---------------------------------------------------------------------------------------------

HRESULT CNolServ::GetVersion(NolVersion* ver) {
    if (!ver) return E_POINTER;
    *ver = NolVersion{};
    ver->versionMS = (ULONG{NOL_VERSION_MAJOR} << 16) | ULONG{NOL_VERSION_MINOR};
    ver->versionLS = (ULONG{NOL_VERSION_PATCH} << 16) | ULONG{NOL_VERSION_TWEAK};
    CopyToU16(ver->name, 64, kProductTitle);
    CopyToU16(ver->sdk_version, 16, engine_version_text());
    CopyToU16(ver->sdk_build_date, 16, engine_build_date());
    CopyToU16(ver->sdk_build_time, 16, engine_build_time());
    return S_OK;
}

HRESULT CNolServ::Initialize(int max_CPU_cnt, int use_SSE2, int thr_priority_video,
                             int thr_priority_audio) {
    // A repeated call succeeds at once and ignores its arguments. New thread priorities or
    // processor limits take effect only after Terminate.
    if (initialized_) return S_OK;
    // Zero-filled so that the test of text[0] below tells whether the engine left a message.
    std::vector<char> text(ENGINE_TEXT_SIZE, '\0');
    if (engine_initialize(text.data(), max_CPU_cnt, use_SSE2, thr_priority_video,
                          thr_priority_audio) != 0) {
        if (text[0]) ReportError(text.data());
        return E_FAIL;
    }
    initialized_ = true;
    return S_OK;
}

HRESULT CNolServ::Terminate() {
    if (initialized_) {
        // The engine's threads must not end under a run: finish it first.
        StopAndJoin();
        SettleRunOutputs(true);
        std::vector<char> text(ENGINE_TEXT_SIZE, '\0');
        // An engine failure is reported but does not change the outcome: initialized_ is cleared
        // and S_OK returned, so a later Initialize starts the engine again.
        if (engine_terminate(text.data()) != 0 && text[0]) ReportError(text.data());
    }
    initialized_ = false;
    return S_OK;
}

HRESULT CNolServ::InitParam(NolParam* p) {
    if (!p) return E_POINTER;
    // The defaults are built apart from the object's own parameter block, which a running pass
    // may be reading.
    nol_init_param(p);
    return S_OK;
}

HRESULT CNolServ::CheckParam(NolParam* p) {
    if (!p) return E_POINTER;
    nol_param_report report;
    // The checker knows nothing of the tracer, so its messages are routed through these two
    // callbacks. They capture this and are used only during the call.
    report.trace = [this](const char* t) { ReportTrace(t); };
    report.error = [this](const char* t) { ReportError(t); };
    return nol_check_param(p, report);
}

// A wait of 0 milliseconds polls the thread without blocking. A thread that has ended but whose
// handle is still open counts as not active.
bool CNolServ::RunActive() const {
    return encode_thread_ && WaitForSingleObject(encode_thread_, 0) == WAIT_TIMEOUT;
}

// True means that no encode thread is left and encode_thread_ is null, so a new run may start. The
// handle is closed only once the thread has ended; a running thread keeps it, because Close and
// StopAndJoin need it for waiting.
bool CNolServ::ReapFinishedRun() {
    if (!encode_thread_) return true;
    if (WaitForSingleObject(encode_thread_, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(encode_thread_);
    encode_thread_ = nullptr;
    return true;
}

// Stop only signals, so the wait that follows is what guarantees the thread is gone. It has no
// time limit and must not be reached from the encode thread, which would wait for itself. A run
// that ends just before the wait does no harm, as the wait then returns at once.
void CNolServ::StopAndJoin() {
    if (!encode_thread_) return;
    if (RunActive()) Stop();
    WaitForSingleObject(encode_thread_, INFINITE);
    CloseHandle(encode_thread_);
    encode_thread_ = nullptr;
}

HRESULT CNolServ::Open(NolParam* p, I32State* i32, BSTR src, BSTR dst00, BSTR dst01, BSTR dst1,
                       INolImp* pImp, INolExp* pExp0, INolExp* pExp1) {
    // A second run must not start under the encode thread of the first.
    if (!ReapFinishedRun()) {
        ReportError("Open: the encoder is running; stop and close the run first.");
        return E_UNEXPECTED;
    }
    if (!initialized_) {
        ReportError("Not initialized.");
        return E_UNEXPECTED;
    }
    if (!p) return E_POINTER;
    // Cleared first and set again only as the last step, so an Open that fails from here on leaves
    // an object that Run refuses.
    opened_ = false;
    SettleRunOutputs(true);

    // This has to come first among the steps: it fills param_block_ and side_, which the checks,
    // the source probing and the buffer allocation below all read.
    HRESULT hr = PrepareParams(p, i32, pExp0 != nullptr, pExp1 != nullptr);
    if (FAILED(hr)) return hr;
    // A multiplexed stream is written through the video output: without it the audio would
    // queue for a multiplexer that never runs.
    if (param_block_->xe_exec_mode != XE_EXEC_MODE_ES && !param_block_->xe_file_enable)
        return OpenRefused(E_INVALIDARG,
                           Format("xe_exec_mode[=%d] multiplexes into the video output: give a "
                                  "video writer and set xe_file_enable",
                                  param_block_->xe_exec_mode));
    ApplyRegistrySwitches();
    {
        std::string why;
        if (FAILED(nol_check_regions(side_, &why))) return OpenRefused(E_INVALIDARG, why);
    }
    {
        std::vector<char> text(ENGINE_TEXT_SIZE, '\0');
        if (engine_check_run(text.data(), param_block_.get()) != 0) {
            ReportError(text.data());
            return E_INVALIDARG;
        }
    }
    hr = BindObjects(pImp, pExp0, pExp1);
    if (FAILED(hr)) return hr;
    hr = OpenSource(src);
    if (FAILED(hr)) return hr;
    KeepOutputNames(*p, dst00, dst01, dst1);
    // Needs both earlier steps: the source name to compare or report with, and the output names
    // stored by KeepOutputNames. From here on a failure goes through Close, which closes the
    // importer and settles the outputs.
    hr = ClaimRunOutputs(src);
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    hr = AllocFrameBuffers();
    if (FAILED(hr)) {
        Close();
        return OpenRefused(hr, Format("the frame buffers for a %dx%d source coded at %dx%d "
                                      "cannot be allocated",
                                      int(source_info_.width), int(source_info_.height),
                                      param_block_->ve_w, param_block_->ve_h));
    }
    opened_ = true;
    return S_OK;
}

HRESULT CNolServ::PrepareParams(NolParam* p, I32State* i32, bool have_writer0, bool have_writer1) {
    // Both blocks start again from defaults, so nothing set for a previous Open carries over into
    // this one. The key-frame choice is reset too, which is why Run2 has to follow Open.
    engine_default_params(param_block_.get());
    nol_default_server_params(&side_);
    use_key_frame_ = false;

    HRESULT hr = CheckParam(p);
    if (FAILED(hr)) return hr;

    // An output without a writer is switched off in the caller's record before the
    // translation, so that the engine's block never asks for a file nobody can write.
    if (!have_writer0) p->xe_file_enable = 0;
    if (!have_writer1) p->ae_file_enable = 0;

    // The table is allocated on the first Open and reused afterwards. The nothrow form turns a
    // shortage of memory into a result code instead of an exception leaving a COM method.
    if (!i32_copy_) i32_copy_.reset(new (std::nothrow) I32State[I32_STATE_TABLE_SIZE]);
    if (!i32_copy_) return E_OUTOFMEMORY;
    std::string why;
    hr = ParamToEngine(p, i32, param_block_.get(), &side_, i32_copy_.get(), &why);
    // A multiplexed stream carries the audio: no audio file of its own is written, and a file
    // at the audio name is never touched.
    if (SUCCEEDED(hr) && param_block_->xe_file_enable &&
        param_block_->xe_exec_mode != XE_EXEC_MODE_ES)
        param_block_->ae_file_enable = 0;
    // The coded height is a multiple of 16.
    if (SUCCEEDED(hr)) hr = nol_round_picture_height(param_block_.get(), &side_, &why);
    if (FAILED(hr) && !why.empty()) ReportError(why);
    return hr;
}

void CNolServ::ApplyRegistrySwitches() {
    // A missing value and a value of 0 both leave the engine's settings alone. 1 ignores the
    // buffer check from the start; any other value, such as 2, selects the after-error setting.
    DWORD ignore_vbv = 0;
    if (RegGetDword(HKEY_CURRENT_USER, kSettingsKey, "IgnoreVBVerror", &ignore_vbv) !=
            ERROR_SUCCESS ||
        ignore_vbv == 0)
        return;
    if (ignore_vbv == 1) {
        param_block_->ve_ignore_vbv = 1;
        ReportTrace("*** Ignores VBV buffer !! ***");
    } else {
        param_block_->ve_ignore_vbv_after_error = 1;
    }
}

HRESULT CNolServ::BindObjects(INolImp* pImp, INolExp* pExp0, INolExp* pExp1) {
    // All three references are replaced before the importer is tested, so objects of an earlier
    // Open are released even when this one is refused. Writers may be null, the importer may not.
    Rebind(importer_, pImp);
    Rebind(writer0_, pExp0);
    Rebind(writer1_, pExp1);
    if (!importer_) {
        ReportError("Open: no importer was given.");
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CNolServ::OpenSource(BSTR src) {
    source_info_ = VideoInfo{};
    // -1 stands for a length that is not known. It stays so if the importer cannot describe itself
    // after its rate has been set.
    declared_frames_ = -1;
    Bstr src_name = CopyBstr(src);
    // A clip list is given without a name of its own.
    std::string src_text = Utf16ToUtf8(std::u16string_view(src_name.view()));
    source_is_list_ = src_text.empty();
    if (source_is_list_) src_text = "the item's clip list";
    source_text_ = src_text;
    // A step that fails names the importer's own cause, not only a code: what it leaves as this
    // thread's error object since its Open.
    SetErrorInfo(0, nullptr);
    // step always names the call about to be made, so the single failure branch below can say
    // which of the three went wrong.
    const char* step = "the importer cannot open the source ";
    HRESULT hr = importer_->Open(src_name.get());
    if (SUCCEEDED(hr)) {
        step = "the importer finds no video in ";
        hr = importer_->OpenVideo();
    }
    if (SUCCEEDED(hr)) {
        step = "the importer gives no video information of ";
        hr = importer_->GetVideoInfo(&source_info_);
    }
    if (FAILED(hr)) {
        Close();
        return ImporterRefused(hr, step + src_text);
    }

    const int frate_index =
        nol_importer_frame_rate_index(param_block_->ve_frate_idx, param_block_->ve_24p_to_60i);
    // Only a run with rate conversion asks the importer for a particular rate. Otherwise the
    // source keeps its own, though the profiler is told the index in both cases.
    if (side_.ve_rate_conv) {
        SetErrorInfo(0, nullptr);
        hr = importer_->SetFrameRate(frate_index);
        if (FAILED(hr)) {
            Close();
            return ImporterRefused(hr,
                                   Format("the importer cannot deliver the source at %s frame/s "
                                          "(frame-rate index %d)",
                                          engine_frate_name(frate_index), frate_index));
        }
    }
    profiler()->SetFrameRateIndex(frate_index);
    // The length the importer declares once its rate is set: a source that ends a whole frame
    // or more before it, while the run still needs pictures, fails the run (SourceEndedEarly).
    VideoInfo now{};
    declared_frames_ = SUCCEEDED(importer_->GetVideoInfo(&now)) ? DeclaredSourceFrames(now) : -1;

    // A source 720 pixels wide needs lines of at least 1440 bytes. The widening to 64 bits keeps
    // the doubled width from overflowing for absurd sizes.
    if (source_info_.width < 32 || source_info_.height < 32 ||
        int64_t{source_info_.step} < 2 * int64_t{source_info_.width})
        return OpenRefused(
            E_INVALIDARG,
            Format("the source frame is %dx%d with lines of %d bytes: sources "
                   "of 32x32 or more, with lines of 2 bytes a pixel or more, "
                   "are encoded",
                   int(source_info_.width), int(source_info_.height), int(source_info_.step)));

    // The source region is clamped to the frame.
    std::string why;
    if (FAILED(nol_clamp_source_region(&side_.ve_src_roi, source_info_, &why))) {
        if (!why.empty()) ReportError(why);
        return E_INVALIDARG;
    }

    // Silence unless the importer has audio.
    SetAudioFromImporter(false);
    // The comparison is with S_OK itself, not SUCCEEDED, so an importer that answers S_FALSE is
    // treated as having no audio and silence is encoded.
    if (importer_->OpenAudio() == S_OK) SetAudioFromImporter(true);
    return S_OK;
}

HRESULT CNolServ::OpenRefused(HRESULT hr, const std::string& what) const {
    // One closing full stop is cut off because a colon and the text of hr follow: "bad region." is
    // reported as "Open: bad region: " and then that text.
    const bool sentence = !what.empty() && what.back() == '.';
    ReportError("Open: " + what.substr(0, what.size() - (sentence ? 1 : 0)) + ": " +
                HresultText(hr));
    return hr;
}

std::string CNolServ::TakeImporterCause() {
    std::string words = TakeErrorDescription();
    while (!words.empty() && (words.back() == '.' || words.back() == ' ')) words.pop_back();
    return words;
}

HRESULT CNolServ::ImporterRefused(HRESULT hr, const std::string& what) const {
    const std::string words = TakeImporterCause();
    // Without words from the importer the text of the result code has to do. Otherwise its own
    // words replace that text, and a full stop is added unless they end in '>'.
    if (words.empty()) return OpenRefused(hr, what);
    ReportError("Open: " + what + ": " + words + (words.back() == '>' ? "" : "."));
    return hr;
}

void CNolServ::KeepOutputNames(const NolParam& p, BSTR dst00, BSTR dst01, BSTR dst1) {
    if (p.xe_file_enable) {
        video_names_[0] = CopyBstr(dst00);
        // With no second name given, both entries hold the first one.
        video_names_[1] = CopyBstr(dst01 ? dst01 : dst00);
    }
    if (p.ae_file_enable) audio_name_ = CopyBstr(dst1);
}

HRESULT CNolServ::Open2(NolParam* p, I32State* i32, BSTR src, BSTR dst00, BSTR dst01, BSTR dst1,
                        INolImp2* pImp, INolExp* pExp0, INolExp* pExp1) {
    return Open(p, i32, src, dst00, dst01, dst1, pImp, pExp0, pExp1);
}

HRESULT CNolServ::AllocFrameBuffers() {
    FrameGeometry g;
    g.ve_w = param_block_->ve_w;
    g.ve_h = param_block_->ve_h;
    g.ve_ofs_lines = param_block_->ve_ofs_lines;
    g.src_y = side_.ve_src_roi.y;
    g.dst_y = side_.ve_dst_roi.y;
    g.src_step = source_info_.step;
    g.src_height = source_info_.height;
    HRESULT hr = frames_.Allocate(g);
    if (FAILED(hr)) return hr;
    // The slots only point into memory owned by frames_, so they have to be set again after each
    // allocation. Clearing status and key_frame removes what an earlier run left in them.
    for (int i = 0; i < kRingSlots; ++i) {
        ring_[i].status = 0;
        ring_[i].key_frame = 0;
        ring_[i].buffer = frames_.ring_buffer(i);
    }
    return S_OK;
}

HRESULT CNolServ::Close() {
    // Unlike StopAndJoin, this does not ask the run to stop; it waits for as long as the encode
    // takes. A client that wants to end early calls Stop first.
    if (encode_thread_) {
        WaitForSingleObject(encode_thread_, INFINITE);
        CloseHandle(encode_thread_);
        encode_thread_ = nullptr;
    }
    if (importer_) importer_->Close();
    SettleRunOutputs(false);
    opened_ = false;
    return S_OK;
}

HRESULT CNolServ::Run() {
    if (!ReapFinishedRun()) {
        ReportError("Run: the encoder is already running.");
        return E_UNEXPECTED;
    }
    if (!initialized_ || !opened_) {
        ReportError("Run: the encoder is not open.");
        return E_UNEXPECTED;
    }
    // The engine takes its frames and raises its events through the process's engine server
    // object only. An object that is not that one would run a pass that never sees its frames
    // and never ends: it takes the engine over when no object holds it, else it is refused.
    CNolServ* none = nullptr;
    // A failed exchange writes the current holder into none. Finding this object there is the
    // normal case, since the constructor usually claimed the slot; any other holder means a
    // refusal.
    if (!g_singleton.compare_exchange_strong(none, this, std::memory_order_acq_rel) &&
        none != this) {
        ReportError("Run: another encoder server object in this process drives the engine.");
        return E_UNEXPECTED;
    }
    // The stop requests of an earlier run are withdrawn before the thread exists. Clearing them
    // after CreateThread could wipe out a Stop that arrived in between.
    stop_flag_ = false;
    client_stop_ = false;
    engine_stop_planning(0);
    DWORD tid = 0;
    encode_thread_ = CreateThread(&CNolServ::EncodeThreadProc, this, 0, &tid);
    if (!encode_thread_) {
        // The error code is saved before reporting, because the calls made to report it may change
        // the thread's last error.
        const DWORD err = GetLastError();
        ReportError(Format("CreateThread failed: %d.", static_cast<int>(err)));
        return HRESULT_FROM_WIN32(err);
    }
    // Processor numbers start at 0, so number 2 is the third processor and exists only when the
    // count is above 2. The setting is a hint to the scheduler, not a binding.
    if (GetSystemProcessorCount() > 2) {
        const DWORD previous = SetThreadIdealProcessor(encode_thread_, 2);
        ReportTrace(Format("imp processor: %d -> 2", static_cast<int>(previous)));
    }
    return S_OK;
}

HRESULT CNolServ::Run2(int use_key_frame) {
    use_key_frame_ = use_key_frame != 0;
    return Run();
}

HRESULT CNolServ::Stop() {
    // client_stop_ is set before stop_flag_, so a thread that sees stop_flag_ with an acquire load
    // also sees that the client asked for it. EndPass alone leaves client_stop_ unchanged, which
    // keeps the two cases apart. Nothing here waits for the thread.
    client_stop_.store(true, std::memory_order_release);
    EndPass();
    return S_OK;
}

void CNolServ::EndPass() {
    stop_flag_.store(true, std::memory_order_release);
    engine_stop_planning(1);
    SetEvent(end_event_);
}

HRESULT CNolServ::SeekVideo(INolImp* p, LONG index) {
    if (!p) return E_POINTER;
    VideoInfo info{};
    HRESULT hr = p->GetVideoInfo(&info);
    if (FAILED(hr)) return hr;
    if (info.width < 1 || info.height < 1) return E_INVALIDARG;
    // The importer may decode a whole frame into the buffer: room for the larger of its line
    // pitch and four bytes a pixel, for every line.
    const uint64_t line =
        std::max<uint64_t>(info.step > 0 ? uint64_t(info.step) : 0, 4 * uint64_t(info.width));
    // A 1920x1080 source with a step of 3840 gets lines of max(3840, 7680) = 7680 bytes, so need
    // is 8,294,400. The 64-bit arithmetic lets the limit below judge the true size.
    const uint64_t need = line * uint64_t(info.height);
    if (need > kMaxFrameBlockBytes) return E_OUTOFMEMORY;
    std::shared_ptr<std::vector<uint8_t>> buffer;
    {
        std::lock_guard<std::mutex> g(seek_lock_);
        // The buffer only grows: a smaller source reuses the larger block, and its old contents
        // are not cleared.
        if (!seek_buffer_ || seek_buffer_->size() < need) {
            // A buffer in use by another call stays alive until that call ends.
            try {
                seek_buffer_ = std::make_shared<std::vector<uint8_t>>(need);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        }
        buffer = seek_buffer_;
    }
    return p->SeekVideo(index, buffer->data());
}

size_t CNolServ::seek_buffer_size() const {
    std::lock_guard<std::mutex> g(seek_lock_);
    return seek_buffer_ ? seek_buffer_->size() : 0;
}

HRESULT CNolServ::SetTracer(INolTrace* p) {
    // Null is accepted and ignored, so the present tracer stays and tracer_ is never emptied by a
    // client.
    if (!p) return S_OK;
    std::lock_guard<std::mutex> g(reporters_lock_);
    Rebind(tracer_, p);
    return S_OK;
}

HRESULT CNolServ::SetProfiler(INolProfile* p) {
    if (!p) return S_OK;
    std::lock_guard<std::mutex> g(reporters_lock_);
    Rebind(profiler_, p);
    return S_OK;
}

HRESULT CNolServ::hasSSE2() {
#ifdef NOL_HAVE_UTILS
    return ::hasSSE2() ? S_OK : S_FALSE;
#else
    return __builtin_cpu_supports("sse2") ? S_OK : S_FALSE;
#endif
}

// INolVinfo: NolServVinfo.cpp. INolPdnFile: NolServPdn.cpp.

// ---------------------------------------------------------------------------------------------
// Connection points and class information
// ---------------------------------------------------------------------------------------------

HRESULT CNolServ::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
    // The count 2 has to match this array, and FindConnectionPoint repeats the list, so a new
    // connection point must be added in both.
    ConnectionPointBase* const points[] = {&property_events_, &events_};
    return EnumConnectionPointsOf(points, 2, ppEnum);
}

HRESULT CNolServ::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
    ConnectionPointBase* const points[] = {&property_events_, &events_};
    return FindConnectionPointIn(points, 2, riid, ppCP);
}

HRESULT CNolServ::GetClassInfo(IUnknown** ppTI) {
    if (ppTI) *ppTI = nullptr;
    return E_NOTIMPL;
}

HRESULT CNolServ::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
    if (!pGUID) return E_POINTER;
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *pGUID = GUID_NULL;
        return E_INVALIDARG;
    }
    *pGUID = DIID__INolServEvents;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Events. Each firing calls every advised sink on a snapshot of the sink list (each held by a
// reference for the call), so sinks may advise or unadvise, even themselves, while it runs.
// The result is S_OK or the last failure a sink returned.
// ---------------------------------------------------------------------------------------------

namespace {

template <class Fn>
HRESULT FireAll(const ConnectionPoint<_INolServEvents>& cp, Fn&& fn) {
    HRESULT result = S_OK;
    cp.Fire([&](_INolServEvents* sink) {
        // A later success does not erase a failure: sinks that return S_OK, E_FAIL and S_OK give
        // E_FAIL. A failing sink does not keep the others from being called.
        const HRESULT hr = fn(sink);
        if (FAILED(hr)) result = hr;
    });
    return result;
}

}  // namespace

HRESULT CNolServ::FireCueing() {
    return FireAll(events_, [](_INolServEvents* s) { return s->Cueing(); });
}

HRESULT CNolServ::FireEncodingStarted(int cur_pass, int total_pass) {
    return FireAll(events_,
                   [&](_INolServEvents* s) { return s->EncodingStarted(cur_pass, total_pass); });
}

HRESULT CNolServ::OnEncodingStarted() {
    return FireEncodingStarted(pass_index_.load(), pass_total_.load());
}

HRESULT CNolServ::FireEncodingStopped() {
    return FireAll(events_, [](_INolServEvents* s) { return s->EncodingStopped(); });
}

// The event is set at the end of every pass, but clients hear of the stop only after the last one.
// pass_index_ counts from 0: with two passes, index 0 gives 1 >= 2 and stays silent, index 1 gives
// 2 >= 2 and fires.
HRESULT CNolServ::OnPassEnd() {
    SetEvent(end_event_);
    if (pass_index_.load() + 1 >= pass_total_.load()) return FireEncodingStopped();
    return S_OK;
}

HRESULT CNolServ::FireGopEncoded(LONG encoded_frames, LONG encoded_fields,
                                 LONGLONG encoded_stream_size, double cur_brate, double avg_brate,
                                 TimeCode encoded_time, TimeCode last_time_code, double qsv_avg_I,
                                 double qsv_avg_P, double qsv_avg_B, LONG closed_GOP) {
    return FireAll(events_, [&](_INolServEvents* s) {
        return s->GopEncoded(encoded_frames, encoded_fields, encoded_stream_size, cur_brate,
                             avg_brate, encoded_time, last_time_code, qsv_avg_I, qsv_avg_P,
                             qsv_avg_B, closed_GOP);
    });
}

// ---------------------------------------------------------------------------------------------
// Audio fetch. The engine reads audio on one thread at a time; the source (importer or silence)
// is chosen by Open and by each pass's format request.
// ---------------------------------------------------------------------------------------------

void CNolServ::SetAudioFromImporter(bool from_importer) {
    // The release store pairs with the acquire load in AudioFromImporter, since the audio may be
    // read on another thread than the one that chose the source.
    audio_from_importer_.store(from_importer, std::memory_order_release);
}

int CNolServ::GetSampleFreq() const { return side_.ae_sample_freq; }

bool CNolServ::AudioFromImporter() const {
    return audio_from_importer_.load(std::memory_order_acquire) && importer_;
}

HRESULT CNolServ::ReadAudioSplit(LONG count, short* left, short* right) {
    return importer_->GetAudio2(count, left, right);
}

HRESULT CNolServ::ReadAudioMono(LONG count, short* buffer) {
    return importer_->GetAudio1(count, buffer);
}

HRESULT CNolServ::ReadAudioPcm(LONG count, short* buffer, int channels) {
    // The two importer calls differ in layout: one channel takes count samples, two take count
    // pairs in the same buffer, so the buffer needs count * channels shorts.
    return channels == 1 ? importer_->GetAudio1(count, buffer)
                         : importer_->GetAudio2i(count, buffer);
}

// A fetch of no samples may come without buffers.
void CNolServ::SilenceSplit(LONG count, short* left, short* right) {
    if (count <= 0) return;
    std::memset(left, 0, sizeof(short) * size_t(count));
    std::memset(right, 0, sizeof(short) * size_t(count));
}

void CNolServ::SilenceMono(LONG count, short* buffer) {
    if (count > 0) std::memset(buffer, 0, sizeof(short) * size_t(count));
}

void CNolServ::SilencePcm(LONG count, short* buffer, int channels) {
    if (count > 0) std::memset(buffer, 0, sizeof(short) * size_t(count) * size_t(channels));
}

HRESULT CNolServ::CallAudioSplit(LONG count, short* left, short* right) {
    // The check stands in front of both sources, so the importer is not handed a negative count,
    // nor a null buffer when samples are wanted.
    if (count < 0 || (count > 0 && (!left || !right))) return E_INVALIDARG;
    if (AudioFromImporter()) return ReadAudioSplit(count, left, right);
    SilenceSplit(count, left, right);
    return S_OK;
}

HRESULT CNolServ::CallAudioMono(LONG count, short* buffer) {
    if (count < 0 || (count > 0 && !buffer)) return E_INVALIDARG;
    if (AudioFromImporter()) return ReadAudioMono(count, buffer);
    SilenceMono(count, buffer);
    return S_OK;
}

HRESULT CNolServ::CallAudioPcm(LONG count, short* buffer) {
    if (count < 0 || (count > 0 && !buffer)) return E_INVALIDARG;
    // Everything but mono is treated as two channels. The header methods below use the same test,
    // and they must agree or the header would misstate the sample layout. A stereo fetch of 1000
    // therefore adds 1000 * 2 * 2 = 4000 bytes to pcm_bytes_.
    const int channels = param_block_->ae_mpg_mode == AE_MPG_MODE_MONO ? 1 : 2;
    HRESULT hr = S_OK;
    if (AudioFromImporter())
        hr = ReadAudioPcm(count, buffer, channels);
    else
        SilencePcm(count, buffer, channels);
    // Only audio that was delivered is counted: the WAVE and AIFF headers describe the samples
    // the file really holds.
    if (SUCCEEDED(hr))
        pcm_bytes_.fetch_add(uint64_t(count) * 2u * uint64_t(channels), std::memory_order_acq_rel);
    return hr;
}

void CNolServ::MakeWavHeader(uint8_t* header) const {
    // The nol:: prefix is needed because the member's name hides the free function. The size comes
    // from the bytes counted so far, so a header describes the whole file only when made after the
    // last fetch.
    nol::MakeWavHeader(header, pcm_bytes(), param_block_->ae_mpg_mode == AE_MPG_MODE_MONO ? 1 : 2,
                       static_cast<uint32_t>(side_.ae_sample_freq));
}

void CNolServ::MakeAiffHeader(uint8_t* header) const {
    nol::MakeAiffHeader(header, pcm_bytes(), param_block_->ae_mpg_mode == AE_MPG_MODE_MONO ? 1 : 2,
                        static_cast<uint32_t>(side_.ae_sample_freq));
}

}  // namespace nol
