// JPEG encoder: where each layout's components live in the caller's planes, the image driver,
// the MCU handlers with edge replication, and the RGB input converted a row at a time into a
// strip (RGB565 into an MCU buffer).
#include "cjpeg_int.h"

namespace {

// Where a component's samples are: plane index, byte offset in its first line, lines between
// the plane start and its first line, and the byte step between samples.
struct CompPlace {
  int plane, off, offLines, step;
};
struct LayoutPlace {
  bool packed;  // one plane for all components; chroma lines are (vmax / v) plane lines apart
  CompPlace c[3];
};

bool placeOf(int layout, LayoutPlace *lp) {
  static const LayoutPlace kPlanar = {false, {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}}};
  static const LayoutPlace kSemi = {false, {{0, 0, 0, 1}, {1, 0, 0, 2}, {2, 0, 0, 2}}};
  static const LayoutPlace kPacked[9] = {
      {true, {{0, 0, 0, 2}, {0, 1, 0, 4}, {0, 3, 0, 4}}},  // 7: Y0 Cb Y1 Cr
      {true, {{0, 1, 0, 2}, {0, 0, 0, 4}, {0, 2, 0, 4}}},  // 8: Cb Y0 Cr Y1
      {true, {{0, 0, 0, 2}, {0, 3, 0, 4}, {0, 1, 0, 4}}},  // 9: Y0 Cr Y1 Cb
      {true, {{0, 1, 0, 2}, {0, 2, 0, 4}, {0, 0, 0, 4}}},  // 10: Cr Y0 Cb Y1
      {true, {{0, 0, 0, 2}, {0, 1, 0, 2}, {0, 1, 1, 2}}},  // 11: Y Cb ... / Y Cr ...
      {true, {{0, 0, 0, 2}, {0, 1, 1, 2}, {0, 1, 0, 2}}},  // 12: Y Cr ... / Y Cb ...
      {true, {{0, 1, 0, 2}, {0, 0, 0, 2}, {0, 0, 1, 2}}},  // 13: Cb Y ... / Cr Y ...
      {true, {{0, 1, 0, 2}, {0, 0, 1, 2}, {0, 0, 0, 2}}},  // 14: Cr Y ... / Cb Y ...
      {true, {{0, 0, 0, 3}, {0, 1, 0, 3}, {0, 2, 0, 3}}},  // 15: Y Cb Cr
  };
  if (layout >= 0 && layout <= 4) *lp = kPlanar;
  else if (layout >= 7 && layout <= 15) *lp = kPacked[layout - 7];
  else if (layout == 21 || layout == 22) *lp = kSemi;
  else return false;
  return true;
}

// Builds the 8 x 8 block at (x, y) of a component whose valid area is W x H, repeating the last
// column and row; a block wholly outside is flat 128.
void edgeBlock(MByte *out, const JpgEncComponent *c, MLong x, MLong y) {
  if (x >= c->W || y >= c->H) {
    std::memset(out, 128, 64);
    return;
  }
  MLong w = c->W - x < 8 ? c->W - x : 8, h = c->H - y < 8 ? c->H - y : 8;
  for (MLong r = 0; r < 8; ++r) {
    const MByte *src = c->row + (y + (r < h ? r : h - 1)) * c->pitch + x * c->step;
    if (c->step == 1 && w == 8) {
      std::memcpy(out + r * 8, src, 8);
      continue;
    }
    for (MLong k = 0; k < 8; ++k) out[r * 8 + k] = src[(k < w ? k : w - 1) * c->step];
  }
}

// Decodes the block just coded at reduced size into the component's thumbnail at block
// position (x, y) of this feed: (8 >> scale) samples square, at the layout's byte step.
void thumbBlock(JpgEncoder *e, int16_t *coef, JpgEncComponent *c, MLong x, MLong y) {
  const int s = e->thumbScale, n = 8 >> s;
  int last = 63;
  while (last > 0 && !coef[jpg_natural_order[last]]) --last;
  MByte *dst = c->thumb + (y >> s) * c->thumbPitch + (x >> s) * c->thumbStep;
  if (c->thumbStep == 1) {
    jpg_idct_tbl[s](dst, coef, c->thumbPitch, e->dq[c->tq], last);
    return;
  }
  MByte tmp[64];
  jpg_idct_tbl[s](tmp, coef, 8, e->dq[c->tq], last);
  for (int r = 0; r < n; ++r)
    for (int k = 0; k < n; ++k) dst[r * c->thumbPitch + k * c->thumbStep] = tmp[r * 8 + k];
}

