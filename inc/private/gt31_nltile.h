// One tile of the non-local mean: the candidate search and the weights, shared by the portable
// kernel (retouch/base/gt31_nlfilter.cpp) and its tuned twin (gt31_nltile_simd.cpp), which differ only in how
// they measure a distance, accumulate the weighted copies and write the tile.
#ifndef SP_GT31_NLTILE_H
#define SP_GT31_NLTILE_H

#include <type_traits>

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

// The offsets of a ring of radius r (0 to 3) other than (0, 0), row by row; the unit ring's eight
// in the search's fixed order.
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
inline constexpr MLong kNLUnitRing[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};

// The choices below are selections, not branches: which offset is best depends on the picture,
// and a mispredicted jump costs about as much as a distance.

// A ring offset's distance against the best so far: every unit offset takes part, of a larger
// ring only the outermost offsets and only when extension steps follow.
__attribute__((always_inline)) inline void NLRingBest(MLong r1, MLong r2, MLong dx, MLong dy, MDWord d, MDWord *best,
                                                      MLong *bx, MLong *by) {
  const bool better = (r1 == 1 || (r2 > 0 && (Abs(dx) == r1 || Abs(dy) == r1))) && d < *best;
  *best = better ? d : *best;
  *bx = better ? dx : *bx;
  *by = better ? dy : *by;
}

// An extension step from the best offset (bx, by): the next step outward (px, py) and its two
// sides (ax, ay), (sx, sy).
struct NLStep {
  MLong px, py, ax, ay, sx, sy;
};
__attribute__((always_inline)) inline NLStep NLStepFrom(MLong bx, MLong by) {
  auto sign = [](MLong v) { return (MLong)(v > 0) - (MLong)(v < 0); };
  auto signOrPlus = [](MLong v) { return v < 0 ? -1 : 1; };
  const MLong px = bx + sign(bx), py = by + sign(by);
  // Beside a mostly horizontal step its two vertical neighbours, beside a mostly vertical one its
  // two horizontal neighbours, beside a diagonal one the two offsets one step back along each axis.
  const bool lt = Abs(py) < Abs(px), gt = Abs(py) > Abs(px);
  return NLStep{px, py, lt ? px : (gt ? px - 1 : px - signOrPlus(px)), lt ? py - 1 : py,
                lt ? px : (gt ? px + 1 : px), lt ? py + 1 : (gt ? py : py - signOrPlus(py))};
}
// The step's three offsets appended with their distances; the best of them (the first of equal
// distances) is the next step's start.
__attribute__((always_inline)) inline MLong NLStepTake(const NLStep &s, MDWord dp, MDWord da, MDWord db, NLCand *cand,
                                                       MLong nc, MLong *bx, MLong *by) {
  cand[nc++] = NLCand{s.px, s.py, dp};
  cand[nc++] = NLCand{s.ax, s.ay, da};
  cand[nc++] = NLCand{s.sx, s.sy, db};
  const bool takeA = da < dp;
  const MDWord nd = takeA ? da : dp;
  const MLong nx = takeA ? s.ax : s.px, ny = takeA ? s.ay : s.py;
  const bool takeB = db < nd;
  *bx = takeB ? s.sx : nx;
  *by = takeB ? s.sy : ny;
  return nc;
}

