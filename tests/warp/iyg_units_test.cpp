// Face warp building blocks: fixed-point math and tables, image helpers, edge sharpening, the
// radial walks and the expression warp's boxes.
#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "iyg_internal.h"
#include "warp_fixture.h"

using namespace warpfix;

// ---- Fixed-point math ----

TEST(WarpMath, InverseAndDivide) {
  EXPECT_EQ(IYG_Inverse(0), 0x7FFFFFFF);
  EXPECT_EQ(IYG_Inverse(32768), 32768);
  EXPECT_EQ(IYG_Inverse(-32768), -32768);
  EXPECT_EQ(IYG_Inverse(128), 8388608);  // the weight of a pixel on a destination point
  for (MLong x : {8, 100, 1000, 4097, 32767, 65536, 1 << 20, 12345678, 0x7FFFFFFF}) {
    const double want = 1073741824.0 / x;
    EXPECT_NEAR(IYG_Inverse(x), want, want * 2e-3 + 1) << x;
    EXPECT_NEAR(IYG_Inverse(-x), -want, want * 2e-3 + 1) << x;
  }
  const struct {
    MLong a, b;
  } q[] = {{100 << 15, 100 << 15}, {-5 << 15, 3 << 15}, {1 << 20, 700}, {1 << 28, 1 << 26}, {12345, -(1 << 25)}};
  for (const auto &c : q) {
    const double want = (double)c.a * 32768.0 / c.b;
    EXPECT_NEAR(IYG_Divide(c.a, c.b), want, fabs(want) * 3e-3 + 2) << c.a << "/" << c.b;
  }
  EXPECT_EQ(IYG_Divide(123, 0), (MLong)(((MInt64)123 * 0x7FFFFFFF) >> 15));  // no trap on zero
}

// The expression warp divides both offsets of a point by one total weight through one reciprocal:
// the same quotients as two divisions, on both sides of the 24-bit divisor (where the dividend
// loses its low byte too), for negative and odd dividends.
TEST(WarpMath, PairOfDivisionsByOneDivisor) {
  const MLong divisors[] = {1, 2052, 32767, 32768, 65535, (1 << 24) - 1, 1 << 24, (1 << 24) + 255, 0x3FFFFFFF};
  const MLong dividends[] = {0, 1, -1, 255, -255, 257, -(1 << 20) - 77, (1 << 29) + 12345, -0x3FFFFFFF, 0x3FFFFFFF};
  for (MLong b : divisors)
    for (MLong a0 : dividends)
      for (MLong a1 : {a0 ^ 0x155, -a0, 0x1FF}) {
        MLong q0 = -7, q1 = -7;
        iygDividePair(a0, a1, b, &q0, &q1);
        EXPECT_EQ(q0, IYG_Divide(a0, b)) << a0 << "/" << b;
        EXPECT_EQ(q1, IYG_Divide(a1, b)) << a1 << "/" << b;
      }
}

TEST(WarpMath, SquareRootOfAQuarterAndLength) {
  EXPECT_EQ(IYG_SQRT(0, 100), 5u);
  EXPECT_EQ(IYG_SQRT(0, 16), 2u);
  EXPECT_EQ(IYG_SQRT(0, 15), 1u);
  EXPECT_EQ(IYG_SQRT(1u << 30, 0), 0x7FFFFFFFu);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 2000; ++i) {
    const MUInt64 v = rng() >> (2 + i % 62);
    MUInt64 r = (MUInt64)sqrtl((long double)v);
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    ASSERT_EQ(IYG_SQRT((MDWord)(v >> 32), (MDWord)v), (MDWord)(r / 2)) << v;
  }
  EXPECT_EQ(IYG_LENTH(3, 4), 4);
  EXPECT_EQ(IYG_LENTH(-6, 8), 10);
  EXPECT_EQ(IYG_LENTH(0, 0), 0);
  EXPECT_EQ(IYG_LENTH(30 << 15, -(40 << 15)), 50 << 15);
}

