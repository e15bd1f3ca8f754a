// Integral images and box smoothing, three-point placement, B-spline curves and point-driven
// deformation against plain references.
#include <gtest/gtest.h>

#include <cmath>

#include "afm_test_util.h"

using namespace afmtest;

namespace {

TEST(AfmIntegral, SumsAndSquareSums) {
  const MByte block[4] = {1, 2, 3, 4};
  MWord sum[9];
  MDWord sq[9];
  afmIntegral(block, 2, 16, sum, sq, 3, 2, 2);
  const MWord want[9] = {0, 0, 0, 0, 1, 3, 0, 4, 10};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(sum[i], want[i]);
  EXPECT_EQ(sq[8], 1u + 4 + 9 + 16);
  std::mt19937 rng(4);
  const int w = 17, h = 9, S = 20;
  std::vector<MByte> src(w * h);
  for (auto &v : src) v = (MByte)rng();
  std::vector<MWord> t(S * (h + 1));
  afmIntegral(src.data(), w, 16, t.data(), nullptr, S, w, h);
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) {
      uint32_t s = 0;
      for (int yy = 0; yy < y; ++yy)
        for (int xx = 0; xx < x; ++xx) s += src[yy * w + xx];
      ASSERT_EQ(t[y * S + x], (MWord)s);
    }
  const MByte neg[2] = {0xFF, 0xFE};  // -1, -2 signed
  MWord ts[6];
  afmIntegral(neg, 2, 272, ts, nullptr, 3, 2, 1);
  EXPECT_EQ(ts[3 + 2], (MWord)(-3));
}

// Zero-padded box mean, rounded as the smoothing rounds.
std::vector<MByte> BoxRef(const std::vector<MByte> &src, int w, int h, int n) {
  std::vector<MByte> out(w * h);
  int k = -1;
  for (int b = 0; b < 16; ++b)
    if (n == 1 << b) k = b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned s = 0;
      for (int yy = y - n / 2; yy < y - n / 2 + n; ++yy)
        for (int xx = x - n / 2; xx < x - n / 2 + n; ++xx)
          if (xx >= 0 && yy >= 0 && xx < w && yy < h) s += src[yy * w + xx];
      out[y * w + x] = (MByte)(k >= 0 ? s >> (2 * k) : (s + n * n / 2) / (n * n));
    }
  return out;
}

TEST(AfmIntegral, BoxSmoothingMatchesZeroPaddedMean) {
  Pool pool;
  const int w = 21, h = 14;
  std::mt19937 rng(8);
  std::vector<MByte> src(w * h);
  for (auto &v : src) v = (MByte)rng();
  for (int n : {1, 2, 3, 4, 5, 8, 13, 14}) {
    std::vector<MByte> out(w * h, 0);
    ASSERT_EQ(afmSmoothBlock(pool.handle, src.data(), w, 16, out.data(), w, 16, w, h, n), 0);
    EXPECT_EQ(out, BoxRef(src, w, h, n)) << n;
  }
  // In place, as the mask builders call it.
  std::vector<MByte> c(w * h, 100);
  ASSERT_EQ(afmSmoothBlock(pool.handle, c.data(), w, 16, c.data(), w, 16, w, h, 3), 0);
  EXPECT_EQ(c[5 * w + 5], 100);
  EXPECT_EQ(c[0], 44);  // a corner sees 4 of 9 samples
  // Windows of 0 or larger than the block write nothing.
  std::vector<MByte> keep = src;
  EXPECT_EQ(afmSmoothBlock(pool.handle, keep.data(), w, 16, keep.data(), w, 16, w, h, 0), 0);
  EXPECT_EQ(afmSmoothBlock(pool.handle, keep.data(), w, 16, keep.data(), w, 16, w, h, h + 1), 0);
  EXPECT_EQ(keep, src);
  Pool tiny(256);
  EXPECT_EQ(afmSmoothBlock(tiny.handle, keep.data(), w, 16, keep.data(), w, 16, w, h, 3), AFM_ERR_NO_MEMORY);
  EXPECT_EQ(keep, src);
}

// ---- Three-point deformation --------------------------------------------------------------------

