// The tuned twins' set-up per sub-handle, the choice of the kernel set at start-up and the row
// driver (ampp_tuned.h).
#include "ampp_tuned.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr MLong kStep = 64;   // the row kernels' granule (pixels)
constexpr MLong kChunk = 512; // pixels per chunk of a row (a multiple of kStep)

const PPTunedKernels *const *s_Sets() {
  static const PPTunedKernels *sets[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  static const bool once = [] {
    int n = 0;
    for (const PPTunedKernels *k :
         {PPTunedKernelsAvx512(), PPTunedKernelsAvx2(), PPTunedKernelsSse2(), PPTunedKernelsNeon()})
      if (k) sets[n++] = k;
    return true;
  }();
  (void)once;
  return sets;
}

PPTunedTerm s_Term(MLong constant, MLong multiplier) {
  const uint32_t m = 16u * static_cast<uint32_t>(multiplier);
  const int32_t ms = static_cast<int32_t>(m), a = ms >> 7, b = ms & 127;
  const uint32_t madd = a >= -32768 && a <= 32767 ? static_cast<uint32_t>(b) | static_cast<uint32_t>(a) << 16 : 0u;
  return PPTunedTerm{m, 16u * static_cast<uint32_t>(constant), madd};
}

// The YUV side's layout: chroma planes, one interleaved chroma plane or packed 4:2:2, chroma
// halved across and (planes) 1 or 2 rows per chroma row.
MBool s_YuvLayout(const PPSide &s, PPTunedPlan *t) {
  if (s.kind != PP_KIND_YUV || s.lumaToggle) return MFalse;
  const PPChannel &y = s.ch[0], &u = s.ch[1], &v = s.ch[2];
  if (u.hdiv != 2 || v.hdiv != 2 || u.vdiv != v.vdiv || (u.vdiv != 1 && u.vdiv != 2)) return MFalse;
  t->cvdiv = u.vdiv;
  if (s.planes == 3 && y.step == 1 && u.step == 1 && v.step == 1 && !y.offset && !u.offset && !v.offset) {
    t->chroma = 0;
    return MTrue;
  }
  if (s.planes == 3 && y.step == 1 && u.step == 2 && v.step == 2 && !y.offset && !u.offset && !v.offset) {
    t->chroma = 1; // which chroma byte comes first is read from the plane pointers of each call
    return MTrue;
  }
  if (s.planes == 1 && y.step == 2 && u.step == 4 && v.step == 4 && t->cvdiv == 1 && y.plane == 0 && u.plane == 0 &&
      v.plane == 0) {
    // Y c0 Y c1 or c0 Y c1 Y.
    const MLong yo = y.offset, lo = std::min(u.offset, v.offset), hi = std::max(u.offset, v.offset);
    if (!((yo == 0 && lo == 1 && hi == 3) || (yo == 1 && lo == 0 && hi == 2))) return MFalse;
    t->chroma = 2;
    t->lumaFirst = yo == 0;
    t->vFirst = v.offset < u.offset;
    return MTrue;
  }
  return MFalse;
}

// The form of byte-component RGB (3 or 4 bytes), or -1.
int s_ByteForm(const PPSide &s) {
  if (s.bpp != 24 && s.bpp != 32) return -1;
  for (int c = 0; c < 3; ++c)
    if (s.size[c] != 8) return -1;
  const MBool four = s.bpp == 32;
  if (four && s.extraPos != 24) return -1;
  if (s.pos[0] == 16 && s.pos[1] == 8 && s.pos[2] == 0) return four ? PP_TF_BGRX : PP_TF_BGR;
  if (s.pos[0] == 0 && s.pos[1] == 8 && s.pos[2] == 16) return four ? PP_TF_RGBX : PP_TF_RGB;
  return -1;
}

MBool s_SetupYuv2Rgb(const MPPSubHandle *sh, PPTunedYuv2Rgb *k) {
  const PPYuv2RgbLayout &L = sh->rgbLayout;
  const PPSide &d = sh->dst;
  std::memset(k, 0, sizeof(*k));
  const uint32_t luma = 16u * static_cast<uint32_t>(L.yg);
  k->kl = static_cast<uint16_t>(luma), k->kh = static_cast<uint16_t>(luma >> 16);
  k->ub = s_Term(L.bc + 32768, L.ub);
  k->ugx = s_Term(0, L.ug);
  k->vr = s_Term(L.rc + 32768, L.vr);
  k->vgx = s_Term(L.gc, L.vg);
  k->ugx.c += 0x80000000u, k->vgx.c += 0x80000000u;
  if (d.bpp == 16) {
    if (!L.sixteen) return MFalse;
    k->form = PP_TF_16;
    for (int c = 0; c < 3; ++c) k->pos[c] = d.pos[c];
  } else {
    const int form = s_ByteForm(d);
    if (L.sixteen || form < 0) return MFalse;
    k->form = form;
    k->alpha = static_cast<uint8_t>(sh->alpha);
  }
  // The clip step as a clamp: index = (int16) high half >> shift, component = clamp(index - bias,
  // 0, max); taken only when it gives the clip table's entry for every index a sum can make.
  const MByte *clip = sh->pTable;
  for (int c = 0; c < 3; ++c) {
    if (L.shift[c] < 16 || L.shift[c] > 31) return MFalse;
    k->shift[c] = static_cast<int16_t>(L.shift[c] - 16);
    const MLong lo = L.clipLo[c], hi = L.clipHi[c];
    MLong bias = lo, top = 0;
    while (bias < hi && !clip[bias + 1]) ++bias;
    top = clip[hi];
    k->bias[c] = static_cast<int16_t>(bias);
    k->max[c] = static_cast<int16_t>(top);
    for (MLong idx = -32768 >> k->shift[c]; idx <= 32767 >> k->shift[c]; ++idx) {
      const MLong want = clip[idx < lo ? lo : idx > hi ? hi : idx];
      const MLong got = std::min<MLong>(std::max<MLong>(idx - bias, 0), top);
      if (want != got) return MFalse;
    }
    // 8-bit components are clamped by narrowing, with the shift and bias of the 8-bit clip table.
    if (k->form != PP_TF_16 && (top != 255 || k->shift[c] != 4 || bias != 512)) return MFalse;
  }
  return MTrue;
}

MBool s_SetupRgb2Yuv(const MPPSubHandle *sh, PPTunedRgb2Yuv *k) {
  const PPSide &s = sh->src;
  std::memset(k, 0, sizeof(*k));
  if (s.bpp == 16) {
    k->form = PP_TF_16;
    for (int c = 0; c < 3; ++c) k->pos[c] = s.pos[c], k->size[c] = s.size[c];
  } else {
    const int form = s_ByteForm(s);
    if (form < 0) return MFalse;
    k->form = form;
  }
  const PPRgbToYuvFormula *f = PPRgbToYuvFormulas(sh->dst.standard);
  for (int o = 0; o < 3; ++o) {
    // Sums in 16-bit lanes: exact only when every sum lies inside 0..65535 and the output in a byte.
    MLong lo = f[o].off, hi = f[o].off;
    for (int c = 0; c < 3; ++c) {
      k->k[o][c] = static_cast<int16_t>(f[o].k[c]);
      (f[o].k[c] < 0 ? lo : hi) += 255 * f[o].k[c];
    }
    if (lo < 0 || hi > 65535 || (std::min<MLong>(hi, f[o].max) >> f[o].shift) > 255) return MFalse;
    k->off[o] = static_cast<uint16_t>(f[o].off);
    k->max[o] = static_cast<uint16_t>(std::min<MLong>(f[o].max, 65535));
    k->shift[o] = static_cast<int16_t>(f[o].shift);
  }
  return MTrue;
}

// A scratch row big enough for a chunk of 4-byte pixels.
struct Scratch {
  alignas(32) MByte a[4 * kChunk];
  alignas(32) MByte b[4 * kChunk];
  alignas(32) MByte y[kChunk];
  alignas(32) MByte u[kChunk / 2], v[kChunk / 2];
};

// Pixels of the next run of a row with `left` pixels to go: whole granules straight from and
// into the caller's rows, the last part of a granule through the scratch rows.
MLong s_Run(MLong left) { return left < kStep ? left : std::min(kChunk, left & ~(kStep - 1)); }

// Copies n bytes into the scratch row and clears the rest of its granule.
const MByte *s_In(MByte *scratch, const MByte *src, MLong n, MLong padded) {
  std::memcpy(scratch, src, static_cast<size_t>(n));
  std::memset(scratch + n, 0, static_cast<size_t>(padded - n));
  return scratch;
}

struct Addr {
  MByte *base;
  MLong pitch;
  MByte *At(MLong row, MLong byte) const { return base + row * pitch + byte; }
};

Addr s_Channel(const PPSide &s, MByte *const planes[3], const MLong pitches[3], int c) {
  return Addr{planes[s.ch[c].plane] + s.ch[c].offset, pitches[s.ch[c].plane]};
}

// Where a call's rectangle lies: the YUV side's channels, the first source and destination pixel,
// and the first byte of an interleaved chroma pair.
struct Where {
  Addr ya, ua, va, first;
  MBool vFirst;
  MLong w, h, sc0, sr0, dx0, dy0;
};

Where s_Where(const MPPSubHandle *sh, const PPCall *call) {
  const PPTunedPlan &p = sh->tuned;
  MByte *src[3] = {const_cast<MByte *>(call->src[0]), const_cast<MByte *>(call->src[1]),
                   const_cast<MByte *>(call->src[2])};
  const PPSide &yuv = p.toRgb ? sh->src : sh->dst;
  MByte *const *planes = p.toRgb ? src : call->dst;
  const MLong *pitches = p.toRgb ? call->srcPitch : call->dstPitch;
  Where at;
  at.ya = s_Channel(yuv, planes, pitches, 0), at.ua = s_Channel(yuv, planes, pitches, 1);
  at.va = s_Channel(yuv, planes, pitches, 2);
  at.first = at.ua.base < at.va.base ? at.ua : at.va;
  at.vFirst = p.chroma == 1 ? at.va.base < at.ua.base : p.vFirst;
  at.w = call->x1 - call->x0, at.h = call->y1 - call->y0;
  at.sc0 = call->x0 - sh->routineX + sh->srcX, at.sr0 = call->y0 - sh->routineY + sh->srcY;
  at.dx0 = call->x0 - sh->routineX + sh->dstX, at.dy0 = call->y0 - sh->routineY + sh->dstY;
  return at;
}

// Converts n pixels (at most a chunk) of source row `row` from source column sc (even), with the
// chroma of chroma row crow, into out, which holds the run padded to whole granules. (Packed 4:2:2
// with the chroma of another row: that row's bytes with this row's luma, in a scratch row.)
void s_RgbRun(const PPTunedPlan &p, const PPTunedKernels *k, const Where &at, MLong row, MLong crow, MLong sc,
              MLong n, MByte *out, Scratch *t) {
  const MLong padded = (n + kStep - 1) / kStep * kStep;
  const MLong nc = (n + 1) / 2; // chroma samples (an odd last pixel has its own)
  const MBool whole = n == padded;
  const MLong cc = sc >> 1;     // chroma column of the run
  if (p.chroma == 2) {
    const MByte *q = at.ya.base - (p.lumaFirst ? 0 : 1) + row * at.ya.pitch + 2 * sc;
    if (crow != row) {
      const MByte *c = at.ya.base - (p.lumaFirst ? 0 : 1) + crow * at.ya.pitch + 2 * sc;
      const int luma = p.lumaFirst ? 0 : 1;
      for (MLong b = 0; b < 4 * nc; b += 2) t->a[b + luma] = q[b + luma], t->a[b + 1 - luma] = c[b + 1 - luma];
      std::memset(t->a + 4 * nc, 0, static_cast<size_t>(2 * padded - 4 * nc));
      q = t->a;
    } else if (!whole) {
      q = s_In(t->a, q, 4 * nc, 2 * padded);
    }
    k->yuyv2rgb(q, out, padded, p.lumaFirst, p.vFirst, &p.y2r);
    return;
  }
  const MByte *y = at.ya.At(row, sc);
  if (!whole) y = s_In(t->y, y, n, padded);
  if (p.chroma == 0) {
    const MByte *u = at.ua.At(crow, cc), *v = at.va.At(crow, cc);
    if (!whole) u = s_In(t->u, u, nc, padded / 2), v = s_In(t->v, v, nc, padded / 2);
    k->yuv2rgb(y, u, v, PP_TC_PLANES, out, padded, &p.y2r);
  } else {
    const MByte *q = at.first.At(crow, 2 * cc);
    if (!whole) q = s_In(t->a, q, 2 * nc, padded);
    k->yuv2rgb(y, q, nullptr, at.vFirst ? PP_TC_VU : PP_TC_UV, out, padded, &p.y2r);
  }
}

void s_ToRgb(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, Scratch *t) {
  const PPTunedPlan &p = sh->tuned;
  const Where at = s_Where(sh, call);
  const MLong w = at.w, h = at.h, sc0 = at.sc0, sr0 = at.sr0, dx0 = at.dx0, dy0 = at.dy0;
  const MLong bytes = PPTunedFormBytes(p.y2r.form);
  // Row by row: a block's rows read the chroma row of its first row, a pixel its own row's. (Two
  // rows sharing one chroma row could take its terms once, which is faster while the rows sit in
  // the cache and slower at photograph sizes, where writing two rows at once costs more.)
  for (MLong j = 0; j < h; ++j) {
    const MLong row = sr0 + j, crow = (p.cvdiv == 2 && !p.pixel ? sr0 + (j & ~1) : row) / p.cvdiv;
    MByte *const dstRow = call->dst[0] + (dy0 + j) * call->dstPitch[0] + dx0 * bytes;
    for (MLong i = 0, n = 0; i < w; i += n) {
      n = s_Run(w - i);
      const MBool whole = n % kStep == 0;
      s_RgbRun(p, k, at, row, crow, sc0 + i, n, whole ? dstRow + i * bytes : t->b, t);
      if (!whole) std::memcpy(dstRow + i * bytes, t->b, static_cast<size_t>(n * bytes));
    }
  }
}

void s_ToYuv(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, Scratch *t) {
  const PPTunedPlan &p = sh->tuned;
  const Where at = s_Where(sh, call);
  const Addr &ya = at.ya, &ua = at.ua, &va = at.va, &first = at.first;
  const MBool vFirst = at.vFirst;
  const MLong w = at.w, h = at.h, sc0 = at.sc0, sr0 = at.sr0, dx0 = at.dx0, dy0 = at.dy0;
  const MLong bytes = PPTunedFormBytes(p.r2y.form);
  for (MLong j = 0; j < h; j += 2)
    for (MLong i = 0, n = 0; i < w; i += n) {
      n = s_Run(w - i);
      const MLong padded = (n + kStep - 1) / kStep * kStep;
      const MBool whole = n == padded;
      const MLong dx = dx0 + i, cc = dx >> 1; // destination column of the chunk, its chroma column
      for (MLong r = 0; r < 2; ++r) {
        const MLong row = dy0 + j + r, crow = (p.cvdiv == 2 ? dy0 + j : row) / p.cvdiv;
        const MBool chroma = r == 0 || p.cvdiv == 1;
        const MByte *in = call->src[0] + (sr0 + j + r) * call->srcPitch[0] + (sc0 + i) * bytes;
        if (!whole) in = s_In(t->a, in, n * bytes, padded * bytes);
        if (p.chroma == 2) {
          k->rgb2yuv(in, t->y, t->u, t->v, padded, &p.r2y);
          MByte *out = ya.base - (p.lumaFirst ? 0 : 1) + row * ya.pitch + 2 * dx;
          MByte *q = whole ? out : t->b;
          k->join422(t->y, p.vFirst ? t->v : t->u, p.vFirst ? t->u : t->v, q, padded, p.lumaFirst);
          if (!whole) std::memcpy(out, t->b, static_cast<size_t>(2 * n));
          continue;
        }
        MByte *y = whole ? ya.At(row, dx) : t->y;
        MByte *u = chroma && p.chroma == 0 && whole ? ua.At(crow, cc) : t->u;
        MByte *v = chroma && p.chroma == 0 && whole ? va.At(crow, cc) : t->v;
        k->rgb2yuv(in, y, chroma ? u : nullptr, chroma ? v : nullptr, padded, &p.r2y);
        if (!whole) std::memcpy(ya.At(row, dx), t->y, static_cast<size_t>(n));
        if (!chroma) continue;
        if (p.chroma == 0) {
          if (!whole) {
            std::memcpy(ua.At(crow, cc), t->u, static_cast<size_t>(n / 2));
            std::memcpy(va.At(crow, cc), t->v, static_cast<size_t>(n / 2));
          }
        } else {
          MByte *out = first.At(crow, 2 * cc);
          MByte *q = whole ? out : t->b;
          k->join2(vFirst ? t->v : t->u, vFirst ? t->u : t->v, q, padded / 2);
          if (!whole) std::memcpy(out, t->b, static_cast<size_t>(n));
        }
      }
    }
}

// Chroma planes to packed 4:2:2: each destination row is its luma row joined with the chroma row
// of its block's first row (the one-pixel template, or full-height chroma: its own), from an even
// source column into an even destination column. Both pixels of a pair of the one-pixel template
// store the chroma of the pair's first source column.
void s_ToPacked(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, Scratch *t) {
  const PPTunedPlan &p = sh->tuned;
  MByte *src[3] = {const_cast<MByte *>(call->src[0]), const_cast<MByte *>(call->src[1]),
                   const_cast<MByte *>(call->src[2])};
  const Addr ya = s_Channel(sh->src, src, call->srcPitch, 0), ua = s_Channel(sh->src, src, call->srcPitch, 1),
             va = s_Channel(sh->src, src, call->srcPitch, 2);
  const Addr out = s_Channel(sh->dst, call->dst, call->dstPitch, 0);
  const MLong w = call->x1 - call->x0, h = call->y1 - call->y0;
  const MLong sc0 = call->x0 - sh->routineX + sh->srcX, sr0 = call->y0 - sh->routineY + sh->srcY;
  const MLong dx0 = call->x0 - sh->routineX + sh->dstX, dy0 = call->y0 - sh->routineY + sh->dstY;
  for (MLong j = 0; j < h; ++j) {
    const MLong row = sr0 + j, crow = (p.srcCvdiv == 2 && !p.pixel ? sr0 + (j & ~1) : row) / p.srcCvdiv;
    MByte *const dstRow = out.base - (p.lumaFirst ? 0 : 1) + (dy0 + j) * out.pitch + 2 * dx0;
    for (MLong i = 0, n = 0; i < w; i += n) {
      n = s_Run(w - i);
      const MLong padded = (n + kStep - 1) / kStep * kStep;
      const MBool whole = n == padded;
      const MLong sc = sc0 + i, cc = sc >> 1;  // even: the call starts on a pair, runs are even
      const MByte *y = ya.At(row, sc), *u = ua.At(crow, cc), *v = va.At(crow, cc);
      if (!whole) {
        y = s_In(t->y, y, n, padded);
        u = s_In(t->u, u, n / 2, padded / 2);
        v = s_In(t->v, v, n / 2, padded / 2);
      }
      MByte *q = whole ? dstRow + 2 * i : t->b;
      k->join422(y, p.vFirst ? v : u, p.vFirst ? u : v, q, padded, p.lumaFirst);
      if (!whole) std::memcpy(dstRow + 2 * i, t->b, static_cast<size_t>(2 * n));
    }
  }
}

// Scaled, turned or mirrored YUV to RGB of 2 x 2 blocks with nearest sampling. Routine pixel
// (u, v) samples source column ((u - routineX) stepX + (srcX << 16)) >> 16 and the row likewise;
// its chroma is that of the block position chromaFrom names (the block's top-left pixel, or the
// first pixel of its own row when chroma rows are not halved), whose chroma column is its sample
// column >> 1 and chroma row its sample row / vdiv. The set-up takes only plans in which the two
// pixels of each destination pair share their chroma.
//
// A line is a run of routine pixels that lands on one destination row: a routine row, or under the
// axis exchange a routine column. Its samples are gathered in destination order (reversed under
// the left-right mirror) and converted by the row kernel straight into the destination row. Along
// a routine row the sample positions advance by the step (16.16) from pixel to pixel. Along a
// routine column every sample lies in another source row: the rows' offsets are tabled once per
// chunk of the run, and lines are gathered in groups, each source row giving the group's samples
// (neighbours in the row when unscaled) before the next row is read.
struct Walk {
  const MByte *base[3]; // plane of each channel plus its offset
  MLong pitch[3], step[3], vdiv[3];
};

constexpr MLong kTurnChunk = 256; // run pixels per chunk of turned lines (a multiple of kStep)
constexpr int kGroup = 16;        // turned lines gathered together

MLong s_PosX(const MPPSubHandle *sh, MLong u) { return (u - sh->routineX) * sh->stepX + (sh->srcX << 16); }
MLong s_PosY(const MPPSubHandle *sh, MLong v) { return (v - sh->routineY) * sh->stepY + (sh->srcY << 16); }

// n bytes at row[(x >> 16) * step], x advancing by dx; 8 gathered bytes are stored at once.
template <MLong kStep1>
void s_GatherRun(const MByte *row, MLong x, MLong dx, MLong step, MByte *out, MLong n) {
  const MLong st = kStep1 ? kStep1 : step;
  MLong i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    for (int j = 0; j < 8; ++j, x += dx) w |= static_cast<uint64_t>(row[(x >> 16) * st]) << (8 * j);
    std::memcpy(out + i, &w, 8);
  }
  for (; i < n; ++i, x += dx) out[i] = row[(x >> 16) * st];
}

