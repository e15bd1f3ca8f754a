// Blush on a synthetic face with a known contour: where it paints, how strongly, in which colour, the
// mirror symmetry of the two cheeks, and its refusals.
#include <gtest/gtest.h>

#include "../../makeup/effects/afm_engine_internal.h"
#include "afm_face_util.h"

using namespace afmtest;

namespace {

// Each test gets a fresh engine on the synthetic face, with its contour, its picture and the
// "blush_soft" template already set. `original` keeps the unpainted YUYV buffer so that tests can
// compare against it and `Apply` can restore it.
struct BlushFixture : ::testing::Test {
  // 10u << 20 is 10485760 bytes. EveryBlockGoesBackToThePool asks for nearly this whole amount
  // after release, so it depends on this size.
  Pool pool{10u << 20};
  AfmEngine *e = nullptr;
  Face face = SyntheticFace();
  // This is copied when the fixture is built, before SetUp or any painting, so it always holds the
  // untouched face.
  std::vector<MByte> original = face.yuyv;
  LoadedModel soft;
  void SetUp() override {
    ASSERT_EQ(AFM_InitialEngine(pool.handle, &e), 0);
    // The contour is 95 points stored as consecutive x, y pairs in one MLong array.
    ASSERT_EQ(AFM_SetInputFaceOutline(e, face.contour.data(), 95), 0);
    ASVLOFFSCREEN img = face.Image();
    ASSERT_EQ(AFM_SetInputImage(e, &img), 0);
    ASSERT_TRUE(LoadTemplate(BlushDir(), "blush_soft", &soft));
    ASSERT_EQ(AFM_SetBlushModel(e, &soft.model), 0);
  }
  void TearDown() override { AFM_UnInitialEngine(e); }
  // Restores the picture first, so every call paints the same unpainted face and results of
  // different intensities can be compared. Only AFM_Blush's return code is returned; the intensity
  // setter's code is ignored.
  MLong Apply(MLong intensity) {
    face.yuyv = original;
    AFM_SetBlushIntensity(e, intensity);
    ASVLOFFSCREEN img = face.Image();
    return AFM_Blush(e, &img);
  }
  // In YUYV two pixels share four bytes, Y0 U Y1 V, and a row is 2 * w bytes. For x = 5, the pair
  // starts at byte 8 of the row and the luma is byte 10, the third of the pair. The result packs Y
  // << 16 | U << 8 | V.
  MDWord Px(const std::vector<MByte> &buf, MLong x, MLong y) const {
    const MByte *p = buf.data() + y * 2 * face.w + (x & ~1) * 2;
    return (MDWord)p[(x & 1) ? 2 : 0] << 16 | (MDWord)p[1] << 8 | p[3];
  }
};

TEST_F(BlushFixture, ZeroIntensityLeavesTheImageBitIdentical) {
  ASSERT_EQ(Apply(0), 0);
  EXPECT_EQ(face.yuyv, original);
  // The negative entry is held at 0 by the setter, so all four slots end up at zero, the same as
  // Apply(0).
  const MLong zeros[4] = {0, 0, -3, 0};
  ASSERT_EQ(AFM_SetBlushMultiIntensity(e, zeros, 4), 0);
  // Restored again so this second check stands on its own and does not depend on the first paint
  // having changed nothing.
  face.yuyv = original;
  ASVLOFFSCREEN img = face.Image();
  ASSERT_EQ(AFM_Blush(e, &img), 0);
  EXPECT_EQ(face.yuyv, original);
}

// This needs AFM_GetBlushArea to report where the blush was placed, so it runs after a successful
// paint.
TEST_F(BlushFixture, OnlyTheCheekAreasChange) {
  ASSERT_EQ(Apply(80), 0);
  MRECT l, r;
  ASSERT_EQ(AFM_GetBlushArea(e, &l, &r), 0);
  // The areas lie on the cheeks: between the face border, the eye corner and the mouth corner.
  EXPECT_LT(l.left, face.P(39).x);
  EXPECT_GT(l.right, face.P(3).x);
  EXPECT_GT(r.right, face.P(57).x);
  MLong changed = 0;
  for (MLong y = 0; y < face.h; ++y)
    for (MLong x = 0; x < face.w; ++x) {
      if (Px(face.yuyv, x, y) == Px(original, x, y)) continue;
      ++changed;
      // Pixels change in pairs (shared chroma), so the areas widen by one column.
      const bool inL = x >= l.left - 1 && x <= l.right && y >= l.top && y < l.bottom;
      const bool inR = x >= r.left - 1 && x <= r.right && y >= r.top && y < r.bottom;
      ASSERT_TRUE(inL || inR) << x << "," << y;
    }
  // Without a floor on the changed count, the containment check above would also pass if nothing
  // were painted.
  EXPECT_GT(changed, 2000);
  // Nothing in the eyes: where the eye mask is full, the luma is untouched.
  AfmAreaMask le, re;
  ASSERT_EQ(AFM_GetEyeMask(e, &le, &re), 0);
  for (const AfmAreaMask *m : {&le, &re})
    for (MLong y = m->rt.top; y < m->rt.bottom; ++y)
      for (MLong x = m->rt.left; x < m->rt.right; ++x)
        if (m->pData[(y - m->rt.top) * m->lPitch + (x - m->rt.left)] == 255) {
          // The `>> 16` keeps only luma. Chroma is shared by a pair, so it is not compared here.
          ASSERT_EQ(Px(face.yuyv, x, y) >> 16, Px(original, x, y) >> 16);
        }
}

TEST_F(BlushFixture, ChangeGrowsWithIntensityAndMovesTowardTheColour) {
  double last = 0;
  // Intensities go up, and the total change must strictly grow at each step, since `last` carries
  // the previous sum.
  for (MLong intensity : {10, 30, 50, 75, 100}) {
    ASSERT_EQ(Apply(intensity), 0);
    double diff = 0, redMinusGreen = 0, redMinusGreenBefore = 0;
    for (MLong y = 0; y < face.h; ++y)
      for (MLong x = 0; x < face.w; ++x) {
        const MDWord a = Px(face.yuyv, x, y), b = Px(original, x, y);
        if (a == b) continue;
        // s takes the values 0, 8 and 16, which pick V, U and Y out of the packed word.
        for (int s = 0; s <= 16; s += 8) diff += std::abs((int)((a >> s) & 255) - (int)((b >> s) & 255));
        const MDWord ra = afmYUV2RGB(a), rb = afmYUV2RGB(b);
        // afmYUV2RGB's result is read with red in bits 16..23 and green in bits 8..15.
        redMinusGreen += (int)((ra >> 16) & 255) - (int)((ra >> 8) & 255);
        redMinusGreenBefore += (int)((rb >> 16) & 255) - (int)((rb >> 8) & 255);
      }
    EXPECT_GT(diff, last) << intensity;
    // The blush colour (225, 128, 109) is far redder than green: multiplying by it widens the gap.
    if (intensity >= 30) {
      EXPECT_GT(redMinusGreen, redMinusGreenBefore + 1000) << intensity;
    }
    last = diff;
  }
}

TEST_F(BlushFixture, RightCheekIsTheMirrorOfTheLeft) {
  ASSERT_EQ(Apply(100), 0);
  MRECT l, r;
  ASSERT_EQ(AFM_GetBlushArea(e, &l, &r), 0);
  // A column x mirrors to w - 1 - x, so the right box's edges must match the left box's edges
  // reflected, within one pixel.
  EXPECT_NEAR(r.left, face.w - 1 - l.right, 1);
  EXPECT_NEAR(r.right, face.w - 1 - l.left, 1);
  EXPECT_EQ(r.top, l.top);
  MLong compared = 0, off = 0, worst = 0;
  for (MLong y = 0; y < face.h; ++y)
    for (MLong x = 0; x < face.w / 2; ++x) {
      const MLong mx = face.w - 1 - x;
      const int dl = (int)(Px(face.yuyv, x, y) >> 16) - (int)(Px(original, x, y) >> 16);
      const int dr = (int)(Px(face.yuyv, mx, y) >> 16) - (int)(Px(original, mx, y) >> 16);
      // Pixels unchanged on both sides are skipped, so `compared` counts only painted places.
      if (dl == 0 && dr == 0) continue;
      ++compared;
      // A mismatch is a luma change differing by more than 1. Such mismatches must stay under 1%
      // of compared pixels, and the worst difference may be at most 4.
      off += std::abs(dl - dr) > 1;
      worst = std::max<MLong>(worst, std::abs(dl - dr));
    }
  EXPECT_GT(compared, 1000);
  EXPECT_LT(off, compared / 100);
  EXPECT_LE(worst, 4);
}

TEST_F(BlushFixture, MultiPlaneModels) {
  LoadedModel trio;
  ASSERT_TRUE(LoadTemplate(BlushDir(), "blush_trio", &trio));
  ASSERT_EQ(trio.colours.size(), 3u);
  ASSERT_EQ(AFM_SetBlushModel(e, &trio.model), 0);
  // Two colours for a three-plane model are refused at paint time. The next check confirms that
  // the refused call left the picture untouched.
  ASSERT_EQ(AFM_SetBlushMultiColor(e, trio.colours.data(), 2), 0);
  face.yuyv = original;
  ASVLOFFSCREEN img = face.Image();
  EXPECT_EQ(AFM_Blush(e, &img), AFM_ERR_COLOR_COUNT);
  EXPECT_EQ(face.yuyv, original);
  ASSERT_EQ(AFM_SetBlushMultiColor(e, trio.colours.data(), 3), 0);
  // The middle plane gets intensity 0, so it should add nothing in either the combined or the
  // separate runs.
  const MLong intens[3] = {60, 0, 40};
  ASSERT_EQ(AFM_SetBlushMultiIntensity(e, intens, 3), 0);
  ASSERT_EQ(AFM_Blush(e, &img), 0);
  EXPECT_NE(face.yuyv, original);
  // One plane at a time gives the same picture as the three planes together.
  std::vector<MByte> together = face.yuyv;
  face.yuyv = original;
  for (int k = 0; k < 3; ++k) {
    AfmModel one = trio.model;
    // Format 0x11 is a one-plane layout (the Record helper in the engine test reads 0x11..0x14 as
    // fmt & 15 planes). Plane k becomes the copy's only plane.
    one.image.u32PixelArrayFormat = 0x11;
    one.image.ppu8Plane[0] = trio.model.image.ppu8Plane[k];
    one.image.ppu8Plane[1] = one.image.ppu8Plane[2] = nullptr;
    ASSERT_EQ(AFM_SetBlushModel(e, &one), 0);
    ASSERT_EQ(AFM_SetBlushMultiColor(e, &trio.colours[k], 1), 0);
    ASSERT_EQ(AFM_SetBlushIntensity(e, intens[k]), 0);
    // `img` points at `face.yuyv`, so each pass paints over the previous one. The result must be
    // bit-identical to the single three-plane call, meaning the combined blend applies its planes
    // one after another in order.
    ASSERT_EQ(AFM_Blush(e, &img), 0);
  }
  EXPECT_EQ(face.yuyv, together);
}

TEST_F(BlushFixture, Refusals) {
  ASVLOFFSCREEN img = face.Image();
  EXPECT_EQ(AFM_Blush(e, nullptr), AFM_ERR_NULL);
  EXPECT_EQ(AFM_Blush(nullptr, &img), AFM_ERR_NULL);
  // This engine has a contour but no model and no input image, so each refusal below is reached
  // before any painting.
  AfmEngine *fresh = nullptr;
  ASSERT_EQ(AFM_InitialEngine(pool.handle, &fresh), 0);
  ASSERT_EQ(AFM_SetInputFaceOutline(fresh, face.contour.data(), 95), 0);
  EXPECT_EQ(AFM_Blush(fresh, &img), AFM_ERR_NO_MODEL);
  MRECT l, r;
  EXPECT_EQ(AFM_GetBlushArea(fresh, &l, &r), AFM_ERR_AREA_POINTS);
  AfmModel two = soft.model;
  // Two key points are fewer than the blush placement accepts, so the paint reports
  // AFM_ERR_POINT_COUNT.
  two.lKeyPointNum = 2;
  ASSERT_EQ(AFM_SetBlushModel(fresh, &two), 0);
  EXPECT_EQ(AFM_Blush(fresh, &img), AFM_ERR_POINT_COUNT);
  EXPECT_EQ(AFM_GetBlushArea(fresh, &l, &r), AFM_ERR_AREA_POINTS);
  // Key points no template can have are refused, not mirrored into overflowing coordinates.
  std::vector<MPOINT> wild = soft.keys;
  // An x near the most negative 32-bit value, which mirroring across the face would overflow.
  wild[1].x = -2147483640;
  AfmModel far = soft.model;
  far.pKeyPoints = wild.data();
  ASSERT_EQ(AFM_SetBlushModel(fresh, &far), 0);
  EXPECT_EQ(AFM_Blush(fresh, &img), AFM_ERR_POINT_COUNT);
  EXPECT_EQ(AFM_GetBlushArea(fresh, &l, &r), AFM_ERR_AREA_POINTS);
  AFM_UnInitialEngine(fresh);
  // None of the refused calls wrote into the shared picture.
  EXPECT_EQ(face.yuyv, original);
}

TEST_F(BlushFixture, EveryBlockGoesBackToThePool) {
  ASSERT_EQ(Apply(60), 0);
  AFM_UnInitialEngine(e);
  // Cleared so that TearDown passes null to AFM_UnInitialEngine, which DefaultsAndNullArguments
  // shows is accepted.
  e = nullptr;
  // After release the whole pool is one free block again: a request of nearly its size succeeds.
  void *big = MMemAlloc(pool.handle, (10 << 20) - 1024);
  EXPECT_NE(big, nullptr);
  MMemFree(pool.handle, big);
}

}  // namespace

