// Morphology of skin masks: the square closing that finishes every face, soft erosion and
// dilation, cross- and disc-shaped closings.
#include <cstring>

#include "ase_base.h"

namespace {

// Max (or min) over the (2r+1) x (2r+1) window clipped to the image, computed in two 1-D passes
// (the extreme of a rectangle is the extreme of its rows' extremes).
void SquareExtreme(const MByte *src, MByte *tmp, MByte *dst, MLong w, MLong h, MLong pitch, MLong r, bool takeMax) {
  // First pass: each row's extreme over the clipped horizontal span goes into tmp, e.g. r = 2 at x
  // = 0 scans columns 0..2 only. src, tmp and dst all use the same pitch.
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + (ptrdiff_t)y * pitch;
    MByte *t = tmp + (ptrdiff_t)y * pitch;
    for (MLong x = 0; x < w; ++x) {
      const MLong x0 = x - r < 0 ? 0 : x - r, x1 = x + r >= w ? w - 1 : x + r;
      MByte e = s[x0];
      for (MLong u = x0 + 1; u <= x1; ++u) e = takeMax ? (s[u] > e ? s[u] : e) : (s[u] < e ? s[u] : e);
      t[x] = e;
    }
  }
  // Second pass: the vertical extreme of tmp over rows y0..y1 gives the full square's extreme. The
  // result is written to dst, which may be the buffer src was read from, because src is no longer
  // read.
  for (MLong y = 0; y < h; ++y) {
    const MLong y0 = y - r < 0 ? 0 : y - r, y1 = y + r >= h ? h - 1 : y + r;
    MByte *d = dst + (ptrdiff_t)y * pitch;
    for (MLong x = 0; x < w; ++x) {
      MByte e = tmp[(ptrdiff_t)y0 * pitch + x];
      for (MLong v = y0 + 1; v <= y1; ++v) {
        const MByte q = tmp[(ptrdiff_t)v * pitch + x];
        e = takeMax ? (q > e ? q : e) : (q < e ? q : e);
      }
      d[x] = e;
    }
  }
}

SkinImage *CopyOf(MHandle mem, const SkinImage *im) {
  SkinImage *c = createimg(mem, im->width, im->height, im->depth, im->nChannels);
  if (c != nullptr) std::memcpy(c->imageData, im->imageData, (size_t)im->imageSize);
  return c;
}

}  // namespace

extern "C" {

// Closing means a square dilation (max) followed by a square erosion (min), both of radius r, on
// channel 0 of the mask. Returns -1 on a null mask, a negative r or a failed allocation, and 0 on
// success.
SP_EXPORT MLong closeOperation3(MHandle mem, SkinImage *mask, MLong r) {
  if (mask == nullptr || r < 0) return -1;
  const MLong w = mask->width, h = mask->height;
  // The mask sits in a zeroed frame r pixels wide: the frame counts as background.
  SkinImage *P = createimg(mem, w + 2 * r, h + 2 * r, 8, 1);
  SkinImage *Q = createimg(mem, w + 2 * r, h + 2 * r, 8, 1);
  SkinImage *T = createimg(mem, w + 2 * r, h + 2 * r, 8, 1);
  if (P == nullptr || Q == nullptr || T == nullptr) {
    release_img(mem, &T);
    release_img(mem, &Q);
    release_img(mem, &P);
    return -1;
  }
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) P->rows[y + r][x + r] = skin_px(mask, x, y)[0];
  // Dilation goes from P to Q, with T as row scratch.
  SquareExtreme(P->imageData, T->imageData, Q->imageData, P->width, P->height, P->widthStep, r, true);
  // Erosion goes from Q back into P, since P's padded copy of the mask is no longer needed.
  SquareExtreme(Q->imageData, T->imageData, P->imageData, P->width, P->height, P->widthStep, r, false);
  // Only the interior w x h part is copied back, so the frame's effect shows only through the
  // windows that reached into it.
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) skin_px(mask, x, y)[0] = P->rows[y + r][x + r];
  release_img(mem, &T);
  release_img(mem, &Q);
  release_img(mem, &P);
  return 0;
}

