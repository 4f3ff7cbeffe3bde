// The frame feed of CNolServ: the per-pass choice of the feed's variant, the direct and the
// converted feeders with their 24p-to-60i cadence, the direct path's guard lines, and the
// importer's audio rate.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "NolServ.h"
#include "engine_params.h"
#include "engine_profile.h"
#include "feed_plan.h"
#include "platform/kernel.h"

namespace nol {

namespace {

// The output frame rates of ve_frate_idx 1..8 as B / A.
struct RateFraction {
    uint32_t b, a;
};
constexpr RateFraction kOutputRates[9] = {{0, 0},  {24000, 1001}, {24, 1},
                                          {25, 1}, {30000, 1001}, {30, 1},
                                          {50, 1}, {60000, 1001}, {60, 1}};

// Results of a wait for a slot's "empty" event.
enum SlotWait { kSlotEnded = 0, kSlotFree = 1, kSlotWaitFailed = -1 };

}  // namespace

// Holds the "filled" event of a ring frame that is not complete yet (a frame composed of two
// source fields waits for its second field): attaching another frame first signals the one held
// so far, and the frame is signalled when the holder is released, also when the feeder leaves
// early, so that the engine never waits for a frame that will not come.
class CNolServ::CSlotSignal {
  public:
    CSlotSignal() = default;
    CSlotSignal(const CSlotSignal&) = delete;
    CSlotSignal& operator=(const CSlotSignal&) = delete;
    ~CSlotSignal() { Release(); }

    Slot* held() const { return slot_; }
    void Attach(Slot* slot) {
        Release();
        slot_ = slot;
    }
    void Release() {
        if (slot_) SetEvent(slot_->filled);
        slot_ = nullptr;
    }
    // The source ended or failed before the frame was complete: the engine gets the status
    // instead of half a frame.
    void ReleaseWithStatus(int32_t status) {
        if (slot_) slot_->status.store(status, std::memory_order_relaxed);
        Release();
    }

