// The PNG encoder: every picture of the table read back by the library's own decoder to the
// same samples, the chunk structure and its CRCs, and the calls it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "png_encoder_cases.h"
#include "png_util.h"
#include "pngdec_int.h"

namespace {

using pngenc_test::Picture;

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Adler-32 as zlib defines it, a byte at a time: A is 1 plus the bytes, B the sum of every A met,
// both modulo 65521.
uint32_t Adler32ByDefinition(uint32_t adler, const uint8_t *p, size_t n) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  for (size_t i = 0; i < n; ++i) a = (a + p[i]) % 65521, b = (b + a) % 65521;
  return b << 16 | a;
}

TEST(PngEncoder, Adler32IsZlibs) {
  // Lengths about the runs of 5552 bytes and the 16-byte steps, from starts off any alignment,
  // over bytes all 255 (the largest sums the runs are bounded by), all 0 and random; whole and
  // cut into pieces at odd places, as the encoder's blocks cut the stream.
  std::vector<uint8_t> ones(3 * 5552 + 64, 255), zeros(ones.size(), 0), noise(ones.size());
  uint32_t r = 12345;
  for (uint8_t &v : noise) r = r * 1103515245u + 12345u, v = uint8_t(r >> 23);
  const size_t lengths[] = {0, 1, 15, 16, 17, 31, 33, 5551, 5552, 5553, 5552 + 16, 2 * 5552 - 1, 3 * 5552 + 7};
  for (const std::vector<uint8_t> *bytes : {&ones, &zeros, &noise})
    for (size_t start : {0, 1, 7, 13})
      for (size_t n : lengths) {
        SCOPED_TRACE(std::to_string(n) + " bytes from " + std::to_string(start));
        const uint8_t *p = bytes->data() + start;
        ASSERT_LE(start + n, bytes->size());
        const uint32_t want = Adler32ByDefinition(1, p, n);
        EXPECT_EQ(want, Am_Png_Adler32(1, p, n));
        // In pieces, each call going on from the value the one before gave.
        uint32_t chained = 1;
        for (size_t at = 0, piece = 1; at < n; at += piece, piece = piece * 3 + 5)
          chained = Am_Png_Adler32(chained, p + at, std::min(piece, n - at));
        EXPECT_EQ(want, chained);
        // From a value whose sums are near the modulus.
        EXPECT_EQ(Adler32ByDefinition(0xFFF0FFF0u, p, n), Am_Png_Adler32(0xFFF0FFF0u, p, n));
      }
}

TEST(PngEncoder, ReadsBackToTheSameSamples) {
  for (const Picture &p : pngenc_test::Pictures()) {
    SCOPED_TRACE(p.what);
    const std::vector<uint8_t> file = pngenc_test::Encode(p);
    ASSERT_FALSE(file.empty());
    // B, G, R, A from the decoder, transparency kept.
    const pngtest::Decoded d = pngtest::decode(file, AMC_PNG_OUT_BGRA32, 0, 0, true);
    ASSERT_TRUE(d.ok()) << "error " << d.last_error;
    ASSERT_EQ(p.width, d.width);
    ASSERT_EQ(p.height, d.height);
    size_t wrong = 0;
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
      const uint8_t *s = &p.samples[i * p.channels], *o = &d.pixels[i * 4];
      const uint8_t alpha = p.channels == 4 ? s[3] : 255;
      wrong += o[0] != s[2] || o[1] != s[1] || o[2] != s[0] || o[3] != alpha;
    }
    EXPECT_EQ(0u, wrong);
  }
}

