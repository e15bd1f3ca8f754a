// Post-processor front end: handle creation (format mapping, scales, aspect fit, block path and
// routine choice), rectangle processing with the split into aligned cores and edge strips,
// rectangle mapping between the two sides, and destruction.
#include <algorithm>
#include <cstring>

#include "ampp_internal.h"
#include "ampp_tuned.h"

namespace {

// Handle record: lBlock keeps the caller's block request, which tells MPProcess whether to split
// rectangles, and sub holds the sub-handles. Only sub[0] is filled unless lBlock is
// MPP_BLOCK_SPLIT, in which case sub[i] was built with block path i + 1. The record is zero-filled
// at creation, so unbuilt slots stay null.
struct MPPHandleRec {
  MLong lBlock;
  MPPSubHandle *sub[3];
};

// Windows wider or taller than this would overflow the routines' 16.16 position arithmetic.
constexpr MLong kMaxExtent = MPP_MAX_EXTENT;

MLong s_Clamp(MLong v, MLong lo, MLong hi) { return v < lo ? lo : v > hi ? hi : v; }

MBool s_IsPacked422(MLong code) { return code >= 0x200 && code <= 0x203; }

// Both round toward zero through integer division: with a = 4, 10 gives 8 down and 12 up, and
// s_RoundDown(-5, 4) gives -4.
MLong s_RoundDown(MLong v, MLong a) { return v / a * a; }
MLong s_RoundUp(MLong v, MLong a) { return (v + a - 1) / a * a; }

// A null sub-handle is ignored. The code buffer, table and palette are read from the record, so
// the record itself is freed last.
void s_FreeSub(MPPSubHandle *sh) {
  if (!sh) return;
  g_ppCodeBuffer.release(sh->hCode);
  MMemFree(nullptr, sh->pTable);
  MMemFree(nullptr, sh->pPalette);
  MMemFree(nullptr, sh);
}

// Routine rectangle (routine coordinates) of a destination rectangle already inside the window.
void s_ToRoutine(const MPPSubHandle *sh, const MRECT &r, PPCall *c) {
  // Steps run in a fixed order. The rectangle is made window-relative, mirrored up-down and then
  // left-right inside the unswapped destination window, exchanged, and offset by the routine
  // origin. MPPAlign undoes these steps in reverse order, so the two must change together.
  MRECT q = {r.left - sh->dstX, r.top - sh->dstY, r.right - sh->dstX, r.bottom - sh->dstY};
  const MRECT window = {0, 0, sh->dstW, sh->dstH};
  if (sh->bMirrorUD) FlipUpDownRect(&window, &q);
  if (sh->bMirrorLR) MFlipLeftRightRect(&window, &q);
  if (sh->bSwap) MSwapRect(&q);
  c->x0 = q.left + sh->routineX;
  c->y0 = q.top + sh->routineY;
  c->x1 = q.right + sh->routineX;
  c->y1 = q.bottom + sh->routineY;
}

// In MPPAlign, all four coordinates at zero mark the rectangle to be computed from the other one.
MBool s_IsZero(const MRECT *r) { return !r->left && !r->top && !r->right && !r->bottom; }

// Fills the three plane pointers a side's channels read; false when a needed plane is missing.
MBool s_Planes(const PPSide &s, MByte *const in[3], MByte *out[3]) {
  out[0] = in[0], out[1] = in[1], out[2] = in[2];
  if (!out[0]) return MFalse;
  if (s.kind == PP_KIND_YUV && s.planes == 3) {
    // Interleaved chroma: the caller may pass only one chroma pointer, and the other is taken one
    // byte over. With twoPlaneVFirst and the pointer in slot 1 at address A, V is read at A and U
    // at A + 1. Without it, U is at A and V at A + 1.
    if (s.ch[1].step == 2 && s.ch[1].plane == 1) { // two-plane: interleaved chroma
      if (!out[2]) {
        if (!out[1]) return MFalse;
        if (s.twoPlaneVFirst) out[2] = out[1], out[1] = out[1] + 1;
        else out[2] = out[1] + 1;
      }
      // When only slot 2 is given, slot 1 is taken one byte after it.
      if (!out[1]) out[1] = out[2] + 1;
    }
    if (!out[1] || !out[2]) return MFalse;
  }
  return MTrue;
}

} // namespace

// Tells whether the block-aligned cores of every band of a rotated rectangle can go to the tuned
// kernel in one call. It needs the swap, a tuned plan, no generated code, a block routine without
// the 2x zoom, and more than one band. When it returns true, *all holds the union of the band
// cores in routine coordinates, and s_ProcessSub then converts only the ragged strips.
MBool PPTurnedCoreInOne(const MPPSubHandle *sh, const MRECT &r, MLong band, PPCall *all) {
  const PPTunedPlan &t = sh->tuned;
  if (!sh->bSwap || !t.on || !(t.rgbTurned || t.rowsTurned || t.transposed || t.filtered) || !pp_tuned_kernels ||
      sh->pfnGenerated ||
      sh->lRoutineKind != 0 || sh->plan.zoom2 || r.bottom - r.top <= band)
    return MFalse;
  const MLong bw = sh->plan.bw, bh = sh->plan.bh;
  if (bw * bh <= 1) return MFalse;
  MLong covered = 0;
  // x1 = -1 < x0 = 0 marks that no band has been seen yet.
  all->x0 = 0, all->x1 = -1;
  for (MLong top = r.top; top < r.bottom; top += band) {
    const MRECT b = {r.left, top, r.right, std::min(top + band, r.bottom)};
    PPCall c = *all;
    s_ToRoutine(sh, b, &c);
    // Each band's core is rounded down to whole blocks from that band's own start, as s_ProcessSub
    // does. In rotated output, bands of destination rows become ranges of routine columns.
    const MLong x1 = c.x0 + (c.x1 - c.x0) / bw * bw, y1 = c.y0 + (c.y1 - c.y0) / bh * bh;
    if (x1 <= c.x0 || y1 <= c.y0) return MFalse;
    if (all->x1 < all->x0) all->x0 = c.x0, all->x1 = x1, all->y0 = c.y0, all->y1 = y1;
    // All cores must share one row span. The covered widths are summed so that a gap between bands
    // shows up against the span of the union: ranges [0,32) and [32,64) cover 64 of a 64-wide
    // union.
    if (c.y0 != all->y0 || y1 != all->y1) return MFalse;
    all->x0 = std::min(all->x0, c.x0), all->x1 = std::max(all->x1, x1);
    covered += x1 - c.x0;
  }
  return covered == all->x1 - all->x0; // else a gap: some band's core stops short of the next
}

