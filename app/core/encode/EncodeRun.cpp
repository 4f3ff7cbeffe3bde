// EncodeRun.cpp - the encoding dialog's controller.
#include "EncodeRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "Cadence.h"
#include "EncodePrep.h"
#include "NolLumo.h"
#include "NolSrcList.h"
#include "NolUtilities.h"
#include "RunFiles.h"
#include "TraceText.h"
#include "platform/text.h"

namespace lumo {

namespace {

double FrameRateOfIndex(int idx) { return NolFrameRateOfCode(idx); }

std::string Format(const char* fmt, auto... args) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

std::string Number(int64_t v) {
    char16_t buf[64];
    char16_t* end = n2s_s(buf, v, 64);
    return Utf16ToUtf8(std::u16string_view(buf, size_t(end - buf)));
}

std::string Hms(uint64_t seconds) {
    return Format("%02u:%02u:%02u", unsigned(seconds / 3600), unsigned(seconds / 60 % 60),
                  unsigned(seconds % 60));
}

std::string HresultText(HRESULT hr) {
    char16_t buf[256];
    FormatHresult(hr, buf, 256);
    return Utf16ToUtf8(buf);
}

std::u16string Text16(const char16_t* s) { return std::u16string(s ? s : u""); }

Bstr MakeBstr(const std::u16string& s) { return Bstr(s); }

bool Enabled(int flag) { return flag != 0; }

}  // namespace

// ---- the event sink ----

class EncodeRun::Sink final : public ComObject<Sink, _INolServEvents> {
  public:
    explicit Sink(EncodeRun* owner) : owner_(owner) {}
    void* GetInterface(REFIID riid) {
        return riid == DIID__INolServEvents ? static_cast<_INolServEvents*>(this) : nullptr;
    }
    void Detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_ = nullptr;
    }
    HRESULT STDMETHODCALLTYPE Cueing() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EncodingStarted(int cur_pass, int total_pass) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return owner_ ? owner_->EncodingStarted(cur_pass, total_pass) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE EncodingStopped() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return owner_ ? owner_->EncodingStopped() : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GopEncoded(LONG encoded_frames, LONG encoded_fields,
                                         LONGLONG encoded_stream_size, double cur_brate,
                                         double avg_brate, TimeCode, TimeCode last_time_code,
                                         double qsv_avg_I, double qsv_avg_P, double qsv_avg_B,
                                         LONG closed_GOP) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return owner_ ? owner_->GopEncoded(encoded_frames, encoded_fields, encoded_stream_size,
                                           cur_brate, avg_brate, last_time_code, qsv_avg_I,
                                           qsv_avg_P, qsv_avg_B, closed_GOP)
                      : S_OK;
    }

  private:
    std::mutex mutex_;
    EncodeRun* owner_;
};

// ---- ring slots ----

namespace {
uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}
double Real(uint64_t u) {
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}
}  // namespace

void EncodeRun::Slot::Store(const Figures& f) {
    const uint32_t s = seq.load(std::memory_order_relaxed);
    seq.store(s + 1, std::memory_order_relaxed);
    const uint64_t w[12] = {
        Bits(f.cur_brate),  Bits(f.avg_brate),       Bits(f.q_i),      Bits(f.q_p),
        Bits(f.q_b),        uint64_t(f.stream_size), f.last_tc,        uint32_t(f.frames),
        uint32_t(f.fields), uint32_t(f.closed_gop),  uint32_t(f.pass), uint32_t(f.total_work)};
    // Each word a release: a reader that sees it also sees the odd count stored before it.
    for (size_t i = 0; i < words.size(); ++i) words[i].store(w[i], std::memory_order_release);
    seq.store(s + 2, std::memory_order_release);
}

EncodeRun::Figures EncodeRun::Slot::Load() const {
    uint64_t w[12];
    for (int attempt = 0;; ++attempt) {
        const uint32_t s1 = seq.load(std::memory_order_acquire);
        for (size_t i = 0; i < words.size(); ++i) w[i] = words[i].load(std::memory_order_acquire);
        const uint32_t s2 = seq.load(std::memory_order_relaxed);
        // A slot rewritten while read holds newer figures: take them on the next try.
        if ((s1 == s2 && (s1 & 1) == 0) || attempt >= 64) break;
    }
    return Figures{Real(w[0]),    Real(w[1]),    Real(w[2]),     Real(w[3]),
                   Real(w[4]),    int64_t(w[5]), uint32_t(w[6]), int32_t(w[7]),
                   int32_t(w[8]), int32_t(w[9]), int32_t(w[10]), int32_t(w[11])};
}

// ---- construction ----

EncodeRun::EncodeRun(JobItem& item, int use_key_frame, EncodeServices services)
    : item_(item),
      use_key_frame_(use_key_frame),
      services_(std::move(services)),
      alive_(std::make_shared<EncodeRun*>(this)) {}

