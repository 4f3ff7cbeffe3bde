// Motion estimation on the 4:1 decimated analysis planes: the analysis step of each new picture
// (a search against the picture before it), the group plans that search the B pictures and the
// new anchor of a group against their anchors, and the vector export with the choice of the
// f_codes that the P and B coders read.
#pragma once

#include <cstdint>

#include "ve_core.h"

// The records of a picture entry.
enum ve_me_record_id : int32_t {
    VE_ME_ANALYSIS = 0,
    VE_ME_FORWARD = 1,
    VE_ME_INTERMEDIATE = 2,
    VE_ME_BACKWARD = 3,
};

// Still test of picture `current` against `reference` on their analysis planes: over each
// field's R = (H / 4) / 2 plane rows (top field: plane rows 32, 34, ..; bottom field: 33, 35, ..),
// with d = current - reference over the first N = (W / 4) truncated to a multiple of 32 samples
// of a row (from column 32), S = sum d and Q = sum d^2, N x Q - S^2 is added up (in 64 bits: at
// a width of 768 one row alone passes 2^31) until the sum exceeds N^2 x R. A field whose sum
// stays below that is still: its mark in current->still is set to 1 (never cleared here).
void ve_me_mark_still_fields(ve_picture_entry* current, const ve_picture_entry* reference);

// Zero-vector evaluation of every macroblock into the record's three arrays; the record takes
// the scan and parity lists. Returns the sum of the frame costs.
int32_t ve_me_coarse_search(const ve_picture_entry* current, const ve_picture_entry* reference,
                            ve_me_record* record);
// Copies the skip flag and the candidate arrays (not the lists, f_codes or vectors).
void ve_me_copy_vectors(ve_me_record* destination, const ve_me_record* source);
// Still test, then three frame refinement cycles of the analysis record.
void ve_me_still_fields(ve_picture_entry* current, const ve_picture_entry* reference,
                        ve_me_record* record);
// Frame vectors only (not clamped) into the record's vector entries; returns the sum of the
// frame costs.
int32_t ve_me_export_frame_vectors(const ve_picture_entry* current,
                                   const ve_picture_entry* reference, ve_me_record* record);
// Three frame refinement cycles over the predictor record's lists.
void ve_me_refine(const ve_picture_entry* current, const ve_picture_entry* reference,
                  ve_me_record* record, const ve_me_record* lists);
// Frame refinement with the candidates chained through a neighbouring picture.
void ve_me_refine_with_neighbours(const ve_picture_entry* current,
                                  const ve_picture_entry* reference, ve_me_record* record,
                                  const ve_me_record* first, const ve_me_record* second);
// Median candidates, window clamps and the field searches.
void ve_me_refine_pairs(const ve_picture_entry* current, const ve_picture_entry* reference,
                        ve_me_record* record, const ve_me_record* lists, bool progressive);

// Vector export and f_codes of a P picture (forward record) or a B picture (both records);
// return the motion cost and scale the picture's activity reference by the prediction gain.
int32_t ve_select_f_code_p(ve_picture_entry* current, const ve_picture_entry* reference,
                           ve_me_record* forward);
int32_t ve_select_f_code_b(ve_picture_entry* current, const ve_picture_entry* previous,
                           const ve_picture_entry* next, ve_me_record* forward,
                           ve_me_record* backward);

// The analysis step of picture n against picture n - 1 (both entries ready).
void ve_me_analyse_picture(int32_t picture_number);
// The group plan of one group of 1 to 4 consecutive picture numbers (previous anchor first, new
// anchor last): searches, exports, motion costs, and the f_codes in the picture entries.
void ve_me_run_group(const int32_t* pictures, int32_t count);
