// Sobel, box and Gaussian filters, the corner measure and morphology of the feature base, each
// against a plain reference over replicated borders written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fb_imgproc.h"
#include "mpbase.h"

namespace {

// Maps an out-of-range coordinate to the nearest edge, which gives the replicated border that
// every reference below uses. For example, with w = 5, x = -2 becomes 0 and x = 6 becomes 4. It
// assumes lo <= hi.
int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// An image with its own pixels, of any depth and channel count.
struct Img {
  // Describes buf, in the field order tag, width, height, depth, channels, step, data. imageData
  // must be pointed at buf.data() again whenever buf is replaced.
  AfImage hdr;
  std::vector<MByte> buf;
  Img(int w, int h, MDWord depth, int cn = 1) {
    MLong step = af_image_step(w, cn, depth);
    // Allocates step * h bytes plus 8 zeroed bytes past the last row. The refusal test checks
    // every byte except those last 8.
    buf.assign(size_t(step) * h + 8, 0);
    hdr = {AF_IMAGE_TAG, w, h, depth, cn, step, buf.data()};
  }
  // Reads the row start as an array of T and indexes interleaved channels at x * nChannels + c.
  // The caller must pick a T that matches the depth.
  template <typename T>
  T &at(int x, int y, int c = 0) {
    return reinterpret_cast<T *>(buf.data() + size_t(y) * hdr.widthStep)[x * hdr.nChannels + c];
  }
  bool SamePixels(const Img &o) const {
    // Counts only the visible bytes of a row, leaving out any padding up to widthStep. The bytes
    // per sample are the depth with its top bit cleared, divided by 8. For example, 30 pixels of
    // 3-channel 8-bit data give 90 bytes.
    const size_t row = size_t(hdr.width) * hdr.nChannels * ((hdr.depth & 0x7FFFFFFF) / 8);
    for (int y = 0; y < hdr.height; y++)
      if (std::memcmp(buf.data() + size_t(y) * hdr.widthStep, o.buf.data() + size_t(y) * o.hdr.widthStep, row) != 0)
        return false;
    return true;
  }
  // Fills every byte, padding and the 8 slack bytes included, with the low byte of each generator
  // output. For that reason the float tests write their pixels themselves.
  void Randomise(unsigned seed) {
    std::mt19937 rng(seed);
    for (auto &b : buf) b = static_cast<MByte>(rng());
  }
};

// (1 + z)^(n - d - 1) (z - 1)^d: the derivative kernel of order d and size n.
std::vector<int> DerivKernel(int d, int n) {
  // Starts from the polynomial 1, and each mul multiplies it by (a0 + a1 z), with coefficients
  // stored lowest power first. For d = 1 and n = 3, (1 + z)(z - 1) gives {-1, 0, 1}; d = 0 gives
  // {1, 2, 1}. The result has n entries only when d < n.
  std::vector<int> p{1};
  auto mul = [&](int a0, int a1) {
    std::vector<int> q(p.size() + 1, 0);
    for (size_t i = 0; i < p.size(); i++) {
      q[i] += p[i] * a0;
      q[i + 1] += p[i] * a1;
    }
    p = q;
  };
  for (int i = 0; i < n - d - 1; i++) mul(1, 1);
  for (int i = 0; i < d; i++) mul(-1, 1);
  return p;
}

// Includes 1 x 1 and 2 x 3 images, so most kernels are wider than the image and the border
// replication is tested hard.
const std::pair<int, int> kSizes[] = {{1, 1}, {2, 3}, {17, 9}, {32, 20}, {41, 33}};

TEST(FeatureSobel, MatchesReferenceForEveryApertureAndOrder) {
  struct Case {
    int aperture, dx, dy;
  } cases[] = {{3, 1, 0}, {3, 0, 1}, {3, 1, 1}, {3, 2, 0}, {5, 1, 0}, {5, 0, 2}, {7, 1, 0},
               {7, 1, 2}, {1, 1, 0}, {1, 0, 1}, {1, 2, 0}, {-1, 1, 0}, {-1, 0, 1}};
  // The seed goes up once per case, so no two cases share an input image.
  unsigned seed = 1;
  for (auto [w, h] : kSizes)
    for (const Case &c : cases) {
      Img src(w, h, AF_DEPTH_8U);
      src.Randomise(seed++);
      FbFilterState *st = nullptr;
      ASSERT_EQ(iafSobelInitAlloc(nullptr, w, FB_WORK_32F, c.aperture, 0, c.dx, c.dy, &st), MOK);
      // Prefilled with 0x7777, so a pixel the filter never writes is unlikely to match the
      // reference.
      std::vector<MShort> out(size_t(w) * h, 0x7777);
      MSIZE size = {w, h};
      // The destination step is w * 2 bytes, which means rows of 16-bit results with no padding.
      ASSERT_EQ(iafSobel_8u16s_C1R(src.buf.data(), src.hdr.widthStep, reinterpret_cast<MByte *>(out.data()), w * 2,
                                   &size, st, FB_STAGE_WHOLE),
                MOK);
      EXPECT_EQ(size.cy, h);
      std::vector<int> kr, kc;
      // Picks the separable row and column kernels. Aperture -1 pairs {-1, 0, 1} with the
      // smoothing {3, 10, 3}. Aperture 1 takes the 3-tap derivative only along a differentiated
      // axis and no smoothing on the other. For example, dx = 1, dy = 0 gives kr = {-1, 0, 1} and
      // kc = {1}, so ay = 0. Other apertures use binomial kernels of the aperture size.
      if (c.aperture == -1) {
        kr = c.dx ? std::vector<int>{-1, 0, 1} : std::vector<int>{3, 10, 3};
        kc = c.dy ? std::vector<int>{-1, 0, 1} : std::vector<int>{3, 10, 3};
      } else if (c.aperture == 1) {
        kr = c.dx ? DerivKernel(c.dx, 3) : std::vector<int>{1};
        kc = c.dy ? DerivKernel(c.dy, 3) : std::vector<int>{1};
      } else {
        kr = DerivKernel(c.dx, c.aperture);
        kc = DerivKernel(c.dy, c.aperture);
      }
      const int ax = int(kr.size()) / 2, ay = int(kc.size()) / 2;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          // Applies kr[i] at x - ax + i, which is correlation and not flipped convolution. So {-1,
          // 0, 1} yields the right pixel minus the left one.
          long acc = 0;
          for (size_t j = 0; j < kc.size(); j++)
            for (size_t i = 0; i < kr.size(); i++)
              acc += long(kc[j]) * kr[i] *
                     src.at<MByte>(Clamp(x - ax + int(i), 0, w - 1), Clamp(y - ay + int(j), 0, h - 1));
          // The reference saturates to the 16-bit range, matching the output type.
          ASSERT_EQ(out[y * w + x], Clamp(int(acc), -32768, 32767))
              << "ap " << c.aperture << " d " << c.dx << c.dy << " at " << x << "," << y << " of " << w << "x" << h;
        }
      // Freeing must also null the caller's pointer, which the next line checks.
      JOLLYBASE_iafFilterFree(&st, nullptr);
      EXPECT_EQ(st, nullptr);
    }
}

