// Bitmap record and colour identifiers: the pairing of old and new colour numbers, format
// descriptions, and allocation and release of bitmap pixel blocks.
//
// MColorID layout: bits 28-31 family (1 RGB, 3 RGB with alpha, 4 palette, 5 YUV, 6 grey, 7
// two-plane YUV 4:2:0); families 1 and 3: bits 24-27 storage size (4 = 8, 5 = 16, 6 = 24,
// 7 = 32 bits), bit 12 red/blue order, bits 8-11, 4-7, 0-3 channel widths minus 1. Family 5:
// bits 12-13 colour standard, 8-11 layout (0-7 packed orders, 8 planes Y U V, 10 planes Y V U),
// 4-7 horizontal and 0-3 vertical chroma subsampling minus 1.
#include <cstdint>

#include "mdbitmap.h"
#include "mpbase.h"

namespace {

// One row of the old/new pairing. An old number can own two rows, so its two new identifiers,
// which differ only in bit 12, both lead back to it. For example, old 7 goes forward to
// 0x50001210, and both 0x50001210 and 0x50000210 return to 7.
struct ColorPair {
  MDWord oldId, newId, flag;
};

// Flag 0: the row used from old to new; flag 1: reachable only from new to old.
const ColorPair g_arrColorPair[57] = {
    {1, 0x16001777, 0},  {2, 0x16000777, 0},  {3, 0x16000555, 0},  {4, 0x16001555, 0},  {5, 0x15000454, 0},
    {6, 0x15001454, 0},  {7, 0x50001210, 0},  {7, 0x50000210, 1},  {8, 0x50001010, 0},  {8, 0x50000010, 1},
    {9, 0x50001410, 0},  {9, 0x50000410, 1},  {10, 0x50001610, 0}, {10, 0x50000610, 1}, {11, 0x50001210, 0},
    {11, 0x50000210, 1}, {12, 0x50001010, 0}, {12, 0x50000010, 1}, {13, 0x50001610, 0}, {13, 0x50000610, 1},
    {14, 0x50001410, 0}, {14, 0x50000410, 1}, {15, 0x50001811, 0}, {15, 0x50000811, 1}, {17, 0x15000333, 0},
    {33, 0x15001333, 0}, {19, 0x50001801, 0}, {19, 0x50000801, 1}, {20, 0x50001810, 0}, {20, 0x50000810, 1},
    {21, 0x50001800, 0}, {21, 0x50000800, 1}, {22, 0x41000000, 0}, {23, 0x42000000, 0}, {24, 0x43000000, 0},
    {25, 0x44000000, 0}, {26, 0x61000000, 0}, {27, 0x62000000, 0}, {28, 0x63000000, 0}, {29, 0x64001000, 0},
    {29, 0x64000000, 1}, {30, 0x65000000, 0}, {32, 0x15000444, 0}, {31, 0x15001444, 0}, {36, 0x37001777, 0},
    {37, 0x37000777, 0}, {36, 0x37005777, 0}, {39, 0x50001a11, 0}, {39, 0x50000a11, 1}, {40, 0x50001510, 0},
    {40, 0x50000510, 1}, {41, 0x50001710, 0}, {41, 0x50000710, 1}, {42, 0x50001830, 0}, {42, 0x50000830, 1},
    {43, 0x50001803, 0}, {43, 0x50000803, 1},
};

// Writes only when the caller passed a pointer, so every output of the format queries below is
// optional.
void put(MLong *p, MLong v) {
  if (p) *p = v;
}

// Kinds of the identifiers MdBitmapAlloc accepts.
enum Kind { kNone, kRgb, kPackedYuv, kGrey, kPlanar, kTwoPlane };

// One identifier MdBitmapAlloc accepts. The single-plane kinds use bits, and the planar kind uses
// hf and vf. The two-plane rows hold 2, 2, but the allocation halves the chroma rows without
// reading these fields.
struct AllocRow {
  MDWord id;
  Kind kind;
  int bits;     // single-plane: bits per pixel
  int hf, vf;   // planar: chroma divisors
};

const AllocRow kAllocTable[] = {
    {0x15000454, kRgb, 16, 1, 1},       {0x15001454, kRgb, 16, 1, 1},       {0x16000555, kRgb, 24, 1, 1},
    {0x16001555, kRgb, 24, 1, 1},       {0x16000777, kRgb, 24, 1, 1},       {0x16001777, kRgb, 24, 1, 1},
    {0x17000777, kRgb, 32, 1, 1},       {0x17001777, kRgb, 32, 1, 1},       {0x37000777, kRgb, 32, 1, 1},
    {0x37001777, kRgb, 32, 1, 1},       {0x37004777, kRgb, 32, 1, 1},       {0x37005777, kRgb, 32, 1, 1},
    {0x44000000, kRgb, 8, 1, 1},        {0x50000010, kPackedYuv, 16, 1, 1}, {0x50001010, kPackedYuv, 16, 1, 1},
    {0x50000610, kPackedYuv, 16, 1, 1}, {0x50001610, kPackedYuv, 16, 1, 1}, {0x64000000, kGrey, 8, 1, 1},
    {0x64001000, kGrey, 8, 1, 1},       {0x50000800, kPlanar, 8, 1, 1},     {0x50001800, kPlanar, 8, 1, 1},
    {0x50000810, kPlanar, 8, 2, 1},     {0x50001810, kPlanar, 8, 2, 1},     {0x50000830, kPlanar, 8, 4, 1},
    {0x50001830, kPlanar, 8, 4, 1},     {0x50000801, kPlanar, 8, 1, 2},     {0x50001801, kPlanar, 8, 1, 2},
    {0x50000803, kPlanar, 8, 1, 4},     {0x50001803, kPlanar, 8, 1, 4},     {0x50000811, kPlanar, 8, 2, 2},
    {0x50001811, kPlanar, 8, 2, 2},     {0x50000a11, kPlanar, 8, 2, 2},     {0x70000002, kTwoPlane, 8, 2, 2},
    {0x70000003, kTwoPlane, 8, 2, 2},   {0x70001002, kTwoPlane, 8, 2, 2},   {0x70001003, kTwoPlane, 8, 2, 2},
};

// Linear search that returns the first matching row. A null result makes MdBitmapAlloc refuse the
// format as unsupported.
const AllocRow *findRow(MDWord id) {
  for (const AllocRow &r : kAllocTable)
    if (r.id == id) return &r;
  return nullptr;
}

// Largest block the framework allocates (the allocator takes a signed 32-bit size).
constexpr int64_t kMaxBlock = 0x7FFFFFF0;

}  // namespace

