// Macroblock steps shared by the P and B picture coders (see ve_inter.h).
#include "ve_inter.h"

#include <algorithm>
#include <cstring>

#include "ve_bits.h"
#include "ve_macroblock.h"

namespace {

// Carries a macroblock through motion compensation for one prediction direction. Step searches
// first move the frame record and, if wanted, two field records over whole samples; equal field
// vectors can then be folded into the frame record, and the fine steps repeated. The prediction
// functions turn the records into final luma blocks, after which chroma is derived from the
// vectors and the vectors are coded against their predictors. The ve_mv_record structures carry
// position, costs and limits between these stages and are changed in place, so the order matters.
constexpr int32_t kPitch = VE_RECON_PITCH;
// Larger than any real 16x16 cost, which is at most 256 * 255 = 65280, so it cannot be mistaken
// for one.
constexpr uint32_t kNotComputed = 0x20000;

// A component clamped to its range and kept on whole samples (a multiple of `unit` half-pels,
// rounded toward zero when a limit is not).
int32_t clamp_whole(int32_t v, int32_t lo, int32_t hi, int32_t unit) {
    // The remainder keeps the sign of v, so -7 with unit 4 becomes -4, not -8. Rounding toward
    // zero stays inside the limits as long as they enclose zero.
    v = std::clamp(v, lo, hi);
    const int32_t rest = v % unit;
    return v - rest;
}

// A record at (vertical, horizontal) of a frame or field vector entry, clamped, at its full-pel
// reference position below `base`.
ve_mv_record make_record(int32_t vertical, int32_t horizontal, int32_t vmin, int32_t vmax,
                         const int16_t* range, const uint8_t* base, int32_t unit) {
    ve_mv_record r{};
    r.vertical_min = vmin;
    r.vertical_max = vmax;
    r.horizontal_min = range[0];
    r.horizontal_max = range[1];
    r.vertical = clamp_whole(vertical, vmin, vmax, unit);
    r.horizontal = clamp_whole(horizontal, range[0], range[1], 2);
    // Both components are even here, so the shift is exact: vertical -4 and horizontal 6 give two
    // lines up and three samples right.
    r.reference = base + ((kPitch * r.vertical + r.horizontal) >> 1);
    r.zero_vector_cost = kNotComputed;
    return r;
}

// A step search run while it moves, at most `rounds` times.
void repeat_steps(ve_step_search_fn step, const uint8_t* source, ve_mv_record* r, int32_t rounds) {
    // An unchanged reference means another round would start from the same place, so the loop
    // stops. If the rounds run out while still moving, previous_reference differs from reference,
    // which later lets ve_repeat_fine_steps continue.
    for (int32_t i = 0; i < rounds; ++i) {
        r->previous_reference = r->reference;
        step(r->reference, kPitch, source, r);
        if (r->reference == r->previous_reference) break;
    }
}

}  // namespace

// Resets fields_built, so this has to run before ve_refine_fields. In `range`, entries 0 and 1
// limit the horizontal component, and 2 and 3 the frame vertical one.
void ve_refine_frame(const ve_kernel_set& k, const ve_reference& ref,
                     const ve_vector_entry& vectors, const uint8_t* source, bool frame_only,
                     ve_direction_search* s) {
    const int16_t* range = ref.range;
    s->fields_built = false;
    ve_mv_record& f = s->frame;
    f = make_record(vectors.frame_y, vectors.frame_x, range[2], range[3], range, ref.luma, 2);
    f.current_cost = k.sad16(f.reference, kPitch, source);
    f.initial_cost = f.current_cost;
    // The starting cost is already the zero vector's cost, so keeping it spares
    // ve_frame_prediction a second measurement.
    if (f.vertical == 0 && f.horizontal == 0) f.zero_vector_cost = f.current_cost;
    repeat_steps(k.sad16_hhalf, source, &f, 3);
    // With frame_only set the fine search may take four rounds now; otherwise it does one, and
    // ve_repeat_fine_steps can add more.
    repeat_steps(k.sad16_vhalf, source, &f, frame_only ? 4 : 1);
}

