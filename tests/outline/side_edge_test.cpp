// Faces near the photo's left or right edge, by the host's road (the photo loaded, its faces
// detected, the outline fitted in mode 1 from the default outline of the box, as a host starts it).
//
// The photos are the sample portrait with columns cut away at one side: through the face (its
// box then holds only the part in the photo, and the feature search put the near eye on the nose
// bridge or the outline's eyes on the nose and the far eye), or just beside a whole face (its box
// near the side all the same). Either way each of the outline's eyes must lie on what the photo
// holds of the labelled eye (moved with the cut).
#include <gtest/gtest.h>

#include <algorithm>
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

// The sample's labelled eye centres (the mean of each eye's corners and lid middles), and the
// rectangles their twelve points span (left, top, right, bottom), photo pixels.
constexpr double kLeftEye[2] = {219.6, 174.5}, kRightEye[2] = {305.3, 171.1};
constexpr double kLeftSpan[4] = {204.5, 167.7, 235.0, 178.7}, kRightSpan[4] = {290.5, 164.6, 320.5, 174.8};

// Columns [x0, x1) of the sample portrait, loaded and its one face detected.
bool LoadColumns(FaceContext *ctx, int x0, int x1, MRECT *face) { return LoadSampleCut(ctx, x0, 0, x1, 512, face); }

double Apart(MPOINT a, double x, double y) { return std::hypot(a.x - x, a.y - y); }

// How far a point lies from the part of a labelled eye's rectangle that columns [x0, x1) of the
// photo hold (in the cut photo's pixels; 0 inside it).
double FromEye(MPOINT p, const double span[4], int x0, int x1) {
  const double l = std::max(span[0], double(x0)) - x0, r = std::min(span[2], double(x1 - 1)) - x0;
  const double dx = p.x < l ? l - p.x : (p.x > r ? p.x - r : 0.0);
  const double dy = p.y < span[1] ? span[1] - p.y : (p.y > span[3] ? p.y - span[3] : 0.0);
  return std::hypot(dx, dy);
}

// The share of the box's width an outline's eye may lie from what columns [x0, x1) hold of the
// labelled eye's rectangle SPAN: 0.08, or 0.10 when they hold less than a quarter of its width.
double Allowed(const double span[4], int x0, int x1) {
  const double held = std::min(span[2], double(x1 - 1)) - std::max(span[0], double(x0));
  return held * 4 < span[2] - span[0] ? 0.10 : 0.08;
}

struct Cut {
  int x0, x1;  // the columns kept of the 512-pixel-wide sample
  const char *what;
};

// The outline's eyes before the second look, in the cut photos' pixels: left edge 215 to 230,
// left eye at (32, 177), (51, 173), (53, 174), (49, 174), on the nose bridge; right edge 332 to
// 307, right eye at (281, 174), (269, 177), (264, 178), (260, 177), (253, 179), on the nose bridge
// (the labelled eyes' centres lie at 219.6 and 305.3 of the whole photo).
const Cut kCuts[] = {
    {215, 512, "the left edge 5 pixels left of the left eye's centre"},
    {220, 512, "the left edge at the left eye's centre"},
    {225, 512, "the left edge 5 pixels right of the left eye's centre"},
    {230, 512, "the left edge 10 pixels right of the left eye's centre"},
    {0, 332, "the right edge 27 pixels right of the right eye's centre"},
    {0, 322, "the right edge 17 pixels right of the right eye's centre"},
    {0, 317, "the right edge 12 pixels right of the right eye's centre"},
    {0, 312, "the right edge 7 pixels right of the right eye's centre"},
    {0, 307, "the right edge 2 pixels right of the right eye's centre"},
    // Whole faces whose box lies near a side: the left edge 12 and 19 pixels left of the box, the
    // right edge 15 and 18 pixels right of it.
    {155, 512, "the left edge just beside the face"},
    {150, 512, "the left edge beside the face"},
    {0, 365, "the right edge just beside the face"},
    {0, 357, "the right edge beside the face"},
};

