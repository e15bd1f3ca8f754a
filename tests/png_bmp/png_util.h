// Test helpers: run the PNG decoder over a whole file held in memory.
#ifndef SP_TESTS_PNG_UTIL_H
#define SP_TESTS_PNG_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "amcpng.h"
#include "pngbmp_stream.h"

namespace pngtest {

inline std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  // A path that cannot be opened reads as an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Allocation callbacks handed to the decoder through AmcPngCreateParam.
inline MPVoid test_alloc(MDWord n) { return std::malloc(n); }
inline void test_free(MPVoid p) { std::free(p); }

struct Decoded {
  MRESULT create = 0;   // result of creation
  // The first non-zero AMC_PNG_DecoderScanline result.
  MRESULT rows = 0;     // first failing scanline result, or 0
  uint32_t last_error = 0;
  uint32_t width = 0, height = 0, passes = 0;
  uint32_t bpp = 0;     // output bytes per pixel
  std::vector<uint8_t> pixels;
  // True only when creation, the colour choice and every scanline returned 0.
  bool ok() const { return create == 0 && rows == 0; }
};

// Decodes `file` to output colour `code`, optionally reduced to out_w x out_h (0 = full size).
// Interlaced images are decoded pass by pass over the same buffer, as a caller must.
inline Decoded decode(const std::vector<uint8_t> &file, uint32_t code, uint32_t out_w = 0, uint32_t out_h = 0,
                      bool keep_transparency = false, const AmPngBackground *bg = nullptr) {
  Decoded d;
  std::vector<uint8_t> copy = file;
  // An empty file still gets a byte, so the stream gets a real pointer, but the length passed
  // stays 0.
  if (copy.empty()) copy.push_back(0);
  HMSTREAM s = MStreamOpenFromMemoryBlock(copy.data(), static_cast<MLong>(file.size()));
  AmcPngCreateParam p{s, test_alloc, test_free};
  MHandle h = nullptr;
  d.create = AMC_PNG_DecoderCreate(&h, &p);
  if (d.create != 0) {
    // The last error can be read only when a handle was made.
    if (h) AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_LAST_ERROR, &d.last_error, 4);
    AMC_PNG_DecoderDestroy(&h);
    MStreamClose(s);
    return d;
  }
  if (bg) AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_BACKGROUND, const_cast<AmPngBackground *>(bg), sizeof *bg);
  if (keep_transparency) {
    MDWord one = 1;
    AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_KEEP_TRANSPARENCY, &one, 4);
  }
  MDWord c = code;
  // create also records the output-colour result, so a refused code fails ok().
  d.create = AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_COLOR, &c, 4);
  MDWord w = out_w, hh = out_h;
  AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_WIDTH, &w, 4);
  AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_HEIGHT, &hh, 4);
  AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_PASSES, &d.passes, 4);
  d.width = w;
  d.height = hh;
  MDWord bits = 0;
  AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_BITS_PER_PIXEL, &bits, 4);
  // Bytes a pixel for codes 1 to 5. Code 0 uses the decoder's bits a pixel, rounded up per row: 19
  // pixels at 4 bits take 9 bytes.
  static const uint32_t kBpp[6] = {0, 3, 3, 4, 2, 2};
  size_t stride = code == 0 ? (size_t(w) * bits + 7) / 8 : size_t(w) * kBpp[code];
  d.bpp = code == 0 ? bits : kBpp[code];
  // One spare byte past the last row, trimmed off once decoding ends.
  d.pixels.assign(stride * hh + 1, 0);
  // Every pass asks for every row index over the same buffer, and decoding stops at the first
  // failing scanline.
  for (uint32_t pass = 0; pass < d.passes && d.rows == 0; ++pass) {
    for (uint32_t y = 0; y < hh; ++y) {
      MByte *row = d.pixels.data() + stride * y;
      MLong idx = static_cast<MLong>(y);
      MRESULT r = AMC_PNG_DecoderScanline(h, &row, nullptr, &idx);
      if (r != 0) {
        d.rows = r;
        break;
      }
    }
  }
  d.pixels.resize(stride * hh);
  // The last error is read even after success.
  AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_LAST_ERROR, &d.last_error, 4);
  AMC_PNG_DecoderDestroy(&h);
  MStreamClose(s);
  return d;
}

}  // namespace pngtest

#endif
