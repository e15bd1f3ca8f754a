// Colour clustering of the skin toolkit: the two-class k-means that seeds a face region from the
// centre of its rectangle, its masked and three-class variants, k-class k-means with grey-level
// quantile starts, and a diagonal Gaussian mixture fitted by expectation-maximisation. Every loop
// stops after a fixed number of passes, and an empty class keeps its centre.
#include <cmath>
#include <cstring>

#include "ase_base.h"

namespace {

struct Sum3 {
  int64_t c[3] = {0, 0, 0};
  int64_t n = 0;
  void add(const MByte *p) {
    c[0] += p[0];
    c[1] += p[1];
    c[2] += p[2];
    ++n;
  }
};

inline MLong Dist2(const MByte *p, const MLong *m) {
  const MLong d0 = p[0] - m[0], d1 = p[1] - m[1], d2 = p[2] - m[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// Two-class k-means over the pixels that `in(x, y)` admits (all of them, or a region's). The seed
// is the central third of the image; returns -2 when the seed is empty or covers every pixel.
template <class In>
MLong TwoClass(const SkinImage *image, SkinImage *mask, In in) {
  const MLong w = image->width, h = image->height;
  Sum3 total;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      skin_px(mask, x, y)[0] = 0;
      if (in(x, y)) total.add(skin_px(image, x, y));
    }
  if (h / 3 >= (2 * h) / 3) return -2;
  Sum3 seed;
  for (MLong y = h / 3; y < (2 * h) / 3; ++y)
    for (MLong x = w / 3; x < (2 * w) / 3; ++x)
      if (in(x, y)) {
        skin_px(mask, x, y)[0] = 255;
        seed.add(skin_px(image, x, y));
      }
  if (seed.n == 0 || seed.n == total.n) return -2;
  MLong fg[3], bg[3];
  for (int j = 0; j < 3; ++j) {
    fg[j] = (MLong)(seed.c[j] / seed.n);
    bg[j] = (MLong)((total.c[j] - seed.c[j]) / (total.n - seed.n));
  }
  MLong prevChanges = 0, prevA = 0;
  for (int pass = 0; pass < SKIN_KMEANS_MAX_PASSES; ++pass) {
    MLong changes = 0;
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        if (!in(x, y)) continue;
        const MByte *q = skin_px(image, x, y);
        MByte *m = skin_px(mask, x, y);
        const MLong d = Dist2(q, fg) - Dist2(q, bg);
        if (*m == 0 && d < 0) {
          *m = 255;
          ++changes;
        } else if (*m == 255 && d >= 1) {
          *m = 0;
          ++changes;
        }
      }
    const MLong a = (changes + prevChanges) >> 1;
    const MLong diff = prevA - a;
    if (diff < 5 && diff > -5) break;
    prevA = a;
    prevChanges = changes;
    Sum3 f;
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x)
        if (in(x, y) && skin_px(mask, x, y)[0] == 255) f.add(skin_px(image, x, y));
    if (f.n == 0 || f.n == total.n) continue;
    for (int j = 0; j < 3; ++j) {
      fg[j] = (MLong)(f.c[j] / f.n);
      bg[j] = (MLong)((total.c[j] - f.c[j]) / (total.n - f.n));
    }
  }
  return 0;
}

bool Fits(const SkinImage *image, const SkinImage *mask) {
  return image != nullptr && mask != nullptr && image->nChannels >= 3 && image->width == mask->width &&
         image->height == mask->height;
}

}  // namespace

