// In-memory bitmap source: a bitmap (or a list of equal horizontal strips) behind the decoder
// component interface, delivering the rows of a region as they are stored.
#include <cstring>

#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

// The component header must stay first, because the shared code hands out and frees a SrcComp as
// its MCodecComponent. Only pointers to the caller's bitmaps are kept, so those bitmaps must
// outlive every read.
struct SrcComp {
  MCodecComponent base;
  const MBITMAP *strips;  // one bitmap, or a list of strips stacked from the top
  MLong count;
  MLong width, height;    // the whole image
  // These are filled from the colour format by MdUtilsFormatColorID. bits sizes plane-0 rows, hf
  // divides the column offset and width of planes 1 and 2, and vf divides their rows.
  MLong bits, planes, hf, vf;
  MRECT region;
  MLong next;             // next row of the region to deliver
};

SrcComp *as(MCodecComponent *c) { return reinterpret_cast<SrcComp *>(c); }

MRESULT s_Init(MCodecComponent *c, MPVoid arg) {
  if (!c || !arg) return MDUTILS_ERR_INVALID_PARAM;
  SrcComp *s = as(c);
  const MBITMAP *b = static_cast<const MBITMAP *>(arg);
  // The format is decoded first, so an unknown format fails with that call's own result before any
  // size check.
  const MRESULT r = MdUtilsFormatColorID(b->dwPixelArrayFormat, &s->hf, &s->vf, &s->bits, &s->planes);
  if (r) return r;
  if (b->lWidth < 1 || b->lHeight < 1 || !b->pPlane[0]) return MDUTILS_ERR_INVALID_PARAM;
  s->strips = b, s->count = 1, s->width = b->lWidth, s->height = b->lHeight;
  // Each Init resets the region to the whole bitmap and restarts delivery at row 0.
  s->region = {0, 0, b->lWidth, b->lHeight};
  s->next = 0;
  return 0;
}

MRESULT s_Destroy(MCodecComponent *c) {
  if (!c) return MDUTILS_ERR_INVALID_PARAM;
  MdCompFree(c->hMgr, c);
  return 0;
}

MRESULT s_GetTypeID(MCodecComponent *c, MDWord *id) { return MdCompTypeID(c, id, MCODEC_ID_MBITMAP_SOURCE); }

MRESULT s_Version(MCodecComponent *, MLong *ma, MLong *mi, MLong *bu, MChar *text, MLong len) {
  return MdCompVersion(ma, mi, bu, text, len, 2, 0, 2, "01252007");
}

MRESULT s_GetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c || !buf) return MDUTILS_ERR_INVALID_PARAM;
  SrcComp *s = as(c);
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 1: if (size != 4) return 2; *w = 4; return 0;
    case 2: case 0x1007: if (size != 8) return 2; w[0] = s->width, w[1] = s->height; return 0;
    case 0x1005: if (size != 4) return 2; *w = s->bits; return 0;
    case 0x1006:
      if (size != 16) return 2;
      w[0] = s->region.left, w[1] = s->region.top, w[2] = s->region.right, w[3] = s->region.bottom;
      return 0;
    case 0x1008: if (size != 4) return 2; *w = static_cast<MLong>(MdUtilsNewColorID2Old(s->strips->dwPixelArrayFormat)); return 0;
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

