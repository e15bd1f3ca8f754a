// The face list of the current photograph: taken from the host, or found by the face detector
// on the working YUYV image in a pool laid over the start of the work buffer.
#include <cstring>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "fd_engine.h"
#include "mpbase.h"

extern "C" {

namespace {

// The detector's orientation mode for a search at ROTATION: 0 every rotation (mode 8), 1 to 4 that
// one alone (modes 3 to 6: upright, 90, 270 and 180 degrees, the rotations of orientation codes 1
// to 4); -1 for any other value.
MLong OrientModeFor(MLong rotation) {
  if (rotation == 0) return 8;
  return rotation >= 1 && rotation <= 4 ? rotation + 2 : -1;
}

MLong DetectFaces(FaceContext *ctx, const FdModelTables *tables, MLong poolBytes, MLong orientMode, MLong *faceNum,
                  MLong *orients, MRECT *rects) {
  aff_clear_refusal();
  if (ctx == nullptr || ctx->faces.pRects == nullptr || ctx->faces.pOrients == nullptr) return -1;
  ctx->faces.lFaceNum = 0;
  aff_forget_face_notes(ctx);
  if (faceNum != nullptr) *faceNum = 0;
  if (ctx->pWorkImage == nullptr || ctx->pWorkBuf == nullptr) return -1;
  if (poolBytes <= 0 || poolBytes > AFF_DETECT_POOL_SIZE) return -1;
  // The detector searches whole pairs of rows and columns: a photo without two of each has no
  // place for a face, and the detector refuses it.
  if (ctx->lEvenWidth < 2 || (ctx->lHeight & ~1) < 2) {
    aff_refuse("the photo %d x %d is too small for face detection: it needs 2 x 2 pixels", int(ctx->lWidth),
               int(ctx->lHeight));
    return -1;
  }

  ASVLOFFSCREEN image;
  std::memset(&image, 0, sizeof(image));
  image.u32PixelArrayFormat = ASVL_PAF_YUYV;
  image.i32Width = ctx->lEvenWidth;
  image.i32Height = ctx->lHeight;
  image.ppu8Plane[0] = ctx->pWorkImage;
  image.pi32Pitch[0] = ctx->lEvenWidth * 2;

  // The detection pool overlaps the makeup pool: both engines are rebuilt at their next step.
  ctx->hRetouchMem = nullptr;
  ctx->hMakeupMem = nullptr;
  if (tables == nullptr) return -1;
  MHandle pool = MMemMgrCreate(ctx->pWorkBuf, poolBytes);
  if (pool == nullptr) return -1;
  FaceEngineHandle engine = nullptr;
  if (ZFD_InitialFaceEngineWithTables(pool, &engine, orientMode, 12, AFF_MAX_FACES, tables) != MOK ||
      engine == nullptr) {
    MMemMgrDestroy(pool);
    return -1;
  }
  ZFD_SetFaceOutPriority(engine, 2);
  // A search cut short (the pool ran out) has looked at part of the photograph only: its faces
  // are not the photograph's list, so the call fails and leaves no faces rather than a partial
  // list reported as complete.
  const MRESULT found = ZFD_StillImageFaceDetection(pool, engine, &image, &ctx->faces, nullptr, nullptr);
  if (found != MOK) ctx->faces.lFaceNum = 0;
  const MLong count = ctx->faces.lFaceNum;
  if (faceNum != nullptr) *faceNum = count;
  if (orients != nullptr && count > 0) std::memcpy(orients, ctx->faces.pOrients, sizeof(MLong) * size_t(count));
  if (rects != nullptr && count > 0) std::memcpy(rects, ctx->faces.pRects, sizeof(MRECT) * size_t(count));
  const MRESULT released = ZFD_UninitialFaceEngine(pool, engine);
  MMemMgrDestroy(pool);
  return found == MOK && released == MOK ? 0 : -1;
}

}  // namespace

MLong aff_detect_face_with(FaceContext *ctx, const FdModelTables *tables, MLong poolBytes, MLong *faceNum,
                           MLong *orients, MRECT *rects) {
  return DetectFaces(ctx, tables, poolBytes, OrientModeFor(0), faceNum, orients, rects);
}

MLong aff_detect_face_at(FaceContext *ctx, MLong rotation, MLong *faceNum, MLong *orients, MRECT *rects) {
  aff_clear_refusal();
  if (ctx == nullptr || ctx->faces.pRects == nullptr || ctx->faces.pOrients == nullptr) return -1;
  const MLong mode = OrientModeFor(rotation);
  if (mode < 0) {
    ctx->faces.lFaceNum = 0;
    if (faceNum != nullptr) *faceNum = 0;
    aff_refuse("the search rotation %d is none of 0 (every rotation) and 1 to 4", int(rotation));
    return -1;
  }
  return DetectFaces(ctx, fd_default_model_tables(), AFF_DETECT_POOL_SIZE, mode, faceNum, orients, rects);
}

MLong aff_detect_face(FaceContext *ctx, MLong *faceNum, MLong *orients, MRECT *rects, MLong detect) {
  aff_clear_refusal();
  if (ctx == nullptr || ctx->faces.pRects == nullptr || ctx->faces.pOrients == nullptr) return -1;
  ctx->faces.lFaceNum = 0;
  aff_forget_face_notes(ctx);
  if (detect == 0) {
    // The face arrays hold AFF_MAX_FACES entries: a longer host list is refused.
    const MLong count = faceNum != nullptr ? *faceNum : 0;
    if (count < 0 || count > AFF_MAX_FACES) {
      aff_refuse("the host's face count %d is outside 0 to %d", int(count), AFF_MAX_FACES);
      return -1;
    }
    // A face is its rectangle: a count without them would take the boxes the photo before left in
    // the context as this photo's faces.
    if (count > 0 && rects == nullptr) {
      aff_refuse("the host's face count is %d but no rectangle array was given: a face cannot be placed without its "
                 "rectangle, so no face was taken",
                 int(count));
      return -1;
    }
    // Every engine places its work by these rectangles: each is clipped to the photo here, and one
    // with no pixel on it refuses the list (the host's arrays stay as they were).
    MRECT clipped[AFF_MAX_FACES] = {};
    for (MLong i = 0; rects != nullptr && i < count; ++i) {
      const MRECT &r = rects[i];
      if (aff_clip_rect(r.left, r.top, r.right, r.bottom, ctx->lEvenWidth, ctx->lHeight, &clipped[i]) != 0) {
        aff_refuse("face %d's rectangle (%d, %d, %d, %d) does not lie on the photo %d x %d (left, top, right, bottom, "
                   "the last two inside the face)",
                   int(i), int(r.left), int(r.top), int(r.right), int(r.bottom), int(ctx->lWidth), int(ctx->lHeight));
        return -1;
      }
    }
    // Faces given without orientations are taken as fitting no view (0, searched upright), not as
    // turned the way the photo before had its faces.
    if (orients != nullptr)
      std::memcpy(ctx->faces.pOrients, orients, sizeof(MLong) * size_t(count));
    else
      std::memset(ctx->faces.pOrients, 0, sizeof(MLong) * size_t(count));
    std::memcpy(ctx->faces.pRects, clipped, sizeof(MRECT) * size_t(count));
    ctx->faces.lFaceNum = count;
    return 0;
  }
  return aff_detect_face_with(ctx, fd_default_model_tables(), AFF_DETECT_POOL_SIZE, faceNum, orients, rects);
}

}  // extern "C"
