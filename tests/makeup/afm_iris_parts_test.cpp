// The building blocks of iris detection and the iris effects, each against a reference written
// from its description: the eye frame and its maps, the segment walker, the eye patch levels,
// the per-pixel iris measures, the lid edge summary and the eye-shine tone curve.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../../makeup/effects/afm_iris_internal.h"
#include "afm_test_util.h"

namespace {

using afmtest::Pool;

// ---- Eye frame ---------------------------------------------------------------------------------

TEST(IrisFrame, RollOfLevelAndTurnedEyes) {
  MLong s, c;
  GetEyeRoll({100, 200}, {300, 200}, &s, &c);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(c, 65536);
  // Straight down and straight up: a quarter and three quarters of a turn.
  GetEyeRoll({100, 100}, {100, 300}, &s, &c);
  EXPECT_EQ(s, 65536);
  EXPECT_LE(std::abs(c), 1);
  GetEyeRoll({100, 300}, {100, 100}, &s, &c);
  EXPECT_EQ(s, -65536);
  // Other angles within the quarter-degree steps of the toolkit's tables.
  for (double deg : {-40.0, -12.5, 7.0, 30.0, 150.0, 200.0}) {
    const double a = deg * M_PI / 180;
    const MPOINT l = {1000, 1000}, r = {1000 + (MLong)std::lround(400 * std::cos(a)), 1000 + (MLong)std::lround(400 * std::sin(a))};
    GetEyeRoll(l, r, &s, &c);
    const double got = std::atan2((double)s, (double)c) * 180 / M_PI;
    double diff = std::fmod(got - deg + 540.0, 360.0) - 180.0;
    EXPECT_LT(std::fabs(diff), 0.3) << deg;
    EXPECT_NEAR(std::hypot((double)s, (double)c), 65536, 80) << deg;
  }
}

TEST(IrisFrame, EyeRectanglesAndZoom) {
  MRECT l, r;
  _AdjustEyeRect({1000, 500}, {1400, 500}, &l, &r);
  EXPECT_EQ(l.right - l.left, 137);
  EXPECT_EQ(l.bottom - l.top, 100);
  EXPECT_EQ(r.right - r.left, 137);
  EXPECT_EQ(r.right, (2 * 1400 + 125) >> 1);  // the right eye widens toward the nose
  EXPECT_EQ(l.left, (2 * 1000 - 125) >> 1);
  MLong z, iz;
  GetEyeZoom(137, 100, &z, &iz);
  EXPECT_EQ(z, 50790);
  EXPECT_EQ(((137 * z + 32768) >> 16), 106);
  EXPECT_EQ(((100 * z + 32768) >> 16), 77);
  EXPECT_EQ(iz, (MLong)(4294967296.0f / 50790.0f + 0.5f));
  _AdjustEyeRect({1000, 500}, {1300, 500}, &l, &r);
  EXPECT_EQ(l.right - l.left, 102);
  EXPECT_EQ(l.bottom - l.top, 75);
  GetEyeZoom(102, 75, &z, &iz);
  EXPECT_EQ(z, 65536);
  EXPECT_EQ(iz, 65536);
}

// The maps as the frame describes them, in plain 64-bit arithmetic.
MPOINT RefImg2Mask(MLong s, MLong c, MLong z, MPOINT p) {
  const int64_t u = ((int64_t)c * p.x + (int64_t)s * p.y + 32768) >> 16;
  const int64_t v = ((int64_t)c * p.y - (int64_t)s * p.x + 32768) >> 16;
  return {(MLong)((z * u + 32768) >> 16), (MLong)((z * v + 32768) >> 16)};
}
MPOINT RefMask2Img(MLong s, MLong c, MLong iz, MPOINT p) {
  const int64_t a = ((int64_t)iz * p.x + 32768) >> 16, b = ((int64_t)iz * p.y + 32768) >> 16;
  return {(MLong)((c * a - s * b + 32768) >> 16), (MLong)((s * a + c * b + 32768) >> 16)};
}

TEST(IrisFrame, MapsAndRectanglesFollowTheFrame) {
  std::mt19937 rng(7);
  for (int k = 0; k < 200; ++k) {
    MLong s, c, z, iz;
    GetEyeRoll({0, 0}, {(MLong)(rng() % 400) + 50, (MLong)(rng() % 300) - 150}, &s, &c);
    GetEyeZoom(40 + rng() % 200, 30 + rng() % 150, &z, &iz);
    const AfmEyeFrame f = {s, c, z, iz};
    const MPOINT p = {(MLong)(rng() % 4000) - 500, (MLong)(rng() % 3000) - 500};
    const MPOINT a = afmFrameImg2Mask(f, p), b = afmFrameMask2Img(f, p);
    const MPOINT ra = RefImg2Mask(s, c, z, p), rb = RefMask2Img(s, c, iz, p);
    ASSERT_EQ(a.x, ra.x);
    ASSERT_EQ(a.y, ra.y);
    ASSERT_EQ(b.x, rb.x);
    ASSERT_EQ(b.y, rb.y);
    // There and back lands within the frame's pixel size.
    const MPOINT back = afmFrameMask2Img(f, a);
    EXPECT_LE(std::abs(back.x - p.x), 2 + iz / 65536) << k;
    EXPECT_LE(std::abs(back.y - p.y), 2 + iz / 65536) << k;
    EXPECT_EQ(afmFrameRadiusImg2Mask(f, 100), (100 * z + 32768) >> 16);
    // The rectangle maps are the bounding boxes of the four mapped corners.
    const MRECT r = {p.x, p.y, p.x + 30, p.y + 20};
    const MRECT m = Rect_Img2Mask(f, r);
    MLong minx = INT32_MAX, miny = INT32_MAX, maxx = INT32_MIN, maxy = INT32_MIN;
    for (MPOINT q : {MPOINT{r.left, r.top}, MPOINT{r.right - 1, r.top}, MPOINT{r.left, r.bottom - 1},
                     MPOINT{r.right - 1, r.bottom - 1}}) {
      const MPOINT t = RefImg2Mask(s, c, z, q);
      minx = std::min(minx, t.x), miny = std::min(miny, t.y), maxx = std::max(maxx, t.x), maxy = std::max(maxy, t.y);
    }
    EXPECT_EQ(m.left, minx);
    EXPECT_EQ(m.top, miny);
    EXPECT_EQ(m.right, maxx + 1);
    EXPECT_EQ(m.bottom, maxy + 1);
  }
}

// ---- Segments ----------------------------------------------------------------------------------

// The walker as described: the longer axis stepped from its upper or left end, the other
// coordinate advanced in 10-bit fixed point from a half.
std::vector<MByte> RefSegment(MLong w, MLong h, MPOINT a, MPOINT b, int v, std::vector<MByte> plane) {
  auto add = [&](MLong x, MLong y) { plane[y * w + x] = (MByte)std::min(255, plane[y * w + x] + v); };
  if (v == 0) return plane;
  const MLong dx = b.x - a.x, dy = b.y - a.y;
  if (dx == 0 && dy == 0) {
    add(a.x, a.y);
  } else if (std::abs(dy) > std::abs(dx)) {
    if (a.y > b.y) std::swap(a, b);
    const int64_t k = ((int64_t)(b.x - a.x) * 1024) / (b.y - a.y);
    for (MLong i = 0; i <= b.y - a.y; ++i) add(a.x + (MLong)std::floor((512.0 + i * k) / 1024.0), a.y + i);
  } else {
    if (a.x > b.x) std::swap(a, b);
    const int64_t k = ((int64_t)(b.y - a.y) * 1024) / (b.x - a.x);
    for (MLong i = 0; i <= b.x - a.x; ++i) add(a.x + i, a.y + (MLong)std::floor((512.0 + i * k) / 1024.0));
  }
  return plane;
}

TEST(IrisSegments, WalkerMatchesTheReference) {
  const MLong W = 24, H = 20;
  const struct {
    MPOINT a, b;
    int v;
  } cases[] = {{{2, 3}, {20, 9}, 5},   {{20, 9}, {2, 3}, 5},   {{5, 1}, {9, 18}, 7},  {{9, 18}, {5, 1}, 7},
               {{3, 17}, {21, 2}, 3},  {{7, 7}, {7, 7}, 9},    {{1, 1}, {18, 18}, 1}, {{0, 10}, {23, 4}, 250},
               {{12, 0}, {3, 19}, 10}, {{4, 4}, {15, 9}, 0}};
  for (const auto &c : cases) {
    std::vector<MByte> plane(W * H, 0);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = (MByte)((i * 37) % 17);
    const std::vector<MByte> want = RefSegment(W, H, c.a, c.b, c.v, plane);
    _DrawSegment(plane.data(), W, c.a, c.b, c.v);
    EXPECT_EQ(plane, want) << c.a.x << "," << c.a.y << " - " << c.b.x << "," << c.b.y;
  }
  // Votes saturate at 255.
  std::vector<MByte> plane(W * H, 250);
  _DrawSegment(plane.data(), W, {0, 0}, {10, 0}, 9);
  EXPECT_EQ(plane[5], 255);
}

// ---- Eye patch ---------------------------------------------------------------------------------

struct YuyvPicture {
  MLong w, h;
  std::vector<MByte> px;
  ASVLOFFSCREEN img{};
  YuyvPicture(MLong w_, MLong h_, const afmtest::Bgr &bgr) : w(w_), h(h_), px(2 * w_ * h_) {
    afmBGRIMG2YUYV(bgr.data.data(), bgr.pitch, px.data(), 2 * w, w, h);
    img.u32PixelArrayFormat = AFM_IFMT_YUYV;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = px.data();
    img.pi32Pitch[0] = 2 * w;
  }
};

TEST(IrisEyePatch, LevelsStretchTheMiddleBandAndFlatPatchesFail) {
  Pool pool(4 << 20);
  const AfmEyeFrame unit = {0, 65536, 65536, 65536};
  // A horizontal ramp of grey: every channel spans the same levels.
  afmtest::Bgr bgr(120, 80);
  for (MLong y = 0; y < 80; ++y)
    for (MLong x = 0; x < 120; ++x) {
      MByte *p = bgr.px(x, y);
      p[0] = p[1] = p[2] = (MByte)(40 + x);
    }
  YuyvPicture pic(120, 80, bgr);
  AfmEyeData pairD[2] = {};
  AfmEyeData &d = pairD[0];
  ASSERT_EQ(_CreateSingleEyeData(pool.handle, &pic.img, MRECT{10, 10, 110, 70}, nullptr, &d, unit), 0);
  EXPECT_EQ(d.left, 10);
  EXPECT_EQ(d.right, 110);
  EXPECT_EQ(d.pMask, nullptr);
  // Columns 10..109 hold 50..149, each value in one column of the 38 counted rows: below 10 %
  // of the counts lie 50..58, below 90 % 50..138, so 58 maps to 0 and 138 and above to 255.
  const MLong P = eyeDataPitch(d);
  for (MLong y : {0L, 30L, 59L}) {
    EXPECT_EQ(d.pPixels[y * P + 0] & 255, 0u);
    EXPECT_EQ(d.pPixels[y * P + 99] & 255, 255u);
    for (MLong x = 0; x < 100; ++x) {
      const MLong v = 50 + x, want = std::max(0L, std::min(255L, (long)(((v - 58) * (261120 / (138 - 58))) >> 10)));
      ASSERT_NEAR((MLong)(d.pPixels[y * P + x] & 255), want, 4) << x;  // the colour round trip moves a level or so
      ASSERT_EQ(d.pPixels[y * P + x] & 255, (d.pPixels[y * P + x] >> 16) & 255) << "grey stays grey";
    }
  }
  ReleaseBothEyeData(pool.handle, pairD);
  ReleaseBothEyeData(pool.handle, pairD);  // twice is harmless

  // A flat patch has no levels to stretch.
  afmtest::Bgr flat(120, 80);
  for (auto &v : flat.data) v = 128;
  YuyvPicture fp(120, 80, flat);
  AfmEyeData pairE[2] = {};
  AfmEyeData &e = pairE[0];
  EXPECT_EQ(_CreateSingleEyeData(pool.handle, &fp.img, MRECT{10, 10, 110, 70}, nullptr, &e, unit), AFM_ERR_EYE_CONTRAST);
  ReleaseBothEyeData(pool.handle, pairE);
  // A rectangle that leaves the picture, or an empty one, is refused.
  EXPECT_EQ(_CreateSingleEyeData(pool.handle, &pic.img, MRECT{80, 10, 130, 70}, nullptr, &e, unit), AFM_ERR_EYE_PATCH);
  EXPECT_EQ(_CreateSingleEyeData(pool.handle, &pic.img, MRECT{50, 10, 50, 70}, nullptr, &e, unit), AFM_ERR_EYE_PATCH);
  ReleaseBothEyeData(pool.handle, pairE);
  // A frame without zoom builds nothing.
  AfmEyeData pair[2] = {};
  EXPECT_EQ(CreateBothEyeData(pool.handle, pair, &pic.img, nullptr, nullptr, {30, 40}, {90, 40}, AfmEyeFrame{0, 65536, 0, 0}), 0);
  EXPECT_EQ(pair[0].pPixels, nullptr);
}

TEST(IrisEyePatch, SearchWithoutVotingEdgesFindsNothing) {
  Pool pool(4 << 20);
  // Vertical gradients only (horizontal stripes): no edge votes, so no region.
  AfmEyeData d{0, 0, 60, 40, nullptr, nullptr};
  std::vector<MDWord> px(64 * 40);
  for (MLong y = 0; y < 40; ++y)
    for (MLong x = 0; x < 60; ++x) px[y * 64 + x] = (y / 5) % 2 ? 0xF0F0F0 : 0x202020;
  d.pPixels = px.data();
  AfmIrisCircle c{-1, -1, -1};
  EXPECT_EQ(_DetectSingleIris(pool.handle, d, 4, 9, &c), AFM_ERR_IRIS_SEARCH);
  EXPECT_EQ(c.r, -1) << "a failed search writes no circle";
}

TEST(IrisEyePatch, SearchFindsADarkDiscOnALightPatch) {
  Pool pool(4 << 20);
  for (MLong r : {6, 9, 14}) {
    const MLong w = 8 * r, h = 5 * r, P = (w + 3) & ~3;
    const double cx = w / 2.0 + 3.3, cy = h / 2.0 - 1.2;
    std::vector<MDWord> px(P * h);
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const double d = std::hypot(x - cx, y - cy);
        const int v = d < r - 0.5 ? 50 : d > r + 0.5 ? 230 : 140;
        px[y * P + x] = (MDWord)(v << 16 | v << 8 | v);
      }
    AfmEyeData e{100, 200, 100 + w, 200 + h, px.data(), nullptr};
    AfmIrisCircle c{};
    ASSERT_EQ(_DetectSingleIris(pool.handle, e, r * 10 / 18, r * 4 / 3, &c), 0) << r;
    EXPECT_LE(std::hypot(c.x - 100 - cx, c.y - 200 - cy), 1.5) << r;
    EXPECT_NEAR(c.r, r, std::max(1.0, 0.15 * r)) << r;
    // No radius between the bounds: no circle at all, not a zero circle at the patch corner.
    AfmIrisCircle none{-1, -1, -1};
    EXPECT_EQ(_DetectSingleIris(pool.handle, e, r, r, &none), AFM_ERR_IRIS_SEARCH) << r;
    EXPECT_EQ(none.r, -1);
  }
}

