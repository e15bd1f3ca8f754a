// Radial distortion: the face and eye rectangles of the eye enlargement and the slender face, the
// two models (bubble and sharp chin) and the dispatcher that runs them on a sub-image.
#include <math.h>

#include "iyg_radial.h"

using namespace iyg;

namespace {

// These clear the low bits in two's complement, which rounds toward minus infinity. AlignEven
// turns 7 into 6 and -3 into -4; Align4 turns 13 into 12.
MLong AlignEven(MLong v) { return v & ~1; }
MLong Align4(MLong v) { return v & ~3; }

}  // namespace

namespace iyg {

// The case is orient * 2 + chroma, so orient 1 to 3, each with or without chroma, selects one of
// six kernels. For example, orient 2 on a chroma row gives 5. Any other orient leaves the row
// untouched.
void SlimChunkyColumns(const View &s, const View &d, const IygDistortion *c, const SlimRow &r, MLong orient, MLong x0,
                       MLong x1) {
  const bool chroma = SlimChromaRow<Lay::Chunky>(r.row);
  switch (orient * 2 + chroma) {
    case 2: SlimRowProc<Lay::Chunky, 1, false>(s, d, c, r, x0, x1); break;
    case 3: SlimRowProc<Lay::Chunky, 1, true>(s, d, c, r, x0, x1); break;
    case 4: SlimRowProc<Lay::Chunky, 2, false>(s, d, c, r, x0, x1); break;
    case 5: SlimRowProc<Lay::Chunky, 2, true>(s, d, c, r, x0, x1); break;
    case 6: SlimRowProc<Lay::Chunky, 3, false>(s, d, c, r, x0, x1); break;
    case 7: SlimRowProc<Lay::Chunky, 3, true>(s, d, c, r, x0, x1); break;
    default: break;
  }
}

}  // namespace iyg

namespace {

// The slim face's tuned YUYV row kernel, chosen once.
const SlimChunkyRowFn s_slimTuned = SlimChunkyRowTuned();

// Returns the tuned kernel only when one was found and SlimChunkyTunedFits accepts both views;
// otherwise it returns null.
SlimChunkyRowFn SlimTunedFor(const View &s, const View &d) {
  return s_slimTuned && SlimChunkyTunedFits(s, d) ? s_slimTuned : nullptr;
}

}  // namespace

