// Iris circle detection: a contrast-stretched colour patch of each eye taken from the image in the
// eye frame, edge pixels voting along their gradient toward the darker side, dense vote regions
// as candidate centres, and a radius histogram of the edges around each candidate.
#include "afm_iris_internal.h"

namespace {

constexpr MLong kStretchFactor = 261120;  // 255 << 10

inline MLong clampTo(MLong v, MLong lo, MLong hi) { return v < lo ? lo : v > hi ? hi : v; }

// Image position of frame pixel (x, y) as the row loaders sample it: the frame-to-image map with
// the zoom folded into one 2^31 / zoom factor, kept inside the image.
struct Sampler {
  const AfmEyeFrame &f;
  int64_t k;
  MLong w, h;
  MPOINT at(MLong x, MLong y) const {
    const int64_t xs = ((int64_t)x * k) >> 15, ys = ((int64_t)y * k) >> 15;
    const MLong X = (MLong)((32768 - f.s * ys + f.c * xs) >> 16);
    const MLong Y = (MLong)((f.c * ys + 32768 + f.s * xs) >> 16);
    return MPOINT{clampTo(X, 0, w - 1), clampTo(Y, 0, h - 1)};
  }
};

MPOINT mappedInside(const AfmEyeFrame &f, const ASVLOFFSCREEN *img, MLong x, MLong y) {
  const MPOINT p = afmFrameMask2Img(f, MPOINT{x, y});
  return MPOINT{clampTo(p.x, 0, img->i32Width - 1), clampTo(p.y, 0, img->i32Height - 1)};
}

void countRgb(MDWord p, MLong (*hist)[256]) {
  ++hist[0][p & 255];
  ++hist[1][(p >> 8) & 255];
  ++hist[2][(p >> 16) & 255];
}

// Loads frame rows [row0, row1) of rect R (relative to its top) into the patch.
void loadRows(const ASVLOFFSCREEN *img, const AfmEyeFrame &f, const MRECT &R, MDWord *pix, MLong pitch, MLong row0,
              MLong row1, MLong (*hist)[256]) {
  const MDWord fmt = img->u32PixelArrayFormat;
  if (!afmIsYuvFamily(fmt)) return;
  const AfmYuvLayout l = afmYuvLayoutOf(fmt);
  const MLong w = R.right - R.left;
  if (l == AfmYuvLayout::Other) {
    // One pixel at a time through the toolkit's reader, no pairing.
    for (MLong j = row0; j < row1; ++j)
      for (MLong i = 0; i < w; ++i) {
        const MPOINT p = mappedInside(f, img, R.left + i, R.top + j);
        const MDWord v = afmYUV2RGB(afmImgGetPixel(img, p.x, p.y));
        pix[(ptrdiff_t)j * pitch + i] = v;
        if (hist) countRgb(v, hist);
      }
    return;
  }
  const Sampler s{f, ((int64_t)1 << 31) / f.z, img->i32Width, img->i32Height};
  for (MLong j = row0; j < row1; ++j) {
    MDWord *row = pix + (ptrdiff_t)j * pitch;
    const MLong y = R.top + j;
    MLong i = 0;
    for (; i + 1 < w; i += 2) {
      // Each of the pair keeps its own luma and takes the mean of the two chroma samples.
      const MPOINT a = s.at(R.left + i, y), b = s.at(R.left + i + 1, y);
      const MDWord pa = afmYuvAt(img, l, a.x, a.y), pb = afmYuvAt(img, l, b.x, b.y);
      const MDWord uv = ((((pa >> 8) & 255) + ((pb >> 8) & 255)) >> 1) << 8 | (((pa & 255) + (pb & 255)) >> 1);
      row[i] = afmYUV2RGB((pa & 0xFF0000) | uv);
      row[i + 1] = afmYUV2RGB((pb & 0xFF0000) | uv);
      if (hist) {
        countRgb(row[i], hist);
        countRgb(row[i + 1], hist);
      }
    }
    if (i < w) {
      const MPOINT p = mappedInside(f, img, R.left + i, y);
      row[i] = afmYUV2RGB(afmYuvAt(img, l, p.x, p.y));
      if (hist) countRgb(row[i], hist);
    }
  }
}

// Last value whose running count stays below num/den of n, or `none` when not even the first does.
MLong levelBelow(const MLong *hist, int64_t n, int64_t num, int64_t den, MLong none) {
  MLong level = none;
  int64_t c = 0;
  for (MLong v = 0; v < 256; ++v) {
    c += hist[v];
    if (den * c < num * n) level = v;
  }
  return level;
}

struct Candidate {
  int64_t score, density;
  MLong x, y;
};

}  // namespace

