// Non-local denoising of one plane block in square tiles: a flat tile is pulled towards a smooth
// reference (its mean, or the expanded coarser level), any other tile becomes a weighted mean of
// displaced copies of itself, each weighted by how alike its 8 x 8 neighbourhood is, relative to
// the tile's noise level. A strength blends the result with the input.
#include <cmath>
#include <cstring>

#include "gt31_nltile.h"

using namespace gt31;

namespace {

constexpr MLong kWorkBytes = 4096;

template <typename T>
inline MLong Sample(const MByte *p) {
  return (MLong)*reinterpret_cast<const T *>(p);
}

template <typename T>
MDWord DiffAbsSum8(const MByte *a, MLong ap, const MByte *b, MLong bp) {
  MLong s = 0;
  for (int y = 0; y < 8; ++y) {
    const MByte *ra = a + (ptrdiff_t)y * ap, *rb = b + (ptrdiff_t)y * bp;
    for (int x = 0; x < 8; ++x) s += Abs(Sample<T>(ra + x) - Sample<T>(rb + x));
  }
  return (MDWord)((s * s) >> 6);
}

template <typename T>
bool PreFilterT(MByte *dst, MLong dp, const MByte *src, MLong sp, MLong t, const MByte *guide, MLong gp, MLong s,
                MLong thr) {
  const MLong c = (t - 8) / 2;
  const MByte *win = src + c + (ptrdiff_t)c * sp;
  MInt64 sum = 0, sq = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const MLong v = Sample<T>(win + (ptrdiff_t)y * sp + x);
      sum += v;
      sq += (MInt64)v * v;
    }
  const MInt64 var = 64 * sq - sum * sum;
  if (var > (MInt64)thr * 4096) return false;
  const bool isSigned = sizeof(T) == 1 && (T)(-1) < 0;
  if (guide == nullptr) {
    const MLong m = (MLong)((sum + 32) >> 6);
    for (MLong y = 0; y < t; ++y)
      for (MLong x = 0; x < t; ++x) {
        const MLong d = Sample<T>(src + (ptrdiff_t)y * sp + x);
        const MLong v = (((m << 8) | 128) + (d - m) * s) >> 8;
        dst[(ptrdiff_t)y * dp + x] = isSigned ? (MByte)(int8_t)ClampI8(v) : (MByte)ClampU8(v);
      }
    return true;
  }
  if (isSigned) return true;
  auto g = [&](MLong i, MLong j) { return (MLong)guide[(ptrdiff_t)i * gp + j]; };
  for (MLong y = 0; y < t; ++y)
    for (MLong x = 0; x < t; ++x) {
      const MLong i = y >> 1, j = x >> 1;
      MLong ref;
      if (!(y & 1) && !(x & 1)) ref = g(i, j);
      else if (!(y & 1)) ref = (g(i, j) + g(i, j + 1) + 1) >> 1;
      else if (!(x & 1)) ref = (g(i, j) + g(i + 1, j) + 1) >> 1;
      else if (t == 4) ref = (g(i, j) + g(i, j + 1) + g(i + 1, j) + g(i + 1, j + 1) + 2) >> 2;
      else ref = (g(i + 1, j) + g(i + 1, j + 1) + 2 + 2 * ((g(i, j) + g(i, j + 1) + 1) >> 1)) >> 2;
      const MLong d = src[(ptrdiff_t)y * sp + x];
      dst[(ptrdiff_t)y * dp + x] = (MByte)((s * d + (256 - s) * ref + 128) >> 8);
    }
  return true;
}

