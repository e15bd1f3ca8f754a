// Detection input zoom, pyramid-level resampling, integral images and box-mean levels,
// each against a plain reference written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fd_image.h"

namespace {

// Fills n bytes from a Mersenne Twister seeded with seed, keeping the low byte of each draw. The
// same seed always gives the same bytes, so a failing case can be rerun exactly.
std::vector<MByte> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<MByte> v(n);
  for (auto &b : v) b = static_cast<MByte>(rng());
  return v;
}

// Reference bilinear sample at 16.16 position (px, py) of a channel accessed through get(x, y).
template <typename Get>
int RefBilinear(Get get, int w, int h, int64_t px, int64_t py) {
  // Splits a 16.16 position into the two neighbouring pixels and the 16-bit weight of the second.
  // A negative position reads pixel 0 at weight 0, and a position on or past the last pixel reads
  // that pixel alone. For example, p = 0x18000 (1.5) gives i0 = 1, i1 = 2, f = 32768.
  auto axis = [](int64_t p, int len, int &i0, int &i1, int &f) {
    if (p < 0) {
      i0 = i1 = 0;
      f = 0;
    } else if ((p >> 16) >= len - 1) {
      i0 = i1 = len - 1;
      f = 0;
    } else {
      i0 = static_cast<int>(p >> 16);
      i1 = i0 + 1;
      f = static_cast<int>(p & 0xFFFF);
    }
  };
  int x0, x1, fx, y0, y1, fy;
  axis(px, w, x0, x1, fx);
  axis(py, h, y0, y1, fy);
  // The blend along x is kept in 16.16 and truncated by the shift. For example, with pixels 10 and
  // 20 at f = 32768: (655360 + 327680) >> 16 = 15. A falling pair rounds towards minus infinity,
  // because the shift is arithmetic.
  int h0 = ((get(x0, y0) << 16) + fx * (get(x1, y0) - get(x0, y0))) >> 16;
  int h1 = ((get(x0, y1) << 16) + fx * (get(x1, y1) - get(x0, y1))) >> 16;
  // The two row results are blended along y with the same rule, so the reference rounds twice, as
  // a separable two-pass zoom would.
  return ((h0 << 16) + fy * (h1 - h0)) >> 16;
}

struct ZoomCase {
  MDWord format;
  int w, h;
  int workW, workH;
};

// Builds an input image of the format with random planes; the reference readers see the same bytes.
struct Input {
  ASVLOFFSCREEN img{};
  std::vector<MByte> p0, p1, p2;
  // These are the size of the chroma grid the reference samples: half the luma width for every
  // format, and half or all of the luma height according to halfH.
  int chromaW = 0, chromaH = 0;
  // This is true when chroma rows are half the luma rows (I420, NV12, NV21). MakeInput clears it
  // for YUYV, I422H and NV16.
  bool halfH = true;
  int Luma(int x, int y) const {
    switch (img.u32PixelArrayFormat) {
      // YUYV holds two bytes per pixel with luma at the even offsets. The planar and two-plane
      // formats hold one luma byte per pixel in plane 0.
      case ASVL_PAF_YUYV: return p0[y * img.pi32Pitch[0] + 2 * x];
      default: return p0[y * img.pi32Pitch[0] + x];
    }
  }
  int U(int x, int y) const { return Chroma(x, y, true); }
  int V(int x, int y) const { return Chroma(x, y, false); }
  int Chroma(int x, int y, bool u) const {
    switch (img.u32PixelArrayFormat) {
      // Each YUYV chroma column covers bytes 4x to 4x+3 of a row, with U at +1 and V at +3, shared
      // by two pixels.
      case ASVL_PAF_YUYV: return p0[y * img.pi32Pitch[0] + 4 * x + (u ? 1 : 3)];
      case ASVL_PAF_I420:
      // Both planar chroma planes are read with pitch[1]; MakeInput gives pitch[2] the same value.
      case ASVL_PAF_I422H: return (u ? p1 : p2)[y * img.pi32Pitch[1] + x];
      // NV21 interleaves V before U, while the default (NV12, NV16) puts U first.
      case ASVL_PAF_NV21: return p1[y * img.pi32Pitch[1] + 2 * x + (u ? 1 : 0)];
      default: return p1[y * img.pi32Pitch[1] + 2 * x + (u ? 0 : 1)];
    }
  }
};

// Every pitch below is wider than its row (by 6, 3, 5, 1 or 2 bytes), so a zoom that stepped rows
// by width instead of pitch would read the wrong bytes.
Input MakeInput(MDWord format, int w, int h, unsigned seed) {
  Input in;
  in.img.u32PixelArrayFormat = format;
  in.img.i32Width = w;
  in.img.i32Height = h;
  in.chromaW = w / 2;
  switch (format) {
    case ASVL_PAF_YUYV:
      in.img.pi32Pitch[0] = 2 * w + 6;
      in.p0 = RandomBytes(size_t(in.img.pi32Pitch[0]) * h, seed);
      in.chromaH = h;
      in.halfH = false;
      break;
    case ASVL_PAF_I420:
    case ASVL_PAF_I422H:
      // I420 halves the chroma rows, and I422H keeps one chroma row per luma row.
      in.halfH = format == ASVL_PAF_I420;
      in.chromaH = in.halfH ? h / 2 : h;
      in.img.pi32Pitch[0] = w + 3;
      in.img.pi32Pitch[1] = in.img.pi32Pitch[2] = w / 2 + 5;
      in.p0 = RandomBytes(size_t(in.img.pi32Pitch[0]) * h, seed);
      in.p1 = RandomBytes(size_t(in.img.pi32Pitch[1]) * in.chromaH, seed + 1);
      in.p2 = RandomBytes(size_t(in.img.pi32Pitch[2]) * in.chromaH, seed + 2);
      break;
    default:  // two-plane
      // Among the two-plane formats only NV16 keeps full-height chroma.
      in.halfH = format != ASVL_PAF_NV16;
      in.chromaH = in.halfH ? h / 2 : h;
      in.img.pi32Pitch[0] = w + 1;
      in.img.pi32Pitch[1] = w + 2;
      in.p0 = RandomBytes(size_t(in.img.pi32Pitch[0]) * h, seed);
      in.p1 = RandomBytes(size_t(in.img.pi32Pitch[1]) * in.chromaH, seed + 1);
      break;
  }
  // Bias chroma towards the skin range so that both mask values occur.
  auto bias = [](std::vector<MByte> &v) {
    // Each byte is mapped into 90 to 169. For example, 255 becomes 90 + 15 = 105.
    for (auto &b : v) b = static_cast<MByte>(90 + b % 80);
  };
  // In YUYV the odd offsets are the chroma bytes, so only they are biased and luma stays fully
  // random.
  if (format == ASVL_PAF_YUYV) {
    for (size_t i = 0; i < in.p0.size(); i++)
      if (i % 2 == 1) in.p0[i] = static_cast<MByte>(90 + in.p0[i] % 80);
  } else {
    bias(in.p1);
    bias(in.p2);
  }
  in.img.ppu8Plane[0] = in.p0.data();
  // A format without a second or third plane leaves those pointers null.
  in.img.ppu8Plane[1] = in.p1.empty() ? nullptr : in.p1.data();
  in.img.ppu8Plane[2] = in.p2.empty() ? nullptr : in.p2.data();
  return in;
}