TEST(OutlineSideEdge, TheOutlinesEyesLieOnTheEyesOfAFaceNearASide) {
  Library lib;
  ASSERT_NE(lib.ctx, nullptr);
  for (const Cut &c : kCuts) {
    SCOPED_TRACE(c.what);
    MRECT r{};
    if (!LoadColumns(lib.ctx, c.x0, c.x1, &r)) continue;
    const MLong w = r.right - r.left + 1;
    EXPECT_TRUE(r.left * 100 < 15 * w || (c.x1 - c.x0 - 1 - r.right) * 100 < 15 * w)
        << "the box " << r.left << " to " << r.right << " is not near a side";
    MLong pts[2 * SP_OUTLINE_POINTS] = {};
    ASSERT_TRUE(FitFromTheBox(lib.ctx, r, pts)) << aff_refusal();
    // Within 8 % of the box's width of what the photo holds of the labelled eye; 10 % where the
    // photo holds less than a quarter of the eye's span. There the eye's centre lies 8 or more
    // pixels beyond the edge, and the outline's eye keeps to the photo: cut 228 to 232 columns in
    // (the edge 8 to 12 pixels past the left eye's centre, 7 to 3 pixels of the eye left), fits
    // from boxes a few pixels apart put it 7 to 12 pixels from that sliver, 0.055 to 0.094 of the
    // box. The outline's eye on the nose bridge, which this test is about, lies 36 to 44 pixels
    // from it (about 0.3 of the box).
    const MPOINT left = EyeCentre(pts, 39), right = EyeCentre(pts, 51);
    EXPECT_LE(FromEye(left, kLeftSpan, c.x0, c.x1), Allowed(kLeftSpan, c.x0, c.x1) * w)
        << "left eye at " << left.x << ", " << left.y;
    EXPECT_LE(FromEye(right, kRightSpan, c.x0, c.x1), Allowed(kRightSpan, c.x0, c.x1) * w)
        << "right eye at " << right.x << ", " << right.y;
  }
}

