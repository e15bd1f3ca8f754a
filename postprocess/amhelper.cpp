// Colour ids to internal pixel descriptions, colour-standard coefficient sets, the per-handle
// conversion tables and the RGB-to-YUV formulas of each colour standard.
#include <algorithm>
#include <cstring>

#include "ampp_internal.h"

// YUV to RGB, 16.16: Y gain, V to R, V to G, U to B, U to G, R offset, G offset, B offset.
const MLong MYUV2RGB601[8] = {76605, 105048, 53510, 132796, 25788, 14671780, 8924535, 18223517};
const MLong MYCBCR2RGB601[8] = {65536, 91881, 46802, 116130, 22554, 11760828, 8877496, 14864613};
const MLong MYUV2RGB709[8] = {76605, 117952, 35062, 138982, 14031, 16323497, 5058226, 19015401};
const MLong MYCBCR2RGB709[8] = {65536, 103206, 30677, 121609, 12275, 13210380, 5497894, 15565901};

// RGB to YUV, 2.14: R, G, B to Y; to U; to V.
const MLong MRGB2YUV601_DSP[9] = {4191, 8228, 1598, -2419, -4750, 7168, 7168, -6003, -1166};
// In the full-range sets each Y row sums to 16384, which is 1.0 in 2.14, so a grey level keeps its
// value as Y; in the 601 full-range set the U row sums to 0 and its 8192 is 0.5.
const MLong MRGB2YCBCR601_DSP[9] = {4899, 9617, 1868, -2765, -5427, 8192, 8192, -6860, -1332};
const MLong MRGB2YUV709_DSP[9] = {2980, 10024, 1013, -1643, -5525, 7168, 7168, -6511, -657};
const MLong MRGB2YCBCR709_DSP[9] = {3483, 11718, 1183, -1878, -6314, 8192, 8192, -7442, -751};

namespace {

// Bits 12 and 13 of a colour id pick the standard, and 0 falls back to studio-range 601. For
// example, id 0x50001000 gives 1 and so PP_STD_601_FULL.
MLong s_StandardOf(MDWord id) {
  switch ((id >> 12) & 3) {
    case 1: return PP_STD_601_FULL;
    case 2: return PP_STD_709;
    case 3: return PP_STD_709_FULL;
    default: return PP_STD_601;
  }
}

struct YuvCode {
  MDWord id;
  MLong code;
};
// Used only for family-5 ids whose standard bits are clear; the search is linear and needs an
// exact match, so an id not listed here is rejected.
const YuvCode kYuvCodes[] = {
    {0x50000000, 0x240}, {0x50000010, 0x201}, {0x50000110, 0x211}, {0x50000200, 0x241}, {0x50000210, 0x200},
    {0x50000310, 0x210}, {0x50000400, 0x242}, {0x50000410, 0x202}, {0x50000510, 0x212}, {0x50000600, 0x243},
    {0x50000610, 0x203}, {0x50000710, 0x213}, {0x50000800, 0x404}, {0x50000801, 0x402}, {0x50000810, 0x403},
    {0x50000811, 0x401}, {0x50000A00, 0x304}, {0x50000A01, 0x302}, {0x50000A10, 0x303}, {0x50000A11, 0x301}};

} // namespace

void RectCopy(MRECT *dst, const MRECT *src) { *dst = *src; }

// The braces fill MRECT's members in their declaration order, and all four values are read before
// *r is overwritten.
void MSwapRect(MRECT *r) { *r = MRECT{r->top, r->left, r->bottom, r->right}; }

// Mirrors r inside w along the vertical axis; both edges are computed from the old values before
// either is stored. Example: w spanning 0..100 and r spanning 10..30 gives 70..90.
void FlipUpDownRect(const MRECT *w, MRECT *r) {
  const MLong top = w->top + w->bottom - r->bottom, bottom = w->top + w->bottom - r->top;
  r->top = top, r->bottom = bottom;
}

void MFlipLeftRightRect(const MRECT *w, MRECT *r) {
  const MLong left = w->left + w->right - r->right, right = w->left + w->right - r->left;
  r->left = left, r->right = right;
}

