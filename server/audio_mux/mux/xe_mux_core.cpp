#include "xe_mux_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "NolParam.h"
#include "engine_diag.h"
#include "xe_mux.h"

namespace {

xe_stamps StampsOf(const xe_au& u, int64_t offset, bool video) {
    xe_stamps s;
    if (video && u.type == XE_AU_NONE) return s;
    s.pts = true;
    s.pts_value = u.pts + offset;
    if (video && u.type != XE_AU_B) {
        s.dts = true;
        s.dts_value = u.dts + offset;
    }
    return s;
}

}  // namespace

uint8_t* xe_mux_allocate(INolExp* writer, int size) {
    if (!writer) return nullptr;
    unsigned char* p = nullptr;
    if (FAILED(writer->Allocate(size, &p))) return nullptr;
    return p;
}

bool xe_mux_commit(INolExp* writer, int size) { return writer && SUCCEEDED(writer->Commit(size)); }

namespace {
const xe_mux_streams* g_active = nullptr;
}  // namespace

int64_t xe_mux_late_packets() { return g_active ? g_active->late_packets : 0; }

int64_t xe_mux_video_bitrate(const engine_param_block& p) {
    int64_t peak;
    switch (p.ve_exec_mode) {
        case VE_EXEC_MODE_OPV:
            peak = 400LL * p.ve_OPV_brate_max_idx;
            break;
        case VE_EXEC_MODE_VBR:
        case VE_EXEC_MODE_MPVA:
            // The analysis pass codes to the multipass average within the multipass peak,
            // which its sequence header states.
            peak = 400LL * p.ve_VBR_brate_max_idx;
            break;
        default:
            return 400LL * p.ve_CBR_brate_avg_idx;
    }
    return p.ve_DVD ? std::min(peak, XE_DVD_MAX_VIDEO_BITRATE) : peak;
}

int xe_mux_max_extra_video_frames(double frame_rate, int sample_rate, int lead_frames) {
    const double units_per_frame = double(sample_rate) / frame_rate / 1152.0;
    const double room = XE_AUDIO_UNITS - 1 - std::ceil(std::max(lead_frames, 0) * units_per_frame);
    return room > 0 ? int(room / units_per_frame) : 0;
}

void xe_mux_streams::reset(int32_t video_std_size, int32_t audio_std_size, int64_t start_delay) {
    g_active = this;
    xe_std_init(&video_std, "Video", video_std_size);
    xe_std_init(&audio_std, "Audio", audio_std_size);
    video_offset = audio_offset = start_delay;
    video_started = audio_started = false;
    first_video_packet = first_audio_packet = true;
    late_packets = 0;
    late_video = late_audio = xe_arrival{};
    late_reported = false;
}

bool xe_mux_streams::start() {
    if (!video_started && xe_video_queued_bytes() != 0) {
        xe_video_open_next();
        audio_offset += xe_video_open_pts();
        video_started = true;
    }
    if (!audio_started && video_started && xe_audio_queued_bytes() != 0) {
        xe_audio_open_next();
        audio_started = true;
    }
    return video_started && audio_started;
}

bool xe_mux_streams::ready(bool flush, int video_payload, int audio_payload, xe_ready* r) const {
    if (!flush) {
        // A stream whose producer has ended sends what it has left and holds the other back no
        // longer (audio that ends before the video).
        const bool video_ended = xe_video_queue().ended(), audio_ended = xe_audio_queue().ended();
        const int64_t video = xe_video_queued_bytes(), audio = xe_audio_queued_bytes();
        r->video = video >= video_payload || (video_ended && video > 0);
        r->audio = audio >= audio_payload || (audio_ended && audio > 0);
        return (r->video || video_ended) && (r->audio || audio_ended) && (r->video || r->audio);
    }
    r->video = xe_video_queued_bytes() > 0;
    r->audio = xe_audio_queued_bytes() > 0;
    return true;
}

