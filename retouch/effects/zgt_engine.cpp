// Retouch engine context: creation and release, the faces of an image, the public image records
// with their format codes, thin image wrappers, the version, and the checks the effects share.
#include <cstring>

#include "gt31_internal.h"
#include "zgt_engine.h"

using namespace gt31;

namespace {

// Static record whose address ZGT_GetGlamtroveVersion returns.
const LibraryVersion kVersion = {3, 1, 0, 16, "3.1.0.16", "2026-12-09", "SilkPortrait retouch engine"};

// Indexed by public format code 0..15 to get the interior code; slot 11 holds the bare number.
const MDWord kInterior[16] = {GT31_FMT_GRAY,     GT31_FMT_Y1VY0U,  GT31_FMT_YUYV,    GT31_FMT_YUV420LP,
                              GT31_FMT_YUV420VU, GT31_FMT_YUV420P, GT31_FMT_YUV422P, GT31_FMT_YYUV,
                              GT31_FMT_UYVY,     GT31_FMT_YUV422LP, GT31_FMT_YUV444P, 11,
                              GT31_FMT_YUV,      GT31_FMT_Y8U4V4,  GT31_FMT_BGR,     GT31_FMT_RGB};

// A public code with an interior layout (11 and codes outside 0..15 have none).
bool HasLayout(MDWord pub) { return pub <= 15 && pub != ZGT_FMT_NONE; }

// The pointers are nulled, so a later reset or uninit does not free them twice. lFaceNum is left
// for the caller to set.
void FreeFaces(ZGTContext *c) {
  GT31MaskRelease(c->hMem, &c->skinMask);
  GT31MaskRelease(c->hMem, &c->regionMask);
  GT31JMemFree(c->hMem, c->plOrients);
  GT31JMemFree(c->hMem, c->prtFaces);
  GT31JMemFree(c->hMem, c->pPointLists);
  c->plOrients = nullptr;
  c->prtFaces = nullptr;
  c->pPointLists = nullptr;
}

// A zeroed engine-owned copy of count records, or null with -201.
template <typename T>
MLong CopyArray(MHandle mem, const T *src, MLong count, T **out) {
  *out = nullptr;
  // A null source or a count of zero or less yields a null array and success, so a face list may
  // leave any of its arrays out.
  if (src == nullptr || count <= 0) return ZGT_OK;
  T *p = static_cast<T *>(GT31JMemAlloc(mem, (MLong)sizeof(T) * count));
  if (p == nullptr) return ZGT_ERR_NO_MEMORY;
  std::memset(p, 0, sizeof(T) * (size_t)count);
  std::memcpy(p, src, sizeof(T) * (size_t)count);
  *out = p;
  return ZGT_OK;
}

// Replaces a context mask by a copy of a grey image.
MLong SetMask(ZGTContext *c, GT31Mask *m, const ZGTImage *img) {
  if (img == nullptr) return ZGT_OK;
  GT31Image g;
  ZGT_TransToInteriorImgFmt(&g, img);
  // Passing the mask's own buffer back is a no-op.
  if (g.pBuffer != nullptr && g.pBuffer == m->pData) return ZGT_OK;
  if (g.dwFormat != GT31_FMT_GRAY || g.pBuffer == nullptr) return ZGT_ERR_FORMAT;
  // The factor is the image width over the mask width: no image (or a mask wider than it) gives
  // no factor to work with.
  if (g.lWidth < 1 || g.lHeight < 1 || c->image.lWidth < g.lWidth) return ZGT_ERR_SIZE;
  GT31MaskRelease(c->hMem, m);
  const MLong rc = GT31MaskCreate(c->hMem, m, g.lWidth, g.lHeight);
  if (rc != ZGT_OK) return rc;
  GT31JImgMemCpy(m->pData, m->lPitch, g.pBuffer, g.lPitch[0], g.lWidth, g.lHeight);
  m->rect = MRECT{0, 0, g.lWidth, g.lHeight};
  // Integer ratio of image width to mask width: 1920 / 480 gives 4. c->image comes from
  // ZGT_ResetFacesInImage and is zero after ZGT_Init, so a mask set before that call fails with
  // ZGT_ERR_SIZE.
  c->lFactor = (MLong)((MDWord)c->image.lWidth / (MDWord)g.lWidth);
  return ZGT_OK;
}

}  // namespace

