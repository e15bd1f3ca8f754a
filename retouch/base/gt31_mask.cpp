// Masks of the retouch toolkit: 8-bit planes with a rectangle of interest; creation, copy,
// rectangles, bounding boxes, fills, set operations, min/max filters, lines, convex completion and
// region labelling.
#include <cstring>

#include "gt31_base.h"
#include "gt31_internal.h"

using namespace gt31;

namespace {

// Rectangles are half-open, with right and bottom one past the last pixel, so equal edges mean
// empty.
inline bool RectEmpty(const MRECT &r) { return r.left >= r.right || r.top >= r.bottom; }

// A null test means plain equality with tv; otherwise test receives the pixel first and tv second.
inline bool Matches(GT31MaskFun test, MDWord tv, MDWord px) { return test != nullptr ? test(px, tv) != 0 : px == tv; }

// Separable minimum (or maximum) over a (2r+1)^2 window of the interior of src into dst; dst
// already holds src everywhere else.
template <bool kMin>
MLong MinMaxFilter(MHandle mem, const GT31Mask *src, GT31Mask *dst, MLong size) {
  // r = size / 2, so sizes 2 and 3 give radius 1 and size 4 gives radius 2, a 5 x 5 window.
  const MLong r = size / 2;
  const MLong w = src->lWidth, h = src->lHeight;
  // A shared plane counts as in place. Otherwise dst must have src's size for the copy, and dst's
  // rect becomes src's.
  const bool same = src == dst || src->pData == dst->pData;
  if (!same) {
    const MLong rc = GT31MaskCpy(src, dst);
    if (rc != ZGT_OK) return rc;
  }
  // With no radius, or an image smaller than one window, dst stays the plain copy, borders
  // included.
  if (r <= 0 || w < 2 * r + 1 || h < 2 * r + 1) return ZGT_OK;
  // Row pass over every row into a temporary plane, then the column pass writes the interior.
  PoolBuf<MByte> tmp(mem, src->lPitch * h);
  if (!tmp) return ZGT_ERR_NO_MEMORY;
  // Every row of src is filtered before any dst pixel changes, so src and dst may be the same
  // plane.
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src->pData + (ptrdiff_t)y * src->lPitch;
    MByte *t = tmp.get() + (ptrdiff_t)y * src->lPitch;
    for (MLong x = r; x < w - r; ++x) {
      MLong m = s[x - r];
      for (MLong k = x - r + 1; k <= x + r; ++k) m = kMin ? Min(m, s[k]) : Max(m, s[k]);
      t[x] = (MByte)m;
    }
  }
  for (MLong y = r; y < h - r; ++y) {
    MByte *d = dst->pData + (ptrdiff_t)y * dst->lPitch;
    for (MLong x = r; x < w - r; ++x) {
      MLong m = tmp[(ptrdiff_t)(y - r) * src->lPitch + x];
      for (MLong k = y - r + 1; k <= y + r; ++k) {
        const MLong v = tmp[(ptrdiff_t)k * src->lPitch + x];
        m = kMin ? Min(m, v) : Max(m, v);
      }
      d[x] = (MByte)m;
    }
  }
  return ZGT_OK;
}

// The set operations choose their operands alike: dst starts as a copy of b unless dst is a.
const GT31Mask *OtherOperand(const GT31Mask *a, const GT31Mask *b, GT31Mask *dst) {
  // When dst is a, or shares its plane, dst already holds a and b is the operand combined in.
  // Otherwise dst becomes a copy of b, rect included, and a is combined in.
  if (dst == a || dst->pData == a->pData) return b;
  GT31MaskCpy(b, dst);
  return a;
}

