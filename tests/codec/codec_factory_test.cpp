// The codec factory with stand-in components: the candidate list, the 1-bit encode, the chroma
// adjustment of plain decodes, the colour-standard variant, and the image-information calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "amcm.h"
#include "ajljpeg.h"
#include "framework_test_util.h"
#include "jpeg_test_util.h"
#include "mcodec_internal.h"
#include "png_bmp/png_builder.h"

namespace {

using fw::Bytes;

// ---- A decoder whose initialisation always fails ----

int g_refusals = 0, g_destroyed = 0;

MRESULT RefuseInit(MCodecComponent *, MPVoid) {
  ++g_refusals;
  return 3;
}
MRESULT StandInDestroy(MCodecComponent *c) {
  ++g_destroyed;
  MdCompFree(c->hMgr, c);
  return 0;
}
// Reports 0x81001299, the id the first test registers CreateRefusing under.
MRESULT StandInType(MCodecComponent *c, MDWord *id) { return MdCompTypeID(c, id, 0x81001299u); }
MRESULT StandInVersion(MCodecComponent *, MLong *, MLong *, MLong *, MChar *, MLong) { return 0; }
// Refuses every property read and write with 2; kRefusing uses it for both its get and its set
// slot.
MRESULT NoProp(MCodecComponent *, MDWord, MPVoid, MLong) { return 2; }
MRESULT NoRows(MCodecComponent *, MByte *[3], MLong[3], MLong *, MLong *) { return 5; }
// The slots follow kBits below: init, destroy, type, version, get, set, rows.
const MCodecComponentOps kRefusing = {RefuseInit, StandInDestroy, StandInType, StandInVersion, NoProp, NoProp, NoRows};
// The component is only a bare MCodecComponent with this table, so it holds no state of its own.
MRESULT CreateRefusing(MHandle mgr, MPVoid *out) { return MdCompCreate(mgr, out, sizeof(MCodecComponent), &kRefusing); }

// ---- An encoder that takes 1-bit rows and keeps them ----

std::vector<Bytes> g_rows;
MRESULT BitsInit(MCodecComponent *, MPVoid) { return 0; }
// Any other id is accepted with 0 and left unanswered; 22 reaches the caller as prm.dwColor in
// OneBitRowsFromTwentyFourBits.
MRESULT BitsSet(MCodecComponent *, MDWord id, MPVoid buf, MLong) {
  if (id == 0x2002) *static_cast<MLong *>(buf) = 22;  // takes 1-bit palette rows only
  return 0;
}
MRESULT BitsGet(MCodecComponent *, MDWord, MPVoid, MLong) { return 2; }
// Keeps only the first byte of each row of plane 0: 8 pixels at one bit each fill exactly one
// byte. *lines is left as given.
MRESULT BitsRows(MCodecComponent *, MByte *planes[3], MLong pitches[3], MLong *, MLong *lines) {
  for (MLong y = 0; y < *lines; ++y) g_rows.emplace_back(planes[0] + y * pitches[0], planes[0] + y * pitches[0] + 1);
  return 0;
}
MRESULT BitsType(MCodecComponent *c, MDWord *id) { return MdCompTypeID(c, id, 0x81002005u); }
const MCodecComponentOps kBits = {BitsInit, StandInDestroy, BitsType, StandInVersion, BitsGet, BitsSet, BitsRows};
MRESULT CreateBits(MHandle mgr, MPVoid *out) { return MdCompCreate(mgr, out, sizeof(MCodecComponent), &kBits); }

// CreateRefusing's init fails, so the factory destroys that candidate once and another decoder
// opens the 48-pixel-wide file.
TEST(CodecFactory, ARefusingCandidateIsDestroyedAndTheNextTried) {
  fw::Mgr mgr;
  ASSERT_EQ(AMCM_RegisterEx(mgr.h, 0x81001299u, MCODEC_CLASS_DECODER, 2, 3, CreateRefusing), 0);
  const Bytes jpeg = fw::ReadBytes(fw::Data("b420.jpg"));
  HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<MByte *>(jpeg.data()), static_cast<MLong>(jpeg.size()));
  g_refusals = g_destroyed = 0;
  MCodecHandle h = nullptr;
  ASSERT_EQ(MCodec_DecodeCreate(mgr.h, s, 0, &h), 0);
  EXPECT_EQ(g_refusals, 1) << "the higher id is tried first";
  EXPECT_EQ(g_destroyed, 1);
  MLong wh[2] = {};
  // Property 2 fills a width and height pair, two MLongs (8 bytes).
  EXPECT_EQ(MCodec_GetProp(h, 2, wh, 8), 0);
  EXPECT_EQ(wh[0], 48);
  // The colour-standard variant is kept before it is checked.
  MLong variant = 0x1800;
  EXPECT_EQ(MCodec_SetProp(h, 5, &variant, 4), 2);
  MCodec_Destroy(h);
  MStreamClose(s);
}