TEST(WarpMath, Tables) {
  EXPECT_EQ(__iyg_rcp_tab[0], 16384);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(__iyg_rcp_tab[i], (1 << 17) / (8 + i));
  EXPECT_EQ(inverseTable[0], 0);
  for (int i : {1, 2, 3, 7, 8, 100, 1023}) EXPECT_EQ(inverseTable[i], (MLong)lround(262144.0 / i)) << i;
  // The border weights pass through their anchor values and never rise.
  const struct {
    int d;
    MLong w;
  } anchors[] = {{0, 7894647}, {1, 5368196}, {2, 3273090}, {3, 2064375}, {4, 1383174},
                 {7, 556407},  {16, 120951}, {63, 7800},    {254, 5},      {255, 0}};
  for (const auto &a : anchors) EXPECT_EQ(weightTable[a.d], a.w) << a.d;
  for (int i = 1; i < 256; ++i) EXPECT_LE(weightTable[i], weightTable[i - 1]) << i;
  // Between the anchors it falls roughly as the inverse square of (distance + 1).
  for (int d : {10, 30, 50}) {
    const double c = (double)weightTable[d] * (d + 1) * (d + 1);
    EXPECT_GT(c, 25e6);
    EXPECT_LT(c, 40e6);
  }
}

// ---- Image helpers ----

TEST(WarpImage, LightTable) {
  MByte t[256];
  CalcLightTable(-60, 0, t);
  for (int i = 0; i <= 60; ++i) EXPECT_EQ(t[i], 0) << i;
  EXPECT_EQ(t[61], 1);
  EXPECT_EQ(t[255], 195);
  CalcLightTable(80, 0, t);
  EXPECT_EQ(t[0], 80);
  EXPECT_EQ(t[175], 255);
  EXPECT_EQ(t[250], 255);
  CalcLightTable(0, 100, t);  // contrast doubles the distance from 128
  EXPECT_EQ(t[128], 128);
  EXPECT_EQ(t[138], 148);
}

namespace {

std::vector<MByte> BruteBox(const std::vector<MByte> &src, int w, int h, int pitch, int l, int u, int r, int d) {
  std::vector<MByte> out(src);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      MDWord sum = 0, n = 0;
      for (int yy = std::max(0, y - u); yy <= std::min(h - 1, y + d); ++yy)
        for (int xx = std::max(0, x - l); xx <= std::min(w - 1, x + r); ++xx, ++n) sum += src[yy * pitch + xx];
      out[y * pitch + x] = (MByte)((sum * ((1u << 23) / n)) >> 23);
    }
  return out;
}

}  // namespace

TEST(WarpImage, BoxBlurMatchesClippedWindowsInPlaceOrNot) {
  std::mt19937 rng(3);
  const int w = 23, h = 17, pitch = 24;
  std::vector<MByte> src(pitch * h);
  for (MByte &b : src) b = (MByte)(rng() & 255);
  const int ext[][4] = {{1, 1, 1, 1}, {2, 1, 0, 3}, {0, 2, 3, 0}, {5, 5, 5, 5}, {30, 1, 30, 1}};
  std::vector<MByte> pool(1 << 16);
  MHandle mem = MMemMgrCreate(pool.data(), (MLong)pool.size());
  for (const auto &e : ext) {
    const std::vector<MByte> want = BruteBox(src, w, h, pitch, e[0], e[1], e[2], e[3]);
    std::vector<MByte> dst(pitch * h, 0);
    ASSERT_EQ(adlBoxBlurA(mem, src.data(), w, h, pitch, 0, dst.data(), e[0], e[1], e[2], e[3]), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(dst[y * pitch + x], want[y * pitch + x]) << x << "," << y;
    std::vector<MByte> inplace(src);
    ASSERT_EQ(adlBoxBlurA(mem, inplace.data(), w, h, pitch, 0, inplace.data(), e[0], e[1], e[2], e[3]), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(inplace[y * pitch + x], want[y * pitch + x]) << x << "," << y;
  }
  std::vector<MByte> dst(pitch * h, 9);
  EXPECT_EQ(adlBoxBlurA(mem, src.data(), w, h, pitch, 0, dst.data(), 0, 1, 0, 1), 0);  // no width
  EXPECT_EQ(adlBoxBlurA(mem, src.data(), w, h, pitch, 0, dst.data(), -1, 1, 1, 1), 0);
  EXPECT_EQ(adlBoxBlurA(mem, nullptr, w, h, pitch, 0, dst.data(), 1, 1, 1, 1), 0);
  std::vector<MByte> tiny(64);
  MHandle small = MMemMgrCreate(tiny.data(), (MLong)tiny.size());
  EXPECT_EQ(adlBoxBlurA(small, src.data(), w, h, pitch, 0, dst.data(), 1, 1, 1, 1), 0);  // out of memory
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](MByte b) { return b == 9; }));
}

