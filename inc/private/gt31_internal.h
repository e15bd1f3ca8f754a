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

// One sample times a gain of 16 bits (-32768..32767), rounded and clamped to the sample's range, in
// 16-bit lanes: with the gain as g = 256 gh + gl (gl in 0..255), (v g + 128) >> 8 = v gh + ((v gl +
// 128) >> 8) exactly, and for 8-bit samples both terms fit 16 bits (v gl + 128 at most 32,513 for
// signed samples and 65,153 for unsigned ones), where the product in one piece would take 32-bit
// lanes. The sum too fits 16 bits (gh in -128..127: |v gh| at most 32,640 and the low term 0..255
// for unsigned samples, 128 x 128 and -128..127 for signed ones), so the clamp is a 16-bit one.
template <bool kU8>
inline MByte Multiplied(MByte v, int16_t gh, uint8_t gl) {
  int16_t p;
  if (kU8) {
    const uint16_t low = (uint16_t)((uint16_t)(v * gl + 128) >> 8);
    p = (int16_t)((int16_t)(v * gh) + (int16_t)low);
    return (MByte)(p < 0 ? 0 : (p > 255 ? 255 : p));
  }
  const int16_t s = (int8_t)v;
  const int16_t low = (int16_t)((int16_t)(s * gl + 128) >> 8);
  p = (int16_t)((int16_t)(s * gh) + low);
  return (MByte)(int8_t)(p < -128 ? -128 : (p > 127 ? 127 : p));
}

// Sum and variance (64 x the sum of squares less the squared sum) of an 8 x 8 patch of unsigned or
// signed samples.
template <typename T>
inline void PatchStats8(const MByte *p, MLong pitch, MLong *sum, MLong *var) {
  MInt64 s = 0, q = 0;
  for (MLong y = 0; y < 8; ++y)
    for (MLong x = 0; x < 8; ++x) {
      const MInt64 v = *reinterpret_cast<const T *>(p + (ptrdiff_t)y * pitch + x);
      s += v;
      q += v * v;
    }
  *sum = (MLong)s;
  *var = (MLong)(64 * q - s * s);
}

// Guided pull of a t x t tile (t 4 or 8) of unsigned samples: each sample d of src becomes
// (s d + (256 - s) ref + 128) >> 8 in dst, ref taken from the half-size guide (g(i, j) under tile
// rows 2i, 2i + 1 and columns 2j, 2j + 1): the sample itself on even rows and columns, the rounded
// mean of two neighbours across one odd coordinate; on odd rows and columns the mean of four for
// t = 4, for t = 8 the lower pair's rounded mean with twice the upper pair's rounded mean. src and
// dst may be the same tile.
inline void GuidedPull(const MByte *guide, MLong gp, const MByte *src, MLong sp, MByte *dst, MLong dp, MLong t,
                       MLong s) {
  auto g = [&](MLong i, MLong j) { return (MLong)guide[(ptrdiff_t)i * gp + j]; };
  for (MLong y = 0; y < t; ++y)
    for (MLong x = 0; x < t; ++x) {
      const MLong i = y >> 1, j = x >> 1;
      MLong ref;
      if (!(y & 1) && !(x & 1)) ref = g(i, j);
      else if (!(y & 1)) ref = (g(i, j) + g(i, j + 1) + 1) >> 1;
      else if (!(x & 1)) ref = (g(i, j) + g(i + 1, j) + 1) >> 1;
      else if (t == 4) ref = (g(i, j) + g(i, j + 1) + g(i + 1, j) + g(i + 1, j + 1) + 2) >> 2;
      else ref = (g(i + 1, j) + g(i + 1, j + 1) + 2 + 2 * ((g(i, j) + g(i, j + 1) + 1) >> 1)) >> 2;
      const MLong d = src[(ptrdiff_t)y * sp + x];
      dst[(ptrdiff_t)y * dp + x] = (MByte)((s * d + (256 - s) * ref + 128) >> 8);
    }
}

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