// This runs every input format at a large downscale, at non-integer factors, at factor 1 (100 x
// 74) and at odd sizes. Luma is compared pixel by pixel and the mask cell by cell.
TEST(DetectZoom, LumaAndMaskMatchReferenceForEveryFormat) {
  const MDWord formats[] = {ASVL_PAF_YUYV, ASVL_PAF_I420, ASVL_PAF_I422H, ASVL_PAF_NV12, ASVL_PAF_NV21, ASVL_PAF_NV16};
  // Each row gives the input width and height, then the working width and height. The factor is
  // input width over working width: 202 / 120 is about 1.683.
  const int sizes[][4] = {{640, 480, 240, 180}, {202, 150, 120, 89}, {100, 74, 100, 74}, {98, 62, 37, 23}};
  unsigned seed = 1;
  for (MDWord f : formats) {
    for (auto &sz : sizes) {
      Input in = MakeInput(f, sz[0], sz[1], seed++);
      const int ww = sz[2], wh = sz[3];
      const double factor = double(sz[0]) / ww;
      FdZoomContext ctx{};
      ctx.input = in.img;
      ctx.zoomFactor = factor;
      // Both buffers are wider than the working image and prefilled with 0xEE, so the pitches used
      // by the zoom must be greyPitch and maskPitch.
      std::vector<MByte> grey(size_t(ww + 4) * wh, 0xEE), mask(size_t(ww / 2 + 3) * (wh / 2), 0xEE);
      ctx.grey = grey.data();
      ctx.greyPitch = ww + 4;
      ctx.workWidth = ww;
      ctx.workHeight = wh;
      ctx.mask = mask.data();
      ctx.maskPitch = ww / 2 + 3;
      ASSERT_EQ(ZoomFDAndToGray_YUV422(&ctx, 1), MOK);
      // This is the factor in 16.16, rounded. For example, 640 / 240 gives 174763.
      const int64_t step = static_cast<int64_t>(factor * 65536 + 0.5);
      for (int y = 0; y < wh; y++)
        for (int x = 0; x < ww; x++) {
          // Output pixel x is sampled at x * step + step / 2 - 0.5 pixel, which lines the pixel
          // centres up. At factor 1 the position is exactly x * 65536, with weight 0.
          int ref = RefBilinear([&](int a, int b) { return in.Luma(a, b); }, sz[0], sz[1], (step >> 1) - 32768 + x * step,
                                (step >> 1) - 32768 + y * step);
          ASSERT_EQ(grey[y * (ww + 4) + x], ref) << std::hex << f << std::dec << " " << x << "," << y;
        }
      int ones = 0;
      double su = 0, sv = 0, suu = 0, svv = 0;
      for (int j = 0; j < wh / 2; j++)
        for (int i = 0; i < ww / 2; i++) {
          const int64_t px = (step >> 1) - 32768 + i * step;
          // A mask cell covers 2 x 2 working pixels. Half-height chroma is sampled at the same
          // centres as the columns. Full-height chroma is sampled midway between the cell's two
          // rows, (2j + 1) * step - 0.5 pixel.
          const int64_t py = in.halfH ? (step >> 1) - 32768 + j * step : step - 32768 + j * 2 * step;
          int u = RefBilinear([&](int a, int b) { return in.U(a, b); }, in.chromaW, in.chromaH, px, py);
          int v = RefBilinear([&](int a, int b) { return in.V(a, b); }, in.chromaW, in.chromaH, px, py);
          // A cell is skin when both linear bounds hold. For (u, v) = (128, 128): 1816 * 128 -
          // 1437 * 128 = 48512, exactly on the first bound, and 587 * 128 + 1437 * 128 = 259072 >
          // 258047, so the result is 1.
          int expect = (1816 * u - 1437 * v <= 48512 && 587 * u + 1437 * v > 258047) ? 1 : 0;
          ASSERT_EQ(mask[j * ctx.maskPitch + i], expect) << std::hex << f << std::dec << " cell " << i << "," << j;
          ones += expect;
          su += u;
          sv += v;
          suu += double(u) * u;
          svv += double(v) * v;
        }
      // This proves the biased chroma produced skin cells, so the cell-by-cell check above cannot
      // pass on an all-zero mask.
      EXPECT_GT(ones, 0);
      // The chroma spread: the larger standard deviation of the cells' two channels, rounded down.
      const double n = double(ww / 2) * (wh / 2);
      // Each channel's variance is the mean of squares minus the square of the mean, and the
      // larger of the two is kept.
      const double var = std::max(suu / n - (su / n) * (su / n), svv / n - (sv / n) * (sv / n));
      // The 1e-9 keeps an exact whole deviation that comes out a hair under its value from being
      // floored one lower.
      EXPECT_EQ(ctx.chromaSpread, MLong(std::floor(std::sqrt(var) + 1e-9))) << std::hex << f << std::dec;
    }
  }
}

// At factor 1 every position is a whole pixel with weight 0, so the grey image must equal the
// input luma byte for byte, even with padded input pitches.
TEST(DetectZoom, FactorOneReproducesLuma) {
  Input in = MakeInput(ASVL_PAF_NV12, 64, 48, 9);
  FdZoomContext ctx{};
  ctx.input = in.img;
  ctx.zoomFactor = 1.0;
  std::vector<MByte> grey(64 * 48), mask(32 * 24);
  ctx.grey = grey.data();
  ctx.greyPitch = 64;
  ctx.workWidth = 64;
  ctx.workHeight = 48;
  ctx.mask = mask.data();
  ctx.maskPitch = 32;
  ASSERT_EQ(ZoomFDAndToGray_YUV422(&ctx, 1), MOK);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) ASSERT_EQ(grey[y * 64 + x], in.Luma(x, y));
}