namespace {

// One sub-handle's conversion of a destination rectangle (null: the whole window).
MRESULT s_ProcessSub(const MPPSubHandle *sh, MByte *const dstPlanes[3], const MRECT *rect, const MLong dstPitches[3],
                     MByte *const srcPlanes[3], const MLong srcPitches[3]) {
  if (!sh || !dstPlanes || !dstPitches || !srcPlanes || !srcPitches) return MERR_INVALID_PARAM;
  // The default is the whole destination window. A given rectangle is adjusted against the window,
  // and an empty result succeeds without converting anything.
  const MRECT window = {sh->dstX, sh->dstY, sh->dstX + sh->dstW, sh->dstY + sh->dstH};
  MRECT r = window;
  if (rect) RectCopy(&r, rect);
  AdjustRect(&r, &window);
  if (r.left >= r.right || r.top >= r.bottom) return MOK;
  PPCall call;
  MByte *src[3];
  // Missing required planes on either side fail with MERR_INVALID_PARAM before anything is
  // written.
  if (!s_Planes(sh->dst, dstPlanes, call.dst) || !s_Planes(sh->src, srcPlanes, src)) return MERR_INVALID_PARAM;
  for (int i = 0; i < 3; ++i) {
    call.src[i] = src[i];
    call.dstPitch[i] = dstPitches[i];
    call.srcPitch[i] = srcPitches[i];
  }
  // A sub-handle without a routine validates its arguments and then returns success.
  if (!sh->pfnRoutine) return MOK;
  // Rotated output goes in bands of destination rows so that its writes stay in cache.
  const MLong band = sh->bSwap ? (sh->lLevel == 4 ? 64 : 32) : r.bottom - r.top;
  PPCall all = call;
  // After a merged call the loop below skips each band's core and converts only its strips.
  const MBool merged = PPTurnedCoreInOne(sh, r, band, &all);
  if (merged) PPRunTuned(sh, &all, pp_tuned_kernels);
  for (MLong top = r.top; top < r.bottom; top += band) {
    MRECT b = {r.left, top, r.right, std::min(top + band, r.bottom)};
    s_ToRoutine(sh, b, &call);
    // Example with 2x2 blocks and a routine rectangle x 0..7, y 0..5: the core is x 0..6, y 0..4.
    // The right strip is x 6..7 over the core rows only, and the bottom strip is y 4..5 over the
    // full width, corner included. No pixel is therefore converted twice, and the strips always go
    // to pfnRoutine.
    if (sh->lRoutineKind == 0 && sh->plan.bw * sh->plan.bh > 1) {
      // Block routines serve whole blocks; the ragged right and bottom strips are converted by
      // separate calls whose blocks start at the strip. Generated code and the portable kernel
      // split alike, so both give the same bytes.
      const MLong bw = sh->plan.bw * (sh->plan.zoom2 ? 2 : 1), bh = sh->plan.bh * (sh->plan.zoom2 ? 2 : 1);
      PPCall core = call;
      core.x1 = call.x0 + (call.x1 - call.x0) / bw * bw;
      core.y1 = call.y0 + (call.y1 - call.y0) / bh * bh;
      if (core.x1 > core.x0 && core.y1 > core.y0 && !merged) {
        if (sh->pfnGenerated) sh->pfnGenerated(&core, sh);
        else if (sh->tuned.on && pp_tuned_kernels) PPRunTuned(sh, &core, pp_tuned_kernels);
        else sh->pfnRoutine(sh, &core);
      }
      if (core.x1 < call.x1 && core.y1 > core.y0) {
        PPCall s = call;
        s.x0 = core.x1, s.y1 = core.y1;
        sh->pfnRoutine(sh, &s);
      }
      if (core.y1 < call.y1) {
        PPCall s = call;
        s.y0 = core.y1;
        sh->pfnRoutine(sh, &s);
      }
    } else if (sh->pfnGenerated) {
      sh->pfnGenerated(&call, sh);
    } else if (sh->tuned.on && pp_tuned_kernels) {
      PPRunTuned(sh, &call, pp_tuned_kernels);
    } else {
      sh->pfnRoutine(sh, &call);
    }
  }
  return MOK;
}

// These are the w[1] values that block path 4 accepts. The routine choice maps 0 and 3 to their
// own variants and takes the rest as the 270 variant.
MBool s_Rot035(MLong w1) { return w1 == 0 || w1 == 3 || w1 == 5; }

// Sub-handle creation: one conversion routine for the pair of descriptions and the parameters.
MRESULT MPPCreateIn(const MPPImageDesc *pDst, const MPPImageDesc *pSrc, const MPPParams *pParams, MPPSubHandle **out) {
  *out = nullptr;
  if (!pDst || !pSrc || !pParams) return MERR_INVALID_PARAM;
  // A zero or negative size is an invalid parameter, while a size above kMaxExtent is reported as
  // unsupported.
  if (!pDst->lWidth || !pDst->lHeight || !pSrc->lWidth || !pSrc->lHeight) return MERR_INVALID_PARAM;
  if (pDst->lWidth < 0 || pDst->lHeight < 0 || pSrc->lWidth < 0 || pSrc->lHeight < 0) return MERR_INVALID_PARAM;
  if (pDst->lWidth > kMaxExtent || pDst->lHeight > kMaxExtent || pSrc->lWidth > kMaxExtent ||
      pSrc->lHeight > kMaxExtent)
    return MERR_UNSUPPORTED;
  const MLong *w = pParams->lWord;
  MPPSubHandle *sh = static_cast<MPPSubHandle *>(MMemAlloc(nullptr, sizeof(MPPSubHandle)));
  if (!sh) return MERR_NO_MEMORY;
  // Zero-filling means fail sees null in every pointer field not yet set.
  std::memset(sh, 0, sizeof(*sh));
  // Releases whatever the sub-handle has gathered so far and passes the error code through.
  auto fail = [&](MRESULT r) {
    s_FreeSub(sh);
    return r;
  };
  MPPPixelDesc dpd, spd;
  MRESULT res = MMapPixel(&dpd, pDst);
  if (res) return fail(res);
  if ((res = MMapPixel(&spd, pSrc))) return fail(res);
  if ((res = PPSetupSide(&sh->dst, dpd))) return fail(res);
  if ((res = PPSetupSide(&sh->src, spd))) return fail(res);
  if (sh->dst.kind == PP_KIND_PALETTE) return fail(MERR_UNSUPPORTED); // palettes are read, not written
  if (sh->src.kind == PP_KIND_PALETTE) {
    // The entries are taken at creation, as generated code carries them behind its instructions;
    // the portable kernel reads the same copy.
    const MLong bytes = 4L << sh->src.bpp;
    sh->pPalette = static_cast<MByte *>(MMemAlloc(nullptr, bytes));
    if (!sh->pPalette) return fail(MERR_NO_MEMORY);
    std::memcpy(sh->pPalette, sh->src.pd.pPalette, static_cast<size_t>(bytes));
    sh->src.pd.pPalette = sh->pPalette;
  }
  // Negative alpha becomes 0 and values above 255 become 255.
  sh->alpha = std::min<MLong>(w[MPP_PARAM_ALPHA] < 0 ? 0 : w[MPP_PARAM_ALPHA], 255);
  sh->lOrientation = w[MPP_PARAM_ORIENTATION];
  sh->lSampling = w[MPP_PARAM_SAMPLING];
  sh->bDither = w[MPP_PARAM_DITHER] == 1;
  // w[1] bit 0 exchanges the axes, bit 1 mirrors left-right and bit 2 mirrors up-down. For
  // example, w[1] = 3 is the swap plus the left-right mirror.
  sh->bSwap = (w[1] & 1) != 0;
  sh->bMirrorLR = (w[1] & 2) != 0;
  sh->bMirrorUD = (w[1] & 4) != 0;
  sh->srcX = w[MPP_PARAM_SRC_X], sh->srcY = w[MPP_PARAM_SRC_Y];
  sh->srcW = pSrc->lWidth, sh->srcH = pSrc->lHeight;
  sh->dstX = w[MPP_PARAM_DST_X], sh->dstY = w[MPP_PARAM_DST_Y];
  sh->dstW = pDst->lWidth, sh->dstH = pDst->lHeight;
  // Offsets must not be negative, and each window must end within kMaxExtent.
  if (sh->srcX < 0 || sh->srcY < 0 || sh->dstX < 0 || sh->dstY < 0 || sh->srcX + sh->srcW > kMaxExtent ||
      sh->srcY + sh->srcH > kMaxExtent || sh->dstX + sh->dstW > kMaxExtent || sh->dstY + sh->dstH > kMaxExtent)
    return fail(MERR_INVALID_PARAM);

  // Scales in routine orientation: source pixels per destination pixel.
  MLong rw = sh->bSwap ? sh->dstH : sh->dstW, rh = sh->bSwap ? sh->dstW : sh->dstH;
  // 16.16 values, truncated. A 640-wide source on a 320-wide routine axis gives stepX 0x20000
  // (2.0) and invX 0x8000 (0.5).
  sh->stepX = static_cast<MLong>(static_cast<double>(sh->srcW) / rw * 65536.0);
  sh->stepY = static_cast<MLong>(static_cast<double>(sh->srcH) / rh * 65536.0);
  sh->invX = static_cast<MLong>(static_cast<double>(rw) / sh->srcW * 65536.0);
  sh->invY = static_cast<MLong>(static_cast<double>(rh) / sh->srcH * 65536.0);
  PPAdjust adj = {s_Clamp(w[MPP_PARAM_BRIGHTNESS], -128, 128), s_Clamp(w[MPP_PARAM_CONTRAST], -128, 128),
                  s_Clamp(w[MPP_PARAM_SATURATION], -128, 128)};
  sh->adj = adj;
  const MBool adjusted = adj.brightness || adj.contrast || adj.saturation;
  // Filtering is requested by w[0] == 2 but is dropped when both steps are exactly one pixel.
  sh->bResample = w[0] == 2 && !(sh->stepX == 0x10000 && sh->stepY == 0x10000);
  sh->lLevel = w[MPP_PARAM_LEVEL];

  // Block path.
  const MLong sc = sh->src.pd.lCode, dc = sh->dst.pd.lCode;
  const MBool srcI420 = sc == PP_CODE_I420, unscaled0 = sh->stepX == 0x10000 && sh->stepY == 0x10000;
  MLong path = w[MPP_PARAM_BLOCK];
  // The split request counts as path 1 here, and any value outside 2..4 also becomes 1.
  if (path == MPP_BLOCK_SPLIT) path = 1;
  if (path < 2 || path > 4) path = 1;
  // Codes 0x300 and 0x400 on either side, or a palette source, allow only path 1.
  if (sc == 0x300 || sc == 0x400 || dc == 0x300 || dc == 0x400 || sh->src.kind == PP_KIND_PALETTE) path = 1;
  // Path 4 serves only filtered I420 to I420 with w[1] of 0, 3 or 5; every other path 4 request
  // falls back to path 3.
  if (path == 4 && !(sh->bResample && srcI420 && dc == PP_CODE_I420 && s_Rot035(w[1]))) path = 3;
  if (path == 3) {
    // The first matching condition moves path 3 down to path 2. The remaining cases keep path 3.
    if (srcI420 && dc == PP_CODE_NV12 && (sh->bResample || !s_Rot035(w[1]))) path = 2;
    else if ((sh->bResample || s_IsPacked422(sc) || s_IsPacked422(dc)) && !unscaled0) path = 2;
    else if ((dc == PP_CODE_NV21 || dc == PP_CODE_NV12) && !srcI420) path = 2;
    else if (sh->src.kind == PP_KIND_RGB && sh->src.pos[0] == 16 && sh->src.pos[1] == 8 && sh->src.pos[2] == 0 &&
             dc == PP_CODE_NV12)
      path = 2;
  }

  // Source clip rectangle, kept inside the source window.
  MLong cl = w[13], ct = w[14], cr = w[15], cb = w[16];
  // An all-zero clip means the whole source window. The clamps keep left and top on a real pixel
  // and right and bottom at least one past them, so the clip is never empty. For example, with
  // srcX 0 and srcW 100, a left of 150 becomes 99 and the right becomes 100. The clip follows the
  // window before the aspect fit.
  if (!cl && !ct && !cr && !cb) cl = sh->srcX, ct = sh->srcY, cr = sh->srcX + sh->srcW, cb = sh->srcY + sh->srcH;
  cl = s_Clamp(cl, sh->srcX, sh->srcX + sh->srcW - 1);
  ct = s_Clamp(ct, sh->srcY, sh->srcY + sh->srcH - 1);
  cr = s_Clamp(cr, cl + 1, sh->srcX + sh->srcW);
  cb = s_Clamp(cb, ct + 1, sh->srcY + sh->srcH);
  sh->clip[0] = cl, sh->clip[1] = ct, sh->clip[2] = cr, sh->clip[3] = cb;

  // Aspect fit, in routine orientation (x along the source's x).
  if (sh->stepX != sh->stepY && (w[MPP_PARAM_FIT] & 3)) {
    // Fit margins are rounded to the block alignment of the path: 2 for path 2, 4 for path 3, and
    // 1 otherwise.
    const MLong a = path == 2 ? 2 : path == 3 ? 4 : 1;
    // These references alias the routine axes onto the destination fields, so with the swap a
    // change to dOffX moves dstY.
    MLong &dOffX = sh->bSwap ? sh->dstY : sh->dstX, &dOffY = sh->bSwap ? sh->dstX : sh->dstY;
    MLong &dW = sh->bSwap ? sh->dstH : sh->dstW, &dH = sh->bSwap ? sh->dstW : sh->dstH;
    if (w[MPP_PARAM_FIT] & 1) {
      if (sh->stepX <= sh->stepY) { // x too long
        // Shrinks the destination to the source's proportions. Example: source 640x480 on a
        // routine 400x200 gives stepX 1.6 < stepY 2.4. ne = 200 * 640 / 480 = 266 and m = (401 -
        // 266) / 2 = 67, so the output starts 67 columns in and is 266 wide at step 2.4. With a =
        // 4, ne = 264 and m = 68.
        MLong ne = s_RoundDown(static_cast<MLong>(static_cast<int64_t>(dH) * sh->srcW / sh->srcH), a);
        MLong m = s_RoundUp((dW + 1 - ne) / 2, a);
        if (ne > 0 && dW - 2 * m > 0) dOffX += m, dW -= 2 * m, sh->stepX = sh->stepY, sh->invX = sh->invY;
      } else {
        MLong ne = s_RoundDown(static_cast<MLong>(static_cast<int64_t>(dW) * sh->srcH / sh->srcW), a);
        MLong m = s_RoundUp((dH + 1 - ne) / 2, a);
        if (ne > 0 && dH - 2 * m > 0) dOffY += m, dH -= 2 * m, sh->stepY = sh->stepX, sh->invY = sh->invX;
      }
    }
    // This runs only if bit 0 left the steps unequal, for example because the margin would have
    // consumed the whole axis.
    if ((w[MPP_PARAM_FIT] & 2) && sh->stepX != sh->stepY) {
      if (sh->stepX > sh->stepY) { // source too wide
        // Crops the source instead. Example: 640x480 onto 300x300 gives stepX 2.13 > stepY 1.6. ne
        // = 480 and m = (641 - 480) / 2 = 80, so the source starts at column 80, is 480 wide, and
        // both steps become 1.6.
        MLong ne = s_RoundDown(static_cast<MLong>(static_cast<int64_t>(sh->srcH) * dW / dH), a);
        MLong m = s_RoundUp((sh->srcW + 1 - ne) / 2, a);
        if (ne > 0 && sh->srcW - 2 * m > 0) sh->srcX += m, sh->srcW -= 2 * m, sh->stepX = sh->stepY, sh->invX = sh->invY;
      } else {
        MLong ne = s_RoundDown(static_cast<MLong>(static_cast<int64_t>(sh->srcW) * dH / dW), a);
        MLong m = s_RoundUp((sh->srcH + 1 - ne) / 2, a);
        if (ne > 0 && sh->srcH - 2 * m > 0) sh->srcY += m, sh->srcH -= 2 * m, sh->stepY = sh->stepX, sh->invY = sh->invX;
      }
    }
  }
  // The routine origin is taken after the fit, so it includes any fit offset.
  sh->routineX = sh->bSwap ? sh->dstY : sh->dstX;
  sh->routineY = sh->bSwap ? sh->dstX : sh->dstY;

  // Conversion class and table.
  const MBool srcRgb = sh->src.kind == PP_KIND_RGB || sh->src.kind == PP_KIND_PALETTE;
  const MBool dstRgb = sh->dst.kind == PP_KIND_RGB;
  sh->cls = srcRgb ? (dstRgb ? PP_RGB2RGB : PP_RGB2YUV) : (dstRgb ? PP_YUV2RGB : PP_YUV2YUV);
  if (sh->cls == PP_YUV2YUV)
    sh->bTableYuv = adjusted || ((sh->src.standard & 3) != (sh->dst.standard & 3));
  if (sh->cls == PP_YUV2RGB) {
    sh->pTable = PPBuildYuv2RgbTable(sh->src.standard, sh->dst, adj, &sh->rgbLayout);
    if (!sh->pTable) return fail(MERR_NO_MEMORY);
    sh->lTableSize = sh->rgbLayout.size;
  } else if (sh->bTableYuv) {
    sh->pTable = PPBuildYuv2YuvTable(sh->src.standard, sh->dst.standard, adj);
    if (!sh->pTable) return fail(MERR_NO_MEMORY);
    sh->lTableSize = 512;
  }

  // Steps are checked after the fit. Truncation gives 0 once the routine axis is over 65536 times
  // the source.
  if (sh->stepX <= 0 || sh->stepY <= 0) return fail(MERR_INVALID_PARAM);
  const MBool unscaled = sh->stepX == 0x10000 && sh->stepY == 0x10000;
  const MBool zoom2 = sh->stepX == 0x8000 && sh->stepY == 0x8000;
  // Unscaled conversions drop path 4 to path 3, and a YUV table also drops path 3 to path 2.
  if (unscaled && path == 4) path = 3;
  if (unscaled && sh->bTableYuv && path == 3) path = 2;
  sh->lBlock = path;

  // Routine choice.
  const MBool dst16 = dstRgb && sh->dst.bpp == 16;
  // Only 5-6-5 with red at bit 11, green at bit 5 and blue at bit 0 qualifies.
  const MBool dst565 = dst16 && sh->dst.pos[0] == 11 && sh->dst.size[0] == 5 && sh->dst.pos[1] == 5 &&
                       sh->dst.size[1] == 6 && sh->dst.pos[2] == 0 && sh->dst.size[2] == 5;
  const MBool dither = w[MPP_PARAM_DITHER] == 1;
  const MLong w1 = w[1];
  PPHandWritten hand = PP_H_NONE;
  PPTemplate tmpl = PP_T_NONE;
  // The first matching case wins. Hand-written routines serve only exact combinations; everything
  // else gets a template chosen by path.
  if (sc == PP_CODE_YYUV || sc == PP_CODE_YYVU) {
    // Only the unscaled, unrotated conversion into 5-6-5 exists for this layout.
    if (sc == PP_CODE_YYUV && sh->cls == PP_YUV2RGB && dst565 && unscaled && w1 == 0)
      hand = PP_H_YYUV_RGB565_NORESAMPLE;
    else
      return fail(MERR_UNSUPPORTED);
  } else if (sh->cls == PP_YUV2RGB && srcI420 && dst565 && dither && w1 == 0 && path == 3 && !adjusted &&
             (w[0] == 1 || unscaled)) {
    hand = unscaled ? PP_H_I420_RGB565_NORESAMPLE : PP_H_I420_RGB565;
  } else if (sh->cls == PP_YUV2YUV && srcI420 && dc == PP_CODE_NV21 && unscaled && w1 == 0 && path == 3 && !adjusted) {
    hand = PP_H_I420_NV21_NORESAMPLEROTATE;
  } else if (sh->cls == PP_RGB2RGB && sh->src.kind == PP_KIND_RGB && sh->src.bpp == 24 && sh->src.pos[0] == 16 &&
             sh->src.pos[1] == 8 && sh->src.pos[2] == 0 && dst565 && dither && w1 == 0 && path == 3 && !adjusted &&
             (unscaled || w[0] == 1)) {
    hand = unscaled ? PP_H_RGB888_RGB565_DITHER_NORESAMPLE : PP_H_RGB888_RGB565_DITHER;
  } else if (path == 4) {
    hand = w1 == 0 ? PP_H_I420_BILINEAR : w1 == 3 ? PP_H_I420_BILINEAR_90 : PP_H_I420_BILINEAR_270;
  } else if (path == 3 && srcI420 && dc == PP_CODE_NV12) {
    hand = unscaled && w1 == 0 ? PP_H_I420_NV12_NORESAMPLE
           : w1 == 3           ? PP_H_I420_NV12_RESAMPLE_90
           : w1 == 5           ? PP_H_I420_NV12_RESAMPLE_270
                               : PP_H_I420_NV12_RESAMPLE;
  } else if (path == 3 && !unscaled) {
    // The video 2x2 template is picked here only at the exact 2x zoom into 16-bit RGB, since
    // PPPlanTemplate rejects it at any other scale except one.
    if (sh->cls == PP_YUV2RGB && zoom2 && dst16) tmpl = PP_T_VIDEO_2X2;
    else if (sh->cls == PP_YUV2RGB || sh->cls == PP_RGB2RGB) tmpl = PP_T_RGB_2X2_STRETCH;
    else tmpl = PP_T_YUV_4X4_STRETCH;
  } else if (path == 3) {
    const MBool twoPlane420 = dc == PP_CODE_NV12 || dc == PP_CODE_NV21;
    if (s_IsPacked422(sc) || s_IsPacked422(dc) || sh->cls == PP_YUV2YUV ||
        (sh->cls == PP_RGB2YUV && twoPlane420 && w1 != 0))
      tmpl = PP_T_ANY2ANY_FIX;
    else
      tmpl = PP_T_VIDEO_2X2;
  } else if (path == 2) {
    // Path 2 uses the fixed template when unscaled and the stretching template otherwise.
    tmpl = unscaled ? PP_T_ANY2ANY_FIX : PP_T_ANY2ANY_STRETCH;
  } else {
    tmpl = PP_T_ANY2ANY;
  }
  sh->hand = hand;
  sh->tmpl = tmpl;
  if (hand != PP_H_NONE) {
    // lRoutineKind 1 keeps s_ProcessSub from splitting into block cores and PPTurnedCoreInOne from
    // merging bands.
    sh->lRoutineKind = 1;
    sh->pfnRoutine = PPHandWrittenRoutine(hand);
    PPSetupTuned(sh); // (the routines that have a twin)
  } else {
    // PPPlanTemplate rejects combinations its templates cannot serve, and that error fails the
    // creation.
    if ((res = PPPlanTemplate(sh, tmpl))) return fail(res);
    sh->pfnRoutine = PPRunTemplate;
    // Generated code where the processor runs it. A code buffer that cannot be had (-1) or locked
    // (-2) fails the creation; a case the generator does not cover, or pages that cannot be made
    // executable, leave the portable kernel in charge, or its tuned twin where one serves the case.
    res = PPCompileTemplate(sh);
    if (res == -1 || res == -2) return fail(res);
    PPSetupTuned(sh);
  }
  *out = sh;
  return MOK;
}

} // namespace

