// The skin toolkit against plain references: math, image record, colour models, clustering,
// morphology, region filters, rotations and the grab cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "afm_base.h"
#include "skin_test_util.h"

using namespace skintest;

namespace {

TEST(SkinMath, ExponentialAndLogarithm) {
  EXPECT_EQ(FEXP(0.0f), 1.0f);
  EXPECT_EQ(FEXP(1.0f), 2.7182817f);
  EXPECT_EQ(FEXP(-1.0f), 0.36787945f);
  EXPECT_NEAR(FEXP(-0.5f), std::exp(-0.5), 1e-6);
  EXPECT_EQ(FEXP(2.5f), (float)((double)(float)((double)2.7182817f * 2.718281828459045) * 1.0) * FEXP(0.5f));
  for (float x = -30.0f; x < 30.0f; x += 0.37f) EXPECT_NEAR(FEXP(x) / std::exp((double)x), 1.0, 1e-5) << x;
  EXPECT_EQ(FEXP(-500.0f), 0.0f);
  EXPECT_TRUE(std::isinf(FEXP(500.0f)));
  EXPECT_EQ(FLOG(1.0f), 0.0f);
  EXPECT_EQ(FLOG(2.0f), 0.6931472f);
  EXPECT_EQ(FLOG(65536.0f), (float)(16 * 0.69314718056));
  EXPECT_EQ(FLOG(0.0f), 0.0f);
  EXPECT_EQ(FLOG(-3.0f), 0.0f);
  EXPECT_NEAR(FLOG(1.999f), 0.745f, 0.005f);  // the nine-term series converges slowly near 2
  for (float x : {1.1f, 1.4f, 3.0f, 0.01f, 1234.5f, 1e-20f}) EXPECT_NEAR(FLOG(x), std::log(x), 0.03) << x;
  EXPECT_EQ(FLOG(INFINITY), INFINITY);
}

TEST(SkinMath, TwinsOfTheMakeupToolkit) {
  for (MDWord n : {0u, 1u, 99u, 65536u, 0xFFFFFFFFu}) EXPECT_EQ(LSQRT(n), afmLSQRT(n));
  for (float x : {0.3f, 2.0f, 77.0f}) {
    EXPECT_EQ(FSQRT(x), afmFSQRT(x));
    EXPECT_EQ(FATAN(x), afmFATAN(x));
  }
  const MByte px[3] = {10, 200, 90};
  MByte a[3], b[3];
  BGRIMG2YUV(px, 3, a, 3, 1, 1);
  afmBGRIMG2YUV(px, 3, b, 3, 1, 1);
  EXPECT_EQ(0, std::memcmp(a, b, 3));
}

TEST(SkinImageRecord, RowBytesConversionsAndResize) {
  Pool pool;
  struct Case {
    MLong w, h, depth, ch, step, size;
  } cases[] = {{5, 2, 8, 3, 16, 32}, {4, 2, 8, 3, 12, 24}, {7, 1, 32, 1, 28, 28}, {7, 1, 128, 1, 112, 112}};
  for (auto c : cases) {
    Img im(pool.handle, c.w, c.h, c.depth, c.ch);
    ASSERT_NE(im.im, nullptr);
    EXPECT_EQ(im->widthStep, c.step);
    EXPECT_EQ(im->imageSize, c.size);
    EXPECT_EQ(im->rows[c.h - 1], im->imageData + (c.h - 1) * c.step);
  }
  EXPECT_EQ(createimg(pool.handle, -1, 3, 8, 1), nullptr);
  Img i32(pool.handle, 2, 1, 32, 1), u8(pool.handle, 2, 1, 8, 1);
  i32.i32(0, 0) = 511;
  i32.i32(1, 0) = 256;
  I32to_U1(i32, u8);
  EXPECT_EQ(u8.u8(0, 0), 255);
  EXPECT_EQ(u8.u8(1, 0), 0);

  // Bilinear resize against the formula, with 4x4 -> 2x2 sampling pixels 0 and 2 exactly.
  std::mt19937 rng(3);
  Img src(pool.handle, 13, 9, 8, 3), dst(pool.handle, 6, 5, 8, 3), quarter(pool.handle, 2, 2, 8, 3);
  for (MLong y = 0; y < 9; ++y)
    for (MLong x = 0; x < 13; ++x)
      for (int c = 0; c < 3; ++c) src.u8(x, y, c) = (MByte)rng();
  resize_bgr2(src, dst);
  const MLong sx = (13 << 8) / 6, sy = (9 << 8) / 5;
  for (MLong y = 0; y < 5; ++y)
    for (MLong x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c) {
        const MLong X = x * sx, Y = y * sy, u = X >> 8, v = Y >> 8, fx = X & 255, fy = Y & 255;
        auto p = [&](MLong a, MLong b) -> MLong { return src.u8(a, b, c); };
        MLong e;
        if (u < 12 && v < 8)
          e = (p(u, v) * (256 - fx) * (256 - fy) + p(u + 1, v) * fx * (256 - fy) + p(u, v + 1) * (256 - fx) * fy +
               p(u + 1, v + 1) * fx * fy) >> 16;
        else if (u < 12)
          e = (p(u, 8) * (256 - fx) + p(u + 1, 8) * fx) >> 8;
        else if (v < 8)
          e = (p(12, v) * (256 - fy) + p(12, v + 1) * fy) >> 8;
        else
          e = p(12, 8);
        EXPECT_EQ(dst.u8(x, y, c), e) << x << "," << y;
      }
  Img four(pool.handle, 4, 4, 8, 3);
  for (MLong y = 0; y < 4; ++y)
    for (MLong x = 0; x < 4; ++x) four.u8(x, y) = (MByte)(10 * x + 50 * y);
  resize_bgr2(four, quarter);
  EXPECT_EQ(quarter.u8(0, 0), 0);
  EXPECT_EQ(quarter.u8(1, 0), 20);
  EXPECT_EQ(quarter.u8(0, 1), 100);
  EXPECT_EQ(quarter.u8(1, 1), 120);
}

// Colour Gaussian of the mask's interior pixels equal to v: integer mean and variance, Sigma / n.
void RefGaussian(const Img &im, const Img &m, MLong v, double out[6]) {
  int64_t n = 0, s[3] = {0, 0, 0};
  for (MLong y = 1; y < m->height - 1; ++y)
    for (MLong x = 1; x < m->width - 1; ++x)
      if (m.u8(x, y) == v) {
        ++n;
        for (int j = 0; j < 3; ++j) s[j] += im.u8(x, y, j);
      }
  int64_t mean[3], var[3] = {0, 0, 0};
  for (int j = 0; j < 3; ++j) mean[j] = s[j] / n;
  for (MLong y = 1; y < m->height - 1; ++y)
    for (MLong x = 1; x < m->width - 1; ++x)
      if (m.u8(x, y) == v)
        for (int j = 0; j < 3; ++j) var[j] += (im.u8(x, y, j) - mean[j]) * (im.u8(x, y, j) - mean[j]);
  for (int j = 0; j < 3; ++j) {
    out[j] = (double)mean[j];
    out[3 + j] = (double)(var[j] / n);
  }
}

TEST(SkinStatistics, ColourGaussianMatchesPlainReference) {
  Pool pool;
  std::mt19937 rng(11);
  for (int t = 0; t < 20; ++t) {
    const MLong w = 5 + rng() % 300, h = 5 + rng() % 300;  // up to 90,000 pixels: sums beyond 16 bits
    Img im(pool.handle, w, h, 8, 3), m(pool.handle, w, h, 8, 1);
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        for (int j = 0; j < 3; ++j) im.u8(x, y, j) = (MByte)(rng() % 256);
        m.u8(x, y) = rng() % 3 ? 255 : 0;
      }
    m.u8(2, 2) = 255;
    float rec[7] = {0, 0, 0, 0, 0, 0, 42};
    region_colorgaussian(im, m, 255, rec);
    double ref[6];
    RefGaussian(im, m, 255, ref);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(rec[j], (float)ref[j]) << t << " " << j;
    EXPECT_EQ(rec[6], 42.0f);
  }
  // Pixels of the outermost rows and columns never count; an empty region writes nothing.
  Img im(pool.handle, 4, 4, 8, 3), m(pool.handle, 4, 4, 8, 1);
  Fill(m, [](MLong x, MLong y) { return x == 0 || y == 3; });
  float rec[7] = {1, 2, 3, 4, 5, 6, 7};
  region_colorgaussian(im, m, 255, rec);
  EXPECT_EQ(rec[0], 1.0f);
  EXPECT_EQ(rec[5], 6.0f);
}

