// The warp's pixel walks against per-pixel references written out from their arithmetic: the
// bubble, the slim-face row processors (every layout, orientation and row parity), the expression
// warp of a box, the turning of points and rectangles, and the box blur of every pixel layout.
//
// The references are deliberately plain: one pixel at a time, layouts told apart by a switch, no
// shared code with the engine beyond the fixed-point primitives and tables. Sample indexes that
// would leave the rectangle are held at its edge, as the engine does.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "iyg_internal.h"
#include "warp_fixture.h"

using namespace warpfix;

namespace {

MLong M15(MLong a, MLong b) { return (MLong)(((int64_t)a * b) >> 15); }
int Clamp(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

bool IsChunky(MDWord f) { return f == ASVL_PAF_YUYV || f == ASVL_PAF_YVYU; }
bool Is420(MDWord f) { return f == ASVL_PAF_I420 || f == ASVL_PAF_YV12 || f == ASVL_PAF_NV12; }
bool IsPlanar(MDWord f) { return f == ASVL_PAF_I420 || f == ASVL_PAF_YV12 || f == ASVL_PAF_I422H; }

// Bilinear luma of the Part's formula between columns X, X + 1 and rows R0, R1.
int RefLerp(const Image &s, int X, int fx, int R0, int R1, int fy) {
  const int X0 = Clamp(X, s.w - 1), X1 = Clamp(X + 1, s.w - 1);
  R0 = Clamp(R0, s.h - 1);
  R1 = Clamp(R1, s.h - 1);
  const int a = s.Luma(X0, R0), b = s.Luma(X1, R0), c = s.Luma(X0, R1), d = s.Luma(X1, R1);
  const int top = (a << 15) + fx * (b - a), bottom = (c << 15) + fx * (d - c);
  return (int)((top + (((int64_t)(bottom - top) * fy) >> 15)) >> 15);
}

uint8_t *ChunkyRow(Image &m, int y) { return m.off.ppu8Plane[0] + (size_t)y * m.off.pi32Pitch[0]; }

// Planar and line-pair chroma: copies the sample covering source pixel (X, Y) to the sample of
// destination pixel x in destination chroma row cr.
void RefCopySample(const Image &s, int X, int Y, Image &d, int x, int cr) {
  X = Clamp(X, s.w - 1);
  Y = Clamp(Y, s.h - 1);
  const int sr = Is420(s.fmt) ? Y >> 1 : Y;
  if (IsPlanar(s.fmt)) {
    d.off.ppu8Plane[1][(size_t)cr * d.off.pi32Pitch[1] + x / 2] = s.off.ppu8Plane[1][(size_t)sr * s.off.pi32Pitch[1] + X / 2];
    d.off.ppu8Plane[2][(size_t)cr * d.off.pi32Pitch[2] + x / 2] = s.off.ppu8Plane[2][(size_t)sr * s.off.pi32Pitch[2] + X / 2];
  } else {
    for (int k = 0; k < 2; ++k)
      d.off.ppu8Plane[1][(size_t)cr * d.off.pi32Pitch[1] + (x & ~1) + k] =
          s.off.ppu8Plane[1][(size_t)sr * s.off.pi32Pitch[1] + (X & ~1) + k];
  }
}

// Chroma of destination pixel (x, row): 4:2:0 layouts into the chroma row holding the row, the
// others into the row and the next one.
void RefPlaneChroma(const Image &s, int X, int Y, Image &d, int x, int row) {
  if (Is420(d.fmt)) {
    RefCopySample(s, X, Y, d, x, row >> 1);
  } else {
    RefCopySample(s, X, Y, d, x, row);
    if (row + 1 < d.h) RefCopySample(s, X, Y, d, x, row + 1);
  }
}

struct Grid {
  MLong stepX, stepY, invX, invY;
};
Grid GridOf(int W, int H) {
  Grid g;
  g.stepX = 65536 / W + 1;
  g.stepY = 65536 / H + 1;
  g.invX = IYG_Inverse(g.stepX);
  g.invY = IYG_Inverse(g.stepY);
  return g;
}

// Mirror of a column position about the centre of a W-pixel row: (W - 1) - position.
void Mirror(int W, int X, int f, int *Xm, int *fm) {
  const MLong q = ((MLong)(W - 1) << 15) - (((MLong)X << 15) + f);
  *Xm = q >> 15;
  *fm = q & 0x7FFF;
}

// ---- the bubble ----

void RefBubble(const Image &s, Image &d, MLong p) {
  const int W = s.w, H = s.h;
  const Grid g = GridOf(W, H);
  for (int row = 0; row < H; ++row) {
    const MLong y = -32768 + row * g.stepY;
    MLong xq = g.stepX >> 1;
    if (M15(y, y) + M15(xq, xq) >= 32768) continue;
    for (int x = W / 2; x < W - 1; ++x, xq += g.stepX) {
      const MLong r2 = M15(y, y) + M15(xq, xq);
      if (r2 > 32767) break;
      const MLong sc = (32768 - p) + M15(r2, p);
      const MLong sx = M15(sc, xq) - (g.stepX >> 1), sy = M15(sc, y) + 32768;
      const MLong u = M15(sx, g.invX), v = M15(sy, g.invY);
      const int X = W / 2 + (u >> 15), fx = u & 0x7FFF, Y = v >> 15, fy = v & 0x7FFF;
      int Xm, fm;
      Mirror(W, X, fx, &Xm, &fm);
      const int targets[2][3] = {{x, X, fx}, {W - 1 - x, Xm, fm}};
      for (const auto &t : targets) {
        const int tx = t[0], tX = t[1];
        *d.LumaPtr(tx, row) = (uint8_t)RefLerp(s, tX, t[2], Y, Y + 1, fy);
        if (IsChunky(s.fmt)) {
          // The two chroma bytes after the lumas of X and X + 1, each to the byte of its kind.
          if (!(tx & 1)) continue;
          const int cX = Clamp(tX, W - 2);
          const uint8_t *sr = ChunkyRow(const_cast<Image &>(s), Clamp(Y, H - 1));
          uint8_t *dr = ChunkyRow(d, row);
          const uint8_t first = sr[2 * cX + 1], second = sr[2 * cX + 3];
          dr[2 * tx - 1] = (cX % 2 == 0) ? first : second;
          dr[2 * tx + 1] = (cX % 2 == 0) ? second : first;
        } else if (row & 1) {
          RefPlaneChroma(s, tX, Y, d, tx, row);
        }
      }
    }
  }
}

// ---- the slim face ----

void RefSlim(Image &m, MLong px, MLong py, int orient) {
  const int W = m.w, H = m.h;
  const Grid g = GridOf(W, H);
  const MLong ax = orient == 1 ? px : (M15(px, g.invX) >> 3);
  const MLong ay = orient == 1 ? (M15(py, g.invY) >> 3) : py;
  MLong y = g.stepY;
  for (int row = H / 2; row < H - 1; ++row, y += g.stepY) {
    const MLong y2 = M15(y, y), ya = M15(ay, y), unit = M15(g.invX, g.stepX);
    const bool chroma = IsChunky(m.fmt) ? row % 2 == 0 : row % 2 == 1;
    const int up = H - 1 - row;
    MLong xq = g.stepX, off = 0;
    for (int x = W / 2; x < W - 1; ++x, xq += g.stepX, off += unit) {
      const MLong r2 = y2 + M15(xq, xq);
      if (r2 >= 32768) break;
      const MLong t = 32768 - r2, mq = M15(t, xq);
      // Four pixels: (x, row), its mirror, and both in row H - 1 - row, each with its source
      // column, rows, row weight and the row its chroma is read from.
      struct Px4 {
        int x, row, X, fx, R0, R1, fy;
      } out[4];
      if (orient == 1) {
        const MLong cLow = M15(M15((y >> 1) + 19661, ax), g.invX);
        const MLong cHigh = M15(M15(((-y) >> 1) + 19661, ax), g.invX);
        const MLong vBase = ya + M15(y - g.stepY, g.invY);
        const MLong u = M15(mq, cLow) + off, v = vBase - M15(r2, ya);
        const int X = W / 2 + (u >> 15), fx = u & 0x7FFF, Y = H / 2 + (v >> 15), fy = v & 0x7FFF;
        const MLong u2 = M15(mq, cHigh) + off;
        const int X2 = W / 2 + (u2 >> 15), fx2 = u2 & 0x7FFF, Y2 = (H - H / 2) + ((-v) >> 15);
        int Xm, fm, X2m, f2m;
        Mirror(W, X, fx, &Xm, &fm);
        Mirror(W, X2, fx2, &X2m, &f2m);
        out[0] = {x, row, X, fx, Y, Y + 1, fy};
        out[1] = {W - 1 - x, row, Xm, fm, Y, Y + 1, fy};
        out[2] = {x, up, X2, fx2, Y2, Y2 - 1, fy};
        out[3] = {W - 1 - x, up, X2m, f2m, Y2, Y2 - 1, fy};
      } else {
        const MLong vBase = M15(y - g.stepY, g.invY), yb = M15(ya, g.invY);
        const MLong u = M15(mq, ax) + off;
        const MLong vA = vBase + M15((xq >> 1) + 19661, M15(t, yb)), vB = vA - M15(mq, yb);
        const MLong vx = orient == 2 ? vA : vB, vm = orient == 2 ? vB : vA;
        const int X = W / 2 + (u >> 15), fx = u & 0x7FFF;
        int Xm, fm;
        Mirror(W, X, fx, &Xm, &fm);
        const int Yx = H / 2 + (vx >> 15), Ym = H / 2 + (vm >> 15);
        const int Ux = (H - 1 - H / 2) + ((-vx) >> 15), Um = (H - 1 - H / 2) + ((-vm) >> 15);
        out[0] = {x, row, X, fx, Yx, Yx + 1, (int)(vx & 0x7FFF)};
        out[1] = {W - 1 - x, row, Xm, fm, Ym, Ym + 1, (int)(vm & 0x7FFF)};
        out[2] = {x, up, X, fx, Ux, Ux + 1, (int)((-vx) & 0x7FFF)};
        out[3] = {W - 1 - x, up, Xm, fm, Um, Um + 1, (int)((-vm) & 0x7FFF)};
      }
      for (const Px4 &o : out) {
        *m.LumaPtr(o.x, o.row) = (uint8_t)RefLerp(m, o.X, o.fx, o.R0, o.R1, o.fy);
        if (!chroma) continue;
        if (IsChunky(m.fmt)) {
          if (o.x % 2 == 0) continue;
          const int pair = Clamp(o.X, W - 1) / 2;
          const uint8_t *sr = ChunkyRow(m, Clamp(o.R0, H - 1));
          const uint8_t U = sr[4 * pair + 1], V = sr[4 * pair + 3];
          for (int r = o.row; r <= o.row + 1 && r < H; ++r) {
            ChunkyRow(m, r)[2 * o.x - 1] = U;
            ChunkyRow(m, r)[2 * o.x + 1] = V;
          }
        } else {
          RefPlaneChroma(m, o.X, o.R0, m, o.x, o.row);
        }
      }
    }
  }
}

Yuv444 Noise(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Yuv444 s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s.y[s.At(x, y)] = (uint8_t)(rng() % 256);
      s.u[s.At(x & ~1, y & ~1)] = (uint8_t)(rng() % 256);
      s.v[s.At(x & ~1, y & ~1)] = (uint8_t)(rng() % 256);
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s.u[s.At(x, y)] = s.u[s.At(x & ~1, y & ~1)];
      s.v[s.At(x, y)] = s.v[s.At(x & ~1, y & ~1)];
    }
  return s;
}

// A smooth synthetic face (the fixture's) cut to w x h around its eyes or its chin, so that the
// walks move real edges, plus noise in the luma so that every sample position matters.
const Contour &TestContour() {
  static const Contour c = PlaceContour(96, 120, 288, 360);
  return c;
}

// The cut is centred on contour point `at`.
Yuv444 FaceCut(int w, int h, int at, unsigned seed) {
  static const Yuv444 face = DrawFace(480, 600, TestContour());
  const int x0 = TestContour().p[at].x - w / 2, y0 = TestContour().p[at].y - h / 2;
  std::mt19937 rng(seed);
  Yuv444 s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t a = face.At(Clamp(x0 + x, face.w - 1), Clamp(y0 + y, face.h - 1));
      s.y[s.At(x, y)] = (uint8_t)Clamp(face.y[a] + (int)(rng() % 9) - 4, 255);
      s.u[s.At(x, y)] = face.u[face.At(Clamp((x0 + x) & ~1, face.w - 1), Clamp((y0 + y) & ~1, face.h - 1))];
      s.v[s.At(x, y)] = face.v[face.At(Clamp((x0 + x) & ~1, face.w - 1), Clamp((y0 + y) & ~1, face.h - 1))];
    }
  return s;
}

