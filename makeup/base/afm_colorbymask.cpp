// Colouring and smoothing through soft masks: one colour blended by five families of blends, the
// colour of a template image multiplied in, and the masked box smoothing used on lips.
//
// The YUV layouts that face images use share one pair kernel per blend, driven by a small table
// that says where the two lumas and the shared chroma of a horizontal pixel pair lie; every other
// layout goes through the pixel accessors of the image record.
#include "afm_base.h"

namespace {

// Plain clamp to 0..255.
inline MLong clamp255(MLong v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Describes one horizontal pixel pair. yp, up and vp are plane indices; ystep, ustep and vstep are
// the byte steps from one pair to the next; y0o, y1o, uo and vo are the byte offsets of the two
// lumas and the two chroma samples.
struct PairLayout {
  int yp, ystep, y0o, y1o;
  int up, ustep, uo;
  int vp, vstep, vo;
  int cys;  // chroma rows per image row pair: 1 for 4:2:2, 2 for 4:2:0
};

// Example, YUYV: everything is on plane 0, 4 bytes per pair, with Y0 at 0, U at 1, Y1 at 2 and V
// at 3. Y1VY0U swaps the luma offsets and puts U at 3 and V at 1. The semi-planar layouts keep U
// and V interleaved on plane 1 with step 2, and the planar ones use planes 1 and 2 with step 1.
// Any other format returns false and takes the accessor paths.
bool pairLayout(MDWord fmt, PairLayout *L) {
  switch (fmt) {
    case AFM_IFMT_YUYV: *L = {0, 4, 0, 2, 0, 4, 1, 0, 4, 3, 1}; return true;
    case AFM_IFMT_Y1VY0U: *L = {0, 4, 2, 0, 0, 4, 3, 0, 4, 1, 1}; return true;
    case AFM_IFMT_YUV422P: *L = {0, 2, 0, 1, 1, 1, 0, 2, 1, 0, 1}; return true;
    case AFM_IFMT_YUV422LP: *L = {0, 2, 0, 1, 1, 2, 0, 1, 2, 1, 1}; return true;
    case AFM_IFMT_YUV420P: *L = {0, 2, 0, 1, 1, 1, 0, 2, 1, 0, 2}; return true;
    case AFM_IFMT_YUV420LP: *L = {0, 2, 0, 1, 1, 2, 0, 1, 2, 1, 2}; return true;
    default: return false;
  }
}

struct Pair {
  MByte *y0, *y1, *u, *v;
};

// The starts of row y's luma and chroma samples. Taken once a row: the loops then address pairs
// from locals, where the image record's planes and pitches (which the byte stores could alias)
// were read again, and the row divided by the chroma rows, for every pair.
struct PairRow {
  MByte *y, *u, *v;
  int ystep, y0o, y1o, ustep, vstep;
};

// The chroma row is y / cys, so both rows of a 4:2:0 row pair address the same chroma row.
inline PairRow pairRow(const ASVLOFFSCREEN *img, const PairLayout &L, MLong y) {
  PairRow r;
  r.y = img->ppu8Plane[L.yp] + (ptrdiff_t)y * img->pi32Pitch[L.yp];
  r.u = img->ppu8Plane[L.up] + (ptrdiff_t)(y / L.cys) * img->pi32Pitch[L.up] + L.uo;
  r.v = img->ppu8Plane[L.vp] + (ptrdiff_t)(y / L.cys) * img->pi32Pitch[L.vp] + L.vo;
  r.ystep = L.ystep, r.y0o = L.y0o, r.y1o = L.y1o, r.ustep = L.ustep, r.vstep = L.vstep;
  return r;
}

// The pair of column x (even) in its row.
inline Pair pairIn(const PairRow &r, MLong x) {
  // x is expected to be even; an odd x gives the same pair as x - 1.
  const MLong k = x >> 1;
  Pair p;
  MByte *yr = r.y + (ptrdiff_t)k * r.ystep;
  p.y0 = yr + r.y0o;
  p.y1 = yr + r.y1o;
  p.u = r.u + (ptrdiff_t)k * r.ustep;
  p.v = r.v + (ptrdiff_t)k * r.vstep;
  return p;
}

// The mask is stored relative to its own rectangle, so x and y must lie inside it.
inline MLong maskAt(const AfmAreaMask *m, MLong x, MLong y) {
  return m->pData[(ptrdiff_t)(y - m->rt.top) * m->lPitch + (x - m->rt.left)];
}

// Row y of the mask, taken once a row as the image's rows are (PairRow): at(x) is maskAt(m, x, y).
struct MaskRow {
  const MByte *p;
  MLong left;
  MLong at(MLong x) const { return p[x - left]; }
};

inline MaskRow maskRow(const AfmAreaMask *m, MLong y) {
  return {m->pData + (ptrdiff_t)(y - m->rt.top) * m->lPitch, m->rt.left};
}

struct Region {
  MLong x0, y0, x1, y1;
};

// Clips the rectangle to the image, then rounds the start up and the exclusive end down to even,
// so only whole pixel pairs and row pairs are visited. Example: left 3 and right 10 on a wide
// image give columns 4 to 9. Returns false when nothing is left.
bool evenRegion(const ASVLOFFSCREEN *img, const MRECT &r, Region *o) {
  const MLong l = r.left > 0 ? r.left : 0, t = r.top > 0 ? r.top : 0;
  o->x0 = (l + 1) & ~1;
  o->y0 = (t + 1) & ~1;
  o->x1 = (r.right < img->i32Width ? r.right : img->i32Width) & ~1;
  o->y1 = (r.bottom < img->i32Height ? r.bottom : img->i32Height) & ~1;
  return o->x0 < o->x1 && o->y0 < o->y1;
}

// chan takes bits 16-23 for k 0, down to bits 0-7 for k 2, while comp takes the low byte for k 0.
// So comp(c, 0) is always blended with chan(p, 0).
inline MLong chan(MDWord w, int k) { return (MLong)((w >> (16 - 8 * k)) & 255); }
inline MLong comp(MDWord c, int k) { return (MLong)((c >> (8 * k)) & 255); }  // c0, c1, c2

// Per-channel RGB blends of modes 16, 32 and 64; returns the blended channel P.
inline MLong rgbBlend(MLong mode, MLong p, MLong c, MLong m) {
  if (mode == 16) {
    const MLong L = ((256 - m) * 255 + c * m) >> 8;
    return p * L / 255;
  }
  const MLong L = (c * m) >> 8;
  if (mode == 32) return 255 - (255 - p) * (255 - L) / 255;
  return p + L > 255 ? 255 : p + L;
}

// Q15 matrix of the multiply by a colour in YUV space (mode 16).
struct MulMatrix {
  int64_t m[3][3];
};

// Channelwise multiplication of R, G, B by the colour, written as a Q15 matrix on (Y, U-128,
// V-128). In the first row c0, c1 and c2 carry the luma weights 9797, 19234 and 3735, so the low
// byte is the red factor and bits 16-23 the blue one.
MulMatrix mulMatrix(MDWord color) {
  const int64_t c0 = color & 255, c1 = (color >> 8) & 255, c2 = (color >> 16) & 255;
  MulMatrix M;
  M.m[0][0] = 9797 * c0 + 19234 * c1 + 3735 * c2;
  M.m[0][1] = -7578 * c1 + 7590 * c2;
  M.m[0][2] = 11169 * c0 - 11175 * c1;
  M.m[1][0] = -4816 * c0 - 9469 * c1 + 14286 * c2;
  M.m[1][1] = 3731 * c1 + 29030 * c2;
  M.m[1][2] = -5491 * c0 + 5502 * c1;
  M.m[2][0] = 20152 * c0 - 16875 * c1 - 3276 * c2;
  M.m[2][1] = 6648 * c1 - 6658 * c2;
  M.m[2][2] = 22973 * c0 + 9804 * c1;
  return M;
}

inline int64_t mrow(const MulMatrix &M, int r, int64_t y, int64_t u, int64_t v) {
  return M.m[r][0] * y + M.m[r][1] * u + M.m[r][2] * v;
}

// A pair is skipped when both mask values are at most 1. Each luma uses its own mask value; the
// shared chroma uses the mean mask and is computed from the mean luma.
void pairMultiply(ASVLOFFSCREEN *img, const PairLayout &L, const AfmAreaMask *mask, const Region &R, MDWord color,
                  MLong s) {
  const MulMatrix M = mulMatrix(color);
  const int64_t S = s;
  for (MLong y = R.y0; y < R.y1; ++y) {
    // On 4:2:0 only odd rows write chroma, so each chroma sample changes once per row pair.
    const bool chroma = L.cys == 1 || (y & 1);
    const PairRow row = pairRow(img, L, y);
    const MaskRow mr = maskRow(mask, y);
    for (MLong x = R.x0; x < R.x1; x += 2) {
      const int64_t m0 = mr.at(x), m1 = mr.at(x + 1);
      if (m0 <= 1 && m1 <= 1) continue;
      Pair p = pairIn(row, x);
      const int64_t Y0 = *p.y0, Y1 = *p.y1, u = (int64_t)*p.u - 128, v = (int64_t)*p.v - 128;
      const int64_t ma = (m0 + m1) >> 1, Ya = (Y0 + Y1) >> 1;
      // The product of Q15 coefficients and colour bytes is shifted by 23: 15 bits for Q15 and 8
      // for the colour byte's scale.
      const int64_t T0 = mrow(M, 0, Y0, u, v) >> 23, T1 = mrow(M, 0, Y1, u, v) >> 23;
      // Two nested blends in 256ths: the mask mixes Y with the multiplied T, then the strength S
      // mixes that result with Y. The factor 256 on the first term brings both terms to the same
      // 2^16 scale.
      const int64_t n0 = (Y0 * (256 - S) * 256 + S * (Y0 * (256 - m0) + m0 * T0)) >> 16;
      const int64_t n1 = (Y1 * (256 - S) * 256 + S * (Y1 * (256 - m1) + m1 * T1)) >> 16;
      *p.y0 = (MByte)clamp255((MLong)n0);
      *p.y1 = (MByte)clamp255((MLong)n1);
      if (chroma) {
        const int64_t TU = mrow(M, 1, Ya, u, v) >> 23, TV = mrow(M, 2, Ya, u, v) >> 23;
        const int64_t nu = ((u * (256 - S) * 256 + S * (u * (256 - ma) + ma * TU)) >> 16) + 128;
        const int64_t nv = ((v * (256 - S) * 256 + S * (v * (256 - ma) + ma * TV)) >> 16) + 128;
        *p.u = (MByte)clamp255((MLong)nu);
        *p.v = (MByte)clamp255((MLong)nv);
      }
    }
  }
}

// Modes 32 and 64 on pixel pairs: each pixel converted to RGB with the shared chroma, blended and
// converted back; the chroma becomes the truncated mean of the two results.
void pairRgb(ASVLOFFSCREEN *img, const PairLayout &L, const AfmAreaMask *mask, const Region &R, MDWord color, MLong s,
             MLong mode) {
  for (MLong y = R.y0; y < R.y1; ++y) {
    const PairRow row = pairRow(img, L, y);
    const MaskRow mr = maskRow(mask, y);
    for (MLong x = R.x0; x < R.x1; x += 2) {
      Pair p = pairIn(row, x);
      MDWord outs[2];
      for (int k = 0; k < 2; ++k) {
        const MLong m = mr.at(x + k);
        // Builds the pixel word as Y << 16 | U << 8 | V, the layout afmYUV2RGB reads.
        const MDWord rgb = afmYUV2RGB(((MDWord)(k ? *p.y1 : *p.y0) << 16) | ((MDWord)*p.u << 8) | *p.v);
        MDWord o = 0;
        for (int c = 0; c < 3; ++c) {
          const MLong pv = chan(rgb, c);
          const MLong P = rgbBlend(mode, pv, comp(color, c), m);
          o |= (MDWord)clamp255(((256 - s) * pv + s * P) / 256) << (16 - 8 * c);
        }
        outs[k] = afmRGB2YUV(o);
      }
      *p.y0 = (MByte)(outs[0] >> 16);
      *p.y1 = (MByte)(outs[1] >> 16);
      if (L.cys == 1 || (y & 1)) {
        *p.u = (MByte)((((outs[0] >> 8) & 255) + ((outs[1] >> 8) & 255)) >> 1);
        *p.v = (MByte)(((outs[0] & 255) + (outs[1] & 255)) >> 1);
      }
    }
  }
}

// Mode 48 ratio blend on pixel pairs.
void pairRatio(ASVLOFFSCREEN *img, const PairLayout *L, const AfmAreaMask *mask, const Region &R, MDWord color,
               MLong s) {
  // g is the mean of the colour's three bytes.
  const MLong g = (comp(color, 0) + comp(color, 1) + comp(color, 2)) / 3;
  for (MLong y = R.y0; y < R.y1; ++y) {
    const bool chroma = !L || L->cys == 1 || (y & 1);
    const PairRow row = L ? pairRow(img, *L, y) : PairRow{};
    const MaskRow mr = maskRow(mask, y);
    for (MLong x = R.x0; x < R.x1; x += 2) {
      const MLong m0 = mr.at(x), m1 = mr.at(x + 1);
      if (m0 <= 1 && m1 <= 1) continue;
      MDWord w0, w1;
      Pair p{};
      if (L) {
        p = pairIn(row, x);
        w0 = ((MDWord)*p.y0 << 16) | ((MDWord)*p.u << 8) | *p.v;
        w1 = ((MDWord)*p.y1 << 16) | ((MDWord)*p.u << 8) | *p.v;
      } else {
        w0 = afmImgGetPixel(img, x, y);
        w1 = afmImgGetPixel(img, x + 1, y);
        // Gives the second pixel the first pixel's chroma, as a pair layout would share it.
        if (AFM_FMT_FAMILY(img->u32PixelArrayFormat) == 2) w1 = (w1 & 0xFF0000) | (w0 & 0xFFFF);
      }
      const bool yuv = L || AFM_FMT_FAMILY(img->u32PixelArrayFormat) == 2;
      const int64_t n = (w0 >> 16) & 255;
      // The strength grows with the first pixel's bits 16-23 (its luma, or the R byte of an RGB
      // image) and with the colour's mean g. Example: s 256, g 255 and n 128 give 255, while n 255
      // gives 508.
      const int64_t sp = ((n * ((int64_t)s * (g + 255))) >> 16) + ((255 - g) * (int64_t)s) / 765;
      MDWord outs[2];
      const MLong ms[2] = {m0, m1};
      const MDWord ws[2] = {w0, w1};
      for (int k = 0; k < 2; ++k) {
        const MDWord rgb = yuv ? afmYUV2RGB(ws[k]) : ws[k];
        MDWord o = 0;
        for (int c = 0; c < 3; ++c) {
          const int64_t pv = chan(rgb, c), cc = comp(color, c);
          // Example: pv 200 and cc 100 give 20000 / 356 = 56.
          int64_t P = pv * cc / (pv + 256 - cc);
          if (P > 255) P = 255;
          // Moves the channel toward P by the mask value times the strength over 2^16.
          const int64_t nv = pv - ((ms[k] * sp * (pv - P)) >> 16);
          o |= (MDWord)clamp255((MLong)nv) << (16 - 8 * c);
        }
        outs[k] = yuv ? afmRGB2YUV(o) : o;
      }
      if (L) {
        *p.y0 = (MByte)(outs[0] >> 16);
        *p.y1 = (MByte)(outs[1] >> 16);
        if (chroma) {
          *p.u = (MByte)((((outs[0] >> 8) & 255) + ((outs[1] >> 8) & 255)) >> 1);
          *p.v = (MByte)(((outs[0] & 255) + (outs[1] & 255)) >> 1);
        }
      } else if (yuv) {
        // Both pixels get the truncated mean chroma, as the pair layouts store it.
        const MDWord cu = (((outs[0] >> 8) & 255) + ((outs[1] >> 8) & 255)) >> 1;
        const MDWord cv = ((outs[0] & 255) + (outs[1] & 255)) >> 1;
        afmImgSetPixel(img, x, y, (outs[0] & 0xFF0000) | (cu << 8) | cv);
        afmImgSetPixel(img, x + 1, y, (outs[1] & 0xFF0000) | (cu << 8) | cv);
      } else {
        afmImgSetPixel(img, x, y, outs[0]);
        afmImgSetPixel(img, x + 1, y, outs[1]);
      }
    }
  }
}

// Per-pixel RGB blends (modes 16, 32, 64) through the pixel accessors.
void pixelRgb(ASVLOFFSCREEN *img, const AfmAreaMask *mask, const Region &R, MDWord color, MLong s, MLong mode) {
  const bool yuv = AFM_FMT_FAMILY(img->u32PixelArrayFormat) == 2;
  // The strength is capped at 256 here.
  const MLong s16 = s > 256 ? 256 : s;
  for (MLong y = R.y0; y < R.y1; ++y)
    for (MLong x = R.x0; x < R.x1; ++x) {
      const MLong m = maskAt(mask, x, y);
      if (m == 0) continue;  // every blend is the identity there; skip the lossy colour round trip
      MDWord p = afmImgGetPixel(img, x, y);
      if (yuv) p = afmYUV2RGB(p);
      MDWord o = 0;
      for (int c = 0; c < 3; ++c) {
        const MLong pv = chan(p, c);
        const MLong P = rgbBlend(mode, pv, comp(color, c), m);
        o |= (MDWord)clamp255(((256 - s16) * pv + s16 * P) / 256) << (16 - 8 * c);
      }
      afmImgSetPixel(img, x, y, yuv ? afmRGB2YUV(o) : o);
    }
}

// Tone blend: where the chroma of a pair is updated differs by layout.
enum ToneChroma { kChromaEachPixel, kChromaOddColumn, kChromaOddColumnOddRow };

// Mode bit 1 scales the strength by how near the colour's luma is to the mask-weighted mean luma.
// Bit 2 scales each weight by the pixel's luma. Bit 4 shifts luma by (colour luma - mean) instead
// of blending toward the colour luma. The mean is computed only when bit 1 or bit 4 is set. Right
// and bottom are exclusive here, and with evenStart the start is rounded up to even.
void toneBlend(ASVLOFFSCREEN *img, const PairLayout &L, const AfmAreaMask *mask, MDWord yuv, MLong s, MLong mode,
               bool evenStart, ToneChroma rule) {
  if (s == 0) return;
  MLong l = mask->rt.left, t = mask->rt.top;
  if (evenStart) {
    l = (l + 1) & ~1;
    t = (t + 1) & ~1;
  }
  if (l < 0) l = 0;
  if (t < 0) t = 0;
  const MLong r = mask->rt.right < img->i32Width ? mask->rt.right : img->i32Width;
  const MLong b = mask->rt.bottom < img->i32Height ? mask->rt.bottom : img->i32Height;
  if (l >= r || t >= b) return;
  const MLong cY = (yuv >> 16) & 255, cU = (yuv >> 8) & 255, cV = yuv & 255;
  // An odd column is the second luma of the pair at x & ~1.
  auto lumaPtr = [](const PairRow &row, MLong x) {
    Pair p = pairIn(row, x & ~1);
    return (x & 1) ? p.y1 : p.y0;
  };
  int64_t mean = 0;
  if (mode & 5) {
    int64_t W = 0, S = 0;
    for (MLong y = t; y < b; ++y) {
      const PairRow row = pairRow(img, L, y);
      const MaskRow mr = maskRow(mask, y);
      for (MLong x = l; x < r; ++x) {
        const MLong m = mr.at(x);
        if (m > 1) {
          W += m;
          S += (int64_t)m * *lumaPtr(row, x);
        }
      }
    }
    // With no mask value above 1 there is no mean, and nothing changes.
    if (W == 0) return;
    mean = (S + W / 2) / W;
  }
  int64_t st = s;
  if (mode & 1) {
    const int64_t dm = mean - cY < 0 ? cY - mean : mean - cY;
    // Example: s 256 with mean 100 gives 328 for colour luma 100 but 79 for colour luma 200, so
    // the further the colour is from the mean, the weaker the tone.
    st = (st * 64 * (mean + 64)) / ((dm + 32) * 256);
  }
  for (MLong y = t; y < b; ++y) {
    const PairRow row = pairRow(img, L, y);
    const MaskRow mr = maskRow(mask, y);
    for (MLong x = l; x < r; ++x) {
      const MLong m = mr.at(x);
      MByte *py = lumaPtr(row, x);
      const int64_t Y = *py;
      // The weight is capped at 256 below; a zero or negative weight leaves the pixel unchanged.
      int64_t w = m * st / 256;
      if (mode & 2) w = Y * w / 256;
      if (w <= 0) continue;
      if (w > 256) w = 256;
      int64_t ny;
      if (mode & 4) {
        // With bit 4, luma moves by w/256 of the colour's offset from the mean. A negative result
        // becomes 0, and clamp255 caps the top.
        const int64_t tt = Y * 256 + w * (cY - mean);
        ny = tt < 0 ? 0 : (tt + 128) / 256;
      } else {
        ny = (w * cY + 128 + Y * (256 - w)) >> 8;
      }
      *py = (MByte)clamp255((MLong)ny);
      // Follows the rule chosen by toneDriver, so chroma shared by several pixels is blended once,
      // except on packed layouts.
      bool doChroma = rule == kChromaEachPixel || ((x & 1) && (rule == kChromaOddColumn || (y & 1)));
      if (doChroma) {
        Pair p = pairIn(row, x & ~1);
        *p.u = (MByte)clamp255((MLong)((w * cU + 128 + (256 - w) * *p.u) >> 8));
        *p.v = (MByte)clamp255((MLong)((w * cV + 128 + (256 - w) * *p.v) >> 8));
      }
    }
  }
}

// Applies the same tone as toneBlend through the pixel accessors, for YUV images without a pair
// layout. Each pixel's own U and V from the accessor are blended and written back with its luma.
// The mean is rounded through double here.
void tonePixel(ASVLOFFSCREEN *img, const AfmAreaMask *mask, MDWord yuv, MLong s, MLong mode) {
  if (s == 0 || AFM_FMT_FAMILY(img->u32PixelArrayFormat) != 2) return;
  const MLong l = mask->rt.left > 0 ? mask->rt.left : 0, t = mask->rt.top > 0 ? mask->rt.top : 0;
  const MLong r = mask->rt.right < img->i32Width ? mask->rt.right : img->i32Width;
  const MLong b = mask->rt.bottom < img->i32Height ? mask->rt.bottom : img->i32Height;
  if (l >= r || t >= b) return;
  const MLong cY = (yuv >> 16) & 255, cU = (yuv >> 8) & 255, cV = yuv & 255;
  int64_t mean = 0;
  if (mode & 5) {
    int64_t W = 0, S = 0;
    for (MLong y = t; y < b; ++y)
      for (MLong x = l; x < r; ++x) {
        const MLong m = maskAt(mask, x, y);
        if (m > 1) {
          W += m;
          S += (int64_t)m * ((afmImgGetPixel(img, x, y) >> 16) & 255);
        }
      }
    if (W == 0) return;
    mean = (int64_t)((double)S / (double)W + 0.5);
  }
  int64_t st = s;
  if (mode & 1) {
    const int64_t dm = mean - cY < 0 ? cY - mean : mean - cY;
    st = (st * 64 * (mean + 64)) / ((dm + 32) * 256);
  }
  for (MLong y = t; y < b; ++y)
    for (MLong x = l; x < r; ++x) {
      const MDWord p = afmImgGetPixel(img, x, y);
      const int64_t Y = (p >> 16) & 255, U = (p >> 8) & 255, V = p & 255;
      int64_t w = maskAt(mask, x, y) * st / 256;
      if (mode & 2) w = Y * w / 256;
      if (w <= 0) continue;
      if (w > 256) w = 256;
      int64_t ny;
      if (mode & 4) {
        const int64_t tt = Y * 256 + w * (cY - mean);
        ny = tt < 0 ? 0 : (tt + 128) / 256;
      } else {
        ny = (w * cY + 128 + Y * (256 - w)) >> 8;
      }
      const MLong nu = clamp255((MLong)((w * cU + 128 + (256 - w) * U) >> 8));
      const MLong nv = clamp255((MLong)((w * cV + 128 + (256 - w) * V) >> 8));
      afmImgSetPixel(img, x, y, ((MDWord)clamp255((MLong)ny) << 16) | ((MDWord)nu << 8) | (MDWord)nv);
    }
}

// Runs only when the image's format is own and own has a pair layout. Packed layouts start at the
// rectangle's own corner and write chroma at each pixel. Planar and semi-planar layouts start on
// even coordinates and write chroma once per pair, or once per 2x2 block for 4:2:0.
void toneDriver(ASVLOFFSCREEN *img, const AfmAreaMask *mask, MDWord yuv, MLong s, MLong mode, MDWord own) {
  PairLayout L;
  if (s == 0 || img->u32PixelArrayFormat != own || !pairLayout(own, &L)) return;
  const bool packed = own == AFM_IFMT_YUYV || own == AFM_IFMT_Y1VY0U;
  const ToneChroma rule = packed ? kChromaEachPixel : L.cys == 2 ? kChromaOddColumnOddRow : kChromaOddColumn;
  toneBlend(img, L, mask, yuv, s, mode, !packed, rule);
}

// Each pixel of the mask rectangle whose weight w exceeds 1 is blended by w/256 toward the mean of
// its (2r+1) x (2r+1) window, clipped to the mask rectangle. The work is done in place, so a
// window also reads pixels already smoothed earlier in the pass. Each byte of the pixel word is
// averaged separately.
template <typename Get, typename Set>
MLong smoothGeneric(ASVLOFFSCREEN *img, const AfmAreaMask *mask, MLong r, MLong level, Get get, Set set) {
  const MRECT &R = mask->rt;
  if (r < 1 || level <= 0 || R.right <= R.left || R.bottom <= R.top) return AFM_OK;
  for (MLong y = R.top; y < R.bottom; ++y)
    for (MLong x = R.left; x < R.right; ++x) {
      const MLong m = maskAt(mask, x, y);
      // w is 5/8 of the mask value times level/256. Example: mask 255 and level 256 give 159.
      const MLong w = (((m * 5) >> 3) * level) >> 8;
      if (w <= 1) continue;
      const MLong xa = x - r > R.left ? x - r : R.left, xb = x + r + 1 < R.right ? x + r + 1 : R.right;
      const MLong ya = y - r > R.top ? y - r : R.top, yb = y + r + 1 < R.bottom ? y + r + 1 : R.bottom;
      int64_t sum[3] = {0, 0, 0};
      for (MLong yy = ya; yy < yb; ++yy)
        for (MLong xx = xa; xx < xb; ++xx) {
          const MDWord p = get(xx, yy);
          sum[0] += (p >> 16) & 255;
          sum[1] += (p >> 8) & 255;
          sum[2] += p & 255;
        }
      const int64_t n = (int64_t)(xb - xa) * (yb - ya);
      const MDWord p = get(x, y);
      MDWord o = 0;
      for (int c = 0; c < 3; ++c) {
        const int64_t mean = (sum[c] + n / 2) / n;
        const int64_t pv = (p >> (16 - 8 * c)) & 255;
        o |= (MDWord)clamp255((MLong)(((256 - w) * pv + w * mean + 128) / 256)) << (16 - 8 * c);
      }
      set(x, y, o);
    }
  return AFM_OK;
}

}  // namespace

extern "C" {

// Each wrapper does nothing unless the image has exactly its format.
SP_EXPORT void afmImgColorByMask_YUYV_Arm(ASVLOFFSCREEN *img, const AfmAreaMask *m, MDWord yuv, MLong s, MLong mode) {
  toneDriver(img, m, yuv, s, mode, AFM_IFMT_YUYV);
}
SP_EXPORT void afmImgColorByMask_Y1VY0U_Arm(ASVLOFFSCREEN *img, const AfmAreaMask *m, MDWord yuv, MLong s,
                                            MLong mode) {
  toneDriver(img, m, yuv, s, mode, AFM_IFMT_Y1VY0U);
}
SP_EXPORT void afmImgColorByMask_YUV422_Arm(ASVLOFFSCREEN *img, const AfmAreaMask *m, MDWord yuv, MLong s,
                                            MLong mode) {
  toneDriver(img, m, yuv, s, mode, AFM_IFMT_YUV422P);
}
SP_EXPORT void afmImgColorByMask_YUV422LP_Arm(ASVLOFFSCREEN *img, const AfmAreaMask *m, MDWord yuv, MLong s,
                                              MLong mode) {
  toneDriver(img, m, yuv, s, mode, AFM_IFMT_YUV422LP);
}
SP_EXPORT void afmImgColorByMask_YUV420_Arm(ASVLOFFSCREEN *img, const AfmAreaMask *m, MDWord yuv, MLong s,
                                            MLong mode) {
  toneDriver(img, m, yuv, s, mode, AFM_IFMT_YUV420P);
}
SP_EXPORT void afmImgColorByMask_YUV420LP_Arm(ASVLOFFSCREEN *img, const AfmAreaMask *m, MDWord yuv, MLong s,
                                              MLong mode) {
  toneDriver(img, m, yuv, s, mode, AFM_IFMT_YUV420LP);
}

// Family 2 images are YUV and family 7 images RGB; any other family is ignored. For the tone
// blend, a YUV image's colour is read as a B<<16|G<<8|R word and converted, while the blend modes
// use the colour as given. Modes 16, 32, 48 and 64 blend, and any other value goes to the tone
// blend as mode bits.
SP_EXPORT void afmImgColorByMask(ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MDWord color, MLong s, MLong mode) {
  if (!pImg || !pMask || !pMask->pData) return;
  const MDWord fmt = pImg->u32PixelArrayFormat;
  const MDWord fam = AFM_FMT_FAMILY(fmt);
  if (fam != 2 && fam != 7) return;
  const MDWord yuv = fam == 2 ? afmBGR2YUV(color) : color;
  PairLayout L;
  // A format with a pair layout takes the pair kernels.
  const bool dedicated = pairLayout(fmt, &L);
  if (mode != 16 && mode != 32 && mode != 48 && mode != 64) {
    if (dedicated) {
      toneDriver(pImg, pMask, yuv, s, mode, fmt);
    } else {
      tonePixel(pImg, pMask, yuv, s, mode);
    }
    return;
  }
  Region R;
  if (!evenRegion(pImg, pMask->rt, &R)) return;
  // Multiplies in YUV only on a YUV image with a pair layout, and otherwise per pixel in RGB.
  if (mode == 16) {
    if (dedicated && fam == 2)
      pairMultiply(pImg, L, pMask, R, color, s);
    else
      pixelRgb(pImg, pMask, R, color, s, mode);
  } else if (mode == 48) {
    pairRatio(pImg, dedicated ? &L : nullptr, pMask, R, color, s);
  } else if (dedicated) {
    // Every pair layout, not only YUYV: blending pixel by pixel would blend the shared chroma of a
    // pair twice, once from each pixel.
    pairRgb(pImg, L, pMask, R, color, s, mode);
  } else {
    pixelRgb(pImg, pMask, R, color, s, mode);
  }
}

// Places the colour image at left, top. A GRAY1 image serves as the mask for afmImgColorByMask. A
// BGR image in mode 16, on an image with a pair layout, is a template whose pixels each multiply
// their own image pixel. Any other combination does nothing.
SP_EXPORT void afmImgColorByMaskEx(ASVLOFFSCREEN *pImg, const ASVLOFFSCREEN *pColorImg, MLong left, MLong top,
                                   MLong s, MDWord color, MLong mode) {
  if (!pImg || !pColorImg || !pColorImg->ppu8Plane[0]) return;
  MRECT rt = {left, top, left + pColorImg->i32Width, top + pColorImg->i32Height};
  Region R;
  if (!evenRegion(pImg, rt, &R)) return;
  // s is capped at 256 before either path.
  if (s > 256) s = 256;
  if (pColorImg->u32PixelArrayFormat == AFM_IFMT_GRAY1) {
    AfmAreaMask m = {pColorImg->ppu8Plane[0], pColorImg->pi32Pitch[0], rt};
    afmImgColorByMask(pImg, &m, color, s, mode);
    return;
  }
  PairLayout L;
  if (pColorImg->u32PixelArrayFormat != AFM_IFMT_BGR || mode != 16 || !pairLayout(pImg->u32PixelArrayFormat, &L))
    return;
  const int64_t S = s;
  for (MLong y = R.y0; y < R.y1; ++y) {
    const bool chroma = L.cys == 1 || (y & 1);
    const MByte *trow = pColorImg->ppu8Plane[0] + (ptrdiff_t)(y - top) * pColorImg->pi32Pitch[0];
    const PairRow row = pairRow(pImg, L, y);
    for (MLong x = R.x0; x < R.x1; x += 2) {
      const MByte *t0 = trow + 3 * (x - left), *t1 = t0 + 3;
      // A first pixel above 253 in all three bytes skips the pair, since multiplying by near white
      // changes almost nothing.
      if (t0[0] > 253 && t0[1] > 253 && t0[2] > 253) continue;
      // Template bytes are B, G, R, so R goes to the low byte, which the matrix reads as red.
      const MulMatrix M0 = mulMatrix((MDWord)t0[2] | ((MDWord)t0[1] << 8) | ((MDWord)t0[0] << 16));
      const MulMatrix M1 = mulMatrix((MDWord)t1[2] | ((MDWord)t1[1] << 8) | ((MDWord)t1[0] << 16));
      Pair p = pairIn(row, x);
      const int64_t Y0 = *p.y0, Y1 = *p.y1, u = (int64_t)*p.u - 128, v = (int64_t)*p.v - 128;
      const int64_t Ya = (Y0 + Y1) >> 1;
      *p.y0 = (MByte)clamp255((MLong)((Y0 * (256 - S) * 256 + S * (mrow(M0, 0, Y0, u, v) >> 15)) >> 16));
      *p.y1 = (MByte)clamp255((MLong)((Y1 * (256 - S) * 256 + S * (mrow(M1, 0, Y1, u, v) >> 15)) >> 16));
      // The shared chroma uses the first pixel's matrix and the mean luma.
      if (chroma) {
        *p.u = (MByte)clamp255((MLong)(((u * (256 - S) * 256 + S * (mrow(M0, 1, Ya, u, v) >> 15)) >> 16) + 128));
        *p.v = (MByte)clamp255((MLong)(((v * (256 - S) * 256 + S * (mrow(M0, 2, Ya, u, v) >> 15)) >> 16) + 128));
      }
    }
  }
}

SP_EXPORT MLong afmImgSmoothByMask_YUYV_Arm(MHandle, ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MLong r,
                                            MLong level) {
  // Only YUYV images are smoothed; any other format gives AFM_ERR_FORMAT.
  if (pImg->u32PixelArrayFormat != AFM_IFMT_YUYV) return AFM_ERR_FORMAT;
  return smoothGeneric(
      pImg, pMask, r, level, [&](MLong x, MLong y) { return afmImgGetPixel_YUYV(pImg, x, y); },
      [&](MLong x, MLong y, MDWord w) { afmImgSetPixel_YUYV(pImg, x, y, w); });
}

// Null pointers give AFM_ERR_NULL, and a mask rectangle not inside the image gives
// AFM_ERR_OUTSIDE. YUYV images go to the dedicated accessors and all other formats to the generic
// ones.
SP_EXPORT MLong afmImgSmoothByMask(MHandle hMem, ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MLong r, MLong level) {
  if (!pImg || !pMask) return AFM_ERR_NULL;
  const MRECT &R = pMask->rt;
  if (R.left < 0 || R.top < 0 || R.right > pImg->i32Width || R.bottom > pImg->i32Height) return AFM_ERR_OUTSIDE;
  if (pImg->u32PixelArrayFormat == AFM_IFMT_YUYV) return afmImgSmoothByMask_YUYV_Arm(hMem, pImg, pMask, r, level);
  return smoothGeneric(
      pImg, pMask, r, level, [&](MLong x, MLong y) { return afmImgGetPixel(pImg, x, y); },
      [&](MLong x, MLong y, MDWord w) { afmImgSetPixel(pImg, x, y, w); });
}

}  // extern "C"
