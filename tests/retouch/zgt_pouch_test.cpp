// Eye-pouch removal: the standard pouch and the tables, the mask placement, softening, the coarse
// fill and the band cleaning against their rules written out plainly, and the effect on a
// synthetic face with its errors.
#include <gtest/gtest.h>

#include <cmath>

#include "gt31_test_util.h"
#include "zgt_engine.h"
#include "zgt_feature_face.h"
#include "zgt_features.h"

using namespace gt31test;

namespace {

// Checks the 120 x 95 standard left pouch mask byte by byte: every entry must be 0 or 255, and the
// count and bounding box of the set pixels are gathered, followed by the four anchor points and
// the three boost tables.
TEST(ZgtPouch, StandardPouchAndTables) {
  const MByte *m = g_pStandLeftPouch;
  // The box starts inverted (x0 and y0 past the last column and row, x1 and y1 at -1), so the
  // first set pixel overwrites all four bounds through min and max.
  MLong n = 0, x0 = 120, x1 = -1, y0 = 95, y1 = -1;
  for (MLong y = 0; y < 95; ++y)
    for (MLong x = 0; x < 120; ++x) {
      const MByte v = m[y * 120 + x];
      // ASSERT rather than EXPECT stops the scan at the first non-binary byte instead of flooding
      // the log.
      ASSERT_TRUE(v == 0 || v == 255);
      if (v == 0) continue;
      ++n;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  EXPECT_EQ(3821, n);
  EXPECT_EQ(12, x0);
  EXPECT_EQ(113, x1);
  EXPECT_EQ(20, y0);
  EXPECT_EQ(75, y1);
  // Row 75 spans 57..61; rows 25 to 45 about 13..112; the upper edge sags to row 29 at column 60.
  for (MLong x = 0; x < 120; ++x) EXPECT_EQ(x >= 57 && x <= 61 ? 255 : 0, m[75 * 120 + x]) << x;
  for (MLong y = 25; y <= 45; ++y) {
    EXPECT_EQ(255, m[y * 120 + 13]);
    EXPECT_EQ(255, m[y * 120 + 112]);
  }
  EXPECT_EQ(255, m[29 * 120 + 60]);
  EXPECT_EQ(0, m[28 * 120 + 60]);
  EXPECT_EQ(255, m[20 * 120 + 13]);
  // Expected anchor points of the standard pouch, compared one by one with g_p4Pt_StandLeftPouch.
  const MPOINT T[4] = {{0, 5}, {60, 29}, {119, 11}, {59, 80}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(T[i].x, g_p4Pt_StandLeftPouch[i].x);
    EXPECT_EQ(T[i].y, g_p4Pt_StandLeftPouch[i].y);
  }
  // The boost tables: 255 (i / 255)^g rounded, and the sample rows.
  const struct {
    const MByte *t;
    double g;
    MLong rows[5];
  } tables[] = {{g_LUMINBOOST_TABLE_80, 0.80, {28, 84, 147, 203, 254}},
                {g_LUMINBOOST_TABLE_88, 0.88, {22, 76, 139, 199, 254}},
                {g_LUMINBOOST_TABLE_92, 0.92, {20, 71, 135, 196, 254}}};
  // Sample indices for the spot checks; for g = 0.80 at i = 16, 255 * (16/255)^0.8 is about 27.85,
  // which rounds to the listed 28.
  const int at[5] = {16, 64, 128, 192, 254};
  for (const auto &c : tables) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.rows[i], c.t[at[i]]) << c.g;
    // floor(v + 0.5) rounds halves up, and the whole 256-entry table is compared, not only the
    // samples.
    for (int i = 0; i < 256; ++i) ASSERT_EQ((MLong)std::floor(255.0 * std::pow(i / 255.0, c.g) + 0.5), c.t[i]) << i;
  }
}

