// Neutral grey stays neutral on every road a photograph takes into the detector: the photo
// decoder's YCbCr to RGB, the host's RGB to YUYV, the shared YCbCr helper, and the candidate
// mask of a grey photograph (chroma 128 passes the skin test, 127 does not, so a grey photo
// whose chroma came out one low had no place left to search).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ajljpeg.h"
#include "fd_image.h"
#include "photo_decode.h"
#include "sp_pixconv.h"
#include "sp_ycc.h"

namespace {

struct VecStream {
  std::vector<MByte> data;
  MLong pos = 0;
};

MLong VecStreamIO(MLong op, MHandle h, MPVoid arg) {
  auto *s = static_cast<VecStream *>(h);
  if (op == AJL_STREAM_WRITE) {
    auto *a = static_cast<AjlJpgStreamRW *>(arg);
    const size_t end = size_t(s->pos) + size_t(a->lCount);
    if (end > s->data.size()) s->data.resize(end);
    std::memcpy(s->data.data() + s->pos, a->pBuffer, size_t(a->lCount));
    s->pos += a->lCount;
    return a->lCount;
  }
  if (op == AJL_STREAM_SEEK) {
    auto *a = static_cast<AjlJpgStreamSeekArg *>(arg);
    s->pos = (a->lOrigin == 0 ? 0 : a->lOrigin == 1 ? MLong(s->data.size()) : s->pos) + a->lOffset;
    return 0;
  }
  return op == AJL_STREAM_TELL ? s->pos : 0;
}

// A colour (three-component, 4:2:0) JPEG whose content is grey: a luma ramp over every value,
// both chroma planes 128.
std::vector<MByte> GreyContentJpeg(long w, long h) {
  VecStream vs;
  AjlJpgEncParam p = {};
  p.hStream = &vs;
  p.lWidth = w;
  p.lHeight = h;
  p.lLayout = 1;
  p.lSampling = 0;
  p.pfnStreamIO = VecStreamIO;
  MHandle e = nullptr;
  EXPECT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
  MLong q = 95;
  EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4), 0);
  const long cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<MByte> y(size_t(w * h)), c(size_t(cw * ch), 128);
  for (long j = 0; j < h; ++j)
    for (long i = 0; i < w; ++i) y[size_t(j * w + i)] = MByte((i * 255) / (w - 1));
  MByte *planes[3] = {y.data(), c.data(), c.data()};
  MLong pitch[3] = {MLong(w), MLong(cw), MLong(cw)};
  MLong first = 0, rows = MLong(h);
  EXPECT_EQ(ajlJpgEncoderScanlines(e, planes, pitch, &first, &rows), 0);
  EXPECT_EQ(ajlJpgEncoderDestroy(e), 0);
  return vs.data;
}

// Runs the detector's input zoom on a YUYV image and returns the candidate mask.
std::vector<MByte> MaskOfYuyv(std::vector<MByte> &yuyv, int w, int h) {
  FdZoomContext ctx{};
  ctx.input.u32PixelArrayFormat = ASVL_PAF_YUYV;
  ctx.input.i32Width = w;
  ctx.input.i32Height = h;
  ctx.input.ppu8Plane[0] = yuyv.data();
  ctx.input.pi32Pitch[0] = 2 * w;
  ctx.zoomFactor = 2.0;
  std::vector<MByte> grey(size_t(w / 2 * h / 2)), mask(size_t(w / 4 * h / 4), 7);
  ctx.grey = grey.data();
  ctx.greyPitch = w / 2;
  ctx.workWidth = w / 2;
  ctx.workHeight = h / 2;
  ctx.mask = mask.data();
  ctx.maskPitch = w / 4;
  EXPECT_EQ(ZoomFDAndToGray_YUV422(&ctx, 1), MOK);
  return mask;
}

TEST(DetectGrey, ZeroChromaLeavesEveryComponentAtTheLuma) {
  for (MLong y = 0; y < 256; ++y) {
    MByte r, g, b;
    sp_ycc_to_rgb(y, 0, 0, &r, &g, &b);
    ASSERT_EQ(r, y);
    ASSERT_EQ(g, y);
    ASSERT_EQ(b, y);
  }
  // Elsewhere the JFIF conversion rounded to nearest (within one of the exact value).
  auto clamp = [](double v) { return v < 0 ? 0.0 : (v > 255 ? 255.0 : v); };
  for (MLong y = 0; y < 256; y += 15)
    for (MLong cb = -128; cb < 128; cb += 17)
      for (MLong cr = -128; cr < 128; cr += 13) {
        MByte r, g, b;
        sp_ycc_to_rgb(y, cb, cr, &r, &g, &b);
        ASSERT_NEAR(r, clamp(y + 1.402 * cr), 1.0);
        ASSERT_NEAR(g, clamp(y - 0.344136 * cb - 0.714136 * cr), 1.0);
        ASSERT_NEAR(b, clamp(y + 1.772 * cb), 1.0);
      }
}

TEST(DetectGrey, HostConvertersGiveChroma128ForEveryGrey) {
  using Fn = void (*)(const MByte *, MByte *, MLong, MLong, MLong);
  for (Fn f : {RGBA8888_to_YUYV, BGRA8888_to_YUYV, ARGB8888_to_YUYV}) {
    std::vector<MByte> px(256 * 4), out(256 * 2);
    for (int v = 0; v < 256; ++v) px[size_t(4 * v)] = px[size_t(4 * v + 1)] = px[size_t(4 * v + 2)] =
        px[size_t(4 * v + 3)] = MByte(v);
    f(px.data(), out.data(), 256, 1, 256 * 4);
    for (int p = 0; p < 128; ++p) {
      ASSERT_EQ(out[size_t(4 * p + 1)], 128) << p;
      ASSERT_EQ(out[size_t(4 * p + 3)], 128) << p;
      ASSERT_EQ(out[size_t(4 * p)], 2 * p);
      ASSERT_EQ(out[size_t(4 * p + 2)], 2 * p + 1);
    }
  }
}