TEST(WarpImage, GaussianBlurEdges) {
  std::vector<MByte> pool(1 << 16);
  MHandle mem = MMemMgrCreate(pool.data(), (MLong)pool.size());
  // Radius 3: three passes of 3 x 3 windows; a corner pixel's first pass averages 4 pixels.
  std::vector<MByte> src(8 * 8, 0), dst(8 * 8, 0);
  src[0] = 200;
  std::vector<MByte> once = BruteBox(src, 8, 8, 8, 1, 1, 1, 1);
  EXPECT_EQ(once[0], 50);
  std::vector<MByte> thrice = BruteBox(BruteBox(once, 8, 8, 8, 1, 1, 1, 1), 8, 8, 8, 1, 1, 1, 1);
  ASSERT_EQ(adlGaussianBlurA(mem, src.data(), 8, 8, 8, 0, dst.data(), 3), 1);
  EXPECT_EQ(dst, thrice);
  // Width 4 with radius 4 (extent 2): refused, output untouched.
  std::vector<MByte> d4(4 * 4, 7), s4(4 * 4, 100);
  EXPECT_EQ(adlGaussianBlurA(mem, s4.data(), 4, 4, 4, 0, d4.data(), 4), 0);
  EXPECT_TRUE(std::all_of(d4.begin(), d4.end(), [](MByte b) { return b == 7; }));
  // Radius below 2 copies.
  EXPECT_EQ(adlGaussianBlurA(mem, s4.data(), 4, 4, 4, 0, d4.data(), 1), 1);
  EXPECT_EQ(d4, s4);
}

TEST(WarpImage, PolygonFill) {
  MByte mask[12 * 12];
  MLong scratch[8];
  auto fill = [&](std::initializer_list<MPOINT> pts, MRECT rc, MByte thr = 255) {
    std::vector<MPOINT> p(pts);
    asfPolyFill(mask, 12, &rc, p.data(), (MLong)p.size(), scratch, 255, thr);
  };
  // A square: rows top..bottom - 1, spans left..right - 1.
  memset(mask, 0, sizeof mask);
  fill({{2, 2}, {8, 2}, {8, 6}, {2, 6}}, {0, 0, 12, 12});
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(mask[y * 12 + x], (y >= 3 && y <= 6 && x >= 2 && x < 8) ? 255 : 0) << x << "," << y;
  // A diamond: its top and bottom vertices lie on scan rows and count once (no stray spans).
  memset(mask, 0, sizeof mask);
  fill({{6, 1}, {10, 5}, {6, 9}, {2, 5}}, {0, 0, 12, 12});
  EXPECT_EQ(mask[1 * 12 + 6], 0);
  EXPECT_EQ(mask[5 * 12 + 2], 255);
  EXPECT_EQ(mask[5 * 12 + 9], 255);
  EXPECT_EQ(mask[5 * 12 + 10], 0);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(mask[9 * 12 + x], 0) << x;  // the bottom vertex: an empty span
  for (int x = 0; x < 12; ++x) EXPECT_EQ(mask[8 * 12 + x], x >= 5 && x < 7 ? 255 : 0) << x;
  // The rectangle clips; bytes at or above the threshold are kept.
  memset(mask, 0, sizeof mask);
  mask[4 * 12 + 4] = 200;
  fill({{0, 0}, {12, 0}, {12, 12}, {0, 12}}, {3, 3, 6, 6}, 150);
  EXPECT_EQ(mask[4 * 12 + 4], 200);
  EXPECT_EQ(mask[4 * 12 + 5], 255);
  EXPECT_EQ(mask[4 * 12 + 6], 0);
  MRECT bb;
  const MPOINT tri[3] = {{5, 9}, {-2, 4}, {7, 1}};
  asfPolyBBox(tri, 3, &bb);
  EXPECT_EQ(bb.left, -2);
  EXPECT_EQ(bb.top, 1);
  EXPECT_EQ(bb.right, 7);
  EXPECT_EQ(bb.bottom, 9);
}

// ---- Edge sharpening ----

