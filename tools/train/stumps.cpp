// Stump features of the nose and mouth cascades (see stumps.h).
#include "stumps.h"

#include <algorithm>
#include <sstream>

namespace train {

// Draws one random feature of two or three rectangles inside the PW by PH window, each drawn side
// at least m. The first rectangle spans the whole pattern with weight -1 and the others get weight
// 2 or 3, so every stump sums to zero on a flat patch: for halves, -2wh + 2wh = 0.
Stump RandomStump(std::mt19937 &rng, int m) {
  // Draws uniformly from lo..hi by modulo, and returns lo when the range is empty.
  auto uni = [&](int lo, int hi) { return hi < lo ? lo : lo + int(rng() % uint32_t(hi - lo + 1)); };
  Stump f;
  switch (rng() % 5) {
    case 0: {  // left or right half against the whole
      const int w = uni(m, PW / 2), h = uni(m, PH), x = uni(0, PW - 2 * w), y = uni(0, PH - h);
      f.rects = {{x, y, 2 * w, h, -1}, {x + int(rng() & 1) * w, y, w, h, 2}};
      break;
    }
    case 1: {  // top or bottom half
      const int w = uni(m, PW), h = uni(m, PH / 2), x = uni(0, PW - w), y = uni(0, PH - 2 * h);
      f.rects = {{x, y, w, 2 * h, -1}, {x, y + int(rng() & 1) * h, w, h, 2}};
      break;
    }
    case 2: {  // a third across
      const int w = uni(m, PW / 3), h = uni(m, PH), x = uni(0, PW - 3 * w), y = uni(0, PH - h);
      f.rects = {{x, y, 3 * w, h, -1}, {x + int(rng() % 3u) * w, y, w, h, 3}};
      break;
    }
    case 3: {  // a third down
      const int w = uni(m, PW), h = uni(m, PH / 3), x = uni(0, PW - w), y = uni(0, PH - 3 * h);
      f.rects = {{x, y, w, 3 * h, -1}, {x, y + int(rng() % 3) * h, w, h, 3}};
      break;
    }
    default: {  // diagonal quarters
      const int w = uni(m, PW / 2), h = uni(m, PH / 2), x = uni(0, PW - 2 * w), y = uni(0, PH - 2 * h);
      if (rng() & 1)
        f.rects = {{x, y, 2 * w, 2 * h, -1}, {x, y, w, h, 2}, {x + w, y + h, w, h, 2}};
      else
        f.rects = {{x, y, 2 * w, 2 * h, -1}, {x + w, y, w, h, 2}, {x, y + h, w, h, 2}};
    }
  }
  return f;
}

std::string StumpsText(const std::vector<PStage> &c) {
  std::ostringstream o;
  // Seventeen digits let the doubles read back unchanged.
  o.precision(17);
  o << "window " << PW << " " << PH << "\n";
  for (const PStage &s : c) {
    // The stage threshold is printed in leaf units, as a fraction of kLeafOne.
    o << "stage " << double(s.thr) / kLeafOne << " " << s.stumps.size() << "\n";
    for (const Stump &f : s.stumps) {
      o << "stump " << f.thr << " " << f.left << " " << f.right << " " << f.rects.size() << "\n";
      for (const PRect &r : f.rects) o << r.x << " " << r.y << " " << r.w << " " << r.h << " " << r.weight << "\n";
    }
  }
  return o.str();
}

// The first P of the M values are positives and the rest negatives. Their weights are binned into
// 64 bins over [a, b], and each bin boundary is scored as a split. An empty or NaN range returns
// the default split.
StumpSplit BestSplit(const float *values, int P, int M, const double *wt, double a, double b,
                     const std::vector<double> &kern) {
  constexpr int B = 64;
  StumpSplit out;
  if (!(b > a)) return out;
  double wp[B] = {0}, wn[B] = {0};
  for (int m = 0; m < M; m++) {
    // Values at or beyond b, or below a, fall into the edge bins.
    const int bin = std::clamp(int((values[m] - a) / (b - a) * B), 0, B - 1);
    (m < P ? wp : wn)[bin] += wt[m];
  }
  if (!kern.empty()) {
    const int R = int(kern.size() / 2);
    double sp[B] = {0}, sn[B] = {0};
    for (int i = 0; i < B; i++) {
      // The norm covers only taps that land inside, so each bin's weight is spread out whole.
      double norm = 0;
      for (int j = -R; j <= R; j++)
        if (i + j >= 0 && i + j < B) norm += kern[size_t(j + R)];
      for (int j = -R; j <= R; j++)
        if (i + j >= 0 && i + j < B)
          sp[i + j] += wp[i] * kern[size_t(j + R)] / norm, sn[i + j] += wn[i] * kern[size_t(j + R)] / norm;
    }
    std::copy(sp, sp + B, wp);
    std::copy(sn, sn + B, wn);
  }
  double tp = 0, tn = 0;
  for (int i = 0; i < B; i++) tp += wp[i], tn += wn[i];
  double lp = 0, ln = 0;
  for (int s = 1; s < B; s++) {
    lp += wp[s - 1], ln += wn[s - 1];
    const double rp = tp - lp, rn = tn - ln;
    // Each side scores W - D²/W, its weighted squared error around the leaf value D/W. For
    // example, lp=3 and ln=1 gives 4 - 4/4 = 3. The 1e-12 keeps an empty side finite.
    const double e =
        (lp + ln) - (lp - ln) * (lp - ln) / (lp + ln + 1e-12) + (rp + rn) - (rp - rn) * (rp - rn) / (rp + rn + 1e-12);
    if (e < out.err) {
      out.err = e;
      // The threshold is bin boundary s; with a=0, b=1 and s=16 it is 0.25.
      out.thr = a + (b - a) * s / B;
      out.left = (lp - ln) / (lp + ln + 1e-12);
      out.right = (rp - rn) / (rp + rn + 1e-12);
    }
  }
  return out;
}

}  // namespace train