TEST(AfmDeform3, AnchorsMapExactly) {
  std::mt19937 rng(6);
  for (int t = 0; t < 200; ++t) {
    MPOINT P[3], Q[3];
    for (int i = 0; i < 3; ++i) {
      P[i] = {(MLong)(rng() % 300), (MLong)(rng() % 300)};
      Q[i] = {(MLong)(rng() % 900) - 100, (MLong)(rng() % 900) - 100};
    }
    const long area = (long)(P[1].x - P[0].x) * (P[2].y - P[0].y) - (long)(P[2].x - P[0].x) * (P[1].y - P[0].y);
    if (std::labs(area) < 500) continue;
    // Half a pixel is added and the sum truncated toward zero, so a negative anchor comes out one
    // nearer to zero.
    for (int i = 0; i < 3; ++i) {
      MPOINT o;
      afmDeformPtByThreePts(&o, &P[i], P, Q);
      EXPECT_EQ(o.x, Q[i].x < 0 ? Q[i].x + 1 : Q[i].x) << t;
      EXPECT_EQ(o.y, Q[i].y < 0 ? Q[i].y + 1 : Q[i].y) << t;
    }
    // The midpoint of two anchors maps to the midpoint of their images.
    MPOINT mid = {(P[0].x + P[1].x) / 2, (P[0].y + P[1].y) / 2}, o;
    if ((P[0].x + P[1].x) % 2 == 0 && (P[0].y + P[1].y) % 2 == 0) {
      afmDeformPtByThreePts(&o, &mid, P, Q);
      EXPECT_NEAR(o.x, (Q[0].x + Q[1].x) / 2.0, 1.0);
      EXPECT_NEAR(o.y, (Q[0].y + Q[1].y) / 2.0, 1.0);
    }
  }
}

// A quarter-scale map: x' = x / 4 + 0.5, truncated toward zero (not rounded down).
TEST(AfmDeform3, PointRoundingAddsHalfAndTruncates) {
  const MPOINT P[3] = {{0, 0}, {4, 0}, {0, 4}}, Q[3] = {{0, 0}, {1, 0}, {0, 1}};
  const struct {
    MLong in, out;
  } cases[] = {{7, 2}, {6, 2}, {5, 1}, {1, 0}, {-1, 0}, {-2, 0}, {-3, 0}, {-5, 0}, {-6, -1}, {-7, -1}, {-9, -1}, {-10, -2}};
  for (const auto &c : cases) {
    MPOINT o, pt = {c.in, c.in};
    afmDeformPtByThreePts(&o, &pt, P, Q);
    EXPECT_EQ(o.x, c.out) << c.in;
    EXPECT_EQ(o.y, c.out) << c.in;
  }
}

