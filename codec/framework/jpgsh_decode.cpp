// JPEG decoder component: the JPEG decoder behind the codec component interface. It delivers the
// image's own planes (Y, Cb, Cr at their sampling, or grey) of a decode rectangle, snapped to whole
// MCUs, at a reduction of 1/1 to 1/8 chosen from the requested output size. The whole image at the
// first call is decoded sequentially; any other rectangle is read MCU row by MCU row from wherever
// the decoder stands. R, G, B coded images come out as 24-bit B, G, R.
#include <cstdint>
#include <cstring>

#include "ajljpeg.h"
#include "amcm.h"
#include "mcodec_internal.h"
#include "mmgr.h"
#include "mpbase.h"

namespace {

struct JpgComp {
  MCodecComponent base;
  HMMGR mem;                 // codec memory manager of the component
  MLong width, height;       // image size
  MLong mcuW, mcuH;          // MCU size in image pixels
  MLong hf, vf;              // chroma divisors of the output format
  MLong grey;                // one plane delivered
  MLong bits;                // bits per pixel (precision x components)
  MDWord fmt;                // MOldColorID (or MColorID) delivered
  MLong fmtAsked;            // the output format was read once (property 0x1008)
  MLong rgb;                 // coded as R, G, B: delivered as 24-bit B, G, R
  MLong scale;               // 1, 2, 4, 8
  MLong wholeSeq;            // the next call decodes the whole image sequentially
  MRECT request;             // region asked for, in image pixels, clipped to the image
  MRECT rect;                // decode rectangle in output pixels (snapped to MCUs)
  MLong outW, outH;          // output size
  MLong pitch[3];            // plane geometry of the decode rectangle
  MLong planeBytes[3];
  AjlJpgProgress progress;   // callback pair kept for property 0x1002
  MByte *rgbBuf;             // the three planes of an R, G, B image before interleaving
  int64_t rgbBufSize;
  MByte *rowBuf;             // one MCU row of full width, for planes narrower than the image
  int64_t rowBufSize;
};

JpgComp *as(MCodecComponent *c) { return reinterpret_cast<JpgComp *>(c); }
MRESULT conv(MRESULT r) { return MdUtilsDecodeConvertResult(r); }
MLong ceilDiv(MLong a, MLong b) { return (a + b - 1) / b; }
MLong floorDiv(MLong a, MLong b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
MLong clampL(MLong v, MLong lo, MLong hi) { return v < lo ? lo : v > hi ? hi : v; }

// A plane pointer moved back by a byte count, for the decoder's MCU reads, which place a block
// by its column in the whole row; only the bytes at and after the given pointer are written.
MByte *s_Back(MByte *p, int64_t bytes) {
  return reinterpret_cast<MByte *>(reinterpret_cast<uintptr_t>(p) - static_cast<uintptr_t>(bytes));
}

MRESULT s_Destroy(MCodecComponent *c) {
  if (!c) return MDUTILS_ERR_INVALID_PARAM;
  JpgComp *j = as(c);
  if (c->hCodec) ajlJpgDecoderDestroy(c->hCodec);
  if (j->rgbBuf) MMgrFree(j->mem, j->rgbBuf);
  if (j->rowBuf) MMgrFree(j->mem, j->rowBuf);
  MMgrUninit(j->mem);
  MdCompFree(c->hMgr, c);
  return 0;
}

// Plane geometry of the decode rectangle: whole MCU columns and rows at the current scale.
void s_Geometry(JpgComp *j) {
  const MLong mw = j->mcuW / j->scale, mh = j->mcuH / j->scale;
  const MLong cols = ceilDiv(j->rect.right - j->rect.left, mw), rows = ceilDiv(j->rect.bottom - j->rect.top, mh);
  const MLong bpp = j->rgb ? 24 : 8;
  std::memset(j->pitch, 0, sizeof(j->pitch));
  std::memset(j->planeBytes, 0, sizeof(j->planeBytes));
  j->pitch[0] = static_cast<MLong>(((static_cast<int64_t>(cols) * bpp * mw + 31) >> 5) * 4);
  j->planeBytes[0] = static_cast<MLong>(static_cast<int64_t>(j->pitch[0]) * mh * rows);
  if (!j->grey && !j->rgb)
    for (int i = 1; i < 3; ++i) {
      j->pitch[i] = ceilDiv(j->pitch[0], j->hf);
      j->planeBytes[i] = static_cast<MLong>(static_cast<int64_t>(j->pitch[i]) * ceilDiv(mh * rows, j->vf));
    }
}

// The requested region (image pixels) snapped to whole MCUs and divided by the scale.
void s_Snap(JpgComp *j) {
  const MRECT &q = j->request;
  const MLong s = j->scale;
  // Divided by the scale (outward), then multiplied back and widened to whole MCUs.
  MLong l = floorDiv(q.left, s) * s, t = floorDiv(q.top, s) * s;
  MLong r = ceilDiv(q.right, s) * s, b = ceilDiv(q.bottom, s) * s;
  l = clampL(l, 0, j->width), r = clampL(r, 0, j->width), t = clampL(t, 0, j->height), b = clampL(b, 0, j->height);
  l = (l / j->mcuW) * j->mcuW, t = (t / j->mcuH) * j->mcuH;
  r = clampL(ceilDiv(r, j->mcuW) * j->mcuW, 0, j->width), b = clampL(ceilDiv(b, j->mcuH) * j->mcuH, 0, j->height);
  j->rect = {l / s, t / s, ceilDiv(r, s), ceilDiv(b, s)};
  j->outW = j->rect.right - j->rect.left, j->outH = j->rect.bottom - j->rect.top;
  if (!(l == 0 && t == 0 && r == j->width && b == j->height)) j->wholeSeq = 0;
  s_Geometry(j);
}

MRESULT s_Init(MCodecComponent *c, MPVoid stream) {
  if (!c || !stream) return MDUTILS_ERR_INVALID_PARAM;
  JpgComp *j = as(c);
  HMSTREAM s = static_cast<HMSTREAM>(stream);
  const MLong pos = MStreamTell(s);
  const MLong size = MStreamGetSize(s);
  if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
  auto fail = [&](MRESULT r) {
    if (c->hCodec) ajlJpgDecoderDestroy(c->hCodec);
    c->hCodec = nullptr;
    if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
    return r;
  };
  if (!j->mem) {
    MHandle memCtx = nullptr;
    AMCM_GetGlobalData(c->hMgr, AMCM_GD_MEM_CONTEXT, &memCtx, sizeof(memCtx));
    if (MMgrInit(memCtx, &j->mem) != 0) return MDUTILS_ERR_NO_MEMORY;
  }
  AjlJpgDecParam prm;
  std::memset(&prm, 0, sizeof(prm));
  prm.hStream = s;
  int64_t buf = (static_cast<int64_t>(size > 0 ? size : 0) + 1023) & ~int64_t(1023);
  prm.lReadBufSize = static_cast<MLong>(buf > 0x20000 ? 0x20000 : buf < 1024 ? 1024 : buf);
  // Settings a host may store with the component manager: index interval, input window, reserved.
  MLong word = 0;
  if (AMCM_GetGlobalData(c->hMgr, 0x92000005u, &word, 4) == 0) prm.lIndexInterval = word;
  if (AMCM_GetGlobalData(c->hMgr, 0x92000006u, &word, 4) == 0 && word > 0) prm.lReadBufSize = word;
  if (AMCM_GetGlobalData(c->hMgr, 0x92000007u, &word, 4) == 0) prm.lReserved = word;
  MRESULT r = ajlJpgDecoderCreate(&c->hCodec, &prm);
  if (r) return fail(conv(r));
  MLong layout = 0, ratio[2] = {1, 1}, wh[2] = {0, 0}, mcu[2] = {8, 8}, prec = 8, comps = 1, isRgb = 0;
  ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_SAMPLING, &layout, 4);
  ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_CHROMA_RATIO, ratio, 8);
  if (layout == 5) {
    if (ratio[0] == 2 && ratio[1] == 1) layout = 1;
    else if (!((ratio[0] == 2 && ratio[1] == 4) || (ratio[0] == 4 && ratio[1] == 1) ||
               (ratio[0] == 1 && ratio[1] == 4) || (ratio[0] == 3 && ratio[1] == 1)))
      return fail(3);
  }
  if (layout > 5 || layout < 0) return fail(3);
  ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_SIZE, wh, 8);
  ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_COMPONENTS, &comps, 4);
  ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_PRECISION, &prec, 4);
  ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_MCU_SIZE, mcu, 8);
  ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_RGB, &isRgb, 4);
  if (wh[0] < 1 || wh[1] < 1 || mcu[0] < 8 || mcu[1] < 8) return fail(MDUTILS_ERR_READ);
  j->width = wh[0], j->height = wh[1];
  j->mcuW = mcu[0], j->mcuH = mcu[1];
  j->bits = prec * comps;
  j->scale = 1;
  switch (layout) {
    case 0: j->fmt = 15, j->hf = 2, j->vf = 2; break;
    case 1: j->fmt = 20, j->hf = 2, j->vf = 1; break;
    case 2: j->fmt = 19, j->hf = 1, j->vf = 2; break;
    case 3: j->fmt = 21, j->hf = 1, j->vf = 1; break;
    case 4: j->fmt = 29, j->hf = 1, j->vf = 1; break;
    default:
      j->hf = ratio[0], j->vf = ratio[1];
      j->fmt = ratio[0] == 2 ? 0x50000813 : ratio[0] == 4 ? 42 : ratio[0] == 1 ? 0x50000803 : 0x50000820;
      break;
  }
  j->grey = layout == 4;
  if (isRgb == 1) {
    if (j->hf != 1 || j->vf != 1) return fail(3);
    j->rgb = 1;
    j->fmt = 2;
  }
  j->request = {0, 0, j->width, j->height};
  j->wholeSeq = 1;
  s_Snap(j);
  // Output rows and columns come in even numbers: an odd last one is repeated.
  j->outW = (j->width + 1) & ~1, j->outH = (j->height + 1) & ~1;
  return 0;
}

