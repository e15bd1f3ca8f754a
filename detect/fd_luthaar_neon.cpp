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

#if defined(__ARM_NEON) && !defined(__aarch64__)

#include <arm_neon.h>

namespace {

constexpr MLong kAtLeast = 3;  // windows alive that keep the lanes running

struct Lanes8 {
  int32x4_t lo, hi;
};

inline Lanes8 Add8(Lanes8 a, Lanes8 b) { return {vaddq_s32(a.lo, b.lo), vaddq_s32(a.hi, b.hi)}; }
inline Lanes8 Sub8(Lanes8 a, Lanes8 b) { return {vsubq_s32(a.lo, b.lo), vsubq_s32(a.hi, b.hi)}; }
inline Lanes8 At8(const MDWord *p) {
  return {vreinterpretq_s32_u32(vld1q_u32(p)), vreinterpretq_s32_u32(vld1q_u32(p + 4))};
}

// The stage sums of a run of features of NR rectangles each, their tables from lut on.
template <int NR>
inline Lanes8 Run8(const MDWord *I, const LutHaarRect *&r, const MLong *params, MLong f, MLong count, const MShort *lut,
                   Lanes8 inv) {
  const int32x4_t zero = vdupq_n_s32(0), lastBin = vdupq_n_s32(FD_LUT_BINS - 1), round = vdupq_n_s32(1 << 20);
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
    const int32x4_t p0 = vdupq_n_s32(params[2 * (f + i)]), p1 = vdupq_n_s32(params[2 * (f + i) + 1]);
    const int32x4_t tlo = vshrq_n_s32(vmlaq_s32(p0, inv.lo, value.lo), 14);
    const int32x4_t thi = vshrq_n_s32(vmlaq_s32(p0, inv.hi, value.hi), 14);
    alignas(16) int32_t bin[8];
    vst1q_s32(bin, vminq_s32(vmaxq_s32(vshrq_n_s32(vmlaq_s32(round, p1, tlo), 21), zero), lastBin));
    vst1q_s32(bin + 4, vminq_s32(vmaxq_s32(vshrq_n_s32(vmlaq_s32(round, p1, thi), 21), zero), lastBin));
    alignas(16) int32_t vote[8];
    for (int k = 0; k < 8; k++) vote[k] = lut[bin[k]];
    sum = Add8(sum, {vld1q_s32(vote), vld1q_s32(vote + 4)});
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
  const MLong pitch = c->sumMat.step / 4;
  // The last element the integral image holds: eight lanes from a window read at most 7 entries
  // past what the window itself reads, which must stay inside it.
  const int64_t elements = int64_t(c->sumMat.rows) * pitch;
  const MLong reach = c->extent[scaleIndex] > c->cornerE ? c->extent[scaleIndex] : c->cornerE;
  for (MLong i0 = 0; i0 < n; i0 += 8) {
    const MLong lanes = n - i0 < 8 ? n - i0 : 8;
    alignas(16) int32_t inv[8] = {}, acc[8] = {};
    MLong alive = 0;
    bool live[8] = {};
    for (MLong k = 0; k < lanes; k++) {
      if (!need[i0 + k]) continue;
      confidence[i0 + k] = 0;
      MDWord v = 0;
      if (!fd_lut_window_inv(c, x0 + i0 + k, y, rotation, scaleIndex, &v)) {
        result[i0 + k] = 0;
        continue;
      }
      inv[k] = static_cast<int32_t>(v);
      live[k] = true;
      alive++;
    }
    const int64_t first = int64_t(x0 + i0) + int64_t(y) * pitch;
    // A window's rectangles reach at most reach rows down and reach columns across.
    const bool inside = x0 + i0 >= 0 && y >= 0 && first + int64_t(reach) * pitch + reach + 7 < elements;
    MLong t = 0;
    if (inside && alive >= kAtLeast) {
      const MDWord *I = reinterpret_cast<const MDWord *>(c->sumMat.data) + first;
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
    for (MLong k = 0; k < lanes; k++)
      if (live[k])
        result[i0 + k] = fd_lut_stages_from(c, x0 + i0 + k, y, rotation, scaleIndex, static_cast<MDWord>(inv[k]), t,
                                            acc[k], &confidence[i0 + k]);
  }
}

}  // namespace

extern "C" LutHaarRowFn afRunLUTHaarRowNeon(void) { return RowNeon; }

#else

extern "C" LutHaarRowFn afRunLUTHaarRowNeon(void) { return nullptr; }

#endif
