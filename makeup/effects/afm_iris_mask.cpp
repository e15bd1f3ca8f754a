// Iris masks: each detected circle becomes a soft 8-bit mask in the eye frame. The iris is told
// from the white of the eye and the lids by darkness or, for a light iris, by colourfulness; the
// circle is re-centred on the mask, the lids are faded along arcs, and the shape is closed and
// smoothed. Also the brightness of the white of the eye, which scales the iris effects.
#include "afm_iris_internal.h"

namespace {

struct MaskView {
  MByte *data;
  MLong pitch, w, h;
  explicit MaskView(const AfmIrisMask &m)
      : data(m.pData), pitch(irisMaskPitch(m)), w(m.lRight - m.lLeft), h(m.lBottom - m.lTop) {}
  MByte &at(MLong x, MLong y) const { return data[(ptrdiff_t)y * pitch + x]; }
  int64_t rowSum(MLong y) const {
    int64_t s = 0;
    for (MLong x = 0; x < w; ++x) s += at(x, y);
    return s;
  }
  int64_t sum() const {
    int64_t s = 0;
    for (MLong y = 0; y < h; ++y) s += rowSum(y);
    return s;
  }
  // Mass of a row outside the circle of radius w/2 about the mask's centre.
  int64_t rowOutside(MLong y) const {
    const int64_t r2 = (int64_t)(w / 2) * (w / 2), dy = y - h / 2;
    int64_t s = 0;
    for (MLong x = 0; x < w; ++x) {
      const int64_t dx = x - w / 2;
      if (dx * dx + dy * dy >= r2) s += at(x, y);
    }
    return s;
  }
};

// The first row from the top at which the running row sum reaches the share 1/k of the total.
MLong rowFromTop(const MaskView &m, int64_t S, int64_t k) {
  int64_t run = 0;
  for (MLong y = 0; y < m.h; ++y) {
    run += m.rowSum(y);
    if (k * run >= S) return y;
  }
  return m.h - 1;
}

MLong rowFromBottom(const MaskView &m, int64_t S, int64_t k) {
  int64_t run = 0;
  for (MLong y = m.h - 1; y >= 0; --y) {
    run += m.rowSum(y);
    if (k * run >= S) return y;
  }
  return 0;
}

// Mask mass strictly inside the circle, per unit of squared radius.
int64_t discDensity(const MaskView &m, MLong cx, MLong cy, MLong r) {
  const int64_t r2 = (int64_t)r * r;
  int64_t s = 0;
  const MLong y0 = cy - r < 0 ? 0 : cy - r, y1 = cy + r >= m.h ? m.h - 1 : cy + r;
  const MLong x0 = cx - r < 0 ? 0 : cx - r, x1 = cx + r >= m.w ? m.w - 1 : cx + r;
  for (MLong y = y0; y <= y1; ++y)
    for (MLong x = x0; x <= x1; ++x) {
      const int64_t dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy < r2) s += m.at(x, y);
    }
  return s / r2;
}

// Levels of a histogram of n values: the last value below 10 % and the last below 90 %.
void levels(const MLong *hist, int64_t n, MLong *lo, MLong *hi) {
  *lo = 0;
  *hi = 255;
  bool anyHi = false;
  int64_t c = 0;
  for (MLong v = 0; v < 256; ++v) {
    c += hist[v];
    if (10 * c < n) *lo = v;
    if (10 * c < 9 * n) *hi = v, anyHi = true;
  }
  if (!anyHi) *hi = 255;
}

int margin(const AfmIrisCircle *c) {
  const MLong g = (c[0].r + c[1].r) / 32 + 1;
  return g < 8 ? g : 8;
}

MLong maskLuma(const ASVLOFFSCREEN *img, AfmYuvLayout l, MLong x, MLong y) {
  return l == AfmYuvLayout::Other ? (MLong)(afmImgGetPixel(img, x, y) >> 16) : *afmLumaAt(img, l, x, y);
}

}  // namespace

