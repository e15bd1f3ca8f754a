// A cascade table in 4-byte aligned storage, as compiled-in tables are: with a spare word after
// it, or (spare 0) in storage that ends where the table ends, so that a read past it shows under
// the sanitizers.
#ifndef SP_TESTS_TABLE_WORDS_H
#define SP_TESTS_TABLE_WORDS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "mpbase.h"

struct TableWords {
  TableWords(const void *bytes, size_t n, size_t spare = 1) : words((n + 3) / 4 + spare), size(MLong(n)) {
    std::memcpy(words.data(), bytes, n);
  }
  explicit TableWords(const std::vector<uint8_t> &b, size_t spare = 1) : TableWords(b.data(), b.size(), spare) {}
  const MByte *data() const { return reinterpret_cast<const MByte *>(words.data()); }
  std::vector<uint32_t> words;
  MLong size;
};

#endif
