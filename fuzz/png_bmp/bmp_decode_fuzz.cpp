// Fuzz target: the BMP decoder over arbitrary bytes, full size or reduced, in either row order.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bmpdec.h"
#include "pngbmp_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  uint8_t ctl = data[size - 1];
  std::vector<uint8_t> file(data, data + size - 1);
  HMSTREAM s = MStreamOpenFromMemoryBlock(file.data(), static_cast<MLong>(file.size()));
  MHandle h = nullptr;
  if (BMP_DecodeInit(s, &h) == 0) {
    BMP_INFOHEADER info;
    BMP_DecodeGetInfoHeader(h, &info);
    // Rows of images above 4 megapixels are not pulled: their tables alone take a while, and
    // the row code is the same for smaller ones.
    bool small = uint64_t(uint32_t(info.biWidth)) * uint32_t(info.biHeight) <= (4u << 20);
    if (ctl & 1) {
      MLong w = info.biWidth / 3 + 1, hh = info.biHeight / 2 + 1;
      BMP_DecodeSetDimension(h, &w, &hh);
    }
    BMP_DecodeSetInvertion(h, ctl & 2);
    BMP_DecodeSetRGBInvert(h, ctl & 4);
    MLong tsize = 0;
    BMP_DecodeGetColorTab(h, nullptr, &tsize);
    std::vector<uint8_t> table(static_cast<size_t>(tsize));
    BMP_DecodeGetColorTab(h, table.data(), &tsize);
    BMP_DecodeGetInfoHeader(h, &info);
    uint32_t depth = info.biBitCount == 12 ? 16 : info.biBitCount;
    uint64_t stride = ((uint64_t(uint32_t(info.biWidth)) * depth + 31) >> 5) * 4;
    uint32_t lines = 1 + (ctl >> 4);
    if (small) {
      std::vector<uint8_t> out(stride * lines);
      for (;;) {
        MLong done = 0;
        if (BMP_DecodeScanLines(h, out.data(), static_cast<MLong>(lines), nullptr, &done) != 0 || done == 0) break;
      }
    }
    BMP_DecodeUninit(h);
  }
  MStreamClose(s);
  return 0;
}
