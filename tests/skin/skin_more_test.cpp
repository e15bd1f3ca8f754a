// The further exported operations: the earlier extraction entry, the alternative chains and the
// small utilities, on drawn faces and small fixtures.
#include <gtest/gtest.h>

#include "skin_photo.h"

using namespace skintest;

namespace {

// The drawn photo copied into a skin image record of its size.
void CopyPhoto(const Photo &p, const Img &im) {
  for (MLong y = 0; y < p.h; ++y) std::memcpy(im->rows[y], &p.px[(size_t)y * p.pitch], (size_t)p.w * 3);
}

double Coverage(const Photo &p, const std::vector<MByte> &mask, int threshold = 127) {
  int64_t t = 0, hit = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    t += p.truth[i];
    hit += p.truth[i] && mask[i] > threshold;
  }
  return (double)hit / t;
}

TEST(SkinFurther, EarlierEntrySegmentsUprightFaces) {
  Pool pool;
  MRECT face{60, 50, 140, 150};
  Photo p(200, 300, face);
  std::vector<MByte> mask((size_t)200 * 300, 9);
  ASEMask m{mask.data(), 200, 200, 300};
  ASVLOFFSCREEN img = p.Image();
  ASEHandle h = nullptr;
  ASSERT_EQ(ASE_Create(pool.handle, &h), ASE_OK);
  ASEFaceInfo info{&face, nullptr, nullptr, 1};
  EXPECT_EQ(ASE_SkinExtract1(h, &img, &info, &m), 1);
  EXPECT_GT(Coverage(p, mask), 0.8);
  EXPECT_EQ(mask[0], 0);
  ASEMask small{mask.data(), 100, 100, 300};
  EXPECT_EQ(ASE_SkinExtract1(h, &img, &info, &small), 0);
  ASE_Release(h);
  // One scale for all faces: 1 up to the cap, then the root of the area ratio.
  EXPECT_EQ(GetScale(&img, &info, 1000000), 1.0f);
  // Enlarged with sums in double precision: (50, 16) to (150, 250), 100 x 234 pixels.
  EXPECT_FLOAT_EQ(GetScale(&img, &info, 5825), FSQRT(23400.0f / 5825.0f));
}

TEST(SkinFurther, AlternativeChainsAndPostProcessing) {
  Pool pool;
  MRECT face{30, 25, 70, 75};
  Photo p(100, 150, face);
  Img im(pool.handle, p.w, p.h, 8, 3);
  CopyPhoto(p, im);
  for (int which = 0; which < 3; ++which) {
    Img mask(pool.handle, 100, 150, 8, 1);
    const MRECT rect{30, 25, 71, 76};
    MLong r = which == 0 ? face_seg(pool.handle, im, mask, &rect) : face_seg2(pool.handle, im, mask, &rect);
    if (which == 2) {
      Fill(mask, [&](MLong x, MLong y) { return p.oval[(size_t)y * 100 + x] != 0; });
      r = face_segAgain(pool.handle, im, mask, &rect);
    }
    EXPECT_EQ(r, 0) << which;
    std::vector<MByte> v((size_t)100 * 150);
    for (MLong y = 0; y < 150; ++y)
      for (MLong x = 0; x < 100; ++x) v[(size_t)y * 100 + x] = mask.u8(x, y);
    EXPECT_GT(Coverage(p, v, 60), 0.6) << which;
  }
  const MRECT outside{50, 50, 200, 100};
  Img mask(pool.handle, 100, 150, 8, 1);
  EXPECT_EQ(face_seg(pool.handle, im, mask, &outside), -1);
  // Histogram back-projection: pixels of the region's colours get high values.
  Fill(mask, [&](MLong x, MLong y) { return p.truth[(size_t)y * 100 + x] && y < 50; });
  EXPECT_EQ(mask.u8(50, 40), 255);
  EXPECT_EQ(post_process2(pool.handle, im, mask, &face), 1);
  EXPECT_GT(mask.u8(50, 58), 200);  // skin below the region
  EXPECT_LT(mask.u8(50, 65), 100);  // the mouth
  Img other(pool.handle, 10, 10, 8, 1);
  EXPECT_EQ(post_process2(pool.handle, im, other, &face), -1);
}