void s_Gather(const PPTunedKernels *k, const MByte *row, MLong x, MLong dx, MLong step, MByte *out, MLong n) {
  if (step == 1 && k->gather) k->gather(row, x, dx, out, n);
  else if (step == 1) s_GatherRun<1>(row, x, dx, step, out, n);
  else if (step == 2) s_GatherRun<2>(row, x, dx, step, out, n);
  else if (step == 4) s_GatherRun<4>(row, x, dx, step, out, n);
  else s_GatherRun<0>(row, x, dx, step, out, n);
}

// Writes a line's gathered samples from the routine pixel `first` of its run (in destination
// order): converted into packed RGB, or copied, the luma and, on a block's first line, the chroma
// its first pixel stores, one sample per pair side by side (the pairs' first pixels are two
// destination columns apart; `firstPair` is the run coordinate of the first one).
void s_Emit(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, MLong line, MLong first,
            MLong firstPair, int d, const MByte *y, const MByte *u, const MByte *v, MLong n, MLong padded,
            MByte *scratch) {
  const PPTunedPlan &p = sh->tuned;
  const MBool swap = sh->bSwap;
  MLong x, yy;
  PPDstOf(sh, swap ? line : first, swap ? first : line, &x, &yy);
  if (!p.copy) {
    const MLong bytes = PPTunedFormBytes(p.y2r.form);
    MByte *const dst = call->dst[0] + yy * call->dstPitch[0] + x * bytes;
    const MBool whole = n == padded;
    k->yuv2rgb(y, u, v, PP_TC_PLANES, whole ? dst : scratch, padded, &p.y2r);
    if (!whole) std::memcpy(dst, scratch, static_cast<size_t>(n * bytes));
    return;
  }
  std::memcpy(PPAddr(sh->dst, call->dst, call->dstPitch, 0, x, yy), y, static_cast<size_t>(n));
  if (d) return;
  PPDstOf(sh, swap ? line : firstPair, swap ? firstPair : line, &x, &yy);
  std::memcpy(PPAddr(sh->dst, call->dst, call->dstPitch, 1, x, yy), u, static_cast<size_t>(n / 2));
  std::memcpy(PPAddr(sh->dst, call->dst, call->dstPitch, 2, x, yy), v, static_cast<size_t>(n / 2));
}

