// LUT Haar cascades: the rectangles of every feature per window scale and search rotation, and the
// evaluation of a window with variance normalisation (the tables are loaded in fd_table_load.cpp).
#include <cstring>

#include "fd_cascade.h"

namespace {

using Box = FdTableRect;

// A rectangle in window coordinates [x0, x1) x [y0, y1) with its weight.
struct WinRect {
  // The window box [x0, x1) x [y0, y1) contributes its pixel sum times weight. The shapes below
  // use weights such as -1 over a whole span with 3 or 4 over a part of it.
  MLong x0, y0, x1, y1, weight;
};

// The feature's rectangles at scale factor k / 1024, as the kind prescribes.
MLong scale_feature(MLong kind, const Box &A, const Box &B, const Box &C, MLong k, WinRect *out) {
  // Rounds v k / 1024 to the nearest integer. For example, v = 10 at k = 1228 gives (12280 + 512)
  // >> 10 = 12.
  auto r = [k](MLong v) { return (v * k + 512) >> 10; };
  switch (kind) {
    case 0: {
      // Two side-by-side boxes of weight +1 and -1 meet at column xb. Each is half the scaled A
      // width, rounded up, so r(A.w) = 11 gives half = 6.
      const MLong half = (r(A.w) + 1) >> 1, xb = r(A.x + B.w), y0 = r(A.y), y1 = y0 + r(A.h);
      out[0] = {xb - half, y0, xb, y1, 1};
      out[1] = {xb, y0, xb + half, y1, -1};
      return 2;
    }
    case 1: {
      const MLong half = (r(A.h) + 1) >> 1, yb = r(A.y + B.h), x0 = r(A.x), x1 = x0 + r(B.w);
      out[0] = {x0, yb - half, x1, yb, 1};
      out[1] = {x0, yb, x1, yb + half, -1};
      return 2;
    }
    case 2: {
      // t is about a third of the scaled width, since 1365 / 4096 is near 1/3. For r(A.w) = 12,
      // (16380 + 2048) >> 12 = 4. The -1 box spans 3t and contains the middle +3 box of width t.
      const MLong t = (r(A.w) * 1365 + 2048) >> 12, x0 = r(B.x) - t, y0 = r(B.y), y1 = y0 + r(A.h);
      out[0] = {x0, y0, x0 + 3 * t, y1, -1};
      out[1] = {x0 + t, y0, x0 + 2 * t, y1, 3};
      return 2;
    }
    case 3: {
      const MLong t = (r(A.h) * 1365 + 2048) >> 12, y0 = r(B.y) - t, x0 = r(B.x), x1 = x0 + r(B.w);
      out[0] = {x0, y0, x1, y0 + 3 * t, -1};
      out[1] = {x0, y0 + t, x1, y0 + 2 * t, 3};
      return 2;
    }
    case 4: {
      // Four quadrants around the centre scaled from C. The top-left and bottom-right quadrants
      // weigh +1, the other two -1.
      const MLong hw = (r(A.w) + 1) >> 1, hh = (r(A.h) + 1) >> 1, cx = r(C.x), cy = r(C.y);
      out[0] = {cx - hw, cy - hh, cx, cy, 1};
      out[1] = {cx, cy, cx + hw, cy + hh, 1};
      out[2] = {cx, cy - hh, cx + hw, cy, -1};
      out[3] = {cx - hw, cy, cx, cy + hh, -1};
      return 4;
    }
    case 5: {
      // Each size is half the scaled doubled size, rounded up. A.w = 5 at k = 1228 gives r(10) =
      // 12, so w = 6.
      const MLong w = (r(2 * A.w) + 1) >> 1, h = (r(2 * A.h) + 1) >> 1;
      MLong ax, ay, bx, by;
      // When A and B share a column or a row, both scaled corners are used as they are. Otherwise
      // A is placed against B's corner by the scaled size.
      if (A.x == B.x) {
        ax = r(A.x), ay = r(A.y), bx = r(A.x), by = r(B.y);
      } else if (A.y == B.y) {
        ax = r(A.x), ay = r(A.y), bx = r(B.x), by = r(A.y);
      } else if (B.y - A.y == (A.h >> 1)) {
        ax = r(A.x), ay = r(A.y), bx = r(B.x), by = r(B.y);
      } else if (A.x < B.x) {
        bx = r(B.x), by = r(B.y), ax = bx - w, ay = by - h;
      } else {
        bx = r(B.x), by = r(B.y), ax = r(B.x + A.w), ay = by - h;
      }
      out[0] = {ax, ay, ax + w, ay + h, -1};
      out[1] = {bx, by, bx + w, by + h, 1};
      return 2;
    }
    case 6: {
      // The +1 box is the -1 box transposed (ah wide, aw tall). It sits at the corner taken from
      // B, on the side where B lies relative to A.
      const MLong aw = r(A.w), ah = r(A.h);
      if (A.x < B.x) {
        const MLong cx = r(B.x), cy = r(B.y);
        out[0] = {cx - aw, cy - ah, cx, cy, -1};
        out[1] = {cx, cy, cx + ah, cy + aw, 1};
      } else {
        const MLong cx = r(B.x + B.w), cy = r(B.y);
        out[0] = {cx, cy - ah, cx + aw, cy, -1};
        out[1] = {cx - ah, cy, cx, cy + aw, 1};
      }
      return 2;
    }
    case 7: {
      // Like kind 2, but each box keeps its own scaled origin from the table instead of being
      // centred on B.
      const MLong t = (r(A.w) * 1365 + 2048) >> 12, h = r(A.h);
      out[0] = {r(A.x), r(A.y), r(A.x) + 3 * t, r(A.y) + h, -1};
      out[1] = {r(B.x), r(B.y), r(B.x) + t, r(B.y) + h, 3};
      return 2;
    }
    case 8: {
      const MLong t = (r(A.h) * 1365 + 2048) >> 12, w = r(A.w);
      out[0] = {r(A.x), r(A.y), r(A.x) + w, r(A.y) + 3 * t, -1};
      out[1] = {r(B.x), r(B.y), r(B.x) + w, r(B.y) + t, 3};
      return 2;
    }
    case 9: {
      // q is A.w k shifted by 12, about a quarter of the scaled width. A.w = 16 at k = 1024 gives
      // 4. When B starts at A's column, the -1 span starts one q later so it does not cover the +3
      // box.
      const MLong q = (A.w * k + 512) >> 12, y0 = r(A.y), y1 = y0 + r(A.h);
      out[0] = {r(B.x), y0, r(B.x) + q, y1, 3};
      if (B.x == A.x)
        out[1] = {r(A.x) + q, y0, r(A.x) + 4 * q, y1, -1};
      else
        out[1] = {r(A.x), y0, r(A.x) + 3 * q, y1, -1};
      return 2;
    }
    default: {  // 10
      // The vertical counterpart of kind 9, except that the -1 span is 4q tall and the inner box
      // weighs 4.
      const MLong q = (A.h * k + 512) >> 12, x0 = r(A.x), x1 = x0 + r(A.w);
      out[0] = {x0, r(A.y), x1, r(A.y) + 4 * q, -1};
      out[1] = {x0, r(B.y), x1, r(B.y) + q, 4};
      return 2;
    }
  }
}

// Search rotations: 2 places window point (x, y) at (y, S - x), 3 at (S - y, x), 4 at (S - x, S - y).
WinRect rotate(const WinRect &r, MLong rotation, MLong S) {
  // Rotation 1 (and any other value) keeps the box. Boxes that fall below zero are clamped so they
  // are never negative or inverted. With S = 24 and rotation 2, the box x 2..6, y 3..9 becomes x
  // 3..9, y 18..22.
  WinRect o = r;
  switch (rotation) {
    case 2: o = {r.y0, S - r.x1, r.y1, S - r.x0, r.weight}; break;
    case 3: o = {S - r.y1, r.x0, S - r.y0, r.x1, r.weight}; break;
    case 4: o = {S - r.x1, S - r.y1, S - r.x0, S - r.y0, r.weight}; break;
    default: break;
  }
  auto clamp0 = [](MLong v) { return v < 0 ? 0 : v; };
  o.x0 = clamp0(o.x0), o.y0 = clamp0(o.y0), o.x1 = clamp0(o.x1), o.y1 = clamp0(o.y1);
  if (o.x1 < o.x0) o.x1 = o.x0;
  if (o.y1 < o.y0) o.y1 = o.y0;
  return o;
}

double scale_of(MLong nScales, MLong j) {
  // Scale 1.2^(nScales-1) divided by 1.2 j times. Index 0 is the largest, and the last index comes
  // out near 1.0. With nScales = 3, j = 1 gives 1.44 x 0.8333, about 1.2.
  double s = 1.0;
  for (MLong i = 1; i < nScales; i++) s *= 1.2;
  for (MLong i = 0; i < j; i++) s *= 0.8333333333333334;
  return s;
}

}  // namespace

