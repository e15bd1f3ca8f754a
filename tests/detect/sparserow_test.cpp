// The sparse cascades' rows of windows: the portable row and its tuned twins against the stage
// runner one window at a time, on made-up cascades whose runs of every sample count are long and
// whose windows pass deep into them, and on the compiled-in cascades over levels of the sample
// photographs (faces and faceless ones); rows starting at every column (or every few), every
// rotation, windows marked all, every other, at random or in one half alone, rows reaching past
// the level, start stages from the first to past the last, and extreme normalisations that drive
// the bins to both ends of the tables. The tables are held in storage that ends where they end, and the level's
// planes end with the last one, so a read past either shows under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cascade_tables.h"
#include "fd_cascade.h"
#include "fd_engine.h"
#include "photo_decode.h"
#include "sparse_level.h"

namespace {

struct RowKernel {
  const char *name;
  SparseRowFn fn;
};
std::vector<RowKernel> RowKernels() {
  std::vector<RowKernel> k = {{"portable", fd_sparse_row_c}};
  if (fd_sparse_row_avx2() != nullptr) k.push_back({"AVX2", fd_sparse_row_avx2()});
  if (fd_sparse_row_avx2_paired() != nullptr) k.push_back({"AVX2 paired votes", fd_sparse_row_avx2_paired()});
  if (fd_sparse_row_avx512() != nullptr) k.push_back({"AVX-512", fd_sparse_row_avx512()});
  if (fd_sparse_row_neon() != nullptr) k.push_back({"NEON", fd_sparse_row_neon()});
  return k;
}

struct RowPlan {
  int xStep;                // rows start at every xStep-th column
  std::vector<int> starts;  // start stages
  bool extremeInv;          // also inverse deviations 0, 1 and 2^28 - 1 for every window
};

// Every row kernel's results against the single window's, over the rows of the level; counts the
// windows that passed every stage from stage 0 into *passed and the deep ones into *deep.
void ExpectRowsMatch(SparseCascade *c, Level &lv, const RowPlan &plan, const std::string &what, long *passed,
                     long *deep) {
  static const std::vector<RowKernel> kernels = RowKernels();
  lv.Bind(c);
  std::mt19937 rng(9);
  for (int y = 0; y + c->H <= lv.h + 1; y++)
    for (int x0 = 0; x0 < lv.w; x0 += plan.xStep) {
      const MDWord first = MDWord(y << 9 | x0);
      SparseCandidate own[FD_SPARSE_ROW];
      for (int i = 0; i < FD_SPARSE_ROW; i++) own[i] = {first + MDWord(i), 0};
      fpaf_ComputeSparseInvVar_32shift(c, 4, own, FD_SPARSE_ROW);
      std::vector<std::vector<MDWord>> invs(1, std::vector<MDWord>(FD_SPARSE_ROW));
      for (int i = 0; i < FD_SPARSE_ROW; i++) invs[0][size_t(i)] = own[i].invStd;
      if (plan.extremeInv)
        for (MDWord v : {0u, 1u, (1u << 28) - 1}) invs.push_back(std::vector<MDWord>(FD_SPARSE_ROW, v));
      // Windows marked: all, every other, at random, the upper half alone, every third of the
      // lower half, a run across the halves' border, two windows nine columns apart across it,
      // the last three (the tuned rows narrow their vectors to eight lanes from the first live
      // window once the live ones lie within eight columns, from the ninth column at the latest),
      // the last two and four in the middle (the AVX2 row's four lanes, from the thirteenth
      // column at the latest); and scattered windows, which the AVX2 row picks into four-lane
      // vectors wherever they lie (one vector for four or fewer, two for five to eight): the
      // first and last columns alone, four and eight spread across the row, six with the second
      // vector part empty, nine (sixteen lanes first), and two to six at random.
      const int scattered = 2 + int(rng() % 5);
      unsigned randomSet = 0;
      while (__builtin_popcount(randomSet) < scattered) randomSet |= 1u << (rng() % FD_SPARSE_ROW);
      for (int pattern = 0; pattern < 16; pattern++) {
        MByte need[FD_SPARSE_ROW];
        for (int i = 0; i < FD_SPARSE_ROW; i++)
          need[i] = MByte(pattern == 0    ? 1
                          : pattern == 1  ? (i % 2 == 0)
                          : pattern == 2  ? (rng() % 3 == 0)
                          : pattern == 3  ? (i >= FD_SPARSE_ROW / 2)
                          : pattern == 4  ? (i < FD_SPARSE_ROW / 2 && i % 3 == 1)
                          : pattern == 5  ? (i >= 5 && i <= 10)
                          : pattern == 6  ? (i == 3 || i == 12)
                          : pattern == 7  ? (i >= FD_SPARSE_ROW - 3)
                          : pattern == 8  ? (i >= FD_SPARSE_ROW - 2)
                          : pattern == 9  ? (i >= 6 && i <= 9)
                          : pattern == 10 ? (i == 0 || i == FD_SPARSE_ROW - 1)
                          : pattern == 11 ? (i % 5 == 0)
                          : pattern == 12 ? (i % 2 == 1)
                          : pattern == 13 ? (i == 1 || i == 4 || i == 8 || i == 9 || i == 13 || i == 14)
                          : pattern == 14 ? (i % 2 == 0 || i == 15)
                                          : ((randomSet >> i) & 1u));
        for (const std::vector<MDWord> &inv : invs)
          for (int rot = 1; rot <= 4; rot++)
            for (int start : plan.starts) {
              MLong want[FD_SPARSE_ROW], wantConf[FD_SPARSE_ROW];
              for (int i = 0; i < FD_SPARSE_ROW; i++) {
                want[i] = wantConf[i] = -999;
                if (!need[i]) continue;
                const SparseCandidate cd = {first + MDWord(i), inv[size_t(i)]};
                want[i] = runSparseClassifier_32shift(c, &cd, rot, &wantConf[i], start);
                if (pattern == 0 && start == 0) {
                  *passed += want[i] == 1;
                  *deep += want[i] <= -3;
                }
              }
              for (const RowKernel &k : kernels) {
                MLong r[FD_SPARSE_ROW], cf[FD_SPARSE_ROW];
                for (int i = 0; i < FD_SPARSE_ROW; i++) r[i] = cf[i] = -999;
                k.fn(c, first, inv.data(), need, rot, start, r, cf);
                for (int i = 0; i < FD_SPARSE_ROW; i++) {
                  ASSERT_EQ(want[i], r[i]) << what << ", " << k.name << ", row " << x0 << "," << y << " lane " << i
                                           << " rotation " << rot << " start " << start << " inv " << inv[size_t(i)];
                  ASSERT_EQ(wantConf[i], cf[i]) << what << ", " << k.name << ", row " << x0 << "," << y << " lane " << i
                                                << " rotation " << rot << " start " << start;
                }
              }
            }
      }
    }
}

TEST(SparseRow, MadeUpCascadesPassingDeep) {
  std::mt19937 rng(5);
  long passed = 0, deep = 0;
  for (int round = 0; round < 3; round++) {
    const int w = 23 + round * 9, h = 21 + round * 4;
    std::vector<MByte> grey(size_t(w) * h);
    for (auto &g : grey) g = MByte(rng());
    if (round == 1)  // stark blocks: samples of 0 and 255
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) grey[size_t(y) * w + x] = MByte(((x / 3 + y / 2) & 1) ? 255 : 0);
    Level lv(grey, w, h);
    cascade::SparseModel model = cascade::RandomSparse(rng, 7, round == 0 ? 12 : 60);
    // Low thresholds keep windows alive through most stages; one stage in the middle rejects some.
    for (auto &st : model.stages) st.threshold = -int32_t(12000 * st.features.size());
    model.stages[4].threshold = 0;
    const TableWords table(cascade::WriteSparse(model, false), 0);
    SparseCascade *c = nullptr;
    ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, table.data(), table.size, 5, &c), MOK);
    ExpectRowsMatch(c, lv, {1, {0, 2, 6, 7, 8}, true}, "round " + std::to_string(round), &passed, &deep);
    // The search's cut to its first stages.
    c->stageCount = 3;
    ExpectRowsMatch(c, lv, {2, {0, 2}, false}, "round " + std::to_string(round) + " cut", &passed, &deep);
    fpaf_ReleaseSparseCascade(&c, nullptr);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(passed, 0) << "no window passed: the last stages were not compared";
  EXPECT_GT(deep, 0);
}

