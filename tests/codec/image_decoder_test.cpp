// The image decoder wrapper: JPEG files and in-memory bitmaps decoded band by band by the wrapper
// itself, turned, mirrored and reduced in one pass, compared with the plain load followed by the
// bitmap editing calls; palette rows of other files laid onto a caller's canvas.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework_test_util.h"
#include "mcodec_internal.h"
#include "png_builder.h"

namespace {

using fw::Bytes;

MBITMAP Make(MDWord id, MLong w, MLong h) {
  MBITMAP b{};
  b.dwPixelArrayFormat = id, b.lWidth = w, b.lHeight = h;
  EXPECT_EQ(MdBitmapAlloc(&b), 0);
  return b;
}

// The reference: the plain load at the size before the turn, mirrored, then turned.
MBITMAP Reference(MHandle mgr, const Bytes &jpeg, MLong w, MLong h, MLong angle, MLong mirror) {
  MBITMAP plain = fw::LoadWhole(mgr, jpeg, MCOLOR_BGR888, w, h, 1);
  MBITMAP flipped = Make(MCOLOR_BGR888, w, h);
  EXPECT_EQ(MdBitmapFlip(mgr, &plain, &flipped, mirror), 0);
  const bool q = angle == 90 || angle == 270;
  MBITMAP out = Make(MCOLOR_BGR888, q ? h : w, q ? w : h);
  EXPECT_EQ(MdBitmapRotate(mgr, &flipped, &out, angle), 0);
  MdBitmapFree(&plain), MdBitmapFree(&flipped);
  return out;
}

MIDecRec *Open(MHandle mgr, HMSTREAM s, MLong angle, MLong mirror, MLong w, MLong h) {
  MIDecRec *d = nullptr;
  EXPECT_EQ(MIDec_Create(mgr, s, 0, &d), 0);
  MDWord id = MCOLOR_BGR888;
  EXPECT_EQ(MIDec_SetProp(d, 3, &id, 4), 0);
  EXPECT_EQ(MIDec_SetProp(d, 0x100D, &mirror, 4), 0);
  EXPECT_EQ(MIDec_SetProp(d, 0x100C, &angle, 4), 0);
  MLong size[2] = {w, h};
  EXPECT_EQ(MIDec_SetProp(d, 0x1007, size, 8), 0);
  return d;
}

TEST(ImageDecoder, EveryTurnAndMirrorAtTheDecodersReduction) {
  fw::Mgr mgr;
  const Bytes jpeg = fw::ReadBytes(fw::Data("b420_rst_big.jpg"));
  HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<MByte *>(jpeg.data()), static_cast<MLong>(jpeg.size()));
  for (MLong angle : {0, 90, 180, 270})
    for (MLong mirror : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(angle) + " mirror " + std::to_string(mirror));
      const bool q = angle == 90 || angle == 270;
      MBITMAP ref = Reference(mgr.h, jpeg, 100, 60, angle, mirror);
      MIDecRec *d = Open(mgr.h, s, angle, mirror, q ? 60 : 100, q ? 100 : 60);
      MBITMAP got = Make(MCOLOR_BGR888, ref.lWidth, ref.lHeight);
      MLong first = 0, lines = got.lHeight;
      ASSERT_EQ(MIDec_Scanlines(d, got.pPlane, got.lPitch, &first, &lines), 0);
      EXPECT_EQ(lines, got.lHeight);
      EXPECT_TRUE(fw::SameRows(ref, 0, 0, got, got.lWidth, got.lHeight, 3));
      MIDec_Destroy(d);
      MdBitmapFree(&got), MdBitmapFree(&ref);
    }
  EXPECT_EQ(MStreamTell(s), 0) << "the stream is put back";
  MStreamClose(s);
}

