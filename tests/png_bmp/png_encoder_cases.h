// Pictures the PNG encoder's tests write and read back: sizes around its block and chunk
// lengths, and contents whose byte counts give flat, skewed and deep codes.
#ifndef SP_TESTS_PNG_ENCODER_CASES_H
#define SP_TESTS_PNG_ENCODER_CASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "pngenc.h"

namespace pngenc_test {

struct Picture {
  std::string what;
  uint32_t width, height, channels;
  std::vector<uint8_t> samples;  // rows of width * channels bytes
};

inline uint32_t Noise(uint32_t &s) {
  s ^= s << 13, s ^= s >> 17, s ^= s << 5;
  return s;
}

// A single row whose byte values are counted as the Fibonacci numbers (value k appears fib(k)
// times): the plain Huffman tree over them is about 25 levels deep, beyond deflate's 15 bits.
inline Picture Fibonacci() {
  Picture p{"bytes counted as the Fibonacci numbers (a code deeper than 15 bits)", 0, 1, 3, {}};
  uint64_t a = 1, b = 1;
  for (int k = 0; k < 26; ++k) {
    p.samples.insert(p.samples.end(), size_t(a), uint8_t(k * 7));
    const uint64_t c = a + b;
    a = b, b = c;
  }
  while (p.samples.size() % 3) p.samples.push_back(0);
  p.width = uint32_t(p.samples.size() / 3);
  return p;
}

inline std::vector<Picture> Pictures() {
  std::vector<Picture> list;
  auto make = [&](std::string what, uint32_t w, uint32_t h, uint32_t ch, auto f) {
    Picture p{std::move(what), w, h, ch, {}};
    p.samples.resize(size_t(w) * h * ch);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (uint32_t c = 0; c < ch; ++c) p.samples[(size_t(y) * w + x) * ch + c] = f(x, y, c);
    list.push_back(std::move(p));
  };
  uint32_t s = 12345;
  make("one pixel", 1, 1, 3, [](uint32_t, uint32_t, uint32_t c) { return uint8_t(10 + c); });
  make("one pixel with alpha", 1, 1, 4, [](uint32_t, uint32_t, uint32_t c) { return uint8_t(200 - c); });
  make("one colour (one byte value and the block's end)", 33, 7, 3, [](uint32_t, uint32_t, uint32_t) {
    return uint8_t(77);
  });
  make("a smooth gradient", 301, 203, 3, [](uint32_t x, uint32_t y, uint32_t c) { return uint8_t(x + 2 * y + 40 * c); });
  make("noise: every byte value about as often", 257, 129, 3, [&](uint32_t, uint32_t, uint32_t) {
    return uint8_t(Noise(s));
  });
  make("noise with alpha, rows over many blocks and chunks", 640, 480, 4, [&](uint32_t x, uint32_t, uint32_t c) {
    return c == 3 ? uint8_t(x) : uint8_t(Noise(s) & 0x3F);
  });
  make("a row longer than a block", 100003, 2, 3, [&](uint32_t x, uint32_t y, uint32_t c) {
    return uint8_t((x >> 4) + 3 * y + c + (Noise(s) & 3));
  });
  list.push_back(Fibonacci());
  return list;
}

inline int Append(void *user, const uint8_t *data, size_t n) {
  auto *out = static_cast<std::vector<uint8_t> *>(user);
  out->insert(out->end(), data, data + n);
  return 0;
}

// The file of the picture, or empty when a call of the encoder failed.
inline std::vector<uint8_t> Encode(const Picture &p) {
  std::vector<uint8_t> file;
  AmPngEncoder *e = nullptr;
  if (Am_Png_Enc_Create(p.width, p.height, p.channels, Append, &file, &e) != AM_PNGENC_OK) return {};
  const size_t row = size_t(p.width) * p.channels;
  bool ok = true;
  for (uint32_t y = 0; y < p.height && ok; ++y) ok = Am_Png_Enc_Row(e, p.samples.data() + y * row) == AM_PNGENC_OK;
  ok = ok && Am_Png_Enc_Finish(e) == AM_PNGENC_OK;
  Am_Png_Enc_Release(e);
  return ok ? file : std::vector<uint8_t>{};
}

}  // namespace pngenc_test

#endif
