// Eye-pouch removal. For each eye a standard pouch-shaped mask is warped below the eye by two
// three-point maps anchored on the eye's two corner points, softened, and used to change a
// Laplacian block pyramid of the region around the eye: the coarsest level is pulled towards a
// smoothed copy of itself, lifted by a gamma curve on the luminance; on the middle luminance levels
// small dark and bright details inside the mask are attenuated. The pyramid is then rebuilt.
#include <array>
#include <cmath>
#include <cstring>

#include "gt31_internal.h"
#include "zgt_engine.h"
#include "zgt_features.h"

using namespace gt31;

namespace {

// Size of the standard pouch mask; every pixel of it is addressed as y * kStdW + x.
constexpr MLong kStdW = 120, kStdH = 95;

// The pouch of a left eye as a crescent: its upper edge sags from row 20 at the ends to row 29 in
// the middle (column 60); rows 21 to 45 span columns 13 to 112 (12 to 113 in rows 31 to 35); below
// row 45 the sides close in along a curve to columns 57 to 61 in row 75. 3,821 pixels.
constexpr std::array<MByte, kStdW * kStdH> StandLeftPouch() {
  // Zero-initialised, so every pixel outside the crescent stays 0 and only the rows 20 to 75 set
  // below can hold 255.
  std::array<MByte, kStdW * kStdH> m{};
  for (MLong y = 20; y <= 75; ++y) {
    MLong xl = 13, xr = 112;
    if (y >= 31 && y <= 35) {
      xl = 12;
      xr = 113;
    } else if (y > 45) {
      // Below row 45 the sides close in along f, which falls from 4500 at t = 0 to 0 at t = 30
      // (row 75). At t = 0 the formulas give columns 13 and 112, the same as the rows above; at t
      // = 30 they give 57 and 61. At t = 1, f = 4437 and xl = 57 - 197478 / 4500 = 14.
      const MLong t = y - 45, f = 4500 - 60 * t - 3 * t * t;
      xl = 57 - (44 * f + 2250) / 4500;
      xr = 61 + (51 * f + 2250) / 4500;
    }
    for (MLong x = xl; x <= xr; ++x) {
      // The left wing is 47 columns wide and the right wing 53, so each side of column 60 has its
      // own half-width for the sag.
      const MLong d = x - 60, hw = x < 60 ? 47 : 53;
      // The top edge is a parabola in d. At d = 0 the fraction is hw² / (2 hw²) = 0, so the top is
      // row 29. At x = 13 (d = -47) it is 19 · 2209 / 4418 = 9, so the top is row 20. Farther out,
      // the clamp holds it at row 20.
      const MLong sag = 29 - (18 * d * d + hw * hw) / (2 * hw * hw), top = sag < 20 ? 20 : sag;
      if (y >= top) m[(size_t)(y * kStdW + x)] = 255;
    }
  }
  return m;
}
// Built at compile time; g_pStandLeftPouch exports the same storage.
constexpr std::array<MByte, kStdW *kStdH> kStandLeftPouch = StandLeftPouch();

// Points beyond this are not eye points of any photo the engine takes; their products would not
// fit the 32-bit arithmetic of the quad.
constexpr MLong kPointLimit = 1 << 20;

// 1 << log2(r) == r: the shift, else -1.
MLong ExactLog2(MLong r) {
  // Finds the smallest k with 2^k ≥ r, then checks that it is exact: r = 8 gives 3, r = 12 gives
  // 16 ≠ 12 and so -1, and r = 1 gives 0.
  MLong k = 0;
  while ((1 << k) < r) ++k;
  return (1 << k) == r ? k : -1;
}

// Wraps a kStdW x kStdH buffer as a mask whose rect covers all of it; the caller keeps ownership
// of data.
GT31Mask StdMaskOver(MByte *data) {
  GT31Mask m{};
  m.pData = data;
  m.lPitch = kStdW;
  m.lWidth = kStdW;
  m.lHeight = kStdH;
  m.rect = MRECT{0, 0, kStdW, kStdH};
  return m;
}

// Places one half of the standard mask (the side of the split line the test keeps) into M.
template <typename Keep>
MLong PlaceHalf(MHandle mem, bool mirrored, Keep keep, const MPOINT *src, const MPOINT *dst, GT31Mask &M) {
  // A per-call working copy, so the compile-time mask is only read.
  PoolBuf<MByte> copy(mem, kStdW * kStdH);
  if (!copy) return ZGT_ERR_NO_MEMORY;
  for (MLong y = 0; y < kStdH; ++y)
    for (MLong x = 0; x < kStdW; ++x) {
      // When mirrored, column x reads the source at kStdW - 1 - x, so keep() tests coordinates in
      // the mirrored frame.
      const MByte v = kStandLeftPouch[(size_t)(y * kStdW + (mirrored ? kStdW - 1 - x : x))];
      copy[y * kStdW + x] = keep(x, y) ? v : 0;
    }
  const GT31Mask s = StdMaskOver(copy.get());
  // Maps the three src anchors onto dst and merges by maximum into M. This is why the two halves,
  // which share the split line, can be placed one after the other. It returns OK even if the map
  // places nothing.
  _SetMaskByThreePts_Arm(&s, src, dst, &M);
  return ZGT_OK;
}

// Cleans the small dark, then the small bright details of a luminance band inside the mask.
MLong CleanBand(MHandle mem, GT31Block &band, MLong level, const GT31Mask &K) {
  const MLong w = band.lWidth, h = band.lHeight;
  PoolMask R(mem), G(mem);
  MLong rc = R.Create(w, h);
  if (rc != ZGT_OK) return rc;
  // 16.16 ratios from band size to mask size, used for nearest-neighbour lookup. A mask of 60
  // columns over a band of 30 gives sx = 2 << 16, so band column 5 reads mask column 10.
  const MLong sx = (K.lWidth << 16) / w, sy = (K.lHeight << 16) / h;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) R.At(x, y) = K.pData[(ptrdiff_t)((y * sy) >> 16) * K.lPitch + ((x * sx) >> 16)];
  GT31MaskRange(&R.m);
  MRECT box = R.m.rect;
  // The found rect is widened outward to multiples of 4 and clipped to the band. For example, {5,
  // 6, 17, 18} becomes {4, 4, 20, 20}.
  box.left &= ~3;
  box.top &= ~3;
  box.right = Min((box.right + 3) & ~3, w);
  box.bottom = Min((box.bottom + 3) & ~3, h);
  // An empty box means the mask does not touch this band: the band is left as it is and G is never
  // created.
  if (box.right <= box.left || box.bottom <= box.top) return ZGT_OK;
  R.m.rect = box;
  rc = G.Create(w, h);
  if (rc != ZGT_OK) return rc;
  // Pass 0 marks dark details (≤ -2) and pass 1 bright ones (≥ 3). G is cleared each time, so the
  // bright pass sees only its own marks.
  for (int pass = 0; pass < 2; ++pass) {
    GT31MaskSet(&G.m, 0);
    for (MLong y = box.top; y < box.bottom; ++y)
      for (MLong x = box.left; x < box.right; ++x) {
        // Band bytes are signed 8-bit detail values.
        const MLong v = (int8_t)band.pData[(ptrdiff_t)y * band.lPitch + x];
        if (R.At(x, y) != 0 && (pass == 0 ? v <= -2 : v >= 3)) G.At(x, y) = 255;
      }
    G.m.rect = box;
    // Drops marked groups of four pixels or fewer; larger groups stay nonzero, and only nonzero G
    // pixels are attenuated.
    rc = _FltBlob(mem, &G.m);
    if (rc != ZGT_OK) return rc;
    // Changes the band in place, so the bright pass tests values already attenuated by the dark
    // pass.
    _Pixel_Infilling_I8(band.pData, band.lPitch, level, &R.m, &G.m);
  }
  return ZGT_OK;
}

