// Fixed-point math and colour conversion of the makeup toolkit against plain references.
#include <gtest/gtest.h>

#include <cmath>

#include "afm_test_util.h"

using namespace afmtest;

namespace {

// Pi in single precision, so the angles built from it carry the same rounding as the float
// arguments the functions under test receive.
const float kPi = 3.1415927f;

// Each case pairs n with floor(sqrt(n)); 0xFFFFFFFF and 65536 * 65535 = 4294901760 both give
// 65535, because 65536 squared already needs 33 bits.
TEST(AfmMath, IntegerSquareRootIsFloorOfRoot) {
  struct Case {
    MDWord n, r;
  } cases[] = {{0, 0}, {1, 1}, {15, 3}, {16, 4}, {17, 4}, {0xFFFFFFFFu, 65535}, {65536u * 65535u, 65535}};
  for (auto c : cases) EXPECT_EQ(afmLSQRT(c.n), c.r) << c.n;
  // A fixed seed keeps the random sweep reproducible, so a failing n can be rerun.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const MDWord n = rng();
    const MDWord r = afmLSQRT(n);
    // The squares are widened to 64 bits because (r + 1) * (r + 1) for r = 65535 is 2^32, which
    // would wrap to 0 in an MDWord.
    EXPECT_LE((uint64_t)r * r, n);
    EXPECT_GT((uint64_t)(r + 1) * (r + 1), n);
  }
}

TEST(AfmMath, FloatSquareRootIsAccurate) {
  // The tolerance is relative: 1e-5 of the true root, so large and tiny inputs are held to the
  // same number of significant digits.
  for (float x : {0.25f, 1.0f, 2.0f, 3.0f, 100.0f, 12345.678f, 1.0e-4f, 1.0e7f})
    EXPECT_NEAR(afmFSQRT(x), std::sqrt(x), std::sqrt(x) * 1e-5f) << x;
  // Zero gets an absolute bound, since a relative tolerance of zero would demand an exact result.
  EXPECT_LT(afmFSQRT(0.0f), 1e-9f);
}

// The sine table holds 1024 * sin at quarter-degree steps, so its 361 entries span 0 to 90
// degrees; index 120 is 30 degrees, where the exact product is 512 but the entry is 511.
TEST(AfmMath, TablesHoldFlooredQuarterDegrees) {
  EXPECT_EQ(g_wSin1024[0], 0);
  EXPECT_EQ(g_wSin1024[120], 511);
  EXPECT_EQ(g_wSin1024[360], 1024);
  EXPECT_EQ(g_wCOS1024[0], 1024);
  EXPECT_EQ(g_wCOS1024[360], 0);
  for (int i = 0; i <= 360; ++i) {
    EXPECT_NEAR(g_wSin1024[i], 1024 * std::sin(i * 0.25 * M_PI / 180), 1.0);
    if (i > 0) {
      // The cosine table is only required to be non-increasing over the quarter turn.
      EXPECT_LE(g_wCOS1024[i], g_wCOS1024[i - 1]);
    }
  }
  // Entry i of the division table is 2^25 / i in integer division, with 0 in place of a division
  // by zero; entry 255 is 33554432 / 255 = 131586.
  EXPECT_EQ(g_pi32DivTable[0], 0);
  EXPECT_EQ(g_pi32DivTable[1], 1 << 25);
  EXPECT_EQ(g_pi32DivTable[255], (1 << 25) / 255);
}

TEST(AfmMath, SineAndCosineFromTables) {
  EXPECT_EQ(afmFSIN(kPi / 2), 1.0f);
  EXPECT_EQ(afmFSIN(3 * kPi / 2), -1.0f);
  EXPECT_EQ(afmFSIN(kPi), 0.0f);
  EXPECT_EQ(afmFSIN(2 * kPi), 0.0f);
  EXPECT_EQ(afmFSIN(-kPi / 2), -1.0f);  // wrapped to 270 degrees
  // Thirty degrees returns entry 120 divided by 1024 unchanged, which shows no interpolation
  // between table entries.
  EXPECT_EQ(afmFSIN(30.0f * kPi / 180.0f), 511.0f / 1024.0f);
  EXPECT_NEAR(afmFCOS(-kPi), 1.0f, 1e-3f);
  EXPECT_EQ(afmFSIN(INFINITY), 0.0f);  // returns instead of wrapping forever
  // NaN, like infinity, yields 0.
  EXPECT_EQ(afmFSIN(NAN), 0.0f);
  // Steps of 7 degrees over two full turns each way exercise the wrapping of negative and large
  // angles.
  for (int d = -720; d <= 720; d += 7) {
    const float x = d * kPi / 180.0f;
    EXPECT_NEAR(afmFSIN(x), std::sin(x), 4e-3) << d;
  }
  // Cosine is held to 0.06, fifteen times the sine bound, and is only swept over non-negative
  // angles.
  for (int d = 0; d < 720; d += 7) {
    const float x = d * kPi / 180.0f;
    EXPECT_NEAR(afmFCOS(x), std::cos(x), 0.06) << d;
  }
}