// The photo's chroma spread over the mask cells, on planes whose cells sample known values: flat
// chroma (a grey or sepia photo) spreads by nothing, whatever its tint; two values in equal shares
// spread by half their difference; the wider channel counts; the 24-bit path measures none.
TEST(DetectZoom, ChromaSpreadIsTheWiderChannelsDeviation) {
  struct Case {
    const char *what;
    int u0, u1, v0, v1;  // chroma of the left and right halves
    MLong spread;
  } cases[] = {
      {"grey", 128, 128, 128, 128, 0},
      {"sepia: one tint everywhere", 110, 110, 140, 140, 0},
      {"u halves 100 and 156", 100, 156, 128, 128, 28},
      {"v halves 120 and 181, u flat", 128, 128, 120, 181, 30},
      {"u by 10, v by 40: v counts", 123, 133, 108, 148, 20},
  };
  const int w = 64, h = 48;  // factor 1: cell (i, j) samples chroma column i exactly
  for (const Case &c : cases) {
    // Luma is flat at 100. The NV12 chroma plane has pitch w, and each of its 32 columns per row
    // holds one U, V pair.
    std::vector<MByte> y(size_t(w) * h, 100), uv(size_t(w) * (h / 2));
    for (int j = 0; j < h / 2; j++)
      for (int i = 0; i < w / 2; i++) {
        // Columns 0 to 15 form the left half and 16 to 31 the right, so each value covers 16 of 32
        // cells. For u = 100 and 156 the mean is 128 and each cell lies 28 from it. For v = 120
        // and 181 it is 30.5, floored to 30.
        const bool right = i >= w / 4;
        uv[size_t(j) * w + 2 * i] = MByte(right ? c.u1 : c.u0);
        uv[size_t(j) * w + 2 * i + 1] = MByte(right ? c.v1 : c.v0);
      }
    FdZoomContext ctx{};
    ctx.input.u32PixelArrayFormat = ASVL_PAF_NV12;
    ctx.input.i32Width = w;
    ctx.input.i32Height = h;
    ctx.input.ppu8Plane[0] = y.data();
    ctx.input.ppu8Plane[1] = uv.data();
    ctx.input.pi32Pitch[0] = w;
    ctx.input.pi32Pitch[1] = w;
    ctx.zoomFactor = 1.0;
    std::vector<MByte> grey(size_t(w) * h), mask(size_t(w / 2) * (h / 2));
    ctx.grey = grey.data();
    ctx.greyPitch = w;
    ctx.workWidth = w;
    ctx.workHeight = h;
    ctx.mask = mask.data();
    ctx.maskPitch = w / 2;
    // The -1 sentinel makes a call that leaves the field unwritten fail the comparison.
    ctx.chromaSpread = -1;
    ASSERT_EQ(ZoomFDAndToGray_YUV422(&ctx, 1), MOK) << c.what;
    EXPECT_EQ(ctx.chromaSpread, c.spread) << c.what;
    // The cast correction does not change what is measured.
    ctx.correctCast = 1;
    ctx.castTolerance = 2;
    ctx.chromaSpread = -1;
    ASSERT_EQ(ZoomFDAndToGray_YUV422(&ctx, 1), MOK) << c.what;
    EXPECT_EQ(ctx.chromaSpread, c.spread) << c.what << " (cast corrected)";
  }
  // The bytes vary, (i * 37) % 251, so an expected spread of 0 comes from the 24-bit path itself
  // and not from flat input.
  std::vector<MByte> bgr(size_t(64) * 48 * 3);
  for (size_t i = 0; i < bgr.size(); i++) bgr[i] = MByte((i * 37) % 251);
  FdZoomContext ctx{};
  ctx.input.u32PixelArrayFormat = ASVL_PAF_RGB24_B8G8R8;
  ctx.input.i32Width = 64;
  ctx.input.i32Height = 48;
  ctx.input.ppu8Plane[0] = bgr.data();
  ctx.input.pi32Pitch[0] = 64 * 3;
  ctx.zoomFactor = 1.0;
  std::vector<MByte> grey(64 * 48), mask(32 * 24);
  ctx.grey = grey.data();
  ctx.greyPitch = 64;
  ctx.workWidth = 64;
  ctx.workHeight = 48;
  ctx.mask = mask.data();
  ctx.maskPitch = 32;
  ctx.chromaSpread = -1;
  ASSERT_EQ(ZoomFDAndToGray_YUV422(&ctx, 1), MOK);
  EXPECT_EQ(ctx.chromaSpread, 0) << "the 24-bit path measures no spread";
}

TEST(DetectZoom, SkinTestLimits) {
  // (110, 150) gives 1816 * 110 - 1437 * 150 = -15790 <= 48512, and 587 * 110 + 1437 * 150 =
  // 280120 > 258047, under the same bounds the mask reference uses.
  EXPECT_TRUE(fd_skin_chroma(110, 150));
  EXPECT_TRUE(fd_skin_chroma(128, 128));
  // (129, 128) gives 50328, which is over the first bound. (127, 127) gives 587 * 127 + 1437 * 127
  // = 257048, which misses the second.
  EXPECT_FALSE(fd_skin_chroma(129, 128));
  EXPECT_FALSE(fd_skin_chroma(127, 127));
}

// RGBA is not a zoom input, so the call fails with MERR_UNSUPPORTED. The 7 and 9 fill values show
// that nothing was written before the refusal.
TEST(DetectZoom, UnknownFormatIsAnErrorAndWritesNothing) {
  std::vector<MByte> pix(64 * 4 * 32, 100), grey(32 * 16, 7), mask(16 * 8, 9);
  FdZoomContext ctx{};
  ctx.input.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
  ctx.input.i32Width = 64;
  ctx.input.i32Height = 32;
  ctx.input.ppu8Plane[0] = pix.data();
  ctx.input.pi32Pitch[0] = 256;
  ctx.zoomFactor = 2.0;
  ctx.grey = grey.data();
  ctx.greyPitch = 32;
  ctx.workWidth = 32;
  ctx.workHeight = 16;
  ctx.mask = mask.data();
  ctx.maskPitch = 16;
  EXPECT_EQ(ZoomFDAndToGray_YUV422(&ctx, 1), MERR_UNSUPPORTED);
  for (MByte b : grey) ASSERT_EQ(b, 7);
  for (MByte b : mask) ASSERT_EQ(b, 9);
  // A plane pitch too small for the width is refused before anything is written.
  ctx.input.u32PixelArrayFormat = ASVL_PAF_YUYV;
  // A 64-pixel YUYV row needs 128 bytes, so a pitch of 100 is too small.
  ctx.input.pi32Pitch[0] = 100;
  EXPECT_EQ(ZoomFDAndToGray_YUV422(&ctx, 1), MERR_INVALID_PARAM);
  // A null plane is refused even once the pitch is large enough.
  ctx.input.ppu8Plane[0] = nullptr;
  ctx.input.pi32Pitch[0] = 128;
  EXPECT_EQ(ZoomFDAndToGray_YUV422(&ctx, 1), MERR_INVALID_PARAM);
  for (MByte b : grey) ASSERT_EQ(b, 7);
  // Mode 1 zooms the input and mode 0 resamples a level; mode 2 is refused.
  EXPECT_EQ(ZoomFDAndToGray_YUV422(&ctx, 2), MERR_INVALID_PARAM);
}

