// The PNG decoder on files built in the test: header rules, image-data framing, reduction,
// output colours and transparency, and the faults it must refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "png_builder.h"
#include "png_util.h"
#include "pngdec_inflate.h"

using pngbuild::Png;

namespace {

// Raw (filter 0) rows of a w x h image with `bpp` bytes per pixel from a pixel function.
template <typename F>
std::vector<uint8_t> raw_rows(uint32_t w, uint32_t h, uint32_t bpp, F f) {
  std::vector<uint8_t> d;
  for (uint32_t y = 0; y < h; ++y) {
    d.push_back(0);
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < bpp; ++c) d.push_back(f(x, y, c));
  }
  return d;
}

std::vector<uint8_t> grey_png(uint32_t w, uint32_t h) {
  auto raw = raw_rows(w, h, 1, [](uint32_t x, uint32_t y, uint32_t) { return uint8_t(x * 3 + y * 7); });
  return Png().ihdr(w, h, 8, 0).idat(pngbuild::zlib_stored(raw)).iend().bytes;
}

uint32_t last_error_of(const std::vector<uint8_t> &f) { return pngtest::decode(f, 1).last_error; }

TEST(PngDecoderHeader, RefusesWhatCannotBeDecoded) {
  auto z = pngbuild::zlib_stored({0, 0});
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
    uint32_t error;
  };
  Case cases[] = {
      // Without a header there is no image: refused, not an empty image.
      {"no IHDR", Png().idat(z).iend().bytes, 4},
      {"second IHDR", Png().ihdr(1, 1, 8, 0).ihdr(1, 1, 8, 0).idat(z).iend().bytes, 2},
      {"IHDR CRC", Png().chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}, false).idat(z).iend().bytes, 133},
      {"bit depth 3", Png().ihdr(1, 1, 3, 0).idat(z).iend().bytes, 128},
      {"16-bit palette", Png().ihdr(1, 1, 16, 3).idat(z).iend().bytes, 128},
      {"zero width", Png().ihdr(0, 1, 8, 0).idat(z).iend().bytes, 128},
      {"width 2^31", Png().ihdr(0x80000000u, 1, 8, 0).idat(z).iend().bytes, 128},
      // Rows of 536870782 RGBA pixels at 16 bits need 4 GB: refused before any arithmetic wraps.
      {"row too large", Png().ihdr(536870782u, 1, 16, 6).idat(z).iend().bytes, 134},
      {"IEND first", Png().ihdr(1, 1, 8, 0).iend().bytes, 129},
      {"PLTE before IHDR", Png().chunk("PLTE", {1, 2, 3}).ihdr(1, 1, 8, 3).idat(z).iend().bytes, 6},
      {"PLTE of 769 bytes", Png().ihdr(1, 1, 8, 3).chunk("PLTE", std::vector<uint8_t>(769)).idat(z).iend().bytes, 11},
      {"second PLTE", Png().ihdr(1, 1, 8, 3).chunk("PLTE", {1, 2, 3}).chunk("PLTE", {1, 2, 3}).idat(z).iend().bytes, 8},
      {"tRNS before IHDR", Png().chunk("tRNS", {1}).ihdr(1, 1, 8, 0).idat(z).iend().bytes, 20},
      {"bad signature", std::vector<uint8_t>{137, 80, 78, 71, 13, 10, 26, 11, 0, 0, 0, 0}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto d = pngtest::decode(c.file, 1);
    EXPECT_NE(d.create, 0);
    EXPECT_EQ(d.last_error, c.error);
  }
}