TEST(WarpSharpen, FlatCopiedEdgesSharpenedBorderKept) {
  const int w = 16, h = 12;
  auto run = [&](const std::function<int(int, int)> &lum, MDWord fmt) {
    Yuv444 s(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        s.y[s.At(x, y)] = (uint8_t)lum(x, y);
        s.u[s.At(x, y)] = 90;
        s.v[s.At(x, y)] = 160;
      }
    Image src = Pack(s, fmt), dst = Pack(s, fmt);
    std::fill(dst.buf.begin(), dst.buf.end(), 1);
    if (fmt == ASVL_PAF_YUYV)
      iygSharpenEdge_YUYV(src.buf.data(), w, h, src.off.pi32Pitch[0], dst.buf.data(), dst.off.pi32Pitch[0], 0.5f);
    else if (fmt == ASVL_PAF_YVYU)
      iygSharpenEdge_YVYU(src.buf.data(), w, h, src.off.pi32Pitch[0], dst.buf.data(), dst.off.pi32Pitch[0], 0.5f);
    else
      iygSharpenEdge_YUVPlanar(src.buf.data(), w, h, w, dst.buf.data(), w, 0.5f);
    return dst;
  };
  for (MDWord fmt : {ASVL_PAF_YUYV, ASVL_PAF_YVYU, ASVL_PAF_I420}) {
    Image flat = run([](int, int) { return 120; }, fmt);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(flat.Luma(x, y), 120);
    if (fmt != ASVL_PAF_I420) {
      uint8_t u, v;
      flat.Chroma(6, 6, &u, &v);
      EXPECT_EQ(u, 1);  // chroma of the destination is never written
    }
    // One bright pixel at (8, 6) on a flat field: its neighbours differ by the step.
    for (int step : {5, 6}) {
      Image out = run([&](int x, int y) { return (x == 9 && y == 6) ? 100 + step : 100; }, fmt);
      // Pixel (8, 6) sees left 100 and right 100 + step.
      if (step == 5)
        EXPECT_EQ(out.Luma(8, 6), 100) << fmt;
      else
        EXPECT_NE(out.Luma(8, 6), 100) << fmt;
    }
    // 4 along the row and 2 along the column: 4 | 2 = 6 counts as an edge.
    Image mixed = run([](int x, int y) { return 100 + (x == 9 && y == 6 ? 4 : 0) + (x == 8 && y == 7 ? 2 : 0); }, fmt);
    EXPECT_NE(mixed.Luma(8, 6), 100);
    // Clamped at both ends; the four-pixel border is copied even across an edge.
    Image bars = run([](int x, int) { return (x / 2) % 2 ? 250 : 5; }, fmt);
    int lo = 0, hi = 0;
    for (int y = 4; y < h - 4; ++y)
      for (int x = 4; x < w - 4; ++x) {
        lo += bars.Luma(x, y) == 0;
        hi += bars.Luma(x, y) == 255;
      }
    EXPECT_GT(lo, 0);
    EXPECT_GT(hi, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (y < 4 || y >= h - 4 || x < 4 || x >= w - 4) {
          ASSERT_EQ(bars.Luma(x, y), (x / 2) % 2 ? 250 : 5);
        }
  }
}

// ---- Radial distortion ----

TEST(WarpDistort, RegionStep) {
  IygDistortion dc{};
  dc.rcFace = MRECT{100, 100, 200, 220};
  MRECT rects[3] = {};
  MLong count = 0;
  iygGetDistortRegion(400, 400, 50, 0, &dc, rects, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(dc.lRegionFlag, 1);
  // Widened by an eighth on each side, extended by an eighth up and a sixth down, lifted by a
  // tenth of the height, aligned.
  EXPECT_EQ(rects[0].left, 88);
  EXPECT_EQ(rects[0].top, 100);
  EXPECT_EQ(rects[0].right, 88 + 124);
  EXPECT_EQ(rects[0].bottom, 100 + 152);
  // Widen 0 (eye enlargement): only the lift; a region reaching past the image is clipped first.
  dc.rcFace = MRECT{-20, 300, 100, 450};
  iygGetDistortRegion(400, 400, 0, 0, &dc, rects, &count);
  EXPECT_EQ(rects[0].left, 0);
  EXPECT_EQ(rects[0].top, 310);
  EXPECT_EQ(rects[0].right, 100);
  EXPECT_EQ(rects[0].bottom, 310 + 88);  // cut at the image's bottom, aligned
}

TEST(WarpDistort, EyeRectangles) {
  MRECT r;
  const MPOINT p{0, 0}, q{100, 0};
  iygCalcBubbleRect_i(&p, &q, &r);
  EXPECT_EQ(r.right - r.left, 120);  // 1.2 times the distance
  EXPECT_EQ(r.bottom - r.top, 79);   // 0.8 times, truncated
  EXPECT_EQ(r.left, -10);
  EXPECT_EQ(r.top, -39);
  // Overlapping rectangles share the mean of their inner edges.
  MRECT two[2];
  const MPOINT a0{0, 50}, a1{100, 50}, b0{90, 50}, b1{190, 50};
  iygCalcBubbleRect(&a0, &a1, &b0, &b1, two);
  EXPECT_EQ(two[0].right, two[1].left);
  EXPECT_EQ(two[0].right, (110 + 80) >> 1);
}

TEST(WarpDistort, ModelParameters) {
  IygDistortion dc{};
  iygInitBubble(100, &dc);
  EXPECT_EQ(dc.px, 9830);
  EXPECT_EQ(dc.py, 9830);
  dc.lOrient = 1;
  iygInitSharpChin(100, &dc);
  EXPECT_EQ(dc.py, 26214);
  EXPECT_EQ(dc.px, 13107);
  dc.lOrient = 2;
  iygInitSharpChin(100, &dc);
  EXPECT_EQ(dc.px, 26214);
  EXPECT_EQ(dc.py, 13107);
  // The bubble samples the centre from (1 - p) times its distance, the ellipse from itself.
  iygInitBubble(100, &dc);
  MLong x = 16384, y = 0;
  iygUpdateValueBubble(16384 * 16384 >> 15, &x, &y, &dc);
  EXPECT_NEAR(x, 16384 * (1 - 0.3 + 0.3 * 0.25), 2);
  x = 1000;
  y = 1000;
  iygUpdateValueBubble(0, &x, &y, &dc);
  EXPECT_NEAR(x, 700, 1);
  // The sharp chin pulls harder towards the chin (positive y) than towards the brow.
  dc.lOrient = 1;
  iygInitSharpChin(100, &dc);
  MLong xl = 10000, yl = 10000, xu = 10000, yu = -10000;
  const MLong r2 = (10000 * 10000 >> 15) * 2;
  iygUpdateValueSharpChin(r2, &xl, &yl, &dc);
  iygUpdateValueSharpChin(r2, &xu, &yu, &dc);
  EXPECT_GT(xl, xu);
  EXPECT_GT(xu, 10000);
  EXPECT_GT(yl, 10000);
  EXPECT_LT(yu, -10000);
}

namespace {

Yuv444 Noise(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Yuv444 s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s.y[s.At(x, y)] = (uint8_t)(1 + rng() % 254);
      s.u[s.At(x, y)] = (uint8_t)(1 + rng() % 254);
      s.v[s.At(x, y)] = s.u[s.At(x, y)];
    }
  for (int y = 0; y < h; ++y)  // chroma constant on 2 x 2 blocks
    for (int x = 0; x < w; ++x) {
      s.u[s.At(x, y)] = s.u[s.At(x & ~1, y & ~1)];
      s.v[s.At(x, y)] = s.v[s.At(x & ~1, y & ~1)];
    }
  return s;
}

}  // namespace

TEST(WarpDistort, BubbleNeedsADestination) {
  Image img = Pack(Noise(16, 16, 3), ASVL_PAF_YUYV);
  const Image orig = img;
  IygDistortion dc{};
  iygInitBubble(50, &dc);
  EXPECT_EQ(iygCallForModel(nullptr, &dc, &img.off, nullptr, 2, IYG_MODEL_BUBBLE, 50, ASVL_PAF_YUYV),
            MERR_INVALID_PARAM);
  EXPECT_EQ(img.buf, orig.buf);
}

// ---- Expression warp ----

namespace {

// Warps a w x h box of noise whose one point pair moves content from (sx, sy) to (dx, dy).
Image WarpBox(int w, int h, MPOINT s, MPOINT d, Image *srcOut = nullptr) {
  Image src = Pack(Noise(w, h, 9), ASVL_PAF_YUYV);
  Image dst = src;
  std::vector<uint8_t> pool(1 << 16);
  MHandle mem = MMemMgrCreate(pool.data(), (MLong)pool.size());
  IygRegionBox box{0, 0, w, h, nullptr, nullptr, nullptr};
  EXPECT_EQ(iygAddPointPair(mem, &box.pPoints, s.x, s.y, d.x, d.y), MOK);
  IygTransformContext ctx{};
  iygInitTransform(&ctx, &src.off, &dst.off, 0, 0);
  EXPECT_EQ(iygDoTransform(mem, &ctx, &box), MOK);
  MMemFree(mem, box.pPoints);
  if (srcOut) *srcOut = src;
  return dst;
}

}  // namespace

TEST(WarpExpression, ProcessedAreaOfSmallBoxes) {
  Image src;
  const Image six = WarpBox(6, 20, {3, 10}, {1, 8}, &src);
  EXPECT_EQ(six.buf, src.buf);
  const Image seven = WarpBox(7 + 1, 20, {3, 10}, {1, 8}, &src);  // YUYV needs an even width
  int changedCols[8] = {};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 8; ++x) changedCols[x] += seven.Luma(x, y) != src.Luma(x, y);
  EXPECT_GT(changedCols[2] + changedCols[3], 0);
  for (int x : {0, 1, 4, 5, 6, 7}) EXPECT_EQ(changedCols[x], 0) << x;
}

