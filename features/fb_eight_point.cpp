// The eight-point refinement: the eye centres replaced by the eye corners found in a corner map
// around each eye (a dark blob grown from the window's centre bounds where the corners are
// searched), and the points above the eyes and the top and bottom of the mouth derived from the
// corners. All coordinates are those of the grey crop.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "fb_feature.h"
#include "fb_imgproc.h"

extern "C" {
// 2^20 * ln(i + 1), truncated.
const MLong afLogTab[256] = {
    0, 726817, 1151978, 1453634, 1687617, 1878795, 2040434, 2180452,
    2303956, 2414435, 2514375, 2605613, 2689544, 2767252, 2839596, 2907269,
    2970839, 3030774, 3087468, 3141252, 3192413, 3241192, 3287803, 3332430,
    3375235, 3416361, 3455935, 3494069, 3530865, 3566413, 3600796, 3634087,
    3666353, 3697657, 3728052, 3757591, 3786321, 3814285, 3841522, 3868070,
    3893962, 3919230, 3943904, 3968010, 3991574, 4014621, 4037172, 4059248,
    4080869, 4102053, 4122817, 4143179, 4163152, 4182752, 4201993, 4220887,
    4239446, 4257683, 4275607, 4293231, 4310563, 4327614, 4344391, 4360904,
    4377162, 4393171, 4408939, 4424474, 4439782, 4454870, 4469743, 4484409,
    4498872, 4513139, 4527214, 4541103, 4554810, 4568340, 4581698, 4594887,
    4607913, 4620780, 4633490, 4646048, 4658457, 4670721, 4682844, 4694827,
    4706676, 4718392, 4729979, 4741438, 4752775, 4763989, 4775086, 4786065,
    4796932, 4807686, 4818332, 4828870, 4839304, 4849635, 4859865, 4869996,
    4880031, 4889970, 4899816, 4909570, 4919234, 4928810, 4938300, 4947704,
    4957025, 4966264, 4975421, 4984500, 4993501, 5002425, 5011274, 5020048,
    5028750, 5037381, 5045941, 5054431, 5062853, 5071209, 5079498, 5087722,
    5095882, 5103979, 5112014, 5119988, 5127902, 5135757, 5143553, 5151292,
    5158973, 5166599, 5174170, 5181687, 5189150, 5196561, 5203919, 5211226,
    5218483, 5225690, 5232847, 5239956, 5247018, 5254031, 5260999, 5267920,
    5274796, 5281627, 5288414, 5295157, 5301858, 5308515, 5315131, 5321705,
    5328238, 5334731, 5341184, 5347597, 5353971, 5360307, 5366605, 5372865,
    5379088, 5385274, 5391425, 5397539, 5403617, 5409661, 5415670, 5421645,
    5427586, 5433493, 5439368, 5445209, 5451019, 5456796, 5462542, 5468256,
    5473939, 5479592, 5485214, 5490807, 5496370, 5501903, 5507407, 5512883,
    5518330, 5523749, 5529140, 5534504, 5539840, 5545149, 5550432, 5555688,
    5560918, 5566122, 5571300, 5576452, 5581580, 5586683, 5591760, 5596814,
    5601843, 5606848, 5611829, 5616787, 5621722, 5626633, 5631522, 5636387,
    5641231, 5646052, 5650851, 5655628, 5660383, 5665117, 5669830, 5674522,
    5679192, 5683842, 5688472, 5693081, 5697670, 5702239, 5706788, 5711318,
    5715828, 5720318, 5724790, 5729242, 5733676, 5738091, 5742488, 5746866,
    5751226, 5755568, 5759892, 5764198, 5768487, 5772758, 5777012, 5781249,
    5785468, 5789671, 5793857, 5798026, 5802179, 5806315, 5810435, 5814539,
};
}