// Sets each pixel on the line from (x0, y0) to (x1, y1), both ends included, one per step along
// the longer axis. The other coordinate is the integer quotient of the offset, so (0, 0) to (4, 2)
// sets rows 0, 0, 1, 1, 2. No bounds are checked, and a line of length zero sets nothing.
void MaskLine(MByte *px, MLong pitch, MLong x0, MLong y0, MLong x1, MLong y1, GT31MaskFun setter, MDWord value) {
  auto put = [&](MLong x, MLong y) {
    MByte *p = px + (ptrdiff_t)y * pitch + x;
    *p = (MByte)(setter != nullptr ? setter(*p, value) : value);
  };
  const MLong dx = x1 - x0, dy = y1 - y0;
  if (Abs(dy) < Abs(dx)) {
    // Swapping the ends keeps the step count n positive.
    if (x1 < x0) {
      MLong t = x0; x0 = x1; x1 = t;
      t = y0; y0 = y1; y1 = t;
    }
    const MLong n = x1 - x0;
    for (MLong i = 0; i <= n; ++i) put(x0 + i, y0 + (y1 - y0) * i / n);
  } else if (dy != 0) {
    if (y1 < y0) {
      MLong t = x0; x0 = x1; x1 = t;
      t = y0; y0 = y1; y1 = t;
    }
    const MLong n = y1 - y0;
    for (MLong i = 0; i <= n; ++i) put(x0 + (x1 - x0) * i / n, y0 + i);
  }
}

}  // namespace