void ve_refine_fields(const ve_kernel_set& k, const ve_reference& ref,
                      const ve_vector_entry& vectors, const uint8_t* source,
                      ve_direction_search* s) {
    const int16_t* range = ref.range;
    s->fields_built = true;
    // Vertical positions count half frame lines, so a unit of 4 is two frame lines, or one field
    // line. Each search thus starts in the field of its own parity.
    s->top = make_record(vectors.top_y, vectors.top_x, range[4], range[5], range, ref.luma, 4);
    s->bottom = make_record(vectors.bottom_y, vectors.bottom_x, range[6], range[7], range,
                            ref.luma + kPitch, 4);
    // The source block is packed 16 bytes per row, so the bottom field starts one row down.
    const uint8_t* sources[2] = {source, source + 16};
    ve_mv_record* fields[2] = {&s->top, &s->bottom};
    for (int32_t i = 0; i < 2; ++i) {
        ve_mv_record& r = *fields[i];
        r.current_cost = k.field_sad_probe(r.reference, kPitch, sources[i]);
        r.initial_cost = r.current_cost;
        repeat_steps(k.field_sad_hhalf, sources[i], &r, 3);
        repeat_steps(k.field_sad_vhalf, sources[i], &r, 1);
    }
}

// Equal field vectors address the same 16 lines as one frame vector, so the frame record can take
// them over with the summed cost. With field costs 700 and 650 against a frame cost of 1400, it
// takes the vector at 1350. A tie is refused, and the vertical is also tested against the frame
// limits because the field limits are separate.
bool ve_fold_equal_field_vectors(const ve_reference& ref, bool must_differ,
                                 ve_direction_search* s) {
    if (!s->fields_built) return false;
    const ve_mv_record &t = s->top, &b = s->bottom;
    const uint32_t sum = t.current_cost + b.current_cost;
    const int16_t* range = ref.range;
    if (!(sum < s->frame.current_cost) || t.vertical != b.vertical ||
        t.horizontal != b.horizontal || t.vertical < range[2] || t.vertical > range[3])
        return false;
    // With must_differ set, a lower cost alone is not enough: the fold has to give the frame
    // record a new vector.
    if (must_differ && t.vertical == s->frame.vertical && t.horizontal == s->frame.horizontal)
        return false;
    s->frame.vertical = t.vertical;
    s->frame.horizontal = t.horizontal;
    s->frame.reference = t.reference;
    s->frame.current_cost = sum;
    s->frame.previous_reference = nullptr;
    return true;
}

namespace {

// The refinement ends every record with a 1-sample round; when that round did not move (the loop
// guard still holds the record's position, which a fold clears), the same round again would
// find the same costs and stay, so it is not run.
void repeat_fine_steps(ve_step_search_fn step, const uint8_t* source, ve_mv_record* r,
                       int32_t rounds) {
    if (r->previous_reference == r->reference) return;
    repeat_steps(step, source, r, rounds);
}

}  // namespace

// For the field case ve_refine_fields must have filled both records. Each one is checked
// separately, so one field may be searched further while the other is skipped.
void ve_repeat_fine_steps(const ve_kernel_set& k, const uint8_t* source, bool field, int32_t rounds,
                          ve_direction_search* s) {
    if (!field) {
        repeat_fine_steps(k.sad16_vhalf, source, &s->frame, rounds);
        return;
    }
    repeat_fine_steps(k.field_sad_vhalf, source, &s->top, rounds);
    repeat_fine_steps(k.field_sad_vhalf, source + 16, &s->bottom, rounds);
}

// Takes the same differences that ve_put_frame_vector codes, so the estimate holds when the rate's
// predictors are the ones used for writing.
int32_t ve_frame_vector_bits(const ve_vector_rate& rate, int32_t horizontal, int32_t vertical) {
    return ve_motion_delta_bits(horizontal - rate.predictor_h, rate.f_code_h) +
           ve_motion_delta_bits(vertical - rate.predictor_v, rate.f_code_v);
}

