// Helpers of the eye and lip effect tests: an engine on the synthetic face, pixel access on its YUYV
// picture, change maps, the eye and lip templates of the committed set, and the face moved against
// the picture's edges.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../makeup/effects/afm_engine_internal.h"
#include "afm_face_util.h"

namespace afmtest {

inline std::string TemplateDir(const char *effect) { return std::string(SP_SOURCE_DIR) + "/templates/" + effect; }

// Y, U, V of pixel (x, y) of a YUYV buffer of width w, packed Y << 16 | U << 8 | V.
inline MDWord YuyvAt(const std::vector<MByte> &buf, MLong w, MLong x, MLong y) {
  const MByte *p = buf.data() + (ptrdiff_t)y * 2 * w + (x & ~1) * 2;
  return (MDWord)p[(x & 1) ? 2 : 0] << 16 | (MDWord)p[1] << 8 | p[3];
}

inline int LumaAt(const std::vector<MByte> &buf, MLong w, MLong x, MLong y) { return (int)(YuyvAt(buf, w, x, y) >> 16); }

// The points where two pictures differ (luma, or the pair's shared chroma).
inline std::vector<MPOINT> Changed(const std::vector<MByte> &a, const std::vector<MByte> &b, MLong w, MLong h) {
  std::vector<MPOINT> out;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      if (YuyvAt(a, w, x, y) != YuyvAt(b, w, x, y)) out.push_back(MPOINT{x, y});
  return out;
}

// Sum of absolute luma and chroma differences.
inline double TotalChange(const std::vector<MByte> &a, const std::vector<MByte> &b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d += std::abs((int)a[i] - (int)b[i]);
  return d;
}

inline bool Inside(const MRECT &r, MLong x, MLong y, MLong margin = 0) {
  return x >= r.left - margin && x < r.right + margin && y >= r.top - margin && y < r.bottom + margin;
}

inline MByte MaskAt(const AfmAreaMask &m, MLong x, MLong y) {
  if (!m.pData || !Inside(m.rt, x, y)) return 0;
  return m.pData[(ptrdiff_t)(y - m.rt.top) * m.lPitch + (x - m.rt.left)];
}

// An engine on a face, with the picture kept as it was for comparisons.
struct EngineOnFace {
  Pool pool{10u << 20};
  AfmEngine *e = nullptr;
  Face face;
  std::vector<MByte> original;
  explicit EngineOnFace(Face f) : face(std::move(f)), original(face.yuyv) {
    EXPECT_EQ(AFM_InitialEngine(pool.handle, &e), 0);
    EXPECT_EQ(AFM_SetInputFaceOutline(e, face.contour.data(), 95), 0);
    ASVLOFFSCREEN img = face.Image();
    EXPECT_EQ(AFM_SetInputImage(e, &img), 0);
  }
  ~EngineOnFace() { AFM_UnInitialEngine(e); }
  ASVLOFFSCREEN Image() { return face.Image(); }
  void Reset() { face.yuyv = original; }
  std::vector<MPOINT> ChangedPixels() const { return Changed(face.yuyv, original, face.w, face.h); }
};

// The face moved by (-dx, -dy): picture content and contour, the uncovered part grey.
inline Face Moved(const Face &face, MLong dx, MLong dy) {
  Face moved = face;
  for (MLong y = 0; y < face.h; ++y)
    for (MLong x = 0; x < face.w; x += 2) {
      MByte *d = moved.yuyv.data() + y * 2 * face.w + 2 * x;
      const MLong sx = x + dx, sy = y + dy;
      if (sx >= 0 && sy >= 0 && sx + 1 < face.w && sy < face.h)
        std::memcpy(d, face.yuyv.data() + sy * 2 * face.w + 2 * sx, 4);
      else
        d[0] = d[2] = 120, d[1] = d[3] = 128;
    }
  for (int i = 0; i < 95; ++i) moved.contour[2 * i] -= dx, moved.contour[2 * i + 1] -= dy;
  return moved;
}

// A colour template: its .ini key points and its picture (binary PPM beside the PNG), kept as blue,
// green, red, format 0x33.
struct ColourModel {
  std::vector<MByte> bgr;
  std::vector<MPOINT> keys;
  AfmModel model{};
};

inline bool LoadColourTemplate(const std::string &dir, const std::string &name, ColourModel *m) {
  std::ifstream ini(dir + "/" + name + ".ini");
  std::string line;
  while (std::getline(ini, line))
    if (line.rfind("KeyPoint", 0) == 0)
      for (size_t p = line.find('('); p != std::string::npos; p = line.find('(', p + 1)) {
        MPOINT k;
        if (std::sscanf(line.c_str() + p, "(%d,%d)", &k.x, &k.y) == 2) m->keys.push_back(k);
      }
  std::ifstream in(dir + "/" + name + ".ppm", std::ios::binary);
  std::string magic;
  MLong w = 0, h = 0;
  int maxv = 0;
  if (!(in >> magic >> w >> h >> maxv) || magic != "P6" || maxv != 255) return false;
  in.get();
  m->bgr.resize((size_t)w * h * 3);
  if (!in.read(reinterpret_cast<char *>(m->bgr.data()), (std::streamsize)m->bgr.size())) return false;
  for (size_t i = 0; i < m->bgr.size(); i += 3) std::swap(m->bgr[i], m->bgr[i + 2]);
  m->model.image.u32PixelArrayFormat = AFM_FMT_BGR24;
  m->model.image.i32Width = w;
  m->model.image.i32Height = h;
  m->model.image.ppu8Plane[0] = m->bgr.data();
  m->model.image.pi32Pitch[0] = 3 * w;
  m->model.pKeyPoints = m->keys.data();
  m->model.lKeyPointNum = (MLong)m->keys.size();
  return true;
}

// Affine map of three points onto three points, in double precision (the tests' own reference).
struct Affine2 {
  double a, b, c, d, e, f;
  static Affine2 From(const MPOINT *p, const MPOINT *q) {
    const double x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y, x2 = p[2].x, y2 = p[2].y;
    const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    auto solve = [&](double u0, double u1, double u2, double *ca, double *cb, double *cc) {
      *ca = ((u1 - u0) * (y2 - y0) - (u2 - u0) * (y1 - y0)) / det;
      *cb = ((x1 - x0) * (u2 - u0) - (x2 - x0) * (u1 - u0)) / det;
      *cc = u0 - *ca * x0 - *cb * y0;
    };
    Affine2 m{};
    solve(q[0].x, q[1].x, q[2].x, &m.a, &m.b, &m.c);
    solve(q[0].y, q[1].y, q[2].y, &m.d, &m.e, &m.f);
    return m;
  }
  void Map(double x, double y, double *X, double *Y) const {
    *X = a * x + b * y + c;
    *Y = d * x + e * y + f;
  }
};

}  // namespace afmtest