TEST(AfmMath, InverseCosineAndTangent) {
  // acos(0) returns 89.75 degrees, one quarter-degree step short of 90, so the result lands on a
  // table step rather than the exact angle.
  EXPECT_EQ(afmFACOS(1.0f), 0.0f);
  EXPECT_NEAR(afmFACOS(-1.0f), kPi, 1e-6);
  EXPECT_NEAR(afmFACOS(0.0f), 89.75f * kPi / 180.0f, 1e-6);
  // A tolerance of 0.035 rad is about two degrees.
  for (float x = -1.0f; x <= 1.0f; x += 0.01f) EXPECT_NEAR(afmFACOS(x), std::acos(x), 0.035) << x;
  for (float x = -20.0f; x <= 20.0f; x += 0.37f) EXPECT_NEAR(afmFATAN(x), std::atan(x), 0.05) << x;  // the cosine table is coarse near 0
}

TEST(AfmMath, RandomAdvancesThreeSteps) {
  MDWord s = 0;
  // The generator is the linear congruence s' = 1103515245 * s + 12345; from a state of 0 the
  // first step gives 12345.
  const MDWord s1 = 12345u, s2 = 1103515245u * s1 + 12345u, s3 = 1103515245u * s2 + 12345u;
  const MLong r = afmRANDOM(&s);
  EXPECT_EQ(s, s3);
  // The result packs 11 bits of the first state into bits 20 to 30 and 10 bits each of the second
  // and third into bits 10 to 19 and 0 to 9, all read from bit 16 upward, so bit 31 stays clear
  // and r is non-negative.
  EXPECT_EQ((MDWord)r, (((s1 >> 16) & 0x7FF) << 20) | (((s2 >> 16) & 0x3FF) << 10) | ((s3 >> 16) & 0x3FF));
  EXPECT_GE(r, 0);
}

TEST(AfmMath, RowCopyHonoursPitchesAndSkipsSelf) {
  // The destination rows are wider than the source rows and prefilled with 0xEE, so any write
  // beyond the copied width shows up.
  std::vector<MByte> src(4 * 3), dst(6 * 3, 0xEE);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (MByte)i;
  // Three bytes per row over three rows are copied between pitches 6 and 4; the loop then checks
  // that column 3 of each destination row still holds the fill.
  afmJImgMemCpy(dst.data(), 6, src.data(), 4, 3, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(dst[y * 6 + x], src[y * 4 + x]);
    EXPECT_EQ(dst[y * 6 + 3], 0xEE);
  }
  afmJImgMemCpy(src.data(), 4, src.data(), 4, 4, 3);  // same address: nothing
  EXPECT_EQ(src[5], 5);
}

// ---- Colour conversion -------------------------------------------------------------------------

TEST(AfmColor, PixelConversions) {
  // Pixels are packed as Y << 16 | U << 8 | V and R << 16 | G << 8 | B; mid grey with neutral
  // chroma maps to the same bytes.
  EXPECT_EQ(afmYUV2RGB(0x808080), 0x808080u);
  // Full luma with the V byte at 255 drives red past 255, and the red byte is clamped to 255.
  EXPECT_EQ((afmYUV2RGB(0xFF80FF) >> 16) & 255, 255u);
  EXPECT_EQ(afmRGB2YUV(0xFFFFFF), 0xFF8080u);
  EXPECT_EQ(afmRGB2YUV(0x000000), 0x008080u);
  std::mt19937 rng(3);
  for (int i = 0; i < 5000; ++i) {
    const MDWord r = rng() & 255, g = rng() & 255, b = rng() & 255;
    // bgr swaps the R and B bytes, so the BGR converter must agree exactly with the RGB one.
    const MDWord rgb = r << 16 | g << 8 | b, bgr = b << 16 | g << 8 | r;
    EXPECT_EQ(afmBGR2YUV(bgr), afmRGB2YUV(rgb));
    EXPECT_EQ((MLong)(afmRGB2YUV(rgb) >> 16), afmRGB2Y(r, g, b));
    // Round trip within the precision of 8-bit chroma.
    const MDWord back = afmYUV2RGB(afmRGB2YUV(rgb));
    EXPECT_NEAR((int)((back >> 16) & 255), (int)r, 2);
    EXPECT_NEAR((int)((back >> 8) & 255), (int)g, 2);
    EXPECT_NEAR((int)(back & 255), (int)b, 2);
    // Reference in double precision.
    const double Y = 0.299 * r + 0.587 * g + 0.114 * b;
    EXPECT_NEAR((double)((afmRGB2YUV(rgb) >> 16) & 255), Y, 0.51);
    EXPECT_NEAR((double)((afmRGB2YUV(rgb) >> 8) & 255), std::clamp((b - Y) / 1.772 + 128, 0.0, 255.0), 1.0);
  }
}

