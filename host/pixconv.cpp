// Pixel conversion between 32-bit pixels and YUYV 4:2:2, BT.601 full range in 16.16 fixed point.
#include "sp_pixconv.h"
#include "sp_pixconv_rows.h"

namespace {

inline MByte ClampByte(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<MByte>(v)); }

// Flooring shift of a signed value (well defined in C++20).
inline MLong Shr16(MLong v) { return v >> 16; }

// The row twin for a byte order of 32-bit pixels, chosen once (null: the portable rows alone).
template <int R, int G, int B>
YuyvPairsFn PairsTwin() {
  static const YuyvPairsFn twin =
      sp_yuyv_pairs_avx2(R == 0 ? SP_PIX_RGBA : R == 2 ? SP_PIX_BGRA : SP_PIX_ARGB);
  return twin;
}

template <int R, int G, int B, int N = 4>
void ToYuyv(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch) {
  if (src == nullptr || dst == nullptr || height < 1 || width < 2) return;
  const MLong pairs = (width & ~1) / 2;
  const MLong dstPitch = pairs * 4;
  const YuyvPairsFn twin = N == 4 ? PairsTwin<R, G, B>() : nullptr;
  for (MLong y = 0; y < height; ++y) {
    const MByte *s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    MByte *d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    MLong i = 0;
    if (twin != nullptr) {
      i = twin(s, d, pairs);
      s += 2 * N * i;
      d += 4 * i;
    }
    for (; i < pairs; ++i, s += 2 * N, d += 4) {
      const MLong r0 = s[R], g0 = s[G], b0 = s[B];
      const MLong r1 = s[N + R], g1 = s[N + G], b1 = s[N + B];
      const MLong y0 = Shr16(19595 * r0 + 38470 * g0 + 7471 * b0);
      const MLong y1 = Shr16(19595 * r1 + 38470 * g1 + 7471 * b1);
      const MLong u0 = Shr16(32768 * b0 - 11059 * r0 - 21709 * g0);
      const MLong u1 = Shr16(32768 * b1 - 11059 * r1 - 21709 * g1);
      const MLong v0 = Shr16(32768 * r0 - 27439 * g0 - 5329 * b0);
      const MLong v1 = Shr16(32768 * r1 - 27439 * g1 - 5329 * b1);
      d[0] = ClampByte(y0);
      d[1] = ClampByte(((u0 + u1) >> 1) + 128);
      d[2] = ClampByte(y1);
      d[3] = ClampByte(((v0 + v1) >> 1) + 128);
    }
  }
}

// Converts one group into its two pixels of N bytes (N = 3: no alpha); with `rightOnly` only the
// right pixel, into d[0..N-1].
template <int R, int G, int B, int A, int N = 4>
inline void PutPair(const MByte *s, MByte *d, bool rightOnly = false) {
  const MLong cb = static_cast<MLong>(s[1]) - 128, cr = static_cast<MLong>(s[3]) - 128;
  const MLong rd = Shr16(91881 * cr);
  const MLong gd = Shr16(22554 * cb + 46802 * cr);
  const MLong bd = Shr16(116130 * cb);
  const MLong y0 = s[0], y1 = s[2];
  MByte out[8];
  out[R] = ClampByte(y0 + rd);
  out[G] = ClampByte(y0 - gd);
  out[B] = ClampByte(y0 + bd);
  out[N + R] = ClampByte(y1 + rd);
  out[N + G] = ClampByte(y1 - gd);
  out[N + B] = ClampByte(y1 + bd);
  if (N == 4) out[A] = out[N + A] = 255;
  // The group is read in full before anything is written (in-place conversion of row 0).
  if (rightOnly)
    for (int k = 0; k < N; ++k) d[k] = out[N + k];
  else
    for (int k = 0; k < 2 * N; ++k) d[k] = out[k];
}

template <int R, int G, int B, int A, int N = 4>
void FromYuyv(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch, MLong dstPitch) {
  if (src == nullptr || dst == nullptr || height < 1 || width < 2) return;
  const MLong pairs = (width & ~1) / 2;
  // The last column of an odd width has no YUYV sample: it repeats its left neighbour, so the
  // whole row comes back converted.
  const bool odd = (width & 1) != 0;
  // Rows from the last one up to row 1, then row 0 from its last pair back: with a destination
  // pitch of at least twice the source pitch this never overwrites input still to be read.
  for (MLong y = height - 1; y >= 1; --y) {
    const MByte *s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    MByte *d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    for (MLong i = 0; i < pairs; ++i) PutPair<R, G, B, A, N>(s + 4 * i, d + 2 * N * i);
    if (odd) PutPair<R, G, B, A, N>(s + 4 * (pairs - 1), d + 2 * N * pairs, true);
  }
  if (odd) PutPair<R, G, B, A, N>(src + 4 * (pairs - 1), dst + 2 * N * pairs, true);
  for (MLong i = pairs - 1; i >= 0; --i) PutPair<R, G, B, A, N>(src + 4 * i, dst + 2 * N * i);
}

void ToGray(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch, int k) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return;
  for (MLong y = 0; y < height; ++y) {
    const MByte *s = src + static_cast<ptrdiff_t>(y) * srcPitch + k;
    MByte *d = dst + static_cast<ptrdiff_t>(y) * width;
    for (MLong x = 0; x < width; ++x) d[x] = s[4 * x];
  }
}

}  // namespace

extern "C" {

void RGBA8888_to_YUYV(const MByte *src, MByte *dst, MLong w, MLong h, MLong sp) { ToYuyv<0, 1, 2>(src, dst, w, h, sp); }
void BGRA8888_to_YUYV(const MByte *src, MByte *dst, MLong w, MLong h, MLong sp) { ToYuyv<2, 1, 0>(src, dst, w, h, sp); }
void ARGB8888_to_YUYV(const MByte *src, MByte *dst, MLong w, MLong h, MLong sp) { ToYuyv<1, 2, 3>(src, dst, w, h, sp); }
void BGR888_to_YUYV(const MByte *src, MByte *dst, MLong w, MLong h, MLong sp) { ToYuyv<2, 1, 0, 3>(src, dst, w, h, sp); }

void YUYV_to_RGBA8888(const MByte *src, MByte *dst, MLong w, MLong h, MLong sp, MLong dp) {
  FromYuyv<0, 1, 2, 3>(src, dst, w, h, sp, dp);
}
void YUYV_to_BGRA8888(const MByte *src, MByte *dst, MLong w, MLong h, MLong sp, MLong dp) {
  FromYuyv<2, 1, 0, 3>(src, dst, w, h, sp, dp);
}
void YUYV_to_ARGB8888(const MByte *src, MByte *dst, MLong w, MLong h, MLong sp, MLong dp) {
  FromYuyv<1, 2, 3, 0>(src, dst, w, h, sp, dp);
}
void YUYV_to_BGR888(const MByte *src, MByte *dst, MLong w, MLong h, MLong sp, MLong dp) {
  FromYuyv<2, 1, 0, 0, 3>(src, dst, w, h, sp, dp);
}

void RGBA8888_to_Gray(const MByte *src, MByte *dst, MLong w, MLong h, MLong sp) { ToGray(src, dst, w, h, sp, 0); }
void ARGB8888_to_Gray(const MByte *src, MByte *dst, MLong w, MLong h, MLong sp) { ToGray(src, dst, w, h, sp, 2); }

}  // extern "C"
