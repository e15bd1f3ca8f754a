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

// The candidate list: the patch itself (distance 0), the ring of radius r1 (the eight unit offsets
// in their fixed order when r1 is 1), then r2 extension steps from the best ring offset, each the
// next step outward and its two sides. dist(dx, dy) gives the distance of the patch moved by
// (dx, dy). Returns the count.
template <typename Dist>
MLong NLCandidates(MLong r1, MLong r2, Dist dist, NLCand *cand) {
  auto sign = [](MLong v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
  auto signOrPlus = [](MLong v) { return v < 0 ? -1 : 1; };
  MLong nc = 0;
  cand[nc++] = NLCand{0, 0, 0};
  MLong bx = 0, by = 0;
  MDWord best = 0x7FFFFFFF;
  if (r1 == 1) {
    static const MLong kEight[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
    for (const auto &o : kEight) {
      const MDWord d = dist(o[0], o[1]);
      cand[nc++] = NLCand{o[0], o[1], d};
      if (d < best) best = d, bx = o[0], by = o[1];
    }
  } else {
    for (MLong dy = -r1; dy <= r1; ++dy)
      for (MLong dx = -r1; dx <= r1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const MDWord d = dist(dx, dy);
        cand[nc++] = NLCand{dx, dy, d};
        if (r2 > 0 && (Abs(dx) == r1 || Abs(dy) == r1) && d < best) best = d, bx = dx, by = dy;
      }
  }
  for (MLong k = 0; k < r2; ++k) {
    const MLong px = bx + sign(bx), py = by + sign(by);
    NLCand a{0, 0, 0}, b{0, 0, 0};
    if (Abs(py) < Abs(px)) a = NLCand{px, py - 1, 0}, b = NLCand{px, py + 1, 0};
    else if (Abs(py) > Abs(px)) a = NLCand{px - 1, py, 0}, b = NLCand{px + 1, py, 0};
    else a = NLCand{px - signOrPlus(px), py, 0}, b = NLCand{px, py - signOrPlus(py), 0};
    const NLCand p{px, py, dist(px, py)};
    a.dist = dist(a.dx, a.dy);
    b.dist = dist(b.dx, b.dy);
    cand[nc++] = p;
    cand[nc++] = a;
    cand[nc++] = b;
    NLCand next = p;
    if (a.dist < next.dist) next = a;
    if (b.dist < next.dist) next = b;
    bx = next.dx;
    by = next.dy;
  }
  return nc;
}

// Weights from the similarity table: the distance scaled by the noise level n (in 64 bits, so a
// dissimilar copy always drops out). Writes each candidate's weight, their total and how many
// take part.
inline void NLWeights(const NLCand *cand, MLong nc, MLong n, MLong h, const GT31NLTable *table, MLong *weight,
                      MLong *total, MLong *taking) {
  const MDWord scale = ((MDWord)(n >> 1) + (MDWord)h * 256) / (MDWord)n;
  MLong W = 0, t = 0;
  for (MLong k = 0; k < nc; ++k) {
    const MInt64 idx = ((MInt64)cand[k].dist * scale + 8192) >> 14;
    weight[k] = idx >= 0 && idx < table->lSize ? table->pData[idx] : 0;
    W += weight[k];
    t += weight[k] != 0;
  }
  *total = W;
  *taking = t;
}

}  // namespace gt31

extern "C" {
// One tile of the non-local mean (the arguments of GT31NL_OneBlock, checked by it): the portable
// kernel, and its tuned twin where the processor has one (SSE2 on x86-64, NEON on 32-bit ARM),
// which writes the same samples.
typedef void (*GT31NLTileFn)(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MDWord format, MLong t,
                             MLong r2, MLong r1, MLong strength, MLong noise, MLong h, const GT31NLTable *table,
                             MByte *work);
SP_EXPORT void GT31NL_OneBlock_C(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MDWord format, MLong t,
                                 MLong r2, MLong r1, MLong strength, MLong noise, MLong h, const GT31NLTable *table,
                                 MByte *work);
// The tuned twin, or null when this build has none.
SP_EXPORT GT31NLTileFn GT31NL_OneBlockTuned(void);
// The kernel that the filter uses: chosen once at start-up.
SP_EXPORT GT31NLTileFn GT31NL_OneBlockKernel(void);
}

#endif
