// Plane arithmetic, integral images and box smoothing; masks; median and maximum search.
#include <gtest/gtest.h>

#include <algorithm>

#include "gt31_test_util.h"

using namespace gt31test;

namespace {

// ---- Arithmetic -------------------------------------------------------------------------------

TEST(Gt31Arith, ThresholdModes) {
  // The two samples sit at and just above the threshold of 100 passed below, so each mode's pair
  // of outputs shows how it treats the equal case and the greater case.
  const MByte src[2] = {100, 101};
  struct Case {
    MLong mode;
    MByte at100, at101;
  };
  // Each row holds a mode, its expected output at 100, and its expected output at 101. Modes 0 and
  // 9 both expect 0 and 255, and the call still returns 0 for them.
  const Case cases[] = {{1, 255, 0}, {2, 0, 101}, {3, 100, 0}, {4, 100, 255}, {5, 255, 101}, {0, 0, 255}, {9, 0, 255}};
  for (const Case &c : cases) {
    MByte dst[2];
    // Arguments are pitch 2, width 2, height 1 and threshold 100, so both samples form one row.
    EXPECT_EQ(0, GT31ImgThresh(src, 2, dst, 2, 2, 1, 100, c.mode));
    EXPECT_EQ(c.at100, dst[0]) << c.mode;
    EXPECT_EQ(c.at101, dst[1]) << c.mode;
  }
}

TEST(Gt31Arith, GainsSumsAndDifferencesClampToTheirCodes) {
  // Two 8 by 8 planes of 64 samples, each built from its own seed.
  const std::vector<MByte> a = RandomPlane(64, 1), b = RandomPlane(64, 2);
  std::vector<MByte> d(64);
  // Gain 256 is left out here: the call then writes nothing (checked below), so d would still hold
  // the previous gain's result.
  for (MLong gain : {0, 100, 300, 511}) {
    // With code 16 on both sides the reference rounds by adding 128 before the shift. For example,
    // a = 200 and gain 300 gives (60000 + 128) >> 8 = 234.
    ASSERT_EQ(0, GT31ImgMulti(a.data(), 8, 16, d.data(), 8, 16, 8, 8, gain));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(Clamp((a[i] * gain + 128) >> 8), d[i]);
    // With code 272 the reference reads bytes as int8_t and clamps to -128..127. For example, byte
    // 0xF0 is -16, and with gain 300 that gives (-4800 + 128) >> 8 = -19, because the arithmetic
    // shift floors.
    ASSERT_EQ(0, GT31ImgMulti(a.data(), 8, 272, d.data(), 8, 272, 8, 8, gain));
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(std::clamp<MLong>(((int8_t)a[i] * gain + 128) >> 8, -128, 127), (int8_t)d[i]);
  }
  for (MLong off : {-40, 0, 25})
    for (MLong gain : {128, 256, 400}) {
      // Tune adds the offset before scaling and has no rounding term. For example, a = 10, off =
      // -40, gain 400 gives (-30 * 400) >> 8 = -47 before Clamp.
      ASSERT_EQ(0, GT31ImgTune(a.data(), 8, 16, d.data(), 8, 16, 8, 8, off, gain));
      for (int i = 0; i < 64; ++i) ASSERT_EQ(Clamp(((a[i] + off) * gain) >> 8), d[i]);
      ASSERT_EQ(0, GT31ImgTune(a.data(), 8, 272, d.data(), 8, 272, 8, 8, off, gain));
      for (int i = 0; i < 64; ++i) ASSERT_EQ(std::clamp<MLong>((((int8_t)a[i] + off) * gain) >> 8, -128, 127), (int8_t)d[i]);
    }
  // The codes are mixed: a is read unsigned, b is read as int8_t, and the output is unsigned,
  // matching the reference on the next line.
  ASSERT_EQ(0, GT31ImgAdd(a.data(), 8, 16, b.data(), 8, 272, d.data(), 8, 16, 8, 8));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(Clamp(a[i] + (int8_t)b[i]), d[i]);
  // Two unsigned inputs give a signed output, so a difference such as 10 - 200 is kept as -128
  // rather than wrapped.
  ASSERT_EQ(0, GT31ImgSubtract(a.data(), 8, 16, b.data(), 8, 16, d.data(), 8, 272, 8, 8));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(std::clamp<MLong>(a[i] - b[i], -128, 127), (int8_t)d[i]);

  // The documented corners.
  MByte x[2] = {0, 250}, y[2] = {255, 10}, z[2] = {5, (MByte)(int8_t)-10}, o[2];
  // Only the first sample is processed: 0 - 255 = -255, which clamps to -128.
  GT31ImgSubtract(x, 2, 16, y, 2, 16, o, 2, 272, 1, 1);
  EXPECT_EQ(-128, (int8_t)o[0]);
  const MByte ten[1] = {10};
  // 250 plus a signed 10 is 260, which clamps to 255.
  GT31ImgAdd(&x[1], 1, 16, ten, 1, 272, o, 1, 16, 1, 1);
  EXPECT_EQ(255, o[0]);
  // 5 plus the byte holding -10 is -5, which clamps to 0.
  GT31ImgAdd(&z[0], 1, 16, &z[1], 1, 272, o, 1, 16, 1, 1);
  EXPECT_EQ(0, o[0]);
  // Gain 256 writes nothing; wrong codes are refused.
  std::vector<MByte> keep(64, 7);
  // The call still returns 0, and every one of the 64 sevens survives.
  EXPECT_EQ(0, GT31ImgMulti(a.data(), 8, 16, keep.data(), 8, 16, 8, 8, 256));
  EXPECT_EQ(std::vector<MByte>(64, 7), keep);
  // The code combinations rejected here are unsigned into signed for Multi, an unsigned second
  // operand for Add, and an unsigned output for Subtract.
  EXPECT_EQ(ZGT_ERR_SAMPLE, GT31ImgMulti(a.data(), 8, 16, d.data(), 8, 272, 8, 8, 100));
  EXPECT_EQ(ZGT_ERR_SAMPLE, GT31ImgAdd(a.data(), 8, 16, b.data(), 8, 16, d.data(), 8, 16, 8, 8));
  EXPECT_EQ(ZGT_ERR_SAMPLE, GT31ImgSubtract(a.data(), 8, 16, b.data(), 8, 16, d.data(), 8, 16, 8, 8));
}

// The gain on whole rows, in place and into another plane: every sample value against the rounded,
// clamped product, for gains of either sign within 16 bits and beyond, on widths that leave a tail
// after any vector width and rows at their own pitch.
TEST(Gt31Arith, GainOnRowsOfEveryWidthAndSign) {
  // The gains cross the 16-bit limits on both sides and include zero, one and values near 256.
  const MLong gains[] = {-70000, -32768, -32767, -300, -1, 0, 1, 127, 255, 257, 288, 511, 4096, 32767, 32768, 99999};
  const MLong widths[] = {1, 7, 16, 33, 256};
  const MLong h = 3;
  for (const MDWord code : {(MDWord)GT31_SAMPLE_U8, (MDWord)GT31_SAMPLE_I8})
    for (const MLong gain : gains)
      for (const MLong w : widths)
        for (const bool inPlace : {false, true}) {
          // The source and destination pitches differ so that a pitch mix-up shows. In place, both
          // share sp because out aliases src.
          const MLong sp = w + 5, dp = inPlace ? sp : w + 3;
          // The destination is pre-filled with 0x5A so that any byte written past a row can be
          // detected.
          std::vector<MByte> src((size_t)(sp * h)), dst((size_t)(dp * h), 0x5A);
          // Since 131 is odd, any 256 consecutive indices give 256 distinct bytes.
          for (size_t i = 0; i < src.size(); ++i) src[i] = (MByte)(i * 131 + 7);  // every value turns up
          std::vector<MByte> &out = inPlace ? src : dst;
          // The inputs are copied before the call because in place the call overwrites src.
          const std::vector<MByte> in = src;
          ASSERT_EQ(0, GT31ImgMulti(src.data(), sp, code, out.data(), dp, code, w, h, gain));
          for (MLong y = 0; y < h; ++y)
            for (MLong x = 0; x < w; ++x) {
              const MByte v = in[(size_t)(y * sp + x)];
              const long long s = code == GT31_SAMPLE_U8 ? (long long)v : (long long)(int8_t)v;
              // For example, with code I8, byte 0x80 (-128) and gain -32768, the result is
              // (4194304 + 128) >> 8 = 16384, which clamps to 127.
              const long long want = std::clamp<long long>((s * gain + 128) >> 8, code == GT31_SAMPLE_U8 ? 0 : -128,
                                                           code == GT31_SAMPLE_U8 ? 255 : 127);
              const MByte got = out[(size_t)(y * dp + x)];
              ASSERT_EQ(want, code == GT31_SAMPLE_U8 ? (long long)got : (long long)(int8_t)got)
                  << "code " << code << " gain " << gain << " width " << w << " at " << x << "," << y;
            }
          if (!inPlace) {
            // Column w is the first byte after each destination row; it exists because dp = w + 3.
            for (MLong y = 0; y < h; ++y) ASSERT_EQ(dst[(size_t)(y * dp + w)], 0x5A);  // nothing past the row
          }
        }
}

TEST(Gt31Arith, IntegralsHoldTheSumsAboveAndLeft) {
  // The integral has h + 1 rows and w + 1 columns, which fit in stride 16 with padding to spare.
  // Row 0 and column 0 hold zeros, as the 1 by 1 case at the end shows.
  const MLong w = 13, h = 9, stride = 16;
  const std::vector<MByte> a = RandomPlane(w * h, 3);
  // Both buffers are pre-filled with 99 so that an entry left unwritten would fail the comparison.
  std::vector<MDWord> s32((h + 1) * stride, 99), sq((h + 1) * stride, 99);
  std::vector<MWord> s16((h + 1) * stride, 99);
  for (MDWord code : {16u, 272u}) {
    GT31Integral_UINT32(a.data(), w, code, s32.data(), sq.data(), stride, w, h);
    // The 16-bit form receives nullptr for squares and fills only the sums.
    GT31Integral(a.data(), w, code, s16.data(), nullptr, stride, w, h);
    // Entry (x, y) must equal the sum over rows below y and columns below x, so both limits are
    // inclusive.
    for (MLong y = 0; y <= h; ++y)
      for (MLong x = 0; x <= w; ++x) {
        MLong s = 0, q = 0;
        for (MLong j = 0; j < y; ++j)
          for (MLong i = 0; i < x; ++i) {
            const MLong v = code == 16 ? a[j * w + i] : (int8_t)a[j * w + i];
            s += v;
            q += v * v;
          }
        ASSERT_EQ((MDWord)s, s32[y * stride + x]) << x << "," << y;
        ASSERT_EQ((MDWord)q, sq[y * stride + x]);
        ASSERT_EQ((MWord)s, s16[y * stride + x]);
      }
  }
  const MByte seven = 7;
  MDWord one[4] = {9, 9, 9, 9};
  // A 1 by 1 plane with stride 2 gives a 2 by 2 integral: three zero border entries and then 7.
  GT31Integral_UINT32(&seven, 1, 16, one, nullptr, 2, 1, 1);
  EXPECT_EQ(0u, one[0]);
  EXPECT_EQ(0u, one[1]);
  EXPECT_EQ(0u, one[2]);
  EXPECT_EQ(7u, one[3]);
}

// Box mean written from the rule: the window X - size/2 .. X + size - size/2 - 1 clipped to the
// plane; a whole window floors a power-of-two mean and rounds any other, a clipped one rounds by
// its area.
MLong RefSmooth(const std::vector<MByte> &a, MLong w, MLong h, MLong X, MLong Y, MLong size) {
  // For size 4 the window is X - 2 .. X + 1; for size 3 it is X - 1 .. X + 1.
  const MLong x0 = X - size / 2, x1 = X + size - size / 2 - 1, y0 = Y - size / 2, y1 = Y + size - size / 2 - 1;
  const bool whole = x0 >= 0 && y0 >= 0 && x1 < w && y1 < h;
  MLong s = 0, n = 0;
  for (MLong y = std::max<MLong>(y0, 0); y <= std::min(y1, h - 1); ++y)
    for (MLong x = std::max<MLong>(x0, 0); x <= std::min(x1, w - 1); ++x, ++n) s += a[y * w + x];
  // A clipped window divides by its own count with rounding. For example, size 3 at corner (0, 0)
  // covers 4 samples, giving (s + 2) / 4.
  if (!whole) return (s + n / 2) / n;
  // For size 16 this is s / 256, with no rounding term.
  if ((size & (size - 1)) == 0) return s / (size * size);
  // For size 3 this is (s + 4) / 9.
  return (s + size * size / 2) / (size * size);
}

TEST(Gt31Arith, BoxSmoothingMatchesTheWindowRule) {
  Pool pool;
  const MLong w = 31, h = 23;
  const std::vector<MByte> a = RandomPlane(w * h, 4);
  // The sizes mix powers of two (4, 8, 16) with other sizes (3, 11, 12) so that both whole-window
  // rules are exercised.
  for (MLong size : {3, 4, 8, 11, 12, 16}) {
    std::vector<MByte> d(w * h);
    ASSERT_EQ(0, GT31SmoothBlock(pool.handle, a.data(), w, 16, d.data(), w, 16, w, h, size));
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) ASSERT_EQ(RefSmooth(a, w, h, x, y, size), d[y * w + x]) << size << " " << x << "," << y;
    // In place gives the same.
    std::vector<MByte> inplace = a;
    ASSERT_EQ(0, GT31SmoothBlock(pool.handle, inplace.data(), w, 16, inplace.data(), w, 16, w, h, size));
    ASSERT_EQ(d, inplace);
  }
  // A bright plane summed over a window of 12: every mean stays bright (no 16-bit wrap).
  std::vector<MByte> bright(w * h, 250), out(w * h);
  ASSERT_EQ(0, GT31SmoothBlock(pool.handle, bright.data(), w, 16, out.data(), w, 16, w, h, 12));
  EXPECT_EQ(std::vector<MByte>(w * h, 250), out);
  // A window as large as a side writes nothing.
  std::vector<MByte> untouched(6 * 20, 3);
  // The call still returns 0 even though it writes nothing.
  EXPECT_EQ(0, GT31SmoothBlock(pool.handle, a.data(), 6, 16, untouched.data(), 6, 16, 6, 20, 8));
  EXPECT_EQ(std::vector<MByte>(6 * 20, 3), untouched);
  Pool tiny(256);
  // The smaller pool cannot supply the call's working memory, so the call returns
  // ZGT_ERR_NO_MEMORY and writes nothing it needs to check.
  EXPECT_EQ(ZGT_ERR_NO_MEMORY, GT31SmoothBlock(tiny.handle, a.data(), w, 16, out.data(), w, 16, w, h, 8));
}