EncodeRun::~EncodeRun() {
    Destroy();
    alive_.reset();
}

void EncodeRun::PostStep(std::function<void()> step) {
    std::weak_ptr<EncodeRun*> alive = alive_;
    auto guarded = [alive, step = std::move(step)] {
        if (alive.lock()) step();
    };
    if (services_.post)
        services_.post->Post(std::move(guarded));
    else
        guarded();
}

// ---- GUI thread ----

void EncodeRun::Start() {
    if (!Enabled(item_.xe_file_enable) && !Enabled(item_.vi_file_enable) &&
        !Enabled(item_.ve_i32_file_enable) && !Enabled(item_.ae_file_enable))
        return End(0);
    ring_counter_ = 0;
    coded_frames_ = 0;
    coded_fields_ = 0;
    last_progress_tick_ = 0;
    progress_shown_ = false;
    cur_pass_ = -1;
    total_passes_ = 1;
    result_ = IDOK;
    SetBar(encode_id::kPassBar, 0);
    SetBar(encode_id::kTotalBar, 0);
    cancel_enabled_ = false;
    visibility_ = kShow;
    item_frames_ = int32_t(ItemFrameCount(item_));
    frame_rate_ = FrameRateOfIndex(item_.ve_frate_idx);
    if (!services_.serv || FAILED(services_.serv->CheckParam(&item_))) return End(IDCANCEL);

    std::vector<SourceClip>* clips = item_.Clips();
    // An item that cannot give a picture is refused, never written as an empty stream.
    const std::string title = Utf16ToUtf8(Text16(item_.title));
    if (!clips || clips->empty()) {
        Error("The item \"" + title + "\" has no clip to encode.");
        return End(IDCANCEL);
    }
    // A clip whose file was replaced by a shorter one since the clip was made is refused before
    // anything is written: its pictures would end early while its sound ran to the clip's end.
    const auto file_short = [this](const SourceClip& clip) -> std::string {
        INolImp* imp = nullptr;
        if (!services_.create_importer || FAILED(services_.create_importer(clip.vid.guid, &imp)))
            return {};
        const ComPtr<INolImp> held = ComPtr<INolImp>::Attach(imp);
        return ClipFileShortfall(clip, held.get());
    };
    for (size_t i = 0; i < clips->size(); ++i) {
        const SourceClip& clip = (*clips)[i];
        std::string why = ClipFault(clip);
        if (why.empty()) why = file_short(clip);
        if (!why.empty()) {
            Error("The item \"" + title + "\" cannot be encoded: clip " + std::to_string(i + 1) +
                  " (" + Utf16ToUtf8(Text16(clip.vid.path)) + ") " + why + ".");
            return End(IDCANCEL);
        }
    }
    if (clips->size() == 1 && clips->front().aud.path[0] == 0 && clips->front().vid.in_p == 0) {
        const SourceClip& clip = clips->front();
        INolImp* imp = nullptr;
        if (!services_.create_importer || FAILED(services_.create_importer(clip.vid.guid, &imp)) ||
            !imp) {
            Error("No importer of class " + GuidToString(clip.vid.guid) + " can read " +
                  Utf16ToUtf8(Text16(clip.vid.path)) + ".");
            return End(IDCANCEL);
        }
        direct_importer_.attach(imp);
        if (FAILED(StartEncode(imp, Text16(clip.vid.path)))) return End(IDCANCEL);
        return;
    }
    // Each clip's importers are created only when the list opens: a class that is not registered
    // (or a list line that named none) is refused here with its clip, not as a bare failure.
    if (services_.importer_registered) {
        std::vector<GUID> known;
        for (size_t i = 0; i < clips->size(); ++i) {
            const SourceClip& clip = (*clips)[i];
            const bool separate_audio = clip.aud.path[0] != 0;
            for (const GUID* guid : {&clip.vid.guid, separate_audio ? &clip.aud.guid : nullptr}) {
                if (!guid || std::find(known.begin(), known.end(), *guid) != known.end()) continue;
                if (services_.importer_registered(*guid)) {
                    known.push_back(*guid);
                    continue;
                }
                const bool audio = guid == &clip.aud.guid;
                const std::string path = Utf16ToUtf8(Text16(audio ? clip.aud.path : clip.vid.path));
                const std::string cause = *guid == GUID{}
                                              ? "names no importer class"
                                              : "names the importer class " + GuidToString(*guid) +
                                                    ", which is not registered";
                Error("The item \"" + title + "\" cannot be encoded: clip " +
                      std::to_string(i + 1) + (audio ? " (audio " : " (") + path + ") " + cause +
                      ".");
                return End(IDCANCEL);
            }
        }
    }
    INolImp* list = nullptr;
    if (!item_.src_list ||
        FAILED(item_.src_list->QueryInterface(IID_INolImp, reinterpret_cast<void**>(&list))))
        return End(IDCANCEL);
    ComPtr<INolImp> list_ref = ComPtr<INolImp>::Attach(list);
    if (FAILED(StartEncode(list, u""))) return End(IDCANCEL);
}