extern "C" {

// Scans rows in table order and skips flag-1 rows, so the first flag-0 match wins. Old 36 has two
// flag-0 rows and yields 0x37001777. A number with no row comes back unchanged.
MDWord MdUtilsOldColorID2New(MDWord dwOld) {
  for (const ColorPair &p : g_arrColorPair)
    if (p.oldId == dwOld && p.flag == 0) return p.newId;
  return dwOld;
}

// Takes the first row with this new identifier, whatever its flag. 0x50001210 sits under both old
// 7 and old 11 and yields 7. An unknown identifier comes back unchanged.
MDWord MdUtilsNewColorID2Old(MDWord dwNew) {
  for (const ColorPair &p : g_arrColorPair)
    if (p.newId == dwNew) return p.oldId;
  return dwNew;
}

// Decodes the family nibble. h and v are chroma divisors, bits is per plane sample or pixel, and
// inter is 2 only for two-plane formats. On an unsupported identifier no output is written.
// Example: 0x16000777 is family 1 with size 6, giving (6-3)*8 = 24 bits.
MRESULT MdUtilsFormatColorIDEx(MDWord id, MLong *h, MLong *v, MLong *bits, MLong *planes, MLong *inter) {
  MDWord family = id >> 28;
  if (family == 1 || family == 3) {
    MDWord size = (id >> 24) & 15;
    if (size < 4 || size > 7) return MDUTILS_ERR_UNSUPPORTED;
    put(bits, static_cast<MLong>((size - 3) * 8));
    put(h, 1), put(v, 1), put(planes, 1), put(inter, 1);
    return MDUTILS_OK;
  }
  // Palette and grey identifiers report 8 bits in one plane, whatever their lower bits hold.
  if (family == 4 || family == 6) {
    put(bits, 8), put(h, 1), put(v, 1), put(planes, 1), put(inter, 1);
    return MDUTILS_OK;
  }
  if (family == 5) {
    // Example: 0x50001810 becomes 0x50000810, so each layout needs only one case.
    MDWord base = id & ~0x3000u;  // the colour standard does not change the layout
    switch (base) {
      // Packed layouts 0-7 with 2:1 horizontal chroma report 16 bits per pixel.
      case 0x50000010: case 0x50000110: case 0x50000210: case 0x50000310:
      case 0x50000410: case 0x50000510: case 0x50000610: case 0x50000710:
        put(bits, 16), put(h, 1), put(v, 1), put(planes, 1), put(inter, 1);
        return MDUTILS_OK;
      // Even packed layouts without subsampling report 24 bits.
      case 0x50000000: case 0x50000200: case 0x50000400: case 0x50000600:
        put(bits, 24), put(h, 1), put(v, 1), put(planes, 1), put(inter, 1);
        return MDUTILS_OK;
      default:
        break;
    }
    // Layouts 8 and 10. h and v are true divisors, not the stored minus-one values: nibble 3 in
    // 0x50000830 gives 4, and nibble 2 in 0x50000820 gives 3.
    struct {
      MDWord id;
      MLong h, v;
    } const planar[] = {{0x50000800, 1, 1}, {0x50000a00, 1, 1}, {0x50000801, 1, 2}, {0x50000a01, 1, 2},
                        {0x50000803, 1, 4}, {0x50000810, 2, 1}, {0x50000a10, 2, 1}, {0x50000811, 2, 2},
                        {0x50000a11, 2, 2}, {0x50000813, 2, 4}, {0x50000820, 3, 1}, {0x50000830, 4, 1}};
    for (const auto &p : planar)
      if (p.id == base) {
        put(bits, 8), put(h, p.h), put(v, p.v), put(planes, 3), put(inter, 1);
        return MDUTILS_OK;
      }
    return MDUTILS_ERR_UNSUPPORTED;
  }
  // Only these four two-plane identifiers are recognised; other family 7 values fall through as
  // unsupported.
  if (id == 0x70000002 || id == 0x70000003 || id == 0x70001002 || id == 0x70001003) {
    put(bits, 8), put(h, 2), put(v, 2), put(planes, 3), put(inter, 2);
    return MDUTILS_OK;
  }
  return MDUTILS_ERR_UNSUPPORTED;
}

// Same query with the interleave count dropped.
MRESULT MdUtilsFormatColorID(MDWord id, MLong *h, MLong *v, MLong *bits, MLong *planes) {
  return MdUtilsFormatColorIDEx(id, h, v, bits, planes, nullptr);
}

// Starts from one 8-bit plane without subsampling and adjusts it for each listed old number. It
// returns the paired new identifier. Example: old 15 gives h = v = 2 and three planes, and returns
// 0x50001811.
MDWord MdUtilsFormatOldColorID(MDWord old, MLong *h, MLong *v, MLong *bits, MLong *planes) {
  put(h, 1), put(v, 1), put(planes, 1), put(bits, 8);
  MDWord ret = MdUtilsOldColorID2New(old);
  switch (old) {
    case 1: case 2: case 3: case 4: put(bits, 24); break;
    case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: put(bits, 16); break;
    case 15: case 39: put(h, 2), put(v, 2), put(planes, 3); break;
    case 17: put(bits, 16); break;
    case 18: case 25: case 29: break;
    case 19: put(v, 2), put(planes, 3); break;
    case 20: put(h, 2), put(planes, 3); break;
    case 21: put(planes, 3); break;
    case 22: case 26: put(bits, 1); break;
    case 23: case 27: put(bits, 2); break;
    case 24: case 28: put(bits, 4); break;
    case 30: case 31: case 32: case 33: put(bits, 16); break;
    case 34: case 35: case 36: case 37: put(bits, 32); break;
    case 40: case 41: put(bits, 16); break;
    case 42: put(h, 4), put(planes, 3); break;
    case 43: put(v, 4), put(planes, 3); break;
    case 0x70000002: case 0x70000003: case 0x70001002: case 0x70001003: put(h, 2), put(v, 2), put(planes, 3); break;
    case 0x50000813: put(h, 2), put(v, 4), put(planes, 3); break;
    default:
      // The value is taken as a new identifier. If it is unsupported, the defaults written above
      // stay and the identifier still comes back unchanged.
      MdUtilsFormatColorIDEx(old, h, v, bits, planes, nullptr);
      return old;
  }
  return ret;
}

// Bits per pixel only for the listed old numbers and the four RGBA identifiers. Anything else, YUV
// included, gives 0.
MLong MdUtilsGetColorDepth(MDWord id) {
  switch (id) {
    case 1: case 2: case 3: case 4: return 24;
    case 5: case 6: case 17: return 16;
    case 22: case 26: return 1;
    case 23: case 27: return 2;
    case 24: case 28: return 4;
    case 25: case 29: return 8;
    case 30: case 31: case 32: case 33: return 16;
    case 34: case 35: case 36: case 37: return 32;
    case 0x37000777: case 0x37001777: case 0x37004777: case 0x37005777: return 32;
    default: return 0;
  }
}

// A pitch of 0 asks for a default. One block holds every plane; the chosen pitches and plane
// pointers are written back to the record.
MRESULT MdBitmapAlloc(MBITMAP *bm) {
  if (!bm) return MDUTILS_ERR_INVALID_PARAM;
  if (bm->lWidth <= 0 || bm->lHeight <= 0) return MDUTILS_ERR_UNSUPPORTED;
  const AllocRow *row = findRow(bm->dwPixelArrayFormat);
  if (!row) return MDUTILS_ERR_UNSUPPORTED;
  // All sizes in 64 bits: a block that does not fit the allocator is refused, never wrapped.
  const int64_t w = bm->lWidth, h = bm->lHeight;
  // Rounded up to multiples of 16. Example: a width of 100 gives 112.
  const int64_t w16 = (w + 15) & ~int64_t(15), h16 = (h + 15) & ~int64_t(15);
  int64_t p[3] = {bm->lPitch[0], bm->lPitch[1], bm->lPitch[2]};
  int64_t size = 0, chromaRows = 0;
  switch (row->kind) {
    case kRgb:
    case kPackedYuv:
    case kGrey: {
      // Row bytes rounded up to 4. Example: w = 101 at 24 bits gives ((2424 + 31) >> 5) * 4 = 304.
      int64_t minPitch = ((w * row->bits + 31) >> 5) * 4;
      if (row->kind == kGrey) minPitch = w;
      // By default grey uses the 16-aligned width, 32-bit uses w*4 and the rest use the 4-aligned
      // pitch. A caller's pitch needs no alignment, only room for one row.
      int64_t defPitch = row->kind == kGrey ? w16 : (row->bits == 32 ? w * 4 : minPitch);
      if (p[0] == 0) p[0] = defPitch;
      if (p[0] < (row->kind == kGrey ? w : (w * row->bits + 7) / 8))
        return MDUTILS_ERR_INVALID_PARAM;  // a row would not fit its pitch
      p[1] = p[2] = 0;
      // RGB gets exactly h rows; packed YUV and grey are padded to h16 rows.
      size = p[0] * (row->kind == kRgb ? h : h16);
      break;
    }
    case kPlanar: {
      // Example: h = 100 gives h16 = 112, and with vf = 2 that is 56 chroma rows.
      chromaRows = h16 / row->vf;
      // One zero pitch replaces all three, so a partial set is discarded.
      if (p[0] == 0 || p[1] == 0 || p[2] == 0) {
        p[0] = w16;
        p[1] = p[2] = w16 / row->hf;
      }
      // Chroma width rounded up. Example: w = 101 with hf = 2 gives 51.
      int64_t cw = (w + row->hf - 1) / row->hf;
      if (p[0] < w || p[1] < cw || p[2] < cw)
        return MDUTILS_ERR_INVALID_PARAM;
      // Y, then U, then V, back to back in the block.
      size = p[0] * h16 + (p[1] + p[2]) * chromaRows;
      break;
    }
    case kTwoPlane: {
      // U and V share one interleaved plane of half the padded rows.
      chromaRows = h16 / 2;
      if (p[0] == 0 || p[1] == 0 || p[2] == 0) {
        p[0] = p[1] = p[2] = w16;
        size = w16 * (h16 + h16 / 2);
      } else {
        // Each chroma row holds U/V pairs, so an odd width needs an even byte count: 101 needs
        // 102.
        if (p[0] < w || p[1] < ((w + 1) & ~int64_t(1)))
          return MDUTILS_ERR_INVALID_PARAM;
        // Both chroma pitches describe the same shared plane.
        p[2] = p[1];
        size = p[0] * h16 + p[1] * chromaRows;
      }
      break;
    }
    default:
      return MDUTILS_ERR_UNSUPPORTED;
  }
  if (size <= 0 || size > kMaxBlock || p[0] > kMaxBlock || p[1] > kMaxBlock || p[2] > kMaxBlock)
    return MDUTILS_ERR_NO_MEMORY;
  // Allocated before the old block is released, so a failure leaves the record as it was.
  MByte *block = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(size)));
  if (!block) return MDUTILS_ERR_NO_MEMORY;
  // Only plane 0 is freed, since every other plane pointer points inside that block.
  if (bm->pPlane[0]) MMemFree(nullptr, bm->pPlane[0]);
  MMemSet(block, 0, static_cast<MLong>(size));
  for (int i = 0; i < 3; ++i) bm->lPitch[i] = static_cast<MLong>(p[i]);
  bm->pPlane[0] = block;
  if (row->kind == kPlanar) {
    // Plane pointers 1 and 2 are set only for the planar and two-plane kinds; other kinds leave
    // them as they were.
    if (p[1]) bm->pPlane[1] = block + p[0] * h16;
    if (p[2]) bm->pPlane[2] = bm->pPlane[1] + p[1] * chromaRows;
  } else if (row->kind == kTwoPlane) {
    MByte *inter = block + p[0] * h16;
    // U and V alternate byte by byte. Low nibble 3 puts U at the first byte; otherwise V comes
    // first.
    if ((bm->dwPixelArrayFormat & 0xF) == 3) {  // U first
      bm->pPlane[1] = inter;
      bm->pPlane[2] = inter + 1;
    } else {
      bm->pPlane[2] = inter;
      bm->pPlane[1] = inter + 1;
    }
  }
  return MDUTILS_OK;
}

// Frees the shared block and zeroes the whole record. A later MdBitmapAlloc then finds no block to
// release and default pitches to compute.
MRESULT MdBitmapFree(MBITMAP *bm) {
  if (!bm) return MDUTILS_ERR_INVALID_PARAM;
  if (bm->pPlane[0]) MMemFree(nullptr, bm->pPlane[0]);
  MMemSet(bm, 0, sizeof(*bm));
  return MDUTILS_OK;
}

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFF
// Checked only where pointers are 32 bits wide.
static_assert(sizeof(MBITMAP) == 36, "the bitmap record is nine 32-bit words");
#endif
