// Synthetic faces and image layouts for the face warp's tests, benchmark and tool.
//
// A face is drawn from a 95-point contour placed by the mean face shape into a rectangle: skin
// inside the face outline (closed over the forehead), brows, white eyes with dark iris discs,
// nostrils and lips. Colours are kept in full-resolution Y, U, V planes whose chroma is constant
// on 2 x 2 blocks, so that every YUV layout holds exactly the same picture.
#ifndef SP_TESTS_WARP_FIXTURE_H
#define SP_TESTS_WARP_FIXTURE_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "asvloffscreen.h"
#include "iyg_warp.h"
#include "mpbase.h"
#include "sp_mean_shape.h"

namespace warpfix {

// Mean face shape: relative x, y of each contour point within the face rectangle.

struct Contour {
  MPOINT p[95];
};

inline Contour PlaceContour(int x, int y, int w, int h) {
  Contour c;
  for (int i = 0; i < 95; ++i) {
    c.p[i].x = x + (MLong)((float)w * kSpMeanShape[i][0]);
    c.p[i].y = y + (MLong)((float)h * kSpMeanShape[i][1]);
  }
  return c;
}

// Full-resolution Y, U, V planes.
struct Yuv444 {
  int w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
  Yuv444() = default;
  Yuv444(int w_, int h_) : w(w_), h(h_), y((size_t)w_ * h_), u((size_t)w_ * h_), v((size_t)w_ * h_) {}
  size_t At(int x, int yy) const { return (size_t)yy * w + x; }
};

inline void RgbToYuv(int r, int g, int b, uint8_t *Y, uint8_t *U, uint8_t *V) {
  auto c = [](double t) { return (uint8_t)std::clamp((int)lround(t), 0, 255); };
  *Y = c(0.299 * r + 0.587 * g + 0.114 * b);
  *U = c(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
  *V = c(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
}

inline void YuvToRgb(int Y, int U, int V, uint8_t *rgb) {
  auto c = [](double t) { return (uint8_t)std::clamp((int)lround(t), 0, 255); };
  rgb[0] = c(Y + 1.402 * (V - 128));
  rgb[1] = c(Y - 0.344136 * (U - 128) - 0.714136 * (V - 128));
  rgb[2] = c(Y + 1.772 * (U - 128));
}

inline bool InPoly(const MPOINT *p, int n, double x, double y) {
  bool in = false;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    if ((p[i].y > y) != (p[j].y > y)) {
      const double cx = p[i].x + (double)(p[j].x - p[i].x) * (y - p[i].y) / (double)(p[j].y - p[i].y);
      if (x < cx) in = !in;
    }
  }
  return in;
}

inline MPOINT Centroid(const MPOINT *p, int n) {
  double sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    sx += p[i].x;
    sy += p[i].y;
  }
  return MPOINT{(MLong)lround(sx / n), (MLong)lround(sy / n)};
}

// Middle of the line that the cheek lift raises on each cheek (side 0: the first cheek, at outline
// point 3; side 1: at outline point 15), derived from the contour as the engine derives it.
inline MPOINT CheekMark(const Contour &c, int side) {
  const MPOINT &E = c.p[45], &F = c.p[51], &S = side ? c.p[70] : c.p[67], &C = side ? c.p[81] : c.p[75];
  const MLong q = (F.x - E.x) / 4;
  const MPOINT L = side ? MPOINT{F.x - q, F.y + 2 * (S.y - F.y) / 3} : MPOINT{E.x + q, E.y + 2 * (S.y - E.y) / 3};
  const MLong yc = (S.y + L.y) / 2, X = side ? c.p[15].x : c.p[3].x;
  const MLong y1 = yc + (C.y - yc) / 3;
  return MPOINT{(X + S.x) / 2, y1};
}

// Radius of the iris discs drawn by DrawFace, in pixels.
inline int IrisRadius(const Contour &c) { return std::max(2, (int)((c.p[57].x - c.p[39].x) * 0.045)); }

// Draws the synthetic face; chroma is set per 2 x 2 block from the block's top-left pixel.
inline Yuv444 DrawFace(int W, int H, const Contour &c) {
  Yuv444 img(W, H);
  // Skin: the face outline closed by an arc over the forehead.
  std::vector<MPOINT> skin(c.p, c.p + 19);
  const double cx = (c.p[0].x + c.p[18].x) / 2.0, rx = (c.p[18].x - c.p[0].x) / 2.0;
  const double top = c.p[21].y - 0.35 * rx, base = (c.p[0].y + c.p[18].y) / 2.0;
  for (int k = 1; k < 16; ++k) {
    const double a = M_PI * k / 16.0;
    skin.push_back(MPOINT{(MLong)(cx + rx * cos(a)), (MLong)(base - (base - top) * sin(a))});
  }
  const MPOINT irisL = Centroid(c.p + 39, 12), irisR = Centroid(c.p + 51, 12);
  const int ir = IrisRadius(c);
  const int nr = std::max(2, ir / 2);
  const MPOINT nostril[2] = {c.p[68], c.p[69]};
  const MPOINT cheek[2] = {CheekMark(c, 0), CheekMark(c, 1)};
  const double cr = std::max(2.0, (c.p[57].x - c.p[39].x) * 0.03);
  auto colour = [&](int x, int y) -> const int * {
    static const int kBg[3] = {60, 80, 110}, kSkin[3] = {228, 182, 150}, kBrow[3] = {70, 50, 40},
                     kWhite[3] = {240, 238, 235}, kIris[3] = {35, 28, 24}, kLip[3] = {190, 70, 80},
                     kMouth[3] = {90, 25, 30}, kNostril[3] = {120, 70, 60},
                     kFreckle[3] = {150, 90, 80};
    const double px = x + 0.5, py = y + 0.5;
    for (const MPOINT &e : {irisL, irisR})
      if ((px - e.x - 0.5) * (px - e.x - 0.5) + (py - e.y - 0.5) * (py - e.y - 0.5) <= ir * ir) return kIris;
    if (InPoly(c.p + 39, 12, px, py) || InPoly(c.p + 51, 12, px, py)) return kWhite;
    if (InPoly(c.p + 19, 10, px, py) || InPoly(c.p + 29, 10, px, py)) return kBrow;
    if (InPoly(c.p + 87, 8, px, py)) return kMouth;
    if (InPoly(c.p + 75, 12, px, py)) return kLip;
    for (const MPOINT &e : nostril)
      if ((px - e.x) * (px - e.x) + (py - e.y) * (py - e.y) * 2.5 <= nr * nr) return kNostril;
    const bool inSkin = InPoly(skin.data(), (int)skin.size(), px, py);
    for (const MPOINT &e : cheek)  // a freckle on each cheek shows the lift
      if (inSkin && (px - e.x) * (px - e.x) + (py - e.y) * (py - e.y) <= cr * cr) return kFreckle;
    if (inSkin) return kSkin;
    return kBg;
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int *rgb = colour(x, y);
      // A gentle shading keeps the picture from being flat.
      const int shade = (int)(12.0 * sin(x * 0.031) * cos(y * 0.027));
      uint8_t Y, U, V;
      RgbToYuv(std::clamp(rgb[0] + shade, 0, 255), std::clamp(rgb[1] + shade, 0, 255),
               std::clamp(rgb[2] + shade, 0, 255), &Y, &U, &V);
      img.y[img.At(x, y)] = Y;
      img.u[img.At(x, y)] = U;
      img.v[img.At(x, y)] = V;
    }
  // Chroma as a camera pipeline would subsample it: the mean of each 2 x 2 block.
  for (int y = 0; y < H; y += 2)
    for (int x = 0; x < W; x += 2) {
      int su = 0, sv = 0, n = 0;
      for (int dy = 0; dy < 2 && y + dy < H; ++dy)
        for (int dx = 0; dx < 2 && x + dx < W; ++dx, ++n) {
          su += img.u[img.At(x + dx, y + dy)];
          sv += img.v[img.At(x + dx, y + dy)];
        }
      for (int dy = 0; dy < 2 && y + dy < H; ++dy)
        for (int dx = 0; dx < 2 && x + dx < W; ++dx) {
          img.u[img.At(x + dx, y + dy)] = (uint8_t)((su + n / 2) / n);
          img.v[img.At(x + dx, y + dy)] = (uint8_t)((sv + n / 2) / n);
        }
    }
  return img;
}

// An image of one layout with its record.
// The face most warp tests reshape: the mean contour in a 288 x 360 box at (96, 120), drawn on a
// 480 x 600 picture, made once.
constexpr int kFacePhotoW = 480, kFacePhotoH = 600;

inline const Contour &FaceContour() {
  static const Contour c = PlaceContour(96, 120, 288, 360);
  return c;
}

inline const Yuv444 &Face() {
  static const Yuv444 f = DrawFace(kFacePhotoW, kFacePhotoH, FaceContour());
  return f;
}

struct Image {
  MDWord fmt = ASVL_PAF_YUYV;
  int w = 0, h = 0;
  std::vector<uint8_t> buf;
  ASVLOFFSCREEN off{};

