// Multiplexing: the access-unit queues, the decoder buffer model, the program/system stream,
// VCD and SVCD multiplexers and the SVCD finishing step.
//
// What this folder is for: coded pictures and Layer II frames become access units in two
// lock-free single-producer, single-consumer queues (xe_au_queue.h); a multiplexer step cuts them
// into packs of the mode's stream (xe_ps_mux.cpp, xe_vcd_mux.cpp, xe_svcd_mux.cpp) while it models
// the system target decoder's buffers (xe_std.h); after a run, xe_finalize_svcd_file writes the
// scan information of an SVCD stream in place (xe_svcd_finalize.cpp). The pack, packet and time
// stamp syntax shared by every multiplexer is written once in xe_syntax.h.
//
// What it may call: the engine's shared base (server/engine/base: parameter block), the output
// writer interface INolExp of the contract, the platform layer's files, and the C++ standard
// library. It never calls the server's COM objects.
//
// One encoder per process: the queues and the multiplexers are static state, reset by their set-up
// at the start of every pass. Engine conventions hold: 0 (or a count) on success, a negative value
// with the reason in the caller's text buffer of ENGINE_TEXT_SIZE bytes on failure.
#pragma once

#include <cstdint>

#include "NolServer.h"
#include "engine_param_block.h"
#include "platform/kernel.h"

// --- Multiplexer steps -------------------------------------------------------------------------
// A step returns XE_MUX_WAIT when it stops for want of queued data, XE_MUX_WRITE_FAILED when the
// writer gives no block or its commit fails, XE_MUX_LATE when a unit reached its decoder buffer
// after its decoding time (a player would run out of data there; the step's text says which
// unit), and XE_MUX_FLUSHED once a flush has emptied both queues and closed the stream.
inline constexpr int XE_MUX_WAIT = 0;
inline constexpr int XE_MUX_WRITE_FAILED = -1;
inline constexpr int XE_MUX_LATE = -2;
inline constexpr int XE_MUX_FLUSHED = -8;

// --- What the general multiplexer takes -------------------------------------------------------
// Packet sizes (xe_ps_pkt_siz): the smallest holds a pack header, the system header and a padding
// packet; a packet's 16-bit length field bounds the largest.
inline constexpr int XE_PS_MIN_PACKET_SIZE = 512;
inline constexpr int XE_PS_MAX_PACKET_SIZE = 65535;
// The one check of a packet size, for the server's parameters and for every other caller: 0 when
// the multiplexer cuts packets of `packet_size` bytes, else -1 with "NAME[=SIZE] is not supported:
// the packet size in bytes must be 512 to 65535." in `text` (ENGINE_TEXT_SIZE bytes), `name`
// being what the caller's user calls the setting.
int xe_ps_check_packet_size(char* text, const char* name, int packet_size);

// Mux rates in units of 50 bytes a second: the pack header's 22-bit field bounds them, and a DVD
// program stream carries at most 10.08 Mbit/s, of which its video at most 9.8 Mbit/s.
inline constexpr int64_t XE_MAX_MUX_RATE = (int64_t(1) << 22) - 1;
inline constexpr int XE_DVD_MUX_RATE = 25200;
inline constexpr int64_t XE_DVD_MAX_VIDEO_BITRATE = 9800000;
// Whether the general multiplexer cuts DVD video object units for these settings (ve_DVD on an
// MPEG-2 program stream of 2,048-byte packs).
inline bool xe_ps_dvd_stream(int mpeg2, int packet_size, int dvd) {
    return dvd && mpeg2 && packet_size == 2048;
}
// The mux rate the general multiplexer needs for video and audio at these rates (bit/s), with
// the set-up's other arguments: both streams with their pack and packet headers (and the padding
// of packets larger than half a stream's decoder buffer), and 2 % to spare; at least 1.
int64_t xe_ps_mux_rate(int64_t video_bitrate, int64_t audio_bitrate, int mpeg2, int packet_size,
                       int packets_per_pack, int vbv_buffer_bytes);

