// Further exported operations of the skin extraction that no path of the library calls: the
// earlier extraction entry with its own face loop, matting and full-resolution refinement,
// alternative segmentation chains, prior maps, line erasers and small image utilities.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ase_base.h"

namespace {

inline MLong MaxL(MLong a, MLong b) { return a > b ? a : b; }
inline MLong MinL(MLong a, MLong b) { return a < b ? a : b; }
inline MLong AbsL(MLong a) { return a < 0 ? -a : a; }

// The earlier entry's enlarged rectangle: an eighth of the width on each side, a third of the
// height above, a full height below.
MRECT WideRect(const MRECT &f, MLong W, MLong H, bool doubleSums) {
  const MLong fw = f.right - f.left, fh = f.bottom - f.top;
  // With doubleSums the whole coordinate is computed in double and then truncated; otherwise the
  // offset is truncated first, so the two can differ by one pixel. Left 50 and width 100 give 37
  // here (50 - 12.5) but 38 below (50 - 12). GetScale measures with this form and ASE_SkinExtract1
  // crops with the other; both clamp to 0 and to W - 1, H - 1.
  if (doubleSums)
    return MRECT{MaxL(0, (MLong)(f.left - 0.125 * fw)), MaxL(0, (MLong)(f.top - fh / 3.0)),
                 MinL(W - 1, (MLong)(f.right + 0.125 * fw)), MinL(H - 1, (MLong)(f.bottom + (double)fh))};
  return MRECT{MaxL(0, f.left - (MLong)(0.125 * fw)), MaxL(0, f.top - (MLong)(fh / 3.0)),
               MinL(W - 1, f.right + (MLong)(0.125 * fw)), MinL(H - 1, f.bottom + fh)};
}

// A 1-channel image record viewing a caller's mask bytes (rows only; nothing allocated).
struct MaskView {
  SkinImage im{};
  MByte *rowTable[1] = {nullptr};
};

// Copies the pixels of r into a new 8-bit image with src's channel count. The rectangle must lie
// inside src, which the callers check with skin_rect_inside beforehand. Returns nullptr when the
// image cannot be created; the caller releases the copy with release_img.
SkinImage *Crop(MHandle mem, const SkinImage *src, const MRECT &r) {
  SkinImage *c = createimg(mem, r.right - r.left, r.bottom - r.top, 8, src->nChannels);
  if (c == nullptr) return nullptr;
  for (MLong y = 0; y < c->height; ++y)
    std::memcpy(c->rows[y], skin_px(src, r.left, r.top + y), (size_t)c->width * src->nChannels);
  return c;
}

// Runs of 255 along columns (vertical) or rows of a 32-bit image no longer than `maxLen`, handed
// to `erase(x0, y0, length)`.
template <class Erase>
void ForRuns(SkinImage *im, bool vertical, MLong maxLen, Erase erase) {
  // For columns o is x and k is y; for rows o is y and k is x. Only the first 32-bit channel is
  // tested against 255.
  auto at = [&](MLong o, MLong k) { return (vertical ? skin_i32(im, o, k)[0] : skin_i32(im, k, o)[0]) == 255; };
  skin_runs(vertical ? im->width : im->height, vertical ? im->height : im->width, at, [&](MLong o, MLong k0, MLong k1) {
    // The span k0..k1 is half-open, so k1 - k0 is the run's length, and a run of exactly maxLen
    // pixels is still handed on.
    if (k1 - k0 <= maxLen) erase(vertical ? o : k0, vertical ? k0 : o, k1 - k0);
  });
}

// Soft value of a pixel from its 5 x 5 neighbourhood against a colour model: squared distance of
// the neighbourhood's mean and mean absolute deviation per channel, weighted by the local
// variance image when one is given.
float NeighbourDistance(const SkinImage *img, MLong x, MLong y, const float *model, const SkinImage *variance) {
  MLong sum[3] = {0, 0, 0};
  // The window is clipped to the image near its edges.
  const MLong x0 = MaxL(0, x - 2), x1 = MinL(img->width - 1, x + 2), y0 = MaxL(0, y - 2), y1 = MinL(img->height - 1, y + 2);
  for (MLong v = y0; v <= y1; ++v)
    for (MLong u = x0; u <= x1; ++u)
      for (int j = 0; j < 3; ++j) sum[j] += skin_px(img, u, v)[j];
  MLong mean[3], dev[3] = {0, 0, 0};
  // 2621 / 65536 is just under 1/25, so this is the 5 x 5 sum divided by 25 with truncation: 25
  // pixels of 100 give 2500 * 2621 >> 16 = 99.
  for (int j = 0; j < 3; ++j) mean[j] = (sum[j] * 2621) >> 16;
  for (MLong v = y0; v <= y1; ++v)
    for (MLong u = x0; u <= x1; ++u)
      for (int j = 0; j < 3; ++j) dev[j] += AbsL(skin_px(img, u, v)[j] - mean[j]);
  float d2 = 0.0f;
  for (int j = 0; j < 3; ++j) {
    const float dm = (float)mean[j] - model[j];
    // The deviation uses the same division and enters squared, so a textured neighbourhood stays
    // far from the model even when its mean matches.
    const float md = (float)((dev[j] * 2621) >> 16);
    float wgt = 1.0f;
    // A channel's weight falls as its local variance rises: 1 at variance 0, 0.5 at 5, 0.25 at 15.
    if (variance != nullptr) wgt = 5.0f / ((float)skin_i32(variance, x, y)[j] + 5.0f);
    d2 += (dm * dm + md * md) * wgt;
  }
  return d2;
}

// The parabola-shaped band below a face (local coordinates of the face rectangle f in an image of
// w x h): the face's lower half (upper band) and the neck below it (lower band), with the lower
// band fading linearly outside the face's columns. Calls fn(x, y, upper, fade).
template <class Fn>
void ForBand(const MRECT &f, MLong w, MLong h, Fn fn) {
  const MLong fw = f.right - f.left, fh = f.bottom - f.top;
  const MLong cx = (f.left + f.right) / 2;
  // An empty or inverted face rectangle yields no pixels.
  if (fw <= 0 || fh <= 0) return;
  // The band starts at the face's middle row (clipped to 0) and runs to the image's last row.
  for (MLong y = MaxL(0, f.top + fh / 2); y < h; ++y) {
    const bool upper = y < f.bottom;
    // Half-width: the face's in the upper band, narrowing with the square root below the mouth.
    const double t = upper ? (double)(y - f.top - fh / 2) / (fh / 2.0) : 1.0;
    // Example: a face 100 wide and 80 high gives half = 50 at the middle row (t = 0). On the
    // face's last row t = 39/40, the factor is about 0.72 and half = 36. Below the face half is 50
    // again.
    const MLong half = upper ? (MLong)(fw / 2.0 * std::sqrt(std::max(0.0, 1.0 - 0.5 * t * t))) : fw / 2;
    for (MLong x = MaxL(0, cx - half); x <= MinL(w - 1, cx + half); ++x) {
      float fade = 1.0f;
      if (!upper && (x < f.left || x > f.right)) {
        const MLong span = x < f.left ? f.left : w - 1 - f.right;
        const MLong off = x < f.left ? f.left - x : x - f.right;
        fade = span > 0 ? 1.0f - (float)off / (float)span : 0.0f;
      }
      fn(x, y, upper, fade);
    }
  }
}

MByte SoftValue(float d2, bool upper, float fade) {
  // Both branches give 255 at distance 0 (229500 / 900 and 204000 / 800). They fall to 127 when d2
  // reaches 900 in the upper band or 800 in the lower one, and go towards 0 beyond.
  const float v = upper ? 229500.0f / (d2 + 900.0f) : 204000.0f / (d2 + 800.0f) * fade;
  return (MByte)(v > 255.0f ? 255 : v < 0.0f ? 0 : (MLong)v);
}

// Shared chain of Get_similar_region and Get_similar_region2: soft values in the band for the
// pixels outside the region (mask above 150), with the thresholds the callers pass.
MLong SimilarRegion(MHandle mem, const SkinImage *image, SkinImage *mask, const SkinImage *smoothed,
                    const SkinImage *variance, const MRECT *rect, MLong threshold, MLong mode) {
  // Missing inputs return 1, the same as success; only a failed allocation returns -1.
  if (image == nullptr || mask == nullptr || rect == nullptr) return 1;
  SkinImage *region = createimg(mem, mask->width, mask->height, 8, 1);
  if (region == nullptr) return -1;
  thresh_proces(mask, region, 150, 0);
  float model[7] = {0, 0, 0, 0, 0, 0, 0};
  region_colorgaussian(image, region, 255, model);
  // The colour model is built from the unsmoothed image, while distances are measured on the
  // smoothed copy when one is given.
  const SkinImage *src = smoothed != nullptr ? smoothed : image;
  ForBand(*rect, mask->width, mask->height, [&](MLong x, MLong y, bool upper, float fade) {
    MByte *m = skin_px(mask, x, y);
    // Pixels above 150 keep their value, so repeated calls only add soft values around what
    // earlier calls grew.
    if (*m > 150) return;
    float d2 = NeighbourDistance(src, x, y, model, variance);
    // The distance is rescaled so that a raw distance equal to threshold maps to 900, where the
    // upper band's value is 127. Threshold 1200 loosens the test (factor 0.75), 700 tightens it
    // (about 1.29), and 0 or less leaves it unchanged.
    d2 = d2 * 900.0f / (float)(threshold > 0 ? threshold : 900);
    *m = SoftValue(d2, upper, fade);
  });
  // Only modes 1 and 2 close the mask before the line filter; any other mode skips the closing.
  if (mode == 1 || mode == 2) closeOperation2(mem, mask, 5);
  LineFilter(mem, mask, 65);
  thresh_proces(mask, region, 80, 2);
  SkinImage *wide = createimg(mem, mask->width, mask->height, 32, 1);
  // When the 32-bit image cannot be created, the mask keeps the soft values left by the line
  // filter, and the function still returns 1.
  if (wide != nullptr) {
    U1to_I32(region, wide);
    hLineErase(wide);
    vLineErase(wide);
    MRECT out;
    maxregion_labeling(mem, wide, 0, &out, rect);
    // The labelled result is written back over the mask, replacing its soft values.
    I32to_U1(wide, mask);
  }
  release_img(mem, &wide);
  release_img(mem, &region);
  return 1;
}

}  // namespace

