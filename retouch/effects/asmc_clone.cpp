/* The smart clone: the ASMC_* calls over their interior twins, the per-component driver and the
 * optional feathering of a component's edge. Each 4-connected part of the mask template is cloned
 * on its own: its pixels are pasted from the image template into an 8-bit block of the target
 * channel by channel, solved (coarse to fine for large parts) and written back. */
#include "gt31_clone.h"
#include "zgt_engine.h"

namespace {

const LibraryVersion kVersion = {2, 0, 0, 4, "Smart clone 2.0.0.4", "08/09/2011", "SilkPortrait smart clone"};

/* Severity of a component's status: an error that stopped work outranks a part left unchanged for
 * want of inside pixels, which outranks success. */
int Severity(MLong r) { return r == 0 ? 0 : (r == ZGT_ERR_CLONE_EMPTY ? 1 : 2); }

void Keep(MLong *worst, MLong r) {
  if (Severity(r) > Severity(*worst)) *worst = r;
}

/* Sampling factor of one side for creation parameter 1: the smallest k (1, or from 2 up) with
 * side / k at most 50. */
MLong Factor(MLong side) {
  if (side <= 50) return 1;
  MLong k = 2;
  while (side / k > 50) ++k;
  return k;
}

inline MByte &Px(const GT31Mask *m, MLong x, MLong y) { return m->pData[y * m->lPitch + x]; }

/* Extracts the next 4-connected part of non-zero work-mask pixels into the component mask, its
 * bounding box into box (right and bottom exclusive). *row is where the seed scan resumes.
 * false: no part left. */
bool NextComponent(GT31Mask *work, GT31Mask *comp, MShort *stack, MLong capacity, MLong *row, MRECT *box) {
  const MRECT &r = work->rect;
  MLong sx = -1, sy = -1;
  for (; *row < r.bottom && sx < 0; ++*row)
    for (MLong x = r.left; x < r.right; ++x)
      if (Px(work, x, *row) != 0) {
        sx = x;
        sy = *row;
        break;
      }
  if (sx < 0) return false;
  --*row;  // the seed's row may hold further parts
  *box = {sx, sy, sx, sy};
  MLong n = 0;
  stack[0] = static_cast<MShort>(sx);
  stack[1] = static_cast<MShort>(sy);
  n = 1;
  while (n > 0) {
    --n;
    MLong x = stack[2 * n], y = stack[2 * n + 1];
    MByte v = Px(work, x, y);
    if (v == 0) continue;
    Px(comp, x, y) = v;
    Px(work, x, y) = 0;
    if (x < box->left) box->left = x;
    if (x > box->right) box->right = x;
    if (y < box->top) box->top = y;
    if (y > box->bottom) box->bottom = y;
    const MLong nb[4][2] = {{x, y + 1}, {x - 1, y}, {x + 1, y}, {x, y - 1}};
    for (const auto &p : nb) {
      if (n >= capacity - 4) break;
      if (p[0] < 0 || p[1] < 0 || p[0] >= work->lWidth || p[1] >= work->lHeight || Px(work, p[0], p[1]) == 0)
        continue;
      stack[2 * n] = static_cast<MShort>(p[0]);
      stack[2 * n + 1] = static_cast<MShort>(p[1]);
      ++n;
    }
  }
  box->right += 1;
  box->bottom += 1;
  if (box->left < r.left) box->left = r.left;
  if (box->top < r.top) box->top = r.top;
  if (box->right > r.right) box->right = r.right;
  if (box->bottom > r.bottom) box->bottom = r.bottom;
  return true;
}

/* Marks the first and last b pixels of every run of a line (the whole run when it is no longer
 * than 2b) in band. */
void MarkBand(const GT31Mask *m, GT31Mask *band, MLong b, bool horizontal) {
  MLong lines = horizontal ? m->lHeight : m->lWidth, len = horizontal ? m->lWidth : m->lHeight;
  for (MLong line = 0; line < lines; ++line) {
    auto at = [&](const GT31Mask *k, MLong a) -> MByte & { return horizontal ? Px(k, a, line) : Px(k, line, a); };
    MLong start = -1;
    for (MLong a = 0; a <= len; ++a) {
      bool in = a < len && at(m, a) > 64;
      if (in && start < 0) start = a;
      if (in || start < 0) continue;
      for (MLong k = start; k < a; ++k)
        if (a - start <= 2 * b || k < start + b || k >= a - b) at(band, k) = 128;
      start = -1;
    }
  }
}

/* One part: the caller has extracted it into ctx->component and gives its aligned box. Returns
 * the part's status; *fatal is set for the checks that end the whole call. */
MLong ClonePart(ASMCContext *ctx, GT31Image *backup, MLong x, MLong y, GT31Image *target, const MRECT &box,
                bool *fatal) {
  MHandle mem = ctx->hMem;
  MLong l4 = box.left & ~3, t4 = box.top & ~3;
  MLong w = box.right - l4, h = box.bottom - t4;
  GT31Mask comp = ctx->component;
  comp.pData += t4 * comp.lPitch + l4;
  comp.lWidth = w;
  comp.lHeight = h;
  comp.rect = {0, 0, w, h};
  GT31Image templ = ctx->imgTemplate;
  GT31ImgOffset(&templ, l4, t4);
  templ.lWidth = w;
  templ.lHeight = h;
  switch (ctx->lParameter) {
    case 0:
      ctx->lFx = ctx->lFy = 1;
      ctx->lPasses = w + h;
      break;
    case 1:
      ctx->lFx = Factor(w);
      ctx->lFy = Factor(h);
      ctx->lPasses = (h / ctx->lFy + w / ctx->lFx) / 2;
      break;
    default:
      ctx->lFx = ctx->lFy = ctx->lPasses = -1;
      break;
  }
  MLong r = GT31CreateSampleCloneMsk(mem, &ctx->sample, &comp, ctx->lFx, ctx->lFy);
  GT31Block block = {nullptr, 16, 0, 0, 0}, unsolved = {nullptr, 16, 0, 0, 0};
  if (r == 0 && ctx->lBoundaryWidth >= 1) r = GT31SetBoundarySmoothMask(mem, &comp, ctx->lBoundaryWidth, &ctx->boundary);
  if (r == 0) {
    if (target->lWidth != backup->lWidth || target->lHeight != backup->lHeight) {
      r = ZGT_ERR_SIZE;
      *fatal = true;
    } else if (target->dwFormat != backup->dwFormat || target->dwFormat != ctx->imgTemplate.dwFormat) {
      r = ZGT_ERR_FORMAT;
      *fatal = true;
    }
  }
  MRECT m;
  GT31BlkExt(&m, target->dwFormat);
  MLong ex = m.left, ey = m.top;
  if (r == 0) r = GT31B_Create(mem, &block, 16, w + 2 * ex, h + 2 * ey);
  if (r == 0 && ctx->lBoundaryWidth > 0) r = GT31B_Create(mem, &unsolved, 16, w + 2 * ex, h + 2 * ey);
  if (r == 0) {
    MLong px = x + l4, py = y + t4;
    if (GT31_FMT_CHROMA(target->dwFormat) != 0) px = (px + 1) & ~1;
    if (GT31_FMT_CHROMA(target->dwFormat) == 2) py = (py + 1) & ~1;
    MLong channels = static_cast<MLong>(target->dwFormat & 15) < 3 ? static_cast<MLong>(target->dwFormat & 15) : 3;
    for (MLong ch = 0; ch < channels && r == 0; ++ch) {
      r = GT31SetInitBlk(target, px, py, &templ, &comp, &block, ctx->lBoundaryWidth > 0 ? &unsolved : nullptr, ch);
      if (r != 0) break;
      GT31Block view = GT31SubBlock(&block, ex - 1, ey - 1, w + 2, h + 2);
      r = GT31SampleClone_I(mem, &view, &view, &ctx->sample, ctx->lPasses);
      if (r != 0) break;
      if (ctx->lBoundaryWidth > 0) {
        GT31Block before = GT31SubBlock(&unsolved, ex - 1, ey - 1, w + 2, h + 2);
        GT31MixBlkWithMask(&view, &before, &ctx->boundary, &view);
      }
      r = GT31SetBlk2Img(target, px, py, &block, ch);
    }
  }
  GT31B_Release(mem, &block);
  GT31B_Release(mem, &unsolved);
  GT31B_Release(mem, &ctx->boundary);
  GT31ReleaseSampleCloneMsk(mem, &ctx->sample);
  for (MLong j = 0; j < h; ++j) GT31JMemSet(comp.pData + j * comp.lPitch, 0, w);
  return r;
}

}  // namespace