TEST(IrisEyePatch, BothEyesReportTheFirstFailureAsItIs) {
  // Left: a small patch without voting edges (-1405); right: a patch too large for the pool
  // (-201). Or-ing the two codes would give -73, a code of neither.
  Pool pool(96 << 10);
  std::vector<MDWord> small(20 * 20, 0x808080), large(200 * 120, 0x808080);
  const AfmEyeData pair[2] = {{0, 0, 20, 20, small.data(), nullptr}, {300, 0, 500, 120, large.data(), nullptr}};
  AfmIrisCircle c[2] = {};
  MLong rMin, rMax;
  SetMinMaxRadius(pair, &rMin, &rMax);
  EXPECT_EQ(rMin, 393 * 10 / 192);  // centres (10, 10) and (400, 60) lie 393 apart
  EXPECT_EQ(rMax, 393 / 8);
  ASSERT_EQ(_DetectSingleIris(pool.handle, pair[0], rMin, rMax, &c[0]), AFM_ERR_IRIS_SEARCH);
  ASSERT_EQ(_DetectSingleIris(pool.handle, pair[1], rMin, rMax, &c[1]), AFM_ERR_NO_MEMORY);
  EXPECT_EQ(DetectBothIris(pool.handle, pair, c), AFM_ERR_IRIS_SEARCH);
  const AfmEyeData empty[2] = {pair[0], {300, 0, 300, 120, large.data(), nullptr}};
  EXPECT_EQ(DetectBothIris(pool.handle, empty, c), AFM_ERR_EYE_PATCH);
}

