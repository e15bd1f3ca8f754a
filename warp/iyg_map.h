// The expression warp's map: the prepared point and line pairs of a box, the terms of one mapped
// row, and the tuned twin of the map's evaluations along a row.
#ifndef SP_IYG_MAP_H
#define SP_IYG_MAP_H

#include "iyg_internal.h"

namespace iyg {

// Prepared forms of the pairs, made per warp.
struct PointPairAA {
  MLong sx, sy, dx, dy;  // Q15
  MLong mx, my;          // displacement source - destination, pixels
  PointPairAA *next;
};

struct LinePairAA {
  MLong s0x, s0y, s1x, s1y, d0x, d0y, d1x, d1y;  // Q15
  MLong ux, uy;  // destination direction over its squared length
  MLong nx, ny;  // destination unit normal, Q15
  MLong mx, my;  // source unit normal, Q15
  MLong px, py;  // source direction, pixels
  LinePairAA *next;
};

// The terms of the map that depend on the row alone, worked out once per mapped row: for each
// point pair the row's part of its squared distance, for each line pair the row's parts of its
// position along and across the line and of the squared distances to its two ends, and the
// border's weight from the top and bottom edges. Up to kMaxPairs of each.
constexpr int kMaxPairs = 8;
struct MapRowTerms {
  MLong y;
  MInt64 border;
  int np, nl;
  const PointPairAA *pt[kMaxPairs];
  MInt64 ptD2[kMaxPairs];
  const LinePairAA *ln[kMaxPairs];
  MInt64 lnU[kMaxPairs], lnS[kMaxPairs], lnD2a[kMaxPairs], lnD2b[kMaxPairs];
};

// The map at column x (Q15) of the row of t, the portable way: the source position (Q15).
void MapAtColumn(const IygTransformContext *ctx, const MapRowTerms *t, MLong x, MLong *ox, MLong *oy);

// A tuned evaluation of the map at the eight columns x, x + 2, ..., x + 14 (whole pixels) of the
// row of t: the positions of column x + 2 k into pos[4 k] and pos[4 k + 1], the integers
// MapAtColumn gives.
typedef void (*MapColumnsFn)(const IygTransformContext *ctx, const MapRowTerms *t, MLong x, MLong *pos);
// The tuned twin for this processor (chosen once), or null when there is none.
MapColumnsFn MapColumnsTuned();

}  // namespace iyg

#endif