GT31Image *TransToInteriorImgFmt(GT31Image *out, const ASMCImage *in) {
  // Public codes 0, 3 and 5 have no layout: their word is left as it is.
  static const MDWord kInterior[15] = {
      0,                GT31_FMT_GRAY,     GT31_FMT_BGR,      0,               GT31_FMT_BGR,
      0,                GT31_FMT_YUYV,     GT31_FMT_UYVY,     GT31_FMT_YUV,    GT31_FMT_YUV422P,
      GT31_FMT_YUV420P, GT31_FMT_YUV422LP, GT31_FMT_YUV420LP, GT31_FMT_Y1VY0U, GT31_FMT_YUV444P};
  ZGT_TransToInteriorImgFmt(out, in);
  MDWord f = in->dwFormat;
  out->dwFormat = f < 15 && kInterior[f] != 0 ? kInterior[f] : f;
  return out;
}

MLong GT31SC_Create(MHandle mem, MLong parameter, ASMCContext **handle) {
  ASMCContext *ctx = static_cast<ASMCContext *>(GT31JMemAlloc(mem, sizeof(ASMCContext)));
  *handle = ctx;
  if (ctx == nullptr) return ZGT_ERR_NO_MEMORY;
  GT31JMemSet(ctx, 0, sizeof *ctx);
  ctx->hMem = mem;
  ctx->lParameter = parameter;
  return 0;
}