// Along routine rows (no axis exchange), each row whole before the next: the source rows are
// read in order.
void s_SampledRows(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, const Walk &wk, Scratch *t) {
  const PPTunedPlan &p = sh->tuned;
  const MBool reversed = sh->bMirrorLR;
  const MLong dx = reversed ? -sh->stepX : sh->stepX;
  for (MLong l = call->y0; l < call->y1; ++l) {
    const int d = static_cast<int>((l - call->y0) & 1);
    const int from = p.chromaFrom[2 * d];
    const MByte *const yRow = wk.base[0] + (s_PosY(sh, l) >> 16) * wk.pitch[0];
    const MLong crow = (s_PosY(sh, l - d + from / 2) >> 16) / wk.vdiv[1];
    const MByte *const uRow = wk.base[1] + crow * wk.pitch[1], *const vRow = wk.base[2] + crow * wk.pitch[2];
    for (MLong a = call->x0; a < call->x1; a += kChunk) {
      const MLong n = std::min(kChunk, call->x1 - a), b = a + n;
      const MLong padded = (n + kStep - 1) / kStep * kStep;
      const MBool whole = n == padded;
      if (!whole) {
        std::memset(t->y + n, 0, static_cast<size_t>(padded - n));
        std::memset(t->u + n / 2, 0, static_cast<size_t>((padded - n) / 2));
        std::memset(t->v + n / 2, 0, static_cast<size_t>((padded - n) / 2));
      }
      const MLong first = reversed ? b - 1 : a, firstPair = reversed ? b - 2 : a;
      s_Gather(k, yRow, s_PosX(sh, first), dx, wk.step[0], t->y, n);
      // A pair's chroma column: its block's first column (plus the position's), >> 1.
      const MLong cx = s_PosX(sh, firstPair + (from & 1)) >> 1; // (x >> 16) >> 1 = (x >> 1) >> 16
      if (!p.copy || !d) {
        s_Gather(k, uRow, cx, dx, wk.step[1], t->u, n / 2);
        s_Gather(k, vRow, cx, dx, wk.step[2], t->v, n / 2);
      }
      s_Emit(sh, call, k, l, first, firstPair, d, t->y, t->u, t->v, n, padded, t->b);
    }
  }
}

// Transposes the 8 x 8 bytes held by eight words (byte j of word k, at bits 8 j, goes to byte k of
// word j): swaps of the off-diagonal bytes, 2 x 2 and 4 x 4 blocks.
inline void s_Transpose8(uint64_t x[8]) {
  for (int k = 0; k < 8; k += 2) {
    const uint64_t t = ((x[k] >> 8) ^ x[k + 1]) & 0x00FF00FF00FF00FFull;
    x[k + 1] ^= t, x[k] ^= t << 8;
  }
  for (int k : {0, 1, 4, 5}) {
    const uint64_t t = ((x[k] >> 16) ^ x[k + 2]) & 0x0000FFFF0000FFFFull;
    x[k + 2] ^= t, x[k] ^= t << 16;
  }
  for (int k = 0; k < 4; ++k) {
    const uint64_t t = ((x[k] >> 32) ^ x[k + 4]) & 0x00000000FFFFFFFFull;
    x[k + 4] ^= t, x[k] ^= t << 32;
  }
}

// Whether n values step evenly (by the first step).
MBool s_Even(const MLong *v, MLong n) {
  for (MLong i = 2; i < n; ++i)
    if (v[i] - v[i - 1] != v[1] - v[0]) return MFalse;
  return MTrue;
}

// out[g][i] = base[rows[i] + cols[g]] for n rows and m lines. Sixteen or more lines whose bytes lie
// side by side in rows an even step apart (unit scale, one byte per sample), written into rows an
// even step apart, are a block that the kernel set transposes. Otherwise eight lines whose bytes
// lie side by side are read eight bytes a row and transposed.
void s_GatherLines(const PPTunedKernels *k, const MByte *base, const MLong *rows, MLong n, const MLong *cols, int m,
                   MByte *const *out) {
  if (m >= 16 && n >= 2 && cols[m - 1] == cols[0] + m - 1 && s_Even(cols, m) && s_Even(rows, n)) {
    MBool even = MTrue;
    for (int g = 2; g < m && even; ++g) even = out[g] - out[g - 1] == out[1] - out[0];
    if (even) {
      k->transpose(base + rows[0] + cols[0], rows[1] - rows[0], out[0], out[1] - out[0], m, n);
      return;
    }
  }
  int g = 0;
  const MLong n8 = n & ~7;
  for (; g + 8 <= m; g += 8) {
    MBool adjacent = MTrue;
    for (int j = 1; j < 8; ++j) adjacent = adjacent && cols[g + j] == cols[g] + j;
    if (!adjacent) break;
    const MByte *const at = base + cols[g];
    for (MLong i = 0; i < n8; i += 8) {
      uint64_t x[8];
      for (int k = 0; k < 8; ++k) std::memcpy(&x[k], at + rows[i + k], 8);
      s_Transpose8(x);
      for (int j = 0; j < 8; ++j) std::memcpy(out[g + j] + i, &x[j], 8);
    }
    for (MLong i = n8; i < n; ++i)
      for (int j = 0; j < 8; ++j) out[g + j][i] = at[rows[i] + j];
  }
  if (g == m) return;
  for (MLong i = 0; i < n; ++i) {
    const MByte *const r = base + rows[i];
    for (int j = g; j < m; ++j) out[j][i] = r[cols[j]];
  }
}

