// Skin complexion: whitens the skin and pulls its colour towards a target tone, weighted by the skin
// mask interpolated to full resolution. The whitening strength comes from the first level and from
// how bright the skin already is (a histogram of the masked luminance); the pull from the second.
#include <cstring>

#include "gt31_internal.h"
#include "zgt_beauty_row.h"
#include "zgt_engine.h"

using namespace gt31;

namespace {

// The step towards the target: (120 - |distance|) never turns negative, so a value far from the
// target is left where it is instead of being pushed further away.
inline MLong Closeness(MLong d) { return Max(0, 120 - Abs(d)); }

inline MLong WhitenAndPull(MLong Y, MLong m, MLong ws, MLong q, MLong yt) {
  if (Y == 0) return 0;
  const MLong a = (m * ws) >> 8;
  if (a > 0) {
    const MLong a2 = (Y * a) >> 8;
    Y = ClampU8((Y * (256 - a2) + a2 * 256) >> 8);
  }
  const MLong p = (m * q) >> 8;
  if (p > 0) Y = ClampU8(Y + ((Closeness(Y - yt) * ((Y * p) >> 8) * (yt - Y)) >> 15));
  return Y;
}

inline MLong PullChroma(MLong c, MLong target, MLong pc) {
  return ClampU8(c + ((pc * (target - c) * Closeness(c - target)) >> 15));
}

// The pairs of a row handed to the row kernel at a time.
constexpr MLong kChunkPairs = 256;

// Addressing of one layout's pair (x, x + 1) on row y: luma bytes and the shared chroma bytes.
struct PairAt {
  MByte *y0, *y1, *u, *v;
};

// Mask weight of full-resolution pixels from the reduced mask, bilinear over f x f cells: pixel
// phases (i, j) inside cell (cx, cy) weigh the cell's four mask values by (f - i)(f - j), (f - i) j,
// i (f - j) and i j, and the sum times 4096 / (f f), shifted down by 12, is the weight.
struct MaskWeight {
  const GT31Mask *mask;
  MLong f, shift4096;
  MLong maxX, maxY;  // last usable cell (the rect's right - 1 and bottom - 1, inside the mask)
};

// The weights along one row, pixel after pixel from a start column: cell (x / f, y / f), phases
// (x mod f, y mod f), the cells stopping at maxX and maxY. The row's cells and phase are found
// once and the column's cell and phase counted on. Along one cell's columns the weighted sum is
// linear in the column phase j: f ((f - i) a + i c) + j ((f - i) (b - a) + i (d - c)) for the
// cell's values a, b (upper row) and c, d (lower row), so each pixel adds one step to the scaled
// sum of the pixel before it (the same integer as the four products; a cell of four equal values
// has step 0 and weighs its pixels alike).
struct MaskWeightRow {
  const MaskWeight &mw;
  const MByte *r0, *r1;
  MLong top, bottom;  // f - i and i for the row phase i
  MLong cell, phase;
  MaskWeightRow(const MaskWeight &m, MLong x, MLong y) : mw(m) {
    const MLong cy = Min(y / m.f, m.maxY), cy1 = Min(cy + 1, m.maxY);
    r0 = m.mask->pData + (ptrdiff_t)cy * m.mask->lPitch;
    r1 = m.mask->pData + (ptrdiff_t)cy1 * m.mask->lPitch;
    bottom = y % m.f;
    top = m.f - bottom;
    cell = x / m.f;
    phase = x % m.f;
  }
  // The weights of the next 2 x pairs pixels (pairs at most kChunkPairs): each pair's first pixel
  // into w0, its second into w1. The weights go out along the row first and are dealt to the two
  // lists after. False, with the lists left as they were, when every cell read is 0 (every weight
  // is then 0).
  bool Fill(MLong *w0, MLong *w1, MLong pairs) {
    const MLong n = 2 * pairs, f = mw.f, s = mw.shift4096;
    MLong line[2 * kChunkPairs];
    MLong any = 0;
    for (MLong i = 0; i < n;) {
      const MLong cx = Min(cell, mw.maxX), cx1 = Min(cx + 1, mw.maxX);
      const MLong a = r0[cx], b = r0[cx1], c = r1[cx], d = r1[cx1];
      const MLong span = Min(f - phase, n - i);
      const MLong slope = top * (b - a) + bottom * (d - c);
      const MLong step = slope * s;
      MLong v = (f * (top * a + bottom * c) + phase * slope) * s;
      MLong *out = line + i;
      for (MLong k = 0; k < span; ++k, v += step) out[k] = v >> 12;
      any |= a | b | c | d;
      i += span;
      phase += span;
      if (phase == f) phase = 0, ++cell;
    }
    if (any == 0) return false;
    for (MLong k = 0; k < pairs; ++k) w0[k] = line[2 * k], w1[k] = line[2 * k + 1];
    return true;
  }
};

}  // namespace

