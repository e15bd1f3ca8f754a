// The tuned twins of the outline search's image kernels (similarity sampling, integral images)
// against their portable kernels byte for byte and word for word, on tables of sizes (single
// pixels, odd widths, widths around the vectors' eight and four), positions on the source's edges,
// weights at and beyond their extremes and sums that wrap; and the kernels in use are the tuned
// ones where this build has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "gvs_image_kernels.h"
#include "gvs_outline.h"

namespace {

struct CharImage {
  std::vector<uint8_t> block;
  ImageChar *img = nullptr;
  CharImage(int w, int h) : block(static_cast<size_t>(gvs_image_char_bytes(w, h))) {
    img = makeImageChar_buff(block.data(), w, h);
  }
};

struct IntImage {
  std::vector<uint8_t> block;
  ImageInt *img = nullptr;
  IntImage(int w, int h, MDWord fill) : block(static_cast<size_t>(gvs_image_int_bytes(w, h))) {
    img = makeImageInt_buff(block.data(), w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img->rows[y][x] = fill + static_cast<MDWord>(x * 131 + y);
  }
};

enum Fill { kRandom, kWhite, kBlack, kChecker };

void FillImage(ImageChar *img, Fill fill, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x)
      img->rows[y][x] = fill == kRandom  ? static_cast<MByte>(rng())
                        : fill == kWhite ? 255
                        : fill == kBlack ? 0
                                         : ((x + y) & 1) * 255;
}

// ---- similarity sampling ------------------------------------------------------------------------

struct AffineCase {
  const char *what;
  int sw, sh, dw, dh;
  double scale, turn, cx, cy;  // the similarity; the translation in source pixels
  MLong fx, fy;
  Fill fill;
};

MInt64 Fixed(double v) { return static_cast<MInt64>(std::llround(v * 65536.0)); }

// The sampling's twins in this build and on this processor, with their names.
struct AffineTwin {
  const char *name;
  GvsAffineFn fn;
};
std::vector<AffineTwin> AffineTwins() {
  std::vector<AffineTwin> twins;
  if (gvs_affine_tuned() != nullptr) twins.push_back({"16-byte twin", gvs_affine_tuned()});
  if (gvs_affine_avx512() != nullptr) twins.push_back({"AVX-512 twin", gvs_affine_avx512()});
  return twins;
}

TEST(OutlineImageTwins, SimilaritySamplingMatchesThePortableKernel) {
  const std::vector<AffineTwin> twins = AffineTwins();
  if (twins.empty()) GTEST_SKIP() << "this build has no tuned sampling kernel";
  const AffineCase cases[] = {
      {"one-pixel source", 1, 1, 5, 3, 1.0, 0.0, 0.0, 0.0, 100, 200, kRandom},
      {"two-pixel source", 2, 2, 7, 7, 0.25, 0.0, 0.0, 0.0, 30000, 30000, kWhite},
      {"identity, fractions 0", 83, 61, 50, 47, 1.0, 0.0, 0.0, 0.0, 0, 0, kRandom},
      {"one destination pixel", 83, 61, 1, 1, 1.0, 0.0, 10.5, 11.25, 32768, 16384, kRandom},
      {"three columns", 83, 61, 3, 9, 0.8, 0.3, 5.0, 7.0, 1234, 54321, kRandom},
      {"five columns", 83, 61, 5, 9, 1.3, -0.4, 20.0, 2.0, 65535, 1, kRandom},
      {"odd width, shrink and turn", 83, 61, 67, 41, 1.7, 0.9, 40.0, -20.0, 40000, 20000, kRandom},
      {"enlarge, turned back", 83, 61, 64, 64, 0.4, -1.2, 30.0, 50.0, 12000, 50000, kRandom},
      {"negative fractions", 83, 61, 50, 47, 0.9, 0.2, -7.3, -4.6, -19661, -39321, kRandom},
      {"fractions at +-65536", 64, 64, 37, 29, 1.1, 0.1, 3.0, 3.0, 65536, -65536, kWhite},
      {"fractions at -65536 and 65536", 64, 64, 37, 29, 1.1, -0.1, 3.0, 3.0, -65536, 65536, kChecker},
      {"largest sums, white", 40, 40, 33, 33, 1.0, 0.0, 1.0, 1.0, 65536, 65536, kWhite},
      {"clamped below, checker", 40, 40, 33, 33, 0.7, 0.5, 8.0, -3.0, -65536, -65536, kChecker},
      {"black", 40, 40, 33, 33, 0.7, 0.5, 8.0, -3.0, 777, -777, kBlack},
      {"wholly outside", 40, 40, 21, 13, 1.0, 0.0, -500.0, 900.0, 1000, 1000, kRandom},
      {"weights beyond +-65536 (the portable kernel's own)", 40, 40, 21, 13, 1.0, 0.3, 2.0, 2.0, 70000, -131072,
       kRandom},
      {"the widest weights", 40, 40, 21, 13, 0.9, 0.3, 2.0, 2.0, INT_MAX, -131072, kChecker},
      {"the widest weights, other signs", 40, 40, 21, 13, 0.9, 0.3, 2.0, 2.0, INT_MIN, 131072, kRandom},
  };
  for (const AffineTwin &twin : twins)
    for (const AffineCase &c : cases) {
      CharImage src(c.sw, c.sh), want(c.dw, c.dh), got(c.dw, c.dh);
      FillImage(src.img, c.fill, static_cast<uint32_t>(c.sw * 31 + c.dw));
      std::memset(want.img->rows[0], 0x5A, static_cast<size_t>(c.dw) * c.dh);
      std::memset(got.img->rows[0], 0xA5, static_cast<size_t>(c.dw) * c.dh);
      const MInt64 A = Fixed(c.scale * std::cos(c.turn)), B = Fixed(c.scale * std::sin(c.turn));
      gvs_affine_c(src.img, want.img, A, B, Fixed(c.cx), Fixed(c.cy), c.fx, c.fy);
      twin.fn(src.img, got.img, A, B, Fixed(c.cx), Fixed(c.cy), c.fx, c.fy);
      for (int j = 0; j < c.dh; ++j)
        for (int i = 0; i < c.dw; ++i)
          ASSERT_EQ(want.img->rows[j][i], got.img->rows[j][i]) << twin.name << ", " << c.what << " at " << i << "," << j;
    }
}

// A source whose rows do not lie one pitch apart (each row its own block, the rows in reverse
// order), as a caller may hand one: the twins sample it as the portable kernel does.
TEST(OutlineImageTwins, SimilaritySamplingOfRowsAnywhere) {
  const std::vector<AffineTwin> twins = AffineTwins();
  if (twins.empty()) GTEST_SKIP() << "this build has no tuned sampling kernel";
  constexpr int kW = 37, kH = 23;
  std::vector<std::vector<MByte>> rowBlocks(kH, std::vector<MByte>(kW));
  std::vector<MByte *> rows(kH);
  std::mt19937 rng(9);
  for (int y = 0; y < kH; ++y) {
    for (MByte &v : rowBlocks[static_cast<size_t>(y)]) v = static_cast<MByte>(rng());
    rows[static_cast<size_t>(kH - 1 - y)] = rowBlocks[static_cast<size_t>(y)].data();
  }
  ImageChar src{kW, kH, rows.data()};
  for (const AffineTwin &twin : twins) {
    CharImage want(29, 19), got(29, 19);
    gvs_affine_c(&src, want.img, Fixed(1.1), Fixed(0.2), Fixed(2.5), Fixed(-1.5), 30000, -20000);
    twin.fn(&src, got.img, Fixed(1.1), Fixed(0.2), Fixed(2.5), Fixed(-1.5), 30000, -20000);
    for (int j = 0; j < 19; ++j)
      for (int i = 0; i < 29; ++i) ASSERT_EQ(want.img->rows[j][i], got.img->rows[j][i]) << twin.name << " at " << i << "," << j;
  }
}

// Rows that start and end exactly on the source's last column and row: (width - 1) * 65536 is
// outside, one less inside, whatever the lane a position falls in.
TEST(OutlineImageTwins, SimilaritySamplingOnTheSourcesEdges) {
  const std::vector<AffineTwin> twins = AffineTwins();
  if (twins.empty()) GTEST_SKIP() << "this build has no tuned sampling kernel";
  CharImage src(9, 7);
  FillImage(src.img, kRandom, 5);
  for (const AffineTwin &twin : twins)
    for (int start = -5; start <= 5; ++start)
      for (const MInt64 nudge : {-1, 0, 1}) {
        // Unit steps along x, 13 and 21 pixels a row (the sixteen-pixel twin's last vector part
        // full, part empty); a row's start walks across the last column and the last row.
        for (const int width : {13, 21}) {
          CharImage want(width, 6), got(width, 6);
          const MInt64 C = static_cast<MInt64>(8 + start - 12) * 65536 + nudge, D = static_cast<MInt64>(start) * 65536 + nudge;
          gvs_affine_c(src.img, want.img, 65536, 0, C, D, 40000, 25000);
          twin.fn(src.img, got.img, 65536, 0, C, D, 40000, 25000);
          for (int j = 0; j < 6; ++j)
            for (int i = 0; i < width; ++i)
              ASSERT_EQ(want.img->rows[j][i], got.img->rows[j][i])
                  << twin.name << ", " << start << " " << nudge << " at " << i << "," << j;
        }
      }
}

// ---- integral images ----------------------------------------------------------------------------

TEST(OutlineImageTwins, IntegralImagesMatchThePortableKernel) {
  const GvsIntegFn tuned = gvs_integ_tuned();
  if (tuned == nullptr) GTEST_SKIP() << "this build has no tuned integral kernel";
  struct Case {
    int w, h;
    Fill fill;
    bool squares;
  };
  // Widths around the eight pixels a step takes; white 300 x 300 wraps the squared sums (90,000 x
  // 65,025 > 2^32).
  const Case cases[] = {{0, 3, kRandom, true},   {1, 1, kRandom, true},   {7, 5, kRandom, true},
                        {8, 5, kWhite, true},    {9, 2, kRandom, true},   {15, 4, kChecker, true},
                        {16, 16, kRandom, true}, {17, 9, kRandom, false}, {200, 50, kRandom, true},
                        {201, 51, kWhite, true}, {37, 1, kBlack, true},   {300, 300, kWhite, true},
                        {301, 299, kRandom, false}};
  for (const Case &c : cases) {
    CharImage img(c.w, c.h);
    FillImage(img.img, c.fill, static_cast<uint32_t>(c.w + 1000 * c.h));
    // Every entry starts as a mark (the levels' blocks are not cleared): both kernels overwrite
    // them all, row 0 and column 0 with zeros; the squares' marks stay without squares.
    IntImage s0(c.w + 1, c.h + 1, 0xDEADBEEFu), q0(c.w + 1, c.h + 1, 0xFEEDF00Du);
    IntImage s1(c.w + 1, c.h + 1, 0xDEADBEEFu), q1(c.w + 1, c.h + 1, 0xFEEDF00Du);
    gvs_integ_c(img.img, s0.img, c.squares ? q0.img : nullptr);
    tuned(img.img, s1.img, c.squares ? q1.img : nullptr);
    for (int y = 0; y <= c.h; ++y)
      for (int x = 0; x <= c.w; ++x) {
        ASSERT_EQ(s0.img->rows[y][x], s1.img->rows[y][x]) << c.w << "x" << c.h << " sum at " << x << "," << y;
        ASSERT_EQ(q0.img->rows[y][x], q1.img->rows[y][x]) << c.w << "x" << c.h << " squares at " << x << "," << y;
        if (x == 0 || y == 0) {
          ASSERT_EQ(s0.img->rows[y][x], 0u) << c.w << "x" << c.h << " sum at " << x << "," << y;
          if (c.squares) {
            ASSERT_EQ(q0.img->rows[y][x], 0u) << c.w << "x" << c.h << " squares at " << x << "," << y;
          }
        }
      }
    // The portable kernel's sums on marked blocks are those on cleared ones.
    IntImage s2(c.w + 1, c.h + 1, 0u);
    for (int y = 0; y <= c.h; ++y)
      for (int x = 0; x <= c.w; ++x) s2.img->rows[y][x] = 0;
    gvs_integ_c(img.img, s2.img, nullptr);
    for (int y = 0; y <= c.h; ++y)
      for (int x = 0; x <= c.w; ++x)
        ASSERT_EQ(s0.img->rows[y][x], s2.img->rows[y][x]) << c.w << "x" << c.h << " sum at " << x << "," << y;
  }
}

// ---- normalisation factors -----------------------------------------------------------------------

TEST(OutlineImageTwins, PatchFactorsMatchThePortableKernel) {
  std::vector<std::pair<const char *, GvsFactorsFn>> twins;
  if (gvs_factors_tuned() != nullptr) twins.push_back({"16-byte twin", gvs_factors_tuned()});
  if (gvs_factors_avx512() != nullptr) twins.push_back({"AVX-512 twin", gvs_factors_avx512()});
  if (twins.empty()) GTEST_SKIP() << "this build has no tuned factor kernel";
  // Patches of the stages' sizes (and the mouth state's 24 x 16) over the integrals of random
  // pictures, flat ones (whose factors come of the rounding alone), a checker (the largest deviation), a flat grey
  // with single pixels one level off (small deviations, large factors), and integral tables of
  // arbitrary 32-bit entries (sums that wrap, negative variances); rows
  // of every length up to 41 corners from several starts, so that every count of leftover corners
  // is met.
  struct Patch {
    MLong w, h;
  };
  const Patch patches[] = {{8, 8}, {10, 10}, {12, 12}, {16, 16}, {24, 16}};
  enum { kSpeckled = kChecker + 1, kArbitrary };
  for (int fill = kRandom; fill <= kArbitrary; ++fill) {
    CharImage img(80, 60);
    FillImage(img.img, fill >= kSpeckled ? kBlack : static_cast<Fill>(fill), static_cast<uint32_t>(fill + 7));
    std::mt19937 rng(3);
    if (fill == kSpeckled)
      for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) img.img->rows[y][x] = static_cast<MByte>(200 + (rng() % 97 == 0));
    IntImage sum(81, 61, 0), sq(81, 61, 0);
    gvs_integ_c(img.img, sum.img, sq.img);
    if (fill == kArbitrary)
      for (int y = 0; y <= 60; ++y)
        for (int x = 0; x <= 80; ++x) {
          sum.img->rows[y][x] = rng() % 3 == 0 ? rng() : rng() % 5000;
          sq.img->rows[y][x] = rng() % 3 == 0 ? rng() : rng() % 50000;
        }
    std::vector<MLong> seen;
    for (const Patch &p : patches)
      for (MLong y : {0, 7, 60 - p.h})
        for (MLong x0 : {0, 3, 13})
          for (MLong n = 1; x0 + n - 1 + p.w <= 80 && n <= 41; ++n) {
            std::vector<MLong> want(static_cast<size_t>(n) + 1, -7);
            gvs_factors_c(sum.img, sq.img, x0, y, n, p.w, p.h, want.data());
            for (MLong i = 0; i < n; ++i) {
              ASSERT_EQ(want[static_cast<size_t>(i)], gvs_patch_factor(sum.img, sq.img, x0 + i, y, p.w, p.h));
            }
            for (const auto &[name, tuned] : twins) {
              std::vector<MLong> got(static_cast<size_t>(n) + 1, -7);
              tuned(sum.img, sq.img, x0, y, n, p.w, p.h, got.data());
              ASSERT_EQ(want, got) << name << ", fill " << fill << ", patch " << p.w << "x" << p.h << " at " << x0
                                   << "," << y << ", " << n << " corners";
              ASSERT_EQ(got[static_cast<size_t>(n)], -7) << name << " wrote past the row";
            }
            seen.insert(seen.end(), want.begin(), want.end() - 1);
          }
    // The arbitrary tables give factors of patches without deviation (0) and ordinary ones alike.
    if (fill == kArbitrary) {
      EXPECT_NE(std::count(seen.begin(), seen.end(), 0), 0);
      EXPECT_NE(std::count_if(seen.begin(), seen.end(), [](MLong k) { return k > 0; }), 0);
    }
  }
}

