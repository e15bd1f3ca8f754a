// Non-local denoising of one plane block in square tiles: a flat tile is pulled towards a smooth
// reference (its mean, or the expanded coarser level), any other tile becomes a weighted mean of
// displaced copies of itself, each weighted by how alike its 8 x 8 neighbourhood is, relative to
// the tile's noise level. A strength blends the result with the input.
#include <cmath>
#include <cstring>

#include "gt31_nltile.h"

using namespace gt31;

namespace {

// Scratch size that GT31FLT_NL allocates and the least GT31NL_OneBlock accepts.
constexpr MLong kWorkBytes = 4096;

template <typename T>
inline MLong Sample(const MByte *p) {
  // Reads one sample as T, so int8 samples come back sign-extended.
  return (MLong)*reinterpret_cast<const T *>(p);
}

template <typename T>
constexpr bool kSigned = (T)(-1) < 0;

template <typename T>
bool PreFilterT(MByte *dst, MLong dp, const MByte *src, MLong sp, MLong t, const MByte *guide, MLong gp, MLong s,
                MLong thr) {
  // c is the offset of the central 8 x 8 window: 0 for t = 8, and -2 for t = 4, where the window
  // reaches 2 samples past the tile on each side.
  const MLong c = (t - 8) / 2;
  const MByte *win = src + c + (ptrdiff_t)c * sp;
  MLong sum, var;
  if (kSigned<T>) PatchStats8<int8_t>(win, sp, &sum, &var);
  else GT31GetMeanAndVar_B8_U8_Arm(win, sp, &sum, &var);
  // A variance above thr * 4096 means the tile is not flat, and returning false hands it to the
  // search.
  if ((MInt64)var > (MInt64)thr * 4096) return false;
  if (guide == nullptr) {
    // Mean of the 64 window samples, rounded.
    const MLong m = (sum + 32) >> 6;
    for (MLong y = 0; y < t; ++y)
      for (MLong x = 0; x < t; ++x) {
        const MLong d = Sample<T>(src + (ptrdiff_t)y * sp + x);
        // v = m + (d - m) * s / 256 with rounding: m = 100, d = 120, s = 128 gives 110. s = 256
        // keeps d and s = 0 gives m.
        const MLong v = (((m << 8) | 128) + (d - m) * s) >> 8;
        dst[(ptrdiff_t)y * dp + x] = kSigned<T> ? (MByte)(int8_t)ClampI8(v) : (MByte)ClampU8(v);
      }
    return true;
  }
  // A signed tile with a guide is reported done without dst being written.
  if (kSigned<T>) return true;
  // An 8 x 8 tile is copied into dst and then expanded from the guide with strength s; a 4 x 4
  // tile goes to GuidedPull.
  if (t == 8) {
    if (dst != src)
      for (MLong y = 0; y < 8; ++y) std::memcpy(dst + (ptrdiff_t)y * dp, src + (ptrdiff_t)y * sp, 8);
    GT31Expand_88_U8_Arm(guide, gp, dst, dp, s);
  } else {
    GuidedPull(guide, gp, src, sp, dst, dp, t, s);
  }
  return true;
}

// The eight unit offsets in the search's order, computed in pairs: horizontal, vertical, then the
// two diagonals (plain sums there, squared and shifted here).
template <typename T>
void UnitRing(const MByte *patch, MLong pitch, MDWord d[8]) {
  if (kSigned<T>) {
    GT31DiffAbsSum_H8_I8_Arm(patch, pitch, &d[0], &d[1]);
    GT31DiffAbsSum_V8_I8_Arm(patch, pitch, &d[2], &d[3]);
    GT31DiffAbsSum_DL8_I8_Arm(patch, pitch, &d[4], &d[5]);
    GT31DiffAbsSum_DR8_I8_Arm(patch, pitch, &d[6], &d[7]);
  } else {
    GT31DiffAbsSum_H8_U8_Arm(patch, pitch, &d[0], &d[1]);
    GT31DiffAbsSum_V8_U8_Arm(patch, pitch, &d[2], &d[3]);
    GT31DiffAbsSum_DL8_U8_Arm(patch, pitch, &d[4], &d[5]);
    GT31DiffAbsSum_DR8_U8_Arm(patch, pitch, &d[6], &d[7]);
  }
  // The diagonal sums become d * d / 64: 64 stays 64 and 32 becomes 16.
  for (int k = 4; k < 8; ++k) d[k] = (MDWord)(((MInt64)d[k] * d[k]) >> 6);
}

// Index of a unit offset in the ring's order (-1, 0), (+1, 0), (0, -1), (0, +1), (-1, -1), (+1, +1),
// (+1, -1), (-1, +1).
inline int UnitIndex(MLong dx, MLong dy) {
  // (1, -1) gives 6 and (-1, 1) gives 7.
  if (dy == 0) return dx < 0 ? 0 : 1;
  if (dx == 0) return dy < 0 ? 2 : 3;
  if (dx == dy) return dx < 0 ? 4 : 5;
  return dx > 0 ? 6 : 7;
}

// The weighted sums of the displaced tiles taking part, and the tile written from them: 16-bit
// accumulators (two tiles a call while both fit) for up to 16 tiles, widened in place when the 17th
// comes, so the mean takes the reciprocal form up to 16 tiles and the exact division beyond.
template <typename T>
void Accumulate(MByte *acc, const MByte *const *tiles, const MLong *weights, MLong n, MLong pitch, MLong t, MLong W,
                MLong s, const MByte *in, MByte *out, MLong outPitch) {
  // Clears t * t 32-bit slots, which leaves room for the widened sums too.
  std::memset(acc, 0, sizeof(MDWord) * (size_t)(t * t));
  const MLong narrow = n < 16 ? n : 16;
  MLong i = 0;
  if (kSigned<T>) {
    for (; i < narrow; ++i) GT31OneWeightSum_I8_I16(reinterpret_cast<MShort *>(acc), tiles[i], pitch, weights[i], t);
  } else {
    // Unsigned tiles go two per call, with an odd one left for the single-tile call.
    for (; i + 1 < narrow; i += 2)
      GT31TwoWeightSum_U8_U16(reinterpret_cast<MWord *>(acc), tiles[i], weights[i], tiles[i + 1], weights[i + 1],
                              pitch, t);
    for (; i < narrow; ++i) GT31OneWeightSum_U8_U16(reinterpret_cast<MWord *>(acc), tiles[i], pitch, weights[i], t);
  }
  // Up to 16 tiles, the 16-bit sums are enough.
  if (n <= 16) {
    if (kSigned<T>) GT31ImgFromSum_I8_I16(in, pitch, W, s, t, out, outPitch, reinterpret_cast<const MShort *>(acc));
    else GT31ImgFromSum_U8_U16(in, pitch, W, s, t, out, outPitch, reinterpret_cast<const MWord *>(acc));
    return;
  }
  if (kSigned<T>) {
    // The 16 sums already taken are widened in place before the remaining tiles are added at 32
    // bits.
    _UpBitsI16_32(acc, t * t);
    for (; i < n; ++i) GT31OneWeightSum_I8_I32(reinterpret_cast<MLong *>(acc), tiles[i], pitch, weights[i], t);
    GT31ImgFromSum_I8_I32(in, pitch, W, s, t, out, outPitch, reinterpret_cast<const MLong *>(acc));
  } else {
    _UpBitsU16_32(acc, t * t);
    for (; i < n; ++i) GT31OneWeightSum_U8_U32(reinterpret_cast<MDWord *>(acc), tiles[i], pitch, weights[i], t);
    GT31ImgFromSum_U8_U32(in, pitch, W, s, t, out, outPitch, reinterpret_cast<const MDWord *>(acc));
  }
}

template <typename T>
void OneBlockT(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong t, MLong r2, MLong r1, MLong s, MLong n, MLong h,
               const GT31NLTable *table, MByte *work) {
  const MDWord fmt = kSigned<T> ? GT31_SAMPLE_I8 : GT31_SAMPLE_U8;
  // R is the full search reach; columns are rounded up to 4 and the pitch to 16. r1 = 1 and r2 = 2
  // give R = 3, Rc = 4 and S = 16: a 16 x 14 copy of 224 bytes, with the sums after it.
  const MLong R = r1 + r2, Rc = (R + 3) & ~3;
  const MLong S = (2 * (R + 4) + 15) & ~15;
  const MLong c = (t - 8) / 2;
  // Local copy of the patch grown by R rows and Rc columns; candidate (dx, dy) is the patch moved.
  const MLong cw = 8 + 2 * Rc, ch = 8 + 2 * R;
  const MLong pitch = S > cw ? S : cw;
  MByte *copy = work;
  MByte *acc = work + ((pitch * ch + 3) & ~3);
  // The copy starts R rows and Rc columns before the central window, so src must carry that margin
  // around the tile.
  const MByte *origin = src + (c - Rc) + (ptrdiff_t)(c - R) * sp;
  for (MLong y = 0; y < ch; ++y) std::memcpy(copy + y * pitch, origin + (ptrdiff_t)y * sp, (size_t)cw);
  const MByte *patch = copy + Rc + R * pitch;
  // A ring of radius 1 takes its eight distances from the paired kernels.
  MDWord unit[8];
  // With r1 = 1, the eight unit offsets take their distances from the paired kernels.
  if (r1 == 1) UnitRing<T>(patch, pitch, unit);
  auto dist = [&](MLong dx, MLong dy) {
    if (r1 == 1 && Abs(dx) <= 1 && Abs(dy) <= 1 && (dx != 0 || dy != 0)) return unit[UnitIndex(dx, dy)];
    // Any other offset compares the 8 x 8 patch with its moved copy directly.
    return GT31DiffAbsSum(patch, pitch, patch + dx + dy * pitch, pitch, fmt);
  };

  NLCand cand[kNLMaxCandidates];
  const MLong nc = NLCandidates(r1, r2, dist, cand);
  MLong weight[kNLMaxCandidates], W = 0, taking = 0;
  // NLWeights turns the candidates' distances into weights from n, h and table, and gives their
  // total W and the count taking that the accumulator uses.
  NLWeights(cand, nc, n, h, table, weight, &W, &taking);
  // Top-left of the tile inside the copy: the patch itself for t = 8, and 2 rows and columns in
  // for t = 4.
  const MByte *tile = patch - c - c * pitch;
  const MByte *tiles[kNLMaxCandidates];
  MLong weights[kNLMaxCandidates], k2 = 0;
  // Candidates with zero weight are dropped, so the lists hold only the tiles that take part.
  for (MLong k = 0; k < nc; ++k) {
    if (weight[k] == 0) continue;
    tiles[k2] = tile + cand[k].dx + cand[k].dy * pitch;
    weights[k2++] = weight[k];
  }
  Accumulate<T>(acc, tiles, weights, taking, pitch, t, W, s, tile, dst, dp);
}

}  // namespace

