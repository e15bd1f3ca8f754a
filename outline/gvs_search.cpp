// The whole-face stage (placement and three-level search of all 95 points) and the three eye
// stages (both eyes together, then each eye with a clustering of its best candidates).
#include <cstring>

#include "gvs_model.h"
#include "gvs_stage.h"
#include "mpbase.h"

namespace {

// Levels are searched from firstLevel down to lastLevel, so both must lie in 0..2 and lastLevel
// must not exceed firstLevel; for example 2 and 0 pass, while 0 and 1 fail and make the callers
// return kGvsNullArgument.
bool LevelsValid(const GvsSearchParam *p) {
  return p->firstLevel >= 0 && p->firstLevel <= 2 && p->lastLevel >= 0 && p->lastLevel <= p->firstLevel;
}

// Rounds each point and stores it as an interleaved x, y pair starting at pair index `first`; for
// first = 39, point 0 lands in points[78] and points[79].
void WritePoints(const Shape2D *shape, MLong first, MLong *points) {
  for (MLong k = 0; k < shape->count; ++k) {
    points[2 * (first + k)] = GvsRound(shape->pts[k].x);
    points[2 * (first + k) + 1] = GvsRound(shape->pts[k].y);
  }
}

// Candidate range of a patch's corner: the window of half-width h around (x0, y0), kept inside
// the integral image of side `wi` for a patch of `patch` pixels (the centre lies patch / 2 in).
struct Range {
  // Inclusive bounds for the patch's top-left corner, not for its centre.
  MLong xlo, xhi, ylo, yhi;
};
// The window edge becomes the corner by subtracting c; if that would cross the image it is clamped
// to 0 or to wi - patch - 1. For patch 10 (c = 5), h = 4 and wi = 100: x0 = 20 gives 11..19; x0 =
// 6 gives xlo = 0 because 2 is not above 4; x0 = 95 gives xhi = 89 because 95 is not above 99.
Range WindowRange(MLong x0, MLong y0, MLong h, MLong wi, MLong patch) {
  const MLong c = patch / 2;
  Range r;
  r.xlo = x0 - h > c - 1 ? x0 - h - c : 0;
  r.xhi = wi - c > x0 + h ? x0 + h - c : wi - patch - 1;
  r.ylo = y0 - h > c - 1 ? y0 - h - c : 0;
  r.yhi = wi - c > y0 + h ? y0 + h - c : wi - patch - 1;
  return r;
}

// Half-width by point index, from the window parameter b; for b = 16, points 0..18 get 12, points
// 19..38 get 8, points 39..74 get a fixed 6, and the rest get 16.
MLong GlobalHalfWidth(MLong i, MByte b) {
  if (i <= 18) return (3 * b) / 4;
  if (i <= 38) return b / 2;
  if (i <= 74) return 6;
  return b;
}

// One level of an eye stage: the points of the level frame searched with their classifiers, on
// the part of the level image that their windows' patches cover (sampled here).
void SearchEyeLevel(GvsStageContext *c, MHandle mem, MLong L, const GvsSearchParam *p, const MByte *picks,
                    GvsLevelSample *sample) {
  const GvsLevel &lev = c->levels[L];
  const MLong wi = lev.sum->width;
  const MLong h = p->window / 2;
  // The both-eyes kind keeps only the single best corner; the left and right eye kinds also rank
  // their candidates and cluster them.
  const bool clustered = c->kind != kGvsEye;
  Range ranges[GVS_POINTS];
  GvsBox box;
  // The first pass builds the windows and one box that covers every searched patch, so the level
  // is sampled once; the second pass skips exactly the same points, so it reads only the ranges
  // filled here.
  for (MLong i = 0; i < c->nPts; ++i) {
    if (picks[L * c->nPts + i] == 0 || c->slots[L * c->nPts + i] == nullptr) continue;
    const GvsPoint &pt = c->lvl->pts[i];
    ranges[i] = WindowRange(GvsRound(pt.x), GvsRound(pt.y), h, wi, 10);
    box.Add(ranges[i].xlo, ranges[i].ylo, ranges[i].xhi + 10, ranges[i].yhi + 10);
  }
  GvsSampleRegion(sample, box.x0, box.y0, box.x1, box.y1);
  RankedRect items[GVS_RANKED_MAX];
  for (MLong i = 0; i < c->nPts; ++i) {
    const LutListRT *cls = c->slots[L * c->nPts + i];
    if (picks[L * c->nPts + i] == 0 || cls == nullptr) continue;
    GvsPoint &pt = c->lvl->pts[i];
    const Range r = ranges[i];
    GvsCoverRegion(sample, r.xlo, r.ylo, r.xhi + 10, r.yhi + 10);
    // The ranked list starts empty for each point but reuses the same items storage.
    RankedRectList ranked{0, items};
    // Because best starts at 0, only a positive score moves the point; if no corner beats 0, the
    // point keeps its aligned position.
    MLong best = 0;
    GvsWeakPoints own[GVS_SCORE_MAX_WEAKS];
    const GvsWeakPoints *weaks;
    // `own` is per-iteration storage handed to GvsSlotRecords, so `weaks` is only used inside this
    // iteration's scan.
    const MLong count = GvsSlotRecords(c, L * c->nPts + i, L, lev.sum, own, &weaks);
    GvsScanCompiled(weaks, count, cls, lev.sum, lev.sq, r.xlo, r.xhi, r.ylo, r.yhi, 10, 10, [&](MLong x, MLong y, MLong score) {
      // The strict comparison keeps the first corner scanned among equal scores; the patch centre
      // lies 5 pixels in from the corner.
      if (score > best) {
        best = score;
        pt.x = static_cast<float>(x + 5);
        pt.y = static_cast<float>(y) + (clustered ? 5.0f : 5.5f);
      }
      // A full list keeps a candidate only from its last entry's score up (most of a window's
      // corners fall below it: no call for them).
      if (clustered && (ranked.count < GVS_RANKED_MAX || ranked.items[GVS_RANKED_MAX - 1].score <= score))
        InsertSortRankedRects(&ranked, score, x + 1, y + 2, 10, 10);
    });
    MLong cx, cy;
    // The centre of the cluster with the most of the ten best candidates.
    if (clustered && GvsClusterCentre(mem, ranked, ranked.count, &cx, &cy)) {
      pt.x = static_cast<float>(cx) + 5.0f;
      pt.y = static_cast<float>(cy) + 5.0f;
    }
  }
}

// One level of the whole-face stage, on the part of the level image that its windows' patches
// cover (sampled here).
void SearchGlobalLevel(GvsStageContext *c, MLong L, const GvsSearchParam *p, GvsLevelSample *sample) {
  const GvsLevel &lev = c->levels[L];
  const MLong wi = lev.sum->width;
  // Point i of level L uses entry L * 95 + i of both the picks and the slots.
  Range ranges[95];
  GvsBox box;
  for (MLong i = 0; i < 95; ++i) {
    if (p->picksGlobal[L * 95 + i] == 0 || c->slots[L * 95 + i] == nullptr) continue;
    const GvsPoint &pt = c->lvl->pts[i];
    ranges[i] = WindowRange(GvsRound(pt.x), GvsRound(pt.y), GlobalHalfWidth(i, p->window), wi, 8);
    // Patches here are 8 pixels, so the box grows by 8 and the point is set 4 pixels in from the
    // best corner.
    box.Add(ranges[i].xlo, ranges[i].ylo, ranges[i].xhi + 8, ranges[i].yhi + 8);
  }
  GvsSampleRegion(sample, box.x0, box.y0, box.x1, box.y1);
  for (MLong i = 0; i < 95; ++i) {
    const LutListRT *cls = c->slots[L * 95 + i];
    if (p->picksGlobal[L * 95 + i] == 0 || cls == nullptr) continue;
    GvsPoint &pt = c->lvl->pts[i];
    const Range r = ranges[i];
    GvsCoverRegion(sample, r.xlo, r.ylo, r.xhi + 8, r.yhi + 8);
    // Only a score above 0 moves the point, and ties keep the earlier corner.
    MLong best = 0;
    GvsWeakPoints own[GVS_SCORE_MAX_WEAKS];
    const GvsWeakPoints *weaks;
    const MLong count = GvsSlotRecords(c, L * 95 + i, L, lev.sum, own, &weaks);
    GvsScanCompiled(weaks, count, cls, lev.sum, lev.sq, r.xlo, r.xhi, r.ylo, r.yhi, 8, 8, [&](MLong x, MLong y, MLong score) {
      if (score > best) {
        best = score;
        pt = GvsPoint{static_cast<float>(x + 4), static_cast<float>(y + 4)};
      }
    });
  }
}

MLong SearchEyes(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width,
                 MLong *points, const GvsSearchParam *param, MLong mode, MLong first) {
  // A null param falls back to the parameters stored in the context.
  if (context == nullptr || points == nullptr) return kGvsNullArgument;
  auto *c = static_cast<GvsStageContext *>(context);
  const GvsSearchParam *p = param != nullptr ? param : c->param;
  if (!LevelsValid(p)) return kGvsNullArgument;
  GvsSearchWork w;
  MLong r = GvsBeginSearch(mem, image, left, top, width, false, &w);
  // The points are read and searched only in mode 1; any other mode just begins and ends the
  // search and returns its status.
  if (r == kGvsOk && mode == 1) {
    // The picks table is chosen by the context's kind, so one routine serves all three eye stages.
    const MByte *picks = c->kind == kGvsEye ? p->picksEye : c->kind == kGvsLeftEye ? p->picksLeftEye : p->picksRightEye;
    for (MLong k = 0; k < c->nPts; ++k)
      c->cur->pts[k] = GvsPoint{static_cast<float>(points[2 * (first + k)]), static_cast<float>(points[2 * (first + k) + 1])};
    // Each level aligns the current shape into the level frame, searches it there, maps the result
    // back, and optionally applies the shape model before the next level.
    for (MLong L = p->firstLevel; L >= p->lastLevel; --L) {
      float params[4];
      GvsLevelSample sample;
      GvsAlignLevel(c->cur, c->lvl, c->means->shapes[L], w.grey, c->levels[L], params, &sample, &w.lazy);
      SearchEyeLevel(c, mem, L, p, picks, &sample);
      ShapeAffineBack(c->lvl, c->cur, params);
      if (p->asmUpdate != 0) ASMUpdate(c->models[0], c->cur, nullptr, nullptr, p->asmParam, 1.0f);
    }
    WritePoints(c->cur, first, points);
  }
  // This runs whatever r is, so each GvsBeginSearch is paired with its end.
  GvsEndSearch(mem, &w);
  return r;
}

}  // namespace