TEST(PngDecoderHeader, LenientCasesStillDecode) {
  // A PLTE of 769 bytes in an RGB image is skipped; a chunk with a digit in its type is skipped.
  auto raw = raw_rows(2, 1, 3, [](uint32_t x, uint32_t, uint32_t c) { return uint8_t(10 * x + c); });
  auto f = Png().ihdr(2, 1, 8, 2).chunk("PLTE", std::vector<uint8_t>(769)).chunk("a1bc", {9, 9})
               .idat(pngbuild::zlib_stored(raw)).iend().bytes;
  auto d = pngtest::decode(f, 1);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0, 1, 2, 10, 11, 12}));
  // A palette image without PLTE records error 5 and shows its indices as grey levels.
  auto g = Png().ihdr(4, 1, 2, 3).idat(pngbuild::zlib_stored({0, 0x1B})).iend().bytes;
  d = pngtest::decode(g, 1);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.last_error, 5u);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
}

TEST(PngDecoderProperties, InfoBlockAndDefaults) {
  auto f = grey_png(5, 3);
  HMSTREAM s = MStreamOpenFromMemoryBlock(f.data(), static_cast<MLong>(f.size()));
  AmcPngCreateParam p{s, pngtest::test_alloc, pngtest::test_free};
  MHandle h = nullptr;
  ASSERT_EQ(AMC_PNG_DecoderCreate(&h, &p), 0);
  AmPngInfoBlock info;
  ASSERT_EQ(AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_INFO, &info, sizeof info), 0);
  EXPECT_EQ(info.size, 40u);
  EXPECT_EQ(info.width, 5);
  EXPECT_EQ(info.bitCount, 8);
  EXPECT_EQ(info.clrUsed, 256u);
  EXPECT_EQ(info.xPelsPerMeter, 3779);  // no pHYs
  // Buffers smaller than the property are refused rather than overrun.
  MDWord small = 0;
  EXPECT_NE(AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_INFO, &info, 39), 0);
  EXPECT_NE(AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_WIDTH, &small, 2), 0);
  // The code is the low byte of the value; a code above 5 behaves as code 0.
  const struct {
    MDWord given, kept;
  } codes[] = {{2, 2}, {9, 0}, {0x103, 3}, {0x1FF, 0}, {5, 5}, {6, 0}};
  for (const auto &k : codes) {
    MDWord code = k.given, got = 99;
    EXPECT_EQ(AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_COLOR, &code, 4), 0) << k.given;
    AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_OUT_COLOR, &got, 4);
    EXPECT_EQ(got, k.kept) << k.given;
  }
  MDWord code = 2;
  ASSERT_EQ(AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_COLOR, &code, 4), 0);
  // Output sizes of 0 or above the image read back as the image size.
  MDWord w = 0, hh = 99;
  AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_WIDTH, &w, 4);
  AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_HEIGHT, &hh, 4);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(hh, 3u);
  EXPECT_EQ(AMC_PNG_DecoderSetProp(h, 0x12345, &w, 4), AMC_PNG_ERR);
  AMC_PNG_DecoderDestroy(&h);
  EXPECT_EQ(h, nullptr);
  MStreamClose(s);
}

