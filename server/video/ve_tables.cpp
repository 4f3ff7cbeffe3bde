// Fixed tables of MPEG-1 and MPEG-2 video syntax (see ve_tables.h).
//
// The code tables are typed below as bit strings exactly as the standards print them (sign bit
// excluded) and turned into lookup words at compile time.
#include "ve_tables.h"

#include <array>
#include <cstddef>

// clang-format off
// ISO/IEC 13818-2 7.3.1, scan[0] (the zigzag scan, also that of ISO/IEC 11172-2).
const uint8_t ve_zigzag_scan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// ISO/IEC 13818-2 7.3.1, scan[1] (the alternate scan).
const uint8_t ve_alternate_scan[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,  //
    41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,  //
    51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,  //
    53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63,
};

const uint8_t ve_flat_inter_matrix[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,  //
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,  //
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,  //
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
};

// ISO/IEC 13818-2 Table 7-6, q_scale_type 0 and 1 (code 0 is forbidden).
const int32_t ve_qscale_linear[32] = {
    0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,  //
    32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62,
};
const int32_t ve_qscale_nonlinear[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,  //
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112,
};

// clang-format on

namespace {

using Table113 = std::array<int32_t, 113>;

constexpr Table113 make_qcode_halving(int32_t minimum) {
    Table113 t{};
    for (int32_t q = 0; q < 113; ++q) {
        int32_t c = q / 2;
        if (c < minimum) c = minimum;
        if (c > 31) c = 31;
        t[q] = c;
    }
    return t;
}

constexpr Table113 make_qcode_nonlinear() {
    constexpr int32_t scale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10, 12,
                                   14, 16, 18, 20, 22, 24, 28, 32, 36,  40, 44,
                                   48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
    Table113 t{};
    for (int32_t q = 0; q < 113; ++q) {
        int32_t best = 1;
        for (int32_t c = 2; c < 32; ++c) {
            const int32_t d = scale[c] > q ? scale[c] - q : q - scale[c];
            const int32_t db = scale[best] > q ? scale[best] - q : q - scale[best];
            if (d < db) best = c;  // strictly nearer: a tie keeps the lower code
        }
        t[q] = best;
    }
    return t;
}

constexpr Table113 kQcodeLinear = make_qcode_halving(1);
constexpr Table113 kQcodeMpeg1 = make_qcode_halving(2);
constexpr Table113 kQcodeNonlinear = make_qcode_nonlinear();

// A code typed as its bit string.
constexpr uint32_t bits_value(const char* s) {
    uint32_t v = 0;
    for (; *s; ++s) v = v << 1 | uint32_t(*s == '1');
    return v;
}
constexpr uint32_t bits_length(const char* s) {
    uint32_t n = 0;
    for (; *s; ++s) ++n;
    return n;
}
constexpr uint32_t bits(const char* s) { return ve_vlc(bits_value(s), bits_length(s)); }

struct RunLevelCode {
    int32_t run;
    int32_t level;
    const char* code;  // without the sign bit
};

// ISO/IEC 13818-2 Table B-14 (DCT coefficients Table zero; the same codes as ISO/IEC 11172-2
// Table 2-B.5c). Run 0 level 1 is the "not first coefficient" form 11s.
constexpr RunLevelCode kTableB14[] = {
    {0, 1, "11"},
    {1, 1, "011"},
    {0, 2, "0100"},
    {2, 1, "0101"},
    {0, 3, "00101"},
    {3, 1, "00111"},
    {4, 1, "00110"},
    {1, 2, "000110"},
    {5, 1, "000111"},
    {6, 1, "000101"},
    {7, 1, "000100"},
    {0, 4, "0000110"},
    {2, 2, "0000100"},
    {8, 1, "0000111"},
    {9, 1, "0000101"},
    {0, 5, "00100110"},
    {0, 6, "00100001"},
    {1, 3, "00100101"},
    {3, 2, "00100100"},
    {10, 1, "00100111"},
    {11, 1, "00100011"},
    {12, 1, "00100010"},
    {13, 1, "00100000"},
    {0, 7, "0000001010"},
    {1, 4, "0000001100"},
    {2, 3, "0000001011"},
    {4, 2, "0000001111"},
    {5, 2, "0000001001"},
    {14, 1, "0000001110"},
    {15, 1, "0000001101"},
    {16, 1, "0000001000"},
    {0, 8, "000000011101"},
    {0, 9, "000000011000"},
    {0, 10, "000000010011"},
    {0, 11, "000000010000"},
    {1, 5, "000000011011"},
    {2, 4, "000000010100"},
    {3, 3, "000000011100"},
    {4, 3, "000000010010"},
    {6, 2, "000000011110"},
    {7, 2, "000000010101"},
    {8, 2, "000000010001"},
    {17, 1, "000000011111"},
    {18, 1, "000000011010"},
    {19, 1, "000000011001"},
    {20, 1, "000000010111"},
    {21, 1, "000000010110"},
    {0, 12, "0000000011010"},
    {0, 13, "0000000011001"},
    {0, 14, "0000000011000"},
    {0, 15, "0000000010111"},
    {1, 6, "0000000010110"},
    {1, 7, "0000000010101"},
    {2, 5, "0000000010100"},
    {3, 4, "0000000010011"},
    {5, 3, "0000000010010"},
    {9, 2, "0000000010001"},
    {10, 2, "0000000010000"},
    {22, 1, "0000000011111"},
    {23, 1, "0000000011110"},
    {24, 1, "0000000011101"},
    {25, 1, "0000000011100"},
    {26, 1, "0000000011011"},
    {0, 16, "00000000011111"},
    {0, 17, "00000000011110"},
    {0, 18, "00000000011101"},
    {0, 19, "00000000011100"},
    {0, 20, "00000000011011"},
    {0, 21, "00000000011010"},
    {0, 22, "00000000011001"},
    {0, 23, "00000000011000"},
    {0, 24, "00000000010111"},
    {0, 25, "00000000010110"},
    {0, 26, "00000000010101"},
    {0, 27, "00000000010100"},
    {0, 28, "00000000010011"},
    {0, 29, "00000000010010"},
    {0, 30, "00000000010001"},
    {0, 31, "00000000010000"},
    {0, 32, "000000000011000"},
    {0, 33, "000000000010111"},
    {0, 34, "000000000010110"},
    {0, 35, "000000000010101"},
    {0, 36, "000000000010100"},
    {0, 37, "000000000010011"},
    {0, 38, "000000000010010"},
    {0, 39, "000000000010001"},
    {0, 40, "000000000010000"},
    {1, 8, "000000000011111"},
    {1, 9, "000000000011110"},
    {1, 10, "000000000011101"},
    {1, 11, "000000000011100"},
    {1, 12, "000000000011011"},
    {1, 13, "000000000011010"},
    {1, 14, "000000000011001"},
    {1, 15, "0000000000010011"},
    {1, 16, "0000000000010010"},
    {1, 17, "0000000000010001"},
    {1, 18, "0000000000010000"},
    {6, 3, "0000000000010100"},
    {11, 2, "0000000000011010"},
    {12, 2, "0000000000011001"},
    {13, 2, "0000000000011000"},
    {14, 2, "0000000000010111"},
    {15, 2, "0000000000010110"},
    {16, 2, "0000000000010101"},
    {27, 1, "0000000000011111"},
    {28, 1, "0000000000011110"},
    {29, 1, "0000000000011101"},
    {30, 1, "0000000000011100"},
    {31, 1, "0000000000011011"},
};

// ISO/IEC 13818-2 Table B-15 (DCT coefficients Table one, intra_vlc_format 1).
constexpr RunLevelCode kTableB15[] = {
    {0, 1, "10"},
    {1, 1, "010"},
    {0, 2, "110"},
    {2, 1, "00101"},
    {0, 3, "0111"},
    {3, 1, "00111"},
    {4, 1, "000110"},
    {1, 2, "00110"},
    {5, 1, "000111"},
    {6, 1, "0000110"},
    {7, 1, "0000100"},
    {0, 4, "11100"},
    {2, 2, "0000111"},
    {8, 1, "0000101"},
    {9, 1, "1111000"},
    {0, 5, "11101"},
    {0, 6, "000101"},
    {1, 3, "1111001"},
    {3, 2, "00100110"},
    {10, 1, "1111010"},
    {11, 1, "00100001"},
    {12, 1, "00100101"},
    {13, 1, "00100100"},
    {0, 7, "000100"},
    {1, 4, "00100111"},
    {2, 3, "11111100"},
    {4, 2, "11111101"},
    {5, 2, "000000100"},
    {14, 1, "000000101"},
    {15, 1, "000000111"},
    {16, 1, "0000001101"},
    {0, 8, "1111011"},
    {0, 9, "1111100"},
    {0, 10, "00100011"},
    {0, 11, "00100010"},
    {1, 5, "00100000"},
    {2, 4, "0000001100"},
    {3, 3, "000000011100"},
    {4, 3, "000000010010"},
    {6, 2, "000000011110"},
    {7, 2, "000000010101"},
    {8, 2, "000000010001"},
    {17, 1, "000000011111"},
    {18, 1, "000000011010"},
    {19, 1, "000000011001"},
    {20, 1, "000000010111"},
    {21, 1, "000000010110"},
    {0, 12, "11111010"},
    {0, 13, "11111011"},
    {0, 14, "11111110"},
    {0, 15, "11111111"},
    {1, 6, "0000000010110"},
    {1, 7, "0000000010101"},
    {2, 5, "0000000010100"},
    {3, 4, "0000000010011"},
    {5, 3, "0000000010010"},
    {9, 2, "0000000010001"},
    {10, 2, "0000000010000"},
    {22, 1, "0000000011111"},
    {23, 1, "0000000011110"},
    {24, 1, "0000000011101"},
    {25, 1, "0000000011100"},
    {26, 1, "0000000011011"},
    {0, 16, "00000000011111"},
    {0, 17, "00000000011110"},
    {0, 18, "00000000011101"},
    {0, 19, "00000000011100"},
    {0, 20, "00000000011011"},
    {0, 21, "00000000011010"},
    {0, 22, "00000000011001"},
    {0, 23, "00000000011000"},
    {0, 24, "00000000010111"},
    {0, 25, "00000000010110"},
    {0, 26, "00000000010101"},
    {0, 27, "00000000010100"},
    {0, 28, "00000000010011"},
    {0, 29, "00000000010010"},
    {0, 30, "00000000010001"},
    {0, 31, "00000000010000"},
    {0, 32, "000000000011000"},
    {0, 33, "000000000010111"},
    {0, 34, "000000000010110"},
    {0, 35, "000000000010101"},
    {0, 36, "000000000010100"},
    {0, 37, "000000000010011"},
    {0, 38, "000000000010010"},
    {0, 39, "000000000010001"},
    {0, 40, "000000000010000"},
    {1, 8, "000000000011111"},
    {1, 9, "000000000011110"},
    {1, 10, "000000000011101"},
    {1, 11, "000000000011100"},
    {1, 12, "000000000011011"},
    {1, 13, "000000000011010"},
    {1, 14, "000000000011001"},
    {1, 15, "0000000000010011"},
    {1, 16, "0000000000010010"},
    {1, 17, "0000000000010001"},
    {1, 18, "0000000000010000"},
    {6, 3, "0000000000010100"},
    {11, 2, "0000000000011010"},
    {12, 2, "0000000000011001"},
    {13, 2, "0000000000011000"},
    {14, 2, "0000000000010111"},
    {15, 2, "0000000000010110"},
    {16, 2, "0000000000010101"},
    {27, 1, "0000000000011111"},
    {28, 1, "0000000000011110"},
    {29, 1, "0000000000011101"},
    {30, 1, "0000000000011100"},
    {31, 1, "0000000000011011"},
};

constexpr uint32_t escape_mpeg2(int32_t run, int32_t level) {
    // 000001 | run (6) | level (12, two's complement): 24 bits
    const uint32_t code = (1u << 18) | (uint32_t(run) & 63u) << 12 | (uint32_t(level) & 0xFFFu);
    return ve_vlc(code, 24);
}

constexpr ve_long_code escape_mpeg1(int32_t run, int32_t level) {
    const uint32_t head = (1u << 6) | (uint32_t(run) & 63u);  // 000001 | run
    if (level >= -127 && level <= 127) {
        return {head << 8 | (uint32_t(level) & 0xFFu), 20};
    }
    const uint32_t prefix = level > 0 ? 0x00u : 0x80u;
    return {head << 16 | prefix << 8 | (uint32_t(level) & 0xFFu), 28};
}

enum class Escape { kMpeg2, kMpeg1 };

using RunLevelTable = std::array<uint32_t, VE_VLC_RL_ENTRIES>;

template <size_t N>
constexpr RunLevelTable make_run_level_table(const RunLevelCode (&defs)[N], Escape esc) {
    RunLevelTable t{};
    for (int32_t level = -40; level <= 40; ++level) {
        if (level == 0) continue;
        for (int32_t run = 0; run < 32; ++run) {
            uint32_t e = 0;
            for (size_t i = 0; i < N; ++i) {
                const int32_t mag = level < 0 ? -level : level;
                if (defs[i].run == run && defs[i].level == mag) {
                    const uint32_t v = bits_value(defs[i].code);
                    const uint32_t n = bits_length(defs[i].code);
                    e = ve_vlc(v << 1 | uint32_t(level < 0), n + 1);  // sign bit: 1 negative
                }
            }
            if (e == 0) {
                // Levels up to 40 fit the 8-bit MPEG-1 escape form (20 bits).
                e = esc == Escape::kMpeg2
                        ? escape_mpeg2(run, level)
                        : ve_vlc(escape_mpeg1(run, level).code, escape_mpeg1(run, level).length);
            }
            t[size_t(ve_vlc_rl_index(level, run))] = e;
        }
    }
    return t;
}

constexpr RunLevelTable kB14 = make_run_level_table(kTableB14, Escape::kMpeg2);
constexpr RunLevelTable kB15 = make_run_level_table(kTableB15, Escape::kMpeg2);
constexpr RunLevelTable kB14Mpeg1 = make_run_level_table(kTableB14, Escape::kMpeg1);

// clang-format off
// dct_dc_size codes by size 0..11: Table B-12 (luminance) and Table B-13 (chrominance).
constexpr const char* kDcSizeLuma[12] = {"100",     "00",       "01",        "101",
                                         "110",     "1110",     "11110",     "111110",
                                         "1111110", "11111110", "111111110", "111111111"};
constexpr const char* kDcSizeChroma[12] = {"00",       "01",        "10",         "110",
                                           "1110",     "11110",     "111110",     "1111110",
                                           "11111110", "111111110", "1111111110", "1111111111"};

// clang-format on

using DcTable = std::array<uint32_t, 4095>;

constexpr DcTable make_dc_table(const char* const (&sizes)[12]) {
    DcTable t{};
    for (int32_t diff = -2047; diff <= 2047; ++diff) {
        const int32_t mag = diff < 0 ? -diff : diff;
        int32_t size = 0;
        while ((1 << size) <= mag) ++size;  // smallest size with |diff| < 2^size
        const uint32_t n = bits_length(sizes[size]);
        uint32_t code = bits_value(sizes[size]);
        if (size > 0) {
            // dct_dc_differential: diff itself when positive, diff + 2^size - 1 when negative.
            const uint32_t differential =
                diff > 0 ? uint32_t(diff) : uint32_t(diff + (1 << size) - 1);
            code = code << size | differential;
        }
        t[size_t(diff + 2047)] = ve_vlc(code, n + uint32_t(size));
    }
    return t;
}

constexpr DcTable kDcLuma = make_dc_table(kDcSizeLuma);
constexpr DcTable kDcChroma = make_dc_table(kDcSizeChroma);

}  // namespace