TEST(FeatureSobel, StripesGiveTheWholeImageResult) {
  const int w = 37, h = 61;
  Img src(w, h, AF_DEPTH_8U);
  src.Randomise(99);
  for (int aperture : {3, 5, 7}) {
    FbFilterState *st = nullptr;
    ASSERT_EQ(iafSobelInitAlloc(nullptr, w, FB_WORK_32S, aperture, 0, 1, 1, &st), MOK);
    std::vector<MShort> whole(w * h), striped(w * h, 0x5555);
    MSIZE size = {w, h};
    // The whole-image pass is the reference that the striped passes must reproduce exactly.
    iafSobel_8u16s_C1R(src.buf.data(), src.hdr.widthStep, reinterpret_cast<MByte *>(whole.data()), w * 2, &size, st,
                       FB_STAGE_WHOLE);
    // Seeding with the aperture makes the stripe heights repeat from run to run.
    std::mt19937 rng(aperture);
    int done = 0, written = 0;
    bool first = true;
    // first forces at least one pass even when the first stripe is empty. A first stripe has at
    // most 3 rows, so it never reaches all 61 rows, and a later stripe always carries the last
    // stage.
    while (done < h || first) {
      int n = first ? int(rng() % 4) : 1 + int(rng() % 9);  // a first stripe may even be empty
      n = std::min(n, h - done);
      const bool last = !first && done + n == h;
      MSIZE s = {w, n};
      ASSERT_EQ(iafSobel_8u16s_C1R(src.buf.data() + done * src.hdr.widthStep, src.hdr.widthStep,
                                   reinterpret_cast<MByte *>(striped.data() + written * w), w * 2, &s, st,
                                   first ? FB_STAGE_FIRST : (last ? FB_STAGE_LAST : FB_STAGE_MIDDLE)),
                MOK);
      // s.cy is the number of rows the call actually wrote, which can differ from n. The filter
      // keeps back rows that still lack context below them and releases them on a later stripe, so
      // output is appended at row written.
      written += s.cy;
      done += n;
      first = false;
      if (last) break;
    }
    EXPECT_EQ(written, h);
    EXPECT_EQ(whole, striped);
    // Row counts of a first, a middle and a last stripe once the buffer runs full.
    const int k = aperture, a = aperture / 2;
    MSIZE s1 = {w, 20}, s2 = {w, 20}, s3 = {w, 21};
    iafSobel_8u16s_C1R(src.buf.data(), src.hdr.widthStep, reinterpret_cast<MByte *>(striped.data()), w * 2, &s1, st, 1);
    iafSobel_8u16s_C1R(src.buf.data(), src.hdr.widthStep, reinterpret_cast<MByte *>(striped.data()), w * 2, &s2, st, 4);
    iafSobel_8u16s_C1R(src.buf.data(), src.hdr.widthStep, reinterpret_cast<MByte *>(striped.data()), w * 2, &s3, st, 2);
    // For aperture 3 (k = 3, a = 1), the first stripe of 20 yields 19 rows, the middle one yields
    // 20, and the last of 21 yields 22. The total is 61, equal to the input. For aperture 7 the
    // counts are 17, 20 and 24.
    EXPECT_EQ(s1.cy, 20 + a + 1 - k);
    EXPECT_EQ(s2.cy, 20);
    EXPECT_EQ(s3.cy, 21 + k - 1 - a);
    JOLLYBASE_iafFilterFree(&st, nullptr);
  }
}

