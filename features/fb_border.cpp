// The face border: the chin below the mouth and the face's sides near the mouth's height, from
// edges of the luma and of the chroma difference whose gradient points toward (or away from) the
// face, searched in the upright, resampled buffer of the face.
#include <cmath>
#include <cstring>

#include "fb_feature.h"
#include "fb_imgproc.h"

namespace {

constexpr MLong kSideHalfRows = 12;  // the side windows span 25 rows around the border row
constexpr MLong kBands = 13;         // slanted bands of the side profiles
constexpr MLong kMaxPeaks = 10;

inline MLong clampi(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline MLong sat8(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Y and Cb - Cr of a rectangle of the buffer, as 16-bit planes of rw x rh.
struct Planes {
  MShort *y = nullptr, *c = nullptr;
  MLong w = 0, h = 0;
};

// Fills a 3-byte-per-pixel (Y, Cb, Cr) region image from the buffer's own layout; false when
// the layout cannot give one (packed 4:2:2 without 16 bits per pixel).
bool colour_region(const MByte *buf, MLong width, MLong bpp, MLong format, MLong l, MLong t, AfImage *reg) {
  const MLong stride = (width * (bpp / 8) + 3) & ~3;
  if ((format == 0x501 || format == 0x502 || format == 0x503 || format == 0x504) && bpp != 16) return false;
  for (MLong j = 0; j < reg->height; j++) {
    const MByte *row = buf + MInt64(t + j) * stride;
    MByte *o = reg->imageData + MInt64(j) * reg->widthStep;
    for (MLong i = 0; i < reg->width; i++, o += 3) {
      const MLong x = l + i;
      switch (format) {
        case 0x701: o[0] = o[1] = o[2] = row[x]; break;
        case 0x501: case 0x502: o[0] = row[2 * x], o[1] = row[4 * (x / 2) + 1], o[2] = row[4 * (x / 2) + 3]; break;
        case 0x503: case 0x504: o[0] = row[2 * x + 1], o[1] = row[4 * (x / 2)], o[2] = row[4 * (x / 2) + 2]; break;
        default: {  // three bytes B, G, R
          const MLong B = row[3 * x], G = row[3 * x + 1], R = row[3 * x + 2];
          const MLong Y = (306 * R + 601 * G + 117 * B + 512) >> 10;
          o[0] = MByte(Y);
          o[1] = MByte(sat8(((B - Y) * 578 + 131584) >> 10));
          o[2] = MByte(sat8(((R - Y) * 730 + 131584) >> 10));
          break;
        }
      }
    }
  }
  return true;
}

// The radial edge response of a region (its colour region already filled) toward (cx, cy) in
// the coordinates of its gradient maps (border b): both planes' responses, the chroma one scaled
// to the luma one's range. `out` receives (w - 2b) x (h - 2b) values; `yOut`, when given, the
// luma plane. False when memory runs out.
bool region_response(MHandle hMem, const AfImage *reg, MLong b, MLong cx, MLong cy, MLong *out, MShort *yOut) {
  const MLong w = reg->width, h = reg->height, gw = w - 2 * b, gh = h - 2 * b;
  const size_t n = size_t(w) * h, g = size_t(gw) * gh;
  auto *mem = static_cast<MShort *>(JOLLYBASE_ecl_afAlloc(MDWord(2 * (2 * n + 4 * g)), hMem));
  auto *tmp = static_cast<MLong *>(JOLLYBASE_ecl_afAlloc(MDWord(4 * g), hMem));
  if (mem == nullptr || tmp == nullptr) {
    JOLLYBASE_ecl_afFree(&mem, hMem);
    JOLLYBASE_ecl_afFree(&tmp, hMem);
    return false;
  }
  MShort *Y = mem, *C = mem + n, *gxa = C + n, *gya = gxa + g, *gxb = gya + g, *gyb = gxb + g;
  for (MLong j = 0; j < h; j++) {
    const MByte *row = reg->imageData + MInt64(j) * reg->widthStep;
    for (MLong i = 0; i < w; i++) {
      Y[j * w + i] = row[3 * i];
      C[j * w + i] = MShort(row[3 * i + 1] - row[3 * i + 2]);
    }
  }
  afComputeGradientMap(Y, gxa, gya, w, h, b);
  afComputeGradientMap(C, gxb, gyb, w, h, b);
  const MLong maxA = CalculateScaleGradientWithoutDiret(gw, gh, cx, cy, gxa, gya, out);
  const MLong maxB = CalculateScaleGradientWithoutDiret(gw, gh, cx, cy, gxb, gyb, tmp);
  for (size_t k = 0; k < g; k++) {
    if (out[k] == 0 && tmp[k] == 0) continue;
    if (maxA == 0) {
      out[k] = tmp[k];
    } else {
      const MLong t = MLong(MInt64(tmp[k]) * maxA / (maxB > 1 ? maxB : 1));
      out[k] = out[k] > t ? out[k] : t;
    }
  }
  if (yOut != nullptr) std::memcpy(yOut, Y, n * sizeof(MShort));
  JOLLYBASE_ecl_afFree(&tmp, hMem);
  JOLLYBASE_ecl_afFree(&mem, hMem);
  return true;
}

// Rescales a profile to 0 ... 1000 by its own range.
void rescale(MLong *v, MLong n) {
  MLong lo = INT32_MAX, hi = INT32_MIN;
  for (MLong i = 0; i < n; i++) lo = v[i] < lo ? v[i] : lo, hi = v[i] > hi ? v[i] : hi;
  for (MLong i = 0; i < n; i++) v[i] = MLong(MInt64(1000) * (v[i] - lo) / (MInt64(hi) + 1 - lo));
}

struct SideResult {
  MLong cand[kMaxPeaks];
  MLong score[kMaxPeaks];
  MLong n = 0;
  MLong filterWidth = 1;
};

// One side window: columns c0 ... c1, rows r0 ... r1 of the buffer; edges count where their
// gradient points toward (mx, rb), the mouth's column on the border row. Candidate columns of the
// face side in buffer coordinates, scanned from the mouth side outward. False when memory runs out.
bool side_search(MHandle hMem, const MByte *buf, MLong width, MLong bpp, MLong format, MLong c0, MLong c1, MLong r0,
                 MLong r1, bool leftSide, MLong mx, MLong rb, SideResult *res) {
  const MLong ww = c1 - c0 + 1, wh = r1 - r0 + 1, fw = ww - 4, fh = wh - 4;
  res->n = 0;
  res->filterWidth = fw > 1 ? fw : 1;
  AfImage *reg = JOLLYBASE_ecl_afCreateImage(ww, wh, AF_DEPTH_8U, 3, hMem);
  auto *F = static_cast<MLong *>(JOLLYBASE_ecl_afAlloc(MDWord(4 * (fw > 0 && fh > 0 ? fw * fh : 1)), hMem));
  auto *P = static_cast<MLong *>(JOLLYBASE_ecl_afAlloc(MDWord(4 * (ww > 0 ? ww : 1)), hMem));
  auto *bandSum = static_cast<MLong *>(JOLLYBASE_ecl_afAlloc(MDWord(4 * kBands * (ww > 0 ? ww : 1)), hMem));
  bool ok = reg && F && P && bandSum;
  if (ok && fw > 0 && fh > 0 && colour_region(buf, width, bpp, format, c0, r0, reg)) {
    ok = JOLLYBASE_afSmooth(hMem, reg, reg, FB_SMOOTH_BLUR, 5, 5) == MOK &&
         region_response(hMem, reg, 2, mx - c0 - 2, rb - r0 - 2, F, nullptr);
    const MLong np = fw - 15;  // profile columns c with c + 12 well inside the filter output
    if (ok && np > 0) {
      MLong pmax = 0;
      for (MLong c = 0; c < np; c++) {
        MLong total = 0;
        for (MLong k = 0; k < kBands; k++) {
          const MLong centre = (leftSide ? k : kBands - 1 - k) * (wh - 5) / (kBands - 1);
          MLong s = 0;
          for (MLong r = centre - 2; r <= centre + 2; r++)
            if (r >= 0 && r < fh) s += F[r * fw + c + k];
          bandSum[k * np + c] = s;
          total += s;
        }
        P[c] = total;
        pmax = total > pmax ? total : pmax;
      }
      if (pmax >= 2) {
        // From the mouth side outward, at least 6 columns in.
        const MLong step = leftSide ? -1 : 1;
        MLong i = leftSide ? np - 1 - 6 : 6;
        while (i >= 0 && i < np && res->n < kMaxPeaks) {
          const bool peak = double(P[i]) > 0.6 * pmax && (i == 0 || P[i] >= P[i - 1]) && (i == np - 1 || P[i] >= P[i + 1]);
          if (!peak) {
            i += step;
            continue;
          }
          // Consistency along the slanted bands: how many bands carry at least half their mean.
          MLong strong = 0;
          for (MLong k = 0; k < kBands; k++)
            if (2 * MInt64(bandSum[k * np + i]) * kBands >= P[i]) strong++;
          // The slanted line's column at its middle band, the border row (its top end for the
          // left window, its bottom end for the right one would put the side off that row).
          res->cand[res->n] = i + c0 + 2 + kBands / 2;
          res->score[res->n] = MLong(MInt64(P[i]) * strong / kBands);
          res->n++;
          const MLong from = i;
          i += step;
          while (i >= 0 && i < np && (2 * P[i] >= pmax || (i - from) * step < ww / 5)) i += step;
        }
      }
    }
  }
  JOLLYBASE_ecl_afFree(&bandSum, hMem);
  JOLLYBASE_ecl_afFree(&P, hMem);
  JOLLYBASE_ecl_afFree(&F, hMem);
  afReleaseImage(&reg, hMem);
  return ok;
}

}  // namespace

extern "C" {

void afComputeGradientMap(const MShort *p, MShort *gx, MShort *gy, MLong w, MLong h, MLong b) {
  const MLong ow = w - 2 * b;
  for (MLong y = b; y < h - b; y++)
    for (MLong x = b; x < w - b; x++) {
      gx[(y - b) * ow + x - b] = MShort((p[y * w + x + 1] - p[y * w + x - 1]) / 2);
      gy[(y - b) * ow + x - b] = MShort((p[(y + 1) * w + x] - p[(y - 1) * w + x]) / 2);
    }
}

MLong CalculateScaleGradientWithoutDiret(MLong w, MLong h, MLong cx, MLong cy, const MShort *gx, const MShort *gy,
                                         MLong *out) {
  MLong best = 0;
  for (MLong y = 0; y < h; y++)
    for (MLong x = 0; x < w; x++) {
      const MInt64 rx = cx - x, ry = cy - y, g0 = gx[y * w + x], g1 = gy[y * w + x];
      const MInt64 dot = rx * g0 + ry * g1, rr = rx * rx + ry * ry, gg = g0 * g0 + g1 * g1;
      MLong v = 0;
      if (dot * dot > rr * gg * 955 / 1024) {
        const MInt64 root = zmjb_afSqrt64(MDWord(rr), MDWord(rr >> 32));
        v = root > 0 ? MLong((dot < 0 ? -dot : dot) / root) : 0;
      }
      out[y * w + x] = v;
      best = v > best ? v : best;
    }
  return best;
}

MRESULT afLocateFaceBorderGradientFast(MHandle hMem, const MByte *buf, MLong width, MLong height, MLong bpp,
                                       MLong format, const MLong *search, MLong *p, FbProgressCallback callback,
                                       MPVoid param, MLong percent) {
  const MLong mx = (p[16] + p[20] + 1) >> 1, my = (p[17] + p[21] + 1) >> 1;
  const MLong el = (p[1] + p[7] + 1) >> 1, er = (p[9] + p[15] + 1) >> 1, es = el + er;
  const MLong exl = (p[0] + p[6] + 1) >> 1, exr = (p[8] + p[14] + 1) >> 1;
  const double ddx = ((p[8] + p[12] + 1) >> 1) - ((p[0] + p[4] + 1) >> 1);
  const double ddy = ((p[9] + p[13] + 1) >> 1) - ((p[1] + p[5] + 1) >> 1);
  const MLong de = MLong(std::sqrt(ddx * ddx + ddy * ddy));
  const MLong rb = (9 * my + 5 + (es >> 1)) / 10;

  // Chin: the row of strongest edge over dark below the mouth, between its corners.
  MLong r0 = MLong(my + 0.45 * de + 0.5);
  if (r0 >= height) r0 = my;
  MLong r1 = MLong(my + 0.85 * de + 0.5);
  r1 = r1 < height - 1 ? r1 : height - 1;
  const MLong x8 = p[16], x10 = p[20];
  p[28] = mx;
  if (r1 - r0 + 1 < 3 || x10 - x8 + 1 < 3 || r0 < 0 || x8 < 0 || x10 >= width) {
    p[29] = (r0 + r1) / 2;
    return MOK;
  }
  {
    const MLong rw = x10 - x8 + 1, rh = r1 - r0 + 1, w = rw - 2, n = rh - 2;
    AfImage *reg = JOLLYBASE_ecl_afCreateImage(rw, rh, AF_DEPTH_8U, 3, hMem);
    auto *F = static_cast<MLong *>(JOLLYBASE_ecl_afAlloc(MDWord(4 * w * n), hMem));
    auto *Y = static_cast<MShort *>(JOLLYBASE_ecl_afAlloc(MDWord(2 * rw * rh), hMem));
    auto *G = static_cast<MLong *>(JOLLYBASE_ecl_afAlloc(MDWord(8 * n), hMem));
    bool ok = reg && F && Y && G;
    MLong chin = n / 2;
    if (ok && colour_region(buf, width, bpp, format, x8, r0, reg)) {
      ok = region_response(hMem, reg, 1, clampi(mx - x8 - 1, 0, INT32_MAX), clampi(my - r0 - 1, 0, INT32_MAX), F, Y);
      if (ok && n > 6) {
        MLong *Yp = G + n;
        const MLong c0 = clampi(w / 2 - 6, 0, w - 1), c1 = clampi(w / 2 + 5, 0, w - 1);
        const MLong m = n - 6;  // candidate rows 3 ... n - 4
        for (MLong i = 3; i <= n - 4; i++) {
          MLong g = 0, yy = 0;
          for (MLong r = i - 3; r <= i + 3; r++)
            for (MLong c = c0; c <= c1; c++) g += F[r * w + c], yy += Y[(r + 1) * rw + c + 1];
          G[i - 3] = g, Yp[i - 3] = yy;
        }
        rescale(G, m);
        rescale(Yp, m);
        MLong best = INT32_MIN;
        for (MLong i = 0; i < m; i++) {
          const MLong score = MShort(MLong(0.3 * G[i] - 0.7 * Yp[i]));
          if (score > best) best = score, chin = i + 3;
        }
      }
    }
    JOLLYBASE_ecl_afFree(&G, hMem);
    JOLLYBASE_ecl_afFree(&Y, hMem);
    JOLLYBASE_ecl_afFree(&F, hMem);
    afReleaseImage(&reg, hMem);
    if (!ok) return MERR_NO_MEMORY;
    p[29] = r0 + 1 + chin;
  }
  if (callback != nullptr && callback((100 - percent) * 4 / 10 + percent, 0, param) != 0) return MERR_CANCELLED;

  // Sides: a window beside each mouth corner, reaching outward by about 0.85 eye distances.
  const MLong s = (17 * de) / 20;
  const MLong lc0 = clampi(x8 - 6 - s, 0, width - 1);
  MLong lc1 = x8 + 6 - s / 3;
  if (lc1 < search[0]) lc1 = exl < x8 ? exl : x8;
  lc1 = clampi(lc1, 0, width - 1);
  MLong rc0 = x10 - 6 + s / 3;
  if (rc0 > search[2]) rc0 = exr > x10 ? exr : x10;
  rc0 = clampi(rc0, 0, width - 1);
  const MLong rc1 = clampi(x10 + 6 + s, 0, width - 1);
  MLong wt = rb - kSideHalfRows, wb = rb + kSideHalfRows;
  if (wt < 0) wb -= wt, wt = 0;
  if (wb > height - 1) wt -= wb - (height - 1), wb = height - 1;
  wt = wt < 0 ? 0 : wt;
  if (lc1 - lc0 + 1 < 5 || rc1 - rc0 + 1 < 5 || wb - wt + 1 < 5) return MOK;
  const MLong xm = (mx + 1 + ((exl + exr) >> 1)) >> 1;
  const bool rgb = !(format == 0x701 || (format >= 0x501 && format <= 0x504));
  MLong progress = 7 * (100 - percent);
  for (int side = 0; side < 2; side++) {
    SideResult r;
    const bool left = side == 0;
    if (!side_search(hMem, buf, width, bpp, format, left ? lc0 : rc0, left ? lc1 : rc1, wt, wb, left, mx, rb, &r))
      return MERR_NO_MEMORY;
    MLong x;
    if (r.n == 0) {
      // No edge qualifies: a third of the filtered window in from its end beside the mouth (the
      // face's edge lies there more often than at the window's outer third, which reaches the hair
      // or the background).
      x = left ? lc0 + 2 + (2 * r.filterWidth) / 3 : rc0 + 2 + r.filterWidth / 3;
    } else {
      MLong pick = 0;
      for (MLong k = 1; k < r.n; k++) {
        if (rgb) {
          if (r.score[k] > r.score[pick]) pick = k;
        } else {
          const MLong dk = r.cand[k] > xm ? r.cand[k] - xm : xm - r.cand[k];
          const MLong dp = r.cand[pick] > xm ? r.cand[pick] - xm : xm - r.cand[pick];
          if (dk < dp) pick = k;
        }
      }
      x = r.cand[pick];
    }
    p[left ? 24 : 26] = x;
    p[left ? 25 : 27] = rb;
    if (callback != nullptr && callback(progress / 10 + percent, 0, param) != 0) return MERR_CANCELLED;
    progress += 3 * (100 - percent);
  }
  return MOK;
}

}  // extern "C"
