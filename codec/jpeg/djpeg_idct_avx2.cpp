// The 8 x 8 transform of JpgDQIDCT8Fast in eight 32-bit lanes for x86-64 processors with AVX2,
// chosen at run time. Same arithmetic as the portable kernel, so the samples are identical.
#include "jpeg_int.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#define SP_AVX2 __attribute__((target("avx2")))

namespace {

typedef int32_t v8i __attribute__((vector_size(32)));

constexpr int32_t kLimit = (1 << 20) - 1;
constexpr int32_t kBias = (128 << 11) + (1 << 10);

SP_AVX2 inline v8i splat(int32_t x) { return v8i{x, x, x, x, x, x, x, x}; }
SP_AVX2 inline v8i vmin(v8i a, v8i b) {
  v8i m = a < b;
  return (a & m) | (b & ~m);
}
SP_AVX2 inline v8i vmax(v8i a, v8i b) {
  v8i m = a > b;
  return (a & m) | (b & ~m);
}
SP_AVX2 inline v8i vsat(v8i a, int32_t lim) { return vmin(vmax(a, splat(-lim)), splat(lim)); }
SP_AVX2 inline v8i vmul(v8i a, int32_t k) { return (a * k) >> 8; }

SP_AVX2 inline void aan8(const v8i *x, v8i *y) {
  v8i t10 = x[0] + x[4], t11 = x[0] - x[4];
  v8i t13 = x[2] + x[6];
  v8i t12 = vmul(x[2] - x[6], 362) - t13;
  v8i e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  v8i z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
  v8i t7 = z11 + z13;
  v8i u11 = vmul(z11 - z13, 362);
  v8i z5 = vmul(z10 + z12, 473);
  v8i u10 = vmul(z12, 277) - z5;
  v8i u12 = vmul(z10, -669) + z5;
  v8i t6 = u12 - t7;
  v8i t5 = u11 - t6;
  v8i t4 = u10 + t5;
  y[0] = e0 + t7;
  y[7] = e0 - t7;
  y[1] = e1 + t6;
  y[6] = e1 - t6;
  y[2] = e2 + t5;
  y[5] = e2 - t5;
  y[4] = e3 + t4;
  y[3] = e3 - t4;
}

SP_AVX2 void s_Idct8Avx2(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dqs) {
  v8i x[8], y[8];
  for (int u = 0; u < 8; ++u) {
    const int16_t *cp = coef + 8 * u;
    v8i c = {cp[0], cp[1], cp[2], cp[3], cp[4], cp[5], cp[6], cp[7]};
    v8i q;
    std::memcpy(&q, dqs + 8 * u, sizeof(q));
    x[u] = vsat(q * vsat(c, 2047), kLimit);
  }
  std::memset(coef, 0, 64 * sizeof(int16_t));
  aan8(x, y);
  alignas(32) int32_t ws[64];
  for (int v = 0; v < 8; ++v) {
    v8i t = vsat(y[v], kLimit);
    std::memcpy(ws + 8 * v, &t, sizeof(t));
  }
  for (int k = 0; k < 8; ++k)
    x[k] = v8i{ws[k], ws[8 + k], ws[16 + k], ws[24 + k], ws[32 + k], ws[40 + k], ws[48 + k], ws[56 + k]};
  x[0] += splat(kBias);
  aan8(x, y);
  alignas(32) int32_t out[64];
  for (int k = 0; k < 8; ++k) {
    v8i v = vmin(vmax(y[k] >> 11, splat(0)), splat(255));
    std::memcpy(out + 8 * k, &v, sizeof(v));
  }
  for (int r = 0; r < 8; ++r) {
    MByte *o = dst + r * pitch;
    for (int k = 0; k < 8; ++k) o[k] = static_cast<MByte>(out[8 * k + r]);
  }
}

}  // namespace

JpgIdct8FastFn JpgIdct8FastAvx2() { return __builtin_cpu_supports("avx2") ? s_Idct8Avx2 : nullptr; }

#else

JpgIdct8FastFn JpgIdct8FastAvx2() { return nullptr; }

#endif
