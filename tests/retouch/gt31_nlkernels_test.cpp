// The non-local filter's kernels, each against its rule written out here: the paired unit-offset
// distances, the weighted sums on 16- and 32-bit accumulators and their widening, the tile written
// from the sums, the word-wise signed pair, the pre-filter's statistics and guided pull, the
// least-squares step and the word copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "gt31_test_util.h"

using namespace gt31test;

namespace {

// A 12 x 12 plane whose inner 8 x 8 patch starts at (2, 2): the patch and two samples around it.
struct Patch {
  explicit Patch(uint32_t seed, int kind = 0) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 144; ++i) {
      if (kind == 1) px[i] = (MByte)((i % 2) ? 0 : 255);        // unsigned extremes side by side
      else if (kind == 2) px[i] = (MByte)((i % 3) ? 0x80 : 0x7F);  // signed -128 and 127
      else px[i] = (MByte)rng();
    }
  }
  const MByte *at(int x, int y) const { return px + (y + 2) * 12 + x + 2; }
  MByte px[144];
};

template <typename T>
MLong RefSum(const Patch &p, int dx, int dy) {
  MLong s = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) s += std::abs((MLong)(T)*p.at(x, y) - (MLong)(T)*p.at(x + dx, y + dy));
  return s;
}

TEST(Gt31NLKernels, PairedDistancesOfTheUnitOffsets) {
  typedef void (*Pair)(const MByte *, MLong, MDWord *, MDWord *);
  const struct {
    Pair u8, i8;
    int dx1, dy1, dx2, dy2;
    bool squared;
  } pairs[] = {
      {GT31DiffAbsSum_H8_U8_Arm, GT31DiffAbsSum_H8_I8_Arm, -1, 0, 1, 0, true},
      {GT31DiffAbsSum_V8_U8_Arm, GT31DiffAbsSum_V8_I8_Arm, 0, -1, 0, 1, true},
      {GT31DiffAbsSum_DL8_U8_Arm, GT31DiffAbsSum_DL8_I8_Arm, -1, -1, 1, 1, false},
      {GT31DiffAbsSum_DR8_U8_Arm, GT31DiffAbsSum_DR8_I8_Arm, 1, -1, -1, 1, false},
  };
  for (int kind = 0; kind < 3; ++kind)
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const Patch p(seed, kind);
      for (const auto &c : pairs)
        for (const bool isSigned : {false, true}) {
          MDWord a = 0, b = 0;
          (isSigned ? c.i8 : c.u8)(p.at(0, 0), 12, &a, &b);
          MLong ra = isSigned ? RefSum<int8_t>(p, c.dx1, c.dy1) : RefSum<MByte>(p, c.dx1, c.dy1);
          MLong rb = isSigned ? RefSum<int8_t>(p, c.dx2, c.dy2) : RefSum<MByte>(p, c.dx2, c.dy2);
          if (c.squared) ra = (ra * ra) >> 6, rb = (rb * rb) >> 6;
          ASSERT_EQ((MDWord)ra, a) << c.dx1 << "," << c.dy1 << (isSigned ? " signed" : "") << " kind " << kind;
          ASSERT_EQ((MDWord)rb, b) << c.dx2 << "," << c.dy2 << (isSigned ? " signed" : "") << " kind " << kind;
          // The squared pairs agree with the one-offset distance.
          if (c.squared) {
            const MDWord fmt = isSigned ? GT31_SAMPLE_I8 : GT31_SAMPLE_U8;
            ASSERT_EQ(GT31DiffAbsSum(p.at(0, 0), 12, p.at(c.dx1, c.dy1), 12, fmt), a);
            ASSERT_EQ(GT31DiffAbsSum(p.at(0, 0), 12, p.at(c.dx2, c.dy2), 12, fmt), b);
          }
        }
    }
}