// 24-bit rows into a 1-bit encoder: a bit is set where 77 b0 + 151 b1 + 29 b2 reaches 32768,
// most significant bit first.
TEST(CodecFactory, OneBitRowsFromTwentyFourBits) {
  fw::Mgr mgr;
  ASSERT_EQ(AMCM_RegisterEx(mgr.h, 0x81002005u, MCODEC_CLASS_ENCODER, 5, 3, CreateBits), 0);
  const MByte px[8][3] = {{128, 128, 128}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0},
                          {0, 0, 255},     {0, 217, 0},     {0, 218, 0}, {255, 255, 255}};
  MBITMAP b{};
  b.dwPixelArrayFormat = MCOLOR_BGR888, b.lWidth = 8, b.lHeight = 2;
  ASSERT_EQ(MdBitmapAlloc(&b), 0);
  for (MLong y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) std::memcpy(b.pPlane[0] + y * b.lPitch[0] + 3 * x, px[y ? 7 - x : x], 3);
  // The fields are stream (none), width 8, height 2, colour 2 and the pair {1000, 1000};
  // EncodeCreate replaces the colour 2 with the component's answer 22.
  MCodecEncodeParam prm = {nullptr, 8, 2, 2, {1000, 1000}};
  MCodecHandle h = nullptr;
  ASSERT_EQ(MCodec_EncodeCreate(mgr.h, &prm, MD_FILE_WBMP, 0, &h), 0);
  EXPECT_EQ(prm.dwColor, 22u);
  MDWord old = 2;
  // Passes property 0x2002 the colour value 2 that the parameters held before creation replaced
  // it.
  ASSERT_EQ(MCodec_SetProp(h, 0x2002, &old, 4), 0);
  g_rows.clear();
  MLong lines = 2;
  ASSERT_EQ(MCodec_EncodeScanlines(h, b.pPlane, b.lPitch, &lines), 0);
  EXPECT_EQ(lines, 2);
  ASSERT_EQ(g_rows.size(), 2u);
  // 128 grey: 257 x 128 = 32896 sets, 127 does not; green 217: 151 x 217 = 32767 does not, 218 does.
  EXPECT_EQ(g_rows[0][0], 0b10010011);
  // Row 0 reads 1 0 0 1 0 0 1 3 left to right? No: red 255 gives 77 x 255 = 19635 and blue gives
  // 29 x 255 = 7395, both 0; green 255 gives 38505 and white gives 65535, both 1. Row 0 is
  // 10010011, and reversed it is 11001001.
  EXPECT_EQ(g_rows[1][0], 0b11001001);
  MCodec_Destroy(h);
  MdBitmapFree(&b);
}