// Expected rects are the quad's box widened by the margin, snapped outward to multiples of 16 and
// clipped to the 200 x 200 image: in the first case x 40..100 with margin 4 gives 36..104, snapped
// to 32..112, and y 50..90 gives 46..94, snapped to 32..96.
TEST(ZgtPouch, QuadRectangleIsAlignedOutwardAndClipped) {
  const struct {
    MPOINT q[4];
    MLong margin;
    MRECT r;
  } cases[] = {{{{40, 50}, {70, 60}, {100, 52}, {71, 90}}, 4, {32, 32, 112, 96}},
               {{{3, 5}, {20, 30}, {40, 8}, {21, 60}}, 2, {0, 0, 48, 64}},
               {{{180, 150}, {205, 170}, {230, 150}, {206, 199}}, 3, {176, 144, 200, 200}},
               {{{-40, -20}, {-30, -8}, {-20, -21}, {-31, -3}}, 0, {0, 0, -16, 0}}};
  for (const auto &c : cases) {
    MRECT r;
    // In the fourth case the quad lies wholly above and left of the image, and the expected rect
    // has left 0 and right -16, so it holds no pixels.
    _Feature4PtToRect(&r, c.q, 200, 200, c.margin);
    EXPECT_EQ(c.r.left, r.left) << c.q[0].x;
    EXPECT_EQ(c.r.top, r.top);
    EXPECT_EQ(c.r.right, r.right);
    EXPECT_EQ(c.r.bottom, r.bottom);
  }
}

// The placement as the rule states it: a destination-to-source map through barycentric weights in
// single precision, 16.16 steps, bilinear reads, the larger value kept.
void RefPlace(const GT31Mask &s, const MPOINT *sp, const MPOINT *dp, GT31Mask &d) {
  // Destination anchors in single precision, so the reference rounds the same way as the float map
  // it is compared against.
  const float X0 = dp[0].x, X1 = dp[1].x, X2 = dp[2].x, Y0 = dp[0].y, Y1 = dp[1].y, Y2 = dp[2].y;
  // D is twice the signed area of the destination triangle; it is zero for collinear anchors, and
  // then the destination is left untouched.
  const float D = X0 * (Y1 - Y2) - X1 * (Y0 - Y2) + X2 * (Y0 - Y1);
  if (D == 0) return;
  // Each barycentric weight i is a[i] * X + b[i] * Y + c[i]; the three weights sum to 1
  // everywhere.
  const float a[3] = {(Y1 - Y2) / D, (Y2 - Y0) / D, (Y0 - Y1) / D};
  const float b[3] = {(X2 - X1) / D, (X0 - X2) / D, (X1 - X0) / D};
  const float c[3] = {(X1 * Y2 - X2 * Y1) / D, (X2 * Y0 - X0 * Y2) / D, (X0 * Y1 - X1 * Y0) / D};
  // Sums the three source coordinates weighted by one coefficient set, giving one coefficient of
  // the affine destination-to-source map, then converts it to 16.16 by truncation toward zero.
  auto fix = [&](const float *w, bool y) {
    const float v = (float)(y ? sp[0].y : sp[0].x) * w[0] + (float)(y ? sp[1].y : sp[1].x) * w[1] +
                    (float)(y ? sp[2].y : sp[2].x) * w[2];
    return (MLong)(v * 65536.0f);
  };
  const MLong ax = fix(a, false), bx = fix(b, false), cx = fix(c, false);
  const MLong ay = fix(a, true), by = fix(b, true), cy = fix(c, true);
  auto S = [&](MLong x, MLong y) -> MLong { return s.pData[y * s.lPitch + x]; };
  for (MLong Y = 0; Y < d.lHeight; ++Y)
    for (MLong X = 0; X < d.lWidth; ++X) {
      // u and v are source coordinates in 16.16; the right shift floors them to the integer pixel,
      // and the low 16 bits are the fractions.
      const MLong u = ax * X + bx * Y + cx, v = ay * X + by * Y + cy, sx = u >> 16, sy = v >> 16;
      // The read needs sx + 1 and sy + 1, so the source's last column and row are never used as
      // the top-left corner.
      if (sx < 0 || sx >= s.lWidth - 1 || sy < 0 || sy >= s.lHeight - 1) continue;
      const MLong fx = u & 0xFFFF, fy = v & 0xFFFF;
      // Fixed-point bilinear read: with S(sx, sy) = 10, S(sx + 1, sy) = 30 and fx = 0x8000, c0 =
      // 10 + ((20 * 32768) >> 16) = 20.
      const MLong c0 = S(sx, sy) + (((S(sx + 1, sy) - S(sx, sy)) * fx) >> 16);
      const MLong c1 = S(sx, sy + 1) + (((S(sx + 1, sy + 1) - S(sx, sy + 1)) * fx) >> 16);
      const MLong val = c0 + (((c1 - c0) * fy) >> 16);
      MByte &o = d.pData[Y * d.lPitch + X];
      // Keeping the larger value means placement can only raise the destination, never lower it.
      o = (MByte)std::max<MLong>(o, val);
    }
}

