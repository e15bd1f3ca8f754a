// Integral images of the image core and the box-mean images of a pyramid level.
//
// Integral entry (x, y) is the sum of the source pixels above and left of it; the first row and
// column are 0. Squares come from a table, never from a multiplication. 16-bit integrals are kept
// modulo 65536, which still gives exact box sums as long as the true sum is below 65536.
#include <cstring>

#include "fd_image.h"

namespace {

// Squares of every byte value 0 to 255; the largest, 255 * 255 = 65025, fits each 32-bit entry.
struct SqrTab {
  MDWord v[256];
  constexpr SqrTab() : v() {
    for (int i = 0; i < 256; i++) v[i] = MDWord(i * i);
  }
};
// Built at compile time, so the builders can read it with no start-up order to respect.
constexpr SqrTab kSqr;

// The row offset is formed in 64 bits, so a large y times step cannot wrap a 32-bit MLong; a step
// of 0 makes every row the same row.
template <typename T>
inline T *row_at(void *base, MLong step, MLong y) {
  return reinterpret_cast<T *>(static_cast<MByte *>(base) + int64_t(y) * step);
}

// Generic one-pass builder: Sum and Sq are the entry types, Shift halves the pixel when 1.
template <typename Sum, typename Sq, int Shift>
void integral_rows(const MByte *src, MLong srcStep, void *sum, MLong sumStep, void *sq, MLong sqStep, MLong width,
                   MLong height) {
  // Integral row 0 is all zeros over width + 1 entries; every later row y + 1 is built from row y,
  // so this must come first.
  std::memset(sum, 0, sizeof(Sum) * size_t(width + 1));
  if (sq != nullptr) std::memset(sq, 0, sizeof(Sq) * size_t(width + 1));
  for (MLong y = 0; y < height; y++) {
    const MByte *s = src + int64_t(y) * srcStep;
    const Sum *above = row_at<Sum>(sum, sumStep, y);
    Sum *cur = row_at<Sum>(sum, sumStep, y + 1);
    // run is the sum of this source row up to x, and adding the integral entry above gives the
    // whole rectangle. With integral row y at 0, 1, 3 and pixels 2, 5, run is 2 then 7, so row y +
    // 1 becomes 0, 3, 10.
    Sum run = 0;
    cur[0] = 0;
    if (sq == nullptr) {
      for (MLong x = 0; x < width; x++) {
        run = Sum(run + Sum(s[x] >> Shift));
        cur[x + 1] = Sum(run + above[x + 1]);
      }
    } else {
      const Sq *sqAbove = row_at<Sq>(sq, sqStep, y);
      Sq *sqCur = row_at<Sq>(sq, sqStep, y + 1);
      Sq sqRun = 0;
      sqCur[0] = 0;
      for (MLong x = 0; x < width; x++) {
        // The shift comes before squaring, so with Shift 1 the squares are of the halved pixel, at
        // most 127 * 127 = 16129.
        const MByte v = MByte(s[x] >> Shift);
        run = Sum(run + Sum(v));
        sqRun = Sq(sqRun + Sq(kSqr.v[v]));
        cur[x + 1] = Sum(run + above[x + 1]);
        sqCur[x + 1] = Sq(sqRun + sqAbove[x + 1]);
      }
    }
  }
}

// Checks of the plain integral: source 8-bit one channel; sum exactly one wider and higher,
// 32-bit signed or 64-bit float; squared sum at least as large as the sum.
bool integral_args(const void *src, void *sum, void *sq, AfMat *ms, AfMat *mu, AfMat *mq, bool allow64Sq) {
  if (fpaf_afGetMat(src, ms, nullptr) == nullptr || fpaf_afGetMat(sum, mu, nullptr) == nullptr) return false;
  const MLong st = ms->type & AF_MAT_TYPE_MASK, ut = mu->type & AF_MAT_TYPE_MASK;
  if (st != AF_8U || (ut != AF_32S && ut != AF_64F)) return false;
  if (mu->cols != ms->cols + 1 || mu->rows != ms->rows + 1) return false;
  // A one-row sum has step 0 after conversion, so only taller sums must have room for cols entries
  // in each row.
  if (mu->rows > 1 && mu->step < mu->cols * fpaf_cvPixSize[ut]) return false;
  if (sq != nullptr) {
    if (fpaf_afGetMat(sq, mq, nullptr) == nullptr) return false;
    const MLong qt = mq->type & AF_MAT_TYPE_MASK;
    // 64-bit squared sums are taken only when the caller allows them; fpaf_afIntegral_smallrect
    // does not.
    if (!(qt == AF_32S || (allow64Sq && qt == AF_64S))) return false;
    // The squared sum may be larger than the sum; only its top-left part of the sum's size is
    // written.
    if (mq->cols < mu->cols || mq->rows < mu->rows) return false;
  }
  return true;
}

MLong step_of(const AfMat &m) { return m.rows == 1 ? 0 : m.step; }

MRESULT integral_impl(const void *src, void *sum, void *sq, bool allow64Sq) {
  AfMat ms, mu, mq;
  if (!integral_args(src, sum, sq, &ms, &mu, &mq, allow64Sq)) return MERR_INVALID_PARAM;
  const MLong ut = mu.type & AF_MAT_TYPE_MASK;
  // With no squared sum the type counts as 32-bit, so a 32-bit sum still goes to the 32-bit
  // kernel.
  const MLong qt = sq ? (mq.type & AF_MAT_TYPE_MASK) : AF_32S;
  void *qd = sq ? mq.data : nullptr;
  const MLong qs = sq ? step_of(mq) : 0;
  // The 32-bit sum and squares pairing goes to the kernel chosen at start-up; the others use the
  // generic builder, a 32-bit signed sum through uint32_t entries whose wrapping gives the same
  // bits.
  if (ut == AF_32S && qt == AF_32S) {
    iafIntegralImage_8u32s_C1R(ms.data, step_of(ms), reinterpret_cast<MLong *>(mu.data), step_of(mu),
                               static_cast<MDWord *>(qd), qs, ms.cols, ms.rows);
  } else if (ut == AF_32S) {
    integral_rows<uint32_t, int64_t, 0>(ms.data, step_of(ms), mu.data, step_of(mu), qd, qs, ms.cols, ms.rows);
  } else if (qt == AF_32S) {
    integral_rows<double, uint32_t, 0>(ms.data, step_of(ms), mu.data, step_of(mu), qd, qs, ms.cols, ms.rows);
  } else {
    integral_rows<double, int64_t, 0>(ms.data, step_of(ms), mu.data, step_of(mu), qd, qs, ms.cols, ms.rows);
  }
  return MOK;
}

}  // namespace