// A wide image turned a quarter needs every source row for each band of output rows, a half turn
// visits the source bottom up, a mirrored one top down with rows shared by bands: many bands, rows
// asked for in pieces, the same image.
TEST(ImageDecoder, BandsAndPiecesGiveTheWholeImage) {
  fw::Mgr mgr;
  const MLong W = 512, H = 256;
  const Bytes jpeg = fw::MakeJpeg(mgr.h, W, H, 3);
  HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<MByte *>(jpeg.data()), static_cast<MLong>(jpeg.size()));
  const MLong cases[][2] = {{90, 0}, {180, 0}, {0, 1}};
  for (const auto &c : cases) {
    const MLong angle = c[0], mirror = c[1];
    SCOPED_TRACE(std::to_string(angle) + " mirror " + std::to_string(mirror));
    MBITMAP ref = Reference(mgr.h, jpeg, W, H, angle, mirror);
    MIDecRec *d = Open(mgr.h, s, angle, mirror, ref.lWidth, ref.lHeight);
    MBITMAP got = Make(MCOLOR_BGR888, ref.lWidth, ref.lHeight);
    MLong first = 0, lines = got.lHeight;
    ASSERT_EQ(MIDec_Scanlines(d, got.pPlane, got.lPitch, &first, &lines), 0);
    EXPECT_TRUE(fw::SameRows(ref, 0, 0, got, got.lWidth, got.lHeight, 3));
    // Pieces of 100 rows of a region, each call from where the last ended.
    MLong reg[4] = {7, 3, ref.lWidth - 5, ref.lHeight - 2};
    ASSERT_EQ(MIDec_SetProp(d, 0x100A, reg, 16), 0);
    std::memset(got.pPlane[0], 0, static_cast<size_t>(got.lPitch[0]) * got.lHeight);
    for (MLong row = 0; row < reg[3] - reg[1]; row += 100) {
      MByte *p[3] = {got.pPlane[0] + row * got.lPitch[0], nullptr, nullptr};
      MLong at = row, n = 100;
      ASSERT_EQ(MIDec_Scanlines(d, p, got.lPitch, &at, &n), 0);
      EXPECT_EQ(n, reg[3] - reg[1] - row < 100 ? reg[3] - reg[1] - row : 100);
    }
    EXPECT_TRUE(fw::SameRows(ref, reg[0], reg[1], got, reg[2] - reg[0], reg[3] - reg[1], 3));
    MIDec_Destroy(d);
    MdBitmapFree(&got), MdBitmapFree(&ref);
  }
  MStreamClose(s);
}

TEST(ImageDecoder, InMemoryBitmapTurnedAndConverted) {
  fw::Mgr mgr;
  MBITMAP src = Make(MCOLOR_BGR888, 37, 23);
  const std::vector<uint8_t> rgb = pl::PhotoLike(37, 23, 11);
  for (MLong y = 0; y < 23; ++y) std::memcpy(src.pPlane[0] + y * src.lPitch[0], &rgb[static_cast<size_t>(3 * 37 * y)], 3 * 37);
  MIDecRec *d = nullptr;
  ASSERT_EQ(MIDec_Create(mgr.h, reinterpret_cast<HMSTREAM>(&src), MD_FILE_MBITMAP, &d), 0);
  MDWord id = MCOLOR_RGB888;
  MLong angle = 270, reg[4] = {2, 5, 20, 30};
  ASSERT_EQ(MIDec_SetProp(d, 3, &id, 4), 0);
  ASSERT_EQ(MIDec_SetProp(d, 0x100C, &angle, 4), 0);
  ASSERT_EQ(MIDec_SetProp(d, 0x100A, reg, 16), 0);
  MBITMAP got = Make(MCOLOR_RGB888, 18, 25);
  MLong first = 0, lines = 25;
  ASSERT_EQ(MIDec_Scanlines(d, got.pPlane, got.lPitch, &first, &lines), 0);
  EXPECT_EQ(lines, 25);
  MIDec_Destroy(d);
  MBITMAP turned = Make(MCOLOR_BGR888, 23, 37);
  ASSERT_EQ(MdBitmapRotate(mgr.h, &src, &turned, 270), 0);
  int bad = 0;
  for (MLong y = 0; y < 25; ++y)
    for (MLong x = 0; x < 18; ++x)
      for (int c = 0; c < 3; ++c)
        bad += got.pPlane[0][y * got.lPitch[0] + 3 * x + c] != turned.pPlane[0][(y + 5) * turned.lPitch[0] + 3 * (x + 2) + 2 - c];
  EXPECT_EQ(bad, 0);
  MdBitmapFree(&got), MdBitmapFree(&turned), MdBitmapFree(&src);
}

void Put32(Bytes &v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<MByte>(x >> (8 * i)));
}