namespace {

// The server's and the importer's tracer while the server opens a run. The errors of the
// opening are held until it has ended: a failed opening is said once, by its last error (the
// server's refusal, which names the source and the importer's own words); the errors before it,
// its causes, go to the log only. An opening that succeeds says what it held as it was said.
class OpeningTrace final : public ComObject<OpeningTrace, INolTrace> {
  public:
    explicit OpeningTrace(INolTrace* target) : target_(target) {}
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
    }
    // The opening has ended (`failed` or not): what was held is said.
    void Say(bool failed) {
        std::vector<Bstr> held;
        {
            std::lock_guard<std::mutex> g(mutex_);
            held.swap(held_);
        }
        for (size_t i = 0; i < held.size(); ++i) {
            if (failed && i + 1 < held.size())
                target_->Trace(1, held[i].get());
            else
                target_->Error(held[i].get());
        }
    }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR target) override { return target_->OpenFile(target); }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return target_->CloseFile(); }
    HRESULT STDMETHODCALLTYPE Error(BSTR text) override {
        std::lock_guard<std::mutex> g(mutex_);
        held_.emplace_back(std::u16string_view(text ? text : u"", SysStringLen(text)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Warning(BSTR text) override { return target_->Warning(text); }
    HRESULT STDMETHODCALLTYPE Trace(int level, BSTR text) override {
        return target_->Trace(level, text);
    }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG level) override {
        return target_->SetTraceLevel(level);
    }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override {
        return target_->GetTraceLevel(level);
    }

  private:
    ComPtr<INolTrace> target_;
    std::mutex mutex_;
    std::vector<Bstr> held_;
};

}  // namespace

HRESULT EncodeRun::OpenServer(NolParam* param, I32State* i32, BSTR src, BSTR dst00, BSTR dst01,
                              BSTR dst1, INolImp* importer, INolExp* exp0, INolExp* exp1) {
    if (!services_.log)
        return services_.serv->Open(param, i32, src, dst00, dst01, dst1, importer, exp0, exp1);
    const ComPtr<OpeningTrace> opening = MakeComObject<OpeningTrace>(services_.log);
    // The importer's errors of the opening are held with the server's: the server's refusal
    // names the importer's cause, and says it once.
    services_.serv->SetTracer(opening.get());
    if (importer) importer->SetTracer(opening.get());
    const HRESULT hr =
        services_.serv->Open(param, i32, src, dst00, dst01, dst1, importer, exp0, exp1);
    if (importer) importer->SetTracer(services_.log);
    services_.serv->SetTracer(services_.log);
    opening->Say(FAILED(hr));
    return hr;
}

