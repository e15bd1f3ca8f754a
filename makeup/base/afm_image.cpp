// The makeup toolkit's image record: interior format codes, buffer geometry, copies, pixel access,
// drawing and resampling.
#include "afm_base.h"

namespace {

// Rounds up to the next multiple of 4, e.g. 5 gives 8 and 8 stays 8; every row pitch below is kept
// 4-byte aligned this way.
inline MLong align4(MLong v) { return (v + 3) & ~3; }

// Bytes per pixel of packed codes (0 when the packed layout is unknown).
MLong packedBpp(MDWord fmt) {
  // For layout 0 the low nibble of the code is itself the byte count per pixel. Layout 0x01 and
  // layouts 0x21 to 0x26 count as two bytes per pixel; any other packed layout yields 0, which
  // callers treat as an unsupported code.
  const MDWord layout = AFM_FMT_LAYOUT(fmt);
  if (layout == 0) return (MLong)(fmt & 15);
  if (layout == 0x01 || (layout >= 0x21 && layout <= 0x26)) return 2;
  return 0;
}

// The second nibble of the code scales byte counts (pitches, copy widths, packed row counts). A
// zero nibble is read as 1 so that sizes never collapse to zero.
MLong sampleFactor(MDWord fmt) {
  MLong f = (MLong)((fmt >> 4) & 15);
  return f < 1 ? 1 : f;
}

// Geometry of the planes of a planar code: per plane row bytes (pitch), number of rows, and
// horizontal/vertical subsampling of the plane's samples.
struct PlaneGeo {
  // Only the first planes entries of each array are filled; planes is between 1 and 4.
  int planes;
  MLong pitch[4];
  MLong rows[4];
  MLong copyBytes[4];  // bytes per row that carry pixels
  // Divisors applied to a pixel's x and y to find its sample in that plane; 1 means full
  // resolution.
  int xsub[4], ysub[4];
};

PlaneGeo planarGeo(MDWord fmt, MLong w, MLong h) {
  PlaneGeo g{};
  const MDWord layout = AFM_FMT_LAYOUT(fmt);
  const MLong f = sampleFactor(fmt);
  // Width and height rounded up to even, so that half-size planes still cover an odd last column
  // or row. Example: w=5 gives w2=6, so the half-width planes get pitch align4(3)=4.
  const MLong w2 = (w + 1) & ~1;
  const MLong h2 = (h + 1) & ~1;
  for (int k = 0; k < 4; ++k) g.xsub[k] = g.ysub[k] = 1;
  switch (layout) {
    // Three planes with full row count; the second and third are half width, so only x is
    // subsampled.
    case 0x20:
      g.planes = 3;
      g.pitch[0] = align4(w2) * f;
      g.rows[0] = h;
      g.pitch[1] = g.pitch[2] = align4(w2 / 2) * f;
      g.rows[1] = g.rows[2] = h;
      g.copyBytes[0] = w * f;
      g.copyBytes[1] = g.copyBytes[2] = (w / 2) * f;
      g.xsub[1] = g.xsub[2] = 2;
      break;
    // Two planes of equal pitch, row count and copy width.
    case 0x26:
      g.planes = 2;
      g.pitch[0] = g.pitch[1] = align4(w2) * f;
      g.rows[0] = g.rows[1] = h;
      g.copyBytes[0] = g.copyBytes[1] = w * f;
      break;
    // Three planes; the second and third have half width and half rows. The first plane uses h2
    // rows, so an odd height gets one spare row. Example: h=5 gives 6, 3 and 3 rows.
    case 0x40:
      g.planes = 3;
      g.pitch[0] = align4(w2) * f;
      g.rows[0] = h2;
      g.pitch[1] = g.pitch[2] = align4(w2 / 2) * f;
      g.rows[1] = g.rows[2] = h2 / 2;
      g.copyBytes[0] = w * f;
      g.copyBytes[1] = g.copyBytes[2] = (w / 2) * f;
      g.xsub[1] = g.xsub[2] = 2;
      g.ysub[1] = g.ysub[2] = 2;
      break;
    // Two planes; the second keeps full pitch and copy width but has half the rows, so only its
    // ysub is 2 while xsub stays 1.
    case 0x41:
    case 0x42:
      g.planes = 2;
      g.pitch[0] = g.pitch[1] = align4(w2) * f;
      g.rows[0] = h2;
      g.rows[1] = h2 / 2;
      g.copyBytes[0] = g.copyBytes[1] = w * f;
      g.ysub[1] = 2;
      break;
    // Plane count comes from the low nibble, clamped to 1..4. Every plane is full size, and its
    // pitch is aligned from the unrounded width.
    default: {
      int n = (int)(fmt & 15);
      if (n < 1) n = 1;
      if (n > 4) n = 4;
      g.planes = n;
      for (int k = 0; k < n; ++k) {
        g.pitch[k] = align4(w) * f;
        g.rows[k] = h;
        g.copyBytes[k] = w * f;
      }
      break;
    }
  }
  return g;
}

// x is a byte column, not a pixel index; callers multiply by bytes per pixel or divide by
// subsampling themselves. y*pitch is computed in ptrdiff_t width.
inline MByte *at(const ASVLOFFSCREEN *img, int plane, MLong x, MLong y) {
  return img->ppu8Plane[plane] + (ptrdiff_t)y * img->pi32Pitch[plane] + x;
}

inline bool inside(const ASVLOFFSCREEN *img, MLong x, MLong y) {
  return x >= 0 && y >= 0 && x < img->i32Width && y < img->i32Height;
}

// Byte offsets of Y (of pixel x), U and V inside a packed 4:2:2 pair; false for other codes.
bool packedOffsets(MDWord fmt, MLong x, int *iy, int *iu, int *iv) {
  // Both pixels of a 4:2:2 pair share one 4-byte group that starts at byte (x&~1)*2. Example for
  // YUYV at x=5: the group starts at byte 8, and Y, U and V sit at offsets 2, 1 and 3.
  const int odd = (int)(x & 1);
  switch (fmt) {
    case AFM_IFMT_YUYV: *iy = odd ? 2 : 0; *iu = 1; *iv = 3; return true;
    case AFM_IFMT_UYVY: *iy = odd ? 3 : 1; *iu = 0; *iv = 2; return true;
    case AFM_IFMT_YYUV: *iy = odd; *iu = 2; *iv = 3; return true;
    case AFM_IFMT_Y1VY0U: *iy = odd ? 0 : 2; *iu = 3; *iv = 1; return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

// Every plane is carved from one allocation, laid out back to back in plane order, which is why
// release frees only plane 0. Width and height are stored even when allocation later fails.
SP_EXPORT MLong afmImgCreate(MHandle hMem, ASVLOFFSCREEN *pImg, MDWord fmt, MLong w, MLong h) {
  if (!pImg) return AFM_ERR_NULL;
  if (w < 0 || h < 0) return AFM_ERR_GENERIC;
  pImg->u32PixelArrayFormat = fmt;
  pImg->i32Width = w;
  pImg->i32Height = h;
  // Unused planes read as null with pitch 0, which is what the null checks in set and copy rely
  // on.
  for (int k = 0; k < 4; ++k) {
    pImg->ppu8Plane[k] = nullptr;
    pImg->pi32Pitch[k] = 0;
  }
  const MLong f = sampleFactor(fmt);
  int64_t total = 0;
  PlaneGeo g{};
  // Planar total is the sum of pitch times rows over the planes given by planarGeo.
  if (AFM_FMT_PLANAR(fmt)) {
    g = planarGeo(fmt, w, h);
    for (int k = 0; k < g.planes; ++k) total += (int64_t)g.pitch[k] * g.rows[k];
  } else {
    const MLong bpp = packedBpp(fmt);
    if (bpp == 0) return AFM_ERR_FORMAT;
    g.planes = 1;
    // Layout 0 uses w*bpp bytes per row; other packed layouts use two bytes per pixel. The sample
    // factor scales the row count here, not the pitch. Example: w=3 with bpp 3 gives pitch
    // align4(9)=12.
    g.pitch[0] = AFM_FMT_LAYOUT(fmt) == 0 ? align4(w * bpp) : align4(2 * w);
    g.rows[0] = h * f;
    total = (int64_t)g.pitch[0] * g.rows[0];
  }
  // Both an empty image (w or h zero) and a total above 0x7FFFFFF0 fail before allocation. The
  // upper limit keeps the cast to MLong positive.
  if (total <= 0 || total > 0x7FFFFFF0) return total == 0 ? AFM_ERR_NO_MEMORY : AFM_ERR_NO_MEMORY;
  MByte *buf = (MByte *)MMemAlloc(hMem, (MLong)total);
  if (!buf) return AFM_ERR_NO_MEMORY;
  MByte *p = buf;
  // Each plane pointer advances by pitch times rows, in the same order used to sum the total.
  for (int k = 0; k < g.planes; ++k) {
    pImg->ppu8Plane[k] = p;
    pImg->pi32Pitch[k] = g.pitch[k];
    p += (ptrdiff_t)g.pitch[k] * g.rows[k];
  }
  return AFM_OK;
}

// Only plane 0 is freed because create places all planes in that one block. The other plane
// pointers and the pitches are left as they were.
SP_EXPORT void afmImgRelease(MHandle hMem, ASVLOFFSCREEN *pImg) {
  if (!pImg || !pImg->ppu8Plane[0]) return;
  MMemFree(hMem, pImg->ppu8Plane[0]);
  pImg->ppu8Plane[0] = nullptr;
}

// Fills whole rows including pitch padding. Null planes are skipped, so a record with only some
// planes set is still accepted.
SP_EXPORT MLong afmImgSet(ASVLOFFSCREEN *pImg, MLong value) {
  const MDWord fmt = pImg->u32PixelArrayFormat;
  const MLong h = pImg->i32Height;
  if (AFM_FMT_PLANAR(fmt)) {
    const PlaneGeo g = planarGeo(fmt, pImg->i32Width, h);
    for (int k = 0; k < g.planes; ++k) {
      if (!pImg->ppu8Plane[k]) continue;
      // A plane with ysub 2 gets h/2 rows by integer division, e.g. 2 rows for h=5; planes with
      // full rows use h.
      const MLong rows = (k > 0 && g.ysub[k] == 2) ? h / 2 : h;
      MMemSet(pImg->ppu8Plane[k], (MByte)value, pImg->pi32Pitch[k] * rows);
    }
  } else if (pImg->ppu8Plane[0]) {
    MMemSet(pImg->ppu8Plane[0], (MByte)value, pImg->pi32Pitch[0] * h);
  }
  return AFM_OK;
}

SP_EXPORT MLong afmImgCpy(const ASVLOFFSCREEN *pSrc, ASVLOFFSCREEN *pDst) {
  // Copying a record onto itself returns at once; the codes must match exactly, and width and
  // height are taken from the source.
  if (pSrc == pDst) return AFM_OK;
  const MDWord fmt = pSrc->u32PixelArrayFormat;
  if (fmt != pDst->u32PixelArrayFormat) return AFM_ERR_FORMAT;
  const MLong w = pSrc->i32Width, h = pSrc->i32Height;
  if (AFM_FMT_PLANAR(fmt)) {
    const PlaneGeo g = planarGeo(fmt, w, h);
    for (int k = 0; k < g.planes; ++k) {
      if (!pSrc->ppu8Plane[k] || !pDst->ppu8Plane[k]) return AFM_ERR_GENERIC;
      // Only copyBytes per row are written, so padding bytes in the destination keep their old
      // values.
      const MLong rows = g.ysub[k] == 2 ? h / 2 : h;
      afmJImgMemCpy(pDst->ppu8Plane[k], pDst->pi32Pitch[k], pSrc->ppu8Plane[k], pSrc->pi32Pitch[k], g.copyBytes[k],
                    rows);
    }
    return AFM_OK;
  }
  MLong bytes;
  // Packed codes whose low nibble is 3 copy bpp*w bytes per row, e.g. 30 for w=10 with bpp 3.
  // Other packed codes copy w bytes before the sample factor is applied.
  if ((fmt & 15) == 3) {
    const MLong bpp = packedBpp(fmt);
    if (bpp == 0) return AFM_ERR_FORMAT;
    bytes = bpp * w;
  } else {
    bytes = w;
  }
  if (!pSrc->ppu8Plane[0] || !pDst->ppu8Plane[0]) return AFM_ERR_GENERIC;
  afmJImgMemCpy(pDst->ppu8Plane[0], pDst->pi32Pitch[0], pSrc->ppu8Plane[0], pSrc->pi32Pitch[0],
                bytes * sampleFactor(fmt), h);
  return AFM_OK;
}

SP_EXPORT MLong afmImgCpyEx(const ASVLOFFSCREEN *pSrc, MLong sx, MLong sy, ASVLOFFSCREEN *pDst, MLong dx, MLong dy,
                            MLong w, MLong h) {
  // No clipping is done: both rectangles must lie inside their images. Zero or negative sizes
  // return OK without copying.
  if (pSrc == pDst) return AFM_OK;
  const MDWord fmt = pSrc->u32PixelArrayFormat;
  if (fmt != pDst->u32PixelArrayFormat) return AFM_ERR_FORMAT;
  if (w <= 0 || h <= 0) return AFM_OK;
  if (AFM_FMT_PLANAR(fmt)) {
    const PlaneGeo g = planarGeo(fmt, pSrc->i32Width, pSrc->i32Height);
    for (int k = 0; k < g.planes; ++k) {
      if (!pSrc->ppu8Plane[k] || !pDst->ppu8Plane[k]) return AFM_ERR_GENERIC;
      // Coordinates and sizes are in pixels and are divided by each plane's subsampling. Example:
      // sx=5, w=9 in a plane with xsub 2 starts at column 2 and copies 4 bytes per row.
      const int xs = g.xsub[k], ys = g.ysub[k];
      afmJImgMemCpy(at(pDst, k, dx / xs, dy / ys), pDst->pi32Pitch[k], at(pSrc, k, sx / xs, sy / ys),
                    pSrc->pi32Pitch[k], w / xs, h / ys);
    }
    return AFM_OK;
  }
  // Only packed codes with low nibble 3 scale x and w by bytes per pixel; for the other packed
  // codes, coordinates and widths are used as byte counts.
  MLong bpp = 1;
  if ((fmt & 15) == 3) {
    bpp = packedBpp(fmt);
    if (bpp == 0) return AFM_ERR_FORMAT;
  }
  if (!pSrc->ppu8Plane[0] || !pDst->ppu8Plane[0]) return AFM_ERR_GENERIC;
  afmJImgMemCpy(at(pDst, 0, dx * bpp, dy), pDst->pi32Pitch[0], at(pSrc, 0, sx * bpp, sy), pSrc->pi32Pitch[0],
                w * bpp, h);
  return AFM_OK;
}

// Moves the plane pointers in place so that the record views a sub-image starting at (x, y). Width
// and height are not changed, and repeated calls add up.
SP_EXPORT MLong afmImgOffset(ASVLOFFSCREEN *pImg, MLong x, MLong y) {
  const MDWord fmt = pImg->u32PixelArrayFormat;
  const MLong f = sampleFactor(fmt);
  if (AFM_FMT_PLANAR(fmt)) {
    const PlaneGeo g = planarGeo(fmt, pImg->i32Width, pImg->i32Height);
    for (int k = 0; k < g.planes; ++k) {
      if (!pImg->ppu8Plane[k]) continue;
      const MDWord layout = AFM_FMT_LAYOUT(fmt);
      MLong col = x / g.xsub[k];
      // For the two-plane layouts the second plane holds pairs, so x is rounded down to even to
      // land on a pair start. Example: x=5 gives byte 4, times the sample factor.
      if (k == 1 && (layout == 0x26 || layout == 0x41 || layout == 0x42)) col = x & ~1;
      pImg->ppu8Plane[k] += (ptrdiff_t)f * col + (ptrdiff_t)pImg->pi32Pitch[k] * (y / g.ysub[k]);
    }
    return AFM_OK;
  }
  MLong bpp = packedBpp(fmt);
  if (bpp == 0) bpp = 1;
  // The packed offset is f*x*bpp bytes; codes with unknown bpp are treated as one byte per pixel.
  pImg->ppu8Plane[0] += (ptrdiff_t)f * (x * bpp) + (ptrdiff_t)pImg->pi32Pitch[0] * y;
  return AFM_OK;
}

SP_EXPORT MLong afmImgOffset_YUYV(ASVLOFFSCREEN *pImg, MLong x, MLong y) {
  // Two bytes per pixel with no rounding of x, so an odd x lands in the middle of a pair.
  pImg->ppu8Plane[0] += (ptrdiff_t)2 * x + (ptrdiff_t)pImg->pi32Pitch[0] * y;
  return AFM_OK;
}

SP_EXPORT void afmImgRect(MRECT *pRect, MLong w, MLong h) {
  pRect->left = 0;
  pRect->top = 0;
  pRect->right = w;
  pRect->bottom = h;
}

// Returns 0x00YYUUVV: the Y of the addressed half of the pair plus the pair's shared U and V.
// Example: x=3 reads the group at byte 4 and takes Y from p[2].
SP_EXPORT MDWord afmImgGetPixel_YUYV(const ASVLOFFSCREEN *pImg, MLong x, MLong y) {
  const MByte *p = at(pImg, 0, (x & ~1) * 2, y);
  return ((MDWord)p[(x & 1) ? 2 : 0] << 16) | ((MDWord)p[1] << 8) | p[3];
}

SP_EXPORT void afmImgSetPixel_YUYV(ASVLOFFSCREEN *pImg, MLong x, MLong y, MDWord word) {
  MByte *p = at(pImg, 0, (x & ~1) * 2, y);
  // U and V belong to both pixels of the pair, so setting either pixel overwrites the neighbour's
  // chroma.
  p[(x & 1) ? 2 : 0] = (MByte)(word >> 16);
  p[1] = (MByte)(word >> 8);
  p[3] = (MByte)word;
}

// Every format is returned as three bytes packed high to low into one word. Unknown codes return
// 0.
SP_EXPORT MDWord afmImgGetPixel(const ASVLOFFSCREEN *pImg, MLong x, MLong y) {
  const MDWord fmt = pImg->u32PixelArrayFormat;
  int iy, iu, iv;
  if (packedOffsets(fmt, x, &iy, &iu, &iv)) {
    const MByte *p = at(pImg, 0, (x & ~1) * 2, y);
    return ((MDWord)p[iy] << 16) | ((MDWord)p[iu] << 8) | p[iv];
  }
  switch (fmt) {
    case AFM_IFMT_GRAY1:
      // A grey pixel reports 0x80 for both chroma bytes.
      return ((MDWord)*at(pImg, 0, x, y) << 16) | 0x8080;
    case AFM_IFMT_YUV444P:
    case AFM_IFMT_GRAY3_ALT:
      // Three full-resolution planes, one byte each.
      return ((MDWord)*at(pImg, 0, x, y) << 16) | ((MDWord)*at(pImg, 1, x, y) << 8) | *at(pImg, 2, x, y);
    case AFM_IFMT_YUV:
    case AFM_IFMT_YUV_ALT1:
    case AFM_IFMT_RGB:
    case AFM_IFMT_BGR:
    case AFM_IFMT_YUV_ALT2: {
      // The three stored bytes are returned in memory order for all five codes; no channel is
      // swapped between RGB and BGR.
      const MByte *p = at(pImg, 0, 3 * x, y);
      return ((MDWord)p[0] << 16) | ((MDWord)p[1] << 8) | p[2];
    }
    case AFM_IFMT_Y8U4V4: {
      // Pixels come in 16-byte groups of 8: bytes 0..7 hold the first byte of each pixel, 8..11
      // the second and 12..15 the third, each shared by a pair. Example: x=13 reads group 1 at
      // byte 16 with k=5, i.e. bytes 5, 10 and 14.
      const MByte *g = at(pImg, 0, (x / 8) * 16, y);
      const int k = (int)(x % 8);
      return ((MDWord)g[k] << 16) | ((MDWord)g[8 + k / 2] << 8) | g[12 + k / 2];
    }
    case AFM_IFMT_YUV422P:
      return ((MDWord)*at(pImg, 0, x, y) << 16) | ((MDWord)*at(pImg, 1, x / 2, y) << 8) | *at(pImg, 2, x / 2, y);
    case AFM_IFMT_YUV422LP: {
      // The second plane interleaves two bytes per pixel pair at byte x&~1 of the same row.
      const MByte *c = at(pImg, 1, x & ~1, y);
      return ((MDWord)*at(pImg, 0, x, y) << 16) | ((MDWord)c[0] << 8) | c[1];
    }
    case AFM_IFMT_YUV420P:
      return ((MDWord)*at(pImg, 0, x, y) << 16) | ((MDWord)*at(pImg, 1, x / 2, y / 2) << 8) |
             *at(pImg, 2, x / 2, y / 2);
    case AFM_IFMT_YUV420LP:
    case AFM_IFMT_YUV420VU: {
      // Same pairing on a half-row plane; iu2 selects which byte of the pair is returned second,
      // so the two codes differ only in the swapped order.
      const MByte *c = at(pImg, 1, x & ~1, y / 2);
      const int iu2 = fmt == AFM_IFMT_YUV420LP ? 0 : 1;
      return ((MDWord)*at(pImg, 0, x, y) << 16) | ((MDWord)c[iu2] << 8) | c[1 - iu2];
    }
    default:
      return 0;
  }
}

SP_EXPORT void afmImgSetPixel(ASVLOFFSCREEN *pImg, MLong x, MLong y, MDWord word) {
  const MDWord fmt = pImg->u32PixelArrayFormat;
  // The three bytes of word from high to low, matching the order afmImgGetPixel returns.
  const MByte b0 = (MByte)(word >> 16), b1 = (MByte)(word >> 8), b2 = (MByte)word;
  int iy, iu, iv;
  // YYUV is left out of the packed path, so writes to it reach the switch default and change
  // nothing.
  if (fmt != AFM_IFMT_YYUV && packedOffsets(fmt, x, &iy, &iu, &iv)) {
    MByte *p = at(pImg, 0, (x & ~1) * 2, y);
    p[iy] = b0;
    p[iu] = b1;
    p[iv] = b2;
    return;
  }
  switch (fmt) {
    case AFM_IFMT_GRAY1:
      *at(pImg, 0, x, y) = b0;
      break;
    case AFM_IFMT_YUV444P:
      *at(pImg, 0, x, y) = b0;
      *at(pImg, 1, x, y) = b1;
      *at(pImg, 2, x, y) = b2;
      break;
    case AFM_IFMT_YUV:
    case AFM_IFMT_YUV_ALT1:
    case AFM_IFMT_RGB:
    case AFM_IFMT_BGR:
    case AFM_IFMT_YUV_ALT2: {
      MByte *p = at(pImg, 0, 3 * x, y);
      p[0] = b0;
      p[1] = b1;
      p[2] = b2;
      break;
    }
    case AFM_IFMT_Y8U4V4: {
      // Neighbouring pixels k and k^1 share their chroma bytes, so the last write to either pixel
      // sets both.
      MByte *g = at(pImg, 0, (x / 8) * 16, y);
      const int k = (int)(x % 8);
      g[k] = b0;
      g[8 + k / 2] = b1;
      g[12 + k / 2] = b2;
      break;
    }
    case AFM_IFMT_YUV422P:
      *at(pImg, 0, x, y) = b0;
      *at(pImg, 1, x / 2, y) = b1;
      *at(pImg, 2, x / 2, y) = b2;
      break;
    case AFM_IFMT_YUV422LP: {
      // Writing either pixel of a pair rewrites the pair's shared chroma.
      MByte *c = at(pImg, 1, x & ~1, y);
      *at(pImg, 0, x, y) = b0;
      c[0] = b1;
      c[1] = b2;
      break;
    }
    case AFM_IFMT_YUV420P:
      *at(pImg, 0, x, y) = b0;
      *at(pImg, 1, x / 2, y / 2) = b1;
      *at(pImg, 2, x / 2, y / 2) = b2;
      break;
    case AFM_IFMT_YUV420LP:
    case AFM_IFMT_YUV420VU: {
      MByte *c = at(pImg, 1, x & ~1, y / 2);
      const int iu2 = fmt == AFM_IFMT_YUV420LP ? 0 : 1;
      *at(pImg, 0, x, y) = b0;
      c[iu2] = b1;
      c[1 - iu2] = b2;
      break;
    }
    default:
      break;
  }
}

// Returns the top byte of the pixel word for the listed codes only; any other code, RGB and BGR
// included, gives 0.
SP_EXPORT MLong afmImgGetY(const ASVLOFFSCREEN *pImg, MLong x, MLong y) {
  switch (pImg->u32PixelArrayFormat) {
    case AFM_IFMT_GRAY1:
    case AFM_IFMT_YUV444P:
    case AFM_IFMT_YUV:
    case AFM_IFMT_YUYV:
    case AFM_IFMT_UYVY:
    case AFM_IFMT_Y1VY0U:
    case AFM_IFMT_YYUV:
    case AFM_IFMT_YUV422P:
    case AFM_IFMT_YUV422LP:
    case AFM_IFMT_YUV420P:
    case AFM_IFMT_YUV420LP:
    case AFM_IFMT_YUV420VU:
      return (MLong)((afmImgGetPixel(pImg, x, y) >> 16) & 255);
    default:
      return 0;
  }
}

// Only BGR images are scanned; any other code leaves the rectangle at (0,0,0,0). The result bounds
// every pixel whose 24-bit value differs from color, with exclusive right and bottom.
SP_EXPORT void afmImgGetValidRect(MRECT *pRect, const ASVLOFFSCREEN *pImg, MDWord color) {
  afmRectSet(pRect, 0, 0, 0, 0);
  if (pImg->u32PixelArrayFormat != AFM_IFMT_BGR) return;
  MLong l = pImg->i32Width, t = pImg->i32Height, r = 0, b = 0;
  color &= 0xFFFFFF;
  for (MLong y = 0; y < pImg->i32Height; ++y) {
    for (MLong x = 0; x < pImg->i32Width; ++x) {
      if (afmImgGetPixel(pImg, x, y) == color) continue;
      if (x < l) l = x;
      if (x + 1 > r) r = x + 1;
      if (y < t) t = y;
      // Rows are visited in ascending order, so the latest differing row always gives the bottom.
      b = y + 1;
    }
  }
  if (r > l) afmRectSet(pRect, l, t, r, b);
}

// Draws four bands, each 2t+1 wide, centred on the rectangle's edges. Right and bottom are
// exclusive, so the lines lie on right-1 and bottom-1. Example: t=1, top=10 paints rows 9..11.
// Every band is clipped to the image.
SP_EXPORT void afmDrawRectInImage(ASVLOFFSCREEN *pImg, const MRECT *pRect, MDWord color, MLong t) {
  const MLong w = pImg->i32Width, h = pImg->i32Height;
  auto band = [&](MLong x0, MLong x1, MLong y0, MLong y1) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > w) x1 = w;
    if (y1 > h) y1 = h;
    for (MLong y = y0; y < y1; ++y)
      for (MLong x = x0; x < x1; ++x) afmImgSetPixel(pImg, x, y, color);
  };
  const MRECT &r = *pRect;
  band(r.left, r.right, r.top - t, r.top + t + 1);
  band(r.left, r.right, r.bottom - 1 - t, r.bottom + t);
  band(r.left - t, r.left + t + 1, r.top, r.bottom);
  band(r.right - 1 - t, r.right + t, r.top, r.bottom);
}

SP_EXPORT void afmDrawPointInImage(ASVLOFFSCREEN *pImg, const MPOINT *pCentre, MDWord color, MLong t) {
  const MLong cx = pCentre->x, cy = pCentre->y;
  // The scan box is clipped to the image and holds pixels strictly inside radius t. t=0 draws
  // nothing, and t=2 paints only the 3x3 block around the centre, since a distance of 2 squared is
  // not below 4.
  const MLong y0 = cy - t < 0 ? 0 : cy - t, y1 = cy + t + 1 > pImg->i32Height ? pImg->i32Height : cy + t + 1;
  const MLong x0 = cx - t < 0 ? 0 : cx - t, x1 = cx + t + 1 > pImg->i32Width ? pImg->i32Width : cx + t + 1;
  for (MLong y = y0; y < y1; ++y)
    for (MLong x = x0; x < x1; ++x)
      if ((int64_t)(x - cx) * (x - cx) + (int64_t)(y - cy) * (y - cy) < (int64_t)t * t) afmImgSetPixel(pImg, x, y, color);
}

SP_EXPORT MLong afmDrawLineInImage(ASVLOFFSCREEN *pImg, const MPOINT *p1, const MPOINT *p2, MDWord color, MLong t) {
  // Both end points must lie inside the image or AFM_ERR_POINT_COUNT is returned; equal end points
  // draw nothing.
  if (!inside(pImg, p1->x, p1->y) || !inside(pImg, p2->x, p2->y)) return AFM_ERR_POINT_COUNT;
  const MLong x0 = p1->x, y0 = p1->y, x1 = p2->x, y1 = p2->y;
  if (x0 == x1 && y0 == y1) return AFM_OK;
  const MLong w = pImg->i32Width, h = pImg->i32Height;
  // A thin line on a grey image writes the top byte of color directly and skips the per-pixel
  // format switch.
  const bool direct = t == 0 && pImg->u32PixelArrayFormat == AFM_IFMT_GRAY1;
  const MByte grey = (MByte)(color >> 16);
  auto put = [&](MLong x, MLong y) {
    if (direct)
      *at(pImg, 0, x, y) = grey;
    else
      afmImgSetPixel(pImg, x, y, color);
  };
  const MLong adx = x0 > x1 ? x0 - x1 : x1 - x0, ady = y0 > y1 ? y0 - y1 : y1 - y0;
  // The loop runs along the longer axis, so its divisor is never zero. The other coordinate is
  // interpolated with truncating 64-bit division, then widened by t on each side and clipped.
  if (adx < ady) {
    const MLong ya = y0 < y1 ? y0 : y1, yb = y0 < y1 ? y1 : y0;
    for (MLong y = ya; y <= yb; ++y) {
      // Example: from (0,0) to (3,10), y=5 gives x=(0+3*5)/10=1.
      const MLong x = (MLong)(((int64_t)x0 * (y1 - y0) + (int64_t)(x1 - x0) * (y - y0)) / (y1 - y0));
      for (MLong xx = x - t; xx <= x + t; ++xx)
        if (xx >= 0 && xx < w) put(xx, y);
    }
  } else {
    const MLong xa = x0 < x1 ? x0 : x1, xb = x0 < x1 ? x1 : x0;
    for (MLong x = xa; x <= xb; ++x) {
      const MLong y = (MLong)(((int64_t)y0 * (x1 - x0) + (int64_t)(y1 - y0) * (x - x0)) / (x1 - x0));
      for (MLong yy = y - t; yy <= y + t; ++yy)
        if (yy >= 0 && yy < h) put(x, yy);
    }
  }
  return AFM_OK;
}

SP_EXPORT void afmDrawEllipseInImage(ASVLOFFSCREEN *pImg, const MLong *e, MDWord color) {
  // e holds the centre, the two semi-axes and a rotation angle in degrees at e[4].
  const MLong cx = e[0], cy = e[1], a = e[2], b = e[3];
  if (a <= 0 || b <= 0) return;
  const MLong r = a > b ? a : b;
  const float ang = (float)e[4] * 3.1415927f / 180.0f;
  const float c = afmFCOS(ang), s = afmFSIN(ang);
  const float a2 = (float)a * (float)a, b2 = (float)b * (float)b;
  const MLong y0 = cy - r < 0 ? 0 : cy - r, y1 = cy + r + 1 > pImg->i32Height ? pImg->i32Height : cy + r + 1;
  const MLong x0 = cx - r < 0 ? 0 : cx - r, x1 = cx + r + 1 > pImg->i32Width ? pImg->i32Width : cx + r + 1;
  for (MLong y = y0; y < y1; ++y) {
    for (MLong x = x0; x < x1; ++x) {
      const float dx = (float)(x - cx), dy = (float)(y - cy);
      // Rotates the offset into the ellipse's own axes, so q is 1 exactly on the outline.
      const float u = c * dx + s * dy, v = s * dx - c * dy;
      const float q = (b2 * u * u + a2 * v * v) / (a2 * b2);
      // Pixels are painted for q between 0.9 and 1.1, so the outline gets thicker as the ellipse
      // grows.
      if ((double)q >= 0.9 && (double)q <= 1.1) afmImgSetPixel(pImg, x, y, color);
    }
  }
}

SP_EXPORT void afmGrayResize(const MByte *src, MLong sp, MLong sw, MLong sh, MByte *dst, MLong dp, MLong dw, MLong dh,
                             MLong mode) {
  // Any zero or negative size returns without writing; equal sizes become a plain copy.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  if (sw == dw && sh == dh) {
    afmJImgMemCpy(dst, dp, src, sp, sw, sh);
    return;
  }
  // Shrinking on both axes: mode 0 is nearest sample, 1 blends each block's maximum with its
  // centre pixel, 3 is a box mean over integer factors. Any other mode leaves dst untouched.
  if (sw >= dw && sh >= dh) {
    if (mode == 0) {
      for (MLong j = 0; j < dh; ++j)
        for (MLong i = 0; i < dw; ++i)
          dst[(ptrdiff_t)j * dp + i] = src[(ptrdiff_t)((int64_t)j * sh / dh) * sp + (int64_t)i * sw / dw];
    } else if (mode == 1) {
      for (MLong j = 0; j < dh; ++j) {
        // Each output row covers source rows [ya, yb), taken from proportional 64-bit division.
        const MLong ya = (MLong)((int64_t)j * sh / dh);
        MLong yb = (MLong)((int64_t)(j + 1) * sh / dh);
        if (yb > sh) yb = sh;
        for (MLong i = 0; i < dw; ++i) {
          const MLong xa = (MLong)((int64_t)i * sw / dw);
          MLong xb = (MLong)((int64_t)(i + 1) * sw / dw);
          if (xb > sw) xb = sw;
          MLong m = 0;
          for (MLong y = ya; y < yb; ++y)
            for (MLong x = xa; x < xb; ++x) {
              const MLong v = src[(ptrdiff_t)y * sp + x];
              if (v > m) m = v;
            }
          MLong cxp = (xa + xb) / 2, cyp = (ya + yb) / 2;
          if (cxp >= sw) cxp = sw - 1;
          if (cyp >= sh) cyp = sh - 1;
          // Output is the mean of the block maximum and the centre sample, e.g. 200 and 100 give
          // 150.
          dst[(ptrdiff_t)j * dp + i] = (MByte)((m + src[(ptrdiff_t)cyp * sp + cxp]) >> 1);
        }
      }
    } else if (mode == 3) {
      // Factors are truncated, so sw=10, dw=3 gives fx=3 and the tenth column is never read.
      const MLong fx = sw / dw, fy = sh / dh, n = fx * fy;
      if (n == 0) return;
      // k is 2^23/n rounded, so (sum*k)>>23 approximates sum/n without a divide per pixel.
      // Example: n=4 gives k=2^21, i.e. sum>>2.
      const int64_t k = (n / 2 + (1 << 23)) / n;
      for (MLong j = 0; j < dh; ++j)
        for (MLong i = 0; i < dw; ++i) {
          int64_t sum = 0;
          for (MLong y = 0; y < fy; ++y)
            for (MLong x = 0; x < fx; ++x) sum += src[(ptrdiff_t)(j * fy + y) * sp + i * fx + x];
          dst[(ptrdiff_t)j * dp + i] = (MByte)((sum * k) >> 23);
        }
    }
    return;
  }
  // When either axis grows, only mode 0 (nearest sample) writes anything.
  if (mode != 0) return;
  for (MLong j = 0; j < dh; ++j)
    for (MLong i = 0; i < dw; ++i)
      dst[(ptrdiff_t)j * dp + i] = src[(ptrdiff_t)((int64_t)j * sh / dh) * sp + (int64_t)i * sw / dw];
}

