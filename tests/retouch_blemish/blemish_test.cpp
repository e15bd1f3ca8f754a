// Blemish detection and filling on one face: the synthetic face's spots found and covered, its
// features and everything away from the spots untouched; the working frame, the region growing,
// the key points and the fill's guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "blemish_face.h"
#include "gt31_blemish.h"

using blemishface::Face;
using clonetest::Plane;
using clonetest::Pool;
using clonetest::Yuyv;

namespace {

GT31Image Interior(Yuyv &img) {
  GT31Image g;
  memset(&g, 0, sizeof g);
  g.lWidth = img.w;
  g.lHeight = img.h;
  g.dwFormat = GT31_FMT_YUYV;
  g.lPitch[0] = img.pitch;
  g.pBuffer = img.buf.data();
  return g;
}

// Runs the one-face removal of the engine's per-face step on a copy of the face's picture.
MLong Deblemish(Pool &pool, Face &f, Yuyv *out, int factor = 4) {
  Plane skin = blemishface::SkinMask(f, factor);
  GT31Mask m = skin.Mask();
  MPOINT keys[16];
  FacePointList contour = {f.c.p, 95};
  EXPECT_EQ(GT31BlemishKeyPoints(&contour, keys), 0);
  FacePointList k = {keys, 16};
  GT31Image src = Interior(f.img), dst = Interior(*out);
  return GT31FaceDeBlemish(pool.h(), &src, &f.rect, &m, &dst, &k, 1, 0, 0);
}

// Nearest spot centre's distance in units of 2r + 6 (below 1: the spot's own neighbourhood).
double NearSpot(const Face &f, double x, double y) {
  double best = 1e9;
  for (const auto &s : f.spots) best = std::min(best, hypot(x - s.x, y - s.y) / (2 * s.r + 6));
  return best;
}

}  // namespace

// The synthetic face at a face width of 300 (worked at its own size) and 600 (reduced by 2): every
// spot's contrast falls from 45-60 levels to a few; the features and every pixel away from the
// spots keep their bytes.
TEST(RetouchBlemish, RemovesTheSpotsAndNothingElse) {
  MRECT r1 = {74, 44, 374, 404};
  const Face drawn = blemishface::MakeFace(448, 448, r1, blemishface::DefaultSpots(r1));
  for (int scale : {1, 2}) {
    Pool pool(5 << 20);
    MLong free0 = pool.Largest();
    Face f = scale == 1 ? drawn : blemishface::Doubled(drawn);
    const int W = f.w, H = f.h;
    Yuyv out = f.img;
    ASSERT_EQ(Deblemish(pool, f, &out), 0);
    for (const auto &s : f.spots) {
      EXPECT_GT(blemishface::Contrast(f.img, s), 30) << s.x << "," << s.y;
      EXPECT_LT(fabs(blemishface::Contrast(out, s)), 4.0) << s.x << "," << s.y << " at scale " << scale;
    }
    int changedAway = 0, changedFeature = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        bool differs = out.Y(x, y) != f.img.Y(x, y) || out.U(x, y) != f.img.U(x, y) || out.V(x, y) != f.img.V(x, y);
        if (!differs) continue;
        if (blemishface::InFeature(f, x + 0.5, y + 0.5)) ++changedFeature;
        if (NearSpot(f, x + 0.5, y + 0.5) > 1.0) ++changedAway;
      }
    EXPECT_EQ(changedFeature, 0) << scale;
    EXPECT_EQ(changedAway, 0) << scale;
    EXPECT_EQ(pool.Largest(), free0);
  }
}