TEST(FeatureSobel, KernelsAndRefusedArguments) {
  MLong k[7];
  // The derivative of order 1 and size 7 equals DerivKernel(1, 7), (1 + z)^5 (z - 1). The order-0
  // kernel holds binomial coefficients.
  EXPECT_EQ(iafCalcKer(k, 1, 7, FB_WORK_32S, 0), FB_KER_ASYMM);
  EXPECT_EQ(std::vector<MLong>(k, k + 7), (std::vector<MLong>{-1, -4, -5, 0, 5, 4, 1}));
  EXPECT_EQ(iafCalcKer(k, 0, 7, FB_WORK_32S, 0), FB_KER_SYMM);
  EXPECT_EQ(std::vector<MLong>(k, k + 7), (std::vector<MLong>{1, 6, 15, 20, 15, 6, 1}));
  // With a last argument of 1, the 3-tap first derivative comes back sign-reversed as {1, 0, -1}.
  EXPECT_EQ(iafCalcKer(k, 1, 3, FB_WORK_32S, 1), FB_KER_M101);
  EXPECT_EQ(std::vector<MLong>(k, k + 3), (std::vector<MLong>{1, 0, -1}));
  // Order 3 with size 3 cannot be built, since it needs n - d - 1 >= 0, so the call returns -1.
  EXPECT_EQ(iafCalcKer(k, 3, 3, FB_WORK_32S, 0), -1);
  // Starts from a non-null value, so the check below proves that a refusal writes nullptr. Each
  // tuple is aperture, dx, dy.
  FbFilterState *st = reinterpret_cast<FbFilterState *>(1);
  for (auto args : {std::vector<int>{4, 1, 0}, {9, 1, 0}, {3, 3, 0}, {1, 1, 1}, {-1, 1, 1}, {3, -1, 0}}) {
    EXPECT_EQ(iafSobelInitAlloc(nullptr, 10, FB_WORK_32F, args[0], 0, args[1], args[2], &st), MERR_INVALID_PARAM);
    EXPECT_EQ(st, nullptr);
  }
  // A vertical edge under aperture 7 saturates.
  Img src(16, 4, AF_DEPTH_8U);
  // The right half (x >= 8) is 255. At x = 7 the row kernel's weights 5, 4 and 1 fall on bright
  // columns, giving 10 * 255 per row. The column smoothing then multiplies by 64, which makes
  // 163200 and clamps to 32767.
  for (int y = 0; y < 4; y++)
    for (int x = 8; x < 16; x++) src.at<MByte>(x, y) = 255;
  ASSERT_EQ(iafSobelInitAlloc(nullptr, 16, FB_WORK_32F, 7, 0, 1, 0, &st), MOK);
  std::vector<MShort> out(16 * 4);
  MSIZE size = {16, 4};
  iafSobel_8u16s_C1R(src.buf.data(), src.hdr.widthStep, reinterpret_cast<MByte *>(out.data()), 32, &size, st, 0);
  EXPECT_EQ(out[1 * 16 + 7], 32767);
  JOLLYBASE_iafFilterFree(&st, nullptr);
}

