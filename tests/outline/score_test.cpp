// The point classifiers scored over windows of patch corners (the portable row kernel and its
// tuned twin) against RunLutListRT corner by corner, with every classifier of the compiled-in
// model on level images cut from the sample photographs; the open-mouth window scan against a loop
// written from its rules; and the toolkit's image kernels against their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gvs_model.h"
#include "gvs_score.h"
#include "gvs_stage.h"
#include "mpbase.h"
#include "outline/outline_pool.h"
#include "photo_decode.h"

namespace {


// A photo's grey values.
struct Grey {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  int at(int x, int y) const { return px[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; }
};

Grey LoadGrey(const char *name) {
  Grey g;
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/" + name, &img, &err)) return g;
  g.w = img.width;
  g.h = img.height;
  g.px.resize(static_cast<size_t>(g.w) * g.h);
  for (size_t i = 0; i < g.px.size(); ++i)
    g.px[i] = static_cast<uint8_t>((77 * img.px[4 * i] + 150 * img.px[4 * i + 1] + 29 * img.px[4 * i + 2]) >> 8);
  return g;
}

const char *const kPhotos[] = {"grace_hopper.jpg", "astronaut.png", "mona_lisa.jpg"};

// Fills a level image with the photo's middle, shrunk by nearest neighbour to the level's side,
// and builds its integrals.
void FillLevel(const Grey &g, const GvsLevel &lev) {
  const int side = lev.img->width, span = std::min(g.w, g.h) * 2 / 3;
  const int x0 = (g.w - span) / 2, y0 = (g.h - span) / 3;
  for (int y = 0; y < lev.img->height; ++y)
    for (int x = 0; x < side; ++x) lev.img->rows[y][x] = static_cast<MByte>(g.at(x0 + x * span / side, y0 + y * span / side));
  IntegImage(lev.img, lev.sum, lev.sq);
}

// The tuned row kernels this build and processor have.
std::vector<GvsScoreRowFn> Twins() {
  std::vector<GvsScoreRowFn> t;
  for (const GvsScoreRowFn f :
       {gvs_score_row_avx2(), gvs_score_row_avx2_unmasked(), gvs_score_row_avx512(), gvs_score_row_neon()})
    if (f != nullptr) t.push_back(f);
  return t;
}

// The window kernels: the portable one and the twin this build and processor have.
std::vector<GvsScoreWindowFn> WindowKernels() {
  std::vector<GvsScoreWindowFn> t{gvs_score_window_c};
  if (const GvsScoreWindowFn f = gvs_score_window_avx512()) t.push_back(f);
  return t;
}

// Scores of list over a window by each row kernel (the tuned ones where this machine has them) and by
// RunLutListRT corner by corner: all equal.
void ExpectWindowMatches(const LutListRT *list, const GvsLevel &lev, MLong xlo, MLong xhi, MLong ylo, MLong yhi,
                         MLong w, MLong h, const std::string &what) {
  const MLong nx = xhi - xlo + 1, ny = yhi - ylo + 1;
  std::vector<MLong> port(static_cast<size_t>(nx * ny), -1);
  gvs_score_window(gvs_score_row_c, list, lev.sum, lev.sq, xlo, xhi, ylo, yhi, w, h, port.data());
  std::vector<std::vector<MLong>> tuned;
  for (const GvsScoreRowFn twin : Twins()) {
    tuned.emplace_back(port.size(), -2);
    gvs_score_window(twin, list, lev.sum, lev.sq, xlo, xhi, ylo, yhi, w, h, tuned.back().data());
  }
  // The window split between the row kernel (each row's first corners) and the list kernel (the
  // corners past them from every row), every pairing of the portable kernels and the twins.
  std::vector<GvsScoreRowFn> rows = Twins();
  rows.insert(rows.begin(), gvs_score_row_c);
  std::vector<GvsScoreListFn> lists{gvs_score_list_c};
  for (const GvsScoreListFn f : {gvs_score_list_avx2(), gvs_score_list_avx2_loaded(), gvs_score_list_avx512(), gvs_score_list_neon()})
    if (f != nullptr) lists.push_back(f);
  GvsWeakPoints weaks[GVS_SCORE_MAX_WEAKS];
  const MLong count = gvs_compile_for(list, lev.sum, weaks);
  std::vector<std::vector<MLong>> split;
  if (count >= 0 && nx * ny <= GVS_SCORE_WINDOW_MAX)
    for (const GvsScoreRowFn row : rows)
      for (const GvsScoreListFn listed : lists) {
        split.emplace_back(port.size(), -3);
        ASSERT_TRUE(gvs_score_window_split(row, listed, weaks, count, lev.sum, lev.sq, xlo, xhi, ylo, yhi, w, h,
                                           split.back().data()))
            << what;
      }
  // Rows split where the scans split them (the row kernel's span for the window's width) and at
  // one vector of the eight-lane twin, by the kernels in use.
  if (count >= 0 && nx * ny <= GVS_SCORE_WINDOW_MAX)
    for (const MLong span : {nx > GVS_SCORE_ROW_SPAN ? GVS_SCORE_ROW_SPAN : gvs_score_row_span(nx), std::min<MLong>(nx, 8)}) {
      split.emplace_back(port.size(), -5);
      ASSERT_TRUE(gvs_score_window_split_at(gvs_score_row_kernel(), gvs_score_list_kernel(), weaks, count, lev.sum,
                                            lev.sq, xlo, xhi, ylo, yhi, w, h, span, split.back().data()))
          << what << " split at " << span;
    }
  // The whole window in one call of the window kernels (the portable one and the twin).
  std::vector<std::vector<MLong>> whole;
  if (count >= 0 && nx * ny <= GVS_SCORE_WINDOW_MAX)
    for (const GvsScoreWindowFn win : WindowKernels()) {
      whole.emplace_back(port.size(), -4);
      ASSERT_TRUE(gvs_score_window_whole(win, weaks, count, lev.sum, lev.sq, xlo, xhi, ylo, yhi, w, h,
                                         whole.back().data()))
          << what;
    }
  for (MLong y = ylo; y <= yhi; ++y)
    for (MLong x = xlo; x <= xhi; ++x) {
      const size_t i = static_cast<size_t>((y - ylo) * nx + (x - xlo));
      const MLong want = RunLutListRT(list, lev.sum, lev.sq, x, y, w, h);
      for (size_t t = 0; t < whole.size(); ++t)
        ASSERT_EQ(want, whole[t][i]) << what << " whole window, kernel " << t << " at " << x << "," << y;
      ASSERT_EQ(want, port[i]) << what << " portable at " << x << "," << y;
      for (size_t t = 0; t < tuned.size(); ++t) ASSERT_EQ(want, tuned[t][i]) << what << " twin " << t << " at " << x << "," << y;
      for (size_t t = 0; t < split.size(); ++t)
        ASSERT_EQ(want, split[t][i]) << what << " split " << t << " (row kernel " << t / lists.size()
                                     << ", list kernel " << t % lists.size() << " below " << rows.size() * lists.size()
                                     << ", then the spans) at " << x << "," << y;
    }
}

// Windows per classifier: one in the level's middle, one reaching its right and bottom edges, and
// rows past the row kernel's widest vector (the searches' 17- and 19-wide windows; one and a
// half vectors; two and one corner) from the level's left edge.
void ExpectWindowsMatch(const LutListRT *list, const GvsLevel &lev, MLong w, MLong h, const std::string &what) {
  const MLong side = lev.sum->width, lastX = side - w - 1, lastY = lev.sum->height - h - 1;
  const MLong mx = lastX / 2, my = lastY / 2;
  ExpectWindowMatches(list, lev, std::max<MLong>(0, mx - 6), std::min(lastX, mx + 6), std::max<MLong>(0, my - 4),
                      std::min(lastY, my + 4), w, h, what);
  ExpectWindowMatches(list, lev, std::max<MLong>(0, lastX - 10), lastX, std::max<MLong>(0, lastY - 2), lastY, w, h,
                      what + " at the edge");
  for (const MLong wide : {17, 19, 24, 33}) {
    const MLong xhi = std::min(lastX, wide - 1), ylo = std::max<MLong>(0, my - 2), yhi = std::min(lastY, my + 2);
    ExpectWindowMatches(list, lev, 0, xhi, ylo, yhi, w, h, what + " " + std::to_string(xhi + 1) + " wide");
  }
}

using Create = MPVoid (*)(MHandle, const MByte *);
using Release = void (*)(MPVoid *, MHandle);

TEST(OutlineScore, EveryModelClassifierScoresAsCornerByCorner) {
  struct Stage {
    Create create;
    Release release;
    MLong patch;
    const char *name;
  };
  const Stage stages[] = {{gvs_create_global, gvs_release_global, 8, "global"},
                          {gvs_create_eye, gvs_release_eye, 10, "eye"},
                          {gvs_create_lefteye, gvs_release_lefteye, 10, "left eye"},
                          {gvs_create_righteye, gvs_release_righteye, 10, "right eye"}};
  Pool pool;
  for (const char *photo : kPhotos) {
    const Grey g = LoadGrey(photo);
    ASSERT_GT(g.w, 0) << photo;
    for (const Stage &s : stages) {
      MPVoid h = s.create(pool.h, g_faceoutline_data);
      ASSERT_NE(h, nullptr) << s.name;
      auto *c = static_cast<GvsStageContext *>(h);
      for (int L = 0; L < 3; ++L) {
        FillLevel(g, c->levels[L]);
        for (MLong i = 0; i < c->nPts; ++i)
          if (const LutListRT *list = c->slots[L * c->nPts + i])
            ExpectWindowsMatch(list, c->levels[L], s.patch, s.patch,
                               std::string(photo) + " " + s.name + " level " + std::to_string(L) + " point " +
                                   std::to_string(i));
      }
      s.release(&h, pool.h);
    }
    // The mouth: the closed-mouth points on the 200 x 200 image, the open-mouth cascades' lists on
    // the three levels, the state cascade on a 40 x 40 image.
    MPVoid h = gvs_create_mouth(pool.h, g_faceoutline_data);
    ASSERT_NE(h, nullptr);
    auto *c = static_cast<GvsStageContext *>(h);
    FillLevel(g, c->big);
    for (MLong i = 0; i < 20; ++i)
      if (const LutListRT *list = c->slots[i]) ExpectWindowsMatch(list, c->big, 12, 12, std::string(photo) + " closed");
    for (int L = 0; L < 3; ++L) {
      FillLevel(g, c->levels[L]);
      for (int p = 0; p < 20; ++p)
        for (int v = 0; v < 3; ++v)
          for (int k = 0; k < 3; ++k)
            if (const LutListRT *list = c->open[v][L * 20 + p][k])
              ExpectWindowsMatch(list, c->levels[L], 16, 16, std::string(photo) + " open level " + std::to_string(L));
    }
    GvsLevel small{};
    ASSERT_TRUE(GvsMakeLevel(pool.h, 40, &small));
    FillLevel(g, small);
    for (int k = 0; k < 6; ++k) ExpectWindowsMatch(c->state[k], small, 24, 16, std::string(photo) + " state");
    GvsFreeLevel(pool.h, &small);
    gvs_release_mouth(&h, pool.h);
  }
}

// The weights of the block layouts that gvs_weak_form recognises, in their order.
const std::vector<std::vector<int32_t>> kLayoutWeights = {
    {1, 1, -1, -1, 2, -2}, {1, 1, -1, -1, 2, 2, -2, -2}, {1, 1, 1, 1, -2, -2, -2, -2, 4}};

// Made-up weak classifiers over an integral image (pitch 64, 40 rows) of arbitrary 32-bit
// entries: features that wrap, products far beyond 32 bits, ranges with min above max, scales of
// 0 and the largest; their points reach 20 rows and 30 columns from the patch corner. Every third
// has the weights of a block layout in a shuffled order; each goes through gvs_weak_form, as a
// compiled record does.
constexpr MLong kMadePitch = 64;
void MadeUpWeaks(std::mt19937 &rng, std::vector<MDWord> *integral, std::vector<GvsWeakPoints> *weaks) {
  integral->assign(static_cast<size_t>(kMadePitch) * 40, 0);
  for (MDWord &v : *integral) v = rng() % 4 == 0 ? rng() : rng() % 70000;
  weaks->assign(50, GvsWeakPoints{});
  const int32_t extremes[] = {INT32_MIN, -65536 * 40, -1, 0, 1, 65536 * 40, INT32_MAX};
  for (GvsWeakPoints &w : *weaks) {
    w.n = static_cast<int32_t>(rng() % 10);
    for (int p = 0; p < w.n; ++p) {
      w.off[p] = static_cast<int32_t>((rng() % 20) * kMadePitch + rng() % 30);
      w.wt[p] = static_cast<int32_t>(rng() % 9) - 4;
    }
    if (rng() % 3 == 0) {
      std::vector<int32_t> wt = kLayoutWeights[rng() % kLayoutWeights.size()];
      std::shuffle(wt.begin(), wt.end(), rng);
      w.n = static_cast<int32_t>(wt.size());
      for (int p = 0; p < w.n; ++p) {
        w.off[p] = static_cast<int32_t>((rng() % 20) * kMadePitch + rng() % 30);
        w.wt[p] = wt[static_cast<size_t>(p)];
      }
    }
    w.min = rng() % 3 == 0 ? extremes[rng() % 7] : static_cast<int32_t>(rng()) >> (rng() % 16);
    w.max = rng() % 3 == 0 ? extremes[rng() % 7] : static_cast<int32_t>(rng()) >> (rng() % 16);
    w.scale = rng() % 4 == 0 ? (rng() % 2 ? 0 : INT32_MAX) : static_cast<int32_t>(rng() % 100000);
    for (int b = 0; b < GVS_SCORE_BINS; ++b) w.table[b] = static_cast<int32_t>(rng() % 65535) - 32767;
    gvs_weak_form(&w);
  }
}

// A factor: 0 or the largest at times, else of any size.
MLong MadeUpFactor(std::mt19937 &rng, int trial) {
  return trial % 5 == 0 ? (rng() % 2 ? 0 : INT32_MAX) : static_cast<MLong>(rng() >> (rng() % 31));
}

void ExpectRowKernelAgrees(GvsScoreRowFn twin) {
  // The made-up weak classifiers with factors of 0 and the largest, rows of every length up to 40
  // (two and a half vectors of the wider twin).
  std::mt19937 rng(42);
  const MLong pitch = kMadePitch;
  std::vector<MDWord> integral;
  std::vector<GvsWeakPoints> weaks;
  MadeUpWeaks(rng, &integral, &weaks);
  // Responses exactly at a range's ends and one inside them: a feature of one corner (weight 1)
  // with factor 1 makes the response the integral's entry, which the range then starts or ends
  // at (end 0 and 1), or starts one below or ends one above (2 and 3: the first and the last
  // response the bin formula takes, where a comparison off by one would show).
  for (int32_t wt : {1, -1})
    for (int end = 0; end < 4; ++end)
      for (MLong n = 1; n <= 20; ++n) {
        GvsWeakPoints one = weaks[0];
        one.n = 1;
        one.off[0] = 0;
        one.wt[0] = wt;
        gvs_weak_form(&one);
        const MDWord *origin = integral.data() + 3 * pitch + 5;
        const int32_t v = wt * static_cast<int32_t>(origin[n / 2]);
        const int32_t below[] = {v, v - 1000, v - 1, v - 1000}, above[] = {v + 1000, v, v + 1000, v + 1};
        one.min = below[end];
        one.max = above[end];
        one.scale = 1073741;  // 32768 / (2000 / 65536)
        gvs_weak_form(&one);  // the flags of the new range and scale
        std::vector<MLong> k(static_cast<size_t>(n), 1), a(static_cast<size_t>(n), 0), b(static_cast<size_t>(n), 0);
        gvs_score_row_c(&one, 1, origin, k.data(), n, a.data());
        twin(&one, 1, origin, k.data(), n, b.data());
        const char *where[] = {"start", "end", "first step", "last step"};
        ASSERT_EQ(a, b) << "response at the range's " << where[end] << ", row of " << n;
        // One above the start: the formula's bin 0; one below the end: the formula's bin, 15
        // (1000 * 1073741 >> 26), not the last.
        const int bin[] = {0, GVS_SCORE_BINS - 1, 0, 15};
        ASSERT_EQ(a[static_cast<size_t>(n / 2)], one.table[bin[end]]) << where[end];
      }
  for (MLong n = 1; n <= 40; ++n)
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<MLong> k(static_cast<size_t>(n));
      for (MLong &v : k) v = MadeUpFactor(rng, trial);
      std::vector<MLong> a(static_cast<size_t>(n), 5), b(static_cast<size_t>(n), 5);
      const MDWord *origin = integral.data() + (rng() % 10) * pitch + rng() % 10;
      gvs_score_row_c(weaks.data(), 50, origin, k.data(), n, a.data());
      twin(weaks.data(), 50, origin, k.data(), n, b.data());
      ASSERT_EQ(a, b) << "row of " << n << ", trial " << trial;
    }
}

TEST(OutlineScore, RowKernelsAgreeAtTheBinsEdgesAndOnWrappingSums) {
  if (Twins().empty()) GTEST_SKIP() << "this build or processor has no tuned row kernel";
  for (const GvsScoreRowFn twin : Twins()) {
    ExpectRowKernelAgrees(twin);
    if (HasFatalFailure()) return;
  }
}

// The span of a window row that the scans hand the row kernel: the whole row, or with the
// eight-lane twin a row less a last vector of one to three corners (one to seven where the list
// kernel loads its lanes instead of gathering them); a split at a span the window cannot take
// (none, past the row, past the row kernel's widest vector) is refused, nothing written.
TEST(OutlineScore, RowSpansLeaveOnlyShortTailsToTheList) {
  const bool eight =
      gvs_score_row_kernel() == gvs_score_row_avx2() || gvs_score_row_kernel() == gvs_score_row_avx2_unmasked();
  const MLong most = gvs_score_list_kernel() == gvs_score_list_avx2_loaded() ? 7 : 3;
  for (MLong nx = 1; nx <= GVS_SCORE_ROW_SPAN; ++nx) {
    const MLong span = gvs_score_row_span(nx), tail = nx % 8;
    if (eight && nx > 8 && tail >= 1 && tail <= most)
      EXPECT_EQ(span, nx - tail) << nx;
    else
      EXPECT_EQ(span, nx) << nx;
  }
  std::vector<MDWord> integral(40 * 40, 1);
  std::vector<MDWord *> rows(40);
  for (int r = 0; r < 40; ++r) rows[static_cast<size_t>(r)] = integral.data() + 40 * r;
  ImageInt sum{};
  sum.width = 40;
  sum.height = 40;
  sum.rows = rows.data();
  GvsWeakPoints w{};
  w.n = 0;
  gvs_weak_form(&w);
  for (const MLong span : {0, 21, GVS_SCORE_ROW_SPAN + 1}) {
    std::vector<MLong> scores(20 * 2, -7);
    EXPECT_FALSE(gvs_score_window_split_at(gvs_score_row_c, gvs_score_list_c, &w, 1, &sum, &sum, 0, 19, 0, 1, 4, 4,
                                           span, scores.data()))
        << span;
    EXPECT_EQ(scores, std::vector<MLong>(40, -7)) << span;
  }
}

// The window kernels: the twin gives the portable window kernel's scores, and the portable one
// each row's as the portable row kernel, on windows of every width up to 33 corners (a vector
// running over one, two or three rows' ends, rows too narrow for that, windows of one row or one
// column, a last vector of one corner or of a few from two rows) and up to 12 rows, the made-up
// classifiers' wrapping features and extreme factors, and scores that start from any value.
TEST(OutlineScore, WindowKernelsScoreEachRowAsTheRowKernel) {
  std::mt19937 rng(11);
  std::vector<MDWord> integral;
  std::vector<GvsWeakPoints> weaks;
  MadeUpWeaks(rng, &integral, &weaks);
  const GvsScoreWindowFn twin = gvs_score_window_avx512();
  for (MLong nx = 1; nx <= 33; ++nx)
    for (MLong ny = 1; ny <= 12; ++ny)
      for (int trial = 0; trial < 3; ++trial) {
        const size_t n = static_cast<size_t>(nx * ny);
        std::vector<MLong> k(n), start(n);
        for (size_t i = 0; i < n; ++i) {
          k[i] = MadeUpFactor(rng, trial + static_cast<int>(i));
          start[i] = static_cast<MLong>(rng() % 2001) - 1000;
        }
        // Patches within the image: rows and columns of the window and of the points (20 and 30).
        const MDWord *origin = integral.data() + (rng() % (40 - 19 - ny + 1)) * kMadePitch + rng() % (64 - 29 - nx + 1);
        std::vector<MLong> want = start, port = start;
        for (MLong r = 0; r < ny; ++r)
          gvs_score_row_c(weaks.data(), 50, origin + r * kMadePitch, k.data() + r * nx, nx, want.data() + r * nx);
        gvs_score_window_c(weaks.data(), 50, origin, kMadePitch, nx, ny, k.data(), port.data());
        ASSERT_EQ(want, port) << "portable window " << nx << " x " << ny << ", trial " << trial;
        if (twin == nullptr) continue;
        std::vector<MLong> tuned = start;
        twin(weaks.data(), 50, origin, kMadePitch, nx, ny, k.data(), tuned.data());
        ASSERT_EQ(want, tuned) << "window twin " << nx << " x " << ny << ", trial " << trial;
      }
  if (twin == nullptr) GTEST_SKIP() << "the portable window checked; this build or processor has no window twin";
}

// The window twin on the largest windows the searches hand it (up to its 512 corners: the open
// mouth's 17 x 17 bands and 32-wide parts, the closed mouth's 19 x 19 first pass, tall windows of
// rows that keep a vector each), where it takes many vectors two at a time, an odd one last, and
// vectors that cover one, two or three rows paired with each other: the portable window's scores.
TEST(OutlineScore, WindowTwinScoresTheLargestWindowsAsThePortableWindow) {
  const GvsScoreWindowFn twin = gvs_score_window_avx512();
  if (twin == nullptr) GTEST_SKIP() << "this build or processor has no window twin";
  std::mt19937 rng(23);
  std::vector<MDWord> unused;
  std::vector<GvsWeakPoints> weaks;
  MadeUpWeaks(rng, &unused, &weaks);
  // An integral image tall enough for 64 rows of corners under the made-up points' 20 rows.
  constexpr MLong kRows = 90;
  std::vector<MDWord> integral(static_cast<size_t>(kMadePitch * kRows));
  for (MDWord &v : integral) v = rng() % 4 == 0 ? rng() : rng() % 70000;
  struct Size {
    MLong nx, ny;
  };
  const Size sizes[] = {{17, 17}, {19, 19}, {32, 16}, {17, 30}, {16, 32}, {13, 39}, {14, 3},  {15, 34},
                        {8, 64},  {9, 56},  {10, 51}, {11, 46}, {12, 42}, {33, 15}, {18, 28}, {20, 25}};
  for (const Size &z : sizes)
    for (int trial = 0; trial < 4; ++trial) {
      const size_t n = static_cast<size_t>(z.nx * z.ny);
      ASSERT_LE(n, static_cast<size_t>(GVS_SCORE_WINDOW_MAX));
      std::vector<MLong> k(n), start(n);
      for (size_t i = 0; i < n; ++i) {
        k[i] = MadeUpFactor(rng, trial + static_cast<int>(i));
        start[i] = static_cast<MLong>(rng() % 2001) - 1000;
      }
      const MDWord *origin =
          integral.data() + (rng() % (kRows - 19 - z.ny + 1)) * kMadePitch + rng() % (64 - 29 - z.nx + 1);
      std::vector<MLong> want = start, tuned = start;
      gvs_score_window_c(weaks.data(), 50, origin, kMadePitch, z.nx, z.ny, k.data(), want.data());
      twin(weaks.data(), 50, origin, kMadePitch, z.nx, z.ny, k.data(), tuned.data());
      ASSERT_EQ(want, tuned) << "window twin " << z.nx << " x " << z.ny << ", trial " << trial;
    }
}

// The runs kernels: the portable one scores each run as the portable row kernel scores it, and the
// twins (AVX-512; AVX2, vectors of eight two at a time) give the same scores, on sets of 1 to 40
// runs (past the AVX-512 twin's batch of GVS_SCORE_RUNS_MAX) of every length up to
// GVS_SCORE_ROW_SPAN (one corner, a row's narrow tail, a vector, every tail past none, one or two
// vectors of eight, odd counts of vectors of eight; short runs of up to eight corners between
// longer ones, which the AVX-512 twin holds back to put two in one vector) anywhere in the
// integral image, some of them side by side or overlapping rows, the made-up classifiers' wrapping
// features and extreme factors and lean records' votes, scores starting from any value.
TEST(OutlineScore, RunsKernelsScoreEachRunAsTheRowKernel) {
  std::mt19937 rng(31);
  std::vector<MDWord> integral;
  std::vector<GvsWeakPoints> weaks;
  MadeUpWeaks(rng, &integral, &weaks);
  std::vector<GvsScoreRunsFn> twins;
  for (const GvsScoreRunsFn f : {gvs_score_runs_avx512(), gvs_score_runs_avx2()})
    if (f != nullptr) twins.push_back(f);
  // Lean records (their votes through the clamp to [min, top]) on an integral image of small
  // entries with small factors, so that most vectors take the lean vote and some of the responses
  // fall outside each range: trials 6 and 7 use them.
  std::vector<MDWord> small(integral.size());
  for (MDWord &v : small) v = rng() % 5000;
  std::vector<GvsWeakPoints> lean = weaks;
  for (GvsWeakPoints &w : lean) {
    w.min = -400000 + static_cast<int32_t>(rng() % 200000);
    w.max = w.min + (31 << 16) + static_cast<int32_t>(rng() % 65536);
    w.scale = 1024;
    gvs_weak_form(&w);
    ASSERT_EQ(w.lean, 1);
  }
  for (MLong runs = 1; runs <= 40; ++runs)
    for (int trial = 0; trial < 9; ++trial) {
      const bool leanSet = trial >= 6 && trial <= 7;
      const std::vector<GvsWeakPoints> &records = leanSet ? lean : weaks;
      const MDWord *image = leanSet ? small.data() : integral.data();
      std::vector<int32_t> at(static_cast<size_t>(runs));
      std::vector<MLong> n(static_cast<size_t>(runs));
      std::vector<std::vector<MLong>> k(static_cast<size_t>(runs)), start(static_cast<size_t>(runs));
      for (size_t j = 0; j < at.size(); ++j) {
        // Lengths of every kind: trial 0 all full vectors, trial 1 all narrow, else any.
        // Trial 6 every length in turn (each tail of 0 to 7 corners past none, one or two
        // vectors of eight), trial 7 one vector of eight and one of eight and a corner in turn (an
        // odd count of vectors of eight, the last one alone, where the runs are odd). Trial 8
        // three short runs and a long one in turn (a short run held back while a long one goes).
        n[j] = trial == 8   ? (j % 4 == 3 ? 9 + rng() % 8 : 1 + rng() % 8)
               : trial == 0 ? GVS_SCORE_ROW_SPAN
               : trial == 1 ? 1 + rng() % 8
               : trial == 6 ? 1 + static_cast<MLong>(j) % GVS_SCORE_ROW_SPAN
               : trial == 7 ? 8 + static_cast<MLong>(j) % 2
                            : 1 + rng() % GVS_SCORE_ROW_SPAN;
        // Corners within 19 rows and 33 columns, so that every point stays inside the image.
        at[j] = static_cast<int32_t>((rng() % 19) * kMadePitch + rng() % (34 - n[j]));
        if (trial == 2 && j > 0) at[j] = at[j - 1];  // the same corners again
        for (MLong i = 0; i < n[j]; ++i) {
          k[j].push_back(leanSet ? 1 + static_cast<MLong>(rng() % 8) : MadeUpFactor(rng, trial + static_cast<int>(i)));
          start[j].push_back(static_cast<MLong>(rng() % 2001) - 1000);
        }
      }
      auto run = [&](GvsScoreRunsFn f) {
        std::vector<std::vector<MLong>> out = start;
        std::vector<const MLong *> kp;
        std::vector<MLong *> sp;
        for (size_t j = 0; j < at.size(); ++j) kp.push_back(k[j].data()), sp.push_back(out[j].data());
        f(records.data(), 50, image, at.data(), n.data(), kp.data(), sp.data(), runs);
        return out;
      };
      std::vector<std::vector<MLong>> want = start;
      for (size_t j = 0; j < at.size(); ++j)
        gvs_score_row_c(records.data(), 50, image + at[j], k[j].data(), n[j], want[j].data());
      ASSERT_EQ(want, run(gvs_score_runs_c)) << "portable runs, " << runs << " runs, trial " << trial;
      for (size_t t = 0; t < twins.size(); ++t)
        ASSERT_EQ(want, run(twins[t])) << "runs twin " << t << ", " << runs << " runs, trial " << trial;
    }
  if (twins.empty()) GTEST_SKIP() << "the portable runs checked; this build or processor has no runs twin";
}

// A cascade's step over rows of corners: a live corner adds its score to its running sum and goes
// off only where the sum, as a float, lies below the floor (equal stays; a sum that rounds up to
// the floor stays although the integer lies below it); corners not live keep their sums whatever
// their scores. Then every twin against the portable step on rows of every width up to 32, live
// masks empty, full and of any bits, sums round the floor.
TEST(OutlineScore, CullRowsKeepTheCornersNotBelowTheFloor) {
  struct Case {
    const char *what;
    MLong sum, score;
    float floor;
    bool live, stays;
  };
  const Case cases[] = {
      {"reaches the floor", 100, -20, 80.0f, true, true},
      {"one below the floor", 100, -21, 80.0f, true, false},
      {"rounds up to the floor", 16777219, 0, 16777220.0f, true, true},
      {"rounds down below the floor", 16777217, 0, 16777217.5f, true, false},
      {"negative floor reached", -5, 0, -5.0f, true, true},
      {"negative floor missed", -5, 0, -4.5f, true, false},
      {"not live", 7, -1000, 0.0f, false, false},
  };
  std::vector<GvsCullRowsFn> kernels = {gvs_cull_rows_c};
  for (const GvsCullRowsFn f : {gvs_cull_rows_avx2(), gvs_cull_rows_avx512()})
    if (f != nullptr) kernels.push_back(f);
  for (const GvsCullRowsFn cull : kernels)
    for (const Case &c : cases)
      for (const MLong at : {0, 5, 16, 31}) {
        // One row of 32 corners, the case's corner at `at`, the others live with sums far above.
        std::vector<MLong> sum(32, 1 << 28), scores(32, 1);
        sum[static_cast<size_t>(at)] = c.sum;
        scores[static_cast<size_t>(at)] = c.score;
        uint32_t live = c.live ? ~0u : ~(1u << at);
        cull(scores.data(), sum.data(), &live, 1, 32, c.floor);
        EXPECT_EQ((live >> at) & 1u, c.stays ? 1u : 0u) << c.what << ", corner " << at;
        EXPECT_EQ(live | (1u << at), ~0u) << c.what << ": the others stay";
        EXPECT_EQ(sum[static_cast<size_t>(at)], c.live ? c.sum + c.score : c.sum) << c.what;
      }
  if (kernels.size() == 1) GTEST_SKIP() << "the portable step checked; this build or processor has no twin";
  std::mt19937 rng(5);
  for (MLong width = 1; width <= 32; ++width)
    for (MLong rows = 1; rows <= 17; rows += 4)
      for (int trial = 0; trial < 4; ++trial) {
        const size_t n = static_cast<size_t>(width * rows);
        const uint32_t all = width == 32 ? ~0u : (1u << width) - 1u;
        std::vector<uint32_t> live(static_cast<size_t>(rows));
        for (uint32_t &m : live) m = trial == 0 ? all : trial == 1 ? (rng() % 2 ? 0u : all) : rng() & all;
        const float floor = static_cast<float>(static_cast<int32_t>(rng() % 2000001) - 1000000);
        std::vector<MLong> sum(n), scores(n);
        for (size_t i = 0; i < n; ++i) {
          sum[i] = static_cast<MLong>(floor) + static_cast<MLong>(rng() % 2001) - 1000;
          scores[i] = static_cast<MLong>(rng() % 2001) - 1000;
        }
        std::vector<MLong> wantSum = sum;
        std::vector<uint32_t> wantLive = live;
        gvs_cull_rows_c(scores.data(), wantSum.data(), wantLive.data(), rows, width, floor);
        for (size_t t = 1; t < kernels.size(); ++t) {
          // The arrays exactly rows * width long, so that a twin reading past the last corner
          // trips the address checks.
          std::vector<MLong> gotSum = sum;
          std::vector<uint32_t> gotLive = live;
          kernels[t](scores.data(), gotSum.data(), gotLive.data(), rows, width, floor);
          ASSERT_EQ(wantLive, gotLive) << "twin " << t << ", " << width << " wide, " << rows << " rows, trial " << trial;
          ASSERT_EQ(wantSum, gotSum) << "twin " << t << ", " << width << " wide, " << rows << " rows, trial " << trial;
        }
      }
}

// The list kernels: the portable one scores each listed corner as the portable row kernel scores
// a row of that one corner, and every twin gives the portable list's scores, on lists of corners
// anywhere in the integral image (out of order, repeated, adjacent), of every length up to 40,
// the made-up classifiers' wrapping features and extreme factors, and responses at the ranges'
// very ends.
TEST(OutlineScore, ListKernelsScoreEachCornerAsTheRowKernel) {
  std::mt19937 rng(7);
  std::vector<MDWord> integral;
  std::vector<GvsWeakPoints> weaks;
  MadeUpWeaks(rng, &integral, &weaks);
  std::vector<GvsScoreListFn> twins;
  for (const GvsScoreListFn f : {gvs_score_list_avx2(), gvs_score_list_avx2_loaded(), gvs_score_list_avx512(), gvs_score_list_neon()})
    if (f != nullptr) twins.push_back(f);
  long compared = 0;
  for (MLong n = 1; n <= 40; ++n)
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<int32_t> at(static_cast<size_t>(n));
      std::vector<MLong> k(static_cast<size_t>(n));
      for (MLong i = 0; i < n; ++i) {
        // Corners within 19 rows and 33 columns, so that every point stays inside the image;
        // every third list runs along a row as the scan's rows do.
        at[i] = trial % 3 == 0 && i > 0 ? at[i - 1] + 1 : static_cast<int32_t>((rng() % 19) * kMadePitch + rng() % 33);
        if (at[i] % kMadePitch > 33) at[i] -= 30;
        k[i] = MadeUpFactor(rng, trial + static_cast<int>(i));
      }
      std::vector<MLong> want(static_cast<size_t>(n), 5), got(static_cast<size_t>(n), 5);
      for (MLong i = 0; i < n; ++i) gvs_score_row_c(weaks.data(), 50, integral.data() + at[i], &k[i], 1, &want[i]);
      gvs_score_list_c(weaks.data(), 50, integral.data(), at.data(), k.data(), n, got.data());
      ASSERT_EQ(want, got) << "portable list of " << n << ", trial " << trial;
      for (const GvsScoreListFn twin : twins) {
        std::vector<MLong> tuned(static_cast<size_t>(n), 5);
        twin(weaks.data(), 50, integral.data(), at.data(), k.data(), n, tuned.data());
        ASSERT_EQ(want, tuned) << "list twin, list of " << n << ", trial " << trial;
        ++compared;
      }
    }
  // A response exactly at the range's start and end: one corner of weight 1, factor 1.
  for (int end = 0; end < 2; ++end)
    for (MLong n = 1; n <= 20; ++n) {
      GvsWeakPoints one = weaks[0];
      one.n = 1;
      one.off[0] = 0;
      one.wt[0] = 1;
      gvs_weak_form(&one);
      std::vector<int32_t> at(static_cast<size_t>(n));
      for (MLong i = 0; i < n; ++i) at[i] = static_cast<int32_t>((rng() % 39) * kMadePitch + rng() % 64);
      const int32_t v = static_cast<int32_t>(integral[static_cast<size_t>(at[n / 2])]);
      one.min = end == 0 ? v : v - 1000;
      one.max = end == 0 ? v + 1000 : v;
      one.scale = 1073741;
      gvs_weak_form(&one);
      std::vector<MLong> k(static_cast<size_t>(n), 1), want(static_cast<size_t>(n), 0);
      gvs_score_list_c(&one, 1, integral.data(), at.data(), k.data(), n, want.data());
      ASSERT_EQ(want[static_cast<size_t>(n / 2)], end == 0 ? one.table[0] : one.table[GVS_SCORE_BINS - 1]);
      for (const GvsScoreListFn twin : twins) {
        std::vector<MLong> tuned(static_cast<size_t>(n), 0);
        twin(&one, 1, integral.data(), at.data(), k.data(), n, tuned.data());
        ASSERT_EQ(want, tuned) << "response at the range's " << (end == 0 ? "start" : "end") << ", list of " << n;
      }
    }
  if (twins.empty()) GTEST_SKIP() << "the portable list checked; this build or processor has no list twin";
  EXPECT_GT(compared, 0);
}

