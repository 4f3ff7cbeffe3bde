// AudioOut.cpp - the WAVE/AIFF writer.
#include "AudioOut.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "NolSrcList.h"
#include "NolTrace2.h"
#include "TraceText.h"
#include "platform/output_files.h"
#include "platform/stop_signals.h"
#include "platform/text.h"

namespace lumo {

namespace {

// Appends the low 16 bits, low byte first; Le32 builds on it, so 0x12345678 becomes 78 56 34 12.
void Le16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void Le32(std::string& s, uint32_t v) {
    Le16(s, v & 0xFFFF);
    Le16(s, v >> 16);
}
void Be16(std::string& s, uint32_t v) {
    s += char((v >> 8) & 0xFF);
    s += char(v & 0xFF);
}
void Be32(std::string& s, uint32_t v) {
    Be16(s, v >> 16);
    Be16(s, v & 0xFFFF);
}

void ReportError(INolTrace* log, const std::string& text) {
    if (!log) return;
    Bstr b(text);
    log->Error(b.get());
}

// The errors the application's log has said so far (another tracer counts none).
uint64_t ErrorsSaid(INolTrace* log) {
    const auto* tracer = dynamic_cast<CNolTrace2*>(log);
    return tracer ? tracer->ErrorCount() : 0;
}

// Gives the caller of Write the finished but uncommitted file as a HeldOutput. The claim is shared
// because nol::JoinNextRunCommit is handed the same one.
class HeldClaim final : public HeldOutput {
  public:
    explicit HeldClaim(std::shared_ptr<nol::OutputClaim> claim) : claim_(std::move(claim)) {}
    bool Commit(std::string* error) override { return claim_->Commit(error); }
    bool Stop(std::string* note) override { return claim_->Stop(note); }
    std::string Abandon() override { return claim_->Abandon(); }

  private:
    std::shared_ptr<nol::OutputClaim> claim_;
};

void ReportWarning(INolTrace* log, const std::string& text) {
    if (!log) return;
    Bstr b(text);
    log->Warning(b.get());
}

// Reads the audio of a clip list through its INolImp interface. Attach takes over the reference
// the caller already holds without adding one, so imp_ releases it at the end; list_ is a plain
// pointer that owns nothing.
class ListSource final : public AudioSource {
  public:
    ListSource(INolImp* imp, CNolSrcList* list) : imp_(ComPtr<INolImp>::Attach(imp)), list_(list) {}
    HRESULT Open(VideoInfo* info) override {
        Bstr empty(u"");
        HRESULT hr = imp_->Open(empty.get());
        if (SUCCEEDED(hr)) hr = imp_->OpenVideo();
        if (SUCCEEDED(hr)) hr = imp_->GetVideoInfo(info);
        return hr;
    }
    HRESULT OpenAudio() override { return imp_->OpenAudio(); }
    void SetFormat(LONG importer_rate, LONG rate, LONG channels, int frate_idx) override {
        list_->SetClipAudioFormat(importer_rate, rate, channels, 1, frate_idx);
    }
    uint64_t SampleFrames() override { return list_->SumAudioDurations(); }
    HRESULT Read(LONG count, short* buf, int channels) override {
        return channels == 2 ? imp_->GetAudio2i(count, buf) : imp_->GetAudio1(count, buf);
    }
    void Close() override { imp_->Close(); }

