// Face outline access: the 95-point outline fitted to one face by the five stages of the outline
// search, and handed to the host.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "aff_engines.h"
#include "aff_pipeline.h"
#include "mpbase.h"
#include "sp_mean_shape.h"

namespace {

bool OutlineEngineLinked() {
  return AFF_LINKED(g_faceoutline_data) && AFF_LINKED(gvs_create_global) && AFF_LINKED(gvs_create_eye) &&
         AFF_LINKED(gvs_create_lefteye) && AFF_LINKED(gvs_create_righteye) && AFF_LINKED(gvs_create_mouth) &&
         AFF_LINKED(gvs_release_global) && AFF_LINKED(gvs_release_eye) && AFF_LINKED(gvs_release_lefteye) &&
         AFF_LINKED(gvs_release_righteye) && AFF_LINKED(gvs_release_mouth) && AFF_LINKED(gvs_search_global) &&
         AFF_LINKED(gvs_search_eye) && AFF_LINKED(gvs_search_lefteye) && AFF_LINKED(gvs_search_righteye) &&
         AFF_LINKED(gvs_search_mouth);
}

// The four stages after the whole face share one type each for create, search and release.
using CreateFn = decltype(&gvs_create_eye);
using ReleaseFn = decltype(&gvs_release_eye);
using SearchFn = decltype(&gvs_search_eye);

// The search takes an outline as its 2 x 95 coordinates.
static_assert(sizeof(FaceOutline) == 2 * SP_OUTLINE_POINTS * sizeof(MLong), "an outline is its coordinates");
MLong *Coordinates(FaceOutline *outline) { return reinterpret_cast<MLong *>(outline); }

struct Box {
  MLong x, y, w, h;
};

// One stage after the whole face: create, refine the outline, release. False when it failed.
bool Stage(FaceContext *ctx, MHandle pool, CreateFn create, SearchFn search, ReleaseFn release,
           const GvsImage &img, const Box &b, FaceOutline *outline, MLong mode) {
  ctx->pOutlineSearch = create(pool, g_faceoutline_data);
  if (ctx->pOutlineSearch == nullptr) return false;
  const MLong r = search(ctx->pOutlineSearch, pool, &img, b.x, b.y, b.w, b.h, Coordinates(outline), nullptr, 0, mode);
  release(&ctx->pOutlineSearch, pool);
  ctx->pOutlineSearch = nullptr;
  return r == 0;
}

// The turn of a face in the image by its orientation code, in radians: the angle by which the
// upright face's offsets from its box centre are turned (x right, y down). The rolled view and
// its mirror lean the face by 30 degrees either way from their quarter turn.
double FaceTurn(MLong code) {
  const double quarter = M_PI / 2, roll = M_PI / 6;
  switch (code) {
    case 2: return -quarter;
    case 3: return quarter;
    case 4: return 2 * quarter;
    case 5: return roll;
    case 12: return -roll;
    case 7: return -quarter + roll;
    case 6: return -quarter - roll;
    case 11: return quarter + roll;
    case 10: return quarter - roll;
    case 9: return 2 * quarter + roll;
    case 8: return 2 * quarter - roll;
    default: return 0.0;
  }
}

// The default outline of the box turned by the angle a (radians) about the box centre, in image
// pixels.
void TurnedDefault(const Box &b, double a, FaceOutline *out) {
  const double cx = b.x + 0.5 * b.w, cy = b.y + 0.5 * b.h, c = std::cos(a), s = std::sin(a);
  for (int i = 0; i < AFF_PUZZLE_POINTS; ++i) {
    const double dx = b.w * static_cast<double>(kSpMeanShape[i][0]) - 0.5 * b.w;
    const double dy = b.h * static_cast<double>(kSpMeanShape[i][1]) - 0.5 * b.h;
    out->pts[i].x = static_cast<MLong>(std::lround(cx + c * dx - s * dy));
    out->pts[i].y = static_cast<MLong>(std::lround(cy + s * dx + c * dy));
  }
}

// True when the host's (coded) start is the unchanged default outline of the box: its first point
// decodes to the default outline's, the test by which the search starts from the feature points.
bool IsDefaultStart(const Box &b, const FaceOutline &start) {
  const MLong x0 = static_cast<MLong>(static_cast<float>(b.x) + static_cast<float>(b.w) * kSpMeanShape[0][0]);
  const MLong y0 = static_cast<MLong>(static_cast<float>(b.y) + static_cast<float>(b.h) * kSpMeanShape[0][1]);
  return start.pts[0].x / g_affPuzzleFactors[0] == x0 && start.pts[0].y / g_affPuzzleFactors[AFF_PUZZLE_POINTS] == y0;
}

// Turns p about (cx, cy) by the angle whose cosine and sine are c and s.
MPOINT Turn(double x, double y, double cx, double cy, double c, double s) {
  const double dx = x - cx, dy = y - cy;
  return {static_cast<MLong>(std::lround(cx + c * dx - s * dy)), static_cast<MLong>(std::lround(cy + s * dx + c * dy))};
}

// The Y sample of a packed 4:2:2 image at (x, y) in 16.16 fixed point, bilinear; rows and columns
// beyond the image repeat its nearest.
MByte YAt(const MByte *yuyv, MLong pitch, MLong width, MLong height, MInt64 x, MInt64 y) {
  const MInt64 x0 = x >> 16, y0 = y >> 16, fx = x & 0xFFFF, fy = y & 0xFFFF;
  auto at = [&](MInt64 i, MInt64 j) -> MInt64 {
    i = i < 0 ? 0 : (i >= width ? width - 1 : i);
    j = j < 0 ? 0 : (j >= height ? height - 1 : j);
    return yuyv[j * pitch + 2 * i];
  };
  const MInt64 top = at(x0, y0) * (65536 - fx) + at(x0 + 1, y0) * fx;
  const MInt64 bottom = at(x0, y0 + 1) * (65536 - fx) + at(x0 + 1, y0 + 1) * fx;
  return static_cast<MByte>((top * (65536 - fy) + bottom * fy + (MInt64(1) << 31)) >> 32);
}

// The feature points of a rolled face (codes 5 to 12), which the feature base finds only in an
// upright face: the face's surroundings sampled turned back by the angle a, as much of them as the
// feature base reads about the upright box (its crop reaches a fifth of the box below it, its border
// search 50 pixels to the sides and 100 below, and 8 more all round), searched there as an upright
// face, and returned in the image's frame turned upright about the box centre. False when the
// picture does not fit the pool or the feature base fails.
bool RolledFeaturePoints(MHandle pool, const FaceContext *ctx, const Box &b, const Box &upright, double a,
                         GvsIPoint points[16]) {
  const MLong side = 58, above = 8, below = std::max(upright.h / 5, MLong(100)) + 8;
  const MLong w = upright.w + 2 * side, h = above + upright.h + below;
  const MInt64 bytes = static_cast<MInt64>(w) * h;
  if (bytes > AFF_OUTLINE_POOL_SIZE / 2) return false;
  MByte *grey = static_cast<MByte *>(MMemAlloc(pool, static_cast<MLong>(bytes)));
  if (grey == nullptr) return false;
  // The picture's first pixel in the upright frame; the turn and the box centre in 16.16 fixed
  // point, so that the picture is the same on every target.
  const MLong x0 = upright.x - side, y0 = upright.y - above;
  const MInt64 c = std::lround(std::cos(a) * 65536), s = std::lround(std::sin(a) * 65536);
  const MInt64 cx = std::lround((b.x + 0.5 * b.w) * 65536), cy = std::lround((b.y + 0.5 * b.h) * 65536);
  for (MLong j = 0; j < h; ++j) {
    const MInt64 dy = (static_cast<MInt64>(y0 + j) << 16) - cy;
    for (MLong i = 0; i < w; ++i) {
      const MInt64 dx = (static_cast<MInt64>(x0 + i) << 16) - cx;
      grey[static_cast<MInt64>(j) * w + i] = YAt(ctx->pWorkImage, 2 * ctx->lEvenWidth, ctx->lEvenWidth, ctx->lHeight,
                                                 cx + ((c * dx - s * dy) >> 16), cy + ((s * dx + c * dy) >> 16));
    }
  }
  MLong f[32] = {};
  FeatureDetectImage image{w, h, ASVL_PAF_GRAY, w, grey};
  FeatureDetectFace face{side, above, side + upright.w, above + upright.h, 1, f, 8};
  const bool ok = ZMJB_FeatureDetect(pool, &image, &face, nullptr, nullptr) == 0;
  MMemFree(pool, grey);
  if (!ok) return false;
  for (int k = 0; k < 16; ++k) points[k] = {x0 + f[2 * k], y0 + f[2 * k + 1]};
  return true;
}

// A face turned or rolled (codes 2 to 12) starts from its own feature points: for a quarter turn
// (codes 2, 3, 4) the feature base finds them in the face as it lies, for a rolled face in its
// surroundings turned upright (above). The points, upright about the box centre, are placed by the
// outline's own rules in the upright box and turned back with the face, coded as the host codes a
// start. False (start unchanged) for other faces, or when the feature base or the placement is not
// in the build or fails.
bool TurnedFeatureStart(MHandle pool, const FaceContext *ctx, const Box &b, MLong code, double a,
                        FaceOutline *start) {
  if (code < 2 || code > 12 || !AFF_LINKED(ZMJB_FeatureDetect) || !AFF_LINKED(InitialPnt)) return false;
  const double cx = b.x + 0.5 * b.w, cy = b.y + 0.5 * b.h, c = std::cos(a), s = std::sin(a);
  // The box upright: a turn nearer a quarter or three quarters than a half or none swaps its sides.
  const bool swap = std::fabs(std::sin(a)) > M_SQRT1_2;
  const MLong w = swap ? b.h : b.w, h = swap ? b.w : b.h;
  const MLong x = static_cast<MLong>(std::lround(cx - 0.5 * w)), y = static_cast<MLong>(std::lround(cy - 0.5 * h));
  GvsIPoint upright[16];
  if (code <= 4) {
    MLong f[32] = {};
    FeatureDetectImage image{ctx->lEvenWidth, ctx->lHeight, ASVL_PAF_YUYV, 2 * ctx->lEvenWidth, ctx->pWorkImage};
    FeatureDetectFace face{b.x, b.y, b.x + b.w, b.y + b.h, code, f, 8};
    if (ZMJB_FeatureDetect(pool, &image, &face, nullptr, nullptr) != 0) return false;
    for (int k = 0; k < 16; ++k) {
      const MPOINT p = Turn(f[2 * k], f[2 * k + 1], cx, cy, c, -s);
      upright[k] = {p.x, p.y};
    }
  } else if (!RolledFeaturePoints(pool, ctx, b, Box{x, y, w, h}, a, upright)) {
    return false;
  }
  MLong coded[2 * SP_OUTLINE_POINTS];
  const MLong box[4] = {x, y, w, h};
  puzzle(box, coded);
  GvsPlacement placed;
  InitialPnt(&placed, x, y, w, h, upright, reinterpret_cast<GvsIPoint *>(coded));
  for (int i = 0; i < SP_OUTLINE_POINTS; ++i) {
    const MPOINT p = Turn(placed.pts[i].x, placed.pts[i].y, cx, cy, c, s);
    start->pts[i] = {p.x * g_affPuzzleFactors[i], p.y * g_affPuzzleFactors[AFF_PUZZLE_POINTS + i]};
  }
  return true;
}

// True when every initial point, its factor divided out as the whole-face stage does, lies within
// the reach of the photo; otherwise the reason is recorded.
bool InitialPointsInReach(const FaceContext *ctx, MLong faceIdx, const FaceOutline &init) {
  const MLong *f = g_affPuzzleFactors;
  for (int i = 0; i < SP_OUTLINE_POINTS; ++i) {
    const MLong x = init.pts[i].x / f[i], y = init.pts[i].y / f[AFF_PUZZLE_POINTS + i];
    if (!aff_point_in_reach(x, y, ctx->lWidth, ctx->lHeight)) {
      aff_refuse("initial point %d (%d, %d, its factor divided out) lies too far outside the photo %d x %d; %s", i,
                 int(x), int(y), int(ctx->lWidth), int(ctx->lHeight),
                 aff_contour_left(ctx, faceIdx, "the face's points were left as they were"));
      return false;
    }
  }
  return true;
}

// The five stages in turn on one outline from the (coded) start; false, with the stage that
// failed, when one did.
bool FitStages(FaceContext *ctx, MHandle pool, const GvsImage &img, const Box &b, FaceOutline *start, MLong online,
               FaceOutline *fitted, const char **stage) {
  *stage = "the whole face";
  bool ok = false;
  ctx->pOutlineSearch = gvs_create_global(pool, g_faceoutline_data);
  if (ctx->pOutlineSearch != nullptr) {
    ok = gvs_search_global(ctx->pOutlineSearch, pool, &img, b.x, b.y, b.w, b.h, Coordinates(fitted), nullptr, 0,
                           Coordinates(start), online) == 0;
    gvs_release_global(&ctx->pOutlineSearch, pool);
  }
  if (ok) *stage = "both eyes";
  ok = ok && Stage(ctx, pool, gvs_create_eye, gvs_search_eye, gvs_release_eye, img, b, fitted, online);
  if (ok) *stage = "the left eye";
  ok = ok && Stage(ctx, pool, gvs_create_lefteye, gvs_search_lefteye, gvs_release_lefteye, img, b, fitted, online);
  if (ok) *stage = "the right eye";
  ok = ok && Stage(ctx, pool, gvs_create_righteye, gvs_search_righteye, gvs_release_righteye, img, b, fitted, online);
  if (ok) *stage = "the mouth";
  ok = ok && Stage(ctx, pool, gvs_create_mouth, gvs_search_mouth, gvs_release_mouth, img, b, fitted, online);
  ctx->pOutlineSearch = nullptr;
  return ok;
}

// A box whose top lies within 15 % of its width of the photo's top edge (or above it): the face
// may be cut there.
bool NearTopEdge(const Box &b) { return static_cast<MInt64>(b.y) * 100 < static_cast<MInt64>(b.w) * 15; }

// The height of an outline's eye (first point 39 or 51): the mean of its corners and lid middles.
MLong EyeHeight(const FaceOutline &o, int first) {
  MInt64 y = 0;
  for (int k = 0; k < 12; k += 3) y += o.pts[first + k].y;
  return static_cast<MLong>(y / 4);
}

// The default outline's eye centres (corners and lid middles), in units of the box.
constexpr double kEyeLeftX =
    (kSpMeanShape[39][0] + kSpMeanShape[42][0] + kSpMeanShape[45][0] + kSpMeanShape[48][0]) / 4.0;
constexpr double kEyeRightX =
    (kSpMeanShape[51][0] + kSpMeanShape[54][0] + kSpMeanShape[57][0] + kSpMeanShape[60][0]) / 4.0;
constexpr double kEyeY = (kSpMeanShape[39][1] + kSpMeanShape[42][1] + kSpMeanShape[45][1] + kSpMeanShape[48][1] +
                          kSpMeanShape[51][1] + kSpMeanShape[54][1] + kSpMeanShape[57][1] + kSpMeanShape[60][1]) /
                         8.0;

// Whether one of the seen eyes lies more than 8 % of the box's width above or below the fitted
// outline's eye on its side.
bool EyesOff(const Box &b, const FaceOutline &fitted, const MPOINT e[2]) {
  const MInt64 off = std::max(std::abs(EyeHeight(fitted, 39) - e[0].y), std::abs(EyeHeight(fitted, 51) - e[1].y));
  return off * 100 > static_cast<MInt64>(b.w) * 8;
}

// The default outline scaled so that its eyes lie as far apart as the seen ones, turned with the
// line between them and laid with its eyes' middle on theirs; coded as a host codes a start.
void StartOnEyes(const MPOINT e[2], FaceOutline *start) {
  const double dx = e[1].x - e[0].x, dy = e[1].y - e[0].y, apart = std::hypot(dx, dy);
  const double side = apart / (kEyeRightX - kEyeLeftX), c = dx / apart, s = dy / apart;
  const double mx = 0.5 * (e[0].x + e[1].x), my = 0.5 * (e[0].y + e[1].y);
  const MLong *f = g_affPuzzleFactors;
  for (int i = 0; i < SP_OUTLINE_POINTS; ++i) {
    const double u = (kSpMeanShape[i][0] - 0.5 * (kEyeLeftX + kEyeRightX)) * side;
    const double v = (kSpMeanShape[i][1] - kEyeY) * side;
    start->pts[i] = {static_cast<MLong>(std::lround(mx + c * u - s * v)) * f[i],
                     static_cast<MLong>(std::lround(my + s * u + c * v)) * f[AFF_PUZZLE_POINTS + i]};
  }
}

// The second look at the eyes of a face near the top edge (see top_edge_eyes.cpp): an outline
// whose eyes lie elsewhere than the pair it finds is searched again from the default outline laid
// on that pair, and the second fit is kept when every stage of it worked. Returns what the look
// made of the outline kept.
MLong LookAgainAtTheEyes(FaceContext *ctx, MHandle pool, const GvsImage &img, const Box &b, MLong online,
                         FaceOutline *fitted) {
  const MRECT box{b.x, b.y, b.x + b.w, b.y + b.h};
  MPOINT e[2];
  if (aff_top_edge_eyes(pool, ctx->pWorkImage, ctx->lEvenWidth, ctx->lHeight, 2 * ctx->lEvenWidth, &box, e) == 0)
    return AFF_EYES_NOT_FOUND;
  if (!EyesOff(b, *fitted, e)) return AFF_EYES_CONFIRMED;
  FaceOutline eyeStart, again = *fitted;
  StartOnEyes(e, &eyeStart);
  const char *unused = nullptr;
  if (FitStages(ctx, pool, img, b, &eyeStart, online, &again, &unused)) *fitted = again;
  return EyesOff(b, *fitted, e) ? AFF_EYES_ELSEWHERE : AFF_EYES_CONFIRMED;
}

// The side a box lies within 15 % of its width of (-1 left, 1 right; the nearer one when both
// are), or 0: a face cut there is framed by the part of it in the photo.
MLong NearSideEdge(const Box &b, MLong width) {
  const MInt64 left = b.x, right = static_cast<MInt64>(width) - b.x - b.w;
  if (std::min(left, right) * 100 >= static_cast<MInt64>(b.w) * 15) return 0;
  return left <= right ? -1 : 1;
}

// The centre of an outline's eye (first point 39 or 51): the mean of its corners and lid middles.
MPOINT EyeCentre(const FaceOutline &o, int first) {
  MInt64 x = 0, y = 0;
  for (int k = 0; k < 12; k += 3) x += o.pts[first + k].x, y += o.pts[first + k].y;
  return {static_cast<MLong>(x / 4), static_cast<MLong>(y / 4)};
}

// Whether one of the seen eyes lies farther than 8 % of the box's width from the fitted outline's
// eye on its side (across or up and down: a face cut at a side puts its near eye on the nose).
bool EyesAway(const Box &b, const FaceOutline &fitted, const MPOINT e[2]) {
  const MInt64 lim = static_cast<MInt64>(b.w) * 8;
  for (int k = 0; k < 2; ++k) {
    const MPOINT c = EyeCentre(fitted, k == 0 ? 39 : 51);
    const MInt64 dx = c.x - e[k].x, dy = c.y - e[k].y;
    if ((dx * dx + dy * dy) * 10000 > lim * lim) return true;
  }
  return false;
}

}  // namespace