TEST(FeatureSmooth, BoxMeanOfBytesMatchesReference) {
  unsigned seed = 5;
  for (int cn = 1; cn <= 4; cn++)
    for (auto [w, h] : kSizes)
      for (auto [kw, kh] : {std::pair{3, 3}, {5, 5}, {9, 9}, {4, 2}, {1, 3}}) {
        Img src(w, h, AF_DEPTH_8U, cn), dst(w, h, AF_DEPTH_8U, cn);
        src.Randomise(seed++);
        ASSERT_EQ(JOLLYBASE_afSmooth(nullptr, &src.hdr, &dst.hdr, FB_SMOOTH_BLUR, kw, kh), MOK);
        // For a one-row image the reference shrinks the window height to 1, so the divisor is just
        // kw.
        const int wh = h == 1 ? 1 : kh;
        const int d = kw * wh;
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++)
            for (int c = 0; c < cn; c++) {
              int s = 0;
              for (int j = 0; j < wh; j++)
                for (int i = 0; i < kw; i++)
                  s += src.at<MByte>(Clamp(x - kw / 2 + i, 0, w - 1), Clamp(y - wh / 2 + j, 0, h - 1), c);
              // Rounds half up with (s + d / 2) / d. For d = 25, s = 312 gives 12 and s = 313
              // gives 13.
              ASSERT_EQ(dst.at<MByte>(x, y, c), (s + d / 2) / d) << cn << " " << kw << "x" << kh << " " << x << "," << y;
            }
      }
}

TEST(FeatureSmooth, InPlaceAndRoundingHalfUp) {
  Img img(30, 20, AF_DEPTH_8U, 3), copy(30, 20, AF_DEPTH_8U, 3), ref(30, 20, AF_DEPTH_8U, 3);
  img.Randomise(3);
  copy.buf = img.buf;
  // The header copied from img still points at img's pixels, so it is pointed back at this image's
  // own buffer.
  copy.hdr.imageData = copy.buf.data();
  ASSERT_EQ(JOLLYBASE_afSmooth(nullptr, &copy.hdr, &ref.hdr, FB_SMOOTH_BLUR, 9, 9), MOK);
  // Filtering in place must give exactly the result of filtering from a separate copy.
  ASSERT_EQ(JOLLYBASE_afSmooth(nullptr, &img.hdr, &img.hdr, FB_SMOOTH_BLUR, 9, 9), MOK);
  EXPECT_TRUE(img.SamePixels(ref));
  // A 5 x 5 window summing to 12 x 25 + 12 gives 12; + 13 gives 13.
  for (int extra : {12, 13}) {
    Img a(5, 5, AF_DEPTH_8U), b(5, 5, AF_DEPTH_8U);
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 5; x++) a.at<MByte>(x, y) = 12;
    // The 24 other pixels add 288, so the window sums to 300 + extra. The mean is 12.48 for extra
    // = 12 and 12.52 for extra = 13.
    a.at<MByte>(2, 2) = MByte(12 + extra);
    JOLLYBASE_afSmooth(nullptr, &a.hdr, &b.hdr, FB_SMOOTH_BLUR, 5, 5);
    EXPECT_EQ(b.at<MByte>(2, 2), extra == 12 ? 12 : 13);
  }
}