HRESULT EncodeRun::StartEncode(INolImp* importer, const std::u16string& source) {
    importer->SetTracer(services_.log);
    importer->SetProfiler(services_.prof);
    if (services_.prof) services_.prof->InitProfile();
    Hook();
    start_tick_ = Now();
    PrepareEncodeParams(item_, services_.log);
    LogBlock(direct_importer_.get() != nullptr, source);

    PixelFormat format = services_.yuy2 ? PF_YUY2 : PF_RGB24;
    const NolRect& dst = item_.ve_dst_roi;
    if (item_.ve_interpolation > 4 && (dst.w != item_.ve_w || dst.h != item_.ve_h))
        format = PF_RGB24;
    importer->SetPixelFormat(format);

    Bstr src = MakeBstr(source);
    Bstr dst00 = MakeBstr(Text16(item_.vid_file0));
    Bstr dst01 = MakeBstr(Text16(item_.vid_file1));
    HRESULT hr;
    const bool audio_file = WritesAudioFile(item_);
    const uint64_t errors_before_open = services_.error_count ? services_.error_count() : 0;
    // The other outputs as they stand before the run: a WAVE/AIFF file written ahead follows
    // what a stop leaves of them.
    others_before_ = OtherOutputsNow();
    // Every output is looked at now, before anything of the run is written: a claim taken later
    // (the video's, after the WAVE file written ahead) replaces only the file as it was now.
    start_looks_ = LookAtOutputs(item_);
    if (Enabled(item_.ae_file_enable) && !audio_file) {
        // The audio goes into the multiplexed stream: the item has no audio file of its own,
        // and a file at its name is never touched.
        Trace(1, "The audio goes into the multiplexed stream <" + Utf16ToUtf8(item_.vid_file0) +
                     ">: no separate audio file is written; <" + Utf16ToUtf8(item_.aud_file) +
                     "> is left as it is.");
        item_.ae_file_enable = 0;
        hr = OpenServer(&item_, item_.ve_i32.Full(), src.get(), dst00.get(), dst01.get(), nullptr,
                        importer, services_.exp0, nullptr);
        item_.ae_file_enable = 1;
    } else if (audio_file && (item_.ae_exec_mode == 2 || item_.ae_exec_mode == 3)) {
        const bool other_output = Enabled(item_.xe_file_enable) || Enabled(item_.vi_file_enable) ||
                                  Enabled(item_.ve_i32_file_enable);
        // The outputs that follow are checked before the audio is written ahead of them: one
        // that cannot be written (a folder at its name, an input, busy in another run) ends
        // the item before anything is written, said once.
        if (other_output && services_.outputs_refused) {
            const std::string why = services_.outputs_refused(item_);
            if (!why.empty()) {
                Error(why);
                return E_ACCESSDENIED;
            }
        }
        // Followed by other outputs, a complete audio file replaces an earlier one only once
        // they have succeeded too.
        const AudioOutEnd audio =
            services_.audio_out ? services_.audio_out(item_, other_output ? &audio_claim_ : nullptr)
                                : AudioOutEnd::kFailed;
        if (!other_output) {
            // Only the audio file: done is success, stopped and failed are not.
            End(audio == AudioOutEnd::kDone ? IDOK : IDCANCEL);
            return S_OK;
        }
        // A stopped or failed audio file ends the job before any video is written.
        if (audio != AudioOutEnd::kDone) return E_ABORT;
        item_.ae_file_enable = 0;
        hr = OpenServer(&item_, item_.ve_i32.Full(), src.get(), dst00.get(), dst01.get(), nullptr,
                        importer, services_.exp0, nullptr);
        item_.ae_file_enable = 1;
    } else if (audio_file) {
        Bstr aud = MakeBstr(Text16(item_.aud_file));
        hr = OpenServer(&item_, item_.ve_i32.Full(), src.get(), dst00.get(), dst01.get(), aud.get(),
                        importer, services_.exp0, services_.exp1);
    } else {
        hr = OpenServer(&item_, item_.ve_i32.Full(), src.get(), dst00.get(), dst01.get(), nullptr,
                        importer, services_.exp0, nullptr);
    }
    item_.ve_i32.Trim();  // the server holds its own copy
    if (FAILED(hr)) {
        // A failure the server has said in words (an output that is a folder, ...) is not
        // said again by its code.
        const uint64_t errors = services_.error_count ? services_.error_count() : 0;
        if (!services_.error_count || errors == errors_before_open)
            Error(Format("Open failed (%s)", HresultText(hr).c_str()));
        return hr;
    }
    opened_ = true;
    errors_at_start_ = services_.error_count ? services_.error_count() : 0;
    hr = services_.serv->Run2(use_key_frame_);
    if (FAILED(hr)) {
        // Said in words by the server already, it is not said again by its code.
        if (!services_.error_count || services_.error_count() == errors_at_start_)
            Error(Format("Encoding failed (%s)", HresultText(hr).c_str()));
        services_.serv->Close();
        opened_ = false;
        return hr;
    }
    return S_OK;
}

void EncodeRun::LogBlock(bool direct, const std::u16string& source) {
    if (direct) {
        Trace(1, "> Input file");
        Trace(1, Format(">> Video file: %s", Utf16ToUtf8(source).c_str()));
    } else {
        Trace(1, "> Input file(s)");
        if (std::vector<SourceClip>* clips = item_.Clips()) {
            int i = 1;
            for (const SourceClip& clip : *clips) {
                if (clip.vid.path[0])
                    Trace(1,
                          Format(">> Video file #%d: %s", i, Utf16ToUtf8(clip.vid.path).c_str()));
                if (clip.aud.path[0])
                    Trace(1,
                          Format(">> Audio file #%d: %s", i, Utf16ToUtf8(clip.aud.path).c_str()));
                ++i;
            }
        }
    }
    Trace(1, "\n> Output file(s)");
    if (Enabled(item_.xe_file_enable)) {
        Trace(1, ">> Video file #1: " + Utf16ToUtf8(item_.vid_file0));
        // The second name only when it is another file: one file is named once.
        if (item_.vid_file1[0] && std::u16string_view(item_.vid_file1) != item_.vid_file0)
            Trace(1, ">> Video file #2: " + Utf16ToUtf8(item_.vid_file1));
    }
    if (Enabled(item_.vi_file_enable)) Trace(1, ">> Vaf file: " + Utf16ToUtf8(item_.vi_filename));
    if (Enabled(item_.ve_i32_file_enable))
        Trace(1, ">> I32 file: " + Utf16ToUtf8(item_.ve_i32_filename));
    if (WritesAudioFile(item_)) Trace(1, ">> Audio file: " + Utf16ToUtf8(item_.aud_file));
    Trace(1, "");
    if (Enabled(item_.xe_file_enable))
        SetText(encode_id::kOutputName, Utf16ToUtf8(item_.vid_file0));
    else if (Enabled(item_.vi_file_enable))
        SetText(encode_id::kOutputName, Utf16ToUtf8(item_.vi_filename));
    else if (Enabled(item_.ve_i32_file_enable))
        SetText(encode_id::kOutputName, Utf16ToUtf8(item_.ve_i32_filename));
    else if (WritesAudioFile(item_))
        SetText(encode_id::kOutputName, Utf16ToUtf8(item_.aud_file));
}

