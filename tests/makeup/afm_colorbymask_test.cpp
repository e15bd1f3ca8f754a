// Colouring and smoothing through masks: every YUV layout against the YUYV path, the blend families'
// edge cases, colour templates and the masked smoothing.
#include <gtest/gtest.h>

#include <cmath>

#include "afm_test_util.h"

using namespace afmtest;

namespace {

// Both sizes are even, so the 2 x 2 chroma blocks tile the picture exactly.
const MLong kW = 32, kH = 24;

// YUV word of the test picture: luma per pixel, chroma per 2 x 2 block, so every layout holds it exactly.
MDWord PictureWord(MLong x, MLong y) {
  // Luma stays in 60..209, U in 100..139 and V in 140..189. For example, (3, 1) gives Y = 60 + 18
  // = 78, U = 100 + 7 = 107 and V = 140 + 3 = 143.
  const MDWord Y = 60 + (MDWord)((x * 5 + y * 3) % 150);
  const MDWord U = 100 + (MDWord)((x / 2 * 7 + y / 2 * 3) % 40);
  const MDWord V = 140 + (MDWord)((x / 2 * 3 + y / 2 * 5) % 50);
  return Y << 16 | U << 8 | V;
}

// Creates a kW x kH image in the given format, fills it with PictureWord, and releases it on
// destruction. It holds a reference to the Pool, which must therefore outlive it.
struct Image {
  Image(Pool &p, MDWord fmt) : pool(p) {
    EXPECT_EQ(afmImgCreate(pool.handle, &img, fmt, kW, kH), 0);
    for (MLong y = 0; y < kH; ++y)
      for (MLong x = 0; x < kW; ++x) afmImgSetPixel(&img, x, y, PictureWord(x, y));
  }
  ~Image() { afmImgRelease(pool.handle, &img); }
  MDWord at(MLong x, MLong y) const { return afmImgGetPixel(&img, x, y); }
  Pool &pool;
  ASVLOFFSCREEN img;
};

// A soft round mask over part of the picture, partly outside its top-left corner.
struct Mask {
  // The pitch is the width rounded up to a multiple of 4. For the rectangle {-6, -4, 26, 22}, the
  // width is 32, so the pitch is 32 and there are 26 rows.
  explicit Mask(MRECT r) : rt(r), pitch((r.right - r.left + 3) & ~3), data(pitch * (r.bottom - r.top)) {
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0, rad = (r.right - r.left) / 2.0;
    for (MLong y = r.top; y < r.bottom; ++y)
      for (MLong x = r.left; x < r.right; ++x) {
        const double d = std::hypot(x - cx, y - cy) / rad;
        // The value is 255 * (1 - d^2) inside the circle and 0 outside. At d = 0.5 this gives 191;
        // at the centre it gives 255.
        data[(y - r.top) * pitch + (x - r.left)] = (MByte)(d >= 1 ? 0 : 255 * (1 - d * d));
      }
  }
  AfmAreaMask area() { return AfmAreaMask{data.data(), pitch, rt}; }
  // Outside its rectangle the mask reads 0, matching how the blend treats uncovered pixels.
  MLong value(MLong x, MLong y) const {
    if (x < rt.left || y < rt.top || x >= rt.right || y >= rt.bottom) return 0;
    return data[(y - rt.top) * pitch + (x - rt.left)];
  }
  MRECT rt;
  MLong pitch;
  std::vector<MByte> data;
};

MDWord Rgb(MDWord yuv) { return afmYUV2RGB(yuv); }
// k = 0 reads red (bits 16..23), 1 reads green and 2 reads blue.
int Ch(MDWord w, int k) { return (int)((w >> (16 - 8 * k)) & 255); }

TEST(AfmColorByMask, EveryLayoutFollowsTheYuyvPath) {
  Pool pool;
  const MDWord colour = 0x6D80E1;  // red 0xE1, green 0x80, blue 0x6D
  // For every mode, a YUYV reference is painted first, and every other layout must match it within
  // a tolerance.
  for (MLong mode : {16, 32, 48, 64, 0, 5}) {
    Mask mask({-6, -4, 26, 22});
    AfmAreaMask am = mask.area();
    Image ref(pool, AFM_IFMT_YUYV);
    afmImgColorByMask(&ref.img, &am, colour, 200, mode);
    struct Case {
      MDWord fmt;
      // Layouts with full horizontal chroma must match exactly. 4:2:0 and 4:4:4 layouts get luma
      // and RGB slack.
      int lumaTol, rgbTol;
    } cases[] = {{AFM_IFMT_Y1VY0U, 0, 0},  {AFM_IFMT_YUV422P, 0, 0},  {AFM_IFMT_YUV422LP, 0, 0},
                 {AFM_IFMT_YUV420P, 6, 24}, {AFM_IFMT_YUV420LP, 6, 24}, {AFM_IFMT_YUV444P, 8, 24},
                 {AFM_IFMT_YUV, 8, 24}};
    for (auto c : cases) {
      Image im(pool, c.fmt);
      afmImgColorByMask(&im.img, &am, colour, 200, mode);
      // Extra slack (12 luma, 24 RGB) applies to modes 0 and 5 on any layout but Y1VY0U, and to
      // modes 32 and 64 on non-planar layouts other than Y1VY0U.
      const bool packedTone = (mode == 0 || mode == 5) && c.fmt != AFM_IFMT_Y1VY0U;
      const bool pairRgbOnlyYuyv = (mode == 32 || mode == 64) && AFM_FMT_PLANAR(c.fmt) == 0 &&
                                   c.fmt != AFM_IFMT_Y1VY0U;
      const int lt = c.lumaTol + (packedTone || pairRgbOnlyYuyv ? 12 : 0);
      const int rt = c.rgbTol + (packedTone || pairRgbOnlyYuyv ? 24 : 0);
      // A two-pixel border is left out of the comparison.
      for (MLong y = 2; y < kH - 2; ++y)
        for (MLong x = 2; x < kW - 2; ++x) {
          ASSERT_NEAR((int)(im.at(x, y) >> 16), (int)(ref.at(x, y) >> 16), lt)
              << std::hex << c.fmt << std::dec << " mode " << mode << " at " << x << "," << y;
          const MDWord a = Rgb(im.at(x, y)), b = Rgb(ref.at(x, y));
          for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(Ch(a, k), Ch(b, k), rt) << std::hex << c.fmt << std::dec << " mode " << mode;
        }
    }
  }
}

TEST(AfmColorByMask, MultiplyMovesTowardTheColourOnlyUnderTheMask) {
  Pool pool;
  Mask mask({4, 4, 20, 20});
  AfmAreaMask am = mask.area();
  Image im(pool, AFM_IFMT_YUYV);
  afmImgColorByMask(&im.img, &am, 0x3030E0, 256, 16);  // strong red
  int moved = 0;
  for (MLong y = 0; y < kH; ++y)
    for (MLong x = 0; x < kW; ++x) {
      // A pixel may change when either pixel of its pair is under the mask (value > 1), since the
      // pair shares chroma. Pairs that are wholly unmasked must stay bit-identical.
      const bool pairMasked = mask.value(x & ~1, y) > 1 || mask.value((x & ~1) + 1, y) > 1;
      if (!pairMasked) {
        ASSERT_EQ(im.at(x, y), PictureWord(x, y)) << x << "," << y;
        continue;
      }
      const MDWord before = Rgb(PictureWord(x, y)), after = Rgb(im.at(x, y));
      // Multiplying by a red colour darkens green and blue much more than red.
      if (mask.value(x, y) > 128) {
        EXPECT_LT(Ch(after, 1), Ch(before, 1) - 20);
        EXPECT_GE(Ch(after, 0) - Ch(after, 1), Ch(before, 0) - Ch(before, 1));
        ++moved;
      }
    }
  EXPECT_GT(moved, 20);
}

TEST(AfmColorByMask, BlendEdgeCases) {
  Pool pool;
  // Mask 0 everywhere: unchanged on the pair path and on the per-pixel path.
  MRECT r = {0, 0, kW, kH};
  std::vector<MByte> zero(kW * kH, 0);
  // The pitch equals kW, and the rectangle covers the whole picture.
  AfmAreaMask am = {zero.data(), kW, r};
  for (MDWord fmt : {AFM_IFMT_YUYV, AFM_IFMT_YUV}) {
    Image im(pool, fmt);
    afmImgColorByMask(&im.img, &am, 0x2040C0, 256, 16);
    for (MLong y = 0; y < kH; ++y)
      for (MLong x = 0; x < kW; ++x) ASSERT_EQ(im.at(x, y), PictureWord(x, y));
  }
  // Mode 64 with white under a full mask adds 254 to each RGB channel, saturating.
  std::vector<MByte> full(kW * kH, 255);
  AfmAreaMask fm = {full.data(), kW, r};
  Pool p2;
  ASVLOFFSCREEN bgr;
  ASSERT_EQ(afmImgCreate(p2.handle, &bgr, AFM_IFMT_BGR, kW, kH), 0);
  // Every byte is set to 1, and adding 254 saturates at 255. The next run starts from 0 and lands
  // on 254, which shows the amount added.
  afmImgSet(&bgr, 1);
  afmImgColorByMask(&bgr, &fm, 0xFFFFFF, 256, 64);
  EXPECT_EQ(afmImgGetPixel(&bgr, 3, 3), 0xFFFFFFu);
  afmImgSet(&bgr, 0);
  afmImgColorByMask(&bgr, &fm, 0xFFFFFF, 256, 64);
  EXPECT_EQ(afmImgGetPixel(&bgr, 3, 3), 0xFEFEFEu);
  // Other families are left alone.
  ASVLOFFSCREEN g;
  // A grey image is neither a YUV nor an RGB family, so colouring leaves its value of 77 as it
  // was.
  ASSERT_EQ(afmImgCreate(p2.handle, &g, AFM_IFMT_GRAY1, kW, kH), 0);
  afmImgSet(&g, 77);
  afmImgColorByMask(&g, &fm, 0, 256, 16);
  EXPECT_EQ(afmImgGetPixel(&g, 5, 5) >> 16, 77u);
  afmImgRelease(p2.handle, &g);
  afmImgRelease(p2.handle, &bgr);
}

TEST(AfmColorByMask, ToneBlendKeepsLumaAtTheMean) {
  Pool pool;
  ASVLOFFSCREEN im;
  ASSERT_EQ(afmImgCreate(pool.handle, &im, AFM_IFMT_YUYV, 8, 4), 0);
  // A uniform picture: luma 100 and neutral chroma.
  for (MLong y = 0; y < 4; ++y)
    for (MLong x = 0; x < 8; ++x) afmImgSetPixel(&im, x, y, 100u << 16 | 128u << 8 | 128u);
  // A colour whose luma is 100: only chroma moves.
  MDWord colour = 0;
  // Searches BGR colours with green 60 and red above 150 for one whose luma is 100. The outer
  // condition stops after the first match.
  for (MDWord r = 0; r < 256 && !colour; ++r)
    for (MDWord b = 0; b < 256; ++b) {
      const MDWord bgr = b << 16 | 60u << 8 | r;
      if (((afmBGR2YUV(bgr) >> 16) & 255) == 100 && r > 150) {
        colour = bgr;
        break;
      }
    }
  ASSERT_NE(colour, 0u);
  std::vector<MByte> full(8 * 4, 255);
  AfmAreaMask fm = {full.data(), 8, {0, 0, 8, 4}};
  afmImgColorByMask(&im, &fm, colour, 128, 5);
  const MDWord p = afmImgGetPixel(&im, 2, 1);
  // Both the picture and the colour have luma 100, so the luma must stay exactly at 100.
  EXPECT_EQ(p >> 16, 100u);
  EXPECT_GT(p & 255, 128u);  // V moves toward the red colour
  afmImgRelease(pool.handle, &im);
}

TEST(AfmColorByMask, ColourTemplates) {
  Pool pool;
  Image im(pool, AFM_IFMT_YUYV);
  ASVLOFFSCREEN t;
  ASSERT_EQ(afmImgCreate(pool.handle, &t, AFM_IFMT_BGR, 10, 8), 0);
  // A white template changes nothing in mode 16: every pixel must equal PictureWord afterwards.
  afmImgSet(&t, 255);
  afmImgColorByMaskEx(&im.img, &t, 4, 6, 256, 0, 16);
  for (MLong y = 0; y < kH; ++y)
    for (MLong x = 0; x < kW; ++x) ASSERT_EQ(im.at(x, y), PictureWord(x, y));
  // A red patch in the template colours only its own pairs.
  for (MLong y = 2; y < 4; ++y)
    for (MLong x = 2; x < 6; ++x) {
      // BGR takes 3 bytes per pixel: blue 40, green 40, red 230.
      MByte *p = t.ppu8Plane[0] + y * t.pi32Pitch[0] + 3 * x;
      p[0] = 40, p[1] = 40, p[2] = 230;
    }
  afmImgColorByMaskEx(&im.img, &t, 4, 6, 256, 0, 16);
  // The template sits at (4, 6), so the patch at template x 2..5, y 2..3 covers picture x 6..9, y
  // 8..9. (7, 8) is inside it, (11, 8) lies to its right and (7, 11) lies below it.
  EXPECT_NE(im.at(7, 8), PictureWord(7, 8));
  EXPECT_LT(Ch(Rgb(im.at(7, 8)), 1), Ch(Rgb(PictureWord(7, 8)), 1));
  EXPECT_EQ(im.at(11, 8), PictureWord(11, 8));
  EXPECT_EQ(im.at(7, 11), PictureWord(7, 11));
  afmImgRelease(pool.handle, &t);
  // A grey template is a mask for the colour.
  ASVLOFFSCREEN g;
  // An 8 x 8 grey template placed at (10, 10) covers picture x and y 10..17. At 0 it leaves (12,
  // 12) alone; at 255 it applies the colour.
  ASSERT_EQ(afmImgCreate(pool.handle, &g, AFM_IFMT_GRAY1, 8, 8), 0);
  afmImgSet(&g, 0);
  Image im2(pool, AFM_IFMT_YUYV);
  afmImgColorByMaskEx(&im2.img, &g, 10, 10, 256, 0x3030E0, 16);
  EXPECT_EQ(im2.at(12, 12), PictureWord(12, 12));
  afmImgSet(&g, 255);
  afmImgColorByMaskEx(&im2.img, &g, 10, 10, 256, 0x3030E0, 16);
  EXPECT_NE(im2.at(12, 12), PictureWord(12, 12));
  afmImgRelease(pool.handle, &g);
}

TEST(AfmColorByMask, MaskedSmoothing) {
  Pool pool;
  Image im(pool, AFM_IFMT_YUYV);
  std::vector<MByte> full(16 * 10, 255);
  // The mask is 16 wide with pitch 16, covering x 8..23 and y 6..15 of the picture.
  AfmAreaMask m = {full.data(), 16, {8, 6, 24, 16}};
  // With the third argument 0, the call succeeds and leaves every pixel unchanged.
  EXPECT_EQ(afmImgSmoothByMask(pool.handle, &im.img, &m, 0, 256), 0);
  for (MLong y = 0; y < kH; ++y)
    for (MLong x = 0; x < kW; ++x) ASSERT_EQ(im.at(x, y), PictureWord(x, y));
  // A rectangle starting at x = -1 reaches past the picture and is refused with AFM_ERR_OUTSIDE.
  AfmAreaMask out = {full.data(), 16, {-1, 6, 15, 16}};
  EXPECT_EQ(afmImgSmoothByMask(pool.handle, &im.img, &out, 2, 256), AFM_ERR_OUTSIDE);
  ASSERT_EQ(afmImgSmoothByMask(pool.handle, &im.img, &m, 2, 256), 0);
  double before = 0, after = 0;
  // The sum of horizontal luma steps inside the mask must fall by more than 20%. The points at (3,
  // 3) and (25, 20), outside the mask, must stay as they were.
  for (MLong y = 7; y < 15; ++y)
    for (MLong x = 9; x < 23; ++x) {
      before += std::abs((int)(PictureWord(x + 1, y) >> 16) - (int)(PictureWord(x, y) >> 16));
      after += std::abs((int)(im.at(x + 1, y) >> 16) - (int)(im.at(x, y) >> 16));
    }
  EXPECT_LT(after, before * 0.8);
  EXPECT_EQ(im.at(3, 3), PictureWord(3, 3));
  EXPECT_EQ(im.at(25, 20), PictureWord(25, 20));
}

}  // namespace