// An 8-bit palette BMP through the factory, its rows turned top down as the load turns them: its index rows go to the
// caller and, through the palette, onto the canvas from the start row on, without the transparent
// index.
TEST(ImageDecoder, PaletteRowsLaidOntoACanvas) {
  fw::Mgr mgr;
  const MLong W = 6, H = 4;
  const uint8_t plte[4][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {200, 210, 220}};  // R, G, B
  Bytes bmp = {'B', 'M'};
  Put32(bmp, 14 + 40 + 16 + 8 * H), Put32(bmp, 0), Put32(bmp, 14 + 40 + 16);
  Put32(bmp, 40), Put32(bmp, W), Put32(bmp, H);
  bmp.insert(bmp.end(), {1, 0, 8, 0});
  Put32(bmp, 0), Put32(bmp, 8 * H), Put32(bmp, 2835), Put32(bmp, 2835), Put32(bmp, 4), Put32(bmp, 0);
  for (const auto &e : plte) bmp.insert(bmp.end(), {e[2], e[1], e[0], 0});
  for (MLong y = 0; y < H; ++y)
    for (MLong x = 0; x < 8; ++x) bmp.push_back(static_cast<MByte>(x < W ? (x + H - 1 - y) % 4 : 0));
  HMSTREAM s = MStreamOpenFromMemoryBlock(bmp.data(), static_cast<MLong>(bmp.size()));
  MIDecRec *d = nullptr;
  ASSERT_EQ(MIDec_Create(mgr.h, s, 0, &d), 0);
  MDWord native = 0;
  ASSERT_EQ(MIDec_GetProp(d, 0x1008, &native, 4), 0);
  EXPECT_EQ(native, MdUtilsOldColorID2New(25));
  ASSERT_EQ(MIDec_SetProp(d, 3, &native, 4), 0);
  MIDecCanvas canvas{};
  canvas.canvas = Make(MCOLOR_BGRA8888, 10, 8);
  std::memset(canvas.canvas.pPlane[0], 0x11, static_cast<size_t>(canvas.canvas.lPitch[0]) * 8);
  canvas.lLeft = 2, canvas.lTop = 3, canvas.lStartRow = 1;
  ASSERT_EQ(MIDec_SetProp(d, 0x1306, &canvas, sizeof(canvas)), 0);
  MByte trans = 3;
  MLong topDown = 1;
  ASSERT_EQ(MIDec_SetProp(d, 4, &trans, 1), 0);
  ASSERT_EQ(MIDec_SetProp(d, 0x1203, &topDown, 4), 0);
  Bytes rows(static_cast<size_t>(8 * H));
  MByte *p[3] = {rows.data(), nullptr, nullptr};
  MLong pitch[3] = {8, 0, 0}, first = 0, lines = H;
  ASSERT_EQ(MIDec_Scanlines(d, p, pitch, &first, &lines), 0);
  EXPECT_EQ(lines, H);
  int bad = 0;
  for (MLong y = 0; y < 8; ++y)
    for (MLong x = 0; x < 10; ++x) {
      const MByte *px = canvas.canvas.pPlane[0] + y * canvas.canvas.lPitch[0] + 4 * x;
      const MLong iy = y - 3, ix = x - 2;
      const bool inside = iy >= 1 && iy < H && ix >= 0 && ix < W;
      const int idx = inside ? static_cast<int>((ix + iy) % 4) : -1;
      if (inside) bad += rows[static_cast<size_t>(8 * iy + ix)] != idx;
      if (inside && idx != 3) {
        bad += px[0] != plte[idx][2] || px[1] != plte[idx][1] || px[2] != plte[idx][0] || px[3] != 255;
      } else {
        bad += px[0] != 0x11 || px[3] != 0x11;
      }
    }
  EXPECT_EQ(bad, 0);
  MIDec_Destroy(d);
  MdBitmapFree(&canvas.canvas);
  MStreamClose(s);
}