// The working frame: a face below 151 pixels both ways is left alone (the record keeps only its
// rect); up to 300 it is worked at its own size, also when only one side passes 150 and the other
// 300 (a narrow tall face is not enlarged); a wider one is reduced to 300 across.
TEST(RetouchBlemish, WorkingFrame) {
  Pool pool(5 << 20);
  Yuyv img(1280, 960);
  for (auto &b : img.buf) b = 128;
  GT31Image src = Interior(img);
  Plane skin(320, 240, 255);
  GT31Mask m = skin.Mask();
  struct Case {
    MRECT face;
    MLong scale;
  } cases[] = {{{100, 100, 250, 250}, 0},
               {{100, 100, 250, 400}, 0x10000},
               {{100, 100, 300, 420}, 0x10000},
               {{100, 100, 400, 400}, 0x10000},
               {{100, 100, 700, 700}, (600 << 16) / 300},
               {{100, 100, 550, 400}, (450 << 16) / 300}};
  for (const Case &c : cases) {
    MPOINT keys[16] = {};
    // Eyes and nose well inside the frame so that the cuts succeed.
    const MLong cx = (c.face.left + c.face.right) / 2, cy = (c.face.top + c.face.bottom) / 2;
    const MLong fw = c.face.right - c.face.left;
    const MPOINT k[16] = {{cx - fw / 3, cy - 20}, {cx - fw / 8, cy - 20}, {cx + fw / 8, cy - 20}, {cx + fw / 3, cy - 20},
                          {cx - fw / 3, cy - 40}, {cx - fw / 8, cy - 40}, {cx + fw / 8, cy - 40}, {cx + fw / 3, cy - 40},
                          {cx - fw / 5, cy + 40}, {cx, cy + 35},          {cx + fw / 5, cy + 40}, {cx, cy + 45},
                          {cx, cy + 10},          {cx - fw / 2, cy},      {cx + fw / 2, cy},      {cx, cy + 70}};
    std::copy(k, k + 16, keys);
    FacePointList kl = {keys, 16};
    GT31BlemishMask rec;
    ASSERT_EQ(GT31CreateBlemishMask(pool.h(), &src, &m, &c.face, &kl, 1, &rec), 0);
    EXPECT_EQ(rec.lScale, c.scale) << c.face.right << "x" << c.face.bottom;
    EXPECT_EQ(rec.pMask == nullptr, c.scale == 0);
    MRECT e;
    GT31ExtendFaceRect(&e, &c.face, 1280, 960, 4);
    EXPECT_TRUE(rec.rect.left == e.left && rec.rect.top == e.top && rec.rect.right == e.right &&
                rec.rect.bottom == e.bottom);
    GT31ReleaseBlemishMask(pool.h(), &rec);
    EXPECT_EQ(rec.pMask, nullptr);
  }
  FacePointList none = {nullptr, 0};
  GT31BlemishMask rec = {};
  rec.lScale = 77;
  EXPECT_EQ(GT31CreateBlemishMask(pool.h(), &src, &m, &cases[0].face, &none, 0, &rec), ZGT_ERR_NULL);
  EXPECT_EQ(rec.lScale, 77);
}

// The extended rect: grown by about a tenth of the face width, clipped, aligned out to 4 factors.
TEST(RetouchBlemish, ExtendedFaceRect) {
  struct Case {
    MRECT face;
    MLong W, H, f;
    MRECT expect;
  } cases[] = {
      // w = 300: d = ((92668 * 300 >> 16) / 2 - 150) / 2 = (212 - 150) / 2 = 31.
      {{170, 130, 470, 490}, 640, 640, 4, {128, 96, 512, 528}},
      {{10, 5, 310, 305}, 640, 480, 4, {0, 0, 352, 336}},
      // w = 130: d = (183 / 2 - 65) / 2 = 13; u = 8; right and bottom clipped.
      {{500, 300, 630, 470}, 640, 480, 2, {480, 280, 640, 480}},
      // w = 1000: d = ((1414 / 2) - 500) / 2 = 103; u = 32.
      {{800, 600, 1800, 1700}, 4000, 3000, 8, {672, 480, 1920, 1824}},
  };
  for (const Case &c : cases) {
    MRECT out;
    EXPECT_EQ(GT31ExtendFaceRect(&out, &c.face, c.W, c.H, c.f), &out);
    EXPECT_EQ(out.left, c.expect.left);
    EXPECT_EQ(out.top, c.expect.top);
    EXPECT_EQ(out.right, c.expect.right);
    EXPECT_EQ(out.bottom, c.expect.bottom);
  }
}

// Region growing from the strongest maxima: the threshold rises with the seed (133 up to 170, 152
// at 200, 181 at 255); the border and everything below the low threshold become 128.
TEST(RetouchBlemish, RegionGrowing) {
  Pool pool(1 << 20);
  struct Case {
    int peak, slope;
    bool grown;  // the slope's pixel joins the peak's region
  } cases[] = {{170, 134, true}, {170, 132, false}, {200, 152, true}, {200, 151, false}, {255, 181, true},
               {255, 180, false}, {148, 147, false}};
  for (const Case &c : cases) {
    // One row rising to the peak: slope - 2, slope - 1, slope, peak - 1, peak; 100 elsewhere.
    Plane map(20, 12, 100);
    const int row[5] = {c.slope - 2, c.slope - 1, c.slope, c.peak - 1, c.peak};
    for (int i = 0; i < 5; ++i) map.at(3 + i, 5) = (uint8_t)row[i];
    std::vector<MPOINT> stack(256);
    ASSERT_EQ(GT31SoftThres(pool.h(), map.px.data(), map.pitch, 20, 12, stack.data(), 256, 148, 133, 80, 0), 0);
    EXPECT_EQ(map.at(0, 0), 128);
    EXPECT_EQ(map.at(15, 6), 128);  // below low
    EXPECT_EQ(map.at(7, 5), c.peak > 148 ? 0 : c.peak);
    EXPECT_EQ(map.at(5, 5), c.grown ? 0 : (c.slope < 133 ? 128 : c.slope)) << c.peak << " " << c.slope;
  }
  // More than 1,024 maxima: the first 1,024 in scan order grow.
  Plane many(80, 60, 100);
  for (int y = 1; y < 59; y += 2)
    for (int x = 1; x < 79; x += 2) many.at(x, y) = 160;
  std::vector<MPOINT> stack(256);
  ASSERT_EQ(GT31SoftThres(pool.h(), many.px.data(), many.pitch, 80, 60, stack.data(), 256, 148, 133, 80, 0), 0);
  int grown = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) grown += many.at(x, y) == 0;
  EXPECT_EQ(grown, 1024);
  EXPECT_EQ(many.at(1, 1), 0);
  EXPECT_EQ(many.at(77, 57), 160);
}

