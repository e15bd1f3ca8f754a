// Fuzz target: the PNG decoder over arbitrary bytes, in every output colour, full size or reduced.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "amcpng.h"
#include "pngbmp_stream.h"

namespace {
// Large allocations are refused so that huge declared sizes end as errors, not as memory use.
MPVoid bounded_alloc(MDWord n) { return n > (32u << 20) ? nullptr : malloc(n); }
void bounded_free(MPVoid p) { free(p); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // The last byte picks the output colour and reduction; the rest is the file.
  uint8_t ctl = data[size - 1];
  std::vector<uint8_t> file(data, data + size - 1);
  HMSTREAM s = MStreamOpenFromMemoryBlock(file.data(), static_cast<MLong>(file.size()));
  AmcPngCreateParam p{s, bounded_alloc, bounded_free};
  MHandle h = nullptr;
  if (AMC_PNG_DecoderCreate(&h, &p) == 0) {
    MDWord code = ctl % 6, w = 0, hh = 0, passes = 1, bits = 0;
    AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_COLOR, &code, 4);
    if (ctl & 0x80) {
      MDWord iw = 0, ih = 0;
      AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_WIDTH, &iw, 4);
      AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_HEIGHT, &ih, 4);
      w = iw / 3 + 1;
      hh = ih / 2 + 1;
    }
    if (ctl & 0x40) {
      MDWord keep = 1;
      AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_KEEP_TRANSPARENCY, &keep, 4);
    }
    AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_WIDTH, &w, 4);
    AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_HEIGHT, &hh, 4);
    AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_PASSES, &passes, 4);
    AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_BITS_PER_PIXEL, &bits, 4);
    static const uint32_t kBpp[6] = {0, 3, 3, 4, 2, 2};
    uint64_t stride = code == 0 ? (uint64_t(w) * bits + 7) / 8 : uint64_t(w) * kBpp[code];
    if (stride * hh <= (64u << 20)) {
      std::vector<uint8_t> out(stride * hh + 1);
      bool ok = true;
      for (MDWord pass = 0; pass < passes && ok; ++pass)
        for (MDWord y = 0; y < hh && ok; ++y) {
          MByte *row = out.data() + stride * y;
          MLong idx = static_cast<MLong>(y);
          ok = AMC_PNG_DecoderScanline(h, &row, nullptr, &idx) == 0;
        }
    }
  }
  AMC_PNG_DecoderDestroy(&h);
  MStreamClose(s);
  return 0;
}
