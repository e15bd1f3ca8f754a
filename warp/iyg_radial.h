// The radial walk shared by the bubble (eye enlargement) and the sharp chin (slender face).
//
// Pixels inside the ellipse inscribed in the rectangle move; every pixel is mapped through the
// model in the face's own frame (x across the face, y along it towards the chin) on a Q15 grid
// that spans [-1, 1) over the rectangle with pixel centres at (2 i + 1 - W) / 2 pixels from the
// middle. Both models are symmetric across the face's vertical axis, so one evaluation writes a
// pixel and its mirror: pixel i mirrors to W - 1 - i, and every pixel is written exactly once.
//
// Both models only ever sample from positions at least as far from the centre line as the pixel
// itself in each axis (the sharp chin) or write into a separate image (the bubble). Walking every
// quarter outwards from the centre therefore lets the sharp chin run in place: a pixel is read
// before it is written.
#ifndef SP_IYG_RADIAL_H
#define SP_IYG_RADIAL_H

#include "iyg_layout.h"

namespace iyg {

// The pixel written last on one side of the walk: its position and sampled source position.
struct LastPixel {
  MLong x = -1, y = -1, qx = 0, qy = 0;
};

// Writes destination pixel (x, y) from the source at Q15 position (qx, qy); its chroma too when
// wc is set (the pixel is the last one of its chroma sample to be visited). The chroma of a pixel
// pair is taken at the middle of the pair's two source positions when its partner was written
// just before, so that colour stays with the luma it belongs to at edges.
template <Lay L>
inline void PutPixel(const View &s, const View &d, MLong x, MLong y, MLong qx, MLong qy, bool wc, LastPixel *last) {
  MLong X, Y;
  const MByte v = SampleLuma<L>(s, qx, qy, &X, &Y);
  *Px<L>::Luma(d, x, y) = v;
  if (wc) {
    if (last->y == y && last->x == (x ^ 1)) {
      X = ((last->qx >> 1) + (qx >> 1)) >> 15;
      X = X < 0 ? 0 : (X >= s.w ? s.w - 1 : X);
    }
    Px<L>::Chroma(d, x, y, s, X, Y);
  }
  last->x = x;
  last->y = y;
  last->qx = qx;
  last->qy = qy;
}

// Model: void (*)(MLong fx, MLong fy, MLong r2, MLong *dfx, MLong *dfy) giving the displacement of
// the sampled position in the face frame (Q15 normalised units). RowDone: bool (*)(MLong row)
// called after each row of the lower half (with its mirror row) has been written; false stops the
// walk, which then returns false.
struct NoRowHook {
  bool operator()(MLong) const { return true; }
};

template <Lay L, class Model, class RowDone = NoRowHook>
bool RadialWalk(const View &s, const View &d, const IygDistortion *ctx, MLong orient, Model model,
                RowDone rowDone = RowDone()) {
  const MLong W = s.w, H = s.h;
  if (W <= 0 || H <= 0) return true;
  const MLong stepX = ctx->stepX, stepY = ctx->stepY;
  const MLong invX = ctx->invStepX, invY = ctx->invStepY;
  LastPixel last, lastM;

  // Evaluates pixel (x, y) and writes it and its mirror (mx, my); false when outside the ellipse.
  auto proc = [&](MLong x, MLong y, MLong mx, MLong my, bool wc, bool wcm) -> bool {
    const MLong nx = (MLong)(((MInt64)(2 * x + 1 - W) * stepX) >> 1);
    const MLong ny = (MLong)(((MInt64)(2 * y + 1 - H) * stepY) >> 1);
    const MLong r2 = (MLong)(((MInt64)nx * nx) >> 15) + (MLong)(((MInt64)ny * ny) >> 15);
    if (r2 >= 32768) return false;
    MLong fx, fy;
    if (orient == 2) {
      fx = ny;
      fy = nx;
    } else if (orient == 3) {
      fx = ny;
      fy = -nx;
    } else {
      fx = nx;
      fy = ny;
    }
    MLong dfx, dfy;
    model(fx, fy, r2, &dfx, &dfy);
    MLong dnx, dny;
    if (orient == 2) {
      dnx = dfy;
      dny = dfx;
    } else if (orient == 3) {
      dnx = -dfy;
      dny = dfx;
    } else {
      dnx = dfx;
      dny = dfy;
    }
    const MLong dpx = (MLong)(((MInt64)dnx * invX) >> 15);  // Q15 pixels
    const MLong dpy = (MLong)(((MInt64)dny * invY) >> 15);
    PutPixel<L>(s, d, x, y, (x << 15) + dpx, (y << 15) + dpy, wc, &last);
    if (mx != x)
      PutPixel<L>(s, d, mx, y, (mx << 15) - dpx, (y << 15) + dpy, wcm, &lastM);
    else if (my != y)
      PutPixel<L>(s, d, x, my, (x << 15) + dpx, (my << 15) - dpy, wcm, &lastM);
    return true;
  };
  const bool vsub = Px<L>::kVSub;

  // Rows from the middle outwards: each row of the lower half, then its mirror in the upper half.
  for (MLong y = H / 2; y < H; ++y) {
    const MLong my = H - 1 - y;
    bool any = false;
    if (orient == 2 || orient == 3) {
      // Mirror across the image's horizontal centre line (the face's vertical axis).
      const bool cy = !vsub || (y & 1), cmy = !vsub || !(my & 1);
      for (MLong x = W / 2; x < W; ++x) {
        if (!proc(x, y, x, my, cy && (x & 1), cmy && (x & 1))) break;
        any = true;
      }
      for (MLong x = W / 2 - 1; x >= 0; --x) {
        if (!proc(x, y, x, my, cy && !(x & 1), cmy && !(x & 1))) break;
        any = true;
      }
    } else {
      // Mirror across the vertical centre line; the upper row is walked on its own.
      for (int half = 0; half < 2; ++half) {
        const MLong row = half ? my : y;
        if (half && my == y) break;
        const bool cy = !vsub || (half ? !(row & 1) : (row & 1));
        for (MLong x = W / 2; x < W; ++x) {
          const MLong mx = W - 1 - x;
          if (!proc(x, row, mx, row, cy && (x & 1), cy && !(mx & 1))) break;
          any = true;
        }
      }
    }
    if (!rowDone(y)) return false;
    if (!any && y > H / 2) break;
  }
  return true;
}

}  // namespace iyg

#endif
