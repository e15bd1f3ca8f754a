// Test helper: builds PNG files and DEFLATE streams without any library, so that the decoder's
// own tests run on every target.
#ifndef SP_TESTS_PNG_BUILDER_H
#define SP_TESTS_PNG_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pngbuild {

// Bitwise reflected CRC-32 with polynomial 0xEDB88320; the inversion on entry and exit lets an
// earlier result be passed as `crc` to continue over more bytes.
inline uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// Both sums run modulo 65521 from a = 1, b = 0; for the single byte 42, a = 43 and b = 43, giving
// 0x002B002B.
inline uint32_t adler32(const std::vector<uint8_t> &d) {
  uint32_t a = 1, b = 0;
  for (uint8_t c : d) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Most significant byte first, as PNG lengths, CRCs and the zlib trailer are stored.
inline void be32(std::vector<uint8_t> &v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// LSB-first bit writer of DEFLATE.
struct Bits {
  std::vector<uint8_t> out;
  // `acc` gathers the byte being built and `n` counts its bits (0..7); a full byte is pushed and
  // both reset.
  uint32_t acc = 0;
  int n = 0;
  // Writes the low `bits` of v, least significant first; put(1, 1) then put(1, 2) leaves acc = 3,
  // n = 3.
  void put(uint32_t v, int bits) {
    for (int i = 0; i < bits; ++i) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  // A Huffman code is sent most significant bit first.
  void code(uint32_t c, int len) {
    // Huffman codes are packed from their top bit down, so the bits are sent one at a time in
    // reverse.
    for (int i = len - 1; i >= 0; --i) put((c >> i) & 1u, 1);
  }
  void align() {
    // Pads with zero bits to the next byte; does nothing when already aligned.
    if (n) put(0, 8 - n);
  }
};

// Fixed-Huffman symbols.
inline void fixed_lit(Bits &b, uint32_t sym) {
  // Fixed code table: 0..143 as 8 bits from 0x30, 144..255 as 9 bits from 0x190, 256..279 as 7
  // bits from 0, 280..287 as 8 bits from 0xC0; 'a' (97) becomes 0x91.
  if (sym < 144) b.code(0x30 + sym, 8);
  else if (sym < 256) b.code(0x190 + sym - 144, 9);
  else if (sym < 280) b.code(sym - 256, 7);
  else b.code(0xC0 + sym - 280, 8);
}

inline void fixed_match(Bits &b, uint32_t len, uint32_t dist) {
  static const uint16_t lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint8_t lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const uint16_t dbase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                     193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const uint8_t dext[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  // Picks the last base not above len, so len must be 3..258; len 5 gives symbol 259 with no extra
  // bits, len 258 gives symbol 285.
  int li = 28;
  while (lbase[li] > len) --li;
  fixed_lit(b, 257 + li);
  b.put(len - lbase[li], lext[li]);
  // Fixed-block distance codes are plain 5-bit values; dist 1 gives code 0, and dist must be
  // 1..32768.
  int di = 29;
  while (dbase[di] > dist) --di;
  b.code(static_cast<uint32_t>(di), 5);
  b.put(dist - dbase[di], dext[di]);
}

// A zlib stream of one fixed-Huffman block holding `data` as literals, with runs of a repeated
// byte sent as distance-1 matches.
inline std::vector<uint8_t> zlib_fixed(const std::vector<uint8_t> &data) {
  Bits b;
  // 0x7801 is 31 x 991, so the header check holds; 0x78 selects deflate with a 32 KB window.
  b.out = {0x78, 0x01};
  // BFINAL = 1, then BTYPE = 1 (fixed Huffman).
  b.put(1, 1);
  b.put(1, 2);
  for (size_t i = 0; i < data.size();) {
    size_t run = 0;
    // Runs repeat the previous byte, so the first byte is always a literal; runs are capped at 258
    // and those under 3 go out as single literals.
    if (i > 0)
      while (i + run < data.size() && run < 258 && data[i + run] == data[i - 1]) ++run;
    if (run >= 3) {
      fixed_match(b, static_cast<uint32_t>(run), 1);
      i += run;
    } else {
      fixed_lit(b, data[i]);
      ++i;
    }
  }
  fixed_lit(b, 256);
  b.align();
  be32(b.out, adler32(data));
  return b.out;
}

// A zlib stream of stored blocks of at most `block` bytes.
inline std::vector<uint8_t> zlib_stored(const std::vector<uint8_t> &data, size_t block = 65535) {
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t i = 0;
  // The do-while emits one final empty block even when data is empty.
  do {
    size_t n = std::min(block, data.size() - i);
    bool last = i + n == data.size();
    // Each header fills whole bytes, so the stored data stays byte aligned; LEN follows
    // little-endian, then its complement.
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
    i += n;
  } while (i < data.size());
  be32(z, adler32(data));
  return z;
}

struct Png {
  std::vector<uint8_t> bytes = {137, 80, 78, 71, 13, 10, 26, 10};
  Png &chunk(const char *type, const std::vector<uint8_t> &data, bool good_crc = true) {
    be32(bytes, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), td.begin(), td.end());
    // The CRC covers type and data, not the length; clearing good_crc flips its low bit.
    be32(bytes, crc32(td.data(), td.size()) ^ (good_crc ? 0u : 1u));
    return *this;
  }
  Png &ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t ctype, uint8_t interlace = 0) {
    std::vector<uint8_t> d;
    be32(d, w);
    be32(d, h);
    d.push_back(depth);
    d.push_back(ctype);
    d.push_back(0);
    d.push_back(0);
    d.push_back(interlace);
    return chunk("IHDR", d);
  }
  // Image data split into IDAT chunks of `piece` bytes.
  Png &idat(const std::vector<uint8_t> &z, size_t piece = 1u << 30) {
    // The default piece gives one chunk; empty `z` gives no IDAT chunk at all.
    for (size_t i = 0; i < z.size(); i += piece)
      chunk("IDAT", std::vector<uint8_t>(z.begin() + static_cast<long>(i),
                                         z.begin() + static_cast<long>(std::min(z.size(), i + piece))));
    return *this;
  }
  Png &iend() { return chunk("IEND", {}); }
};

}  // namespace pngbuild

#endif