MRESULT s_GetTypeID(MCodecComponent *c, MDWord *id) { return MdCompTypeID(c, id, MCODEC_ID_JPEG_DECODER); }

MRESULT s_Version(MCodecComponent *, MLong *ma, MLong *mi, MLong *bu, MChar *text, MLong len) {
  return MdCompVersion(ma, mi, bu, text, len, 2, 0, 2, "01252007");
}

MRESULT s_GetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c || !buf) return MDUTILS_ERR_INVALID_PARAM;
  if (!c->hCodec) return MDUTILS_ERR_BAD_STATE;
  JpgComp *j = as(c);
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 1: if (size != 4) return 2; *w = 4; return 0;
    case 2: if (size != 8) return 2; w[0] = j->width, w[1] = j->height; return 0;
    case 0x1002:
      if (size != static_cast<MLong>(sizeof(AjlJpgProgress))) return 2;
      std::memcpy(buf, &j->progress, sizeof(AjlJpgProgress));
      return 0;
    case 0x1005: if (size != 4) return 2; *w = j->bits; return 0;
    case 0x1006:
      if (size != 16) return 2;
      w[0] = j->rect.left, w[1] = j->rect.top, w[2] = j->rect.right, w[3] = j->rect.bottom;
      return 0;
    case 0x1007: if (size != 8) return 2; w[0] = j->outW, w[1] = j->outH; return 0;
    case 0x1008:
      if (size != 4) return 2;
      *w = static_cast<MLong>(j->fmt);
      j->fmtAsked = 1;
      return 0;
    case 0x1501: return 3;
    case 0x1503: case 0x1508: if (size != 4) return 2; *w = 1; return 0;
    case 0x1504: if (size != 12) return 2; std::memcpy(w, j->planeBytes, 12); return 0;
    case 0x1505: if (size != 12) return 2; std::memcpy(w, j->pitch, 12); return 0;
    case 0x1506: {
      if (size != 4) return 2;
      MLong mode = 0;
      const MRESULT r = ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_SCAN_MODE, &mode, 4);
      *w = mode == 1 ? 1 : 0;
      return conv(r);
    }
    case 0x1507: if (size != 4) return 2; *w = j->rgb; return 0;
    case 0x1512: {
      if (size != 4) return 2;
      MLong blocks = 0;
      const MRESULT r = ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_MCU_BLOCKS, &blocks, 4);
      *w = blocks > 7 ? 0 : 1;
      return conv(r);
    }
    case 0x1604: case 0x1605: {
      // The decoder's MCU index: its block (0x1604, a pointer) or its size in bytes (0x1605).
      AjlJpgIndexInfo info = {0, nullptr};
      const MRESULT r = ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_INDEX, &info, sizeof(info));
      if (r) return conv(r);
      if (id == 0x1605) {
        if (size != 4) return 2;
        *w = info.lSize;
      } else {
        if (size != 4 && size != static_cast<MLong>(sizeof(MByte *))) return 2;
        if (size < static_cast<MLong>(sizeof(MByte *))) return 3;  // a pointer does not fit in 4 bytes here
        std::memcpy(buf, &info.pBuffer, sizeof(MByte *));
      }
      return 0;
    }
    case 0x1608: return conv(ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_BUILD_INDEX, buf, size));
    case MCODEC_PROP_DATA_DAMAGE: {
      if (size != 4) return 2;
      MLong damage = 0;
      const MRESULT r = ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_DAMAGE, &damage, 4);
      *w = (damage & AJL_DAMAGE_ENDED ? MCODEC_DAMAGE_ENDED : 0) | (damage & AJL_DAMAGE_CORRUPT ? MCODEC_DAMAGE_CORRUPT : 0);
      return conv(r);
    }
    case 0xFF01: if (size != 8) return 2; w[0] = j->mcuW, w[1] = j->mcuH; return 0;
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