// ---- Masks ---------------------------------------------------------------------------------


TEST(Gt31Mask, CreateCopyAndBoundingBoxes) {
  Pool pool;
  MaskBuf m(pool.handle, 9, 7);
  // The pitch of 12 exceeds the width of 9, which is why at() and the loops index through lPitch.
  EXPECT_EQ(12, m.mask.lPitch);
  GT31MaskRange(&m.mask);
  EXPECT_EQ(0, m.mask.rect.right);
  m.at(8, 6) = 1;
  GT31MaskRange(&m.mask);
  // A single marked sample at (8, 6) gives the half-open box [8, 9) by [6, 7).
  EXPECT_EQ(8, m.mask.rect.left);
  EXPECT_EQ(6, m.mask.rect.top);
  EXPECT_EQ(9, m.mask.rect.right);
  EXPECT_EQ(7, m.mask.rect.bottom);
  m.at(2, 3) = 9;
  m.mask.rect = MRECT{10, 20, 30, 40};
  MRECT r;
  // The nonzero samples at (2, 3) and (8, 6) span [2, 9) by [3, 7); offset by the rect origin (10,
  // 20), that gives 12, 23, 19, 27.
  GT31MaskValidRect(&r, &m.mask, 0);
  EXPECT_EQ(12, r.left);
  EXPECT_EQ(23, r.top);
  EXPECT_EQ(19, r.right);
  EXPECT_EQ(27, r.bottom);
  MaskBuf empty(pool.handle, 4, 4);
  GT31MaskValidRect(&r, &empty.mask, 0);
  EXPECT_EQ(r.top, r.bottom);
  const MByte row[6] = {1, 5, 9, 2, 9, 0};
  // Value 9 first appears at index 2 and last at index 4. The low half holds the first index and
  // the high half holds one past the last, 5.
  EXPECT_EQ((5u << 16) | 2u, GT31MaskLineRange(row, 6, 9));
  // With no match, the row length 6 is in the low half and 0 is in the high half.
  EXPECT_EQ(6u, GT31MaskLineRange(row, 6, 10));
  MaskBuf other(pool.handle, 9, 6);
  // The heights 7 and 6 differ, so the copy is refused.
  EXPECT_EQ(ZGT_ERR_SIZE, GT31MaskCpy(&m.mask, &other.mask));
  MaskBuf same(pool.handle, 9, 7);
  // The copy carries the samples and the rect together.
  ASSERT_EQ(0, GT31MaskCpy(&m.mask, &same.mask));
  EXPECT_EQ(9, same.at(2, 3));
  EXPECT_EQ(10, same.mask.rect.left);
  MRECT t{-5, 2, 50, 8};
  // Left -5 rises to 0, right 50 falls to 40, and bottom 8 falls to 6.
  GT31RectTrim(&t, 0, 0, 40, 6);
  EXPECT_EQ(0, t.left);
  EXPECT_EQ(2, t.top);
  EXPECT_EQ(40, t.right);
  EXPECT_EQ(6, t.bottom);
  GT31RectTrim(&t, -10, -10, 100, 100);  // never enlarges
  EXPECT_EQ(0, t.left);
  EXPECT_EQ(40, t.right);
}