TEST(FeatureSmooth, FloatBoxAndGaussianMatchReference) {
  unsigned seed = 11;
  for (int cn : {1, 3})
    for (auto [w, h] : kSizes)
      for (int type : {FB_SMOOTH_BLUR_NO_SCALE, FB_SMOOTH_BLUR, FB_SMOOTH_GAUSSIAN})
        for (int k : {3, 5, 7, 9, 11}) {
          Img src(w, h, AF_DEPTH_32F, cn), dst(w, h, AF_DEPTH_32F, cn);
          std::mt19937 rng(seed++);
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
              for (int c = 0; c < cn; c++) src.at<float>(x, y, c) = float(rng() % 10000) / 37.0f;
          ASSERT_EQ(JOLLYBASE_afSmooth(nullptr, &src.hdr, &dst.hdr, type, k, k), MOK);
          // As with bytes, a one-row image is filtered with window height 1.
          const int kh = h == 1 ? 1 : k;
          // Reference kernels: the small fixed ones, or the sampled Gaussian with its end correction.
          auto gauss = [](int n) {
            // Fixed kernels are used up to size 7. Larger sizes are sampled with sigma = (n / 2 -
            // 1) * 0.3 + 0.8, giving 1.7 for n = 9 and 2.0 for n = 11. Each sample is rounded
            // through float.
            std::vector<double> g(n);
            if (n == 1) return std::vector<double>{1};
            if (n == 3) return std::vector<double>{0.25, 0.5, 0.25};
            if (n == 5) return std::vector<double>{1 / 16., 1 / 4., 3 / 8., 1 / 4., 1 / 16.};
            if (n == 7) return std::vector<double>{1 / 32., 7 / 64., 7 / 32., 9 / 32., 7 / 32., 7 / 64., 1 / 32.};
            double sigma = (n / 2 - 1) * 0.3 + 0.8, sum = 0;
            for (int i = 0; i < n; i++) {
              g[i] = float(0.3989422804014327 / sigma * std::exp(-0.5 * (i - n / 2) * (i - n / 2) / (sigma * sigma)));
              sum += g[i];
            }
            // Half of the shortfall from 1 goes to each end tap, so the weights sum exactly to 1.
            g[0] += (1 - sum) / 2;
            g[n - 1] += (1 - sum) / 2;
            return g;
          };
          std::vector<double> gx = gauss(k), gy = gauss(kh);
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
              for (int c = 0; c < cn; c++) {
                double s = 0;
                for (int j = 0; j < kh; j++)
                  for (int i = 0; i < k; i++) {
                    // Unscaled box sums with weight 1 and is not divided. Box divides by k * kh.
                    // Gaussian weights by the separable product gx[i] * gy[j].
                    double wgt = type == FB_SMOOTH_GAUSSIAN ? gx[i] * gy[j] : 1.0;
                    s += wgt * src.at<float>(Clamp(x - k / 2 + i, 0, w - 1), Clamp(y - kh / 2 + j, 0, h - 1), c);
                  }
                if (type == FB_SMOOTH_BLUR) s /= k * kh;
                // The tolerance is relative, 1e-4 of the magnitude, with a floor of 1e-4 for small
                // sums.
                ASSERT_NEAR(dst.at<float>(x, y, c), s, 1e-4 * std::max(1.0, std::fabs(s)))
                    << type << " k " << k << " at " << x << "," << y;
              }
        }
}

TEST(FeatureSmooth, GaussianOfAConstantIsTheConstant) {
  Img src(13, 7, AF_DEPTH_32F), dst(13, 7, AF_DEPTH_32F);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 13; x++) src.at<float>(x, y) = 42.5f;
  // Because the kernel weights sum to one, each output should come back as 42.5.
  ASSERT_EQ(JOLLYBASE_afSmooth(nullptr, &src.hdr, &dst.hdr, FB_SMOOTH_GAUSSIAN, 3, 3), MOK);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 13; x++) EXPECT_FLOAT_EQ(dst.at<float>(x, y), 42.5f);
}