void ReleaseIrisMaskPair(MHandle hMem, AfmIrisMask *pPair) {
  if (!pPair) return;
  for (int i = 0; i < 2; ++i) {
    afmIrisFree(hMem, pPair[i].pData);
    pPair[i] = AfmIrisMask{};
  }
}

int64_t irisMaskSum(const AfmIrisMask &m) { return m.pData ? MaskView(m).sum() : 0; }

void _GetIrisMaskVal(MDWord rgb, MLong luma, MLong c, MLong *pBright, MLong *pColourful) {
  const MLong R = (rgb >> 16) & 255, G = (rgb >> 8) & 255, B = rgb & 255;
  const MLong M = R > G ? (R > B ? R : B) : (G > B ? G : B);
  const MLong m = R < G ? (R < B ? R : B) : (G < B ? G : B);
  const MLong D = M - m;
  *pBright = luma;
  *pColourful = 0;
  if (D == 0) return;
  MLong L2 = M + m;
  if (L2 > 253) L2 = 510 - L2;
  MLong hue;
  if (R == M)
    hue = (G - B) * 42 / D;
  else if (G == M)
    hue = (B - R) * 42 / D + 85;
  else
    hue = (R - G) * 42 / D + 170;
  if (hue > 255) hue -= 255;
  if (hue < 51 || hue > 194) return;
  const MLong base = M >= 192 ? (M * (64 - (M & 63))) >> 6 : M + c;
  const MLong wt = hue >= 54 && hue <= 191 ? 4 : (hue <= 53 ? hue - 50 : 195 - hue);
  const MLong sat = (255 * D + L2 / 2) / L2;
  *pColourful = afmClamp255(((int64_t)(base * wt / 4) * sat) >> 8);
  *pBright = afmClamp255(luma + c * wt / 4);
}

