// The further loaders and the image decoder and encoder wrappers: each compared with the plain
// load and the bitmap editing calls on the same image, and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "amcm.h"
#include "framework_test_util.h"
#include "mcodec_internal.h"
#include "photo_like.h"
#include "png_bmp/png_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr MLong kCallbackRows = 40;

class Loaders : public ::testing::Test {
 protected:
  void SetUp() override {
    AMCM_Create(nullptr, &mgr);
    MdUtilsRegisterCodecs(mgr);
    MBITMAP b = Make(MCOLOR_BGR888, kW, kH);
    const Bytes rgb = pl::PhotoLike(kW, kH, 21);
    for (MLong y = 0; y < kH; ++y)
      for (MLong x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) b.pPlane[0][y * b.lPitch[0] + 3 * x + c] = rgb[3 * (y * kW + x) + 2 - c];
    HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
    MStreamSetSize(s, 0);
    EXPECT_EQ(MdBitmapSave(mgr, s, MD_FILE_JPEG, &b), 0);
    jpeg.resize(static_cast<size_t>(MStreamGetSize(s)));
    MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
    MStreamRead(s, jpeg.data(), static_cast<MLong>(jpeg.size()));
    MStreamClose(s);
    MdBitmapFree(&b);
    in = MStreamOpenFromMemoryBlock(jpeg.data(), static_cast<MLong>(jpeg.size()));
  }
  void TearDown() override {
    MStreamClose(in);
    AMCM_Destroy(mgr);
  }
  static MBITMAP Make(MDWord id, MLong w, MLong h) {
    MBITMAP b{};
    b.dwPixelArrayFormat = id, b.lWidth = w, b.lHeight = h;
    EXPECT_EQ(MdBitmapAlloc(&b), 0);
    return b;
  }
  static bool Same(const MBITMAP &a, const MBITMAP &b, MLong bytes) {
    for (MLong y = 0; y < a.lHeight; ++y)
      if (std::memcmp(a.pPlane[0] + y * a.lPitch[0], b.pPlane[0] + y * b.lPitch[0], static_cast<size_t>(bytes * a.lWidth)))
        return false;
    return true;
  }
  MBITMAP Load(MDWord id, MLong w, MLong h) {
    MBITMAP b{};
    b.dwPixelArrayFormat = id, b.lWidth = w, b.lHeight = h;
    EXPECT_EQ(MdBitmapLoad(mgr, in, 0, &b), 0);
    return b;
  }
  static constexpr MLong kW = 96, kH = 40;
  MHandle mgr = nullptr;
  Bytes jpeg;
  HMSTREAM in = nullptr;
};

TEST_F(Loaders, DecoderHandleDeliversBandsAsTheWholeLoad) {
  MdDecoderRec *d = nullptr;
  ASSERT_EQ(MdDecoder_Create(mgr, in, 0, nullptr, MCOLOR_BGR888, &d), 0);
  MBITMAP whole = Make(MCOLOR_BGR888, kW, kH), band = Make(MCOLOR_BGR888, kW, 16);
  MLong rows[3] = {16, 16, 8};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(MdDecoder_Scanlines(d, &band), 0) << i;
    for (MLong y = 0; y < rows[i]; ++y)
      std::memcpy(whole.pPlane[0] + (16 * i + y) * whole.lPitch[0], band.pPlane[0] + y * band.lPitch[0], 3 * kW);
  }
  EXPECT_EQ(MdDecoder_Scanlines(d, &band), 2) << "every row was delivered";
  MBITMAP wrong = Make(MCOLOR_RGB888, kW, 16);
  EXPECT_EQ(MdDecoder_Scanlines(d, &wrong), 2);
  MStreamSeek(in, MSTREAM_SEEK_BEGIN, 5);
  EXPECT_EQ(MdDecoder_Destroy(d), 0);
  EXPECT_EQ(MStreamTell(in), 0) << "the position it had at creation";
  MBITMAP ref = Load(MCOLOR_BGR888, kW, kH);
  EXPECT_TRUE(Same(whole, ref, 3));
  MdBitmapFree(&whole), MdBitmapFree(&band), MdBitmapFree(&wrong), MdBitmapFree(&ref);
  MdDecoderRec *none = nullptr;
  pngbuild::Png png;
  png.ihdr(4, 4, 8, 0).idat(pngbuild::zlib_stored(Bytes(20, 0))).iend();
  HMSTREAM p = MStreamOpenFromMemoryBlock(png.bytes.data(), static_cast<MLong>(png.bytes.size()));
  EXPECT_EQ(MdDecoder_Create(mgr, p, 0, nullptr, MCOLOR_BGR888, &none), 2) << "JPEG only";
  MStreamClose(p);
}

