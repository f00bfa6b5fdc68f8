// The renderer's kernel for SSE2: the generic kernel over SSE2 lanes. This
// source is compiled for SSE2 (program/CMakeLists.txt) and is only called after
// a CPU check.
#define LM_LANES_SSE2
#include "program/orvane_lanes.h"
#include "program/orvane_kernel_impl.h"

ORVANE_KERNEL(lm_kernel_sse2)