TEST(WarpExpression, DestinationPointTakesTheFullDisplacement) {
  // Deep inside a large box the pixel on the destination point samples the source point; a pixel
  // on the box edge far from the pair stays where it is.
  const int w = 200, h = 200;
  Image src;
  WarpBox(w, h, {100, 100}, {92, 94}, &src);
  IygTransformContext ctx{};
  iygInitTransform(&ctx, &src.off, nullptr, 0, 0);
  std::vector<uint8_t> pool(1 << 12);
  MHandle mem = MMemMgrCreate(pool.data(), (MLong)pool.size());
  IygRegionBox box{0, 0, w, h, nullptr, nullptr, nullptr};
  iygAddPointPair(mem, &box.pPoints, 100, 100, 92, 94);
  // Prepared form as the warp makes it: Q15 positions and the displacement in pixels.
  struct {
    MLong sx, sy, dx, dy, mx, my;
    void *next;
  } pp{100 << 15, 100 << 15, 92 << 15, 94 << 15, 8, 6, nullptr};
  MLong ox, oy;
  iygTransformAPoint(&ctx, &pp, nullptr, &ox, &oy, 92 << 15, 94 << 15);
  EXPECT_NEAR(ox / 32768.0, 100, 0.1);
  EXPECT_NEAR(oy / 32768.0, 100, 0.1);
  iygTransformAPoint(&ctx, &pp, nullptr, &ox, &oy, 0, 199 << 15);
  EXPECT_NEAR(ox / 32768.0, 0, 0.02);
  EXPECT_NEAR(oy / 32768.0, 199, 0.02);
  MMemFree(mem, box.pPoints);
}