// What the MCUs of one MCU row of packed 4:2:2 or 4:2:0 lines share: where the row's luma and
// chroma lines start, the tables, the quantisation's modes and each block's component.
struct PackedRow {
  const JpgEncKernels *kern;
  const MByte *luma, *chroma;  // the row's first line of each, at its first byte
  MLong lumaPitch, chromaPitch;
  int lumaOff, cbOff, crOff, lumaRows;
  const uint16_t *ml, *bl, *mcb, *bcb, *mcr, *bcr;
  int lumaMode, chromaMode, n;
  JpgEncComponent *comps[6];
};

void packedRow(JpgEncoder *e, MLong row, PackedRow *s) {
  JpgEncComponent *y = &e->comp[0], *cb = &e->comp[1], *cr = &e->comp[2];
  s->kern = jpg_enc_kernels;
  s->luma = y->row - y->off + row * 8 * y->v * y->pitch;
  s->chroma = cb->row - cb->off + row * 8 * cb->pitch;
  s->lumaPitch = y->pitch, s->chromaPitch = cb->pitch;
  s->lumaOff = y->off, s->cbOff = cb->off, s->crOff = cr->off, s->lumaRows = y->v;
  s->ml = e->qmul[y->tq], s->bl = e->qbias[y->tq];
  s->mcb = e->qmul[cb->tq], s->bcb = e->qbias[cb->tq], s->mcr = e->qmul[cr->tq], s->bcr = e->qbias[cr->tq];
  s->lumaMode = JpgEncQuantMode(e, y->tq, y->tq), s->chromaMode = JpgEncQuantMode(e, cb->tq, cr->tq);
  int n = 0;
  for (int r = 0; r < y->v; ++r, n += 2) s->comps[n] = s->comps[n + 1] = y;
  s->comps[n] = cb, s->comps[n + 1] = cr;
  s->n = n + 2;
}

// An MCU of packed 4:2:2 or 4:2:0 lines wholly inside the fed samples, with no thumbnail: its
// luma blocks two by two side by side, then its Cb and Cr blocks at the same place, each pair
// through the paired transform, coded in the MCU's block order (what the general loop below
// does for such an MCU, without its per-block tests). The MCU's blocks go to the coder in one
// call, in zig-zag order as the transform writes them, unless the attach state keeps each block
// (in natural order).
inline MRESULT codePackedAt(JpgEncoder *e, const PackedRow &s, MLong col) {
  alignas(32) int16_t coef[6 * 64];
  const MByte *luma = s.luma + col * 32;  // 16 pixels of two bytes
  const JpgFdctqPairFn pair = e->trans ? s.kern->fdctqPair : s.kern->fdctqPairZ;
  if (s.kern->fdctqQuadZ != nullptr && !e->trans && (s.lumaRows == 1 || s.lumaRows == 2)) {
    // Two pairs a call: 4:2:2's luma and chroma, or 4:2:0's two luma pairs and then the chroma.
    const JpgPairSpan l0{luma, s.lumaPitch, s.lumaOff, s.lumaOff + 16, 2, s.ml, s.bl, s.ml, s.bl, s.lumaMode};
    const JpgPairSpan c{s.chroma + col * 32, s.chromaPitch, s.cbOff, s.crOff, 4, s.mcb, s.bcb, s.mcr, s.bcr,
                        s.chromaMode};
    if (s.lumaRows == 1) {
      s.kern->fdctqQuadZ(coef, &l0, &c);
    } else {
      JpgPairSpan l1 = l0;
      l1.group = luma + 8 * s.lumaPitch;
      s.kern->fdctqQuadZ(coef, &l0, &l1);
      pair(coef + 256, coef + 320, c.group, c.pitch, c.offA, c.offB, 4, c.mulA, c.biasA, c.mulB, c.biasB, c.mode);
    }
    return s.kern->blocksZ(&e->bw, coef, s.comps, s.n);
  }
  for (int r = 0; r < s.lumaRows; ++r)
    pair(coef + 128 * r, coef + 128 * r + 64, luma + r * 8 * s.lumaPitch, s.lumaPitch, s.lumaOff, s.lumaOff + 16, 2,
         s.ml, s.bl, s.ml, s.bl, s.lumaMode);
  pair(coef + 128 * s.lumaRows, coef + 128 * s.lumaRows + 64, s.chroma + col * 32, s.chromaPitch, s.cbOff, s.crOff, 4,
       s.mcb, s.bcb, s.mcr, s.bcr, s.chromaMode);
  if (!e->trans) return s.kern->blocksZ(&e->bw, coef, s.comps, s.n);
  for (int i = 0; i < s.n; ++i)
    if (const MRESULT res = JpgEncCodeBlock(e, coef + 64 * i, s.comps[i])) return res;
  return AJL_OK;
}

