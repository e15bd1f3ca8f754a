// Math and colour conversion of the skin toolkit. The integer and table-driven routines and the
// BGR/YUV converters are the makeup toolkit's, called under the names the skin code uses; the
// exponential and logarithm exist only here (series with explicit powers of e and of two, so
// that the grab cut's costs do not depend on the platform's libm).
#include <cmath>

#include "afm_base.h"
#include "ase_base.h"

extern "C" {

SP_EXPORT MDWord LSQRT(MDWord n) { return afmLSQRT(n); }
SP_EXPORT float FSQRT(float x) { return afmFSQRT(x); }
SP_EXPORT float FSIN(float x) { return afmFSIN(x); }
SP_EXPORT float FCOS(float x) { return afmFCOS(x); }
SP_EXPORT float FACOS(float x) { return afmFACOS(x); }
SP_EXPORT float FATAN(float x) { return afmFATAN(x); }
SP_EXPORT MLong RANDOM(MDWord *pState) { return afmRANDOM(pState); }

SP_EXPORT float FEXP(float x) {
  if (x != x) return x;  // not a number stays one
  // Far out of range the product of powers below is 0 or infinite whatever the remainder.
  if (x <= -200.0f) return 0.0f;
  if (x >= 200.0f) return INFINITY;
  const MLong n = (MLong)x;
  // The integer part as whole powers of e, each product rounded to single precision.
  float pw = 1.0f;
  float r = x;
  if (x >= 1.0f) {
    for (MLong i = 0; i < n; ++i) pw = (float)((double)pw * 2.718281828459045);
    r = x - (float)n;
  } else if (x <= -1.0f) {
    for (MLong i = 0; i < -n; ++i) pw = (float)((double)pw * 0.367879441171);
    r = x - (float)n;
  }
  float s = 1.0f, term = r;
  for (int i = 2; i <= 9; ++i) {
    s = s + term;
    term = term * (r / (float)i);
  }
  return s * pw;
}

SP_EXPORT float FLOG(float x) {
  if (!(x <= 3.4028235e38f)) return x > 0.0f ? INFINITY : 0.0f;  // infinite or not a number
  float k = 0.0f;
  while (x >= 65536.0f) {
    x = x * 1.5258789e-5f;
    k = k + 16.0f;
  }
  if (x >= 256.0f) {
    x = x * 0.00390625f;
    k = k + 8.0f;
  }
  if (x >= 16.0f) {
    x = x * 0.0625f;
    k = k + 4.0f;
  }
  if (x >= 4.0f) {
    x = x * 0.25f;
    k = k + 2.0f;
  }
  if (x >= 2.0f) {
    x = x * 0.5f;
    k = k + 1.0f;
  }
  if (x > 0.0f)
    while (x < 1.0f) {
      x = x + x;
      k = k - 1.0f;
    }
  float l = 0.0f;
  if (x > 1.0f && x < 2.0f) {
    const float y = x - 1.0f;
    float pw = y;
    for (int i = 1; i <= 9; ++i) {
      const float t = pw / (float)i;
      l = (i & 1) ? l + t : l - t;
      pw = pw * y;
    }
  }
  return (float)((double)k * 0.69314718056 + (double)l);
}

SP_EXPORT MDWord YUV2RGB(MDWord yuv) { return afmYUV2RGB(yuv); }
SP_EXPORT MDWord RGB2YUV(MDWord rgb) { return afmRGB2YUV(rgb); }
SP_EXPORT MDWord BGR2YUV(MDWord bgr) { return afmBGR2YUV(bgr); }
SP_EXPORT MLong RGB2Y(MLong r, MLong g, MLong b) { return afmRGB2Y(r, g, b); }

#define SKIN_PACKED(name)                                                                    \
  SP_EXPORT void name(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) { \
    afm##name(src, sp, dst, dp, w, h);                                                       \
  }
#define SKIN_TO_PLANES(name)                                                                          \
  SP_EXPORT void name(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h) { \
    afm##name(src, sp, dst, dp, w, h);                                                                \
  }
#define SKIN_FROM_PLANES(name)                                                                           \
  SP_EXPORT void name(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h) { \
    afm##name(src, sp, dst, dp, w, h);                                                                   \
  }

SKIN_PACKED(BGRIMG2YUV)
SKIN_PACKED(YUVIMG2BGR)
SKIN_PACKED(BGRIMG2Y)
SKIN_PACKED(BGRIMG2UYVY)
SKIN_PACKED(UYVYIMG2BGR)
SKIN_PACKED(BGRIMG2YUYV)
SKIN_PACKED(YUYVIMG2BGR)
SKIN_PACKED(BGRIMG2Y1VY0U)
SKIN_PACKED(Y1VY0UIMG2BGR)
SKIN_PACKED(BGRIMG2YYUV)
SKIN_PACKED(YYUVIMG2BGR)
SKIN_PACKED(BGRIMG2Y8U4V4)
SKIN_PACKED(Y8U4V4IMG2BGR)
SKIN_PACKED(BGRIMG2RGB)
SKIN_PACKED(RGBIMG2BGR)
SKIN_TO_PLANES(BGRIMG2YUV420LP)
SKIN_TO_PLANES(BGRIMG2YUV420VU)
SKIN_TO_PLANES(BGRIMG2YUV422LP)
SKIN_TO_PLANES(BGRIMG2YUV422Planar)
SKIN_TO_PLANES(BGRIMG2YUV420Planar)
SKIN_FROM_PLANES(YUV420LPIMG2BGR)
SKIN_FROM_PLANES(YUV420VUIMG2BGR)
SKIN_FROM_PLANES(YUV422LPIMG2BGR)
SKIN_FROM_PLANES(YUV422PlanarIMG2BGR)
SKIN_FROM_PLANES(YUV420PlanarIMG2BGR)

}  // extern "C"