extern "C" {

// Agrees with scale_feature, where kind 4 is the only four-box shape.
MLong fd_haar_rect_count(MLong kind) { return kind == 4 ? 4 : 2; }

void fpaf_ReleaseLUTHidCascade(LutHaarCascade **p, MHandle hMem) {
  if (p != nullptr) fpaf_afFree(p, hMem);
}

MRESULT fpaf_afInitialCascade(LutHaarCascade *c, const AfImage *sum, const AfImage *sq, const AfImage *sum16) {
  if (c == nullptr || sum == nullptr || sq == nullptr) return MERR_INVALID_PARAM;
  AfMat ms, mq;
  if (fpaf_afGetMat(sum, &ms, nullptr) == nullptr || fpaf_afGetMat(sq, &mq, nullptr) == nullptr)
    return MERR_INVALID_PARAM;
  const MLong qt = mq.type & AF_MAT_TYPE_MASK;
  if ((ms.type & AF_MAT_TYPE_MASK) != AF_32S || (qt != AF_32S && qt != AF_64S) || ms.rows < 2 ||
      ms.step % 4 != 0 || mq.rows < ms.rows || mq.cols < ms.cols)
    return MERR_INVALID_PARAM;
  // Cleared so that, without sum16, its data stays null and the sum16 corners come out null.
  std::memset(&c->sum16Mat, 0, sizeof(c->sum16Mat));
  if (sum16 != nullptr && fpaf_afGetMat(sum16, &c->sum16Mat, nullptr) == nullptr) return MERR_INVALID_PARAM;
  c->sumMat = ms;
  c->sqMat = mq;
  // Bytes per squared-integral entry. Together with P, this turns a window position into element
  // indices in afSetImagesForHaarClassifierCascade's callers.
  c->sqElem = qt == AF_64S ? 8 : 4;
  const MLong P = ms.step / 4;
  for (MLong j = 0; j < c->nScales; j++) {
    const double s = scale_of(c->nScales, j);
    // k is 1024 s truncated. S is the rounded window side, the length the rotations mirror about.
    const MLong k = MLong(1024 * s), S = MLong(c->W * s + 0.5);
    MLong extent = 0;
    for (MLong t = 0; t < c->stageCount; t++) {
      LutHaarStage &st = c->stages[t];
      const MByte *rec = st.records;
      MLong idx = 0;
      // Records are laid out kind by kind, 0 through 10. idx numbers their boxes in the same order
      // that afComputeStageSum consumes them.
      for (int kind = 0; kind < FD_HAAR_KINDS; kind++)
        for (MLong i = 0; i < st.counts[kind]; i++, rec += fd_lut_record_bytes(kind)) {
          const Box A = fd_table_rect(MDWord(fd_rd32(rec))), B = fd_table_rect(MDWord(fd_rd32(rec + 4)));
          const Box C = kind == 4 ? fd_table_rect(MDWord(fd_rd32(rec + 8))) : Box{0, 0, 0, 0};
          WinRect wr[4];
          const MLong nr = scale_feature(kind, A, B, C, k, wr);
          for (int rot = 0; rot < 4; rot++)
            for (MLong q = 0; q < nr; q++) {
              const WinRect o = rotate(wr[q], rot + 1, S);
              // off is the top-left corner in 32-bit integral entries. a is the box width (column
              // step) and b is its height in rows times P, so StageRun's four reads are the box
              // corners.
              st.rects[rot][j][idx + q] = {o.y0 * P + o.x0, o.x1 - o.x0, (o.y1 - o.y0) * P, o.weight};
              if (o.x1 > extent) extent = o.x1;
              if (o.y1 > extent) extent = o.y1;
            }
          idx += nr;
        }
    }
    // The furthest column or row any box reaches at this scale, over all four rotations.
    // fd_lut_window_inv checks it against the integral size.
    c->extent[j] = extent;
  }
  c->initialised = 1;
  // Setting new integrals unbinds the corners, so afSetImagesForHaarClassifierCascade must run
  // again before windows are evaluated.
  c->bound = 0;
  return MOK;
}

MRESULT afSetImagesForHaarClassifierCascade(LutHaarCascade *c, MLong unused, double scale) {
  if (c == nullptr || !c->initialised || !(scale > 0)) return MERR_INVALID_PARAM;
  const MLong b = MLong(scale + 0.5);
  // The variance box spans [b, e) x [b, f). For scale 1.0 and W = 24, b = 1 and e = 23.
  const MLong e = MLong((c->W - 2) * scale + 0.5) + b, f = MLong((c->H - 2) * scale + 0.5) + b;
  if (e >= c->sumMat.cols || f >= c->sumMat.rows) return MERR_INVALID_PARAM;
  auto corners = [&](const AfMat &m, MLong elem, MByte **out) {
    for (int q = 0; q < 4; q++) {
      // Corner 0 is (b, b), 1 is (b, e), 2 is (f, b) and 3 is (f, e), the signs used in
      // fd_lut_window_inv.
      const MLong row = q < 2 ? b : f, col = (q & 1) ? e : b;
      out[q] = m.data ? m.data + int64_t(row) * m.step + int64_t(col) * elem : nullptr;
    }
  };
  corners(c->sumMat, 4, c->sumCorner);
  corners(c->sqMat, c->sqElem, c->sqCorner);
  corners(c->sum16Mat, 2, c->sum16Corner);
  c->cornerE = e;
  c->cornerF = f;
  c->bound = 1;
  return MOK;
}

}  // extern "C"

