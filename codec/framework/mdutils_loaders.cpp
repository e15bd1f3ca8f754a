// Further loaders: a load that lets a transparent image show the bitmap's earlier content, loads
// of a rectangle of the image, a JPEG cut to a stream, a decoder handle that delivers bands of
// rows, a step-wise load, and loads with a caller's callback as bands arrive. Results go through
// the load's filter; the stream position is put back (except after a successful JPEG cut).
#include <cstring>
#include <utility>

#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

MRESULT Filter(MRESULT r) { return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6); }

MRESULT s_Detect(MHandle mgr, HMSTREAM s, MDWord *type) {
  if (*type) return 0;
  return MdGetImgFileFormat(mgr, s, type);
}

// Runs a path form: opens the file for reading, calls the stream form, closes.
template <typename F>
MRESULT s_WithFile(const MChar *path, F f) {
  if (!path) return MDUTILS_ERR_INVALID_PARAM;
  HMSTREAM s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return MDUTILS_ERR_OPEN;
  const MRESULT r = f(s);
  MStreamClose(s);
  return Filter(r);
}

// One 32-bit source pixel (B, G, R, A) blended over a destination pixel.
void s_MergeLine(const MByte *src, MByte *dst, MLong width, MDWord dstId) {
  const bool is565 = dstId == 0x15000454 || dstId == 0x15001454;
  const bool rgbOrder = dstId == 0x16001777 || dstId == 0x15001454;
  for (MLong x = 0; x < width; ++x, src += 4) {
    const int a = src[3];
    if (a == 0) continue;
    int s[3] = {src[0], src[1], src[2]};  // B, G, R
    if (rgbOrder) std::swap(s[0], s[2]);
    if (is565) {
      MByte *p = dst + 2 * x;
      const int v = p[0] | p[1] << 8;
      int d[3] = {(v & 31) << 3, ((v >> 5) & 63) << 2, ((v >> 11) & 31) << 3};  // low, green, high
      for (int k = 0; k < 3; ++k) d[k] = a == 255 ? s[k] : d[k] + (((s[k] - d[k]) * a) >> 8);
      const int o = (d[2] & 0xF8) << 8 | (d[1] >> 2) << 5 | d[0] >> 3;
      p[0] = static_cast<MByte>(o), p[1] = static_cast<MByte>(o >> 8);
    } else {
      MByte *p = dst + 3 * x;
      for (int k = 0; k < 3; ++k) p[k] = static_cast<MByte>(a == 255 ? s[k] : p[k] + (((s[k] - p[k]) * a) >> 8));
    }
  }
}

}  // namespace