TEST(ZgtPouch, PlacementFollowsTheThreePointMap) {
  Pool pool;
  MaskBuf src(pool.handle, 24, 18);
  // Random source values, so any mismatch in weights or rounding shows in some pixel.
  const std::vector<MByte> noise = RandomPlane(24 * 18, 5);
  for (MLong y = 0; y < 18; ++y)
    for (MLong x = 0; x < 24; ++x) src.at(x, y) = noise[y * 24 + x];
  src.mask.rect = MRECT{0, 0, 24, 18};
  const MPOINT sp[3] = {{0, 0}, {23, 2}, {4, 17}};
  const struct {
    MPOINT dp[3];
  } cases[] = {{{{0, 0}, {23, 2}, {4, 17}}}, {{{3, 4}, {38, 9}, {7, 33}}}, {{{30, 2}, {5, 6}, {28, 35}}}};
  for (const auto &c : cases) {
    MaskBuf dst(pool.handle, 40, 38), ref(pool.handle, 40, 38);
    for (MLong y = 0; y < 38; ++y)
      for (MLong x = 0; x < 40; ++x) dst.at(x, y) = ref.at(x, y) = (MByte)((x * 5 + y * 3) % 90);
    dst.mask.rect = MRECT{0, 0, 40, 38};
    _SetMaskByThreePts_Arm(&src.mask, sp, c.dp, &dst.mask);
    RefPlace(src.mask, sp, c.dp, ref.mask);
    long raised = 0;
    for (MLong y = 0; y < 38; ++y)
      for (MLong x = 0; x < 40; ++x) {
        ASSERT_EQ(ref.at(x, y), dst.at(x, y)) << x << "," << y;
        raised += dst.at(x, y) != (MByte)((x * 5 + y * 3) % 90);
      }
    // Without this count the test would also pass if neither the function nor the reference wrote
    // anything.
    EXPECT_GT(raised, 200);
  }
  // The identity map copies the source (the last row and column have no right or lower partner).
  MaskBuf same(pool.handle, 24, 18);
  same.mask.rect = MRECT{0, 0, 24, 18};
  // With identical source and destination anchors the map reduces to the identity.
  _SetMaskByThreePts_Arm(&src.mask, sp, sp, &same.mask);
  for (MLong y = 0; y < 17; ++y)
    for (MLong x = 0; x < 23; ++x) ASSERT_EQ(src.at(x, y), same.at(x, y));
  // Collinear destination anchors place nothing.
  MaskBuf flat(pool.handle, 40, 38);
  flat.mask.rect = MRECT{0, 0, 40, 38};
  // The three anchors lie on one line, so D is zero.
  const MPOINT line[3] = {{0, 0}, {10, 10}, {30, 30}};
  _SetMaskByThreePts_Arm(&src.mask, sp, line, &flat.mask);
  for (MLong y = 0; y < 38; ++y)
    for (MLong x = 0; x < 40; ++x) ASSERT_EQ(0, flat.at(x, y));
}