// Along routine columns (axis exchange): lines are routine columns, runs routine rows.
void s_SampledColumns(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, const Walk &wk) {
  const PPTunedPlan &p = sh->tuned;
  const MBool reversed = sh->bMirrorLR;
  // Lines of both parities take the same chroma when their block positions do: the second line of
  // a block then reads the first one's.
  const MBool shared = p.chromaFrom[0] == p.chromaFrom[1];
  alignas(32) MByte ys[kGroup][kTurnChunk], us[kGroup][kTurnChunk / 2], vs[kGroup][kTurnChunk / 2];
  alignas(32) MByte out[4 * kTurnChunk];
  MLong runY[kTurnChunk], runC[2][2][kTurnChunk / 2]; // [line parity][U, V][pair]
  for (MLong a = call->y0; a < call->y1; a += kTurnChunk) {
    const MLong n = std::min(kTurnChunk, call->y1 - a), b = a + n;
    const MLong padded = (n + kStep - 1) / kStep * kStep;
    const MBool whole = n == padded;
    for (MLong i = 0; i < n; ++i) runY[i] = (s_PosY(sh, reversed ? b - 1 - i : a + i) >> 16) * wk.pitch[0];
    for (int d = 0; d < 2; ++d) {
      const int from = p.chromaFrom[d];
      for (MLong q = 0; q < n / 2; ++q) {
        const MLong row = s_PosY(sh, (reversed ? b - 2 - 2 * q : a + 2 * q) + from / 2) >> 16;
        for (int c = 1; c < 3; ++c) runC[d][c - 1][q] = row / wk.vdiv[c] * wk.pitch[c];
      }
    }
    if (!whole)
      for (int g = 0; g < kGroup; ++g) {
        std::memset(ys[g] + n, 0, static_cast<size_t>(padded - n));
        std::memset(us[g] + n / 2, 0, static_cast<size_t>((padded - n) / 2));
        std::memset(vs[g] + n / 2, 0, static_cast<size_t>((padded - n) / 2));
      }
    for (MLong l0 = call->x0; l0 < call->x1; l0 += kGroup) {
      const int gn = static_cast<int>(std::min<MLong>(kGroup, call->x1 - l0));
      // Each line's offsets across the row: luma at its own column, chroma at its pair's (lines of
      // one parity together: l0 - x0 is a whole number of groups, so line g has parity g & 1).
      MLong ly[kGroup], lu[2][kGroup / 2], lv[2][kGroup / 2];
      MByte *yo[kGroup], *uo[2][kGroup / 2], *vo[2][kGroup / 2];
      for (int g = 0; g < gn; ++g) {
        const MLong l = l0 + g;
        const int par = g & 1, from = p.chromaFrom[par];
        ly[g] = (s_PosX(sh, l) >> 16) * wk.step[0];
        yo[g] = ys[g];
        const MLong ccol = s_PosX(sh, l - par + (from & 1)) >> 17;
        lu[par][g / 2] = ccol * wk.step[1], lv[par][g / 2] = ccol * wk.step[2];
        uo[par][g / 2] = us[g], vo[par][g / 2] = vs[g];
      }
      s_GatherLines(k, wk.base[0], runY, n, ly, gn, yo);
      for (int d = 0; d < (shared ? 1 : 2); ++d) {
        const int m = (gn - d + 1) / 2;
        s_GatherLines(k, wk.base[1], runC[d][0], n / 2, lu[d], m, uo[d]);
        s_GatherLines(k, wk.base[2], runC[d][1], n / 2, lv[d], m, vo[d]);
      }
      for (int g = 0; g < gn; ++g) {
        const int c = shared ? g & ~1 : g;
        s_Emit(sh, call, k, l0 + g, reversed ? b - 1 : a, reversed ? b - 2 : a, g & 1, ys[g], us[c], vs[c], n, padded,
               out);
      }
    }
  }
}

// dst[j dstPitch + i di] = src[i srcPitch + j] for i < h, j < w, di = 1 or -1 (the source rows
// then taken from the last).
void s_Turn(const PPTunedKernels *k, const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MLong di, MLong w,
            MLong h) {
  if (di < 0) src += (h - 1) * srcPitch, srcPitch = -srcPitch, dst -= h - 1;
  k->transpose(src, srcPitch, dst, dstPitch, w, h);
}

// Copies turned at unit scale from planes of bytes: routine pixel (x0 + j, y0 + i) is source pixel
// (sc + j, sr + i) and lands on destination column X + i dX and row Y + j dY, so the luma plane is
// transposed. Block (k, q), at routine (x0 + 2k, y0 + 2q), takes the chroma of its first pixel at
// column (sc + 2k) >> 1 = (sc >> 1) + k and row (sr + 2q) / vdiv, and stores it where that pixel
// lies, at column (X + 2q dX) / 2 = X / 2 + q dX and row Y / 2 + k dY: the chroma planes are
// transposed too (with full-height source chroma, every second row of them).
void s_Transposed(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, const Walk &wk) {
  const PPSide &d = sh->dst;
  const MBool pairs = d.ch[1].step == 2;
  MByte *const du = call->dst[d.ch[1].plane], *const dv = call->dst[d.ch[2].plane];
  if (pairs && (call->dstPitch[d.ch[1].plane] != call->dstPitch[d.ch[2].plane] || (du + 1 != dv && dv + 1 != du))) {
    PPRunPlan(sh, sh->plan, call); // chroma bytes that are not one plane of pairs
    return;
  }
  const MLong w = call->x1 - call->x0, h = call->y1 - call->y0;
  const MLong sc = s_PosX(sh, call->x0) >> 16, sr = s_PosY(sh, call->y0) >> 16;
  const MLong dX = sh->bMirrorLR ? -1 : 1, dY = sh->bMirrorUD ? -1 : 1;
  MLong x, y;
  PPDstOf(sh, call->x0, call->y0, &x, &y);
  s_Turn(k, wk.base[0] + sr * wk.pitch[0] + sc, wk.pitch[0], PPAddr(d, call->dst, call->dstPitch, 0, x, y),
         dY * call->dstPitch[d.ch[0].plane], dX, w, h);
  const MByte *src[2];
  MLong srcPitch[2];
  MByte *dst[2];
  for (int c = 1; c < 3; ++c) {
    src[c - 1] = wk.base[c] + sr / wk.vdiv[c] * wk.pitch[c] + (sc >> 1);
    srcPitch[c - 1] = wk.pitch[c] * (2 / wk.vdiv[c]);
    dst[c - 1] = PPAddr(d, call->dst, call->dstPitch, c, x, y);
  }
  const MLong cw = w / 2, ch = h / 2, pitch = dY * call->dstPitch[d.ch[1].plane];
  if (!pairs) {
    for (int c = 0; c < 2; ++c) s_Turn(k, src[c], srcPitch[c], dst[c], pitch, dX, cw, ch);
    return;
  }
  // Chroma byte pairs: bands of up to 16 destination rows by 256 columns, U and V each transposed
  // into scratch rows in destination order, then joined into the destination's pairs.
  constexpr MLong kRows = 16, kCols = 256;
  alignas(32) MByte turned[2][kRows][kCols] = {}, joined[2 * kCols];
  const int first = du < dv ? 0 : 1; // the chroma whose byte comes first in a pair
  for (MLong j0 = 0; j0 < cw; j0 += kRows) {
    const MLong nj = std::min(kRows, cw - j0);
    for (MLong i0 = 0; i0 < ch; i0 += kCols) {
      const MLong ni = std::min(kCols, ch - i0);
      for (int c = 0; c < 2; ++c)
        s_Turn(k, src[c] + i0 * srcPitch[c] + j0, srcPitch[c], &turned[c][0][0] + (dX < 0 ? ni - 1 : 0), kCols, dX,
               nj, ni);
      // The band's leftmost destination pair: that of source chroma row i0, or of its last row.
      MByte *const out = dst[first] + (dX < 0 ? -(i0 + ni - 1) : i0) * 2;
      for (MLong j = 0; j < nj; ++j) {
        k->join2(turned[first][j], turned[1 - first][j], joined, kCols);
        std::memcpy(out + (j0 + j) * pitch, joined, static_cast<size_t>(2 * ni));
      }
    }
  }
}

void s_Sampled(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, Scratch *t) {
  Walk wk;
  for (int c = 0; c < 3; ++c) {
    const PPChannel &ch = sh->src.ch[c];
    wk.base[c] = call->src[ch.plane] + ch.offset;
    wk.pitch[c] = call->srcPitch[ch.plane];
    wk.step[c] = ch.step;
    wk.vdiv[c] = c ? ch.vdiv : 1;
  }
  if (sh->tuned.transposed) s_Transposed(sh, call, k, wk);
  else if (sh->bSwap) s_SampledColumns(sh, call, k, wk);
  else s_SampledRows(sh, call, k, wk, t);
}

// Each block position's chroma: its own where it loads, else that of the last loading entry
// before it (false where the first entry loads none).
MBool s_ChromaFrom(const PPPlan &pl, PPTunedPlan *t) {
  int last = -1;
  for (int e = 0; e < 4; ++e) {
    const int q = static_cast<int>(pl.order[e]);
    if (pl.loadC[q]) last = q;
    if (last < 0) return MFalse;
    t->chromaFrom[q] = static_cast<int8_t>(last);
  }
  return MTrue;
}

// Whether a sampled twin serves the sub-handle: YUV (chroma halved across, rows halved or not,
// luma bytes in order) to RGB in 2 x 2 blocks whose destination pairs share their chroma.
MBool s_SetupSampled(const MPPSubHandle *sh, PPTunedPlan *t) {
  const PPPlan &pl = sh->plan;
  const PPSide &s = sh->src, &ds = sh->dst;
  if (pl.bw != 2 || pl.bh != 2 || pl.perPlanePass) return MFalse;
  MBool pairs = MFalse;
  if (sh->cls == PP_YUV2YUV) {
    // Copies into planes of halved chroma, stored by each block's first pixel alone (into chroma
    // byte pairs only where the planes are transposed, below).
    if (sh->bTableYuv || ds.kind != PP_KIND_YUV || ds.lumaToggle) return MFalse;
    pairs = ds.ch[1].step == 2 && ds.ch[2].step == 2 && !ds.ch[1].offset && !ds.ch[2].offset &&
            ds.ch[1].plane != ds.ch[2].plane;
    for (int c = 0; c < 3; ++c)
      if (ds.ch[c].step != (c && pairs ? 2 : 1) || (c && (ds.ch[c].hdiv != 2 || ds.ch[c].vdiv != 2))) return MFalse;
    for (int q = 0; q < 4; ++q)
      if (pl.storeC[q] != (q == 0)) return MFalse;
    t->copy = MTrue;
  } else if (sh->cls != PP_YUV2RGB || ds.kind != PP_KIND_RGB) {
    return MFalse;
  }
  if (s.kind != PP_KIND_YUV || s.lumaToggle) return MFalse;
  const PPChannel &u = s.ch[1], &v = s.ch[2];
  if (u.hdiv != 2 || v.hdiv != 2 || u.vdiv != v.vdiv || (u.vdiv != 1 && u.vdiv != 2)) return MFalse;
  if (!s_ChromaFrom(pl, t)) return MFalse;
  for (int d = 0; d < 2; ++d) {
    const int a = sh->bSwap ? d : 2 * d, b = sh->bSwap ? d + 2 : 2 * d + 1;
    if (t->chromaFrom[a] != t->chromaFrom[b]) return MFalse;
  }
  if (!t->copy && !s_SetupYuv2Rgb(sh, &t->y2r)) return MFalse;
  t->cvdiv = u.vdiv;
  t->toRgb = !t->copy;
  // (A copy's blocks take the chroma of their first pixel, the one that stores it.)
  t->transposed = t->copy && sh->bSwap && sh->stepX == 0x10000 && sh->stepY == 0x10000 && s.ch[0].step == 1 &&
                  u.step == 1 && v.step == 1 && t->chromaFrom[0] == 0;
  if (pairs && !t->transposed) return MFalse;
  t->sampled = MTrue;
  return MTrue;
}