// ---- Iris masks --------------------------------------------------------------------------------

TEST(IrisMaskParts, BrightnessAndColourfulnessOfAPixel) {
  const struct {
    MDWord rgb;
    MLong luma, dev, bright, colourful;
  } cases[] = {
      {0x808080, 120, 5, 120, 0},  // grey: the luma, no colour
      {0xC02020, 90, 40, 90, 0},   // red hue (0): outside the band
      // Green-blue (R 40, G 160, B 200): hue (40-160)*42/160+170 = 139, wt 4; M 200 >= 192:
      // base 200*(64-8)>>6 = 175; L2 = 240; sat (255*160+120)/240 = 170; (175*170)>>8 = 116.
      {0x28A0C8, 100, 30, 130, 116},
      // Pure green (R 0, G 200, B 0): hue 85, base 200*56>>6 = 175, L2 200, sat 255: (175*255)>>8 = 174.
      {0x00C800, 80, 10, 90, 174},
      // Green largest (R 120, G 200, B 40): hue (40-120)*42/160+85 = 64, same base and saturation.
      {0x78C828, 60, 20, 80, 116},
      // Dark teal (R 10, G 90, B 100), blue largest: hue (10-90)*42/90+170 = 133; M < 192, so
      // base = M + dev = 110; L2 110; sat (255*90+55)/110 = 209.
      {0x0A5A64, 40, 10, 50, (110 * 209) >> 8},
  };
  for (const auto &c : cases) {
    MLong b = -1, k = -1;
    _GetIrisMaskVal(c.rgb, c.luma, c.dev, &b, &k);
    EXPECT_EQ(b, c.bright) << std::hex << c.rgb;
    EXPECT_EQ(k, c.colourful) << std::hex << c.rgb;
  }
  // At the band's edge the weight ramps: R 70, G 26, B 110 has hue 44*42/84+170 = 192, weight 3.
  MLong b, k;
  _GetIrisMaskVal(0x461A6E, 50, 8, &b, &k);
  EXPECT_EQ(b, 50 + 8 * 3 / 4);
}

