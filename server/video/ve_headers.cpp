// Header writers (see ve_headers.h).
#include "ve_headers.h"

#include <cmath>
#include <cstring>

#include "ve_bits.h"
#include "engine_params.h"
#include "ve_core.h"
#include "ve_tables.h"

namespace {

// Serialises the MPEG-1 and MPEG-2 video headers into a buffer of 32-bit words. The bit position
// threads through each put call, so the order of the calls is the bitstream syntax, and a field
// added or moved shifts everything a decoder reads after it. Sizes, rates and mode switches come
// from the shared ve_core state, which must be set up before a header is written. The sequence
// header takes its rate from ve_sequence_bit_rate and the picture header its delay from
// ve_vbv_delay, while ve_mpeg1 decides whether the MPEG-2 extensions follow.
constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr uint32_t kExtensionStartCode = 0x000001B5;
constexpr uint32_t kGroupStartCode = 0x000001B8;
constexpr uint32_t kPictureStartCode = 0x00000100;
constexpr uint32_t kUserDataStartCode = 0x000001B2;

// Weights arrive in raster order but the syntax carries them in zigzag order, hence the lookup. A
// matrix takes 64 * 8 = 512 bits, exactly 16 words, so it leaves the position within a word
// unchanged.
int32_t put_matrix(uint32_t* buf, int32_t pos, const uint8_t* matrix) {
    for (int32_t i = 0; i < 64; ++i) pos = ve_put_bits(buf, pos, matrix[ve_zigzag_scan[i]], 8);
    return pos;
}

}  // namespace

// Derived again from the working parameters on each call, so it follows any change to them.
int32_t ve_sequence_bit_rate() { return engine_sequence_rate(ve_core.param).idx; }

