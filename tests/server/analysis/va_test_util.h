// Helpers of the analysis kernel tests: a picture with margins around it, macroblock tables of a
// row, and the kernel sets the machine runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "va_kernels.h"

namespace va_test {

// A packed 4:2:2 picture of `mb_width` x `mb_rows` macroblocks at pitch 32 x mb_width, with
// `margin` lines above and below, addressed through its two fields. The fields may be split
// into two separate frames (the top field from one, the bottom field from another).
class TestPicture {
  public:
    TestPicture(int32_t mb_width, int32_t mb_rows, bool split_fields = false, int32_t margin = 4)
        : pitch_(32 * mb_width), lines_(16 * mb_rows), margin_(margin), split_(split_fields) {
        const size_t bytes = size_t(pitch_) * size_t(lines_ + 2 * margin_);
        a_.assign(bytes, 0);
        b_.assign(bytes, 0);
    }
    int32_t pitch() const { return pitch_; }
    int32_t lines() const { return lines_; }
    uint8_t* top() { return a_.data() + size_t(pitch_) * margin_; }
    uint8_t* bottom() { return (split_ ? b_.data() : a_.data()) + size_t(pitch_) * (margin_ + 1); }
    // Frame line l (may be negative down to -margin).
    uint8_t* line(int32_t l) {
        return ((l & 1) ? bottom() : top()) + static_cast<ptrdiff_t>(l & ~1) * pitch_;
    }
    std::vector<uint8_t>& frame_a() { return a_; }
    std::vector<uint8_t>& frame_b() { return b_; }
    int32_t margin() const { return margin_; }

  private:
    int32_t pitch_, lines_, margin_;
    bool split_;
    std::vector<uint8_t> a_, b_;
};

// The macroblock table of macroblock row `row` (count entries).
inline std::vector<int32_t> row_table(int32_t row, int32_t count, int32_t pitch) {
    std::vector<int32_t> t(size_t(VE_MB_TABLE_WORDS) * (count + 4), 0);
    for (int32_t c = 0; c < count + 4; ++c) {
        t[size_t(VE_MB_TABLE_WORDS) * c + VE_MB_TABLE_PIXEL_WORD] = 16 * pitch * row + 32 * c;
        t[size_t(VE_MB_TABLE_WORDS) * c + VE_MB_TABLE_PLANE_WORD] = 8224 + 1024 * row + 4 * c;
    }
    return t;
}

// Every analysis kernel set the machine can run (portable first).
inline std::vector<const ve_analysis_kernel_set*> available_sets() {
    std::vector<const ve_analysis_kernel_set*> v;
    for (int id = 0; id < VE_KERNELS_COUNT; ++id)
        if (const ve_analysis_kernel_set* s =
                ve_get_analysis_kernels(static_cast<ve_kernel_set_id>(id)))
            v.push_back(s);
    return v;
}

}  // namespace va_test

inline void PrintTo(const ve_analysis_kernel_set* s, std::ostream* os) { *os << s->name; }
