// Per-line converters between packed RGB, palette and grey legacy formats (MOldColorID). A
// converter is chosen once per pair (key = source << 16 | destination) and then run row by row:
// each source pixel is read into blue, green, red and alpha and written in the destination's
// layout, with the widening, narrowing, grey and compositing rules of each family. The 16-bit
// ids follow the files that deliver them: 5 (BMP masks 0xF800, 0x7E0, 0x1F) and 32 (BMP without
// masks, 5-5-5) hold red in their high bits, 6 and 31 in their low bits.
#include <cstring>

#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

enum Src {
  kS888RGB, kS888BGR, kS565RHi /* 5: red in the high bits */, kS565RLo /* 6 */, kSIndex, kSGrey, kSGrey16,
  kS555RHi /* 32: red in bits 10-14 */, kS555RLo /* 31 */, kS444 /* 33 */, kSABGR /* 34 */, kSRGBA /* 36 */, kSBGRA /* 37 */
};
enum Dst { kD888RGB, kD888BGR, kD565RHi, kD565RLo, kDGrey, kDABGR, kDARGB, kDRGBA, kDBGRA };

struct Px {
  int b, g, r, a;
  bool zero;     // the source value was 0 (masked conversions leave such pixels alone)
  bool palette;  // came from a palette entry (grey weights differ)
};

}  // namespace

struct MdConvert {
  Src src;
  Dst dst;
  int bits;          // source bits per pixel (palette and grey)
  MByte pal[1024];   // working palette, B, G, R, A per entry
  MByte srcPal[1024];
  bool hasPal;
  bool masked;
  bool pngTrans;     // transparency present: composite alpha over white
  bool support;      // transparency support
  int transIndex;
  bool alphaSet;
  int alpha;
};