TEST(PngEncoder, ChunksAreWellFormed) {
  for (const Picture &p : pngenc_test::Pictures()) {
    SCOPED_TRACE(p.what);
    const std::vector<uint8_t> f = pngenc_test::Encode(p);
    ASSERT_GE(f.size(), 8u + 25 + 12 + 12);
    const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    EXPECT_EQ(0, std::memcmp(f.data(), sig, 8));
    // IHDR with the size, 8 bits, RGB or RGBA; then IDAT chunks of at most 64 KiB; IEND last.
    std::vector<std::string> types;
    size_t at = 8;
    while (at + 12 <= f.size()) {
      const uint32_t n = Be32(&f[at]);
      ASSERT_LE(at + 12 + n, f.size());
      types.emplace_back(reinterpret_cast<const char *>(&f[at + 4]), 4);
      EXPECT_EQ(Be32(&f[at + 8 + n]), Am_Png_Crc32(0, &f[at + 4], n + 4)) << types.back();
      if (types.back() == "IDAT") {
        EXPECT_LE(n, 65536u);
      }
      at += 12 + n;
    }
    EXPECT_EQ(f.size(), at);
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ("IHDR", types.front());
    EXPECT_EQ("IEND", types.back());
    for (size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ("IDAT", types[i]);
    EXPECT_EQ(p.width, Be32(&f[16]));
    EXPECT_EQ(p.height, Be32(&f[20]));
    EXPECT_EQ(8, f[24]);
    EXPECT_EQ(p.channels == 3 ? 2 : 6, f[25]);
  }
}

// The filter and the code keep a photograph-like picture well below its raw size.
TEST(PngEncoder, SmoothPicturesShrink) {
  const Picture p = pngenc_test::Pictures()[3];
  ASSERT_EQ("a smooth gradient", p.what);
  EXPECT_LT(pngenc_test::Encode(p).size(), p.samples.size() / 3);
}

int Refuse(void *, const uint8_t *, size_t) { return 1; }

struct LimitedWriter {
  size_t left;
};
int WriteSome(void *user, const uint8_t *, size_t n) {
  auto *w = static_cast<LimitedWriter *>(user);
  if (n > w->left) return 1;
  w->left -= n;
  return 0;
}

TEST(PngEncoder, RefusesWhatItCannotWrite) {
  std::vector<uint8_t> sink;
  AmPngEncoder *e = reinterpret_cast<AmPngEncoder *>(&sink);
  struct Case {
    const char *what;
    uint32_t w, h, ch;
    AmPngEncWriteFn write;
    int result;
  } cases[] = {
      {"no width", 0, 5, 3, pngenc_test::Append, AM_PNGENC_E_ARGUMENT},
      {"no height", 5, 0, 3, pngenc_test::Append, AM_PNGENC_E_ARGUMENT},
      {"grey", 5, 5, 1, pngenc_test::Append, AM_PNGENC_E_ARGUMENT},
      {"five samples a pixel", 5, 5, 5, pngenc_test::Append, AM_PNGENC_E_ARGUMENT},
      {"a width beyond the format's", 0x80000000u, 1, 3, pngenc_test::Append, AM_PNGENC_E_ARGUMENT},
      {"a row beyond 2 GiB", 0x7FFFFFFFu / 3, 1, 4, pngenc_test::Append, AM_PNGENC_E_ARGUMENT},
      {"no write function", 5, 5, 3, nullptr, AM_PNGENC_E_ARGUMENT},
      {"a write function that refuses the header", 5, 5, 3, Refuse, AM_PNGENC_E_WRITE},
  };
  for (const Case &c : cases) {
    e = reinterpret_cast<AmPngEncoder *>(&sink);
    EXPECT_EQ(c.result, Am_Png_Enc_Create(c.w, c.h, c.ch, c.write, &sink, &e)) << c.what;
    EXPECT_EQ(nullptr, e) << c.what;
  }
  EXPECT_EQ(AM_PNGENC_E_ARGUMENT, Am_Png_Enc_Create(1, 1, 3, pngenc_test::Append, &sink, nullptr));

  // Rows: not one more than the height, and the file not ended before the last.
  const uint8_t row[12] = {};
  ASSERT_EQ(AM_PNGENC_OK, Am_Png_Enc_Create(4, 2, 3, pngenc_test::Append, &sink, &e));
  EXPECT_EQ(AM_PNGENC_E_ARGUMENT, Am_Png_Enc_Row(e, nullptr));
  EXPECT_EQ(AM_PNGENC_OK, Am_Png_Enc_Row(e, row));
  EXPECT_EQ(AM_PNGENC_E_ROWS, Am_Png_Enc_Finish(e));
  EXPECT_EQ(AM_PNGENC_OK, Am_Png_Enc_Row(e, row));
  EXPECT_EQ(AM_PNGENC_E_ROWS, Am_Png_Enc_Row(e, row));
  EXPECT_EQ(AM_PNGENC_OK, Am_Png_Enc_Finish(e));
  Am_Png_Enc_Release(e);
  Am_Png_Enc_Release(nullptr);

  // A write that fails midway (after the header) fails the rows or the end, and every call after.
  const Picture big = pngenc_test::Pictures()[5];
  LimitedWriter limited{20000};
  ASSERT_EQ(AM_PNGENC_OK, Am_Png_Enc_Create(big.width, big.height, big.channels, WriteSome, &limited, &e));
  int r = AM_PNGENC_OK;
  for (uint32_t y = 0; y < big.height && r == AM_PNGENC_OK; ++y)
    r = Am_Png_Enc_Row(e, big.samples.data() + size_t(y) * big.width * big.channels);
  if (r == AM_PNGENC_OK) r = Am_Png_Enc_Finish(e);
  EXPECT_EQ(AM_PNGENC_E_WRITE, r);
  EXPECT_EQ(AM_PNGENC_E_WRITE, Am_Png_Enc_Finish(e));
  Am_Png_Enc_Release(e);
}

}  // namespace