MLong _CreateSingleIrisMask(MHandle hMem, const ASVLOFFSCREEN *img, const AfmEyeData &eye, const AfmIrisCircle &ci,
                            AfmIrisMask *out, const AfmEyeFrame &f) {
  if (!afmIsYuvFamily(img->u32PixelArrayFormat)) return AFM_ERR_FORMAT;
  const MRECT sq = {ci.x - ci.r, ci.y - ci.r, ci.x + ci.r + 1, ci.y + ci.r + 1};
  const MRECT er = {eye.left, eye.top, eye.right, eye.bottom};
  MRECT R;
  afmRectIntersect(&R, &sq, &er);
  if (ci.r < 0 || R.right <= R.left || R.bottom <= R.top) return AFM_ERR_IRIS_SEARCH;
  const MLong side = 2 * ci.r + 1, pitch = (side + 3) & ~3;
  MByte *D = afmIrisAlloc<MByte>(hMem, (int64_t)pitch * side), *C = afmIrisAlloc<MByte>(hMem, (int64_t)pitch * side);
  MLong *hist = afmIrisAlloc<MLong>(hMem, 512);
  if (!D || !C || !hist) {
    afmIrisFree(hMem, D);
    afmIrisFree(hMem, C);
    afmIrisFree(hMem, hist);
    return AFM_ERR_NO_MEMORY;
  }
  MLong *histD = hist, *histC = hist + 256;
  const AfmYuvLayout l = afmYuvLayoutOf(img->u32PixelArrayFormat);
  const MLong ep = eyeDataPitch(eye);
  int64_t n = 0;
  for (MLong y = R.top; y < R.bottom; ++y)
    for (MLong x = R.left; x < R.right; ++x) {
      const ptrdiff_t at = (ptrdiff_t)(y - eye.top) * ep + (x - eye.left);
      if (eye.pMask && eye.pMask[at] < kAfmEyeMaskLeast) continue;
      MPOINT p = afmFrameMask2Img(f, MPOINT{x, y});
      p.x = p.x < 0 ? 0 : p.x >= img->i32Width ? img->i32Width - 1 : p.x;
      p.y = p.y < 0 ? 0 : p.y >= img->i32Height ? img->i32Height - 1 : p.y;
      const MDWord yuv = afmYuvAt(img, l, p.x, p.y);
      const MLong du = (MLong)((yuv >> 8) & 255) - 128, dv = (MLong)(yuv & 255) - 128;
      const MLong adu = du < 0 ? -du : du, adv = dv < 0 ? -dv : dv;
      MLong b, c;
      _GetIrisMaskVal(eye.pPixels[at], (MLong)(yuv >> 16), adu > adv ? adu : adv, &b, &c);
      const ptrdiff_t q = (ptrdiff_t)(y - sq.top) * pitch + (x - sq.left);
      D[q] = (MByte)b;
      C[q] = (MByte)c;
      ++histD[b];
      ++histC[c];
      ++n;
    }
  MLong loC, hiC, loD, hiD;
  levels(histC, n, &loC, &hiC);
  levels(histD, n, &loD, &hiD);
  afmIrisFree(hMem, hist);
  if (hiC < 80) hiC = (hiC + 80) >> 1;
  if (loD < 60) loD = (loD + 60) >> 1;
  if (hiD <= loD) hiD = (hiD + 60) >> 1;
  if (loC < hiC && loD < hiD) {
    MByte tc[256], td[256];
    const MLong kc = 327680 / (hiC - loC), kd = 720896 / (hiD - loD);
    for (MLong v = 0; v < 256; ++v) {
      tc[v] = (MByte)afmClamp255(((int64_t)(v - loC) * kc) >> 10);
      td[v] = (MByte)(255 - afmClamp255(((int64_t)(v - loD) * kd) >> 10));  // dark becomes 255
    }
    tc[0] = td[0] = 0;
    for (MLong y = 0; y < side; ++y)
      for (MLong x = 0; x < side; ++x) {
        const ptrdiff_t q = (ptrdiff_t)y * pitch + x;
        C[q] = tc[C[q]];
        D[q] = td[D[q]];
      }
  }
  // Colourfulness wins over darkness where it holds more of the lower part of the circle.
  const MLong w = R.right - R.left, h = R.bottom - R.top;
  const int64_t cx = R.left + w / 2, cy = R.top + h / 2, r2 = (int64_t)(w / 2) * (w / 2);
  int64_t sumC = 0, sumD = 0;
  for (MLong y = R.top + 7 * h / 32; y < R.bottom; ++y)
    for (MLong x = R.left; x < R.right; ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) >= r2) continue;
      const ptrdiff_t q = (ptrdiff_t)(y - sq.top) * pitch + (x - sq.left);
      sumC += C[q];
      sumD += D[q];
    }
  const bool light = sumC > sumD;
  afmIrisFree(hMem, light ? D : C);
  *out = AfmIrisMask{light ? 1 : 0, light ? C : D, sq.left, sq.top, sq.right, sq.bottom};
  return AFM_OK;
}

MLong CreateBothIrisMask(MHandle hMem, const ASVLOFFSCREEN *img, const AfmEyeData *pEyes,
                         const AfmIrisCircle *pCircles, AfmIrisMask *pMasks, const AfmEyeFrame &f) {
  for (int i = 0; i < 2; ++i) {
    if (!pEyes[i].pPixels) continue;  // an eye beyond the image's edge gets no mask
    const MLong rc = _CreateSingleIrisMask(hMem, img, pEyes[i], pCircles[i], &pMasks[i], f);
    if (rc != AFM_OK) return rc;
  }
  return AFM_OK;
}

