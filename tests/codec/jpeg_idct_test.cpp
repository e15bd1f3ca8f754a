// The inverse transforms against a double-precision inverse DCT, and Huffman table building.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "jpeg_int.h"

namespace {

// Dequantisation table for quantiser values q at scale s.
std::vector<int32_t> Dequant(const uint16_t *q, int s) {
  std::vector<int32_t> t(64);
  for (int i = 0; i < 64; ++i) t[i] = int32_t(q[i]) * jpg_idct_scale_tbl[s][i];
  return t;
}

// Exact inverse DCT of coefficients c (natural order, dequantised) keeping only u, v < keep, then
// the mean of each box of `scale` x `scale` samples, level-shifted, rounded and clamped.
std::vector<int> Reference(const int *c, int keep, int scale) {
  double f[64];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < keep; ++v)
        for (int u = 0; u < keep; ++u) {
          double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
          s += cu * cv / 4 * c[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
        }
      f[y * 8 + x] = s;
    }
  int n = 8 / scale;
  std::vector<int> out(static_cast<size_t>(n * n));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double s = 0;
      for (int v = 0; v < scale; ++v)
        for (int u = 0; u < scale; ++u) s += f[(y * scale + v) * 8 + x * scale + u];
      int r = static_cast<int>(std::lround(s / (scale * scale) + 128));
      out[static_cast<size_t>(y * n + x)] = r < 0 ? 0 : (r > 255 ? 255 : r);
    }
  return out;
}

// Random block with `nz` non-zero coefficients at zig-zag positions below `maxZz`.
void RandomBlock(std::mt19937 &rng, int16_t *coef, int *deq, const uint16_t *q, int nz, int maxZz, int *last) {
  std::memset(coef, 0, 64 * sizeof(int16_t));
  *last = 0;
  for (int i = 0; i < nz; ++i) {
    int k = static_cast<int>(rng() % static_cast<unsigned>(maxZz));
    int mag = k == 0 ? 60 : 12;
    coef[jpg_natural_order[k]] = static_cast<int16_t>(static_cast<int>(rng() % (2 * mag + 1)) - mag);
    if (coef[jpg_natural_order[k]] && k > *last) *last = k;
  }
  for (int i = 0; i < 64; ++i) deq[i] = coef[i] * q[i];
}

TEST(JpegIdct, EveryScaleAgreesWithExactTransform) {
  // Error budget: within 2 of the exact (box-averaged, truncated) transform for every sample,
  // and the coefficient block is clean afterwards.
  std::mt19937 rng(42);
  uint16_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = static_cast<uint16_t>(2 + (i * 7) % 23);
  const int keep[4] = {8, 4, 2, 1};
  for (int s = 0; s < 4; ++s) {
    std::vector<int32_t> dq = Dequant(q, s);
    int worst = 0;
    for (int t = 0; t < 3000; ++t) {
      int16_t coef[64];
      int deq[64], last;
      int maxZz = t % 3 == 0 ? 3 : (t % 3 == 1 ? 10 : 64);
      RandomBlock(rng, coef, deq, q, 1 + t % 12, maxZz, &last);
      if (s == 1 && last > 24) last = 24;
      MByte out[64];
      std::memset(out, 0, sizeof(out));
      jpg_idct_tbl[s](out, coef, 8, dq.data(), last);
      // The reduced transforms see only the terms they keep.
      int kept[64];
      for (int i = 0; i < 64; ++i) kept[i] = (i / 8 < keep[s] && i % 8 < keep[s]) ? deq[i] : 0;
      std::vector<int> ref = Reference(kept, keep[s], 1 << s);
      int n = 8 >> s;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) worst = std::max(worst, std::abs(out[y * 8 + x] - ref[static_cast<size_t>(y * n + x)]));
      for (int i = 0; i < 64; ++i) ASSERT_EQ(coef[i], 0) << "scale " << s << " position " << i;
    }
    EXPECT_LE(worst, 2) << "scale index " << s;
  }
}

