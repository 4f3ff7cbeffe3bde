// Rate-distortion choice of quantised levels (see ve_rd_quant.h).
#include "ve_rd_quant.h"

#include <emmintrin.h>

#include <array>
#include <cmath>

#include "ve_tables.h"

namespace {

constexpr int32_t kMaxNodes = 64;

// Row u of the orthonormal 8-point transform: c(u) / 2 * cos((2x + 1) u pi / 16).
struct TransformRows {
    float k[8][8];
    TransformRows() {
        const double pi = 3.14159265358979323846;
        for (int32_t u = 0; u < 8; ++u) {
            const double c = u == 0 ? std::sqrt(0.125) : 0.5;
            for (int32_t x = 0; x < 8; ++x)
                k[u][x] = float(c * std::cos((2 * x + 1) * u * pi / 16));
        }
    }
};
const TransformRows& transform_rows() {
    static const TransformRows rows;
    return rows;
}

// Bit r set where the level at raster index r is not zero.
inline uint64_t nonzero_raster_mask(const int16_t* block) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        mask |= uint64_t(uint16_t(~_mm_movemask_epi8(zeros))) << (16 * i);
    }
    return mask;
}

// The scan position of each raster index, for the two scans.
std::array<uint8_t, 64> inverse_of(const uint8_t* scan) {
    std::array<uint8_t, 64> t{};
    for (int32_t p = 0; p < 64; ++p) t[scan[p]] = uint8_t(p);
    return t;
}
const std::array<uint8_t, 64>& inverse_scan(const uint8_t* scan) {
    static const std::array<uint8_t, 64> zigzag = inverse_of(ve_zigzag_scan);
    static const std::array<uint8_t, 64> alternate = inverse_of(ve_alternate_scan);
    return scan == ve_alternate_scan ? alternate : zigzag;
}

