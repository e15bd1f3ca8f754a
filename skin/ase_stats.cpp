// Colour models of a mask's region: per-channel Gaussians (BGR and HSI), coarse colour
// histograms, the Gaussian evaluations, and the filling of holes enclosed by a region.
#include <cstring>

#include "ase_base.h"

extern "C" {

// Two passes over pixels whose mask byte equals v, skipping the one-pixel border: first the sums
// and means of the first three channels, then their variances; rec[0..2] get the means and
// rec[3..5] the variances, and rec[6] is not written. With no matching pixel or fewer than 3 mask
// rows rec is left unchanged.
SP_EXPORT void region_colorgaussian(const SkinImage *image, const SkinImage *mask, MLong v, float *rec) {
  if (rec == nullptr || image == nullptr || mask == nullptr || mask->height < 3) return;
  // Works over the common area of mask and image.
  const MLong w = mask->width < image->width ? mask->width : image->width;
  const MLong h = mask->height < image->height ? mask->height : image->height;
  int64_t n = 0, sum[3] = {0, 0, 0};
  for (MLong y = 1; y < h - 1; ++y) {
    const MByte *m = skin_px(mask, 0, y);
    const MByte *c = skin_px(image, 0, y);
    for (MLong x = 1; x < w - 1; ++x)
      if (m[x * mask->nChannels] == v) {
        const MByte *q = c + x * image->nChannels;
        sum[0] += q[0];
        sum[1] += q[1];
        sum[2] += q[2];
        ++n;
      }
  }
  if (n == 0) return;
  // Means and variances are integer quotients by the pixel count.
  int64_t mean[3], var[3] = {0, 0, 0};
  // Integer quotients truncate: a sum of 1003 over 4 pixels gives mean 250.
  for (int j = 0; j < 3; ++j) mean[j] = sum[j] / n;
  for (MLong y = 1; y < h - 1; ++y) {
    const MByte *m = skin_px(mask, 0, y);
    const MByte *c = skin_px(image, 0, y);
    for (MLong x = 1; x < w - 1; ++x)
      if (m[x * mask->nChannels] == v) {
        const MByte *q = c + x * image->nChannels;
        // Deviations are taken from the truncated mean.
        for (int j = 0; j < 3; ++j) var[j] += (q[j] - mean[j]) * (q[j] - mean[j]);
      }
  }
  for (int j = 0; j < 3; ++j) {
    rec[j] = (float)mean[j];
    // The variance truncates too: 10 over 4 pixels gives 2.
    rec[3 + j] = (float)(var[j] / n);
  }
}

SP_EXPORT void region_colorgaussian_local(const SkinImage *image, const SkinImage *mask, MLong v, float *rec,
                                          const MRECT *rect) {
  if (image == nullptr || mask == nullptr || rec == nullptr || rect == nullptr) return;
  // Image coordinates are absolute, while the mask is indexed relative to the rectangle's corner.
  auto inside = [&](MLong x, MLong y) {
    const MLong lx = x - rect->left, ly = y - rect->top;
    return x >= 0 && y >= 0 && x < image->width && y < image->height && lx < mask->width && ly < mask->height &&
           mask->rows[ly][lx * mask->nChannels] == v;
  };
  float sum[3] = {0, 0, 0};
  MLong n = 0;
  for (MLong y = rect->top; y < rect->bottom; ++y)
    for (MLong x = rect->left; x < rect->right; ++x)
      if (inside(x, y)) {
        const MByte *q = image->rows[y] + x * image->nChannels;
        for (int j = 0; j < 3; ++j) sum[j] += q[j];
        ++n;
      }
  if (n == 0) return;  // no pixel: the record stays as the caller cleared it
  // Existing rec values are added into the sums before dividing, so a zeroed record yields the
  // plain mean and variance.
  for (int j = 0; j < 3; ++j) rec[j] = (rec[j] + sum[j]) / (float)n;
  float dev[3] = {0, 0, 0};
  for (MLong y = rect->top; y < rect->bottom; ++y)
    for (MLong x = rect->left; x < rect->right; ++x)
      if (inside(x, y)) {
        const MByte *q = image->rows[y] + x * image->nChannels;
        for (int j = 0; j < 3; ++j) dev[j] += (q[j] - rec[j]) * (q[j] - rec[j]);
      }
  for (int j = 0; j < 3; ++j) rec[3 + j] = (rec[3 + j] + dev[j]) / (float)n;
}

// Takes channel values 0..255 and returns the intensity, which is also written through `inten`;
// pure red gives hue 0 and saturation 1, and pure green gives hue 2π/3.
SP_EXPORT float RGB2HSI(MLong R, MLong G, MLong B, float *hue, float *sat, float *inten) {
  const float r = (float)R / 255.0f, g = (float)G / 255.0f, b = (float)B / 255.0f;
  const float i = (r + g + b) / 3.0f;
  float h, s;
  // Grey has no hue: it is reported as -1, with saturation 0.
  if (R == G && G == B) {
    h = -1.0f;
    s = 0.0f;
  } else {
    if (G != B) {
      // G differs from B here, so the divisor is nonzero.
      const float t = (2.0f * r - g - b) / (g - b);
      const float a = FATAN(t / FSQRT(3.0f));
      // When G exceeds B the hue lies in (0, π); otherwise π is added, giving (π, 2π).
      h = G > B ? (float)(3.141592653589793 / 2.0 - a) : (float)(3.141592653589793 / 2.0 - a + 3.141592653589793);
    } else {
      h = R > B ? 0.0f : 3.1415927f;
    }
    float mn = r < g ? r : g;
    if (b < mn) mn = b;
    // Not all channels are equal here, so r + g + b is positive.
    s = 1.0f - 3.0f * mn / (r + g + b);
  }
  if (hue) *hue = h;
  if (sat) *sat = s;
  if (inten) *inten = i;
  return i;
}

SP_EXPORT void region_hsigaussian(const SkinImage *image, const SkinImage *mask, MLong v, float *rec) {
  if (image == nullptr || mask == nullptr || rec == nullptr || mask->height < 3) return;
  float sum[3] = {0, 0, 0};
  MLong n = 0;
  // Runs the same traversal of interior matching pixels for both passes, giving each pixel's HSI
  // triple to `fn`.
  auto each = [&](auto fn) {
    for (MLong y = 1; y < mask->height - 1 && y < image->height; ++y)
      for (MLong x = 1; x < mask->width - 1 && x < image->width; ++x)
        if (mask->rows[y][x * mask->nChannels] == v) {
          const MByte *q = image->rows[y] + x * image->nChannels;
          float hsi[3];
          // The image's first byte is passed as blue and its third as red.
          RGB2HSI(q[2], q[1], q[0], &hsi[0], &hsi[1], &hsi[2]);
          fn(hsi);
        }
  };
  each([&](const float *hsi) {
    // An undefined hue (-1) is left out of the hue sum.
    if (hsi[0] >= 0.0f) sum[0] += hsi[0];
    sum[1] += hsi[1];
    sum[2] += hsi[2];
    ++n;
  });
  if (n == 0) return;  // an empty region leaves the record as it was
  for (int j = 0; j < 3; ++j) rec[j] = sum[j] / (float)n;
  float dev[3] = {0, 0, 0};
  each([&](const float *hsi) {
    if (hsi[0] >= 0.0f) dev[0] += (hsi[0] - rec[0]) * (hsi[0] - rec[0]);
    dev[1] += (hsi[1] - rec[1]) * (hsi[1] - rec[1]);
    dev[2] += (hsi[2] - rec[2]) * (hsi[2] - rec[2]);
  });
  for (int j = 0; j < 3; ++j) rec[3 + j] = dev[j] / (float)n;
}

// Counts and total are reset first, so any early return leaves counts null; otherwise counts holds
// bins³ cells allocated from `mem`, which the caller frees. With 32 bins the step is 8 and the
// third byte is the most significant digit.
SP_EXPORT void region_histgram(MHandle mem, const SkinImage *image, const SkinImage *mask, MLong v,
                               SkinHistogram *hist) {
  if (hist == nullptr) return;
  hist->counts = nullptr;
  hist->total = 0;
  const MLong n = hist->bins;
  if (image == nullptr || mask == nullptr || n < 1 || n > 256) return;
  const MLong step = 256 / n;
  const MLong cells = n * n * n;
  hist->counts = static_cast<MLong *>(MMemAlloc(mem, cells * (MLong)sizeof(MLong)));
  if (hist->counts == nullptr) return;
  std::memset(hist->counts, 0, (size_t)cells * sizeof(MLong));
  for (MLong y = 0; y < mask->height && y < image->height; ++y)
    for (MLong x = 0; x < mask->width && x < image->width; ++x)
      if (mask->rows[y][x * mask->nChannels] == v) {
        const MByte *q = image->rows[y] + x * image->nChannels;
        MLong b = n * (n * (q[2] / step) + q[1] / step) + q[0] / step;
        if (b >= cells) b = cells - 1;  // bin widths that do not divide 256 leave a short last bin
        hist->counts[b]++;
        hist->total++;
      }
}

// Works only on 32-bit single-channel images: labels the components of pixels other than 255 - v
// and sets every one to 255 that neither touches the image edge nor is marked open.
SP_EXPORT void region_filling(MHandle mem, SkinImage *image, MLong v) {
  if (image == nullptr || image->depth != 32 || image->nChannels != 1) return;
  const MLong w = image->width, h = image->height;
  const MLong bg = 255 - v;
  SkinImage *labels = createimg(mem, w, h, 32, 1);
  if (labels == nullptr) return;
  SkinRegion *regions = nullptr;
  const MLong n = connectivity_labeling2(mem, image, bg, labels, &regions);
  // One byte per region; if the allocation fails nothing is filled, but labels and regions are
  // still freed.
  MByte *open = n > 0 ? static_cast<MByte *>(MMemAlloc(mem, n)) : nullptr;
  if (open != nullptr) {
    // Row 0 and column 0 carry no labels: a region whose pixels touch a non-background pixel
    // there continues into the edge and is open, like one that reaches the last row or column.
    std::memset(open, 0, (size_t)n);
    auto markFrom = [&](MLong x, MLong y) {
      if (skin_i32(image, x, y)[0] == bg) return;
      for (MLong dy = -1; dy <= 1; ++dy)
        for (MLong dx = -1; dx <= 1; ++dx) {
          const MLong nx = x + dx, ny = y + dy;
          if (nx < 1 || ny < 1 || nx >= w || ny >= h || skin_i32(image, nx, ny)[0] == bg) continue;
          // The neighbour is non-background in row and column 1 or beyond, so its label is at
          // least 1.
          open[skin_i32(labels, nx, ny)[0] - 1] = 1;
        }
    };
    for (MLong x = 0; x < w; ++x) markFrom(x, 0);
    for (MLong y = 0; y < h; ++y) markFrom(0, y);
    for (MLong r = 0; r < n; ++r) {
      const SkinRegion &g = regions[r];
      // Skips open regions and those whose box touches any image edge.
      if (open[r] || g.left == 0 || g.top == 0 || g.right == w - 1 || g.bottom == h - 1) continue;
      for (MLong y = g.top; y <= g.bottom; ++y)
        for (MLong x = g.left; x <= g.right; ++x)
          if (skin_i32(image, x, y)[0] != bg && skin_i32(labels, x, y)[0] == g.label) skin_i32(image, x, y)[0] = 255;
    }
    MMemFree(mem, open);
  }
  if (regions) MMemFree(mem, regions);
  release_img(mem, &labels);
}

// Half the sum, over three channels, of squared distance divided by variance: a distance of 2 with
// variance 4 on one channel, others 0, gives 0.5.
SP_EXPORT float pGauss(const float *x, const float *rec) {
  float s = 0.0f;
  for (int i = 0; i < 3; ++i) s += (x[i] - rec[i]) * (x[i] - rec[i]) / rec[3 + i];
  return 0.5f * s;
}

SP_EXPORT float p(const float *x, float *rec) {
  // The normaliser 2π·√(v0·v1·v2) is cached in rec[6] on the first call that finds it 0, so `rec`
  // must be writable.
  if (rec[6] == 0.0f) rec[6] = 6.2831855f * FSQRT(rec[3]) * FSQRT(rec[4]) * FSQRT(rec[5]);
  float s = 0.0f;
  for (int i = 0; i < 3; ++i) s += (x[i] - rec[i]) * (x[i] - rec[i]) / rec[3 + i];
  return (1.0f / rec[6]) * FEXP(-0.5f * s);
}

SP_EXPORT float pGaussHSI(const float *x, float *rec) {
  if (rec[6] == 0.0f) rec[6] = 6.2831855f * FSQRT(rec[3]) * FSQRT(rec[4]) * FSQRT(rec[5]);
  const float d = x[0] - rec[0], ds = x[1] - rec[1], di = x[2] - rec[2];
  const float num = (d < 0 ? -d : d) + 2.0f * (ds < 0 ? -ds : ds) + (di < 0 ? -di : di);
  // Absolute distances with saturation counted twice, divided by the variances weighted the same
  // way and by 3: equal inputs give 1, and the value falls toward 0 as the distance grows.
  return FEXP(-(num / (rec[3] + 2.0f * rec[4] + rec[5])) / 3.0f);
}

}  // extern "C"
