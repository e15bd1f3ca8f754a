// Every PngSuite image decodes bit-exact against libpng (8-bit RGBA, 16-bit samples cut to their
// high byte, transparency expanded to alpha); every corrupt one is refused.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <filesystem>

#include "libpng_read.h"
#include "png_util.h"

namespace fs = std::filesystem;

namespace {

using pngtest::libpng_rgba;

// Searched in this order; a directory that is not installed is skipped, so the suite can come from
// either location or from both.
const char *kSuiteDirs[] = {
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite",
    "/usr/share/go-1.19/src/image/png/testdata/pngsuite",
};

// Collects every regular .png file below each suite directory, recursively, then sorts the paths
// so both tests visit files in a fixed order and a failure names the same file on every run; a
// file present in both directories is listed twice.
std::vector<fs::path> suite_files() {
  std::vector<fs::path> v;
  for (const char *d : kSuiteDirs) {
    if (!fs::exists(d)) continue;
    for (const auto &e : fs::recursive_directory_iterator(d))
      if (e.is_regular_file() && e.path().extension() == ".png") v.push_back(e.path());
  }
  std::sort(v.begin(), v.end());
  return v;
}


TEST(PngSuiteAgainstLibpng, ValidImagesDecodeBitExact) {
  auto files = suite_files();
  // More than 150 files means at least one suite copy was found; without it the test stops here
  // instead of passing with nothing compared.
  ASSERT_GT(files.size(), 150u) << "PngSuite not installed (libsixel-examples, golang-1.19-src)";
  int compared = 0;
  for (const auto &f : files) {
    std::string name = f.filename().string();
    // Names starting with 'x' are the deliberately corrupt images, which the next test covers.
    if (name[0] == 'x') continue;
    SCOPED_TRACE(f.string());
    auto file = pngtest::read_file(f.string());
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> ref;
    // libpng's buffer is RGBA while the decoder was asked for BGRA, so the comparison below
    // crosses bytes 0 and 2 and matches bytes 1 and 3 directly.
    ASSERT_TRUE(libpng_rgba(file, w, h, ref));
    auto d = pngtest::decode(file, AMC_PNG_OUT_BGRA32);
    ASSERT_EQ(d.create, 0) << "last error " << d.last_error;
    ASSERT_EQ(d.rows, 0) << "last error " << d.last_error;
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    // Counts every mismatching pixel but keeps only the first index, which the message splits into
    // x = first % w and y = first / w; for w 32 and first 70 that prints 6,2.
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      const uint8_t *o = &d.pixels[i * 4], *r = &ref[i * 4];
      if (o[0] != r[2] || o[1] != r[1] || o[2] != r[0] || o[3] != r[3]) {
        if (!bad) first = i;
        ++bad;
      }
    }
    EXPECT_EQ(bad, 0u) << "first differing pixel " << first % w << "," << first / w << " ours BGRA "
                       << int(d.pixels[first * 4]) << " " << int(d.pixels[first * 4 + 1]) << " "
                       << int(d.pixels[first * 4 + 2]) << " " << int(d.pixels[first * 4 + 3]) << " libpng RGBA "
                       << int(ref[first * 4]) << " " << int(ref[first * 4 + 1]) << " " << int(ref[first * 4 + 2])
                       << " " << int(ref[first * 4 + 3]);
    ++compared;
  }
  EXPECT_GT(compared, 150);
}

TEST(PngSuiteAgainstLibpng, CorruptImagesAreRefusedWithTheirReason) {
  // Expected last_error per corrupt file; a corrupt file not listed here only has to fail to
  // decode.
  const std::pair<const char *, uint32_t> kExpected[] = {
      {"xc1n0g08.png", 128}, {"xc9n2c08.png", 128}, {"xd0n2c08.png", 128}, {"xd3n2c08.png", 128},
      {"xd9n2c08.png", 128},                        // header field out of range
      {"xcrn0g04.png", 1},   {"xlfn0g04.png", 1},   {"xs1n0g01.png", 1},   {"xs2n0g01.png", 1},
      {"xs4n0g01.png", 1},   {"xs7n0g01.png", 1},   // signature
      {"xdtn0g01.png", 129},                        // no image data before IEND
      {"xhdn0g08.png", 133}, {"xcsn0g01.png", 133}, // CRC of IHDR, of IDAT
  };
  int seen = 0;
  for (const auto &f : suite_files()) {
    std::string name = f.filename().string();
    if (name[0] != 'x') continue;
    SCOPED_TRACE(f.string());
    auto d = pngtest::decode(pngtest::read_file(f.string()), AMC_PNG_OUT_BGRA32);
    EXPECT_FALSE(d.ok());
    for (const auto &[n, code] : kExpected)
      if (name == n) {
        EXPECT_EQ(d.last_error, code);
      }
    ++seen;
  }
  // seen counts every 'x' file, listed or not, and 14 is the number of entries in kExpected, so
  // fewer corrupt files than expected codes fails.
  EXPECT_GE(seen, 14);
}

}  // namespace