  private:
    ComPtr<INolImp> imp_;
    CNolSrcList* list_;
};

// (a * b + c / 2) / c, as a rounding multiply-divide.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c) { return c ? (a * b + c / 2) / c : 0; }

}  // namespace

std::unique_ptr<AudioSource> ListAudioSource(INolClipList* list, INolTrace* log) {
    if (!list) return nullptr;
    INolImp* imp = nullptr;
    if (FAILED(list->QueryInterface(IID_INolImp, reinterpret_cast<void**>(&imp))) || !imp)
        return nullptr;
    // What the list and its clips' importers say goes where the writer's own failures go.
    if (log) imp->SetTracer(log);
    CNolSrcList* src = CNolSrcList::FromUnknown(imp);
    if (!src) {
        // No ListSource takes over the reference from QueryInterface on this path, so it is given
        // back by hand.
        imp->Release();
        return nullptr;
    }
    return std::make_unique<ListSource>(imp, src);
}

// Turns the extra video frames into sample frames: sampling rate times frames, divided by the
// frame rate. The 1001-based rates round to nearest and the whole ones drop the fraction. At 48000
// Hz with index 4, one frame is 48000 * 1001 / 30000 = 1601.6, so 1602. An unknown index adds
// nothing.
uint32_t ExtraAudioSamples(const JobItem& item) {
    const int64_t n = int64_t(item.ae_sample_freq) * item.ae_extra_video_frames;
    switch (item.ve_frate_idx) {
        case 1:
            return uint32_t(MulDivRound(n, 1001, 24000));
        case 2:
            return uint32_t(n / 24);
        case 3:
            return uint32_t(n / 25);
        case 4:
            return uint32_t(MulDivRound(n, 1001, 30000));
        case 5:
            return uint32_t(n / 30);
        case 6:
            return uint32_t(n / 50);
        case 7:
            return uint32_t(MulDivRound(n, 1001, 60000));
        case 8:
            return uint32_t(n / 60);
        default:
            return 0;
    }
}

// When ve_rate_conv is 0, scales the sampling rate by source frame rate over output frame rate. A
// 24 fps source with output index 3 (25 fps) gives 48000 * 24 / 25 = 46080: one output second uses
// 25 frames, or 25/24 s of source, and 46080 samples a second over that time make the 48000
// needed.
uint32_t SourceAudioRate(const JobItem& item, const VideoInfo& info) {
    if (item.ve_rate_conv) return uint32_t(item.ae_sample_freq);
    int64_t b = 30, a = 1;  // output rate b / a
    switch (item.ve_frate_idx) {
        case 1:
            b = 24000, a = 1001;
            break;
        case 2:
            b = 24;
            break;
        case 3:
            b = 25;
            break;
        case 4:
            b = 30000, a = 1001;
            break;
        case 6:
            b = 50;
            break;
        case 7:
            b = 60000, a = 1001;
            break;
        case 8:
            b = 60;
            break;
        default:
            break;
    }
    const int64_t divisor = b * int64_t(info.frate.den);
    if (divisor == 0) return uint32_t(item.ae_sample_freq);
    return uint32_t((int64_t(item.ae_sample_freq) * int64_t(info.frate.num) * a + divisor / 2) /
                    divisor);
}

// Builds the 44 header bytes for 16-bit PCM. The RIFF size leaves out the first 8 bytes, hence 44
// - 8 = 36 on top of the data. The length must match the blank header that Write reserves.
std::string WaveHeader(uint32_t data_bytes, int channels, uint32_t rate) {
    std::string h = "RIFF";
    Le32(h, data_bytes + 36);
    h += "WAVEfmt ";
    Le32(h, 16);
    Le16(h, 1);
    Le16(h, uint32_t(channels));
    Le32(h, rate);
    Le32(h, uint32_t(channels) * rate * 2);
    Le16(h, uint32_t(channels) * 2);
    Le16(h, 16);
    h += "data";
    Le32(h, data_bytes);
    return h;
}

// Builds 54 bytes: 12 for FORM, 26 for COMM and 16 ahead of the samples in SSND. The FORM size
// leaves out the first 8, hence 46.
std::string AiffHeader(uint32_t data_bytes, int channels, uint32_t rate) {
    std::string h = "FORM";
    Be32(h, data_bytes + 46);
    h += "AIFFCOMM";
    Be32(h, 18);
    Be16(h, uint32_t(channels));
    // COMM counts sample frames, not bytes; channels must not be 0.
    Be32(h, data_bytes / (uint32_t(channels) * 2));
    Be16(h, 16);
    // The rate as an 80-bit extended float: the highest set bit moved to bit 31.
    int shifts = 0;
    uint32_t mantissa = rate;
    while (mantissa && !(mantissa & 0x80000000u)) {
        mantissa <<= 1;
        ++shifts;
    }
    // The exponent is 16383 plus the position of the highest set bit, written as 0x4000 + 30 -
    // shifts. For 48000 (0xBB80, highest bit 15) shifts is 16, which gives 0x400E and the mantissa
    // 0xBB800000. A rate of 0 is stored as all zeros.
    Be16(h, rate ? 0x4000u + uint32_t(30 - shifts) : 0);
    Be32(h, mantissa);
    Be32(h, 0);
    h += "SSND";
    Be32(h, data_bytes + 8);
    Be32(h, 0);
    Be32(h, 0);
    return h;
}

// Writes the file from front to back, then returns to fill in the header. *held is assigned only
// on kDone; the file is then whole but has not taken its name yet. Once Open has been called, each
// way out closes the source.
AudioOutEnd AudioOutRun::Write(JobItem& item, AudioSource& source, INolTrace* log,
                               const std::atomic<bool>& stop,
                               const std::function<void(uint64_t, uint64_t)>& progress,
                               std::shared_ptr<HeldOutput>* held) {
    const bool aiff = item.ae_exec_mode == 3;
    const std::string path = Utf16ToUtf8(item.aud_file);
    if (item.ae_exec_mode != 2 && item.ae_exec_mode != 3) {
        ReportError(log, "The audio of this item is not written to a WAVE or AIFF file.");
        return AudioOutEnd::kFailed;
    }
    const char* kind = aiff ? "AIFF" : "WAVE";

    // A source that said why it failed (naming the clip and its file) is not said again.
    const uint64_t errors_before = ErrorsSaid(log);
    auto unread = [&](HRESULT why) -> std::string {
        if (ErrorsSaid(log) != errors_before) return "";
        char text[128];
        std::snprintf(text, sizeof text, "Cannot read the audio of the item (0x%08X).",
                      unsigned(why));
        return text;
    };
    VideoInfo info{};
    HRESULT hr = source.Open(&info);
    bool silence = false;
    if (SUCCEEDED(hr)) {
        hr = source.OpenAudio();
        // S_FALSE counts as success, so it is told apart here; such a source is not read, and
        // zeros are written for its whole length.
        silence = hr == S_FALSE;
    }
    if (FAILED(hr)) {
        if (const std::string text = unread(hr); !text.empty()) ReportError(log, text);
        source.Close();
        return AudioOutEnd::kFailed;
    }
    const int channels = item.ae_mpg_mode != 0 ? 2 : 1;
    const uint32_t rate = uint32_t(item.ae_sample_freq);
    source.SetFormat(item.ae_rate_conv ? LONG(SourceAudioRate(item, info)) : 0, LONG(rate),
                     channels, item.ve_frate_idx);
    const uint64_t frames = source.SampleFrames() + ExtraAudioSamples(item);
    const uint64_t header_size = aiff ? 54 : 44;
    // The formats keep 32-bit sizes: the chunk size holds the data and the rest of the header.
    const uint64_t limit = 0xFFFFFFFFull - (header_size - 8);
    const uint64_t data_total = frames * uint64_t(channels) * 2;
    // For WAVE the limit is 4294967295 - 36 = 4294967259 bytes. Checking before the claim is taken
    // means that an item that is too long touches no file, and the casts of data_bytes to uint32_t
    // below lose nothing.
    if (data_total > limit) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "The audio is too long for a %s file: %llu bytes of samples, at most %llu.",
                      kind, static_cast<unsigned long long>(data_total),
                      static_cast<unsigned long long>(limit));
        ReportError(log, text);
        source.Close();
        return AudioOutEnd::kFailed;
    }

    nol::OutputSpec wanted{path, nol::OutputKind::kStream, "the audio file", false};
    std::string error;
    std::shared_ptr<nol::OutputClaim> claim = nol::OutputClaim::Take(wanted, &error);
    if (!claim) {
        ReportError(log, error);
        source.Close();
        return AudioOutEnd::kFailed;
    }
    const int fd = claim->OpenForWriting();
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    // After a successful fdopen the stream owns fd and fclose closes it; here there is no stream
    // to do so.
    if (fd >= 0 && !f) ::close(fd);
    // Callers read errno into the text before fail runs, as fclose may change it. An empty text
    // means that the source has already logged its error.
    auto fail = [&](const std::string& text) {
        if (!text.empty()) ReportError(log, text);
        if (f) std::fclose(f);
        source.Close();
        // Nothing of this run stays (the claim removes only the file it made, never one put at
        // its temporary name since); the output's earlier file was never touched.
        claim->Abandon();
        return AudioOutEnd::kFailed;
    };
    auto file_error = [&](int err) {
        return "Cannot write " + path + " (" + std::strerror(err) + ").";
    };
    if (!f) return fail(file_error(errno));
    // Holds the place of the header, whose sizes depend on how far the loop gets; the samples
    // start right after it.
    const std::string blank(header_size, '\0');
    if (std::fwrite(blank.data(), 1, blank.size(), f) != blank.size())
        return fail(file_error(errno));

    // The first call gives the total with no step; later calls give 0 and the sample frames just
    // written.
    if (progress) progress(frames, 0);
    std::vector<short> buf(size_t(kChunk) * 2);
    uint64_t remaining = frames;
    uint64_t data_bytes = 0;
    bool stopped = false;
    while (remaining > 0) {
        // Tested once per chunk, so a chunk already begun is still written whole.
        if (stop.load(std::memory_order_relaxed)) {
            stopped = true;
            break;
        }
        const LONG n = remaining < uint64_t(kChunk) ? LONG(remaining) : kChunk;
        const size_t samples = size_t(n) * size_t(channels);
        if (silence) {
            std::fill(buf.begin(), buf.begin() + ptrdiff_t(samples), short(0));
        } else if (FAILED(hr = source.Read(n, buf.data(), channels))) {
            return fail(unread(hr));
        }
        // AIFF wants the high byte first. The cast to uint16_t keeps a negative sample's sign bits
        // out of the right shift: 0xFF80 becomes 0x80FF.
        if (aiff)
            for (size_t i = 0; i < samples; ++i) {
                const uint16_t v = uint16_t(buf[i]);
                buf[i] = short(uint16_t((v >> 8) | (v << 8)));
            }
        const size_t bytes = samples * 2;
        if (std::fwrite(buf.data(), 1, bytes, f) != bytes) return fail(file_error(errno));
        data_bytes += bytes;
        remaining -= uint64_t(n);
        if (progress) progress(0, uint64_t(n));
    }

    // The header for what was written: a stopped file is a valid, shorter file.
    const std::string header = aiff ? AiffHeader(uint32_t(data_bytes), channels, rate)
                                    : WaveHeader(uint32_t(data_bytes), channels, rate);
    // A buffered write may fail only when it is flushed, so fflush and fclose are both checked
    // before the file counts as written.
    if (std::fseek(f, 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), f) != header.size() || std::fflush(f) != 0)
        return fail(file_error(errno));
    const int closed = std::fclose(f);
    // Cleared before the check, so that fail does not close the stream twice.
    f = nullptr;
    if (closed != 0) return fail(file_error(errno));
    source.Close();
    if (stopped) {
        // A stopped file is a valid, shorter file. Written ahead of the item's other outputs, it
        // never takes the output's name (the item is unfinished, and nothing else of it will):
        // what it holds stays under its temporary name, and is said. Alone, it takes a name no
        // file had, as a stopped stream does, and what it holds is said; an earlier file stays
        // as it was. One stopped before its first sample goes.
        const bool existed = nol::GetFileId(path, nullptr);
        std::string said;
        if (data_bytes > 0 && !held) {
            claim->MarkOpened();
            std::string note;
            if (!claim->Stop(&note)) {
                ReportError(log, note);
                return AudioOutEnd::kFailed;
            }
            // At 48000 Hz stereo, 480000 bytes / 192000 = 2.5 s, shown as "2.5". The 1e-6 below
            // guards against a quotient that lands just under a whole tenth.
            const double seconds =
                double(data_bytes) / (double(channels) * 2.0 * double(rate ? rate : 1));
            // In tenths, rounded down, as a stopped stream's: the file holds at least the
            // seconds said.
            const long tenths = static_cast<long>(std::floor(seconds * 10 + 1e-6));
            char figure[64];
            std::snprintf(figure, sizeof figure, "%ld.%ld", tenths / 10, tenths % 10);
            said = !note.empty() ? note
                                 : "The encode was stopped: <" + path + "> holds the first " +
                                       figure + " seconds.";
        } else if (data_bytes > 0) {
            claim->MarkOpened();
            said = claim->Abandon();
        } else {
            const std::string left = claim->Abandon();
            said = "The " + std::string(kind) + " file <" + path +
                   "> was not written: the run was stopped before its first sample; " +
                   (existed ? "the earlier file was left as it was." : "no file was made.");
            if (!left.empty()) said += "\n" + left;
        }
        if (!said.empty()) ReportWarning(log, said);
        return AudioOutEnd::kStopped;
    }
    // The file is whole and may take its name.
    claim->MarkOpened();
    if (held) {
        // Committed together with the item's other outputs by the run that follows, or by
        // the caller once they have succeeded.
        nol::JoinNextRunCommit(claim);
        *held = std::make_shared<HeldClaim>(std::move(claim));
        return AudioOutEnd::kDone;
    }
    std::string left;
    // A stop that comes while the file reaches the disk is taken until it takes its name.
    const nol::CommitEnd end = claim->CommitUnlessStopped(
        [&stop] { return stop.load(std::memory_order_relaxed) || nol::CaughtStopSignal() != 0; },
        &error, &left);
    // error carries the text of a stop as well as of a failure, so a stop is said as a warning and
    // a failure as an error.
    if (end == nol::CommitEnd::kStopped) {
        ReportWarning(log, error);
        if (!left.empty()) ReportWarning(log, left);
        return AudioOutEnd::kStopped;
    }
    if (end == nol::CommitEnd::kFailed) {
        ReportError(log, error);
        if (!left.empty()) ReportWarning(log, left);
        return AudioOutEnd::kFailed;
    }
    if (!left.empty()) ReportWarning(log, left);
    return AudioOutEnd::kDone;
}

