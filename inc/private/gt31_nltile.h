// One tile of the non-local mean: the candidate search and the weights, shared by the portable
// kernel (retouch/base/gt31_nlfilter.cpp) and its tuned twin (gt31_nltile_simd.cpp), which differ only in how
// they measure a distance, accumulate the weighted copies and write the tile.
#ifndef SP_GT31_NLTILE_H
#define SP_GT31_NLTILE_H

#include "gt31_base.h"
#include "gt31_internal.h"

namespace gt31 {

// The most candidates a tile takes: the tile itself, a ring of radius 3 and two extension steps.
constexpr MLong kNLMaxCandidates = 64;

struct NLCand {
  MLong dx, dy;
  MDWord dist;
};

// A search of ring radius r1 and r2 extension steps takes no more candidates than the list holds
// (the filter's own searches take at most 49); the local copy of the portable kernel's work area
// then holds every offset the search reaches.
inline bool NLSearchFits(MLong r1, MLong r2) {
  if (r1 < 0 || r2 < 0 || r1 > 3 || r2 > kNLMaxCandidates) return false;
  const MLong ring = r1 == 1 ? 8 : (2 * r1 + 1) * (2 * r1 + 1) - 1;
  return 1 + ring + 3 * r2 <= kNLMaxCandidates;
}

// The offsets of a ring of radius r (0 to 3) other than (0, 0), row by row.
struct NLRing {
  MLong offsets[48][2];
  MLong count;
};
constexpr NLRing NLMakeRing(MLong r) {
  NLRing ring{};
  for (MLong dy = -r; dy <= r; ++dy)
    for (MLong dx = -r; dx <= r; ++dx)
      if (dx != 0 || dy != 0) ring.offsets[ring.count][0] = dx, ring.offsets[ring.count][1] = dy, ++ring.count;
  return ring;
}
inline constexpr NLRing kNLRings[4] = {NLMakeRing(0), NLMakeRing(1), NLMakeRing(2), NLMakeRing(3)};

// The candidate list: the patch itself (distance 0), the ring of radius r1 (the eight unit offsets
// in their fixed order when r1 is 1), then r2 extension steps from the best ring offset, each the
// next step outward and its two sides. many(offsets, count, d) writes the distances d[i] of the
// patch moved by offsets[i] = {dx, dy}, count of them at once: the whole ring, then each step's
// three, so that a kernel measuring several offsets together gets them in batches. Returns the
// count. Always inlined, so that the distances are inlined too, also into a kernel compiled for
// another instruction set than this header's default (where they otherwise stay a call a batch).
template <typename Many>
__attribute__((always_inline)) inline MLong NLCandidatesBatched(MLong r1, MLong r2, Many many, NLCand *cand) {
  // The choices below are selections, not branches: which offset is best depends on the picture,
  // and a mispredicted jump costs about as much as a distance.
  auto sign = [](MLong v) { return (MLong)(v > 0) - (MLong)(v < 0); };
  auto signOrPlus = [](MLong v) { return v < 0 ? -1 : 1; };
  MLong nc = 0;
  cand[nc++] = NLCand{0, 0, 0};
  MLong bx = 0, by = 0;
  MDWord best = 0x7FFFFFFF;
  if (r1 == 1) {
    static const MLong kEight[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
    MDWord d[8];
    many(kEight, 8, d);
    for (int i = 0; i < 8; ++i) {
      cand[nc++] = NLCand{kEight[i][0], kEight[i][1], d[i]};
      const bool better = d[i] < best;
      best = better ? d[i] : best;
      bx = better ? kEight[i][0] : bx;
      by = better ? kEight[i][1] : by;
    }
  } else {
    const NLRing &ring = kNLRings[r1];
    const MLong m = ring.count;
    MDWord d[48];
    many(ring.offsets, m, d);
    for (MLong i = 0; i < m; ++i) {
      const MLong dx = ring.offsets[i][0], dy = ring.offsets[i][1];
      cand[nc++] = NLCand{dx, dy, d[i]};
      if (r2 > 0 && (Abs(dx) == r1 || Abs(dy) == r1) && d[i] < best) best = d[i], bx = dx, by = dy;
    }
  }
  for (MLong k = 0; k < r2; ++k) {
    const MLong px = bx + sign(bx), py = by + sign(by);
    // Beside a mostly horizontal step its two vertical neighbours, beside a mostly vertical one its
    // two horizontal neighbours, beside a diagonal one the two offsets one step back along each axis.
    const bool lt = Abs(py) < Abs(px), gt = Abs(py) > Abs(px);
    const MLong ax = lt ? px : (gt ? px - 1 : px - signOrPlus(px)), ay = lt ? py - 1 : py;
    const MLong bxn = lt ? px : (gt ? px + 1 : px), byn = lt ? py + 1 : (gt ? py : py - signOrPlus(py));
    const MLong three[3][2] = {{px, py}, {ax, ay}, {bxn, byn}};
    MDWord d3[3];
    many(three, 3, d3);
    const MDWord dp = d3[0], da = d3[1], db = d3[2];
    cand[nc++] = NLCand{px, py, dp};
    cand[nc++] = NLCand{ax, ay, da};
    cand[nc++] = NLCand{bxn, byn, db};
    const bool takeA = da < dp;
    const MDWord nd = takeA ? da : dp;
    const MLong nx = takeA ? ax : px, ny = takeA ? ay : py;
    const bool takeB = db < nd;
    bx = takeB ? bxn : nx;
    by = takeB ? byn : ny;
  }
  return nc;
}

// The same with one distance at a time: dist(dx, dy) gives the distance of the patch moved by
// (dx, dy).
template <typename Dist>
__attribute__((always_inline)) inline MLong NLCandidates(MLong r1, MLong r2, Dist dist, NLCand *cand) {
  return NLCandidatesBatched(
      r1, r2,
      [&](const MLong(*offsets)[2], MLong count, MDWord *d) __attribute__((always_inline)) {
        for (MLong i = 0; i < count; ++i) d[i] = dist(offsets[i][0], offsets[i][1]);
      },
      cand);
}

// Weights from the similarity table: the distance scaled by the noise level n (in 64 bits, so a
// dissimilar copy always drops out). NLWeights writes each candidate's weight, their total and
// how many take part.
inline MDWord NLScale(MLong n, MLong h) { return ((MDWord)(n >> 1) + (MDWord)h * 256) / (MDWord)n; }
inline MLong NLWeight(MDWord dist, MDWord scale, const MByte *table, MLong size) {
  const MInt64 idx = ((MInt64)dist * scale + 8192) >> 14;
  return idx >= 0 && idx < size ? table[idx] : 0;
}
inline void NLWeights(const NLCand *cand, MLong nc, MLong n, MLong h, const GT31NLTable *table, MLong *weight,
                      MLong *total, MLong *taking) {
  const MDWord scale = NLScale(n, h);
  const MByte *tab = table->pData;
  const MLong size = table->lSize;
  MLong W = 0, t = 0;
  for (MLong k = 0; k < nc; ++k) {
    weight[k] = NLWeight(cand[k].dist, scale, tab, size);
    W += weight[k];
    t += weight[k] != 0;
  }
  *total = W;
  *taking = t;
}

}  // namespace gt31

extern "C" {
// One tile of the non-local mean (the arguments of GT31NL_OneBlock, checked by it): the portable
// kernel, and its tuned twins where the processor has them (SSE2, AVX2 and AVX-512VL on x86-64,
// NEON on 32-bit ARM), which write the same samples.
typedef void (*GT31NLTileFn)(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MDWord format, MLong t,
                             MLong r2, MLong r1, MLong strength, MLong noise, MLong h, const GT31NLTable *table,
                             MByte *work);
SP_EXPORT void GT31NL_OneBlock_C(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MDWord format, MLong t,
                                 MLong r2, MLong r1, MLong strength, MLong noise, MLong h, const GT31NLTable *table,
                                 MByte *work);
// The tuned twin the filter takes (the last of GT31NL_TunedKernels), or null when this build has none.
SP_EXPORT GT31NLTileFn GT31NL_OneBlockTuned(void);
// Every tuned twin this build and processor run, the filter's last: writes up to max of them to
// fns (may be null) and answers how many there are (0 without any).
SP_EXPORT MLong GT31NL_TunedKernels(GT31NLTileFn *fns, MLong max);
// The kernel that the filter uses: chosen once at start-up.
SP_EXPORT GT31NLTileFn GT31NL_OneBlockKernel(void);
// The tuned kernel's exact mean, floor(a / d), on count (a multiple of 4) sums a, written to q:
// 1, or 0 when this build has no tuned kernel or the arguments are out of range. The tile's sums
// lie within 0 .. 255 d + d / 2 and d within 1 .. kNLMaxCandidates x 255.
SP_EXPORT MLong GT31NL_MeanQuotientTuned(const MLong *a, MLong count, MLong d, MLong *q);
}

#endif