extern "C" {

SP_EXPORT void kmeans(const SkinImage *image, SkinImage *mask) {
  if (!Fits(image, mask)) return;
  TwoClass(image, mask, [](MLong, MLong) { return true; });
}

SP_EXPORT MLong kmeans_local(const SkinImage *image, const SkinImage *region, SkinImage *labels) {
  if (!Fits(image, labels) || region == nullptr || region->width != image->width || region->height != image->height)
    return -3;
  std::memset(labels->imageData, 0, (size_t)labels->imageSize);
  return TwoClass(image, labels, [&](MLong x, MLong y) { return skin_px(region, x, y)[0] >= 255; });
}

SP_EXPORT MLong kmeans3(const SkinImage *image, SkinImage *labels) {
  if (!Fits(image, labels)) return 0;
  const MLong w = image->width, h = image->height;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MByte v = y < h / 3 ? 128 : 0;
      if (y >= h / 3 && y < (2 * h) / 3 && x >= w / 3 && x < (2 * w) / 3) v = 255;
      labels->rows[y][x * labels->nChannels] = v;
    }
  static const MByte kLabel[3] = {255, 128, 0};
  MLong mean[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  auto means = [&]() {
    Sum3 s[3];
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const MByte l = labels->rows[y][x * labels->nChannels];
        s[l == 255 ? 0 : l == 128 ? 1 : 2].add(image->rows[y] + x * image->nChannels);
      }
    for (int k = 0; k < 3; ++k)
      if (s[k].n > 0)  // an empty class keeps its mean
        for (int j = 0; j < 3; ++j) mean[k][j] = (MLong)(s[k].c[j] / s[k].n);
  };
  means();
  MLong changes = 0;
  for (int pass = 0; pass < SKIN_KMEANS_MAX_PASSES; ++pass) {
    changes = 0;
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const MByte *q = image->rows[y] + x * image->nChannels;
        float d[3];
        for (int k = 0; k < 3; ++k) d[k] = (float)LSQRT((MDWord)Dist2(q, mean[k]));
        MByte *l = &labels->rows[y][x * labels->nChannels];
        for (int k = 0; k < 3; ++k)
          if (d[k] < d[(k + 1) % 3] && d[k] < d[(k + 2) % 3] && *l != kLabel[k]) {
            *l = kLabel[k];
            ++changes;
          }
      }
    if (changes < 5) break;
    means();
  }
  return changes;
}

SP_EXPORT MLong kmeansInitial_local(MHandle mem, const SkinImage *image, const SkinImage *mask, MLong k,
                                    MLong *centres) {
  if (image == nullptr || centres == nullptr || k < 1 || k > 256 || image->nChannels < 3) return -3;
  if (mask != nullptr && (mask->width != image->width || mask->height != image->height)) return -3;
  SkinImage *grey = createimg(mem, image->width, image->height, 8, 1);
  MLong *work = static_cast<MLong *>(MMemAlloc(mem, (256 + k + 4 * k) * (MLong)sizeof(MLong)));
  int64_t *sums = static_cast<int64_t *>(MMemAlloc(mem, 4 * k * (MLong)sizeof(int64_t)));
  if (grey == nullptr || work == nullptr || sums == nullptr) {
    if (sums) MMemFree(mem, sums);
    if (work) MMemFree(mem, work);
    release_img(mem, &grey);
    return -1;
  }
  rgb2grey(image, grey);
  MLong *hist = work, *t = work + 256;
  std::memset(hist, 0, 256 * sizeof(MLong));
  for (MLong y = 0; y < image->height; ++y)
    for (MLong x = 0; x < image->width; ++x)
      if (mask == nullptr || skin_px(mask, x, y)[0] >= 255) hist[grey->rows[y][x]]++;
  int64_t N = 0;
  for (int i = 0; i < 256; ++i) N += hist[i];
  // Boundaries at the k-quantiles of the grey levels; one the histogram ends before stays at 256
  // (no grey level reaches it).
  for (MLong i = 0; i < k - 1; ++i) t[i] = 256;
  MLong b = 0;
  int64_t c = 0;
  for (MLong i = 0; i < k - 1 && b < 256; ++i) {
    const int64_t target = ((i + 1) * N) / k;
    c += hist[b];
    while (c < target && b < 255) c += hist[++b];
    if (c < target) break;
    t[i] = b++;
  }
  std::memset(sums, 0, (size_t)4 * k * sizeof(int64_t));
  for (MLong y = 0; y < image->height; ++y)
    for (MLong x = 0; x < image->width; ++x) {
      if (mask != nullptr && skin_px(mask, x, y)[0] != 255) continue;
      const MLong g = grey->rows[y][x];
      MLong cls = 0;
      for (MLong j = k - 2; j >= 0; --j)
        if (g >= t[j]) {
          cls = j + 1;
          break;
        }
      const MByte *q = skin_px(image, x, y);
      for (int j = 0; j < 3; ++j) sums[4 * cls + j] += q[j];
      sums[4 * cls + 3]++;
    }
  std::memset(centres, 0, (size_t)3 * k * sizeof(MLong));
  for (MLong i = 0; i < k; ++i)
    if (sums[4 * i + 3] > 0)
      for (int j = 0; j < 3; ++j) centres[3 * i + j] = (MLong)(sums[4 * i + j] / sums[4 * i + 3]);
  MMemFree(mem, sums);
  MMemFree(mem, work);
  release_img(mem, &grey);
  return 0;
}

