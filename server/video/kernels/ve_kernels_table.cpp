// Kernel set tables, processor probes and the choice of set for a run.
#include <cpuid.h>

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

const ve_kernel_set kSetMmx = {
    "mmx",
    ve_load_mb_progressive_mmx,
    ve_load_mb_interlaced_mmx,
    ve_dct_type_metric_mmx,
    ve_inter_score_mmx,
    ve_intra_transform_frame_mmx,
    ve_intra_transform_field_mmx,
    ve_inter_transform_frame_mmx,
    ve_inter_transform_field_mmx,
    ve_intra_fdct_block_mmx,
    ve_intra_fdct_field_block_mmx,
    ve_inter_fdct_block_mmx,
    ve_inter_fdct_field_block_mmx,
    ve_intra_reconstruct_frame_mmx,
    ve_intra_reconstruct_field_mmx,
    ve_intra_reconstruct_mpeg1,
    ve_inter_reconstruct_frame_mmx,
    ve_inter_reconstruct_field_mmx,
    ve_store_mb_mmx,
    ve_inter_idct_add_block_mmx,
    ve_inter_idct_add_field_block_mmx,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // motion search
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // prediction fetch and averages
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

const ve_kernel_set kSetSse2 = {
    "sse2",
    ve_load_mb_progressive_sse2,
    ve_load_mb_interlaced_sse2,
    ve_dct_type_metric_sse2,
    ve_inter_score_sse2,
    ve_intra_transform_frame_sse2,
    ve_intra_transform_field_sse2,
    ve_inter_transform_frame_sse2,
    ve_inter_transform_field_sse2,
    ve_intra_fdct_block_sse2,
    ve_intra_fdct_field_block_sse2,
    ve_inter_fdct_block_sse2,
    ve_inter_fdct_field_block_sse2,
    ve_intra_reconstruct_frame_sse2,
    ve_intra_reconstruct_field_sse2,
    ve_intra_reconstruct_mpeg1_sse2,
    ve_inter_reconstruct_frame_sse2,
    ve_inter_reconstruct_field_sse2,
    ve_store_mb_sse2,
    ve_inter_idct_add_block_sse2,
    ve_inter_idct_add_field_block_sse2,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // motion search
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // prediction fetch and averages
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace ve_kernels_detail

namespace {

struct CpuFeatures {
    bool sse2 = false;
    bool avx2 = false;
};

CpuFeatures probe() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        f.sse2 = (d & bit_SSE2) != 0;
        const bool osxsave = (c & bit_OSXSAVE) != 0;
        const bool avx = (c & bit_AVX) != 0;
        if (osxsave && avx) {
            unsigned lo = 0, hi = 0;
            __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            const bool ymm_state = (lo & 0x6) == 0x6;
            unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
            if (ymm_state && __get_cpuid_count(7, 0, &a7, &b7, &c7, &d7))
                f.avx2 = (b7 & bit_AVX2) != 0;
        }
    }
    return f;
}

const CpuFeatures& features() {
    static const CpuFeatures f = probe();
    return f;
}

}  // namespace

bool ve_cpu_has_sse2() { return features().sse2; }
bool ve_cpu_has_avx2() { return features().avx2; }

const ve_kernel_set* ve_get_kernel_set(ve_kernel_set_id id) {
    using namespace ve_kernels_detail;
    switch (id) {
        case VE_KERNELS_MMX:
            return &kSetMmx;
        case VE_KERNELS_SSE2:
            return ve_cpu_has_sse2() ? &kSetSse2 : nullptr;
#if defined(NOL_VE_HAVE_AVX2)
        case VE_KERNELS_AVX2:
            return ve_cpu_has_avx2() && ve_cpu_has_sse2() ? &kSetAvx2 : nullptr;
#endif
        default:
            return nullptr;
    }
}

const ve_kernel_set* ve_select_kernel_set(int32_t usesse2) {
    if (usesse2 != 0) {
        for (int id = VE_KERNELS_COUNT - 1; id > VE_KERNELS_MMX; --id)
            if (const ve_kernel_set* s = ve_get_kernel_set(static_cast<ve_kernel_set_id>(id)))
                return s;
    }
    return &ve_kernels_detail::kSetMmx;
}