// What the fit notes of the near eye: beyond the edge where the cut leaves none of it in the photo
// but its inner corner (the left eye's points span columns 204 to 235 of the sample, the right
// eye's 290 to 321), and the outline's eye on that side then sits beside the nose bridge; nothing
// where the edge cuts through the eye's middle or lies beside a whole face. A start of the host's own is
// fitted without a look, so nothing is noted for it. Cut 239 and 240 columns in, the left eye lies
// wholly beyond the edge; from 236 on the fit from the box's start lands one eye over (the
// outline's left eye on the right eye, its right eye on the temple), and the look's refit puts
// both right. At 240 the refit's left eye lies 10 pixels (8.1 % of the box) from the look's find
// in the columns repeated past the edge, a find coarser than the refit.
TEST(OutlineSideEdge, TheFitNotesANearEyeBeyondTheEdge) {
  Library lib;
  ASSERT_NE(lib.ctx, nullptr);
  const struct {
    int x0, x1;
    MLong look;
  } cases[] = {
      {239, 512, AFF_EYES_LEFT_BEYOND}, {240, 512, AFF_EYES_LEFT_BEYOND}, {0, 295, AFF_EYES_RIGHT_BEYOND},
      {0, 300, AFF_EYES_RIGHT_BEYOND},
      {225, 512, AFF_EYES_NOT_LOOKED},  {215, 512, AFF_EYES_NOT_LOOKED},   {0, 307, AFF_EYES_NOT_LOOKED},
      {0, 322, AFF_EYES_NOT_LOOKED},    {150, 512, AFF_EYES_NOT_LOOKED},   {0, 365, AFF_EYES_NOT_LOOKED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("columns " + std::to_string(c.x0) + " to " + std::to_string(c.x1));
    MRECT r{};
    if (!LoadColumns(lib.ctx, c.x0, c.x1, &r)) continue;
    MLong pts[2 * SP_OUTLINE_POINTS] = {};
    ASSERT_TRUE(FitFromTheBox(lib.ctx, r, pts)) << aff_refusal();
    EXPECT_EQ(aff_eye_look(lib.ctx, 0, 0), c.look);
    if (c.look == AFF_EYES_NOT_LOOKED) continue;
    // The outline's eye on the cut side lies within an eighth of the box of the edge, the other on
    // the labelled eye; at 240, whose refit puts the near eye 16 pixels in (13 % of the box; 5
    // pixels of skin lie between the edge and the eye's inner corner), between the edge and the
    // middle of the nose bridge (halfway between the labelled eyes' inner corners). Fitted one eye
    // over, the near eye lies on the far eye, past that middle.
    const MLong w = r.right - r.left, width = c.x1 - c.x0;
    const bool left = c.look == AFF_EYES_LEFT_BEYOND;
    const MPOINT near = EyeCentre(pts, left ? 39 : 51), far = EyeCentre(pts, left ? 51 : 39);
    const double bridge = (kLeftSpan[2] + kRightSpan[0]) / 2 - c.x0;
    EXPECT_TRUE(left ? near.x < bridge : near.x > bridge) << near.x << " (the bridge's middle at " << bridge << ")";
    if (c.x0 != 240) {
      EXPECT_LT(8 * (left ? near.x : width - 1 - near.x), w) << near.x;
    }
    EXPECT_LE(FromEye(far, left ? kRightSpan : kLeftSpan, c.x0, c.x1), 0.08 * w) << far.x << ", " << far.y;
    // The host's own start (the default outline's first point moved by a pixel): no look, nothing
    // noted.
    MLong box[4] = {r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1};
    if (r.right + 1 == lib.ctx->lEvenWidth || r.bottom + 1 == lib.ctx->lHeight) box[2] -= 1, box[3] -= 1;
    FaceOutline own;
    puzzle(box, &own.pts[0].x);
    own.pts[0].x += g_affPuzzleFactors[0];
    MLong n = 0;
    ASSERT_EQ(aff_get_outline(lib.ctx, 0, &own, 1, &n, pts), 0) << aff_refusal();
    EXPECT_EQ(aff_eye_look(lib.ctx, 0, 0), AFF_EYES_NOT_LOOKED) << "a start of the host's own";
  }
}

// The second look itself: toward the side that cut the face it finds both eyes where they are
// labelled; on a flat photo, or with a side that is neither, it finds nothing and writes nothing.
TEST(OutlineSideEdge, TheSecondLookFindsTheEyesTowardTheCutSideOnly) {
  Library lib;
  ASSERT_NE(lib.ctx, nullptr);
  FaceContext *ctx = lib.ctx;
  MRECT r{};
  ASSERT_TRUE(LoadColumns(ctx, 210, 512, &r));
  const MLong W = ctx->lEvenWidth, H = ctx->lHeight, w = r.right - r.left;
  Pool pool;
  MPOINT eyes[2] = {};
  ASSERT_EQ(aff_side_edge_eyes(pool.h, ctx->pWorkImage, W, H, 2 * W, &r, -1, eyes), 1);
  EXPECT_LE(Apart(eyes[0], kLeftEye[0] - 210, kLeftEye[1]), 0.08 * w) << eyes[0].x << ", " << eyes[0].y;
  EXPECT_LE(Apart(eyes[1], kRightEye[0] - 210, kRightEye[1]), 0.08 * w) << eyes[1].x << ", " << eyes[1].y;

  std::vector<MByte> flat(static_cast<size_t>(2 * W * H), 128);
  const struct {
    const char *what;
    const MByte *image;
    MLong toward;
  } refused[] = {
      {"a flat grey photo", flat.data(), -1},
      {"no side", ctx->pWorkImage, 0},
      {"a side that is neither", ctx->pWorkImage, 2},
  };
  for (const auto &c : refused) {
    MPOINT none[2] = {{-1, -1}, {-1, -1}};
    EXPECT_EQ(aff_side_edge_eyes(pool.h, c.image, W, H, 2 * W, &r, c.toward, none), 0) << c.what;
    EXPECT_EQ(none[0].x, -1) << c.what << ": the eyes were written";
  }
}

// The astronaut sample (512 x 512) halved: columns [x0, x1) of it, every 2 x 2 pixels averaged
// (rounded), loaded and its one face detected. Its face is then about 35 pixels wide, as most
// faces of the kit's photos cut by a side are (67 pixels at the median).
bool LoadSmallAstronaut(FaceContext *ctx, int x0, int x1, MRECT *face) {
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/astronaut.png", &img, &err)) {
    ADD_FAILURE() << err;
    return false;
  }
  photo::Rgba small;
  small.width = (x1 - x0) / 2;
  small.height = img.height / 2;
  small.px.resize(static_cast<size_t>(4) * small.width * small.height);
  for (int y = 0; y < small.height; ++y)
    for (int x = 0; x < small.width; ++x)
      for (int k = 0; k < 4; ++k) {
        int sum = 2;
        for (int j = 0; j < 2; ++j)
          for (int i = 0; i < 2; ++i)
            sum += img.px[4 * (static_cast<size_t>(2 * y + j) * img.width + x0 + 2 * x + i) + k];
        small.px[4 * (static_cast<size_t>(y) * small.width + x) + k] = static_cast<uint8_t>(sum / 4);
      }
  return LoadAndDetect(ctx, small, "the halved astronaut's columns " + std::to_string(x0) + " to " + std::to_string(x1),
                       true, face);
}