// ---- Checks on a freshly detected iris -------------------------------------------------------

// Dark when 7 x the patch's mean luma exceeds 8 x the mean inside the circle and 8 x the mean under the
// mask (values above 20). An 8 x 8 grey patch of 130 with a pixel `in` at the circle's centre (radius 1
// holds it alone) and a pixel `under` beneath the mask: the patch's mean is 128, so 112 against 7 x 128
// is not dark and 111 is, for each of the two means; a second mask pixel over the ground counts from
// the value 21 on.
TEST(IrisChecks, DarkIrisComparesTheMeansBySevenToEight) {
  struct Case {
    MByte in, under, second;  // second mask value at (6, 6), over the ground
    bool dark;
  } cases[] = {{112, 60, 0, false}, {111, 60, 0, true},  {60, 112, 0, false}, {60, 111, 0, true},
               {60, 111, 20, true}, {60, 111, 21, false}, {60, 60, 0, true}};
  for (const Case &c : cases) {
    std::vector<MDWord> px(8 * 8, 0x828282);
    px[2 * 8 + 2] = (MDWord)c.in * 0x010101;
    px[5 * 8 + 5] = (MDWord)c.under * 0x010101;
    AfmEyeData eye{0, 0, 8, 8, px.data(), nullptr};
    const AfmIrisCircle circle{2, 2, 1};
    // Mask over (5, 5) .. (6, 6), rows 4 bytes apart.
    std::vector<MByte> m(4 * 2, 0);
    m[0] = 255;
    m[4 + 1] = c.second;
    AfmIrisMask mask{0, m.data(), 5, 5, 7, 7};
    EXPECT_EQ(c.dark, _IsDarkIris(eye, circle, mask)) << (int)c.in << " " << (int)c.under << " " << (int)c.second;
  }
}

