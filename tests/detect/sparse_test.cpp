// Sparse cascades: table loading and refusal, window normalisation, and stage sums of every
// search rotation against a brute-force evaluator over random images and random tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cascade_tables.h"
#include "fd_cascade.h"
#include "fd_image.h"
#include "sparse_level.h"

namespace {

TEST(FdSqrt, TableRootAndRestoringRoot) {
  EXPECT_EQ(affastSqrt(0), 0);
  EXPECT_EQ(affastSqrt(1), 1);
  EXPECT_EQ(affastSqrt(2), 1);
  EXPECT_EQ(affastSqrt(3), 1);
  EXPECT_EQ(affastSqrt(255), 15);
  EXPECT_EQ(affastSqrt(65536), 256);
  EXPECT_EQ(affastSqrt(-5), -1);
  EXPECT_EQ(afSquareRootTable[5], 35);
  for (MLong v = 0; v < 256; v++) EXPECT_EQ(affastSqrt(v), MLong(std::floor(std::sqrt(double(v)))));
  std::mt19937 rng(1);
  for (int i = 0; i < 2000; i++) {  // table precision: within 1/16 of the root
    MLong v = MLong(rng() >> 1);
    double r = std::sqrt(double(v));
    EXPECT_NEAR(affastSqrt(v), r, r / 16 + 1) << v;
  }
  // The table's entry and shift at every bit length, at both ends of each and between them: the
  // least even shift that brings the value below 256.
  auto byShifts = [](MLong v) {
    MLong s = 0;
    while ((v >> s) >= 256) s += 2;
    const MLong r = afSquareRootTable[v >> s];
    return s < 8 ? r >> (4 - s / 2) : (s == 8 ? r : r << (s / 2 - 4));
  };
  for (int b = 0; b < 31; b++)
    for (MLong v : {MLong(1) << b, (MLong(1) << b) - 1, (MLong(1) << b) + 1, MLong(3) << (b > 1 ? b - 2 : 0),
                    MLong((int64_t(1) << (b + 1)) - 1)})
      ASSERT_EQ(affastSqrt(v), byShifts(v)) << v;
  for (int i = 0; i < 20000; i++) {
    const MLong v = MLong(rng() >> (1 + rng() % 31));
    ASSERT_EQ(affastSqrt(v), byShifts(v)) << v;
  }
  EXPECT_EQ(afSqrt64(0, 1), 65536);
  EXPECT_EQ(afSqrt64(0xFFFFFFFFu, 0x0FFFFFFFu), (1 << 30) - 1);
  for (int i = 0; i < 2000; i++) {
    uint64_t v = (uint64_t(rng()) << 32 | rng()) >> 4;
    uint64_t r = uint64_t(afSqrt64(MDWord(v), MDWord(v >> 32)));
    EXPECT_LE(r * r, v);
    EXPECT_GT((r + 1) * (r + 1), v);
  }
  EXPECT_EQ(fd_inverse_root(0), 0u);
  EXPECT_EQ(fd_inverse_root(4), (1u << 28) / 2);
}

// The normalisation's root below 2^52 comes from the processor's square root: it must be the
// restoring root's floor everywhere, at perfect squares and one either side above all, where a
// rounded square root lands on the wrong integer.
TEST(FdSqrt, ProcessorRootIsTheRestoringRoot) {
  std::vector<int64_t> roots = {1, 2, 46340, 46341, 65535, 65536, 1 << 20, 3037000, (1 << 26) - 1};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 3000; i++) roots.push_back(int64_t(rng() % ((1u << 26) - 2)) + 1);
  std::vector<int64_t> values = {0, 1, 2, 3, (int64_t(1) << 31) - 1, int64_t(1) << 31, (int64_t(1) << 52) - 1};
  for (int64_t k : roots)
    for (int64_t d = -1; d <= 1; d++) values.push_back(k * k + d);
  for (int i = 0; i < 3000; i++) values.push_back(int64_t(rng() >> (12 + rng() % 40)));
  for (int64_t v : values) {
    if (v < 0 || v >= (int64_t(1) << 52)) continue;
    const MLong restoring = afSqrt64(MDWord(uint64_t(v)), MDWord(uint64_t(v) >> 32));
    ASSERT_EQ(fd_floor_root52(v), restoring) << v;
    if (v < (int64_t(1) << 31)) continue;  // below: the table root
    ASSERT_EQ(fd_inverse_root(v), restoring > 0 ? (1u << 28) / MDWord(restoring) : 0u) << v;
  }
  // From 2^52 on the restoring root itself.
  const int64_t big = (int64_t(1) << 56) + 12345;
  EXPECT_EQ(fd_inverse_root(big), (1u << 28) / MDWord(afSqrt64(MDWord(uint64_t(big)), MDWord(uint64_t(big) >> 32))));
}

