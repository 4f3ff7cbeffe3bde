// The run of CNolServ: its encode thread, one pass and the source frame ring (the feed that fills
// the ring is feed_video.cpp).
//
// The pass loops: one pass (repeated after a pulldown rebuild) for the one-pass modes, and the
// analysis and encode passes of the multipass modes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "NolServ.h"
#include "engine_api.h"
#include "engine_profile.h"
#include "pcm_header.h"
#include "platform/kernel.h"
#include "vi_file.h"

namespace nol {

namespace {

// Settings of the writers' Open: packet, allocation and buffer sizes.
constexpr LONG kVideoPacket = 262144;
constexpr LONG kAudioPacket = 65536;
constexpr LONG kAllocSize = 524288;
constexpr LONG kBufferSize = 2097152;
// How often the wait for the end of a pass looks whether the engine is still in the pass (ms).
constexpr DWORD kEndSlice = 200;

}  // namespace

TimeCode AdvanceTimecode(TimeCode tc, int rate, bool drop) {
    unsigned f = tc.f + 1u, s = tc.s, m = tc.m, h = tc.h;
    if (f >= unsigned(rate)) {
        f = 0;
        if (++s >= 60) {
            s = 0;
            if (++m >= 60) {
                m = 0;
                ++h;
            }
            // Drop-frame counting skips frame numbers 0 and 1 at each new minute except every
            // tenth.
            if (drop && m % 10 != 0) f = 2;
        }
    }
    return MakeTimeCode(h & 0xFF, m, s, f);
}

void CNolServ::SelectTimecodeCounter() {
    running_tc_ = param_block_->xe_TCi;
    tc_drop_ = false;
    switch (param_block_->ve_frate_idx) {
        case 1:
        case 2:
            tc_rate_ = 24;
            break;
        case 3:
            tc_rate_ = 25;
            break;
        case 4:
            tc_rate_ = 30;
            tc_drop_ = param_block_->xe_drop_frame != 0;
            break;
        case 5:
            tc_rate_ = 30;
            break;
        // 50, 59.94 and 60 frames a second count their own frames.
        case 6:
            tc_rate_ = 50;
            break;
        case 7:
        case 8:
            tc_rate_ = 60;
            break;
        default:
            tc_rate_ = 30;
            break;
    }
}

TimeCode CNolServ::NextTimecode() {
    const TimeCode tc = running_tc_;
    running_tc_ = AdvanceTimecode(running_tc_, tc_rate_, tc_drop_);
    return tc;
}

DWORD CNolServ::EncodeThreadProc(void* arg) {
    return static_cast<DWORD>(static_cast<CNolServ*>(arg)->EncodeThread());
}

HRESULT CNolServ::CloseWriters() {
    HRESULT result = S_OK;
    auto keep = [&result](HRESULT hr) {
        if (SUCCEEDED(result) && FAILED(hr)) result = hr;
    };
    if (writer0_) keep(writer0_->Close());
    if (writer1_) {
        if (param_block_->ae_exec_mode == AE_EXEC_MODE_WAV) {
            uint8_t h[kWavHeaderSize];
            MakeWavHeader(h);
            keep(writer1_->Close2(h, static_cast<LONG>(sizeof h)));
        } else if (param_block_->ae_exec_mode == AE_EXEC_MODE_AIFF) {
            uint8_t h[kAiffHeaderSize];
            MakeAiffHeader(h);
            keep(writer1_->Close2(h, static_cast<LONG>(sizeof h)));
        } else {
            keep(writer1_->Close());
        }
    }
    return result;
}

HRESULT CNolServ::EncodeThread() {
    const int mode = param_block_->ve_exec_mode;
    const HRESULT hr =
        mode == VE_EXEC_MODE_VBR || mode == VE_EXEC_MODE_MPC ? MultiPassLoop() : SinglePassLoop();
    // The files take their names only now that the whole run has succeeded (or was stopped
    // with valid prefixes).
    return FinishRunOutputs(hr);
}

bool CNolServ::PulldownRebuildWanted() const {
    const engine_param_block& b = *param_block_;
    return b.ve_i32_file_enable && b.ve_i32_pulldown_auto_rebuild && !b.ve_24p_to_60i;
}

HRESULT CNolServ::EndRunAfterFailure(HRESULT hr) {
    EndPass();
    FireEncodingStopped();
    return hr;
}

HRESULT CNolServ::SinglePassLoop() {
    pass_index_ = 0;
    video_open_count_ = 0;
    pass_total_ = PulldownRebuildWanted() ? 2 : 1;
    for (;;) {
        const HRESULT hr = RunPass();
        // A stream whose last bytes did not reach its file is no stream: the run failed.
        const HRESULT closed = CloseWriters();
        if (FAILED(hr)) return EndRunAfterFailure(hr);
        if (FAILED(closed)) return EndRunAfterFailure(closed);
        if (stop_flag_.load(std::memory_order_acquire)) {
            FireEncodingStopped();
            return S_OK;
        }
        if (pass_index_.fetch_add(1) + 1 >= pass_total_.load()) return S_OK;
        const HRESULT update = I32UpdatePulldownFile(nullptr);
        if (FAILED(update)) return EndRunAfterFailure(update);
        if (update != S_OK) {
            EndPass();
            FireEncodingStopped();
            return S_OK;
        }
        importer_->RewindVideo();
        importer_->RewindAudio();
    }
}

HRESULT CNolServ::AnalysisPasses(bool rebuild) {
    engine_param_block& b = *param_block_;
    for (;;) {
        const int saved_xe = b.xe_exec_mode, saved_file = b.xe_file_enable,
                  saved_audio = b.ae_file_enable, saved_mode = b.ve_exec_mode;
        b.xe_exec_mode = XE_EXEC_MODE_ES;
        b.xe_file_enable = 0;
        b.ae_file_enable = 0;
        b.ve_exec_mode = saved_mode == VE_EXEC_MODE_MPC ? VE_EXEC_MODE_CBR : VE_EXEC_MODE_MPVA;
        const HRESULT hr = RunPass();
        b.xe_exec_mode = saved_xe;
        b.xe_file_enable = saved_file;
        b.ae_file_enable = saved_audio;
        b.ve_exec_mode = saved_mode;
        if (writer0_) writer0_->Close();
        // A partial information file is removed with the run's end (FinishRunOutputs).
        if (FAILED(hr)) return hr;
        importer_->RewindVideo();
        pass_index_.fetch_add(1);
        if (stop_flag_.load(std::memory_order_acquire)) return S_OK;
        if (!rebuild) return S_OK;
        rebuild = false;
        const HRESULT update = I32UpdatePulldownFile(nullptr);
        if (FAILED(update)) return update;
        if (update != S_OK) {
            pass_index_.fetch_add(1);
            return S_OK;
        }
    }
}

HRESULT CNolServ::MultiPassLoop() {
    engine_param_block& b = *param_block_;
    pass_index_ = 0;
    video_open_count_ = 0;
    pass_total_ = b.ve_VBR_pass;
    const bool rebuild = PulldownRebuildWanted();
    // A missing or damaged file, or one made with another picture size, frame rate or GOP
    // pattern, is analysed again (an encode pass would refuse it).
    if (b.ve_VBR_info_create_always || !vi_file_usable(nullptr, &b, b.vi_filename)) {
        pass_total_.fetch_add(1 + (rebuild ? 1 : 0));
        const HRESULT hr = AnalysisPasses(rebuild);
        if (FAILED(hr)) return EndRunAfterFailure(hr);
    }
    // The information file the encode passes plan from is whole (an earlier one, or the
    // analysis that was not stopped).
    working_complete_ = !stop_flag_.load(std::memory_order_acquire);
    while (!stop_flag_.load(std::memory_order_acquire)) {
        b.ve_i32_file_enable = 0;
        const HRESULT hr = RunPass();
        const HRESULT closed = CloseWriters();
        if (writer1_) b.ae_file_enable = 0;
        if (FAILED(hr)) return EndRunAfterFailure(hr);
        if (FAILED(closed)) return EndRunAfterFailure(closed);
        if (pass_index_.fetch_add(1) + 1 >= pass_total_.load()) break;
        importer_->RewindVideo();
        importer_->RewindAudio();
    }
    if (stop_flag_.load(std::memory_order_acquire)) FireEncodingStopped();
    return S_OK;
}

void CNolServ::ResetRing() {
    // Every slot is black again before the engine sees it (the whole area: lines the engine
    // reads below the picture, down to its coded height, included), status and key-frame flag
    // cleared, "filled" clear and "empty" set. The black is written when the slot is first used
    // in the pass, by the feed as it takes the slot, so that the pass does not start with 64
    // frames of stores (and the first pass with their page faults).
    for (Slot& s : ring_) {
        s.status = 0;
        s.key_frame = 0;
        s.blacken.store(true, std::memory_order_relaxed);
        ResetEvent(s.filled);
        SetEvent(s.empty);
    }
}

void CNolServ::BlackenSlotOnFirstUse(Slot& s) {
    if (!s.blacken.exchange(false, std::memory_order_acq_rel) || !s.buffer) return;
    const engine_profile_scope timing(ENGINE_PROFILE_FEED_BLACKEN);
    const FrameLayout& l = frames_.layout();
    const size_t area = l.guard_bytes + l.ring_bytes;
    FillBlack422(s.buffer - l.guard_bytes, area, area, 1);
}

void CNolServ::PrepareFeedPass() {
    ResetRing();
    source_ended_ = false;
    feed_delivered_ = -1;
    SelectTimecodeCounter();
    ResetEvent(end_event_);
}

HRESULT CNolServ::RunPass() {
    const DWORD cpus = GetSystemProcessorCount();
    const LONG video_cpu = cpus <= 3 ? -1 : cpus == 4 ? 3 : 4;
    const LONG audio_cpu = cpus <= 3 ? -1 : 3;
    engine_param_block& b = *param_block_;
    std::vector<char> text(ENGINE_TEXT_SIZE, '\0');

    PrepareFeedPass();

    if (b.xe_file_enable && writer0_) {
        const int n = video_open_count_.fetch_add(1);
        const HRESULT hr = writer0_->Open(video_names_[n & 1].get(), kVideoPacket, kAllocSize,
                                          kBufferSize, video_cpu, 0, 0);
        if (FAILED(hr)) return hr;
    }
    if (b.ae_file_enable && writer1_) {
        pcm_bytes_ = 0;
        const HRESULT hr = writer1_->Open(audio_name_.get(), kAudioPacket, kAllocSize, kBufferSize,
                                          audio_cpu, 0, 0);
        if (FAILED(hr)) return hr;
    }
    if (b.ae_file_enable || b.xe_exec_mode != XE_EXEC_MODE_ES) {
        LONG sfreq = 0;
        if (side_.ae_rate_conv) sfreq = ImporterAudioRate();
        const LONG channels = b.ae_mpg_mode == AE_MPG_MODE_MONO ? 1 : 2;
        const LONG interleave = b.ae_exec_mode == AE_EXEC_MODE_MPG ? 0 : 1;
        if (importer_->SetAudioFormat(sfreq, channels, interleave) != S_OK)
            SetAudioFromImporter(false);
    }

    bool failed = engine_open(text.data(), &b, this, writer0_.get(), writer1_.get()) != 0 ||
                  engine_run_start(text.data()) != 0;
    int feed = 0;
    if (!failed) {
        if (b.vi_file_enable || b.xe_file_enable || b.ve_i32_file_enable) {
            feed = FeedVideo();
        }
        // The end of the pass: the engine's event, a stop, or (should a pass body end without
        // its event) every engine worker out of the pass.
        while (WaitForSingleObject(end_event_, kEndSlice) == WAIT_TIMEOUT) {
            if (engine_pass_running() == 0) break;
        }
        if (engine_run_stop(text.data()) != 0 || engine_finish_run(text.data()) != 0) failed = true;
        if (!failed && engine_get_error_count() != 0) {
            engine_get_first_error(text.data(), text.size());
            failed = true;
        }
        if (!failed && feed < 0) failed = true;
    }
    if (failed) {
        if (text[0]) ReportError(text.data());
        return E_FAIL;
    }
    return S_OK;
}

int CNolServ::GetRingFrame(int frame_no, unsigned char** buffer, TimeCode* tc, int* key) {
    const TimeCode t = NextTimecode();
    if (tc) *tc = t;
    if (key) *key = 0;
    Slot& s = ring_[((frame_no % kRingSlots) + kRingSlots) % kRingSlots];
    if (buffer) *buffer = s.buffer;
    if (stop_flag_.load(std::memory_order_acquire)) return 1;
    if (!source_ended_.load(std::memory_order_acquire)) {
        const engine_param_block& b = *param_block_;
        const bool keys = use_key_frame_.load(std::memory_order_relaxed);
        if (!(b.vi_file_enable || b.xe_file_enable || b.ve_i32_file_enable)) {
            // Nothing is fed without a video output: the slot's status, without waiting.
            BlackenSlotOnFirstUse(s);
            if (key) *key = keys && s.key_frame.load(std::memory_order_relaxed);
            return s.status.load(std::memory_order_relaxed);
        }
        // The wait also ends with the run: a feed that stopped before filling this slot must
        // not leave the engine waiting for ever.
        const HANDLE waits[2] = {s.filled, end_event_};
        DWORD waited;
        {
            const engine_profile_scope timing(ENGINE_PROFILE_FRAME_WAIT);
            waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        }
        if (waited != WAIT_OBJECT_0) return 1;
        const int status = s.status.load(std::memory_order_relaxed);
        if (status != 0) source_ended_.store(true, std::memory_order_release);
        if (status == 1 && SourceEndedEarly(t)) {
            if (key) *key = 0;
            return int(E_FAIL);
        }
        if (status != 1) {
            if (key) *key = keys && s.key_frame.load(std::memory_order_relaxed);
            return status;
        }
    }
    // Past the end of the source every request gets a black picture (the feed has ended: a
    // slot it never took is made black here).
    BlackenSlotOnFirstUse(s);
    if (s.buffer) {
        const int w = param_block_->ve_w;
        FillBlack422(s.buffer, 2 * size_t(w), 2 * size_t(w), param_block_->ve_h);
    }
    if (key) *key = 0;
    return 0;
}

int64_t CNolServ::DeclaredSourceFrames(const VideoInfo& now) const {
    // A length in seconds: an importer that converts keeps it, one that only takes another
    // rate for its frames (a still sequence) declares it anew.
    const Frac64u length = now.duration;
    uint64_t num = now.frate.num, den = now.frate.den;
    if (side_.ve_rate_conv) {
        // The importer delivers its frames at the rate the run asked of it.
        static constexpr uint32_t kRates[9][2] = {{0, 0},  {24000, 1001}, {24, 1},
                                                  {25, 1}, {30000, 1001}, {30, 1},
                                                  {50, 1}, {60000, 1001}, {60, 1}};
        const int idx =
            nol_importer_frame_rate_index(param_block_->ve_frate_idx, param_block_->ve_24p_to_60i);
        if (idx < 1 || idx > 8) return -1;
        num = kRates[idx][0];
        den = kRates[idx][1];
    }
    if (length.den == 0 || num == 0 || den == 0) return -1;
    const unsigned __int128 frames = static_cast<unsigned __int128>(length.num) * num /
                                     (static_cast<unsigned __int128>(length.den) * den);
    return int64_t(std::min<unsigned __int128>(frames, INT64_MAX));
}

bool CNolServ::SourceEndedEarly(TimeCode tc) const {
    const engine_param_block& b = *param_block_;
    if (source_is_list_ || stop_flag_.load(std::memory_order_acquire)) return false;
    if (!b.xe_TCo_enable || TimeCodeToWord(tc) >= TimeCodeToWord(b.xe_TCo)) return false;
    const int64_t read = feed_delivered_.load(std::memory_order_acquire);
    const int64_t declared = declared_frames_;
    if (read < 0 || declared < 0 || read >= declared) return false;
    ReportError(source_text_ + ": the source ends before its frame " + std::to_string(read) + "; " +
                std::to_string(read) + " of the clip's " + std::to_string(declared) +
                " frames were read (the file is cut short or damaged).");
    return true;
}

int CNolServ::ReleaseRingFrame(int frame_no) {
    SetEvent(ring_[((frame_no % kRingSlots) + kRingSlots) % kRingSlots].empty);
    return 0;
}

}  // namespace nol
