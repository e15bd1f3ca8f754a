// Result conversion, fitting and zooming sizes, and raw pixels written as a BMP file.
#include <cstdio>

#include "ajljpeg.h"
#include "mdbitmap.h"

namespace {

// Width-side test for fit-in: the side whose ratio to the box is larger sets the scale.
bool bigger(MLong a, MLong b) { return a > b; }

// Shared by fit-in (width side when rx > ry) and fit-out (width side when rx < ry).
void fit(MLong boxW, MLong boxH, MLong *w, MLong *h, double *scale, bool (*widthSide)(MLong, MLong)) {
  // Ratios in 1/1024 units choose the side held to the box, and the other side is scaled by the
  // same ratio, never below 1. For 4000x3000 into 800x800, rx is 5120 and ry 3840: fit-in gives
  // 800x600 with scale 0.2, and fit-out gives 1066x800 with scale 0.2665.
  if (!w || !h) return;
  // A non-positive size, or an image already inside the box, leaves w and h as they are with scale
  // 1; this holds for fit-out too.
  if (boxW <= 0 || boxH <= 0 || *w <= 0 || *h <= 0 || (boxW >= *w && boxH >= *h)) {
    if (scale) *scale = 1.0;
    return;
  }
  int64_t rx = (static_cast<int64_t>(*w) << 10) / boxW, ry = (static_cast<int64_t>(*h) << 10) / boxH;
  if (widthSide(static_cast<MLong>(rx), static_cast<MLong>(ry)) && rx > 0) {
    MLong old = *h;
    int64_t nh = (static_cast<int64_t>(*h) << 10) / rx;
    *w = boxW;
    *h = nh > 0 ? static_cast<MLong>(nh) : 1;
    // The scale is the ratio of the rounded new height to the old one.
    if (scale) *scale = static_cast<double>(*h) / old;
  } else if (ry > 0) {
    MLong old = *w;
    int64_t nw = (static_cast<int64_t>(*w) << 10) / ry;
    *h = boxH;
    *w = nw > 0 ? static_cast<MLong>(nw) : 1;
    if (scale) *scale = static_cast<double>(*w) / old;
  }
}

// Rounds half up for non-negative results: 101 at 0.5 gives 51.
MLong zoom(MLong v, double s) { return static_cast<MLong>(v * s + 0.5); }

// Low byte first, as BMP header fields are stored.
void put16(FILE *f, unsigned v) {
  std::fputc(static_cast<int>(v & 0xFF), f);
  std::fputc(static_cast<int>((v >> 8) & 0xFF), f);
}
void put32(FILE *f, uint32_t v) {
  put16(f, v & 0xFFFF);
  put16(f, v >> 16);
}

}  // namespace