TEST(AfmDeform3, MaskWarpIdentityAndMirror) {
  Pool pool;
  const int w = 40, h = 30;
  std::vector<MByte> src(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src[y * w + x] = (MByte)(x < 10 && y < 8 ? 250 : (x * 5 + y * 3) & 127);
  AfmAreaMask s = {src.data(), w, {0, 0, w, h}};
  MPOINT P[3] = {{0, 0}, {39, 0}, {0, 29}};
  AfmAreaMask out;
  ASSERT_EQ(afmCreateMaskByThreePts(pool.handle, &s, P, P, &out, 0, 7), 0);
  EXPECT_EQ(out.rt.left, 0);
  EXPECT_EQ(out.rt.right, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const MByte v = out.pData[y * out.lPitch + x];
      if (x < w - 1 && y < h - 1)
        ASSERT_EQ(v, src[y * w + x]) << x << "," << y;
      else
        ASSERT_EQ(v, 7);  // the last column and row are never sampled
    }
  afmAreaMaskRelease(pool.handle, &out);
  // Mirror: the top-left mark lands top-right, and the rectangle stays ordered.
  MPOINT Q[3] = {{139, 100}, {100, 100}, {139, 129}};
  ASSERT_EQ(afmCreateMaskByThreePts(pool.handle, &s, P, Q, &out, 0, 0), 0);
  EXPECT_LE(out.rt.left, out.rt.right);
  EXPECT_EQ(out.rt.left, 99);
  EXPECT_EQ(out.rt.right, 139);
  auto at = [&](int x, int y) { return out.pData[(y - out.rt.top) * out.lPitch + (x - out.rt.left)]; };
  EXPECT_EQ(at(135, 103), 250);
  EXPECT_NE(at(104, 103), 250);
  afmAreaMaskRelease(pool.handle, &out);
  // Forward splatting into a half-size target and the pre-shrink agree on a flat source.
  std::vector<MByte> flat(w * h, 180);
  AfmAreaMask f = {flat.data(), w, {0, 0, w, h}};
  MPOINT Qh[3] = {{0, 0}, {20, 0}, {0, 15}};
  for (MLong mode : {3, 4}) {
    AfmAreaMask t;
    MRECT r = {0, 0, 20, 15};
    ASSERT_EQ(afmAreaMaskCreate(pool.handle, &t, &r), 0);
    afmAreaMaskSet(&t, 0);
    ASSERT_EQ(afmDeformMaskByThreePts(pool.handle, &f, P, Qh, &t, nullptr, mode), 0);
    EXPECT_EQ(t.pData[5 * t.lPitch + 5], 180) << mode;
    afmAreaMaskRelease(pool.handle, &t);
  }
}

MLong averageOf(MLong a, MLong b) { return (a + b + 1) / 2; }

// The backward mask warp worked out the plain way: every target pixel mapped on its own (16.16
// coordinates stepped along the row), tested against the source's bounds, sampled with 64-bit
// products and combined through the function itself.
void PlainMaskWarp(const AfmAreaMask &src, const MPOINT *P, const MPOINT *Q, AfmAreaMask &dst, AfmFun combine) {
  float c[6] = {0, 0, 0, 0, 0, 0};
  _SetLeftMatrix(Q, P, c);
  int64_t f[6];
  for (int i = 0; i < 6; ++i) {
    const float v = !(c[i] == c[i]) ? 0.0f : std::min(std::max(c[i], -32768.0f), 32767.0f);
    f[i] = (int64_t)(MLong)(v * 65536.0f);
  }
  const MRECT &S = src.rt;
  for (MLong y = dst.rt.top; y < dst.rt.bottom; ++y) {
    int64_t sx = f[0] * dst.rt.left + f[1] * y + f[2], sy = f[3] * dst.rt.left + f[4] * y + f[5];
    for (MLong x = dst.rt.left; x < dst.rt.right; ++x, sx += f[0], sy += f[3]) {
      const int64_t ix = sx >> 16, iy = sy >> 16;
      if (ix < S.left || ix >= S.right - 1 || iy < S.top || iy >= S.bottom - 1) continue;
      const int64_t fx = sx & 0xFFFF, fy = sy & 0xFFFF;
      const MByte *p = src.pData + (iy - S.top) * src.lPitch + (ix - S.left);
      const int64_t t = p[0] + (((p[1] - p[0]) * fx) >> 16);
      const int64_t b = p[src.lPitch] + (((p[src.lPitch + 1] - p[src.lPitch]) * fx) >> 16);
      const MLong v = (MLong)(t + (((b - t) * fy) >> 16));
      MByte &o = dst.pData[(y - dst.rt.top) * dst.lPitch + (x - dst.rt.left)];
      o = combine ? (MByte)std::max<MLong>(0, std::min<MLong>(255, combine(o, v))) : (MByte)v;
    }
  }
}

// The backward mask warp gives the plain per-pixel result for maps that enlarge, shrink, turn,
// mirror, shear and reach past the source on any side or miss it, with every way of combining
// with the target (replace, larger, less, a caller's function), on odd sizes and offset rectangles.
TEST(AfmDeform3, MaskWarpMatchesThePlainPerPixelMap) {
  std::mt19937 rng(11);
  const int sw = 37, sh = 23, spitch = 41;
  std::vector<MByte> px(spitch * sh);
  for (auto &v : px) v = (MByte)(rng() % 256);
  const MRECT srcRects[2] = {{0, 0, sw, sh}, {5, 3, 5 + sw, 3 + sh}};
  const MPOINT Ps[3] = {{2, 2}, {30, 4}, {3, 20}};
  const MPOINT maps[][3] = {
      {{2, 2}, {30, 4}, {3, 20}},        // identity
      {{10, 10}, {95, 16}, {13, 64}},    // enlarged three times
      {{1, 1}, {10, 2}, {2, 7}},         // shrunk
      {{40, 5}, {44, 33}, {23, 6}},      // turned a quarter
      {{60, 8}, {32, 10}, {59, 26}},     // mirrored
      {{-12, -9}, {16, -7}, {-11, 9}},   // hanging past the top left
      {{5, 5}, {33, 20}, {6, 23}},       // sheared
      {{500, 500}, {528, 502}, {501, 518}},  // far from every target
  };
  const AfmFun combines[4] = {nullptr, afmfunMax, afmfunSub, averageOf};
  const MRECT targets[3] = {{0, 0, 71, 53}, {-7, -5, 48, 33}, {13, 2, 14, 61}};
  int written = 0;
  for (const MRECT &sr : srcRects)
    for (const auto &Q : maps)
      for (const AfmFun fn : combines)
        for (const MRECT &tr : targets) {
          MPOINT P[3];
          for (int i = 0; i < 3; ++i) P[i] = MPOINT{Ps[i].x + sr.left, Ps[i].y + sr.top};
          const AfmAreaMask src = {px.data(), spitch, sr};
          const MLong tw = tr.right - tr.left, th = tr.bottom - tr.top, tp = tw + 3;
          std::vector<MByte> a(tp * th), b(tp * th);
          for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = (MByte)(i * 37 % 251);
          AfmAreaMask got = {a.data(), tp, tr}, want = {b.data(), tp, tr};
          afmDeformByThreePts_Arm(&src, P, Q, &got, fn);
          PlainMaskWarp(src, P, Q, want, fn);
          for (MLong y = 0; y < th; ++y)
            for (MLong x = 0; x < tw; ++x) {
              ASSERT_EQ(a[y * tp + x], b[y * tp + x]) << "map " << (&Q - maps) << " target " << (&tr - targets)
                                                      << " at " << x << "," << y;
              written += a[y * tp + x] != (MByte)((y * tp + x) * 37 % 251);
            }
        }
  EXPECT_GT(written, 20000);
}

// The tuned runs write the bytes of the portable ones: sources of odd and even widths, with and
// without slack in the pitch, at offsets on either side of the origin (each source buffer ends
// with its last pixel, so a read past it is caught under the address checks); maps that enlarge,
// shrink, turn, mirror, shear, shift by fractions and hang past the source; targets from one pixel
// wide to runs of many groups with every remainder; every way of joining.
TEST(AfmDeform3, TunedRunsMatchThePortableRuns) {
  if (!afmDeformRunTunedExists()) GTEST_SKIP() << "no tuned runs on this processor";
  struct Source {
    int w, h, pitch, left, top;
  };
  const Source sources[] = {{9, 7, 9, 0, 0}, {37, 23, 41, 5, 3}, {64, 40, 64, -6, -9}, {129, 75, 133, 2, -1}};
  struct Map {
    const char *name;
    MPOINT Q[3];  // where the source's points (1, 1), (w - 2, 1), (1, h - 2) go, in eighths of the size
  };
  const Map maps[] = {
      {"identity", {{0, 0}, {8, 0}, {0, 8}}},     {"enlarged", {{-3, -2}, {21, -1}, {-2, 23}}},
      {"shrunk", {{1, 1}, {4, 2}, {2, 5}}},       {"turned", {{9, 0}, {9, 8}, {1, 0}}},
      {"mirrored", {{8, 1}, {0, 1}, {8, 9}}},     {"sheared", {{0, 0}, {8, 3}, {2, 8}}},
      {"hanging", {{-5, -4}, {3, -3}, {-4, 4}}},  {"fractions", {{1, 2}, {12, 3}, {1, 13}}},
  };
  const int widths[] = {1, 7, 8, 9, 15, 16, 17, 23, 100, 257};
  const AfmFun joins[4] = {nullptr, afmfunMax, afmfunSub, averageOf};
  std::mt19937 rng(29);
  long grouped = 0;
  for (const Source &sc : sources) {
    std::vector<MByte> px((size_t)sc.pitch * (sc.h - 1) + sc.w);
    for (auto &v : px) v = (MByte)rng();
    const AfmAreaMask src = {px.data(), sc.pitch, {sc.left, sc.top, sc.left + sc.w, sc.top + sc.h}};
    const MPOINT P[3] = {{sc.left + 1, sc.top + 1}, {sc.left + sc.w - 2, sc.top + 1}, {sc.left + 1, sc.top + sc.h - 2}};
    for (const Map &mp : maps) {
      MPOINT Q[3];
      for (int i = 0; i < 3; ++i) Q[i] = MPOINT{mp.Q[i].x * sc.w / 8 + 3, mp.Q[i].y * sc.h / 8 + 2};
      for (const int tw : widths)
        for (const AfmFun fn : joins) {
          const MRECT tr = {-4, -3, -4 + tw, 3 * sc.h};
          const MLong th = tr.bottom - tr.top, tp = tw + 5;
          std::vector<MByte> a((size_t)tp * th);
          for (auto &v : a) v = (MByte)rng();
          std::vector<MByte> b = a, before = a;
          AfmAreaMask portable = {a.data(), tp, tr}, tuned = {b.data(), tp, tr};
          afmDeformByThreePtsWith(&src, P, Q, &portable, fn, 0);
          afmDeformByThreePtsWith(&src, P, Q, &tuned, fn, 1);
          for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(b[i], a[i]) << sc.w << "x" << sc.h << " " << mp.name << " width " << tw << " join "
                                  << (&fn - joins) << " at " << i % tp << "," << i / tp;
          if (tw >= 8 && fn != averageOf)
            for (size_t i = 0; i < a.size(); ++i) grouped += a[i] != before[i];
        }
    }
  }
  EXPECT_GT(grouped, 100000) << "the runs were written";
}

// Forward splatting sets every target pixel with a weight sum of at least 1: a source pixel that lands
// at 255/256 of a target pixel in both directions gives its top-left neighbour the weight 1 * 1, the
// only weight that pixel gets, and so its value.
TEST(AfmDeform3, SplattingKeepsAPixelOfWeightOne) {
  Pool pool;
  std::vector<MByte> src(8 * 8, 200);
  src[0] = 77;
  AfmAreaMask s = {src.data(), 8, {0, 0, 8, 8}};
  // x maps to 255/256 (x + 1), y likewise.
  const MPOINT P[3] = {{-1, -1}, {255, -1}, {-1, 255}}, Q[3] = {{0, 0}, {255, 0}, {0, 255}};
  AfmAreaMask t;
  MRECT r = {0, 0, 7, 7};
  ASSERT_EQ(afmAreaMaskCreate(pool.handle, &t, &r), 0);
  afmAreaMaskSet(&t, 9);
  ASSERT_EQ(afmDeformMaskByThreePts(pool.handle, &s, P, Q, &t, nullptr, 4), 0);
  EXPECT_EQ(t.pData[0], 77);
  // Its right neighbour takes 255 parts of the same pixel and 1 x 2 parts of the next one.
  EXPECT_EQ(t.pData[1], (255 * 77 + 2 * 200) / 257);
  afmAreaMaskRelease(pool.handle, &t);
}

TEST(AfmDeform3, ImagePlacementClipsAtTheLeft) {
  Pool pool;
  Bgr src = SmoothPicture(30, 20);
  ASVLOFFSCREEN img = src.img();
  MRECT sr = {0, 0, 30, 20};
  MPOINT P[3] = {{0, 0}, {29, 0}, {0, 19}}, Q[3] = {{-10, 5}, {19, 5}, {-10, 24}};
  ASVLOFFSCREEN out;
  MRECT orr;
  ASSERT_EQ(afmCreateImgByThreePts(pool.handle, &img, &sr, P, Q, &out, &orr, 255, 0), 0);
  EXPECT_EQ(orr.left, 0);
  EXPECT_EQ(out.i32Width, orr.right);
  EXPECT_EQ(orr.right, 20);
  EXPECT_EQ(orr.top, 5);
  // Result pixel (5, 10), image pixel (5, 15), is source pixel (15, 10).
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out.ppu8Plane[0][10 * out.pi32Pitch[0] + 3 * 5 + c], src.px(15, 10)[c]);
  afmImgRelease(pool.handle, &out);
  // Differing formats are refused.
  ASVLOFFSCREEN g;
  ASSERT_EQ(afmImgCreate(pool.handle, &g, AFM_IFMT_GRAY1, 4, 4), 0);
  EXPECT_EQ(afmDeformImgByThreePts(pool.handle, &img, 0, 0, P, Q, &g, 0, 0, nullptr, 0), AFM_ERR_FORMAT);
  afmImgRelease(pool.handle, &g);
}

