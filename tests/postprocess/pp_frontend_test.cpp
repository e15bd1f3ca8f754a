// Front end, colour tables and formulas: descriptor mapping, parameter clamps, routine choices,
// split mode, rectangle mapping, the adjustment arithmetic and the RGB-to-YUV formulas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "../../postprocess/ampp_internal.h"
#include "ampostprocess.h"
#include "pp_reference.h"

namespace {

// Zeroed parameters with lWord[0] sampling, lWord[1] orientation and lWord[3] block; lWord[17] is
// read as alpha, as the clamp test shows by getting 255 from 1000.
MPPParams Params(MLong sampling = 2, MLong orientation = 0, MLong block = 256) {
  MPPParams p;
  std::memset(&p, 0, sizeof(p));
  p.lWord[0] = sampling, p.lWord[1] = orientation, p.lWord[3] = block, p.lWord[17] = 255;
  return p;
}

// Colour ID, expected lCode and result; a result of 3 marks an ID MMapPixel rejects, and lCode is
// then not checked.
TEST(MPPMapPixel, CodesOfTheColourIds) {
  struct {
    MDWord id;
    MLong code;
    MRESULT res;
  } cases[] = {{0x50000811, 0x401, 0},     {0x50000010, 0x201, 0},     {0x50000310, 0x210, 0}, {0x50000A11, 0x301, 0},
               {0x50001811, 0x400, 0},     {0x50001A11, 0x300, 0},     {0x50000830, 0, 3},     {0x64000000, 0x280, 0},
               {0x62000000, 0, 3},         {0x70000003, 0x70000003, 0}, {0x70000006, 0, 3},    {0x15000454, 0x100, 0},
               {0x14000222, 0, 3},         {0x42000000, 0, 3},         {0x80000000, 0, 3}};
  for (auto &c : cases) {
    MPPImageDesc d = {c.id, 4, 4, nullptr};
    MPPPixelDesc pd;
    EXPECT_EQ(MMapPixel(&pd, &d), c.res) << std::hex << c.id;
    if (!c.res) {
      EXPECT_EQ(pd.lCode, c.code) << std::hex << c.id;
    }
  }
  MPPImageDesc d = {0x15000454, 4, 4, nullptr};
  MPPPixelDesc pd;
  ASSERT_EQ(MMapPixel(&pd, &d), 0);
  // lW4 holds one component mask per entry; for this ID they go from the low bits up.
  EXPECT_EQ(pd.lW4[0], 0x1F);
  EXPECT_EQ(pd.lW4[1], 0x7E0);
  EXPECT_EQ(pd.lW4[2], 0xF800);
  d.dwColorID = 0x16001777; // bytes R, G, B: red in the low bits
  ASSERT_EQ(MMapPixel(&pd, &d), 0);
  EXPECT_EQ(pd.lW4[2], 0xFF);
  EXPECT_EQ(pd.lW4[0], 0xFF0000);
  // A null pixel descriptor gives 2.
  EXPECT_EQ(MMapPixel(nullptr, &d), 2);
}

// Every failure must leave h null; it starts as a non-null dummy so a value left behind would
// show. Null source, zero width and a palette format without its palette give 2; an unknown ID and
// a width of 40000 give 3.
TEST(MPPCreate, ArgumentErrorsLeaveNoHandle) {
  MPPImageDesc dst = {0x15000454, 8, 8, nullptr}, src = {0x50000811, 8, 8, nullptr};
  MPPParams p = Params();
  MPPHandle h = reinterpret_cast<MPPHandle>(1);
  EXPECT_EQ(MPPCreate(&dst, nullptr, &p, &h), 2);
  EXPECT_EQ(h, nullptr);
  MPPImageDesc zero = {0x15000454, 0, 8, nullptr};
  EXPECT_EQ(MPPCreate(&zero, &src, &p, &h), 2);
  MPPImageDesc bad = {0x50000830, 8, 8, nullptr};
  EXPECT_EQ(MPPCreate(&dst, &bad, &p, &h), 3);
  EXPECT_EQ(h, nullptr);
  MPPImageDesc pal = {0x44000000, 8, 8, nullptr}; // a palette format without its palette
  EXPECT_EQ(MPPCreate(&dst, &pal, &p, &h), 2);
  MPPImageDesc huge = {0x15000454, 40000, 8, nullptr};
  EXPECT_EQ(MPPCreate(&huge, &src, &p, &h), 3);
  EXPECT_EQ(h, nullptr);
  // MPP_MAX_EXTENT pixels a side on either side are taken, one more is not.
  for (MLong extent : {MPP_MAX_EXTENT, MPP_MAX_EXTENT + 1}) {
    const MRESULT want = extent > MPP_MAX_EXTENT ? 3 : 0;
    MPPImageDesc wide = {0x15000454, extent, 8, nullptr}, tall = {0x50000811, 8, extent, nullptr};
    EXPECT_EQ(MPPCreate(&wide, &src, &p, &h), want) << extent;
    // h is null after a refused create, so each MPPDestroy here sees either a live handle or null.
    MPPDestroy(h);
    EXPECT_EQ(MPPCreate(&dst, &tall, &p, &h), want) << extent;
    MPPDestroy(h);
  }
  // Destroying null is accepted.
  MPPDestroy(nullptr);
}

// With block 3, source 0x70000008 is only accepted at the same 8x8 size, orientation 0 and a
// destination without swapped components.
TEST(MPPCreate, PackedTwoByTwoLumaSourceOnlyUnscaledInto565) {
  MPPImageDesc src = {0x70000008, 8, 8, nullptr}, dst = {0x15000454, 8, 8, nullptr};
  MPPParams p = Params(2, 0, 3);
  MPPHandle h = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), 0);
  EXPECT_EQ(ppref::RoutineName(h, 0), "MC_YYUV_RGB565_NoResample");
  MPPDestroy(h);
  MPPImageDesc big = {0x15000454, 16, 16, nullptr};
  EXPECT_EQ(MPPCreate(&big, &src, &p, &h), 3); // scaled: no routine reads this layout
  p.lWord[1] = 6;
  EXPECT_EQ(MPPCreate(&dst, &src, &p, &h), 3); // rotated
  MPPImageDesc bgr = {0x15001454, 8, 8, nullptr};
  p.lWord[1] = 0;
  EXPECT_EQ(MPPCreate(&bgr, &src, &p, &h), 3); // red and blue exchanged
}

