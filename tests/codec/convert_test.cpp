// Row converters and their settings, the colour-convert context's choice of engine, the
// post-processing pool's further calls, and dithered conversion into 5-6-5.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "amcm.h"
#include "framework_test_util.h"
#include "mcodec_internal.h"

namespace {

using Bytes = std::vector<MByte>;

struct Conv {
  MdConvert *cv = nullptr;
  // Source and destination are packed into one word, source in the high 16 bits. For example,
  // Conv(25, 5) passes 0x190005.
  explicit Conv(MDWord src, MDWord dst) { EXPECT_EQ(MdInitConvert((src << 16) | dst, &cv), 0) << src << "->" << dst; }
  ~Conv() { MdUninitConvert(cv); }
  Bytes Row(const Bytes &in, MLong n, size_t outBytes, MByte fill = 0x77) const {
    // The 0x77 fill makes any byte the converter leaves untouched visible in the result.
    Bytes out(outBytes, fill);
    MdConvertLine(in.data(), out.data(), n, cv);
    return out;
  }
};

// Palette entries B, G, R, A.
Bytes Palette(std::initializer_list<std::array<int, 4>> e) {
  // 256 entries of 4 bytes; entries not given stay zero.
  Bytes p(1024, 0);
  size_t i = 0;
  for (const auto &x : e)
    for (int c = 0; c < 4; ++c) p[i++] = static_cast<MByte>(x[static_cast<size_t>(c)]);
  return p;
}

TEST(LineConverters, PaletteRowsThroughTheWorkingPalette) {
  const Bytes pal = Palette({{0, 0, 0, 255}, {0x10, 0x84, 0xF8, 128}, {0xFF, 0xFF, 0xFF, 0}});
  {
    // 5-6-5 with red in the high bits: red & 0xF8, green >> 2, blue >> 3; 6 takes them the other way.
    Conv c(25, 5);
    ASSERT_EQ(MdSetPallette(c.cv, pal.data(), nullptr), 0);
    // Worked out: 0xF800 | (0x21 << 5) | 0x02 = 0xFC22, stored low byte first as 22 FC.
    const int w = (0xF8 << 8) | ((0x84 >> 2) << 5) | (0x10 >> 3);
    EXPECT_EQ(c.Row({1}, 1, 2), (Bytes{MByte(w), MByte(w >> 8)}));
    ASSERT_EQ(MdSetFillMode(c.cv, 1), 0);
    // The two 0x77 bytes show that index 0 wrote nothing in fill mode 1.
    EXPECT_EQ(c.Row({0, 1}, 2, 4), (Bytes{0x77, 0x77, MByte(w), MByte(w >> 8)})) << "index 0 keeps the pixel";
    Conv d(25, 6);
    ASSERT_EQ(MdSetPallette(d.cv, pal.data(), nullptr), 0);
    // Here blue sits in the high bits: 0x1000 | 0x0420 | 0x1F = 0x143F.
    const int v = (0x10 << 8 & 0xF800) | ((0x84 >> 2) << 5) | (0xF8 >> 3);
    EXPECT_EQ(d.Row({1}, 1, 2), (Bytes{MByte(v), MByte(v >> 8)}));
  }
  {
    // Alpha out: the entry's alpha when transparency is present, 255 otherwise; with the alpha
    // switch on and a transparency polarity, 255 minus it.
    Conv c(25, 37);
    // The flags are set before MdSetPallette because the working palette is built when the palette
    // is set.
    MdSetbTransColorPng(c.cv, 1);
    MdSetbSupportTransparency(c.cv, 1);
    ASSERT_EQ(MdSetPallette(c.cv, pal.data(), nullptr), 0);
    EXPECT_EQ(c.Row({1}, 1, 4), (Bytes{0x10, 0x84, 0xF8, 128}));
    MdSetAlpha(c.cv, 1, 0);
    // With the alpha switch on, the output alpha is 255 - 128 = 127.
    EXPECT_EQ(c.Row({1}, 1, 4), (Bytes{0x10, 0x84, 0xF8, 127}));
    Conv plain(25, 37);
    ASSERT_EQ(MdSetPallette(plain.cv, pal.data(), nullptr), 0);
    EXPECT_EQ(plain.Row({1}, 1, 4), (Bytes{0x10, 0x84, 0xF8, 255}));
  }
  {
    // GIF transparency: the transparent index becomes the background with the polarity as alpha,
    // or white, or keeps its colour with alpha 0.
    Conv c(25, 2);
    MdSetbTransColorGif(c.cv, 1);
    MdSetdwTransColorGif(c.cv, 1);
    ASSERT_EQ(MdSetPallette(c.cv, pal.data(), nullptr), 0);
    // Index 1 is transparent and, with no background set, becomes white. Index 2 is white already.
    EXPECT_EQ(c.Row({1, 2}, 2, 6), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    MdSetBackGroundColor(c.cv, 0x123456);
    // The palette is set again so the new background reaches the working palette. It is written as
    // bytes 56 34 12.
    ASSERT_EQ(MdSetPallette(c.cv, pal.data(), nullptr), 0);
    EXPECT_EQ(c.Row({1}, 1, 3), (Bytes{0x56, 0x34, 0x12}));
    Conv k(25, 37);
    MdSetbTransColorGif(k.cv, 1);
    MdSetdwTransColorGif(k.cv, 1);
    MdSetbSupportTransparency(k.cv, 1);
    ASSERT_EQ(MdSetPallette(k.cv, pal.data(), nullptr), 0);
    // With transparency kept, the transparent index keeps its colour with alpha 0, and index 0
    // keeps its entry alpha of 255.
    EXPECT_EQ(k.Row({1, 0}, 2, 8), (Bytes{0x10, 0x84, 0xF8, 0, 0, 0, 0, 255}));
  }
  {
    // PNG transparency without keeping it: each entry over white by its alpha (polarity 255).
    Conv c(25, 2);
    MdSetTransColor(c.cv, 255);
    MdSetbTransColorPng(c.cv, 1);
    ASSERT_EQ(MdSetPallette(c.cv, pal.data(), nullptr), 0);
    // Worked out for 0x10: 128 x (16 - 255) = -30592, shifted right by 8 gives -120, minus 1 gives
    // -121, and the low byte is 135. Index 2 has alpha 0 and becomes white.
    const auto over = [](int v) { return MByte((((128 * (v - 255)) >> 8) - 1) & 0xFF); };
    EXPECT_EQ(c.Row({1, 2}, 2, 6), (Bytes{over(0x10), over(0x84), over(0xF8), 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(c.Row({0}, 1, 3), (Bytes{0, 0, 0}));
    // Non-null sentinels show that MdGetPalette writes null into both.
    MPVoid dst = reinterpret_cast<MPVoid>(1), five = reinterpret_cast<MPVoid>(1);
    EXPECT_EQ(MdGetPalette(c.cv, &dst, &five), 0);
    EXPECT_EQ(dst, nullptr);
    // A null first output is refused with 2.
    EXPECT_EQ(MdGetPalette(c.cv, nullptr, &five), 2);
  }
}

TEST(LineConverters, IconMasksOneShotsAndMissingForms) {
  {
    Conv c(1, 37);
    MdSetbICOTransColor(c.cv, 0);
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Mask bits run from the high bit down, so 0x40 marks pixel 1 and that pixel gets alpha 0.
    const MByte mask[1] = {0x40};  // the second pixel is transparent
    Bytes out(12, 0);
    MdConvertLine_ICO(rgb.data(), mask, out.data(), 3, c.cv);
    // The three input bytes of each pixel come out reversed, followed by the alpha.
    EXPECT_EQ(out, (Bytes{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 255}));
  }
  Bytes out(6, 0);
  const Bytes rgb = {10, 20, 30, 40, 50, 60};
  ASSERT_EQ(MdConvertRGB(rgb.data(), out.data(), 1, 2, 2), 0);
  EXPECT_EQ(out, (Bytes{30, 20, 10, 60, 50, 40}));
  // The pair 5 to 36 is refused with 3.
  EXPECT_EQ(MdConvertRGB(rgb.data(), out.data(), 5, 36, 2), 3);
  Conv noMask(5, 1);
  EXPECT_EQ(MdSetFillMode(noMask.cv, 1), 3) << "5-6-5 rows have no masked form";
  Conv grey(29, 29);
  // Same format in and out copies the bytes as they are.
  EXPECT_EQ(grey.Row({9, 200, 3}, 3, 3), (Bytes{9, 200, 3}));
}

// Which engine a context uses shows in its setters: the per-line one answers 0, the
// post-processor 3.
TEST(ColourConvertContext, EngineByFormatPair) {
  fw::Mgr mgr;
  struct Case {
    MDWord dst, src;
    MBool alphaCheck;
    MRESULT setter;
  } const cases[] = {
      {6, 2, MFalse, 0},  {6, 15, MFalse, 3}, {37, 1, MTrue, 3}, {37, 1, MFalse, 0},
      {29, 29, MFalse, 0}, {2, 2, MFalse, 3},
  };
  const MRECT size = {0, 0, 64, 16};
  // The last of the eleven parameter words is 255; the others are 0.
  const MDWord params[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
  for (const Case &c : cases) {
    MPixelDesc d, s;
    ASSERT_EQ(MUtilsFormat2MPixel(c.dst, &d), 0);
    ASSERT_EQ(MUtilsFormat2MPixel(c.src, &s), 0);
    // The destination description and rectangle come before the source ones.
    MCCContext *cc = MCC_Init(mgr.h, params, &size, &d, &size, &s, 0, 0, c.alphaCheck);
    ASSERT_NE(cc, nullptr) << c.dst << " from " << c.src;
    EXPECT_EQ(MCC_SetTransColor(cc, 255), c.setter) << c.dst << " from " << c.src;
    MRECT a = {0, 0, 4, 4}, b = {0, 0, 0, 0};
    // MCC_Align answers the other way round from the setter: 3 on the per-line engine and 0 on the
    // post-processor.
    EXPECT_EQ(MCC_Align(cc, &a, &b), c.setter == 0 ? 3 : 0);
    MCC_Release(cc);
  }
  MPixelDesc d, s;
  EXPECT_EQ(MUtilsFormat2MPixel(6, &d), 0);
  EXPECT_EQ(d.dwRed, 0xF800u);
  // Format 16 has no pixel description and gives 3; a null output gives 2.
  EXPECT_EQ(MUtilsFormat2MPixel(16, &d), 3);
  EXPECT_EQ(MUtilsFormat2MPixel(6, nullptr), 2);
  MUtilsFormat2MPixel(2, &s);
  MUtilsFormat2MPixel(6, &d);
  // A null parameter array is accepted.
  MCCContext *cc = MCC_Init(mgr.h, nullptr, &size, &d, &size, &s, 0, 0, MFalse);
  ASSERT_NE(cc, nullptr);
  Bytes in(12, 0xFF), out(8, 0x55);
  MByte *ip[3] = {in.data(), nullptr, nullptr}, *op[3] = {out.data(), nullptr, nullptr};
  MLong ipitch[3] = {12, 0, 0}, opitch[3] = {8, 0, 0};
  // Zero rows high, so MCC_Process must succeed without writing.
  const MRECT none = {0, 0, 4, 0};
  EXPECT_EQ(MCC_Process(cc, op, &none, opitch, nullptr, ip, ipitch), 0);
  EXPECT_EQ(out, Bytes(8, 0x55)) << "an empty rectangle converts nothing";
  MCC_Release(cc);
}

TEST(PostProcessPool, ManagerStandardReservedSlotsAndHandleWords) {
  fw::Mgr mgr;
  // A standard stored with the manager replaces that of the YUV side: BT.709 instead of BT.601.
  MPPImageDesc s = {MCOLOR_BGR888, 16, 16, nullptr}, d601 = {0x50000811, 16, 16, nullptr}, d709 = {0x50002811, 16, 16, nullptr};
  Bytes red(16 * 48, 0);
  for (int i = 0; i < 16 * 16; ++i) red[3 * i + 2] = 255;
  // Converts the all-red 16 x 16 image into 4:2:0-sized planes and returns the first luma byte.
  // The plus flag picks which create call is used.
  auto convert = [&](const MPPImageDesc &dst, bool plus) {
    MPPParams p{};
    MdPPWrapper *w = nullptr;
    MPPHandle h = nullptr;
    const MRESULT r = plus ? MdPPWrapperCreateEx_Plus(mgr.h, &w, &dst, &s, &p, &h) : MdPPWrapperCreateEx(mgr.h, &w, &dst, &s, &p, &h);
    EXPECT_EQ(r, 0);
    Bytes y(256), u(64), v(64);
    MByte *dp[3] = {y.data(), u.data(), v.data()}, *sp[3] = {red.data(), nullptr, nullptr};
    MLong dpitch[3] = {16, 8, 8}, spitch[3] = {48, 0, 0};
    EXPECT_EQ(MPProcess(h, dp, nullptr, dpitch, sp, spitch), 0);
    MdPPWrapperDestroy(w);
    return y[0];
  };
  const MByte y601 = convert(d601, true), y709 = convert(d709, false);
  EXPECT_NE(y601, y709);
  MLong on = 1, standard = 0x2000;
  // Once these two entries are stored with the manager, the 601 destination gives the 709 result.
  AMCM_SetGlobalData(mgr.h, 0x92000011u, &on, 4);
  AMCM_SetGlobalData(mgr.h, 0x92000010u, &standard, 4);
  EXPECT_EQ(convert(d601, true), y709);
  // A reserved slot: the caller makes the handle in its word; the pool ends it with the manager.
  MdPPWrapper *w = nullptr;
  ASSERT_EQ(MdPPWrapperCreate(mgr.h, &w), 0);
  MPPHandle *word = nullptr;
  ASSERT_EQ(MdPPWrapperGetPPAddress(w, &word), 0);
  ASSERT_NE(word, nullptr);
  MPPParams p{};
  // The parameter word at MPP_PARAM_BLOCK is set to 256 before the handle is created.
  p.lWord[MPP_PARAM_BLOCK] = 256;
  // MPPCreate writes the new handle into the reserved slot; destroying the wrapper ends it.
  ASSERT_EQ(MPPCreate(&d601, &s, &p, word), 0);
  EXPECT_NE(*word, nullptr);
  EXPECT_EQ(MdPPWrapperDestroy(w), 0);
  // A null wrapper gives 2.
  EXPECT_EQ(MdPPWrapperGetPPAddress(nullptr, &word), 2);
}

// Dither into 5-6-5: a planar YUV source in one dithered pass; anything else converted into 4:2:0
// first; without dither the plain operation.
TEST(BitmapEdit, DitheredConversionInto565) {
  fw::Mgr mgr;
  MBITMAP bgr{}, yuv{}, a{}, b{}, plain{};
  auto make = [](MBITMAP &m, MDWord id) {
    m.dwPixelArrayFormat = id, m.lWidth = 32, m.lHeight = 16;
    ASSERT_EQ(MdBitmapAlloc(&m), 0);
  };
  make(bgr, MCOLOR_BGR888), make(yuv, MCOLOR_YUV420P_FULL), make(a, MCOLOR_RGB565), make(b, MCOLOR_RGB565),
      make(plain, MCOLOR_RGB565);
  for (MLong y = 0; y < 16; ++y)
    for (MLong x = 0; x < 32; ++x)
      for (int c = 0; c < 3; ++c) bgr.pPlane[0][y * bgr.lPitch[0] + 3 * x + c] = static_cast<MByte>(x * 3 + y * 5 + c * 40);
  // The last argument 1 turns on dither. From a non-planar source the conversion goes through
  // 4:2:0, so it should match the path through yuv.
  ASSERT_EQ(MdBitmapColorConvertEx(mgr.h, &bgr, &a, 1), 0);
  ASSERT_EQ(MdBitmapColorConvert(mgr.h, &bgr, &yuv), 0);
  const MRECT all = {0, 0, 32, 16};
  // Converts the whole image as a plain 32 x 16 copy with dither on.
  ASSERT_EQ(MdBitmapCropRotFlipResampleEx_Dither(mgr.h, &yuv, &b, &all, &all, 0, 0, 1), 0);
  EXPECT_TRUE(fw::SameRows(a, 0, 0, b, 32, 16, 2)) << "through 4:2:0, then the dithered pass";
  // A planar 4:2:0 source takes one dithered pass and gives the same rows.
  ASSERT_EQ(MdBitmapColorConvertEx(mgr.h, &yuv, &a, 1), 0);
  EXPECT_TRUE(fw::SameRows(a, 0, 0, b, 32, 16, 2)) << "one dithered pass";
  ASSERT_EQ(MdBitmapColorConvertEx(mgr.h, &yuv, &plain, 0), 0);
  EXPECT_FALSE(fw::SameRows(a, 0, 0, plain, 32, 16, 2)) << "the dither shows";
  MBITMAP narrow{};
  narrow.dwPixelArrayFormat = MCOLOR_RGB565, narrow.lWidth = 31, narrow.lHeight = 16;
  // This unallocated destination, 31 pixels wide, is refused with 3.
  EXPECT_EQ(MdBitmapColorConvertEx(mgr.h, &yuv, &narrow, 1), 3);
  for (MBITMAP *m : {&bgr, &yuv, &a, &b, &plain}) MdBitmapFree(m);
}

}  // namespace
