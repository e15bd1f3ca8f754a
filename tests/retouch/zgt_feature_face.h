// A synthetic face for the eye, pouch and teeth tests: skin with a soft shade, eyes with sclera,
// iris and pupil, a darker crescent below each eye, red lips around an open mouth that shows a row
// of yellowish teeth. Every pixel carries a label of what was drawn there, and the face can be
// turned by quarter turns (picture, labels, rectangle and contour together).
#pragma once

#include <cmath>
#include <vector>

#include "afm_base.h"
#include "afm_makeup.h"
#include "gt31_test_util.h"
#include "makeup/afm_face_util.h"
#include "zgt_retouch.h"

namespace gt31test {

enum Part : MByte { kBackground, kSkin, kSclera, kIris, kPouch, kLips, kTeeth, kMouth };

struct FeatureFace {
  MLong w = 0, h = 0;
  std::vector<MByte> bgr;    // pitch 3w
  std::vector<MByte> label;  // one Part per pixel
  std::vector<MPOINT> pts;   // 95
  MRECT rect{};
  MLong degrees = 0;  // which way the chin points: 0 down, 90 right, 180 up, 270 left

  std::vector<MByte> Yuyv() const {
    std::vector<MByte> out((size_t)2 * w * h);
    afmBGRIMG2YUYV(bgr.data(), 3 * w, out.data(), 2 * w, w, h);
    return out;
  }
  MByte LabelAt(MLong x, MLong y) const { return label[(size_t)(y * w + x)]; }

  // The face turned so that its chin points `deg` degrees round from down (90: right).
  FeatureFace Turned(MLong deg) const {
    FeatureFace t;
    const bool swap = deg == 90 || deg == 270;
    t.w = swap ? h : w;
    t.h = swap ? w : h;
    t.degrees = deg;
    t.bgr.resize(bgr.size());
    t.label.resize(label.size());
    auto to = [&](MLong x, MLong y) {
      switch (deg) {
        case 90:
          return MPOINT{y, w - 1 - x};
        case 180:
          return MPOINT{w - 1 - x, h - 1 - y};
        case 270:
          return MPOINT{h - 1 - y, x};
        default:
          return MPOINT{x, y};
      }
    };
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const MPOINT p = to(x, y);
        for (int c = 0; c < 3; ++c) t.bgr[(size_t)(3 * (p.y * t.w + p.x) + c)] = bgr[(size_t)(3 * (y * w + x) + c)];
        t.label[(size_t)(p.y * t.w + p.x)] = label[(size_t)(y * w + x)];
      }
    for (const MPOINT &p : pts) t.pts.push_back(to(p.x, p.y));
    const MPOINT a = to(rect.left, rect.top), b = to(rect.right - 1, rect.bottom - 1);
    t.rect = MRECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1};
    return t;
  }
  // Where pixel (x, y) of this (turned) face lies in the upright face.
  MPOINT Upright(MLong x, MLong y, MLong uw, MLong uh) const {
    switch (degrees) {
      case 90:
        return MPOINT{uw - 1 - y, x};
      case 180:
        return MPOINT{uw - 1 - x, uh - 1 - y};
      case 270:
        return MPOINT{y, uh - 1 - x};
      default:
        return MPOINT{x, y};
    }
  }
};