// The working mask of the coarsest level: the pouch mask grown and softened by a box that fits the
// room around it.
MLong CoarseMask(MHandle mem, const GT31Mask &M, GT31Mask &K) {
  // M supplies only the size; K is both the input mask and the result. T is a trial copy of K,
  // used to measure how far the smoothed mask spreads.
  const MLong w = M.lWidth, h = M.lHeight;
  PoolMask T(mem);
  MLong rc = T.Create(w, h);
  if (rc == ZGT_OK) rc = GT31MaskCpy(&K, &T.m);
  if (rc != ZGT_OK) return rc;
  auto room = [&]() {
    GT31MaskRange(&T.m);
    const MRECT &b = T.m.rect;
    // Smallest gap between the mask's found rect and any edge of the mask.
    return Min(Min(b.left, b.top), Min(w - b.right, h - b.bottom));
  };
  // Radius: the room rounded down to even, doubled, and clamped to 2..12. Room 3 gives 4, room 7
  // gives 12, and room 0 gives 2.
  const MLong r = Max(2, Min(12, 2 * (room() & ~1)));
  rc = _NewSmoothMask(mem, &T.m, &T.m, r);
  if (rc != ZGT_OK) return rc;
  // If the smoothed trial reaches the border, K takes that once-smoothed result. Otherwise K
  // itself is smoothed with a box 2 wider.
  if (room() <= 0) return GT31MaskCpy(&T.m, &K);
  return _NewSmoothMask(mem, &K, &K, r + 2);
}

