// Plane arithmetic of the retouch toolkit over unsigned (code 16) and signed (code 272) byte planes:
// thresholds, gain and offset, products, sums and differences, integral images and the box mean
// built on a 32-bit integral.
#include <cstring>

#include "gt31_base.h"
#include "gt31_internal.h"

using namespace gt31;

namespace {

// Computes arithmetic over 8-bit planes: a per-sample threshold, gain and offset tuning, a gain
// multiply, the clamped sum of an unsigned and a signed plane, the clamped difference of two
// unsigned planes into a signed one, integral images with optional squared sums, and a box mean.
// Every entry walks its rows by its own pitch. Sample codes are either masked with 0xFF0 or
// compared whole against GT31_SAMPLE_U8 and GT31_SAMPLE_I8. GT31SmoothBlock takes its integral
// from the pool handle, fills it through GT31Integral_UINT32 and reads each window sum from four
// corner lookups.
inline bool IsU8(MDWord code) { return (code & 0xFF0) == 0x10; }
inline bool IsI8(MDWord code) { return (code & 0xFF0) == 0x110; }

// log2 of a power of two, -1 otherwise.
int Log2Exact(MLong n) {
  // n & (n - 1) clears the lowest set bit, so it is zero only when a single bit is set; for
  // example 8 gives 3, while 12, 0 and negative values give -1.
  if (n <= 0 || (n & (n - 1)) != 0) return -1;
  int k = 0;
  while ((1 << k) < n) ++k;
  return k;
}

// Builds an integral of h + 1 rows by w + 1 columns, stride apart, where entry (y, x) holds the
// sum of the samples in rows below y and columns below x. Sums wrap modulo the width of SumT, so a
// four-corner difference gives a window sum modulo that width; the squares, when sq is given, are
// always kept in MDWord.
template <typename Sample, typename SumT>
void Integrate(const MByte *src, MLong pitch, SumT *sum, MDWord *sq, MLong stride, MLong w, MLong h) {
  // Only row 0, the top border that lookups at y = 0 read, is cleared here; later rows get their
  // column 0 below and are written only up to w.
  std::memset(sum, 0, sizeof(SumT) * (size_t)stride);
  if (sq != nullptr) std::memset(sq, 0, sizeof(MDWord) * (size_t)stride);
  for (MLong y = 1; y <= h; ++y) {
    const Sample *row = reinterpret_cast<const Sample *>(src + (ptrdiff_t)(y - 1) * pitch);
    SumT *cur = sum + (ptrdiff_t)y * stride;
    const SumT *prev = cur - stride;
    cur[0] = 0;
    MDWord run = 0, runSq = 0;
    MDWord *sqCur = sq != nullptr ? sq + (ptrdiff_t)y * stride : nullptr;
    if (sqCur != nullptr) sqCur[0] = 0;
    for (MLong x = 1; x <= w; ++x) {
      const MLong v = row[x - 1];
      run += (MDWord)v;
      // Adds the entry above to this row's running sum; for example, rows {1, 2} and {3, 4} give
      // row 1 as 0, 1, 3 and row 2 as 0, 4, 10.
      cur[x] = (SumT)(prev[x] + (SumT)run);
      if (sqCur != nullptr) {
        runSq += (MDWord)(v * v);
        // sqCur[x - stride] is the squared-sum entry directly above.
        sqCur[x] = sqCur[x - stride] + runSq;
      }
    }
  }
}

// One row times a gain (Multiplied). A row worked in place is read and written through one
// pointer, so the compiler need not guard against overlap.
template <bool kU8>
void MultiplyRow(const MByte *s, MByte *d, MLong w, MLong gain) {
  // Splits the gain into its high part (shifted) and its low byte, the form Multiplied takes: 384
  // gives gh 1 and gl 128. Only gains within int16 reach here, so gh stays within -128..127.
  const int16_t gh = (int16_t)(gain >> 8);
  const uint8_t gl = (uint8_t)(gain & 255);
  if (s == d) {
    for (MLong x = 0; x < w; ++x) d[x] = Multiplied<kU8>(d[x], gh, gl);
    return;
  }
  for (MLong x = 0; x < w; ++x) d[x] = Multiplied<kU8>(s[x], gh, gl);
}

}  // namespace