extern "C" {

SP_EXPORT float GetScale(const ASVLOFFSCREEN *image, const ASEFaceInfo *faces, MLong cap) {
  // Any missing input, no face or a cap below 1 gives scale 1.
  if (image == nullptr || faces == nullptr || faces->prtFaces == nullptr || faces->lFaceNum < 1 || cap < 1) return 1.0f;
  MLong best = 0;
  int64_t bestArea = -1;
  // The largest face by area decides; on equal areas the first one wins because the comparison is
  // strict.
  for (MLong i = 0; i < faces->lFaceNum; ++i) {
    const MRECT &f = faces->prtFaces[i];
    const int64_t a = (int64_t)(f.right - f.left) * (f.bottom - f.top);
    if (a > bestArea) {
      bestArea = a;
      best = i;
    }
  }
  const MRECT E = WideRect(faces->prtFaces[best], image->i32Width, image->i32Height, true);
  const int64_t A = (int64_t)(E.right - E.left) * (E.bottom - E.top);
  if (A <= cap) return 1.0f;
  // Example: an enlarged rectangle of 300 x 400 = 120000 pixels with cap 30000 gives scale 2.
  // Dividing each side by 2 gives 150 x 200, exactly the cap.
  return FSQRT((float)A / (float)cap);
}

// On success the caller owns both the small image and the mask bytes, released with release_img
// and MMemFree as ASE_SkinExtract1 does.
SP_EXPORT MLong GetSmallInf(MHandle mem, const ASVLOFFSCREEN *image, const MRECT *e, float s, SkinImage **small,
                            ASEMask *smallMask) {
  if (GetSmallInf2(mem, image, e, s, small) != 0) return -1;
  // The mask pitch is rounded up to a multiple of 4: width 13 gives pitch 16.
  const MLong w = (*small)->width, h = (*small)->height, pitch = (w + 3) & ~3;
  // An empty image still gets 4 bytes, so the allocation is never of size 0.
  smallMask->pData = static_cast<MByte *>(MMemAlloc(mem, pitch * h > 0 ? pitch * h : 4));
  if (smallMask->pData == nullptr) {
    // If the mask bytes cannot be allocated, the small image is released before -1 is returned.
    release_img(mem, small);
    return -1;
  }
  std::memset(smallMask->pData, 0, (size_t)(pitch * h > 0 ? pitch * h : 4));
  smallMask->lPitch = pitch;
  smallMask->lWidth = w;
  smallMask->lHeight = h;
  return 0;
}

SP_EXPORT void RevertSmallInf(ASEMask *mask, float s, const MRECT *E, const ASEMask *small) {
  // inv is 1/s in 10-bit fixed point. s = 2 gives 512, so row 7 of E maps to row 7 * 512 >> 10 = 3
  // of the small mask (the nearest below, no interpolation).
  const MLong inv = (MLong)(1024.0 / (double)s);
  // Only the part of E inside the mask is written, and there every pixel is overwritten, zeros
  // included. A later face whose rectangle overlaps an earlier one therefore replaces its values.
  for (MLong y = MaxL(E->top, 0); y < E->bottom && y < mask->lHeight; ++y) {
    const MLong sy = (MLong)(((int64_t)(y - E->top) * inv) >> 10);
    if (sy >= small->lHeight) continue;
    for (MLong x = MaxL(E->left, 0); x < E->right && x < mask->lWidth; ++x) {
      const MLong sx = (MLong)(((int64_t)(x - E->left) * inv) >> 10);
      if (sx < small->lWidth) mask->pData[(ptrdiff_t)y * mask->lPitch + x] = small->pData[(ptrdiff_t)sy * small->lPitch + sx];
    }
  }
}

// Copies E's rows from plane 0 at 3 bytes per pixel; E must lie inside the image. Returns 1 on
// success and -1 when the copy cannot be created, unlike GetSmallInf's 0 for success.
SP_EXPORT MLong GetLocImg(MHandle mem, const ASVLOFFSCREEN *image, const MRECT *e, SkinImage **copy) {
  *copy = createimg(mem, e->right - e->left, e->bottom - e->top, 8, 3);
  if (*copy == nullptr) return -1;
  for (MLong y = 0; y < (*copy)->height; ++y)
    std::memcpy((*copy)->rows[y], image->ppu8Plane[0] + (ptrdiff_t)(e->top + y) * image->pi32Pitch[0] + 3 * e->left,
                (size_t)(*copy)->width * 3);
  return 1;
}

// Discards both arguments, so the calls to it have no effect.
SP_EXPORT void log_t(const char *text, MLong value) {
  (void)text;
  (void)value;
}

SP_EXPORT MLong face_matting(MHandle mem, const SkinImage *small, MByte *maskData, MLong maskPitch,
                             const MRECT *rect) {
  // Returns -1 on a missing input, a rectangle not inside the small image or a failed allocation,
  // and 0 otherwise; ASE_SkinExtract1 ignores the result.
  if (small == nullptr || maskData == nullptr || !skin_rect_inside(rect, small->width, small->height)) return -1;
  SkinImage *crop = Crop(mem, small, *rect);
  SkinImage *labels = crop ? createimg(mem, crop->width, crop->height, 8, 1) : nullptr;
  SkinImage *mask = createimg(mem, small->width, small->height, 8, 1);
  SkinImage *wide = createimg(mem, small->width, small->height, 32, 1);
  MLong r = 0;
  if (crop == nullptr || labels == nullptr || mask == nullptr || wide == nullptr) {
    r = -1;
  } else {
    log_t("kemeans ", 0);
    kmeans(crop, labels);
    // The face rectangle is given inclusive maxima for the prior map and grabcuts.
    const MRECT face{rect->left, rect->top, rect->right - 1, rect->bottom - 1};
    MRECT region;
    generate_prior_map4(mem, &face, labels, mask, small, &region);
    log_t("grabcuts ", 0);
    // grabcuts reads and writes the same mask, refining the prior map in place. A negative result
    // leaves maskData untouched.
    if (grabcuts(mem, small, 0, mask, mask, &face) < 0) {
      r = -1;
    } else {
      U1to_I32(mask, wide);
      hLineErase(wide);
      vLineErase(wide);
      MRECT out;
      maxregion_labeling(mem, wide, 0, &out, rect);
      // Only pixels at 255 after labelling are set. Other pixels keep what maskData held, which
      // GetSmallInf zeroed.
      for (MLong y = 1; y < small->height; ++y)
        for (MLong x = 1; x < small->width; ++x)
          if (skin_i32(wide, x, y)[0] == 255) maskData[(ptrdiff_t)y * maskPitch + x] = 255;
    }
  }
  release_img(mem, &wide);
  release_img(mem, &mask);
  release_img(mem, &labels);
  release_img(mem, &crop);
  return r;
}

SP_EXPORT MLong post_process(MHandle mem, const SkinImage *copy, ASEMask *mask, const MRECT *face, const MRECT *E,
                             MLong flag) {
  // Returns -1 on missing input or a failed allocation, and 1 otherwise. copy must have E's size,
  // as GetLocImg makes it, and E must lie inside the mask.
  if (copy == nullptr || mask == nullptr || face == nullptr || E == nullptr) return -1;
  SkinImage *work = createimg(mem, copy->width, copy->height, 8, 1);
  if (work == nullptr) return -1;
  // The current mask inside E, made binary at 150, serves both as the region for the colour model
  // and as the seed of the soft growing.
  for (MLong y = 0; y < work->height; ++y)
    for (MLong x = 0; x < work->width; ++x)
      work->rows[y][x] = mask->pData[(ptrdiff_t)(E->top + y) * mask->lPitch + E->left + x] > 150 ? 255 : 0;
  float model[7] = {0, 0, 0, 0, 0, 0, 0};
  region_colorgaussian(copy, work, 255, model);
  // The face rectangle is moved into E's coordinates, where the band is laid.
  const MRECT local{face->left - E->left, face->top - E->top, face->right - E->left, face->bottom - E->top};
  // Soft values use the plain distance, with no variance weight and no threshold rescaling, which
  // matches SimilarRegion at threshold 900.
  ForBand(local, work->width, work->height, [&](MLong x, MLong y, bool upper, float fade) {
    if (work->rows[y][x] == 255) return;
    work->rows[y][x] = SoftValue(NeighbourDistance(copy, x, y, model, nullptr), upper, fade);
  });
  closeOperation2(mem, work, 5);
  LineFilter(mem, work, 65);
  // The whole of E is written back, replacing every mask pixel inside it, including those
  // RevertSmallInf set.
  for (MLong y = 0; y < work->height; ++y)
    std::memcpy(mask->pData + (ptrdiff_t)(E->top + y) * mask->lPitch + E->left, work->rows[y], (size_t)work->width);
  release_img(mem, &work);
  return 1;
}

SP_EXPORT MLong ASE_SkinExtract1(ASEHandle hHandle, const ASVLOFFSCREEN *image, const ASEFaceInfo *faces,
                                 ASEMask *mask) {
  if (hHandle == nullptr || image == nullptr || faces == nullptr || mask == nullptr || mask->pData == nullptr)
    return ASE_ERR_NULL;
  // A mask of another size returns 0 without being touched.
  if (image->i32Width != mask->lWidth || image->i32Height != mask->lHeight) return 0;
  if (image->u32PixelArrayFormat != ASE_IMAGE_BGR24) return ASE_ERR_FORMAT;
  if (faces->lFaceNum > 0 && faces->prtFaces == nullptr) return ASE_ERR_NULL;
  MHandle mem = hHandle->hMem;
  const MLong W = image->i32Width, H = image->i32Height;
  // Each row is cleared over its full pitch, padding included.
  for (MLong y = 0; y < H; ++y) std::memset(mask->pData + (ptrdiff_t)y * mask->lPitch, 0, (size_t)mask->lPitch);
  // One scale, taken from the largest face's enlarged rectangle, serves every face, so smaller
  // faces are reduced by the same factor.
  const float s = GetScale(image, faces, 30000);
  for (MLong i = 0; i < faces->lFaceNum; ++i) {
    const MRECT &f = faces->prtFaces[i];
    const MRECT E = WideRect(f, W, H, false);
    // Rectangles under 2 pixels in either direction are skipped.
    if (E.right - E.left < 2 || E.bottom - E.top < 2) continue;
    SkinImage *small = nullptr, *copy = nullptr;
    ASEMask smallMask{nullptr, 0, 0, 0};
    // A failure here or at GetLocImg returns at once, leaving the mask with the faces done so far.
    if (GetSmallInf(mem, image, &E, s, &small, &smallMask) != 0) return ASE_ERR_NO_MEMORY;
    // The face's position inside E, divided by s and clamped to the small image: with f.left -
    // E.left = 12 and s = 2 the left edge is 6.
    const MRECT rect{MaxL(0, (MLong)((float)(f.left - E.left) / s)), MaxL(0, (MLong)((float)(f.top - E.top) / s)),
                     MinL(small->width, (MLong)((float)(f.right - E.left) / s)),
                     MinL(small->height, (MLong)((float)(f.bottom - E.top) / s))};
    face_matting(mem, small, smallMask.pData, smallMask.lPitch, &rect);
    // The small result is scaled back into E first; post_process then refines that same area at
    // full resolution.
    RevertSmallInf(mask, s, &E, &smallMask);
    MMemFree(mem, smallMask.pData);
    release_img(mem, &small);
    if (GetLocImg(mem, image, &E, &copy) != 1) return ASE_ERR_NO_MEMORY;
    post_process(mem, copy, mask, &f, &E, 1);
    release_img(mem, &copy);
  }
  return 1;
}

SP_EXPORT MLong Get_similar_region(MHandle mem, const SkinImage *image, SkinImage *mask, const SkinImage *smoothed,
                                   const SkinImage *variance, const MRECT *rect, MLong threshold, MLong mode,
                                   MLong radius) {
  // Runs the shared chain without variance weighting, so every channel's weight is 1.
  return SimilarRegion(mem, image, mask, smoothed, nullptr, rect, threshold, mode);
}

SP_EXPORT MLong Get_similar_region2(MHandle mem, const SkinImage *image, SkinImage *mask,
                                    const SkinImage *smoothed, const SkinImage *variance, const MRECT *rect,
                                    MLong threshold, MLong mode, MLong radius) {
  // Runs the shared chain with the variance image weighting each channel.
  return SimilarRegion(mem, image, mask, smoothed, variance, rect, threshold, mode);
}

}  // extern "C"