// The stage sums of a row's windows taken together (a feature read once for up to four of them)
// against each window's own: sets of one to sixteen columns (the groups of four and the one to
// three left), at both ends of a sixteen-window row, every stage and rotation, the windows' own
// inverse deviations and extreme ones that drive the bins to both ends of the tables.
TEST(SparseRow, StageSumsOfWindowsTogetherAreEachWindowsOwn) {
  std::mt19937 rng(31);
  const int w = 40, h = 26;
  std::vector<MByte> grey(size_t(w) * h);
  for (auto &g : grey) g = MByte(rng());
  Level lv(grey, w, h);
  const cascade::SparseModel model = cascade::RandomSparse(rng, 5, 40);
  const TableWords table(cascade::WriteSparse(model, false), 0);
  SparseCascade *c = nullptr;
  ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, table.data(), table.size, 5, &c), MOK);
  lv.Bind(c);
  const std::vector<std::vector<MLong>> sets = {{0},          {15},         {0, 1},        {3, 12},
                                                {0, 7, 15},   {1, 2, 3, 4}, {0, 4, 8, 12}, {0, 3, 7, 9, 15},
                                                {2, 5, 6, 8, 11, 13, 14},   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
  long compared = 0;
  for (int y = 0; y + c->H <= h; y += 3)
    for (int x0 = 0; x0 + 16 + c->W - 1 <= w; x0 += 4) {
      const MByte *base = lv.levels[0].imageData + x0 + y * w;
      SparseCandidate own[16];
      for (int i = 0; i < 16; i++) own[i] = {MDWord(y << 9 | (x0 + i)), 0};
      fpaf_ComputeSparseInvVar_32shift(c, 4, own, 16);
      for (const int invKind : {0, 1, 2, 3})
        for (const std::vector<MLong> &cols : sets) {
          std::vector<MLong> inv;
          for (MLong k : cols)
            inv.push_back(invKind == 0 ? MLong(own[k].invStd) : invKind == 1 ? 0 : invKind == 2 ? 1 : (1 << 28) - 1);
          for (int rot = 1; rot <= 4; rot++)
            for (MLong t = 0; t < c->stageCount; t++) {
              std::vector<int64_t> sums(cols.size() + 2, -777);
              fd_sparse_stage_sums(&c->stages[t], rot, base, cols.data(), inv.data(), MLong(cols.size()), sums.data());
              for (size_t i = 0; i < cols.size(); i++)
                ASSERT_EQ(sums[i], fd_sparse_stage_sum(&c->stages[t], rot, base + cols[i], inv[i]))
                    << "row " << x0 << "," << y << " window " << cols[i] << " of " << cols.size() << " rotation " << rot
                    << " stage " << t;
              ASSERT_EQ(sums[cols.size()], -777) << "written past the windows";
              compared += long(cols.size());
            }
        }
    }
  fpaf_ReleaseSparseCascade(&c, nullptr);
  EXPECT_GT(compared, 0);
}