const MDWord kLayouts[] = {ASVL_PAF_YUYV, ASVL_PAF_YVYU, ASVL_PAF_I420, ASVL_PAF_YV12,
                           ASVL_PAF_I422H, ASVL_PAF_NV12, ASVL_PAF_LPI422H};

// The first byte at which two buffers of the same size differ, or -1.
long FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return (long)i;
  return -1;
}

int CountDiff(const Image &a, const Image &b) {
  int n = 0;
  for (size_t i = 0; i < a.buf.size(); ++i) n += a.buf[i] != b.buf[i];
  return n;
}

}  // namespace

TEST(WarpWalks, BubbleMatchesTheReferenceOnEveryLayout) {
  struct Size {
    int w, h;
  } sizes[] = {{40, 24}, {64, 36}, {28, 28}, {12, 8}, {200, 84}};
  for (const Size &z : sizes)
    for (MDWord fmt : kLayouts)
      for (MLong intensity : {0, 37, 100}) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " layout " << std::hex << fmt << std::dec
                                        << " intensity " << intensity);
        const Yuv444 pic = FaceCut(z.w, z.h, 42, (unsigned)(z.w + intensity));
        const Image src = Pack(pic, fmt);
        Image dst = src, ref = src;
        for (uint8_t &b : dst.buf) b = 7;
        for (uint8_t &b : ref.buf) b = 7;
        IygDistortion dc{};
        iygInitBubble(intensity, &dc);
        ASSERT_EQ(dc.px, intensity * 98304 / 1000);
        ASSERT_EQ(iygCallForModel(nullptr, &dc, &src.off, &dst.off, 2, IYG_MODEL_BUBBLE, intensity, fmt), MOK);
        RefBubble(src, ref, dc.px);
        ASSERT_EQ(CountDiff(dst, ref), 0);
        // Columns 0 and W - 1 are never written; everything written lies in the ellipse.
        for (int y = 0; y < z.h; ++y) {
          EXPECT_EQ(dst.Luma(0, y), 7);
          EXPECT_EQ(dst.Luma(z.w - 1, y), 7);
        }
      }
}