extern "C" {

// Only values strictly above thr count as above, so with thr 100 a sample of 100 maps to 0 in the
// default mode. Samples are always read as unsigned bytes, whatever their code.
SP_EXPORT MLong GT31ImgThresh(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h, MLong thr,
                              MLong mode) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x < w; ++x) {
      const MLong v = s[x];
      const bool above = v > thr;
      MLong o;
      switch (mode) {
        case 1: o = above ? 0 : 255; break;
        case 2: o = above ? v : 0; break;
        case 3: o = above ? 0 : v; break;
        case 4: o = above ? 255 : v; break;
        case 5: o = above ? v : 255; break;
        default: o = above ? 255 : 0; break;
      }
      d[x] = (MByte)o;
    }
  }
  return ZGT_OK;
}

SP_EXPORT MLong GT31ImgTune(const MByte *src, MLong sp, MDWord scode, MByte *dst, MLong dp, MDWord dcode, MLong w,
                            MLong h, MLong offset, MLong gain) {
  // Unity settings copy w times the sample size bytes per row, and this happens for any code, not
  // just the two 8-bit ones.
  if (offset == 0 && scode == dcode && gain == 256) {
    GT31JImgMemCpy(dst, dp, src, sp, w * GT31_FMT_SAMPLE(scode), h);
    return ZGT_OK;
  }
  const bool u8 = scode == GT31_SAMPLE_U8 && dcode == GT31_SAMPLE_U8;
  const bool i8 = scode == GT31_SAMPLE_I8 && dcode == GT31_SAMPLE_I8;
  // Mixed codes or other codes return success and leave dst unwritten.
  if (!u8 && !i8) return ZGT_OK;
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x < w; ++x) {
      // out = ((s + offset) * gain) >> 8, with 256 as unity gain; for example 200 with offset 10
      // and gain 384 gives 80640 >> 8 = 315 before ClampU8.
      if (u8) d[x] = (MByte)ClampU8(((s[x] + offset) * gain) >> 8);
      else d[x] = (MByte)(int8_t)ClampI8((((MLong)(int8_t)s[x] + offset) * gain) >> 8);
    }
  }
  return ZGT_OK;
}

SP_EXPORT MLong GT31ImgMulti(const MByte *src, MLong sp, MDWord scode, MByte *dst, MLong dp, MDWord dcode, MLong w,
                             MLong h, MLong gain) {
  if (scode != dcode) return ZGT_ERR_SAMPLE;
  // Unity gain returns before touching dst, so an out-of-place call leaves the destination as it
  // was.
  if (gain == 256) return ZGT_OK;
  if (scode != GT31_SAMPLE_U8 && scode != GT31_SAMPLE_I8) return ZGT_ERR_SAMPLE;
  const bool u8 = scode == GT31_SAMPLE_U8;
  // Gains within int16 go through MultiplyRow; wider gains use (s * gain + 128) >> 8, for example
  // 10 * 40000 + 128 >> 8 = 1563 before clamping.
  const bool narrow = gain >= -32768 && gain <= 32767;
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    if (narrow) {
      if (u8) MultiplyRow<true>(s, d, w, gain);
      else MultiplyRow<false>(s, d, w, gain);
    } else if (u8) {
      for (MLong x = 0; x < w; ++x) d[x] = (MByte)ClampU8((s[x] * gain + 128) >> 8);
    } else {
      for (MLong x = 0; x < w; ++x) d[x] = (MByte)(int8_t)ClampI8(((MLong)(int8_t)s[x] * gain + 128) >> 8);
    }
  }
  return ZGT_OK;
}

SP_EXPORT MLong GT31ImgAdd(const MByte *a, MLong ap, MDWord acode, const MByte *b, MLong bp, MDWord bcode, MByte *dst,
                           MLong dp, MDWord dcode, MLong w, MLong h) {
  // The first operand and the result must share a code with unsigned samples, and the second must
  // be signed; each output is ClampU8 of a + b, as in 250 + (-10) = 240.
  if (acode != dcode || !IsU8(acode) || !IsI8(bcode)) return ZGT_ERR_SAMPLE;
  for (MLong y = 0; y < h; ++y) {
    const MByte *ra = a + (ptrdiff_t)y * ap;
    const int8_t *rb = reinterpret_cast<const int8_t *>(b + (ptrdiff_t)y * bp);
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x < w; ++x) d[x] = (MByte)ClampU8(ra[x] + rb[x]);
  }
  return ZGT_OK;
}