SP_EXPORT MLong kmeansInitial(MHandle mem, const SkinImage *image, MLong k, MLong *centres) {
  return kmeansInitial_local(mem, image, nullptr, k, centres);
}

SP_EXPORT MLong kmeansNew_local(MHandle mem, const SkinImage *image, const SkinImage *mask, MLong k,
                                SkinImage *labels) {
  if (labels == nullptr || k < 2 || k > 256) return -3;
  if (image == nullptr || image->nChannels < 3 || labels->width != image->width ||
      labels->height != image->height)
    return -3;
  const MLong ch = image->nChannels;
  MLong *centres = static_cast<MLong *>(MMemAlloc(mem, 3 * k * (MLong)sizeof(MLong)));
  int64_t *sums = static_cast<int64_t *>(MMemAlloc(mem, (ch + 1) * k * (MLong)sizeof(int64_t)));
  MLong *cur = static_cast<MLong *>(MMemAlloc(mem, ch * k * (MLong)sizeof(MLong)));
  if (centres == nullptr || sums == nullptr || cur == nullptr) {
    if (cur) MMemFree(mem, cur);
    if (sums) MMemFree(mem, sums);
    if (centres) MMemFree(mem, centres);
    return -1;
  }
  kmeansInitial_local(mem, image, mask, k, centres);
  for (MLong i = 0; i < k; ++i)
    for (MLong j = 0; j < ch; ++j) cur[i * ch + j] = j < 3 ? centres[3 * i + j] : 0;
  int64_t prevJ = 0;
  for (int pass = 0; pass < SKIN_KMEANS_MAX_PASSES; ++pass) {
    std::memset(sums, 0, (size_t)(ch + 1) * k * sizeof(int64_t));
    for (MLong y = 0; y < image->height; ++y)
      for (MLong x = 0; x < image->width; ++x) {
        if (mask != nullptr && skin_px(mask, x, y)[0] != 255) continue;
        const MByte *q = skin_px(image, x, y);
        int64_t best = 10000000;
        MLong bi = 0;
        for (MLong i = 0; i < k; ++i) {
          int64_t d = 0;
          for (MLong j = 0; j < ch; ++j) d += (int64_t)(q[j] - cur[i * ch + j]) * (q[j] - cur[i * ch + j]);
          if (d < best) {
            best = d;
            bi = i;
          }
        }
        labels->rows[y][x * labels->nChannels] = (MByte)(bi < k - 1 ? bi : k - 1);
        for (MLong j = 0; j < ch; ++j) sums[bi * (ch + 1) + j] += q[j];
        sums[bi * (ch + 1) + ch]++;
      }
    for (MLong i = 0; i < k; ++i)
      if (sums[i * (ch + 1) + ch] > 0)
        for (MLong j = 0; j < ch; ++j) cur[i * ch + j] = (MLong)(sums[i * (ch + 1) + j] / sums[i * (ch + 1) + ch]);
    int64_t J = 0;
    for (MLong y = 0; y < image->height; ++y)
      for (MLong x = 0; x < image->width; ++x) {
        if (mask != nullptr && skin_px(mask, x, y)[0] != 255) continue;
        const MByte *q = skin_px(image, x, y);
        const MLong l = labels->rows[y][x * labels->nChannels];
        for (MLong j = 0; j < ch; ++j) J += (int64_t)(q[j] - cur[l * ch + j]) * (q[j] - cur[l * ch + j]);
      }
    const int64_t d = J - prevJ;
    if (d <= 99 && d >= -99) break;
    prevJ = J;
  }
  MMemFree(mem, cur);
  MMemFree(mem, sums);
  MMemFree(mem, centres);
  return 0;
}

SP_EXPORT MLong kmeansNew(MHandle mem, const SkinImage *image, MLong k, SkinImage *labels) {
  return kmeansNew_local(mem, image, nullptr, k, labels);
}

SP_EXPORT MLong release_emStruct(MHandle mem, SkinEM *em) {
  if (em == nullptr) return -1;
  if (em->weights) MMemFree(mem, em->weights);
  if (em->means) MMemFree(mem, em->means);
  if (em->vars) MMemFree(mem, em->vars);
  em->weights = nullptr;
  em->means = nullptr;
  em->vars = nullptr;
  return 0;
}

}  // extern "C"

