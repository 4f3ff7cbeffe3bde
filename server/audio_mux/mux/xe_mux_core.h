// What the program-stream, VCD and SVCD multiplexers share: the two streams' decoder buffer
// models and time offsets, the start of both streams, the time stamps of a packet (taken from the
// access units that begin inside its payload), the choice of the stream to send, and the filling
// of a packet's unused tail.
#pragma once

#include <cstdint>

#include "NolServer.h"
#include "xe_au_queue.h"
#include "xe_std.h"
#include "xe_syntax.h"

// The multiplexer writer: a block from the output writer and its commit.
uint8_t* xe_mux_allocate(INolExp* writer, int size);
bool xe_mux_commit(INolExp* writer, int size);

// Streams with data for the next packet.
struct xe_ready {
    bool video = false;
    bool audio = false;
};

enum class xe_pick { none, video, audio };

// The payload of a packet and its stamps.
struct xe_packet_plan {
    xe_stamps stamps;
    int payload = 0;
    bool starts_i_picture = false;  // the payload's first byte begins an I picture
};

struct xe_mux_streams {
    xe_std_buffer video_std;
    xe_std_buffer audio_std;
    int64_t video_offset = 0;
    int64_t audio_offset = 0;
    bool video_started = false;
    bool audio_started = false;
    bool first_video_packet = true;
    bool first_audio_packet = true;
    int64_t late_packets = 0;

    // Both models, both offsets = `start_delay`, both streams waiting for their first unit.
    void reset(int32_t video_std_size, int32_t audio_std_size, int64_t start_delay);
    // Opens the first unit of each stream (video first; the audio offset takes the first
    // picture's pts so that the first audio frame is shown with it). True once both have begun.
    bool start();
    // Which streams can fill a packet. Without flush both must hold a full payload (a stream
    // whose producer has ended: any bytes, or none at all), else the step waits (false); with
    // flush every stream with bytes left counts.
    bool ready(bool flush, int video_payload, int audio_payload, xe_ready* r) const;
    // Removes from both models what is due before `now`, drops a stream whose model has no room
    // for its payload, and picks the stream of the packet: video when the current audio unit is
    // due no earlier than the current picture is decoded, else audio; a stream not ready yields.
    xe_pick pick(xe_ready r, int64_t now, int video_payload, int audio_payload);

    // The video payload of a packet of `capacity` bytes and its stamps: the first picture that
    // begins inside it (a picture whose headers cross the end stamps the next packet instead).
    // With `end_before_i`, the payload stops in front of an I picture, which begins the next one.
    xe_packet_plan plan_video(int capacity, bool end_before_i);
    xe_packet_plan plan_audio(int capacity);
    // Reads the planned payload into `dst` (counting a late arrival when the first unit is due
    // before `now`); its first byte arrives at `first_byte` and each next one `ticks_per_byte`
    // later (90 kHz). Returns the bytes read.
    int read_video(uint8_t* dst, int payload, int64_t now, double first_byte,
                   double ticks_per_byte);
    int read_audio(uint8_t* dst, int payload, int64_t now, double first_byte,
                   double ticks_per_byte);

    // The first unit of each stream whose last byte arrived after its decoding time.
    xe_arrival late_video, late_audio;
    bool late_reported = false;
    // Once, after the first late unit: its description in `text` (ENGINE_TEXT_SIZE bytes) and
    // true. `mux_bitrate` is what the stream carries, bit/s.
    bool report_late(char* text, double mux_bitrate);
};

// Shrinks a payload whose packet would leave fewer unused bytes than the smallest padding
// packet needs, so that every packet ends in a padding packet or exactly at its end.
int xe_fit_payload(int payload, int capacity, int min_padding);