int32_t ve_put_sequence_header(uint32_t* buf, int32_t pos, int32_t /*coded_count*/,
                               int32_t /*picture_number*/, const uint8_t* intra_matrix,
                               const uint8_t* non_intra_matrix) {
    const engine_param_block& p = ve_core.param;
    const uint32_t rate = uint32_t(ve_sequence_bit_rate());

    pos = ve_put_word(buf, pos, kSequenceHeaderCode);
    pos = ve_put_bits(buf, pos, uint32_t(p.ve_w), 12);
    pos = ve_put_bits(buf, pos, uint32_t(p.ve_h), 12);
    pos = ve_put_bits(buf, pos, uint32_t(p.ve_ASR), 4);
    pos = ve_put_bits(buf, pos, uint32_t(p.ve_frate_idx), 4);
    // The rate is split: the low 18 bits go here and bits 18 to 29 into the sequence extension.
    // For example 300000 (120 Mbit/s) is written as 37856 here and 1 there.
    pos = ve_put_bits(buf, pos, rate & 0x3FFFF, 18);
    pos = ve_put_bits(buf, pos, 1, 1);  // marker_bit
    pos = ve_put_bits(buf, pos, uint32_t(p.ve_VBV_buffer_size_idx), 10);
    // The constrained parameters flag has a meaning only in MPEG-1; MPEG-2 requires it to be 0.
    pos = ve_put_bits(buf, pos, p.ve_mpeg1 ? uint32_t(p.ve_mpeg1_cpf) : 0u, 1);
    // A 0 flag makes the decoder load its default matrix, which saves 64 bytes. The comparison
    // must therefore be against exactly the standard's default table.
    if (std::memcmp(intra_matrix, ve_default_intra_matrix, 64) == 0) {
        pos = ve_put_bits(buf, pos, 0, 1);
    } else {
        pos = ve_put_bits(buf, pos, 1, 1);
        pos = put_matrix(buf, pos, intra_matrix);
    }
    // The default non-intra matrix is 16 in every position, so only a flat 16 matrix may be left
    // out. A single weight of 17 sends all 64.
    bool flat = true;
    for (int32_t i = 0; i < 64; ++i) flat = flat && non_intra_matrix[i] == 16;
    if (flat) {
        pos = ve_put_bits(buf, pos, 0, 1);
    } else {
        pos = ve_put_bits(buf, pos, 1, 1);
        pos = put_matrix(buf, pos, non_intra_matrix);
    }
    // The fields after the start code total 64 bits and a matrix adds 512, so the position is
    // already on a word here. The call keeps the next start code aligned if the fields ever
    // change.
    pos = ve_align_word(buf, pos);

    if (!p.ve_mpeg1) {
        // Sequence extension: Main profile at the lowest level that holds the sequence (Main
        // level for standard definition up to 15 Mbit/s), interlaced, 4:2:0.
        const int level = engine_mpeg2_profile_level(p.ve_w, p.ve_h, p.ve_frate_idx, rate);
        pos = ve_put_word(buf, pos, kExtensionStartCode);
        pos = ve_put_bits(buf, pos, 1, 4);  // extension_start_code_identifier
        // The high digit 4 is Main profile and the low digit the level, where smaller numbers mean
        // higher levels. A result of 0 from the level lookup falls back to 0x44, Main profile at
        // High level.
        pos = ve_put_bits(buf, pos, uint32_t(level ? level : 0x44), 8);
        pos = ve_put_bits(buf, pos, 0, 1);  // progressive_sequence
        pos = ve_put_bits(buf, pos, 1, 2);  // chroma_format 4:2:0
        pos = ve_put_bits(buf, pos, uint32_t(p.ve_w >> 12) & 3, 2);
        pos = ve_put_bits(buf, pos, uint32_t(p.ve_h >> 12) & 3, 2);
        pos = ve_put_bits(buf, pos, (rate >> 18) & 0xFFF, 12);
        pos = ve_put_bits(buf, pos, 1, 1);  // marker_bit
        pos = ve_put_bits(buf, pos, uint32_t(p.ve_VBV_buffer_size_idx >> 10) & 0xFF, 8);
        pos = ve_put_bits(buf, pos, 0, 1);  // low_delay
        pos = ve_put_bits(buf, pos, 0, 2);  // frame_rate_extension_n
        pos = ve_put_bits(buf, pos, 0, 5);  // frame_rate_extension_d
        // The preceding extension fields take 48 bits after the start code, so these 16 zeros
        // complete the second word.
        pos = ve_put_bits(buf, pos, 0, 16);
        pos = ve_align_word(buf, pos);
    }

    if (p.ve_seq_dpy_ext_enabled) {
        pos = ve_put_word(buf, pos, kExtensionStartCode);
        pos = ve_put_bits(buf, pos, 2, 4);  // sequence display extension
        pos = ve_put_bits(buf, pos, uint32_t(p.ve_seq_dpy_ext_video_format), 3);
        pos = ve_put_bits(buf, pos, p.ve_seq_dpy_ext_color_description ? 1u : 0u, 1);
        // The decoder reads these three bytes only when the flag above is 1, so both must depend
        // on the same condition. The extension body is 37 bits without them and 61 with them; the
        // alignment pads either to 64.
        if (p.ve_seq_dpy_ext_color_description) {
            pos = ve_put_bits(buf, pos, uint32_t(p.ve_seq_dpy_ext_color_primaries), 8);
            pos = ve_put_bits(buf, pos, uint32_t(p.ve_seq_dpy_ext_transfer_characteristics), 8);
            pos = ve_put_bits(buf, pos, uint32_t(p.ve_seq_dpy_ext_matrix_coefficients), 8);
        }
        pos = ve_put_bits(buf, pos, uint32_t(p.ve_seq_dpy_ext_display_w), 14);
        pos = ve_put_bits(buf, pos, 1, 1);  // marker_bit
        pos = ve_put_bits(buf, pos, uint32_t(p.ve_seq_dpy_ext_display_h), 14);
        pos = ve_align_word(buf, pos);
    }
    return pos;
}

