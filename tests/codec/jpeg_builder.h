// Builds small JPEG streams segment by segment, for tests that need exact control of tables and
// entropy-coded bits.
#ifndef SP_TESTS_JPEG_BUILDER_H
#define SP_TESTS_JPEG_BUILDER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jt {

struct BitWriter {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int n = 0;
  // Writes a string of '0' and '1' characters.
  void bits(const std::string &s) {
    for (char c : s) {
      acc = (acc << 1) | (c == '1');
      if (++n == 8) flushByte();
    }
  }
  void flushByte() {
    out.push_back(static_cast<uint8_t>(acc));
    if (static_cast<uint8_t>(acc) == 0xFF) out.push_back(0);
    acc = 0;
    n = 0;
  }
  std::vector<uint8_t> finish() {
    while (n) bits("1");
    return out;
  }
};

struct JpegBuilder {
  std::vector<uint8_t> b;
  JpegBuilder &raw(std::initializer_list<int> v) {
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  JpegBuilder &bytes(const std::vector<uint8_t> &v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  JpegBuilder &segment(int marker, const std::vector<uint8_t> &payload) {
    size_t len = payload.size() + 2;
    raw({0xFF, marker, static_cast<int>(len >> 8), static_cast<int>(len & 0xFF)});
    return bytes(payload);
  }
  JpegBuilder &soi() { return raw({0xFF, 0xD8}); }
  JpegBuilder &eoi() { return raw({0xFF, 0xD9}); }
  // Quantisation table Tq of 64 equal 8-bit values.
  JpegBuilder &dqt(int tq, int value) {
    std::vector<uint8_t> p(65, static_cast<uint8_t>(value));
    p[0] = static_cast<uint8_t>(tq);
    return segment(0xDB, p);
  }
  // Huffman table: class (0 DC, 1 AC), number, 16 counts and the symbols.
  JpegBuilder &dht(int tc, int th, const std::vector<uint8_t> &counts, const std::vector<uint8_t> &symbols) {
    std::vector<uint8_t> p;
    p.reserve(1 + counts.size() + symbols.size());
    p.push_back(static_cast<uint8_t>(tc << 4 | th));
    p.insert(p.end(), counts.begin(), counts.end());
    p.insert(p.end(), symbols.begin(), symbols.end());
    return segment(0xC4, p);
  }
  // Frame header: marker C0/C1/C2, size, components as (id, H, V, Tq).
  JpegBuilder &sof(int marker, int w, int h, const std::vector<std::array<int, 4>> &comps, int precision = 8) {
    std::vector<uint8_t> p{static_cast<uint8_t>(precision), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
                           static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), static_cast<uint8_t>(comps.size())};
    for (const auto &c : comps) {
      p.push_back(static_cast<uint8_t>(c[0]));
      p.push_back(static_cast<uint8_t>(c[1] << 4 | c[2]));
      p.push_back(static_cast<uint8_t>(c[3]));
    }
    return segment(marker, p);
  }
  // Scan header: components as (id, Td, Ta), then Ss, Se, Ah, Al.
  JpegBuilder &sos(const std::vector<std::array<int, 3>> &comps, int Ss = 0, int Se = 63, int Ah = 0, int Al = 0) {
    std::vector<uint8_t> p{static_cast<uint8_t>(comps.size())};
    for (const auto &c : comps) {
      p.push_back(static_cast<uint8_t>(c[0]));
      p.push_back(static_cast<uint8_t>(c[1] << 4 | c[2]));
    }
    p.push_back(static_cast<uint8_t>(Ss));
    p.push_back(static_cast<uint8_t>(Se));
    p.push_back(static_cast<uint8_t>(Ah << 4 | Al));
    return segment(0xDA, p);
  }
};

// Counts with one code of the given length.
inline std::vector<uint8_t> OneCode(int length) {
  std::vector<uint8_t> c(16, 0);
  c[static_cast<size_t>(length - 1)] = 1;
  return c;
}

// An offset halfway into the coded data after the file's last scan header, moved off any 0xFF
// byte and its follower: where tests cut a file short or write codes that mean nothing.
inline size_t LastScanMiddle(const std::vector<uint8_t> &b) {
  size_t sos = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) sos = i;
  size_t at = (sos + b.size()) / 2;
  while (b[at - 1] == 0xFF || b[at] == 0xFF) ++at;
  return at;
}

}  // namespace jt

#endif
