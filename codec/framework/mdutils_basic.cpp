// Bitmap load and save: one call between an encoded image in a stream (or a file) and a bitmap,
// through the codec factory, with every public result filtered to the codes the call may return.
#include <cstdio>
#include <cstring>

#include "mcodec_internal.h"
#include "mpbase.h"

extern "C" {

// Result codes allowed per call. MdUtilConvertErrorCode passes a listed code through and turns any
// other failure into the list's first entry.
const MDWord g_dwSaveReturn[5] = {2, 4, 3, 0x1007, 0x1004};
const MDWord g_dwLoadReturn[6] = {2, 4, 3, 0x1005, 0x1006, 0x1008};
const MDWord g_dwResampleReturn[3] = {2, 4, 3};
static const MDWord g_dwFileFrmtReturn[4] = {2, 4, 0x1005, 0x1006};

// Zero is returned as is, and with count 0 every failure becomes list[0]. With g_dwLoadReturn, a
// failure of 0x1007 is not among the six entries, so 2 is returned.
MRESULT MdUtilConvertErrorCode(MRESULT code, const MDWord *list, MLong count) {
  if (code == 0) return 0;
  if (!list) return MDUTILS_ERR_INVALID_PARAM;
  if (count == 0) return static_cast<MRESULT>(list[0]);
  for (MLong i = 0; i < count; ++i)
    if (static_cast<MDWord>(code) == list[i]) return code;
  return static_cast<MRESULT>(list[0]);
}

// The file types the loader accepts; any other detected or given type is refused before a codec is
// created.
MBool MdUtils_bSupportedFileFormat(MDWord t) {
  return t == 1 || t == 2 || t == 4 || t == 8 || t == 0x20 || t == 0x400 || t == 0x800;
}

MRESULT MdGetImgFileFormat(MHandle, HMSTREAM s, MDWord *type) {
  if (!type) return MDUTILS_ERR_INVALID_PARAM;
  // Only the type is asked for, and its failure is narrowed to the four codes in
  // g_dwFileFrmtReturn.
  return MdUtilConvertErrorCode(MdUtilsGetImgInfoEx(s, type, nullptr, nullptr, nullptr), g_dwFileFrmtReturn, 4);
}

}  // extern "C"

