// Initial shape placement of the outline search: the 95-point template laid into the face box,
// the 16 feature points of the feature base, and the outline built from them (the final outline
// without a search, or the start of the search).
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "aff_context.h"
#include "gvs_outline.h"
#include "mpbase.h"
#include "sp_mean_shape.h"
#include <cmath>

// The feature base is reached weakly: the library links it whole, while tools and tests that do
// without it get the outline's own result for a missing base (3) instead of a link failure.
#pragma weak ZMJB_FeatureDetect

namespace {

inline MLong D(double v) { return static_cast<MLong>(v); }  // computed in double, truncated
inline MLong Half(MLong v, bool divide) { return divide ? v / 2 : v >> 1; }

// True when the feature points plainly contradict the face box: an eye corner, a mouth corner or
// the nose more than a quarter of the box's width from where the template placement P puts it
// (the feature base then found another face part, the hair or the background; a contour built
// on such points leaves the face, while the template still covers it).
bool FeaturesContradictBox(const GvsIPoint *F, const GvsIPoint *P, MLong w) {
  const int feature[7] = {0, 3, 4, 7, 8, 10, 15}, templ[7] = {39, 45, 51, 57, 75, 81, -1};
  const MInt64 limit = static_cast<MInt64>(w) * w;
  for (int k = 0; k < 7; ++k) {
    const GvsIPoint t = templ[k] >= 0 ? P[templ[k]] : GvsIPoint{(P[67].x + P[70].x) / 2, (P[67].y + P[70].y) / 2};
    const MInt64 dx = F[feature[k]].x - t.x, dy = F[feature[k]].y - t.y;
    if (16 * (dx * dx + dy * dy) > limit) return true;
  }
  return false;
}

// The rules shared by GuessPnt and the feature-based start of InitialPnt. A: the 16 anchors, with
// A[12], A[13], A[14] the chosen face sides and chin; B: the lowered bottom of the lower lip.
struct Rules {
  bool p0Double;   // P0.x computed in double like P1-P3
  bool midDivide;  // brow and eye midpoints halved by a truncating division
};

void Place(GvsIPoint *P, MLong x, MLong w, const GvsIPoint *A, const GvsIPoint &F15, MLong B, MLong tL, MLong tR,
           const Rules &rule) {
  // Face contour, lower part.
  P[4] = A[12];
  const MLong dx = A[14].x - A[12].x, dy = A[14].y - A[12].y;
  const MLong kx1[4] = {123, 287, 492, 737};
  for (int i = 0; i < 4; ++i) P[5 + i].x = A[12].x + (dx * kx1[i] >> 10);
  P[5].y = A[12].y + (dy * 266 >> 10);
  P[6].y = A[12].y + (dy >> 1);
  P[7].y = A[12].y + (dy * 3 >> 2);
  P[8].y = A[12].y + (dy * 942 >> 10);
  P[9] = A[14];
  const MLong ex = A[13].x - A[14].x, ey = A[13].y - A[14].y;
  const MLong kx2[4] = {246, 471, 676, 901}, ky2[4] = {61, 205, 430, 737};
  for (int i = 0; i < 4; ++i) P[10 + i] = GvsIPoint{A[14].x + (ex * kx2[i] >> 10), A[14].y + (ey * ky2[i] >> 10)};
  P[14] = A[13];

  // Face contour, upper part: drawn back toward the rectangle's sides.
  const MLong kl[4] = {164, 123, 82, 41}, kly[4] = {819, 614, 410, 205};
  for (int i = 0; i < 4; ++i) {
    const MLong u = A[12].x - (dx * kl[i] >> 10);
    const MLong m = u > x ? u : x;
    if (i == 0 && !rule.p0Double)
      P[0].x = (u * 205 >> 10) + (m * 819 >> 10);
    else
      P[i].x = D(0.2 * u + 0.8 * m);
    P[i].y = A[12].y - ((A[12].y - tL) * kly[i] >> 10);
  }
  const MLong kr[4] = {41, 82, 123, 164}, kry[4] = {205, 410, 614, 819};
  for (int i = 0; i < 4; ++i) {
    const MLong v = A[13].x + ((A[13].x - A[14].x) * kr[i] >> 10);
    const MLong m = v < x + w ? v : x + w;
    P[15 + i].x = D(0.2 * v + 0.8 * m);
    P[15 + i].y = A[13].y - ((A[13].y - tR) * kry[i] >> 10);
  }

  // Brows.
  const bool md = rule.midDivide;
  for (int side = 0; side < 2; ++side) {
    const GvsIPoint a = A[side == 0 ? 1 : 5], b = A[side == 0 ? 2 : 6];
    GvsIPoint *Q = P + (side == 0 ? 19 : 29);
    const MLong Dx = b.x - a.x, Dy = b.y - a.y, r = Dx * 154 >> 10;
    Q[0] = a;
    Q[1] = GvsIPoint{a.x + (Dx >> 2), a.y + (Dy >> 2) - r};
    Q[2] = GvsIPoint{a.x + (Dx >> 1), a.y + (Dy >> 1) - r};
    Q[3] = GvsIPoint{a.x + (Dx * 3 >> 2), a.y + (Dy * 3 >> 2) - r};
    Q[4] = GvsIPoint{Half(Q[3].x + b.x, md), Half(Q[3].y + b.y, md)};
    Q[5] = b;
    Q[7] = GvsIPoint{a.x + (Dx * 3 >> 2), a.y + (Dy * 3 >> 2) + r};
    Q[6] = GvsIPoint{Half(Q[7].x + b.x, md), Half(Q[7].y + b.y, md)};
    Q[8] = GvsIPoint{a.x + (Dx >> 1), a.y + (Dy >> 1) + r};
    Q[9] = GvsIPoint{a.x + (Dx >> 2), a.y + (Dy >> 2) + r};
  }

  // Eyes.
  for (int side = 0; side < 2; ++side) {
    const GvsIPoint a = A[side == 0 ? 0 : 4], b = A[side == 0 ? 3 : 7];
    GvsIPoint *Q = P + (side == 0 ? 39 : 51);
    const MLong Dx = b.x - a.x, Dy = b.y - a.y, e = Dx >> 2;
    Q[0] = a;
    Q[2] = GvsIPoint{a.x + (Dx >> 2), a.y + (Dy >> 2) - e};
    Q[1] = GvsIPoint{Half(Q[2].x + a.x, md), Half(Q[2].y + a.y, md)};
    Q[3] = GvsIPoint{a.x + (Dx >> 1), a.y + (Dy >> 1) - e};
    Q[4] = GvsIPoint{a.x + (Dx * 3 >> 2), a.y + (Dy * 3 >> 2) - e};
    Q[5] = GvsIPoint{Half(Q[4].x + b.x, md), Half(Q[4].y + b.y, md)};
    Q[6] = b;
    Q[8] = GvsIPoint{a.x + (Dx * 3 >> 2), a.y + (Dy * 3 >> 2) + e};
    Q[7] = GvsIPoint{Half(Q[8].x + b.x, md), Half(Q[8].y + b.y, md)};
    Q[9] = GvsIPoint{a.x + (Dx >> 1), a.y + (Dy >> 1) + e};
    Q[10] = GvsIPoint{a.x + (Dx >> 2), a.y + (Dy >> 2) + e};
    Q[11] = GvsIPoint{Half(Q[10].x + a.x, md), Half(Q[10].y + a.y, md)};
  }

  // Nose, between the inner eye ends and the nostril wings.
  {
    const GvsIPoint a = A[3], b = A[4], n = F15;
    const double E = b.x - a.x;
    P[63] = GvsIPoint{D(a.x + 0.25 * E), a.y};
    P[64] = GvsIPoint{D(a.x + 0.25 * E), D(a.y + 0.3 * (n.y - a.y))};
    P[65] = GvsIPoint{D(a.x + 0.25 * E), D(a.y + 0.4 * (n.y - a.y))};
    P[66] = GvsIPoint{D(n.x - 0.5 * E), D(n.y - 0.2 * (n.y - a.y))};
    P[67] = GvsIPoint{D(n.x - 0.5 * E), n.y};
    P[68] = GvsIPoint{D(n.x - 0.2 * (n.x - a.x)), D(n.y + 0.2 * (n.y - a.y))};
    P[69] = GvsIPoint{D(n.x - 0.2 * (n.x - b.x)), D(n.y + 0.2 * (n.y - b.y))};
    P[70] = GvsIPoint{D(n.x + 0.5 * E), n.y};
    P[71] = GvsIPoint{D(n.x + 0.5 * E), D(n.y - 0.2 * (n.y - b.y))};
    P[72] = GvsIPoint{D(b.x - 0.25 * E), D(b.y + 0.4 * (n.y - b.y))};
    P[73] = GvsIPoint{D(b.x - 0.25 * E), D(b.y + 0.3 * (n.y - b.y))};
    P[74] = GvsIPoint{D(b.x - 0.25 * E), b.y};
  }

  // Mouth, outer lip line.
  const GvsIPoint a8 = A[8], a9 = A[9], a10 = A[10], a11 = A[11];
  P[75] = a8;
  P[76] = GvsIPoint{a8.x + ((a9.x - a8.x) * 341 >> 10), a8.y + ((a9.y - a8.y) >> 1)};
  P[77] = GvsIPoint{a8.x + ((a9.x - a8.x) * 683 >> 10), a8.y + ((a9.y - a8.y) * 853 >> 10)};
  P[78] = a9;
  P[79] = GvsIPoint{a9.x + ((a10.x - a9.x) * 341 >> 10), a9.y + ((a10.y - a9.y) * 171 >> 10)};
  P[80] = GvsIPoint{a9.x + ((a10.x - a9.x) * 683 >> 10), a9.y + ((a10.y - a9.y) >> 1)};
  P[81] = a10;
  P[82] = GvsIPoint{a10.x - ((a10.x - a11.x) * 341 >> 10), a10.y - ((a10.y - B) * 853 >> 10)};
  P[83] = GvsIPoint{a10.x - ((a10.x - a11.x) * 683 >> 10), B};
  P[84] = GvsIPoint{a11.x, B};
  P[85] = GvsIPoint{a11.x - ((a11.x - a8.x) * 341 >> 10), B - ((B - a8.y) * 68 >> 10)};
  P[86] = GvsIPoint{a11.x - ((a11.x - a8.x) * 683 >> 10), B - ((B - a8.y) * 341 >> 10)};

  // Inner lip line.
  const MLong m = (a10.x - a8.x) >> 3;
  P[87] = GvsIPoint{a8.x + m, a8.y};
  P[91] = GvsIPoint{a10.x - m, a10.y};
  const MLong s = P[91].x - P[87].x, t = (B - a9.y) >> 2, g = (B - a9.y) * 461 >> 10;
  P[88] = GvsIPoint{P[87].x + (s >> 2), P[77].y + t};
  P[89] = GvsIPoint{P[87].x + (s >> 1), a9.y + t};
  P[90] = GvsIPoint{P[87].x + (s * 3 >> 2), P[79].y + t};
  P[92] = GvsIPoint{P[87].x + (s * 3 >> 2), B - g};
  P[93] = GvsIPoint{P[87].x + (s >> 1), B - g};
  P[94] = GvsIPoint{P[87].x + (s >> 2), P[85].y - g};
}

}  // namespace

