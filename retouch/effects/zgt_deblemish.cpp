/* Blemish removal of the retouch engine: every stored face's small dark spots (pimples, moles,
 * marks) covered with clean skin taken from right beside them. The effect has no level. */
#include "gt31_blemish.h"
#include "zgt_engine.h"

SP_EXPORT MLong ZGT_Deblemish(MHandle hEngine, const ZGTImage *pSrc, ZGTImage *pDst, MLong reserved1,
                              MLong reserved2) {
  (void)reserved1;
  (void)reserved2;
  ZGTContext *ctx = static_cast<ZGTContext *>(hEngine);
  if (ctx == nullptr) return ZGT_ERR_FORMAT;
  if (pDst == nullptr) return ZGT_ERR_NULL_DST;
  GT31Image src, dst;
  MLong rc = ZGT_EffectImages(ctx, pSrc, pDst, &src, &dst);
  if (rc != ZGT_OK) return rc;
  rc = ZGT_SkinMaskDetect(hEngine, nullptr, nullptr, nullptr, nullptr);
  if (rc != ZGT_OK) return rc == ZGT_ERR_NOTHING ? ZGT_OK : rc;
  MHandle mem = ctx->hMem;
  const MLong n = ctx->lFaceNum;
  if (ctx->prtFaces == nullptr) return ZGT_ERR_NULL;
  GT31Mask region = ctx->regionMask;
  GT31MaskValidRect(&region.rect, &ctx->regionMask, 0);
  // One private list of 16 key points per face: the mask step rewrites them in working coordinates.
  FacePointList *keys = static_cast<FacePointList *>(GT31JMemAlloc(mem, n * static_cast<MLong>(sizeof(FacePointList))));
  if (keys == nullptr) return ZGT_ERR_NO_MEMORY;
  GT31JMemSet(keys, 0, n * static_cast<MLong>(sizeof(FacePointList)));
  GT31Mask all = {}, one = {};
  for (MLong i = 0; i < n && rc == ZGT_OK; ++i) {
    keys[i].pPoints = static_cast<MPOINT *>(GT31JMemAlloc(mem, 16 * static_cast<MLong>(sizeof(MPOINT))));
    keys[i].lPointNum = 16;
    if (keys[i].pPoints == nullptr) rc = ZGT_ERR_NO_MEMORY;
    else if (ctx->pPointLists == nullptr) rc = ZGT_ERR_NO_POINTS;
    else rc = GT31BlemishKeyPoints(&ctx->pPointLists[i], keys[i].pPoints);
  }
  if (rc == ZGT_OK && n > 1) {
    rc = GT31MaskCreate(mem, &all, region.lWidth, region.lHeight);
    if (rc == ZGT_OK) rc = GT31MaskCreate(mem, &one, region.lWidth, region.lHeight);
    if (rc == ZGT_OK) rc = GT31MaskCpy(&ctx->regionMask, &all);
  }
  MBool copied = MFalse;
  for (MLong i = 0; i < n && rc == ZGT_OK; ++i) {
    const GT31Mask *faceMask = &region;
    if (n > 1) {
      const MRECT &r = ctx->prtFaces[i];
      MRECT reduced = {r.left / ctx->lFactor, r.top / ctx->lFactor, r.right / ctx->lFactor, r.bottom / ctx->lFactor};
      // A face whose skin cannot be told apart from the others' is left as it is.
      if (GT31MoveFaceMask(mem, &all, &one, &reduced) != ZGT_OK) continue;
      faceMask = &one;
    }
    rc = GT31FaceDeBlemishInto(mem, &src, &ctx->prtFaces[i], faceMask, &dst, &keys[i], 1, &copied);
  }
  // A destination apart from the source receives it also when no face was filled.
  if (rc == ZGT_OK && !copied) rc = GT31ImgCpy(&src, &dst);
  for (MLong i = 0; i < n; ++i)
    if (keys[i].pPoints) GT31JMemFree(mem, keys[i].pPoints);
  GT31JMemFree(mem, keys);
  GT31MaskRelease(mem, &all);
  GT31MaskRelease(mem, &one);
  return rc == ZGT_ERR_NOTHING ? ZGT_OK : rc;
}