// Weighs sample cost against vector bits and may replace the found vector with the predictor. With
// weight 4, a cost of 500 at 9 bits totals 536, while a predictor at 520 and 2 bits totals 528 and
// wins. It compares with best_cost, so the frame prediction must be made first.
uint32_t ve_prefer_predicted_vector(const ve_kernel_set& k, const ve_reference& ref,
                                    const uint8_t* source, const ve_vector_rate& rate,
                                    uint8_t* prediction, ve_mv_record* f) {
    const int32_t h = rate.predictor_h, v = rate.predictor_v;
    // Nothing is gained if the vectors already agree, and a predictor outside the limits may not
    // be used as a reference position.
    if ((h == f->horizontal && v == f->vertical) || h < f->horizontal_min ||
        h > f->horizontal_max || v < f->vertical_min || v > f->vertical_max)
        return f->best_cost;
    // Built in a separate block so that the existing prediction survives when the predictor loses.
    alignas(16) uint8_t candidate[256];
    // The shift rounds down and the low bit selects interpolation: -3 half-samples is position -2
    // plus a half.
    const uint8_t* at = ref.luma + ptrdiff_t(v >> 1) * kPitch + (h >> 1);
    const uint32_t cost = k.luma_prediction[(v & 1) * 2 + (h & 1)](at, kPitch, source, candidate);
    const int64_t w = rate.bit_weight;
    // Only a strictly higher total rejects the predictor, so a tie goes to it. The sums are 64-bit
    // to leave room for the weighted bits.
    if (int64_t(cost) + w * ve_frame_vector_bits(rate, h, v) >
        int64_t(f->best_cost) + w * ve_frame_vector_bits(rate, f->horizontal, f->vertical))
        return f->best_cost;
    f->horizontal = h;
    f->vertical = v;
    f->reference = at;
    f->best_cost = cost;
    std::memcpy(prediction, candidate, 256);
    return cost;
}

uint32_t ve_frame_prediction(const ve_kernel_set& k, const ve_reference& ref, const uint8_t* source,
                             uint8_t* scratch, uint8_t* prediction, ve_mv_record* f) {
    const auto fetch =
        f->left_cost < f->right_cost ? k.fetch_frame_prediction : k.fetch_frame_prediction2;
    fetch(f->reference, kPitch, source, scratch, f);
    const uint8_t* chosen = f->prediction;
    // Only vectors within 1.5 samples of zero, and not zero itself, are compared with the zero
    // vector.
    const bool small = f->vertical >= -3 && f->vertical <= 3 && f->horizontal >= -3 &&
                       f->horizontal <= 3 && (f->vertical != 0 || f->horizontal != 0);
    if (small) {
        if (f->zero_vector_cost == kNotComputed)
            f->zero_vector_cost = k.sad16(ref.luma, kPitch, source);
        const uint32_t z = f->zero_vector_cost, best = f->best_cost;
        // Zero wins even when slightly worse: up to an eighth above the best cost, but not above
        // 768. For a best cost of 400 the limit is 450; for 720 the eighth would allow 810, so 768
        // applies. A zero cost of 16 or less is accepted outright.
        if (z <= 16 || (z <= best + best / 8 && z <= 768)) {
            f->vertical = f->horizontal = 0;
            f->reference = ref.luma;
            chosen = ref.luma;
            // The reference picture has rows kPitch apart while the prediction is packed, so this
            // copy goes row by row.
            for (int32_t r = 0; r < 16; ++r)
                std::memcpy(prediction + 16 * r, chosen + r * kPitch, 16);
            f->prediction = scratch;
            return f->best_cost;
        }
    }
    std::memcpy(prediction, chosen, 256);
    return f->best_cost;
}

namespace {

// A field record's vertical component (frame half-lines including the field parity) as an MPEG
// field vector on whole field lines plus the field select; the reference moves to that field.
void to_field_vector(const ve_reference& ref, bool bottom, ve_mv_record* r) {
    const int32_t parity = (r->vertical >> 1) & 1;
    const int32_t whole = r->vertical & ~3;
    r->field_select = bottom ? 1 - parity : parity;
    r->vertical =
        clamp_whole(whole + (bottom ? 4 * parity : 0), r->vertical_min, r->vertical_max, 4);
    // Recomputed from the clamped vertical, so that reference and vector still agree when the
    // limit took effect.
    r->reference = ref.luma + r->field_select * kPitch + (r->vertical >> 2) * 2 * kPitch +
                   (r->horizontal >> 1);
}

}  // namespace

// Converts both records in place, so it must run only once per search. A top record converted from
// 6 to field 1, vertical 4 would come out as field 0 if converted again.
uint32_t ve_field_prediction(const ve_kernel_set& k, const ve_reference& ref, const uint8_t* source,
                             uint8_t* scratch, uint8_t* prediction, ve_mv_record* top,
                             ve_mv_record* bottom) {
    ve_mv_record* fields[2] = {top, bottom};
    for (int32_t i = 0; i < 2; ++i) {
        ve_mv_record* r = fields[i];
        to_field_vector(ref, i == 1, r);
        const auto fetch =
            r->left_cost < r->right_cost ? k.fetch_field_prediction : k.fetch_field_prediction2;
        fetch(r->reference, kPitch, source + 16 * i, scratch + 16 * i, r);
        // Interleaves the fields again: field i fills every second row of the packed block,
        // starting at row i.
        for (int32_t row = 0; row < 8; ++row)
            std::memcpy(prediction + 32 * row + 16 * i, r->prediction + 32 * row, 16);
    }
    return top->best_cost + bottom->best_cost;
}