// All skin when more than 8 of 9 tested mask pixels have a skin colour: Y above 100, U 85 to 134, V 135
// to 179, 1437 V + 48512 >= 1816 U and 1437 V + 587 U >= 259072. Nine mask pixels on the even columns of
// a YUYV row (one pair each), eight of a skin colour and one case colour: the case decides. Each slanted
// bound is met by the two colours in range nearest to it on either side (600 over and 837 under the
// first, 19 over and 42 under the second): no colour tells a constant within those margins from the
// stated one, and one beyond them fails here.
TEST(IrisChecks, AllSkinTakesEachBoundOfTheSkinColour) {
  struct Case {
    MByte y, u, v;
    bool skin;
  } cases[] = {
      {150, 110, 150, true}, {100, 110, 150, false}, {101, 110, 150, true},   // luma
      {150, 84, 150, false}, {150, 85, 150, true},   {150, 134, 150, true},   // U range
      {150, 135, 150, false}, {150, 120, 134, false}, {150, 120, 135, true},  // U, V range
      {150, 110, 179, true}, {150, 110, 180, false},                          // V range
      {150, 134, 136, true}, {150, 134, 135, false},                          // 1437 V + 48512 >= 1816 U
      {150, 106, 137, true}, {150, 101, 139, false},                          // 1437 V + 587 U >= 259072
  };
  const AfmEyeFrame frame{0, 65536, 65536, 65536};  // no roll, no zoom: frame and image coincide
  for (const Case &c : cases) {
    const MLong w = 18;
    std::vector<MByte> yuyv(2 * w, 0);
    for (MLong x = 0; x < w; x += 2) {
      const bool last = x == 16;
      MByte *p = &yuyv[2 * x];
      p[0] = p[2] = last ? c.y : 150;
      p[1] = last ? c.u : 110;
      p[3] = last ? c.v : 150;
    }
    ASVLOFFSCREEN img{};
    img.u32PixelArrayFormat = AFM_IFMT_YUYV;
    img.i32Width = w;
    img.i32Height = 1;
    img.ppu8Plane[0] = yuyv.data();
    img.pi32Pitch[0] = 2 * w;
    std::vector<MByte> m(20, 0);
    for (MLong x = 0; x < 17; x += 2) m[x] = 200;
    AfmIrisMask mask{0, m.data(), 0, 0, 17, 1};
    EXPECT_EQ(c.skin, _IsAllSkin(&img, mask, frame)) << (int)c.y << " " << (int)c.u << " " << (int)c.v;
  }
}

// The mask test's bound counts the part of the circle's disc that the eye patch shows (its
// rectangle, and its eye mask from 21 on), when that is at least half of the disc; below half, or
// with the whole disc shown, six times the mask's sum must exceed 1,024 r^2.
TEST(IrisMaskParts, ThinMaskBoundCountsTheDiscTheEyePatchShows) {
  const MLong W = 40, H = 30, P = 40;
  struct Case {
    const char *what;
    MLong cx, cy;     // the circle (radius 6), in the frame
    MLong hideAbove;  // eye-mask rows above this one hold 20, the rest 21; -1: no eye mask
  } cases[] = {
      {"whole disc in the patch, no eye mask", 20, 15, -1},
      {"whole disc under eye-mask values of 21", 20, 15, 0},
      {"upper lid covers rows above the centre", 20, 15, 15},
      {"upper lid covers the centre row too", 20, 15, 16},  // the shown part is under half
      {"upper lid covers all but the lowest rows", 20, 15, 19},
      {"disc crosses the patch's left edge", 3, 15, -1},
      {"disc crosses the patch's top edge, lid covers the rest above the centre", 20, 2, 2},
  };
  for (const Case &c : cases) {
    std::vector<MByte> eyeMask(P * H);
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x) eyeMask[y * P + x] = y < c.hideAbove ? 20 : 21;
    AfmEyeData eye{0, 0, W, H, nullptr, c.hideAbove < 0 ? nullptr : eyeMask.data()};
    const AfmIrisCircle circle{c.cx, c.cy, 6};
    // The disc and its shown part, counted here from the rule.
    int64_t disc = 0, shown = 0;
    for (MLong y = c.cy - 6; y <= c.cy + 6; ++y)
      for (MLong x = c.cx - 6; x <= c.cx + 6; ++x) {
        if ((x - c.cx) * (x - c.cx) + (y - c.cy) * (y - c.cy) >= 36) continue;
        ++disc;
        shown += x >= 0 && x < W && y >= 0 && y < H && (c.hideAbove < 0 || y >= c.hideAbove);
      }
    const int64_t counted = 2 * shown >= disc ? shown : disc;
    // Largest sum still refused: 6 x sum x disc <= 36 x 1024 x counted.
    const int64_t most = 36 * 1024 * counted / (6 * disc);
    for (const int64_t sum : {most, most + 1}) {
      std::vector<MByte> m(16 * 16, 0);  // a 13 x 13 mask (pitch 16) holding the sum
      int64_t left = sum;
      for (int i = 0; i < 13 * 13 && left > 0; ++i) {
        const int64_t v = left > 255 ? 255 : left;
        m[(i / 13) * 16 + i % 13] = (MByte)v;
        left -= v;
      }
      ASSERT_EQ(left, 0);
      const AfmIrisMask mask{0, m.data(), c.cx - 6, c.cy - 6, c.cx + 7, c.cy + 7};
      EXPECT_EQ(_IsThinMask(eye, circle, mask), sum == most)
          << c.what << ": sum " << sum << ", disc " << disc << ", shown " << shown;
    }
    if (2 * shown >= disc && shown < disc) {
      EXPECT_LT(most, 6144) << c.what << ": a covered disc needs less than the whole disc's 6,144";
    } else {
      EXPECT_EQ(most, 6144) << c.what;
    }
  }
}

