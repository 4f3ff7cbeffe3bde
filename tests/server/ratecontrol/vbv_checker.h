// An independent video buffering verifier, written from the VBV model of ISO/IEC 13818-2 Annex C
// (and ISO/IEC 11172-2 Annex C, which is the same model for MPEG-1). It knows nothing of the
// encoder's rate control: it is fed what a decoder sees in a stream — the coded size of every
// picture in decoding order, the vbv_delay of its picture header, the bit_rate and
// vbv_buffer_size of the sequence header and the frame rate — and says whether the stream
// underflows or overflows the buffer.
//
// Constant-rate operation (vbv_delay other than 0xFFFF): the stream enters the buffer at bit_rate
// from time 0; picture n is removed whole at tau(n) = t(n) + vbv_delay(n) / 90000, t(n) being the
// time the last byte of its picture start code entered. Before every removal the buffer must hold
// no more than vbv_buffer_size bits (overflow) and all bytes of picture n (underflow).
//
// Variable-rate operation (every vbv_delay 0xFFFF): the stream enters at bit_rate while the buffer
// is not full; the first picture is removed when the buffer is full (or the stream has ended), each
// later one one display period after the previous (below). A picture that is not complete in the
// buffer at its removal is an underflow; the buffer cannot overflow.
//
// Removal intervals (Annex C): after a B picture, its own display duration; after an I or P
// picture, the display duration of the I or P picture decoded before it (its own for the first).
// A picture lasts field_count field periods (2, or 3 with repeat_first_field).
//
// The bytes of a picture are everything from its first header byte (a sequence or GOP header in
// front of it counts with it) up to the next picture's first header byte, stuffing included: they
// are removed together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vbv {

inline constexpr uint32_t kVariableRateDelay = 0xFFFF;

struct CodedPicture {
    int64_t bytes = 0;           // all bytes of the picture, headers and stuffing included
    int32_t start_code_end = 4;  // bytes from the picture's first byte to the end of its
                                 // picture start code
    uint32_t vbv_delay = kVariableRateDelay;
    int32_t type = 1;         // 1 I, 2 P, 3 B
    int32_t field_count = 2;  // 2, or 3 with a repeated first field
};

struct StreamParams {
    double bit_rate = 0.0;    // bit/s (the sequence header's bit_rate x 400)
    int64_t buffer_bits = 0;  // vbv_buffer_size x 16384
    double frame_rate = 0.0;  // frames per second
};

struct Report {
    bool constant_rate = true;  // the stream starts with vbv_delay values other than 0xFFFF
    int32_t checked = 0;        // pictures checked (constant rate: up to the first 0xFFFF)
    int32_t underflows = 0;
    int32_t overflows = 0;
    // Constant rate: removal times from vbv_delay that disagree with the display periods by more
    // than two 90 kHz ticks.
    int32_t delay_mismatches = 0;
    double largest_delay_error_ticks = 0.0;
    double lowest_margin_bits = 0.0;     // least (buffer content - picture) at a removal
    double highest_fullness_bits = 0.0;  // largest content just before a removal
    int32_t first_violation = -1;
    std::string first_message;

    bool ok() const { return underflows == 0 && overflows == 0 && delay_mismatches == 0; }
};

Report check(const StreamParams& params, const std::vector<CodedPicture>& pictures);

// The text form of a report, for test failure messages.
std::string describe(const Report& report);

}  // namespace vbv