// The softening as stated: the core (5 x 5 minimum above 250) becomes 210, every other pixel of the
// grown rect the r x r box mean over a border mirrored about the rect's edges.
TEST(ZgtPouch, SmoothMaskBoxesOverAMirroredBorder) {
  for (MLong r : {4, 6}) {
    SCOPED_TRACE(r);
    Pool pool;
    const MLong w = 40, h = 30;
    MaskBuf m(pool.handle, w, h);
    for (MLong y = 10; y < 22; ++y)
      for (MLong x = 12; x < 30; ++x)
        m.at(x, y) = (x > 15 && x < 25 && y > 12 && y < 19) ? 255 : (MByte)(100 + 7 * x - 3 * y);
    m.mask.rect = MRECT{12, 10, 30, 22};
    // Reference.
    const MRECT R{12 - r, 10 - r, 30 + r, 22 + r};
    // P is the grown rect padded by r in each direction, shifted by L = r / 2; for r = 4 the grown
    // rect is 26 x 20, P is 30 x 24 and L is 2.
    const MLong rw = R.right - R.left, rh = R.bottom - R.top, pw = rw + r, ph = rh + r, L = r / 2;
    std::vector<MLong> P((size_t)(pw * ph), 0), E((size_t)(rw * rh));
    for (MLong y = 0; y < rh; ++y)
      for (MLong x = 0; x < rw; ++x) P[(y + L) * pw + x + L] = m.at(R.left + x, R.top + y);
    const MLong Rr = rw + L, Bb = rh + L;
    for (MLong y = L; y < Bb; ++y) {
      // Left padding mirrors without repeating the edge column: padding column L - k takes column
      // L + k.
      for (MLong k = 1; k <= L; ++k) P[y * pw + L - k] = P[y * pw + L + k];
      // Right padding mirrors about the last real column Rr - 1: column Rr takes column Rr - 2.
      for (MLong q = Rr; q < pw; ++q) P[y * pw + q] = P[y * pw + 2 * Rr - 2 - q];
    }
    // Rows are mirrored after the columns, so the corners come from already padded rows.
    for (MLong k = 1; k <= L; ++k)
      for (MLong x = 0; x < pw; ++x) P[(L - k) * pw + x] = P[(L + k) * pw + x];
    for (MLong y = Bb; y < ph; ++y)
      for (MLong x = 0; x < pw; ++x) P[y * pw + x] = P[(2 * Bb - 2 - y) * pw + x];
    for (MLong y = 0; y < rh; ++y)
      for (MLong x = 0; x < rw; ++x) {
        MLong lo = 255;
        // Within two pixels of the grown rect's edge the 5 x 5 window would leave the rect, so the
        // reference uses the pixel itself there.
        if (x < 2 || y < 2 || x >= rw - 2 || y >= rh - 2)
          lo = m.at(R.left + x, R.top + y);
        else
          for (MLong j = -2; j <= 2; ++j)
            for (MLong i = -2; i <= 2; ++i) lo = std::min<MLong>(lo, m.at(R.left + x + i, R.top + y + j));
        E[y * rw + x] = lo;
      }
    std::vector<MByte> expect(m.mask.pData, m.mask.pData + m.mask.lPitch * h);
    for (MLong y = 0; y < rh; ++y)
      for (MLong x = 0; x < rw; ++x) {
        MLong S = 0;
        for (MLong j = 0; j < r; ++j)
          for (MLong i = 0; i < r; ++i) S += P[(y + j) * pw + x + i];
        // The box at (x, y) covers P offsets 0..r-1, that is, mask offsets -L..r-1-L; r = 4
        // divides by 16 with a truncating shift, r = 6 divides by 36 rounding to nearest.
        const MLong v = E[y * rw + x] > 250 ? 210 : (r == 4 ? S >> 4 : (S + r * r / 2) / (r * r));
        expect[(R.top + y) * m.mask.lPitch + R.left + x] = (MByte)v;
      }
    // Source and destination are the same mask, so the function must handle in-place smoothing.
    ASSERT_EQ(0, _NewSmoothMask(pool.handle, &m.mask, &m.mask, r));
    EXPECT_EQ(expect, std::vector<MByte>(m.mask.pData, m.mask.pData + m.mask.lPitch * h));
    EXPECT_EQ(R.left, m.mask.rect.left);
    EXPECT_EQ(R.bottom, m.mask.rect.bottom);
    // Around (20, 15) the 5 x 5 window spans x 18..22 and y 13..17, all inside the 255 core, so
    // the value is 210.
    EXPECT_EQ(210, m.at(20, 15));
  }
}

