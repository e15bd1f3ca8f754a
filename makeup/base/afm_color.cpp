// BGR/YUV conversion of the makeup toolkit: BT.601 full range in Q15, per pixel and for whole
// images in every YUV layout the toolkit knows.
#include "afm_base.h"

namespace {

// Any bit beyond the low eight means the value is out of range: negatives give 0 and the rest give
// 255.
inline MLong clamp255(MLong v) { return (v & ~255) ? (v < 0 ? 0 : 255) : v; }

// Luma and unrounded Q15 chroma of one pixel.
struct Yuv {
  MLong y, u, v;  // y rounded; u, v unrounded Q15 (centred at 0)
};

// 9798, 19235 and 3736 are the Q15 luma weights of R, G and B. y7 is the luma in Q7, so (b<<7) -
// y7 is B - Y in Q7, and 18492 (0.564 in Q15) with the final shift leaves U in Q15; V comes from R
// the same way with 23372. Example: white 255, 255, 255 gives s 8356095, y 255 and y7 32640, which
// equals 255 << 7, so u and v are 0.
inline Yuv toYuv(MLong r, MLong g, MLong b) {
  const MLong s = 9798 * r + 19235 * g + 3736 * b;
  const MLong y7 = s >> 8;
  Yuv o;
  o.y = (s + 16384) >> 15;
  o.u = (((b << 7) - y7) * 18492) >> 7;
  o.v = (((r << 7) - y7) * 23372) >> 7;
  return o;
}

// Rounds the Q15 value to an integer, adds the 128 offset and clamps; a u of 0 gives 128.
inline MLong chromaByte(MLong q) { return clamp255(((q + 16384) >> 15) + 128); }

// y is an integer luma, and u and v are bytes carrying the 128 offset. 45941, 23401, 11277 and
// 58065 are Q15 factors, and the three results go into bgr[0..2] as B, G, R.
inline void toRgb(MLong y, MLong u, MLong v, MByte *bgr) {
  const MLong yy = y << 15;
  const MLong du = u - 128, dv = v - 128;
  bgr[2] = (MByte)clamp255((yy + 45941 * dv + 16384) >> 15);
  bgr[1] = (MByte)clamp255((yy - 23401 * dv - 11277 * du + 16384) >> 15);
  bgr[0] = (MByte)clamp255((yy + 58065 * du + 16384) >> 15);
}

// Reads a pixel stored as B, G, R bytes.
inline Yuv px(const MByte *bgr) { return toYuv(bgr[2], bgr[1], bgr[0]); }

// Packed 4:2:2 from BGR: byte positions of Y0, U, Y1, V inside the 4-byte pair.
void bgrToPacked(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h, int iy0, int iu, int iy1, int iv) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong k = 0; k < w / 2; ++k, s += 6, d += 4) {
      const Yuv a = px(s), b = px(s + 3);
      d[iy0] = (MByte)a.y;
      d[iy1] = (MByte)b.y;
      d[iu] = (MByte)((chromaByte(a.u) + chromaByte(b.u) + 1) >> 1);
      d[iv] = (MByte)((chromaByte(a.v) + chromaByte(b.v) + 1) >> 1);
    }
  }
}

// Packed 4:2:2 to BGR, walking backwards so the wider result may overlay the source.
void packedToBgr(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h, int iy0, int iu, int iy1, int iv) {
  const MLong pairs = w / 2;
  for (MLong y = h - 1; y >= 0; --y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong k = pairs - 1; k >= 0; --k) {
      const MByte *p = s + 4 * k;
      // All four bytes are read into locals before either write, so the writes may land on them.
      const MLong y0 = p[iy0], y1 = p[iy1], u = p[iu], v = p[iv];
      toRgb(y1, u, v, d + 6 * k + 3);
      toRgb(y0, u, v, d + 6 * k);
    }
  }
}

}  // namespace

