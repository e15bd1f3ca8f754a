// Q15 fixed-point primitives of the face warp: reciprocal, quotient, square root and length.
#include "iyg_internal.h"

extern "C" {

MLong IYG_Inverse(MLong x) {
  if (x == 0) return 0x7FFFFFFF;
  const MDWord a = x < 0 ? 0u - (MDWord)x : (MDWord)x;
  const int lz = __builtin_clz(a);
  const int idx = (28 - lz) >= 0 ? (int)((a >> (28 - lz)) & 7u) : 0;
  MLong y = 2 * __iyg_rcp_tab[idx];
  if (lz > 16)
    y = (MLong)((MDWord)y << (lz - 16));
  else
    y >>= (16 - lz);
  for (int i = 0; i < 2; ++i) {
    const MLong e = 65536 - (MLong)(((MInt64)y * (MInt64)a) >> 15);
    y = (MLong)(((MInt64)y * e) >> 15);
  }
  return x < 0 ? (MLong)(0u - (MDWord)y) : y;
}

// The reciprocal a division by b multiplies with, and the shift the dividend takes first: a
// divisor beyond 24 bits loses its low byte, and so does the dividend.
static inline MLong DivisorInverse(MLong b, int *shift) {
  const MLong top = b >> 24;
  *shift = top == 0 || top == -1 ? 0 : 8;
  return IYG_Inverse(b >> *shift);
}

MLong IYG_Divide(MLong a, MLong b) {
  int sh;
  const MLong inv = DivisorInverse(b, &sh);
  return (MLong)(((MInt64)(a >> sh) * inv) >> 15);
}

void iygDividePair(MLong a0, MLong a1, MLong b, MLong *q0, MLong *q1) {
  int sh;
  const MLong inv = DivisorInverse(b, &sh);
  *q0 = (MLong)(((MInt64)(a0 >> sh) * inv) >> 15);
  *q1 = (MLong)(((MInt64)(a1 >> sh) * inv) >> 15);
}

/* Digit-by-digit root over bit pairs. The lowest pair is appended but never decided, so the
 * result is floor(sqrt(value / 4)). The remainder is kept in 64 bits: in 32 bits it overflows for
 * values near the top of the range and the root comes out one too small. */
MDWord IYG_SQRT(MDWord hi, MDWord lo) {
  if (hi >= (1u << 30)) return 0x7FFFFFFF;
  MUInt64 root = 0;
  MUInt64 rem = hi >> 28;
  for (int step = 0; step < 30; ++step) {
    const MDWord next = step < 14 ? (hi >> (26 - 2 * step)) & 3u : (lo >> (30 - 2 * (step - 14))) & 3u;
    if (4u * root < rem) {
      rem = ((rem - 4u * root - 1u) << 2) | next;
      root = 2u * root + 1u;
    } else {
      rem = (rem << 2) | next;
      root = 2u * root;
    }
  }
  return (MDWord)root;
}

MLong IYG_LENTH(MLong x, MLong y) {
  const MUInt64 ax = x < 0 ? (MUInt64)(-(MInt64)x) : (MUInt64)x;
  const MUInt64 ay = y < 0 ? (MUInt64)(-(MInt64)y) : (MUInt64)y;
  const MUInt64 v = ax * ax + ay * ay;
  return (MLong)(2u * IYG_SQRT((MDWord)(v >> 32), (MDWord)v));
}
}  // extern "C"