TEST(Gt31Mask, ErodeAndDilateTakeWindowExtremesInsideTheBorder) {
  Pool pool;
  const MLong w = 17, h = 11;
  MaskBuf src(pool.handle, w, h), dst(pool.handle, w, h);
  const std::vector<MByte> v = RandomPlane(w * h, 5);
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) src.at(x, y) = v[y * w + x];
  // Size 2 gives r = 1, so it is checked with the same 3 by 3 window as size 3; size 1 gives r =
  // 0, a plain copy.
  for (MLong size : {1, 2, 3, 5}) {
    const MLong r = size / 2;
    for (int op = 0; op < 2; ++op) {
      ASSERT_EQ(0, op == 0 ? GT31MaskErode(pool.handle, &src.mask, &dst.mask, size)
                           : GT31MaskDilate(pool.handle, &src.mask, &dst.mask, size));
      for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
          MLong want = src.at(x, y);
          // Samples closer than r to any side must keep their source value.
          if (x >= r && y >= r && x <= w - r - 1 && y <= h - r - 1) {
            // Erode starts from 255 and takes minima; dilate starts from 0 and takes maxima.
            want = op == 0 ? 255 : 0;
            for (MLong j = -r; j <= r; ++j)
              for (MLong i = -r; i <= r; ++i)
                want = op == 0 ? std::min<MLong>(want, src.at(x + i, y + j)) : std::max<MLong>(want, src.at(x + i, y + j));
          }
          ASSERT_EQ(want, dst.at(x, y)) << size << " " << op << " " << x << "," << y;
        }
    }
  }
  // In place on a 3 x 3 mask: only the centre changes.
  MaskBuf s3(pool.handle, 3, 3);
  for (int i = 0; i < 9; ++i) s3.mask.pData[(i / 3) * s3.mask.lPitch + i % 3] = (MByte)(10 + i);
  ASSERT_EQ(0, GT31MaskErode(pool.handle, &s3.mask, &s3.mask, 3));
  // Only the centre lies inside the border, and it takes the least of 10..18, while corner (2, 2)
  // keeps 18.
  EXPECT_EQ(10, s3.at(1, 1));
  EXPECT_EQ(18, s3.at(2, 2));
}

