// The stripe protocol shared by every row filter of the feature base.
//
// Each source row is filtered horizontally into the next row of a cyclic buffer of kernel-height
// rows; once the buffer is full, the vertical pass turns it into one output row and the row
// pointers rotate by one. At the image's first row that row is replicated anchor-y times above
// it; at the image's end the last filtered row is replicated below until every output row is
// written. So a whole image gives height rows, a first stripe height + anchor y + 1 - kernel
// height, a middle stripe height, and a last stripe height + kernel height - 1 - anchor y.
#ifndef SP_FB_FILTER_ENGINE_H
#define SP_FB_FILTER_ENGINE_H

#include <cstring>

#include "fb_imgproc.h"

namespace fb {

// Copies a row of `width` pixels of `cn` elements into `out` with `left` copies of the first
// pixel before it and `right` copies of the last after it (replicated border).
template <typename T>
inline void pad_row(const T *src, MLong width, MLong cn, MLong left, MLong right, T *out) {
  for (MLong i = 0; i < left; i++)
    for (MLong c = 0; c < cn; c++) out[i * cn + c] = src[c];
  std::memcpy(out + left * cn, src, sizeof(T) * size_t(width * cn));
  const T *last = src + (width - 1) * cn;
  T *tail = out + (left + width) * cn;
  for (MLong i = 0; i < right; i++)
    for (MLong c = 0; c < cn; c++) tail[i * cn + c] = last[c];
}

// Runs one call of the protocol. hpass(srcRow, bufRow) filters one source row into a buffer
// row; vpass(rows, dstRow) makes one output row from kerHeight buffered rows.
template <typename H, typename V>
MRESULT run_stripe(FbFilterState *st, const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size,
                   MLong stage, H hpass, V vpass) {
  if (st == nullptr || size == nullptr) return MERR_INVALID_PARAM;
  const MLong width = size->cx, height = size->cy;
  size->cy = 0;
  if (width < 1 || width > st->maxWidth || height < 0 || (height > 0 && src == nullptr)) return MERR_INVALID_PARAM;
  if (stage == FB_STAGE_WHOLE || stage == FB_STAGE_FIRST) {
    st->heldRows = 0;
    st->pendingTop = 1;
  }
  const MLong kh = st->kerHeight, ay = st->anchorY;
  MLong out = 0;
  auto emit = [&]() {
    vpass(const_cast<const MByte *const *>(st->rows), dst + int64_t(out) * dstStep);
    out++;
    MByte *first = st->rows[0];
    std::memmove(st->rows, st->rows + 1, sizeof(MByte *) * size_t(kh - 1));
    st->rows[kh - 1] = first;
    st->heldRows = kh - 1;
  };
  for (MLong y = 0; y < height; y++) {
    MByte *slot = st->rows[st->heldRows];
    hpass(src + int64_t(y) * srcStep, slot);
    if (st->pendingTop) {
      for (MLong k = 1; k <= ay; k++) std::memcpy(st->rows[k], slot, size_t(st->bufStep));
      st->heldRows = ay + 1;
      st->pendingTop = 0;
    } else {
      st->heldRows++;
    }
    if (st->heldRows == kh) emit();
  }
  if ((stage == FB_STAGE_WHOLE || stage == FB_STAGE_LAST) && st->heldRows > 0 && !st->pendingTop) {
    const MByte *last = st->rows[st->heldRows - 1];
    for (MLong k = 0; k < kh - 1 - ay; k++) {
      std::memcpy(st->rows[st->heldRows], last, size_t(st->bufStep));
      st->heldRows++;
      if (st->heldRows == kh) emit();
    }
    st->heldRows = 0;
  }
  size->cy = out;
  return MOK;
}

}  // namespace fb

#endif
