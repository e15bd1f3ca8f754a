// The PNG encoder's files read by libpng (every chunk's CRC and zlib's Adler-32 checked) to the
// same samples, and their image data inflated by zlib to the Up-filtered rows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "libpng_read.h"
#include "png_encoder_cases.h"

namespace {

using pngenc_test::Picture;

uint32_t Be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

TEST(PngEncoderAgainstLibpng, ReadsBackToTheSameSamples) {
  for (const Picture &p : pngenc_test::Pictures()) {
    SCOPED_TRACE(p.what);
    const std::vector<uint8_t> file = pngenc_test::Encode(p);
    ASSERT_FALSE(file.empty());
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(pngtest::libpng_rgba(file, w, h, rgba));
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
    size_t wrong = 0;
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i)
      for (uint32_t c = 0; c < 4; ++c)
        wrong += rgba[4 * i + c] != (c < p.channels ? p.samples[i * p.channels + c] : 255);
    EXPECT_EQ(0u, wrong);
  }
}

TEST(PngEncoderAgainstLibpng, ImageDataInflatesToTheUpFilteredRows) {
  for (const Picture &p : pngenc_test::Pictures()) {
    SCOPED_TRACE(p.what);
    const std::vector<uint8_t> f = pngenc_test::Encode(p);
    std::vector<uint8_t> z;
    for (size_t at = 8; at + 12 <= f.size();) {
      const uint32_t n = Be32(&f[at]);
      if (std::memcmp(&f[at + 4], "IDAT", 4) == 0) z.insert(z.end(), &f[at + 8], &f[at + 8 + n]);
      at += 12 + n;
    }
    const size_t row = size_t(p.width) * p.channels;
    std::vector<uint8_t> want;
    for (uint32_t y = 0; y < p.height; ++y) {
      want.push_back(2);
      for (size_t i = 0; i < row; ++i)
        want.push_back(uint8_t(p.samples[y * row + i] - (y ? p.samples[(y - 1) * row + i] : 0)));
    }
    std::vector<uint8_t> got(want.size() + 1);
    uLongf n = got.size();
    // uncompress checks the zlib header and the Adler-32 trailer.
    ASSERT_EQ(Z_OK, uncompress(got.data(), &n, z.data(), z.size()));
    got.resize(n);
    EXPECT_TRUE(got == want);
  }
}

}  // namespace
