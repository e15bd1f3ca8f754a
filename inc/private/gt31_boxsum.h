// Column sums of a band of rows: the vertical half of a box reduction. The box reduction of a
// packed 4:2:2 image sums each byte column over the box's rows once, then adds the columns of
// each box; the first half reads every source byte and is the part worth a tuned twin.
#ifndef SP_GT31_BOXSUM_H
#define SP_GT31_BOXSUM_H

#include "gt31_base.h"

extern "C" {
// sums[b] = the sum of src[r * pitch + b] over rows r = 0 .. rows - 1, for b = 0 .. bytes - 1
// (rows >= 1, bytes >= 0; every row holds at least bytes readable bytes).
typedef void (*GT31ColumnSumsFn)(const MByte *src, MLong pitch, MLong rows, MLong bytes, MDWord *sums);
// The portable kernel.
SP_EXPORT void GT31ColumnSums_C(const MByte *src, MLong pitch, MLong rows, MLong bytes, MDWord *sums);
// The tuned twin (SSE2 on x86-64, NEON on 32-bit ARM), or null when this build has none.
SP_EXPORT GT31ColumnSumsFn GT31ColumnSumsTuned(void);
// The kernel that the box reduction uses: chosen once at start-up.
SP_EXPORT GT31ColumnSumsFn GT31ColumnSumsKernel(void);
}

#endif