extern "C" {

// Builds 64 weights 16 * exp(-i / 16), rounded: 16 at 0, 6 at 16, 0 at 63. lSize stays 0 until the
// table is filled.
SP_EXPORT MLong GT31CreateNLTable(MHandle hMem, GT31NLTable *t) {
  t->pData = (MByte *)GT31JMemAlloc(hMem, 64);
  t->lSize = 0;
  if (t->pData == nullptr) return ZGT_ERR_NO_MEMORY;
  for (int i = 0; i < 64; ++i) t->pData[i] = (MByte)std::floor(16.0 * std::exp(-i / 16.0) + 0.5);
  t->lSize = 64;
  return ZGT_OK;
}

// Clears pData and lSize, so a second call does nothing.
SP_EXPORT void GT31ReleaseNLTable(MHandle hMem, GT31NLTable *t) {
  if (t == nullptr || t->pData == nullptr) return;
  GT31JMemFree(hMem, t->pData);
  t->pData = nullptr;
  t->lSize = 0;
}

SP_EXPORT MLong GT31PreFilter(MByte *dst, MLong dp, const MByte *src, MLong sp, MLong t, const MByte *guide, MLong gp,
                              MLong s, MDWord fmt, MLong thr) {
  // Returns 1 when the flat path handled the tile and it needs no search.
  if (fmt == GT31_SAMPLE_I8) return PreFilterT<int8_t>(dst, dp, src, sp, t, guide, gp, s, thr) ? 1 : 0;
  return PreFilterT<MByte>(dst, dp, src, sp, t, guide, gp, s, thr) ? 1 : 0;
}

SP_EXPORT void GT31NL_OneBlock_C(const MByte *src, MLong sp, MByte *dst, MLong dp, MDWord fmt, MLong t, MLong r2,
                                 MLong r1, MLong s, MLong n, MLong h, const GT31NLTable *table, MByte *work) {
  if (fmt == GT31_SAMPLE_I8) OneBlockT<int8_t>(src, sp, dst, dp, t, r2, r1, s, n, h, table, work);
  else OneBlockT<MByte>(src, sp, dst, dp, t, r2, r1, s, n, h, table, work);
}

// The kernel is chosen once, during static initialisation: the tuned kernel when one is available,
// else the portable one.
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
  // Arguments it cannot take, a zero noise level or a short work area return without dst being
  // written.
  if (n <= 0 || workSize < kWorkBytes || !s_TileArgsFit(fmt, t, r2, r1)) return;
  s_TileKernelFor(s)(src, sp, dst, dp, fmt, t, r2, r1, s, n, h, table, work);
}