// How far (in % of the box's width) an outline's eye may lie from the side look's find and still
// count as lying on it: about an eye's width. The finds are the centres of the eye cascade's boxes
// on a square sampled at the box's size, coarse on the small and cut faces the look is for: on
// faces cut through or past the near eye, the look's far eye lies up to 14 % of the box from the
// labelled eye where the fit searched again from the pair puts it within 5 %, and a near eye found
// in the columns repeated past the edge lies outside the eye that fit places hard by the edge.
constexpr MInt64 kOnTheSidePair = 15;

static bool OnTheSidePair(MLong boxWidth, const MPOINT look[2], const MPOINT eyes[2]) {
  const MInt64 lim = static_cast<MInt64>(boxWidth) * kOnTheSidePair;
  for (int k = 0; k < 2; ++k) {
    const MInt64 dx = eyes[k].x - look[k].x, dy = eyes[k].y - look[k].y;
    if ((dx * dx + dy * dy) * 10000 > lim * lim) return false;
  }
  return true;
}

extern "C" MLong aff_side_refit_kept(MLong boxWidth, const MPOINT look[2], const MPOINT first[2],
                                     const MPOINT again[2], MLong toward) {
  if (boxWidth <= 0 || (toward != -1 && toward != 1) || look == nullptr || first == nullptr || again == nullptr)
    return 0;
  if (!OnTheSidePair(boxWidth, look, again)) return 0;
  const int near = toward < 0 ? 0 : 1;
  const MInt64 outward = toward * static_cast<MInt64>(again[near].x - first[near].x);
  return outward * 100 > static_cast<MInt64>(boxWidth) * 8 ? 1 : 0;
}

