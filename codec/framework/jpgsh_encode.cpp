// JPEG encoder component: the JPEG encoder behind the codec component interface. Its
// initialisation takes a description {stream, width, height, MOldColorID of the rows}.
#include <cstring>

#include "ajljpeg.h"
#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

struct EncComp {
  MCodecComponent base;
  MLong width, height;
  MLong progress[2];
};

EncComp *as(MCodecComponent *c) { return reinterpret_cast<EncComp *>(c); }
MRESULT conv(MRESULT r) { return MdUtilsEncodeConvertResult(r); }

// Input layout and sampling of the encoder for an MOldColorID; false when none takes it.
bool s_Layout(MDWord fmt, MLong *layout, MLong *sampling) {
  switch (fmt) {
    case 8: *layout = AJL_ENC_LAYOUT_YUYV, *sampling = 1; return true;
    case 15: *layout = AJL_ENC_LAYOUT_YUV420P, *sampling = 0; return true;
    case 19: *layout = AJL_ENC_LAYOUT_YUV440P, *sampling = 2; return true;
    case 20: *layout = AJL_ENC_LAYOUT_YUV422P, *sampling = 1; return true;
    case 21: *layout = AJL_ENC_LAYOUT_YUV444P, *sampling = 3; return true;
    case 29: *layout = AJL_ENC_LAYOUT_GREY, *sampling = 4; return true;
    default: return false;
  }
}

MRESULT s_Init(MCodecComponent *c, MPVoid descArg) {
  if (!c || !descArg) return MDUTILS_ERR_INVALID_PARAM;
  EncComp *e = as(c);
  const MCodecEncodeParam *d = static_cast<const MCodecEncodeParam *>(descArg);
  MLong layout, sampling;
  if (!s_Layout(d->dwColor, &layout, &sampling)) return 3;
  // The frame header holds 16-bit sizes: larger images are refused, never truncated.
  if (d->lWidth < 1 || d->lHeight < 1 || d->lWidth > 65535 || d->lHeight > 65535) return MDUTILS_ERR_INVALID_PARAM;
  AjlJpgEncParam p;
  std::memset(&p, 0, sizeof(p));
  p.hStream = d->hStream;
  p.lWidth = d->lWidth;
  p.lHeight = d->lHeight;
  int64_t buf = ((static_cast<int64_t>(d->lWidth) * d->lHeight * 2 / 5) + 1023) & ~int64_t(1023);
  p.lOutBufSize = static_cast<MLong>(buf < 16384 ? 16384 : buf > 65536 ? 65536 : buf);
  p.lLayout = layout;
  p.lSampling = sampling;
  MRESULT r = ajlJpgEncoderCreate(&c->hCodec, &p);
  if (r) {
    c->hCodec = nullptr;
    return conv(r);
  }
  MLong hq = 1;
  ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_QUALITY_MODE, &hq, 4);
  e->width = d->lWidth, e->height = d->lHeight;
  return 0;
}

MRESULT s_Destroy(MCodecComponent *c) {
  if (!c) return MDUTILS_ERR_INVALID_PARAM;
  if (c->hCodec) ajlJpgEncoderDestroy(c->hCodec);
  MdCompFree(c->hMgr, c);
  return 0;
}

MRESULT s_GetTypeID(MCodecComponent *c, MDWord *id) { return MdCompTypeID(c, id, MCODEC_ID_JPEG_ENCODER); }

MRESULT s_Version(MCodecComponent *, MLong *ma, MLong *mi, MLong *bu, MChar *text, MLong len) {
  return MdCompVersion(ma, mi, bu, text, len, 2, 0, 2, "01252007");
}

