// The JPEG codec's arithmetic against references written apart from its code, sample by sample
// and coefficient by coefficient: the zig-zag order and the example quantisation tables of the
// JPEG standard (ITU T.81 Figure A.6, Annex K), the inverse transform's scale factors from the
// DCT's own a(u) a(v), and the fixed-point steps the codec works in (its dequantising inverse
// transforms at every scale with their shifts and rounding, its quality rule's scaling of the
// standard's tables, its forward transform's multipliers and rounding biases), on generated
// blocks and on whole generated pictures (coded coefficients read back through the decoder).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "cjpeg_int.h"
#include "jpeg_test_util.h"
#include "photo_like.h"

namespace {

// ---- the reference ----

// Zig-zag position -> natural index (ITU T.81 Figure A.6).
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                         41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                         30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int64_t Shr(int64_t v, int n) { return v >> n; }  // arithmetic: rounds toward minus infinity
int Clamp(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }

// Scale factors of the inverse transforms (natural order): 8 x 8 from a(u) a(v), the reduced
// ones as listed.
int ScaleEntry(int s, int u, int v) {
  auto a = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16); };
  static const int k4[4][4] = {
      {16384, 20995, 15137, 7373}, {20995, 26905, 19397, 9448}, {15137, 19397, 13985, 6811}, {7373, 9448, 6811, 3318}};
  static const int k2[2][2] = {{16384, 14846}, {14846, 13452}};
  switch (s) {
    case 0: return static_cast<int>(std::lround(16384 * a(u) * a(v)));
    case 1: return u < 4 && v < 4 ? k4[u][v] : 0;
    case 2: return u < 2 && v < 2 ? k2[u][v] : 0;
    default: return u == 0 && v == 0 ? 64 : 0;
  }
}

// Dequantised coefficient at natural position i: (raw x scale x coefficient) >> 6.
int64_t Deq(int s, const uint16_t *raw, const int16_t *c, int i) {
  return Shr(static_cast<int64_t>(raw[i]) * ScaleEntry(s, i >> 3, i & 7) * c[i], 6);
}
int64_t Mul8(int64_t x, int k) { return Shr(x * k, 8); }

void Idct8Step(const int64_t *x, int64_t *y) {
  const int64_t t10 = x[0] + x[4], t11 = x[0] - x[4], t13 = x[2] + x[6];
  const int64_t t12 = Mul8(x[2] - x[6], 362) - t13;
  const int64_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  const int64_t z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
  const int64_t t7 = z11 + z13, u11 = Mul8(z11 - z13, 362), z5 = Mul8(z10 + z12, 473);
  const int64_t u10 = Mul8(z12, 277) - z5, u12 = Mul8(z10, -669) + z5;
  const int64_t t6 = u12 - t7, t5 = u11 - t6, t4 = u10 + t5;
  y[0] = e0 + t7, y[7] = e0 - t7, y[1] = e1 + t6, y[6] = e1 - t6;
  y[2] = e2 + t5, y[5] = e2 - t5, y[4] = e3 + t4, y[3] = e3 - t4;
}

void Idct4Step(const int64_t *x, int64_t *y) {
  const int64_t e0 = x[0] + x[2], e1 = x[0] - x[2], o0 = x[1] + x[3], o1 = Mul8(x[1], 106) - Mul8(x[3], 618);
  y[0] = e0 + o0, y[1] = e1 + o1, y[2] = e1 - o1, y[3] = e0 - o0;
}

// Samples of one block at scale s (n = 8 >> s per side, row-major), from the full transforms.
std::vector<int> Idct(int s, const int16_t *c, const uint16_t *raw) {
  const int n = 8 >> s;
  std::vector<int> out(static_cast<size_t>(n * n));
  if (s == 3) {
    out[0] = Clamp(Shr(static_cast<int64_t>(raw[0]) * 64 * c[0], 9) + 128);
    return out;
  }
  if (s == 2) {
    const int64_t d0 = Deq(2, raw, c, 0), d1 = Deq(2, raw, c, 1), d8 = Deq(2, raw, c, 8), d9 = Deq(2, raw, c, 9);
    const int64_t A = d0 + 0x40000 + d8, B = d1 + d9, C = d0 + 0x40000 - d8, D = d1 - d9;
    out = {Clamp(Shr(A + B, 11)), Clamp(Shr(A - B, 11)), Clamp(Shr(C + D, 11)), Clamp(Shr(C - D, 11))};
    return out;
  }
  int64_t ws[64];
  for (int x = 0; x < n; ++x) {  // columns first
    int64_t in[8], o[8];
    for (int k = 0; k < n; ++k) in[k] = Deq(s, raw, c, k * 8 + x);
    n == 8 ? Idct8Step(in, o) : Idct4Step(in, o);
    for (int k = 0; k < n; ++k) ws[k * 8 + x] = o[k];
  }
  for (int r = 0; r < n; ++r) {
    int64_t in[8], o[8];
    for (int k = 0; k < n; ++k) in[k] = ws[r * 8 + k];
    in[0] += 0x40000;
    n == 8 ? Idct8Step(in, o) : Idct4Step(in, o);
    for (int k = 0; k < n; ++k) out[static_cast<size_t>(r * n + k)] = Clamp(Shr(o[k], 11));
  }
  return out;
}