TEST(RetouchBlemish, KeyPoints) {
  MPOINT c95[95], c16[16], keys[16];
  for (int i = 0; i < 95; ++i) c95[i] = {1000 + i, 2000 - i};
  c95[67] = {10, 21};
  c95[70] = {15, 24};
  for (int i = 0; i < 16; ++i) c16[i] = {i, 100 + i};
  FacePointList l95 = {c95, 95}, l16 = {c16, 16}, l4 = {c16, 4};
  ASSERT_EQ(GT31BlemishKeyPoints(&l95, keys), 0);
  const int from95[16] = {39, 45, 51, 57, 19, 24, 29, 34, 75, 78, 81, 84, -1, 3, 15, 9};
  for (int i = 0; i < 16; ++i)
    if (from95[i] >= 0) {
      EXPECT_TRUE(keys[i].x == c95[from95[i]].x && keys[i].y == c95[from95[i]].y) << i;
    }
  EXPECT_EQ(keys[12].x, 13);  // (10 + 15 + 1) / 2
  EXPECT_EQ(keys[12].y, 23);  // (21 + 24 + 1) / 2
  ASSERT_EQ(GT31BlemishKeyPoints(&l16, keys), 0);
  const int from16[16] = {0, 3, 4, 7, 1, 2, 5, 6, 8, 9, 10, 11, 15, 12, 13, 14};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(keys[i].x, from16[i]) << i;
  EXPECT_EQ(GT31BlemishKeyPoints(&l4, keys), ZGT_ERR_POINT_COUNT);
}

// A spot on the line between the inner eye points, near the nose point, is no blemish; the same
// spot elsewhere is. The line's values reach 10^5 here, their squares need 64 bits.
TEST(RetouchBlemish, SpotsOnTheNoseBridgeAreLeft) {
  Pool pool(5 << 20);
  for (bool onBridge : {true, false}) {
    Yuyv img(400, 400);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x) {
        img.Y(x, y) = 170;
        img.U(x, y) = 110;
        img.V(x, y) = 150;
      }
    const double sx = onBridge ? 250 : 90, sy = onBridge ? 120 : 300;
    for (int y = -4; y <= 4; ++y)
      for (int x = -4; x <= 4; ++x)
        if (hypot(x, y) <= 2.2) img.Y((int)sx + x, (int)sy + y) = 115;
    GT31Image src = Interior(img);
    Plane skin(100, 100, 255);
    GT31Mask m = skin.Mask();
    MRECT face = {48, 48, 348, 348};  // extended: (16, 16) to (384, 384), worked at its own size
    // Points in picture coordinates (working ones are 16 less): inner eye points 76 and 346 on
    // the diagonal, the nose point at (316, 116).
    MPOINT k[16] = {{26, 26},  {76, 76},   {346, 346}, {386, 386}, {30, 200}, {60, 200}, {300, 30}, {330, 30},
                    {200, 330}, {215, 320}, {230, 330}, {215, 340}, {316, 116}, {40, 380}, {380, 40}, {380, 380}};
    k[3] = {376, 376};
    FacePointList kl = {k, 16};
    GT31BlemishMask rec;
    ASSERT_EQ(GT31CreateBlemishMask(pool.h(), &src, &m, &face, &kl, 1, &rec), 0);
    ASSERT_NE(rec.pMask, nullptr);
    int wx = (int)sx - rec.rect.left, wy = (int)sy - rec.rect.top;
    EXPECT_EQ(rec.pMask[wy * rec.lMaskPitch + wx], onBridge ? 255 : 100) << onBridge;
    GT31ReleaseBlemishMask(pool.h(), &rec);
  }
}