namespace {

// The same face moved up and left so that its left cheek leaves the picture: what stays inside is
// painted exactly as before, at the same place on the face.
TEST(BlushBorder, CheekClippedAtTheTopLeftStaysOnTheFace) {
  Pool pool{10u << 20};
  Face face = SyntheticFace();
  LoadedModel soft;
  ASSERT_TRUE(LoadTemplate(BlushDir(), "blush_soft", &soft));
  // dx is even, so copied YUYV pairs stay aligned and keep their shared chroma.
  const MLong dx = 110, dy = 200;
  Face moved = face;
  for (MLong y = 0; y < face.h; ++y)
    for (MLong x = 0; x < face.w; x += 2) {
      MByte *d = moved.yuyv.data() + y * 2 * face.w + 2 * x;
      const MLong sx = x + dx, sy = y + dy;
      // sx + 1 < w makes sure both pixels of the source pair exist. Uncovered pairs become grey
      // with luma 120 and neutral chroma 128.
      if (sx + 1 < face.w && sy < face.h)
        std::memcpy(d, face.yuyv.data() + sy * 2 * face.w + 2 * sx, 4);
      else
        d[0] = d[2] = 120, d[1] = d[3] = 128;
    }
  // The contour is shifted by the same offset, so the face points still lie on the moved content.
  for (int i = 0; i < 95; ++i) moved.contour[2 * i] -= dx, moved.contour[2 * i + 1] -= dy;
  // Snapshots taken before either face is painted. The loop below paints `face` and `moved` in
  // place.
  const std::vector<MByte> face0 = face.yuyv, moved0 = moved.yuyv;
  MRECT areas[2][2];
  for (Face *f : {&face, &moved}) {
    AfmEngine *e = nullptr;
    ASSERT_EQ(AFM_InitialEngine(pool.handle, &e), 0);
    ASSERT_EQ(AFM_SetInputFaceOutline(e, f->contour.data(), 95), 0);
    ASSERT_EQ(AFM_SetBlushModel(e, &soft.model), 0);
    ASSERT_EQ(AFM_SetBlushIntensity(e, 100), 0);
    ASVLOFFSCREEN img = f->Image();
    ASSERT_EQ(AFM_Blush(e, &img), 0);
    const int k = f == &face ? 0 : 1;
    ASSERT_EQ(AFM_GetBlushArea(e, &areas[k][0], &areas[k][1]), 0);
    AFM_UnInitialEngine(e);
  }
  // The moved face's left area must start above and to the left of the picture, otherwise the
  // clipping path is not exercised.
  EXPECT_LT(areas[1][0].left, 0);
  EXPECT_LT(areas[1][0].top, 0);
  MLong compared = 0, off = 0;
  // The range covers only the part of the moved picture that was copied from the face, so every
  // position has a counterpart.
  for (MLong y = 0; y < face.h - dy; ++y)
    for (MLong x = 0; x < face.w - dx - 1; ++x) {
      // In YUYV, byte 2x of a row is always the luma of pixel x, for both even and odd x.
      const MByte a = moved.yuyv[y * 2 * face.w + 2 * x] , a0 = moved0[y * 2 * face.w + 2 * x];
      const MByte b = face.yuyv[(y + dy) * 2 * face.w + 2 * (x + dx)], b0 = face0[(y + dy) * 2 * face.w + 2 * (x + dx)];
      if (a == a0 && b == b0) continue;
      ++compared;
      // A mismatch is a change whose size differs by more than 2 between the two pictures. The
      // allowance is 1% plus one.
      off += std::abs((a - a0) - (b - b0)) > 2;
    }
  EXPECT_GT(compared, 500);
  EXPECT_LT(off, compared / 100 + 1);
}

}  // namespace