// Where a twin forms bins in 32-bit lanes (a narrow record whose responses fit 32 bits) and where
// it must not: each case puts one corner's response or the bin formula's product just inside or
// just past 32 bits, where a 32-bit product would wrap to another bin. Each case's corner sits in
// lane 5 of rows of 16 and 20 corners whose other corners keep small responses, so that one lane
// past the limit sends its whole vector the 64-bit way; the row, list and window twins give the
// portable row kernel's scores.
TEST(OutlineScore, TwinsFormBinsInThirtyTwoBitsOnlyWhereExact) {
  struct Case {
    const char *what;
    int32_t value, weight, k, min, max, scale, narrow, bin;  // bin: the portable bin of lane 5
  };
  const Case kCases[] = {
      {"response 2^31 - 1 exactly", 1, 1, INT32_MAX, 0, INT32_MAX, 1, 1, 31},
      {"response 2^32 - 2, wraps to -2", 2, 1, INT32_MAX, -1000, 1000, 1073741, 1, 31},
      {"response just under 2^31", 46341, 1, 46340, 2147400000, INT32_MAX, 29, 1, 0},
      {"response just over 2^31", 46341, 1, 46341, -1000, 1000, 1073741, 1, 31},
      {"response just under -2^31", 46341, -1, 46341, -1000, 1000, 1073741, 1, 0},
      {"negative factor past the limit", 46341, 1, -46341, -1000, 1000, 1073741, 1, 0},
      {"product 2^32 - 1, the widest narrow record", 65535, 1, 1, 0, 65536, 65537, 1, 31},
      {"product 2^32, not narrow", 65536, 1, 1, 0, 65537, 65536, 0, 31},
      {"empty range, narrow", 7, 1, 1, 7, 7, INT32_MAX, 1, 31},
      {"range at the lowest response (max - 1 would wrap)", 7, 1, 1, INT32_MIN, INT32_MIN, 0, 1, 31},
      {"negative response below a negative range", -9, 1, 1000, -5000, -100, 1000, 1, 0},
  };
  std::vector<GvsScoreRowFn> rows = Twins();
  std::vector<GvsScoreListFn> lists;
  for (const GvsScoreListFn f : {gvs_score_list_avx2(), gvs_score_list_avx2_loaded(), gvs_score_list_avx512(), gvs_score_list_neon()})
    if (f != nullptr) lists.push_back(f);
  const GvsScoreWindowFn window = gvs_score_window_avx512();
  constexpr MLong kPitch = 32;
  for (const Case &c : kCases) {
    GvsWeakPoints w{};
    w.n = 1;
    w.off[0] = 0;
    w.wt[0] = c.weight;
    w.min = c.min;
    w.max = c.max;
    w.scale = c.scale;
    for (int b = 0; b < GVS_SCORE_BINS; ++b) w.table[b] = 100 * b + 1;
    gvs_weak_form(&w);
    EXPECT_EQ(w.narrow, c.narrow) << c.what;
    for (const MLong n : {16, 20}) {
      // Two rows of the same corners, so that a window of two rows pairs its vectors.
      std::vector<MDWord> integral(2 * kPitch, 3);
      std::vector<MLong> k(static_cast<size_t>(2 * n), 1);
      for (MLong r = 0; r < 2; ++r) {
        integral[static_cast<size_t>(r * kPitch + 5)] = static_cast<MDWord>(c.value);
        k[static_cast<size_t>(r * n + 5)] = c.k;
      }
      std::vector<MLong> want(static_cast<size_t>(2 * n), 0);
      for (MLong r = 0; r < 2; ++r) gvs_score_row_c(&w, 1, integral.data() + r * kPitch, k.data() + r * n, n, want.data() + r * n);
      ASSERT_EQ(want[5], w.table[c.bin]) << c.what;
      for (const GvsScoreRowFn twin : rows) {
        std::vector<MLong> got(static_cast<size_t>(n), 0);
        twin(&w, 1, integral.data(), k.data(), n, got.data());
        EXPECT_EQ(std::vector<MLong>(want.begin(), want.begin() + n), got) << c.what << ", row of " << n;
      }
      std::vector<int32_t> at(static_cast<size_t>(n));
      for (MLong i = 0; i < n; ++i) at[static_cast<size_t>(i)] = static_cast<int32_t>(i);
      for (const GvsScoreListFn twin : lists) {
        std::vector<MLong> got(static_cast<size_t>(n), 0);
        twin(&w, 1, integral.data(), at.data(), k.data(), n, got.data());
        EXPECT_EQ(std::vector<MLong>(want.begin(), want.begin() + n), got) << c.what << ", list of " << n;
      }
      if (window != nullptr) {
        std::vector<MLong> got(static_cast<size_t>(2 * n), 0);
        window(&w, 1, integral.data(), kPitch, n, 2, k.data(), got.data());
        EXPECT_EQ(want, got) << c.what << ", window " << n << " x 2";
      }
    }
  }
}