  Image() = default;
  Image(const Image &o) : fmt(o.fmt), w(o.w), h(o.h), buf(o.buf) { Bind(); }
  Image &operator=(const Image &o) {
    fmt = o.fmt;
    w = o.w;
    h = o.h;
    buf = o.buf;
    Bind();
    return *this;
  }

  // Byte layout: luma plane (or interleaved plane), then chroma planes; pitches as tight as allowed.
  void Alloc(MDWord f, int w_, int h_) {
    fmt = f;
    w = w_;
    h = h_;
    buf.assign(Size(), 0);
    Bind();
  }
  size_t Size() const {
    const size_t cw = (size_t)(w + 1) / 2, ch = (size_t)(h + 1) / 2;
    switch (fmt) {
      case ASVL_PAF_YUYV:
      case ASVL_PAF_YVYU: return (size_t)2 * w * h;
      case ASVL_PAF_I420:
      case ASVL_PAF_YV12: return (size_t)w * h + 2 * cw * ch;
      case ASVL_PAF_I422H: return (size_t)w * h + 2 * cw * h;
      case ASVL_PAF_NV12: return (size_t)w * h + 2 * cw * ch;
      case ASVL_PAF_LPI422H: return (size_t)w * h + 2 * cw * h;
      default: return (size_t)3 * w * h;
    }
  }
  void Bind() {
    memset(&off, 0, sizeof(off));
    off.u32PixelArrayFormat = fmt;
    off.i32Width = w;
    off.i32Height = h;
    uint8_t *b = buf.data();
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    off.ppu8Plane[0] = b;
    switch (fmt) {
      case ASVL_PAF_YUYV:
      case ASVL_PAF_YVYU: off.pi32Pitch[0] = 2 * w; break;
      case ASVL_PAF_I420:
      case ASVL_PAF_YV12:
      case ASVL_PAF_I422H: {
        const int rows = fmt == ASVL_PAF_I422H ? h : ch;
        off.pi32Pitch[0] = w;
        off.ppu8Plane[1] = b + (size_t)w * h;
        off.ppu8Plane[2] = off.ppu8Plane[1] + (size_t)cw * rows;
        off.pi32Pitch[1] = off.pi32Pitch[2] = cw;
        break;
      }
      case ASVL_PAF_NV12:
      case ASVL_PAF_LPI422H:
        off.pi32Pitch[0] = w;
        off.ppu8Plane[1] = b + (size_t)w * h;
        off.pi32Pitch[1] = 2 * cw;
        break;
      default: off.pi32Pitch[0] = 3 * w; break;
    }
  }
  uint8_t *LumaPtr(int x, int y) {
    if (fmt == ASVL_PAF_YUYV) return off.ppu8Plane[0] + (size_t)y * off.pi32Pitch[0] + 2 * x;
    if (fmt == ASVL_PAF_YVYU) return off.ppu8Plane[0] + (size_t)y * off.pi32Pitch[0] + 2 * (x ^ 1);
    return off.ppu8Plane[0] + (size_t)y * off.pi32Pitch[0] + x;
  }
  uint8_t Luma(int x, int y) const { return *const_cast<Image *>(this)->LumaPtr(x, y); }
  // Chroma of pixel (x, y) as the layout stores it.
  void Chroma(int x, int y, uint8_t *U, uint8_t *V) const {
    const ASVLOFFSCREEN &o = off;
    switch (fmt) {
      case ASVL_PAF_YUYV:
      case ASVL_PAF_YVYU: {
        const uint8_t *p = o.ppu8Plane[0] + (size_t)y * o.pi32Pitch[0] + (x >> 1) * 4;
        *U = p[1];
        *V = p[3];
        return;
      }
      case ASVL_PAF_I420:
      case ASVL_PAF_YV12:
      case ASVL_PAF_I422H: {
        const int r = fmt == ASVL_PAF_I422H ? y : y >> 1;
        *U = o.ppu8Plane[1][(size_t)r * o.pi32Pitch[1] + (x >> 1)];
        *V = o.ppu8Plane[2][(size_t)r * o.pi32Pitch[2] + (x >> 1)];
        return;
      }
      default: {
        const int r = fmt == ASVL_PAF_LPI422H ? y : y >> 1;
        const uint8_t *p = o.ppu8Plane[1] + (size_t)r * o.pi32Pitch[1] + (x & ~1);
        *U = p[0];
        *V = p[1];
        return;
      }
    }
  }
};

inline Image Pack(const Yuv444 &s, MDWord fmt) {
  Image im;
  im.Alloc(fmt, s.w, s.h);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      *im.LumaPtr(x, y) = s.y[s.At(x, y)];
      const uint8_t U = s.u[s.At(x, y)], V = s.v[s.At(x, y)];
      switch (fmt) {
        case ASVL_PAF_YUYV:
        case ASVL_PAF_YVYU: {
          uint8_t *p = im.off.ppu8Plane[0] + (size_t)y * im.off.pi32Pitch[0] + (x >> 1) * 4;
          p[1] = U;
          p[3] = V;
          break;
        }
        case ASVL_PAF_I420:
        case ASVL_PAF_YV12:
        case ASVL_PAF_I422H: {
          const int r = fmt == ASVL_PAF_I422H ? y : y >> 1;
          im.off.ppu8Plane[1][(size_t)r * im.off.pi32Pitch[1] + (x >> 1)] = U;
          im.off.ppu8Plane[2][(size_t)r * im.off.pi32Pitch[2] + (x >> 1)] = V;
          break;
        }
        default: {
          const int r = fmt == ASVL_PAF_LPI422H ? y : y >> 1;
          uint8_t *p = im.off.ppu8Plane[1] + (size_t)r * im.off.pi32Pitch[1] + (x & ~1);
          p[0] = U;
          p[1] = V;
          break;
        }
      }
    }
  return im;
}

