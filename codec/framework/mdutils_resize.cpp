// JPEG output without a whole decoded image: a file re-encoded at a new size, within a byte
// budget when one is given (band by band, 16 rows at a time), an incremental encoder fed in
// bands, and separate horizontal pieces of one image encoded on their own and joined.
#include <cstring>

#include "mcodec_internal.h"
#include "mpbase.h"

extern "C" {
const MDWord g_dwFileResizeReturn[8] = {2, 4, 3, 0x1001, 0x1008, 0x1005, 0x1006, 0x1007};
}

namespace {

// Rows per band: the height of the band buffer in s_CodecFileByLine, and the band height
// MdEncoder_Scanlines requires of every band except one that reaches the image's end.
constexpr MLong kBand = 16;
// Starting quality for every search, and the single quality used when no budget is given; searches
// step down from it.
constexpr MDWord kResizeStart = 90;

// Qualities of 40 and above pass, so a search running 90, 80, ..., 40 stops with an
// invalid-parameter result when its next step reaches 30.
bool s_IsVaildQuality(MLong q) { return q > 39; }

// Planes of one buffer for `rows` rows of width w in legacy colour 15 (4:2:0) or 29 (grey).
struct Planes {
  // One allocation holds every plane and is freed by the destructor, so each return path of the
  // callers releases it.
  MByte *block = nullptr;
  MByte *p[3] = {nullptr, nullptr, nullptr};
  MLong pitch[3] = {0, 0, 0};
  ~Planes() { MMemFree(nullptr, block); }
  // Pads the width and the rows up to multiples of 16 and gives each plane that padded size: width
  // 100 with 16 rows gives pitch 112 and 1792 bytes per plane, 5376 in all for colour 15. Returns
  // false when the size passes the cap or the allocation fails.
  bool Make(MDWord fmt, MLong w, MLong rows) {
    const int64_t pw = (static_cast<int64_t>(w) + 15) & ~int64_t(15), pr = (static_cast<int64_t>(rows) + 15) & ~int64_t(15);
    const int64_t plane = pw * pr, size = fmt == 29 ? plane : 3 * plane;
    // Keeps the size within what an MLong allocation request can carry.
    if (size > 0x7FFFFFF0) return false;
    block = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(size)));
    if (!block) return false;
    // Any byte the decoder does not write holds 128 rather than uninitialised memory.
    std::memset(block, 128, static_cast<size_t>(size));
    p[0] = block, pitch[0] = static_cast<MLong>(pw);
    // Grey keeps a single plane; p[1] and p[2] stay null.
    if (fmt != 29) {
      p[1] = block + plane, p[2] = block + 2 * plane;
      pitch[1] = pitch[2] = static_cast<MLong>(pw);
    }
    return true;
  }
};

// Reads the decoder's property 3 and keeps 29 as 29; any other value becomes 15, including the 0
// left when the query fails.
MDWord s_WorkColour(MCodecHandle dec) {
  MDWord fmt = 0;
  MCodec_GetProp(dec, 3, &fmt, 4);
  return fmt == 29 ? 29 : 15;
}

// Rewinds first, because an earlier info read or decode has moved the stream.
MRESULT s_OpenDecoder(MHandle mgr, HMSTREAM in, MCodecHandle *dec) {
  MStreamSeek(in, MSTREAM_SEEK_BEGIN, 0);
  return MCodec_DecodeCreate(mgr, in, 0, dec);
}

// Encodes all h rows in one call. The result is the first failure among creating the encoder,
// setting the quality, the scanlines and the closing query, whose byte count is not used. The
// encoder is destroyed on every path.
MRESULT s_Encode(MHandle mgr, HMSTREAM out, MLong w, MLong h, MDWord fmt, MLong quality, const Planes &p) {
  MCodecEncodeParam prm = {out, w, h, fmt, {1000, 1000}};
  MCodecHandle enc = nullptr;
  MRESULT r = MCodec_EncodeCreate(mgr, &prm, MD_FILE_JPEG, 0, &enc);
  if (!r) r = MCodec_SetProp(enc, 0x2101, &quality, 4);
  MLong lines = h;
  MByte *planes[3] = {p.p[0], p.p[1], p.p[2]};
  MLong pitches[3] = {p.pitch[0], p.pitch[1], p.pitch[2]};
  if (!r) r = MCodec_EncodeScanlines(enc, planes, pitches, &lines);
  MLong bytes = 0;
  if (!r) r = MCodec_GetProp(enc, 0x2012, &bytes, 4);
  MCodec_Destroy(enc);
  return r;
}