// One such MCU on its own. Not inlined: its coefficients and the row's record stay out of the
// frame of the general MCU loop below, whose blocks go through the single-block transform.
__attribute__((noinline)) MRESULT codePackedMCU(JpgEncoder *e, MLong col, MLong row) {
  PackedRow s;
  packedRow(e, row, &s);
  return codePackedAt(e, s, col);
}

// The rows of the MCUs a little to the right are asked for early: a component's MCU rows are as
// many streams through memory as it has lines. One request per cache line. The components of
// packed lines share their lines: the luma's requests cover them all.
inline void prefetchMCU(const JpgEncoder *e, MLong col, MLong row) {
  const int prefetched = e->packedPairs ? 1 : e->ncomp;
  for (int ci = 0; ci < prefetched; ++ci) {
    const JpgEncComponent *c = &e->comp[ci];
    const MLong span = 8 * c->h * c->step, at = col * span;
    if ((at & 63) >= span) continue;
    const MLong y = row * 8 * c->v, n = c->H - y < 8 * c->v ? c->H - y : 8 * c->v;
    const MByte *p = c->row + y * c->pitch + at + 256;
    for (MLong r = 0; r < n; ++r) __builtin_prefetch(p + r * c->pitch);
  }
}

// MCUs of packed lines wholly inside the fed samples: the columns of MCU row `row` from 0 up to
// the returned one (0 where the row is not).
MLong packedInside(const JpgEncoder *e, MLong row) {
  const JpgEncComponent *y = &e->comp[0], *cb = &e->comp[1], *cr = &e->comp[2];
  if ((row + 1) * 8 * y->v > y->H || (row + 1) * 8 > cb->H || (row + 1) * 8 > cr->H) return 0;
  MLong cols = y->W / (8 * y->h);
  if (cb->W / 8 < cols) cols = cb->W / 8;
  if (cr->W / 8 < cols) cols = cr->W / 8;
  return cols;
}

// MCUs col0 .. col0 + n - 1 of MCU row `row`, each wholly inside the fed samples, packed lines
// with no thumbnail and no attach state or MCU index: what codeMCU does for each, with what
// the row's MCUs share worked out once. *done: the MCUs coded (all n, or those before a
// refused block).
MRESULT codePackedRun(JpgEncoder *e, MLong col0, MLong row, MLong n, MLong *done) {
  PackedRow s;
  packedRow(e, row, &s);
  for (MLong col = col0; col < col0 + n; ++col) {
    if (e->bw.restartInterval) JpgEncRestart(e);  // no MCU index to update
    JpgEncReuseMark(e);
    prefetchMCU(e, col, row);
    if (const MRESULT res = codePackedAt(e, s, col)) {
      *done = col - col0;
      return res;
    }
  }
  *done = n;
  return AJL_OK;
}