// Lean records (GvsWeakPoints::lean), whose twins clamp the response to [min, top] and look the
// vote up in pairs of 16-bit votes: the flag only where the range's end reaches the last bin
// without the bin formula's product wrapping, every vote fits 16 bits and top's bin is the last;
// top itself (max, or the last response whose product stays below 2^31); and the portable votes
// for responses at and beside both ends of each range, beside top, and at every bin's first
// response and the one before it, in full and short vectors of the row and list twins. A lean
// record whose range's end stopped short of the last bin would give its end bin 30; one whose
// votes did not fit would give a vote cut to 16 bits; a top one too high would give bin 0 of the
// wrapped product, one too low bin 30; a bin's bits 3 or 4 read off by one step would give a vote
// 8 or 16 bins away.
TEST(OutlineScore, LeanRecordsVoteAsThePortableKernelAtTheRangesEnds) {
  struct Case {
    const char *what;
    int32_t min, max, scale, low, high, lean, top;  // low and high: the votes of bins 0 and 31
  };
  const Case kCases[] = {
      {"end exactly at the last bin", 0, 31 << 16, 1024, -5, 7, 1, 31 << 16},
      {"end one step short of the last bin", 0, (31 << 16) - 1, 1024, -5, 7, 0, 0},
      {"product 2^32 - 1 at the end", -70000, 65535 - 70000, 65537, 1, 2, 1, 32767 - 70000},
      {"product 2^32 at the end", -70000, 65536 - 70000, 65536, 1, 2, 0, 0},
      {"votes at the 16-bit ends, top one below max", 100, 100 + (32 << 16), 1024, INT16_MIN, INT16_MAX, 1,
       100 + (32 << 16) - 1},
      {"a vote past 16 bits", 100, 100 + (32 << 16), 1024, -3, INT16_MAX + 1, 0, 0},
      {"a vote below 16 bits", 100, 100 + (32 << 16), 1024, INT16_MIN - 1, 3, 0, 0},
      {"range ending at the largest response", INT32_MAX - (32 << 16), INT32_MAX, 1024, 9, -9, 1, INT32_MAX - 1},
      {"range starting at the lowest response", INT32_MIN, INT32_MIN + (32 << 16), 1024, 9, -9, 1,
       INT32_MIN + (32 << 16) - 1},
      {"scale 2^26, top well below max", 0, 40, 1 << 26, 3, -3, 1, 31},
      {"scale 2^27: top's bin would be 30", 0, 20, 1 << 27, 3, -3, 0, 0},
      {"empty range", 50, 50, INT32_MAX, 4, 5, 0, 0},
      {"range with min above max", 50, 40, 1000, 4, 5, 0, 0},
  };
  std::vector<GvsScoreListFn> lists;
  for (const GvsScoreListFn f : {gvs_score_list_avx2(), gvs_score_list_avx2_loaded(), gvs_score_list_avx512(), gvs_score_list_neon()})
    if (f != nullptr) lists.push_back(f);
  for (const Case &c : kCases) {
    GvsWeakPoints w{};
    w.n = 1;
    w.off[0] = 0;
    w.wt[0] = 1;
    w.min = c.min;
    w.max = c.max;
    w.scale = c.scale;
    for (int b = 0; b < GVS_SCORE_BINS; ++b) w.table[b] = 100 * b - 1500;
    w.table[0] = c.low;
    w.table[GVS_SCORE_BINS - 1] = c.high;
    gvs_weak_form(&w);
    EXPECT_EQ(w.lean, c.lean) << c.what;
    EXPECT_EQ(w.top, c.top) << c.what;
    // The responses (the integral's entries: one point of weight 1, factor 1) at and beside both
    // ends and top, the middle, the 32-bit extremes, and each bin's first response (the least r
    // with scale (r - min) >= b 2^26) and the one before it.
    std::vector<int64_t> r64 = {int64_t{c.min} - 1, c.min, int64_t{c.min} + 1, (int64_t{c.min} + c.max) / 2,
                                int64_t{c.max} - 1, c.max, int64_t{c.max} + 1, INT32_MIN, INT32_MAX,
                                int64_t{c.top} - 1, c.top, int64_t{c.top} + 1};
    if (c.scale > 0 && c.min < c.max)
      for (int64_t b = 1; b < GVS_SCORE_BINS; ++b) {
        const int64_t first = c.min + ((b << 26) + c.scale - 1) / c.scale;
        r64.push_back(first - 1);
        r64.push_back(first);
      }
    std::vector<MDWord> values;
    for (const int64_t r : r64)
      if (r >= INT32_MIN && r <= INT32_MAX) values.push_back(static_cast<MDWord>(static_cast<int32_t>(r)));
    std::set<MLong> seen;  // the portable votes given: every bin's where the range reaches the last
    for (const MLong n : {5, 8, 11}) {
      // Each response in turn at each lane of a row of n corners whose other corners take the
      // next responses.
      for (size_t first = 0; first < values.size(); ++first) {
        std::vector<MDWord> row(static_cast<size_t>(n));
        for (MLong i = 0; i < n; ++i) row[static_cast<size_t>(i)] = values[(first + static_cast<size_t>(i)) % values.size()];
        std::vector<MLong> k(static_cast<size_t>(n), 1), want(static_cast<size_t>(n), 0);
        gvs_score_row_c(&w, 1, row.data(), k.data(), n, want.data());
        for (const MLong v : want) seen.insert(v);
        for (const GvsScoreRowFn twin : Twins()) {
          std::vector<MLong> got(static_cast<size_t>(n), 0);
          twin(&w, 1, row.data(), k.data(), n, got.data());
          ASSERT_EQ(want, got) << c.what << ", row of " << n << " from response " << first;
        }
        std::vector<int32_t> at(static_cast<size_t>(n));
        for (MLong i = 0; i < n; ++i) at[static_cast<size_t>(i)] = static_cast<int32_t>(n - 1 - i);
        std::vector<MLong> wantListed(want.rbegin(), want.rend());
        for (const GvsScoreListFn twin : lists) {
          std::vector<MLong> got(static_cast<size_t>(n), 0);
          twin(&w, 1, row.data(), at.data(), k.data(), n, got.data());
          ASSERT_EQ(wantListed, got) << c.what << ", list of " << n << " from response " << first;
        }
      }
    }
    if (c.lean != 0) {
      EXPECT_EQ(seen.size(), static_cast<size_t>(GVS_SCORE_BINS)) << c.what << ": a bin not reached";
    }
  }
  // The compiled model's records are nearly all lean, so that the model's scores above go the
  // lean way.
  Pool pool;
  MPVoid h = gvs_create_global(pool.h, g_faceoutline_data);
  ASSERT_NE(h, nullptr);
  auto *ctx = static_cast<GvsStageContext *>(h);
  long lean = 0, all = 0;
  for (int i = 0; i < 3 * 95; ++i)
    if (const LutListRT *list = ctx->slots[i]) {
      GvsWeakPoints weaks[GVS_SCORE_MAX_WEAKS];
      const MLong count = gvs_compile_for(list, ctx->levels[i / 95].sum, weaks);
      for (MLong k = 0; k < count; ++k) lean += weaks[k].lean, ++all;
    }
  gvs_release_global(&h, pool.h);
  EXPECT_GT(lean, 9 * all / 10) << lean << " of " << all;
}

