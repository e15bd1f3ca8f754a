// The outline fit per face at the host's sizes: each of the five stages (create, search, release
// on the host's 8 MiB pool, as the host runs them) and the whole fit in mode 1 and mode 0, on the
// sample photos' detected faces; beside the fit, dlib's 68-point shape predictor on the same face
// box of the same photo's grey values (where dlib and its model are installed), and the
// classifiers' row kernels, portable and tuned (AVX2, AVX-512), and the AVX-512 window kernel, and the level images' sampling and
// integral images and the patches' factors, portable and tuned.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "gvs_image_kernels.h"
#include "gvs_model.h"
#include "gvs_stage.h"
#include "gvs_outline.h"
#include "gvs_score.h"
#include "median_ratios.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "outline/sample_face.h"

#if defined(SP_PEER_DLIB)
#include <dlib/image_processing.h>
#endif

namespace {

using spoutline::Load;
using spoutline::Sample;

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

#if defined(SP_PEER_DLIB)
// dlib's 68-point shape predictor (its model from libdlib-data) on the same face box of the same
// photo, given as 8-bit grey (the fit reads the luma of the host's working image); the model is
// read once, outside the timing.
void BM_DlibPredictor(benchmark::State &state) {
  static const char *kModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
  static dlib::shape_predictor predictor;
  static bool loaded = false;
  if (!loaded) {
    try {
      dlib::deserialize(kModel) >> predictor;
      loaded = true;
    } catch (...) {
      return state.SkipWithError("no dlib model (libdlib-data)");
    }
  }
  photo::Rgba rgba;
  const Sample s = Load(kPhotos[state.range(0)], &rgba);
  if (s.yuyv.empty()) return state.SkipWithError("no face in the sample photo");
  dlib::array2d<unsigned char> grey(rgba.height, rgba.width);
  for (int y = 0; y < rgba.height; ++y)
    for (int x = 0; x < rgba.width; ++x) grey[y][x] = s.yuyv[2 * (static_cast<size_t>(y) * s.w + std::min(x, s.w - 1))];
  const dlib::rectangle box(s.box[0], s.box[1], s.box[0] + s.box[2] - 1, s.box[1] + s.box[3] - 1);
  for (auto _ : state) {
    const dlib::full_object_detection shape = predictor(grey, box);
    benchmark::DoNotOptimize(shape.part(0).x());
  }
}
#endif

// The classifiers' row kernels over the whole-face stage's windows: every classifier of the three
// levels on a 13 x 13 window in the middle of its level image (the first sample photo's face),
// each compiled for its level and the patches' factors formed before the timing, as a fit finds
// them: 0 the portable kernel, 1 the AVX2 twin ("tuned"), 2 the AVX-512 twin, 3 the AVX-512 window
// twin (the whole 13 x 13 window in one call), 4 and 5 the AVX2 list twins (the window's corners
// in one list, loaded lane by lane and gathered).
void BM_RowKernel(benchmark::State &state) {
  const GvsScoreRowFn row =
      state.range(0) == 0 ? gvs_score_row_c : (state.range(0) == 1 ? gvs_score_row_avx2() : gvs_score_row_avx512());
  const GvsScoreWindowFn win = state.range(0) == 3 ? gvs_score_window_avx512() : nullptr;
  const GvsScoreListFn listed =
      state.range(0) == 4 ? gvs_score_list_avx2_loaded() : state.range(0) == 5 ? gvs_score_list_avx2() : nullptr;
  if ((state.range(0) < 4 && row == nullptr) || (state.range(0) == 3 && win == nullptr) ||
      (state.range(0) >= 4 && listed == nullptr))
    return state.SkipWithError("no tuned kernel on this machine");
  const Sample s = Load(kPhotos[0]);
  if (s.yuyv.empty()) return state.SkipWithError("no face in the sample photo");
  Host host;
  MPVoid c = gvs_create_global(host.pool, g_faceoutline_data);
  auto *ctx = static_cast<GvsStageContext *>(c);
  // The stage's own level images: one search leaves them sampled.
  MLong pts[2 * GVS_POINTS];
  GvsImage img{0x501, const_cast<MByte *>(s.yuyv.data()), s.w, s.h, 2 * s.w};
  if (c == nullptr || Global(c, host.pool, &img, s.box[0], s.box[1], s.box[2], s.box[3], pts, nullptr, 0, 1) != 0) {
    if (c != nullptr) gvs_release_global(&c, host.pool);
    return state.SkipWithError("the whole-face stage failed (no feature base?)");
  }
  struct Slot {
    int level;
    MLong count;
    std::vector<GvsWeakPoints> weaks;
  };
  std::vector<Slot> slots;
  MLong k[3][13 * 13];
  for (int L = 0; L < 3; ++L) {
    const GvsLevel &lev = ctx->levels[L];
    const MLong m = (lev.sum->width - 9) / 2;
    for (int r = 0; r < 13; ++r) gvs_factors_kernel()(lev.sum, lev.sq, m - 6, m - 6 + r, 13, 8, 8, k[L] + 13 * r);
    for (int i = 0; i < 95; ++i)
      if (const LutListRT *list = ctx->slots[L * 95 + i]) {
        Slot sl{L, 0, std::vector<GvsWeakPoints>(GVS_SCORE_MAX_WEAKS)};
        sl.count = gvs_compile_for(list, lev.sum, sl.weaks.data());
        if (sl.count >= 0) slots.push_back(std::move(sl));
      }
  }
  MLong scores[13 * 13];
  int32_t at[3][13 * 13];
  for (int L = 0; L < 3; ++L) {
    const GvsLevel &lev = ctx->levels[L];
    const MLong m = (lev.sum->width - 9) / 2;
    for (int r = 0; r < 13; ++r)
      for (int i = 0; i < 13; ++i) at[L][13 * r + i] = static_cast<int32_t>((m - 6 + r) * lev.sum->width + m - 6 + i);
  }
  long windows = 0;
  for (auto _ : state)
    for (const Slot &sl : slots) {
      const GvsLevel &lev = ctx->levels[sl.level];
      const MLong m = (lev.sum->width - 9) / 2;
      if (listed != nullptr) {
        for (MLong &v : scores) v = 0;
        listed(sl.weaks.data(), sl.count, lev.sum->rows[0], at[sl.level], k[sl.level], 13 * 13, scores);
        benchmark::DoNotOptimize(scores[0]);
        ++windows;
        continue;
      }
      if (win != nullptr) {
        for (MLong &v : scores) v = 0;
        win(sl.weaks.data(), sl.count, lev.sum->rows[m - 6] + m - 6, lev.sum->width, 13, 13, k[sl.level], scores);
        benchmark::DoNotOptimize(scores[0]);
        ++windows;
        continue;
      }
      for (int r = 0; r < 13; ++r) {
        MLong *out = scores + 13 * r;
        for (int i = 0; i < 13; ++i) out[i] = 0;
        row(sl.weaks.data(), sl.count, lev.sum->rows[m - 6 + r] + m - 6, k[sl.level] + 13 * r, 13, out);
      }
      benchmark::DoNotOptimize(scores[0]);
      ++windows;
    }
  gvs_release_global(&c, host.pool);
  state.SetItemsProcessed(windows);
}

// The image kernels at the whole-face stage's sizes: the first level's 200 x 200 image sampled from
// a 400 x 400 grey search image through a turned and scaled similarity, and its integral images;
// argument 0 the portable kernel, 1 the tuned twin (the sampling's 2 its AVX-512 twin).
void BM_LevelSampling(benchmark::State &state) {
  const GvsAffineFn f = state.range(0) == 0 ? gvs_affine_c : state.range(0) == 1 ? gvs_affine_tuned() : gvs_affine_avx512();
  if (f == nullptr) return state.SkipWithError("no tuned kernel in this build or on this processor");
  std::vector<MByte> sb(static_cast<size_t>(gvs_image_char_bytes(400, 400))), db(static_cast<size_t>(gvs_image_char_bytes(200, 200)));
  ImageChar *src = makeImageChar_buff(sb.data(), 400, 400), *dst = makeImageChar_buff(db.data(), 200, 200);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) src->rows[y][x] = static_cast<MByte>((x * 7 + y * 13) ^ (x * y));
  for (auto _ : state) {
    f(src, dst, 83000, 18000, 60 * 65536 + 12345, 40 * 65536 + 54321, 12345, 54321);
    benchmark::DoNotOptimize(dst->rows[100][100]);
  }
}

