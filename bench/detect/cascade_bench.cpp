// Window evaluations per second of the two cascade engines, on random tables of the sizes the
// detector's tables have, with thresholds low enough that every window runs every stage; the
// sparse cascade one window at a time and a row at a time through each row kernel, the LUT Haar
// cascade one window at a time and a row at a time through each row kernel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cascade_tables.h"
#include "fd_cascade.h"
#include "fd_image.h"

namespace {

std::vector<uint32_t> Aligned(const std::vector<uint8_t> &b) {
  std::vector<uint32_t> w((b.size() + 3) / 4);
  std::memcpy(w.data(), b.data(), b.size());
  return w;
}

// A sparse cascade of the detector's stage sizes bound to a 200 x 150 random level (four planes)
// and its integral images.
struct SparseLevel {
  static constexpr int w = 200, h = 150;
  std::vector<uint32_t> table;
  std::vector<MByte> planes = std::vector<MByte>(size_t(w) * h * 4);
  std::vector<MWord> sum = std::vector<MWord>(512 * size_t(h + 3));
  std::vector<MDWord> sq = std::vector<MDWord>(512 * size_t(h + 3));
  SparseCascade *c = nullptr;
  SparseLevel() {
    std::mt19937 rng(1);
    const int perStage[] = {3, 10, 15, 20, 30, 40, 52, 65, 75, 85, 90, 100};
    cascade::SparseModel m;
    for (int n : perStage) {
      cascade::SparseStage st;
      for (int i = 0; i < n; i++) st.features.push_back(cascade::RandomSparse(rng, 1, 1).stages[0].features[0]);
      st.threshold = -40000000;
      m.stages.push_back(st);
    }
    const std::vector<uint8_t> bytes = cascade::WriteSparse(m, false);
    table = Aligned(bytes);
    fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, reinterpret_cast<MByte *>(table.data()), MLong(bytes.size()), 5, &c);
    for (auto &p : planes) p = MByte(rng());
    iafIntegralImage_8u16u_32s_C1R_Sparse_32shift(planes.data(), w, sum.data(), 1024, sq.data(), 2048, w, h);
    AfImage levels[4];
    for (int l = 0; l < 4; l++) levels[l] = {AF_IMAGE_TAG, w, h, AF_DEPTH_8U, 1, w, planes.data() + size_t(l) * w * h};
    AfImage sumImg = {AF_IMAGE_TAG, 512, h + 3, AF_DEPTH_16S, 1, 1024, reinterpret_cast<MByte *>(sum.data())};
    AfImage sqImg = {AF_IMAGE_TAG, 512, h + 3, AF_DEPTH_32S, 1, 2048, reinterpret_cast<MByte *>(sq.data())};
    afInitialSparseCascade_32shift(c, nullptr, &sqImg, &sumImg, levels, 0);
    afSetImagesForSparseClassifierCascade(c, 0, 1.0);
  }
  ~SparseLevel() { fpaf_ReleaseSparseCascade(&c, nullptr); }
  SparseLevel(const SparseLevel &) = delete;
  SparseLevel &operator=(const SparseLevel &) = delete;
};

void BM_SparseWindows(benchmark::State &state) {
  SparseLevel lv;
  const int w = SparseLevel::w, h = SparseLevel::h;
  std::vector<SparseCandidate> cands;
  for (int y = 0; y + 20 <= h; y += 3)
    for (int x = 0; x + 20 <= w; x += 3) cands.push_back({MDWord(y << 9 | x), 0});
  fpaf_ComputeSparseInvVar_32shift(lv.c, 4, cands.data(), MLong(cands.size()));
  int64_t windows = 0;
  for (auto _ : state) {
    MLong conf = 0, passed = 0;
    for (const auto &cd : cands) passed += runSparseClassifier_32shift(lv.c, &cd, 1, &conf, 0) == 1;
    benchmark::DoNotOptimize(passed);
    windows += int64_t(cands.size());
  }
  state.SetItemsProcessed(windows);
}
BENCHMARK(BM_SparseWindows)->Unit(benchmark::kMillisecond);