SP_EXPORT MLong GT31ImgSubtract(const MByte *a, MLong ap, MDWord acode, const MByte *b, MLong bp, MDWord bcode,
                                MByte *dst, MLong dp, MDWord dcode, MLong w, MLong h) {
  // Both inputs must share one unsigned code and the output must be signed; 10 - 200 gives -190
  // before ClampI8.
  if (acode != bcode || !IsU8(acode) || !IsI8(dcode)) return ZGT_ERR_SAMPLE;
  for (MLong y = 0; y < h; ++y) {
    const MByte *ra = a + (ptrdiff_t)y * ap;
    const MByte *rb = b + (ptrdiff_t)y * bp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x < w; ++x) d[x] = (MByte)(int8_t)ClampI8((MLong)ra[x] - rb[x]);
  }
  return ZGT_OK;
}

SP_EXPORT void GT31Integral_UINT32(const MByte *src, MLong sp, MDWord code, MDWord *sum, MDWord *sq, MLong stride,
                                   MLong w, MLong h) {
  // Codes other than these two leave sum and sq unwritten.
  if (code == GT31_SAMPLE_U8) Integrate<MByte, MDWord>(src, sp, sum, sq, stride, w, h);
  else if (code == GT31_SAMPLE_I8) Integrate<int8_t, MDWord>(src, sp, sum, sq, stride, w, h);
}

SP_EXPORT void GT31Integral(const MByte *src, MLong sp, MDWord code, MWord *sum, MDWord *sq, MLong stride, MLong w,
                            MLong h) {
  // Sums here are 16-bit and wrap modulo 65536.
  if (code == GT31_SAMPLE_U8) Integrate<MByte, MWord>(src, sp, sum, sq, stride, w, h);
  else if (code == GT31_SAMPLE_I8) Integrate<int8_t, MWord>(src, sp, sum, sq, stride, w, h);
}

SP_EXPORT MLong GT31SmoothBlock(MHandle hMem, const MByte *src, MLong sp, MDWord scode, MByte *dst, MLong dp,
                                MDWord dcode, MLong w, MLong h, MLong size) {
  // A size outside 1..min(w, h) - 1 returns success without writing dst.
  if (size >= w || size >= h || size < 1) return ZGT_OK;
  const MLong stride = w + 1;
  PoolBuf<MDWord> integral(hMem, stride * (h + 1));
  if (!integral) return ZGT_ERR_NO_MEMORY;
  MDWord *I = integral.get();
  GT31Integral_UINT32(src, sp, scode, I, nullptr, stride, w, h);
  // Size 4 gives before 2 and after 1, a window from X - 2 to X + 1; size 5 gives 2 and 2.
  const MLong before = size / 2, after = size - size / 2 - 1;
  // -1 marks a size that is not a power of two, which selects the rounded division below.
  const int shift = Log2Exact(size);
  const MLong area = size * size;
  // dcode alone chooses signed or unsigned output; scode only chooses how samples are read into
  // the integral.
  const bool signedOut = IsI8(dcode);
  // Window sums of 8-bit data over windows of up to 11 x 11 fit the 16-bit interior step exactly;
  // wider windows are summed in 32 bits, as every window of a byte plane fits there.
  auto store = [&](MByte *d, MLong v) { d[0] = signedOut ? (MByte)(int8_t)ClampI8(v) : (MByte)ClampU8(v); };
  for (MLong Y = 0; Y < h; ++Y) {
    const MLong ya = Y - before, yb = Y + after;  // inclusive
    const bool rowInside = ya >= 0 && yb < h;
    const MLong y0 = Max(ya, 0), y1 = Min(yb, h - 1) + 1;
    const MDWord *top = I + (ptrdiff_t)y0 * stride, *bot = I + (ptrdiff_t)y1 * stride;
    MByte *d = dst + (ptrdiff_t)Y * dp;
    for (MLong X = 0; X < w; ++X) {
      const MLong xa = X - before, xb = X + after;
      const MLong x0 = Max(xa, 0), x1 = Min(xb, w - 1) + 1;
      // Sum of rows y0..y1 - 1 and columns x0..x1 - 1 of the source, because the integral is
      // offset by one row and one column.
      const MLong S = (MLong)(bot[x1] - bot[x0] - top[x1] + top[x0]);
      MLong v;
      if (rowInside && xa >= 0 && xb < w) {
        // A power-of-two size truncates by shifting (size 4 shifts by 4, dividing by 16); any
        // other size rounds to nearest.
        v = shift >= 0 ? (S >> (2 * shift)) : (S + area / 2) / area;
      } else {
        // Near an edge the window is clipped and divided by its clipped area: size 3 at (0, 0)
        // covers 2 x 2, so A is 4.
        const MLong A = (x1 - x0) * (y1 - y0);
        v = (S + A / 2) / A;
      }
      store(d + X, v);
    }
  }
  return ZGT_OK;
}

}  // extern "C"
