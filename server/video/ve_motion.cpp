// Motion estimation on the analysis planes (see ve_motion.h).
#include "ve_motion.h"

namespace {

constexpr int32_t kPlanePitch = 256;
constexpr int32_t kPictureOrigin = 32;  // first row and column of the picture in the plane

// N x Q - S^2 of one plane row's differences over n samples.
int64_t row_spread(const uint8_t* current, const uint8_t* reference, int32_t n) {
    int64_t s = 0, q = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t d = int64_t(current[i]) - int64_t(reference[i]);
        s += d;
        q += d * d;
    }
    return int64_t(n) * q - s * s;
}

}  // namespace

void ve_me_mark_still_fields(ve_picture_entry* current, const ve_picture_entry* reference) {
    const engine_param_block& p = ve_core.param;
    const int32_t n = (p.ve_w / 4) & ~31;
    const int32_t rows = (p.ve_h / 4) / 2;
    const int64_t threshold = int64_t(n) * n * rows;
    for (int32_t field = 0; field < 2; ++field) {
        int64_t sum = 0;
        for (int32_t r = 0; r < rows && sum <= threshold; ++r) {
            const int32_t offset = (kPictureOrigin + field + 2 * r) * kPlanePitch + kPictureOrigin;
            sum +=
                row_spread(current->analysis_plane + offset, reference->analysis_plane + offset, n);
        }
        if (sum < threshold) current->still[field] = 1;
    }
}
