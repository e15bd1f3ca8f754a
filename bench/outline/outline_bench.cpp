// The outline fit per face at the host's sizes: each of the five stages (create, search, release
// on the host's 8 MiB pool, as the host runs them) and the whole fit in mode 1 and mode 0, on the
// sample photos' detected faces.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "gvs_model.h"
#include "gvs_outline.h"
#include "mpbase.h"
#include "photo_decode.h"

namespace {

struct Sample {
  std::vector<uint8_t> yuyv;
  int w = 0, h = 0;
  MLong box[4] = {};  // x, y, w, h as the host hands them to the search
};

// The photo through LoadImage with detection: the working image and its first face.
Sample Load(const char *name) {
  Sample s;
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/" + name, &img, &err)) return s;
  void *buffer = std::malloc(AFF_POOL_SIZE);
  MHandle pool = MMemMgrCreate(buffer, AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  if (aff_init(pool, &ctx) == 0) {
    ASVLOFFSCREEN in;
    std::memset(&in, 0, sizeof in);
    in.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
    in.i32Width = img.width;
    in.i32Height = img.height;
    in.ppu8Plane[0] = img.px.data();
    in.pi32Pitch[0] = img.width * 4;
    MLong n = 0, orients[AFF_MAX_FACES];
    MRECT rects[AFF_MAX_FACES];
    if (aff_load_image(ctx, &in) == 0 && aff_detect_face(ctx, &n, orients, rects, 1) == 0 && n > 0) {
      s.w = ctx->lEvenWidth;
      s.h = ctx->lHeight;
      s.yuyv.assign(ctx->pWorkImage, ctx->pWorkImage + 2 * s.w * s.h);
      const MRECT &r = rects[0];
      s.box[0] = r.left, s.box[1] = r.top, s.box[2] = r.right - r.left + 1, s.box[3] = r.bottom - r.top + 1;
    }
    aff_done(&ctx);
  }
  MMemMgrDestroy(pool);
  std::free(buffer);
  return s;
}

const char *kPhotos[] = {"grace_hopper.jpg", "astronaut.png", "mona_lisa.jpg"};

struct Host {
  std::vector<uint8_t> buf = std::vector<uint8_t>(AFF_OUTLINE_POOL_SIZE);
  MHandle pool = MMemMgrCreate(buf.data(), AFF_OUTLINE_POOL_SIZE);
  ~Host() { MMemMgrDestroy(pool); }
};

using Create = MPVoid (*)(MHandle, const MByte *);
using Release = void (*)(MPVoid *, MHandle);
using Search = MLong (*)(MPVoid, MHandle, const GvsImage *, MLong, MLong, MLong, MLong, MLong *,
                         const GvsSearchParam *, MLong, MLong);

MLong Global(MPVoid c, MHandle m, const GvsImage *i, MLong x, MLong y, MLong w, MLong h, MLong *p,
             const GvsSearchParam *, MLong, MLong mode) {
  MLong init[2 * GVS_POINTS];
  const MLong box[4] = {x, y, w, h};
  puzzle(box, init);
  return gvs_search_global(c, m, i, x, y, w, h, p, nullptr, 0, init, mode);
}

struct StageFns {
  Create create;
  Search search;
  Release release;
};
const StageFns kStages[5] = {{gvs_create_global, Global, gvs_release_global},
                             {gvs_create_eye, gvs_search_eye, gvs_release_eye},
                             {gvs_create_lefteye, gvs_search_lefteye, gvs_release_lefteye},
                             {gvs_create_righteye, gvs_search_righteye, gvs_release_righteye},
                             {gvs_create_mouth, gvs_search_mouth, gvs_release_mouth}};

MLong RunStage(Host &host, const Sample &s, int stage, MLong *pts, MLong mode) {
  GvsImage img{0x501, const_cast<MByte *>(s.yuyv.data()), s.w, s.h, 2 * s.w};
  const StageFns &f = kStages[stage];
  MPVoid c = f.create(host.pool, g_faceoutline_data);
  if (c == nullptr) return -1;
  const MLong r = f.search(c, host.pool, &img, s.box[0], s.box[1], s.box[2], s.box[3], pts, nullptr, 0, mode);
  f.release(&c, host.pool);
  return r;
}

// One stage alone, from the points that the stages before it left.
void BM_Stage(benchmark::State &state) {
  const int stage = static_cast<int>(state.range(0));
  const Sample s = Load(kPhotos[state.range(1)]);
  if (s.yuyv.empty()) {
    state.SkipWithError("no face in the sample photo");
    return;
  }
  Host host;
  MLong before[2 * GVS_POINTS] = {};
  for (int k = 0; k < stage; ++k)
    if (RunStage(host, s, k, before, 1) != 0) {
      state.SkipWithError("the stages before it failed (no feature base?)");
      return;
    }
  MLong pts[2 * GVS_POINTS];
  for (auto _ : state) {
    std::memcpy(pts, before, sizeof pts);
    if (RunStage(host, s, stage, pts, 1) != 0) {
      state.SkipWithError("the stage failed (no feature base?)");
      return;
    }
    benchmark::DoNotOptimize(pts[0]);
  }
}

// The whole fit as the host runs it (five stages).
void BM_Fit(benchmark::State &state) {
  const Sample s = Load(kPhotos[state.range(1)]);
  if (s.yuyv.empty()) {
    state.SkipWithError("no face in the sample photo");
    return;
  }
  Host host;
  MLong pts[2 * GVS_POINTS];
  for (auto _ : state) {
    for (int k = 0; k < 5; ++k)
      if (RunStage(host, s, k, pts, state.range(0)) != 0) {
        state.SkipWithError("the fit failed (no feature base?)");
        return;
      }
    benchmark::DoNotOptimize(pts[0]);
  }
}

}  // namespace

// Arguments: stage (0 whole face, 1 both eyes, 2 left eye, 3 right eye, 4 mouth), photo.
BENCHMARK(BM_Stage)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
// Arguments: mode, photo.
BENCHMARK(BM_Fit)->ArgsProduct({{1, 0}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