// A BMP of BITS (4 or 8) per pixel with a palette of COLOURS entries, index (x + 2y) % COLOURS at
// (x, y), stored bottom up.
Bytes PaletteBmp(int bits, MLong w, MLong h, const std::vector<uint32_t> &colours) {
  const MLong pitch = ((w * bits + 31) / 32) * 4, n = static_cast<MLong>(colours.size());
  Bytes bmp = {'B', 'M'};
  const MLong offset = 14 + 40 + 4 * n;
  Put32(bmp, static_cast<uint32_t>(offset + pitch * h)), Put32(bmp, 0), Put32(bmp, static_cast<uint32_t>(offset));
  Put32(bmp, 40), Put32(bmp, static_cast<uint32_t>(w)), Put32(bmp, static_cast<uint32_t>(h));
  bmp.insert(bmp.end(), {1, 0, static_cast<MByte>(bits), 0});
  Put32(bmp, 0), Put32(bmp, static_cast<uint32_t>(pitch * h)), Put32(bmp, 2835), Put32(bmp, 2835);
  Put32(bmp, static_cast<uint32_t>(n)), Put32(bmp, 0);
  for (uint32_t c : colours) Put32(bmp, c);  // B, G, R, 0
  for (MLong y = h - 1; y >= 0; --y) {
    Bytes row(static_cast<size_t>(pitch), 0);
    for (MLong x = 0; x < w; ++x) {
      const int idx = static_cast<int>((x + 2 * y) % n);
      if (bits == 8) row[static_cast<size_t>(x)] = static_cast<MByte>(idx);
      else row[static_cast<size_t>(x / 2)] |= static_cast<MByte>(x % 2 ? idx : idx << 4);
    }
    bmp.insert(bmp.end(), row.begin(), row.end());
  }
  return bmp;
}

// Palette BMPs of 4 and 8 bits decoded through the image decoder into each planar YUV format: the
// post-processor takes the image's own palette (it used to read 64 or 1,024 bytes of an 8-byte
// stand-in table, and to show the picture in black and white). The luma of every pixel is that of
// its palette colour, as the same picture stored with 24 bits gives it.
TEST(ImageDecoder, PaletteBmpIntoPlanarYuvUsesItsPalette) {
  fw::Mgr mgr;
  const MLong W = 10, H = 6;
  struct {
    int bits;
    MLong colours;
  } depths[] = {{4, 16}, {8, 256}};
  const MDWord formats[] = {0x50000811, 0x50000810, 0x50000800};
  for (const auto &dp : depths) {
    std::vector<uint32_t> colours;
    for (MLong i = 0; i < dp.colours; ++i) colours.push_back(static_cast<uint32_t>(0x0F3A71 + 0x172B05 * i) & 0xFFFFFF);
    Bytes bmp = PaletteBmp(dp.bits, W, H, colours);
    // The same picture with 24 bits a pixel, decoded the same way, is the reference.
    Bytes rgb = {'B', 'M'};
    const MLong pitch = ((W * 24 + 31) / 32) * 4;
    Put32(rgb, static_cast<uint32_t>(54 + pitch * H)), Put32(rgb, 0), Put32(rgb, 54);
    Put32(rgb, 40), Put32(rgb, W), Put32(rgb, H);
    rgb.insert(rgb.end(), {1, 0, 24, 0});
    Put32(rgb, 0), Put32(rgb, static_cast<uint32_t>(pitch * H)), Put32(rgb, 2835), Put32(rgb, 2835), Put32(rgb, 0),
        Put32(rgb, 0);
    for (MLong y = H - 1; y >= 0; --y) {
      Bytes row(static_cast<size_t>(pitch), 0);
      for (MLong x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
          row[static_cast<size_t>(3 * x + c)] = static_cast<MByte>(colours[static_cast<size_t>((x + 2 * y) % dp.colours)] >> (8 * c));
      rgb.insert(rgb.end(), row.begin(), row.end());
    }
    for (MDWord id : formats) {
      auto decode = [&](Bytes &file) {
        HMSTREAM s = MStreamOpenFromMemoryBlock(file.data(), static_cast<MLong>(file.size()));
        MIDecRec *d = nullptr;
        MBITMAP out = Make(id, W, H);
        EXPECT_EQ(MIDec_Create(mgr.h, s, 0, &d), 0);
        MDWord want = id;
        MLong topDown = 1, first = 0, lines = H;
        EXPECT_EQ(MIDec_SetProp(d, 3, &want, 4), 0);
        EXPECT_EQ(MIDec_SetProp(d, 0x1203, &topDown, 4), 0);
        EXPECT_EQ(MIDec_Scanlines(d, out.pPlane, out.lPitch, &first, &lines), 0);
        EXPECT_EQ(lines, H);
        MIDec_Destroy(d);
        MStreamClose(s);
        return out;
      };
      MBITMAP got = decode(bmp), want = decode(rgb);
      int bad = 0;
      for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x)
          bad += got.pPlane[0][y * got.lPitch[0] + x] != want.pPlane[0][y * want.lPitch[0] + x];
      EXPECT_EQ(bad, 0) << dp.bits << " bits into " << std::hex << id;
      const MLong cw = (id & 0xF0) ? W / 2 : W, ch = (id & 0xF) ? H / 2 : H;
      int badc = 0;
      for (int p = 1; p < 3; ++p)
        for (MLong y = 0; y < ch; ++y)
          for (MLong x = 0; x < cw; ++x)
            badc += got.pPlane[p][y * got.lPitch[p] + x] != want.pPlane[p][y * want.lPitch[p] + x];
      EXPECT_EQ(badc, 0) << "chroma " << dp.bits << " bits into " << std::hex << id;
      MdBitmapFree(&got), MdBitmapFree(&want);
    }
  }
}