// ITU T.81 Annex K tables K.1 and K.2, natural order.
const int kK1[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kK2[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                     99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

std::array<int, 64> QuantTable(int quality, bool chroma) {
  int scale = quality >= 100 ? 0 : quality >= 50 ? (100 - quality) * 2 : quality >= 1 ? 5000 / quality : 5000;
  if (chroma && scale > 240) scale = 240;
  std::array<int, 64> t{};
  for (int i = 0; i < 64; ++i) {
    const int v = ((chroma ? kK2 : kK1)[i] * scale + 50) / 100;
    t[static_cast<size_t>(i)] = v < 1 ? 1 : (v > 255 ? 255 : v);
  }
  return t;
}

// The forward step on 16-bit values (every sum is checked to stay inside 16 bits).
void Fdct8Step(const int32_t *d, int32_t *out) {
  auto s16 = [](int32_t v) {
    EXPECT_TRUE(v >= -32768 && v <= 32767) << v;
    return v;
  };
  const int32_t tmp0 = s16(d[0] + d[7]), tmp7 = s16(d[0] - d[7]), tmp1 = s16(d[1] + d[6]), tmp6 = s16(d[1] - d[6]);
  const int32_t tmp2 = s16(d[2] + d[5]), tmp5 = s16(d[2] - d[5]), tmp3 = s16(d[3] + d[4]), tmp4 = s16(d[3] - d[4]);
  const int32_t t10 = s16(tmp0 + tmp3), t13 = s16(tmp0 - tmp3), t11 = s16(tmp1 + tmp2), t12 = s16(tmp1 - tmp2);
  out[0] = s16(t10 + t11);
  out[4] = s16(t10 - t11);
  const int32_t z1 = ((t12 + t13) * 181) >> 8;
  out[2] = s16(t13 + z1);
  out[6] = s16(t13 - z1);
  const int32_t u10 = s16(tmp4 + tmp5), u11 = s16(tmp5 + tmp6), u12 = s16(tmp6 + tmp7);
  const int32_t z5 = (u10 - u12) * 98;
  const int32_t z2 = (z5 + u10 * 139) >> 8, z4 = (z5 + u12 * 334) >> 8, z3 = (u11 * 181) >> 8;
  const int32_t z11 = s16(tmp7 + z3), z13 = s16(tmp7 - z3);
  out[5] = s16(z13 + z2), out[3] = s16(z13 - z2), out[1] = s16(z11 + z4), out[7] = s16(z11 - z4);
}

// Quantised coefficients (natural order) of an 8 x 8 sample block with quantisation table q.
// Magnitudes are held to 1023, the largest a baseline AC table codes.
// The transform's outputs before quantisation, natural order.
std::array<int32_t, 64> RawFdct(const uint8_t *px, int pitch) {
  int32_t w[64];
  for (int x = 0; x < 8; ++x) {
    int32_t d[8], o[8];
    for (int k = 0; k < 8; ++k) d[k] = px[k * pitch + x] - 128;
    Fdct8Step(d, o);
    for (int k = 0; k < 8; ++k) w[k * 8 + x] = o[k];
  }
  std::array<int32_t, 64> out{};
  for (int r = 0; r < 8; ++r) Fdct8Step(w + r * 8, out.data() + 8 * r);
  return out;
}

// The scale entry of position i: 4096 / (s(u) s(v)), rounded.
int64_t AanEntry(int i) {
  const int r = i >> 3, k = i & 7;
  const double su = r ? std::sqrt(2.0) * std::cos(r * M_PI / 16) : 1, sv = k ? std::sqrt(2.0) * std::cos(k * M_PI / 16) : 1;
  return std::lround(4096 / (su * sv));
}

// The multiplier and rounding bias of position i for quantiser q.
void QuantEntry(int i, int q, int64_t *m, int64_t *b) {
  const int64_t aan = AanEntry(i), inv = q >= 2 ? std::lround(32768.0 / q) : 32768;
  *m = (aan * inv) >> 15;
  *b = q > 1 ? 16384 : aan >> 1;
}

// sign(c) x min(1023, (|c| x m + b) >> 15).
int Quantise(int32_t c, int64_t m, int64_t b) {
  int64_t v = (std::llabs(static_cast<int64_t>(c) * m) + b) >> 15;
  if (v > 1023) v = 1023;
  return static_cast<int>(c < 0 ? -v : v);
}

std::array<int, 64> Fdct(const uint8_t *px, int pitch, const int *q, bool hq) {
  const std::array<int32_t, 64> raw = RawFdct(px, pitch);
  std::array<int, 64> out{};
  for (int i = 0; i < 64; ++i) {
    int64_t m, b;
    QuantEntry(i, q[i], &m, &b);
    out[static_cast<size_t>(i)] = Quantise(raw[static_cast<size_t>(i)], m, hq ? b : 0);
  }
  return out;
}

// ---- blocks ----

// A generated block of coefficients as a JPEG file could carry: DC and a few AC terms whose
// dequantised values stay in the 8-bit range.
void Block(std::mt19937 &rng, const uint16_t *raw, int nz, int16_t *c, int *last) {
  std::memset(c, 0, 64 * sizeof(int16_t));
  *last = 0;
  c[0] = static_cast<int16_t>(static_cast<int>(rng() % 2001) / raw[0] - 1000 / raw[0]);
  for (int k = 0; k < nz; ++k) {
    const int z = 1 + static_cast<int>(rng() % 63);
    const int lim = 400 / raw[kZigzag[z]] + 1;
    c[kZigzag[z]] = static_cast<int16_t>(static_cast<int>(rng() % static_cast<unsigned>(2 * lim + 1)) - lim);
    if (c[kZigzag[z]] != 0 && z > *last) *last = z;
  }
}

TEST(JpegArithmetic, ScaleTablesAreTheTransformsFactors) {
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 64; ++i) EXPECT_EQ(jpg_idct_scale_tbl[s][i], ScaleEntry(s, i >> 3, i & 7)) << s << " " << i;
}

TEST(JpegArithmetic, InverseTransformsAtEveryScaleMatchTheReference) {
  std::mt19937 rng(20);
  uint16_t raw[64];
  for (int i = 0; i < 64; ++i) raw[i] = static_cast<uint16_t>(1 + (i * 7 + 3) % 40);
  long blocks = 0;
  int16_t prev[64];
  std::vector<int> prevWant;
  bool havePrev = false;
  int16_t prev2[64];
  std::vector<int> prevWant2;
  bool havePrev2 = false;
  for (int s = 0; s < 4; ++s) {
    int32_t dq[64];
    for (int i = 0; i < 64; ++i) dq[i] = raw[i] * jpg_idct_scale_tbl[s][i];
    for (int nz : {0, 1, 2, 5, 12, 40}) {
      for (int rep = 0; rep < 300; ++rep) {
        int16_t c[64], work[64];
        int last;
        Block(rng, raw, nz, c, &last);
        const int n = 8 >> s;
        MByte out[64];
        std::memcpy(work, c, sizeof c);
        jpg_idct_tbl[s](out, work, n, dq, last);
        const std::vector<int> want = Idct(s, c, raw);
        for (int k = 0; k < n * n; ++k) ASSERT_EQ(out[k], want[static_cast<size_t>(k)]) << "scale " << s << " sample " << k;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(work[i], 0) << "coefficients left at " << i;
        // The 32-bit lane kernels of scales 1/1 and 1/2 (and their tuned twins) on the same block;
        // they leave every coefficient 0 as well.
        if (s <= 1 && last > 0) {
          MBool fast = MFalse;
          JpgDecCheckFastDequant(dq, &fast);
          ASSERT_TRUE(fast);
          for (JpgIdctFastFn f : {s ? JpgDQIDCT4Fast : JpgDQIDCT8Fast, s ? jpg_idct4_fast : jpg_idct8_fast}) {
            std::memcpy(work, c, sizeof c);
            f(out, work, n, dq);
            for (int k = 0; k < n * n; ++k) ASSERT_EQ(out[k], want[static_cast<size_t>(k)]) << "lanes, scale " << s << " sample " << k;
            for (int i = 0; i < 64; ++i) ASSERT_EQ(work[i], 0) << "lanes left a coefficient at " << i;
          }
          // At 1/2 the paired kernels (and the tuned twin) take this block beside the one before,
          // 4 columns to its right.
          if (s == 1 && havePrev) {
            for (JpgIdctPairFn f : {JpgDQIDCT4PairFast, jpg_idct4_pair}) {
              int16_t wa[64], wb[64];
              std::memcpy(wa, prev, sizeof wa);
              std::memcpy(wb, c, sizeof wb);
              MByte two[32];
              f(two, wa, wb, 8, dq);
              for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                  ASSERT_EQ(two[y * 8 + x], prevWant[static_cast<size_t>(y * 4 + x)]) << "pair, left " << y << " " << x;
                  ASSERT_EQ(two[y * 8 + 4 + x], want[static_cast<size_t>(y * 4 + x)]) << "pair, right " << y << " " << x;
                }
              for (int i = 0; i < 64; ++i) ASSERT_TRUE(wa[i] == 0 && wb[i] == 0) << "pair left a coefficient at " << i;
            }
          }
          if (s == 1) {
            std::memcpy(prev, c, sizeof prev);
            prevWant = want;
            havePrev = true;
          }
        }
        // At 1/4 the paired lane kernel (and its twin) takes every block, with or without AC
        // terms, beside the one before, 2 columns to its right.
        if (s == 2) {
          MBool fast = MFalse;
          JpgDecCheckFastDequant(dq, &fast);
          ASSERT_TRUE(fast);
          if (havePrev2) {
            for (JpgIdctPairFn f : {JpgDQIDCT2PairFast, jpg_idct2_pair}) {
              int16_t wa[64], wb[64];
              std::memcpy(wa, prev2, sizeof wa);
              std::memcpy(wb, c, sizeof wb);
              MByte two[2 * 8];
              std::memset(two, 7, sizeof two);
              f(two, wa, wb, 8, dq);
              for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 2; ++x) {
                  ASSERT_EQ(two[y * 8 + x], prevWant2[static_cast<size_t>(y * 2 + x)]) << "1/4 pair, left " << y << " " << x;
                  ASSERT_EQ(two[y * 8 + 2 + x], want[static_cast<size_t>(y * 2 + x)]) << "1/4 pair, right " << y << " " << x;
                }
                for (int x = 4; x < 8; ++x) ASSERT_EQ(two[y * 8 + x], 7) << "1/4 pair wrote past its 4 columns";
              }
              for (int i = 0; i < 64; ++i) ASSERT_TRUE(wa[i] == 0 && wb[i] == 0) << "1/4 pair left a coefficient at " << i;
            }
          }
          std::memcpy(prev2, c, sizeof prev2);
          prevWant2 = want;
          havePrev2 = true;
        }
        ++blocks;
      }
    }
  }
  EXPECT_GT(blocks, 7000);
  // Out-of-range coefficients saturate in the paired kernel as in two single ones.
  int32_t dq[64];
  for (int i = 0; i < 64; ++i) dq[i] = raw[i] * jpg_idct_scale_tbl[1][i];
  int16_t a[64], b[64], a1[64], b1[64];
  for (int i = 0; i < 64; ++i) {
    a[i] = a1[i] = static_cast<int16_t>(i % 3 ? 32767 : -32768);
    b[i] = b1[i] = static_cast<int16_t>(i % 2 ? -2000 : 2047);
  }
  MByte two[32], one[32];
  jpg_idct4_pair(two, a, b, 8, dq);
  jpg_idct4_fast(one, a1, 8, dq);
  jpg_idct4_fast(one + 4, b1, 8, dq);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(0, std::memcmp(two + 8 * y, one + 8 * y, 8)) << "row " << y;
  // And in the 1/4 pair as in two calls of the 2 x 2 transform, both kernels, with the
  // coefficients the 2 x 2 transform reads at both ends of the 16-bit range too.
  for (int i = 0; i < 64; ++i) dq[i] = raw[i] * jpg_idct_scale_tbl[2][i];
  const int16_t ends[][4] = {{32767, -32768, 32767, -32768}, {-32768, 32767, 2047, -2047}, {2047, 2047, 2047, 2047},
                             {-2047, -2047, -2047, -2047}, {-2048, 2048, -1, 1}};
  for (const auto &ea : ends)
    for (const auto &eb : ends)
      for (JpgIdctPairFn f : {JpgDQIDCT2PairFast, jpg_idct2_pair}) {
        for (int i = 0; i < 64; ++i) a[i] = b[i] = 0;
        const int at[4] = {0, 1, 8, 9};
        for (int k = 0; k < 4; ++k) {
          a[at[k]] = a1[at[k]] = ea[k];
          b[at[k]] = b1[at[k]] = eb[k];
        }
        f(two, a, b, 8, dq);
        JpgDQIDCT2(one, a1, 8, dq, 9);
        JpgDQIDCT2(one + 2, b1, 8, dq, 9);
        for (int y = 0; y < 2; ++y) EXPECT_EQ(0, std::memcmp(two + 8 * y, one + 8 * y, 4)) << "1/4 row " << y;
      }
}