TEST(DetectZoom, BgrPathMatchesReference) {
  for (auto sz : {std::pair{120, 90}, std::pair{77, 51}}) {
    const int w = sz.first, h = sz.second, ww = 40, wh = 30;
    // A pitch of one byte more than 3w forces the BGR path to step rows by pitch.
    const int pitch = w * 3 + 1;
    std::vector<MByte> src = RandomBytes(size_t(pitch) * h, 21);
    // Every seventh byte triple of the buffer gets three equal bytes. Padding shifts the triples
    // across rows, so these are not always aligned to image pixels.
    for (int i = 0; i < pitch * h / 3; i++) {  // some grey pixels and some skin-like ones
      if (i % 7 == 0) src[3 * i] = src[3 * i + 1] = src[3 * i + 2];
    }
    FdZoomContext ctx{};
    ctx.input.u32PixelArrayFormat = ASVL_PAF_RGB24_B8G8R8;
    ctx.input.i32Width = w;
    ctx.input.i32Height = h;
    ctx.input.ppu8Plane[0] = src.data();
    ctx.input.pi32Pitch[0] = pitch;
    ctx.zoomFactor = double(w) / ww;
    std::vector<MByte> grey(ww * wh), mask(ww / 2 * (wh / 2));
    ctx.grey = grey.data();
    ctx.greyPitch = ww;
    ctx.workWidth = ww;
    ctx.workHeight = wh;
    ctx.mask = mask.data();
    ctx.maskPitch = ww / 2;
    ASSERT_EQ(ZoomFDAndToGray_YUV422(&ctx, 1), MOK);
    const int64_t step = static_cast<int64_t>(ctx.zoomFactor * 65536 + 0.5);
    for (int y = 0; y < wh; y++)
      for (int x = 0; x < ww; x++) {
        int c[3];
        for (int k = 0; k < 3; k++)
          c[k] = RefBilinear([&](int a, int b) { return int(src[b * pitch + 3 * a + k]); }, w, h,
                             (step >> 1) - 32768 + x * step, (step >> 1) - 32768 + y * step);
        // The weights sum to 1024, so a grey pixel keeps its value: 77 * 1024 >> 10 = 77.
        int Y = (117 * c[0] + 601 * c[1] + 306 * c[2]) >> 10;
        ASSERT_EQ(grey[y * ww + x], Y);
        // Here a mask cell takes its chroma from the cell's top-left working pixel, not from the
        // cell centre as in the YUV reference.
        if (y % 2 == 0 && x % 2 == 0) {
          // Adding 131072 before the shift adds 128, centring the chroma. The clamp keeps it
          // within a byte.
          int u = std::clamp(((c[0] - Y) * 578 + 131072) >> 10, 0, 255);
          int v = std::clamp(((c[2] - Y) * 730 + 131072) >> 10, 0, 255);
          // These are the same two bounds as the YUV rule: < 48513 equals <= 48512, and >= 258048
          // equals > 258047.
          int expect = (1816 * u - 1437 * v < 48513 && 587 * u + 1437 * v >= 258048) ? 1 : 0;
          ASSERT_EQ(mask[(y / 2) * (ww / 2) + x / 2], expect);
        }
      }
  }
  // Grey pixels: Y equals the value.
  MByte px[3] = {77, 77, 77};
  MByte g = 0, m = 1;
  // The input is one grey pixel at factor 1, so the expected grey value follows from the weights
  // above.
  B8G8R8ToYUV420_Bistretch(&g, 1, 1, 1, px, 3, 1, 1, &m, 1, 1.0);
  EXPECT_EQ(g, 77);
}

// The scales are powers of 1.2 (1.2^2 = 1.44, 1.2^4 = 2.0736, 1.2^7 = 3.5831808). Level sizes are
// truncated: 237 / 1.44 = 164.58, so the width is 164.
TEST(DetectZoom, LevelResampleMatchesReference) {
  std::vector<MByte> grey = RandomBytes(240 * 181, 3);
  for (double s : {1.0, 1.2, 1.44, 2.0736, 3.5831808}) {
    FdZoomContext ctx{};
    ctx.grey = grey.data();
    ctx.greyPitch = 240;
    // The working width of 237 lies inside a pitch of 240, so the three spare bytes per row must
    // never be sampled.
    ctx.workWidth = 237;
    ctx.workHeight = 181;
    ctx.levelScale = s;
    ctx.levelWidth = static_cast<MLong>(237 / s);
    ctx.levelHeight = static_cast<MLong>(181 / s);
    ctx.levelPitch = ctx.levelWidth + 2;
    std::vector<MByte> level(size_t(ctx.levelPitch) * ctx.levelHeight);
    ctx.level = level.data();
    ASSERT_EQ(ZoomFDAndToGray_YUV422(&ctx, 0), MOK);
    // For scale 1.2, step = 78643. The same pixel-centre rule as the input zoom applies.
    const int64_t step = static_cast<int64_t>(s * 65536 + 0.5);
    for (int y = 0; y < ctx.levelHeight; y++)
      for (int x = 0; x < ctx.levelWidth; x++)
        ASSERT_EQ(level[y * ctx.levelPitch + x],
                  RefBilinear([&](int a, int b) { return int(grey[b * 240 + a]); }, 237, 181,
                              (step >> 1) - 32768 + x * step, (step >> 1) - 32768 + y * step))
            << s;
  }
}

TEST(DetectZoom, NearestNeighbourLevel) {
  std::vector<MByte> src = RandomBytes(50 * 40, 4), dst(21 * 10, 0xCC);
  // The step is 2348 in 1/1024 pixel, about 2.29. Positions round to nearest by adding 512: column
  // 1 reads (512 + 2348) >> 10 = 2.
  const MLong step = 2048 + 300;
  NNResize_fixZoomLevel(dst.data(), 21, 19, 10, src.data(), 50, step);
  for (int j = 0; j < 10; j++)
    for (int i = 0; i < 21; i++) {
      // A width of 19 holds four whole groups of four, so columns 16 to 20 keep 0xCC.
      if (i < 16)
        ASSERT_EQ(dst[j * 21 + i], src[((512 + j * step) >> 10) * 50 + ((512 + i * step) >> 10)]);
      else
        ASSERT_EQ(dst[j * 21 + i], 0xCC);  // only whole groups of four are written
    }
}

// ---- Integrals ----

struct Img {
  // This is an AfImage header over an owned zeroed buffer. The row step comes from af_image_step
  // plus pad extra bytes.
  AfImage hdr;
  std::vector<MByte> buf;
  Img(int w, int h, MDWord depth, int pad = 0) {
    MLong step = af_image_step(w, 1, depth) + pad;
    buf.assign(size_t(step) * h, 0);
    hdr = {AF_IMAGE_TAG, w, h, depth, 1, step, buf.data()};
  }
  template <typename T>
  T &at(int x, int y) {
    // This reads element x of row y as type T, stepping rows by the header's widthStep.
    return reinterpret_cast<T *>(buf.data() + size_t(y) * hdr.widthStep)[x];
  }
};