// The same cascade and windows run as rows of sixteen neighbouring windows, every window of a row
// (every third row of the level): 0 the portable row, 1 the AVX2 twin, 2 the AVX-512 twin, 3 the
// AVX2 twin with the votes from the table's entry pairs.
void BM_SparseRows(benchmark::State &state) {
  const SparseRowFn kernels[4] = {fd_sparse_row_c, fd_sparse_row_avx2(), fd_sparse_row_avx512(),
                                  fd_sparse_row_avx2_paired()};
  const SparseRowFn row = kernels[state.range(0)];
  if (row == nullptr) return state.SkipWithError("no such kernel on this machine");
  SparseLevel lv;
  SparseCascade *c = lv.c;
  const int w = SparseLevel::w, h = SparseLevel::h;
  struct Row {
    MDWord first;
    MDWord inv[FD_SPARSE_ROW];
  };
  std::vector<Row> rows;
  for (int y = 0; y + 20 <= h; y += 3)
    for (int x = 0; x + 20 + FD_SPARSE_ROW <= w; x += FD_SPARSE_ROW) {
      SparseCandidate cd[FD_SPARSE_ROW];
      for (int i = 0; i < FD_SPARSE_ROW; i++) cd[i] = {MDWord(y << 9 | (x + i)), 0};
      fpaf_ComputeSparseInvVar_32shift(c, 4, cd, FD_SPARSE_ROW);
      Row r{cd[0].word, {}};
      for (int i = 0; i < FD_SPARSE_ROW; i++) r.inv[i] = cd[i].invStd;
      rows.push_back(r);
    }
  MByte need[FD_SPARSE_ROW];
  std::memset(need, 1, sizeof(need));
  int64_t windows = 0;
  for (auto _ : state) {
    MLong res[FD_SPARSE_ROW], conf[FD_SPARSE_ROW];
    MLong passed = 0;
    for (const Row &r : rows) {
      row(c, r.first, r.inv, need, 1, 0, res, conf);
      passed += res[0] == 1;
    }
    benchmark::DoNotOptimize(passed);
    windows += int64_t(rows.size()) * FD_SPARSE_ROW;
  }
  state.SetItemsProcessed(windows);
}
BENCHMARK(BM_SparseRows)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("kernel")->Unit(benchmark::kMillisecond);

// A LUT Haar cascade of the detector's stage sizes bound to a 50 x 50 random patch (the size of
// verification's patches) at scale 1.
struct LutPatch {
  std::vector<uint32_t> table;
  std::vector<MByte> px = std::vector<MByte>(50 * 50);
  std::vector<int32_t> sum = std::vector<int32_t>(51 * 51), sq = std::vector<int32_t>(51 * 51);
  LutHaarCascade *c = nullptr;
  LutPatch() {
    std::mt19937 rng(2);
    const int perStage[] = {3, 10, 15, 20, 30, 45, 55, 65, 75, 83, 85, 82, 82};
    cascade::LutModel m;
    for (int n : perStage) {
      cascade::LutStage st;
      for (int i = 0; i < n; i++) st.features.push_back(cascade::RandomLutFeature(rng, int(rng() % 11), 20, 20));
      st.threshold = -40000000;
      m.stages.push_back(st);
    }
    const std::vector<uint8_t> bytes = cascade::WriteLut(m, false);
    table = Aligned(bytes);
    fpaf_LoadLUTHidCascade(nullptr, nullptr, reinterpret_cast<MByte *>(table.data()), MLong(bytes.size()), 5, &c);
    for (auto &p : px) p = MByte(rng());
    AfImage src = {AF_IMAGE_TAG, 50, 50, AF_DEPTH_8U, 1, 50, px.data()};
    AfImage sumImg = {AF_IMAGE_TAG, 51, 51, AF_DEPTH_32S, 1, 204, reinterpret_cast<MByte *>(sum.data())};
    AfImage sqImg = {AF_IMAGE_TAG, 51, 51, AF_DEPTH_32S, 1, 204, reinterpret_cast<MByte *>(sq.data())};
    fpaf_afIntegral(&src, &sumImg, &sqImg);
    fpaf_afInitialCascade(c, &sumImg, &sqImg, nullptr);
    afSetImagesForHaarClassifierCascade(c, 0, 1.0);
  }
  ~LutPatch() { fpaf_ReleaseLUTHidCascade(&c, nullptr); }
};

void BM_LutHaarWindows(benchmark::State &state) {
  LutPatch p;
  const int n = 50;
  int64_t windows = 0;
  for (auto _ : state) {
    MLong conf = 0, passed = 0;
    for (int y = 0; y + 22 <= n; y += 2)
      for (int x = 0; x + 22 <= n; x += 2) {
        passed += afRunLUTHaarClassifierCascade(p.c, x, y, 1, 4, &conf) == 1;
        windows++;
      }
    benchmark::DoNotOptimize(passed);
  }
  state.SetItemsProcessed(windows);
}
BENCHMARK(BM_LutHaarWindows)->Unit(benchmark::kMillisecond);

// The same windows a row at a time through each row kernel: 0 portable, 1 AVX2, 2 AVX-512, 3 AVX2
// with the votes from the table's entry pairs.
void BM_LutHaarRows(benchmark::State &state) {
  const LutHaarRowFn kernels[4] = {afRunLUTHaarRow_C, afRunLUTHaarRowAvx2(), afRunLUTHaarRowAvx512(),
                                   afRunLUTHaarRowAvx2Paired()};
  const LutHaarRowFn run = kernels[state.range(0)];
  if (run == nullptr) return state.SkipWithError("not on this processor");
  LutPatch p;
  const int n = 50, span = n - 22 + 1;
  MByte need[span];
  for (int i = 0; i < span; i++) need[i] = MByte(i % 2 == 0);
  MLong result[span], conf[span];
  int64_t windows = 0;
  for (auto _ : state) {
    for (int y = 0; y + 22 <= n; y += 2) {
      run(p.c, 0, y, span, need, 1, 4, result, conf);
      windows += (span + 1) / 2;
    }
    benchmark::DoNotOptimize(result[0]);
  }
  state.SetItemsProcessed(windows);
}
BENCHMARK(BM_LutHaarRows)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("kernel")->Unit(benchmark::kMillisecond);

}  // namespace