TEST(MPPCreate, HandWrittenRoutinesOnlyForTheirComponentOrders) {
  // 24-bit R, G, B bytes into 5-6-5 with dithering goes to a template, not the B, G, R routine.
  MPPImageDesc src = {0x16001777, 8, 8, nullptr}, dst = {0x15000454, 8, 8, nullptr};
  MPPParams p = Params(2, 0, 3);
  // lWord[5] = 1 asks for dithering, which the hand-written routine name below reflects.
  p.lWord[5] = 1;
  MPPHandle h = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), 0);
  EXPECT_EQ(ppref::RoutineName(h, 0), "Compile_AnyToAny_2x2");
  MPPDestroy(h);
  src.dwColorID = 0x16000777;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), 0);
  EXPECT_EQ(ppref::RoutineName(h, 0), "MC_RGB888_RGB565__Dither4X4_NoResample");
  MPPDestroy(h);
  dst.dwColorID = 0x15001454; // blue on top
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), 0);
  EXPECT_EQ(ppref::RoutineName(h, 0), "Compile_AnyToAny_2x2");
  MPPDestroy(h);
}

// Block 256 selects split mode: three routines, one per path. Source and destination are both
// 16x16, so no resampling and no bilinear plan.
TEST(MPPCreate, SplitModeMakesThreePathsAndEqualSizesDoNotResample) {
  MPPImageDesc src = {0x50000811, 16, 16, nullptr}, dst = {0x16000777, 16, 16, nullptr};
  MPPParams p = Params(2, 0, 256);
  MPPHandle h = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), 0);
  EXPECT_EQ(ppref::RoutineName(h, 0), "Compile_AnyToAny");
  EXPECT_EQ(ppref::RoutineName(h, 1), "Compile_AnyToAnyFix");
  EXPECT_EQ(ppref::RoutineName(h, 2), "Compile_AnyToAny_2x2");
  EXPECT_FALSE(PPSubHandleOf(h, 0)->bResample);
  EXPECT_FALSE(PPSubHandleOf(h, 0)->plan.bilinear);
  MPPDestroy(h);
}