SP_EXPORT MLong erosion(MHandle mem, SkinImage *mask, MLong r, MLong n) {
  if (mask == nullptr || n <= 0 || r < 0) return 1;
  SkinImage *W = createimg(mem, mask->width, mask->height, 8, 1);
  if (W == nullptr) return 1;
  // The scale grows by 0.2 per pass up to 0.9: 0.4, 0.6, 0.8, 0.9, 0.9... With k = 409 on the
  // first pass, a value of 200 becomes (200 * 409) >> 10 = 79.
  float f = 0.4f;
  for (MLong i = 0; i < n; ++i) {
    if (i > 0) f = f + 0.2f > 0.9f ? 0.9f : f + 0.2f;
    const MLong k = (MLong)(f * 1024.0f);
    for (MLong y = r; y < mask->height - r; ++y)
      for (MLong x = r; x < mask->width - r; ++x) {
        if (W->rows[y][x] == 0) continue;
        // A pixel counts as an edge when any of the eight samples at offset r (corners and axis
        // points) is zero in W.
        const bool edge = W->rows[y - r][x - r] == 0 || W->rows[y - r][x] == 0 || W->rows[y - r][x + r] == 0 ||
                          W->rows[y][x - r] == 0 || W->rows[y][x + r] == 0 || W->rows[y + r][x - r] == 0 ||
                          W->rows[y + r][x] == 0 || W->rows[y + r][x + r] == 0;
        if (edge) {
          MByte *m = skin_px(mask, x, y);
          *m = (MByte)((*m * k) >> 10);
        }
      }
    // Before the next pass W is rebuilt as a binary mask at f * 255, for example 102 after the
    // first pass. Later edge tests therefore follow the already softened mask.
    if (i + 1 < n) thresh_proces(mask, W, (MLong)(f * 255.0f), 2);
  }
  release_img(mem, &W);
  return 1;
}

// In each of n passes, an interior pixel below t becomes 204/256 of the largest value in its
// (2r+1)^2 window. For example, mx = 200 gives 159. Pixels at or above t and the r-wide border
// keep their value. Returns -1 only when allocating W fails.
SP_EXPORT MLong dilate(MHandle mem, SkinImage *image, MLong r, MLong n, MLong t) {
  if (image == nullptr || r < 0) return 1;
  SkinImage *W = createimg(mem, image->width, image->height, 8, 1);
  if (W == nullptr) return -1;
  for (MLong pass = 0; pass < n; ++pass) {
    for (MLong y = 0; y < image->height; ++y)
      for (MLong x = 0; x < image->width; ++x) W->rows[y][x] = skin_px(image, x, y)[0];
    for (MLong y = r; y < image->height - r; ++y)
      for (MLong x = r; x < image->width - r; ++x) {
        // Window maxima are read from image, not W, so every pixel in a pass sees the previous
        // pass's values.
        if (skin_px(image, x, y)[0] >= t) continue;
        MLong mx = 0;
        for (MLong v = y - r; v <= y + r; ++v)
          for (MLong u = x - r; u <= x + r; ++u)
            if (skin_px(image, u, v)[0] > mx) mx = skin_px(image, u, v)[0];
        W->rows[y][x] = (MByte)((mx * 204) >> 8);
      }
    for (MLong y = 0; y < image->height; ++y)
      for (MLong x = 0; x < image->width; ++x) skin_px(image, x, y)[0] = W->rows[y][x];
  }
  release_img(mem, &W);
  return 1;
}

// Cross-shaped dilation of radius r, then cross-shaped erosion of radius r / 2 (r = 5 gives 2). W
// starts as a copy, so the r-wide border keeps its values.
SP_EXPORT MLong closeOperation2(MHandle mem, SkinImage *mask, MLong r) {
  if (mask == nullptr || r < 0) return 1;
  SkinImage *W = CopyOf(mem, mask);
  if (W == nullptr) return -1;
  const MLong w = mask->width, h = mask->height;
  auto m = [&](MLong x, MLong y) -> MByte & { return skin_px(mask, x, y)[0]; };
  for (MLong y = r; y < h - r; ++y)
    for (MLong x = r; x < w - r; ++x) {
      MLong e = 0;
      // The scans stop once the maximum reaches 255 (or, in the erosion, the minimum reaches 0),
      // since it cannot move further.
      for (MLong v = y - r; v <= y + r && e < 255; ++v) e = m(x, v) > e ? m(x, v) : e;
      for (MLong u = x - r; u <= x + r && e < 255; ++u) e = m(u, y) > e ? m(u, y) : e;
      W->rows[y][x] = (MByte)e;
    }
  // The dilated values go back into the mask before erosion, so the erosion reads the dilated
  // result.
  for (MLong y = r; y < h - r; ++y)
    for (MLong x = r; x < w - r; ++x) m(x, y) = W->rows[y][x];
  const MLong half = r / 2;
  for (MLong y = r; y < h - r; ++y)
    for (MLong x = r; x < w - r; ++x) {
      MLong e = 255;
      for (MLong v = y - half; v <= y + half && e > 0; ++v) e = m(x, v) < e ? m(x, v) : e;
      for (MLong u = x - half; u <= x + half && e > 0; ++u) e = m(u, y) < e ? m(u, y) : e;
      W->rows[y][x] = (MByte)e;
    }
  for (MLong y = r; y < h - r; ++y)
    for (MLong x = r; x < w - r; ++x) m(x, y) = W->rows[y][x];
  release_img(mem, &W);
  return 1;
}

