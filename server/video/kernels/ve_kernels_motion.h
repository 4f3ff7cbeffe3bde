// The motion refinement and prediction kernels, written once over a per-set policy P of row
// primitives (16 samples a row unless said otherwise; pitches in bytes):
//
//   // Sum of |a - b| over `rows` rows of 16 samples.
//   static uint32_t sad(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch,
//                       int rows);
//   // The sums of |a0 - b| and |a1 - b| (two candidates against one block, read once).
//   static void sad_two(const uint8_t* a0, const uint8_t* a1, ptrdiff_t a_pitch,
//                       const uint8_t* b, ptrdiff_t b_pitch, int rows, uint32_t* sum0,
//                       uint32_t* sum1);
//   // dst = (a + b + 1) >> 1, `rows` rows of 16 samples.
//   static void average(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* a, ptrdiff_t a_pitch,
//                       const uint8_t* b, ptrdiff_t b_pitch, int rows);
//   // Sum of |((a + b + 1) >> 1) - s| over `rows` rows of 16 samples (the average unstored).
//   static uint32_t sad_average(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b,
//                               ptrdiff_t b_pitch, const uint8_t* s, ptrdiff_t s_pitch, int rows);
//   // `rows` rows of 16 samples copied.
//   static void copy(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* src, ptrdiff_t src_pitch,
//                    int rows);
//   // dst = (p[c] + p[c + 1] + q[c] + q[c + 1] + 2) >> 2 with q = p + line, `rows` rows of 16.
//   static void average4(uint8_t* dst, ptrdiff_t dst_pitch, const uint8_t* src, ptrdiff_t line,
//                        int rows);
//   // Chroma prediction of one component, `rows` rows of 8 samples in half-sample mode M.
//   template <HalfSampleMode M>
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

// Half-sample modes of the luma and chroma predictions, in table order (vertical half bit x 2 +
// horizontal half bit).
enum class HalfSampleMode { kFull = 0, kHorizontal = 1, kVertical = 2, kBoth = 3 };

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
    // The costs of two candidates; a barred one is not read (it may lie outside the plane).
    auto costs = [&](const uint8_t* first, bool first_barred, const uint8_t* second,
                     bool second_barred, uint32_t* first_cost, uint32_t* second_cost) {
        if (!first_barred && !second_barred) {
            P::sad_two(first, second, line, source, S::kPitch, S::kRows, first_cost, second_cost);
            return;
        }
        *first_cost =
            first_barred ? VE_COST_BARRED : P::sad(first, line, source, S::kPitch, S::kRows);
        *second_cost =
            second_barred ? VE_COST_BARRED : P::sad(second, line, source, S::kPitch, S::kRows);
    };
    uint32_t best = record->current_cost;

    // Vertical: up first, then down; ties keep the position.
    const uint8_t* position = reference;
    int32_t vertical = record->vertical;
    uint32_t up, down;
    costs(reference - Lv * line,
          record->vertical - Dv<record->vertical_min, reference + Lv * line, record->vertical + Dv>
                                 record->vertical_max,
          &up, &down);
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
    costs(position - Lh,
          record->horizontal - Dh<record->horizontal_min, position + Lh, record->horizontal + Dh>
                                   record->horizontal_max,
          &record->left_cost, &record->right_cost);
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

// Half-sample refinement and prediction fetch: the full-sample block at `reference`, the
// horizontal half-sample block towards the left (Right false) or right neighbour, and the vertical
// half-sample blocks half a line up and down; the cheapest of full sample, horizontal, up and down
// is written to its plane of the scratch (full sample at 0, horizontal at 256, vertical at 512,
// the "down" block one row into that plane) and becomes the prediction. The costs of the
// half-sample candidates are summed without storing them.
template <class P, bool Field, bool Right>
void fetch_prediction(const uint8_t* reference, int32_t stride, const uint8_t* source,
                      uint8_t* scratch, ve_mv_record* record) {
    using S = BlockShape<Field>;
    const ptrdiff_t line = S::line(stride);
    const uint8_t* side = Right ? reference + 1 : reference - 1;
    const uint8_t* above = reference - line;
    const uint8_t* below = reference + line;

    const int32_t v = record->vertical, h = record->horizontal;
    const bool side_barred = Right ? h == record->horizontal_max : h == record->horizontal_min;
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
    const auto cost = [&](const uint8_t* a, const uint8_t* b, bool barred) {
        return barred ? VE_COST_BARRED
                      : P::sad_average(a, line, b, line, source, S::kPitch, S::kRows);
    };
    const uint32_t horizontal_cost = cost(side, reference, side_barred);
    const uint32_t up_cost = cost(above, reference, up_barred);
    const uint32_t down_cost = cost(reference, below, down_barred);

    enum class Pick { kFull, kHorizontal, kUp, kDown };
    constexpr int32_t kVerticalHalf = Field ? 2 : 1;
    uint32_t best = record->current_cost;
    Pick pick = Pick::kFull;
    int32_t dv = 0, dh = 0;
    if (horizontal_cost < best) {
        best = horizontal_cost;
        pick = Pick::kHorizontal;
        dh = Right ? 1 : -1;
    }
    if (up_cost < best) {
        best = up_cost;
        pick = Pick::kUp;
        dv = -kVerticalHalf;
        dh = 0;
    }
    if (down_cost < best) {
        best = down_cost;
        pick = Pick::kDown;
        dv = kVerticalHalf;
        dh = 0;
    }
    uint8_t* prediction = scratch;
    switch (pick) {
        case Pick::kFull:
            P::copy(prediction, S::kPitch, reference, line, S::kRows);
            break;
        case Pick::kHorizontal:
            prediction = scratch + 256;
            P::average(prediction, S::kPitch, side, line, reference, line, S::kRows);
            break;
        case Pick::kUp:
            prediction = scratch + 512;
            P::average(prediction, S::kPitch, above, line, reference, line, S::kRows);
            break;
        case Pick::kDown:
            prediction = scratch + 512 + S::kPitch;
            P::average(prediction, S::kPitch, reference, line, below, line, S::kRows);
            break;
    }
    record->best_cost = best;
    record->prediction = prediction;
    record->vertical = v + dv;
    record->horizontal = h + dh;
}