TEST(JpegArithmetic, QualityRuleScalesTheStandardsTables) {
  for (int quality : {-5, 0, 1, 10, 21, 49, 50, 75, 85, 90, 99, 100, 150}) {
    JpgEncoder e{};
    ASSERT_EQ(JpgSetQuality(&e, quality), 0);
    const std::array<int, 64> l = QuantTable(quality, false), c = QuantTable(quality, true);
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(e.quant[0][i], l[static_cast<size_t>(i)]) << quality << " " << i;
      EXPECT_EQ(e.quant[1][i], c[static_cast<size_t>(i)]) << quality << " " << i;
    }
  }
}

TEST(JpegArithmetic, ForwardTransformMatchesTheReference) {
  std::mt19937 rng(13);
  for (int quality : {1, 10, 50, 85, 90, 100}) {
    JpgEncoder e{};
    e.ncomp = 1;  // one component on table 0
    ASSERT_EQ(JpgSetQuality(&e, quality), 0);
    int q[64];
    for (int i = 0; i < 64; ++i) q[i] = e.quant[0][i];
    for (int rep = 0; rep < 400; ++rep) {
      uint8_t px[64];
      const int kind = rep % 4;
      for (int i = 0; i < 64; ++i) {
        const int x = i & 7, y = i >> 3;
        px[i] = static_cast<uint8_t>(kind == 0   ? rng() & 255
                                     : kind == 1 ? ((x + y) & 1) * 255
                                     : kind == 2 ? (rng() % 2) * 255
                                                 : 128 + (x * 9 - y * 5) + static_cast<int>(rng() % 7));
      }
      // The same block with the byte step of a packed layout (three bytes per sample).
      uint8_t packed[8 * 29];
      for (int i = 0; i < 64; ++i) packed[(i >> 3) * 29 + 3 * (i & 7)] = px[i];
      for (MBool hq : {MFalse, MTrue}) {
        const std::array<int, 64> want = Fdct(px, 8, q, hq);
        int16_t out[64];
        JpgFDCTQ(out, px, 1, 8, e.qmul[0], e.qbias[0], hq);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], want[static_cast<size_t>(i)]) << "q " << quality << " hq " << hq << " at " << i;
        // Every kernel set of this processor (the portable one and its tuned twins).
        for (const JpgEncKernels *k : {&jpg_enc_portable, JpgEncKernelsAvx2(), JpgEncKernelsAvx512()}) {
          if (!k) continue;
          k->fdctq(out, packed, 3, 29, e.qmul[0], e.qbias[0], hq);
          for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], want[static_cast<size_t>(i)]) << k->name << " q " << quality << " at " << i;
          k->fdctq(out, px, 1, 8, e.qmul[0], e.qbias[0], hq);
          for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], want[static_cast<size_t>(i)]) << k->name << " q " << quality << " at " << i;
          // The byte steps of the packed layouts (2: luma of 4:2:2 pairs, 3, 4: their chroma),
          // the other bytes random, the block's first sample the first byte of its allocation
          // and its last sample the last byte: a kernel that reads a byte beside the samples
          // it uses goes outside the block under the address sanitizer.
          for (int step = 2; step <= 4; ++step) {
            const int pitch = 8 * step + 1;
            std::vector<uint8_t> spread(static_cast<size_t>(7 * pitch + 7 * step + 1));
            for (uint8_t &b : spread) b = static_cast<uint8_t>(rng());
            for (int i = 0; i < 64; ++i) spread[static_cast<size_t>((i >> 3) * pitch + step * (i & 7))] = px[i];
            k->fdctq(out, spread.data(), step, pitch, e.qmul[0], e.qbias[0], hq);
            for (int i = 0; i < 64; ++i)
              ASSERT_EQ(out[i], want[static_cast<size_t>(i)]) << k->name << " step " << step << " q " << quality << " at " << i;
          }
        }
      }
    }
  }
}

