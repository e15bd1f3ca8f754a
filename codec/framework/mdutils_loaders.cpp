// Further loaders: a load that lets a transparent image show the bitmap's earlier content, loads
// of a rectangle of the image, a JPEG cut to a stream, a decoder handle that delivers bands of
// rows, a step-wise load, and loads with a caller's callback as bands arrive. Results go through
// the load's filter; the stream position is put back (except after a successful JPEG cut).
#include <cstring>
#include <utility>

#include "mcodec_handle.h"
#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

// Applied at the exits that return a codec or load result; parameter errors and detection failures
// from s_Detect are returned without it.
MRESULT Filter(MRESULT r) { return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6); }

// A non-zero type from the caller is kept as given; only zero asks MdGetImgFileFormat to detect
// the format from the stream.
MRESULT s_Detect(MHandle mgr, HMSTREAM s, MDWord *type) {
  if (*type) return 0;
  return MdGetImgFileFormat(mgr, s, type);
}

// Runs a path form: opens the file for reading, calls the stream form, closes.
template <typename F>
MRESULT s_WithFile(const MChar *path, F f) {
  // The stream is closed whatever f returns, and f's result goes through Filter once more here.
  if (!path) return MDUTILS_ERR_INVALID_PARAM;
  HMSTREAM s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return MDUTILS_ERR_OPEN;
  const MRESULT r = f(s);
  MStreamClose(s);
  return Filter(r);
}

// Every plane of a bitmap filled with one byte.
void s_Fill(MBITMAP *bm, MByte value) {
  MLong hf = 1, vf = 1, planes = 1;
  // If the colour id cannot be described, the bitmap is left untouched.
  if (MdUtilsFormatColorID(bm->dwPixelArrayFormat, &hf, &vf, nullptr, &planes)) return;
  // Only three-plane layouts get all three planes filled; other layouts fill plane 0 alone. Planes
  // after the first cover lHeight / vf rows, so with vf 2 and 100 rows each chroma plane is filled
  // for 50 rows of its pitch.
  for (int i = 0; i < (planes == 3 ? 3 : 1); ++i)
    if (bm->pPlane[i])
      std::memset(bm->pPlane[i], value, static_cast<size_t>(static_cast<int64_t>(bm->lPitch[i]) * (i ? bm->lHeight / vf : bm->lHeight)));
}

