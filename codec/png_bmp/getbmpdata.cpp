// BMP decoder: delivering rows (uncompressed and bit-field files), row reduction and red/blue swap.
#include <string.h>

#include "bmpdec_int.h"

// At full width the stored row is copied as is. Otherwise each output column takes source column
// col_map[j]; the 1- and 4-bit cases OR bits in, so dst must start zeroed, which
// BMP_DecodeScanLines does.
void ResampleLine(const BmpDecoder *d, const uint8_t *src, uint8_t *dst) {
  const uint32_t W = static_cast<uint32_t>(d->info.biWidth);
  if (d->out_w == W) {
    memcpy(dst, src, d->stride);
    return;
  }
  const uint32_t *map = d->col_map;
  switch (d->depth) {
    case 1:
      for (uint32_t j = 0; j < d->out_w; ++j) {
        uint32_t x = map[j];
        // Bit 7 is the leftmost pixel: source column 10 is byte 1, shift 7 - 2 = 5.
        if ((src[x >> 3] >> (7 - (x & 7))) & 1) dst[j >> 3] |= static_cast<uint8_t>(0x80u >> (j & 7));
      }
      break;
    case 4:
      for (uint32_t j = 0; j < d->out_w; ++j) {
        uint32_t x = map[j];
        // Even columns sit in the high nibble.
        uint32_t v = (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4;
        dst[j >> 1] |= static_cast<uint8_t>((j & 1) ? v : v << 4);
      }
      break;
    default: {
      // Depths 8, 16, 24 and 32 copy whole pixels of 1 to 4 bytes.
      uint32_t bpp = d->depth / 8;
      for (uint32_t j = 0; j < d->out_w; ++j) memcpy(dst + j * bpp, src + map[j] * bpp, bpp);
      break;
    }
  }
}

// Swaps the outer colour fields of each output pixel. Indexed depths are left alone; their colour
// table is swapped in BMP_DecodeGetColorTab instead.
void InvertRgbOrder(const BmpDecoder *d, uint8_t *row) {
  if (d->depth == 24 || d->depth == 32) {
    uint32_t bpp = d->depth / 8;
    for (uint32_t j = 0; j < d->out_w; ++j, row += bpp) {
      uint8_t t = row[0];
      row[0] = row[2];
      row[2] = t;
    }
  } else if (d->depth == 16) {
    bool masks = d->info.biCompression == 3;
    for (uint32_t j = 0; j < d->out_w; ++j, row += 2) {
      uint32_t v = GetWordEx(row);
      // With bit fields the swapped fields are bits 11-15 and 0-4 with 0x07E0 kept; otherwise bits
      // 10-14 and 0-4 with 0x83E0 kept. E.g. 0x7C00 without masks has hi 31 and lo 0, giving
      // 0x001F.
      uint32_t lo = v & 31, hi = masks ? (v >> 11) & 31 : (v >> 10) & 31;
      v = masks ? (v & 0x07E0) | (lo << 11) | hi : (v & 0x83E0) | (lo << 10) | hi;
      row[0] = static_cast<uint8_t>(v);
      row[1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

MRESULT ReadLines_Direct(BmpDecoder *d, uint8_t *out, uint32_t n) {
  for (uint32_t j = 0; j < n; ++j, out += d->out_stride) {
    uint32_t off = d->row_offset[d->cur_row + j];
    memset(d->row_buf, 0, d->stride);
    // The 0xFFFFFFFF marker from Create_Direct_OffsetTable is caught here and reported as short
    // data.
    if (off > 0x7FFFFFFF) return BMP_ERR_SHORT;
    if (MStreamSeek(d->stream, 0, static_cast<MLong>(off)) != 0) return BMP_ERR_SEEK;
    if (MStreamRead(d->stream, d->row_buf, static_cast<MLong>(d->stride)) != static_cast<MLong>(d->stride))
      return BMP_ERR_SHORT;
    ResampleLine(d, d->row_buf, out);
    if (d->rgb_invert) InvertRgbOrder(d, out);
  }
  return 0;
}

extern "C" SP_EXPORT MRESULT BMP_DecodeScanLines(MHandle hDecoder, MByte *pOut, MLong lLines, MLong *plFirstLine,
                                                 MLong *plLinesDone) {
  BmpDecoder *d = static_cast<BmpDecoder *>(hDecoder);
  if (!d || !pOut || !plLinesDone) return MERR_INVALID_PARAM;
  *plLinesDone = 0;
  // The request is clamped to the rows left: out_h 100, cur_row 96 and lLines 10 give n = 4.
  uint32_t left = d->out_h - d->cur_row;
  uint32_t n = lLines <= 0 ? 0 : (uint32_t(lLines) < left ? uint32_t(lLines) : left);
  if (n == 0) return 0;
  // Zeroed first because ResampleLine ORs packed pixels in and RLE rows without codes are skipped,
  // leaving index 0.
  memset(pOut, 0, size_t(n) * d->out_stride);
  // Tables are built on the first call; after that the dimension and inversion settings no longer
  // take effect.
  if (!d->tables_built) {
    MRESULT r = CreateTables(d);
    if (r != 0) return r;
  }
  MRESULT r = d->read_lines(d, pOut, n);
  // plFirstLine gets the output row index of this batch's first row.
  if (plFirstLine) *plFirstLine = static_cast<MLong>(d->cur_row);
  d->cur_row += n;
  *plLinesDone = static_cast<MLong>(n);
  return r;
}