MRESULT codeMCU(JpgEncoder *e, MLong col, MLong row) {
  MRESULT res = JpgEncRestart(e);
  if (res) return res;
  JpgEncReuseMark(e);
  // Blocks wholly inside the fed samples are read in place; the others are completed by
  // repeating the last column and row, so nothing outside the caller's rows is read.
  const JpgEncKernels *kern = jpg_enc_kernels;
  prefetchMCU(e, col, row);
  if (e->packedPairs && !e->thumbSet) {
    const JpgEncComponent *y = &e->comp[0], *cb = &e->comp[1], *cr = &e->comp[2];
    const MLong x0 = (col + 1) * 8 * y->h, y0 = (row + 1) * 8 * y->v, c0 = (col + 1) * 8, r0 = (row + 1) * 8;
    if (x0 <= y->W && y0 <= y->H && c0 <= cb->W && r0 <= cb->H && c0 <= cr->W && r0 <= cr->H)
      return codePackedMCU(e, col, row);
  }
  for (int b = 0; b < e->blocksPerMCU; ++b) {
    JpgEncComponent *c = &e->comp[e->blocks[b].comp];
    MLong x = e->blocks[b].ox + col * 8 * c->h, y = e->blocks[b].oy + row * 8 * c->v;
    if (e->packedPairs && b + 1 < e->blocksPerMCU) {
      // Packed 4:2:2 lines: two luma blocks side by side, or the Cb and Cr blocks at the same
      // place, lie within the same 32 bytes of each line and go through the transform together.
      JpgEncComponent *d = &e->comp[e->blocks[b + 1].comp];
      const MLong x2 = e->blocks[b + 1].ox + col * 8 * d->h, y2 = e->blocks[b + 1].oy + row * 8 * d->v;
      const bool luma = c == d && c->step == 2 && x2 == x + 8 && y2 == y;
      const bool chroma = c != d && c->step == 4 && d->step == 4 && x2 == x && y2 == y && c->pitch == d->pitch &&
                          c->row - c->off == d->row - d->off;
      if ((luma || chroma) && x + 8 <= c->W && y + 8 <= c->H && x2 + 8 <= d->W && y2 + 8 <= d->H) {
        const MByte *group = c->row - c->off + y * c->pitch + x * c->step;
        kern->fdctqPair(e->coef, e->coef + 64, group, c->pitch, c->off, luma ? c->off + 16 : d->off, c->step,
                        e->qmul[c->tq], e->qbias[c->tq], e->qmul[d->tq], e->qbias[d->tq],
                        JpgEncQuantMode(e, c->tq, d->tq));
        res = JpgEncCodeBlock(e, e->coef, c);
        if (res) return res;
        if (e->thumbSet) thumbBlock(e, e->coef, c, x, y);
        res = JpgEncCodeBlock(e, e->coef + 64, d);
        if (res) return res;
        if (e->thumbSet) thumbBlock(e, e->coef + 64, d, x2, y2);
        ++b;
        continue;
      }
    }
    if (x + 8 <= c->W && y + 8 <= c->H) {
      kern->fdctq(e->coef, c->row + y * c->pitch + x * c->step, c->step, c->pitch, e->qmul[c->tq],
                  e->qbias[c->tq], JpgEncQuantMode(e, c->tq, c->tq));
    } else {
      edgeBlock(e->scratch, c, x, y);
      kern->fdctq(e->coef, e->scratch, 1, 8, e->qmul[c->tq], e->qbias[c->tq], JpgEncQuantMode(e, c->tq, c->tq));
    }
    res = JpgEncCodeBlock(e, e->coef, c);
    if (res) return res;
    if (e->thumbSet) thumbBlock(e, e->coef, c, x, y);
  }
  return AJL_OK;
}

// Coefficient layer: MCU (col, row) of the feed is blocksPerMCU blocks of 64 quantised values
// in natural order, rows of MCUs srcPitch bytes apart.
MRESULT coefMCU(JpgEncoder *e, MLong col, MLong row) {
  MRESULT res = JpgEncRestart(e);
  if (res) return res;
  const MByte *p = e->src[0] + row * e->srcPitch[0] + col * e->blocksPerMCU * 128;
  for (int b = 0; b < e->blocksPerMCU; ++b) {
    std::memcpy(e->coef, p + 128 * b, 128);  // the caller's plane need not be 2-byte aligned
    res = JpgEncCodeBlock(e, e->coef, &e->comp[e->blocks[b].comp]);
    if (res) return res;
  }
  return AJL_OK;
}

// Points the components at the MCU buffer with the valid part vw x vh (in pixels).
void useMCUBuffer(JpgEncoder *e, MLong vw, MLong vh) {
  MByte *buf = e->rgbBuf;
  for (int c = 0; c < e->ncomp; ++c) {
    JpgEncComponent *cp = &e->comp[c];
    cp->row = buf;
    cp->pitch = 8 * cp->h;
    cp->step = 1;
    cp->W = (vw * cp->h + e->hmax - 1) / e->hmax;
    cp->H = (vh * cp->v + e->vmax - 1) / e->vmax;
    buf += 64 * cp->h * cp->v;
  }
}