// The bound on a compiled record's feature over 8-bit pixels (GvsWeakPoints::most): the feature
// is the pixels' weighted sum, so it lies between -255 times the weights below 0 and 255 times
// those above, each pixel's weight read off the record's points (an integral entry at (x, y) sums
// the pixels left of x and above y). Every record of the model's classifiers (whose blocks do not
// overlap) is bound by exactly that; a made-up feature of each type by its blocks' areas.
int64_t PixelWeightBound(const GvsWeakPoints &w, MLong pitch) {
  int64_t up = 0, down = 0;
  MLong xs = 0, ys = 0;  // the pixels left of and above the points
  for (int32_t p = 0; p < w.n; ++p) xs = std::max<MLong>(xs, w.off[p] % pitch), ys = std::max<MLong>(ys, w.off[p] / pitch);
  for (MLong py = 0; py < ys; ++py)
    for (MLong px = 0; px < xs; ++px) {
      int64_t c = 0;
      for (int32_t p = 0; p < w.n; ++p)
        if (px < w.off[p] % pitch && py < w.off[p] / pitch) c += w.wt[p];
      (c > 0 ? up : down) += c > 0 ? c : -c;
    }
  return 255 * std::max(up, down);
}

TEST(OutlineScore, CompiledRecordsBoundTheirFeaturesOverEightBitPixels) {
  struct Case {
    MLong type, x, y, w, h;
    int32_t most;
  };
  // Type 1: two 3 x 5 blocks side by side; 2: two 7 x 2 blocks one above the other; 3: blocks 3,
  // 4 and 5 wide (+1 -1 +1) of height 2; 4: four 2 x 3 blocks, two of each sign.
  const Case kCases[] = {{1, 1, 2, 6, 5, 255 * 15}, {2, 0, 3, 7, 4, 255 * 14}, {3, 2, 0, 12, 2, 255 * 16},
                         {4, 1, 1, 4, 6, 255 * 12}};
  for (const Case &c : kCases) {
    MShort table[GVS_SCORE_BINS] = {};
    WeakLUTRT weak{};
    weak.haar = HaarFeature{c.type, 2, 2, c.x, c.y, c.w, c.h};
    weak.feature = &weak.haar;
    weak.table = table;
    weak.max = 1 << 16;
    weak.scale = 1024;
    WeakLUTRT *weaks[1] = {&weak};
    const LutListRT list{16, 16, 1, GVS_SCORE_BINS, weaks};
    GvsWeakPoints w{};
    ASSERT_EQ(gvs_compile_list(&list, 20, &w, 1), 1);
    EXPECT_EQ(w.most, c.most) << "type " << c.type;
    EXPECT_EQ(PixelWeightBound(w, 20), c.most) << "type " << c.type;
  }
  Pool pool;
  const std::pair<Create, Release> kinds[] = {{gvs_create_global, gvs_release_global}, {gvs_create_mouth, gvs_release_mouth}};
  for (const auto &[create, release] : kinds) {
    MPVoid h = create(pool.h, g_faceoutline_data);
    ASSERT_NE(h, nullptr);
    auto *ctx = static_cast<GvsStageContext *>(h);
    std::vector<std::pair<const LutListRT *, const ImageInt *>> lists;
    for (int i = 0; i < 3 * 95; ++i)
      if (ctx->slots[i] != nullptr) lists.emplace_back(ctx->slots[i], ctx->kind == kGvsMouth ? ctx->big.sum : ctx->levels[i / 95].sum);
    if (ctx->kind == kGvsMouth)
      for (int s = 0; s < 60; ++s)
        for (int v = 0; v < 3; ++v)
          for (int k = 0; k < 3; ++k)
            if (ctx->open[v][s][k] != nullptr) lists.emplace_back(ctx->open[v][s][k], ctx->levels[s / 20].sum);
    long bound = 0, all = 0;
    for (const auto &[list, sum] : lists) {
      GvsWeakPoints weaks[GVS_SCORE_MAX_WEAKS];
      const MLong count = gvs_compile_for(list, sum, weaks);
      for (MLong j = 0; j < count; ++j, ++all) {
        if (weaks[j].most == 0) continue;
        ++bound;
        ASSERT_EQ(weaks[j].most, PixelWeightBound(weaks[j], sum->width)) << "record " << j;
      }
    }
    EXPECT_GT(bound, 9 * all / 10) << bound << " of " << all;
    release(&h, pool.h);
  }
}

