// Faces near the photo's top edge, by the host's road (the photo loaded, its faces detected, the
// outline fitted in mode 1 from the default outline of the box, as a host starts it).
//
// A portrait cut by the top edge through the forehead is framed by the detector lower than the
// whole face; the fitted outline must still put its eyes on the eyes (hand-marked in the fixtures,
// photo pixels), as it does on the same portrait with the whole head in the photo. The fixtures
// are two official portraits, shrunk, cut at the top (cut_) or not (whole_).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "mpbase.h"
#include "outline_library.h"
#include "outline_pool.h"
#include "photo_decode.h"

namespace {

std::string Fixture(const char *name) { return std::string(SP_SOURCE_DIR) + "/tests/outline/fixtures/" + name; }

// The photo loaded and its faces detected; false (with a failure) when the library refused it or
// found no face.
bool Load(FaceContext *ctx, const char *name, MRECT *face) {
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(Fixture(name), &img, &err)) {
    ADD_FAILURE() << name << ": " << err;
    return false;
  }
  ASVLOFFSCREEN in = photo::Offscreen(img);
  MLong count = 0, orients[AFF_MAX_FACES] = {};
  MRECT rects[AFF_MAX_FACES] = {};
  if (aff_load_image(ctx, &in) != 0 || aff_detect_face(ctx, &count, orients, rects, 1) != 0) {
    ADD_FAILURE() << name << ": the library refused the photo: " << aff_refusal();
    return false;
  }
  if (count < 1) {
    ADD_FAILURE() << name << ": no face found";
    return false;
  }
  *face = ctx->faces.pRects[0];
  return true;
}

// The centre of an outline's eye as the retouch engine takes it: corners and lid middles.
MPOINT EyeCentre(const MLong *pts, int first) {
  MLong x = 0, y = 0;
  for (int k = 0; k < 12; k += 3) x += pts[2 * (first + k)], y += pts[2 * (first + k) + 1];
  return {x / 4, y / 4};
}

double Apart(MPOINT a, MPOINT b) { return std::hypot(double(a.x - b.x), double(a.y - b.y)); }

struct Case {
  const char *photo;
  MPOINT left, right;  // the eyes' centres marked by hand, image-left first
};

const Case kCases[] = {
    // Cut through the forehead: the box's top lies inside the photo, 6 and 0 rows below the edge
    // (the second box starts above it); the outline sat 18 and 43 pixels low.
    {"top_edge_cut_biden.jpg", {126, 24}, {186, 36}},
    {"top_edge_cut_obama.jpg", {113, 19}, {174, 18}},
    // The same portraits with the whole head: the box's top 11 and 10 rows below the edge.
    {"top_edge_whole_biden.jpg", {131, 37}, {189, 50}},
    {"top_edge_whole_obama.jpg", {126, 43}, {176, 42}},
};

TEST(OutlineTopEdge, TheOutlinesEyesLieOnTheEyesOfAFaceNearTheTopEdge) {
  Library lib;
  ASSERT_NE(lib.ctx, nullptr);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.photo);
    MRECT r{};
    if (!Load(lib.ctx, c.photo, &r)) continue;
    const MLong w = r.right - r.left + 1;
    MLong box[4] = {r.left, r.top, w, r.bottom - r.top + 1};
    if (r.right + 1 == lib.ctx->lEvenWidth || r.bottom + 1 == lib.ctx->lHeight) box[2] -= 1, box[3] -= 1;
    FaceOutline init;
    puzzle(box, &init.pts[0].x);
    MLong n = 0, pts[2 * SP_OUTLINE_POINTS] = {};
    ASSERT_EQ(aff_get_outline(lib.ctx, 0, &init, 1, &n, pts), 0) << aff_refusal();
    ASSERT_EQ(n, SP_OUTLINE_POINTS);
    // Within 8 % of the box's width of the marked centres (the outline's eye is the middle of
    // its corners and lids, the mark the iris).
    const MPOINT left = EyeCentre(pts, 39), right = EyeCentre(pts, 51);
    EXPECT_LE(Apart(left, c.left), 0.08 * w) << "left eye at " << left.x << ", " << left.y;
    EXPECT_LE(Apart(right, c.right), 0.08 * w) << "right eye at " << right.x << ", " << right.y;
  }
}

// The second look itself: on the cut portrait it finds both eyes where they are marked; on a
// photo without eyes, a box too narrow or a box past the photo's side it finds nothing.
TEST(OutlineTopEdge, TheSecondLookFindsTheEyesOfTheCutFaceAndNothingElse) {
  Library lib;
  ASSERT_NE(lib.ctx, nullptr);
  MRECT r{};
  ASSERT_TRUE(Load(lib.ctx, "top_edge_cut_obama.jpg", &r));
  FaceContext *ctx = lib.ctx;
  const MLong W = ctx->lEvenWidth, H = ctx->lHeight;
  Pool pool;
  MPOINT eyes[2] = {};
  ASSERT_EQ(aff_top_edge_eyes(pool.h, ctx->pWorkImage, W, H, 2 * W, &r, eyes), 1);
  const MLong w = r.right - r.left;
  EXPECT_LE(Apart(eyes[0], kCases[1].left), 0.08 * w) << eyes[0].x << ", " << eyes[0].y;
  EXPECT_LE(Apart(eyes[1], kCases[1].right), 0.08 * w) << eyes[1].x << ", " << eyes[1].y;

  std::vector<MByte> flat(static_cast<size_t>(2 * W * H), 128);
  struct Refused {
    const char *what;
    const MByte *image;
    MRECT box;
  };
  const Refused refused[] = {
      {"a flat grey photo", flat.data(), r},
      {"a box 19 pixels wide", ctx->pWorkImage, MRECT{r.left, r.top, r.left + 19, r.top + 19}},
      {"a box past the photo's right side", ctx->pWorkImage, MRECT{r.left, r.top, W, r.bottom}},
  };
  for (const Refused &c : refused) {
    MPOINT none[2] = {{-1, -1}, {-1, -1}};
    EXPECT_EQ(aff_top_edge_eyes(pool.h, c.image, W, H, 2 * W, &c.box, none), 0) << c.what;
    EXPECT_EQ(none[0].x, -1) << c.what << ": the eyes were written";
  }
}

}  // namespace