extern "C" {

// The pitch is the width rounded up to 4. Zero or negative sizes report ZGT_ERR_NO_MEMORY like a
// refused allocation, and on any failure only pData is cleared. The rect starts empty, so the set
// operations treat a new mask as empty until it is given a rect.
SP_EXPORT MLong GT31MaskCreate(MHandle hMem, GT31Mask *m, MLong w, MLong h) {
  const MLong pitch = GT31JMemLength(w);
  MByte *p = (w > 0 && h > 0) ? (MByte *)GT31JMemAlloc(hMem, pitch * h) : nullptr;
  if (p == nullptr) {
    m->pData = nullptr;
    return ZGT_ERR_NO_MEMORY;
  }
  m->pData = p;
  m->lPitch = pitch;
  m->lWidth = w;
  m->lHeight = h;
  m->rect = MRECT{0, 0, 0, 0};
  return ZGT_OK;
}

// Clears pData, so a second call does nothing.
SP_EXPORT void GT31MaskRelease(MHandle hMem, GT31Mask *m) {
  if (m == nullptr || m->pData == nullptr) return;
  GT31JMemFree(hMem, m->pData);
  m->pData = nullptr;
}

// Writes lWidth bytes a row and leaves the pitch padding and rect as they were.
SP_EXPORT void GT31MaskSet(GT31Mask *m, MLong value) {
  for (MLong y = 0; y < m->lHeight; ++y) std::memset(m->pData + (ptrdiff_t)y * m->lPitch, (MByte)value, m->lWidth);
}

// Sizes must match exactly, and rect is copied along with the pixels. A shared plane returns at
// once, without copying rect.
SP_EXPORT MLong GT31MaskCpy(const GT31Mask *src, GT31Mask *dst) {
  if (src == dst || src->pData == dst->pData) return ZGT_OK;
  if (src->lWidth != dst->lWidth || src->lHeight != dst->lHeight) return ZGT_ERR_SIZE;
  GT31JImgMemCpy(dst->pData, dst->lPitch, src->pData, src->lPitch, src->lWidth, src->lHeight);
  dst->rect = src->rect;
  return ZGT_OK;
}

// Wraps the mask as a gray image over the same bytes without allocating, so GT31ImgRelease on the
// image would free the mask's plane.
SP_EXPORT void GT31Mask2Img(const GT31Mask *m, GT31Image *img) {
  std::memset(img, 0, sizeof *img);
  img->lWidth = m->lWidth;
  img->lHeight = m->lHeight;
  img->dwFormat = GT31_FMT_GRAY;
  img->lPitch[0] = m->lPitch;
  img->pBuffer = m->pData;
}

// Clamps each edge to the bounds. An edge already inside stays put, and an inverted rect stays
// inverted.
SP_EXPORT void GT31RectTrim(MRECT *r, MLong l, MLong t, MLong rt, MLong b) {
  if (r->left < l) r->left = l;
  if (r->top < t) r->top = t;
  if (r->right > rt) r->right = rt;
  if (r->bottom > b) r->bottom = b;
}

// Takes plain min/max of the edges, so an empty rect still widens the result; callers test for
// emptiness first.
SP_EXPORT void GT31RectUnion(MRECT *out, const MRECT *a, const MRECT *b) {
  const MRECT r{Min(a->left, b->left), Min(a->top, b->top), Max(a->right, b->right), Max(a->bottom, b->bottom)};
  *out = r;
}

SP_EXPORT void GT31RectIntersect(MRECT *out, const MRECT *a, const MRECT *b) {
  const MRECT r{Max(a->left, b->left), Max(a->top, b->top), Min(a->right, b->right), Min(a->bottom, b->bottom)};
  *out = r;
}

// Sets rect to the half-open bounding box of the nonzero pixels, or to all zeros when there are
// none. A single set pixel at (3, 2) gives {3, 2, 4, 3}.
SP_EXPORT void GT31MaskRange(GT31Mask *m) {
  if (m == nullptr) return;
  MLong l = m->lWidth, t = m->lHeight, r = -1, b = -1;
  for (MLong y = 0; y < m->lHeight; ++y) {
    const MByte *row = m->pData + (ptrdiff_t)y * m->lPitch;
    for (MLong x = 0; x < m->lWidth; ++x) {
      if (row[x] == 0) continue;
      l = Min(l, x);
      r = Max(r, x);
      t = Min(t, y);
      // Rows are scanned in ascending order, so the last row seen is the bottom.
      b = y;
    }
  }
  m->rect = r < 0 ? MRECT{0, 0, 0, 0} : MRECT{l, t, r + 1, b + 1};
}

// Gives the bounding box of the pixels that differ from value, shifted by rect.left and rect.top.
// With no such pixel the result is an empty rect at that offset.
SP_EXPORT void GT31MaskValidRect(MRECT *out, const GT31Mask *m, MLong value) {
  const MLong w = m->lWidth, h = m->lHeight;
  auto rowHas = [&](MLong y) {
    const MByte *row = m->pData + (ptrdiff_t)y * m->lPitch;
    for (MLong x = 0; x < w; ++x)
      if (row[x] != (MByte)value) return true;
    return false;
  };
  MLong top = 0;
  while (top < h && !rowHas(top)) ++top;
  if (top == h) {
    *out = MRECT{m->rect.left, m->rect.top, m->rect.left, m->rect.top};
    return;
  }
  MLong bottom = h - 1;
  while (bottom > top && !rowHas(bottom)) --bottom;
  MLong minX = w, maxX = -1;
  for (MLong y = top; y <= bottom; ++y) {
    const MByte *row = m->pData + (ptrdiff_t)y * m->lPitch;
    // Each row needs scanning only left of the best minX so far and right of the best maxX, so the
    // work shrinks as the box grows.
    for (MLong x = 0; x < minX; ++x)
      if (row[x] != (MByte)value) {
        minX = x;
        break;
      }
    for (MLong x = w - 1; x > maxX; --x)
      if (row[x] != (MByte)value) {
        maxX = x;
        break;
      }
  }
  *out = MRECT{minX + m->rect.left, top + m->rect.top, maxX + 1 + m->rect.left, bottom + 1 + m->rect.top};
}

// Packs the first index whose value is at least thr into the low 16 bits and one past the last
// such index into the high 16. Row {0, 5, 9, 2} with thr 5 gives 0x00030001; no match gives first
// = w and end = 0.
SP_EXPORT MDWord GT31MaskLineRange(const MByte *row, MLong w, MLong thr) {
  MLong first = w, end = 0;
  for (MLong i = 0; i < w; ++i) {
    if (row[i] < thr) continue;
    if (first == w) first = i;
    end = i + 1;
  }
  return ((MDWord)first & 0xFFFF) | ((MDWord)end << 16);
}

// Within rect trimmed to the mask, replaces each matching pixel by setter(old, sv), or by sv when
// setter is null. Returns how many pixels matched, whether or not they changed.
SP_EXPORT MLong GT31MaskFill(GT31Mask *m, GT31MaskFun test, MDWord tv, GT31MaskFun setter, MDWord sv) {
  MRECT r = m->rect;
  GT31RectTrim(&r, 0, 0, m->lWidth, m->lHeight);
  MLong n = 0;
  for (MLong y = r.top; y < r.bottom; ++y) {
    MByte *row = m->pData + (ptrdiff_t)y * m->lPitch;
    for (MLong x = r.left; x < r.right; ++x) {
      if (!Matches(test, tv, row[x])) continue;
      row[x] = (MByte)(setter != nullptr ? setter(row[x], sv) : sv);
      ++n;
    }
  }
  return n;
}

// Flood-fills from (sx, sy) through 4-connected pixels inside rect trimmed to the mask. It uses an
// explicit stack of rect-relative MShort pairs with room for one pair per rect pixel. Afterwards
// rect is the bounding box of the changed pixels, and the return value is how many changed.
SP_EXPORT MLong GT31MaskFillBySeed(MHandle hMem, GT31Mask *m, MLong sx, MLong sy, GT31MaskSeedFun test, MDWord tv,
                                   GT31MaskSeedFun setter, MDWord sv) {
  MRECT r = m->rect;
  GT31RectTrim(&r, 0, 0, m->lWidth, m->lHeight);
  const MLong rw = r.right - r.left, rh = r.bottom - r.top;
  const MLong cap = rw > 0 && rh > 0 ? rw * rh : 0;
  PoolBuf<MShort> stack(hMem, 2 * cap);
  // A seed outside the rect, or no stack memory, leaves a 1 x 1 rect at the corner and fills
  // nothing.
  if (!stack || sx < r.left || sx >= r.right || sy < r.top || sy >= r.bottom) {
    m->rect = MRECT{r.left, r.top, r.left + 1, r.top + 1};
    return 0;
  }
  MLong n = 0, top = 0;
  MLong minX = rw, minY = rh, maxX = -1, maxY = -1;
  stack[0] = (MShort)(sx - r.left);
  stack[1] = (MShort)(sy - r.top);
  top = 1;
  while (top > 0) {
    // The last pair pushed is taken first, so the fill goes depth first.
    const MLong x = stack[2 * (top - 1)], y = stack[2 * (top - 1) + 1];
    --top;
    MByte *row = m->pData + (ptrdiff_t)(y + r.top) * m->lPitch;
    const MLong ax = x + r.left;
    const MDWord old = row[ax];
    // The callbacks also get the row and the absolute x, so they can look at neighbouring pixels.
    const bool pass = test != nullptr ? test(old, tv, row, ax) != 0 : old == tv;
    if (!pass) continue;
    const MDWord nv = (MByte)(setter != nullptr ? setter(old, sv, row, ax) : sv);
    // A pixel the setter would leave unchanged neither counts nor spreads. This is also what stops
    // filled pixels from being taken again, as long as the setter changes them.
    if (nv == old) continue;
    row[ax] = (MByte)nv;
    ++n;
    minX = Min(minX, x);
    maxX = Max(maxX, x);
    minY = Min(minY, y);
    maxY = Max(maxY, y);
    const MLong nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto &q : nb) {
      if (q[0] < 0 || q[0] >= rw || q[1] < 0 || q[1] >= rh) continue;
      // Near a full stack the remaining neighbours of this pixel are not pushed, so a large region
      // can stop short.
      if (top >= cap - 4) break;
      stack[2 * top] = (MShort)q[0];
      stack[2 * top + 1] = (MShort)q[1];
      ++top;
    }
  }
  // When nothing changed, rect becomes empty at the corner.
  if (n == 0) {
    m->rect = MRECT{r.left, r.top, r.left, r.top};
    return 0;
  }
  m->rect = MRECT{r.left + minX, r.top + minY, r.left + Min(maxX + 1, rw), r.top + Min(maxY + 1, rh)};
  return n;
}

