// Per-pixel operations of the skin toolkit: grey conversion, mask arithmetic and thresholds,
// histograms, Otsu thresholds inside a mask or rectangle, box filters over integral images,
// colour-difference weights and local deviations.
#include <cstring>

#include "ase_base.h"

namespace {

// Only width and height are compared; channel count and depth are not. A null image on either side
// counts as a mismatch.
bool SameSize(const SkinImage *a, const SkinImage *b) {
  return a != nullptr && b != nullptr && a->width == b->width && a->height == b->height;
}

// Applies fn to channel 0 of each pixel pair. The result is cast to a byte, so fn must keep it
// within 0..255, as the saturating lambdas below do. Returns -1 on any size mismatch.
template <class Fn>
MLong Combine(const SkinImage *a, const SkinImage *b, SkinImage *out, Fn fn) {
  if (!SameSize(a, b) || !SameSize(a, out)) return -1;
  for (MLong y = 0; y < a->height; ++y)
    for (MLong x = 0; x < a->width; ++x)
      skin_px(out, x, y)[0] = (MByte)fn(skin_px(a, x, y)[0], skin_px(b, x, y)[0]);
  return 1;
}

// Otsu's search over a histogram: the threshold (lower class 0..t-1) whose between-class measure
// is largest, kept only when the class means differ by more than 5. Means are integer quotients.
MLong OtsuSearch(const MLong *hist, MLong *P0, MLong *M0, MLong *measure) {
  // P0[i] counts pixels with grey <= i and M0[i] sums their grey values. Callers reject an empty
  // histogram before calling, since n = 0 would divide by zero below.
  int64_t n = 0, s = 0;
  for (int i = 0; i < 256; ++i) {
    n += hist[i];
    s += (int64_t)i * hist[i];
    P0[i] = (MLong)n;
    M0[i] = (MLong)s;  // grey sums of a 65536-pixel mask at most
  }
  MLong best = 0, T = -1;
  int64_t m0 = 0, m1 = 0;
  // When a class is empty, m0 or m1 keeps its last value. Example: 100 pixels at 10 and 100 at 200
  // give, at t = 11, w0 = 0.5 and d = -190, so sigma = 9025 and T = 11. Every later t up to 200
  // gives the same sigma, which is not larger, so T stays 11.
  for (int t = 1; t < 256; ++t) {
    const int64_t p0 = P0[t - 1], p1 = n - p0;
    const float w0 = (float)p0 / (float)n, w1 = 1.0f - w0;
    if (p0 > 0) m0 = M0[t - 1] / p0;
    if (p1 > 0) m1 = (s - M0[t - 1]) / p1;
    const float d = (float)(m0 - m1);
    const float sigma = d * (w0 * w1 * d);
    // best rises even when the means are 5 or fewer apart, and such a peak then blocks smaller
    // later peaks from setting T. -1 is returned when no t qualifies.
    if (sigma > (float)best) {
      if (m0 - m1 > 5 || m1 - m0 > 5) T = t;
      best = (MLong)sigma;
    }
  }
  *measure = best;
  return T;
}

// Sums of a (2r+1)^2 window over a per-channel integral image; terms before column or row 0 are 0.
inline MLong WindowSum(const MDWord *ii, MLong stride, MLong ch, MLong c, MLong x0, MLong y0, MLong x1, MLong y1) {
  // The sum covers the inclusive rectangle x0..x1, y0..y1 using four corner lookups of the summed
  // table.
  auto at = [&](MLong x, MLong y) -> MDWord { return x < 0 || y < 0 ? 0 : ii[(ptrdiff_t)y * stride + x * ch + c]; };
  return (MLong)(at(x1, y1) - at(x0 - 1, y1) - at(x1, y0 - 1) + at(x0 - 1, y0 - 1));
}

// Returns -2 on bad input, -1 when the table cannot be allocated, and 1 on success. The filter
// works in place, because the table is built entirely from the original pixels before any pixel is
// overwritten.
MLong BoxFilter(MHandle mem, SkinImage *image, MLong r, MLong ch) {
  if (image == nullptr || image->imageData == nullptr) return -2;
  const MLong w = image->width, h = image->height;
  if (r < 0 || image->nChannels < ch) return -2;
  // Sums wrap modulo 2^32 on very large images; window differences stay exact.
  MDWord *ii = static_cast<MDWord *>(MMemAlloc(mem, w * h * ch * (MLong)sizeof(MDWord) + 4));
  if (ii == nullptr) return -1;
  const MLong stride = w * ch;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      for (MLong c = 0; c < ch; ++c) {
        MDWord v = skin_px(image, x, y)[c];
        if (x > 0) v += ii[(ptrdiff_t)y * stride + (x - 1) * ch + c];
        if (y > 0) v += ii[(ptrdiff_t)(y - 1) * stride + x * ch + c];
        if (x > 0 && y > 0) v -= ii[(ptrdiff_t)(y - 1) * stride + (x - 1) * ch + c];
        ii[(ptrdiff_t)y * stride + x * ch + c] = v;
      }
  // For r = 1, f = 65536 / 9 = 7281. Nine pixels of 100 sum to 900, and (900 * 7281) >> 16 gives
  // 99, so means round slightly down. The r-wide border is left unchanged.
  const MLong f = 65536 / ((2 * r + 1) * (2 * r + 1));
  for (MLong y = r; y < h - r; ++y)
    for (MLong x = r; x < w - r; ++x)
      for (MLong c = 0; c < ch; ++c)
        skin_px(image, x, y)[c] = (MByte)((WindowSum(ii, stride, ch, c, x - r, y - r, x + r, y + r) * f) >> 16);
  MMemFree(mem, ii);
  return 1;
}

}  // namespace

