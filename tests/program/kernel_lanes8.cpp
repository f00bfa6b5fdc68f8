// The generic kernel over eight emulated lanes, one plain double per lane:
// the geometry of the AVX-512 form (one group of eight voices, 32 lanes in
// flight, eight-bit lane masks) on any CPU, so that the tests check it where
// the CPU lacks AVX-512. Each operation is the lane's IEEE operation.
#include <stdint.h>
#include <string.h>

#include "program/orvane_kernel.h"
#include "tests/program/kernel_lanes8.h"

namespace {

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

  static V load(const double* p) {
    V r;
    memcpy(r.d, p, sizeof r.d);
    return r;
  }
  static void store(double* p, V v) { memcpy(p, v.d, sizeof v.d); }
  static V set(double x) {
    V r;
    for (double& e : r.d) e = x;
    return r;
  }
  static V zero() { return set(0.0); }
  static V bits(uint64_t b) { return set(d(b)); }
  static V add(V a, V b) { return map(a, b, [](double x, double y) { return x + y; }); }
  static V sub(V a, V b) { return map(a, b, [](double x, double y) { return x - y; }); }
  static V mul(V a, V b) { return map(a, b, [](double x, double y) { return x * y; }); }
  static V div(V a, V b) { return map(a, b, [](double x, double y) { return x / y; }); }
  static V band(V a, V b) { return map(a, b, [](double x, double y) { return d(u(x) & u(y)); }); }
  static V bxor(V a, V b) { return map(a, b, [](double x, double y) { return d(u(x) ^ u(y)); }); }
  static M lt(V a, V b) { return test(a, b, [](double x, double y) { return x < y; }); }
  static M le(V a, V b) { return test(a, b, [](double x, double y) { return x <= y; }); }
  static M gt(V a, V b) { return test(a, b, [](double x, double y) { return x > y; }); }
  static M ge(V a, V b) { return test(a, b, [](double x, double y) { return x >= y; }); }
  static M eq(V a, V b) { return test(a, b, [](double x, double y) { return x == y; }); }
  static M unord(V a, V b) { return test(a, b, [](double x, double y) { return x != x || y != y; }); }
  static M mand(M a, M b) { return (M)(a & b); }
  static M mor(M a, M b) { return (M)(a | b); }
  static M mandNot(M a, M b) { return (M)(a & ~b); }
  static int mbits(M m) { return m; }
  static V select(M m, V a, V b) {
    V r;
    for (int l = 0; l < 8; ++l) r.d[l] = (m >> l & 1) ? a.d[l] : b.d[l];
    return r;
  }
  static V truncSmall(V t) { return map(t, t, [](double x, double) { return __builtin_trunc(x); }); }
  static V f32(V v) { return map(v, v, [](double x, double) { return (double)(float)x; }); }
  static M oddLow(V nb) {
    M m = 0;
    for (int l = 0; l < 8; ++l)
      if (u(nb.d[l]) & 1) m = (M)(m | 1 << l);
    return m;
  }
  static V bit1Sign(V nb) { return map(nb, nb, [](double x, double) { return d((u(x) >> 1 & 1) << 63); }); }
};

}  // namespace

#include "program/orvane_kernel_impl.h"

namespace {
ORVANE_KERNEL(kernel)
}  // namespace

const OrvaneKernel* emulatedEightLaneKernel() { return &kernel; }
