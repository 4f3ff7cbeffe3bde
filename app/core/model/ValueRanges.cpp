#include "ValueRanges.h"

namespace {

// The stream, video and audio modes a client may ask for (the video modes include the analysis
// pass alone, the setting dialog's "1st pass of VBR"), and the rates (in 400 bit/s units) the
// encoder takes: an average or maximum of at least one unit, a minimum from 0, none above the
// MPEG-2 Main profile limit of 80 Mbit/s.
constexpr int kMostRateIdx = 200000;
struct ValueRange {
    const char* key;
    int JobItem::*field;
    int lo, hi;
};
constexpr ValueRange kValueRanges[] = {
    {"xe_exec_mode", &JobItem::xe_exec_mode, XE_EXEC_MODE_ES, XE_EXEC_MODE_SVCD},
    {"ve_exec_mode", &JobItem::ve_exec_mode, VE_EXEC_MODE_OPV, VE_EXEC_MODE_MPVA},
    {"ae_exec_mode", &JobItem::ae_exec_mode, AE_EXEC_MODE_MPG, AE_EXEC_MODE_AIFF},
    {"ve_CBR_brate_avg_idx", &JobItem::ve_CBR_brate_avg_idx, 1, kMostRateIdx},
    {"ve_OPV_brate_min_idx", &JobItem::ve_OPV_brate_min_idx, 0, kMostRateIdx},
    {"ve_OPV_brate_max_idx", &JobItem::ve_OPV_brate_max_idx, 1, kMostRateIdx},
    {"ve_VBR_brate_avg_idx", &JobItem::ve_VBR_brate_avg_idx, 1, kMostRateIdx},
    {"ve_VBR_brate_min_idx", &JobItem::ve_VBR_brate_min_idx, 0, kMostRateIdx},
    {"ve_VBR_brate_max_idx", &JobItem::ve_VBR_brate_max_idx, 1, kMostRateIdx},
};

// `shown`: the value as the user wrote it.
std::string RangeText(const ValueRange& r, int64_t shown) {
    return std::string(r.key) + " " + std::to_string(shown) + " is out of range (" +
           std::to_string(r.lo) + ".." + std::to_string(r.hi) + ")";
}

}  // namespace

std::string TemplateRangeError(const JobItem& item) {
    for (const ValueRange& r : kValueRanges) {
        const int v = item.*r.field;
        // As stored: a 32-bit value of the registry.
        if (v < r.lo || v > r.hi) return RangeText(r, uint32_t(v));
    }
    return {};
}

std::string ValueRangeError(std::string_view key, int64_t written) {
    const int value = int(uint32_t(written));
    for (const ValueRange& r : kValueRanges)
        if (key == r.key && (value < r.lo || value > r.hi)) return RangeText(r, written);
    return {};
}
