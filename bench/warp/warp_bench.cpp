// One warp step per mode, as the host pipeline runs it (fresh engine on a 2 MiB pool, one face,
// in place on the working YUYV image), on a 1-megapixel and a 12-megapixel picture whose face
// spans a third of the width; the radial modes also on the picture upside down (orientation 4),
// whose face region is turned upright, walked and turned back. The expression warp's map alone:
// every mapped row of a smile-sized box of point and line pairs, by the portable map and by its
// tuned twin (where the processor has one), taking turns in the same process.
#include <benchmark/benchmark.h>

#include <map>
#include <tuple>

#include "iyg_internal.h"
#include "warp_fixture.h"

namespace {

struct Picture {
  warpfix::Contour contour;
  warpfix::Image image;
};

const Picture &Get(int w, int h, int orient) {
  static std::map<std::tuple<int, int, int>, Picture> cache;
  auto it = cache.find({w, h, orient});
  if (it != cache.end()) return it->second;
  Picture p;
  const int fw = w / 3, fh = fw * 5 / 4;
  const warpfix::Contour up = warpfix::PlaceContour((w - fw) / 2, (h - fh) / 2, fw, fh);
  p.contour = warpfix::TurnContour(up, orient, w, h);
  p.image = warpfix::Pack(warpfix::TurnPicture(warpfix::DrawFace(w, h, up), orient), ASVL_PAF_YUYV);
  return cache.emplace(std::make_tuple(w, h, orient), std::move(p)).first->second;
}

void BM_WarpStep(benchmark::State &state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  const MDWord mode = (MDWord)state.range(2), orient = (MDWord)state.range(3);
  const Picture &pic = Get(w, h, (int)orient);
  warpfix::Image img = pic.image;
  std::vector<uint8_t> pool;
  for (auto _ : state) {
    // In place on the same picture: every run does the same work.
    const MRESULT r = warpfix::RunStep(img, pic.contour, mode, 80, orient, &pool);
    if (r != MOK) {
      state.SkipWithError("the warp step failed");
      break;
    }
  }
  static const char *names[] = {"eye+slim", "slender", "eye", "smile", "cheek", "nose"};
  state.SetLabel(std::string(names[mode]) + (w * h > 4000000 ? " 12MP" : " 1MP") + (orient == 4 ? " upside down" : ""));
  state.SetItemsProcessed(state.iterations() * (int64_t)w * h);
}

void Args(benchmark::internal::Benchmark *b) {
  for (int mode = 0; mode <= 5; ++mode)
    for (int orient : {1, 4}) {
      if (orient == 4 && mode > 2) continue;
      b->Args({1152, 864, mode, orient});
      b->Args({4000, 3000, mode, orient});
    }
  b->Unit(benchmark::kMillisecond);
}

void BM_MapRows(benchmark::State &state) {
  const MLong tuned = state.range(0);
  if (tuned && !iygMapRowTunedExists()) {
    state.SkipWithError("no tuned twin on this processor");
    return;
  }
  const int w = 640, h = 360;
  warpfix::Image img = warpfix::Pack(warpfix::DrawFace(w, h, warpfix::PlaceContour(200, 30, 240, 300)), ASVL_PAF_YUYV);
  IygTransformContext ctx{};
  iygInitTransform(&ctx, &img.off, nullptr, 0, 0);
  std::vector<uint8_t> pool(1 << 16);
  MHandle mem = MMemMgrCreate(pool.data(), (MLong)pool.size());
  IygRegionBox box{0, 0, w, h, nullptr, nullptr, nullptr};
  iygAddPointPair(mem, &box.pPoints, 200, 220, 196, 210);
  iygAddPointPair(mem, &box.pPoints, 440, 220, 444, 210);
  iygAddPointPair(mem, &box.pPoints, 320, 240, 320, 236);
  const MLong s0[4] = {180, 250, 460, 250}, d0[4] = {184, 242, 456, 242};
  const MLong s1[4] = {220, 280, 420, 280}, d1[4] = {222, 276, 418, 276};
  iygAddLinePair(mem, &box.pLines, s0, d0);
  iygAddLinePair(mem, &box.pLines, s1, d1);
  const MLong x0 = 2, x1 = (w - 3) & ~1;
  std::vector<MLong> pos(2 * (size_t)(x1 - x0 + 1));
  for (auto _ : state) {
    for (MLong y = 3; y <= h - 3; y += 2) iygMapRowWith(mem, &ctx, &box, y, x0, x1, pos.data(), tuned);
    benchmark::DoNotOptimize(pos.data());
  }
  state.SetLabel(tuned ? "tuned" : "portable");
  state.SetItemsProcessed(state.iterations() * (int64_t)w * h);
}

}  // namespace

BENCHMARK(BM_MapRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarpStep)->Apply(Args);
BENCHMARK_MAIN();
