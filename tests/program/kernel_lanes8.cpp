// The generic kernel over eight emulated lanes, one plain double per lane:
// the geometry of the AVX-512 form (one group of eight voices, 32 lanes in
// flight, eight-bit lane masks) on any CPU, so that the tests check it where
// the CPU lacks AVX-512. Each operation is the lane's IEEE operation.
#include <stdint.h>
#include <string.h>

#include "program/orvane_kernel.h"
#include "tests/program/kernel_lanes8.h"

namespace {

// The operations stay out of line: inlined into the kernel's unrolled sine
// they would make this file slow to compile, above all under the sanitizers.
#define OP __attribute__((noinline)) static

struct Lanes {
  struct V {
    double d[8];
  };
  using M = uint8_t;
  static constexpr int N = 8;

  template <typename F>
  static V map(V a, V b, F f) {
    V r;
    for (int l = 0; l < 8; ++l) r.d[l] = f(a.d[l], b.d[l]);
    return r;
  }
  template <typename F>
  static M test(V a, V b, F f) {
    M m = 0;
    for (int l = 0; l < 8; ++l)
      if (f(a.d[l], b.d[l])) m = (M)(m | 1 << l);
    return m;
  }
  static uint64_t u(double x) {
    uint64_t b;
    memcpy(&b, &x, 8);
    return b;
  }
  static double d(uint64_t b) {
    double x;
    memcpy(&x, &b, 8);
    return x;
  }

  OP V load(const double* p) {
    V r;
    memcpy(r.d, p, sizeof r.d);
    return r;
  }
  OP void store(double* p, V v) { memcpy(p, v.d, sizeof v.d); }
  OP V set(double x) {
    V r;
    for (double& e : r.d) e = x;
    return r;
  }
  OP V zero() { return set(0.0); }
  OP V bits(uint64_t b) { return set(d(b)); }
  OP V add(V a, V b) { return map(a, b, [](double x, double y) { return x + y; }); }
  OP V sub(V a, V b) { return map(a, b, [](double x, double y) { return x - y; }); }
  OP V mul(V a, V b) { return map(a, b, [](double x, double y) { return x * y; }); }
  OP V div(V a, V b) { return map(a, b, [](double x, double y) { return x / y; }); }
  OP V band(V a, V b) { return map(a, b, [](double x, double y) { return d(u(x) & u(y)); }); }
  OP V bxor(V a, V b) { return map(a, b, [](double x, double y) { return d(u(x) ^ u(y)); }); }
  OP M lt(V a, V b) { return test(a, b, [](double x, double y) { return x < y; }); }
  OP M le(V a, V b) { return test(a, b, [](double x, double y) { return x <= y; }); }
  OP M gt(V a, V b) { return test(a, b, [](double x, double y) { return x > y; }); }
  OP M ge(V a, V b) { return test(a, b, [](double x, double y) { return x >= y; }); }
  OP M eq(V a, V b) { return test(a, b, [](double x, double y) { return x == y; }); }
  OP M unord(V a, V b) { return test(a, b, [](double x, double y) { return x != x || y != y; }); }
  OP M mand(M a, M b) { return (M)(a & b); }
  OP M mor(M a, M b) { return (M)(a | b); }
  OP M mandNot(M a, M b) { return (M)(a & ~b); }
  OP int mbits(M m) { return m; }
  OP V select(M m, V a, V b) {
    V r;
    for (int l = 0; l < 8; ++l) r.d[l] = (m >> l & 1) ? a.d[l] : b.d[l];
    return r;
  }
  OP V truncSmall(V t) { return map(t, t, [](double x, double) { return __builtin_trunc(x); }); }
  OP V f32(V v) { return map(v, v, [](double x, double) { return (double)(float)x; }); }
  OP M oddLow(V nb) {
    M m = 0;
    for (int l = 0; l < 8; ++l)
      if (u(nb.d[l]) & 1) m = (M)(m | 1 << l);
    return m;
  }
  OP V bit1Sign(V nb) { return map(nb, nb, [](double x, double) { return d((u(x) >> 1 & 1) << 63); }); }
};

}  // namespace

#include "program/orvane_kernel_impl.h"

namespace {
ORVANE_KERNEL(kernel)
}  // namespace

const OrvaneKernel* emulatedEightLaneKernel() { return &kernel; }
