// The twin of the hand-written I420 to 16-bit RGB routine with error carry (unturned, unscaled or
// scaled with nearest samples), which visits the pixels in 2 x 2 blocks along each pair of rows,
// every pixel with its own chroma, and carries the bits each component drops on to the next pixel
// visited, from the call's first pixel to its last; and of the one-pixel template with error carry
// (the strips around a split handle's blocks), which visits them row by row: its rows go through
// the same kernels as block rows whose second row is zeros, which pass the carries on unchanged,
// and from an odd source column its pixels' chroma is gathered as when scaled.
//
// A component's sum is the table's 32-bit word sum (ampp_tuned.h: its high half is what the twins
// compute in 16-bit lanes), the carry adds at bit 20 and the carried bits are bits 20 up under the
// mask 2^(8 - width) - 1: with h the high half of the sum and c the carry in, the pixel's clip
// index is (int16) (h + (c << 4)) >> shift and its carry out ((h >> 4) + c) & mask. The carries
// along the walk are therefore a running sum of the sums' bits 20 up, which the row kernels take
// over whole vectors of blocks (ditherRows); each block row of a call goes in chunks: the sums of
// both rows through the conversion kernel (yuv2rgbSums, over whole 64-pixel granules), the carries
// and components through the chain kernel for the part that is a whole number of 16 pixels, the
// last part of the call's width pixel by pixel here, in the walking order. Scaled, each row's
// samples are gathered at routine pixel u's position ((u - routineX) stepX + (srcX << 16)) >> 16
// (rows likewise), chroma at half of it; as the two pixels of a pair may read different chroma,
// the even pixels' chroma and the odd pixels' are gathered apart (once for both rows of a pair
// where they read one chroma row) and the conversion kernel gives each pixel its own.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ampp_tuned.h"

namespace {

constexpr MLong kStep = 64;   // the conversion kernel's granule (pixels)
constexpr MLong kRun = 16;    // the chain kernel's (pixels)
constexpr MLong kChunk = 512; // pixels per chunk of a block row (a multiple of kStep)

// One pixel of the walk: the 16-bit word from the sums' high halves, the carries updated.
uint16_t s_Pixel(const uint16_t h[3], uint16_t carry[3], const PPTunedYuv2Rgb &k) {
  uint32_t w = 0;
  for (int c = 0; c < 3; ++c) {
    const uint16_t v = static_cast<uint16_t>(h[c] + ((carry[c] & k.carryMask[c]) << 4));
    carry[c] = static_cast<uint16_t>((v >> 4) & k.carryMask[c]);
    const int idx = (static_cast<int16_t>(v) >> k.shift[c]) - k.bias[c];
    w |= static_cast<uint32_t>(std::min<int>(std::max(idx, 0), k.max[c])) << k.pos[c];
  }
  return static_cast<uint16_t>(w);
}

// Routine pixel u's source position across (16.16) and routine row v's source row, nearest.
MLong s_NearX16(const MPPSubHandle *sh, MLong u) { return (u - sh->routineX) * sh->stepX + (sh->srcX << 16); }
MLong s_NearY(const MPPSubHandle *sh, MLong v) { return ((v - sh->routineY) * sh->stepY + (sh->srcY << 16)) >> 16; }

void s_Put16(MByte *p, uint16_t w) {
  p[0] = static_cast<MByte>(w);
  p[1] = static_cast<MByte>(w >> 8);
}

} // namespace

MBool PPSetupTunedDither(const MPPSubHandle *sh, PPTunedPlan *t) {
  const PPPlan &pl = sh->plan;
  const MBool pixel = sh->lRoutineKind == 0 && pl.bw == 1 && pl.bh == 1 && pl.dither && !pl.bilinear && !pl.zoom2 &&
                      !pl.dsp;
  if (sh->hand != PP_H_I420_RGB565_NORESAMPLE && sh->hand != PP_H_I420_RGB565 && !pixel) return MFalse;
  if (sh->bSwap || sh->bMirrorLR || sh->bMirrorUD) return MFalse;
  const PPSide &s = sh->src, &d = sh->dst;
  if (sh->cls != PP_YUV2RGB || s.kind != PP_KIND_YUV || s.planes != 3 || s.lumaToggle || d.kind != PP_KIND_RGB ||
      d.bpp != 16 || !sh->rgbLayout.sixteen)
    return MFalse;
  for (int c = 0; c < 3; ++c) {
    const PPChannel &ch = s.ch[c];
    if (ch.step != 1 || ch.offset || ch.hdiv != (c ? 2 : 1) || ch.vdiv != (c ? 2 : 1)) return MFalse;
    // The carried bits lie in bits 20-23; red's and blue's are at most 3 (the chain kernel counts
    // them in bytes).
    if (d.size[c] < (c == 1 ? 4 : 5) || d.size[c] > 7) return MFalse;
  }
  if (!PPTunedSetupYuv2Rgb(sh, &t->y2r) || t->y2r.form != PP_TF_16) return MFalse;
  // The chain kernels take the 5-6-5 layout's shifts as constants.
  const PPTunedYuv2Rgb &y = t->y2r;
  if (y.shift[0] != 7 || y.shift[1] != 6 || y.shift[2] != 7 || y.pos[0] != 11 || y.pos[1] != 5 || y.pos[2] != 0)
    return MFalse;
  for (int c = 0; c < 3; ++c) {
    t->y2r.carryMask[c] = static_cast<uint16_t>((1 << (8 - d.size[c])) - 1);
    // The chain kernels clamp with two saturating steps, which hold while every index plus
    // 32767 - bias - max stays at or above 0.
    const MLong room = 32767 - t->y2r.bias[c] - t->y2r.max[c];
    if (room < (32768 >> t->y2r.shift[c]) || room > 32767 || t->y2r.max[c] < 0) return MFalse;
  }
  t->toRgb = MTrue;
  t->dither = MTrue;
  t->pixel = pixel;
  return MTrue;
}