// Where a record's bound lies within a vector's factors' limit (the largest feature whose products
// with them all fit 32 bits) the twins take its features as fitting without a test. On an 8-bit
// image whose features reach the bound, each way: factors whose limit is the bound itself (every
// product fits) and one below it (the feature at the bound times the factor passes 2^31 - 1, so a
// twin that took it as fitting would wrap the response to the other end of the range). A lean
// record (votes of bins 0 and 31 apart) scored on rows, lists and runs by every twin as by the
// portable kernel.
TEST(OutlineScore, TwinsTakeFeaturesAsFittingOnlyWithinTheRecordsBound) {
  // Two 4 x 4 blocks side by side (+1 left, -1 right): the bound 255 x 16.
  MShort table[GVS_SCORE_BINS];
  for (int b = 0; b < GVS_SCORE_BINS; ++b) table[b] = static_cast<MShort>(100 * b - 1500);
  WeakLUTRT weak{};
  weak.haar = HaarFeature{1, 2, 1, 1, 1, 8, 4};
  weak.feature = &weak.haar;
  weak.table = table;
  weak.min = 0;
  weak.max = 31 << 16;
  weak.scale = 1024;
  WeakLUTRT *weaks[1] = {&weak};
  const LutListRT list{10, 6, 1, GVS_SCORE_BINS, weaks};
  constexpr MLong kW = 40, kH = 8, kPitch = kW + 1;
  GvsWeakPoints w{};
  ASSERT_EQ(gvs_compile_list(&list, kPitch, &w, 1), 1);
  ASSERT_EQ(w.lean, 1);
  ASSERT_EQ(w.most, 255 * 16);
  // White in columns 12 to 15 of rows 1 to 4, black elsewhere: the corner at column 11 gives the
  // bound, the one at 7 minus the bound, those between and beside less.
  std::vector<MDWord> integral(static_cast<size_t>(kPitch * (kH + 1)), 0);
  for (MLong y = 1; y <= kH; ++y)
    for (MLong x = 1; x <= kW; ++x) {
      const MDWord px = (x - 1 >= 12 && x - 1 < 16 && y - 1 >= 1 && y - 1 < 5) ? 255 : 0;
      integral[static_cast<size_t>(y * kPitch + x)] = px + integral[static_cast<size_t>((y - 1) * kPitch + x)] +
                                                       integral[static_cast<size_t>(y * kPitch + x - 1)] -
                                                       integral[static_cast<size_t>((y - 1) * kPitch + x - 1)];
    }
  const MLong atBound = 0x7FFFFFFF / w.most, pastBound = atBound + 1;
  ASSERT_EQ(0x7FFFFFFF / atBound, w.most);
  ASSERT_EQ(0x7FFFFFFF / pastBound, w.most - 1);
  std::vector<GvsScoreRowFn> rows = Twins();
  std::vector<GvsScoreListFn> lists;
  for (const GvsScoreListFn f : {gvs_score_list_avx2(), gvs_score_list_avx2_loaded(), gvs_score_list_avx512(), gvs_score_list_neon()})
    if (f != nullptr) lists.push_back(f);
  std::vector<GvsScoreRunsFn> runs;
  for (const GvsScoreRunsFn f : {gvs_score_runs_avx2(), gvs_score_runs_avx512()})
    if (f != nullptr) runs.push_back(f);
  std::set<MLong> votes;
  for (const MLong factor : {atBound, pastBound})
    for (const MLong n : {8, 11, 16}) {
      // n corners from column `from` of row 0, every one with the same factor.
      for (const MLong from : {MLong{0}, MLong{4}, MLong{7}, MLong{11} - n + 1}) {
        if (from < 0) continue;
        const MDWord *origin = integral.data() + from;
        std::vector<MLong> k(static_cast<size_t>(n), factor), want(static_cast<size_t>(n), 0);
        gvs_score_row_c(&w, 1, origin, k.data(), n, want.data());
        votes.insert(want.begin(), want.end());
        const std::string what = "factor " + std::to_string(factor) + ", " + std::to_string(n) + " corners from " + std::to_string(from);
        for (const GvsScoreRowFn twin : rows) {
          std::vector<MLong> got(static_cast<size_t>(n), 0);
          twin(&w, 1, origin, k.data(), n, got.data());
          ASSERT_EQ(want, got) << what << ", row";
        }
        std::vector<int32_t> at(static_cast<size_t>(n));
        for (MLong i = 0; i < n; ++i) at[static_cast<size_t>(i)] = static_cast<int32_t>(from + i);
        for (const GvsScoreListFn twin : lists) {
          std::vector<MLong> got(static_cast<size_t>(n), 0);
          twin(&w, 1, integral.data(), at.data(), k.data(), n, got.data());
          ASSERT_EQ(want, got) << what << ", list";
        }
        // The run twice (two vectors a record at a time).
        for (const GvsScoreRunsFn twin : runs) {
          std::vector<MLong> a(static_cast<size_t>(n), 0), b(static_cast<size_t>(n), 0);
          const int32_t runAt[2] = {static_cast<int32_t>(from), static_cast<int32_t>(from)};
          const MLong runN[2] = {n, n};
          const MLong *runK[2] = {k.data(), k.data()};
          MLong *runScores[2] = {a.data(), b.data()};
          twin(&w, 1, integral.data(), runAt, runN, runK, runScores, 2);
          ASSERT_EQ(want, a) << what << ", runs";
          ASSERT_EQ(want, b) << what << ", runs";
        }
      }
    }
  // Both ends of the range and the responses of the features between the bounds.
  EXPECT_TRUE(votes.count(table[0]) == 1 && votes.count(table[GVS_SCORE_BINS - 1]) == 1);
  if (rows.empty() && lists.empty() && runs.empty()) GTEST_SKIP() << "this build or processor has no twin";
}