namespace {

// The stage sum of one run of features of the same rectangle count NR whose tables follow one
// another from lut; f counts the features of the stage before the run (their parameter pairs).
template <int NR>
inline MLong StageRun(const MDWord *I, const LutHaarRect *&r, const MLong *params, MLong f, MLong count,
                      const MShort *lut, MDWord inv) {
  MLong sum = 0;
  // r is advanced by reference so the next run continues with the following feature's boxes. Each
  // feature's table is FD_LUT_BINS votes long.
  for (MLong i = 0; i < count; i++, r += NR, lut += FD_LUT_BINS) {
    MDWord value = 0;
    for (int q = 0; q < NR; q++) {
      const MDWord *p = I + r[q].off;
      const MLong a = r[q].a, b = r[q].b;
      // Negative weights wrap through MDWord, so the box response is computed modulo 2^32.
      value += MDWord(r[q].weight) * (p[0] - p[a] - p[b] + p[a + b]);
    }
    // The response is scaled by the window's inverse root and offset by the feature's first
    // parameter, all in wrapping arithmetic. The second parameter then maps it to a bin, rounded
    // at 2^20 and clamped to the table.
    const MLong t = fd_wrap_add(params[2 * (f + i)], fd_wrap_mul(MLong(inv), MLong(value))) >> 14;
    MLong bin = fd_wrap_add(fd_wrap_mul(params[2 * (f + i) + 1], t), 1 << 20) >> 21;
    bin = bin < 0 ? 0 : (bin > FD_LUT_BINS - 1 ? FD_LUT_BINS - 1 : bin);
    sum += lut[bin];
  }
  return sum;
}

}  // namespace

