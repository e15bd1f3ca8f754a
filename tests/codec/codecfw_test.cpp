// Codec framework: bitmap allocation, colour identifiers, result conversion, sizes, BMP output
// and the codec memory manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ajljpeg.h"
#include "mdbitmap.h"
#include "mmgr.h"
#include "mpbase.h"

namespace {

// Builds a zeroed MBITMAP, so pPlane starts null and MdBitmapAlloc has no earlier block to keep.
// Pitches left at 0 ask MdBitmapAlloc to choose its own default pitches, as the tests below rely
// on.
MBITMAP Make(MDWord id, MLong w, MLong h, MLong p0 = 0, MLong p1 = 0, MLong p2 = 0) {
  MBITMAP b = {};
  b.dwPixelArrayFormat = id;
  b.lWidth = w;
  b.lHeight = h;
  b.lPitch[0] = p0;
  b.lPitch[1] = p1;
  b.lPitch[2] = p2;
  return b;
}

TEST(CodecBitmap, AllocGivesTheDefaultGeometry) {
  // One row per format. The pitches are what MdBitmapAlloc must write back when the caller gave
  // none. The plane offsets show the padding: for 0x50000811 at 17 x 9, plane 0 takes 16 rows of
  // 32 bytes, so plane 1 starts 512 bytes in. Plane 2 follows 8 rows of 16 bytes later.
  struct Case {
    MDWord id;
    MLong w, h;
    MLong pitch[3];
    long plane1, plane2;  // offsets from plane 0, -1 when not set
  } cases[] = {
      {0x16000777, 3, 2, {12, 0, 0}, -1, -1},
      {0x15000454, 3, 2, {8, 0, 0}, -1, -1},
      {0x44000000, 5, 2, {8, 0, 0}, -1, -1},
      {0x37001777, 5, 2, {20, 0, 0}, -1, -1},
      {0x64000000, 17, 3, {32, 0, 0}, -1, -1},
      {0x50000811, 17, 9, {32, 16, 16}, 512, 512 + 16 * 8},
      {0x50000810, 17, 9, {32, 16, 16}, 512, 512 + 16 * 16},
      {0x50000830, 33, 9, {48, 12, 12}, 48 * 16, 48 * 16 + 12 * 16},
      {0x50000803, 16, 16, {16, 16, 16}, 256, 256 + 16 * 4},
      {0x70000003, 17, 9, {32, 32, 32}, 512, 513},  // U first: plane 1 is the interleaved plane
      {0x70000002, 17, 9, {32, 32, 32}, 513, 512},  // V first: plane 2 is
  };
  // A failed Alloc ends that pass through the loop by ASSERT, so the Free below never runs on an
  // unallocated bitmap.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    // All pitches are zero here, so every value checked comes from the library's defaults.
    MBITMAP b = Make(c.id, c.w, c.h);
    ASSERT_EQ(MdBitmapAlloc(&b), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.lPitch[i], c.pitch[i]) << i;
    if (c.plane1 >= 0) {
      EXPECT_EQ(b.pPlane[1] - b.pPlane[0], c.plane1);
    }
    if (c.plane2 >= 0) {
      EXPECT_EQ(b.pPlane[2] - b.pPlane[0], c.plane2);
    }
    // The first byte of a fresh block is expected to be zero.
    EXPECT_EQ(b.pPlane[0][0], 0);
    EXPECT_EQ(MdBitmapFree(&b), 0);
    // After Free, the plane pointer is null and the format is 0, so a freed bitmap cannot pass for
    // an allocated one.
    EXPECT_EQ(b.pPlane[0], nullptr);
    EXPECT_EQ(b.dwPixelArrayFormat, 0u);
  }
}

