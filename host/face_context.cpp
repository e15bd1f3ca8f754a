// The face context: creation, release, loading a photograph, and the face list and outlines
// that the host hands in.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "mpbase.h"
#include "sp_pixconv.h"

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(FaceContext) == 44960, "face context layout for 4-byte pointers");
#endif

// Eight grey template buffers, then the contact lens's colour picture (up to 256 x 256 at three
// bytes a pixel): what is left of the pool must still hold the largest photograph.
extern "C" const MLong g_affPlaneSizes[AFF_PLANE_SLOTS] = {720048, 360048, 360048, 1440048, 360048,
                                                           360048, 360048, 360048, 196656};

namespace {

constexpr MLong kRectBytes = AFF_MAX_FACES * static_cast<MLong>(sizeof(MRECT));
constexpr MLong kOrientBytes = AFF_MAX_FACES * static_cast<MLong>(sizeof(MLong));

void FreeIf(MHandle mem, MByte *&p) {
  if (p != nullptr) MMemFree(mem, p);
  p = nullptr;
}
template <typename T>
void FreeIf(MHandle mem, T *&p) {
  if (p != nullptr) MMemFree(mem, p);
  p = nullptr;
}

// Releases every buffer of the context, then the context itself.
void ReleaseContext(FaceContext *ctx) {
  MHandle mem = ctx->hMem;
  FreeIf(mem, ctx->pWorkBuf);
  FreeIf(mem, ctx->pPlaneBlock);
  FreeIf(mem, ctx->faces.pRects);
  FreeIf(mem, ctx->faces.pOrients);
  FreeIf(mem, ctx->bigFaces.pOrients);
  FreeIf(mem, ctx->bigFaces.pRects);
  FreeIf(mem, ctx->pWorkImage);
  FreeIf(mem, ctx->pSaveArea);
  if (ctx->pFaceImage != nullptr) std::free(ctx->pFaceImage);
  ctx->pFaceImage = nullptr;
  MMemFree(mem, ctx);
}

using ToYuyvFn = void (*)(const MByte *, MByte *, MLong, MLong, MLong);

ToYuyvFn ConverterFor(MDWord format) {
  switch (format) {
    case ASVL_PAF_RGBA8888: return RGBA8888_to_YUYV;
    case ASVL_PAF_ARGB8888: return ARGB8888_to_YUYV;
    case ASVL_PAF_BGRA8888: return BGRA8888_to_YUYV;
    default: return nullptr;
  }
}

// Checks a host image and returns the size in bytes of its YUYV twin, or 0 when it is unusable.
MLong CheckedYuyvBytes(const ASVLOFFSCREEN *image) {
  if (image == nullptr || ConverterFor(image->u32PixelArrayFormat) == nullptr) return 0;
  if (image->ppu8Plane[0] == nullptr || image->i32Width < 2 || image->i32Height < 1) return 0;
  if (static_cast<int64_t>(image->pi32Pitch[0]) < 4 * static_cast<int64_t>(image->i32Width)) return 0;
  const int64_t pixels = static_cast<int64_t>(image->i32Width & ~1) * image->i32Height;
  if (pixels > AFF_MAX_PHOTO_PIXELS) return 0;
  return static_cast<MLong>(2 * pixels);
}

void TakeImageShape(FaceContext *ctx, const ASVLOFFSCREEN *image) {
  ctx->dwFormat = image->u32PixelArrayFormat;
  ctx->lWidth = image->i32Width;
  ctx->lHeight = image->i32Height;
  ctx->lPitch = image->pi32Pitch[0];
  ctx->lEvenWidth = image->i32Width & ~1;
}

}  // namespace

