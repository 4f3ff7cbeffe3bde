// The SSE2 filterbank set: the portable set's operations on four blocks at once, one block per
// lane (the partial sums run four subband terms per vector, then a transpose puts the blocks in
// the lanes).
#include <emmintrin.h>
#include <xmmintrin.h>

#include "ae_filterbank.h"
#include "ae_filterbank_rule.h"

namespace {

struct f32x4 {
    __m128 v;
};
inline f32x4 operator+(f32x4 a, f32x4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline f32x4 operator-(f32x4 a, f32x4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline f32x4 operator*(f32x4 a, f32x4 b) { return {_mm_mul_ps(a.v, b.v)}; }
// Found by argument-dependent lookup from the shared rule.
inline f32x4 lane_splat(float c, f32x4) { return {_mm_set1_ps(c)}; }
inline f32x4 lane_load(const float* p, f32x4) { return {_mm_loadu_ps(p)}; }
inline void lane_store(float* p, f32x4 v) { _mm_storeu_ps(p, v.v); }

}  // namespace

using namespace ae_filterbank_rule;

void ae_analyse_frame_sse2(const ae_filterbank_tables& t, const float* input,
                           ae_subband_frame& out) {
    static_assert(AE_PART_SAMPLES % 4 == 0, "a group of four blocks stays in one part");
    for (int b0 = 0; b0 < AE_BLOCKS; b0 += 4) {
        alignas(16) float y_rev[4][64];
        for (int l = 0; l < 4; ++l)
            partial_sums<f32x4>(t, input + AE_HISTORY + 32 * (b0 + l) + 31, y_rev[l]);
        f32x4 y_lanes[64], s[32];
        for (int k = 0; k < 64; k += 4) {
            __m128 r0 = _mm_load_ps(y_rev[0] + k), r1 = _mm_load_ps(y_rev[1] + k);
            __m128 r2 = _mm_load_ps(y_rev[2] + k), r3 = _mm_load_ps(y_rev[3] + k);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            y_lanes[k] = {r0};
            y_lanes[k + 1] = {r1};
            y_lanes[k + 2] = {r2};
            y_lanes[k + 3] = {r3};
        }
        matrix<f32x4>(t, y_lanes, s);
        const int part = b0 / AE_PART_SAMPLES, first = b0 % AE_PART_SAMPLES;
        for (int i = 0; i < AE_SUBBANDS; ++i) lane_store(&out[part][i][first], s[i]);
    }
}
