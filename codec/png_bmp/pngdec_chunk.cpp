// PNG signature and chunk readers: everything up to the first image data chunk.
//
// Chunks whose contents the decoder uses are read whole and their CRC compared: a mismatch in a
// critical chunk (IHDR, PLTE of a palette image) fails the decode, a mismatch in an ancillary one
// drops that chunk. Other chunks are skipped unread.
#include <string.h>

#include "pngdec_int.h"

namespace {

// R_NOT_MINE sends the chunk to the unknown-chunk reader, R_FATAL ends parsing, and R_IDAT ends
// parsing successfully at the first image-data chunk.
enum { R_OK = 0, R_NOT_MINE = 2, R_FATAL = 4, R_IDAT = 5 };

// PNG stores multi-byte fields big-endian.
inline uint32_t be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Each reader starts with this test because several chunk types share a table slot.
bool type_is(const AmPngContext *ctx, const char *t) { return memcmp(ctx->chunk_type, t, 4) == 0; }

// Skips the rest of the chunk: `length` data bytes and the CRC.
int skip_chunk(AmPngContext *ctx, uint32_t length) {
  // The cap keeps length + 4 positive as an MLong.
  if (length > 0x7FFFFFFFu - 4) return R_FATAL;
  if (MStreamSeek(ctx->stream, 2, static_cast<MLong>(length + 4)) != 0) return R_FATAL;
  return R_OK;
}

// Reads a whole small ancillary chunk and checks its CRC. 0 good, 1 CRC mismatch, -1 short read.
int read_checked(AmPngContext *ctx, uint8_t *buf, uint32_t length) {
  // The data bytes extend the CRC that Am_Png_Read_Chunk_Header started over the type bytes, so
  // the check covers both type and data.
  if (Am_Png_Read_Data(ctx, buf, length) != 0) return -1;
  return Am_Png_Check_Crc(ctx) ? 1 : 0;
}

// Records why parsing stopped; AMC_PNG_DecoderGetProp reports this code.
int fail(AmPngContext *ctx, uint8_t code) {
  ctx->last_error = code;
  return R_FATAL;
}

int Am_Png_Read_IHDR(AmPngContext *ctx, uint32_t length) {
  if (!type_is(ctx, "IHDR")) return R_NOT_MINE;
  // The header must appear once and be exactly 13 bytes long.
  if ((ctx->chunk_flags & AM_PNG_HAVE_IHDR) || length != 13) return fail(ctx, AM_PNG_E_IHDR);
  ctx->chunk_flags |= AM_PNG_HAVE_IHDR;
  uint8_t b[13];
  int r = read_checked(ctx, b, 13);
  if (r < 0) return R_FATAL;
  if (r > 0) return fail(ctx, AM_PNG_E_CRC);
  uint32_t w = be32(b), h = be32(b + 4);
  uint8_t depth = b[8], ctype = b[9], comp = b[10], filt = b[11], il = b[12];
  // Width and height must be nonzero and below 2^31, and the width has a further cap.
  bool ok = w != 0 && h != 0 && w < 0x80000000u && h < 0x80000000u && w <= 536870782u;
  // Depth and colour type must form an allowed pair: palette images use at most 8 bits, and RGB,
  // grey with alpha and RGBA use at least 8.
  ok = ok && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16);
  ok = ok && (ctype == 0 || ctype == 2 || ctype == 3 || ctype == 4 || ctype == 6);
  ok = ok && !(ctype == 3 && depth > 8);
  ok = ok && !((ctype == 2 || ctype == 4 || ctype == 6) && depth < 8);
  ok = ok && il <= 1 && comp == 0 && filt == 0;
  if (!ok) return fail(ctx, AM_PNG_E_IHDR_RANGE);
  // Channels per colour type: grey 1, RGB 3, palette 1, grey with alpha 2, RGBA 4. Slots 1 and 5
  // are never read, because those types were refused above.
  static const uint8_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  ctx->width = w;
  ctx->height = h;
  ctx->bit_depth = depth;
  ctx->color_type = ctype;
  ctx->interlace = il;
  ctx->filter_method = filt;
  ctx->channels = kChannels[ctype];
  ctx->pixel_depth = static_cast<uint8_t>(depth * ctx->channels);
  // Row sizes are computed in 64 bits; an image whose rows do not fit in memory is refused.
  uint64_t rb = (uint64_t(w) * ctx->pixel_depth + 7) / 8;
  if (rb > 0x7FFF0000u) return fail(ctx, AM_PNG_E_TOO_LARGE);
  ctx->rowbytes = static_cast<uint32_t>(rb);
  return R_OK;
}

