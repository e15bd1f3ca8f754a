// Image decoder and encoder wrappers: a decoder that speaks in self-describing colour ids and
// turns and mirrors the image as it delivers it, and an encoder over an encoder handle of the
// codec factory. The decoder keeps the image decoded once at the size before the turn, and the
// turned and mirrored image, and hands out rows of the requested region from it.
#include <cstring>

#include "amcm.h"
#include "mcodec_internal.h"
#include "mpbase.h"

struct MIDecRec {
  MHandle mgr;
  HMSTREAM stream;
  MDWord fileType;
  MCodecHandle codec;
  MDWord nativeId, requestedId;
  MLong imgW, imgH, outW, outH;
  MRECT region;
  MLong angle, mirror, resizeAlg, variant, transIndex, alphaSet, alpha;
  MBITMAP out;  // the image as delivered: turned, mirrored, at the output size
  MBool ready;
};

struct MIEncRec {
  MHandle mgr;
  HMSTREAM stream;
  MDWord fileType;
  MLong width, height;
  MDWord colour, requested;
  MLong quality;
  const MByte *userData;
  MLong userSize;
  MDWord variant;
  MCodecHandle enc;
};

namespace {

bool s_Swaps(MLong angle) { return angle == 90 || angle == 270; }

MRESULT s_MakeOutput(MIDecRec *d) {
  // Decoded at the size before the turn, in the requested colour id, then turned and mirrored.
  MBITMAP pre{};
  pre.dwPixelArrayFormat = d->requestedId;
  pre.lWidth = s_Swaps(d->angle) ? d->outH : d->outW;
  pre.lHeight = s_Swaps(d->angle) ? d->outW : d->outH;
  MRESULT r = MStreamSeek(d->stream, MSTREAM_SEEK_BEGIN, 0) == 0 ? 0 : MDUTILS_ERR_SEEK;
  if (!r) r = MdBitmapLoad(d->mgr, d->stream, d->fileType, &pre);
  if (r) {
    MdBitmapFree(&pre);
    return r;
  }
  // Mirrored at the size before the turn, then turned to the output size.
  if (d->mirror) {
    MBITMAP flipped{};
    flipped.dwPixelArrayFormat = d->requestedId, flipped.lWidth = pre.lWidth, flipped.lHeight = pre.lHeight;
    r = MdBitmapAlloc(&flipped);
    if (!r) r = MdBitmapFlip(d->mgr, &pre, &flipped, d->mirror);
    MdBitmapFree(&pre);
    pre = flipped;
  }
  if (!r && d->angle) {
    d->out = MBITMAP{};
    d->out.dwPixelArrayFormat = d->requestedId, d->out.lWidth = d->outW, d->out.lHeight = d->outH;
    r = MdBitmapAlloc(&d->out);
    if (!r) r = MdBitmapRotate(d->mgr, &pre, &d->out, d->angle);
    MdBitmapFree(&pre);
  } else {
    d->out = pre;
  }
  if (!r) d->ready = MTrue;
  return r;
}

}  // namespace

