// The transform arithmetic of the SIMD sets, written once over the vector width. V is a register
// traits type (V128 below for SSE2; the AVX2 set defines V256 with two blocks side by side, one
// per 128-bit lane). Every step uses the instruction whose wrapping or saturating behaviour
// matches the portable set.
//
// Everything here has internal linkage: each set's file compiles its own copy for its own
// instruction set, so no function compiled for a newer set is shared with baseline code.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "ve_kernels_internal.h"

namespace {
namespace ve_simd {

// 128-bit registers (SSE2): one block row per register.
struct V128 {
    using T = __m128i;
    static T zero() { return _mm_setzero_si128(); }
    static T set1(int16_t v) { return _mm_set1_epi16(v); }
    static T set1_32(int32_t v) { return _mm_set1_epi32(v); }
    // A 16-byte constant row (the same in every lane).
    static T row(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static T add(T a, T b) { return _mm_add_epi16(a, b); }
    static T sub(T a, T b) { return _mm_sub_epi16(a, b); }
    static T adds(T a, T b) { return _mm_adds_epi16(a, b); }
    static T subs(T a, T b) { return _mm_subs_epi16(a, b); }
    static T mulhi(T a, T b) { return _mm_mulhi_epi16(a, b); }
    static T srai(T a, int n) { return _mm_srai_epi16(a, n); }
    static T add32(T a, T b) { return _mm_add_epi32(a, b); }
    static T sub32(T a, T b) { return _mm_sub_epi32(a, b); }
    static T xor_(T a, T b) { return _mm_xor_si128(a, b); }
    static T srai32(T a, int n) { return _mm_srai_epi32(a, n); }
    static T srli32(T a, int n) { return _mm_srli_epi32(a, n); }
    static T madd(T a, T b) { return _mm_madd_epi16(a, b); }
    static T packs32(T a, T b) { return _mm_packs_epi32(a, b); }
    static T unpacklo64(T a, T b) { return _mm_unpacklo_epi64(a, b); }
    template <int I>
    static T shufflelo(T a) {
        return _mm_shufflelo_epi16(a, I);
    }
    template <int I>
    static T shufflehi(T a) {
        return _mm_shufflehi_epi16(a, I);
    }
    template <int I>
    static T shuffle32(T a) {
        return _mm_shuffle_epi32(a, I);
    }
    // Dwords (a0 + a1, a2 + a3, b0 + b1, b2 + b3) of two madd results.
    static T pairsum(T a, T b) {
        const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
        return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, 0x88)),
                             _mm_castps_si128(_mm_shuffle_ps(fa, fb, 0xDD)));
    }
};

// Intra rounding of the first four levels of row 0: the DC level to nearest, AC levels with
// VE_INTRA_AC_ROUNDING.
alignas(16) inline constexpr int32_t kIntraRoundingDcRow[4] = {
    VE_INTRA_DC_ROUNDING, VE_INTRA_AC_ROUNDING, VE_INTRA_AC_ROUNDING, VE_INTRA_AC_ROUNDING};
inline const int16_t* const kIntraRoundingRow0 =
    reinterpret_cast<const int16_t*>(kIntraRoundingDcRow);

// Levels of 32-bit products (level << 16): (|a| + rounding) >> 16 with a's sign.
template <class V>
typename V::T rounded_magnitude(typename V::T a, typename V::T rounding) {
    const typename V::T sign = V::srai32(a, 31);
    const typename V::T magnitude = V::sub32(V::xor_(a, sign), sign);
    const typename V::T level = V::srai32(V::add32(magnitude, rounding), 16);
    return V::sub32(V::xor_(level, sign), sign);
}

