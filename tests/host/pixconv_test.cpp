#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "sp_pixconv.h"

namespace {

using Px = std::array<int, 3>;  // R, G, B

std::vector<MByte> Rgba(const std::vector<Px> &px) {
  std::vector<MByte> v;
  for (const Px &p : px) v.insert(v.end(), {MByte(p[0]), MByte(p[1]), MByte(p[2]), 255});
  return v;
}

std::array<int, 4> PairToYuyv(Px left, Px right) {
  auto src = Rgba({left, right});
  MByte d[4] = {};
  RGBA8888_to_YUYV(src.data(), d, 2, 1, 8);
  return {d[0], d[1], d[2], d[3]};
}

TEST(PixConv, GoldenPixelsToYuyv) {
  struct Case {
    Px left, right;
    std::array<int, 4> yuyv;
  } cases[] = {
      {{255, 255, 255}, {255, 255, 255}, {255, 128, 255, 128}},
      {{0, 0, 0}, {0, 0, 0}, {0, 128, 0, 128}},
      {{0, 0, 255}, {0, 0, 255}, {29, 255, 29, 107}},
      {{255, 0, 0}, {0, 0, 255}, {76, 169, 29, 181}},  // chroma: floored mean of the pair
  };
  for (const Case &c : cases) EXPECT_EQ(PairToYuyv(c.left, c.right), c.yuyv);
}

TEST(PixConv, GoldenPixelsFromYuyvClamp) {
  const MByte yuyv[4] = {255, 255, 255, 255};
  MByte out[8] = {};
  YUYV_to_RGBA8888(yuyv, out, 2, 1, 4, 8);
  const MByte expect[8] = {255, 121, 255, 255, 255, 121, 255, 255};
  EXPECT_EQ(0, memcmp(out, expect, 8));
  const MByte dark[4] = {0, 0, 0, 0};
  YUYV_to_RGBA8888(dark, out, 2, 1, 4, 8);
  EXPECT_EQ(out[0], 0);  // negative values clamp to 0
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[1], 136);  // 0 - ((22554 * -128 + 46802 * -128) >> 16), a flooring shift
}

// Every grey and colour level on a coarse grid survives a round trip within the rounding the
// 16.16 coefficients allow (equal pixels in a pair, so the chroma is not averaged).
TEST(PixConv, RoundTripWithinRounding) {
  int worst = 0;
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 15) {
        auto src = Rgba({{r, g, b}, {r, g, b}});
        MByte yuyv[4], back[8];
        RGBA8888_to_YUYV(src.data(), yuyv, 2, 1, 8);
        YUYV_to_RGBA8888(yuyv, back, 2, 1, 4, 8);
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(back[k] - src[k]));
        EXPECT_EQ(back[3], 255);
      }
  EXPECT_LE(worst, 3);
}

TEST(PixConv, ByteOrdersAgree) {
  const std::vector<Px> px = {{10, 200, 30}, {250, 5, 99}, {1, 2, 3}, {128, 64, 32}};
  auto rgba = Rgba(px);
  std::vector<MByte> bgra, argb;
  for (const Px &p : px) {
    bgra.insert(bgra.end(), {MByte(p[2]), MByte(p[1]), MByte(p[0]), 7});
    argb.insert(argb.end(), {7, MByte(p[0]), MByte(p[1]), MByte(p[2])});
  }
  MByte a[8], b[8], c[8];
  RGBA8888_to_YUYV(rgba.data(), a, 4, 1, 16);
  BGRA8888_to_YUYV(bgra.data(), b, 4, 1, 16);
  ARGB8888_to_YUYV(argb.data(), c, 4, 1, 16);
  EXPECT_EQ(0, memcmp(a, b, 8));
  EXPECT_EQ(0, memcmp(a, c, 8));
  MByte o1[16], o2[16], o3[16];
  YUYV_to_RGBA8888(a, o1, 4, 1, 8, 16);
  YUYV_to_BGRA8888(a, o2, 4, 1, 8, 16);
  YUYV_to_ARGB8888(a, o3, 4, 1, 8, 16);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(o1[4 * i + 0], o2[4 * i + 2]);
    EXPECT_EQ(o1[4 * i + 2], o2[4 * i + 0]);
    EXPECT_EQ(o2[4 * i + 3], 255);
    EXPECT_EQ(o1[4 * i + 0], o3[4 * i + 1]);
    EXPECT_EQ(o1[4 * i + 2], o3[4 * i + 3]);
    EXPECT_EQ(o3[4 * i + 0], 255);
  }
}