namespace {

// Crop, cluster, prior, smoothing and local variance, then two growing steps, erosion and a
// box smoothing: the chains of face_seg and face_seg2.
MLong FaceSegChain(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *rect, bool second) {
  // Returns -1 on missing input, a rectangle not inside the image or a failed allocation, and 0
  // otherwise.
  if (image == nullptr || mask == nullptr || !skin_rect_inside(rect, image->width, image->height)) return -1;
  SkinImage *crop = Crop(mem, image, *rect);
  SkinImage *labels = crop ? createimg(mem, crop->width, crop->height, 8, 1) : nullptr;
  SkinImage *smooth = createimg(mem, image->width, image->height, 8, 3);
  SkinImage *var = createimg(mem, image->width, image->height, 32, 3);
  MLong r = 0;
  if (crop == nullptr || labels == nullptr || smooth == nullptr || var == nullptr) {
    r = -1;
  } else {
    kmeans(crop, labels);
    const MRECT face{rect->left, rect->top, rect->right - 1, rect->bottom - 1};
    MRECT region;
    // The prior map fills mask before any growing. The growing steps read image at mask
    // coordinates, so mask is expected to have the image's size.
    generate_prior_map4(mem, &face, labels, mask, image, &region);
    // The smoothed copy starts as a byte copy of the image, which needs both to share one layout;
    // it is then box-filtered with radius 2.
    std::memcpy(smooth->imageData, image->imageData, (size_t)image->imageSize);
    averageFilterClr_Fast(mem, smooth, 2);
    Get_variance(mem, image, smooth, var, 2);
    // Each growing step rebuilds its colour model from the region the previous step left, so the
    // second grows from the first one's result. face_seg2 loosens first (1200) and then tightens
    // (700); face_seg uses 900 twice.
    if (second) {
      Get_similar_region2(mem, image, mask, smooth, var, &face, 1200, 1, 2);
      Get_similar_region2(mem, image, mask, smooth, var, &face, 700, 2, 2);
    } else {
      Get_similar_region(mem, image, mask, smooth, var, &face, 900, 1, 2);
      Get_similar_region(mem, image, mask, smooth, var, &face, 900, 2, 2);
    }
    erosion(mem, mask, 2, 3);
    averageFilter_Fast(mem, mask, 2);
  }
  release_img(mem, &var);
  release_img(mem, &smooth);
  release_img(mem, &labels);
  release_img(mem, &crop);
  return r;
}

}  // namespace

