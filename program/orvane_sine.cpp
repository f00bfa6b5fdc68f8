// Choice of the renderer's form: the scalar reference, or the generic vector
// kernel (orvane_kernel_impl.h) in its two-, four- or eight-wide build (SSE2,
// AVX2, AVX-512), the widest the CPU offers chosen once by a CPU check. Every
// form gives the scalar form's bits.
#include "program/lm_program.h"
#include "program/orvane_kernel.h"

namespace {

bool hasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// The kernel of a form (0 scalar: none), capped by what the CPU offers.
const OrvaneKernel* kernelFor(int kind) {
  if (kind >= 3 && hasAvx512()) return &lm_kernel_avx512;
  if (kind >= 2 && hasAvx2()) return &lm_kernel_avx2;
  if (kind >= 1) return &lm_kernel_sse2;
  return nullptr;
}

bool chosen = false;
const OrvaneKernel* kernel = nullptr;  // the renderer's form; null: scalar

void sinBatchScalar(const double* x, double* out, int n) {
  for (int k = 0; k < n; ++k) out[k] = lmr_math_sin(x[k]);
}

}  // namespace

void lm_sin_batch_init(void) {
  if (chosen) return;
  kernel = kernelFor(3);
  chosen = true;
}

void lm_sin_batch_select(int kind) {
  kernel = kernelFor(kind);
  chosen = true;
}

void lm_sin_batch_use(const OrvaneKernel* k) {
  kernel = k;
  chosen = true;
}

const OrvaneKernel* lm_render_kernel(void) {
  if (__builtin_expect(!chosen, 0)) lm_sin_batch_init();
  return kernel;
}

void lm_sin_batch(const double* x, double* out, int n) {
  const OrvaneKernel* k = lm_render_kernel();
  if (k != nullptr) {
    k->sinBatch(x, out, n);
  } else {
    sinBatchScalar(x, out, n);
  }
}

bool lm_feedback_series(const double* p, int count, const float* h, double gain, double* w) {
  const OrvaneKernel* k = lm_render_kernel();
  if (k == nullptr) return false;
  k->series(p, count, h, gain, w);
  return true;
}

bool lm_feedback_series_kind(int kind, const double* p, int count, const float* h, double gain,
                             double* w) {
  if ((kind == 3 && !hasAvx512()) || (kind == 2 && !hasAvx2()) || kind < 1 || kind > 3) return false;
  kernelFor(kind)->series(p, count, h, gain, w);
  return true;
}

void lm_sin_batch_kind(int kind, const double* x, double* out, int n) {
  const OrvaneKernel* k = kind <= 0 ? nullptr : kernelFor(kind);
  if (k != nullptr) {
    k->sinBatch(x, out, n);
  } else {
    sinBatchScalar(x, out, n);
  }
}
