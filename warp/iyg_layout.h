// Pixel access of the YUV layouts the warp handles: luma by logical pixel. One template per layout
// keeps the inner loops free of per-pixel branches on the layout.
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

  // The luma byte of column x within a row.
  static inline ptrdiff_t LumaAt(MLong x) { return (ptrdiff_t)(x ^ kSwap) * kStep; }
  static inline MByte *Luma(const View &v, MLong x, MLong y) { return v.p0 + (ptrdiff_t)y * v.pitch0 + LumaAt(x); }
};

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