// For each of the 64 positions the sample pattern that follows the signs of its basis function,
// both ways round: the largest coefficients (and intermediate values) samples give.
std::vector<std::array<uint8_t, 64>> BasisSignBlocks() {
  std::vector<std::array<uint8_t, 64>> blocks;
  for (int f = 0; f < 64; ++f)
    for (int sign : {1, -1}) {
      std::array<uint8_t, 64> px{};
      for (int i = 0; i < 64; ++i) {
        const double b = std::cos((2 * (i & 7) + 1) * (f & 7) * M_PI / 16) * std::cos((2 * (i >> 3) + 1) * (f >> 3) * M_PI / 16);
        px[static_cast<size_t>(i)] = b * sign > 0 ? 255 : 0;
      }
      blocks.push_back(px);
    }
  return blocks;
}

TEST(JpegArithmetic, PairedTransformMatchesTheReference) {
  // Two blocks from the same 32 bytes of each line, as packed 4:2:2 lines hold them: the luma
  // of 16 pixels (byte step 2 from byte 0 or 1) and the Cb and Cr of 8 pairs (byte step 4 from
  // any two of bytes 0..3), every kernel set against the reference, each block with its own
  // table (luma for A, chroma for B: halves swapped or one table for both would show). Blocks:
  // the patterns that follow the signs of each basis function (the largest coefficients and
  // intermediate values samples give), flat black and white, checkerboards and noise; the other
  // bytes of each line random. Lines exactly 32 bytes apart in an allocation that ends with the
  // last line's 32nd byte: reading beyond a line's span shows under the address sanitizer. A
  // geometry the tuned kernel has no shuffle for (byte step 3) takes the single-block path. The
  // zig-zag twin of each kernel gives the same coefficients in zig-zag order.
  std::vector<std::array<uint8_t, 64>> blocks = BasisSignBlocks();
  std::mt19937 rng(59);
  for (int kind = 0; kind < 6; ++kind) {
    std::array<uint8_t, 64> px{};
    for (int i = 0; i < 64; ++i)
      px[static_cast<size_t>(i)] = static_cast<uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? ((i + (i >> 3)) & 1) * 255
                                                                                                      : static_cast<int>(rng() & 255));
    blocks.push_back(px);
  }
  struct Geometry {
    int offA, offB, step, pitch;
  };
  std::vector<Geometry> shapes = {{0, 16, 2, 32}, {1, 17, 2, 32}, {0, 8, 3, 32}, {1, 16, 2, 32}};
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) shapes.push_back({a, b, 4, 32});
  shapes.push_back({3, 2, 4, 41});  // lines farther apart than their span
  for (int quality : {10, 90, 100}) {
    JpgEncoder e{};
    e.ncomp = 2;  // component 0 on table 0, component 1 on table 1
    e.comp[1].tq = 1;
    ASSERT_EQ(JpgSetQuality(&e, quality), 0);
    int qa[64], qb[64];
    for (int i = 0; i < 64; ++i) qa[i] = e.quant[0][i], qb[i] = e.quant[1][i];
    for (const JpgEncKernels *k : {&jpg_enc_portable, JpgEncKernelsAvx2(), JpgEncKernelsAvx512()}) {
      if (!k) continue;
      for (const Geometry &g : shapes) {
        // Where the two blocks overlap (step 4 with offA == offB), both read the same samples.
        const bool same = g.step == 4 && g.offA == g.offB;
        for (size_t j = 0; j < blocks.size(); ++j) {
          const std::array<uint8_t, 64> &A = blocks[j], &B = same ? blocks[j] : blocks[(j * 7 + 3) % blocks.size()];
          std::vector<uint8_t> lines(static_cast<size_t>(7 * g.pitch + 32));
          for (uint8_t &v : lines) v = static_cast<uint8_t>(rng());
          for (int i = 0; i < 64; ++i) {
            const size_t row = static_cast<size_t>((i >> 3) * g.pitch), col = static_cast<size_t>(g.step * (i & 7));
            lines[row + static_cast<size_t>(g.offA) + col] = A[static_cast<size_t>(i)];
            lines[row + static_cast<size_t>(g.offB) + col] = B[static_cast<size_t>(i)];
          }
          for (MBool hq : {MFalse, MTrue}) {
            const std::array<int, 64> wantA = Fdct(A.data(), 8, qa, hq), wantB = Fdct(B.data(), 8, qb, hq);
            int16_t outA[64], outB[64];
            k->fdctqPair(outA, outB, lines.data(), g.pitch, g.offA, g.offB, g.step, e.qmul[0], e.qbias[0], e.qmul[1],
                         e.qbias[1], hq);
            for (int i = 0; i < 64; ++i) {
              ASSERT_EQ(outA[i], wantA[static_cast<size_t>(i)]) << k->name << " q " << quality << " offsets " << g.offA
                                                               << "," << g.offB << " step " << g.step << " block " << j
                                                               << " hq " << hq << " at " << i;
              ASSERT_EQ(outB[i], wantB[static_cast<size_t>(i)]) << k->name << " q " << quality << " offsets " << g.offA
                                                               << "," << g.offB << " step " << g.step << " block " << j
                                                               << " hq " << hq << " at " << i;
            }
            // The same coefficients in zig-zag order.
            k->fdctqPairZ(outA, outB, lines.data(), g.pitch, g.offA, g.offB, g.step, e.qmul[0], e.qbias[0], e.qmul[1],
                          e.qbias[1], hq);
            for (int z = 0; z < 64; ++z) {
              const size_t n = static_cast<size_t>(kZigzag[z]);
              ASSERT_EQ(outA[z], wantA[n]) << k->name << " zig-zag q " << quality << " offsets " << g.offA << ","
                                           << g.offB << " step " << g.step << " block " << j << " hq " << hq << " at " << z;
              ASSERT_EQ(outB[z], wantB[n]) << k->name << " zig-zag q " << quality << " offsets " << g.offA << ","
                                           << g.offB << " step " << g.step << " block " << j << " hq " << hq << " at " << z;
            }
          }
        }
      }
    }
  }
}