// The tuned twin of the map's evaluations along a row against the portable map, value for value:
// boxes of point pairs alone and of point and line pairs (columns before, along and beyond each
// line), pairs near the evaluated columns and far from them (weights from the reciprocal on both
// sides of the table), displacements large enough that the single reciprocal cannot take the sums
// (those columns go to the portable map), ranges shorter than a group, of one group, with a tail,
// and running past the box's right edge.
TEST(WarpExpression, TunedMapMatchesThePortableMap) {
  if (!iygMapRowTunedExists()) {
    GTEST_SKIP() << "no tuned twin on this processor";
  }
  struct Pt {
    MLong sx, sy, dx, dy;
  };
  struct Ln {
    MLong s[4], d[4];
  };
  struct Case {
    const char *name;
    int w, h;
    std::vector<Pt> pts;
    std::vector<Ln> lines;
    int randomPts, randomLines;
  };
  const std::vector<Case> cases = {
      {"smile points", 120, 80, {{40, 50, 38, 46}, {80, 50, 82, 46}, {60, 55, 60, 52}}, {}, 0, 0},
      {"points and lines", 160, 96,
       {{50, 60, 47, 55}, {110, 60, 113, 55}},
       {{{40, 70, 120, 70}, {42, 66, 118, 66}}, {{70, 20, 70, 80}, {72, 22, 71, 78}}}, 0, 0},
      {"wide box, far and near pairs", 900, 40, {{20, 20, 24, 18}, {880, 20, 876, 22}}, {{{100, 10, 800, 30}, {104, 12, 796, 28}}}, 0, 0},
      {"large displacements", 400, 60, {{30, 30, 330, 20}, {370, 40, 60, 35}, {200, 30, 200, 31}}, {}, 0, 0},
      {"large line move", 300, 50, {}, {{{10, 10, 290, 40}, {200, 25, 210, 26}}}, 0, 0},
      {"random, eight of each", 256, 64, {}, {}, 8, 8},
      {"random points", 98, 34, {}, {}, 5, 0},
  };
  std::vector<uint8_t> pool(1 << 16);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng((unsigned)(c.w * 7 + c.h));
    auto rx = [&](int lim) { return (MLong)(rng() % (unsigned)lim); };
    MHandle mem = MMemMgrCreate(pool.data(), (MLong)pool.size());
    IygRegionBox box{0, 0, c.w, c.h, nullptr, nullptr, nullptr};
    for (const Pt &p : c.pts) ASSERT_EQ(iygAddPointPair(mem, &box.pPoints, p.sx, p.sy, p.dx, p.dy), MOK);
    for (const Ln &l : c.lines) ASSERT_EQ(iygAddLinePair(mem, &box.pLines, l.s, l.d), MOK);
    for (int i = 0; i < c.randomPts; ++i) {
      const MLong x = rx(c.w), y = rx(c.h);
      ASSERT_EQ(iygAddPointPair(mem, &box.pPoints, x, y, x + rx(21) - 10, y + rx(21) - 10), MOK);
    }
    for (int i = 0; i < c.randomLines; ++i) {
      const MLong s[4] = {rx(c.w), rx(c.h), rx(c.w), rx(c.h)};
      const MLong d[4] = {s[0] + rx(9) - 4, s[1] + rx(9) - 4, s[2] + rx(9) - 4, s[3] + rx(9) - 4};
      if (s[0] == s[2] && s[1] == s[3]) continue;
      ASSERT_EQ(iygAddLinePair(mem, &box.pLines, s, d), MOK);
    }
    Image img = Pack(Noise(c.w, c.h, 3), ASVL_PAF_YUYV);
    IygTransformContext ctx{};
    iygInitTransform(&ctx, &img.off, nullptr, 0, 0);
    const int full = (c.w - 3) & ~1;
    const std::pair<int, int> ranges[] = {{2, full}, {2, 2}, {4, 16}, {6, 20}, {0, 31}, {2, 33}, {c.w - 20, c.w + 20}};
    int compared = 0;
    for (int y = 3; y <= c.h - 3; y += 2)
      for (const auto &[x0, x1] : ranges) {
        if (x1 < x0) continue;
        std::vector<MLong> pos[2];
        for (int tuned = 0; tuned < 2; ++tuned) {
          pos[tuned].assign(2 * (size_t)(x1 - x0 + 1), -1);
          ASSERT_EQ(iygMapRowWith(mem, &ctx, &box, y, x0, x1, pos[tuned].data(), tuned), MOK);
        }
        for (size_t k = 0; k < pos[0].size(); ++k)
          ASSERT_EQ(pos[1][k], pos[0][k]) << "row " << y << " columns " << x0 << ".." << x1 << " value " << k;
        ++compared;
      }
    EXPECT_GT(compared, 0);
    for (IygPointPair *p = box.pPoints; p;) {
      IygPointPair *n = p->next;
      MMemFree(mem, p);
      p = n;
    }
    for (IygLinePair *l = box.pLines; l;) {
      IygLinePair *n = l->next;
      MMemFree(mem, l);
      l = n;
    }
  }
}