extern "C" {

MLong _AutoWhiteLevel(MHandle mem, const MByte *luma, MLong pitch, const MByte *mask, MLong mp, MLong w, MLong h,
                      MLong step, MLong rowStep) {
  PoolBuf<MDWord> hist(mem, 256);
  if (!hist) return ZGT_ERR_NO_MEMORY;
  std::memset(hist.get(), 0, 256 * sizeof(MDWord));
  MDWord n = 0;
  for (MLong y = 0; y < h; ++y) {
    const MByte *l = luma + (ptrdiff_t)y * rowStep * pitch;
    const MByte *m = mask + (ptrdiff_t)y * mp;
    for (MLong x = 0; x < w; ++x)
      if (m[x] > 200) {
        ++hist[l[(ptrdiff_t)x * step]];
        ++n;
      }
  }
  const MDWord lim = (n * 10) >> 8;
  if (hist[255] > lim) return 16;
  MDWord s = hist[255];
  MLong b = 255;
  for (MLong k = 255; k >= 0; --k) {
    s += hist[k];
    b = k - 1;
    if (s > lim || b < 0) break;
  }
  if (b < 1) return 128;
  if (b >= 200) return 16;
  return Min((200 - b) * 256 / (b - b * b / 256), 128);
}

MLong GT31AutoWhiteBeautyParamEst(MHandle mem, const GT31Image *reduced, const GT31Mask *mask) {
  return _AutoWhiteLevel(mem, reduced->pBuffer, reduced->lPitch[0], mask->pData, mask->lPitch,
                         Min(reduced->lWidth, mask->lWidth), Min(reduced->lHeight, mask->lHeight), 3, 1);
}

SP_EXPORT void GT31BeautyRow_C(const GT31BeautyRow *r) {
  MByte *y0 = r->y0, *y1 = r->y1, *u = r->u, *v = r->v;
  for (MLong k = 0; k < r->pairs; ++k, y0 += r->yStep, y1 += r->yStep, u += r->cStep, v += r->cStep) {
    const MLong m1 = r->w0[k], m2 = r->w1[k];
    if (m1 <= 0 && m2 <= 0) continue;
    *y0 = (MByte)WhitenAndPull(*y0, m1, r->ws, r->q, r->yt);
    *y1 = (MByte)WhitenAndPull(*y1, m2, r->ws, r->q, r->yt);
    const MLong pc = (r->q * ((m1 + m2) >> 1)) / 100;
    if (r->chroma && pc > 0) {
      *u = (MByte)PullChroma(*u, r->ut, pc);
      *v = (MByte)PullChroma(*v, r->vt, pc);
    }
  }
}

static GT31BeautyRowFn s_ChooseBeautyRow() {
  const GT31BeautyRowFn f = GT31BeautyRowTuned();
  return f != nullptr ? f : GT31BeautyRow_C;
}
static const GT31BeautyRowFn s_beautyRow = s_ChooseBeautyRow();

SP_EXPORT GT31BeautyRowFn GT31BeautyRowKernel(void) { return s_beautyRow; }

MLong GT31SkinBeauty_LineByLine(MHandle, GT31Image *src, GT31Image *dst, const GT31Mask *mask, MLong f, MLong ws,
                                MLong q, MDWord colour) {
  if (src->lWidth != dst->lWidth || src->lHeight != dst->lHeight) return ZGT_ERR_NULL;
  if (f < 1) return ZGT_ERR_SIZE;
  MRECT v;
  GT31MaskValidRect(&v, mask, 0);
  const MLong W = dst->lWidth, H = dst->lHeight;
  const MLong ax0 = (v.left * f) & ~3, ax1 = Min(((v.right * f) + 3) & ~3, W & ~1);
  const MLong ay0 = v.top * f, ay1 = Min(v.bottom * f, H);
  if (ax0 >= ax1 || ay0 >= ay1) return ZGT_OK;
  MDWord target;
  GT31RGB2YUV(((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF), &target);
  const MLong yt = (target >> 16) & 255, ut = (target >> 8) & 255, vt = target & 255;
  // The mask is read inside its rect and inside the mask itself.
  const MLong maxX = Min(mask->rect.right, mask->lWidth) - 1, maxY = Min(mask->rect.bottom, mask->lHeight) - 1;
  if (maxX < 0 || maxY < 0) return ZGT_OK;
  const MaskWeight mw{mask, f, 4096 / (f * f), maxX, maxY};
  GT31Image img = *dst;
  GT31ImgChunky2Plannar(&img);
  const MDWord fmt = img.dwFormat;
  auto pairAt = [&](MLong x, MLong y, PairAt *o) {
    MByte *row = img.pBuffer != nullptr && !GT31_FMT_PLANAR(fmt) ? img.pBuffer + (ptrdiff_t)y * img.lPitch[0] : nullptr;
    switch (fmt) {
      case GT31_FMT_YUYV: *o = PairAt{row + 2 * x, row + 2 * x + 2, row + 2 * x + 1, row + 2 * x + 3}; return true;
      case GT31_FMT_Y1VY0U: *o = PairAt{row + 2 * x + 2, row + 2 * x, row + 2 * x + 3, row + 2 * x + 1}; return true;
      default: break;
    }
    if (!GT31_FMT_PLANAR(fmt)) return false;
    MByte *yr = img.ppPlane[0] + (ptrdiff_t)y * img.lPitch[0] + x;
    switch (fmt) {
      case GT31_FMT_YUV422P:
        *o = PairAt{yr, yr + 1, img.ppPlane[1] + (ptrdiff_t)y * img.lPitch[1] + x / 2,
                    img.ppPlane[2] + (ptrdiff_t)y * img.lPitch[2] + x / 2};
        return true;
      case GT31_FMT_YUV422LP: {
        MByte *c = img.ppPlane[1] + (ptrdiff_t)y * img.lPitch[1] + x;
        *o = PairAt{yr, yr + 1, c, c + 1};
        return true;
      }
      case GT31_FMT_YUV420P:
        *o = PairAt{yr, yr + 1, img.ppPlane[1] + (ptrdiff_t)(y / 2) * img.lPitch[1] + x / 2,
                    img.ppPlane[2] + (ptrdiff_t)(y / 2) * img.lPitch[2] + x / 2};
        return true;
      case GT31_FMT_YUV420LP: {
        MByte *c = img.ppPlane[1] + (ptrdiff_t)(y / 2) * img.lPitch[1] + x;
        *o = PairAt{yr, yr + 1, c, c + 1};
        return true;
      }
      default: return false;
    }
  };
  PairAt probe{};
  if (pairAt(ax0, ay0, &probe)) {
    const bool subsampledRows = fmt == GT31_FMT_YUV420P || fmt == GT31_FMT_YUV420LP;
    // From one pair to the next: luminance bytes 4 apart in the packed layouts, 2 in the planes;
    // chroma bytes 4 apart packed, 1 in separate planes, 2 interleaved.
    const bool packed = fmt == GT31_FMT_YUYV || fmt == GT31_FMT_Y1VY0U;
    const ptrdiff_t yStep = packed ? 4 : 2;
    const ptrdiff_t cStep = packed ? 4 : (fmt == GT31_FMT_YUV422P || fmt == GT31_FMT_YUV420P) ? 1 : 2;
    // The tuned kernel takes packed pairs at the strengths the effect's levels give.
    const GT31BeautyRowFn kernel =
        packed && ws >= 0 && ws <= 256 && q >= 0 && q <= 100 ? GT31BeautyRowKernel() : GT31BeautyRow_C;
    MLong w0[kChunkPairs], w1[kChunkPairs];
    for (MLong y = ay0; y < ay1; ++y) {
      MaskWeightRow weights(mw, ax0, y);
      PairAt p{};
      pairAt(ax0, y, &p);
      GT31BeautyRow row{p.y0, p.y1, p.u, p.v, yStep, cStep, 0, w0, w1, ws, q, yt, ut, vt,
                        !subsampledRows || (y & 1)};
      for (MLong x = ax0; x < ax1; x += 2 * kChunkPairs) {
        row.pairs = Min(kChunkPairs, (ax1 - x) / 2);
        // A chunk whose weights are all 0 leaves its pairs as they are.
        if (weights.Fill(w0, w1, row.pairs)) kernel(&row);
        row.y0 += yStep * row.pairs, row.y1 += yStep * row.pairs, row.u += cStep * row.pairs, row.v += cStep * row.pairs;
      }
    }
    return ZGT_OK;
  }
  // Colour layouts have no luminance to whiten.
  if (fmt == GT31_FMT_BGR || fmt == GT31_FMT_RGB || fmt == GT31_FMT_RGB565 || fmt == GT31_FMT_YUV_ALT1 ||
      fmt == GT31_FMT_YUV_ALT2)
    return ZGT_ERR_FORMAT;
  // Every other layout pixel by pixel, with a Q8 bilinear weight.
  const MLong qx = Max(0, Min(mask->rect.right, mask->lWidth) - 2), qy = Max(0, Min(mask->rect.bottom, mask->lHeight) - 2);
  for (MLong y = ay0; y < ay1; ++y) {
    const MLong cy = Min(y / f, qy), fy = Max(0, Min(255, ((y << 8) / f) - cy * 256));
    for (MLong x = ax0; x < ax1; ++x) {
      const MLong cx = Min(x / f, qx), fx = Max(0, Min(255, ((x << 8) / f) - cx * 256));
      const MByte *r0 = mask->pData + (ptrdiff_t)cy * mask->lPitch;
      const MByte *r1 = mask->pData + (ptrdiff_t)Min(cy + 1, mask->lHeight - 1) * mask->lPitch;
      const MLong cx1 = Min(cx + 1, mask->lWidth - 1);
      const MLong m = ((256 - fx) * (256 - fy) * r0[cx] + fx * (256 - fy) * r0[cx1] + (256 - fx) * fy * r1[cx] +
                       fx * fy * r1[cx1]) >> 16;
      if (m <= 0) continue;
      const MDWord px = GT31ImgGetPixel(&img, x, y);
      const MLong Y = WhitenAndPull((px >> 16) & 255, m, ws, q, yt);
      const MLong pc = (m * q) / 100;
      MLong U = (px >> 8) & 255, V = px & 255;
      if (pc > 0) U = PullChroma(U, ut, pc), V = PullChroma(V, vt, pc);
      GT31ImgSetPixel(&img, x, y, (MDWord)(Y << 16 | U << 8 | V));
    }
  }
  return ZGT_OK;
}

MLong GT31SkinBeautyByMask(ZGTContext *c, GT31Image *src, GT31Image *dst) {
  if (c == nullptr || src == nullptr || dst == nullptr) return ZGT_ERR_NULL;
  if (src->lWidth != dst->lWidth || src->lHeight != dst->lHeight) return ZGT_ERR_SIZE;
  if (src->dwFormat != dst->dwFormat) return ZGT_ERR_FORMAT;
  const MLong f = c->lFactor;
  if (f < 1) return ZGT_ERR_SIZE;
  // The white level counts only the reduced pixels whose mask value is above 200, so only the
  // box of those cells is reduced (the same source blocks give the same means) instead of the
  // whole image. Its corner stays on an even pixel, where pairs and 4:2:0 chroma rows start.
  const GT31Mask &M = c->skinMask;
  const MLong cw = Min(src->lWidth / f, M.lWidth), ch = Min(src->lHeight / f, M.lHeight);
  MLong bx0 = cw, by0 = ch, bx1 = 0, by1 = 0;
  for (MLong y = 0; y < ch; ++y) {
    const MByte *row = M.pData + (ptrdiff_t)y * M.lPitch;
    for (MLong x = 0; x < cw; ++x)
      if (row[x] > 200) bx0 = Min(bx0, x), bx1 = Max(bx1, x + 1), by0 = Min(by0, y), by1 = Max(by1, y + 1);
  }
  MLong A = 0;
  if (bx0 >= bx1) {
    A = _AutoWhiteLevel(c->hMem, nullptr, 0, M.pData, M.lPitch, 0, 0, 3, 1);
  } else {
    if (f & 1) bx0 &= ~1, by0 &= ~1;
    GT31Image view = *src, small{};
    MLong rc = GT31ImgOffset(&view, bx0 * f, by0 * f);
    view.lWidth = src->lWidth - bx0 * f;
    view.lHeight = src->lHeight - by0 * f;
    if (rc == ZGT_OK) rc = GT31ImgCreate(c->hMem, &small, GT31_FMT_YUV, bx1 - bx0, by1 - by0);
    if (rc != ZGT_OK) return rc;
    GT31ReduceImage(&view, &small, f, f);
    A = _AutoWhiteLevel(c->hMem, small.pBuffer, small.lPitch[0], M.pData + (ptrdiff_t)by0 * M.lPitch + bx0, M.lPitch,
                        bx1 - bx0, by1 - by0, 3, 1);
    GT31ImgRelease(c->hMem, &small);
  }
  if (A < 0) return A;
  const MLong L1 = Min(c->lComplexionLevel1, 100), L2 = Min(c->lComplexionLevel2, 100);
  const MLong ws = Min(A * L1 / 50, 256);
  const MLong q = L2 * L2 / 250 + 20;
  return GT31SkinBeauty_LineByLine(c->hMem, src, dst, &c->skinMask, f, ws, q, c->dwComplexionColor);
}

SP_EXPORT MLong ZGT_SetSkinComplexionLevel(MHandle h, MLong l1, MLong l2) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr) return ZGT_ERR_NULL;
  if (l1 != -1) c->lComplexionLevel1 = l1;
  if (l2 != -1) c->lComplexionLevel2 = l2;
  return ZGT_OK;
}

