// JPEG decoder component: the JPEG decoder behind the codec component interface. It delivers the
// image's own planes (Y, Cb, Cr at their sampling, or grey) at a reduction of 1/1 to 1/8 chosen
// from the requested output size, in bands of whole MCU rows; R, G, B coded images come out as
// 24-bit B, G, R.
#include <cstring>

#include "ajljpeg.h"
#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

struct JpgComp {
  MCodecComponent base;
  MLong width, height;       // image size
  MLong mcuW, mcuH;          // MCU size in image pixels
  MLong hf, vf;              // chroma divisors of the output format
  MLong ncomp;               // planes delivered (1 grey, 3 colour)
  MLong bits;                // bits per pixel (precision x components)
  MDWord fmt;                // MOldColorID or MColorID delivered
  MLong rgb;                 // coded as R, G, B: delivered as 24-bit B, G, R
  MLong scale;               // 1, 2, 4, 8
  MLong rowsDone;            // image rows delivered so far
  MLong progress[2];         // callback pair kept for property 0x1002
  MByte *rgbBuf;             // R, G, B planes of one band (RGB images)
  MLong rgbBufSize;
};

JpgComp *as(MCodecComponent *c) { return reinterpret_cast<JpgComp *>(c); }
MRESULT conv(MRESULT r) { return MdUtilsDecodeConvertResult(r); }
MLong ceilDiv(MLong a, MLong b) { return (a + b - 1) / b; }

MRESULT s_Destroy(MCodecComponent *c) {
  if (!c) return MDUTILS_ERR_INVALID_PARAM;
  JpgComp *j = as(c);
  if (c->hCodec) ajlJpgDecoderDestroy(c->hCodec);
  if (j->rgbBuf) MMemFree(nullptr, j->rgbBuf);
  MdCompFree(c->hMgr, c);
  return 0;
}

MRESULT s_Init(MCodecComponent *c, MPVoid stream) {
  if (!c || !stream) return MDUTILS_ERR_INVALID_PARAM;
  JpgComp *j = as(c);
  HMSTREAM s = static_cast<HMSTREAM>(stream);
  const MLong pos = MStreamTell(s);
  const MLong size = MStreamGetSize(s);
  auto fail = [&](MRESULT r) {
    if (c->hCodec) ajlJpgDecoderDestroy(c->hCodec);
    c->hCodec = nullptr;
    if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
    return r;
  };
  if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
  AjlJpgDecParam prm;
  std::memset(&prm, 0, sizeof(prm));
  prm.hStream = s;
  int64_t buf = (static_cast<int64_t>(size > 0 ? size : 0) + 1023) & ~int64_t(1023);
  prm.lReadBufSize = static_cast<MLong>(buf > 0x20000 ? 0x20000 : buf < 1024 ? 1024 : buf);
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
  j->width = wh[0], j->height = wh[1];
  j->mcuW = mcu[0], j->mcuH = mcu[1];
  j->bits = prec * comps;
  j->scale = 1;
  j->rowsDone = 0;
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
  j->ncomp = layout == 4 ? 1 : 3;
  if (isRgb == 1) {
    if (j->hf != 1 || j->vf != 1) return fail(3);
    j->rgb = 1;
    j->fmt = 2;
  }
  return 0;
}

MRESULT s_GetTypeID(MCodecComponent *c, MDWord *id) { return MdCompTypeID(c, id, MCODEC_ID_JPEG_DECODER); }

MRESULT s_Version(MCodecComponent *, MLong *ma, MLong *mi, MLong *bu, MChar *text, MLong len) {
  return MdCompVersion(ma, mi, bu, text, len, 2, 0, 2, "01252007");
}

// Output size at the current reduction.
void s_OutSize(const JpgComp *j, MLong *w, MLong *h) {
  *w = ceilDiv(j->width, j->scale);
  *h = ceilDiv(j->height, j->scale);
}

