// The coarse motion search kernels on the 4:1 analysis planes, written once over a per-set
// policy P of block primitives:
//
//   // Sum of |a - b| over `rows` rows of 4 samples, rows `pitch` bytes apart.
//   static uint32_t sad4(const uint8_t* a, const uint8_t* b, ptrdiff_t pitch, int rows);
//   // Over n samples (a multiple of 8) of d = current - reference: returns sum d^2, writes sum d.
//   static uint32_t variance(const uint8_t* current, const uint8_t* reference, ptrdiff_t n,
//                            int32_t* sum);
//
// A frame block is the 4 x 4 block at a position (two rows of each field), a field block the
// 4 x 2 block of one field (rows 512 bytes apart). Positions are row x 256 + column. Internal
// linkage throughout, as in ve_kernels_simd.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ve_kernels.h"

namespace {
namespace ve_coarse {

constexpr int32_t kRow = 256;
constexpr int32_t kPlaneBytes = 224 * kRow;
// Largest cost a candidate can have (blocks reaching out of the plane cost this much).
constexpr uint32_t kBarred = 0xFFFF;

template <class P, bool Field>
uint32_t block_cost(const uint8_t* reference, const uint8_t* current, int32_t candidate,
                    int32_t own) {
    constexpr int32_t rows = Field ? 2 : 4;
    constexpr ptrdiff_t pitch = Field ? 2 * kRow : kRow;
    const int32_t extent = (rows - 1) * int32_t(pitch) + 4;
    if (candidate < 0 || candidate + extent > kPlaneBytes) return kBarred;
    return P::sad4(current + own, reference + candidate, pitch, rows);
}

template <class P, bool Field>
uint32_t cost_of(const ve_me_candidate& e, const uint8_t* reference, const uint8_t* current,
                 int32_t candidate) {
    return block_cost<P, Field>(reference, current, candidate, e.own_position);
}

inline void take(ve_me_candidate& e, int32_t position, uint32_t cost) {
    e.best_position = uint16_t(position);
    e.best_cost = uint16_t(cost);
}

// One iteration of a local search around c (cost cc): vertical, then horizontal step.
template <class P, bool Field>
int32_t search_step(const ve_me_candidate& e, const uint8_t* reference, const uint8_t* current,
                    int32_t c, uint32_t cc, uint32_t* cost) {
    int32_t v;
    uint32_t vc;
    if constexpr (Field) {
        // Strict comparisons from the centre: the other field up and down, then the same field.
        v = c;
        vc = cc;
        for (const int32_t d : {-kRow, kRow, -2 * kRow, 2 * kRow}) {
            const uint32_t k = cost_of<P, true>(e, reference, current, c + d);
            if (k < vc) v = c + d, vc = k;
        }
    } else {
        // Lower-or-equal from the first candidate; the centre comes last and wins every tie.
        v = c - 2 * kRow;
        vc = cost_of<P, false>(e, reference, current, v);
        for (const int32_t d : {2 * kRow, -kRow, kRow}) {
            const uint32_t k = cost_of<P, false>(e, reference, current, c + d);
            if (k <= vc) v = c + d, vc = k;
        }
        if (cc <= vc) v = c, vc = cc;
    }
    int32_t h = v;
    uint32_t hc = vc;
    static constexpr int32_t kFrameOrder[] = {1, -1, -2, 2};
    static constexpr int32_t kFieldOrder[] = {-1, 1, -2, 2};
    for (const int32_t d : Field ? kFieldOrder : kFrameOrder) {
        const uint32_t k = cost_of<P, Field>(e, reference, current, v + d);
        if (k < hc) h = v + d, hc = k;
    }
    *cost = hc;
    return h;
}

template <class P, bool Field>
void local_search(const int32_t* list, ve_me_candidate* array, const uint8_t* reference,
                  const uint8_t* current) {
    for (; *list >= 0; ++list) {
        ve_me_candidate& e = array[*list];
        if (e.best_position == e.centre_mark) continue;
        int32_t c = e.best_position;
        e.centre_mark = uint16_t(c);
        uint32_t cost = 0;
        int32_t r = search_step<P, Field>(e, reference, current, c, e.best_cost, &cost);
        if (r == c) continue;
        take(e, r, cost);
        c = r;
        e.centre_mark = uint16_t(c);
        r = search_step<P, Field>(e, reference, current, c, e.best_cost, &cost);
        if (r != c) take(e, r, cost);
    }
}

template <class P, bool Field>
void neighbours(const int32_t* list, ve_me_candidate* array, const uint8_t* reference,
                const uint8_t* current) {
    static constexpr int32_t kOffset[4] = {-1, -64, 1, 64};
    static constexpr int32_t kShift[4] = {4, 4 * kRow, -4, -4 * kRow};
    for (; *list >= 0; ++list) {
        ve_me_candidate& e = array[*list];
        const uint16_t start = e.best_position;
        uint16_t best = start;
        uint32_t best_cost = e.best_cost;
        for (int i = 0; i < 4; ++i) {
            const ve_me_candidate& n = array[*list + kOffset[i]];
            if (n.best_position == n.centre_mark) continue;
            const uint16_t candidate = uint16_t(n.best_position + kShift[i]);
            if (candidate == best || candidate == start || candidate == e.centre_mark) continue;
            const uint32_t k = cost_of<P, Field>(e, reference, current, candidate);
            if (k < best_cost) best = candidate, best_cost = k;
        }
        if (best != start) {
            take(e, best, best_cost);
            e.centre_mark = 0;
        }
    }
}

template <class P>
void coarse_sad_fields(const int32_t* list, ve_me_candidate* top, ve_me_candidate* bottom,
                       ve_me_candidate* frame, const uint8_t* reference, const uint8_t* current) {
    for (; *list >= 0; ++list) {
        const int32_t e = *list;
        const int32_t p = top[e].own_position;
        const uint32_t t = block_cost<P, true>(reference, current, p, p);
        const uint32_t b = block_cost<P, true>(reference, current, p + kRow, p + kRow);
        top[e] = {uint16_t(p), uint16_t(t), uint16_t(p), 0};
        bottom[e] = {uint16_t(p + kRow), uint16_t(b), uint16_t(p + kRow), 0};
        frame[e] = {uint16_t(p), uint16_t(t + b), uint16_t(p), 0};
    }
}

template <class P>
void chain_candidate(const int32_t* list, ve_me_candidate* array, const uint8_t* reference,
                     const uint8_t* current, const ve_me_candidate* first,
                     const ve_me_candidate* second, const int32_t* position_table) {
    for (; *list >= 0; ++list) {
        ve_me_candidate& e = array[*list];
        const int32_t m = position_table[first[*list].best_position];
        const int32_t candidate = second[m].best_position;
        if (candidate == e.own_position) continue;
        const uint32_t k = cost_of<P, false>(e, reference, current, candidate);
        if (k < e.best_cost) {
            take(e, candidate, k);
            e.centre_mark = 0;
        }
    }
}

inline int32_t clamp_position(int32_t row, int32_t col, const uint16_t* window) {
    return std::clamp(row, window[0] >> 8, window[1] >> 8) * kRow +
           std::clamp(col, window[0] & 255, window[1] & 255);
}
inline int32_t clamp_position(int32_t p, const uint16_t* window) {
    return clamp_position(p >> 8, p & 255, window);
}

// The median of five values without sorting them. With a <= b and c <= d, the smaller of a and c
// has three values at or above it, so it is not the median: the median is the second smallest
// of the four others, which form the ordered pair (c, d) or (a, b) and the pair of e with the
// other's larger value.
inline int32_t median5(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
    const int32_t lo1 = std::min(a, b), hi1 = std::max(a, b);
    const int32_t lo2 = std::min(c, d), hi2 = std::max(c, d);
    const bool first_out = lo1 <= lo2;
    const int32_t kept_lo = first_out ? lo2 : lo1, kept_hi = first_out ? hi2 : hi1;
    const int32_t rest = first_out ? hi1 : hi2;
    const int32_t other_lo = std::min(rest, e), other_hi = std::max(rest, e);
    return std::min(std::max(kept_lo, other_lo), std::min(kept_hi, other_hi));
}

template <class P>
void median_frame(const int32_t* list, ve_me_candidate* array, const uint8_t* reference,
                  const uint8_t* current, const uint16_t (*window)[2]) {
    for (; *list >= 0; ++list) {
        ve_me_candidate& e = array[*list];
        const uint16_t p[5] = {uint16_t(array[*list - 1].best_position + 4),
                               uint16_t(array[*list + 1].best_position - 4),
                               uint16_t(array[*list - 64].best_position + 4 * kRow),
                               uint16_t(array[*list + 64].best_position - 4 * kRow),
                               e.best_position};
        const int32_t col = median5(p[0] & 255, p[1] & 255, p[2] & 255, p[3] & 255, p[4] & 255);
        const int32_t row = median5(p[0] >> 8, p[1] >> 8, p[2] >> 8, p[3] >> 8, p[4] >> 8);
        const int32_t candidate = clamp_position(row * kRow + col, window[*list]);
        if (candidate == e.best_position) continue;
        const uint32_t k = cost_of<P, false>(e, reference, current, candidate);
        if (k <= 48 && k <= e.best_cost) {
            take(e, candidate, k);
            e.centre_mark = 0;
        }
    }
}

template <class P>
void offset_candidate(const int32_t* list, ve_me_candidate* array, const uint8_t* reference,
                      const uint8_t* current, const uint16_t (*window)[2], int32_t dx, int32_t dy) {
    for (; *list >= 0; ++list) {
        ve_me_candidate& e = array[*list];
        const int32_t candidate =
            clamp_position((e.own_position >> 8) + dy, (e.own_position & 255) + dx, window[*list]);
        if (candidate == e.best_position) continue;
        const uint32_t k = cost_of<P, false>(e, reference, current, candidate);
        if (k < e.best_cost) {
            take(e, candidate, k);
            e.centre_mark = 0;
        }
    }
}

template <class P, int32_t Offset>
void seed_field(const int32_t* list, ve_me_candidate* array, const uint8_t* reference,
                const uint8_t* current, const ve_me_candidate* frame) {
    for (; *list >= 0; ++list) {
        ve_me_candidate& e = array[*list];
        const int32_t candidate = frame[*list].best_position + Offset;
        if (candidate == e.best_position) continue;
        const uint32_t k = cost_of<P, true>(e, reference, current, candidate);
        if (k <= e.best_cost) {
            take(e, candidate, k);
            e.centre_mark = 0;
        }
    }
}

template <class P, bool Field>
void clamp_window(const int32_t* list, ve_me_candidate* array, const uint8_t* reference,
                  const uint8_t* current, const uint16_t (*window)[2]) {
    for (; *list >= 0; ++list) {
        ve_me_candidate& e = array[*list];
        const int32_t p = clamp_position(e.best_position, window[*list]);
        if (p != e.best_position) take(e, p, cost_of<P, Field>(e, reference, current, p));
    }
}

template <class P>
uint32_t block_variance(const uint8_t* current, const uint8_t* reference, const uint8_t* end,
                        int32_t* sum) {
    return P::variance(current, reference, end - current, sum);
}

template <class P>
void fill_coarse_members(ve_kernel_set& k) {
    k.coarse_sad_fields = coarse_sad_fields<P>;
    k.me_local_search_frame = local_search<P, false>;
    k.me_local_search_field = local_search<P, true>;
    k.me_neighbour_frame = neighbours<P, false>;
    k.me_neighbour_field = neighbours<P, true>;
    k.me_chain_candidate = chain_candidate<P>;
    k.me_median_frame = median_frame<P>;
    k.me_seed_top_field = seed_field<P, 0>;
    k.me_seed_bottom_field = seed_field<P, kRow>;
    k.me_clamp_frame = clamp_window<P, false>;
    k.me_clamp_field = clamp_window<P, true>;
    k.block_variance = block_variance<P>;
    k.me_offset_candidate = offset_candidate<P>;
}

}  // namespace ve_coarse
}  // namespace
