// Nose and mouth stump cascades of the feature base: Gentle AdaBoost over two- and
// three-rectangle stumps on the kit's nose and mouth windows, written in the feature base's
// layout (through the OpenCV stump text, see featurebase.h) and measured with its engine.
#include "parts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "fb_haar.h"
#include "featurebase.h"

namespace train {

namespace {

constexpr int PW = 18, PH = 13;  // window of the nose and mouth cascades

struct PWin {
  std::vector<uint8_t> px = std::vector<uint8_t>(PW * PH);
  std::vector<int32_t> I = std::vector<int32_t>((PW + 1) * (PH + 1));
  double norm = 0;  // 1 / (area * standard deviation) over the inner window, 0 when flat
};

void prepare(PWin &w) {
  for (int y = 1; y <= PH; y++)
    for (int x = 1; x <= PW; x++)
      w.I[y * (PW + 1) + x] = w.px[(y - 1) * PW + x - 1] + w.I[(y - 1) * (PW + 1) + x] + w.I[y * (PW + 1) + x - 1] -
                              w.I[(y - 1) * (PW + 1) + x - 1];
  double s = 0, q = 0;
  const double area = (PW - 2) * (PH - 2);
  for (int y = 1; y < PH - 1; y++)
    for (int x = 1; x < PW - 1; x++) s += w.px[y * PW + x], q += double(w.px[y * PW + x]) * w.px[y * PW + x];
  const double var = q / area - (s / area) * (s / area);
  w.norm = var > 0 ? 1.0 / (area * std::sqrt(var)) : 0;
}

double bilinear(const Grey &g, double x, double y) {
  x = std::clamp(x, 0.0, double(g.w - 1));
  y = std::clamp(y, 0.0, double(g.h - 1));
  const int x0 = std::min(int(x), g.w - 2), y0 = std::min(int(y), g.h - 2);
  const double fx = x - x0, fy = y - y0;
  return (g.at(x0, y0) * (1 - fx) + g.at(x0 + 1, y0) * fx) * (1 - fy) + (g.at(x0, y0 + 1) * (1 - fx) + g.at(x0 + 1, y0 + 1) * fx) * fy;
}

// The PW x PH window centred on (cx, cy), `w` pixels wide, upright by `roll`, 4 x 4 samples a pixel.
PWin sample(const Grey &g, double cx, double cy, double w, double roll, bool mirror) {
  PWin out;
  const double k = w / PW, t = roll * M_PI / 180, c = std::cos(t), s = std::sin(t);
  for (int v = 0; v < PH; v++)
    for (int u = 0; u < PW; u++) {
      double acc = 0;
      for (int sy = 0; sy < 4; sy++)
        for (int sx = 0; sx < 4; sx++) {
          double du = (u + (sx + 0.5) / 4 - PW / 2.0) * k;
          const double dv = (v + (sy + 0.5) / 4 - PH / 2.0) * k;
          if (mirror) du = -du;
          acc += bilinear(g, cx + c * du - s * dv - 0.5, cy + s * du + c * dv - 0.5);
        }
      out.px[size_t(v) * PW + size_t(u)] = uint8_t(std::clamp(acc / 16 + 0.5, 0.0, 255.0));
    }
  prepare(out);
  return out;
}

void photometric(PWin &w, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(0, 1);
  const double gain = 0.7 + 0.6 * u(rng), bias = 40 * (u(rng) - 0.5), gamma = std::exp(u(rng) - 0.5);
  const double noise = u(rng) < 0.3 ? 4 * u(rng) : 0;
  std::normal_distribution<double> N(0, 1);
  for (auto &p : w.px) {
    double v = 255 * std::pow(p / 255.0, gamma);
    v = gain * v + bias + (noise > 0 ? noise * N(rng) : 0);
    p = uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
  }
  prepare(w);
}

struct PRect {
  int x, y, w, h, weight;
};

struct Stump {
  std::vector<PRect> rects;  // whole (weight -1) first
  double thr = 0, left = 0, right = 0;
};

double value(const Stump &f, const PWin &w) {
  double v = 0;
  for (const PRect &r : f.rects) {
    const int32_t *I = w.I.data();
    const int P = PW + 1;
    v += r.weight * double(I[(r.y + r.h) * P + r.x + r.w] - I[r.y * P + r.x + r.w] - I[(r.y + r.h) * P + r.x] + I[r.y * P + r.x]);
  }
  return v * w.norm;
}

Stump random_feature(std::mt19937 &rng) {
  auto uni = [&](int lo, int hi) { return hi < lo ? lo : lo + int(rng() % uint32_t(hi - lo + 1)); };
  Stump f;
  switch (rng() % 5) {
    case 0: {  // left or right half against the whole
      const int w = uni(1, PW / 2), h = uni(1, PH), x = uni(0, PW - 2 * w), y = uni(0, PH - h);
      f.rects = {{x, y, 2 * w, h, -1}, {x + int(rng() & 1) * w, y, w, h, 2}};
      break;
    }
    case 1: {  // top or bottom half
      const int w = uni(1, PW), h = uni(1, PH / 2), x = uni(0, PW - w), y = uni(0, PH - 2 * h);
      f.rects = {{x, y, w, 2 * h, -1}, {x, y + int(rng() & 1) * h, w, h, 2}};
      break;
    }
    case 2: {  // a third across
      const int w = uni(1, PW / 3), h = uni(1, PH), x = uni(0, PW - 3 * w), y = uni(0, PH - h);
      f.rects = {{x, y, 3 * w, h, -1}, {x + int(rng() % 3u) * w, y, w, h, 3}};
      break;
    }
    case 3: {  // a third down
      const int w = uni(1, PW), h = uni(1, PH / 3), x = uni(0, PW - w), y = uni(0, PH - 3 * h);
      f.rects = {{x, y, w, 3 * h, -1}, {x, y + int(rng() % 3) * h, w, h, 3}};
      break;
    }
    default: {  // diagonal quarters
      const int w = uni(1, PW / 2), h = uni(1, PH / 2), x = uni(0, PW - 2 * w), y = uni(0, PH - 2 * h);
      if (rng() & 1)
        f.rects = {{x, y, 2 * w, 2 * h, -1}, {x, y, w, h, 2}, {x + w, y + h, w, h, 2}};
      else
        f.rects = {{x, y, 2 * w, 2 * h, -1}, {x + w, y, w, h, 2}, {x, y + h, w, h, 2}};
    }
  }
  return f;
}

struct PStage {
  double thr = 0;
  std::vector<Stump> stumps;
};

bool passes(const std::vector<PStage> &c, const PWin &w) {
  if (w.norm == 0) return false;
  for (const PStage &s : c) {
    double sum = 0;
    for (const Stump &f : s.stumps) sum += value(f, w) < f.thr ? f.left : f.right;
    if (sum < s.thr) return false;
  }
  return true;
}

template <class F>
void parallel(int threads, int n, F &&fn) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&] {
      for (int i = next++; i < n; i = next++) fn(i);
    });
  for (auto &th : pool) th.join();
}

