// Access to the dispatch tables of the kernel sets (api.cpp) for the loader (dispatch.cpp).
#ifndef NOL_UTILS_KERNEL_SETS_H
#define NOL_UTILS_KERNEL_SETS_H

#include "NolUtils.h"

namespace nolutils {

const NolUtilsKernelSet* KernelSetTable(int index);

}  // namespace nolutils

#endif  // NOL_UTILS_KERNEL_SETS_H