// The coarse fill as stated, with the toolkit's box mean of window 12 as the smooth values.
void RefFill(MHandle mem, std::vector<MByte> &v, MLong w, MLong h, MLong level, const GT31Mask &mask, bool boost) {
  // s holds the window-12 box means that serve as fill targets.
  std::vector<MByte> s = v;
  GT31SmoothBlock(mem, s.data(), w, GT31_SAMPLE_U8, s.data(), w, GT31_SAMPLE_U8, w, h, 12);
  auto m = [&](MLong x, MLong y) -> MLong {
    // Nearest sampling of the small mask in 16.16 steps: for a 9-wide mask over 36 columns the
    // step is 16384, so x = 20 reads mask column 5.
    return mask.pData[((y * ((mask.lHeight << 16) / h)) >> 16) * mask.lPitch + ((x * ((mask.lWidth << 16) / w)) >> 16)];
  };
  MLong sum = 0, n = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      if (m(x, y)) sum += v[y * w + x], ++n;
  // Without a masked pixel the plane is returned unchanged.
  if (n == 0) return;
  // Rounded mean of the masked pixels; k scales the level to 256, so level 60 gives 153.
  const MLong mean = (sum + n / 2) / n, k = level * 256 / 100;
  // The mean picks the gamma: below 106 uses 0.92, above 160 uses 0.80, otherwise 0.88.
  const double g = mean < 106 ? 0.92 : (mean > 160 ? 0.80 : 0.88);
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      const MLong mv = m(x, y), p = v[y * w + x];
      if (mv == 0) continue;
      MLong t = s[y * w + x];
      if (boost) {
        t = (MLong)std::floor(255.0 * std::pow(t / 255.0, g) + 0.5);
        // With the boost on, a pixel already above its boosted target is skipped, so the fill only
        // lifts.
        if (p > t) continue;
      }
      // Blend toward t by mv / 256, then mix with the original by k / 256: p = 100, t = 140, mv =
      // 128 gives (25600 + 128 + 5120) >> 8 = 120, and at level 100 the pixel becomes 120.
      const MLong blend = (256 * p + 128 + mv * (t - p)) >> 8;
      v[y * w + x] = (MByte)((blend * k + p * (256 - k) + 128) >> 8);
    }
}

TEST(ZgtPouch, CoarseFillLiftsTowardsTheSmoothBoostedValue) {
  Pool pool;
  const MLong w = 36, h = 28;
  MaskBuf mask(pool.handle, 9, 7);
  for (MLong y = 1; y < 6; ++y)
    for (MLong x = 2; x < 8; ++x) mask.at(x, y) = (MByte)(60 * (y == 3) + 40 * x + 10);
  const struct {
    MLong base, level;
    bool boost;
  } cases[] = {{60, 100, true}, {130, 100, true}, {190, 60, true}, {120, 100, false}, {150, 30, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.base);
    std::vector<MByte> px((size_t)(w * h));
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x)
        px[y * w + x] = (MByte)std::clamp<MLong>(c.base + ((x * 13 + y * 29) % 41) - 20, 0, 255);
    std::vector<MByte> ref = px;
    RefFill(pool.handle, ref, w, h, c.level, mask.mask, c.boost);
    GT31Block view{px.data(), GT31_SAMPLE_U8, w, h, w};
    ASSERT_EQ(0, _RegionFill_U8(pool.handle, &view, c.level, &mask.mask, c.boost));
    EXPECT_EQ(ref, px);
  }
  // Without a masked pixel nothing moves.
  MaskBuf none(pool.handle, 9, 7);
  std::vector<MByte> px((size_t)(w * h), 77);
  // A single outlier that any smoothing would spread if an unmasked plane were touched.
  px[5] = 3;
  const std::vector<MByte> before = px;
  GT31Block view{px.data(), GT31_SAMPLE_U8, w, h, w};
  ASSERT_EQ(0, _RegionFill_U8(pool.handle, &view, 100, &none.mask, 1));
  EXPECT_EQ(before, px);
}