TEST(JpegArithmetic, QuadTransformWritesTheTwoPairs) {
  // Sets that transform two pairs a call write what their pair transform writes for each pair (that
  // one against the reference above): every two geometries of the pair test (both of the kinds
  // the shuffles take, and one or both not), each pair on lines of its own, the blocks the
  // largest coefficients and noise, every quantisation mode and the pairs in different modes.
  bool any = false;
  for (const JpgEncKernels *k : {&jpg_enc_portable, JpgEncKernelsAvx2(), JpgEncKernelsAvx512()})
    any = any || (k && k->fdctqQuadZ);
  if (!any) GTEST_SKIP() << "no kernel set of this processor transforms two pairs a call";
  std::vector<std::array<uint8_t, 64>> blocks = BasisSignBlocks();
  std::mt19937 rng(71);
  struct Geometry {
    int offA, offB, step;
  };
  std::vector<Geometry> shapes = {{0, 16, 2}, {1, 17, 2}, {0, 8, 3}, {1, 16, 2}};
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) shapes.push_back({a, b, 4});
  JpgEncoder e{};
  e.ncomp = 2;
  e.comp[1].tq = 1;
  const int modes[4] = {0, JPG_QUANT_ROUND, JPG_QUANT_NARROW, JPG_QUANT_ROUND | JPG_QUANT_NARROW};
  long quads = 0;
  for (const JpgEncKernels *k : {&jpg_enc_portable, JpgEncKernelsAvx2(), JpgEncKernelsAvx512()}) {
    if (!k || !k->fdctqQuadZ) continue;
    for (int quality : {10, 90, 100}) {
      ASSERT_EQ(JpgSetQuality(&e, quality), 0);
      for (size_t gp = 0; gp < shapes.size(); ++gp)
        for (size_t gq = 0; gq < shapes.size(); ++gq) {
          const Geometry &P = shapes[gp], &Q = shapes[gq];
          const size_t j = (gp * 31 + gq * 7 + static_cast<size_t>(quality)) % blocks.size();
          std::vector<uint8_t> lp(7 * 37 + 32), lq(7 * 32 + 32);
          for (uint8_t &v : lp) v = static_cast<uint8_t>(rng());
          for (uint8_t &v : lq) v = static_cast<uint8_t>(rng());
          for (int i = 0; i < 64; ++i) {
            const size_t r = static_cast<size_t>(i >> 3), c = static_cast<size_t>(i & 7);
            lp[r * 37 + static_cast<size_t>(P.offA) + P.step * c] = blocks[j][static_cast<size_t>(i)];
            lq[r * 32 + static_cast<size_t>(Q.offB) + Q.step * c] = blocks[(j + 5) % blocks.size()][static_cast<size_t>(i)];
          }
          for (int mp = 0; mp < 4; ++mp)
            for (int mq : {mp, (mp + 1) % 4}) {
              const JpgPairSpan p{lp.data(), 37, P.offA, P.offB, P.step, e.qmul[0], e.qbias[0], e.qmul[1], e.qbias[1], modes[mp]};
              const JpgPairSpan q{lq.data(), 32, Q.offA, Q.offB, Q.step, e.qmul[1], e.qbias[1], e.qmul[0], e.qbias[0], modes[mq]};
              alignas(64) int16_t got[256], want[256];
              k->fdctqQuadZ(got, &p, &q);
              k->fdctqPairZ(want, want + 64, p.group, p.pitch, p.offA, p.offB, p.step, p.mulA, p.biasA, p.mulB, p.biasB,
                            p.mode);
              k->fdctqPairZ(want + 128, want + 192, q.group, q.pitch, q.offA, q.offB, q.step, q.mulA, q.biasA, q.mulB,
                            q.biasB, q.mode);
              for (int i = 0; i < 256; ++i)
                ASSERT_EQ(got[i], want[i]) << k->name << " q " << quality << " geometries " << gp << "," << gq
                                           << " modes " << modes[mp] << "," << modes[mq] << " block " << i / 64
                                           << " at " << i % 64;
              ++quads;
            }
        }
    }
  }
  EXPECT_GT(quads, 1000);
}

TEST(JpegArithmetic, QuantisationOfEveryTableEntryAndMultiplier) {
  // The quantisation of every kernel set against the formula on the transform's own outputs.
  // Blocks: for each of the 64 positions the sample pattern that follows the signs of its basis
  // function, both ways round (the largest coefficients a picture gives), flat black and white,
  // and noise. (1) Every quantiser 1..255 at every position in both modes, and from 2 up (where
  // every multiplier lies below 2^15 and every bias is 2^14) also with JPG_QUANT_NARROW. (2) On
  // the block with the largest coefficient and on noise, every multiplier 0..65535 at every
  // position, with biases spread over 0..32767 and none; and every multiplier 0..32767 with the
  // bias 2^14 and JPG_QUANT_NARROW, rounded and truncated.
  std::vector<std::array<uint8_t, 64>> blocks = BasisSignBlocks();
  std::mt19937 rng(41);
  for (int v : {0, 255, -1, -1, -1, -1}) {
    std::array<uint8_t, 64> px{};
    for (uint8_t &p : px) p = static_cast<uint8_t>(v >= 0 ? v : static_cast<int>(rng() & 255));
    blocks.push_back(px);
  }
  std::vector<std::array<int32_t, 64>> raw;
  size_t widest = 0;
  int32_t most = 0;
  for (size_t j = 0; j < blocks.size(); ++j) {
    raw.push_back(RawFdct(blocks[j].data(), 8));
    for (int32_t c : raw.back())
      if (std::abs(c) > most) most = std::abs(c), widest = j;
  }
  EXPECT_GT(most, 12000);  // the patterns reach far into the coefficients' range
  alignas(32) uint16_t mul[64], bias[64];
  alignas(32) int16_t out[64];
  for (const JpgEncKernels *k : {&jpg_enc_portable, JpgEncKernelsAvx2(), JpgEncKernelsAvx512()}) {
    if (!k) continue;
    SCOPED_TRACE(k->name);
    for (int q = 1; q <= 255; ++q) {
      int64_t m[64], b[64];
      for (int i = 0; i < 64; ++i) {
        QuantEntry(i, q, &m[i], &b[i]);
        mul[i] = static_cast<uint16_t>(m[i]);
        bias[i] = static_cast<uint16_t>(b[i]);
      }
      for (size_t j = 0; j < blocks.size(); ++j)
        for (int mode : {0, +JPG_QUANT_ROUND, +JPG_QUANT_NARROW, JPG_QUANT_ROUND | JPG_QUANT_NARROW}) {
          if ((mode & JPG_QUANT_NARROW) && q < 2) continue;
          const bool hq = mode & JPG_QUANT_ROUND;
          k->fdctq(out, blocks[j].data(), 1, 8, mul, bias, mode);
          for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], Quantise(raw[j][static_cast<size_t>(i)], m[i], hq ? b[i] : 0))
                << "q " << q << " block " << j << " at " << i << " mode " << mode;
        }
    }
    for (size_t j : {widest, blocks.size() - 1})
      for (int32_t m = 0; m < 65536; ++m) {
        for (int i = 0; i < 64; ++i) {
          mul[i] = static_cast<uint16_t>(m + 1031 * i);
          bias[i] = static_cast<uint16_t>((7 * m + 509 * i) & 0x7FFF);
        }
        for (MBool hq : {MFalse, MTrue}) {
          k->fdctq(out, blocks[j].data(), 1, 8, mul, bias, hq);
          for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], Quantise(raw[j][static_cast<size_t>(i)], mul[i], hq ? bias[i] : 0))
                << "multiplier " << mul[i] << " bias " << bias[i] << " block " << j << " at " << i << " hq " << hq;
        }
      }
    for (size_t j : {widest, blocks.size() - 1})
      for (int32_t m = 0; m < 32768; ++m) {
        for (int i = 0; i < 64; ++i) {
          mul[i] = static_cast<uint16_t>((m + 1031 * i) & 0x7FFF);
          bias[i] = 16384;
        }
        for (int mode : {+JPG_QUANT_NARROW, JPG_QUANT_ROUND | JPG_QUANT_NARROW}) {
          k->fdctq(out, blocks[j].data(), 1, 8, mul, bias, mode);
          for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], Quantise(raw[j][static_cast<size_t>(i)], mul[i], (mode & JPG_QUANT_ROUND) ? 16384 : 0))
                << "multiplier " << mul[i] << " block " << j << " at " << i << " mode " << mode;
        }
      }
  }
}

