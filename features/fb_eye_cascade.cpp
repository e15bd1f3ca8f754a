// The open-eye LUT cascade of the feature base: per-scale boxes of the eleven feature kinds, window
// evaluation, and the search with grouping and containment filtering (the tables are loaded in
// fb_table_load.cpp).
#include "fb_eye.h"
#include "fb_haar.h"
#include "fb_imgproc.h"
#include "fd_cascade.h"

namespace {

// A box in window pixels: top-left (x, y), size w x h, weight.
struct WBox {
  MLong x, y, w, h, weight;
};

// Builds the boxes of one feature at the scale q, where q is the scale in 1/1024 units (see 472).
// S scales a table value with rounding. Hf halves it rounding up, T takes a third (1365/4096), F a
// quarter, and E halves a doubled value. With q = 1536 and v = 10: S = 15, Hf = 8, T = 5, F = 3.
// Case 5 fills four boxes and every other case fills two; the count is returned. In each case the
// boxes' weights times their areas cancel, so a flat patch gives a zero response.
MLong feature_boxes(const EclFeature &f, MLong q, WBox *out) {
  auto S = [q](MLong v) { return (v * q + 512) >> 10; };
  auto Hf = [&](MLong v) { return (S(v) + 1) >> 1; };
  auto T = [&](MLong v) { return (S(v) * 1365 + 2048) >> 12; };
  auto F = [q](MLong v) { return (v * q + 512) >> 12; };
  auto E = [&](MLong v) { return (S(2 * v) + 1) >> 1; };
  const FdTableRect r1 = fd_table_rect(f.rect[0]), r2 = fd_table_rect(f.rect[1]);
  const MLong X1 = S(r1.x), Y1 = S(r1.y);
  const bool sameH = r1.h == r2.h;
  switch (f.kind) {
    case 1: {
      // Two equal boxes side by side, +1 then -1. When the two table rectangles share a height,
      // the width is half of the first's; otherwise it is the second's width.
      const MLong a = sameH ? Hf(r1.w) : S(r2.w), b = sameH ? S(r1.h) : Hf(r1.h);
      out[0] = {X1, Y1, a, b, 1};
      out[1] = {X1 + a, Y1, a, b, -1};
      return 2;
    }
    case 2: {
      // The vertical counterpart of case 1: one box above the other, with the same choice on sameH
      // turned to heights.
      const MLong a = !sameH ? Hf(r1.h) : S(r1.h), b = !sameH ? S(r2.w) : Hf(r1.w);
      out[0] = {X1, Y1, b, a, 1};
      out[1] = {X1, Y1 + a, b, a, -1};
      return 2;
    }
    case 3: {
      // The middle third, weighted 3, against the whole three-part span, weighted -1.
      const MLong a = sameH ? T(r1.w) : S(r2.w), b = sameH ? S(r1.h) : T(r1.h);
      out[0] = {X1 + a, Y1, a, b, 3};
      out[1] = {X1, Y1, 3 * a, b, -1};
      return 2;
    }
    case 4: {
      const MLong a = !sameH ? T(r1.h) : S(r1.h), b = !sameH ? S(r2.w) : T(r1.w);
      out[0] = {X1, Y1 + a, b, a, 3};
      out[1] = {X1, Y1, b, 3 * a, -1};
      return 2;
    }
    case 5: {
      // A 2x2 checkerboard: the diagonal pair is weighted +1 and the anti-diagonal pair -1.
      const MLong a = Hf(r1.w), b = Hf(r1.h);
      out[0] = {X1, Y1, a, b, 1};
      out[1] = {X1 + a, Y1 + b, a, b, 1};
      out[2] = {X1 + a, Y1, a, b, -1};
      out[3] = {X1, Y1 + b, a, b, -1};
      return 4;
    }
    case 6: {
      const MLong A = E(r1.w), B = E(r1.h);
      MLong px, py, qx, qy;
      // The positive and negative boxes are placed from the relative position of the two table
      // rectangles. When they share a column or row, or the second starts half a height below the
      // first, both are placed where the table puts them.
      if (r1.x == r2.x || r1.y == r2.y || r2.y - r1.y == (r1.h >> 1)) {
        px = X1, py = Y1, qx = S(r2.x), qy = S(r2.y);
      } else if (r2.x <= r1.x) {
        px = S(r2.x) + B, py = Y1, qx = S(r2.x), qy = Y1 + B;
      } else {
        px = X1, py = Y1, qx = X1 + A, qy = Y1 + B;
      }
      out[0] = {qx, qy, A, B, 1};
      out[1] = {px, py, A, B, -1};
      return 2;
    }
    case 7: {
      const MLong A = S(r1.w), B = S(r1.h);
      MLong px, py, qx, qy;
      if (r1.x < r2.x) {
        px = X1, py = Y1, qx = X1 + A, qy = Y1 + B;
      } else {
        px = S(r2.x) + B, py = Y1, qx = S(r2.x), qy = Y1 + B;
      }
      // The positive box takes the swapped size B x A, while the negative box is A x B.
      out[0] = {qx, qy, B, A, 1};
      out[1] = {px, py, A, B, -1};
      return 2;
    }
    case 8:
    case 10: {
      // Kind 8 cuts the span into thirds and kind 10 into quarters. The inner part sits at the
      // second rectangle's position, is weighted by the part count, and is set against the whole
      // span weighted -1.
      const MLong parts = f.kind == 8 ? 3 : 4;
      auto cut = [&](MLong v) { return f.kind == 8 ? T(v) : F(v); };
      if (sameH) {
        const MLong a = cut(r1.w), b = S(r1.h);
        out[0] = {S(r2.x), Y1, a, b, parts};
        out[1] = {X1, Y1, parts * a, b, -1};
      } else {
        const MLong a = S(r2.w), b = cut(r1.h);
        out[0] = {X1, S(r2.y), a, b, parts};
        out[1] = {X1, Y1, parts * a, b, -1};
      }
      return 2;
    }
    default: {  // 9 and 11
      // Vertical counterpart of 8 and 10: kind 9 uses thirds, and any other kind reaching here
      // uses quarters.
      const MLong parts = f.kind == 9 ? 3 : 4;
      auto cut = [&](MLong v) { return f.kind == 9 ? T(v) : F(v); };
      if (!sameH) {
        const MLong a = cut(r1.h), b = S(r2.w);
        out[0] = {X1, S(r2.y), b, a, parts};
        out[1] = {X1, Y1, b, parts * a, -1};
      } else {
        const MLong a = S(r1.h), b = cut(r1.w);
        out[0] = {S(r2.x), Y1, b, a, parts};
        out[1] = {X1, Y1, b, parts * a, -1};
      }
      return 2;
    }
  }
}

}  // namespace

