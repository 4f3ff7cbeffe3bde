// PictureValues.cpp - the picture setting a picture list line starts from.
#include "PictureValues.h"

Pict PictureLineDefaults() {
    Pict p{};
    p.q_char_f = 16;
    p.progressive_frame = 0;
    p.ALS = 2;
    p.h_filter = 1;
    p.h_filter_idx = 8;
    p.h_filter_strength = 100;
    p.h_filter_hpf = 0;
    p.h_filter_hpf_idx = 5;
    p.h_filter_hpf_strength = 25;
    p.v_filter = 0;
    p.v_filter_val = 4;
    p.dither = 0;
    p.dither_Y_max = 8;
    p.dither_C_max = 4;
    p.intra_dc_precision_10_max = 113;
    p.intra_dc_precision_9_max = 113;
    p.fill_Y_val = 16;
    p.fill_C_val = 128;
    p.fill_lines_top = 30;
    p.fill_lines_bottom = 30;
    return p;
}