TEST(JpegIdct, ThirtyTwoBitKernelsAgreeWithExactTransformAndEachOther) {
  // The 32-bit kernel (portable, and the twin chosen for this processor) over the 1/1 table: within
  // 2 of the exact transform, and the two kernels give identical samples, also to the scalar one.
  std::mt19937 rng(99);
  uint16_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = static_cast<uint16_t>(1 + (i * 5) % 40);
  std::vector<int32_t> dqs = Dequant(q, 0);
  MBool fast = MFalse;
  JpgDecCheckFastDequant(dqs.data(), &fast);
  ASSERT_TRUE(fast);
  int worst = 0;
  for (int t = 0; t < 3000; ++t) {
    int16_t a[64], b[64];
    int deq[64], last;
    RandomBlock(rng, a, deq, q, 1 + t % 20, 64, &last);
    std::memcpy(b, a, sizeof(a));
    MByte oa[64], ob[64];
    int16_t c[64];
    std::memcpy(c, a, sizeof(a));
    MByte oc[64];
    JpgDQIDCT8(oc, c, 8, dqs.data(), 63);
    JpgDQIDCT8Fast(oa, a, 8, dqs.data());
    jpg_idct8_fast(ob, b, 8, dqs.data());
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(oa[i], oc[i]);
      ASSERT_EQ(oa[i], ob[i]);
      ASSERT_EQ(a[i], 0);
      ASSERT_EQ(b[i], 0);
    }
    std::vector<int> ref = Reference(deq, 8, 1);
    for (int i = 0; i < 64; ++i) worst = std::max(worst, std::abs(oa[i] - ref[static_cast<size_t>(i)]));
  }
  EXPECT_LE(worst, 2);
  // Tables too large for 32 bits are flagged.
  uint16_t big[64];
  for (int i = 0; i < 64; ++i) big[i] = 60000;
  std::vector<int32_t> bigDq = Dequant(big, 0);
  JpgDecCheckFastDequant(bigDq.data(), &fast);
  EXPECT_FALSE(fast);
  // Out-of-range coefficients saturate in every kernel alike.
  int16_t a[64], b[64], c[64];
  for (int i = 0; i < 64; ++i) a[i] = b[i] = c[i] = static_cast<int16_t>(i % 3 ? 32767 : -32768);
  MByte oa[64], ob[64], oc[64];
  JpgDQIDCT8Fast(oa, a, 8, dqs.data());
  jpg_idct8_fast(ob, b, 8, dqs.data());
  JpgDQIDCT8(oc, c, 8, dqs.data(), 63);
  EXPECT_EQ(0, std::memcmp(oa, ob, 64));
  EXPECT_EQ(0, std::memcmp(oa, oc, 64));
}