TEST(ImageDecoder, WrapsACallersComponentWithoutEndingIt) {
  fw::Mgr mgr;
  const Bytes jpeg = fw::ReadBytes(fw::Data("b444_rst.jpg"));
  HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<MByte *>(jpeg.data()), static_cast<MLong>(jpeg.size()));
  MPVoid c = nullptr;
  ASSERT_EQ(AMCM_CreateComponent(mgr.h, MCODEC_ID_JPEG_DECODER, &c), 0);
  MCodecComponent *comp = static_cast<MCodecComponent *>(c);
  ASSERT_EQ(comp->ops->Init(comp, s), 0);
  MIDecRec *d = nullptr;
  EXPECT_EQ(MIDec_CreateWithCodec(mgr.h, MD_FILE_PNG, comp, &d), 3);
  ASSERT_EQ(MIDec_CreateWithCodec(mgr.h, MD_FILE_JPEG, comp, &d), 0);
  MLong size[2] = {};
  ASSERT_EQ(MIDec_GetProp(d, 0x1007, size, 8), 0);
  EXPECT_EQ(size[0], 48);
  MIDec_Destroy(d);
  MLong wh[2] = {};
  EXPECT_EQ(comp->ops->GetProp(comp, 2, wh, 8), 0) << "the component lives on";
  comp->ops->Destroy(comp);
  MStreamClose(s);
}

}  // namespace

// A caller's planes sized for a rectangle hold its chroma only when the rectangle starts on the
// colour's chroma grid: the image decoder and the codec handle's region decode refuse a start
// between two chroma samples (they wrote one chroma sample past such planes), across and down,
// and a call's first row counts as its start; on the grid the rows are the whole image's.
TEST(ImageDecoder, SubsampledOutputsStartOnTheirChromaGrid) {
  fw::Mgr mgr;
  const MLong W = 96, H = 64;
  const Bytes jpeg = fw::MakeJpeg(mgr.h, W, H, 5);
  HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<MByte *>(jpeg.data()), static_cast<MLong>(jpeg.size()));
  struct Colour {
    MDWord id;
    MLong hf, vf, bytes;
  } const colours[] = {{MCOLOR_YUV420P_FULL, 2, 2, 1}, {0x50001810u, 2, 1, 1}, {0x70000002u, 2, 2, 1},
                       {0x50001010u, 2, 1, 2}, {MCOLOR_BGR888, 1, 1, 3}};
  struct Start {
    MLong x, y, first;
  } const starts[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 0}, {3, 5, 0}, {2, 2, 3}, {2, 2, 4}};
  for (const Colour &c : colours) {
    MBITMAP whole = fw::LoadWhole(mgr.h, jpeg, c.id, W, H, 1);
    for (const Start &st : starts) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.id << std::dec << " at " << st.x << "," << st.y << " row "
                                        << st.first);
      const MLong y0 = st.y + st.first;
      const bool onGrid = st.x % c.hf == 0 && y0 % c.vf == 0;
      const MLong w = W - 7 - st.x, h = H - 9 - y0;
      MBITMAP got = Make(c.id, w, h);
      // The image decoder: a region, then rows from `first`.
      MIDecRec *d = nullptr;
      ASSERT_EQ(MIDec_Create(mgr.h, s, 0, &d), 0);
      MDWord id = c.id;
      ASSERT_EQ(MIDec_SetProp(d, 3, &id, 4), 0);
      MLong reg[4] = {st.x, st.y, W - 7, H - 9};
      ASSERT_EQ(MIDec_SetProp(d, 0x100A, reg, 16), 0);
      MLong first = st.first, lines = h;
      EXPECT_EQ(MIDec_Scanlines(d, got.pPlane, got.lPitch, &first, &lines), onGrid ? 0 : 2);
      if (onGrid) {
        EXPECT_TRUE(fw::SameRows(whole, st.x, y0, got, w, h, c.bytes)) << "image decoder";
      }
      MIDec_Destroy(d);
      // The codec handle's region decode (colours with a legacy number).
      const MDWord old = MdUtilsNewColorID2Old(c.id);
      if (old != 0 && st.first == 0) {
        MCodecHandle dec = nullptr;
        ASSERT_EQ(MCodec_DecodeCreate(mgr.h, s, 0, &dec), 0);
        MRECT region = {st.x, st.y, W - 7, H - 9};
        MLong size[2] = {W, H};
        MDWord legacy = old;
        ASSERT_EQ(MCodec_SetProp(dec, 0x100A, &region, 16), 0);
        ASSERT_EQ(MCodec_SetProp(dec, 0x1007, size, 8), 0);
        ASSERT_EQ(MCodec_SetProp(dec, 3, &legacy, 4), 0);
        std::memset(got.pPlane[0], 0, static_cast<size_t>(got.lPitch[0]));
        MLong at = 0, n = h;
        EXPECT_EQ(MCodec_DecodeScanlines(dec, got.pPlane, got.lPitch, &at, &n), onGrid ? 0 : 2);
        if (onGrid) {
          EXPECT_TRUE(fw::SameRows(whole, st.x, st.y, got, w, h, c.bytes)) << "codec handle";
        }
        MCodec_Destroy(dec);
      }
      MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
      MdBitmapFree(&got);
    }
    MdBitmapFree(&whole);
  }
  MStreamClose(s);
}

