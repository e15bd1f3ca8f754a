// The NEON twin of the LUT Haar cascade's row of windows for 32-bit ARM: eight neighbouring
// windows of a row in the lanes of two 4 x 32-bit vectors, stage by stage, as long as three of
// them are still alive (the votes are read lane by lane, so fewer windows are cheaper one by one);
// the last ones finish window by window, as the x86 twins run them. A lane computes what
// afComputeStageSum computes for its window: the rectangle sums in wrapping 32-bit arithmetic (a
// window's rectangle is its neighbour's moved by one column, so eight windows read eight
// neighbouring integral entries), the bin by the same wrapping multiplications and shifts and its
// clamp, the vote from the feature's 48-entry table. A stage passes where its sum exceeds the
// threshold; the margin's top bits add to the window's confidence.
#include "fd_cascade.h"
#include "msimd.h"

#if defined(__ARM_NEON) && !defined(__aarch64__)

#include <arm_neon.h>

#include "fd_lanes_neon.h"
#include "fd_luthaar_block.h"

namespace {

constexpr MLong kAtLeast = 3;  // windows alive that keep the lanes running

using fd_neon::Add8;
using fd_neon::Lanes8;

inline Lanes8 Sub8(Lanes8 a, Lanes8 b) { return {vsubq_s32(a.lo, b.lo), vsubq_s32(a.hi, b.hi)}; }
inline Lanes8 At8(const MDWord *p) {
  return {vreinterpretq_s32_u32(vld1q_u32(p)), vreinterpretq_s32_u32(vld1q_u32(p + 4))};
}

// The stage sums of a run of features of NR rectangles each, their tables from lut on.
template <int NR>
inline Lanes8 Run8(const MDWord *I, const LutHaarRect *&r, const MLong *params, MLong f, MLong count, const MShort *lut,
                   Lanes8 inv) {
  const int32x4_t zero = vdupq_n_s32(0);
  Lanes8 sum = {zero, zero};
  for (MLong i = 0; i < count; i++, r += NR, lut += FD_LUT_BINS) {
    Lanes8 value = {zero, zero};
    for (int q = 0; q < NR; q++) {
      const MDWord *p = I + r[q].off;
      const MLong a = r[q].a, b = r[q].b;
      const Lanes8 d = Add8(Sub8(Sub8(At8(p), At8(p + a)), At8(p + b)), At8(p + a + b));
      value.lo = vmlaq_n_s32(value.lo, d.lo, r[q].weight);
      value.hi = vmlaq_n_s32(value.hi, d.hi, r[q].weight);
    }
    const int32x4_t p0 = vdupq_n_s32(params[2 * (f + i)]);
    const Lanes8 t = {vshrq_n_s32(vmlaq_s32(p0, inv.lo, value.lo), 14), vshrq_n_s32(vmlaq_s32(p0, inv.hi, value.hi), 14)};
    sum = Add8(sum, fd_neon::Votes8(lut, params[2 * (f + i) + 1], t));
  }
  return sum;
}

// afComputeStageSum for eight windows whose first integral entry is I[0] .. I[7].
Lanes8 StageSum8(const LutHaarStage *st, const LutHaarRect *rects, Lanes8 inv, const MDWord *I) {
  const MLong *c = st->counts;
  const MLong n123 = c[1] + c[2] + c[3], n510 = st->n - c[0] - n123 - c[4];
  const LutHaarRect *r = rects;
  Lanes8 sum = Run8<2>(I, r, st->params, 0, c[0], st->lutA, inv);
  sum = Add8(sum, Run8<2>(I, r, st->params, c[0], n123, st->lutB, inv));
  sum = Add8(sum, Run8<4>(I, r, st->params, c[0] + n123, c[4], st->lutA + c[0] * FD_LUT_BINS, inv));
  return Add8(sum, Run8<2>(I, r, st->params, c[0] + n123 + c[4], n510, st->lutB + n123 * FD_LUT_BINS, inv));
}

void RowNeon(const LutHaarCascade *c, MLong x0, MLong y, MLong n, const MByte *need, MLong rotation, MLong scaleIndex,
             MLong *result, MLong *confidence) {
  for (MLong i0 = 0; i0 < n; i0 += 8) {
    const MLong lanes = n - i0 < 8 ? n - i0 : 8;
    alignas(16) int32_t inv[8] = {}, acc[8] = {};
    bool live[8] = {};
    MLong alive = fd_lut_rows::PrepareBlock(c, x0 + i0, y, lanes, need + i0, rotation, scaleIndex, result + i0,
                                            confidence + i0, inv, live);
    const MDWord *I = fd_lut_rows::BlockOrigin(c, x0 + i0, y, scaleIndex);
    MLong t = 0;
    if (I != nullptr && alive >= kAtLeast) {
      const Lanes8 invv = {vld1q_s32(inv), vld1q_s32(inv + 4)};
      uint32x4_t accLo = vdupq_n_u32(0), accHi = vdupq_n_u32(0);
      for (; t < c->stageCount && alive >= kAtLeast; t++) {
        const LutHaarStage &st = c->stages[t];
        const Lanes8 sum = StageSum8(&st, st.rects[rotation - 1][scaleIndex], invv, I);
        // A stage passes where sum > threshold; the margin sum - threshold then lies in 1 .. 2^32 - 1.
        const int32x4_t threshold = vdupq_n_s32(st.threshold);
        const uint32x4_t passLo = vcgtq_s32(sum.lo, threshold), passHi = vcgtq_s32(sum.hi, threshold);
        accLo = vaddq_u32(accLo, vandq_u32(vshrq_n_u32(vreinterpretq_u32_s32(vsubq_s32(sum.lo, threshold)), 10), passLo));
        accHi = vaddq_u32(accHi, vandq_u32(vshrq_n_u32(vreinterpretq_u32_s32(vsubq_s32(sum.hi, threshold)), 10), passHi));
        alignas(16) uint32_t pass[8];
        vst1q_u32(pass, passLo);
        vst1q_u32(pass + 4, passHi);
        for (MLong k = 0; k < lanes; k++)
          if (live[k] && !pass[k]) {
            live[k] = false;
            alive--;
            result[i0 + k] = -t;
          }
      }
      vst1q_s32(acc, vreinterpretq_s32_u32(accLo));
      vst1q_s32(acc + 4, vreinterpretq_s32_u32(accHi));
    }
    // The windows still alive finish one by one from stage t.
    fd_lut_rows::FinishBlock(c, x0 + i0, y, lanes, rotation, scaleIndex, t, inv, acc, live, result + i0, confidence + i0);
  }
}

}  // namespace

extern "C" LutHaarRowFn afRunLUTHaarRowNeon(void) { return MSimdAllows(MSIMD_BASE) ? RowNeon : nullptr; }

#else

extern "C" LutHaarRowFn afRunLUTHaarRowNeon(void) { return nullptr; }

#endif
