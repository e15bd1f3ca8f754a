// Hand-written conversion routines for the most frequent exact cases: I420 resizing with bilinear
// filtering (also rotated), I420 to NV12 or NV21, I420 and packed Y0 Y1 U V to 16-bit RGB, and
// 24-bit to 16-bit RGB with error-carry dithering. They ignore brightness, contrast and saturation
// (the front end picks them only when those are zero) and write only inside the rectangle.
#include <algorithm>
#include <cstring>

#include "ampp_internal.h"

namespace {

// Nearest source column and row of routine pixel (u, v), without a half-pixel term.
MLong s_NearX(const MPPSubHandle *sh, MLong u) { return ((u - sh->routineX) * sh->stepX + (sh->srcX << 16)) >> 16; }
MLong s_NearY(const MPPSubHandle *sh, MLong v) { return ((v - sh->routineY) * sh->stepY + (sh->srcY << 16)) >> 16; }

// Walks the routine rectangle two rows at a time in 2x2 blocks, visiting (x, y), (x + 1, y),
// (x, y + 1), (x + 1, y + 1) and then the next block.
template <typename F> void s_Walk2x2(const PPCall *c, F &&f) {
  for (MLong v = c->y0; v < c->y1; v += 2)
    for (MLong u = c->x0; u < c->x1; u += 2)
      for (int e = 0; e < 4; ++e) {
        const MLong uu = u + (e & 1), vv = v + (e >> 1);
        if (uu < c->x1 && vv < c->y1) f(uu, vv);
      }
}

void s_Put16(const PPCall *c, MLong x, MLong y, uint32_t w) {
  MByte *p = c->dst[0] + y * c->dstPitch[0] + 2 * x;
  p[0] = static_cast<MByte>(w);
  p[1] = static_cast<MByte>(w >> 8);
}

// ---- I420 to 16-bit RGB with error carry: the BT.601 studio table of a 5-6-5 destination ----

void MC_I420_RGB565(const MPPSubHandle *sh, const PPCall *call) {
  PPPlan pl;
  std::memset(&pl, 0, sizeof(pl));
  pl.tmpl = PP_T_NONE;
  pl.bw = pl.bh = 2;
  for (int p = 0; p < 4; ++p) pl.order[p] = p, pl.loadC[p] = MTrue;
  pl.dither = MTrue;
  PPRunPlan(sh, pl, call);
}

// ---- Packed Y0 Y1 U V to 16-bit RGB, full-range coefficients, no dither ----

void MC_YYUV_RGB565_NoResample(const MPPSubHandle *sh, const PPCall *call) {
  auto clamp = [](MLong v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  for (MLong v = call->y0; v < call->y1; ++v)
    for (MLong u = call->x0; u < call->x1; ++u) {
      const MLong sx = s_NearX(sh, u), sy = s_NearY(sh, v);
      const MByte *q = call->src[0] + sy * call->srcPitch[0] + 4 * (sx >> 1);
      const MLong Y = q[sx & 1], U = q[2], V = q[3];
      const MLong R = clamp(((Y << 16) + 89849 * V - 0xAF0000) >> 16);
      const MLong G = clamp(((Y << 16) - 22020 * U - 45744 * V + 0x840000) >> 16);
      const MLong B = clamp(((Y << 16) + 113508 * U - 0xDD0000) >> 16);
      MLong x, y;
      PPDstOf(sh, u, v, &x, &y);
      s_Put16(call, x, y, static_cast<uint32_t>((R & 0xF8) << 8 | (G & 0xFC) << 3 | B >> 3));
    }
}

// ---- 24-bit (bytes B, G, R) to 5-6-5 with error carry ----

void MC_RGB888_RGB565_Dither(const MPPSubHandle *sh, const PPCall *call) {
  MLong carry[3] = {3, 1, 3}; // red, green, blue
  static const MLong bits[3] = {5, 6, 5};
  s_Walk2x2(call, [&](MLong u, MLong v) {
    const MByte *q = call->src[0] + s_NearY(sh, v) * call->srcPitch[0] + 3 * s_NearX(sh, u);
    const MLong in[3] = {q[2], q[1], q[0]};
    MLong out[3];
    for (int c = 0; c < 3; ++c) {
      const MLong val = in[c] + carry[c];
      const MLong cl = val > 255 ? 255 : val;
      out[c] = cl >> (8 - bits[c]);
      carry[c] = val & ((1 << (8 - bits[c])) - 1);
    }
    MLong x, y;
    PPDstOf(sh, u, v, &x, &y);
    s_Put16(call, x, y, static_cast<uint32_t>(out[0] << 11 | out[1] << 5 | out[2]));
  });
}

// ---- I420 to NV12 / NV21 (nearest; a copy at 1:1) ----

// Luma of every pixel; the chroma pair of each destination group from the group's first pixel in
// the rectangle, read at half the source position.
void s_I420ToTwoPlane(const MPPSubHandle *sh, const PPCall *call, MBool vFirst) {
  MLong rx0, ry0, rx1, ry1; // destination extent of the rectangle
  PPDstOf(sh, call->x0, call->y0, &rx0, &ry0);
  PPDstOf(sh, call->x1 - 1, call->y1 - 1, &rx1, &ry1);
  const MLong left = std::min(rx0, rx1), top = std::min(ry0, ry1);
  MByte *uv = call->dst[vFirst ? 2 : 1];
  const MLong uvPitch = call->dstPitch[vFirst ? 2 : 1];
  for (MLong v = call->y0; v < call->y1; ++v)
    for (MLong u = call->x0; u < call->x1; ++u) {
      const MLong sx = s_NearX(sh, u), sy = s_NearY(sh, v);
      MLong x, y;
      PPDstOf(sh, u, v, &x, &y);
      call->dst[0][y * call->dstPitch[0] + x] = call->src[0][sy * call->srcPitch[0] + sx];
      if ((x & 1) && x != left) continue;
      if ((y & 1) && y != top) continue;
      const MByte U = call->src[1][(sy >> 1) * call->srcPitch[1] + (sx >> 1)];
      const MByte V = call->src[2][(sy >> 1) * call->srcPitch[2] + (sx >> 1)];
      MByte *p = uv + (y >> 1) * uvPitch + 2 * (x >> 1);
      p[0] = vFirst ? V : U;
      p[1] = vFirst ? U : V;
    }
}

void MC_I420_NV12(const MPPSubHandle *sh, const PPCall *call) { s_I420ToTwoPlane(sh, call, MFalse); }
void MC_I420_NV21(const MPPSubHandle *sh, const PPCall *call) { s_I420ToTwoPlane(sh, call, MTrue); }

// ---- I420 bilinear resize, unrotated or rotated ----

struct PlaneGeom {
  MLong routineX, routineY, srcX, srcY, clipL, clipT, clipR, clipB;
};

// Horizontal interpolation on one source row at 16.16 position p: (a << 16) + f * (b - a).
MLong s_HInterp(const MByte *row, MLong p, const PlaneGeom &g) {
  MLong i = p >> 16, f = p & 0xFFFF;
  if (p < (g.clipL << 16)) i = g.clipL, f = 0;
  if (i >= g.clipR - 1) i = g.clipR - 1, f = 0;
  const MLong a = row[i];
  const MLong b = f ? row[i + 1] : a;
  return (a << 16) + f * (b - a);
}

void MC_I420_Bilinear(const MPPSubHandle *sh, const PPCall *call) {
  for (int plane = 0; plane < 3; ++plane) {
    const MLong k = plane ? 2 : 1; // chroma planes at half size
    PlaneGeom g = {sh->routineX / k, sh->routineY / k, sh->srcX / k, sh->srcY / k,
                   sh->clip[0] / k, sh->clip[1] / k, (sh->clip[2] + k - 1) / k, (sh->clip[3] + k - 1) / k};
    // Plane pixels covered by the routine rectangle.
    const MLong u0 = call->x0 / k, v0 = call->y0 / k, u1 = (call->x1 + k - 1) / k, v1 = (call->y1 + k - 1) / k;
    const MByte *src = call->src[plane];
    const MLong sp = call->srcPitch[plane];
    for (MLong v = v0; v < v1; ++v) {
      const MLong q = (v - g.routineY) * sh->stepY + sh->stepY - sh->stepY / 2 - 32768 + (g.srcY << 16);
      MLong r0 = q >> 16, fy = q & 0xFFFF;
      if (q < (g.clipT << 16)) r0 = g.clipT, fy = 0;
      if (r0 >= g.clipB - 1) r0 = g.clipB - 1, fy = 0;
      const MByte *rowA = src + r0 * sp, *rowB = src + (fy ? r0 + 1 : r0) * sp;
      for (MLong u = u0; u < u1; ++u) {
        const MLong p = (u - g.routineX) * sh->stepX + sh->stepX - sh->stepX / 2 - 32768 + (g.srcX << 16);
        const MLong top = s_HInterp(rowA, p, g), bot = s_HInterp(rowB, p, g);
        const MLong val = (top + fy * ((bot >> 16) - (top >> 16))) >> 16;
        // Destination of this plane pixel: the luma mapping applied at plane scale.
        MLong a = u - g.routineX, b = v - g.routineY;
        const MLong dw = (sh->dstW + k - 1) / k, dh = (sh->dstH + k - 1) / k;
        if (sh->bSwap) std::swap(a, b);
        if (sh->bMirrorLR) a = dw - 1 - a;
        if (sh->bMirrorUD) b = dh - 1 - b;
        const MLong x = sh->dstX / k + a, y = sh->dstY / k + b;
        call->dst[plane][y * call->dstPitch[plane] + x] = static_cast<MByte>(val);
      }
    }
  }
}

} // namespace

PPRoutine PPHandWrittenRoutine(PPHandWritten which) {
  switch (which) {
    case PP_H_YYUV_RGB565_NORESAMPLE: return MC_YYUV_RGB565_NoResample;
    case PP_H_I420_RGB565_NORESAMPLE:
    case PP_H_I420_RGB565: return MC_I420_RGB565;
    case PP_H_I420_NV21_NORESAMPLEROTATE: return MC_I420_NV21;
    case PP_H_RGB888_RGB565_DITHER_NORESAMPLE:
    case PP_H_RGB888_RGB565_DITHER: return MC_RGB888_RGB565_Dither;
    case PP_H_I420_BILINEAR:
    case PP_H_I420_BILINEAR_90:
    case PP_H_I420_BILINEAR_270: return MC_I420_Bilinear;
    case PP_H_I420_NV12_NORESAMPLE:
    case PP_H_I420_NV12_RESAMPLE:
    case PP_H_I420_NV12_RESAMPLE_90:
    case PP_H_I420_NV12_RESAMPLE_270: return MC_I420_NV12;
    default: return nullptr;
  }
}