// Clamps each edge into b on its own, so a rect lying wholly outside b collapses onto the nearest
// edge of b with zero width or height.
void AdjustRect(MRECT *r, const MRECT *b) {
  r->left = std::min(std::max(r->left, b->left), b->right);
  r->right = std::min(std::max(r->right, b->left), b->right);
  r->top = std::min(std::max(r->top, b->top), b->bottom);
  r->bottom = std::min(std::max(r->bottom, b->top), b->bottom);
}

// Counts set bits by clearing the lowest one on each pass, so 0xF800 gives 5.
MLong MGetMaskSize(MDWord m) {
  MLong n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}

// Returns the index of the lowest set bit. An empty mask and a mask with bit 0 set both give 0.
MLong MGetMaskPos(MDWord m) {
  if (!m) return 0;
  MLong p = 0;
  while (!(m & 1)) m >>= 1, ++p;
  return p;
}

MRESULT MMapPixel(MPPPixelDesc *out, const MPPImageDesc *desc) {
  if (!out || !desc) return MERR_INVALID_PARAM;
  // Zeroing first leaves every word that a family does not set at 0, and PPSetupSide reads lW4[0]
  // == 0 as a sign of a palette format.
  std::memset(out, 0, sizeof(*out));
  out->lWidth = desc->lWidth;
  out->lHeight = desc->lHeight;
  MDWord id = desc->dwColorID;
  switch (id >> 28) {
    case 1:
    case 3: {
      out->lCode = PP_CODE_RGB;
      MLong bits;
      // Bits 24..27 give the pixel size: 5 means 16, 6 means 24 and 7 means 32 bits.
      switch ((id >> 24) & 0xF) {
        case 5: bits = 16; break;
        case 6: bits = 24; break;
        case 7: bits = 32; break;
        default: return MERR_UNSUPPORTED;
      }
      // Each field width is stored minus one, so nibbles 4, 5, 4 give 5, 6 and 5 bits.
      MLong wr = ((id >> 8) & 0xF) + 1, wg = ((id >> 4) & 0xF) + 1, wb = (id & 0xF) + 1;
      if (wr > 8 || wg > 8 || wb > 8 || wr + wg + wb > bits) return MERR_UNSUPPORTED;
      MLong base = (id >> 28) == 3 ? bits - (wr + wg + wb) : 0; // family 3: colours above alpha
      // Bit 12 puts red at the low end. For a 565 id with the bit clear: blue 0x001F, green
      // 0x07E0, red 0xF800. With family 3 and 32-bit 888, base is 8, so the masks start at bit 8.
      MBool redLow = (id >> 12) & 1;
      MLong lowW = redLow ? wr : wb, highW = redLow ? wb : wr;
      MDWord low = ((1u << lowW) - 1) << base;
      MDWord mid = ((1u << wg) - 1) << (base + lowW);
      MDWord high = ((1u << highW) - 1) << (base + lowW + wg);
      out->lBitsOrStd = bits;
      out->lW4[0] = static_cast<MLong>(redLow ? high : low); // blue
      out->lW4[1] = static_cast<MLong>(mid);                 // green
      out->lW4[2] = static_cast<MLong>(redLow ? low : high); // red
      return MOK;
    }
    // Only three exact ids are accepted, giving 1, 4 or 8 bits per pixel.
    case 4:
      out->lCode = PP_CODE_RGB;
      out->pPalette = static_cast<const MByte *>(desc->pPalette);
      if (id == 0x41000000) out->lBitsOrStd = 1;
      else if (id == 0x43000000) out->lBitsOrStd = 4;
      else if (id == 0x44000000) out->lBitsOrStd = 8;
      else return MERR_UNSUPPORTED;
      return MOK;
    // lW4[1..2] hold the horizontal and lW4[4..5] the vertical chroma divisors, each taken from a
    // nibble plus one. For example, 0x50000811 gives 2 and 2.
    case 5: {
      out->lBitsOrStd = s_StandardOf(id);
      out->lW4[0] = 1;
      out->lW4[1] = out->lW4[2] = ((id >> 4) & 0xF) + 1;
      out->lW4[3] = 1;
      out->lW4[4] = out->lW4[5] = (id & 0xF) + 1;
      if ((id & 0x3000) == 0) {
        for (const YuvCode &c : kYuvCodes)
          if (c.id == id) return out->lCode = c.code, MOK;
        return MERR_UNSUPPORTED;
      }
      // For the other standards, an id is accepted only when bit 0x800 is set and bits 0x500 are
      // clear. For example, 0x50001A00 maps to 0x300 and 0x50001800 to 0x400.
      if ((id & 0x800) && !(id & 0x500)) return out->lCode = (id & 0x200) ? 0x300 : 0x400, MOK;
      return MERR_UNSUPPORTED;
    }
    case 6:
      // Grey needs nibble 4 in bits 24..27; every divisor is 1.
      if (((id >> 24) & 0xF) != 4) return MERR_UNSUPPORTED;
      out->lCode = PP_CODE_GREY;
      out->lBitsOrStd = s_StandardOf(id);
      out->lW4[0] = out->lW4[1] = out->lW4[2] = out->lW4[3] = out->lW4[4] = out->lW4[5] = 1;
      return MOK;
    case 7: {
      out->lBitsOrStd = s_StandardOf(id);
      // The standard bits are masked off for the shape check, so the same six base ids are
      // recognised whatever their standard. The id itself then becomes the code that PPSetupSide
      // compares against.
      MDWord base = id & ~0x3000u;
      out->lW4[0] = out->lW4[3] = 1;
      if (base == 0x70000002 || base == 0x70000003) {
        out->lW4[1] = out->lW4[2] = out->lW4[4] = out->lW4[5] = 2;
      } else if (base == 0x70000004 || base == 0x70000005) {
        out->lW4[1] = out->lW4[2] = 2;
        out->lW4[4] = out->lW4[5] = 1;
      } else if (base == 0x70000008 || base == 0x70000009) {
        out->lW4[1] = out->lW4[2] = 2;
        out->lW4[4] = out->lW4[5] = 1;
      } else {
        return MERR_UNSUPPORTED;
      }
      if (id & 0x3000) return MERR_UNSUPPORTED; // only the studio-range ids keep their code
      out->lCode = static_cast<MLong>(id);
      return MOK;
    }
    default: return MERR_UNSUPPORTED;
  }
}

