// Integer and single-precision math of the makeup toolkit: square roots, table-driven
// trigonometry at quarter-degree steps, a linear congruential generator and the row copy.
#include <cstring>

#include "afm_base.h"

namespace {

// Reinterprets the 32 bits of b as a float; memcpy keeps the type pun defined where a pointer cast
// would break strict aliasing.
float bitsToFloat(MDWord b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

MDWord floatToBits(float f) {
  MDWord b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

const float kDegPerRad = 180.0f / 3.1415927f;

}  // namespace

extern "C" {

// Returns floor(sqrt(n)) over the full 32-bit range. For n = 10: at b = 4, n becomes 6 and r
// becomes 4; at b = 1, n becomes 1 and r becomes 3, so the result is 3.
SP_EXPORT MDWord afmLSQRT(MDWord n) {
  // Restoring square root: one result bit per bit pair, no division.
  MDWord r = 0;
  // Highest even bit position, so the first pair examined covers bits 30 and 31.
  MDWord b = 1u << 30;
  while (b != 0) {
    if (n >= r + b) {
      n -= r + b;
      r = (r >> 1) + b;
    } else {
      r >>= 1;
    }
    b >>= 2;
  }
  return r;
}

SP_EXPORT float afmFSQRT(float x) {
  const MDWord i = floatToBits(x);
  // Initial estimate computed from the bit pattern of x; the loop below refines it.
  float y = (x * bitsToFloat(0x5F3759DFu - (i >> 1)) + bitsToFloat((i >> 1) + 0x1FBCF800u)) * 0.5f;
  // Three Heron (Newton) steps toward sqrt(x).
  for (int k = 0; k < 3; ++k) y = (x / y + y) * 0.5f;
  return y;
}

SP_EXPORT float afmFSIN(float x) {
  float d = x * 180.0f / 3.1415927f;
  // Non-finite or huge angles would never leave the wrapping loops.
  if (!(d > -1.0e7f && d < 1.0e7f)) return 0.0f;
  while (d > 360.0f) d -= 360.0f;
  while (d < 0.0f) d += 360.0f;
  if (d == 0.0f || d == 180.0f) return 0.0f;
  if (d == 90.0f) return 1.0f;
  if (d == 270.0f) return -1.0f;
  float a;
  float sign = 1.0f;
  // Folds d into a in 0..90 by quadrant and keeps the sign apart. For example, d = 200 gives a =
  // 20 and sign -1.
  if (d < 90.0f) {
    a = d;
  } else if (d <= 180.0f) {
    a = 180.0f - d;
  } else if (d <= 270.0f) {
    a = d - 180.0f;
    sign = -1.0f;
  } else {
    a = 360.0f - d;
    sign = -1.0f;
  }
  // Rounds to quarter-degree steps, so a = 30 gives idx 120; the clamps keep the index inside
  // 0..360.
  int idx = (int)((double)(4.0f * a) + 0.5);
  if (idx < 0) idx = 0;
  if (idx > 360) idx = 360;
  return sign * ((float)g_wSin1024[idx] * (1.0f / 1024.0f));
}

SP_EXPORT float afmFCOS(float x) {
  const float s = afmFSIN(x);
  // Gives only the magnitude, from sin² + cos² = 1; the sign is decided from the angle below.
  float c = afmFSQRT(1.0f - s * s);
  const float deg = x * kDegPerRad;
  // Saturate the conversion so that huge angles stay defined.
  MLong k = deg >= 2147483520.0f ? 0x7FFFFF80 : deg <= -2147483520.0f ? -0x7FFFFF80 : (MLong)deg;
  // Truncated whole degrees pick the sign. For example, 120 degrees gives m = 120, which lies in
  // 91..269, so c is negated.
  const MLong m = k % 360;
  if (m >= 91 && m <= 269) c = -c;
  return c;
}

SP_EXPORT float afmFACOS(float x) {
  const float ax = x < 0.0f ? -x : x;
  // Scales ax by 1024 and rounds it to match the integer scale of the table.
  const MLong v = (MLong)((double)(ax * 1024.0f) + 0.5);
  MLong lo = 0, hi = 359, mid = 179;
  // Binary search that treats the table as non-increasing: lo moves up while entries are still >=
  // v, hi moves down otherwise.
  while (hi - lo > 1) {
    if (g_wCOS1024[mid] >= v)
      lo = mid;
    else
      hi = mid;
    mid = (lo + hi) / 2;
  }
  // Takes whichever neighbour is closer to v. Each index is a quarter degree, so idx 240 gives 60
  // degrees, returned as 60·π/180.
  const MLong idx = (g_wCOS1024[lo] - v <= v - g_wCOS1024[hi]) ? lo : hi;
  float a = (float)idx * 0.25f;
  // Uses acos(-x) = 180 degrees - acos(x).
  if (x < 0.0f) a = 180.0f - a;
  return a * 3.1415927f / 180.0f;
}

SP_EXPORT float afmFATAN(float x) {
  // For x >= 0, atan(x) = acos(1/sqrt(x² + 1)); the odd symmetry of atan restores the sign.
  float r = afmFACOS(1.0f / afmFSQRT(x * x + 1.0f));
  return x < 0.0f ? -r : r;
}

// Advances *pState by three linear congruential steps and builds the result from all three, so
// successive calls share one sequence through the state word.
SP_EXPORT MLong afmRANDOM(MDWord *pState) {
  MDWord s = *pState;
  s = 1103515245u * s + 12345u;
  const MDWord s1 = s;
  s = 1103515245u * s + 12345u;
  const MDWord s2 = s;
  s = 1103515245u * s + 12345u;
  const MDWord s3 = s;
  *pState = s3;
  // Packs 11 bits of the first step and 10 bits each of the next two, all taken from bit 16 up,
  // into 31 bits. The result is therefore in 0..2^31-1 and never negative.
  return (MLong)((((s1 >> 16) & 0x7FF) << 20) | (((s2 >> 16) & 0x3FF) << 10) | ((s3 >> 16) & 0x3FF));
}

SP_EXPORT void afmJImgMemCpy(MByte *pDst, MLong lDstPitch, const MByte *pSrc, MLong lSrcPitch, MLong lRowBytes,
                             MLong lRows) {
  // Identical buffers, no rows or no bytes make this a no-op.
  if (pDst == pSrc || lRows <= 0 || lRowBytes <= 0) return;
  // Computes row offsets in ptrdiff_t arithmetic, so y * pitch does not overflow MLong.
  for (MLong y = 0; y < lRows; ++y) MMemCpy(pDst + (ptrdiff_t)y * lDstPitch, pSrc + (ptrdiff_t)y * lSrcPitch, lRowBytes);
}

}  // extern "C"