TEST_F(Loaders, RectangleLoadAndStepWiseLoadMatchTheEditingCalls) {
  MBITMAP full = Load(MCOLOR_BGR888, kW, kH);
  const MRECT r = {10, 6, 70, 30};
  MBITMAP cut{}, ref = Make(MCOLOR_BGR888, 60, 24);
  cut.dwPixelArrayFormat = MCOLOR_BGR888;
  ASSERT_EQ(MdBitmapLoadFilewithCrop(mgr, in, kW, kH, &r, &cut), 0);
  ASSERT_EQ(MdBitmapCrop(mgr, &full, &ref, &r), 0);
  EXPECT_EQ(cut.lWidth, 60);
  EXPECT_TRUE(Same(cut, ref, 3));
  const MRECT outside = {10, 6, kW + 1, 30};
  EXPECT_EQ(MdBitmapLoadFilewithCrop(mgr, in, kW, kH, &outside, &cut), 2);
  // Step-wise into 5-6-5: the same pixels as the plain load.
  MBITMAP steps = Make(MCOLOR_RGB565, kW, kH), plain = Load(MCOLOR_RGB565, kW, kH);
  ASSERT_EQ(MdBitmapLoadEx(mgr, in, 0, &steps, MTrue), 0);
  EXPECT_TRUE(Same(steps, plain, 2));
  MdLoadStepRec *h = nullptr;
  MLong n = 0;
  MBITMAP small = Make(MCOLOR_BGR888, kW, kH);
  EXPECT_EQ(MdBitmapLoadStart(mgr, in, 0, &small, 3, &h, &n), 2) << "reductions are 1, 2, 4, 8";
  ASSERT_EQ(MdBitmapLoadStart(mgr, in, 0, &small, 1, &h, &n), 0);
  EXPECT_EQ(n, 3);
  for (MLong i = 0; i < n; ++i) ASSERT_EQ(MdBitmapLoadDoStep(h), 0);
  MdBitmapLoadEnd(h);
  EXPECT_TRUE(Same(small, full, 3));
  MdBitmapFree(&full), MdBitmapFree(&cut), MdBitmapFree(&ref), MdBitmapFree(&steps), MdBitmapFree(&plain),
      MdBitmapFree(&small);
}