namespace {

bool s_Src(MDWord s, Src *out, int *bits) {
  *bits = 8;
  switch (s) {
    case 1: *out = kS888RGB; return true;
    case 2: *out = kS888BGR; return true;
    case 5: *out = kS565RHi; return true;
    case 6: *out = kS565RLo; return true;
    case 22: case 23: case 24: case 25: *out = kSIndex, *bits = 1 << (s - 22); return true;
    case 26: case 27: case 28: case 29: *out = kSGrey, *bits = 1 << (s - 26); return true;
    case 30: *out = kSGrey16, *bits = 16; return true;
    case 31: *out = kS555RLo; return true;
    case 32: *out = kS555RHi; return true;
    case 33: *out = kS444; return true;
    case 34: *out = kSABGR; return true;
    case 36: *out = kSRGBA; return true;
    case 37: *out = kSBGRA; return true;
    default: return false;
  }
}

bool s_Dst(MDWord d, Dst *out) {
  switch (d) {
    case 1: *out = kD888RGB; return true;
    case 2: *out = kD888BGR; return true;
    case 5: *out = kD565RHi; return true;
    case 6: *out = kD565RLo; return true;
    case 18: case 29: *out = kDGrey; return true;
    case 34: *out = kDABGR; return true;
    case 35: *out = kDARGB; return true;
    case 36: *out = kDRGBA; return true;
    case 37: *out = kDBGRA; return true;
    default: return false;
  }
}

// The pairs that have a converter.
bool s_Allowed(MDWord s, MDWord d) {
  if (s == d) return s == 29;
  switch (s) {
    case 1: case 2: return d == 1 || d == 2 || d == 5 || d == 6 || d == 18 || d == 29 || d == 34 || d == 36 || d == 37;
    case 5: case 6: return d == 1 || d == 2 || d == 5 || d == 6 || d == 29;
    case 22: case 23: case 24: case 25:
      if (d == 1 || d == 2 || d == 5 || d == 6 || d == 36 || d == 37) return true;
      if (s == 24 && d == 18) return true;
      return s == 25 && (d == 18 || d == 29 || d == 34 || d == 35);
    case 26: case 27: case 28: case 29: case 30:
      return d == 1 || d == 2 || d == 5 || d == 6 || d == 36 || d == 37 || (s == 29 && d == 29);
    case 31: case 32: case 33: return d == 1 || d == 2 || d == 5 || d == 6;
    case 34: return d == 1 || d == 2 || d == 5 || d == 6 || d == 37;
    case 36: return d == 1 || d == 2 || d == 5 || d == 6 || d == 37;
    case 37: return d == 1 || d == 2 || d == 5 || d == 6 || d == 36;
    default: return false;
  }
}

// Alpha over white (alpha 255 opaque).
int s_OverWhite(int c, int a) {
  if (a == 255) return c;
  if (a == 0) return 255;
  return (((a * (c - 255)) >> 8) - 1) & 0xFF;
}

Px s_Read(const MdConvert *cv, const MByte *row, MLong x) {
  Px p = {0, 0, 0, 255, false, false};
  switch (cv->src) {
    case kS888RGB: { const MByte *q = row + 3 * x; p.r = q[0], p.g = q[1], p.b = q[2]; p.zero = !(q[0] | q[1] | q[2]); break; }
    case kS888BGR: { const MByte *q = row + 3 * x; p.b = q[0], p.g = q[1], p.r = q[2]; p.zero = !(q[0] | q[1] | q[2]); break; }
    case kS565RHi: case kS565RLo: {
      const int v = row[2 * x] | row[2 * x + 1] << 8;
      const int hi = ((v >> 8) & 0xF8), mid = ((v >> 5) & 63) << 2, lo = (v & 31) << 3;
      p.g = mid;
      if (cv->src == kS565RHi) p.r = hi, p.b = lo; else p.b = hi, p.r = lo;
      p.zero = v == 0;
      break;
    }
    case kS555RHi: case kS555RLo: {
      const int v = row[2 * x] | row[2 * x + 1] << 8;
      const int hi = ((v >> 10) & 31) << 3, mid = ((v >> 5) & 31) << 3, lo = (v & 31) << 3;
      p.g = mid;
      if (cv->src == kS555RHi) p.r = hi, p.b = lo; else p.b = hi, p.r = lo;
      p.zero = v == 0;
      break;
    }
    case kS444: {
      const int v = row[2 * x] | row[2 * x + 1] << 8;
      p.r = ((v >> 8) & 15) << 4, p.g = ((v >> 4) & 15) << 4, p.b = (v & 15) << 4;
      p.zero = v == 0;
      break;
    }
    case kSIndex: case kSGrey: {
      const int per = 8 / cv->bits;
      int v;
      if (cv->bits == 8) {
        v = row[x];
      } else {
        const int shift = 8 - cv->bits * (x % per + 1);
        v = (row[x / per] >> shift) & ((1 << cv->bits) - 1);
      }
      p.zero = v == 0;
      if (cv->src == kSIndex) {
        if (cv->hasPal) {
          const MByte *e = cv->pal + 4 * v;
          p.b = e[0], p.g = e[1], p.r = e[2], p.a = e[3];
          p.palette = true;
        } else {
          const int l = cv->bits == 1 ? (v ? 255 : 0) : v << (8 - cv->bits);
          p.b = p.g = p.r = l;
        }
      } else {
        const int l = cv->bits == 1 ? (v ? 255 : 0) : v << (8 - cv->bits);
        p.b = p.g = p.r = l;
      }
      break;
    }
    case kSGrey16: p.b = p.g = p.r = row[2 * x]; p.zero = !(row[2 * x] | row[2 * x + 1]); break;
    case kSABGR: case kSRGBA: case kSBGRA: {
      const MByte *q = row + 4 * x;
      if (cv->src == kSABGR) p.a = q[0], p.b = q[1], p.g = q[2], p.r = q[3];
      else if (cv->src == kSRGBA) p.r = q[0], p.g = q[1], p.b = q[2], p.a = q[3];
      else p.b = q[0], p.g = q[1], p.r = q[2], p.a = q[3];
      // Zero only when the alpha is zero too: a black pixel with some opacity is a real pixel,
      // which the later passes of an interlaced image must still write.
      p.zero = !(q[0] | q[1] | q[2] | q[3]);
      break;
    }
  }
  return p;
}

void s_Write(const MdConvert *cv, MByte *row, MLong x, Px p) {
  const bool alphaOut = cv->dst == kDABGR || cv->dst == kDARGB || cv->dst == kDRGBA || cv->dst == kDBGRA;
  const bool alphaIn = cv->src == kSABGR || cv->src == kSRGBA || cv->src == kSBGRA;
  if (!alphaOut) {
    if (alphaIn && cv->pngTrans) p.b = s_OverWhite(p.b, p.a), p.g = s_OverWhite(p.g, p.a), p.r = s_OverWhite(p.r, p.a);
  } else if (cv->src == kSIndex) {
    p.a = cv->pngTrans ? p.a : 255;
  } else if (!alphaIn) {
    p.a = 255;
  }
  switch (cv->dst) {
    case kD888RGB: row[3 * x] = MByte(p.r), row[3 * x + 1] = MByte(p.g), row[3 * x + 2] = MByte(p.b); break;
    case kD888BGR: row[3 * x] = MByte(p.b), row[3 * x + 1] = MByte(p.g), row[3 * x + 2] = MByte(p.r); break;
    case kD565RHi: case kD565RLo: {
      const int hi = cv->dst == kD565RHi ? p.r : p.b, lo = cv->dst == kD565RHi ? p.b : p.r;
      const int v = (hi & 0xF8) << 8 | (p.g >> 2) << 5 | lo >> 3;
      row[2 * x] = MByte(v), row[2 * x + 1] = MByte(v >> 8);
      break;
    }
    case kDGrey:
      row[x] = MByte(p.palette ? (76 * p.r + 150 * p.g + 29 * p.b) / 255 : (76 * p.r + 150 * p.g + 30 * p.b) >> 8);
      break;
    case kDABGR: row[4 * x] = MByte(p.a), row[4 * x + 1] = MByte(p.b), row[4 * x + 2] = MByte(p.g), row[4 * x + 3] = MByte(p.r); break;
    case kDARGB: row[4 * x] = MByte(p.a), row[4 * x + 1] = MByte(p.r), row[4 * x + 2] = MByte(p.g), row[4 * x + 3] = MByte(p.b); break;
    case kDRGBA: row[4 * x] = MByte(p.r), row[4 * x + 1] = MByte(p.g), row[4 * x + 2] = MByte(p.b), row[4 * x + 3] = MByte(p.a); break;
    case kDBGRA: row[4 * x] = MByte(p.b), row[4 * x + 1] = MByte(p.g), row[4 * x + 2] = MByte(p.r), row[4 * x + 3] = MByte(p.a); break;
  }
}

}  // namespace

