// A memory pool over a buffer of its own, for the outline tests.
#ifndef SP_TESTS_OUTLINE_POOL_H
#define SP_TESTS_OUTLINE_POOL_H

#include <cstdint>
#include <vector>

#include "mpbase.h"

struct Pool {
  std::vector<uint8_t> buf;
  MHandle h;
  explicit Pool(size_t n = 8u << 20) : buf(n), h(MMemMgrCreate(buf.data(), static_cast<MLong>(n))) {}
  ~Pool() { MMemMgrDestroy(h); }
};

#endif