// Turns a pixel description into per-channel plane, offset, step and divisors. extraPos stays -1
// unless a spare byte is found, and standard stays 601 for RGB and palette formats.
MRESULT PPSetupSide(PPSide *s, const MPPPixelDesc &pd) {
  std::memset(s, 0, sizeof(*s));
  s->pd = pd;
  s->extraPos = -1;
  s->standard = PP_STD_601;
  const MLong code = pd.lCode;
  auto chan = [&](int c, MLong plane, MLong off, MLong step, MLong hd, MLong vd) {
    s->ch[c] = PPChannel{plane, off, step, hd, vd};
  };
  if (code == PP_CODE_RGB) {
    // A format counts as a palette format when a palette pointer is given, or when it has 8 bits
    // or fewer and no blue mask.
    if (pd.pPalette || (pd.lBitsOrStd <= 8 && pd.lW4[0] == 0)) {
      if (!pd.pPalette) return MERR_INVALID_PARAM; // a palette format needs its palette
      s->kind = PP_KIND_PALETTE;
      s->bpp = pd.lBitsOrStd;
      s->planes = 1;
      return MOK;
    }
    s->kind = PP_KIND_RGB;
    s->bpp = pd.lBitsOrStd;
    s->planes = 1;
    for (int c = 0; c < 3; ++c) {
      // Index 0 of pos and size is red, so the mask words are read in reverse.
      MDWord m = static_cast<MDWord>(pd.lW4[2 - c]); // words 4-6 hold blue, green, red
      s->pos[c] = MGetMaskPos(m);
      s->size[c] = MGetMaskSize(m);
    }
    // For 32-bit pixels the first byte that no colour mask touches becomes the spare byte. For
    // example, family-3 888 masks cover bits 8..31, giving 0; family-1 masks give 24. When all
    // four bytes are used it stays -1.
    if (s->bpp == 32) {
      MDWord used = static_cast<MDWord>(pd.lW4[0] | pd.lW4[1] | pd.lW4[2]);
      for (MLong b = 0; b < 4; ++b)
        if (!((used >> (8 * b)) & 0xFF)) {
          s->extraPos = 8 * b;
          break;
        }
    }
    return MOK;
  }
  s->standard = pd.lBitsOrStd;
  if (code == PP_CODE_GREY) {
    s->kind = PP_KIND_GREY;
    s->nChannels = 1;
    s->planes = 1;
    chan(0, 0, 0, 1, 1, 1);
    return MOK;
  }
  s->kind = PP_KIND_YUV;
  s->nChannels = 3;
  // These are the chroma divisors set by MMapPixel.
  const MLong hd = pd.lW4[1], vd = pd.lW4[4];
  // Accepts 0x200..0x203 and 0x210..0x213. The low two bits choose the byte order, and bit 4 sets
  // lumaToggle. For example, 0x201 puts Y0 at 0, U at 1, Y1 at 2 and V at 3.
  if (code >= 0x200 && code <= 0x213 && (code & 0xF) <= 3 && (code & 0xF0) <= 0x10) {
    // Packed 4:2:2: byte positions of Y0, U, V inside each 4-byte pair (Y1 = Y0 + 2).
    static const MLong pos[4][3] = {{0, 3, 1}, {0, 1, 3}, {1, 0, 2}, {1, 2, 0}};
    const MLong *p = pos[code & 3];
    chan(0, 0, p[0], 2, 1, 1);
    chan(1, 0, p[1], 4, 2, 1);
    chan(2, 0, p[2], 4, 2, 1);
    s->lumaToggle = (code & 0x10) ? 1 : 0;
    s->planes = 1;
    return MOK;
  }
  // Only 0x240..0x243 match; each channel steps 3 bytes.
  if (code >= 0x240 && code <= 0x243) {
    // Packed 4:4:4, three bytes per pixel in the orders Y U V, Y V U, U Y V, V Y U.
    static const MLong pos[4][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}};
    const MLong *p = pos[code & 3];
    for (int c = 0; c < 3; ++c) chan(c, 0, p[c], 3, 1, 1);
    s->planes = 1;
    return MOK;
  }
  if ((code >= 0x300 && code <= 0x304) || (code >= 0x400 && code <= 0x404)) {
    // Codes in the 0x300s put V in plane 1 and U in plane 2, and codes in the 0x400s swap them;
    // chroma uses the divisors from the description.
    MBool vu = code < 0x400;
    chan(0, 0, 0, 1, 1, 1);
    chan(1, vu ? 2 : 1, 0, 1, hd, vd);
    chan(2, vu ? 1 : 2, 0, 1, hd, vd);
    s->planes = 3;
    return MOK;
  }
  if (code == PP_CODE_NV12 || code == PP_CODE_NV21 || code == 0x70000004 || code == 0x70000005) {
    chan(0, 0, 0, 1, 1, 1);
    chan(1, 1, 0, 2, hd, vd);
    chan(2, 2, 0, 2, hd, vd);
    // U and V both step 2 bytes from planes 1 and 2; this flag records the V-first order for NV21
    // and 0x70000004.
    s->twoPlaneVFirst = code == PP_CODE_NV21 || code == 0x70000004;
    s->planes = 3;
    return MOK;
  }
  if (code == PP_CODE_YYUV || code == PP_CODE_YYVU) {
    // Only the hand-written routine reads these; the channels describe the chroma bytes.
    chan(0, 0, 0, 1, 1, 1);
    chan(1, 0, code == PP_CODE_YYUV ? 2 : 3, 4, 2, 1);
    chan(2, 0, code == PP_CODE_YYUV ? 3 : 2, 4, 2, 1);
    s->planes = 1;
    return MOK;
  }
  return MERR_UNSUPPORTED;
}

