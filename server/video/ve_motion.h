// Motion estimation on the 4:1 decimated analysis planes (the parts built so far): the still test
// of the analysis step, which marks a field of a picture still when it repeats the previous
// picture's field.
#pragma once

#include <cstdint>

#include "ve_core.h"

// Still test of picture `current` against `reference` on their analysis planes: over each
// field's R = (H / 4) / 2 plane rows (top field: plane rows 32, 34, ..; bottom field: 33, 35, ..),
// with d = current - reference over the first N = (W / 4) truncated to a multiple of 32 samples
// of a row (from column 32), S = sum d and Q = sum d^2, N x Q - S^2 is added up (in 64 bits: at
// a width of 768 one row alone passes 2^31) until the sum exceeds N^2 x R. A field whose sum
// stays below that is still: its mark in current->still is set to 1 (never cleared here).
void ve_me_mark_still_fields(ve_picture_entry* current, const ve_picture_entry* reference);
