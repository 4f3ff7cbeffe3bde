// One encode through the encoder server.
#include "encode_run.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/comobj.h"
#include "NolPlugins.h"
#include "platform/kernel.h"
#include "platform/output_files.h"
#include "platform/stop_signals.h"
#include "source_pair.h"

namespace nolbench {
namespace {

using nolplugins::CreateImporterFor;
using nolplugins::CreateServer;
using nolplugins::CreateWriters;

using Clock = std::chrono::steady_clock;

// The table is indexed by the MPEG frame rate code minus one, so code 1 is 24000/1001 and code 8
// is 60/1. The rates stay exact fractions, which lets RateCodeOf compare without rounding. Order
// and length matter: RateCodeOf and RateOfCode both count on eight entries.
constexpr Frac32u kRates[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                              {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
// Whole frames per time code second, in the same order as kRates: the fractional rates count at
// their nominal value, for example 30 for code 4 (30000/1001).
constexpr int kTimeCodeFps[] = {24, 24, 25, 30, 30, 50, 60, 60};
constexpr int kVbvUnitBits = 16384;

// Shows the server's diagnostics: errors and warnings always, trace lines up to a level. The
// first error text is kept for the summary.
class BenchTracer final : public ComObject<BenchTracer, INolTrace> {
  public:
    // The level is atomic because it can be changed through SetTraceLevel while other threads
    // trace; the profile switch is fixed for the object's life.
    BenchTracer(int level, bool profile) : level_(level), profile_(profile) {}
    void* GetInterface(REFIID riid) {
        return riid == IID_INolTrace ? static_cast<INolTrace*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE OpenFile(BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CloseFile() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Error(BSTR str) override {
        const std::string text = Line(str);
        {
            // The lock covers only the count and the first text, not the printing. Counting and
            // keeping the text in one step means that a caller who sees errors() above zero also
            // finds first_error() set.
            std::lock_guard<std::mutex> g(m_);
            if (errors_++ == 0) first_error_ = text;
        }
        std::fprintf(stderr, "nolbench: error: %s\n", text.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Warning(BSTR str) override {
        std::fprintf(stderr, "nolbench: warning: %s\n", Line(str).c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Trace(int level, BSTR str) override {
        const std::string text = Line(str);
        // A line passes by its level, or by starting with "profile:" when profiling is on, so
        // profile lines show even at level 0. The rfind from position 0 tests for a prefix only.
        if (level <= level_.load() || (profile_ && text.rfind("profile:", 0) == 0))
            std::fprintf(stderr, "%s\n", text.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTraceLevel(LONG level) override {
        level_ = level;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTraceLevel(LONG* level) override {
        if (!level) return E_POINTER;
        *level = level_.load();
        return S_OK;
    }
    int errors() {
        std::lock_guard<std::mutex> g(m_);
        return errors_;
    }
    // Returns a copy taken under the lock, so the caller's text cannot change if an engine thread
    // reports another error meanwhile.
    std::string first_error() {
        std::lock_guard<std::mutex> g(m_);
        return first_error_;
    }

  private:
    // Drops trailing line ends because each printer here adds its own; a message ending in "\r\n"
    // would otherwise leave a blank line.
    static std::string Line(BSTR str) {
        std::string text = BstrToUtf8(str);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    std::atomic<LONG> level_;
    const bool profile_;
    std::mutex m_;
    int errors_ = 0;
    std::string first_error_;
};

// Turns the server's events (raised on engine threads) into a progress line.
class ProgressSink final : public ComObject<ProgressSink, _INolServEvents> {
  public:
    // The total serves only for the percentage and may be 0, in which case GopEncoded shows 0%.
    // The start time is the one the run's final duration is measured from, so both speeds share a
    // clock.
    ProgressSink(int64_t total, Clock::time_point start) : total_(total), start_(start) {}
    void* GetInterface(REFIID riid) {
        return riid == DIID__INolServEvents ? static_cast<_INolServEvents*>(this) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE Cueing() override { return S_OK; }
    // The pass number arrives counted from zero, so pass 0 of 2 prints as "pass 1 of 2". The open
    // progress line is ended first, or this text would overwrite it. Single-pass runs print
    // nothing here.
    HRESULT STDMETHODCALLTYPE EncodingStarted(int cur_pass, int total_pass) override {
        if (total_pass > 1) {
            EndLine();
            std::fprintf(stderr, "pass %d of %d\n", cur_pass + 1, total_pass);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EncodingStopped() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GopEncoded(LONG frames, LONG fields, LONGLONG, double,
                                         double avg_brate, TimeCode, TimeCode, double, double,
                                         double, LONG) override {
        // Stored before the duplicate check below, so a repeated report of the same frame count
        // still updates the field count that the run returns.
        fields_.store(fields);
        // The last GOP may be reported twice (at its end and at the end of the pass).
        if (frames_.exchange(frames) == frames) return S_OK;
        const double s = std::chrono::duration<double>(Clock::now() - start_).count();
        // The percentage is capped at 100 because the total is computed from the source's duration
        // and the rate, and the server may count more frames than that.
        const int percent = total_ > 0 ? int(std::min<int64_t>(100, frames * 100 / total_)) : 0;
        std::lock_guard<std::mutex> g(m_);
        // The server reports the mean rate so far in Mbit/s.
        std::fprintf(stderr, "frame %6d/%lld (%3d%%)  %7.1f fps  %6.2f Mbit/s%s", int(frames),
                     static_cast<long long>(total_), percent, s > 0 ? frames / s : 0.0, avg_brate,
                     tty_ ? "\r" : "\n");
        // On a terminal the line ends in a carriage return and is overwritten by the next report;
        // it stays open until EndLine. In a log file each report is a full line, so nothing is
        // left to close.
        open_line_ = tty_;
        return S_OK;
    }
    int64_t frames() const { return frames_.load(); }
    int64_t fields() const { return fields_.load(); }
    // Takes the lock itself, so it must not be called with m_ held. It can be called repeatedly:
    // without an open line it prints nothing.
    void EndLine() {
        std::lock_guard<std::mutex> g(m_);
        if (open_line_) std::fputc('\n', stderr);
        open_line_ = false;
    }

  private:
    const int64_t total_;
    const Clock::time_point start_;
    const bool tty_ = isatty(2) != 0;
    std::atomic<int64_t> frames_{0};
    std::atomic<int64_t> fields_{0};
    std::mutex m_;
    bool open_line_ = false;
};

// Asks the server to stop when a stop signal comes, until the run is closed. The handler only
// sets a flag, which the watch looks at every 50 ms; the end of the run wakes it at once.
class InterruptWatch {
  public:
    // The thread starts in the constructor's body, when the members it uses (flag, mutex,
    // condition, signal) already exist. The server pointer is not owned, so the server must
    // outlive this object.
    explicit InterruptWatch(INolServ* server) : server_(server) {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_);
            while (!done_) {
                // The stored signal makes this branch run once: later passes of the loop see
                // signal_ set and do not call Stop again, though caught() may still report the
                // signal.
                if (const int sig = signals_.caught(); sig && !signal_.load()) {
                    std::fprintf(stderr, "\nnolbench: %s: stopping ...\n",
                                 nol::StopSignals::Name(sig));
                    // Set before Stop is called, so when the run ends because of that stop,
                    // stopped() already answers true for the code that reads it after Close.
                    signal_ = sig;
                    server_->Stop();
                }
                wake_.wait_for(lock, std::chrono::milliseconds(50));
            }
        });
    }
    // Sets the flag under the mutex so that the wake-up cannot fall between the thread's check of
    // done_ and its wait, then joins. After this the thread makes no further call on the server.
    ~InterruptWatch() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    bool stopped() const { return signal_.load() != 0; }
    int signal() const { return signal_.load(); }

  private:
    INolServ* server_;
    nol::StopSignals signals_;  // SIGINT, SIGTERM and SIGHUP stop the run alike
    std::mutex m_;
    std::condition_variable wake_;
    bool done_ = false;  // guarded by m_
    std::atomic<int> signal_{0};
    std::thread thread_;
};

// Connects the sink by the COM event steps: the server's connection point container, the point for
// this event interface, then Advise. Each step runs only if the one before succeeded, and the
// first failure code is returned.
HRESULT Advise(INolServ* server, _INolServEvents* sink, DWORD* cookie) {
    ComPtr<IConnectionPointContainer> cpc;
    HRESULT hr = server->QueryInterface(IID_IConnectionPointContainer, cpc.put_void());
    ComPtr<IConnectionPoint> cp;
    if (SUCCEEDED(hr)) hr = cpc->FindConnectionPoint(DIID__INolServEvents, cp.put());
    if (SUCCEEDED(hr)) hr = cp->Advise(sink, cookie);
    return hr;
}

// Turns the time code into a frame count, adds, and splits it again by remainders. At 25 frames
// per second, 0:00:59:24 plus 1 frame is 1500 frames, which gives 0:01:00:00. Hours wrap at 24,
// and no frame numbers are dropped. The divisor fps must be above zero.
TimeCode AddFrames(TimeCode tc, int64_t frames, int fps) {
    int64_t total = ((int64_t(tc.h) * 60 + tc.m) * 60 + tc.s) * fps + tc.f + frames;
    const unsigned f = unsigned(total % fps);
    total /= fps;
    const unsigned s = unsigned(total % 60);
    total /= 60;
    return MakeTimeCode(unsigned(total / 60 % 24), unsigned(total % 60), s, f);
}

// Fills a fixed UTF-16 field of the parameter record. At most NOL_PARAM_PATH_CHARS - 1 code units
// are copied, which leaves room for the terminator in every case.
void CopyName(char16_t (&dst)[NOL_PARAM_PATH_CHARS], const std::string& utf8) {
    const Bstr b(utf8);
    const std::u16string_view v = b.view();
    const size_t n = std::min(v.size(), size_t(NOL_PARAM_PATH_CHARS - 1));
    std::copy_n(v.data(), n, dst);
    dst[n] = 0;
}

// The rates the server codes at, from a checked record (units of 400 bit/s).
void KeepCheckedRates(const NolParam& p, EncodeSettings* s) {
    constexpr double kUnit = 400.0;
    // All three are cleared first, so a rate that does not exist in the chosen mode reads as 0;
    // one-pass variable rate, for instance, sets only a maximum. A stored index of 2500 becomes
    // 1,000,000 bit/s.
    s->target_bps = 0.0;
    s->max_bps = 0.0;
    s->average_bps = 0.0;
    switch (p.ve_exec_mode) {
        case VE_EXEC_MODE_CBR:
        case VE_EXEC_MODE_MPC:
            s->target_bps = s->average_bps = kUnit * p.ve_CBR_brate_avg_idx;
            break;
        case VE_EXEC_MODE_OPV:
            s->max_bps = kUnit * p.ve_OPV_brate_max_idx;
            break;
        case VE_EXEC_MODE_VBR:
            s->max_bps = kUnit * p.ve_VBR_brate_max_idx;
            s->average_bps = kUnit * p.ve_VBR_brate_avg_idx;
            break;
    }
}

// The picture size a disc form fixes for a frame rate: NTSC rates (23.976 and 29.97 frame/s;
// DVD 29.97 only) and PAL (25 frame/s). False when the form takes no such rate, and true with
// 0 x 0 for the forms of any size.
bool FormSize(MuxForm form, int rate_code, int* w, int* h) {
    *w = *h = 0;
    // Code 3 is 25 frame/s, code 4 is 29.97 and code 1 is 23.976. The width is chosen by form and
    // the height by this flag, so a DVD is 720x576 at code 3 and 720x480 at code 4. The size is
    // written even when the result is false; callers must check the result first.
    const bool pal = rate_code == 3;
    const bool ntsc = rate_code == 4 || (rate_code == 1 && form != MuxForm::kDvd);
    switch (form) {
        case MuxForm::kDvd:
            *w = 720;
            break;
        case MuxForm::kVcd:
            *w = 352;
            *h = pal ? 288 : 240;
            return pal || ntsc;
        case MuxForm::kSvcd:
            *w = 480;
            break;
        default:
            return true;
    }
    *h = pal ? 576 : 480;
    return pal || ntsc;
}

// The encoder server takes source frames of 32 x 32 or more.
bool CheckSourceSize(const VideoInfo& v, std::string* error) {
    constexpr int kMinSide = 32;
    if (v.width >= kMinSide && v.height >= kMinSide) return true;
    *error = "the source's pictures are " + std::to_string(v.width) + "x" +
             std::to_string(v.height) + ": the encoder server takes pictures of 32x32 or more";
    return false;
}

// What a failed encode means for the user. The rate control ends a pass with "... VBV ovf
// frame# ..." when even the coarsest pictures overflow the decoder buffer at the rate asked.
std::string EncodeFailure(const Options& o, const std::string& first_error) {
    // The failure is recognised by its text, so this depends on the wording of the rate control's
    // message, including the spaces around it. Only the first error is examined; other failures
    // get the general sentence.
    if (first_error.find(" VBV ovf frame# ") == std::string::npos) return "the encode failed";
    // The two variable modes are limited by their maximum rate and the constant ones by their bit
    // rate, so the advice names the option that actually raises the limit.
    const bool variable = o.mode == RateMode::kVbr || o.mode == RateMode::kMultipass;
    return std::string(
               "the encode failed: these pictures need more bits than the rate gives; "
               "raise ") +
           (variable ? "--max-bitrate" : "--bitrate");
}

// A CBR stream carries at least its smallest pictures: below the floor of its picture size the
// first GOPs already overflow the decoder buffer model.
bool CheckCbrRate(const Options& o, const EncodeSettings& s, std::string* error) {
    const bool cbr = o.mode == RateMode::kCbr || o.mode == RateMode::kMultipassCbr;
    const int floor = MinCbrKbit(s.width, s.height);
    // A rate of 0 passes because it leaves the server's default in place. The floor depends on the
    // coded size, so this check must run after width and height have been settled.
    if (!cbr || !o.bitrate_kbit || o.bitrate_kbit >= floor) return true;
    *error = "--bitrate " + std::to_string(o.bitrate_kbit) + ": " + RateModeName(o.mode) + " at " +
             std::to_string(s.width) + "x" + std::to_string(s.height) + " needs " +
             std::to_string(floor) + " to " + std::to_string(MaxVideoKbit()) + " kbit/s";
    return false;
}

struct FormMode {
    MuxForm form;
    int xe_exec_mode;
};
// Two forms share the program stream mode: kPs and kDvd both map to XE_EXEC_MODE_PS. The record's
// ve_DVD field, set in ApplyOptions, tells them apart.
constexpr FormMode kFormModes[] = {
    {MuxForm::kEs, XE_EXEC_MODE_ES},   {MuxForm::kPs, XE_EXEC_MODE_PS},
    {MuxForm::kDvd, XE_EXEC_MODE_PS},  {MuxForm::kSystem, XE_EXEC_MODE_MPEG1_SYSTEM},
    {MuxForm::kVcd, XE_EXEC_MODE_VCD}, {MuxForm::kSvcd, XE_EXEC_MODE_SVCD}};

int ExecModeOf(MuxForm form) {
    for (const FormMode& m : kFormModes)
        if (m.form == form) return m.xe_exec_mode;
    return XE_EXEC_MODE_ES;
}

}  // namespace

// Compares by cross-multiplication in 64 bits, so unreduced fractions match too: 50/2 equals 25/1
// and gives code 3. A zero denominator or a rate outside the table gives 0, which ChooseSettings
// treats as "not an MPEG rate".
int RateCodeOf(Frac32u rate) {
    for (int i = 0; i < 8; ++i)
        if (rate.den && uint64_t(rate.num) * kRates[i].den == uint64_t(kRates[i].num) * rate.den)
            return i + 1;
    return 0;
}

// Out-of-range codes are clamped to the nearest end instead of reading past the table, so code 0
// gives 24000/1001.
Frac32u RateOfCode(int code) { return kRates[std::clamp(code, 1, 8) - 1]; }

// Bits divided by playing time, where the time is frames x den / num. With 1,000,000 bytes over
// 250 frames at code 3 (25 frame/s) this is 8,000,000 bits in 10 seconds, or 800,000 bit/s. No
// frames gives 0 instead of a division by zero.
double MeanBitRate(uint64_t bytes, double frames, int rate_code) {
    if (frames <= 0.0) return 0.0;
    const Frac32u r = RateOfCode(rate_code);
    return double(bytes) * 8.0 * r.num / (frames * r.den);
}

// Converts to the record's units of 400 bit/s, so one kbit/s is 2.5 units and 9800 becomes 24500.
// Odd values land on a half, which the default rounding mode takes to the even neighbour: 1153
// gives 2882.5 and becomes 2882.
int RateIndexOfKbit(int kbit) { return int(std::nearbyint(double(kbit) * 2.5)); }

namespace {

// A source must be a regular file with something in it; false with the reason naming the file.
bool CheckSourceFile(const std::string& path, const char* kind, std::string* error) {
    // The error_code forms keep these file system calls from throwing, so each problem can become
    // a message that names the path.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec == std::errc::filename_too_long) {
        const std::string why = NameTooLongText(path.c_str());
        *error = path + ": " + (why.empty() ? ec.message() : why);
        return false;
    }
    if (!std::filesystem::exists(status)) {
        *error = path + ": no such file";
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        *error =
            path +
            (std::filesystem::is_directory(status) ? ": is a folder" : ": is not a regular file") +
            ", not " + kind;
        return false;
    }
    // When the size cannot be read, ec is set and the test fails, so the file goes on to the
    // importer, which then gives its own reason.
    if (std::filesystem::file_size(path, ec) == 0 && !ec) {
        *error = path + ": the file is empty";
        return false;
    }
    return true;
}

// Reads the file's facts through a fresh importer found by its extension; the importer's own
// reasons reach the user as the encode's do, and the summary names the file.
bool ReadFileInfo(const std::string& path, VideoInfo* video, AudioInfo* audio, std::string* error) {
    ComPtr<INolImp> importer;
    if (FAILED(CreateImporterFor(path, importer, error))) return false;
    // This tracer lives only for the probe. It prints errors and warnings, and its error count
    // decides below whether the result code is added to the message.
    ComPtr<BenchTracer> tracer = MakeComObject<BenchTracer>(0, false);
    importer->SetTracer(tracer.get());
    const Bstr name(path);
    if (const HRESULT hr = importer->GetFileInfo(name.get(), video, audio); FAILED(hr)) {
        // The importer has said why; a bare code would only blur it.
        *error = path + ": the importer cannot read it" +
                 (tracer->errors() ? std::string() : ": " + HresultText(hr));
        return false;
    }
    return true;
}

}  // namespace

bool ProbeSource(const std::string& path, SourceFacts* facts, std::string* error) {
    *facts = SourceFacts{};
    if (!CheckSourceFile(path, "a movie or picture file", error)) return false;
    AudioInfo audio{};
    if (!ReadFileInfo(path, &facts->video, &audio, error)) return false;
    const VideoInfo& v = facts->video;
    // Both parts of the frame rate must be non-zero here: the frame count below multiplies by one,
    // and ChooseSettings later divides by the other.
    if (v.width <= 0 || v.height <= 0 || v.frate.num == 0 || v.frate.den == 0) {
        *error = path +
                 ": the source has no video (give the audio with --audio beside a video "
                 "source)";
        return false;
    }
    // Frames = duration (seconds) x rate, rounded to the nearest.
    const __int128 num = __int128(v.duration.num) * v.frate.num;
    // The products are formed in 128 bits so long durations with fine time bases do not overflow.
    // Ten seconds at 30000/1001 is 299.7 frames; adding half the denominator before dividing gives
    // 300. A zero denominator in the duration gives 0 frames, which ChooseSettings rejects.
    const __int128 den = __int128(v.duration.den) * v.frate.den;
    facts->frames = den ? int64_t((num + den / 2) / den) : 0;
    facts->rate_code = RateCodeOf(v.frate);
    return true;
}

// Checks only that an importer can read the file; the facts it returns are discarded. An error
// message is left in *error on failure, as ProbeSource does.
bool ProbeAudioSource(const std::string& path, std::string* error) {
    if (!CheckSourceFile(path, "a sound file", error)) return false;
    VideoInfo video{};
    AudioInfo audio{};
    return ReadFileInfo(path, &video, &audio, error);
}

// Settles the settings in order of dependence: the rate first, since it fixes a disc form's
// height, then the size, then the checks and buffer size that need the size. On failure *s may be
// partly filled and must not be used.
bool ChooseSettings(const Options& o, const SourceFacts& facts, EncodeSettings* s,
                    std::string* error) {
    s->rate_code = o.rate_code ? o.rate_code : facts.rate_code;
    if (!s->rate_code) {
        *error = "the source's frame rate " + std::to_string(facts.video.frate.num) + "/" +
                 std::to_string(facts.video.frate.den) +
                 " is not an MPEG frame rate: choose one with --rate";
        return false;
    }
    if (!CheckSourceSize(facts.video, error)) return false;
    const bool pal = s->rate_code == 3 || s->rate_code == 6;
    int form_w = 0, form_h = 0;
    if (!FormSize(o.mux, s->rate_code, &form_w, &form_h)) {
        *error = std::string("--mux ") + MuxFormName(o.mux) +
                 (o.mux == MuxForm::kDvd ? " is coded at 29.97 or 25 frame/s"
                                         : " is coded at 23.976, 29.97 or 25 frame/s") +
                 ": choose one with --rate";
        return false;
    }
    // A --size that repeats the form's own size is accepted; only a different one is an error. The
    // width alone tells whether a size was given.
    if (form_w && o.width && (o.width != form_w || o.height != form_h)) {
        *error = std::string("--mux ") + MuxFormName(o.mux) + " pictures are " +
                 std::to_string(form_w) + "x" + std::to_string(form_h) + " at this rate, not " +
                 std::to_string(o.width) + "x" + std::to_string(o.height);
        return false;
    }
    // The size comes from the first that applies: the disc form, --size, the full 720-wide frame
    // for sources larger than 720x576, or the source itself. In the last case both sides are
    // rounded down to whole 16-pixel macroblocks, so 700x486 becomes 688x480.
    if (form_w) {
        s->width = form_w;
        s->height = form_h;
    } else if (o.width) {
        s->width = o.width;
        s->height = o.height;
    } else if (facts.video.width > 720 || facts.video.height > 576) {
        s->width = 720;
        s->height = pal ? 576 : 480;
    } else {
        s->width = facts.video.width / 16 * 16;
        s->height = facts.video.height / 16 * 16;
    }
    if (s->height % 16 != 0) {
        *error = "--size " + std::to_string(s->width) + "x" + std::to_string(s->height) +
                 ": the coded height must be a multiple of 16";
        return false;
    }
    if (!CheckCbrRate(o, *s, error)) return false;
    // The rate the importer delivers: its own, or the chosen one where the importer converts.
    const Frac32u own = facts.video.frate;
    const Frac32u coded = RateOfCode(s->rate_code);
    // Converts the frame count to the coded rate, rounded to the nearest: 240 frames at 24 frame/s
    // become (6000 + 12) / 24 = 250 at 25 frame/s. The division is by the source rate's numerator,
    // which ProbeSource has checked is not zero.
    const int64_t at_coded_rate =
        int64_t((__int128(facts.frames) * coded.num * own.den + __int128(coded.den) * own.num / 2) /
                (__int128(coded.den) * own.num));
    // With equal rate codes the probed count is used directly. --frames can only shorten the run:
    // a larger number is cut to what the source has.
    const int64_t available = facts.rate_code == s->rate_code ? facts.frames : at_coded_rate;
    s->frames = o.frames ? std::min<int64_t>(o.frames, available) : available;
    if (s->frames < 1) {
        *error = o.source + ": the source has no frames";
        return false;
    }
    // The decoder buffer is 112 units, except for MPEG-1, where it grows with the picture area
    // above 86400 pixels and stays within 20 to 112. For 352x288 the area is 101376, which gives
    // 23 units, or 376,832 bits; 352x240 is below the limit and gets 20.
    int vbv_units = 112;
    if (o.mpeg1) {
        const int area = s->width * s->height;
        vbv_units = area > 86400 ? std::clamp(area * 20 / 86400, 20, 112) : 20;
    }
    s->vbv_bits = vbv_units * kVbvUnitBits;
    s->gop = o.gop;
    s->bframes = o.bframes;
    return true;
}

// Writes the options over a record that InitParam has already filled. That order is required: the
// start time code is read from the record, and options left at "server's default" simply leave its
// fields alone. The rate code must be 1 to 8, as ChooseSettings ensures, because it indexes a
// table here.
void ApplyOptions(const Options& o, const SourceFacts& facts, const EncodeSettings& s,
                  NolParam* p) {
    p->xe_exec_mode = ExecModeOf(o.mux);
    p->xe_file_enable = 1;
    // The out point is the in point plus the frame count, so it names the frame after the last one
    // to be coded.
    p->xe_TCo = AddFrames(p->xe_TCi, s.frames, kTimeCodeFps[s.rate_code - 1]);
    p->ve_frate_idx = s.rate_code;
    p->ve_mpeg1 = o.mpeg1 ? 1 : 0;
    p->ve_w = s.width;
    p->ve_h = s.height;
    p->ve_src_roi = NolRect{0, 0, facts.video.width, facts.video.height};
    p->ve_dst_roi = NolRect{0, 0, s.width, s.height};
    p->ve_ofs_lines = 0;
    p->ve_seq_dpy_ext_display_w = s.width;
    p->ve_seq_dpy_ext_display_h = s.height;
    const bool pal = s.rate_code == 3 || s.rate_code == 6;
    const bool dvd_size =
        !o.mpeg1 && s.width == 720 &&
        ((s.height == 480 && s.rate_code == 4) || (s.height == 576 && s.rate_code == 3));
    // A plain program stream is no DVD stream (no navigation packs), whatever its size.
    p->ve_DVD = o.mux == MuxForm::kDvd || (o.mux == MuxForm::kEs && dvd_size);
    if (o.mpeg1) p->ve_ASR = pal ? VE_ASR_MPEG1_CCIR_601_625 : VE_ASR_MPEG1_CCIR_601_525;

    p->ve_B_cnt = s.bframes;
    p->ve_P_cnt = s.gop / (s.bframes + 1) - 1;
    p->ve_GOP_cnt = s.gop;

    const int avg = o.bitrate_kbit ? RateIndexOfKbit(o.bitrate_kbit) : 0;
    const int max_idx = o.max_bitrate_kbit ? RateIndexOfKbit(o.max_bitrate_kbit) : 0;
    // A minimum that was not given becomes -1, which the tests below skip, so the record keeps its
    // own minimum.
    const int min_idx = o.min_bitrate_kbit ? RateIndexOfKbit(o.min_bitrate_kbit) : -1;
    switch (o.mode) {
        case RateMode::kCbr:
        case RateMode::kMultipassCbr:
            p->ve_exec_mode = o.mode == RateMode::kCbr ? VE_EXEC_MODE_CBR : VE_EXEC_MODE_MPC;
            if (avg) p->ve_CBR_brate_avg_idx = avg;
            break;
        case RateMode::kVbr:
            p->ve_exec_mode = VE_EXEC_MODE_OPV;
            if (max_idx) p->ve_OPV_brate_max_idx = max_idx;
            if (min_idx >= 0) p->ve_OPV_brate_min_idx = min_idx;
            if (o.quality >= 0) p->ve_OPV_q_factor_idx = o.quality;
            break;
        case RateMode::kMultipass:
            p->ve_exec_mode = VE_EXEC_MODE_VBR;
            if (avg) p->ve_VBR_brate_avg_idx = avg;
            if (max_idx) p->ve_VBR_brate_max_idx = max_idx;
            if (min_idx >= 0) p->ve_VBR_brate_min_idx = min_idx;
            break;
    }
    // Both multipass modes need a file to carry the analysis from one pass to the next, and it is
    // always created anew. The pass count goes to the same field for either mode.
    if (o.mode == RateMode::kMultipass || o.mode == RateMode::kMultipassCbr) {
        if (o.passes) p->ve_VBR_pass = o.passes;
        p->vi_file_enable = 1;
        p->ve_VBR_info_create_always = 1;
        CopyName(p->vi_filename, WorkingFileName(o, ".vaf"));
    }
    if (o.inverse_pulldown) {
        p->ve_i32_pulldown = 1;
        p->ve_i32_file_enable = 1;
        p->ve_I32_info_create_always = 1;
        CopyName(p->ve_i32_filename, WorkingFileName(o, ".i32"));
    }

    static constexpr struct {
        AudioFormat format;
        int mode;
    } kAudioModes[] = {{AudioFormat::kMp2, AE_EXEC_MODE_MPG},
                       {AudioFormat::kPcm, AE_EXEC_MODE_PCM},
                       {AudioFormat::kWav, AE_EXEC_MODE_WAV},
                       {AudioFormat::kAiff, AE_EXEC_MODE_AIFF}};
    // Audio output is off unless a format was chosen; kNone matches no entry of the table, so the
    // loop then changes nothing.
    p->ae_file_enable = 0;
    for (const auto& m : kAudioModes) {
        if (m.format != o.audio_format) continue;
        p->ae_file_enable = 1;
        p->ae_exec_mode = m.mode;
    }
    // Overrides the mode set by the loop: a multiplexed stream carries Layer II audio whatever the
    // format of a separate audio file.
    if (o.mux != MuxForm::kEs) p->ae_exec_mode = AE_EXEC_MODE_MPG;
    if (o.audio_bitrate_kbit) p->ae_mpg_brate = o.audio_bitrate_kbit;
    // The fields the user set by name come last: they stand over the options above.
    for (const ParamSetting& setting : o.params) ApplyParamSetting(setting, p);
}

// A private folder for the working files of a run whose output is a device; removed with the
// object.
class DeviceWorkFolder {
  public:
    explicit DeviceWorkFolder(Options* o) {
        // A folder is made only when the output is a device and the run needs a working file,
        // either the multipass analysis or the pulldown file. Otherwise the object does nothing.
        if (!NamesDevice(o->output) || (!IsMultipass(o->mode) && !o->inverse_pulldown)) return;
        std::error_code ec;
        std::string templ = (std::filesystem::temp_directory_path(ec) / "nolbench-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so templ holds the real name
        // afterwards. If it fails, both names stay empty and the destructor has nothing to remove.
        if (mkdtemp(templ.data())) o->work_folder = folder_ = templ;
    }
    ~DeviceWorkFolder() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }

  private:
    std::string folder_;
};

EncodeResult EncodeThroughServer(const Options& options, const SourceFacts& facts,
                                 EncodeSettings* s) {
    // A private copy, because DeviceWorkFolder writes the work folder's name into it and the
    // caller's options must stay as given. The folder object is declared before the server, so it
    // is destroyed after it, once the engine no longer needs the files.
    Options o = options;
    const DeviceWorkFolder work_folder(&o);
    EncodeResult result;
    std::string error;
    // Returns the result as it stands, with the success flag not yet set. An empty text prints
    // nothing; the callers pass it when the tracer has already shown the reason.
    auto fail = [&](const std::string& text) {
        if (!text.empty()) std::fprintf(stderr, "nolbench: %s\n", text.c_str());
        return result;
    };

    // The engine reads the switch when it starts (the server's Initialize below).
    if (o.profile) setenv("NOL_ENGINE_PROFILE", "1", 1);
    ComPtr<BenchTracer> tracer = MakeComObject<BenchTracer>(o.verbosity, o.profile);
    ComPtr<INolServ2> server;
    ComPtr<INolImp> importer, audio_importer;
    ComPtr<INolExp> video_writer, audio_writer;
    if (FAILED(CreateServer(server, &error)) ||
        FAILED(CreateImporterFor(o.source, importer, &error)) ||
        FAILED(CreateWriters(video_writer, audio_writer, &error)))
        return fail(error);
    if (!o.audio_source.empty()) {
        if (FAILED(CreateImporterFor(o.audio_source, audio_importer, &error))) return fail(error);
        // The pair takes the place of the plain importer, so the calls below, tracer and Open
        // included, address one source. This must come before SetTracer.
        importer = MakeComObject<SourcePair>(importer, audio_importer, o.audio_source);
    }
    server->SetTracer(tracer.get());
    importer->SetTracer(tracer.get());
    video_writer->SetTracer(tracer.get());
    audio_writer->SetTracer(tracer.get());

    if (const HRESULT hr = server->Initialize(o.workers, o.kernels, 0, 0); FAILED(hr))
        return fail(tracer->errors()
                        ? ""
                        : "the encoder server could not start its engine: " + HresultText(hr));
    // Terminate has to run on every return after a successful Initialize. The object is declared
    // after the server pointer, so it is destroyed first and the server still exists when it is
    // called.
    struct Terminator {
        INolServ* s;
        ~Terminator() { s->Terminate(); }
    } terminate_at_exit{server.get()};

    auto param = std::make_unique<NolParam>();
    server->InitParam(param.get());
    ApplyOptions(o, facts, *s, param.get());
    // The server's check may fit the GOP to its rules (Open checks again and changes nothing).
    if (const HRESULT hr = server->CheckParam(param.get()); FAILED(hr))
        return fail(tracer->errors()
                        ? ""
                        : "the encoder server refused the parameters: " + HresultText(hr));
    KeepCheckedRates(*param, s);
    // --param may have set the coded size or rate: the summary and the comparison follow the
    // checked record.
    s->width = param->ve_w;
    s->height = param->ve_h;
    if (param->ve_frate_idx >= 1 && param->ve_frate_idx <= 8) s->rate_code = param->ve_frate_idx;
    s->progressive = o.mpeg1 || param->pic0.progressive_frame != 0;
    s->top_first = param->ve_top_first != 0;
    // The check, or a field set with --param, may have changed the stream form. The run ends here
    // instead of writing a different kind of stream under the name the user chose.
    if (param->xe_exec_mode != ExecModeOf(o.mux))
        return fail(std::string("the encoder server cannot make a --mux ") + MuxFormName(o.mux) +
                    " stream of these settings");
    // The server codes a DVD stream's video at 9,800 kbit/s at most.
    constexpr int kDvdMaxVideoKbit = 9800;
    if (o.mux == MuxForm::kDvd && o.max_bitrate_kbit > kDvdMaxVideoKbit)
        std::fprintf(stderr,
                     "nolbench: note: --max-bitrate %d is lowered to %d kbit/s, the highest video "
                     "rate of a DVD stream\n",
                     o.max_bitrate_kbit, kDvdMaxVideoKbit);
    if (param->ve_GOP_cnt != s->gop || param->ve_B_cnt != s->bframes) {
        std::fprintf(stderr, "nolbench: note: the server codes GOPs of %d with %d B pictures\n",
                     param->ve_GOP_cnt, param->ve_B_cnt);
        s->gop = param->ve_GOP_cnt;
        s->bframes = param->ve_B_cnt;
    }
    const bool audio_out = o.audio_format != AudioFormat::kNone;
    const Bstr src(o.source), dst(o.output), audio_dst(audio_out ? AudioOutputPath(o) : "");
    if (const HRESULT hr = server->Open(param.get(), nullptr, src.get(), dst.get(), nullptr,
                                        audio_dst.get(), importer.get(), video_writer.get(),
                                        audio_out ? audio_writer.get() : nullptr);
        FAILED(hr))
        return fail(tracer->errors()
                        ? ""
                        : "the encoder server refused to open the encode: " + HresultText(hr));

    // What OUTPUT was before the run: a stop during an analysis pass leaves it as it was.
    struct stat before {};
    const bool existed = !NamesDevice(o.output) && ::stat(o.output.c_str(), &before) == 0;
    const Clock::time_point start = Clock::now();
    ComPtr<ProgressSink> sink = MakeComObject<ProgressSink>(s->frames, start);
    DWORD cookie = 0;
    if (FAILED(Advise(server.get(), sink.get(), &cookie)))
        std::fputs("nolbench: warning: no progress events from the server\n", stderr);
    HRESULT hr;
    bool stopped = false;
    int stop_signal = 0;
    {
        // The watch lives in this block alone, so that its thread is joined before the results are
        // judged. Its answers are read after Close, when the encode thread has ended, and before
        // the destructor.
        InterruptWatch watch(server.get());
        hr = server->Run();
        server->Close();  // waits for the encode thread
        stopped = watch.stopped();
        stop_signal = watch.signal();
    }
    // An SVCD stream gets its I pictures' scan information once the file is closed.
    const bool finish_svcd =
        SUCCEEDED(hr) && !tracer->errors() && !stopped && param->xe_exec_mode == XE_EXEC_MODE_SVCD;
    if (finish_svcd && FAILED(server->FinalizeSVCD()))
        return fail("the SVCD stream's scan information could not be written");
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sink->EndLine();
    result.frames = sink->frames();
    result.fields = sink->fields();
    // The order of the tests decides what the user reads: a failed start, then an error from the
    // server, then a stop signal. An encode that failed is thus reported as a failure even if a
    // signal came as well.
    if (FAILED(hr))
        return fail(tracer->errors() ? "" : "the encoder server could not run: " + HresultText(hr));
    if (tracer->errors()) return fail(EncodeFailure(o, tracer->first_error()));
    if (stopped) {
        const std::string by = std::string("stopped by ") + nol::StopSignals::Name(stop_signal);
        struct stat after {};
        // Decides whether the run wrote the output: the file exists now and either did not before
        // or differs in device, inode or modification time. The inode shows a file replaced by a
        // rename, the time one rewritten in place. A device counts as written.
        const bool written =
            NamesDevice(o.output) ||
            (::stat(o.output.c_str(), &after) == 0 &&
             (!existed || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
              after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
              after.st_mtim.tv_nsec != before.st_mtim.tv_nsec));
        if (!written) {
            // An earlier file is kept: the stopped run's prefix stays under the temporary name.
            const std::string prefix = nol::KeptTemporaryFile(o.output);
            struct stat part {};
            // The temporary file is mentioned only when it exists and holds data and an earlier
            // output was there; otherwise the message says that no stream was written.
            if (existed && !prefix.empty() && ::stat(prefix.c_str(), &part) == 0 &&
                part.st_size > 0)
                return fail(by + " after " + std::to_string(result.frames) + " frames; " + prefix +
                            " holds the stream up to there, and the earlier " + o.output +
                            " was left as it was");
            return fail(by + " before the stream was written" +
                        (existed ? "; the earlier " + o.output + " was left as it was" : ""));
        }
        return fail(by + " after " + std::to_string(result.frames) + " frames; " + o.output +
                    " holds the stream up to there");
    }
    if (result.frames == 0) return fail("the server encoded no picture");
    // Set only at this point, so a caller that finds ok true knows that the run finished without
    // error or stop and coded at least one frame.
    result.ok = true;
    return result;
}

}  // namespace nolbench