SP_EXPORT MLong ZGT_SetSkinComplexionColor(MHandle h, MDWord colour) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr) return ZGT_ERR_NULL;
  c->dwComplexionColor = colour;
  return ZGT_OK;
}

SP_EXPORT MLong ZGT_SkinComplexion(MHandle h, const ZGTImage *src, ZGTImage *dst, MLong) {
  auto *c = static_cast<ZGTContext *>(h);
  GT31Image s, d;
  MLong rc = ZGT_EffectImages(c, src, dst, &s, &d);
  if (rc != ZGT_OK) return rc;
  if (src != dst) return ZGT_ERR_NULL;
  if (c->lComplexionLevel1 < 1 && c->lComplexionLevel2 < 1) return ZGT_OK;
  GT31ImgChunky2Plannar(&s);
  GT31ImgChunky2Plannar(&d);
  s.lWidth &= ~1;
  s.lHeight &= ~1;
  d.lWidth &= ~1;
  d.lHeight &= ~1;
  rc = ZGT_SkinMaskDetect(h, nullptr, nullptr, nullptr, nullptr);
  if (rc == ZGT_OK) rc = GT31SkinBeautyByMask(c, &s, &d);
  return rc == ZGT_ERR_NOTHING ? ZGT_OK : rc;
}

}  // extern "C"