MLong GT31SC_SetImgTemplate(ASMCContext *ctx, const GT31Image *image) {
  if (ctx == nullptr) return ZGT_ERR_NULL_CLONE;
  ctx->imgTemplate = *image;
  return 0;
}

MLong GT31SC_SetMskTemplate(ASMCContext *ctx, const GT31Image *mask) {
  if (ctx == nullptr) return ZGT_ERR_NULL_CLONE;
  ctx->mskTemplate = *mask;
  return 0;
}

MLong GT31SC_SetBoundary(ASMCContext *ctx, MLong width) {
  if (ctx == nullptr) return ZGT_ERR_NULL_CLONE;
  ctx->lBoundaryWidth = width;
  return 0;
}

MLong GT31SetBoundarySmoothMask(MHandle mem, const GT31Mask *component, MLong b, GT31Block *weights) {
  MLong w = component->lWidth, h = component->lHeight;
  GT31B_Release(mem, weights);
  MLong r = GT31B_Create(mem, weights, 16, w + 2, h + 2);
  if (r != 0) return r;
  GT31Mask band;
  if (GT31MaskCreate(mem, &band, w, h) != 0) return ZGT_ERR_NO_MEMORY;
  GT31MaskSet(&band, 0);
  band.rect = {0, 0, w, h};
  MarkBand(component, &band, b, true);
  MarkBand(component, &band, b, false);
  for (MLong j = 0; j < h + 2; ++j) GT31JMemSet(weights->pData + j * weights->lPitch, 0, w + 2);
  for (MLong j = 0; j < h; ++j)
    for (MLong i = 0; i < w; ++i)
      if (Px(component, i, j) > 64) weights->pData[(j + 1) * weights->lPitch + i + 1] = 255;
  r = GT31CGUsingThomas(mem, weights, &band, 4 * b, weights);
  if (r == ZGT_ERR_CLONE_EMPTY) r = 0;  // no band: the weights stay 255 inside
  GT31MaskRelease(mem, &band);
  return r;
}

void GT31MixBlkWithMask(GT31Block *solved, const GT31Block *unsolved, const GT31Block *weights, const GT31Block *view) {
  for (MLong r = 0; r < view->lHeight; ++r)
    for (MLong c = 0; c < view->lWidth; ++c) {
      MLong wgt = weights->pData[r * weights->lPitch + c];
      MLong s = solved->pData[r * solved->lPitch + c], u = unsolved->pData[r * unsolved->lPitch + c];
      solved->pData[r * solved->lPitch + c] = static_cast<MByte>((s * wgt + 127 + u * (255 - wgt)) / 255);
    }
}