TEST(SkinStatistics, HsiAndGaussianEvaluations) {
  float h, s, i;
  EXPECT_EQ(RGB2HSI(128, 128, 128, &h, &s, &i), 128.0f / 255.0f * 3.0f / 3.0f);
  EXPECT_EQ(h, -1.0f);
  EXPECT_EQ(s, 0.0f);
  RGB2HSI(10, 40, 40, &h, &s, &i);  // G = B, R < B
  EXPECT_EQ(h, 3.1415927f);
  RGB2HSI(200, 40, 40, &h, &s, &i);
  EXPECT_EQ(h, 0.0f);
  float rec[7] = {10, 20, 30, 4, 9, 16, 0};
  const float x[3] = {12, 23, 34};
  EXPECT_FLOAT_EQ(pGauss(x, rec), 0.5f * (1.0f + 1.0f + 1.0f));
  const float first = p(x, rec);
  EXPECT_FLOAT_EQ(rec[6], 6.2831855f * 2 * 3 * 4);
  rec[6] = 1.0f;  // a stored normaliser is used as it is
  EXPECT_FLOAT_EQ(p(x, rec), first * 6.2831855f * 24);
}

TEST(SkinStatistics, HoleFillingFillsEnclosedHolesOnly) {
  Pool pool;
  // Skin (255) with an enclosed hole, a bay open to the top edge, one open to the left edge and
  // one open to the right edge.
  const char *rows[] = {"##.#######", "##.#######", "##########", "...####..#", "######..##",
                        "##########", "#######...", "##########"};
  Img m(pool.handle, 10, 8, 32, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) m.i32(x, y) = rows[y][x] == '#' ? 255 : 0;
  region_filling(pool.handle, m, 0);
  EXPECT_EQ(m.i32(6, 4), 255);  // the hole
  EXPECT_EQ(m.i32(7, 3), 255);
  EXPECT_EQ(m.i32(2, 1), 0);    // bay at the top edge
  EXPECT_EQ(m.i32(1, 3), 0);    // bay at the left edge
  EXPECT_EQ(m.i32(8, 6), 0);    // bay at the right edge
}