MRESULT s_GetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c || !buf) return MDUTILS_ERR_INVALID_PARAM;
  if (!c->hCodec) return MDUTILS_ERR_BAD_STATE;
  JpgComp *j = as(c);
  MLong *w = static_cast<MLong *>(buf);
  MLong ow, oh;
  s_OutSize(j, &ow, &oh);
  switch (id) {
    case 1: if (size != 4) return 2; *w = 4; return 0;
    case 2: if (size != 8) return 2; w[0] = j->width, w[1] = j->height; return 0;
    case 0x1002: if (size != 8) return 2; w[0] = j->progress[0], w[1] = j->progress[1]; return 0;
    case 0x1005: if (size != 4) return 2; *w = j->bits; return 0;
    case 0x1006: if (size != 16) return 2; w[0] = 0, w[1] = 0, w[2] = ow, w[3] = oh; return 0;
    case 0x1007: if (size != 8) return 2; w[0] = ow, w[1] = oh; return 0;
    case 0x1008: if (size != 4) return 2; *w = static_cast<MLong>(j->fmt); return 0;
    case 0x1503: case 0x1508: if (size != 4) return 2; *w = 1; return 0;
    case 0x1507: if (size != 4) return 2; *w = j->rgb; return 0;
    case 0xFF01: if (size != 8) return 2; w[0] = j->mcuW, w[1] = j->mcuH; return 0;
    case 0x1501: return 3;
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
      if (size != 8) return MDUTILS_ERR_INVALID_PARAM;
      j->progress[0] = w ? w[0] : 0, j->progress[1] = w ? w[1] : 0;
      AjlJpgProgress p;
      std::memcpy(&p, j->progress, sizeof(p) < sizeof(j->progress) ? sizeof(p) : sizeof(j->progress));
      return conv(ajlJpgDecoderSetProp(c->hCodec, AJL_DEC_PROP_PROGRESS, &p, sizeof(p)));
    }
    case 0x1006: {
      // Only the whole image is delivered; a smaller decode rectangle is cut by the caller.
      if (!w || size != 16) return 0;
      MLong ow, oh;
      s_OutSize(j, &ow, &oh);
      return (w[0] <= 0 && w[1] <= 0 && w[2] >= ow && w[3] >= oh) ? 0 : 3;
    }
    case 0x1007: {
      if (!w || size != 8) return MDUTILS_ERR_INVALID_PARAM;
      if (j->rowsDone) return MDUTILS_ERR_BAD_STATE;
      for (MLong s = 1; s <= 8; s <<= 1)
        if (ceilDiv(j->width, s) == w[0] && ceilDiv(j->height, s) == w[1]) {
          MRESULT r = ajlJpgDecoderSetProp(c->hCodec, AJL_DEC_PROP_SCALE, &s, 4);
          if (r) return conv(r);
          j->scale = s;
          return 0;
        }
      MLong one = 1;
      ajlJpgDecoderSetProp(c->hCodec, AJL_DEC_PROP_SCALE, &one, 4);
      j->scale = 1;
      return 3;
    }
    case 0x1508: return 0;
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

// Decodes the next *lines output rows. Bands other than the last are whole MCU rows of output.
MRESULT s_Scanlines(MCodecComponent *c, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!c || !planes || !pitches || !lines) return MDUTILS_ERR_INVALID_PARAM;
  if (!c->hCodec) return MDUTILS_ERR_BAD_STATE;
  JpgComp *j = as(c);
  const MLong want = *lines;
  *lines = 0;
  if (first) *first = ceilDiv(j->rowsDone, j->scale);
  if (want < 1) return 0;
  int64_t full = static_cast<int64_t>(want) * j->scale;
  const MLong left = j->height - j->rowsDone;
  if (full > left) full = left;
  if (full <= 0) return 0;
  if (full < left && full % j->mcuH) return MDUTILS_ERR_INVALID_PARAM;
  MLong n = static_cast<MLong>(full);
  MRESULT r;
  const MLong outRows = ceilDiv(n, j->scale);
  if (!j->rgb) {
    r = ajlJpgDecoderScanlines(c->hCodec, planes, pitches, 0, &n);
  } else {
    // Three planes of one band, then bytes B, G, R per pixel.
    const MLong ow = ceilDiv(j->width, j->scale), pitch = (ow + 15) & ~15;
    const int64_t need = static_cast<int64_t>(pitch) * (outRows + 1) * 3;
    if (need > 0x7FFFFFFF) return MDUTILS_ERR_NO_MEMORY;
    if (need > j->rgbBufSize) {
      if (j->rgbBuf) MMemFree(nullptr, j->rgbBuf);
      j->rgbBuf = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(need)));
      j->rgbBufSize = j->rgbBuf ? static_cast<MLong>(need) : 0;
      if (!j->rgbBuf) return MDUTILS_ERR_NO_MEMORY;
    }
    const int64_t plane = static_cast<int64_t>(pitch) * (outRows + 1);
    MByte *p3[3] = {j->rgbBuf, j->rgbBuf + plane, j->rgbBuf + 2 * plane};
    MLong pp[3] = {pitch, pitch, pitch};
    r = ajlJpgDecoderScanlines(c->hCodec, p3, pp, 0, &n);
    if (!r)
      for (MLong y = 0; y < outRows; ++y) {
        MByte *d = planes[0] + static_cast<int64_t>(y) * pitches[0];
        for (MLong x = 0; x < ow; ++x) {
          const int64_t o = static_cast<int64_t>(y) * pitch + x;
          d[3 * x] = p3[2][o], d[3 * x + 1] = p3[1][o], d[3 * x + 2] = p3[0][o];
        }
      }
  }
  if (r) return conv(r);
  j->rowsDone += n;
  *lines = outRows;
  return 0;
}

const MCodecComponentOps kOps = {s_Init, s_Destroy, s_GetTypeID, s_Version, s_GetProp, s_SetProp, s_Scanlines};

}  // namespace

extern "C" MRESULT MDecoder_AJL2Create(MHandle mgr, MPVoid *out) {
  return MdCompCreate(mgr, out, sizeof(JpgComp), &kOps);
}
