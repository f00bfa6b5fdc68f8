// Parameter values shared between the UI and audio threads of the kernel host.
#pragma once

namespace halvo {

// Parameter values cross threads as whole 64-bit words: relaxed atomic loads
// and stores, which compile to plain moves. The builtins work on an ordinary
// double member with every toolchain we target.
inline double loadParam(const double& slot) {
    double v;
    __atomic_load(&slot, &v, __ATOMIC_RELAXED);
    return v;
}
inline void storeParam(double& slot, double v) { __atomic_store(&slot, &v, __ATOMIC_RELAXED); }

}  // namespace halvo