extern "C" {

SP_EXPORT MLong face_seg(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *rect) {
  return FaceSegChain(mem, image, mask, rect, false);
}

SP_EXPORT MLong face_seg2(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *rect) {
  return FaceSegChain(mem, image, mask, rect, true);
}

SP_EXPORT MLong face_segAgain(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *rect) {
  if (image == nullptr || mask == nullptr || rect == nullptr || image->width != mask->width ||
      image->height != mask->height)
    return -1;
  const MLong w = mask->width, h = mask->height;
  SkinImage *grey = createimg(mem, w, h, 8, 1), *region = createimg(mem, w, h, 8, 1);
  SkinImage *bright = createimg(mem, w, h, 8, 1), *shaped = createimg(mem, w, h, 8, 1);
  SkinImage *head = createimg(mem, w, h, 8, 1), *wide = createimg(mem, w, h, 32, 1);
  MLong r = 0;
  if (grey == nullptr || region == nullptr || bright == nullptr || shaped == nullptr || head == nullptr ||
      wide == nullptr) {
    r = -1;
  } else {
    // The region (mask above 127), split again by Otsu's threshold of its grey levels.
    rgb2grey(image, grey);
    thresh_proces(mask, region, 128, 2);
    MLong measure = 0;
    // When Otsu_local returns a negative result, the region goes on unsplit.
    if (Otsu_local(mem, grey, region, bright, &measure) >= 0) {
      imgAbstract(region, bright, shaped);  // the darker part of the region
      imgAdd(bright, shaped, head);
      imgIntersect(region, head, region);
    }
    // Holes of the region filled, head and shape filters, erosion and a closing.
    U1to_I32(region, wide);
    region_filling(mem, wide, 0);
    I32to_U1(wide, region);
    hollow_fill(mem, grey, rect);
    // left and right start at the full width. head_region_filter may narrow them, and
    // face_region_filter receives what it leaves.
    MLong left = 0, right = w;
    head_region_filter(mem, region, rect, head, &left, &right);
    shape_filter(mem, head, rect, shaped);
    // The face region filter re-thresholds the lower regions; what it keeps is added to the
    // shaped region (it drops regions reaching up to the forehead, the face itself among them).
    std::memcpy(region->imageData, shaped->imageData, (size_t)shaped->imageSize);
    face_region_filter(mem, shaped, grey, rect, bright, left, right);
    imgAdd(region, bright, region);
    erosion(mem, region, 1, 2);
    closeOperation3(mem, region, 2);
    U1to_I32(region, wide);
    MRECT out;
    maxregion_labeling(mem, wide, 0, &out, rect);
    I32to_U1(wide, mask);
  }
  // All six images are released on both the success and the failure path.
  for (SkinImage **p : {&wide, &head, &shaped, &bright, &region, &grey}) release_img(mem, p);
  return r;
}

SP_EXPORT MLong post_process2(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *rect) {
  if (image == nullptr || mask == nullptr || rect == nullptr || image->width != mask->width ||
      image->height != mask->height)
    return -1;
  // The rectangle is clipped to the image; only mask pixels inside it are read or changed.
  const MLong x0 = MaxL(0, rect->left), y0 = MaxL(0, rect->top);
  const MLong x1 = MinL(image->width, rect->right), y1 = MinL(image->height, rect->bottom);
  MLong *hist = static_cast<MLong *>(MMemAlloc(mem, 32768 * (MLong)sizeof(MLong)));
  if (hist == nullptr) return -1;
  std::memset(hist, 0, 32768 * sizeof(MLong));
  MLong n = 0;
  // 32768 bins of 5 bits per channel with red highest: b 200, g 100, r 50 give 6 * 1024 + 12 * 32
  // + 25 = 6553.
  auto bin = [](MLong b, MLong g, MLong r) { return ((r >> 3) << 10) + ((g >> 3) << 5) + (b >> 3); };
  for (MLong y = y0; y < y1; ++y)
    for (MLong x = x0; x < x1; ++x)
      if (skin_px(mask, x, y)[0] == 255) {
        const MByte *q = skin_px(image, x, y);
        hist[bin(q[0], q[1], q[2])]++;
        ++n;
      }
  // With no pixel at 255 in the rectangle, the mask is left as it was.
  if (n > 0)
    for (MLong y = y0; y < y1; ++y)
      for (MLong x = x0; x < x1; ++x) {
        MByte *m = skin_px(mask, x, y);
        // Pixels at 255 keep it. Every other pixel takes the frequency of the bin of its 5 x 5
        // mean colour, with the window clipped at the image edge (c counts the pixels actually
        // summed).
        if (*m == 255) continue;
        MLong s[3] = {0, 0, 0}, c = 0;
        for (MLong v = MaxL(0, y - 2); v <= MinL(image->height - 1, y + 2); ++v)
          for (MLong u = MaxL(0, x - 2); u <= MinL(image->width - 1, x + 2); ++u, ++c)
            for (int j = 0; j < 3; ++j) s[j] += skin_px(image, u, v)[j];
        // f is the bin's share of the region's pixels times 25500: a bin holding 0.5% of them
        // gives 127, and 1% or more saturates at 255.
        const int64_t f = (int64_t)hist[bin(s[0] / c, s[1] / c, s[2] / c)] * 100 * 255 / n;
        *m = (MByte)(f > 255 ? 255 : f);
      }
  MMemFree(mem, hist);
  return 1;
}

SP_EXPORT MLong generate_prior_map(const MPOINT *points, MLong count, SkinImage *mask) {
  // Needs at least 10 points and uses only the first 10. Returns 0 on missing input. The mask is
  // not cleared first, and pixels outside it are skipped.
  if (points == nullptr || mask == nullptr || count < 10) return 0;
  auto set = [&](MLong x, MLong y) {
    if (x >= 0 && y >= 0 && x < mask->width && y < mask->height) skin_px(mask, x, y)[0] = 255;
  };
  for (int i = 0; i < 9; ++i) {
    // A horizontal run along the point's row to the tenth point's x, and a vertical run to the
    // next point's row.
    for (MLong x = MinL(points[i].x, points[9].x); x <= MaxL(points[i].x, points[9].x); ++x) set(x, points[i].y);
    for (MLong y = MinL(points[i].y, points[i + 1].y); y <= MaxL(points[i].y, points[i + 1].y); ++y) set(points[i].x, y);
  }
  return 1;
}

SP_EXPORT MLong generate_prior_map2(const MRECT *rect, SkinImage *mask) {
  // Every third row of the rectangle, from its top clipped to 0, is set to 255. The mask is not
  // cleared, and the result is 1 even for missing input.
  if (rect == nullptr || mask == nullptr) return 1;
  for (MLong y = MaxL(0, rect->top); y < rect->bottom && y < mask->height; y += 3)
    for (MLong x = MaxL(0, rect->left); x < rect->right && x < mask->width; ++x) skin_px(mask, x, y)[0] = 255;
  return 1;
}

SP_EXPORT MLong generate_prior_map3(const MRECT *rect, SkinImage *mask) {
  if (rect == nullptr || mask == nullptr) return 1;
  // Spans that lose a pixel on each side per step, on rows y = a t^2 + b below the top.
  const MLong w = rect->right - rect->left, h = rect->bottom - rect->top;
  const MLong steps = w / 2;
  if (steps <= 0 || h <= 0) return 1;
  // Example: width 20 and height 50 give 10 steps and a = 0.5. Step 4 sets row top + 8 from left +
  // 4 to right - 5. The last step, 9, sets two pixels on row top + 40, so the shape never reaches
  // the bottom row.
  const double a = (double)h / ((double)steps * steps);
  for (MLong t = 0; t < steps; ++t) {
    const MLong y = rect->top + (MLong)(a * t * t);
    if (y < 0 || y >= mask->height) continue;
    for (MLong x = MaxL(0, rect->left + t); x < rect->right - t && x < mask->width; ++x) skin_px(mask, x, y)[0] = 255;
  }
  return 1;
}

SP_EXPORT MLong generate_prior_map5(MHandle mem, const MRECT *face, MLong yTop, MLong yBottom, MLong xCentre,
                                    MLong xLeft, MLong xRight, SkinImage *mask, MRECT *region) {
  if (mask == nullptr) return 0;
  // The whole mask is cleared first, unlike the other prior maps; the result is 0 on every path.
  std::memset(mask->imageData, 0, (size_t)mask->imageSize);
  // The region's sides lie a sixth of xLeft..xRight inside it. xLeft 0 and xRight 60 give x0 10
  // and x1 50, and with xCentre 30 the half-width at the top is 20.
  const MLong d = xRight - xLeft, x0 = xLeft + d / 6, x1 = xRight - d / 6;
  const float half = (float)(xCentre - x0);
  for (MLong y = MaxL(0, yTop); y < MinL(yBottom, mask->height); ++y) {
    // Half-width shrinking with the root of the depth below the top.
    const float t = (float)(y - yTop) / (float)MaxL(1, yBottom - yTop);
    const MLong hw = (MLong)(half * FSQRT(1.0f - t));
    for (MLong x = MaxL(0, xCentre - hw); x <= MinL(mask->width - 1, xCentre + hw); ++x) skin_px(mask, x, y)[0] = 255;
  }
  // region is optional; when given, it receives x0..x1 across and yTop..yBottom down.
  if (region) *region = MRECT{x0, yTop, x1, yBottom};
  return 0;
}

SP_EXPORT void hLineErase(SkinImage *image) {
  if (image == nullptr) return;
  // Example: a 400 x 300 image gives 10, so runs of 255 down a column up to 10 pixels long are
  // zeroed. Images under 40 pixels in both directions give 0 and erase nothing.
  const MLong len = MaxL(image->width, image->height) / 40;
  ForRuns(image, true, len, [&](MLong x, MLong y, MLong n) {
    for (MLong k = 0; k < n; ++k) skin_i32(image, x, y + k)[0] = 0;
  });
}

SP_EXPORT void vLineErase(SkinImage *image) {
  if (image == nullptr) return;
  // Same limit as hLineErase, applied to runs along rows.
  const MLong len = MaxL(image->width, image->height) / 40;
  ForRuns(image, false, len, [&](MLong x, MLong y, MLong n) {
    for (MLong k = 0; k < n; ++k) skin_i32(image, x + k, y)[0] = 0;
  });
}

}  // extern "C"

