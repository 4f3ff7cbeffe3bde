// The items the inverse pulldown tests open: one clip of a few frames from 01:00:00:00 at 29.97
// (non-drop), and the ten-frame one with the detection thresholds the tests' fields are made for.
#pragma once

#include <memory>

#include "analysis_test_util.h"

inline std::unique_ptr<JobItem> PulldownItemOf(int frames) {
    auto item = MakeItem(4, false, TimeCode{0, 0, 0, 1});
    item->xe_TCi = TimeCode{0, 0, 0, 1};
    FakeClipList* list = FakeClipList::Make();
    SourceClip& clip = list->Add();
    clip.vid.in_p = 0;
    clip.vid.out_p = uint64_t(frames) * 4004;
    item->SetSourceList(list);
    return item;
}

inline std::unique_ptr<JobItem> TenFramePulldownItem() {
    auto item = PulldownItemOf(10);
    item->ve_i32_pulldown_prg_thres = 80;
    item->ve_i32_pulldown_rpt_val_thres = 6;
    item->ve_i32_pulldown_rpt_thres = 3;
    return item;
}