// RGB into planar 4:2:0 turned at unit scale (any mirrors), blocks storing the chroma of their
// first pixel: the source is converted as it lies, in bands of 32 rows by up to 512 columns (the
// chroma from a band's even rows and even columns), and the band's planes are transposed into the
// destination as the copies' are (s_Transposed).
MBool s_SetupRgbTurned(const MPPSubHandle *sh, PPTunedPlan *t) {
  const PPPlan &pl = sh->plan;
  const PPSide &ds = sh->dst;
  if (sh->cls != PP_RGB2YUV || !sh->bSwap || sh->stepX != 0x10000 || sh->stepY != 0x10000) return MFalse;
  if (pl.bw != 2 || pl.bh != 2 || pl.perPlanePass || ds.kind != PP_KIND_YUV || ds.lumaToggle) return MFalse;
  for (int c = 0; c < 3; ++c)
    if (ds.ch[c].step != 1 || ds.ch[c].offset || (c && (ds.ch[c].hdiv != 2 || ds.ch[c].vdiv != 2))) return MFalse;
  for (int q = 0; q < 4; ++q)
    if (pl.storeC[q] != (q == 0)) return MFalse;
  if (sh->src.kind != PP_KIND_RGB || !s_SetupRgb2Yuv(sh, &t->r2y)) return MFalse;
  t->rgbTurned = MTrue;
  return MTrue;
}

void s_RgbTurned(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, Scratch *t) {
  constexpr MLong kRows = 32;
  const PPTunedPlan &p = sh->tuned;
  const PPSide &d = sh->dst;
  const MLong bytes = PPTunedFormBytes(p.r2y.form);
  const MLong sc = s_PosX(sh, call->x0) >> 16, sr = s_PosY(sh, call->y0) >> 16;
  const MLong dX = sh->bMirrorLR ? -1 : 1, dY = sh->bMirrorUD ? -1 : 1;
  alignas(32) MByte ys[kRows][kChunk], us[kRows / 2][kChunk / 2], vs[kRows / 2][kChunk / 2];
  for (MLong v0 = call->y0; v0 < call->y1; v0 += kRows) {
    const MLong rows = std::min(kRows, call->y1 - v0); // even: the call's height is
    for (MLong u0 = call->x0; u0 < call->x1; u0 += kChunk) {
      const MLong n = std::min(kChunk, call->x1 - u0), padded = (n + kStep - 1) / kStep * kStep;
      for (MLong r = 0; r < rows; ++r) {
        const MByte *in = call->src[0] + (sr + v0 - call->y0 + r) * call->srcPitch[0] + (sc + u0 - call->x0) * bytes;
        // The front end's calls are often strips a few blocks wide: the same bytes of the next
        // band's row are asked for now, or each row's read waits for memory alone.
        if (v0 + kRows < call->y1)
          for (MLong b = 0; b < n * bytes; b += 64) __builtin_prefetch(in + kRows * call->srcPitch[0] + b);
        if (n != padded) in = s_In(t->a, in, n * bytes, padded * bytes);
        const MBool chroma = !(r & 1);
        k->rgb2yuv(in, ys[r], chroma ? us[r / 2] : nullptr, chroma ? vs[r / 2] : nullptr, padded, &p.r2y);
      }
      MLong x, y;
      PPDstOf(sh, u0, v0, &x, &y);
      s_Turn(k, ys[0], kChunk, PPAddr(d, call->dst, call->dstPitch, 0, x, y), dY * call->dstPitch[d.ch[0].plane], dX,
             n, rows);
      s_Turn(k, us[0], kChunk / 2, PPAddr(d, call->dst, call->dstPitch, 1, x, y),
             dY * call->dstPitch[d.ch[1].plane], dX, n / 2, rows / 2);
      s_Turn(k, vs[0], kChunk / 2, PPAddr(d, call->dst, call->dstPitch, 2, x, y),
             dY * call->dstPitch[d.ch[2].plane], dX, n / 2, rows / 2);
    }
  }
}

// YUV (chroma halved across) to packed RGB turned at unit scale (any mirrors), blocks starting on
// even source columns (the twin's calls; others go to the portable kernel), so that both columns
// of a block lie in one chroma column and a block position's chroma differs from another's by its
// row alone: position (dx, dy) takes chroma row (block row + the row of chromaFrom) / vdiv. Under
// the axis exchange the two pixels of a destination pair are such positions of two rows, which the
// sampled twin does not serve where their rows differ. Bands of 16 source rows by up to 256 pixels
// are converted as they lie by the row kernels: each row with the chroma its even columns take,
// and, where its odd columns take another row's, once more with that; the band's pixels are then
// turned into the destination, the odd columns from the second conversion.
MBool s_SetupRowsTurned(const MPPSubHandle *sh, PPTunedPlan *t) {
  const PPPlan &pl = sh->plan;
  std::memset(t, 0, sizeof(*t));
  if (sh->cls != PP_YUV2RGB || sh->dst.kind != PP_KIND_RGB || !sh->bSwap || sh->stepX != 0x10000 ||
      sh->stepY != 0x10000 || pl.bw != 2 || pl.bh != 2 || pl.perPlanePass)
    return MFalse;
  if (!s_YuvLayout(sh->src, t) || !s_ChromaFrom(pl, t) || !s_SetupYuv2Rgb(sh, &t->y2r)) return MFalse;
  t->toRgb = MTrue;
  t->rowsTurned = MTrue;
  return MTrue;
}

// dst[j dstPitch + i dX B] = the B bytes of pixel j of row i (rows[j & 1][i]), for i < h, j < w.
template <int B>
void s_TurnPixels(const MByte *const *const rows[2], MByte *dst, MLong dstPitch, MLong dX, MLong w, MLong h) {
  const MLong step = dX * B;
  for (MLong j = 0; j < w; ++j) {
    const MByte *const *const in = rows[j & 1];
    const MLong at = j * B;
    MByte *out = dst + j * dstPitch;
    MLong i = 0;
    for (; i + 4 <= h; i += 4, out += 4 * step) {
      std::memcpy(out, in[i] + at, B);
      std::memcpy(out + step, in[i + 1] + at, B);
      std::memcpy(out + 2 * step, in[i + 2] + at, B);
      std::memcpy(out + 3 * step, in[i + 3] + at, B);
    }
    for (; i < h; ++i, out += step) std::memcpy(out, in[i] + at, B);
  }
}

void s_RowsTurned(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, Scratch *t) {
  constexpr MLong kRows = 16, kCols = 256;
  const PPTunedPlan &p = sh->tuned;
  const Where at = s_Where(sh, call); // (its source rectangle; the destination is turned)
  const MLong bytes = PPTunedFormBytes(p.y2r.form);
  const MLong dX = sh->bMirrorLR ? -1 : 1, dY = sh->bMirrorUD ? -1 : 1;
  alignas(32) MByte band[kRows][4 * kCols], other[kRows][4 * kCols];
  const MByte *rows[2][kRows];
  const MByte *const *const table[2] = {rows[0], rows[1]};
  for (MLong v = 0; v < at.h; v += kRows) {
    const MLong nr = std::min(kRows, at.h - v);
    for (MLong u = 0; u < at.w; u += kCols) {
      const MLong n = std::min(kCols, at.w - u);
      for (MLong r = 0; r < nr; ++r) {
        // v is even: row r is row r & 1 of its block.
        const MLong row = at.sr0 + v + r, block = at.sr0 + v + (r & ~1);
        const MLong even = (block + p.chromaFrom[2 * (r & 1)] / 2) / p.cvdiv;
        const MLong odd = (block + p.chromaFrom[2 * (r & 1) + 1] / 2) / p.cvdiv;
        s_RgbRun(p, k, at, row, even, at.sc0 + u, n, band[r], t);
        rows[0][r] = rows[1][r] = band[r];
        if (odd != even) {
          s_RgbRun(p, k, at, row, odd, at.sc0 + u, n, other[r], t);
          rows[1][r] = other[r];
        }
      }
      MLong x, y;
      PPDstOf(sh, call->x0 + u, call->y0 + v, &x, &y);
      MByte *const dst = call->dst[0] + y * call->dstPitch[0] + x * bytes;
      const MLong pitch = dY * call->dstPitch[0];
      if (bytes == 4) s_TurnPixels<4>(table, dst, pitch, dX, n, nr);
      else if (bytes == 3) s_TurnPixels<3>(table, dst, pitch, dX, n, nr);
      else s_TurnPixels<2>(table, dst, pitch, dX, n, nr);
    }
  }
}

