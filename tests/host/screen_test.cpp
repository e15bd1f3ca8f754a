#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "egl_context.h"
#include "sp_screen.h"

// The GL driver keeps a few allocations of its own for the life of the process; they are not this
// library's and would fail the sanitizer build's leak check.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

namespace {

TEST(ScreenHelpers, NextPowerOfTwo) {
  const MDWord cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {64, 64}, {65, 128}, {0x80000000u, 0x80000000u},
                             {0x80000001u, 0}};
  for (const auto &c : cases) EXPECT_EQ(ccNextPOT(c[0]), c[1]) << c[0];
}

TEST(ScreenHelpers, FlipAndExpand) {
  // Height 3: rows 0 and 2 swap, row 1 stays; row padding is left alone.
  std::vector<MByte> px = {1, 1, 1, 1, 99, 2, 2, 2, 2, 99, 3, 3, 3, 3, 99};
  convertPixels(px.data(), 1, 3, 5);
  EXPECT_EQ(px, (std::vector<MByte>{3, 3, 3, 3, 99, 2, 2, 2, 2, 99, 1, 1, 1, 1, 99}));
  const MByte src[6] = {0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07};
  MByte dst[12];
  RGB565_2_RGBA8888ex(dst, src, 3, 1, 12, 6);
  EXPECT_EQ((std::vector<MByte>(dst, dst + 12)),
            (std::vector<MByte>{248, 252, 248, 255, 248, 0, 0, 255, 0, 252, 0, 255}));
}

// Before any context is current on the thread, GL calls do nothing: both calls fail and leave
// what they were handed.
TEST(ScreenHelpers, WithoutAContextNothingIsTouched) {
  ASSERT_FALSE(sp_gl_context_current());
  std::vector<MByte> bmp(8 * 4 * 4, 0x5A);
  EXPECT_EQ(-1, sp_copy_screen(0, 0, 8, 4, bmp.data(), 8, 4, 32));
  EXPECT_EQ(bmp, std::vector<MByte>(8 * 4 * 4, 0x5A));
  float scale[2] = {7, 7};
  EXPECT_EQ(-1, sp_load_texture(bmp.data(), 8, 4, 32, 1, 1, scale));
  EXPECT_EQ(scale[0], 7);
  EXPECT_EQ(scale[1], 7);
}

class Gles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(EglCreate(32, 16, &why)) << why;
    EglFill(0, 0, 32, 16, 0, 0, 255, 255);  // blue everywhere
    EglFill(0, 0, 32, 1, 255, 0, 0, 255);   // red bottom row (GL row 0)
    EglFill(0, 15, 32, 1, 0, 255, 0, 255);  // green top row
    EglFill(4, 4, 2, 2, 10, 20, 30, 40);    // a small square
  }
  void TearDown() override { EglDestroy(); }
};

TEST_F(Gles, CopyScreenTopRowFirstWithStride) {
  // 8 x 4 bitmap with 8 bytes of row padding, reading the frame buffer's top four rows.
  const MLong stride = 8 * 4 + 8;
  std::vector<MByte> bmp(stride * 4, 0);
  ASSERT_EQ(0, sp_copy_screen(0, 12, 8, 4, bmp.data(), 8, 4, stride));
  EXPECT_EQ(bmp[1], 255) << "green top row comes first";
  EXPECT_EQ(bmp[0], 0);
  EXPECT_EQ(bmp[stride * 3 + 2], 255) << "blue";
  EXPECT_EQ(bmp[stride * 3 + 32], 255) << "padding filled with 255, not pixels";

  // A rectangle larger than the bitmap is cut to it: nothing beyond the bitmap is touched.
  std::vector<MByte> small(4 * 4 * 2 + 16, 0x77);
  ASSERT_EQ(0, sp_copy_screen(0, 0, 32, 16, small.data(), 4, 2, 16));
  for (size_t i = 32; i < small.size(); ++i) EXPECT_EQ(small[i], 0x77);
  EXPECT_EQ(small[16 + 0], 255) << "bottom bitmap row is the red GL row 0";
  EXPECT_EQ(small[16 + 2], 0);

  // The square, flipped: GL rows 4-5 read as a 2 x 2 rectangle.
  std::vector<MByte> sq(16);
  ASSERT_EQ(0, sp_copy_screen(4, 4, 2, 2, sq.data(), 2, 2, 8));
  EXPECT_EQ((std::vector<MByte>(sq.begin(), sq.begin() + 4)), (std::vector<MByte>{10, 20, 30, 40}));
  EXPECT_EQ(-1, sp_copy_screen(0, 0, 4, 4, nullptr, 4, 4, 16));
  EXPECT_EQ(-1, sp_copy_screen(0, 0, 4, 4, sq.data(), 4, 4, 8));
}

TEST_F(Gles, LoadTexturePadsToPowerOfTwo) {
  // 5 x 3 RGBA picture with a padded stride: a 8 x 4 texture, scale 5/8 and 3/4.
  const MLong stride = 5 * 4 + 4;
  std::vector<MByte> pic(stride * 3, 0xEE);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      MByte *p = &pic[y * stride + x * 4];
      p[0] = MByte(x * 40), p[1] = MByte(y * 80), p[2] = 7, p[3] = 255;
    }
  const unsigned tex = EglGenTexture();
  float scale[2] = {0, 0};
  ASSERT_EQ(0, sp_load_texture(pic.data(), 5, 3, stride, 1, tex, scale));
  EXPECT_FLOAT_EQ(scale[0], 0.625f);
  EXPECT_FLOAT_EQ(scale[1], 0.75f);
  std::vector<uint8_t> got = EglReadTexture(tex, 8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t *p = &got[(y * 8 + x) * 4];
      if (x < 5 && y < 3) {
        EXPECT_EQ(p[0], x * 40) << x << "," << y;
        EXPECT_EQ(p[1], y * 80);
        EXPECT_EQ(p[3], 255);
      } else {
        EXPECT_EQ(p[3], 0) << "outside the picture the texture is transparent black";
      }
    }

  // RGB565 pictures are expanded first.
  const MByte px565[4] = {0x00, 0xF8, 0xFF, 0xFF};
  ASSERT_EQ(0, sp_load_texture(px565, 2, 1, 4, 4, tex, scale));
  got = EglReadTexture(tex, 2, 1);
  EXPECT_EQ((std::vector<uint8_t>(got.begin(), got.begin() + 8)),
            (std::vector<uint8_t>{248, 0, 0, 255, 248, 252, 248, 255}));
  EXPECT_EQ(-1, sp_load_texture(px565, 2, 1, 4, 7, tex, scale)) << "unsupported format";
  EXPECT_EQ(-1, sp_load_texture(px565, 2, 1, 3, 4, tex, scale)) << "stride shorter than a row";
}

TEST_F(Gles, HundredBySixty) {
  std::vector<MByte> pic(100 * 60 * 4, 128);
  float scale[2];
  ASSERT_EQ(0, sp_load_texture(pic.data(), 100, 60, 400, 1, EglGenTexture(), scale));
  EXPECT_FLOAT_EQ(scale[0], 0.78125f);
  EXPECT_FLOAT_EQ(scale[1], 0.9375f);
}

}  // namespace