namespace {

// A run is erased when the second image, read relative to the rectangle's corner, holds more
// than 0.4 pixels below 255 per pixel at 255 along it.
void LineErase2(SkinImage *image, const SkinImage *second, const MRECT *rect, MLong maxLength, bool vertical) {
  if (image == nullptr || second == nullptr || rect == nullptr) return;
  ForRuns(image, vertical, maxLength, [&](MLong x, MLong y, MLong n) {
    MLong low = 0, high = 0;
    for (MLong k = 0; k < n; ++k) {
      // sx and sy place the run's pixel in second relative to the rectangle's corner; pixels
      // falling outside second are not counted.
      const MLong sx = (vertical ? x : x + k) - rect->left, sy = (vertical ? y + k : y) - rect->top;
      if (sx < 0 || sy < 0 || sx >= second->width || sy >= second->height) continue;
      (skin_px(second, sx, sy)[0] < 255 ? low : high)++;
    }
    // Example: 3 pixels below 255 and 7 at 255 give 0.43, so the run is erased; 2 and 8 give 0.25,
    // so it stays. A run with none at 255 goes when any pixel is below, and a run wholly outside
    // second stays.
    if (high == 0 ? low > 0 : (double)low / (double)high > 0.4)
      for (MLong k = 0; k < n; ++k) skin_i32(image, vertical ? x : x + k, vertical ? y + k : y)[0] = 0;
  });
}

}  // namespace