MRESULT s_SetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c || !buf) return MDUTILS_ERR_INVALID_PARAM;
  EncComp *e = as(c);
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 0x2002: {
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      MLong layout, sampling;
      if (!s_Layout(static_cast<MDWord>(*w), &layout, &sampling)) *w = 15, sampling = 0;
      if (!c->hCodec) return 0;  // before Init: the description decides
      return conv(ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_SAMPLING, &sampling, 4));
    }
    case 0x2003:
      if (size != 8) return 3;
      e->progress[0] = w[0], e->progress[1] = w[1];
      return c->hCodec ? conv(ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_PROGRESS, buf, 8)) : 5;
    case 0x2101:
      return c->hCodec ? conv(ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_QUALITY, buf, 4)) : 5;
    case 0x2102:
      return c->hCodec ? conv(ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_USER_DATA, buf, size)) : 5;
    case 0x2110:
      // An earlier encode's MCUs to copy and this one's to keep (AjlJpgReuse).
      if (size != static_cast<MLong>(sizeof(AjlJpgReuse))) return MDUTILS_ERR_INVALID_PARAM;
      return c->hCodec ? conv(ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_REUSE, buf, size)) : 5;
    case 0x2304:
      return c->hCodec ? conv(ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_THUMB_SCALE, buf, 4)) : 5;
    case 0x2306:
      // The thumbnail's planes and pitches (two pointers).
      if (size != static_cast<MLong>(sizeof(AjlJpgThumbBuffer))) return MDUTILS_ERR_INVALID_PARAM;
      return c->hCodec ? conv(ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_THUMB_BUFFER, buf, size)) : 5;
    case 0x1606:
      if (size != 4) return 3;
      return c->hCodec ? conv(ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_INDEX_INTERVAL, buf, 4)) : 5;
    case 0x1607:
      if (size != 4) return 3;
      return c->hCodec ? conv(ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_INDEX_MEMORY, buf, 4)) : 5;
    case 0x1609: {
      // A piece to be joined to another stream: no restart markers, the attach state kept.
      if (size != 4) return 3;
      if (!c->hCodec) return 5;
      MLong zero = 0;
      const MRESULT r = ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_RESTART, &zero, 4);
      return conv(r ? r : ajlJpgEncoderSetProp(c->hCodec, AJL_ENC_PROP_ATTACH, buf, 4));
    }
    case 0x2001: case 0x2305: return 3;
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

MRESULT s_GetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c || !buf) return MDUTILS_ERR_INVALID_PARAM;
  EncComp *e = as(c);
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 1: if (size != 4) return 2; *w = 4; return 0;
    case 2: if (size != 8) return 2; w[0] = e->width, w[1] = e->height; return 0;
    case 0x2003: if (size != 8) return 2; w[0] = e->progress[0], w[1] = e->progress[1]; return 0;
    case 0x2012:
      // Ends the stream: the trailer and the last buffered bytes are written, and a failed
      // write is reported here, while the caller can still act on it.
      if (size != 4) return 2;
      return c->hCodec ? conv(ajlJpgEncoderGetProp(c->hCodec, AJL_ENC_PROP_TRAILER, buf, 4)) : 5;
    case 0x1604: case 0x1605: {
      // The encoder's MCU index: its block (0x1604, a pointer) or its size in bytes (0x1605).
      if (!c->hCodec) return 5;
      if (id == 0x1605 ? size != 4 : (size != 4 && size != static_cast<MLong>(sizeof(MByte *)))) return 2;
      AjlJpgIndexInfo info;
      const MRESULT r = ajlJpgEncoderGetProp(c->hCodec, AJL_ENC_PROP_INDEX, &info, sizeof(info));
      if (r) return conv(r);
      if (id == 0x1605) {
        *w = info.lSize;
      } else {
        if (size < static_cast<MLong>(sizeof(MByte *))) return 3;  // a pointer does not fit in 4 bytes here
        std::memcpy(buf, &info.pBuffer, sizeof(MByte *));
      }
      return 0;
    }
    case 0x2001: case 0x2002: case 0x2101: case 0x2102: return 3;
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

MRESULT s_Scanlines(MCodecComponent *c, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!c || !planes || !pitches || !lines) return MDUTILS_ERR_INVALID_PARAM;
  if (!c->hCodec) return MDUTILS_ERR_BAD_STATE;
  MLong f = 0;
  MRESULT r = ajlJpgEncoderScanlines(c->hCodec, planes, pitches, &f, lines);
  if (first) *first = f;
  return conv(r);
}

const MCodecComponentOps kOps = {s_Init, s_Destroy, s_GetTypeID, s_Version, s_GetProp, s_SetProp, s_Scanlines};

}  // namespace

extern "C" MRESULT MEncoder_AJL2Create(MHandle mgr, MPVoid *out) {
  return MdCompCreate(mgr, out, sizeof(EncComp), &kOps);
}