extern "C" {

// The strength is intensity * 98304 / 1000, with 32768 as one. Intensity 50 gives 4915, about
// 0.15, and both axes use the same strength.
void iygInitBubble(MLong intensity, IygDistortion *ctx) {
  const MLong p = (MLong)(((MInt64)intensity * 98304) / 1000);
  ctx->px = p;
  ctx->py = p;
}

// The strength is intensity * 32768 / 125, so intensity 50 gives 13107, about 0.4. Orientation 1
// puts the full strength on y and half on x; every other orientation swaps them.
void iygInitSharpChin(MLong intensity, IygDistortion *ctx) {
  const MLong f = (MLong)(((MInt64)intensity << 15) / 125);
  if (ctx->lOrient == 1) {
    ctx->py = f;
    ctx->px = f >> 1;
  } else {
    ctx->px = f;
    ctx->py = f >> 1;
  }
}

// With 32768 as one, s runs from 32768 - p at r2 = 0 up to 32768 when r2 reaches one. Offsets near
// the centre therefore shrink the most.
void iygUpdateValueBubble(MLong r2, MLong *x, MLong *y, const IygDistortion *ctx) {
  const MLong p = ctx->px;
  const MLong s = (32768 - p) + Mul15(r2, p);
  *x = Mul15(s, *x);
  *y = Mul15(s, *y);
}

void iygUpdateValueSharpChin(MLong r2, MLong *x, MLong *y, const IygDistortion *ctx) {
  const MLong px = ctx->px, py = ctx->py;
  // Both inputs are read before either output is written, because the new x depends on the
  // original y.
  const MLong x0 = *x, y0 = *y;
  *y = Mul15(((py - Mul15(r2, py)) >> 3) + 32768, y0);
  const MLong t = Mul15((y0 >> 1) + 19661, 32768 - r2) + 32768;
  *x = x0 + Mul15(Mul15(t, x0) - x0, px);
}

void iygCalcBubbleRect_i(const MPOINT *p, const MPOINT *q, MRECT *rect) {
  const double dx = (double)q->x - p->x, dy = (double)q->y - p->y;
  // d is the distance between the two points, in units of 1/1024 pixel. The width is about 1.2
  // times the distance and the height about 0.8 times. For points 50 apart, d = 51200, ew = 60 and
  // eh = 39. The rectangle is centred on the points' midpoint, with rounding upward.
  const MInt64 d = (MInt64)(sqrt(dx * dx + dy * dy) * 1024.0 + 0.5);
  const MLong ew = (MLong)((1229 * d) >> 20);
  const MLong eh = (MLong)((819 * d) >> 20);
  rect->left = (p->x + q->x + 1 - ew) >> 1;
  rect->top = (p->y + q->y + 1 - eh) >> 1;
  rect->right = rect->left + ew;
  rect->bottom = rect->top + eh;
}

void iygCalcBubbleRect(const MPOINT *a0, const MPOINT *a1, const MPOINT *b0, const MPOINT *b1, MRECT *rects) {
  iygCalcBubbleRect_i(a0, a1, &rects[0]);
  iygCalcBubbleRect_i(b0, b1, &rects[1]);
  // If the first eye's rectangle reaches past the second's left edge, both are cut at the midpoint
  // of the overlap so they do not overlap.
  if (rects[0].right > rects[1].left) {
    const MLong m = (rects[0].right + rects[1].left) >> 1;
    rects[0].right = m;
    rects[1].left = m;
  }
}

void iygGetDistortRegion(MLong width, MLong height, MLong widen, MLong eyes, IygDistortion *ctx, MRECT *rects,
                         MLong *count) {
  // k = widen / 50 scales the growth. The box widens by k/8 of its width on each side, grows
  // upward by k/8 of its height and downward by k/6, and is then held to the image. With widen 50,
  // a face 100 wide gains 12 on each side.
  const float k = (float)widen / 50.0f;
  ctx->lRegionFlag = 1;
  MLong left = ctx->rcFace.left, top = ctx->rcFace.top, right = ctx->rcFace.right, bottom = ctx->rcFace.bottom;
  const MLong dw = (MLong)((float)(right - left) * k * 0.125f);
  left -= dw;
  right += dw;
  const float dh = (float)(bottom - top) * k;
  top -= (MLong)(dh * 0.125f);
  bottom += (MLong)(dh / 6.0f);
  if (left < 0) left = 0;
  if (right > width) right = width;
  if (top < 0) top = 0;
  if (bottom > height) bottom = height;
  MLong h = bottom - top;
  // The box moves down by about 0.1 of its height, rounded: h = 100 gives (655400 + 32768) >> 16 =
  // 10. The height is then cut so the box stays in the image.
  const MInt64 prod = (MInt64)6554 * h;
  const MLong lift = (MLong)((prod + (prod < 0 ? 98303 : 32768)) >> 16);
  top += lift;
  if (top + h > height) h = height - top;
  MLong w = right - left;
  left = AlignEven(left);
  top = AlignEven(top);
  // Left and top become even, and width and height become multiples of 4, keeping the region on
  // whole chroma samples.
  w = w > 0 ? Align4(w) : 0;
  h = h > 0 ? Align4(h) : 0;
  ctx->rcFace.left = left;
  ctx->rcFace.top = top;
  ctx->rcFace.right = left + w;
  ctx->rcFace.bottom = top + h;
  rects[0] = ctx->rcFace;
  if (eyes) {
    // Taking the engine's order of pts, these are each eye's outer corner paired with its point
    // three tenths toward the other eye. They are shifted into region coordinates before the eye
    // rectangles are built.
    MPOINT p[4] = {ctx->pts[0], ctx->pts[6], ctx->pts[7], ctx->pts[1]};
    for (MPOINT &pt : p) {
      pt.x -= left;
      pt.y -= top;
    }
    MRECT er[2];
    iygCalcBubbleRect(&p[0], &p[1], &p[2], &p[3], er);
    for (int i = 0; i < 2; ++i) {
      const MLong l = er[i].left > 0 ? er[i].left : 0;
      const MLong t = er[i].top > 0 ? er[i].top : 0;
      MLong ew = er[i].right - er[i].left, eh = er[i].bottom - er[i].top;
      // Each eye rectangle is held to the region, with negative sizes set to zero. It is then
      // aligned like the face region and shifted back into image coordinates.
      if (l + ew > w) ew = w - l - 1;
      if (t + eh > h) eh = h - t - 1;
      if (ew < 0) ew = 0;
      if (eh < 0) eh = 0;
      rects[1 + i].left = left + AlignEven(l);
      rects[1 + i].top = top + AlignEven(t);
      rects[1 + i].right = rects[1 + i].left + Align4(ew);
      rects[1 + i].bottom = rects[1 + i].top + Align4(eh);
    }
  }
  *count = 1;
}

MRESULT iygCallForModel(MHandle mem, IygDistortion *ctx, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst,
                        MLong bpp, MLong model, MLong intensity, MDWord fmt) {
  if (!ctx || !src) return MERR_INVALID_PARAM;
  const MLong W = src->i32Width, H = src->i32Height;
  // An empty rectangle has no grid: nothing to do, and the caller is told.
  if (W <= 0 || H <= 0) return MERR_INVALID_PARAM;
  // For a grid step per pixel, W = 100 gives 656. The +1 makes W * step exceed 65536, so the grid
  // covers the whole width.
  ctx->stepX = 65536 / W + 1;
  ctx->stepY = 65536 / H + 1;
  ctx->invStepX = IYG_Inverse(ctx->stepX);
  ctx->invStepY = IYG_Inverse(ctx->stepY);

  if (model == IYG_MODEL_BUBBLE) {
    // The bubble needs a separate destination of the same size as the source.
    if (!dst) return MERR_INVALID_PARAM;
    if (dst->i32Width != W || dst->i32Height != H) return MERR_INVALID_PARAM;
    const View s = ViewOf(src), d = ViewOf(dst);
    switch (fmt) {
      case ASVL_PAF_YUYV: BubbleWalk<Lay::Chunky>(s, d, ctx); break;
      case ASVL_PAF_YVYU: BubbleWalk<Lay::ChunkySwap>(s, d, ctx); break;
      case ASVL_PAF_I420:
      case ASVL_PAF_YV12: BubbleWalk<Lay::Planar420>(s, d, ctx); break;
      case ASVL_PAF_I422H: BubbleWalk<Lay::Planar422>(s, d, ctx); break;
      case ASVL_PAF_NV12: BubbleWalk<Lay::LP420>(s, d, ctx); break;
      case ASVL_PAF_LPI422H: BubbleWalk<Lay::LP422>(s, d, ctx); break;
      default: return MERR_UNSUPPORTED;
    }
    return MOK;
  }
  if (model != IYG_MODEL_SHARP_CHIN) return MERR_INVALID_PARAM;
  // With no destination, null planes and zero pitches are passed, and each slim-face entry then
  // uses the source as its destination, working in place.
  MByte *const *dp = dst ? dst->ppu8Plane : nullptr;
  const MLong *dpi = dst ? dst->pi32Pitch : nullptr;
  switch (fmt) {
    case ASVL_PAF_YUYV:
    case ASVL_PAF_YVYU:
      return iygDistortSlimface_YUVChunky(mem, ctx, src->ppu8Plane[0], W, H, src->pi32Pitch[0], dp ? dp[0] : nullptr,
                                          dpi ? dpi[0] : 0, ctx->lOrient, fmt == ASVL_PAF_YVYU, nullptr, nullptr, 0);
    case ASVL_PAF_I420:
    case ASVL_PAF_YV12:
    case ASVL_PAF_I422H:
      return iygDistortSlimface_YUVPlanar(mem, ctx, src->ppu8Plane[0], src->pi32Pitch[0], src->ppu8Plane[1],
                                          src->ppu8Plane[2], src->pi32Pitch[1], W, H, fmt, dp ? dp[0] : nullptr,
                                          dpi ? dpi[0] : 0, dp ? dp[1] : nullptr, dp ? dp[2] : nullptr,
                                          dpi ? dpi[1] : 0, ctx->lOrient, nullptr, nullptr, 0);
    case ASVL_PAF_NV12:
    case ASVL_PAF_LPI422H:
      return iygDistortSlimface_YUV_LP(mem, ctx, src->ppu8Plane[0], src->pi32Pitch[0], src->ppu8Plane[1],
                                       src->pi32Pitch[1], W, H, fmt, dp ? dp[0] : nullptr, dpi ? dpi[0] : 0,
                                       dp ? dp[1] : nullptr, dpi ? dpi[1] : 0, ctx->lOrient, nullptr, nullptr, 0);
    default: return MERR_UNSUPPORTED;
  }
  (void)bpp;
  (void)intensity;
}


// A null dst makes the walk write into src. YVYU takes the swapped-chroma layout without the tuned
// kernel; YUYV may use the tuned one.
MRESULT iygDistortSlimface_YUVChunky(MHandle mem, const IygDistortion *ctx, MByte *src, MLong width, MLong height,
                                     MLong srcPitch, MByte *dst, MLong dstPitch, MLong orient, MLong isYVYU,
                                     IygProgressFn progress, MPVoid user, MDWord range) {
  if (!ctx) return MERR_INVALID_PARAM;
  View s{src, srcPitch, nullptr, nullptr, 0, 0, width, height};
  View d = dst ? View{dst, dstPitch, nullptr, nullptr, 0, 0, width, height} : s;
  if (isYVYU) return SlimWalk<Lay::ChunkySwap>(ctx, s, d, orient, progress, user, range);
  return SlimWalk<Lay::Chunky>(ctx, s, d, orient, progress, user, range, SlimTunedFor(s, d));
}

MRESULT iygSlimfaceYUYVWith(const IygDistortion *ctx, MByte *src, MLong width, MLong height, MLong srcPitch,
                            MByte *dst, MLong dstPitch, MLong orient, MLong tuned) {
  // This is the YUYV walk without progress reporting. The tuned kernel is used only when tuned is
  // nonzero and the views fit it.
  if (!ctx) return MERR_INVALID_PARAM;
  View s{src, srcPitch, nullptr, nullptr, 0, 0, width, height};
  View d = dst ? View{dst, dstPitch, nullptr, nullptr, 0, 0, width, height} : s;
  return SlimWalk<Lay::Chunky>(ctx, s, d, orient, nullptr, nullptr, 0, tuned ? SlimTunedFor(s, d) : nullptr);
}

// Returns 1 when the tuned kernel was found during static initialisation, else 0.
MLong iygSlimfaceTunedExists(void) { return s_slimTuned != nullptr; }

MRESULT iygDistortSlimface_YUVPlanar(MHandle mem, const IygDistortion *ctx, MByte *srcY, MLong srcYPitch,
                                     MByte *srcU, MByte *srcV, MLong srcUVPitch, MLong width, MLong height,
                                     MDWord fmt, MByte *dstY, MLong dstYPitch, MByte *dstU, MByte *dstV,
                                     MLong dstUVPitch, MLong orient, IygProgressFn progress, MPVoid user,
                                     MDWord range) {
  // U and V share one pitch in each view. When dstY is given, both of its chroma planes are
  // required. I422H selects the 4:2:2 walk, and every other format the 4:2:0 walk.
  if (!ctx || !srcU || !srcV) return MERR_INVALID_PARAM;
  View s{srcY, srcYPitch, srcU, srcV, srcUVPitch, srcUVPitch, width, height};
  View d = dstY ? View{dstY, dstYPitch, dstU, dstV, dstUVPitch, dstUVPitch, width, height} : s;
  if (!d.p1 || !d.p2) return MERR_INVALID_PARAM;
  if (fmt == ASVL_PAF_I422H) return SlimWalk<Lay::Planar422>(ctx, s, d, orient, progress, user, range);
  return SlimWalk<Lay::Planar420>(ctx, s, d, orient, progress, user, range);
}

MRESULT iygDistortSlimface_YUV_LP(MHandle mem, const IygDistortion *ctx, MByte *srcY, MLong srcYPitch, MByte *srcUV,
                                  MLong srcUVPitch, MLong width, MLong height, MDWord fmt, MByte *dstY,
                                  MLong dstYPitch, MByte *dstUV, MLong dstUVPitch, MLong orient,
                                  IygProgressFn progress, MPVoid user, MDWord range) {
  // Chroma is a single interleaved plane. LPI422H selects the 4:2:2 walk, and every other format
  // the 4:2:0 walk. A destination without its chroma plane is rejected.
  if (!ctx || !srcUV) return MERR_INVALID_PARAM;
  View s{srcY, srcYPitch, srcUV, nullptr, srcUVPitch, 0, width, height};
  View d = dstY ? View{dstY, dstYPitch, dstUV, nullptr, dstUVPitch, 0, width, height} : s;
  if (!d.p1) return MERR_INVALID_PARAM;
  if (fmt == ASVL_PAF_LPI422H) return SlimWalk<Lay::LP422>(ctx, s, d, orient, progress, user, range);
  return SlimWalk<Lay::LP420>(ctx, s, d, orient, progress, user, range);
}

}  // extern "C"