// The step-wise load's reduction, temporary bitmap and YUV band with U and V tables, against the
// decodes and edits they stand for.
TEST_F(Loaders, StepWiseLoadReducesThroughATemporaryBitmapAndAdjustsChroma) {
  auto stepWise = [&](MBITMAP *b, MLong hint, MLong mode, const MLong *u, const MLong *v, MLong *steps) {
    MdLoadStepRec *h = nullptr;
    MRESULT r = MdBitmapLoadStartExWithUVOffsetTable(mgr, in, 0, b, hint, mode, reinterpret_cast<const MByte *>(u),
                                                     reinterpret_cast<const MByte *>(v), &h, steps);
    for (MLong i = 0; !r && i < *steps; ++i) r = MdBitmapLoadDoStep(h);
    return r ? r : MdBitmapLoadEnd(h);
  };
  // 96 x 40 into 10 x 4: at reduction 8 the image (12 x 6 of 16-rounded size) is not twice the
  // bitmap and is decoded straight to it; at reduction 2 (48 x 24) it is decoded at the mean of the
  // two sizes, 29 x 14, and resampled at the end.
  MBITMAP direct = Make(MCOLOR_BGR888, 10, 4), viaTemp = Make(MCOLOR_BGR888, 10, 4);
  MLong steps = 0;
  ASSERT_EQ(stepWise(&direct, 8, 2, nullptr, nullptr, &steps), 0);
  EXPECT_EQ(steps, 1);
  MBITMAP plain = Load(MCOLOR_BGR888, 10, 4);
  EXPECT_TRUE(Same(direct, plain, 3));
  ASSERT_EQ(stepWise(&viaTemp, 2, 2, nullptr, nullptr, &steps), 0);
  EXPECT_EQ(steps, 1) << "14 rows";
  MBITMAP mean = fw::LoadWhole(mgr, jpeg, MCOLOR_BGR888, 29, 14), ref = Make(MCOLOR_BGR888, 10, 4);
  ASSERT_EQ(MdBitmapResample(mgr, &mean, &ref), 0);
  EXPECT_TRUE(Same(viaTemp, ref, 3));
  EXPECT_FALSE(Same(viaTemp, plain, 3));
  // U and V tables indexed by the co-sited Y, applied before the conversion.
  MLong u[256], v[256];
  for (int y = 0; y < 256; ++y) u[y] = (y - 128) / 4, v[y] = 30 - y / 8;
  MBITMAP tuned = Make(MCOLOR_BGR888, kW, kH);
  ASSERT_EQ(stepWise(&tuned, 1, 0, u, v, &steps), 0);
  EXPECT_EQ(steps, 3);
  MBITMAP yuv = fw::LoadWhole(mgr, jpeg, MCOLOR_YUV420P_FULL, kW, kH), want = Make(MCOLOR_BGR888, kW, kH);
  for (MLong k = 0; k < kH / 2; ++k)
    for (MLong i = 0; i < kW / 2; ++i) {
      const MByte y = yuv.pPlane[0][2 * k * yuv.lPitch[0] + 2 * i];
      MByte &cu = yuv.pPlane[1][k * yuv.lPitch[1] + i], &cv = yuv.pPlane[2][k * yuv.lPitch[2] + i];
      cu = static_cast<MByte>(std::min<MLong>(255, std::max<MLong>(0, cu + u[y])));
      cv = static_cast<MByte>(std::min<MLong>(255, std::max<MLong>(0, cv + v[y])));
    }
  ASSERT_EQ(MdBitmapColorConvert(mgr, &yuv, &want), 0);
  EXPECT_TRUE(Same(tuned, want, 3));
  EXPECT_EQ(MStreamTell(in), 0);
  // A damaged file: the failing step ends the load itself.
  Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
  HMSTREAM bad = MStreamOpenFromMemoryBlock(cut.data(), static_cast<MLong>(cut.size()));
  MdLoadStepRec *h = nullptr;
  MBITMAP into = Make(MCOLOR_BGR888, kW, kH);
  ASSERT_EQ(MdBitmapLoadStart(mgr, bad, 0, &into, 1, &h, &steps), 0);
  MRESULT r = 0;
  for (MLong i = 0; !r && i < steps; ++i) r = MdBitmapLoadDoStep(h);
  EXPECT_NE(r, 0);
  MStreamClose(bad);
  MdBitmapFree(&direct), MdBitmapFree(&viaTemp), MdBitmapFree(&plain), MdBitmapFree(&mean), MdBitmapFree(&ref),
      MdBitmapFree(&tuned), MdBitmapFree(&yuv), MdBitmapFree(&want), MdBitmapFree(&into);
}

