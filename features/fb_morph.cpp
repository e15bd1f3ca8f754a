// Structuring elements, and erosion and dilation of 8-bit one-channel images over the
// element's rectangle (or its cross), through the stripe protocol of the row filters.
#include <cmath>
#include <cstring>

#include "fb_filter_engine.h"
#include "fb_imgproc.h"

namespace {

// MinOp keeps the smaller of two pixels, so using it throughout morph_strip gives erosion; MaxOp
// keeps the larger and gives dilation.
struct MinOp {
  static MByte pick(MByte a, MByte b) { return a < b ? a : b; }
};
struct MaxOp {
  static MByte pick(MByte a, MByte b) { return a > b ? a : b; }
};

// Runs one stripe call of the row filter engine, with one horizontal pass per source row (h) and
// one vertical pass over kh stored rows (v). The kernel's value table is not read: the low byte of
// kerType picks either the cross or the full rectangle.
template <typename Op>
MRESULT morph_strip(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size, FbFilterState *st,
                    MLong stage) {
  // Only states set up for 8-bit, one-channel work are accepted. The stage value goes to
  // run_stripe unchanged.
  if (st == nullptr || size == nullptr || st->workType != FB_WORK_8U || st->channels != 1) return MERR_INVALID_PARAM;
  const MLong width = size->cx, kw = st->kerWidth, kh = st->kerHeight, ax = st->anchorX, ay = st->anchorY;
  const bool cross = (st->kerType & 0xFFu) == FB_SHAPE_CROSS;
  MByte *spare = st->spare;
  auto h = [&](const MByte *s, MByte *outRow) {
    if (cross) {  // keep the row unreduced; only the anchor row is reduced, at output time
      std::memcpy(outRow, s, size_t(width));
      return;
    }
    // Pads the row by ax pixels on the left and kw - ax on the right into spare. Each output x can
    // then take the window spare[x] … spare[x + kw - 1] without bounds checks.
    fb::pad_row(s, width, 1, ax, kw - ax, spare);
    for (MLong x = 0; x < width; x++) {
      MByte m = spare[x];
      for (MLong i = 1; i < kw; i++) m = Op::pick(m, spare[x + i]);
      outRow[x] = m;
    }
  };
  // For the rectangle, each column's kh horizontally reduced rows are reduced vertically. Example:
  // a 3x3 erosion takes the minimum of three row minima.
  auto v = [&](const MByte *const *rows, MByte *outRow) {
    // For the cross, only the anchor row (rows[ay]) gets the horizontal reduction. It is then
    // combined with the raw column through all kh rows, which gives the pixels of one full row
    // plus one full column.
    if (cross) {
      fb::pad_row(rows[ay], width, 1, ax, kw - ax, spare);
      for (MLong x = 0; x < width; x++) {
        MByte m = spare[x];
        for (MLong i = 1; i < kw; i++) m = Op::pick(m, spare[x + i]);
        for (MLong j = 0; j < kh; j++) m = Op::pick(m, rows[j][x]);
        outRow[x] = m;
      }
      return;
    }
    for (MLong x = 0; x < width; x++) {
      MByte m = rows[0][x];
      for (MLong j = 1; j < kh; j++) m = Op::pick(m, rows[j][x]);
      outRow[x] = m;
    }
  };
  return fb::run_stripe(st, src, srcStep, dst, dstStep, size, stage, h, v);
}

}  // namespace