extern "C" {

// Y comes from bits 16-23, U from 8-15 and V from 0-7. The result holds R in bits 16-23, G in 8-15
// and B in 0-7.
SP_EXPORT MDWord afmYUV2RGB(MDWord yuv) {
  MByte bgr[3];
  toRgb((yuv >> 16) & 255, (yuv >> 8) & 255, yuv & 255, bgr);
  return ((MDWord)bgr[2] << 16) | ((MDWord)bgr[1] << 8) | bgr[0];
}

// Takes R in bits 16-23, G in 8-15 and B in 0-7, and returns Y, U and V in the same positions.
SP_EXPORT MDWord afmRGB2YUV(MDWord rgb) {
  const Yuv o = toYuv((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255);
  return ((MDWord)o.y << 16) | ((MDWord)chromaByte(o.u) << 8) | (MDWord)chromaByte(o.v);
}

SP_EXPORT MDWord afmBGR2YUV(MDWord bgr) {
  // B in bits 16-23, G in 8-15, R in 0-7.
  const Yuv o = toYuv(bgr & 255, (bgr >> 8) & 255, (bgr >> 16) & 255);
  return ((MDWord)o.y << 16) | ((MDWord)chromaByte(o.u) << 8) | (MDWord)chromaByte(o.v);
}

// The rounded luma of toYuv, without the chroma.
SP_EXPORT MLong afmRGB2Y(MLong r, MLong g, MLong b) { return (9798 * r + 19235 * g + 3736 * b + 16384) >> 15; }

// Both images use 3 bytes per pixel, and the output bytes are Y, U, V in that order.
SP_EXPORT void afmBGRIMG2YUV(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x < w; ++x, s += 3, d += 3) {
      const Yuv o = px(s);
      d[0] = (MByte)o.y;
      d[1] = (MByte)chromaByte(o.u);
      d[2] = (MByte)chromaByte(o.v);
    }
  }
}

// Reads Y, U, V bytes and writes B, G, R.
SP_EXPORT void afmYUVIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x < w; ++x, s += 3, d += 3) toRgb(s[0], s[1], s[2], d);
  }
}

// Writes one luma byte per pixel, with d indexed by column.
SP_EXPORT void afmBGRIMG2Y(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x < w; ++x, s += 3) d[x] = (MByte)afmRGB2Y(s[2], s[1], s[0]);
  }
}

// Arguments give the positions of Y0, U, Y1 and V, so UYVY is stored as U Y0 V Y1.
SP_EXPORT void afmBGRIMG2UYVY(const MByte *s, MLong sp, MByte *d, MLong dp, MLong w, MLong h) {
  bgrToPacked(s, sp, d, dp, w, h, 1, 0, 3, 2);
}
SP_EXPORT void afmBGRIMG2YUYV(const MByte *s, MLong sp, MByte *d, MLong dp, MLong w, MLong h) {
  bgrToPacked(s, sp, d, dp, w, h, 0, 1, 2, 3);
}
// Stored as Y1 V Y0 U.
SP_EXPORT void afmBGRIMG2Y1VY0U(const MByte *s, MLong sp, MByte *d, MLong dp, MLong w, MLong h) {
  bgrToPacked(s, sp, d, dp, w, h, 2, 3, 0, 1);
}
// Stored as Y0 Y1 U V.
SP_EXPORT void afmBGRIMG2YYUV(const MByte *s, MLong sp, MByte *d, MLong dp, MLong w, MLong h) {
  bgrToPacked(s, sp, d, dp, w, h, 0, 2, 1, 3);
}
// Uses the same index tables as the matching converters from BGR.
SP_EXPORT void afmUYVYIMG2BGR(const MByte *s, MLong sp, MByte *d, MLong dp, MLong w, MLong h) {
  packedToBgr(s, sp, d, dp, w, h, 1, 0, 3, 2);
}
SP_EXPORT void afmYUYVIMG2BGR(const MByte *s, MLong sp, MByte *d, MLong dp, MLong w, MLong h) {
  packedToBgr(s, sp, d, dp, w, h, 0, 1, 2, 3);
}
SP_EXPORT void afmY1VY0UIMG2BGR(const MByte *s, MLong sp, MByte *d, MLong dp, MLong w, MLong h) {
  packedToBgr(s, sp, d, dp, w, h, 2, 3, 0, 1);
}
SP_EXPORT void afmYYUVIMG2BGR(const MByte *s, MLong sp, MByte *d, MLong dp, MLong w, MLong h) {
  packedToBgr(s, sp, d, dp, w, h, 0, 2, 1, 3);
}

