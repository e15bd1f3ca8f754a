// Skin of one upright face in a small BGR image: a first face region from 16 or 95 face points or
// from a colour clustering shaped by a face-outline prior, trimmed and grown by its colour, then
// two grab-cut passes each followed by the face region filter, hole filling and a closing.
#include <cstring>

#include "ase_base.h"

namespace {

inline MLong Clamp(MLong v, MLong lo, MLong hi) { return v < lo ? lo : v > hi ? hi : v; }

// Sets the pixels of a window [x0, x1) x [y0, y1), clipped to the mask, for which `pass` holds.
template <class Pass>
void GrowWindow(SkinImage *mask, MLong x0, MLong x1, MLong y0, MLong y1, Pass pass) {
  x0 = Clamp(x0, 0, mask->width);
  x1 = Clamp(x1, 0, mask->width);
  y0 = Clamp(y0, 0, mask->height);
  y1 = Clamp(y1, 0, mask->height);
  // Pixels are only ever set, never cleared.
  for (MLong y = y0; y < y1; ++y)
    for (MLong x = x0; x < x1; ++x)
      if (pass(x, y)) skin_px(mask, x, y)[0] = 255;
}

bool HasInterior(const SkinImage *mask, MLong v) {
  for (MLong y = 1; y < mask->height - 1; ++y)
    for (MLong x = 1; x < mask->width - 1; ++x)
      if (skin_px(mask, x, y)[0] == v) return true;
  return false;
}

// Share of `count` over `places`, compared in 16.16 through the reciprocal of the places.
inline MLong Share(MLong count, MLong places) { return places > 0 ? count * (65536 / places) : 0; }

}  // namespace