// One pouch in the rectangle: the standard mask (mirrored for the second eye) placed on the quad,
// then the pyramid of the region changed through it.
MLong SingleWiper(MHandle mem, const GT31Image &img, MLong level, const MRECT &rect, const MPOINT *quad, bool first) {
  const MLong W = rect.right - rect.left, H = rect.bottom - rect.top;
  // A rectangle clipped to nothing at the photo's border has no pouch to work on.
  if (W <= 0 || H <= 0) return ZGT_OK;
  // The region is counted in 8 x 8 cells, rounded, and this picks the pyramid depth. A 160 x 160
  // rect gives 20 · 20 = 400 cells, so L = 3 and Lc = 3. A 300 x 300 rect gives 1444 cells, so L =
  // 4 and Lc = 3. From 2304 cells on, L = 5 and Lc = 4.
  const MLong cells = ((W + 4) >> 3) * ((H + 4) >> 3);
  const MLong L = cells < 576 ? 3 : (cells < 2304 ? 4 : 5), Lc = cells < 2304 ? 3 : 4;
  // The mask is built at 1 / 2^s of region scale, rounding to nearest. With L = 3, s = 2 and half
  // = 2, so a quad point 41 pixels from the rect's left edge lands at (41 + 2) >> 2 = 10.
  const MLong s = L - 1, half = (1 << s) / 2;
  MPOINT P[4];
  for (int i = 0; i < 4; ++i) P[i] = MPOINT{(quad[i].x - rect.left + half) >> s, (quad[i].y - rect.top + half) >> s};
  const MLong mw = (W + half) >> s, mh = (H + half) >> s;
  if (mw < 1 || mh < 1) return ZGT_OK;
  PoolMask M(mem), K(mem);
  MLong rc = M.Create(mw, mh);
  if (rc != ZGT_OK) return rc;
  GT31MaskSet(&M.m, 0);
  M.m.rect = MRECT{0, 0, mw, mh};
  // The standard anchors follow the quad order: one end, the upper middle, the other end, the
  // bottom.
  const MPOINT *T = g_p4Pt_StandLeftPouch;
  if (first) {
    // Triangles (0, 1, 3) and (1, 2, 3) share the edge through anchors 1 and 3, and the keep test
    // is that very line: 51 · 60 + 29 = 3089 and 51 · 59 + 80 = 3089. Each half of the crescent is
    // therefore warped by its own three-point map.
    const MPOINT a[3] = {T[0], T[1], T[3]}, b[3] = {T[1], T[2], T[3]};
    const MPOINT pa[3] = {P[0], P[1], P[3]}, pb[3] = {P[1], P[2], P[3]};
    rc = PlaceHalf(
        mem, false, [](MLong x, MLong y) { return 51 * x + y <= 3089; }, a, pa, M.m);
    if (rc == ZGT_OK)
      rc = PlaceHalf(
          mem, false, [](MLong x, MLong y) { return 51 * x + y >= 3089; }, b, pb, M.m);
  } else {
    // The mirror image, its anchors mirrored with the two ends exchanged.
    const MPOINT U[4] = {{0, 11}, {59, 29}, {119, 5}, {60, 80}};
    // The mirrored split line likewise passes through U[1] and U[3]: 51 · 59 - 29 = 2980 and 51 ·
    // 60 - 80 = 2980.
    const MPOINT a[3] = {U[0], U[1], U[3]}, b[3] = {U[1], U[2], U[3]};
    const MPOINT pa[3] = {P[0], P[1], P[3]}, pb[3] = {P[1], P[2], P[3]};
    rc = PlaceHalf(
        mem, true, [](MLong x, MLong y) { return 51 * x - y <= 2980; }, a, pa, M.m);
    if (rc == ZGT_OK)
      rc = PlaceHalf(
          mem, true, [](MLong x, MLong y) { return 51 * x - y >= 2980; }, b, pb, M.m);
  }
  if (rc == ZGT_OK) rc = K.Create(mw, mh);
  if (rc != ZGT_OK) return rc;
  // The region addresses the rectangle of the photo, with width and height cut to the rect.
  GT31Image region = img;
  rc = GT31ImgOffset(&region, rect.left, rect.top);
  if (rc != ZGT_OK) return rc;
  region.lWidth = W;
  region.lHeight = H;
  GT31ImgBlockPyramid pyd{0, nullptr};
  MRECT A, D;
  GT31SetRectExt(&A, L <= 4 ? 8 : 16);
  GT31SetRectExt(&D, 0);
  const MSIZE block{W, H};
  rc = GT31IPB_Create(mem, &pyd, img.dwFormat, W, H, &block, &A, &D, L, Lc, 1);
  // Loads the region into the pyramid and analyses it; the call with 0 at the end writes the
  // rebuilt pixels back.
  if (rc == ZGT_OK) rc = GT31IPB_UpdateBlock(&pyd, &region, 1);
  if (rc == ZGT_OK) rc = GT31IPB_Analysis(mem, &pyd);
  for (MLong p = 0; p < pyd.lPlanes && rc == ZGT_OK; ++p) {
    GT31BlockPyramid &py = pyd.pPyramids[p];
    const MLong N = py.lLevels;
    // Works from the coarsest level to the finest.
    for (MLong l = N - 1; l >= 0 && rc == ZGT_OK; --l) {
      GT31Block view;
      GT31BE_ValidBlock(&view, l == N - 1 ? &py.pGauss[l] : &py.pDetail[l]);
      // Each level starts from a fresh copy of the placed mask, so smoothing never builds up
      // across levels.
      rc = GT31MaskCpy(&M.m, &K.m);
      if (rc != ZGT_OK) break;
      if (l == N - 1) {
        rc = CoarseMask(mem, M.m, K.m);
        // The gamma lift is applied only on plane 0; the other planes are only pulled towards
        // their smoothed copy.
        if (rc == ZGT_OK) rc = _RegionFill_U8(mem, &view, level, &K.m, p == 0);
      } else {
        if (N > 3) rc = GT31SmoothMask(mem, &K.m, &K.m, 4);
        // Only plane 0 is cleaned, and level 0 never is. With N = 5 only levels 3 and 2 are
        // cleaned; with N = 4 levels 2 and 1; with N = 3 level 1 (the top level is the coarse
        // one).
        if (rc == ZGT_OK && l >= 1 && p == 0 && (N <= 4 || l == 2 || l == 3)) rc = CleanBand(mem, view, level, K.m);
      }
    }
    // Rebuilds each Gaussian level from the one above it and its detail, ending at level 0.
    for (MLong l = N - 2; l >= 0 && rc == ZGT_OK; --l)
      rc = GT31CB_Synthesis(mem, &py.pGauss[l], &py.pDetail[l], &py.pGauss[l + 1]);
  }
  if (rc == ZGT_OK) rc = GT31IPB_UpdateBlock(&pyd, &region, 0);
  // Released on every path, including after a failed step.
  GT31IPB_Release(mem, &pyd);
  return rc;
}