TEST(PngDecoderRows, ImageDataFraming) {
  auto raw = raw_rows(7, 5, 3, [](uint32_t x, uint32_t y, uint32_t c) { return uint8_t(x * 31 + y * 5 + c); });
  auto z = pngbuild::zlib_fixed(raw);
  auto one = pngtest::decode(Png().ihdr(7, 5, 8, 2).idat(z).iend().bytes, 1);
  ASSERT_TRUE(one.ok());
  // One-byte IDAT chunks, and an empty one first, decode the same.
  auto split = pngtest::decode(Png().ihdr(7, 5, 8, 2).chunk("IDAT", {}).idat(z, 1).iend().bytes, 1);
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(one.pixels, split.pixels);
  // Image data that runs out (IEND comes next) fails with 130.
  auto cut = z;
  cut.resize(z.size() / 2);
  EXPECT_EQ(last_error_of(Png().ihdr(7, 5, 8, 2).idat(cut).iend().bytes), 130u);
  // A stream whose end comes before the last row is complete fails with 131.
  std::vector<uint8_t> short_raw(raw.begin(), raw.end() - 2);
  EXPECT_EQ(last_error_of(Png().ihdr(7, 5, 8, 2).idat(pngbuild::zlib_stored(short_raw)).iend().bytes), 131u);
  // Corrupt compressed data fails with 132; a damaged IDAT CRC with 133.
  auto bad = z;
  bad[2] |= 0x06;  // block type 3
  EXPECT_EQ(last_error_of(Png().ihdr(7, 5, 8, 2).idat(bad).iend().bytes), 132u);
  EXPECT_EQ(last_error_of(Png().ihdr(7, 5, 8, 2).chunk("IDAT", z, false).iend().bytes), 133u);
  // Surplus data after the stream's end, met only while closing the image, is accepted.
  auto surplus = Png().ihdr(7, 5, 8, 2).idat(z).chunk("IDAT", {1, 2, 3}).iend().bytes;
  auto s = pngtest::decode(surplus, 1);
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(s.pixels, one.pixels);
  // Asking for more rows than the image has is an error, not stale pixels.
  HMSTREAM st = MStreamOpenFromMemoryBlock(surplus.data(), static_cast<MLong>(surplus.size()));
  AmcPngCreateParam p{st, pngtest::test_alloc, pngtest::test_free};
  MHandle h = nullptr;
  ASSERT_EQ(AMC_PNG_DecoderCreate(&h, &p), 0);
  std::vector<uint8_t> row(7 * 3);
  MByte *rp = row.data();
  for (MLong y = 0; y < 5; ++y) ASSERT_EQ(AMC_PNG_DecoderScanline(h, &rp, nullptr, &y), 0);
  MLong y = 5;
  EXPECT_NE(AMC_PNG_DecoderScanline(h, &rp, nullptr, &y), 0);
  AMC_PNG_DecoderDestroy(&h);
  MStreamClose(st);
}

TEST(PngDecoderRows, FiltersOn16BitAndOddRows) {
  // Every filter type on a 16-bit RGB image with one-pixel rows and wider rows: the encoded rows
  // are made by applying each filter to known pixels, so unfiltering must give them back.
  for (uint32_t w : {1u, 3u}) {
    const uint32_t h = 6, bpp = 6, n = w * bpp;
    std::vector<std::vector<uint8_t>> px(h, std::vector<uint8_t>(n));
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t i = 0; i < n; ++i) px[y][i] = uint8_t(i * 53 + y * 101 + (i * y) % 7);
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
      uint32_t ft = y % 5;
      raw.push_back(static_cast<uint8_t>(ft));
      for (uint32_t i = 0; i < n; ++i) {
        int a = i >= bpp ? px[y][i - bpp] : 0, b = y ? px[y - 1][i] : 0, c = (y && i >= bpp) ? px[y - 1][i - bpp] : 0;
        int pred = 0;
        if (ft == 1) pred = a;
        if (ft == 2) pred = b;
        if (ft == 3) pred = (a + b) / 2;
        if (ft == 4) {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
        }
        raw.push_back(static_cast<uint8_t>(px[y][i] - pred));
      }
    }
    auto d = pngtest::decode(Png().ihdr(w, h, 16, 2).idat(pngbuild::zlib_fixed(raw)).iend().bytes, 1);
    ASSERT_TRUE(d.ok()) << d.last_error;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(d.pixels[(y * w + x) * 3 + c], px[y][x * 6 + c * 2]);
  }
  // Filter type 5 leaves the row as stored except its first byte, which becomes 0.
  auto d = pngtest::decode(Png().ihdr(3, 1, 8, 0).idat(pngbuild::zlib_stored({5, 9, 8, 7})).iend().bytes, 1);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0, 0, 0, 8, 8, 8, 7, 7, 7}));
}