// acc += weight x tile per sample on accumulators of 16 or 32 bits (wrapping at 16), t = 4 and 8.
TEST(Gt31NLKernels, WeightedSumsAndTheirWidening) {
  std::mt19937 rng(11);
  for (const MLong t : {4, 8}) {
    std::vector<MByte> tiles[3];
    for (auto &v : tiles) {
      v.resize(10 * 10);
      for (MByte &b : v) b = (MByte)rng();
    }
    const MLong weights[3] = {16, 9, 300};  // the last makes the 16-bit sums wrap
    std::vector<MWord> u16(t * t, 0), two(t * t, 0);
    std::vector<MDWord> u32(t * t, 0);
    std::vector<MShort> i16(t * t, 0);
    std::vector<MLong> i32(t * t, 0), b32(t * t, 0);
    for (int k = 0; k < 3; ++k) {
      GT31OneWeightSum_U8_U16(u16.data(), tiles[k].data(), 10, weights[k], t);
      GT31OneWeightSum_U8_U32(u32.data(), tiles[k].data(), 10, weights[k], t);
      GT31OneWeightSum_I8_I16(i16.data(), tiles[k].data(), 10, weights[k], t);
      GT31OneWeightSum_I8_I32(i32.data(), tiles[k].data(), 10, weights[k], t);
      if (t == 8) GT31OneWeightSum_B8_I8_Arm_32(b32.data(), tiles[k].data(), 10, weights[k]);
    }
    GT31TwoWeightSum_U8_U16(two.data(), tiles[0].data(), weights[0], tiles[1].data(), weights[1], 10, t);
    GT31OneWeightSum_U8_U16(two.data(), tiles[2].data(), 10, weights[2], t);
    for (MLong y = 0; y < t; ++y)
      for (MLong x = 0; x < t; ++x) {
        MLong su = 0, si = 0;
        for (int k = 0; k < 3; ++k) {
          su += weights[k] * tiles[k][y * 10 + x];
          si += weights[k] * (int8_t)tiles[k][y * 10 + x];
        }
        const MLong i = y * t + x;
        ASSERT_EQ((MWord)su, u16[i]);
        ASSERT_EQ((MWord)su, two[i]);
        ASSERT_EQ((MDWord)su, u32[i]);
        ASSERT_EQ((MShort)si, i16[i]);
        ASSERT_EQ(si, i32[i]);
        if (t == 8) {
          ASSERT_EQ(si, b32[i]);
        }
      }
  }
  // Widening in place, last entry first: every 16-bit entry becomes its 32-bit value.
  std::vector<MByte> buf(4 * 64);
  std::vector<MWord> v(64);
  for (int i = 0; i < 64; ++i) v[i] = (MWord)(i * 1031 + (i == 7 ? 0xFFFF : i == 9 ? 0x8000 : 0));
  for (const bool isSigned : {false, true}) {
    std::memcpy(buf.data(), v.data(), 2 * 64);
    if (isSigned) _UpBitsI16_32(buf.data(), 64);
    else _UpBitsU16_32(buf.data(), 64);
    for (int i = 0; i < 64; ++i) {
      MLong got;
      std::memcpy(&got, buf.data() + 4 * i, 4);
      ASSERT_EQ(isSigned ? (MLong)(MShort)v[i] : (MLong)v[i], got) << i;
    }
  }
}