void ReleaseBothEyeData(MHandle hMem, AfmEyeData *pPair) {
  if (!pPair) return;
  for (int i = 0; i < 2; ++i) {
    afmIrisFree(hMem, pPair[i].pPixels);
    afmIrisFree(hMem, pPair[i].pMask);
    pPair[i] = AfmEyeData{};
  }
}

namespace {

// The patch rectangle of one eye in the frame: the given rectangle, cut to the outline's eye mask
// when there is one.
MRECT eyePatchRect(const MRECT &rect, const AfmAreaMask *eyeMask, const AfmEyeFrame &f) {
  MRECT R = rect;
  if (eyeMask && eyeMask->pData) {
    const MRECT m = Rect_Img2Mask(f, eyeMask->rt);
    afmRectIntersect(&R, &rect, &m);
  }
  return R;
}

}  // namespace

MLong _CreateSingleEyeData(MHandle hMem, const ASVLOFFSCREEN *img, const MRECT &rect, const AfmAreaMask *eyeMask,
                           AfmEyeData *out, const AfmEyeFrame &f) {
  const MRECT R = eyePatchRect(rect, eyeMask, f);
  const bool withMask = eyeMask && eyeMask->pData;
  if (R.right <= R.left || R.bottom <= R.top) return AFM_ERR_EYE_PATCH;
  const MRECT back = Rect_Mask2Img(f, R);
  if (back.right <= back.left || back.bottom <= back.top || back.left < 0 || back.top < 0 ||
      back.right > img->i32Width || back.bottom > img->i32Height)
    return AFM_ERR_EYE_PATCH;
  const MLong w = R.right - R.left, h = R.bottom - R.top, pitch = (w + 3) & ~3;
  *out = AfmEyeData{R.left, R.top, R.right, R.bottom, nullptr, nullptr};
  if (withMask) {
    out->pMask = afmIrisAlloc<MByte>(hMem, (int64_t)pitch * h);
    if (!out->pMask) return AFM_ERR_NO_MEMORY;
    const MRECT &mr = eyeMask->rt;
    for (MLong j = 0; j < h; ++j)
      for (MLong i = 0; i < w; ++i) {
        const MPOINT p = afmFrameMask2Img(f, MPOINT{R.left + i, R.top + j});
        if (p.x < mr.left || p.x >= mr.right || p.y < mr.top || p.y >= mr.bottom) continue;
        out->pMask[(ptrdiff_t)j * pitch + i] = eyeMask->pData[(ptrdiff_t)(p.y - mr.top) * eyeMask->lPitch + (p.x - mr.left)];
      }
  }
  out->pPixels = afmIrisAlloc<MDWord>(hMem, (int64_t)pitch * h);
  MLong(*hist)[256] = afmIrisAlloc<MLong[256]>(hMem, 3);
  if (!out->pPixels || !hist) {
    afmIrisFree(hMem, hist);
    return AFM_ERR_NO_MEMORY;
  }
  // Only the middle band is counted: the lids and brows above and below would skew the levels.
  const MLong band = 6 * h / 32;
  loadRows(img, f, R, out->pPixels, pitch, 0, band, nullptr);
  loadRows(img, f, R, out->pPixels, pitch, band, h - band, hist);
  loadRows(img, f, R, out->pPixels, pitch, h - band, h, nullptr);
  const int64_t N = (int64_t)w * (h - 2 * band);
  MLong low[3], high[3];
  for (int c = 0; c < 3; ++c) {
    low[c] = levelBelow(hist[c], N, 4, 40, 0);
    high[c] = levelBelow(hist[c], N, 9, 10, 255);
  }
  afmIrisFree(hMem, hist);
  // Channel order of the histograms: blue, green, red.
  if (!(high[0] > low[0] && high[1] > low[1] && low[2] < high[2]) ||
      (high[0] - low[0] < 16 && high[1] - low[1] < 16))
    return AFM_ERR_EYE_CONTRAST;
  MByte table[3][256];
  for (int c = 0; c < 3; ++c) {
    const MLong step = kStretchFactor / (high[c] - low[c]);
    for (MLong v = 0; v < 256; ++v) table[c][v] = (MByte)afmClamp255(((int64_t)(v - low[c]) * step) >> 10);
  }
  for (MLong j = 0; j < h; ++j) {
    MDWord *row = out->pPixels + (ptrdiff_t)j * pitch;
    for (MLong i = 0; i < w; ++i) {
      const MDWord p = row[i];
      row[i] = (MDWord)table[2][(p >> 16) & 255] << 16 | (MDWord)table[1][(p >> 8) & 255] << 8 | table[0][p & 255];
    }
  }
  return AFM_OK;
}

