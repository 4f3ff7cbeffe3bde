// The horizontal line filter of the video coding core: its design table of 48 low-pass rows and
// the 15-tap fixed-point filter built from a picture setting's low-pass and high-pass choices.
// The encoder applies these filters and the picture settings window draws the same ones, so
// both link this one generator.
#pragma once

#include <cstdint>

inline constexpr int32_t kLineFilterRows = 48;

// The design row of a cut-off index pair (index * 4 + fine index), clamped to 0..47 as the
// encoder clamps it.
int32_t ve_line_filter_row_of(int32_t index, int32_t index2);

// Designs a 15-tap line filter into a 128-word ve_line_filter table.
void ve_design_line_filter(int16_t* filter, int32_t lp_on, int32_t lp_index, int32_t lp_index2,
                           int32_t lp_strength, int32_t hp_on, int32_t hp_index, int32_t hp_index2,
                           int32_t hp_strength);
// The centre tap of row r of the low-pass design table (0..47), for tests.
double ve_line_filter_row_centre(int32_t row);
// Row r (0..47) of the design table: 8 taps from the outermost to the centre (the analysis
// windows draw the same filters).
const double* ve_line_filter_row(int32_t row);
