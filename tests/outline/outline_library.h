// The library's face context over a pool of its own, as the host creates it, for the outline tests
// that take the host's road (photo loaded, faces detected, outline fitted).
#ifndef SP_TESTS_OUTLINE_LIBRARY_H
#define SP_TESTS_OUTLINE_LIBRARY_H

#include <cstdlib>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "mpbase.h"

struct Library {
  void *buffer = std::malloc(AFF_POOL_SIZE);
  MHandle pool = buffer != nullptr ? MMemMgrCreate(buffer, AFF_POOL_SIZE) : nullptr;
  FaceContext *ctx = nullptr;
  Library() {
    if (pool != nullptr && aff_init(pool, &ctx) != 0) ctx = nullptr;
  }
  ~Library() {
    if (ctx != nullptr) aff_done(&ctx);
    if (pool != nullptr) MMemMgrDestroy(pool);
    std::free(buffer);
  }
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
};

#endif