template <typename T>
void OneBlockT(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong t, MLong r2, MLong r1, MLong s, MLong n, MLong h,
               const GT31NLTable *table, MByte *work) {
  const MLong R = r1 + r2, Rc = (R + 3) & ~3;
  const MLong S = (2 * (R + 4) + 15) & ~15;
  const MLong c = (t - 8) / 2;
  // Local copy of the patch grown by R rows and Rc columns; candidate (dx, dy) is the patch moved.
  const MLong cw = 8 + 2 * Rc, ch = 8 + 2 * R;
  const MLong pitch = S > cw ? S : cw;
  MByte *copy = work;
  MLong *acc = reinterpret_cast<MLong *>(work + ((pitch * ch + 3) & ~3));
  const MByte *origin = src + (c - Rc) + (ptrdiff_t)(c - R) * sp;
  for (MLong y = 0; y < ch; ++y) std::memcpy(copy + y * pitch, origin + (ptrdiff_t)y * sp, (size_t)cw);
  const MByte *patch = copy + Rc + R * pitch;
  auto dist = [&](MLong dx, MLong dy) { return DiffAbsSum8<T>(patch, pitch, patch + dx + dy * pitch, pitch); };

  NLCand cand[kNLMaxCandidates];
  const MLong nc = NLCandidates(r1, r2, dist, cand);
  MLong weight[kNLMaxCandidates], W = 0, taking = 0;
  NLWeights(cand, nc, n, h, table, weight, &W, &taking);
  const MByte *tile = patch - c - c * pitch;
  std::memset(acc, 0, sizeof(MLong) * (size_t)(t * t));
  for (MLong k = 0; k < nc; ++k) {
    if (weight[k] == 0) continue;
    const MByte *q = tile + cand[k].dx + cand[k].dy * pitch;
    for (MLong y = 0; y < t; ++y)
      for (MLong x = 0; x < t; ++x) acc[y * t + x] += weight[k] * Sample<T>(q + y * pitch + x);
  }
  const bool isSigned = (T)(-1) < 0;
  const MLong recip = 65535 / W;
  for (MLong y = 0; y < t; ++y)
    for (MLong x = 0; x < t; ++x) {
      const MLong A = acc[y * t + x], d = Sample<T>(tile + y * pitch + x);
      MLong out;
      if (isSigned) {
        // Rounded to nearest (halves up), as the unsigned mean is: a division truncating towards
        // zero would move every negative mean up by one, flat tiles included.
        const MLong num = A + (W >> 1);
        const MLong m = num >= 0 ? num / W : -((-num + W - 1) / W);
        out = ClampI8(((m << 8) + 128 + s * (d - m)) >> 8);
        dst[(ptrdiff_t)y * dp + x] = (MByte)(int8_t)out;
      } else {
        const MLong m = taking <= 16 ? (MLong)(((MInt64)(A + (W >> 1)) * recip) >> 16) : (A + (W >> 1)) / W;
        out = ClampU8((((m << 8) | 128) + s * (d - m)) >> 8);
        dst[(ptrdiff_t)y * dp + x] = (MByte)out;
      }
    }
}

}  // namespace