// Blemishes near the working frame's edge: the one whose grown rect reaches the frame's first
// row is not filled; one whose patch above would start outside the frame takes another
// neighbour (no read outside the frame's planes).
TEST(RetouchBlemish, FillStaysInsideTheFrame) {
  const int w = 60, h = 40, s = 4;  // working frame, 4 picture pixels per working pixel
  Yuyv img(w * s, h * s);
  for (int y = 0; y < h * s; ++y)
    for (int x = 0; x < w * s; ++x) {
      img.Y(x, y) = (uint8_t)(150 + (x + y) / 40);
      img.U(x, y) = 110;
      img.V(x, y) = 150;
    }
  auto darken = [&](int wx, int wy) {
    for (int y = wy * s - 3; y < wy * s + 3; ++y)
      for (int x = wx * s - 3; x < wx * s + 3; ++x) img.Y(x, y) = 90;
  };
  darken(20, 1);   // reaches row 0 when grown: left
  darken(40, 7);   // above it the patch would start at a negative row: filled from the side
  Yuyv before = img;
  Plane M(w, h, 255);
  for (int y = 0; y < 3; ++y)
    for (int x = 19; x < 22; ++x) M.at(x, y) = 100;
  for (int y = 6; y < 9; ++y)
    for (int x = 39; x < 42; ++x) M.at(x, y) = 100;
  std::vector<MWord> grad((size_t)w * h, 1);
  GT31Mask mask = M.Mask();
  GT31Image view = Interior(img);
  // The process heap: a read outside a plane is an error under the sanitizers.
  ASSERT_EQ(GT31InterPolateByMask(nullptr, &view, &mask, grad.data(), w), 0);
  EXPECT_EQ(img.Y(20 * s, 1 * s), 90);
  EXPECT_GT(img.Y(40 * s, 7 * s), 140);
  int changed = 0;
  for (size_t i = 0; i < img.buf.size(); ++i) changed += img.buf[i] != before.buf[i];
  EXPECT_GT(changed, 20);
}

// Plain skin with the key points of a face in rect (eyes, brows, mouth, nose, border, chin).
std::vector<MPOINT> PlainKeys(const MRECT &r) {
  const MLong cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2, fw = r.right - r.left;
  return {{cx - fw / 3, cy - fw / 10}, {cx - fw / 8, cy - fw / 10}, {cx + fw / 8, cy - fw / 10},
          {cx + fw / 3, cy - fw / 10}, {cx - fw / 3, cy - fw / 5},  {cx - fw / 8, cy - fw / 5},
          {cx + fw / 8, cy - fw / 5},  {cx + fw / 3, cy - fw / 5},  {cx - fw / 5, cy + fw / 5},
          {cx, cy + fw / 6},           {cx + fw / 5, cy + fw / 5},  {cx, cy + fw / 4},
          {cx, cy + fw / 20},          {cx - fw / 2, cy},           {cx + fw / 2, cy},
          {cx, cy + fw / 2 - 10}};
}

// A face picture too large for a copy of the whole face area in the engine's 5 MiB pool: each
// blemish is cloned through its own patch.
TEST(RetouchBlemish, LargeFacesFitTheEnginePool) {
  Pool pool(5 << 20);
  const int W = 1800, H = 1800;
  MRECT r = {100, 100, 1700, 1700};
  Yuyv img(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      img.Y(x, y) = (uint8_t)(160 + 10 * sin(x * 0.004) * cos(y * 0.003));
      img.U(x, y) = 112;
      img.V(x, y) = 150;
    }
  blemishface::Spot spot = {500, 1200, 10, 55};
  for (int y = 1185; y <= 1215; ++y)
    for (int x = 485; x <= 515; ++x) {
      double d = hypot(x + 0.5 - spot.x, y + 0.5 - spot.y);
      if (d <= spot.r) img.Y(x, y) = (uint8_t)(img.Y(x, y) - 55);
    }
  Yuyv out = img;
  Plane skin(W / 8, H / 8, 255);
  GT31Mask m = skin.Mask();
  std::vector<MPOINT> keys = PlainKeys(r);
  FacePointList kl = {keys.data(), 16};
  GT31Image src = Interior(img), dst = Interior(out);
  ASSERT_EQ(GT31FaceDeBlemish(pool.h(), &src, &r, &m, &dst, &kl, 1, 0, 0), 0);
  EXPECT_GT(blemishface::Contrast(img, spot), 40);
  EXPECT_LT(fabs(blemishface::Contrast(out, spot)), 4.0);
}

// With a destination apart from the source, the destination receives the source even when the
// face is too small to work on.
TEST(RetouchBlemish, DestinationReceivesTheSourceWhenNothingIsFilled) {
  Pool pool(5 << 20);
  MRECT r = {60, 60, 200, 200};
  Face f = blemishface::MakeFace(260, 260, r, blemishface::DefaultSpots(r));
  Yuyv out(260, 260);
  ASSERT_EQ(Deblemish(pool, f, &out), 0);
  EXPECT_EQ(out.buf, f.img.buf);
}