MLong UpdateBothIrisAndMask(MHandle hMem, AfmIrisMask *pMasks, AfmIrisCircle *pCircles) {
  const MLong g = margin(pCircles);
  for (int i = 0; i < 2; ++i) {
    AfmIrisMask &mk = pMasks[i];
    AfmIrisCircle &ci = pCircles[i];
    if (!mk.pData) continue;
    MaskView m(mk);
    // Top fade: what lies above the mask's first few percent is the upper lid.
    const int64_t S = m.sum();
    const MLong t = rowFromTop(m, S, 88);
    int64_t run = 0;
    for (MLong y = 0; y <= t; ++y) run += m.rowSum(y);
    MLong u = t;
    for (; u < m.h; ++u) {
      run += m.rowSum(u);  // row t counts a second time
      if (11 * run >= S) break;
    }
    if (u >= m.h) u = m.h - 1;
    if (u > t)
      for (MLong y = 0; y < u; ++y) {
        const MLong lim = 255 * (y - t) / (u - t);
        for (MLong x = 0; x < m.w; ++x)
          if (m.at(x, y) > (lim > 0 ? lim : 0)) m.at(x, y) = (MByte)(lim > 0 ? lim : 0);
      }
    // Circle fit: move the centre and grow the radius while the disc gets denser.
    MLong cx = m.w / 2, cy = m.h / 2, rho = ci.r;
    if (rho > 0) {
      int64_t d = discDensity(m, cx, cy, rho);
      for (bool changed = true; changed;) {
        changed = false;
        const MLong steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto &s : steps)
          for (int64_t n; (n = discDensity(m, cx + s[0], cy + s[1], rho)) > d;) {
            cx += s[0], cy += s[1], d = n, changed = true;
          }
        for (int64_t n; (n = discDensity(m, cx, cy, rho + 1)) > d;) ++rho, d = n, changed = true;
      }
    }
    const MLong side = 2 * (rho + g) + 1, pitch = (side + 3) & ~3;
    MByte *nd = afmIrisAlloc<MByte>(hMem, (int64_t)pitch * side);
    if (!nd) return AFM_ERR_NO_MEMORY;
    const MLong ox = cx - rho - g, oy = cy - rho - g;
    for (MLong y = 0; y < side; ++y) {
      const MLong sy = oy + y;
      if (sy < 0 || sy >= m.h) continue;
      for (MLong x = 0; x < side; ++x) {
        const MLong sx = ox + x;
        if (sx >= 0 && sx < m.w) nd[(ptrdiff_t)y * pitch + x] = m.at(sx, sy);
      }
    }
    afmIrisFree(hMem, mk.pData);
    ci = AfmIrisCircle{mk.lLeft + cx, mk.lTop + cy, rho};
    const MLong left = mk.lLeft + ox, top = mk.lTop + oy;
    mk = AfmIrisMask{mk.lFlag, nd, left, top, left + side, top + side};
  }
  return AFM_OK;
}

void _GetEdgeInfo(AfmEdgeInfo *o, const AfmIrisMask &mk) {
  *o = AfmEdgeInfo{};
  const MaskView m(mk);
  if (!m.data || m.w <= 0 || m.h <= 0) return;
  const int64_t S = m.sum();
  if (S == 0) return;
  o->S = (MLong)S;
  // The sum from the top starts at the mask's height (the bottom one empty): a mask fainter than
  // 28 units a row has its top row at 0.
  int64_t run = m.h;
  for (MLong y = 0; y < m.h; ++y) {
    run += m.rowSum(y);
    if (28 * run > S) {
      o->t = y;
      break;
    }
  }
  run = 0;
  for (MLong y = m.h - 1; y >= 0; --y) {
    run += m.rowSum(y);
    if (112 * run > S) {
      o->b = y;
      break;
    }
  }
  if (o->b < o->t) return;
  o->half = (o->b - o->t) / 2;
  int64_t U = 0, L = 0;
  for (MLong y = o->t; y < o->t + o->half; ++y) U += m.rowOutside(y);
  for (MLong y = o->b - o->half; y < o->b; ++y) L += m.rowOutside(y);
  o->U = (MLong)U;
  o->L = (MLong)L;
}