// Above and SeedAbove pick samples greater than v, and Plus returns the new sample value.
MDWord Above(MDWord px, MDWord v) { return px > v; }
MDWord Plus(MDWord px, MDWord v) { return px + v; }
MDWord SeedAbove(MDWord px, MDWord v, MByte *, MLong) { return px > v; }

TEST(Gt31Mask, FillsAndSetOperations) {
  Pool pool;
  MaskBuf m(pool.handle, 10, 8);
  for (MLong y = 2; y < 5; ++y)
    for (MLong x = 1; x < 4; ++x) m.at(x, y) = 100;
  // This lone sample shares no edge with the 3 by 3 square at x 1..3, y 2..4.
  m.at(8, 7) = 100;  // apart from the square
  m.mask.rect = MRECT{0, 0, 10, 8};
  // All samples above 50 get +1: 9 in the square plus the lone one makes 10.
  EXPECT_EQ(10, GT31MaskFill(&m.mask, Above, 50, Plus, 1));
  EXPECT_EQ(101, m.at(2, 3));
  EXPECT_EQ(0, m.at(0, 0));
  m.mask.rect = MRECT{0, 0, 10, 8};
  // The seed at (2, 3) reaches only the square, so it counts 9, sets them to 200, and shrinks the
  // rect to the square's box.
  EXPECT_EQ(9, GT31MaskFillBySeed(pool.handle, &m.mask, 2, 3, SeedAbove, 50, nullptr, 200));
  EXPECT_EQ(200, m.at(1, 2));
  EXPECT_EQ(101, m.at(8, 7));
  EXPECT_EQ(1, m.mask.rect.left);
  EXPECT_EQ(2, m.mask.rect.top);
  EXPECT_EQ(4, m.mask.rect.right);
  EXPECT_EQ(5, m.mask.rect.bottom);

  MaskBuf a(pool.handle, 6, 6), b(pool.handle, 6, 6), d(pool.handle, 6, 6);
  for (MLong y = 0; y < 6; ++y)
    for (MLong x = 0; x < 6; ++x) {
      // a rises by 40 per column and b by 40 per row, so every sample's source is traceable.
      a.at(x, y) = (MByte)(40 * x);
      b.at(x, y) = (MByte)(40 * y);
    }
  a.mask.rect = MRECT{0, 0, 4, 4};
  b.mask.rect = MRECT{2, 2, 6, 6};
  ASSERT_EQ(0, GT31MaskIntersect(&a.mask, &b.mask, &d.mask));
  EXPECT_EQ(2, d.mask.rect.left);
  EXPECT_EQ(4, d.mask.rect.right);
  // At (3, 2), a holds 120 and b holds 80.
  EXPECT_EQ(80, d.at(3, 2));
  EXPECT_EQ(200, d.at(5, 5));  // outside the intersection: b's copy
  ASSERT_EQ(0, GT31MaskUnion(&a.mask, &b.mask, &d.mask));
  EXPECT_EQ(0, d.mask.rect.left);
  EXPECT_EQ(6, d.mask.rect.right);
  // At (3, 2) the union keeps a's 120, the larger of the two.
  EXPECT_EQ(120, d.at(3, 2));
  GT31MaskSub(&a.mask, &b.mask, &d.mask);
  EXPECT_EQ(40, d.at(3, 2));  // 120 - 80
  EXPECT_EQ(0, d.at(1, 3));   // 40 - 120 floors at 0
  EXPECT_EQ(200, d.at(5, 5)); // outside a's rect: a's value
}