// The 24-bit form (what a saved bitmap holds) gives the colour bytes of the 32-bit one, for every
// width: rows of 3 bytes a pixel at their own pitch, an odd last pixel repeating its neighbour,
// nothing written past a row's pixels.
TEST(PixConv, TwentyFourBitRowsMatchThirtyTwoBit) {
  for (MLong w : {2, 3, 5, 8}) {
    const MLong h = 2, pairs = w / 2, pitch3 = 3 * w + 5;
    std::vector<MByte> yuyv(static_cast<size_t>(4 * pairs * h));
    for (size_t i = 0; i < yuyv.size(); ++i) yuyv[i] = MByte(i * 53 + 17);
    std::vector<MByte> bgra(static_cast<size_t>(4 * w * h)), bgr(static_cast<size_t>(pitch3 * h), 0xC3);
    YUYV_to_BGRA8888(yuyv.data(), bgra.data(), w, h, 4 * pairs, 4 * w);
    YUYV_to_BGR888(yuyv.data(), bgr.data(), w, h, 4 * pairs, pitch3);
    for (MLong y = 0; y < h; ++y) {
      for (MLong x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(bgr[y * pitch3 + 3 * x + k], bgra[y * 4 * w + 4 * x + k]) << w << " " << x << " " << y;
      for (MLong k = 3 * w; k < pitch3; ++k) EXPECT_EQ(bgr[y * pitch3 + k], 0xC3) << "past the row, width " << w;
    }
  }
}

// Whole rows (where the processor has a row twin, converted four pairs at a time) against the same
// pixels converted pair by pair (one pair per call: the portable conversion alone), for each byte
// order: every width from 2 to 41, rows at a padded pitch, pixels at random and at the ends of the
// range (chroma sums that clamp either way); nothing written past the packed rows; and in place,
// as the host converts its buffer, the same bytes.
TEST(PixConv, RowsMatchPairByPair) {
  using Fn = void (*)(const MByte *, MByte *, MLong, MLong, MLong);
  const Fn fns[3] = {RGBA8888_to_YUYV, BGRA8888_to_YUYV, ARGB8888_to_YUYV};
  std::mt19937 rng(3);
  for (const Fn f : fns)
    for (MLong w = 2; w <= 41; ++w) {
      const MLong h = 3, pitch = 4 * w + 12, pairs = w / 2;
      std::vector<MByte> src(size_t(pitch * h));
      for (size_t i = 0; i < src.size(); ++i) src[i] = MByte(w % 3 == 0 ? (rng() % 2) * 255 : rng());
      std::vector<MByte> rows(size_t(4 * pairs * h + 8), 0xE7), want(rows.size(), 0xE7);
      f(src.data(), rows.data(), w, h, pitch);
      for (MLong y = 0; y < h; ++y)
        for (MLong i = 0; i < pairs; ++i) f(&src[size_t(y * pitch + 8 * i)], &want[size_t(4 * (y * pairs + i))], 2, 1, 8);
      ASSERT_EQ(rows, want) << "width " << w;
      std::vector<MByte> inPlace = src;
      f(inPlace.data(), inPlace.data(), w, h, pitch);
      ASSERT_EQ(0, memcmp(inPlace.data(), want.data(), size_t(4 * pairs * h))) << "in place, width " << w;
    }
}

TEST(PixConv, OddWidthsAndPitches) {
  // Width 5, height 2, source pitch 24 (4 bytes of row padding): two pairs per row, packed rows.
  std::vector<MByte> src(48);
  for (size_t i = 0; i < src.size(); ++i) src[i] = MByte(i * 7);
  std::vector<MByte> yuyv(20, 0xAB);
  RGBA8888_to_YUYV(src.data(), yuyv.data(), 5, 2, 24);
  for (int i = 16; i < 20; ++i) EXPECT_EQ(yuyv[i], 0xAB) << "wrote past two rows of 8 bytes";
  MByte row1[8];
  RGBA8888_to_YUYV(src.data() + 24, row1, 4, 1, 24);
  EXPECT_EQ(0, memcmp(row1, yuyv.data() + 8, 8)) << "second row starts at the source pitch";

  // Back: the fifth pixel of each 32-bit row repeats the fourth (the working image is one pixel
  // narrower); the padding after it stays as it was.
  std::vector<MByte> out(48, 0x5A);
  YUYV_to_RGBA8888(yuyv.data(), out.data(), 5, 2, 8, 24);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(0, memcmp(&out[y * 24 + 16], &out[y * 24 + 12], 4)) << "row " << y;
    for (int k = 20; k < 24; ++k) EXPECT_EQ(out[y * 24 + k], 0x5A);
  }
  // In place, as the pipeline converts the host's buffer: the same pixels.
  std::vector<MByte> inPlace(48, 0x5A);
  memcpy(inPlace.data(), yuyv.data(), 16);
  YUYV_to_RGBA8888(inPlace.data(), inPlace.data(), 5, 2, 8, 24);
  EXPECT_EQ(inPlace, out);

  // Width 1 and heights below 1 write nothing.
  MByte guard[8];
  memset(guard, 0x33, 8);
  RGBA8888_to_YUYV(src.data(), guard, 1, 1, 4);
  YUYV_to_RGBA8888(src.data(), guard, 1, 1, 4, 4);
  RGBA8888_to_YUYV(src.data(), guard, 4, 0, 16);
  YUYV_to_RGBA8888(src.data(), guard, 2, -1, 4, 8);
  for (MByte g : guard) EXPECT_EQ(g, 0x33);
}