// YUV with chroma planes, a plane of chroma pairs or packed 4:2:2 (chroma halved across) to packed
// RGB of 2 x 2 blocks, resized bilinearly, unturned or turned, with or without mirrors, each block
// with the chroma of its top-left pixel (and, with full-height chroma rows, its second row with
// the chroma of that row's first pixel). Routine pixel (u, v)
// samples luma at x = (u - routineX) stepX + stepX - (stepX >> 1) - 0x8000 + (srcX << 16) (and y
// likewise): columns x >> 16 and the next, with the fraction x & 0xFFFF (a zero fraction does not
// take the next column, so reading it changes nothing), rows y >> 16 and, where the fraction is not
// zero, the next; the block's chroma lies at column (x >> 16) >> 1 = (x >> 1) >> 16 and row
// (y >> 16) / vdiv of its first pixel. Along a row the positions advance by stepX: the four
// neighbours of each pixel are gathered as the nearest samples at x and x + 1.0 of both rows, then
// combined by the bilinear row kernel and converted by the row kernel of the unscaled twin.
// Enlarging (and steps of exactly one pixel) keeps the positions inside the clip: a row position
// above the first row or below the last is that row with no fraction; a column left of the first
// is the first column with no fraction, and from the last column on the next column is the last
// one. Along a row those are a run of pixels at each end, whose neighbours are filled with the
// clip's edge samples (equal neighbours give that sample whatever the fraction), the others
// gathered. Packed 4:2:2 rows have their luma bytes taken out of the pairs before they are filtered
// across. Mirrored across (unturned), each chunk of a row is converted from its samples reversed.
// Turned, bands of routine rows are filtered, their luma and their blocks' chroma turned by the byte
// transposes, and each destination row converted straight into place.
MBool s_SetupFiltered(const MPPSubHandle *sh, PPTunedPlan *t) {
  const PPPlan &pl = sh->plan;
  if (sh->cls != PP_YUV2RGB || sh->dst.kind != PP_KIND_RGB || pl.bw != 2 || pl.bh != 2 || pl.perPlanePass ||
      !pl.bilinear)
    return MFalse;
  if (!s_YuvLayout(sh->src, t) || !s_ChromaFrom(pl, t)) return MFalse;
  // The block's rows share chroma, or its second row takes that row's own (the walking order
  // within a block matters only for the chroma reuse, which chromaFrom states): turned, a block is
  // walked down its columns first, so its first row's second pixel then takes the second row's.
  const int second = t->chromaFrom[2];
  for (int q = 0; q < 4; ++q)
    if (t->chromaFrom[q] != (q == 0 ? 0 : q == 1 ? (sh->bSwap ? second : 0) : second) || (second != 0 && second != 2))
      return MFalse;
  if (!s_SetupYuv2Rgb(sh, &t->y2r)) return MFalse;
  t->toRgb = MTrue;
  t->filtered = MTrue;
  return MTrue;
}

MLong s_BilX(const MPPSubHandle *sh, MLong u) {
  return (u - sh->routineX) * sh->stepX + sh->stepX - (sh->stepX >> 1) - 0x8000 + (sh->srcX << 16);
}
MLong s_BilY(const MPPSubHandle *sh, MLong v) {
  return (v - sh->routineY) * sh->stepY + sh->stepY - (sh->stepY >> 1) - 0x8000 + (sh->srcY << 16);
}

// Routine row v's position, kept inside the clip when the plan clamps rows.
MLong s_BilYClamped(const MPPSubHandle *sh, MLong v) {
  MLong y = s_BilY(sh, v);
  if (sh->plan.vclamp) y = std::min(std::max(y, sh->clip[1] << 16), (sh->clip[3] - 1) << 16);
  return y;
}

// Whether the twin reads only inside the source for this call: unclamped, the first position not
// left of the clip and the column after the last position's inside it (rows: those the portable
// kernel reads); clamped, the last position's column inside the clip.
MBool s_FilteredFits(const MPPSubHandle *sh, const PPCall *call) {
  const MLong x0 = s_BilX(sh, call->x0), x1 = s_BilX(sh, call->x1 - 1);
  const MBool cols = sh->plan.hclamp ? (x1 >> 16) < sh->clip[2]
                                     : x0 >= (sh->clip[0] << 16) && (x1 >> 16) + 1 < sh->clip[2];
  return cols && (sh->plan.vclamp || s_BilY(sh, call->y0) >= 0);
}

// How many of n positions x + i dx (dx > 0) lie below the bound.
MLong s_CountBelow(MLong x, MLong dx, MLong bound, MLong n) {
  return x >= bound ? 0 : std::min(n, (bound - x + dx - 1) / dx);
}

// The gathers of a chunk of a row filtered across (s_FilterAcross): its first pixel's position x
// and, clamped, the pixels [0, lo) that lie left of the clip and [hi, n) from its last column on.
struct AcrossChunk {
  MLong x, n, lo, hi;
};
AcrossChunk s_AcrossChunk(const MPPSubHandle *sh, const PPCall *call, MLong a) {
  const MLong w = call->x1 - call->x0, dx = sh->stepX;
  AcrossChunk c = {s_BilX(sh, call->x0 + a), std::min(kChunk, w - a), 0, 0};
  c.hi = c.n;
  if (sh->plan.hclamp) {
    c.lo = s_CountBelow(c.x, dx, sh->clip[0] << 16, c.n);
    c.hi = std::max(c.lo, s_CountBelow(c.x, dx, (sh->clip[2] - 1) << 16, c.n));
  }
  return c;
}

// Room for one planned gather of up to a chunk's samples, and the plans of a call's filtering
// across: each chunk's two neighbours (every source row reads the same positions), planned once
// where the kernels plan their gathers (empty where they do not).
constexpr MLong kAcrossPlan = 128 + 3 * kChunk;
std::vector<MByte> s_AcrossPlans(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k) {
  std::vector<MByte> plans;
  if (!k->gatherPlan || !k->gatherPlanned) return plans;
  const MLong w = call->x1 - call->x0, dx = sh->stepX;
  plans.resize(static_cast<size_t>((w + kChunk - 1) / kChunk * 2 * kAcrossPlan));
  for (MLong a = 0, i = 0; a < w; a += kChunk, i += 2) {
    const AcrossChunk c = s_AcrossChunk(sh, call, a);
    k->gatherPlan(c.x + c.lo * dx, dx, c.n - c.lo, plans.data() + i * kAcrossPlan);
    k->gatherPlan(c.x + c.lo * dx + 0x10000, dx, c.hi - c.lo, plans.data() + (i + 1) * kAcrossPlan);
  }
  return plans;
}

// A source row filtered across for the call's columns: top = a + ((b - a) fx >> 16) of each
// pixel's two neighbours, in bytes (it lies between them), the same for every destination row that
// reads the source row. The last chunk's padding is filtered from zeros. `plans` from
// s_AcrossPlans (null: gathered unplanned).
void s_FilterAcross(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, const MByte *src,
                    MByte *out, Scratch *t, const MByte *plans) {
  const MLong w = call->x1 - call->x0, dx = sh->stepX, left = sh->clip[0], right = sh->clip[2];
  MByte *const na = t->a, *const nn = t->a + kChunk;
  for (MLong a = 0; a < w; a += kChunk) {
    const AcrossChunk c = s_AcrossChunk(sh, call, a);
    const MLong n = c.n, padded = (n + kStep - 1) / kStep * kStep, x = c.x, lo = c.lo, hi = c.hi;
    if (n != padded) {
      std::memset(na + n, 0, static_cast<size_t>(padded - n));
      std::memset(nn + n, 0, static_cast<size_t>(padded - n));
    }
    std::memset(na, src[left], static_cast<size_t>(lo));
    std::memset(nn, src[left], static_cast<size_t>(lo));
    if (plans) {
      const MByte *const plan = plans + a / kChunk * 2 * kAcrossPlan;
      k->gatherPlanned(src, plan, na + lo);
      k->gatherPlanned(src, plan + kAcrossPlan, nn + lo);
    } else {
      s_Gather(k, src, x + lo * dx, dx, 1, na + lo, n - lo);
      s_Gather(k, src, x + lo * dx + 0x10000, dx, 1, nn + lo, hi - lo);
    }
    std::memset(nn + hi, src[right - 1], static_cast<size_t>(n - hi));
    // With no fraction down, the row kernel gives the upper pair's sample.
    k->bilinear(na, nn, na, nn, x, dx, 0, out + a, padded);
  }
}

// out[i] = in[kStep i] for i < n (the bytes of one channel of a packed row).
template <int kStep> void s_EveryNth(const MByte *__restrict in, MByte *__restrict out, MLong n) {
  for (MLong i = 0; i < n; ++i) out[i] = in[kStep * i];
}

// out[j] = in[n - 1 - j] for j < n, zeros up to `padded`: eight bytes at a time, their order
// swapped.
void s_Reverse(const MByte *in, MLong n, MLong padded, MByte *out) {
  MLong j = 0;
  for (; j + 8 <= n; j += 8) {
    uint64_t w;
    std::memcpy(&w, in + n - 8 - j, 8);
    w = __builtin_bswap64(w);
    std::memcpy(out + j, &w, 8);
  }
  for (; j < n; ++j) out[j] = in[n - 1 - j];
  std::memset(out + n, 0, static_cast<size_t>(padded - n));
}