extern "C" {

MRESULT MIDec_CreateExWithFileName(MHandle mgr, HMSTREAM s, const MChar *name, MDWord type, MPVoid ext,
                                   const MDWord *exclude, MLong nExclude, MIDecRec **out) {
  if (!out || !mgr) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  AMCM_RegisterEx(mgr, MCODEC_ID_MBITMAP_SOURCE, MCODEC_CLASS_DECODER, 10, 3, MDecoder_MBitmapCreate);
  MIDecRec *d = static_cast<MIDecRec *>(MdCompAlloc(mgr, sizeof(MIDecRec)));
  if (!d) return MDUTILS_ERR_NO_MEMORY;
  std::memset(d, 0, sizeof(*d));
  d->mgr = mgr, d->stream = s, d->resizeAlg = 2, d->transIndex = 255, d->variant = 0x1000;
  MRESULT r = 0;
  if (type == 0 && MdUtilsGetImgInfo(s, &type, nullptr, nullptr) != 0) type = 0;
  d->fileType = type;
  r = MCodec_CreateDecoderExWithFileName(mgr, s, name, type, ext, exclude, nExclude, &d->codec);
  MLong wh[2] = {0, 0};
  MDWord fmt = 0;
  if (!r) r = MCodec_GetProp(d->codec, 2, wh, 8);
  if (!r) r = MCodec_GetProp(d->codec, 0x1008, &fmt, 4);
  if (r) {
    MIDec_Destroy(d);
    return r;
  }
  d->nativeId = d->requestedId = MdUtilsFormatOldColorID(fmt, nullptr, nullptr, nullptr, nullptr);
  d->imgW = d->outW = wh[0], d->imgH = d->outH = wh[1];
  d->region = {0, 0, wh[0], wh[1]};
  *out = d;
  return 0;
}

MRESULT MIDec_Create(MHandle mgr, HMSTREAM s, MDWord type, MIDecRec **out) {
  return MIDec_CreateExWithFileName(mgr, s, nullptr, type, nullptr, nullptr, 0, out);
}

MRESULT MIDec_CreateEx(MHandle mgr, HMSTREAM s, MDWord type, MPVoid ext, const MDWord *exclude, MLong n,
                       MIDecRec **out) {
  return MIDec_CreateExWithFileName(mgr, s, nullptr, type, ext, exclude, n, out);
}

MRESULT MIDec_CreateWithFileName(MHandle mgr, HMSTREAM s, const MChar *name, MDWord type, MIDecRec **out) {
  return MIDec_CreateExWithFileName(mgr, s, name, type, nullptr, nullptr, 0, out);
}

MRESULT MIDec_Destroy(MIDecRec *d) {
  if (!d) return 0;
  MCodec_Destroy(d->codec);
  MdBitmapFree(&d->out);
  MdCompFree(d->mgr, d);
  return 0;
}

MRESULT MIDec_SetProp(MIDecRec *d, MDWord id, MPVoid buf, MLong size) {
  if (!d || !buf) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  const bool four = size == 4;
  switch (id) {
    case 3:
      if (!four || MdUtilsFormatColorID(static_cast<MDWord>(*w), nullptr, nullptr, nullptr, nullptr)) return 3;
      d->requestedId = static_cast<MDWord>(*w);
      break;
    case 4: d->transIndex = *static_cast<MByte *>(buf); return 0;
    case 5: {
      if (!four) return MDUTILS_ERR_INVALID_PARAM;
      const MDWord v = static_cast<MDWord>(*w);
      d->variant = v;
      if (v != 0 && v != 0x1000 && v != 0x2000 && v != 0x3000) return MDUTILS_ERR_INVALID_PARAM;
      if ((d->nativeId >> 28) == 5) d->nativeId = (d->nativeId & ~0x3000u) | v;
      return 0;
    }
    case 0x1007:
      if (size != 8 || w[0] <= 0 || w[1] <= 0) return MDUTILS_ERR_INVALID_PARAM;
      d->outW = w[0], d->outH = w[1];
      d->region = {0, 0, w[0], w[1]};
      break;
    case 0x100A:
      if (size != 16 || w[0] < 0 || w[1] < 0 || w[0] >= w[2] || w[1] >= w[3] || w[2] > d->outW || w[3] > d->outH)
        return MDUTILS_ERR_INVALID_PARAM;
      d->region = {w[0], w[1], w[2], w[3]};
      return 0;
    case 0x100B: if (!four) return 2; d->resizeAlg = *w; return 0;
    case 0x100C:
      if (!four || (*w != 0 && *w != 90 && *w != 180 && *w != 270)) return MDUTILS_ERR_INVALID_PARAM;
      // The output turns with the image: width and height swap for a quarter turn.
      if (s_Swaps(*w) != s_Swaps(d->angle)) {
        const MLong t = d->outW;
        d->outW = d->outH, d->outH = t;
        d->region = {0, 0, d->outW, d->outH};
      }
      d->angle = *w;
      break;
    case 0x100D:
      if (!four || *w < 0 || *w > 2) return MDUTILS_ERR_INVALID_PARAM;
      d->mirror = *w;
      break;
    case 0x1803: if (!four) return 2; d->alphaSet = 1, d->alpha = *w; return 0;
    case 0x1008: case 0x1301: case 0x1302: case 0x1304: case 0x1305: case 0x1306: case 0x4001: case 0x4002:
      return 3;
    default: return MCodec_SetProp(d->codec, id, buf, size);
  }
  // The delivered image is made again for the new settings.
  MdBitmapFree(&d->out);
  d->ready = MFalse;
  return 0;
}

MRESULT MIDec_GetProp(MIDecRec *d, MDWord id, MPVoid buf, MLong size) {
  if (!d || !buf) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 2: if (size != 8) return 2; w[0] = d->imgW, w[1] = d->imgH; return 0;
    case 3: if (size != 4) return 2; *w = static_cast<MLong>(d->requestedId); return 0;
    case 4: if (size < 1) return 2; *static_cast<MByte *>(buf) = static_cast<MByte>(d->transIndex); return 0;
    case 5: if (size != 4) return 2; *w = static_cast<MLong>(d->variant); return 0;
    case 0x1007: if (size != 8) return 2; w[0] = d->outW, w[1] = d->outH; return 0;
    case 0x1008: if (size != 4) return 2; *w = static_cast<MLong>(d->nativeId); return 0;
    case 0x100A:
      if (size != 16) return 2;
      w[0] = d->region.left, w[1] = d->region.top, w[2] = d->region.right, w[3] = d->region.bottom;
      return 0;
    case 0x100B: if (size != 4) return 2; *w = d->resizeAlg; return 0;
    case 0x100C: if (size != 4) return 2; *w = d->angle; return 0;
    case 0x100D: case 0x2101: case 0x2102: case 0x1301: case 0x1302: case 0x1304: case 0x1305: case 0x1306:
      return 3;
    default: return MCodec_GetProp(d->codec, id, buf, size);
  }
}