TEST(WarpWalks, BubbleMagnifiesAndKeepsAMirroredPictureMirrored) {
  // A mirror-symmetric picture stays mirror-symmetric (the mirror is column W - 1 - x), and with
  // the strength at 0 the written pixels keep (nearly) their own values.
  const int W = 48, H = 32;
  Yuv444 pic = FaceCut(W, H, 42, 3);
  for (int y = 0; y < H; ++y)
    for (int x = W / 2; x < W; ++x) pic.y[pic.At(x, y)] = pic.y[pic.At(W - 1 - x, y)];
  const Image src = Pack(pic, ASVL_PAF_YUYV);
  for (MLong intensity : {0, 100}) {
    Image dst = src;
    IygDistortion dc{};
    iygInitBubble(intensity, &dc);
    ASSERT_EQ(iygCallForModel(nullptr, &dc, &src.off, &dst.off, 2, IYG_MODEL_BUBBLE, intensity, ASVL_PAF_YUYV), MOK);
    int moved = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W / 2; ++x) {
        ASSERT_EQ(dst.Luma(x, y), dst.Luma(W - 1 - x, y)) << x << "," << y;
        moved += std::abs(dst.Luma(x, y) - src.Luma(x, y)) > 1;
      }
    if (intensity == 0)
      EXPECT_EQ(moved, 0);
    else
      EXPECT_GT(moved, W * H / 8);
  }
}

TEST(WarpWalks, SlimFaceMatchesTheReferenceOnEveryLayoutAndTurn) {
  struct Size {
    int w, h;
  } sizes[] = {{64, 48}, {40, 40}, {36, 50}, {16, 10}};
  for (const Size &z : sizes)
    for (MDWord fmt : kLayouts)
      for (MLong orient : {1, 2, 3})
        for (MLong intensity : {0, 60, 100}) {
          SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " layout " << std::hex << fmt << std::dec
                                          << " orient " << orient << " intensity " << intensity);
          const Yuv444 pic = FaceCut(z.w, z.h, 9, (unsigned)(z.h * 7 + orient));
          Image img = Pack(pic, fmt), ref = img;
          IygDistortion dc{};
          dc.lOrient = orient;
          iygInitSharpChin(intensity, &dc);
          const MLong f = (intensity << 15) / 125;
          ASSERT_EQ(dc.px, orient == 1 ? f >> 1 : f);
          ASSERT_EQ(dc.py, orient == 1 ? f : f >> 1);
          // In place, as the engine runs it.
          ASSERT_EQ(iygCallForModel(nullptr, &dc, &img.off, nullptr, 1, IYG_MODEL_SHARP_CHIN, intensity, fmt), MOK);
          RefSlim(ref, dc.px, dc.py, (int)orient);
          ASSERT_EQ(CountDiff(img, ref), 0);
        }
}

TEST(WarpWalks, SlimFaceNarrowsTheLowerHalf) {
  // Upright: a bright vertical bar right of the centre is pulled in towards the centre line in the
  // lower half (its sampled position lies further out); the upper half moves less.
  const int W = 80, H = 80;
  Yuv444 pic(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      pic.y[pic.At(x, y)] = (uint8_t)((x >= 56 && x < 60) || (x >= 20 && x < 24) ? 230 : 40);
      pic.u[pic.At(x, y)] = pic.v[pic.At(x, y)] = 128;
    }
  Image img = Pack(pic, ASVL_PAF_YUYV);
  IygDistortion dc{};
  dc.lOrient = 1;
  iygInitSharpChin(100, &dc);
  ASSERT_EQ(iygCallForModel(nullptr, &dc, &img.off, nullptr, 2, IYG_MODEL_SHARP_CHIN, 100, ASVL_PAF_YUYV), MOK);
  auto barCentre = [&](int y, int from, int to) {
    double sum = 0, wsum = 0;
    for (int x = from; x < to; ++x) {
      const double v = std::max(0, img.Luma(x, y) - 40);
      sum += v * x;
      wsum += v;
    }
    return wsum > 0 ? sum / wsum : 0;
  };
  const double mid = barCentre(H / 2 + 4, 40, 80), low = barCentre(H * 3 / 4, 40, 80);
  const double high = barCentre(H / 4, 40, 80);
  EXPECT_LT(mid, 57.0);
  EXPECT_LT(low, 57.0);
  EXPECT_GT(high, low);
  // The left bar mirrors the right one.
  EXPECT_NEAR(barCentre(H * 3 / 4, 0, 40), W - 1 - low, 0.01);
}