// The astronaut's labelled eye rectangles (the spans of each eye's twelve points), in the halved
// photo's pixels.
constexpr double kSmallLeftSpan[4] = {98.0, 48.65, 106.75, 52.15}, kSmallRightSpan[4] = {118.75, 49.65, 127.5, 53.1};

// A small face cut by the right edge through its right eye (the halved astronaut's columns 0 to
// 125, 124 and 122 of 256; the right eye's points span columns 118.75 to 127.5): the fit from the
// box lands one eye over (its right eye on the left eye, its left eye on the temple), and the side
// look's first squares find no pair on its 34-pixel box. The widened look finds the eyes, and the
// refit from them puts both of the outline's eyes on what the photo holds of the labelled ones. A
// whole small face beside no side is not looked at.
TEST(OutlineSideEdge, TheWidenedLookPutsTheEyesOfASmallCutFaceRight) {
  Library lib;
  ASSERT_NE(lib.ctx, nullptr);
  for (int x1 : {250, 248, 244}) {
    SCOPED_TRACE("the halved astronaut's columns 0 to " + std::to_string(x1 / 2));
    MRECT r{};
    if (!LoadSmallAstronaut(lib.ctx, 0, x1, &r)) continue;
    const MLong w = r.right - r.left, width = lib.ctx->lWidth;
    ASSERT_LT((width - 1 - r.right) * 100, 15 * w) << "the box " << r.left << " to " << r.right << " is not near a side";
    ASSERT_LT(w, 50) << "a small face";
    // The look on the box as the fit hands it over (FitFromTheBox's box, right and bottom past it).
    MRECT looked{r.left, r.top, r.right + 1, r.bottom + 1};
    if (r.right + 1 == lib.ctx->lEvenWidth || r.bottom + 1 == lib.ctx->lHeight) looked.right -= 1, looked.bottom -= 1;
    Pool pool;
    MPOINT eyes[2] = {};
    EXPECT_EQ(aff_side_edge_eyes(pool.h, lib.ctx->pWorkImage, lib.ctx->lEvenWidth, lib.ctx->lHeight,
                                 2 * lib.ctx->lEvenWidth, &looked, 1, eyes),
              2)
        << "the pair found by the widened look only";
    MLong pts[2 * SP_OUTLINE_POINTS] = {};
    ASSERT_TRUE(FitFromTheBox(lib.ctx, r, pts)) << aff_refusal();
    const MPOINT left = EyeCentre(pts, 39), right = EyeCentre(pts, 51);
    const int cut = x1 / 2;
    EXPECT_LE(FromEye(left, kSmallLeftSpan, 0, cut), Allowed(kSmallLeftSpan, 0, cut) * w)
        << "left eye at " << left.x << ", " << left.y;
    EXPECT_LE(FromEye(right, kSmallRightSpan, 0, cut), Allowed(kSmallRightSpan, 0, cut) * w)
        << "right eye at " << right.x << ", " << right.y;
    // One eye over, the outline's right eye would lie on the left eye's rectangle.
    EXPECT_GT(FromEye(right, kSmallLeftSpan, 0, cut), 0.10 * w) << "right eye at " << right.x << ", " << right.y;
  }
  // The whole halved portrait: its box lies far from both sides; no look, the eyes on the eyes.
  MRECT r{};
  if (LoadSmallAstronaut(lib.ctx, 0, 512, &r)) {
    MLong pts[2 * SP_OUTLINE_POINTS] = {};
    ASSERT_TRUE(FitFromTheBox(lib.ctx, r, pts)) << aff_refusal();
    EXPECT_EQ(aff_eye_look(lib.ctx, 0, 0), AFF_EYES_NOT_LOOKED);
    EXPECT_LE(FromEye(EyeCentre(pts, 39), kSmallLeftSpan, 0, 256), 0.08 * (r.right - r.left));
    EXPECT_LE(FromEye(EyeCentre(pts, 51), kSmallRightSpan, 0, 256), 0.08 * (r.right - r.left));
  }
}

}  // namespace