// The vector twin of the inverse root (the LUT rows normalise their windows with it) gives the
// scalar root's value for every value: zero and negative ones, each bit length of the table's
// range at both ends (where its shift changes), perfect squares and one either side in both
// ranges, the ends of the processor root's range and values beyond it, in runs of every length
// (the tail's lanes masked) and at random.
TEST(FdSqrt, VectorInverseRootsMatchTheScalarRoot) {
  std::vector<int64_t> values = {0, -1, -(int64_t(1) << 40), 1, 2, 3, 255, 256, 257, 65535, 65536,
                                 (int64_t(1) << 31) - 1, int64_t(1) << 31, (int64_t(1) << 31) + 1,
                                 (int64_t(1) << 52) - 1, int64_t(1) << 52, (int64_t(1) << 56) + 12345,
                                 INT64_MAX};
  for (int b = 0; b < 62; b++)
    for (int64_t d = -1; d <= 1; d++) values.push_back((int64_t(1) << b) + d);
  std::mt19937_64 rng(11);
  std::vector<int64_t> roots = {2, 15, 16, 17, 255, 256, 46340, 46341, 65535, 65536, 3037000, (1 << 26) - 1};
  for (int i = 0; i < 2000; i++) roots.push_back(int64_t(rng() % ((1u << 26) - 2)) + 1);
  for (int64_t k : roots)
    for (int64_t d = -1; d <= 1; d++) values.push_back(k * k + d);
  for (int i = 0; i < 20000; i++) values.push_back(int64_t(rng() >> (1 + rng() % 63)) - (i % 50 == 0 ? 1000 : 0));
  std::vector<MDWord> got(values.size(), 0xDEADBEEFu);
  if (fd_inverse_roots_avx512(values.data(), MLong(values.size()), got.data()) == 0)
    GTEST_SKIP() << "no AVX-512 twin on this processor or build";
  for (size_t i = 0; i < values.size(); i++) ASSERT_EQ(got[i], fd_inverse_root(values[i])) << values[i];
  // Runs of 1 to 33 values write exactly their own entries.
  for (MLong n = 1; n <= 33; n++) {
    std::vector<MDWord> out(40, 0xDEADBEEFu);
    ASSERT_EQ(fd_inverse_roots_avx512(values.data() + 100, n, out.data()), 1);
    for (MLong i = 0; i < 40; i++)
      ASSERT_EQ(out[size_t(i)], i < n ? fd_inverse_root(values[size_t(100 + i)]) : 0xDEADBEEFu) << n << " " << i;
  }
}

TEST(SparseLoad, ConsumesExactlyItsBytesAndRefusesDamage) {
  std::mt19937 rng(7);
  for (int round = 0; round < 6; round++) {
    cascade::SparseModel parentModel = cascade::RandomSparse(rng, 1 + round, 12);
    Table parentTable(cascade::WriteSparse(parentModel, false));
    Table childTable(cascade::WriteSparse(cascade::MirrorSparse(parentModel), true));
    SparseCascade *parent = nullptr, *child = nullptr;
    ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, parentTable.data(), parentTable.size, 5, &parent), MOK);
    ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, parent, childTable.data(), childTable.size, 5, &child), MOK);
    ASSERT_EQ(parent->stageCount, MLong(parentModel.stages.size()));
    for (MLong s = 0; s < parent->stageCount; s++) {
      const auto &ms = parentModel.stages[size_t(s)];
      EXPECT_EQ(parent->stages[s].n, MLong(ms.features.size()));
      EXPECT_EQ(parent->stages[s].threshold, ms.threshold);
      EXPECT_EQ(child->stages[s].params, parent->stages[s].params);
      EXPECT_EQ(child->stages[s].luts, parent->stages[s].luts);
      EXPECT_NE(child->stages[s].samples, parent->stages[s].samples);
      EXPECT_EQ(parent->stages[s].luts[0], ms.features[0].lut[0]);
    }
    EXPECT_EQ(std::vector<MLong>(parent->area, parent->area + 5), (std::vector<MLong>{1369, 961, 676, 484, 324}));
    // Every shorter length and one extra word are refused; the refused load allocates nothing.
    for (MLong len = 0; len < parentTable.size; len += (round == 0 ? 1 : 7)) {
      SparseCascade *c = reinterpret_cast<SparseCascade *>(1);
      ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, parentTable.data(), len, 5, &c), MERR_INVALID_PARAM) << len;
      ASSERT_EQ(c, nullptr);
    }
    SparseCascade *c = nullptr;
    EXPECT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, parentTable.data(), parentTable.size + 4, 5, &c),
              MERR_INVALID_PARAM);
    for (MLong len = 0; len < childTable.size; len += 5)
      ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, parent, childTable.data(), len, 5, &c), MERR_INVALID_PARAM);
    // The writer's reader agrees and refuses the same damage.
    cascade::SparseModel back;
    std::string why;
    ASSERT_TRUE(cascade::ReadSparse(reinterpret_cast<const uint8_t *>(parentTable.data()), size_t(parentTable.size),
                                    nullptr, &back, &why))
        << why;
    EXPECT_EQ(cascade::WriteSparse(back, false), cascade::WriteSparse(parentModel, false));
    EXPECT_FALSE(cascade::ReadSparse(reinterpret_cast<const uint8_t *>(parentTable.data()), size_t(parentTable.size - 2),
                                     nullptr, &back, &why));
    fpaf_ReleaseSparseCascade(&child, nullptr);
    fpaf_ReleaseSparseCascade(&parent, nullptr);
  }
}