  private:
    Slot* slot_ = nullptr;
};

void CNolServ::ResizeBufferFree::operator()(uint8_t* p) const { ippsFree(p); }

int32_t CNolServ::ImporterAudioRate() const {
    const int32_t freq = side_.ae_sample_freq;
    if (side_.ve_rate_conv) return freq;
    // The source's frames are shown at the output rate (after the 24p-to-60i cadence, which
    // shows them at the film rate): the audio is asked for at the rate that keeps it in step.
    const int idx =
        nol_importer_frame_rate_index(param_block_->ve_frate_idx, param_block_->ve_24p_to_60i);
    const uint64_t n = source_info_.frate.num, d = source_info_.frate.den;
    if (idx < 1 || idx > 8 || n == 0 || d == 0 || freq <= 0) return freq;
    const unsigned __int128 b = kOutputRates[idx].b, a = kOutputRates[idx].a;
    const unsigned __int128 q =
        (static_cast<unsigned __int128>(freq) * n * a + (b * d) / 2) / (b * d);
    return static_cast<int32_t>(std::clamp<unsigned __int128>(q, 1, INT32_MAX));
}

void CNolServ::ReplicateGuardLines(uint8_t* picture, int shift) const {
    const engine_param_block& b = *param_block_;
    const size_t pitch = 2 * size_t(b.ve_w);
    auto line = [&](int y) { return picture + ptrdiff_t(y) * ptrdiff_t(pitch); };
    // The importer wrote source lines from picture line -shift on: the guard lines it did not
    // reach are copies of the picture's edge lines of the same field.
    if (shift < 2) std::memcpy(line(-2), line(0), pitch);
    if (shift < 1) std::memcpy(line(-1), line(1), pitch);
    const int64_t rest = int64_t{source_info_.height} - b.ve_h - shift - b.ve_ofs_lines;
    if (rest < 2) std::memcpy(line(b.ve_h + 1), line(b.ve_h - 1), pitch);
    if (rest < 1) std::memcpy(line(b.ve_h), line(b.ve_h - 2), pitch);
}

int CNolServ::WaitForEmptySlot(Slot& s) {
    const HANDLE waits[2] = {end_event_, s.empty};
    DWORD w;
    {
        const engine_profile_scope timing(ENGINE_PROFILE_FEED_WAIT);
        w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
    if (w == WAIT_OBJECT_0 + 1) {
        BlackenSlotOnFirstUse(s);
        return kSlotFree;
    }
    return w == WAIT_OBJECT_0 ? kSlotEnded : kSlotWaitFailed;
}

int CNolServ::NextCadencePhase(int index, size_t* cursor, int phase) const {
    const I32State* table = i32_copy_.get();
    size_t c = *cursor;
    auto live = [&](size_t i) {
        return table && i < size_t(I32_STATE_TABLE_SIZE) && table[i].state;
    };
    while (live(c) && table[c].f0 < index) ++c;
    if (live(c) && table[c].f0 == index) {
        // A state outside the four phases would read no frame for this index, and the importer
        // and the table would drift apart: it counts as the nearest phase.
        phase = std::clamp<int>(table[c].state, 1, 4);
        ++c;
    } else {
        phase = phase % 4 + 1;
    }
    *cursor = c;
    return phase;
}

int CNolServ::RunFeed(const FrameReader& read) {
    const engine_param_block& b = *param_block_;
    const bool cadence = b.ve_24p_to_60i != 0;
    const int w = b.ve_w, h = b.ve_h;
    const int first_field = std::clamp(b.ve_ofs_lines, 0, ENGINE_MAX_OFS_LINES);
    // One field of a frame (every other line from `line`) into another ring frame.
    auto copy_field = [&](const uint8_t* from, uint8_t* to, int line) {
        const ptrdiff_t pitch = 2 * ptrdiff_t(w), at = ptrdiff_t(line) * pitch;
        CopyLines(ConstLineWalk{from + at, 2 * pitch}, LineWalk{to + at, 2 * pitch}, w, h / 2);
    };

    CSlotSignal pending;
    int64_t next_slot = 0;
    int phase = 1;
    size_t cursor = 0;
    for (int index = 0;; ++index) {
        if (stop_flag_.load(std::memory_order_acquire)) return 0;
        if (cadence) phase = NextCadencePhase(index, &cursor, phase);
        Slot& s = ring_[next_slot++ % kRingSlots];
        if (const int waited = WaitForEmptySlot(s); waited != kSlotFree) return waited;
        LONG key = 0;
        HRESULT r;
        // The importer's cause of a failed read is left on this thread by this very read.
        SetErrorInfo(0, nullptr);
        {
            const engine_profile_scope timing(ENGINE_PROFILE_FEED_READ);
            r = read(s.buffer, &key);
        }
        s.key_frame.store(key, std::memory_order_relaxed);
        s.status.store(r, std::memory_order_relaxed);
        if (r != S_OK) {
            // How far the source went: the engine judges an end before the declared length
            // when it takes this frame.
            if (r == S_FALSE) feed_delivered_.store(index, std::memory_order_release);
            // The run's report names the frame, and the importer's own cause where it said one
            // (a member of a still sequence names its file and what is wrong with it).
            if (FAILED(r)) {
                const std::string words = TakeImporterCause();
                char text[96];
                if (words.empty())
                    std::snprintf(text, sizeof text,
                                  "The importer could not deliver source frame %d (0x%08X) of ",
                                  index, unsigned(r));
                else
                    std::snprintf(text, sizeof text,
                                  "The importer could not deliver source frame %d of ", index);
                ReportError(
                    text + source_text_ +
                    (words.empty() ? "." : ": " + words + (words.back() == '>' ? "" : ".")));
            }
            pending.ReleaseWithStatus(r);
            SetEvent(s.filled);
            return r;
        }
        switch (phase) {
            case 1:
                pending.Release();
                SetEvent(s.filled);
                engine_profile_mark(ENGINE_PROFILE_FIRST_FRAME);
                break;
            case 2: {
                // The frame, then a frame that begins with its first field.
                pending.Release();
                SetEvent(s.filled);
                Slot& next = ring_[next_slot++ % kRingSlots];
                if (const int waited = WaitForEmptySlot(next); waited != kSlotFree) return waited;
                next.status.store(0, std::memory_order_relaxed);
                next.key_frame.store(0, std::memory_order_relaxed);
                copy_field(s.buffer, next.buffer, first_field);
                pending.Attach(&next);
                break;
            }
            default:
                // Phases 3 and 4: this frame's second field completes the waiting frame (only
                // a frame still held here: one already handed over is the engine's).
                if (Slot* waiting = pending.held()) {
                    copy_field(s.buffer, waiting->buffer, first_field + 1);
                    CopyGuardLines(waiting->buffer, w, h);
                    pending.Release();
                }
                if (phase == 3)
                    pending.Attach(&s);
                else
                    SetEvent(s.filled);
                break;
        }
    }
}

int CNolServ::FeedDirect(const FeedPlan& plan) {
    const ptrdiff_t pitch = 2 * ptrdiff_t(plan.w);
    return RunFeed([&](uint8_t* picture, LONG* key) {
        const HRESULT r = importer_->GetFrame(picture - plan.shift * pitch, key);
        if (r == S_OK) {
            if (plan.route == FeedRoute::DirectMargins) BlackenOutsideDestination(plan, picture);
            ReplicateGuardLines(picture, plan.shift);
        }
        return r;
    });
}

int CNolServ::FeedConverted(const FeedPlan& plan) {
    const FeedBuffers buffers{frames_.source_frame(), frames_.work_frame_a(),
                              frames_.work_frame_b(), resize_buffer_.get()};
    const ComPtr<INolProfile> profile = profiler();
    return RunFeed([&](uint8_t* picture, LONG* key) -> HRESULT {
        const HRESULT r = importer_->GetFrame(frames_.source_frame(), key);
        if (r != S_OK) return r;
        const int status = ConvertFrame(plan, buffers, picture, profile.get());
        if (status < 0) {
            ReportError("The source frame could not be converted to 4:2:2 (status " +
                        std::to_string(status) + ").");
            return E_FAIL;
        }
        return S_OK;
    });
}

bool CNolServ::ReserveResizeBuffer(const FeedPlan& plan) {
    const NolRect& s = side_.ve_src_roi;
    const NolRect& d = side_.ve_dst_roi;
    int size = 0;
    const IppStatus st =
        ippiResizeGetBufSize(IppiRect{s.x, s.y, s.w, s.h}, IppiRect{d.x, d.y, d.w, d.h}, 3,
                             side_.ve_interpolation, &size);
    if (st < 0) {
        // Only an RGB resize uses the buffer; the resize itself refuses a bad code.
        if (!(plan.resized && plan.bytes_per_pixel != 2)) return true;
        ReportError("ve_interpolation[=" + std::to_string(side_.ve_interpolation) +
                    "] is not a resize interpolation (status " + std::to_string(st) + ").");
        return false;
    }
    if (size <= resize_buffer_size_) return true;
    resize_buffer_.reset();
    resize_buffer_size_ = 0;
    resize_buffer_.reset(ippsMalloc_8u(size));
    if (!resize_buffer_) {
        ReportError("The resize work buffer of " + std::to_string(size) +
                    " bytes could not be allocated.");
        return false;
    }
    resize_buffer_size_ = size;
    return true;
}

int CNolServ::FeedVideo() {
    const engine_param_block& b = *param_block_;
    FeedPlan plan;
    std::string why;
    const FeedSource source{source_info_.width, source_info_.height, source_info_.step,
                            source_info_.origin, source_info_.format};
    const FeedOptions options{side_.ve_lum_level, side_.ve_deinterlace, side_.ve_interpolation,
                              side_.ve_progressive, side_.ve_mirror};
    const int ring_lines = static_cast<int>(frames_.layout().ring_bytes / (2 * size_t(b.ve_w)));
    int result = -1;
    engine_profile_set_row(ENGINE_PROFILE_ROW_FEED);
    engine_profile_mark(ENGINE_PROFILE_FEED_STARTS);
    const engine_profile_scope timing(ENGINE_PROFILE_FEED);
    if (!frames_.allocated()) {
        ReportError("The frame feed has no frame memory.");
    } else if (!PlanFeed(source, side_.ve_src_roi, side_.ve_dst_roi, b.ve_w, b.ve_h, options,
                         ring_lines, &plan, &why)) {
        ReportError(why);
    } else if (ReserveResizeBuffer(plan)) {
        result = plan.route == FeedRoute::Converted ? FeedConverted(plan) : FeedDirect(plan);
    }
    // Nothing fills the next slot: stop the run so that the engine's wait for it ends.
    if (result == -1) EndPass();
    return result;
}

}  // namespace nol