TEST(JpegArithmetic, QuantModeOfEveryQuality) {
  // For every quality 1..100, the encoder's tables are narrow (every multiplier below 2^15, every
  // bias 2^14) exactly where every quantiser is 2 or more, and the single and paired transforms
  // of every kernel set, in the mode the encoder asks for (JpgEncQuantMode), give the reference's
  // coefficients in both rounding modes: luma blocks on table 0, a luma pair, and a Cb, Cr pair
  // on tables 1 and 0 (a pair whose tables differ in narrowness takes the wide mode), that pair
  // also in zig-zag order. Blocks: a
  // few of the basis-sign patterns (large coefficients) and noise.
  const std::vector<std::array<uint8_t, 64>> all = BasisSignBlocks();
  std::vector<std::array<uint8_t, 64>> blocks;
  for (size_t j = 0; j < all.size(); j += 9) blocks.push_back(all[j]);
  std::mt19937 rng(71);
  for (int n = 0; n < 3; ++n) {
    std::array<uint8_t, 64> px{};
    for (uint8_t &p : px) p = static_cast<uint8_t>(rng());
    blocks.push_back(px);
  }
  int narrowSeen[2] = {0, 0};
  for (int quality = 1; quality <= 100; ++quality) {
    JpgEncoder e{};
    e.ncomp = 2;
    e.comp[1].tq = 1;
    ASSERT_EQ(JpgSetQuality(&e, quality), 0);
    const std::array<int, 64> ql = QuantTable(quality, false), qc = QuantTable(quality, true);
    for (int t = 0; t < 2; ++t) {
      const std::array<int, 64> &q = t ? qc : ql;
      const bool narrow = *std::min_element(q.begin(), q.end()) >= 2;
      ASSERT_EQ(e.qnarrow[t] != 0, narrow) << "quality " << quality << " table " << t;
      ++narrowSeen[narrow];
    }
    for (MBool hq : {MFalse, MTrue}) {
      e.qualityMode = hq;
      for (const JpgEncKernels *k : {&jpg_enc_portable, JpgEncKernelsAvx2(), JpgEncKernelsAvx512()}) {
        if (!k) continue;
        for (size_t j = 0; j < blocks.size(); ++j) {
          const std::array<uint8_t, 64> &A = blocks[j], &B = blocks[(j + 1) % blocks.size()];
          const std::array<int, 64> wantL = Fdct(A.data(), 8, ql.data(), hq), wantLB = Fdct(B.data(), 8, ql.data(), hq);
          const std::array<int, 64> wantC = Fdct(A.data(), 8, qc.data(), hq);
          int16_t out[64], outB[64];
          k->fdctq(out, A.data(), 1, 8, e.qmul[0], e.qbias[0], JpgEncQuantMode(&e, 0, 0));
          for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], wantL[static_cast<size_t>(i)]) << k->name << " quality " << quality << " block " << j << " at " << i;
          // Packed 4:2:2 lines: A's and B's luma side by side; A as Cb beside B as Cr.
          uint8_t lines[8 * 32];
          for (int i = 0; i < 64; ++i) {
            const int r = i >> 3, x = i & 7;
            lines[r * 32 + 2 * x] = A[static_cast<size_t>(i)];
            lines[r * 32 + 16 + 2 * x] = B[static_cast<size_t>(i)];
          }
          k->fdctqPair(out, outB, lines, 32, 0, 16, 2, e.qmul[0], e.qbias[0], e.qmul[0], e.qbias[0],
                       JpgEncQuantMode(&e, 0, 0));
          for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(out[i], wantL[static_cast<size_t>(i)]) << k->name << " quality " << quality << " luma pair A at " << i;
            ASSERT_EQ(outB[i], wantLB[static_cast<size_t>(i)]) << k->name << " quality " << quality << " luma pair B at " << i;
          }
          const std::array<int, 64> wantCr = Fdct(B.data(), 8, ql.data(), hq);
          for (int i = 0; i < 64; ++i) {
            const int r = i >> 3, x = i & 7;
            lines[r * 32 + 4 * x + 1] = A[static_cast<size_t>(i)];
            lines[r * 32 + 4 * x + 3] = B[static_cast<size_t>(i)];
          }
          k->fdctqPair(out, outB, lines, 32, 1, 3, 4, e.qmul[1], e.qbias[1], e.qmul[0], e.qbias[0],
                       JpgEncQuantMode(&e, 1, 0));
          for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(out[i], wantC[static_cast<size_t>(i)]) << k->name << " quality " << quality << " chroma pair A at " << i;
            ASSERT_EQ(outB[i], wantCr[static_cast<size_t>(i)]) << k->name << " quality " << quality << " chroma pair B at " << i;
          }
          k->fdctqPairZ(out, outB, lines, 32, 1, 3, 4, e.qmul[1], e.qbias[1], e.qmul[0], e.qbias[0],
                        JpgEncQuantMode(&e, 1, 0));
          for (int z = 0; z < 64; ++z) {
            const size_t n = static_cast<size_t>(kZigzag[z]);
            ASSERT_EQ(out[z], wantC[n]) << k->name << " quality " << quality << " zig-zag chroma pair A at " << z;
            ASSERT_EQ(outB[z], wantCr[n]) << k->name << " quality " << quality << " zig-zag chroma pair B at " << z;
          }
        }
      }
    }
  }
  // Both kinds of table occur over the qualities (quantisers of 1 from quality 93 for luma).
  EXPECT_GT(narrowSeen[0], 0);
  EXPECT_GT(narrowSeen[1], 0);
}

// ---- whole pictures ----

struct Segments {
  uint16_t dqt[4][64] = {};
  int H[4] = {}, V[4] = {}, Tq[4] = {}, n = 0;
};

Segments Parse(const std::vector<MByte> &f) {
  Segments s;
  size_t i = 2;
  while (i + 4 <= f.size() && f[i] == 0xFF) {
    const int m = f[i + 1];
    const size_t len = static_cast<size_t>(f[i + 2] << 8 | f[i + 3]);
    const MByte *p = &f[i + 4];
    if (m == 0xDB) {
      for (size_t k = 0; k + 1 < len - 2;) {
        const int pq = p[k] >> 4, tq = p[k] & 15;
        ++k;
        for (int z = 0; z < 64; ++z, k += pq ? 2 : 1)
          s.dqt[tq][kZigzag[z]] = static_cast<uint16_t>(pq ? (p[k] << 8 | p[k + 1]) : p[k]);
      }
    } else if (m >= 0xC0 && m <= 0xC2) {
      s.n = p[5];
      for (int c = 0; c < s.n; ++c) s.H[c] = p[7 + 3 * c] >> 4, s.V[c] = p[7 + 3 * c] & 15, s.Tq[c] = p[8 + 3 * c];
      if (s.n == 1) s.H[0] = s.V[0] = 1;
    } else if (m == 0xDA) {
      break;
    }
    i += 2 + len;
  }
  return s;
}

// Every coefficient block of a file in MCU order (mode 1 reads of the whole image).
std::vector<int16_t> Coefficients(const std::vector<MByte> &file, MLong *mcus, MLong *bpm) {
  jt::Decoder d(file);
  EXPECT_EQ(d.res, 0);
  MLong grid[2];
  ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_MCU_GRID, grid, 8);
  ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_MCU_BLOCKS, bpm, 4);
  *mcus = grid[0];
  std::vector<int16_t> coef(static_cast<size_t>(grid[0] * grid[1] * *bpm * 64));
  AjlJpgMCUOutput out = {};
  out.ppPlane[0] = reinterpret_cast<MByte *>(coef.data());
  out.plPitch[0] = grid[0] * *bpm * 64;
  out.plCapacity[0] = static_cast<MLong>(coef.size() * 2);
  AjlJpgMCURequest q = {1, grid[0] * grid[1], 0, 0, &out};
  EXPECT_EQ(ajlJpgDecoderReadMCUs(d.h, &q), 0);
  return coef;
}

