// Red-green ratio ("hue") images, small matrix inverses, separable grey erosion and dilation and the
// equality test of point lists.
#include <cmath>

#include "afm_base.h"

namespace {

inline MLong clamp255(MLong v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Q15 fixed-point conversion to red and green; adding 16384, half of 32768, makes the shift round
// to nearest.
inline void redGreen(MLong y, MLong u, MLong v, MLong *r, MLong *g) {
  *r = clamp255((y * 32768 + 16384 + 45941 * (v - 128)) >> 15);
  *g = clamp255((y * 32768 + 16384 - 11277 * (u - 128) - 23401 * (v - 128)) >> 15);
}

// Counterpart of afmYUV2Hue that replaces its division with a per-r factor from g_pi32DivTable.
// Reaching the lookup implies 0 <= g < r <= 255, so the index is 1..255.
inline MByte tableHue(MLong y, MLong u, MLong v) {
  MLong r, g;
  redGreen(y, u, v, &r, &g);
  if (g >= r) return 255;
  const MDWord t = (MDWord)g_pi32DivTable[r];
  return (MByte)(((MDWord)g * t + (t >> 9)) >> 17);
}

// Separable min/max filter, window (2r+1)^2 clipped to the plane.
template <bool kMin>
MLong morph(MHandle hMem, MByte *data, MLong pitch, MLong w, MLong h, MLong r) {
  // An empty plane or a radius of 0 or less leaves data untouched and succeeds.
  if (w <= 0 || h <= 0 || r <= 0) return AFM_OK;
  // tmp holds the row-filtered plane at the same pitch, so pitch must be at least w.
  MByte *tmp = (MByte *)MMemAlloc(hMem, pitch * h);
  if (!tmp) return AFM_ERR_NO_MEMORY;
  const MByte extreme = kMin ? 0 : 255;
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = data + (ptrdiff_t)y * pitch;
    MByte *d = tmp + (ptrdiff_t)y * pitch;
    for (MLong x = 0; x < w; ++x) {
      // A pixel already at the extreme (0 for erosion, 255 for dilation) cannot change, so its
      // window scan is skipped.
      if (s[x] == extreme) {
        d[x] = extreme;
        continue;
      }
      const MLong a = x - r < 0 ? 0 : x - r, b = x + r > w - 1 ? w - 1 : x + r;
      MByte m = s[a];
      for (MLong k = a + 1; k <= b; ++k) m = kMin ? (s[k] < m ? s[k] : m) : (s[k] > m ? s[k] : m);
      d[x] = m;
    }
  }
  // The column pass reads tmp and writes back into data, so the result replaces the input in
  // place.
  for (MLong y = 0; y < h; ++y) {
    const MLong a = y - r < 0 ? 0 : y - r, b = y + r > h - 1 ? h - 1 : y + r;
    MByte *d = data + (ptrdiff_t)y * pitch;
    for (MLong x = 0; x < w; ++x) {
      if (d[x] == extreme) continue;
      // If the row pass already reached the extreme, the column result is that extreme too.
      if (tmp[(ptrdiff_t)y * pitch + x] == extreme) {
        d[x] = extreme;
        continue;
      }
      MByte m = tmp[(ptrdiff_t)a * pitch + x];
      for (MLong k = a + 1; k <= b; ++k) {
        const MByte v = tmp[(ptrdiff_t)k * pitch + x];
        m = kMin ? (v < m ? v : m) : (v > m ? v : m);
      }
      d[x] = m;
    }
  }
  MMemFree(hMem, tmp);
  return AFM_OK;
}

}  // namespace

extern "C" {

// Ratio of green to red scaled by 256: r = 200 and g = 100 give 128. r = 0 or g >= r saturates to
// 255, which keeps the result within a byte.
SP_EXPORT MLong afmYUV2Hue(MLong y, MLong u, MLong v) {
  MLong r, g;
  redGreen(y, u, v, &r, &g);
  if (r == 0 || r <= g) return 255;
  return (g << 8) / r;
}

SP_EXPORT void afmYUYVIMG2Hue(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    // Each 4-byte group Y0 U Y1 V yields two pixels that share U and V; with odd w, the last
    // column is not written.
    for (MLong x = 0; x + 1 < w; x += 2, s += 4) {
      d[x] = tableHue(s[0], s[1], s[3]);
      d[x + 1] = tableHue(s[2], s[1], s[3]);
    }
  }
}

