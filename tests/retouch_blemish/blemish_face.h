// A synthetic face with dark spots of a few pixels, for blemish removal's tests, benchmark and
// tool: the warp tests' drawn face (skin, brows, eyes, nostrils, lips, a freckle on each cheek)
// with spots added on the skin, in YUYV.
#ifndef SP_TESTS_RETOUCH_BLEMISH_BLEMISH_FACE_H
#define SP_TESTS_RETOUCH_BLEMISH_BLEMISH_FACE_H

#include <math.h>

#include <vector>

#include "clone_test_util.h"
#include "warp/warp_fixture.h"

namespace blemishface {

struct Spot {
  double x, y, r;
  int depth;  // luma levels below the skin at the centre
};

inline double NostrilRx(const MRECT &r) { return 0.03 * (r.right - r.left); }
inline double NostrilRy(const MRECT &r) { return 0.02 * (r.bottom - r.top); }

struct Face {
  int w, h;
  warpfix::Contour c;
  MRECT rect;
  clonetest::Yuyv img;
  std::vector<Spot> spots;
  Face(int w_, int h_) : w(w_), h(h_), img(w_, h_) {}
};

// Spots on the forehead, cheeks, chin and jaw, placed relative to the contour (fractions of the
// face rectangle from its top-left), each r pixels across its radius at a face width of 300.
inline std::vector<Spot> DefaultSpots(const MRECT &r) {
  const double fw = r.right - r.left, fh = r.bottom - r.top, k = fw / 300.0;
  const double at[][4] = {{0.38, 0.09, 2.0, 55}, {0.60, 0.12, 1.6, 45}, {0.30, 0.46, 2.2, 60},
                          {0.71, 0.44, 1.8, 50}, {0.47, 0.90, 1.8, 50}, {0.30, 0.72, 1.5, 45}};
  std::vector<Spot> s;
  for (const auto &a : at) s.push_back({r.left + a[0] * fw, r.top + a[1] * fh, a[2] * k, (int)a[3]});
  return s;
}

// The face fills rect; spots darken the luma smoothly towards their centres (chroma slightly
// redder, as a small mark is).
inline Face MakeFace(int w, int h, const MRECT &rect, const std::vector<Spot> &spots) {
  Face f(w, h);
  f.rect = rect;
  f.c = warpfix::PlaceContour(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  warpfix::Yuv444 yuv = warpfix::DrawFace(w, h, f.c);
  // Nostrils as wide as a real face's (the drawn ones are dots).
  const double nrx = NostrilRx(rect), nry = NostrilRy(rect);
  for (const MPOINT &n : {f.c.p[68], f.c.p[69]})
    for (int y = (int)(n.y - nry - 1); y <= (int)(n.y + nry + 1); ++y)
      for (int x = (int)(n.x - nrx - 1); x <= (int)(n.x + nrx + 1); ++x) {
        double d = hypot((x + 0.5 - n.x) / nrx, (y + 0.5 - n.y) / nry);
        if (d <= 1) yuv.y[yuv.At(x, y)] = (uint8_t)(80 + 40 * d);
      }
  f.spots = spots;
  for (const Spot &s : spots)
    for (int y = (int)(s.y - s.r - 2); y <= (int)(s.y + s.r + 2); ++y)
      for (int x = (int)(s.x - s.r - 2); x <= (int)(s.x + s.r + 2); ++x) {
        double d = hypot(x + 0.5 - s.x, y + 0.5 - s.y);
        double a = d <= s.r ? 1.0 : (d < s.r + 1.0 ? s.r + 1.0 - d : 0.0);
        if (a <= 0) continue;
        size_t i = yuv.At(x, y);
        yuv.y[i] = (uint8_t)std::max(0, yuv.y[i] - (int)lround(a * s.depth));
        yuv.v[i] = (uint8_t)std::min(255, yuv.v[i] + (int)lround(a * 6));
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      f.img.Y(x, y) = yuv.y[yuv.At(x, y)];
      if (x % 2 == 0) {
        f.img.U(x, y) = yuv.u[yuv.At(x, y)];
        f.img.V(x, y) = yuv.v[yuv.At(x, y)];
      }
    }
  return f;
}

// The same face at twice the size, each pixel doubled (cheaper than drawing it again).
inline Face Doubled(const Face &f) {
  Face d(2 * f.w, 2 * f.h);
  d.rect = {2 * f.rect.left, 2 * f.rect.top, 2 * f.rect.right, 2 * f.rect.bottom};
  for (int i = 0; i < 95; ++i) d.c.p[i] = {2 * f.c.p[i].x, 2 * f.c.p[i].y};
  for (const Spot &s : f.spots) d.spots.push_back({2 * s.x, 2 * s.y, 2 * s.r, s.depth});
  clonetest::Yuyv &src = const_cast<clonetest::Yuyv &>(f.img);
  for (int y = 0; y < d.h; ++y)
    for (int x = 0; x < d.w; ++x) {
      d.img.Y(x, y) = src.Y(x / 2, y / 2);
      d.img.U(x, y) = src.U(x / 2, y / 2);
      d.img.V(x, y) = src.V(x / 2, y / 2);
    }
  return d;
}

// Depth of a spot: the mean luma of the ring between 2r + 3 and 2r + 6 from its centre less the
// mean of the pixels within r / 2 (at least the centre pixel).
inline double Contrast(clonetest::Yuyv &img, const Spot &s) {
  double in = 0, ring = 0;
  int ni = 0, nr = 0;
  const double R0 = 2 * s.r + 3, R1 = 2 * s.r + 6;
  for (int y = (int)(s.y - R1 - 1); y <= (int)(s.y + R1 + 1); ++y)
    for (int x = (int)(s.x - R1 - 1); x <= (int)(s.x + R1 + 1); ++x) {
      double d = hypot(x + 0.5 - s.x, y + 0.5 - s.y);
      if (d <= std::max(0.75, s.r / 2)) in += img.Y(x, y), ++ni;
      else if (d >= R0 && d <= R1) ring += img.Y(x, y), ++nr;
    }
  return ring / nr - in / ni;
}

// The feature areas of the face: eyes, brows, lips (with the mouth), nostrils.
inline bool InFeature(const Face &f, double x, double y) {
  using warpfix::InPoly;
  const warpfix::Contour &c = f.c;
  if (InPoly(c.p + 39, 12, x, y) || InPoly(c.p + 51, 12, x, y)) return true;
  if (InPoly(c.p + 19, 10, x, y) || InPoly(c.p + 29, 10, x, y)) return true;
  if (InPoly(c.p + 75, 12, x, y)) return true;
  for (const MPOINT &e : {c.p[68], c.p[69]})
    if (hypot((x - e.x) / (NostrilRx(f.rect) + 1), (y - e.y) / (NostrilRy(f.rect) + 1)) <= 1) return true;
  return false;
}

// The face's skin (outline closed over the forehead, as drawn) at 1 / f of the picture's size:
// 255 inside, 0 outside, the way the engine's region mask holds a face.
inline clonetest::Plane SkinMask(const Face &f, int factor) {
  std::vector<MPOINT> skin(f.c.p, f.c.p + 19);
  const double cx = (f.c.p[0].x + f.c.p[18].x) / 2.0, rx = (f.c.p[18].x - f.c.p[0].x) / 2.0;
  const double top = f.c.p[21].y - 0.35 * rx, base = (f.c.p[0].y + f.c.p[18].y) / 2.0;
  for (int k = 1; k < 16; ++k) {
    const double a = M_PI * k / 16.0;
    skin.push_back(MPOINT{(MLong)(cx + rx * cos(a)), (MLong)(base - (base - top) * sin(a))});
  }
  clonetest::Plane m(f.w / factor, f.h / factor);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x)
      if (warpfix::InPoly(skin.data(), (int)skin.size(), (x + 0.5) * factor, (y + 0.5) * factor)) m.at(x, y) = 255;
  return m;
}

}  // namespace blemishface

#endif