xe_pick xe_mux_streams::pick(xe_ready r, int64_t now, int video_payload, int audio_payload) {
    xe_std_remove_until(&video_std, now);
    xe_std_remove_until(&audio_std, now);
    r.video = r.video && video_std.free >= video_payload;
    r.audio = r.audio && audio_std.free >= audio_payload;
    const bool video_first = xe_audio_open_pts() >= xe_video_open_dts();
    if (r.video && (video_first || !r.audio)) return xe_pick::video;
    return r.audio ? xe_pick::audio : xe_pick::none;
}

xe_packet_plan xe_mux_streams::plan_video(int capacity, bool end_before_i) {
    xe_packet_plan plan;
    bool stamped = false;
    if (first_video_packet) {
        plan.stamps = StampsOf(xe_video_queue().front(), video_offset, true);
        stamped = true;
        first_video_packet = false;
    }
    int64_t limit = -1;
    while (xe_video_open_bytes() < capacity) {
        const int64_t before = xe_video_open_bytes();
        if (xe_video_open_next() < 0) break;
        const xe_au& u = xe_video_queue().opened();
        if (end_before_i && u.type == XE_AU_I && before > 0) {
            first_video_packet = true;
            limit = before;
            break;
        }
        if (before + u.header_bytes >= capacity) {
            first_video_packet = true;
        } else if (!stamped) {
            plan.stamps = StampsOf(u, video_offset, true);
            stamped = true;
        }
    }
    plan.payload =
        int(limit >= 0 ? std::min<int64_t>(capacity, limit) : xe_video_open_bytes_upto(capacity));
    const xe_au_queue& q = xe_video_queue();
    plan.starts_i_picture = plan.payload > 0 && q.front_offset() == 0 && q.front().type == XE_AU_I;
    return plan;
}

xe_packet_plan xe_mux_streams::plan_audio(int capacity) {
    xe_packet_plan plan;
    bool stamped = false;
    if (first_audio_packet) {
        plan.stamps = StampsOf(xe_audio_queue().front(), audio_offset, false);
        stamped = true;
        first_audio_packet = false;
    }
    while (xe_audio_open_bytes() < capacity && xe_audio_open_next() == 0) {
        if (!stamped) {
            plan.stamps = StampsOf(xe_audio_queue().opened(), audio_offset, false);
            stamped = true;
        }
    }
    // Only opened units go out: a unit the audio thread commits meanwhile waits for the next
    // packet, which then takes its stamp.
    plan.payload = int(std::min<int64_t>(capacity, xe_audio_open_bytes()));
    return plan;
}

int xe_mux_streams::read_video(uint8_t* dst, int payload, int64_t now, double first_byte,
                               double ticks_per_byte) {
    if (video_offset + xe_video_front_dts() < now && xe_video_front_type() != XE_AU_NONE)
        ++late_packets;
    late_video.first_byte = first_byte;
    late_video.ticks_per_byte = ticks_per_byte;
    late_video.pictures_only = true;
    return xe_video_read(&video_std, video_offset, dst, payload, &late_video);
}

int xe_mux_streams::read_audio(uint8_t* dst, int payload, int64_t now, double first_byte,
                               double ticks_per_byte) {
    if (audio_offset + xe_audio_front_pts() < now) ++late_packets;
    late_audio.first_byte = first_byte;
    late_audio.ticks_per_byte = ticks_per_byte;
    return xe_audio_read(&audio_std, audio_offset, dst, payload, &late_audio);
}

bool xe_mux_streams::report_late(char* text, double mux_bitrate) {
    if (late_reported || (!late_video.late && !late_audio.late)) return false;
    late_reported = true;
    const bool video = late_video.late;
    const xe_arrival& a = video ? late_video : late_audio;
    std::snprintf(text, ENGINE_TEXT_SIZE,
                  "The multiplexed stream cannot be kept: %s %u reaches the decoder %.1f ms after "
                  "its decoding time, so a player would run out of data there. The video and "
                  "audio need more than the %.2f Mbit/s the stream carries.",
                  video ? "picture" : "audio frame", a.late_unit + 1,
                  (a.late_arrival - double(a.late_due)) / 90.0, mux_bitrate / 1e6);
    return true;
}

int xe_fit_payload(int payload, int capacity, int min_padding) {
    const int rest = capacity - payload;
    if (rest > 0 && rest < min_padding) return payload - (min_padding - rest);
    return payload;
}