// Two-class k-means as described: seed = central third, fixed means within a pass, the stop on
// the two-pass average of changes.
void RefKmeans(const Img &im, std::vector<MByte> &lab) {
  const MLong w = im->width, h = im->height;
  lab.assign((size_t)w * h, 0);
  int64_t tot[3] = {0, 0, 0}, s[3] = {0, 0, 0}, n = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      for (int j = 0; j < 3; ++j) tot[j] += im.u8(x, y, j);
  if (h / 3 >= 2 * h / 3) return;
  for (MLong y = h / 3; y < 2 * h / 3; ++y)
    for (MLong x = w / 3; x < 2 * w / 3; ++x) {
      lab[y * w + x] = 255;
      ++n;
      for (int j = 0; j < 3; ++j) s[j] += im.u8(x, y, j);
    }
  if (n == 0 || n == w * h) return;
  int64_t fg[3], bg[3];
  for (int j = 0; j < 3; ++j) fg[j] = s[j] / n, bg[j] = (tot[j] - s[j]) / (w * h - n);
  int64_t prevC = 0, prevA = 0;
  for (int pass = 0; pass < SKIN_KMEANS_MAX_PASSES; ++pass) {
    int64_t c = 0;
    for (MLong i = 0; i < w * h; ++i) {
      int64_t df = 0, db = 0;
      for (int j = 0; j < 3; ++j) {
        const int64_t v = im.u8(i % w, i / w, j);
        df += (v - fg[j]) * (v - fg[j]);
        db += (v - bg[j]) * (v - bg[j]);
      }
      if (lab[i] == 0 && df - db < 0) lab[i] = 255, ++c;
      else if (lab[i] == 255 && df - db >= 1) lab[i] = 0, ++c;
    }
    const int64_t a = (c + prevC) >> 1;
    if (std::llabs(prevA - a) < 5) break;
    prevA = a;
    prevC = c;
    int64_t f[3] = {0, 0, 0}, nf = 0;
    for (MLong i = 0; i < w * h; ++i)
      if (lab[i] == 255) {
        ++nf;
        for (int j = 0; j < 3; ++j) f[j] += im.u8(i % w, i / w, j);
      }
    if (nf == 0 || nf == w * h) continue;
    for (int j = 0; j < 3; ++j) fg[j] = f[j] / nf, bg[j] = (tot[j] - f[j]) / (w * h - nf);
  }
}

