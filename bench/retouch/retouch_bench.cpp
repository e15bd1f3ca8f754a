// The retouch engine's steps at 1 MP (1152 x 864) and 12 MP (4000 x 3000): the skin-mask build
// (a fresh engine in the pipeline's 5 MiB pool, the faces handed in, the skin extraction and the
// makeup engine's shapes) and each effect on a kept mask, as the pipeline runs them after the first
// step. The picture is the Grace Hopper sample scaled to the photo's height and centred on grey, so
// the face spans about 40% of the height; its labelled contour is scaled with it (teeth whitening:
// the astronaut sample, whose smile shows the teeth, the same way). Each effect run
// starts from the same picture (copied outside the timing). The softening is timed twice: on a
// kept mask (soften/, as the others) and with the mask it needs built in the timing
// (soften_with_mask/: the softening as a photograph's only effect). Beside both, OpenCV's
// bilateral filter (d = 9) on the box the softening changes, as 8-bit BGR (where OpenCV is
// installed), and the non-local filter's tile kernels, portable and tuned, on every tile of a
// photograph's luminance.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "afm_makeup.h"
#include "gt31_nltile.h"
#include "median_ratios.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "sp_pixconv.h"
#include "zgt_retouch.h"

#if defined(SP_PEER_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// A 16-byte aligned buffer a pool is laid over again for every engine (as the pipeline lays a fresh
// pool over the same work buffer).
struct Buffer {
  explicit Buffer(size_t bytes) : size(bytes), buf(bytes + 16) {}
  MHandle Pool() {
    MByte *base = buf.data() + ((16 - reinterpret_cast<uintptr_t>(buf.data()) % 16) % 16);
    return MMemMgrCreate(base, (MLong)size);
  }
  size_t size;
  std::vector<MByte> buf;
};

struct Scene {
  MLong w = 0, h = 0;
  std::vector<MByte> yuyv;
  MRECT rect{};
  std::vector<MPOINT> pts;
  Scene(MLong W, MLong H, const char *sample = "grace_hopper") {
    photo::Rgba src;
    std::string err;
    const std::string root = SP_SOURCE_DIR;
    const std::string stem = root + "/samples/" + sample;
    if (!photo::DecodeFile(stem + (std::string(sample) == "astronaut" ? ".png" : ".jpg"), &src, &err)) return;
    std::ifstream in(stem + ".json");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // The numbers of the face's "box" array, then of its "contour95" array.
    std::vector<double> nums;
    auto numbers = [&](const char *key, size_t count) {
      size_t p = text.find(key);
      if (p == std::string::npos) return;
      p = text.find('[', p);
      for (size_t k = 0; k < count && p != std::string::npos; ++k) {
        p = text.find_first_of("-0123456789", p);
        if (p == std::string::npos) break;
        char *end = nullptr;
        nums.push_back(std::strtod(text.c_str() + p, &end));
        p = (size_t)(end - text.c_str());
      }
    };
    numbers("\"box\"", 4);
    numbers("\"contour95\"", 190);
    if (nums.size() < 4 + 190) return;
    // Scale by H / source height, centre horizontally.
    const double s = (double)H / src.height;
    const MLong ox = (W - (MLong)(src.width * s)) / 2;
    std::vector<MByte> rgba((size_t)W * H * 4, 128);
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x) {
        const MLong sx = (MLong)((x - ox) / s), sy = (MLong)(y / s);
        if (x < ox || sx >= src.width || sy >= src.height) continue;
        for (int c = 0; c < 4; ++c) rgba[((size_t)y * W + x) * 4 + c] = src.px[((size_t)sy * src.width + sx) * 4 + c];
      }
    yuyv.assign((size_t)2 * W * H, 0);
    RGBA8888_to_YUYV(rgba.data(), yuyv.data(), W, H, 4 * W);
    rect = MRECT{ox + (MLong)(nums[0] * s), (MLong)(nums[1] * s), ox + (MLong)(nums[2] * s), (MLong)(nums[3] * s)};
    for (int i = 0; i < 95; ++i) pts.push_back(MPOINT{ox + (MLong)(nums[4 + 2 * i] * s), (MLong)(nums[5 + 2 * i] * s)});
    w = W;
    h = H;
  }
};

Scene &SceneOf(int mp) {
  static Scene one(1152, 864), twelve(4000, 3000);
  return mp == 12 ? twelve : one;
}