extern "C" {

FbStructElem *JOLLYBASE_afCreateStructuringElementEx(MHandle hMem, MLong cols, MLong rows, MLong anchorX,
                                                     MLong anchorY, MLong shape, const MLong *values) {
  // The unsigned casts reject negative anchors and anchors past the edge in one test. Example:
  // anchorX = -1 turns into a huge unsigned value, which is at least cols.
  if (cols <= 0 || rows <= 0 || MDWord(anchorX) >= MDWord(cols) || MDWord(anchorY) >= MDWord(rows)) return nullptr;
  if (cols > 255 || rows > 255) return nullptr;
  if (shape != FB_SHAPE_RECT && shape != FB_SHAPE_CROSS && shape != FB_SHAPE_ELLIPSE && shape != FB_SHAPE_CUSTOM)
    return nullptr;
  const MLong cells = cols * rows;
  // The header size is rounded up to a multiple of 8 so the cell table after it starts aligned.
  // Example: 28 bytes becomes 32.
  const size_t head = (sizeof(FbStructElem) + 7) & ~size_t(7);
  // A single allocation holds the header and the cells, so releasing the element frees both.
  auto *e = static_cast<FbStructElem *>(afAlloc(MDWord(head + size_t(cells) * 4), hMem));
  if (e == nullptr) return nullptr;
  e->nCols = cols;
  e->nRows = rows;
  e->anchorX = anchorX;
  e->anchorY = anchorY;
  e->values = reinterpret_cast<MLong *>(reinterpret_cast<MByte *>(e) + head);
  // An ellipse is stored as CUSTOM because its shape exists only as the cell mask built below.
  e->shape = shape == FB_SHAPE_RECT || shape == FB_SHAPE_CROSS ? shape : FB_SHAPE_CUSTOM;
  MLong *c = e->values;
  switch (shape) {
    case FB_SHAPE_RECT:
      // -1 marks a cell that belongs to the element and 0 one that does not.
      for (MLong i = 0; i < cells; i++) c[i] = -1;
      break;
    case FB_SHAPE_CROSS:
      for (MLong i = 0; i < cells; i++) c[i] = 0;
      for (MLong x = 0; x < cols; x++) c[anchorY * cols + x] = -1;
      for (MLong y = 0; y < rows; y++) c[y * cols + anchorX] = -1;
      break;
    case FB_SHAPE_CUSTOM:
      // Without a values array every cell is taken. Otherwise each nonzero entry counts as a
      // member.
      for (MLong i = 0; i < cells; i++) c[i] = (values == nullptr || values[i] != 0) ? -1 : 0;
      break;
    default: {  // ellipse
      for (MLong i = 0; i < cells; i++) c[i] = 0;
      // Each upper row j gets the half-width cx·sqrt(1 − (dy/R)²), rounded, and is mirrored to row
      // rows-1-j. Example, 5x5: R=3, cx=2, so row 0 covers column 2, rows 1 and 3 cover columns
      // 1–3, and row 2 covers columns 0–4.
      const MLong R = (rows + 1) / 2, cx = cols / 2;
      for (MLong j = 0; j < R; j++) {
        const MLong dy = R - j;
        const MLong dx = MLong(cx * std::sqrt(double(R * R - dy * dy) / double(R * R)) + 0.5);
        const MLong x0 = cx - dx > 0 ? cx - dx : 0, x1 = cx + dx < cols - 1 ? cx + dx : cols - 1;
        for (MLong x = x0; x <= x1; x++) c[j * cols + x] = c[(rows - 1 - j) * cols + x] = -1;
      }
    }
  }
  return e;
}

void JOLLYBASE_afReleaseStructuringElement(FbStructElem **p, MHandle hMem) {
  if (p != nullptr) afFree(p, hMem);
}

MRESULT iafMorphologyInitAlloc(MHandle hMem, MLong maxWidth, MLong workType, MLong channels, MLong cols, MLong rows,
                               MLong anchorX, MLong anchorY, MLong shape, const MLong *values, FbFilterState **out) {
  if (out == nullptr) return MERR_INVALID_PARAM;
  *out = nullptr;
  // Rectangle and cross need no mask. CUSTOM needs values. A shape given as ellipse here is
  // rejected, since elements store ellipses as CUSTOM.
  if (shape == FB_SHAPE_RECT || shape == FB_SHAPE_CROSS)
    return JOLLYBASE_iafFilterInitAlloc(hMem, maxWidth, workType, channels, cols, rows, anchorX, anchorY, nullptr,
                                        MDWord(shape), out);
  if (shape == FB_SHAPE_CUSTOM && values != nullptr)
    return JOLLYBASE_iafFilterInitAlloc(hMem, maxWidth, workType, channels, cols, rows, anchorX, anchorY, values,
                                        MDWord(FB_SHAPE_CUSTOM), out);
  return MERR_INVALID_PARAM;
}

void iafMorphologyFree(FbFilterState **p, MHandle hMem) { JOLLYBASE_iafFilterFree(p, hMem); }

MRESULT iafErodeStrip_Rect_8u_C1R(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size,
                                  FbFilterState *st, MLong stage) {
  return morph_strip<MinOp>(src, srcStep, dst, dstStep, size, st, stage);
}

MRESULT iafDilateStrip_Rect_8u_C1R(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size,
                                   FbFilterState *st, MLong stage) {
  return morph_strip<MaxOp>(src, srcStep, dst, dstStep, size, st, stage);
}

MRESULT iafMorphOp(MHandle hMem, const void *src, void *dst, const FbStructElem *element, MLong iterations, MLong op) {
  AfMat ms, md;
  if (afGetMat(src, &ms, nullptr) == nullptr || afGetMat(dst, &md, nullptr) == nullptr) return MERR_INVALID_PARAM;
  if ((ms.type & AF_MAT_TYPE_MASK) != AF_8U) return MERR_UNSUPPORTED;
  if ((md.type & AF_MAT_TYPE_MASK) != AF_8U || ms.rows != md.rows || ms.cols != md.cols) return MERR_INVALID_PARAM;
  if (iterations <= 0) return MERR_INVALID_PARAM;
  // With no element, a 3x3 rectangle anchored at its centre is used.
  MLong cols = 3, rows = 3, ax = 1, ay = 1, shape = FB_SHAPE_RECT;
  const MLong *values = nullptr;
  if (element != nullptr) {
    cols = element->nCols, rows = element->nRows, ax = element->anchorX, ay = element->anchorY;
    shape = element->shape;
    values = element->values;
  }
  FbFilterState *st = nullptr;
  MRESULT r = iafMorphologyInitAlloc(hMem, ms.cols, FB_WORK_8U, 1, cols, rows, ax, ay, shape, values, &st);
  if (r != MOK) return r;
  // Op 0 erodes and any other value dilates.
  FbFilterKernel kernel = op == 0 ? iafErodeStrip_Rect_8u_C1R : iafDilateStrip_Rect_8u_C1R;
  for (MLong it = 0; it < iterations && r == MOK; it++) {
    MSIZE size = {ms.cols, ms.rows};
    // The first pass reads src into dst, and later passes rework dst. Iterations n therefore apply
    // the operation n times.
    r = it == 0 ? kernel(ms.data, ms.step, md.data, md.step, &size, st, FB_STAGE_WHOLE)
                : kernel(md.data, md.step, md.data, md.step, &size, st, FB_STAGE_WHOLE);
  }
  // The filter state is freed whether or not a pass failed, and the first error is returned.
  iafMorphologyFree(&st, hMem);
  return r;
}

MRESULT JOLLYBASE_afErode(MHandle hMem, const void *src, void *dst, const FbStructElem *element, MLong iterations) {
  return iafMorphOp(hMem, src, dst, element, iterations, 0);
}

MRESULT afDilate(MHandle hMem, const void *src, void *dst, const FbStructElem *element, MLong iterations) {
  return iafMorphOp(hMem, src, dst, element, iterations, 1);
}

}  // extern "C"