// A plain (unscaled) decode of 4:2:0 rows gets the U and V tables, indexed by the co-sited Y.
TEST(CodecFactory, ChromaTablesAdjustPlainDecodes) {
  fw::Mgr mgr;
  const Bytes jpeg = fw::ReadBytes(fw::Data("b420.jpg"));
  auto decode = [&](bool tables, Bytes planes[3]) {
    HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<MByte *>(jpeg.data()), static_cast<MLong>(jpeg.size()));
    MCodecHandle h = nullptr;
    EXPECT_EQ(MCodec_DecodeCreate(mgr.h, s, 0, &h), 0);
    MLong u[256], v[256];
    // For example, index 100 gives u = -10 and v = 100.
    for (int i = 0; i < 256; ++i) u[i] = i / 2 - 60, v[i] = 200 - i;
    if (tables) {
      EXPECT_EQ(MCodec_SetProp(h, 0x1509, u, 1024), 0);
      EXPECT_EQ(MCodec_SetProp(h, 0x1510, v, 1024), 0);
      // A table must be 256 MLongs (1024 bytes); 1000 bytes is refused with 2.
      EXPECT_EQ(MCodec_SetProp(h, 0x1509, u, 1000), 2);
    }
    // The region {0, 0, 48, 40} is the whole picture.
    MLong all[4] = {0, 0, 48, 40};
    EXPECT_EQ(MCodec_SetProp(h, 0x1006, all, 16), 0);
    MByte *p[3];
    // In 4:2:0 each chroma plane is half size both ways: a 24 pitch and 20 rows.
    MLong pitch[3] = {48, 24, 24}, first = 0, lines = 40;
    for (int i = 0; i < 3; ++i) {
      planes[i].assign(i ? 24 * 20 : 48 * 40, 0);
      p[i] = planes[i].data();
    }
    EXPECT_EQ(MCodec_DecodeScanlines(h, p, pitch, &first, &lines), 0);
    MCodec_Destroy(h);
    MStreamClose(s);
  };
  Bytes plain[3], tuned[3];
  decode(false, plain);
  decode(true, tuned);
  int bad = 0;
  for (int k = 0; k < 20; ++k)
    for (int i = 0; i < 24; ++i) {
      // The co-sited luma sample of chroma (i, k) is Y at (2i, 2k) in the 48-wide plane.
      const int y = plain[0][static_cast<size_t>(2 * k * 48 + 2 * i)];
      // Example: chroma 128 with Y 100 expects U = 128 + 50 - 60 = 118 and V = 128 + 100 = 228;
      // sums are clamped to 0..255.
      const int wantU = std::min(255, std::max(0, plain[1][static_cast<size_t>(k * 24 + i)] + y / 2 - 60));
      const int wantV = std::min(255, std::max(0, plain[2][static_cast<size_t>(k * 24 + i)] + 200 - y));
      bad += tuned[1][static_cast<size_t>(k * 24 + i)] != wantU || tuned[2][static_cast<size_t>(k * 24 + i)] != wantV;
    }
  EXPECT_EQ(bad, 0);
  // The tables touch only U and V; luma comes out byte for byte as without them.
  EXPECT_EQ(tuned[0], plain[0]);
}

// The encoder component's thumbnail properties: a half-size image made while coding, as the
// decoder's half-size decode of the file.
TEST(CodecFactory, ThumbnailWhileEncoding) {
  fw::Mgr mgr;
  const MLong W = 48, H = 32;
  // Plane sizes are 4:2:0: chroma is a quarter of the 48 x 32 luma.
  Bytes planes[3] = {Bytes(W * H), Bytes(W * H / 4), Bytes(W * H / 4)};
  const std::vector<uint8_t> rgb = pl::PhotoLike(W, H, 2);
  // Luma takes the first byte of each RGB pixel.
  for (MLong i = 0; i < W * H; ++i) planes[0][static_cast<size_t>(i)] = rgb[static_cast<size_t>(3 * i)];
  for (size_t i = 0; i < planes[1].size(); ++i) planes[1][i] = static_cast<MByte>(100 + i % 37), planes[2][i] = static_cast<MByte>(150 - i % 23);
  HMSTREAM out = MStreamOpenFromMemoryBlock(nullptr, 0);
  MStreamSetSize(out, 0);
  MCodecEncodeParam prm = {out, W, H, 15, {1000, 1000}};
  MCodecHandle enc = nullptr;
  ASSERT_EQ(MCodec_EncodeCreate(mgr.h, &prm, MD_FILE_JPEG, 0, &enc), 0);
  // The thumbnail buffers are half of each plane: 24 x 16 luma and 12 x 8 chroma.
  Bytes thumb[3] = {Bytes(24 * 16, 0), Bytes(12 * 8, 0), Bytes(12 * 8, 0)};
  MByte *tp[3] = {thumb[0].data(), thumb[1].data(), thumb[2].data()};
  MLong tpitch[3] = {24, 12, 12}, scale = 2;
  AjlJpgThumbBuffer tb = {tp, tpitch};
  // The scale is set first, then the buffer the encoder writes the half-size planes into while
  // coding.
  ASSERT_EQ(MCodec_SetProp(enc, 0x2304, &scale, 4), 0);
  ASSERT_EQ(MCodec_SetProp(enc, 0x2306, &tb, sizeof(tb)), 0);
  MByte *p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  MLong pitch[3] = {W, W / 2, W / 2}, lines = H, bytes = 0;
  ASSERT_EQ(MCodec_EncodeScanlines(enc, p, pitch, &lines), 0);
  ASSERT_EQ(MCodec_GetProp(enc, 0x2012, &bytes, 4), 0);
  MCodec_Destroy(enc);
  // The stream is read only after MCodec_Destroy, and it is read from the start.
  Bytes file(static_cast<size_t>(MStreamGetSize(out)));
  MStreamSeek(out, MSTREAM_SEEK_BEGIN, 0);
  MStreamRead(out, file.data(), static_cast<MLong>(file.size()));
  MStreamClose(out);
  // Compares luma only, against a factor-2 decode of the encoded file, and allows no difference at
  // all.
  const jt::Decoded half = jt::DecodeAll(file, 2);
  ASSERT_EQ(half.decode, 0);
  int worst = 0;
  for (MLong y = 0; y < 16; ++y)
    for (MLong x = 0; x < 24; ++x) worst = std::max(worst, std::abs(thumb[0][static_cast<size_t>(y * 24 + x)] - half.planes[0].at(x, y)));
  EXPECT_EQ(worst, 0);
}