// The highest quality from `start` down in steps of 10 whose encoding of the image reduced by the
// factors fits the budget (scaled by the factors); writes that encoding to `out` when given.
MRESULT s_GetFitQuality(MHandle mgr, HMSTREAM in, HMSTREAM out, MLong w, MLong h, MLong budget, MLong fx, MLong fy,
                        MLong start, MLong *quality) {
  if (!mgr || !in) return MDUTILS_ERR_INVALID_PARAM;
  MCodecHandle dec = nullptr;
  MRESULT r = s_OpenDecoder(mgr, in, &dec);
  // The target size is the requested size divided by the factors, never below 1: w 1000 with fx 2
  // gives 500.
  const MLong tw = w / fx > 0 ? w / fx : 1, th = h / fy > 0 ? h / fy : 1;
  Planes p;
  MDWord fmt = 15;
  if (!r) {
    fmt = s_WorkColour(dec);
    if (!p.Make(fmt, tw, th)) r = MDUTILS_ERR_NO_MEMORY;
  }
  if (!r) {
    MRECT all = {0, 0, tw, th};
    MLong size[2] = {tw, th}, first = 0, lines = th;
    // The whole-image rectangle, the working format and the reduced size are set on the decoder
    // before one DecodeScanlines call fills the buffer.
    r = MCodec_SetProp(dec, 0x100A, &all, 16);
    if (!r) r = MCodec_SetProp(dec, 3, &fmt, 4);
    if (!r) r = MCodec_SetProp(dec, 0x1007, size, 8);
    if (!r) r = MCodec_DecodeScanlines(dec, p.p, p.pitch, &first, &lines);
  }
  MLong q = start;
  // A start quality of 0 is refused before any encode.
  if (!r && q == 0) r = MDUTILS_ERR_INVALID_PARAM;
  while (!r) {
    if (!s_IsVaildQuality(q)) {
      r = MDUTILS_ERR_INVALID_PARAM;
      break;
    }
    // Each try encodes into a fresh memory stream, which is closed whether or not the try fits.
    HMSTREAM mem = MStreamOpenFromMemoryBlock(nullptr, 4096);
    if (!mem) {
      r = MDUTILS_ERR_NO_MEMORY;
      break;
    }
    MStreamSetSize(mem, 0);
    r = s_Encode(mgr, mem, tw, th, fmt, q, p);
    const MLong size = MStreamGetSize(mem);
    // The encoded size is scaled back up by the factors before the budget test: with factors 2 and
    // 2, a 30000-byte encode counts as 120000. Only a fitting try is copied to out.
    if (!r && size > 0 && static_cast<int64_t>(size) * fx * fy <= budget) {
      if (out) {
        MStreamSeek(mem, MSTREAM_SEEK_BEGIN, 0);
        r = MdUtilCopyStream(mem, out);
      }
      MStreamClose(mem);
      break;
    }
    MStreamClose(mem);
    // A failed encode ends the search with its own result instead of trying a lower quality.
    if (r) break;
    q -= 10;
    if (q <= 0) r = MDUTILS_ERR_INVALID_PARAM;
  }
  // The input is rewound for the next pass, which opens a new decoder on it.
  MStreamSeek(in, MSTREAM_SEEK_BEGIN, 0);
  MCodec_Destroy(dec);
  // Reports the last quality tried, even when the search failed.
  if (quality) *quality = q;
  return r;
}