// A colour the PNG decoder cannot deliver and no convert context serves (legacy 4): the request
// fails, and the rows that follow are refused rather than written in the decoder's own 32-bit
// format into planes sized for the colour asked for. A colour that works, asked for next, decodes.
TEST(ImageDecoder, ColourNoConversionServesIsRefusedNotWrittenWide) {
  fw::Mgr mgr;
  const MLong W = 32, H = 8;
  std::vector<uint8_t> raw;
  for (MLong y = 0; y < H; ++y) {
    raw.push_back(0);
    for (MLong i = 0; i < W / 4; ++i) raw.push_back(uint8_t(y * 37 + i * 11));
  }
  pngbuild::Png png;
  png.ihdr(W, H, 2, 3, 0);
  png.chunk("PLTE", {0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255});
  png.idat(pngbuild::zlib_stored(raw)).iend();
  HMSTREAM s = MStreamOpenFromMemoryBlock(png.bytes.data(), static_cast<MLong>(png.bytes.size()));
  MIDecRec *d = nullptr;
  ASSERT_EQ(MIDec_Create(mgr.h, s, 0, &d), 0);
  MDWord id = MdUtilsOldColorID2New(4);
  EXPECT_NE(MIDec_SetProp(d, 3, &id, 4), 0);
  MBITMAP out = Make(id, W, H + 1);  // a spare row below the picture
  ASSERT_LT(out.lPitch[0], 4 * W) << "the colour asked for is narrower than the decoder's own";
  std::memset(out.pPlane[0], 0xA5, static_cast<size_t>(out.lPitch[0]) * (H + 1));
  MByte *p[3] = {out.pPlane[0], nullptr, nullptr};
  MLong first = 0, lines = H;
  EXPECT_NE(MIDec_Scanlines(d, p, out.lPitch, &first, &lines), 0);
  EXPECT_EQ(lines, 0);
  for (size_t i = 0; i < static_cast<size_t>(out.lPitch[0]) * (H + 1); ++i)
    ASSERT_EQ(out.pPlane[0][i], 0xA5) << "byte " << i;
  MdBitmapFree(&out);

  id = MCOLOR_BGR888;
  ASSERT_EQ(MIDec_SetProp(d, 3, &id, 4), 0);
  MBITMAP bgr = Make(id, W, H);
  MByte *q[3] = {bgr.pPlane[0], nullptr, nullptr};
  first = 0, lines = H;
  ASSERT_EQ(MIDec_Scanlines(d, q, bgr.lPitch, &first, &lines), 0);
  EXPECT_EQ(lines, H);
  // The first pixel's index is the first sample's top two bits; its palette entry, as B, G, R.
  const uint8_t k = uint8_t(raw[1] >> 6);
  static const uint8_t kPal[4][3] = {{0, 255, 0}, {255, 0, 0}, {255, 255, 0}, {0, 0, 255}};
  EXPECT_EQ(bgr.pPlane[0][0], kPal[k][2]);
  EXPECT_EQ(bgr.pPlane[0][1], kPal[k][1]);
  EXPECT_EQ(bgr.pPlane[0][2], kPal[k][0]);
  MdBitmapFree(&bgr);
  MIDec_Destroy(d);
  MStreamClose(s);
}