// Brightness 300 clamps to 128, contrast -500 to -128 and alpha 1000 to 255. Dithering stays off
// for the 32-bit destination although lWord[5] asks for it. The caller's descriptor and parameters
// are compared after creation to show MPPCreate writes neither.
TEST(MPPCreate, ClampsAndCallerRecordsUnchanged) {
  MPPImageDesc src = {0x50000811, 8, 8, nullptr}, dst = {0x37000777, 8, 8, nullptr};
  MPPParams p = Params(2, 0, 1);
  p.lWord[6] = 300, p.lWord[7] = -500, p.lWord[17] = 1000, p.lWord[5] = 1;
  const MPPParams before = p;
  MPPHandle h = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), 0);
  EXPECT_EQ(dst.dwColorID, 0x37000777u);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof(p)), 0);
  const MPPSubHandle *sh = PPSubHandleOf(h, 0);
  EXPECT_EQ(sh->adj.brightness, 128);
  EXPECT_EQ(sh->adj.contrast, -128);
  EXPECT_EQ(sh->alpha, 255);
  EXPECT_FALSE(sh->bDither); // 32-bit destination
  // The fourth byte of this 32-bit destination sits at bit 24.
  EXPECT_EQ(sh->dst.extraPos, 24);
  MPPDestroy(h);
}

// A palette source's entries are read at creation (generated code carries them behind its
// instructions, and the portable kernel reads the same copy): entries changed afterwards do not
// show, on any host.
TEST(MPPCreate, PaletteEntriesAreTakenAtCreation) {
  // The reference output is made from the original entries; the palette bytes are then inverted,
  // and the library output must still match it.
  std::mt19937 rng(3);
  ppref::Image src, got, want;
  src.Alloc(0x43000000, 9, 5, 0, &rng);
  got.Alloc(0x16001777, 9, 5, 0);
  want.Alloc(0x16001777, 9, 5, 0);
  MPPImageDesc sd = {0x43000000, 9, 5, src.Palette()}, dd = {0x16001777, 9, 5, nullptr};
  MPPParams p = Params(1, 0, 1);
  MPPHandle h = nullptr;
  ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0);
  ppref::Process(h, &want, nullptr, src);
  for (auto &b : src.palette) b = static_cast<uint8_t>(~b);
  ASSERT_EQ(MPProcess(h, got.plane, nullptr, got.pitch, src.plane, src.pitch), 0);
  EXPECT_EQ(got.buf[0], want.buf[0]);
  MPPDestroy(h);
}

