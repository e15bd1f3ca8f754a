/* Filling the blemishes of a face: each blemish of the working mask is covered with the patch of
 * clean skin beside it (above, left, right or below) whose gradient is smallest, blended in by the
 * smart clone at full resolution. */
#include "gt31_clone.h"
#include "zgt_engine.h"
#include "gt31_blemish.h"

namespace {

inline MLong Min(MLong a, MLong b) { return a < b ? a : b; }
inline MLong Max(MLong a, MLong b) { return a > b ? a : b; }

/* The smart clone's public code of an interior layout, -1 for a layout it does not take here. */
MLong AsmcFormat(MDWord f) {
  switch (f) {
    case GT31_FMT_YUYV: return ASMC_FMT_YUYV;
    case GT31_FMT_YUV422P: return ASMC_FMT_YUV422P;
    case GT31_FMT_YUV420P: return ASMC_FMT_YUV420P;
    case GT31_FMT_YUV422LP: return ASMC_FMT_YUV422LP;
    case GT31_FMT_YUV420LP: return ASMC_FMT_YUV420LP;
    case GT31_FMT_Y1VY0U: return ASMC_FMT_Y1VY0U;
    case GT31_FMT_YUV444P: return ASMC_FMT_YUV444P;
    default: return -1;
  }
}

GT31Image SubImage(const GT31Image &img, MLong x, MLong y, MLong w, MLong h) {
  GT31Image v = img;
  GT31ImgOffset(&v, x, y);
  v.lWidth = w;
  v.lHeight = h;
  return v;
}

/* Cost of the candidate patch (x, y, w, h) of the working frame: the sum of its gradients, or -1
 * when it leaves the frame, holds unusable or blemish pixels, or cannot beat best. */
MLong PatchCost(const GT31Mask &K, const MWord *grad, MLong gp, MLong x, MLong y, MLong w, MLong h, MLong best) {
  if (x < 0 || y < 0 || x + w > K.lWidth || y + h > K.lHeight) return -1;
  MLong sum = 0;
  for (MLong j = 0; j < h; ++j) {
    const MByte *k = K.pData + (y + j) * K.lPitch + x;
    for (MLong i = 0; i < w; ++i) {
      if (k[i] == 0 || k[i] == 100) return -1;
      if (grad) sum += grad[(y + j) * gp + x + i];
    }
    if (sum >= best) return -1;
  }
  return sum;
}

/* Clones one patch: the template is the source patch's copy, the mask the grown blemish inside
 * the patch; the target is a copy of the patch with a ring of the clone's block margins, written
 * back into the view only when the clone succeeds. */
MLong ClonePatch(MHandle mem, GT31Image *view, MLong X0, MLong Y0, MLong Wp, MLong Hp, const GT31Image &source,
                 const GT31Mask &patch) {
  MLong code = AsmcFormat(view->dwFormat);
  if (code < 0) return ZGT_ERR_FORMAT;
  MRECT m;
  GT31BlkExt(&m, view->dwFormat);
  MLong tx0 = Max(X0 - m.left, 0), ty0 = Max(Y0 - m.top, 0);
  MLong tx1 = Min(X0 + Wp + m.left, view->lWidth), ty1 = Min(Y0 + Hp + m.top, view->lHeight);
  GT31Image templ = {}, target = {}, maskImg = {};
  ASMCHandle h = nullptr;
  MLong rc = GT31ImgCreate(mem, &templ, view->dwFormat, Wp, Hp);
  if (rc == ZGT_OK) rc = GT31ImgCpy(&source, &templ);
  if (rc == ZGT_OK) rc = GT31ImgCreate(mem, &target, view->dwFormat, tx1 - tx0, ty1 - ty0);
  GT31Image around = SubImage(*view, tx0, ty0, tx1 - tx0, ty1 - ty0);
  if (rc == ZGT_OK) rc = GT31ImgCpy(&around, &target);
  if (rc == ZGT_OK) rc = GT31ImgCreate(mem, &maskImg, GT31_FMT_GRAY, Wp, Hp);
  if (rc == ZGT_OK) {
    for (MLong y = 0; y < Hp; ++y)
      for (MLong x = 0; x < Wp; ++x)
        maskImg.pBuffer[y * maskImg.lPitch[0] + x] = patch.pData[y * patch.lPitch + x] == 100 ? 128 : 0;
    rc = ASMC_Create(mem, 1, &h);
  }
  if (rc == ZGT_OK) {
    ASMCImage t, mk, tg;
    ZGT_ToPublic(&t, &templ, code);
    ZGT_ToPublic(&mk, &maskImg, ASMC_FMT_GRAY);
    ZGT_ToPublic(&tg, &target, code);
    ASMC_SetImgTemplate(h, &t);
    ASMC_SetMskTemplate(h, &mk);
    rc = ASMC_Clone(h, &tg, X0 - tx0, Y0 - ty0, &tg, 0, 0);
    if (rc == ZGT_OK) rc = GT31ImgCpy(&target, &around);
  }
  ASMC_Release(h);
  GT31ImgRelease(mem, &maskImg);
  GT31ImgRelease(mem, &target);
  GT31ImgRelease(mem, &templ);
  return rc;
}

/* One blob of the working mask (found at (x, y), its box relative to the seed): the patch around
 * it, the best neighbouring source and the clone. Returns an error, or 0 with the working rect in
 * *rect (empty when the blob lies too close to the frame's edge). */
MLong FillBlob(MHandle mem, GT31Image *view, const GT31Mask &K, const MWord *grad, MLong gp, MDWord sx, MDWord sy,
               MLong x, MLong y, const MRECT &box, MRECT *rect) {
  MLong w = K.lWidth, h = K.lHeight;
  MLong m = (sx >> 16) < 5 || (sy >> 16) < 5 ? 2 : 1;
  MLong left = (x + box.left - m) & ~3, right = (x + box.right + 3 + m) & ~3;
  MLong top = (y + box.top - m) & ~3, bottom = (y + box.bottom + 3 + m) & ~3;
  *rect = {0, 0, 0, 0};
  if (left >= right || top >= bottom || left < 1 || top < 1 || right >= w || bottom >= h) return ZGT_OK;
  *rect = {left, top, right, bottom};
  auto full = [](MLong v, MDWord s) { return static_cast<MLong>((static_cast<MInt64>(v) * s + 32768) >> 16); };
  MLong X0 = full(left, sx) & ~3, Wp = ((full(right, sx) + 3) & ~3) - X0;
  MLong Y0 = full(top, sy) & ~3, Hp = ((full(bottom, sy) + 3) & ~3) - Y0;
  if (Wp < 1 || Hp < 1 || X0 + Wp > view->lWidth || Y0 + Hp > view->lHeight) return ZGT_OK;
  MLong bw = static_cast<MLong>((sx / 2 + (static_cast<MInt64>(Wp) << 16)) / sx);
  MLong bh = static_cast<MLong>((sy / 2 + (static_cast<MInt64>(Hp) << 16)) / sy);
  static const MLong kDirs[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
  MLong best = 65536, dx = 0, dy = 0;
  bool found = false;
  for (const auto &d : kDirs) {
    // A source must lie inside the working frame and inside the view.
    MLong sxp = X0 + Wp * d[0], syp = Y0 + Hp * d[1];
    if (sxp < 0 || syp < 0 || sxp + Wp > view->lWidth || syp + Hp > view->lHeight) continue;
    MLong cost = PatchCost(K, grad, gp, left + d[0] * bw, top + d[1] * bh, bw, bh, best);
    if (cost < 0) continue;
    best = cost;
    dx = d[0];
    dy = d[1];
    found = true;
  }
  if (!found) return ZGT_OK;
  GT31Mask patch;
  if (GT31MaskCreate(mem, &patch, Wp, Hp) != ZGT_OK) return ZGT_ERR_NO_MEMORY;
  GT31MaskSet(&patch, 255);
  MLong rw = Min(bw, w - left), rh = Min(bh, h - top);
  GT31Resize(K.pData + top * K.lPitch + left, K.lPitch, rw, rh, patch.pData, patch.lPitch, Wp, Hp, 0);
  GT31Image source = SubImage(*view, X0 + Wp * dx, Y0 + Hp * dy, Wp, Hp);
  MLong rc = ClonePatch(mem, view, X0, Y0, Wp, Hp, source, patch);
  GT31MaskRelease(mem, &patch);
  return rc;
}

}  // namespace

MLong GT31InterPolateByMask(MHandle mem, GT31Image *view, const GT31Mask *M, const MWord *grad, MLong gp) {
  MLong w = M->lWidth, h = M->lHeight;
  if (w < 1 || h < 1) return ZGT_OK;
  GT31Mask K;
  if (GT31MaskCreate(mem, &K, w, h) != ZGT_OK) return ZGT_ERR_NO_MEMORY;
  GT31JImgMemCpy(K.pData, K.lPitch, M->pData, M->lPitch, w, h);
  MDWord sx = (static_cast<MDWord>(view->lWidth) << 16) / static_cast<MDWord>(w);
  MDWord sy = (static_cast<MDWord>(view->lHeight) << 16) / static_cast<MDWord>(h);
  MLong k = (sx >> 16) >= 5 && (sy >> 16) >= 5 ? 3 : 5;
  MLong rc = GT31Dilate_KeepOthers(mem, K.pData, K.lPitch, w, h, k, k, 100);
  const MLong capacity = 65536;
  MPOINT *queue = nullptr;
  if (rc == ZGT_OK) {
    queue = static_cast<MPOINT *>(GT31JMemAlloc(mem, capacity * static_cast<MLong>(sizeof(MPOINT))));
    if (queue == nullptr) rc = ZGT_ERR_NO_MEMORY;
  }
  for (MLong y = 0; y < h && rc == ZGT_OK; ++y)
    for (MLong x = 0; x < w && rc == ZGT_OK; ++x) {
      if (M->pData[y * M->lPitch + x] != 100) continue;
      MLong count = 0;
      MRECT box;
      GT31ExtractBlob_4Con(M->pData + y * M->lPitch + x, M->lPitch, w, h, queue, capacity, &count, 100, 80, &box, x,
                           y);
      if (count > capacity - 4) continue;
      MRECT rect;
      rc = FillBlob(mem, view, K, grad, gp, sx, sy, x, y, box, &rect);
      // The covered area is clean skin for the blemishes that follow.
      for (MLong j = rect.top; j < rect.bottom; ++j) GT31JMemSet(K.pData + j * K.lPitch + rect.left, 255, rect.right - rect.left);
    }
  if (queue) GT31JMemFree(mem, queue);
  GT31MaskRelease(mem, &K);
  return rc;
}

MLong GT31FaceDeBlemishInto(MHandle mem, const GT31Image *src, const MRECT *face, const GT31Mask *faceMask,
                            GT31Image *dst, FacePointList *keys, MLong n, MBool *copied) {
  GT31BlemishMask rec;
  MLong rc = GT31CreateBlemishMask(mem, src, faceMask, face, keys, n, &rec);
  if (rc == ZGT_OK && rec.pMask != nullptr && rec.lScale >= 1) {
    if (!*copied) rc = GT31ImgCpy(src, dst);
    *copied = rc == ZGT_OK;
    GT31Image view = SubImage(*dst, rec.rect.left, rec.rect.top, rec.rect.right - rec.rect.left,
                              rec.rect.bottom - rec.rect.top);
    GT31Mask blemishes;
    blemishes.pData = rec.pMask;
    blemishes.lPitch = rec.lMaskPitch;
    blemishes.lWidth = static_cast<MLong>((static_cast<MDWord>(view.lWidth) << 16) / static_cast<MDWord>(rec.lScale));
    blemishes.lHeight = static_cast<MLong>((static_cast<MDWord>(view.lHeight) << 16) / static_cast<MDWord>(rec.lScale));
    blemishes.rect = {0, 0, 0, 0};
    if (rc == ZGT_OK) rc = GT31InterPolateByMask(mem, &view, &blemishes, rec.pGrad, rec.lGradPitch);
  }
  GT31ReleaseBlemishMask(mem, &rec);
  return rc;
}

MLong GT31FaceDeBlemish(MHandle mem, const GT31Image *src, const MRECT *face, const GT31Mask *faceMask, GT31Image *dst,
                        FacePointList *keys, MLong n, MLong, MLong) {
  MBool copied = MFalse;
  MLong rc = GT31FaceDeBlemishInto(mem, src, face, faceMask, dst, keys, n, &copied);
  // A destination apart from the source always receives it, also when nothing was filled.
  if (rc == ZGT_OK && !copied) rc = GT31ImgCpy(src, dst);
  return rc;
}