void CheckDecode(const std::vector<MByte> &file, const char *what) {
  const Segments seg = Parse(file);
  MLong mcusPerRow = 0, bpm = 0;
  const std::vector<int16_t> coef = Coefficients(file, &mcusPerRow, &bpm);
  int Hmax = 1, Vmax = 1;
  for (int c = 0; c < seg.n; ++c) Hmax = std::max(Hmax, seg.H[c]), Vmax = std::max(Vmax, seg.V[c]);
  for (int s = 0; s < 4; ++s) {
    const jt::Decoded dec = jt::DecodeAll(file, 1 << s);
    ASSERT_EQ(dec.decode, 0) << what;
    const long mcus = static_cast<long>(coef.size()) / (bpm * 64);
    long mismatches = 0, checked = 0;
    for (long m = 0; m < mcus; ++m) {
      const long mx = m % mcusPerRow, my = m / mcusPerRow;
      int b = 0;
      for (int c = 0; c < seg.n && c < static_cast<int>(dec.planes.size()); ++c)
        for (int y = 0; y < seg.V[c]; ++y)
          for (int x = 0; x < seg.H[c]; ++x, ++b) {
            const int16_t *blk = &coef[static_cast<size_t>((m * bpm + b) * 64)];
            const std::vector<int> want = Idct(s, blk, seg.dqt[seg.Tq[c]]);
            const jt::Plane &pl = dec.planes[static_cast<size_t>(c)];
            const int n = 8 >> s;
            const long x0 = (8 * (mx * seg.H[c] + x)) >> s, y0 = (8 * (my * seg.V[c] + y)) >> s;
            for (int yy = 0; yy < n; ++yy)
              for (int xx = 0; xx < n; ++xx) {
                if (x0 + xx >= pl.w || y0 + yy >= pl.h) continue;
                ++checked;
                mismatches += pl.at(x0 + xx, y0 + yy) != want[static_cast<size_t>(yy * n + xx)];
              }
          }
    }
    EXPECT_EQ(mismatches, 0) << what << " at scale 1/" << (1 << s) << " (" << checked << " samples)";
    EXPECT_GT(checked, 0) << what;
  }
}

// A picture coded by the encoder in one feed from the caller's planes.
std::vector<MByte> EncodeFeed(int layout, MLong sampling, long w, long h, MByte *const *planes, const MLong *pitches,
                              int quality, MLong hq) {
  jt::VecStream out;
  AjlJpgEncParam p = {};
  p.hStream = &out;
  p.pfnStreamIO = jt::VecStreamIO;
  p.lWidth = static_cast<MLong>(w);
  p.lHeight = static_cast<MLong>(h);
  p.lLayout = layout;
  p.lSampling = sampling;
  MHandle e = nullptr;
  EXPECT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
  MLong q = quality;
  ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4);
  ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY_MODE, &hq, 4);
  MByte *pl[3] = {planes[0], planes[1], planes[2]};
  MLong pt[3] = {pitches[0], pitches[1], pitches[2]}, first = 0, rows = static_cast<MLong>(h);
  EXPECT_EQ(ajlJpgEncoderScanlines(e, pl, pt, &first, &rows), 0);
  EXPECT_EQ(ajlJpgEncoderDestroy(e), 0);
  return out.data;
}

// A picture coded by the encoder from planes (layout 0 grey, 1 4:2:0, 4 4:4:4).
std::vector<MByte> Encode(int layout, long w, long h, const std::vector<MByte> *planes, int quality, MLong hq) {
  const long cw = layout == 1 ? (w + 1) / 2 : w;
  MByte *pl[3] = {const_cast<MByte *>(planes[0].data()), layout ? const_cast<MByte *>(planes[1].data()) : nullptr,
                  layout ? const_cast<MByte *>(planes[2].data()) : nullptr};
  const MLong pitches[3] = {static_cast<MLong>(w), static_cast<MLong>(cw), static_cast<MLong>(cw)};
  return EncodeFeed(layout, 0, w, h, pl, pitches, quality, hq);
}

// The sample at (x, y) of a plane completed past its edge by repeating the last column and row.
MByte Replicated(const std::vector<MByte> &p, long w, long h, long x, long y) {
  return p[static_cast<size_t>((y < h ? y : h - 1) * w + (x < w ? x : w - 1))];
}

// Coefficients of a coded picture that differ from the reference transform of its planes
// (plane c of pw[c] x ph[c] samples, completed past its edge by replication; blocks wholly
// outside flat 128).
long ReferenceMismatches(const std::vector<MByte> &file, const std::vector<MByte> *planes, const long *pw,
                         const long *ph, bool hq) {
  const Segments seg = Parse(file);
  MLong mcusPerRow = 0, bpm = 0;
  const std::vector<int16_t> coef = Coefficients(file, &mcusPerRow, &bpm);
  long mismatches = 0;
  const long mcus = static_cast<long>(coef.size()) / (bpm * 64);
  for (long m = 0; m < mcus; ++m) {
    int b = 0;
    for (int c = 0; c < seg.n; ++c)
      for (int y = 0; y < seg.V[c]; ++y)
        for (int x = 0; x < seg.H[c]; ++x, ++b) {
          const long bx = 8 * ((m % mcusPerRow) * seg.H[c] + x), by = 8 * ((m / mcusPerRow) * seg.V[c] + y);
          uint8_t px[64];
          const bool outside = bx >= pw[c] || by >= ph[c];
          for (int k = 0; k < 64; ++k)
            px[k] = outside ? 128 : Replicated(planes[c], pw[c], ph[c], bx + (k & 7), by + (k >> 3));
          int q[64];
          for (int i = 0; i < 64; ++i) q[i] = seg.dqt[seg.Tq[c]][i];
          const std::array<int, 64> want = Fdct(px, 8, q, hq);
          for (int i = 0; i < 64; ++i)
            mismatches += coef[static_cast<size_t>((m * bpm + b) * 64 + i)] != want[static_cast<size_t>(i)];
        }
  }
  return mismatches;
}

TEST(JpegArithmetic, GeneratedPicturesCodeTheReferenceCoefficients) {
  // Grey (with edge blocks), 4:2:0 and 4:4:4 photo-like pictures, both quantisation modes: every
  // coded coefficient equals the reference's, edge blocks completed by replication.
  const long w = 61, h = 45;
  const std::vector<uint8_t> rgb = pl::PhotoLike(w, h, 4);
  std::vector<MByte> grey(static_cast<size_t>(w * h)), cb(grey.size()), cr(grey.size());
  for (long i = 0; i < w * h; ++i) {
    const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    grey[i] = static_cast<MByte>((77 * r + 150 * g + 29 * b) >> 8);
    cb[i] = static_cast<MByte>(128 + ((b - grey[i]) >> 1));
    cr[i] = static_cast<MByte>(128 + ((r - grey[i]) >> 1));
  }
  const long cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<MByte> cb2(static_cast<size_t>(cw * ch)), cr2(cb2.size());
  for (long y = 0; y < ch; ++y)
    for (long x = 0; x < cw; ++x) cb2[y * cw + x] = cb[2 * y * w + 2 * x], cr2[y * cw + x] = cr[2 * y * w + 2 * x];
  for (int layout : {0, 1, 4}) {
    const std::vector<MByte> planes[3] = {grey, layout == 1 ? cb2 : cb, layout == 1 ? cr2 : cr};
    const long pw[3] = {w, layout == 1 ? cw : w, layout == 1 ? cw : w}, ph[3] = {h, layout == 1 ? ch : h, layout == 1 ? ch : h};
    for (int quality : {15, 75, 95}) {
      for (MLong hq : {0, 1}) {
        const std::vector<MByte> file = Encode(layout, w, h, planes, quality, hq);
        const long mismatches = ReferenceMismatches(file, planes, pw, ph, hq != 0);
        EXPECT_EQ(mismatches, 0) << "layout " << layout << " quality " << quality << " hq " << hq;
        CheckDecode(file, "generated picture");
      }
    }
  }
}

