// Feature curves and masks: curves through their key points, masks inside their curves, the standard
// shapes, lip masks (also when clipped at the image border) and the multi-plane colour mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "afm_test_util.h"

using namespace afmtest;

namespace {

// Even-odd point-in-polygon test over a closed integer polyline.
bool InsidePolygon(const AfmCurve &c, double x, double y) {
  bool in = false;
  for (MLong i = 0, j = c.lNum - 1; i < c.lNum; j = i++) {
    const double xi = c.pPts[i].x, yi = c.pPts[i].y, xj = c.pPts[j].x, yj = c.pPts[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

MByte MaskAt(const AfmAreaMask &m, MLong x, MLong y) {
  if (x < m.rt.left || y < m.rt.top || x >= m.rt.right || y >= m.rt.bottom) return 0;
  return m.pData[(y - m.rt.top) * m.lPitch + (x - m.rt.left)];
}

const MPOINT kLeftEye[4] = {{100, 120}, {130, 104}, {162, 121}, {131, 132}};

TEST(AfmFeatures, StandardShapesFollowTheirOutline) {
  auto row = [](const MByte *m, int w, int y, int x) { return (int)m[y * w + x]; };
  int full = 0, nonzero = 0;
  for (MByte v : g_pStandLeftEye) full += v == 255, nonzero += v != 0;
  EXPECT_EQ(full, 9604);
  EXPECT_EQ(nonzero, 12492);
  // The top row: faint, non-zero at columns 83 to 124 only, at most 19.
  int top = 0;
  for (int x = 0; x < 200; ++x) {
    EXPECT_EQ(row(g_pStandLeftEye, 200, 0, x) != 0, x >= 83 && x <= 124) << x;
    top = std::max(top, row(g_pStandLeftEye, 200, 0, x));
  }
  EXPECT_EQ(top, 19);
  // Full from row 7 (columns 86 to 127), none above.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 200; ++x) EXPECT_LT(row(g_pStandLeftEye, 200, y, x), 255);
  for (int x = 0; x < 200; ++x) EXPECT_EQ(row(g_pStandLeftEye, 200, 7, x) == 255, x >= 86 && x <= 127) << x;
  // Widest over rows 49 to 56; fading out at row 84 (columns 68 to 126, at most 106).
  for (int y = 0; y < 86; ++y)
    EXPECT_EQ(row(g_pStandLeftEye, 200, y, 0) && row(g_pStandLeftEye, 200, y, 199), y >= 49 && y <= 56) << y;
  int bottom = 0;
  for (int x = 0; x < 200; ++x) {
    EXPECT_EQ(row(g_pStandLeftEye, 200, 84, x) != 0, x >= 68 && x <= 126) << x;
    bottom = std::max(bottom, row(g_pStandLeftEye, 200, 84, x));
    EXPECT_EQ(row(g_pStandLeftEye, 200, 85, x), 0);
  }
  EXPECT_EQ(bottom, 106);
  full = nonzero = 0;
  for (MByte v : g_pStandLip) full += v == 255, nonzero += v != 0;
  EXPECT_EQ(full, 2792);
  EXPECT_EQ(nonzero, 7340);
  for (MLong x = 0; x < 120; ++x)
    for (MLong y = 96; y < 100; ++y) EXPECT_EQ(g_pStandLip[y * 120 + x], 0);
  // The upper lip reaches 128 at row 8 over columns 34 to 81 (row 7 a little, nothing above); the lower
  // lip ends at row 92.
  for (int x = 0; x < 120; ++x) EXPECT_EQ(row(g_pStandLip, 120, 8, x) >= 128, x >= 34 && x <= 81) << x;
  for (int y = 0; y < 100; ++y) {
    const int most = *std::max_element(g_pStandLip + y * 120, g_pStandLip + (y + 1) * 120);
    EXPECT_EQ(most >= 128, y >= 7 && y <= 92) << y;
  }
  // The mouth opening down the middle column, and at row 52 lips only near the corners.
  for (int y = 20; y < 80; ++y) EXPECT_EQ(row(g_pStandLip, 120, y, 59) < 128, y >= 37 && y <= 65) << y;
  for (int x = 0; x < 120; ++x)
    EXPECT_EQ(row(g_pStandLip, 120, 52, x) >= 128, (x >= 6 && x <= 16) || (x >= 103 && x <= 113)) << x;
  // The corners reach both edge columns over rows 22 to 56.
  for (int y = 0; y < 100; ++y)
    EXPECT_EQ(row(g_pStandLip, 120, y, 0) && row(g_pStandLip, 120, y, 119), y >= 22 && y <= 56) << y;
  MPOINT pts[4];
  EXPECT_EQ(afmGetStandEye4Pts(pts, 0), 0);
  EXPECT_EQ(pts[1].x, 102);
  EXPECT_EQ(pts[1].y, -2);
}

// The standard-shape eye mask built from its description: the standard eye warped by the upper triple
// into the mask and by the lower triple into a second one; every pixel with
// (P0.x - P2.x)(y - P2.y) < (P0.y - P2.y)(x - P2.x) (the lower lid's side of the corner line) takes the
// second; box smoothing with window d / 16, d the distance from P0 to P1, 16 from d = 256 on.
TEST(AfmFeatures, StandardEyeMaskSidesAndSmoothingWindow) {
  const struct {
    MPOINT p[4];
    MLong window;
  } cases[] = {
      {{{40, 80}, {100, 55}, {160, 82}, {98, 100}}, 4},     // d = 65
      {{{50, 120}, {95, 80}, {150, 70}, {110, 115}}, 3},    // tilted, d = 60
      {{{10, 300}, {163, 96}, {330, 305}, {165, 360}}, 15}, // d = 255
      {{{10, 300}, {170, 80}, {360, 310}, {175, 380}}, 16}, // d = 272: held at 16, not 17
  };
  Pool pool;
  for (const auto &c : cases) {
    const MPOINT *P = c.p;
    const int64_t dx = P[0].x - P[1].x, dy = P[0].y - P[1].y;
    const MLong d = (MLong)afmLSQRT((MDWord)(dx * dx + dy * dy));
    ASSERT_EQ(c.window, d >= 256 ? 16 : d / 16) << "case table";
    std::vector<MByte> eye(g_pStandLeftEye, g_pStandLeftEye + AFM_STAND_EYE_W * AFM_STAND_EYE_H);
    const MRECT sr = {0, 0, AFM_STAND_EYE_W, AFM_STAND_EYE_H};
    const AfmAreaMask std = {eye.data(), AFM_STAND_EYE_W, sr};
    const MPOINT *S = g_ppt4StandLeftEye;
    const MPOINT Su[3] = {S[0], S[1], S[2]}, Fu[3] = {P[0], P[1], P[2]};
    const MPOINT Sl[3] = {S[0], S[3], S[2]}, Fl[3] = {P[0], P[3], P[2]};
    MRECT ru, rl, r;
    afmDeformRectByThreePts(&ru, &sr, Su, Fu);
    afmDeformRectByThreePts(&rl, &sr, Sl, Fl);
    afmRectUnion(&r, &ru, &rl);
    r.left = std::max<MLong>(r.left, 0);
    r.top = std::max<MLong>(r.top, 0);
    AfmAreaMask want, lower;
    ASSERT_EQ(afmAreaMaskCreate(pool.handle, &want, &r), 0);
    ASSERT_EQ(afmAreaMaskCreate(pool.handle, &lower, &r), 0);
    afmAreaMaskSet(&want, 0);
    afmAreaMaskSet(&lower, 0);
    afmDeformMaskByThreePts(pool.handle, &std, Su, Fu, &want, nullptr, 0);
    afmDeformMaskByThreePts(pool.handle, &std, Sl, Fl, &lower, nullptr, 0);
    for (MLong y = r.top; y < r.bottom; ++y)
      for (MLong x = r.left; x < r.right; ++x)
        if ((int64_t)(P[0].x - P[2].x) * (y - P[2].y) < (int64_t)(P[0].y - P[2].y) * (x - P[2].x))
          want.pData[(y - r.top) * want.lPitch + x - r.left] = lower.pData[(y - r.top) * lower.lPitch + x - r.left];
    const MLong w = r.right - r.left, h = r.bottom - r.top;
    ASSERT_EQ(afmSmoothBlock(pool.handle, want.pData, want.lPitch, 16, want.pData, want.lPitch, 16, w, h, c.window), 0);
    AfmAreaMask got;
    ASSERT_EQ(afmCreateLeftEyeMask(pool.handle, P, &got), 0);
    ASSERT_EQ(got.rt.left, r.left);
    ASSERT_EQ(got.rt.top, r.top);
    ASSERT_EQ(got.rt.right, r.right);
    ASSERT_EQ(got.rt.bottom, r.bottom);
    MLong differ = 0;
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) differ += got.pData[y * got.lPitch + x] != want.pData[y * want.lPitch + x];
    EXPECT_EQ(differ, 0) << "eye with d = " << d;
    afmAreaMaskRelease(pool.handle, &got);
    afmAreaMaskRelease(pool.handle, &lower);
    afmAreaMaskRelease(pool.handle, &want);
  }
}

// The row of the gap between the lips per column: below the values under 65 above the lips, past the
// upper lip (65 and more), halfway down the gap (under 65) to the lower lip. Columns without a gap
// follow the lines from the corner S0 to the first found row and from the last found row to S2.
TEST(AfmFeatures, MidLipLineSplitsAtTheGapAt65) {
  const MLong w = 5, h = 12;
  std::vector<MByte> px(w * h, 0);
  auto column = [&](MLong x, std::initializer_list<MByte> v) {
    MLong y = 0;
    for (MByte b : v) px[y++ * w + x] = b;
  };
  column(1, {64, 64, 65, 65, 65, 65, 65, 64, 64, 64, 65, 65});    // gap rows 7 to 9: row (7 + 10) / 2 = 8
  column(2, {0, 0, 200, 200, 0, 0, 255, 255, 255, 255, 0, 0});   // gap rows 4 and 5: row 5
  column(3, {0, 90, 90, 90, 0, 0, 0, 0, 0, 0, 0, 0});            // no lower lip
  const AfmAreaMask src = {px.data(), w, {0, 0, w, h}};
  const MPOINT S[6] = {{-2, 10}, {2, 0}, {6, 1}, {2, 11}, {2, 4}, {2, 7}};
  MLong rows[5];
  _MidLipLine(&src, S, rows);
  // Column 0: 10 + (8 - 10) x 2 / 3; columns 3 and 4: 5 + (1 - 5) x 1 / 4 and x 2 / 4.
  const MLong want[5] = {9, 8, 5, 4, 3};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(want[x], rows[x]) << x;
}

// The mid-lip line replaces the corner line when 16 cross(u, F1 - F2) >= -|u|^2, u = F2 - F0 (the top
// of the upper lip less than a sixteenth of the mouth's width above the corner line). With the
// mid-lip line the upper lip is placed in two pieces through the inner point F4, so moving F4 moves
// the mask; with the corner line F4 plays no part (the shape, all lip, has no opening to cut).
TEST(AfmFeatures, MidLipLineIsUsedWhenTheLipTopIsNearTheCornerLine) {
  const MLong W = 41, H = 31;
  std::vector<MByte> plane(W * H, 255);
  std::vector<MPOINT> keys = {{0, 15}, {20, 0}, {40, 15}, {20, 30}, {20, 13}, {20, 17}};
  const AfmModel m = GreyModel(plane, W, H, keys, AFM_IFMT_GRAY1);
  const struct {
    MPOINT f2, f1;
    bool mid;
  } cases[] = {
      {{164, 100}, {132, 96}, true},   // cross -256: 16 x -256 = -4096 = -|u|^2
      {{164, 100}, {132, 95}, false},  // cross -320
      {{164, 101}, {117, 96}, false},  // u = (64, 1): cross -273, 16 x -273 < -4097
  };
  Pool pool;
  for (const auto &c : cases) {
    std::vector<MByte> masks[2];
    MRECT rects[2];
    for (int k = 0; k < 2; ++k) {
      const MPOINT F[6] = {{100, 100}, c.f1, c.f2, {132, 130}, {k == 0 ? 132 : 118, 108}, {132, 114}};
      AfmAreaMask out;
      ASSERT_EQ(afmCreateLipMask(pool.handle, F, &out, &m), 0);
      rects[k] = out.rt;
      for (MLong y = out.rt.top; y < out.rt.bottom; ++y)
        for (MLong x = out.rt.left; x < out.rt.right; ++x) masks[k].push_back(MaskAt(out, x, y));
      afmAreaMaskRelease(pool.handle, &out);
    }
    ASSERT_EQ(rects[0].left, rects[1].left);
    ASSERT_EQ(rects[0].bottom, rects[1].bottom);
    EXPECT_EQ(c.mid, masks[0] != masks[1]) << "top of the lip at " << c.f1.x << "," << c.f1.y;
  }
}

TEST(AfmFeatures, CurvesThroughKeyPoints) {
  Pool pool;
  AfmCurve c = {nullptr, 0};
  const MPOINT brow[4] = {{10, 50}, {40, 30}, {80, 45}, {90, 50}};
  EXPECT_EQ(afmCreateEyebrowCurve(pool.handle, brow, 2, &c), AFM_ERR_POINT_COUNT);
  EXPECT_EQ(afmCreateEyebrowCurve(pool.handle, brow, 4, &c), AFM_ERR_POINT_COUNT);
  EXPECT_EQ(c.pPts, nullptr);
  ASSERT_EQ(afmCreateEyebrowCurve(pool.handle, brow, 3, &c), 0);
  EXPECT_EQ(c.pPts[0].x, 10);
  EXPECT_EQ(c.pPts[c.lNum - 1].x, 80);
  afmReleaseCurve(pool.handle, &c);
  MLong upper = 0;
  EXPECT_EQ(afmCreateEyeCurve(pool.handle, kLeftEye, 3, &c, &upper), AFM_ERR_POINT_COUNT);
  ASSERT_EQ(afmCreateEyeCurve(pool.handle, kLeftEye, 4, &c, &upper), 0);
  EXPECT_GT(upper, 3);
  EXPECT_EQ(c.pPts[0].x, c.pPts[c.lNum - 1].x);
  EXPECT_EQ(c.pPts[0].y, c.pPts[c.lNum - 1].y);
  EXPECT_NEAR(c.pPts[upper - 1].x, kLeftEye[2].x, 1);
  bool sawUpper = false, sawLower = false;
  for (MLong i = 0; i < c.lNum; ++i) {
    sawUpper |= c.pPts[i].x == kLeftEye[1].x && c.pPts[i].y == kLeftEye[1].y && i < upper;
    sawLower |= c.pPts[i].x == kLeftEye[3].x && c.pPts[i].y == kLeftEye[3].y && i >= upper;
  }
  EXPECT_TRUE(sawUpper);
  EXPECT_TRUE(sawLower);
  afmReleaseCurve(pool.handle, &c);
  // Lip curves: 4 points closed, 7 points as three pieces, other counts build nothing.
  const MPOINT lip7[7] = {{50, 100}, {70, 90}, {90, 88}, {110, 90}, {130, 100}, {100, 115}, {80, 115}};
  ASSERT_EQ(afmCreateOuterLipCurve(pool.handle, lip7, 7, &c), 0);
  EXPECT_EQ(c.pPts[0].x, 50);
  EXPECT_EQ(c.pPts[c.lNum - 1].x, 50);
  afmReleaseCurve(pool.handle, &c);
  EXPECT_EQ(afmCreateInnerLipCurve(pool.handle, lip7, 5, &c), 0);
  EXPECT_EQ(c.lNum, 0);
}

TEST(AfmFeatures, EyeMasksLieInsideTheEyeCurve) {
  Pool pool;
  AfmCurve curve = {nullptr, 0};
  MLong upper = 0;
  ASSERT_EQ(afmCreateEyeCurve(pool.handle, kLeftEye, 4, &curve, &upper), 0);
  for (int kind = 0; kind < 2; ++kind) {
    AfmAreaMask m = {nullptr, 0, {0, 0, 0, 0}};
    ASSERT_EQ(kind == 0 ? afmCreateLeftEyeMask(pool.handle, kLeftEye, &m)
                        : afmCreateEyeMask(pool.handle, &curve, upper, &m),
              0);
    ASSERT_NE(m.pData, nullptr);
    int insideHigh = 0, inside = 0;
    for (MLong y = m.rt.top; y < m.rt.bottom; ++y)
      for (MLong x = m.rt.left; x < m.rt.right; ++x) {
        const bool in = InsidePolygon(curve, x + 0.5, y + 0.5);
        const MByte v = MaskAt(m, x, y);
        if (in) {
          ++inside;
          insideHigh += v >= 128;
        }
        // Far from the curve (more than 8 pixels outside its bounding box) the mask is empty.
        if (x < 100 - 8 || x > 162 + 8 || y < 104 - 8 || y > 132 + 8) {
          ASSERT_EQ(v, 0) << x << "," << y;
        }
      }
    EXPECT_GT(insideHigh, inside * 7 / 10) << kind;
    EXPECT_EQ(MaskAt(m, 131, 119), 255) << kind;
    EXPECT_EQ(MaskAt(m, 131, 95), 0) << kind;
    afmAreaMaskRelease(pool.handle, &m);
  }
  afmReleaseCurve(pool.handle, &curve);
  // The right eye mask is built from the mirrored shape and fits its own points.
  const MPOINT right[4] = {{220, 121}, {252, 104}, {282, 120}, {251, 132}};
  AfmAreaMask rm;
  ASSERT_EQ(afmCreateRightEyeMask(pool.handle, right, &rm), 0);
  EXPECT_EQ(MaskAt(rm, 251, 119), 255);
  EXPECT_EQ(MaskAt(rm, 300, 119), 0);
  afmAreaMaskRelease(pool.handle, &rm);
  // An eye wholly above and left of the image gives no mask.
  const MPOINT gone[4] = {{-300, -200}, {-270, -216}, {-238, -199}, {-269, -188}};
  AfmAreaMask none = {nullptr, 0, {0, 0, 0, 0}};
  EXPECT_EQ(afmCreateLeftEyeMask(pool.handle, gone, &none), 0);
  EXPECT_EQ(none.pData, nullptr);
}

// The right eye's mask is the mirrored shape with its mirrored reference points paired in the left
// eye's order, which places the standard shape by the same three-point maps as the left eye's mask
// would for those points; the smoothing window follows the first corner and the upper-lid point for
// both. Corners far apart in distance from the upper lid show a window taken from the wrong corner.
TEST(AfmFeatures, RightEyeMaskPairsPointsInTheLeftEyesOrder) {
  Pool pool;
  const MPOINT pts[4] = {{220, 121}, {300, 100}, {330, 118}, {290, 134}};
  AfmAreaMask l, r;
  ASSERT_EQ(afmCreateLeftEyeMask(pool.handle, pts, &l), 0);
  ASSERT_EQ(afmCreateRightEyeMask(pool.handle, pts, &r), 0);
  // The mirrored standard rectangle spans one column further left in the unmirrored frame.
  EXPECT_NEAR(r.rt.left, l.rt.left, 1);
  EXPECT_EQ(r.rt.top, l.rt.top);
  EXPECT_NEAR(r.rt.right, l.rt.right, 1);
  EXPECT_EQ(r.rt.bottom, l.rt.bottom);
  MLong n = 0, worst = 0, sum = 0;
  for (MLong y = l.rt.top; y < l.rt.bottom; ++y)
    for (MLong x = l.rt.left; x < l.rt.right; ++x) {
      const int d = std::abs(MaskAt(l, x, y) - MaskAt(r, x, y));
      if (MaskAt(l, x, y) || MaskAt(r, x, y)) ++n, worst = std::max<MLong>(worst, d), sum += d;
    }
  EXPECT_GT(n, 1000);
  EXPECT_LE(worst, 3) << "only the fixed-point sampling of the mirrored shape differs";
  EXPECT_LT(sum, n);
  afmAreaMaskRelease(pool.handle, &r);
  afmAreaMaskRelease(pool.handle, &l);
}

TEST(AfmFeatures, BothEyeMasksFollowTheRequestedKind) {
  Pool pool;
  const MPOINT right[4] = {{220, 121}, {252, 104}, {282, 120}, {251, 132}};
  AfmCurve lc = {nullptr, 0}, rc = {nullptr, 0};
  MLong lu = 0, ru = 0, lk = 0, rk = 0;
  AfmAreaMask lm = {nullptr, 0, {0, 0, 0, 0}}, rm = {nullptr, 0, {0, 0, 0, 0}};
  ASSERT_EQ(afmCreateBothEyeMask(pool.handle, kLeftEye, right, &lc, &lu, &rc, &ru, &lm, &rm, &lk, &rk, 1), 0);
  EXPECT_EQ(lk, 1);
  EXPECT_EQ(rk, 1);
  MByte *kept = lm.pData;
  ASSERT_EQ(afmCreateBothEyeMask(pool.handle, kLeftEye, right, &lc, &lu, &rc, &ru, &lm, &rm, &lk, &rk, 1), 0);
  EXPECT_EQ(lm.pData, kept);  // reused
  ASSERT_EQ(afmCreateBothEyeMask(pool.handle, kLeftEye, right, &lc, &lu, &rc, &ru, &lm, &rm, &lk, &rk, 2), 0);
  EXPECT_EQ(lk, 2);
  EXPECT_GT(lc.lNum, 0);  // the curve was built on the way
  ASSERT_EQ(afmCreateBothEyeMask(pool.handle, kLeftEye, right, &lc, &lu, &rc, &ru, &lm, &rm, &lk, &rk, 0), 0);
  EXPECT_EQ(lm.pData, nullptr);
  afmReleaseCurve(pool.handle, &lc);
  afmReleaseCurve(pool.handle, &rc);
}

const MPOINT kLip6[6] = {{150, 300}, {200, 280}, {250, 300}, {200, 335}, {200, 298}, {200, 308}};

TEST(AfmFeatures, LipMasks) {
  Pool pool;
  AfmAreaMask m = {nullptr, 0, {0, 0, 0, 0}};
  ASSERT_EQ(afmCreateLipMask(pool.handle, kLip6, &m, nullptr), 0);
  ASSERT_NE(m.pData, nullptr);
  EXPECT_GE(MaskAt(m, 200, 288), 200);  // upper lip between its top and the inner edge
  EXPECT_GE(MaskAt(m, 200, 322), 200);  // lower lip
  for (MLong x : {185, 195, 200, 205, 215}) EXPECT_LT(MaskAt(m, x, 303), 64) << x;  // the opening
  EXPECT_EQ(MaskAt(m, 200, 270), 0);
  EXPECT_EQ(MaskAt(m, 140, 300), 0);
  afmAreaMaskRelease(pool.handle, &m);
  // Models: wrong key-point count or plane count are refused.
  std::vector<MByte> plane(120 * 100, 0);
  MPOINT keys[6];
  for (int i = 0; i < 6; ++i) keys[i] = g_ppt6_StandLip[i];
  AfmModel model{};
  model.image.u32PixelArrayFormat = AFM_IFMT_GRAY1;
  model.image.i32Width = 120;
  model.image.i32Height = 100;
  model.image.ppu8Plane[0] = plane.data();
  model.image.pi32Pitch[0] = 120;
  model.pKeyPoints = keys;
  model.lKeyPointNum = 5;
  EXPECT_EQ(afmCreateLipMask(pool.handle, kLip6, &m, &model), AFM_ERR_POINT_COUNT);
  model.lKeyPointNum = 6;
  model.image.u32PixelArrayFormat = AFM_IFMT_GRAY2;
  EXPECT_EQ(afmCreateLipMask(pool.handle, kLip6, &m, &model), AFM_ERR_MODEL_FORMAT);
  // Curves: without an inner curve the opening is inside the mask.
  const MPOINT outer[4] = {{150, 300}, {200, 278}, {250, 300}, {200, 336}};
  const MPOINT inner[4] = {{160, 302}, {200, 296}, {240, 302}, {200, 312}};
  AfmCurve oc = {nullptr, 0}, ic = {nullptr, 0};
  ASSERT_EQ(afmCreateOuterLipCurve(pool.handle, outer, 4, &oc), 0);
  ASSERT_EQ(afmCreateInnerLipCurve(pool.handle, inner, 4, &ic), 0);
  ASSERT_EQ(afmCreateLipMaskByCurve(pool.handle, &oc, nullptr, &m), 0);
  EXPECT_EQ(MaskAt(m, 200, 304), 255);
  EXPECT_EQ(MaskAt(m, 152, 280), 0);
  ASSERT_EQ(afmCreateLipMaskByCurve(pool.handle, &oc, &ic, &m), 0);
  EXPECT_EQ(MaskAt(m, 200, 304), 0);
  EXPECT_EQ(MaskAt(m, 200, 288), 255);
  EXPECT_EQ(MaskAt(m, 200, 325), 255);
  afmAreaMaskRelease(pool.handle, &m);
  EXPECT_EQ(afmCreateLipMaskByCurve(pool.handle, nullptr, nullptr, &m), AFM_ERR_NULL);
  AfmCurve empty = {nullptr, 0};
  EXPECT_EQ(afmCreateLipMaskByCurve(pool.handle, &empty, nullptr, &m), AFM_ERR_BAD_KIND);
  afmReleaseCurve(pool.handle, &ic);
  afmReleaseCurve(pool.handle, &oc);
}

TEST(AfmFeatures, LipMaskClippedAtTheTopLeftStaysAligned) {
  Pool pool;
  AfmAreaMask whole = {nullptr, 0, {0, 0, 0, 0}}, clipped = {nullptr, 0, {0, 0, 0, 0}};
  ASSERT_EQ(afmCreateLipMask(pool.handle, kLip6, &whole, nullptr), 0);
  // The same mouth moved so that its left and top parts lie outside the image.
  const MLong dx = -180, dy = -290;
  MPOINT moved[6];
  for (int i = 0; i < 6; ++i) moved[i] = {kLip6[i].x + dx, kLip6[i].y + dy};
  ASSERT_EQ(afmCreateLipMask(pool.handle, moved, &clipped, nullptr), 0);
  ASSERT_NE(clipped.pData, nullptr);
  EXPECT_EQ(clipped.rt.left, 0);
  EXPECT_EQ(clipped.rt.top, 0);
  int compared = 0, off = 0;
  for (MLong y = clipped.rt.top; y < clipped.rt.bottom; ++y)
    for (MLong x = clipped.rt.left; x < clipped.rt.right; ++x) {
      const int a = MaskAt(clipped, x, y), b = MaskAt(whole, x - dx, y - dy);
      ++compared;
      off += std::abs(a - b) > 8;
    }
  EXPECT_GT(compared, 500);
  EXPECT_LT(off, compared / 50);
  afmAreaMaskRelease(pool.handle, &clipped);
  afmAreaMaskRelease(pool.handle, &whole);
}

// The trim by a line gives the plain per-pixel rule (the line's row in the column truncated toward
// zero; a vertical line by the side of the point) for lines in every direction, steep and shallow,
// crossing the mask or passing above, below and beside it, with and without column limits.
TEST(AfmFeatures, TrimByALineMatchesThePerPixelRule) {
  const MRECT rect = {-3, 5, 20, 22};
  const MLong W = rect.right - rect.left, H = rect.bottom - rect.top, pitch = W + 2;
  const MPOINT lines[][2] = {{{0, 10}, {15, 14}}, {{15, 14}, {0, 10}}, {{-2, 30}, {3, -8}}, {{3, -8}, {-2, 30}},
                             {{7, 0}, {7, 9}},    {{7, 9}, {7, 0}},    {{-40, 3}, {-39, 50}}, {{1, 100}, {30, 101}},
                             {{1, -50}, {30, -49}}, {{25, 12}, {25, 13}}, {{-9, 13}, {40, 13}}, {{5, 5}, {6, 21}}};
  const MLong limits[2] = {2, 11};
  int cut = 0, kept = 0;
  for (const auto &l : lines)
    for (int flag = 0; flag < 2; ++flag) {
      std::vector<MByte> d((size_t)(pitch * H), 9);
      AfmAreaMask m = {d.data(), pitch, rect};
      afmTrimMaskBy2Pt(&m, &l[0], &l[1], limits, flag);
      const MPOINT a = l[0], b = l[1];
      for (MLong y = rect.top; y < rect.bottom; ++y)
        for (MLong x = rect.left; x < rect.right; ++x) {
          bool c;
          if (flag && (x < limits[0] || x >= limits[1])) c = false;
          else if (a.x != b.x) {
            const MLong yl = a.y + (MLong)((int64_t)(b.y - a.y) * (x - a.x) / (b.x - a.x));
            c = a.x < b.x ? y < yl : y >= yl;
          } else {
            c = (long long)(b.x - a.x) * (y - a.y) - (long long)(b.y - a.y) * (x - a.x) < 0;
          }
          const MByte v = d[(size_t)((y - rect.top) * pitch + (x - rect.left))];
          ASSERT_EQ(v, c ? 0 : 9) << "line " << (&l - lines) << " flag " << flag << " at " << x << "," << y;
          (c ? cut : kept)++;
        }
      for (MLong y = 0; y < H; ++y) ASSERT_EQ(d[(size_t)(y * pitch + W)], 9);  // the row's padding stays
    }
  EXPECT_GT(cut, 1000);
  EXPECT_GT(kept, 1000);
}

TEST(AfmFeatures, TrimAndColourMix) {
  Pool pool;
  std::vector<MByte> d(10 * 10, 9);
  AfmAreaMask m = {d.data(), 10, {0, 0, 10, 10}};
  MPOINT a = {0, 4}, b = {9, 4};
  afmTrimMaskBy2Pt(&m, &a, &b, nullptr, 0);
  EXPECT_EQ(d[3 * 10 + 5], 0);
  EXPECT_EQ(d[4 * 10 + 5], 9);
  std::fill(d.begin(), d.end(), 9);
  afmTrimMaskBy2Pt(&m, &b, &a, nullptr, 0);
  EXPECT_EQ(d[3 * 10 + 5], 9);
  EXPECT_EQ(d[4 * 10 + 5], 0);
  // One plane at 255 gives the colour, at 0 white.
  std::vector<MByte> p0(8 * 4, 255), p1(8 * 4, 0);
  AfmModel model{};
  model.image.u32PixelArrayFormat = AFM_IFMT_GRAY1;
  model.image.i32Width = 8;
  model.image.i32Height = 4;
  model.image.ppu8Plane[0] = p0.data();
  model.image.pi32Pitch[0] = 8;
  ASVLOFFSCREEN out;
  ASSERT_EQ(afmImgCreate(pool.handle, &out, AFM_IFMT_BGR, 8, 4), 0);
  const MDWord colours[2] = {0x6D80E1, 0x204080};
  ASSERT_EQ(afmMixBGRbyMultiMask(&model, colours, &out), 0);
  EXPECT_NEAR(out.ppu8Plane[0][0], 0x6D, 1);
  EXPECT_NEAR(out.ppu8Plane[0][1], 0x80, 1);
  EXPECT_NEAR(out.ppu8Plane[0][2], 0xE1, 1);
  p0.assign(p0.size(), 0);
  ASSERT_EQ(afmMixBGRbyMultiMask(&model, colours, &out), 0);
  EXPECT_EQ(out.ppu8Plane[0][0], 255);
  // Two planes: the second at 0 leaves the first plane's colour.
  p0.assign(p0.size(), 255);
  model.image.u32PixelArrayFormat = AFM_IFMT_GRAY2;
  model.image.ppu8Plane[1] = p1.data();
  model.image.pi32Pitch[1] = 8;
  ASSERT_EQ(afmMixBGRbyMultiMask(&model, colours, &out), 0);
  EXPECT_NEAR(out.ppu8Plane[0][0], 0x6D, 2);
  EXPECT_NEAR(out.ppu8Plane[0][2], 0xE1, 2);
  model.image.u32PixelArrayFormat = AFM_IFMT_YUYV;
  EXPECT_EQ(afmMixBGRbyMultiMask(&model, colours, &out), AFM_ERR_FORMAT);
  afmImgRelease(pool.handle, &out);
}

}  // namespace