// ---- the face crop's zoom -------------------------------------------------------------------------

// A packed 4:2:2 source whose last byte is the last one a zoom reads, right before a page that
// cannot be read (a twin reading past it faults), its bytes random.
struct GuardedSource {
  uint8_t *map = nullptr;
  size_t mapped = 0;
  const MByte *src = nullptr;
  GuardedSource(size_t bytes, uint32_t seed) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (bytes + page - 1) / page * page;
    mapped = body + page;
    void *m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    map = static_cast<uint8_t *>(m);
    if (mprotect(map + body, page, PROT_NONE) != 0) return;
    uint8_t *s = map + body - bytes;
    std::mt19937 rng(seed);
    for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<uint8_t>(rng());
    src = s;
  }
  ~GuardedSource() {
    if (map != nullptr) munmap(map, mapped);
  }
};

// The twin against the portable zoom: steps that enlarge (to a quarter pixel), keep, and shrink the
// crop (to four pixels a column, the twin's widest), widths around its runs of 64 columns and its
// column table's 1024, one row and several, sources whose rows are wider than the zoom reads.
TEST(OutlineImageTwins, ZoomMatchesThePortableKernelUpToTheSourcesLastByte) {
  const GvsZoomFn twin = gvs_zoom_tuned();
  if (twin == nullptr) GTEST_SKIP() << "this build or processor has no tuned zoom";
  long compared = 0;
  for (const MLong step : {256, 300, 512, 1000, 1024, 1025, 1536, 2048, 2560, 3333, 4096})
    for (const MLong dw : {4, 9, 63, 64, 65, 67, 130, 400, 801, 1024})
      for (const MLong rows : {1, 3, 17})
        for (const MLong extra : {0, 37}) {
          const MLong cols = dw & ~3;
          const int64_t lastCol = (512 + static_cast<int64_t>(cols - 1) * step) >> 10;
          const int64_t lastRow = (512 + static_cast<int64_t>(rows - 1) * step) >> 10;
          const MLong pitch = static_cast<MLong>(2 * (lastCol + 1) + extra);
          // The last byte read: the luma byte of the last row's last column.
          const size_t bytes = static_cast<size_t>(lastRow * pitch + 2 * lastCol + 1);
          const GuardedSource g(bytes, static_cast<uint32_t>(step * 7 + dw + rows));
          ASSERT_NE(g.src, nullptr);
          std::vector<MByte> want(static_cast<size_t>(cols * rows + 64), 0xAB), got(want.size(), 0xAB);
          gvs_zoom_c(want.data(), 0, 0, pitch, step, 2 * dw, g.src, dw, rows);
          twin(got.data(), 0, 0, pitch, step, 2 * dw, g.src, dw, rows);
          ASSERT_EQ(want, got) << "step " << step << ", width " << dw << ", rows " << rows << ", pitch " << pitch;
          ++compared;
        }
  EXPECT_GT(compared, 600);
}

