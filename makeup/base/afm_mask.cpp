// Masks and area masks of the makeup toolkit: records, rectangle helpers, value fills, seed fills,
// the hull outline of a region and the filling of enclosed holes.
#include "afm_base.h"

namespace {

// A null cmp means plain equality and a null set means the fill value is written as is; set's
// result is truncated to a byte.
inline bool belongs(AfmFun cmp, MLong pixel, MLong value) { return cmp ? cmp(pixel, value) != 0 : pixel == value; }
inline MByte valueOf(AfmFun set, MLong pixel, MLong fill) { return (MByte)(set ? set(pixel, fill) : fill); }
inline MByte *px(const AfmMask *m, MLong x, MLong y) { return m->pData + (ptrdiff_t)y * m->lPitch + x; }

// Thin line that writes every pixel along the longer axis (minor coordinate by truncating division).
void plainLine(AfmMask *m, MLong x0, MLong y0, MLong x1, MLong y1, AfmFun set, MLong fill) {
  // Every step along the longer axis writes one pixel, start and end included. The other
  // coordinate truncates toward the start, and pixels off the mask are skipped.
  const MLong adx = x0 > x1 ? x0 - x1 : x1 - x0, ady = y0 > y1 ? y0 - y1 : y1 - y0;
  auto put = [&](MLong x, MLong y) {
    if (x >= 0 && y >= 0 && x < m->lWidth && y < m->lHeight) *px(m, x, y) = valueOf(set, *px(m, x, y), fill);
  };
  if (adx == 0 && ady == 0) {
    put(x0, y0);
    return;
  }
  if (adx >= ady) {
    const MLong step = x1 >= x0 ? 1 : -1;
    for (MLong x = x0;; x += step) {
      put(x, y0 + (MLong)((int64_t)(y1 - y0) * (x - x0) / (x1 - x0)));
      if (x == x1) break;
    }
  } else {
    const MLong step = y1 >= y0 ? 1 : -1;
    for (MLong y = y0;; y += step) {
      put(x0 + (MLong)((int64_t)(x1 - x0) * (y - y0) / (y1 - y0)), y);
      if (y == y1) break;
    }
  }
}

struct Span {
  // A run [start,end) on row, reached from the row below (dir +1) or above (dir -1); [pstart,pend)
  // is the part lying inside the parent's scanned range.
  MLong row, start, end, dir, pstart, pend;
};

}  // namespace