// Levels from a photo's grey values: the whole photo and its middle, shrunk by nearest neighbour
// to the sizes of the search's levels.
std::vector<std::vector<MByte>> PhotoLevels(const char *name, int w, int h) {
  std::vector<std::vector<MByte>> out;
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/" + name, &img, &err)) return out;
  for (int part : {1, 2}) {
    const int cw = img.width / part, ch = img.height / part, x0 = (img.width - cw) / 2, y0 = (img.height - ch) / 2;
    std::vector<MByte> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t *q = &img.px[(size_t(y0 + y * ch / h) * img.width + size_t(x0 + x * cw / w)) * 4];
        px[size_t(y) * w + x] = MByte((77 * q[0] + 150 * q[1] + 29 * q[2]) >> 8);
      }
    out.push_back(std::move(px));
  }
  return out;
}

TEST(SparseRow, CompiledInCascadesOnPhotoLevels) {
  const FdModelTables *t = fd_default_model_tables();
  if (t == nullptr) GTEST_SKIP() << "no tables compiled in";
  long passed = 0, deep = 0, cascades = 0;
  for (int v = 0; v < FD_VIEWS; ++v) {
    if (t->sparse[v] == nullptr) continue;
    // A mirror view's table takes its parent's parameters and votes (the view before it).
    SparseCascade *parent = nullptr, *c = nullptr;
    const TableWords own(t->sparse[v], size_t(t->sparseBytes[v]), 0);
    if (fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, own.data(), own.size, 5, &c) != MOK) {
      if (v == 0 || t->sparse[v - 1] == nullptr ||
          fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, t->sparse[v - 1], t->sparseBytes[v - 1], 5, &parent) != MOK ||
          fpaf_LoadLUTHidSparseCascade(nullptr, parent, own.data(), own.size, 5, &c) != MOK)
        continue;
    }
    for (const char *photo : {"grace_hopper.jpg", "astronaut.png", "faceless/coffee.jpg", "faceless/chelsea.jpg"}) {
      const std::vector<std::vector<MByte>> levels = PhotoLevels(photo, 48, 40);
      ASSERT_FALSE(levels.empty()) << photo;
      for (size_t k = 0; k < levels.size(); ++k) {
        Level lv(levels[k], 48, 40);
        ExpectRowsMatch(c, lv, {3, {0, 2, 3}, false}, "view " + std::to_string(v) + " " + photo + " level " + std::to_string(k),
                        &passed, &deep);
        if (HasFatalFailure()) return;
      }
    }
    ++cascades;
    fpaf_ReleaseSparseCascade(&c, nullptr);
    if (parent != nullptr) fpaf_ReleaseSparseCascade(&parent, nullptr);
  }
  EXPECT_GT(cascades, 0);
  EXPECT_GT(deep, 0);
}