namespace {

// Whether the first fit lies one eye over by the widened look's pair: its near eye within 30 % of
// the box of the pair's far eye. The pairs of faces fitted one eye over lie 10 to 30 % from it
// (their finds coarse); a face cut by its photo's own left side whose fit had its eyes right lay
// 50 % from it, and the refit from that pair put its eyes on its brows.
TEST(OutlineSideEdge, OnlyAFitOneEyeOverIsSearchedAgainFromTheWidenedLooksPair) {
  const struct {
    const char *what;
    MLong w, toward;
    MPOINT look[2], first[2];
    MLong over;
  } cases[] = {
      // The halved astronaut cut 125 columns in at the right (box 34 wide): the first fit's right
      // eye on the left eye.
      {"a small face cut at the right, one eye over", 34, 1, {{103, 51}, {122, 51}}, {{95, 53}, {106, 52}}, 1},
      {"cut at the left, one eye over", 66, -1, {{4, 160}, {40, 158}}, {{37, 163}, {60, 160}}, 1},
      {"the near eye 30 % of the box from the far eye", 100, -1, {{10, 100}, {60, 100}}, {{60, 130}, {95, 100}}, 1},
      // Refused: the near eye 31 % of the box from it, and a fit with its eyes on the eyes (the
      // face cut by its photo's own side: 50 % of the box).
      {"the near eye 31 % of the box from the far eye", 100, -1, {{10, 100}, {60, 100}}, {{60, 131}, {95, 100}}, 0},
      {"a fit with its eyes right", 97, -1, {{6, 172}, {56, 166}}, {{8, 168}, {60, 165}}, 0},
      {"no side", 100, 0, {{10, 100}, {60, 100}}, {{58, 100}, {95, 100}}, 0},
      {"a side that is neither", 100, 2, {{10, 100}, {60, 100}}, {{58, 100}, {95, 100}}, 0},
      {"no box", 0, -1, {{10, 100}, {60, 100}}, {{58, 100}, {95, 100}}, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(aff_side_fit_one_eye_over(c.w, c.look, c.first, c.toward), c.over) << c.what;
}

// The rule that keeps the fit searched again from the side look's pair, and the note of a near eye
// beyond the edge, on the eye centres (image-left first) they judge. The look's finds are coarse:
// its near eye found in the columns repeated past the edge lies outside the eye the refit places
// hard by the edge, and its far eye up to about an eighth of the box off the labelled eye.
TEST(OutlineSideEdge, TheRefitIsKeptWhereItPutsTheNearEyeTowardTheEdgeOnThePair) {
  const struct {
    const char *what;
    MLong w, toward;
    MPOINT look[2], first[2], again[2];
    MLong kept;
  } cases[] = {
      // The sample cut 240 columns from its left (box 124 wide): the first fit one eye over, the
      // refit's left eye 10 pixels from the look's find in the smear (8.1 % of the box).
      {"the sample cut 240 from the left", 124, -1, {{6, 177}, {65, 173}}, {{50, 181}, {94, 186}},
       {{16, 175}, {65, 171}}, 1},
      // A validation face cut through its right eye (box 85 wide): the refit's left eye 12.5 % of
      // the box from the look's find, 0.9 % from the labelled eye.
      {"a face cut at the right, the look's far eye coarse", 85, 1, {{55, 50}, {94, 47}}, {{33, 57}, {54, 54}},
       {{47, 43}, {95, 48}}, 1},
      // Refused: a whole face rolled near the left side whose pair took a cheek's shadow for its
      // far eye: the refit moves only that eye.
      {"only the far eye moved", 100, -1, {{30, 100}, {70, 104}}, {{30, 100}, {80, 100}}, {{30, 100}, {72, 104}}, 0},
      // Refused: the near eye moved toward the edge by 8 % of the box, not more.
      {"the near eye moved too little", 100, -1, {{20, 100}, {70, 100}}, {{28, 100}, {75, 100}},
       {{20, 100}, {70, 100}}, 0},
      // Refused: the refit went elsewhere (its eyes 16 % of the box below the pair, or its far eye
      // 16 % of the box beside it).
      {"the refit below the pair", 100, 1, {{30, 100}, {90, 100}}, {{10, 116}, {50, 116}}, {{30, 116}, {90, 116}},
       0},
      {"the far eye off the pair by 16 %", 100, -1, {{5, 100}, {60, 100}}, {{45, 100}, {95, 100}},
       {{8, 100}, {76, 100}}, 0},
      {"no side", 100, 0, {{5, 100}, {60, 100}}, {{45, 100}, {95, 100}}, {{8, 100}, {60, 100}}, 0},
      {"a side that is neither", 100, 2, {{5, 100}, {60, 100}}, {{45, 100}, {95, 100}}, {{8, 100}, {60, 100}}, 0},
      {"no box", 0, -1, {{5, 100}, {60, 100}}, {{45, 100}, {95, 100}}, {{8, 100}, {60, 100}}, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(aff_side_refit_kept(c.w, c.look, c.first, c.again, c.toward), c.kept) << c.what;
}

TEST(OutlineSideEdge, TheNearEyeIsNotedBeyondTheEdgeOnlyWhereTheLookFoundItInTheSmear) {
  const struct {
    const char *what;
    MLong w, toward, width;
    MPOINT look[2], eyes[2];
    MLong note;
  } cases[] = {
      {"the sample cut 240 from the left", 124, -1, 272, {{6, 177}, {65, 173}}, {{16, 175}, {65, 171}},
       AFF_EYES_LEFT_BEYOND},
      {"the right side", 100, 1, 300, {{240, 100}, {297, 100}}, {{235, 100}, {285, 100}}, AFF_EYES_RIGHT_BEYOND},
      // A whole face near a side: the outline's near eye 15 % of the box in or more.
      {"the outline's near eye 15 % in", 100, -1, 300, {{3, 100}, {60, 100}}, {{15, 100}, {60, 100}},
       AFF_EYES_NOT_LOOKED},
      // The look found the near eye in the photo (6 % of the box in).
      {"the look's near eye in the photo", 100, 1, 300, {{240, 100}, {293, 100}}, {{235, 100}, {290, 100}},
       AFF_EYES_NOT_LOOKED},
      // The outline one eye over: its eyes off the pair.
      {"the outline one eye over", 100, -1, 300, {{5, 100}, {60, 100}}, {{48, 100}, {95, 100}}, AFF_EYES_NOT_LOOKED},
      {"a side that is neither", 100, 0, 300, {{5, 100}, {60, 100}}, {{8, 100}, {60, 100}}, AFF_EYES_NOT_LOOKED},
  };
  for (const auto &c : cases)
    EXPECT_EQ(aff_side_near_eye_beyond(c.w, c.look, c.eyes, c.toward, c.width), c.note) << c.what;
}

}  // namespace
