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

// A fixture loaded and its faces detected.
bool Load(FaceContext *ctx, const char *name, MRECT *face) {
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(Fixture(name), &img, &err)) {
    ADD_FAILURE() << name << ": " << err;
    return false;
  }
  return LoadAndDetect(ctx, img, name, false, face);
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

namespace {

// What the fit notes of the second look, by which the pipeline places the eye steps: the cut
// portraits' eyes confirmed (the obama one's box reaching the edge, where the eye steps used to
// be skipped whatever the contour), no pair found on the whole biden portrait (its box inside
// the photo) and on the sample cut just above its eyes (its box reaching the edge, its contour's
// eyes on the nose), nothing looked at for a face far from the edge. Nothing is noted for points
// the host hands in, a photo loaded anew, a face list handed in or a fit from the host's own start.
TEST(OutlineTopEdge, TheFitNotesWhatTheSecondLookMadeOfTheOutlinesEyes) {
  Library lib;
  ASSERT_NE(lib.ctx, nullptr);
  FaceContext *ctx = lib.ctx;
  const struct {
    const char *photo;  // a fixture, or null for the sample cut
    int cut;
    bool boxAtEdge;
    MLong look;
  } cases[] = {
      {"top_edge_cut_biden.jpg", 0, false, AFF_EYES_CONFIRMED},
      {"top_edge_cut_obama.jpg", 0, true, AFF_EYES_CONFIRMED},
      {"top_edge_whole_biden.jpg", 0, false, AFF_EYES_NOT_FOUND},
      {"top_edge_whole_obama.jpg", 0, false, AFF_EYES_CONFIRMED},
      {nullptr, 180, true, AFF_EYES_NOT_FOUND},
      {nullptr, 0, false, AFF_EYES_NOT_LOOKED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.photo != nullptr ? c.photo : ("the sample cut " + std::to_string(c.cut) + " rows").c_str());
    MRECT r{};
    if (!(c.photo != nullptr ? Load(ctx, c.photo, &r) : LoadSampleCut(ctx, 0, c.cut, 512, 512, &r))) continue;
    EXPECT_EQ(r.top <= 0, c.boxAtEdge) << "box top " << r.top;
    MLong pts[2 * SP_OUTLINE_POINTS] = {};
    ASSERT_TRUE(FitFromTheBox(ctx, r, pts)) << aff_refusal();
    EXPECT_EQ(aff_eye_look(ctx, 0, 0), c.look);
  }

  MRECT r{};
  ASSERT_TRUE(Load(ctx, "top_edge_cut_obama.jpg", &r));
  MLong pts[2 * SP_OUTLINE_POINTS] = {};
  ASSERT_TRUE(FitFromTheBox(ctx, r, pts));
  ASSERT_EQ(aff_eye_look(ctx, 0, 0), AFF_EYES_CONFIRMED);
  EXPECT_EQ(aff_eye_look(ctx, 1, 0), AFF_EYES_NOT_LOOKED) << "another face";
  EXPECT_EQ(aff_eye_look(ctx, 0, 1), AFF_EYES_NOT_LOOKED) << "the save's list";
  ASSERT_EQ(aff_set_outline(ctx, 0, SP_OUTLINE_POINTS, pts), 0);
  EXPECT_EQ(aff_eye_look(ctx, 0, 0), AFF_EYES_NOT_LOOKED) << "the host's points";
  ASSERT_TRUE(FitFromTheBox(ctx, r, pts));
  MLong count = 1, orients[AFF_MAX_FACES] = {1};
  MRECT rects[AFF_MAX_FACES] = {r};
  ASSERT_EQ(aff_detect_face(ctx, &count, orients, rects, 0), 0);
  EXPECT_EQ(aff_eye_look(ctx, 0, 0), AFF_EYES_NOT_LOOKED) << "the host's face list";
  // A start of the host's own (the default outline moved by a pixel) is fitted without a look.
  MLong box[4] = {r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1};
  FaceOutline init;
  puzzle(box, &init.pts[0].x);
  for (MPOINT &p : init.pts) p.x += 1;
  MLong n = 0;
  ASSERT_TRUE(FitFromTheBox(ctx, ctx->faces.pRects[0], pts));
  ASSERT_EQ(aff_eye_look(ctx, 0, 0), AFF_EYES_CONFIRMED);
  ASSERT_EQ(aff_get_outline(ctx, 0, &init, 1, &n, pts), 0);
  EXPECT_EQ(aff_eye_look(ctx, 0, 0), AFF_EYES_NOT_LOOKED) << "a start of the host's own";
  ASSERT_TRUE(FitFromTheBox(ctx, ctx->faces.pRects[0], pts));
  ASSERT_TRUE(Load(ctx, "top_edge_whole_obama.jpg", &r));
  EXPECT_EQ(aff_eye_look(ctx, 0, 0), AFF_EYES_NOT_LOOKED) << "a photo loaded anew";
}

}  // namespace
