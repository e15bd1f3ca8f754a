// The nose and mouth search of the feature search: the nose cascade in a window below the eyes,
// the mouth cascade in the lower face checked against the nose, the mouth centre and corners from
// a binarised dark-line map of the mouth region. All coordinates are those of the grey crop.
#include <cmath>
#include <cstring>

#include "fb_feature.h"
#include "fb_imgproc.h"

namespace {

// Width of the mouth region's dark-line maps. The map's band is 12 rows high: a mouth region
// resized to 20 columns is about 14 rows high and leaves the map at most one row, so the maps
// are built 60 columns wide, where the lips' dark line is a few rows thick.
constexpr MLong kMouthMapWidth = 60;
constexpr MLong kEdgeBand = 6;

// Open mouths. The teeth of an open mouth break the dark line between the lips, so a corner
// traced from a guess beside the mouth's centre stops inside the mouth, and the lips' top and
// bottom placed from the corners land on the teeth. Lengths in eye distances (across):
// - a corner trace that stops nearer the centre than kOpenReach (about the half-width of a
//   closed mouth; open mouths are wider) crosses up to kOpenGap columns without set pixels
//   where the line resumes within kOpenSlack rows of its run; a trace that reaches kOpenReach
//   is left as it ends;
// - the opening is looked for in the middle columns, kOpenHalf either side of the corners'
//   middle: a row counts as a line where kOpenLine of those columns are set; the nearest line at
//   or above the corners' row (within kOpenDepth) and the next below it (within kOpenDepth of
//   that row, at least kOpenMin apart) bound an opening when the pixels between them are
//   brighter than the whole window by kOpenBright of its grey range (teeth).
// Chosen on the training folds of the kit split by source (corner reach 0.30 / 0.35 / 0.40, gap
// 0.15 / 0.25, slack 0.05 / 0.10 / 0.15; the opening's line share, brightness, half-width, depth
// and least height each at two or three values): the other values gave the same or worse.
constexpr double kOpenReach = 0.40, kOpenGap = 0.15, kOpenSlack = 0.10;
constexpr double kOpenLine = 0.5, kOpenMin = 0.06, kOpenBright = 0.10, kOpenHalf = 0.10, kOpenDepth = 0.25;

inline MLong clampi(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline MLong rnd(double v) { return MLong(v + 0.5); }

struct Window {
  AfImage *img = nullptr;
  MLong left = 0, top = 0;
  double f = 1.0;
};

MRESULT cut(MHandle hMem, const AfImage *crop, const MLong *rect, MLong width, Window *w) {
  AfImage *img = nullptr;
  double f = 1;
  const MRESULT r = fb_cut_window(hMem, crop, rect, width, &img, &f);
  if (r == MOK) *w = {img, rect[0], rect[1], f};
  return r;
}

// Erodes the window vertically, builds its dark-line map and binarises it in place of the window.
MRESULT line_map(MHandle hMem, AfImage *win) {
  FbStructElem *el = JOLLYBASE_afCreateStructuringElementEx(hMem, 1, 3, 0, 1, FB_SHAPE_RECT, nullptr);
  AfImage *map = JOLLYBASE_ecl_afCreateImage(win->width, win->height, AF_DEPTH_8U, 1, hMem);
  MRESULT res = el && map ? JOLLYBASE_afErode(hMem, win, win, el, 1) : MERR_NO_MEMORY;
  if (res == MOK) res = GetHaarEdgeMap(hMem, win, map, kEdgeBand);
  if (res == MOK) res = BinarizationHist(map, win);
  JOLLYBASE_afReleaseStructuringElement(&el, hMem);
  afReleaseImage(&map, hMem);
  return res == MOK ? MOK : MERR_NO_MEMORY;
}

inline bool set_at(const AfImage *m, MLong x, MLong y) {
  return x >= 0 && y >= 0 && x < m->width && y < m->height && m->imageData[MInt64(y) * m->widthStep + x] != 0;
}

// The first and last row of column x's set pixels within rows lo ... hi (t = -1 when none).
void set_rows(const AfImage *m, MLong x, MLong lo, MLong hi, MLong *t, MLong *b) {
  *t = *b = -1;
  for (MLong y = lo; y <= hi; y++)
    if (set_at(m, x, y)) {
      if (*t < 0) *t = y;
      *b = y;
    }
}

// The corner reached from the guess (gx, gy) by tracing the lips' line outward (dir -1 left,
// +1 right) in the binarised window. A trace that ends before the column `reach` (a mouth's
// least half-width from its centre) may cross a gap of up to `gap` columns without set pixels,
// continuing where the line resumes within `slack` rows of its run: an open mouth's teeth break
// the line between the lips, and the line ends at the corner beyond them. With gap 0 the trace
// ends at the first column without a set pixel in its run.
void trace_corner(const AfImage *m, MLong gx, MLong gy, MLong dir, MLong reach, MLong gap, MLong slack, MLong *cx,
                  MLong *cy) {
  *cx = gx, *cy = gy;
  const MLong W = m->width, H = m->height;
  MLong sx = -1, sy = -1;
  for (MLong j = 0; j < W / 3 && sx < 0; j++) {
    for (MLong side = 0; side < 2 && sx < 0; side++) {
      if (j == 0 && side == 1) break;
      const MLong x = side == 0 ? gx + j : gx - j;
      if (x < 0 || x >= W) continue;
      for (MLong d = 0; d <= H / 2 && sx < 0; d++) {
        if (set_at(m, x, gy + d)) sx = x, sy = gy + d;
        else if (d > 0 && set_at(m, x, gy - d)) sx = x, sy = gy - d;
      }
    }
  }
  if (sx < 0) return;
  MLong top = sy, bot = sy;
  while (set_at(m, sx, top - 1)) top--;
  while (set_at(m, sx, bot + 1)) bot++;
  MLong last = sx;
  for (MLong x = sx + dir; x >= 0 && x < W; x += dir) {
    MLong t, b;
    set_rows(m, x, top, bot, &t, &b);
    if (t < 0 && gap > 0 && (dir < 0 ? last > reach : last < reach)) {
      // Short of the least half-width: look across the gap for the line's continuation.
      for (MLong j = 0; j < gap && t < 0; j++) {
        const MLong xx = x + dir * j;
        if (xx < 0 || xx >= W) break;
        set_rows(m, xx, top - slack > 0 ? top - slack : 0, bot + slack < H - 1 ? bot + slack : H - 1, &t, &b);
        if (t >= 0) x = xx;
      }
    }
    if (t < 0) break;
    while (set_at(m, x, t - 1)) t--;
    while (set_at(m, x, b + 1)) b++;
    top = t, bot = b, last = x;
  }
  MLong sum = 0, n = 0;
  for (MLong y = top; y <= bot; y++)
    if (set_at(m, last, y)) sum += y, n++;
  *cx = last;
  *cy = n > 0 ? sum / n : sy;
}

// The opening of a mouth whose teeth show, along the middle columns of the binarised window m
// (its grey twin g, the same window before the map): the nearest line above the corners' row
// (at or through it) and the nearest below, with rows between them brighter than the window on
// average. Rows of the window in *top and *bottom; false for a mouth without such an opening.
bool mouth_opening(const AfImage *m, const AfImage *g, MLong cx, MLong cy, double ed, MLong *top, MLong *bottom) {
  const MLong W = m->width, H = m->height;
  const MLong half = MLong(kOpenHalf * ed), depth = MLong(kOpenDepth * ed), least = MLong(kOpenMin * ed);
  const MLong x0 = cx - half < 0 ? 0 : cx - half, x1 = cx + half > W - 1 ? W - 1 : cx + half;
  if (x1 < x0 || cy < 0 || cy >= H || least < 1) return false;
  auto line = [&](MLong y) {  // enough of the middle columns set
    MLong n = 0;
    for (MLong x = x0; x <= x1; x++) n += set_at(m, x, y) ? 1 : 0;
    return n >= kOpenLine * (x1 - x0 + 1);
  };
  MLong t = -1, b = -1;
  for (MLong y = cy; y >= 0 && y >= cy - depth && t < 0; y--)
    if (line(y)) t = y;
  if (t < 0) return false;
  while (t + 1 < H && line(t + 1)) t++;  // the upper line's lowest row
  for (MLong y = t + 1; y < H && y <= cy + depth && b < 0; y++)
    if (line(y)) b = y;
  if (b < 0 || b - t < least) return false;
  // Teeth: the rows between the lines brighter than the whole window by kOpenBright of its range.
  MInt64 sIn = 0, nIn = 0, sAll = 0, nAll = 0;
  MLong lo = 255, hi = 0;
  for (MLong y = 0; y < H; y++)
    for (MLong x = 0; x < g->width; x++) {
      const MLong v = g->imageData[MInt64(y) * g->widthStep + x];
      sAll += v, nAll++;
      lo = v < lo ? v : lo, hi = v > hi ? v : hi;
      if (y > t && y < b && x >= x0 && x <= x1) sIn += v, nIn++;
    }
  if (nIn == 0 || nAll == 0) return false;
  if (double(sIn) / nIn < double(sAll) / nAll + kOpenBright * (hi - lo)) return false;
  *top = t, *bottom = b;
  return true;
}

// Mean column and row of the set pixels (a count of 0 taken as 1).
void set_mean(const AfImage *m, double *mx, double *my, MLong *count) {
  MInt64 sx = 0, sy = 0, n = 0;
  for (MLong y = 0; y < m->height; y++)
    for (MLong x = 0; x < m->width; x++)
      if (m->imageData[MInt64(y) * m->widthStep + x] != 0) sx += x, sy += y, n++;
  const double d = n > 0 ? double(n) : 1.0;
  *mx = sx / d, *my = sy / d;
  if (count != nullptr) *count = MLong(n);
}

// The mouth box expected below the nose: columns x15 -+ 0.4 e, rows from 0.3 nose widths below
// the nose, e / 2 high (e = 1.7 nose widths), clamped to the crop.
void expected_mouth(const MLong *p, const AfImage *crop, MLong *box) {
  const MLong nw = p[2 * 17] + 1 - p[2 * 16];
  const MLong e = (17 * nw) / 10;
  box[0] = clampi(p[2 * 15] - (4 * e) / 10, 0, crop->width - 1);
  box[2] = clampi(p[2 * 15] + (4 * e) / 10, 0, crop->width - 1);
  box[1] = clampi(p[2 * 15 + 1] + (3 * nw) / 10, 0, crop->height - 1);
  box[3] = clampi(p[2 * 15 + 1] + (3 * nw) / 10 + e / 2, 0, crop->height - 1);
}

MRESULT load(MHandle hMem, const MByte *table, MLong bytes, FbHaarCascade **c) {
  *c = nullptr;
  if (table == nullptr) return MERR_NO_MEMORY;
  return zmjb_LoadHidCascade(hMem, table, bytes, c) == MOK ? MOK : MERR_NO_MEMORY;
}

MRESULT nose_search(MHandle hMem, const FbModels *models, const AfImage *crop, MLong *p, MLong *noseResult) {
  FbHaarCascade *cascade = nullptr;
  if (load(hMem, models->nose, models->noseBytes, &cascade) != MOK) return MERR_NO_MEMORY;
  const MLong x0 = p[0], x7 = p[14], y0 = p[1], y7 = p[15];
  MLong rect[4];
  fb_nose_frame(p, crop, rect);
  Window w;
  MRESULT res = cut(hMem, crop, rect, 36, &w);
  MLong found = 0, r[8] = {};
  if (res == MOK) found = DetectObject(hMem, w.img, nullptr, cascade, r, 2, nullptr, nullptr, 0);
  if (res == MERR_NO_MEMORY) {
    zmjb_afReleaseHidHaarClassifierCascade(&cascade, hMem);
    return MERR_NO_MEMORY;
  }
  if (found != 0) {
    p[30] = MLong(w.left + ((r[0] + r[2]) * 0.5 + 0.5) * w.f);
    p[31] = MLong(w.top + ((r[1] + r[3]) * 0.5 + 0.5) * w.f);
    p[32] = MLong(w.left + r[0] * w.f);
    p[34] = MLong(w.left + r[2] * w.f);
  } else {
    const MLong dx = x7 - x0;
    p[30] = (x0 + x7) / 2;
    p[31] = (y0 + y7) / 2 + (8 * dx) / 10;
    p[32] = p[30] - dx / 10;
    p[34] = p[30] + dx / 10;
  }
  if (p[31] > crop->height - 1) p[31] = crop->height - 1;
  if (p[32] < 0) p[32] = 0;
  if (p[34] > crop->width - 1) p[34] = crop->width - 1;
  p[33] = p[35] = p[31];
  *noseResult = found;
  afReleaseImage(&w.img, hMem);
  zmjb_afReleaseHidHaarClassifierCascade(&cascade, hMem);
  return MOK;
}

MRESULT mouth_search(MHandle hMem, const FbModels *models, const AfImage *crop, MLong *p, MLong noseResult) {
  FbHaarCascade *cascade = nullptr;
  if (load(hMem, models->mouth, models->mouthBytes, &cascade) != MOK) return MERR_NO_MEMORY;
  MLong rect[4];
  fb_mouth_frame(p, crop, rect);
  Window win;
  MRESULT res = cut(hMem, crop, rect, 54, &win);
  MLong found = 0, r[8] = {};
  if (res == MOK) found = DetectObject(hMem, win.img, nullptr, cascade, r, 3, nullptr, nullptr, 0);
  afReleaseImage(&win.img, hMem);
  zmjb_afReleaseHidHaarClassifierCascade(&cascade, hMem);
  if (res == MERR_NO_MEMORY) return res;

  MLong region[4];
  bool used = false;
  if (found > 0) {
    const MLong m[4] = {MLong(win.left + r[0] * win.f), MLong(win.top + r[1] * win.f), MLong(win.left + r[2] * win.f),
                        MLong(win.top + r[3] * win.f)};
    if (isValidMouth(m, noseResult, p, crop)) {
      used = true;
      const MLong mw0 = m[2] - m[0], mh0 = m[3] - m[1];
      region[0] = m[0] - mw0 / 4, region[2] = m[2] + mw0 / 4;
      region[1] = m[1] - (3 * mh0) / 20, region[3] = m[3] + mh0 / 4;
      if (region[1] < p[31]) {
        const MLong nw = p[34] + 1 - p[32];
        const MLong shift = p[31] + nw / 5 - region[1];
        region[1] += shift, region[3] += shift;
      }
    }
  }
  if (!used) expected_mouth(p, crop, region);
  return fb_mouth_corners(hMem, crop, p, region, noseResult);
}

}  // namespace

extern "C" {

MRESULT fb_mouth_corners(MHandle hMem, const AfImage *crop, MLong *p, const MLong *mouthRegion, MLong noseResult) {
  const MLong w = crop->width, h = crop->height;
  const MLong x0 = p[0], y0 = p[1], x7 = p[14], y7 = p[15];
  const MLong d = MLong(std::sqrt(double(x7 - x0) * (x7 - x0) + double(y7 - y0) * (y7 - y0)));
  p[18] = p[19] = p[22] = p[23] = 0;  // no opening found (yet)
  MLong region[4] = {clampi(mouthRegion[0], 0, w - 1), clampi(mouthRegion[1], 0, h - 1),
                     clampi(mouthRegion[2], 0, w - 1), clampi(mouthRegion[3], 0, h - 1)};
  MLong mwe;
  if (noseResult != 0) {
    const double d0 = std::hypot(double(p[30] - x0), double(p[31] - y0));
    const double d7 = std::hypot(double(p[30] - x7), double(p[31] - y7));
    mwe = MLong(1.2 * (d0 + d7) / 2);
  } else {
    mwe = (9 * d) / 10;
  }

  // Mouth centre: the mean of the dark-line pixels of the region.
  Window c;
  MRESULT res = cut(hMem, crop, region, kMouthMapWidth, &c);
  if (res == MERR_NO_MEMORY) return res;
  if (res == MOK) {
    res = line_map(hMem, c.img);
    if (res != MOK) {
      afReleaseImage(&c.img, hMem);
      return res;
    }
    double mx, my;
    set_mean(c.img, &mx, &my, nullptr);
    p[36] = MLong(c.left + c.f * mx);
    p[37] = MLong(c.top + c.f * my);
    afReleaseImage(&c.img, hMem);
  } else {
    p[36] = (region[0] + region[2]) / 2;
    p[37] = (region[1] + region[3]) / 2;
  }

  // Corners: traced outward along the lips' line from two guesses beside the centre.
  MLong cw[4] = {clampi(p[36] - (6 * mwe) / 10, 0, w - 1), clampi(p[37] - (3 * mwe) / 10, 0, h - 1),
                 clampi(p[36] + (6 * mwe) / 10, 0, w - 1), clampi(p[37] + (4 * mwe) / 10, 0, h - 1)};
  Window k;
  res = cut(hMem, crop, cw, kMouthMapWidth, &k);
  if (res == MERR_NO_MEMORY) return res;
  if (res != MOK) {  // no room for a window: the corners beside the centre
    p[16] = p[36] - (3 * mwe) / 10, p[17] = p[37];
    p[20] = p[36] + (3 * mwe) / 10, p[21] = p[37];
    return MOK;
  }
  res = line_map(hMem, k.img);
  if (res != MOK) {
    afReleaseImage(&k.img, hMem);
    return res;
  }
  const AfImage *m = k.img;
  const MLong W = m->width, H = m->height;
  const double off = 0.15 * (x7 - x0);
  MLong gl = MLong((p[36] - k.left - off) / k.f), gr = MLong((p[36] - k.left + off) / k.f);
  MLong gy = MLong((p[37] - k.top) / k.f);
  gl = clampi(gl, 0, W / 3);
  gr = clampi(gr, (2 * W) / 3, W - 1);
  if (gy < 1 || gy >= H) gy = H / 2;
  MLong lx, ly, rx, ry;
  const double ed = (x7 - x0) / k.f;  // eye distance across, in window columns
  const double centre = (p[36] - k.left) / k.f;
  const MLong gap = MLong(kOpenGap * ed), slack = MLong(kOpenSlack * ed);
  trace_corner(m, gl, gy, -1, MLong(std::floor(centre - kOpenReach * ed)), gap, slack, &lx, &ly);
  trace_corner(m, gr, gy, 1, MLong(std::ceil(centre + kOpenReach * ed)), gap, slack, &rx, &ry);
  // A corner line that leaves the eye line's direction puts the corner farther from the lips'
  // mean row back at its guess.
  const double ex = x7 - x0, ey = y7 - y0, cx = rx - lx, cy = ry - ly;
  const MLong ne = MLong(std::sqrt(ex * ex + ey * ey)), nc = MLong(std::sqrt(cx * cx + cy * cy));
  const double cosine = ne > 0 && nc > 0 ? std::fabs(ex * cx + ey * cy) / (double(ne) * nc) : 0.0;
  if (cosine <= 0.97) {
    double mx, my;
    set_mean(m, &mx, &my, nullptr);
    const MLong meanRow = MLong(my);
    const MLong dl = ly > meanRow ? ly - meanRow : meanRow - ly, dr = ry > meanRow ? ry - meanRow : meanRow - ry;
    if (dl > dr) lx = gl, ly = meanRow;
    else rx = gr, ry = meanRow;
  }
  p[16] = MLong(k.left + k.f * lx), p[17] = MLong(k.top + k.f * ly);
  p[20] = MLong(k.left + k.f * rx), p[21] = MLong(k.top + k.f * ry);
  // The opening between the lips, when the teeth show, for the refinement's top and bottom.
  Window g;
  res = cut(hMem, crop, cw, kMouthMapWidth, &g);
  if (res == MOK) {
    MLong top, bottom;
    if (mouth_opening(m, g.img, (lx + rx) / 2, (ly + ry) / 2, ed, &top, &bottom)) {
      p[18] = p[22] = (p[16] + p[20]) / 2;
      p[19] = MLong(k.top + k.f * top), p[23] = MLong(k.top + k.f * bottom);
    }
    afReleaseImage(&g.img, hMem);
  }
  afReleaseImage(&k.img, hMem);
  return res == MERR_NO_MEMORY ? res : MOK;
}

MRESULT fb_cut_window(MHandle hMem, const AfImage *crop, const MLong *rect, MLong width, AfImage **out, double *factor) {
  *out = nullptr;
  const MLong l = rect[0], t = rect[1], r = rect[2], b = rect[3];
  if (l < 0 || t < 0 || r < l || b < t || r >= crop->width || b >= crop->height) return MERR_NOT_FOUND;
  const double f = (r - l + 1) / double(width);
  const MLong ow = MLong((r - l + 1) / f + 0.5), oh = MLong((b - t + 1) / f + 0.5);
  if (ow < 1 || oh < 1) return MERR_NOT_FOUND;
  const MRECT rc = {l, t, r, b};
  AfImage *roi = JOLLYBASE_afGetImageROI(crop, &rc, hMem);
  AfImage *img = roi ? JOLLYBASE_ecl_afCreateImage(ow, oh, AF_DEPTH_8U, 1, hMem) : nullptr;
  const MRESULT res = img ? afResize(hMem, roi, img, 0) : MERR_NO_MEMORY;
  afReleaseImage(&roi, hMem);
  if (res != MOK) {
    afReleaseImage(&img, hMem);
    return MERR_NO_MEMORY;
  }
  *out = img;
  *factor = f;
  return MOK;
}

void fb_nose_frame(const MLong *p, const AfImage *crop, MLong *rect) {
  const MLong x0 = p[0], y0 = p[1], x7 = p[14], y7 = p[15];
  const MLong d = MLong(std::sqrt(double(x7 - x0) * (x7 - x0) + double(y7 - y0) * (y7 - y0)));
  const MLong mx = (x0 + x7) / 2, my = (y0 + y7) / 2;
  const double a = y7 == y0 ? M_PI / 2 : std::atan(std::fabs(double(x7 - x0)) / std::fabs(double(y7 - y0)));
  const double s = y7 < y0 ? 1.0 : -1.0, ca = std::cos(a), sa = std::sin(a);
  const MLong ax = rnd(mx + 0.2 * d * s * ca), ay = rnd(my + 0.2 * d * sa);
  const MLong bx = rnd(mx + 1.1 * d * s * ca), by = rnd(my + 1.1 * d * sa);
  rect[0] = rnd((ax < bx ? ax : bx) - 0.5 * d * sa), rect[1] = rnd(ay - 0.5 * d * ca);
  rect[2] = rnd((ax > bx ? ax : bx) + 0.5 * d * sa), rect[3] = rnd(by + 0.5 * d * ca);
  rect[0] = rect[0] < 0 ? 0 : rect[0];
  rect[1] = rect[1] < 0 ? 0 : rect[1];
  rect[2] = rect[2] > crop->width - 1 ? crop->width - 1 : rect[2];
  rect[3] = rect[3] > crop->height - 1 ? crop->height - 1 : rect[3];
}

void fb_mouth_frame(const MLong *p, const AfImage *crop, MLong *rect) {
  const MLong w = crop->width, h = crop->height;
  const MLong x0 = p[0], y0 = p[1], x7 = p[14], y7 = p[15];
  const MLong d = MLong(std::sqrt(double(x7 - x0) * (x7 - x0) + double(y7 - y0) * (y7 - y0)));
  const MLong eyeY = (y0 + y7) / 2;
  rect[0] = (3 * w) / 20;
  rect[2] = (17 * w) / 20;
  rect[1] = eyeY + d / 2 < (h * 75) / 100 ? eyeY + d / 2 : h / 2;
  const MLong low = rnd(0.806 * w) + rnd(0.1 * w) + rnd(0.875 * (rnd(0.3 * w) / 2));
  const MLong reach = eyeY + (d * 18) / 10 > low ? eyeY + (d * 18) / 10 : low;
  rect[3] = reach < h - 1 ? reach : h - 1;
  rect[1] = rect[1] < 0 ? 0 : rect[1];
}

MRESULT GetHaarEdgeMap(MHandle hMem, const AfImage *src, AfImage *dst, MLong b) {
  const MLong W = src->width, H = src->height;
  AfImage *sum = JOLLYBASE_ecl_afCreateImage(W + 1, H + 1, AF_DEPTH_32S, 1, hMem);
  auto *resp = static_cast<MLong *>(JOLLYBASE_ecl_afAlloc(MDWord(4 * (W * H > 0 ? W * H : 1)), hMem));
  if (sum == nullptr || resp == nullptr) {
    afReleaseImage(&sum, hMem);
    JOLLYBASE_ecl_afFree(&resp, hMem);
    return MERR_NO_MEMORY;
  }
  afIntegral(src, sum, nullptr);
  const MLong st = sum->widthStep / 4;
  const auto *I = reinterpret_cast<const MLong *>(sum->imageData);
  auto S = [&](MLong y0, MLong y1, MLong x) {  // rows y0 ... y1 - 1, columns x ... x + 3
    return I[y1 * st + x + 4] - I[y0 * st + x + 4] - I[y1 * st + x] + I[y0 * st + x];
  };
  MLong best = 0;
  for (MLong y = b; y <= H - b - 1; y++)
    for (MLong x = 2; x + 4 <= W; x++) {
      const MLong v = S(y - b, y + b, x) - 3 * S(y - b / 3, y + b / 3, x);
      if (v > 0 && x + 2 < W) {
        resp[y * W + x + 2] = v;
        if (v > best) best = v;
      }
    }
  for (MLong y = 0; y < H; y++)
    for (MLong x = 0; x < W; x++)
      dst->imageData[MInt64(y) * dst->widthStep + x] = MByte(MInt64(255) * resp[y * W + x] / (best + 1));
  afReleaseImage(&sum, hMem);
  JOLLYBASE_ecl_afFree(&resp, hMem);
  return MOK;
}

MRESULT BinarizationHist(const AfImage *src, AfImage *dst) {
  MLong hist[256] = {};
  for (MLong y = 0; y < src->height; y++)
    for (MLong x = 0; x < src->width; x++) hist[src->imageData[MInt64(y) * src->widthStep + x]]++;
  const MLong target = MLong(0.9 * src->width * src->height);
  MLong level = -1;
  if (target >= 1) {
    MLong acc = 0;
    for (level = 0; level < 255; level++) {
      acc += hist[level];
      if (acc >= target) break;
    }
  }
  return afThreshold(src, dst, level, 255);
}

MLong DetectObject(MHandle hMem, const AfImage *image, const AfImage *mask, FbHaarCascade *cascade, MLong *rects,
                   MLong kind, FbProgressCallback callback, MPVoid param, MLong progress) {
  AfMemStorage *storage = afCreateMemStorage(0, hMem);
  if (storage == nullptr) return 0;
  const double factor = kind == 1 ? 1.5 : (kind >= 2 && kind <= 4 ? 1.3 : 1.2);
  MLong found = 0, count = 0;
  const AfSeq *seq = cascade != nullptr ? zmjb_afHaarDetectObjects(hMem, image, mask, cascade, storage, factor, kind,
                                                                   &found, callback, param, progress)
                                        : nullptr;
  if (seq != nullptr && seq->total > 0) {
    if (kind == 0) {
      const DetectedObject *best = nullptr;
      for (MLong i = 0; i < seq->total; i++) {
        const auto *o = static_cast<const DetectedObject *>(afGetSeqElem(seq, i, nullptr));
        if (best == nullptr || o->score > best->score) best = o;
      }
      rects[0] = best->x, rects[1] = best->y, rects[2] = best->x + best->width, rects[3] = best->y + best->height;
      count = 1;
    } else {
      const DetectedObject *top[2] = {nullptr, nullptr};
      for (MLong i = 0; i < seq->total; i++) {
        const auto *o = static_cast<const DetectedObject *>(afGetSeqElem(seq, i, nullptr));
        if (top[0] == nullptr || o->neighbours > top[0]->neighbours) {
          top[1] = top[0];
          top[0] = o;
        } else if (top[1] == nullptr || o->neighbours > top[1]->neighbours) {
          top[1] = o;
        }
      }
      for (int k = 0; k < 2 && top[k] != nullptr; k++, count++) {
        rects[4 * k] = top[k]->x, rects[4 * k + 1] = top[k]->y;
        rects[4 * k + 2] = top[k]->x + top[k]->width, rects[4 * k + 3] = top[k]->y + top[k]->height;
      }
    }
  }
  afReleaseMemStorage(&storage, hMem);
  return found == 1 ? count : -count;
}

MLong isValidMouth(const MLong *m, MLong noseResult, const MLong *p, const AfImage *crop) {
  if (noseResult < 1) return 1;
  MLong box[4];
  expected_mouth(p, crop, box);
  const MLong iw = (m[2] < box[2] ? m[2] : box[2]) - (m[0] > box[0] ? m[0] : box[0]);
  const MLong ih = (m[3] < box[3] ? m[3] : box[3]) - (m[1] > box[1] ? m[1] : box[1]);
  const double inter = iw > 0 && ih > 0 ? double(iw) * ih : 0.0;
  const double area = double(box[2] - box[0]) * (box[3] - box[1]);
  return inter >= 0.3 * area ? 1 : 0;
}

MRESULT DetectEyeNoseMouth(MHandle hMem, const FbModels *models, const AfImage *crop, const AfImage *, MLong *points,
                           MLong, FbProgressCallback callback, MPVoid param, MLong percent) {
  if (callback != nullptr && callback((percent * 3) / 4, 0, param) != 0) return MERR_CANCELLED;
  MLong noseResult = 0;
  MRESULT res = nose_search(hMem, models, crop, points, &noseResult);
  if (res == MOK) res = mouth_search(hMem, models, crop, points, noseResult);
  return res;
}

}  // extern "C"