// For a three-plane format, caller pitches are used only when none of them is zero.
TEST(CodecBitmap, AllocKeepsCallerPitchesOnlyWhenComplete) {
  MBITMAP partial = Make(0x50000811, 17, 9, 64, 40, 0);  // two of three pitches: all defaults
  ASSERT_EQ(MdBitmapAlloc(&partial), 0);
  EXPECT_EQ(partial.lPitch[0], 32);
  EXPECT_EQ(partial.lPitch[1], 16);
  MdBitmapFree(&partial);
  MBITMAP full = Make(0x50000811, 17, 9, 64, 40, 40);
  ASSERT_EQ(MdBitmapAlloc(&full), 0);
  EXPECT_EQ(full.lPitch[0], 64);
  // Even with caller pitches, height 9 is still padded to 16 rows, so plane 1 starts 64 x 16 bytes
  // after plane 0.
  EXPECT_EQ(full.pPlane[1] - full.pPlane[0], 64 * 16);
  // Plane 2 follows 8 rows of plane 1's 40-byte pitch, which is half of the 16 padded rows.
  EXPECT_EQ(full.pPlane[2] - full.pPlane[1], 40 * 8);
  MdBitmapFree(&full);
}

TEST(CodecBitmap, AllocRefusals) {
  // A zero width is refused as unsupported, not as an invalid parameter.
  MBITMAP b = Make(0x16000777, 0, 5);
  EXPECT_EQ(MdBitmapAlloc(&b), MDUTILS_ERR_UNSUPPORTED);
  b = Make(0x12345678, 5, 5);
  EXPECT_EQ(MdBitmapAlloc(&b), MDUTILS_ERR_UNSUPPORTED);
  EXPECT_EQ(MdBitmapAlloc(nullptr), MDUTILS_ERR_INVALID_PARAM);
  // A caller pitch narrower than a row would let writes run into the next row or past the block.
  b = Make(0x16000777, 10, 5, 20);
  // The format test lists 0x16000777 as 24 bits, so 10 pixels need 30 bytes and a pitch of 20 is
  // too short.
  EXPECT_EQ(MdBitmapAlloc(&b), MDUTILS_ERR_INVALID_PARAM);
  b = Make(0x50000811, 40, 8, 40, 10, 20);
  // The first chroma pitch, 10, is under the 20 this width needs, since the default chroma pitch
  // above is half the luma pitch. One narrow plane is enough to refuse.
  EXPECT_EQ(MdBitmapAlloc(&b), MDUTILS_ERR_INVALID_PARAM);
  // Sizes that do not fit 32 bits are refused, not wrapped; the old block stays.
  MBITMAP keep = Make(0x16000777, 4, 4);
  ASSERT_EQ(MdBitmapAlloc(&keep), 0);
  MByte *old = keep.pPlane[0];
  // 60000 x 60000 is already 3.6e9, and three bytes per pixel make it 1.08e10, beyond 32 bits.
  keep.lWidth = 60000;
  keep.lHeight = 60000;
  // The pitch written by the first Alloc (12) must be cleared. Otherwise it would fail the
  // narrow-pitch check with INVALID_PARAM and never reach the size check.
  keep.lPitch[0] = 0;
  EXPECT_EQ(MdBitmapAlloc(&keep), MDUTILS_ERR_NO_MEMORY);
  // A refused allocation leaves the old block attached, so the caller still owns it and must free
  // it, as done below.
  EXPECT_EQ(keep.pPlane[0], old);
  // At this width the row length alone, 0x7FFFFFFF times three bytes, cannot fit 32 bits.
  keep.lWidth = 0x7FFFFFFF;
  keep.lHeight = 1;
  keep.lPitch[0] = 0;
  EXPECT_EQ(MdBitmapAlloc(&keep), MDUTILS_ERR_NO_MEMORY);
  EXPECT_EQ(keep.pPlane[0], old);
  EXPECT_EQ(MdBitmapFree(&keep), 0);
  EXPECT_EQ(MdBitmapFree(nullptr), MDUTILS_ERR_INVALID_PARAM);
}