TEST(DetectIntegral, PlainIntegralMatchesReference) {
  for (auto sz : {std::pair{1, 1}, std::pair{50, 50}, std::pair{37, 12}, std::pair{64, 33}}) {
    const int w = sz.first, h = sz.second;
    // The squares image is 512 entries wide, but only its first w + 1 entries per row are
    // compared.
    Img src(w, h, AF_DEPTH_8U, 3), sum(w + 1, h + 1, AF_DEPTH_32S), sq(512, h + 1, AF_DEPTH_32S);
    std::mt19937 rng(w * 100 + h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) src.at<MByte>(x, y) = static_cast<MByte>(rng());
    ASSERT_EQ(fpaf_afIntegral_smallrect(&src.hdr, &sum.hdr, &sq.hdr), MOK);
    for (int y = 0; y <= h; y++)
      for (int x = 0; x <= w; x++) {
        int64_t s = 0, q = 0;
        for (int yy = 0; yy < y; yy++)
          for (int xx = 0; xx < x; xx++) {
            s += src.at<MByte>(xx, yy);
            q += src.at<MByte>(xx, yy) * src.at<MByte>(xx, yy);
          }
        ASSERT_EQ(sum.at<int32_t>(x, y), s);
        // Squared sums are compared as 32-bit unsigned values, that is, modulo 2^32.
        ASSERT_EQ(sq.at<uint32_t>(x, y), static_cast<uint32_t>(q));
      }
    // 64-bit squared sums and 64-bit float sums.
    Img sum64(w + 1, h + 1, AF_DEPTH_64F), sq64(w + 1, h + 1, AF_DEPTH_64S);
    ASSERT_EQ(fpaf_afIntegral(&src.hdr, &sum64.hdr, &sq64.hdr), MOK);
    EXPECT_EQ(sum64.at<double>(w, h), sum.at<int32_t>(w, h));
    EXPECT_EQ(sq64.at<int64_t>(w, h), sq.at<uint32_t>(w, h));
    // The small-rectangle builder refuses a 64-bit squares image.
    EXPECT_EQ(fpaf_afIntegral_smallrect(&src.hdr, &sum.hdr, &sq64.hdr), MERR_INVALID_PARAM);
  }
  // A constant 50 x 50 patch of 255.
  Img src(50, 50, AF_DEPTH_8U), sum(51, 51, AF_DEPTH_32S), sq(51, 51, AF_DEPTH_32S);
  std::memset(src.buf.data(), 255, src.buf.size());
  ASSERT_EQ(fpaf_afIntegral_smallrect(&src.hdr, &sum.hdr, &sq.hdr), MOK);
  // 2500 pixels * 255 = 637500, and 2500 * 65025 = 162562500, both within 32 bits.
  EXPECT_EQ(sum.at<int32_t>(50, 50), 637500);
  EXPECT_EQ(sq.at<uint32_t>(50, 50), 162562500u);
  // Wrong sizes are refused and leave the sum untouched.
  Img narrow(51, 50, AF_DEPTH_32S);
  std::memset(narrow.buf.data(), 0x5A, narrow.buf.size());
  // A 51 x 50 sum image lacks the extra row a 50 x 50 source needs, so the call is refused and
  // every 0x5A byte is left in place.
  EXPECT_EQ(fpaf_afIntegral_smallrect(&src.hdr, &narrow.hdr, nullptr), MERR_INVALID_PARAM);
  for (MByte b : narrow.buf) ASSERT_EQ(b, 0x5A);
}

// The AVX2 twin of the 32-bit builder against the portable one, entry for entry and with what lies
// past the entries untouched: every width up to 70 (whole groups of eight, tails, rows narrower
// than a group), with and without squares, pitches with room past the row; and a white 300 x 300
// image whose squared sums wrap 32 bits.
TEST(DetectIntegral, TwinMatchesPortableBuilder) {
  // A null result means the processor has no AVX2, and the test is skipped.
  const Integral32Fn twin = af_integral32_avx2();
  if (twin == nullptr) GTEST_SKIP() << "no AVX2 on this processor";
  struct Case {
    int w, h;
    bool squares;
    MByte fill;  // 0: random pixels
  };
  std::vector<Case> cases;
  // This covers widths 0 to 70 with heights cycling 1 to 5. Squares are left out when the width is
  // a multiple of 3.
  for (int w = 0; w <= 70; w++) cases.push_back({w, 1 + w % 5, w % 3 != 0, 0});
  cases.push_back({50, 50, true, 0});
  // The 300 x 300 white image gives 90000 * 65025 = 5852250000 as its last squared sum, which
  // exceeds 2^32 and wraps.
  cases.push_back({300, 300, true, 255});
  // With zero rows, the source still gets one row of storage so its pointer stays valid.
  cases.push_back({1, 0, true, 0});
  for (const Case &k : cases) {
    // Pitches are in bytes. Source rows carry 5 spare bytes and result rows 3 spare words, and all
    // of them must stay as filled.
    const int srcStep = k.w + 5, step = 4 * (k.w + 1) + 12;
    std::vector<MByte> src(size_t(srcStep) * size_t(k.h > 0 ? k.h : 1));
    std::mt19937 rng(uint32_t(k.w * 977 + k.h));
    for (MByte &b : src) b = k.fill != 0 ? k.fill : MByte(rng());
    const size_t words = size_t(step / 4) * size_t(k.h + 1) + 3;
    // Both builders start from the same fill patterns, so comparing whole vectors also checks the
    // slack words and the 3 words past the last row.
    std::vector<uint32_t> sumA(words, 0xA5A5A5A5u), sumB = sumA, sqA(words, 0x5A5A5A5Au), sqB = sqA;
    af_integral32_c(src.data(), srcStep, reinterpret_cast<MLong *>(sumA.data()), step,
                    k.squares ? reinterpret_cast<MDWord *>(sqA.data()) : nullptr, step, k.w, k.h);
    twin(src.data(), srcStep, reinterpret_cast<MLong *>(sumB.data()), step,
         k.squares ? reinterpret_cast<MDWord *>(sqB.data()) : nullptr, step, k.w, k.h);
    ASSERT_EQ(sumA, sumB) << k.w << " x " << k.h;
    ASSERT_EQ(sqA, sqB) << k.w << " x " << k.h;
  }
  // The builder the library calls gives the portable entries as well.
  std::vector<MByte> src(64 * 9);
  std::mt19937 rng(7);
  for (MByte &b : src) b = MByte(rng());
  std::vector<uint32_t> sumA(65 * 10), sumB(65 * 10), sqA(65 * 10), sqB(65 * 10);
  // A pitch of 260 is exactly 65 entries, so a 64 x 9 input yields 65 x 10 entries with no slack.
  af_integral32_c(src.data(), 64, reinterpret_cast<MLong *>(sumA.data()), 260, sqA.data(), 260, 64, 9);
  ASSERT_EQ(iafIntegralImage_8u32s_C1R(src.data(), 64, reinterpret_cast<MLong *>(sumB.data()), 260, sqB.data(), 260, 64, 9), 0);
  EXPECT_EQ(sumA, sumB);
  EXPECT_EQ(sqA, sqB);
  // The last entry is the sum of every pixel.
  EXPECT_EQ(sumB[65 * 10 - 1], [&] {
    uint32_t t = 0;
    for (MByte b : src) t += b;
    return t;
  }());
}