// The astronaut sample the same way: a smile that shows the teeth.
Scene &SmileOf(int mp) {
  static Scene one(1152, 864, "astronaut"), twelve(4000, 3000, "astronaut");
  return mp == 12 ? twelve : one;
}

// An engine holding the face and its skin mask.
struct Engine {
  MHandle e = nullptr;
  AfmEngine *mk = nullptr;
  FacePointList list{};
  ZGTImage img{};
  MLong Build(Scene &s, std::vector<MByte> &px) {
    static Buffer retouchBuf(0x500000), makeupBuf(0xA00000);
    MLong rc = ZGT_Init(retouchBuf.Pool(), &e);
    if (rc == 0) rc = AFM_InitialEngine(makeupBuf.Pool(), &mk);
    img = ZGTImage{};
    img.lWidth = s.w;
    img.lHeight = s.h;
    img.dwFormat = ZGT_FMT_YUYV;
    img.lPitch0 = 2 * s.w;
    img.u.pBuffer = px.data();
    list = FacePointList{s.pts.data(), 95};
    ZGTFaceList fl{&s.rect, nullptr, &list, 1};
    if (rc == 0) rc = ZGT_ResetFacesInImage(e, &img, &fl);
    if (rc == 0) rc = ZGT_SkinMaskDetect(e, mk, &img, nullptr, nullptr);
    return rc;
  }
};

void BM_SkinMask(benchmark::State &state) {
  Scene &s = SceneOf((int)state.range(0));
  if (s.w == 0) return state.SkipWithError("sample photo not found");
  std::vector<MByte> px = s.yuyv;
  for (auto _ : state) {
    Engine eng;
    if (eng.Build(s, px) != 0) return state.SkipWithError("the skin mask failed");
    ZGT_UnInit(eng.e);
  }
  state.SetLabel(std::to_string(state.range(0)) + "MP");
}

// The effects by number: softening, complexion, eye brightening, pouch removal, teeth whitening,
// at the levels the pipeline gives them for an intensity of 60.
const char *const kEffects[] = {"skin softening", "skin complexion", "eye brightening", "pouch removal",
                                "teeth whitening"};

MLong RunEffect(Engine &eng, int effect) {
  switch (effect) {
    case 0: return ZGT_SkinSoften(eng.e, &eng.img, &eng.img, 0);
    case 1: return ZGT_SkinComplexion(eng.e, &eng.img, &eng.img, 0);
    case 2: return ZGT_Eye_Brightening(eng.e, &eng.img, &eng.img, 0);
    case 3: return ZGT_DePouch(eng.e, &eng.img, &eng.img, 0, 0);
    default: return ZGT_Teeth_Whitening(eng.e, &eng.img, &eng.img, 0);
  }
}

void BM_Effect(benchmark::State &state) {
  const int effect = (int)state.range(1);
  Scene &s = effect == 4 ? SmileOf((int)state.range(0)) : SceneOf((int)state.range(0));
  if (s.w == 0) return state.SkipWithError("sample photo not found");
  std::vector<MByte> px = s.yuyv;
  Engine eng;
  if (eng.Build(s, px) != 0) return state.SkipWithError("the skin mask failed");
  ZGT_SetSoftenLevel(eng.e, 60);
  ZGT_SetSkinComplexionLevel(eng.e, 60, 50);
  ZGT_SetEyeBrightLevel(eng.e, 60);
  ZGT_SetTeethWhiteningLevel(eng.e, 36);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(s.yuyv.begin(), s.yuyv.end(), px.begin());
    state.ResumeTiming();
    if (RunEffect(eng, effect) != 0) return state.SkipWithError("the effect failed");
  }
  long changed = 0;
  for (size_t i = 0; i < px.size(); ++i) changed += px[i] != s.yuyv[i];
  state.counters["changed_bytes"] = (double)changed;
  ZGT_UnInit(eng.e);
  state.SetLabel(std::string(kEffects[effect]) + " " + std::to_string(state.range(0)) + "MP");
}