// A destination rectangle {0, 0, 3, 8} in split mode with aligned planes has an empty 4x4 core and
// goes to the pixel path as two strips; nothing outside it is written.
TEST(MPProcess, SplitEdgesAndNullArguments) {
  // The destination is filled with 0xCD so pixels that are not written show up; a pitch of 32
  // bytes is 8 pixels of 4 bytes, and each source pixel gets a distinct value.
  std::vector<uint32_t> s32(64, 0), d32(64, 0xCDCDCDCD);
  MByte *sp[3] = {reinterpret_cast<MByte *>(s32.data()), nullptr, nullptr};
  MByte *dp[3] = {reinterpret_cast<MByte *>(d32.data()), nullptr, nullptr};
  MLong pitch[3] = {32, 0, 0};
  MPPImageDesc desc = {0x17000777, 8, 8, nullptr};
  MPPParams p = Params(2, 0, 256);
  MPPHandle h = nullptr;
  ASSERT_EQ(MPPCreate(&desc, &desc, &p, &h), 0);
  for (size_t i = 0; i < s32.size(); ++i) s32[i] = 0x00102030u + static_cast<uint32_t>(i);
  // right is exclusive: only columns 0 to 2 are written, over all 8 rows.
  MRECT r = {0, 0, 3, 8};
  ASSERT_EQ(MPProcess(h, dp, &r, pitch, sp, pitch), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(d32[y * 8 + x], x < 3 ? s32[y * 8 + x] : 0xCDCDCDCDu) << x << "," << y; // fourth byte kept
  // Null destination planes, or source planes that are all null, give 2.
  EXPECT_EQ(MPProcess(h, nullptr, &r, pitch, sp, pitch), 2);
  MByte *none[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(MPProcess(h, dp, &r, pitch, none, pitch), 2);
  MPPDestroy(h);
}

// An I420 source with only its Y plane is refused with 2 instead of reading chroma from null
// planes.
TEST(MPProcess, ThreePlaneSideWithoutItsChromaPlanesIsRefused) {
  std::vector<MByte> y(64), out(128);
  MByte *sp[3] = {y.data(), nullptr, nullptr}, *dp[3] = {out.data(), nullptr, nullptr};
  MLong sPitch[3] = {8, 4, 4}, dPitch[3] = {16, 0, 0};
  MPPImageDesc src = {0x50000811, 8, 8, nullptr}, dst = {0x15000454, 8, 8, nullptr};
  MPPParams p = Params(2, 0, 1);
  MPPHandle h = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), 0);
  EXPECT_EQ(MPProcess(h, dp, nullptr, dPitch, sp, sPitch), 2);
  MPPDestroy(h);
}

// Source 40x20 into destination 20x10 is a factor of 2 each way. The destination's bottom 7 maps
// to (7 - 1) * 2 + 1 = 13, as right maps to 11.
TEST(MPPAlign, MapsBothWaysAndNeedsOneZeroRectangle) {
  MPPImageDesc src = {0x50000811, 40, 20, nullptr}, dst = {0x16000777, 20, 10, nullptr};
  MPPParams p = Params(1, 0, 1);
  MPPHandle h = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), 0);
  MRECT d = {2, 3, 6, 7}, s = {0, 0, 0, 0};
  ASSERT_EQ(MPPAlign(h, &d, &s), 0);
  EXPECT_EQ(s.left, 4);
  EXPECT_EQ(s.top, 6);
  EXPECT_EQ(s.right, 11); // (5 * 2) + 1
  EXPECT_EQ(s.bottom, 13);
  // The reverse direction: the zero destination rectangle is filled from the source one, {4, 6,
  // 12, 14} giving {2, 3, 6, 7}.
  MRECT d2 = {0, 0, 0, 0}, s2 = {4, 6, 12, 14};
  ASSERT_EQ(MPPAlign(h, &d2, &s2), 0);
  EXPECT_EQ(d2.left, 2);
  EXPECT_EQ(d2.top, 3);
  EXPECT_EQ(d2.right, 6);
  EXPECT_EQ(d2.bottom, 7);
  MRECT a = {1, 1, 2, 2}, b = {1, 1, 2, 2};
  // With neither rectangle zero the call gives 2 and leaves both unchanged.
  EXPECT_EQ(MPPAlign(h, &a, &b), 2);
  EXPECT_EQ(a.right, 2);
  EXPECT_EQ(b.right, 2);
  MPPDestroy(h);
  // Rotated: the destination's columns are the source's rows.
  MPPImageDesc rdst = {0x16000777, 10, 20, nullptr};
  // Orientation 3 with a 10x20 destination from the 40x20 source: each destination pixel covers
  // two source rows, so its top-left pixel starts at source row 20 - 2 = 18.
  p.lWord[1] = 3;
  ASSERT_EQ(MPPCreate(&rdst, &src, &p, &h), 0);
  MRECT rd = {0, 0, 1, 1}, rs = {0, 0, 0, 0};
  ASSERT_EQ(MPPAlign(h, &rd, &rs), 0);
  EXPECT_EQ(rs.left, 0);
  EXPECT_EQ(rs.top, 18); // top-left of the turned image is the source's bottom-left
  MPPDestroy(h);
}