inline Yuv444 Unpack(const Image &im) {
  Yuv444 s(im.w, im.h);
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      s.y[s.At(x, y)] = im.Luma(x, y);
      im.Chroma(x, y, &s.u[s.At(x, y)], &s.v[s.At(x, y)]);
    }
  return s;
}

// Turns a picture for a face of orientation code 2 (turned 90 degrees), 3 (270 degrees) or 4
// (upside down): the engine turns points of such an image into the upright frame by
// (x, y) -> (H - 1 - y, x) for code 2, (y, W - 1 - x) for code 3 and (W - 1 - x, H - 1 - y) for
// code 4; these are the inverse turns.
inline MPOINT TurnToImage(MPOINT u, int orient, int uprightW, int uprightH) {
  if (orient == 2) return MPOINT{u.y, uprightW - 1 - u.x};
  if (orient == 3) return MPOINT{uprightH - 1 - u.y, u.x};
  if (orient == 4) return MPOINT{uprightW - 1 - u.x, uprightH - 1 - u.y};
  return u;
}

// The points of an upright contour in the picture turned for orientation code `orient`.
inline Contour TurnContour(const Contour &c, int orient, int uprightW, int uprightH) {
  Contour t;
  for (int i = 0; i < 95; ++i) t.p[i] = TurnToImage(c.p[i], orient, uprightW, uprightH);
  return t;
}

