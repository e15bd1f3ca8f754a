// Small helpers of the BMP decoder: little-endian reads and the buffered byte reader.
#include <string.h>

#include "bmpdec_int.h"

// Byte 0 is the low byte: bytes 0x34, 0x12 give 0x1234.
uint16_t GetWordEx(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t GetDWordEx(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The buffer starts zeroed, so a short read leaves the missing bytes zero; callers must check the
// returned count.
MLong ReadWordFromBmpStream(HMSTREAM s, uint16_t *v) {
  uint8_t b[2] = {0, 0};
  MLong n = MStreamRead(s, b, 2);
  *v = GetWordEx(b);
  return n;
}

MLong ReadDWordFromBmpStream(HMSTREAM s, uint32_t *v) {
  uint8_t b[4] = {0, 0, 0, 0};
  MLong n = MStreamRead(s, b, 4);
  *v = GetDWordEx(b);
  return n;
}

// Rows are padded to whole 4-byte words: width 3 at 24 bits gives (72 + 31) >> 5 = 3 words, 12
// bytes. The 64-bit product keeps width times depth from wrapping.
uint32_t BmpStride(uint32_t width, uint32_t depth) {
  return static_cast<uint32_t>(((uint64_t(width) * depth + 31) >> 5) * 4);
}

void BmpBufReset(BmpDecoder *d, uint32_t file_pos) {
  d->buf_len = 0;
  d->buf_pos = 0;
  d->buf_file = file_pos;
}

// Keeps buf_file + buf_pos equal to the file offset of the next byte. A refill moves the unread
// tail to the front and reads from the stream's current position, which must be buf_file +
// buf_len. Returns 0 if n exceeds the buffer or the data end first.
int CheckBufSize(BmpDecoder *d, uint32_t n) {
  if (d->buf_len - d->buf_pos >= n) return 1;
  if (n > BMP_READ_BUF_SIZE) return 0;
  uint32_t rest = d->buf_len - d->buf_pos;
  memmove(d->buf, d->buf + d->buf_pos, rest);
  d->buf_file += d->buf_pos;
  d->buf_pos = 0;
  d->buf_len = rest;
  MLong got = MStreamRead(d->stream, d->buf + rest, static_cast<MLong>(BMP_READ_BUF_SIZE - rest));
  if (got > 0) d->buf_len += static_cast<uint32_t>(got);
  return d->buf_len >= n ? 1 : 0;
}

// Bytes come back as 0 to 255, so -1 stays distinct for end of data.
int BmpGetByte(BmpDecoder *d) {
  if (d->buf_pos >= d->buf_len && !CheckBufSize(d, 1)) return -1;
  return d->buf[d->buf_pos++];
}