// The rectangle and mask helpers against their one-line definitions: exchange of x and y, the
// mirrors inside a window (t' = wt + wb - b, b' = wt + wb - t; l and r likewise), clamping of each
// edge, set-bit count and lowest set bit.
TEST(MPPHelpers, RectanglesAndMasks) {
  // Input, window and the expected result of each helper. Second row traced: window top 3, bottom
  // 25, so t' = 3 + 25 - 30 = -2 and b' = 28 - 4 = 24; adjusting clamps left -3 to 2, right 12 to
  // 10 and bottom 30 to 25.
  struct {
    MRECT r, window, swapped, upDown, leftRight, adjusted;
  } cases[] = {
      {{1, 2, 5, 9}, {0, 0, 10, 20}, {2, 1, 9, 5}, {1, 11, 5, 18}, {5, 2, 9, 9}, {1, 2, 5, 9}},
      {{-3, 4, 12, 30}, {2, 3, 10, 25}, {4, -3, 30, 12}, {-3, -2, 12, 24}, {0, 4, 15, 30}, {2, 4, 10, 25}},
      {{7, 7, 7, 7}, {4, 6, 8, 9}, {7, 7, 7, 7}, {7, 8, 7, 8}, {5, 7, 5, 7}, {7, 7, 7, 7}},
      {{20, -8, 30, -2}, {0, 0, 16, 16}, {-8, 20, -2, 30}, {20, 18, 30, 24}, {-14, -8, -4, -2}, {16, 0, 16, 0}},
  };
  for (const auto &c : cases) {
    // Filled with 9s first so RectCopy must overwrite all four fields.
    MRECT a = {9, 9, 9, 9};
    RectCopy(&a, &c.r);
    EXPECT_EQ(std::memcmp(&a, &c.r, sizeof(a)), 0);
    auto same = [](const MRECT &x, const MRECT &y) {
      return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
    };
    MRECT s = c.r, u = c.r, l = c.r, j = c.r;
    MSwapRect(&s);
    FlipUpDownRect(&c.window, &u);
    MFlipLeftRightRect(&c.window, &l);
    AdjustRect(&j, &c.window);
    EXPECT_TRUE(same(s, c.swapped)) << c.r.left;
    EXPECT_TRUE(same(u, c.upDown)) << c.r.left;
    EXPECT_TRUE(same(l, c.leftRight)) << c.r.left;
    EXPECT_TRUE(same(j, c.adjusted)) << c.r.left;
    // Mirroring u and l a second time in the same window must restore the input.
    FlipUpDownRect(&c.window, &u);
    MFlipLeftRightRect(&c.window, &l);
    EXPECT_TRUE(same(u, c.r) && same(l, c.r)) << "a mirror twice is the rectangle itself";
  }
  struct {
    MDWord mask;
    MLong size, pos;
  } masks[] = {{0, 0, 0},         {1, 1, 0},          {0x1F, 5, 0},        {0x7E0, 6, 5},
               {0xF800, 5, 11},    {0xFF0000, 8, 16},   {0x80000000u, 1, 31}, {0x3F000, 6, 12},
               {0xA5, 4, 0},       {0xFFFFFFFFu, 32, 0}};
  for (const auto &m : masks) {
    EXPECT_EQ(MGetMaskSize(m.mask), m.size) << std::hex << m.mask;
    EXPECT_EQ(MGetMaskPos(m.mask), m.pos) << std::hex << m.mask;
  }
}

