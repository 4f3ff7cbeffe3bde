// Pieces the field reader (i32_fields.cpp) and the pulldown detection (i32_detect.cpp,
// i32_metrics.cpp) share. Everything here runs under the reader's lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "ve_analysis.h"

namespace i32_detail {

inline constexpr int32_t kRing = kI32RingFrames;

// The lock of the field ring and the picture map.
std::mutex& reader_lock();

// The ring entry of a frame number (null when the slot holds another frame).
i32_frame_entry* frame(int32_t frame_number);

// Reads frames until more than `wanted` fields are in the ring, measuring each new frame when
// `measure` is set.
int32_t read_frames(char* err, int32_t wanted, bool measure);

// Fills the picture map entry and the descriptor of the next picture (i32_reader.pictures_out)
// from its layout, and advances the counters by the picture's field count.
void emit_picture(int32_t layout, int32_t top_field_first, int32_t repeat, int32_t progressive,
                  ve_input_picture* d);

// Mode 0: the next frame as one picture of two fields.
int32_t plain_picture(char* err, ve_input_picture* d);

// The field metrics of one new frame against the one before it (null for the first frame).
void measure_frame(i32_frame_entry& current, i32_frame_entry* previous);
// Clears the metrics' state (encoder open).
void reset_metrics();
// The detection's state (encoder open).
void reset_detection();

void set_text(char* err, const char* text);

}  // namespace i32_detail