TEST(Gt31Mask, ConvexCompletionClosesAConcavity) {
  Pool pool;
  MaskBuf m(pool.handle, 12, 12);
  // A "C": the right part of rows 4..7 is missing.
  for (MLong y = 2; y < 10; ++y)
    for (MLong x = 2; x < 10; ++x)
      if (!(y >= 4 && y < 8 && x >= 5)) m.at(x, y) = 255;
  m.mask.rect = MRECT{0, 0, 12, 12};
  // The expectations treat 255 as the marked value.
  GT31MaskConvex(&m.mask, nullptr, 255, nullptr, 255);
  // The right boundary is joined from (9, 3) to (9, 8).
  for (MLong y = 2; y < 10; ++y) EXPECT_EQ(255, m.at(9, y)) << y;
  EXPECT_EQ(0, m.at(11, 5));
  std::vector<MWord> labels(12 * 12);
  std::vector<MShort> table(2 * 64);
  MaskBuf two(pool.handle, 12, 4);
  // Two groups: (1, 1) and (2, 1), and (8, 2), (9, 2) and (9, 3), which touch vertically.
  two.at(1, 1) = two.at(2, 1) = two.at(8, 2) = two.at(9, 2) = two.at(9, 3) = 255;
  // 64 is the table capacity, and the result is the number of groups. The labels are indexed at
  // width 12, not at the mask pitch.
  EXPECT_EQ(2, GT31MaskColor(two.mask.pData, 12, 4, two.mask.lPitch, nullptr, 255, labels.data(), table.data(), 64));
  EXPECT_EQ(labels[1 * 12 + 1], labels[1 * 12 + 2]);
  EXPECT_NE(labels[1 * 12 + 1], labels[2 * 12 + 8]);
  EXPECT_EQ(labels[2 * 12 + 8], labels[3 * 12 + 9]);
}