// A record's layout: the weights of a block layout in any order give that layout, its points
// reordered to the layout's weights with each point keeping its own weight; anything else (a weight
// off by sign or size, a point more or fewer) is left as it is with no layout.
TEST(OutlineScore, WeakFormOrdersTheBlockLayoutsAndLeavesTheRest) {
  struct Case {
    std::vector<int32_t> wt;
    int32_t form;
  };
  const Case cases[] = {
      {{1, 1, -1, -1, 2, -2}, GVS_FORM_TWO},
      {{-2, 1, -1, 2, -1, 1}, GVS_FORM_TWO},
      {{2, -1, 1, -2, 2, -1, -2, 1}, GVS_FORM_THREE},
      {{4, -2, 1, -2, 1, -2, 1, -2, 1}, GVS_FORM_FOUR},
      {{1, 1, -1, -1, 2, 2}, GVS_FORM_ANY},
      {{1, 1, -1, -1, -2, -2, 2, 2, 1}, GVS_FORM_ANY},
      {{-4, -2, 1, -2, 1, -2, 1, -2, 1}, GVS_FORM_ANY},
      {{1, 1, -1, -1, 2}, GVS_FORM_ANY},
      {{1, 1, -1, -1, 2, -2, 0}, GVS_FORM_ANY},
      {{1, 1, -1, -3, 2, -2}, GVS_FORM_ANY},
      {{}, GVS_FORM_ANY},
  };
  for (const Case &c : cases) {
    GvsWeakPoints w{};
    w.n = static_cast<int32_t>(c.wt.size());
    for (int32_t p = 0; p < w.n; ++p) {
      w.off[p] = 100 * (p + 1);  // each point's offset names it
      w.wt[p] = c.wt[static_cast<size_t>(p)];
    }
    w.form = 77;
    const GvsWeakPoints before = w;
    gvs_weak_form(&w);
    std::string what;
    for (const int32_t v : c.wt) what += std::to_string(v) + " ";
    ASSERT_EQ(w.form, c.form) << what;
    ASSERT_EQ(w.n, before.n) << what;
    if (c.form == GVS_FORM_ANY) {
      EXPECT_EQ(std::memcmp(w.off, before.off, sizeof w.off), 0) << what;
      EXPECT_EQ(std::memcmp(w.wt, before.wt, sizeof w.wt), 0) << what;
      continue;
    }
    EXPECT_EQ(std::vector<int32_t>(w.wt, w.wt + w.n), kLayoutWeights[static_cast<size_t>(c.form - 1)]) << what;
    std::vector<std::pair<int32_t, int32_t>> a, b;
    for (int32_t p = 0; p < w.n; ++p) a.emplace_back(w.off[p], w.wt[p]), b.emplace_back(before.off[p], before.wt[p]);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << what << ": a point lost or its weight changed";
  }
  // The compiled model: most of its records take a layout (every feature of two, three or four
  // blocks of at least a pixel), so that the twins' sums, not their products, score the model.
  Pool pool;
  MPVoid h = gvs_create_global(pool.h, g_faceoutline_data);
  ASSERT_NE(h, nullptr);
  auto *ctx = static_cast<GvsStageContext *>(h);
  long forms[4] = {};
  for (int i = 0; i < 3 * 95; ++i)
    if (const LutListRT *list = ctx->slots[i]) {
      GvsWeakPoints weaks[GVS_SCORE_MAX_WEAKS];
      const MLong count = gvs_compile_for(list, ctx->levels[i / 95].sum, weaks);
      for (MLong k = 0; k < count; ++k) ++forms[weaks[k].form];
    }
  gvs_release_global(&h, pool.h);
  for (int f = 1; f < 4; ++f) EXPECT_GT(forms[f], 0) << "layout " << f;
  EXPECT_GT(forms[1] + forms[2] + forms[3], 9 * forms[0]);
}