// ---- Adjustment arithmetic ----

MLong MUL16x32_8Bit(MLong a, MLong b) {
  // Returns a*b/256 rounded. b is split into bytes, and only the lowest product needs rounding,
  // since the others stay whole after the shift. With b = 256 the result is a.
  MBool neg = (a < 0) != (b < 0);
  uint32_t ua = static_cast<uint32_t>(a < 0 ? -static_cast<int64_t>(a) : a);
  uint32_t ub = static_cast<uint32_t>(b < 0 ? -static_cast<int64_t>(b) : b);
  // Four byte products; the lowest carries the rounding term before its shift.
  uint32_t r = ((ub & 0xFF) * ua + 128) >> 8;
  r += ((ub >> 8) & 0xFF) * ua;
  r += (((ub >> 16) & 0xFF) * ua) << 8;
  r += ((ub >> 24) * ua) << 16;
  MLong res = static_cast<MLong>(r);
  return neg ? -res : res;
}

MLong MCMul(MLong k, MBool chroma, const PPAdjust &adj) {
  // The gain is 4*(x+64)/256, so contrast 0 keeps the gain at 1.0 and 64 doubles it. A negative
  // value is halved first, so -64 becomes -32 and gives 0.5.
  MLong c = adj.contrast < 0 ? adj.contrast >> 1 : adj.contrast;
  MLong s = adj.saturation < 0 ? adj.saturation >> 1 : adj.saturation;
  if (chroma) k = MUL16x32_8Bit(k, 4 * (s + 64));
  return MUL16x32_8Bit(k, 4 * (c + 64));
}