SP_EXPORT MLong closeOperation(MHandle mem, SkinImage *image, MLong r, MLong t) {
  if (image == nullptr || r < 0) return 1;
  SkinImage *W = CopyOf(mem, image);
  if (W == nullptr) return 1;
  const MLong w = image->width, h = image->height;
  auto px = [&](MLong x, MLong y) -> MByte & { return skin_px(image, x, y)[0]; };
  for (int pass = 0; pass < 2; ++pass) {
    for (MLong y = r; y < h - r; ++y)
      for (MLong x = r; x < w - r; ++x) {
        const bool low = px(x, y) < t;
        if (low != (pass == 0)) continue;
        // First pass: low pixels take the mean of their high disc neighbours; second: the reverse.
        MLong sum = 0, cnt = 0;
        // The disc i*i + j*j <= r*r holds 5 pixels for r = 1 and 13 for r = 2. When no neighbour
        // qualifies, W keeps its previous value.
        for (MLong j = -r; j <= r; ++j)
          for (MLong i = -r; i <= r; ++i) {
            if (i * i + j * j > r * r) continue;
            const MLong q = px(x + i, y + j);
            if ((q >= t) == (pass == 0)) {
              sum += q;
              ++cnt;
            }
          }
        if (cnt > 0) W->rows[y][x] = (MByte)(sum / cnt);
      }
    // After the copy-back image and W are equal, so the second pass starts from the first pass's
    // result.
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) px(x, y) = W->rows[y][x];
  }
  release_img(mem, &W);
  return 1;
}

SP_EXPORT void region_contact(MHandle mem, SkinImage *mask, MLong v) {
  if (mask == nullptr) return;
  SkinImage *W = CopyOf(mem, mask);
  if (W == nullptr) return;
  const MLong w = mask->width, h = mask->height;
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 spreads value v and pass 1 spreads 0. A pixel takes the target when any pixel within
    // squared distance under 10 (29 offsets) already holds it. The 3-pixel border is never
    // written.
    const MLong target = pass == 0 ? v : 0;
    for (MLong y = 3; y < h - 3; ++y)
      for (MLong x = 3; x < w - 3; ++x) {
        bool hit = false;
        for (MLong dj = -3; dj <= 3 && !hit; ++dj)
          for (MLong di = -3; di <= 3 && !hit; ++di)
            if (di * di + dj * dj < 10 && mask->rows[y + dj][(x + di) * mask->nChannels] == target) hit = true;
        if (hit) W->rows[y][x * W->nChannels] = (MByte)target;
      }
    // Copying after each pass lets pass 1 see the regions grown by pass 0.
    std::memcpy(mask->imageData, W->imageData, (size_t)mask->imageSize);
  }
  release_img(mem, &W);
}

SP_EXPORT MLong dilate_operation(MHandle mem, const SkinImage *image, const SkinImage *mask) {
  if (image == nullptr || mask == nullptr) return 1;
  SkinImage *thr = createimg(mem, mask->width, mask->height, 8, 1);
  SkinImage *grad = createimg(mem, image->width, image->height, 32, 4);
  if (thr != nullptr && grad != nullptr) {
    // Mode 0 writes 255 only where the mask exceeds 150 and leaves the other pixels of thr
    // untouched.
    thresh_proces(mask, thr, 150, 0);
    Get_gradient(mem, image, grad);
    float model[7] = {0, 0, 0, 0, 0, 0, 0};
    region_colorgaussian(image, thr, 255, model);
  }
  // Both buffers are released on success and on allocation failure alike, and the function returns
  // 1 in every case.
  release_img(mem, &grad);
  release_img(mem, &thr);
  return 1;
}

}  // extern "C"
