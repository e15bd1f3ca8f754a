// Points and rectangles, rectangle fitting, version text and path utilities.
#include "adk.h"
#include "mpbase.h"

namespace {

inline MLong min_l(MLong a, MLong b) { return a < b ? a : b; }
inline MLong max_l(MLong a, MLong b) { return a > b ? a : b; }
inline bool is_sep(MChar c) { return c == '/' || c == '\\'; }

// Stores r into *out when it is not empty; otherwise clears *out. 1 when kept.
MBool keep_if_not_empty(MRECT *out, const MRECT &r) {
  if (r.left >= r.right || r.top >= r.bottom) {
    *out = MRECT{0, 0, 0, 0};
    return 0;
  }
  *out = r;
  return 1;
}

// A null destination is skipped, so callers may pass null for any output they do not want; src is
// copied whole, with no length limit.
void copy_text(MChar *dst, const MChar *src) {
  if (dst) MSCsCpy(dst, src);
}

}  // namespace

extern "C" {

void ADK_PointSet(MPOINT *pt, MLong x, MLong y) {
  if (pt == nullptr) return;
  pt->x = x;
  pt->y = y;
}

void ADK_PointOffset(MPOINT *pt, MLong dx, MLong dy) {
  if (pt == nullptr) return;
  pt->x += dx;
  pt->y += dy;
}

MBool ADK_PointIsEqual(const MPOINT *pt, MLong x, MLong y) {
  return (pt != nullptr && pt->x == x && pt->y == y) ? 1 : 0;
}

void ADK_SetRect(MRECT *rc, MLong left, MLong top, MLong right, MLong bottom) {
  if (rc) *rc = MRECT{left, top, right, bottom};
}

void ADK_SetRectEmpty(MRECT *rc) {
  if (rc) *rc = MRECT{0, 0, 0, 0};
}

// A null rectangle counts as empty, as does one whose right or bottom does not exceed its left or
// top: {5,0,5,10} is empty.
MBool ADK_IsRectEmpty(const MRECT *rc) {
  return (rc == nullptr || rc->left >= rc->right || rc->top >= rc->bottom) ? 1 : 0;
}

// Only an all-zero rectangle is null; a null pointer gives 0 here, though ADK_IsRectEmpty gives 1
// for it.
MBool ADK_IsRectNull(const MRECT *rc) {
  return (rc != nullptr && rc->left == 0 && rc->top == 0 && rc->right == 0 && rc->bottom == 0) ? 1 : 0;
}

// The test is half-open: left and top are inside, right and bottom are not, so {0,0,10,10} holds
// (9,9) but not (10,5).
MBool ADK_PtInRect(const MRECT *rc, MLong x, MLong y) {
  return (rc != nullptr && x >= rc->left && x < rc->right && y >= rc->top && y < rc->bottom) ? 1 : 0;
}

void ADK_OffsetRect(MRECT *rc, MLong dx, MLong dy) {
  if (rc == nullptr) return;
  rc->left += dx;
  rc->right += dx;
  rc->top += dy;
  rc->bottom += dy;
}

void ADK_InflateRect(MRECT *rc, MLong dl, MLong dt, MLong dr, MLong db) {
  if (rc == nullptr) return;
  rc->left -= dl;
  rc->top -= dt;
  rc->right += dr;
  rc->bottom += db;
}

void ADK_NormalizeRect(MRECT *rc) {
  if (rc == nullptr) return;
  if (rc->left > rc->right) {
    const MLong t = rc->left;
    rc->left = rc->right;
    rc->right = t;
  }
  if (rc->top > rc->bottom) {
    const MLong t = rc->top;
    rc->top = rc->bottom;
    rc->bottom = t;
  }
}

MLong ADK_GetRectWidth(const MRECT *rc) { return rc ? rc->right - rc->left : 0; }
MLong ADK_GetRectHeight(const MRECT *rc) { return rc ? rc->bottom - rc->top : 0; }

MSIZE ADK_GetRectSize(const MRECT *rc) {
  if (rc == nullptr) return MSIZE{0, 0};
  return MSIZE{rc->right - rc->left, rc->bottom - rc->top};
}

MPOINT ADK_RectTopLeft(const MRECT *rc) { return rc ? MPOINT{rc->left, rc->top} : MPOINT{-1, -1}; }

MPOINT ADK_RectBottomRight(const MRECT *rc) {
  return rc ? MPOINT{rc->right, rc->bottom} : MPOINT{-1, -1};
}

MPOINT ADK_RectCenterPoint(const MRECT *rc) {
  if (rc == nullptr) return MPOINT{-1, -1};
  // Sums in 64 bits so that far-apart sides cannot overflow; the shift rounds toward -infinity.
  const int64_t cx = (static_cast<int64_t>(rc->left) + rc->right) >> 1;
  const int64_t cy = (static_cast<int64_t>(rc->top) + rc->bottom) >> 1;
  return MPOINT{static_cast<MLong>(cx), static_cast<MLong>(cy)};
}

// The overlap takes the larger left and top and the smaller right and bottom: {0,0,10,10} and
// {5,5,20,20} give {5,5,10,10}. Disjoint inputs give an empty result, so *out is cleared and 0
// returned.
MBool ADK_IntersectRect(MRECT *out, const MRECT *a, const MRECT *b) {
  if (out == nullptr || a == nullptr || b == nullptr) return 0;
  return keep_if_not_empty(out, MRECT{max_l(a->left, b->left), max_l(a->top, b->top),
                                      min_l(a->right, b->right), min_l(a->bottom, b->bottom)});
}

// The result is the bounding box of both, and empty inputs are not skipped: {0,0,0,0} with
// {10,10,20,20} gives {0,0,20,20}.
MBool ADK_UnionRect(MRECT *out, const MRECT *a, const MRECT *b) {
  if (out == nullptr || a == nullptr || b == nullptr) return 0;
  return keep_if_not_empty(out, MRECT{min_l(a->left, b->left), min_l(a->top, b->top),
                                      max_l(a->right, b->right), max_l(a->bottom, b->bottom)});
}

MBool ADK_EqualRect(const MRECT *a, const MRECT *b) {
  if (a == nullptr || b == nullptr) return 0;
  return (a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom) ? 1 : 0;
}

// Fits rc's size into container, keeping its proportions, and writes the placed rectangle back
// into rc; rc's old position is ignored. *plScale gets the scale in thousandths.
MRESULT ADK_GetFitinSize(const MRECT *container, MRECT *rc, MLong *plScale) {
  if (ADK_IsRectEmpty(container) || ADK_IsRectEmpty(rc)) return MERR_INVALID_PARAM;
  // 64-bit intermediates: the products below exceed 32 bits for large rectangles.
  const int64_t W = static_cast<int64_t>(container->right) - container->left;
  const int64_t H = static_cast<int64_t>(container->bottom) - container->top;
  const int64_t w = static_cast<int64_t>(rc->right) - rc->left;
  const int64_t h = static_cast<int64_t>(rc->bottom) - rc->top;
  int64_t left, top, right, bottom, scale;
  // A rectangle that already fits is centred at its own size with scale 1000: 40x30 in
  // {0,0,100,100} becomes {30,35,70,65}.
  if (w <= W && h <= H) {
    left = container->left + ((W - w) >> 1);
    right = left + w;
    top = container->top + ((H - h) >> 1);
    bottom = top + h;
    scale = 1000;
  } else {
    // Otherwise the smaller ratio wins, so the side that overflows more fills the container:
    // 200x200 in 100x50 gives sx 500 and sy 250, so the height fills and the width becomes
    // 200*250/1000 = 50, placed as {25,0,75,50} with scale 250.
    const int64_t sx = W * 1000 / w, sy = H * 1000 / h;
    if (sx > sy) {
      const int64_t t = w * sy / 1000;
      top = container->top;
      bottom = top + H;
      // The +1 puts an odd leftover's extra unit before the rectangle, where the branch that fits
      // puts it after.
      left = container->left + ((W - t + 1) >> 1);
      right = left + t;
      scale = sy;
    } else {
      const int64_t t = h * sx / 1000;
      left = container->left;
      right = left + W;
      top = container->top + ((H - t + 1) >> 1);
      bottom = top + t;
      scale = sx;
    }
  }
  *rc = MRECT{static_cast<MLong>(left), static_cast<MLong>(top), static_cast<MLong>(right),
              static_cast<MLong>(bottom)};
  if (plScale) *plScale = static_cast<MLong>(scale);
  return MOK;
}

// Digits are produced last first into a ten-place array, enough for any 32-bit value, then copied
// back in order. A short buffer keeps the leading digits and is always terminated: 12345 with len
// 3 gives "12" and returns 2.
MLong ADK_U2Str(MDWord value, MChar *buf, MLong len) {
  if (buf == nullptr || len < 1) return 0;
  MChar digits[10];
  MLong n = 0;
  do {
    digits[n++] = static_cast<MChar>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const MLong keep = n < len ? n : len - 1;
  for (MLong i = 0; i < keep; ++i) buf[i] = digits[n - 1 - i];
  buf[keep] = 0;
  return keep;
}

// Builds "major.minor.build" and, when text is not empty, a further '.' and text: 1, 2, 0 and "xy"
// give "1.2.0.xy". The numbers must fit whole; text is cut to the room left.
MRESULT ADK_FormatVersionInfo(MDWord major, MDWord minor, MDWord build, const MChar *text, MChar *buf,
                              MLong len) {
  if (text == nullptr || buf == nullptr || len < 1) return MERR_INVALID_PARAM;
  buf[0] = 0;
  const MDWord numbers[3] = {major, minor, build};
  MLong pos = 0, room = len;
  for (int i = 0; i < 3; ++i) {
    const MLong digits = ADK_U2Str(numbers[i], buf + pos, room);
    // Each number needs its digits, the terminator and room for one more character.
    if (room <= digits + 1) return MERR_BUFFER_OVERFLOW;
    pos += digits;
    room -= digits;
    if (i < 2) {
      buf[pos++] = '.';
      buf[pos] = 0;
      --room;
    }
  }
  if (text[0] == 0) return MOK;
  buf[pos++] = '.';
  --room;
  MLong n = 0;
  // room equals len minus pos here, so stopping at room - 1 leaves the last byte of buf for the
  // terminator.
  while (text[n] != 0 && n < room - 1) {
    buf[pos + n] = text[n];
    ++n;
  }
  buf[pos + n] = 0;
  return MOK;
}

// The numbers are fixed at 1, 2 and 0; when buf is given, the same numbers and the fixed text are
// formatted into it.
MRESULT ADKUTILS_GetVersionInfo(MDWord *major, MDWord *minor, MDWord *build, MChar *buf, MLong len) {
  if (major) *major = 1;
  if (minor) *minor = 2;
  if (build) *build = 0;
  if (buf) ADK_FormatVersionInfo(1, 2, 0, "01302007", buf, len);
  return MOK;
}

// Each output that is given must hold ADK_MAX_PATH bytes; all three are cleared first, so on any
// refusal they read empty. The work copy comes from hMem and is freed before returning.
MRESULT ADK_SplitFullPath(MHandle hMem, const MChar *path, MChar *dir, MChar *name, MChar *ext) {
  copy_text(dir, "");
  copy_text(name, "");
  copy_text(ext, "");
  if (path == nullptr || path[0] == 0) return MERR_INVALID_PARAM;
  // Outputs hold ADK_MAX_PATH bytes each; a longer path is refused rather than cut, since a cut
  // path names a different file.
  MLong len = 0;
  while (len < ADK_MAX_PATH && path[len] != 0) ++len;
  if (len >= ADK_MAX_PATH) return MERR_INVALID_PARAM;
  auto *work = static_cast<MChar *>(MMemAlloc(hMem, ADK_MAX_PATH));
  if (work == nullptr) return MERR_NO_MEMORY;
  MMemCpy(work, path, len + 1);
  // Scanning from the end, the first dot met before a separator starts the extension, dot
  // included, and the copy is cut there so earlier dots stay in the name: "a/b.c.txt" gives ext
  // ".txt", name "b.c" and dir "a/", separator kept.
  bool ext_seen = false;
  MLong i = len - 1;
  for (; i >= 0; --i) {
    if (is_sep(work[i])) break;
    if (work[i] == '.' && !ext_seen) {
      ext_seen = true;
      copy_text(ext, work + i);
      work[i] = 0;
    }
  }
  if (i >= 0) {
    copy_text(name, work + i + 1);
    work[i + 1] = 0;
    copy_text(dir, work);
  } else {
    copy_text(name, work);
  }
  MMemFree(hMem, work);
  return MOK;
}

// Points into path at the last dot of its final component, dot included; "dir.x/file" gives null
// because the separator is met first. A trailing dot is returned itself, and a trailing separator
// gives null.
MChar *ADK_GetFileExt(const MChar *path) {
  if (path == nullptr || path[0] == 0) return nullptr;
  MLong n = MSCsLen(path);
  const MChar last = path[n - 1];
  if (last == '.') return const_cast<MChar *>(path + n - 1);
  if (is_sep(last)) return nullptr;
  for (MLong i = n - 2; i >= 0; --i) {
    if (path[i] == '.') return const_cast<MChar *>(path + i);
    if (is_sep(path[i])) return nullptr;
  }
  return nullptr;
}

// Pixel types 5 and 6 count as 16 bits, 2 bytes in ADK_GetPixelBytes below; every other value
// counts as 24 bits, 3 bytes.
MLong ADK_GetColorDepth(MDWord pixelType) { return (pixelType == 5 || pixelType == 6) ? 16 : 24; }

MLong ADK_GetPixelBytes(MDWord pixelType) { return (pixelType == 5 || pixelType == 6) ? 2 : 3; }

}  // extern "C"