// A 200 x 200 level with its integrals' buffers, its pixels from the formula given.
struct Level200 {
  std::vector<MByte> ib = std::vector<MByte>(static_cast<size_t>(gvs_image_char_bytes(200, 200)));
  std::vector<MByte> sb = std::vector<MByte>(static_cast<size_t>(gvs_image_int_bytes(201, 201)));
  std::vector<MByte> qb = std::vector<MByte>(sb.size());
  ImageChar *img = makeImageChar_buff(ib.data(), 200, 200);
  ImageInt *sum = makeImageInt_buff(sb.data(), 201, 201);
  ImageInt *sq = makeImageInt_buff(qb.data(), 201, 201);
  template <class F>
  explicit Level200(F pixel) {
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 200; ++x) img->rows[y][x] = static_cast<MByte>(pixel(x, y));
  }
};

void BM_LevelIntegrals(benchmark::State &state) {
  const GvsIntegFn f = state.range(0) == 0 ? gvs_integ_c : gvs_integ_tuned();
  if (f == nullptr) return state.SkipWithError("no tuned kernel in this build or on this processor");
  Level200 level([](int x, int y) { return x * 3 + y * 5; });
  for (auto _ : state) {
    f(level.img, level.sum, level.sq);
    benchmark::DoNotOptimize(level.sum->rows[200][200]);
  }
}

