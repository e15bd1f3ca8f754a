// Colour conversion of the retouch toolkit: single pixels, hue planes, and whole images between
// 24-bit BGR and every interior layout, one named converter per layout and direction, and the
// translation between two image records that picks the converter.
#include <cstring>

#include "afm_base.h"
#include "gt31_base.h"
#include "gt31_internal.h"

using namespace gt31;

namespace {

// Packed YUV of one BGR pixel (per-pixel clamped chroma).
inline MDWord PixelYuv(const MByte *bgr) { return afmBGR2YUV(((MDWord)bgr[0] << 16) | ((MDWord)bgr[1] << 8) | bgr[2]); }

// Packs the top 5 bits of red, 6 of green and 5 of blue into one 16-bit word, stored low byte
// first. For r=255, g=128, b=0 the word is 0xF800|0x0400|0 = 0xFC00, so d[0]=0x00 and d[1]=0xFC.
inline void Put565(MByte *d, MLong r, MLong g, MLong b) {
  const MDWord wd = ((MDWord)(r >> 3) << 11) | ((MDWord)(g >> 2) << 5) | (MDWord)(b >> 3);
  d[0] = (MByte)wd;
  d[1] = (MByte)(wd >> 8);
}

// 3-byte pixels to RGB565; ri and bi give the red and blue byte of the source pixel.
void ToRgb565(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h, int ri, int bi) {
  // Each row is addressed through its own pitch, so padded rows work on both sides. The ptrdiff_t
  // cast makes the y*pitch product use pointer width.
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    // Green is byte 1 in both 3-byte orders. Only red and blue swap places, which is why ri and bi
    // let one loop serve BGR and RGB sources.
    for (MLong x = 0; x < w; ++x, s += 3, d += 2) Put565(d, s[ri], s[1], s[bi]);
  }
}

// These are the three converter shapes GT31ImgFmtTrans picks from: one buffer to one buffer, one
// buffer to planes (plane pointers plus a pitch per plane), and planes to one buffer.
typedef void (*Flat)(const MByte *, MLong, MByte *, MLong, MLong, MLong);
typedef void (*ToPlanes)(const MByte *, MLong, MByte **, const MLong *, MLong, MLong);
typedef void (*FromPlanes)(MByte *const *, const MLong *, MByte *, MLong, MLong, MLong);

}  // namespace

