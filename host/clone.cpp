// The clone of the effects onto another host image (any size), and the rectangle scaling helper.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "aff_pipeline.h"
#include "sp_pixconv.h"

namespace {

using ToYuyvFn = void (*)(const MByte *, MByte *, MLong, MLong, MLong);
using FromYuyvFn = void (*)(const MByte *, MByte *, MLong, MLong, MLong, MLong);

bool Converters(MDWord format, ToYuyvFn *to, FromYuyvFn *from) {
  switch (format) {
    case ASVL_PAF_RGBA8888: *to = RGBA8888_to_YUYV; *from = YUYV_to_RGBA8888; return true;
    case ASVL_PAF_ARGB8888: *to = ARGB8888_to_YUYV; *from = YUYV_to_ARGB8888; return true;
    case ASVL_PAF_BGRA8888: *to = BGRA8888_to_YUYV; *from = YUYV_to_BGRA8888; return true;
    default: return false;
  }
}

// v scaled from a side of `from` pixels to one of `to` pixels, truncated toward zero.
MLong Scale(MLong v, MLong to, MLong from) {
  return static_cast<MLong>(static_cast<int64_t>(v) * to / from);
}

// Truncated toward zero to an even number.
MLong Even(MLong v) { return v / 2 * 2; }

}  // namespace

extern "C" {

MLong aff_clone_effect(FaceContext *ctx, ASVLOFFSCREEN *image) {
  if (ctx == nullptr || image == nullptr || image->ppu8Plane[0] == nullptr) return -1;
  ToYuyvFn toYuyv;
  FromYuyvFn fromYuyv;
  if (!Converters(image->u32PixelArrayFormat, &toYuyv, &fromYuyv)) return -1;
  const MLong W = image->i32Width, H = image->i32Height;
  if (W < 2 || H < 1 || static_cast<int64_t>(image->pi32Pitch[0]) < 4 * static_cast<int64_t>(W)) return -1;
  const MLong W0 = ctx->lWidth, H0 = ctx->lHeight;
  const MLong count = ctx->faces.lFaceNum;
  if (W0 < 1 || H0 < 1 || count < 0 || count > AFF_MAX_FACES) return -1;
  MByte *pixels = image->ppu8Plane[0];
  const MLong evenW = W & ~1;
  toYuyv(pixels, pixels, W, H, image->pi32Pitch[0]);
  aff_clear_step_failures();
  // Another image than the one the preview's calls worked on, even at the preview's size: the
  // makeup engine starts anew, so that nothing it derived from the preview's pixels (the lip mask
  // fitted to the lips' colours, kept while the contour stays) is laid on this one.
  aff_drop_makeup_engine(ctx);

  for (MLong i = 0; i < count; ++i) {
    if (ctx->bFaceParamsValid[i] == 0) continue;
    // A face stored without a contour of this photo (its parameters kept from before a face list
    // was handed in anew) is left as it is, reported: its entry of outlines holds another photo's
    // points, or none.
    if (!aff_face_drawable(ctx, i)) continue;
    // The face's geometry scaled to this image; the stored preview geometry stays as it is.
    const MRECT &r0 = ctx->faces.pRects[i];
    const MRECT rect{Scale(r0.left, W, W0), Scale(r0.top, H, H0), Scale(r0.right, W, W0), Scale(r0.bottom, H, H0)};
    FaceOutline outline;
    for (int k = 0; k < SP_OUTLINE_POINTS; ++k) {
      outline.pts[k].x = Scale(ctx->outlines[i].pts[k].x, W, W0);
      outline.pts[k].y = Scale(ctx->outlines[i].pts[k].y, H, H0);
    }
    // Each face is handed to the engines at its own geometry and this image's size.
    ctx->bMakeupInputSet = 0;
    ctx->bRetouchFacesSet = 0;
    aff_run_face_chain(ctx, i, &rect, ctx->faces.pOrients[i], &outline, &ctx->faceParams[i], pixels, evenW, H);
  }
  // No engine keeps this image's size, the scaled faces or what it derived from these pixels
  // beyond the call.
  aff_drop_makeup_engine(ctx);
  aff_drop_retouch_engine(ctx);

  fromYuyv(pixels, pixels, W, H, 2 * evenW, image->pi32Pitch[0]);
  return 0;
}

void ScaleFaceRect(const MRECT *src, MRECT *dst, float sx, float sy, MLong width, MLong height) {
  if (src == nullptr || dst == nullptr || !(sx > 0.0f) || !(sy > 0.0f)) return;
  const MLong cx = Even((src->left + src->right) / 2);
  const MLong cy = Even((src->top + src->bottom) / 2);
  const MLong hx = Even(static_cast<MLong>(static_cast<float>((src->right - src->left) / 2) * sx));
  const MLong hy = Even(static_cast<MLong>(static_cast<float>((src->bottom - src->top) / 2) * sy));
  const MLong right = std::min(cx + hx, width - 1) - cx;
  const MLong left = cx - std::max(cx - hx, static_cast<MLong>(0));
  const MLong bottom = std::min(cy + hy, height - 1) - cy;
  const MLong top = cy - std::max(cy - hy, static_cast<MLong>(0));
  const MLong m = std::min(std::min(right, left), std::min(bottom, top));
  const MLong v = static_cast<MLong>(static_cast<float>(m) * sy / sx);
  if (cy - v >= 0 && cy + v < height) {
    *dst = {Even(cx - m), Even(cy - v), Even(cx + m), Even(cy + v)};
  } else {
    const MLong u = static_cast<MLong>(static_cast<float>(m) * sx / sy);
    *dst = {Even(cx - u), Even(cy - m), Even(cx + u), Even(cy + m)};
  }
}

}  // extern "C"
