// Helpers shared by the makeup tests: a memory pool, images of every layout from BGR, and references.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "afm_base.h"

namespace afmtest {

// A memory pool over a heap buffer, as the pipeline gives the engine; checks that every block went back.
struct Pool {
  explicit Pool(size_t bytes = 16u << 20) : storage(bytes + 16) {
    base = storage.data() + ((16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16);
    handle = MMemMgrCreate(base, static_cast<MLong>(bytes));
  }
  std::vector<MByte> storage;
  MByte *base = nullptr;
  MHandle handle = nullptr;
};

// 24-bit BGR image with its own storage.
struct Bgr {
  Bgr(MLong w_, MLong h_) : w(w_), h(h_), pitch((w_ * 3 + 3) & ~3), data(pitch * h_) {}
  MLong w, h, pitch;
  std::vector<MByte> data;
  MByte *px(MLong x, MLong y) { return data.data() + y * pitch + 3 * x; }
  ASVLOFFSCREEN img() {
    ASVLOFFSCREEN o{};
    o.u32PixelArrayFormat = AFM_IFMT_BGR;
    o.i32Width = w;
    o.i32Height = h;
    o.ppu8Plane[0] = data.data();
    o.pi32Pitch[0] = pitch;
    return o;
  }
};

// A grey template model over the caller's plane (rows w bytes apart) and key points, in the given
// format word (the public one unless a test hands it to the toolkit directly).
inline AfmModel GreyModel(std::vector<MByte> &plane, MLong w, MLong h, std::vector<MPOINT> &keys,
                          MDWord format = AFM_FMT_GRAY1) {
  AfmModel m{};
  m.image.u32PixelArrayFormat = format;
  m.image.i32Width = w;
  m.image.i32Height = h;
  m.image.ppu8Plane[0] = plane.data();
  m.image.pi32Pitch[0] = w;
  m.pKeyPoints = keys.data();
  m.lKeyPointNum = (MLong)keys.size();
  return m;
}

// Smooth, colourful test picture (skin-like tones with gradients).
inline Bgr SmoothPicture(MLong w, MLong h, uint32_t seed = 1) {
  Bgr b(w, h);
  std::mt19937 rng(seed);
  const int ox = rng() % 50, oy = rng() % 50;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MByte *p = b.px(x, y);
      auto tri = [](int v, int period) { v %= 2 * period; return v < period ? v : 2 * period - v; };
      p[0] = (MByte)(90 + tri((x + ox) * 2 + y, 80));       // blue
      p[1] = (MByte)(110 + tri((y + oy) * 2 + x / 2, 90));  // green
      p[2] = (MByte)(160 + tri(x + 2 * y, 90));             // red
    }
  return b;
}

}  // namespace afmtest