TEST(CodecBitmap, FillColorWritesAndBlends) {
  // Red (0x0000FF) into B, G, R and R, G, B bitmaps, opaque: 00 00 FF and FF 00 00 per pixel.
  for (MDWord id : {0x16000777u, 0x16001777u}) {
    MBITMAP b = Make(id, 4, 3);
    ASSERT_EQ(MdBitmapAlloc(&b), 0);
    // Pixel (2, 2) lies inside this rectangle and pixel (0, 0) lies outside it.
    MRECT r = {1, 1, 3, 3};
    // The last argument is the opacity in percent; 100 writes the colour without blending.
    ASSERT_EQ(MdBitmapFillColor(nullptr, &b, 0x0000FF, &r, nullptr, 100), 0);
    // Points at row 2, pixel 2, at 3 bytes per pixel.
    const MByte *p = b.pPlane[0] + b.lPitch[0] * 2 + 3 * 2;
    if (id == 0x16000777u) {
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[2], 0xFF);
    } else {
      EXPECT_EQ(p[0], 0xFF);
      EXPECT_EQ(p[2], 0);
    }
    EXPECT_EQ(b.pPlane[0][0], 0);  // outside the rectangle
    MdBitmapFree(&b);
  }
  // 32 bits: the fourth byte becomes 255; half opacity blends (255 * 50 * 20736) >> 21 = 126.
  MBITMAP b = Make(0x37001777, 2, 2);
  ASSERT_EQ(MdBitmapAlloc(&b), 0);
  MRECT all = {-5, -5, 50, 50};  // clipped to the bitmap
  ASSERT_EQ(MdBitmapFillColor(nullptr, &b, 0x0000FF, &all, nullptr, 50), 0);
  // Worked out: 255 x 50 = 12750, times 20736 gives 264,384,000, and shifting right by 21 gives
  // 126.07, so 126.
  EXPECT_EQ(b.pPlane[0][0], 126);
  // The fourth byte is 255 even though the colour was blended at half strength.
  EXPECT_EQ(b.pPlane[0][3], 255);
  // Opacity 0 without a mask changes nothing.
  ASSERT_EQ(MdBitmapFillColor(nullptr, &b, 0xFFFFFF, &all, nullptr, 0), 0);
  // Byte 1 is pixel 0's green, still 0 from the red fill, although the colour here is white.
  EXPECT_EQ(b.pPlane[0][1], 0);
  // A mask: 0 applies the colour, 255 keeps the pixel.
  MBITMAP m = Make(0x64000000, 2, 1);
  // Alloc zeroes the mask, so pixel 0 has mask 0 and only pixel 1 is set to 255 below.
  ASSERT_EQ(MdBitmapAlloc(&m), 0);
  m.pPlane[0][1] = 255;
  ASSERT_EQ(MdBitmapFillColor(nullptr, &b, 0x00FF00, &all, &m, 100), 0);
  // Checks a lower bound rather than an exact value, leaving room for rounding in the masked path.
  EXPECT_GE(b.pPlane[0][1], 250);  // pixel 0: green applied
  EXPECT_EQ(b.pPlane[0][4 + 1], 0);  // pixel 1: kept
  MBITMAP badMask = Make(0x16000777, 2, 1);
  // A mask in a 24-bit format is refused.
  EXPECT_EQ(MdBitmapFillColor(nullptr, &b, 0, &all, &badMask, 100), MDUTILS_ERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapFillColor(nullptr, nullptr, 0, &all, nullptr, 100), MDUTILS_ERR_INVALID_PARAM);
  EXPECT_EQ(MdBitmapFillColor(nullptr, &b, 0, nullptr, nullptr, 100), MDUTILS_ERR_INVALID_PARAM);
  MdBitmapFree(&m);
  MdBitmapFree(&b);
  // 16-bit 5-6-5: white is 0xFFFF; the whole-plane clear zeroes everything.
  MBITMAP s = Make(0x15000454, 3, 2);
  ASSERT_EQ(MdBitmapAlloc(&s), 0);
  MRECT whole = {0, 0, 3, 2};
  ASSERT_EQ(MdBitmapFillColor(nullptr, &s, 0xFFFFFF, &whole, nullptr, 100), 0);
  EXPECT_EQ(s.pPlane[0][0], 0xFF);
  EXPECT_EQ(s.pPlane[0][1], 0xFF);
  ASSERT_EQ(MdBitmapFillColor(nullptr, &s, 0, &whole, nullptr, 100), 0);
  // Row 1, byte 5 is the high byte of the last pixel (3 pixels x 2 bytes), which the fill with
  // colour 0 must clear.
  EXPECT_EQ(s.pPlane[0][s.lPitch[0] + 5], 0);
  MdBitmapFree(&s);
}