// Converts MCU row `row` of a 24-bit RGB feed into the strip, one MCU row of Y, Cb and Cr planes
// with the chroma subsampled as the sampling asks, and points the components at it. An odd last
// column or row pairs with itself.
void rgbToStrip(JpgEncoder *e, MLong row) {
  const JpgEncKernels *k = jpg_enc_kernels;
  const MLong mh = 8 * e->vmax, w = e->width, cw = (w + e->hmax - 1) / e->hmax, P = JpgEncStripPitch(w);
  MLong vh = e->feedRows - mh * row;
  if (vh > mh) vh = mh;
  MByte *ys = e->rgbBuf, *cbs = ys + 16 * P, *crs = cbs + 8 * P;
  MByte *tb[2] = {crs + 8 * P, crs + 9 * P}, *tr[2] = {crs + 10 * P, crs + 11 * P};
  const bool packed = e->layout == AJL_ENC_LAYOUT_RGB888;
  // Y of row y into yrow, its full-resolution chroma into cb and cr.
  auto convert = [&](MLong y, MByte *yrow, MByte *cb, MByte *cr) {
    const MLong py = row * mh + y;
    if (packed) {
      k->rgbPacked(e->src[0] + py * e->srcPitch[0], yrow, cb, cr, w);
    } else {
      k->rgbPlanar(e->src[0] + py * e->srcPitch[0], e->src[1] + py * e->srcPitch[1], e->src[2] + py * e->srcPitch[2],
                   yrow, cb, cr, w);
    }
    cb[w] = cb[w - 1];  // the pair of an odd last column
    cr[w] = cr[w - 1];
  };
  const int sx = e->ncomp == 1 ? 0 : e->hmax, sy = e->vmax;
  for (MLong y = 0; y < vh; y += sy) {
    const MLong cy = y / sy;
    if (sx == 0) {
      convert(y, ys + y * P, tb[0], tr[0]);
    } else if (sx == 1 && sy == 1) {
      convert(y, ys + y * P, cbs + y * P, crs + y * P);
    } else if (sy == 1) {
      convert(y, ys + y * P, tb[0], tr[0]);
      k->sub2x1(tb[0], cbs + cy * P, cw);
      k->sub2x1(tr[0], crs + cy * P, cw);
    } else {
      convert(y, ys + y * P, tb[0], tr[0]);
      const int second = y + 1 < vh ? 1 : 0;  // the last row of an odd feed pairs with itself
      if (second) convert(y + 1, ys + (y + 1) * P, tb[1], tr[1]);
      if (sx == 2) {
        k->sub2x2(tb[0], tb[second], cbs + cy * P, cw);
        k->sub2x2(tr[0], tr[second], crs + cy * P, cw);
      } else {
        k->sub1x2(tb[0], tb[second], cbs + cy * P, cw);
        k->sub1x2(tr[0], tr[second], crs + cy * P, cw);
      }
    }
  }
  MByte *planes[3] = {ys, cbs, crs};
  for (int c = 0; c < e->ncomp; ++c) {
    JpgEncComponent *cp = &e->comp[c];
    cp->row = planes[c];
    cp->pitch = P;
    cp->step = 1;
    cp->W = (w * cp->h + e->hmax - 1) / e->hmax;
    cp->H = (vh * cp->v + e->vmax - 1) / e->vmax;
  }
}

// Converts the valid part of MCU (col, row) of an RGB565 feed (4:2:0 only) into the MCU buffer:
// Y of every pixel, Cb and Cr of the top-left pixel of each 2 x 2 group.
void rgb565ToMCU(JpgEncoder *e, MLong col, MLong row, MLong vw, MLong vh) {
  useMCUBuffer(e, vw, vh);
  MByte *yb = e->rgbBuf, *cb = e->rgbBuf + 256, *cr = cb + 64;
  for (MLong y = 0; y < vh; ++y) {
    const MByte *p = e->src[0] + (16 * row + y) * e->srcPitch[0] + 32 * col;
    for (MLong x = 0; x < vw; ++x, p += 2) {
      const unsigned v = static_cast<unsigned>(p[0] | p[1] << 8);
      const int R = static_cast<int>(v >> 11), G = static_cast<int>((v >> 5) & 63), B = static_cast<int>(v & 31);
      yb[y * 16 + x] = static_cast<MByte>((616 * R + 600 * G + 232 * B) >> 8);
      if (!(x & 1) && !(y & 1)) {
        cb[(y / 2) * 8 + x / 2] = static_cast<MByte>((1024 * B - 336 * (R + G) + 32768) >> 8);
        cr[(y / 2) * 8 + x / 2] = static_cast<MByte>((1024 * R - 424 * G - 160 * B + 32768) >> 8);
      }
    }
  }
}

}  // namespace

bool JpgEncSamplingFits(int layout, int sampling) {
  switch (layout) {
    case 0: return sampling == 4;
    case 1: case 21: case 22: return sampling == 0;
    case 2: return sampling == 1;
    case 3: case 11: case 12: case 13: case 14: return sampling == 2;
    case 4: case 15: return sampling == 3;
    case 7: case 8: case 9: case 10: return sampling == 0 || sampling == 1;
    case 23: return sampling == 0;
    default: return sampling >= 0 && sampling <= 4;
  }
}