inline FeatureFace MakeFeatureFace(MLong w = 400, MLong h = 480) {
  FeatureFace f;
  f.w = w;
  f.h = h;
  const MLong fw = 260, fh = 300, left = (w - fw) / 2, top = 90;
  const std::vector<MLong> c = afmtest::MeanContour(w, left, top, fw, fh);
  for (int i = 0; i < 95; ++i) f.pts.push_back(MPOINT{c[2 * i], c[2 * i + 1]});
  f.rect = MRECT{left - 5, top, left + fw + 5, top + fh};
  f.bgr.assign((size_t)3 * w * h, 0);
  f.label.assign((size_t)w * h, kBackground);
  auto put = [&](MLong x, MLong y, double b, double g, double r, Part part) {
    MByte *p = &f.bgr[(size_t)(3 * (y * w + x))];
    p[0] = (MByte)std::lround(std::min(255.0, std::max(0.0, b)));
    p[1] = (MByte)std::lround(std::min(255.0, std::max(0.0, g)));
    p[2] = (MByte)std::lround(std::min(255.0, std::max(0.0, r)));
    f.label[(size_t)(y * w + x)] = part;
  };
  // Skin and background.
  const double cx = (w - 1) / 2.0, cy = top + fh * 0.55, rx = fw * 0.45, ry = fh * 0.56;
  std::vector<double> shade((size_t)w * h, 1.0);
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      const double d = std::hypot((x - cx) / rx, (y - cy) / ry);
      shade[(size_t)(y * w + x)] = 0.85 + 0.15 * std::cos(std::min(1.0, d) * 1.4);
      if (d < 1.0) {
        const double s = shade[(size_t)(y * w + x)];
        put(x, y, 150 * s, 175 * s, 222 * s, kSkin);
      } else {
        put(x, y, 140, 120, 100, kBackground);
      }
    }
  struct Mid {
    double x, y;
  };
  auto mid = [&](int a, int b) { return Mid{(f.pts[a].x + f.pts[b].x) / 2.0, (f.pts[a].y + f.pts[b].y) / 2.0}; };
  // Eyes: a pouch below, then the white with the iris and the pupil.
  for (int e = 0; e < 2; ++e) {
    const auto [ex, ey] = e == 0 ? mid(39, 45) : mid(51, 57);
    const double ax = std::abs(f.pts[e == 0 ? 45 : 57].x - f.pts[e == 0 ? 39 : 51].x) / 2.0;
    const double ay = std::abs(f.pts[e == 0 ? 48 : 60].y - f.pts[e == 0 ? 42 : 54].y) / 2.0;
    for (MLong y = (MLong)(ey - 3 * ay); y <= (MLong)(ey + 5 * ay); ++y)
      for (MLong x = (MLong)(ex - 1.5 * ax); x <= (MLong)(ex + 1.5 * ax); ++x) {
        const double dx = (x - ex) / ax, dy = (y - ey) / ay;
        const double eye = std::hypot(dx, dy);
        const double s = shade[(size_t)(y * w + x)];
        if (eye <= 1.0) {
          const double r = std::hypot(x - ex, y - ey);
          if (r <= 0.35 * ay)
            put(x, y, 25, 25, 30, kIris);
          else if (r <= 0.9 * ay)
            put(x, y, 95, 105, 85, kIris);
          else
            put(x, y, 215, 218, 222, kSclera);
          continue;
        }
        // The crescent: below the lower lid, inside a wide ellipse under the eye.
        const double c = std::hypot(dx / 1.05, (dy - 1.4) / 2.2);
        if (dy > 1.0 && c < 1.0 && eye > 1.15) {
          const double k = 0.80 + 0.12 * c;  // darkest near the lid
          put(x, y, 150 * s * k * 1.04, 175 * s * k, 222 * s * k * 0.98, kPouch);
        }
      }
  }
  // Mouth: lips, the dark inside, a row of teeth in its upper part with gaps between them.
  const auto [mx, my] = mid(75, 81);
  const double lx = std::abs(f.pts[81].x - f.pts[75].x) / 2.0, ly = std::abs(f.pts[84].y - f.pts[78].y) / 2.0 + 6;
  for (MLong y = (MLong)(my - ly) - 1; y <= (MLong)(my + ly) + 1; ++y)
    for (MLong x = (MLong)(mx - lx) - 1; x <= (MLong)(mx + lx) + 1; ++x) {
      const double dx = (x - mx) / lx, dy = (y - my) / ly;
      if (std::hypot(dx, dy) > 1.0) continue;
      const double inner = std::hypot(dx / 0.78, dy / 0.55);
      if (inner > 1.0)
        put(x, y, 90, 80, 190, kLips);
      else if (dy < 0.22 && std::fmod(x - mx + 300.0, 11.0) > 1.0)
        put(x, y, 150, 200, 225, kTeeth);
      else
        put(x, y, 40, 32, 70, kMouth);
    }
  // The contour's inner lip line on the drawn opening's edge (87 left corner, 88-90 above, 91 right
  // corner, 92-94 below from right to left), as a fitted contour places it.
  const double ix = 0.78 * lx, iy = 0.55 * ly;
  const double along[8] = {-1, -0.5, 0, 0.5, 1, 0.5, 0, -0.5};
  for (int k = 0; k < 8; ++k) {
    const double t = along[k], h = iy * std::sqrt(std::max(0.0, 1 - t * t));
    f.pts[87 + k] = MPOINT{(MLong)std::lround(mx + t * ix), (MLong)std::lround(my + (k < 4 ? -h : k == 4 ? 0 : h))};
  }
  return f;
}