TEST(WarpWalks, SlimFaceProgressCanStopTheWalk) {
  IygDistortion dc{};
  dc.lOrient = 1;
  dc.stepX = dc.stepY = 65536 / 64 + 1;
  dc.invStepX = dc.invStepY = IYG_Inverse(dc.stepX);
  iygInitSharpChin(100, &dc);
  struct Log {
    std::vector<MLong> values;
    int stopAt;
  };
  auto cb = [](MLong v, MLong, MPVoid user) -> MLong {
    Log *log = (Log *)user;
    log->values.push_back(v);
    return (int)log->values.size() >= log->stopAt;
  };
  // Rows 32 .. 62: after every fourth row, values low + (high - low) (2 row - H) / H.
  Image img = Pack(Noise(64, 64, 5), ASVL_PAF_YUYV);
  Log all{{}, 1000};
  EXPECT_EQ(iygDistortSlimface_YUVChunky(nullptr, &dc, img.buf.data(), 64, 64, 128, nullptr, 0, 1, 0, cb, &all,
                                         (1000u << 16) | 200u),
            MOK);
  ASSERT_EQ(all.values.size(), 7u);
  for (size_t i = 0; i < all.values.size(); ++i) {
    const int row = 32 + 4 * (int)i + 3;
    EXPECT_EQ(all.values[i], 200 + 800 * (2 * row - 64) / 64) << i;
  }
  Image img2 = Pack(Noise(64, 64, 5), ASVL_PAF_YUYV);
  Log two{{}, 2};
  EXPECT_EQ(iygDistortSlimface_YUVChunky(nullptr, &dc, img2.buf.data(), 64, 64, 128, nullptr, 0, 1, 0, cb, &two,
                                         (1000u << 16) | 200u),
            MERR_CANCELLED);
  EXPECT_EQ(two.values.size(), 2u);
  EXPECT_NE(img2.buf, img.buf) << "the rows done before the stop stay written";
  Image low = Pack(Noise(64, 14, 5), ASVL_PAF_YUYV);
  Log none{{}, 1};
  EXPECT_EQ(iygDistortSlimface_YUVChunky(nullptr, &dc, low.buf.data(), 64, 14, 128, nullptr, 0, 1, 0, cb, &none, 0),
            MOK);
  EXPECT_TRUE(none.values.empty()) << "a region lower than 16 rows never reports";
}

// ---- the expression warp of one box ----

namespace {

struct RefPoint {
  MLong sx, sy, dx, dy, mx, my;
};
struct RefLine {
  MLong s0x, s0y, d0x, d0y, d1x, d1y, ux, uy, nx, ny, mx, my, px, py;
};

MLong RefWeightD2(int64_t d2) {
  if (d2 >= 32768 && d2 < 4194304) return inverseTable[d2 >> 12];
  return IYG_Inverse((MLong)d2);
}
MLong RefWeight(MLong dx, MLong dy) {
  const int64_t a = dx >> 5, b = dy >> 5;
  return RefWeightD2(((a * a) >> 15) + ((b * b) >> 15) + 128);
}

// One position of the box (Q15) mapped to its source position.
void RefMap(const std::vector<RefPoint> &pts, const std::vector<RefLine> &lines, int w, int h, MLong x, MLong y,
            MLong *ox, MLong *oy) {
  int64_t W = 0, Sx = 0, Sy = 0;
  for (const RefPoint &p : pts) {
    const MLong wt = RefWeight(x - p.dx, y - p.dy);
    W += wt;
    Sx += (int64_t)p.mx * wt;
    Sy += (int64_t)p.my * wt;
  }
  for (const RefLine &l : lines) {
    const MLong ex = x - l.d0x, ey = y - l.d0y;
    const MLong u = (MLong)(((int64_t)l.uy * (ey >> 15) + (int64_t)l.ux * (ex >> 15)) >> 4);
    const MLong s = l.ny * (ey >> 15) + l.nx * (ex >> 15);
    MLong wt;
    if (u < 0)
      wt = RefWeight(x - l.d0x, y - l.d0y);
    else if (u > 32768)
      wt = RefWeight(l.d1x - x, l.d1y - y);
    else
      wt = RefWeightD2(((int64_t)(s >> 5) * (s >> 5) >> 15) + 128);
    const int64_t mxq = l.s0x + (int64_t)u * l.px + (((int64_t)l.mx * s) >> 15);
    const int64_t myq = l.s0y + (int64_t)u * l.py + (((int64_t)l.my * s) >> 15);
    Sx += ((mxq - x) >> 15) * wt;
    Sy += ((myq - y) >> 15) * wt;
    W += wt;
  }
  int64_t B = 2052;
  const MLong dist[4] = {x >> 15, (((MLong)w << 15) - x) >> 15, y >> 15, (((MLong)h << 15) - y) >> 15};
  for (MLong d : dist)
    if (d <= 255) B += weightTable[d];
  // The sums of a small box fit 32 bits, where the quotient is the plain Q15 division.
  EXPECT_LT(std::llabs(Sx), (int64_t)1 << 30);
  EXPECT_LT(B + W, (int64_t)1 << 30);
  *ox = x + IYG_Divide((MLong)Sx, (MLong)(B + W));
  *oy = y + IYG_Divide((MLong)Sy, (MLong)(B + W));
}

void RefSampleRow(const Image &s, Image &d, int y, int x0, int x1, const std::vector<MLong> &pos) {
  for (int x = x0; x < x1; ++x) {
    const MLong sx = pos[2 * (x - x0)], sy = pos[2 * (x - x0) + 1];
    const int i = sx >> 15, j = sy >> 15;
    *d.LumaPtr(x, y) = (uint8_t)RefLerp(s, i, sx & 0x7FFF, j, j + 1, sy & 0x7FFF);
    if (x % 2 == 0) continue;  // chroma from the second pixel of each pair
    if (IsChunky(s.fmt)) {
      const int pair = Clamp(i, s.w - 1) / 2;
      const uint8_t *sr = ChunkyRow(const_cast<Image &>(s), Clamp(j, s.h - 1));
      ChunkyRow(d, y)[2 * x - 1] = sr[4 * pair + 1];
      ChunkyRow(d, y)[2 * x + 1] = sr[4 * pair + 3];
    } else if (!Is420(s.fmt)) {
      RefCopySample(s, i, j, d, x, y);
    } else if (y % 2 == 1) {
      RefCopySample(s, i, j, d, x, y / 2);
    }
  }
}

void RefWarpBox(const Image &s, Image &d, const std::vector<RefPoint> &pts, const std::vector<RefLine> &lines) {
  const int w = s.w, h = s.h, x0 = 2, x1 = (w - 3) & ~1;
  if (x1 <= x0) return;
  std::vector<MLong> prev, cur(2 * (x1 - x0 + 1)), mid(cur.size());
  for (int r = 3; r <= h - 3; r += 2) {
    for (int x = x0; x <= x1; x += 2) {
      RefMap(pts, lines, w, h, (MLong)x << 15, (MLong)r << 15, &cur[2 * (x - x0)], &cur[2 * (x - x0) + 1]);
      if (x > x0)
        for (int k = 0; k < 2; ++k) cur[2 * (x - 1 - x0) + k] = (cur[2 * (x - 2 - x0) + k] + cur[2 * (x - x0) + k]) >> 1;
    }
    if (!prev.empty()) {
      for (size_t k = 0; k < cur.size(); ++k) mid[k] = (prev[k] + cur[k]) >> 1;
      RefSampleRow(s, d, r - 1, x0, x1, mid);
    }
    RefSampleRow(s, d, r, x0, x1, cur);
    prev = cur;
  }
}

}  // namespace