// ---- B-spline curves -----------------------------------------------------------------------------

TEST(AfmBSpline, CurvesPassThroughTheirKeyPoints) {
  Pool pool;
  std::mt19937 rng(9);
  for (int n : {2, 3, 4, 7}) {
    for (int t = 0; t < 20; ++t) {
      std::vector<MPOINT> pts(n);
      for (auto &p : pts) p = {(MLong)(rng() % 400), (MLong)(rng() % 400)};
      AfmCurve c;
      ASSERT_EQ(CreateBSpline(pool.handle, pts.data(), n, &c), 0);
      // Every key point appears, in order, and consecutive samples stay close.
      MLong k = 0;
      for (MLong i = 0; i < c.lNum && k < n; ++i)
        if (c.pPts[i].x == pts[k].x && c.pPts[i].y == pts[k].y) ++k;
      EXPECT_EQ(k, n);
      EXPECT_EQ(c.pPts[0].x, pts[0].x);
      EXPECT_EQ(c.pPts[c.lNum - 1].y, pts[n - 1].y);
      afmReleaseCurve(pool.handle, &c);
      EXPECT_EQ(c.pPts, nullptr);
    }
  }
}

TEST(AfmBSpline, SampleCountsAndStraightLines) {
  Pool pool;
  AfmCurve c;
  MPOINT three[3] = {{0, 0}, {4, 0}, {8, 0}};
  ASSERT_EQ(CreateBSpline(pool.handle, three, 3, &c), 0);
  ASSERT_EQ(c.lNum, 4);
  EXPECT_EQ(c.pPts[1].x, 4);
  EXPECT_EQ(c.pPts[2].x, 4);
  EXPECT_EQ(c.pPts[3].x, 8);
  afmReleaseCurve(pool.handle, &c);
  MPOINT two[2] = {{10, 10}, {50, 30}};
  ASSERT_EQ(CreateBSpline(pool.handle, two, 2, &c), 0);
  EXPECT_EQ(c.lNum, 11);
  for (MLong i = 0; i < c.lNum; ++i) {
    const double expectY = 10 + (c.pPts[i].x - 10) * 0.5;
    EXPECT_NEAR(c.pPts[i].y, expectY, 1.01);
  }
  afmReleaseCurve(pool.handle, &c);
  AfmCurve empty = {nullptr, 5};
  afmReleaseCurve(pool.handle, &empty);
  EXPECT_EQ(empty.lNum, 0);
  // Coincident key points do not divide by zero.
  MPOINT same[3] = {{5, 5}, {5, 5}, {9, 9}};
  ASSERT_EQ(CreateBSpline(pool.handle, same, 3, &c), 0);
  afmReleaseCurve(pool.handle, &c);
  Pool tiny(64);
  EXPECT_EQ(CreateBSpline(tiny.handle, two, 2, &c), AFM_ERR_NO_MEMORY);
}