TEST(JpegIdct, NarrowTableKernelsGiveTheSplitKernelsSamples) {
  // The one-product kernels (portable, and the twin chosen for this processor) against the
  // two-product lane kernel and the scalar one, over tables up to the narrow limit and blocks up
  // to and beyond the coefficient clamp: identical samples, blocks cleared.
  std::mt19937 rng(2026);
  struct Table {
    const char *name;
    int32_t (*entry)(int i, std::mt19937 &rng);
  };
  const Table tables[] = {
      {"photo quality 95", [](int i, std::mt19937 &) { return int32_t(1 + i / 16) * jpg_idct_scale_tbl[0][i]; }},
      {"all ones", [](int i, std::mt19937 &) { return int32_t(jpg_idct_scale_tbl[0][i]); }},
      {"largest quantiser within the limit", [](int i, std::mt19937 &) { return int32_t(33) * jpg_idct_scale_tbl[0][i]; }},
      {"every entry at the limit", [](int, std::mt19937 &) { return int32_t(JPG_DQ_NARROW_MAX); }},
      {"random up to the limit", [](int, std::mt19937 &r) { return int32_t(r() % (JPG_DQ_NARROW_MAX + 1u)); }},
      {"zeros and the limit", [](int i, std::mt19937 &) { return i % 3 ? int32_t(JPG_DQ_NARROW_MAX) : 0; }},
  };
  // Blocks: random of every density and size; the extremes of the 16-bit range (beyond the
  // clamp of +-2047), the clamp itself, and alternating signs that drive every sum to its bound.
  auto block = [&](int t, int16_t *c) {
    std::memset(c, 0, 64 * sizeof(int16_t));
    switch (t % 6) {
      case 0:
        for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(i % 2 ? -32768 : 32767);
        break;
      case 1:
        for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>((i * 5 + t) % 7 < 3 ? -2047 : 2047);
        break;
      case 2:
        c[0] = static_cast<int16_t>(t % 4 ? 2047 : -2048);
        c[jpg_natural_order[1 + t % 63]] = static_cast<int16_t>(t % 8 < 4 ? 1023 : -1023);
        break;
      default: {
        const int nz = 1 + static_cast<int>(rng() % 64), mag = t % 3 ? 1023 : 40;
        for (int i = 0; i < nz; ++i)
          c[jpg_natural_order[rng() % 64]] = static_cast<int16_t>(static_cast<int>(rng() % (2 * mag + 1)) - mag);
      }
    }
  };
  for (const Table &tb : tables) {
    SCOPED_TRACE(tb.name);
    int32_t dq[64];
    for (int i = 0; i < 64; ++i) dq[i] = tb.entry(i, rng);
    ASSERT_TRUE(JpgDecNarrowDequant(dq));
    MBool fast = MFalse;
    JpgDecCheckFastDequant(dq, &fast);
    ASSERT_TRUE(fast);
    for (int t = 0; t < 600; ++t) {
      int16_t in[64], c[4][64];
      block(t, in);
      for (auto &b : c) std::memcpy(b, in, sizeof(in));
      MByte out[4][8 * 11];  // a pitch of 11: rows apart, the bytes between left alone
      std::memset(out, 0xA5, sizeof(out));
      JpgDQIDCT8(out[0], c[0], 11, dq, 63);
      JpgDQIDCT8Fast(out[1], c[1], 11, dq);
      JpgDQIDCT8Narrow(out[2], c[2], 11, dq);
      jpg_idct8_narrow(out[3], c[3], 11, dq);
      for (int k = 1; k < 4; ++k) ASSERT_EQ(0, std::memcmp(out[0], out[k], sizeof(out[0]))) << "kernel " << k << " block " << t;
      for (const auto &b : c)
        for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], 0);
    }
  }
  // One entry past the limit, or below zero, and the table is left to the split kernels.
  int32_t dq[64];
  for (int i = 0; i < 64; ++i) dq[i] = JPG_DQ_NARROW_MAX;
  dq[37] = JPG_DQ_NARROW_MAX + 1;
  EXPECT_FALSE(JpgDecNarrowDequant(dq));
  dq[37] = -1;
  EXPECT_FALSE(JpgDecNarrowDequant(dq));
}