// Decodes the input at width x height band by band (16 rows) and encodes every band at once.
MRESULT s_CodecFileByLine(MHandle mgr, HMSTREAM in, HMSTREAM out, MLong w, MLong h, MLong quality) {
  if (!mgr || !in) return MDUTILS_ERR_INVALID_PARAM;
  MStreamSeek(in, MSTREAM_SEEK_BEGIN, 0);
  MStreamSeek(out, MSTREAM_SEEK_BEGIN, 0);
  MDWord type = 0;
  // Only the result is used: an input whose info cannot be read fails here, before a decoder is
  // opened.
  MRESULT r = MdUtilsGetImgInfo(in, &type, nullptr, nullptr);
  MCodecHandle dec = nullptr, enc = nullptr;
  if (!r) r = s_OpenDecoder(mgr, in, &dec);
  MDWord fmt = 15;
  Planes band;
  if (!r) {
    fmt = s_WorkColour(dec);
    MCodecEncodeParam prm = {out, w, h, fmt, {1000, 1000}};
    // The encoder is made for the full w x h image and is fed every band in turn, so out receives
    // one JPEG.
    r = MCodec_EncodeCreate(mgr, &prm, MD_FILE_JPEG, 0, &enc);
  }
  if (!r) r = MCodec_SetProp(enc, 0x2101, &quality, 4);
  // One buffer of 16 padded rows serves every band.
  if (!r && !band.Make(fmt, w, kBand)) r = MDUTILS_ERR_NO_MEMORY;
  if (!r) {
    MRECT all = {0, 0, w, h};
    MLong size[2] = {w, h};
    r = MCodec_SetProp(dec, 0x100A, &all, 16);
    if (!r) r = MCodec_SetProp(dec, 3, &fmt, 4);
    if (!r) r = MCodec_SetProp(dec, 0x1007, size, 8);
  }
  // Bands of 16 rows, the last one shorter: h 40 gives rows 0-15, 16-31 and 32-39.
  for (MLong y = 0; y < h && !r; y += kBand) {
    const MLong n = h - y < kBand ? h - y : kBand;
    MRECT rows = {0, y, w, y + n};
    MLong first = 0, lines = n;
    // Before each decode the decoder's rectangle is narrowed to the band's rows.
    r = MCodec_SetProp(dec, 0x100A, &rows, 16);
    // The planes point at the region's first row: the band lands at the top of the buffer.
    MByte *planes[3] = {band.p[0], band.p[1], band.p[2]};
    if (!r) r = MCodec_DecodeScanlines(dec, planes, band.pitch, &first, &lines);
    MLong enc_lines = n;
    if (!r) r = MCodec_EncodeScanlines(enc, planes, band.pitch, &enc_lines);
  }
  MLong bytes = 0;
  // Closing query after the last band; its failure becomes the result.
  if (!r) r = MCodec_GetProp(enc, 0x2012, &bytes, 4);
  MStreamSeek(in, MSTREAM_SEEK_BEGIN, 0);
  MCodec_Destroy(dec);
  MCodec_Destroy(enc);
  return r;
}

// Only JPEG input. With no budget it makes one pass at 90. A small source is searched directly at
// full size. Otherwise a quality is estimated on a half-width, half-height image, raised by 10 up
// to 90, and the full size is encoded band by band, stepping down by 5 until it fits. For example,
// a half size that fits at 70 leads to tries at 80, 75, 70 and lower at full size.
MRESULT s_MdAutoResize(MHandle mgr, HMSTREAM in, HMSTREAM out, MLong w, MLong h, MLong budget) {
  MDWord type = 0;
  MSIZE size = {0, 0};
  MLong bits = 0;
  MRESULT r = MdUtilsGetImgInfo(in, &type, &size, &bits);
  if (r) return r;
  MStreamSeek(in, MSTREAM_SEEK_BEGIN, 0);
  if (type != MD_FILE_JPEG) return MDUTILS_ERR_INVALID_PARAM;
  if (budget <= 0) return s_CodecFileByLine(mgr, in, out, w, h, kResizeStart);
  // The estimate is the source's bytes per pixel times its pixel count. At 204800 or less the
  // image is decoded whole at the target size, and the fitting encoding goes straight to out.
  if (static_cast<int64_t>(bits / 8) * size.cx * size.cy <= 204800)
    return s_GetFitQuality(mgr, in, out, w, h, budget, 1, 1, kResizeStart, nullptr);
  MLong q = 0;
  // The search on the reduced image writes nothing; only q is kept.
  r = s_GetFitQuality(mgr, in, nullptr, w, h, budget, 2, 2, kResizeStart, &q);
  if (r) {
    // If the reduced search finds nothing, one full-size try is made at 40 (the next step, 30, is
    // refused); if that also fails, so does the resize.
    r = s_GetFitQuality(mgr, in, nullptr, w, h, budget, 1, 1, 40, &q);
    if (r) return r;
  }
  // 70 becomes 80, 85 becomes 90, and 90 stays 90.
  if (q <= 89) q = q + 10 > 90 ? 90 : q + 10;
  for (;;) {
    if (!s_IsVaildQuality(q)) return MDUTILS_ERR_INVALID_PARAM;
    HMSTREAM mem = MStreamOpenFromMemoryBlock(nullptr, 4096);
    if (!mem) return MDUTILS_ERR_NO_MEMORY;
    MStreamSetSize(mem, 0);
    MStreamSeek(in, MSTREAM_SEEK_BEGIN, 0);
    r = s_CodecFileByLine(mgr, in, mem, w, h, q);
    if (r) {
      MStreamClose(mem);
      return r;
    }
    // Compared with the budget unscaled, since this is the full-size file.
    if (MStreamGetSize(mem) <= budget) {
      MStreamSeek(mem, MSTREAM_SEEK_BEGIN, 0);
      r = MdUtilCopyStream(mem, out);
      MStreamClose(mem);
      return r;
    }
    MStreamClose(mem);
    // Steps of 5 here against 10 in the estimate; the loop ends with invalid parameter once
    // quality would drop below 40.
    q -= 5;
    if (q <= 0) return MDUTILS_ERR_INVALID_PARAM;
  }
}

}  // namespace

