// Shared pieces of the product-bundle tests: the bundle's path and a pin that
// keeps its module mapped for the whole test process.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/headless_host.h"

namespace orvane_product_test {

inline const char* bundleDir() { return ORVANE_BUNDLE_DIR; }

// The program runtime inside the bundle keeps its buffers until the process
// ends. Holding one extra reference to the module means a host's dlclose
// never unmaps it, so a leak checker still sees those buffers as reachable
// and every test can use a host of its own.
inline void pinBundle() {
    static void* const pinned = [] {
        std::string so;
        if (!halvo::test::checkBundleLayout(bundleDir(), &so).empty()) return static_cast<void*>(nullptr);
        return ::dlopen(so.c_str(), RTLD_LAZY | RTLD_LOCAL);
    }();
    ASSERT_NE(pinned, nullptr) << "cannot open the bundle at " << bundleDir();
}

inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

}  // namespace orvane_product_test
