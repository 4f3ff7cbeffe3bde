// The portable filterbank set: one block at a time.
#include "ae_filterbank.h"
#include "ae_filterbank_rule.h"

using namespace ae_filterbank_rule;

void ae_analyse_frame_portable(const ae_filterbank_tables& t, const float* input,
                               ae_subband_frame& out) {
    for (int b = 0; b < AE_BLOCKS; ++b) {
        float y_rev[64], s[32];
        partial_sums<float>(t, input + AE_HISTORY + 32 * b + 31, y_rev);
        matrix<float>(t, y_rev, s);
        for (int i = 0; i < AE_SUBBANDS; ++i)
            out[b / AE_PART_SAMPLES][i][b % AE_PART_SAMPLES] = s[i];
    }
}
