// A sample photo's working image and first face, through the library's loading and detection
// (as the host hands a face to the outline search): the outline benchmark and tests share it.
#ifndef SP_BENCH_OUTLINE_SAMPLE_FACE_H
#define SP_BENCH_OUTLINE_SAMPLE_FACE_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "mpbase.h"
#include "photo_decode.h"

namespace spoutline {

struct Sample {
  std::vector<uint8_t> yuyv;
  int w = 0, h = 0;
  MLong box[4] = {};  // x, y, w, h as the host hands them to the search
};

// The photo through LoadImage with detection: the working image and its first face.
inline Sample Load(const char *name, photo::Rgba *decoded = nullptr) {
  Sample s;
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/" + name, &img, &err)) return s;
  void *buffer = std::malloc(AFF_POOL_SIZE);
  MHandle pool = MMemMgrCreate(buffer, AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  if (aff_init(pool, &ctx) == 0) {
    ASVLOFFSCREEN in = photo::Offscreen(img);
    MLong n = 0, orients[AFF_MAX_FACES];
    MRECT rects[AFF_MAX_FACES];
    if (aff_load_image(ctx, &in) == 0 && aff_detect_face(ctx, &n, orients, rects, 1) == 0 && n > 0) {
      s.w = ctx->lEvenWidth;
      s.h = ctx->lHeight;
      s.yuyv.assign(ctx->pWorkImage, ctx->pWorkImage + 2 * s.w * s.h);
      const MRECT &r = rects[0];
      s.box[0] = r.left, s.box[1] = r.top, s.box[2] = r.right - r.left + 1, s.box[3] = r.bottom - r.top + 1;
    }
    aff_done(&ctx);
  }
  MMemMgrDestroy(pool);
  std::free(buffer);
  if (decoded != nullptr) *decoded = img;
  return s;
}

}  // namespace spoutline

#endif