// How far (in % of the box's width) the first fit's near eye may lie from the widened side look's
// far eye and still count as fitted one eye over. Chosen on the kit's validation faces cut by a
// side: on those fitted one eye over the distance is 10 to 30 % (the look's far eye coarse, the
// fit's near eye somewhere on the far eye); a face cut by its photo's own side whose fit had its
// eyes on its eyes lay 50 % from it, and was spoiled by the refit where the rule was left out.
constexpr MInt64 kOneEyeOver = 30;

extern "C" MLong aff_side_fit_one_eye_over(MLong boxWidth, const MPOINT look[2], const MPOINT first[2],
                                           MLong toward) {
  if (boxWidth <= 0 || (toward != -1 && toward != 1) || look == nullptr || first == nullptr) return 0;
  const int near = toward < 0 ? 0 : 1;
  const MInt64 dx = first[near].x - look[1 - near].x, dy = first[near].y - look[1 - near].y;
  const MInt64 lim = static_cast<MInt64>(boxWidth) * kOneEyeOver;
  return (dx * dx + dy * dy) * 10000 <= lim * lim ? 1 : 0;
}

extern "C" MLong aff_side_near_eye_beyond(MLong boxWidth, const MPOINT look[2], const MPOINT eyes[2], MLong toward,
                                          MLong width) {
  if (boxWidth <= 0 || (toward != -1 && toward != 1) || look == nullptr || eyes == nullptr) return AFF_EYES_NOT_LOOKED;
  if (!OnTheSidePair(boxWidth, look, eyes)) return AFF_EYES_NOT_LOOKED;
  const int near = toward < 0 ? 0 : 1;
  const MInt64 seenIn = toward < 0 ? look[near].x : static_cast<MInt64>(width) - 1 - look[near].x;
  const MInt64 keptIn = toward < 0 ? eyes[near].x : static_cast<MInt64>(width) - 1 - eyes[near].x;
  if (seenIn * 100 >= static_cast<MInt64>(boxWidth) * 6 || keptIn * 100 >= static_cast<MInt64>(boxWidth) * 15)
    return AFF_EYES_NOT_LOOKED;
  return toward < 0 ? AFF_EYES_LEFT_BEYOND : AFF_EYES_RIGHT_BEYOND;
}

