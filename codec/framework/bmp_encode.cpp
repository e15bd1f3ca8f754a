// BMP encoder component: writes rows as an uncompressed Windows bitmap, 24-bit B, G, R or 8-bit
// grey (with a grey colour table), rows stored top-down (negative height) so that they can be
// written as they arrive.
#include <cstring>

#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

// base must stay first, because as() reinterprets the component pointer as this struct.
struct BmpEnc {
  MCodecComponent base;
  HMSTREAM stream;
  MLong width, height, fmt;
  // Rows written so far; property 0x2012 compares it with height.
  MLong rowsDone;
  // Set once a row write fails and never cleared, so property 0x2012 keeps reporting an error.
  MLong failed;
  MByte *row;
};

BmpEnc *as(MCodecComponent *c) { return reinterpret_cast<BmpEnc *>(c); }

// Row size, 4-byte aligned, at 8 bits for id 29 and 24 otherwise: width 5 at 24 bits gives ((120 +
// 31) >> 5) * 4 = 16.
MLong rowBytes(const BmpEnc *e) { return ((e->width * (e->fmt == 29 ? 8 : 24) + 31) >> 5) * 4; }

// Writes the n low bytes of v, least significant first, as the header fields need.
void put(MByte *p, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<MByte>(v >> (8 * i));
}

MRESULT s_Init(MCodecComponent *c, MPVoid descArg) {
  if (!c || !descArg) return MDUTILS_ERR_INVALID_PARAM;
  BmpEnc *e = as(c);
  const MCodecEncodeParam *d = static_cast<const MCodecEncodeParam *>(descArg);
  // Only ids 2 and 29 are encoded; any other answers 3.
  if (d->dwColor != 2 && d->dwColor != 29) return 3;
  // The 0x3FFFFFF limit keeps width * 24 + 31 in rowBytes within a 32-bit MLong.
  if (!d->hStream || d->lWidth < 1 || d->lHeight < 1 || d->lWidth > 0x3FFFFFF || d->lHeight > 0x3FFFFFF)
    return MDUTILS_ERR_INVALID_PARAM;
  e->stream = d->hStream, e->width = d->lWidth, e->height = d->lHeight, e->fmt = static_cast<MLong>(d->dwColor);
  const int64_t stride = rowBytes(e), pal = e->fmt == 29 ? 1024 : 0;
  // The file size must fit its 32-bit header field: a 1000 by 1000 grey image gives 54 + 1024 +
  // 1000000 = 1001078 bytes.
  const int64_t total = 54 + pal + stride * e->height;
  if (total > 0x7FFFFFFF) return MDUTILS_ERR_INVALID_PARAM;
  e->row = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(stride)));
  if (!e->row) return MDUTILS_ERR_NO_MEMORY;
  MByte h[54];
  std::memset(h, 0, sizeof(h));
  h[0] = 'B', h[1] = 'M';
  put(h + 2, static_cast<uint32_t>(total), 4);
  put(h + 10, static_cast<uint32_t>(54 + pal), 4);
  put(h + 14, 40, 4);
  put(h + 18, static_cast<uint32_t>(e->width), 4);
  // A negative height marks rows stored top-down.
  put(h + 22, static_cast<uint32_t>(-e->height), 4);
  put(h + 26, 1, 2);
  put(h + 28, e->fmt == 29 ? 8 : 24, 2);
  put(h + 34, static_cast<uint32_t>(stride * e->height), 4);
  // Horizontal and vertical resolution, in pixels per metre.
  put(h + 38, 2835, 4), put(h + 42, 2835, 4);
  if (e->fmt == 29) put(h + 46, 256, 4);
  // A short header write returns MDUTILS_ERR_WRITE; the row buffer stays allocated and is freed by
  // s_Destroy.
  if (MStreamWrite(e->stream, h, 54) != 54) return MDUTILS_ERR_WRITE;
  if (pal) {
    MByte p[1024];
    // Grey ramp: entry i is i, i, i, 0.
    for (int i = 0; i < 256; ++i) p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = static_cast<MByte>(i), p[4 * i + 3] = 0;
    if (MStreamWrite(e->stream, p, 1024) != 1024) return MDUTILS_ERR_WRITE;
  }
  return 0;
}

MRESULT s_Destroy(MCodecComponent *c) {
  if (!c) return MDUTILS_ERR_INVALID_PARAM;
  BmpEnc *e = as(c);
  if (e->row) MMemFree(nullptr, e->row);
  MdCompFree(c->hMgr, c);
  return 0;
}

MRESULT s_GetTypeID(MCodecComponent *c, MDWord *id) { return MdCompTypeID(c, id, MCODEC_ID_BMP_ENCODER); }

MRESULT s_Version(MCodecComponent *, MLong *ma, MLong *mi, MLong *bu, MChar *text, MLong len) {
  return MdCompVersion(ma, mi, bu, text, len, 2, 0, 2, "01252007");
}

MRESULT s_SetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c || !buf) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 0x2002:
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      // A format other than 2 or 29 is replaced by 2 in the caller's buffer and still returns 0;
      // the factory reads the value back as the component's format.
      if (*w != 2 && *w != 29) *w = 2;
      return 0;
    // Accepted and ignored.
    case 0x2203: return 0;
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

MRESULT s_GetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c || !buf) return MDUTILS_ERR_INVALID_PARAM;
  BmpEnc *e = as(c);
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 2: if (size != 8) return 2; w[0] = e->width, w[1] = e->height; return 0;
    case 0x2012:
      // End of the stream: every row must have arrived and been written.
      if (size != 4) return 2;
      *w = static_cast<MLong>(54 + (e->fmt == 29 ? 1024 : 0) + static_cast<int64_t>(rowBytes(e)) * e->rowsDone);
      return (e->failed || e->rowsDone != e->height) ? MDUTILS_ERR_WRITE : 0;
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

MRESULT s_Scanlines(MCodecComponent *c, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!c || !planes || !pitches || !lines || !planes[0]) return MDUTILS_ERR_INVALID_PARAM;
  BmpEnc *e = as(c);
  // No row buffer means s_Init has not succeeded.
  if (!e->row) return MDUTILS_ERR_BAD_STATE;
  // first receives the index of the next row to be written.
  if (first) *first = e->rowsDone;
  const MLong want = *lines;
  *lines = 0;
  const MLong stride = rowBytes(e), used = e->width * (e->fmt == 29 ? 1 : 3);
  // Rows past the declared height are dropped; lines reports only rows written.
  for (MLong i = 0; i < want && e->rowsDone < e->height; ++i) {
    // The padding past the pixel bytes is zeroed before each copy, so every row's tail is 0.
    std::memset(e->row + used, 0, static_cast<size_t>(stride - used));
    std::memcpy(e->row, planes[0] + static_cast<int64_t>(i) * pitches[0], static_cast<size_t>(used));
    if (MStreamWrite(e->stream, e->row, stride) != stride) {
      e->failed = 1;
      return MDUTILS_ERR_WRITE;
    }
    ++e->rowsDone;
    ++*lines;
  }
  return 0;
}

const MCodecComponentOps kOps = {s_Init, s_Destroy, s_GetTypeID, s_Version, s_GetProp, s_SetProp, s_Scanlines};

}  // namespace

extern "C" MRESULT MEncoder_BMPCreate(MHandle mgr, MPVoid *out) {
  return MdCompCreate(mgr, out, sizeof(BmpEnc), &kOps);
}