// The general multiplexer: an MPEG-2 program stream (mpeg2 != 0) or an MPEG-1 system stream.
// `initial_offset` is added to every clock (90 kHz); `packet_size` bytes per packet
// (xe_ps_pkt_siz), a pack header every `packets_per_pack` packets; `vbv_buffer_bytes` is the pass's
// VBV buffer size in bytes (ve_VBV_buffer_size_idx x 2,048), the least MPEG-1 video STD size.
// With `dvd` (ve_DVD) an MPEG-2 stream of 2,048-byte packs is cut into DVD video object units: a
// navigation pack (system header, presentation and data search information packets for the
// authoring tool to fill) in front of every I picture, which begins a video packet, and a last
// pack that holds the end code; its mux rate stays within DVD's 10.08 Mbit/s.
// A packet never carries more of a stream than the stream's decoder buffer holds: with large
// packets the rest is padding. The first picture is decoded once the packs have brought the
// video buffer what the encoder's model holds then (see xe_ps_video_delivery). Refuses (-1 with
// the reason in `text`) a packet size outside 512 to 65535 and rates whose mux rate the pack
// header cannot state.
int xe_ps_mux_init(char* text, INolExp* writer, int mpeg2, int64_t initial_offset, int packet_size,
                   int packets_per_pack, int vbv_buffer_bytes, int dvd);
// A step that finds a unit whose last byte arrives after its decoding time returns XE_MUX_LATE
// (xe_mux_core.h) with the picture or audio frame in `text`, once a pass; a closing flush still
// ends the stream, and then returns it instead of XE_MUX_FLUSHED.
int xe_ps_mux_step(char* text, int flush);
// With variable-rate video the mux rate is the video's peak: where both buffers are full a
// stream of one packet per pack then leaves the idle packs out (the next pack's clock reference
// moves on by their time) instead of padding the file up to the peak rate. A padding pack is still
// written when the gap would pass half a second, so that clock references stay close together.
void xe_ps_mux_skip_idle_packs(int skip);

// What the general multiplexer's packs bring to the video decoder buffer, for a rate control
// whose buffer model must never count on bytes that arrive after their picture's decoding time:
// - bitrate: the video the packs carry beside the audio when the video waits (bit/s);
// - most_bytes: the fullest the model may take the buffer to be, the first picture's decoding
//   time included (the set-up delays that time until the packs have brought this much);
// - i_picture_bytes: what a DVD's navigation pack and the short packet that ends the video in
//   front of an I picture keep from the buffer at each I picture, in video bytes.
struct xe_video_delivery {
    double bitrate = 0;
    double most_bytes = 0;
    double i_picture_bytes = 0;
};
// For a pass that writes a program or system stream through the general multiplexer (as the
// engine sets it up from `p`); false for any other pass.
bool xe_ps_video_delivery(const engine_param_block& p, xe_video_delivery* d);

// Video CD: an MPEG-1 system stream in 2,324-byte sectors at 75 sectors a second.
int xe_vcd_mux_init(char* text, INolExp* writer);
int xe_vcd_mux_step(char* text, int flush);

// Super Video CD: an MPEG-2 program stream in 2,324-byte sectors; every I picture begins a video
// packet's payload so that xe_finalize_svcd_file finds its sequence header at byte 36.
int xe_svcd_mux_init(char* text, INolExp* writer);
int xe_svcd_mux_step(char* text, int flush);

// Writes the scan information (previous, next, backward and forward I-picture sector addresses)
// of every I picture of a finished SVCD stream, read and written through `file` (an output
// claim's descriptor; `path` names it in messages). 0, or -1 with the reason in `text`.
int xe_finalize_svcd_handle(char* text, HANDLE file, const char* path);
// The same for the stream `path` names, as a working copy under a claim of its own, which
// replaces the stream only when it is finished.
int xe_finalize_svcd_file(char* text, const char* path);

// --- What the engine feeds the multiplexers ----------------------------------------------------
// The video bit rate that sizes the mux rate: the peak rate of the pass's mode (the maximum of the
// one-pass and multipass VBR modes and of the multipass analysis pass, the average of the CBR
// modes), in bit/s. A mux rate below the
// video's peaks would deliver them after their decoding time. A DVD stream's variable rate peaks
// at DVD's 9.8 Mbit/s, the rate its sequence header states.
int64_t xe_mux_video_bitrate(const engine_param_block& p);

// The most `ae_extra_video_frames` whose Layer II frames fit in the audio queue with the audio
// of `lead_frames` video frames already waiting there: audio coded after the last picture is only
// drained by the closing flush, so more than the queue holds would overflow it.
int xe_mux_max_extra_video_frames(double frame_rate, int sample_rate, int lead_frames);

// Late arrivals in the pass of the multiplexer set up last: packets that began to carry an access
// unit after its decoding time (0 for a stream that keeps the decoder's timing).
int64_t xe_mux_late_packets();
