// BMP run-length decoding (RLE8 and RLE4).
//
// The table builder walks the whole code stream once and records, per stored row, the file
// offset of its first code and the pixel position where it starts (a delta can move into the
// middle of a row). Each row is then decoded on its own. Rows and positions that the codes move
// past the image are clipped: nothing is recorded or written outside the image.
#include <string.h>

#include "bmpdec_int.h"

namespace {

enum { RLE_BAD = MERR_UNSUPPORTED };

inline uint32_t file_pos(const BmpDecoder *d) { return d->buf_file + d->buf_pos; }

MRESULT build(BmpDecoder *d, bool four) {
  const uint32_t W = static_cast<uint32_t>(d->info.biWidth), H = static_cast<uint32_t>(d->info.biHeight);
  if (MStreamSeek(d->stream, 0, static_cast<MLong>(d->pixel_offset)) != 0) return BMP_ERR_SEEK;
  BmpBufReset(d, d->pixel_offset);
  uint32_t row = 0, x = 0;
  d->stored_offset[0] = d->pixel_offset;
  d->stored_start[0] = 0;
  auto advance = [W](uint32_t pos, uint32_t n) { return n >= W - pos ? W : pos + n; };
  for (;;) {
    int c = BmpGetByte(d);
    if (c < 0) break;  // the codes end without an end-of-bitmap code
    int v = BmpGetByte(d);
    if (v < 0) return RLE_BAD;
    if (c > 0) {
      x = advance(x, uint32_t(c));
      continue;
    }
    if (v == 0) {  // end of row
      if (++row >= H) break;
      d->stored_offset[row] = file_pos(d);
      d->stored_start[row] = 0;
      x = 0;
    } else if (v == 1) {  // end of bitmap
      break;
    } else if (v == 2) {  // delta
      int dx = BmpGetByte(d), dy = BmpGetByte(d);
      if (dx < 0 || dy < 0) return RLE_BAD;
      x = advance(x, uint32_t(dx));
      if (dy > 0) {
        // Rows passed over keep offset 0 (no codes); the row reached starts here, at x.
        uint32_t target = row + uint32_t(dy);
        if (target >= H) break;
        row = target;
        d->stored_offset[row] = file_pos(d);
        d->stored_start[row] = x;
      }
    } else {  // absolute run of v pixels, padded to an even byte count
      uint32_t bytes = four ? (uint32_t(v) + 1) / 2 : uint32_t(v);
      bytes += bytes & 1;
      if (!CheckBufSize(d, bytes)) return RLE_BAD;
      d->buf_pos += bytes;
      x = advance(x, uint32_t(v));
    }
  }
  d->stored_offset[H] = file_pos(d);
  BmpBufReset(d, 0);
  return 0;
}

// Decodes one row's codes into one byte per pixel.
MRESULT decode_row(BmpDecoder *d, uint32_t offset, uint32_t start, uint8_t *px, bool four) {
  const uint32_t W = static_cast<uint32_t>(d->info.biWidth);
  if (MStreamSeek(d->stream, 0, static_cast<MLong>(offset)) != 0) return BMP_ERR_SEEK;
  BmpBufReset(d, offset);
  uint32_t x = start < W ? start : W;
  for (;;) {
    int c = BmpGetByte(d);
    if (c < 0) return 0;  // data end at a code boundary ends the row
    int v = BmpGetByte(d);
    if (v < 0) return RLE_BAD;
    if (c > 0) {
      for (int k = 0; k < c && x < W; ++k, ++x)
        px[x] = static_cast<uint8_t>(four ? ((k & 1) ? v & 15 : v >> 4) : v);
      continue;
    }
    if (v == 0 || v == 1) return 0;
    if (v == 2) {
      int dx = BmpGetByte(d), dy = BmpGetByte(d);
      if (dx < 0 || dy < 0) return RLE_BAD;
      if (dy > 0) return 0;
      x = uint32_t(dx) >= W - x ? W : x + uint32_t(dx);
      continue;
    }
    uint32_t bytes = four ? (uint32_t(v) + 1) / 2 : uint32_t(v);
    if (!CheckBufSize(d, bytes + (bytes & 1))) return RLE_BAD;
    const uint8_t *p = d->buf + d->buf_pos;
    for (uint32_t k = 0; k < uint32_t(v) && x < W; ++k, ++x)
      px[x] = four ? static_cast<uint8_t>((k & 1) ? p[k >> 1] & 15 : p[k >> 1] >> 4) : p[k];
    d->buf_pos += bytes + (bytes & 1);
  }
}

MRESULT read_lines(BmpDecoder *d, uint8_t *out, uint32_t n, bool four) {
  const uint32_t W = static_cast<uint32_t>(d->info.biWidth);
  for (uint32_t j = 0; j < n; ++j, out += d->out_stride) {
    uint32_t row = d->cur_row + j;
    uint32_t off = d->row_offset[row];
    if (off == 0) continue;  // a row without codes stays index 0
    memset(d->row_buf, 0, d->stride);
    uint8_t *px = four ? d->index_buf : d->row_buf;
    if (four) memset(px, 0, W);
    MRESULT r = decode_row(d, off, d->row_start[row], px, four);
    if (r != 0) return r;
    if (four) {
      for (uint32_t x = 0; x < W; ++x)
        d->row_buf[x >> 1] |= static_cast<uint8_t>((x & 1) ? px[x] & 15 : (px[x] & 15) << 4);
    }
    ResampleLine(d, d->row_buf, out);
  }
  return 0;
}

}  // namespace

MRESULT Create_RLE8_OffsetTable(BmpDecoder *d) { return build(d, false); }
MRESULT Create_RLE4_OffsetTable(BmpDecoder *d) { return build(d, true); }
MRESULT ReadLines_Rle8(BmpDecoder *d, uint8_t *out, uint32_t n) { return read_lines(d, out, n, false); }
MRESULT ReadLines_Rle4(BmpDecoder *d, uint8_t *out, uint32_t n) { return read_lines(d, out, n, true); }
