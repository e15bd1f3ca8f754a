// Fuzz target: joining a second JPEG piece onto a first one. Input: a 4-byte little-endian
// length of the first piece, the first piece, then the second; every length and bit offset the
// pieces carry must stay inside their buffers.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ajljpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint32_t n = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  if (n > size - 4) return 0;
  const size_t m = size - 4 - n;
  std::vector<uint8_t> first(data + 4, data + 4 + n), second(data + 4 + n, data + size);
  first.resize(n + m + 1);
  MLong len = static_cast<MLong>(n);
  ajlJpgEncoderAttachStream(first.data(), &len, data[0] & 1, second.empty() ? nullptr : second.data(),
                            static_cast<MLong>(m));
  return 0;
}
