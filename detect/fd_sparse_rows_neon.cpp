// The NEON twin of the sparse cascades' row of windows for 32-bit ARM: each eight neighbouring
// windows of a level row in the lanes of two 4 x 32-bit vectors, stage by stage while any of them
// is alive, as the x86 twins run them. A lane computes what the stage runner computes for its
// window: a sample of the window is its neighbour's moved by one column, so eight windows read
// eight neighbouring bytes of the level plane (their differences summed in 16-bit lanes, at most
// 4 x 255 either way); the bin by the same wrapping multiplications and shifts and its clamp; the
// vote read from the feature's table lane by lane. A stage passes where its sum exceeds the
// threshold; the margin's top bits add to the window's confidence. Rows that the portable row
// must run (windows leaving the level, bytes past a sample leaving the planes) go to it.
#include "fd_cascade.h"
#include "msimd.h"

#if defined(__ARM_NEON) && !defined(__aarch64__)

#include <arm_neon.h>

#include "fd_lanes_neon.h"
#include "fd_sparse_rowbase.h"

namespace {

using fd_sparse_rows::Finish;
using fd_sparse_rows::RowBase;

using fd_neon::Add8;
using fd_neon::Lanes8;

// The stage sums of count features of 2 HALF samples each; off, params and luts move past them.
template <int HALF>
inline Lanes8 Run8(const MByte *base, const MDWord *&off, const MLong *&params, const MShort *&luts, Lanes8 inv,
                   MLong count) {
  Lanes8 sum = {vdupq_n_s32(0), vdupq_n_s32(0)};
  for (MLong i = 0; i < count; i++, off += 2 * HALF, params += 2, luts += FD_LUT_BINS) {
    int16x8_t value = vdupq_n_s16(0);
    for (int j = 0; j < HALF; j++)
      value = vaddq_s16(value, vreinterpretq_s16_u16(vsubl_u8(vld1_u8(base + off[j]), vld1_u8(base + off[HALF + j]))));
    const int32x4_t p0 = vdupq_n_s32(params[0]);
    const Lanes8 t14 = {vshrq_n_s32(vmlaq_s32(p0, inv.lo, vmovl_s16(vget_low_s16(value))), 14),
                        vshrq_n_s32(vmlaq_s32(p0, inv.hi, vmovl_s16(vget_high_s16(value))), 14)};
    sum = Add8(sum, fd_neon::Votes8(luts, params[1], t14));
  }
  return sum;
}

// The lanes (bit k for lane k) where a mask vector is all ones.
inline unsigned MaskBits(uint32x4_t lo, uint32x4_t hi) {
  static const uint32_t kLo[4] = {1, 2, 4, 8}, kHi[4] = {16, 32, 64, 128};
  const uint32x4_t b = vorrq_u32(vandq_u32(lo, vld1q_u32(kLo)), vandq_u32(hi, vld1q_u32(kHi)));
  const uint32x2_t p = vpadd_u32(vget_low_u32(b), vget_high_u32(b));
  return vget_lane_u32(vpadd_u32(p, p), 0);
}

// Eight windows from base on, lanes marked in alive.
void Half8(const SparseCascade *c, const MByte *base, const MDWord *inv, unsigned alive, MLong rotation,
           MLong startStage, MLong *result, MLong *confidence) {
  const Lanes8 invv = {vreinterpretq_s32_u32(vld1q_u32(inv)), vreinterpretq_s32_u32(vld1q_u32(inv + 4))};
  const MLong stagesRun = c->stageCount - startStage;
  uint32x4_t accLo = vdupq_n_u32(0), accHi = vdupq_n_u32(0);
  alignas(16) uint32_t accOut[8];
  for (MLong t = startStage; t < c->stageCount && alive != 0; t++) {
    const SparseStage &st = c->stages[t];
    const MDWord *off = st.offsets[rotation - 1];
    const MLong *params = st.params;
    const MShort *luts = st.luts;
    Lanes8 sum = Run8<1>(base, off, params, luts, invv, st.c2);  // advances off, params and luts
    sum = Add8(sum, Run8<2>(base, off, params, luts, invv, st.c4));
    sum = Add8(sum, Run8<3>(base, off, params, luts, invv, st.c6));
    sum = Add8(sum, Run8<4>(base, off, params, luts, invv, st.c8));
    const int32x4_t threshold = vdupq_n_s32(st.threshold);
    const uint32x4_t passLo = vcgtq_s32(sum.lo, threshold), passHi = vcgtq_s32(sum.hi, threshold);
    const unsigned pass = MaskBits(passLo, passHi) & alive;
    const unsigned rejected = alive & ~pass;
    if (rejected != 0) {
      vst1q_u32(accOut, accLo);
      vst1q_u32(accOut + 4, accHi);
      Finish(rejected, -t, accOut, stagesRun, result, confidence);
    }
    // A lane that is no longer alive keeps adding, unread.
    accLo = vaddq_u32(accLo, vandq_u32(vshrq_n_u32(vreinterpretq_u32_s32(vsubq_s32(sum.lo, threshold)), 10), passLo));
    accHi = vaddq_u32(accHi, vandq_u32(vshrq_n_u32(vreinterpretq_u32_s32(vsubq_s32(sum.hi, threshold)), 10), passHi));
    alive = pass;
  }
  if (alive != 0) {
    vst1q_u32(accOut, accLo);
    vst1q_u32(accOut + 4, accHi);
    Finish(alive, 1, accOut, stagesRun, result, confidence);
  }
}

void RowNeon(const SparseCascade *c, MDWord first, const MDWord *inv, const MByte *need, MLong rotation,
             MLong startStage, MLong *result, MLong *confidence) {
  unsigned lanes = 0;
  const MByte *base = RowBase(c, first, inv, need, rotation, startStage, result, confidence, &lanes);
  if (base == nullptr) return;
  for (int h = 0; h < FD_SPARSE_ROW; h += 8)
    if ((lanes >> h) & 0xFFu)
      Half8(c, base + h, inv + h, (lanes >> h) & 0xFFu, rotation, startStage, result + h, confidence + h);
}

}  // namespace

extern "C" SparseRowFn fd_sparse_row_neon(void) { return MSimdAllows(MSIMD_BASE) ? RowNeon : nullptr; }

#else

extern "C" SparseRowFn fd_sparse_row_neon(void) { return nullptr; }

#endif