// A part of the zoom, portable and tuned: inside the part the full zoom's bytes, outside it the
// destination untouched; parts at the zoom's corners and edges, inside it, one pixel, one column,
// one row, empty, wider than a run of 64 columns and starting inside one, on steps that enlarge,
// keep and shrink the crop.
TEST(OutlineImageTwins, AZoomsPartHasTheWholeZoomsBytesAndLeavesTheRest) {
  const GvsZoomPartFn twin = gvs_zoom_part_tuned();
  struct Part {
    MLong x0, x1, y0, y1;
  };
  const Part parts[] = {{0, 400, 0, 300},  {0, 37, 0, 11},    {363, 400, 289, 300}, {101, 230, 40, 41},
                        {5, 6, 7, 8},      {250, 251, 0, 300}, {0, 400, 150, 151},   {64, 64, 10, 20},
                        {30, 40, 90, 90},  {63, 200, 33, 97},  {1, 399, 1, 299}};
  long compared = 0;
  for (const MLong step : {300, 1024, 1536, 2560, 4096}) {
    const MLong dw = 400, rows = 300;
    const int64_t lastCol = (512 + static_cast<int64_t>(dw - 1) * step) >> 10;
    const int64_t lastRow = (512 + static_cast<int64_t>(rows - 1) * step) >> 10;
    const MLong pitch = static_cast<MLong>(2 * (lastCol + 1) + 6);
    const GuardedSource g(static_cast<size_t>(lastRow * pitch + 2 * lastCol + 1), static_cast<uint32_t>(step));
    ASSERT_NE(g.src, nullptr);
    std::vector<MByte> whole(static_cast<size_t>(dw * rows));
    gvs_zoom_c(whole.data(), 0, 0, pitch, step, 2 * dw, g.src, dw, rows);
    for (const Part &p : parts)
      for (int k = 0; k < 2; ++k) {
        const GvsZoomPartFn f = k == 0 ? gvs_zoom_part_c : twin;
        if (f == nullptr) continue;
        std::vector<MByte> got(whole.size(), 0xC3);
        f(got.data(), dw, pitch, step, g.src, p.x0, p.x1, p.y0, p.y1);
        for (MLong y = 0; y < rows; ++y)
          for (MLong x = 0; x < dw; ++x) {
            const bool inside = x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1;
            const size_t i = static_cast<size_t>(y * dw + x);
            ASSERT_EQ(got[i], inside ? whole[i] : MByte{0xC3})
                << (k == 0 ? "portable" : "tuned") << ", step " << step << ", part " << p.x0 << ".." << p.x1
                << " x " << p.y0 << ".." << p.y1 << ", pixel " << x << "," << y;
          }
        ++compared;
      }
  }
  EXPECT_GE(compared, 55);
}