TEST(PixConv, InPlaceFromYuyvMatchesSeparateBuffer) {
  // 4 x 2 YUYV, source pitch 8, destination pitch 16, in one buffer of 32 bytes.
  std::vector<MByte> yuyv(16);
  for (int i = 0; i < 16; ++i) yuyv[i] = MByte(17 * i + 40);
  std::vector<MByte> separate(32), inplace(32);
  YUYV_to_RGBA8888(yuyv.data(), separate.data(), 4, 2, 8, 16);
  std::copy(yuyv.begin(), yuyv.end(), inplace.begin());
  YUYV_to_RGBA8888(inplace.data(), inplace.data(), 4, 2, 8, 16);
  EXPECT_EQ(separate, inplace);

  // And to YUYV in place.
  auto rgba = separate;
  std::vector<MByte> sep(16);
  RGBA8888_to_YUYV(rgba.data(), sep.data(), 4, 2, 16);
  RGBA8888_to_YUYV(rgba.data(), rgba.data(), 4, 2, 16);
  EXPECT_EQ(0, memcmp(sep.data(), rgba.data(), 16));
}

TEST(PixConv, GreyTakesOneByte) {
  const MByte src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  MByte g[4] = {};
  RGBA8888_to_Gray(src, g, 2, 2, 8);
  EXPECT_EQ((std::array<MByte, 4>{g[0], g[1], g[2], g[3]}), (std::array<MByte, 4>{1, 5, 9, 13}));
  ARGB8888_to_Gray(src, g, 2, 2, 8);
  EXPECT_EQ((std::array<MByte, 4>{g[0], g[1], g[2], g[3]}), (std::array<MByte, 4>{3, 7, 11, 15}));
}

}  // namespace