// Stores the per-pixel minimum of a and b in dst, computed only over dst's rect intersected with
// the other operand's; dst pixels outside it keep their values. An empty dst rect leaves dst as it
// is, and an empty other rect zeroes all of dst.
SP_EXPORT MLong GT31MaskIntersect(const GT31Mask *a, const GT31Mask *b, GT31Mask *dst) {
  const GT31Mask *o = OtherOperand(a, b, dst);
  if (RectEmpty(dst->rect)) return ZGT_OK;
  if (RectEmpty(o->rect)) {
    GT31MaskSet(dst, 0);
    return ZGT_OK;
  }
  GT31RectIntersect(&dst->rect, &dst->rect, &o->rect);
  MRECT r = dst->rect;
  // Both planes are read, so the loop stays within the smaller of the two sizes.
  GT31RectTrim(&r, 0, 0, Min(dst->lWidth, o->lWidth), Min(dst->lHeight, o->lHeight));
  for (MLong y = r.top; y < r.bottom; ++y) {
    MByte *d = dst->pData + (ptrdiff_t)y * dst->lPitch;
    const MByte *s = o->pData + (ptrdiff_t)y * o->lPitch;
    for (MLong x = r.left; x < r.right; ++x) d[x] = (MByte)Min(d[x], s[x]);
  }
  return ZGT_OK;
}