namespace {

struct Mixture {
  MLong k, d;
  float *w;
  MLong *mu, *var;
};

// Density of one component at x; 0 for a component whose variances multiply to 0.
float Density(const Mixture &m, MLong c, const MByte *x, bool integerQuotient, float s0) {
  float prod = 1.0f;
  for (MLong j = 0; j < m.d; ++j) prod *= (float)m.var[c * m.d + j];
  const float sd = FSQRT(prod);
  if (!(sd > 0.0f)) return 0.0f;
  float q = 0.0f;
  for (MLong j = 0; j < m.d; ++j) {
    const MLong v = m.var[c * m.d + j];
    if (v == 0) continue;
    const MLong diff = x[j] - m.mu[c * m.d + j];
    q += integerQuotient ? (float)((diff * diff) / v) : (float)(diff * diff) / (float)v;
  }
  return m.w[c] * FEXP(-0.5f * q) / (s0 * sd);
}

float LogLikelihood(const Mixture &m, const SkinImage *image, const SkinImage *mask, float s0) {
  float L = 0.0f;
  for (MLong y = 0; y < image->height; ++y)
    for (MLong x = 0; x < image->width; ++x) {
      if (skin_px(mask, x, y)[0] <= 254) continue;
      float s = 0.0f;
      for (MLong c = 0; c < m.k; ++c) s += Density(m, c, skin_px(image, x, y), true, s0);
      L += FLOG(s);
    }
  return L;
}

}  // namespace

