// Filterbank tables, kernel set tables and the choice of set for a run.
#include <cmath>
#include <numbers>

#include "ae_filterbank.h"

namespace {

ae_filterbank_tables build_tables() {
    ae_filterbank_tables t{};
    for (int j = 0; j < 8; ++j)
        for (int k = 0; k < 64; ++k)
            t.window[j][k] = static_cast<float>(ae_analysis_window[63 - k + 64 * j] / 32768.0);
    for (int n = 2; n <= 32; n *= 2)
        for (int i = 0; i < n / 2; ++i)
            t.dct_factor[n / 2 - 1 + i] = static_cast<float>(
                1.0 / (2.0 * std::cos(std::numbers::pi * (2 * i + 1) / (2.0 * n))));
    return t;
}

const ae_filterbank_set kSetPortable = {"portable", ae_analyse_frame_portable};
const ae_filterbank_set kSetSse2 = {"sse2", ae_analyse_frame_sse2};

bool cpu_has_sse2() {
    static const bool has = __builtin_cpu_supports("sse2");
    return has;
}

}  // namespace

const ae_filterbank_tables& ae_filterbank_tables_get() {
    static const ae_filterbank_tables tables = build_tables();
    return tables;
}

const ae_filterbank_set* ae_get_filterbank_set(ae_filterbank_set_id id) {
    switch (id) {
        case AE_FILTERBANK_PORTABLE:
            return &kSetPortable;
        case AE_FILTERBANK_SSE2:
            return cpu_has_sse2() ? &kSetSse2 : nullptr;
        default:
            return nullptr;
    }
}

const ae_filterbank_set* ae_select_filterbank_set(int32_t usesse2) {
    if (usesse2 != 0)
        for (int id = AE_FILTERBANK_SETS - 1; id > AE_FILTERBANK_PORTABLE; --id)
            if (const ae_filterbank_set* s =
                    ae_get_filterbank_set(static_cast<ae_filterbank_set_id>(id)))
                return s;
    return &kSetPortable;
}