// Stores the per-pixel maximum, and rect grows to the union. An empty dst rect turns dst into a
// copy of the other operand, which needs equal sizes.
SP_EXPORT MLong GT31MaskUnion(const GT31Mask *a, const GT31Mask *b, GT31Mask *dst) {
  const GT31Mask *o = OtherOperand(a, b, dst);
  if (RectEmpty(dst->rect)) return GT31MaskCpy(o, dst);
  if (RectEmpty(o->rect)) return ZGT_OK;
  GT31RectUnion(&dst->rect, &dst->rect, &o->rect);
  // Only the other operand's rect can raise values, so only that rect is scanned.
  MRECT r = o->rect;
  GT31RectTrim(&r, 0, 0, Min(dst->lWidth, o->lWidth), Min(dst->lHeight, o->lHeight));
  for (MLong y = r.top; y < r.bottom; ++y) {
    MByte *d = dst->pData + (ptrdiff_t)y * dst->lPitch;
    const MByte *s = o->pData + (ptrdiff_t)y * o->lPitch;
    for (MLong x = r.left; x < r.right; ++x) d[x] = (MByte)Max(d[x], s[x]);
  }
  return ZGT_OK;
}

// dst = a minus b, saturating at 0, over a's rect: 200 - 50 gives 150 and 50 - 200 gives 0. dst
// must match a's size, and its rect stays a's.
SP_EXPORT MLong GT31MaskSub(const GT31Mask *a, const GT31Mask *b, GT31Mask *dst) {
  const MLong rc = GT31MaskCpy(a, dst);
  if (rc != ZGT_OK) return rc;
  MRECT r = a->rect;
  GT31RectTrim(&r, 0, 0, Min(a->lWidth, b->lWidth), Min(a->lHeight, b->lHeight));
  for (MLong y = r.top; y < r.bottom; ++y) {
    MByte *d = dst->pData + (ptrdiff_t)y * dst->lPitch;
    const MByte *s = b->pData + (ptrdiff_t)y * b->lPitch;
    for (MLong x = r.left; x < r.right; ++x)
      if (s[x] != 0) d[x] = (MByte)(d[x] > s[x] ? d[x] - s[x] : 0);
  }
  return ZGT_OK;
}

// Erosion takes the window minimum and dilation below takes the maximum; radius and borders follow
// MinMaxFilter.
SP_EXPORT MLong GT31MaskErode(MHandle hMem, const GT31Mask *src, GT31Mask *dst, MLong size) {
  return MinMaxFilter<true>(hMem, src, dst, size);
}

SP_EXPORT MLong GT31MaskDilate(MHandle hMem, const GT31Mask *src, GT31Mask *dst, MLong size) {
  return MinMaxFilter<false>(hMem, src, dst, size);
}

