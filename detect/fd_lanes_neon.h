// Eight windows of a cascade's row in the lanes of two NEON vectors, shared by the sparse and LUT
// cascades' NEON row kernels (32-bit ARM builds only; the including file includes arm_neon.h):
// the lanes, their sums, and the votes of a feature's 48-entry table.
#ifndef SP_FD_LANES_NEON_H
#define SP_FD_LANES_NEON_H

#include "fd_cascade.h"

namespace fd_neon {

struct Lanes8 {
  int32x4_t lo, hi;
};

inline Lanes8 Add8(Lanes8 a, Lanes8 b) { return {vaddq_s32(a.lo, b.lo), vaddq_s32(a.hi, b.hi)}; }

// The votes of eight windows whose scaled responses are t: the bin ((1 << 20) + p1 t) >> 21 in
// wrapping 32-bit arithmetic, clamped to the table's 0 .. 47, and its vote read lane by lane.
inline Lanes8 Votes8(const MShort *lut, MLong p1, Lanes8 t) {
  const int32x4_t zero = vdupq_n_s32(0), lastBin = vdupq_n_s32(FD_LUT_BINS - 1), round = vdupq_n_s32(1 << 20);
  const int32x4_t p = vdupq_n_s32(p1);
  alignas(16) int32_t bin[8];
  vst1q_s32(bin, vminq_s32(vmaxq_s32(vshrq_n_s32(vmlaq_s32(round, p, t.lo), 21), zero), lastBin));
  vst1q_s32(bin + 4, vminq_s32(vmaxq_s32(vshrq_n_s32(vmlaq_s32(round, p, t.hi), 21), zero), lastBin));
  alignas(16) int32_t vote[8];
  for (int k = 0; k < 8; k++) vote[k] = lut[bin[k]];
  return {vld1q_s32(vote), vld1q_s32(vote + 4)};
}

}  // namespace fd_neon

#endif