TEST(FeatureSmooth, UnsupportedCombinationsSaySoAndLeaveTheDestination) {
  Img src(10, 10, AF_DEPTH_8U), dst(10, 10, AF_DEPTH_8U);
  std::memset(dst.buf.data(), 0x33, dst.buf.size());
  // None of these modes is accepted for 8-bit data, and 9 is not a known mode.
  for (int type : {FB_SMOOTH_BLUR_NO_SCALE, FB_SMOOTH_GAUSSIAN, FB_SMOOTH_MEDIAN, FB_SMOOTH_BILATERAL, 9})
    EXPECT_EQ(JOLLYBASE_afSmooth(nullptr, &src.hdr, &dst.hdr, type, 3, 3), MERR_UNSUPPORTED) << type;
  // Every image byte must still hold 0x33. Only the 8 slack bytes are skipped.
  for (size_t i = 0; i < dst.buf.size() - 8; i++) ASSERT_EQ(dst.buf[i], 0x33);
  Img other(10, 9, AF_DEPTH_8U);
  // The destination is one row shorter than the source, so the sizes differ.
  EXPECT_EQ(JOLLYBASE_afSmooth(nullptr, &src.hdr, &other.hdr, FB_SMOOTH_BLUR, 3, 3), MERR_INVALID_PARAM);
  EXPECT_EQ(JOLLYBASE_afSmooth(nullptr, &src.hdr, &dst.hdr, FB_SMOOTH_BLUR, 0, 3), MERR_INVALID_PARAM);
  Img f(10, 10, AF_DEPTH_32F), g(10, 10, AF_DEPTH_32F);
  // An even Gaussian size is refused even on float data, where the Gaussian itself is supported.
  EXPECT_EQ(JOLLYBASE_afSmooth(nullptr, &f.hdr, &g.hdr, FB_SMOOTH_GAUSSIAN, 4, 4), MERR_INVALID_PARAM);
  // Out of memory is reported, not hidden.
  std::vector<MByte> tiny(256);
  // Expects a 256-byte pool to be too small for the call's working memory, and the failure must
  // surface as MERR_NO_MEMORY.
  MHandle pool = MMemMgrCreate(tiny.data(), 256);
  EXPECT_EQ(JOLLYBASE_afSmooth(pool, &src.hdr, &dst.hdr, FB_SMOOTH_BLUR, 3, 3), MERR_NO_MEMORY);
}

TEST(FeatureCorner, MinEigenValueMatchesReference) {
  unsigned seed = 21;
  for (auto [w, h] : {std::pair{1, 1}, {5, 2}, {24, 17}, {40, 45}})
    for (auto [block, ap] : {std::pair{3, 3}, {5, 3}, {3, 5}}) {
      Img src(w, h, AF_DEPTH_8U), dst(w, h, AF_DEPTH_32F);
      src.Randomise(seed++);
      ASSERT_EQ(JOLLYBASE_afCornerMinEigenVal(nullptr, &src.hdr, &dst.hdr, block, ap), MOK);
      // gx differentiates along x (kd[i]) and smooths along y (ks[j]); gy swaps the two roles.
      // Both use the replicated border.
      std::vector<int> kd = DerivKernel(1, ap), ks = DerivKernel(0, ap);
      std::vector<double> gx(w * h), gy(w * h);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          double sx = 0, sy = 0;
          for (int j = 0; j < ap; j++)
            for (int i = 0; i < ap; i++) {
              int v = src.at<MByte>(Clamp(x - ap / 2 + i, 0, w - 1), Clamp(y - ap / 2 + j, 0, h - 1));
              sx += ks[j] * kd[i] * v;
              sy += kd[j] * ks[i] * v;
            }
          gx[y * w + x] = sx;
          gy[y * w + x] = sy;
        }
      // k = 2^(ap - 1) is the sum of the binomial smoothing kernel: 4 for aperture 3 and 16 for
      // aperture 5. With block 3 and aperture 3, scale is 1 / 36720.
      const double k = 1 << (ap - 1);
      const double scale = 1.0 / (block * block * 255.0 * k * k);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          double a = 0, b = 0, c = 0;
          for (int j = 0; j < block; j++)
            for (int i = 0; i < block; i++) {
              int p = Clamp(y - block / 2 + j, 0, h - 1) * w + Clamp(x - block / 2 + i, 0, w - 1);
              a += gx[p] * gx[p];
              b += gx[p] * gy[p];
              c += gy[p] * gy[p];
            }
          // Computes the smaller eigenvalue of the symmetric matrix [[a, b], [b, c]], namely (a +
          // c) / 2 minus the square root of ((a - c) / 2)^2 + b^2. The sums are taken over the
          // block under the replicated border.
          double r = ((a / 2 + c / 2) - std::sqrt((a / 2 - c / 2) * (a / 2 - c / 2) + b * b)) * scale;
          // The tolerance grows with the scaled trace, because the subtraction loses precision
          // when both eigenvalues are large.
          double tol = 2e-3 * std::max(1.0, std::fabs((a + c) * scale));
          ASSERT_NEAR(dst.at<float>(x, y), r, tol) << w << "x" << h << " b" << block << " a" << ap << " " << x << "," << y;
        }
    }
}