extern "C" {

void af_integral32_c(const MByte *src, MLong srcStep, MLong *sum, MLong sumStep, MDWord *sqsum, MLong sqStep,
                     MLong width, MLong height) {
  // Sums of 8-bit values: the 32-bit entries wrap like the unsigned arithmetic used here.
  integral_rows<uint32_t, uint32_t, 0>(src, srcStep, sum, sumStep, sqsum, sqStep, width, height);
}

static Integral32Fn s_ChooseIntegral32() {
  const Integral32Fn f = af_integral32_avx2();
  return f != nullptr ? f : af_integral32_c;
}
// Chosen once during static initialisation, so every later call uses the same kernel: AVX2 when
// af_integral32_avx2 offers it, else the portable one.
static const Integral32Fn s_integral32 = s_ChooseIntegral32();

Integral32Fn af_integral32_kernel(void) { return s_integral32; }

// Null buffers or negative sizes give MERR_INVALID_PARAM, anything else 0; sqsum may be null, and
// the steps are not checked.
MLong iafIntegralImage_8u32s_C1R(const MByte *src, MLong srcStep, MLong *sum, MLong sumStep, MDWord *sqsum,
                                 MLong sqStep, MLong width, MLong height) {
  if (src == nullptr || sum == nullptr || width < 0 || height < 0) return MERR_INVALID_PARAM;
  s_integral32(src, srcStep, sum, sumStep, sqsum, sqStep, width, height);
  return 0;
}

// Same as fpaf_afIntegral except that a 64-bit squared sum is refused.
MRESULT fpaf_afIntegral_smallrect(const void *src, void *sum, void *sqsum) {
  return integral_impl(src, sum, sqsum, false);
}

MRESULT fpaf_afIntegral(const void *src, void *sum, void *sqsum) { return integral_impl(src, sum, sqsum, true); }

// 16-bit sums kept modulo 65536 with 32-bit squares of the full pixels; bad arguments return with
// nothing written.
void iafIntegralImage_8u16u_32s_C1R_SPARSE_FT(const MByte *src, MLong srcStep, MWord *sum, MLong sumStep,
                                              MDWord *sqsum, MLong sqStep, MLong width, MLong height) {
  if (src == nullptr || sum == nullptr || width < 0 || height < 0) return;
  integral_rows<uint16_t, uint32_t, 0>(src, srcStep, sum, sumStep, sqsum, sqStep, width, height);
}

// Every pixel is halved before summing and squaring (255 becomes 127), so a box sum stays below
// 65536, and thus exact in 16-bit entries, for boxes of up to 516 pixels.
void iafIntegralImage_8u16u_32s_C1R_FT(const MByte *src, MLong srcStep, MWord *sum, MLong sumStep, MDWord *sqsum,
                                       MLong sqStep, MLong width, MLong height) {
  if (src == nullptr || sum == nullptr || width < 0 || height < 0) return;
  integral_rows<uint16_t, uint32_t, 1>(src, srcStep, sum, sumStep, sqsum, sqStep, width, height);
}

void iafIntegralImage_8u16u_32s_C1R_FD(const MByte *src, MLong srcStep, MWord *sum, MLong sumStep, MDWord *sqsum,
                                       MLong sqStep, MLong width, MLong height) {
  // The 32-bit squared entries are the low words of 64-bit running totals: modulo 2^32
  // arithmetic gives the same words.
  iafIntegralImage_8u16u_32s_C1R_FT(src, srcStep, sum, sumStep, sqsum, sqStep, width, height);
}

// Writes to dst the mean of each 2^k by 2^k box whose top-left integral corner is (x0 + x, y0 +
// y): the four-corner box sum shifted right by 2k. For k = 2 the box is 4 by 4, its sum at most 16
// * 255 = 4080, and the shift of 4 divides by 16.
MRESULT fpaf_ComputeimgpyramidbasedonIntegral(AfImage *dst, const AfImage *integral16, MLong width, MLong height,
                                              MLong k, MLong x0, MLong y0) {
  if (dst == nullptr || integral16 == nullptr || dst->imageData == nullptr || integral16->imageData == nullptr)
    return MERR_INVALID_PARAM;
  if (k < 1 || k > 3 || width < 1 || height < 1 || x0 < 0 || y0 < 0) return MERR_INVALID_PARAM;
  if ((dst->depth & 0x7FFFFFFFu) != 8 || dst->nChannels != 1 || dst->width < width || dst->height < height)
    return MERR_INVALID_PARAM;
  if ((integral16->depth & 0x7FFFFFFFu) != 16 || integral16->nChannels != 1) return MERR_INVALID_PARAM;
  const MLong iw = integral16->width, ih = integral16->height;  // entries
  // The last box start in each direction must lie inside the integral with at least one entry
  // beyond it.
  if (x0 + width >= iw || y0 + height >= ih) return MERR_INVALID_PARAM;
  const MLong box = 1 << k, shift = 2 * k;
  const MLong lastX = iw - 1, lastY = ih - 1;
  const MByte *ibase = integral16->imageData;
  const MLong istep = integral16->widthStep;
  for (MLong y = 0; y < height; y++) {
    // Near the bottom the lower corner row is clamped to the last integral row, while the sum is
    // still shifted by the full 2k.
    const MLong ya = y0 + y, yb = ya + box < lastY ? ya + box : lastY;
    const MWord *ra = reinterpret_cast<const MWord *>(ibase + int64_t(ya) * istep);
    const MWord *rb = reinterpret_cast<const MWord *>(ibase + int64_t(yb) * istep);
    MByte *d = dst->imageData + int64_t(y) * dst->widthStep;
    // inner counts the boxes whose right edge stays within the last column: with 101 entries
    // (lastX 100), box 4 and x0 0 it is 97, so x 0 to 96 take the first loop. A negative value
    // skips that loop.
    const MLong inner = (lastX - box - x0 + 1) < width ? (lastX - box - x0 + 1) : width;
    MLong x = 0;
    for (; x < inner; x++) {
      const MLong xa = x0 + x, xb = xa + box;
      // The MWord cast takes the corner combination modulo 65536, which is exact since a box of at
      // most 64 8-bit pixels sums below 65536.
      d[x] = MByte(MWord(rb[xb] + ra[xa] - ra[xb] - rb[xa]) >> shift);
    }
    for (; x < width; x++) {  // boxes reaching past the integral keep their inside part
      const MLong xa = x0 + x, xb = xa + box < lastX ? xa + box : lastX;
      d[x] = MByte(MWord(rb[xb] + ra[xa] - ra[xb] - rb[xa]) >> shift);
    }
  }
  return MOK;
}

// Fills levels 1 to 3 with box means of 2, 4 and 8 pixels on a side, each at the size of
// levels[0], which is itself not written; the first error is returned with the earlier levels
// already written.
MRESULT fpaf_BuildBoxMeanLevels(AfImage *const levels[4], const AfImage *integral16) {
  if (levels == nullptr || levels[0] == nullptr) return MERR_INVALID_PARAM;
  const MLong w = levels[0]->width, h = levels[0]->height;
  for (MLong k = 1; k <= 3; k++) {
    const MRESULT r = fpaf_ComputeimgpyramidbasedonIntegral(levels[k], integral16, w, h, k, 0, 0);
    if (r != MOK) return r;
  }
  return MOK;
}

}  // extern "C"