extern "C" {

MLong aff_init(MHandle mem, FaceContext **out) {
  if (out == nullptr) return -1;
  auto *ctx = static_cast<FaceContext *>(MMemAlloc(mem, static_cast<MLong>(sizeof(FaceContext))));
  if (ctx == nullptr) return -1;
  std::memset(ctx, 0, sizeof(FaceContext));
  ctx->hMem = mem;
  ctx->lBigImageMode = 0;
  ctx->lLastFace = -1;
  ctx->faces.pRects = static_cast<MRECT *>(MMemAlloc(mem, kRectBytes));
  ctx->faces.pOrients = static_cast<MLong *>(MMemAlloc(mem, kOrientBytes));
  ctx->bigFaces.pRects = static_cast<MRECT *>(MMemAlloc(mem, kRectBytes));
  ctx->bigFaces.pOrients = static_cast<MLong *>(MMemAlloc(mem, kOrientBytes));
  ctx->pWorkBuf = static_cast<MByte *>(MMemAlloc(mem, AFF_WORKBUF_SIZE));
  ctx->pPlaneBlock = static_cast<MByte *>(MMemAlloc(mem, AFF_PLANEBLOCK_SIZE));
  if (ctx->faces.pRects == nullptr || ctx->faces.pOrients == nullptr || ctx->bigFaces.pRects == nullptr ||
      ctx->bigFaces.pOrients == nullptr || ctx->pWorkBuf == nullptr || ctx->pPlaneBlock == nullptr) {
    ReleaseContext(ctx);
    return -1;
  }
  std::memset(ctx->faces.pRects, 0, kRectBytes);
  std::memset(ctx->faces.pOrients, 0, kOrientBytes);
  std::memset(ctx->bigFaces.pRects, 0, kRectBytes);
  std::memset(ctx->bigFaces.pOrients, 0, kOrientBytes);
  // The photograph as loaded is kept there by the pipeline when it is needed (its own buffer).
  ctx->pSaveArea = nullptr;
  MLong offset = 0;
  for (int i = 0; i < AFF_PLANE_SLOTS; ++i) {
    ctx->pPlane[i] = ctx->pPlaneBlock + offset;
    offset += g_affPlaneSizes[i];
  }
  aff_forget_face_notes(ctx);  // a context made where one was let go has nothing noted
  *out = ctx;
  return 0;
}

MLong aff_done(FaceContext **handle) {
  if (handle == nullptr || *handle == nullptr) return 0;
  aff_forget_face_notes(*handle);
  ReleaseContext(*handle);
  *handle = nullptr;
  return 0;
}

MLong aff_load_image(FaceContext *ctx, const ASVLOFFSCREEN *image) {
  if (ctx == nullptr) return -1;
  const MLong bytes = CheckedYuyvBytes(image);
  if (bytes == 0) return -1;
  TakeImageShape(ctx, image);
  aff_forget_face_notes(ctx);
  std::memset(ctx->bFaceParamsValid, 0, sizeof(ctx->bFaceParamsValid));
  std::memset(ctx->faceParams, 0, sizeof(ctx->faceParams));
  ctx->bMakeupInputSet = 0;
  std::memset(ctx->irisCircles, 0, sizeof(ctx->irisCircles));
  ctx->lLastFace = -1;
  // The old photograph is let go before the new one is made, so that every photograph that fits
  // the pool alone loads whatever came before it.
  FreeIf(ctx->hMem, ctx->pWorkImage);
  FreeIf(ctx->hMem, ctx->pSaveArea);
  auto *work = static_cast<MByte *>(MMemAlloc(ctx->hMem, bytes));
  if (work == nullptr) {
    // Refused: the context holds no photograph and no faces; the next load starts clean.
    ctx->lWidth = ctx->lHeight = ctx->lPitch = ctx->lEvenWidth = 0;
    ctx->faces.lFaceNum = 0;
    return -1;
  }
  ctx->pWorkImage = work;
  ConverterFor(image->u32PixelArrayFormat)(image->ppu8Plane[0], work, image->i32Width, image->i32Height,
                                           image->pi32Pitch[0]);
  return 0;
}

MLong aff_load_faceimage(FaceContext *ctx, const ASVLOFFSCREEN *image) {
  if (ctx == nullptr) return -1;
  const MLong bytes = CheckedYuyvBytes(image);
  if (bytes == 0) return -1;
  auto *face = static_cast<MByte *>(std::malloc(static_cast<size_t>(bytes)));
  if (face == nullptr) return -1;
  std::free(ctx->pFaceImage);
  ctx->pFaceImage = face;
  TakeImageShape(ctx, image);
  ConverterFor(image->u32PixelArrayFormat)(image->ppu8Plane[0], face, image->i32Width, image->i32Height,
                                           image->pi32Pitch[0]);
  return 0;
}

MLong aff_set_outline(FaceContext *ctx, MLong faceIdx, MLong n, const MLong *points) {
  aff_clear_refusal();
  if (ctx == nullptr || points == nullptr) return -1;
  if (faceIdx < 0 || faceIdx >= AFF_MAX_FACES || n < 0 || n > SP_OUTLINE_POINTS) return -1;
  const MChar *left = aff_contour_left(ctx, faceIdx, "the outline was left as it was");
  // The engines add and subtract these points: one far beyond the photo refuses the outline.
  for (MLong i = 0; i < n; ++i) {
    if (!aff_point_in_reach(points[2 * i], points[2 * i + 1], ctx->lWidth, ctx->lHeight)) {
      aff_refuse("point %d (%d, %d) lies too far outside the photo %d x %d; %s", int(i), int(points[2 * i]),
                 int(points[2 * i + 1]), int(ctx->lWidth), int(ctx->lHeight), left);
      return -1;
    }
  }
  // Fewer than 95 points edit the face's contour; a face without one of this photo has none to
  // edit (its entry holds the photo before's points, or none), so it takes all 95 or nothing.
  if (n < SP_OUTLINE_POINTS && !aff_face_has_contour(ctx, faceIdx)) {
    aff_refuse("%d of the 95 points of face %d were handed in, and it has no contour of the photo loaded to take the "
               "others from; %s",
               int(n), int(faceIdx), left);
    return -1;
  }
  FaceOutline edited = ctx->outlines[faceIdx];
  for (MLong i = 0; i < n; ++i) {
    edited.pts[i].x = points[2 * i];
    edited.pts[i].y = points[2 * i + 1];
  }
  if (!aff_contour_on_photo(&edited, ctx->lWidth, ctx->lHeight)) {
    aff_refuse("the outline of face %d would have no point on the photo %d x %d; %s", int(faceIdx), int(ctx->lWidth),
               int(ctx->lHeight), left);
    return -1;
  }
  ctx->outlines[faceIdx] = edited;
  aff_set_face_contour(ctx, faceIdx, MTrue);
  // The host's points replace the fitted ones: no second look was made of them.
  aff_set_eye_look(ctx, faceIdx, 0, AFF_EYES_NOT_LOOKED);
  ctx->bRetouchFacesSet = 0;
  ctx->bMakeupInputSet = 0;
  return 0;
}

}  // extern "C"