namespace {

// The outline's eye centres, image-left first.
void OutlineEyes(const FaceOutline &o, MPOINT eyes[2]) {
  eyes[0] = EyeCentre(o, 39);
  eyes[1] = EyeCentre(o, 51);
}

// The second look at the eyes of a face near a side edge: an outline whose eyes lie more than 8 %
// of the box's width from the pair it finds is searched again from the default outline laid on that
// pair, and that fit is kept by aff_side_refit_kept (its eyes on the pair within about an eye's
// width, its eye on that side moved toward the edge by more than 8 % of the box: what the cut does
// is put that eye toward the nose). A fit that comes back to the first one's eyes, or moves only
// the other eye (a whole face rolled, whose pair took a cheek's shadow for its far eye), leaves the
// first fit's points (a whole face near a side keeps them). A pair the widened look found (a small
// face, where the first looks found none) searches again only a first fit one eye over by it
// (aff_side_fit_one_eye_over): that look also finds pairs on faces cut by their photo's own side
// whose fit was right. Returns what the look made of the near eye (aff_side_near_eye_beyond).
MLong LookAtTheSideEyes(FaceContext *ctx, MHandle pool, const GvsImage &img, const Box &b, MLong toward,
                        MLong online, FaceOutline *fitted) {
  const MRECT box{b.x, b.y, b.x + b.w, b.y + b.h};
  MPOINT e[2];
  const MLong found =
      aff_side_edge_eyes(pool, ctx->pWorkImage, ctx->lEvenWidth, ctx->lHeight, 2 * ctx->lEvenWidth, &box, toward, e);
  if (found == 0) return AFF_EYES_NOT_LOOKED;
  MPOINT before[2];
  OutlineEyes(*fitted, before);
  const bool searchAgain = found == 1 || aff_side_fit_one_eye_over(b.w, e, before, toward) != 0;
  if (searchAgain && EyesAway(b, *fitted, e)) {
    FaceOutline eyeStart, again = *fitted;
    StartOnEyes(e, &eyeStart);
    const char *unused = nullptr;
    if (FitStages(ctx, pool, img, b, &eyeStart, online, &again, &unused)) {
      MPOINT first[2], moved[2];
      OutlineEyes(*fitted, first);
      OutlineEyes(again, moved);
      if (aff_side_refit_kept(b.w, e, first, moved, toward) != 0) *fitted = again;
    }
  }
  MPOINT kept[2];
  OutlineEyes(*fitted, kept);
  return aff_side_near_eye_beyond(b.w, e, kept, toward, ctx->lWidth);
}

bool AllZero(const FaceOutline &o) {
  for (const MPOINT &p : o.pts)
    if (p.x != 0 || p.y != 0) return false;
  return true;
}

// Fits the outline of face faceIdx, whose box in the context's image is b, from the (coded) start:
// the five stages, and a second look at the eyes of an upright face near the top or a side edge.
bool FitFace(FaceContext *ctx, MHandle pool, MLong faceIdx, const Box &b, FaceOutline start, MLong online,
             FaceOutline *fitted, const char **stage, MLong *look) {
  // The feature points are searched in the upright face only. A face the detector found turned or
  // rolled starts its search (mode 1, the host's start the unchanged default outline) from the
  // default outline turned with the face; in mode 0, which places the outline on the feature
  // points without a search, it gets that turned outline itself.
  const double turn = ctx->faces.pOrients != nullptr ? FaceTurn(ctx->faces.pOrients[faceIdx]) : 0.0;
  FaceOutline turned;
  if (turn != 0.0) TurnedDefault(b, turn, &turned);
  if (turn != 0.0 && online == 1 && IsDefaultStart(b, start) &&
      !TurnedFeatureStart(pool, ctx, b, ctx->faces.pOrients[faceIdx], turn, &start)) {
    const MLong *f = g_affPuzzleFactors;
    for (int i = 0; i < SP_OUTLINE_POINTS; ++i)
      start.pts[i] = {turned.pts[i].x * f[i], turned.pts[i].y * f[AFF_PUZZLE_POINTS + i]};
  }
  const GvsImage img{ASVL_PAF_YUYV, ctx->pWorkImage, ctx->lEvenWidth, ctx->lHeight, 2 * ctx->lEvenWidth};

  // The stages refine a scratch outline (*fitted); the caller keeps it only when all of them worked.
  bool ok = false;
  if (turn != 0.0 && online == 0) {
    *fitted = turned;
    ok = true;
  } else {
    const bool ownStart = online == 1 && turn == 0.0 && IsDefaultStart(b, start);
    ok = FitStages(ctx, pool, img, b, &start, online, fitted, stage);
    // An upright face near the top edge fitted from its own start gets a second look at its eyes;
    // the pipeline places the eye steps by what it made of the outline.
    if (ok && ownStart && NearTopEdge(b)) {
      *look = LookAgainAtTheEyes(ctx, pool, img, b, online, fitted);
    } else if (ok && ownStart && NearSideEdge(b, ctx->lWidth) != 0) {
      // One near a side gets it toward that side; the pipeline keeps the eye steps off a near eye
      // the look puts beyond the edge.
      *look = LookAtTheSideEyes(ctx, pool, img, b, NearSideEdge(b, ctx->lWidth), online, fitted);
    }
  }
  return ok;
}

// The feature base, which gives the whole-face stage its first points, refuses a face box narrower
// or lower than this many pixels.
constexpr MLong kFeatureMinFace = 20;
// A box under this many pixels holds no face to fit (its eyes a pixel each): not enlarged.
constexpr MLong kSmallestFace = 5;

// floor(a / k) for k > 0.
MLong FloorDiv(MLong a, MLong k) { return a >= 0 ? a / k : -((-a + k - 1) / k); }

// A face whose box is under the feature base's minimum (the detector gives boxes of 19 pixels on
// small photos, and smaller ones in the windows of a crowd) is fitted on its surroundings enlarged
// by the least whole factor k that brings the box to the minimum: the box widened by its width on
// every side, clipped to the photo, each pixel repeated k times across and down (its pair's
// colour kept). Every stage zooms its crop of the face to 400 pixels in any case; the enlargement
// only lets the feature base take the face. The edges of the photo stay edges (the part is
// clipped to them), so the looks at the eyes near an edge see what they see in the photo. The
// outline is fitted there as on any face and its points are mapped back, each to the photo pixel
// it lies on. Boxes under 5 pixels are left unfitted.
bool FitSmallFace(FaceContext *ctx, MHandle pool, MLong faceIdx, const Box &b, const FaceOutline &start,
                  MLong online, FaceOutline *fitted, const char **stage, MLong *look) {
  const MLong side = std::min(b.w, b.h);
  if (side < kSmallestFace) return false;
  const MLong k = (kFeatureMinFace + side - 1) / side;
  const MLong x0 = std::max<MLong>(0, b.x - b.w), y0 = std::max<MLong>(0, b.y - b.w);
  const MLong x1 = std::min<MLong>(ctx->lWidth, b.x + 2 * b.w), y1 = std::min<MLong>(ctx->lHeight, b.y + 2 * b.w);
  if (x1 <= x0 || y1 <= y0) return false;
  const MLong w = (x1 - x0) * k, h = (y1 - y0) * k, even = (w + 1) & ~1;
  auto *part = static_cast<MByte *>(MMemAlloc(pool, 2 * even * h));
  if (part == nullptr) return false;
  const MLong srcPitch = 2 * ctx->lEvenWidth;
  for (MLong j = 0; j < h; ++j) {
    const MByte *src = ctx->pWorkImage + static_cast<MInt64>(y0 + j / k) * srcPitch;
    MByte *dst = part + static_cast<MInt64>(j) * 2 * even;
    for (MLong i = 0; i < even; i += 2) {
      // The pair's colour is that of the source pixel under its first column; each luma its own.
      const MLong s0 = std::min(x0 + i / k, ctx->lEvenWidth - 1);
      const MLong s1 = std::min(x0 + std::min(i + 1, w - 1) / k, ctx->lEvenWidth - 1);
      const MByte *pair = src + 2 * (s0 & ~1);
      dst[2 * i] = src[2 * s0];
      dst[2 * i + 1] = pair[1];
      dst[2 * i + 2] = src[2 * s1];
      dst[2 * i + 3] = pair[3];
    }
  }
  const Box big{(b.x - x0) * k, (b.y - y0) * k, b.w * k, b.h * k};
  // The host's start laid on the enlarged part: the default outline of the box becomes that of
  // the enlarged box (so the search still starts from the feature points), any other start is
  // moved point by point.
  FaceOutline bigStart;
  const MLong *f = g_affPuzzleFactors;
  if (IsDefaultStart(b, start)) {
    const MLong box[4] = {big.x, big.y, big.w, big.h};
    puzzle(box, &bigStart.pts[0].x);
  } else {
    for (int i = 0; i < SP_OUTLINE_POINTS; ++i) {
      const MLong fx = f[i], fy = f[AFF_PUZZLE_POINTS + i];
      bigStart.pts[i] = {((start.pts[i].x / fx - x0) * k + k / 2) * fx, ((start.pts[i].y / fy - y0) * k + k / 2) * fy};
    }
  }
  MByte *const image = ctx->pWorkImage;
  const MLong width = ctx->lWidth, height = ctx->lHeight, evenWidth = ctx->lEvenWidth;
  ctx->pWorkImage = part;
  ctx->lWidth = w;
  ctx->lHeight = h;
  ctx->lEvenWidth = even;
  FaceOutline bigFit{};
  const bool ok = FitFace(ctx, pool, faceIdx, big, bigStart, online, &bigFit, stage, look);
  ctx->pWorkImage = image;
  ctx->lWidth = width;
  ctx->lHeight = height;
  ctx->lEvenWidth = evenWidth;
  MMemFree(pool, part);
  if (ok)
    for (int i = 0; i < SP_OUTLINE_POINTS; ++i)
      fitted->pts[i] = {x0 + FloorDiv(bigFit.pts[i].x, k), y0 + FloorDiv(bigFit.pts[i].y, k)};
  return ok;
}

}  // namespace

