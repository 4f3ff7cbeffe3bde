// NolMatrices.h - the quantiser matrices every part of the suite starts from.
//
// Part of the shared contract (include/). The one copy of the default intra matrix and of the
// suite's default non-intra matrix: the engine's parameter defaults, the video coder and the
// settings dialogs' built-in matrix sets all refer to these tables. Raster order (row by row).
#pragma once

// The default intra quantiser matrix of ISO/IEC 13818-2.
inline constexpr unsigned char nol_default_intra_matrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,  //
};

// The suite's default non-intra matrix: a ramp rising from 16, not the flat matrix of the
// standard. It is symmetric.
inline constexpr unsigned char nol_ramp_inter_matrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23,  //
    17, 18, 19, 20, 21, 22, 23, 24,  //
    18, 19, 20, 21, 22, 23, 24, 25,  //
    19, 20, 21, 22, 23, 24, 26, 27,  //
    20, 21, 22, 23, 25, 26, 27, 28,  //
    21, 22, 23, 24, 26, 27, 28, 30,  //
    22, 23, 24, 26, 27, 28, 30, 31,  //
    23, 24, 25, 27, 28, 30, 31, 33,  //
};
