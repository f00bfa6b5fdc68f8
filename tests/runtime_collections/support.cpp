// Process-wide set-up of the collection tests.
#include "tests/runtime_collections/support.h"

#ifdef ORVANE_SANITIZED
// Huge typed arrays must fail allocation with a null result (the runtime then
// traps out of memory) instead of the sanitizer's own allocation report.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif
