// Per-line converters between packed RGB, palette and grey legacy formats (MOldColorID). A
// converter is chosen once per pair (key = source << 16 | destination) from a fixed table and then
// run row by row; each is a loop compiled for its two layouts. Palette, transparency, background,
// alpha and interlace fill are settings of the converter context.
//
// Channel layouts: 1 bytes R, G, B; 2 bytes B, G, R; 5 and 32 hold red in the high bits of their
// 16-bit word (as BMP files store 5-6-5 with masks and 5-5-5 without), 6 and 31 in the low bits;
// 33 is 4-4-4 with red high; 34 and 35 have the alpha byte first (A, B, G, R and A, R, G, B), 36
// and 37 last (R, G, B, A and B, G, R, A).
#include <cstring>

#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

// Source layouts the readers know. The names give byte or bit order, and SubBits gives the sample
// width of the packed index and grey kinds.
enum Src {
  kSRGB, kSBGR, k565Hi, k565Lo, k555Hi, k555Lo, k444,
  kIdx1, kIdx2, kIdx4, kIdx8, kGrey1, kGrey2, kGrey4, kGrey8, kGrey16,
  kSABGR, kSRGBA, kSBGRA
};
// Destination layouts; the grey destination is one byte per pixel.
enum Dst { kDRGB, kDBGR, kD565Hi, kD565Lo, kDGrey, kDABGR, kDARGB, kDRGBA, kDBGRA };

}  // namespace

// State for one source and destination pair. MdInitConvert zeroes it and the setters fill it in.
// MdSetPallette bakes the transparency, background and polarity settings into the palette, so
// those setters must run before it.
struct MdConvert {
  // Source id in the high 16 bits and destination id in the low 16; MdSetFillMode and
  // MdSetbICOTransColor find the table row again by it.
  MDWord key;
  // Bit depths of the two ids; MdSetPallette builds palettes only for depths 1, 2, 4 and 8.
  MLong srcBits, dstBits;
  MByte *palette;      // working source palette, 4 bytes an entry: B, G, R, A
  MByte *dstPalette;   // destination palette copy
  MPVoid word5;        // returned with the destination palette; nothing sets it
  // The row converter in use: the plain one after init, or the masked one after MdSetFillMode.
  void (*row)(const MByte *, MByte *, MLong, const MdConvert *);
  // Set only by MdSetbICOTransColor; MdConvertLine_ICO does nothing while it is null.
  void (*icon)(const MByte *, const MByte *, MByte *, MLong, const MdConvert *);
  MLong swap;
  MLong polarity;      // 255: an alpha byte is opacity; anything else: it is transparency
  // Set by either transparency switch. It turns on compositing over white for alpha sources and
  // decides how palette alpha reaches alpha destinations.
  MLong transPresent;
  MLong pngTrans;
  MLong keepTrans;
  // The palette index that MdSetPallette treats as transparent when GIF transparency is on.
  MLong gifIndex;
  MDWord background;   // bytes B, G, R
  MLong backgroundSet;
  MLong gifTrans;
  MDWord iconColour;
  MLong alphaOut;
  MLong dstPolarity;
  Src src;
  Dst dst;
};