// The four eye points of a point list in the order the wiper takes them; false for another count.
bool EyeQuad(const FacePointList &l, MLong *q) {
  // Picks the two corner points of each eye for the supported point counts. q becomes x, y pairs
  // laid out so that GT31PouchWiper reads eye i at e[4i .. 4i+3].
  static const int k16[4] = {0, 3, 4, 7}, k24[4] = {0, 6, 12, 18}, k95[4] = {39, 45, 51, 57};
  const int *idx = l.lPointNum == 16 ? k16 : (l.lPointNum == 24 ? k24 : (l.lPointNum == 95 ? k95 : nullptr));
  if (idx == nullptr || l.pPoints == nullptr) return false;
  for (int i = 0; i < 4; ++i) {
    q[2 * i] = l.pPoints[idx[i]].x;
    q[2 * i + 1] = l.pPoints[idx[i]].y;
  }
  return true;
}

bool QuadInside(const MLong *q, const MRECT &r) {
  for (int i = 0; i < 4; ++i) {
    const MLong x = q[2 * i], y = q[2 * i + 1];
    // Bounds are inclusive, so points on the face rect's right or bottom edge still count as
    // inside.
    if (x < r.left || x > r.right || y < r.top || y > r.bottom) return false;
    if (Abs(x) >= kPointLimit || Abs(y) >= kPointLimit) return false;
  }
  return true;
}

}  // namespace