TEST(SparseLoad, InconsistentTablesAreRefused) {
  std::mt19937 rng(9);
  cascade::SparseModel model = cascade::RandomSparse(rng, 2, 6);
  const std::vector<uint8_t> good = cascade::WriteSparse(model, false);
  auto set32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  const size_t stage0 = 16;
  std::vector<std::vector<uint8_t>> bad = {
      set32(good, 4, 0),                       // no stages
      set32(good, 4, 100000),                  // absurd stage count
      set32(good, 8, 40),                      // window wider than a sample can address
      set32(good, 12, 19),                     // not square
      set32(good, stage0, 0x7FFFFFFF),         // feature count
      set32(good, stage0 + 8, 0xFFFFFFFF),     // negative count
      set32(good, stage0 + 8, good[stage0 + 8] + 1u),  // counts no longer sum to n
      set32(good, stage0 + 24, 0x0C0Du),        // a level-3 sample at x 13 leaves the window
      set32(good, stage0 + 24, 0x1000u),       // level 4
  };
  for (size_t i = 0; i < bad.size(); i++) {
    Table t(bad[i]);
    SparseCascade *c = nullptr;
    EXPECT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), t.size, 5, &c), MERR_INVALID_PARAM) << i;
  }
  // A mirror table whose counts differ from its parent's is refused.
  Table parentTable(good);
  SparseCascade *parent = nullptr, *c = nullptr;
  ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, parentTable.data(), parentTable.size, 5, &parent), MOK);
  cascade::SparseModel other = cascade::RandomSparse(rng, 2, 6);
  Table wrongChild(cascade::WriteSparse(cascade::MirrorSparse(other), true));
  EXPECT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, parent, wrongChild.data(), wrongChild.size, 5, &c), MERR_INVALID_PARAM);
  // A table that is not 4-byte aligned is refused rather than read unaligned.
  std::vector<uint8_t> shifted(1, 0);
  shifted.insert(shifted.end(), good.begin(), good.end());
  const MByte *odd = shifted.data() + 1;
  if (reinterpret_cast<uintptr_t>(odd) % 4 != 0) {
    EXPECT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, odd, MLong(good.size()), 5, &c), MERR_INVALID_PARAM);
  }
  fpaf_ReleaseSparseCascade(&parent, nullptr);
}

// Reference normalisation of window (x, y): the 18 x 18 window inset by one pixel.
MDWord RefInv(const Level &lv, int x, int y) {
  int64_t s1 = 0, s2 = 0;
  for (int j = 1; j < 19; j++)
    for (int i = 1; i < 19; i++) {
      int v = lv.at(0, x + i, y + j);
      s1 += v;
      s2 += v * v;
    }
  int64_t var = 324 * s2 - s1 * s1;
  if (var <= 0) return 0;
  MLong root = var < (int64_t(1) << 31) ? affastSqrt(MLong(var)) : afSqrt64(MDWord(var), MDWord(var >> 32));
  return (1u << 28) / MDWord(root);
}

