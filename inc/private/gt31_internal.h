// Small inline helpers shared by the retouch toolkit and effects: clamps, plane geometry of the
// interior formats, RAII release of pool buffers.
#ifndef SP_GT31_INTERNAL_H
#define SP_GT31_INTERNAL_H

#include "gt31_base.h"

namespace gt31 {

inline MLong ClampU8(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline MLong ClampI8(MLong v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }
inline MLong Abs(MLong v) { return v < 0 ? -v : v; }
inline MLong Min(MLong a, MLong b) { return a < b ? a : b; }
inline MLong Max(MLong a, MLong b) { return a > b ? a : b; }

// Planes of a planar code (two-plane layouts hold two whatever their nibble says).
inline int PlaneCount(MDWord fmt) {
  if (!GT31_FMT_PLANAR(fmt)) return 1;
  const MDWord fam = GT31_FMT_FAMILY(fmt);
  if (fam == 0x25000000u || fam == 0x41000000u || fam == 0x42000000u) return 2;
  return GT31_FMT_NIBBLE(fmt);
}

// Position in a chroma plane (bytes for two-plane layouts) of image pixel (x, y).
inline void ChromaPosition(MDWord fmt, MLong x, MLong y, MLong *cx, MLong *cy) {
  switch (GT31_FMT_FAMILY(fmt)) {
    case 0x20000000u: *cx = x / 2; *cy = y; break;
    case 0x25000000u: *cx = x; *cy = y; break;
    case 0x40000000u: *cx = x / 2; *cy = y / 2; break;
    case 0x41000000u:
    case 0x42000000u: *cx = x; *cy = y / 2; break;
    default: *cx = x; *cy = y; break;
  }
}

// Size of a chroma plane in samples (two-plane layouts: bytes of the pair rows).
inline void ChromaSize(MDWord fmt, MLong w, MLong h, MLong *cw, MLong *ch) { ChromaPosition(fmt, w, h, cw, ch); }

// Byte offset of pixel x in a row of an interleaved code.
inline ptrdiff_t InterleavedBytes(MDWord fmt, MLong x) {
  const MDWord fam = GT31_FMT_FAMILY(fmt);
  if (fam == 0 && GT31_FMT_NIBBLE(fmt) == 3) return 3 * (ptrdiff_t)x;
  if (fam == 0x01000000u || (fam >= 0x20000000u && fam <= 0x24000000u)) return 2 * (ptrdiff_t)x;
  return x;
}

inline bool IsPacked422(MDWord fmt) {
  const MDWord fam = GT31_FMT_FAMILY(fmt);
  return !GT31_FMT_PLANAR(fmt) && fam >= 0x20000000u && fam <= 0x24000000u;
}

// A pool buffer released when the scope ends.
template <typename T>
class PoolBuf {
 public:
  PoolBuf(MHandle mem, MLong count) : mem_(mem) {
    if (count > 0) p_ = static_cast<T *>(GT31JMemAlloc(mem, (MLong)(count * (MLong)sizeof(T))));
  }
  ~PoolBuf() {
    if (p_ != nullptr) GT31JMemFree(mem_, p_);
  }
  PoolBuf(const PoolBuf &) = delete;
  PoolBuf &operator=(const PoolBuf &) = delete;
  T *get() const { return p_; }
  T &operator[](ptrdiff_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  MHandle mem_;
  T *p_ = nullptr;
};

// A pool mask released when the scope ends; Create replaces what it held (pixels not cleared).
class PoolMask {
 public:
  explicit PoolMask(MHandle mem) : mem_(mem) {}
  ~PoolMask() { GT31MaskRelease(mem_, &m); }
  PoolMask(const PoolMask &) = delete;
  PoolMask &operator=(const PoolMask &) = delete;
  MLong Create(MLong width, MLong height) {
    GT31MaskRelease(mem_, &m);
    return GT31MaskCreate(mem_, &m, width, height);
  }
  MByte &At(MLong x, MLong y) const { return m.pData[(ptrdiff_t)y * m.lPitch + x]; }
  GT31Mask m{};

 private:
  MHandle mem_;
};

// A pool image released when the scope ends.
class PoolImage {
 public:
  explicit PoolImage(MHandle mem) : mem_(mem) {}
  ~PoolImage() { GT31ImgRelease(mem_, &im); }
  PoolImage(const PoolImage &) = delete;
  PoolImage &operator=(const PoolImage &) = delete;
  MLong Create(MDWord format, MLong width, MLong height) {
    GT31ImgRelease(mem_, &im);
    return GT31ImgCreate(mem_, &im, format, width, height);
  }
  GT31Image im{};

 private:
  MHandle mem_;
};

}  // namespace gt31

#endif