namespace {

// Fills every plane of a bitmap with one byte.
MRESULT s_SetMBITMAP(MByte value, MBITMAP *bm) {
  if (!bm) return MDUTILS_ERR_INVALID_PARAM;
  MLong hf = 1, vf = 1, bits = 8, planes = 1;
  MRESULT r = MdUtilsFormatColorID(bm->dwPixelArrayFormat, &hf, &vf, &bits, &planes);
  if (r) return r;
  if (bm->pPlane[0]) std::memset(bm->pPlane[0], value, static_cast<size_t>(int64_t(bm->lPitch[0]) * bm->lHeight));
  // Chroma planes are filled only for three-plane formats, lHeight / vf rows each. A plane that
  // starts one byte after the previous one shares its memory and is skipped.
  for (int i = 1; i < 3 && planes == 3; ++i)
    if (bm->pPlane[i] && bm->pPlane[i] != bm->pPlane[i - 1] + 1)
      std::memset(bm->pPlane[i], value, static_cast<size_t>(int64_t(bm->lPitch[i]) * (bm->lHeight / vf)));
  return 0;
}

// Decodes height rows per pass. Without a row buffer, each pass asks the component for all rows
// straight into the bitmap's planes. With rowCopy or an offset, each row goes through the buffer
// and is copied to (left, top + first), clipped to the bitmap.
MRESULT s_Decode(MCodecHandle h, MLong passes, MLong rowCopy, MLong width, MLong height, MBITMAP *bm, MLong left,
                 MLong top) {
  if (!bm) return MDUTILS_ERR_INVALID_PARAM;
  if (passes < 1) return 1;
  MLong bits = 8;
  MdUtilsFormatColorID(bm->dwPixelArrayFormat, nullptr, nullptr, &bits, nullptr);
  MByte *row = nullptr;
  MLong stride = 0;
  if (rowCopy || left || top) {
    // Buffer row in bytes, rounded up to four: 24 bits × 10 pixels is 240 bits, and (240 + 31) /
    // 32 × 4 = 32 bytes.
    stride = static_cast<MLong>(((static_cast<int64_t>(bits) * width + 31) / 32) * 4);
    row = static_cast<MByte *>(MMemAlloc(nullptr, stride));
    if (!row) return MDUTILS_ERR_NO_MEMORY;
  }
  MRESULT r = 0;
  for (MLong p = 0; p < passes && !r; ++p) {
    if (!row) {
      MLong first = 0, n = height;
      r = MCodec_DecodeScanlines(h, bm->pPlane, bm->lPitch, &first, &n);
      continue;
    }
    for (MLong y = 0; y < height && !r; ++y) {
      MByte *pl[3] = {row, nullptr, nullptr};
      MLong pitch[3] = {stride, 0, 0}, first = y, n = 1;
      r = MCodec_DecodeScanlines(h, pl, pitch, &first, &n);
      const MLong rowsIn = bm->lHeight - top < height ? bm->lHeight - top : height;
      const MLong cols = bm->lWidth - left < width ? bm->lWidth - left : width;
      // The row index the component reports decides the target row; rows falling outside the
      // bitmap are decoded but dropped.
      if (!r && first >= 0 && first < rowsIn && cols > 0)
        std::memcpy(bm->pPlane[0] + static_cast<int64_t>(top + first) * bm->lPitch[0] + (bits / 8) * left, row,
                    static_cast<size_t>((bits / 8) * cols));
    }
  }
  if (row) MMemFree(nullptr, row);
  return r;
}

// Loads one image into bm. It detects the type when it is 0, creates a decoder on the stream and
// sizes or allocates the bitmap from the image. It then sets region, output size and colour
// properties, and decodes either directly or through a temporary bitmap that is resampled.
// Afterwards the stream position is put back.
MRESULT s_utils_decode(MHandle mgr, HMSTREAM stream, MDWord type, MBITMAP *bm, MLong transMode, MLong transValue) {
  if (!mgr || !stream || !bm || bm->dwPixelArrayFormat == 0) return MDUTILS_ERR_INVALID_PARAM;
  if (type == 0) {
    MRESULT r = MdGetImgFileFormat(mgr, stream, &type);
    if (r) return r;
  }
  if (!MdUtils_bSupportedFileFormat(type)) return MDUTILS_ERR_INVALID_PARAM;
  // Bitmap formats with 5 in the top four bits are accepted only from JPEG files.
  if (type != MD_FILE_JPEG && (bm->dwPixelArrayFormat >> 28) == 5) return MDUTILS_ERR_UNSUPPORTED;
  // The caller's position is saved, and the decoder starts from the stream's beginning.
  const MLong pos = MStreamTell(stream);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  MCodecHandle h = nullptr;
  bool allocated = false;
  MBITMAP *tmp = nullptr;
  MRESULT r = MCodec_DecodeCreate(mgr, stream, 0, &h);
  if (!r && transMode) r = MCodec_SetProp(h, 0x1803, &transValue, 4);
  MLong wh[2] = {0, 0};
  if (!r) r = MCodec_GetProp(h, 2, wh, 8);
  // A bitmap without a positive size takes the image's size.
  if (!r && (bm->lWidth <= 0 || bm->lHeight <= 0)) bm->lWidth = wh[0], bm->lHeight = wh[1];
  if (!r && !bm->pPlane[0]) {
    r = MdBitmapAlloc(bm);
    // allocated marks planes allocated here, so a later failure can free them again.
    allocated = r == 0;
  }
  MLong passes = 1;
  MLong out[2] = {bm->lWidth, bm->lHeight};
  // JPEG gets a region covering the whole bitmap before the requested size is set.
  if (!r && type == MD_FILE_JPEG) {
    MRECT all = {0, 0, bm->lWidth, bm->lHeight};
    r = MCodec_SetProp(h, 0x100A, &all, 16);
  }
  if (!r) r = MCodec_SetProp(h, 0x1007, out, 8);
  // GIF loads without the transparency value start from a bitmap filled with 0xFF; the fill's
  // result is ignored.
  if (!r && type == MD_FILE_GIF && !transMode) s_SetMBITMAP(0xFF, bm);
  MLong alg = 2;
  // The result of this property is ignored, so a component without it still decodes.
  if (!r) MCodec_SetProp(h, 0x100B, &alg, 4);
  MDWord old = MdUtilsNewColorID2Old(bm->dwPixelArrayFormat);
  if (!r) r = MCodec_SetProp(h, 3, &old, 4);
  if (!r && type == MD_FILE_PNG) {
    // PNG may need several passes, and a count that cannot be read or is below one falls back to
    // one. The size is read back because the component may deliver a size other than the one asked
    // for.
    if (MCodec_GetProp(h, 0x1401, &passes, 4) != 0 || passes < 1) passes = 1;
    MByte ff = 0xFF;
    MCodec_SetProp(h, 4, &ff, 1);
    r = MCodec_GetProp(h, 0x1007, out, 8);
  } else if (!r && type == MD_FILE_BMP) {
    MByte zero = 0;
    MLong one = 1;
    MCodec_SetProp(h, 4, &zero, 1);
    r = MCodec_SetProp(h, 0x1203, &one, 4);
    if (!r) r = MCodec_GetProp(h, 0x1007, out, 8);
  }
  if (!r) {
    // A matching size decodes straight into bm. A non-positive size is a read error. Any other
    // size decodes into a temporary bitmap that MdBitmapResample scales into bm.
    if (out[0] == bm->lWidth && out[1] == bm->lHeight) {
      r = s_Decode(h, passes, 0, out[0], out[1], bm, 0, 0);
    } else if (out[0] <= 0 || out[1] <= 0) {
      r = MDUTILS_ERR_READ;
    } else {
      // Delivered at another size: decode at that size, then resample into the bitmap.
      tmp = static_cast<MBITMAP *>(MMemAlloc(nullptr, sizeof(MBITMAP)));
      if (!tmp) r = MDUTILS_ERR_NO_MEMORY;
      if (!r) {
        std::memset(tmp, 0, sizeof(*tmp));
        tmp->dwPixelArrayFormat = bm->dwPixelArrayFormat;
        tmp->lWidth = out[0], tmp->lHeight = out[1];
        r = MdBitmapAlloc(tmp);
        if (!r) r = s_Decode(h, passes, 0, out[0], out[1], tmp, 0, 0);
        if (!r) r = MdBitmapResample(mgr, tmp, bm);
      }
    }
  }
  // −1 from MStreamTell means there is no position to restore.
  if (pos != -1) MStreamSeek(stream, MSTREAM_SEEK_BEGIN, pos);
  MCodec_Destroy(h);
  if (tmp) {
    MdBitmapFree(tmp);
    MMemFree(nullptr, tmp);
  }
  // On failure, planes allocated here are freed, and the size is put back after MdBitmapFree.
  if (r && allocated) {
    MLong w = bm->lWidth, hh = bm->lHeight;
    MdBitmapFree(bm);
    bm->lWidth = w, bm->lHeight = hh;
  }
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}

}  // namespace