// Each group of 8 pixels becomes 16 bytes: 8 lumas, then the U of each of the four pixel pairs,
// then their V. Pixels past the last full group of 8 are not converted.
SP_EXPORT void afmBGRIMG2Y8U4V4(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong g = 0; g < w / 8; ++g, s += 24, d += 16) {
      for (int k = 0; k < 4; ++k) {
        const Yuv a = px(s + 6 * k), b = px(s + 6 * k + 3);
        d[2 * k] = (MByte)a.y;
        d[2 * k + 1] = (MByte)b.y;
        // Two unrounded Q15 values summed and shifted by 16 give their mean, with 32768 rounding
        // it. This averages before rounding, unlike the packed path, which rounds each pixel's
        // chroma first.
        d[8 + k] = (MByte)clamp255(((a.u + b.u + 32768) >> 16) + 128);
        d[12 + k] = (MByte)clamp255(((a.v + b.v + 32768) >> 16) + 128);
      }
    }
  }
}

SP_EXPORT void afmY8U4V4IMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong g = 0; g < w / 8; ++g, s += 16, d += 24) {
      // Pixel k shares the chroma bytes of pair k / 2.
      for (int k = 0; k < 8; ++k) toRgb(s[k], s[8 + k / 2], s[12 + k / 2], d + 3 * k);
    }
  }
}

// dst[1] holds U and V interleaved per pixel pair, with one chroma row per luma row, so uv[x] and
// uv[x+1] line up with the pair's columns.
SP_EXPORT void afmBGRIMG2YUV422LP(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *yr = dst[0] + (ptrdiff_t)y * dp[0];
    MByte *uv = dst[1] + (ptrdiff_t)y * dp[1];
    for (MLong x = 0; x + 1 < w; x += 2, s += 6) {
      const Yuv a = px(s), b = px(s + 3);
      yr[x] = (MByte)a.y;
      yr[x + 1] = (MByte)b.y;
      uv[x] = (MByte)clamp255(((a.u + b.u + 32768) >> 16) + 128);
      uv[x + 1] = (MByte)clamp255(((a.v + b.v + 32768) >> 16) + 128);
    }
  }
}

// Reads the layout afmBGRIMG2YUV422LP writes; an odd last column is not written.
SP_EXPORT void afmYUV422LPIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *yr = src[0] + (ptrdiff_t)y * sp[0];
    const MByte *uv = src[1] + (ptrdiff_t)y * sp[1];
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x + 1 < w; x += 2) {
      toRgb(yr[x], uv[x], uv[x + 1], d + 3 * x);
      toRgb(yr[x + 1], uv[x], uv[x + 1], d + 3 * x + 3);
    }
  }
}