TEST(JpegIdct, PairedKernelsGiveEachBlockTheSingleKernelsSamples) {
  // Two blocks at once against the scalar transform of each: narrow tables (one product) and
  // tables only the split kernel takes, blocks of every density up to and beyond the coefficient
  // clamp, two destinations with their own pitches (the bytes between rows left alone), both
  // blocks cleared.
  const JpgIdct8PairFn narrow = JpgIdct8PairNarrowAvx512(), split = JpgIdct8PairAvx512();
  if (narrow == nullptr || split == nullptr) GTEST_SKIP() << "no paired transform on this processor";
  std::mt19937 rng(7);
  const struct {
    const char *name;
    bool narrow;
    int32_t (*entry)(int i, std::mt19937 &rng);
  } tables[] = {
      {"photo quality 95", true, [](int i, std::mt19937 &) { return int32_t(1 + i / 16) * jpg_idct_scale_tbl[0][i]; }},
      {"every entry at the narrow limit", true, [](int, std::mt19937 &) { return int32_t(JPG_DQ_NARROW_MAX); }},
      {"random up to the narrow limit", true, [](int, std::mt19937 &r) { return int32_t(r() % (JPG_DQ_NARROW_MAX + 1u)); }},
      {"quality 10 (split only)", false, [](int i, std::mt19937 &) { return int32_t(80 + i * 3) * jpg_idct_scale_tbl[0][i]; }},
      {"random beyond the narrow limit", false,
       [](int, std::mt19937 &r) { return int32_t(JPG_DQ_NARROW_MAX + 1 + r() % (32u * JPG_DQ_NARROW_MAX)); }},
  };
  auto block = [&](int t, int16_t *c) {
    std::memset(c, 0, 64 * sizeof(int16_t));
    switch (t % 5) {
      case 0:
        for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>((i + t) % 2 ? -32768 : 32767);
        break;
      case 1:
        for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>((i * 5 + t) % 7 < 3 ? -2047 : 2047);
        break;
      case 2:  // the DC and one AC term
        c[0] = static_cast<int16_t>(t % 4 ? 2047 : -2048);
        c[jpg_natural_order[1 + t % 63]] = static_cast<int16_t>(t % 8 < 4 ? 1023 : -1023);
        break;
      default: {
        const int nz = 1 + static_cast<int>(rng() % 64), mag = t % 3 ? 1023 : 40;
        for (int i = 0; i < nz; ++i)
          c[jpg_natural_order[rng() % 64]] = static_cast<int16_t>(static_cast<int>(rng() % (2 * mag + 1)) - mag);
      }
    }
  };
  for (const auto &tb : tables) {
    SCOPED_TRACE(tb.name);
    int32_t dq[64];
    for (int i = 0; i < 64; ++i) dq[i] = tb.entry(i, rng);
    MBool fast = MFalse;
    JpgDecCheckFastDequant(dq, &fast);
    ASSERT_TRUE(fast);
    ASSERT_EQ(bool(JpgDecNarrowDequant(dq)), tb.narrow);
    const JpgIdct8PairFn pair = tb.narrow ? narrow : split;
    for (int t = 0; t < 500; ++t) {
      int16_t a[64], b[64], ra[64], rb[64];
      block(t, a);
      block(t * 7 + 3, b);
      std::memcpy(ra, a, sizeof(a));
      std::memcpy(rb, b, sizeof(b));
      MByte wantA[8 * 11], wantB[8 * 13], gotA[8 * 11], gotB[8 * 13];
      std::memset(wantA, 0xA5, sizeof(wantA));
      std::memset(wantB, 0x5A, sizeof(wantB));
      std::memcpy(gotA, wantA, sizeof(gotA));
      std::memcpy(gotB, wantB, sizeof(gotB));
      JpgDQIDCT8(wantA, ra, 11, dq, 63);
      JpgDQIDCT8(wantB, rb, 13, dq, 63);
      pair(gotA, 11, gotB, 13, a, b, dq);
      ASSERT_EQ(0, std::memcmp(wantA, gotA, sizeof(gotA))) << "block a " << t;
      ASSERT_EQ(0, std::memcmp(wantB, gotB, sizeof(gotB))) << "block b " << t;
      for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i] | b[i], 0) << "not cleared, block " << t;
    }
  }
}

TEST(JpegIdct, DecoderTakesTheNarrowKernelOnlyForFullSizeTablesWithinTheLimit) {
  // The flag follows the table and the scale: quality tables at 1/1 are narrow; the same table at
  // 1/2 (the 4 x 4 kernels) and a 16-bit table whose products leave 32 bits are not.
  JpgDecoder *d = static_cast<JpgDecoder *>(std::calloc(1, sizeof(JpgDecoder)));
  ASSERT_NE(d, nullptr);
  const struct {
    uint16_t q;
    int scale;
    bool narrow;
  } cases[] = {{2, 0, true}, {33, 0, true}, {34, 0, false}, {255, 0, false}, {2, 1, false}, {2, 3, false}, {60000, 0, false}};
  for (const auto &cs : cases) {
    for (int i = 0; i < 64; ++i) d->qraw[1][i] = i == 9 ? cs.q : 1;  // position 9 has the table's largest scale
    d->scale = cs.scale;
    JpgDecBuildDequant(d, 1);
    EXPECT_EQ(bool(d->dqNarrow[1]), cs.narrow) << "q " << cs.q << " scale " << cs.scale;
  }
  std::free(d);
}

TEST(JpegIdct, ShortcutsAgreeWithFullTransform) {
  std::mt19937 rng(7);
  uint16_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = 16;
  std::vector<int32_t> dq = Dequant(q, 0);
  for (int t = 0; t < 2000; ++t) {
    int16_t a[64], b[64];
    int deq[64], last;
    RandomBlock(rng, a, deq, q, 1 + t % 5, t % 2 ? 3 : 10, &last);
    std::memcpy(b, a, sizeof(a));
    MByte oa[64], ob[64];
    JpgDQIDCT8(oa, a, 8, dq.data(), last);
    JpgDQIDCT8(ob, b, 8, dq.data(), 63);
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(oa[i] - ob[i]), 1);
  }
}