extern "C" MLong aff_get_outline(FaceContext *ctx, MLong faceIdx, const FaceOutline *init, MLong online,
                                 MLong *pointCount, MLong *points) {
  aff_clear_refusal();
  if (ctx == nullptr || pointCount == nullptr || points == nullptr || ctx->pWorkImage == nullptr) return -1;
  const MLong count = ctx->faces.lFaceNum;
  if (count < 1 || count > AFF_MAX_FACES || faceIdx < 0 || faceIdx >= count) {
    aff_refuse("face %d is not among the %d face(s) of the photo loaded; nothing was fitted", int(faceIdx),
               int(count));
    return -1;
  }
  // Modes 0 and 1 alone search: with another the stages hand back their working shape untouched
  // (every point on the corner of the face's region), which is no contour.
  if (online != 0 && online != 1) {
    aff_refuse("the contour mode %d is none of 0 (placed on the face's feature points) and 1 (searched from the "
               "initial points); nothing was fitted",
               int(online));
    return -1;
  }
  if (init != nullptr && !InitialPointsInReach(ctx, faceIdx, *init)) return -1;
  if (!OutlineEngineLinked()) {
    aff_refuse("the contour engine is not part of this build");
    return -1;
  }
  MHandle pool = MMemMgrCreate(ctx->pWorkBuf, AFF_OUTLINE_POOL_SIZE);
  if (pool == nullptr) {
    aff_refuse("no room for the contour's search pool");
    return -1;
  }
  ctx->hOutlineMem = pool;

  // The host's initial points are kept as given; the whole-face stage divides a copy of them by
  // its factors, so repeated calls start from the same points.
  if (init != nullptr) std::memcpy(&ctx->initOutline, init, sizeof(FaceOutline));
  FaceOutline start = ctx->initOutline;

  const MRECT &r = ctx->faces.pRects[faceIdx];
  Box b{r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1};
  if (r.right + 1 == ctx->lEvenWidth || r.bottom + 1 == ctx->lHeight) {
    b.w = r.right - r.left;
    b.h = r.bottom - r.top;
  }
  // A search with no points handed in yet (all of them at the corner) would pile the outline
  // there: it starts from the default outline of the face's box, as a host hands it in.
  if (online == 1 && AllZero(start)) {
    const MLong box[4] = {b.x, b.y, b.w, b.h};
    puzzle(box, &start.pts[0].x);
  }
  FaceOutline fitted = ctx->outlines[faceIdx];
  const char *stage = "the whole face";  // the stage that failed, when one does
  MLong look = AFF_EYES_NOT_LOOKED;
  bool ok = FitFace(ctx, pool, faceIdx, b, start, online, &fitted, &stage, &look);
  // A box under the feature base's minimum fails at the whole face: fitted again enlarged.
  if (!ok && (b.w < kFeatureMinFace || b.h < kFeatureMinFace) && std::strcmp(stage, "the whole face") == 0)
    ok = FitSmallFace(ctx, pool, faceIdx, b, start, online, &fitted, &stage, &look);
  ctx->pOutlineSearch = nullptr;
  MMemMgrDestroy(pool);
  ctx->hOutlineMem = nullptr;

  // The search pool lay over the makeup and retouch pools: both engines are built anew.
  ctx->hMakeupMem = nullptr;
  ctx->hMakeupEngine = nullptr;
  ctx->bMakeupInputSet = 0;
  aff_drop_retouch_engine(ctx);
  const MChar *left = aff_contour_left(ctx, faceIdx, "the face's points were left as they were");
  if (!ok) {
    aff_refuse("no contour was fitted to face %d (box %d x %d at %d, %d): the search of %s failed; %s", int(faceIdx),
               int(b.w), int(b.h), int(b.x), int(b.y), stage, left);
    return -1;
  }
  // A search started from points far off the face follows them off the photo: a contour with no
  // point on it fits no face here, and is refused as one the stages could not fit.
  if (!aff_contour_on_photo(&fitted, ctx->lWidth, ctx->lHeight)) {
    aff_refuse("no contour was fitted to face %d (box %d x %d at %d, %d): the contour found has no point on the photo "
               "%d x %d; %s",
               int(faceIdx), int(b.w), int(b.h), int(b.x), int(b.y), int(ctx->lWidth), int(ctx->lHeight), left);
    return -1;
  }

  ctx->outlines[faceIdx] = fitted;
  aff_set_face_contour(ctx, faceIdx, MTrue);
  aff_set_eye_look(ctx, faceIdx, 0, look);
  for (int i = 0; i < SP_OUTLINE_POINTS; ++i) {
    points[2 * i] = fitted.pts[i].x;
    points[2 * i + 1] = fitted.pts[i].y;
  }
  *pointCount = SP_OUTLINE_POINTS;
  return 0;
}
