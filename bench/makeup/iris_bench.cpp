// The iris steps per face as the pipeline runs them on a fresh makeup engine (its 10 MiB pool, the
// contour and the YUYV picture handed in): detection alone, detection with iris colour, detection
// with a contact lens; on a 1-megapixel and a 12-megapixel portrait whose face spans a third of
// the width (eye distances of about 140 and 490 pixels; the second is shrunk into the eye frame).
#include <benchmark/benchmark.h>

#include <map>

#include "afm_iris.h"
#include "afm_iris_util.h"

namespace {

using namespace afmtest;

const IrisFace &Get(int w, int h) {
  static std::map<std::pair<int, int>, IrisFace> cache;
  auto it = cache.find({w, h});
  if (it != cache.end()) return it->second;
  IrisScene s;
  s.w = w;
  s.h = h;
  s.faceW = w / 3.0;
  s.roll = 6;
  s.gaze = 0.04;
  return cache.emplace(std::make_pair(w, h), MakeIrisFace(s)).first->second;
}

enum Step { kDetect, kColour, kLens };

void BM_IrisStep(benchmark::State &state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  const Step step = (Step)state.range(2);
  const IrisFace &face = Get(w, h);
  Face work = face.face;
  static LoadedModel iris;
  static LoadedLens lens;
  if (!iris.model.image.i32Width && (!LoadTemplate(IrisDir(), "iris_fibre", &iris) || !LoadLens("lens_actual_blue", &lens))) {
    state.SkipWithError("templates not found");
    return;
  }
  std::vector<MByte> poolMem(10u << 20);
  for (auto _ : state) {
    state.PauseTiming();
    work.yuyv = face.face.yuyv;  // every run starts from the same picture
    state.ResumeTiming();
    MHandle pool = MMemMgrCreate(poolMem.data(), (MLong)poolMem.size());
    AfmEngine *e = nullptr;
    ASVLOFFSCREEN img = work.Image();
    AfmIrisCircle c[2];
    MLong r = AFM_InitialEngine(pool, &e);
    if (r == 0) r = AFM_SetInputFaceOutline(e, work.contour.data(), 95);
    if (r == 0) r = AFM_SetInputImage(e, &img);
    if (r == 0) r = AFM_IrisDetect(e, &c[0], &c[1]);
    if (r == 0 && step == kColour) {
      AFM_SetIrisColor(e, 0x55A05F);
      AFM_SetIrisIntensity(e, 65);
      AFM_SetIrisModel(e, &iris.model);
      r = AFM_IrisColor(e, &img);
    } else if (r == 0 && step == kLens) {
      AFM_SetContactLenIntensity(e, 45);
      AFM_SetLenModel(e, &lens.model, 1);
      r = AFM_ContactLen(e, &img);
    }
    MMemMgrDestroy(pool);
    if (r != 0) {
      state.SkipWithError("the iris step failed");
      break;
    }
  }
  static const char *names[] = {"detect", "detect+colour", "detect+lens"};
  state.SetLabel(std::string(names[step]) + (w * h > 4000000 ? " 12MP" : " 1MP"));
}

void Args(benchmark::internal::Benchmark *b) {
  for (int step = kDetect; step <= kLens; ++step) {
    b->Args({1152, 864, step});
    b->Args({4000, 3000, step});
  }
}
BENCHMARK(BM_IrisStep)->Apply(Args)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
