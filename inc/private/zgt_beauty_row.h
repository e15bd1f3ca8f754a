// One row of the skin complexion's pairs: the whitening and the pull of each pair's two luminance
// samples by their own mask weights and of the pair's chroma by their mean, shared by the portable
// kernel (retouch/effects/zgt_complexion.cpp) and its tuned twin (zgt_beauty_row_avx2.cpp).
#ifndef SP_ZGT_BEAUTY_ROW_H
#define SP_ZGT_BEAUTY_ROW_H

#include <cstddef>

#include "gt31_base.h"

extern "C" {

typedef struct {
  MByte *y0, *y1, *u, *v;      // the first pair's luminance (first and second pixel) and chroma
  ptrdiff_t yStep, cStep;      // bytes from one pair's luminance, and chroma, to the next pair's
  MLong pairs;
  const MLong *w0, *w1;        // the mask weight of each pair's first and second pixel (0..255)
  MLong ws, q;                 // whitening and pull strengths
  MLong yt, ut, vt;            // the target colour
  MLong chroma;                // non-zero: the pairs' chroma is pulled too
} GT31BeautyRow;

typedef void (*GT31BeautyRowFn)(const GT31BeautyRow *row);
// The portable kernel: every layout.
SP_EXPORT void GT31BeautyRow_C(const GT31BeautyRow *row);
// The tuned twin (AVX2 on x86-64), or null when this build or processor has none. It takes rows
// of packed pairs only (both steps 4, the four bytes of a pair within one 4-byte group) with
// 0 <= ws <= 256 and 0 <= q <= 100, the strengths the effect derives from its levels.
SP_EXPORT GT31BeautyRowFn GT31BeautyRowTuned(void);
// The kernel the effect uses for packed rows: chosen once at start-up.
SP_EXPORT GT31BeautyRowFn GT31BeautyRowKernel(void);
}

#endif