void PPRunTunedDither(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k) {
  const PPTunedYuv2Rgb &y2r = sh->tuned.y2r;
  const MLong w = call->x1 - call->x0, h = call->y1 - call->y0;
  if (w <= 0 || h <= 0) return;
  const MLong sc0 = call->x0 - sh->routineX + sh->srcX, sr0 = call->y0 - sh->routineY + sh->srcY;
  const MLong dx0 = call->x0 - sh->routineX + sh->dstX, dy0 = call->y0 - sh->routineY + sh->dstY;
  // The one-pixel template walks row by row, each row a block row whose second row is zeros
  // (whose pixels pass the carries on unchanged).
  const MBool pixel = sh->tuned.pixel;
  const int pairRows = pixel ? 1 : 2;
  // From an odd source column the two pixels of a block lie in two chroma columns: the
  // hand-written routine's calls go back to it, the one-pixel template's gather each pixel's own.
  const MBool scaled = sh->stepX != 0x10000 || sh->stepY != 0x10000 || (pixel && (sc0 & 1));
  if ((sc0 & 1) && !scaled) {
    sh->pfnRoutine(sh, call);
    return;
  }
  const MByte *plane[3];
  MLong pitch[3];
  for (int c = 0; c < 3; ++c) {
    plane[c] = call->src[sh->src.ch[c].plane];
    pitch[c] = call->srcPitch[sh->src.ch[c].plane];
  }
  uint16_t carry[3];
  for (int c = 0; c < 3; ++c) carry[c] = static_cast<uint16_t>(y2r.carryMask[c] >> 1);
  alignas(32) static const uint16_t zeros[kChunk] = {};
  alignas(32) uint16_t sums[2][3][kChunk];
  alignas(32) MByte ys[kChunk], ys1[kChunk], us[kChunk / 2], vs[kChunk / 2], uo[kChunk / 2], vo[kChunk / 2], spare[2 * kChunk];
  // Scaled, every row reads the same positions: where the kernels plan their gathers, the plans of
  // each chunk's luma, even and odd chroma are made once for the call.
  constexpr MLong kPlanY = 128 + 3 * kChunk, kPlanC = 128 + 3 * (kChunk / 2), kPlan = kPlanY + 2 * kPlanC;
  std::vector<MByte> plans;
  const bool planned = scaled && k->gatherPlan && k->gatherPlanned;
  if (planned) {
    plans.resize(static_cast<size_t>((w + kChunk - 1) / kChunk * kPlan));
    for (MLong i = 0, c = 0; i < w; i += kChunk, ++c) {
      const MLong n = std::min(kChunk, w - i), x = s_NearX16(sh, call->x0 + i), dx = sh->stepX;
      MByte *const at = plans.data() + c * kPlan;
      k->gatherPlan(x, dx, n, at);
      k->gatherPlan(x >> 1, dx, (n + 1) / 2, at + kPlanY);
      k->gatherPlan((x + dx) >> 1, dx, n / 2, at + kPlanY + kPlanC);
    }
  }
  auto gather = [&](const MByte *plan, const MByte *row, MLong x, MLong dx, MByte *out, MLong n) {
    if (planned) k->gatherPlanned(row, plan, out);
    else PPTunedGather(k, row, x, dx, out, n);
  };
  for (MLong j = 0; j < h; j += pairRows) {
    const int rows = h - j < pairRows ? 1 : pairRows;
    MByte *out[2] = {spare, spare};
    for (int r = 0; r < rows; ++r) out[r] = call->dst[0] + (dy0 + j + r) * call->dstPitch[0] + 2 * dx0;
    for (MLong i = 0, n = 0; i < w; i += n) {
      n = std::min(kChunk, w - i);
      const MLong padded = (n + kStep - 1) / kStep * kStep, whole = n / kRun * kRun;
      const uint16_t *hs[2][3];
      for (int c = 0; c < 3; ++c) hs[0][c] = sums[0][c], hs[1][c] = rows == 2 ? sums[1][c] : zeros;
      // Each row's luma and chroma; a row pair that reads one chroma row goes through the sums
      // kernel in one call (the chroma terms formed once), else row by row. No second row: its
      // sums are zeros, which add nothing.
      uint16_t *const to0[3] = {sums[0][0], sums[0][1], sums[0][2]}, *const to1[3] = {sums[1][0], sums[1][1], sums[1][2]};
      const MByte *ya[2] = {nullptr, nullptr}, *ua = nullptr, *va = nullptr, *uoa = nullptr, *voa = nullptr;
      MLong crows[2] = {-1, -1};
      for (int r = 0; r < rows; ++r) {
        if (scaled) {
          const MLong row = s_NearY(sh, call->y0 + j + r), x = s_NearX16(sh, call->x0 + i);
          const MLong dx = sh->stepX, nc = (n + 1) / 2;
          crows[r] = row / 2;
          MByte *const yb = r ? ys1 : ys;
          std::memset(yb + n, 0, static_cast<size_t>(padded - n));
          const MByte *const plan = planned ? plans.data() + i / kChunk * kPlan : nullptr;
          gather(plan, plane[0] + row * pitch[0], x, dx, yb, n);
          ya[r] = yb;
          if (r == 1 && crows[1] == crows[0]) break;
          if (r == 1) k->yuv2rgbSums(ya[0], nullptr, ua, va, uoa, voa, padded, &y2r, to0, nullptr);
          const MByte *const uRow = plane[1] + crows[r] * pitch[1], *const vRow = plane[2] + crows[r] * pitch[2];
          const MByte *const even = plan ? plan + kPlanY : nullptr, *const odd = plan ? even + kPlanC : nullptr;
          for (MByte *q : {us, vs, uo, vo}) std::memset(q + n / 2, 0, static_cast<size_t>(padded / 2 - n / 2));
          gather(even, uRow, x >> 1, dx, us, nc);
          gather(even, vRow, x >> 1, dx, vs, nc);
          gather(odd, uRow, (x + dx) >> 1, dx, uo, n / 2);
          gather(odd, vRow, (x + dx) >> 1, dx, vo, n / 2);
          ua = us, va = vs, uoa = uo, voa = vo;
          if (r == 1) k->yuv2rgbSums(ya[1], nullptr, ua, va, uoa, voa, padded, &y2r, to1, nullptr);
          continue;
        }
        const MLong row = sr0 + j + r, sc = sc0 + i;
        crows[r] = row / 2;
        const MByte *y = plane[0] + row * pitch[0] + sc;
        if (n != padded) {
          MByte *const yb = r ? ys1 : ys;
          std::memcpy(yb, y, static_cast<size_t>(n)), std::memset(yb + n, 0, static_cast<size_t>(padded - n));
          y = yb;
        }
        ya[r] = y;
        if (r == 1 && crows[1] == crows[0]) break;
        if (r == 1) k->yuv2rgbSums(ya[0], nullptr, ua, va, nullptr, nullptr, padded, &y2r, to0, nullptr);
        const MByte *u = plane[1] + crows[r] * pitch[1] + sc / 2, *v = plane[2] + crows[r] * pitch[2] + sc / 2;
        if (n != padded) {
          const MLong nc = (n + 1) / 2;
          std::memcpy(us, u, static_cast<size_t>(nc)), std::memset(us + nc, 0, static_cast<size_t>(padded / 2 - nc));
          std::memcpy(vs, v, static_cast<size_t>(nc)), std::memset(vs + nc, 0, static_cast<size_t>(padded / 2 - nc));
          u = us, v = vs;
        }
        ua = u, va = v;
        if (r == 1) k->yuv2rgbSums(ya[1], nullptr, ua, va, nullptr, nullptr, padded, &y2r, to1, nullptr);
      }
      if (rows == 1 || crows[1] == crows[0])
        k->yuv2rgbSums(ya[0], rows == 2 ? ya[1] : nullptr, ua, va, uoa, voa, padded, &y2r, to0,
                       rows == 2 ? to1 : nullptr);
      if (whole) k->ditherRows(hs, whole, carry, &y2r, out[0] + 2 * i, rows == 2 ? out[1] + 2 * i : spare);
      // The rest of the chunk (the call's last pixels) block by block.
      for (MLong x = whole; x < n; x += 2)
        for (int e = 0; e < 4; ++e) {
          const MLong px = x + (e & 1);
          const int r = e >> 1;
          if (px >= n || r >= rows) continue;
          const uint16_t hv[3] = {hs[r][0][px], hs[r][1][px], hs[r][2][px]};
          s_Put16(out[r] + 2 * (i + px), s_Pixel(hv, carry, y2r));
        }
    }
  }
}