MLong CreateBothEyeData(MHandle hMem, AfmEyeData *pPair, const ASVLOFFSCREEN *img, const AfmAreaMask *pLeftMask,
                        const AfmAreaMask *pRightMask, MPOINT lc, MPOINT rc, const AfmEyeFrame &f, MLong *cut) {
  if (cut) *cut = 0;
  if (f.z < 1) return AFM_OK;
  MRECT lr, rr;
  _AdjustEyeRect(lc, rc, &lr, &rr);
  // An eye whose patch leaves the image (a face cut by the photo's edge) is kept as its rectangle
  // without pixels, when the other eye's patch is whole: the search and the masks then work on the
  // other eye alone. Either eye refused otherwise refuses the pair, the left one first.
  auto outside = [&](MLong rc, const MRECT &rect, const AfmAreaMask *mask) {
    const MRECT R = eyePatchRect(rect, mask, f);
    return rc == AFM_ERR_EYE_PATCH && R.right > R.left && R.bottom > R.top;
  };
  const MLong rc1 = _CreateSingleEyeData(hMem, img, lr, pLeftMask, &pPair[0], f);
  if (rc1 != AFM_OK && !outside(rc1, lr, pLeftMask)) return rc1;
  const MLong rc2 = _CreateSingleEyeData(hMem, img, rr, pRightMask, &pPair[1], f);
  if (rc1 != AFM_OK) {
    if (rc2 != AFM_OK) {
      if (cut) *cut = kAfmIrisPatchCut | (outside(rc2, rr, pRightMask) ? kAfmIrisPatchCut << 1 : 0);
      return rc1;
    }
    const MRECT R = eyePatchRect(lr, pLeftMask, f);
    pPair[0] = AfmEyeData{R.left, R.top, R.right, R.bottom, nullptr, nullptr};
    return AFM_OK;
  }
  if (rc2 != AFM_OK && outside(rc2, rr, pRightMask)) {
    const MRECT R = eyePatchRect(rr, pRightMask, f);
    pPair[1] = AfmEyeData{R.left, R.top, R.right, R.bottom, nullptr, nullptr};
    return AFM_OK;
  }
  return rc2;
}

void _DrawSegment(MByte *plane, MLong pitch, MPOINT a, MPOINT b, MLong value) {
  if (value == 0) return;
  auto add = [&](MLong x, MLong y) {
    MByte &p = plane[(ptrdiff_t)y * pitch + x];
    p = (MByte)afmClamp255((MLong)p + value);
  };
  const MLong dx = b.x - a.x, dy = b.y - a.y;
  const MLong adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  if (adx == 0 && ady == 0) {
    add(a.x, a.y);
  } else if (ady > adx) {
    // Steeper than 45 degrees: one row at a time from the upper end.
    const MPOINT s = a.y < b.y ? a : b, e = a.y < b.y ? b : a;
    const int64_t step = ((int64_t)(e.x - s.x) << 10) / (e.y - s.y);
    int64_t acc = 512;
    for (MLong y = s.y; y <= e.y; ++y, acc += step) add(s.x + (MLong)(acc >> 10), y);
  } else {
    const MPOINT s = a.x < b.x ? a : b, e = a.x < b.x ? b : a;
    const int64_t step = ((int64_t)(e.y - s.y) << 10) / (e.x - s.x);
    int64_t acc = 512;
    for (MLong x = s.x; x <= e.x; ++x, acc += step) add(x, s.y + (MLong)(acc >> 10));
  }
}

