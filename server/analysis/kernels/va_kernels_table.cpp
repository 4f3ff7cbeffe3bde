// The choice of analysis kernel set.
#include "va_kernels.h"
#include "va_kernels_internal.h"

#include "NolUtils.h"

const ve_analysis_kernel_set* ve_get_analysis_kernels(ve_kernel_set_id id) {
    switch (id) {
        case VE_KERNELS_PORTABLE:
            return &va_detail::kPortableSet;
        case VE_KERNELS_SSE2:
            return (nolUtilsProcessorFeatures() & NOL_CPU_SSE2) ? va_detail::sse2_set() : nullptr;
        default:
            return nullptr;  // no faster set of its own: the SSE2 set serves there too
    }
}

const ve_analysis_kernel_set* ve_select_analysis_kernels(int32_t usesse2) {
    if (usesse2 != 0) {
        if (const ve_analysis_kernel_set* s = ve_get_analysis_kernels(VE_KERNELS_SSE2)) return s;
    }
    return &va_detail::kPortableSet;
}