SP_EXPORT void afmYUVIMG2Hue(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x < w; ++x, s += 3) d[x] = tableHue(s[0], s[1], s[2]);
  }
}

SP_EXPORT void afmY1VY0UIMG2Hue(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x + 1 < w; x += 2, s += 4) {
      // Byte order is Y1 V Y0 U, so the left pixel takes s[2]; this path divides exactly through
      // afmYUV2Hue.
      d[x] = (MByte)afmYUV2Hue(s[2], s[3], s[1]);
      d[x + 1] = (MByte)afmYUV2Hue(s[0], s[3], s[1]);
    }
  }
}

// Inverts a row-major 2x2 or 3x3 matrix from cofactors over the determinant; any other n leaves
// dst untouched. Results go to a local array first, so dst may be the same buffer as a.
SP_EXPORT void afmMatrixInverse(const float *a, float *dst, MLong n) {
  if (n == 3) {
    const float c00 = a[4] * a[8] - a[7] * a[5];
    const float c01 = a[8] * a[3] - a[5] * a[6];
    const float c02 = a[3] * a[7] - a[4] * a[6];
    const float det = a[0] * c00 - a[1] * c01 + a[2] * c02;
    // The 3x3 case treats only an exactly zero determinant as singular, while the 2x2 case uses a
    // 1e-6 threshold; either way dst is left as it was.
    if (det == 0.0f) return;
    float o[9];
    o[0] = c00 / det;
    o[1] = (a[2] * a[7] - a[1] * a[8]) / det;
    o[2] = (a[1] * a[5] - a[2] * a[4]) / det;
    o[3] = -c01 / det;
    o[4] = (a[0] * a[8] - a[2] * a[6]) / det;
    o[5] = (a[2] * a[3] - a[0] * a[5]) / det;
    o[6] = c02 / det;
    o[7] = (a[1] * a[6] - a[0] * a[7]) / det;
    o[8] = (a[0] * a[4] - a[1] * a[3]) / det;
    for (int i = 0; i < 9; ++i) dst[i] = o[i];
  } else if (n == 2) {
    const float det = a[0] * a[3] - a[1] * a[2];
    if (std::fabs((double)det) < 1.0e-6) return;
    const float o[4] = {a[3] / det, -a[1] / det, -a[2] / det, a[0] / det};
    for (int i = 0; i < 4; ++i) dst[i] = o[i];
  }
}

SP_EXPORT MLong Erose_Gray(MHandle hMem, MByte *data, MLong pitch, MLong w, MLong h, MLong r) {
  return morph<true>(hMem, data, pitch, w, h, r);
}

SP_EXPORT MLong Dilate_Gray(MHandle hMem, MByte *data, MLong pitch, MLong w, MLong h, MLong r) {
  return morph<false>(hMem, data, pitch, w, h, r);
}

SP_EXPORT void Erose_Gray_H_3_EX(const MByte *src, MByte *dst, MLong sp, MLong w, MLong h) {
  // Running minimum over 7 pixels of each row, written transposed (destination pitch = h).
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    for (MLong x = 0; x < w; ++x) {
      const MLong a = x - 3 < 0 ? 0 : x - 3, b = x + 3 > w - 1 ? w - 1 : x + 3;
      MByte m = s[a];
      for (MLong k = a + 1; k <= b; ++k) m = s[k] < m ? s[k] : m;
      // Row y of src becomes column y of dst, so dst needs w*h bytes.
      dst[(ptrdiff_t)x * h + y] = m;
    }
  }
}

// Returns 1 when the first n points match pairwise and 0 at the first difference; n <= 0 gives 1.
SP_EXPORT MLong afmIsSameFeaturePts(const MPOINT *a, const MPOINT *b, MLong n) {
  for (MLong i = 0; i < n; ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y) return 0;
  return 1;
}

}  // extern "C"
