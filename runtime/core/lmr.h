// The script runtime's public interface for compiled programs and hosts.
#pragma once

#include "runtime/core/lmr_value.h"
#include "runtime/core/lmr_cycle.h"
#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_library.h"
#include "runtime/core/lmr_str.h"
#include "runtime/core/lmr_number_text.h"
#include "runtime/system/lmr_process.h"
#if __has_include("runtime/core/lmr_arr.h")
#include "runtime/core/lmr_arr.h"
#endif
#if __has_include("runtime/core/lmr_map.h")
#include "runtime/core/lmr_map.h"
#endif
#if __has_include("runtime/core/lmr_bytes.h")
#include "runtime/core/lmr_bytes.h"
#endif
#if __has_include("runtime/core/lmr_numfmt.h")
#include "runtime/core/lmr_numfmt.h"
#endif
#if __has_include("runtime/core/lmr_math.h")
#include "runtime/core/lmr_math.h"
#endif
#if __has_include("runtime/core/lmr_buffer.h")
#include "runtime/core/lmr_buffer.h"
#endif
#if __has_include("runtime/core/lmr_strfn.h")
#include "runtime/core/lmr_strfn.h"
#endif
