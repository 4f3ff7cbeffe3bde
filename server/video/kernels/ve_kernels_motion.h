// The motion refinement and prediction kernels, written once over a per-set policy P of row
// primitives (16 samples a row unless said otherwise; pitches in bytes):
//
//   // Sum of |a - b| over `rows` rows of 16 samples.
//   static uint32_t sad(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch,
//                       int rows);
//   // dst = (a + b + 1) >> 1, `rows` rows of 16 samples.
//   static void average(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* a, ptrdiff_t a_pitch,
//                       const uint8_t* b, ptrdiff_t b_pitch, int rows);
//   // `rows` rows of 16 samples copied.
//   static void copy(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* src, ptrdiff_t src_pitch,
//                    int rows);
//   // Chroma prediction of one component, `rows` rows of 8 samples in half-sample mode M.
//   template <ChromaMode M>
//   static void chroma(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* src, ptrdiff_t line,
//                      int rows);
//
// Step searches, half-sample fetches and averages follow the rules in ve_kernels.h; costs of
// candidates outside the record's limits are VE_COST_BARRED, and a candidate replaces the best
// only when strictly cheaper. Internal linkage throughout, as in ve_kernels_simd.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ve_kernels.h"

namespace {
namespace ve_motion {

// Half-sample modes of the chroma prediction, in table order (vertical half bit x 2 +
// horizontal half bit).
enum class ChromaMode { kFull = 0, kHorizontal = 1, kVertical = 2, kBoth = 3 };

// Frame blocks: 16 rows, 16 bytes apart in the source block and the scratch planes. Field
// blocks: one field's 8 rows, 32 bytes apart, and reference lines two picture lines apart.
template <bool Field>
struct BlockShape {
    static constexpr int kRows = Field ? 8 : 16;
    static constexpr ptrdiff_t kPitch = Field ? 32 : 16;
    static ptrdiff_t line(int32_t pitch) { return Field ? 2 * ptrdiff_t(pitch) : pitch; }
};

template <class P>
uint32_t sad16(const uint8_t* reference, int32_t pitch, const uint8_t* source) {
    return P::sad(reference, pitch, source, 16, 16);
}

template <class P>
uint32_t field_sad(const uint8_t* reference, int32_t pitch, const uint8_t* source) {
    using S = BlockShape<true>;
    return P::sad(reference, S::line(pitch), source, S::kPitch, S::kRows);
}

// One round of a whole-sample step search: Lv lines (of the block's line pitch) up and down,
// changing the vertical component by Dv, then Lh samples left and right, changing the
// horizontal component by Dh.
template <class P, bool Field, int Lv, int Dv, int Lh, int Dh>
const uint8_t* step_search(const uint8_t* reference, int32_t pitch, const uint8_t* source,
                           ve_mv_record* record) {
    using S = BlockShape<Field>;
    const ptrdiff_t line = S::line(pitch);
    auto cost = [&](const uint8_t* at, bool barred) {
        return barred ? VE_COST_BARRED : P::sad(at, line, source, S::kPitch, S::kRows);
    };
    uint32_t best = record->current_cost;

    // Vertical: up first, then down; ties keep the position.
    const uint8_t* position = reference;
    int32_t vertical = record->vertical;
    const uint32_t up = cost(reference - Lv * line, record->vertical - Dv < record->vertical_min);
    const uint32_t down = cost(reference + Lv * line, record->vertical + Dv > record->vertical_max);
    if (up < best) {
        best = up;
        position = reference - Lv * line;
        vertical = record->vertical - Dv;
    }
    if (down < best) {
        best = down;
        position = reference + Lv * line;
        vertical = record->vertical + Dv;
    }

    // Horizontal around the vertical winner: left first, then right.
    const uint8_t* result = position;
    int32_t horizontal = record->horizontal;
    record->left_cost = cost(position - Lh, record->horizontal - Dh < record->horizontal_min);
    record->right_cost = cost(position + Lh, record->horizontal + Dh > record->horizontal_max);
    if (record->left_cost < best) {
        best = record->left_cost;
        result = position - Lh;
        horizontal = record->horizontal - Dh;
    }
    if (record->right_cost < best) {
        best = record->right_cost;
        result = position + Lh;
        horizontal = record->horizontal + Dh;
    }
    record->vertical = vertical;
    record->horizontal = horizontal;
    record->current_cost = best;
    record->reference = result;
    return result;
}

// Half-sample refinement and prediction fetch: the full-sample plane at `reference`, the
// horizontal half-sample plane towards the left (Right false) or right neighbour, and the
// vertical half-sample plane one row longer than the block (its rows 0.. the "up" candidate,
// rows 1.. the "down" candidate), then the cheapest of full sample, horizontal, up and down.
template <class P, bool Field, bool Right>
void fetch_prediction(const uint8_t* reference, int32_t stride, const uint8_t* source,
                      uint8_t* scratch, ve_mv_record* record) {
    using S = BlockShape<Field>;
    const ptrdiff_t line = S::line(stride);
    uint8_t* full = scratch;
    uint8_t* horizontal_plane = scratch + 256;
    uint8_t* vertical_plane = scratch + 512;
    P::copy(full, S::kPitch, reference, line, S::kRows);
    P::average(horizontal_plane, S::kPitch, Right ? reference + 1 : reference - 1, line, reference,
               line, S::kRows);
    P::average(vertical_plane, S::kPitch, reference - line, line, reference, line, S::kRows + 1);
    uint32_t horizontal_cost = P::sad(horizontal_plane, S::kPitch, source, S::kPitch, S::kRows);
    uint32_t up_cost = P::sad(vertical_plane, S::kPitch, source, S::kPitch, S::kRows);
    uint32_t down_cost = P::sad(vertical_plane + S::kPitch, S::kPitch, source, S::kPitch, S::kRows);

    const int32_t v = record->vertical, h = record->horizontal;
    if (Right ? h == record->horizontal_max : h == record->horizontal_min)
        horizontal_cost = VE_COST_BARRED;
    bool up_barred, down_barred;
    if (!Field) {
        up_barred = v == record->vertical_min;
        down_barred = v == record->vertical_max;
    } else if (!Right) {
        up_barred = v - 2 <= record->vertical_min;
        down_barred = v + 2 >= record->vertical_max;
    } else {
        up_barred = v - 2 < record->vertical_min;
        down_barred = v + 2 > record->vertical_max;
    }
    if (up_barred) up_cost = VE_COST_BARRED;
    if (down_barred) down_cost = VE_COST_BARRED;

    constexpr int32_t kVerticalHalf = Field ? 2 : 1;
    uint32_t best = record->current_cost;
    const uint8_t* prediction = full;
    int32_t dv = 0, dh = 0;
    if (horizontal_cost < best) {
        best = horizontal_cost;
        prediction = horizontal_plane;
        dh = Right ? 1 : -1;
    }
    if (up_cost < best) {
        best = up_cost;
        prediction = vertical_plane;
        dv = -kVerticalHalf;
        dh = 0;
    }
    if (down_cost < best) {
        best = down_cost;
        prediction = vertical_plane + S::kPitch;
        dv = kVerticalHalf;
        dh = 0;
    }
    record->best_cost = best;
    record->prediction = prediction;
    record->vertical = v + dv;
    record->horizontal = h + dh;
}

template <class P>
uint32_t average_prediction16(const uint8_t* forward, const uint8_t* backward,
                              const uint8_t* source, uint8_t* output) {
    P::average(output, 16, forward, 16, backward, 16, 16);
    return P::sad(source, 16, output, 16, 16);
}

template <class P>
void average_prediction8(const uint8_t* first, const uint8_t* second, uint8_t* output) {
    P::average(output, 16, first, 16, second, 16, 8);
}

// Chroma prediction of both components: Cb into bytes 0-7 and Cr into bytes 8-15 of each output
// row; frame: 8 rows, 16 bytes apart; field: 4 field lines into rows 32 bytes apart.
template <class P, bool Field, ChromaMode M>
void mc_chroma(uint8_t* output, int32_t stride, const uint8_t* cb, const uint8_t* cr) {
    const ptrdiff_t line = Field ? 2 * ptrdiff_t(stride) : stride;
    const ptrdiff_t out_pitch = Field ? 32 : 16;
    const int rows = Field ? 4 : 8;
    P::template chroma<M>(output, out_pitch, cb, line, rows);
    P::template chroma<M>(output + 8, out_pitch, cr, line, rows);
}

// Fills the search slots of a set's table (whole-sample costs: P::sad alone) from policy P.
template <class P>
void fill_search_members(ve_kernel_set& k) {
    k.sad16 = sad16<P>;
    k.sad16_hhalf = step_search<P, false, 2, 4, 2, 4>;
    k.sad16_vhalf = step_search<P, false, 1, 2, 1, 2>;
    k.field_sad_probe = field_sad<P>;
    k.field_sad_hhalf = step_search<P, true, 1, 4, 2, 4>;
    k.field_sad_vhalf = step_search<P, true, 1, 4, 1, 2>;
}

// Fills the motion slots of a set's table from policy P.
template <class P>
void fill_motion_members(ve_kernel_set& k) {
    fill_search_members<P>(k);
    k.fetch_frame_prediction = fetch_prediction<P, false, false>;
    k.fetch_frame_prediction2 = fetch_prediction<P, false, true>;
    k.fetch_field_prediction = fetch_prediction<P, true, false>;
    k.fetch_field_prediction2 = fetch_prediction<P, true, true>;
    k.average_prediction16 = average_prediction16<P>;
    k.average_prediction8 = average_prediction8<P>;
    k.mc_chroma_frame[0] = mc_chroma<P, false, ChromaMode::kFull>;
    k.mc_chroma_frame[1] = mc_chroma<P, false, ChromaMode::kHorizontal>;
    k.mc_chroma_frame[2] = mc_chroma<P, false, ChromaMode::kVertical>;
    k.mc_chroma_frame[3] = mc_chroma<P, false, ChromaMode::kBoth>;
    k.mc_chroma_field[0] = mc_chroma<P, true, ChromaMode::kFull>;
    k.mc_chroma_field[1] = mc_chroma<P, true, ChromaMode::kHorizontal>;
    k.mc_chroma_field[2] = mc_chroma<P, true, ChromaMode::kVertical>;
    k.mc_chroma_field[3] = mc_chroma<P, true, ChromaMode::kBoth>;
}

}  // namespace ve_motion
}  // namespace