TEST(OutlineImageTwins, TheTunedKernelsAreTheOnesInUse) {
  if (gvs_affine_avx512() != nullptr) EXPECT_EQ(gvs_affine_avx512(), gvs_affine_kernel());
  else if (gvs_affine_tuned() != nullptr) EXPECT_EQ(gvs_affine_tuned(), gvs_affine_kernel());
  else EXPECT_EQ(&gvs_affine_c, gvs_affine_kernel());
  if (gvs_integ_tuned() != nullptr) EXPECT_EQ(gvs_integ_tuned(), gvs_integ_kernel());
  else EXPECT_EQ(&gvs_integ_c, gvs_integ_kernel());
  if (gvs_factors_avx512() != nullptr) EXPECT_EQ(gvs_factors_avx512(), gvs_factors_kernel());
  else if (gvs_factors_tuned() != nullptr) EXPECT_EQ(gvs_factors_tuned(), gvs_factors_kernel());
  else EXPECT_EQ(&gvs_factors_c, gvs_factors_kernel());
  if (gvs_zoom_tuned() != nullptr) EXPECT_EQ(gvs_zoom_tuned(), gvs_zoom_kernel());
  else EXPECT_EQ(&gvs_zoom_c, gvs_zoom_kernel());
  if (gvs_zoom_part_tuned() != nullptr) EXPECT_EQ(gvs_zoom_part_tuned(), gvs_zoom_part_kernel());
  else EXPECT_EQ(&gvs_zoom_part_c, gvs_zoom_part_kernel());
}

}  // namespace