void EncodeRun::Cancel() {
    if (ended_) return;
    result_ = IDCANCEL;
    cancelled_ = true;
    if (opened_ && services_.serv) services_.serv->Stop();
}

void EncodeRun::TrayClick() { ShowWindows(visibility_ ^ kShow); }

void EncodeRun::ShowWindows(int show) {
    visibility_ = show;
    if (on_change) on_change(-1);
}

void EncodeRun::Destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    RestoreFrameRate(item_);
    Unhook();
}

void EncodeRun::Hook() {
    if (hooked_ || !services_.serv) return;
    sink_ = MakeComObject<Sink>(this);
    ComPtr<IConnectionPointContainer> cpc;
    ComPtr<IConnectionPoint> cp;
    if (SUCCEEDED(services_.serv->QueryInterface(IID_IConnectionPointContainer, cpc.put_void())) &&
        SUCCEEDED(cpc->FindConnectionPoint(DIID__INolServEvents, cp.put())) &&
        SUCCEEDED(cp->Advise(static_cast<_INolServEvents*>(sink_.get()), &cookie_)))
        hooked_ = true;
}

void EncodeRun::Unhook() {
    if (sink_) sink_->Detach();
    if (!hooked_) return;
    hooked_ = false;
    ComPtr<IConnectionPointContainer> cpc;
    ComPtr<IConnectionPoint> cp;
    if (SUCCEEDED(services_.serv->QueryInterface(IID_IConnectionPointContainer, cpc.put_void())) &&
        SUCCEEDED(cpc->FindConnectionPoint(DIID__INolServEvents, cp.put())))
        cp->Unadvise(cookie_);
}

// ---- engine threads ----

HRESULT EncodeRun::EncodingStarted(int cur_pass, int total_pass) {
    if (cur_pass_.load() == cur_pass) return S_OK;
    cur_pass_ = cur_pass;
    total_passes_ = total_pass;
    total_work_ = int32_t(int64_t(total_pass) * item_frames_);
    PostStep([this, cur_pass, total_pass] { OnStarted(cur_pass, total_pass); });
    return S_OK;
}

HRESULT EncodeRun::GopEncoded(LONG encoded_frames, LONG encoded_fields,
                              LONGLONG encoded_stream_size, double cur_brate, double avg_brate,
                              TimeCode last_time_code, double qsv_avg_I, double qsv_avg_P,
                              double qsv_avg_B, LONG closed_GOP) {
    Trace(3, Format("%d (%d): cur %.2f, avg %.2f, I %.2f, P %.2f, B %.2f (%s)", int(encoded_frames),
                    int(encoded_fields), cur_brate, avg_brate, qsv_avg_I, qsv_avg_P, qsv_avg_B,
                    closed_GOP ? "closed" : "open"));
    // Every report is kept, shown or not: the last one of a pass counts what its stream holds.
    coded_frames_.store(int32_t(encoded_frames), std::memory_order_relaxed);
    coded_fields_.store(int32_t(encoded_fields), std::memory_order_relaxed);
    if (encoded_frames == 0) return S_OK;
    const uint32_t now = Now();
    if (uint32_t(now - last_progress_tick_.load(std::memory_order_relaxed)) < 1000 &&
        encoded_frames < item_frames_)
        return S_OK;
    // One posted message a second, however late the GUI thread handles it.
    last_progress_tick_.store(now, std::memory_order_relaxed);
    const uint32_t n = ring_counter_.fetch_add(1);
    const int slot = int(n & (kRingSlots - 1));
    ring_[slot].Store(Figures{cur_brate, avg_brate, qsv_avg_I, qsv_avg_P, qsv_avg_B,
                              int64_t(encoded_stream_size), TimeCodeToWord(last_time_code),
                              int32_t(encoded_frames), int32_t(encoded_fields), int32_t(closed_GOP),
                              cur_pass_.load(), total_work_.load()});
    PostStep([this, slot] { OnProgress(slot); });
    return S_OK;
}