// The rows' confidences divide a window's summed margins by the stages run in the lanes, by a
// product with the divisor's reciprocal and one correction: exact multiples of the divisor and
// one either side (where the product may fall just short), the ends of the 32-bit range (a
// quotient of 2^31 or more, divisor 1), divisors from 1 to past any cascade's stage count and the
// largest the rows accept, at random, in runs of every length (the tail's lanes).
TEST(SparseRow, LaneQuotientsAreTheDivisions) {
  std::mt19937 rng(21);
  std::vector<MLong> divisors = {(1 << 20) - 1, 1 << 19, 65537, 1000};
  for (MLong n = 1; n <= 70; n++) divisors.push_back(n);
  int ran = 0;
  for (const MLong wide : {1, 0}) {
    for (const MLong n : divisors) {
      std::vector<MDWord> a = {0, 1, 2, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
      const uint64_t top = 0xFFFFFFFFull / uint64_t(n);
      for (uint64_t k : {uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(1000), top / 2, top - 1, top})
        for (int d = -1; d <= 1; d++) {
          const int64_t v = int64_t(k * uint64_t(n)) + d;
          if (v >= 0 && v <= 0xFFFFFFFFll) a.push_back(MDWord(v));
        }
      for (int i = 0; i < 200; i++) {
        const MDWord k = MDWord(rng() % (top + 1));
        a.push_back(i % 2 ? k * MDWord(n) : MDWord(rng()));
      }
      for (size_t len : {a.size(), size_t(1), size_t(7), size_t(9), size_t(17)}) {
        std::vector<MLong> got(len + 3, -12345);
        if (fd_sparse_quotients_x86(wide, a.data(), MLong(len), n, got.data()) == 0) break;
        ran++;
        for (size_t i = 0; i < len; i++) ASSERT_EQ(got[i], MLong(int64_t(a[i]) / n)) << a[i] << " / " << n;
        for (size_t i = len; i < len + 3; i++) ASSERT_EQ(got[i], -12345) << "written past the run";
      }
    }
  }
  if (ran == 0) GTEST_SKIP() << "no x86-64 row twins on this processor or build";
}

}  // namespace