TEST(JpegIdct, ExtremeCoefficientsSaturateWithoutOverflow) {
  // 16-bit quantisers and full-range coefficients: the sanitizer leg checks for signed overflow;
  // a large positive DC gives 255, a large negative one 0, at every scale.
  uint16_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = 65535;
  for (int s = 0; s < 4; ++s) {
    std::vector<int32_t> dq = Dequant(q, s);
    for (int sign : {1, -1}) {
      int16_t coef[64];
      for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>(i == 0 ? sign * 32767 : 0);
      MByte out[64];
      jpg_idct_tbl[s](out, coef, 8, dq.data(), 0);
      EXPECT_EQ(out[0], sign > 0 ? 255 : 0);
      for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * 32767);
      jpg_idct_tbl[s](out, coef, 8, dq.data(), 63);  // any output, no undefined behaviour
      for (int i = 0; i < 64; ++i) EXPECT_EQ(coef[i], 0);
    }
  }
}

TEST(JpegIdct, ZeroBlockIsMidGreyAtEveryScale) {
  uint16_t q[64];
  for (int i = 0; i < 64; ++i) q[i] = 50;
  for (int s = 0; s < 4; ++s) {
    std::vector<int32_t> dq = Dequant(q, s);
    int16_t coef[64] = {};
    MByte out[64];
    std::memset(out, 0, sizeof(out));
    jpg_idct_tbl[s](out, coef, 8, dq.data(), 0);
    int n = 8 >> s;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) EXPECT_EQ(out[y * 8 + x], 128);
  }
}

// ---- Huffman tables ----

struct TableFixture : ::testing::Test {
  JpgDecoder *d = nullptr;
  void SetUp() override {
    d = static_cast<JpgDecoder *>(std::calloc(1, sizeof(JpgDecoder)));
  }
  void TearDown() override {
    for (JpgHuffList *h = d->huffTables; h;) {
      JpgHuffList *n = h->next;
      JpgDecFree(d, h);
      h = n;
    }
    std::free(d);
  }
};

TEST_F(TableFixture, CodesOfEveryLengthFillBothLevels) {
  // One code per length 1..16: 0, 10, 110, ..., 1111111111111110.
  uint8_t counts[16], syms[16];
  for (int i = 0; i < 16; ++i) {
    counts[i] = 1;
    syms[i] = static_cast<uint8_t>(i + 1);
  }
  ASSERT_EQ(JpgDecSetHuffTable(d, 1, 1, counts, syms), 0);
  const uint16_t *t = d->rd.ac[1];
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0x00], 1 | (1 << 6));    // "0": length 1
  EXPECT_EQ(t[0x7F], 1 | (1 << 6));
  EXPECT_EQ(t[0x80], 2 | (2 << 6));    // "10"
  EXPECT_EQ(t[0xFE], 8 | (8 << 6));    // "11111110"
  ASSERT_GE(t[0xFF], 0x4000);          // longer codes: second level
  unsigned E = t[0xFF] & 63, base = t[0xFF] >> 6;
  EXPECT_EQ(E, 8u);
  EXPECT_EQ(base, 256u);
  // "1111111111111110" is the 16-bit code: second-level index 0xFE.
  EXPECT_EQ(t[base + 0xFE], 8 | (16 << 6));
  // "111111110" (9 bits) fills 128 entries from 0.
  EXPECT_EQ(t[base + 0x00], 1 | (9 << 6));
  EXPECT_EQ(t[base + 0x7F], 1 | (9 << 6));
  EXPECT_TRUE(d->acLoaded[1]);
}

TEST_F(TableFixture, BadCodeLengthsAreRefused) {
  uint8_t syms[256] = {};
  uint8_t over[16] = {3};  // three 1-bit codes
  EXPECT_EQ(JpgDecSetHuffTable(d, 0, 0, over, syms), AJL_ERR_PARAM);
  uint8_t over2[16] = {1, 2, 2};  // 0, 10, 11, then 3-bit codes cannot exist
  EXPECT_EQ(JpgDecSetHuffTable(d, 0, 0, over2, syms), AJL_ERR_PARAM);
  uint8_t full[16] = {};
  full[15] = 255;  // 255 codes of 16 bits: fits
  EXPECT_EQ(JpgDecSetHuffTable(d, 0, 0, full, syms), 0);
}

}  // namespace