TEST(FeatureCorner, FlatIsZeroAndACornerPeaksAtItsCorner) {
  Img flat(20, 20, AF_DEPTH_8U), out(20, 20, AF_DEPTH_32F);
  std::memset(flat.buf.data(), 90, flat.buf.size());
  ASSERT_EQ(JOLLYBASE_afCornerMinEigenVal(nullptr, &flat.hdr, &out.hdr, 3, 3), MOK);
  // A constant image has zero gradients, so the result must be exactly 0.
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) ASSERT_EQ(out.at<float>(x, y), 0.0f);
  Img corner(30, 30, AF_DEPTH_8U);
  // A bright quadrant whose corner is at (15, 15). The strongest response must lie within one
  // pixel of it.
  for (int y = 15; y < 30; y++)
    for (int x = 15; x < 30; x++) corner.at<MByte>(x, y) = 200;
  Img cm(30, 30, AF_DEPTH_32F);
  ASSERT_EQ(JOLLYBASE_afCornerMinEigenVal(nullptr, &corner.hdr, &cm.hdr, 3, 3), MOK);
  int bx = 0, by = 0;
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 30; x++)
      if (cm.at<float>(x, y) > cm.at<float>(bx, by)) bx = x, by = y;
  EXPECT_NEAR(bx, 15, 1);
  EXPECT_NEAR(by, 15, 1);
  Img wrong(30, 30, AF_DEPTH_32F);
  // A float source is refused as unsupported, and an even aperture as an invalid parameter.
  EXPECT_EQ(JOLLYBASE_afCornerMinEigenVal(nullptr, &wrong.hdr, &cm.hdr, 3, 3), MERR_UNSUPPORTED);
  EXPECT_EQ(JOLLYBASE_afCornerMinEigenVal(nullptr, &corner.hdr, &cm.hdr, 3, 4), MERR_INVALID_PARAM);
}

TEST(FeatureMorph, ElementsAndRefusals) {
  FbStructElem *e = JOLLYBASE_afCreateStructuringElementEx(nullptr, 4, 4, 2, 2, FB_SHAPE_ELLIPSE, nullptr);
  ASSERT_NE(e, nullptr);
  // Members are -1 and non-members 0. Rows 0 and 3 keep only column 2, while rows 1 and 2 are
  // full.
  const MLong expect[16] = {0, 0, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, -1, 0};
  EXPECT_EQ(std::vector<MLong>(e->values, e->values + 16), std::vector<MLong>(expect, expect + 16));
  // An ellipse element is reported with the custom shape once its mask is built.
  EXPECT_EQ(e->shape, FB_SHAPE_CUSTOM);
  JOLLYBASE_afReleaseStructuringElement(&e, nullptr);
  EXPECT_EQ(e, nullptr);
  e = JOLLYBASE_afCreateStructuringElementEx(nullptr, 3, 3, 1, 1, FB_SHAPE_CROSS, nullptr);
  // A 3 x 3 cross has the anchor row and column as members: 3 + 3 - 1 = 5.
  EXPECT_EQ(std::count(e->values, e->values + 9, -1), 5);
  JOLLYBASE_afReleaseStructuringElement(&e, nullptr);
  // The anchor column 3 falls outside 3 columns. The next two calls are refused for zero columns
  // and the unknown shape 7, and the last for a 9 x 9 element in a 128-byte pool.
  EXPECT_EQ(JOLLYBASE_afCreateStructuringElementEx(nullptr, 3, 3, 3, 0, FB_SHAPE_RECT, nullptr), nullptr);
  EXPECT_EQ(JOLLYBASE_afCreateStructuringElementEx(nullptr, 0, 3, 0, 0, FB_SHAPE_RECT, nullptr), nullptr);
  EXPECT_EQ(JOLLYBASE_afCreateStructuringElementEx(nullptr, 3, 3, 0, 0, 7, nullptr), nullptr);
  std::vector<MByte> tiny(128);
  EXPECT_EQ(JOLLYBASE_afCreateStructuringElementEx(MMemMgrCreate(tiny.data(), 128), 9, 9, 0, 0, FB_SHAPE_RECT, nullptr),
            nullptr);
}