// The open-mouth scan's rule, corner by corner: the patches inside, the cascades with their
// running sums and thresholds, the ranked list in scan order.
bool RefCascade(LutListRT *const *lists, const float *thresh, const GvsLevel &lev, MLong x, MLong y, MLong *sum) {
  MLong s = 0;
  for (int k = 0; k < 3; ++k) {
    s += RunLutListRT(lists[k], lev.sum, lev.sq, x, y, 16, 16);
    if (static_cast<float>(s) < thresh[k] * 8192.0f) return false;
  }
  *sum = s;
  return true;
}

TEST(OutlineScore, OpenMouthWindowScanRanksAsTheCornerLoop) {
  Pool pool;
  MPVoid h = gvs_create_mouth(pool.h, g_faceoutline_data);
  ASSERT_NE(h, nullptr);
  auto *c = static_cast<GvsStageContext *>(h);
  auto inside = [](const GvsLevel &lev, MLong x, MLong y) {
    return x >= 0 && y >= 0 && x + 16 < lev.sum->width && y + 16 < lev.sum->height;
  };
  long entered = 0;
  for (const char *photo : kPhotos) {
    const Grey g = LoadGrey(photo);
    ASSERT_GT(g.w, 0);
    for (int L = 0; L < 3; ++L) {
      const GvsLevel &lev = c->levels[L];
      FillLevel(g, lev);
      const MLong side = lev.img->width;
      for (int p = 0; p < 20; ++p) {
        const int slot = L * 20 + p;
        if (c->open[0][slot][0] == nullptr) continue;
        const bool paired = p == 12 || p == 13 || p == 14 || p == 16 || p == 17 || p == 18;
        static GvsOpenCompiled compiled;
        GvsCompileOpen(c, slot, lev.sum, &compiled);
        // Windows in the middle and across every edge (the scan clips them itself), and a wide and
        // a tall one (rows scanned in parts, rows in more than one band).
        const MLong wins[][4] = {{side / 2 - 16, side / 2, side / 2 - 16, side / 2},
                                 {4 - 16, 4, side / 3 - 16, side / 3},
                                 {side - 26, side - 10, side / 2 - 16, side / 2},
                                 {side / 2 - 16, side / 2, side - 22, side - 6},
                                 {0, side - 1, side / 2 - 2, side / 2},
                                 {side / 2 - 3, side / 2 + 1, 0, side - 1}};
        for (const auto &win : wins) {
          const MLong xlo = win[0], xhi = win[1], ylo = win[2], yhi = win[3];
          RankedRect want[GVS_RANKED_MAX] = {}, got[GVS_RANKED_MAX] = {};
          RankedRectList wl{0, want}, gl{0, got};
          for (MLong y = ylo; y <= yhi; ++y)
            for (MLong x = xlo; x <= xhi; ++x) {
              if (!inside(lev, x, y)) continue;
              MLong sum;
              if (paired) {
                if (!inside(lev, x - 8, y) || !inside(lev, x + 8, y)) continue;
                if (!RefCascade(c->open[1][slot], c->openThresh[1][slot], lev, x - 8, y, &sum)) continue;
                if (!RefCascade(c->open[2][slot], c->openThresh[2][slot], lev, x + 8, y, &sum)) continue;
              }
              if (!RefCascade(c->open[0][slot], c->openThresh[0][slot], lev, x, y, &sum)) continue;
              InsertSortRankedRects(&wl, sum, x, y, 16, 16);
            }
          GvsScanOpenWindow(c, slot, paired, lev, xlo, xhi, ylo, yhi, &gl);
          ASSERT_EQ(wl.count, gl.count) << photo << " level " << L << " point " << p;
          for (MLong i = 0; i < wl.count; ++i) {
            ASSERT_EQ(want[i].score, got[i].score) << photo << " level " << L << " point " << p << " entry " << i;
            ASSERT_EQ(want[i].q1, got[i].q1);
            ASSERT_EQ(want[i].q2, got[i].q2);
          }
          // The same with the slot's lists compiled beforehand (as a search keeps them from its
          // first round for its second).
          RankedRect kept[GVS_RANKED_MAX] = {};
          RankedRectList kl{0, kept};
          GvsScanOpenWindow(c, slot, paired, lev, xlo, xhi, ylo, yhi, &kl, &compiled);
          ASSERT_EQ(wl.count, kl.count) << photo << " level " << L << " point " << p << ", compiled beforehand";
          for (MLong i = 0; i < wl.count; ++i) {
            ASSERT_EQ(want[i].score, kept[i].score) << photo << " level " << L << " point " << p << " entry " << i;
            ASSERT_EQ(want[i].q1, kept[i].q1);
            ASSERT_EQ(want[i].q2, kept[i].q2);
          }
          entered += wl.count;
        }
      }
    }
  }
  EXPECT_GT(entered, 0) << "no corner passed any cascade: the comparison saw nothing";
  // With every threshold lowered out of reach, every corner whose patches lie inside enters: small
  // windows across each edge of each level, fewer corners than the list holds, show exactly which
  // corners the scan takes.
  const Grey g = LoadGrey(kPhotos[0]);
  for (int L = 0; L < 3; ++L) {
    const GvsLevel &lev = c->levels[L];
    FillLevel(g, lev);
    const MLong wi = lev.sum->width, hi = lev.sum->height;
    for (int p : {0, 12}) {
      const int slot = L * 20 + p;
      const bool paired = p == 12;
      float saved[3][3];
      for (int v = 0; v < 3; ++v) {
        std::memcpy(saved[v], c->openThresh[v][slot], sizeof saved[v]);
        for (int k = 0; k < 3; ++k) c->openThresh[v][slot][k] = -1e30f;
      }
      struct Win {
        MLong xlo, xhi, ylo, yhi;
      };
      const Win wins[] = {{5, 8, 10, 11}, {-3, 0, 10, 11}, {wi - 27, wi - 24, 10, 11}, {wi - 19, wi - 16, 10, 11},
                          {20, 21, -2, 1}, {20, 21, hi - 19, hi - 16}};
      for (const Win &w : wins) {
        RankedRect want[GVS_RANKED_MAX] = {}, got[GVS_RANKED_MAX] = {};
        RankedRectList wl{0, want}, gl{0, got};
        for (MLong y = w.ylo; y <= w.yhi; ++y)
          for (MLong x = w.xlo; x <= w.xhi; ++x) {
            if (!inside(lev, x, y) || (paired && (!inside(lev, x - 8, y) || !inside(lev, x + 8, y)))) continue;
            MLong sum = 0;
            for (int k = 0; k < 3; ++k) sum += RunLutListRT(c->open[0][slot][k], lev.sum, lev.sq, x, y, 16, 16);
            InsertSortRankedRects(&wl, sum, x, y, 16, 16);
          }
        GvsScanOpenWindow(c, slot, paired, lev, w.xlo, w.xhi, w.ylo, w.yhi, &gl);
        ASSERT_LE(wl.count, GVS_RANKED_MAX - 1) << "the window must hold fewer corners than the list";
        ASSERT_EQ(wl.count, gl.count) << "level " << L << " point " << p << " window " << w.xlo << ".." << w.xhi
                                      << " x " << w.ylo << ".." << w.yhi;
        for (MLong i = 0; i < wl.count; ++i) {
          ASSERT_EQ(want[i].q1, got[i].q1);
          ASSERT_EQ(want[i].q2, got[i].q2);
          ASSERT_EQ(want[i].score, got[i].score);
        }
      }
      for (int v = 0; v < 3; ++v) std::memcpy(c->openThresh[v][slot], saved[v], sizeof saved[v]);
    }
  }
  gvs_release_mouth(&h, pool.h);
}

