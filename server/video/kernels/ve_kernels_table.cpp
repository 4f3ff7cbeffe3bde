// Kernel set tables, the choice of set for a run (through the suite's processor probe).
#include <cstring>

#include "NolUtils.h"
#include "ve_kernels.h"
#include "ve_kernels_internal.h"

const int16_t ve_idct_row_constants[8][7] = {
    {4096, 5352, 2217, 5681, 4816, 3218, 1130},       // rows 0 and 4
    {5213, 6811, 2821, 7231, 6130, 4096, 1438},       // row 1
    {7568, 9889, 4096, 10498, 8900, 5946, 2088},      // row 2
    {2953, 3858, 1598, 4096, 3472, 2320, 815},        // row 3
    {4096, 5352, 2217, 5681, 4816, 3218, 1130},       // row 4 (= row 0)
    {14846, 19397, 8035, 20592, 17457, 11664, 4096},  // row 5
    {3135, 4096, 1697, 4348, 3686, 2463, 865},        // row 6
    {3483, 4551, 1885, 4832, 4096, 2737, 961},        // row 7
};

namespace ve_kernels_detail {

ve_kernel_set derive_kernel_set(const ve_kernel_set& base, const ve_kernel_set& overrides) {
    // The table is a row of pointers (the name first): take each filled slot of the overrides.
    constexpr size_t kSlots = sizeof(ve_kernel_set) / sizeof(void*);
    void* slots[kSlots];
    void* over[kSlots];
    std::memcpy(slots, &base, sizeof(slots));
    std::memcpy(over, &overrides, sizeof(over));
    for (size_t i = 0; i < kSlots; ++i)
        if (over[i] != nullptr) slots[i] = over[i];
    ve_kernel_set k;
    std::memcpy(&k, slots, sizeof(k));
    k.name = overrides.name;
    return k;
}

}  // namespace ve_kernels_detail

namespace {

unsigned features() { return nolUtilsProcessorFeatures(); }

}  // namespace

const ve_kernel_set* ve_get_kernel_set(ve_kernel_set_id id) {
    using namespace ve_kernels_detail;
    switch (id) {
        case VE_KERNELS_PORTABLE:
            return &portable_kernels();
        case VE_KERNELS_SSE2:
            return (features() & NOL_CPU_SSE2) ? &sse2_kernels() : nullptr;
#if defined(NOL_VE_HAVE_AVX2)
        case VE_KERNELS_AVX2:
            return (features() & NOL_CPU_AVX2) ? &avx2_kernels() : nullptr;
#endif
        default:
            return nullptr;
    }
}

const ve_kernel_set* ve_select_kernel_set(int32_t usesse2) {
    if (usesse2 != 0) {
        for (int id = VE_KERNELS_COUNT - 1; id > VE_KERNELS_PORTABLE; --id)
            if (const ve_kernel_set* s = ve_get_kernel_set(static_cast<ve_kernel_set_id>(id)))
                return s;
    }
    return &ve_kernels_detail::portable_kernels();
}