// The softening as a photograph's only effect needs its skin mask first: the engine made, the face
// handed in and the mask built (BM_SkinMask's work), then the filter (the soften row's). Both timed
// here, from the same picture each run (copied outside the timing); the changed bytes are the
// soften row's.
void BM_SoftenWithMask(benchmark::State &state) {
  Scene &s = SceneOf((int)state.range(0));
  if (s.w == 0) return state.SkipWithError("sample photo not found");
  std::vector<MByte> px = s.yuyv;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(s.yuyv.begin(), s.yuyv.end(), px.begin());
    state.ResumeTiming();
    Engine eng;
    if (eng.Build(s, px) != 0) return state.SkipWithError("the skin mask failed");
    ZGT_SetSoftenLevel(eng.e, 60);
    if (ZGT_SkinSoften(eng.e, &eng.img, &eng.img, 0) != 0) return state.SkipWithError("the softening failed");
    ZGT_UnInit(eng.e);
  }
  long changed = 0;
  for (size_t i = 0; i < px.size(); ++i) changed += px[i] != s.yuyv[i];
  state.counters["changed_bytes"] = (double)changed;
  state.SetLabel("skin mask and softening " + std::to_string(state.range(0)) + "MP");
}

// The box of pixels that the softening changes in the scene (the bounding rectangle of changed
// bytes of a run at the benchmark's level), in pixels: left, top, right, bottom (exclusive).
MRECT SoftenedBox(Scene &s) {
  std::vector<MByte> px = s.yuyv;
  Engine eng;
  MRECT box{s.w, s.h, 0, 0};
  if (eng.Build(s, px) != 0) return MRECT{0, 0, 0, 0};
  ZGT_SetSoftenLevel(eng.e, 60);
  const std::vector<MByte> before = px;
  if (ZGT_SkinSoften(eng.e, &eng.img, &eng.img, 0) == 0)
    for (MLong y = 0; y < s.h; ++y)
      for (MLong x = 0; x < 2 * s.w; ++x)
        if (px[(size_t)y * 2 * s.w + x] != before[(size_t)y * 2 * s.w + x]) {
          box.left = std::min(box.left, x / 2), box.right = std::max(box.right, x / 2 + 1);
          box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y + 1);
        }
  ZGT_UnInit(eng.e);
  return box.right > box.left ? box : MRECT{0, 0, 0, 0};
}

#if defined(SP_PEER_OPENCV)
// OpenCV's bilateral filter, d = 9, on the softened box of the same scene as 8-bit BGR (converted
// from the scene's YUYV outside the timing), one thread.
void BM_BilateralPeer(benchmark::State &state) {
  Scene &s = SceneOf((int)state.range(0));
  if (s.w == 0) return state.SkipWithError("sample photo not found");
  const MRECT b = SoftenedBox(s);
  if (b.right <= b.left) return state.SkipWithError("the softening changed nothing");
  cv::setNumThreads(1);
  const MLong x0 = b.left & ~1, x1 = (b.right + 1) & ~1;
  cv::Mat yuyv(s.h, s.w, CV_8UC2, s.yuyv.data()), bgr, out;
  cv::cvtColor(yuyv(cv::Rect(x0, b.top, x1 - x0, b.bottom - b.top)), bgr, cv::COLOR_YUV2BGR_YUYV);
  for (auto _ : state) {
    cv::bilateralFilter(bgr, out, 9, 40, 40);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetLabel("bilateral d=9 on " + std::to_string(x1 - x0) + " x " + std::to_string(b.bottom - b.top) + " BGR, " +
                 std::to_string(state.range(0)) + "MP scene");
}
#endif

// The non-local filter's tile kernels on every tile of a photograph's luminance (the sample at
// 1 MP, margins of 16): 0 the portable kernel, 1 the tuned one the filter takes, 2 the first tuned
// twin (SSE2 on x86-64) where the filter takes a later one, 3 the twin before the one the filter
// takes where there are three or more. The second argument is the search, the three the full-size
// save's softening runs most and the finest luminance level's:
//   0  8 x 8 tiles, one ring step and two extensions, strength 128, h 20 (the finest luminance);
//   1  the same on the detail band (signed: the luminance less its 3 x 3 box mean), strength 71,
//      h 20, as the save's detail levels;
//   2  8 x 8 tiles, a ring of 3, strength 77, h 40;
//   3  4 x 4 tiles, a ring of 3, strength 0, h 40.
// Every search at noise 30.
void BM_NLTiles(benchmark::State &state) {
  GT31NLTileFn tuned[4] = {};
  const MLong ntuned = GT31NL_TunedKernels(tuned, 4);
  const int64_t which = state.range(0), search = state.range(1);
  GT31NLTileFn fn = which == 0   ? GT31NL_OneBlock_C
                    : which == 1 ? GT31NL_OneBlockTuned()
                    : which == 2 ? tuned[0]
                                 : (ntuned >= 3 ? tuned[ntuned - 2] : nullptr);
  if (fn == nullptr || (which == 2 && ntuned < 2)) return state.SkipWithError("no such tuned kernel here");
  Scene &s = SceneOf(1);
  if (s.w == 0) return state.SkipWithError("sample photo not found");
  const MLong W = s.w - 32, H = s.h - 32;
  std::vector<MByte> luma((size_t)s.w * s.h), out((size_t)s.w * s.h);
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = s.yuyv[2 * i];
  if (search == 1) {
    std::vector<MByte> detail = luma;
    for (MLong y = 1; y + 1 < s.h; ++y)
      for (MLong x = 1; x + 1 < s.w; ++x) {
        MLong box = 0;
        for (MLong dy = -1; dy <= 1; ++dy)
          for (MLong dx = -1; dx <= 1; ++dx) box += luma[(size_t)(y + dy) * s.w + x + dx];
        const MLong v = luma[(size_t)y * s.w + x] - box / 9;
        detail[(size_t)y * s.w + x] = (MByte)(int8_t)(v < -128 ? -128 : v > 127 ? 127 : v);
      }
    luma = detail;
  }
  static const struct {
    MLong t, r1, r2, strength, h;
    MDWord fmt;
  } kSearch[4] = {{8, 1, 2, 128, 20, GT31_SAMPLE_U8},
                  {8, 1, 2, 71, 20, GT31_SAMPLE_I8},
                  {8, 3, 0, 77, 40, GT31_SAMPLE_U8},
                  {4, 3, 0, 0, 40, GT31_SAMPLE_U8}};
  const auto &k = kSearch[search];
  GT31NLTable table{nullptr, 0};
  if (GT31CreateNLTable(nullptr, &table) != 0) return state.SkipWithError("no memory");
  std::vector<MByte> work(4096);
  for (auto _ : state)
    for (MLong y = 16; y + k.t <= 16 + H; y += k.t)
      for (MLong x = 16; x + k.t <= 16 + W; x += k.t) {
        const size_t o = (size_t)y * s.w + x;
        fn(luma.data() + o, s.w, out.data() + o, s.w, k.fmt, k.t, k.r2, k.r1, k.strength, 30, k.h, &table,
           work.data());
      }
  GT31ReleaseNLTable(nullptr, &table);
  state.SetItemsProcessed(state.iterations() * (W / k.t) * (H / k.t));
}

}  // namespace