const std::array<int32_t, 113> ve_qcode_linear = kQcodeLinear;
const std::array<int32_t, 113> ve_qcode_mpeg1 = kQcodeMpeg1;
const std::array<int32_t, 113> ve_qcode_nonlinear = kQcodeNonlinear;
const std::array<uint32_t, VE_VLC_RL_ENTRIES> ve_vlc_b14 = kB14;
const std::array<uint32_t, VE_VLC_RL_ENTRIES> ve_vlc_b15 = kB15;
const std::array<uint32_t, VE_VLC_RL_ENTRIES> ve_vlc_b14_mpeg1 = kB14Mpeg1;
const std::array<uint32_t, 4095> ve_dc_code_luma = kDcLuma;
const std::array<uint32_t, 4095> ve_dc_code_chroma = kDcChroma;

uint32_t ve_escape_mpeg2(int32_t run, int32_t level) { return escape_mpeg2(run, level); }
ve_long_code ve_escape_mpeg1(int32_t run, int32_t level) { return escape_mpeg1(run, level); }

namespace {

// clang-format off
// ISO/IEC 13818-2 Table B-1: macroblock_address_increment 1..33.
constexpr const char* kAddressIncrement[34] = {
    "",           "1",           "011",         "010",         "0011",        "0010",
    "00011",      "00010",       "0000111",     "0000110",     "00001011",    "00001010",
    "00001001",   "00001000",    "00000111",    "00000110",    "0000010111",  "0000010110",
    "0000010101", "0000010100",  "0000010011",  "0000010010",  "00000100011", "00000100010",
    "00000100001", "00000100000", "00000011111", "00000011110", "00000011101", "00000011100",
    "00000011011", "00000011010", "00000011001", "00000011000",
};

// clang-format on

template <size_t N>
constexpr std::array<uint32_t, N> make_code_table(const char* const (&codes)[N]) {
    std::array<uint32_t, N> t{};
    for (size_t i = 0; i < N; ++i) t[i] = codes[i][0] ? bits(codes[i]) : 0;
    return t;
}

struct FlagCode {
    uint32_t flags;
    const char* code;
};

// ISO/IEC 13818-2 Table B-2: macroblock_type in P pictures.
constexpr FlagCode kMbTypeP[] = {
    {VE_MB_FORWARD | VE_MB_PATTERN, "1"},
    {VE_MB_PATTERN, "01"},
    {VE_MB_FORWARD, "001"},
    {VE_MB_INTRA, "00011"},
    {VE_MB_QUANT | VE_MB_FORWARD | VE_MB_PATTERN, "00010"},
    {VE_MB_QUANT | VE_MB_PATTERN, "00001"},
    {VE_MB_QUANT | VE_MB_INTRA, "000001"},
};

// ISO/IEC 13818-2 Table B-3: macroblock_type in B pictures.
constexpr FlagCode kMbTypeB[] = {
    {VE_MB_FORWARD | VE_MB_BACKWARD, "10"},
    {VE_MB_FORWARD | VE_MB_BACKWARD | VE_MB_PATTERN, "11"},
    {VE_MB_BACKWARD, "010"},
    {VE_MB_BACKWARD | VE_MB_PATTERN, "011"},
    {VE_MB_FORWARD, "0010"},
    {VE_MB_FORWARD | VE_MB_PATTERN, "0011"},
    {VE_MB_INTRA, "00011"},
    {VE_MB_QUANT | VE_MB_FORWARD | VE_MB_BACKWARD | VE_MB_PATTERN, "00010"},
    {VE_MB_QUANT | VE_MB_FORWARD | VE_MB_PATTERN, "000011"},
    {VE_MB_QUANT | VE_MB_BACKWARD | VE_MB_PATTERN, "000010"},
    {VE_MB_QUANT | VE_MB_INTRA, "000001"},
};

template <size_t N>
constexpr std::array<uint32_t, 32> make_mb_type_table(const FlagCode (&defs)[N]) {
    std::array<uint32_t, 32> t{};
    for (size_t i = 0; i < N; ++i) t[defs[i].flags] = bits(defs[i].code);
    return t;
}

struct PatternCode {
    uint32_t cbp;
    const char* code;
};

// clang-format off
// ISO/IEC 13818-2 Table B-9: coded_block_pattern.
constexpr PatternCode kCbp[64] = {
    {60, "111"},       {4, "1101"},       {8, "1100"},       {16, "1011"},
    {32, "1010"},      {12, "10011"},     {48, "10010"},     {20, "10001"},
    {40, "10000"},     {28, "01111"},     {44, "01110"},     {52, "01101"},
    {56, "01100"},     {1, "01011"},      {61, "01010"},     {2, "01001"},
    {62, "01000"},     {24, "001111"},    {36, "001110"},    {3, "001101"},
    {63, "001100"},    {5, "0010111"},    {9, "0010110"},    {17, "0010101"},
    {33, "0010100"},   {6, "0010011"},    {10, "0010010"},   {18, "0010001"},
    {34, "0010000"},   {7, "00011111"},   {11, "00011110"},  {19, "00011101"},
    {35, "00011100"},  {13, "00011011"},  {49, "00011010"},  {21, "00011001"},
    {41, "00011000"},  {14, "00010111"},  {50, "00010110"},  {22, "00010101"},
    {42, "00010100"},  {15, "00010011"},  {51, "00010010"},  {23, "00010001"},
    {43, "00010000"},  {25, "00001111"},  {37, "00001110"},  {26, "00001101"},
    {38, "00001100"},  {29, "00001011"},  {45, "00001010"},  {53, "00001001"},
    {57, "00001000"},  {30, "00000111"},  {46, "00000110"},  {54, "00000101"},
    {58, "00000100"},  {31, "000000111"}, {47, "000000110"}, {55, "000000101"},
    {59, "000000100"}, {27, "000000011"}, {39, "000000010"}, {0, "000000001"},
};

// clang-format on

constexpr std::array<uint32_t, 64> make_cbp_table() {
    std::array<uint32_t, 64> t{};
    for (const PatternCode& p : kCbp) t[p.cbp] = bits(p.code);
    return t;
}

// clang-format off
// ISO/IEC 13818-2 Table B-10: motion_code 0..16, sign bit excluded.
constexpr const char* kMotionCode[17] = {
    "1",          "01",         "001",        "0001",      "000011",    "0000101",
    "0000100",    "0000011",    "000001011",  "000001010", "000001001", "0000010001",
    "0000010000", "0000001111", "0000001110", "0000001101", "0000001100",
};

// clang-format on

constexpr auto kAddressIncrementTable = make_code_table(kAddressIncrement);
constexpr auto kMbTypePTable = make_mb_type_table(kMbTypeP);
constexpr auto kMbTypeBTable = make_mb_type_table(kMbTypeB);
constexpr auto kCbpTable = make_cbp_table();
constexpr auto kMotionCodeTable = make_code_table(kMotionCode);

}  // namespace

const std::array<uint32_t, 34> ve_vlc_address_increment = kAddressIncrementTable;
const std::array<uint32_t, 32> ve_vlc_mb_type_p = kMbTypePTable;
const std::array<uint32_t, 32> ve_vlc_mb_type_b = kMbTypeBTable;
const std::array<uint32_t, 64> ve_vlc_cbp = kCbpTable;
const std::array<uint32_t, 17> ve_vlc_motion_code = kMotionCodeTable;