// The 16 x 16 luma prediction at a half-sample position in mode M (the rounded average of the
// two or four neighbouring samples) into prediction (rows 16 apart); returns its sum of absolute
// differences to the source block.
template <class P, HalfSampleMode M>
uint32_t luma_prediction(const uint8_t* reference, int32_t pitch, const uint8_t* source,
                         uint8_t* prediction) {
    switch (M) {
        case HalfSampleMode::kFull:
            P::copy(prediction, 16, reference, pitch, 16);
            break;
        case HalfSampleMode::kHorizontal:
            P::average(prediction, 16, reference, pitch, reference + 1, pitch, 16);
            break;
        case HalfSampleMode::kVertical:
            P::average(prediction, 16, reference, pitch, reference + pitch, pitch, 16);
            break;
        default:
            P::average4(prediction, 16, reference, pitch, 16);
            break;
    }
    return P::sad(prediction, 16, source, 16, 16);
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
template <class P, bool Field, HalfSampleMode M>
void mc_chroma(uint8_t* output, int32_t stride, const uint8_t* cb, const uint8_t* cr) {
    const ptrdiff_t line = Field ? 2 * ptrdiff_t(stride) : stride;
    const ptrdiff_t out_pitch = Field ? 32 : 16;
    const int rows = Field ? 4 : 8;
    P::template chroma<M>(output, out_pitch, cb, line, rows);
    P::template chroma<M>(output + 8, out_pitch, cr, line, rows);
}

// Fills the search slots of a set's table (whole-sample costs: P::sad and P::sad_two) from
// policy P.
template <class P>
void fill_search_members(ve_kernel_set& k) {
    k.sad16 = sad16<P>;
    k.sad16_hhalf = step_search<P, false, 2, 4, 2, 4>;
    k.sad16_vhalf = step_search<P, false, 1, 2, 1, 2>;
    k.field_sad_probe = field_sad<P>;
    k.field_sad_hhalf = step_search<P, true, 1, 4, 2, 4>;
    k.field_sad_vhalf = step_search<P, true, 1, 4, 1, 2>;
}

// Fills the half-sample fetch slots of a set's table from policy P (sad, sad_average, average
// and copy over an even number of rows).
template <class P>
void fill_fetch_members(ve_kernel_set& k) {
    k.fetch_frame_prediction = fetch_prediction<P, false, false>;
    k.fetch_frame_prediction2 = fetch_prediction<P, false, true>;
    k.fetch_field_prediction = fetch_prediction<P, true, false>;
    k.fetch_field_prediction2 = fetch_prediction<P, true, true>;
}

// Fills the motion slots of a set's table from policy P.
template <class P>
void fill_motion_members(ve_kernel_set& k) {
    fill_search_members<P>(k);
    fill_fetch_members<P>(k);
    k.luma_prediction[0] = luma_prediction<P, HalfSampleMode::kFull>;
    k.luma_prediction[1] = luma_prediction<P, HalfSampleMode::kHorizontal>;
    k.luma_prediction[2] = luma_prediction<P, HalfSampleMode::kVertical>;
    k.luma_prediction[3] = luma_prediction<P, HalfSampleMode::kBoth>;
    k.average_prediction16 = average_prediction16<P>;
    k.average_prediction8 = average_prediction8<P>;
    k.mc_chroma_frame[0] = mc_chroma<P, false, HalfSampleMode::kFull>;
    k.mc_chroma_frame[1] = mc_chroma<P, false, HalfSampleMode::kHorizontal>;
    k.mc_chroma_frame[2] = mc_chroma<P, false, HalfSampleMode::kVertical>;
    k.mc_chroma_frame[3] = mc_chroma<P, false, HalfSampleMode::kBoth>;
    k.mc_chroma_field[0] = mc_chroma<P, true, HalfSampleMode::kFull>;
    k.mc_chroma_field[1] = mc_chroma<P, true, HalfSampleMode::kHorizontal>;
    k.mc_chroma_field[2] = mc_chroma<P, true, HalfSampleMode::kVertical>;
    k.mc_chroma_field[3] = mc_chroma<P, true, HalfSampleMode::kBoth>;
}

}  // namespace ve_motion
}  // namespace