void _SmoothEdgeTop(AfmIrisMask *pMask, MLong t, MLong U, MLong half) {
  const MaskView m(*pMask);
  const MLong h = m.h;
  MLong e = t + half;
  if (U >= 1) {
    int64_t run = t + half;  // the running value starts at the edge row's first guess
    for (MLong y = (h < t + half ? h : t + half) - 1; y > t; --y) {
      run += m.rowOutside(y);
      if (32 * run > U) {
        e = y + half;
        break;
      }
    }
  }
  if (e <= t || h < 1) return;
  // Fade along arcs about the bottom centre: full strength up to row e, nothing from row t up.
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < m.w; ++x) {
      const int64_t dx = x - m.w / 2, dy = y - h;
      const MLong d = (MLong)afmLSQRT((MDWord)(dx * dx + dy * dy));
      if (d <= h - e) continue;
      MLong lim = ((h - t) - d) * 255 / (e - t);
      if (lim < 0) lim = 0;
      if (m.at(x, y) > lim) m.at(x, y) = (MByte)lim;
    }
}

void _SmoothEdgeBottom(AfmIrisMask *pMask, MLong L, MLong b, MLong half) {
  const MaskView m(*pMask);
  MLong e = b - half;
  if (L >= 1) {
    int64_t run = b - half;  // as at the top: the first guess of the edge row is the head start
    for (MLong y = b - half > 0 ? b - half : 0; y < b && y < m.h; ++y) {
      run += m.rowOutside(y);
      if (32 * run >= L) {
        e = y - half;
        break;
      }
    }
  }
  if (e >= b) return;
  for (MLong y = 0; y < m.h; ++y)
    for (MLong x = 0; x < m.w; ++x) {
      const int64_t dx = x - m.w / 2, dy = y;
      const MLong d = (MLong)afmLSQRT((MDWord)(dx * dx + dy * dy));
      if (d <= e) continue;
      MLong lim = (b - d) * 255 / (b - e);
      if (lim < 0) lim = 0;
      if (m.at(x, y) > lim) m.at(x, y) = (MByte)lim;
    }
}