MRESULT s_SetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c || size < 4 || !buf) return MDUTILS_ERR_INVALID_PARAM;
  SrcComp *s = as(c);
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 0x1006:
      // The region must be non-empty and inside the image. On 640x480, {0,0,640,480} passes, while
      // {10,10,10,20} fails because left is not below right.
      if (size != 16 || w[0] < 0 || w[1] < 0 || w[2] > s->width || w[3] > s->height || w[0] >= w[2] || w[1] >= w[3])
        return MDUTILS_ERR_INVALID_PARAM;
      s->region = {w[0], w[1], w[2], w[3]};
      // A new region restarts delivery at its top row.
      s->next = w[1];
      return 0;
    // The size can only be confirmed, never changed: any other value returns 3.
    case 0x1007: return (size == 8 && w[0] == s->width && w[1] == s->height) ? 0 : 3;
    case 0x1901: {
      // A list of strips of equal height, stacked from the top.
      if (size % static_cast<MLong>(sizeof(MBITMAP))) return MDUTILS_ERR_INVALID_PARAM;
      const MBITMAP *list = static_cast<const MBITMAP *>(buf);
      const MLong n = size / static_cast<MLong>(sizeof(MBITMAP));
      for (MLong i = 0; i < n; ++i)
        if (!list[i].pPlane[0] || list[i].lWidth != list[0].lWidth || list[i].lHeight != list[0].lHeight ||
            list[i].dwPixelArrayFormat != list[0].dwPixelArrayFormat)
          return MDUTILS_ERR_INVALID_PARAM;
      // The strips are only compared with each other. bits, planes and the subsampling factors
      // stay as Init set them.
      s->strips = list, s->count = n, s->width = list[0].lWidth, s->height = list[0].lHeight * n;
      s->region = {0, 0, s->width, s->height};
      s->next = 0;
      return 0;
    }
    case 1: case 2: case 0x1005: return 3;
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

MRESULT s_Scanlines(MCodecComponent *c, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!c || !planes || !pitches || !lines || !planes[0]) return MDUTILS_ERR_INVALID_PARAM;
  SrcComp *s = as(c);
  // *lines holds the rows asked for on entry and the rows delivered on return.
  const MLong want = *lines;
  *lines = 0;
  if (first) *first = s->next;
  const MLong rw = s->region.right - s->region.left;
  // The destination row is rounded up to a multiple of 4 bytes. For 24 bits and rw 10: 240 bits,
  // (240+31)>>5 = 8, so 32 bytes.
  const int64_t rowBytes = ((static_cast<int64_t>(s->bits) * rw + 31) >> 5) * 4;
  // This is the byte offset of region.left within a source row.
  const int64_t bytesLeft = static_cast<int64_t>(s->bits) * s->region.left / 8;
  for (MLong i = 0; i < want && s->next < s->region.bottom; ++i, ++s->next) {
    // With 16-row strips, row 40 is read from strip 2, row 8.
    const MLong sh = s->strips[0].lHeight, k = s->next / sh, y = s->next % sh;
    const MBITMAP &b = s->strips[k];
    // The copy is clamped to the bytes left in the source row. For 24 bits, width 10 and left 0,
    // avail is 30, so 30 of the 32 bytes are copied.
    const int64_t avail = static_cast<int64_t>(b.lWidth) * s->bits / 8 - bytesLeft;
    std::memcpy(planes[0] + static_cast<int64_t>(i) * pitches[0], b.pPlane[0] + static_cast<int64_t>(y) * b.lPitch[0] + bytesLeft,
                static_cast<size_t>(rowBytes < avail ? rowBytes : avail));
    // Chroma rows are copied only on every vf-th row counted from the region top, into output row
    // i / vf. The copy is ceil(rw / hf) bytes wide.
    if (s->planes == 3 && (s->next - s->region.top) % s->vf == 0)
      for (int p = 1; p < 3; ++p)
        if (planes[p] && b.pPlane[p])
          std::memcpy(planes[p] + static_cast<int64_t>(i / s->vf) * pitches[p],
                      b.pPlane[p] + static_cast<int64_t>(y / s->vf) * b.lPitch[p] + s->region.left / s->hf,
                      static_cast<size_t>((rw + s->hf - 1) / s->hf));
    ++*lines;
  }
  // This returns 0 even when the region is exhausted; a zero *lines is what marks the end.
  return 0;
}

const MCodecComponentOps kOps = {s_Init, s_Destroy, s_GetTypeID, s_Version, s_GetProp, s_SetProp, s_Scanlines};

}  // namespace

extern "C" MRESULT MDecoder_MBitmapCreate(MHandle mgr, MPVoid *out) {
  // MdCompCreate zeroes the component, so strips stays null until Init succeeds.
  return MdCompCreate(mgr, out, sizeof(SrcComp), &kOps);
}