TEST(SkinClustering, TwoClassKmeansMatchesReference) {
  Pool pool;
  std::mt19937 rng(8);
  for (int t = 0; t < 12; ++t) {
    const MLong w = 1 + rng() % 70, h = 1 + rng() % 70;
    Img im(pool.handle, w, h, 8, 3), m(pool.handle, w, h, 8, 1);
    const int cx = (int)(rng() % w), cy = (int)(rng() % h), r = 5 + (int)(rng() % 20);
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
        for (int j = 0; j < 3; ++j) im.u8(x, y, j) = (MByte)((in ? 180 : 60) + rng() % 50 - 25 + 20 * j);
      }
    kmeans(im, m);
    std::vector<MByte> ref;
    RefKmeans(im, ref);
    for (MLong i = 0; i < w * h; ++i) ASSERT_EQ(m.u8(i % w, i / w), ref[i]) << t << " pixel " << i;
  }
  // Uniform colours: exactly the central third. Height 1: nothing.
  Img flat(pool.handle, 9, 9, 8, 3), fm(pool.handle, 9, 9, 8, 1);
  kmeans(flat, fm);
  for (MLong y = 0; y < 9; ++y)
    for (MLong x = 0; x < 9; ++x) EXPECT_EQ(fm.u8(x, y), x >= 3 && x < 6 && y >= 3 && y < 6 ? 255 : 0);
  Img line(pool.handle, 9, 1, 8, 3), lm(pool.handle, 9, 1, 8, 1);
  kmeans(line, lm);
  for (MLong x = 0; x < 9; ++x) EXPECT_EQ(lm.u8(x, 0), 0);
}

TEST(SkinClustering, MaskedAndKClassVariants) {
  Pool pool;
  Img im(pool.handle, 30, 30, 8, 3), region(pool.handle, 30, 30, 8, 1), lab(pool.handle, 30, 30, 8, 1);
  for (MLong y = 0; y < 30; ++y)
    for (MLong x = 0; x < 30; ++x)
      for (int j = 0; j < 3; ++j) im.u8(x, y, j) = x < 10 ? 20 : x < 20 ? 120 : 230;
  // A region outside the central third: no seed.
  Fill(region, [](MLong x, MLong y) { return y < 5; });
  EXPECT_EQ(kmeans_local(im, region, lab), -2);
  for (MLong y = 0; y < 30; ++y)
    for (MLong x = 0; x < 30; ++x) EXPECT_EQ(lab.u8(x, y), 0);
  EXPECT_EQ(kmeansNew(pool.handle, im, 1, lab), -3);
  // Three stripes of grey 19, 119 and 229 (after the grey conversion): each quantile boundary is
  // the bin where the count reaches its target, and that bin opens the upper class, so class 0
  // stays empty (centre 0) and the two brighter stripes share class 2.
  MLong centres[9];
  EXPECT_EQ(kmeansInitial(pool.handle, im, 3, centres), 0);
  EXPECT_EQ((std::vector<MLong>(centres, centres + 9)), (std::vector<MLong>{0, 0, 0, 20, 20, 20, 175, 175, 175}));
  EXPECT_EQ(kmeansNew_local(pool.handle, im, nullptr, 3, lab), 0);
  EXPECT_EQ(lab.u8(5, 5), 1);
  EXPECT_EQ(lab.u8(15, 5), 2);
  EXPECT_EQ(lab.u8(25, 5), 2);
  // Four stripes: the darkest stripe's bin opens class 1 and class 0 holds nothing again, but the
  // iterations move the centres to the stripes.
  for (MLong y = 0; y < 30; ++y)
    for (MLong x = 0; x < 30; ++x)
      for (int j = 0; j < 3; ++j) im.u8(x, y, j) = x < 8 ? 20 : x < 15 ? 90 : x < 23 ? 160 : 240;
  EXPECT_EQ(kmeansNew(pool.handle, im, 3, lab), 0);
  EXPECT_NE(lab.u8(2, 5), lab.u8(27, 5));
  EXPECT_GE(kmeans3(im, lab), 0);
}