int Am_Png_Read_PLTE(AmPngContext *ctx, uint32_t length) {
  if (!type_is(ctx, "PLTE")) return R_NOT_MINE;
  if (!(ctx->chunk_flags & AM_PNG_HAVE_IHDR)) return fail(ctx, AM_PNG_E_PLTE_EARLY);
  if (ctx->chunk_flags & AM_PNG_HAVE_PLTE) return fail(ctx, AM_PNG_E_PLTE_TWICE);
  // PLTE is marked as seen before its contents are checked, so a second one fails even when the
  // first was skipped.
  ctx->chunk_flags |= AM_PNG_HAVE_PLTE;
  if (ctx->color_type == 0 || ctx->color_type == 4) return skip_chunk(ctx, length);
  // A palette holds at most 256 entries of 3 bytes each.
  if (length > 768 || length % 3 != 0) {
    if (ctx->color_type == 3) return fail(ctx, AM_PNG_E_PLTE_LENGTH);
    return skip_chunk(ctx, length);
  }
  uint8_t b[768];
  int r = read_checked(ctx, b, length);
  if (r < 0) return R_FATAL;
  if (r > 0) {
    if (ctx->color_type == 3) return fail(ctx, AM_PNG_E_CRC);
    return R_OK;  // a suggested palette of a true-colour image is only advice
  }
  ctx->num_palette = static_cast<uint16_t>(length / 3);
  // Keeps num_trans within the palette size.
  if ((ctx->valid & AM_PNG_VALID_tRNS) && ctx->num_trans > ctx->num_palette) ctx->num_trans = ctx->num_palette;
  for (uint32_t i = 0; i < ctx->num_palette; ++i) {
    // Entries are stored as blue, green, red, with alpha left in byte 3.
    ctx->palette[i][0] = b[3 * i + 2];
    ctx->palette[i][1] = b[3 * i + 1];
    ctx->palette[i][2] = b[3 * i];
  }
  ctx->valid |= AM_PNG_VALID_PLTE;
  return R_OK;
}

int Am_Png_Read_tRNS(AmPngContext *ctx, uint32_t length) {
  if (!type_is(ctx, "tRNS")) return R_NOT_MINE;
  if (!(ctx->chunk_flags & AM_PNG_HAVE_IHDR)) return fail(ctx, AM_PNG_E_tRNS_EARLY);
  // Only the first accepted tRNS counts; later ones are skipped.
  if (ctx->valid & AM_PNG_VALID_tRNS) return skip_chunk(ctx, length);
  uint8_t b[256];
  int r;
  switch (ctx->color_type) {
    case 3:
      // There is one alpha per palette entry, at most as many as the palette holds. A tRNS before
      // PLTE finds num_palette at 0 and is skipped.
      if (length < 1 || length > ctx->num_palette || length > 256) return skip_chunk(ctx, length);
      r = read_checked(ctx, b, length);
      if (r < 0) return R_FATAL;
      // A CRC mismatch drops this ancillary chunk without failing the decode.
      if (r > 0) return R_OK;
      ctx->num_trans = static_cast<uint16_t>(length);
      for (uint32_t i = 0; i < length; ++i) ctx->palette[i][3] = b[i];
      break;
    case 2:
      if (length != 6) return skip_chunk(ctx, length);
      r = read_checked(ctx, b, 6);
      if (r < 0) return R_FATAL;
      if (r > 0) return R_OK;
      ctx->trans_red = be16(b);
      ctx->trans_green = be16(b + 2);
      ctx->trans_blue = be16(b + 4);
      ctx->num_trans = 1;
      break;
    case 0: {
      if (length != 2) return skip_chunk(ctx, length);
      r = read_checked(ctx, b, 2);
      if (r < 0) return R_FATAL;
      if (r > 0) return R_OK;
      ctx->num_trans = 1;
      uint16_t g = be16(b);
      ctx->trans_grey16 = g;
      // For 16-bit grey the high byte is kept, matching the reduced rows; the full value stays in
      // trans_grey16.
      if (ctx->bit_depth == 16) g >>= 8;
      if (g > 255) return R_OK;  // out of range for the image: not accepted
      ctx->trans_grey = g;
      // The grey-ramp entry for that level becomes transparent.
      ctx->palette[g][3] = 0;
      break;
    }
    default:
      return skip_chunk(ctx, length);
  }
  ctx->valid |= AM_PNG_VALID_tRNS;
  return R_OK;
}