TEST(CodecColor, OldAndNewIdentifiers) {
  EXPECT_EQ(MdUtilsOldColorID2New(8), 0x50001010u);
  EXPECT_EQ(MdUtilsNewColorID2Old(0x50000010), 8u);
  EXPECT_EQ(MdUtilsNewColorID2Old(0x50001210), 7u);  // first row wins
  // Two different new identifiers map to old 36, but 36 maps back only to 0x37001777, so the
  // conversion does not round-trip.
  EXPECT_EQ(MdUtilsNewColorID2Old(0x37005777), 36u);
  EXPECT_EQ(MdUtilsOldColorID2New(36), 0x37001777u);
  // Unknown identifiers pass through both directions unchanged.
  EXPECT_EQ(MdUtilsOldColorID2New(99), 99u);
  EXPECT_EQ(MdUtilsNewColorID2Old(99), 99u);
  EXPECT_EQ(MdUtilsOldColorID2New(16), 16u);  // old ids without a row
}

TEST(CodecColor, FormatDescriptions) {
  // Expected outputs: horizontal and vertical factors, bits per sample, plane count and
  // interleave. The two unsupported rows expect only the error.
  struct Case {
    MDWord id;
    MRESULT res;
    MLong h, v, bits, planes, inter;
  } cases[] = {
      {0x16000777, 0, 1, 1, 24, 1, 1}, {0x15000454, 0, 1, 1, 16, 1, 1}, {0x37001777, 0, 1, 1, 32, 1, 1},
      {0x64000000, 0, 1, 1, 8, 1, 1},  {0x50000010, 0, 1, 1, 16, 1, 1}, {0x50001610, 0, 1, 1, 16, 1, 1},
      {0x50000400, 0, 1, 1, 24, 1, 1}, {0x50001811, 0, 2, 2, 8, 3, 1},  {0x50000830, 0, 4, 1, 8, 3, 1},
      {0x50000803, 0, 1, 4, 8, 3, 1},  {0x50000813, 0, 2, 4, 8, 3, 1},  {0x70001002, 0, 2, 2, 8, 3, 2},
      {0x50000899, MDUTILS_ERR_UNSUPPORTED, 0, 0, 0, 0, 0}, {0x90000000, MDUTILS_ERR_UNSUPPORTED, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    MLong h = 0, v = 0, bits = 0, planes = 0, inter = 0;
    ASSERT_EQ(MdUtilsFormatColorIDEx(c.id, &h, &v, &bits, &planes, &inter), c.res);
    // On an error the outputs are not checked.
    if (c.res) continue;
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(v, c.v);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(planes, c.planes);
    EXPECT_EQ(inter, c.inter);
  }
  // Null output pointers are accepted when only the result code is wanted.
  EXPECT_EQ(MdUtilsFormatColorID(0x50000811, nullptr, nullptr, nullptr, nullptr), 0);
  MLong h, v, bits, planes;
  // Takes an old identifier and returns the new one, while filling the four outputs.
  EXPECT_EQ(MdUtilsFormatOldColorID(15, &h, &v, &bits, &planes), 0x50001811u);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(planes, 3);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(MdUtilsFormatOldColorID(5, &h, &v, &bits, &planes), 0x15000454u);
  EXPECT_EQ(bits, 16);
  // A new identifier given where an old one is expected is returned as it is, and its outputs are
  // filled as well.
  EXPECT_EQ(MdUtilsFormatOldColorID(0x50000830, &h, &v, &bits, &planes), 0x50000830u);
  EXPECT_EQ(h, 4);
  // Accepts both old and new identifiers. The three-plane old id 15 gives 0 rather than a depth.
  EXPECT_EQ(MdUtilsGetColorDepth(15), 0);
  EXPECT_EQ(MdUtilsGetColorDepth(1), 24);
  EXPECT_EQ(MdUtilsGetColorDepth(24), 4);
  EXPECT_EQ(MdUtilsGetColorDepth(0x37005777), 32);
}

TEST(CodecUtils, ResultConversion) {
  // Data that ends inside a block is a short read when decoding (as PNG and BMP report a cut
  // file), a coefficient too large when encoding.
  struct Case {
    // dec and enc are the expected results of the decode and encode conversions. Success and
    // unknown codes come back unchanged from both.
    MRESULT code, dec, enc;
  } cases[] = {{AJL_ERR_PARAM, 2, 2},        {AJL_ERR_DATA_END, 0x1006, 2}, {AJL_ERR_NOMEM, 4, 4},
               {AJL_ERR_UNSUPPORTED, 3, 3},  {AJL_ERR_CORRUPT, 0x1006, 0x1007}, {AJL_ERR_WRITE, 0x1007, 0x1007},
               {AJL_ERR_STOPPED, 1, 1},      {0, 0, 0}, {0x1234, 0x1234, 0x1234}};
  for (const Case &c : cases) {
    EXPECT_EQ(MdUtilsDecodeConvertResult(c.code), c.dec) << c.code;
    EXPECT_EQ(MdUtilsEncodeConvertResult(c.code), c.enc) << c.code;
  }
}

TEST(CodecUtils, FitAndZoom) {
  struct Case {
    MLong boxW, boxH, w, h;
    MLong inW, inH, outW, outH;
  } cases[] = {{800, 800, 4000, 3000, 800, 600, 1066, 800},
               {800, 800, 640, 480, 640, 480, 640, 480},
               {800, 800, 1000, 500, 800, 400, 1600, 800}};
  for (const Case &c : cases) {
    MLong w = c.w, h = c.h;
    double s = 0;
    MdUtilsCalcFitinSize(c.boxW, c.boxH, &w, &h, &s);
    EXPECT_EQ(w, c.inW);
    EXPECT_EQ(h, c.inH);
    w = c.w, h = c.h;
    // A null scale pointer is accepted.
    MdUtilsCalcFitoutSize(c.boxW, c.boxH, &w, &h, nullptr);
    EXPECT_EQ(w, c.outW);
    EXPECT_EQ(h, c.outH);
  }
  MLong w = 4000, h = 3000;
  double s = 0;
  MdUtilsCalcFitinSize(800, 800, &w, &h, &s);
  EXPECT_DOUBLE_EQ(s, 0.2);
  w = 3, h = 3;
  // 3 x 0.1 = 0.3 would truncate to 0, but the size is kept at least 1.
  MdUtilsCalcZoomSize(&w, &h, 0.1);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  MRECT r = {-10, 5, 101, 99};
  // Each edge is scaled, 0.5 is added and the result truncated. For example, top is 5 x 0.5 + 0.5
  // = 3 and bottom is 49.5 + 0.5 = 50.
  MdUtilsCalcZoomRegion(&r, 0.5);
  EXPECT_EQ(r.left, -4);  // (int)(-5 + 0.5) truncates toward zero
  EXPECT_EQ(r.top, 3);
  EXPECT_EQ(r.right, 51);
  EXPECT_EQ(r.bottom, 50);
}

TEST(CodecUtils, SaveAsBmpHeaders) {
  // The process id keeps parallel test runs from sharing one file.
  std::string path = (std::filesystem::temp_directory_path() / ("sp_codecfw_test_" + std::to_string(::getpid()) + ".bmp")).string();
  struct Case {
    MLong bits;
    uint32_t offset, compression;
  } cases[] = {{8, 1078, 0}, {16, 70, 3}, {24, 54, 0}, {32, 54, 0}};
  std::vector<MByte> px(4096, 0x5A);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bits);
    ASSERT_EQ(MdUtilsSaveAsBmp(path.c_str(), px.data(), 5, 3, c.bits), 1);
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t o) { return uint32_t(f[o]) | uint32_t(f[o + 1]) << 8 | uint32_t(f[o + 2]) << 16 | uint32_t(f[o + 3]) << 24; };
    // BMP rows are padded to 4 bytes. For example, 5 pixels at 24 bits are 15 bytes, stored as 16.
    uint32_t rowBytes = ((5 * c.bits + 31) >> 5) * 4;
    ASSERT_EQ(f.size(), c.offset + rowBytes * 3);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    // Bytes 2, 10, 14, 18, 22 and 30 are the BMP fields for file size, data offset, info-header
    // size, width, height and compression.
    EXPECT_EQ(u32(2), f.size());
    EXPECT_EQ(u32(10), c.offset);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 5u);
    EXPECT_EQ(u32(22), 3u);
    EXPECT_EQ(u32(30), c.compression);
    if (c.bits == 16) {
      // The first mask after the headers is the 5-6-5 red mask.
      EXPECT_EQ(u32(54), 0xF800u);
    }
    if (c.bits == 8) {
      // Palette entry 200 is grey: 200 in each of blue, green and red, with a zero fourth byte.
      EXPECT_EQ(u32(54 + 4 * 200), 200u * 0x010101u);
    }
  }
  // The file is removed before the failure case, which returns 0 for an unwritable path where
  // success returned 1.
  std::remove(path.c_str());
  EXPECT_EQ(MdUtilsSaveAsBmp("/nonexistent-dir/x.bmp", px.data(), 5, 3, 24), 0);
}