namespace {

// Closes one mask: hull of its bright part, clipped to the circle, rims joined at the lid points.
MLong closeMask(MHandle hMem, AfmIrisMask &mk, MLong r) {
  MaskView m(mk);
  const int64_t S = m.sum();
  int64_t nz = 0;
  for (MLong y = 0; y < m.h; ++y)
    for (MLong x = 0; x < m.w; ++x) nz += m.at(x, y) != 0;
  if (nz == 0) return AFM_OK;
  const MLong t = rowFromTop(m, S, 28), b = rowFromBottom(m, S, 28);
  const MLong mean = (MLong)(S / nz), level = mean < 64 ? mean : 64;
  AfmMask whole = {m.data, m.pitch, m.w, m.h};
  afmMaskConvex(&whole, afmfunIsMore, level, nullptr, mean);
  const MLong cx = m.w / 2, cy = m.h / 2;
  const int64_t R2 = (int64_t)r * r, far = 10 * R2 / 16;
  MLong rowA[2] = {cy, cy}, rowB[2] = {cy, cy};
  int64_t dA[2] = {0, 0}, dB[2] = {0, 0};
  for (MLong y = 0; y < m.h; ++y)
    for (MLong x = 0; x < m.w; ++x) {
      const int64_t d2 = (int64_t)(x - cx) * (x - cx) + (int64_t)(y - cy) * (y - cy);
      if (d2 >= R2) {
        m.at(x, y) = 0;
        continue;
      }
      if (y < t || y > b || m.at(x, y) < level) continue;
      const int side = x < cx ? 0 : 1;
      if (7 * d2 / 8 > dA[side]) rowA[side] = y, dA[side] = d2;
      if (d2 > far || d2 >= dB[side]) rowB[side] = y, dB[side] = d2;
    }
  for (int s = 0; s < 2; ++s)
    if (!(dA[s] > far && dB[s] > far)) {
      if (dA[s] >= dB[s])
        rowB[s] = rowA[s];
      else
        rowA[s] = rowB[s];
    }
  // Rim of a row: its first (left) or last (right) column inside the circle; -1 when none.
  auto rim = [&](MLong y, int side) {
    const int64_t dy2 = (int64_t)(y - cy) * (y - cy);
    if (dy2 >= R2) return (MLong)-1;
    if (side == 0) {
      for (MLong x = 0; x < m.w; ++x)
        if ((int64_t)(x - cx) * (x - cx) + dy2 < R2) return x;
    } else {
      for (MLong x = m.w - 1; x >= 0; --x)
        if ((int64_t)(x - cx) * (x - cx) + dy2 < R2) return x;
    }
    return (MLong)-1;
  };
  MPOINT lidA[2], lidB[2];
  for (int s = 0; s < 2; ++s) {
    const int dir = s == 0 ? -1 : 1;  // outward from the rim
    for (MLong y = rowA[s]; y <= rowB[s]; ++y) {
      const MLong x0 = rim(y, s);
      if (x0 < 0) continue;
      m.at(x0, y) = (MByte)mean;
      if (y < 1) continue;
      // Steps of the rim from the row above are closed, so that the hole fill cannot leak in
      // between diagonal neighbours. Below the centre the step runs outward only as far as the
      // rim of the row above: beyond it lies nothing but the cleared outside of the circle.
      if (y > cy) {
        const MLong stop = rim(y - 1, s);
        if (stop < 0) continue;
        for (MLong x = x0 + dir; (s == 0 ? x >= stop : x <= stop) && m.at(x, y - 1) < mean; x += dir)
          m.at(x, y) = (MByte)mean;
      } else if (y < cy) {
        for (MLong x = x0 - dir; (s == 0 ? x < cx : x > cx) && m.at(x, y - 1) < mean; x -= dir) m.at(x, y) = (MByte)mean;
      }
    }
    const MLong xa = rim(rowA[s], s), xb = rim(rowB[s], s);
    lidA[s] = MPOINT{xa < 0 ? cx : xa, rowA[s]};
    lidB[s] = MPOINT{xb < 0 ? cx : xb, rowB[s]};
  }
  const MPOINT top = {cx, t}, bottom = {cx, b};
  for (int s = 0; s < 2; ++s) {
    afmDrawLineInGray(m.data, m.pitch, m.w, m.h, &lidA[s], &top, mean, 0);
    afmDrawLineInGray(m.data, m.pitch, m.w, m.h, &lidB[s], &bottom, mean, 0);
  }
  return afmFillHollowInGray(hMem, m.data, m.pitch, m.w, m.h, afmfunIsLess, mean, mean);
}

}  // namespace