// A random window that is not the part: around the face's parts at other places and sizes, or
// anywhere in a faceless photo.
PWin random_negative(const Dataset &ds, const std::vector<const Dataset::Part *> &parts,
                     const std::vector<int> &faceless, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(0, 1);
  for (;;) {
    const bool aroundParts = faceless.empty() || (!parts.empty() && u(rng) < 0.6);
    if (aroundParts) {
      const Dataset::Part &p = *parts[rng() % parts.size()];
      const double w = p.w * (0.6 + 0.9 * u(rng));
      const double cx = p.cx + (u(rng) - 0.5) * 3 * p.w, cy = p.cy + (u(rng) - 0.5) * 4 * p.w;
      if (std::hypot(cx - p.cx, cy - p.cy) < 0.35 * p.w) continue;
      PWin w0 = sample(ds.grey[size_t(p.image)], cx, cy, w, p.roll, u(rng) < 0.5);
      if (w0.norm > 0) return w0;
    } else if (!faceless.empty()) {
      const Grey &g = ds.grey[size_t(faceless[rng() % faceless.size()])];
      const double w = PW + u(rng) * std::max(1.0, std::min(g.w, g.h) / 2.0 - PW);
      const double h = w * PH / PW;
      PWin w0 = sample(g, w / 2 + u(rng) * (g.w - w), h / 2 + u(rng) * (g.h - h), w, 0, false);
      if (w0.norm > 0) return w0;
    }
  }
}