MRESULT s_SetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c) return MDUTILS_ERR_INVALID_PARAM;
  if (!c->hCodec) return MDUTILS_ERR_BAD_STATE;
  if (size < 4) return MDUTILS_ERR_INVALID_PARAM;
  JpgComp *j = as(c);
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 1: case 2: case 0x1005: case 0x1501: return 3;
    case 0x1002: {
      // The callback and its user word (two pointers).
      if (size != static_cast<MLong>(sizeof(AjlJpgProgress))) return MDUTILS_ERR_INVALID_PARAM;
      j->progress = {nullptr, nullptr};
      if (buf) std::memcpy(&j->progress, buf, sizeof(AjlJpgProgress));
      return conv(ajlJpgDecoderSetProp(c->hCodec, AJL_DEC_PROP_PROGRESS, &j->progress, sizeof(AjlJpgProgress)));
    }
    case 0x1006: {
      if (!w || size != 16) return 0;
      j->request = {clampL(w[0], 0, j->width), clampL(w[1], 0, j->height), clampL(w[2], 0, j->width),
                    clampL(w[3], 0, j->height)};
      if (j->request.right < j->request.left) j->request.right = j->request.left;
      if (j->request.bottom < j->request.top) j->request.bottom = j->request.top;
      s_Snap(j);
      return 0;
    }
    case 0x1007: {
      if (!w || size != 8) return MDUTILS_ERR_INVALID_PARAM;
      const MRECT &q = j->request;
      MLong chosen = 0;
      for (MLong s = 1; s <= 8 && !chosen; s <<= 1)
        if (ceilDiv(q.right, s) - q.left / s == w[0] && ceilDiv(q.bottom, s) - q.top / s == w[1]) chosen = s;
      MLong s = chosen ? chosen : 1;
      MRESULT r = ajlJpgDecoderSetProp(c->hCodec, AJL_DEC_PROP_SCALE, &s, 4);
      MLong back = 1;
      if (!r) r = ajlJpgDecoderGetProp(c->hCodec, AJL_DEC_PROP_SCALE, &back, 4);
      if (r) return conv(r);
      j->scale = back;
      s_Snap(j);
      return chosen ? 0 : 3;
    }
    case 0x1508: return 0;
    case 0x1603: if (size != 4) return 2; return conv(ajlJpgDecoderSetProp(c->hCodec, AJL_DEC_PROP_STREAM, buf, 4));
    case 0x1604: {
      // An MCU index made earlier (by a decoder or the encoder) for this image.
      AjlJpgIndexInfo info = {size, static_cast<MByte *>(buf)};
      return conv(ajlJpgDecoderSetProp(c->hCodec, AJL_DEC_PROP_INDEX, &info, sizeof(info)));
    }
    case 0x1607: if (size != 4) return 2; return conv(ajlJpgDecoderSetProp(c->hCodec, AJL_DEC_PROP_INDEX_MEMORY, buf, 4));
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

