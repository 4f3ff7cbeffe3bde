// The arithmetic of one analysis block, written once over a lane type: `float` codes one block,
// a four-lane vector codes four blocks side by side. Lane types provide +, -, * and
// lane_splat / lane_load / lane_store. Internal to the filterbank kernel sets.
#pragma once

#include "ae_filterbank.h"

namespace ae_filterbank_rule {

inline float lane_splat(float c, float) { return c; }
inline float lane_load(const float* p, float) { return *p; }
inline void lane_store(float* p, float v) { *p = v; }

// Windowed partial sums in reversed order: out[k] = Y[63 - k] = sum over j = 0 .. 7 of
// C[63 - k + 64 j] x X[63 - k + 64 j], X[i] the sample i places before the block's newest
// one. `newest` points at the block's sample 31 (X[0]); the sums run j = 0 .. 7 in order.
template <class V>
inline void partial_sums(const ae_filterbank_tables& t, const float* newest, float* out) {
    constexpr int kWidth = sizeof(V) / sizeof(float);
    const float* oldest_of_64 = newest - 63;  // X[63]
    for (int k = 0; k < 64; k += kWidth) {
        V acc = lane_load(t.window[0] + k, V{}) * lane_load(oldest_of_64 + k, V{});
        for (int j = 1; j < 8; ++j)
            acc = acc + lane_load(t.window[j] + k, V{}) * lane_load(oldest_of_64 - 64 * j + k, V{});
        lane_store(out + k, acc);
    }
}

// DCT-III of size N: x[i] = sum over n of a[n] cos(pi n (2i + 1) / (2N)), split into the even
// and the odd half; the odd half goes through cos((2m + 1) b) = (cos(2mb) + cos((2m + 2) b)) /
// (2 cos b).
template <int N, class V>
inline void dct3(const ae_filterbank_tables& t, const V* a, V* x) {
    if constexpr (N == 1) {
        x[0] = a[0];
    } else {
        constexpr int H = N / 2;
        V even_in[H], odd_in[H], even[H], odd[H];
        for (int m = 0; m < H; ++m) even_in[m] = a[2 * m];
        odd_in[0] = a[1];
        for (int m = 1; m < H; ++m) odd_in[m] = a[2 * m + 1] + a[2 * m - 1];
        dct3<H>(t, even_in, even);
        dct3<H>(t, odd_in, odd);
        const float* factor = t.dct_factor + (H - 1);
        for (int i = 0; i < H; ++i) {
            const V o = odd[i] * lane_splat(factor[i], V{});
            x[i] = even[i] + o;
            x[N - 1 - i] = even[i] - o;
        }
    }
}

// Matrixing S[i] = sum over k of cos((2i + 1)(k - 16) pi / 64) Y[k], folded onto a 32-point
// DCT-III; y_rev[k] holds Y[63 - k].
template <class V>
inline void matrix(const ae_filterbank_tables& t, const V* y_rev, V* s) {
    auto y = [&](int k) { return y_rev[63 - k]; };
    V a[32];
    a[0] = y(16);
    for (int n = 1; n <= 16; ++n) a[n] = y(16 + n) + y(16 - n);
    for (int n = 17; n < 32; ++n) a[n] = y(16 + n) - y(80 - n);
    dct3<32>(t, a, s);
}

}  // namespace ae_filterbank_rule