TEST(SkinFurther, LineErasersAndThresholds) {
  Pool pool;
  Img w(pool.handle, 80, 80, 32, 1);  // runs up to 80 / 40 = 2 are erased
  for (MLong y = 10; y < 12; ++y) w.i32(5, y) = 255;
  for (MLong y = 10; y < 13; ++y) w.i32(9, y) = 255;
  hLineErase(w);
  EXPECT_EQ(w.i32(5, 10), 0);
  EXPECT_EQ(w.i32(9, 10), 255);
  for (MLong x = 20; x < 22; ++x) w.i32(x, 40) = 255;
  vLineErase(w);
  EXPECT_EQ(w.i32(20, 40), 0);

  Img g(pool.handle, 70, 60, 8, 1);
  // A short bright run at the top left is cleared, a long one in the middle stays.
  for (MLong x = 2; x < 6; ++x) g.u8(x, 3) = 200;
  for (MLong x = 10; x < 60; ++x) g.u8(x, 15) = 200;
  EXPECT_EQ(LineFilter(pool.handle, g, 65), 1);
  EXPECT_EQ(g.u8(3, 3), 0);
  EXPECT_EQ(g.u8(30, 15), 200);
  Img t(pool.handle, 70, 60, 8, 1);
  thresholdSeg(200, g, t);
  EXPECT_EQ(t.u8(30, 15), 255);
  EXPECT_EQ(t.u8(30, 16), 0);

  Img c(pool.handle, 20, 10, 8, 3), bin(pool.handle, 20, 10, 8, 1), edge(pool.handle, 20, 10, 8, 1);
  for (MLong y = 0; y < 10; ++y)
    for (MLong x = 0; x < 20; ++x)
      for (int j = 0; j < 3; ++j) c.u8(x, y, j) = x < 10 ? 30 : 200;
  const MLong T = otsu(pool.handle, c, bin);
  EXPECT_GT(T, 30);
  EXPECT_LE(T, 200);
  EXPECT_EQ(bin.u8(2, 2), 0);
  EXPECT_EQ(bin.u8(15, 2), 255);
  EXPECT_EQ(sobel(pool.handle, c, edge), 1);
  EXPECT_EQ(edge.u8(10, 5), 255);
  EXPECT_EQ(edge.u8(4, 5), 0);
}

TEST(SkinFurther, PriorMapsAndSmallUtilities) {
  Pool pool;
  Img m(pool.handle, 20, 20, 8, 1);
  const MRECT r{2, 3, 12, 11};
  generate_prior_map2(&r, m);
  EXPECT_EQ(m.u8(2, 3), 255);
  EXPECT_EQ(m.u8(11, 6), 255);
  EXPECT_EQ(m.u8(5, 4), 0);
  EXPECT_EQ(m.u8(12, 3), 0);
  MRECT region;
  generate_prior_map5(pool.handle, &r, 4, 16, 10, 4, 16, m, &region);
  EXPECT_EQ(m.u8(10, 5), 255);
  EXPECT_EQ(m.u8(2, 5), 0);
  EXPECT_EQ(region_grow(), 1);
  Img c(pool.handle, 3, 1, 8, 3);
  c.u8(1, 0, 0) = 10;
  EXPECT_FLOAT_EQ(nlink_valFloat2(c, 0, 0, 1, 0), 9000.0f / 101.0f);
  EXPECT_FLOAT_EQ(nlink_valFloat(c, 0, 0, 2, 0, 0.5f, 7.0f), 7.0f);
  std::vector<MLong> hist(4096, 0);
  hist[(1 << 8) + (2 << 4) + 3] = 5;
  EXPECT_FLOAT_EQ(pHist(hist.data(), 16, 32, 48, 10), 0.5f);
  SkinImage *drawn = nullptr;
  const MPOINT pt{1, 0};
  ASSERT_EQ(DrawPoint(pool.handle, c, &pt, 1, &drawn), 0);
  EXPECT_EQ(drawn->rows[0][0], 255);
  EXPECT_EQ(c.u8(0, 0), 0);
  release_img(pool.handle, &drawn);
}

}  // namespace