TEST(DetectGrey, PhotoDecoderKeepsAGreyColourJpegGrey) {
  const long w = 64, h = 32;
  photo::Rgba im;
  std::string err;
  ASSERT_TRUE(photo::DecodeBytes(GreyContentJpeg(w, h), &im, &err)) << err;
  ASSERT_EQ(im.width, w);
  for (size_t i = 0; i < im.px.size(); i += 4) {
    ASSERT_EQ(im.px[i], im.px[i + 1]) << i / 4;
    ASSERT_EQ(im.px[i + 2], im.px[i + 1]) << i / 4;
  }
  // Through the host's conversion the photo is chroma 128 everywhere, and every mask cell stays
  // open to the search.
  std::vector<MByte> yuyv(size_t(w * h * 2));
  RGBA8888_to_YUYV(im.px.data(), yuyv.data(), MLong(w), MLong(h), MLong(w * 4));
  for (size_t i = 0; i < yuyv.size(); i += 2) ASSERT_EQ(yuyv[i + 1], 128) << i;
  for (MByte m : MaskOfYuyv(yuyv, int(w), int(h))) ASSERT_EQ(m, 1);
}

TEST(DetectGrey, MaskOfAGreyPhotoIsOpenAndOfChroma127Closed) {
  const int w = 32, h = 16;
  for (int chroma : {128, 127}) {
    std::vector<MByte> yuyv(size_t(w * h * 2));
    for (size_t i = 0; i < yuyv.size(); i += 2) {
      yuyv[i] = MByte((i * 37) & 255);
      yuyv[i + 1] = MByte(chroma);
    }
    for (MByte m : MaskOfYuyv(yuyv, w, h)) ASSERT_EQ(m, chroma == 128 ? 1 : 0) << chroma;
  }
}

// A colour cast: a photo whose every pixel leans blue (U + 25, V - 25: the face at U 135, V 125)
// fails the skin test on the face; with the cast correction the part of the photo's mean offset
// from neutral beyond the tolerance is taken off first, and the face's cells pass again.
TEST(DetectGrey, CastCorrectionKeepsSkinOfAColourCastPhoto) {
  const int w = 64, h = 32;
  std::vector<MByte> yuyv(size_t(w * h * 2));
  auto fill = [&](int du, int dv) {
    for (int y = 0; y < h; y++)
      for (int p = 0; p < w / 2; p++) {
        const bool face = p >= 8 && p < 16 && y >= 8 && y < 24;
        MByte *d = &yuyv[size_t(y * w * 2 + p * 4)];
        d[0] = d[2] = 120;
        d[1] = MByte((face ? 110 : 128) + du);
        d[3] = MByte((face ? 150 : 128) + dv);
      }
  };
  auto faceOpen = [&](bool correct, MLong tolerance) {
    FdZoomContext ctx{};
    ctx.input.u32PixelArrayFormat = ASVL_PAF_YUYV;
    ctx.input.i32Width = w;
    ctx.input.i32Height = h;
    ctx.input.ppu8Plane[0] = yuyv.data();
    ctx.input.pi32Pitch[0] = 2 * w;
    ctx.zoomFactor = 2.0;
    std::vector<MByte> grey(size_t(w / 2 * h / 2)), mask(size_t(w / 4 * h / 4));
    ctx.grey = grey.data();
    ctx.greyPitch = w / 2;
    ctx.workWidth = w / 2;
    ctx.workHeight = h / 2;
    ctx.mask = mask.data();
    ctx.maskPitch = w / 4;
    ctx.correctCast = correct;
    ctx.castTolerance = tolerance;
    EXPECT_EQ(ZoomFDAndToGray_YUV422(&ctx, 1), MOK);
    return mask[size_t(3 * (w / 4) + 5)] == 1;  // a cell in the middle of the face
  };
  fill(0, 0);
  EXPECT_TRUE(faceOpen(false, 0));
  EXPECT_TRUE(faceOpen(true, 4)) << "no cast, nothing taken off";
  fill(25, -25);
  EXPECT_FALSE(faceOpen(false, 0));
  EXPECT_TRUE(faceOpen(true, 4));
  EXPECT_FALSE(faceOpen(true, 40)) << "a cast within the tolerance is left as it is";
  // Grey content in a warm photo: the rest leans warm (U 103, V 153), the face's place is neutral
  // grey (U = V = 128). Less the cast it would look cold and fail; as it is it passes, and the
  // correction never closes a cell that the plain test keeps.
  for (int y = 0; y < h; y++)
    for (int p = 0; p < w / 2; p++) {
      const bool face = p >= 8 && p < 16 && y >= 8 && y < 24;
      MByte *d = &yuyv[size_t(y * w * 2 + p * 4)];
      d[1] = MByte(face ? 128 : 103);
      d[3] = MByte(face ? 128 : 153);
    }
  EXPECT_TRUE(faceOpen(false, 0));
  EXPECT_TRUE(faceOpen(true, 4));
}

}  // namespace
