// Per-pixel model of the post-processor (see pp_reference.h).
#include "pp_reference.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "../../postprocess/ampp_internal.h"

namespace ppref {
namespace {

enum Kind { RGB, PAL, YUV, GREY };
enum YuvType { PLANAR, PACKED422, TWOPLANE, PACKED444 };

// Layout of one format. For RGB, pos and size give each channel's bit offset and width (R, G, B
// order) in a little-endian word of bpp bits. For YUV, type, the chroma divisors hd/vd and the
// packed byte offsets give the layout.
struct Fmt {
  Kind kind = RGB;
  // fourth is the bit offset of the byte after the three channels; -1 means there is none, and
  // Read and Store test it with >= 0.
  int bpp = 0, pos[3] = {0, 0, 0}, size[3] = {0, 0, 0}, fourth = -1;
  YuvType type = PLANAR;
  int hd = 1, vd = 1;
  int y0 = 0, y1 = 0, u = 0, v = 0; // packed byte positions
  bool vFirst = false;              // two-plane V,U
  // One of four values taken from bits 12-13 of the id. MakeRgbTable and RgbToYuv use it to index
  // their coefficient sets, and YuvMap compares only its bit 1.
  int standard = 0x10001;
};

// Maps a format id to the layout the model reads and writes. RGB, palette and grey ids are matched
// exactly first. Any other id is treated as YUV and matched with bits 12-13 cleared, so those bits
// pick only the standard and never the layout. Ids that match neither way throw. Example:
// 0x15001454 gives (id >> 12) & 3 = 1, so its standard is 0x10002.
Fmt Describe(MDWord id) {
  Fmt f;
  const int stdBits = (id >> 12) & 3;
  f.standard = stdBits == 1 ? 0x10002 : stdBits == 2 ? 0x20001 : stdBits == 3 ? 0x20002 : 0x10001;
  switch (id) {
    case 0x15000454: f.bpp = 16, f.pos[0] = 11, f.pos[1] = 5, f.pos[2] = 0, f.size[0] = 5, f.size[1] = 6, f.size[2] = 5; return f;
    // Same layout as the case above with the R and B offsets exchanged; the 24- and 32-bit pairs
    // below follow the same pattern.
    case 0x15001454: f.bpp = 16, f.pos[0] = 0, f.pos[1] = 5, f.pos[2] = 11, f.size[0] = 5, f.size[1] = 6, f.size[2] = 5; return f;
    case 0x16000777: f.bpp = 24, f.pos[0] = 16, f.pos[1] = 8, f.pos[2] = 0, f.size[0] = f.size[1] = f.size[2] = 8; return f;
    case 0x16001777: f.bpp = 24, f.pos[0] = 0, f.pos[1] = 8, f.pos[2] = 16, f.size[0] = f.size[1] = f.size[2] = 8; return f;
    // The 0x37 ids describe the same layout as the 0x17 ids; MakeModel and Image::Alloc also fold
    // them to the 0x17 ids before calling here.
    case 0x17000777: case 0x37000777:
      f.bpp = 32, f.pos[0] = 16, f.pos[1] = 8, f.pos[2] = 0, f.size[0] = f.size[1] = f.size[2] = 8, f.fourth = 24; return f;
    case 0x17001777: case 0x37001777:
      f.bpp = 32, f.pos[0] = 0, f.pos[1] = 8, f.pos[2] = 16, f.size[0] = f.size[1] = f.size[2] = 8, f.fourth = 24; return f;
    // Palette widths of 1, 4 and 8 bits; Read packs 8 / bpp pixels into each byte.
    case 0x41000000: f.kind = PAL, f.bpp = 1; return f;
    case 0x43000000: f.kind = PAL, f.bpp = 4; return f;
    case 0x44000000: f.kind = PAL, f.bpp = 8; return f;
    // Grey has only the luma plane; Read supplies 128 for both chroma channels.
    case 0x64000000: case 0x64001000: f.kind = GREY; return f;
    default: break;
  }
  f.kind = YUV;
  const MDWord base = id & ~0x3000u;
  switch (base) {
    // Byte offsets within a 4-byte group that holds two pixels: y0 is the luma of the even pixel,
    // y1 of the odd one.
    case 0x50000010: f.type = PACKED422, f.y0 = 0, f.y1 = 2, f.u = 1, f.v = 3; break;   // Y U Y V
    case 0x50000210: f.type = PACKED422, f.y0 = 0, f.y1 = 2, f.u = 3, f.v = 1; break;   // Y V Y U
    case 0x50000410: f.type = PACKED422, f.y0 = 1, f.y1 = 3, f.u = 0, f.v = 2; break;   // U Y V Y
    case 0x50000610: f.type = PACKED422, f.y0 = 1, f.y1 = 3, f.u = 2, f.v = 0; break;   // V Y U Y
    case 0x50000110: f.type = PACKED422, f.y0 = 2, f.y1 = 0, f.u = 1, f.v = 3; break;   // second luma first
    // Three bytes per pixel, with no chroma sharing.
    case 0x50000000: f.type = PACKED444, f.y0 = 0, f.u = 1, f.v = 2; break;
    case 0x50000400: f.type = PACKED444, f.y0 = 1, f.u = 0, f.v = 2; break;
    // These keep type PLANAR: three separate planes, with chroma divided by hd across and vd down.
    case 0x50000800: f.hd = 1, f.vd = 1; break;
    case 0x50000801: f.hd = 1, f.vd = 2; break;
    case 0x50000810: f.hd = 2, f.vd = 1; break;
    case 0x50000811: f.hd = 2, f.vd = 2; break;
    // vFirst puts V in plane 1 and U in plane 2; YuvAt maps channel c to plane 3 - c.
    case 0x50000A11: f.hd = 2, f.vd = 2, f.vFirst = true; break;
    // Luma plane plus one interleaved chroma plane at half resolution both ways; vFirst only swaps
    // which byte of each pair Image::Alloc exposes as U.
    case 0x70000003: f.type = TWOPLANE, f.hd = 2, f.vd = 2; break;
    case 0x70000002: f.type = TWOPLANE, f.hd = 2, f.vd = 2, f.vFirst = true; break;
    default:
      // Three planes of any sampling (ids of a non-default standard with bit 11 set, bits 8 and
      // 10 clear): chroma divisors from bits 4-7 and 0-3, bit 9 for the V, U plane order.
      if ((id & 0x3000) && (id & 0x800) && !(id & 0x500)) {
        // Example: 0x50001831 is not a listed case after masking, but it passes the test; bits 4-7
        // = 3 give hd = 4 and bits 0-3 = 1 give vd = 2. Unlisted ids with clear standard bits
        // reach the throw below.
        f.hd = int((id >> 4) & 0xF) + 1, f.vd = int(id & 0xF) + 1, f.vFirst = (id & 0x200) != 0;
        break;
      }
      throw std::runtime_error("format not in the model");
  }
  // Packed 4:2:2 always pairs two pixels across, so hd is forced to 2 here; vd stays 1. MakeModel
  // relies on this for its entry flags.
  if (f.type == PACKED422) f.hd = 2;
  return f;
}

// Byte of channel c (0 Y, 1 U, 2 V) of YUV pixel (x, y).
uint8_t *YuvAt(const Image &im, const Fmt &f, int c, MLong x, MLong y) {
  // Returns a writable pointer, so Read and Store share the same addressing for every layout.
  switch (f.type) {
    case PACKED422: {
      // Each 4-byte group covers pixels x and x + 1. Example: x = 5 uses group 2 (bytes 8-11) and
      // the odd-pixel luma offset y1.
      uint8_t *row = im.plane[0] + y * im.pitch[0] + 4 * (x / 2);
      return row + (c == 0 ? ((x & 1) ? f.y1 : f.y0) : c == 1 ? f.u : f.v);
    }
    case PACKED444: return im.plane[0] + y * im.pitch[0] + 3 * x + (c == 0 ? f.y0 : c == 1 ? f.u : f.v);
    // Image::Alloc points planes 1 and 2 into one interleaved buffer one byte apart, so 2 * (x /
    // 2) steps over U,V pairs while the plane pointer chooses the byte.
    case TWOPLANE: {
      if (c == 0) return im.plane[0] + y * im.pitch[0] + x;
      // U at plane 1 and V at plane 2, as the bitmap record names them.
      return im.plane[c] + (y / 2) * im.pitch[c] + 2 * (x / 2);
    }
    default: {
      if (c == 0) return im.plane[0] + y * im.pitch[0] + x;
      int p = f.vFirst ? 3 - c : c;
      // Example: a plane with hd = 2 and x = 7 reads byte 3 of the chroma row; rows are divided by
      // vd in the same way.
      return im.plane[p] + (y / f.vd) * im.pitch[p] + x / f.hd;
    }
  }
}

// Builds the pixel word from bpp / 8 bytes, least significant first; only whole-byte widths (16,
// 24, 32) give a full word.
uint32_t RgbWord(const Image &im, const Fmt &f, MLong x, MLong y) {
  const uint8_t *p = im.plane[0] + y * im.pitch[0] + x * (f.bpp / 8);
  uint32_t w = 0;
  for (int i = 0; i < f.bpp / 8; ++i) w |= uint32_t(p[i]) << (8 * i);
  return w;
}

// Source sample: Y, U, V or R, G, B (8-bit, top-aligned) and the fourth byte.
struct Sample {
  // c[0..2] hold the three channels. c[3] is the fourth byte of a 32-bit RGB source and 0
  // otherwise.
  MLong c[4];
};

Sample Read(const Image &im, const Fmt &f, MLong x, MLong y) {
  Sample s = {{0, 0, 0, 0}};
  if (f.kind == YUV || f.kind == GREY) {
    s.c[0] = *YuvAt(im, f, 0, x, y);
    if (f.kind == GREY) s.c[1] = s.c[2] = 128;
    else s.c[1] = *YuvAt(im, f, 1, x, y), s.c[2] = *YuvAt(im, f, 2, x, y);
  } else if (f.kind == PAL) {
    // The leftmost pixel of a byte sits in its high bits. Example: bpp = 4, x = 3 reads byte 1
    // with shift (2 - 1 - 1) * 4 = 0, so the low nibble.
    const int per = 8 / f.bpp;
    const uint8_t byte = im.plane[0][y * im.pitch[0] + x / per];
    const int idx = (byte >> ((per - 1 - x % per) * f.bpp)) & ((1 << f.bpp) - 1);
    // Entries are 4 bytes long; bytes 2, 1 and 0 become R, G and B. Byte 3 is zeroed by
    // Image::Alloc and never read.
    const uint8_t *e = &im.palette[4 * idx];
    s.c[0] = e[2], s.c[1] = e[1], s.c[2] = e[0];
  } else {
    uint32_t w = RgbWord(im, f, x, y);
    // Narrow channels are shifted up without replicating their low bits. Example: a 5-bit red of
    // 31 reads as 31 << 3 = 248.
    for (int c = 0; c < 3; ++c) s.c[c] = ((w >> f.pos[c]) & ((1u << f.size[c]) - 1)) << (8 - f.size[c]);
    if (f.fourth >= 0) s.c[3] = (w >> f.fourth) & 0xFF;
  }
  return s;
}

// f is a 16.16 fraction in [0, 65536). Example: a = 10, b = 20, f = 32768 gives 15.
MLong Lerp(MLong a, MLong b, MLong f) { return a + (((b - a) * f) >> 16); }

// Per-sub-handle rules built by MakeModel. The template block is bw x bh, and order, load and
// store are indexed by block position p = dy * bw + dx. Only the first bw * bh entries are set, at
// most 16 for the 4x4 template.
struct Model {
  const MPPSubHandle *sh;
  Fmt sf, df;
  // Template shape.
  int bw = 1, bh = 1;
  bool zoom = false, bilinear = false, hclamp = false, vclamp = false, perPlane = false, dither = false, dsp = false;
  int order[16];
  bool load[16], store[16];
};

// Sample of routine pixel (u, v) by the template's rule.
Sample SampleAt(const Model &m, const Image &src, MLong u, MLong v) {
  const MPPSubHandle *sh = m.sh;
  if (!m.bilinear) {
    // Nearest sampling in 16.16 source coordinates. Example: stepX = 0x20000, u - routineX = 3,
    // srcX = 10 gives column (0x60000 + 0xA0000) >> 16 = 16.
    MLong col = ((u - sh->routineX) * sh->stepX + (sh->srcX << 16)) >> 16;
    MLong row = ((v - sh->routineY) * sh->stepY + (sh->srcY << 16)) >> 16;
    return Read(src, m.sf, col, row);
  }
  // Bilinear sampling centres each pixel. Example: stepX = 0x8000 at the first column with srcX =
  // 0 gives 0x8000 - 0x4000 - 0x8000 = -0x4000. That makes col = -1 and fx = 0xC000, which hclamp
  // turns into col = clip[0] with fx = 0.
  MLong x = (u - sh->routineX) * sh->stepX + sh->stepX - (sh->stepX >> 1) - 0x8000 + (sh->srcX << 16);
  MLong y = (v - sh->routineY) * sh->stepY + sh->stepY - (sh->stepY >> 1) - 0x8000 + (sh->srcY << 16);
  // Vertical clamping keeps the position between the first clip row and the last one; at the last
  // row fy becomes 0, so no row below it is read.
  if (m.vclamp) y = std::min(std::max(y, sh->clip[1] << 16), (sh->clip[3] - 1) << 16);
  MLong row = y >> 16, fy = y - (row << 16);
  MLong col = x >> 16, fx = x - (col << 16), col1 = col + 1;
  if (m.hclamp) {
    if (col < sh->clip[0]) col = sh->clip[0], fx = 0;
    // col1 never passes the last clip column, even when fx is non-zero.
    col1 = col < sh->clip[2] - 1 ? col + 1 : sh->clip[2] - 1;
  }
  // A zero fraction weighs nothing from the next column or row: they are not read (at the last
  // column or row they lie outside the source).
  if (!fx) col1 = col;
  MLong row1 = fy ? row + 1 : row;
  Sample a = Read(src, m.sf, col, row), b = Read(src, m.sf, col1, row), c = Read(src, m.sf, col, row1),
         d = Read(src, m.sf, col1, row1);
  Sample out = a; // chroma of a YUV source stays nearest
  // For YUV and grey sources only luma is interpolated. RGB and palette sources blend all four
  // values, including the fourth byte.
  const int n = (m.sf.kind == YUV || m.sf.kind == GREY) ? 1 : 4;
  for (int k = 0; k < n; ++k) {
    MLong top = Lerp(a.c[k], b.c[k], fx), bot = Lerp(c.c[k], d.c[k], fx);
    out.c[k] = top + (((bot - top) * fy) >> 16);
  }
  return out;
}

// Converted values for the store: Y, U, V or R, G, B at the store's width.
struct Conv {
  MLong c[4];
};

// YUV to RGB from the coefficient sets and the adjustment arithmetic.
struct RgbTable {
  // Yg and the cross gains come from MCMul, and Rc, Gc and Bc are the constant terms from MCAdd.
  // bias and shift set where RgbClip reads and clips each channel; sixteen holds only for 16-bit
  // destinations whose channels are all 5 or 6 bits wide.
  MLong Yg, VR, UG, VG, UB, Rc, Gc, Bc;
  bool sixteen;
  int bias[3], shift[3];
};

// Picks a coefficient set by the source standard. Each gain goes through MCMul and each constant
// through MCAdd with the sub-handle's adjustment, so brightness and the other settings are folded
// into the table once per model.
RgbTable MakeRgbTable(const Model &m) {
  static const MLong sets[4][8] = {{76605, 105048, 53510, 132796, 25788, 14671780, 8924535, 18223517},
                                   {65536, 91881, 46802, 116130, 22554, 11760828, 8877496, 14864613},
                                   {76605, 117952, 35062, 138982, 14031, 16323497, 5058226, 19015401},
                                   {65536, 103206, 30677, 121609, 12275, 13210380, 5497894, 15565901}};
  const int si = m.sf.standard == 0x10002 ? 1 : m.sf.standard == 0x20001 ? 2 : m.sf.standard == 0x20002 ? 3 : 0;
  const MLong *k = sets[si];
  const PPAdjust &adj = m.sh->adj;
  RgbTable t{};
  t.Yg = MCMul(k[0], 0, adj), t.VR = MCMul(k[1], 1, adj), t.UG = MCMul(-k[4], 1, adj);
  t.VG = MCMul(-k[2], 1, adj), t.UB = MCMul(k[3], 1, adj);
  const MLong B = adj.brightness;
  t.Rc = MCAdd(k[0] * B - k[5], k[1], adj);
  t.Gc = MCAdd(k[6] + k[0] * B + 32768, -k[4] - k[2], adj);
  t.Bc = MCAdd(k[0] * B - k[7], k[3], adj);
  t.sixteen = m.df.bpp == 16;
  for (int c = 0; c < 3; ++c) {
    if (m.df.size[c] != 5 && m.df.size[c] != 6) t.sixteen = false;
  }
  for (int c = 0; c < 3; ++c) {
    // The bias lets negative sums survive until RgbClip removes it. For 8-bit output, 512 << 16
    // becomes 512 << 20 after RgbSums' >> 12 and << 16, which RgbClip's >> 20 reads back as 512.
    // For 5 bits, 64 << 19 ends at 64 << 23; for 6 bits, 288 << 18 ends at 288 << 22.
    t.bias[c] = !t.sixteen ? 512 : m.df.size[c] == 5 ? 64 : 288;
    t.shift[c] = !t.sixteen ? 0 : m.df.size[c] == 5 ? 3 : 2;
  }
  t.Rc += t.bias[0] * (1 << (16 + t.shift[0]));
  t.Gc += t.bias[1] * (1 << (16 + t.shift[1]));
  t.Bc += t.bias[2] * (1 << (16 + t.shift[2]));
  return t;
}

// The three channel sums of a pixel in the table's packed-halves form.
void RgbSums(const RgbTable &t, MLong Y, MLong U, MLong V, uint32_t s[3]) {
  // Unsigned arithmetic, so wraparound is defined. tu and tv each pack two 16-bit halves: the
  // upper half holds the B (tu) or R (tv) term scaled down by 12 bits, and the lower half holds
  // the G contribution.
  const uint32_t ty = uint32_t(16 * Y) * uint32_t(t.Yg);
  const uint32_t tu = (uint32_t((t.Bc + 32768 + U * t.UB) >> 12) << 16) | ((uint32_t(U * t.UG) << 4) >> 16);
  const uint32_t tv = (uint32_t((t.Rc + 32768 + V * t.VR) >> 12) << 16) | ((uint32_t(t.Gc + V * t.VG) << 4) >> 16);
  s[0] = ty + tv;
  // Green moves the low halves of tu and tv up to the top. For red and blue, the low halves reach
  // the bits RgbClip reads only through carries.
  s[1] = ty + ((tu + tv) << 16);
  s[2] = ty + tu;
}

// Clip of a channel sum: the component at the table's width (8 bits, or 5 or 6 for 16-bit RGB).
MLong RgbClip(const RgbTable &t, int width, uint32_t sum) {
  auto cl = [](MLong v, MLong lo, MLong hi) { return std::min(std::max(v, lo), hi); };
  // The first clamp bounds the biased value and the bias is then removed before clamping to the
  // channel range. Example (8-bit): sum >> 20 = 400 gives 400 - 512 = -112, which clips to 0. For
  // 6 bits the first range 160..479 minus 288 spans -128..191 before clipping to 0..63.
  if (!t.sixteen) return cl(cl(int32_t(sum) >> 20, 0, 1279) - 512, 0, 255);
  if (width == 5) return cl(cl(int32_t(sum) >> 23, 0, 159) - 64, 0, 31);
  return cl(cl(int32_t(sum) >> 22, 160, 479) - 288, 0, 63);
}

// Takes 8-bit r, g, b. The dsp path uses 14-bit fixed-point coefficients and adds the luma offset
// 16 only for odd standards. The other paths use 8-bit fixed point, and cl caps some sums at
// 0xFF00 so the shifted result stays at most 255. Example (last branch): white gives y = (219 *
// 255 + 4096) >> 8 = 234 and u = 16384 >> 7 = 128.
void RgbToYuv(int standard, bool dsp, MLong r, MLong g, MLong b, MLong *y, MLong *u, MLong *v) {
  auto cl = [](MLong x) { return std::min<MLong>(x, 0xFF00); };
  if (dsp) {
    static const MLong k[4][9] = {{4191, 8228, 1598, -2419, -4750, 7168, 7168, -6003, -1166},
                                  {4899, 9617, 1868, -2765, -5427, 8192, 8192, -6860, -1332},
                                  {2980, 10024, 1013, -1643, -5525, 7168, 7168, -6511, -657},
                                  {3483, 11718, 1183, -1878, -6314, 8192, 8192, -7442, -751}};
    const int i = standard == 0x10002 ? 1 : standard == 0x20001 ? 2 : standard == 0x20002 ? 3 : 0;
    *y = (k[i][0] * r + k[i][1] * g + k[i][2] * b + ((standard & 1) ? 16 << 14 : 0)) >> 14;
    *u = (k[i][3] * r + k[i][4] * g + k[i][5] * b + (128 << 14)) >> 14;
    *v = (k[i][6] * r + k[i][7] * g + k[i][8] * b + (128 << 14)) >> 14;
    return;
  }
  if (standard == 0x10002) {
    *y = cl(77 * r + 150 * g + 29 * b + 128) >> 8;
    *u = cl(-43 * r - 85 * g + 128 * b + 32768) >> 8;
    *v = cl(128 * r - 107 * g - 21 * b + 32895) >> 8;
  } else if (standard == 0x20001) {
    *y = (47 * r + 157 * g + 16 * b + 4096) >> 8;
    *u = (-13 * r - 43 * g + 56 * b + 16384) >> 7;
    *v = (56 * r - 51 * g - 5 * b + 16384) >> 7;
  } else if (standard == 0x20002) {
    *y = cl(54 * r + 183 * g + 18 * b + 255) >> 8;
    *u = (-29 * r - 99 * g + 128 * b + 32768) >> 8;
    *v = (32 * r - 29 * g - 3 * b + 8192) >> 6;
  } else {
    *y = (65 * r + 129 * g + 25 * b + 4096) >> 8;
    *u = (-19 * r - 37 * g + 56 * b + 16384) >> 7;
    *v = (56 * r - 47 * g - 9 * b + 16384) >> 7;
  }
}

// YUV-to-YUV lookup from the range table of the two standards.
MLong YuvMap(const Model &m, int c, MLong x) {
  const PPAdjust &adj = m.sh->adj;
  // Only bit 1 of the two standards is compared. When they agree, both gains stay at 65536 and
  // only the brightness offset applies; the other two cases rescale luma and chroma with their own
  // gain and offset.
  const bool sf = m.sf.standard & 2, df = m.df.standard & 2;
  MLong yg = 65536, yo = adj.brightness << 16, cg = 65536, co = 0;
  if (sf && !df) yg = 56066, yo = (adj.brightness + 16) << 16, cg = 57344, co = 0x100000;
  if (!sf && df) yg = 76608, yo = (adj.brightness << 16) - 1225728, cg = 74901, co = -1198372;
  MLong val = c == 0 ? MCAdd(yo, 0, adj) + x * MCMul(yg, 0, adj) : MCAdd(co, cg, adj) + x * MCMul(cg, 1, adj);
  // Rounds the 16.16 result to nearest and clamps it to 0..255.
  return std::min<MLong>(std::max<MLong>((val + 32768) >> 16, 0), 255);
}

void Store(const Model &m, Image *dst, MLong x, MLong y, const MLong v[4], bool chroma, bool finalWidth) {
  const Fmt &f = m.df;
  if (f.kind == RGB) {
    uint32_t w = 0;
    // finalWidth means the values already have the channel width (from the 16-bit RgbClip path).
    // Otherwise 8-bit values lose their low bits. Example: 200 into a 5-bit field gives 200 >> 3 =
    // 25.
    for (int c = 0; c < 3; ++c) w |= uint32_t(finalWidth ? v[c] : v[c] >> (8 - f.size[c])) << f.pos[c];
    const bool src32 = m.sf.kind == RGB && m.sf.bpp == 32;
    // The fourth byte is copied from the source only when both the source and the destination are
    // 32-bit RGB; otherwise it is the sub-handle's alpha value.
    if (f.fourth >= 0) w |= uint32_t(src32 ? v[3] : m.sh->alpha) << f.fourth;
    uint8_t *p = dst->plane[0] + y * dst->pitch[0] + x * (f.bpp / 8);
    for (int i = 0; i < f.bpp / 8; ++i) p[i] = uint8_t(w >> (8 * i));
    return;
  }
  *YuvAt(*dst, f, 0, x, y) = uint8_t(v[0]);
  // Luma is always written. Chroma is written only when the block position's store flag allows it
  // and the destination is YUV, so grey destinations get luma alone.
  if (chroma && f.kind == YUV) *YuvAt(*dst, f, 1, x, y) = uint8_t(v[1]), *YuvAt(*dst, f, 2, x, y) = uint8_t(v[2]);
}

Model MakeModel(const MPPSubHandle *sh, const Image &dst, const Image &src) {
  Model m;
  m.sh = sh;
  // Folds the 0x37 ids as Image::Alloc does, so both ends use the 0x17 layout.
  m.sf = Describe(src.id == 0x37001777 ? 0x17001777 : src.id == 0x37000777 ? 0x17000777 : src.id);
  m.df = Describe(dst.id == 0x37001777 ? 0x17001777 : dst.id == 0x37000777 ? 0x17000777 : dst.id);
  const bool unscaled = sh->stepX == 0x10000 && sh->stepY == 0x10000;
  switch (sh->tmpl) {
    case PP_T_ANY2ANY: break;
    // The 4x4 template decides chroma stores per plane position instead of by source/destination
    // kind.
    case PP_T_YUV_4X4_STRETCH: m.bw = m.bh = 4, m.perPlane = true; break;
    default: m.bw = m.bh = 2; break;
  }
  // Bilinear applies only to the two any-to-any templates with sampling 2 while scaling. Clamping
  // is enabled per axis only when upscaling (step below 0x10000).
  if ((sh->tmpl == PP_T_ANY2ANY || sh->tmpl == PP_T_ANY2ANY_STRETCH) && sh->lSampling == 2 && !unscaled) {
    m.bilinear = true;
    m.hclamp = sh->stepX < 0x10000;
    m.vclamp = sh->stepY < 0x10000;
  }
  // Zoom makes RunCall write each nearest sample to a 2x2 destination square.
  m.zoom = sh->tmpl == PP_T_VIDEO_2X2 && !unscaled;
  const bool srcRgb = m.sf.kind == RGB || m.sf.kind == PAL, dstRgb = m.df.kind == RGB;
  // Dithering needs a YUV or grey source, a 16-bit RGB destination whose channels are all 5 or 6
  // bits, and bDither set.
  m.dither = !srcRgb && dstRgb && m.df.bpp == 16 && sh->bDither;
  for (int c = 0; c < 3; ++c)
    if (dstRgb && m.df.size[c] != 5 && m.df.size[c] != 6) m.dither = false;
  m.dsp = srcRgb && !dstRgb && sh->tmpl == PP_T_VIDEO_2X2 && sh->lLevel == 3 && !sh->bSwap;
  // Entry flags from the divisors along the routine axes.
  const int shd = m.sf.kind == YUV ? m.sf.hd : 1, svd = m.sf.kind == YUV ? m.sf.vd : 1;
  int dhd = m.df.kind == YUV ? m.df.hd : 1, dvd = m.df.kind == YUV ? m.df.vd : 1;
  // With bSwap the routine's axes are the destination's axes exchanged, so the destination
  // divisors are exchanged too.
  if (sh->bSwap) std::swap(dhd, dvd);
  // Example: an I420-like source (shd = svd = 2) to RGB in a 2x2 block loads chroma only at p = 0.
  // RunCall then reuses that chroma for positions 1-3 through lastU and lastV.
  for (int p = 0; p < m.bw * m.bh; ++p) {
    const int dx = p % m.bw, dy = p / m.bw;
    bool load = true, store = true;
    if (m.perPlane) {
      store = dx % dhd == 0 && dy % dvd == 0;
    } else if (m.bw > 1) {
      const bool sHalf = (dx && shd > 1) || (dy && svd > 1), dHalf = (dx && dhd > 1) || (dy && dvd > 1);
      if (!srcRgb && dstRgb) load = !sHalf;
      if (srcRgb && !dstRgb) store = !dHalf;
      // Between two YUV formats, a position loads chroma only where it also stores it.
      if (!srcRgb && !dstRgb) store = !dHalf, load = !sHalf && store;
    }
    // The first position always loads, so every block starts with its own chroma.
    if (p == 0) load = true;
    if (m.sf.kind == GREY) load = false;
    if (m.df.kind != YUV) store = false;
    m.load[p] = load, m.store[p] = store;
    m.order[p] = p;
  }
  // Swapping positions 1 and 2 visits the block column-first: (0,0), (0,1), (1,0), (1,1).
  if (m.bw == 2 && (sh->bSwap || ((sh->tmpl == PP_T_ANY2ANY_STRETCH || sh->tmpl == PP_T_ANY2ANY_FIX) &&
                                  m.sf.kind == YUV && svd > 1 && shd == 1)))
    m.order[1] = 2, m.order[2] = 1;
  return m;
}

// One routine call over routine rectangle [x0, x1) x [y0, y1).
void RunCall(const Model &m, Image *dst, const Image &src, MLong x0, MLong y0, MLong x1, MLong y1) {
  const MPPSubHandle *sh = m.sh;
  const int z = m.zoom ? 2 : 1;
  const bool srcRgb = m.sf.kind == RGB || m.sf.kind == PAL, dstRgb = m.df.kind == RGB;
  RgbTable t{};
  if (!srcRgb && dstRgb) t = MakeRgbTable(m);
  MLong carry[3] = {0, 0, 0};
  if (m.dither)
    for (int c = 0; c < 3; ++c) carry[c] = (((1 << (8 - m.df.size[c])) - 1) >> 1) << 20;
  // Counts samples, each covering z x z routine pixels. Example: a width of 5 with z = 2 gives cw
  // = 3; the last sample's second column is dropped by the u >= x1 test below.
  const MLong cw = (x1 - x0 + z - 1) / z, ch = (y1 - y0 + z - 1) / z;
  for (MLong by = 0; by < ch; by += m.bh)
    for (MLong bx = 0; bx < cw; bx += m.bw) {
      // -1 marks a block whose chroma has not been loaded yet; the values reset at every block.
      MLong lastU = -1, lastV = -1;
      for (int e = 0; e < m.bw * m.bh; ++e) {
        const int p = m.order[e], dx = p % m.bw, dy = p / m.bw;
        const MLong i = bx + dx, j = by + dy;
        // Skips the positions of a partial block past the call's right or bottom edge.
        if (i >= cw || j >= ch) continue;
        Sample s;
        if (m.zoom) {
          // With zoom, steps inside a call are whole source pixels from the call's first nearest
          // position, not multiples of stepX.
          const MLong c0 = ((x0 - sh->routineX) * sh->stepX + (sh->srcX << 16)) >> 16;
          const MLong r0 = ((y0 - sh->routineY) * sh->stepY + (sh->srcY << 16)) >> 16;
          s = Read(src, m.sf, c0 + i, r0 + j);
        } else {
          s = SampleAt(m, src, x0 + i, y0 + j);
        }
        if (m.sf.kind == YUV) {
          if (m.load[p]) lastU = s.c[1], lastV = s.c[2];
          else if (lastU >= 0 && m.bw > 1) s.c[1] = lastU, s.c[2] = lastV;
        }
        MLong out[4] = {s.c[0], s.c[1], s.c[2], s.c[3]};
        bool finalWidth = false;
        if (!srcRgb && dstRgb) {
          uint32_t sums[3];
          RgbSums(t, s.c[0], s.c[1], s.c[2], sums);
          for (int c = 0; c < 3; ++c) {
            if (m.dither) {
              sums[c] += uint32_t(carry[c]);
              // The carry keeps the bits below the channel's kept width and adds them to the next
              // visited pixel. It lives for the whole call, so it crosses block and row boundaries
              // in visiting order.
              carry[c] = sums[c] & (((1u << (8 - m.df.size[c])) - 1) << 20);
            }
            out[c] = RgbClip(t, m.df.size[c], sums[c]);
          }
          finalWidth = t.sixteen;
        } else if (srcRgb && !dstRgb) {
          RgbToYuv(m.df.standard, m.dsp, s.c[0], s.c[1], s.c[2], &out[0], &out[1], &out[2]);
        } else if (!srcRgb && !dstRgb && sh->bTableYuv) {
          out[0] = YuvMap(m, 0, s.c[0]), out[1] = YuvMap(m, 1, s.c[1]), out[2] = YuvMap(m, 2, s.c[2]);
        }
        for (int zy = 0; zy < z; ++zy)
          for (int zx = 0; zx < z; ++zx) {
            const MLong u = x0 + z * i + zx, v = y0 + z * j + zy;
            if (u >= x1 || v >= y1) continue;
            MLong X, Y;
            // PPDstOf gives the destination position (X, Y) that Store writes.
            PPDstOf(sh, u, v, &X, &Y);
            Store(m, dst, X, Y, out, m.store[p], finalWidth);
          }
      }
    }
}

// ---- Hand-written routines ----

MLong NearX(const MPPSubHandle *sh, MLong u) { return ((u - sh->routineX) * sh->stepX + (sh->srcX << 16)) >> 16; }
// Same nearest mapping as SampleAt's non-bilinear branch.
MLong NearY(const MPPSubHandle *sh, MLong v) { return ((v - sh->routineY) * sh->stepY + (sh->srcY << 16)) >> 16; }

// Writes the 16-bit value least significant byte first.
void Put16(Image *d, MLong x, MLong y, uint32_t w) {
  d->plane[0][y * d->pitch[0] + 2 * x] = uint8_t(w), d->plane[0][y * d->pitch[0] + 2 * x + 1] = uint8_t(w >> 8);
}

// 2x2 walk: (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1), then the next block.
template <typename F> void Walk2x2(MLong x0, MLong y0, MLong x1, MLong y1, F f) {
  // Edge blocks skip positions past x1 or y1. The visiting order matters for the dither carries,
  // which follow it.
  for (MLong v = y0; v < y1; v += 2)
    for (MLong u = x0; u < x1; u += 2)
      for (int e = 0; e < 4; ++e)
        if (u + (e & 1) < x1 && v + (e >> 1) < y1) f(u + (e & 1), v + (e >> 1));
}

void RunHand(const MPPSubHandle *sh, const Model &m, Image *dst, const Image &src, MLong x0, MLong y0, MLong x1,
             MLong y1) {
  switch (sh->hand) {
    case PP_H_I420_RGB565:
    case PP_H_I420_RGB565_NORESAMPLE: {
      RgbTable t = MakeRgbTable(m);
      // Half the dropped range in the sums' << 20 units, as in RunCall: 3 for the 5-bit channels
      // and 1 for green.
      MLong carry[3] = {3 << 20, 1 << 20, 3 << 20};
      Walk2x2(x0, y0, x1, y1, [&](MLong u, MLong v) {
        Sample s = Read(src, m.sf, NearX(sh, u), NearY(sh, v));
        uint32_t sums[3];
        RgbSums(t, s.c[0], s.c[1], s.c[2], sums);
        MLong o[3];
        for (int c = 0; c < 3; ++c) {
          sums[c] += uint32_t(carry[c]);
          // Keeps the 3 dropped bits of red and blue (7 << 20) or the 2 of green (3 << 20) for the
          // next pixel.
          carry[c] = sums[c] & ((c == 1 ? 3u : 7u) << 20);
          o[c] = RgbClip(t, c == 1 ? 6 : 5, sums[c]);
        }
        MLong X, Y;
        PPDstOf(sh, u, v, &X, &Y);
        // Packs red at bit 11, green at bit 5 and blue at bit 0, independent of the destination's
        // Fmt.
        Put16(dst, X, Y, uint32_t(o[0] << 11 | o[1] << 5 | o[2]));
      });
      break;
    }
    case PP_H_RGB888_RGB565_DITHER:
    case PP_H_RGB888_RGB565_DITHER_NORESAMPLE: {
      // Carries are kept in 8-bit units. Example: in = 200 and carry 3 give val = 203, so o = 25
      // and the new carry is 203 & 7 = 3.
      MLong carry[3] = {3, 1, 3};
      Walk2x2(x0, y0, x1, y1, [&](MLong u, MLong v) {
        const uint8_t *q = src.plane[0] + NearY(sh, v) * src.pitch[0] + 3 * NearX(sh, u);
        // Bytes 2, 1, 0 are red, green, blue.
        const MLong in[3] = {q[2], q[1], q[0]};
        MLong o[3];
        for (int c = 0; c < 3; ++c) {
          const int drop = c == 1 ? 2 : 3;
          const MLong val = in[c] + carry[c];
          // The output is capped at 255 before the shift, while the carry is taken from the
          // uncapped sum.
          o[c] = std::min<MLong>(val, 255) >> drop;
          carry[c] = val & ((1 << drop) - 1);
        }
        MLong X, Y;
        PPDstOf(sh, u, v, &X, &Y);
        Put16(dst, X, Y, uint32_t(o[0] << 11 | o[1] << 5 | o[2]));
      });
      break;
    }
    case PP_H_I420_NV21_NORESAMPLEROTATE:
    case PP_H_I420_NV12_NORESAMPLE:
    case PP_H_I420_NV12_RESAMPLE:
    case PP_H_I420_NV12_RESAMPLE_90:
    case PP_H_I420_NV12_RESAMPLE_270: {
      // Luma per pixel; each chroma pair from the first pixel of its group inside the rectangle.
      MLong ax, ay, bx, by;
      PPDstOf(sh, x0, y0, &ax, &ay);
      PPDstOf(sh, x1 - 1, y1 - 1, &bx, &by);
      // Both corners are mapped because mirroring or rotation can move the routine's first corner
      // to any side; the minima give the rectangle's left and top in destination space.
      const MLong left = std::min(ax, bx), top = std::min(ay, by);
      for (MLong v = y0; v < y1; ++v)
        for (MLong u = x0; u < x1; ++u) {
          MLong X, Y;
          PPDstOf(sh, u, v, &X, &Y);
          Sample s = Read(src, m.sf, NearX(sh, u), NearY(sh, v));
          *YuvAt(*dst, m.df, 0, X, Y) = uint8_t(s.c[0]);
          // Odd columns or rows skip chroma unless they lie on the rectangle's left or top edge,
          // where the even partner is outside it. Example: a rectangle starting at X = 5 writes
          // chroma at 5 and 6 but not at 7.
          if (((X & 1) && X != left) || ((Y & 1) && Y != top)) continue;
          *YuvAt(*dst, m.df, 1, X, Y) = uint8_t(s.c[1]);
          *YuvAt(*dst, m.df, 2, X, Y) = uint8_t(s.c[2]);
        }
      break;
    }
    case PP_H_I420_BILINEAR:
    case PP_H_I420_BILINEAR_90:
    case PP_H_I420_BILINEAR_270:
      // k = 1 for the luma plane and 2 for the chroma planes. The clip is converted to plane
      // coordinates, with right and bottom rounded up.
      for (int p = 0; p < 3; ++p) {
        const MLong k = p ? 2 : 1;
        const MLong cl = sh->clip[0] / k, ct = sh->clip[1] / k, cr = (sh->clip[2] + k - 1) / k,
                    cb = (sh->clip[3] + k - 1) / k;
        auto at = [&](MLong x, MLong y) { return MLong(src.plane[p][y * src.pitch[p] + x]); };
        for (MLong v = y0 / k; v < (y1 + k - 1) / k; ++v)
          for (MLong u = x0 / k; u < (x1 + k - 1) / k; ++u) {
            // Same centring formula as SampleAt's bilinear branch, applied in plane coordinates.
            const MLong px = (u - sh->routineX / k) * sh->stepX + sh->stepX - sh->stepX / 2 - 32768 + ((sh->srcX / k) << 16);
            const MLong py = (v - sh->routineY / k) * sh->stepY + sh->stepY - sh->stepY / 2 - 32768 + ((sh->srcY / k) << 16);
            MLong ix = px >> 16, fx = px & 0xFFFF, iy = py >> 16, fy = py & 0xFFFF;
            if (px < (cl << 16)) ix = cl, fx = 0;
            // At or past the last column the fraction is zeroed, so ix + 1 is never read beyond
            // the clip.
            if (ix >= cr - 1) ix = cr - 1, fx = 0;
            if (py < (ct << 16)) iy = ct, fy = 0;
            if (iy >= cb - 1) iy = cb - 1, fy = 0;
            // Interpolates horizontally in 16.16, keeping the fraction bits.
            auto h = [&](MLong y) { return (at(ix, y) << 16) + fx * ((fx ? at(ix + 1, y) : at(ix, y)) - at(ix, y)); };
            const MLong top = h(iy), bot = h(fy ? iy + 1 : iy);
            // The vertical step uses only the integer parts of top and bot.
            const MLong val = (top + fy * ((bot >> 16) - (top >> 16))) >> 16;
            // Offsets inside the routine are exchanged, then mirrored within the plane-sized
            // destination (dstW and dstH rounded up by k), then placed at the destination origin
            // divided by k.
            MLong a = u - sh->routineX / k, b = v - sh->routineY / k;
            if (sh->bSwap) std::swap(a, b);
            if (sh->bMirrorLR) a = (sh->dstW + k - 1) / k - 1 - a;
            if (sh->bMirrorUD) b = (sh->dstH + k - 1) / k - 1 - b;
            dst->plane[p][(sh->dstY / k + b) * dst->pitch[p] + sh->dstX / k + a] = uint8_t(val);
          }
      }
      break;
    case PP_H_YYUV_RGB565_NORESAMPLE:
      for (MLong v = y0; v < y1; ++v)
        for (MLong u = x0; u < x1; ++u) {
          const MLong sx = NearX(sh, u);
          const uint8_t *q = src.plane[0] + NearY(sh, v) * src.pitch[0] + 4 * (sx / 2);
          auto c8 = [](MLong x) { return std::min<MLong>(std::max<MLong>(x >> 16, 0), 255); };
          // With this indexing each 4-byte group holds the two lumas first, then U at byte 2 and V
          // at byte 3.
          const MLong Y = q[sx & 1], U = q[2], V = q[3];
          // 16.16 fixed-point conversion; c8 shifts and clamps each channel to 0..255.
          const MLong R = c8((Y << 16) + 89849 * V - 0xAF0000), G = c8((Y << 16) - 22020 * U - 45744 * V + 0x840000),
                      B = c8((Y << 16) + 113508 * U - 0xDD0000);
          MLong X, Y2;
          PPDstOf(sh, u, v, &X, &Y2);
          // Keeps the top 5, 6 and 5 bits of the three channels.
          Put16(dst, X, Y2, uint32_t((R & 0xF8) << 8 | (G & 0xFC) << 3 | B >> 3));
        }
      break;
    default: throw std::runtime_error("no model for this routine");
  }
}

void ProcessSub(const MPPSubHandle *sh, Image *dst, const MRECT &r0, const Image &src) {
  // Clips the request to the sub-handle's destination rectangle; an empty result returns before a
  // model is built.
  MRECT r = {std::max(r0.left, sh->dstX), std::max(r0.top, sh->dstY), std::min(r0.right, sh->dstX + sh->dstW),
             std::min(r0.bottom, sh->dstY + sh->dstH)};
  if (r.left >= r.right || r.top >= r.bottom) return;
  Model m = MakeModel(sh, *dst, src);
  // With bSwap the work goes in bands of 32 destination rows, or 64 at level 4; otherwise the
  // whole height is one band.
  const MLong band = sh->bSwap ? (sh->lLevel == 4 ? 64 : 32) : r.bottom - r.top;
  for (MLong top = r.top; top < r.bottom; top += band) {
    // Destination band to routine rectangle: mirror, then exchange.
    MLong l = r.left - sh->dstX, t = top - sh->dstY, rr = r.right - sh->dstX, b = std::min(top + band, r.bottom) - sh->dstY;
    // Mirroring takes the band from the opposite side. Example: dstH = 100 and band rows 0..32
    // become 68..100.
    if (sh->bMirrorUD) std::tie(t, b) = std::make_pair(sh->dstH - b, sh->dstH - t);
    if (sh->bMirrorLR) std::tie(l, rr) = std::make_pair(sh->dstW - rr, sh->dstW - l);
    if (sh->bSwap) std::swap(l, t), std::swap(rr, b);
    l += sh->routineX, rr += sh->routineX, t += sh->routineY, b += sh->routineY;
    if (sh->hand != PP_H_NONE) {
      RunHand(sh, m, dst, src, l, t, rr, b);
      continue;
    }
    if (m.bw == 1) {
      RunCall(m, dst, src, l, t, rr, b);
      continue;
    }
    const MLong bw = m.bw * (m.zoom ? 2 : 1), bh = m.bh * (m.zoom ? 2 : 1);
    // Ends of the whole-block area measured from the call origin. Example: l = 3, rr = 12, bw = 4
    // gives cx1 = 11. The calls then cover the core, a right strip [11, 12) and a full-width
    // bottom strip, so each call starts its blocks at its own corner.
    const MLong cx1 = l + (rr - l) / bw * bw, cy1 = t + (b - t) / bh * bh;
    if (cx1 > l && cy1 > t) RunCall(m, dst, src, l, t, cx1, cy1);
    if (cx1 < rr && cy1 > t) RunCall(m, dst, src, cx1, t, rr, cy1);
    if (cy1 < b) RunCall(m, dst, src, l, cy1, rr, b);
  }
}

} // namespace

void Image::Alloc(MDWord id_, MLong w_, MLong h_, uint8_t fill, std::mt19937 *rng) {
  id = id_, w = w_, h = h_;
  // Same 0x37 folding as MakeModel.
  Fmt f = Describe(id == 0x37001777 ? 0x17001777 : id == 0x37000777 ? 0x17000777 : id);
  MLong rows[3] = {h, 0, 0};
  pitch[0] = pitch[1] = pitch[2] = 0;
  // Every pitch has a few bytes of padding past the row data.
  if (f.kind == RGB) pitch[0] = w * (f.bpp / 8) + 3;
  else if (f.kind == PAL) pitch[0] = (w * f.bpp + 7) / 8 + 1;
  else if (f.kind == GREY) pitch[0] = w + 5;
  else if (f.type == PACKED422) pitch[0] = 4 * ((w + 1) / 2) + 4;
  else if (f.type == PACKED444) pitch[0] = 3 * w + 2;
  else if (f.type == TWOPLANE) pitch[0] = w + 3, pitch[1] = 2 * ((w + 1) / 2) + 6, rows[1] = (h + 1) / 2;
  else {
    pitch[0] = w + 3;
    pitch[1] = pitch[2] = (w + f.hd - 1) / f.hd + 5;
    rows[1] = rows[2] = (h + f.vd - 1) / f.vd;
  }
  for (int i = 0; i < 3; ++i) {
    // Each buffer gets 8 bytes beyond pitch * rows. Single-plane formats keep rows 1 and 2 at 0,
    // so their plane pointers are null.
    buf[i].assign(size_t(pitch[i] * rows[i]) + 8, fill);
    if (rng)
      for (auto &b : buf[i]) b = uint8_t((*rng)());
    plane[i] = buf[i].empty() || !rows[i] ? nullptr : buf[i].data();
  }
  // buf[2] stays unused here: planes 1 and 2 point into buffer 1 one byte apart and share its
  // pitch.
  if (f.kind == YUV && f.type == TWOPLANE) {
    // Interleaved chroma in buffer 1; planes as the bitmap record names them.
    if (f.vFirst) plane[2] = buf[1].data(), plane[1] = buf[1].data() + 1;
    else plane[1] = buf[1].data(), plane[2] = buf[1].data() + 1;
    pitch[2] = pitch[1];
  }
  if (f.kind == PAL) {
    // 2^bpp entries of 4 bytes each; the fourth byte of every entry is cleared below.
    palette.resize(4 << f.bpp);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = rng ? uint8_t((*rng)()) : uint8_t(i);
    for (size_t i = 3; i < palette.size(); i += 4) palette[i] = 0;
  }
}

MPPParams Params(MLong sampling, MLong orientation, MLong block, const MLong *extra, const MLong *offsets, MLong alpha) {
  MPPParams p;
  // Zeroed first, so every slot not set here stays 0. extra must hold 6 values and offsets 4;
  // either may be null.
  std::memset(&p, 0, sizeof(p));
  p.lWord[MPP_PARAM_SAMPLING] = sampling;
  p.lWord[MPP_PARAM_ORIENTATION] = orientation;
  p.lWord[MPP_PARAM_BLOCK] = block;
  static const int kExtra[6] = {MPP_PARAM_BRIGHTNESS, MPP_PARAM_CONTRAST, MPP_PARAM_SATURATION,
                                MPP_PARAM_DITHER,     MPP_PARAM_LEVEL,    MPP_PARAM_FIT};
  static const int kOffsets[4] = {MPP_PARAM_SRC_X, MPP_PARAM_SRC_Y, MPP_PARAM_DST_X, MPP_PARAM_DST_Y};
  for (int i = 0; i < 6 && extra; ++i) p.lWord[kExtra[i]] = extra[i];
  for (int i = 0; i < 4 && offsets; ++i) p.lWord[kOffsets[i]] = offsets[i];
  p.lWord[MPP_PARAM_ALPHA] = alpha;
  return p;
}

void Process(MPPHandle h, Image *dst, const MRECT *rect, const Image &src) {
  const MPPSubHandle *s1 = PPSubHandleOf(h, 0);
  const MRECT whole = {s1->dstX, s1->dstY, s1->dstX + s1->dstW, s1->dstY + s1->dstH};
  const MRECT R = rect ? *rect : whole;
  // Without a second sub-handle, sub-handle 0 does the whole rectangle.
  if (!PPSubHandleOf(h, 1)) {
    ProcessSub(s1, dst, R, src);
    return;
  }
  // Split: aligned core to the 4x4 (or 2x2) sub-handle, the edges to the pixel path.
  const bool mirror = s1->bMirrorLR || s1->bMirrorUD;
  // The 4x4 path needs both plane-0 pointers and both pitches to be multiples of 4. When mirrored,
  // the destination size must be a multiple of 4 too.
  const bool a4 = !(reinterpret_cast<uintptr_t>(dst->plane[0]) & 3) && !(reinterpret_cast<uintptr_t>(src.plane[0]) & 3) &&
                  !(dst->pitch[0] & 3) && !(src.pitch[0] & 3) && (!mirror || (!(s1->dstW & 3) && !(s1->dstH & 3)));
  MRECT core;
  int sub;
  if (a4) {
    // Rounds the core inward. Adding 4 moves an already aligned edge on to the next multiple: a
    // left of 8 gives 12, leaving 8..11 to the edge strips. Adding 3 at level 5 keeps 8.
    const MLong add = s1->lLevel == 5 ? 3 : 4;
    core = {(R.left + add) & ~3, (R.top + add) & ~3, R.right & ~3, R.bottom & ~3}, sub = 2;
  } else {
    core = {(R.left + 1) & ~1, (R.top + 1) & ~1, R.right & ~1, R.bottom & ~1}, sub = 1;
  }
  // A narrow rectangle can round to left > right; clamping makes the core empty instead.
  core.left = std::min(core.left, core.right), core.top = std::min(core.top, core.bottom);
  if (core.left < core.right && core.top < core.bottom) ProcessSub(PPSubHandleOf(h, sub), dst, core, src);
  else core = {R.left, R.top, R.left, R.top};
  // Top and bottom strips span the full width, and the side strips span only the core's rows, so
  // the strips neither overlap each other nor the core.
  const MRECT strips[4] = {{R.left, R.top, R.right, core.top},
                           {R.left, core.bottom, R.right, R.bottom},
                           {R.left, core.top, core.left, core.bottom},
                           {core.right, core.top, R.right, core.bottom}};
  for (MRECT s : strips) {
    s = {std::max(s.left, R.left), std::max(s.top, R.top), std::min(s.right, R.right), std::min(s.bottom, R.bottom)};
    if (s.left < s.right && s.top < s.bottom) ProcessSub(s1, dst, s, src);
  }
}

std::string RoutineName(MPPHandle h, int i) {
  const MPPSubHandle *sh = PPSubHandleOf(h, i);
  // A missing sub-handle yields an empty name.
  if (!sh) return "";
  static const char *hand[] = {"",
                               "MC_YYUV_RGB565_NoResample",
                               "MC_I420_RGB565_NoResample",
                               "MC_I420_RGB565",
                               "MC_I420_NV21_NoResampleRotate",
                               "MC_RGB888_RGB565__Dither4X4_NoResample",
                               "MC_RGB888_RGB565__Dither4X4",
                               "MC_I420_Bilinear",
                               "MC_I420_Bilinear_90",
                               "MC_I420_Bilinear_270",
                               "MC_I420_NV12_NoResample",
                               "MC_I420_NV12_Resample",
                               "MC_I420_NV12_Resample_90",
                               "MC_I420_NV12_Resample_270"};
  static const char *tmpl[] = {"",
                               "Compile_AnyToAny",
                               "Compile_AnyToAnyStretch",
                               "Compile_AnyToAnyFix",
                               "Compile_AnyToAny_2x2",
                               "Compile_AnyToRGB_2x2Stretch",
                               "Compile_AnyToYUV_4x4Stretch"};
  // Both tables are indexed by enum value, so their order must follow the hand and template enums.
  return sh->hand != PP_H_NONE ? hand[sh->hand] : tmpl[sh->tmpl];
}

} // namespace ppref