namespace {

// One pixel widened to 8-bit channels. The zero flag marks a source pixel whose stored bits are
// all clear, and masked rows skip such pixels.
struct Px {
  int r, g, b, a;
  bool zero;
};

// Puts channel c over white by alpha a. With polarity 255, a is opacity: c=100, a=128 gives −19840
// >> 8 = −78, then −79, masked to 177. Otherwise a is transparency: c=0, a=128 gives 255 × 128 >>
// 8 = 127.
int s_OverWhite(const MdConvert *cv, int c, int a) {
  if (cv->polarity == 255) {
    if (a == 255) return c;
    if (a == 0) return 255;
    return (((a * (c - 255)) >> 8) - 1) & 0xFF;
  }
  if (a == 0) return c;
  if (a == 255) return 255;
  return c + (((255 - c) * a) >> 8);
}

// Bits per sample of the packed kinds; every other kind reports 8, and the value matters only for
// the index and grey reads.
constexpr int SubBits(Src s) {
  return s == kIdx1 || s == kGrey1 ? 1 : s == kIdx2 || s == kGrey2 ? 2 : s == kIdx4 || s == kGrey4 ? 4 : 8;
}
constexpr bool IsIndex(Src s) { return s == kIdx1 || s == kIdx2 || s == kIdx4 || s == kIdx8; }
constexpr bool HasAlpha(Src s) { return s == kSABGR || s == kSRGBA || s == kSBGRA; }
constexpr bool DstAlpha(Dst d) { return d == kDABGR || d == kDARGB || d == kDRGBA || d == kDBGRA; }

// Reads pixel x of a row as 8-bit channels with alpha 255 unless the layout or a palette entry
// gives one. Palette entries are read as B, G, R, A.
template <Src S>
inline Px Read(const MByte *row, MLong x, const MdConvert *cv) {
  Px p = {0, 0, 0, 255, false};
  if constexpr (S == kSRGB || S == kSBGR) {
    const MByte *q = row + 3 * x;
    p.r = q[S == kSRGB ? 0 : 2], p.g = q[1], p.b = q[S == kSRGB ? 2 : 0];
    p.zero = !(q[0] | q[1] | q[2]);
  } else if constexpr (S == k565Hi || S == k565Lo) {
    const int v = row[2 * x] | row[2 * x + 1] << 8;
    const int hi = (v >> 8) & 0xF8, lo = (v & 31) << 3;
    p.g = ((v >> 5) & 63) << 2;
    p.r = S == k565Hi ? hi : lo, p.b = S == k565Hi ? lo : hi;
    p.zero = v == 0;
  } else if constexpr (S == k555Hi || S == k555Lo) {
    const int v = row[2 * x] | row[2 * x + 1] << 8;
    const int hi = ((v >> 10) & 31) << 3, lo = (v & 31) << 3;
    p.g = ((v >> 5) & 31) << 3;
    p.r = S == k555Hi ? hi : lo, p.b = S == k555Hi ? lo : hi;
    p.zero = v == 0;
  } else if constexpr (S == k444) {
    const int v = row[2 * x] | row[2 * x + 1] << 8;
    p.r = ((v >> 8) & 15) << 4, p.g = ((v >> 4) & 15) << 4, p.b = (v & 15) << 4;
    p.zero = v == 0;
  } else if constexpr (IsIndex(S) || S == kGrey1 || S == kGrey2 || S == kGrey4 || S == kGrey8) {
    constexpr int bits = SubBits(S), per = 8 / bits;
    // Samples narrower than a byte are packed most significant first. For 2 bits, x=5 sits in byte
    // 1 at shift 8 − 2 × 2 = 4 and is masked with 3.
    const int v = bits == 8 ? row[x] : (row[x / per] >> (8 - bits * (x % per + 1))) & ((1 << bits) - 1);
    p.zero = v == 0;
    if (IsIndex(S) && cv->palette) {
      const MByte *e = cv->palette + 4 * v;
      p.b = e[0], p.g = e[1], p.r = e[2], p.a = e[3];
    } else {
      // A 1-bit sample becomes 0 or 255, and wider ones are shifted up, so a 4-bit 15 reads as
      // 240. Index samples land here too when no palette is set, as in MdConvertRGB.
      const int l = bits == 1 ? (v ? 255 : 0) : v << (8 - bits);
      p.r = p.g = p.b = l;
    }
  } else if constexpr (S == kGrey16) {
    // Only the first byte of each 16-bit sample gives the grey level; both bytes decide the zero
    // flag.
    p.r = p.g = p.b = row[2 * x];
    p.zero = !(row[2 * x] | row[2 * x + 1]);
  } else {
    const MByte *q = row + 4 * x;
    if constexpr (S == kSABGR) p.a = q[0], p.b = q[1], p.g = q[2], p.r = q[3];
    else if constexpr (S == kSRGBA) p.r = q[0], p.g = q[1], p.b = q[2], p.a = q[3];
    else p.b = q[0], p.g = q[1], p.r = q[2], p.a = q[3];
    // Empty only when the alpha byte is zero too: a black pixel with some opacity is a pixel
    // that the later passes of an interlaced image must still write.
    p.zero = !(q[0] | q[1] | q[2] | q[3]);
  }
  return p;
}

template <Src S, Dst D>
inline void Write(MByte *row, MLong x, Px p, const MdConvert *cv) {
  // An alpha source written to a layout without alpha is put over white only while a transparency
  // switch is on; otherwise its alpha is dropped.
  if constexpr (HasAlpha(S) && !DstAlpha(D)) {
    if (cv->transPresent) p.r = s_OverWhite(cv, p.r, p.a), p.g = s_OverWhite(cv, p.g, p.a), p.b = s_OverWhite(cv, p.b, p.a);
  }
  // Palette alpha into an alpha destination. With alphaOut set and destination polarity 0 it is
  // inverted, so an entry alpha of 200 writes 55. Without transparency the byte is 0 in that case
  // and 255 in the other.
  if constexpr (DstAlpha(D) && IsIndex(S)) {
    const int e = p.a;
    if (cv->alphaOut && cv->dstPolarity == 0) p.a = cv->transPresent ? 255 - e : 0;
    else p.a = cv->transPresent ? e : 255;
  } else if constexpr (DstAlpha(D) && !HasAlpha(S)) {
    p.a = 255;
  }
  if constexpr (D == kDRGB || D == kDBGR) {
    MByte *q = row + 3 * x;
    q[D == kDRGB ? 0 : 2] = MByte(p.r), q[1] = MByte(p.g), q[D == kDRGB ? 2 : 0] = MByte(p.b);
  } else if constexpr (D == kD565Hi || D == kD565Lo) {
    const int hi = D == kD565Hi ? p.r : p.b, lo = D == kD565Hi ? p.b : p.r;
    const int v = (hi & 0xF8) << 8 | (p.g >> 2) << 5 | lo >> 3;
    row[2 * x] = MByte(v), row[2 * x + 1] = MByte(v >> 8);
  } else if constexpr (D == kDGrey) {
    if constexpr (IsIndex(S)) {
      if (cv->palette) {
        // Palette sources divide by 255 with weights summing to 255, while other sources shift by
        // 8 with weights summing to 256. Both take white (255, 255, 255) to 255.
        row[x] = MByte((76 * p.r + 150 * p.g + 29 * p.b) / 255);
        return;
      }
    }
    row[x] = MByte((76 * p.r + 150 * p.g + 30 * p.b) >> 8);
  } else {
    MByte *q = row + 4 * x;
    if constexpr (D == kDABGR) q[0] = MByte(p.a), q[1] = MByte(p.b), q[2] = MByte(p.g), q[3] = MByte(p.r);
    else if constexpr (D == kDARGB) q[0] = MByte(p.a), q[1] = MByte(p.r), q[2] = MByte(p.g), q[3] = MByte(p.b);
    else if constexpr (D == kDRGBA) q[0] = MByte(p.r), q[1] = MByte(p.g), q[2] = MByte(p.b), q[3] = MByte(p.a);
    else q[0] = MByte(p.b), q[1] = MByte(p.g), q[2] = MByte(p.r), q[3] = MByte(p.a);
  }
}

// With Masked, pixels read as zero are skipped and keep whatever the destination row already
// holds.
template <Src S, Dst D, bool Masked>
void Row(const MByte *src, MByte *dst, MLong n, const MdConvert *cv) {
  for (MLong x = 0; x < n; ++x) {
    const Px p = Read<S>(src, x, cv);
    if (Masked && p.zero) continue;
    Write<S, D>(dst, x, p, cv);
  }
}

// 8-bit grey to 8-bit grey: the bytes of the row as they are.
void CopyRow(const MByte *src, MByte *dst, MLong n, const MdConvert *) {
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
}

// Icon rows: a set bit of the 1-bit AND mask (most significant bit first) makes the pixel
// transparent; a clear one converts the colour with alpha 255.
template <Src S, Dst D>
void IconRow(const MByte *src, const MByte *mask, MByte *dst, MLong n, const MdConvert *cv) {
  // The table builds icon converters only for R, G, B, A and B, G, R, A destinations, so the else
  // branch writes B, G, R. A null mask leaves every pixel opaque. The mask bit for x=10 is bit 5
  // of byte 1.
  for (MLong x = 0; x < n; ++x) {
    Px p = Read<S>(src, x, cv);
    p.a = 255;
    MByte *q = dst + 4 * x;
    if constexpr (D == kDRGBA) q[0] = MByte(p.r), q[1] = MByte(p.g), q[2] = MByte(p.b);
    else q[0] = MByte(p.b), q[1] = MByte(p.g), q[2] = MByte(p.r);
    q[3] = mask && ((mask[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
  }
}

using RowFn = void (*)(const MByte *, MByte *, MLong, const MdConvert *);
using IconFn = void (*)(const MByte *, const MByte *, MByte *, MLong, const MdConvert *);

// One table row: the plain converter, the masked one where the pair allows it, and the icon one
// for pairs built with it.
struct Entry {
  uint16_t src, dst;
  RowFn row, masked;
  IconFn icon;
  MByte swap;        // the converter's channel orders differ (as the table records it)
};

// Instantiates the converter templates for one pair; masked and icon stay null unless asked for.
template <Src S, Dst D>
constexpr Entry E(uint16_t s, uint16_t d, int swap, bool mask, bool icon = false) {
  return {s, d, Row<S, D, false>, mask ? Row<S, D, true> : nullptr, icon ? IconRow<S, D> : nullptr, MByte(swap)};
}

// The converters, by source and destination legacy id.
const Entry kTable[] = {
    E<kSRGB, kDBGR>(1, 2, 0, true), E<kSRGB, kD565Hi>(1, 5, 0, true),
    E<kSRGB, kD565Lo>(1, 6, 1, true), E<kSRGB, kDGrey>(1, 18, 0, false), E<kSRGB, kDGrey>(1, 29, 0, false),
    E<kSRGB, kDABGR>(1, 34, 1, true), E<kSRGB, kDRGBA>(1, 36, 0, true, true), E<kSRGB, kDBGRA>(1, 37, 1, true, true),
    E<kSBGR, kDRGB>(2, 1, 0, true), E<kSBGR, kD565Hi>(2, 5, 1, true), E<kSBGR, kD565Lo>(2, 6, 0, true),
    E<kSBGR, kDGrey>(2, 18, 1, false), E<kSBGR, kDGrey>(2, 29, 0, false), E<kSBGR, kDABGR>(2, 34, 0, true),
    E<kSBGR, kDRGBA>(2, 36, 1, true, true), E<kSBGR, kDBGRA>(2, 37, 0, true, true),
    E<k565Hi, kDRGB>(5, 1, 0, false), E<k565Hi, kDBGR>(5, 2, 1, false), E<k565Hi, kD565Lo>(5, 6, 0, false),
    E<k565Hi, kDGrey>(5, 29, 0, false),
    E<k565Lo, kDRGB>(6, 1, 1, false), E<k565Lo, kDBGR>(6, 2, 0, false), E<k565Lo, kD565Hi>(6, 5, 0, false),
    E<k565Lo, kDGrey>(6, 29, 0, false),
#define SP_INDEX_ROWS(id, K, s36, s37)                                                                           \
  E<K, kDRGB>(id, 1, 0, true), E<K, kDBGR>(id, 2, 1, true), E<K, kD565Hi>(id, 5, 0, true),                        \
      E<K, kD565Lo>(id, 6, 1, true), E<K, kDRGBA>(id, 36, s36, true, true), E<K, kDBGRA>(id, 37, s37, true, true)
    SP_INDEX_ROWS(22, kIdx1, 0, 1), SP_INDEX_ROWS(23, kIdx2, 0, 1), SP_INDEX_ROWS(24, kIdx4, 0, 1),
    SP_INDEX_ROWS(25, kIdx8, 1, 0),
#undef SP_INDEX_ROWS
    E<kIdx4, kDGrey>(24, 18, 0, false), E<kIdx8, kDGrey>(25, 18, 0, false), E<kIdx8, kDGrey>(25, 29, 0, false),
    E<kIdx8, kDABGR>(25, 34, 0, true), E<kIdx8, kDARGB>(25, 35, 1, true),
#define SP_GREY_ROWS(id, K)                                                                                      \
  E<K, kDRGB>(id, 1, 0, true), E<K, kDBGR>(id, 2, 0, true), E<K, kD565Hi>(id, 5, 0, true),                        \
      E<K, kD565Lo>(id, 6, 0, true), E<K, kDRGBA>(id, 36, 0, true), E<K, kDBGRA>(id, 37, 0, true)
    SP_GREY_ROWS(26, kGrey1), SP_GREY_ROWS(27, kGrey2), SP_GREY_ROWS(28, kGrey4), SP_GREY_ROWS(29, kGrey8),
    SP_GREY_ROWS(30, kGrey16),
#undef SP_GREY_ROWS
    E<k555Lo, kDRGB>(31, 1, 1, false), E<k555Lo, kDBGR>(31, 2, 0, false), E<k555Lo, kD565Hi>(31, 5, 1, false),
    E<k555Lo, kD565Lo>(31, 6, 0, false),
    E<k555Hi, kDRGB>(32, 1, 0, false), E<k555Hi, kDBGR>(32, 2, 1, false), E<k555Hi, kD565Hi>(32, 5, 0, false),
    E<k555Hi, kD565Lo>(32, 6, 1, false),
    E<k444, kDRGB>(33, 1, 1, false), E<k444, kDBGR>(33, 2, 0, false), E<k444, kD565Hi>(33, 5, 1, false),
    E<k444, kD565Lo>(33, 6, 0, false),
    E<kSABGR, kDRGB>(34, 1, 1, true), E<kSABGR, kDBGR>(34, 2, 0, true), E<kSABGR, kD565Hi>(34, 5, 1, false),
    E<kSABGR, kD565Lo>(34, 6, 0, false), E<kSABGR, kDBGRA>(34, 37, 0, true),
    E<kSRGBA, kDRGB>(36, 1, 0, true), E<kSRGBA, kDBGR>(36, 2, 1, true), E<kSRGBA, kD565Hi>(36, 5, 0, true),
    E<kSRGBA, kD565Lo>(36, 6, 1, true), E<kSRGBA, kDBGRA>(36, 37, 0, true),
    E<kSBGRA, kDRGB>(37, 1, 1, true), E<kSBGRA, kDBGR>(37, 2, 0, true), E<kSBGRA, kD565Hi>(37, 5, 1, true),
    E<kSBGRA, kD565Lo>(37, 6, 0, true), E<kSBGRA, kDRGBA>(37, 36, 0, true),
};

// Linear search that returns the first row with both ids. It returns null for any pair not in the
// table, the 29-to-29 copy included.
const Entry *s_Find(MDWord key) {
  const MDWord s = key >> 16, d = key & 0xFFFF;
  for (const Entry &e : kTable)
    if (e.src == s && e.dst == d) return &e;
  return nullptr;
}

// Keys whose masked converter sets the swap flag.
bool s_MaskSwap(MDWord key) {
  switch (key) {
    case (1u << 16) | 6: case (1u << 16) | 34: case (1u << 16) | 37: case (2u << 16) | 5: case (2u << 16) | 36:
    case (22u << 16) | 37: case (25u << 16) | 35: case (25u << 16) | 36:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

// Allocates a zeroed converter holding the pair's plain row function. The 29-to-29 pair has no
// table row and gets CopyRow with swap 0. On any failure *out stays null.
MRESULT MdInitConvert(MDWord key, MdConvert **out) {
  if (!out) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  const Entry *e = s_Find(key);
  const bool copy = key == ((29u << 16) | 29);
  if (!e && !copy) return MDUTILS_ERR_UNSUPPORTED;
  MdConvert *cv = static_cast<MdConvert *>(MMemAlloc(nullptr, sizeof(MdConvert)));
  if (!cv) return MDUTILS_ERR_NO_MEMORY;
  std::memset(cv, 0, sizeof(*cv));
  cv->key = key;
  cv->srcBits = MdUtilsGetColorDepth(key >> 16);
  cv->dstBits = MdUtilsGetColorDepth(key & 0xFFFF);
  cv->row = copy ? CopyRow : e->row;
  cv->swap = copy ? 0 : e->swap;
  *out = cv;
  return 0;
}

// Runs the current row function over width pixels, and does nothing when a buffer or the converter
// is null. Both buffers must hold width pixels of their layouts.
void MdConvertLine(const MByte *src, MByte *dst, MLong width, MdConvert *cv) {
  if (src && dst && cv && cv->row) cv->row(src, dst, width, cv);
}

void MdConvertLine_ICO(const MByte *src, const MByte *mask, MByte *dst, MLong width, MdConvert *cv) {
  if (src && dst && cv && cv->icon) cv->icon(src, mask, dst, width, cv);
}

// One-off conversion with a zeroed context on the stack: no palette (so index sources read as
// grey), no transparency and polarity 0. The plain converter is always the one used.
MRESULT MdConvertRGB(const MByte *src, MByte *dst, MDWord srcId, MDWord dstId, MLong count) {
  const MDWord key = (srcId << 16) | dstId;
  const Entry *e = s_Find(key);
  if (!e && key != ((29u << 16) | 29)) return MDUTILS_ERR_UNSUPPORTED;
  MdConvert cv;
  std::memset(&cv, 0, sizeof(cv));
  cv.key = key;
  if (e) e->row(src, dst, count, &cv);
  else CopyRow(src, dst, count, &cv);
  return 0;
}

// Mode 1 is the only one accepted. It swaps in the masked converter so that later passes skip
// empty source pixels, and it raises swap for the keys s_MaskSwap lists. Pairs without a masked
// row, and the copy pair, are unsupported.
MRESULT MdSetFillMode(MdConvert *cv, MLong mode) {
  if (!cv) return MDUTILS_ERR_UNSUPPORTED;
  if (mode != 1 || cv->key == 0) return MDUTILS_ERR_INVALID_PARAM;
  const Entry *e = s_Find(cv->key);
  if (!e || !e->masked) return MDUTILS_ERR_UNSUPPORTED;
  cv->row = e->masked;
  if (s_MaskSwap(cv->key)) cv->swap = 1;
  return 0;
}

// The working palette of 2^depth entries from the source palette, with the transparency and
// background settings; a destination palette is copied.
MRESULT MdSetPallette(MdConvert *cv, const MByte *srcPal, const MByte *dstPal) {
  if (!cv) return MDUTILS_ERR_INVALID_PARAM;
  const MLong sb = cv->srcBits, db = cv->dstBits;
  // srcPal must hold 2^depth four-byte entries; a 4-bit source reads 16 entries, 64 bytes.
  if (srcPal && (sb == 1 || sb == 2 || sb == 4 || sb == 8)) {
    const int n = 1 << sb;
    MByte *pal = static_cast<MByte *>(MMemAlloc(nullptr, 4 * n));
    if (!pal) return MDUTILS_ERR_NO_MEMORY;
    // The background entry takes B, G, R from the colour's low three bytes and the polarity value
    // as its alpha byte.
    const MByte bg[4] = {MByte(cv->background), MByte(cv->background >> 8), MByte(cv->background >> 16),
                         MByte(cv->polarity)};
    for (int i = 0; i < n; ++i) {
      MByte *e = pal + 4 * i;
      std::memcpy(e, srcPal + 4 * i, 4);
      // PNG transparency: unless transparency is kept, each entry is put over white by its own
      // alpha. When it is kept and a background is set, every entry becomes the background.
      if (cv->pngTrans) {
        if (!cv->keepTrans) {
          for (int k = 0; k < 3; ++k) e[k] = MByte(s_OverWhite(cv, e[k], e[3]));
        } else if (cv->backgroundSet) {
          std::memcpy(e, bg, 4);
        }
      } else if (cv->gifTrans) {
        if (i != cv->gifIndex) {
          e[3] = 255;
        } else if (cv->backgroundSet) {
          std::memcpy(e, bg, 4);
        } else if (!cv->keepTrans) {
          e[0] = e[1] = e[2] = 255, e[3] = 255;
        } else {
          e[3] = 0;
        }
      }
    }
    // The new palette replaces any earlier one, so calling again after changing a setting rebuilds
    // it.
    if (cv->palette) MMemFree(nullptr, cv->palette);
    cv->palette = pal;
  }
  if (dstPal && (db == 1 || db == 2 || db == 4 || db == 8)) {
    // A failure here returns with the new source palette already installed.
    MByte *copy = static_cast<MByte *>(MMemAlloc(nullptr, 4 << db));
    if (!copy) return MDUTILS_ERR_NO_MEMORY;
    std::memcpy(copy, dstPal, static_cast<size_t>(4 << db));
    if (cv->dstPalette) MMemFree(nullptr, cv->dstPalette);
    cv->dstPalette = copy;
  }
  return 0;
}

// The returned palette pointer stays owned by the converter and is freed by MdUninitConvert.
MRESULT MdGetPalette(MdConvert *cv, MPVoid *a, MPVoid *b) {
  if (!cv || !a || !b) return MDUTILS_ERR_INVALID_PARAM;
  *a = cv->dstPalette;
  *b = cv->word5;
  return 0;
}

// Sets polarity. At 255, alpha bytes count as opacity in s_OverWhite and the background entry gets
// alpha 255.
void MdSetTransColor(MdConvert *cv, MLong value) {
  if (cv) cv->polarity = value;
}
void MdSetBackGroundColor(MdConvert *cv, MDWord colour) {
  if (cv) cv->background = colour, cv->backgroundSet = 1;
}
void MdSetbTransColorGif(MdConvert *cv, MLong on) {
  if (cv) cv->transPresent = on, cv->gifTrans = on;
}
void MdSetbTransColorPng(MdConvert *cv, MLong on) {
  if (cv) cv->transPresent = on, cv->pngTrans = on;
}
void MdSetbSupportTransparency(MdConvert *cv, MLong on) {
  if (cv) cv->keepTrans = on;
}
void MdSetdwTransColorGif(MdConvert *cv, MLong index) {
  if (cv) cv->gifIndex = index;
}
void MdSetAlpha(MdConvert *cv, MLong on, MLong polarity) {
  if (cv) cv->alphaOut = on, cv->dstPolarity = polarity;
}

// Installs the pair's icon converter and its swap flag when the table has one; the colour is
// stored either way.
void MdSetbICOTransColor(MdConvert *cv, MDWord colour) {
  if (!cv) return;
  cv->iconColour = colour;
  const Entry *e = s_Find(cv->key);
  if (e && e->icon) {
    cv->icon = e->icon;
    cv->swap = e->swap;
  }
}

// Frees both palette copies and the converter; a null converter is ignored.
void MdUninitConvert(MdConvert *cv) {
  if (!cv) return;
  if (cv->palette) MMemFree(nullptr, cv->palette);
  if (cv->dstPalette) MMemFree(nullptr, cv->dstPalette);
  MMemFree(nullptr, cv);
}

}  // extern "C"
