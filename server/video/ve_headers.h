// Header writers: sequence header with its extensions, group-of-pictures header, picture header
// with its coding extension and the SVCD scan-information user data. Each takes the bit buffer
// and position (ve_bits.h), starts with a start code on a word boundary and returns the new
// position, rounded up to a multiple of 32 (zero stuffing). Field values not passed as arguments
// come from the core's working parameters (ve_core.param).
#pragma once

#include <cstdint>

// intra_matrix and non_intra_matrix: the current matrix set's 64 weights, raster order. The two
// counts are not used.
int32_t ve_put_sequence_header(uint32_t* buf, int32_t pos, int32_t coded_count,
                               int32_t picture_number, const uint8_t* intra_matrix,
                               const uint8_t* non_intra_matrix);

int32_t ve_put_gop_header(uint32_t* buf, int32_t pos, int32_t closed_gop, int32_t hours,
                          int32_t minutes, int32_t seconds, int32_t pictures,
                          int32_t drop_frame_flag);

// picture_coding_type 1 I, 2 P, 3 B. f_codes of directions the picture does not use are written
// as 15. stream_bytes: bytes of the stream before this picture (for vbv_delay). The coded count
// is not used.
int32_t ve_put_picture_header(uint32_t* buf, int32_t pos, int32_t picture_number,
                              int32_t coded_count, int32_t gop_first_picture, int32_t vbv_timing,
                              int32_t picture_coding_type, int32_t top_field_first,
                              int32_t repeat_first_field, int32_t progressive_frame,
                              int32_t frame_pred_frame_dct, int32_t intra_dc_precision,
                              int32_t alternate_scan, int32_t f_code00, int32_t f_code01,
                              int32_t f_code10, int32_t f_code11, int64_t stream_bytes);

// vbv_delay of a picture: 0xFFFF unless the mode is CBR or multipass CBR with the VBV model in
// force; then from the rate control's model (ve_core.vbv_*), 0..0xFFFF.
uint32_t ve_vbv_delay(int32_t vbv_timing, int64_t stream_bytes);

// The bit rate written into the sequence header, units of 400 bit/s.
int32_t ve_sequence_bit_rate();