int Am_Png_Read_bKGD(AmPngContext *ctx, uint32_t length) {
  if (!type_is(ctx, "bKGD")) return R_NOT_MINE;
  if (!(ctx->chunk_flags & AM_PNG_HAVE_IHDR)) return fail(ctx, AM_PNG_E_bKGD_EARLY);
  // A palette background is an index, so it is skipped until PLTE has been seen.
  if (ctx->color_type == 3 && !(ctx->chunk_flags & AM_PNG_HAVE_PLTE)) return skip_chunk(ctx, length);
  // The expected length is 1 index byte for palette images, 6 bytes for types 2 and 6, and 2 bytes
  // of grey otherwise.
  uint32_t want = ctx->color_type == 3 ? 1 : (ctx->color_type == 2 || ctx->color_type == 6) ? 6 : 2;
  if (length != want) return skip_chunk(ctx, length);
  uint8_t b[6];
  int r = read_checked(ctx, b, length);
  if (r < 0) return R_FATAL;
  if (r > 0) return R_OK;
  AmPngBackground &bg = ctx->background;
  if (length == 1) {
    bg.index = b[0];
    if (ctx->num_palette && b[0] > ctx->num_palette) return R_OK;
    // The palette is stored blue first, so red comes from byte 2.
    bg.red = ctx->palette[b[0]][2];
    bg.green = ctx->palette[b[0]][1];
    bg.blue = ctx->palette[b[0]][0];
  } else if (length == 6) {
    bg.red = be16(b);
    bg.green = be16(b + 2);
    bg.blue = be16(b + 4);
  } else {
    // A grey background sets red, green, blue and grey to the same level.
    bg.red = bg.green = bg.blue = bg.grey = be16(b);
  }
  ctx->valid |= AM_PNG_VALID_bKGD;
  return R_OK;
}

int Am_Png_Read_gAMA(AmPngContext *ctx, uint32_t length) {
  if (!type_is(ctx, "gAMA")) return R_NOT_MINE;
  if (!(ctx->chunk_flags & AM_PNG_HAVE_IHDR)) return fail(ctx, AM_PNG_E_gAMA_EARLY);
  // gAMA counts only before PLTE, and only once.
  if ((ctx->chunk_flags & AM_PNG_HAVE_PLTE) || (ctx->valid & AM_PNG_VALID_gAMA) || length != 4)
    return skip_chunk(ctx, length);
  uint8_t b[4];
  int r = read_checked(ctx, b, 4);
  if (r < 0) return R_FATAL;
  if (r > 0) return R_OK;
  uint32_t g = be32(b);
  // A zero gamma is ignored; values of 2^31 and above are clamped.
  if (g == 0) return R_OK;
  if (g >= 0x80000000u) g = 0x7FFFFFFF;
  ctx->gamma = g;
  ctx->valid |= AM_PNG_VALID_gAMA;
  return R_OK;
}

int Am_Png_Read_sBIT(AmPngContext *ctx, uint32_t length) {
  if (!type_is(ctx, "sBIT")) return R_NOT_MINE;
  if (!(ctx->chunk_flags & AM_PNG_HAVE_IHDR)) return fail(ctx, AM_PNG_E_sBIT_EARLY);
  // Palette images give three values (red, green, blue); other types give one per channel, at most
  // 4.
  uint32_t want = ctx->color_type == 3 ? 3 : ctx->channels;
  if ((ctx->chunk_flags & AM_PNG_HAVE_PLTE) || (ctx->valid & AM_PNG_VALID_sBIT) || length != want)
    return skip_chunk(ctx, length);
  uint8_t b[4];
  int r = read_checked(ctx, b, length);
  if (r < 0) return R_FATAL;
  if (r > 0) return R_OK;
  auto &s = ctx->sig_bit;
  // One byte is grey; two are grey and alpha; three are RGB; four are RGBA.
  switch (length) {
    case 1: s.red = s.green = s.blue = s.grey = b[0]; break;
    case 2: s.red = s.green = s.blue = s.grey = b[0]; s.alpha = b[1]; break;
    case 3: s.red = b[0]; s.green = b[1]; s.blue = b[2]; break;
    default: s.red = b[0]; s.green = b[1]; s.blue = b[2]; s.alpha = b[3]; break;
  }
  ctx->valid |= AM_PNG_VALID_sBIT;
  return R_OK;
}