TEST(SkinClustering, EmptyClassesKeepTheirMeans) {
  Pool pool;
  // Three-class k-means: the top third is dark, the rest light, and the central rectangle half
  // dark, half light. After the first pass every central pixel has gone to the dark or the light
  // class, leaving the centre's class empty; the passes go on with its mean kept.
  Img im(pool.handle, 30, 30, 8, 3), lab(pool.handle, 30, 30, 8, 1);
  for (MLong y = 0; y < 30; ++y)
    for (MLong x = 0; x < 30; ++x)
      for (int j = 0; j < 3; ++j) {
        const bool dark = y < 10 || (y < 20 && x >= 10 && x < 15);
        im.u8(x, y, j) = dark ? 40 : 200;
      }
  EXPECT_LT(kmeans3(im, lab), 5);
  for (MLong y = 0; y < 30; ++y)
    for (MLong x = 0; x < 30; ++x) ASSERT_EQ(lab.u8(x, y), im.u8(x, y) == 40 ? 128 : 0) << x << "," << y;
  // A mixture of three components: a third of the pixels share the darkest grey level, so the
  // quantile start gives the darkest class no pixel (its variances multiply to 0); the fit goes on
  // without it and finds the dark and the light colour.
  std::mt19937 rng(9);
  Img m(pool.handle, 30, 30, 8, 1);
  Fill(m, [](MLong, MLong) { return true; });
  for (MLong i = 0; i < 900; ++i)
    for (int j = 0; j < 3; ++j)
      im.u8(i % 30, i / 30, j) = (MByte)(i < 320 ? 40 : i < 450 ? 41 + rng() % 6 : 177 + rng() % 7);
  float wts[3];
  MLong means[9], vars[9];
  SkinEM em{3, 3, wts, means, vars};
  ASSERT_EQ(ExpectationMax(pool.handle, im, m, &em), 0);
  int empty = -1;
  for (int c = 0; c < 3; ++c)
    if (wts[c] == 0.0f) empty = c;
  ASSERT_GE(empty, 0);
  EXPECT_EQ(means[3 * empty], 0);
  EXPECT_EQ(vars[3 * empty], 0);
  std::vector<MLong> found;
  for (int c = 0; c < 3; ++c)
    if (c != empty) found.push_back(means[3 * c]);
  std::sort(found.begin(), found.end());
  EXPECT_NEAR(found[0], 41, 2);
  EXPECT_NEAR(found[1], 180, 2);
  EXPECT_FLOAT_EQ(wts[0] + wts[1] + wts[2], 1.0f);
}

TEST(SkinClustering, MixtureFitFindsTwoBlobsAndRefusesEmptyMask) {
  Pool pool;
  std::mt19937 rng(4);
  Img im(pool.handle, 40, 40, 8, 3), m(pool.handle, 40, 40, 8, 1);
  for (MLong y = 0; y < 40; ++y)
    for (MLong x = 0; x < 40; ++x)
      for (int j = 0; j < 3; ++j) im.u8(x, y, j) = (MByte)((x < 20 ? 50 : 190) + (int)(rng() % 21) - 10);
  float wts[2];
  MLong means[6], vars[6];
  SkinEM em{2, 3, wts, means, vars};
  EXPECT_EQ(ExpectationMax(pool.handle, im, m, &em), -5);  // empty mask
  Fill(m, [](MLong, MLong) { return true; });
  ASSERT_EQ(ExpectationMax(pool.handle, im, m, &em), 0);
  const int lo = means[0] < means[3] ? 0 : 1;
  EXPECT_NEAR(means[3 * lo], 50, 2);
  EXPECT_NEAR(means[3 * (1 - lo)], 190, 2);
  EXPECT_NEAR(wts[0], 0.5f, 0.02f);
  EXPECT_NEAR(vars[0], 36.7, 8);  // uniform over 21 values: variance 36.7
}

TEST(SkinMorphology, SquareClosingAndThresholds) {
  Pool pool;
  struct Case {
    int hole;
    bool filled;
  } cases[] = {{4, true}, {5, false}};
  for (auto c : cases) {
    Img m(pool.handle, 20, 20, 8, 1);
    Fill(m, [&](MLong x, MLong y) { return !(x >= 8 && x < 8 + c.hole && y >= 8 && y < 8 + c.hole); });
    ASSERT_EQ(closeOperation3(pool.handle, m, 2), 0);
    EXPECT_EQ(m.u8(9, 9), c.filled ? 255 : 0) << c.hole;
  }
  // A background column along the left edge beside a blob from column 1 stays: the frame counts
  // as background.
  Img m(pool.handle, 12, 12, 8, 1);
  Fill(m, [](MLong x, MLong) { return x >= 1; });
  closeOperation3(pool.handle, m, 2);
  EXPECT_EQ(m.u8(0, 5), 0);
  EXPECT_EQ(m.u8(1, 5), 255);
  Img d(pool.handle, 3, 1, 8, 1);
  d.u8(0, 0) = 9;
  thresh_proces(m, d, 1, 7);  // sizes differ: nothing
  Img s(pool.handle, 3, 1, 8, 1);
  s.u8(0, 0) = 200;
  thresh_proces(s, d, 100, 5);  // unknown mode: nothing
  EXPECT_EQ(d.u8(0, 0), 9);
  thresh_proces(s, d, 100, 2);
  EXPECT_EQ(d.u8(0, 0), 255);
  EXPECT_EQ(d.u8(1, 0), 0);
  EXPECT_EQ(erosion(pool.handle, s, 1, 1), 1);
  EXPECT_EQ(s.u8(0, 0), 200);
  Img grey(pool.handle, 5, 5, 8, 1), msk(pool.handle, 5, 5, 8, 1), out(pool.handle, 5, 5, 8, 1);
  Fill(msk, [](MLong, MLong) { return true; });
  Fill(out, [](MLong, MLong) { return true; });
  MLong measure = 0;
  EXPECT_EQ(Otsu_local(pool.handle, grey, msk, out, &measure), -1);  // one grey level
  EXPECT_EQ(out.u8(2, 2), 0);
  for (MLong x = 0; x < 5; ++x) grey.u8(x, 1) = grey.u8(x, 2) = 200;
  EXPECT_EQ(Otsu_local(pool.handle, grey, msk, out, &measure), 1);
  EXPECT_EQ(out.u8(2, 2), 255);
  EXPECT_EQ(out.u8(2, 4), 0);
}