// Reads the decode rectangle MCU row by MCU row into planes that point at its top-left sample.
// The decoder places a block by its column in the whole row and takes rows at least as wide as
// the image's: planes of a narrower pitch receive each MCU row through a row of full width.
MRESULT s_ReadRegion(JpgComp *j, MByte *planes[3], const MLong pitches[3]) {
  const MLong mw = j->mcuW / j->scale, mh = j->mcuH / j->scale;
  const MLong col0 = j->rect.left / mw, row0 = j->rect.top / mh;
  const MLong cols = ceilDiv(j->rect.right - j->rect.left, mw), rows = ceilDiv(j->rect.bottom - j->rect.top, mh);
  const int np = j->grey ? 1 : 3;
  MLong full[3] = {0, 0, 0}, fullPitch[3] = {0, 0, 0}, width[3] = {0, 0, 0};
  bool narrow = false;
  for (int i = 0; i < np; ++i) {
    const MLong d = i ? j->hf : 1;
    full[i] = ceilDiv(ceilDiv(j->width, d), j->scale);
    width[i] = ceilDiv(j->rect.right, d) - j->rect.left / d;
    fullPitch[i] = (ceilDiv(ceilDiv(j->width, d), mw / d) * (mw / d) + 15) & ~15;
    narrow |= pitches[i] < full[i];
  }
  MByte *rowBuf[3] = {nullptr, nullptr, nullptr};
  if (narrow) {
    const int64_t need = static_cast<int64_t>(fullPitch[0]) * mh + 2 * static_cast<int64_t>(fullPitch[1]) * (mh / j->vf);
    if (need > j->rowBufSize) {
      if (j->rowBuf) MMgrFree(j->mem, j->rowBuf);
      j->rowBuf = need <= 0x7FFFFFF0 ? static_cast<MByte *>(MMgrAlloc(j->mem, static_cast<MLong>(need))) : nullptr;
      j->rowBufSize = j->rowBuf ? need : 0;
      if (!j->rowBuf) return MDUTILS_ERR_NO_MEMORY;
    }
    rowBuf[0] = j->rowBuf;
    if (np == 3) rowBuf[1] = rowBuf[0] + static_cast<int64_t>(fullPitch[0]) * mh, rowBuf[2] = rowBuf[1] + static_cast<int64_t>(fullPitch[1]) * (mh / j->vf);
  }
  MByte *p[3] = {planes[0], np == 3 ? planes[1] : nullptr, np == 3 ? planes[2] : nullptr};
  for (MLong r = 0; r < rows; ++r) {
    AjlJpgMCUOutput out;
    std::memset(&out, 0, sizeof(out));
    for (int i = 0; i < np; ++i) {
      out.ppPlane[i] = narrow ? rowBuf[i] : s_Back(p[i], static_cast<int64_t>(col0) * mw / (i ? j->hf : 1));
      out.plPitch[i] = narrow ? fullPitch[i] : pitches[i];
    }
    AjlJpgMCURequest q = {2, cols, col0, row0 + r, &out};
    const MRESULT res = ajlJpgDecoderReadMCUs(j->base.hCodec, &q);
    if (res) return conv(res);
    for (int i = 0; i < np; ++i) {
      const MLong n = i ? mh / j->vf : mh;
      if (narrow) {
        // Rows of this MCU row that exist in the plane.
        const MLong d = i ? j->vf : 1;
        const MLong planeRows = ceilDiv(ceilDiv(j->height, d), j->scale) - (row0 + r) * n;
        const MLong at = (j->rect.left / (i ? j->hf : 1));
        for (MLong y = 0; y < n && y < planeRows; ++y)
          std::memcpy(p[i] + static_cast<int64_t>(y) * pitches[i], rowBuf[i] + static_cast<int64_t>(y) * fullPitch[i] + at,
                      static_cast<size_t>(width[i]));
      }
      p[i] += static_cast<int64_t>(n) * pitches[i];
    }
  }
  return 0;
}