void ve_chroma_prediction_frame(const ve_kernel_set& k, const ve_reference& ref,
                                const ve_mv_record& f, uint8_t* chroma) {
    // Chroma has half the luma resolution, and the halving truncates toward zero as the standard
    // requires: -3 becomes -1, where a shift would give -2 and drift from the decoder.
    const int32_t cx = f.horizontal / 2, cy = f.vertical / 2;
    const ptrdiff_t offset = (cx >> 1) + ptrdiff_t(cy >> 1) * kPitch;
    k.mc_chroma_frame[(cy & 1) * 2 + (cx & 1)](chroma, kPitch, ref.cb + offset, ref.cr + offset);
}

void ve_chroma_prediction_field(const ve_kernel_set& k, const ve_reference& ref,
                                const ve_mv_record& top, const ve_mv_record& bottom,
                                uint8_t* chroma) {
    const ve_mv_record* fields[2] = {&top, &bottom};
    for (int32_t i = 0; i < 2; ++i) {
        const ve_mv_record& r = *fields[i];
        // The vertical is first brought to field half-lines, then halved for chroma. A vertical of
        // 12 gives 6, then cy = 3: one field line, which is two frame lines, plus a half-line
        // interpolation. The field select then picks the parity.
        const int32_t cx = r.horizontal / 2, cy = (r.vertical >> 1) / 2;
        const ptrdiff_t offset = (cx >> 1) + ptrdiff_t((cy & ~1) + r.field_select) * kPitch;
        k.mc_chroma_field[(cy & 1) * 2 + (cx & 1)](chroma + 16 * i, kPitch, ref.cb + offset,
                                                   ref.cr + offset);
    }
}

int32_t ve_put_frame_vector(uint32_t* buf, int32_t pos, const ve_mv_record& f, int32_t f_code_h,
                            int32_t f_code_v, ve_vector_predictors* p, ve_picture_job* job,
                            int32_t direction) {
    pos = ve_put_motion_delta(buf, pos, f.horizontal - p->pmv[0][0], f_code_h);
    pos = ve_put_motion_delta(buf, pos, f.vertical - p->pmv[0][1], f_code_v);
    // A frame vector updates both predictor rows, because a following field-coded macroblock
    // predicts each field from its own row. The differences above must be written before this.
    p->pmv[0][0] = p->pmv[1][0] = f.horizontal;
    p->pmv[0][1] = p->pmv[1][1] = f.vertical;
    ve_note_vector(*job, 2 * direction, f.horizontal);
    ve_note_vector(*job, 2 * direction + 1, f.vertical);
    return pos;
}

int32_t ve_put_field_vectors(uint32_t* buf, int32_t pos, const ve_mv_record& top,
                             const ve_mv_record& bottom, int32_t f_code_h, int32_t f_code_v,
                             ve_vector_predictors* p, ve_picture_job* job, int32_t direction) {
    const ve_mv_record* fields[2] = {&top, &bottom};
    for (int32_t i = 0; i < 2; ++i) {
        const ve_mv_record& r = *fields[i];
        pos = ve_put_bits(buf, pos, uint32_t(r.field_select), 1);
        pos = ve_put_motion_delta(buf, pos, r.horizontal - p->pmv[i][0], f_code_h);
        // Predictors are kept in frame units, so both sides are halved to field units before
        // subtracting: a vertical of 12 against a predictor of 8 codes 6 - 4 = 2.
        pos = ve_put_motion_delta(buf, pos, (r.vertical >> 1) - (p->pmv[i][1] >> 1), f_code_v);
        p->pmv[i][0] = r.horizontal;
        // Stored unhalved, so that a later frame vector can predict from it directly.
        p->pmv[i][1] = r.vertical;
        ve_note_vector(*job, 2 * direction, r.horizontal);
        ve_note_vector(*job, 2 * direction + 1, r.vertical);
    }
    return pos;
}