enum class Effect { kEyes, kPouch, kTeeth };

// Per drawn part: pixels, pixels whose luma or chroma changed, mean luma and chroma changes.
struct PartChange {
  long n[8] = {}, changed[8] = {};
  double dY[8] = {}, dU[8] = {}, dV[8] = {};
};

// An engine holding a feature face as the pipeline sets it up (faces handed in with their
// orientation in degrees, the skin mask built with the makeup engine's shapes).
struct FeatureScene {
  explicit FeatureScene(const FeatureFace &f) : face(f), px(f.Yuyv()), before(px) {
    img = PublicImage(px.data(), face.w, face.h);
    list = FacePointList{face.pts.data(), 95};
    degrees = face.degrees;
    rc = ZGT_Init(pool.handle, &engine);
    if (rc == 0) rc = AFM_InitialEngine(makeupPool.handle, &mk);
    ZGTFaceList fl{&face.rect, &degrees, &list, 1};
    if (rc == 0) rc = ZGT_ResetFacesInImage(engine, &img, &fl);
    if (rc == 0) rc = ZGT_SkinMaskDetect(engine, mk, &img, nullptr, nullptr);
  }
  ~FeatureScene() { ZGT_UnInit(engine); }
  FeatureScene(const FeatureScene &) = delete;
  FeatureScene &operator=(const FeatureScene &) = delete;

  // Runs an effect in place on a fresh copy of the picture; teeth take the level as it is.
  MLong Run(Effect e, MLong level) {
    px = before;
    switch (e) {
      case Effect::kEyes:
        ZGT_SetEyeBrightLevel(engine, level);
        return ZGT_Eye_Brightening(engine, &img, &img, 0);
      case Effect::kPouch:
        ZGT_SetDepouchLevel(engine, level);
        return ZGT_DePouch(engine, &img, &img, 0, 0);
      default:
        ZGT_SetTeethWhiteningLevel(engine, level);
        return ZGT_Teeth_Whitening(engine, &img, &img, 0);
    }
  }
  MLong Y(const std::vector<MByte> &p, MLong x, MLong y) const { return p[(size_t)(y * 2 * face.w + 2 * x)]; }
  MLong U(const std::vector<MByte> &p, MLong x, MLong y) const { return p[(size_t)(y * 2 * face.w + 4 * (x / 2) + 1)]; }
  MLong V(const std::vector<MByte> &p, MLong x, MLong y) const { return p[(size_t)(y * 2 * face.w + 4 * (x / 2) + 3)]; }
  bool Changed(MLong x, MLong y) const {
    return Y(px, x, y) != Y(before, x, y) || U(px, x, y) != U(before, x, y) || V(px, x, y) != V(before, x, y);
  }
  PartChange Parts() const {
    PartChange c;
    for (MLong y = 0; y < face.h; ++y)
      for (MLong x = 0; x < face.w; ++x) {
        const int l = face.LabelAt(x, y);
        ++c.n[l];
        c.changed[l] += Changed(x, y);
        c.dY[l] += Y(px, x, y) - Y(before, x, y);
        c.dU[l] += U(px, x, y) - U(before, x, y);
        c.dV[l] += V(px, x, y) - V(before, x, y);
      }
    for (int l = 0; l < 8; ++l)
      if (c.n[l] > 0) c.dY[l] /= c.n[l], c.dU[l] /= c.n[l], c.dV[l] /= c.n[l];
    return c;
  }

  FeatureFace face;
  std::vector<MByte> px, before;
  ZGTImage img{};
  FacePointList list{};
  MLong degrees = 0;
  Pool pool{5u << 20}, makeupPool{10u << 20};
  MHandle engine = nullptr;
  AfmEngine *mk = nullptr;
  MLong rc = 0;
};

}  // namespace gt31test