// ---- image kernels ----------------------------------------------------------------------------

std::vector<uint8_t> RandomGrey(int w, int h, uint32_t seed, ImageChar **img) {
  std::vector<uint8_t> g(static_cast<size_t>(gvs_image_char_bytes(w, h)));
  *img = makeImageChar_buff(g.data(), w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) (*img)->rows[y][x] = static_cast<MByte>(rng());
  return g;
}

TEST(OutlineImageKernels, IntegralImagesAsColumnSumsOnUnclearedBlocks) {
  for (int w : {1, 7, 200, 201})
    for (int h : {1, 5, 50}) {
      ImageChar *img;
      auto g = RandomGrey(w, h, static_cast<uint32_t>(w * 7 + h), &img);
      std::vector<uint8_t> sb(static_cast<size_t>(gvs_image_int_bytes(w + 1, h + 1))), qb(sb.size());
      ImageInt *s = makeImageInt_buff(sb.data(), w + 1, h + 1), *q = makeImageInt_buff(qb.data(), w + 1, h + 1);
      // The blocks come uncleared (the levels' are not): every entry starts as a mark, and row 0
      // and column 0 come out zero, the sums over no pixels.
      for (int y = 0; y <= h; ++y)
        for (int x = 0; x <= w; ++x) s->rows[y][x] = q->rows[y][x] = 0xDEADBEEFu + static_cast<MDWord>(x + 977 * y);
      IntegImage(img, s, q);
      for (int x = 0; x <= w; ++x) {
        ASSERT_EQ(0u, s->rows[0][x]);
        ASSERT_EQ(0u, q->rows[0][x]);
      }
      for (int y = 0; y <= h; ++y) {
        ASSERT_EQ(0u, s->rows[y][0]);
        ASSERT_EQ(0u, q->rows[y][0]);
      }
      for (int x = 1; x <= w; ++x) {
        MDWord col = 0, col2 = 0;
        for (int y = 1; y <= h; ++y) {
          col += img->rows[y - 1][x - 1];
          col2 += static_cast<MDWord>(img->rows[y - 1][x - 1]) * img->rows[y - 1][x - 1];
          const MDWord left = x > 1 ? s->rows[y][x - 1] : 0, left2 = x > 1 ? q->rows[y][x - 1] : 0;
          ASSERT_EQ(left + col, s->rows[y][x]) << w << "x" << h << " at " << x << "," << y;
          ASSERT_EQ(left2 + col2, q->rows[y][x]) << w << "x" << h << " at " << x << "," << y;
        }
      }
    }
}

TEST(OutlineImageKernels, SimilaritySamplingIsInterAtEveryPixel) {
  ImageChar *src;
  auto g = RandomGrey(83, 61, 7, &src);
  std::vector<uint8_t> db(static_cast<size_t>(gvs_image_char_bytes(50, 47)));
  ImageChar *dst = makeImageChar_buff(db.data(), 50, 47);
  std::mt19937 rng(3);
  for (int trial = 0; trial < 40; ++trial) {
    // Scales about 0.5 to 2, turns either way, translations that put parts outside the source,
    // fractions of either sign.
    const double s = 0.5 + (rng() % 1500) / 1000.0, a = ((rng() % 2000) / 1000.0 - 1.0);
    const MInt64 t[4] = {static_cast<MInt64>(s * std::cos(a) * 65536), static_cast<MInt64>(s * std::sin(a) * 65536),
                         static_cast<MInt64>((static_cast<int>(rng() % 120) - 30) * 65536 + rng() % 65536),
                         static_cast<MInt64>((static_cast<int>(rng() % 100) - 30) * 65536 + rng() % 65536)};
    const MLong frac[4] = {0, 0, static_cast<MLong>(rng() % 131071) - 65535, static_cast<MLong>(rng() % 131071) - 65535};
    ImageAffine(src, dst, t, frac, nullptr);
    for (int j = 0; j < 47; ++j)
      for (int i = 0; i < 50; ++i) {
        const MInt64 x = t[2] + t[0] * i - t[1] * j, y = t[3] + t[1] * i + t[0] * j;
        ASSERT_EQ(Inter(src, x, y, frac[2], frac[3]), dst->rows[j][i]) << "trial " << trial << " at " << i << "," << j;
      }
  }
}

#ifdef __SIZEOF_INT128__
// Weights anywhere in 32 bits, with and without a mask, against the sample written out in 128-bit
// products: the row blends times the widest weights need more than 64 bits.
TEST(OutlineImageKernels, SamplingWithAnyWeightsKeepsTheWholeProducts) {
  ImageChar *src;
  auto g = RandomGrey(23, 19, 11, &src);
  const int W = 15, H = 11;
  std::vector<uint8_t> db(static_cast<size_t>(gvs_image_char_bytes(W, H))), mb(db.size());
  ImageChar *dst = makeImageChar_buff(db.data(), W, H), *mask = makeImageChar_buff(mb.data(), W, H);
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) mask->rows[j][i] = static_cast<MByte>((i + j) % 3 != 0);
  using Wide = __int128;
  auto floorShift = [](Wide v, int s) { return v >= 0 ? v >> s : -((-v + (Wide(1) << s) - 1) >> s); };
  const MLong weights[][2] = {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX},
                              {INT_MIN + 1, 65536}, {1 << 20, -(1 << 21)}, {40000, 20000}, {0, 8192}};
  // Scale 0.9, a slight turn, the pixels inside the source but for the last rows.
  const MInt64 t[4] = {58982, 6554, 2 * 65536 + 1000, 3 * 65536 + 777};
  for (const auto &w : weights) {
    const MLong frac[4] = {0, 0, w[0], w[1]};
    for (const bool masked : {false, true}) {
      ImageAffine(src, dst, t, frac, masked ? mask : nullptr);
      for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
          const MInt64 x = t[2] + t[0] * i - t[1] * j, y = t[3] + t[1] * i + t[0] * j;
          int want = 0;
          if ((!masked || mask->rows[j][i] != 0) && x >= 0 && y >= 0 && x < MInt64{22} * 65536 && y < MInt64{18} * 65536) {
            const int xi = static_cast<int>(x >> 16), yi = static_cast<int>(y >> 16);
            const Wide a = src->rows[yi][xi], b = src->rows[yi][xi + 1], c = src->rows[yi + 1][xi],
                       d = src->rows[yi + 1][xi + 1];
            if (masked) {
              const Wide top = (8192 - Wide(w[0])) * a + Wide(w[0]) * b, bot = (8192 - Wide(w[0])) * c + Wide(w[0]) * d;
              want = static_cast<int>((floorShift(Wide(w[1]) * top, 26) + floorShift((8192 - Wide(w[1])) * bot, 26)) & 255);
            } else {
              const Wide top = (65536 - Wide(w[0])) * a + Wide(w[0]) * b, bot = (65536 - Wide(w[0])) * c + Wide(w[0]) * d;
              const Wide v = floorShift(bot * (65536 - Wide(w[1])), 32) + floorShift(top * Wide(w[1]), 32);
              want = v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
              ASSERT_EQ(want, Inter(src, x, y, w[0], w[1])) << w[0] << "," << w[1] << " at " << i << "," << j;
            }
          }
          ASSERT_EQ(want, dst->rows[j][i]) << w[0] << "," << w[1] << (masked ? " masked" : "") << " at " << i << "," << j;
        }
    }
  }
}
#endif

TEST(OutlineImageKernels, ZoomTakesTheLumaByteOfEachStep) {
  // Luma of a YUYV source as a function of the position; steps that shrink and enlarge; a zoom
  // wider than the column table takes the same bytes.
  const int W = 3000, H = 12;
  std::vector<uint8_t> src(static_cast<size_t>(2 * W * H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      src[static_cast<size_t>(2 * (y * W + x))] = static_cast<uint8_t>(x * 7 + y * 31);
      src[static_cast<size_t>(2 * (y * W + x)) + 1] = 128;
    }
  for (MLong step : {512, 1024, 1536, 2560})
    for (MLong dw : {9, 400, 1100}) {
      const MLong cols = dw & ~3, rows = 3;
      if (((512 + static_cast<int64_t>(cols - 1) * step) >> 10) >= W || ((512 + static_cast<int64_t>(rows - 1) * step) >> 10) >= H)
        continue;
      std::vector<uint8_t> dst(static_cast<size_t>(cols * rows + 4), 0xAB);
      ZoomYUV422_gvs(dst.data(), 0, 0, 2 * W, step, 2 * dw, src.data(), dw, rows);
      for (MLong r = 0; r < rows; ++r)
        for (MLong c = 0; c < cols; ++c) {
          const int64_t sr = (512 + static_cast<int64_t>(r) * step) >> 10, sc = (512 + static_cast<int64_t>(c) * step) >> 10;
          ASSERT_EQ(src[static_cast<size_t>(2 * (sr * W + sc))], dst[static_cast<size_t>(r * cols + c)]) << step << " " << dw;
        }
      ASSERT_EQ(0xAB, dst[static_cast<size_t>(cols * rows)]);
    }
}

}  // namespace