TEST(ImageInformation, RecordKindAndTransparency) {
  fw::Mgr mgr;
  const Bytes jpeg = fw::ReadBytes(fw::Data("p420.jpg"));
  HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<MByte *>(jpeg.data()), static_cast<MLong>(jpeg.size()));
  // The stream starts at offset 7 here; the check on MStreamTell shows the call hands it back at
  // 7.
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 7);
  MDWord info[5] = {};
  ASSERT_EQ(MdGetImgFileInfo(mgr.h, s, info), 0);
  EXPECT_EQ(info[0], static_cast<MDWord>(MD_FILE_JPEG));
  EXPECT_EQ(info[1], 5u) << "progressive";
  EXPECT_EQ(info[2], 48u);
  EXPECT_EQ(info[3], 40u);
  // 24 is the bit count.
  EXPECT_EQ(info[4], 24u);
  EXPECT_EQ(MStreamTell(s), 7);
  // A null info array is refused with 2.
  EXPECT_EQ(MdGetImgFileInfo(mgr.h, s, nullptr), 2);
  // Preset to 9 so that a 0 shows the call wrote it.
  MLong flag = 9;
  ASSERT_EQ(MdUtilsImgIsTransparent(mgr.h, s, &flag), 0);
  EXPECT_EQ(flag, 0);
  MStreamClose(s);
  // A PNG with alpha is transparent, one without is not.
  for (uint8_t type : {6, 2}) {
    pngbuild::Png png;
    // Colour type 6 is RGBA at 4 bytes a pixel; type 2 is RGB at 3.
    const int bpp = type == 6 ? 4 : 3;
    std::vector<uint8_t> raw;
    for (int y = 0; y < 2; ++y) {
      // Each PNG row opens with filter byte 0 (none).
      raw.push_back(0);
      for (int x = 0; x < 2 * bpp; ++x) raw.push_back(static_cast<uint8_t>(40 * x));
    }
    png.ihdr(2, 2, 8, type).idat(pngbuild::zlib_stored(raw)).iend();
    HMSTREAM p = MStreamOpenFromMemoryBlock(png.bytes.data(), static_cast<MLong>(png.bytes.size()));
    ASSERT_EQ(MdUtilsImgIsTransparent(mgr.h, p, &flag), 0);
    EXPECT_EQ(flag, type == 6 ? 1 : 0);
    MStreamClose(p);
  }
  // A WBMP must be named as one.
  Bytes wbmp = {0, 0, 4, 3, 0, 0, 0};
  HMSTREAM w = MStreamOpenFromMemoryBlock(wbmp.data(), static_cast<MLong>(wbmp.size()));
  MDWord type = 7;
  MSIZE size = {};
  MLong kind = 0, bits = 0;
  // Named .bmp, the call fails with 3 and sets type to 0, replacing the 7 preset.
  EXPECT_EQ(MImgGetFileInfoWithFileName(mgr.h, w, "x.bmp", &type, &size, &kind, &bits), 3);
  EXPECT_EQ(type, 0u);
  // The extension matches regardless of case.
  ASSERT_EQ(MImgGetFileInfoWithFileName(mgr.h, w, "x.WBMP", &type, &size, &kind, &bits), 0);
  EXPECT_EQ(type, static_cast<MDWord>(MD_FILE_WBMP));
  EXPECT_EQ(size.cx, 4);
  MStreamClose(w);
}

}  // namespace