// The patches' factors as the point windows ask for them: every row of 13 corners (8 x 8 patches)
// of a 200 x 200 level's integrals, from each of three starts: argument 0 the portable kernel, 1
// the 16-byte twin, 2 the AVX-512 twin.
void BM_PatchFactors(benchmark::State &state) {
  const GvsFactorsFn f =
      state.range(0) == 0 ? gvs_factors_c : (state.range(0) == 1 ? gvs_factors_tuned() : gvs_factors_avx512());
  if (f == nullptr) return state.SkipWithError("no tuned kernel in this build or on this processor");
  Level200 level([](int x, int y) { return (x * 37 + y * 101 + x * y) & 0xFF; });
  gvs_integ_c(level.img, level.sum, level.sq);
  MLong k[13];
  for (auto _ : state)
    for (MLong y = 0; y + 8 <= 200; ++y)
      for (MLong x0 : {10, 90, 170}) {
        f(level.sum, level.sq, x0, y, 13, 8, 8, k);
        benchmark::DoNotOptimize(k[12]);
      }
}

// The face crop's zoom at the stages' size (400 x 400 from a crop of a packed 4:2:2 photo 1600
// pixels wide): argument 0 the portable kernel, 1 the tuned twin; the step (source pixels a column,
// in 1/1024) of a face 100 pixels wide (crop 200, the zoom enlarges) and 300 wide (crop 600).
void BM_Zoom(benchmark::State &state) {
  const GvsZoomFn f = state.range(0) == 0 ? gvs_zoom_c : gvs_zoom_tuned();
  if (f == nullptr) return state.SkipWithError("no tuned kernel on this machine");
  const MLong step = state.range(1), pitch = 2 * 1600;
  std::vector<MByte> src(static_cast<size_t>(pitch) * 1200), dst(400 * 400);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<MByte>(i * 7 + (i >> 11));
  for (auto _ : state) {
    f(dst.data(), 0, 0, pitch, step, 800, src.data(), 400, 400);
    benchmark::DoNotOptimize(dst[1000]);
  }
}

}  // namespace

// Arguments: stage (0 whole face, 1 both eyes, 2 left eye, 3 right eye, 4 mouth), photo.
BENCHMARK(BM_Stage)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
// Arguments: mode, photo.
BENCHMARK(BM_Fit)->ArgsProduct({{1, 0}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  spbench::MedianRatios reporter;
  for (int i = 0; i < 3; ++i) {
    const std::string photo = kPhotos[i];
    benchmark::RegisterBenchmark(("contour/" + photo).c_str(), BM_Fit)->Args({1, i})->Unit(benchmark::kMillisecond);
#if defined(SP_PEER_DLIB)
    benchmark::RegisterBenchmark(("dlib_68/" + photo).c_str(), BM_DlibPredictor)->Arg(i)->Unit(benchmark::kMillisecond);
    reporter.Add("contour / dlib 68-point predictor, " + photo, "contour/" + photo, "dlib_68/" + photo);
#endif
  }
  benchmark::RegisterBenchmark("row_kernel/portable", BM_RowKernel)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("row_kernel/tuned", BM_RowKernel)->Arg(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("row_kernel/avx512", BM_RowKernel)->Arg(2)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("window_kernel/avx512", BM_RowKernel)->Arg(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("list_kernel/loaded", BM_RowKernel)->Arg(4)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("list_kernel/gathered", BM_RowKernel)->Arg(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("level_sampling/portable", BM_LevelSampling)->Arg(0)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("level_sampling/tuned", BM_LevelSampling)->Arg(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("level_sampling/avx512", BM_LevelSampling)->Arg(2)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("level_integrals/portable", BM_LevelIntegrals)->Arg(0)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("level_integrals/tuned", BM_LevelIntegrals)->Arg(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("patch_factors/portable", BM_PatchFactors)->Arg(0)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("patch_factors/tuned", BM_PatchFactors)->Arg(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("patch_factors/avx512", BM_PatchFactors)->Arg(2)->Unit(benchmark::kMicrosecond);
  for (const int step : {512, 1536}) {
    const std::string s = std::to_string(step);
    benchmark::RegisterBenchmark(("zoom/portable/" + s).c_str(), BM_Zoom)->Args({0, step})->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("zoom/tuned/" + s).c_str(), BM_Zoom)->Args({1, step})->Unit(benchmark::kMicrosecond);
    reporter.Add("crop zoom, tuned / portable, step " + s, "zoom/tuned/" + s, "zoom/portable/" + s);
  }
  reporter.Add("level sampling, AVX-512 / 16-byte twin", "level_sampling/avx512", "level_sampling/tuned");
  reporter.Add("patch factors, AVX-512 / 16-byte twin", "patch_factors/avx512", "patch_factors/tuned");
  reporter.Add("classifier rows, tuned / portable", "row_kernel/tuned", "row_kernel/portable");
  reporter.Add("classifier rows, AVX-512 / portable", "row_kernel/avx512", "row_kernel/portable");
  reporter.Add("classifier windows, AVX-512 window / AVX-512 rows", "window_kernel/avx512", "row_kernel/avx512");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