MLong _DetectSingleIris(MHandle hMem, const AfmEyeData &eye, MLong rMin, MLong rMax, AfmIrisCircle *out) {
  const MLong w = eye.right - eye.left, h = eye.bottom - eye.top, P = (w + 3) & ~3;
  MByte *E = afmIrisAlloc<MByte>(hMem, (int64_t)h * P);
  MByte *V = afmIrisAlloc<MByte>(hMem, (int64_t)h * P);
  if (!E || !V) {
    afmIrisFree(hMem, E);
    afmIrisFree(hMem, V);
    return AFM_ERR_NO_MEMORY;
  }
  // 1. Edge strengths, and votes of the edges that are more horizontal than vertical.
  const MLong dist = rMin < 7 ? 1 : 2;
  const MLong border = rMin < 7 ? (h < 16 ? 1 : h >> 3) : (h < 24 ? 2 : h >> 3);
  const MLong thr = rMin < 7 ? 41 : 19;
  const MDWord *px = eye.pPixels;
  for (MLong y = border; y < h - border; ++y)
    for (MLong x = dist; x < w - dist; ++x) {
      if (eye.pMask && eye.pMask[(ptrdiff_t)y * P + x] == 0) continue;
      MLong gx = 0, gy = 0;
      for (int sh = 16; sh >= 0; sh -= 8) {  // red, green, blue: the earlier wins a tie
        auto c = [&](MLong dx, MLong dy) { return (MLong)((px[(ptrdiff_t)(y + dy) * P + x + dx] >> sh) & 255); };
        const MLong d = dist;
        const MLong cx = (c(-d, -d) + 2 * c(-d, 0) + c(-d, d)) - (c(d, -d) + 2 * c(d, 0) + c(d, d));
        const MLong cy = (c(-d, -d) + 2 * c(0, -d) + c(d, -d)) - (c(-d, d) + 2 * c(0, d) + c(d, d));
        if (sh == 16 || (cx < 0 ? -cx : cx) > (gx < 0 ? -gx : gx)) gx = cx;
        if (sh == 16 || (cy < 0 ? -cy : cy) > (gy < 0 ? -gy : gy)) gy = cy;
      }
      const MLong hh = gx >> 2, vv = gy >> 2;
      const MLong ah = hh < 0 ? -hh : hh, av = vv < 0 ? -vv : vv;
      const MLong m = ah > av ? ah : av;
      MByte &e = E[(ptrdiff_t)y * P + x];
      if (ah + av < thr || av >= ah) {
        e = (MByte)((m > 255 ? 255 : m) & ~1);
        continue;
      }
      const MPOINT p1 = {x + hh * rMin / m, y + vv * rMin / m};
      if (p1.x >= 1 && p1.x < w && p1.y >= 1 && p1.y < h) {
        const MPOINT p2 = {clampTo(x + hh * rMax / m, 0, w - 1), clampTo(y + vv * rMax / m, 0, h - 1)};
        _DrawSegment(V, P, p1, p2, m / 24);
      }
      e = (MByte)(m > 255 ? 255 : (m | 1));
    }
  MLong rc = afmSmoothBlock(hMem, V, P, 16, V, P, 16, w, h, 2);
  if (rc != AFM_OK) {
    afmIrisFree(hMem, E);
    afmIrisFree(hMem, V);
    return rc;
  }
  // 2. Vote threshold: the regions are the top fifth of the non-zero votes.
  MLong T = 0, vMin = 255, vMax = 0;
  {
    MLong *hist = afmIrisAlloc<MLong>(hMem, 256);
    int64_t N = 0;
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const MLong v = V[(ptrdiff_t)y * P + x];
        if (v < vMin) vMin = v;
        if (v > vMax) vMax = v;
        if (v && hist) ++hist[v], ++N;
      }
    if (hist) {
      int64_t c = 0;
      for (MLong v = 1; v < 256; ++v) {
        c += hist[v];
        if (8 * N > 10 * c) T = v;
      }
      afmIrisFree(hMem, hist);
    }
  }
  const MLong Tc = 9 * (vMax - vMin) / 16;
  // 3. Regions of votes above T, each a candidate centre with its score and density.
  MByte *label = afmIrisAlloc<MByte>(hMem, (int64_t)h * P);
  MPOINT *stack = afmIrisAlloc<MPOINT>(hMem, (int64_t)w * h);
  if (!label || !stack) {
    afmIrisFree(hMem, label);
    afmIrisFree(hMem, stack);
    afmIrisFree(hMem, E);
    afmIrisFree(hMem, V);
    return AFM_ERR_NO_MEMORY;
  }
  Candidate cand[4];
  int nCand = 0;
  const int64_t rMax2 = (int64_t)rMax * rMax;
  MLong regions = 0;
  for (MLong sy = 0; sy < h && regions < 255; ++sy)
    for (MLong sx = 0; sx < w && regions < 255; ++sx) {
      if (V[(ptrdiff_t)sy * P + sx] <= T || label[(ptrdiff_t)sy * P + sx]) continue;
      const MByte id = (MByte)++regions;
      int64_t n = 0, S = 0;
      MRECT box = {sx, sy, sx + 1, sy + 1};
      MLong top = 0;
      stack[top++] = MPOINT{sx, sy};
      label[(ptrdiff_t)sy * P + sx] = id;
      while (top > 0) {
        const MPOINT p = stack[--top];
        ++n;
        S += V[(ptrdiff_t)p.y * P + p.x];
        if (p.x < box.left) box.left = p.x;
        if (p.x >= box.right) box.right = p.x + 1;
        if (p.y < box.top) box.top = p.y;
        if (p.y >= box.bottom) box.bottom = p.y + 1;
        const MPOINT nb[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
        for (const MPOINT &q : nb) {
          if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h) continue;
          MByte &lq = label[(ptrdiff_t)q.y * P + q.x];
          if (lq || V[(ptrdiff_t)q.y * P + q.x] <= T) continue;
          lq = id;
          stack[top++] = q;
        }
      }
      const int64_t mean = S / n;
      int64_t wsum = 0, xs = 0, ys = 0;
      for (MLong y = box.top; y < box.bottom; ++y)
        for (MLong x = box.left; x < box.right; ++x) {
          const MLong v = V[(ptrdiff_t)y * P + x];
          if (label[(ptrdiff_t)y * P + x] != id || v <= mean) continue;
          wsum += v, xs += (int64_t)v * x, ys += (int64_t)v * y;
        }
      if (wsum == 0) continue;
      const MLong cx = (MLong)(xs / wsum), cy = (MLong)(ys / wsum);
      int64_t sv = 0, sy2 = 0, sx2 = 0;
      for (MLong y = box.top; y < box.bottom; ++y)
        for (MLong x = box.left; x < box.right; ++x) {
          const MLong v = V[(ptrdiff_t)y * P + x];
          if (label[(ptrdiff_t)y * P + x] != id || v <= Tc) continue;
          const int64_t ey = rMax2 - (int64_t)(y - cy) * (y - cy), ex = rMax2 - (int64_t)(x - cx) * (x - cx);
          sv += v, sy2 += v * (ey > 0 ? ey : 0), sx2 += v * (ex > 0 ? ex : 0);
        }
      if (sv == 0) continue;
      const int64_t q2 = sy2 / sv + sx2 / sv;
      const Candidate c = {(int64_t)afmLSQRT((MDWord)(q2 > 0xFFFFFFFFll ? 0xFFFFFFFFll : q2)), (S << 10) / n, cx, cy};
      int at = 0;
      while (at < nCand && cand[at].density >= c.density) ++at;
      if (at == 4) continue;
      for (int k = (nCand < 4 ? nCand : 3); k > at; --k) cand[k] = cand[k - 1];
      cand[at] = c;
      if (nCand < 4) ++nCand;
    }
  afmIrisFree(hMem, stack);
  afmIrisFree(hMem, label);
  // 4. Candidates near the patch centre count more.
  for (int i = 0; i < nCand; ++i) {
    Candidate &c = cand[i];
    const int64_t ay = 4 * (int64_t)h - 5 * (int64_t)(c.y > h / 2 ? c.y - h / 2 : h / 2 - c.y);
    const int64_t ax = 4 * (int64_t)w - 5 * (int64_t)(c.x > w / 2 ? c.x - w / 2 : w / 2 - c.x);
    c.score = c.score * (ay > 0 ? ay / 4 : 0) * (ax > 0 ? ax / 4 : 0) / ((int64_t)w * h);
  }
  if (nCand == 0 || 8 * (int64_t)w * h >= 16 * cand[0].density || cand[0].x < 1) {
    afmIrisFree(hMem, E);
    afmIrisFree(hMem, V);
    return AFM_ERR_IRIS_SEARCH;
  }
  // 5. Radius: the edges around each candidate centre vote for their distance.
  int64_t best = 0;
  AfmIrisCircle found = {0, 0, 0};
  const MLong nBins = rMax > rMin ? rMax - rMin : 0;
  int64_t *bins = nBins ? afmIrisAlloc<int64_t>(hMem, nBins) : nullptr;
  if (nBins && !bins) {
    afmIrisFree(hMem, E);
    afmIrisFree(hMem, V);
    return AFM_ERR_NO_MEMORY;
  }
  const int64_t rMin2 = (int64_t)rMin * rMin;
  for (int ci = 0; ci < nCand && bins; ++ci) {
    const Candidate &c = cand[ci];
    if (c.score == 0 || c.x <= 0 || c.y <= 0) continue;
    const int64_t vc = V[(ptrdiff_t)c.y * P + c.x];
    const int64_t centreThr = vc > c.density / 1024 ? vc : c.density / 1024;
    const MLong k = rMin / 32;
    for (MLong j = -k; j <= k; ++j)
      for (MLong i = -k; i <= k; ++i) {
        const MLong ox = c.x + i, oy = c.y + j;
        if (ox < 0 || oy < 0 || ox >= w || oy >= h) continue;
        if ((i || j) && V[(ptrdiff_t)oy * P + ox] < centreThr) continue;
        MMemSet(bins, 0, nBins * (MLong)sizeof(int64_t));
        const MLong y0 = oy - rMax < 0 ? 0 : oy - rMax, y1 = oy + rMax >= h ? h - 1 : oy + rMax;
        const MLong x0 = ox - rMax < 0 ? 0 : ox - rMax, x1 = ox + rMax >= w ? w - 1 : ox + rMax;
        for (MLong y = y0; y <= y1; ++y)
          for (MLong x = x0; x <= x1; ++x) {
            const int64_t e = E[(ptrdiff_t)y * P + x];
            if (!e) continue;
            const int64_t d2 = (int64_t)(x - ox) * (x - ox) + (int64_t)(y - oy) * (y - oy);
            if (d2 <= rMin2 || d2 >= rMax2) continue;
            const MLong r = (MLong)afmLSQRT((MDWord)d2);
            bins[r - rMin] += (rMax + 7 * r / 8) * (4 * c.score * e * (1 + (e & 1))) / rMax;
          }
        for (MLong r = 0; r < nBins; ++r)
          if (bins[r] > best) {
            best = bins[r];
            found = AfmIrisCircle{ox, oy, rMin + r};
          }
      }
  }
  afmIrisFree(hMem, bins);
  afmIrisFree(hMem, E);
  afmIrisFree(hMem, V);
  // No edge at any radius is no iris, not a circle at the patch corner.
  if (best <= 0) return AFM_ERR_IRIS_SEARCH;
  *out = AfmIrisCircle{found.x + eye.left, found.y + eye.top, found.r};
  return AFM_OK;
}