MRESULT JpgEncCheckPlanes(JpgEncoder *e, MByte *const planes[3], const MLong pitches[3], MLong first) {
  const int L = e->layout;
  LayoutPlace lp;
  if (placeOf(L, &lp)) {
    if (lp.packed && (first * 2 > 0x7FFFFFFF / (pitches[0] > 0 ? pitches[0] : 1))) return AJL_ERR_PARAM;
    for (int c = 0; c < e->ncomp; ++c) {
      const CompPlace &cp = lp.c[c];
      const JpgEncComponent *k = &e->comp[c];
      if (!planes[cp.plane] || pitches[cp.plane] < 1) return AJL_ERR_PARAM;
      const MLong w = (e->width * k->h + e->hmax - 1) / e->hmax;
      if (pitches[cp.plane] < cp.off + cp.step * (w - 1) + 1) return AJL_ERR_PARAM;
    }
    return AJL_OK;
  }
  int n = 1;
  MLong need = 0;
  switch (L) {
    case AJL_ENC_LAYOUT_RGB_PLANES: n = 3, need = e->width; break;
    case AJL_ENC_LAYOUT_RGB888: need = 3 * e->width; break;
    case AJL_ENC_LAYOUT_RGB565: need = 2 * e->width; break;
    case AJL_ENC_LAYOUT_COEF: need = 128 * e->blocksPerMCU * e->mcuCols; break;
    default: return AJL_ERR_UNSUPPORTED;
  }
  for (int i = 0; i < n; ++i)
    if (!planes[i] || pitches[i] < need) return AJL_ERR_PARAM;
  return AJL_OK;
}

MRESULT JpgEncInstall(JpgEncoder *e, MByte *const planes[3], const MLong pitches[3], MLong first) {
  LayoutPlace lp;
  if (placeOf(e->layout, &lp)) {
    for (int c = 0; c < e->ncomp; ++c) {
      const CompPlace &p = lp.c[c];
      JpgEncComponent *k = &e->comp[c];
      const int lineStep = lp.packed ? e->vmax / k->v : 1;  // plane lines per component row
      k->step = p.step;
      k->off = p.off;
      k->plane = p.plane;
      k->offLines = p.offLines;
      k->pitch = pitches[p.plane] * lineStep;
      const MLong r0 = first * k->v / e->vmax;
      k->row = planes[p.plane] + r0 * k->pitch + p.off + static_cast<MLong>(p.offLines) * pitches[p.plane];
    }
    e->packedPairs = e->layout >= 7 && e->layout <= 10 && e->ncomp == 3;
    return AJL_OK;
  }
  if (e->layout == AJL_ENC_LAYOUT_COEF) {
    // `first` counts pixel rows; the coefficient rows of MCU row first / MCU height.
    e->src[0] = planes[0] + (first / (8 * e->vmax)) * pitches[0];
    e->srcPitch[0] = pitches[0];
    return AJL_OK;
  }
  const int n = e->layout == AJL_ENC_LAYOUT_RGB_PLANES ? 3 : 1;
  for (int i = 0; i < n; ++i) {
    e->src[i] = planes[i] + first * pitches[i];
    e->srcPitch[i] = pitches[i];
  }
  return AJL_OK;
}

void JpgEncCreateDeQuantScale(JpgEncoder *e) {
  if (e->thumbScale < 0) return;
  const int16_t *sc = jpg_idct_scale_tbl[e->thumbScale];
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 64; ++i) e->dq[t][i] = static_cast<int32_t>(e->quant[t][i]) * sc[i];
}

// The thumbnail takes the layout of the input at the reduced size: same planes, steps and byte
// positions. Each plane must hold the MCU-rounded reduced width.
MRESULT JpgEncSetThumbBuffer(JpgEncoder *e, MByte *const planes[3], const MLong pitches[3]) {
  LayoutPlace lp;
  if (!placeOf(e->layout, &lp)) return AJL_ERR_UNSUPPORTED;
  const int s = e->thumbScale;
  for (int c = 0; c < e->ncomp; ++c) {
    const CompPlace &p = lp.c[c];
    const JpgEncComponent *k = &e->comp[c];
    const MLong w = (e->mcuCols * 8 * k->h) >> s;
    if (!planes[p.plane] || pitches[p.plane] < p.off + p.step * (w - 1) + 1) return AJL_ERR_PARAM;
  }
  for (int c = 0; c < e->ncomp; ++c) {
    const CompPlace &p = lp.c[c];
    JpgEncComponent *k = &e->comp[c];
    k->thumbStep = p.step;
    k->thumbPitch = pitches[p.plane] * (lp.packed ? e->vmax / k->v : 1);
    k->thumbBase = planes[p.plane] + p.off + static_cast<MLong>(p.offLines) * pitches[p.plane];
    k->thumbRow = 0;
  }
  e->thumbSet = MTrue;
  return AJL_OK;
}

