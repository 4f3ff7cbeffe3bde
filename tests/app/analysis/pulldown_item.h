// The ten-frame item the inverse pulldown tests open, with the detection thresholds the tests'
// fields are made for (the shorter ones are OneClipItem).
#pragma once

#include <memory>

#include "analysis_test_util.h"

inline std::unique_ptr<JobItem> TenFramePulldownItem() {
    auto item = OneClipItem(10);
    item->ve_i32_pulldown_prg_thres = 80;
    item->ve_i32_pulldown_rpt_val_thres = 6;
    item->ve_i32_pulldown_rpt_thres = 3;
    return item;
}