struct Heard {
  std::vector<MLong> rows;
  MLong stopAt = -1;
};
MLong Listen(MLong done, MLong total, MBITMAP *, MPVoid ctx) {
  Heard *h = static_cast<Heard *>(ctx);
  h->rows.push_back(done);
  EXPECT_EQ(total, kCallbackRows);
  return done == h->stopAt;
}

TEST_F(Loaders, LoadWithCallbackHearsOfEveryBand) {
  Heard heard;
  MBITMAP b = Make(MCOLOR_BGR888, kW, kH);
  ASSERT_EQ(MdUtilsLoadWithCallBack(mgr, in, 0, &b, Listen, &heard), 0);
  EXPECT_EQ(heard.rows, (std::vector<MLong>{16, 32, 40}));
  MBITMAP plain = Load(MCOLOR_BGR888, kW, kH);
  EXPECT_TRUE(Same(b, plain, 3));
  heard = Heard{};
  heard.stopAt = 16;
  EXPECT_EQ(MdUtilsLoadWithCallBack(mgr, in, 0, &b, Listen, &heard), 2) << "stopped by the caller (filtered)";
  EXPECT_EQ(heard.rows, (std::vector<MLong>{16}));
  EXPECT_EQ(MStreamTell(in), 0);
  MdBitmapFree(&b), MdBitmapFree(&plain);
}

TEST_F(Loaders, JpegCutToAStream) {
  // The fixture's JPEG is 4:2:0. Rectangles at even corners, and at odd columns and rows, between
  // two chroma samples, where bands of the JPEG's own colour were written one chroma sample past
  // (under the sanitizers) and the cut now goes through BGR; one with every side odd, which the
  // cut lowers by one on the right and at the bottom.
  struct Case {
    MRECT rect, want;
  };
  const Case cases[] = {
      {{16, 8, 80, 40}, {16, 8, 80, 40}},
      {{19, 1, 35, 40}, {19, 1, 35, 40}},
      {{1, 3, 64, 37}, {1, 3, 64, 37}},
      {{0, 7, 95, 40}, {0, 7, 95, 40}},
      {{17, 9, 81, 39}, {17, 9, 80, 38}},
      {{0, 0, 63, 32}, {0, 0, 63, 32}},
      {{0, 0, 64, 33}, {0, 0, 64, 33}},
      {{2, 2, 66, 34}, {2, 2, 66, 34}},
  };
  for (const Case &c : cases) {
    MRECT r = c.rect;
    SCOPED_TRACE(::testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom);
    const MLong w = c.want.right - c.want.left, h = c.want.bottom - c.want.top;
    HMSTREAM out = MStreamOpenFromMemoryBlock(nullptr, 0);
    MStreamSetSize(out, 0);
    EXPECT_EQ(MdBitmapJpgFileCrop(mgr, in, kW, kH, &r, MD_FILE_GIF, out), 2);
    ASSERT_EQ(MdBitmapJpgFileCrop(mgr, in, kW, kH, &r, MD_FILE_JPEG, out), 0);
    EXPECT_EQ(std::memcmp(&r, &c.want, sizeof(r)), 0) << "the rectangle as the cut used it";
    MBITMAP got{}, full = Load(MCOLOR_BGR888, kW, kH);
    got.dwPixelArrayFormat = MCOLOR_BGR888;
    MStreamSeek(in, MSTREAM_SEEK_BEGIN, 0);
    ASSERT_EQ(MdBitmapLoad(mgr, out, 0, &got), 0);
    ASSERT_EQ(got.lWidth, w);
    ASSERT_EQ(got.lHeight, h);
    // Grey levels, and each of B, G and R: a cut that starts between the JPEG's chroma samples is
    // subsampled again on its own grid, which blurs saturated edges in colour but not in
    // brightness, so its channels are held to less (20.7 dB at the worst here); one on the grid
    // keeps the JPEG's chroma samples and is held to nearly the grey's bound (30.5 dB at the
    // worst). Red and blue swapped keep the grey and leave each of them under 13.5 dB.
    const auto psnr = [&](auto error) {
      double se = 0;
      for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
          const double e = error(got.pPlane[0] + y * got.lPitch[0] + 3 * x,
                                 full.pPlane[0] + (r.top + y) * full.lPitch[0] + 3 * (r.left + x));
          se += e * e;
        }
      return 10 * std::log10(255.0 * 255.0 * w * h / se);
    };
    EXPECT_GT(psnr([](const MByte *g, const MByte *f) { return (g[0] + g[1] + g[2] - f[0] - f[1] - f[2]) / 3.0; }),
              30.0)
        << "the cut re-encoded at quality 90";
    const bool onGrid = (r.left & 1) == 0 && (r.top & 1) == 0;
    for (int k = 0; k < 3; ++k)
      EXPECT_GT(psnr([k](const MByte *g, const MByte *f) { return double(g[k]) - f[k]; }), onGrid ? 28.0 : 18.0)
          << "channel " << k << (onGrid ? " on" : " off") << " the chroma grid";
    MStreamClose(out);
    MdBitmapFree(&got), MdBitmapFree(&full);
    MStreamSeek(in, MSTREAM_SEEK_BEGIN, 0);
  }
}

