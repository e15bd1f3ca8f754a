// Face detection as the host runs it (engine on a 4 MiB pool, mode 8, scale 12, widest first) on
// a photo of 640 pixels on its longer side and on the same photo at 12 megapixels. With the
// trained tables compiled in the run uses them; otherwise hand-built tables stand in, which
// measures the zoom, the pyramid and the search but not the trained cascades' own cost.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mpbase.h"
#include "photo_decode.h"
#include "sp_pixconv.h"
#include "synthetic_faces.h"

namespace {

photo::Rgba Resized(const photo::Rgba &in, int w, int h) {
  photo::Rgba o;
  o.width = w;
  o.height = h;
  o.px.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; y++) {
    const int sy = int(int64_t(y) * in.height / h);
    for (int x = 0; x < w; x++) {
      const int sx = int(int64_t(x) * in.width / w);
      std::memcpy(&o.px[(size_t(y) * size_t(w) + size_t(x)) * 4], &in.px[(size_t(sy) * size_t(in.width) + size_t(sx)) * 4], 4);
    }
  }
  return o;
}

void BM_DetectPhoto(benchmark::State &state) {
  photo::Rgba src;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/mona_lisa.jpg", &src, &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  // 640 pixels on the longer side, or 12 megapixels (2,784 x 4,328) in the photo's proportions.
  const bool big = state.range(0) != 0;
  const int h = big ? 4328 : 640, w = (big ? 4328 : 640) * src.width / src.height & ~1;
  const photo::Rgba im = Resized(src, w, h);
  std::vector<MByte> yuyv(size_t(w) * size_t(h) * 2);
  RGBA8888_to_YUYV(im.px.data(), yuyv.data(), w, h, w * 4);
  ASVLOFFSCREEN img = synth::Offscreen(yuyv, w, h);

  synth::Tables synthetic;
  const FdModelTables *tables = fd_default_model_tables();
  state.SetLabel(tables ? "trained tables" : "hand-built tables");
  if (tables == nullptr) tables = &synthetic.set;
  std::vector<MByte> buf(0x400000 + 64);
  MHandle pool = MMemMgrCreate(buf.data(), 0x400000);
  MRECT rects[8];
  MLong orients[8];
  MLong faces = 0;
  for (auto _ : state) {
    FaceEngineHandle e = nullptr;
    if (ZFD_InitialFaceEngineWithTables(pool, &e, 8, 12, 8, tables) != MOK) {
      state.SkipWithError("engine creation failed");
      break;
    }
    ZFD_SetFaceOutPriority(e, 2);
    FaceDetectResult r{rects, 0, orients};
    ZFD_StillImageFaceDetection(pool, e, &img, &r, nullptr, nullptr);
    faces = r.lFaceNum;
    ZFD_UninitialFaceEngine(pool, e);
  }
  state.counters["faces"] = double(faces);
  MMemMgrDestroy(pool);
}
BENCHMARK(BM_DetectPhoto)->Arg(0)->Arg(1)->ArgName("12MP")->Unit(benchmark::kMillisecond);

}  // namespace