TEST(PngDecoderRows, InterlacedOnePixelWideAndReduced) {
  // 1 x 9 interlaced grey: passes 1, 3 and 5 hold nothing; rows come from passes 0, 2, 4, 6.
  std::vector<uint8_t> raw;
  const uint8_t rows_of_pass[7][9] = {{0}, {}, {4}, {}, {2, 6}, {}, {1, 3, 5, 7}};
  const int counts[7] = {2, 0, 1, 0, 2, 0, 4};
  for (int p = 0; p < 7; ++p)
    for (int i = 0; i < counts[p]; ++i) {
      int y = p == 0 ? i * 8 : rows_of_pass[p][i];
      raw.push_back(0);
      raw.push_back(static_cast<uint8_t>(10 + y));
    }
  auto d = pngtest::decode(Png().ihdr(1, 9, 8, 0, 1).idat(pngbuild::zlib_stored(raw)).iend().bytes, 1);
  ASSERT_TRUE(d.ok()) << d.last_error;
  EXPECT_EQ(d.passes, 7u);
  for (int y = 0; y < 9; ++y) EXPECT_EQ(d.pixels[y * 3], 10 + y) << y;
}

TEST(PngDecoderRows, ReductionPicksColumnsAndRowsByPointSampling) {
  // 1000 x 7 grey image, value = column / 4 + row; reduced to 333 x 3.
  auto raw = raw_rows(1000, 7, 1, [](uint32_t x, uint32_t y, uint32_t) { return uint8_t(x / 4 + y * 20); });
  auto d = pngtest::decode(Png().ihdr(1000, 7, 8, 0).idat(pngbuild::zlib_fixed(raw)).iend().bytes, 1, 333, 3);
  ASSERT_TRUE(d.ok()) << d.last_error;
  ASSERT_EQ(d.width, 333u);
  ASSERT_EQ(d.height, 3u);
  double rx = 333.0 / 1000.0, ry = 3.0 / 7.0;
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t y = static_cast<uint32_t>(i / ry);
    for (uint32_t j = 0; j < 333; ++j) {
      uint32_t x = static_cast<uint32_t>(j / rx);
      ASSERT_EQ(d.pixels[(i * 333 + j) * 3], uint8_t(x / 4 + y * 20)) << i << "," << j;
    }
  }
}

TEST(PngDecoderRows, WidthSetBackToFullSizeDecodesOneToOne) {
  auto f = grey_png(40, 2);
  HMSTREAM s = MStreamOpenFromMemoryBlock(f.data(), static_cast<MLong>(f.size()));
  AmcPngCreateParam p{s, pngtest::test_alloc, pngtest::test_free};
  MHandle h = nullptr;
  ASSERT_EQ(AMC_PNG_DecoderCreate(&h, &p), 0);
  MDWord code = 1, w = 7;
  AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_COLOR, &code, 4);
  AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_WIDTH, &w, 4);
  w = 40;
  AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_WIDTH, &w, 4);
  std::vector<uint8_t> row(40 * 3);
  MByte *rp = row.data();
  MLong y = 0;
  ASSERT_EQ(AMC_PNG_DecoderScanline(h, &rp, nullptr, &y), 0);
  for (uint32_t x = 0; x < 40; ++x) EXPECT_EQ(row[x * 3], uint8_t(x * 3)) << x;
  AMC_PNG_DecoderDestroy(&h);
  MStreamClose(s);
}

