// Pools, planes and image records for the smart clone's and blemish removal's tests.
#ifndef SP_TESTS_RETOUCH_BLEMISH_CLONE_TEST_UTIL_H
#define SP_TESTS_RETOUCH_BLEMISH_CLONE_TEST_UTIL_H

#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "gt31_clone.h"
#include "mpbase.h"

namespace clonetest {

// A pool over its own buffer; Free() tells how large a block it can still hand out, so a test can
// see that everything taken was given back.
class Pool {
 public:
  explicit Pool(size_t bytes) : buf_(bytes) { h_ = MMemMgrCreate(buf_.data(), (MLong)bytes); }
  MHandle h() const { return h_; }
  MLong Largest() const {
    MLong lo = 0, hi = (MLong)buf_.size();
    while (lo < hi) {
      MLong mid = lo + (hi - lo + 1) / 2;
      void *p = MMemAlloc(h_, mid);
      if (p) {
        MMemFree(h_, p);
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return lo;
  }

 private:
  std::vector<uint8_t> buf_;
  MHandle h_;
};

// An 8-bit plane with its own storage.
struct Plane {
  int w, h, pitch;
  std::vector<uint8_t> px;
  Plane(int w_, int h_, uint8_t fill = 0) : w(w_), h(h_), pitch((w_ + 3) & ~3), px((size_t)pitch * h_, fill) {}
  uint8_t &at(int x, int y) { return px[(size_t)y * pitch + x]; }
  uint8_t at(int x, int y) const { return px[(size_t)y * pitch + x]; }
  GT31Mask Mask() {
    GT31Mask m;
    m.pData = px.data();
    m.lPitch = pitch;
    m.lWidth = w;
    m.lHeight = h;
    m.rect = {0, 0, w, h};
    return m;
  }
  GT31Block Block() {
    GT31Block b;
    b.pData = px.data();
    b.dwFormat = 16;
    b.lWidth = w;
    b.lHeight = h;
    b.lPitch = pitch;
    return b;
  }
};

// A YUYV picture held as full-size Y and pair-wise U, V, packed on demand.
struct Yuyv {
  int w, h, pitch;
  std::vector<uint8_t> buf;
  Yuyv(int w_, int h_) : w(w_), h(h_), pitch(2 * w_), buf((size_t)2 * w_ * h_) {}
  uint8_t &Y(int x, int y) { return buf[(size_t)y * pitch + 2 * x]; }
  uint8_t &U(int x, int y) { return buf[(size_t)y * pitch + 4 * (x / 2) + 1]; }
  uint8_t &V(int x, int y) { return buf[(size_t)y * pitch + 4 * (x / 2) + 3]; }
  // The public record (the smart clone's and the retouch engine's) with the layout's code.
  ASMCImage Public(MDWord code = ASMC_FMT_YUYV) {
    ASMCImage im;
    memset(&im, 0, sizeof im);
    im.lWidth = w;
    im.lHeight = h;
    im.dwFormat = code;
    im.lPitch0 = pitch;
    im.u.pBuffer = buf.data();
    return im;
  }
};

// A grey single-buffer record over a plane, with a public format code.
inline ASMCImage GreyPublic(Plane &p) {
  ASMCImage im;
  memset(&im, 0, sizeof im);
  im.lWidth = p.w;
  im.lHeight = p.h;
  im.dwFormat = ASMC_FMT_GRAY;
  im.lPitch0 = p.pitch;
  im.u.pBuffer = p.px.data();
  return im;
}

}  // namespace clonetest

#endif