// The candidate list: the patch itself (distance 0), the ring of radius r1 (the eight unit offsets
// in their fixed order when r1 is 1), then r2 extension steps from the best ring offset, each the
// next step outward and its two sides. dist(dx, dy) gives the distance of the patch moved by
// (dx, dy). Returns the count. Always inlined, so that the distance is inlined too, also into a
// kernel compiled for another instruction set than this header's default (where it otherwise
// stays a call a candidate).
template <typename Dist>
__attribute__((always_inline)) inline MLong NLCandidates(MLong r1, MLong r2, Dist dist, NLCand *cand) {
  MLong nc = 0;
  cand[nc++] = NLCand{0, 0, 0};
  MLong bx = 0, by = 0;
  MDWord best = 0x7FFFFFFF;
  if (r1 == 1) {
    MDWord d[8];
    for (int i = 0; i < 8; ++i) d[i] = dist(kNLUnitRing[i][0], kNLUnitRing[i][1]);
    for (int i = 0; i < 8; ++i) {
      cand[nc++] = NLCand{kNLUnitRing[i][0], kNLUnitRing[i][1], d[i]};
      NLRingBest(1, r2, kNLUnitRing[i][0], kNLUnitRing[i][1], d[i], &best, &bx, &by);
    }
  } else {
    for (MLong dy = -r1; dy <= r1; ++dy)
      for (MLong dx = -r1; dx <= r1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const MDWord d = dist(dx, dy);
        cand[nc++] = NLCand{dx, dy, d};
        NLRingBest(r1, r2, dx, dy, d, &best, &bx, &by);
      }
  }
  for (MLong k = 0; k < r2; ++k) {
    const NLStep s = NLStepFrom(bx, by);
    const MDWord dp = dist(s.px, s.py), da = dist(s.ax, s.ay), db = dist(s.sx, s.sy);
    nc = NLStepTake(s, dp, da, db, cand, nc, &bx, &by);
  }
  return nc;
}

// The same list from distances measured in batches: ring(offsets, count, d) writes the distances
// d[i] of the patch moved by offsets[i] = {dx, dy} for the whole ring at once (a ring of radius 0
// to 3 from kNLRings, the unit ring's from kNLUnitRing), step(offsets, d) those of an extension
// step's three.
template <typename Ring, typename Step>
__attribute__((always_inline)) inline MLong NLCandidatesBatched(MLong r1, MLong r2, Ring ring, Step step,
                                                               NLCand *cand) {
  MLong nc = 0;
  cand[nc++] = NLCand{0, 0, 0};
  MLong bx = 0, by = 0;
  MDWord best = 0x7FFFFFFF;
  const MLong(*offsets)[2] = r1 == 1 ? kNLUnitRing : kNLRings[r1].offsets;
  const MLong m = r1 == 1 ? 8 : kNLRings[r1].count;
  MDWord d[48];
  ring(offsets, m, d);
  for (MLong i = 0; i < m; ++i) {
    cand[nc++] = NLCand{offsets[i][0], offsets[i][1], d[i]};
    NLRingBest(r1, r2, offsets[i][0], offsets[i][1], d[i], &best, &bx, &by);
  }
  for (MLong k = 0; k < r2; ++k) {
    const NLStep s = NLStepFrom(bx, by);
    const MLong three[3][2] = {{s.px, s.py}, {s.ax, s.ay}, {s.sx, s.sy}};
    MDWord d3[3];
    step(three, d3);
    nc = NLStepTake(s, d3[0], d3[1], d3[2], cand, nc, &bx, &by);
  }
  return nc;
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

// Calls body(tile, isSigned) with the tile size (4 or 8) and the sample kind as compile-time
// constants (std::integral_constant), for a kernel templated on both.
template <typename Body>
__attribute__((always_inline)) inline void NLByTileAndSamples(MDWord fmt, MLong t, Body body) {
  using Eight = std::integral_constant<int, 8>;
  using Four = std::integral_constant<int, 4>;
  if (fmt == GT31_SAMPLE_I8) {
    if (t == 8) body(Eight{}, std::true_type{});
    else body(Four{}, std::true_type{});
  } else {
    if (t == 8) body(Eight{}, std::false_type{});
    else body(Four{}, std::false_type{});
  }
}

}  // namespace gt31

extern "C" {
// One tile of the non-local mean (the arguments of GT31NL_OneBlock, checked by it): the portable
// kernel, and its tuned twins where the processor has them (SSE2, AVX2, AVX-512VL and AVX-512BW's
// 64-byte twin on x86-64, NEON on 32-bit ARM), which write the same samples.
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