// The time code is written as given, without range checks, so the caller must pass hours, minutes,
// seconds and pictures that are valid for the frame rate. The 27 bits after the start code are
// padded to one word.
int32_t ve_put_gop_header(uint32_t* buf, int32_t pos, int32_t closed_gop, int32_t hours,
                          int32_t minutes, int32_t seconds, int32_t pictures,
                          int32_t drop_frame_flag) {
    pos = ve_put_word(buf, pos, kGroupStartCode);
    pos = ve_put_bits(buf, pos, drop_frame_flag ? 1u : 0u, 1);
    pos = ve_put_bits(buf, pos, uint32_t(hours), 5);
    pos = ve_put_bits(buf, pos, uint32_t(minutes), 6);
    pos = ve_put_bits(buf, pos, 1, 1);  // marker_bit
    pos = ve_put_bits(buf, pos, uint32_t(seconds), 6);
    pos = ve_put_bits(buf, pos, uint32_t(pictures), 6);
    pos = ve_put_bits(buf, pos, closed_gop ? 1u : 0u, 1);
    pos = ve_put_bits(buf, pos, 0, 1);  // broken_link
    pos = ve_align_word(buf, pos);
    if (ve_core.param.ve_USCC_room_enabled) {
        // 120 zero bytes of room for user data added later without moving the stream.
        const uint32_t w = uint32_t(pos) >> 5;
        // Clears 31 words although the position advances by only 30 (960 bits). The extra one is
        // the word where the next header starts, so the buffer must have space for it too. Zero
        // bytes ahead of a start code are legal stuffing.
        for (uint32_t i = 0; i <= 30; ++i) buf[w + i] = 0;
        pos += 960;
    }
    return pos;
}

// Turns the modelled buffer fullness into 90 kHz ticks: 100000 bytes at 4000000 bit/s give 100000
// * 8 * 90000 / 4000000 = 18000, or 0.2 s. The value 0xFFFF tells a decoder that no delay is
// specified.
uint32_t ve_vbv_delay(int32_t vbv_timing, int64_t stream_bytes) {
    const engine_param_block& p = ve_core.param;
    int32_t model;
    if (p.ve_exec_mode == VE_EXEC_MODE_CBR) {
        model = 0;
    } else if (p.ve_exec_mode == VE_EXEC_MODE_MPC) {
        model = 1;
    } else {
        return 0xFFFF;
    }
    // The negated comparison also catches a NaN rate, and it keeps the division below from seeing
    // zero.
    if (p.ve_ignore_vbv || !(ve_core.vbv_bit_rate > 0.0f)) return 0xFFFF;
    // Double precision: the byte counts grow past single precision's exact range in long runs.
    const double occupancy = double(vbv_timing) * ve_core.vbv_bytes_per_unit[model] +
                             ve_core.vbv_start[model] - (double(stream_bytes) + 4.0);
    const double delay = occupancy * 8.0 * 90000.0 / double(ve_core.vbv_bit_rate);
    const double rounded = std::nearbyint(delay);
    // Negative fullness and NaN both end as 0, and larger values are capped, so the result fits
    // the 16-bit field.
    if (!(rounded >= 0.0)) return 0;
    if (rounded > 65535.0) return 0xFFFF;
    return uint32_t(rounded);
}

