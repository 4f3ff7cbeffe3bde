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

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void PutFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