// Brute force: samples rotated into the window and read from the level images directly.
MLong RefRun(const cascade::SparseModel &m, const Level &lv, int x, int y, MDWord inv, int rotation, int start,
             MLong *conf) {
  const int W = m.width;
  int64_t acc = 0;
  const int stages = int(m.stages.size());
  for (int t = start; t < stages; t++) {
    int64_t sum = 0;
    for (const auto &f : m.stages[size_t(t)].features) {
      int value = 0;
      const size_t half = f.samples.size() / 2;
      for (size_t k = 0; k < f.samples.size(); k++) {
        const auto &s = f.samples[k];
        const int z = 1 << s.level;
        int col = s.x, row = s.y;
        if (rotation == 2) col = s.y, row = W - s.x - z;
        if (rotation == 3) col = W - s.y - z, row = s.x;
        if (rotation == 4) col = W - s.x - z, row = W - s.y - z;
        const int v = lv.at(s.level, x + col, y + row);
        value += k < half ? v : -v;
      }
      const int32_t t14 = int32_t(uint32_t(f.param0) + uint32_t(inv) * uint32_t(value)) >> 14;
      int32_t bin = int32_t(uint32_t(f.param1) * uint32_t(t14) + (1u << 20)) >> 21;
      bin = std::clamp(bin, 0, 47);
      sum += f.lut[size_t(bin)];
    }
    const int64_t margin = sum - m.stages[size_t(t)].threshold;
    if (margin < 1) {
      *conf = MLong(acc / (stages - start));
      return -t;
    }
    acc += margin >> 10;
  }
  *conf = MLong(acc / (stages - start));
  return 1;
}

TEST(SparseRun, EveryRotationMatchesBruteForce) {
  std::mt19937 rng(21);
  for (int round = 0; round < 3; round++) {
    const int w = 44 + round * 3, h = 37 + round * 2;
    std::vector<MByte> grey(size_t(w) * h);
    for (auto &g : grey) g = MByte(rng() % 256);
    if (round == 2)  // smooth image: longer runs through the stages
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) grey[size_t(y) * w + x] = MByte(128 + 60 * std::sin(x * 0.3) * std::cos(y * 0.2));
    Level lv(grey, w, h);
    cascade::SparseModel model = cascade::RandomSparse(rng, 6, 25);
    for (auto &st : model.stages) st.threshold = -int32_t(12000 * st.features.size());  // let windows pass
    model.stages[3].threshold = 0;
    Table table(cascade::WriteSparse(model, false));
    SparseCascade *c = nullptr;
    ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, table.data(), table.size, 5, &c), MOK);
    lv.Bind(c);
    std::vector<SparseCandidate> cands;
    for (int y = 0; y + 20 <= h; y++)
      for (int x = 0; x + 20 <= w; x++) cands.push_back({MDWord(y << 9 | x), 0});
    ASSERT_EQ(fpaf_ComputeSparseInvVar_32shift(c, 4, cands.data(), MLong(cands.size())), MLong(cands.size()));
    int passed = 0, deep = 0;
    for (const auto &cd : cands) {
      const int x = int(cd.word & 511), y = int(cd.word >> 9);
      ASSERT_EQ(cd.invStd, RefInv(lv, x, y)) << x << "," << y;
      for (int rot = 1; rot <= 4; rot++)
        for (int start : {0, 2}) {
          MLong conf = 12345, refConf = 0;
          const MLong r = runSparseClassifier_32shift(c, &cd, rot, &conf, start);
          ASSERT_EQ(r, RefRun(model, lv, x, y, cd.invStd, rot, start, &refConf)) << x << "," << y << " rot " << rot;
          ASSERT_EQ(conf, refConf);
          passed += r == 1;
          deep += r <= -3;
        }
    }
    EXPECT_GT(deep + passed, 0);
    fpaf_ReleaseSparseCascade(&c, nullptr);
  }
}

