// Test helper: builds BMP files byte by byte, and runs the BMP decoder over them.
#ifndef SP_TESTS_BMP_BUILDER_H
#define SP_TESTS_BMP_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bmpdec.h"
#include "pngbmp_stream.h"

namespace bmptest {

// Describes a BMP file for make() to build; the fields are written as given, without checks, so
// tests can build malformed headers.
struct Spec {
  // 12 selects the core layout with 16-bit width, height, planes and bit count; any other value
  // gets the 40-byte fields, zero-padded up to this size when above 40.
  uint32_t header = 40;  // 12, 40, 56, 108 or 124
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t clr_used = 0;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  std::vector<uint32_t> masks;    // red, green, blue (compression 3)
  std::vector<uint8_t> data;      // pixel rows or run-length codes, as stored
  int32_t data_offset = -1;       // -1: right after the colour table
};

// Little-endian: 0x1234 pushes 0x34, then 0x12.
inline void put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void put32(std::vector<uint8_t> &v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

inline std::vector<uint8_t> make(const Spec &s) {
  std::vector<uint8_t> h;
  put32(h, s.header);
  if (s.header == 12) {
    put16(h, static_cast<uint32_t>(s.width));
    put16(h, static_cast<uint32_t>(s.height));
    put16(h, 1);
    put16(h, s.bits);
  } else {
    put32(h, static_cast<uint32_t>(s.width));
    put32(h, static_cast<uint32_t>(s.height));
    put16(h, 1);
    put16(h, s.bits);
    put32(h, s.compression);
    // The image size field is the length of the stored data.
    put32(h, static_cast<uint32_t>(s.data.size()));
    put32(h, 2835);
    put32(h, 2835);
    put32(h, s.clr_used);
    put32(h, 0);
    if (s.header > 40) {
      for (size_t i = 0; i < 3; ++i) put32(h, i < s.masks.size() ? s.masks[i] : 0);
      while (h.size() < s.header) h.push_back(0);
      if (s.header >= 108) {  // colour space "sRGB"
        h[56] = 'B'; h[57] = 'G'; h[58] = 'R'; h[59] = 's';
      }
    } else if (s.compression == 3) {
      // With a 40-byte header and compression 3, every given mask follows the header, not just
      // three.
      for (uint32_t m : s.masks) put32(h, m);
    }
  }
  for (uint32_t c : s.palette) {
    h.push_back(static_cast<uint8_t>(c));
    h.push_back(static_cast<uint8_t>(c >> 8));
    h.push_back(static_cast<uint8_t>(c >> 16));
    // Core-header entries are three bytes (blue, green, red); the others add a zero fourth byte.
    if (s.header != 12) h.push_back(0);
  }
  // The default offset is the 14-byte file header plus the info header and colour table.
  uint32_t offset = s.data_offset >= 0 ? static_cast<uint32_t>(s.data_offset) : 14 + static_cast<uint32_t>(h.size());
  std::vector<uint8_t> f;
  f.push_back('B');
  f.push_back('M');
  // If an explicit offset points inside the headers, the file size still counts the full headers,
  // since the data then follows them directly.
  put32(f, static_cast<uint32_t>(std::max<size_t>(offset, 14 + h.size()) + s.data.size()));
  put32(f, 0);
  put32(f, offset);
  f.insert(f.end(), h.begin(), h.end());
  while (f.size() < offset) f.push_back(0);
  f.insert(f.end(), s.data.begin(), s.data.end());
  return f;
}

// Stored row size.
inline uint32_t stride(uint32_t width, uint32_t bits) {
  // Rows pad to 4 bytes, with 12 bits counted as 16: width 5 at 24 bits gives (120 + 31) / 32 = 4
  // words, so 16 bytes.
  return ((width * (bits == 12 ? 16 : bits) + 31) / 32) * 4;
}

struct Rows {
  MRESULT init = 0;
  MRESULT read = 0;
  uint32_t width = 0, height = 0, stride = 0;
  std::vector<uint8_t> data;  // delivered rows, in delivery order
};

// Opens `file`, optionally sets an output size and the row order, and reads every row.
inline Rows read_all(std::vector<uint8_t> file, int32_t want_w = 0, int32_t want_h = 0, bool top_first = false,
                     uint32_t lines_per_call = 3) {
  Rows r;
  HMSTREAM s = MStreamOpenFromMemoryBlock(file.data(), static_cast<MLong>(file.size()));
  MHandle h = nullptr;
  r.init = BMP_DecodeInit(s, &h);
  // On failure only init is set; width, height and data stay empty.
  if (r.init != 0) {
    MStreamClose(s);
    return r;
  }
  MLong w = want_w, hh = want_h;
  if (want_w || want_h) BMP_DecodeSetDimension(h, &w, &hh);
  if (top_first) BMP_DecodeSetInvertion(h, 1);
  BMP_INFOHEADER info;
  BMP_DecodeGetInfoHeader(h, &info);
  r.width = static_cast<uint32_t>(info.biWidth);
  r.height = static_cast<uint32_t>(info.biHeight);
  r.stride = stride(r.width, info.biBitCount);
  // 0xEE marks bytes that no delivered row overwrote.
  r.data.assign(size_t(r.stride) * r.height, 0xEE);
  uint32_t y = 0;
  while (y < r.height) {
    MLong first = -1, done = 0;
    r.read = BMP_DecodeScanLines(h, r.data.data() + size_t(y) * r.stride, static_cast<MLong>(lines_per_call), &first,
                                 &done);
    // Reading stops on an error, a call that delivers nothing, or rows arriving out of order, so
    // height minus y is what went undelivered.
    if (r.read != 0 || done <= 0 || first != static_cast<MLong>(y)) break;
    y += static_cast<uint32_t>(done);
  }
  BMP_DecodeUninit(h);
  MStreamClose(s);
  return r;
}

}  // namespace bmptest

#endif