TEST(SkinRegionFilter, KeepsFaceAndNeckRegions) {
  Pool pool;
  const MRECT face{20, 10, 60, 50};
  Img m(pool.handle, 80, 90, 8, 1);
  Fill(m, [](MLong x, MLong y) {
    return (x >= 22 && x < 58 && y >= 12 && y < 48) ||  // face
           (x >= 32 && x < 48 && y >= 49 && y < 70) ||  // neck just below it
           (x >= 70 && x < 78 && y >= 60 && y < 80) ||  // away to the side
           (x >= 5 && x < 7 && y >= 5 && y < 8) ||      // 6 pixels
           (x == 0 && y == 85);                          // lone border pixel
  });
  ASSERT_EQ(region_filter(pool.handle, m, &face, 1, 0, nullptr, 0), 0);
  EXPECT_EQ(m.u8(40, 30), 255);
  EXPECT_EQ(m.u8(40, 60), 255);
  EXPECT_EQ(m.u8(74, 70), 0);
  EXPECT_EQ(m.u8(5, 6), 0);
  EXPECT_EQ(m.u8(0, 85), 0);
  // No region reaches the face rectangle: nothing is kept.
  Img far(pool.handle, 80, 90, 8, 1);
  Fill(far, [](MLong x, MLong y) { return x >= 65 && y >= 60; });
  ASSERT_EQ(region_filter(pool.handle, far, &face, 1, 0, nullptr, 0), 0);
  for (MLong y = 0; y < 90; ++y)
    for (MLong x = 0; x < 80; ++x) ASSERT_EQ(far.u8(x, y), 0);
  Img none(pool.handle, 8, 8, 8, 1);
  EXPECT_EQ(region_filter(pool.handle, none, &face, 1, 0, nullptr, 0), -3);
  EXPECT_EQ(region_filter(pool.handle, nullptr, &face, 1, 0, nullptr, 0), -1);
}

TEST(SkinRegionFilter, LineErasingAndColourTrimming) {
  Pool pool;
  Img m(pool.handle, 20, 12, 8, 1);
  // Runs of 3 two rows thick at rows 1-2 (above the top limit) and 6-7 (below), inside the band
  // (a one-row run would fall to the column pass as runs of length 1); a lone pixel.
  Fill(m, [](MLong x, MLong y) { return ((y == 1 || y == 2 || y == 6 || y == 7) && x >= 8 && x < 11) || (x == 15 && y == 9); });
  const MLong limits[3] = {5, 4, 14};
  line_erase(pool.handle, m, limits, 4);
  EXPECT_EQ(m.u8(9, 2), 0);
  EXPECT_EQ(m.u8(9, 6), 255);
  EXPECT_EQ(m.u8(15, 9), 0);
  Img im(pool.handle, 20, 12, 8, 3);
  Fill(m, [](MLong, MLong) { return true; });
  for (MLong y = 0; y < 12; ++y) im.u8(3, y) = 250;  // a column far from the region's colour
  for (MLong level : {0, 4}) {
    removeRegion_byGauss(pool.handle, im, m, level);
    EXPECT_EQ(m.u8(3, 5), 255);
  }
  removeRegion_byGauss(pool.handle, im, m, 1);
  EXPECT_EQ(m.u8(3, 5), 0);
  EXPECT_EQ(m.u8(4, 5), 255);
  Fill(m, [](MLong, MLong y) { return y < 6; });
  removeLocalRegion_byHistgram(pool.handle, im, m, 2, 5, 2);
  EXPECT_EQ(m.u8(3, 2), 255);  // strictly between the columns: kept
}