extern "C" {

// Codes above 15 pass through unchanged.
MDWord ZGT_InteriorFormat(MDWord pub) { return pub <= 15 ? kInterior[pub] : pub; }

SP_EXPORT GT31Image *ZGT_TransToInteriorImgFmt(GT31Image *out, const ZGTImage *in) {
  std::memset(out, 0, sizeof *out);
  out->lWidth = in->lWidth;
  out->lHeight = in->lHeight;
  out->dwFormat = ZGT_InteriorFormat(in->dwFormat);
  out->lPitch[0] = in->lPitch0;
  out->lPitch[2] = in->lPitch2;
  out->lPitch[3] = in->lPitch3;
  for (int i = 0; i < 4; ++i) out->ppPlane[i] = in->ppPlane[i];
  // The fifth word is the buffer of the single-buffer form and a pitch otherwise.
  if (in->ppPlane[0] == nullptr) out->pBuffer = in->u.pBuffer;
  else std::memcpy(&out->lPitch[1], &in->u, sizeof(MLong));
  return out;
}

// The inverse of ZGT_TransToInteriorImgFmt: the fifth word carries the buffer when there are no
// planes, and pitch 1 otherwise.
void ZGT_ToPublic(ZGTImage *out, const GT31Image *in, MDWord pub) {
  std::memset(out, 0, sizeof *out);
  out->lWidth = in->lWidth;
  out->lHeight = in->lHeight;
  out->dwFormat = pub;
  out->lPitch0 = in->lPitch[0];
  out->lPitch2 = in->lPitch[2];
  out->lPitch3 = in->lPitch[3];
  for (int i = 0; i < 4; ++i) out->ppPlane[i] = in->ppPlane[i];
  if (in->ppPlane[0] == nullptr) out->u.pBuffer = in->pBuffer;
  else out->u.lPitch1 = in->lPitch[1];
}

MLong ZGT_EffectImages(const ZGTContext *ctx, const ZGTImage *src, const ZGTImage *dst, GT31Image *s, GT31Image *d) {
  if (ctx == nullptr || src == nullptr || dst == nullptr) return ZGT_ERR_NULL;
  ZGT_TransToInteriorImgFmt(s, src);
  ZGT_TransToInteriorImgFmt(d, dst);
  if (s->lWidth != d->lWidth || s->lHeight != d->lHeight) return ZGT_ERR_SIZE;
  // The check of src's public code also covers dst, because the interior formats must match.
  if (s->dwFormat != d->dwFormat || !HasLayout(src->dwFormat)) return ZGT_ERR_FORMAT;
  return ZGT_OK;
}

SP_EXPORT MLong ZGT_Init(MHandle hMem, MHandle *out) {
  if (out == nullptr) return ZGT_ERR_NULL;
  auto *c = static_cast<ZGTContext *>(GT31JMemAlloc(hMem, sizeof(ZGTContext)));
  *out = c;
  if (c == nullptr) return ZGT_ERR_NO_MEMORY;
  std::memset(c, 0, sizeof *c);
  c->hMem = hMem;
  // Defaults for every effect; the depouch effect starts at its full level of 100.
  c->lDepouchLevel = 100;
  c->lTeethWhiteLevel = 50;
  c->lComplexionLevel1 = 30;
  c->lEyeBrightLevel = 50;
  c->lSoftenModel = 0x103;
  c->lSoftenLevel = 50;
  c->lComplexionLevel2 = 50;
  c->dwComplexionColor = 0xABD7EF;
  return ZGT_OK;
}

SP_EXPORT void ZGT_UnInit(MHandle h) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr) return;
  FreeFaces(c);
  GT31JMemFree(c->hMem, c);
}