int32_t ve_put_picture_header(uint32_t* buf, int32_t pos, int32_t picture_number,
                              int32_t /*coded_count*/, int32_t gop_first_picture,
                              int32_t vbv_timing, int32_t picture_coding_type,
                              int32_t top_field_first, int32_t repeat_first_field,
                              int32_t progressive_frame, int32_t frame_pred_frame_dct,
                              int32_t intra_dc_precision, int32_t alternate_scan, int32_t f_code00,
                              int32_t f_code01, int32_t f_code10, int32_t f_code11,
                              int64_t stream_bytes) {
    const engine_param_block& p = ve_core.param;
    const bool mpeg1 = p.ve_mpeg1 != 0;
    const int32_t type = picture_coding_type;

    pos = ve_put_word(buf, pos, kPictureStartCode);
    // The temporal reference is the distance from the group's first picture, modulo 1024: picture
    // 1030 of a group starting at 0 is written as 6.
    pos = ve_put_bits(buf, pos, uint32_t(picture_number - gop_first_picture) & 1023, 10);
    pos = ve_put_bits(buf, pos, uint32_t(type), 3);
    pos = ve_put_bits(buf, pos, ve_vbv_delay(vbv_timing, stream_bytes), 16);
    if (type == 2 || type == 3) {
        pos = ve_put_bits(buf, pos, 0, 1);  // full_pel_forward_vector
        // MPEG-1 has one f_code per direction, covering both components. MPEG-2 requires 7 here
        // and carries the real codes in the coding extension below.
        pos = ve_put_bits(buf, pos, mpeg1 ? uint32_t(f_code00) : 7u, 3);
    }
    if (type == 3) {
        pos = ve_put_bits(buf, pos, 0, 1);  // full_pel_backward_vector
        pos = ve_put_bits(buf, pos, mpeg1 ? uint32_t(f_code10) : 7u, 3);
    }
    pos = ve_put_bits(buf, pos, 0, 1);  // extra_bit_picture
    pos = ve_align_word(buf, pos);

    if (!mpeg1) {
        // Unused directions take f_code 15.
        if (type != 2 && type != 3) f_code00 = f_code01 = 15;
        if (type != 3) f_code10 = f_code11 = 15;
        pos = ve_put_word(buf, pos, kExtensionStartCode);
        pos = ve_put_bits(buf, pos, 8, 4);  // picture coding extension
        pos = ve_put_bits(buf, pos, uint32_t(f_code00), 4);
        pos = ve_put_bits(buf, pos, uint32_t(f_code01), 4);
        pos = ve_put_bits(buf, pos, uint32_t(f_code10), 4);
        pos = ve_put_bits(buf, pos, uint32_t(f_code11), 4);
        // A two-bit code, not a bit count: 0 means 8 bits and 3 means 11.
        pos = ve_put_bits(buf, pos, uint32_t(intra_dc_precision), 2);
        pos = ve_put_bits(buf, pos, 3, 2);  // picture_structure: frame picture
        pos = ve_put_bits(buf, pos, top_field_first ? 1u : 0u, 1);
        pos = ve_put_bits(buf, pos, frame_pred_frame_dct ? 1u : 0u, 1);
        pos = ve_put_bits(buf, pos, 0, 1);  // concealment_motion_vectors
        pos = ve_put_bits(buf, pos, p.ve_q_scale_type ? 1u : 0u, 1);
        // Announces the alternative table for intra AC coefficients, so the block coder has to use
        // that same table.
        pos = ve_put_bits(buf, pos, 1, 1);  // intra_vlc_format
        pos = ve_put_bits(buf, pos, alternate_scan ? 1u : 0u, 1);
        pos = ve_put_bits(buf, pos, repeat_first_field ? 1u : 0u, 1);
        // For 4:2:0 material MPEG-2 requires this flag to equal progressive_frame, so the same
        // value is written twice.
        pos = ve_put_bits(buf, pos, progressive_frame ? 1u : 0u, 1);  // chroma_420_type
        pos = ve_put_bits(buf, pos, progressive_frame ? 1u : 0u, 1);
        pos = ve_put_bits(buf, pos, 0, 1);  // composite_display_flag
        pos = ve_align_word(buf, pos);
    }

    if (p.xe_exec_mode == XE_EXEC_MODE_SVCD && type == 1) {
        // Scan information: tag 0x10, length 14, twelve placeholder bytes for sector addresses.
        pos = ve_put_word(buf, pos, kUserDataStartCode);
        pos = ve_put_bits(buf, pos, 0x10, 8);
        // The length counts the tag and itself: 1 + 1 + 12 = 14. The 0xFF placeholders cannot form
        // a start code prefix, and the 16 zeros after them fill the fourth word.
        pos = ve_put_bits(buf, pos, 0x0E, 8);
        for (int32_t i = 0; i < 12; ++i) pos = ve_put_bits(buf, pos, 0xFF, 8);
        pos = ve_put_bits(buf, pos, 0, 16);
        pos = ve_align_word(buf, pos);
    }
    return pos;
}