// MPProcessEx with the destination planes pointing at pixel (x, y) converts exactly what
// MPProcess does with the planes at the image's origin, for every destination layout: a plane's
// pointer at (x, y) is plane + (y / vertical factor) * pitch + step * (x / horizontal factor),
// where the interleaved chroma of a two-plane layout steps two bytes per chroma column.
TEST(MPProcessEx, PlanesAtAPixelConvertAsMPProcess) {
  // step is bytes per column step, hdiv and vdiv the subsampling divisors; they are used only for
  // planes the destination image allocates.
  struct Plane {
    MLong step, hdiv, vdiv;
  };
  struct {
    MDWord src, dst;
    Plane planes[3];
  } cases[] = {
      {0x50000811, 0x70000003, {{1, 1, 1}, {2, 2, 2}, {2, 2, 2}}},  // I420 to NV12 (hand-written routine)
      {0x50000811, 0x70000002, {{1, 1, 1}, {2, 2, 2}, {2, 2, 2}}},  // I420 to NV21
      {0x16000777, 0x70000003, {{1, 1, 1}, {2, 2, 2}, {2, 2, 2}}},  // RGB to NV12
      {0x50000811, 0x50000811, {{1, 1, 1}, {1, 2, 2}, {1, 2, 2}}},  // I420
      {0x50000811, 0x50000010, {{2, 1, 1}, {0, 0, 0}, {0, 0, 0}}},  // packed 4:2:2
      {0x50000811, 0x16000777, {{3, 1, 1}, {0, 0, 0}, {0, 0, 0}}},  // 24-bit RGB
      {0x16000777, 0x15000454, {{2, 1, 1}, {0, 0, 0}, {0, 0, 0}}},  // 16-bit RGB
      {0x50000811, 0x64000000, {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}}},  // grey
  };
  // Odd points check the rounding of the chroma divisions: for NV12 at (5, 3) the chroma pointer
  // is plane + (3 / 2) * pitch + 2 * (5 / 2), so plane + pitch + 4.
  const MLong at[][2] = {{0, 0}, {4, 2}, {5, 3}, {3, 6}};
  for (const auto &c : cases)
    for (const auto &a : at) {
      std::mt19937 rng(7);
      ppref::Image src, viaAt, plain;
      src.Alloc(c.src, 16, 12, 0, &rng);
      viaAt.Alloc(c.dst, 16, 12, 0x5A);
      plain.Alloc(c.dst, 16, 12, 0x5A);
      MPPImageDesc sd = {c.src, 16, 12, nullptr}, dd = {c.dst, 16, 12, nullptr};
      MPPParams p = Params(2, 0, 256);
      MPPHandle h = nullptr;
      ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0) << std::hex << c.dst;
      const MRECT r = {a[0], a[1], 15, 11};
      MByte *planesAt[3] = {nullptr, nullptr, nullptr};
      for (int i = 0; i < 3; ++i)
        if (viaAt.plane[i])
          planesAt[i] = viaAt.plane[i] + (a[1] / c.planes[i].vdiv) * viaAt.pitch[i] +
                        c.planes[i].step * (a[0] / c.planes[i].hdiv);
      // MPProcessEx receives the point and planes moved to it, MPProcess the origin planes and the
      // same rectangle; every plane must then match byte for byte.
      ASSERT_EQ(MPProcessEx(h, planesAt, a, &r, viaAt.pitch, src.plane, src.pitch), 0);
      ASSERT_EQ(MPProcess(h, plain.plane, &r, plain.pitch, src.plane, src.pitch), 0);
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(viaAt.buf[i], plain.buf[i]) << std::hex << c.dst << std::dec << " at " << a[0] << "," << a[1]
                                              << " plane " << i;
      MPPDestroy(h);
    }
}