// Draws the outline lines that make the matching region within rect convex, writing through setter
// as GT31MaskFill does, in four passes.
SP_EXPORT void GT31MaskConvex(GT31Mask *m, GT31MaskFun test, MDWord tv, GT31MaskFun setter, MDWord sv) {
  MRECT r = m->rect;
  GT31RectTrim(&r, 0, 0, m->lWidth, m->lHeight);
  if (RectEmpty(r)) return;
  auto match = [&](MLong x, MLong y) { return Matches(test, tv, m->pData[(ptrdiff_t)y * m->lPitch + x]); };
  // Each side (right, left, bottom, top) is a chain of boundary points, one per row (column); from
  // each chain vertex the line goes to the later point that leans out most (the farthest of equal
  // leans), so the joined outline is convex. A line only touches rows (columns) up to the vertex
  // it ends at, and the walk scans only rows (columns) beyond it.
  for (int side = 0; side < 4; ++side) {
    // Side 0 takes the last match of each row, side 1 the first, side 2 the last of each column
    // and side 3 the first.
    const bool rows = side < 2, far = (side & 1) == 0;
    const MLong a0 = rows ? r.top : r.left, a1 = rows ? r.bottom : r.right;
    const MLong lo = rows ? r.left : r.top, hi = rows ? r.right : r.bottom;
    auto boundary = [&](MLong a) {
      for (MLong i = 0; i < hi - lo; ++i) {
        const MLong b = far ? hi - 1 - i : lo + i;
        if (rows ? match(b, a) : match(a, b)) return b;
      }
      return (MLong)-1;
    };
    MLong va = a0, vb = -1;
    while (va < a1 && (vb = boundary(va)) < 0) ++va;
    while (va < a1) {
      MLong na = -1, nb = 0;
      for (MLong a = va + 1; a < a1; ++a) {
        const MLong b = boundary(a);
        if (b < 0) continue;
        // Lean (b - vb) / (a - va), outwards positive; compared by cross-multiplication.
        const MInt64 lean = (MInt64)(far ? b - vb : vb - b) * (na < 0 ? 1 : na - va);
        const MInt64 best = (MInt64)(far ? nb - vb : vb - nb) * (a - va);
        if (na < 0 || lean >= best) {
          na = a;
          nb = b;
        }
      }
      // When no later row or column matches, the side is finished.
      if (na < 0) break;
      if (rows) MaskLine(m->pData, m->lPitch, vb, va, nb, na, setter, sv);
      else MaskLine(m->pData, m->lPitch, va, vb, na, nb, setter, sv);
      va = na;
      vb = nb;
    }
  }
}

// Labels 4-connected regions of matching pixels in one pass over the rows, merging labels through
// the union table, then renumbers the roots 1..count. labels is w x h with pitch w, and 0 marks
// background; table needs 2 * tableSize entries. Returns the region count, or -1 when more
// provisional labels are needed than tableSize - 1 or 0x3FFF allow.
SP_EXPORT MLong GT31MaskColor(const MByte *px, MLong w, MLong h, MLong pitch, GT31MaskFun test, MDWord tv,
                              MWord *labels, MShort *table, MLong tableSize) {
  std::memset(labels, 0, sizeof(MWord) * (size_t)w * (size_t)h);
  // table[2k] = parent of label k; table[2k + 1] = 0x4000 once k is a root's final number.
  auto root = [&](MLong k) {
    while (table[2 * k] != k) k = table[2 * k];
    return k;
  };
  MLong next = 1;
  for (MLong y = 0; y < h; ++y) {
    const MByte *row = px + (ptrdiff_t)y * pitch;
    for (MLong x = 0; x < w; ++x) {
      if (!Matches(test, tv, row[x])) continue;
      // Only the left and upper neighbours have labels yet.
      const MLong left = x > 0 ? labels[(ptrdiff_t)y * w + x - 1] : 0;
      const MLong up = y > 0 ? labels[(ptrdiff_t)(y - 1) * w + x] : 0;
      MLong l;
      if (left == 0 && up == 0) {
        if (next >= tableSize || next > 0x3FFF) return -1;
        table[2 * next] = (MShort)next;
        table[2 * next + 1] = 0;
        l = next++;
      } else if (left == 0 || up == 0) {
        l = left != 0 ? left : up;
      } else {
        // When both neighbours are set, their roots join under the smaller number, so a parent is
        // always smaller than its child.
        const MLong a = root(left), b = root(up);
        l = Min(a, b);
        table[2 * Max(a, b)] = (MShort)l;
      }
      labels[(ptrdiff_t)y * w + x] = (MWord)l;
    }
  }
  // Number the roots 1.. and resolve every label to its root's number.
  MLong count = 0;
  for (MLong k = 1; k < next; ++k) {
    if (table[2 * k] == k) {
      // Roots are numbered in order of first appearance, and the flag bit marks the entry as
      // final.
      table[2 * k + 1] = (MShort)(0x4000 | ++count);
    }
  }
  // Every label takes its root's final number. A U shape whose arms got labels 1 and 2 and meet
  // below ends with both arms as region 1.
  for (MLong k = 1; k < next; ++k) table[2 * k + 1] = table[2 * root(k) + 1];
  for (MLong i = 0; i < w * h; ++i)
    if (labels[i] != 0) labels[i] = (MWord)(table[2 * labels[i] + 1] & 0x3FFF);
  return count;
}

}  // extern "C"