// Works on 2x2 blocks: each block gets one chroma pair on row y / 2 of dst[1], with U at offset iu
// and V at iv. An odd last row or column is not converted.
static void bgrTo420Semi(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h, int iu, int iv) {
  for (MLong y = 0; y + 1 < h; y += 2) {
    const MByte *s0 = src + (ptrdiff_t)y * sp;
    const MByte *s1 = s0 + sp;
    MByte *y0 = dst[0] + (ptrdiff_t)y * dp[0];
    MByte *y1 = y0 + dp[0];
    MByte *uv = dst[1] + (ptrdiff_t)(y / 2) * dp[1];
    for (MLong x = 0; x + 1 < w; x += 2) {
      const Yuv a = px(s0 + 3 * x), b = px(s0 + 3 * x + 3), c = px(s1 + 3 * x), d = px(s1 + 3 * x + 3);
      y0[x] = (MByte)a.y;
      y0[x + 1] = (MByte)b.y;
      y1[x] = (MByte)c.y;
      y1[x + 1] = (MByte)d.y;
      // The sum of four Q15 values shifted by 17 is their mean, with 65536 rounding it.
      uv[x + iu] = (MByte)clamp255(((a.u + b.u + c.u + d.u + 65536) >> 17) + 128);
      uv[x + iv] = (MByte)clamp255(((a.v + b.v + c.v + d.v + 65536) >> 17) + 128);
    }
  }
}

// Each chroma row serves the two luma rows of its block.
static void semi420ToBgr(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h, int iu, int iv) {
  for (MLong y = 0; y + 1 < h; y += 2) {
    const MByte *uv = src[1] + (ptrdiff_t)(y / 2) * sp[1];
    for (MLong r = 0; r < 2; ++r) {
      const MByte *yr = src[0] + (ptrdiff_t)(y + r) * sp[0];
      MByte *d = dst + (ptrdiff_t)(y + r) * dp;
      for (MLong x = 0; x + 1 < w; x += 2) {
        toRgb(yr[x], uv[x + iu], uv[x + iv], d + 3 * x);
        toRgb(yr[x + 1], uv[x + iu], uv[x + iv], d + 3 * x + 3);
      }
    }
  }
}

SP_EXPORT void afmBGRIMG2YUV420LP(const MByte *s, MLong sp, MByte **d, const MLong *dp, MLong w, MLong h) {
  bgrTo420Semi(s, sp, d, dp, w, h, 0, 1);
}
SP_EXPORT void afmBGRIMG2YUV420VU(const MByte *s, MLong sp, MByte **d, const MLong *dp, MLong w, MLong h) {
  bgrTo420Semi(s, sp, d, dp, w, h, 1, 0);
}
SP_EXPORT void afmYUV420LPIMG2BGR(MByte *const *s, const MLong *sp, MByte *d, MLong dp, MLong w, MLong h) {
  semi420ToBgr(s, sp, d, dp, w, h, 0, 1);
}
SP_EXPORT void afmYUV420VUIMG2BGR(MByte *const *s, const MLong *sp, MByte *d, MLong dp, MLong w, MLong h) {
  semi420ToBgr(s, sp, d, dp, w, h, 1, 0);
}

// The U and V planes are half the luma width. Each sample is the rounded mean of the two pixels'
// chroma bytes.
SP_EXPORT void afmBGRIMG2YUV422Planar(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *yr = dst[0] + (ptrdiff_t)y * dp[0];
    MByte *ur = dst[1] + (ptrdiff_t)y * dp[1];
    MByte *vr = dst[2] + (ptrdiff_t)y * dp[2];
    for (MLong x = 0; x + 1 < w; x += 2, s += 6) {
      const Yuv a = px(s), b = px(s + 3);
      yr[x] = (MByte)a.y;
      yr[x + 1] = (MByte)b.y;
      ur[x / 2] = (MByte)((chromaByte(a.u) + chromaByte(b.u) + 1) >> 1);
      vr[x / 2] = (MByte)((chromaByte(a.v) + chromaByte(b.v) + 1) >> 1);
    }
  }
}

SP_EXPORT void afmYUV422PlanarIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *yr = src[0] + (ptrdiff_t)y * sp[0];
    const MByte *ur = src[1] + (ptrdiff_t)y * sp[1];
    const MByte *vr = src[2] + (ptrdiff_t)y * sp[2];
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x + 1 < w; x += 2) {
      toRgb(yr[x], ur[x / 2], vr[x / 2], d + 3 * x);
      toRgb(yr[x + 1], ur[x / 2], vr[x / 2], d + 3 * x + 3);
    }
  }
}