TEST(CodecMMgr, AllocatesFromItsHandle) {
  std::vector<MByte> pool(4096);
  // The memory manager carves its blocks from this caller-owned pool, so the pool must outlive the
  // handle.
  MHandle h = MMemMgrCreate(pool.data(), static_cast<MLong>(pool.size()));
  ASSERT_NE(h, nullptr);
  HMMGR m = nullptr;
  ASSERT_EQ(MMgrInit(h, &m), 0);
  MHandle got = nullptr;
  EXPECT_EQ(MMgrGetMemContext(m, &got), 0);
  EXPECT_EQ(got, h);
  MPVoid p = MMgrAlloc(m, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_GE(static_cast<MByte *>(p), pool.data());
  // The block must lie inside the pool, which shows MMgrAlloc uses the handle given to MMgrInit.
  EXPECT_LT(static_cast<MByte *>(p), pool.data() + pool.size());
  EXPECT_EQ(MMgrAlloc(m, 0), nullptr);
  // Zero and negative sizes both give null.
  EXPECT_EQ(MMgrAllocFast(m, -5), nullptr);
  MMgrFree(m, p);
  MMgrFree(m, nullptr);
  // A non-null starting value proves that MMgrGetIramMgr writes null.
  HMMGR iram = reinterpret_cast<HMMGR>(1);
  EXPECT_EQ(MMgrGetIramMgr(m, &iram), 0);
  EXPECT_EQ(iram, nullptr);
  EXPECT_EQ(MMgrSetIramMgr(m), 0);
  EXPECT_EQ(MMgrUninit(m), 0);
  // A null manager.
  got = h;
  EXPECT_EQ(MMgrGetMemContext(nullptr, &got), MERR_INVALID_PARAM);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(MMgrSetIramMgr(nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(MMgrAlloc(nullptr, 10), nullptr);
  // Uninit of a null manager reports success, unlike the other calls here.
  EXPECT_EQ(MMgrUninit(nullptr), 0);
  // The handle is destroyed last, after the manager that used it.
  MMemMgrDestroy(h);
}

}  // namespace