HRESULT EncodeRun::EncodingStopped() {
    PostStep([this] { OnStopped(); });
    return S_OK;
}

// ---- GUI thread, posted ----

void EncodeRun::OnStarted(int cur_pass, int total_pass) {
    SetText(encode_id::kTotalFrames, Number(int64_t(total_pass) * item_frames_));
    SetText(encode_id::kPassLabel, Format("%d/%d", cur_pass + 1, total_pass));
    Trace(1, Format(">> Encoding started at %s (%d/%d)",
                    services_.local_time ? services_.local_time().c_str() : "", cur_pass + 1,
                    total_pass));
    if (Enabled(item_.xe_file_enable)) {
        const int b = total_pass - item_.ve_VBR_pass;
        const bool second = cur_pass >= b && ((cur_pass + b) & 1) != 0;
        const std::string name = Utf16ToUtf8(second ? item_.vid_file1 : item_.vid_file0);
        SetText(encode_id::kOutputName, name);
        if (std::find(video_written_.begin(), video_written_.end(), name) == video_written_.end())
            video_written_.push_back(name);
    }
}

void EncodeRun::OnProgress(int slot) {
    const Figures f = ring_[slot].Load();
    const uint32_t now = Now();
    last_progress_tick_.store(now, std::memory_order_relaxed);
    const uint64_t elapsed = uint32_t(now - start_tick_);
    SetText(encode_id::kEncodedFrames, Number(f.frames));
    SetText(encode_id::kEncodedFields, Number(f.fields));
    SetText(encode_id::kElapsed, Hms(elapsed / 1000));
    const bool film = item_.ve_24p_to_60i != 0;
    const int64_t pass = f.pass < 0 ? 0 : f.pass;
    const int64_t done = int64_t(item_frames_) * pass + (film ? f.frames : f.fields / 2);
    const int64_t remaining = int64_t(f.total_work) - done;
    if (done > 0 && remaining >= 0)
        SetText(encode_id::kTimeLeft,
                Hms(uint64_t(elapsed * uint64_t(remaining) / (uint64_t(done) * 1000))));
    SetText(encode_id::kFileSize, Number(f.stream_size >> 10));
    SetText(encode_id::kQuantI, Format("%4.2f", f.q_i));
    SetText(encode_id::kQuantP, Format("%4.2f", f.q_p));
    SetText(encode_id::kQuantB, Format("%4.2f", f.q_b));
    SetText(encode_id::kCurrentRate, Format("%4.2f", f.cur_brate));
    SetText(encode_id::kAverageRate, Format("%4.2f", f.avg_brate));
    if (elapsed > 0)
        SetText(encode_id::kSpeed,
                Format("%4.2f", double(done) * 1000.0 / (double(elapsed) * frame_rate_)));
    if (item_frames_ > 0)
        SetBar(encode_id::kPassBar, int(film ? int64_t(f.frames) * 100 / item_frames_
                                             : int64_t(f.fields) * 50 / item_frames_));
    const unsigned percent = f.total_work > 0 ? unsigned(done * 100 / f.total_work) : 0;
    caption_ = Format("%u %%", percent);
    tray_tip_ = caption_.substr(0, 127);
    if (on_change) on_change(0);
    SetBar(encode_id::kTotalBar, int(percent));
    SetText(encode_id::kGopState, f.closed_gop ? "Closed" : "Open");
    if (!progress_shown_) {
        progress_shown_ = true;
        cancel_enabled_ = true;
        if (on_change) on_change(IDCANCEL);
    }
}

void EncodeRun::OnStopped() {
    // A box this says runs the GUI thread's loop: a stop posted again meanwhile is this one.
    if (ended_ || stopping_) return;
    stopping_ = true;
    Trace(1, ">> Encoding stopped at " +
                 (services_.local_time ? services_.local_time() : std::string()));
    if (visibility_ != kShow) ShowWindows(kShow);
    if (item_.ve_i32_pulldown) {
        Trace(1, "Getting pulldown list...");
        int modified = 0;
        if (services_.pdn) services_.pdn->I32GetResult(item_.ve_i32.Full(), &modified);
        GetCadence(item_, services_.log);
    }
    if (services_.serv) services_.serv->Close();
    opened_ = false;
    // A run during which the server reported an error has failed.
    const uint64_t errors = services_.error_count ? services_.error_count() : 0;
    if (errors != errors_at_start_) result_ = IDCANCEL;
    if (result_ == IDOK && !cancelled_) FinishSvcdStream();
    if (cancelled_ && errors == errors_at_start_) TellKeptPrefixes();
    if (result_ == IDOK && services_.prof) {
        ProfileResult r{};
        if (SUCCEEDED(services_.prof->GetResult(&r))) ReportPerformance(r);
    }
    End(result_);
}