TEST(WarpWalks, ExpressionBoxMatchesTheReferenceOnEveryLayout) {
  // A mouth box of the test face with the smile's two point pairs, and a cheek box with a line
  // pair and two point pairs, each on every layout.
  const Contour &c = TestContour();
  struct Case {
    int at, w, h;
    std::vector<MPOINT> ptSrc, ptDst;
    bool line;
  } cases[] = {
      {84, 120, 64, {{24, 30}, {96, 30}}, {{20, 26}, {100, 26}}, false},
      {5, 72, 80, {{12, 30}, {58, 30}}, {{12, 27}, {58, 27}}, true},
      {84, 7 + 1, 20, {{3, 10}}, {{1, 8}}, false},
      {84, 10, 9, {{5, 4}}, {{4, 3}}, true},
      // A wide box whose line pair's far end has many columns past it.
      {40, 160, 90, {{30, 60}, {130, 62}}, {{27, 55}, {133, 57}}, true},
      // More pairs than the map keeps row terms for: nine point pairs and a line pair.
      {5, 96, 70,
       {{10, 10}, {20, 15}, {30, 20}, {40, 25}, {50, 30}, {60, 35}, {70, 40}, {80, 45}, {85, 60}},
       {{11, 8}, {19, 13}, {31, 19}, {38, 24}, {52, 28}, {60, 32}, {71, 41}, {78, 44}, {84, 57}},
       true},
  };
  (void)c;
  std::vector<uint8_t> poolMem(1 << 20);
  for (const Case &k : cases)
    for (MDWord fmt : kLayouts) {
      SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " layout " << std::hex << fmt);
      MHandle mem = MMemMgrCreate(poolMem.data(), (MLong)poolMem.size());
      const Image src = Pack(FaceCut(k.w, k.h, k.at, 5), fmt);
      Image dst = src, ref = src;
      IygRegionBox box{0, 0, k.w, k.h, nullptr, nullptr, nullptr};
      std::vector<RefPoint> rp;
      std::vector<RefLine> rl;
      for (size_t i = 0; i < k.ptSrc.size(); ++i) {
        const MPOINT a = k.ptSrc[i], b = k.ptDst[i];
        ASSERT_EQ(iygAddPointPair(mem, &box.pPoints, a.x, a.y, b.x, b.y), MOK);
        rp.push_back({a.x << 15, a.y << 15, b.x << 15, b.y << 15, a.x - b.x, a.y - b.y});
      }
      if (k.line) {
        const MLong ls[4] = {k.w / 4, k.h / 2 + 3, 3 * k.w / 4, k.h / 2 + 3};
        const MLong ld[4] = {k.w / 4, k.h / 2 - 1, 3 * k.w / 4 + 1, k.h / 2 - 2};
        ASSERT_EQ(iygAddLinePair(mem, &box.pLines, ls, ld), MOK);
        RefLine l{};
        l.px = ls[2] - ls[0];
        l.py = ls[3] - ls[1];
        const MLong qx = ld[2] - ld[0], qy = ld[3] - ld[1];
        l.s0x = ls[0] << 15;
        l.s0y = ls[1] << 15;
        l.d0x = ld[0] << 15;
        l.d0y = ld[1] << 15;
        l.d1x = ld[2] << 15;
        l.d1y = ld[3] << 15;
        const MLong Ls = IYG_LENTH(l.px << 15, l.py << 15), Lq = IYG_LENTH(qx << 15, qy << 15);
        l.mx = IYG_Divide(-(l.py << 15), Ls);
        l.my = IYG_Divide(l.px << 15, Ls);
        const int64_t a = ((int64_t)qx << 15) >> 3, b = ((int64_t)qy << 15) >> 3;
        const MLong q2 = (MLong)(((b * b) >> 15) + ((a * a) >> 15));
        l.ux = IYG_Divide(qx << 15, q2) >> 2;
        l.uy = IYG_Divide(qy << 15, q2) >> 2;
        l.nx = IYG_Divide(-(qy << 15), Lq);
        l.ny = IYG_Divide(qx << 15, Lq);
        rl.push_back(l);
      }
      IygTransformContext ctx{};
      iygInitTransform(&ctx, &src.off, &dst.off, 0, 0);
      ASSERT_EQ(iygDoTransform(mem, &ctx, &box), MOK);
      RefWarpBox(src, ref, rp, rl);
      ASSERT_EQ(CountDiff(dst, ref), 0);
      if (k.w > 10) {
        EXPECT_GT(CountDiff(dst, src), k.w) << "the box moved";
      }
      for (IygPointPair *p = box.pPoints; p;) {
        IygPointPair *n = p->next;
        MMemFree(mem, p);
        p = n;
      }
      MMemFree(mem, box.pLines);
    }
}

TEST(WarpWalks, ExpressionBoxEdgesAndSmallBoxes) {
  // Columns 0, 1 and from x1 on, rows 0 .. 2 and past the last odd row <= h - 3 keep the
  // destination's pixels; a box 6 pixels wide is left alone.
  std::vector<uint8_t> poolMem(1 << 16);
  MHandle mem = MMemMgrCreate(poolMem.data(), (MLong)poolMem.size());
  for (int w : {6, 8, 40}) {
    const int h = 20;
    const Image src = Pack(Noise(w, h, 9), ASVL_PAF_I422H);
    Image dst = src;
    for (uint8_t &b : dst.buf) b = 3;
    IygRegionBox box{0, 0, w, h, nullptr, nullptr, nullptr};
    ASSERT_EQ(iygAddPointPair(mem, &box.pPoints, w / 2, 10, w / 2 - 2, 8), MOK);
    IygTransformContext ctx{};
    iygInitTransform(&ctx, &src.off, &dst.off, 0, 0);
    ASSERT_EQ(iygDoTransform(mem, &ctx, &box), MOK);
    const int x1 = (w - 3) & ~1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inside = x >= 2 && x < x1 && y >= 3 && y <= 17;
        EXPECT_EQ(dst.Luma(x, y) != 3, inside) << w << ": " << x << "," << y;
      }
    MMemFree(mem, box.pPoints);
  }
}

// ---- turning points and rectangles ----