MLong PostProcessMask(MHandle hMem, const AfmIrisCircle *pCircles, AfmIrisMask *pMasks) {
  const MLong g = margin(pCircles);
  AfmEdgeInfo e[2];
  _GetEdgeInfo(&e[0], pMasks[0]);
  _GetEdgeInfo(&e[1], pMasks[1]);
  const int64_t S = (int64_t)e[0].S + e[1].S, U = (int64_t)e[0].U + e[1].U, L = (int64_t)e[0].L + e[1].L;
  for (int i = 0; i < 2; ++i) {
    AfmIrisMask &mk = pMasks[i];
    const MLong h = mk.lBottom - mk.lTop;
    if (!mk.pData) continue;
    // Upper lid: a strong outside mass fades along its own edge, a weak one only a little.
    if (S < 128 * U)
      _SmoothEdgeTop(&mk, e[i].t, e[i].U, e[i].half);
    else if (S >= 1024 * U || 5 * ((int64_t)e[0].half + e[1].half) > 8 * ((int64_t)e[0].t + e[1].t))
      _SmoothEdgeTop(&mk, e[i].t - h / 16 > 0 ? e[i].t - h / 16 : 0, 0, e[i].half / 4);
    else
      _SmoothEdgeTop(&mk, e[i].t, 0, e[i].half);
    if (S >= 24 * L)
      _SmoothEdgeBottom(&mk, 0, e[i].b + h / 16 < h ? e[i].b + h / 16 : h, e[i].half / 4);
    else
      _SmoothEdgeBottom(&mk, e[i].L, e[i].b, e[i].half);
  }
  for (int i = 0; i < 2; ++i) {
    if (!pMasks[i].pData) continue;
    const MLong rc = closeMask(hMem, pMasks[i], pCircles[i].r);
    if (rc != AFM_OK) return rc;
  }
  for (int i = 0; i < 2; ++i) {
    const MaskView m(pMasks[i]);
    if (!m.data) continue;
    const MLong rc = afmSmoothBlock(hMem, m.data, m.pitch, 16, m.data, m.pitch, 16, m.w, m.h, 2 * g);
    if (rc != AFM_OK) return rc;
  }
  return AFM_OK;
}

MLong ComputeLumWhiteBoth(const ASVLOFFSCREEN *img, const AfmIrisMask *pMasks, const AfmEyeFrame &f) {
  const MDWord fmt = img->u32PixelArrayFormat;
  const AfmYuvLayout l = afmYuvLayoutOf(fmt);
  if (l == AfmYuvLayout::Other) return 200;
  MLong total = 0;
  for (int i = 0; i < 2; ++i) {
    // An eye beyond the image's edge has no mask: the other eye's white stands for both.
    const AfmIrisMask &mk = pMasks[i].pData || !pMasks[1 - i].pData ? pMasks[i] : pMasks[1 - i];
    const MaskView m(mk);
    MLong value = 100;
    if (m.data && m.w > 0 && m.h > 0) {
      const int64_t S = m.sum();
      const MLong t = rowFromTop(m, S, 28), b = rowFromBottom(m, S, 28);
      int64_t sum = 0, weight = 0;
      if (t < b) {
        // The band of the iris's rows, as wide again to each side: mostly the white of the eye.
        for (MLong y = t; y < b; ++y)
          for (MLong fx = mk.lLeft - m.w / 2; fx < mk.lRight + m.w / 2; ++fx) {
            const MLong x = fx - mk.lLeft;
            const MLong mv = x >= 0 && x < m.w ? m.at(x, y) : 0;
            if (mv > 63) continue;
            const MPOINT p = afmFrameMask2Img(f, MPOINT{fx, mk.lTop + y});
            if (p.x < 0 || p.y < 0 || p.x >= img->i32Width || p.y >= img->i32Height) continue;
            sum += (int64_t)maskLuma(img, l, p.x, p.y) * (64 - mv);
            weight += 64 - mv;
          }
        if (weight > 0) value = (MLong)(sum / weight);
      }
    }
    total += value;
  }
  return total / 2;
}

bool _IsDarkIris(const AfmEyeData &eye, const AfmIrisCircle &c, const AfmIrisMask &mk) {
  const MLong w = eye.right - eye.left, h = eye.bottom - eye.top, P = eyeDataPitch(eye);
  const int64_t r2 = (int64_t)c.r * c.r;
  int64_t sAll = 0, nAll = 0, sIn = 0, nIn = 0, sMask = 0, nMask = 0;
  const MaskView m(mk);
  for (MLong j = 0; j < h; ++j)
    for (MLong i = 0; i < w; ++i) {
      const MDWord p = eye.pPixels[(ptrdiff_t)j * P + i];
      const MLong Y = afmRGB2Y((p >> 16) & 255, (p >> 8) & 255, p & 255);
      const MLong fx = eye.left + i, fy = eye.top + j;
      sAll += Y, ++nAll;
      const int64_t dx = fx - c.x, dy = fy - c.y;
      if (dx * dx + dy * dy < r2) sIn += Y, ++nIn;
      if (m.data && fx >= mk.lLeft && fx < mk.lRight && fy >= mk.lTop && fy < mk.lBottom &&
          m.at(fx - mk.lLeft, fy - mk.lTop) > 20)
        sMask += Y, ++nMask;
    }
  if (!nAll || !nIn || !nMask) return false;
  const int64_t all = sAll / nAll, in = sIn / nIn, msk = sMask / nMask;
  return 7 * all > 8 * in && 7 * all > 8 * msk;
}