namespace {

constexpr MLong kWinW = 32;          // eye windows are worked 32 pixels wide
constexpr double kMaxTilt = 0.4363;  // 25 degrees between a corner line and its fallback line

inline MLong clampi(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline MByte &at(AfImage *m, MLong x, MLong y) { return m->imageData[MInt64(y) * m->widthStep + x]; }
inline float fat(const AfImage *m, MLong x, MLong y) {
  return reinterpret_cast<const float *>(m->imageData + MInt64(y) * m->widthStep)[x];
}

// The first grey level at which the cumulative histogram (from level 0) reaches `count`.
MLong level_reaching(const AfImage *m, MLong count) {
  MLong hist[256] = {};
  for (MLong y = 0; y < m->height; y++)
    for (MLong x = 0; x < m->width; x++) hist[m->imageData[MInt64(y) * m->widthStep + x]]++;
  MLong acc = 0;
  for (MLong v = 0; v < 256; v++) {
    acc += hist[v];
    if (acc >= count) return v;
  }
  return 255;
}

// Log stretch, then the 1 % percentile stretch, in place.
void stretch(AfImage *m) {
  const MLong W = m->width, H = m->height;
  MLong lo = INT32_MAX, hi = INT32_MIN;
  for (MLong y = 0; y < H; y++)
    for (MLong x = 0; x < W; x++) {
      const MLong t = afLogTab[at(m, x, y)];
      lo = t < lo ? t : lo;
      hi = t > hi ? t : hi;
    }
  const MInt64 range = hi - lo > 0 ? hi - lo : 1;
  MLong hist[256] = {};
  for (MLong y = 0; y < H; y++)
    for (MLong x = 0; x < W; x++) {
      const MLong v = MLong(MInt64(afLogTab[at(m, x, y)] - lo) * 255 / range);
      at(m, x, y) = MByte(clampi(v, 0, 255));
      hist[at(m, x, y)]++;
    }
  const MLong n = MLong(W * 0.01 * H);
  MLong pl = 0, ph = 255, acc = 0;
  for (pl = 0; pl < 255; pl++) {
    acc += hist[pl];
    if (acc > n) break;
  }
  for (acc = 0, ph = 255; ph > 0; ph--) {
    acc += hist[ph];
    if (acc > n) break;
  }
  for (MLong y = 0; y < H; y++)
    for (MLong x = 0; x < W; x++) {
      const MLong v = at(m, x, y);
      at(m, x, y) = MByte(v <= pl ? 0 : (v >= ph ? 255 : clampi((v - pl) * 255 / (ph - pl), 0, 255)));
    }
}

// Leftmost and rightmost column of the blob grown from the window's centre through open (0)
// pixels of the barrier image; false when the window has no open pixel.
bool blob_ends(const AfImage *bar, MByte *mark, MLong *left, MLong *right) {
  const MLong W = bar->width, H = bar->height;
  auto open = [&](MLong x, MLong y) { return bar->imageData[MInt64(y) * bar->widthStep + x] == 0; };
  const MLong cy = (H - 1) / 2, cx = (W - 1) / 2;
  MLong sx = -1, sy = -1;
  if (open(cx, cy)) sx = cx, sy = cy;
  for (MLong r = 1; sx < 0 && r < (W > H ? W : H); r++)
    for (MLong y = cy - r; sx < 0 && y <= cy + r; y++)
      for (MLong x = cx - r; sx < 0 && x <= cx + r; x++)
        if (x >= 0 && y >= 0 && x < W && y < H && open(x, y)) sx = x, sy = y;
  if (sx < 0) return false;
  std::memset(mark, 0, size_t(W) * H);
  mark[sy * W + sx] = 1;  // 1 marked, 2 marked and expanded
  for (bool grew = true; grew;) {
    grew = false;
    for (MLong y = 1; y < H - 1; y++)
      for (MLong x = 1; x < W - 1; x++) {
        if (mark[y * W + x] != 1) continue;
        mark[y * W + x] = 2;
        for (MLong dy = -1; dy <= 1; dy++)
          for (MLong dx = -1; dx <= 1; dx++)
            if (mark[(y + dy) * W + x + dx] == 0 && open(x + dx, y + dy)) {
              mark[(y + dy) * W + x + dx] = 1;
              grew = true;
            }
      }
  }
  *left = W, *right = -1;
  for (MLong y = 0; y < H; y++)
    for (MLong x = 0; x < W; x++)
      if (mark[y * W + x] != 0) {
        *left = x < *left ? x : *left;
        *right = x > *right ? x : *right;
      }
  return true;
}

// The two corners of one eye in the crop, as (x, y, x, y) left to right, and whether the blob
// reaches the window's left and right edge. False when the eye's images cannot be made.
bool eye_corners(MHandle hMem, const AfImage *crop, MLong ox, MLong oy, MLong W, MLong H, MLong N, double f,
                 bool first, MLong *out, bool *edge) {
  const MLong cw = W < crop->width - ox ? W : crop->width - ox, ch = H < crop->height - oy ? H : crop->height - oy;
  if (cw < 1 || ch < 1) return false;
  const MRECT rc = {ox, oy, ox + cw - 1, oy + ch - 1};
  AfImage *roi = JOLLYBASE_afGetImageROI(crop, &rc, hMem);
  AfImage *win = JOLLYBASE_ecl_afCreateImage(kWinW, N, AF_DEPTH_8U, 1, hMem);
  AfImage *corner = JOLLYBASE_ecl_afCreateImage(kWinW, N, AF_DEPTH_32F, 1, hMem);
  AfImage *c8 = JOLLYBASE_ecl_afCreateImage(kWinW, N, AF_DEPTH_8U, 1, hMem);
  AfImage *bar = JOLLYBASE_ecl_afCreateImage(kWinW, N, AF_DEPTH_8U, 1, hMem);
  auto *mark = static_cast<MByte *>(JOLLYBASE_ecl_afAlloc(MDWord(kWinW * N), hMem));
  bool ok = roi && win && corner && c8 && bar && mark && afResize(hMem, roi, win, 0) == MOK;
  if (ok) {
    stretch(win);
    ok = JOLLYBASE_afCornerMinEigenVal(hMem, win, corner, 3, 3) == MOK &&
         JOLLYBASE_afSmooth(hMem, corner, corner, FB_SMOOTH_GAUSSIAN, 3, 3) == MOK;
  }
  MLong left = 0, right = 0;
  if (ok) {
    double mx, mn;
    MPOINT pos;
    afLocMaxMin(corner, nullptr, &mx, &mn, &pos);
    const double range = mx - mn > 0 ? mx - mn : 1.0;
    for (MLong y = 0; y < N; y++)
      for (MLong x = 0; x < kWinW; x++) at(c8, x, y) = MByte(clampi(MLong((fat(corner, x, y) - mn) * 255 / range), 0, 255));
    const MLong count = kWinW * N;
    afThreshold(c8, c8, level_reaching(c8, MLong(0.5 * count)), 255);
    afThreshold(win, bar, level_reaching(win, MLong(0.3 * count)), 255);
    for (MLong y = 0; y < N; y++)
      for (MLong x = 0; x < kWinW; x++)
        if (at(c8, x, y) == 255) at(bar, x, y) = 0;
    ok = blob_ends(bar, mark, &left, &right);
    edge[0] = left == 0;
    edge[1] = right == kWinW - 1;
  }
  if (ok) {
    const MLong ww = MLong(kWinW / 1.2), a = MLong(0.15 * ww), b = MLong(0.2 * ww);
    // The outer corner is the blob's left end for the first eye, its right end for the second.
    const MLong lr = first ? b : a, rr = first ? a : b;
    const MLong lw[4] = {clampi(left - lr, 0, kWinW - 1), 0, clampi(left + lr, 0, kWinW - 1), N - 1};
    const MLong rw[4] = {clampi(right - rr, 0, kWinW - 1), 0, clampi(right + rr, 0, kWinW - 1), N - 1};
    MLong lx, ly, rx, ry;
    EstimateCorners(corner, lw, &lx, &ly);
    EstimateCorners(corner, rw, &rx, &ry);
    out[0] = ox + MLong((lx + lw[0]) * f), out[1] = oy + MLong(ly * f);
    out[2] = ox + MLong((rx + rw[0]) * f), out[3] = oy + MLong(ry * f);
  }
  JOLLYBASE_ecl_afFree(&mark, hMem);
  afReleaseImage(&bar, hMem);
  afReleaseImage(&c8, hMem);
  afReleaseImage(&corner, hMem);
  afReleaseImage(&win, hMem);
  afReleaseImage(&roi, hMem);
  return ok;
}

double slope_angle(double dy, double dx) { return dx == 0 ? (dy == 0 ? 0.0 : std::copysign(M_PI / 2, dy)) : std::atan(dy / dx); }

}  // namespace

extern "C" {

void afLocMaxMin(const AfImage *img, const MLong *rect, double *maxValue, double *minValue, MPOINT *maxPos) {
  MLong l = 0, t = 0, r = img->width - 1, b = img->height - 1;
  if (rect != nullptr) l = rect[0], t = rect[1], r = rect[2], b = rect[3];
  double mx = -FLT_MAX, mn = FLT_MAX;
  MPOINT pos = {l, t};
  for (MLong y = t; y <= b; y++)
    for (MLong x = l; x <= r; x++) {
      const double v = fat(img, x, y);
      if (v > mx) mx = v, pos = {x, y};
      if (v < mn) mn = v;
    }
  if (maxValue != nullptr) *maxValue = mx;
  if (minValue != nullptr) *minValue = mn;
  if (maxPos != nullptr) *maxPos = pos;
}

void EstimateCorners(const AfImage *map, const MLong *rect, MLong *x, MLong *y) {
  double mx, mn;
  afLocMaxMin(map, rect, &mx, &mn, nullptr);
  if (!(mx > mn)) {  // a flat map has no strong response: the rectangle's centre
    *x = (rect[2] - rect[0]) / 2;
    *y = (rect[3] - rect[1]) / 2;
    return;
  }
  double sr = 0, sx = 0, sy = 0;
  for (MLong j = rect[1]; j <= rect[3]; j++)
    for (MLong i = rect[0]; i <= rect[2]; i++) {
      const double r = (fat(map, i, j) - mn) / (mx - mn);
      if (r > 0.2) sr += r, sx += r * i, sy += r * j;
    }
  if (sr < 0.2) sr = 1.0;
  *x = MLong(sx / sr - rect[0]);
  *y = MLong(sy / sr - rect[1]);
}

void Add8Point(MHandle hMem, MLong *p, const AfImage *crop) {
  MLong &x0 = p[0], &y0 = p[1], &x3 = p[6], &y3 = p[7], &x4 = p[8], &y4 = p[9], &x7 = p[14], &y7 = p[15];
  const MLong D = (3 * ((p[17] + p[21]) - (y0 + y7))) / 20;
  const MLong hd = MLong(JOLLYBASE_ecl_afSqrt_32(MDWord((x7 - x0) * (x7 - x0) + (y7 - y0) * (y7 - y0)))) / 2;
  const MLong q = hd / 2;
  const MLong dx = x7 - x0, dy = y7 - y0;
  const MLong L = x0 - (dx + 2) / 4, R = x7 + (dx + 2) / 4, T = y0 - (dy + 2) / 4, B = y7 + (dy + 2) / 4;
  const MLong S = R - L;
  const MLong fb[8] = {L, T, L + (3 * S) / 10, (T + B) / 2, L + (7 * S) / 10, (T + B) / 2, R, B};
  // An eye whose corners cannot be searched (eyes too close together, a window too small or
  // outside the crop, or its images not made) keeps the fallback corners: points 3 and 4 are not
  // set before this step, and left alone they would lie at the crop's top-left corner.
  const MLong W = MLong(1.2 * hd), H = MLong(1.2 * q);
  const double f = W * 0.03125;
  const MLong N = hd != 0 && q != 0 ? MLong(H / f) : 0;
  const MLong cx[2] = {x0, x7}, cy[2] = {y0, y7};
  for (int e = 0; e < 2; e++) {
    MLong c[4] = {fb[4 * e], fb[4 * e + 1], fb[4 * e + 2], fb[4 * e + 3]};
    if (N >= 1) {
      const MLong ox = clampi(cx[e] - (e == 0 ? 5 : 4) * W / 9, 0, INT32_MAX), oy = clampi(cy[e] - 4 * H / 9, 0, INT32_MAX);
      bool edge[2] = {false, false};
      // A blob that reaches the window's outer edge has run out of the eye: its end there is no
      // corner, and the outer corner falls back to its place from the eye centres.
      if (eye_corners(hMem, crop, ox, oy, W, H, N, f, e == 0, c, edge) && edge[e == 0 ? 0 : 1]) {
        const MLong *fo = e == 0 ? &fb[0] : &fb[6];
        MLong *o = e == 0 ? &c[0] : &c[2];
        o[0] = fo[0], o[1] = fo[1];
      }
    }
    // A corner line tilted more than 25 degrees against the fallback corners' line is
    // implausible: the fallback corners are taken instead.
    const double angle = slope_angle(c[3] - c[1], c[2] - c[0]);
    const double ref = e == 0 ? slope_angle(fb[3] - fb[1], fb[2] - fb[0]) : slope_angle(fb[7] - fb[5], fb[6] - fb[4]);
    const bool plausible = std::fabs(angle - ref) <= kMaxTilt;
    MLong *pl = e == 0 ? &p[0] : &p[8], *pr = e == 0 ? &p[6] : &p[14];
    const MLong *fl = e == 0 ? &fb[0] : &fb[4], *fr = e == 0 ? &fb[2] : &fb[6];
    pl[0] = plausible ? c[0] : fl[0], pl[1] = plausible ? c[1] : fl[1];
    pr[0] = plausible ? c[2] : fr[0], pr[1] = plausible ? c[3] : fr[1];
  }
  p[2] = x0 - y0 / 10, p[3] = y3 - (5 * D) / 9;
  p[4] = x3 + y0 / 10, p[5] = y3 - (9 * D) / 10;
  p[12] = x7 + y7 / 10, p[13] = y4 - (5 * D) / 9;
  p[10] = x4 - y4 / 10, p[11] = y4 - (9 * D) / 10;
  if (p[23] > p[19]) {
    // Points 9 and 11 hold the top and bottom of an open mouth's opening (the mouth search found
    // teeth between the lips): the lips lie above and below it, as they lie above and below the
    // corners' line of a closed mouth. Placed from the corners they would lie on the teeth.
    p[18] = (p[16] + p[20]) / 2, p[19] = p[19] - D / 3;
    p[22] = (p[16] + p[20]) / 2, p[23] = p[23] + 2 * (D / 3);
  } else {
    p[18] = (p[16] + p[20]) / 2, p[19] = (p[17] + p[21]) / 2 - D / 3;
    p[22] = (p[16] + p[20]) / 2, p[23] = (p[17] + p[21]) / 2 + 2 * (D / 3);
  }
  for (int i = 0; i < 12; i++) {
    p[2 * i] = clampi(p[2 * i], 0, crop->width - 1);
    p[2 * i + 1] = clampi(p[2 * i + 1], 0, crop->height - 1);
  }
}

}  // extern "C"