extern "C" {

SP_EXPORT MDWord GT31DiffAbsSum_U8_C(const MByte *a, MLong ap, const MByte *b, MLong bp) {
  return DiffAbsSum8<MByte>(a, ap, b, bp);
}
SP_EXPORT MDWord GT31DiffAbsSum_I8_C(const MByte *a, MLong ap, const MByte *b, MLong bp) {
  return DiffAbsSum8<int8_t>(a, ap, b, bp);
}
SP_EXPORT MDWord GT31DiffAbsSum(const MByte *a, MLong ap, const MByte *b, MLong bp, MDWord fmt) {
  if (fmt == GT31_SAMPLE_U8) return GT31DiffAbsSum_U8_C(a, ap, b, bp);
  if (fmt == GT31_SAMPLE_I8) return GT31DiffAbsSum_I8_C(a, ap, b, bp);
  return 0;
}

SP_EXPORT MLong GT31CreateNLTable(MHandle hMem, GT31NLTable *t) {
  t->pData = (MByte *)GT31JMemAlloc(hMem, 64);
  t->lSize = 0;
  if (t->pData == nullptr) return ZGT_ERR_NO_MEMORY;
  for (int i = 0; i < 64; ++i) t->pData[i] = (MByte)std::floor(16.0 * std::exp(-i / 16.0) + 0.5);
  t->lSize = 64;
  return ZGT_OK;
}

SP_EXPORT void GT31ReleaseNLTable(MHandle hMem, GT31NLTable *t) {
  if (t == nullptr || t->pData == nullptr) return;
  GT31JMemFree(hMem, t->pData);
  t->pData = nullptr;
  t->lSize = 0;
}

SP_EXPORT MLong GT31PreFilter(MByte *dst, MLong dp, const MByte *src, MLong sp, MLong t, const MByte *guide, MLong gp,
                              MLong s, MDWord fmt, MLong thr) {
  if (fmt == GT31_SAMPLE_I8) return PreFilterT<int8_t>(dst, dp, src, sp, t, guide, gp, s, thr) ? 1 : 0;
  return PreFilterT<MByte>(dst, dp, src, sp, t, guide, gp, s, thr) ? 1 : 0;
}

SP_EXPORT void GT31NL_OneBlock_C(const MByte *src, MLong sp, MByte *dst, MLong dp, MDWord fmt, MLong t, MLong r2,
                                 MLong r1, MLong s, MLong n, MLong h, const GT31NLTable *table, MByte *work) {
  if (fmt == GT31_SAMPLE_I8) OneBlockT<int8_t>(src, sp, dst, dp, t, r2, r1, s, n, h, table, work);
  else OneBlockT<MByte>(src, sp, dst, dp, t, r2, r1, s, n, h, table, work);
}

static GT31NLTileFn s_ChooseTileKernel() {
  GT31NLTileFn f = GT31NL_OneBlockTuned();
  return f != nullptr ? f : GT31NL_OneBlock_C;
}
static const GT31NLTileFn s_tileKernel = s_ChooseTileKernel();

SP_EXPORT GT31NLTileFn GT31NL_OneBlockKernel(void) { return s_tileKernel; }

// A tile the kernels take: a known sample format and tile size, and a search whose candidates fit
// the candidate list and the work area.
static bool s_TileArgsFit(MDWord fmt, MLong t, MLong r2, MLong r1) {
  return (t == 4 || t == 8) && (fmt == GT31_SAMPLE_U8 || fmt == GT31_SAMPLE_I8) && NLSearchFits(r1, r2);
}

// The tuned kernel's lanes hold the strength of the filter's requests (0..256); any other goes to
// the portable kernel.
static GT31NLTileFn s_TileKernelFor(MLong s) { return s >= 0 && s <= 256 ? s_tileKernel : GT31NL_OneBlock_C; }

SP_EXPORT void GT31NL_OneBlock(const MByte *src, MLong sp, MByte *dst, MLong dp, MDWord fmt, MLong t, MLong r2,
                               MLong r1, MLong s, MLong n, MLong h, const GT31NLTable *table, MByte *work,
                               MLong workSize) {
  if (n <= 0 || workSize < kWorkBytes || !s_TileArgsFit(fmt, t, r2, r1)) return;
  s_TileKernelFor(s)(src, sp, dst, dp, fmt, t, r2, r1, s, n, h, table, work);
}

SP_EXPORT MLong GT31FLT_NL(MHandle hMem, GT31CBlock *src, const GT31NoiseMap *map, const GT31NLParam *p,
                           GT31CBlock *dst) {
  const MLong W = src->lWidth - src->lLeft - src->lRight, H = src->lHeight - src->lTop - src->lBottom;
  const MLong t = p->lTile;
  const MLong x0 = W % t < t / 2 ? -t / 2 : 0, y0 = H % t < t / 2 ? -t / 2 : 0;
  auto log2floor = [](MLong v) {
    MLong k = 0;
    while (v >= 2) v >>= 1, ++k;
    return k;
  };
  const MLong kx = log2floor(map->lCellWidth), ky = log2floor(map->lCellHeight);
  GT31NLTable table{nullptr, 0};
  MLong rc = GT31CreateNLTable(hMem, &table);
  if (rc != ZGT_OK) {
    GT31ReleaseNLTable(hMem, &table);
    return rc;
  }
  const MDWord fmt = src->dwFormat & 0xFF0;
  const MLong sb = GT31_FMT_SAMPLE(fmt) > 0 ? GT31_FMT_SAMPLE(fmt) : 1;
  MByte *sData = src->pData + (src->lLeft + (ptrdiff_t)src->lTop * src->lPitch) * sb;
  MByte *dData = dst->pData + (dst->lLeft + (ptrdiff_t)dst->lTop * dst->lPitch) * sb;
  if (sData - 8 * sb - (ptrdiff_t)8 * src->lPitch * sb != dData - 8 * sb - (ptrdiff_t)8 * dst->lPitch * sb)
    GT31JImgMemCpy(dData - 8 * sb - (ptrdiff_t)8 * dst->lPitch * sb, dst->lPitch * sb,
                   sData - 8 * sb - (ptrdiff_t)8 * src->lPitch * sb, src->lPitch * sb, (W + 16) * sb, H + 16);
  MByte *work = (MByte *)GT31JMemAlloc(hMem, kWorkBytes);
  if (work == nullptr) {
    GT31ReleaseNLTable(hMem, &table);
    return ZGT_ERR_NO_MEMORY;
  }
  const GT31CBlock *g = p->pGuide;
  const bool search = p->lR1 + p->lR2 > 0 && s_TileArgsFit(fmt, t, p->lR2, p->lR1);
  const GT31NLTileFn tile = s_TileKernelFor(p->lStrength);
  for (MLong y = y0; y < H; y += t) {
    for (MLong x = x0; x < W; x += t) {
      const MLong row = map->lBorder[2] + ((y + (1 << ky) / 2) >> ky);
      const MLong col = map->lBorder[1] + ((x + (1 << kx) / 2) >> kx);
      const MLong n = map->pData[(ptrdiff_t)row * map->lPitch + col];
      if (n == 0) continue;
      const MByte *st = sData + (x + (ptrdiff_t)y * src->lPitch) * sb;
      MByte *dt = dData + (x + (ptrdiff_t)y * dst->lPitch) * sb;
      if (p->lPreFactor > 0) {
        const MByte *gt = g != nullptr ? g->pData + (g->lLeft + x / 2) + (ptrdiff_t)(g->lTop + y / 2) * g->lPitch : nullptr;
        if (GT31PreFilter(dt, dst->lPitch, st, src->lPitch, t, gt, g != nullptr ? g->lPitch : 0, p->lStrength, fmt,
                          n * p->lPreFactor) == 1)
          continue;
      }
      if (search) tile(st, src->lPitch, dt, dst->lPitch, fmt, t, p->lR2, p->lR1, p->lStrength, n, p->lH, &table, work);
    }
  }
  GT31JMemFree(hMem, work);
  GT31ReleaseNLTable(hMem, &table);
  return ZGT_OK;
}

SP_EXPORT MLong GT31Flt_Block(MHandle hMem, GT31CBlock *block, const GT31NoiseMap *map, const GT31FltParam *req,
                              GT31CBlock *out) {
  const MDWord flags = req->dwFlags;
  if (req->lStrength == 256 || flags == 0) return ZGT_OK;
  if (!(flags & 0x10)) return ZGT_ERR_FLAG;
  GT31NLParam p{req->lStrength, 0, 8, 0, 3, 0, req->pGuide};
  const MLong level = req->lLevel;
  const bool chroma = req->lPlane != 0, known = level >= 0 && level <= 3;
  if (known) {
    if (chroma) p.lH = level == 0 ? 20 : 40;
    else p.lH = 40, p.lTile = level >= 2 ? 4 : 8;
  }
  if (flags & 0x04) {
    p.lR1 = 1;
    p.lR2 = 2;
    if (known) {
      p.lH = level <= 1 ? 20 : 40;
      if (!chroma && level >= 2) p.lTile = 4;
    }
  }
  if (flags & 0x02) {
    p.lR1 = 1;
    p.lR2 = 0;
    if (known) {
      p.lH = 2;
      if (!chroma && level >= 2) p.lTile = 8;
    }
  }
  if ((flags & 0x01) && known) {
    static const MLong kChroma[4] = {4, 2, 1, 0}, kLuma[4] = {16, 8, 1, 0};
    p.lPreFactor = chroma ? kChroma[level] : kLuma[level];
  }
  if (flags & 0x08) p.lR1 = 0;
  return GT31FLT_NL(hMem, block, map, &p, out);
}

}  // extern "C"