TEST(WarpWalks, TurningFollowsTheSinglePrecisionRotation) {
  std::mt19937 rng(4);
  for (MLong angle : {90, 270, -90, -270, 0}) {
    for (int it = 0; it < 20; ++it) {
      const MLong W = 2 + (MLong)(rng() % 900), H = 2 + (MLong)(rng() % 900);
      const float rad = (float)angle * 0.017453292f;
      const float c = (float)std::cos((double)rad), s = (float)std::sin((double)rad);
      auto tx = [&](float x, float y) {
        volatile float a = x * c, b = y * s;
        return a - b;
      };
      auto ty = [&](float x, float y) {
        volatile float a = x * s, b = y * c;
        return a + b;
      };
      float mnx = 1e9f, mny = 1e9f, mxx = -1e9f, mxy = -1e9f;
      for (float cx : {0.0f, (float)W})
        for (float cy : {0.0f, (float)H}) {
          mnx = std::min(mnx, std::floor(tx(cx, cy)));
          mxx = std::max(mxx, std::floor(tx(cx, cy)));
          mny = std::min(mny, std::floor(ty(cx, cy)));
          mxy = std::max(mxy, std::floor(ty(cx, cy)));
        }
      MPOINT pts[6];
      for (MPOINT &p : pts) p = MPOINT{(MLong)(rng() % W), (MLong)(rng() % H)};
      MRECT rc{(MLong)(rng() % W), (MLong)(rng() % H), 0, 0};
      rc.right = rc.left + 1 + (MLong)(rng() % 40);
      rc.bottom = rc.top + 1 + (MLong)(rng() % 40);
      MPOINT got[6];
      std::copy(pts, pts + 6, got);
      MRECT gr = rc;
      MLong ow = -1, oh = -1;
      iygRotateFaceFeatures(W, H, &gr, 1, angle, got, 6, &ow, &oh);
      EXPECT_EQ(ow, (MLong)(mxx - mnx));
      EXPECT_EQ(oh, (MLong)(mxy - mny));
      auto turn = [&](MLong x, MLong y) {
        return MPOINT{(MLong)std::floor(tx((float)x, (float)y) + 0.5f) - (MLong)mnx,
                      (MLong)std::floor(ty((float)x, (float)y) + 0.5f) - (MLong)mny};
      };
      for (int i = 0; i < 6; ++i) {
        const MPOINT e = turn(pts[i].x, pts[i].y);
        EXPECT_EQ(got[i].x, e.x) << angle;
        EXPECT_EQ(got[i].y, e.y) << angle;
      }
      const MPOINT a = turn(rc.left, rc.top), b = turn(rc.right, rc.bottom);
      EXPECT_EQ(gr.left, std::min(a.x, b.x));
      EXPECT_EQ(gr.top, std::min(a.y, b.y));
      EXPECT_EQ(gr.right, std::max(a.x, b.x));
      EXPECT_EQ(gr.bottom, std::max(a.y, b.y));
    }
  }
}

// ---- box blur of every pixel layout ----

namespace {

// Brute force: every output channel is the window's sum times floor(2^23 / n), >> 23, in unsigned
// 32 bits, over the window clipped to the image.
std::vector<uint8_t> RefBoxBlur(const std::vector<uint8_t> &src, int w, int h, int pitch, MDWord fmt, int l, int u,
                                int r, int d) {
  std::vector<uint8_t> out = src;
  auto chan = [&](int x, int y, int c) -> int {
    const uint8_t *row = src.data() + (size_t)y * pitch;
    if (fmt == 0) return row[x];
    if (fmt == ASVL_PAF_RGB24_B8G8R8) return row[3 * x + c];
    return c == 0 ? row[2 * x] : row[4 * (x / 2) + (c == 1 ? 1 : 3)];
  };
  const int C = fmt == 0 ? 1 : 3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < C; ++c) {
        const int x0 = std::max(0, x - l), x1 = std::min(w - 1, x + r), y0 = std::max(0, y - u),
                  y1 = std::min(h - 1, y + d);
        uint32_t sum = 0;
        for (int yy = y0; yy <= y1; ++yy)
          for (int xx = x0; xx <= x1; ++xx) sum += (uint32_t)chan(xx, yy, c);
        const uint32_t n = (uint32_t)((x1 - x0 + 1) * (y1 - y0 + 1));
        const uint8_t v = (uint8_t)((sum * ((1u << 23) / n)) >> 23);
        uint8_t *row = out.data() + (size_t)y * pitch;
        if (fmt == 0)
          row[x] = v;
        else if (fmt == ASVL_PAF_RGB24_B8G8R8)
          row[3 * x + c] = v;
        else if (c == 0)
          row[2 * x] = v;
        else if (c == 1 + (x & 1))  // a pair's first chroma byte from its first pixel, the second from its second
          row[2 * x + 1] = v;
      }
  return out;
}

}  // namespace

TEST(WarpWalks, BoxBlurOfEveryPixelLayoutMatchesClippedWindows) {
  std::mt19937 rng(8);
  std::vector<uint8_t> poolMem(1 << 20);
  MHandle mem = MMemMgrCreate(poolMem.data(), (MLong)poolMem.size());
  for (MDWord fmt : {0u, (MDWord)ASVL_PAF_RGB24_B8G8R8, (MDWord)ASVL_PAF_YUYV, (MDWord)ASVL_PAF_YVYU})
    for (int it = 0; it < 6; ++it) {
      const int w = 2 * (1 + (int)(rng() % 20)), h = 1 + (int)(rng() % 30);
      const int bpp = fmt == 0 ? 1 : (fmt == ASVL_PAF_RGB24_B8G8R8 ? 3 : 2);
      const int pitch = w * bpp + (int)(rng() % 5);
      const int l = (int)(rng() % 4), r = (int)(rng() % 4) + (l == 0), u = (int)(rng() % 4), d = (int)(rng() % 3) + (u == 0);
      std::vector<uint8_t> src((size_t)pitch * h);
      for (uint8_t &b : src) b = (uint8_t)rng();
      const std::vector<uint8_t> want = RefBoxBlur(src, w, h, pitch, fmt, l, u, r, d);
      std::vector<uint8_t> out = src;
      ASSERT_EQ(adlBoxBlurA(mem, src.data(), w, h, pitch, fmt, out.data(), l, u, r, d), 1);
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, memcmp(out.data() + (size_t)y * pitch, want.data() + (size_t)y * pitch, (size_t)w * bpp))
            << std::hex << fmt << std::dec << " " << w << "x" << h << " row " << y;
      // In place gives the same.
      std::vector<uint8_t> in = src;
      ASSERT_EQ(adlBoxBlurA(mem, in.data(), w, h, pitch, fmt, in.data(), l, u, r, d), 1);
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, memcmp(in.data() + (size_t)y * pitch, want.data() + (size_t)y * pitch, (size_t)w * bpp));
    }
  // Other formats, and a YUYV row of an odd width, are refused.
  std::vector<uint8_t> img(64 * 8);
  EXPECT_EQ(adlBoxBlurA(mem, img.data(), 8, 8, 64, ASVL_PAF_NV12, img.data(), 1, 1, 1, 1), 0);
  EXPECT_EQ(adlBoxBlurA(mem, img.data(), 7, 8, 64, ASVL_PAF_YUYV, img.data(), 1, 1, 1, 1), 0);
}

