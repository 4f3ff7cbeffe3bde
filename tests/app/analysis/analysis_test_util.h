// Helpers of the analysis model tests: items over fake clip lists, file bytes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "JobItem.h"
#include "model_test_util.h"

// An item at frame-rate index `rate` whose frame `ref_frm` is labelled ref_tc.
inline std::unique_ptr<JobItem> MakeItem(int rate, bool drop, TimeCode ref_tc,
                                         int32_t ref_frm = 0) {
    auto item = std::make_unique<JobItem>();
    item->ve_frate_idx = rate;
    item->xe_drop_frame = drop ? 1 : 0;
    item->xe_ref_tc = ref_tc;
    item->xe_ref_frm = ref_frm;
    SelectTimeConverter(*item);
    return item;
}

// An item of one clip of `frames` frames from 01:00:00:00 at 29.97 (non-drop).
inline std::unique_ptr<JobItem> OneClipItem(int frames) {
    auto item = MakeItem(4, false, TimeCode{0, 0, 0, 1});
    item->xe_TCi = TimeCode{0, 0, 0, 1};
    FakeClipList* list = FakeClipList::Make();
    SourceClip& clip = list->Add();
    clip.vid.in_p = 0;
    clip.vid.out_p = uint64_t(frames) * 4004;
    item->SetSourceList(list);
    return item;
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void PutFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