extern "C" {

MRESULT MdInitConvert(MDWord key, MdConvert **out) {
  if (!out) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  const MDWord s = key >> 16, d = key & 0xFFFF;
  MdConvert cv;
  std::memset(&cv, 0, sizeof(cv));
  if (!s_Allowed(s, d) || !s_Src(s, &cv.src, &cv.bits) || !s_Dst(d, &cv.dst)) return MDUTILS_ERR_UNSUPPORTED;
  cv.support = true;
  cv.transIndex = 255;
  MdConvert *p = static_cast<MdConvert *>(MMemAlloc(nullptr, sizeof(MdConvert)));
  if (!p) return MDUTILS_ERR_NO_MEMORY;
  *p = cv;
  *out = p;
  return 0;
}

void MdConvertLine(const MByte *src, MByte *dst, MLong width, MdConvert *cv) {
  if (!src || !dst || !cv) return;
  // 8-bit grey to 8-bit grey is a plain copy.
  if (cv->src == kSGrey && cv->bits == 8 && cv->dst == kDGrey) {
    if (width > 0) std::memcpy(dst, src, static_cast<size_t>(width));
    return;
  }
  for (MLong x = 0; x < width; ++x) {
    const Px p = s_Read(cv, src, x);
    if (cv->masked && p.zero) continue;
    s_Write(cv, dst, x, p);
  }
}

MRESULT MdSetPallette(MdConvert *cv, const MByte *srcPal, const MByte *) {
  if (!cv) return MDUTILS_ERR_INVALID_PARAM;
  if (!srcPal || cv->src != kSIndex) return 0;
  const int n = 1 << cv->bits;
  std::memcpy(cv->srcPal, srcPal, static_cast<size_t>(4 * n));
  for (int i = 0; i < n; ++i) {
    MByte *e = cv->pal + 4 * i;
    std::memcpy(e, srcPal + 4 * i, 4);
    if (cv->pngTrans) {
      for (int k = 0; k < 3; ++k) e[k] = MByte(s_OverWhite(e[k], e[3]));
      e[3] = 255;
    } else {
      e[3] = 255;
    }
  }
  cv->hasPal = true;
  return 0;
}

MRESULT MdSetFillMode(MdConvert *cv, MLong mode) {
  if (!cv) return MDUTILS_ERR_UNSUPPORTED;
  if (mode != 1) return MDUTILS_ERR_INVALID_PARAM;
  cv->masked = true;
  return 0;
}

void MdSetbTransColorPng(MdConvert *cv, MLong on) {
  if (cv) cv->pngTrans = on != 0;
}
void MdSetbSupportTransparency(MdConvert *cv, MLong on) {
  if (cv) cv->support = on != 0;
}
void MdSetTransColor(MdConvert *cv, MLong index) {
  if (cv) cv->transIndex = static_cast<int>(index & 0xFF);
}
void MdSetAlpha(MdConvert *cv, MLong set, MLong value) {
  if (cv) cv->alphaSet = set != 0, cv->alpha = static_cast<int>(value);
}
void MdUninitConvert(MdConvert *cv) {
  if (cv) MMemFree(nullptr, cv);
}

}  // extern "C"