extern "C" {

MLong afComputeStageSum(const LutHaarStage *st, const LutHaarRect *rects, MDWord inv, const MLong *origin) {
  // The kinds in order, as runs of the same rectangle count: kind 0 (tables of group A), kinds 1
  // to 3 (group B), kind 4 (group A, four rectangles), kinds 5 to 10 (group B).
  const auto *I = reinterpret_cast<const MDWord *>(origin);
  const MLong *c = st->counts;
  // n510 counts kinds 5 to 10 as whatever remains of the stage's n features.
  const MLong n123 = c[1] + c[2] + c[3], n510 = st->n - c[0] - n123 - c[4];
  const LutHaarRect *r = rects;
  // The calls must stay in this order because they share r and the feature count f. Kind 4's
  // tables follow kind 0's in lutA, and kinds 5 to 10 follow kinds 1 to 3 in lutB.
  MLong sum = StageRun<2>(I, r, st->params, 0, c[0], st->lutA, inv);
  sum += StageRun<2>(I, r, st->params, c[0], n123, st->lutB, inv);
  sum += StageRun<4>(I, r, st->params, c[0] + n123, c[4], st->lutA + c[0] * FD_LUT_BINS, inv);
  sum += StageRun<2>(I, r, st->params, c[0] + n123 + c[4], n510, st->lutB + n123 * FD_LUT_BINS, inv);
  return sum;
}

MLong fd_lut_window_inv(const LutHaarCascade *c, MLong x, MLong y, MLong rotation, MLong scaleIndex, MDWord *inv) {
  if (c == nullptr || !c->bound || rotation < 1 || rotation > 4 || scaleIndex < 0 || scaleIndex >= c->nScales ||
      x < 0 || y < 0)
    return 0;
  // Everything the window reads must lie inside the integral images.
  const MLong reach = c->extent[scaleIndex] > c->cornerE ? c->extent[scaleIndex] : c->cornerE;
  const MLong reachY = c->extent[scaleIndex] > c->cornerF ? c->extent[scaleIndex] : c->cornerF;
  if (x + reach >= c->sumMat.cols || y + reachY >= c->sumMat.rows) return 0;
  const MLong i = x + y * (c->sumMat.step / 4);
  const MLong j = x + y * (c->sqMat.step / c->sqElem);
  auto s = [&](int q) { return reinterpret_cast<const MDWord *>(c->sumCorner[q])[i]; };
  const int64_t s1 = MLong(s(0) - s(1) - s(2) + s(3));
  uint64_t s2;
  if (c->sqElem == 8) {
    auto q = [&](int k) { return reinterpret_cast<const uint64_t *>(c->sqCorner[k])[j]; };
    s2 = q(0) - q(1) - q(2) + q(3);
  } else {
    auto q = [&](int k) { return reinterpret_cast<const MDWord *>(c->sqCorner[k])[j]; };
    s2 = MDWord(q(0) - q(1) - q(2) + q(3));
  }
  // v is the area times the squared sum minus the squared sum of pixels, area times area times the
  // variance. A flat window gives v <= 0 and is rejected with 0.
  const int64_t v = int64_t(c->area[scaleIndex]) * int64_t(s2) - s1 * s1;
  if (v <= 0) return 0;
  *inv = fd_inverse_root(v);
  return 1;
}

MLong fd_lut_stages_from(const LutHaarCascade *c, MLong x, MLong y, MLong rotation, MLong scaleIndex, MDWord inv,
                         MLong start, int64_t acc, MLong *confidence) {
  const MLong *origin = reinterpret_cast<const MLong *>(c->sumMat.data) + x + y * (c->sumMat.step / 4);
  for (MLong t = start; t < c->stageCount; t++) {
    const LutHaarStage &st = c->stages[t];
    const int64_t margin = int64_t(afComputeStageSum(&st, st.rects[rotation - 1][scaleIndex], inv, origin)) - st.threshold;
    // A failing stage t returns -t, so a failure at stage 0 returns 0, the same as a rejected
    // window.
    if (margin < 1) return -t;
    // acc carries the margins of earlier stages when start > 0. The confidence is the mean of
    // margin >> 10 over all stages.
    acc += margin >> 10;
  }
  *confidence = MLong(acc / c->stageCount);
  return 1;
}

MLong afRunLUTHaarClassifierCascade(const LutHaarCascade *c, MLong x, MLong y, MLong rotation, MLong scaleIndex,
                                    MLong *confidence) {
  MLong dummy;
  // The confidence is optional; without it the result goes to a local.
  if (confidence == nullptr) confidence = &dummy;
  MDWord inv = 0;
  if (!fd_lut_window_inv(c, x, y, rotation, scaleIndex, &inv)) {
    *confidence = 0;
    return 0;
  }
  return fd_lut_stages_from(c, x, y, rotation, scaleIndex, inv, 0, 0, confidence);
}

void afRunLUTHaarRow_C(const LutHaarCascade *c, MLong x0, MLong y, MLong n, const MByte *need, MLong rotation,
                       MLong scaleIndex, MLong *result, MLong *confidence) {
  for (MLong i = 0; i < n; i++) {
    // Windows whose need byte is zero keep their result and confidence as they were.
    if (!need[i]) continue;
    confidence[i] = 0;
    result[i] = afRunLUTHaarClassifierCascade(c, x0 + i, y, rotation, scaleIndex, &confidence[i]);
  }
}

static LutHaarRowFn s_ChooseLutRow() {
  // Each getter returns null when its kernel is unavailable, passing to the next. The paired AVX2
  // kernel is skipped when fd_votes_loaded_cheaper holds, and the C loop is the last resort.
  LutHaarRowFn f = afRunLUTHaarRowAvx512();
  if (f == nullptr && !fd_votes_loaded_cheaper()) f = afRunLUTHaarRowAvx2Paired();
  if (f == nullptr) f = afRunLUTHaarRowAvx2();
  if (f == nullptr) f = afRunLUTHaarRowNeon();
  return f != nullptr ? f : afRunLUTHaarRow_C;
}
// The kernel is chosen once, at static initialisation.
static const LutHaarRowFn s_lutRow = s_ChooseLutRow();

LutHaarRowFn afRunLUTHaarRowKernel(void) { return s_lutRow; }

}  // extern "C"