extern "C" {

MRESULT MdBitmapLoad(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm) { return s_utils_decode(mgr, s, type, bm, 0, 0); }

MRESULT MdBitmapLoadWithAlphaTrans(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MLong value) {
  return s_utils_decode(mgr, s, type, bm, 1, value);
}

MRESULT MdBitmapLoad2(MHandle mgr, const MChar *path, MDWord type, MBITMAP *bm) {
  if (!path || !bm) return MDUTILS_ERR_INVALID_PARAM;
  HMSTREAM s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return MDUTILS_ERR_OPEN;
  MRESULT r = MdBitmapLoad(mgr, s, type, bm);
  MStreamClose(s);
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}

MRESULT MdBitmapLoad2WithAlphaTrans(MHandle mgr, const MChar *path, MDWord type, MBITMAP *bm, MLong value) {
  // Only 0 and 255 are accepted here, while the stream-based loader passes any value on.
  if (!path || !bm || (value != 0 && value != 255)) return MDUTILS_ERR_INVALID_PARAM;
  HMSTREAM s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return MDUTILS_ERR_OPEN;
  const MRESULT r = MdBitmapLoadWithAlphaTrans(mgr, s, type, bm, value);
  MStreamClose(s);
  return MdUtilConvertErrorCode(r, g_dwLoadReturn, 6);
}

MRESULT MdBitmapSaveEx(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MDWord quality, MDWord descColor) {
  return MdBitmapSaveWithProp(mgr, s, type, bm, quality, descColor, 0, nullptr, 0);
}

// Encodes bm into the stream through an encoder created for type, with descColor as the colour to
// store. An optional property is set just before the rows are written, and every row must be
// accepted.
MRESULT MdBitmapSaveWithProp(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm, MDWord quality, MDWord descColor,
                             MDWord propId, MPVoid prop, MLong propSize) {
  if (!mgr || !s || !bm || type == 0) return MDUTILS_ERR_INVALID_PARAM;
  if (type == MD_FILE_GIF || type == MD_FILE_WBMP) return MDUTILS_ERR_UNSUPPORTED;
  if (type == MD_FILE_JPEG && quality > 100) return MDUTILS_ERR_INVALID_PARAM;
  if (!bm->pPlane[0] || bm->lWidth <= 0 || bm->lHeight <= 0) return MDUTILS_ERR_INVALID_PARAM;
  MCodecEncodeParam prm = {s, bm->lWidth, bm->lHeight, MdUtilsNewColorID2Old(descColor), {1000, 1000}};
  MCodecHandle h = nullptr;
  MRESULT r = MCodec_EncodeCreate(mgr, &prm, type, 0, &h);
  if (!r && type == MD_FILE_JPEG) {
    // A JPEG quality of 0 to 2 is raised to 3; values above 100 were already refused.
    MLong q = static_cast<MLong>(quality <= 2 ? 3 : quality);
    r = MCodec_SetProp(h, 0x2101, &q, 4);
  } else if (!r && type == MD_FILE_BMP) {
    MLong one = 1;
    r = MCodec_SetProp(h, 0x2203, &one, 4);
  }
  MDWord old = MdUtilsNewColorID2Old(bm->dwPixelArrayFormat);
  if (!r) r = MCodec_SetProp(h, 0x2002, &old, 4);
  if (!r && prop) r = MCodec_SetProp(h, propId, prop, propSize);
  MLong lines = bm->lHeight;
  if (!r) r = MCodec_EncodeScanlines(h, bm->pPlane, bm->lPitch, &lines);
  // Fewer accepted rows than the bitmap's height count as a write failure.
  if (!r && lines != bm->lHeight) r = MDUTILS_ERR_WRITE;
  // The end of the stream is written and checked while the handle still exists: a write that
  // failed is reported, never a truncated file as success.
  MLong bytes = 0;
  if (!r) r = MCodec_GetProp(h, 0x2012, &bytes, 4);
  if (!r && !MStreamFlush(s)) r = MDUTILS_ERR_WRITE;
  MCodec_Destroy(h);
  return MdUtilConvertErrorCode(r, g_dwSaveReturn, 5);
}

// Saves with quality 90 and the bitmap's own format as the stored colour.
MRESULT MdBitmapSave(MHandle mgr, HMSTREAM s, MDWord type, MBITMAP *bm) {
  if (!mgr || !s || !bm || type == 0) return MDUTILS_ERR_INVALID_PARAM;
  return MdBitmapSaveEx(mgr, s, type, bm, 90, bm->dwPixelArrayFormat);
}

MRESULT MdBitmapSaveEx2(MHandle mgr, const MChar *path, MDWord type, MBITMAP *bm, MDWord quality, MDWord descColor) {
  if (!path || !bm) return MDUTILS_ERR_INVALID_PARAM;
  // Written beside the target and moved over it only when complete.
  const size_t n = std::strlen(path);
  // n + 16 bytes hold the path, ".part" and the terminating NUL.
  MChar *side = static_cast<MChar *>(MMemAlloc(nullptr, static_cast<MLong>(n + 16)));
  if (!side) return MDUTILS_ERR_NO_MEMORY;
  std::snprintf(side, n + 16, "%s.part", path);
  HMSTREAM s = MStreamOpenFromFileS(side, MSTREAM_MODE_WRITE);
  MRESULT r = MDUTILS_ERR_WRITE;
  if (s) {
    r = MdBitmapSaveEx(mgr, s, type, bm, quality, descColor);
    // A failed close turns success into a write error. After any failure the side file is removed
    // and the target is left as it was.
    if (!MStreamClose(s) && !r) r = MDUTILS_ERR_WRITE;
    if (!r && std::rename(side, path) != 0) r = MDUTILS_ERR_WRITE;
    if (r) std::remove(side);
  }
  MMemFree(nullptr, side);
  return MdUtilConvertErrorCode(r, g_dwSaveReturn, 5);
}

MRESULT MdBitmapSave2(MHandle mgr, const MChar *path, MDWord type, MBITMAP *bm) {
  if (!path || !bm) return MDUTILS_ERR_INVALID_PARAM;
  return MdBitmapSaveEx2(mgr, path, type, bm, 90, bm->dwPixelArrayFormat);
}

}  // extern "C"