// Reports 1, 0, 8 and a text; with null number pointers and a 4-byte buffer too short for the text
// it still gives 0 and leaves the buffer untouched.
TEST(MPPVersion, NumbersAndText) {
  MLong a, b, c;
  char text[16];
  ASSERT_EQ(PostProcessGetVersionInfo(&a, &b, &c, text, sizeof(text)), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 8);
  EXPECT_STREQ(text, "SVN:01834");
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(PostProcessGetVersionInfo(nullptr, nullptr, nullptr, small, 4), 0);
  EXPECT_EQ(small[0], 'x');
}

// With no adjustment MCMul and MCAdd return their first argument. MUL16x32_8Bit multiplies and
// divides by 256 with rounding: 3 * 256 / 256 = 3. A third field of -128 zeroes the product, a
// second field of -128 zeroes it too, and MCAdd then gives 0x800000.
TEST(MPPTables, AdjustmentArithmetic) {
  const PPAdjust none = {0, 0, 0};
  EXPECT_EQ(MCMul(76605, MTrue, none), 76605);
  EXPECT_EQ(MCAdd(-14671780, 105048, none), -14671780);
  EXPECT_EQ(MUL16x32_8Bit(3, 256), 3);
  EXPECT_EQ(MUL16x32_8Bit(-3, 300), -4); // round(-3.515625)
  EXPECT_EQ(MUL16x32_8Bit(1000, 0x12345678), static_cast<MLong>((1000LL * 0x12345678 + 128) / 256));
  const PPAdjust grey = {0, 0, -128};
  EXPECT_EQ(MCMul(105048, MTrue, grey), 0);
  const PPAdjust flat = {0, -128, 0};
  EXPECT_EQ(MCMul(76605, MFalse, flat), 0);
  EXPECT_EQ(MCAdd(12345, 0, flat), 0x800000);
}

// For a 5-6-5 side the table is 3552 bytes: bytes 0 to 63 clamp to 0, then the identity, up to 31
// at 159; from 160 a second section reads 0 at +128 and 63 at +191.
TEST(MPPTables, SixteenBitClipTables) {
  PPSide d;
  MPPImageDesc desc = {0x15000454, 4, 4, nullptr};
  MPPPixelDesc pd;
  ASSERT_EQ(MMapPixel(&pd, &desc), 0);
  ASSERT_EQ(PPSetupSide(&d, pd), 0);
  PPYuv2RgbLayout L;
  MByte *t = PPBuildYuv2RgbTable(PP_STD_601, d, PPAdjust{0, 0, 0}, &L);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(L.size, 3552);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[63], 0);
  EXPECT_EQ(t[64 + 31], 31);
  EXPECT_EQ(t[159], 31);
  EXPECT_EQ(t[160 + 128], 0);
  EXPECT_EQ(t[160 + 128 + 63], 63);
  // The table is released with MMemFree and a null first argument.
  MMemFree(nullptr, t);
  desc.dwColorID = 0x16000777;
  ASSERT_EQ(MMapPixel(&pd, &desc), 0);
  ASSERT_EQ(PPSetupSide(&d, pd), 0);
  t = PPBuildYuv2RgbTable(PP_STD_601, d, PPAdjust{0, 0, 0}, &L);
  ASSERT_NE(t, nullptr);
  // For 24-bit output the table is 4352 bytes: 0 up to 511, the identity from 512, and 255 at
  // 1279.
  EXPECT_EQ(L.size, 4352);
  EXPECT_EQ(t[511], 0);
  EXPECT_EQ(t[512 + 200], 200);
  EXPECT_EQ(t[1279], 255);
  MMemFree(nullptr, t);
}