extern "C" {

SP_EXPORT extern const MByte *const g_pStandLeftPouch = kStandLeftPouch.data();
// Anchors in standard-mask coordinates. (60, 29) is the peak of the top edge at column 60, and
// columns 0 and 119 are the mask's ends.
SP_EXPORT extern const MPOINT g_p4Pt_StandLeftPouch[4] = {{0, 5}, {60, 29}, {119, 11}, {59, 80}};

// 255 (i / 255)^g rounded to the nearest integer.
SP_EXPORT extern const MByte g_LUMINBOOST_TABLE_80[256] = {
    0,   3,   5,   7,   9,   11,  13,  14,  16,  18,  19,  21,  22,  24,  25,  26,  28,  29,  31,  32,  33,  35,
    36,  37,  39,  40,  41,  42,  44,  45,  46,  47,  48,  50,  51,  52,  53,  54,  56,  57,  58,  59,  60,  61,
    63,  64,  65,  66,  67,  68,  69,  70,  71,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,
    86,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108,
    109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 123, 124, 125, 126, 127, 128, 129,
    130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150,
    151, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 161, 162, 163, 164, 165, 166, 167, 168, 169, 169,
    170, 171, 172, 173, 174, 175, 176, 177, 177, 178, 179, 180, 181, 182, 183, 183, 184, 185, 186, 187, 188, 189,
    190, 190, 191, 192, 193, 194, 195, 196, 196, 197, 198, 199, 200, 201, 202, 202, 203, 204, 205, 206, 207, 207,
    208, 209, 210, 211, 212, 212, 213, 214, 215, 216, 217, 217, 218, 219, 220, 221, 222, 222, 223, 224, 225, 226,
    227, 227, 228, 229, 230, 231, 232, 232, 233, 234, 235, 236, 236, 237, 238, 239, 240, 240, 241, 242, 243, 244,
    245, 245, 246, 247, 248, 249, 249, 250, 251, 252, 253, 253, 254, 255,
};
SP_EXPORT extern const MByte g_LUMINBOOST_TABLE_88[256] = {
    0,   2,   4,   5,   7,   8,   9,   11,  12,  13,  15,  16,  17,  19,  20,  21,  22,  24,  25,  26,  27,  28,
    30,  31,  32,  33,  34,  35,  36,  38,  39,  40,  41,  42,  43,  44,  46,  47,  48,  49,  50,  51,  52,  53,
    54,  55,  56,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  75,  76,  77,
    78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,
    100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121,
    122, 123, 124, 125, 126, 127, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142,
    143, 144, 145, 146, 147, 148, 149, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163,
    164, 165, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 178, 179, 180, 181, 182, 183,
    184, 185, 186, 187, 188, 189, 190, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200, 200, 201, 202, 203,
    204, 205, 206, 207, 208, 209, 210, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 219, 220, 221, 222, 223,
    224, 225, 226, 227, 228, 228, 229, 230, 231, 232, 233, 234, 235, 236, 236, 237, 238, 239, 240, 241, 242, 243,
    244, 244, 245, 246, 247, 248, 249, 250, 251, 251, 252, 253, 254, 255,
};
SP_EXPORT extern const MByte g_LUMINBOOST_TABLE_92[256] = {
    0,   2,   3,   4,   6,   7,   8,   9,   11,  12,  13,  14,  15,  16,  18,  19,  20,  21,  22,  23,  25,  26,
    27,  28,  29,  30,  31,  32,  33,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  49,  50,
    51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  73,
    74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117,
    118, 119, 120, 121, 122, 123, 124, 125, 126, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138,
    139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 157, 158, 159,
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 178, 179, 180,
    181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 195, 196, 197, 198, 199, 200, 201,
    202, 203, 204, 205, 206, 207, 208, 209, 210, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222,
    223, 224, 224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 237, 238, 239, 240, 241, 242,
    243, 244, 245, 246, 247, 248, 249, 249, 250, 251, 252, 253, 254, 255,
};

SP_EXPORT void _Feature4PtToRect(MRECT *rect, const MPOINT *q, MLong width, MLong height, MLong margin) {
  // Bounding box of the four points, grown by margin and snapped outward to multiples of 16. For
  // x0 = 37, x1 = 90 and margin 5, left = 32 and right = (110 & ~15) = 96. The result is then
  // clipped to the image.
  MLong x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
  for (int i = 1; i < 4; ++i) {
    x0 = Min(x0, q[i].x);
    x1 = Max(x1, q[i].x);
    y0 = Min(y0, q[i].y);
    y1 = Max(y1, q[i].y);
  }
  auto F = [](MLong v) { return v & ~15; };
  rect->left = Max(F(x0 - margin), 0);
  rect->top = Max(F(y0 - margin), 0);
  rect->right = Min(F(x1 + 15 + margin), width);
  rect->bottom = Min(F(y1 + 15 + margin), height);
}

SP_EXPORT void _SetMaskByThreePts_Arm(const GT31Mask *src, const MPOINT *sp, const MPOINT *dp, GT31Mask *dst) {
  const float X0 = (float)dp[0].x, X1 = (float)dp[1].x, X2 = (float)dp[2].x;
  const float Y0 = (float)dp[0].y, Y1 = (float)dp[1].y, Y2 = (float)dp[2].y;
  // Determinant of the matrix with rows (Xi, Yi, 1).
  const float D = X0 * (Y1 - Y2) - X1 * (Y0 - Y2) + X2 * (Y0 - Y1);
  // Collinear anchors: the map has no inverse and the half places nothing.
  if (D == 0.0f) return;
  // The cofactors divided by D form the inverse, indexed so that cof[i][c] is the weight of anchor
  // i in coefficient c.
  float cof[3][3] = {{Y1 - Y2, X2 - X1, X1 * Y2 - X2 * Y1},
                     {Y2 - Y0, X0 - X2, X2 * Y0 - X0 * Y2},
                     {Y0 - Y1, X1 - X0, X0 * Y1 - X1 * Y0}};
  for (auto &row : cof)
    for (float &v : row) v /= D;
  float sums[2][3] = {};
  // Solves the affine map from a destination pixel to a source position. sums[a] holds the X, Y
  // and constant coefficients of that map for source x (a = 0) and source y (a = 1).
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) {
      sums[0][c] += (float)sp[i].x * cof[i][c];
      sums[1][c] += (float)sp[i].y * cof[i][c];
    }
  // The coefficients in 16.16 fixed point, so each column step adds fix[.][0].
  MLong fix[2][3];
  for (int a = 0; a < 2; ++a)
    for (int c = 0; c < 3; ++c) {
      const float v = sums[a][c] * 65536.0f;
      // A nearly flat triangle maps beyond 16.16: nothing sensible to place.
      if (!(v > -2147483648.0f && v < 2147483648.0f)) return;
      fix[a][c] = (MLong)v;
    }
  const MRECT &sr = src->rect, &dr = dst->rect;
  auto S = [&](MLong x, MLong y) -> MLong { return src->pData[(ptrdiff_t)(y - sr.top) * src->lPitch + (x - sr.left)]; };
  for (MLong Y = dr.top; Y < dr.bottom; ++Y) {
    // Computed in 64 bits, so that coefficient times coordinate does not overflow.
    MInt64 u = (MInt64)fix[0][0] * dr.left + (MInt64)fix[0][1] * Y + fix[0][2];
    MInt64 v = (MInt64)fix[1][0] * dr.left + (MInt64)fix[1][1] * Y + fix[1][2];
    MByte *out = dst->pData + (ptrdiff_t)(Y - dr.top) * dst->lPitch;
    for (MLong X = dr.left; X < dr.right; ++X, u += fix[0][0], v += fix[1][0]) {
      const MInt64 sx = u >> 16, sy = v >> 16;
      // Skipped unless the whole 2 x 2 neighbourhood lies inside the source rect.
      if (sx < sr.left || sx >= sr.right - 1 || sy < sr.top || sy >= sr.bottom - 1) continue;
      const MLong fx = (MLong)(u & 0xFFFF), fy = (MLong)(v & 0xFFFF);
      const MLong x = (MLong)sx, y = (MLong)sy;
      // Bilinear sample in 16.16. Between 0 and 255 at fx = 0x8000, it gives 255 · 32768 >> 16 =
      // 127.
      const MLong c0 = S(x, y) + (((S(x + 1, y) - S(x, y)) * fx) >> 16);
      const MLong c1 = S(x, y + 1) + (((S(x + 1, y + 1) - S(x, y + 1)) * fx) >> 16);
      const MLong value = c0 + (((c1 - c0) * fy) >> 16);
      MByte &o = out[X - dr.left];
      // Keeps the larger value, so overlapping placements merge and never darken.
      if (value > o) o = (MByte)value;
    }
  }
}