extern "C" {

// Copies all of src, from its start, to dst's current position with one read and one write.
MRESULT MdUtilCopyStream(HMSTREAM src, HMSTREAM dst) {
  if (!src) return MDUTILS_ERR_INVALID_PARAM;
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  const MLong size = MStreamGetSize(src);
  // An empty source or a null destination copies nothing and reports success.
  if (size <= 0 || !dst) return 0;
  MByte *buf = static_cast<MByte *>(MMemAlloc(nullptr, size));
  if (!buf) return MDUTILS_ERR_NO_MEMORY;
  MRESULT r = 0;
  const MLong got = MStreamRead(src, buf, size);
  // A short read fails before anything is written.
  if (got != size) r = MDUTILS_ERR_READ;
  // A destination that takes fewer bytes than given ends the copy as a short write.
  if (!r && MStreamWrite(dst, buf, size) != size) r = MDUTILS_ERR_WRITE;
  MMemFree(nullptr, buf);
  return r;
}

MRESULT MdFileResizeStream(MHandle mgr, HMSTREAM in, MLong w, MLong h, MLong budget, HMSTREAM out) {
  // The budget is not checked: zero or less selects the single pass with no size limit.
  if (!mgr || !in || !out || w <= 0 || h < 1) return MDUTILS_ERR_INVALID_PARAM;
  return MdUtilConvertErrorCode(s_MdAutoResize(mgr, in, out, w, h, budget), g_dwFileResizeReturn, 8);
}

// Opens both files and resizes through the stream entry.
MRESULT MdFileResize(MHandle mgr, const MChar *inPath, MLong w, MLong h, MLong budget, const MChar *outPath) {
  if (!mgr || !inPath || !outPath || w <= 0 || h < 1) return MDUTILS_ERR_INVALID_PARAM;
  HMSTREAM in = MStreamOpenFromFileS(inPath, MSTREAM_MODE_READ);
  if (!in) return MDUTILS_ERR_OPEN;
  HMSTREAM out = MStreamOpenFromFileS(outPath, MSTREAM_MODE_WRITE);
  if (!out) {
    MStreamClose(in);
    return MDUTILS_ERR_WRITE;
  }
  MRESULT r = MdFileResizeStream(mgr, in, w, h, budget, out);
  // A zero return from closing the output counts as a failed write, but only when the resize
  // itself succeeded.
  if (!MStreamClose(out) && !r) r = MDUTILS_ERR_WRITE;
  MStreamClose(in);
  return MdUtilConvertErrorCode(r, g_dwFileResizeReturn, 8);
}

// Incremental encoder state: the encoder, the image size and the new-style colour id that each
// band must match, and done, the number of rows already accepted.
struct MdEncoderRec {
  MCodecHandle enc;
  MLong width, height;
  MDWord colour;
  MLong done;
};

// JPEG only. The encoder gets the colour converted to its legacy id, while the record keeps the
// new id to check each band. Quality is fixed at 85, and errors are mapped through g_dwSaveReturn.
MRESULT MdEncoder_Create(MHandle mgr, HMSTREAM s, MDWord type, const MSIZE *size, MDWord colour, MdEncoderRec **out) {
  if (out) *out = nullptr;
  if (!mgr || !s || !size || !out || type == 0) return MDUTILS_ERR_INVALID_PARAM;
  if (type != MD_FILE_JPEG) return MDUTILS_ERR_UNSUPPORTED;
  MdEncoderRec *rec = static_cast<MdEncoderRec *>(MMemAlloc(nullptr, sizeof(MdEncoderRec)));
  if (!rec) return MDUTILS_ERR_NO_MEMORY;
  std::memset(rec, 0, sizeof(*rec));
  MDWord old = MdUtilsNewColorID2Old(colour);
  MCodecEncodeParam prm = {s, size->cx, size->cy, old, {1000, 1000}};
  MRESULT r = MCodec_EncodeCreate(mgr, &prm, type, 0, &rec->enc);
  MLong q = 85;
  if (!r) r = MCodec_SetProp(rec->enc, 0x2101, &q, 4);
  if (!r) r = MCodec_SetProp(rec->enc, 0x2002, &old, 4);
  // Any failed step destroys the encoder and frees the record, leaving *out null.
  if (r) {
    MCodec_Destroy(rec->enc);
    MMemFree(nullptr, rec);
    return MdUtilConvertErrorCode(r, g_dwSaveReturn, 5);
  }
  rec->width = size->cx, rec->height = size->cy, rec->colour = colour;
  *out = rec;
  return 0;
}

MRESULT MdEncoder_Scanlines(MdEncoderRec *rec, MBITMAP *band) {
  if (!rec || !band) return MDUTILS_ERR_INVALID_PARAM;
  // Every band except one reaching the image's end must be a multiple of 16 rows high: with height
  // 100 and 96 rows done, a band of 10 is accepted, but a first band of 10 is refused.
  if (band->lHeight % kBand && rec->done + band->lHeight < rec->height) return MDUTILS_ERR_UNSUPPORTED;
  if (!rec->enc || band->lWidth != rec->width || rec->done >= rec->height || band->dwPixelArrayFormat != rec->colour)
    return MDUTILS_ERR_INVALID_PARAM;
  // Rows past the image's end are dropped: with 96 of 100 done, a band of 16 encodes 4.
  MLong rows = rec->height - rec->done < band->lHeight ? rec->height - rec->done : band->lHeight;
  const MRESULT r = MCodec_EncodeScanlines(rec->enc, band->pPlane, band->lPitch, &rows);
  // done grows only on success, so a failed band leaves the count unchanged.
  if (!r) rec->done += rows;
  return r;
}

MRESULT MdEncoder_Destroy(MdEncoderRec *rec) {
  if (!rec) return MDUTILS_ERR_INVALID_PARAM;
  // The end of the stream is written here, while its failure can still be told.
  MLong bytes = 0;
  // A record without an encoder skips the query and reports success.
  const MRESULT r = rec->enc ? MCodec_GetProp(rec->enc, 0x2012, &bytes, 4) : 0;
  MCodec_Destroy(rec->enc);
  MMemFree(nullptr, rec);
  return MdUtilConvertErrorCode(r, g_dwSaveReturn, 5);
}

// Settings shared by every piece of one image: its full width and height, and the quality.
struct MdBandEncoderRec {
  MLong width, height, quality;
};

// Quality above 100 is refused and below 3 is raised to 3; width and height are stored without
// checks. No encoder is opened here: each piece opens its own in MdMultiThread_Encode.
MRESULT MdMultiThread_CreateEncoder(MLong w, MLong h, MDWord type, MDWord quality, MdBandEncoderRec **out) {
  if (!out || type != MD_FILE_JPEG || quality > 100) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  MdBandEncoderRec *rec = static_cast<MdBandEncoderRec *>(MMemAlloc(nullptr, sizeof(MdBandEncoderRec)));
  if (!rec) return MDUTILS_ERR_NO_MEMORY;
  rec->width = w, rec->height = h, rec->quality = quality < 3 ? 3 : static_cast<MLong>(quality);
  *out = rec;
  return 0;
}

// Encodes rows *first to *first + *count - 1 of bm as a separate JPEG into s. Neither *first nor
// *count is changed.
MRESULT MdMultiThread_Encode(MHandle mgr, MdBandEncoderRec *rec, HMSTREAM s, MBITMAP *bm, MLong *first, MLong *count) {
  if (!mgr || !rec || !s || !bm || !first || !count) return MDUTILS_ERR_INVALID_PARAM;
  MLong hf = 1, vf = 1, bits = 8, planes = 1;
  // For three-plane formats the first row must fall on a chroma row: with vertical factor 2, first
  // 16 reads chroma from row 8, while first 15 is refused.
  if (MdUtilsFormatColorID(bm->dwPixelArrayFormat, &hf, &vf, &bits, &planes) || *first < 0 || *count < 1 ||
      *first + *count > bm->lHeight || (planes == 3 && *first % vf))
    return MDUTILS_ERR_INVALID_PARAM;
  MDWord old = MdUtilsNewColorID2Old(bm->dwPixelArrayFormat);
  // A piece declares the whole image's size, except the last piece after the first: it is given
  // its own height, so that its last MCU row is completed from the image's last row (its header
  // is dropped when it is joined).
  const bool last = *first > 0 && *first + *count >= rec->height;
  MCodecEncodeParam prm = {s, rec->width, last ? *count : rec->height, old, {1000, 1000}};
  MCodecHandle enc = nullptr;
  MRESULT r = MCodec_EncodeCreate(mgr, &prm, MD_FILE_JPEG, 0, &enc);
  MLong one = 1;
  if (!r) r = MCodec_SetProp(enc, 0x2101, &rec->quality, 4);
  if (!r) r = MCodec_SetProp(enc, 0x2002, &old, 4);
  if (!r) r = MCodec_SetProp(enc, 0x1609, &one, 4);
  // Luma starts *first rows down. The chroma planes are set only for three-plane formats and start
  // *first / vf rows down.
  MByte *p[3] = {bm->pPlane[0] + static_cast<int64_t>(bm->lPitch[0]) * *first, nullptr, nullptr};
  for (int i = 1; i < 3 && planes == 3; ++i)
    if (bm->pPlane[i]) p[i] = bm->pPlane[i] + static_cast<int64_t>(bm->lPitch[i]) * (*first / vf);
  MLong lines = *count;
  if (!r) r = MCodec_EncodeScanlines(enc, p, bm->lPitch, &lines);
  MLong bytes = 0;
  if (!r) r = MCodec_GetProp(enc, 0x2012, &bytes, 4);
  MCodec_Destroy(enc);
  return MdUtilConvertErrorCode(r, g_dwSaveReturn, 5);
}

// Reads the first piece into a buffer large enough for both, reads the second, and lets the attach
// call append it and update length before the result is written to out. Without next, the first
// piece is written alone.
MRESULT MdMultiThread_AttachStream(MdBandEncoderRec *rec, HMSTREAM out, HMSTREAM first, HMSTREAM next) {
  if (!rec || !out || !first) return MDUTILS_ERR_INVALID_PARAM;
  const MLong a = MStreamGetSize(first), b = next ? MStreamGetSize(next) : 0;
  // Room for both pieces whatever their lengths (the image's two bytes per pixel, or more).
  int64_t room = static_cast<int64_t>(rec->width) * rec->height * 2;
  if (room < static_cast<int64_t>(a) + b) room = static_cast<int64_t>(a) + b;
  // An empty first piece, or a room above the allocation cap, is refused.
  if (a <= 0 || b < 0 || room > 0x7FFFFFF0) return MDUTILS_ERR_INVALID_PARAM;
  MByte *buf = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(room)));
  MByte *second = b > 0 ? static_cast<MByte *>(MMemAlloc(nullptr, b)) : nullptr;
  MRESULT r = (!buf || (b > 0 && !second)) ? MDUTILS_ERR_NO_MEMORY : 0;
  // Starts as the first piece's size; the attach call updates it to the joined length.
  MLong length = a;
  if (!r) {
    MStreamSeek(first, MSTREAM_SEEK_BEGIN, 0);
    if (MStreamRead(first, buf, a) != a) r = MDUTILS_ERR_READ;
  }
  if (!r && b > 0) {
    MStreamSeek(next, MSTREAM_SEEK_BEGIN, 0);
    if (MStreamRead(next, second, b) != b) r = MDUTILS_ERR_READ;
    if (!r) r = MdUtilsJpgEncoderAttachStream(buf, &length, 0, second, b);
  }
  if (!r && MStreamWrite(out, buf, length) != length) r = MDUTILS_ERR_WRITE;
  MMemFree(nullptr, buf);
  MMemFree(nullptr, second);
  return r;
}

MRESULT MdMultiThread_DestoryEncoder(MdBandEncoderRec *rec) {
  if (!rec) return MDUTILS_ERR_INVALID_PARAM;
  MMemFree(nullptr, rec);
  return 0;
}

}  // extern "C"