TEST(JpegArithmetic, PackedLinesCodeTheReferenceCoefficients) {
  // Packed 4:2:2 lines in each of the four byte orders, coded as 4:2:2 and as 4:2:0 (every other
  // line's chroma), both quantisation modes, with the kernel set in use (the paired transform
  // for whole MCUs, single blocks at the right and bottom edges): every coded coefficient equals
  // the reference transform of the planes the lines hold. The width is odd in pairs, so the last
  // MCU column holds a luma block pair with its second block completed and one chroma block.
  const long w = 78, h = 45, pairs = w / 2, pitch = 2 * w + 6;
  const std::vector<uint8_t> rgb = pl::PhotoLike(w, h, 5);
  std::vector<MByte> lum(static_cast<size_t>(w * h)), cb(static_cast<size_t>(pairs * h)), cr(cb.size());
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      const long i = y * w + x;
      const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
      lum[static_cast<size_t>(i)] = static_cast<MByte>((77 * r + 150 * g + 29 * b) >> 8);
      if (x % 2 == 0) {
        cb[static_cast<size_t>(y * pairs + x / 2)] = static_cast<MByte>(128 + ((b - lum[static_cast<size_t>(i)]) >> 1));
        cr[static_cast<size_t>(y * pairs + x / 2)] = static_cast<MByte>(128 + ((r - lum[static_cast<size_t>(i)]) >> 1));
      }
    }
  // Byte of Y0, Cb and Cr in each group of four, for layouts 7 to 10.
  const int kPlace[4][3] = {{0, 1, 3}, {1, 0, 2}, {0, 3, 1}, {1, 2, 0}};
  for (int layout = 7; layout <= 10; ++layout) {
    const int *at = kPlace[layout - 7];
    std::vector<MByte> lines(static_cast<size_t>(pitch * h), 0xEE);
    for (long y = 0; y < h; ++y)
      for (long k = 0; k < pairs; ++k) {
        MByte *g = &lines[static_cast<size_t>(y * pitch + 4 * k)];
        g[at[0]] = lum[static_cast<size_t>(y * w + 2 * k)];
        g[at[0] + 2] = lum[static_cast<size_t>(y * w + 2 * k + 1)];
        g[at[1]] = cb[static_cast<size_t>(y * pairs + k)];
        g[at[2]] = cr[static_cast<size_t>(y * pairs + k)];
      }
    for (MLong sampling : {1, 0}) {
      const long ch = sampling == 1 ? h : (h + 1) / 2;
      std::vector<MByte> cbs(static_cast<size_t>(pairs * ch)), crs(cbs.size());
      for (long y = 0; y < ch; ++y)
        for (long k = 0; k < pairs; ++k) {
          const long from = (sampling == 1 ? y : 2 * y) * pairs + k;
          cbs[static_cast<size_t>(y * pairs + k)] = cb[static_cast<size_t>(from)];
          crs[static_cast<size_t>(y * pairs + k)] = cr[static_cast<size_t>(from)];
        }
      const std::vector<MByte> planes[3] = {lum, cbs, crs};
      const long pw[3] = {w, pairs, pairs}, ph[3] = {h, ch, ch};
      for (int quality : {20, 90}) {
        for (MLong hq : {0, 1}) {
          MByte *pl[3] = {lines.data(), nullptr, nullptr};
          const MLong pitches[3] = {static_cast<MLong>(pitch), 0, 0};
          const std::vector<MByte> file = EncodeFeed(layout, sampling, w, h, pl, pitches, quality, hq);
          EXPECT_EQ(ReferenceMismatches(file, planes, pw, ph, hq != 0), 0)
              << jpg_enc_kernels->name << " layout " << layout << " sampling " << sampling << " quality " << quality
              << " hq " << hq;
        }
      }
    }
  }
}

TEST(JpegArithmetic, CoefficientBlocksOfEveryShapeDecodeAtEveryScale) {
  // Blocks coded through the coefficient layout: DC only, a few far apart (runs of sixteen zeros
  // and more), dense, ending at position 63, and values up to the largest whose dequantised
  // value stays in range. Read back as coefficients they are unchanged, and every scale's
  // samples match the reference, so the decoder's look-ups and the walk over the coefficients a
  // scaled decode drops keep the stream in step. (Magnitudes stay where an 8-bit picture's
  // coefficients can be, so that no intermediate value of the transforms saturates.)
  std::mt19937 rng(64);
  for (MLong sampling : {4, 0}) {
    const long w = 72, h = 40;
    JpgEncoder tables{};
    tables.ncomp = 2;
    tables.comp[1].tq = 1;
    JpgSetQuality(&tables, 75);
    const int bpm = sampling == 4 ? 1 : 6, mw = sampling == 4 ? 8 : 16;
    const long cols = (w + mw - 1) / mw, rows = (h + mw - 1) / mw;
    std::vector<int16_t> blocks(static_cast<size_t>(cols * rows * bpm * 64), 0);
    for (long b = 0; b < cols * rows * bpm; ++b) {
      int16_t *c = &blocks[static_cast<size_t>(b * 64)];
      const uint16_t *qt = tables.quant[(b % bpm) < 4 ? 0 : 1];
      auto val = [&](int pos, int range) {
        const int lim = range / qt[pos] + 1;
        const int v = 1 + static_cast<int>(rng() % static_cast<unsigned>(lim));
        return static_cast<int16_t>(rng() & 1 ? -v : v);
      };
      c[0] = static_cast<int16_t>(static_cast<int>(rng() % 201) - 100);
      switch (b % 5) {
        case 1:
          for (int k = 1 + static_cast<int>(rng() % 4); k < 64; k += 13 + static_cast<int>(rng() % 30))
            c[kZigzag[k]] = val(kZigzag[k], 400);
          break;
        case 2:
          for (int k = 1; k < 64; ++k)
            if (rng() % 3) c[kZigzag[k]] = static_cast<int16_t>(static_cast<int>(rng() % 5) - 2);
          break;
        case 3: {
          const int z = kZigzag[1 + rng() % 20];
          c[z] = val(z, 900);
          c[63] = val(63, 900);
          break;
        }
        case 4:
          for (int k = 1; k < 64; k += 1 + static_cast<int>(rng() % 4)) c[kZigzag[k]] = val(kZigzag[k], 120);
          break;
        default:
          break;
      }
    }
    MByte *planes[3] = {reinterpret_cast<MByte *>(blocks.data()), nullptr, nullptr};
    const MLong pitches[3] = {static_cast<MLong>(cols * bpm * 128), 0, 0};
    const std::vector<MByte> file = EncodeFeed(AJL_ENC_LAYOUT_COEF, sampling, w, h, planes, pitches, 75, 0);
    MLong perRow = 0, perMcu = 0;
    EXPECT_EQ(Coefficients(file, &perRow, &perMcu), blocks);
    CheckDecode(file, sampling == 4 ? "grey coefficient blocks" : "4:2:0 coefficient blocks");
  }
}

TEST(JpegArithmetic, DecodedFilesMatchTheReferenceAtEveryScale) {
  for (const char *name : {"b420.jpg", "b444_rst.jpg", "grey.jpg", "p420.jpg", "multiscan420.jpg", "b411_opt.jpg",
                           "p422_7x9.jpg", "rgb.jpg"})
    CheckDecode(jt::ReadFile(std::string(SP_SOURCE_DIR) + "/tests/codec/data/" + name), name);
}

}  // namespace