void s_Filtered(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k, Scratch *t) {
  constexpr MLong kBand = 128; // routine rows filtered before they are turned (a multiple of kStep)
  const PPTunedPlan &p = sh->tuned;
  const PPSide &s = sh->src;
  const MByte *plane[3];
  MLong pitch[3];
  for (int c = 0; c < 3; ++c) {
    plane[c] = call->src[s.ch[c].plane] + s.ch[c].offset;
    pitch[c] = call->srcPitch[s.ch[c].plane];
  }
  const MLong cstep = s.ch[1].step; // 1 in chroma planes, 2 in a plane of pairs, 4 packed
  const MLong bytes = PPTunedFormBytes(p.y2r.form), dx = sh->stepX;
  const MLong w = call->x1 - call->x0, padW = (w + kStep - 1) / kStep * kStep;
  const MBool turned = sh->bSwap, back = !turned && sh->bMirrorLR;
  // Two source rows filtered across (tagged with their row numbers) and the chroma of a block row;
  // turned, a band of filtered luma rows and their blocks' chroma (with full-height chroma, that of
  // each of a block's rows), and both turned.
  const MBool own = p.chromaFrom[2] == 2;
  const MLong turnedBytes = turned ? kBand * padW * 2 + (own ? 2 : 1) * kBand * padW : 0;
  // Packed 4:2:2: a source row's luma bytes up to the clip's right edge, taken out of their pairs
  // before it is filtered across, and the chroma row last read, its U and V bytes taken out alike.
  const MBool packed = s.ch[0].step != 1;
  const MLong cols = sh->clip[2], ccols = (cols + 1) / 2;
  std::vector<MByte> rowsBuf(static_cast<size_t>(3 * padW + turnedBytes + (packed ? cols + 2 * ccols : 0)));
  MByte *const luma = rowsBuf.data() + 3 * padW + turnedBytes, *const uOut = luma + cols, *const vOut = uOut + ccols;
  MLong uvTag = -1;
  MByte *const across[2] = {rowsBuf.data(), rowsBuf.data() + padW};
  MByte *const uRun = rowsBuf.data() + 2 * padW, *const vRun = uRun + padW / 2;
  MByte *const yBand = uRun + padW, *const yTurned = yBand + kBand * padW;
  MByte *const cBand[2] = {yTurned + kBand * padW, yTurned + kBand * padW + kBand / 2 * padW / 2};
  MByte *const cTurned[2] = {cBand[1] + kBand / 2 * padW / 2, cBand[1] + kBand / 2 * padW};
  // The second rows' chroma (full-height chroma only), and turned.
  MByte *const cBand2[2] = {cTurned[1] + kBand / 2 * padW / 2, cTurned[1] + kBand / 2 * padW};
  MByte *const cTurned2[2] = {cBand2[1] + kBand / 2 * padW / 2, cBand2[1] + kBand / 2 * padW};
  MLong tag[2] = {-1, -1};
  const std::vector<MByte> acrossPlans = s_AcrossPlans(sh, call, k);
  // The slot of source row `row` filtered across, made in the slot not holding row `keep`.
  auto acrossOf = [&](MLong row, MLong keep) -> const MByte * {
    for (int i = 0; i < 2; ++i)
      if (tag[i] == row) return across[i];
    const int i = tag[0] == keep ? 1 : 0;
    const MByte *src = plane[0] + row * pitch[0];
    if (packed) {
      s_EveryNth<2>(src + 2 * sh->clip[0], luma + sh->clip[0], cols - sh->clip[0]);
      src = luma;
    }
    s_FilterAcross(sh, call, k, src, across[i], t, acrossPlans.empty() ? nullptr : acrossPlans.data());
    tag[i] = row;
    return across[i];
  };
  // The chroma of each pair of the routine row at position y: its first pixel's column, the
  // clip's first left of it.
  const MLong left = sh->clip[0], x = s_BilX(sh, call->x0);
  const MLong lo = sh->plan.hclamp ? s_CountBelow(x, dx, left << 16, w) : 0, cLo = (lo + 1) / 2;
  std::memset(uRun + w / 2, 0, static_cast<size_t>((padW - w) / 2));
  // Chroma rows of bytes (planes, or packed pairs' bytes taken out) are gathered at the same
  // positions for every block row: planned once where the kernels plan their gathers.
  std::vector<MByte> chromaPlan;
  if (k->gatherPlan && k->gatherPlanned && (cstep == 1 || packed)) {
    chromaPlan.resize(static_cast<size_t>(128 + 3 * (w / 2)));
    k->gatherPlan((x >> 1) + cLo * dx, dx, w / 2 - cLo, chromaPlan.data());
  }
  std::memset(vRun + w / 2, 0, static_cast<size_t>((padW - w) / 2));
  auto chromaAt = [&](MLong y) {
    const MLong crow = (y >> 16) / p.cvdiv;
    const MByte *uRow = plane[1] + crow * pitch[1], *vRow = plane[2] + crow * pitch[2];
    MLong cs = cstep;
    if (packed) {
      if (crow != uvTag) {
        s_EveryNth<4>(uRow + 4 * (left >> 1), uOut + (left >> 1), ccols - (left >> 1));
        s_EveryNth<4>(vRow + 4 * (left >> 1), vOut + (left >> 1), ccols - (left >> 1));
        uvTag = crow;
      }
      uRow = uOut, vRow = vOut, cs = 1;
    }
    std::memset(uRun, uRow[(left >> 1) * cs], static_cast<size_t>(cLo));
    std::memset(vRun, vRow[(left >> 1) * cs], static_cast<size_t>(cLo));
    if (cs == 1 && !chromaPlan.empty()) {
      k->gatherPlanned(uRow, chromaPlan.data(), uRun + cLo);
      k->gatherPlanned(vRow, chromaPlan.data(), vRun + cLo);
      return;
    }
    s_Gather(k, uRow, (x >> 1) + cLo * dx, dx, cs, uRun + cLo, w / 2 - cLo);
    s_Gather(k, vRow, (x >> 1) + cLo * dx, dx, cs, vRun + cLo, w / 2 - cLo);
  };
  for (MLong v0 = call->y0; v0 < call->y1; v0 += kBand) {
    const MLong nr = std::min(kBand, call->y1 - v0);
    for (MLong v = v0; v < v0 + nr; v += 2) {
      for (MLong r = 0; r < 2; ++r) {
        const MLong y = s_BilYClamped(sh, v + r), row = y >> 16, fy = y & 0xFFFF;
        if (r == 0 || p.chromaFrom[2] == 2) chromaAt(y);
        const MByte *const top = acrossOf(row, fy ? row + 1 : row);
        const MByte *const bottom = fy ? acrossOf(row + 1, row) : top;
        if (turned) {
          // Turned, a block's rows share chroma (the setup takes no other).
          k->bilinear(top, top, bottom, bottom, 0, dx, fy, yBand + (v - v0 + r) * padW, padW);
          if (r == 0 || own) {
            MByte *const *const to = r == 0 ? cBand : cBand2;
            std::memcpy(to[0] + (v - v0) / 2 * (padW / 2), uRun, static_cast<size_t>(padW / 2));
            std::memcpy(to[1] + (v - v0) / 2 * (padW / 2), vRun, static_cast<size_t>(padW / 2));
          }
          continue;
        }
        for (MLong a = 0; a < w; a += kChunk) {
          const MLong n = std::min(kChunk, w - a), padded = (n + kStep - 1) / kStep * kStep;
          // Across, the filtered rows give their own samples whatever the fraction.
          k->bilinear(top + a, top + a, bottom + a, bottom + a, 0, dx, fy, t->y, padded);
          const MByte *yy = t->y, *uu = uRun + a / 2, *vv = vRun + a / 2;
          if (back) {
            // Mirrored across, the chunk's pixels land right to left: its samples reversed (n is
            // even, so each pair's two pixels stay a pair sharing its chroma).
            s_Reverse(t->y, n, padded, t->a);
            s_Reverse(uu, n / 2, padded / 2, t->u);
            s_Reverse(vv, n / 2, padded / 2, t->v);
            yy = t->a, uu = t->u, vv = t->v;
          }
          MLong dxp, dyp;
          PPDstOf(sh, call->x0 + a + (back ? n - 1 : 0), v + r, &dxp, &dyp);
          MByte *const dst = call->dst[0] + dyp * call->dstPitch[0] + dxp * bytes;
          const MBool whole = n == padded;
          k->yuv2rgb(yy, uu, vv, PP_TC_PLANES, whole ? dst : t->b, padded, &p.y2r);
          if (!whole) std::memcpy(dst, t->b, static_cast<size_t>(n * bytes));
        }
      }
    }
    if (!turned) continue;
    // Routine column j of the band is a destination row: its pixels are the band's rows, in
    // destination order (the last first where the turn mirrors them), its pairs a block's two rows
    // sharing that block's chroma. Turn the luma and the chroma, then convert each destination row
    // straight into place.
    MLong dxp, dyp;
    PPDstOf(sh, call->x0, v0, &dxp, &dyp);
    const MBool back = sh->bMirrorLR;
    const MLong nb = nr / 2, padR = (nr + kStep - 1) / kStep * kStep;
    const MLong yp = back ? -padW : padW, cp = back ? -(padW / 2) : padW / 2;
    k->transpose(yBand + (back ? (nr - 1) * padW : 0), yp, yTurned, kBand, w, nr);
    for (int c = 0; c < 2; ++c) {
      k->transpose(cBand[c] + (back ? (nb - 1) * (padW / 2) : 0), cp, cTurned[c], kBand / 2, w / 2, nb);
      if (own) k->transpose(cBand2[c] + (back ? (nb - 1) * (padW / 2) : 0), cp, cTurned2[c], kBand / 2, w / 2, nb);
    }
    const MLong rowStep = (sh->bMirrorUD ? -1 : 1) * call->dstPitch[0];
    MByte *const first = call->dst[0] + dyp * call->dstPitch[0] + (back ? dxp - nr + 1 : dxp) * bytes;
    for (MLong j = 0; j < w; ++j) {
      MByte *const out = first + j * rowStep;
      const MByte *const yy = yTurned + j * kBand;
      const MLong at = j / 2 * (kBand / 2);
      // With full-height chroma a block's second column takes its second row's chroma, and so
      // does the second row's pixel of its first column: a destination row from a block's first
      // column has pairs whose pixels take two rows' chroma (the second row's pixel first where
      // the turn reverses them), converted with each and merged.
      const MBool split = own && !(j & 1);
      MByte *const *const c = own && ((j & 1) || back) ? cTurned2 : cTurned;
      if (padR == nr && !split) {
        k->yuv2rgb(yy, c[0] + at, c[1] + at, PP_TC_PLANES, out, nr, &p.y2r);
        continue;
      }
      k->yuv2rgb(yy, c[0] + at, c[1] + at, PP_TC_PLANES, t->b, padR, &p.y2r);
      if (split) {
        MByte *const *const o = back ? cTurned : cTurned2;
        k->yuv2rgb(yy, o[0] + at, o[1] + at, PP_TC_PLANES, t->a, padR, &p.y2r);
        for (MLong i = 1; i < nr; i += 2) std::memcpy(t->b + i * bytes, t->a + i * bytes, static_cast<size_t>(bytes));
      }
      std::memcpy(out, t->b, static_cast<size_t>(nr * bytes));
    }
  }
}