extern "C" {

// Comparators return 1 or 0 and are passed as cmp; the helpers after them take (pixel, fill) and
// are passed as set.
SP_EXPORT MLong afmfunIsLess(MLong a, MLong b) { return a < b ? 1 : 0; }
SP_EXPORT MLong afmfunIsMore(MLong a, MLong b) { return a > b ? 1 : 0; }
SP_EXPORT MLong afmfunIsEqual(MLong a, MLong b) { return a == b ? 1 : 0; }
SP_EXPORT MLong afmfunSetSrc(MLong a, MLong) { return a; }
// Subtracts and clamps at 0.
SP_EXPORT MLong afmfunSub(MLong a, MLong b) { return a - b > 0 ? a - b : 0; }
SP_EXPORT MLong afmfunMax(MLong a, MLong b) { return a > b ? a : b; }
SP_EXPORT MLong afmfunMin(MLong a, MLong b) { return a < b ? a : b; }
// Takes the minimum of each of the three low bytes; the top byte is dropped. Example: 0x102030 and
// 0x301020 give 0x101020.
SP_EXPORT MLong afmfunMinColor(MLong a, MLong b) {
  MLong r = 0;
  for (int s = 0; s <= 16; s += 8) {
    const MLong x = (a >> s) & 255, y = (b >> s) & 255;
    r |= (x < y ? x : y) << s;
  }
  return r;
}

// pData is null after any failure; the buffer is not initialised.
SP_EXPORT MLong afmMaskCreate(MHandle hMem, AfmMask *pMask, MLong w, MLong h) {
  pMask->pData = nullptr;
  if (w <= 0 || h <= 0 || (int64_t)((w + 3) & ~3) * h > 0x7FFFFFF0) return AFM_ERR_NO_MEMORY;
  const MLong pitch = (w + 3) & ~3;
  MByte *p = (MByte *)MMemAlloc(hMem, pitch * h);
  if (!p) return AFM_ERR_NO_MEMORY;
  pMask->pData = p;
  pMask->lPitch = pitch;
  pMask->lWidth = w;
  pMask->lHeight = h;
  return AFM_OK;
}

SP_EXPORT void afmMaskRelease(MHandle hMem, AfmMask *pMask) {
  if (!pMask || !pMask->pData) return;
  MMemFree(hMem, pMask->pData);
  pMask->pData = nullptr;
}

// Pitch comes from the rectangle width rounded up to 4; the rectangle is stored as given, and the
// contents are not initialised.
SP_EXPORT MLong afmAreaMaskCreate(MHandle hMem, AfmAreaMask *pMask, const MRECT *pRect) {
  const int64_t w = (int64_t)pRect->right - pRect->left, h = (int64_t)pRect->bottom - pRect->top;
  pMask->pData = nullptr;
  if (w <= 0 || h <= 0 || ((w + 3) & ~3) * h > 0x7FFFFFF0) return AFM_ERR_NO_MEMORY;
  const MLong pitch = (MLong)((w + 3) & ~3);
  MByte *p = (MByte *)MMemAlloc(hMem, pitch * (MLong)h);
  if (!p) return AFM_ERR_NO_MEMORY;
  pMask->pData = p;
  pMask->lPitch = pitch;
  pMask->rt = *pRect;
  return AFM_OK;
}

// Clears pointer, pitch and rectangle, so a second release does nothing.
SP_EXPORT void afmAreaMaskRelease(MHandle hMem, AfmAreaMask *pMask) {
  if (!pMask) return;
  if (pMask->pData) MMemFree(hMem, pMask->pData);
  pMask->pData = nullptr;
  pMask->lPitch = 0;
  pMask->rt.left = pMask->rt.top = pMask->rt.right = pMask->rt.bottom = 0;
}

SP_EXPORT void afmMaskSet(AfmMask *pMask, MLong value) {
  // Writes only lWidth bytes per row, leaving pitch padding untouched.
  for (MLong y = 0; y < pMask->lHeight; ++y) MMemSet(px(pMask, 0, y), (MByte)value, pMask->lWidth);
}

SP_EXPORT void afmAreaMaskSet(AfmAreaMask *pMask, MLong value) {
  const MLong h = pMask->rt.bottom - pMask->rt.top;
  if (!pMask->pData || h <= 0) return;
  // Unlike afmMaskSet, this writes whole pitches, padding included.
  MMemSet(pMask->pData, (MByte)value, pMask->lPitch * h);
}

SP_EXPORT MLong afmMaskCpy(const AfmMask *pSrc, AfmMask *pDst) {
  // Sizes must match; a shared buffer needs no copy.
  if (pSrc->lWidth != pDst->lWidth || pSrc->lHeight != pDst->lHeight) return AFM_ERR_GENERIC;
  if (pSrc == pDst || pSrc->pData == pDst->pData) return AFM_OK;
  afmJImgMemCpy(pDst->pData, pDst->lPitch, pSrc->pData, pSrc->lPitch, pSrc->lWidth, pSrc->lHeight);
  return AFM_OK;
}

SP_EXPORT void afmAreaMaskCpy(const AfmAreaMask *pSrc, AfmAreaMask *pDst) {
  MRECT r;
  // Only the overlap of the two rectangles, in shared absolute coordinates, is copied; a disjoint
  // pair gives an empty intersection and nothing is written.
  afmRectIntersect(&r, &pSrc->rt, &pDst->rt);
  if (r.right <= r.left || r.bottom <= r.top) return;
  for (MLong y = r.top; y < r.bottom; ++y)
    MMemMove(pDst->pData + (ptrdiff_t)(y - pDst->rt.top) * pDst->lPitch + (r.left - pDst->rt.left),
             pSrc->pData + (ptrdiff_t)(y - pSrc->rt.top) * pSrc->lPitch + (r.left - pSrc->rt.left),
             r.right - r.left);
}

SP_EXPORT void afmAreaMask2Mask(AfmMask *pMask, const AfmAreaMask *pArea) {
  // The mask becomes a view of the area buffer with no copy; its coordinates are relative to the
  // rectangle's top-left corner.
  pMask->pData = pArea->pData;
  pMask->lPitch = pArea->lPitch;
  pMask->lWidth = pArea->rt.right - pArea->rt.left;
  pMask->lHeight = pArea->rt.bottom - pArea->rt.top;
}

SP_EXPORT void afmMask2Img(const AfmMask *pMask, ASVLOFFSCREEN *pImg) {
  // The image shares the mask buffer; only plane 0 and its pitch are set.
  pImg->u32PixelArrayFormat = AFM_IFMT_GRAY1;
  pImg->i32Width = pMask->lWidth;
  pImg->i32Height = pMask->lHeight;
  pImg->ppu8Plane[0] = pMask->pData;
  pImg->pi32Pitch[0] = pMask->lPitch;
}

SP_EXPORT void afmImg2Mask(const ASVLOFFSCREEN *pImg, AfmMask *pMask) {
  // Any code other than grey gives an empty mask with null data.
  if (pImg->u32PixelArrayFormat != AFM_IFMT_GRAY1) {
    pMask->pData = nullptr;
    pMask->lPitch = pMask->lWidth = pMask->lHeight = 0;
    return;
  }
  pMask->pData = pImg->ppu8Plane[0];
  pMask->lPitch = pImg->pi32Pitch[0];
  pMask->lWidth = pImg->i32Width;
  pMask->lHeight = pImg->i32Height;
}

SP_EXPORT void afmAreaMaskTrim(AfmAreaMask *pOut, const AfmAreaMask *pIn, const MRECT *pRect) {
  MRECT r;
  // The output shares the input buffer: its data pointer moves to the intersection's corner and
  // the pitch is kept.
  afmRectIntersect(&r, &pIn->rt, pRect);
  AfmAreaMask o = *pIn;
  o.rt = r;
  o.pData = pIn->pData + (ptrdiff_t)(r.top - pIn->rt.top) * pIn->lPitch + (r.left - pIn->rt.left);
  *pOut = o;
}

SP_EXPORT void afmAreaMaskOffset(AfmAreaMask *pOut, const AfmAreaMask *pIn, MLong dx, MLong dy) {
  // The whole rectangle moves: a mask keeps its size when it is moved.
  *pOut = *pIn;
  pOut->rt.left += dx;
  pOut->rt.right += dx;
  pOut->rt.top += dy;
  pOut->rt.bottom += dy;
}

SP_EXPORT void afmRectSet(MRECT *pRect, MLong l, MLong t, MLong r, MLong b) {
  pRect->left = l;
  pRect->top = t;
  pRect->right = r;
  pRect->bottom = b;
}

SP_EXPORT void afmRectUnion(MRECT *pOut, const MRECT *a, const MRECT *b) {
  MRECT r;
  // Bounding box of both rectangles, taken field by field.
  r.left = a->left < b->left ? a->left : b->left;
  r.top = a->top < b->top ? a->top : b->top;
  r.right = a->right > b->right ? a->right : b->right;
  r.bottom = a->bottom > b->bottom ? a->bottom : b->bottom;
  *pOut = r;
}

SP_EXPORT void afmRectIntersect(MRECT *pOut, const MRECT *a, const MRECT *b) {
  MRECT r;
  // Disjoint inputs give right<=left or bottom<=top; callers test for that.
  r.left = a->left > b->left ? a->left : b->left;
  r.top = a->top > b->top ? a->top : b->top;
  r.right = a->right < b->right ? a->right : b->right;
  r.bottom = a->bottom < b->bottom ? a->bottom : b->bottom;
  *pOut = r;
}

SP_EXPORT void afmRectTrim(MRECT *pOut, const MRECT *pIn, MLong l, MLong t, MLong r, MLong b) {
  MRECT lim;
  afmRectSet(&lim, l, t, r, b);
  afmRectIntersect(pOut, pIn, &lim);
}

SP_EXPORT void afmMaskValid(MRECT *pRect, const AfmMask *pMask, MLong value) {
  // Bounds every pixel that differs from value, with exclusive right and bottom; a mask equal to
  // value everywhere gives (0,0,0,0).
  MLong l = pMask->lWidth, t = pMask->lHeight, r = 0, b = 0;
  for (MLong y = 0; y < pMask->lHeight; ++y) {
    const MByte *row = px(pMask, 0, y);
    for (MLong x = 0; x < pMask->lWidth; ++x) {
      if (row[x] == (MByte)value) continue;
      if (x < l) l = x;
      if (x + 1 > r) r = x + 1;
      if (y < t) t = y;
      b = y + 1;
    }
  }
  if (r <= l) {
    afmRectSet(pRect, 0, 0, 0, 0);
    return;
  }
  afmRectSet(pRect, l, t, r, b);
}

SP_EXPORT void afmAreaMaskValid(MRECT *pRect, const AfmAreaMask *pMask, AfmFun cmp, MLong value) {
  const MLong w = pMask->rt.right - pMask->rt.left, h = pMask->rt.bottom - pMask->rt.top;
  // Bounds the pixels that satisfy cmp against value, in the rectangle's absolute coordinates with
  // exclusive right and bottom.
  MLong minx = w, miny = h, maxx = -1, maxy = -1;
  for (MLong y = 0; y < h; ++y) {
    const MByte *row = pMask->pData + (ptrdiff_t)y * pMask->lPitch;
    for (MLong x = 0; x < w; ++x) {
      if (!belongs(cmp, row[x], value)) continue;
      if (x < minx) minx = x;
      if (x > maxx) maxx = x;
      if (y < miny) miny = y;
      if (y > maxy) maxy = y;
    }
  }
  if (maxx < 0) {
    // With no match, the result is inverted, e.g. rt (10,10,20,20) gives (20,20,11,11).
    afmRectSet(pRect, pMask->rt.right, pMask->rt.bottom, pMask->rt.left + 1, pMask->rt.top + 1);
    return;
  }
  afmRectSet(pRect, pMask->rt.left + minx, pMask->rt.top + miny, pMask->rt.left + maxx + 1, pMask->rt.top + maxy + 1);
}

// The second argument is unused; the return value counts the pixels that matched and were
// rewritten.
SP_EXPORT MLong afmMaskFill(AfmMask *pMask, MLong, AfmFun cmp, MLong value, AfmFun set, MLong fill) {
  MLong n = 0;
  for (MLong y = 0; y < pMask->lHeight; ++y) {
    MByte *row = px(pMask, 0, y);
    for (MLong x = 0; x < pMask->lWidth; ++x)
      if (belongs(cmp, row[x], value)) {
        row[x] = valueOf(set, row[x], fill);
        ++n;
      }
  }
  return n;
}

SP_EXPORT void afmDrawLineInGray(MByte *data, MLong pitch, MLong w, MLong h, const MPOINT *p1, const MPOINT *p2,
                                 MLong value, MLong t) {
  const MLong x0 = p1->x, y0 = p1->y, x1 = p2->x, y1 = p2->y;
  const MLong dx = x1 - x0, dy = y1 - y0;
  const MLong adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  auto put = [&](MLong x, MLong y) {
    // Every write is bounds-checked: end points outside the plane must not write outside it.
    if (x >= 0 && y >= 0 && x < w && y < h) data[(ptrdiff_t)y * pitch + x] = (MByte)value;
  };
  // Thin case: 15-bit fixed-point stepping from the end with the smaller major coordinate, then
  // the far end is set explicitly. Example (0,0) to (4,1): k=8192, giving
  // (0,0),(1,0),(2,0),(3,1),(4,1).
  if (t <= 0) {
    if (adx == 0 && ady == 0) return;
    if (adx >= ady) {
      const MLong sx = x0 <= x1 ? x0 : x1, sy = x0 <= x1 ? y0 : y1, ey = x0 <= x1 ? y1 : y0;
      const int64_t k = ((int64_t)(ey - sy) << 15) / adx;
      int64_t acc = (int64_t)sy << 15;
      for (MLong i = 0; i < adx; ++i) {
        acc += k;
        put(sx + i, (MLong)(acc >> 15));
      }
      put(x0 <= x1 ? x1 : x0, ey);
    } else {
      const MLong sy = y0 <= y1 ? y0 : y1, sx = y0 <= y1 ? x0 : x1, ex = y0 <= y1 ? x1 : x0;
      const int64_t k = ((int64_t)(ex - sx) << 15) / ady;
      int64_t acc = (int64_t)sx << 15;
      for (MLong i = 0; i < ady; ++i) {
        acc += k;
        put((MLong)(acc >> 15), sy + i);
      }
      put(ex, y0 <= y1 ? y1 : y0);
    }
    return;
  }
  // Thick case: the other coordinate is widened by ±t. Equal end points fall into this branch,
  // giving a vertical run of 2t+1 pixels.
  if (adx == ady) {
    const MLong sx = dx >= 0 ? 1 : -1, sy = dy >= 0 ? 1 : -1;
    const MLong xa = x0 < x1 ? x0 : x1, xb = x0 < x1 ? x1 : x0;
    for (MLong x = xa; x <= xb; ++x) {
      const MLong y = y0 + (x - x0) * sx * sy;
      for (MLong k = y - t; k <= y + t; ++k) put(x, k);
    }
  } else if (adx > ady) {
    const MLong xa = x0 < x1 ? x0 : x1, xb = x0 < x1 ? x1 : x0;
    for (MLong x = xa; x <= xb; ++x) {
      // Truncating 64-bit division; the loop runs along x, so x1-x0 is nonzero.
      const MLong y = (MLong)(((int64_t)(x - x0) * (y1 - y0) + (int64_t)y0 * (x1 - x0)) / (x1 - x0));
      for (MLong k = y - t; k <= y + t; ++k) put(x, k);
    }
  } else {
    const MLong ya = y0 < y1 ? y0 : y1, yb = y0 < y1 ? y1 : y0;
    for (MLong y = ya; y <= yb; ++y) {
      const MLong x = (MLong)(((int64_t)(y - y0) * (x1 - x0) + (int64_t)x0 * (y1 - y0)) / (y1 - y0));
      for (MLong k = x - t; k <= x + t; ++k) put(k, y);
    }
  }
}

SP_EXPORT MLong afmMaskFillBySeed(MHandle hMem, const AfmMask *pSrc, AfmMask *pDst, MRECT *pRect, MLong sx, MLong sy,
                                  AfmFun cmp, MLong value, AfmFun set, MLong fill) {
  const MLong w = pSrc->lWidth, h = pSrc->lHeight;
  // Returns 0 when the seed is off the mask, the sizes differ or the seed does not satisfy cmp.
  if (sx < 0 || sy < 0 || sx >= w || sy >= h) return 0;
  if (pDst->lWidth != w || pDst->lHeight != h) return 0;
  if (!belongs(cmp, *px(pSrc, sx, sy), value)) return 0;
  *px(pDst, sx, sy) = valueOf(set, *px(pSrc, sx, sy), fill);
  MRECT bound = {sx, sy, sx, sy};
  // The span stack holds 2h entries; when it is within two of full, scan returns early and the
  // rest of that row is not pushed.
  const MLong cap = 2 * h;
  Span *stack = (Span *)MMemAlloc(hMem, (MLong)sizeof(Span) * cap);
  if (!stack) {
    if (pRect) *pRect = bound;
    return 0;
  }
  MLong top = 0, count = 0;
  // dir 0 makes both neighbouring rows of the seed span be scanned in full.
  stack[top++] = Span{sy, sx, sx + 1, 0, sx, sx + 1};
  auto canTake = [&](MLong x, MLong y) {
    const MByte s = *px(pSrc, x, y);
    // A pixel already holding its target value is not taken again, which stops the fill from
    // revisiting pixels.
    return belongs(cmp, s, value) && *px(pDst, x, y) != valueOf(set, s, fill);
  };
  auto take = [&](MLong x, MLong y) {
    *px(pDst, x, y) = valueOf(set, *px(pSrc, x, y), fill);
    ++count;
  };
  // Scans row y over [L, R) and pushes the runs found with direction dir.
  auto scan = [&](MLong y, MLong L, MLong R, MLong dir) {
    MLong runStart = -1;
    MLong x = L;
    // If the first column is fillable, the run is extended left past L; L itself is taken by the
    // main loop.
    if (L < R && canTake(L, y)) {
      MLong l = L;
      while (l - 1 >= 0 && canTake(l - 1, y)) {
        --l;
        take(l, y);
      }
      runStart = l;
      if (l < bound.left) bound.left = l;
    }
    while (x < R) {
      if (top >= cap - 2) return;
      if (!canTake(x, y)) {
        ++x;
        continue;
      }
      if (runStart < 0) runStart = x;
      // Runs can extend right beyond R, up to the mask width.
      while (x < w && canTake(x, y)) {
        take(x, y);
        ++x;
      }
      const MLong end = x;
      const MLong pend = end > R ? R : end;
      // bound.right stores the exclusive end, while top and bottom store rows themselves.
      stack[top++] = Span{y, runStart, end, dir, runStart > L ? runStart : L, pend};
      if (end > bound.right) bound.right = end;
      if (runStart < bound.left) bound.left = runStart;
      if (y < bound.top) bound.top = y;
      if (y > bound.bottom) bound.bottom = y;
      runStart = -1;
    }
    if (runStart >= 0 && top < cap - 2) {
      stack[top++] = Span{y, runStart, x, dir, runStart > L ? runStart : L, x > R ? R : x};
    }
  };
  while (top > 0) {
    const Span s = stack[--top];
    // For the side a span came from, only the parts outside [pstart,pend) are rescanned, since the
    // parent row already covers that range.
    if (s.row > 0) {
      const MLong y = s.row - 1;
      if (s.dir == -1) {
        scan(y, s.start, s.pstart, +1);
        scan(y, s.pend, s.end, +1);
      } else {
        scan(y, s.start, s.end, +1);
      }
    }
    if (s.row < h - 1) {
      const MLong y = s.row + 1;
      if (s.dir == +1) {
        scan(y, s.start, s.pstart, -1);
        scan(y, s.pend, s.end, -1);
      } else {
        scan(y, s.start, s.end, -1);
      }
    }
  }
  MMemFree(hMem, stack);
  if (pRect) *pRect = bound;
  // The seed is written before the loop and is not counted.
  return count;
}

SP_EXPORT MLong afmMaskFillBySeedEx(MHandle hMem, const AfmMask *pSrc, AfmMask *pDst, MRECT *pRect,
                                    const AfmMask *pLimit, MLong sx, MLong sy, AfmFun cmp, MLong value, AfmFun set,
                                    MLong fill) {
  const MLong w = pSrc->lWidth, h = pSrc->lHeight;
  // Coordinates are kept as MShort pairs, so both sides must be at most 32767.
  if (sx < 0 || sy < 0 || sx >= w || sy >= h || w > 32767 || h > 32767) return 0;
  // The stack holds w*h*4 (x,y) entries of two MShort each, i.e. cap*4 bytes.
  const int64_t capL = (int64_t)w * h * 4;
  if (capL * 4 > 0x7FFFFFF0) return 0;
  const MLong cap = (MLong)capL;
  MShort *stack = (MShort *)MMemAlloc(hMem, cap * 4);
  if (!stack) return 0;
  if (pRect) afmRectSet(pRect, sx, sy, sx, sy);
  MLong top = 0, count = 0;
  stack[0] = (MShort)sx;
  stack[1] = (MShort)sy;
  top = 1;
  while (top > 0) {
    --top;
    const MLong x = stack[2 * top], y = stack[2 * top + 1];
    const MByte s = *px(pSrc, x, y);
    // Tests happen when a pixel is popped, so neighbours are pushed without checking. A zero in
    // pLimit blocks a pixel, and a pixel already at its target value is skipped.
    if (!belongs(cmp, s, value)) continue;
    if (pLimit && *px(pLimit, x, y) == 0) continue;
    const MByte v = valueOf(set, s, fill);
    MByte *d = px(pDst, x, y);
    if (*d == v) continue;
    *d = v;
    ++count;
    // pRect starts as the seed point and grows with inclusive coordinates; since it only grows,
    // the else branches are enough.
    if (pRect) {
      if (x < pRect->left)
        pRect->left = x;
      else if (x > pRect->right)
        pRect->right = x;
      if (y < pRect->top)
        pRect->top = y;
      else if (y > pRect->bottom)
        pRect->bottom = y;
    }
    // Near capacity no neighbours are pushed, so the fill can stop short.
    if (top < cap - 4) {
      auto push = [&](MLong nx, MLong ny) {
        stack[2 * top] = (MShort)nx;
        stack[2 * top + 1] = (MShort)ny;
        ++top;
      };
      if (x > 0) push(x - 1, y);
      if (x < w - 1) push(x + 1, y);
      if (y > 0) push(x, y - 1);
      if (y < h - 1) push(x, y + 1);
    }
  }
  MMemFree(hMem, stack);
  return count;
}

SP_EXPORT void afmMaskConvex(AfmMask *pMask, AfmFun cmp, MLong value, AfmFun set, MLong fill) {
  const MLong w = pMask->lWidth, h = pMask->lHeight;
  auto in = [&](MLong x, MLong y) { return belongs(cmp, *px(pMask, x, y), value); };
  // Bounding rows and columns of the pixels that satisfy cmp; an empty region returns without
  // writing.
  MLong topRow = -1, botRow = -1, leftCol = w, rightCol = -1;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      if (in(x, y)) {
        if (topRow < 0) topRow = y;
        botRow = y;
        if (x < leftCol) leftCol = x;
        if (x > rightCol) rightCol = x;
      }
  if (topRow < 0) return;
  auto rowFirst = [&](MLong y) {
    for (MLong x = leftCol; x <= rightCol; ++x)
      if (in(x, y)) return x;
    return (MLong)-1;
  };
  auto rowLast = [&](MLong y) {
    for (MLong x = rightCol; x >= leftCol; --x)
      if (in(x, y)) return x;
    return (MLong)-1;
  };
  auto colFirst = [&](MLong x) {
    for (MLong y = topRow; y <= botRow; ++y)
      if (in(x, y)) return y;
    return (MLong)-1;
  };
  auto colLast = [&](MLong x) {
    for (MLong y = botRow; y >= topRow; --y)
      if (in(x, y)) return y;
    return (MLong)-1;
  };
  // Ends of the runs on the extreme rows and columns; the outline joins these corners.
  const MLong tl = rowFirst(topRow), tr = rowLast(topRow), bl = rowFirst(botRow), br = rowLast(botRow);
  const MLong lt = colFirst(leftCol), lb = colLast(leftCol), rt = colFirst(rightCol), rb = colLast(rightCol);
  auto set1 = [&](MLong x, MLong y) { *px(pMask, x, y) = valueOf(set, *px(pMask, x, y), fill); };
  auto addSeg = [&](MLong a, MLong b, MLong c, MLong d) { plainLine(pMask, a, b, c, d, set, fill); };
  // The scans below read the mask as it is being written, so painted pixels that satisfy cmp count
  // in later scans.
  for (MLong x = tl; x <= tr; ++x) set1(x, topRow);
  for (MLong x = bl; x <= br; ++x) set1(x, botRow);
  for (MLong y = lt; y <= lb; ++y) set1(leftCol, y);
  for (MLong y = rt; y <= rb; ++y) set1(rightCol, y);
  // Staircase chains from the corners of the straight edges towards the extreme columns.
  {
    // Walks down from the top-left corner to row lt and joins each row that starts further left
    // with a segment. Example: first columns 5, 3, 1 at rows 0, 2, 4 give (5,0)-(3,2) and
    // (3,2)-(1,4).
    MLong cx = tl, cy = topRow;
    for (MLong y = topRow + 1; y <= lt; ++y) {
      const MLong f = rowFirst(y);
      if (f >= 0 && f < cx) {
        addSeg(cx, cy, f, y);
        cx = f;
        cy = y;
      }
    }
  }
  {
    // Same walk upward from the bottom-left corner.
    MLong cx = bl, cy = botRow;
    for (MLong y = botRow - 1; y >= lb; --y) {
      const MLong f = rowFirst(y);
      if (f >= 0 && f < cx) {
        addSeg(cx, cy, f, y);
        cx = f;
        cy = y;
      }
    }
  }
  {
    // Same walk downward on the right, joining rows that end further right.
    MLong cx = tr, cy = topRow;
    for (MLong y = topRow + 1; y <= rt; ++y) {
      const MLong f = rowLast(y);
      if (f > cx) {
        addSeg(cx, cy, f, y);
        cx = f;
        cy = y;
      }
    }
  }
  {
    // Same walk upward on the bottom-right.
    MLong cx = br, cy = botRow;
    for (MLong y = botRow - 1; y >= rb; --y) {
      const MLong f = rowLast(y);
      if (f > cx) {
        addSeg(cx, cy, f, y);
        cx = f;
        cy = y;
      }
    }
  }
}

SP_EXPORT MLong afmFillHollowInGray(MHandle hMem, MByte *data, MLong pitch, MLong w, MLong h, AfmFun cmp,
                                    MLong value, MLong fill) {
  AfmMask scratch;
  // Allocation failure returns the error; scratch data is then null, so the release call does
  // nothing.
  MLong rc = afmMaskCreate(hMem, &scratch, w, h);
  if (rc != AFM_OK) {
    afmMaskRelease(hMem, &scratch);
    return rc;
  }
  afmMaskSet(&scratch, 0);
  // A view of the caller's buffer with no copy, so the fill reads the plane directly.
  AfmMask plane = {data, pitch, w, h};
  auto seed = [&](MLong x, MLong y) {
    // Only border pixels equal to 0 and not yet reached start a fill; reachable pixels are marked
    // 255 in scratch.
    if (data[(ptrdiff_t)y * pitch + x] == 0 && scratch.pData[(ptrdiff_t)y * scratch.lPitch + x] == 0)
      afmMaskFillBySeed(hMem, &plane, &scratch, nullptr, x, y, cmp, value, nullptr, 255);
  };
  for (MLong x = 0; x < w; ++x) {
    seed(x, 0);
    seed(x, h - 1);
  }
  for (MLong y = 0; y < h; ++y) {
    seed(0, y);
    seed(w - 1, y);
  }
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MByte *p = data + (ptrdiff_t)y * pitch + x;
      // Pixels that satisfy cmp but were not reached from the border are enclosed, and get fill.
      if (belongs(cmp, *p, value) && scratch.pData[(ptrdiff_t)y * scratch.lPitch + x] == 0) *p = (MByte)fill;
    }
  afmMaskRelease(hMem, &scratch);
  return AFM_OK;
}

SP_EXPORT MLong afmMaskErode(MHandle hMem, const AfmMask *pSrc, AfmMask *pDst, MLong r) {
  // Copies src into dst, then hands dst's buffer to Erose_Gray with r and returns its result.
  afmMaskCpy(pSrc, pDst);
  return Erose_Gray(hMem, pDst->pData, pDst->lPitch, pDst->lWidth, pDst->lHeight, r);
}

SP_EXPORT MLong afmMaskDilate(MHandle hMem, const AfmMask *pSrc, AfmMask *pDst, MLong r) {
  // Copies src into dst, then hands dst's buffer to Dilate_Gray with r and returns its result.
  afmMaskCpy(pSrc, pDst);
  return Dilate_Gray(hMem, pDst->pData, pDst->lPitch, pDst->lWidth, pDst->lHeight, r);
}

}  // extern "C"