SP_EXPORT MLong ZGT_ResetFacesInImage(MHandle h, const ZGTImage *img, const ZGTFaceList *faces) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr || img == nullptr || faces == nullptr) return ZGT_ERR_NULL;
  ZGT_TransToInteriorImgFmt(&c->image, img);
  FreeFaces(c);
  // The count is set before copying. If a later copy fails, the arrays already copied stay and the
  // rest are null.
  c->lFaceNum = faces->lFaceNum;
  MLong rc = CopyArray(c->hMem, faces->prtFaces, faces->lFaceNum, &c->prtFaces);
  if (rc == ZGT_OK) rc = CopyArray(c->hMem, faces->plOrientations, faces->lFaceNum, &c->plOrients);
  if (rc == ZGT_OK) rc = CopyArray(c->hMem, faces->pPointLists, faces->lFaceNum, &c->pPointLists);
  return rc;
}

SP_EXPORT const LibraryVersion *ZGT_GetGlamtroveVersion(void) { return &kVersion; }

SP_EXPORT MLong ZGT_ImgCreate(MHandle hMem, ZGTImage *img, MLong w, MLong h, MDWord fmt) {
  if (img == nullptr) return ZGT_ERR_NULL;
  std::memset(img, 0, sizeof *img);
  // The code is kept in img even when it is rejected, and the rest of the record stays zero.
  img->dwFormat = fmt;
  if (!HasLayout(fmt)) return ZGT_ERR_FORMAT;
  GT31Image g{};
  const MLong rc = GT31ImgCreate(hMem, &g, ZGT_InteriorFormat(fmt), w, h);
  ZGT_ToPublic(img, &g, fmt);
  return rc;
}

SP_EXPORT void ZGT_ImgRelease(MHandle hMem, ZGTImage *img) {
  if (img == nullptr) return;
  GT31Image g;
  ZGT_TransToInteriorImgFmt(&g, img);
  GT31ImgRelease(hMem, &g);
}

SP_EXPORT MLong ZGT_Cpy(const ZGTImage *src, ZGTImage *dst) {
  if (src == nullptr || dst == nullptr) return ZGT_ERR_NULL;
  if (!HasLayout(src->dwFormat) || src->dwFormat != dst->dwFormat) return ZGT_ERR_FORMAT;
  GT31Image s, d;
  return GT31ImgCpy(ZGT_TransToInteriorImgFmt(&s, src), ZGT_TransToInteriorImgFmt(&d, dst));
}

SP_EXPORT MLong ZGT_ImgFmtTrans(const ZGTImage *src, ZGTImage *dst) {
  if (src == nullptr || dst == nullptr) return ZGT_ERR_NULL;
  if (!HasLayout(src->dwFormat) || !HasLayout(dst->dwFormat)) return ZGT_ERR_FORMAT;
  GT31Image s, d;
  return GT31ImgFmtTrans(ZGT_TransToInteriorImgFmt(&s, src), ZGT_TransToInteriorImgFmt(&d, dst));
}

SP_EXPORT ZGTImage *ZGT_ImgOffSet(ZGTImage *out, const ZGTImage *img, MLong x, MLong y) {
  GT31Image g;
  ZGT_TransToInteriorImgFmt(&g, img);
  // For formats without a layout the record is passed through unshifted.
  if (HasLayout(img->dwFormat)) GT31ImgOffset(&g, x, y);
  ZGT_ToPublic(out, &g, img->dwFormat);
  return out;
}

SP_EXPORT MDWord ZGT_GetPixel(const ZGTImage *img, MLong x, MLong y) {
  GT31Image g;
  // Formats without a layout read as 0.
  return HasLayout(img->dwFormat) ? GT31ImgGetPixel(ZGT_TransToInteriorImgFmt(&g, img), x, y) : 0;
}

SP_EXPORT void ZGT_SetPixel(ZGTImage *img, MLong x, MLong y, MDWord value) {
  GT31Image g;
  if (HasLayout(img->dwFormat)) GT31ImgSetPixel(ZGT_TransToInteriorImgFmt(&g, img), x, y, value);
}

SP_EXPORT MLong ZGT_SkinMaskSet(MHandle h, const ZGTImage *a, const ZGTImage *b) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr) return ZGT_ERR_NULL;
  MLong rc = SetMask(c, &c->skinMask, a);
  // The region mask is set only if the skin mask succeeded; both follow SetMask's rules.
  if (rc == ZGT_OK) rc = SetMask(c, &c->regionMask, b);
  return rc;
}

// Returns its argument and stores nothing.
SP_EXPORT MLong ZGT_SaveSkinMask(MLong value) { return value; }

}  // extern "C"