MRESULT JpgEncRestart(JpgEncoder *e) {
  JpgEncBitWriter *bw = &e->bw;
  if (!bw->restartInterval) {
    JpgEncIdxUpdate(e);
    return AJL_OK;
  }
  if (bw->restartCount == 0) {
    JpgHufPadByte(bw);
    MByte m[2] = {0xFF, static_cast<MByte>(0xD0 + bw->restartNum)};
    JpgHufPutBytes(bw, m, 2);
    bw->restartNum = (bw->restartNum + 1) & 7;
    for (int c = 0; c < e->ncomp; ++c) e->comp[c].pred = 0;
    bw->restartCount = bw->restartInterval;
  }
  bw->restartCount--;
  JpgEncIdxUpdate(e);
  return AJL_OK;
}

// Codes every MCU of `rows` rows from the sources installed for this feed.
MRESULT JpgEncImage(JpgEncoder *e, MLong rows) {
  const MLong mh = 8 * e->vmax;
  if (e->rewriteSize) {
    e->height += rows;
    e->fullRows = e->height / mh;
    e->mcuRows = (e->height + mh - 1) / mh;
  }
  e->feedRows = rows;
  const int layer = e->layout == AJL_ENC_LAYOUT_COEF ? 1
                    : (e->layout == AJL_ENC_LAYOUT_RGB_PLANES || e->layout == AJL_ENC_LAYOUT_RGB888) ? 3
                    : e->layout == AJL_ENC_LAYOUT_RGB565 ? 4 : 2;
  if (layer == 2)
    for (int c = 0; c < e->ncomp; ++c) {
      JpgEncComponent *cp = &e->comp[c];
      cp->W = (e->width * cp->h + e->hmax - 1) / e->hmax;
      if (cp->offLines == 0) {
        cp->H = (rows * cp->v + e->vmax - 1) / e->vmax;
      } else {  // starts a line down: only the lines that exist in this feed
        const MLong lineStep = e->vmax / cp->v;
        cp->H = (rows - cp->offLines + lineStep - 1) / lineStep;
      }
    }
  if (layer != 2) e->thumbSet = MFalse;  // RGB and coefficient input make no thumbnail
  if (e->thumbSet)
    for (int c = 0; c < e->ncomp; ++c) {
      JpgEncComponent *cp = &e->comp[c];
      cp->thumb = cp->thumbBase + cp->thumbRow * cp->thumbPitch;
      cp->thumbRow += ((rows * cp->v + e->vmax - 1) / e->vmax) >> e->thumbScale;
    }
  const MLong feedMCURows = (rows + mh - 1) / mh;
  // Packed lines with no thumbnail, attach state or MCU index: the MCUs wholly inside the feed
  // go row by row through codePackedRun.
  const bool runs = layer == 2 && e->packedPairs && !e->thumbSet && !e->trans;
  // With an earlier encode's MCUs to copy, each row goes through the reuse rows.
  const bool copying = layer == 2 && JpgEncReuseCopying(e);
  for (MLong r = 0; r < feedMCURows; ++r) {
    if (copying)
      if (const MRESULT res = JpgEncReuseRow(e, r)) return res;
    for (MLong col = 0; col < (copying ? 0 : e->mcuCols); ++col) {
      MRESULT res;
      if (runs && col == 0) {
        const MLong inside = packedInside(e, r);
        if (inside > 0) {
          MLong done = 0;
          res = codePackedRun(e, 0, r, inside < e->mcuCols ? inside : e->mcuCols, &done);
          e->curCol += done;
          if (res) return res;
          col = done - 1;  // the loop goes on after the run
          continue;
        }
      }
      switch (layer) {
        case 1: res = coefMCU(e, col, r); break;
        case 3:
          if (col == 0) rgbToStrip(e, r);
          res = codeMCU(e, col, 0);
          break;
        case 4: {
          const MLong vw = e->width - 16 * col, vh = rows - 16 * r;
          rgb565ToMCU(e, col, r, vw < 16 ? vw : 16, vh < 16 ? vh : 16);
          res = codeMCU(e, 0, 0);
          break;
        }
        default: res = codeMCU(e, col, r); break;
      }
      if (res) return res;
      e->curCol++;
    }
    e->curCol = 0;
    e->curRow++;
    if (e->progress && e->mcuRows > 0 &&
        e->progress(static_cast<MLong>(100LL * e->curRow / e->mcuRows), e->progressUser))
      return AJL_ERR_STOPPED;
  }
  if (e->progress && e->progress(100, e->progressUser)) return AJL_ERR_STOPPED;
  return AJL_OK;
}

MRESULT JpgEncCodeMCUs(JpgEncoder *e, MLong col0, MLong row, MLong n) {
  MLong col = col0;
  const MLong end = col0 + n;
  if (e->packedPairs && !e->thumbSet && !e->trans) {
    const MLong inside = packedInside(e, row);
    if (col < inside) {
      const MLong k = (inside < end ? inside : end) - col;
      MLong done = 0;
      const MRESULT res = codePackedRun(e, col, row, k, &done);
      e->curCol += done;
      if (res) return res;
      col += k;
    }
  }
  for (; col < end; ++col) {
    if (const MRESULT res = codeMCU(e, col, row)) return res;
    e->curCol++;
  }
  return AJL_OK;
}