// alive_ is a token: posted steps hold weak copies of it and do nothing once it is gone.
AudioOutRun::AudioOutRun(JobItem& item, AudioOutServices services)
    : item_(item), services_(std::move(services)), alive_(std::make_shared<AudioOutRun*>(this)) {}

AudioOutRun::~AudioOutRun() {
    // The worker uses this object, so it is joined before the members go. Steps it posted may
    // still be queued; they find alive_ gone and are skipped.
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    alive_.reset();
}

// worker_ must not be joinable here, as assigning over a joinable std::thread terminates the
// process. stop_ is cleared, so a Cancel made before Start has no effect.
void AudioOutRun::Start() {
    label_ = Utf16ToUtf8(item_.aud_file);
    if (on_change) on_change(kLabel);
    stop_ = false;
    std::weak_ptr<AudioOutRun*> alive = alive_;
    GuiPost* post = services_.post;
    // Wraps a step so that it runs where post runs its queue; the worker itself does not change
    // range_ or position_.
    auto to_gui = [post, alive](std::function<void(AudioOutRun&)> step) {
        post->Post([alive, step = std::move(step)] {
            if (auto self = alive.lock()) step(**self);
        });
    };
    worker_ = std::thread([this, to_gui] {
        std::unique_ptr<AudioSource> source = services_.make_source
                                                  ? services_.make_source(item_)
                                                  : ListAudioSource(item_.src_list, services_.log);
        AudioOutEnd end = AudioOutEnd::kFailed;
        if (source) {
            end = Write(
                item_, *source, services_.log, stop_,
                [&](uint64_t range, uint64_t step) {
                    to_gui([range, step](AudioOutRun& self) {
                        if (range) {
                            self.range_ = range;
                            self.position_ = 0;
                        }
                        self.position_ += step;
                        if (self.on_change) self.on_change(kProgress);
                    });
                },
                services_.held);
        } else {
            ReportError(services_.log, "The item has no source list.");
        }
        to_gui([end](AudioOutRun& self) { self.Finish(end); });
    });
}

void AudioOutRun::Cancel() { stop_ = true; }

// Must not run on the worker, since a thread cannot join itself. The result is stored before
// on_end is called, so the callback finds it in place.
void AudioOutRun::Finish(AudioOutEnd end) {
    if (worker_.joinable()) worker_.join();
    ended_ = true;
    end_ = end;
    if (on_end) on_end(end);
}

AudioOutEnd RunAudioOutHeadless(JobItem& item, INolTrace* log,
                                std::function<std::unique_ptr<AudioSource>(JobItem&)> make_source,
                                std::shared_ptr<HeldOutput>* held) {
    // Declared before run and so destroyed after it: the destructor of run joins the worker, which
    // may post until then.
    ManualPost post;
    AudioOutServices s;
    s.log = log;
    s.post = &post;
    s.make_source = std::move(make_source);
    s.held = held;
    AudioOutRun run(item, std::move(s));
    run.Start();
    // The calling thread plays the GUI's part: the posted steps, Finish among them, run inside
    // RunPending, so the loop must keep calling it for the run to end. The sleep avoids spinning
    // while nothing is queued.
    while (!run.Ended()) {
        if (post.RunPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return run.End();
}

}  // namespace lumo