extern "C" {

SP_EXPORT MLong ExpectationMax(MHandle mem, const SkinImage *image, const SkinImage *mask, SkinEM *em) {
  if (image == nullptr || mask == nullptr || em == nullptr || em->d != image->nChannels || em->k < 2 ||
      em->k > 256 || mask->width != image->width || mask->height != image->height || image->nChannels < 3 ||
      em->weights == nullptr || em->means == nullptr || em->vars == nullptr)
    return -3;
  const MLong k = em->k, d = em->d;
  SkinImage *labels = createimg(mem, image->width, image->height, 8, 1);
  SkinImage *resp = createimg(mem, image->width, image->height, 32, k);
  float *wts = static_cast<float *>(MMemAlloc(mem, 2 * k * (MLong)sizeof(float)));
  MLong *par = static_cast<MLong *>(MMemAlloc(mem, 4 * k * d * (MLong)sizeof(MLong)));
  double *acc = static_cast<double *>(MMemAlloc(mem, (k * d + k) * (MLong)sizeof(double)));
  MLong result = 0;
  if (labels == nullptr || resp == nullptr || wts == nullptr || par == nullptr || acc == nullptr) {
    result = -1;
  } else if (kmeansNew_local(mem, image, mask, k, labels) == -1) {
    result = -1;
  } else {
    Mixture cur{k, d, wts, par, par + k * d}, nxt{k, d, wts + k, par + 2 * k * d, par + 3 * k * d};
    std::memset(par, 0, (size_t)4 * k * d * sizeof(MLong));
    std::memset(acc, 0, (size_t)(k * d + k) * sizeof(double));
    // Start: the k-means classes' shares, integer means and integer variances about them.
    int64_t N = 0;
    for (MLong y = 0; y < image->height; ++y)
      for (MLong x = 0; x < image->width; ++x) {
        if (skin_px(mask, x, y)[0] <= 254) continue;
        const MLong l = labels->rows[y][x];
        const MByte *q = skin_px(image, x, y);
        ++N;
        acc[k * d + l] += 1.0;
        for (MLong j = 0; j < d; ++j) acc[l * d + j] += q[j];
      }
    if (N == 0) {
      result = -5;
    } else {
      for (MLong c = 0; c < k; ++c) {
        const int64_t nc = (int64_t)acc[k * d + c];
        cur.w[c] = (float)nc / (float)N;
        for (MLong j = 0; j < d; ++j) cur.mu[c * d + j] = nc > 0 ? (MLong)((int64_t)acc[c * d + j] / nc) : 0;
      }
      std::memset(acc, 0, (size_t)k * d * sizeof(double));
      for (MLong y = 0; y < image->height; ++y)
        for (MLong x = 0; x < image->width; ++x) {
          if (skin_px(mask, x, y)[0] <= 254) continue;
          const MLong l = labels->rows[y][x];
          const MByte *q = skin_px(image, x, y);
          for (MLong j = 0; j < d; ++j) {
            const double diff = q[j] - cur.mu[l * d + j];
            acc[l * d + j] += diff * diff;
          }
        }
      for (MLong c = 0; c < k; ++c) {
        const int64_t nc = (int64_t)acc[k * d + c];
        for (MLong j = 0; j < d; ++j) cur.var[c * d + j] = nc > 0 ? (MLong)((int64_t)acc[c * d + j] / nc) : 0;
      }
      const float s0 = FSQRT(6.2831855f);
      float L0 = LogLikelihood(cur, image, mask, s0);
      for (int it = 0; it < SKIN_EM_MAX_ITERATIONS; ++it) {
        // E-step: responsibilities of each masked pixel.
        std::memset(resp->imageData, 0, (size_t)resp->imageSize);
        for (MLong y = 0; y < image->height; ++y)
          for (MLong x = 0; x < image->width; ++x) {
            if (skin_px(mask, x, y)[0] <= 254) continue;
            float *r = reinterpret_cast<float *>(skin_i32(resp, x, y));
            float s = 0.0f;
            for (MLong c = 0; c < k; ++c) s += (r[c] = Density(cur, c, skin_px(image, x, y), false, s0));
            for (MLong c = 0; c < k; ++c) r[c] = s != 0.0f ? r[c] / s : 0.0f;
          }
        // M-step: weights, truncated means, then variances about those means.
        std::memset(acc, 0, (size_t)(k * d + k) * sizeof(double));
        for (MLong y = 0; y < image->height; ++y)
          for (MLong x = 0; x < image->width; ++x) {
            if (skin_px(mask, x, y)[0] <= 254) continue;
            const float *r = reinterpret_cast<const float *>(skin_i32(resp, x, y));
            const MByte *q = skin_px(image, x, y);
            for (MLong c = 0; c < k; ++c) {
              acc[k * d + c] += r[c];
              for (MLong j = 0; j < d; ++j) acc[c * d + j] += r[c] * q[j];
            }
          }
        for (MLong c = 0; c < k; ++c) {
          const double R = acc[k * d + c];
          nxt.w[c] = (float)(R / (double)N);
          for (MLong j = 0; j < d; ++j) nxt.mu[c * d + j] = R != 0.0 ? (MLong)(acc[c * d + j] / R) : 0;
        }
        std::memset(acc, 0, (size_t)k * d * sizeof(double));
        for (MLong y = 0; y < image->height; ++y)
          for (MLong x = 0; x < image->width; ++x) {
            if (skin_px(mask, x, y)[0] <= 254) continue;
            const float *r = reinterpret_cast<const float *>(skin_i32(resp, x, y));
            const MByte *q = skin_px(image, x, y);
            for (MLong c = 0; c < k; ++c)
              for (MLong j = 0; j < d; ++j) {
                const double diff = q[j] - nxt.mu[c * d + j];
                acc[c * d + j] += r[c] * diff * diff;
              }
          }
        for (MLong c = 0; c < k; ++c) {
          const double R = acc[k * d + c];
          for (MLong j = 0; j < d; ++j) nxt.var[c * d + j] = R != 0.0 ? (MLong)(acc[c * d + j] / R) : 0;
        }
        const float L1 = LogLikelihood(nxt, image, mask, s0);
        std::memcpy(cur.w, nxt.w, (size_t)k * sizeof(float));
        std::memcpy(cur.mu, nxt.mu, (size_t)k * d * sizeof(MLong));
        std::memcpy(cur.var, nxt.var, (size_t)k * d * sizeof(MLong));
        const float dl = L1 - L0;
        if (dl < 3.0f && dl > -3.0f) break;
        L0 = L1;
      }
      std::memcpy(em->weights, cur.w, (size_t)k * sizeof(float));
      std::memcpy(em->means, cur.mu, (size_t)k * d * sizeof(MLong));
      std::memcpy(em->vars, cur.var, (size_t)k * d * sizeof(MLong));
    }
  }
  if (acc) MMemFree(mem, acc);
  if (par) MMemFree(mem, par);
  if (wts) MMemFree(mem, wts);
  release_img(mem, &resp);
  release_img(mem, &labels);
  return result;
}

}  // extern "C"
