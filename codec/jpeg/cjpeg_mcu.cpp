// JPEG encoder: the image driver, the YCbCr MCU handlers with edge replication, and the RGB
// conversion into an MCU buffer.
#include "cjpeg_int.h"

namespace {

// Colour conversion products (16.16): Y from columns 0-2, Cb from 3-5, Cr from 5-7.
inline int32_t c0(int i) { return 19595 * i; }
inline int32_t c1(int i) { return 38470 * i; }
inline int32_t c2(int i) { return 7471 * i + 32768; }
inline int32_t c3(int i) { return -11059 * i; }
inline int32_t c4(int i) { return -21709 * i; }
inline int32_t c5(int i) { return 32768 * i + 128 * 65536 + 32767; }
inline int32_t c6(int i) { return -27439 * i; }
inline int32_t c7(int i) { return -5329 * i; }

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
    for (MLong k = 0; k < 8; ++k) out[r * 8 + k] = src[(k < w ? k : w - 1) * c->step];
  }
}

MRESULT codeMCU(JpgEncoder *e, MLong col, MLong row) {
  MRESULT res = JpgEncRestart(e);
  if (res) return res;
  // Blocks wholly inside the fed samples are read in place; the others are completed by
  // repeating the last column and row, so nothing outside the caller's rows is read.
  const MBool hq = e->qualityMode == 1;
  for (int b = 0; b < e->blocksPerMCU; ++b) {
    JpgEncComponent *c = &e->comp[e->blocks[b].comp];
    MLong x = e->blocks[b].ox + col * 8 * c->h, y = e->blocks[b].oy + row * 8 * c->v;
    if (x + 8 <= c->W && y + 8 <= c->H) {
      JpgFDCTQ(e->coef, c->row + y * c->pitch + x * c->step, c->step, c->pitch, e->mult[c->tq], e->bias[c->tq], hq);
    } else {
      edgeBlock(e->scratch, c, x, y);
      JpgFDCTQ(e->coef, e->scratch, 1, 8, e->mult[c->tq], e->bias[c->tq], hq);
    }
    res = JpgEncBlock(&e->bw, e->coef, c);
    if (res) return res;
  }
  return AJL_OK;
}

// Converts the valid part of MCU (col, row) of an RGB feed into the MCU buffer and points the
// components at it.
void rgbToMCU(JpgEncoder *e, MLong col, MLong row, const MByte *const planes[3], const MLong pitches[3],
              MLong feedRows) {
  const MLong mw = 8 * e->hmax, mh = 8 * e->vmax;
  MLong vw = e->width - mw * col, vh = feedRows - mh * row;
  if (vw > mw) vw = mw;
  if (vh > mh) vh = mh;
  MByte *yb = e->rgbBuf, *cb = e->rgbBuf + 64 * e->hmax * e->vmax, *cr = cb + 64;
  const MLong ypitch = mw;
  // Full-resolution chroma for the valid part, then subsampled into 8 x 8.
  int cbFull[16 * 16], crFull[16 * 16];
  for (MLong y = 0; y < vh; ++y)
    for (MLong x = 0; x < vw; ++x) {
      MLong px = col * mw + x, py = row * mh + y;
      int R, G, B;
      if (e->layout == AJL_ENC_LAYOUT_RGB_PLANES) {
        R = planes[0][py * pitches[0] + px];
        G = planes[1][py * pitches[1] + px];
        B = planes[2][py * pitches[2] + px];
      } else {
        const MByte *p = planes[0] + py * pitches[0] + 3 * px;
        R = p[0], G = p[1], B = p[2];
      }
      yb[y * ypitch + x] = static_cast<MByte>((c0(R) + c1(G) + c2(B)) >> 16);
      cbFull[y * 16 + x] = ((c3(R) + c4(G) + c5(B)) >> 16) & 0xFF;
      crFull[y * 16 + x] = ((c5(R) + c6(G) + c7(B)) >> 16) & 0xFF;
    }
  e->comp[0].row = yb;
  e->comp[0].pitch = ypitch;
  e->comp[0].step = 1;
  e->comp[0].W = vw;
  e->comp[0].H = vh;
  if (e->ncomp == 1) return;
  const int sx = e->hmax, sy = e->vmax;
  MLong cw = (vw + sx - 1) / sx, ch = (vh + sy - 1) / sy;
  for (MLong y = 0; y < ch; ++y)
    for (MLong x = 0; x < cw; ++x) {
      int sb = 0, sr = 0, n = 0;
      for (int v = 0; v < sy; ++v)
        for (int u = 0; u < sx; ++u) {
          MLong fx = x * sx + u, fy = y * sy + v;
          if (fx >= vw) fx = vw - 1;
          if (fy >= vh) fy = vh - 1;
          sb += cbFull[fy * 16 + fx];
          sr += crFull[fy * 16 + fx];
          ++n;
        }
      cb[y * 8 + x] = static_cast<MByte>((sb + n / 2) / n);
      cr[y * 8 + x] = static_cast<MByte>((sr + n / 2) / n);
    }
  for (int c = 1; c < 3; ++c) {
    e->comp[c].row = c == 1 ? cb : cr;
    e->comp[c].pitch = 8;
    e->comp[c].step = 1;
    e->comp[c].W = cw;
    e->comp[c].H = ch;
  }
}

}  // namespace

MRESULT JpgEncRestart(JpgEncoder *e) {
  JpgEncBitWriter *bw = &e->bw;
  if (!bw->restartInterval) return AJL_OK;
  if (bw->restartCount == 0) {
    JpgHufPadByte(bw);
    MByte m[2] = {0xFF, static_cast<MByte>(0xD0 + bw->restartNum)};
    JpgHufPutBytes(bw, m, 2);
    bw->restartNum = (bw->restartNum + 1) & 7;
    for (int c = 0; c < e->ncomp; ++c) e->comp[c].pred = 0;
    bw->restartCount = bw->restartInterval;
  }
  bw->restartCount--;
  return AJL_OK;
}

// Codes every MCU of `rows` rows whose planes were installed in the components (YCbCr layouts)
// or are given here (RGB layouts).
MRESULT JpgEncImageFeed(JpgEncoder *e, MLong rows, const MByte *const planes[3], const MLong pitches[3]) {
  if (e->rewriteSize) {
    e->height += rows;
    e->fullRows = e->height / (8 * e->vmax);
    e->mcuRows = (e->height + 8 * e->vmax - 1) / (8 * e->vmax);
  }
  const bool rgb = e->layout == AJL_ENC_LAYOUT_RGB_PLANES || e->layout == AJL_ENC_LAYOUT_RGB888;
  if (!rgb)
    for (int c = 0; c < e->ncomp; ++c) {
      JpgEncComponent *cp = &e->comp[c];
      cp->W = (e->width * cp->h + e->hmax - 1) / e->hmax;
      cp->H = (rows * cp->v + e->vmax - 1) / e->vmax;
    }
  const MLong feedRows = (rows + 8 * e->vmax - 1) / (8 * e->vmax);
  for (MLong r = 0; r < feedRows; ++r) {
    for (MLong col = 0; col < e->mcuCols; ++col) {
      MRESULT res;
      if (rgb) {
        rgbToMCU(e, col, r, planes, pitches, rows);
        res = codeMCU(e, 0, 0);
      } else {
        res = codeMCU(e, col, r);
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