// Rows from the region's top plus *first, *lines of them (to the region's bottom at most),
// into planes that point at the region's left edge of the first row delivered.
MRESULT MIDec_Scanlines(MIDecRec *d, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!d || !planes || !pitches || !lines || !planes[0]) return MDUTILS_ERR_INVALID_PARAM;
  if (d->region.right > d->outW || d->region.bottom > d->outH) return MDUTILS_ERR_BAD_STATE;
  if (!d->ready) {
    const MRESULT r = s_MakeOutput(d);
    if (r) return r;
  }
  MLong start = d->region.top + (first ? *first : 0);
  if (start < d->region.top) start = d->region.top;
  MLong n = *lines;
  if (start + n > d->region.bottom) n = d->region.bottom - start;
  *lines = 0;
  if (n <= 0) return 0;
  MLong hf = 1, vf = 1, bits = 8, np = 1, mult = 1;
  MRESULT r = MdUtilsFormatColorIDEx(d->requestedId, &hf, &vf, &bits, &np, &mult);
  if (r) return r;
  const MLong bytes = bits / 8, left = d->region.left, width = d->region.right - left;
  for (MLong y = 0; y < n; ++y)
    std::memcpy(planes[0] + static_cast<int64_t>(y) * pitches[0],
                d->out.pPlane[0] + static_cast<int64_t>(start + y) * d->out.lPitch[0] + left * bytes,
                static_cast<size_t>(width * bytes));
  if (np == 3 && (d->requestedId >> 28) == 5)
    for (int p = 1; p < 3; ++p) {
      if (!planes[p] || !d->out.pPlane[p]) continue;
      for (MLong y = start / vf; y < (start + n + vf - 1) / vf; ++y)
        std::memcpy(planes[p] + static_cast<int64_t>(y - start / vf) * pitches[p],
                    d->out.pPlane[p] + static_cast<int64_t>(y) * d->out.lPitch[p] + left / hf,
                    static_cast<size_t>((width + hf - 1) / hf));
    }
  *lines = n;
  return 0;
}

