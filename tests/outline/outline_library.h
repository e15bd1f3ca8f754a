// The library's face context over a pool of its own, as the host creates it, for the outline tests
// that take the host's road (photo loaded, faces detected, outline fitted).
#ifndef SP_TESTS_OUTLINE_LIBRARY_H
#define SP_TESTS_OUTLINE_LIBRARY_H

#include <cstddef>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "mpbase.h"
#include "photo_decode.h"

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

// The photo loaded and its faces detected, face 0's box in *face; false (with a failure naming
// what) when the library refused it, found no face or, with one set, other than one face.
inline bool LoadAndDetect(FaceContext *ctx, const photo::Rgba &img, const std::string &what, bool one, MRECT *face) {
  ASVLOFFSCREEN in = photo::Offscreen(img);
  MLong count = 0, orients[AFF_MAX_FACES] = {};
  MRECT rects[AFF_MAX_FACES] = {};
  if (aff_load_image(ctx, &in) != 0 || aff_detect_face(ctx, &count, orients, rects, 1) != 0) {
    ADD_FAILURE() << what << ": the library refused the photo: " << aff_refusal();
    return false;
  }
  if (count < 1 || (one && count != 1)) {
    ADD_FAILURE() << what << ": " << count << " face(s) found";
    return false;
  }
  *face = ctx->faces.pRects[0];
  return true;
}

// The part of the sample portrait (512 x 512) from column x0 and row y0 up to, not including,
// column x1 and row y1: a face cut by the photo's edges where they cross it.
inline bool SampleCut(int x0, int y0, int x1, int y1, photo::Rgba *cut) {
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &img, &err)) {
    ADD_FAILURE() << err;
    return false;
  }
  if (x0 < 0 || y0 < 0 || x1 > img.width || y1 > img.height || x0 >= x1 || y0 >= y1) {
    ADD_FAILURE() << "columns " << x0 << " to " << x1 << ", rows " << y0 << " to " << y1 << " are not in the sample";
    return false;
  }
  cut->width = x1 - x0;
  cut->height = y1 - y0;
  cut->px.clear();
  for (int y = y0; y < y1; ++y) {
    const auto row = img.px.begin() + static_cast<std::ptrdiff_t>(4) * (static_cast<std::ptrdiff_t>(y) * img.width + x0);
    cut->px.insert(cut->px.end(), row, row + 4 * cut->width);
  }
  return true;
}

// That part of the sample loaded and its one face detected.
inline bool LoadSampleCut(FaceContext *ctx, int x0, int y0, int x1, int y1, MRECT *face) {
  photo::Rgba cut;
  if (!SampleCut(x0, y0, x1, y1, &cut)) return false;
  return LoadAndDetect(ctx, cut,
                       "the sample's columns " + std::to_string(x0) + " to " + std::to_string(x1) + ", rows " +
                           std::to_string(y0) + " to " + std::to_string(y1),
                       true, face);
}

// The centre of an outline's eye (first point 39 or 51): the mean of its corners and lid middles,
// from the outline's coordinates (x, y pairs).
inline MPOINT EyeCentre(const MLong *pts, int first) {
  MLong x = 0, y = 0;
  for (int k = 0; k < 12; k += 3) x += pts[2 * (first + k)], y += pts[2 * (first + k) + 1];
  return {x / 4, y / 4};
}

#endif
