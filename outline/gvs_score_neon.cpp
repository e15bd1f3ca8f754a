// The NEON twin of the classifiers' row kernel for 32-bit ARM: four patch corners in the lanes.
// The same arithmetic as the portable kernel: the feature in wrapping 32-bit lanes, its product
// with the normalisation factor exact in 64-bit lanes, the bin by the same comparisons (taken from
// the signs of 64-bit differences, which cannot overflow: the product lies within 2^62 of zero and
// the range's ends are 32-bit), between the ends the low half of r - min (below 2^32 there) times
// the non-negative scale exact in 64 bits, shifted by 26 and cut at the last bin; the vote from the
// weak classifier's table. A row's last corners beyond a multiple of four go to the portable
// kernel.
#include "gvs_score.h"
#include "msimd.h"

#if defined(__ARM_NEON) && !defined(__aarch64__)

#include <arm_neon.h>

namespace {

// All ones where the 64-bit lane is negative, narrowed to 32-bit lanes.
inline uint32x2_t Negative(int64x2_t v) { return vmovn_u64(vreinterpretq_u64_s64(vshrq_n_s64(v, 63))); }

// The bins of two products r.
inline uint32x2_t Bins(int64x2_t r, int64x2_t minv, int64x2_t maxv, uint32x2_t scale, uint32x2_t last) {
  const uint32x2_t belowMax = Negative(vsubq_s64(r, maxv));
  const uint32x2_t aboveMin = Negative(vsubq_s64(minv, r));
  const uint32x2_t diff = vmovn_u64(vreinterpretq_u64_s64(vsubq_s64(r, minv)));
  const uint32x2_t mid = vmin_u32(vqmovn_u64(vshrq_n_u64(vmull_u32(diff, scale), 26)), last);
  // r >= max: the last bin; otherwise r > min: mid; otherwise 0.
  return vbsl_u32(belowMax, vand_u32(mid, aboveMin), last);
}

// The votes of weak classifier w for four corners: their feature values f (wrapping 32-bit lanes)
// times their factors kv, binned, looked up in the table.
inline int32x4_t Vote(const GvsWeakPoints &w, uint32x4_t f, int32x4_t kv, uint32x2_t last) {
  const int32x4_t fs = vreinterpretq_s32_u32(f);
  const int64x2_t minv = vdupq_n_s64(w.min), maxv = vdupq_n_s64(w.max);
  const uint32x2_t scale = vdup_n_u32(static_cast<uint32_t>(w.scale));
  const uint32x2_t lo = Bins(vmull_s32(vget_low_s32(fs), vget_low_s32(kv)), minv, maxv, scale, last);
  const uint32x2_t hi = Bins(vmull_s32(vget_high_s32(fs), vget_high_s32(kv)), minv, maxv, scale, last);
  int32_t vote[4] = {w.table[vget_lane_u32(lo, 0)], w.table[vget_lane_u32(lo, 1)], w.table[vget_lane_u32(hi, 0)],
                     w.table[vget_lane_u32(hi, 1)]};
  return vld1q_s32(vote);
}

void ScoreRowNeon(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const MLong *k, MLong n,
                  MLong *scores) {
  const uint32x2_t last = vdup_n_u32(GVS_SCORE_BINS - 1);
  MLong x = 0;
  for (; x + 4 <= n; x += 4) {
    const int32x4_t kv = vld1q_s32(k + x);
    int32x4_t acc = vld1q_s32(scores + x);
    for (MLong i = 0; i < count; ++i) {
      const GvsWeakPoints &w = weaks[i];
      uint32x4_t f = vdupq_n_u32(0);
      for (int32_t p = 0; p < w.n; ++p) f = vmlaq_n_u32(f, vld1q_u32(origin + w.off[p] + x), static_cast<uint32_t>(w.wt[p]));
      acc = vaddq_s32(acc, Vote(w, f, kv, last));
    }
    vst1q_s32(scores + x, acc);
  }
  if (x < n) gvs_score_row_c(weaks, count, origin + x, k + x, n - x, scores + x);
}

// The list twin: each lane's corner at origin + at[lane], its values read lane by lane.
void ScoreListNeon(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at, const MLong *k,
                   MLong n, MLong *scores) {
  const uint32x2_t last = vdup_n_u32(GVS_SCORE_BINS - 1);
  MLong x = 0;
  for (; x + 4 <= n; x += 4) {
    const int32x4_t kv = vld1q_s32(k + x);
    int32x4_t acc = vld1q_s32(scores + x);
    const MDWord *c0 = origin + at[x], *c1 = origin + at[x + 1], *c2 = origin + at[x + 2], *c3 = origin + at[x + 3];
    for (MLong i = 0; i < count; ++i) {
      const GvsWeakPoints &w = weaks[i];
      uint32x4_t f = vdupq_n_u32(0);
      for (int32_t p = 0; p < w.n; ++p) {
        const int32_t o = w.off[p];
        uint32x4_t v = vdupq_n_u32(c0[o]);
        v = vsetq_lane_u32(c1[o], v, 1);
        v = vsetq_lane_u32(c2[o], v, 2);
        v = vsetq_lane_u32(c3[o], v, 3);
        f = vmlaq_n_u32(f, v, static_cast<uint32_t>(w.wt[p]));
      }
      acc = vaddq_s32(acc, Vote(w, f, kv, last));
    }
    vst1q_s32(scores + x, acc);
  }
  if (x < n) gvs_score_list_c(weaks, count, origin, at + x, k + x, n - x, scores + x);
}

}  // namespace

extern "C" GvsScoreRowFn gvs_score_row_neon(void) { return MSimdAllows(MSIMD_BASE) ? ScoreRowNeon : nullptr; }
extern "C" GvsScoreListFn gvs_score_list_neon(void) { return MSimdAllows(MSIMD_BASE) ? ScoreListNeon : nullptr; }

#else

extern "C" GvsScoreRowFn gvs_score_row_neon(void) { return nullptr; }
extern "C" GvsScoreListFn gvs_score_list_neon(void) { return nullptr; }

#endif
