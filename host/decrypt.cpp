// Restores template data that the host ships scrambled: a three-byte magic, then the bytes
// XORed with the key byte, the first 200 bytes additionally swapped in pairs.
#include <cstring>

#include "aff_context.h"

namespace {
constexpr char kMagic[] = "Zar";
constexpr MDWord kKey = 0x3C3C3C3Cu;
}  // namespace

extern "C" MLong aff_decrypt_data(MByte *data, MLong length) {
  const MLong m = static_cast<MLong>(std::strlen(kMagic));
  // Data shorter than the magic cannot carry it; nothing beyond length is ever read.
  if (data == nullptr || length < m) return 0;
  if (std::memcmp(data, kMagic, static_cast<size_t>(m)) != 0) return 0;
  const MLong n = length - m;
  const auto key = static_cast<MByte>(kKey & 0xFF);
  for (MLong i = 0; i < n; ++i) data[i] = static_cast<MByte>(data[i + m] ^ key);
  const MLong pairs = n > 199 ? 100 : n / 2;
  for (MLong i = 0; i < pairs; ++i) {
    const MByte t = data[2 * i];
    data[2 * i] = data[2 * i + 1];
    data[2 * i + 1] = t;
  }
  return 0;
}