void EncodeRun::FinishSvcdStream() {
    if (!Enabled(item_.xe_file_enable) || item_.xe_exec_mode != XE_EXEC_MODE_SVCD ||
        !services_.serv)
        return;
    // The scan information of the stream's I pictures is written now that the whole stream
    // exists; only then does the stream take its name. Until it has, the item is not done.
    const HRESULT hr = services_.serv->FinalizeSVCD();
    if (SUCCEEDED(hr)) return;
    Error(Format("The SVCD stream <%s> could not be finished (%s): it was not put in place.",
                 Utf16ToUtf8(item_.vid_file0).c_str(), HresultText(hr).c_str()));
    result_ = IDCANCEL;
}

void EncodeRun::ReportPerformance(const ProfileResult& r) {
    if (r.frame_count <= 0) return;
    const double k = r.total_time / 100;
    const double fps = r.frame_rate > 0 ? r.frame_rate : 1.0;
    Trace(1,
          Format("\n>>>> Performance <<<<\n Source : %8.3f seconds (%ld frames)\n Elapsed: %8.3f "
                 "seconds\n---------------------------------------------------\n >> File "
                 "reading               %8.3f %8.3f %%\n >> Decoding                   %8.3f "
                 "%8.3f %%\n >> Resizing                   %8.3f %8.3f %%\n >> Deinterlacing  "
                 "            %8.3f %8.3f %%\n >> RGB -> YUY2                %8.3f %8.3f "
                 "%%\n---------------------------------------------------\n >> MPEG encoding  "
                 "            %8.3f %8.3f %%\n",
                 r.frame_count / fps, long(r.frame_count), r.total_time, r.stream_read_rate * k,
                 r.stream_read_rate, r.decompress_rate * k, r.decompress_rate, r.resize_rate * k,
                 r.resize_rate, r.deinterlace_rate * k, r.deinterlace_rate,
                 r.color_space_convert_rate * k, r.color_space_convert_rate, r.encode_rate * k,
                 r.encode_rate));
}

EncodeRun::OutputState EncodeRun::OtherOutputsNow() const {
    std::vector<std::string> names;
    if (Enabled(item_.xe_file_enable)) {
        names.push_back(Utf16ToUtf8(item_.vid_file0));
        names.push_back(Utf16ToUtf8(item_.vid_file1));
    }
    if (Enabled(item_.vi_file_enable)) names.push_back(Utf16ToUtf8(item_.vi_filename));
    if (Enabled(item_.ve_i32_file_enable)) names.push_back(Utf16ToUtf8(item_.ve_i32_filename));
    OutputState state;
    state.files = FilesAt(names);
    state.audio_existed = FilesAt({Utf16ToUtf8(item_.aud_file)}).front().second != 0;
    return state;
}

int EncodeRun::SettleAudioFile(int code) {
    if (!audio_claim_) return code;
    const std::shared_ptr<HeldOutput> claim = std::move(audio_claim_);
    std::string text;
    if (code == IDOK) {
        if (!claim->Commit(&text)) {
            Error(text);
            return IDCANCEL;
        }
    } else if (cancelled_) {
        // The audio file is complete, the rest of the item is not. It takes its name only
        // beside what the stop kept of the other outputs under theirs (an earlier audio file
        // stays as it was); when the stop left none of them, it stays apart as well.
        const std::string path = Utf16ToUtf8(item_.aud_file);
        if (OtherOutputsNow() == others_before_) {
            claim->Abandon();
            const std::string part = KeptApartIn(path);
            Note(
                "The encode was stopped before its other outputs took their names: the audio "
                "file written ahead is kept in <" +
                (part.empty() ? path + ".part" : part) + ">; <" + path + "> was " +
                (others_before_.audio_existed ? "left as it was." : "not made."));
        } else if (!claim->Stop(&text)) {
            Error(text);
        } else if (!text.empty()) {
            Note(text);
        } else {
            Note("The encode was stopped: the audio file written ahead is complete and kept as <" +
                 path + ">.");
        }
    } else {
        text = claim->Abandon();
        if (!text.empty()) Error(text);
    }
    return code;
}