// Decodes a whole image made by each BGR -> layout converter and compares it with the YUYV path.
TEST(AfmColor, EveryLayoutRoundTripsLikeTheYuyvPath) {
  // Width and height are even, so the 4:2:2 and 4:2:0 layouts halve the chroma without a leftover
  // column or row.
  const MLong w = 24, h = 10;
  Bgr src = SmoothPicture(w, h);
  Bgr viaYuyv(w, h), out(w, h);
  std::vector<MByte> yuyv(2 * w * h);
  afmBGRIMG2YUYV(src.data.data(), src.pitch, yuyv.data(), 2 * w, w, h);
  afmYUYVIMG2BGR(yuyv.data(), 2 * w, viaYuyv.data.data(), viaYuyv.pitch, w, h);
  // The YUYV round trip is the baseline every other layout is compared with; it stays within 8 of
  // the source.
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(viaYuyv.px(x, y)[c], src.px(x, y)[c], 8);

  using Packed = void (*)(const MByte *, MLong, MByte *, MLong, MLong, MLong);
  // Each pair writes one packed 4:2:2 byte order and reads it back; the output must match the YUYV
  // path byte for byte, so these layouts differ only in where the bytes sit.
  struct PackedCase {
    Packed to, from;
  } packed[] = {{afmBGRIMG2UYVY, afmUYVYIMG2BGR},
                {afmBGRIMG2Y1VY0U, afmY1VY0UIMG2BGR},
                {afmBGRIMG2YYUV, afmYYUVIMG2BGR}};
  for (auto &c : packed) {
    std::vector<MByte> buf(2 * w * h);
    c.to(src.data.data(), src.pitch, buf.data(), 2 * w, w, h);
    c.from(buf.data(), 2 * w, out.data.data(), out.pitch, w, h);
    EXPECT_EQ(out.data, viaYuyv.data);
  }
  {
    // In 4:2:2 planar form, Y is full width while U and V are half width for every row.
    std::vector<MByte> y(w * h), u(w / 2 * h), v(w / 2 * h);
    MByte *planes[3] = {y.data(), u.data(), v.data()};
    MLong pitches[3] = {w, w / 2, w / 2};
    afmBGRIMG2YUV422Planar(src.data.data(), src.pitch, planes, pitches, w, h);
    afmYUV422PlanarIMG2BGR(planes, pitches, out.data.data(), out.pitch, w, h);
    EXPECT_EQ(out.data, viaYuyv.data);
  }
  // Layouts whose chroma is averaged differently stay close to the YUYV result.
  auto near = [&](const Bgr &a, int tol) {
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(a.data[y * a.pitch + 3 * x + c], viaYuyv.data[y * viaYuyv.pitch + 3 * x + c], tol);
  };
  {
    // Y and interleaved chroma planes are both w bytes per row for all h rows.
    std::vector<MByte> y(w * h), uv(w * h);
    MByte *planes[2] = {y.data(), uv.data()};
    MLong pitches[2] = {w, w};
    afmBGRIMG2YUV422LP(src.data.data(), src.pitch, planes, pitches, w, h);
    afmYUV422LPIMG2BGR(planes, pitches, out.data.data(), out.pitch, w, h);
    near(out, 3);
  }
  {
    std::vector<MByte> buf(2 * w * h);
    afmBGRIMG2Y8U4V4(src.data.data(), src.pitch, buf.data(), 2 * w, w, h);
    afmY8U4V4IMG2BGR(buf.data(), 2 * w, out.data.data(), out.pitch, w, h);
    near(out, 3);
  }
  // vu selects the VU byte order instead of UV; the chroma plane holds h / 2 rows of w bytes,
  // since 4:2:0 shares chroma over 2x2 blocks, hence the looser tolerance of 12.
  for (int vu = 0; vu < 2; ++vu) {
    std::vector<MByte> y(w * h), uv(w * h / 2);
    MByte *planes[2] = {y.data(), uv.data()};
    MLong pitches[2] = {w, w};
    (vu ? afmBGRIMG2YUV420VU : afmBGRIMG2YUV420LP)(src.data.data(), src.pitch, planes, pitches, w, h);
    (vu ? afmYUV420VUIMG2BGR : afmYUV420LPIMG2BGR)(planes, pitches, out.data.data(), out.pitch, w, h);
    near(out, 12);
  }
  {
    std::vector<MByte> y(w * h), u(w * h / 4), v(w * h / 4);
    MByte *planes[3] = {y.data(), u.data(), v.data()};
    MLong pitches[3] = {w, w / 2, w / 2};
    afmBGRIMG2YUV420Planar(src.data.data(), src.pitch, planes, pitches, w, h);
    afmYUV420PlanarIMG2BGR(planes, pitches, out.data.data(), out.pitch, w, h);
    near(out, 12);
  }
  {
    // Planar 4:4:4, interleaved YUV and the luma-only converter must yield identical Y, U and V
    // bytes.
    std::vector<MByte> y(w * h), u(w * h), v(w * h), yuv(3 * w * h), grey(w * h);
    MByte *planes[3] = {y.data(), u.data(), v.data()};
    MLong pitches[3] = {w, w, w};
    afmBGRIMG2YUV444Planar(src.data.data(), src.pitch, planes, pitches, w, h);
    afmBGRIMG2YUV(src.data.data(), src.pitch, yuv.data(), 3 * w, w, h);
    afmBGRIMG2Y(src.data.data(), src.pitch, grey.data(), w, w, h);
    for (MLong i = 0; i < w * h; ++i) {
      EXPECT_EQ(y[i], yuv[3 * i]);
      EXPECT_EQ(u[i], yuv[3 * i + 1]);
      EXPECT_EQ(v[i], yuv[3 * i + 2]);
      EXPECT_EQ(grey[i], y[i]);
    }
    afmYUV444PlanarIMG2BGR(planes, pitches, out.data.data(), out.pitch, w, h);
    Bgr out2(w, h);
    afmYUVIMG2BGR(yuv.data(), 3 * w, out2.data.data(), out2.pitch, w, h);
    EXPECT_EQ(out.data, out2.data);
    for (MLong yy = 0; yy < h; ++yy)
      for (MLong x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(out.px(x, yy)[c], src.px(x, yy)[c], 2);
  }
  {
    Bgr rgb(w, h), back(w, h);
    afmBGRIMG2RGB(src.data.data(), src.pitch, rgb.data.data(), rgb.pitch, w, h);
    // Channel 0 of the RGB copy equals channel 2 of the source, showing the first and third bytes
    // are swapped.
    EXPECT_EQ(rgb.px(3, 2)[0], src.px(3, 2)[2]);
    afmRGBIMG2BGR(rgb.data.data(), rgb.pitch, back.data.data(), back.pitch, w, h);
    // Swapping twice restores the source exactly.
    for (MLong yy = 0; yy < h; ++yy) EXPECT_EQ(0, std::memcmp(back.px(0, yy), src.px(0, yy), 3 * w));
  }
}

// With width 5, two pairs fill bytes 0 to 7; bytes 8 and 9, where the fifth pixel would go, keep
// the 0xAB fill.
TEST(AfmColor, OddWidthLeavesLastColumnAndPairMeanRounds) {
  Bgr src = SmoothPicture(5, 1);
  std::vector<MByte> yuyv(12, 0xAB);
  afmBGRIMG2YUYV(src.data.data(), src.pitch, yuyv.data(), 12, 5, 1);
  EXPECT_EQ(yuyv[8], 0xAB);
  EXPECT_EQ(yuyv[9], 0xAB);
  // Find two pixels whose clamped U are 10 and 11: the pair takes 11.
  MByte a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
  bool fa = false, fb = false;
  // Blue stays 0 while red and green are searched for pixels whose U byte is 10 and 11.
  for (int r = 0; r < 256 && !(fa && fb); r += 1)
    for (int g = 0; g < 256 && !(fa && fb); g += 5) {
      const MDWord yuv = afmRGB2YUV((MDWord)(r << 16 | g << 8));
      const int u = (yuv >> 8) & 255;
      if (u == 10 && !fa) a[2] = (MByte)r, a[1] = (MByte)g, fa = true;
      if (u == 11 && !fb) b[2] = (MByte)r, b[1] = (MByte)g, fb = true;
    }
  ASSERT_TRUE(fa && fb);
  MByte pair[6] = {a[0], a[1], a[2], b[0], b[1], b[2]};
  MByte out[4];
  // The pair shares one U; (10 + 11 + 1) / 2 = 11, so the mean rounds up; out[1] is the U byte of
  // the Y0 U Y1 V group.
  afmBGRIMG2YUYV(pair, 6, out, 4, 2, 1);
  EXPECT_EQ(out[1], 11);
}

// ---- Hue ratio and matrices --------------------------------------------------------------------

TEST(AfmHue, RatioOfRedAndGreen) {
  // Neutral chroma gives grey, where R equals G, and R <= G yields 255.
  EXPECT_EQ(afmYUV2Hue(120, 128, 128), 255);
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    const MLong y = rng() & 255, u = rng() & 255, v = rng() & 255;
    const MDWord rgb = afmYUV2RGB((MDWord)(y << 16 | u << 8 | v));
    const MLong R = (rgb >> 16) & 255, G = (rgb >> 8) & 255;
    // The hue byte is G * 256 / R when R exceeds G, else 255, which also covers R = 0.
    const MLong want = (R == 0 || R <= G) ? 255 : (G << 8) / R;
    ASSERT_EQ(afmYUV2Hue(y, u, v), want);
    MByte pix[3] = {(MByte)y, (MByte)u, (MByte)v}, out = 0;
    afmYUVIMG2Hue(pix, 3, &out, 1, 1, 1);
    ASSERT_NEAR(out, want, 1);
  }
  // R = 200, G = 100 gives 128.
  EXPECT_EQ((100 << 8) / 200, 128);
  // Both pixels share U = 90 and V = 160, so each hue must match the per-pixel result for its own
  // Y.
  MByte yuyv[4] = {100, 90, 150, 160}, hue[2];
  afmYUYVIMG2Hue(yuyv, 4, hue, 2, 2, 1);
  EXPECT_NEAR(hue[0], afmYUV2Hue(100, 90, 160), 1);
  EXPECT_NEAR(hue[1], afmYUV2Hue(150, 90, 160), 1);
}