SP_EXPORT MLong _NewSmoothMask(MHandle mem, const GT31Mask *src, GT31Mask *dst, MLong r) {
  if (src != dst) {
    const MLong rc = GT31MaskCpy(src, dst);
    if (rc != ZGT_OK) return rc;
  }
  // The mask's rect grows by r on each side, clipped to the mask, because smoothing spreads it.
  MRECT R{dst->rect.left - r, dst->rect.top - r, dst->rect.right + r, dst->rect.bottom + r};
  GT31RectTrim(&R, 0, 0, dst->lWidth, dst->lHeight);
  dst->rect = R;
  const MLong rw = R.right - R.left, rh = R.bottom - R.top;
  // A radius below 2 or larger than the grown rect leaves the pixels unchanged, but the rect stays
  // grown.
  if (r > rw || r > rh || r < 2) return ZGT_OK;
  // The core (5 x 5 minimum above 250) and the box means over a mirrored border.
  PoolMask E(mem);
  MLong rc = E.Create(rw, rh);
  if (rc != ZGT_OK) return rc;
  const MByte *area = dst->pData + (ptrdiff_t)R.top * dst->lPitch + R.left;
  GT31JImgMemCpy(E.m.pData, E.m.lPitch, area, dst->lPitch, rw, rh);
  E.m.rect = MRECT{0, 0, rw, rh};
  rc = GT31MaskErode(mem, &E.m, &E.m, 4);
  if (rc != ZGT_OK) return rc;
  // The copy is padded by r in total, r / 2 of it on the left and top, so each r x r window
  // starting at padded (x, y) is roughly centred on pixel (x, y).
  const MLong pw = rw + r, ph = rh + r, pitch = GT31JMemLength(pw), h2 = r / 2;
  PoolBuf<MByte> P(mem, pitch * ph);
  // The integral image has one extra row and column, so a window sum takes four lookups.
  PoolBuf<MDWord> I(mem, (pw + 1) * (ph + 1));
  if (!P || !I) return ZGT_ERR_NO_MEMORY;
  std::memset(P.get(), 0, (size_t)(pitch * ph));
  GT31JImgMemCpy(P.get() + h2 * pitch + h2, pitch, area, dst->lPitch, rw, rh);
  const MRECT inner{h2, h2, rw + h2, rh + h2};
  GT31MirrorFill(P.get(), pw, ph, pitch, GT31_SAMPLE_U8, &inner);
  GT31Integral_UINT32(P.get(), pitch, GT31_SAMPLE_U8, I.get(), nullptr, pw + 1, pw, ph);
  const MLong shift = ExactLog2(r), area2 = r * r;
  for (MLong y = 0; y < rh; ++y) {
    const MDWord *i0 = I.get() + y * (pw + 1), *i1 = I.get() + (y + r) * (pw + 1);
    MByte *out = dst->pData + (ptrdiff_t)(R.top + y) * dst->lPitch + R.left;
    for (MLong x = 0; x < rw; ++x) {
      if (E.At(x, y) > 250) {
        out[x] = 210;
        continue;
      }
      const MLong S = (MLong)(i1[x + r] - i0[x + r] - i1[x] + i0[x]);
      // Divides by r². For a power-of-two r this is a shift (r = 4: S >> 4); otherwise it is a
      // rounded division, e.g. by 144 for r = 12.
      out[x] = (MByte)(shift >= 0 ? S >> (2 * shift) : (S + area2 / 2) / area2);
    }
  }
  return ZGT_OK;
}