namespace {

struct MapColumn {
  float v[GVS_POINTS];
};
constexpr MapColumn MakeColumn(int c) {
  MapColumn m{};
  for (int i = 0; i < GVS_POINTS; ++i) m.v[i] = kSpMeanShape[i][c];
  return m;
}
constexpr MapColumn kMapX = MakeColumn(0);
constexpr MapColumn kMapY = MakeColumn(1);

}  // namespace

extern "C" {

// The template outline in units of the face box: the default outline's mean shape.
const float *const map_x = kMapX.v;
const float *const map_y = kMapY.v;
const MLong *const outline_code_factors = g_affPuzzleFactors;

void Rect2Guess(const GvsRect *rect, GvsIPoint *points, const float *mapX, const float *mapY) {
  const float x = static_cast<float>(rect->x), y = static_cast<float>(rect->y);
  const float w = static_cast<float>(rect->w), h = static_cast<float>(rect->h);
  for (int i = 0; i < GVS_POINTS; ++i) {
    points[i].x = static_cast<MLong>(x + w * mapX[i]);
    points[i].y = static_cast<MLong>(y + h * mapY[i]);
  }
}

MLong GetFacialFeatures(MHandle mem, const GvsImage *image, MLong x, MLong y, MLong w, MLong h,
                        GvsIPoint *features) {
  auto *buffer = static_cast<MLong *>(MMemAlloc(mem, 128));
  // Without a point buffer the feature base is not asked at all.
  if (buffer == nullptr) return MERR_NO_MEMORY;
  MLong r = MERR_UNSUPPORTED;
  if (&ZMJB_FeatureDetect != nullptr) {
    std::memset(buffer, 0, 128);
    FeatureDetectImage img{image->width, image->height, 0x501, image->pitch, image->plane};
    FeatureDetectFace face{x, y, x + w, y + h, 1, buffer, 8};
    r = ZMJB_FeatureDetect(mem, &img, &face, nullptr, nullptr);
    for (int i = 0; i < 16; ++i) features[i] = GvsIPoint{buffer[2 * i], buffer[2 * i + 1]};
  }
  MMemFree(mem, buffer);
  return r;
}

void GuessPnt(GvsPlacement *record, MLong x, MLong y, MLong w, MLong h, const GvsIPoint *F) {
  GvsIPoint *P = record->pts;
  const GvsRect rect{x, y, w, h};
  Rect2Guess(&rect, P, map_x, map_y);
  if (FeaturesContradictBox(F, P, w)) return;  // the template placement stays
  const MLong M35y = P[35].y, M47y = P[47].y, M31y = P[31].y;
  const MLong d = (F[3].x - F[0].x) / 5;
  GvsIPoint A[16];
  for (int k = 0; k < 16; ++k) A[k] = F[k];
  for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14}) A[k] = GvsIPoint{F[k].x + d, F[k].y - d};
  for (int k = 8; k <= 11; ++k) A[k] = GvsIPoint{F[k].x + d, F[k].y + d};
  const MLong B = A[11].y + ((F[11].y - F[9].y) * 307 >> 10);
  Place(P, x, w, A, F[15], B, (A[1].y + M35y) >> 1, (M47y + M31y) >> 1, Rules{false, false});
}