TEST(SkinRotation, QuarterTurns) {
  Pool pool;
  Img src(pool.handle, 3, 2, 8, 1);
  for (MLong y = 0; y < 2; ++y)
    for (MLong x = 0; x < 3; ++x) src.u8(x, y) = (MByte)(10 * y + x);
  SkinImage *cw = nullptr, *back = nullptr, *r270 = nullptr, *copy = nullptr;
  ASSERT_EQ(rotateImg(pool.handle, src, 90, &cw), 0);
  ASSERT_EQ(cw->width, 2);
  // Clockwise: the left column becomes the top row, read upward.
  EXPECT_EQ(cw->rows[0][0], 10);
  EXPECT_EQ(cw->rows[0][1], 0);
  EXPECT_EQ(cw->rows[2][1], 2);
  ASSERT_EQ(rotateImg(pool.handle, cw, -90, &back), 0);
  ASSERT_EQ(rotateImg(pool.handle, src, 270, &r270), 0);
  ASSERT_EQ(rotateImg(pool.handle, src, 45, &copy), 0);
  for (MLong y = 0; y < 2; ++y)
    for (MLong x = 0; x < 3; ++x) {
      EXPECT_EQ(back->rows[y][x], src.u8(x, y));
      EXPECT_EQ(copy->rows[y][x], src.u8(x, y));
    }
  EXPECT_EQ(r270->rows[0][0], 2);  // 270 is a counter-clockwise quarter turn
  EXPECT_EQ(rotateImg(pool.handle, src, 361, &copy), -3);
  for (SkinImage **p : {&cw, &back, &r270, &copy}) release_img(pool.handle, p);
}

TEST(SkinGrabCut, WeightsSeedsAndSegmentation) {
  Pool pool;
  Img im(pool.handle, 4, 2, 8, 3);
  for (MLong x = 0; x < 4; ++x) im.u8(x, 0) = 100;
  im.u8(1, 0) = 110;  // differs by 10 from its neighbours
  std::vector<float> wts(2 * 8);
  nlink_val(im, wts.data());
  EXPECT_FLOAT_EQ(wts[2 * 0 + 1], 9000.0f / 101.0f);   // column 0 to the right
  EXPECT_FLOAT_EQ(wts[2 * 0 + 0], 9000.0f / 10001.0f);  // column 0 downwards
  EXPECT_FLOAT_EQ(wts[2 * 2 + 1], 9000.0f);
  EXPECT_EQ(wts[2 * 3 + 1], 0.0f);  // last column: nothing to the right
  EXPECT_EQ(wts[2 * 7 + 0], 0.0f);  // last row: nothing below

  // Skin-coloured disc on a blue background; the seed is a square inside the disc with a few
  // wrong pixels outside it.
  const MLong w = 60, h = 60;
  Img pic(pool.handle, w, h, 8, 3), m(pool.handle, w, h, 8, 1);
  std::mt19937 rng(2);
  auto inDisc = [](MLong x, MLong y) { return (x - 30) * (x - 30) + (y - 30) * (y - 30) < 18 * 18; };
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      const MByte skin[3] = {110, 140, 200}, blue[3] = {180, 90, 40};
      for (int j = 0; j < 3; ++j) pic.u8(x, y, j) = (MByte)((inDisc(x, y) ? skin : blue)[j] + rng() % 11);
    }
  Fill(m, [](MLong x, MLong y) { return (x >= 22 && x < 38 && y >= 22 && y < 38) || (x == 3 && y == 4); });
  const MRECT face{12, 12, 48, 48};
  ASSERT_EQ(grabcuts(pool.handle, pic, 0, m, m, &face), 1);
  MLong wrong = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) wrong += (m.u8(x, y) == 255) != inDisc(x, y);
  EXPECT_LT(wrong, 20);
  // An empty seed and a seed covering everything leave the mask as it is.
  for (bool all : {false, true}) {
    Fill(m, [&](MLong, MLong) { return all; });
    ASSERT_EQ(grabcuts(pool.handle, pic, 0, m, m, &face), 1);
    EXPECT_EQ(m.u8(30, 30), all ? 255 : 0);
    EXPECT_EQ(m.u8(1, 1), all ? 255 : 0);
  }
  // Over the node limit: refused, mask unchanged.
  Img big(pool.handle, 300, 200, 8, 3), bm(pool.handle, 300, 200, 8, 1);
  bm.u8(5, 5) = 255;
  EXPECT_EQ(grabcuts(pool.handle, big, 0, bm, bm, &face), -1);
  EXPECT_EQ(bm.u8(5, 5), 255);
}

}  // namespace