TEST(DetectIntegral, SixteenBitBuildersMatchReference) {
  for (int variant = 0; variant < 3; variant++)
    for (auto sz : {std::pair{30, 21}, std::pair{31, 20}, std::pair{200, 150}}) {
      const int w = sz.first, h = sz.second;
      // Sum rows hold three spare 16-bit words and square rows two spare 32-bit words, prefilled
      // with 0xBEEF and 0xDEADBEEF.
      const int sumPitch = 2 * (w + 1) + 6, sqPitch = 4 * (w + 1) + 8;
      std::vector<MByte> src = RandomBytes(size_t(w + 5) * h, 77 + w);
      std::vector<MWord> sum(size_t(sumPitch / 2) * (h + 1), 0xBEEF);
      std::vector<MDWord> sq(size_t(sqPitch / 4) * (h + 1), 0xDEADBEEF);
      auto fn = variant == 0 ? iafIntegralImage_8u16u_32s_C1R_SPARSE_FT
                             : (variant == 1 ? iafIntegralImage_8u16u_32s_C1R_FT : iafIntegralImage_8u16u_32s_C1R_FD);
      fn(src.data(), w + 5, sum.data(), sumPitch, sq.data(), sqPitch, w, h);
      // The SPARSE_FT builder sums the raw pixels. The FT and FD builders are checked against
      // pixels halved by a shift of 1.
      const int shift = variant == 0 ? 0 : 1;
      // Reference: 64-bit prefix sums by inclusion-exclusion, compared modulo the entry size.
      std::vector<uint64_t> S(size_t(w + 1) * (h + 1), 0), Q(size_t(w + 1) * (h + 1), 0);
      for (int y = 1; y <= h; y++)
        for (int x = 1; x <= w; x++) {
          uint64_t v = src[(y - 1) * (w + 5) + x - 1] >> shift;
          // Each entry is the pixel plus the entries above and to the left, minus the one
          // above-left. The results are compared after truncation to the entry size.
          S[y * (w + 1) + x] = v + S[(y - 1) * (w + 1) + x] + S[y * (w + 1) + x - 1] - S[(y - 1) * (w + 1) + x - 1];
          Q[y * (w + 1) + x] = v * v + Q[(y - 1) * (w + 1) + x] + Q[y * (w + 1) + x - 1] - Q[(y - 1) * (w + 1) + x - 1];
        }
      for (int y = 0; y <= h; y++)
        for (int x = 0; x <= w; x++) {
          const uint64_t s = S[y * (w + 1) + x], q = Q[y * (w + 1) + x];
          ASSERT_EQ(sum[y * (sumPitch / 2) + x], static_cast<MWord>(s)) << variant << " " << x << "," << y;
          ASSERT_EQ(sq[y * (sqPitch / 4) + x], static_cast<MDWord>(q));
        }
    }
}

// Level l holds the mean of the 2^l x 2^l box starting at each pixel: the box sum shifted right by
// 2l. For example, level 2 gives a 16-pixel sum >> 4. Near the right and bottom edges the
// reference sums fewer pixels but still shifts by 2l.
TEST(DetectIntegral, BoxMeanLevelsZeroToThree) {
  for (auto sz : {std::pair{20, 20}, std::pair{33, 27}, std::pair{96, 71}}) {
    const int w = sz.first, h = sz.second;
    Img level0(w, h, AF_DEPTH_8U);
    std::mt19937 rng(w);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) level0.at<MByte>(x, y) = static_cast<MByte>(rng());
    // Level images lie back to back in one buffer, as the sparse cascades expect.
    std::vector<MByte> planes(size_t(level0.hdr.widthStep) * h * 4, 0xAA);
    // Each level header copies level 0's size and step and points into the shared planes buffer.
    AfImage hdr[4];
    AfImage *levels[4];
    for (int l = 0; l < 4; l++) {
      hdr[l] = level0.hdr;
      hdr[l].imageData = planes.data() + size_t(l) * level0.hdr.widthStep * h;
      levels[l] = &hdr[l];
    }
    std::memcpy(hdr[0].imageData, level0.buf.data(), level0.buf.size());
    std::vector<MWord> integ(size_t(w + 1) * (h + 1));
    // The 16-bit sums are built without squares, with a pitch of 2(w + 1) bytes.
    iafIntegralImage_8u16u_32s_C1R_SPARSE_FT(hdr[0].imageData, hdr[0].widthStep, integ.data(), 2 * (w + 1), nullptr, 0,
                                              w, h);
    AfImage ih = {AF_IMAGE_TAG, w + 1, h + 1, 16, 1, 2 * (w + 1), reinterpret_cast<MByte *>(integ.data())};
    ASSERT_EQ(fpaf_BuildBoxMeanLevels(levels, &ih), MOK);
    for (int l = 1; l < 4; l++) {
      const int z = 1 << l;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          int s = 0;
          for (int yy = y; yy < std::min(y + z, h); yy++)
            for (int xx = x; xx < std::min(x + z, w); xx++) s += level0.at<MByte>(xx, yy);
          ASSERT_EQ(hdr[l].imageData[y * hdr[l].widthStep + x], s >> (2 * l)) << l << " " << x << "," << y;
        }
    }
    // These two argument combinations are refused with MERR_INVALID_PARAM.
    EXPECT_EQ(fpaf_ComputeimgpyramidbasedonIntegral(levels[1], &ih, w, h, 4, 0, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(fpaf_ComputeimgpyramidbasedonIntegral(levels[1], &ih, w, h, 1, 1, 0), MERR_INVALID_PARAM);
  }
}

// The true sums of a 300 x 300 patch of 250 reach 22500000 and wrap modulo 65536 in 16-bit
// entries. Differences of wrapped entries still recover any box sum below 65536, so every mean
// comes back as 250.
TEST(DetectIntegral, SixteenBitBoxSumsStayExactThoughEntriesWrap) {
  const int w = 300, h = 300;
  std::vector<MByte> src(w * h, 250);
  std::vector<MWord> integ(size_t(w + 1) * (h + 1));
  iafIntegralImage_8u16u_32s_C1R_SPARSE_FT(src.data(), w, integ.data(), 2 * (w + 1), nullptr, 0, w, h);
  std::vector<MByte> dst(w * h);
  AfImage ih = {AF_IMAGE_TAG, w + 1, h + 1, 16, 1, 2 * (w + 1), reinterpret_cast<MByte *>(integ.data())};
  AfImage dh = {AF_IMAGE_TAG, w, h, 8, 1, w, dst.data()};
  ASSERT_EQ(fpaf_ComputeimgpyramidbasedonIntegral(&dh, &ih, w - 8, h - 8, 2, 4, 4), MOK);
  for (int y = 0; y < h - 8; y++)
    for (int x = 0; x < w - 8; x++) ASSERT_EQ(dst[y * w + x], 250);
}

}  // namespace