// Odd sizes at the image's right and bottom edges: the last column and row are repeated once.
void s_Replicate(JpgComp *j, MByte *planes[3], const MLong pitches[3]) {
  const MLong w = j->rect.right - j->rect.left, h = j->rect.bottom - j->rect.top;
  const MLong fullW = ceilDiv(j->width, j->scale), fullH = ceilDiv(j->height, j->scale);
  const bool chromaCols = !j->grey && (j->fmt == 15 || j->fmt == 20 || j->fmt == 19 || j->fmt == 42);
  if (j->rect.right == fullW && (w & 1)) {
    for (MLong y = 0; y < h; ++y) {
      MByte *row = planes[0] + static_cast<int64_t>(y) * pitches[0];
      row[w] = row[w - 1];
    }
    if (chromaCols) {
      const MLong cw = ceilDiv(w, j->hf), ch = ceilDiv(h, j->vf);
      const MLong extra = j->fmt == 42 ? (w % 4) : 1;
      for (int i = 1; i < 3; ++i)
        for (MLong y = 0; y < ch; ++y) {
          MByte *row = planes[i] + static_cast<int64_t>(y) * pitches[i];
          for (MLong k = 0; k < extra && cw + k < pitches[i]; ++k) row[cw + k] = row[cw - 1];
        }
    }
  }
  if (j->rect.bottom == fullH && (h & 1)) {
    const bool wider = j->rect.right == fullW && (w & 1);
    for (int i = 0; i < (j->grey ? 1 : 3); ++i) {
      const MLong rowsIn = i ? ceilDiv(h, j->vf) : h;
      MLong bytes = i ? ceilDiv(w, j->hf) : w;
      if (wider) bytes += i == 0 ? 1 : chromaCols ? (j->fmt == 42 ? w % 4 : 1) : 0;
      if (bytes > pitches[i]) bytes = pitches[i];
      MByte *last = planes[i] + static_cast<int64_t>(rowsIn - 1) * pitches[i];
      std::memcpy(last + pitches[i], last, static_cast<size_t>(bytes));
    }
  }
}