MLong MCAdd(MLong base, MLong chromaSum, const PPAdjust &adj) {
  MLong c = adj.contrast < 0 ? adj.contrast >> 1 : adj.contrast;
  MLong s = adj.saturation < 0 ? adj.saturation >> 1 : adj.saturation;
  // Subtracting 2*s*chromaSum keeps chroma 128 fixed when the chroma gain grows. The contrast term
  // scales t about 0x800000, which is 128 in 16.16, so level 128 also stays fixed.
  MLong t = base + static_cast<MLong>((static_cast<int64_t>(chromaSum) * (-4 * s)) / 2);
  return t + MUL16x32_8Bit(-4 * c, 0x800000 - t);
}

// ---- YUV to RGB table ----

MByte *PPBuildYuv2RgbTable(MLong srcStandard, const PPSide &dst, const PPAdjust &adj, PPYuv2RgbLayout *L) {
  // Any standard not matched falls back to the studio-range 601 coefficients.
  const MLong *k = srcStandard == PP_STD_601_FULL   ? MYCBCR2RGB601
                   : srcStandard == PP_STD_709_FULL ? MYCBCR2RGB709
                   : srcStandard == PP_STD_709      ? MYUV2RGB709
                                                    : MYUV2RGB601;
  std::memset(L, 0, sizeof(*L));
  // The narrow layout is used only for 16-bit RGB whose three channels are each 5 or 6 bits wide.
  MBool sixteen = dst.kind == PP_KIND_RGB && dst.bpp == 16;
  for (int c = 0; c < 3; ++c)
    if (dst.kind != PP_KIND_RGB || (dst.size[c] != 5 && dst.size[c] != 6)) sixteen = MFalse;
  L->sixteen = sixteen;
  // A clip region comes first, followed by three 256-entry uint32 tables for Y, U and V: 1280 +
  // 3072 = 4352 bytes, or 480 + 3072 = 3552 bytes.
  L->size = sixteen ? 3552 : 4352;
  L->clipLen = sixteen ? 480 : 1280;
  L->offY = L->size - 3072;
  L->offU = L->size - 2048;
  L->offV = L->size - 1024;
  MLong bias[3], shift[3];
  for (int c = 0; c < 3; ++c) {
    if (!sixteen) {
      // A bias of 512 puts value 0 at index 512 of the 1280-byte clip region. Indices below it
      // give 0 and those above 767 give 255. In the narrow layout, 5-bit channels use indices
      // 0..159 with bias 64, and 6-bit channels use 160..479 with bias 288.
      bias[c] = 512, shift[c] = 0;
      L->shift[c] = 20;
      L->clipLo[c] = 0, L->clipHi[c] = 1279;
    } else if (dst.size[c] == 5) {
      bias[c] = 64, shift[c] = 3;
      L->shift[c] = 23;
      L->clipLo[c] = 0, L->clipHi[c] = 159;
    } else {
      bias[c] = 288, shift[c] = 2;
      L->shift[c] = 22;
      L->clipLo[c] = 160, L->clipHi[c] = 479;
    }
  }
  // The caller owns the buffer; on allocation failure nothing is filled and null is returned.
  MByte *t = static_cast<MByte *>(MMemAlloc(nullptr, L->size));
  if (!t) return nullptr;
  if (sixteen) {
    for (int i = 0; i < 160; ++i) t[i] = static_cast<MByte>(i < 64 ? 0 : i - 64 > 31 ? 31 : i - 64);
    for (int i = 0; i < 320; ++i) t[160 + i] = static_cast<MByte>(i < 128 ? 0 : i - 128 > 63 ? 63 : i - 128);
  } else {
    for (int i = 0; i < 1280; ++i) t[i] = static_cast<MByte>(i < 512 ? 0 : i - 512 > 255 ? 255 : i - 512);
  }
  const MLong B = adj.brightness;
  // Y gets contrast only, while the four chroma gains also get saturation. The U-to-G and V-to-G
  // gains are negated because they subtract from green.
  MLong Yg = MCMul(k[0], MFalse, adj);
  MLong VR = MCMul(k[1], MTrue, adj);
  MLong UG = MCMul(-k[4], MTrue, adj);
  MLong VG = MCMul(-k[2], MTrue, adj);
  MLong UB = MCMul(k[3], MTrue, adj);
  MLong Rc = MCAdd(k[0] * B - k[5], k[1], adj);
  MLong Gc = MCAdd(k[6] + k[0] * B + 32768, -k[4] - k[2], adj);
  MLong Bc = MCAdd(k[0] * B - k[7], k[3], adj);
  // The bias is shifted by 16 plus the channel's extra shift, so after the reader's shift it lands
  // on the biased index.
  Rc += bias[0] * (1 << (16 + shift[0]));
  Gc += bias[1] * (1 << (16 + shift[1]));
  Bc += bias[2] * (1 << (16 + shift[2]));
  L->yg = Yg, L->ub = UB, L->ug = UG, L->vr = VR, L->vg = VG, L->rc = Rc, L->gc = Gc, L->bc = Bc;
  uint32_t *ty = reinterpret_cast<uint32_t *>(t + L->offY);
  uint32_t *tu = reinterpret_cast<uint32_t *>(t + L->offU);
  uint32_t *tv = reinterpret_cast<uint32_t *>(t + L->offV);
  // Each U and V entry packs the B or R term in its high half and the G term in its low half. The
  // terms are scaled by 16, like the Y entry, which is why the stored shift is 20 = 16 + 4; 23 and
  // 22 also drop the precision that 5- and 6-bit channels lack.
  for (int32_t i = 0; i < 256; ++i) {
    ty[i] = static_cast<uint32_t>(16 * i) * static_cast<uint32_t>(Yg);
    uint32_t ub = static_cast<uint32_t>((Bc + 32768 + i * UB) >> 12) << 16;
    uint32_t ug = ((static_cast<uint32_t>(i * UG) << 4) >> 16) & 0xFFFF;
    tu[i] = ub | ug;
    uint32_t vr = static_cast<uint32_t>((Rc + 32768 + i * VR) >> 12) << 16;
    uint32_t vg = ((static_cast<uint32_t>(Gc + i * VG) << 4) >> 16) & 0xFFFF;
    tv[i] = vr | vg;
  }
  return t;
}

