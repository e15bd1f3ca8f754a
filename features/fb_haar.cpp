// Stump cascades of the feature base: binding at one scale and the evaluation of one window with
// its standard-deviation normalisation (the tables are loaded in fb_table_load.cpp).
#include <cmath>

#include "fb_haar.h"
#include "fd_cascade.h"

namespace {

// Starts from the double-precision root and then steps it down and up until r*r <= v <
// (r+1)*(r+1), so the result is the exact floor even where converting a large v to double rounds
// it.
uint64_t isqrt64(uint64_t v) {
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) r--;
  while ((r + 1) * (r + 1) <= v) r++;
  return r;
}

}  // namespace

extern "C" {

// The digit-by-digit root's value; below 2^52 from the processor's square root (the same floor,
// a few cycles instead of 32 branching digit steps; the eye cascade's windows and the border's
// gradient scores take a root per position).
MLong zmjb_afSqrt64(MDWord low, MDWord high) {
  // Rebuilds the 64-bit radicand from the two 32-bit halves the callers pass.
  const uint64_t v = (uint64_t(high) << 32) | low;
  return v < (uint64_t(1) << 52) ? fd_floor_root52(int64_t(v)) : afSqrt64(low, high);
}

// Returns floor(sqrt(65536 d)), which is sqrt(d) with 8 fractional bits, and 0 for d <= 0. Up to
// 2^44 the product 65536 d stays below 2^60 and goes straight to the root. Example: d = 4 gives v
// = 262144 and 512, which is 2.0 in this format.
MInt64 fb_sqrt_scaled(MInt64 d) {
  if (d <= 0) return 0;
  if (d < (MInt64(1) << 44)) {
    const uint64_t v = uint64_t(d) << 16;
    return zmjb_afSqrt64(MDWord(v), MDWord(v >> 32));
  }
  // floor(sqrt(65536 d)) = 256 r + k with r = floor(sqrt(d)) and the largest k in 0 ... 255
  // such that 512 r k + k^2 <= 65536 (d - r^2).
  const uint64_t r = isqrt64(uint64_t(d)), rem = uint64_t(d) - r * r;
  // Sets k one bit at a time from 128 down; rem is at most 2r, so 65536 rem cannot overflow.
  // Example with d = 5: r = 2, rem = 1, and k = 60 is the largest value with 1024 k + k^2 <=
  // 65536, giving 572, the floor of sqrt(327680).
  uint64_t k = 0;
  for (uint64_t bit = 128; bit != 0; bit >>= 1)
    if (512 * r * (k + bit) + (k + bit) * (k + bit) <= 65536 * rem) k += bit;
  return MInt64(256 * r + k);
}

// Does nothing for a null handle or a block whose signature does not match. Clearing the signature
// makes other pointers to the same cascade fail the signature checks in this file.
void zmjb_afReleaseHidHaarClassifierCascade(FbHaarCascade **p, MHandle hMem) {
  if (p == nullptr || *p == nullptr || (*p)->signature != FB_HAAR_SIGNATURE) return;
  (*p)->signature = 0;
  afFree(p, hMem);
}

MRESULT zmjb_afSetImagesForHaarClassifierCascade(FbHaarCascade *c, const void *sum, const void *sq, double scale,
                                                 MLong startStage) {
  if (c == nullptr || c->signature != FB_HAAR_SIGNATURE || !(scale > 0) || startStage < 0) return MERR_INVALID_PARAM;
  AfMat ms, mq;
  if (afGetMat(sum, &ms, nullptr) == nullptr || afGetMat(sq, &mq, nullptr) == nullptr) return MERR_INVALID_PARAM;
  if ((ms.type & AF_MAT_TYPE_MASK) != AF_32S || (mq.type & AF_MAT_TYPE_MASK) != AF_32S || ms.rows < 2 ||
      mq.rows < ms.rows || mq.cols < ms.cols)
    return MERR_INVALID_PARAM;
  // Strides count 32-bit elements, so the byte step is divided by 4.
  const MLong sumStride = ms.rows == 1 ? ms.cols : ms.step / 4, sqStride = mq.rows == 1 ? mq.cols : mq.step / 4;
  // The variance window is inset by the rounded scale r on each side and is (orig - 2) * scale
  // wide. Example: origWidth 24 at scale 1.5 gives r = 2 and vw = 33, so the window covers columns
  // 2 to 34 of a 36-wide window.
  const MLong r = MLong(scale + 0.5);
  const MLong vw = MLong((c->origWidth - 2) * scale + 0.5), vh = MLong((c->origHeight - 2) * scale + 0.5);
  if (vw < 1 || vh < 1) return MERR_INVALID_PARAM;
  c->sum = ms;
  c->sq = mq;
  c->sumStride = sumStride;
  c->sqStride = sqStride;
  c->scale = scale;
  c->width = MLong(scale * c->origWidth + 0.5);
  c->height = MLong(scale * c->origHeight + 0.5);
  c->area = MInt64(vw) * vh;
  // Top-left, top-right, bottom-left and bottom-right corners. run_window combines them as +0 -1
  // -2 +3 to get the box sum.
  const MLong vx[4] = {r, r + vw, r, r + vw}, vy[4] = {r, r, r + vh, r + vh};
  for (int k = 0; k < 4; k++) {
    c->varSum[k] = vy[k] * sumStride + vx[k];
    c->varSq[k] = vy[k] * sqStride + vx[k];
  }
  // ex and ey start at the variance window's far corner and grow to the largest right and bottom
  // offset of any bound rectangle. run_window uses them to keep every read inside the integral
  // image.
  MLong ex = r + vw, ey = r + vh;
  // The scale in 10-bit fixed point. The rectangle coordinates are multiplied by it.
  const MLong q = MLong(scale * 1024);
  for (MLong s = startStage; s < c->tableStages; s++) {
    FbHaarStage &st = c->stages[s];
    for (MLong i = 0; i < st.count; i++) fb_haar_bind_classifier(&st.classifiers[i], q, sumStride, c->area, &ex, &ey);
  }
  c->extentX = ex;
  c->extentY = ey;
  // Stages below boundFrom keep offsets from an earlier binding, and run_window refuses to start
  // there.
  c->boundFrom = startStage;
  return MOK;
}

void fb_haar_bind_classifier(FbHaarClassifier *cl, MLong q, MLong sumStride, MInt64 area, MLong *ex, MLong *ey) {
  // inv is 2^62 / area. Shifting weight * inv right by 42 with rounding gives weight * 2^20 /
  // area.
  const uint64_t inv = uint64_t(4611686018427387904.0 / double(area));
  // A third rectangle counts as present when its width or height is non-zero.
  const bool third = cl->rect[2].w != 0 || cl->rect[2].h != 0;
  cl->boundRects = third ? 3 : 2;
  MInt64 weighted = 0, a0 = 0;
  for (MLong k = 0; k < cl->boundRects; k++) {
    const FbHaarRect &rc = cl->rect[k];
    // Rounds each coordinate to the nearest pixel: (v * q + 512) >> 10. Example: x = 3 at q = 1536
    // gives 5.
    const MLong x = (rc.x * q + 512) >> 10, y = (rc.y * q + 512) >> 10;
    const MLong w = (rc.w * q + 512) >> 10, h = (rc.h * q + 512) >> 10;
    cl->corner[k][0] = y * sumStride + x;
    cl->corner[k][1] = y * sumStride + x + w;
    cl->corner[k][2] = (y + h) * sumStride + x;
    cl->corner[k][3] = (y + h) * sumStride + x + w;
    if (x + w > *ex) *ex = x + w;
    if (y + h > *ey) *ey = y + h;
    if (k == 0) {
      a0 = MInt64(w) * h;
    } else {
      cl->boundWeight[k] = MLong((uint64_t(rc.weight == 2 ? 2 : 3) * inv + (uint64_t(1) << 41)) >> 42);
      weighted += MInt64(cl->boundWeight[k]) * w * h;
    }
  }
  // The first rectangle's weight makes w0 * a0 plus the other weighted areas come to about a0 / 2.
  // It uses integer division and is 0 for an empty first rectangle.
  cl->boundWeight[0] = a0 != 0 ? MLong((a0 / 2 - weighted) / a0) : 0;
}

// d is area^2 times the window's variance. The scaled root gives 256 * area * stddev, and the
// final step leaves stddev with 20 fractional bits. Example: area 100, sum 1000, sqsum 12500 gives
// d = 250000, root 128000, and 5242880, which is 5 * 2^20.
MInt64 fb_haar_window_scale(MInt64 area, MInt64 sum, MInt64 sqsum) {
  const MInt64 d = area * sqsum - sum * sum;
  if (d <= 0) return -1;  // flat
  return fb_sqrt_scaled(d) * 4096 / area;
}

// Returns 1 when every stage passes, -1 on a bad call, a window outside the image or a flat
// window, and -s when stage s fails. A failure at stage 0 therefore returns 0. The bounds test
// needs a strict inequality because corner offsets reach extent columns past x.
static MLong run_window(const FbHaarCascade *c, MLong x, MLong y, MLong startStage, MInt64 *score) {
  if (c == nullptr || c->boundFrom < 0 || startStage < c->boundFrom) return -1;  // never read unbound stages
  if (startStage >= c->stageCount) return 1;
  if (x < 0 || y < 0 || x + c->extentX >= c->sum.cols || y + c->extentY >= c->sum.rows) return -1;
  const MDWord *p = reinterpret_cast<const MDWord *>(c->sum.data) + int64_t(y) * c->sumStride + x;
  const MDWord *pq = reinterpret_cast<const MDWord *>(c->sq.data) + int64_t(y) * c->sqStride + x;
  // The 32-bit differences wrap modulo 2^32, so the box sums stay right even where integral
  // entries overflowed.
  const MInt64 sm = MDWord(p[c->varSum[0]] - p[c->varSum[1]] - p[c->varSum[2]] + p[c->varSum[3]]);
  const MInt64 qs = MDWord(pq[c->varSq[0]] - pq[c->varSq[1]] - pq[c->varSq[2]] + pq[c->varSq[3]]);
  const MInt64 v = fb_haar_window_scale(c->area, sm, qs);
  if (v < 0) return -1;  // flat
  MInt64 least = INT64_MAX;
  for (MLong s = startStage; s < c->stageCount; s++) {
    const FbHaarStage &st = c->stages[s];
    uint64_t sum = 0;  // leaf values come from the table: accumulate without overflow traps
    for (MLong i = 0; i < st.count; i++) sum += uint64_t(fb_haar_leaf(&st.classifiers[i], p, v));
    const MInt64 margin = fb_haar_stage_margin(MInt64(sum), st.threshold);
    // Without a score each stage must reach FB_HAAR_STAGE_MARGIN. With a score a stage is
    // tolerated down to -FB_HAAR_STAGE_MARGIN, and the smallest margin seen is reported.
    if (score == nullptr) {
      if (margin < FB_HAAR_STAGE_MARGIN) return -s;
    } else {
      if (margin < -FB_HAAR_STAGE_MARGIN) return -s;
      if (margin < least) least = margin;
    }
  }
  if (score != nullptr) *score = least == INT64_MAX ? 0 : least;
  return 1;
}

MLong zmjb_afRunHaarClassifierCascadeSimple(const FbHaarCascade *c, MLong x, MLong y, MLong startStage) {
  return run_window(c, x, y, startStage, nullptr);
}

// A null score still takes the scoring path, with its looser stage test, through a local variable.
// A rejected window leaves -1 in *score.
MLong zmjb_afRunHaarClassifierCascadeScore(const FbHaarCascade *c, MLong x, MLong y, MLong startStage, MInt64 *score) {
  MInt64 dummy = 0;
  if (score == nullptr) score = &dummy;
  *score = -1;
  return run_window(c, x, y, startStage, score);
}

}  // extern "C"