extern "C" {

// Draws a first region from 16 points. It returns 0, or -3 on missing points or a box outside the
// mask, or -5 when the half-width comes out zero.
SP_EXPORT MLong initial_region_by16points(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *face,
                                          const MPOINT *P, MLong count, MRECT *region) {
  if (P == nullptr || mask == nullptr || count < 16) return -3;
  // xl and xr move a fifth inwards from P[0]/P[3] and P[7]/P[4]; they serve only the bounds checks
  // below.
  const MLong xl = P[0].x + (P[3].x - P[0].x) / 5, xr = P[7].x - (P[7].x - P[4].x) / 5;
  if (xl >= xr || xl < 0) return -3;
  const MLong yTop = P[3].y + (P[3].y - P[2].y) / 2;
  if (mask->width <= xr || yTop >= P[15].y || yTop < 0 || P[15].y >= mask->height) return -3;
  MLong a = P[13].x - P[14].x, b = P[14].x - P[12].x;
  MLong hw = a < b ? a : b;
  // The half-width is the smaller of P[13].x - P[14].x and P[14].x - P[12].x, made positive, minus
  // a sixth of P[3].x - P[0].x truncated toward zero.
  hw = (hw < 0 ? -hw : hw) + (P[3].x - P[0].x) / (-6);
  if (hw == 0) return -5;
  // Curvature is kept in 4096ths: the drop from P[14] to P[15] over the half-width squared. A drop
  // of 20 with hw = 10 gives 819.
  const int64_t k = ((int64_t)(P[15].y - P[14].y) * 4096) / ((int64_t)hw * hw);
  for (MLong y = Clamp(yTop, 0, mask->height); y < Clamp(P[14].y, 0, mask->height); ++y)
    for (MLong x = Clamp(P[14].x - hw, 0, mask->width - 1); x <= P[14].x + hw && x < mask->width; ++x) {
      const int64_t dx = x - P[14].x;
      // Rows lie above P[14].y, so the left side is negative. With k >= 0 every band pixel is set,
      // and with k < 0 only those within the parabola through P[14] are set.
      if ((int64_t)(y - P[14].y) * 4096 <= k * dx * dx) skin_px(mask, x, y)[0] = 255;
    }
  if (region) *region = MRECT{P[14].x - hw, yTop, P[14].x + hw + 1, P[14].y};
  removeRegion_byGauss(mem, image, mask, 1);
  return 0;
}

// Fills the mask above the outline points of a 95-point set. It returns 0, -3 without enough
// points or a mask, or -1 when the column tables cannot be allocated. It moves the caller's points
// 0..8 and 10..18 in place.
SP_EXPORT MLong initial_region_by95points(MHandle mem, const SkinImage *yuv, SkinImage *mask, const MRECT *face,
                                          MPOINT *P, MLong count, MRECT *region) {
  if (P == nullptr || mask == nullptr || count < 95) return -3;
  // The outline is drawn in by a twentieth of its width on both sides.
  for (int i = 0; i <= 8; ++i) {
    // Example: P[0].x = 100 and P[18].x = 300 give q = 10, so they become 110 and 290. P[9] is
    // never moved.
    const MLong q = (P[18 - i].x - P[i].x) / 20;
    P[i].x += q;
    P[18 - i].x -= q;
  }
  if (region) *region = MRECT{P[1].x, P[1].y, P[17].x, P[9].y};
  const MLong w = mask->width;
  MLong *seg = static_cast<MLong *>(MMemAlloc(mem, w * (MLong)sizeof(MLong)));
  MLong *height = static_cast<MLong *>(MMemAlloc(mem, w * (MLong)sizeof(MLong)));
  if (seg == nullptr || height == nullptr) {
    if (seg) MMemFree(mem, seg);
    if (height) MMemFree(mem, height);
    return -1;
  }
  std::memset(seg, 0, (size_t)w * sizeof(MLong));
  std::memset(height, 0, (size_t)w * sizeof(MLong));
  // Each column under the segment from P[k] to P[k+1] records k. Where segments overlap, the later
  // one wins. Columns left uncovered keep 0, which means the segment from P[0] to P[1].
  for (int k = 1; k <= 16; ++k) {
    const MLong a = P[k].x < P[k + 1].x ? P[k].x : P[k + 1].x, b = P[k].x < P[k + 1].x ? P[k + 1].x : P[k].x;
    for (MLong x = Clamp(a, 0, w); x < Clamp(b, 0, w); ++x) seg[x] = k;
  }
  for (MLong x = Clamp(P[1].x, 0, w); x < Clamp(P[17].x, 0, w); ++x) {
    const MLong k = seg[x];
    const MPOINT &a = P[k], &b = P[k + 1];
    // The outline height comes from linear interpolation along the column's segment: P[4] =
    // (100,200) and P[5] = (120,210) give 205 at x = 110. A vertical segment takes the first
    // point's y.
    height[x] = a.x == b.x ? a.y : a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
  }
  for (MLong y = Clamp(P[1].y, 0, mask->height); y < Clamp(P[9].y, 0, mask->height); ++y)
    for (MLong x = Clamp(P[1].x, 0, w); x < Clamp(P[17].x, 0, w); ++x)
      if (y <= height[x]) skin_px(mask, x, y)[0] = 255;
  MMemFree(mem, height);
  MMemFree(mem, seg);
  removeRegion_byGauss(mem, yuv, mask, 1);
  return 0;
}

// Clears mask and draws the prior: rows [yTop, yBottom) over columns trimmed a sixth at each side.
// The top fifth is solid, and below it the lower edge follows a parabola that reaches yBottom at
// xCentre. Returns 0.
SP_EXPORT MLong parabola(MHandle mem, const MRECT *face, MLong yTop, MLong yBottom, MLong xCentre, MLong xLeft,
                         MLong xRight, SkinImage *mask, const SkinImage *image, MRECT *region) {
  std::memset(mask->imageData, 0, (size_t)mask->imageSize);
  const MLong d = xRight - xLeft;
  const MLong x0 = xLeft + d / 6, x1 = xRight - d / 6;
  const float dxc = (float)(xLeft - xCentre);
  // A prior without width has no curvature: the band is a rectangle.
  const int64_t k = dxc != 0.0f ? (int64_t)((float)(yTop - yBottom) / (dxc * dxc) * 65536.0f) : 0;
  const MLong yMid = yTop + (yBottom - yTop) / 5;
  // x1 is inclusive, hence the + 1.
  const MLong cx0 = Clamp(x0, 0, mask->width), cx1 = Clamp(x1 + 1, 0, mask->width);
  for (MLong y = Clamp(yTop, 0, mask->height); y < Clamp(yBottom, 0, mask->height); ++y)
    for (MLong x = cx0; x < cx1; ++x) {
      const int64_t dx = x - xCentre;
      if (y < yMid || (int64_t)(y - yBottom) * 65536 <= k * dx * dx) skin_px(mask, x, y)[0] = 255;
    }
  if (region) *region = MRECT{x0, yTop, x1, yBottom};
  return 0;
}

// Derives the prior from labels, where 255 counts as open: side limits from columns, a top row,
// then an inner span widened and centred. It draws the prior with parabola in image coordinates.
SP_EXPORT MLong generate_prior_map4(MHandle mem, const MRECT *face, const SkinImage *labels, SkinImage *mask,
                                    const SkinImage *image, MRECT *region) {
  const MLong W = labels->width, H = labels->height;
  auto open = [&](MLong x, MLong y) { return x >= 0 && y >= 0 && x < W && y < H && labels->rows[y][x] == 255; };
  // Returns true when under about 80% (52428/65536) of the in-bounds pixels of columns u-1..u+1
  // are non-255.
  auto closedInColumns = [&](MLong u) {
    MLong c = 0;
    for (MLong x = u - 1; x <= u + 1; ++x)
      for (MLong y = 0; y < H; ++y) c += !open(x, y) && x >= 0 && x < W;
    return Share(c, 3 * H) < 52428;
  };
  MLong u = 0;
  // The left limit is the first passing column from 1 below W/4 - 1, else W/4 - 1, then kept
  // within [W/8, W/5]. The right limit mirrors this within [4W/5, 7W/8]; W = 80 gives [10, 16] and
  // [64, 70].
  if (W / 4 > 1) {
    u = W / 4 - 1;
    for (MLong t = 1; t < W / 4 - 1; ++t)
      if (closedInColumns(t)) {
        u = t;
        break;
      }
  }
  MLong xl = u > W / 8 ? u : W / 8;
  if (xl > W / 5) xl = W / 5;
  u = W - 1;
  if (W - 2 > 3 * W / 4) {
    u = 3 * W / 4 + 1;
    for (MLong t = W - 2; t > 3 * W / 4 + 1; --t)
      if (closedInColumns(t)) {
        u = t;
        break;
      }
  }
  MLong xr = u < 7 * W / 8 ? u : 7 * W / 8;
  if (xr < 4 * W / 5) xr = 4 * W / 5;
  MLong r = 0;
  // The top row is the first t whose rows t-1..t+1 between xl and xr are over about 90%
  // (58982/65536) open, then clamped to [0.4H, 0.5H].
  if (H / 2 > 1) {
    r = H / 2 - 1;
    for (MLong t = 1; t < H / 2 - 1; ++t) {
      MLong c = 0;
      for (MLong y = t - 1; y <= t + 1; ++y)
        for (MLong x = xl; x <= xr; ++x) c += open(x, y);
      if (Share(c, 3 * (xr - xl + 1)) > 58982) {
        r = t;
        break;
      }
    }
  }
  double tyd = (double)r;
  if (tyd < 0.4 * H) tyd = 0.4 * H;
  if (tyd > 0.5 * H) tyd = 0.5 * H;
  const MLong ty = (MLong)tyd;
  // Out-of-range neighbours count as closed.
  auto allOpen = [&](MLong x, MLong y) {
    for (MLong j = -1; j <= 1; ++j)
      for (MLong i = -1; i <= 1; ++i)
        if (!open(x + i, y + j)) return false;
    return true;
  };
  MLong xa = W / 8, xb = W - W / 8;
  bool found = false;
  // xa scans from xl towards the centre, row by row from ty, for a fully open 3x3 neighbourhood;
  // xb scans the same way from xr.
  for (MLong y = ty; y <= H / 2 + 2 && !found; ++y)
    for (MLong x = xl; x <= W / 2 - 1 && !found; ++x)
      if (allOpen(x, y)) {
        xa = x;
        found = true;
      }
  found = false;
  for (MLong y = ty; y <= H / 2 + 2 && !found; ++y)
    for (MLong x = xr; x >= W / 2 + 1 && !found; --x)
      if (allOpen(x, y)) {
        xb = x;
        found = true;
      }
  // The span is widened to 3W/5 at the end away from its midpoint's side, then shifted so the
  // midpoint lies in [15W/32, 17W/32]. W = 64 gives width at least 38 and midpoint 30..34.
  if (xb - xa < 3 * W / 5) {
    if (W / 2 <= (xa + xb) / 2)
      xa = xb - 3 * W / 5;
    else
      xb = xa + 3 * W / 5;
  }
  MLong m = (xa + xb) / 2;
  if (m < 15 * W / 32) {
    xa += 15 * W / 32 - m;
    xb += 15 * W / 32 - m;
  }
  m = (xa + xb) / 2;
  if (m > 17 * W / 32) {
    xa -= m - 17 * W / 32;
    xb -= m - 17 * W / 32;
  }
  const MLong xLeft = face->left + xa, xRight = face->left + xb;
  return parabola(mem, face, face->top + ty, face->top + 9 * H / 10, (xLeft + xRight) >> 1, xLeft, xRight, mask,
                  image, region);
}

// Grows mask by pixels whose yuv colour fits the region's model: first under the region, then
// above it. It only adds pixels and always returns 0.
SP_EXPORT MLong extend_initRegion(MHandle mem, const SkinImage *yuv, SkinImage *mask, float factor,
                                  const MRECT *face, const MRECT *region, MLong count, const MPOINT *P) {
  // Without region pixels there is no colour model to grow by.
  if (!HasInterior(mask, 255)) return 0;
  float g[7] = {0, 0, 0, 0, 0, 0, 0};
  // The model is taken once, so pixels added by the first window do not change the test for the
  // second.
  region_colorgaussian(yuv, mask, 255, g);
  auto passes = [&](MLong x, MLong y, float f) {
    const MByte *q = skin_px(yuv, x, y);
    for (int j = 0; j < 3; ++j) {
      // Each channel's truncated distance from g[j], squared, must be below f times g[3 + j].
      const MLong d = (MLong)((float)q[j] - g[j]);
      if (!((float)(d * d) < f * g[3 + j])) return false;
    }
    return true;
  };
  if (region != nullptr && region->right > region->left) {
    const MLong RW = region->right - region->left, RH = region->bottom - region->top;
    // The window below covers the middle half of the region's width, from its bottom down two
    // thirds of its height, stopping before the last row. Columns 100..200 and rows 50..170 give
    // columns 125..174 and rows 170..249.
    const MLong yEnd = region->bottom + 2 * RH / 3 < mask->height - 1 ? region->bottom + 2 * RH / 3 : mask->height - 1;
    GrowWindow(mask, region->left + RW / 4, region->right - RW / 4, region->bottom, yEnd,
               [&](MLong x, MLong y) { return passes(x, y, factor); });
  }
  MLong xs, xe, ys, ye;
  if (count == 16 && P != nullptr) {
    xs = P[2].x;
    xe = P[5].x;
    ys = P[1].y < P[2].y ? P[1].y : P[2].y;
    ye = P[3].y;
  } else if (count == 95 && P != nullptr) {
    xs = P[23].x;
    xe = P[30].x;
    ys = P[23].y;
    ye = P[64].y;
  } else {
    if (region == nullptr || face == nullptr) return 0;
    const MLong RH = region->bottom - region->top;
    xs = face->left + (face->right - face->left) / 6;
    xe = face->right - (face->right - face->left) / 6;
    ys = region->top - RH / 3 > 0 ? region->top - RH / 3 : 0;
    ye = region->top;
  }
  if (ys < ye) GrowWindow(mask, xs, xe, ys, ye, [&](MLong x, MLong y) { return passes(x, y, 3.0f); });
  return 0;
}

// Builds the first region from points or, with count 0, from the face box. It returns -3 on
// missing points or a bad box and -1 on allocation failure. Counts other than 0, 16 and 95 return
// 0 with mask untouched.
SP_EXPORT MLong Get_initial_faceRegion(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *face,
                                       MPOINT *points, MLong count) {
  if ((count == 16 || count == 95) && points == nullptr) return -3;
  if (count != 0 && count != 16 && count != 95) return 0;
  SkinImage *yuv = createimg(mem, image->width, image->height, 8, 3);
  if (yuv == nullptr) return -1;
  BGRIMG2YUV(image->imageData, image->widthStep, yuv->imageData, yuv->widthStep, image->width, image->height);
  MRECT region{0, 0, 0, 0};  // empty until a region is drawn
  MLong r = 0;
  if (count == 16) {
    initial_region_by16points(mem, image, mask, face, points, count, &region);
    extend_initRegion(mem, yuv, mask, 4.0f, face, &region, count, points);
  } else if (count == 95) {
    r = initial_region_by95points(mem, yuv, mask, face, points, count, &region);
    if (r == 0) extend_initRegion(mem, yuv, mask, 3.0f, face, &region, count, points);
  } else if (face == nullptr || face->left < 0 || face->top < 0 || face->right >= image->width ||
             face->bottom >= image->height || face->left > face->right || face->top > face->bottom) {
    r = -3;
  } else {
    const MLong fw = face->right - face->left + 1, fh = face->bottom - face->top + 1;
    SkinImage *crop = createimg(mem, fw, fh, 8, 3);
    SkinImage *labels = createimg(mem, fw, fh, 8, 1);
    if (crop == nullptr || labels == nullptr) {
      r = -1;
    } else {
      for (MLong y = 0; y < fh; ++y) std::memcpy(crop->rows[y], skin_px(image, face->left, face->top + y), (size_t)fw * 3);
      kmeans(crop, labels);
      generate_prior_map4(mem, face, labels, mask, image, &region);
      removeRegion_byGauss(mem, yuv, mask, 1);
      extend_initRegion(mem, yuv, mask, 3.0f, face, &region, count, points);
    }
    release_img(mem, &labels);
    release_img(mem, &crop);
  }
  release_img(mem, &yuv);
  return r;
}

// Validates the inputs, builds the first region, refines it with two grab-cut passes each followed
// by region_filter, then fills holes and closes. It returns a negative value on failure.
SP_EXPORT MLong face_matting0(MHandle mem, const SkinImage *image, SkinImage *mask, MRECT *face, MPOINT *points,
                              MLong count) {
  if (image == nullptr || mask == nullptr || face == nullptr || image->nChannels < 3 || image->depth != 8 ||
      mask->width != image->width || mask->height != image->height)
    return -3;
  if (face->left < 0 || face->right > image->width || face->top < 0 || face->bottom > image->height ||
      face->left > face->right || face->top > face->bottom || (points == nullptr && count >= 1) || count < 0)
    return -3;
  // A face edge equal to the image size is pulled in by one, which changes the caller's rectangle.
  if (face->right == image->width) face->right = image->width - 1;
  if (face->bottom == image->height) face->bottom = image->height - 1;
  for (MLong i = 0; i < count; ++i)
    if (points[i].x < 0 || points[i].x >= mask->width || points[i].y < 0 || points[i].y >= mask->height) return -3;
  SkinImage *wide = createimg(mem, mask->width, mask->height, 32, 1);
  if (wide == nullptr) return -1;
  const MLong pointMode = count == 16 ? 1 : count == 95 ? 2 : 0;
  MLong r = Get_initial_faceRegion(mem, image, mask, face, points, count);
  // Only -1 skips the grab-cut passes. A -3 from the initial region still lets them run, and their
  // result replaces it.
  if (r != -1) {
    for (int pass = 0; pass < 2; ++pass) {
      set_foreground(1);
      r = grabcuts(mem, image, 0, mask, mask, face);
      if (r < 0) break;
      if (region_filter(mem, mask, face, 1, pointMode, points, count) == -2) {
        r = -1;
        break;
      }
    }
  }
  if (r >= 0) {
    // Hole filling works on a 32-bit copy that is written back before the closing.
    U1to_I32(mask, wide);
    region_filling(mem, wide, 0);
    I32to_U1(wide, mask);
    if (closeOperation3(mem, mask, 2) == -1) r = -1;
  }
  release_img(mem, &wide);
  return r;
}

}  // extern "C"