inline Yuv444 TurnPicture(const Yuv444 &up, int orient) {
  if (orient == 1) return up;
  Yuv444 out = orient == 4 ? Yuv444(up.w, up.h) : Yuv444(up.h, up.w);
  for (int v = 0; v < up.h; ++v)
    for (int u = 0; u < up.w; ++u) {
      const MPOINT p = TurnToImage(MPOINT{u, v}, orient, up.w, up.h);
      const size_t s = up.At(u, v), d = out.At(p.x, p.y);
      out.y[d] = up.y[s];
      out.u[d] = up.u[s];
      out.v[d] = up.v[s];
    }
  return out;
}

// The upright picture of a turned one.
inline Yuv444 TurnBack(const Yuv444 &img, int orient) {
  if (orient == 1) return img;
  Yuv444 up = orient == 4 ? Yuv444(img.w, img.h) : Yuv444(img.h, img.w);
  for (int v = 0; v < up.h; ++v)
    for (int u = 0; u < up.w; ++u) {
      const MPOINT p = TurnToImage(MPOINT{u, v}, orient, up.w, up.h);
      const size_t d = up.At(u, v), s = img.At(p.x, p.y);
      up.y[d] = img.y[s];
      up.u[d] = img.u[s];
      up.v[d] = img.v[s];
    }
  return up;
}

// One warp step as the host pipeline runs it: a fresh 2 MiB pool, one face, orientation code,
// 95 points, in place.
inline MRESULT RunStep(Image &img, const Contour &c, MDWord mode, MLong intensity, MDWord orient = 1,
                       std::vector<uint8_t> *poolMem = nullptr, const Image *dst = nullptr) {
  std::vector<uint8_t> local;
  std::vector<uint8_t> &pool = poolMem ? *poolMem : local;
  pool.resize(2u << 20);
  MHandle mem = MMemMgrCreate(pool.data(), (MLong)pool.size());
  IygHandle h = nullptr;
  MRESULT r = IYG_Init(mem, mode, &h);
  if (r != MOK) return r;
  IYG_SetIntensity(h, intensity);
  MRECT rc{c.p[0].x, c.p[19].y, c.p[18].x, c.p[9].y};
  Contour pts = c;
  IygFaceInfo faces{&rc, &orient, 1, pts.p, 95};
  r = IYG_Transform(h, &img.off, &faces, dst ? &dst->off : nullptr);
  IYG_UnInit(h);
  MMemMgrDestroy(mem);
  return r;
}

}  // namespace warpfix

#endif
