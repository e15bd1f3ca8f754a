// A deterministic photo-like RGB picture: smooth shaded areas, soft and hard edges, fine
// texture and sensor-like noise, so encoders meet the mix of blocks a photograph gives them.
#ifndef SP_TESTS_PHOTO_LIKE_H
#define SP_TESTS_PHOTO_LIKE_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace pl {

inline std::vector<uint8_t> PhotoLike(long w, long h, uint32_t seed) {
  std::vector<uint8_t> px(static_cast<size_t>(3 * w * h));
  uint32_t s = seed * 2654435761u + 1;
  auto rnd = [&]() {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    return static_cast<double>(s) / 4294967296.0;
  };
  struct Disc {
    double x, y, r, soft, col[3];
  } discs[12];
  for (Disc &d : discs) {
    d.x = rnd() * w, d.y = rnd() * h, d.r = (0.05 + 0.3 * rnd()) * static_cast<double>(w < h ? w : h) + 1;
    d.soft = rnd() < 0.5 ? 0.5 : 2 + 10 * rnd();
    for (double &c : d.col) c = 30 + 200 * rnd();
  }
  const double fx = 0.02 + 0.05 * rnd(), fy = 0.02 + 0.05 * rnd(), tex = 0.6 + 0.8 * rnd();
  const double base[3] = {90 + 80 * rnd(), 90 + 80 * rnd(), 90 + 80 * rnd()};
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      double v[3];
      for (int c = 0; c < 3; ++c)
        v[c] = base[c] + 40 * std::sin(x * fx + c) * std::cos(y * fy - 0.5 * c) + 25.0 * y / (h + 1);
      for (const Disc &d : discs) {
        const double dist = std::sqrt((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y));
        double a = (d.r - dist) / d.soft + 0.5;
        a = a < 0 ? 0 : a > 1 ? 1 : a;
        for (int c = 0; c < 3; ++c) v[c] = v[c] * (1 - a) + d.col[c] * a;
      }
      const double t = 6 * std::sin(x * tex) * std::sin(y * tex * 1.3);  // fine texture
      for (int c = 0; c < 3; ++c) {
        const double n = (rnd() + rnd() + rnd() - 1.5) * 4;  // noise
        const double o = v[c] + t + n;
        px[static_cast<size_t>(3 * (y * w + x) + c)] = static_cast<uint8_t>(o < 0 ? 0 : o > 255 ? 255 : o + 0.5);
      }
    }
  return px;
}

// Peak signal-to-noise ratio in dB of two equal-sized byte images.
inline double Psnr(const uint8_t *a, const uint8_t *b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

}  // namespace pl

#endif
