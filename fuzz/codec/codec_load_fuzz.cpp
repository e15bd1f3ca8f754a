// Fuzz target: MdBitmapLoad over arbitrary bytes, from type detection to the bitmap, at the
// file's own size or a reduced one, into 24-bit colour, the YUYV working format or 8-bit grey;
// then the header-information calls on the same bytes.
#include <stdint.h>

#include <vector>

#include "codec_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t ctl = data[size - 1];
  std::vector<uint8_t> file(data, data + size - 1);
  HMSTREAM s = MStreamOpenFromMemoryBlock(file.data(), static_cast<MLong>(file.size()));
  if (!s) return 0;
  MDWord type = 0;
  MSIZE sz = {0, 0};
  MLong kind = 0, bits = 0;
  const MRESULT info = MdUtilsGetImgInfoEx(s, &type, &sz, &kind, &bits);
  MdUtilsGetThumbImgInfoEx(s, nullptr, &sz, &kind, &bits);
  // Pictures above 4 megapixels by their header are not decoded: the road is the same for
  // smaller ones, and the fuzzer's time goes further.
  if (info == 0 && sz.cx > 0 && sz.cy > 0 && int64_t(sz.cx) * sz.cy <= (4 << 20)) {
    static const MDWord kFormats[4] = {MCOLOR_BGR888, MCOLOR_YUYV, MCOLOR_GREY8, MCOLOR_RGBA8888};
    MBITMAP b{};
    b.dwPixelArrayFormat = kFormats[ctl & 3];
    if (ctl & 4) {
      b.lWidth = sz.cx / 3 + 1;
      b.lHeight = sz.cy / 2 + 1;
    }
    if (MdBitmapLoad(CodecManager(), s, (ctl & 8) ? type : 0, &b) == 0) MdBitmapFree(&b);
  }
  MStreamClose(s);
  return 0;
}