extern "C" {

// These forward single packed pixel words or component values to the afm converters. The Y and hue
// results are cut to a byte by the cast.
SP_EXPORT void GT31RGB2YUV(MDWord rgb, MDWord *yuv) { *yuv = afmRGB2YUV(rgb); }
SP_EXPORT void GT31YUV2RGB(MDWord yuv, MDWord *rgb) { *rgb = afmYUV2RGB(yuv); }
SP_EXPORT void GT31RGB2Y(MLong r, MLong g, MLong b, MByte *y) { *y = (MByte)afmRGB2Y(r, g, b); }
SP_EXPORT void GT31YUV2Hue(MLong y, MLong u, MLong v, MByte *hue) { *hue = (MByte)afmYUV2Hue(y, u, v); }

// The hue-plane converters skip the call entirely when h is below 1. The width is passed on
// unchecked.
SP_EXPORT void GT31YUVIMG2Hue(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  if (h >= 1) afmYUVIMG2Hue(src, sp, dst, dp, w, h);
}
SP_EXPORT void GT31YUYVIMG2Hue(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  if (h >= 1) afmYUYVIMG2Hue(src, sp, dst, dp, w, h);
}
SP_EXPORT void GT31Y1VY0UIMG2Hue(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  if (h >= 1) afmY1VY0UIMG2Hue(src, sp, dst, dp, w, h);
}

// Whole images. The layouts the makeup toolkit converts with the same equations and grouping rules
// go through its converters; RGB565 and the two-plane 4:2:2 chroma (rounded mean of the pair's two
// clamped values, as every other pair layout here) are converted here.
#define SP_GT31_FLAT(name, afm)                                                           \
  SP_EXPORT void name(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) { \
    afm(src, sp, dst, dp, w, h);                                                          \
  }
// Each macro expands to an exported wrapper that forwards its six arguments unchanged to the afm
// converter of the same shape.
#define SP_GT31_TO_PLANES(name, afm)                                                                \
  SP_EXPORT void name(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h) { \
    afm(src, sp, dst, dp, w, h);                                                                    \
  }
#define SP_GT31_FROM_PLANES(name, afm)                                                                \
  SP_EXPORT void name(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h) { \
    afm(src, sp, dst, dp, w, h);                                                                      \
  }
// One wrapper per layout and direction. Each gets its name from the list below and its afm target
// from the second argument.
SP_GT31_FLAT(GT31BGRIMG2YUV, afmBGRIMG2YUV)
SP_GT31_FLAT(GT31YUVIMG2BGR, afmYUVIMG2BGR)
SP_GT31_FLAT(GT31BGRIMG2Y, afmBGRIMG2Y)
SP_GT31_FLAT(GT31BGRIMG2RGB, afmBGRIMG2RGB)
SP_GT31_FLAT(GT31RGBIMG2BGR, afmRGBIMG2BGR)
SP_GT31_FLAT(GT31BGRIMG2YUYV, afmBGRIMG2YUYV)
SP_GT31_FLAT(GT31YUYVIMG2BGR, afmYUYVIMG2BGR)
SP_GT31_FLAT(GT31BGRIMG2UYVY, afmBGRIMG2UYVY)
SP_GT31_FLAT(GT31UYVYIMG2BGR, afmUYVYIMG2BGR)
SP_GT31_FLAT(GT31BGRIMG2YYUV, afmBGRIMG2YYUV)
SP_GT31_FLAT(GT31YYUVIMG2BGR, afmYYUVIMG2BGR)
SP_GT31_FLAT(GT31BGRIMG2Y1VY0U, afmBGRIMG2Y1VY0U)
SP_GT31_FLAT(GT31Y1VY0UIMG2BGR, afmY1VY0UIMG2BGR)
SP_GT31_FLAT(GT31BGRIMG2Y8U4V4, afmBGRIMG2Y8U4V4)
SP_GT31_FLAT(GT31Y8U4V4IMG2BGR, afmY8U4V4IMG2BGR)
SP_GT31_TO_PLANES(GT31BGRIMG2YUV444Planar, afmBGRIMG2YUV444Planar)
SP_GT31_FROM_PLANES(GT31YUV444PlanarIMG2BGR, afmYUV444PlanarIMG2BGR)
SP_GT31_TO_PLANES(GT31BGRIMG2YUV422Planar, afmBGRIMG2YUV422Planar)
SP_GT31_FROM_PLANES(GT31YUV422PlanarIMG2BGR, afmYUV422PlanarIMG2BGR)
SP_GT31_FROM_PLANES(GT31YUV422LPIMG2BGR, afmYUV422LPIMG2BGR)
SP_GT31_TO_PLANES(GT31BGRIMG2YUV420Planar, afmBGRIMG2YUV420Planar)
SP_GT31_FROM_PLANES(GT31YUV420PlanarIMG2BGR, afmYUV420PlanarIMG2BGR)
SP_GT31_TO_PLANES(GT31BGRIMG2YUV420LP, afmBGRIMG2YUV420LP)
SP_GT31_FROM_PLANES(GT31YUV420LPIMG2BGR, afmYUV420LPIMG2BGR)
SP_GT31_TO_PLANES(GT31BGRIMG2YUV420VU, afmBGRIMG2YUV420VU)
SP_GT31_FROM_PLANES(GT31YUV420VUIMG2BGR, afmYUV420VUIMG2BGR)
#undef SP_GT31_FROM_PLANES
#undef SP_GT31_TO_PLANES
#undef SP_GT31_FLAT

SP_EXPORT void GT31BGRIMG2YUV422LP(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h) {
  // Two pixels at a time, this writes their two Y bytes into plane 0 and one interleaved U,V pair
  // into plane 1. Both planes have full height and are addressed through their own pitches.
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *yr = dst[0] + (ptrdiff_t)y * dp[0];
    MByte *uv = dst[1] + (ptrdiff_t)y * dp[1];
    // The loop needs a full pair. With an odd width the last column of both planes is not written.
    for (MLong x = 0; x + 1 < w; x += 2, s += 6) {
      // Each packed word holds Y in bits 16-23, U in bits 8-15 and V in bits 0-7.
      const MDWord a = PixelYuv(s), b = PixelYuv(s + 3);
      yr[x] = (MByte)(a >> 16);
      yr[x + 1] = (MByte)(b >> 16);
      // The chroma byte is the rounded mean of the pair, so U values of 100 and 103 give
      // (203+1)>>1 = 102.
      uv[x] = (MByte)((((a >> 8) & 255) + ((b >> 8) & 255) + 1) >> 1);
      uv[x + 1] = (MByte)(((a & 255) + (b & 255) + 1) >> 1);
    }
  }
}