// The row splits where the window starts dropping columns and where it stops taking new ones:
// windows wider than the row, exactly as wide, one narrower, and one side empty, in every layout
// and both in place and not.
TEST(WarpWalks, BoxBlurWindowsAroundTheRowWidth) {
  struct Case {
    int w, l, r;
  };
  const Case cases[] = {{2, 3, 4}, {2, 0, 1}, {2, 1, 0}, {4, 2, 1}, {4, 1, 2}, {4, 3, 3}, {6, 5, 0},
                        {6, 0, 5}, {6, 2, 2}, {8, 4, 3}, {8, 3, 4}, {10, 1, 7}, {10, 9, 9}, {12, 2, 3}};
  std::mt19937 rng(21);
  std::vector<uint8_t> poolMem(1 << 20);
  MHandle mem = MMemMgrCreate(poolMem.data(), (MLong)poolMem.size());
  for (MDWord fmt : {0u, (MDWord)ASVL_PAF_RGB24_B8G8R8, (MDWord)ASVL_PAF_YUYV})
    for (const Case &k : cases) {
      const int h = 5, u = 1, d = 2;
      const int bpp = fmt == 0 ? 1 : (fmt == ASVL_PAF_RGB24_B8G8R8 ? 3 : 2);
      const int pitch = k.w * bpp + 3;
      std::vector<uint8_t> src((size_t)pitch * h);
      for (uint8_t &b : src) b = (uint8_t)rng();
      const std::vector<uint8_t> want = RefBoxBlur(src, k.w, h, pitch, fmt, k.l, u, k.r, d);
      std::vector<uint8_t> out = src, in = src;
      ASSERT_EQ(adlBoxBlurA(mem, src.data(), k.w, h, pitch, fmt, out.data(), k.l, u, k.r, d), 1);
      ASSERT_EQ(adlBoxBlurA(mem, in.data(), k.w, h, pitch, fmt, in.data(), k.l, u, k.r, d), 1);
      for (int y = 0; y < h; ++y) {
        const size_t at = (size_t)y * pitch, n = (size_t)k.w * bpp;
        ASSERT_EQ(0, memcmp(out.data() + at, want.data() + at, n)) << fmt << " w " << k.w << " l " << k.l << " r " << k.r;
        ASSERT_EQ(0, memcmp(in.data() + at, want.data() + at, n)) << fmt << " w " << k.w << " l " << k.l << " r " << k.r;
      }
    }
}

// The 8-bit plane's rows past a vector's width: windows narrower and wider than the row, one side
// empty, the widest windows of the nose highlight's masks, on random bytes and on a full-white
// plane (the largest sums); both in place and not.
TEST(WarpWalks, GrayBoxBlurOfWideRows) {
  struct Case {
    int w, h, l, u, r, d;
  };
  const Case cases[] = {{37, 9, 12, 3, 12, 3}, {64, 6, 5, 2, 9, 1},   {131, 7, 20, 3, 20, 3}, {300, 5, 40, 2, 40, 2},
                        {17, 4, 16, 1, 16, 1}, {33, 5, 0, 1, 31, 1},  {33, 5, 31, 1, 0, 1},   {48, 12, 47, 6, 47, 6},
                        {49, 3, 8, 0, 7, 2},   {250, 90, 60, 60, 60, 60}};
  std::mt19937 rng(5);
  std::vector<uint8_t> poolMem(1 << 20);
  MHandle mem = MMemMgrCreate(poolMem.data(), (MLong)poolMem.size());
  for (const Case &k : cases)
    for (int white = 0; white < 2; ++white) {
      const int pitch = k.w + (int)(rng() % 7);
      std::vector<uint8_t> src((size_t)pitch * k.h);
      for (uint8_t &b : src) b = white ? 255 : (uint8_t)rng();
      const std::vector<uint8_t> want = RefBoxBlur(src, k.w, k.h, pitch, 0, k.l, k.u, k.r, k.d);
      std::vector<uint8_t> out = src, in = src;
      ASSERT_EQ(adlBoxBlurA(mem, src.data(), k.w, k.h, pitch, 0, out.data(), k.l, k.u, k.r, k.d), 1);
      ASSERT_EQ(adlBoxBlurA(mem, in.data(), k.w, k.h, pitch, 0, in.data(), k.l, k.u, k.r, k.d), 1);
      for (int y = 0; y < k.h; ++y) {
        const size_t at = (size_t)y * pitch;
        ASSERT_EQ(0, memcmp(out.data() + at, want.data() + at, (size_t)k.w)) << k.w << " wide, row " << y;
        ASSERT_EQ(0, memcmp(in.data() + at, want.data() + at, (size_t)k.w)) << k.w << " wide, row " << y;
      }
    }
}

// A tall window over a wide white plane: the row's running sum of column sums passes 2^31 (255 x
// 1,000 rows x 9,000 columns) while each window's sum stays small. The plane must blur as its grey
// copy in each channel of a 24-bit picture does (the same arithmetic over windows alone).
TEST(WarpWalks, GrayBoxBlurOfATallWindowOverAWideRow) {
  const int w = 9000, h = 1000, l = 2, u = 999, r = 2, d = 999;
  std::vector<uint8_t> grey((size_t)w * h, 255), rgb((size_t)w * h * 3, 255);
  for (int y = 0; y < h; y += 97) grey[(size_t)y * w + (y * 13) % w] = rgb[((size_t)y * w + (y * 13) % w) * 3] = 0;
  std::vector<uint8_t> poolMem(1 << 21);
  MHandle mem = MMemMgrCreate(poolMem.data(), (MLong)poolMem.size());
  std::vector<uint8_t> outGrey(grey.size()), outRgb(rgb.size());
  ASSERT_EQ(adlBoxBlurA(mem, grey.data(), w, h, w, 0, outGrey.data(), l, u, r, d), 1);
  ASSERT_EQ(adlBoxBlurA(mem, rgb.data(), w, h, w * 3, ASVL_PAF_RGB24_B8G8R8, outRgb.data(), l, u, r, d), 1);
  for (size_t i = 0; i < outGrey.size(); ++i) ASSERT_EQ(outGrey[i], outRgb[i * 3]) << "pixel " << i;
  MMemMgrDestroy(mem);
}