// ---- Point-driven deformation ------------------------------------------------------------------

TEST(AfmMls, IdentityAndTranslation) {
  Pool pool;
  const int w = 24, h = 18;
  std::vector<MByte> src(w * h);
  for (int i = 0; i < w * h; ++i) src[i] = (MByte)(i * 7);
  ASVLOFFSCREEN s{};
  s.u32PixelArrayFormat = AFM_IFMT_GRAY1;
  s.i32Width = w;
  s.i32Height = h;
  s.ppu8Plane[0] = src.data();
  s.pi32Pitch[0] = w;
  MPOINT ctrl[4] = {{2, 2}, {20, 3}, {4, 15}, {18, 14}};
  for (MLong mode : {0, 1, 2}) {
    ASVLOFFSCREEN out;
    MPOINT pos;
    ASSERT_EQ(afmDeformation(pool.handle, &s, &out, &pos, ctrl, ctrl, 4, 1, mode), 0);
    EXPECT_EQ(pos.x, -1);
    EXPECT_EQ(pos.y, -1);
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x)
        ASSERT_NEAR(out.ppu8Plane[0][(y + 1) * out.pi32Pitch[0] + x + 1], src[y * w + x], 1) << mode;
    afmImgRelease(pool.handle, &out);
    MPOINT moved[4];
    for (int i = 0; i < 4; ++i) moved[i] = {ctrl[i].x + 30, ctrl[i].y + 11};
    ASSERT_EQ(afmDeformation(pool.handle, &s, &out, &pos, ctrl, moved, 4, 1, mode), 0);
    EXPECT_NEAR(pos.x, 29, 1);  // the translated border minus one, truncated
    EXPECT_NEAR(pos.y, 10, 1);
    EXPECT_EQ(out.ppu8Plane[0][(ctrl[1].y + 11 - pos.y) * out.pi32Pitch[0] + ctrl[1].x + 30 - pos.x],
              src[ctrl[1].y * w + ctrl[1].x]);
    EXPECT_NEAR(out.ppu8Plane[0][(8 + 11 - pos.y) * out.pi32Pitch[0] + 9 + 30 - pos.x], src[8 * w + 9], 1);
    afmImgRelease(pool.handle, &out);
  }
  s.u32PixelArrayFormat = AFM_IFMT_YUYV;
  ASVLOFFSCREEN out;
  MPOINT pos;
  EXPECT_EQ(afmDeformation(pool.handle, &s, &out, &pos, ctrl, ctrl, 4, 1, 0), AFM_ERR_FORMAT);
}

}  // namespace