std::string stumps_text(const std::vector<PStage> &c) {
  std::ostringstream o;
  o.precision(17);
  o << "window " << PW << " " << PH << "\n";
  for (const PStage &s : c) {
    o << "stage " << s.thr << " " << s.stumps.size() << "\n";
    for (const Stump &f : s.stumps) {
      o << "stump " << f.thr << " " << f.left << " " << f.right << " " << f.rects.size() << "\n";
      for (const PRect &r : f.rects) o << r.x << " " << r.y << " " << r.w << " " << r.h << " " << r.weight << "\n";
    }
  }
  return o.str();
}

// Stage reached per window by the feature base's engine (the window at the origin of a
// (PW + 4) x (PH + 4) picture, scale 1.0).
std::vector<int> engine_reached(const std::vector<uint8_t> &table, const std::vector<PWin> &wins) {
  std::vector<int> out;
  FbHaarCascade *c = nullptr;
  if (zmjb_LoadHidCascade(nullptr, table.data(), MLong(table.size()), &c) != MOK) return out;
  const int W = PW + 4, H = PH + 4, P = W + 1;
  std::vector<int32_t> sum(size_t(P) * (H + 1)), sq(size_t(P) * (H + 1));
  AfImage sumImg = {AF_IMAGE_TAG, P, H + 1, AF_DEPTH_32S, 1, 4 * P, reinterpret_cast<MByte *>(sum.data())};
  AfImage sqImg = {AF_IMAGE_TAG, P, H + 1, AF_DEPTH_32S, 1, 4 * P, reinterpret_cast<MByte *>(sq.data())};
  if (zmjb_afSetImagesForHaarClassifierCascade(c, &sumImg, &sqImg, 1.0, 0) == MOK)
    for (const PWin &w : wins) {
      for (int y = 0; y <= H; y++)
        for (int x = 0; x <= W; x++) {
          int32_t s = 0, q = 0;
          if (x > 0 && y > 0) {
            const int v = (x <= PW && y <= PH) ? w.px[size_t(y - 1) * PW + size_t(x - 1)] : 0;
            s = v + sum[size_t(y - 1) * P + x] + sum[size_t(y) * P + x - 1] - sum[size_t(y - 1) * P + x - 1];
            q = v * v + sq[size_t(y - 1) * P + x] + sq[size_t(y) * P + x - 1] - sq[size_t(y - 1) * P + x - 1];
          }
          sum[size_t(y) * P + x] = s;
          sq[size_t(y) * P + x] = q;
        }
      const MLong r = zmjb_afRunHaarClassifierCascadeSimple(c, 0, 0, 0);
      out.push_back(r > 0 ? int(c->stageCount) : (r == -1 ? (w.norm == 0 ? 0 : 1) : int(-r)));
    }
  zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
  return out;
}

}  // namespace