BENCHMARK(BM_SkinMask)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond);
// The softening is registered in main, beside its peer.
BENCHMARK(BM_Effect)->ArgsProduct({{1, 12}, {1, 2, 3, 4}})->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  spbench::MedianRatios reporter;
  for (int mp : {1, 12}) {
    const std::string n = std::to_string(mp) + "MP";
    benchmark::RegisterBenchmark(("soften/" + n).c_str(), BM_Effect)->Args({mp, 0})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("soften_with_mask/" + n).c_str(), BM_SoftenWithMask)
        ->Arg(mp)
        ->Unit(benchmark::kMillisecond);
#if defined(SP_PEER_OPENCV)
    benchmark::RegisterBenchmark(("bilateral_d9/" + n).c_str(), BM_BilateralPeer)->Arg(mp)->Unit(benchmark::kMillisecond);
    reporter.Add("softening / bilateral d=9, " + n, "soften/" + n, "bilateral_d9/" + n);
    reporter.Add("skin mask and softening / bilateral d=9, " + n, "soften_with_mask/" + n, "bilateral_d9/" + n);
#endif
  }
  static const char *const kSearches[4] = {"nl_tiles", "nl_tiles_detail", "nl_tiles_ring3", "nl_tiles_ring3_t4"};
  static const char *const kKernels[4] = {"portable", "tuned", "tuned_first", "tuned_before_last"};
  for (int search = 0; search < 4; ++search) {
    const std::string n = kSearches[search];
    for (int which = 0; which < 4; ++which)
      benchmark::RegisterBenchmark((n + "/" + kKernels[which]).c_str(), BM_NLTiles)
          ->Args({which, search})
          ->Unit(benchmark::kMillisecond);
    reporter.Add(n + ", tuned / portable", n + "/tuned", n + "/portable");
    reporter.Add(n + ", tuned / tuned before it", n + "/tuned", n + "/tuned_before_last");
  }
  reporter.Add("nl_tiles, tuned / first tuned twin", "nl_tiles/tuned", "nl_tiles/tuned_first");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