TEST(IrisMaskParts, EdgeSummaryTopSumStartsAtTheMaskHeight) {
  // A faint 9 x 12 mask: rows 0-2 empty, rows 3-10 at 2, row 11 empty (mass 144). The running sum
  // from the top starts at the height (12), so 28 x 12 > 144 ends it on row 0; the one from the
  // bottom starts empty and ends on row 10.
  std::vector<MByte> data(12 * 12, 0);
  for (int y = 3; y <= 10; ++y)
    for (int x = 0; x < 9; ++x) data[y * 12 + x] = 2;
  AfmIrisMask m{0, data.data(), 0, 0, 9, 12};
  AfmEdgeInfo e;
  _GetEdgeInfo(&e, m);
  EXPECT_EQ(e.S, 8 * 9 * 2);
  EXPECT_EQ(e.t, 0);
  EXPECT_EQ(e.b, 10);
  EXPECT_EQ(e.half, 5);
  // Outside the circle of radius 4 about (4, 6): rows 0-4 above, rows 5-9 below.
  int64_t U = 0, L = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) U += (x - 4) * (x - 4) + (y - 6) * (y - 6) >= 16 ? data[y * 12 + x] : 0;
  for (int y = 5; y < 10; ++y)
    for (int x = 0; x < 9; ++x) L += (x - 4) * (x - 4) + (y - 6) * (y - 6) >= 16 ? data[y * 12 + x] : 0;
  EXPECT_EQ(e.U, U);
  EXPECT_EQ(e.L, L);
  // A full mask: the head start of 12 is far below 1/28 of the mass; row 0 alone (9 x 255 x 28 >
  // 12 x 9 x 255) passes anyway, and so does the last row from the bottom (112 x 2295 > S).
  std::vector<MByte> full(12 * 12, 255);
  AfmIrisMask f{0, full.data(), 0, 0, 9, 12};
  _GetEdgeInfo(&e, f);
  EXPECT_EQ(e.t, 0);
  EXPECT_EQ(e.b, 11);
  // Heavy rows 4-10 under a faint row 3 (one pixel at 1): the head start does not move t there.
  std::vector<MByte> heavy(12 * 12, 0);
  heavy[3 * 12 + 4] = 1;
  for (int y = 4; y <= 10; ++y)
    for (int x = 0; x < 9; ++x) heavy[y * 12 + x] = 255;
  AfmIrisMask hv{0, heavy.data(), 0, 0, 9, 12};
  _GetEdgeInfo(&e, hv);
  EXPECT_EQ(e.t, 4);
  EXPECT_EQ(e.b, 10);
  // An empty mask summarises to zeros.
  std::vector<MByte> zero(12 * 12, 0);
  AfmIrisMask z{0, zero.data(), 0, 0, 9, 12};
  _GetEdgeInfo(&e, z);
  EXPECT_EQ(e.S, 0);
  EXPECT_EQ(e.t, 0);
  EXPECT_EQ(e.b, 0);
}

// Lid fade with the edge row found from the outside mass: a full 21 x 21 mask, whose rows 6-14
// hold 510 outside the circle of radius 10 about (10, 10) (its two end pixels). The running value
// starts at t + half (top) or b - half (bottom), so a threshold between 32 x 510 and 32 x (start +
// 510) is met on the first scanned row, one row before a sum that started empty would meet it.
TEST(IrisMaskParts, LidFadeRunningValuesStartAtTheHalfSpanRow) {
  const MLong w = 21, h = 21, P = 24;
  struct Case {
    bool top;
    MLong edge, mass, half, wantE;  // edge row t or b, U or L, half span, expected edge row e
  } cases[] = {
      {true, 4, 16400, 6, 9 + 6},   // rows scanned from 9 up: 32 x (10 + 510) > 16400 on row 9
      {true, 4, 16320, 6, 9 + 6},   // 32 x 510 = 16320 is not above it: only the head start passes row 9
      {true, 4, 16700, 6, 8 + 6},   // beyond 32 x 520: row 8 (10 + 1020)
      {true, 4, 200000, 6, 4 + 6},   // no scanned row passes: e stays t + half
      {false, 17, 16500, 5, 12 - 5},  // rows scanned from 12 down: 32 x (12 + 510) >= 16500 on row 12
      {false, 17, 16704, 5, 12 - 5},  // equality passes downwards
      {false, 17, 16705, 5, 13 - 5},  // one more: row 13 (12 + 1020)
      {false, 17, 200000, 5, 12},     // no scanned row passes: e stays b - half
  };
  for (const Case &c : cases) {
    std::vector<MByte> data(P * h, 255);
    AfmIrisMask m{0, data.data(), 0, 0, w, h};
    if (c.top)
      _SmoothEdgeTop(&m, c.edge, c.mass, c.half);
    else
      _SmoothEdgeBottom(&m, c.mass, c.edge, c.half);
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const MLong dy = c.top ? y - h : y;
        const MLong d = (MLong)afmLSQRT((MDWord)((x - w / 2) * (x - w / 2) + dy * dy));
        long want = 255;
        if (c.top && d > h - c.wantE) want = std::max(0L, (long)(((h - c.edge) - d) * 255 / (c.wantE - c.edge)));
        if (!c.top && d > c.wantE) want = std::max(0L, (long)((c.edge - d) * 255 / (c.edge - c.wantE)));
        ASSERT_EQ(data[y * P + x], std::min(255L, want))
            << (c.top ? "top " : "bottom ") << c.mass << " at " << x << "," << y;
      }
  }
}