int Am_Png_Read_pHYS(AmPngContext *ctx, uint32_t length) {
  if (!type_is(ctx, "pHYs")) return R_NOT_MINE;
  if (!(ctx->chunk_flags & AM_PNG_HAVE_IHDR)) return fail(ctx, AM_PNG_E_pHYs_EARLY);
  // Only the first 9-byte pHYs counts: 4-byte x and y values and a unit byte.
  if ((ctx->valid & AM_PNG_VALID_pHYs) || length != 9) return skip_chunk(ctx, length);
  uint8_t b[9];
  int r = read_checked(ctx, b, 9);
  if (r < 0) return R_FATAL;
  if (r > 0) return R_OK;
  ctx->phys_x = be32(b);
  ctx->phys_y = be32(b + 4);
  ctx->phys_unit = b[8];
  ctx->valid |= AM_PNG_VALID_pHYs;
  return R_OK;
}

// The first image-data chunk ends header parsing, and its data is left unread in the stream.
int Am_Png_Read_IDAT(AmPngContext *ctx, uint32_t) {
  if (!type_is(ctx, "IDAT")) return R_NOT_MINE;
  return R_IDAT;
}

int Am_Png_Read_IEND(AmPngContext *ctx, uint32_t) {
  if (!type_is(ctx, "IEND")) return R_NOT_MINE;
  // An IEND before any IDAT means there is no image data.
  return fail(ctx, AM_PNG_E_IEND_EARLY);
}

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Skips any chunk that has no reader of its own.
int Am_Png_Read_unknown(AmPngContext *ctx, uint32_t length) {
  const uint8_t *t = ctx->chunk_type;
  if (!is_letter(t[0]) || !is_letter(t[1]) || !is_letter(t[2]) || !is_letter(t[3])) ctx->last_error = 0;
  if (t[0] >= 'A' && t[0] <= 'Z') ctx->last_error = 0;
  return skip_chunk(ctx, length);
}

// Chunks the decoder has no use for.
int Am_Png_Read_skip(AmPngContext *ctx, uint32_t length) { return skip_chunk(ctx, length); }

}  // namespace

namespace {
// These are tables for the CRC-32 used by PNG, with the reflected polynomial 0xEDB88320. t[0] is
// the byte-at-a-time table. t[k] gives the effect of a byte followed by k zero bytes, which lets
// Am_Png_Crc32 consume eight bytes per step.
struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};
}  // namespace