// The tuned twin of the slim face's YUYV rows against the portable walk, byte for byte: even and
// odd widths and heights (an odd width and the narrowest rows stay portable; an odd half width
// starts the groups one column later), a region at the bottom right corner of a wider picture (its
// last row ends the buffer), every orientation, weak slimming (samples on the rows being written,
// so in place some evaluations read pixels written before them in the same row), strong slimming
// and a negative strength (samples above and below the row), in place and into another picture.
TEST(WarpWalks, SlimFaceTunedRowsMatchThePortableWalk) {
  if (!iygSlimfaceTunedExists()) {
    GTEST_SKIP() << "no tuned twin on this processor";
  }
  struct Size {
    int w, h;
  } sizes[] = {{64, 48}, {66, 49}, {130, 97}, {200, 151}, {96, 200}, {17, 30}, {16, 16}, {14, 20}};
  int readsOfWrittenPixels = 0;
  for (const Size &z : sizes)
    for (MLong orient : {1, 2, 3})
      for (MLong intensity : {2, 12, 60, 100, -45})
        for (bool inPlace : {true, false}) {
          SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " orient " << orient << " intensity " << intensity
                                          << (inPlace ? " in place" : " into another picture"));
          // The region is the bottom right corner of a picture 5 pixels wider and 3 rows higher.
          const int pw = z.w + 5, ph = z.h + 3, pitch = 2 * pw;
          std::mt19937 rng((unsigned)(z.w * 131 + z.h * 7 + orient * 3 + intensity));
          std::vector<uint8_t> pic((size_t)pitch * ph);
          for (uint8_t &b : pic) b = (uint8_t)(rng() % 256);
          IygDistortion dc{};
          dc.lOrient = orient;
          dc.stepX = 65536 / z.w + 1;
          dc.stepY = 65536 / z.h + 1;
          dc.invStepX = IYG_Inverse(dc.stepX);
          dc.invStepY = IYG_Inverse(dc.stepY);
          iygInitSharpChin(intensity, &dc);
          const size_t corner = (size_t)(ph - z.h) * pitch + 2 * (pw - z.w);
          std::vector<uint8_t> outs[2];
          for (int tuned = 0; tuned < 2; ++tuned) {
            std::vector<uint8_t> src = pic, dst = pic;
            MByte *d = inPlace ? nullptr : dst.data() + corner;
            ASSERT_EQ(iygSlimfaceYUYVWith(&dc, src.data() + corner, z.w, z.h, pitch, d, pitch, orient, tuned), MOK);
            outs[tuned] = inPlace ? src : dst;
            if (!inPlace) {
              ASSERT_EQ(FirstDifference(src, pic), -1) << "the source stays as it was";
            }
          }
          ASSERT_EQ(FirstDifference(outs[1], outs[0]), -1);
          EXPECT_NE(outs[0], pic) << "the walk moved pixels";
          if (inPlace) {
            // The same walk reading an untouched copy: where the two differ, some evaluations
            // read pixels written before them.
            std::vector<uint8_t> src = pic, dst = pic;
            ASSERT_EQ(iygSlimfaceYUYVWith(&dc, src.data() + corner, z.w, z.h, pitch, dst.data() + corner, pitch,
                                          orient, 0),
                      MOK);
            readsOfWrittenPixels += dst != outs[0];
          }
        }
  EXPECT_GT(readsOfWrittenPixels, 20) << "the table has walks that read pixels they wrote";
}

// The tuned twin of the expression warp's row sampling against the portable row, byte for byte:
// positions anywhere in and around the box (rows and columns held at its edges, whole and
// fractional positions, the last column and the one before it), ranges from even and odd columns,
// shorter than a group and with a tail, into another picture and in place (which stays portable).
TEST(WarpWalks, ExpressionTunedSamplingMatchesThePortableRow) {
  if (!iygSampleRowTunedExists()) {
    GTEST_SKIP() << "no tuned twin on this processor";
  }
  struct Case {
    int w, h, y, x0, x1;
  } cases[] = {{40, 12, 3, 2, 36}, {64, 30, 29, 0, 64}, {18, 9, 0, 2, 11}, {34, 5, 4, 4, 4},
               {34, 7, 2, 1, 29}, {100, 3, 1, 2, 98}, {16, 16, 15, 8, 16}};
  for (const Case &c : cases)
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " row " << c.y << " columns " << c.x0 << ".." << c.x1
                                      << (inPlace ? " in place" : ""));
      const int pitch = 2 * c.w + 6;
      std::mt19937 rng((unsigned)(c.w * 31 + c.h + c.x0));
      std::vector<uint8_t> src((size_t)pitch * c.h), dst(src.size());
      for (uint8_t &b : src) b = (uint8_t)(rng() % 256);
      for (uint8_t &b : dst) b = (uint8_t)(rng() % 256);
      std::vector<MLong> pos(2 * (size_t)std::max(c.x1 - c.x0, 0) + 2);
      for (size_t k = 0; k + 1 < pos.size(); k += 2) {
        const MLong frac = (MLong)(rng() % 32768);
        switch (rng() % 4) {
          case 0:  // anywhere around the box
            pos[k] = (MLong)(rng() % (32768u * (c.w + 6))) - 3 * 32768;
            pos[k + 1] = (MLong)(rng() % (32768u * (c.h + 6))) - 3 * 32768;
            break;
          case 1:  // whole positions
            pos[k] = (MLong)(rng() % c.w) << 15;
            pos[k + 1] = (MLong)(rng() % c.h) << 15;
            break;
          case 2:  // the last column or the one before it, the last row
            pos[k] = ((MLong)(c.w - 1 - (int)(rng() % 2)) << 15) + frac;
            pos[k + 1] = ((MLong)(c.h - 1) << 15) + frac;
            break;
          default:  // near the column it is written to
            pos[k] = ((MLong)(c.x0 + (int)k / 2) << 15) + frac - 40000;
            pos[k + 1] = ((MLong)c.y << 15) + frac;
            break;
        }
      }
      std::vector<uint8_t> outs[2];
      for (int tuned = 0; tuned < 2; ++tuned) {
        std::vector<uint8_t> s = src, d = dst;
        MByte *to = inPlace ? s.data() : d.data();
        iygSampleRowYUYVWith(s.data(), c.w, c.h, pitch, to, pitch, c.y, c.x0, c.x1, pos.data(), tuned);
        outs[tuned] = inPlace ? s : d;
      }
      ASSERT_EQ(FirstDifference(outs[1], outs[0]), -1);
      if (c.x1 > c.x0) {
        EXPECT_NE(outs[0], inPlace ? src : dst) << "the row was written";
      }
    }
}
