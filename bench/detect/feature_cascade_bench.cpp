// Window evaluations per second of the feature base's two cascade engines (stump cascades of
// the face, nose and mouth search, and the open-eye LUT cascade), on random tables of the
// shipped tables' sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "cascade_tables.h"
#include "fb_eye.h"
#include "fb_haar.h"
#include "fb_imgproc.h"

namespace {

void BM_StumpWindows(benchmark::State &state) {
  std::mt19937 rng(3);
  cascade::StumpModel m = cascade::RandomStump(rng, 12, 1, 20, 20);
  const int perStage[] = {3, 16, 21, 39, 33, 44, 50, 51, 56, 71, 80, 103};
  // The model drawn above has 12 stages. Each stage's stumps are replaced by perStage[s] stumps,
  // and each one is taken from stage 1 of a fresh 2-stage random model. perStage holds one count
  // per stage, 12 in all, to match.
  for (size_t s = 0; s < m.stages.size(); s++) {
    m.stages[s].stumps.clear();
    while (int(m.stages[s].stumps.size()) < perStage[s])
      m.stages[s].stumps.push_back(cascade::RandomStump(rng, 2, 1, 20, 20).stages[1].stumps[0]);
    m.stages[s].threshold = INT64_MIN / 2;  // every window runs every stage
  }
  // The model is turned into bytes and loaded through the library's loader, so the windows run on
  // the cascade as the loader builds it.
  const std::vector<uint8_t> bytes = cascade::WriteStump(m);
  FbHaarCascade *c = nullptr;
  zmjb_LoadHidCascade(nullptr, bytes.data(), MLong(bytes.size()), &c);
  const int w = 120, h = 120;
  std::vector<MByte> px(w * h);
  for (auto &p : px) p = MByte(rng());
  // The integral and squared-integral images are int32 and one row and one column larger than the
  // photo. Their pitch is 4 * (w + 1) bytes.
  std::vector<int32_t> sum((w + 1) * (h + 1)), sq(sum.size());
  AfImage img = {AF_IMAGE_TAG, w, h, AF_DEPTH_8U, 1, w, px.data()};
  AfImage s = {AF_IMAGE_TAG, w + 1, h + 1, AF_DEPTH_32S, 1, 4 * (w + 1), reinterpret_cast<MByte *>(sum.data())};
  AfImage q = {AF_IMAGE_TAG, w + 1, h + 1, AF_DEPTH_32S, 1, 4 * (w + 1), reinterpret_cast<MByte *>(sq.data())};
  afIntegral(&img, &s, &q);
  // The cascade reads its sums from these two images. So afIntegral fills them first, and they are
  // bound before any window runs.
  zmjb_afSetImagesForHaarClassifierCascade(c, &s, &q, 1.0, 0);
  int64_t windows = 0;
  for (auto _ : state) {
    MLong passed = 0;
    // Windows step by 2 while x + 22 < 120, which gives x = 0 to 96. That is 49 places per axis
    // and 2401 windows an iteration. windows adds up over every iteration, so the items processed
    // are the windows evaluated.
    for (int y = 0; y + 22 < h; y += 2)
      for (int x = 0; x + 22 < w; x += 2, windows++) passed += zmjb_afRunHaarClassifierCascadeSimple(c, x, y, 0) == 1;
    benchmark::DoNotOptimize(passed);
  }
  state.SetItemsProcessed(windows);
  zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
}
BENCHMARK(BM_StumpWindows)->Unit(benchmark::kMillisecond);

void BM_EyeWindows(benchmark::State &state) {
  std::mt19937 rng(4);
  // Kinds whose boxes stay inside the window in the geometry the table uses.
  const int kinds[] = {1, 2, 3, 4, 5, 8, 9, 10, 11};
  cascade::EyeModel m;
  const int perStage[] = {5, 10, 20, 30, 40, 50, 60, 70};
  m.stages.resize(8);
  for (size_t s = 0; s < m.stages.size(); s++) {
    while (int(m.stages[s].features.size()) < perStage[s]) {
      const int kind = kinds[rng() % 9];
      cascade::EyeFeature f;
      f.kind = kind;
      f.rects = cascade::RandomLutFeature(rng, kind - 1, 20, 20).rects;
      // Offsets fall in -99999 to 0, and scales fall in 1 to 100000.
      f.offset = -int32_t(rng() % 100000);
      f.scale = 1 + int32_t(rng() % 100000);
      m.stages[s].features.push_back(f);
    }
    // Every stage gets a far-negative threshold and LUT entries of 1000, as the stump case does
    // with its threshold.
    m.stages[s].threshold = INT32_MIN / 2;
    for (auto &f : m.stages[s].features) f.lut.fill(1000);
  }
  const std::vector<uint8_t> bytes = cascade::WriteEye(m);
  // The bytes are copied into 32-bit words, rounded up, so the loader gets word-aligned memory.
  // For example, 10 bytes take 3 words. The size passed to the loader is still the byte count.
  std::vector<uint32_t> table((bytes.size() + 3) / 4);
  std::memcpy(table.data(), bytes.data(), bytes.size());
  EyeLutCascade *c = nullptr;
  JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, reinterpret_cast<MByte *>(table.data()), MLong(bytes.size()), 3, &c);
  const int n = 68;
  std::vector<MByte> px(n * n);
  for (auto &p : px) p = MByte(rng());
  std::vector<int32_t> sum((n + 1) * (n + 1)), sq(sum.size());
  AfImage img = {AF_IMAGE_TAG, n, n, AF_DEPTH_8U, 1, n, px.data()};
  AfImage s = {AF_IMAGE_TAG, n + 1, n + 1, AF_DEPTH_32S, 1, 4 * (n + 1), reinterpret_cast<MByte *>(sum.data())};
  AfImage q = {AF_IMAGE_TAG, n + 1, n + 1, AF_DEPTH_32S, 1, 4 * (n + 1), reinterpret_cast<MByte *>(sq.data())};
  JOLLYBASE_ecl_afIntegral(&img, &s, &q);
  ecl_afBindCascade(c, &s, &q);
  ecl_afSetScale(c, 2);
  if (c->extent[2] > 32) state.SkipWithError("features reach past the window");
  int64_t windows = 0;
  for (auto _ : state) {
    MLong passed = 0, conf = 0;
    // With n = 68, the test x + 34 < 68 gives x = 0 to 32. That is 17 places per axis and 289
    // windows an iteration.
    for (int y = 0; y + 34 < n; y += 2)
      for (int x = 0; x + 34 < n; x += 2, windows++) passed += ecl_afRunLUTHaarClassifierCascade(c, x, y, 0, 2, &conf) == 1;
    benchmark::DoNotOptimize(passed);
  }
  state.SetItemsProcessed(windows);
  JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
}
BENCHMARK(BM_EyeWindows)->Unit(benchmark::kMillisecond);

}  // namespace
