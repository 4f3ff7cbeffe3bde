// Macroblock steps shared by the P and B picture coders: the full-sample refinement of one
// reference direction, the frame and field prediction steps with their half-sample fetch, the
// chroma prediction and the motion vector codes. Every step runs the job's kernel set.
#pragma once

#include <cstdint>

#include "ve_core.h"
#include "ve_driver.h"
#include "ve_kernels.h"

// Reference planes of one direction and the macroblock's place in them.
struct ve_reference {
    const uint8_t* luma;   // plane + the macroblock's reconstructed luma offset
    const uint8_t* cb;     // plane + Cb offset
    const uint8_t* cr;     // plane + Cr offset
    const int16_t* range;  // the macroblock's vector range entry (8 values)
};

// The refinement of one direction: the frame record always, the field records when built.
struct ve_direction_search {
    ve_mv_record frame;
    ve_mv_record top;
    ve_mv_record bottom;
    bool fields_built;
};

// Full-sample refinement of one direction's frame record from the motion search's vector entry:
// the 2-sample step search while it moves (at most 3 rounds), then the 1-sample search once (or,
// with frame_only, while it moves, at most 4 rounds).
void ve_refine_frame(const ve_kernel_set& k, const ve_reference& ref,
                     const ve_vector_entry& vectors, const uint8_t* source, bool frame_only,
                     ve_direction_search* search);
// The same for the two field records (the source's even rows for the top field, odd rows for
// the bottom field).
void ve_refine_fields(const ve_kernel_set& k, const ve_reference& ref,
                      const ve_vector_entry& vectors, const uint8_t* source,
                      ve_direction_search* search);

// The field records take over the frame record when both field vectors are equal, their summed
// cost is below the frame cost and the vector lies inside the frame ranges (and, when
// must_differ, differs from the frame vector); the frame record's previous position is cleared
// so that its step search runs again. Returns whether it did.
bool ve_fold_equal_field_vectors(const ve_reference& ref, bool must_differ,
                                 ve_direction_search* search);

// The chosen prediction type's 1-sample step search again while it moves, at most `rounds`
// (after ve_refine_frame / ve_refine_fields: a record whose last 1-sample round stayed, and was
// not folded since, stays as it is).
void ve_repeat_fine_steps(const ve_kernel_set& k, const uint8_t* source, bool field, int32_t rounds,
                          ve_direction_search* search);

// Frame prediction: half-sample fetch into scratch (784 bytes), the zero-vector preference for
// small vectors, the luma prediction copied into prediction (256 bytes). Returns the best cost.
uint32_t ve_frame_prediction(const ve_kernel_set& k, const ve_reference& ref, const uint8_t* source,
                             uint8_t* scratch, uint8_t* prediction, ve_mv_record* frame);

// Field prediction: the field records become MPEG field vectors with field selects, each field
// is fetched with half-sample refinement (scratch, 800 bytes) and the two fields are joined into
// prediction (256 bytes, top-field rows even). Returns the sum of the two best costs.
uint32_t ve_field_prediction(const ve_kernel_set& k, const ve_reference& ref, const uint8_t* source,
                             uint8_t* scratch, uint8_t* prediction, ve_mv_record* top,
                             ve_mv_record* bottom);

// What a frame vector costs to code: the direction's vector predictor (half-samples), its
// f_codes and the weight of one bit in cost units (sum of absolute differences).
struct ve_vector_rate {
    int32_t predictor_h;
    int32_t predictor_v;
    int32_t f_code_h;
    int32_t f_code_v;
    int32_t bit_weight;
};

// The code length in bits of a frame vector against its predictor.
int32_t ve_frame_vector_bits(const ve_vector_rate& rate, int32_t horizontal, int32_t vertical);

// The bit weight at a quantiser_scale: about half the quantiser_scale per bit.
inline int32_t ve_vector_bit_weight(int32_t quantiser_scale) { return (quantiser_scale + 1) / 2; }

// After ve_frame_prediction: the vector predictor itself as a candidate. When its prediction's
// cost plus its code length (weighted) is no more than the found vector's, the record takes the
// predictor (vector, reference position, best cost) and its luma prediction is written into
// prediction (256 bytes). In a flat or grainy area many vectors cost about the same, and the
// predictor codes in two bits where another vector takes ten or more. Returns the best cost.
uint32_t ve_prefer_predicted_vector(const ve_kernel_set& k, const ve_reference& ref,
                                    const uint8_t* source, const ve_vector_rate& rate,
                                    uint8_t* prediction, ve_mv_record* frame);

// The acceptance rules of inter prediction against the intra cost.
inline bool ve_frame_cost_accepted(uint32_t cost, uint32_t intra_cost) {
    return cost < 32768 && (cost < 2048 || cost <= intra_cost);
}
inline bool ve_field_costs_accepted(uint32_t top, uint32_t bottom, uint32_t intra_cost) {
    return ve_frame_cost_accepted(top + bottom, intra_cost) &&
           (top < 1536 || 2 * top <= intra_cost) && (bottom < 1536 || 2 * bottom <= intra_cost);
}

// Chroma prediction (prediction + 256) of a frame record, or of both field records.
void ve_chroma_prediction_frame(const ve_kernel_set& k, const ve_reference& ref,
                                const ve_mv_record& frame, uint8_t* chroma);
void ve_chroma_prediction_field(const ve_kernel_set& k, const ve_reference& ref,
                                const ve_mv_record& top, const ve_mv_record& bottom,
                                uint8_t* chroma);

// Motion vector predictors of one direction (frame units): [vector r][0 horizontal, 1 vertical].
struct ve_vector_predictors {
    int32_t pmv[2][2];
};

// Codes one direction's vectors (frame: one vector; field: field select and vector, top then
// bottom), updating the predictors, and notes the components in the job (kinds 2 x direction
// and 2 x direction + 1). f_code_h / f_code_v are the direction's f_codes.
int32_t ve_put_frame_vector(uint32_t* buf, int32_t pos, const ve_mv_record& frame, int32_t f_code_h,
                            int32_t f_code_v, ve_vector_predictors* p, ve_picture_job* job,
                            int32_t direction);
int32_t ve_put_field_vectors(uint32_t* buf, int32_t pos, const ve_mv_record& top,
                             const ve_mv_record& bottom, int32_t f_code_h, int32_t f_code_v,
                             ve_vector_predictors* p, ve_picture_job* job, int32_t direction);