// In BGR the red byte is at offset 2 and the blue byte at offset 0.
SP_EXPORT void GT31BGRIMG2RGB565(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  ToRgb565(src, sp, dst, dp, w, h, 2, 0);
}
// In RGB the red byte is at offset 0 and the blue byte at offset 2, the reverse of BGR.
SP_EXPORT void GT31RGBIMG2RGB565(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  ToRgb565(src, sp, dst, dp, w, h, 0, 2);
}
// Reads each little-endian 565 word and shifts every field into the top of its byte, leaving the
// low bits zero. The word 0xFC00 becomes red 248, green 128, blue 0, so a full 255 comes back as
// 248.
SP_EXPORT void GT31RGB565IMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * sp;
    MByte *d = dst + (ptrdiff_t)y * dp;
    for (MLong x = 0; x < w; ++x, s += 2, d += 3) {
      const MDWord wd = (MDWord)s[0] | ((MDWord)s[1] << 8);
      d[2] = (MByte)((wd >> 8) & 0xF8);
      d[1] = (MByte)(((wd >> 5) & 0x3F) << 2);
      d[0] = (MByte)((wd << 3) & 0xF8);
    }
  }
}

// Identical formats are copied. Otherwise the work is done on local copies passed through
// GT31ImgChunky2Plannar, so the caller's records are not changed by that call. Only pairs with BGR
// on one side, plus RGB to RGB565, are accepted; any other pair gives ZGT_ERR_FORMAT.
SP_EXPORT MLong GT31ImgFmtTrans(const GT31Image *src, GT31Image *dst) {
  if (src->dwFormat == dst->dwFormat) return GT31ImgCpy(src, dst);
  GT31Image s = *src, d = *dst;
  GT31ImgChunky2Plannar(&s);
  GT31ImgChunky2Plannar(&d);
  // The size comes from the source alone. A larger destination keeps its extra rows and columns as
  // they were.
  const MLong w = src->lWidth, h = src->lHeight;
  // The choice below uses the formats after GT31ImgChunky2Plannar, while the equality test above
  // used the caller's formats.
  const MDWord sf = s.dwFormat, df = d.dwFormat;
  Flat flat = nullptr;
  ToPlanes toPlanes = nullptr;
  FromPlanes fromPlanes = nullptr;
  if (sf == GT31_FMT_BGR) {
    switch (df) {
      case GT31_FMT_YUV: flat = GT31BGRIMG2YUV; break;
      case GT31_FMT_RGB: flat = GT31BGRIMG2RGB; break;
      case GT31_FMT_RGB565: flat = GT31BGRIMG2RGB565; break;
      case GT31_FMT_GRAY: flat = GT31BGRIMG2Y; break;
      case GT31_FMT_YUYV: flat = GT31BGRIMG2YUYV; break;
      case GT31_FMT_UYVY: flat = GT31BGRIMG2UYVY; break;
      case GT31_FMT_Y8U4V4: flat = GT31BGRIMG2Y8U4V4; break;
      case GT31_FMT_YYUV: flat = GT31BGRIMG2YYUV; break;
      case GT31_FMT_Y1VY0U: flat = GT31BGRIMG2Y1VY0U; break;
      case GT31_FMT_YUV444P: toPlanes = GT31BGRIMG2YUV444Planar; break;
      case GT31_FMT_YUV422P: toPlanes = GT31BGRIMG2YUV422Planar; break;
      case GT31_FMT_YUV422LP: toPlanes = GT31BGRIMG2YUV422LP; break;
      case GT31_FMT_YUV420P: toPlanes = GT31BGRIMG2YUV420Planar; break;
      case GT31_FMT_YUV420LP: toPlanes = GT31BGRIMG2YUV420LP; break;
      case GT31_FMT_YUV420VU: toPlanes = GT31BGRIMG2YUV420VU; break;
      default: return ZGT_ERR_FORMAT;
    }
  } else if (df == GT31_FMT_BGR) {
    switch (sf) {
      case GT31_FMT_YUV: flat = GT31YUVIMG2BGR; break;
      case GT31_FMT_RGB: flat = GT31RGBIMG2BGR; break;
      case GT31_FMT_RGB565: flat = GT31RGB565IMG2BGR; break;
      case GT31_FMT_YUYV: flat = GT31YUYVIMG2BGR; break;
      case GT31_FMT_UYVY: flat = GT31UYVYIMG2BGR; break;
      case GT31_FMT_Y8U4V4: flat = GT31Y8U4V4IMG2BGR; break;
      case GT31_FMT_YYUV: flat = GT31YYUVIMG2BGR; break;
      case GT31_FMT_Y1VY0U: flat = GT31Y1VY0UIMG2BGR; break;
      case GT31_FMT_YUV444P: fromPlanes = GT31YUV444PlanarIMG2BGR; break;
      case GT31_FMT_YUV422P: fromPlanes = GT31YUV422PlanarIMG2BGR; break;
      case GT31_FMT_YUV422LP: fromPlanes = GT31YUV422LPIMG2BGR; break;
      case GT31_FMT_YUV420P: fromPlanes = GT31YUV420PlanarIMG2BGR; break;
      case GT31_FMT_YUV420LP: fromPlanes = GT31YUV420LPIMG2BGR; break;
      case GT31_FMT_YUV420VU: fromPlanes = GT31YUV420VUIMG2BGR; break;
      default: return ZGT_ERR_FORMAT;
    }
  } else if (sf == GT31_FMT_RGB && df == GT31_FMT_RGB565) {
    flat = GT31RGBIMG2RGB565;
  } else {
    return ZGT_ERR_FORMAT;
  }
  // The size check comes after the format choice, so an unsupported pair reports ZGT_ERR_FORMAT
  // even when the sizes also fail.
  if (d.lWidth < w || d.lHeight < h) return ZGT_ERR_SIZE;
  // An empty source succeeds without calling any converter.
  if (h <= 0 || w <= 0) return ZGT_OK;
  // Interleaved sides use the single buffer, planar sides their planes (grey: plane 0).
  const MByte *sb = GT31_FMT_PLANAR(sf) ? s.ppPlane[0] : s.pBuffer;
  MByte *db = GT31_FMT_PLANAR(df) ? d.ppPlane[0] : d.pBuffer;
  // Every branch above either sets exactly one of the three pointers or returns. So when neither
  // flat nor toPlanes is set, fromPlanes is the one chosen.
  if (flat != nullptr) flat(sb, s.lPitch[0], db, d.lPitch[0], w, h);
  else if (toPlanes != nullptr) toPlanes(sb, s.lPitch[0], d.ppPlane, d.lPitch, w, h);
  else fromPlanes(s.ppPlane, s.lPitch, db, d.lPitch[0], w, h);
  // The converters return nothing, so reaching this point always reports success.
  return ZGT_OK;
}

}  // extern "C"