TEST(SparseRun, MirrorTableScoresTheMirroredWindowAlike) {
  std::mt19937 rng(33);
  const int w = 46, h = 33;
  std::vector<MByte> grey(size_t(w) * h), mirrored(grey.size());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) grey[size_t(y) * w + x] = MByte(128 + 70 * std::sin(x * 0.21 + y * 0.05) + rng() % 40);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) mirrored[size_t(y) * w + x] = grey[size_t(y) * w + (w - 1 - x)];
  Level a(grey, w, h), b(mirrored, w, h);
  cascade::SparseModel model = cascade::RandomSparse(rng, 5, 30);
  for (auto &st : model.stages) st.threshold = -int32_t(9000 * st.features.size());
  Table pt(cascade::WriteSparse(model, false)), ct(cascade::WriteSparse(cascade::MirrorSparse(model), true));
  SparseCascade *parent = nullptr, *child = nullptr;
  ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, pt.data(), pt.size, 5, &parent), MOK);
  ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, parent, ct.data(), ct.size, 5, &child), MOK);
  a.Bind(parent);
  b.Bind(child);
  const int mirrorRotation[5] = {0, 1, 3, 2, 4};  // a quarter turn flips its sense in the mirror
  int compared = 0, passed = 0;
  for (int y = 0; y + 20 <= h; y++)
    for (int x = 0; x + 20 <= w; x++) {
      SparseCandidate ca = {MDWord(y << 9 | x), 0}, cb = {MDWord(y << 9 | (w - 20 - x)), 0};
      fpaf_ComputeSparseInvVar_32shift(parent, 4, &ca, 1);
      fpaf_ComputeSparseInvVar_32shift(child, 4, &cb, 1);
      ASSERT_EQ(ca.invStd, cb.invStd);
      for (int rot = 1; rot <= 4; rot++) {
        MLong confA = 0, confB = 0;
        const MLong ra = runSparseClassifier_32shift(parent, &ca, rot, &confA, 0);
        const MLong rb = runSparseClassifier_32shift(child, &cb, mirrorRotation[rot], &confB, 0);
        ASSERT_EQ(ra, rb) << x << "," << y << " rot " << rot;
        ASSERT_EQ(confA, confB);
        compared++;
        passed += ra == 1;
      }
    }
  EXPECT_GT(compared, 0);
  EXPECT_GT(passed, 0);  // some windows pass every stage, so the scores compared are whole
  fpaf_ReleaseSparseCascade(&child, nullptr);
  fpaf_ReleaseSparseCascade(&parent, nullptr);
}

TEST(SparseRun, EdgeCases) {
  std::mt19937 rng(5);
  cascade::SparseModel model = cascade::RandomSparse(rng, 3, 5);
  for (auto &f : model.stages[0].features) f.samples[0] = {0, 0, 2};
  Table table(cascade::WriteSparse(model, false));
  SparseCascade *c = nullptr;
  ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, table.data(), table.size, 5, &c), MOK);
  std::vector<MByte> flat(30 * 24, 77);
  Level lv(flat, 30, 24);
  lv.Bind(c);
  // Rotation 4 maps sample (0, 0, level 2) to column 16, row 16 of level image 2.
  EXPECT_EQ(c->stages[0].offsets[0][0], MDWord(2 * 30 * 24));
  EXPECT_EQ(c->stages[0].offsets[3][0], MDWord(2 * 30 * 24 + 16 * 30 + 16));
  SparseCandidate cand = {MDWord(2 << 9 | 3), 99};
  fpaf_ComputeSparseInvVar_32shift(c, 4, &cand, 1);
  EXPECT_EQ(cand.invStd, 0u);  // a flat window
  // Rejection in the start stage: confidence 0, result minus the start stage.
  c->stages[1].threshold = 0x7FFFFFFF;
  MLong conf = 55;
  EXPECT_EQ(runSparseClassifier_32shift(c, &cand, 1, &conf, 1), -1);
  EXPECT_EQ(conf, 0);
  // A start stage past the end passes with confidence 0; windows outside the level are rejected.
  conf = 55;
  EXPECT_EQ(runSparseClassifier_32shift(c, &cand, 1, &conf, 3), 1);
  EXPECT_EQ(conf, 0);
  SparseCandidate outside = {MDWord(10 << 9 | 11), 0};
  conf = 55;
  EXPECT_EQ(runSparseClassifier_32shift(c, &outside, 1, &conf, 0), 0);
  EXPECT_EQ(conf, 0);
  EXPECT_EQ(runSparseClassifier_32shift(c, &cand, 5, &conf, 0), 0);
  fpaf_ComputeSparseInvVar_32shift(c, 4, &outside, 1);
  EXPECT_EQ(outside.invStd, 0u);
  // The 16-bit window sum of an 18 x 18 window of 255 (82,620) comes out exactly from two parts.
  std::vector<MByte> white(20 * 20, 255);
  white[0] = 0;  // some variance outside the inset window is irrelevant
  Level wl(white, 20, 20);
  SparseCascade *c2 = nullptr;
  ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, table.data(), table.size, 5, &c2), MOK);
  wl.Bind(c2);
  SparseCandidate wc = {0, 1};
  fpaf_ComputeSparseInvVar_32shift(c2, 4, &wc, 1);
  EXPECT_EQ(wc.invStd, 0u);  // 324 * 324 * 255^2 - 82620^2 = 0
  fpaf_ReleaseSparseCascade(&c2, nullptr);
  fpaf_ReleaseSparseCascade(&c, nullptr);
}

}  // namespace