// ---- Resizers ----

TEST(WarpResize, SameSizeIsACopyHalfSizeAveragesPairs) {
  std::vector<uint8_t> pool(1 << 18);
  MHandle mem = MMemMgrCreate(pool.data(), (MLong)pool.size());
  const Yuv444 pic = Noise(32, 16, 7);
  const Image src = Pack(pic, ASVL_PAF_YUYV);
  std::vector<MByte> y(32 * 16);
  ASSERT_EQ(ImageResize_BL_Y(mem, &src.off, y.data(), 32, 16, 32), MOK);
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(y[r * 32 + x], src.Luma(x, r));
  // Half size: each output sample is the rounded mean of a 2 x 2 block (fractions of one half).
  std::vector<MByte> h(16 * 8);
  ASSERT_EQ(ImageResize_BL_Y(mem, &src.off, h.data(), 16, 8, 16), MOK);
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 16; ++x) {
      const int top = (src.Luma(2 * x, 2 * r) << 7) + 64 * (src.Luma(2 * x + 1, 2 * r) - src.Luma(2 * x, 2 * r));
      const int bot = (src.Luma(2 * x, 2 * r + 1) << 7) + 64 * (src.Luma(2 * x + 1, 2 * r + 1) - src.Luma(2 * x, 2 * r + 1));
      ASSERT_EQ(h[r * 16 + x], ((top << 7) + 8192 + 64 * (bot - top)) >> 14) << x << "," << r;
    }
  // Same layout in and out, and into 24-bit BGR.
  Image big;
  big.Alloc(ASVL_PAF_YUYV, 64, 32);
  ASSERT_EQ(ImageResize_BL(mem, &src.off, &big.off), MOK);
  EXPECT_EQ(big.Luma(0, 0), src.Luma(0, 0));
  EXPECT_EQ(big.Luma(63, 31), src.Luma(31, 15));
  Image bgr;
  bgr.Alloc(ASVL_PAF_RGB24_B8G8R8, 32, 16);
  ASSERT_EQ(ImageResize_BL_ToBGR24(mem, &src.off, &bgr.off), MOK);
  uint8_t rgb[3], U, V;
  src.Chroma(5, 5, &U, &V);
  YuvToRgb(src.Luma(5, 5), U, V, rgb);
  const uint8_t *p = bgr.buf.data() + 5 * 96 + 15;
  EXPECT_NEAR(p[0], rgb[2], 1);
  EXPECT_NEAR(p[1], rgb[1], 1);
  EXPECT_NEAR(p[2], rgb[0], 1);
  // RGB order is swapped into BGR.
  Image rgbImg;
  rgbImg.Alloc(ASVL_PAF_RGB24_R8G8B8, 4, 2);
  for (size_t i = 0; i < rgbImg.buf.size(); ++i) rgbImg.buf[i] = (uint8_t)(i % 3 == 0 ? 200 : 10);
  Image out;
  out.Alloc(ASVL_PAF_RGB24_B8G8R8, 4, 2);
  ASSERT_EQ(ImageResize_BL_ToBGR24(mem, &rgbImg.off, &out.off), MOK);
  EXPECT_EQ(out.buf[2], 200);
  EXPECT_EQ(out.buf[0], 10);
  // Other formats and a pool too small.
  Image nv;
  nv.Alloc(ASVL_PAF_NV12, 32, 16);
  EXPECT_EQ(ImageResize_BL_Y(mem, &nv.off, y.data(), 32, 16, 32), MERR_UNSUPPORTED);
  std::vector<uint8_t> tiny(64);
  MHandle small = MMemMgrCreate(tiny.data(), (MLong)tiny.size());
  EXPECT_EQ(ImageResize_BL_Y(small, &src.off, y.data(), 32, 16, 32), MERR_NO_MEMORY);
  EXPECT_EQ(ImageResize_BL(small, &src.off, &big.off), MERR_NO_MEMORY);
}

// A neutral grey picture stays neutral in 24-bit output (every component equal to the luma), so
// that converting it back to YUV gives chroma 128 and not 127.
TEST(WarpResize, GreyYuyvGivesNeutralBgr) {
  Image src;
  src.Alloc(ASVL_PAF_YUYV, 256, 2);
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 2; ++y) {
      src.buf[(size_t)y * 512 + 2 * x] = (uint8_t)x;
      src.buf[(size_t)y * 512 + 2 * x + 1] = 128;
    }
  Image bgr;
  bgr.Alloc(ASVL_PAF_RGB24_B8G8R8, 256, 2);
  std::vector<uint8_t> pool(1 << 16);
  MHandle mem = MMemMgrCreate(pool.data(), (MLong)pool.size());
  ASSERT_EQ(ImageResize_BL_ToBGR24(mem, &src.off, &bgr.off), MOK);
  for (int x = 0; x < 256; ++x) {
    const uint8_t *p = bgr.buf.data() + 3 * x;
    ASSERT_EQ(p[0], x);
    ASSERT_EQ(p[1], x);
    ASSERT_EQ(p[2], x);
  }
}