void SetMinMaxRadius(const AfmEyeData *pPair, MLong *pMin, MLong *pMax) {
  const int64_t dx = ((pPair[1].left + pPair[1].right) >> 1) - ((pPair[0].left + pPair[0].right) >> 1);
  const int64_t dy = ((pPair[1].top + pPair[1].bottom) >> 1) - ((pPair[0].top + pPair[0].bottom) >> 1);
  const int64_t d2 = dx * dx + dy * dy;
  const MLong d = (MLong)afmLSQRT((MDWord)(d2 > 0xFFFFFFFFll ? 0xFFFFFFFFll : d2));
  *pMin = d * 10 / 192;
  *pMax = d / 8;
}

MLong DetectBothIris(MHandle hMem, const AfmEyeData *pPair, AfmIrisCircle *pCircles) {
  for (int i = 0; i < 2; ++i)
    if (pPair[i].left >= pPair[i].right || pPair[i].top >= pPair[i].bottom) return AFM_ERR_EYE_PATCH;
  if (!pPair[0].pPixels && !pPair[1].pPixels) return AFM_ERR_EYE_PATCH;
  // The bounds come from the distance between the two rectangles, also when one eye lies beyond
  // the image's edge and only the other is searched.
  MLong rMin, rMax;
  SetMinMaxRadius(pPair, &rMin, &rMax);
  MLong res[2] = {AFM_OK, AFM_OK};
  for (int i = 0; i < 2; ++i)
    if (pPair[i].pPixels) res[i] = _DetectSingleIris(hMem, pPair[i], rMin, rMax, &pCircles[i]);
  // The first failure is reported as it is: or-ing two codes would make a code of neither.
  if (res[0] != AFM_OK) return res[0];
  if (res[1] != AFM_OK) return res[1];
  // An eye without pixels takes a circle of the found eye's radius at its rectangle's centre: it
  // gets no mask, and the radius keeps the margins that both radii set.
  for (int i = 0; i < 2; ++i)
    if (!pPair[i].pPixels)
      pCircles[i] = AfmIrisCircle{(pPair[i].left + pPair[i].right) >> 1, (pPair[i].top + pPair[i].bottom) >> 1,
                                  pCircles[1 - i].r};
  return AFM_OK;
}