namespace {

// Terminal weights of one pixel written out plainly: colour bins of 16 levels, the seed's and
// the rest's histograms, -log costs rounded half up (15 for an empty bin), the Gaussian distance
// with 16.16 inverse variances, sink = 0.8 costFg + 0.19999999 (D >> 1) truncated, source =
// costBg plus 100 in the seed.
struct TerminalRef {
  MLong source, sink;
};
TerminalRef RefTerminal(const Img &im, const Img &seed, MLong x, MLong y, const float gauss[6]) {
  auto bin = [&](MLong u, MLong v) {
    const MByte *q = skin_px(im, u, v);
    return ((q[0] >> 4) << 8) + ((q[1] >> 4) << 4) + (q[2] >> 4);
  };
  MLong nf = 0, nb = 0, inF = 0, inB = 0;
  for (MLong v = 0; v < im->height; ++v)
    for (MLong u = 0; u < im->width; ++u) {
      const bool s = seed.u8(u, v) == 255;
      (s ? nf : nb)++;
      if (bin(u, v) == bin(x, y)) (s ? inF : inB)++;
    }
  auto cost = [](MLong count, MLong total) -> MLong {
    const float p = (float)count * (float)(1.0 / total);
    return p != 0.0f ? (MLong)(-(double)FLOG(p) + 0.5) : 15;
  };
  int64_t D = 0;
  for (int j = 0; j < 3; ++j) {
    const int64_t inv = (int64_t)(65536.0 / ((double)gauss[3 + j] + 1.0));
    const int64_t d = skin_px(im, x, y)[j] - (MLong)gauss[j];
    D += (inv * d * d) >> 16;
  }
  const MLong sink = (MLong)(0.8f * (float)cost(inF, nf) + 0.19999999f * (float)(D >> 1));
  return {cost(inB, nb) + (seed.u8(x, y) == 255 ? 100 : 0), sink};
}

TEST(SkinGrabCut, TerminalAndSmoothnessWeightsMatchTheirRules) {
  Pool pool;
  std::mt19937 rng(17);
  const MLong w = 23, h = 17;
  Img im(pool.handle, w, h, 8, 3), seed(pool.handle, w, h, 8, 1);
  // A few colours repeated (bins shared by seed and rest, or by one of them only) and noise.
  const MByte palette[5][3] = {{120, 150, 205}, {124, 146, 199}, {40, 44, 60}, {200, 190, 180}, {90, 130, 240}};
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      const MByte *c = palette[rng() % (x > 15 ? 5 : 3)];
      for (int j = 0; j < 3; ++j) im.u8(x, y, j) = (MByte)(c[j] + rng() % 6);
    }
  Fill(seed, [](MLong x, MLong y) { return x >= 4 && x < 14 && y >= 3 && y < 14; });
  const float gauss[6] = {117.6f, 139.2f, 190.9f, 850.3f, 0.0f, 2410.0f};
  std::memcpy(skinGaussian, gauss, sizeof gauss);
  std::vector<float> wts(2 * w * h);
  nlink_val(im, wts.data());
  FGraph g;
  ASSERT_EQ(fgraph_init(pool.handle, &g, w * h + 10, 4 * w * h), 1);
  ASSERT_EQ(init_graph(pool.handle, im, 0, &g, wts.data(), seed), 0);
  double flow = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      const TerminalRef r = RefTerminal(im, seed, x, y, gauss);
      ASSERT_EQ(g.nodes[y * w + x].tr_cap, (float)(r.source - r.sink)) << x << "," << y;
      flow += std::min(r.source, r.sink);
    }
  EXPECT_EQ((double)g.flow, flow);
  // Smoothness edges in pairs of equal capacity: to the pixel below, then to the right.
  std::map<std::pair<MLong, MLong>, float> caps;
  for (MLong a = 0; a < g.edgeCount; a += 2) {
    const MLong i = g.edges[a + 1].head, j = g.edges[a].head;
    EXPECT_EQ(g.edges[a].r_cap, g.edges[a + 1].r_cap);
    caps[{i, j}] = g.edges[a].r_cap;
  }
  EXPECT_EQ((MLong)caps.size(), (w - 1) * h + w * (h - 1));
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      auto weight = [&](MLong u, MLong v) {
        MLong s = 1;
        for (int j = 0; j < 3; ++j) s += (im.u8(x, y, j) - im.u8(u, v, j)) * (im.u8(x, y, j) - im.u8(u, v, j));
        return 9000.0f / (float)s;
      };
      if (y + 1 < h) {
        EXPECT_EQ((caps[{y * w + x, (y + 1) * w + x}]), weight(x, y + 1)) << x << "," << y;
      }
      if (x + 1 < w) {
        EXPECT_EQ((caps[{y * w + x, y * w + x + 1}]), weight(x + 1, y)) << x << "," << y;
      }
    }
  fgraph_free(pool.handle, &g);
}

}  // namespace