extern "C" {

// ---- Decoder handle: bands of rows ----

struct MdDecoderRec {
  MCodecHandle codec;
  HMSTREAM stream;
  MLong targetW, targetH, imageW, imageH;
  MDWord colour;
  MLong done;
  MLong position;
};

MRESULT MdDecoder_Create(MHandle mgr, HMSTREAM s, MDWord type, const MSIZE *target, MDWord colour, MdDecoderRec **out) {
  if (out) *out = nullptr;
  if (!mgr || !s || !out || colour == 0) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  if (type != MD_FILE_JPEG) return MDUTILS_ERR_INVALID_PARAM;
  MdDecoderRec *d = static_cast<MdDecoderRec *>(MMemAlloc(nullptr, sizeof(MdDecoderRec)));
  if (!d) return MDUTILS_ERR_NO_MEMORY;
  std::memset(d, 0, sizeof(*d));
  d->stream = s, d->colour = colour, d->position = MStreamTell(s);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  r = MCodec_DecodeCreate(mgr, s, 0, &d->codec);
  MLong wh[2] = {0, 0};
  if (!r) r = MCodec_GetProp(d->codec, 2, wh, 8);
  if (!r) {
    d->imageW = wh[0], d->imageH = wh[1];
    d->targetW = target ? target->cx : wh[0], d->targetH = target ? target->cy : wh[1];
    MRECT all = {0, 0, d->targetW, d->targetH};
    MLong size[2] = {d->targetW, d->targetH}, alg = 2;
    MDWord old = MdUtilsNewColorID2Old(colour);
    r = MCodec_SetProp(d->codec, 0x100A, &all, 16);
    if (!r) r = MCodec_SetProp(d->codec, 0x1007, size, 8);
    if (!r) r = MCodec_SetProp(d->codec, 0x100B, &alg, 4);
    if (!r) r = MCodec_SetProp(d->codec, 3, &old, 4);
  }
  if (r) {
    MCodec_Destroy(d->codec);
    MMemFree(nullptr, d);
    return Filter(r);
  }
  *out = d;
  return 0;
}

MRESULT MdDecoder_Scanlines(MdDecoderRec *d, MBITMAP *band) {
  if (!d || !band || !d->codec || band->dwPixelArrayFormat != d->colour || band->lWidth != d->targetW ||
      d->done >= d->targetH)
    return MDUTILS_ERR_INVALID_PARAM;
  const MLong rows = d->targetH - d->done < band->lHeight ? d->targetH - d->done : band->lHeight;
  MRECT reg = {0, d->done, d->targetW, d->done + rows};
  MRESULT r = MCodec_SetProp(d->codec, 0x100A, &reg, 16);
  MLong first = d->done, n = rows;
  if (!r) r = MCodec_DecodeScanlines(d->codec, band->pPlane, band->lPitch, &first, &n);
  if (!r) d->done += rows;
  return r;
}

MRESULT MdDecoder_Destroy(MdDecoderRec *d) {
  if (!d) return 0;
  MCodec_Destroy(d->codec);
  if (d->position >= 0) MStreamSeek(d->stream, MSTREAM_SEEK_BEGIN, d->position);
  MMemFree(nullptr, d);
  return 0;
}

// ---- Merging load ----

MRESULT MdBitmapLoadWithTransColor(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm) {
  if (!mgr || !s || !bm || bm->dwPixelArrayFormat == 0) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  if (type != MD_FILE_JPEG && (bm->dwPixelArrayFormat >> 28) == 5) return MDUTILS_ERR_UNSUPPORTED;
  const MDWord id = bm->dwPixelArrayFormat;
  // Bitmaps with their own alpha, and images without transparency, are decoded straight in.
  if (id == 0x37000777 || id == 0x37001777 || id == 0x37005777 || type == MD_FILE_JPEG || type == MD_FILE_BMP)
    return MdBitmapLoad(mgr, s, type, bm);
  if (id != 0x16000777 && id != 0x16001777 && id != 0x15000454 && id != 0x15001454) return MDUTILS_ERR_INVALID_PARAM;
  if (bm->lWidth <= 0 || bm->lHeight <= 0) {
    MSIZE size = {0, 0};
    r = MdUtilsGetImgInfo(s, nullptr, &size, nullptr);
    if (r) return Filter(r);
    bm->lWidth = size.cx, bm->lHeight = size.cy;
  }
  bool allocated = false;
  if (!bm->pPlane[0]) {
    r = MdBitmapAlloc(bm);
    if (r) return Filter(r);
    allocated = true;
  }
  MBITMAP tmp{};
  tmp.dwPixelArrayFormat = 0x37000777, tmp.lWidth = bm->lWidth, tmp.lHeight = bm->lHeight;
  r = MdBitmapLoadWithAlphaTrans(mgr, s, type, &tmp, 255);
  if (!r)
    for (MLong y = 0; y < bm->lHeight; ++y)
      s_MergeLine(tmp.pPlane[0] + static_cast<int64_t>(y) * tmp.lPitch[0],
                  bm->pPlane[0] + static_cast<int64_t>(y) * bm->lPitch[0], bm->lWidth, id);
  MdBitmapFree(&tmp);
  if (r && allocated) {
    const MLong w = bm->lWidth, h = bm->lHeight;
    MdBitmapFree(bm);
    bm->lWidth = w, bm->lHeight = h;
  }
  return Filter(r);
}

MRESULT MdBitmapLoadWithTransColor2(MHandle mgr, const MChar *path, MDWord type, MBITMAP *bm) {
  if (!bm) return MDUTILS_ERR_INVALID_PARAM;
  return s_WithFile(path, [&](HMSTREAM s) { return MdBitmapLoadWithTransColor(mgr, s, type, bm); });
}

// ---- Rectangle loads ----

MRESULT MdBitmapLoadFilewithCropEx(MHandle mgr, HMSTREAM s, MLong imageW, MLong imageH, const MRECT *rect, MBITMAP *bm) {
  if (!mgr || !s || !rect || !bm || imageW < 1 || imageH < 1 || !MdUtilIsRectValid(rect, imageW, imageH))
    return MDUTILS_ERR_INVALID_PARAM;
  if ((bm->dwPixelArrayFormat >> 28) != 1) return MDUTILS_ERR_UNSUPPORTED;
  const MLong pos = MStreamTell(s);
  MDWord type = 0;
  MRESULT r = s_Detect(mgr, s, &type);
  if (!r && !MdUtils_bSupportedFileFormat(type)) r = MDUTILS_ERR_INVALID_PARAM;
  if (r) return Filter(r);
  if (bm->lWidth <= 0 || bm->lHeight <= 0) bm->lWidth = rect->right - rect->left, bm->lHeight = rect->bottom - rect->top;
  bool allocated = false;
  if (!bm->pPlane[0]) {
    r = MdBitmapAlloc(bm);
    if (r) return Filter(r);
    allocated = true;
  }
  // The whole image at the given size, then the rectangle cut and scaled into the bitmap.
  MBITMAP whole{};
  whole.dwPixelArrayFormat = bm->dwPixelArrayFormat, whole.lWidth = imageW, whole.lHeight = imageH;
  r = MdBitmapLoad(mgr, s, type, &whole);
  if (!r) {
    const MRECT dr = {0, 0, bm->lWidth, bm->lHeight};
    r = MdBitmapCropRotFlipResample(mgr, &whole, bm, rect, &dr, 0, 0);
  }
  MdBitmapFree(&whole);
  if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
  if (r && allocated) {
    const MLong w = bm->lWidth, h = bm->lHeight;
    MdBitmapFree(bm);
    bm->lWidth = w, bm->lHeight = h;
  }
  return Filter(r);
}

MRESULT MdBitmapLoadFilewithCrop(MHandle mgr, HMSTREAM s, MLong imageW, MLong imageH, const MRECT *rect, MBITMAP *bm) {
  return MdBitmapLoadFilewithCropEx(mgr, s, imageW, imageH, rect, bm);
}

MRESULT MdBitmapLoadFilewithCrop2(MHandle mgr, const MChar *path, MLong imageW, MLong imageH, const MRECT *rect,
                                  MBITMAP *bm) {
  if (!rect || !bm) return MDUTILS_ERR_INVALID_PARAM;
  return s_WithFile(path, [&](HMSTREAM s) { return MdBitmapLoadFilewithCropEx(mgr, s, imageW, imageH, rect, bm); });
}

// ---- JPEG cut to a stream ----

MRESULT MdBitmapJpgFileCrop(MHandle mgr, HMSTREAM in, MLong imageW, MLong imageH, MRECT *rect, MDWord outType,
                            HMSTREAM out) {
  if (!mgr || !in || !rect || !out || imageW < 1 || imageH < 1 || !MdUtilIsRectValid(rect, imageW, imageH) ||
      (outType != MD_FILE_BMP && outType != MD_FILE_JPEG && outType != MD_FILE_PNG))
    return MDUTILS_ERR_INVALID_PARAM;
  MDWord type = 0;
  if (MdUtilsGetImgInfo(in, &type, nullptr, nullptr) || type != MD_FILE_JPEG) return MDUTILS_ERR_INVALID_PARAM;
  if ((rect->left & rect->top & rect->right & rect->bottom & 1) != 0) rect->right -= 1, rect->bottom -= 1;
  const MLong pos = MStreamTell(in);
  MStreamSeek(in, MSTREAM_SEEK_BEGIN, 0);
  MCodecHandle dec = nullptr, enc = nullptr;
  MRESULT r = MCodec_DecodeCreate(mgr, in, 0, &dec);
  const MLong w = rect->right - rect->left, h = rect->bottom - rect->top;
  MDWord colour = 0;
  MLong size[2] = {imageW, imageH}, alg = 2;
  if (!r) r = MCodec_SetProp(dec, 0x100A, rect, 16);
  if (!r) r = MCodec_SetProp(dec, 0x1007, size, 8);
  if (!r) r = MCodec_SetProp(dec, 0x100B, &alg, 4);
  if (!r) r = MCodec_GetProp(dec, 0x1008, &colour, 4);
  if (!r && outType != MD_FILE_JPEG) colour = MdUtilsNewColorID2Old(0x15000454);
  if (!r) r = MCodec_SetProp(dec, 3, &colour, 4);
  MCodecEncodeParam prm = {out, w, h, colour, {1000, 1000}};
  if (!r) r = MCodec_EncodeCreate(mgr, &prm, outType, 0, &enc);
  MLong q = 90;
  if (!r && outType == MD_FILE_JPEG) r = MCodec_SetProp(enc, 0x2101, &q, 4);
  MBITMAP band{};
  band.dwPixelArrayFormat = MdUtilsFormatOldColorID(colour, nullptr, nullptr, nullptr, nullptr);
  band.lWidth = w, band.lHeight = 16;
  if (!r) r = MdBitmapAlloc(&band);
  if (!r) r = MCodec_SetProp(enc, 0x2002, &colour, 4);
  for (MLong y = rect->top; y < rect->bottom && !r; y += 16) {
    const MLong n = rect->bottom - y < 16 ? rect->bottom - y : 16;
    MRECT reg = {rect->left, y, rect->right, y + n};
    MLong first = 0, lines = n, enc_lines = n;
    r = MCodec_SetProp(dec, 0x100A, &reg, 16);
    if (!r) r = MCodec_DecodeScanlines(dec, band.pPlane, band.lPitch, &first, &lines);
    if (!r) r = MCodec_EncodeScanlines(enc, band.pPlane, band.lPitch, &enc_lines);
  }
  MLong bytes = 0;
  if (!r) r = MCodec_GetProp(enc, 0x2012, &bytes, 4);
  MCodec_Destroy(dec);
  MCodec_Destroy(enc);
  MdBitmapFree(&band);
  if (r && pos >= 0) MStreamSeek(in, MSTREAM_SEEK_BEGIN, pos);
  return Filter(r);
}

MRESULT MdBitmapJpgFileCrop2(MHandle mgr, const MChar *in, MLong imageW, MLong imageH, MRECT *rect, MDWord outType,
                             const MChar *out) {
  if (!in || !out) return MDUTILS_ERR_INVALID_PARAM;
  HMSTREAM o = MStreamOpenFromFileS(out, MSTREAM_MODE_WRITE);
  if (!o) return MDUTILS_ERR_WRITE;
  const MRESULT r = s_WithFile(in, [&](HMSTREAM s) { return MdBitmapJpgFileCrop(mgr, s, imageW, imageH, rect, outType, o); });
  const MBool closed = MStreamClose(o);
  return r ? r : (closed ? 0 : MDUTILS_ERR_WRITE);
}

// ---- Step-wise load ----

struct MdLoadStepRec {
  MdDecoderRec *dec;
  MBITMAP *bitmap;
  MLong steps, done;
};

MRESULT MdBitmapLoadStartEx(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MLong reduction, MLong mode,
                            MdLoadStepRec **out, MLong *steps) {
  if (out) *out = nullptr;
  if (!mgr || !s || !bm || !out || bm->dwPixelArrayFormat == 0) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  if (type != MD_FILE_JPEG) return MDUTILS_ERR_UNSUPPORTED;
  if ((reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8) || mode < 0 || mode > 2)
    return MDUTILS_ERR_INVALID_PARAM;
  MdLoadStepRec *h = static_cast<MdLoadStepRec *>(MMemAlloc(nullptr, sizeof(MdLoadStepRec)));
  if (!h) return MDUTILS_ERR_NO_MEMORY;
  std::memset(h, 0, sizeof(*h));
  if (bm->lWidth <= 0 || bm->lHeight <= 0) {
    MSIZE size = {0, 0};
    r = MdUtilsGetImgInfo(s, nullptr, &size, nullptr);
    bm->lWidth = size.cx, bm->lHeight = size.cy;
  }
  if (!r && !bm->pPlane[0]) r = MdBitmapAlloc(bm);
  const MSIZE target = {bm->lWidth, bm->lHeight};
  if (!r) r = MdDecoder_Create(mgr, s, type, &target, bm->dwPixelArrayFormat, &h->dec);
  if (r) {
    MMemFree(nullptr, h);
    return Filter(r);
  }
  h->bitmap = bm;
  h->steps = (bm->lHeight + 15) / 16;
  if (steps) *steps = h->steps;
  *out = h;
  return 0;
}

MRESULT MdBitmapLoadStart(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MLong reduction, MdLoadStepRec **out,
                          MLong *steps) {
  return MdBitmapLoadStartEx(mgr, s, type, bm, reduction, 0, out, steps);
}

MRESULT MdBitmapLoadEnd(MdLoadStepRec *h) {
  if (!h) return 0;
  MdDecoder_Destroy(h->dec);
  MMemFree(nullptr, h);
  return 0;
}

// The next band of at most 16 rows, straight into the bitmap's rows. A failing step ends the load.
MRESULT MdBitmapLoadDoStep(MdLoadStepRec *h) {
  if (!h || !h->dec) return MDUTILS_ERR_INVALID_PARAM;
  MBITMAP band = *h->bitmap;
  const MLong row = h->dec->done;
  MLong hf = 1, vf = 1;
  MdUtilsFormatColorID(band.dwPixelArrayFormat, &hf, &vf, nullptr, nullptr);
  band.lHeight = h->bitmap->lHeight - row < 16 ? h->bitmap->lHeight - row : 16;
  band.pPlane[0] += static_cast<int64_t>(row) * band.lPitch[0];
  for (int i = 1; i < 3; ++i)
    if (band.pPlane[i]) band.pPlane[i] += static_cast<int64_t>(row / vf) * band.lPitch[i];
  const MRESULT r = MdDecoder_Scanlines(h->dec, &band);
  if (r) {
    MdBitmapLoadEnd(h);
    return Filter(r);
  }
  ++h->done;
  return 0;
}

MRESULT MdBitmapLoadEx(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MBool stepWise) {
  if (!mgr || !s || !bm || bm->dwPixelArrayFormat == 0) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  if (stepWise && type == MD_FILE_JPEG &&
      (bm->dwPixelArrayFormat == 0x15000454 || bm->dwPixelArrayFormat == 0x15001454)) {
    MdLoadStepRec *h = nullptr;
    MLong steps = 0;
    r = MdBitmapLoadStart(mgr, s, type, bm, 8, &h, &steps);
    for (MLong i = 0; !r && i < steps; ++i) r = MdBitmapLoadDoStep(h);  // a failed step ends the load itself
    if (!r) MdBitmapLoadEnd(h);
    return Filter(r);
  }
  return MdBitmapLoad(mgr, s, type, bm);
}

MRESULT MdBitmapLoadEx2(MHandle mgr, const MChar *path, MDWord type, MBITMAP *bm, MBool stepWise) {
  if (!bm) return MDUTILS_ERR_INVALID_PARAM;
  return s_WithFile(path, [&](HMSTREAM s) { return MdBitmapLoadEx(mgr, s, type, bm, stepWise); });
}

// ---- Loads with a callback ----

MRESULT MdUtilsLoadWithCallBack(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MdLoadCallback fn, MPVoid ctx) {
  if (!s || !bm) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  if (type != MD_FILE_JPEG && (bm->dwPixelArrayFormat >> 28) == 5) return MDUTILS_ERR_UNSUPPORTED;
  if (type != MD_FILE_JPEG) {
    r = MdBitmapLoad(mgr, s, type, bm);
    if (!r && fn) fn(bm->lHeight, bm->lHeight, bm, ctx);
    return r;
  }
  MdLoadStepRec *h = nullptr;
  MLong steps = 0;
  r = MdBitmapLoadStart(mgr, s, type, bm, 1, &h, &steps);
  for (MLong i = 0; !r && i < steps; ++i) {
    r = MdBitmapLoadDoStep(h);
    if (!r && fn) {
      const MLong rows = (i + 1) * 16 < bm->lHeight ? (i + 1) * 16 : bm->lHeight;
      if (fn(rows, bm->lHeight, bm, ctx) != 0) {
        MdBitmapLoadEnd(h);
        return MDUTILS_ERR_UNKNOWN;  // stopped by the caller
      }
    }
  }
  if (!r) MdBitmapLoadEnd(h);
  return Filter(r);
}

MRESULT MdUtilsLoad(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm) {
  if (!s || !bm) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  if (MdUtils_bSupportedFileFormat(type)) return MdBitmapLoad(mgr, s, type, bm);
  if (type != MD_FILE_SVG && type != MD_FILE_SWF) return MDUTILS_ERR_INVALID_PARAM;
  MIDecRec *d = nullptr;
  r = MIDec_Create(mgr, s, type, &d);
  MLong wh[2] = {0, 0};
  if (!r) r = MIDec_GetProp(d, 2, wh, 8);
  if (!r && (bm->lWidth <= 0 || bm->lHeight <= 0)) bm->lWidth = wh[0], bm->lHeight = wh[1];
  bool allocated = false;
  if (!r && !bm->pPlane[0]) allocated = (r = MdBitmapAlloc(bm)) == 0;
  MDWord id = bm->dwPixelArrayFormat;
  MLong size[2] = {bm->lWidth, bm->lHeight}, first = 0, lines = bm->lHeight;
  if (!r) r = MIDec_SetProp(d, 3, &id, 4);
  if (!r) r = MIDec_SetProp(d, 0x1007, size, 8);
  if (!r) r = MIDec_Scanlines(d, bm->pPlane, bm->lPitch, &first, &lines);
  MIDec_Destroy(d);
  if (r && allocated) MdBitmapFree(bm);
  return Filter(r);
}

MRESULT MdUtilsLoad2(MHandle mgr, const MChar *path, MDWord type, MBITMAP *bm) {
  if (!bm) return MDUTILS_ERR_INVALID_PARAM;
  return s_WithFile(path, [&](HMSTREAM s) { return MdUtilsLoad(mgr, s, type, bm); });
}

MRESULT MdUtilsLoad2WithCallBack(MHandle mgr, const MChar *path, MDWord type, MBITMAP *bm, MdLoadCallback fn,
                                 MPVoid ctx) {
  if (!bm) return MDUTILS_ERR_INVALID_PARAM;
  return s_WithFile(path, [&](HMSTREAM s) { return MdUtilsLoadWithCallBack(mgr, s, type, bm, fn, ctx); });
}

}  // extern "C"