// Full-resolution chroma: each plane has one sample per pixel.
SP_EXPORT void afmBGRIMG2YUV444Planar(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    for (MLong x = 0; x < w; ++x, s += 3) {
      const Yuv o = px(s);
      dst[0][(ptrdiff_t)y * dp[0] + x] = (MByte)o.y;
      dst[1][(ptrdiff_t)y * dp[1] + x] = (MByte)chromaByte(o.u);
      dst[2][(ptrdiff_t)y * dp[2] + x] = (MByte)chromaByte(o.v);
    }
  }
}

SP_EXPORT void afmYUV444PlanarIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x < w; ++x)
      toRgb(src[0][(ptrdiff_t)y * sp[0] + x], src[1][(ptrdiff_t)y * sp[1] + x], src[2][(ptrdiff_t)y * sp[2] + x],
            d + 3 * x);
  }
}

// Chroma is the rounded mean of the chroma bytes of each 2x2 block's four pixels, written on row y
// / 2 of the half-width planes.
SP_EXPORT void afmBGRIMG2YUV420Planar(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h) {
  for (MLong y = 0; y + 1 < h; y += 2) {
    const MByte *s0 = src + (ptrdiff_t)y * sp;
    const MByte *s1 = s0 + sp;
    MByte *y0 = dst[0] + (ptrdiff_t)y * dp[0];
    MByte *y1 = y0 + dp[0];
    MByte *ur = dst[1] + (ptrdiff_t)(y / 2) * dp[1];
    MByte *vr = dst[2] + (ptrdiff_t)(y / 2) * dp[2];
    for (MLong x = 0; x + 1 < w; x += 2) {
      const Yuv a = px(s0 + 3 * x), b = px(s0 + 3 * x + 3), c = px(s1 + 3 * x), d = px(s1 + 3 * x + 3);
      y0[x] = (MByte)a.y;
      y0[x + 1] = (MByte)b.y;
      y1[x] = (MByte)c.y;
      y1[x + 1] = (MByte)d.y;
      ur[x / 2] = (MByte)((chromaByte(a.u) + chromaByte(b.u) + chromaByte(c.u) + chromaByte(d.u) + 2) >> 2);
      vr[x / 2] = (MByte)((chromaByte(a.v) + chromaByte(b.v) + chromaByte(c.v) + chromaByte(d.v) + 2) >> 2);
    }
  }
}

// Each chroma sample colours a 2x2 block; an odd trailing row or column is skipped.
SP_EXPORT void afmYUV420PlanarIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y + 1 < h; y += 2) {
    const MByte *ur = src[1] + (ptrdiff_t)(y / 2) * sp[1];
    const MByte *vr = src[2] + (ptrdiff_t)(y / 2) * sp[2];
    for (MLong r = 0; r < 2; ++r) {
      const MByte *yr = src[0] + (ptrdiff_t)(y + r) * sp[0];
      MByte *d = dst + (ptrdiff_t)(y + r) * dp;
      for (MLong x = 0; x + 1 < w; x += 2) {
        toRgb(yr[x], ur[x / 2], vr[x / 2], d + 3 * x);
        toRgb(yr[x + 1], ur[x / 2], vr[x / 2], d + 3 * x + 3);
      }
    }
  }
}

SP_EXPORT void afmBGRIMG2RGB(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x < w; ++x, s += 3, d += 3) {
      // All three bytes are read before any is written, so src and dst may be one buffer with one
      // pitch.
      const MByte b0 = s[0], b1 = s[1], b2 = s[2];
      d[0] = b2;
      d[1] = b1;
      d[2] = b0;
    }
  }
}

// Swapping the first and third byte is its own inverse, so one routine serves both directions.
SP_EXPORT void afmRGBIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  afmBGRIMG2RGB(src, sp, dst, dp, w, h);
}

}  // extern "C"