SP_EXPORT MLong _RegionFill_U8(MHandle mem, GT31Block *view, MLong level, const GT31Mask *mask, MLong boost) {
  const MLong w = view->lWidth, h = view->lHeight;
  if (w < 1 || h < 1) return ZGT_OK;
  // The same 16.16 nearest-neighbour mask lookup used in CleanBand.
  const MLong sx = (mask->lWidth << 16) / w, sy = (mask->lHeight << 16) / h;
  auto m = [&](MLong x, MLong y) -> MLong {
    return mask->pData[(ptrdiff_t)((y * sy) >> 16) * mask->lPitch + ((x * sx) >> 16)];
  };
  GT31Block B{};
  MLong rc = GT31B_Create(mem, &B, GT31_SAMPLE_U8, w, h);
  if (rc != ZGT_OK) return rc;
  GT31JImgMemCpy(B.pData, B.lPitch, view->pData, view->lPitch, w, h);
  // Window 12 sums more than 16 bits hold: the toolkit's box mean sums it in 32.
  rc = GT31SmoothBlock(mem, B.pData, B.lPitch, GT31_SAMPLE_U8, B.pData, B.lPitch, GT31_SAMPLE_U8, w, h, 12);
  // The mean is taken over the unsmoothed pixels under the mask.
  MLong sum = 0, count = 0;
  for (MLong y = 0; y < h && rc == ZGT_OK; ++y)
    for (MLong x = 0; x < w; ++x)
      if (m(x, y) != 0) {
        sum += view->pData[(ptrdiff_t)y * view->lPitch + x];
        ++count;
      }
  if (rc == ZGT_OK && count > 0) {
    // k maps the level 0..100 onto 0..256: 100 gives 256 and 50 gives 128. The mean picks the
    // table, with the 92 table below 106 and the 80 table above 160.
    const MLong mean = (sum + count / 2) / count, k = level * 256 / 100;
    const MByte *table =
        mean < 106 ? g_LUMINBOOST_TABLE_92 : (mean > 160 ? g_LUMINBOOST_TABLE_80 : g_LUMINBOOST_TABLE_88);
    for (MLong y = 0; y < h; ++y) {
      MByte *row = view->pData + (ptrdiff_t)y * view->lPitch;
      const MByte *smooth = B.pData + (ptrdiff_t)y * B.lPitch;
      for (MLong x = 0; x < w; ++x) {
        const MLong mv = m(x, y);
        if (mv == 0) continue;
        const MLong v = row[x];
        MLong t = smooth[x];
        // With boost the target is the smoothed value lifted by the table, and pixels already
        // brighter than it are left as they are.
        if (boost) {
          t = table[t];
          if (v > t) continue;
        }
        // Moves v towards t by mv / 256, then mixes with v by k. For v = 100, t = 140, mv = 128
        // this gives 120, and with k = 128 the final value is (15360 + 12800 + 128) >> 8 = 110.
        const MLong blend = (256 * v + 128 + mv * (t - v)) >> 8;
        row[x] = (MByte)((blend * k + v * (256 - k) + 128) >> 8);
      }
    }
  }
  GT31B_Release(mem, &B);
  return rc;
}

SP_EXPORT MLong _FltBlob(MHandle mem, GT31Mask *mask) {
  const MRECT r = mask->rect;
  const MLong w = mask->lWidth, h = mask->lHeight;
  // Room for half the rect (at least the seed of a one-pixel rect).
  const MLong cap = Max(1, (r.right - r.left) * (r.bottom - r.top) / 2);
  PoolBuf<MWord> list(mem, 2 * cap);
  if (!list) return ZGT_ERR_NO_MEMORY;
  // Seeds come only from inside the rect, but growth may reach anywhere in the mask.
  auto px = [&](MLong x, MLong y) -> MByte & { return mask->pData[(ptrdiff_t)y * mask->lPitch + x]; };
  for (MLong y = r.top; y < r.bottom; ++y)
    for (MLong x = r.left; x < r.right; ++x) {
      if (px(x, y) != 255) continue;
      MLong n = 1;
      list[0] = (MWord)x;
      list[1] = (MWord)y;
      // 128 marks a visited pixel, so no pixel enters two groups; pixels of groups that are kept
      // stay at 128.
      px(x, y) = 128;
      for (MLong i = 0; i < n; ++i) {
        const MLong cx = list[2 * i], cy = list[2 * i + 1];
        for (MLong dy = -1; dy <= 1; ++dy)
          for (MLong dx = -1; dx <= 1; ++dx) {
            const MLong nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || n >= cap || px(nx, ny) != 255) continue;
            px(nx, ny) = 128;
            list[2 * n] = (MWord)nx;
            list[2 * n + 1] = (MWord)ny;
            ++n;
          }
      }
      // Groups of four or fewer pixels are erased.
      if (n <= 4)
        for (MLong i = 0; i < n; ++i) px(list[2 * i], list[2 * i + 1]) = 0;
    }
  return ZGT_OK;
}

SP_EXPORT void _Pixel_Infilling_I8(MByte *band, MLong pitch, MLong level, const GT31Mask *mask, const GT31Mask *blob) {
  // Same level scaling as in _RegionFill_U8.
  const MLong k = level * 256 / 100;
  const MRECT r = mask->rect;
  for (MLong y = r.top; y < r.bottom; ++y) {
    MByte *row = band + (ptrdiff_t)y * pitch;
    const MByte *mrow = mask->pData + (ptrdiff_t)y * mask->lPitch;
    const MByte *brow = blob->pData + (ptrdiff_t)y * blob->lPitch;
    for (MLong x = r.left; x < r.right; ++x) {
      if (brow[x] == 0) continue;
      const MLong v = (int8_t)row[x], m = mrow[x];
      // Scales the signed detail by (256 - m) / 256, then mixes it back by k. For v = -20 and m =
      // 255, t = (-5120 + 128 + 5100) >> 8 = 0. With k = 128 the result is (128 - 2560) >> 8 =
      // -10.
      const MLong t = (256 * v + 128 - v * m) >> 8;
      row[x] = (MByte)((t * k + 128 + v * (256 - k)) >> 8);
    }
  }
}