TEST(ZgtPouch, RegionFillKeepsBrightAreas) {
  // A bright flat area: its window-12 sums (144 x 250) pass 16 bits; summed in 16 they would wrap
  // and darken it.
  Pool pool;
  const MLong w = 40, h = 30;
  MaskBuf mask(pool.handle, 10, 8);
  // Every mask pixel is set, so the whole plane is filled.
  GT31MaskSet(&mask.mask, 255);
  std::vector<MByte> px((size_t)(w * h), 250);
  GT31Block view{px.data(), GT31_SAMPLE_U8, w, h, w};
  ASSERT_EQ(0, _RegionFill_U8(pool.handle, &view, 100, &mask.mask, 1));
  // Only lifts are allowed here, so any value below 250 means the sums wrapped.
  for (MByte v : px) ASSERT_GE(v, 250);
  std::vector<MByte> chroma((size_t)(w * h), 240);
  GT31Block cv{chroma.data(), GT31_SAMPLE_U8, w, h, w};
  // Without the boost a flat plane is its own box mean, so the chroma must stay exactly 240.
  ASSERT_EQ(0, _RegionFill_U8(pool.handle, &cv, 100, &mask.mask, 0));
  for (MByte v : chroma) ASSERT_EQ(240, v);
}

TEST(ZgtPouch, BandCleaningGroupsAndInfill) {
  Pool pool;
  MaskBuf g(pool.handle, 12, 10);
  // Four pixels joined diagonally, five in a row, one alone.
  const MPOINT four[4] = {{1, 1}, {2, 2}, {3, 3}, {4, 2}}, five[5] = {{6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 7}};
  for (const MPOINT &p : four) g.at(p.x, p.y) = 255;
  for (const MPOINT &p : five) g.at(p.x, p.y) = 255;
  g.at(10, 1) = 255;
  g.mask.rect = MRECT{0, 0, 12, 10};
  // Diagonal neighbours join a group: the four pixels are cleared, the five are kept and marked
  // 128, and the lone pixel is cleared.
  ASSERT_EQ(0, _FltBlob(pool.handle, &g.mask));
  for (const MPOINT &p : four) EXPECT_EQ(0, g.at(p.x, p.y));
  for (const MPOINT &p : five) EXPECT_EQ(128, g.at(p.x, p.y));
  EXPECT_EQ(0, g.at(10, 1));
  // Infill: detail scaled by (256 - m) / 256, mixed with itself by the level; only where the group
  // mask is set and inside the mask's rect.
  const struct {
    // Traced: v = 30 with m = 64 scales by 192/256 to 22.5, giving 23; at level 50 the mix of 30
    // and 23 gives 27; m = 0 and level 0 leave the value.
    MLong v, m, level, out;
  } cases[] = {{-20, 255, 100, 0}, {-20, 128, 100, -10}, {30, 64, 100, 23},
               {30, 64, 50, 27},   {-3, 255, 0, -3},     {100, 0, 100, 100}};
  MaskBuf m(pool.handle, 8, 1), blob(pool.handle, 8, 1);
  std::vector<MByte> band(8);
  for (int i = 0; i < 6; ++i) {
    // Signed detail is stored as raw bytes and read back through int8_t.
    band[i] = (MByte)(int8_t)cases[i].v;
    m.at(i, 0) = (MByte)cases[i].m;
    blob.at(i, 0) = 128;
    // The rect covers only pixel i, so each call can change no other pixel.
    m.mask.rect = MRECT{i, 0, i + 1, 1};
    _Pixel_Infilling_I8(band.data(), 8, cases[i].level, &m.mask, &blob.mask);
    EXPECT_EQ(cases[i].out, (int8_t)band[i]) << i;
  }
  // Outside the group mask nothing moves.
  band[7] = (MByte)(int8_t)-40;
  m.at(7, 0) = 255;
  m.mask.rect = MRECT{0, 0, 8, 1};
  // The group mask is cleared at pixel 7, though its weight and the rect allow the change.
  blob.at(7, 0) = 0;
  _Pixel_Infilling_I8(band.data(), 8, 100, &m.mask, &blob.mask);
  EXPECT_EQ(-40, (int8_t)band[7]);
}

// ---- The effect ------------------------------------------------------------------------------