constexpr int32_t clampi(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

float ve_rd_step(const int16_t* dequant_row, const int16_t* base_row, int32_t quantiser_scale) {
    int32_t sum = 0;
    int32_t base = 0;
    for (int32_t i = 0; i < 64; ++i) {
        sum += dequant_row[i];
        base += base_row[i];
    }
    return base > 0 ? float(quantiser_scale) * float(sum) / float(base) : float(quantiser_scale);
}

float ve_rd_lambda(float step) {
    // A step of the quantiser_scale in coefficient units (a weight of 16) squared, by the slope
    // of distortion against bits measured on natural pictures.
    constexpr float kSlope = 0.25f;
    return kSlope * step * step;
}

int32_t ve_rd_dequantise(int32_t level, int32_t m, bool intra, bool mpeg1) {
    if (level == 0) return 0;
    const int32_t sign = level > 0 ? 1 : -1;
    int32_t v = intra ? (level * m) / 16 : ((2 * level + sign) * m) / 32;  // toward zero
    if (mpeg1 && v != 0 && (v & 1) == 0) v -= v > 0 ? 1 : -1;
    return clampi(v, -2048, 2047);
}

namespace {

inline int32_t code_bits(const ve_rd_block_setup& s, int32_t run, int32_t level) {
    if (level >= -40 && level <= 40 && run < 32)
        return int32_t(ve_vlc_length(s.vlc_table[ve_vlc_rl_index(level, run)]));
    if (!s.mpeg1) return 24;
    return (level >= -127 && level <= 127) ? 20 : 28;
}

}  // namespace

int32_t ve_rd_code_bits(const ve_rd_block_setup& s, int32_t run, int32_t level) {
    return code_bits(s, run, level);
}

bool ve_rd_quantise_block(const float* coefficients, int16_t* levels, const ve_rd_block_setup& s) {
    const int32_t first = s.intra ? 1 : 0;
    const int32_t limit = s.mpeg1 ? 255 : 2047;

    // The coded positions of the kernel's levels, in scan order.
    int32_t position[kMaxNodes];
    int32_t magnitude[kMaxNodes];
    int32_t sign[kMaxNodes];
    int32_t n = 0;
    uint64_t raster = nonzero_raster_mask(levels);
    if (first) raster &= ~uint64_t(1);
    const std::array<uint8_t, 64>& inverse = inverse_scan(s.scan);
    uint64_t in_scan = 0;  // bit 63 - p set where scan position p holds a level
    for (; raster != 0; raster &= raster - 1)
        in_scan |= uint64_t(1) << (63 - inverse[size_t(__builtin_ctzll(raster))]);
    while (in_scan != 0) {
        const int32_t p = __builtin_clzll(in_scan);
        in_scan &= ~(uint64_t(1) << (63 - p));
        const int32_t level = levels[s.scan[p]];
        position[n] = p;
        magnitude[n] =
            level < 0 ? (-level > limit ? limit : -level) : (level > limit ? limit : level);
        sign[n] = level < 0 ? -1 : 1;
        ++n;
    }
    if (n == 0) return false;

    // best[k]: the least cost of the levels up to node k with node k the last coded one (its
    // distortion change against zero plus lambda x bits); choice[k]: the magnitude at k and
    // the node before (-1: none).
    float best[kMaxNodes];
    int32_t chosen[kMaxNodes];
    int32_t before[kMaxNodes];
    // Predecessors 32 or more positions back cost an escape whatever they are, as does every
    // predecessor of a level beyond the table: for those only the least best[] counts (the
    // earliest on a tie, as the plain search in order would find).
    float far_min = INFINITY;
    int32_t far_arg = -1;
    int32_t far_end = 0;  // nodes before it are 32 or more positions back
    float all_min = INFINITY;
    int32_t all_arg = -1;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t p = position[k];
        const int32_t i = s.scan[p];
        const float c = coefficients[i];
        while (far_end < k && p - position[far_end] - 1 >= 32) {
            if (best[far_end] < far_min) {
                far_min = best[far_end];
                far_arg = far_end;
            }
            ++far_end;
        }
        best[k] = INFINITY;
        chosen[k] = 0;
        before[k] = -1;
        for (int32_t a = magnitude[k]; a >= 1 && a >= magnitude[k] - 1; --a) {
            const int32_t level = sign[k] * a;
            const float e = c - float(ve_rd_dequantise(level, s.dequant_row[i], s.intra, s.mpeg1));
            const float distortion = e * e - c * c;
            // From the start of the block.
            const int32_t start_bits =
                (!s.intra && p == 0 && a == 1) ? 2 : code_bits(s, p - first, level);
            float cost = distortion + s.lambda * float(start_bits);
            int32_t from = -1;
            const float escape = s.lambda * float(code_bits(s, 32, level));
            if (a > 40) {
                if (all_arg >= 0) {
                    const float t = all_min + distortion + escape;
                    if (t < cost) {
                        cost = t;
                        from = all_arg;
                    }
                }
            } else {
                if (far_arg >= 0) {
                    const float t = far_min + distortion + escape;
                    if (t < cost) {
                        cost = t;
                        from = far_arg;
                    }
                }
                for (int32_t j = far_end; j < k; ++j) {
                    const int32_t bits = code_bits(s, p - position[j] - 1, level);
                    const float t = best[j] + distortion + s.lambda * float(bits);
                    if (t < cost) {
                        cost = t;
                        from = j;
                    }
                }
            }
            if (cost < best[k]) {
                best[k] = cost;
                chosen[k] = a;
                before[k] = from;
            }
        }
        if (best[k] < all_min) {
            all_min = best[k];
            all_arg = k;
        }
    }

    // The block's end: after the best last node, or nothing coded (an intra block still ends
    // with end of block; a non-intra block drops out of the pattern).
    float end_cost = s.intra ? s.lambda * float(s.eob_bits) : 0.0f;
    int32_t last = -1;
    for (int32_t k = 0; k < n; ++k) {
        const float t = best[k] + s.lambda * float(s.eob_bits);
        if (t < end_cost) {
            end_cost = t;
            last = k;
        }
    }

    for (int32_t k = 0; k < n; ++k) levels[s.scan[position[k]]] = 0;
    for (int32_t k = last; k >= 0; k = before[k])
        levels[s.scan[position[k]]] = int16_t(sign[k] * chosen[k]);
    return last >= 0;
}

void ve_rd_forward_transform(const int16_t* input, float scale, float* coefficients) {
    const TransformRows& t = transform_rows();
    float rows[64];
    for (int32_t r = 0; r < 8; ++r) {
        for (int32_t u = 0; u < 8; ++u) {
            float sum = 0.0f;
            for (int32_t x = 0; x < 8; ++x) sum += t.k[u][x] * float(input[8 * r + x]);
            rows[8 * r + u] = sum;
        }
    }
    for (int32_t v = 0; v < 8; ++v) {
        for (int32_t u = 0; u < 8; ++u) {
            float sum = 0.0f;
            for (int32_t y = 0; y < 8; ++y) sum += t.k[v][y] * rows[8 * y + u];
            coefficients[8 * v + u] = sum / scale;
        }
    }
}