// e holds two eyes, each as two corners x0, y0, x1, y1. The last two arguments are not used.
SP_EXPORT MLong GT31PouchWiper(MHandle mem, GT31Image *img, const MLong *e, MLong level, MLong, MLong) {
  if (e == nullptr) return ZGT_OK;
  MLong rc = ZGT_OK;
  for (int eye = 0; eye < 2 && rc == ZGT_OK; ++eye) {
    const MLong x0 = e[4 * eye], y0 = e[4 * eye + 1], x1 = e[4 * eye + 2], y1 = e[4 * eye + 3];
    MPOINT q[4];
    // The ends are pushed outward past each corner: q[0] = x0 + (x0 - x1) / 4 and q[2] = x1 + 26
    // (x1 - x0) / 74. For x0 = 100 and x1 = 180 these are 80 and 208.
    q[0] = MPOINT{(100 * x0 - 20 * x1) / 80, (100 * y0 - 20 * y1) / 80};
    q[2] = MPOINT{(100 * x1 - 26 * x0) / 74, (100 * y1 - 26 * y0) / 74};
    const double ddx = (double)x0 - x1, ddy = (double)y0 - y1;
    const float d = (float)std::sqrt(ddx * ddx + ddy * ddy);
    const MLong mx = (x0 + x1 + 1) / 2, my = (y0 + y1 + 1) / 2;
    // The middle anchors sit 0.3 d and 0.9 d from the midpoint along the perpendicular (-dy, dx) /
    // len. With the corners level and x1 > x0 this points down the image: for d = 80 they are 24
    // and 72 pixels below.
    const double a = 0.3 * (double)d, b = 0.9 * (double)d;
    if (x0 != x1) {
      const double dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
      q[1] = MPOINT{(MLong)(mx - a * dy / len + 0.5), (MLong)(my + a * dx / len + 0.5)};
      q[3] = MPOINT{(MLong)(mx - b * dy / len + 0.5), (MLong)(my + b * dx / len + 0.5)};
    } else {
      // The same perpendicular when the corners share a column, taking its sign from which corner
      // is lower. Here len is never used, so coincident corners (d = 0) simply put both anchors on
      // the midpoint.
      const MLong s = y0 > y1 ? 1 : -1;
      q[1] = MPOINT{mx + s * (MLong)(a + 0.5), my};
      q[3] = MPOINT{mx + s * (MLong)(b + 0.5), my};
    }
    MRECT rect;
    // The margin grows with the eye width: d / 16.
    _Feature4PtToRect(&rect, q, img->lWidth, img->lHeight, (MLong)d / 16);
    // The first eye gets the unmirrored mask.
    rc = SingleWiper(mem, *img, level, rect, q, eye == 0);
  }
  return rc;
}

SP_EXPORT MLong ZGT_SetDepouchLevel(MHandle h, MLong level) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr) return ZGT_ERR_NULL;
  // Stored as given; ZGT_DePouch caps it at 100, and a value below 1 turns the effect off.
  c->lDepouchLevel = level;
  return ZGT_OK;
}

SP_EXPORT MLong ZGT_DePouch(MHandle h, const ZGTImage *src, ZGTImage *dst, MLong r1, MLong r2) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr || src == nullptr || dst == nullptr) return ZGT_ERR_NULL;
  GT31Image s, d;
  MLong rc = ZGT_EffectImages(c, src, dst, &s, &d);
  // dst is first made a copy of src and then worked on in place, so on every early return after
  // this point dst equals src.
  if (rc == ZGT_OK) rc = GT31ImgCpy(&s, &d);
  if (rc != ZGT_OK) return rc;
  const MLong level = Min(c->lDepouchLevel, 100);
  if (level < 1) return ZGT_OK;
  // Missing point lists are an error, but an image without faces is not.
  if (c->pPointLists == nullptr) return ZGT_ERR_NO_POINTS;
  if (c->lFaceNum < 1 || c->prtFaces == nullptr) return ZGT_OK;
  PoolBuf<MLong> quads(c->hMem, 8 * c->lFaceNum);
  if (!quads) return ZGT_ERR_NO_MEMORY;
  // Every face's points are checked before any face is wiped.
  for (MLong i = 0; i < c->lFaceNum; ++i)
    if (!EyeQuad(c->pPointLists[i], quads.get() + 8 * i)) return ZGT_ERR_POINT_COUNT;
  for (MLong i = 0; i < c->lFaceNum; ++i) {
    const MLong *q = quads.get() + 8 * i;
    // Faces whose eye points fall outside the face rect or beyond kPointLimit are skipped, not
    // reported.
    if (!QuadInside(q, c->prtFaces[i])) continue;
    rc = GT31PouchWiper(c->hMem, &d, q, level, r1, r2);
    if (rc != ZGT_OK) return rc;
  }
  return ZGT_OK;
}

}  // extern "C"