// ---- YUV to YUV table ----

MByte *PPBuildYuv2YuvTable(MLong srcStandard, MLong dstStandard, const PPAdjust &adj) {
  // Bytes 0..255 map luma and bytes 256..511 map chroma; the caller owns the buffer.
  MByte *t = static_cast<MByte *>(MMemAlloc(nullptr, 512));
  if (!t) return nullptr;
  // The branch depends only on bit 1 of each standard.
  const MBool srcFull = (srcStandard & 2) != 0, dstFull = (dstStandard & 2) != 0;
  const MLong B = adj.brightness;
  MLong yg, yo, cg, co;
  if (srcFull && !dstFull) {
    // With no adjustment, luma 0 maps to 16 and 255 maps to (255*56066 + 16*65536 + 32768) >> 16 =
    // 234. Chroma 128 stays at 128, since 128*57344 + 0x100000 = 128 << 16.
    yg = 56066, yo = (B + 16) << 16, cg = 57344, co = 0x100000;
  } else if (!srcFull && dstFull) {
    // The luma offset is -16*76608, so studio luma 16 maps to 0 before brightness is applied.
    yg = 76608, yo = (B << 16) - 1225728, cg = 74901, co = -1198372;
  } else {
    yg = 65536, yo = B << 16, cg = 65536, co = 0;
  }
  MLong yG = MCMul(yg, MFalse, adj), yO = MCAdd(yo, 0, adj);
  // Passing cg as the chroma sum lets MCAdd keep chroma 128 fixed under saturation.
  MLong cG = MCMul(cg, MTrue, adj), cO = MCAdd(co, cg, adj);
  for (int32_t i = 0; i < 256; ++i) {
    MLong y = (yO + i * yG + 32768) >> 16;
    MLong c = (cO + i * cG + 32768) >> 16;
    t[i] = static_cast<MByte>(y < 0 ? 0 : y > 255 ? 255 : y);
    t[256 + i] = static_cast<MByte>(c < 0 ? 0 : c > 255 ? 255 : c);
  }
  return t;
}

