// Fuzz target: the PNG inflater over arbitrary bytes, in uneven input and output pieces.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "pngdec_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  uint32_t out_piece = 1 + data[0] * 97u;  // a "row" of 1 .. 24736 bytes
  uint32_t in_piece = 1 + data[1] * 33u;
  data += 2;
  size -= 2;
  static AmPngInflateState st;
  static std::vector<uint8_t> window(AM_INF_WINDOW_SIZE);
  memset(&st, 0, sizeof st);
  st.window = window.data();
  st.wbits_limit = 15;
  Am_BitDecodeInit(&st);
  std::vector<uint8_t> out(out_piece);
  std::vector<uint8_t> in;
  size_t pos = 0, total = 0;
  for (int guard = 0; guard < 1000000 && total < (8u << 20); ++guard) {
    if (st.avail_in == 0) {
      if (pos >= size) break;
      size_t n = size - pos < in_piece ? size - pos : in_piece;
      in.assign(data + pos, data + pos + n);  // a fresh buffer each time, as from a stream
      pos += n;
      st.next_in = in.data();
      st.avail_in = static_cast<uint32_t>(n);
    }
    if (st.avail_out == 0 || st.next_out == nullptr) {
      st.next_out = out.data();
      st.avail_out = out_piece;
      total += out_piece;
    }
    int r = Am_Png_Inflate(&st);
    if (r != 0 && r != -5) break;
    if (r == -5 && st.avail_in != 0 && st.avail_out != 0) break;
  }
  return 0;
}