SP_EXPORT void afmImgResize(const ASVLOFFSCREEN *pSrc, ASVLOFFSCREEN *pDst, MLong mode) {
  const MLong sw = pSrc->i32Width, sh = pSrc->i32Height, dw = pDst->i32Width, dh = pDst->i32Height;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // Grey to grey is handed to afmGrayResize with the same mode.
  if (pSrc->u32PixelArrayFormat == AFM_IFMT_GRAY1 && pDst->u32PixelArrayFormat == AFM_IFMT_GRAY1) {
    afmGrayResize(pSrc->ppu8Plane[0], pSrc->pi32Pitch[0], sw, sh, pDst->ppu8Plane[0], pDst->pi32Pitch[0], dw, dh, mode);
    return;
  }
  if (dw <= sw && dh <= sh) {
    if (pSrc->u32PixelArrayFormat == AFM_IFMT_YUYV && pDst->u32PixelArrayFormat == AFM_IFMT_YUYV && mode == 0) {
      // 16.16 fixed-point source steps per output pixel; 640 to 320 gives 0x20000, i.e. 2.0.
      const MDWord xs = (MDWord)(((int64_t)sw << 16) / dw), ys = (MDWord)(((int64_t)sh << 16) / dh);
      for (MLong j = 0; j < dh; ++j) {
        const MByte *s = pSrc->ppu8Plane[0] + (ptrdiff_t)(((uint64_t)j * ys) >> 16) * pSrc->pi32Pitch[0];
        MByte *d = pDst->ppu8Plane[0] + (ptrdiff_t)j * pDst->pi32Pitch[0];
        for (MLong k = 0; k < dw / 2; ++k) {
          // p is the source position of the even output pixel and q of the odd one. Chroma is
          // taken from source pair q>>17. Example with step 2.0 and k=1: Y from source pixels 4
          // and 6 (bytes 8 and 12), chroma from pair 3 (bytes 13 and 15).
          const uint64_t p = (uint64_t)(2 * k) * xs;
          const uint64_t q = p + xs;
          d[4 * k] = s[2 * (p >> 16)];
          d[4 * k + 1] = s[4 * (q >> 17) + 1];
          d[4 * k + 2] = s[2 * (q >> 16)];
          d[4 * k + 3] = s[4 * (q >> 17) + 3];
        }
      }
      return;
    }
    if (pSrc->u32PixelArrayFormat == AFM_IFMT_BGR && mode == 3) {
      // Box mean by integer factors, per byte; the same rule as the grey box shrink.
      const MLong fx = sw / dw, fy = sh / dh, n = fx * fy;
      // This path needs both images in BGR; a destination of any other code returns without
      // writing.
      if (n == 0 || pDst->u32PixelArrayFormat != AFM_IFMT_BGR) return;
      const int64_t k = (n / 2 + (1 << 23)) / n;
      for (MLong j = 0; j < dh; ++j)
        for (MLong i = 0; i < dw; ++i)
          for (int c = 0; c < 3; ++c) {
            int64_t sum = 0;
            for (MLong y = 0; y < fy; ++y)
              for (MLong x = 0; x < fx; ++x)
                sum += pSrc->ppu8Plane[0][(ptrdiff_t)(j * fy + y) * pSrc->pi32Pitch[0] + 3 * (i * fx + x) + c];
            pDst->ppu8Plane[0][(ptrdiff_t)j * pDst->pi32Pitch[0] + 3 * i + c] = (MByte)((sum * k) >> 23);
          }
      return;
    }
    // Any other shrink uses nearest sampling through the generic pixel accessors, whatever the
    // mode.
    for (MLong y = 0; y < dh; ++y)
      for (MLong x = 0; x < dw; ++x)
        afmImgSetPixel(pDst, x, y,
                       afmImgGetPixel(pSrc, (MLong)((int64_t)x * sw / dw), (MLong)((int64_t)y * sh / dh)));
    return;
  }
  // Growing on at least one axis maps each source pixel to the destination block [xa,xb)x[ya,yb).
  // The block is filled by bilinear blending with the right and lower neighbours; edge pixels
  // reuse themselves.
  for (MLong y = 0; y < sh; ++y) {
    const MLong ya = (MLong)((int64_t)y * dh / sh), yb = (MLong)((int64_t)(y + 1) * dh / sh);
    const MLong y2 = y + 1 < sh ? y + 1 : y;
    for (MLong x = 0; x < sw; ++x) {
      const MLong xa = (MLong)((int64_t)x * dw / sw), xb = (MLong)((int64_t)(x + 1) * dw / sw);
      // An axis that shrinks can give a block of zero width or height; that source pixel is then
      // skipped.
      if (xb <= xa || yb <= ya) continue;
      const MLong x2 = x + 1 < sw ? x + 1 : x;
      const MDWord p00 = afmImgGetPixel(pSrc, x, y), p10 = afmImgGetPixel(pSrc, x2, y);
      const MDWord p01 = afmImgGetPixel(pSrc, x, y2), p11 = afmImgGetPixel(pSrc, x2, y2);
      const int64_t W = xb - xa, H = yb - ya;
      for (MLong v = 0; v < H; ++v)
        for (MLong u = 0; u < W; ++u) {
          MDWord word = 0;
          for (int sh8 = 16; sh8 >= 0; sh8 -= 8) {
            const int64_t a = (p00 >> sh8) & 255, b = (p10 >> sh8) & 255, c = (p01 >> sh8) & 255,
                          d = (p11 >> sh8) & 255;
            // Per-byte bilinear weight within the block. Example: W=2, H=1, u=1 gives (a+b)/2.
            const int64_t val = (a * (W - u) * (H - v) + b * u * (H - v) + c * (W - u) * v + d * u * v) / (W * H);
            word |= (MDWord)val << sh8;
          }
          afmImgSetPixel(pDst, xa + u, ya + v, word);
        }
    }
  }
}

}  // extern "C"