TEST_F(Loaders, MergingLoadShowsTheBitmapThroughTransparency) {
  // 2 x 1 grey-alpha PNG: an opaque white pixel, a transparent one; and a half-covering one.
  for (int alpha : {0, 255, 128}) {
    pngbuild::Png png;
    png.ihdr(2, 1, 8, 4).idat(pngbuild::zlib_stored({0, 255, 255, 200, static_cast<uint8_t>(alpha)})).iend();
    HMSTREAM p = MStreamOpenFromMemoryBlock(png.bytes.data(), static_cast<MLong>(png.bytes.size()));
    MBITMAP b = Make(MCOLOR_BGR888, 2, 1);
    std::memset(b.pPlane[0], 40, 6);
    ASSERT_EQ(MdBitmapLoadWithTransColor(mgr, p, 0, &b), 0);
    EXPECT_EQ(b.pPlane[0][0], 255) << "opaque: the image";
    const int want = alpha == 0 ? 40 : alpha == 255 ? 200 : 40 + (((200 - 40) * alpha) >> 8);
    EXPECT_EQ(b.pPlane[0][3], want) << alpha;
    MStreamClose(p);
    MdBitmapFree(&b);
  }
}

TEST_F(Loaders, ImageDecoderTurnsMirrorsAndCutsRegions) {
  MBITMAP full = Load(MCOLOR_BGR888, kW, kH);
  struct Case {
    MLong angle, mirror;
  } const cases[] = {{90, 0}, {270, 1}, {180, 2}, {0, 1}};
  for (const Case &c : cases) {
    MIDecRec *d = nullptr;
    ASSERT_EQ(MIDec_Create(mgr, in, 0, &d), 0);
    MDWord id = MCOLOR_BGR888;
    ASSERT_EQ(MIDec_SetProp(d, 3, &id, 4), 0);
    ASSERT_EQ(MIDec_SetProp(d, 0x100D, const_cast<MLong *>(&c.mirror), 4), 0);
    ASSERT_EQ(MIDec_SetProp(d, 0x100C, const_cast<MLong *>(&c.angle), 4), 0);
    MLong size[2];
    ASSERT_EQ(MIDec_GetProp(d, 0x1007, size, 8), 0);
    const bool q = c.angle == 90 || c.angle == 270;
    EXPECT_EQ(size[0], q ? kH : kW);
    MBITMAP got = Make(MCOLOR_BGR888, size[0], size[1]), flipped = Make(MCOLOR_BGR888, kW, kH),
            ref = Make(MCOLOR_BGR888, size[0], size[1]);
    MLong first = 0, lines = size[1];
    ASSERT_EQ(MIDec_Scanlines(d, got.pPlane, got.lPitch, &first, &lines), 0);
    EXPECT_EQ(lines, size[1]);
    ASSERT_EQ(MdBitmapFlip(mgr, &full, &flipped, c.mirror), 0);
    ASSERT_EQ(MdBitmapRotate(mgr, &flipped, &ref, c.angle), 0);
    EXPECT_TRUE(Same(got, ref, 3)) << c.angle << " " << c.mirror;
    MIDec_Destroy(d);
    MdBitmapFree(&got), MdBitmapFree(&flipped), MdBitmapFree(&ref);
  }
  // A region: its rows from the region's top, at its left edge.
  MIDecRec *d = nullptr;
  ASSERT_EQ(MIDec_Create(mgr, in, MD_FILE_JPEG, &d), 0);
  MDWord id = MCOLOR_BGR888;
  ASSERT_EQ(MIDec_SetProp(d, 3, &id, 4), 0);
  MLong reg[4] = {8, 4, 40, 20}, bad[4] = {8, 4, kW + 1, 20}, angle = 45;
  EXPECT_EQ(MIDec_SetProp(d, 0x100A, bad, 16), 2);
  EXPECT_EQ(MIDec_SetProp(d, 0x100C, &angle, 4), 2);
  ASSERT_EQ(MIDec_SetProp(d, 0x100A, reg, 16), 0);
  MBITMAP rows = Make(MCOLOR_BGR888, 32, 6);
  MLong first = 2, lines = 6;
  ASSERT_EQ(MIDec_Scanlines(d, rows.pPlane, rows.lPitch, &first, &lines), 0);
  EXPECT_EQ(lines, 6);
  for (MLong y = 0; y < 6; ++y)
    EXPECT_EQ(0, std::memcmp(rows.pPlane[0] + y * rows.lPitch[0], full.pPlane[0] + (6 + y) * full.lPitch[0] + 3 * 8, 3 * 32));
  MIDec_Destroy(d);
  MdBitmapFree(&rows), MdBitmapFree(&full);
}