// Output from the sums: m = ((A + W / 2) floor(65535 / W)) >> 16 on 16-bit sums, floor((A + W / 2) / W)
// on 32-bit ones and for signed samples, then ((m << 8) + 128 + s (d - m)) >> 8 within the sample
// range; W below 1 leaves the input.
TEST(Gt31NLKernels, TileFromTheSums) {
  const struct {
    MLong A, W, d, s;
    MLong u16, u32;  // unsigned outputs of the two forms
  } cases[] = {
      // W = 16 (the tile alone): both forms give d back at strength 0.
      {16 * 200, 16, 200, 0, 200, 200},
      // W = 31: the reciprocal 2114 takes (31 x 100 + 15) x 2114 >> 16 = 100; the exact 100.
      {31 * 100, 31, 90, 0, 100, 100},
      // W = 272: 65535 / 272 = 240, (41 x 272 + 136) x 240 >> 16 = 41 while the exact mean is 41.
      {41 * 272 + 135, 272, 41, 64, 41, 41},
      // Sixteen tiles of weight 16 at 255: the reciprocal 255 takes 65408 x 255 >> 16 = 254, the
      // exact mean is 255.
      {65280, 256, 255, 0, 254, 255},
      // Strength 256 keeps the input: m + (d - m).
      {16 * 10, 16, 250, 256, 250, 250},
  };
  for (const auto &c : cases) {
    MByte in = (MByte)c.d, out16 = 0, out32 = 0;
    const MWord a16 = (MWord)c.A;
    const MDWord a32 = (MDWord)c.A;
    GT31ImgFromSum_U8_U16(&in, 1, c.W, c.s, 1, &out16, 1, &a16);
    GT31ImgFromSum_U8_U32(&in, 1, c.W, c.s, 1, &out32, 1, &a32);
    EXPECT_EQ(c.u16, out16) << c.A << " / " << c.W;
    EXPECT_EQ(c.u32, out32) << c.A << " / " << c.W;
  }
  // Signed: the mean rounds to nearest with halves up (the floor of A + W / 2 over W), so a flat
  // negative tile keeps its value; the output is held to -128..127.
  const struct {
    MLong A, W, d, s, out;
  } sc[] = {{16 * -5, 16, -5, 0, -5}, {16 * 7, 16, 7, 0, 7}, {-24, 16, 0, 0, -1}, {-25, 16, 0, 0, -2},
            {16 * -128, 16, 127, 0, -128}, {16 * 127, 16, -128, 300, -128}};
  for (const auto &c : sc) {
    MByte in = (MByte)(int8_t)c.d, o16 = 0, o32 = 0;
    const MShort a16 = (MShort)c.A;
    const MLong a32 = c.A;
    GT31ImgFromSum_I8_I16(&in, 1, c.W, c.s, 1, &o16, 1, &a16);
    GT31ImgFromSum_I8_I32(&in, 1, c.W, c.s, 1, &o32, 1, &a32);
    EXPECT_EQ(c.out, (int8_t)o16) << c.A << " / " << c.W;
    EXPECT_EQ(c.out, (int8_t)o32) << c.A << " / " << c.W;
  }
  // No weight at all: the input is written unchanged.
  MByte in[4] = {1, 2, 250, 251}, out[4] = {0, 0, 0, 0};
  const MWord zero[4] = {0, 0, 0, 0};
  GT31ImgFromSum_U8_U16(in, 2, 0, 100, 2, out, 2, zero);
  EXPECT_EQ(0, std::memcmp(in, out, 4));
}

// The word-wise signed pair: samples biased by +128, two to a 32-bit word, then W x 128 taken off:
// the same tile as the plain 16-bit signed path for up to 16 tiles of weight up to 16, extremes
// included.
TEST(Gt31NLKernels, WordWiseSignedPairMatchesThePlainSignedPath) {
  std::mt19937 rng(12);
  std::vector<MByte> tiles(16 * 64);
  for (size_t i = 0; i < tiles.size(); ++i) tiles[i] = (MByte)(i % 11 == 0 ? 0x80 : i % 13 == 0 ? 0x7F : rng());
  for (const MLong count : {1, 5, 16}) {
    std::vector<MWord> biased(64, 0);
    std::vector<MShort> plain(64, 0);
    MLong W = 0;
    for (MLong k = 0; k < count; ++k) {
      const MLong w = 16 - k % 7;
      GT31OneWeightSum_B8_I8_Arm_16(biased.data(), &tiles[64 * k], 8, w);
      GT31OneWeightSum_I8_I16(plain.data(), &tiles[64 * k], 8, w, 8);
      W += w;
    }
    for (int i = 0; i < 64; ++i) ASSERT_EQ((MLong)plain[i] + 128 * W, (MLong)biased[i]) << i;
    for (const MLong s : {0, 77, 256}) {
      MByte a[64], b[64];
      GT31ImgFromSum_B8_I8_I16_Arm(&tiles[0], 8, W, s, a, 8, biased.data());
      GT31ImgFromSum_I8_I16(&tiles[0], 8, W, s, 8, b, 8, plain.data());
      ASSERT_EQ(0, std::memcmp(a, b, 64)) << count << " tiles, strength " << s;
    }
  }
}