void EncodeRun::TellKeptPrefixes() {
    std::vector<std::string> outputs;
    // The video outputs with what stood at their names when the run started.
    std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> video;
    if (Enabled(item_.xe_file_enable)) {
        outputs.push_back(Utf16ToUtf8(item_.vid_file0));
        video.push_back({outputs.back(), others_before_.files.at(0)});
        if (std::u16string_view(item_.vid_file1) != std::u16string_view(item_.vid_file0)) {
            outputs.push_back(Utf16ToUtf8(item_.vid_file1));
            video.push_back({outputs.back(), others_before_.files.at(1)});
        }
    }
    if (WritesAudioFile(item_) && item_.ae_exec_mode != 2 && item_.ae_exec_mode != 3)
        outputs.push_back(Utf16ToUtf8(item_.aud_file));
    for (const std::string& path : outputs) {
        const std::string part = KeptPrefix(path);
        if (part.empty()) continue;
        Note("The encode was stopped: the earlier <" + path +
             "> was kept as it was; the part encoded until the stop is in <" + part + ">.");
        SetText(encode_id::kOutputName, part);
    }
    // A stream that took a name no file had: what it holds, or that it was not made.
    for (const auto& [path, before] : video) {
        if (before.second != 0 || !KeptPrefix(path).empty()) continue;
        const auto now = FilesAt({path}).front();
        if (now.second == 0) {
            Note("The encode was stopped before its first picture: <" + path + "> was not made.");
            continue;
        }
        // The engine's last report of the pass counts the pictures it wrote: as many source
        // frames as a film item's pictures, else as the frames their fields show.
        const double frames = item_.ve_24p_to_60i != 0
                                  ? double(coded_frames_.load(std::memory_order_relaxed))
                                  : double(coded_fields_.load(std::memory_order_relaxed)) / 2;
        const double seconds = frame_rate_ > 0 ? frames / frame_rate_ : 0.0;
        // In tenths, rounded down: the stream holds at least the seconds said (11.5 s of
        // pictures is never said as 12).
        const long tenths = static_cast<long>(std::floor(seconds * 10 + 1e-6));
        Note(Format("The encode was stopped: <%s> holds the first %ld.%ld seconds.", path.c_str(),
                    tenths / 10, tenths % 10));
    }
}

void EncodeRun::End(int code) {
    // The box of what the end left runs the GUI thread's loop: the end is not begun again.
    if (ended_ || ending_) return;
    ending_ = true;
    code = SettleAudioFile(code);
    start_looks_.reset();
    // Files the run found at its temporary names (an earlier output a killed run left there)
    // were left as they were: say where they are. Only outputs a pass of the run wrote (a
    // second-pass name a one-pass run never writes is claimed all the same), and only files
    // that still stand there.
    std::vector<std::string> outputs = video_written_;
    if (WritesAudioFile(item_)) outputs.push_back(Utf16ToUtf8(item_.aud_file));
    for (const std::string& path : outputs)
        for (const std::string& name : PassedNames(path)) {
            struct stat there;
            if (::lstat(name.c_str(), &there) != 0) continue;
            Finding("<" + name + "> holds a file this run did not make (it may be an earlier <" +
                    path + "> that an interrupted run left there): it was left as it is.");
        }
    // Said once every file has the name it gives it, in one box.
    if (!end_notes_.empty()) {
        const std::string_view stopped = "The encode was stopped: ";
        std::string text;
        for (std::string note : std::exchange(end_notes_, {})) {
            if (!text.empty()) {
                text += '\n';
                // That the encode was stopped is said once, at the start.
                if (note.starts_with(stopped)) {
                    note.erase(0, stopped.size());
                    if (!note.empty() && note[0] >= 'a' && note[0] <= 'z') note[0] -= 'a' - 'A';
                }
            }
            text += note;
        }
        Warning(text);
    }
    ended_ = true;
    end_code_ = code;
    if (on_end) on_end(code);
}

std::string EncodeRun::Text(int id) const {
    auto it = texts_.find(id);
    return it == texts_.end() ? std::string() : it->second;
}

int EncodeRun::Bar(int id) const {
    auto it = bars_.find(id);
    return it == bars_.end() ? 0 : it->second;
}

void EncodeRun::SetText(int id, std::string text) {
    texts_[id] = std::move(text);
    if (on_change) on_change(id);
}

void EncodeRun::SetBar(int id, int value) {
    bars_[id] = value;
    if (on_change) on_change(id);
}

namespace {

std::mutex g_findings_lock;
std::string g_findings;

}  // namespace

std::string TakeRunFindings() {
    const std::lock_guard<std::mutex> g(g_findings_lock);
    return std::exchange(g_findings, {});
}

void EncodeRun::Finding(const std::string& text) {
    Trace(1, text);
    const std::lock_guard<std::mutex> g(g_findings_lock);
    if (!g_findings.empty()) g_findings += '\n';
    g_findings += text;
}

void EncodeRun::Trace(int level, const std::string& text) const {
    TraceLine(services_.log, level, text);
}

void EncodeRun::Warning(const std::string& text) const {
    if (!services_.log) return;
    Bstr b(text);
    services_.log->Warning(b.get());
}

void EncodeRun::Error(const std::string& text) const {
    if (!services_.log) return;
    Bstr b(text);
    services_.log->Error(b.get());
}

}  // namespace lumo
