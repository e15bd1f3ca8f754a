// Pixel access of the YUV layouts the warp handles: luma by logical pixel, nearest chroma copy and
// bilinear luma sampling at a Q15 position. One template per layout keeps the inner loops free of
// per-pixel branches on the layout.
#ifndef SP_IYG_LAYOUT_H
#define SP_IYG_LAYOUT_H

#include "iyg_internal.h"

namespace iyg {

// Planes of one image (or sub-image) as the walkers see them.
struct View {
  MByte *p0;
  MLong pitch0;
  MByte *p1;
  MByte *p2;
  MLong pitch1;
  MLong pitch2;
  MLong w;
  MLong h;
};

enum class Lay { Chunky, ChunkySwap, Planar420, Planar422, LP420, LP422 };

template <Lay L>
struct Px {
  static constexpr bool kChunky = L == Lay::Chunky || L == Lay::ChunkySwap;
  static constexpr int kStep = kChunky ? 2 : 1;
  static constexpr int kSwap = L == Lay::ChunkySwap ? 1 : 0;
  // Chroma shared by two rows (only pixels of odd rows write it).
  static constexpr bool kVSub = L == Lay::Planar420 || L == Lay::LP420;

  static inline MByte *Luma(const View &v, MLong x, MLong y) {
    return v.p0 + (ptrdiff_t)y * v.pitch0 + (ptrdiff_t)(x ^ kSwap) * kStep;
  }

  // Copies the chroma sample covering source pixel (sx, sy) into the sample of destination (x, y).
  static inline void Chroma(const View &d, MLong x, MLong y, const View &s, MLong sx, MLong sy) {
    if constexpr (kChunky) {
      const MByte *sp = s.p0 + (ptrdiff_t)sy * s.pitch0 + (ptrdiff_t)(sx >> 1) * 4;
      MByte *dp = d.p0 + (ptrdiff_t)y * d.pitch0 + (ptrdiff_t)(x >> 1) * 4;
      dp[1] = sp[1];
      dp[3] = sp[3];
    } else if constexpr (L == Lay::Planar420 || L == Lay::Planar422) {
      const MLong sr = kVSub ? sy >> 1 : sy, dr = kVSub ? y >> 1 : y;
      d.p1[(ptrdiff_t)dr * d.pitch1 + (x >> 1)] = s.p1[(ptrdiff_t)sr * s.pitch1 + (sx >> 1)];
      d.p2[(ptrdiff_t)dr * d.pitch2 + (x >> 1)] = s.p2[(ptrdiff_t)sr * s.pitch2 + (sx >> 1)];
    } else {
      const MLong sr = kVSub ? sy >> 1 : sy, dr = kVSub ? y >> 1 : y;
      const MByte *sp = s.p1 + (ptrdiff_t)sr * s.pitch1 + (sx & ~1);
      MByte *dp = d.p1 + (ptrdiff_t)dr * d.pitch1 + (x & ~1);
      dp[0] = sp[0];
      dp[1] = sp[1];
    }
  }
};

// Bilinear luma at Q15 position (qx, qy), clamped to the image: the four neighbours are weighted
// by the fractions as (tl << 15) + fx (tr - tl) along each row, then between the rows.
template <Lay L>
inline MByte SampleLuma(const View &s, MLong qx, MLong qy, MLong *ix, MLong *iy) {
  const MLong maxX = (s.w - 1) << 15, maxY = (s.h - 1) << 15;
  if (qx < 0) qx = 0;
  if (qx > maxX) qx = maxX;
  if (qy < 0) qy = 0;
  if (qy > maxY) qy = maxY;
  const MLong X = qx >> 15, Y = qy >> 15, fx = qx & 0x7FFF, fy = qy & 0x7FFF;
  const MLong X1 = X + 1 < s.w ? X + 1 : X, Y1 = Y + 1 < s.h ? Y + 1 : Y;
  const MLong tl = *Px<L>::Luma(s, X, Y), tr = *Px<L>::Luma(s, X1, Y);
  const MLong bl = *Px<L>::Luma(s, X, Y1), br = *Px<L>::Luma(s, X1, Y1);
  const MLong t = (tl << 15) + fx * (tr - tl);
  const MLong b = (bl << 15) + fx * (br - bl);
  *ix = X;
  *iy = Y;
  return (MByte)((t + (MLong)(((MInt64)(b - t) * fy) >> 15)) >> 15);
}

// Builds the view of an image record whose planes point at its top-left pixel.
inline View ViewOf(const ASVLOFFSCREEN *img) {
  View v{};
  v.p0 = img->ppu8Plane[0];
  v.pitch0 = img->pi32Pitch[0];
  v.p1 = img->ppu8Plane[1];
  v.p2 = img->ppu8Plane[2];
  v.pitch1 = img->pi32Pitch[1];
  v.pitch2 = img->pi32Pitch[2];
  v.w = img->i32Width;
  v.h = img->i32Height;
  return v;
}

}  // namespace iyg

#endif