int TrainPartCascade(const Dataset &ds, const std::string &kind, const std::vector<int> &stageFeatures, uint32_t seed,
                     int pool, int negatives, int threads, const std::string &name, const std::string &outdir,
                     const std::string &kit, double maxFalse) {
  std::mt19937 rng(seed);
  std::vector<const Dataset::Part *> trainParts, valParts;
  for (const auto &p : ds.parts)
    if (p.kind == kind) (p.split == "train" ? trainParts : valParts).push_back(&p);
  std::vector<int> facelessTrain, facelessVal;
  for (size_t i = 0; i < ds.images.size(); i++)
    if (!ds.images[i].hasFaces) (ds.images[i].split == "train" ? facelessTrain : facelessVal).push_back(int(i));
  std::uniform_real_distribution<double> U(-1, 1);
  std::vector<PWin> pos;
  for (const auto *p : trainParts)
    for (int m = 0; m < 2; m++)
      for (int a = 0; a < 4; a++) {
        const double w = p->w * (1 + 0.06 * U(rng));
        PWin win = sample(ds.grey[size_t(p->image)], p->cx + 0.04 * p->w * U(rng), p->cy + 0.04 * p->w * U(rng), w,
                          p->roll + 5 * U(rng), m == 1);
        if (a > 0) photometric(win, rng);
        if (win.norm > 0) pos.push_back(win);
      }
  std::vector<PStage> c;
  std::vector<std::pair<double, double>> stageLog;  // training hit and false rates
  for (size_t si = 0; si < stageFeatures.size(); si++) {
    std::vector<const PWin *> P;
    for (const PWin &w : pos)
      if (passes(c, w)) P.push_back(&w);
    std::vector<PWin> neg;
    long tried = 0;
    while (int(neg.size()) < negatives && tried < 400000) {
      std::vector<PWin> batch(4096);
      std::vector<uint32_t> seeds(batch.size());
      for (auto &s : seeds) s = rng();
      std::vector<char> keep(batch.size(), char(0));
      parallel(threads, int(batch.size()), [&](int i) {
        std::mt19937 r(seeds[size_t(i)]);
        batch[size_t(i)] = random_negative(ds, trainParts, facelessTrain, r);
        keep[size_t(i)] = passes(c, batch[size_t(i)]);
      });
      tried += long(batch.size());
      for (size_t i = 0; i < batch.size() && int(neg.size()) < negatives; i++)
        if (keep[i]) neg.push_back(std::move(batch[i]));
    }
    std::fprintf(stderr, "%s stage %zu: %zu positives, %zu negatives of %ld tried\n", kind.c_str(), si, P.size(),
                 neg.size(), tried);
    if (neg.size() < 200) break;
    const int NP = int(P.size()), M = NP + int(neg.size());
    std::vector<const PWin *> all(P);
    for (const PWin &w : neg) all.push_back(&w);
    std::vector<double> wt(static_cast<size_t>(M)), y(static_cast<size_t>(M));
    for (int m = 0; m < M; m++) y[size_t(m)] = m < NP ? 1 : -1, wt[size_t(m)] = m < NP ? 0.5 / NP : 0.5 / (M - NP);
    std::vector<Stump> feats(static_cast<size_t>(pool));
    for (auto &f : feats) f = random_feature(rng);
    std::vector<float> vals(size_t(pool) * size_t(M));
    std::vector<float> lo(static_cast<size_t>(pool)), hi(static_cast<size_t>(pool));
    parallel(threads, pool, [&](int k) {
      std::vector<float> v(static_cast<size_t>(M));
      for (int m = 0; m < M; m++) v[size_t(m)] = vals[size_t(k) * M + size_t(m)] = float(value(feats[size_t(k)], *all[size_t(m)]));
      std::sort(v.begin(), v.end());
      lo[size_t(k)] = v[size_t(M) / 100];
      hi[size_t(k)] = v[size_t(M) * 99 / 100];
    });
    PStage st;
    std::vector<double> sums(static_cast<size_t>(M), 0);
    double hit = 0, fa = 1;
    for (int r = 0; r < stageFeatures[si]; r++) {
      constexpr int B = 64;
      const size_t K = static_cast<size_t>(pool);
      std::vector<double> err(K, 1e300), thrOf(K), lOf(K), rOf(K);
      parallel(threads, pool, [&](int k) {
        const double a = lo[size_t(k)], b = hi[size_t(k)];
        if (!(b > a)) return;
        double wp[B] = {0}, wn[B] = {0};
        for (int m = 0; m < M; m++) {
          const int bin = std::clamp(int((vals[size_t(k) * M + size_t(m)] - a) / (b - a) * B), 0, B - 1);
          (m < NP ? wp : wn)[bin] += wt[size_t(m)];
        }
        double tp = 0, tn = 0;
        for (int i = 0; i < B; i++) tp += wp[i], tn += wn[i];
        double lp = 0, ln = 0;
        for (int s = 1; s < B; s++) {
          lp += wp[s - 1], ln += wn[s - 1];
          const double rp = tp - lp, rn = tn - ln;
          const double e = (lp + ln) - (lp - ln) * (lp - ln) / (lp + ln + 1e-12) + (rp + rn) -
                           (rp - rn) * (rp - rn) / (rp + rn + 1e-12);
          if (e < err[size_t(k)]) {
            err[size_t(k)] = e;
            thrOf[size_t(k)] = a + (b - a) * s / B;
            lOf[size_t(k)] = (lp - ln) / (lp + ln + 1e-12);
            rOf[size_t(k)] = (rp - rn) / (rp + rn + 1e-12);
          }
        }
      });
      const size_t best = size_t(std::min_element(err.begin(), err.end()) - err.begin());
      Stump f = feats[best];
      f.thr = thrOf[best], f.left = lOf[best], f.right = rOf[best];
      double total = 0;
      for (int m = 0; m < M; m++) {
        const double h = vals[best * M + size_t(m)] < f.thr ? f.left : f.right;
        sums[size_t(m)] += h;
        wt[size_t(m)] *= std::exp(-y[size_t(m)] * h);
        total += wt[size_t(m)];
      }
      for (double &v : wt) v /= total;
      st.stumps.push_back(f);
      std::vector<double> ps(sums.begin(), sums.begin() + NP);
      std::sort(ps.begin(), ps.end());
      st.thr = ps[size_t(std::floor(0.005 * NP))] - 0.001;
      int h = 0, fcount = 0;
      for (int m = 0; m < M; m++)
        if (sums[size_t(m)] >= st.thr) (m < NP ? h : fcount)++;
      hit = double(h) / NP, fa = double(fcount) / (M - NP);
      if (fa <= maxFalse && r >= 2) break;
    }
    std::fprintf(stderr, "  %zu stumps, hit %.4f, false %.4f\n", st.stumps.size(), hit, fa);
    c.push_back(st);
    stageLog.push_back({hit, fa});
  }
  if (c.empty()) return 1;
  // The stumps in the feature base's layout, then measured with its engine.
  const std::string text = stumps_text(c);
  const std::string stumpsPath = outdir + "/" + name + ".stumps.txt";
  std::ofstream(stumpsPath) << text;
  std::vector<uint8_t> bytes;
  int S = 0, N = 0;
  std::string err;
  std::vector<int> perStage;
  if (!FeatureBaseFromStumps(stumpsPath, 99, &bytes, &S, &N, &err, &perStage)) {
    std::fprintf(stderr, "sp-train: %s\n", err.c_str());
    return 1;
  }
  std::vector<PWin> valPos, valNegFace, valNegFree;
  for (const auto *p : valParts) valPos.push_back(sample(ds.grey[size_t(p->image)], p->cx, p->cy, p->w, p->roll, false));
  std::mt19937 vr(12345);
  const std::vector<const Dataset::Part *> noParts;
  const std::vector<int> noImages;
  for (int i = 0; i < 20000; i++) valNegFace.push_back(random_negative(ds, valParts, noImages, vr));
  for (int i = 0; i < 20000; i++) valNegFree.push_back(random_negative(ds, noParts, facelessVal, vr));
  const auto rp = engine_reached(bytes, valPos), rf = engine_reached(bytes, valNegFace), rn = engine_reached(bytes, valNegFree);
  std::ostringstream rep;
  rep << "table " << name << " (feature base stumps, " << bytes.size() << " bytes), " << S << " stages, " << N
      << " classifiers\n";
  rep << "boosted on the kit's " << kind << " windows: Gentle AdaBoost over 2- and 3-rectangle stumps (64-bin split search)\n";
  rep << "settings: seed " << seed << ", kit " << kit << ", pool " << pool << ", negatives " << negatives
      << ", stage hit 0.995, stage false " << maxFalse << " (else the stage's full count)\n";
  rep << "data: " << trainParts.size() << " training windows (x2 mirrored x4 jittered), " << valPos.size()
      << " validation windows; validation negatives: 20000 windows around the faces' other parts, 20000 in faceless photos\n";
  rep << "| stage | stumps | train hit | train false | val hit rate | val false (face) / 1M | val false (faceless) / 1M |\n"
         "|---|---|---|---|---|---|---|\n";
  for (int t = 0; t < S; t++) {
    auto share = [t](const std::vector<int> &r) {
      double n = 0;
      for (int v : r) n += v > t;
      return n / std::max<size_t>(1, r.size());
    };
    char line[256];
    std::snprintf(line, sizeof(line), "| %d | %d | %.4f | %.4f | %.4f | %.0f | %.0f |\n", t, perStage[size_t(t)],
                  stageLog[size_t(t)].first, stageLog[size_t(t)].second, share(rp), 1e6 * share(rf), 1e6 * share(rn));
    rep << line;
  }
  std::fputs(rep.str().c_str(), stderr);
  std::ofstream(outdir + "/" + name + ".bin", std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                                       std::streamsize(bytes.size()));
  std::ofstream(outdir + "/" + name + ".txt") << rep.str();
  return 0;
}

}  // namespace train