// Denoises the interior of src into dst tile by tile. dst first gets a copy of the whole interior
// plus 8 samples of border on each side, so tiles that are skipped or that the kernels leave alone
// keep the input values. Each tile's noise level n comes from the map cell nearest its position.
SP_EXPORT MLong GT31FLT_NL(MHandle hMem, GT31CBlock *src, const GT31NoiseMap *map, const GT31NLParam *p,
                           GT31CBlock *dst) {
  const MLong W = src->lWidth - src->lLeft - src->lRight, H = src->lHeight - src->lTop - src->lBottom;
  const MLong t = p->lTile;
  // Tiles start half a tile early when the remainder is under half a tile, so straddling tiles
  // cover both edges. W = 18, t = 8 starts at -4 (tiles -4, 4, 12), while W = 20 starts at 0
  // (tiles 0, 8, 16).
  const MLong x0 = W % t < t / 2 ? -t / 2 : 0, y0 = H % t < t / 2 ? -t / 2 : 0;
  auto log2floor = [](MLong v) {
    MLong k = 0;
    while (v >= 2) v >>= 1, ++k;
    return k;
  };
  // Cell sizes are taken as powers of two, so a 12-wide cell counts as 8.
  const MLong kx = log2floor(map->lCellWidth), ky = log2floor(map->lCellHeight);
  GT31NLTable table{nullptr, 0};
  MLong rc = GT31CreateNLTable(hMem, &table);
  if (rc != ZGT_OK) {
    GT31ReleaseNLTable(hMem, &table);
    return rc;
  }
  // Only the sample bits of the format are kept for the kernels.
  const MDWord fmt = src->dwFormat & 0xFF0;
  const MLong sb = GT31_FMT_SAMPLE(fmt) > 0 ? GT31_FMT_SAMPLE(fmt) : 1;
  MByte *sData = src->pData + (src->lLeft + (ptrdiff_t)src->lTop * src->lPitch) * sb;
  MByte *dData = dst->pData + (dst->lLeft + (ptrdiff_t)dst->lTop * dst->lPitch) * sb;
  // Equal border origins mean the same memory, in which case nothing is copied.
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
      // The tile position is rounded to the nearest cell and offset past the map's border.
      const MLong row = map->lBorder[2] + ((y + (1 << ky) / 2) >> ky);
      const MLong col = map->lBorder[1] + ((x + (1 << kx) / 2) >> kx);
      const MLong n = map->pData[(ptrdiff_t)row * map->lPitch + col];
      // With no noise at this tile, dst keeps the copied input.
      if (n == 0) continue;
      const MByte *st = sData + (x + (ptrdiff_t)y * src->lPitch) * sb;
      MByte *dt = dData + (x + (ptrdiff_t)y * dst->lPitch) * sb;
      if (p->lPreFactor > 0) {
        // The guide is read at half resolution, at (x / 2, y / 2) inside its borders.
        const MByte *gt = g != nullptr ? g->pData + (g->lLeft + x / 2) + (ptrdiff_t)(g->lTop + y / 2) * g->lPitch : nullptr;
        // The flat test's threshold scales with the noise level, and a flat tile skips the search.
        if (GT31PreFilter(dt, dst->lPitch, st, src->lPitch, t, gt, g != nullptr ? g->lPitch : 0, p->lStrength, fmt,
                          n * p->lPreFactor) == 1)
          continue;
      }
      // n and lH drive the weights. With no search radius, the tile keeps its copy.
      if (search) tile(st, src->lPitch, dt, dst->lPitch, fmt, t, p->lR2, p->lR1, p->lStrength, n, p->lH, &table, work);
    }
  }
  GT31JMemFree(hMem, work);
  GT31ReleaseNLTable(hMem, &table);
  return ZGT_OK;
}

// Maps a request to GT31FLT_NL parameters. Strength 256 or no flags returns at once with out
// untouched, and flag 0x10 is required. Levels 0..3 pick the tile, lH and pre-filter factor. Flags
// apply in order, so a later flag overrides an earlier one: luma level 2 with 0x04 and 0x01 gives
// tile 4, R1 = 1, R2 = 2, lH = 40 and pre-factor 1.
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
  // 0x02 overrides the radii set by 0x04. At known levels it also sets lH = 2, and tile 8 for
  // luma.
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
  // 0x08 removes the inner radius whatever the other flags set.
  if (flags & 0x08) p.lR1 = 0;
  return GT31FLT_NL(hMem, block, map, &p, out);
}

}  // extern "C"