TEST(IrisMaskParts, LidFadesFollowArcs) {
  const MLong w = 21, h = 21, P = 24;
  std::vector<MByte> data(P * h, 255);
  AfmIrisMask m{0, data.data(), 0, 0, w, h};
  _SmoothEdgeTop(&m, 4, 0, 6);  // edge row e = 10: full below the arc through row 10, none above row 4
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      const MLong d = (MLong)afmLSQRT((MDWord)((x - w / 2) * (x - w / 2) + (y - h) * (y - h)));
      const MLong want = d > h - 10 ? std::max(0L, (long)(((h - 4) - d) * 255 / 6)) : 255;
      ASSERT_EQ(data[y * P + x], std::min(255L, (long)want)) << x << "," << y;
    }
  std::vector<MByte> low(P * h, 255);
  AfmIrisMask n{0, low.data(), 0, 0, w, h};
  _SmoothEdgeBottom(&n, 0, 17, 5);  // e = 12: from the arc of radius 12 about the top centre to 17
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      const MLong d = (MLong)afmLSQRT((MDWord)((x - w / 2) * (x - w / 2) + y * y));
      const MLong want = d > 12 ? std::max(0L, (long)((17 - d) * 255 / 5)) : 255;
      ASSERT_EQ(low[y * P + x], std::min(255L, (long)want)) << x << "," << y;
    }
}

// Closing a mask keeps it within its circle: the rim's steps are closed row by row below the centre
// too, but the fill never runs on beyond the row above's rim into the cleared outside, where it
// would lay a band of the mask's mean on the white of the eye. A dark disc of radius 10 in masks
// wider than the circle's square (the smoothing afterwards, window 2, spreads it by one pixel),
// and a disc whose lower half is faint (the steps below the centre filled from the row above).
TEST(IrisMaskParts, ClosingAMaskLeavesNothingOutsideItsCircle) {
  const MLong r = 10;
  struct Case {
    const char *what;
    MLong w, h;
    MByte upper, lower;  // the disc's values above and below its centre row
  } cases[] = {
      {"dark disc", 41, 25, 255, 255},
      {"dark disc, tall mask", 31, 41, 255, 255},
      {"faint lower half", 41, 25, 255, 40},
  };
  for (const Case &c : cases) {
    const MLong pitch = (c.w + 3) & ~3, cx = c.w / 2, cy = c.h / 2;
    std::vector<MByte> data[2];
    AfmIrisMask masks[2];
    for (int i = 0; i < 2; ++i) {
      data[i].assign(size_t(pitch * c.h), 0);
      for (MLong y = 0; y < c.h; ++y)
        for (MLong x = 0; x < c.w; ++x)
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) data[i][y * pitch + x] = y <= cy ? c.upper : c.lower;
      masks[i] = AfmIrisMask{0, data[i].data(), 0, 0, c.w, c.h};
    }
    const AfmIrisCircle circles[2] = {{cx, cy, r}, {cx, cy, r}};
    Pool pool;
    ASSERT_EQ(PostProcessMask(pool.handle, circles, masks), AFM_OK) << c.what;
    for (int i = 0; i < 2; ++i) {
      MLong inside = 0;
      for (MLong y = 0; y < c.h; ++y)
        for (MLong x = 0; x < c.w; ++x) {
          const MLong d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
          if (d2 > (r + 2) * (r + 2)) {
            ASSERT_EQ(data[i][y * pitch + x], 0) << c.what << ", eye " << i << " at " << x << "," << y;
          }
          if (d2 < (r - 2) * (r - 2)) inside += data[i][y * pitch + x] != 0;
        }
      EXPECT_GT(inside, 150) << c.what << ": the disc stays";
    }
  }
}

