// Kernels of the non-local filter, one 8 x 8 patch or one t x t tile at a time: patch distances (one
// offset, or two opposite unit offsets that share their inner differences), weighted accumulation of
// displaced tiles on 16- or 32-bit accumulators with the widening between them, the tile written
// from the sums, the pre-filter's patch statistics and guided pull, and two helpers the filter does
// not use (a least-squares step between two tiles and a copy by 32-bit words).
//
// The word-wise signed pair (_B8_I8_Arm_16 and its output) keeps two accumulators in each 32-bit
// word: samples biased by +128 are never negative, so two 16-bit lanes add without carrying into
// each other while the sums fit 16 bits.
#include <cstring>

#include "gt31_base.h"
#include "gt31_internal.h"

using namespace gt31;

namespace {

template <typename T>
inline MLong At(const MByte *p, MLong pitch, MLong x, MLong y) {
  return (MLong)*reinterpret_cast<const T *>(p + (ptrdiff_t)y * pitch + x);
}

// Sum of |p(x, y) - p(x + dx, y + dy)| over x in [x0, x1), y in [y0, y1).
template <typename T>
MLong AbsDiff(const MByte *p, MLong pitch, MLong dx, MLong dy, MLong x0, MLong x1, MLong y0, MLong y1) {
  MLong s = 0;
  for (MLong y = y0; y < y1; ++y)
    for (MLong x = x0; x < x1; ++x) s += Abs(At<T>(p, pitch, x, y) - At<T>(p, pitch, x + dx, y + dy));
  return s;
}

inline MDWord Squared6(MLong s) { return (MDWord)(((MInt64)s * s) >> 6); }

// Sum of the absolute differences of two 8 x 8 patches.
template <typename T>
MLong PatchDiff(const MByte *a, MLong ap, const MByte *b, MLong bp) {
  MLong s = 0;
  for (MLong y = 0; y < 8; ++y)
    for (MLong x = 0; x < 8; ++x) s += Abs(At<T>(a, ap, x, y) - At<T>(b, bp, x, y));
  return s;
}

// Offsets (-1, 0) and (+1, 0) share the 56 differences between neighbours inside the patch; each adds
// its border column.
template <typename T>
void PairH(const MByte *p, MLong pitch, MLong *left, MLong *right) {
  const MLong inner = AbsDiff<T>(p, pitch, 1, 0, 0, 7, 0, 8);
  *left = inner + AbsDiff<T>(p, pitch, -1, 0, 0, 1, 0, 8);
  *right = inner + AbsDiff<T>(p, pitch, 1, 0, 7, 8, 0, 8);
}

template <typename T>
void PairV(const MByte *p, MLong pitch, MLong *up, MLong *down) {
  const MLong inner = AbsDiff<T>(p, pitch, 0, 1, 0, 8, 0, 7);
  *up = inner + AbsDiff<T>(p, pitch, 0, -1, 0, 8, 0, 1);
  *down = inner + AbsDiff<T>(p, pitch, 0, 1, 0, 8, 7, 8);
}

// Offsets (-1, -1) and (+1, +1): 49 shared differences, and each its L-shaped border of 15.
template <typename T>
void PairDL(const MByte *p, MLong pitch, MLong *upLeft, MLong *downRight) {
  const MLong inner = AbsDiff<T>(p, pitch, 1, 1, 0, 7, 0, 7);
  *upLeft = inner + AbsDiff<T>(p, pitch, -1, -1, 0, 8, 0, 1) + AbsDiff<T>(p, pitch, -1, -1, 0, 1, 1, 8);
  *downRight = inner + AbsDiff<T>(p, pitch, 1, 1, 0, 8, 7, 8) + AbsDiff<T>(p, pitch, 1, 1, 7, 8, 0, 7);
}

// Offsets (+1, -1) and (-1, +1).
template <typename T>
void PairDR(const MByte *p, MLong pitch, MLong *upRight, MLong *downLeft) {
  const MLong inner = AbsDiff<T>(p, pitch, -1, 1, 1, 8, 0, 7);
  *upRight = inner + AbsDiff<T>(p, pitch, 1, -1, 0, 8, 0, 1) + AbsDiff<T>(p, pitch, 1, -1, 7, 8, 1, 8);
  *downLeft = inner + AbsDiff<T>(p, pitch, -1, 1, 0, 8, 7, 8) + AbsDiff<T>(p, pitch, -1, 1, 0, 1, 0, 7);
}

// Widening 16-bit accumulators to 32 bits in place, the last entry first, so that no entry is
// overwritten before it is read.
template <typename Narrow, typename Wide>
void Widen(MPVoid acc, MLong count) {
  MByte *b = static_cast<MByte *>(acc);
  for (MLong i = count - 1; i >= 0; --i) {
    Narrow v;
    std::memcpy(&v, b + 2 * i, 2);
    const Wide w = v;
    std::memcpy(b + 4 * i, &w, 4);
  }
}

template <typename T, typename A>
void OneWeight(A *acc, const MByte *tile, MLong pitch, MLong weight, MLong t) {
  for (MLong y = 0; y < t; ++y)
    for (MLong x = 0; x < t; ++x) acc[y * t + x] = (A)(acc[y * t + x] + weight * At<T>(tile, pitch, x, y));
}

// Mean of the weighted sums, rounded to nearest (halves up): the reciprocal form while at most 16
// candidates took part (16-bit sums), the exact division beyond. Signed means divide with the floor:
// a division truncating towards zero would move every negative mean up by one, flat tiles included.
template <typename T, typename A>
void FromSum(const MByte *in, MLong pitch, MLong W, MLong s, MLong t, MByte *out, MLong outPitch, const A *acc,
             bool reciprocal) {
  const bool isSigned = (T)(-1) < 0;
  const MInt64 recip = W > 0 ? 65535 / W : 0;
  for (MLong y = 0; y < t; ++y)
    for (MLong x = 0; x < t; ++x) {
      const MLong d = At<T>(in, pitch, x, y);
      MInt64 m = d;  // no weight at all: the input stays
      if (W > 0) {
        const MInt64 num = (MInt64)acc[y * t + x] + (W >> 1);
        if (isSigned) m = num >= 0 ? num / W : -((-num + W - 1) / W);
        else m = reciprocal ? (num * recip) >> 16 : num / W;
      }
      MByte *o = out + (ptrdiff_t)y * outPitch + x;
      if (isSigned) *o = (MByte)(int8_t)ClampI8((MLong)(((m << 8) + 128 + s * (d - m)) >> 8));
      else *o = (MByte)ClampU8((MLong)((((m << 8) | 128) + s * (d - m)) >> 8));
    }
}

template <typename T>
void Mmse(const MByte *a, MLong ap, const MByte *b, MLong bp, MByte *out, MLong op, MLong den, MLong num) {
  // k = (num << 17) / den; a zero or negative denominator leaves a as it is.
  const MInt64 k = den > 0 ? ((MInt64)num * 131072) / den : 0;
  const bool isSigned = (T)(-1) < 0;
  for (MLong y = 0; y < 8; ++y)
    for (MLong x = 0; x < 8; ++x) {
      const MLong va = At<T>(a, ap, x, y), vb = At<T>(b, bp, x, y);
      const MInt64 v = va + ((k * (vb - va) + 65536) >> 17);
      const MLong c = (MLong)(v < -128 ? -128 : v > 255 ? 255 : v);
      out[(ptrdiff_t)y * op + x] = isSigned ? (MByte)(int8_t)ClampI8(c) : (MByte)ClampU8(c);
    }
}

}  // namespace