namespace {

// The patch is 50 x 50 in a pitch of 52, centred on (cx, cy) at the given scale. The cases sit
// near every edge and corner, so part of each patch lies beyond the plane.
TEST(DetectZoom, VerificationPatchMatchesReferenceAndStaysInside) {
  const int sw = 120, sh = 90;
  std::vector<MByte> src = RandomBytes(size_t(sw) * sh, 41);
  struct Case {
    float scale;
    int cx, cy;
  } cases[] = {{1.0f, 60, 45}, {1.3f, 60, 45}, {0.8f, 61, 44}, {1.7f, 10, 45}, {1.7f, 115, 45},
               {1.2f, 60, 3}, {1.2f, 60, 88}, {2.4f, 2, 2}, {2.4f, 118, 88},
               // One source pixel a patch pixel (a factor whose 1/1024 is 1024), past each corner.
               {1.0f, 3, 2}, {1.0f, 118, 88}, {1.0f, 2, 87}, {1.0005f, 30, 80}};
  for (const Case &c : cases) {
    std::vector<MByte> patch(52 * 50, 0xA5);
    ZoomFDYUV420Y_bilinear_rect(patch.data(), 52, src.data(), sw, sw, sh, 50, 50, c.scale, c.cx, c.cy);
    // The scale is in 1/1024 pixel: 1.3 gives k = 1331.
    const int k = int(c.scale * 1024);
    // The left edge lies round(25k / 1024) pixels before cx, offset by half a step minus half a
    // pixel. At scale 1 the offset is 0, so column 0 samples pixel cx - 25 exactly.
    const int64_t x0 = int64_t(c.cx - (25 * k + 512) / 1024) * 1024 + (k >> 1) - 512;
    const int64_t y0 = int64_t(c.cy - (25 * k + 512) / 1024) * 1024 + (k >> 1) - 512;
    // The bilinear rule at a position inside the plane (the last pixel's pair is the one before).
    auto ref = [&](int64_t px, int64_t py) {
      int64_t ix = px >> 10, iy = py >> 10;
      int t = int(px & 1023), u = int(py & 1023);
      // At the last column the pair becomes (sw - 2, sw - 1) with full weight on the second. This
      // equals pixel sw - 1 while reading only inside the row.
      if (ix >= sw - 1) ix = sw - 2, t = 1024;
      if (iy >= sh - 1) iy = sh - 2, u = 1024;
      auto at = [&](int64_t x, int64_t y) { return int(src[size_t(y) * sw + size_t(x)]); };
      const int64_t upper = at(ix, iy) * 1024 + t * (at(ix + 1, iy) - at(ix, iy));
      const int64_t lower = at(ix, iy + 1) * 1024 + t * (at(ix + 1, iy + 1) - at(ix, iy + 1));
      // Each stage keeps a factor of 1024, and the shift by 20 removes both.
      return MByte((upper * 1024 + u * (lower - upper)) >> 20);
    };
    int written = 0;
    for (int j = 0; j < 50; j++)
      for (int i = 0; i < 50; i++) {
        const MByte got = patch[size_t(j) * 52 + i];
        const int64_t px = x0 + int64_t(i) * k, py = y0 + int64_t(j) * k;
        // Inside the plane the rule itself; beyond it the border (the position clamped to the
        // plane), where the patch used to keep whatever it held before.
        const int64_t qx = std::clamp<int64_t>(px, 0, int64_t(sw - 1) * 1024);
        const int64_t qy = std::clamp<int64_t>(py, 0, int64_t(sh - 1) * 1024);
        ASSERT_EQ(got, ref(qx, qy)) << i << "," << j;
        // This counts patch pixels whose position needed no clamping. More than 500 of 2500 means
        // every case samples the plane itself, not only its border.
        written += qx == px && qy == py;
      }
    EXPECT_GT(written, 500) << c.cx << "," << c.cy;
    // Column 50 lies in the pitch padding and must keep 0xA5.
    for (int j = 0; j < 50; j++) EXPECT_EQ(patch[size_t(j) * 52 + 50], 0xA5);  // the pitch padding
  }
  // Scale 1 around the centre reproduces the source.
  std::vector<MByte> patch(50 * 50);
  ZoomFDYUV420Y_bilinear_rect(patch.data(), 50, src.data(), sw, sw, sh, 50, 50, 1.0f, 60, 45);
  // At scale 1 around (60, 45), patch (0, 0) is source (35, 20) and patch (49, 49) is source (84,
  // 69).
  EXPECT_EQ(patch[0], src[size_t(45 - 25) * sw + (60 - 25)]);
  EXPECT_EQ(patch[49 * 50 + 49], src[size_t(45 + 24) * sw + (60 + 24)]);
}

// Destinations wider than one run of the column positions (64) and not square: every pixel is
// the rule at its clamped source position, the runs' seams included.
TEST(DetectZoom, WideDestinationsFollowTheRuleAcrossColumnRuns) {
  const int sw = 120, sh = 90;
  std::vector<MByte> src = RandomBytes(size_t(sw) * sh, 43);
  struct Case {
    int w, h;
    float scale;
    int cx, cy;
  } cases[] = {{150, 20, 1.0f, 60, 45}, {65, 70, 1.4f, 5, 80}, {129, 3, 2.1f, 117, 2},
               // One to one, beyond both sides of the plane at once, or wholly past one of them.
               {200, 5, 1.0f, 60, 89}, {7, 130, 1.0f, 2, 45}, {9, 4, 1.0f, 140, -20}, {9, 4, 1.0f, -30, 100}};
  for (const Case &c : cases) {
    const int pitch = c.w + 3;
    std::vector<MByte> out(size_t(pitch) * c.h, 0xA5);
    ZoomFDYUV420Y_bilinear_rect(out.data(), pitch, src.data(), sw, sw, sh, c.w, c.h, c.scale, c.cx, c.cy);
    const int k = int(c.scale * 1024);
    // Half the patch size is c.w >> 1 and c.h >> 1, so an odd width such as 129 centres on 64
    // columns.
    const int64_t x0 = int64_t(c.cx - ((c.w >> 1) * k + 512) / 1024) * 1024 + (k >> 1) - 512;
    const int64_t y0 = int64_t(c.cy - ((c.h >> 1) * k + 512) / 1024) * 1024 + (k >> 1) - 512;
    auto at = [&](int64_t x, int64_t y) { return int64_t(src[size_t(y) * sw + size_t(x)]); };
    for (int j = 0; j < c.h; j++)
      for (int i = 0; i < c.w; i++) {
        const int64_t px = std::clamp<int64_t>(x0 + int64_t(i) * k, 0, int64_t(sw - 1) * 1024);
        const int64_t py = std::clamp<int64_t>(y0 + int64_t(j) * k, 0, int64_t(sh - 1) * 1024);
        int64_t ix = px >> 10, iy = py >> 10, t = px & 1023, u = py & 1023;
        if (ix >= sw - 1) ix = sw - 2, t = 1024;
        if (iy >= sh - 1) iy = sh - 2, u = 1024;
        const int64_t upper = at(ix, iy) * 1024 + t * (at(ix + 1, iy) - at(ix, iy));
        const int64_t lower = at(ix, iy + 1) * 1024 + t * (at(ix + 1, iy + 1) - at(ix, iy + 1));
        ASSERT_EQ(out[size_t(j) * pitch + size_t(i)], MByte((upper * 1024 + u * (lower - upper)) >> 20))
            << c.w << "x" << c.h << " at " << i << "," << j;
      }
    // Column c.w is the first byte of each row's three padding bytes.
    for (int j = 0; j < c.h; j++) EXPECT_EQ(out[size_t(j) * pitch + size_t(c.w)], 0xA5);  // the pitch padding
  }
}

// Completing a patch that reaches beyond the plane from its other half: a column (or, across
// the rows, a row) whose source position lies beyond the plane takes the column mirrored about
// the patch's middle when that one lies on it; every other column stays as the zoom wrote it, and
// the call counts the columns it completed.
TEST(DetectZoom, PatchBeyondThePlaneIsCompletedFromItsOtherHalf) {
  // Each case puts the patch past one side of the plane along the axis given, 0 for columns and 1
  // for rows. Two cases are controls: one inside the plane and one wider than it.
  const int sw = 120, sh = 90;
  std::vector<MByte> src = RandomBytes(size_t(sw) * sh, 47);
  struct Case {
    float scale;
    int cx, cy;
    MLong axis;
  } cases[] = {{1.0f, 10, 45, 0}, {1.7f, 112, 40, 0}, {2.4f, 30, 45, 0}, {1.3f, 60, 8, 1},
               {1.7f, 55, 84, 1}, {1.0f, 60, 45, 0},  {3.0f, 60, 45, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.scale << " at " << c.cx << "," << c.cy << " axis " << c.axis);
    std::vector<MByte> zoomed(52 * 50, 0xA5);
    ZoomFDYUV420Y_bilinear_rect(zoomed.data(), 52, src.data(), sw, sw, sh, 50, 50, c.scale, c.cx, c.cy);
    std::vector<MByte> patch = zoomed;
    const MLong reported = fd_patch_fill_symmetric(patch.data(), 52, sw, sh, 50, 50, c.scale, c.cx, c.cy, c.axis);
    // The zoom's source positions (1/1024 pixel) of patch index i along the axis.
    const int k = int(c.scale * 1024), centre = c.axis == 0 ? c.cx : c.cy, size = c.axis == 0 ? sw : sh;
    auto on = [&](int i) {
      // This is the same left-edge formula as the zoom test, along the chosen axis. For scale 1
      // and cx = 10, positions start at (10 - 25) * 1024, so indices 0 to 14 lie off the plane.
      const int64_t p = int64_t(centre - (25 * k + 512) / 1024) * 1024 + (k >> 1) - 512 + int64_t(i) * k;
      return p >= 0 && p <= int64_t(size - 1) * 1024;
    };
    int filled = 0;
    for (int i = 0; i < 50; i++) {
      const int from = on(i) || !on(49 - i) ? i : 49 - i;
      filled += from != i;
      for (int j = 0; j < 50; j++) {
        const size_t got = c.axis == 0 ? size_t(j) * 52 + size_t(i) : size_t(i) * 52 + size_t(j);
        const size_t want = c.axis == 0 ? size_t(j) * 52 + size_t(from) : size_t(from) * 52 + size_t(j);
        ASSERT_EQ(patch[got], zoomed[want]) << i << "," << j;
      }
    }
    // A patch inside the plane, or one wider than the plane on both sides, is left as it was.
    const bool inside = c.scale == 1.0f && c.cx == 60;
    // At scale 3 the patch spans 150 pixels, more than both the width and the height. Lines off
    // the plane then have mirrors off it too, so none can be completed.
    const bool wider = c.scale == 3.0f;
    if (inside || wider) {
      EXPECT_EQ(filled, 0);
    } else {
      EXPECT_GT(filled, 0);
    }
    // The return value must equal the number of completed lines.
    EXPECT_EQ(reported, filled) << "the count of completed lines";
    for (int j = 0; j < 50; j++) EXPECT_EQ(patch[size_t(j) * 52 + 50], 0xA5);  // the pitch padding
  }
}

// The turn is given as cosine and sine in 1/16384, and the scale of 1024 means one source pixel
// per patch pixel.
TEST(DetectZoom, TurnedPatchSamplesTheTurnedSource) {
  const int sw = 120, sh = 90;
  std::vector<MByte> src = RandomBytes(size_t(sw) * sh, 43);
  auto at = [&](int x, int y) {  // the border beyond the plane
    return src[size_t(std::clamp(y, 0, sh - 1)) * sw + size_t(std::clamp(x, 0, sw - 1))];
  };
  // Quarter turns at one source pixel per patch pixel land on whole pixels: patch pixel (i, j)
  // lies (i - 24.5, j - 24.5) from the patch's centre, the corner of pixels cx - 1 and cx.
  struct Case {
    MLong cos14, sin14;
    int cx, cy;
  } cases[] = {{16384, 0, 60, 45}, {0, 16384, 60, 45}, {-16384, 0, 60, 45}, {0, -16384, 60, 45},
               {0, 16384, 5, 80}, {-16384, 0, 110, 4}};
  for (const Case &c : cases) {
    std::vector<MByte> patch(52 * 50, 0xA5);
    fd_zoom_turned_patch(patch.data(), 52, src.data(), sw, sw, sh, 50, 50, 1024, c.cos14, c.sin14, c.cx, c.cy);
    // For quarter turns the cosine and sine reduce to -1, 0 or 1.
    const int co = int(c.cos14 / 16384), si = int(c.sin14 / 16384);
    for (int j = 0; j < 50; j++)
      for (int i = 0; i < 50; i++) {
        // Offsets in half pixels, turned, back to the pixel whose area starts there.
        const int dx = 2 * i - 49, dy = 2 * j - 49;
        // The numerator is odd minus 1, so the division is exact. Unturned, i = 0 gives dx = -49
        // and x = cx - 25, while i = 49 gives cx + 24.
        const int x = c.cx + (co * dx - si * dy - 1) / 2, y = c.cy + (si * dx + co * dy - 1) / 2;
        ASSERT_EQ(patch[size_t(j) * 52 + i], at(x, y)) << c.cos14 << "," << c.sin14 << " at " << i << "," << j;
      }
    for (int j = 0; j < 50; j++) EXPECT_EQ(patch[size_t(j) * 52 + 50], 0xA5);
  }
  // Unturned, it samples what the straight zoom does inside the plane.
  std::vector<MByte> a(50 * 50), b(50 * 50);
  // The straight zoom at scale 1 and an unturned patch must agree byte for byte.
  ZoomFDYUV420Y_bilinear_rect(a.data(), 50, src.data(), sw, sw, sh, 50, 50, 1.0f, 60, 45);
  fd_zoom_turned_patch(b.data(), 50, src.data(), sw, sw, sh, 50, 50, 1024, 16384, 0, 60, 45);
  EXPECT_EQ(a, b);
  // A turn by 30 degrees keeps the patch's centre: the four pixels around it are the four
  // source pixels around (cx, cy), in turned places, blended.
  fd_zoom_turned_patch(b.data(), 50, src.data(), sw, sw, sh, 50, 50, 1024, 14189, 8192, 60, 45);
  // lo and hi bound the 4 x 4 source block around (60, 45), which any blend of the pixels next to
  // the turned centre must fall within.
  int lo = 255, hi = 0;
  for (int y = 43; y <= 46; y++)
    for (int x = 58; x <= 61; x++) lo = std::min(lo, int(at(x, y))), hi = std::max(hi, int(at(x, y)));
  for (int j = 24; j <= 25; j++)
    for (int i = 24; i <= 25; i++) {
      EXPECT_GE(b[size_t(j) * 50 + i], lo);
      EXPECT_LE(b[size_t(j) * 50 + i], hi);
    }
}

TEST(DetectZoom, NearestNeighbourOfYuyvLuma) {
  std::vector<MByte> yuyv = RandomBytes(80 * 2 * 40, 42), dst(30 * 12);
  // The YUYV row pitch is 160 bytes for 80 pixels, and the step is 2560 (2.5 pixels in 1/1024).
  // Luma is read from byte 2x: column 1 reads (512 + 2560) >> 10 = 3, which is byte 6.
  ZoomFDYUV_YUV422(dst.data(), yuyv.data(), 160, 2560, 30, 30, 12);
  for (int j = 0; j < 12; j++)
    for (int i = 0; i < 30; i++)
      ASSERT_EQ(dst[j * 30 + i], yuyv[((512 + j * 2560) >> 10) * 160 + 2 * ((512 + i * 2560) >> 10)]);
}

}  // namespace