TEST(Gt31NLKernels, PreFilterStatisticsAndGuidedPull) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const Patch p(seed, seed == 3 ? 1 : 0);
    MLong sum = -1, var = -1;
    GT31GetMeanAndVar_B8_U8_Arm(p.at(0, 0), 12, &sum, &var);
    MInt64 s = 0, q = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) s += *p.at(x, y), q += *p.at(x, y) * *p.at(x, y);
    EXPECT_EQ(s, sum);
    EXPECT_EQ(64 * q - s * s, var);
  }
  // The guided pull in place: (s d + (256 - s) ref + 128) >> 8, ref from the half-size guide; odd
  // rows and columns take the lower pair's rounded mean with twice the upper pair's.
  MByte guide[5 * 6];
  for (int i = 0; i < 30; ++i) guide[i] = (MByte)(40 + 7 * (i % 6) + 11 * (i / 6));
  for (const MLong s : {0, 100, 256}) {
    MByte tile[8 * 9], before[8 * 9];
    for (int i = 0; i < 72; ++i) tile[i] = before[i] = (MByte)(200 - 3 * i);
    GT31Expand_88_U8_Arm(guide, 6, tile, 9, s);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 9; ++x) {
        if (x == 8) {
          ASSERT_EQ(before[y * 9 + x], tile[y * 9 + x]) << "past the tile";
          continue;
        }
        const MLong ref = RefGuide(guide, 6, x, y, 8);
        ASSERT_EQ((s * before[y * 9 + x] + (256 - s) * ref + 128) >> 8, tile[y * 9 + x]) << x << "," << y << " s " << s;
      }
  }
}

// out = a + ((k (b - a) + 65536) >> 17), k = (num << 17) / den, within the sample range; a
// denominator that is not positive leaves a.
TEST(Gt31NLKernels, LeastSquaresStepAndWordCopy) {
  const Patch a(21), b(22);
  for (const auto &[den, num] : std::vector<std::pair<MLong, MLong>>{{4, 1}, {3, 2}, {1, 1}, {7, 9}, {0, 5}, {-3, 5}}) {
    for (const bool isSigned : {false, true}) {
      MByte out[8 * 8];
      (isSigned ? GT31MMSE_B8_I8_Arm : GT31MMSE_B8_U8_Arm)(a.at(0, 0), 12, b.at(0, 0), 12, out, 8, den, num);
      const MInt64 k = den > 0 ? ((MInt64)num << 17) / den : 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const MLong va = isSigned ? (int8_t)*a.at(x, y) : *a.at(x, y), vb = isSigned ? (int8_t)*b.at(x, y) : *b.at(x, y);
          const MInt64 v = va + ((k * (vb - va) + 65536) >> 17);
          const MLong want = (MLong)std::clamp<MInt64>(v, isSigned ? -128 : 0, isSigned ? 127 : 255);
          ASSERT_EQ(want, isSigned ? (MLong)(int8_t)out[y * 8 + x] : (MLong)out[y * 8 + x])
              << den << "/" << num << " at " << x << "," << y;
        }
    }
  }
  // floor(13 / 4) words a row: 12 bytes copied, the 13th left.
  MByte src[3 * 16], dst[3 * 20];
  for (int i = 0; i < 48; ++i) src[i] = (MByte)(i + 1);
  std::memset(dst, 0xEE, sizeof dst);
  GT31CpyBlk_U8_to_U8_Arm(dst, 20, src, 16, 13, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(x < 12 ? src[y * 16 + x] : 0xEE, dst[y * 20 + x]) << x << "," << y;
}

}  // namespace