// Forward transform: column pass on the input rows x, then the row pass with quantisation
// against the reciprocal table; the levels of row v come out in out[v].
template <class V, bool Intra>
void fdct_rows(const typename V::T* x, typename V::T* out, const int16_t* table) {
    using T = typename V::T;
    const T one = V::set1(1), two = V::set1(2);
    const T a0 = V::add(x[0], x[7]), a1 = V::add(x[1], x[6]);
    const T a2 = V::add(x[2], x[5]), a3 = V::add(x[3], x[4]);
    const T b0 = V::sub(x[0], x[7]), b1 = V::sub(x[1], x[6]);
    const T b2 = V::sub(x[2], x[5]), b3 = V::sub(x[3], x[4]);
    const T e0 = V::add(a0, a3), e1 = V::add(a1, a2);
    const T e2 = V::sub(a0, a3), e3 = V::sub(a1, a2);
    const T dco = V::set1(Intra ? 8 : 4);
    constexpr int kDcShift = Intra ? 4 : 3;
    T X[8];
    X[0] = V::srai(V::add(V::add(e0, e1), dco), kDcShift);
    X[4] = V::srai(V::add(V::sub(e0, e1), dco), kDcShift);
    const T d23 = V::sub(e2, e3);
    const T z = V::mulhi(V::add(V::add(d23, d23), one), V::set1(23170));
    X[2] = V::add(z, e3);
    X[6] = V::sub(z, e3);
    const T s13 = V::add(b1, b3);
    const T d30 = V::sub(b3, b0);
    const T d02 = V::sub(b0, b2);
    const T m1 = V::mulhi(V::add(V::add(d30, d30), one), V::set1(23170));
    const T m2 = V::mulhi(V::add(V::sub(d02, s13), one), V::set1(25081));
    const T m3 = V::mulhi(V::add(s13, two), V::set1(20093));
    const T m4 = V::mulhi(V::add(V::add(d02, d02), two), V::set1(17734));
    const T g = V::add(V::add(m3, s13), m2);
    const T f = V::add(m4, m2);
    const T bm = V::sub(b2, m1), bp = V::add(b2, m1);
    X[1] = V::add(bm, g);
    X[7] = V::sub(bm, g);
    X[5] = V::add(f, bp);
    X[3] = V::sub(f, bp);

    // Row pass: pairwise product sums against the reciprocal table.
    for (int v = 0; v < 8; ++v) {
        const T y = X[v];
        const T rev = V::template shuffle32<0x4E>(
            V::template shufflehi<0x1B>(V::template shufflelo<0x1B>(y)));
        const T sd = V::unpacklo64(V::adds(y, rev), V::subs(y, rev));
        const int16_t* t = table + 32 * v;
        const T p0 = V::madd(V::row(t), sd);
        const T p1 = V::madd(V::row(t + 8), sd);
        const T p2 = V::madd(V::row(t + 16), sd);
        const T p3 = V::madd(V::row(t + 24), sd);
        T lo = V::pairsum(p0, p1), hi = V::pairsum(p2, p3);
        if (Intra) {
            const T ac = V::set1_32(VE_INTRA_AC_ROUNDING);
            lo = rounded_magnitude<V>(lo, v == 0 ? V::row(kIntraRoundingRow0) : ac);
            hi = rounded_magnitude<V>(hi, ac);
        } else {
            // Truncation toward zero: add 65535 to negative sums.
            lo = V::srai32(V::add32(lo, V::srli32(V::srai32(lo, 31), 16)), 16);
            hi = V::srai32(V::add32(hi, V::srli32(V::srai32(hi, 31), 16)), 16);
        }
        out[v] = V::packs32(lo, hi);
    }
}

// Inverse transform of a block held in eight registers (rows); the results z replace them.
template <class V, bool Intra>
void idct_rows(typename V::T* r) {
    using T = typename V::T;
    using ve_kernels_detail::kIdctRows;
    constexpr int kRowShift = Intra ? 10 : 11;
    constexpr int kColShift = Intra ? 5 : 4;
    const T round = V::set1_32(Intra ? 512 : 1024);
    for (int v = 0; v < 8; ++v) {
        const auto& k = kIdctRows.row[v];
        const T x = V::template shufflehi<0xD8>(V::template shufflelo<0xD8>(r[v]));
        const T x02 = V::template shuffle32<0x00>(x), x13 = V::template shuffle32<0x55>(x);
        const T x46 = V::template shuffle32<0xAA>(x), x57 = V::template shuffle32<0xFF>(x);
        const T a =
            V::add32(V::add32(V::madd(x02, V::row(k.even0)), V::madd(x46, V::row(k.even1))), round);
        const T b = V::add32(V::madd(x13, V::row(k.odd0)), V::madd(x57, V::row(k.odd1)));
        const T y0123 = V::srai32(V::add32(a, b), kRowShift);
        const T y7654 = V::srai32(V::sub32(a, b), kRowShift);
        r[v] = V::packs32(y0123, V::template shuffle32<0x1B>(y7654));
    }
    r[0] = V::add(r[0], V::set1(Intra ? 16 : 8));

    // Column pass, every column at once.
    const T one = V::set1(1), two = V::set1(2);
    const T P = V::add(r[0], r[4]), Q = V::sub(r[0], r[4]);
    const T s = V::add(r[2], r[6]);
    const T t = V::mulhi(V::add(V::add(s, s), one), V::set1(23170));
    const T e6 = V::sub(V::sub(r[2], r[6]), t);
    const T S35 = V::add(r[3], r[5]), D35 = V::sub(r[3], r[5]);
    const T S17 = V::add(r[1], r[7]), D17 = V::sub(r[1], r[7]);
    const T k3 = V::mulhi(V::adds(V::adds(S35, D17), one), V::set1(25081));
    const T k5 = V::adds(V::mulhi(V::adds(V::adds(S35, S35), two), V::set1(17734)), k3);
    const T g = V::adds(D35, S17);
    const T k1 = V::mulhi(V::adds(V::adds(g, g), one), V::set1(23170));
    const T m4 = V::adds(V::subs(D35, S17), k5);
    const T k0 = V::mulhi(V::adds(D17, two), V::set1(20093));
    const T m6 = V::subs(V::adds(D17, k0), k3);
    const T e = V::adds(k5, k1);
    const T f = V::subs(k1, m6);
    const T E0 = V::adds(P, t), E3 = V::subs(P, t);
    const T F1 = V::adds(Q, e6), F2 = V::subs(Q, e6);
    r[0] = V::srai(V::adds(E0, e), kColShift);
    r[1] = V::srai(V::adds(F1, m6), kColShift);
    r[2] = V::srai(V::subs(F2, m4), kColShift);
    r[3] = V::srai(V::subs(E3, f), kColShift);
    r[4] = V::srai(V::adds(E3, f), kColShift);
    r[5] = V::srai(V::adds(F2, m4), kColShift);
    r[6] = V::srai(V::subs(F1, m6), kColShift);
    r[7] = V::srai(V::subs(E0, e), kColShift);
}

}  // namespace ve_simd
}  // namespace