extern "C" {

SP_EXPORT void hLineErase2(SkinImage *image, const SkinImage *second, const MRECT *rect, MLong maxLength) {
  // Erases runs down columns.
  LineErase2(image, second, rect, maxLength, true);
}

SP_EXPORT void vLineErase2(SkinImage *image, const SkinImage *second, const MRECT *rect, MLong maxLength) {
  // Erases runs along rows.
  LineErase2(image, second, rect, maxLength, false);
}

SP_EXPORT MLong LineFilter(MHandle mem, SkinImage *image, MLong threshold) {
  if (image == nullptr) return 1;
  const MLong w = image->width, h = image->height;
  auto bright = [&](MLong x, MLong y) { return skin_px(image, x, y)[0] > threshold; };
  // First pass, over the rows of the top third only. Bright runs (above threshold) shorter than a
  // seventh of the width, whose middle lies in the left or right third, are cleared. Example: with
  // width 210, a run over x 10..29 has length 20 < 30 and middle 19 < 70, so it goes.
  skin_runs(h / 3, w, [&](MLong y, MLong x) { return bright(x, y); }, [&](MLong y, MLong x0, MLong x1) {
    const MLong mid = (x0 + x1 - 1) / 2;
    if (x1 - x0 < w / 7 && (mid < w / 3 || mid >= w - w / 3))
      for (MLong x = x0; x < x1; ++x) skin_px(image, x, y)[0] = 0;
  });
  // Second pass, over every column but only its top sixth: bright runs shorter than a seventh of
  // the height are cleared. A run crossing row h / 6 is measured only above that row.
  skin_runs(w, h / 6, bright, [&](MLong x, MLong y0, MLong y1) {
    if (y1 - y0 < h / 7)
      for (MLong y = y0; y < y1; ++y) skin_px(image, x, y)[0] = 0;
  });
  return 1;
}

SP_EXPORT void thresholdSeg(MLong threshold, const SkinImage *src, SkinImage *dst) {
  if (src == nullptr || dst == nullptr || src->width != dst->width || src->height != dst->height) return;
  // The first channel is compared: values at or above threshold become 255, others 0. Sizes that
  // differ leave dst untouched.
  for (MLong y = 0; y < src->height; ++y)
    for (MLong x = 0; x < src->width; ++x) skin_px(dst, x, y)[0] = skin_px(src, x, y)[0] >= threshold ? 255 : 0;
}

SP_EXPORT MLong otsu(MHandle mem, const SkinImage *image, SkinImage *dst) {
  // Returns -3 for missing input or fewer than 3 channels, -1 when the grey image cannot be made,
  // and the threshold otherwise.
  if (image == nullptr || dst == nullptr || image->nChannels < 3) return -3;
  SkinImage *grey = createimg(mem, image->width, image->height, 8, 1);
  if (grey == nullptr) return -1;
  to_gray(image, grey);
  double hist[256] = {0};
  const double n = (double)image->width * image->height;
  // hist holds each level's share of the pixels, so its entries sum to 1.
  for (MLong y = 0; y < grey->height; ++y)
    for (MLong x = 0; x < grey->width; ++x) hist[grey->rows[y][x]] += 1.0 / n;
  double best = -1.0, total = 0.0;
  MLong T = 1;
  for (int i = 0; i < 256; ++i) total += i * hist[i];
  double w0 = hist[0], m0 = 0.0;
  // At step t, class 0 holds the levels below t (weight w0, moment m0). The t with the largest
  // between-class variance w0 w1 (mu0 - mu1)^2 wins, the first one on ties. With a single grey
  // level one class is always empty and T stays 1.
  for (int t = 1; t < 256; ++t) {
    const double w1 = 1.0 - w0;
    if (w0 > 0.0 && w1 > 0.0) {
      const double mu0 = m0 / w0, mu1 = (total - m0) / w1;
      const double between = w0 * w1 * (mu0 - mu1) * (mu0 - mu1);
      if (between > best) {
        best = between;
        T = t;
      }
    }
    w0 += hist[t];
    m0 += t * hist[t];
  }
  // Levels at or above T, class 1, become 255.
  thresholdSeg(T, grey, dst);
  release_img(mem, &grey);
  return T;
}

SP_EXPORT MLong sobel(MHandle mem, const SkinImage *src, SkinImage *dst) {
  if (src == nullptr || dst == nullptr || src->nChannels < 3 || src->width != dst->width || src->height != dst->height)
    return -3;
  SkinImage *grey = createimg(mem, src->width, src->height, 8, 1);
  if (grey == nullptr) return -1;
  to_gray(src, grey);
  // Only the horizontal gradient is taken, with 1-2-1 weights over three rows. The outer rows and
  // columns of dst are not written. A step from 0 to 100 gives 400, capped to 255.
  for (MLong y = 1; y < src->height - 1; ++y)
    for (MLong x = 1; x < src->width - 1; ++x) {
      auto g = [&](MLong u, MLong v) -> MLong { return grey->rows[v][u]; };
      const MLong gx = g(x + 1, y - 1) + 2 * g(x + 1, y) + g(x + 1, y + 1) - g(x - 1, y - 1) - 2 * g(x - 1, y) -
                       g(x - 1, y + 1);
      skin_px(dst, x, y)[0] = (MByte)MinL(255, AbsL(gx));
    }
  release_img(mem, &grey);
  return 1;
}

SP_EXPORT void sobel_brg_x(SkinImage *image) {
  if (image == nullptr) return;
  // Zeroes the first channel of every interior pixel; the outer rows and columns are left as they
  // were.
  for (MLong y = 1; y < image->height - 1; ++y)
    for (MLong x = 1; x < image->width - 1; ++x) skin_px(image, x, y)[0] = 0;
}

SP_EXPORT MLong averageFilter(MHandle mem, SkinImage *image, MLong radius) {
  return averageFilter_Fast(mem, image, radius);
}

// The copy has the source's size, depth and channels, and the caller releases it. Each point
// paints a 3 x 3 square of 255 in every channel, clipped at the edges; with no points the copy is
// plain. Returns 0, or -3 / -1 on missing input or a failed allocation.
SP_EXPORT MLong DrawPoint(MHandle mem, const SkinImage *image, const MPOINT *points, MLong count, SkinImage **copy) {
  if (image == nullptr || copy == nullptr) return -3;
  *copy = createimg(mem, image->width, image->height, image->depth, image->nChannels);
  if (*copy == nullptr) return -1;
  std::memcpy((*copy)->imageData, image->imageData, (size_t)image->imageSize);
  for (MLong i = 0; points != nullptr && i < count; ++i)
    for (MLong y = points[i].y - 1; y <= points[i].y + 1; ++y)
      for (MLong x = points[i].x - 1; x <= points[i].x + 1; ++x)
        if (x >= 0 && y >= 0 && x < image->width && y < image->height)
          std::memset(skin_px(*copy, x, y), 255, (size_t)image->nChannels);
  return 0;
}

SP_EXPORT MLong GetImg(MHandle mem, const ASVLOFFSCREEN *image, SkinImage **copy) {
  if (image == nullptr || copy == nullptr) return -3;
  // Goes through GetLocImg for the whole image, so the result is 1 on success and -1 on failure,
  // with plane 0 read at 3 bytes per pixel.
  const MRECT all{0, 0, image->i32Width, image->i32Height};
  return GetLocImg(mem, image, &all, copy);
}

// Does nothing and returns 1.
SP_EXPORT MLong region_grow(void) { return 1; }

SP_EXPORT void _Img_YUV422B16_Y(const ASVLOFFSCREEN *image, SkinImage *dst, MLong stepX, MLong stepY) {
  if (image == nullptr || dst == nullptr || stepX < 1 || stepY < 1) return;
  // Blocks of 16 x 16 luma bytes followed by their chroma, 512 bytes a block, in block rows.
  const MLong blocksPerRow = (image->i32Width + 15) / 16;
  // Each dst pixel samples the source at (x * stepX, y * stepY) with no averaging; samples past
  // the image leave dst unchanged. Example: width 100 gives 7 blocks per row, and (40, 20) lies in
  // block row 1, column 2, at byte (7 + 2) * 512 + 4 * 16 + 8 = 4680.
  for (MLong y = 0; y < dst->height; ++y)
    for (MLong x = 0; x < dst->width; ++x) {
      const MLong sx = x * stepX, sy = y * stepY;
      if (sx >= image->i32Width || sy >= image->i32Height) continue;
      const MByte *block = image->ppu8Plane[0] + ((ptrdiff_t)(sy / 16) * blocksPerRow + sx / 16) * 512;
      skin_px(dst, x, y)[0] = block[(sy % 16) * 16 + sx % 16];
    }
}

SP_EXPORT void ReduceImage2Gray(const ASVLOFFSCREEN *image, SkinImage *dst, MLong stepX, MLong stepY) {
  // Only format value 17 is read; for any other, or a missing image, dst is left untouched.
  if (image != nullptr && image->u32PixelArrayFormat == 17) _Img_YUV422B16_Y(image, dst, stepX, stepY);
}

SP_EXPORT float nlink_valFloat(const SkinImage *image, MLong x, MLong y, MLong x2, MLong y2, float beta,
                               float scale) {
  const MByte *a = skin_px(image, x, y), *b = skin_px(image, x2, y2);
  MLong d = 0;
  // d sums the squared differences of the first three channels and is 0 for identical pixels.
  for (int j = 0; j < 3; ++j) d += (a[j] - b[j]) * (a[j] - b[j]);
  return scale * FEXP(-3.0f * beta * (float)d);
}

SP_EXPORT float nlink_valFloat2(const SkinImage *image, MLong x, MLong y, MLong x2, MLong y2) {
  const MByte *a = skin_px(image, x, y), *b = skin_px(image, x2, y2);
  MLong d = 0;
  for (int j = 0; j < 3; ++j) d += (a[j] - b[j]) * (a[j] - b[j]);
  // 9000 for identical pixels and 1000 at d = 8, falling as 1 / (1 + d).
  return 9000.0f / (float)(1 + d);
}

SP_EXPORT float pHist(const MLong *hist, MLong b, MLong g, MLong r, MLong total) {
  if (hist == nullptr || total <= 0) return 0.0f;
  // 4096 bins of 16 levels per channel with blue highest, unlike post_process2's red-highest 5-bit
  // bins. b 200, g 100, r 50 give 12 * 256 + 6 * 16 + 3 = 3171, and the result is that bin's share
  // of total.
  return (float)hist[((b >> 4) << 8) + ((g >> 4) << 4) + (r >> 4)] / (float)total;
}

}  // extern "C"