TEST_F(Loaders, ImageEncoderAndExcludedDecoders) {
  MBITMAP full = Load(MCOLOR_BGR888, kW, kH);
  HMSTREAM out = MStreamOpenFromMemoryBlock(nullptr, 0);
  MStreamSetSize(out, 0);
  MIEncRec *e = nullptr;
  ASSERT_EQ(MIEnc_Create(mgr, out, MD_FILE_JPEG, kW, kH, MCOLOR_BGR888, &e), 0);
  MLong q = 95, got = 0;
  ASSERT_EQ(MIEnc_SetProp(e, 0x2101, &q, 4), 0);
  ASSERT_EQ(MIEnc_GetProp(e, 0x2101, &got, 4), 0);
  EXPECT_EQ(got, 95);
  MLong lines = kH;
  ASSERT_EQ(MIEnc_Scanlines(e, full.pPlane, full.lPitch, &lines), 0);
  ASSERT_EQ(MIEnc_Destroy(e), 0);
  MBITMAP back{};
  back.dwPixelArrayFormat = MCOLOR_BGR888;
  ASSERT_EQ(MdBitmapLoad(mgr, out, 0, &back), 0);
  EXPECT_EQ(back.lWidth, kW);
  EXPECT_EQ(MIEnc_CreateEx(), 3);
  MStreamClose(out);
  // With the JPEG decoder excluded nothing can read the file.
  const MDWord exclude[1] = {MCODEC_ID_JPEG_DECODER};
  MCodecHandle h = nullptr;
  EXPECT_NE(MCodec_CreateDecoderEx(mgr, in, 0, nullptr, exclude, 1, &h), 0);
  EXPECT_EQ(MCodec_CreateDecoderEx(mgr, in, 0, nullptr, nullptr, 0, &h), 0);
  MCodec_Destroy(h);
  MdBitmapFree(&full), MdBitmapFree(&back);
}

}  // namespace