TEST(PngDecoderColour, OutputCodesAndTransparency) {
  AmPngBackground bg{};
  bg.alpha = 255;
  bg.red = 10;
  bg.green = 20;
  bg.blue = 30;
  bg.grey = 40;
  // RGBA: alpha 0 shows the background exactly, alpha 255 the pixel; the keep flag ignores alpha.
  std::vector<uint8_t> rgba = {0, 200, 100, 50, 0, 255, 0, 0, 255, 9, 9, 9, 128};
  auto f = Png().ihdr(3, 1, 8, 6).idat(pngbuild::zlib_stored(rgba)).iend().bytes;
  auto d = pngtest::decode(f, 1, 0, 0, false, &bg);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{10, 20, 30, 255, 0, 0, 9, 14, 19}));
  d = pngtest::decode(f, 1, 0, 0, true, &bg);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{200, 100, 50, 255, 0, 0, 9, 9, 9}));
  d = pngtest::decode(f, 3, 0, 0, false, &bg);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{50, 100, 200, 0, 0, 0, 255, 255, 9, 9, 9, 128}));
  // 5-6-5 output of pure red.
  d = pngtest::decode(f, 5, 0, 0, true);
  EXPECT_EQ(d.pixels[2] | d.pixels[3] << 8, 0xF800);
  d = pngtest::decode(f, 4, 0, 0, true);
  EXPECT_EQ(d.pixels[2] | d.pixels[3] << 8, 0x001F);

  // 8-bit grey with tRNS grey 100 and bKGD grey 30: (30,30,30) in codes 1 and 2; in BGRA every
  // pixel keeps its value, the transparent grey with alpha 0 and the others with the background's.
  auto g = Png().ihdr(2, 1, 8, 0).chunk("tRNS", {0, 100}).chunk("bKGD", {0, 30})
               .idat(pngbuild::zlib_stored({0, 100, 101})).iend().bytes;
  d = pngtest::decode(g, 2);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{30, 30, 30, 101, 101, 101}));
  d = pngtest::decode(g, 3);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{100, 100, 100, 0, 101, 101, 101, 255}));
  bg.alpha = 77;
  d = pngtest::decode(g, 3, 0, 0, false, &bg);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{100, 100, 100, 0, 101, 101, 101, 77}));
  bg.alpha = 255;

  // 16-bit grey with tRNS 0x1234: composed over the background, the pixel 0x1234 is transparent
  // and 0x12FF (same high byte) is not, in BGRA output as well.
  auto g16 = Png().ihdr(3, 1, 16, 0).chunk("tRNS", {0x12, 0x34}).chunk("bKGD", {0, 7})
                 .idat(pngbuild::zlib_stored({0, 0x12, 0x34, 0x13, 0x00, 0x12, 0xFF})).iend().bytes;
  d = pngtest::decode(g16, 3);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0x12, 0x12, 0x12, 0, 0x13, 0x13, 0x13, 255, 0x12, 0x12, 0x12, 255}));
  d = pngtest::decode(g16, 1);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0, 0, 0, 0x13, 0x13, 0x13, 0x12, 0x12, 0x12}));
  // The same for a 16-bit RGB image, interlaced (the per-pixel matches follow the pass expansion).
  std::vector<uint8_t> raw16;
  const uint8_t px[3][6] = {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}, {9, 9, 9, 9, 9, 9}};
  for (int pass_row : {0, 1}) {  // 3 x 1 interlaced: pass 0 holds column 0, pass 3 column 2,
    raw16.push_back(0);          // pass 5 column 1
    for (int c = 0; c < 6; ++c) raw16.push_back(px[pass_row == 0 ? 0 : 2][c]);
  }
  raw16.push_back(0);
  for (int c = 0; c < 6; ++c) raw16.push_back(px[1][c]);
  auto rgb16 = Png().ihdr(3, 1, 16, 2, 1).chunk("tRNS", {1, 2, 3, 4, 5, 6})
                   .idat(pngbuild::zlib_stored(raw16)).iend().bytes;
  d = pngtest::decode(rgb16, 3);
  ASSERT_TRUE(d.ok()) << d.last_error;
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{5, 3, 1, 0, 5, 3, 1, 255, 9, 9, 9, 255}));
  AmPngBackground bg16 = bg;
  bg16.red = bg16.green = bg16.blue = 0x4040;
  d = pngtest::decode(rgb16, 1, 0, 0, false, &bg16);  // composed: only the full 16-bit match
  ASSERT_TRUE(d.ok()) << d.last_error;
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{64, 64, 64, 1, 3, 5, 9, 9, 9}));

  // Palette with tRNS: BGRA keeps the palette alpha; RGB blends the entry with the background.
  auto pal = Png().ihdr(2, 1, 8, 3).chunk("PLTE", {255, 0, 0, 0, 0, 255}).chunk("tRNS", {0})
                 .chunk("bKGD", {1}).idat(pngbuild::zlib_stored({0, 0, 1})).iend().bytes;
  d = pngtest::decode(pal, 3);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0, 0, 255, 0, 255, 0, 0, 255}));
  d = pngtest::decode(pal, 1);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0, 0, 255, 0, 0, 255}));

  // The transparent colour of an RGB image is reported; a palette image reports zeros.
  auto rgb = Png().ihdr(1, 1, 8, 2).chunk("tRNS", {0, 1, 0, 2, 0, 3}).idat(pngbuild::zlib_stored({0, 1, 2, 3}))
                 .iend().bytes;
  HMSTREAM s = MStreamOpenFromMemoryBlock(rgb.data(), static_cast<MLong>(rgb.size()));
  AmcPngCreateParam p{s, pngtest::test_alloc, pngtest::test_free};
  MHandle h = nullptr;
  ASSERT_EQ(AMC_PNG_DecoderCreate(&h, &p), 0);
  uint16_t t[4];
  ASSERT_EQ(AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_TRANS_COLOR, t, 8), 0);
  EXPECT_EQ(t[0], 1);
  EXPECT_EQ(t[1], 2);
  EXPECT_EQ(t[2], 3);
  EXPECT_EQ(t[3], 0);
  AMC_PNG_DecoderDestroy(&h);
  MStreamClose(s);
}

