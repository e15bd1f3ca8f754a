// One makeup effect per run, as a host's first step on a face runs it: a fresh engine in the
// pipeline's 10 MiB pool, the face's contour and picture handed in (so the eye and lip masks are
// built inside the run), the effect's setters with the committed templates, the apply call and the
// area getter, on a 1-megapixel picture (1152 x 864) whose face spans a third of its width. Each run
// starts from the same picture (a 2 MB copy, part of the time).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "afm_effect_util.h"

namespace {

using namespace afmtest;

// Holds everything the runs share: the synthetic face, its picture in YUYV, the loaded templates
// and the pool memory. It is built once, as a static in BM_MakeupEffect.
struct Scene {
  Face face;
  LoadedModel shadow, glitter, linerUp, linerLow, lashUp, lashLow, blush;
  ColourModel tattoo;
  // 10 MiB of backing memory; each Run builds a fresh memory manager over it and destroys it
  // again, so no engine state carries from one run to the next.
  std::vector<MByte> pool = std::vector<MByte>(10u << 20);
  Scene() {
    // The face box is a third of the width and 5/4 as tall: fw = 384, fh = 480, centred at (384,
    // 192).
    const MLong w = 1152, h = 864, fw = w / 3, fh = fw * 5 / 4;
    face.w = w, face.h = h;
    face.contour = MeanContour(w, (w - fw) / 2, (h - fh) / 2, fw, fh);
    Bgr bgr = SmoothPicture(w, h);
    // YUYV packs two bytes per pixel: 2 * 1152 * 864 = 1,990,656 bytes, with the same figure as
    // the row pitch's basis.
    face.yuyv.assign((size_t)2 * w * h, 0);
    afmBGRIMG2YUYV(bgr.data.data(), bgr.pitch, face.yuyv.data(), 2 * w, w, h);
    bool ok = LoadTemplate(TemplateDir("EyeShadow"), "shadow_trio", &shadow) &&
              LoadTemplate(TemplateDir("EyeShadow"), "glitter_lid", &glitter) &&
              LoadTemplate(TemplateDir("EyeLine"), "liner_upper", &linerUp) &&
              LoadTemplate(TemplateDir("EyeLine"), "liner_lower", &linerLow) &&
              LoadTemplate(TemplateDir("EyeLash"), "lash_upper", &lashUp) &&
              LoadTemplate(TemplateDir("EyeLash"), "lash_lower", &lashLow) &&
              LoadTemplate(TemplateDir("Blush"), "blush_soft", &blush) &&
              LoadColourTemplate(TemplateDir("LipTattoo"), "lip_tattoo_ombre", &tattoo);
    // A width of zero marks a failed template load; BM_MakeupEffect checks it and skips every
    // benchmark.
    if (!ok) face.w = 0;
  }
};

// The values are the benchmark argument (through DenseRange) and index kNames, so the enum and the
// names must keep the same order.
enum Effect { kShadow, kShadowGlitter, kLiner, kLashes, kBlush, kLipstick, kLipstickGloss, kTattoo };
const char *const kNames[] = {"eye shadow (3 planes)", "eye shadow + glitter", "eye liner (upper + lower)",
                              "eye lashes (upper + lower)", "blush", "lipstick", "lipstick + gloss",
                              "lip tattoo"};

// Runs one effect on yuyv in place and returns the first nonzero code from the engine calls, or 0.
MLong Run(Scene &s, std::vector<MByte> &yuyv, int fx) {
  MHandle pool = MMemMgrCreate(s.pool.data(), (MLong)s.pool.size());
  AfmEngine *e = nullptr;
  MLong rc = AFM_InitialEngine(pool, &e);
  ASVLOFFSCREEN img{};
  img.u32PixelArrayFormat = AFM_FMT_YUYV;
  img.i32Width = s.face.w;
  img.i32Height = s.face.h;
  img.ppu8Plane[0] = yuyv.data();
  img.pi32Pitch[0] = 2 * s.face.w;
  // Keeps only the first failure code. Each call still executes after a failure, because its
  // argument is evaluated before the lambda runs.
  auto step = [&](MLong v) {
    if (rc == 0) rc = v;
  };
  step(AFM_SetInputFaceOutline(e, s.face.contour.data(), 95));
  step(AFM_SetInputImage(e, &img));
  // Filled by the area getters of the eye and blush effects; the lip effects call no getter.
  MRECT l, r;
  switch (fx) {
    case kShadow:
    case kShadowGlitter:
      step(AFM_SetEyeShadowIntensity(e, 70));
      step(AFM_SetEyeShadowModel(e, &s.shadow.model));
      step(AFM_SetEyeShadowMultiColor(e, s.shadow.colours.data(), 3));
      // Plain shadow sets the glitter intensity to 0 and sets no glitter model.
      step(AFM_SetEyeGlitterIntensity(e, fx == kShadowGlitter ? 60 : 0));
      if (fx == kShadowGlitter) step(AFM_SetEyeGlitterModel(e, &s.glitter.model));
      step(AFM_EyeShadow(e, &img));
      step(AFM_GetEyeShadowArea(e, &l, &r));
      break;
    case kLiner:
      step(AFM_SetEyeLineIntensity(e, 80));
      step(AFM_EnableLowerEyeLine(e, 1));
      step(AFM_SetLowerEyeLineModel(e, &s.linerLow.model));
      step(AFM_SetUpperEyeLineModel(e, &s.linerUp.model));
      step(AFM_EyeLine(e, &img));
      step(AFM_GetEyeLineArea(e, &l, &r));
      break;
    case kLashes:
      step(AFM_SetLashIntensity(e, 90));
      step(AFM_EnableLowerEyeLash(e, 1));
      step(AFM_SetLowerEyeLashModel(e, &s.lashLow.model));
      step(AFM_SetUpperEyeLashModel(e, &s.lashUp.model));
      step(AFM_EyeLash(e, &img));
      step(AFM_GetEyeLashArea(e, &l, &r));
      break;
    case kBlush:
      step(AFM_SetBlushIntensity(e, 60));
      step(AFM_SetBlushModel(e, &s.blush.model));
      step(AFM_SetBlushMultiColor(e, s.blush.colours.data(), 1));
      step(AFM_Blush(e, &img));
      step(AFM_GetBlushArea(e, &l, &r));
      break;
    case kLipstick:
    case kLipstickGloss:
      step(AFM_SetLipStickColor(e, 0x5A40C0));
      step(AFM_SetLipStickIntensity(e, 70));
      step(AFM_SetLipGlossIntensity(e, fx == kLipstickGloss ? 60 : 0));
      step(AFM_EnableAdaptiveLipMask(e, 1));
      step(AFM_LipStick(e, &img));
      break;
    case kTattoo:
      step(AFM_SetLipTattoosIntensity(e, 80));
      step(AFM_SetLipTattoosModel(e, &s.tattoo.model));
      step(AFM_LipTattoos(e, &img));
      break;
  }
  // The engine is released before the pool it was created on is destroyed.
  AFM_UnInitialEngine(e);
  MMemMgrDestroy(pool);
  return rc;
}

void BM_MakeupEffect(benchmark::State &state) {
  // Built on the first call and shared by all eight registered arguments.
  static Scene scene;
  if (scene.face.w == 0) {
    state.SkipWithError("templates not found");
    return;
  }
  const int fx = (int)state.range(0);
  // Allocated once outside the loop, so each iteration times only the 2 MB refill plus the effect.
  std::vector<MByte> yuyv = scene.face.yuyv;
  for (auto _ : state) {
    std::copy(scene.face.yuyv.begin(), scene.face.yuyv.end(), yuyv.begin());
    if (Run(scene, yuyv, fx) != 0) {
      state.SkipWithError("the effect failed");
      break;
    }
  }
  state.SetLabel(std::string(kNames[fx]) + " 1MP");
}

}  // namespace

// Registers the arguments 0 to 7, one benchmark per effect.
BENCHMARK(BM_MakeupEffect)->DenseRange(kShadow, kTattoo)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
