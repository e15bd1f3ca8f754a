// Portable kernels of the conversion templates. They compute, byte for byte, what the generated
// ARM routines compute (amdyncode.cpp), on every host.
//
// A template walks the routine rectangle in blocks of bw x bh routine pixels (1x1, 2x2 or 4x4),
// block rows top to bottom, blocks left to right, the entries of a block in the plan's order.
// Every entry samples the source at its own position (nearest, or bilinear with the centred start;
// a zero fraction does not read the second column or row, which may lie past the source), except
// that an entry whose load flag is clear takes the chroma of the last entry of its block
// that loaded chroma. Every entry stores its luma or RGB; chroma is stored only by entries whose
// store flag is set (all of them in the 1x1 template, so the last pixel of a subsampled group
// stays). With dithering into 16-bit RGB the bits dropped from each channel are carried to the next
// entry in walking order; carries start afresh with every call. At the exact 2x zoom of the video
// template every computed pixel fills a 2x2 destination block and the source is read at unit steps
// from the rectangle's first sample.
//
// The work is staged per block row and chunk of columns: fetch the samples of every row, apply the
// chroma reuse of each block, convert, store.
#include <algorithm>
#include <cstring>

#include "ampp_internal.h"

namespace {

constexpr int kChunk = 128;  // routine columns per chunk (a multiple of every block width)
constexpr int kMaxRows = 4;  // routine rows per block row

struct Div {
  MLong d;
  int shift;
  MLong operator()(MLong v) const { return shift >= 0 ? (v >> shift) : v / d; }
};

Div s_Div(MLong d) {
  int s = -1;
  if (d > 0 && !(d & (d - 1))) {
    s = 0;
    while ((1 << s) < d) ++s;
  }
  return Div{d, s};
}

// Samples of one routine row of a chunk: channels 0-2 (Y, U, V or R, G, B) and the fourth byte.
struct RowBuf {
  int32_t c[4][kChunk];
};

MLong s_Lerp(MLong a, MLong b, MLong f) { return a + (((b - a) * f) >> 16); }

uint32_t s_ReadPixel(const MByte *p, MLong bpp) {
  switch (bpp) {
    case 16: return p[0] | (p[1] << 8);
    case 24: return p[0] | (p[1] << 8) | (p[2] << 16);
    default: return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
}

void s_SplitRgb(const PPSide &s, uint32_t w, int32_t out[4]) {
  for (int c = 0; c < 3; ++c)
    out[c] = static_cast<int32_t>(((w >> s.pos[c]) & ((1u << s.size[c]) - 1)) << (8 - s.size[c]));
  out[3] = s.extraPos >= 0 ? static_cast<int32_t>((w >> s.extraPos) & 0xFF) : 0;
}

uint32_t s_PaletteEntry(const PPSide &s, const MByte *row, MLong col) {
  const MLong per = 8 / s.bpp;
  const MLong shift = (per - 1 - col % per) * s.bpp;
  const MLong idx = (row[col / per] >> shift) & ((1 << s.bpp) - 1);
  const MByte *e = s.pd.pPalette + 4 * idx;
  return e[0] | (e[1] << 8) | (e[2] << 16);
}

void s_SplitPalette(uint32_t e, int32_t out[4]) {
  out[0] = (e >> 16) & 0xFF, out[1] = (e >> 8) & 0xFF, out[2] = e & 0xFF, out[3] = 0;
}

// Source geometry of one routine row.
struct SrcRow {
  MLong row, fy, rowNext; // rows for bilinear (rowNext = row when fy = 0)
};

SrcRow s_SourceRow(const MPPSubHandle *sh, const PPPlan &pl, MLong v) {
  SrcRow r;
  if (pl.bilinear) {
    MLong y = (v - sh->routineY) * sh->stepY + sh->stepY - (sh->stepY >> 1) - 0x8000 + (sh->srcY << 16);
    if (pl.vclamp) {
      y = std::max(y, sh->clip[1] << 16);
      y = std::min(y, (sh->clip[3] - 1) << 16);
    }
    r.row = y >> 16;
    r.fy = y - (r.row << 16);
    r.rowNext = r.fy ? r.row + 1 : r.row;
  } else {
    r.row = ((v - sh->routineY) * sh->stepY + (sh->srcY << 16)) >> 16;
    r.fy = 0;
    r.rowNext = r.row;
  }
  return r;
}

// Column sample positions of a chunk: col, col1 and fx (bilinear) per routine column.
struct Cols {
  MLong col[kChunk], col1[kChunk], fx[kChunk];
};

void s_Columns(const MPPSubHandle *sh, const PPPlan &pl, MLong u0, int n, Cols *c) {
  if (pl.bilinear) {
    MLong x = (u0 - sh->routineX) * sh->stepX + sh->stepX - (sh->stepX >> 1) - 0x8000 + (sh->srcX << 16);
    const MLong left = sh->clip[0], right = sh->clip[2];
    for (int i = 0; i < n; ++i, x += sh->stepX) {
      MLong col = x >> 16, fx = x - (col << 16);
      if (pl.hclamp) {
        if (col < left) col = left, fx = 0;
        c->col1[i] = col < right - 1 ? col + 1 : right - 1;
      } else {
        c->col1[i] = col + 1;
      }
      // A zero fraction takes nothing from the next column, which at scale 1 across lies past
      // the last column of the source: it is not read.
      if (!fx) c->col1[i] = col;
      c->col[i] = col;
      c->fx[i] = fx;
    }
  } else {
    MLong x = (u0 - sh->routineX) * sh->stepX + (sh->srcX << 16);
    for (int i = 0; i < n; ++i, x += sh->stepX) c->col[i] = x >> 16;
  }
}

// Fetches the source samples of one routine row for the chunk's columns.
void s_Fetch(const MPPSubHandle *sh, const PPPlan &pl, const PPCall *call, const SrcRow &sr, const Cols &cols,
             int n, RowBuf *out) {
  const PPSide &s = sh->src;
  const MByte *const *src = call->src;
  const MLong *pitch = call->srcPitch;
  if (s.kind == PP_KIND_YUV || s.kind == PP_KIND_GREY) {
    const PPChannel &cy = s.ch[0];
    const MByte *y0 = src[cy.plane] + sr.row * pitch[cy.plane] + cy.offset;
    const MByte *y1 = src[cy.plane] + sr.rowNext * pitch[cy.plane] + cy.offset;
    const MLong t = s.lumaToggle, ys = cy.step;
    if (pl.bilinear) {
      for (int i = 0; i < n; ++i) {
        const MLong a = y0[(cols.col[i] ^ t) * ys], b = y0[(cols.col1[i] ^ t) * ys];
        const MLong c = y1[(cols.col[i] ^ t) * ys], d = y1[(cols.col1[i] ^ t) * ys];
        const MLong top = s_Lerp(a, b, cols.fx[i]), bot = s_Lerp(c, d, cols.fx[i]);
        out->c[0][i] = static_cast<int32_t>(top + (((bot - top) * sr.fy) >> 16));
      }
    } else {
      for (int i = 0; i < n; ++i) out->c[0][i] = y0[(cols.col[i] ^ t) * ys];
    }
    if (s.kind == PP_KIND_GREY) {
      for (int i = 0; i < n; ++i) out->c[1][i] = out->c[2][i] = 128;
      return;
    }
    for (int k = 1; k < 3; ++k) {
      const PPChannel &ch = s.ch[k];
      const Div hd = s_Div(ch.hdiv);
      const MByte *row = src[ch.plane] + (sr.row / ch.vdiv) * pitch[ch.plane] + ch.offset;
      if (hd.shift >= 0) {
        const int sh = hd.shift;
        const MLong step = ch.step;
        for (int i = 0; i < n; ++i) out->c[k][i] = row[(cols.col[i] >> sh) * step];
      } else {
        for (int i = 0; i < n; ++i) out->c[k][i] = row[hd(cols.col[i]) * ch.step];
      }
    }
    return;
  }
  const MByte *r0 = src[0] + sr.row * pitch[0];
  const MByte *r1 = src[0] + sr.rowNext * pitch[0];
  if (s.kind == PP_KIND_PALETTE) {
    for (int i = 0; i < n; ++i) {
      int32_t a[4];
      s_SplitPalette(s_PaletteEntry(s, r0, cols.col[i]), a);
      if (pl.bilinear) {
        int32_t b[4], c[4], d[4];
        s_SplitPalette(s_PaletteEntry(s, r0, cols.col1[i]), b);
        s_SplitPalette(s_PaletteEntry(s, r1, cols.col[i]), c);
        s_SplitPalette(s_PaletteEntry(s, r1, cols.col1[i]), d);
        for (int k = 0; k < 3; ++k) {
          const MLong top = s_Lerp(a[k], b[k], cols.fx[i]), bot = s_Lerp(c[k], d[k], cols.fx[i]);
          a[k] = static_cast<int32_t>(top + (((bot - top) * sr.fy) >> 16));
        }
      }
      for (int k = 0; k < 4; ++k) out->c[k][i] = a[k];
    }
    return;
  }
  const MLong bytes = s.bpp / 8;
  for (int i = 0; i < n; ++i) {
    int32_t a[4];
    s_SplitRgb(s, s_ReadPixel(r0 + cols.col[i] * bytes, s.bpp), a);
    if (pl.bilinear) {
      int32_t b[4], c[4], d[4];
      s_SplitRgb(s, s_ReadPixel(r0 + cols.col1[i] * bytes, s.bpp), b);
      s_SplitRgb(s, s_ReadPixel(r1 + cols.col[i] * bytes, s.bpp), c);
      s_SplitRgb(s, s_ReadPixel(r1 + cols.col1[i] * bytes, s.bpp), d);
      for (int k = 0; k < 4; ++k) {
        const MLong top = s_Lerp(a[k], b[k], cols.fx[i]), bot = s_Lerp(c[k], d[k], cols.fx[i]);
        a[k] = static_cast<int32_t>(top + (((bot - top) * sr.fy) >> 16));
      }
    }
    for (int k = 0; k < 4; ++k) out->c[k][i] = a[k];
  }
}

// YUV to RGB through the table: channel sums, optional carries, clip lookups.
struct Yuv2Rgb {
  const MByte *clip;
  const uint32_t *ty, *tu, *tv;
  MLong shift[3], lo[3], hi[3];
  MLong carryMask[3];
  MBool sixteen;

  void Init(const MPPSubHandle *sh) {
    const PPYuv2RgbLayout &L = sh->rgbLayout;
    clip = sh->pTable;
    ty = reinterpret_cast<const uint32_t *>(sh->pTable + L.offY);
    tu = reinterpret_cast<const uint32_t *>(sh->pTable + L.offU);
    tv = reinterpret_cast<const uint32_t *>(sh->pTable + L.offV);
    sixteen = L.sixteen;
    for (int c = 0; c < 3; ++c) {
      shift[c] = L.shift[c], lo[c] = L.clipLo[c], hi[c] = L.clipHi[c];
      carryMask[c] = sixteen ? ((1 << (8 - sh->dst.size[c])) - 1) << 20 : 0;
    }
  }
  // Sums of one pixel: red, green, blue.
  void Sums(MLong y, MLong u, MLong v, uint32_t s[3]) const {
    const uint32_t a = ty[y], b = tu[u], c = tv[v];
    s[0] = a + c;
    s[1] = a + ((b + c) << 16);
    s[2] = a + b;
  }
  MLong Clip(int c, uint32_t sum) const {
    MLong idx = static_cast<int32_t>(sum) >> shift[c];
    idx = idx < lo[c] ? lo[c] : idx > hi[c] ? hi[c] : idx;
    return clip[idx];
  }
};

// Converts the samples of one row (no carries) in place.
void s_Convert(const MPPSubHandle *sh, const PPPlan &pl, RowBuf *b, int n) {
  switch (sh->cls) {
    case PP_YUV2YUV:
      if (sh->bTableYuv) {
        const MByte *t = sh->pTable;
        for (int i = 0; i < n; ++i) {
          b->c[0][i] = t[b->c[0][i]];
          b->c[1][i] = t[256 + b->c[1][i]];
          b->c[2][i] = t[256 + b->c[2][i]];
        }
      }
      break;
    case PP_YUV2RGB: {
      Yuv2Rgb k;
      k.Init(sh);
      for (int i = 0; i < n; ++i) {
        uint32_t s[3];
        k.Sums(b->c[0][i], b->c[1][i], b->c[2][i], s);
        for (int c = 0; c < 3; ++c) b->c[c][i] = static_cast<int32_t>(k.Clip(c, s[c]));
      }
      break;
    }
    case PP_RGB2YUV:
      for (int i = 0; i < n; ++i) {
        MLong y, u, v;
        PPRgbToYuv(sh->dst.standard, pl.dsp, b->c[0][i], b->c[1][i], b->c[2][i], &y, &u, &v);
        b->c[0][i] = static_cast<int32_t>(y), b->c[1][i] = static_cast<int32_t>(u), b->c[2][i] = static_cast<int32_t>(v);
      }
      break;
    case PP_RGB2RGB: break;
  }
}

// Stores routine pixel u of row v (or, at the 2x zoom, the 2x2 block of computed pixel (u, v)).
struct Storer {
  const MPPSubHandle *sh;
  const PPCall *call;
  const PPSide *d;
  Div hd[3], vd[3];
  MLong bytes;
  MLong alpha;
  MBool fourthFromSource;

  void Init(const MPPSubHandle *s, const PPCall *c) {
    sh = s, call = c, d = &s->dst;
    for (int k = 0; k < 3; ++k) hd[k] = s_Div(d->ch[k].hdiv ? d->ch[k].hdiv : 1), vd[k] = s_Div(d->ch[k].vdiv ? d->ch[k].vdiv : 1);
    bytes = d->kind == PP_KIND_RGB ? d->bpp / 8 : 0;
    alpha = s->alpha;
    fourthFromSource = s->src.kind == PP_KIND_RGB && s->src.bpp == 32;
  }
  MByte *Chan(int k, MLong x, MLong y) const {
    const PPChannel &ch = d->ch[k];
    MLong col = k == 0 ? (x ^ d->lumaToggle) : hd[k](x);
    return call->dst[ch.plane] + vd[k](y) * call->dstPitch[ch.plane] + ch.offset + col * ch.step;
  }
  void Pixel(MLong x, MLong y, const int32_t v[4], MBool chroma) const {
    if (d->kind == PP_KIND_RGB) {
      uint32_t w = 0;
      const MBool packedFinal = sh->cls == PP_YUV2RGB && sh->rgbLayout.sixteen;
      for (int c = 0; c < 3; ++c) {
        uint32_t comp = packedFinal ? static_cast<uint32_t>(v[c]) : static_cast<uint32_t>(v[c]) >> (8 - d->size[c]);
        w |= comp << d->pos[c];
      }
      if (d->extraPos >= 0)
        w |= static_cast<uint32_t>(fourthFromSource ? v[3] : alpha) << d->extraPos;
      MByte *p = call->dst[0] + y * call->dstPitch[0] + x * bytes;
      p[0] = static_cast<MByte>(w);
      p[1] = static_cast<MByte>(w >> 8);
      if (bytes > 2) p[2] = static_cast<MByte>(w >> 16);
      if (bytes > 3) p[3] = static_cast<MByte>(w >> 24);
      return;
    }
    *Chan(0, x, y) = static_cast<MByte>(v[0]);
    if (chroma && d->kind == PP_KIND_YUV) {
      *Chan(1, x, y) = static_cast<MByte>(v[1]);
      *Chan(2, x, y) = static_cast<MByte>(v[2]);
    }
  }
};

void s_ConvertDither(const MPPSubHandle *sh, const PPPlan &pl, RowBuf *rows, int nRows, int n, MLong carry[3]) {
  Yuv2Rgb k;
  k.Init(sh);
  const int bw = static_cast<int>(pl.bw), bh = static_cast<int>(pl.bh);
  for (int bx = 0; bx < n; bx += bw)
    for (int e = 0; e < bw * bh; ++e) {
      const int p = static_cast<int>(pl.order[e]), dx = p % bw, dy = p / bw;
      if (bx + dx >= n || dy >= nRows) continue;
      RowBuf &r = rows[dy];
      const int i = bx + dx;
      uint32_t s[3];
      k.Sums(r.c[0][i], r.c[1][i], r.c[2][i], s);
      for (int c = 0; c < 3; ++c) {
        s[c] += static_cast<uint32_t>(carry[c]);
        carry[c] = static_cast<MLong>(s[c] & static_cast<uint32_t>(k.carryMask[c]));
        r.c[c][i] = static_cast<int32_t>(k.Clip(c, s[c]));
      }
    }
}

// Packs and writes RGB pixels along a destination line: `delta` bytes between routine pixels.
template <int kBytes>
void s_PackRow(const RowBuf &b, int n, MByte *p, MLong delta, const MLong rs[3], const MLong pos[3], MLong extraPos,
               const int32_t *fourth, MLong alpha) {
  for (int i = 0; i < n; ++i, p += delta) {
    uint32_t w = (static_cast<uint32_t>(b.c[0][i]) >> rs[0]) << pos[0] | (static_cast<uint32_t>(b.c[1][i]) >> rs[1]) << pos[1] |
                 (static_cast<uint32_t>(b.c[2][i]) >> rs[2]) << pos[2];
    if (extraPos >= 0) w |= static_cast<uint32_t>(fourth ? fourth[i] : alpha) << extraPos;
    p[0] = static_cast<MByte>(w);
    p[1] = static_cast<MByte>(w >> 8);
    if (kBytes > 2) p[2] = static_cast<MByte>(w >> 16);
    if (kBytes > 3) p[3] = static_cast<MByte>(w >> 24);
  }
}

// Stores n converted pixels of routine row v from routine column u0; dy and dx0 are the
// positions of the row and of the first pixel inside their blocks.
void s_StoreRow(const MPPSubHandle *sh, const PPPlan &pl, const Storer &st, const PPCall *call, const RowBuf &b,
                MLong u0, MLong v, int n, MLong dy, MLong dx0) {
  MLong x0, y0, x1, y1;
  PPDstOf(sh, u0, v, &x0, &y0);
  PPDstOf(sh, u0 + 1, v, &x1, &y1);
  const MLong sx = x1 - x0, sy = y1 - y0; // one routine step along the destination
  const PPSide &d = sh->dst;
  if (d.kind == PP_KIND_RGB) {
    const MLong bytes = d.bpp / 8;
    MByte *p = call->dst[0] + y0 * call->dstPitch[0] + x0 * bytes;
    const MLong delta = sy * call->dstPitch[0] + sx * bytes;
    const MBool final = sh->cls == PP_YUV2RGB && sh->rgbLayout.sixteen;
    const MLong rs[3] = {final ? 0 : 8 - d.size[0], final ? 0 : 8 - d.size[1], final ? 0 : 8 - d.size[2]};
    const int32_t *fourth = st.fourthFromSource ? b.c[3] : nullptr;
    if (bytes == 2) s_PackRow<2>(b, n, p, delta, rs, d.pos, d.extraPos, fourth, st.alpha);
    else if (bytes == 3) s_PackRow<3>(b, n, p, delta, rs, d.pos, d.extraPos, fourth, st.alpha);
    else s_PackRow<4>(b, n, p, delta, rs, d.pos, d.extraPos, fourth, st.alpha);
    return;
  }
  const PPChannel &cy = d.ch[0];
  MByte *const yPlane = call->dst[cy.plane] + cy.offset;
  const MLong yPitch = call->dstPitch[cy.plane];
  if (!d.lumaToggle) {
    MByte *p = yPlane + y0 * yPitch + x0 * cy.step;
    const MLong delta = sy * yPitch + sx * cy.step;
    for (int i = 0; i < n; ++i, p += delta) *p = static_cast<MByte>(b.c[0][i]);
  } else {
    for (int i = 0; i < n; ++i) yPlane[(y0 + sy * i) * yPitch + ((x0 + sx * i) ^ 1) * cy.step] = static_cast<MByte>(b.c[0][i]);
  }
  if (d.kind != PP_KIND_YUV) return;
  const MLong bw = pl.bw;
  for (int i = 0; i < n; ++i) {
    if (!pl.storeC[dy * bw + (dx0 + i) % bw]) continue;
    const MLong x = x0 + sx * i, y = y0 + sy * i;
    *st.Chan(1, x, y) = static_cast<MByte>(b.c[1][i]);
    *st.Chan(2, x, y) = static_cast<MByte>(b.c[2][i]);
  }
}

} // namespace

MRESULT PPPlanTemplate(MPPSubHandle *sh, PPTemplate tmpl) {
  PPPlan &pl = sh->plan;
  std::memset(&pl, 0, sizeof(pl));
  pl.tmpl = tmpl;
  const MBool unscaled = sh->stepX == 0x10000 && sh->stepY == 0x10000;
  switch (tmpl) {
    case PP_T_ANY2ANY: pl.bw = pl.bh = 1; break;
    case PP_T_ANY2ANY_STRETCH:
    case PP_T_ANY2ANY_FIX:
    case PP_T_VIDEO_2X2:
    case PP_T_RGB_2X2_STRETCH: pl.bw = pl.bh = 2; break;
    case PP_T_YUV_4X4_STRETCH: pl.bw = pl.bh = 4, pl.perPlanePass = MTrue; break;
    default: return MERR_UNSUPPORTED;
  }
  // Filtered sampling belongs to the any-to-any family only.
  if ((tmpl == PP_T_ANY2ANY || tmpl == PP_T_ANY2ANY_STRETCH) && sh->bResample) {
    pl.bilinear = MTrue;
    // A step of exactly one pixel samples whole positions: the neighbour's weight is 0, but it
    // is still read, so it is kept inside the source as when enlarging.
    pl.hclamp = sh->stepX <= 0x10000;
    pl.vclamp = sh->stepY <= 0x10000;
  }
  if (tmpl == PP_T_VIDEO_2X2 && !unscaled) {
    if (!(sh->stepX == 0x8000 && sh->stepY == 0x8000)) return MERR_UNSUPPORTED;
    pl.zoom2 = MTrue;
  }
  if ((tmpl == PP_T_ANY2ANY_FIX || (tmpl == PP_T_VIDEO_2X2 && !pl.zoom2)) && !unscaled) return MERR_UNSUPPORTED;
  pl.dither = sh->bDither && sh->cls == PP_YUV2RGB && sh->rgbLayout.sixteen;
  pl.dsp = sh->cls == PP_RGB2YUV && tmpl == PP_T_VIDEO_2X2 && sh->lLevel == 3 && !sh->bSwap;

  // Chroma divisors along the routine axes.
  const PPSide &s = sh->src, &d = sh->dst;
  const MLong shd = s.kind == PP_KIND_YUV ? s.ch[1].hdiv : 1, svd = s.kind == PP_KIND_YUV ? s.ch[1].vdiv : 1;
  MLong dhd = d.kind == PP_KIND_YUV ? d.ch[1].hdiv : 1, dvd = d.kind == PP_KIND_YUV ? d.ch[1].vdiv : 1;
  if (sh->bSwap) std::swap(dhd, dvd);
  const int n = static_cast<int>(pl.bw * pl.bh);
  for (int p = 0; p < n; ++p) {
    const MLong dx = p % pl.bw, dy = p / pl.bw;
    pl.order[p] = p;
    MBool load = MTrue, store = MTrue;
    if (pl.perPlanePass) {
      store = dx % dhd == 0 && dy % dvd == 0;
    } else if (n > 1) {
      const MBool srcHalved = (dx && shd >= 2) || (dy && svd >= 2);
      const MBool dstHalved = (dx && dhd >= 2) || (dy && dvd >= 2);
      switch (sh->cls) {
        case PP_YUV2RGB: load = !srcHalved; break;
        case PP_RGB2YUV: store = !dstHalved; break;
        case PP_YUV2YUV:
          store = !dstHalved;
          load = !srcHalved && store;
          break;
        case PP_RGB2RGB: break;
      }
    }
    if (s.kind == PP_KIND_GREY) load = MFalse;
    if (d.kind != PP_KIND_YUV) store = MFalse;
    if (p == 0 && s.kind != PP_KIND_GREY) load = MTrue;
    pl.loadC[p] = load;
    pl.storeC[p] = store;
  }
  if (n == 4) {
    const MBool exchange = sh->bSwap || ((tmpl == PP_T_ANY2ANY_STRETCH || tmpl == PP_T_ANY2ANY_FIX) &&
                                        s.kind == PP_KIND_YUV && svd >= 2 && shd == 1);
    if (exchange) pl.order[1] = 2, pl.order[2] = 1;
  }
  return MOK;
}

void PPRunTemplate(const MPPSubHandle *sh, const PPCall *call) { PPRunPlan(sh, sh->plan, call); }

void PPRunPlan(const MPPSubHandle *sh, const PPPlan &pl, const PPCall *call) {
  const int bw = static_cast<int>(pl.bw), bh = static_cast<int>(pl.bh);
  const MLong zoom = pl.zoom2 ? 2 : 1;
  // Computed-pixel rectangle (at the 2x zoom each computed pixel covers 2x2 routine pixels).
  const MLong cw = (call->x1 - call->x0 + zoom - 1) / zoom, chgt = (call->y1 - call->y0 + zoom - 1) / zoom;
  if (cw <= 0 || chgt <= 0) return;
  Storer st;
  st.Init(sh, call);
  RowBuf rows[kMaxRows];
  Cols cols;
  MLong carry[3] = {0, 0, 0};
  if (pl.dither)
    for (int c = 0; c < 3; ++c) carry[c] = (((1 << (8 - sh->dst.size[c])) - 1) >> 1) << 20;
  // Zoom: unit steps from the first sample; otherwise every routine pixel samples its own position.
  MLong zCol0 = 0, zRow0 = 0;
  if (pl.zoom2) {
    zCol0 = ((call->x0 - sh->routineX) * sh->stepX + (sh->srcX << 16)) >> 16;
    zRow0 = ((call->y0 - sh->routineY) * sh->stepY + (sh->srcY << 16)) >> 16;
  }
  // Entries that reuse chroma in a whole block: {dx, dy, source dx, source dy}.
  int reuse[16][4];
  int nReuse = 0;
  if (bw * bh > 1) {
    int last = -1;
    for (int e = 0; e < bw * bh; ++e) {
      const int p = static_cast<int>(pl.order[e]);
      if (pl.loadC[p]) last = p;
      else if (last >= 0) reuse[nReuse][0] = p % bw, reuse[nReuse][1] = p / bw, reuse[nReuse][2] = last % bw,
                          reuse[nReuse][3] = last / bw, ++nReuse;
    }
  }
  for (MLong by = 0; by < chgt; by += bh) {
    const int nRows = static_cast<int>(std::min<MLong>(bh, chgt - by));
    SrcRow sr[kMaxRows];
    for (int r = 0; r < nRows; ++r) {
      if (pl.zoom2) sr[r] = SrcRow{zRow0 + by + r, 0, zRow0 + by + r};
      else sr[r] = s_SourceRow(sh, pl, call->y0 + by + r);
    }
    for (MLong cx = 0; cx < cw; cx += kChunk) {
      const int n = static_cast<int>(std::min<MLong>(kChunk, cw - cx));
      if (pl.zoom2) {
        for (int i = 0; i < n; ++i) cols.col[i] = zCol0 + cx + i;
      } else {
        s_Columns(sh, pl, call->x0 + cx, n, &cols);
      }
      for (int r = 0; r < nRows; ++r) s_Fetch(sh, pl, call, sr[r], cols, n, &rows[r]);
      // Chroma reuse inside each block: whole blocks through the plan's fixed pairs, a partial
      // block by walking its entries.
      if (nReuse && sh->src.kind == PP_KIND_YUV)
        for (int bx = 0; bx < n; bx += bw) {
          if (bx + bw <= n && nRows == bh) {
            for (int k = 0; k < nReuse; ++k) {
              RowBuf &to = rows[reuse[k][1]];
              const RowBuf &from = rows[reuse[k][3]];
              to.c[1][bx + reuse[k][0]] = from.c[1][bx + reuse[k][2]];
              to.c[2][bx + reuse[k][0]] = from.c[2][bx + reuse[k][2]];
            }
            continue;
          }
          int last = -1;
          for (int e = 0; e < bw * bh; ++e) {
            const int p = static_cast<int>(pl.order[e]), dx = p % bw, dy = p / bw;
            if (bx + dx >= n || dy >= nRows) continue;
            if (pl.loadC[p]) {
              last = p;
            } else if (last >= 0) {
              const int ldx = last % bw, ldy = last / bw;
              rows[dy].c[1][bx + dx] = rows[ldy].c[1][bx + ldx];
              rows[dy].c[2][bx + dx] = rows[ldy].c[2][bx + ldx];
            }
          }
        }
      if (pl.dither) s_ConvertDither(sh, pl, rows, nRows, n, carry);
      else
        for (int r = 0; r < nRows; ++r) s_Convert(sh, pl, &rows[r], n);
      // Store.
      for (int r = 0; r < nRows; ++r) {
        if (!pl.zoom2) {
          s_StoreRow(sh, pl, st, call, rows[r], call->x0 + cx, call->y0 + by + r, n, (by + r) % bh, cx % bw);
          continue;
        }
        const MLong dy = (by + r) % bh;
        for (int i = 0; i < n; ++i) {
          const MLong dx = (cx + i) % bw;
          const int32_t v[4] = {rows[r].c[0][i], rows[r].c[1][i], rows[r].c[2][i], rows[r].c[3][i]};
          const MBool chroma = pl.storeC[dy * bw + dx];
          for (MLong zy = 0; zy < 2; ++zy)
            for (MLong zx = 0; zx < 2; ++zx) {
              const MLong u = call->x0 + 2 * (cx + i) + zx, vv = call->y0 + 2 * (by + r) + zy;
              if (u >= call->x1 || vv >= call->y1) continue;
              MLong x, y;
              PPDstOf(sh, u, vv, &x, &y);
              st.Pixel(x, y, v, chroma);
            }
        }
      }
    }
  }
}
