// MdBitmapFillColor: fills or blends a rectangle of an RGB bitmap with one colour, optionally
// through an 8-bit grey mask laid over the bitmap from its top-left corner.
#include "mcodec.h"
#include "mdbitmap.h"
#include "mpbase.h"

namespace {

// The fill colour packed once for the bitmap's layout, so the per-pixel loops only copy or blend
// bytes.
struct Px {
  int bytes;     // 2, 3 or 4
  bool rgb565;
  MByte b[3];    // colour bytes in memory order (24 and 32 bits)
  uint16_t word; // 16 bits
};

// Blends channel c toward t; weight numerators over 2^21.
inline int blend(int c, int t, int64_t w) { return c + static_cast<int>(((t - c) * w) >> 21); }

// Moves one pixel toward the fill colour by a weight over 2^21. A 5-6-5 word is widened to 8-bit
// channels, blended and narrowed again; 24- and 32-bit pixels have their three colour bytes
// blended in memory order.
void blendPixel(MByte *p, const Px &px, int64_t w, bool setAlpha) {
  if (px.rgb565) {
    uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
    // Each field is shifted up to 8 bits, so the same weight acts on every channel: a 5-bit 31
    // becomes 248 and a 6-bit 63 becomes 252.
    int hi = (v >> 11) << 3, mid = ((v >> 5) & 63) << 2, lo = (v & 31) << 3;
    int thi = (px.word >> 11) << 3, tmid = ((px.word >> 5) & 63) << 2, tlo = (px.word & 31) << 3;
    hi = blend(hi, thi, w) >> 3;
    mid = blend(mid, tmid, w) >> 2;
    lo = blend(lo, tlo, w) >> 3;
    v = static_cast<uint16_t>((hi & 31) << 11 | (mid & 63) << 5 | (lo & 31));
    p[0] = static_cast<MByte>(v);
    p[1] = static_cast<MByte>(v >> 8);
    return;
  }
  for (int i = 0; i < 3; ++i) p[i] = static_cast<MByte>(blend(p[i], px.b[i], w));
  // The fourth byte is forced to 255 only when the caller asks for it; masked fills leave it as it
  // was.
  if (px.bytes == 4 && setAlpha) p[3] = 255;
}

// Exact write of the packed colour, used at full opacity where the blend weight would stop short
// of the target.
void writePixel(MByte *p, const Px &px, bool setAlpha) {
  if (px.rgb565) {
    p[0] = static_cast<MByte>(px.word);
    p[1] = static_cast<MByte>(px.word >> 8);
    return;
  }
  p[0] = px.b[0];
  p[1] = px.b[1];
  p[2] = px.b[2];
  if (px.bytes == 4 && setAlpha) p[3] = 255;
}

// Three-plane 4:2:0: the colour as Y, U, V of the bitmap's range; Y blended at every pixel of the
// rectangle (edges rounded down to even), U and V at the even columns of the even rows. The
// weight is always the blending rule's, never a direct write. Every position is an offset from
// its plane's start.
MRESULT fillYuv420(MHandle mgr, MBITMAP *bm, MDWord colour, const MRECT *rect, const MBITMAP *mask, MLong opacity) {
  MByte yuv[3];
  const MLong r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  // The format id picks which of the two RGB-to-YUV conversions gives the Y, U, V bytes. A failed
  // conversion is returned before any plane is checked or touched.
  MRESULT res = bm->dwPixelArrayFormat == 0x50001811 ? MdUtilRGB2YUV_YCbCr(mgr, r, g, b, &yuv[0], &yuv[1], &yuv[2])
                                                      : MdUtilRGB2YUV(mgr, r, g, b, &yuv[0], &yuv[1], &yuv[2]);
  if (res) return res;
  if (!bm->pPlane[0] || !bm->pPlane[1] || !bm->pPlane[2]) return MDUTILS_ERR_INVALID_PARAM;
  if (mask && (mask->lWidth < 1 || mask->lHeight < 1)) return MDUTILS_ERR_UNSUPPORTED;
  if (mask && (mask->dwPixelArrayFormat != 0x64000000 || !mask->pPlane[0])) return MDUTILS_ERR_INVALID_PARAM;
  MLong left = rect->left < 0 ? 0 : rect->left, top = rect->top < 0 ? 0 : rect->top;
  MLong right = rect->right > bm->lWidth ? bm->lWidth : rect->right;
  MLong bottom = rect->bottom > bm->lHeight ? bm->lHeight : rect->bottom;
  // Edges go down to even values so that each 2x2 block shares one U and one V sample: a rectangle
  // 3..9 by 5..11 becomes 2..8 by 4..10.
  left &= ~1, top &= ~1, right &= ~1, bottom &= ~1;
  // After rounding, fewer than two columns or two rows leave no whole chroma block, so nothing is
  // written.
  if (right - left < 2 || bottom - top < 2) return MDUTILS_OK;
  if (opacity < 0) opacity = 0;
  if (opacity > 100) opacity = 100;
  // The weight is a numerator over 2^21. Plain pixels get opacity × 20736, which is 2,073,600 at
  // 100. Masked ones get (255 − mask byte) × opacity × 81: a mask byte of 0 at opacity 100 gives
  // 2,065,500, and a mask byte of 255 gives zero.
  auto weight = [&](MLong x, MLong y) -> int64_t {
    if (mask && x < mask->lWidth && y < mask->lHeight)
      return static_cast<int64_t>(255 - mask->pPlane[0][static_cast<int64_t>(y) * mask->lPitch[0] + x]) * opacity * 81;
    return static_cast<int64_t>(opacity) * 20736;
  };
  for (MLong y = top; y < bottom; ++y) {
    MByte *row = bm->pPlane[0] + static_cast<int64_t>(y) * bm->lPitch[0];
    for (MLong x = left; x < right; ++x) row[x] = static_cast<MByte>(blend(row[x], yuv[0], weight(x, y)));
    // Chroma is written only on even rows, once per column pair, with the weight of the block's
    // top-left pixel.
    if (y & 1) continue;
    MByte *u = bm->pPlane[1] + static_cast<int64_t>(y / 2) * bm->lPitch[1];
    MByte *v = bm->pPlane[2] + static_cast<int64_t>(y / 2) * bm->lPitch[2];
    for (MLong x = left; x < right; x += 2) {
      const int64_t w = weight(x, y);
      u[x / 2] = static_cast<MByte>(blend(u[x / 2], yuv[1], w));
      v[x / 2] = static_cast<MByte>(blend(v[x / 2], yuv[2], w));
    }
  }
  return MDUTILS_OK;
}

MRESULT fill(MHandle mgr, MBITMAP *bm, MDWord colour, const MRECT *rect, const MBITMAP *mask, MLong opacity) {
  if (!bm || !rect) return MDUTILS_ERR_INVALID_PARAM;
  // Without a mask, zero opacity changes no pixel, so it returns before the bitmap is even
  // checked.
  if (opacity == 0 && !mask) return MDUTILS_OK;
  if (bm->lWidth < 1 || bm->lHeight < 1) return MDUTILS_ERR_UNSUPPORTED;
  const MDWord id = bm->dwPixelArrayFormat;
  const int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  Px px = {};
  switch (id) {
    case 0x15000454:
    case 0x15001454: {
      int first = id == 0x15000454 ? r : b, last = id == 0x15000454 ? b : r;
      px.bytes = 2;
      px.rgb565 = true;
      // The first channel goes to the top five bits, green to the middle six and the last channel
      // to the low five. With r=255, g=128, b=0 in the first id this gives 0xF800 | 0x400 | 0 =
      // 0xFC00.
      px.word = static_cast<uint16_t>(((first & 0xF8) << 8) | ((g << 3) & 0x7E0) | (last >> 3));
      break;
    }
    case 0x16000777:
    case 0x37000777:
    case 0x16001777:
    case 0x37001777: {
      bool bgr = id == 0x16000777 || id == 0x37000777;
      // Ids with 0x37 in the top byte carry a fourth byte per pixel, which unmasked fills write as
      // 255.
      px.bytes = (id >> 24) == 0x37 ? 4 : 3;
      px.b[0] = static_cast<MByte>(bgr ? b : r);
      px.b[1] = static_cast<MByte>(g);
      px.b[2] = static_cast<MByte>(bgr ? r : b);
      break;
    }
    case 0x50000811:
    case 0x50001811:
      return fillYuv420(mgr, bm, colour, rect, mask, opacity);
    default:
      return MDUTILS_ERR_UNSUPPORTED;
  }
  // Whole-plane clear.
  if (px.bytes <= 3 && colour == 0 && !mask && opacity == 100 && rect->left == 0 && rect->top == 0 &&
      rect->right == bm->lWidth && rect->bottom == bm->lHeight) {
    if (!bm->pPlane[0]) return MDUTILS_ERR_INVALID_PARAM;
    // The clear covers pitch × height bytes, row padding included, with the count narrowed to
    // MLong.
    MMemSet(bm->pPlane[0], 0, static_cast<MLong>(static_cast<int64_t>(bm->lPitch[0]) * bm->lHeight));
    return MDUTILS_OK;
  }
  if (mask) {
    if (mask->lWidth < 1 || mask->lHeight < 1) return MDUTILS_ERR_UNSUPPORTED;
    if (mask->dwPixelArrayFormat != 0x64000000 || !mask->pPlane[0]) return MDUTILS_ERR_INVALID_PARAM;
  }
  if (!bm->pPlane[0]) return MDUTILS_ERR_INVALID_PARAM;
  // The rectangle is always clipped to the bitmap, so nothing is written outside it.
  MLong left = rect->left < 0 ? 0 : rect->left, top = rect->top < 0 ? 0 : rect->top;
  MLong right = rect->right > bm->lWidth ? bm->lWidth : rect->right;
  MLong bottom = rect->bottom > bm->lHeight ? bm->lHeight : rect->bottom;
  if (left >= right || top >= bottom) return MDUTILS_OK;
  if (opacity < 0) opacity = 0;
  if (opacity > 100) opacity = 100;
  // Weight for pixels outside any mask at partial opacity. At 100 it would be 2,073,600, short of
  // 2^21 = 2,097,152 (blending 0 toward 255 would stop at 252), which is why full opacity takes
  // the exact write instead.
  const int64_t plain = static_cast<int64_t>(opacity) * 20736;
  for (MLong y = top; y < bottom; ++y) {
    MByte *row = bm->pPlane[0] + static_cast<int64_t>(y) * bm->lPitch[0];
    // With no mask at full opacity, every pixel of a row gets the same exact write. The first
    // clipped row is therefore built pixel by pixel, and each later row copies its span.
    if (!mask && opacity == 100 && y > top) {  // further rows copy the first one
      const MByte *first = bm->pPlane[0] + static_cast<int64_t>(top) * bm->lPitch[0];
      MMemCpy(row + left * px.bytes, first + left * px.bytes, (right - left) * px.bytes);
      continue;
    }
    for (MLong x = left; x < right; ++x) {
      MByte *p = row + x * px.bytes;
      // Mask bytes are read at the bitmap's own coordinates. Pixels past the mask's width or
      // height fall back to the plain opacity rule, and while a mask is given the fourth byte is
      // never touched.
      bool inMask = mask && x < mask->lWidth && y < mask->lHeight;
      if (inMask) {
        int m = mask->pPlane[0][static_cast<int64_t>(y) * mask->lPitch[0] + x];
        blendPixel(p, px, static_cast<int64_t>(255 - m) * opacity * 81, false);
      } else if (opacity == 100) {
        writePixel(p, px, !mask);
      } else {
        blendPixel(p, px, plain, !mask);
      }
    }
  }
  return MDUTILS_OK;
}

}  // namespace

extern "C" MRESULT MdBitmapFillColor(MHandle hMgr, MBITMAP *pBitmap, MDWord dwColor, const MRECT *pRect,
                                     const MBITMAP *pMask, MLong lOpacity) {
  MRESULT res = fill(hMgr, pBitmap, dwColor, pRect, pMask, lOpacity);
  // Fill-colour result filter.
  if (res == MDUTILS_OK || res == MDUTILS_ERR_INVALID_PARAM || res == MDUTILS_ERR_NO_MEMORY ||
      res == MDUTILS_ERR_UNSUPPORTED)
    return res;
  // Any other code, such as one passed on from the YUV conversion, is reported as an invalid
  // parameter.
  return MDUTILS_ERR_INVALID_PARAM;
}