extern "C" {

// When decoding, data-end and corrupt codes become read errors; when encoding, they become
// parameter and write errors. Codes not listed are returned unchanged.
MRESULT MdUtilsConvertResult(MRESULT code, MBool decoding) {
  switch (code) {
    case AJL_ERR_PARAM:
      return MDUTILS_ERR_INVALID_PARAM;
    case AJL_ERR_DATA_END:
      // Decoding, the file's data ended inside a block: a short read, as a cut PNG or BMP
      // reports it. Encoding, a coefficient too large for the tables.
      return decoding ? MDUTILS_ERR_READ : MDUTILS_ERR_INVALID_PARAM;
    case AJL_ERR_NOMEM:
      return MDUTILS_ERR_NO_MEMORY;
    case AJL_ERR_UNSUPPORTED:
      return MDUTILS_ERR_UNSUPPORTED;
    case AJL_ERR_CORRUPT:
      return decoding ? MDUTILS_ERR_READ : MDUTILS_ERR_WRITE;
    case AJL_ERR_WRITE:
      return MDUTILS_ERR_WRITE;
    case AJL_ERR_STOPPED:
      return MDUTILS_ERR_UNKNOWN;
    default:
      return code;
  }
}

MRESULT MdUtilsDecodeConvertResult(MRESULT code) { return MdUtilsConvertResult(code, MTrue); }

// The library call's result is mapped with the encoding rules.
MRESULT MdUtilsJpgEncoderAttachStream(MByte *first, MLong *firstSize, MLong attach, const MByte *second,
                                      MLong secondSize) {
  return MdUtilsEncodeConvertResult(ajlJpgEncoderAttachStream(first, firstSize, attach, second, secondSize));
}

MRESULT MdUtilsJpgAttachStream(MByte *first, MLong *firstSize, MLong attach, const MByte *second, MLong secondSize) {
  return MdUtilsJpgEncoderAttachStream(first, firstSize, attach, second, secondSize);
}
MRESULT MdUtilsEncodeConvertResult(MRESULT code) { return MdUtilsConvertResult(code, MFalse); }

void MdUtilsCalcFitinSize(MLong boxW, MLong boxH, MLong *w, MLong *h, double *scale) {
  fit(boxW, boxH, w, h, scale, bigger);
}

void MdUtilsCalcFitoutSize(MLong boxW, MLong boxH, MLong *w, MLong *h, double *scale) {
  fit(boxW, boxH, w, h, scale, [](MLong a, MLong b) { return a < b; });
}

// Each side is zoomed and kept at least 1; a null pointer skips that side.
void MdUtilsCalcZoomSize(MLong *w, MLong *h, double s) {
  if (w) {
    *w = zoom(*w, s);
    if (*w < 1) *w = 1;
  }
  if (h) {
    *h = zoom(*h, s);
    if (*h < 1) *h = 1;
  }
}

// Each edge is rounded on its own, with no minimum: left 1 and right 4 at 0.5 give 1 and 2, width
// 1, although a width of 3 zooms to 2.
void MdUtilsCalcZoomRegion(MRECT *r, double s) {
  if (!r) return;
  r->left = zoom(r->left, s);
  r->top = zoom(r->top, s);
  r->right = zoom(r->right, s);
  r->bottom = zoom(r->bottom, s);
}

// Writes an uncompressed BMP and returns 1 when the file closes cleanly, 0 for bad arguments, a
// size beyond 32 bits or a failed open. Rows are padded to 4 bytes, so width 5 at 24 bits gives
// 16-byte rows. The height is written positive, which BMP reads as bottom-up: px's first row is
// the picture's bottom row.
MLong MdUtilsSaveAsBmp(const MChar *path, const MByte *px, MLong width, MLong height, MLong bits) {
  if (!path || !px || width <= 0 || height <= 0 || bits <= 0 || bits > 32) return 0;
  int64_t rowBytes = ((static_cast<int64_t>(width) * bits + 31) >> 5) * 4;
  int64_t pixelBytes = rowBytes * height;
  // The pixel offset is the 14-byte file header plus the 40-byte info header, plus 16 bytes of
  // masks for 16 bits, a 1024-byte grey table for 8 bits, or an 8-byte table for 1 bit.
  uint32_t offset = bits == 16 ? 70 : bits == 8 ? 1078 : bits == 1 ? 62 : 54;
  if (pixelBytes + offset > 0xFFFFFFFFLL) return 0;
  FILE *f = std::fopen(path, "wb");
  if (!f) return 0;
  std::fputc('B', f);
  std::fputc('M', f);
  put32(f, static_cast<uint32_t>(offset + pixelBytes));
  put16(f, 0);
  put16(f, 0);
  put32(f, offset);
  put32(f, 40);
  put32(f, static_cast<uint32_t>(width));
  put32(f, static_cast<uint32_t>(height));
  put16(f, 1);
  put16(f, static_cast<unsigned>(bits));
  // Compression 3 (bit fields) for 16 bits, otherwise 0; the five zero words that follow are image
  // size, both resolutions and both colour counts.
  put32(f, bits == 16 ? 3 : 0);
  for (int i = 0; i < 5; ++i) put32(f, 0);
  if (bits == 16) {
    // Masks of 5-6-5 for red, green and blue, then a zero word that fills the 16 bytes reserved by
    // offset 70.
    put32(f, 0xF800);
    put32(f, 0x7E0);
    put32(f, 0x1F);
    put32(f, 0);
  } else if (bits == 8) {
    // Grey ramp: entry i holds i in blue, green and red.
    for (int i = 0; i < 256; ++i) put32(f, static_cast<uint32_t>(i | i << 8 | i << 16));
  } else if (bits == 1) {
    // Two-entry colour table (black, white) in the room the header declares.
    put32(f, 0);
    put32(f, 0xFFFFFF);
  }
  std::fwrite(px, 1, static_cast<size_t>(pixelBytes), f);
  return std::fclose(f) == 0 ? 1 : 0;
}

}  // extern "C"