TEST(FeatureMorph, ErodeAndDilateMatchReference) {
  struct Case {
    int cols, rows, ax, ay, shape, iterations;
  } cases[] = {{1, 3, 0, 1, FB_SHAPE_RECT, 1}, {3, 3, 1, 1, FB_SHAPE_RECT, 1}, {5, 2, 4, 0, FB_SHAPE_RECT, 2},
               {3, 3, 1, 1, FB_SHAPE_CROSS, 1}, {5, 3, 1, 2, FB_SHAPE_CROSS, 2}, {3, 3, 1, 1, FB_SHAPE_CUSTOM, 1},
               {4, 4, 2, 2, FB_SHAPE_ELLIPSE, 1}};
  unsigned seed = 31;
  for (auto [w, h] : kSizes)
    for (const Case &c : cases)
      for (int op = 0; op < 2; op++) {
        Img src(w, h, AF_DEPTH_8U), dst(w, h, AF_DEPTH_8U);
        src.Randomise(seed++);
        // The mask is passed on every case, and no case's reference reads it.
        MLong custom[9] = {0, 1, 0, 0, 0, 0, 0, 0, 0};  // non-members still take part (whole rectangle)
        FbStructElem *e = JOLLYBASE_afCreateStructuringElementEx(nullptr, c.cols, c.rows, c.ax, c.ay, c.shape, custom);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(op == 0 ? JOLLYBASE_afErode(nullptr, &src.hdr, &dst.hdr, e, c.iterations)
                          : afDilate(nullptr, &src.hdr, &dst.hdr, e, c.iterations),
                  MOK);
        std::vector<int> cur(w * h), next(w * h);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) cur[y * w + x] = src.at<MByte>(x, y);
        for (int it = 0; it < c.iterations; it++) {
          for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
              // The reference limits only the cross to its anchor row and column. Rectangle,
              // custom and ellipse all take every cell of the cols x rows rectangle. Erosion
              // starts from 255 and takes the minimum; dilation starts from 0 and takes the
              // maximum.
              int m = op == 0 ? 255 : 0;
              for (int j = 0; j < c.rows; j++)
                for (int i = 0; i < c.cols; i++) {
                  if (c.shape == FB_SHAPE_CROSS && j != c.ay && i != c.ax) continue;
                  // The window runs from x - ax to x - ax + cols - 1, so the anchor can sit
                  // anywhere, even on the last column (ax = 4 of 5).
                  int v = cur[Clamp(y - c.ay + j, 0, h - 1) * w + Clamp(x - c.ax + i, 0, w - 1)];
                  m = op == 0 ? std::min(m, v) : std::max(m, v);
                }
              next[y * w + x] = m;
            }
          // Each iteration filters the previous iteration's result, all with the same replicated
          // border.
          cur = next;
        }
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++)
            ASSERT_EQ(dst.at<MByte>(x, y), cur[y * w + x]) << "shape " << c.shape << " op " << op << " " << x << "," << y;
        JOLLYBASE_afReleaseStructuringElement(&e, nullptr);
      }
}

TEST(FeatureMorph, DefaultElementInPlaceAndNothingToDo) {
  Img img(12, 9, AF_DEPTH_8U), ref(12, 9, AF_DEPTH_8U);
  img.Randomise(8);
  FbStructElem *e = JOLLYBASE_afCreateStructuringElementEx(nullptr, 3, 3, 1, 1, FB_SHAPE_RECT, nullptr);
  ASSERT_EQ(JOLLYBASE_afErode(nullptr, &img.hdr, &ref.hdr, e, 1), MOK);
  // With no element, in-place erosion must match the explicit 3 x 3 rectangle anchored at its
  // centre.
  ASSERT_EQ(JOLLYBASE_afErode(nullptr, &img.hdr, &img.hdr, nullptr, 1), MOK);
  EXPECT_TRUE(img.SamePixels(ref));
  std::vector<MByte> before = ref.buf;
  // Zero iterations is refused, and the destination must not change.
  EXPECT_EQ(JOLLYBASE_afErode(nullptr, &img.hdr, &ref.hdr, e, 0), MERR_INVALID_PARAM);
  EXPECT_EQ(ref.buf, before);
  Img f(12, 9, AF_DEPTH_32F);
  // Float images are refused for dilation even in place.
  EXPECT_EQ(afDilate(nullptr, &f.hdr, &f.hdr, e, 1), MERR_UNSUPPORTED);
  JOLLYBASE_afReleaseStructuringElement(&e, nullptr);
}

}  // namespace