namespace {

// The transform at the raster indices where `levels` is not zero (from index `first`), in the
// same order of sums as ve_rd_forward_transform (so the values are the same): the row pass only
// for the columns needed, the column pass only for the coded coefficients.
void transform_at_levels(const int16_t* input, float scale, const int16_t* levels, int32_t first,
                         float* coefficients) {
    const TransformRows& t = transform_rows();
    uint32_t columns = 0;
    for (int32_t i = first; i < 64; ++i)
        if (levels[i] != 0) columns |= 1u << (i & 7);
    float rows[64];
    for (int32_t r = 0; r < 8; ++r) {
        for (int32_t u = 0; u < 8; ++u) {
            if (!(columns & (1u << u))) continue;
            float sum = 0.0f;
            for (int32_t x = 0; x < 8; ++x) sum += t.k[u][x] * float(input[8 * r + x]);
            rows[8 * r + u] = sum;
        }
    }
    for (int32_t i = first; i < 64; ++i) {
        if (levels[i] == 0) continue;
        const int32_t v = i >> 3, u = i & 7;
        float sum = 0.0f;
        for (int32_t y = 0; y < 8; ++y) sum += t.k[v][y] * rows[8 * y + u];
        coefficients[i] = sum / scale;
    }
}

// The first sample of block b in the 384-byte macroblock block and the pitch between its rows.
struct BlockPlace {
    int32_t offset;
    int32_t pitch;
};
BlockPlace place_of(int32_t b, bool field) {
    if (b == 4) return {256, 16};
    if (b == 5) return {264, 16};
    if (field) return {(b >> 1) * 16 + (b & 1) * 8, 32};
    return {(b >> 1) * 128 + (b & 1) * 8, 16};
}

ve_rd_block_setup setup_of(bool intra, bool mpeg1, bool alternate_scan, const int16_t* dequant_row,
                           float step) {
    const bool table_one = intra && !mpeg1;
    return {table_one ? ve_vlc_b15.data() : (mpeg1 ? ve_vlc_b14_mpeg1.data() : ve_vlc_b14.data()),
            int32_t(ve_vlc_length(table_one ? VE_EOB_B15 : VE_EOB_B14)),
            (alternate_scan && !mpeg1) ? ve_alternate_scan : ve_zigzag_scan,
            dequant_row,
            ve_rd_lambda(step),
            intra,
            mpeg1};
}

}  // namespace

void ve_rd_quantise_intra_mb(int16_t* blocks, const uint8_t* source, const int16_t* dither,
                             bool field, const int16_t* dequant_row, float step, bool mpeg1,
                             bool alternate_scan) {
    const ve_rd_block_setup s = setup_of(true, mpeg1, alternate_scan, dequant_row, step);
    for (int32_t b = 0; b < 6; ++b) {
        int16_t* levels = blocks + 64 * b;
        bool any_ac = false;
        for (int32_t i = 1; i < 64 && !any_ac; ++i) any_ac = levels[i] != 0;
        if (!any_ac) continue;
        const BlockPlace at = place_of(b, field);
        int16_t input[64];
        for (int32_t r = 0; r < 8; ++r)
            for (int32_t c = 0; c < 8; ++c)
                input[8 * r + c] = int16_t(
                    clampi(16 * source[at.offset + r * at.pitch + c] + dither[64 * b + 8 * r + c],
                           0, 4080));
        float coefficients[64];
        transform_at_levels(input, 16.0f, levels, 1, coefficients);
        ve_rd_quantise_block(coefficients, levels, s);
    }
}

int32_t ve_rd_quantise_inter_mb(int16_t* blocks, int32_t pattern, const uint8_t* source,
                                const uint8_t* prediction, const int16_t* dither, bool field,
                                const int16_t* dequant_row, float step, bool mpeg1,
                                bool alternate_scan) {
    const ve_rd_block_setup s = setup_of(false, mpeg1, alternate_scan, dequant_row, step);
    for (int32_t b = 0; b < 6; ++b) {
        if (!(pattern & (32 >> b))) continue;
        const BlockPlace at = place_of(b, field);
        int16_t input[64];
        for (int32_t r = 0; r < 8; ++r) {
            for (int32_t c = 0; c < 8; ++c) {
                const int32_t o = at.offset + r * at.pitch + c;
                input[8 * r + c] =
                    int16_t(clampi(8 * source[o] + dither[64 * b + 8 * r + c], 0, 2040) -
                            8 * prediction[o]);
            }
        }
        float coefficients[64];
        transform_at_levels(input, 8.0f, blocks + 64 * b, 0, coefficients);
        if (!ve_rd_quantise_block(coefficients, blocks + 64 * b, s)) pattern &= ~(32 >> b);
    }
    return pattern;
}