// Whether the call's interleaved chroma (if any) is one plane of byte pairs, as the row kernels
// read it.
MBool s_ChromaOnePlane(const MPPSubHandle *sh, const PPCall *call) {
  const PPTunedPlan &p = sh->tuned;
  if (p.chroma != 1) return MTrue;
  const PPSide &yuv = p.toRgb ? sh->src : sh->dst;
  const MByte *u = p.toRgb ? call->src[yuv.ch[1].plane] : call->dst[yuv.ch[1].plane];
  const MByte *v = p.toRgb ? call->src[yuv.ch[2].plane] : call->dst[yuv.ch[2].plane];
  const MLong pu = p.toRgb ? call->srcPitch[yuv.ch[1].plane] : call->dstPitch[yuv.ch[1].plane];
  const MLong pv = p.toRgb ? call->srcPitch[yuv.ch[2].plane] : call->dstPitch[yuv.ch[2].plane];
  return pu == pv && (u + 1 == v || v + 1 == u);
}

} // namespace

const PPTunedKernels *const *PPTunedKernelSets() { return s_Sets(); }

// The best set, or the one named by SP_PP_TUNED ("avx2", "sse2", ..., or "none" for the portable
// kernels alone) where this processor runs it: benchmarks measure a lower set through the same
// calls.
static const PPTunedKernels *s_Chosen() {
  const PPTunedKernels *const *sets = s_Sets();
  const char *want = std::getenv("SP_PP_TUNED");
  if (!want || !*want) return sets[0];
  if (!std::strcmp(want, "none")) return nullptr;
  for (int i = 0; sets[i]; ++i)
    if (!std::strcmp(sets[i]->name, want)) return sets[i];
  return sets[0];
}

const PPTunedKernels *const pp_tuned_kernels = s_Chosen();

MBool PPTunedSetupYuv2Rgb(const MPPSubHandle *sh, PPTunedYuv2Rgb *k) { return s_SetupYuv2Rgb(sh, k); }

void PPTunedGather(const PPTunedKernels *k, const MByte *row, MLong x, MLong dx, MByte *out, MLong n) {
  s_Gather(k, row, x, dx, 1, out, n);
}

void PPSetupTuned(MPPSubHandle *sh) {
  PPTunedPlan &t = sh->tuned;
  std::memset(&t, 0, sizeof(t));
  if (sh->lRoutineKind == 1) {
    t.on = PPSetupTunedDither(sh, &t);
    return;
  }
  const PPPlan &pl = sh->plan;
  if (sh->lRoutineKind == 0 && pl.dither) {
    t.on = PPSetupTunedDither(sh, &t);
    return;
  }
  t.pixel = pl.bw == 1 && pl.bh == 1;
  if (sh->lRoutineKind == 0 && pl.bilinear && !pl.dither) {
    t.on = s_SetupFiltered(sh, &t);
    return;
  }
  if (sh->lRoutineKind != 0 || !((pl.bw == 2 && pl.bh == 2) || t.pixel) || pl.zoom2 || pl.bilinear || pl.dither ||
      pl.dsp)
    return;
  if (sh->stepX != 0x10000 || sh->stepY != 0x10000 || sh->bSwap || sh->bMirrorLR || sh->bMirrorUD) {
    t.on = s_SetupSampled(sh, &t) || s_SetupRgbTurned(sh, &t) || s_SetupRowsTurned(sh, &t);
    return;
  }
  const int entries = t.pixel ? 1 : 4;
  for (int e = 0; e < entries; ++e)
    if (pl.order[e] != e) return;
  if (sh->cls == PP_YUV2RGB) {
    if (sh->dst.kind != PP_KIND_RGB || !s_YuvLayout(sh->src, &t)) return;
    // The chroma of a block: its top-left pixel's, and the second row's own when chroma rows are
    // not halved; the one-pixel template loads every pixel's own.
    const MBool want[4] = {MTrue, MFalse, t.cvdiv == 1, MFalse};
    for (int e = 0; e < entries; ++e)
      if (pl.loadC[e] != want[e]) return;
    if (!s_SetupYuv2Rgb(sh, &t.y2r)) return;
    t.toRgb = MTrue;
  } else if (sh->cls == PP_YUV2YUV && !sh->bTableYuv && !pl.perPlanePass) {
    // Planes to packed 4:2:2 with no table: the block's first row takes the chroma of its
    // top-left pixel, its second row that chroma again or, with full-height source chroma, the
    // chroma below it; the second pixel of a pair stores none. The one-pixel template: every
    // pixel loads and stores its own.
    PPTunedPlan from;
    std::memset(&from, 0, sizeof(from));
    if (!s_YuvLayout(sh->src, &from) || from.chroma != 0 || !s_YuvLayout(sh->dst, &t) || t.chroma != 2) return;
    const MBool load[4] = {MTrue, MFalse, from.cvdiv == 1, MFalse}, store[4] = {MTrue, MFalse, MTrue, MFalse};
    for (int e = 0; e < entries; ++e)
      if (pl.loadC[e] != load[e] || pl.storeC[e] != store[e]) return;
    t.toPacked = MTrue;
    t.srcCvdiv = from.cvdiv;
  } else if (sh->cls == PP_RGB2YUV && !t.pixel) {
    if (sh->src.kind != PP_KIND_RGB || !s_YuvLayout(sh->dst, &t)) return;
    const MBool want[4] = {MTrue, MFalse, t.cvdiv == 1, MFalse};
    for (int e = 0; e < 4; ++e)
      if (pl.storeC[e] != want[e]) return;
    if (!s_SetupRgb2Yuv(sh, &t.r2y)) return;
  } else {
    return;
  }
  t.on = MTrue;
}

MBool PPTunedWholeRect(const MPPSubHandle *pixel, const MPPSubHandle *block, const MRECT &core) {
  if (!pixel || !block || pixel->pfnGenerated || block->pfnGenerated) return MFalse;
  const PPTunedPlan &a = pixel->tuned, &b = block->tuned;
  // Dithered, each call's carries run from its own first pixel.
  if (!a.on || !a.pixel || !b.on || b.pixel || a.dither || b.dither) return MFalse;
  if (!(a.toRgb && b.toRgb) && !(a.toPacked && b.toPacked)) return MFalse;
  if (core.left >= core.right || core.top >= core.bottom) return MTrue; // all of it is strips
  // The core's blocks start on even source columns (and rows, with halved chroma rows); into
  // packed 4:2:2 the core starts on an even column, so the source's pairs start on even columns.
  const MLong col = core.left - block->dstX + block->srcX, row = core.top - block->dstY + block->srcY;
  return !(col & 1) && ((a.toPacked ? b.srcCvdiv : b.cvdiv) == 1 || !(row & 1));
}

void PPRunTuned(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k) {
  const PPTunedPlan &p = sh->tuned;
  const MLong w = call->x1 - call->x0, h = call->y1 - call->y0;
  if (w <= 0 || h <= 0) return;
  if (p.on && p.dither) {
    PPRunTunedDither(sh, call, k);
    return;
  }
  if (p.on && p.filtered) {
    // Whole blocks whose samples lie inside the source.
    if ((w & 1) || (h & 1) || !s_FilteredFits(sh, call)) {
      PPRunPlan(sh, sh->plan, call);
      return;
    }
    Scratch t;
    s_Filtered(sh, call, k, &t);
    return;
  }
  if (p.on && p.rowsTurned) {
    // Whole blocks starting on even source columns.
    if ((w & 1) || (h & 1) || ((s_PosX(sh, call->x0) >> 16) & 1) || !s_ChromaOnePlane(sh, call)) {
      PPRunPlan(sh, sh->plan, call);
      return;
    }
    Scratch t;
    s_RowsTurned(sh, call, k, &t);
    return;
  }
  if (p.on && (p.sampled || p.rgbTurned)) {
    // Whole blocks only.
    if ((w & 1) || (h & 1)) {
      PPRunPlan(sh, sh->plan, call);
      return;
    }
    Scratch t;
    if (p.rgbTurned) s_RgbTurned(sh, call, k, &t);
    else s_Sampled(sh, call, k, &t);
    return;
  }
  if (p.on && p.toPacked) {
    // Into packed 4:2:2: pairs start on even source columns, blocks come whole; the one-pixel
    // template's first column when it is the second of its pair, and its last when it is the
    // first, go alone.
    const MLong dcol = call->x0 - sh->routineX + sh->dstX, scol = call->x0 - sh->routineX + sh->srcX;
    if (((dcol ^ scol) & 1) || (!p.pixel && ((dcol & 1) || (w & 1) || (h & 1)))) {
      PPRunPlan(sh, sh->plan, call);
      return;
    }
    PPCall rest = *call;
    if (dcol & 1) {
      PPCall first = *call;
      first.x1 = first.x0 + 1;
      PPRunPlan(sh, sh->plan, &first);
      ++rest.x0;
    }
    if ((rest.x1 - rest.x0) & 1) {
      PPCall last = *call;
      last.x0 = last.x1 - 1;
      PPRunPlan(sh, sh->plan, &last);
      --rest.x1;
    }
    if (rest.x1 > rest.x0) {
      Scratch t;
      s_ToPacked(sh, &rest, k, &t);
    }
    return;
  }
  // Blocks come whole; a packed 4:2:2 side must start on a pixel pair, and interleaved chroma
  // must be one plane.
  MBool fits = p.on && (p.pixel || (!(w & 1) && !(h & 1)));
  const MLong yuvCol = call->x0 - sh->routineX + (p.toRgb ? sh->srcX : sh->dstX);
  if (p.chroma == 2 && (yuvCol & 1)) fits = MFalse;
  if (!s_ChromaOnePlane(sh, call)) fits = MFalse;
  if (!fits) {
    PPRunPlan(sh, sh->plan, call);
    return;
  }
  PPCall rest = *call;
  if (p.pixel && (yuvCol & 1)) {
    // A first column that is the second of its chroma pair goes alone.
    PPCall first = *call;
    first.x1 = first.x0 + 1;
    PPRunPlan(sh, sh->plan, &first);
    if (++rest.x0 == rest.x1) return;
  }
  Scratch t;
  if (p.toRgb) s_ToRgb(sh, &rest, k, &t);
  else s_ToYuv(sh, &rest, k, &t);
}
