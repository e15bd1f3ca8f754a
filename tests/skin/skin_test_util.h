// Helpers of the skin extraction tests: a pool, images built from functions, references.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "ase_base.h"

namespace skintest {

// A memory pool over a heap buffer, as the retouch engine gives the extraction.
struct Pool {
  explicit Pool(size_t bytes = 16u << 20) : storage(bytes + 16) {
    base = storage.data() + ((16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16);
    handle = MMemMgrCreate(base, static_cast<MLong>(bytes));
  }
  ~Pool() { MMemMgrDestroy(handle); }
  std::vector<MByte> storage;
  MByte *base = nullptr;
  MHandle handle = nullptr;
};

// An image record owned by the pool, released at the end of the scope.
struct Img {
  Img(MHandle m, MLong w, MLong h, MLong depth, MLong ch) : mem(m), im(createimg(m, w, h, depth, ch)) {}
  Img(const Img &) = delete;
  Img &operator=(const Img &) = delete;
  ~Img() { release_img(mem, &im); }
  SkinImage *operator->() const { return im; }
  operator SkinImage *() const { return im; }
  MByte &u8(MLong x, MLong y, MLong c = 0) const { return skin_px(im, x, y)[c]; }
  MLong &i32(MLong x, MLong y) const { return skin_i32(im, x, y)[0]; }
  MHandle mem;
  SkinImage *im;
};

// Fills an 8-bit 1-channel mask from a predicate.
inline void Fill(const Img &m, const std::function<bool(MLong, MLong)> &in) {
  for (MLong y = 0; y < m->height; ++y)
    for (MLong x = 0; x < m->width; ++x) m.u8(x, y) = in(x, y) ? 255 : 0;
}

}  // namespace skintest
