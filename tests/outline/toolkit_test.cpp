// Search utilities, search images and LUT classifiers of the outline search, against values
// worked out by hand from their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gvs_outline.h"
#include "gvs_stage.h"
#include "mpbase.h"
#include "outline/outline_pool.h"

namespace {


TEST(OutlineUtils, FastRootsAndReciprocal) {
  EXPECT_NEAR(FastSqrt(1.0f), 1.0f, 1e-5f);
  EXPECT_NEAR(FastSqrt(400.0f), 20.0f, 0.01f);
  EXPECT_NEAR(FastSqrtInver(4.0f), 0.5f, 0.001f);
  EXPECT_NEAR(InvFloat(8.0f), 0.125f, 0.002f);
  EXPECT_FLOAT_EQ(CutScale(5, 0, 2), 1.0f);
  EXPECT_FLOAT_EQ(CutScale(-1, 0, 2), 0.0f);
  EXPECT_TRUE(std::signbit(AbsVal(0.0f)));  // 0 takes the flipped sign
  EXPECT_FLOAT_EQ(AbsVal(-3.0f), 3.0f);
}

TEST(OutlineUtils, RankedListKeepsTenBestInOrder) {
  RankedRect items[GVS_RANKED_MAX];
  RankedRectList list{0, items};
  for (int s : {5, 9, 1, 7, 3, 8, 2, 6, 4, 10}) InsertSortRankedRects(&list, s, s, 0, 0, 0);
  ASSERT_EQ(list.count, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(items[i].score, 10 - i);
  InsertSortRankedRects(&list, 0, 99, 0, 0, 0);  // lower than all ten: dropped
  EXPECT_EQ(items[9].score, 1);
  InsertSortRankedRects(&list, 8, 42, 0, 0, 0);  // equal to the third: goes before it
  EXPECT_EQ(items[2].q1, 42);
  EXPECT_EQ(items[3].q1, 8);
  EXPECT_EQ(items[9].score, 2);
}

// Long runs of candidates, with many equal scores: the list holds the first ten of all the
// candidates sorted by score, an equal score's later candidate first.
TEST(OutlineUtils, RankedListHoldsTheTenBestOfEveryCandidateOffered) {
  struct Run {
    unsigned seed;
    int count, range;  // candidates, scores 0 .. range - 1
  };
  for (const Run run : {Run{1, 121, 3}, Run{2, 121, 12}, Run{3, 400, 1000}, Run{4, 9, 5}, Run{5, 60, 1}}) {
    SCOPED_TRACE(run.seed);
    RankedRect items[GVS_RANKED_MAX];
    RankedRectList list{0, items};
    std::vector<RankedRect> all;
    unsigned x = run.seed;
    for (int i = 0; i < run.count; ++i) {
      x = x * 1103515245u + 12345u;
      const MLong score = static_cast<MLong>((x >> 8) % static_cast<unsigned>(run.range)) - run.range / 2;
      InsertSortRankedRects(&list, score, i, 2 * i, 10, 10);
      all.push_back({score, i, 2 * i, 10, 10});
    }
    std::stable_sort(all.begin(), all.end(), [](const RankedRect &a, const RankedRect &b) {
      return a.score > b.score || (a.score == b.score && a.q1 > b.q1);
    });
    ASSERT_EQ(list.count, std::min(run.count, GVS_RANKED_MAX));
    for (MLong i = 0; i < list.count; ++i) {
      EXPECT_EQ(items[i].score, all[static_cast<size_t>(i)].score) << i;
      EXPECT_EQ(items[i].q1, all[static_cast<size_t>(i)].q1) << i;
      EXPECT_EQ(items[i].q2, all[static_cast<size_t>(i)].q2) << i;
    }
  }
}

TEST(OutlineUtils, KMeansIsDeterministicAndSeparatesGroups) {
  Pool pool(1 << 20);
  const float data[] = {0, 0, 1, 0, 0, 1, 1, 1, 50, 50, 51, 50, 50, 51};
  MLong a[7], b[7];
  ASSERT_EQ(KMeansCluster(pool.h, data, 7, 2, 2, a, 10, 1.0), 0);
  ASSERT_EQ(KMeansCluster(pool.h, data, 7, 2, 2, b, 10, 1.0), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a[i], b[i]);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(a[i], a[0]);
  for (int i = 5; i < 7; ++i) EXPECT_EQ(a[i], a[4]);
  EXPECT_NE(a[0], a[4]);
  MLong one[1];
  ASSERT_EQ(KMeansCluster(pool.h, data, 1, 2, 2, one, 10, 1.0), 0);  // k above n: one cluster
  EXPECT_EQ(one[0], 0);
}

// The searches' clusters (two of points in the plane) need nothing from the pool: the same labels
// from a pool with no room left. Many clusters of many dimensions still take their centres from
// it, and say so when it has no room.
TEST(OutlineUtils, KMeansOfTwoClustersNeedsNoRoomInThePool) {
  const float data[] = {0, 0, 1, 0, 0, 1, 1, 1, 50, 50, 51, 50, 50, 51};
  Pool roomy(1 << 20);
  MLong want[7];
  ASSERT_EQ(KMeansCluster(roomy.h, data, 7, 2, 2, want, 10, 1.0), 0);
  Pool full(4096);
  while (MMemAlloc(full.h, 16) != nullptr) {
  }
  MLong got[7];
  ASSERT_EQ(KMeansCluster(full.h, data, 7, 2, 2, got, 10, 1.0), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], want[i]) << i;
  // Seven clusters of seven 3-dimensional points (21 centre values): from the pool.
  const float wide[21] = {0, 0, 0, 9, 9, 9, 20, 0, 5, 3, 30, 1, 7, 7, 40, 60, 2, 2, 1, 80, 3};
  MLong labels[7];
  EXPECT_NE(KMeansCluster(full.h, wide, 7, 3, 7, labels, 10, 1.0), 0);
  ASSERT_EQ(KMeansCluster(roomy.h, wide, 7, 3, 7, labels, 10, 1.0), 0);
  std::vector<int> seen(7, 0);
  for (const MLong l : labels) {
    ASSERT_GE(l, 0);
    ASSERT_LT(l, 7);
    ++seen[static_cast<size_t>(l)];
  }
  for (int c = 0; c < 7; ++c) EXPECT_EQ(seen[static_cast<size_t>(c)], 1) << "cluster " << c << " empty or shared";
}

// A grey image of w x h with its pixels set by f.
template <class F>
std::vector<uint8_t> Grey(int w, int h, F f) {
  std::vector<uint8_t> g(static_cast<size_t>(gvs_image_char_bytes(w, h)));
  ImageChar *img = makeImageChar_buff(g.data(), w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img->rows[y][x] = static_cast<MByte>(f(x, y));
  return g;
}

TEST(OutlineImage, ZoomTakesLumaBytesAndWholeGroupsOfFour) {
  // A YUYV row whose luma is the column index; chroma 255.
  std::vector<uint8_t> src(2 * 1000 * 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 1000; ++x) {
      src[2000 * y + 2 * x] = static_cast<uint8_t>(x % 251);
      src[2000 * y + 2 * x + 1] = 255;
    }
  std::vector<uint8_t> dst(402 * 2 + 8, 7);
  ZoomYUV422_gvs(dst.data(), 0, 0, 2000, 2048, 804, src.data(), 402, 2);  // step 2.0
  // Column c takes pixel (512 + 2048 c) >> 10 = 2c; 400 pixels a row, the next row 400 bytes on.
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[3], 6);
  EXPECT_EQ(dst[399], (2 * 399) % 251);
  EXPECT_EQ(dst[400], 0);
  EXPECT_EQ(dst[800], 7);  // nothing beyond two rows of 400
}

TEST(OutlineImage, Buff2ImgFormats) {
  std::vector<uint8_t> g(static_cast<size_t>(gvs_image_char_bytes(2, 1)));
  ImageChar *img = makeImageChar_buff(g.data(), 2, 1);
  const uint8_t bgr[6] = {0, 0, 255, 255, 255, 255};
  ASSERT_EQ(Buff2Img(bgr, 0x201, 2, 1, 6, img), 0);
  EXPECT_EQ(img->rows[0][0], 76);  // 306 * 255 >> 10
  EXPECT_EQ(img->rows[0][1], 255);
  const uint8_t yuyv[4] = {10, 99, 20, 98};
  ASSERT_EQ(Buff2Img(yuyv, 0x501, 2, 1, 0, img), 0);
  EXPECT_EQ(img->rows[0][0], 10);
  EXPECT_EQ(img->rows[0][1], 20);
  EXPECT_EQ(Buff2Img(yuyv, 0x601, 2, 1, 4, img), 1);
}

TEST(OutlineImage, InterWeightsAndBorders) {
  auto g = Grey(4, 4, [](int x, int y) { return 10 * x + 100 * (y > 1); });
  const auto *img = reinterpret_cast<const ImageChar *>(g.data());
  // The lower row is weighted by 65536 - fy, the upper by fy.
  EXPECT_EQ(Inter(img, 1 << 16, 1 << 16, 0, 0), 110);
  EXPECT_EQ(Inter(img, 1 << 16, 1 << 16, 0, 65536), 10);
  EXPECT_EQ(Inter(img, 1 << 16, 1 << 16, 32768, 0), 115);
  EXPECT_EQ(Inter(img, 3 << 16, 0, 0, 0), 0);  // the last column is never a left neighbour
  EXPECT_EQ(Inter(img, -1, 0, 0, 0), 0);
}

TEST(OutlineImage, IntegralImagesAndDeviation) {
  auto g = Grey(3, 2, [](int x, int y) { return x + 3 * y; });  // 0 1 2 / 3 4 5
  const auto *img = reinterpret_cast<const ImageChar *>(g.data());
  std::vector<uint8_t> sb(static_cast<size_t>(gvs_image_int_bytes(4, 3))), qb(sb.size());
  ImageInt *s = makeImageInt_buff(sb.data(), 4, 3), *q = makeImageInt_buff(qb.data(), 4, 3);
  std::memset(s->rows[0], 0, 4 * 12);
  std::memset(q->rows[0], 0, 4 * 12);
  IntegImage(img, s, q);
  EXPECT_EQ(s->rows[2][3], 15u);
  EXPECT_EQ(q->rows[2][3], 55u);
  EXPECT_EQ(s->rows[1][2], 1u);
  // Variance of 0..5 is 35/12; the inverse deviation within the one-Newton-step accuracy.
  EXPECT_NEAR(InvDev_II_II2(s, q, 0, 0, 3, 2), 1.0f / std::sqrt(35.0f / 12.0f), 0.01f);
}

TEST(OutlineImage, ResamplePaths) {
  Pool pool(1 << 20);
  // 80 -> 40: box average of 2 x 2.
  auto box = Grey(80, 80, [](int x, int y) { return (x % 2) * 100 + (y % 2) * 20; });
  std::vector<uint8_t> out(40 * 40);
  const auto *b = reinterpret_cast<const ImageChar *>(box.data());
  ASSERT_EQ(ResampleImage(pool.h, 80, 80, 80, 40, 40, 40, b->rows[0], out.data(), 1, 1), 0);
  EXPECT_EQ(out[0], 60);  // (0 + 100 + 20 + 120) / 4
  // 70 x 90 -> 40 x 40 (area average) of a flat image stays flat; 30 x 60 -> 40 x 40 (bilinear).
  auto flat = Grey(90, 90, [](int, int) { return 77; });
  const auto *f = reinterpret_cast<const ImageChar *>(flat.data());
  ASSERT_EQ(ResampleImage(pool.h, 70, 90, 90, 40, 40, 40, f->rows[0], out.data(), 1, 1), 0);
  for (uint8_t v : out) ASSERT_NEAR(v, 77, 1);
  ASSERT_EQ(ResampleImage(pool.h, 30, 60, 90, 40, 40, 40, f->rows[0], out.data(), 1, 1), 0);
  for (uint8_t v : out) ASSERT_EQ(v, 77);
  EXPECT_EQ(ResampleImage(pool.h, 30, 60, 90, 0, 40, 40, f->rows[0], out.data(), 1, 1), -1);
  EXPECT_EQ(ResampleImage(pool.h, 30, 60, 90, 40, 40, 40, nullptr, out.data(), 1, 1), -1);
  EXPECT_EQ(ResampleImage(pool.h, 30, 60, 90, 40, 40, 40, f->rows[0], out.data(), 1, 2), 0);
}

// One weak classifier over a patch: feature, range, 32 votes.
struct OneWeak {
  std::vector<uint64_t> block;
  LutListRT *list;
  OneWeak(int type, int x, int y, int w, int h, float lo, float hi, int pw, int ph) {
    block.resize((gvs_lut_list_bytes(1, 32) + 7) / 8);
    list = makeLutListRT_buff(block.data(), 1, 32, pw, ph);
    WeakLUTRT *wk = list->weaks[0];
    configHaarFeatureBlocks(&wk->haar, type);
    wk->haar.x = x, wk->haar.y = y, wk->haar.w = w, wk->haar.h = h;
    gvs_set_range(wk, lo, hi);
    for (int b = 0; b < 32; ++b) wk->table[b] = static_cast<MShort>(b - 16);
  }
};

TEST(OutlineClassifier, BinsAtTheRangeEndsAndFlatPatches) {
  const MLong min = -65536, max = 65536;  // the range -1 .. 1
  const MLong scale = 16384;              // 32768 / 2
  EXPECT_EQ(gvs_response_bin(max, min, max, scale, 32), 31);
  EXPECT_EQ(gvs_response_bin(min, min, max, scale, 32), 0);
  EXPECT_EQ(gvs_response_bin(0, min, max, scale, 32), 16);
  // A flat patch: deviation 0, every response 0, so the bin of 0 within the range.
  auto g = Grey(8, 8, [](int, int) { return 90; });
  std::vector<uint8_t> sb(static_cast<size_t>(gvs_image_int_bytes(9, 9))), qb(sb.size());
  ImageInt *s = makeImageInt_buff(sb.data(), 9, 9), *q = makeImageInt_buff(qb.data(), 9, 9);
  std::memset(s->rows[0], 0, 4 * 81);
  std::memset(q->rows[0], 0, 4 * 81);
  IntegImage(reinterpret_cast<ImageChar *>(g.data()), s, q);
  OneWeak inside(1, 0, 0, 8, 8, -1.0f, 1.0f, 8, 8), above(1, 0, 0, 8, 8, 0.5f, 1.0f, 8, 8), below(1, 0, 0, 8, 8, -2.0f, -1.0f, 8, 8);
  EXPECT_EQ(RunLutListRT(inside.list, s, q, 0, 0, 8, 8), 0);    // bin 16
  EXPECT_EQ(RunLutListRT(above.list, s, q, 0, 0, 8, 8), -16);   // bin 0
  EXPECT_EQ(RunLutListRT(below.list, s, q, 0, 0, 8, 8), 15);    // bin 31
}

TEST(OutlineClassifier, ResponseOfANearlyFlatPatchDoesNotWrap) {
  // A 16 x 16 patch of 255 with two pixels of 252: a small deviation, so a large normalisation
  // factor; the three-block feature over the whole patch sums a third of the patch's level. Its
  // response f * k lies beyond 32 bits and must land in the top bin, not wrap to another.
  auto g = Grey(16, 16, [](int x, int y) { return y == 0 && x < 2 ? 252 : 255; });
  std::vector<uint8_t> sb(static_cast<size_t>(gvs_image_int_bytes(17, 17))), qb(sb.size());
  ImageInt *s = makeImageInt_buff(sb.data(), 17, 17), *q = makeImageInt_buff(qb.data(), 17, 17);
  std::memset(s->rows[0], 0, 4 * 17 * 17);
  std::memset(q->rows[0], 0, 4 * 17 * 17);
  IntegImage(reinterpret_cast<ImageChar *>(g.data()), s, q);
  const MLong k = gvs_patch_factor(s, q, 0, 0, 16, 16);
  OneWeak w(3, 0, 0, 16, 16, -5.0f, 5.0f, 16, 16);
  const MLong f = HaarFeatureExtractor(s, &w.list->weaks[0]->haar, 0, 0);
  ASSERT_GT(static_cast<double>(f) * k, 2147483648.0);
  EXPECT_EQ(RunLutListRT(w.list, s, q, 0, 0, 16, 16), 15);  // bin 31
}

}  // namespace
