// One warp step per mode, as the host pipeline runs it (fresh engine on a 2 MiB pool, one face,
// in place on the working YUYV image), on a 1-megapixel and a 12-megapixel picture whose face
// spans a third of the width.
#include <benchmark/benchmark.h>

#include <map>

#include "warp_fixture.h"

namespace {

struct Picture {
  warpfix::Contour contour;
  warpfix::Image image;
};

const Picture &Get(int w, int h) {
  static std::map<std::pair<int, int>, Picture> cache;
  auto it = cache.find({w, h});
  if (it != cache.end()) return it->second;
  Picture p;
  const int fw = w / 3, fh = fw * 5 / 4;
  p.contour = warpfix::PlaceContour((w - fw) / 2, (h - fh) / 2, fw, fh);
  p.image = warpfix::Pack(warpfix::DrawFace(w, h, p.contour), ASVL_PAF_YUYV);
  return cache.emplace(std::make_pair(w, h), std::move(p)).first->second;
}

void BM_WarpStep(benchmark::State &state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  const MDWord mode = (MDWord)state.range(2);
  const Picture &pic = Get(w, h);
  warpfix::Image img = pic.image;
  std::vector<uint8_t> pool;
  for (auto _ : state) {
    // In place on the same picture: every run does the same work.
    const MRESULT r = warpfix::RunStep(img, pic.contour, mode, 80, 1, &pool);
    if (r != MOK) {
      state.SkipWithError("the warp step failed");
      break;
    }
  }
  static const char *names[] = {"eye+slim", "slender", "eye", "smile", "cheek", "nose"};
  state.SetLabel(std::string(names[mode]) + (w * h > 4000000 ? " 12MP" : " 1MP"));
  state.SetItemsProcessed(state.iterations() * (int64_t)w * h);
}

void Args(benchmark::internal::Benchmark *b) {
  for (int mode = 0; mode <= 5; ++mode) {
    b->Args({1152, 864, mode});
    b->Args({4000, 3000, mode});
  }
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_WarpStep)->Apply(Args);
BENCHMARK_MAIN();