// Limited-range BT.601 gives 234 for white and 16 for black; full range gives 255 and 0; chroma of
// grey is 128. The grid then checks that all four standards on both paths keep Y, U and V within 0
// to 255.
TEST(MPPTables, RgbToYuvFormulas) {
  MLong y, u, v;
  PPRgbToYuv(PP_STD_601, MFalse, 255, 255, 255, &y, &u, &v);
  EXPECT_EQ(y, 234);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  PPRgbToYuv(PP_STD_601_FULL, MFalse, 255, 255, 255, &y, &u, &v);
  EXPECT_EQ(y, 255);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  PPRgbToYuv(PP_STD_601, MFalse, 0, 0, 0, &y, &u, &v);
  EXPECT_EQ(y, 16);
  PPRgbToYuv(PP_STD_709, MFalse, 0, 0, 0, &y, &u, &v);
  EXPECT_EQ(y, 16);
  PPRgbToYuv(PP_STD_601_FULL, MFalse, 0, 0, 0, &y, &u, &v);
  EXPECT_EQ(y, 0);
  // Full-range BT.709 luma stays within a byte and maps every grey level onto itself.
  for (MLong g = 0; g < 256; ++g) {
    PPRgbToYuv(PP_STD_709_FULL, MFalse, g, g, g, &y, &u, &v);
    EXPECT_EQ(y, g);
  }
  for (MLong s = 0; s < 4; ++s)
    for (MLong r = 0; r < 256; r += 15)
      for (MLong g = 0; g < 256; g += 17)
        for (MLong b = 0; b < 256; b += 51) {
          const MLong stds[4] = {PP_STD_601, PP_STD_601_FULL, PP_STD_709, PP_STD_709_FULL};
          for (MBool dsp : {MFalse, MTrue}) {
            PPRgbToYuv(stds[s], dsp, r, g, b, &y, &u, &v);
            EXPECT_TRUE(y >= 0 && y <= 255 && u >= 0 && u <= 255 && v >= 0 && v <= 255) << s << " " << r << g << b;
          }
        }
}

// Saturation -128 gives grey output; large adjustments never index outside the table.
TEST(MPPTables, ExtremeAdjustmentsStayInTheTable) {
  // For each extreme of brightness, contrast and saturation, the library output must equal
  // ppref::Process. At saturation -128 the three bytes of each 24-bit pixel, at plane + row *
  // pitch + 3 * column, may differ by a total of at most 2.
  std::mt19937 rng(7);
  ppref::Image src, dst;
  src.Alloc(0x50000800, 16, 8, 0, &rng);
  dst.Alloc(0x16000777, 16, 8, 0);
  MPPImageDesc sd = {0x50000800, 16, 8, nullptr}, dd = {0x16000777, 16, 8, nullptr};
  for (MLong sat : {-128, 128})
    for (MLong con : {-128, 128})
      for (MLong bri : {-128, 128}) {
        MPPParams p = Params(2, 0, 1);
        p.lWord[6] = bri, p.lWord[7] = con, p.lWord[8] = sat;
        MPPHandle h = nullptr;
        ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0);
        ASSERT_EQ(MPProcess(h, dst.plane, nullptr, dst.pitch, src.plane, src.pitch), 0);
        ppref::Image want;
        want.Alloc(0x16000777, 16, 8, 0);
        ppref::Process(h, &want, nullptr, src);
        EXPECT_EQ(dst.buf[0], want.buf[0]);
        if (sat == -128)
          for (MLong i = 0; i < 16 * 8; ++i) {
            const MByte *px = dst.plane[0] + (i / 16) * dst.pitch[0] + 3 * (i % 16);
            // Chroma terms vanish; the table's truncations leave at most one step between channels.
            EXPECT_LE(std::abs(px[0] - px[1]) + std::abs(px[1] - px[2]), 2) << i;
          }
        MPPDestroy(h);
      }
}

} // namespace