// Rows that go from the decoder straight into the caller's planes (the output colour is the
// file's own, so nothing converts them) stop at the bottom of the pass as converted ones do: a
// band asked past the last row gets only the rows that are left, and the planes below stay
// untouched. Odd heights, so that bands of two end past the bottom.
TEST(ImageDecoder, UnconvertedBandsStopAtTheLastRow) {
  fw::Mgr mgr;
  struct Case {
    const char *what;
    uint8_t depth, ctype, interlace;
  } const cases[] = {{"8-bit colour", 8, 2, 0}, {"4-bit palette, interlaced", 4, 3, 1}, {"8-bit grey", 8, 0, 0}};
  const MLong W = 13, H = 11;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int channels = c.ctype == 2 ? 3 : 1;
    // The rows of each pass (one pass when not interlaced), filter byte 0 and varied samples.
    static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::vector<uint8_t> raw;
    for (int pass = 0; pass < (c.interlace ? 7 : 1); ++pass) {
      const int *g = c.interlace ? kPass[pass] : kPass[6];
      const MLong cols = c.interlace ? (W - g[0] + g[2] - 1) / g[2] : W;
      const MLong rows = c.interlace ? (H - g[1] + g[3] - 1) / g[3] : H;
      if (cols <= 0) continue;
      const size_t rowBytes = (size_t(cols) * channels * c.depth + 7) / 8;
      for (MLong y = 0; y < rows; ++y) {
        raw.push_back(0);
        for (size_t i = 0; i < rowBytes; ++i) raw.push_back(uint8_t(y * 31 + i * 7 + pass));
      }
    }
    pngbuild::Png png;
    png.ihdr(W, H, c.depth, c.ctype, c.interlace);
    if (c.ctype == 3) {
      std::vector<uint8_t> pal;
      for (int i = 0; i < 16 * 3; ++i) pal.push_back(uint8_t(i * 5));
      png.chunk("PLTE", pal);
    }
    png.idat(pngbuild::zlib_stored(raw)).iend();
    HMSTREAM s = MStreamOpenFromMemoryBlock(png.bytes.data(), static_cast<MLong>(png.bytes.size()));
    MIDecRec *d = nullptr;
    ASSERT_EQ(MIDec_Create(mgr.h, s, 0, &d), 0);
    MDWord id = MdUtilsOldColorID2New(1);
    ASSERT_EQ(MIDec_SetProp(d, 3, &id, 4), 0);
    MBITMAP out = Make(id, W, H + 2);  // two spare rows below the picture
    const size_t picture = static_cast<size_t>(out.lPitch[0]) * H;
    std::memset(out.pPlane[0] + picture, 0xA5, static_cast<size_t>(out.lPitch[0]) * 2);
    MLong total = 0;
    for (MLong row = 0; row < H;) {
      MByte *p[3] = {out.pPlane[0] + row * out.lPitch[0], nullptr, nullptr};
      MLong first = row, lines = 2;
      ASSERT_EQ(MIDec_Scanlines(d, p, out.lPitch, &first, &lines), 0) << "row " << row;
      ASSERT_GT(lines, 0);
      EXPECT_LE(lines, H - row) << "row " << row;
      row += lines, total += lines;
    }
    EXPECT_EQ(total, H);
    for (size_t i = 0; i < static_cast<size_t>(out.lPitch[0]) * 2; ++i)
      ASSERT_EQ(out.pPlane[0][picture + i], 0xA5) << "spare byte " << i;
    MIDec_Destroy(d);
    MdBitmapFree(&out);
    MStreamClose(s);
  }
}