TEST(AfmMatrix, InverseAndSingularCases) {
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float out[9];
  // The matrices are n by n and row-major.
  afmMatrixInverse(id, out, 3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], id[i]);
  // The second row is twice the first, so the determinant is 0 and the output is left untouched.
  const float sing[9] = {1, 2, 3, 2, 4, 6, 1, 1, 1};
  float keep[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  afmMatrixInverse(sing, keep, 3);
  for (float v : keep) EXPECT_EQ(v, 7);
  // A nonzero but tiny determinant, 5e-7, is rejected the same way.
  const float tiny[4] = {1e-3f, 0, 0, 5e-4f};
  float k2[4] = {7, 7, 7, 7};
  afmMatrixInverse(tiny, k2, 2);
  for (float v : k2) EXPECT_EQ(v, 7);
  const float m[9] = {2, -1, 3, 0.5f, 4, 1, -2, 1, 1};
  afmMatrixInverse(m, out, 3);
  // The product of m and its computed inverse must be the identity within 1e-5.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = 0;
      for (int k = 0; k < 3; ++k) s += m[i * 3 + k] * out[k * 3 + j];
      EXPECT_NEAR(s, i == j ? 1.0f : 0.0f, 1e-5);
    }
  const float m2[4] = {3, 1, 2, 4};
  afmMatrixInverse(m2, out, 2);
  // For m2 = [[3, 1], [2, 4]], these are the diagonal entries of out * m2.
  EXPECT_NEAR(out[0] * 3 + out[1] * 2, 1.0f, 1e-6);
  EXPECT_NEAR(out[2] * 1 + out[3] * 4, 1.0f, 1e-6);
}

TEST(AfmMatrix, SamePointLists) {
  // The lists differ only in their third point.
  MPOINT a[3] = {{1, 2}, {3, 4}, {5, 6}}, b[3] = {{1, 2}, {3, 4}, {5, 7}};
  EXPECT_EQ(afmIsSameFeaturePts(a, b, 2), 1);
  EXPECT_EQ(afmIsSameFeaturePts(a, b, 3), 0);
  // A count of zero compares nothing and reports a match.
  EXPECT_EQ(afmIsSameFeaturePts(a, b, 0), 1);
}

}  // namespace