// MCUs handed over one by one (or a few at a time). The request's planes point at its first MCU,
// laid out as the image is: the MCUs after it in its row follow to the right, and a request that
// runs into the next MCU rows finds them below, from the image's column 0 (that is, from the
// planes minus the first MCU's column). Edge MCUs are completed by replication as in the row
// feed.
MRESULT JpgEncDataLayer(JpgEncoder *e, JpgEncMCURequest *req, MByte *const planes[3], const MLong pitches[3]) {
  const MLong mw = 8 * e->hmax, mh = 8 * e->vmax;
  const int layout = e->layout;
  LayoutPlace lp = {};
  const bool pixels = placeOf(layout, &lp);
  const MLong startCol = e->curCol;
  // MCUs of the first row: a request that is longer reads whole rows of the planes after it.
  const bool rows = req->lCount > e->mcuCols - startCol;
  const MLong spanCols = rows ? e->mcuCols : e->curCol + req->lCount;
  if (req->lMode == 2) {
    if (!pixels || !(layout <= 4 || layout == 7 || layout == 11 || layout == 21 || layout == 22))
      return AJL_ERR_UNSUPPORTED;
    for (int c = 0; c < e->ncomp; ++c) {
      const CompPlace &p = lp.c[c];
      // Samples a row of the request reads from its planes: from the first MCU to the end of the
      // span, or whole rows of the component when the request runs into the next MCU row.
      const MLong compW = (e->width * e->comp[c].h + e->hmax - 1) / e->hmax, mcuW = 8 * e->comp[c].h;
      const MLong end = spanCols * mcuW < compW ? spanCols * mcuW : compW;
      const MLong need = rows ? compW : end - startCol * mcuW;
      if (!planes[p.plane] || pitches[p.plane] < p.off + p.step * (need - 1) + 1) return AJL_ERR_PARAM;
    }
    JpgEncInstall(e, planes, pitches, 0);
  } else if (req->lMode == 1) {
    if (layout != AJL_ENC_LAYOUT_COEF) return AJL_ERR_UNSUPPORTED;
    if (!planes[0] || pitches[0] < 128 * e->blocksPerMCU * (rows ? spanCols : 1)) return AJL_ERR_PARAM;
    e->src[0] = planes[0];
    e->srcPitch[0] = pitches[0];
  } else {
    if (layout != AJL_ENC_LAYOUT_RGB565) return AJL_ERR_UNSUPPORTED;
    if (!planes[0] || pitches[0] < (rows ? 2 * e->width : 32)) return AJL_ERR_PARAM;
    e->src[0] = planes[0];
    e->srcPitch[0] = pitches[0];
  }
  e->thumbSet = MFalse;  // MCUs out of row order make no thumbnail
  // Data column of the encoder's current MCU: the image column less the first MCU's.
  MLong dcol = 0, drow = 0;
  while (req->lCount > 0) {
    if (e->curRow >= e->mcuRows) return AJL_ERR_CORRUPT;  // past the last MCU
    MLong vw = e->width - mw * e->curCol, vh = e->height - mh * e->curRow;
    vw = vw < mw ? vw : mw;
    vh = vh < mh ? vh : mh;
    MRESULT res;
    if (req->lMode == 1) {
      res = coefMCU(e, dcol, drow);
    } else if (req->lMode == 3) {
      rgb565ToMCU(e, dcol, drow, vw, vh);
      res = codeMCU(e, 0, 0);
    } else {
      for (int c = 0; c < e->ncomp; ++c) {
        JpgEncComponent *cp = &e->comp[c];
        cp->W = dcol * 8 * cp->h + (vw * cp->h + e->hmax - 1) / e->hmax;
        const MLong lineStep = lp.packed ? e->vmax / cp->v : 1;
        cp->H = drow * 8 * cp->v + (cp->offLines ? (vh - cp->offLines + lineStep - 1) / lineStep
                                                  : (vh * cp->v + e->vmax - 1) / e->vmax);
      }
      res = codeMCU(e, dcol, drow);
    }
    if (res) return res;
    req->lCount--;
    ++dcol;
    if (++e->curCol == e->mcuCols) {
      e->curCol = 0;
      e->curRow++;
      dcol = -startCol;
      ++drow;
    }
  }
  req->lColumn = e->curCol;
  req->lRow = e->curRow;
  return AJL_OK;
}