// ---- RGB to YUV ----

void PPRgbToYuv(MLong standard, MBool dsp, MLong r, MLong g, MLong b, MLong *y, MLong *u, MLong *v) {
  // The 2.14 path adds 16 to Y only when bit 0 of the standard is set, and it does not clamp. With
  // the 601 full-range set, white 255 gives Y 255 and U 128.
  if (dsp) {
    const MLong *k = standard == PP_STD_601_FULL   ? MRGB2YCBCR601_DSP
                     : standard == PP_STD_709      ? MRGB2YUV709_DSP
                     : standard == PP_STD_709_FULL ? MRGB2YCBCR709_DSP
                                                   : MRGB2YUV601_DSP;
    MLong off = (standard & 1) ? (16 << 14) : 0;
    *y = (k[0] * r + k[1] * g + k[2] * b + off) >> 14;
    *u = (k[3] * r + k[4] * g + k[5] * b + (128 << 14)) >> 14;
    *v = (k[6] * r + k[7] * g + k[8] * b + (128 << 14)) >> 14;
    return;
  }
  // Each sum is capped at max before the shift. With 601 full range, white gives 256*255 + 128 =
  // 65408, which is capped to 0xFF00 and so gives 255; black gives 128 >> 8 = 0.
  const PPRgbToYuvFormula *f = PPRgbToYuvFormulas(standard);
  MLong *out[3] = {y, u, v};
  for (int c = 0; c < 3; ++c) {
    const MLong sum = f[c].k[0] * r + f[c].k[1] * g + f[c].k[2] * b + f[c].off;
    *out[c] = (sum > f[c].max ? f[c].max : sum) >> f[c].shift;
  }
}

const PPRgbToYuvFormula *PPRgbToYuvFormulas(MLong standard) {
  // Y, U, V per standard; a limit of 0x7FFFFFFF is none. The full-range Y of BT.709 has weights
  // that sum to 255: a constant of 255 maps every grey level onto itself.
  constexpr MLong kNone = 0x7FFFFFFF;
  // The studio-range Y weights sum to 219 and add 4096 = 16 << 8, so black gives 16 and white
  // gives 59941 >> 8 = 234. The U and V rows sum to 0, so grey gives 16384 >> 7 = 128.
  static const PPRgbToYuvFormula k601[3] = {{{65, 129, 25}, 4096, kNone, 8},
                                            {{-19, -37, 56}, 16384, kNone, 7},
                                            {{56, -47, -9}, 16384, kNone, 7}};
  static const PPRgbToYuvFormula k601Full[3] = {{{77, 150, 29}, 128, 0xFF00, 8},
                                                {{-43, -85, 128}, 32768, 0xFF00, 8},
                                                {{128, -107, -21}, 32895, 0xFF00, 8}};
  static const PPRgbToYuvFormula k709[3] = {{{47, 157, 16}, 4096, kNone, 8},
                                            {{-13, -43, 56}, 16384, kNone, 7},
                                            {{56, -51, -5}, 16384, kNone, 7}};
  static const PPRgbToYuvFormula k709Full[3] = {{{54, 183, 18}, 255, 0xFF00, 8},
                                                {{-29, -99, 128}, 32768, kNone, 8},
                                                {{32, -29, -3}, 8192, kNone, 6}};
  // Any other value selects studio-range 601.
  switch (standard) {
    case PP_STD_601_FULL: return k601Full;
    case PP_STD_709: return k709;
    case PP_STD_709_FULL: return k709Full;
    default: return k601;
  }
}
