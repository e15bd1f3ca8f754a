// Separable row filters of the feature base (Sobel, box, Gaussian) over one shared filter state
// and stripe protocol, the smoothing entry point and the minimum-eigenvalue corner measure.
#include <cmath>
#include <cstring>

#include "fb_filter_engine.h"
#include "fb_imgproc.h"

namespace {

// Gaussian taps for the odd windows 1, 3, 5 and 7, one row per window picked by n / 2 (n = 7 uses
// row 3); each row sums to 1, so the small windows need no normalisation step.
constexpr float kSmallGaussian[4][7] = {
    {1.f},
    {0.25f, 0.5f, 0.25f},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};

// Both FB_WORK_32S and FB_WORK_32F map to 4-byte elements; only FB_WORK_8U is byte-sized.
inline MLong elem_size(MLong workType) { return workType == FB_WORK_8U ? 1 : 4; }

// Integer copies of a state's two coefficient kernels (Sobel kernels have integer values).
struct IntKernels {
  MLong row[16];
  MLong col[16];
};

// Fails on kernels longer than 16 so the fixed arrays in IntKernels cannot be overrun; float
// coefficients are truncated by the MLong conversion, which keeps integer-valued Sobel taps exact.
bool int_kernels(const FbFilterState *st, IntKernels *k) {
  if (st->kerWidth > 16 || st->kerHeight > 16) return false;
  for (MLong i = 0; i < st->kerWidth; i++)
    k->row[i] = st->workType == FB_WORK_32F ? MLong(static_cast<const float *>(st->ker1)[i])
                                            : static_cast<const MLong *>(st->ker1)[i];
  for (MLong i = 0; i < st->kerHeight; i++)
    k->col[i] = st->workType == FB_WORK_32F ? MLong(static_cast<const float *>(st->ker2)[i])
                                            : static_cast<const MLong *>(st->ker2)[i];
  return true;
}

// Clamps to the int16 range, e.g. 40000 becomes 32767 and -40000 becomes -32768.
inline MShort saturate16(MLong v) { return MShort(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

}  // namespace

extern "C" {

// Builds a filter state in one allocation laid out as header (rounded to 8 bytes), kerHeight ring
// rows, two spare rows, the row-pointer array and the kernel bytes, so freeing the block releases
// everything. Returns MERR_INVALID_PARAM on bad sizes, types or anchors and MERR_NO_MEMORY when
// afAlloc fails; *out is set only on success.
MRESULT JOLLYBASE_iafFilterInitAlloc(MHandle hMem, MLong maxWidth, MLong workType, MLong channels, MLong kerWidth,
                                     MLong kerHeight, MLong anchorX, MLong anchorY, const void *kernel, MDWord kerType,
                                     FbFilterState **out) {
  if (out == nullptr) return MERR_INVALID_PARAM;
  *out = nullptr;
  // The MDWord casts make a negative anchor wrap to a huge value, so one comparison rejects both
  // negative anchors and anchors at or beyond the kernel size.
  if (maxWidth <= 0 || maxWidth > 0x100000 || (workType != FB_WORK_8U && workType != FB_WORK_32S && workType != FB_WORK_32F) ||
      channels < 1 || channels > 4 || kerWidth <= 0 || kerHeight < 1 || kerWidth > 255 || kerHeight > 255 ||
      MDWord(anchorX) >= MDWord(kerWidth) || MDWord(anchorY) >= MDWord(kerHeight))
    return MERR_INVALID_PARAM;
  const MLong es = elem_size(workType);
  // The 0xF0000 bits mark coefficient kernels; the state counts as separable only when they equal
  // FB_KER_COEFFS exactly, otherwise the coefficients form a full kerWidth by kerHeight grid.
  const bool coeffs = (kerType & 0xF0000u) != 0;
  const bool separable = (kerType & 0xF0000u) == FB_KER_COEFFS;
  size_t kerBytes = 0;
  // Separable kernels take kerWidth + kerHeight four-byte taps and full grids kerWidth * kerHeight
  // taps; a mask reserves 2 * kerHeight * (kerWidth + 1) bytes, which covers the 2 * cells bytes
  // the mask branch writes. With no kernel and no coefficient flag nothing is reserved.
  if (kernel != nullptr || coeffs) {
    if (coeffs)
      kerBytes = separable ? size_t(kerWidth + kerHeight) * 4 : size_t(kerWidth) * kerHeight * 4;
    else
      kerBytes = size_t(2) * kerHeight * (kerWidth + 1);
  }
  // Each row holds maxWidth plus kerWidth + 17 elements per channel so padded rows fit, rounded up
  // to a multiple of 4 bytes; e.g. maxWidth 100, kerWidth 3, one channel, 8U gives 120, and 121
  // would round to 124.
  const MLong step = static_cast<MLong>(((maxWidth + kerWidth + 17) * channels * es + 3) & ~3);
  const size_t head = (sizeof(FbFilterState) + 7) & ~size_t(7);
  // The trailing 8 bytes absorb the rounding of the row-pointer array up to pointer alignment.
  const size_t total = head + size_t(kerHeight + 2) * step + sizeof(MByte *) * size_t(kerHeight) + kerBytes + 8;
  // Keeps the size within what the MDWord argument of afAlloc can carry.
  if (total > 0x3FFFFFFF) return MERR_INVALID_PARAM;
  auto *block = static_cast<MByte *>(afAlloc(static_cast<MDWord>(total), hMem));
  if (block == nullptr) return MERR_NO_MEMORY;
  // Only the header is cleared; ring and spare rows keep whatever afAlloc returned until a kernel
  // writes them.
  std::memset(block, 0, head);
  auto *st = reinterpret_cast<FbFilterState *>(block);
  st->kerWidth = kerWidth;
  st->kerHeight = kerHeight;
  st->anchorX = anchorX;
  st->anchorY = anchorY;
  st->kerType = kerType;
  st->divisor = 1.0;
  st->maxWidth = maxWidth;
  st->workType = workType;
  st->channels = channels;
  st->bufStep = step;
  st->buffer = block + head;
  // The two spare rows sit right after the ring; the filter kernels use them as the padded scratch
  // copy of a source row.
  st->spare = st->buffer + size_t(kerHeight) * step;
  // The row-pointer array follows the spare rows on pointer alignment.
  const uintptr_t rowsAt = reinterpret_cast<uintptr_t>(st->spare + size_t(2) * step);
  st->rows = reinterpret_cast<MByte **>((rowsAt + sizeof(void *) - 1) & ~uintptr_t(sizeof(void *) - 1));
  // Ring pointers start in buffer order, row i at offset i * step.
  for (MLong i = 0; i < kerHeight; i++) st->rows[i] = st->buffer + size_t(i) * step;
  MByte *ker = reinterpret_cast<MByte *>(st->rows + kerHeight);
  // With a null kernel the coefficient area is zeroed; the box smoothing states pass null, and the
  // box kernels never read these coefficients.
  if (kerBytes != 0 && coeffs) {
    if (kernel != nullptr)
      std::memcpy(ker, kernel, kerBytes);
    else
      std::memset(ker, 0, kerBytes);
    st->ker1 = ker;
    // The column kernel follows the kerWidth row taps; non-separable grids keep only ker1.
    st->ker2 = separable ? ker + size_t(kerWidth) * 4 : nullptr;
  } else if (kerBytes != 0) {  // a mask: member bytes and their inverse
    // Any nonzero MLong cell becomes 255 and zero stays 0; ker2 then holds 0 wherever ker1 is 255
    // and 255 elsewhere.
    const MLong cells = kerWidth * kerHeight;
    const MLong *m = static_cast<const MLong *>(kernel);
    for (MLong i = 0; i < cells; i++) {
      ker[i] = m[i] != 0 ? 255 : 0;
      ker[cells + i] = MByte(~ker[i]);
    }
    st->ker1 = ker;
    st->ker2 = ker + cells;
  }
  *out = st;
  return MOK;
}

// Passes the address of the caller's pointer to afFree; a null p is ignored.
void JOLLYBASE_iafFilterFree(FbFilterState **p, MHandle hMem) {
  if (p != nullptr) afFree(p, hMem);
}
void iafSmoothFree(FbFilterState **p, MHandle hMem) { JOLLYBASE_iafFilterFree(p, hMem); }

// Writes one 1-D kernel of the given derivative order into coeffs, as floats for FB_WORK_32F and
// as MLong otherwise, returning a kernel code or -1 for an unsupported size and order. Size -1
// picks the fixed 3-tap {3,10,3} or {-1,0,1}, size 3 a table row, and sizes 1 to 15 are built from
// binomial rows.
MLong iafCalcKer(void *coeffs, MLong order, MLong size, MLong workType, MLong origin) {
  MLong k[16] = {0};
  MLong n, code;
  if (size == -1) {
    if (order == 0) {
      k[0] = 3, k[1] = 10, k[2] = 3, code = FB_KER_3103;
    } else if (order == 1) {
      k[0] = -1, k[1] = 0, k[2] = 1, code = FB_KER_M101;
    } else {
      return -1;
    }
    n = 3;
  } else if (size == 3) {
    static const MLong t[3][3] = {{1, 2, 1}, {-1, 0, 1}, {1, -2, 1}};
    if (order < 0 || order > 2) return -1;
    std::memcpy(k, t[order], sizeof(t[order]));
    code = order == 0 ? FB_KER_121 : (order == 1 ? FB_KER_M101 : FB_KER_1M21);
    n = 3;
  } else {
    if (size < 1 || size > 15 || order < 0 || order >= size) return -1;
    n = size;
    k[0] = 1;
    // size - order - 1 running-sum passes build a binomial row; for size 5, order 1 this gives
    // 1,3,3,1,0.
    for (MLong r = 0; r < size - order - 1; r++)
      for (MLong i = n - 1; i > 0; i--) k[i] += k[i - 1];
    // Each pass replaces k with shifted differences and negates k[0]; one pass on 1,3,3,1,0 yields
    // -1,-2,0,2,1, and two passes on 1,2,1,0,0 yield 1,0,-2,0,1.
    for (MLong r = 0; r < order; r++) {
      for (MLong i = n - 1; i > 0; i--) k[i] = k[i - 1] - k[i];
      k[0] = -k[0];
    }
    // Odd orders give antisymmetric kernels, even orders symmetric ones.
    code = (order & 1) ? FB_KER_ASYMM : FB_KER_SYMM;
  }
  // With origin set, odd-order kernels change sign so the derivative direction reverses; even
  // orders are unaffected.
  if (origin && (order & 1))
    for (MLong i = 0; i < n; i++) k[i] = -k[i];
  for (MLong i = 0; i < n; i++) {
    if (workType == FB_WORK_32F)
      static_cast<float *>(coeffs)[i] = float(k[i]);
    else
      static_cast<MLong *>(coeffs)[i] = k[i];
  }
  return code;
}

// Sets up a one-channel separable Sobel filter for derivative orders dx and dy. Aperture -1 needs
// exactly one first derivative and uses the fixed 3x3 kernels; aperture 1 uses a 3-tap derivative
// along the differentiated axis and a single tap across, rejecting mixed derivatives; apertures 3,
// 5 and 7 give square kernels with orders up to 2.
MRESULT iafSobelInitAlloc(MHandle hMem, MLong maxWidth, MLong workType, MLong aperture, MLong origin, MLong dx,
                          MLong dy, FbFilterState **out) {
  if (out == nullptr) return MERR_INVALID_PARAM;
  *out = nullptr;
  MLong kw, kh;
  if (aperture == -1) {
    if (dx + dy != 1 || dx < 0 || dy < 0) return MERR_INVALID_PARAM;
    kw = kh = 3;
  } else {
    if ((aperture & 1) == 0 || aperture < 1 || aperture > 7 || dx < 0 || dx > 2 || dy < 0 || dy > 2)
      return MERR_INVALID_PARAM;
    if (aperture == 1) {
      if (dx && dy) return MERR_INVALID_PARAM;
      kw = dx ? 3 : 1;
      kh = dy ? 3 : 1;
      if (dx == 0 && dy == 0) kw = kh = 1;
    } else {
      kw = kh = aperture;
    }
  }
  // Row taps occupy entries 0..kw-1 and column taps start at kw, so up to 7 + 7 entries fit; the
  // union lets the same storage serve float and MLong work types.
  union {
    MLong i[32];
    float f[32];
  } ker = {};
  const MLong rowSize = aperture == -1 ? -1 : kw;
  const MLong colSize = aperture == -1 ? -1 : kh;
  // For aperture 1 a 3-tap derivative is the 3-size kernel of order 1.
  MLong rowCode = iafCalcKer(workType == FB_WORK_32F ? (void *)ker.f : (void *)ker.i, dx, rowSize, workType, 0);
  MLong colCode = iafCalcKer(workType == FB_WORK_32F ? (void *)(ker.f + kw) : (void *)(ker.i + kw), dy, colSize,
                             workType, origin);
  if (rowCode < 0 || colCode < 0) return MERR_INVALID_PARAM;
  // The row kernel code goes in the low byte and the column code in the next byte, with
  // FB_KER_COEFFS marking the pair as separable coefficients.
  const MDWord type = MDWord(rowCode) | FB_KER_COEFFS | (MDWord(colCode) << 8);
  // Any work type other than FB_WORK_32F is stored as FB_WORK_32S; the anchor is the kernel
  // centre, e.g. 1 for a 3-tap kernel.
  MRESULT r = JOLLYBASE_iafFilterInitAlloc(hMem, maxWidth, workType == FB_WORK_32F ? FB_WORK_32F : FB_WORK_32S, 1, kw,
                                           kh, kw / 2, kh / 2, &ker, type, out);
  // origin is set after allocation because the init call clears the header and does not take it.
  if (r == MOK) (*out)->origin = origin;
  return r;
}

// Prepares a box or Gaussian smoothing state of width by height taps; the state is always
// FB_WORK_32F and the workType argument is not read. Only FB_SMOOTH_GAUSSIAN supplies
// coefficients; the box types pass a null kernel and rely on the divisor instead.
MRESULT iafSmoothInitAlloc(MHandle hMem, MLong maxWidth, MLong workType, MLong channels, MLong width, MLong height,
                           MLong smoothType, FbFilterState **out) {
  if (out == nullptr) return MERR_INVALID_PARAM;
  *out = nullptr;
  if (width < 1 || height < 1 || width > 255 || height > 255) return MERR_INVALID_PARAM;
  // Holds the row kernel followed by the column kernel; 255 + 255 taps fit in 512.
  float ker[512];
  if (smoothType == FB_SMOOTH_GAUSSIAN) {
    auto make = [](float *k, MLong n) -> bool {
      if ((n & 1) == 0) return false;  // a Gaussian window has a centre
      if (n < 8) {
        std::memcpy(k, kSmallGaussian[n / 2], sizeof(float) * size_t(n));
        return true;
      }
      // sigma grows with size, e.g. n = 9 gives (4 - 1) * 0.3 + 0.8 = 1.7; c is the peak of the
      // normal density, 1 / (sqrt(2π) sigma).
      const double sigma = (n / 2 - 1) * 0.3 + 0.8;
      const double c = 0.3989422804014327 / sigma;
      const MLong half = n / 2;
      k[half] = float(c);
      // Fills the taps symmetrically outward from the centre, so for odd n the index i runs up to
      // half.
      for (MLong i = 1; i < (n + 1) / 2; i++) k[half - i] = k[half + i] = float(c * std::exp(-0.5 * i * i / (sigma * sigma)));
      double sum = 0;
      for (MLong i = 0; i < n; i++) sum += k[i];
      // Splits the rounding residual between the two end taps so the sampled kernel sums to 1.
      const double fix = (1.0 - sum) * 0.5;
      k[0] = float(k[0] + fix);
      k[n - 1] = float(k[n - 1] + fix);
      return true;
    };
    if (!make(ker, width)) return MERR_INVALID_PARAM;
    // A square window reuses the row kernel as the column kernel.
    if (height == width)
      std::memcpy(ker + width, ker, sizeof(float) * size_t(width));
    else if (!make(ker + width, height))
      return MERR_INVALID_PARAM;
  }
  MRESULT r = JOLLYBASE_iafFilterInitAlloc(hMem, maxWidth, FB_WORK_32F, channels, width, height, width / 2, height / 2,
                                           smoothType == FB_SMOOTH_GAUSSIAN ? ker : nullptr, FB_KER_COEFFS, out);
  // A scaled box blur divides by the window area, e.g. 9 for 3x3; FB_SMOOTH_BLUR_NO_SCALE keeps
  // the divisor at 1.
  if (r == MOK && smoothType == FB_SMOOTH_BLUR) (*out)->divisor = double(width) * height;
  return r;
}

// Square unscaled box of side size with one channel; the workType argument passes through but is
// not read.
MRESULT iafBlurInitAlloc(MHandle hMem, MLong maxWidth, MLong workType, MLong size, FbFilterState **out) {
  return iafSmoothInitAlloc(hMem, maxWidth, workType, 1, size, size, FB_SMOOTH_BLUR_NO_SCALE, out);
}

// ---- Kernels ----

MRESULT iafSobel_8u16s_C1R(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size,
                           FbFilterState *st, MLong stage) {
  // The horizontal pass pads each 8-bit source row into spare and convolves it with the integer
  // row kernel into MLong ring rows; the vertical pass combines kh ring rows with the column
  // kernel and saturates to int16. fb::run_stripe decides which rows each pass sees for the given
  // stage.
  IntKernels k;
  if (st == nullptr || st->channels != 1 || !int_kernels(st, &k)) return MERR_INVALID_PARAM;
  // A null size yields zero width.
  const MLong width = size ? size->cx : 0, kw = st->kerWidth, kh = st->kerHeight, ax = st->anchorX;
  MByte *spare = st->spare;
  auto h = [&](const MByte *s, MByte *outRow) {
    // Padding puts ax elements before the row and kw - ax after it, so spare[x + i] is the pixel
    // at x - ax + i.
    fb::pad_row(s, width, 1, ax, kw - ax, spare);
    auto *o = reinterpret_cast<MLong *>(outRow);
    for (MLong x = 0; x < width; x++) {
      MLong acc = 0;
      for (MLong i = 0; i < kw; i++) acc += k.row[i] * spare[x + i];
      o[x] = acc;
    }
  };
  auto v = [&](const MByte *const *rows, MByte *outRow) {
    auto *o = reinterpret_cast<MShort *>(outRow);
    for (MLong x = 0; x < width; x++) {
      MLong acc = 0;
      for (MLong j = 0; j < kh; j++) acc += k.col[j] * reinterpret_cast<const MLong *>(rows[j])[x];
      o[x] = saturate16(acc);
    }
  };
  return fb::run_stripe(st, src, srcStep, dst, dstStep, size, stage, h, v);
}

// Box sum over kw by kh per channel, divided with rounding by the divisor; the horizontal pass
// keeps a running sum instead of re-adding kw samples per pixel.
MRESULT iafBlur_8u_CnR(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size, FbFilterState *st,
                       MLong stage) {
  if (st == nullptr || size == nullptr) return MERR_INVALID_PARAM;
  const MLong width = size->cx, cn = st->channels, kw = st->kerWidth, kh = st->kerHeight, ax = st->anchorX;
  const MLong n = width * cn;
  // The divisor rounds to the nearest integer with 1 as the floor, e.g. 9.0 gives 9; then (acc + d
  // / 2) / d turns a sum of 103 into 11.
  const MLong d = MLong(st->divisor + 0.5) > 0 ? MLong(st->divisor + 0.5) : 1;
  MByte *spare = st->spare;
  auto h = [&](const MByte *s, MByte *outRow) {
    fb::pad_row(s, width, cn, ax, kw - ax, spare);
    auto *o = reinterpret_cast<MLong *>(outRow);
    for (MLong c = 0; c < cn; c++) {
      MLong acc = 0;
      for (MLong i = 0; i < kw; i++) acc += spare[i * cn + c];
      o[c] = acc;
      for (MLong x = 1; x < width; x++) {
        // Sliding the window by one adds the sample entering on the right and drops the one
        // leaving on the left; for kw = 3 at x = 1 it adds spare[3 * cn + c] and removes spare[c].
        acc += spare[(x + kw - 1) * cn + c] - spare[(x - 1) * cn + c];
        o[x * cn + c] = acc;
      }
    }
  };
  auto v = [&](const MByte *const *rows, MByte *outRow) {
    for (MLong x = 0; x < n; x++) {
      MLong acc = 0;
      for (MLong j = 0; j < kh; j++) acc += reinterpret_cast<const MLong *>(rows[j])[x];
      outRow[x] = MByte((acc + d / 2) / d);
    }
  };
  return fb::run_stripe(st, src, srcStep, dst, dstStep, size, stage, h, v);
}

// Float form of the same running-sum box filter, with the division replaced by a multiply.
MRESULT iafBlur_32f_CnR(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size, FbFilterState *st,
                        MLong stage) {
  if (st == nullptr || size == nullptr) return MERR_INVALID_PARAM;
  const MLong width = size->cx, cn = st->channels, kw = st->kerWidth, kh = st->kerHeight, ax = st->anchorX;
  const MLong n = width * cn;
  // A divisor within 1e-5 of 1 skips the multiply; otherwise the sum is scaled by 1 / divisor,
  // e.g. 1/9 for a scaled 3x3 blur.
  const bool plain = std::fabs(st->divisor - 1.0) < 0.00001;
  const float scale = float(1.0 / st->divisor);
  auto *spare = reinterpret_cast<float *>(st->spare);
  auto h = [&](const MByte *s, MByte *outRow) {
    fb::pad_row(reinterpret_cast<const float *>(s), width, cn, ax, kw - ax, spare);
    auto *o = reinterpret_cast<float *>(outRow);
    for (MLong c = 0; c < cn; c++) {
      float acc = 0;
      for (MLong i = 0; i < kw; i++) acc += spare[i * cn + c];
      o[c] = acc;
      for (MLong x = 1; x < width; x++) {
        acc += spare[(x + kw - 1) * cn + c] - spare[(x - 1) * cn + c];
        o[x * cn + c] = acc;
      }
    }
  };
  auto v = [&](const MByte *const *rows, MByte *outRow) {
    auto *o = reinterpret_cast<float *>(outRow);
    for (MLong x = 0; x < n; x++) {
      float acc = 0;
      for (MLong j = 0; j < kh; j++) acc += reinterpret_cast<const float *>(rows[j])[x];
      o[x] = plain ? acc : acc * scale;
    }
  };
  return fb::run_stripe(st, src, srcStep, dst, dstStep, size, stage, h, v);
}

// Separable Gaussian over interleaved channels; both passes fold each pair of taps equidistant
// from the anchor into one multiply, which assumes symmetric kernels anchored at their centre as
// iafSmoothInitAlloc builds them, and they accumulate in double before storing float.
MRESULT iafGaussianBlur_32f_CnR(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size,
                                FbFilterState *st, MLong stage) {
  // Both pointers are non-null for any separable coefficient state, including box states whose
  // taps are zero.
  if (st == nullptr || size == nullptr || st->ker1 == nullptr || st->ker2 == nullptr) return MERR_INVALID_PARAM;
  const MLong width = size->cx, cn = st->channels, kw = st->kerWidth, ax = st->anchorX,
              ay = st->anchorY;
  const MLong n = width * cn;
  const float *kr = static_cast<const float *>(st->ker1);
  const float *kc = static_cast<const float *>(st->ker2);
  auto *spare = reinterpret_cast<float *>(st->spare);
  auto h = [&](const MByte *s, MByte *outRow) {
    fb::pad_row(reinterpret_cast<const float *>(s), width, cn, ax, kw - ax, spare);
    auto *o = reinterpret_cast<float *>(outRow);
    for (MLong x = 0; x < n; x++) {
      // x indexes interleaved elements, so ax * cn skips the left padding and neighbours of the
      // same channel lie cn elements apart.
      const float *p = spare + x + ax * cn;
      double acc = double(kr[ax]) * p[0];
      for (MLong i = 1; i <= ax; i++) acc += double(kr[ax + i]) * double(p[-i * cn] + p[i * cn]);
      o[x] = float(acc);
    }
  };
  auto v = [&](const MByte *const *rows, MByte *outRow) {
    auto *o = reinterpret_cast<float *>(outRow);
    for (MLong x = 0; x < n; x++) {
      auto at = [&](MLong j) { return reinterpret_cast<const float *>(rows[j])[x]; };
      double acc = double(kc[ay]) * at(ay);
      // Ring row ay is the centre; rows ay - i and ay + i share tap kc[ay + i].
      for (MLong i = 1; i <= ay; i++) acc += double(kc[ay + i]) * double(at(ay - i) + at(ay + i));
      o[x] = float(acc);
    }
  };
  return fb::run_stripe(st, src, srcStep, dst, dstStep, size, stage, h, v);
}

// ---- Smoothing entry ----

MRESULT JOLLYBASE_afSmooth(MHandle hMem, const void *src, void *dst, MLong smoothType, MLong param1, MLong param2) {
  // Smooths src into dst, which must share type and size, with a one-shot state sized to the
  // image: param1 is the window width and param2 the height, which defaults to param1 when not
  // positive. Only 32F box (scaled or not), 32F Gaussian and scaled 8U box have kernels; other
  // combinations return MERR_UNSUPPORTED.
  AfMat ms, md;
  if (afGetMat(src, &ms, nullptr) == nullptr || afGetMat(dst, &md, nullptr) == nullptr) return MERR_INVALID_PARAM;
  const MLong type = ms.type & AF_MAT_TYPE_MASK;
  if (type != MLong(md.type & AF_MAT_TYPE_MASK) || ms.rows != md.rows || ms.cols != md.cols) return MERR_INVALID_PARAM;
  if (param2 <= 0) param2 = param1;
  if (param1 < 1) return MERR_INVALID_PARAM;
  const MLong depth = AF_MAT_DEPTH(type), cn = AF_MAT_CN(type);
  FbFilterKernel kernel = nullptr;
  if (depth == AF_32F && (smoothType == FB_SMOOTH_BLUR_NO_SCALE || smoothType == FB_SMOOTH_BLUR))
    kernel = iafBlur_32f_CnR;
  else if (depth == AF_32F && smoothType == FB_SMOOTH_GAUSSIAN)
    kernel = iafGaussianBlur_32f_CnR;
  else if (depth == AF_8U && smoothType == FB_SMOOTH_BLUR)
    kernel = iafBlur_8u_CnR;
  if (kernel == nullptr) return MERR_UNSUPPORTED;  // no kernel: the destination stays as it was
  // A single-row matrix gets a one-row window whatever param2 says.
  const MLong winH = ms.rows == 1 ? 1 : param2;
  FbFilterState *st = nullptr;
  // The state is FB_WORK_32F for every depth and sized to the column count.
  MRESULT r = iafSmoothInitAlloc(hMem, ms.cols, FB_WORK_32F, cn, param1, winH, smoothType, &st);
  if (r != MOK) return r;
  MSIZE size = {ms.cols, ms.rows};
  // FB_STAGE_WHOLE filters all rows in one call; the state is freed whether or not the call
  // succeeded.
  r = kernel(ms.data, ms.step, md.data, md.step, &size, st, FB_STAGE_WHOLE);
  iafSmoothFree(&st, hMem);
  return r;
}

// ---- Corner measure ----

void iafCalcMinValues(const float *a, const float *c, const float *b, MLong width, MLong planeStep, float *dst,
                      MLong dstStep, MLong rows, float scale) {
  // Treats a and c as the diagonal and b as the off-diagonal of a symmetric 2x2 matrix per element
  // and writes its smaller eigenvalue, (a + c) / 2 - sqrt(((a - c) / 2)^2 + b^2), times scale;
  // planeStep counts floats while dstStep counts bytes.
  for (MLong y = 0; y < rows; y++) {
    const float *pa = a + int64_t(y) * planeStep, *pb = b + int64_t(y) * planeStep, *pc = c + int64_t(y) * planeStep;
    float *d = reinterpret_cast<float *>(reinterpret_cast<MByte *>(dst) + int64_t(y) * dstStep);
    for (MLong x = 0; x < width; x++) {
      const float ha = pa[x] * 0.5f, hc = pc[x] * 0.5f;
      const float sum = ha + hc, diff = ha - hc, bb = pb[x] * pb[x];
      // For a = 4, c = 2, b = 0: sum 3, diff 1, r = 3 - 1 = 2, the smaller diagonal entry.
      const double r = double(sum) - std::sqrt(double(diff) * double(diff) + double(bb));
      d[x] = float(r) * scale;
    }
  }
}

// Computes a min-eigenvalue corner map of an 8-bit image in stripes of rows: Sobel gives int16 x
// and y derivatives, their products gx², gx·gy and gy² are box-summed over blockSize squared, and
// iafCalcMinValues turns the three sums into the smaller eigenvalue per pixel. The five filter
// states and one work block are allocated up front and released before returning.
MRESULT iafMinEigenVal_8u32f_C1R(MHandle hMem, const MByte *src, MLong srcStep, float *dst, MLong dstStep, MLong width,
                                 MLong height, MLong aperture, MLong blockSize) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1 || blockSize < 1) return MERR_INVALID_PARAM;
  // S, the nominal stripe height, is the largest of aperture, blockSize and 7.
  const MLong S = aperture > blockSize ? (aperture > 7 ? aperture : 7) : (blockSize > 7 ? blockSize : 7);
  const MLong ap2 = aperture > 0 ? aperture / 2 : 1;
  // ap2 is the derivative filter's half-width (1 for aperture -1, 0 for aperture 1); L adds the
  // box filter's half-height to give the rows by which output lags input.
  const MLong L = ap2 + blockSize / 2;
  const MLong k = aperture > 1 ? (1 << (aperture - 1)) : 1;
  // Normalises by window area, 8-bit range and the squared derivative gain; with blockSize 3 and
  // aperture 3, k = 4 and scale = 1 / (9 * 255 * 16) = 1/36720.
  const float scale = 1.0f / (float(blockSize) * float(blockSize) * 255.0f * float(k) * float(k));

  FbFilterState *sx = nullptr, *sy = nullptr, *box[3] = {nullptr, nullptr, nullptr};
  MRESULT r = iafSobelInitAlloc(hMem, width, FB_WORK_32F, aperture, 0, 1, 0, &sx);
  if (r == MOK) r = iafSobelInitAlloc(hMem, width, FB_WORK_32F, aperture, 0, 0, 1, &sy);
  for (int i = 0; i < 3 && r == MOK; i++)
    r = iafSmoothInitAlloc(hMem, width, FB_WORK_32F, 1, blockSize, blockSize, FB_SMOOTH_BLUR_NO_SCALE, &box[i]);
  // Rows one stripe can produce at any stage, with room for the lag of both filters.
  const MLong cap = S + 2 * ap2 + blockSize + 4;
  // Work-buffer rows use a stride of width rounded up to 4 elements, e.g. 12 for width 10.
  const MLong w4 = (width + 3) & ~3;
  const size_t derivBytes = size_t(w4) * 2 * size_t(cap);
  const size_t planeBytes = size_t(w4) * 4 * size_t(cap);
  MByte *work = nullptr;
  if (r == MOK) {
    // Two int16 derivative buffers followed by three product planes and three sum planes, each cap
    // rows deep.
    const size_t total = 2 * derivBytes + 6 * planeBytes;
    work = total <= 0x3FFFFFFF ? static_cast<MByte *>(afAlloc(MDWord(total), hMem)) : nullptr;
    if (work == nullptr) r = MERR_NO_MEMORY;
  }
  if (r == MOK) {
    auto *dx = reinterpret_cast<MShort *>(work);
    auto *dy = reinterpret_cast<MShort *>(work + derivBytes);
    float *plane[3], *sum[3];
    for (int i = 0; i < 3; i++) {
      plane[i] = reinterpret_cast<float *>(work + 2 * derivBytes + size_t(i) * planeBytes);
      sum[i] = reinterpret_cast<float *>(work + 2 * derivBytes + size_t(3 + i) * planeBytes);
    }
    MLong done = 0, written = 0;
    bool first = true;
    while (r == MOK) {
      MLong n, stage;
      if (first) {
        // The first stripe takes S + ap2 rows, capped at height - 1 so at least one row is left
        // for the last stage.
        n = S + ap2 < height - 1 ? S + ap2 : height - 1;
        stage = FB_STAGE_FIRST;
      } else {
        const MLong R = height - done;
        // A middle stripe takes S rows but again leaves at least one; once the remaining rows plus
        // the lag fit in S, or only one row is left, the last stage takes everything remaining.
        if (R + L > S && R > 1) {
          n = S < R - 1 ? S : R - 1;
          stage = FB_STAGE_MIDDLE;
        } else {
          n = R;
          stage = FB_STAGE_LAST;
        }
      }
      const MByte *rowsIn = src + int64_t(done) * srcStep;
      MSIZE s1 = {width, n}, s2 = {width, n};
      // Both Sobel calls see the same source rows and stage; the loop takes s1.cy after the call
      // as the number of derivative rows.
      r = iafSobel_8u16s_C1R(rowsIn, srcStep, reinterpret_cast<MByte *>(dx), w4 * 2, &s1, sx, stage);
      if (r == MOK) r = iafSobel_8u16s_C1R(rowsIn, srcStep, reinterpret_cast<MByte *>(dy), w4 * 2, &s2, sy, stage);
      if (r != MOK) break;
      for (MLong y = 0; y < s1.cy; y++)
        for (MLong x = 0; x < width; x++) {
          const float gx = dx[y * w4 + x], gy = dy[y * w4 + x];
          plane[0][y * w4 + x] = gx * gx;
          plane[1][y * w4 + x] = gx * gy;
          plane[2][y * w4 + x] = gy * gy;
        }
      // got keeps the cy reported by the last of the three box filters.
      MLong got = 0;
      for (int i = 0; i < 3 && r == MOK; i++) {
        MSIZE s = {width, s1.cy};
        r = iafBlur_32f_CnR(reinterpret_cast<MByte *>(plane[i]), w4 * 4, reinterpret_cast<MByte *>(sum[i]), w4 * 4, &s,
                            box[i], stage);
        got = s.cy;
      }
      if (r != MOK) break;
      // Clamps the final stripe so no more than height rows are written.
      if (written + got > height) got = height - written;
      // The argument order is a, c, b, so the diagonals are the gx² and gy² sums and the
      // off-diagonal is the gx·gy sum.
      iafCalcMinValues(sum[0], sum[2], sum[1], width, w4,
                       reinterpret_cast<float *>(reinterpret_cast<MByte *>(dst) + int64_t(written) * dstStep), dstStep,
                       got, scale);
      written += got;
      // done counts source rows fed to the filters; written counts output rows, which trail by the
      // filter lag.
      done += n;
      first = false;
      if (stage == FB_STAGE_LAST) break;
    }
    // A shortfall of output rows after the last stage is reported as MERR_BAD_STATE.
    if (r == MOK && written != height) r = MERR_BAD_STATE;
  }
  afFree(&work, hMem);
  JOLLYBASE_iafFilterFree(&sx, hMem);
  JOLLYBASE_iafFilterFree(&sy, hMem);
  for (auto &b : box) JOLLYBASE_iafFilterFree(&b, hMem);
  return r;
}

// Checks that src is 8U (else MERR_UNSUPPORTED) and that dst is 32F of the same size, then passes
// the matrix data and steps to iafMinEigenVal_8u32f_C1R.
MRESULT JOLLYBASE_afCornerMinEigenVal(MHandle hMem, const void *src, void *dst, MLong blockSize, MLong aperture) {
  AfMat ms, md;
  if (afGetMat(src, &ms, nullptr) == nullptr || afGetMat(dst, &md, nullptr) == nullptr) return MERR_INVALID_PARAM;
  if ((ms.type & AF_MAT_TYPE_MASK) != AF_8U) return MERR_UNSUPPORTED;
  if ((md.type & AF_MAT_TYPE_MASK) != AF_32F || ms.rows != md.rows || ms.cols != md.cols) return MERR_INVALID_PARAM;
  return iafMinEigenVal_8u32f_C1R(hMem, ms.data, ms.step, reinterpret_cast<float *>(md.data), md.step, ms.cols,
                                  ms.rows, aperture, blockSize);
}

}  // extern "C"