// The register is inverted on entry and exit, so a result can be passed back as crc to continue
// over more bytes. Start a new CRC from 0.
uint32_t Am_Png_Crc32(uint32_t crc, const uint8_t *p, size_t n) {
  static const CrcTables tables;  // built once, thread-safe
  const auto &table = tables.t;
  crc = ~crc;
  // The first four bytes are folded into the register, and the next four are looked up directly.
  while (n >= 8) {
    uint32_t a = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    crc = table[7][a & 0xFF] ^ table[6][(a >> 8) & 0xFF] ^ table[5][(a >> 16) & 0xFF] ^ table[4][a >> 24] ^
          table[3][p[4]] ^ table[2][p[5]] ^ table[1][p[6]] ^ table[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) crc = (crc >> 8) ^ table[0][(crc ^ *p++) & 0xFF];
  return ~crc;
}

// Returns 1 when the 8 bytes match the PNG file signature.
int Signature_Check(const uint8_t *sig) {
  static const uint8_t kSig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  return memcmp(sig, kSig, 8) == 0 ? 1 : 0;
}

int Am_Png_Read_Data(AmPngContext *ctx, uint8_t *buf, uint32_t n) {
  if (n == 0) return 0;
  // A short read fails, and the CRC is extended only after the full count has been received.
  if (ctx->read(ctx->stream, buf, static_cast<MLong>(n)) != static_cast<MLong>(n)) return 1;
  ctx->crc = Am_Png_Crc32(ctx->crc, buf, n);
  return 0;
}

int Am_Png_Check_Crc(AmPngContext *ctx) {
  uint8_t b[4];
  if (ctx->read(ctx->stream, b, 4) != 4) return 1;
  // The stored CRC is big-endian.
  return be32(b) == ctx->crc ? 0 : 1;
}

int Am_Png_Read_Chunk_Header(AmPngContext *ctx, uint32_t *length) {
  uint8_t b[8];
  if (ctx->read(ctx->stream, b, 8) != 8) return 1;
  *length = be32(b);
  if (*length > 0x7FFFFFFFu) return 1;  // chunk lengths are limited to 2^31 - 1
  memcpy(ctx->chunk_type, b + 4, 4);
  // The CRC starts over the 4 type bytes; the length is not part of it.
  ctx->crc = Am_Png_Crc32(0, b + 4, 4);
  return 0;
}

// The table row is the type's second letter minus 'A', and the column comes from its first letter.
// Each slot holds one reader; for any other type that reader returns R_NOT_MINE, and the chunk
// goes to the unknown reader.
void Am_Png_InitReaders(AmPngContext *ctx) {
  struct Row {
    AmPngChunkReader c0, c1, c2;
  };
  const AmPngChunkReader unk = Am_Png_Read_unknown, skip = Am_Png_Read_skip;
  const Row rows[20] = {
      /* A */ {Am_Png_Read_gAMA, Am_Png_Read_gAMA, Am_Png_Read_gAMA},
      /* B */ {Am_Png_Read_sBIT, Am_Png_Read_sBIT, Am_Png_Read_sBIT},
      /* C */ {skip /* iCCP */, skip /* pCAL */, skip /* sCAL */},
      /* D */ {Am_Png_Read_IDAT, Am_Png_Read_IDAT, Am_Png_Read_IDAT},
      /* E */ {Am_Png_Read_IEND, skip /* tEXt */, skip /* tEXt */},
      /* F */ {skip /* oFFs */, skip, skip},
      /* G */ {unk, unk, unk},
      /* H */ {Am_Png_Read_IHDR, skip /* cHRM */, Am_Png_Read_pHYS},
      /* I */ {skip /* hIST */, skip /* tIME */, skip /* tIME */},
      /* J */ {unk, unk, unk},
      /* K */ {Am_Png_Read_bKGD, Am_Png_Read_bKGD, Am_Png_Read_bKGD},
      /* L */ {Am_Png_Read_PLTE, Am_Png_Read_PLTE, Am_Png_Read_PLTE},
      /* M */ {unk, unk, unk},
      /* N */ {unk, unk, unk},
      /* O */ {unk, unk, unk},
      /* P */ {skip /* sPLT */, skip, skip},
      /* Q */ {unk, unk, unk},
      /* R */ {skip /* sRGB */, Am_Png_Read_tRNS, Am_Png_Read_tRNS},
      /* S */ {unk, unk, unk},
      /* T */ {skip /* iTXt */, skip /* zTXt */, skip /* zTXt */},
  };
  for (int i = 0; i < 20; ++i) {
    ctx->readers[i][0] = rows[i].c0;
    ctx->readers[i][1] = rows[i].c1;
    ctx->readers[i][2] = rows[i].c2;
  }
}

// Returns 4 on any failure. On success it returns 0, with the stream at the start of the first
// IDAT's data.
int AmPngInfoDecode(AmPngContext *ctx) {
  if (ctx->read(ctx->stream, ctx->signature, 8) != 8) return 4;
  if (!Signature_Check(ctx->signature)) {
    ctx->last_error = AM_PNG_E_SIGNATURE;
    return 4;
  }
  uint32_t length = 0;
  for (;;) {
    if (Am_Png_Read_Chunk_Header(ctx, &length) != 0) return 4;
    const uint8_t *t = ctx->chunk_type;
    // "IHDR" has second letter 'H', giving row 7, and first letter 'I', giving column 0, so the
    // IHDR reader runs; "pHYs" lands in row 7, column 2. A second letter outside A to T, such as
    // any lowercase letter, selects row 6, whose slots all hold the unknown reader.
    unsigned row = static_cast<uint8_t>(t[1] - 'A');
    if (row >= 20) row = 6;
    unsigned col = 0;
    // 's' picks column 2 for "sC.." and 0 otherwise; 't', 'c' and 'z' pick column 1; 'p' picks 1
    // for "pC.." and 2 otherwise; any other letter picks 0.
    if (t[0] == 's') col = t[1] == 'C' ? 2 : 0;
    else if (t[0] == 't' || t[0] == 'c' || t[0] == 'z') col = 1;
    else if (t[0] == 'p') col = t[1] == 'C' ? 1 : 2;
    int r = ctx->readers[row][col](ctx, length);
    if (r == R_NOT_MINE) {
      if (Am_Png_Read_unknown(ctx, length) != R_OK) return 4;
      continue;
    }
    if (r == R_IDAT) break;
    if (r == 3 || r == R_FATAL) return 4;
  }
  // An image without a header has nothing to decode.
  if (!(ctx->chunk_flags & AM_PNG_HAVE_IHDR)) {
    ctx->last_error = AM_PNG_E_NO_IHDR;
    return 4;
  }
  // A palette image without PLTE only records this error; header parsing still returns success.
  if (ctx->color_type == 3 && !(ctx->chunk_flags & AM_PNG_HAVE_PLTE)) ctx->last_error = AM_PNG_E_NO_PLTE;
  // idat_left holds the data bytes of the current IDAT that are still to be read.
  ctx->idat_left = length;
  ctx->chunk_flags |= AM_PNG_HAVE_IDAT;
  return 0;
}
