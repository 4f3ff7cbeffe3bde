#include "ValueRanges.h"

namespace {

// The stream, video and audio modes a client may ask for, and the rates (in 400 bit/s units) the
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
    {"ve_exec_mode", &JobItem::ve_exec_mode, VE_EXEC_MODE_OPV, VE_EXEC_MODE_MPC},
    {"ae_exec_mode", &JobItem::ae_exec_mode, AE_EXEC_MODE_MPG, AE_EXEC_MODE_AIFF},
    {"ve_CBR_brate_avg_idx", &JobItem::ve_CBR_brate_avg_idx, 1, kMostRateIdx},
    {"ve_OPV_brate_min_idx", &JobItem::ve_OPV_brate_min_idx, 0, kMostRateIdx},
    {"ve_OPV_brate_max_idx", &JobItem::ve_OPV_brate_max_idx, 1, kMostRateIdx},
    {"ve_VBR_brate_avg_idx", &JobItem::ve_VBR_brate_avg_idx, 1, kMostRateIdx},
    {"ve_VBR_brate_min_idx", &JobItem::ve_VBR_brate_min_idx, 0, kMostRateIdx},
    {"ve_VBR_brate_max_idx", &JobItem::ve_VBR_brate_max_idx, 1, kMostRateIdx},
};

std::string RangeText(const ValueRange& r, int v) {
    // As stored: a 32-bit value of the registry.
    return std::string(r.key) + " " + std::to_string(uint32_t(v)) + " is out of range (" +
           std::to_string(r.lo) + ".." + std::to_string(r.hi) + ")";
}

}  // namespace

std::string TemplateRangeError(const JobItem& item) {
    for (const ValueRange& r : kValueRanges) {
        const int v = item.*r.field;
        if (v < r.lo || v > r.hi) return RangeText(r, v);
    }
    return {};
}

std::string ValueRangeError(std::string_view key, int value) {
    for (const ValueRange& r : kValueRanges)
        if (key == r.key && (value < r.lo || value > r.hi)) return RangeText(r, value);
    return {};
}