TEST(IrisMaskParts, WhiteOfTheEyeIsAWeightedMeanBesideTheIris) {
  // Luma 200 everywhere, the iris rows darker: only pixels with mask values up to 63 count.
  afmtest::Bgr bgr(80, 40);
  for (auto &v : bgr.data) v = 200;
  YuyvPicture pic(80, 40, bgr);
  const AfmEyeFrame unit = {0, 65536, 65536, 65536};
  std::vector<MByte> data(12 * 11, 0);
  for (int y = 2; y < 9; ++y)
    for (int x = 2; x < 9; ++x) data[y * 12 + x] = 255;
  AfmIrisMask masks[2] = {{0, data.data(), 20, 10, 31, 21}, {0, data.data(), 50, 10, 61, 21}};
  EXPECT_EQ(ComputeLumWhiteBoth(&pic.img, masks, unit), 200);
  for (MLong y = 10; y < 21; ++y)
    for (MLong x = 20; x < 31; ++x) pic.px[y * 160 + 2 * x] = 10;  // under the left mask
  const MLong got = ComputeLumWhiteBoth(&pic.img, masks, unit);
  EXPECT_LT(got, 200);
  EXPECT_GT(got, 100);
  // A 24-bit colour image has no luma reader.
  ASVLOFFSCREEN colour = bgr.img();
  EXPECT_EQ(ComputeLumWhiteBoth(&colour, masks, unit), 200);
  // A mask without rows of mass on either side gives 100 for that side.
  std::vector<MByte> one(12 * 11, 0);
  one[5 * 12 + 5] = 255;
  AfmIrisMask thin[2] = {{0, one.data(), 20, 10, 31, 21}, {0, data.data(), 50, 10, 61, 21}};
  EXPECT_EQ(ComputeLumWhiteBoth(&pic.img, thin, unit), (100 + 200) / 2);
}

// ---- Eye shine ---------------------------------------------------------------------------------

// The tone curve as described, written independently.
std::vector<int> RefShineCurve(const std::vector<long> &hist) {
  long n = 0, sum = 0;
  for (int v = 0; v < 256; ++v) n += hist[v], sum += v * hist[v];
  const long mu = sum / n, a = (931 * mu + 1024) >> 11;
  long lo, hi;
  if (mu < 26) {
    lo = std::min(a, 10L);
    hi = std::max((1567 * mu) >> 10, mu + 15);
  } else {
    lo = std::min(a, mu - 15);
    hi = std::max((1567 * mu) >> 10, mu > 104 ? 120L : mu + 15);
  }
  hi = std::min(hi, 512L);
  auto mean = [&](long from, long to, long none) {
    long c = 0, s = 0;
    for (long v = std::max(0L, from); v < std::min(to, 256L); ++v) c += hist[v], s += v * hist[v];
    return c ? s / c : none;
  };
  auto cl = [](long v) { return std::max(0L, std::min(255L, v)); };
  const long D = mean(0, lo, cl(lo - 15)), M = mean(lo, hi, mu);
  const long B = hi >= 256 ? cl(hi + 20) : mean(hi, 256, cl(hi + 20));
  const long Bp = std::min((1178 * B) >> 10, 255L), c = std::max(Bp, 120L), Mp = std::max(M, 100L);
  const long e = (c + 200) >> 1, f = (e + 220) >> 1;
  const long X[8] = {0, D, Mp, c, e, f, 245, 255}, Y[8] = {0, D / 2, (Mp + D / 2) >> 1, c, f, 220, 250, 255};
  auto run = [](long d) { return std::max(d, 1L); };
  long T[8];
  T[0] = ((Y[1] - Y[0]) << 10) / run(X[1] - X[0]);
  for (int k = 1; k <= 6; ++k) T[k] = ((Y[k + 1] - Y[k - 1]) << 10) / run(X[k + 1] - X[k - 1]);
  T[7] = ((Y[7] - Y[6]) << 10) / run(X[7] - X[6]);
  std::vector<long> acc(256, 0);
  for (long v = 1; v < 256; ++v) {
    int k = 0;
    while (X[k] < v) ++k;
    long slope;
    if (X[k] == v)
      slope = T[k];
    else if (X[k] - X[k - 1] > 0)
      slope = (T[k - 1] * (X[k] - v) + T[k] * (v - X[k - 1])) / (X[k] - X[k - 1]);
    else
      slope = T[k - 1];
    acc[v] = acc[v - 1] + slope;
  }
  std::vector<long> r(256);
  for (int v = 0; v < 256; ++v) r[v] = cl((acc[v] + 512) >> 10);
  std::vector<int> out(256);
  for (int v = 0; v < 256; ++v) out[v] = (int)((r[v ? v - 1 : 0] + 2 * r[v] + r[v < 255 ? v + 1 : 255] + 2) >> 2);
  out[255] = 254;
  return out;
}

TEST(IrisShine, ToneCurveMatchesTheReference) {
  std::mt19937 rng(3);
  for (int k = 0; k < 40; ++k) {
    std::vector<long> hist(256, 0);
    const int centre = 10 + (int)(rng() % 200), spread = 3 + (int)(rng() % 60);
    std::normal_distribution<double> nd(centre, spread);
    for (int i = 0; i < 500; ++i) hist[std::max(0, std::min(255, (int)std::lround(nd(rng))))]++;
    std::vector<MLong> h(hist.begin(), hist.end());
    MByte curve[256];
    afmEyeShineCurve(h.data(), curve);
    const std::vector<int> want = RefShineCurve(hist);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(curve[v], want[v]) << "case " << k << " value " << v;
  }
  // A dark iris gains contrast: its own tones deepen, the brighter ones (glints) are lifted.
  std::vector<MLong> dark(256, 0);
  for (int v = 30; v < 90; ++v) dark[v] = 10;
  MByte curve[256];
  afmEyeShineCurve(dark.data(), curve);
  EXPECT_LT(curve[60], 60);
  EXPECT_GT(curve[160], 175);
  for (int v = 1; v < 255; ++v) EXPECT_GE(curve[v], curve[v - 1]) << v;
  EXPECT_EQ(curve[255], 254);
}

}  // namespace