// One 32-bit source pixel (B, G, R, A) blended over a destination pixel.
void s_MergeLine(const MByte *src, MByte *dst, MLong width, MDWord dstId) {
  // The two ids treated as 16-bit 565 pixels, read and written as little-endian words; every other
  // destination is taken as 3 bytes per pixel.
  const bool is565 = dstId == 0x15000454 || dstId == 0x15001454;
  // For these ids the destination's first byte, or the 565 word's low field, holds red, so source
  // B and R are swapped to line up with it.
  const bool rgbOrder = dstId == 0x16001777 || dstId == 0x15001454;
  for (MLong x = 0; x < width; ++x, src += 4) {
    const int a = src[3];
    // A fully transparent source pixel leaves the destination's earlier content as it was.
    if (a == 0) continue;
    int s[3] = {src[0], src[1], src[2]};  // B, G, R
    if (rgbOrder) std::swap(s[0], s[2]);
    if (is565) {
      MByte *p = dst + 2 * x;
      const int v = p[0] | p[1] << 8;
      // Each field is widened to 8 bits by shifting; for example v 0xFFFF gives {248, 252, 248}.
      int d[3] = {(v & 31) << 3, ((v >> 5) & 63) << 2, ((v >> 11) & 31) << 3};  // low, green, high
      // Opaque pixels copy the source; otherwise d + (s - d) * a / 256, so a 128, s 200, d 100
      // gives 100 + 50 = 150.
      for (int k = 0; k < 3; ++k) d[k] = a == 255 ? s[k] : d[k] + (((s[k] - d[k]) * a) >> 8);
      // Repacks by dropping the low bits again: {248, 252, 248} gives 0xF800 | 0x7E0 | 31 =
      // 0xFFFF.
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
  // Stays owned by the record until MdDecoder_Destroy.
  MCodecHandle codec;
  HMSTREAM stream;
  // target* is the size delivered to the caller's bands; image* is the JPEG's own size.
  MLong targetW, targetH, imageW, imageH;
  MDWord colour;
  // Rows of the target already delivered; it only grows, by each successful band.
  MLong done;
  // Stream offset at creation, put back by MdDecoder_Destroy.
  MLong position;
};

MRESULT MdDecoder_Create(MHandle mgr, HMSTREAM s, MDWord type, const MSIZE *target, MDWord colour, MdDecoderRec **out) {
  // Cleared first so that every failing return leaves the caller with nullptr.
  if (out) *out = nullptr;
  if (!mgr || !s || !out || colour == 0) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  // Only JPEG streams get a decoder handle.
  if (type != MD_FILE_JPEG) return MDUTILS_ERR_INVALID_PARAM;
  MdDecoderRec *d = static_cast<MdDecoderRec *>(MMemAlloc(nullptr, sizeof(MdDecoderRec)));
  if (!d) return MDUTILS_ERR_NO_MEMORY;
  std::memset(d, 0, sizeof(*d));
  // The offset is saved before the rewind, because the codec reads the stream from its start.
  d->stream = s, d->colour = colour, d->position = MStreamTell(s);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  r = MCodec_DecodeCreate(mgr, s, 0, &d->codec);
  MLong wh[2] = {0, 0};
  if (!r) r = MCodec_GetProp(d->codec, 2, wh, 8);
  if (!r) {
    d->imageW = wh[0], d->imageH = wh[1];
    // Without a target size, bands are delivered at the image's own size.
    d->targetW = target ? target->cx : wh[0], d->targetH = target ? target->cy : wh[1];
    // The first region covers the whole target; MdDecoder_Scanlines replaces it with each band's
    // rows.
    MRECT all = {0, 0, d->targetW, d->targetH};
    MLong size[2] = {d->targetW, d->targetH}, alg = 2;
    MDWord old = MdUtilsNewColorID2Old(colour);
    r = MCodec_SetProp(d->codec, 0x100A, &all, 16);
    if (!r) r = MCodec_SetProp(d->codec, 0x1007, size, 8);
    if (!r) r = MCodec_SetProp(d->codec, 0x100B, &alg, 4);
    if (!r) r = MCodec_SetProp(d->codec, 3, &old, 4);
  }
  // The record was zeroed, so a codec that was never created is still nullptr when destroyed here.
  if (r) {
    MCodec_Destroy(d->codec);
    MMemFree(nullptr, d);
    return Filter(r);
  }
  *out = d;
  return 0;
}

MRESULT MdDecoder_Scanlines(MdDecoderRec *d, MBITMAP *band) {
  // The band must match the colour and width fixed at creation; once all target rows are
  // delivered, every further call fails.
  if (!d || !band || !d->codec || band->dwPixelArrayFormat != d->colour || band->lWidth != d->targetW ||
      d->done >= d->targetH)
    return MDUTILS_ERR_INVALID_PARAM;
  // The last band is clipped: targetH 100, done 96 and a 16-row band give rows = 4.
  const MLong rows = d->targetH - d->done < band->lHeight ? d->targetH - d->done : band->lHeight;
  MRECT reg = {0, d->done, d->targetW, d->done + rows};
  MRESULT r = MCodec_SetProp(d->codec, 0x100A, &reg, 16);
  MLong first = d->done, n = rows;
  if (!r) r = MCodec_DecodeScanlines(d->codec, band->pPlane, band->lPitch, &first, &n);
  // A failed band leaves done unchanged, so the same rows are asked for again on the next call.
  if (!r) d->done += rows;
  return r;
}

MRESULT MdDecoder_Destroy(MdDecoderRec *d) {
  if (!d) return 0;
  MCodec_Destroy(d->codec);
  // A negative offset from MStreamTell is not sought back to.
  if (d->position >= 0) MStreamSeek(d->stream, MSTREAM_SEEK_BEGIN, d->position);
  MMemFree(nullptr, d);
  return 0;
}

// ---- Merging load ----

MRESULT MdBitmapLoadWithTransColor(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm) {
  if (!mgr || !s || !bm || bm->dwPixelArrayFormat == 0) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  // Ids whose top nibble is 5 load only from JPEG.
  if (type != MD_FILE_JPEG && (bm->dwPixelArrayFormat >> 28) == 5) return MDUTILS_ERR_UNSUPPORTED;
  const MDWord id = bm->dwPixelArrayFormat;
  // Bitmaps with their own alpha, and images without transparency, are decoded straight in.
  if (id == 0x37000777 || id == 0x37001777 || id == 0x37005777 || type == MD_FILE_JPEG || type == MD_FILE_BMP)
    return MdBitmapLoad(mgr, s, type, bm);
  // Only these four 24-bit and 565 ids can take a merge; the bitmap's planes keep their content
  // wherever the image is transparent.
  if (id != 0x16000777 && id != 0x16001777 && id != 0x15000454 && id != 0x15001454) return MDUTILS_ERR_INVALID_PARAM;
  // A bitmap without a size takes the image's size from the stream.
  if (bm->lWidth <= 0 || bm->lHeight <= 0) {
    MSIZE size = {0, 0};
    r = MdUtilsGetImgInfo(s, nullptr, &size, nullptr);
    if (r) return Filter(r);
    bm->lWidth = size.cx, bm->lHeight = size.cy;
  }
  // Records whether the planes are this call's own, so a failure frees only what was allocated
  // here.
  bool allocated = false;
  if (!bm->pPlane[0]) {
    r = MdBitmapAlloc(bm);
    if (r) return Filter(r);
    allocated = true;
  }
  MBITMAP tmp{};
  tmp.dwPixelArrayFormat = 0x37000777, tmp.lWidth = bm->lWidth, tmp.lHeight = bm->lHeight;
  // The image is decoded with alpha into a 32-bit temporary of the same size; the 255 is passed
  // through to MdBitmapLoadWithAlphaTrans.
  r = MdBitmapLoadWithAlphaTrans(mgr, s, type, &tmp, 255);
  if (!r)
    for (MLong y = 0; y < bm->lHeight; ++y)
      s_MergeLine(tmp.pPlane[0] + static_cast<int64_t>(y) * tmp.lPitch[0],
                  bm->pPlane[0] + static_cast<int64_t>(y) * bm->lPitch[0], bm->lWidth, id);
  // The temporary is freed whether or not the load succeeded.
  MdBitmapFree(&tmp);
  if (r && allocated) {
    // The size is kept across the free, so a bitmap sized from the image still carries that size
    // after a failure.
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
  // Only ids whose top nibble is 1 are accepted here.
  if ((bm->dwPixelArrayFormat >> 28) != 1) return MDUTILS_ERR_UNSUPPORTED;
  // Taken before detection reads the stream, so the position put back at the end is the caller's.
  const MLong pos = MStreamTell(s);
  MDWord type = 0;
  MRESULT r = s_Detect(mgr, s, &type);
  if (!r && !MdUtils_bSupportedFileFormat(type)) r = MDUTILS_ERR_INVALID_PARAM;
  if (r) return Filter(r);
  // Without its own size, the bitmap takes the rectangle's size.
  if (bm->lWidth <= 0 || bm->lHeight <= 0) bm->lWidth = rect->right - rect->left, bm->lHeight = rect->bottom - rect->top;
  bool allocated = false;
  if (!bm->pPlane[0]) {
    r = MdBitmapAlloc(bm);
    if (r) return Filter(r);
    allocated = true;
  }
  if (type == MD_FILE_JPEG) {
    // Only the rectangle is decoded, at the image's size: straight into a bitmap of its size,
    // else into one that is resampled into the bitmap.
    MRECT reg = *rect;
    // Only when all four edges are odd are left and right moved down by one, keeping the width:
    // {1, 3, 5, 7} becomes {0, 3, 4, 7}.
    if (reg.left & reg.right & reg.top & reg.bottom & 1) reg.left -= 1, reg.right -= 1;
    MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
    MCodecHandle h = nullptr;
    r = MCodec_DecodeCreate(mgr, s, 0, &h);
    // The decode size is the full image size, so the region is read at 1:1 and no scaling happens
    // in the codec.
    MLong size[2] = {imageW, imageH}, alg = 2;
    MDWord old = MdUtilsNewColorID2Old(bm->dwPixelArrayFormat);
    if (!r) r = MCodec_SetProp(h, 0x100A, &reg, 16);
    if (!r) r = MCodec_SetProp(h, 0x1007, size, 8);
    if (!r) r = MCodec_SetProp(h, 0x100B, &alg, 4);
    if (!r) r = MCodec_SetProp(h, 3, &old, 4);
    MBITMAP part{}, *into = bm;
    const MLong rw = reg.right - reg.left, rh = reg.bottom - reg.top;
    // A rectangle the size of the bitmap is decoded straight into it; any other size goes through
    // part and MdBitmapResample.
    if (!r && (rw != bm->lWidth || rh != bm->lHeight)) {
      part.dwPixelArrayFormat = bm->dwPixelArrayFormat, part.lWidth = rw, part.lHeight = rh;
      r = MdBitmapAlloc(&part);
      into = &part;
    }
    MLong first = 0, lines = rh;
    if (!r) r = MCodec_DecodeScanlines(h, into->pPlane, into->lPitch, &first, &lines);
    if (!r && into == &part) r = MdBitmapResample(mgr, &part, bm);
    // part is zero-initialised, so it is freed here whether or not it was allocated.
    MdBitmapFree(&part);
    MCodec_Destroy(h);
  } else {
    // The whole image at the given size, then the rectangle cut and scaled into the bitmap.
    MBITMAP whole{};
    whole.dwPixelArrayFormat = bm->dwPixelArrayFormat, whole.lWidth = imageW, whole.lHeight = imageH;
    r = MdBitmapLoad(mgr, s, type, &whole);
    if (!r) {
      // The whole bitmap is the destination, so the rectangle is stretched to fill it with no
      // rotation or flip.
      const MRECT dr = {0, 0, bm->lWidth, bm->lHeight};
      r = MdBitmapCropRotFlipResample(mgr, &whole, bm, rect, &dr, 0, 0);
    }
    MdBitmapFree(&whole);
  }
  // The position is put back whether the load succeeded or failed.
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
  // The output format must be BMP, JPEG or PNG.
  if (!mgr || !in || !rect || !out || imageW < 1 || imageH < 1 || !MdUtilIsRectValid(rect, imageW, imageH) ||
      (outType != MD_FILE_BMP && outType != MD_FILE_JPEG && outType != MD_FILE_PNG))
    return MDUTILS_ERR_INVALID_PARAM;
  MDWord type = 0;
  if (MdUtilsGetImgInfo(in, &type, nullptr, nullptr) || type != MD_FILE_JPEG) return MDUTILS_ERR_INVALID_PARAM;
  // With all four edges odd, right and bottom drop by one in the caller's own rectangle, so the
  // cut is one pixel narrower and shorter and the caller sees the changed rectangle.
  if ((rect->left & rect->top & rect->right & rect->bottom & 1) != 0) rect->right -= 1, rect->bottom -= 1;
  const MLong pos = MStreamTell(in);
  // Decoding starts from the stream's beginning; the saved offset is put back only if the cut
  // fails.
  MStreamSeek(in, MSTREAM_SEEK_BEGIN, 0);
  MCodecHandle dec = nullptr, enc = nullptr;
  MRESULT r = MCodec_DecodeCreate(mgr, in, 0, &dec);
  const MLong w = rect->right - rect->left, h = rect->bottom - rect->top;
  MDWord colour = 0;
  MLong size[2] = {imageW, imageH}, alg = 2;
  if (!r) r = MCodec_SetProp(dec, 0x100A, rect, 16);
  if (!r) r = MCodec_SetProp(dec, 0x1007, size, 8);
  if (!r) r = MCodec_SetProp(dec, 0x100B, &alg, 4);
  // Reads the JPEG's native legacy colour id, which JPEG output keeps.
  if (!r) r = MCodec_GetProp(dec, 0x1008, &colour, 4);
  // BMP and PNG output are always written from the 565 id in its legacy form.
  if (!r && outType != MD_FILE_JPEG) colour = MdUtilsNewColorID2Old(0x15000454);
  // A rectangle that starts between two chroma samples of the JPEG's own colour is cut through
  // packed BGR: bands of the subsampled colour cannot start there.
  if (!r && outType == MD_FILE_JPEG &&
      !MCodecOnSamplingGrid(MdUtilsOldColorID2New(colour), rect->left, rect->top))
    colour = MdUtilsNewColorID2Old(MCOLOR_BGR888);
  if (!r) r = MCodec_SetProp(dec, 3, &colour, 4);
  // Encoder size is the cut rectangle, not the image.
  MCodecEncodeParam prm = {out, w, h, colour, {1000, 1000}};
  if (!r) r = MCodec_EncodeCreate(mgr, &prm, outType, 0, &enc);
  MLong q = 90;
  // The value 90 is set only on a JPEG encoder.
  if (!r && outType == MD_FILE_JPEG) r = MCodec_SetProp(enc, 0x2101, &q, 4);
  MBITMAP band{};
  // The band bitmap is described by the same colour the decoder delivers and the encoder takes, so
  // bands pass between them unconverted.
  band.dwPixelArrayFormat = MdUtilsFormatOldColorID(colour, nullptr, nullptr, nullptr, nullptr);
  band.lWidth = w, band.lHeight = 16;
  if (!r) r = MdBitmapAlloc(&band);
  if (!r) r = MCodec_SetProp(enc, 0x2002, &colour, 4);
  // Cut in bands of at most 16 rows: top 10 and bottom 45 give bands 10..26, 26..42 and 42..45.
  for (MLong y = rect->top; y < rect->bottom && !r; y += 16) {
    const MLong n = rect->bottom - y < 16 ? rect->bottom - y : 16;
    MRECT reg = {rect->left, y, rect->right, y + n};
    MLong first = 0, lines = n, enc_lines = n;
    // Each band's rows are set as the decoder's region before decoding, and the band is written at
    // offset zero of the band bitmap.
    r = MCodec_SetProp(dec, 0x100A, &reg, 16);
    if (!r) r = MCodec_DecodeScanlines(dec, band.pPlane, band.lPitch, &first, &lines);
    if (!r) r = MCodec_EncodeScanlines(enc, band.pPlane, band.lPitch, &enc_lines);
  }
  MLong bytes = 0;
  if (!r) r = MCodec_GetProp(enc, 0x2012, &bytes, 4);
  MCodec_Destroy(dec);
  MCodec_Destroy(enc);
  MdBitmapFree(&band);
  // A successful cut leaves the input stream where the decoder stopped.
  if (r && pos >= 0) MStreamSeek(in, MSTREAM_SEEK_BEGIN, pos);
  return Filter(r);
}

MRESULT MdBitmapJpgFileCrop2(MHandle mgr, const MChar *in, MLong imageW, MLong imageH, MRECT *rect, MDWord outType,
                             const MChar *out) {
  if (!in || !out) return MDUTILS_ERR_INVALID_PARAM;
  // The output file is opened before the input, and is created even if the input then fails.
  HMSTREAM o = MStreamOpenFromFileS(out, MSTREAM_MODE_WRITE);
  if (!o) return MDUTILS_ERR_WRITE;
  const MRESULT r = s_WithFile(in, [&](HMSTREAM s) { return MdBitmapJpgFileCrop(mgr, s, imageW, imageH, rect, outType, o); });
  const MBool closed = MStreamClose(o);
  // A crop error is reported first; a failed close turns an otherwise good cut into a write error.
  return r ? r : (closed ? 0 : MDUTILS_ERR_WRITE);
}

// ---- Step-wise load ----

}  // extern "C"

// Shared by the start, each step and the end of one step-wise load; a failing step or start frees
// it through s_FreeStep.
struct MdLoadStepRec {
  MHandle mgr;
  HMSTREAM stream;
  // Stream offset before the start, put back when the record is freed.
  MLong position;
  MCodecHandle codec;
  MBITMAP *bitmap;      // the caller's
  MBITMAP temp;         // decoded into when the reduced image is much larger than the bitmap
  MBITMAP *target;      // the caller's bitmap or the temporary one
  MBITMAP yuv;          // 16-row YUV band when decoding goes through YUV
  MdPPWrapper *wrapper;
  MPPHandle pp;
  MLong *tables;        // U and V adjustment tables, 256 offsets each
  // The chosen reduction factor, 1, 2, 4 or 8; decode sizes are set from target, not from this
  // field.
  MLong reduction;
  // steps is the band count, done the bands decoded, rows the target rows filled so far.
  MLong steps, done, rows;
  // Non-zero only when the start allocated the caller's planes; a failed start then frees them.
  MLong allocated;      // the caller's planes were allocated by the start
};

namespace {

// The YUV layouts the step-wise load decodes through, by the codec's native legacy id.
MDWord s_YuvBand(MDWord native) {
  // Any other native id returns 0, and the load then decodes straight into the target without the
  // YUV band.
  switch (native) {
    case 15: return 0x50001811;
    case 19: return 0x50001801;
    case 20: return 0x50001810;
    case 21: return 0x50001800;
    default: return 0;
  }
}

// U and V bytes plus the table value indexed by the co-sited Y byte, clamped to 0..255.
void s_AdjustInLineWithTable(MBITMAP *b, MLong rows, const MLong *u, const MLong *v) {
  MLong hf = 1, vf = 1;
  MdUtilsFormatColorID(b->dwPixelArrayFormat, &hf, &vf, nullptr, nullptr);
  // One chroma row per vf luma rows: with vf 2 and 16 rows, chroma rows 0 to 7 are adjusted, each
  // by the first of its two luma rows.
  for (MLong k = 0; k * vf < rows; ++k) {
    const MByte *y = b->pPlane[0] + static_cast<int64_t>(k) * vf * b->lPitch[0];
    for (int c = 0; c < 2; ++c) {
      const MLong *t = c ? v : u;
      MByte *row = b->pPlane[1 + c] + static_cast<int64_t>(k) * b->lPitch[1 + c];
      // Chroma width rounds up: a width of 101 with hf 2 gives 51 samples, sample i using luma
      // byte i * hf.
      for (MLong i = 0; i < (b->lWidth + hf - 1) / hf; ++i) {
        const MLong x = row[i] + t[y[i * hf]];
        // For example U 120 with table value -30 gives 90, and 250 with +20 is clamped to 255.
        row[i] = static_cast<MByte>(x < 0 ? 0 : x > 255 ? 255 : x);
      }
    }
  }
}

// Frees the codec, post-processor, temporaries and tables, restores the stream offset and frees
// the record; the handle must not be used afterwards.
void s_FreeStep(MdLoadStepRec *h) {
  MCodec_Destroy(h->codec);
  MdPPWrapperDestroy(h->wrapper);
  MdBitmapFree(&h->temp);
  MdBitmapFree(&h->yuv);
  if (h->tables) MMemFree(nullptr, h->tables);
  if (h->position >= 0) MStreamSeek(h->stream, MSTREAM_SEEK_BEGIN, h->position);
  MMemFree(nullptr, h);
}

MRESULT s_LoadBitmapStart(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MLong reduction, MLong mode,
                          const MByte *uTable, const MByte *vTable, MdLoadStepRec **out, MLong *steps) {
  if (out) *out = nullptr;
  if (!mgr || !s || !bm || !out || bm->dwPixelArrayFormat == 0) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  if (type != MD_FILE_JPEG) return MDUTILS_ERR_UNSUPPORTED;
  // The reduction hint must be 1, 2, 4 or 8 and the mode 0, 1 or 2.
  if ((reduction != 1 && reduction != 2 && reduction != 4 && reduction != 8) || mode < 0 || mode > 2)
    return MDUTILS_ERR_INVALID_PARAM;
  MdLoadStepRec *h = static_cast<MdLoadStepRec *>(MMemAlloc(nullptr, sizeof(MdLoadStepRec)));
  if (!h) return MDUTILS_ERR_NO_MEMORY;
  std::memset(h, 0, sizeof(*h));
  h->mgr = mgr, h->stream = s, h->bitmap = bm, h->position = MStreamTell(s);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  r = MCodec_DecodeCreate(mgr, s, 0, &h->codec);
  MLong wh[2] = {0, 0}, native = 0;
  if (!r) r = MCodec_GetProp(h->codec, 2, wh, 8);
  // The native legacy colour chooses the YUV band layout and is the decoder's output colour on the
  // YUV path.
  if (!r) r = MCodec_GetProp(h->codec, 0x1008, &native, 4);
  if (!r && (bm->lWidth <= 0 || bm->lHeight <= 0)) bm->lWidth = wh[0], bm->lHeight = wh[1];
  // allocated becomes 1 only if the allocation here succeeded.
  if (!r && !bm->pPlane[0]) h->allocated = (r = MdBitmapAlloc(bm)) == 0;
  if (!r) {
    // The largest reduction, from the hint down, whose image still covers the bitmap.
    MLong f = reduction;
    while (f > 1 && ((wh[0] + f - 1) / f < bm->lWidth || (wh[1] + f - 1) / f < bm->lHeight)) f >>= 1;
    h->reduction = f;
    h->target = bm;
    // The size is rounded up to 16 before reducing: 1000x750 at f 1 gives 1008x752.
    const MLong rw = ((wh[0] + 15) & ~15) / f, rh = ((wh[1] + 15) & ~15) / f;
    // Only mode 2 does this: 1008x752 against a 200x150 bitmap gives a temporary of (1008 + 200) /
    // 2 by (752 + 150) / 2, that is 604x451.
    if (mode == 2 && rw >= 2 * bm->lWidth && rh >= 2 * bm->lHeight) {
      // Much larger than the bitmap: decoded at the mean of the two sizes, resampled at the end.
      h->temp.dwPixelArrayFormat = bm->dwPixelArrayFormat;
      h->temp.lWidth = (rw + bm->lWidth) / 2, h->temp.lHeight = (rh + bm->lHeight) / 2;
      r = MdBitmapAlloc(&h->temp);
      h->target = &h->temp;
    }
  }
  const MDWord yuvId = s_YuvBand(static_cast<MDWord>(native));
  const bool is565 = bm->dwPixelArrayFormat == 0x15000454 || bm->dwPixelArrayFormat == 0x15001454;
  // The YUV path is taken for 565 bitmaps, or when both adjustment tables are given, and only when
  // the native colour has a YUV layout.
  const bool throughYuv = yuvId && (is565 || (uTable && vTable));
  MBITMAP *t = h->target;
  if (!r && throughYuv) {
    h->yuv.dwPixelArrayFormat = yuvId, h->yuv.lWidth = t->lWidth, h->yuv.lHeight = 16;
    r = MdBitmapAlloc(&h->yuv);
    if (!r && uTable && vTable) {
      // Two tables of 256 MLong each; the caller's U and V tables are copied in as 1024 bytes
      // each, V starting at entry 256.
      h->tables = static_cast<MLong *>(MMemAlloc(nullptr, 2048));
      if (!h->tables) r = MDUTILS_ERR_NO_MEMORY;
      else std::memcpy(h->tables, uTable, 1024), std::memcpy(h->tables + 256, vTable, 1024);
    }
    if (!r) {
      // The post-processor converts one 16-row YUV band into the target's colour at the target's
      // width.
      MPPImageDesc dd = {t->dwPixelArrayFormat, t->lWidth, 16, nullptr}, sd = {yuvId, t->lWidth, 16, nullptr};
      MPPParams prm;
      std::memset(&prm, 0, sizeof(prm));
      r = MdPPWrapperCreateEx(mgr, &h->wrapper, &dd, &sd, &prm, &h->pp);
    }
  }
  if (!r) {
    MRECT all = {0, 0, t->lWidth, t->lHeight};
    MLong size[2] = {t->lWidth, t->lHeight}, alg = 2;
    // On the YUV path the codec keeps its native colour and conversion is left to the
    // post-processor.
    MDWord old = throughYuv ? static_cast<MDWord>(native) : MdUtilsNewColorID2Old(t->dwPixelArrayFormat);
    r = MCodec_SetProp(h->codec, 0x100A, &all, 16);
    if (!r) r = MCodec_SetProp(h->codec, 0x1007, size, 8);
    if (!r) r = MCodec_SetProp(h->codec, 0x100B, &alg, 4);
    if (!r) r = MCodec_SetProp(h->codec, 3, &old, 4);
  }
  if (r) {
    if (h->allocated) {
      const MLong w = bm->lWidth, hh = bm->lHeight;
      MdBitmapFree(bm);
      bm->lWidth = w, bm->lHeight = hh;
    }
    s_FreeStep(h);
    return Filter(r);
  }
  // One step per 16 target rows, rounded up: 451 rows give 29 steps.
  h->steps = (t->lHeight + 15) / 16;
  if (steps) *steps = h->steps;
  *out = h;
  return 0;
}

}  // namespace

extern "C" {

MRESULT MdBitmapLoadStartExWithUVOffsetTable(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MLong reduction,
                                             MLong mode, const MByte *uTable, const MByte *vTable, MdLoadStepRec **out,
                                             MLong *steps) {
  return s_LoadBitmapStart(mgr, s, type, bm, reduction, mode, uTable, vTable, out, steps);
}

MRESULT MdBitmapLoadStartEx(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MLong reduction, MLong mode,
                            MdLoadStepRec **out, MLong *steps) {
  return s_LoadBitmapStart(mgr, s, type, bm, reduction, mode, nullptr, nullptr, out, steps);
}

MRESULT MdBitmapLoadStart(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MLong reduction, MdLoadStepRec **out,
                          MLong *steps) {
  return s_LoadBitmapStart(mgr, s, type, bm, reduction, 0, nullptr, nullptr, out, steps);
}

// Copies or resamples a temporary bitmap into the caller's and releases everything.
MRESULT MdBitmapLoadEnd(MdLoadStepRec *h) {
  if (!h) return 0;
  MRESULT r = 0;
  // The temporary is resampled into the caller's bitmap only after every step has run; an
  // unfinished load frees it unresampled.
  if (h->target == &h->temp && h->done == h->steps) r = MdBitmapResample(h->mgr, &h->temp, h->bitmap);
  s_FreeStep(h);
  return Filter(r);
}

// The next band of at most 16 rows. A failing step ends the load itself.
MRESULT MdBitmapLoadDoStep(MdLoadStepRec *h) {
  if (!h || !h->codec) return MDUTILS_ERR_INVALID_PARAM;
  MBITMAP *t = h->target;
  // n is the rows left, at most 16; after the last band it is zero and the call fails without
  // freeing the record.
  const MLong row = h->rows, n = t->lHeight - row < 16 ? t->lHeight - row : 16;
  if (n <= 0) return MDUTILS_ERR_INVALID_PARAM;
  MRECT reg = {0, row, t->lWidth, row + n};
  MRESULT r = MCodec_SetProp(h->codec, 0x100A, &reg, 16);
  MLong first = row, lines = n;
  if (!r && h->pp) {
    // The band is decoded at the top of the 16-row YUV bitmap while first gives the image row.
    r = MCodec_DecodeScanlines(h->codec, h->yuv.pPlane, h->yuv.lPitch, &first, &lines);
    if (!r && h->tables) s_AdjustInLineWithTable(&h->yuv, n, h->tables, h->tables + 256);
    MLong hf = 1, vf = 1;
    MdUtilsFormatColorID(t->dwPixelArrayFormat, &hf, &vf, nullptr, nullptr);
    MByte *dst[3] = {t->pPlane[0] + static_cast<int64_t>(row) * t->lPitch[0], nullptr, nullptr};
    for (int i = 1; i < 3; ++i)
      if (t->pPlane[i]) dst[i] = t->pPlane[i] + static_cast<int64_t>(row / vf) * t->lPitch[i];
    const MRECT band = {0, 0, t->lWidth, n};
    // Converts the decoded band into the target at the current row.
    if (!r) r = MPProcess(h->pp, dst, &band, t->lPitch, h->yuv.pPlane, h->yuv.lPitch);
  } else if (!r) {
    MLong hf = 1, vf = 1;
    MdUtilsFormatColorID(t->dwPixelArrayFormat, &hf, &vf, nullptr, nullptr);
    MByte *dst[3] = {t->pPlane[0] + static_cast<int64_t>(row) * t->lPitch[0], nullptr, nullptr};
    for (int i = 1; i < 3; ++i)
      if (t->pPlane[i]) dst[i] = t->pPlane[i] + static_cast<int64_t>(row / vf) * t->lPitch[i];
    r = MCodec_DecodeScanlines(h->codec, dst, t->lPitch, &first, &lines);
  }
  if (r) {
    s_FreeStep(h);
    return Filter(r);
  }
  // rows and done advance only after a successful band.
  h->rows += n;
  ++h->done;
  return 0;
}

MRESULT MdBitmapLoadEx(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MBool stepWise) {
  if (!mgr || !s || !bm || bm->dwPixelArrayFormat == 0) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  // The step-wise path is used only for JPEG into the two 565 ids; everything else goes to
  // MdBitmapLoad.
  if (stepWise && type == MD_FILE_JPEG &&
      (bm->dwPixelArrayFormat == 0x15000454 || bm->dwPixelArrayFormat == 0x15001454)) {
    MdLoadStepRec *h = nullptr;
    MLong steps = 0;
    // Hint 8 and mode 0: the largest reduction that still covers the bitmap, and no temporary.
    r = s_LoadBitmapStart(mgr, s, type, bm, 8, 0, nullptr, nullptr, &h, &steps);
    for (MLong i = 0; !r && i < steps; ++i) r = MdBitmapLoadDoStep(h);  // a failed step ends the load itself
    // MdBitmapLoadEnd is called only when every step succeeded, since a failed step has already
    // freed h.
    if (!r) r = MdBitmapLoadEnd(h);
    return Filter(r);
  }
  return MdBitmapLoad(mgr, s, type, bm);
}

MRESULT MdBitmapLoadEx2(MHandle mgr, const MChar *path, MDWord type, MBITMAP *bm, MBool stepWise) {
  if (!bm) return MDUTILS_ERR_INVALID_PARAM;
  return s_WithFile(path, [&](HMSTREAM s) { return MdBitmapLoadEx(mgr, s, type, bm, stepWise); });
}

// ---- Loads with a callback ----

}  // extern "C"

namespace {

// An image decoder for the stream, the bitmap's size taken from the image when it has none, its
// planes allocated when missing, and the decoder set to the bitmap's colour and size.
MRESULT s_OpenImageDecoder(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MIDecRec **d, bool *allocated) {
  MRESULT r = MIDec_Create(mgr, s, type, d);
  MLong wh[2] = {0, 0};
  if (!r) r = MIDec_GetProp(*d, 2, wh, 8);
  if (!r && (bm->lWidth <= 0 || bm->lHeight <= 0)) bm->lWidth = wh[0], bm->lHeight = wh[1];
  // allocated is set only when this call allocated the planes, so the caller frees only those.
  if (!r && !bm->pPlane[0]) *allocated = (r = MdBitmapAlloc(bm)) == 0;
  MDWord id = bm->dwPixelArrayFormat;
  MLong size[2] = {bm->lWidth, bm->lHeight};
  // Set after any size taken from the image, so the decoder works to the bitmap's final size and
  // colour.
  if (!r) r = MIDec_SetProp(*d, 3, &id, 4);
  if (!r) r = MIDec_SetProp(*d, 0x1007, size, 8);
  return r;
}

}  // namespace

extern "C" {

// Through the image decoder band by band (16 rows), into the bitmap or into a temporary bitmap of
// the delivered size that is resampled at the end; the caller's function hears of every band and
// stops the load with a non-zero answer.
MRESULT MdUtilsLoadWithCallBack(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MdLoadCallback fn, MPVoid ctx) {
  if (!s || !bm || bm->dwPixelArrayFormat == 0) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  if (!MdUtils_bSupportedFileFormat(type)) return MDUTILS_ERR_INVALID_PARAM;
  // Ids whose top nibble is 5 load only from JPEG.
  if (type != MD_FILE_JPEG && (bm->dwPixelArrayFormat >> 28) == 5) return MDUTILS_ERR_UNSUPPORTED;
  const MLong pos = MStreamTell(s);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  MIDecRec *d = nullptr;
  bool allocated = false;
  r = s_OpenImageDecoder(mgr, s, type, bm, &d, &allocated);
  MLong passes = 1, size[2] = {bm->lWidth, bm->lHeight};
  const MDWord id = bm->dwPixelArrayFormat;
  // GIF bitmaps start filled with 0xFF, so pixels the decoder does not write keep that value.
  if (!r && type == MD_FILE_GIF) s_Fill(bm, 0xFF);
  if (!r && type == MD_FILE_PNG) {
    // A failed read or a count below 1 gives a single pass.
    if (MIDec_GetProp(d, 0x1401, &passes, 4) != 0 || passes < 1) passes = 1;
    MByte ff = 0xFF;
    MIDec_SetProp(d, 4, &ff, 1);
  } else if (!r && type == MD_FILE_BMP) {
    MByte zero = 0;
    MLong one = 1;
    MIDec_SetProp(d, 4, &zero, 1);
    // Only this BMP property's failure stops the load; the byte set before it is not checked.
    r = MIDec_SetProp(d, 0x1203, &one, 4);
  }
  // The decoder may deliver a size other than the bitmap's; it is read back here.
  if (!r) r = MIDec_GetProp(d, 0x1007, size, 8);
  MBITMAP temp{}, *into = bm;
  if (!r && (size[0] != bm->lWidth || size[1] != bm->lHeight)) {
    temp.dwPixelArrayFormat = id, temp.lWidth = size[0], temp.lHeight = size[1];
    r = MdBitmapAlloc(&temp);
    into = &temp;
  }
  MLong hf = 1, vf = 1;
  MdUtilsFormatColorID(id, &hf, &vf, nullptr, nullptr);
  // total counts rows over all passes, so the callback's first argument runs up to it: two passes
  // of 100 rows end at 100 + 96 + 4 = 200.
  const MLong total = passes * into->lHeight;
  bool stopped = false;
  for (MLong p = 0; !r && !stopped && p < passes; ++p)
    for (MLong row = 0; !r && row < into->lHeight; row += 16) {
      MByte *dst[3] = {into->pPlane[0] + static_cast<int64_t>(row) * into->lPitch[0], nullptr, nullptr};
      for (int i = 1; i < 3; ++i)
        if (into->pPlane[i]) dst[i] = into->pPlane[i] + static_cast<int64_t>(row / vf) * into->lPitch[i];
      MLong first = row, lines = into->lHeight - row < 16 ? into->lHeight - row : 16;
      r = MIDec_Scanlines(d, dst, into->lPitch, &first, &lines);
      // A non-zero answer ends both loops and the load fails, with the rows already written left
      // in the bitmap unless it was allocated here.
      if (!r && fn && fn(p * into->lHeight + row + lines, total, into, ctx) != 0) {
        r = MDUTILS_ERR_UNKNOWN;  // stopped by the caller
        stopped = true;
      }
    }
  // Resampling from the delivered size happens only after every band and pass succeeded.
  if (!r && into == &temp) r = MdBitmapResample(mgr, &temp, bm);
  MdBitmapFree(&temp);
  MIDec_Destroy(d);
  if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
  if (r && allocated) {
    const MLong w = bm->lWidth, h = bm->lHeight;
    MdBitmapFree(bm);
    bm->lWidth = w, bm->lHeight = h;
  }
  return Filter(r);
}

MRESULT MdUtilsLoad(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm) {
  if (!s || !bm) return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = s_Detect(mgr, s, &type);
  if (r) return r;
  // Formats MdBitmapLoad handles go there; only SVG and SWF use the image decoder here.
  if (MdUtils_bSupportedFileFormat(type)) return MdBitmapLoad(mgr, s, type, bm);
  if (type != MD_FILE_SVG && type != MD_FILE_SWF) return MDUTILS_ERR_INVALID_PARAM;
  MIDecRec *d = nullptr;
  bool allocated = false;
  r = s_OpenImageDecoder(mgr, s, type, bm, &d, &allocated);
  MLong first = 0, lines = bm->lHeight;
  // All rows are decoded in one call straight into the bitmap, with no resampling step.
  if (!r) r = MIDec_Scanlines(d, bm->pPlane, bm->lPitch, &first, &lines);
  MIDec_Destroy(d);
  // Only planes allocated by this call are freed on failure.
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
  // The callback and its context are passed through unchanged; the file is closed after the load
  // returns.
  return s_WithFile(path, [&](HMSTREAM s) { return MdUtilsLoadWithCallBack(mgr, s, type, bm, fn, ctx); });
}

}  // extern "C"