const MPPSubHandle *PPSubHandleOf(MPPHandle h, int i) {
  // Returns null for a null handle or an index outside 0..2. Slots 1 and 2 are null unless the
  // handle was created split.
  return h && i >= 0 && i < 3 ? static_cast<MPPHandleRec *>(h)->sub[i] : nullptr;
}

extern "C" {

MRESULT MPPCreate(const MPPImageDesc *pDst, const MPPImageDesc *pSrc, const MPPParams *pParams, MPPHandle *phHandle) {
  // The output is cleared first, so the caller sees null after any failure.
  if (!phHandle) return MERR_INVALID_PARAM;
  *phHandle = nullptr;
  if (!pDst || !pSrc || !pParams) return MERR_INVALID_PARAM;
  MPPHandleRec *h = static_cast<MPPHandleRec *>(MMemAlloc(nullptr, sizeof(MPPHandleRec)));
  if (!h) return MERR_NO_MEMORY;
  std::memset(h, 0, sizeof(*h));
  h->lBlock = pParams->lWord[MPP_PARAM_BLOCK];
  // Work on copies: 32-bit RGB with an alpha byte converts as 32-bit RGB, and dithering only
  // applies to 16-bit RGB destinations. The caller's records are never written.
  MPPImageDesc dst = *pDst, src = *pSrc;
  MPPParams prm = *pParams;
  for (MPPImageDesc *d : {&dst, &src}) {
    if (d->dwColorID == 0x37001777) d->dwColorID = 0x17001777;
    if (d->dwColorID == 0x37000777) d->dwColorID = 0x17000777;
  }
  if ((dst.dwColorID >> 24) != 0x15) prm.lWord[MPP_PARAM_DITHER] = 0;
  MRESULT res = MOK;
  // Split creation builds three sub-handles with block paths 1, 2 and 3, each still subject to the
  // downgrades in MPPCreateIn. It stops at the first error, and MPPDestroy frees those already
  // made.
  if (h->lBlock == MPP_BLOCK_SPLIT) {
    for (int i = 0; i < 3 && !res; ++i) {
      MPPParams p = prm;
      p.lWord[MPP_PARAM_BLOCK] = i + 1;
      res = MPPCreateIn(&dst, &src, &p, &h->sub[i]);
    }
  } else {
    res = MPPCreateIn(&dst, &src, &prm, &h->sub[0]);
  }
  if (res) {
    MPPDestroy(h);
    return res;
  }
  *phHandle = h;
  return MOK;
}

void MPPDestroy(MPPHandle hHandle) {
  MPPHandleRec *h = static_cast<MPPHandleRec *>(hHandle);
  if (!h) return;
  // Every slot is passed, since s_FreeSub ignores the null ones.
  for (MPPSubHandle *sh : h->sub) s_FreeSub(sh);
  MMemFree(nullptr, h);
}

MRESULT MPProcess(MPPHandle hHandle, MByte *const pDstPlanes[3], const MRECT *pDstRect, const MLong lDstPitches[3],
                  MByte *const pSrcPlanes[3], const MLong lSrcPitches[3]) {
  MPPHandleRec *h = static_cast<MPPHandleRec *>(hHandle);
  if (!h || !pDstPlanes || !pSrcPlanes || !lDstPitches || !lSrcPitches || !pDstPlanes[0] || !pSrcPlanes[0])
    return MERR_INVALID_PARAM;
  // Unsplit handles send the request straight to sub[0].
  if (h->lBlock != MPP_BLOCK_SPLIT) return s_ProcessSub(h->sub[0], pDstPlanes, pDstRect, lDstPitches, pSrcPlanes, lSrcPitches);
  const MPPSubHandle *s1 = h->sub[0];
  // A split request divides the rectangle into an aligned core for sub[2] or sub[1] and edge
  // strips for sub[0]. The rectangle defaults to the window of sub[0], and s_ProcessSub later
  // clips each piece to its window.
  MRECT R = {s1->dstX, s1->dstY, s1->dstX + s1->dstW, s1->dstY + s1->dstH};
  if (pDstRect) RectCopy(&R, pDstRect);
  MRECT core = {0, 0, 0, 0};
  MLong coreSub = -1;
  const MBool mirror = s1->bMirrorLR || s1->bMirrorUD;
  // The 4-aligned core needs first-plane pointers and pitches that are multiples of 4 and, with
  // mirroring, window sizes that are multiples of 4; otherwise a 2-aligned core is used.
  const MBool aligned4 = !(reinterpret_cast<uintptr_t>(pDstPlanes[0]) & 3) &&
                         !(reinterpret_cast<uintptr_t>(pSrcPlanes[0]) & 3) && !(lDstPitches[0] & 3) &&
                         !(lSrcPitches[0] & 3) && (!mirror || (!(s1->dstW & 3) && !(s1->dstH & 3)));
  if (aligned4) {
    // With lLevel 5, left and top round up to the next multiple of 4, so 8 stays 8. Otherwise they
    // go to the next strictly greater one, so 8 becomes 12, and 5 becomes 8 either way.
    const MLong add = s1->lLevel == 5 ? 3 : 4;
    core = {(R.left + add) & ~3, (R.top + add) & ~3, R.right & ~3, R.bottom & ~3};
    coreSub = 2;
  } else {
    core = {(R.left + 1) & ~1, (R.top + 1) & ~1, R.right & ~1, R.bottom & ~1};
    coreSub = 1;
  }
  // A rectangle narrower than one alignment step gets an empty core instead of an inverted one.
  if (core.left > core.right) core.left = core.right;
  if (core.top > core.bottom) core.top = core.bottom;
  // Where the one-pixel twin gives the core's bytes too, the rectangle goes to it in one pass.
  if (pp_tuned_kernels && PPTunedWholeRect(h->sub[0], h->sub[coreSub], core))
    return s_ProcessSub(h->sub[0], pDstPlanes, &R, lDstPitches, pSrcPlanes, lSrcPitches);
  MRESULT res = MOK;
  if (core.left < core.right && core.top < core.bottom)
    res = s_ProcessSub(h->sub[coreSub], pDstPlanes, &core, lDstPitches, pSrcPlanes, lSrcPitches);
  else
    core = {R.left, R.top, R.left, R.top}; // no core: everything goes to the pixel path
  if (res) return res;
  // The top and bottom strips span the full width, while the left and right ones cover only the
  // core rows, so the strips never overlap. Example: R {1,1,11,11} with core {4,4,8,8} gives top
  // {1,1,11,4}, bottom {1,8,11,11}, left {1,4,4,8} and right {8,4,11,8}.
  const MRECT strips[4] = {{R.left, R.top, R.right, core.top},
                           {R.left, core.bottom, R.right, R.bottom},
                           {R.left, core.top, core.left, core.bottom},
                           {core.right, core.top, R.right, core.bottom}};
  for (MRECT s : strips) {
    AdjustRect(&s, &R);
    if (s.left >= s.right || s.top >= s.bottom) continue;
    if ((res = s_ProcessSub(h->sub[0], pDstPlanes, &s, lDstPitches, pSrcPlanes, lSrcPitches))) return res;
  }
  return MOK;
}

MRESULT MPProcessEx(MPPHandle hHandle, MByte *const pDstPlanesAt[3], const MLong at[2], const MRECT *pDstRect,
                    const MLong lDstPitches[3], MByte *const pSrcPlanes[3], const MLong lSrcPitches[3]) {
  MPPHandleRec *h = static_cast<MPPHandleRec *>(hHandle);
  // at gives the destination coordinates of the pixel the given planes point at. Each non-null
  // plane is moved back to coordinate (0,0) and the call is passed to MPProcess.
  if (!h || !pDstPlanesAt || !at || !lDstPitches || !h->sub[0]) return MERR_INVALID_PARAM;
  const PPSide &d = h->sub[0]->dst;
  MByte *planes[3] = {pDstPlanesAt[0], pDstPlanesAt[1], pDstPlanesAt[2]};
  for (int i = 0; i < 3; ++i) {
    if (!planes[i]) continue;
    // A plane's step between its sampled columns: the first channel stored in it gives it (luma
    // for a packed layout, two bytes for the interleaved chroma of a two-plane layout).
    MLong hs = 1, vs = 1, bytes = d.kind == PP_KIND_RGB ? d.bpp / 8 : 1;
    if (d.kind == PP_KIND_YUV || d.kind == PP_KIND_GREY) {
      for (int c = d.nChannels - 1; c >= 0; --c)
        if (d.ch[c].plane == i) bytes = d.ch[c].step, hs = d.ch[c].hdiv, vs = d.ch[c].vdiv;
    }
    // Example for interleaved chroma with step 2 and divisors 2 at (10, 6): the plane moves back
    // by 3 rows and 10 bytes. For 32-bit RGB the same point moves back by 6 rows and 40 bytes.
    planes[i] = planes[i] - (at[1] / vs) * lDstPitches[i] - bytes * (at[0] / hs);
  }
  return MPProcess(hHandle, planes, pDstRect, lDstPitches, pSrcPlanes, lSrcPitches);
}

MRESULT MPPAlign(MPPHandle hHandle, MRECT *pDstRect, MRECT *pSrcRect) {
  MPPHandleRec *h = static_cast<MPPHandleRec *>(hHandle);
  if (!h || !h->sub[0] || !pDstRect || !pSrcRect) return MERR_INVALID_PARAM;
  const MPPSubHandle *sh = h->sub[0];
  const MBool dstZero = s_IsZero(pDstRect), srcZero = s_IsZero(pSrcRect);
  // Exactly one rectangle must be all zeros; that is the one filled in.
  if (dstZero == srcZero) return MERR_INVALID_PARAM;
  // Bit 1 of the sampling word selects the filtered mapping, which centres samples and reaches 3
  // source pixels past the last one instead of 1.
  const MBool filtered = (sh->lSampling & 2) != 0;
  const MLong rw = sh->bSwap ? sh->dstH : sh->dstW, rh = sh->bSwap ? sh->dstW : sh->dstH;
  if (srcZero) {
    // Destination to source.
    PPCall c;
    MRECT r = *pDstRect;
    r.left = s_Clamp(r.left, sh->dstX, sh->dstX + sh->dstW);
    r.right = s_Clamp(r.right, sh->dstX, sh->dstX + sh->dstW);
    r.top = s_Clamp(r.top, sh->dstY, sh->dstY + sh->dstH);
    r.bottom = s_Clamp(r.bottom, sh->dstY, sh->dstY + sh->dstH);
    s_ToRoutine(sh, r, &c);
    // The rectangle is clamped to the window and then taken in routine coordinates relative to the
    // routine origin.
    const MLong x0 = c.x0 - sh->routineX, x1 = c.x1 - sh->routineX, y0 = c.y0 - sh->routineY, y1 = c.y1 - sh->routineY;
    const MLong hx = filtered ? sh->stepX / 2 - 32768 : 0, hy = filtered ? sh->stepY / 2 - 32768 : 0;
    const MLong extra = filtered ? 3 : 1;
    // Example at step 0x20000 filtered (hx 0x8000): x0 = 10 maps to 20, and x1 = 20 maps to 38 + 3
    // = 41. Unfiltered, the same rectangle maps to 20..39. Results below zero become 0, and the
    // ends are then clamped into the clip.
    auto map = [](MLong v, MLong s, MLong hh) { return static_cast<MLong>((static_cast<int64_t>(v) * s + hh) >> 16); };
    MRECT s;
    s.left = std::max<MLong>(0, map(x0, sh->stepX, hx)) + sh->srcX;
    s.top = std::max<MLong>(0, map(y0, sh->stepY, hy)) + sh->srcY;
    s.right = std::max<MLong>(0, map(x1 - 1, sh->stepX, hx) + extra) + sh->srcX;
    s.bottom = std::max<MLong>(0, map(y1 - 1, sh->stepY, hy) + extra) + sh->srcY;
    s.left = s_Clamp(s.left, sh->clip[0], sh->clip[2]);
    s.right = s_Clamp(s.right, sh->clip[0], sh->clip[2]);
    s.top = s_Clamp(s.top, sh->clip[1], sh->clip[3]);
    s.bottom = s_Clamp(s.bottom, sh->clip[1], sh->clip[3]);
    *pSrcRect = s;
    return MOK;
  }
  // Source to destination.
  MRECT s = *pSrcRect;
  MLong l = s.left - sh->srcX, t = s.top - sh->srcY, r = s.right - sh->srcX, b = s.bottom - sh->srcY;
  // gx undoes the filtered centring. back floors (g + v·65536) / step after clamping negative
  // numerators to zero.
  const MLong gx = filtered ? 32768 - sh->stepX / 2 : 0, gy = filtered ? 32768 - sh->stepY / 2 : 0;
  auto back = [](MLong v, MLong g, MLong st) {
    int64_t n = static_cast<int64_t>(g) + (static_cast<int64_t>(v) << 16);
    return static_cast<MLong>(std::max<int64_t>(0, n) / st);
  };
  MLong rl = std::min(back(l, gx, sh->stepX), rw), rt = std::min(back(t, gy, sh->stepY), rh);
  // A right or bottom edge inside the window is mapped through its last pixel plus one, while an
  // edge at the window's end is mapped as it is. For example, at step 2.0, r = 40 gives 19 + 1 =
  // 20, and r = srcW = 640 gives 321, capped to 320.
  MLong rr = std::min(back(r - (r != sh->srcW), gx, sh->stepX) + 1, rw);
  MLong rb = std::min(back(b - (b != sh->srcH), gy, sh->stepY) + 1, rh);
  // Routine rectangle back to destination coordinates: exchange, then mirror.
  MRECT q = {rl, rt, rr, rb};
  const MRECT window = {0, 0, sh->dstW, sh->dstH};
  if (sh->bSwap) MSwapRect(&q);
  if (sh->bMirrorLR) MFlipLeftRightRect(&window, &q);
  if (sh->bMirrorUD) FlipUpDownRect(&window, &q);
  *pDstRect = {q.left + sh->dstX, q.top + sh->dstY, q.right + sh->dstX, q.bottom + sh->dstY};
  return MOK;
}

MRESULT PostProcessGetVersionInfo(MLong *plMajor, MLong *plMinor, MLong *plBuild, MChar *szText, MLong lTextLen) {
  // Each output pointer is optional.
  if (plMajor) *plMajor = 1;
  if (plMinor) *plMinor = 0;
  if (plBuild) *plBuild = 8;
  static const char kText[] = "SVN:01834";
  // The text, terminator included, is copied only when the buffer holds it whole; otherwise the
  // buffer is left as it was.
  if (szText && lTextLen >= static_cast<MLong>(sizeof(kText))) std::memcpy(szText, kText, sizeof(kText));
  return MOK;
}

} // extern "C"