MLong GT31SC_Clone(ASMCContext *ctx, GT31Image *backup, MLong x, MLong y, GT31Image *target) {
  if (ctx == nullptr) return ZGT_ERR_NULL_CLONE;
  // The backup receives a copy of the target before anything else, but only when it can hold it.
  if (backup->lWidth != target->lWidth || backup->lHeight != target->lHeight) return ZGT_ERR_SIZE;
  MLong r = GT31ImgCpy(target, backup);
  if (r != 0) return r;
  MHandle mem = ctx->hMem;
  MLong w = ctx->mskTemplate.lWidth, h = ctx->mskTemplate.lHeight;
  if (w < 1 || h < 1) return 0;
  // Templates that were never given, or an image template smaller than the mask, cannot be read.
  if (ctx->mskTemplate.pBuffer == nullptr && ctx->mskTemplate.ppPlane[0] == nullptr) return ZGT_ERR_NULL;
  if (ctx->imgTemplate.pBuffer == nullptr && ctx->imgTemplate.ppPlane[0] == nullptr) return ZGT_ERR_NULL;
  if (ctx->imgTemplate.lWidth < w || ctx->imgTemplate.lHeight < h) return ZGT_ERR_SIZE;
  if (w > 32767 || h > 32767) return ZGT_ERR_FORMAT;  // the fill keeps 16-bit coordinates
  GT31Mask work;
  if (GT31MaskCreate(mem, &work, w, h) != 0) return ZGT_ERR_NO_MEMORY;
  r = GT31SetMskClone(&ctx->mskTemplate, &work);
  if (r != 0) {
    GT31MaskRelease(mem, &work);
    return r;
  }
  if (GT31MaskCreate(mem, &ctx->component, w, h) != 0) {
    GT31MaskRelease(mem, &work);
    return ZGT_ERR_NO_MEMORY;
  }
  GT31MaskSet(&ctx->component, 0);
  MLong worst = 0, row = work.rect.top;
  for (;;) {
    MShort *stack = static_cast<MShort *>(GT31JMemAlloc(mem, w * h * 2 * static_cast<MLong>(sizeof(MShort))));
    if (stack == nullptr) {
      Keep(&worst, ZGT_ERR_NO_MEMORY);
      break;
    }
    MRECT box;
    bool found = NextComponent(&work, &ctx->component, stack, w * h, &row, &box);
    GT31JMemFree(mem, stack);
    if (!found) break;
    bool fatal = false;
    MLong part = ClonePart(ctx, backup, x, y, target, box, &fatal);
    if (fatal) {
      worst = part;
      break;
    }
    Keep(&worst, part);
  }
  GT31MaskRelease(mem, &ctx->component);
  GT31MaskRelease(mem, &work);
  return worst;
}

void GT31SC_Release(ASMCContext *ctx) {
  if (ctx == nullptr) return;
  MHandle mem = ctx->hMem;
  GT31MaskRelease(mem, &ctx->component);
  GT31ReleaseSampleCloneMsk(mem, &ctx->sample);
  GT31B_Release(mem, &ctx->boundary);
  GT31JMemFree(mem, ctx);
}

MLong ASMC_Create(MHandle mem, MLong parameter, ASMCHandle *handle) {
  if (handle == nullptr) return ZGT_ERR_NULL;
  return GT31SC_Create(mem, parameter, handle);
}

MLong ASMC_SetImgTemplate(ASMCHandle handle, const ASMCImage *image) {
  if (handle == nullptr) return ZGT_ERR_NULL_CLONE;
  if (image == nullptr) return ZGT_ERR_NULL;
  GT31Image in;
  return GT31SC_SetImgTemplate(handle, TransToInteriorImgFmt(&in, image));
}

MLong ASMC_SetMskTemplate(ASMCHandle handle, const ASMCImage *mask) {
  if (handle == nullptr) return ZGT_ERR_NULL_CLONE;
  if (mask == nullptr) return ZGT_ERR_NULL;
  GT31Image in;
  return GT31SC_SetMskTemplate(handle, TransToInteriorImgFmt(&in, mask));
}

MLong ASMC_SetBoundary(ASMCHandle handle, MLong width) { return GT31SC_SetBoundary(handle, width); }

MLong ASMC_Clone(ASMCHandle handle, ASMCImage *backup, MLong x, MLong y, ASMCImage *target, MLong, MLong) {
  if (handle == nullptr) return ZGT_ERR_NULL_CLONE;
  if (backup == nullptr || target == nullptr) return ZGT_ERR_NULL;
  GT31Image b, t;
  TransToInteriorImgFmt(&b, backup);
  TransToInteriorImgFmt(&t, target);
  return GT31SC_Clone(handle, &b, x, y, &t);
}

MLong ASMC_Release(ASMCHandle handle) {
  GT31SC_Release(handle);
  return 0;
}

const LibraryVersion *ASMC_GetVersion(void) { return &kVersion; }