bool _IsThinMask(const AfmEyeData &eye, const AfmIrisCircle &c, const AfmIrisMask &mk) {
  // The lids cover part of most irises, and no mask reaches under them: when the eye patch (its
  // rectangle, and the outline's eye mask where there is one) shows at least half of the circle's
  // disc, the bound counts the shown part alone. A closed eye shows a sliver and keeps the whole
  // bound. Each row of the disc is a span of columns, so a large circle costs its rows and the
  // patch's pixels, not its area.
  const int64_t r2 = (int64_t)c.r * c.r;
  const MLong P = eyeDataPitch(eye);
  int64_t disc = 0, shown = 0;
  for (MLong y = c.y - c.r + 1; y < c.y + c.r; ++y) {
    const int64_t dy = y - c.y;
    const MLong half = (MLong)afmLSQRT((MDWord)(r2 - dy * dy - 1));  // largest |dx| with dx^2 + dy^2 < r^2
    disc += 2 * half + 1;
    if (y < eye.top || y >= eye.bottom) continue;
    const MLong x0 = c.x - half > eye.left ? c.x - half : eye.left;
    const MLong x1 = c.x + half < eye.right - 1 ? c.x + half : eye.right - 1;
    const MByte *row = eye.pMask ? eye.pMask + (ptrdiff_t)(y - eye.top) * P : nullptr;
    for (MLong x = x0; x <= x1; ++x) shown += !row || row[x - eye.left] >= kAfmEyeMaskLeast;
  }
  const int64_t sum = irisMaskSum(mk);
  const int64_t part = 2 * shown >= disc ? shown : disc;
  if (disc == 0) return !(6 * sum > r2 * 1024);
  return !(6 * sum * disc > r2 * 1024 * part);
}

bool _IsAllSkin(const ASVLOFFSCREEN *img, const AfmIrisMask &mk, const AfmEyeFrame &f) {
  if (!afmIsYuvFamily(img->u32PixelArrayFormat)) return false;
  const MaskView m(mk);
  if (!m.data) return false;
  const int64_t k = ((int64_t)1 << 31) / f.z;
  int64_t skin = 0, tested = 0;
  for (MLong y = 0; y < m.h; ++y)
    for (MLong x = 0; x < m.w; ++x) {
      if (!m.at(x, y)) continue;
      const int64_t xs = ((int64_t)(mk.lLeft + x) * k) >> 15, ys = ((int64_t)(mk.lTop + y) * k) >> 15;
      MLong X = (MLong)((32768 - f.s * ys + f.c * xs) >> 16), Y = (MLong)((f.c * ys + 32768 + f.s * xs) >> 16);
      X = X < 0 ? 0 : X >= img->i32Width ? img->i32Width - 1 : X;
      Y = Y < 0 ? 0 : Y >= img->i32Height ? img->i32Height - 1 : Y;
      const MDWord p = afmImgGetPixel(img, X, Y);
      const MLong py = (p >> 16) & 255, pu = (p >> 8) & 255, pv = p & 255;
      ++tested;
      if (py > 100 && pu >= 85 && pu <= 134 && pv >= 135 && pv <= 179 && 1437 * pv + 48512 >= 1816 * pu &&
          1437 * pv + 587 * pu >= 259072)
        ++skin;
    }
  return 9 * skin > 8 * tested;
}