TEST(ZgtPouch, LightensTheCrescentAndLeavesTheEye) {
  // A synthetic face set up as in the pipeline, with the skin mask already built.
  FeatureScene s(MakeFeatureFace());
  ASSERT_EQ(0, s.rc);
  std::vector<double> pouch;
  for (MLong level : {50, 100}) {
    ASSERT_EQ(0, s.Run(Effect::kPouch, level));
    const PartChange c = s.Parts();
    pouch.push_back(c.dY[kPouch]);
    // More than nine tenths of the crescent must change.
    EXPECT_GT(c.changed[kPouch], c.n[kPouch] * 9 / 10);
    EXPECT_EQ(0, c.changed[kSclera] + c.changed[kIris]);
    EXPECT_EQ(0, c.changed[kLips] + c.changed[kTeeth] + c.changed[kMouth] + c.changed[kBackground]);
    // Under one twentieth of the plain skin may change.
    EXPECT_LT(c.changed[kSkin], c.n[kSkin] / 20);
    // Only the area below the eyes: nothing changes below the nose.
    for (MLong y = s.face.pts[67].y; y < s.face.h; ++y)
      for (MLong x = 0; x < s.face.w; ++x) ASSERT_FALSE(s.Changed(x, y)) << x << "," << y;
  }
  // The mean luma lift of the crescent must exceed 4 at level 50 and gain more than 3 again at
  // level 100.
  EXPECT_GT(pouch[0], 4.0);
  EXPECT_GT(pouch[1], pouch[0] + 3.0);
  // Level 0 and below: the destination is the source.
  std::vector<MByte> other(s.before.size(), 9);
  ZGTImage dst = PublicImage(other.data(), s.face.w, s.face.h);
  ZGT_SetDepouchLevel(s.engine, 0);
  s.px = s.before;
  EXPECT_EQ(0, ZGT_DePouch(s.engine, &s.img, &dst, 0, 0));
  EXPECT_EQ(s.before, other);
  // A negative level run in place leaves the picture as it was.
  EXPECT_EQ(0, s.Run(Effect::kPouch, -3));
  EXPECT_EQ(s.before, s.px);
}

TEST(ZgtPouch, FaceListsAndFacesLeftAlone) {
  FeatureScene s(MakeFeatureFace());
  // Face lists: without points -1301; a second face of 20 points -1302 before the first is wiped;
  // a face whose eye points leave its rectangle is left, the next one wiped; eye points inside
  // their face but past the photo's edge give a region clipped to nothing.
  FeatureFace f = s.face;
  // twenty keeps the first 20 points; beyond moves every point one image width to the right.
  std::vector<MPOINT> twenty(f.pts.begin(), f.pts.begin() + 20), beyond = f.pts;
  for (MPOINT &p : beyond) p.x += f.w;
  // The rectangle moves with the points, so they stay inside their face but lie past the photo's
  // right edge.
  const MRECT wide{f.rect.left + f.w, f.rect.top, f.rect.right + f.w, f.rect.bottom};
  MRECT tight = f.rect;
  // The rectangle's right edge ends two columns past point 45, so the points of the right-hand eye
  // leave it.
  tight.right = f.pts[45].x + 2;
  const struct {
    std::vector<FacePointList> lists;
    std::vector<MRECT> rects;
    MLong result;
    bool changed;
  } cases[] = {{{}, {f.rect}, ZGT_ERR_NO_POINTS, false},
               {{{f.pts.data(), 95}, {twenty.data(), 20}}, {f.rect, f.rect}, ZGT_ERR_POINT_COUNT, false},
               {{{f.pts.data(), 95}, {f.pts.data(), 95}}, {tight, f.rect}, 0, true},
               {{{f.pts.data(), 95}}, {tight}, 0, false},
               {{{beyond.data(), 95}}, {wide}, 0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.result);
    Pool pool;
    MHandle e = nullptr;
    ASSERT_EQ(0, ZGT_Init(pool.handle, &e));
    std::vector<MByte> px = s.before;
    ZGTImage img = PublicImage(px.data(), f.w, f.h);
    // No orientation array is passed; the point list is null when the case has none.
    ZGTFaceList fl{const_cast<MRECT *>(c.rects.data()), nullptr,
                   c.lists.empty() ? nullptr : const_cast<FacePointList *>(c.lists.data()), (MLong)c.rects.size()};
    ASSERT_EQ(0, ZGT_ResetFacesInImage(e, &img, &fl));
    EXPECT_EQ(c.result, ZGT_DePouch(e, &img, &img, 0, 0));
    // Compares the whole picture, so a change anywhere counts.
    EXPECT_EQ(c.changed, px != s.before);
    ZGT_UnInit(e);
  }
}

}  // namespace
