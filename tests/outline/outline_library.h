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

// The outline of face 0 fitted in mode 1 from the default outline of its box, as a host starts it.
inline bool FitFromTheBox(FaceContext *ctx, const MRECT &r, MLong pts[2 * SP_OUTLINE_POINTS]) {
  MLong box[4] = {r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1};
  if (r.right + 1 == ctx->lEvenWidth || r.bottom + 1 == ctx->lHeight) box[2] -= 1, box[3] -= 1;
  FaceOutline init;
  puzzle(box, &init.pts[0].x);
  MLong n = 0;
  return aff_get_outline(ctx, 0, &init, 1, &n, pts) == 0 && n == SP_OUTLINE_POINTS;
}

#endif