// ---- Median and maximum --------------------------------------------------------------------

TEST(Gt31Select, MedianIsTheUpperMiddleValue) {
  MByte one[1] = {5}, three[3] = {3, 1, 2}, four[4] = {4, 1, 3, 2}, same[5] = {7, 7, 7, 7, 7};
  EXPECT_EQ(5, GT31FindMidian(one, 1, 16));
  EXPECT_EQ(2, GT31FindMidian(three, 3, 16));
  // Sorted, the values are 1, 2, 3, 4; index 4 / 2 = 2 holds 3.
  EXPECT_EQ(3, GT31FindMidian(four, 4, 16));
  EXPECT_EQ(7, GT31FindMidian(same, 5, 16));
  MByte keep[3] = {9, 8, 7};
  // Code 8 is refused with -1 before the data are reordered, so keep[0] stays 9.
  EXPECT_EQ(-1, GT31FindMidian(keep, 3, 8));
  EXPECT_EQ(9, keep[0]);
  EXPECT_EQ(-1, GT31FindMidian(keep, 0, 16));  // an empty set has no median
  std::mt19937 rng(6);
  for (int n = 1; n < 200; n += 7) {
    std::vector<MWord> v(n);
    for (MWord &x : v) x = (MWord)(rng() % 50);
    std::vector<MWord> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    // For even n, sorted[n / 2] is the upper of the two middle values.
    EXPECT_EQ(sorted[n / 2], GT31FindMidian(v.data(), n, 32)) << n;
  }
  const MWord h[4] = {2, 7, 7, 1};
  // The maximum 7 appears at indices 1 and 2, and the first one is returned.
  EXPECT_EQ(1, GT31FindMaxIndex(h, 4, 32));
  EXPECT_EQ(0, GT31FindMaxIndex(h, 1, 32));
  // The same data under code 16 are refused with -1.
  EXPECT_EQ(-1, GT31FindMaxIndex(h, 4, 16));
}

}  // namespace