void InitialPnt(GvsPlacement *record, MLong x, MLong y, MLong w, MLong h, const GvsIPoint *F,
                GvsIPoint *callerPoints) {
  // The caller's points are decoded into a copy: a second call on the same array sees the same
  // coded points and does not divide them again.
  GvsIPoint decoded[GVS_POINTS];
  for (int i = 0; i < GVS_POINTS; ++i) {
    decoded[i].x = callerPoints[i].x / outline_code_factors[i];
    decoded[i].y = callerPoints[i].y / outline_code_factors[GVS_POINTS + i];
  }
  GvsIPoint *P = record->pts;
  const GvsRect rect{x, y, w, h};
  Rect2Guess(&rect, P, map_x, map_y);
  if (decoded[0].x != P[0].x || decoded[0].y != P[0].y) {
    std::memcpy(P, decoded, sizeof decoded);
    return;
  }
  // The default outline came back unchanged: start from the feature points instead, unless they
  // contradict the box (then the search starts from the template placement).
  if (FeaturesContradictBox(F, P, w)) return;
  const MLong M35y = P[35].y, M47y = P[47].y, M31y = P[31].y;
  GvsIPoint A[16];
  for (int k = 0; k < 16; ++k) A[k] = F[k];
  const double eyeL = F[3].x - F[0].x, eyeR = F[7].x - F[4].x;
  A[12] = std::abs(static_cast<double>(F[0].x - F[12].x)) < 1.2 * eyeL ? F[12] : P[4];
  A[13] = std::abs(static_cast<double>(F[13].x - F[7].x)) < 1.2 * eyeR ? F[13] : P[14];
  A[14] = static_cast<double>(F[14].y - F[11].y) > 0.6 * static_cast<double>((y + h) - F[11].y) ? F[14] : P[9];
  const MLong B = F[11].y + (F[11].y - F[9].y) / 3;
  Place(P, x, w, A, F[15], B, (F[1].y + M35y) >> 1, (M47y + M31y) >> 1, Rules{true, true});
}

}  // extern "C"