extern "C" {

SP_EXPORT MLong rgb2grey(const SkinImage *src, SkinImage *dst) {
  if (!SameSize(src, dst) || src->nChannels < 3) return -3;
  for (MLong y = 0; y < src->height; ++y)
    for (MLong x = 0; x < src->width; ++x) {
      const MByte *c = skin_px(src, x, y);
      // The weights on channels 0, 1 and 2 sum to 65535, so white maps to (255 * 65535) >> 16 =
      // 254. Returns -3 on mismatch and 0 on success.
      skin_px(dst, x, y)[0] = (MByte)((c[1] * 38469 + c[2] * 19595 + c[0] * 7471) >> 16);
    }
  return 0;
}

SP_EXPORT MLong reverseImgClr(const SkinImage *src, SkinImage *dst) {
  if (!SameSize(src, dst) || src->nChannels != dst->nChannels || src->depth != 8 || dst->depth != 8) return -3;
  for (MLong y = 0; y < src->height; ++y)
    for (MLong i = 0; i < src->width * src->nChannels; ++i) dst->rows[y][i] = (MByte)(255 - src->rows[y][i]);
  return 0;
}

// Mode 0 raises to 255 pixels above t, mode 1 lowers to 0 pixels below t, and both leave all other
// pixels untouched. Mode 2 writes a full binary result. Any other mode writes nothing. Returns 1
// even on a size mismatch.
SP_EXPORT MLong thresh_proces(const SkinImage *src, SkinImage *dst, MLong t, MLong mode) {
  if (!SameSize(src, dst)) return 1;
  for (MLong y = 0; y < src->height; ++y)
    for (MLong x = 0; x < src->width; ++x) {
      const MLong s = skin_px(src, x, y)[0];
      MByte *d = skin_px(dst, x, y);
      if (mode == 0 && s > t)
        *d = 255;
      else if (mode == 1 && s < t)
        *d = 0;
      else if (mode == 2)
        *d = s >= t ? 255 : 0;
    }
  return 1;
}

SP_EXPORT MLong imgAbstract(const SkinImage *a, const SkinImage *b, SkinImage *out) {
  return Combine(a, b, out, [](MLong u, MLong v) { return u > v ? u - v : 0; });
}
SP_EXPORT MLong imgAdd(const SkinImage *a, const SkinImage *b, SkinImage *out) {
  return Combine(a, b, out, [](MLong u, MLong v) { return u + v > 255 ? 255 : u + v; });
}
SP_EXPORT MLong imgIntersect(const SkinImage *a, const SkinImage *b, SkinImage *out) {
  return Combine(a, b, out, [](MLong u, MLong v) { return u < v ? u : v; });
}

// hist must hold 256 entries. A masked pixel is counted only where the mask is 255. Returns -3 on
// bad input, -1 when the grey copy cannot be allocated, and 0 on success.
SP_EXPORT MLong histgram_grey_local(MHandle mem, const SkinImage *image, const SkinImage *mask, MLong *hist) {
  if (image == nullptr || hist == nullptr || (image->nChannels != 1 && image->nChannels != 3)) return -3;
  if (mask != nullptr && !SameSize(image, mask)) return -3;
  SkinImage *grey = nullptr;
  const SkinImage *g = image;
  if (image->nChannels == 3) {
    grey = createimg(mem, image->width, image->height, 8, 1);
    if (grey == nullptr) return -1;
    rgb2grey(image, grey);
    g = grey;
  }
  std::memset(hist, 0, 256 * sizeof(MLong));
  for (MLong y = 0; y < g->height; ++y)
    for (MLong x = 0; x < g->width; ++x)
      if (mask == nullptr || skin_px(mask, x, y)[0] >= 255) hist[skin_px(g, x, y)[0]]++;
  release_img(mem, &grey);
  return 0;
}

SP_EXPORT MLong histgram_grey(MHandle mem, const SkinImage *image, MLong *hist) {
  return histgram_grey_local(mem, image, nullptr, hist);
}

SP_EXPORT MLong histgram_rgb(MHandle mem, const SkinImage *image, MLong q, MLong *hist) {
  if (image == nullptr || hist == nullptr || q < 1 || q > 256 || image->nChannels < 3) return -3;
  // Each channel is split into n = 256 / q bins; q = 100 gives 2. With q = 64 (n = 4), c = 200
  // falls in bin (4 * 200) >> 8 = 3. hist needs n*n*n entries, and channel 2 is the most
  // significant index.
  const MLong n = 256 / q;
  std::memset(hist, 0, (size_t)n * n * n * sizeof(MLong));
  for (MLong y = 0; y < image->height; ++y)
    for (MLong x = 0; x < image->width; ++x) {
      const MByte *c = skin_px(image, x, y);
      hist[n * n * ((n * c[2]) >> 8) + n * ((n * c[1]) >> 8) + ((n * c[0]) >> 8)]++;
    }
  return 0;
}

// Returns the threshold, or -1 when none was found or allocation failed, or -2 on bad input or an
// empty mask. out is 255 where the mask is 255 and grey exceeds T.
SP_EXPORT MLong Otsu_local(MHandle mem, const SkinImage *grey, const SkinImage *mask, SkinImage *out,
                           MLong *measure) {
  if (grey == nullptr || mask == nullptr || out == nullptr || measure == nullptr || !SameSize(grey, mask) ||
      !SameSize(grey, out))
    return -2;
  MLong *work = static_cast<MLong *>(MMemAlloc(mem, 3 * 256 * (MLong)sizeof(MLong)));
  if (work == nullptr) return -1;
  MLong *hist = work, *P0 = work + 256, *M0 = work + 512;
  std::memset(hist, 0, 256 * sizeof(MLong));
  MLong n = 0;
  for (MLong y = 0; y < grey->height; ++y)
    for (MLong x = 0; x < grey->width; ++x)
      if (skin_px(mask, x, y)[0] >= 255) {
        hist[skin_px(grey, x, y)[0]]++;
        ++n;
      }
  if (n == 0) {
    MMemFree(mem, work);
    return -2;
  }
  const MLong T = OtsuSearch(hist, P0, M0, measure);
  // Without a threshold nothing is above it: the output is cleared.
  for (MLong y = 0; y < grey->height; ++y)
    for (MLong x = 0; x < grey->width; ++x)
      skin_px(out, x, y)[0] = T >= 0 && skin_px(mask, x, y)[0] == 255 && skin_px(grey, x, y)[0] > T ? 255 : 0;
  MMemFree(mem, work);
  return T;
}

// The rectangle is inclusive and must end before the last column and row. out is written only when
// a threshold passes every test below; otherwise it is left unchanged and T is still returned.
SP_EXPORT MLong Otsu_local_rect(MHandle mem, const SkinImage *grey, const SkinImage *mask, const MRECT *rect,
                                MLong flag, SkinImage *out, MLong *measure) {
  if (grey == nullptr || mask == nullptr || out == nullptr || rect == nullptr || measure == nullptr ||
      !SameSize(grey, mask) || !SameSize(grey, out))
    return -2;
  if (rect->left < 0 || rect->top < 0 || rect->right >= grey->width - 1 || rect->bottom >= grey->height - 1 ||
      rect->left > rect->right || rect->top > rect->bottom)
    return -2;
  MLong *work = static_cast<MLong *>(MMemAlloc(mem, 5 * 256 * (MLong)sizeof(MLong)));
  if (work == nullptr) return -1;
  MLong *hist = work, *P0 = work + 256, *M0 = work + 512;
  std::memset(hist, 0, 256 * sizeof(MLong));
  MLong n = 0;
  for (MLong y = rect->top; y <= rect->bottom; ++y)
    for (MLong x = rect->left; x <= rect->right; ++x)
      if (skin_px(mask, x, y)[0] == 255) {
        hist[skin_px(grey, x, y)[0]]++;
        ++n;
      }
  if (n == 0) {
    MMemFree(mem, work);
    return -2;
  }
  MLong T = OtsuSearch(hist, P0, M0, measure);
  MMemFree(mem, work);
  // A between-class measure below 200 counts as too weak, and T is returned without writing out.
  if (*measure < 200) return T;
  // The threshold is lowered by 8 before splitting pixels into bright and remaining groups, whose
  // coordinate centroids are then compared.
  T -= 8;
  int64_t nb = 0, bx = 0, by = 0, rx = 0, ry = 0;
  for (MLong y = rect->top; y <= rect->bottom; ++y)
    for (MLong x = rect->left; x <= rect->right; ++x)
      if (skin_px(mask, x, y)[0] == 255 && skin_px(grey, x, y)[0] > T) {
        ++nb;
        bx += x;
        by += y;
      } else {
        rx += x;
        ry += y;
      }
  if (nb == 0 || nb == n) return T;
  if (flag == 0) {
    const int64_t xb = bx / nb, xr = rx / (n - nb), yb = by / nb, yr = ry / (n - nb);
    if (xb == xr) return T;
    // With flag 0, centroids such as xb = 10, yb = 5, xr = 20, yr = 30 give an integer slope of 25
    // / 10 = 2. Since that exceeds 1, out is left unwritten.
    const int64_t slope = (yr - yb) / (xr - xb);
    if (slope > 1 || slope < -1) return T;
  }
  for (MLong y = rect->top; y <= rect->bottom; ++y)
    for (MLong x = rect->left; x <= rect->right; ++x)
      skin_px(out, x, y)[0] = skin_px(mask, x, y)[0] > 254 && skin_px(grey, x, y)[0] > T ? 255 : 0;
  return T;
}

// Grey filtering uses only channel 0; the colour variant filters the first three channels.
SP_EXPORT MLong averageFilter_Fast(MHandle mem, SkinImage *image, MLong r) { return BoxFilter(mem, image, r, 1); }
SP_EXPORT MLong averageFilterClr_Fast(MHandle mem, SkinImage *image, MLong r) { return BoxFilter(mem, image, r, 3); }

SP_EXPORT MLong Get_gradient(MHandle mem, const SkinImage *image, SkinImage *out) {
  if (image == nullptr || out == nullptr || !SameSize(image, out) || out->depth != 32 || out->nChannels < 4 ||
      image->nChannels < 3)
    return 1;
  // The four neighbours are up-left, up, up-right and right, stored in out's channels 0 to 3.
  static const int kDx[4] = {-1, 0, 1, 1}, kDy[4] = {-1, -1, -1, 0};
  for (MLong y = 1; y < image->height - 1; ++y)
    for (MLong x = 1; x < image->width - 1; ++x) {
      const MByte *c = skin_px(image, x, y);
      MLong *o = skin_i32(out, x, y);
      for (int k = 0; k < 4; ++k) {
        const MByte *q = skin_px(image, x + kDx[k], y + kDy[k]);
        MLong d = 0;
        for (int j = 0; j < 3; ++j) d += (c[j] - q[j]) * (c[j] - q[j]);
        // d is the squared colour distance over three channels. Equal colours give 2040, d = 1
        // gives 1020, and d of 2040 or more gives 0. Border pixels of out are not written.
        o[k] = 2040 / (1 + d);
      }
    }
  return 1;
}

SP_EXPORT MLong Get_local_variance(MHandle mem, const SkinImage *window, const SkinImage *centre,
                                   const SkinImage *mask, SkinImage *out, MLong r) {
  if (out == nullptr) return -1;
  if (!SameSize(window, centre) || !SameSize(window, out) || out->depth != 32 || out->nChannels < 3 || r < 0 ||
      (mask != nullptr && !SameSize(window, mask)))
    return 0;
  const MLong f = 65536 / ((2 * r + 1) * (2 * r + 1));
  for (MLong y = r; y < window->height - r; ++y)
    for (MLong x = r; x < window->width - r; ++x) {
      // With a mask, only pixels whose mask is 255 are computed, and they store raw sums of
      // absolute differences from the centre pixel.
      if (mask != nullptr && skin_px(mask, x, y)[0] <= 254) continue;
      const MByte *c = skin_px(centre, x, y);
      MLong sum[3] = {0, 0, 0};
      for (MLong v = y - r; v <= y + r; ++v)
        for (MLong u = x - r; u <= x + r; ++u) {
          const MByte *q = skin_px(window, u, v);
          for (int j = 0; j < 3; ++j) sum[j] += q[j] > c[j] ? q[j] - c[j] : c[j] - q[j];
        }
      MLong *o = skin_i32(out, x, y);
      // Without a mask the sums are scaled by f to window means; r = 1 uses f = 7281.
      for (int j = 0; j < 3; ++j) o[j] = mask != nullptr ? sum[j] : (MLong)(((int64_t)sum[j] * f) >> 16);
    }
  return 0;
}

SP_EXPORT MLong Get_variance(MHandle mem, const SkinImage *window, const SkinImage *centre, SkinImage *out,
                             MLong r) {
  if (out == nullptr) return -1;
  // The inner result code is ignored, so this function returns 1 even on mismatched sizes.
  Get_local_variance(mem, window, centre, nullptr, out, r);
  return 1;
}

}  // extern "C"