extern "C" {

MLong gvs_search_global(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width,
                        MLong height, MLong *points, const GvsSearchParam *param, MLong, MLong *initialPoints,
                        MLong mode) {
  if (context == nullptr || points == nullptr) return kGvsNullArgument;
  auto *c = static_cast<GvsStageContext *>(context);
  const GvsSearchParam *p = param != nullptr ? param : c->param;
  if (!LevelsValid(p)) return kGvsNullArgument;
  GvsSearchWork w;
  MLong r = GvsBeginSearch(mem, image, left, top, width, true, &w);
  // Zero-filled, so the features are defined even if the search start fails.
  GvsIPoint features[16] = {};
  if (r == kGvsOk) r = GetFacialFeatures(mem, image, left, top, width, height, features);
  if (r == kGvsOk) {
    // Mode 0 places the points from a guess; mode 1 uses the initial points and then searches the
    // levels; with any other mode the current shape is written out as it stands.
    if (mode == 0 || mode == 1) {
      if (mode == 0) {
        GuessPnt(w.placement, left, top, width, height, features);
      } else if (initialPoints != nullptr) {
        InitialPnt(w.placement, left, top, width, height, features, reinterpret_cast<GvsIPoint *>(initialPoints));
      } else {
        // No initial points: the coded default outline, that is the start from the feature points.
        GvsIPoint coded[GVS_POINTS];
        const GvsRect rect{left, top, width, height};
        Rect2Guess(&rect, coded, map_x, map_y);
        for (int i = 0; i < GVS_POINTS; ++i)
          coded[i] = GvsIPoint{coded[i].x * outline_code_factors[i], coded[i].y * outline_code_factors[GVS_POINTS + i]};
        InitialPnt(w.placement, left, top, width, height, features, coded);
      }
      // The placement is converted into the search frame through the crop offsets before the
      // levels run.
      for (int i = 0; i < GVS_POINTS; ++i)
        c->cur->pts[i] = GvsPoint{GvsToFrame(w.placement->pts[i].x, w.frame.cropX, w.frame),
                                  GvsToFrame(w.placement->pts[i].y, w.frame.cropY, w.frame)};
      if (mode == 1)
        for (MLong L = p->firstLevel; L >= p->lastLevel; --L) {
          float params[4];
          GvsLevelSample sample;
          GvsAlignLevel(c->cur, c->lvl, c->means->shapes[L], w.grey, c->levels[L], params, &sample, &w.lazy);
          SearchGlobalLevel(c, L, p, &sample);
          ShapeAffineBack(c->lvl, c->cur, params);
          if (p->asmUpdate != 0) ASMUpdate(c->models[0], c->cur, nullptr, nullptr, p->asmParam, 1.0f);
        }
    }
    // All points are written from index 0 whenever r is kGvsOk, even when no level was searched.
    WritePoints(c->cur, 0, points);
  }
  GvsEndSearch(mem, &w);
  return r;
}

MLong gvs_search_eye(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width, MLong,
                     MLong *points, const GvsSearchParam *param, MLong, MLong mode) {
  // The both-eyes stage writes its points starting at pair 39.
  return SearchEyes(context, mem, image, left, top, width, points, param, mode, 39);
}

MLong gvs_search_lefteye(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width,
                         MLong, MLong *points, const GvsSearchParam *param, MLong, MLong mode) {
  // The left-eye stage also starts at pair 39.
  return SearchEyes(context, mem, image, left, top, width, points, param, mode, 39);
}

MLong gvs_search_righteye(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width,
                          MLong, MLong *points, const GvsSearchParam *param, MLong, MLong mode) {
  // The right-eye stage starts at pair 51.
  return SearchEyes(context, mem, image, left, top, width, points, param, mode, 51);
}

}  // extern "C"