extern "C" {

// ---- Patch distances ------------------------------------------------------------------------------

// One entry per pair kernel: the pair, the sample type, and whether its distances are squared.
#define SP_GT31_PAIR(name, pair, T, squared)                                     \
  SP_EXPORT void name(const MByte *p, MLong pitch, MDWord *out1, MDWord *out2) { \
    MLong a, b;                                                                  \
    pair<T>(p, pitch, &a, &b);                                                   \
    *out1 = squared ? Squared6(a) : (MDWord)a;                                   \
    *out2 = squared ? Squared6(b) : (MDWord)b;                                   \
  }
SP_GT31_PAIR(GT31DiffAbsSum_H8_U8_Arm, PairH, MByte, true)
SP_GT31_PAIR(GT31DiffAbsSum_H8_I8_Arm, PairH, int8_t, true)
SP_GT31_PAIR(GT31DiffAbsSum_V8_U8_Arm, PairV, MByte, true)
SP_GT31_PAIR(GT31DiffAbsSum_V8_I8_Arm, PairV, int8_t, true)
SP_GT31_PAIR(GT31DiffAbsSum_DL8_U8_Arm, PairDL, MByte, false)
SP_GT31_PAIR(GT31DiffAbsSum_DL8_I8_Arm, PairDL, int8_t, false)
SP_GT31_PAIR(GT31DiffAbsSum_DR8_U8_Arm, PairDR, MByte, false)
SP_GT31_PAIR(GT31DiffAbsSum_DR8_I8_Arm, PairDR, int8_t, false)
#undef SP_GT31_PAIR

SP_EXPORT MDWord GT31DiffAbsSum_U8_C(const MByte *a, MLong ap, const MByte *b, MLong bp) {
  return Squared6(PatchDiff<MByte>(a, ap, b, bp));
}
SP_EXPORT MDWord GT31DiffAbsSum_I8_C(const MByte *a, MLong ap, const MByte *b, MLong bp) {
  return Squared6(PatchDiff<int8_t>(a, ap, b, bp));
}
SP_EXPORT MDWord GT31DiffAbsSum(const MByte *a, MLong ap, const MByte *b, MLong bp, MDWord fmt) {
  if (fmt == GT31_SAMPLE_U8) return GT31DiffAbsSum_U8_C(a, ap, b, bp);
  if (fmt == GT31_SAMPLE_I8) return GT31DiffAbsSum_I8_C(a, ap, b, bp);
  return 0;
}

// ---- Weighted accumulation ------------------------------------------------------------------------

SP_EXPORT void GT31OneWeightSum_U8_U16(MWord *acc, const MByte *tile, MLong pitch, MLong weight, MLong t) {
  OneWeight<MByte>(acc, tile, pitch, weight, t);
}
SP_EXPORT void GT31OneWeightSum_U8_U32(MDWord *acc, const MByte *tile, MLong pitch, MLong weight, MLong t) {
  OneWeight<MByte>(acc, tile, pitch, weight, t);
}
SP_EXPORT void GT31OneWeightSum_I8_I16(MShort *acc, const MByte *tile, MLong pitch, MLong weight, MLong t) {
  OneWeight<int8_t>(acc, tile, pitch, weight, t);
}
SP_EXPORT void GT31OneWeightSum_I8_I32(MLong *acc, const MByte *tile, MLong pitch, MLong weight, MLong t) {
  OneWeight<int8_t>(acc, tile, pitch, weight, t);
}
SP_EXPORT void GT31TwoWeightSum_U8_U16(MWord *acc, const MByte *tile1, MLong weight1, const MByte *tile2,
                                       MLong weight2, MLong pitch, MLong t) {
  for (MLong y = 0; y < t; ++y)
    for (MLong x = 0; x < t; ++x)
      acc[y * t + x] = (MWord)(acc[y * t + x] + weight1 * At<MByte>(tile1, pitch, x, y) +
                               weight2 * At<MByte>(tile2, pitch, x, y));
}

SP_EXPORT void _UpBitsU16_32(MPVoid acc, MLong count) { Widen<MWord, MDWord>(acc, count); }
SP_EXPORT void _UpBitsI16_32(MPVoid acc, MLong count) { Widen<MShort, MLong>(acc, count); }

// ---- The tile from the sums -----------------------------------------------------------------------

SP_EXPORT void GT31ImgFromSum_U8_U16(const MByte *in, MLong pitch, MLong W, MLong s, MLong t, MByte *out,
                                     MLong outPitch, const MWord *acc) {
  FromSum<MByte>(in, pitch, W, s, t, out, outPitch, acc, true);
}
SP_EXPORT void GT31ImgFromSum_U8_U32(const MByte *in, MLong pitch, MLong W, MLong s, MLong t, MByte *out,
                                     MLong outPitch, const MDWord *acc) {
  FromSum<MByte>(in, pitch, W, s, t, out, outPitch, acc, false);
}
SP_EXPORT void GT31ImgFromSum_I8_I16(const MByte *in, MLong pitch, MLong W, MLong s, MLong t, MByte *out,
                                     MLong outPitch, const MShort *acc) {
  FromSum<int8_t>(in, pitch, W, s, t, out, outPitch, acc, true);
}
SP_EXPORT void GT31ImgFromSum_I8_I32(const MByte *in, MLong pitch, MLong W, MLong s, MLong t, MByte *out,
                                     MLong outPitch, const MLong *acc) {
  FromSum<int8_t>(in, pitch, W, s, t, out, outPitch, acc, false);
}

// ---- Word-wise signed 8 x 8 forms ----------------------------------------------------------------

SP_EXPORT void GT31OneWeightSum_B8_I8_Arm_32(MLong *acc, const MByte *tile, MLong pitch, MLong weight) {
  OneWeight<int8_t>(acc, tile, pitch, weight, 8);
}

// Two biased samples per 32-bit word, columns 2i and 2i + 1 in its low and high half; the lanes stay
// apart while their sums fit 16 bits (at most 16 candidates of weight at most 16).
SP_EXPORT void GT31OneWeightSum_B8_I8_Arm_16(MWord *acc, const MByte *tile, MLong pitch, MLong weight) {
  for (MLong y = 0; y < 8; ++y) {
    const MByte *row = tile + (ptrdiff_t)y * pitch;
    MWord *a = acc + y * 8;
    for (MLong x = 0; x < 8; x += 2) {
      const MDWord biased = (MDWord)(row[x] ^ 0x80) | (MDWord)(row[x + 1] ^ 0x80) << 16;
      const MDWord lanes = ((MDWord)a[x] | (MDWord)a[x + 1] << 16) + (MDWord)weight * biased;
      a[x] = (MWord)lanes;
      a[x + 1] = (MWord)(lanes >> 16);
    }
  }
}

// The biased sums less W x 128 are the plain signed sums; the mean and the output as the signed
// 16-bit form.
SP_EXPORT void GT31ImgFromSum_B8_I8_I16_Arm(const MByte *in, MLong pitch, MLong W, MLong s, MByte *out,
                                            MLong outPitch, const MWord *acc) {
  MLong plain[64];
  for (int i = 0; i < 64; ++i) plain[i] = (MLong)acc[i] - W * 128;
  FromSum<int8_t>(in, pitch, W, s, 8, out, outPitch, plain, true);
}

// ---- Pre-filter ---------------------------------------------------------------------------------

SP_EXPORT void GT31GetMeanAndVar_B8_U8_Arm(const MByte *p, MLong pitch, MLong *sum, MLong *var) {
  PatchStats8<MByte>(p, pitch, sum, var);
}

SP_EXPORT void GT31Expand_88_U8_Arm(const MByte *guide, MLong gp, MByte *tile, MLong tp, MLong s) {
  GuidedPull(guide, gp, tile, tp, tile, tp, 8, s);
}

// ---- Helpers the filter does not use ---------------------------------------------------------------

SP_EXPORT void GT31MMSE_B8_U8_Arm(const MByte *a, MLong ap, const MByte *b, MLong bp, MByte *out, MLong op, MLong den,
                                  MLong num) {
  Mmse<MByte>(a, ap, b, bp, out, op, den, num);
}
SP_EXPORT void GT31MMSE_B8_I8_Arm(const MByte *a, MLong ap, const MByte *b, MLong bp, MByte *out, MLong op, MLong den,
                                  MLong num) {
  Mmse<int8_t>(a, ap, b, bp, out, op, den, num);
}

SP_EXPORT void GT31CpyBlk_U8_to_U8_Arm(MByte *dst, MLong dp, const MByte *src, MLong sp, MLong width, MLong height) {
  const MLong words = width > 0 ? width / 4 : 0;
  for (MLong y = 0; y < height; ++y)
    for (MLong k = 0; k < words; ++k) {
      MDWord w;
      std::memcpy(&w, src + (ptrdiff_t)y * sp + 4 * k, 4);
      std::memcpy(dst + (ptrdiff_t)y * dp + 4 * k, &w, 4);
    }
}

}  // extern "C"