MRESULT MIEnc_Create(MHandle mgr, HMSTREAM s, MDWord type, MLong w, MLong h, MDWord colour, MIEncRec **out) {
  if (!out || !mgr || !s) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  MIEncRec *e = static_cast<MIEncRec *>(MdCompAlloc(mgr, sizeof(MIEncRec)));
  if (!e) return MDUTILS_ERR_NO_MEMORY;
  std::memset(e, 0, sizeof(*e));
  e->mgr = mgr, e->stream = s, e->fileType = type, e->width = w, e->height = h;
  e->colour = e->requested = colour, e->quality = 80, e->variant = 0x1000;
  MCodecEncodeParam prm = {s, w, h, MdUtilsNewColorID2Old(colour), {100, 100}};
  const MRESULT r = MCodec_EncodeCreate(mgr, &prm, type, 0, &e->enc);
  if (r) {
    MCodec_Destroy(e->enc);
    MdCompFree(mgr, e);
    return r;
  }
  *out = e;
  return 0;
}

MRESULT MIEnc_CreateEx(void) { return 3; }

MRESULT MIEnc_SetProp(MIEncRec *e, MDWord id, MPVoid buf, MLong size) {
  if (!e || !e->enc || !buf) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 0x2101:
      if (size != 4) return 2;
      e->quality = *w;
      return MCodec_SetProp(e->enc, 0x2101, buf, 4);
    case 0x2102:
      if (size < 1 || size > 65535) return 2;
      e->userData = static_cast<const MByte *>(buf), e->userSize = size;
      return MCodec_SetProp(e->enc, 0x2102, buf, size);
    case 0x1008: if (size != 4) return 2; e->colour = static_cast<MDWord>(*w); return 0;
    case 2: if (size != 8) return 2; e->width = w[0], e->height = w[1]; return 0;
    case 3: {
      if (size != 4) return 2;
      e->requested = static_cast<MDWord>(*w);
      MDWord old = MdUtilsNewColorID2Old(e->requested);
      const MRESULT r = MCodec_SetProp(e->enc, 0x2002, &old, 4);
      if (!r) {
        MDWord settled = 0;
        MCodec_GetProp(e->enc, 3, &settled, 4);
        *w = static_cast<MLong>(MdUtilsFormatOldColorID(settled, nullptr, nullptr, nullptr, nullptr));
      }
      return r;
    }
    case 5: {
      if (size != 4) return 2;
      e->variant = static_cast<MDWord>(*w);
      if (e->variant != 0 && e->variant != 0x1000 && e->variant != 0x2000 && e->variant != 0x3000) return 2;
      return MCodec_SetProp(e->enc, 5, buf, 4);
    }
    default: return MCodec_SetProp(e->enc, id, buf, size);
  }
}

MRESULT MIEnc_GetProp(MIEncRec *e, MDWord id, MPVoid buf, MLong size) {
  if (!e || !buf) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 2: if (size != 8) return 2; w[0] = e->width, w[1] = e->height; return 0;
    case 3: if (size != 4) return 2; *w = static_cast<MLong>(e->requested); return 0;
    case 0x1008: if (size != 4) return 2; *w = static_cast<MLong>(e->colour); return 0;
    case 0x2101: if (size != 4) return 2; *w = e->quality; return 0;
    default: return MCodec_GetProp(e->enc, id, buf, size);
  }
}

MRESULT MIEnc_Scanlines(MIEncRec *e, MByte *planes[3], MLong pitches[3], MLong *lines) {
  if (!e) return MDUTILS_ERR_INVALID_PARAM;
  return MCodec_EncodeScanlines(e->enc, planes, pitches, lines);
}

MRESULT MIEnc_Destroy(MIEncRec *e) {
  if (!e) return MDUTILS_ERR_INVALID_PARAM;
  // The end of the stream is written while a failed write can still be reported.
  MLong bytes = 0;
  const MRESULT r = MCodec_GetProp(e->enc, 0x2012, &bytes, 4);
  MCodec_Destroy(e->enc);
  MdCompFree(e->mgr, e);
  return r == MDUTILS_ERR_WRITE ? r : 0;
}

}  // extern "C"
