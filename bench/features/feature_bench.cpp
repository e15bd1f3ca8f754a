// Feature detection per face at the host's photo sizes: the Grace Hopper sample enlarged into a
// grey photo of the size (its face a little over a third of the photo's height, as in a
// portrait), converted to the working YUYV image as LoadImage converts it, and ZMJB_FeatureDetect
// run on its labelled face in mode 8 (the outline step's call) in the outline step's 8 MiB pool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "aff_context.h"
#include "fb_feature.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "sp_pixconv.h"

namespace {

struct Photo {
  MLong w = 0, h = 0;
  std::vector<MByte> yuyv;
  MLong box[4] = {};
};

// The sample (512 x 512, face box 157,113 - 368,311 as labelled) scaled by s into a w x h photo.
Photo Make(MLong w, MLong h) {
  Photo p;
  photo::Rgba src;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) return p;
  const double s = 0.95 * double(h) / src.height;
  const MLong ox = MLong((w - src.width * s) / 2), oy = MLong((h - src.height * s) / 2);
  std::vector<MByte> rgba(size_t(w) * h * 4, 128);
  for (MLong y = 0; y < h; y++)
    for (MLong x = 0; x < w; x++) {
      const long sx = long((x - ox) / s), sy = long((y - oy) / s);
      if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
      for (int k = 0; k < 4; k++) rgba[(size_t(y) * w + x) * 4 + k] = src.px[(size_t(sy) * src.width + sx) * 4 + k];
    }
  p.w = w, p.h = h;
  p.yuyv.resize(size_t(2) * w * h);
  RGBA8888_to_YUYV(rgba.data(), p.yuyv.data(), w, h, 4 * w);
  const MLong label[4] = {157, 113, 368, 311};
  for (int i = 0; i < 4; i++) p.box[i] = MLong(label[i] * s) + (i % 2 ? oy : ox);
  return p;
}

void BM_FeatureDetectPerFace(benchmark::State &state) {
  const Photo p = Make(MLong(state.range(0)), MLong(state.range(1)));
  std::vector<MByte> mem(AFF_OUTLINE_POOL_SIZE);
  FeatureDetectImage img = {p.w, p.h, 0x501, 2 * p.w, const_cast<MByte *>(p.yuyv.data())};
  MLong pts[32];
  FeatureDetectFace face = {p.box[0], p.box[1], p.box[2], p.box[3], 1, pts, MLong(state.range(2))};
  for (auto _ : state) {
    MHandle pool = MMemMgrCreate(mem.data(), MLong(mem.size()));
    const MRESULT r = ZMJB_FeatureDetect(pool, &img, &face, nullptr, nullptr);
    MMemMgrDestroy(pool);
    if (r != MOK) {
      state.SkipWithError("feature detection failed");
      break;
    }
    benchmark::DoNotOptimize(pts);
  }
  state.counters["face_px"] = double(p.box[2] - p.box[0]);
}

}  // namespace

// Photo width, height, mode (8: the outline step's 16 points; 5: without the face border).
BENCHMARK(BM_FeatureDetectPerFace)
    ->Args({640, 480, 8})
    ->Args({1280, 960, 8})
    ->Args({2048, 1536, 8})
    ->Args({2592, 1944, 8})
    ->Args({2592, 1944, 5})
    ->Unit(benchmark::kMillisecond);