// Decodes the current decode rectangle into planes that point at its top-left sample. The line
// count given is the number of rows the planes hold; the rectangle's height comes back.
MRESULT s_Scanlines(MCodecComponent *c, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!c || !planes || !pitches || !lines || !planes[0]) return MDUTILS_ERR_INVALID_PARAM;
  if (!c->hCodec) return MDUTILS_ERR_BAD_STATE;
  JpgComp *j = as(c);
  const MLong w = j->rect.right - j->rect.left, h = j->rect.bottom - j->rect.top;
  if (w < 1 || h < 1) {
    *lines = 0;
    return 0;
  }
  if (*lines < h) return MDUTILS_ERR_INVALID_PARAM;
  if (!j->rgb && !j->grey && (!planes[1] || !planes[2])) return MDUTILS_ERR_INVALID_PARAM;
  MByte *dp[3] = {planes[0], planes[1], planes[2]};
  MLong dpitch[3] = {pitches[0], pitches[1], pitches[2]};
  if (j->rgb) {
    // Three full planes of whole MCUs first, then bytes B, G, R per pixel.
    const MLong mw = j->mcuW / j->scale, mh = j->mcuH / j->scale;
    const int64_t pp = ((static_cast<int64_t>(ceilDiv(w, mw)) * mw + 15) & ~int64_t(15));
    const int64_t plane = pp * ceilDiv(h, mh) * mh, need = 3 * plane;
    if (need > 0x7FFFFFF0) return MDUTILS_ERR_NO_MEMORY;
    if (need > j->rgbBufSize) {
      if (j->rgbBuf) MMgrFree(j->mem, j->rgbBuf);
      j->rgbBuf = static_cast<MByte *>(MMgrAlloc(j->mem, static_cast<MLong>(need)));
      j->rgbBufSize = j->rgbBuf ? need : 0;
      if (!j->rgbBuf) return MDUTILS_ERR_NO_MEMORY;
    }
    dp[0] = j->rgbBuf, dp[1] = j->rgbBuf + plane, dp[2] = j->rgbBuf + 2 * plane;
    dpitch[0] = dpitch[1] = dpitch[2] = static_cast<MLong>(pp);
  }
  MRESULT r;
  if (j->wholeSeq) {
    MLong n = j->height;
    r = conv(ajlJpgDecoderScanlines(c->hCodec, dp, dpitch, 0, &n));
    j->wholeSeq = 0;
  } else {
    r = s_ReadRegion(j, dp, dpitch);
  }
  if (r) return r;
  if (j->rgb) {
    for (MLong y = 0; y < h; ++y) {
      MByte *d = planes[0] + static_cast<int64_t>(y) * pitches[0];
      const int64_t o = static_cast<int64_t>(y) * dpitch[0];
      for (MLong x = 0; x < w; ++x) d[3 * x] = dp[2][o + x], d[3 * x + 1] = dp[1][o + x], d[3 * x + 2] = dp[0][o + x];
    }
  } else {
    s_Replicate(j, planes, pitches);
  }
  if (first) *first = j->rect.top;
  *lines = h;
  return 0;
}

const MCodecComponentOps kOps = {s_Init, s_Destroy, s_GetTypeID, s_Version, s_GetProp, s_SetProp, s_Scanlines};

}  // namespace

extern "C" MRESULT MDecoder_AJL2Create(MHandle mgr, MPVoid *out) {
  return MdCompCreate(mgr, out, sizeof(JpgComp), &kOps);
}
