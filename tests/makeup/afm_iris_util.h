// Synthetic faces with eyes of known iris centre and radius for the iris tests: skin, almond eye
// openings through the contour's eye points, white sclera, a textured iris with pupil and limbal
// ring, a lash line; optionally closed eyes; the whole face rolled about the picture's centre.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../../makeup/effects/afm_iris_internal.h"
#include "afm_face_util.h"

namespace afmtest {

struct IrisScene {
  MLong w = 480, h = 480;
  double faceW = 300;        // face rectangle width (height 1.15 times it)
  double roll = 0;           // degrees, about the picture's centre
  double irisScale = 0.095;  // iris radius over the distance between the eye centres
  double gaze = 0;           // iris offset along the eye, as a fraction of the eye's width
  bool light = false;        // blue-grey iris instead of dark brown
  bool closed = false;       // lids closed: no iris visible
  double top = -1e9;         // the face rectangle's top, when given (a picture of the eyes alone)
};

struct IrisFace {
  Face face;
  double cx[2], cy[2];  // iris centres (left, right) in picture pixels
  double r;             // iris radius in pixels
  double eyeDistance;
};

// An engine in its own pool, handed a face's contour and picture by Set.
struct IrisEngine {
  Pool pool{10 << 20};
  AfmEngine *e = nullptr;
  IrisEngine() { AFM_InitialEngine(pool.handle, &e); }
  ~IrisEngine() { AFM_UnInitialEngine(e); }
  IrisEngine(const IrisEngine &) = delete;
  IrisEngine &operator=(const IrisEngine &) = delete;
  void Set(Face &f) {
    ASSERT_EQ(AFM_SetInputFaceOutline(e, f.contour.data(), 95), 0);
    ASVLOFFSCREEN img = f.Image();
    ASSERT_EQ(AFM_SetInputImage(e, &img), 0);
  }
};

namespace detail {

struct Eye {
  double ax, ay, bx, by;  // corners
  double ux, uy, lx, ly;  // upper and lower lid middles
  double ix, iy;          // iris centre (unrolled)
};

// Parabola through three points, evaluated at x.
inline double Through3(double x0, double y0, double x1, double y1, double x2, double y2, double x) {
  const double l0 = (x - x1) * (x - x2) / ((x0 - x1) * (x0 - x2));
  const double l1 = (x - x0) * (x - x2) / ((x1 - x0) * (x1 - x2));
  const double l2 = (x - x0) * (x - x1) / ((x2 - x0) * (x2 - x1));
  return y0 * l0 + y1 * l1 + y2 * l2;
}

}  // namespace detail

// Colour (B, G, R as doubles) of the unrolled scene at (u, v).
inline void IrisSceneColour(const IrisScene &s, const detail::Eye *eyes, double r, double u, double v, double *bgr) {
  // Skin with a gentle shading.
  double R = 224 - 0.02 * std::fabs(u - s.w / 2.0), G = 178 - 0.02 * std::fabs(u - s.w / 2.0), B = 150;
  for (int k = 0; k < 2; ++k) {
    const detail::Eye &e = eyes[k];
    if (u <= e.ax || u >= e.bx) continue;
    const double up = detail::Through3(e.ax, e.ay, e.ux, e.uy, e.bx, e.by, u);
    const double lo = detail::Through3(e.ax, e.ay, e.lx, e.ly, e.bx, e.by, u);
    if (s.closed) {
      const double mid = 0.3 * up + 0.7 * lo;
      if (std::fabs(v - mid) < 1.2) R = 60, G = 45, B = 40;  // lashes of the closed lid
      else if (v > up - 2 && v < lo + 1) R -= 12, G -= 12, B -= 8;  // lid crease shading
      continue;
    }
    if (v > up - 2.0 && v <= up) {
      R = 55, G = 40, B = 38;  // lash line along the upper lid
      continue;
    }
    if (v <= up || v >= lo) continue;
    // Sclera, a little darker toward the corners.
    const double t = (u - e.ax) / (e.bx - e.ax);
    const double shade = 1.0 - 0.12 * std::pow(std::fabs(2 * t - 1), 3);
    R = 238 * shade, G = 232 * shade, B = 226 * shade;
    const double dx = u - e.ix, dy = v - e.iy, d = std::hypot(dx, dy);
    if (d < r) {
      const double a = std::atan2(dy, dx);
      const double streak = 0.85 + 0.15 * std::sin(14 * a) * std::sin(5 * d / r + a);
      double ir, ig, ib;
      if (s.light)
        ir = 95, ig = 135, ib = 175;
      else
        ir = 92, ig = 58, ib = 36;
      double k2 = streak;
      if (d > 0.88 * r) k2 *= 0.55;  // limbal ring
      if (d < 0.35 * r) k2 = 0.1;    // pupil
      R = ir * k2, G = ig * k2, B = ib * k2;
      if (s.light && d < 0.35 * r) R = G = B = 20;
    }
  }
  bgr[0] = B, bgr[1] = G, bgr[2] = R;
}

inline IrisFace MakeIrisFace(const IrisScene &s) {
  IrisFace out;
  Face &f = out.face;
  f.w = s.w;
  f.h = s.h;
  const double fw = s.faceW, fh = 1.15 * s.faceW;
  const MLong left = (MLong)((s.w - fw) / 2), top = (MLong)(s.top > -1e8 ? s.top : (s.h - fh) / 2 - 0.05 * fh);
  const std::vector<MLong> flat = MeanContour(s.w, left, top, (MLong)fw, (MLong)fh);
  auto P = [&](int i, double *x, double *y) { *x = (double)flat[2 * i], *y = (double)flat[2 * i + 1]; };
  detail::Eye eyes[2];
  const int idx[2][4] = {{39, 42, 45, 48}, {51, 54, 57, 60}};
  for (int k = 0; k < 2; ++k) {
    detail::Eye &e = eyes[k];
    P(idx[k][0], &e.ax, &e.ay);
    P(idx[k][1], &e.ux, &e.uy);
    P(idx[k][2], &e.bx, &e.by);
    P(idx[k][3], &e.lx, &e.ly);
    e.ix = (e.ax + e.bx) / 2 + s.gaze * (e.bx - e.ax);
    e.iy = (e.uy + e.ly) / 2 + 0.04 * (e.ly - e.uy);
  }
  out.eyeDistance = std::hypot(eyes[1].ix - eyes[0].ix, eyes[1].iy - eyes[0].iy);
  out.r = s.irisScale * std::hypot((eyes[1].ax + eyes[1].bx - eyes[0].ax - eyes[0].bx) / 2, 0.0);
  const double cxp = (s.w - 1) / 2.0, cyp = (s.h - 1) / 2.0;
  const double ca = std::cos(s.roll * M_PI / 180), sa = std::sin(s.roll * M_PI / 180);
  auto roll = [&](double x, double y, double *ox, double *oy) {
    *ox = cxp + ca * (x - cxp) - sa * (y - cyp);
    *oy = cyp + sa * (x - cxp) + ca * (y - cyp);
  };
  f.contour.assign(190, 0);
  for (int i = 0; i < 95; ++i) {
    double x, y;
    roll(flat[2 * i], flat[2 * i + 1], &x, &y);
    f.contour[2 * i] = (MLong)std::lround(x);
    f.contour[2 * i + 1] = (MLong)std::lround(y);
  }
  for (int k = 0; k < 2; ++k) roll(eyes[k].ix, eyes[k].iy, &out.cx[k], &out.cy[k]);
  // Eye boxes (unrolled): only there is the scene sampled four times a pixel.
  double box[2][4];
  for (int k = 0; k < 2; ++k) {
    const detail::Eye &e = eyes[k];
    box[k][0] = e.ax - 3, box[k][2] = e.bx + 3;
    box[k][1] = std::min(e.uy, std::min(e.ay, e.by)) - 0.3 * (e.ly - e.uy) - 3;
    box[k][3] = std::max(e.ly, std::max(e.ay, e.by)) + 3;
  }
  Bgr bgr(s.w, s.h);
  for (MLong y = 0; y < s.h; ++y)
    for (MLong x = 0; x < s.w; ++x) {
      const double u0 = cxp + ca * (x - cxp) + sa * (y - cyp), v0 = cyp - sa * (x - cxp) + ca * (y - cyp);
      bool nearEye = false;
      for (int k = 0; k < 2; ++k)
        nearEye |= u0 >= box[k][0] && u0 <= box[k][2] && v0 >= box[k][1] && v0 <= box[k][3];
      if (!nearEye) {
        // Skin (the scene's first case, without the eyes): quick, most of the picture is here.
        const double shade = 0.02 * std::fabs(u0 - s.w / 2.0);
        MByte *p = bgr.px(x, y);
        p[0] = 150, p[1] = (MByte)(178.5 - shade), p[2] = (MByte)(224.5 - shade);
        continue;
      }
      double acc[3] = {0, 0, 0};
      for (int sy = 0; sy < 2; ++sy)
        for (int sx = 0; sx < 2; ++sx) {
          const double px = x - 0.25 + 0.5 * sx - cxp, py = y - 0.25 + 0.5 * sy - cyp;
          const double u = cxp + ca * px + sa * py, v = cyp - sa * px + ca * py;
          double c[3];
          IrisSceneColour(s, eyes, out.r, u, v, c);
          for (int i = 0; i < 3; ++i) acc[i] += c[i] / 4;
        }
      MByte *p = bgr.px(x, y);
      for (int i = 0; i < 3; ++i) p[i] = (MByte)std::lround(std::min(255.0, std::max(0.0, acc[i])));
    }
  f.yuyv.assign((size_t)2 * s.w * s.h, 0);
  afmBGRIMG2YUYV(bgr.data.data(), bgr.pitch, f.yuyv.data(), 2 * s.w, s.w, s.h);
  return out;
}

inline std::string IrisDir() { return std::string(SP_SOURCE_DIR) + "/templates/Iris"; }
inline std::string LensDir() { return std::string(SP_SOURCE_DIR) + "/templates/ContactLens"; }

// A 24-bit lens template from the committed set (its PPM twin), as a caller-format model (0x33).
struct LoadedLens {
  std::vector<MByte> bgr;
  AfmModel model{};
};

inline bool LoadLens(const std::string &name, LoadedLens *m) {
  std::ifstream in(LensDir() + "/" + name + ".ppm", std::ios::binary);
  std::string magic;
  MLong w = 0, h = 0;
  int maxv = 0;
  if (!(in >> magic >> w >> h >> maxv) || magic != "P6" || maxv != 255) return false;
  in.get();
  std::vector<MByte> rgb((size_t)w * h * 3);
  if (!in.read(reinterpret_cast<char *>(rgb.data()), (std::streamsize)rgb.size())) return false;
  m->bgr.resize(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) {
    m->bgr[i] = rgb[i + 2];
    m->bgr[i + 1] = rgb[i + 1];
    m->bgr[i + 2] = rgb[i];
  }
  m->model = AfmModel{};
  m->model.image.u32PixelArrayFormat = AFM_FMT_BGR24;
  m->model.image.i32Width = w;
  m->model.image.i32Height = h;
  m->model.image.ppu8Plane[0] = m->bgr.data();
  m->model.image.pi32Pitch[0] = 3 * w;
  return true;
}

}  // namespace afmtest
