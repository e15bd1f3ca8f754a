// Blemish removal as the host pipeline runs it: the retouch engine in its 5 MiB pool holding one
// face whose skin mask is built, then ZGT_Deblemish in place on the working YUYV image; on a
// 1-megapixel and a 12-megapixel picture whose face (six spots on its skin) spans a third of the
// width. Also the engine's skin mask build for the face, one smart-clone patch, and the 3 x 3
// dilation of a plane.
#include <benchmark/benchmark.h>

#include <map>

#include "blemish_face.h"
#include "gt31_blemish.h"
#include "zgt_engine.h"

namespace {

const blemishface::Face &Get(int w, int h) {
  static std::map<std::pair<int, int>, blemishface::Face> cache;
  auto it = cache.find({w, h});
  if (it != cache.end()) return it->second;
  const int fw = w / 3, fh = fw * 6 / 5;
  MRECT r = {(w - fw) / 2, (h - fh) / 2, (w + fw) / 2, (h + fh) / 2};
  return cache.emplace(std::make_pair(w, h), blemishface::MakeFace(w, h, r, blemishface::DefaultSpots(r)))
      .first->second;
}

// An engine over its own 5 MiB pool holding the face, its masks built.
struct Engine {
  std::vector<uint8_t> buf = std::vector<uint8_t>(5 << 20);
  MHandle e = nullptr;
  MRECT rect;
  MLong degrees = 0;
  FacePointList points;
  bool Start(blemishface::Face &f, clonetest::Yuyv &img) {
    e = nullptr;
    MHandle pool = MMemMgrCreate(buf.data(), (MLong)buf.size());
    if (ZGT_Init(pool, &e) != 0) return false;
    rect = f.rect;
    points = {f.c.p, 95};
    ZGTImage p = img.Public(ZGT_FMT_YUYV);
    ZGTFaceList fl = {&rect, &degrees, &points, 1};
    return ZGT_ResetFacesInImage(e, &p, &fl) == 0 && ZGT_SkinMaskDetect(e, nullptr, &p, nullptr, nullptr) == 0;
  }
  ~Engine() { ZGT_UnInit(e); }
};

const char *Size(int w, int h) { return w * h > 4000000 ? "12MP" : "1MP"; }

void BM_Deblemish(benchmark::State &state) {
  blemishface::Face f = Get((int)state.range(0), (int)state.range(1));
  clonetest::Yuyv img = f.img;
  Engine en;
  if (!en.Start(f, img)) {
    state.SkipWithError("the engine could not take the face");
    return;
  }
  ZGTImage p = img.Public(ZGT_FMT_YUYV);
  for (auto _ : state) {
    state.PauseTiming();
    img.buf = f.img.buf;  // every run finds the same spots
    state.ResumeTiming();
    if (ZGT_Deblemish(en.e, &p, &p, 0, 0) != 0) {
      state.SkipWithError("blemish removal failed");
      break;
    }
  }
  state.SetLabel(Size(f.w, f.h));
}

void BM_SkinMaskForBlemish(benchmark::State &state) {
  blemishface::Face f = Get((int)state.range(0), (int)state.range(1));
  clonetest::Yuyv img = f.img;
  for (auto _ : state) {
    Engine en;
    if (!en.Start(f, img)) {
      state.SkipWithError("the engine could not take the face");
      break;
    }
  }
  state.SetLabel(Size(f.w, f.h));
}

// One patch of 24 x 24 pixels cloned into a YUYV picture (coarse to fine, as blemish removal asks).
void BM_ClonePatch(benchmark::State &state) {
  const blemishface::Face &f = Get(1152, 864);
  clonetest::Yuyv target = f.img, templ(24, 24);
  clonetest::Plane mask(24, 24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      templ.Y(x, y) = target.Y(500 + x, 300 + y);
      templ.U(x, y) = target.U(500 + x, 300 + y);
      templ.V(x, y) = target.V(500 + x, 300 + y);
      if (std::hypot(x - 11.5, y - 11.5) < 8) mask.at(x, y) = 128;
    }
  clonetest::Pool pool(1 << 20);
  ASMCImage t = target.Public(), tm = templ.Public(), m = clonetest::GreyPublic(mask);
  for (auto _ : state) {
    ASMCHandle h = nullptr;
    ASMC_Create(pool.h(), 1, &h);
    ASMC_SetImgTemplate(h, &tm);
    ASMC_SetMskTemplate(h, &m);
    if (ASMC_Clone(h, &t, 560, 420, &t, 0, 0) != 0) state.SkipWithError("the clone failed");
    ASMC_Release(h);
  }
}

// The 3 x 3 dilation of a 1024 x 1024 plane as blemish detection dilates its maps: the edge map's
// most common label (range 0: 90% of the pixels) and the candidates' sparse one (range 1: 5%).
// Each run copies the plane back first (the dilation works in place; the same copy for any build).
void BM_Dilate(benchmark::State &state) {
  const int n = 1024, percent = state.range(0) == 0 ? 90 : 5;
  clonetest::Plane src(n, n), work(n, n);
  uint32_t seed = 7;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      seed = seed * 1664525u + 1013904223u;
      src.at(x, y) = (int)((seed >> 8) % 100) < percent ? 1 : 2;
    }
  clonetest::Pool pool(4 << 20);
  for (auto _ : state) {
    work.px = src.px;
    if (GT31Dilate(pool.h(), work.px.data(), work.pitch, n, n, 3, 3, 1) != 0) state.SkipWithError("no memory");
    benchmark::DoNotOptimize(work.px.data());
  }
}

}  // namespace

BENCHMARK(BM_Dilate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Deblemish)->Args({1152, 864})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkinMaskForBlemish)->Args({1152, 864})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClonePatch)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