extern "C" {

// Turns the feature's window boxes into integral-image offsets: the top-left offset y*sumStride +
// x, the width, the height as a row offset, and the weight. Negative coordinates and sizes become
// 0. reach is the largest right or bottom edge, so one number bounds the feature in both
// directions. For example, a box at (3, 5) of size 4 x 6 with sumStride 65 gives offset 328,
// height offset 390 and reach 11.
MLong ecl_feature_boxes(const EclFeature *f, MLong q, MLong sumStride, EclBox *out, MLong *reach) {
  WBox wb[4];
  const MLong nb = feature_boxes(*f, q, wb);
  MLong extent = 0;
  for (MLong b = 0; b < nb; b++) {
    const MLong x = wb[b].x < 0 ? 0 : wb[b].x, y = wb[b].y < 0 ? 0 : wb[b].y;
    const MLong w = wb[b].w < 0 ? 0 : wb[b].w, h = wb[b].h < 0 ? 0 : wb[b].h;
    out[b] = {y * sumStride + x, w, h * sumStride, wb[b].weight};
    if (x + w > extent) extent = x + w;
    if (y + h > extent) extent = y + h;
  }
  if (reach != nullptr) *reach = extent;
  return nb;
}

// d is area squared times the variance, so its root is area times sigma. The result is 2^28
// divided by that root, which is 0 when d or the root is not positive. For d = 10^6 the root is
// 1000 and the result is 268435.
MLong ecl_window_inv(MInt64 d) {
  if (d <= 0) return 0;
  const MLong sigma = zmjb_afSqrt64(MDWord(uint64_t(d)), MDWord(uint64_t(d) >> 32));
  return sigma > 0 ? MLong((1u << 28) / MDWord(sigma)) : 0;
}

MDWord JOLLYBASE_ecl_afSqrt_32(MDWord v) { return MDWord(zmjb_afSqrt64(v, 0)); }

MRESULT JOLLYBASE_ecl_afIntegral(const void *src, void *sum, void *sqsum) { return afIntegral(src, sum, sqsum); }

void JOLLYBASE_ecl_ReleaseLUTHidCascade(EyeLutCascade **p, MHandle hMem) {
  if (p != nullptr) JOLLYBASE_ecl_afFree(p, hMem);
}

// Must run before ecl_afSetScale and any window evaluation. It takes the integral images, checks
// their types and sizes, and precomputes the boxes of every feature at every scale. It also
// records per scale the largest reach, which the window test at 507 uses. Resetting boundScale to
// -1 forces a fresh ecl_afSetScale.
MRESULT ecl_afBindCascade(EyeLutCascade *c, const void *sum, const void *sq) {
  if (c == nullptr) return MERR_INVALID_PARAM;
  AfMat ms, mq;
  if (afGetMat(sum, &ms, nullptr) == nullptr || afGetMat(sq, &mq, nullptr) == nullptr) return MERR_INVALID_PARAM;
  const MLong qt = mq.type & AF_MAT_TYPE_MASK;
  // The squared sum may hold 32- or 64-bit elements, while the plain sum must hold 32-bit ones.
  if ((ms.type & AF_MAT_TYPE_MASK) != AF_32S || (qt != AF_32S && qt != AF_64S) || ms.rows < 2 || mq.rows < ms.rows ||
      mq.cols < ms.cols)
    return MERR_INVALID_PARAM;
  c->sum = ms;
  c->sq = mq;
  c->sqElem = qt == AF_64S ? 8 : 4;  // a 64-bit squared sum is read as such
  // The steps are in bytes, and the strides are kept in elements of each matrix's own size.
  c->sumStride = ms.step / 4;
  c->sqStride = mq.step / c->sqElem;
  for (MLong k = 0; k < c->nScales; k++) {
    // For example, scale 1.25 gives q = 1280.
    const MLong q = MLong(c->scale[k] * 1024);
    MLong extent = 0;
    for (MLong s = 0; s < c->stageCount; s++)
      for (MLong i = 0; i < c->stages[s].n; i++) {
        EclFeature &f = c->stages[s].features[i];
        MLong reach = 0;
        f.boxes[k] = ecl_feature_boxes(&f, q, c->sumStride, f.box[k], &reach);
        if (reach > extent) extent = reach;
      }
    c->extent[k] = extent;
  }
  c->boundScale = -1;
  return MOK;
}

// Places the four corners of the variance rectangle for scale k. The rectangle is inset by
// round(s) from the window's top-left and is (W-2)*s by (H-2)*s. Offsets are kept separately for
// the two integral images because their strides can differ. For W = 24 and s = 1.5: inset 2, width
// 33, corners at x = 2 and 35.
MRESULT ecl_afSetScale(EyeLutCascade *c, MLong k) {
  if (c == nullptr || c->sum.data == nullptr || k < 0 || k >= c->nScales) return MERR_INVALID_PARAM;
  const double s = c->scale[k];
  const MLong r = MLong(s + 0.5), vw = MLong((c->W - 2) * s + 0.5), vh = MLong((c->H - 2) * s + 0.5);
  const MLong xs[4] = {r, r + vw, r, r + vw}, ys[4] = {r, r, r + vh, r + vh};
  for (int i = 0; i < 4; i++) {
    c->varSum[i] = ys[i] * c->sumStride + xs[i];
    c->varSq[i] = ys[i] * c->sqStride + xs[i];
  }
  c->varExtent = (r + vw > r + vh ? r + vw : r + vh);
  c->boundScale = k;
  return MOK;
}

// Returns 1 with a confidence when every stage passes. When stage s fails it returns -s, so a
// failure at stage 0 gives 0, as invalid input does. The caller uses the sign to pick the scan
// step. The scale must be the one last bound by ecl_afSetScale, and the whole reach must lie
// inside the sum matrix. The fourth argument is not read.
MLong ecl_afRunLUTHaarClassifierCascade(const EyeLutCascade *c, MLong x, MLong y, MLong, MLong k, MLong *confidence) {
  MLong dummy;
  if (confidence == nullptr) confidence = &dummy;
  *confidence = 0;  // initialised whatever the outcome
  if (c == nullptr || k < 0 || k >= c->nScales || c->boundScale != k || x < 0 || y < 0) return 0;
  const MLong reach = c->extent[k] > c->varExtent ? c->extent[k] : c->varExtent;
  if (x + reach >= c->sum.cols || y + reach >= c->sum.rows) return 0;
  const MDWord *I = reinterpret_cast<const MDWord *>(c->sum.data) + int64_t(y) * c->sumStride + x;
  // The sum is taken modulo 2^32, so a window total that fits in 32 bits comes out right even when
  // the corner values wrap.
  const MInt64 sm = MDWord(I[c->varSum[0]] - I[c->varSum[1]] - I[c->varSum[2]] + I[c->varSum[3]]);
  uint64_t q;
  if (c->sqElem == 8) {
    const uint64_t *Q = reinterpret_cast<const uint64_t *>(c->sq.data) + int64_t(y) * c->sqStride + x;
    q = Q[c->varSq[0]] - Q[c->varSq[1]] - Q[c->varSq[2]] + Q[c->varSq[3]];
  } else {
    const MDWord *Q = reinterpret_cast<const MDWord *>(c->sq.data) + int64_t(y) * c->sqStride + x;
    q = MDWord(Q[c->varSq[0]] - Q[c->varSq[1]] - Q[c->varSq[2]] + Q[c->varSq[3]]);
  }
  // A flat window has d = 0 and is rejected before any stage runs.
  const MInt64 d = c->area[k] * MInt64(q) - sm * sm;
  if (d <= 0) return 0;
  const MLong inv = ecl_window_inv(d);
  MLong acc = 0;
  for (MLong s = 0; s < c->stageCount; s++) {
    const EclStage &st = c->stages[s];
    MLong sum = 0;
    for (MLong i = 0; i < st.n; i++) {
      const EclFeature &f = st.features[i];
      sum = fd_wrap_add(sum, f.lut[ecl_feature_bin(&f, ecl_feature_raw(f.box[k], f.boxes[k], I), inv)]);
    }
    const MInt64 margin = MInt64(sum) - st.threshold;
    // A stage passes only when its LUT sum exceeds the threshold by at least 1. The passing
    // margins, shifted down by 10, add up to the confidence.
    if (margin < 1) return -s;
    acc = fd_wrap_add(acc, MLong(margin >> 10));
  }
  *confidence = acc;
  return 1;
}

// The similarity test used for grouping windows. b's corner must lie within a fifth (rounded) of
// a's size of a's corner, and each width may be at most about 1.2 times the other. For a width of
// 20 the shift limit is 4 and the width limit is 24. The position test is measured by a's size
// alone. The third argument is not read.
MLong ecl_is_equal(const void *pa, const void *pb, void *) {
  const auto *a = static_cast<const EclWindow *>(pa);
  const auto *b = static_cast<const EclWindow *>(pb);
  const MLong dx = (a->width + 2) / 5, dy = (a->height + 2) / 5;
  return b->x >= a->x - dx && b->x <= a->x + dx && b->y >= a->y - dy && b->y <= a->y + dy &&
         b->width <= (2 * (3 * a->width + 1)) / 5 && a->width <= (2 * (3 * b->width + 1)) / 5;
}

// Scans every scale of the cascade over the image in window steps of max(s, 2) pixels, kept in
// 1/1024 units. With minNeighbours 0, each passing window goes straight into the result with a
// neighbour count of 1. Otherwise windows are partitioned into groups and only the groups with the
// highest count (and at least minNeighbours members) are kept. These are averaged, and a group
// lying inside another is dropped by the rule at 623. Result records live in the caller's storage,
// while the ungrouped windows live in a child storage released before returning.
AfSeq *JOLLYBASE_ecl_HaarDetectObjects(const AfImage *image, EyeLutCascade *c, AfMemStorage *storage, MHandle hMem,
                                       MLong minNeighbours) {
  if (image == nullptr || c == nullptr || storage == nullptr || image->nSize != AF_IMAGE_TAG ||
      image->depth != AF_DEPTH_8U || image->nChannels != 1 || minNeighbours < 0)
    return nullptr;
  const MLong W = image->width, H = image->height;
  AfImage *sum = JOLLYBASE_ecl_afCreateImage(W + 1, H + 1, AF_DEPTH_32S, 1, hMem);
  // Both integral images are 32-bit, so the binding at 463 reads the squared sum as 4-byte
  // elements.
  AfImage *sq = JOLLYBASE_ecl_afCreateImage(W + 1, H + 1, AF_DEPTH_32S, 1, hMem);
  AfMemStorage *child = afCreateChildMemStorage(storage, hMem);
  AfSeq *windows = child ? afCreateSeq(0, sizeof(AfSeq), sizeof(EclWindow), child, hMem) : nullptr;
  AfSeq *result = afCreateSeq(0, sizeof(AfSeq), sizeof(EclResult), storage, hMem);
  struct Acc {
    MInt64 x, y, w, h, conf;
    MLong n;
  };
  Acc *acc = nullptr;
  MLong *keep = nullptr;
  bool ok = sum && sq && windows && result && JOLLYBASE_ecl_afIntegral(image, sum, sq) == MOK &&
            ecl_afBindCascade(c, sum, sq) == MOK;
  for (MLong k = 0; ok && k < c->nScales; k++) {
    const double s = c->scale[k];
    const double step = s > 2.0 ? s : 2.0;
    const MLong stepQ = MLong(step * 1024);
    const MLong w = MLong(c->W * s + 0.5), h = MLong(c->H * s + 0.5);
    // Window counts per axis. For H = 60, h = 24 and step 2 (stepQ 2048): (36864 - 1024) / 2048 =
    // 17 rows, with tops 0, 2, ..., 32.
    const MLong ny = ((H - h) * 1024 - stepQ / 2) / stepQ, nx = ((W - w) * 1024 - stepQ / 2) / stepQ;
    if (ny <= 0 || nx <= 0 || ecl_afSetScale(c, k) != MOK) continue;
    for (MLong r = 0; r < ny && ok; r++) {
      const MLong y = (512 + r * stepQ) >> 10;
      for (MLong col = 0; col < nx && ok;) {
        const MLong x = (col * stepQ + 512) >> 10;
        MLong conf = 0;
        const MLong res = ecl_afRunLUTHaarClassifierCascade(c, x, y, 0, k, &conf);
        if (res == 1) {
          if (minNeighbours == 0) {  // straight into the result, as full result records
            const EclResult o = {x, y, w, h, 0, 0, 1, conf};
            ok = fpaf_afSeqPush(result, &o, hMem) != nullptr;
          } else {
            const EclWindow o = {x, y, w, h, 0, conf};
            ok = fpaf_afSeqPush(windows, &o, hMem) != nullptr;
          }
        }
        // A window that passed, or failed at stage 0, moves two steps on. One that failed at a
        // later stage moves only one, so its neighbour is tried.
        col += res >= 0 ? 2 : 1;
      }
    }
  }
  if (ok && minNeighbours > 0 && windows->total > 0) {
    AfSeq *labels = nullptr;
    const MLong classes = afPartitionSeq(hMem, windows, child, &labels, ecl_is_equal, nullptr, 0);
    acc = classes > 0 ? static_cast<Acc *>(JOLLYBASE_ecl_afAlloc(MDWord(sizeof(Acc) * size_t(classes)), hMem)) : nullptr;
    keep = classes > 0 ? static_cast<MLong *>(JOLLYBASE_ecl_afAlloc(MDWord(4 * classes), hMem)) : nullptr;
    if (acc != nullptr && keep != nullptr && labels != nullptr) {
      for (MLong i = 0; i < windows->total; i++) {
        const auto *o = static_cast<const EclWindow *>(afGetSeqElem(windows, i, nullptr));
        const MLong l = *static_cast<const MLong *>(afGetSeqElem(labels, i, nullptr));
        if (l < 0 || l >= classes) continue;
        acc[l].x += o->x, acc[l].y += o->y, acc[l].w += o->width, acc[l].h += o->height, acc[l].conf += o->confidence;
        acc[l].n++;
      }
      MLong M = 0;
      for (MLong l = 0; l < classes; l++) M = acc[l].n > M ? acc[l].n : M;
      // Only groups that reach minNeighbours and equal the largest count M are kept, so ties keep
      // several.
      for (MLong l = 0; l < classes; l++) keep[l] = acc[l].n >= minNeighbours && acc[l].n == M;
      auto group = [&](MLong l) {
        const MInt64 n = acc[l].n;
        // (n + 2 * sum) / (2n) is the rounded mean. A sum of 31 over n = 3 gives 10, and a sum of
        // 32 gives 11. The confidence is the truncated mean.
        return EclResult{MLong((n + 2 * acc[l].x) / (2 * n)), MLong((n + 2 * acc[l].y) / (2 * n)),
                         MLong((n + 2 * acc[l].w) / (2 * n)), MLong((n + 2 * acc[l].h) / (2 * n)), 0, 0, MLong(n),
                         MLong(acc[l].conf / n)};
      };
      for (MLong i = 0; i < classes; i++) {
        if (!keep[i]) continue;
        const EclResult gi = group(i);
        bool dropped = false;
        for (MLong j = 0; j < classes && !dropped; j++) {
          if (j == i || !keep[j]) continue;
          const EclResult gj = group(j);
          // gi counts as inside gj when it lies within gj's box grown by a fifth of gj's size on
          // every side.
          const MLong dx = MLong(0.2 * gj.width + 0.5), dy = MLong(0.2 * gj.height + 0.5);
          const bool inside = gj.x - dx <= gi.x && gj.y - dy <= gi.y && gi.x + gi.width <= gj.x + gj.width + dx &&
                              gi.y + gi.height <= gj.y + gj.height + dy;
          const MLong floor3 = gi.neighbours > 3 ? gi.neighbours : 3;
          // A contained group is dropped when its container has more neighbours than max(its own
          // count, 3), or when it has fewer than 3 neighbours itself.
          dropped = inside && (gj.neighbours > floor3 || gi.neighbours < 3);
        }
        if (!dropped && fpaf_afSeqPush(result, &gi, hMem) == nullptr) break;
      }
    }
  }
  JOLLYBASE_ecl_afFree(&acc, hMem);
  JOLLYBASE_ecl_afFree(&keep, hMem);
  afReleaseMemStorage(&child, hMem);
  JOLLYBASE_ecl_afReleaseImage(&sum, hMem);
  JOLLYBASE_ecl_afReleaseImage(&sq, hMem);
  return ok ? result : nullptr;
}

}  // extern "C"