// The inflater on streams built here (the comparison with zlib runs on native builds).
struct Inflater {
  AmPngInflateState st{};
  std::vector<uint8_t> window = std::vector<uint8_t>(AM_INF_WINDOW_SIZE);
  std::vector<uint8_t> out;
  Inflater() {
    st.window = window.data();
    st.wbits_limit = 15;
    Am_BitDecodeInit(&st);
  }
  int run(const std::vector<uint8_t> &z, size_t room) {
    out.assign(room + 1, 0);
    st.next_in = z.data();
    st.avail_in = static_cast<uint32_t>(z.size());
    st.next_out = out.data();
    st.avail_out = static_cast<uint32_t>(room);
    int r;
    do r = Am_Png_Inflate(&st);
    while (r == 0 && st.avail_out && st.avail_in);
    out.resize(st.total_out);
    return r;
  }
};

TEST(PngInflater, StreamsBuiltByHand) {
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = i % 300 < 200 ? uint8_t(i * 7) : uint8_t(9);
  {
    Inflater f;
    EXPECT_EQ(f.run(pngbuild::zlib_fixed(data), 6000), 1);
    EXPECT_EQ(f.out, data);
  }
  {
    Inflater f;
    EXPECT_EQ(f.run(pngbuild::zlib_stored(data, 777), 6000), 1);
    EXPECT_EQ(f.out, data);
  }
  {  // A wrong Adler-32 trailer is not checked.
    auto z = pngbuild::zlib_stored(data);
    z.back() ^= 0xFF;
    Inflater f;
    EXPECT_EQ(f.run(z, 6000), 1);
  }
  {  // A 64 KB window (first byte 0x88 with a valid check) is refused.
    auto z = pngbuild::zlib_stored(data);
    z[0] = 0x88;
    z[1] = static_cast<uint8_t>(31 - (0x88 * 256) % 31);
    Inflater f;
    EXPECT_EQ(f.run(z, 6000), -3);
    EXPECT_EQ(f.run(z, 6000), -3);  // and stays in error
  }
  {  // Stored block length whose complement does not match.
    auto z = pngbuild::zlib_stored(data);
    z[5] ^= 1;
    Inflater f;
    EXPECT_EQ(f.run(z, 6000), -3);
  }
  {  // A distance reaching before the first output byte.
    pngbuild::Bits b;
    b.out = {0x78, 0x01};
    b.put(1, 1);
    b.put(1, 2);
    pngbuild::fixed_lit(b, 'a');
    pngbuild::fixed_match(b, 5, 2);
    pngbuild::fixed_lit(b, 256);
    b.align();
    pngbuild::be32(b.out, 0);
    Inflater f;
    EXPECT_EQ(f.run(b.out, 100), -3);
  }
}

}  // namespace
