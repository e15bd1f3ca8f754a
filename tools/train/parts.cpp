// Nose and mouth stump cascades of the feature base: Gentle AdaBoost over two- and
// three-rectangle stumps on the kit's nose and mouth windows, written in the feature base's
// layout (through the OpenCV stump text, see featurebase.h) and measured with its engine.
//
// The kit's training faces are nearly all frames of one person's video, so the trainer guards
// against learning that person: faces weighted by identity, strong augmentation (per-axis scale,
// shear, rotation, shift, local widening, lighting, blur, noise), coarse features, smoothed split
// search, the LFW windows' parts as extra positives, and a held-out mode in which the training
// people other than the video's person stay out of boosting and measure every stage.
#include "parts.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "fb_core.h"
#include "fb_haar.h"
#include "fb_imgproc.h"
#include "featurebase.h"
#include "stumps.h"

namespace train {

namespace {

constexpr int64_t kArea = (PW - 2) * (PH - 2);  // the engine's variance rectangle at scale 1

struct PWin {
  std::vector<uint8_t> px = std::vector<uint8_t>(PW * PH);
  std::vector<int32_t> I = std::vector<int32_t>((PW + 1) * (PH + 1));
  double norm = 0;  // 1 / (area * standard deviation) over the inner window, 0 when flat
  int64_t scale = -1;  // the engine's scale of the stump thresholds, -1 when flat
  double weight = 1;
};

void prepare(PWin &w) {
  for (int y = 1; y <= PH; y++)
    for (int x = 1; x <= PW; x++)
      w.I[y * (PW + 1) + x] = w.px[(y - 1) * PW + x - 1] + w.I[(y - 1) * (PW + 1) + x] + w.I[y * (PW + 1) + x - 1] -
                              w.I[(y - 1) * (PW + 1) + x - 1];
  double s = 0, q = 0;
  for (int y = 1; y < PH - 1; y++)
    for (int x = 1; x < PW - 1; x++) s += w.px[y * PW + x], q += double(w.px[y * PW + x]) * w.px[y * PW + x];
  // The engine's own flatness test and scale decide; the double norm only feeds the split search.
  w.scale = fb_haar_window_scale(kArea, int64_t(s), int64_t(q));
  const double d = double(kArea * int64_t(q) - int64_t(s) * int64_t(s));  // area^2 * variance
  w.norm = w.scale >= 0 ? 1.0 / std::sqrt(d) : 0;
}

double bilinear(const Grey &g, double x, double y) {
  x = std::clamp(x, 0.0, double(g.w - 1));
  y = std::clamp(y, 0.0, double(g.h - 1));
  const int x0 = std::min(int(x), g.w - 2), y0 = std::min(int(y), g.h - 2);
  const double fx = x - x0, fy = y - y0;
  return (g.at(x0, y0) * (1 - fx) + g.at(x0 + 1, y0) * fx) * (1 - fy) + (g.at(x0, y0 + 1) * (1 - fx) + g.at(x0 + 1, y0 + 1) * fx) * fy;
}

// Geometric variation of a window: per-axis scale, shear, rotation (degrees), shift (share of
// the width), keystone (the top wider than the bottom or the reverse) and bulge (the middle rows
// wider than the outer ones), mirror.
struct Geo {
  double sx = 1, sy = 1, shear = 0, rot = 0, dx = 0, dy = 0, keystone = 0, bulge = 0;
  bool mirror = false;
};

// The PW x PH window centred on (cx, cy), `w` pixels wide, upright by `roll`, 4 x 4 samples a pixel.
PWin sample(const Grey &g, double cx, double cy, double w, double roll, const Geo &geo) {
  PWin out;
  const double k = w / PW, t = (roll + geo.rot) * M_PI / 180, c = std::cos(t), s = std::sin(t);
  cx += geo.dx * w, cy += geo.dy * w;
  for (int v = 0; v < PH; v++)
    for (int u = 0; u < PW; u++) {
      double acc = 0;
      for (int sy = 0; sy < 4; sy++)
        for (int sx = 0; sx < 4; sx++) {
          const double nu = (u + (sx + 0.5) / 4 - PW / 2.0) / (PW / 2.0);  // -1 .. 1
          const double nv = (v + (sy + 0.5) / 4 - PH / 2.0) / (PH / 2.0);
          const double widen = 1 + geo.keystone * nv + geo.bulge * (1 - 2 * nv * nv);
          double du = nu * (PW / 2.0) * k * geo.sx * widen;
          const double dv = nv * (PH / 2.0) * k * geo.sy;
          du += geo.shear * dv;
          if (geo.mirror) du = -du;
          acc += bilinear(g, cx + c * du - s * dv - 0.5, cy + s * du + c * dv - 0.5);
        }
      out.px[size_t(v) * PW + size_t(u)] = uint8_t(std::clamp(acc / 16 + 0.5, 0.0, 255.0));
    }
  prepare(out);
  return out;
}

Geo random_geo(int level, bool mirror, std::mt19937 &rng) {
  std::uniform_real_distribution<double> U(-1, 1);
  Geo g;
  g.mirror = mirror;
  if (level == 0) {  // the light jitter: +-6 % scale, +-4 % shift, +-5 degrees
    g.sx = g.sy = 1 + 0.06 * U(rng);
    g.dx = 0.04 * U(rng), g.dy = 0.04 * U(rng);
    g.rot = 5 * U(rng);
  } else {  // identity-like variation
    g.sx = 1 + 0.12 * U(rng), g.sy = 1 + 0.12 * U(rng);
    g.shear = 0.10 * U(rng);
    g.rot = 7 * U(rng);
    g.dx = 0.06 * U(rng), g.dy = 0.06 * U(rng);
    g.keystone = 0.08 * U(rng), g.bulge = 0.08 * U(rng);
  }
  return g;
}

void photometric(PWin &w, int level, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> N(0, 1);
  if (level == 0) {
    const double gain = 0.7 + 0.6 * u(rng), bias = 40 * (u(rng) - 0.5), gamma = std::exp(u(rng) - 0.5);
    const double noise = u(rng) < 0.3 ? 4 * u(rng) : 0;
    for (auto &p : w.px) {
      double v = 255 * std::pow(p / 255.0, gamma);
      v = gain * v + bias + (noise > 0 ? noise * N(rng) : 0);
      p = uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
    }
    prepare(w);
    return;
  }
  // Gain, offset, gamma, a light ramp in a random direction, blur, noise.
  const double gain = 0.6 + 0.8 * u(rng), bias = 60 * (u(rng) - 0.5), gamma = std::exp(1.2 * (u(rng) - 0.5));
  const double ra = 2 * M_PI * u(rng), ramp = u(rng) < 0.6 ? 50 * u(rng) : 0;
  const double blur = u(rng) < 0.35 ? 0.4 + 0.8 * u(rng) : 0;
  const double noise = u(rng) < 0.4 ? 6 * u(rng) : 0;
  std::vector<double> f(w.px.size());
  for (int y = 0; y < PH; y++)
    for (int x = 0; x < PW; x++) {
      const double p = w.px[size_t(y) * PW + size_t(x)];
      const double r = ((x - PW / 2.0) * std::cos(ra) + (y - PH / 2.0) * std::sin(ra)) / (PW / 2.0);
      f[size_t(y) * PW + size_t(x)] = gain * 255 * std::pow(p / 255.0, gamma) + bias + ramp * r;
    }
  if (blur > 0) {  // separable Gaussian, 5 taps
    double k[5], ks = 0;
    for (int i = -2; i <= 2; i++) ks += k[i + 2] = std::exp(-i * i / (2 * blur * blur));
    std::vector<double> t(f.size());
    for (int y = 0; y < PH; y++)
      for (int x = 0; x < PW; x++) {
        double a = 0;
        for (int i = -2; i <= 2; i++) a += k[i + 2] * f[size_t(y) * PW + size_t(std::clamp(x + i, 0, PW - 1))];
        t[size_t(y) * PW + size_t(x)] = a / ks;
      }
    for (int y = 0; y < PH; y++)
      for (int x = 0; x < PW; x++) {
        double a = 0;
        for (int i = -2; i <= 2; i++) a += k[i + 2] * t[size_t(std::clamp(y + i, 0, PH - 1)) * PW + size_t(x)];
        f[size_t(y) * PW + size_t(x)] = a / ks;
      }
  }
  for (size_t i = 0; i < f.size(); i++)
    w.px[i] = uint8_t(std::clamp(f[i] + (noise > 0 ? noise * N(rng) : 0) + 0.5, 0.0, 255.0));
  prepare(w);
}

// Stores the threshold and leaves at the table's precision and binds the stump with the engine's
// own code, so that the trainer's decisions are the engine's.
void quantise_and_bind(Stump &f, double thr, double left, double right) {
  const int64_t t = std::clamp<int64_t>(std::llround(thr * kThrOne), INT32_MIN, INT32_MAX);
  const int64_t l = std::llround(left * kLeafOne), r = std::llround(right * kLeafOne);
  f.thr = double(t) / kThrOne, f.left = double(l) / kLeafOne, f.right = double(r) / kLeafOne;
  f.cl = FbHaarClassifier{};
  f.cl.leaf[0] = l, f.cl.leaf[1] = r;
  f.cl.threshold = MLong(t);
  f.cl.nRects = MLong(f.rects.size());
  for (size_t k = 0; k < f.rects.size() && k < 3; k++)
    f.cl.rect[k] = {f.rects[k].x, f.rects[k].y, f.rects[k].w, f.rects[k].h, k == 0 ? -1 : f.rects[k].weight};
  MLong ex = 0, ey = 0;
  fb_haar_bind_classifier(&f.cl, 1024, PW + 1, kArea, &ex, &ey);
}

// The leaf the engine gives the window (40 fraction bits).
int64_t leaf(const Stump &f, const PWin &w) {
  return fb_haar_leaf(&f.cl, reinterpret_cast<const MDWord *>(w.I.data()), w.scale);
}

double value(const Stump &f, const PWin &w) {
  double v = 0;
  for (const PRect &r : f.rects) {
    const int32_t *I = w.I.data();
    const int P = PW + 1;
    v += r.weight * double(I[(r.y + r.h) * P + r.x + r.w] - I[r.y * P + r.x + r.w] - I[(r.y + r.h) * P + r.x] + I[r.y * P + r.x]);
  }
  return v * w.norm;
}

// A stage passes as in the engine: its leaf sum at least the stage margin above its threshold.
bool stage_passes(int64_t sum, int64_t thr) { return fb_haar_stage_margin(sum, thr) >= FB_HAAR_STAGE_MARGIN; }

// Stages passed, with the engine's arithmetic (the engine's figures are taken from the table).
int reached(const std::vector<PStage> &c, const PWin &w) {
  if (w.norm == 0) return 0;
  for (size_t i = 0; i < c.size(); i++) {
    uint64_t sum = 0;
    for (const Stump &f : c[i].stumps) sum += uint64_t(leaf(f, w));
    if (!stage_passes(int64_t(sum), c[i].thr)) return int(i);
  }
  return int(c.size());
}

bool passes(const std::vector<PStage> &c, const PWin &w) { return w.norm != 0 && reached(c, w) == int(c.size()); }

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
      Geo g;
      g.mirror = u(rng) < 0.5;
      PWin w0 = sample(ds.grey[size_t(p.image)], cx, cy, w, p.roll, g);
      if (w0.norm > 0) return w0;
    } else if (!faceless.empty()) {
      const Grey &g = ds.grey[size_t(faceless[rng() % faceless.size()])];
      const double w = PW + u(rng) * std::max(1.0, std::min(g.w, g.h) / 2.0 - PW);
      const double h = w * PH / PW;
      PWin w0 = sample(g, w / 2 + u(rng) * (g.w - w), h / 2 + u(rng) * (g.h - h), w, 0, Geo{});
      if (w0.norm > 0) return w0;
    }
  }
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

// Where the part lies in the kit's LFW face windows (20 x 20, eyes about 7 pixels apart on row
// 6): centre and width, measured on the mean of the windows and the kit's part framing.
void lfw_part(const std::string &kind, double *cx, double *cy, double *w) {
  *cx = 8.5;
  *cy = kind == "nose" ? 10.0 : 14.4;
  *w = kind == "nose" ? 6.3 : 9.5;
}

// Windows on each part: exactly on its box and, with `jitter`, four more at small offsets and
// sizes (both sides each); the hit rate of a part set counts windows.
std::vector<PWin> part_windows(const Dataset &ds, const std::vector<const Dataset::Part *> &parts, bool jitter) {
  std::vector<PWin> out;
  static const double J[5][3] = {{0, 0, 1}, {0.04, 0, 1.05}, {-0.04, 0.03, 0.95}, {0, -0.04, 1.08}, {0.03, 0.04, 0.93}};
  for (const auto *p : parts)
    for (int m = 0; m < 2; m++)
      for (int j = 0; j < (jitter ? 5 : 1); j++) {
        Geo g;
        g.mirror = m == 1;
        g.dx = J[j][0], g.dy = J[j][1];
        out.push_back(sample(ds.grey[size_t(p->image)], p->cx, p->cy, p->w * J[j][2], p->roll, g));
      }
  return out;
}

std::vector<PWin> lfw_windows(const Dataset &ds, const std::string &kind, const std::vector<int> &which) {
  std::vector<PWin> out;
  double cx, cy, w;
  lfw_part(kind, &cx, &cy, &w);
  for (int i : which)
    for (int m = 0; m < 2; m++) {
      Geo g;
      g.mirror = m == 1;
      out.push_back(sample(ds.windows[size_t(i)], cx, cy, w, 0, g));
    }
  return out;
}

double share_passing(const std::vector<PStage> &c, const std::vector<PWin> &wins) {
  double n = 0;
  for (const PWin &w : wins) n += passes(c, w);
  return wins.empty() ? 0 : n / double(wins.size());
}

// The feature search's use of the cascade on one labelled face, as the library runs it: the
// nose frame (below the eye midpoint, 0.2 to 1.1 eye distances, one eye distance wide, resized
// to 36 pixels wide, search mode 2, factor 1.3) or the mouth frame (the middle 0.7 of the face
// box's width, from half an eye distance below the eyes, resized to 54 pixels wide, mode 3).
// A hit: something found, and the chosen window (most neighbours) centred within a fifth of the
// eye distance of the labelled part. 1 hit, 0 nothing found, -1 found elsewhere.
int search_outcome(const Dataset &ds, const Dataset::Part &p, bool nose, FbHaarCascade *c) {
  const Grey &g = ds.grey[size_t(p.image)];
  // The face crop at scale 1: the box (as a detector reports it, inside the picture), 1.2 box
  // heights down.
  const long L = std::max(0L, std::lround(p.box[0])), T = std::max(0L, std::lround(p.box[1]));
  const long fw = std::min<long>(g.w, std::lround(p.box[2])) - L, fh = std::min<long>(g.h, std::lround(p.box[3])) - T;
  long e = fh * 12 / 10;
  if (T + e > g.h) e = g.h - 1 - T;
  const long cw = std::min<long>(fw, g.w - L), ch = e;
  if (cw < 20 || ch < 20) return 0;
  const long x0 = std::lround(p.eye[0]) - L, y0 = std::lround(p.eye[1]) - T;
  const long x7 = std::lround(p.eye[2]) - L, y7 = std::lround(p.eye[3]) - T;
  const long d = long(std::sqrt(double((x7 - x0) * (x7 - x0) + (y7 - y0) * (y7 - y0))));
  const long mx = (x0 + x7) / 2, my = (y0 + y7) / 2;
  long left, top, right, bottom, outW;
  if (nose) {
    const double a = y7 == y0 ? M_PI / 2 : std::atan(double(std::labs(x7 - x0)) / double(std::labs(y7 - y0)));
    const double sg = y7 < y0 ? 1 : -1;
    auto pt = [&](double k, double *px, double *py) {
      *px = long(mx + k * d * sg * std::cos(a) + 0.5), *py = long(my + k * d * std::sin(a) + 0.5);
    };
    double ax, ay, bx, by;
    pt(0.2, &ax, &ay);
    pt(1.1, &bx, &by);
    left = long(std::min(ax, bx) - 0.5 * d * std::sin(a) + 0.5), right = long(std::max(ax, bx) + 0.5 * d * std::sin(a) + 0.5);
    top = long(ay - 0.5 * d * std::cos(a) + 0.5), bottom = long(by + 0.5 * d * std::cos(a) + 0.5);
    outW = 36;
  } else {
    const long w = cw, h = ch;
    left = 3 * w / 20, right = 17 * w / 20;
    top = my + d / 2 < h * 75 / 100 ? my + d / 2 : h / 2;
    const long r1 = std::lround(0.1 * w), r2 = std::lround(0.875 * double(std::lround(0.3 * w) / 2));
    bottom = std::min(h - 1, std::max(my + d * 18 / 10, std::lround(0.806 * w) + r1 + r2));
    outW = 54;
  }
  left = std::max(0L, left), top = std::max(0L, top), right = std::min(cw - 1, right), bottom = std::min(ch - 1, bottom);
  if (right - left < 8 || bottom - top < 8) return 0;
  const double f = double(right - left + 1) / double(outW);
  const long rw = long((right - left + 1) / f + 0.5), rh = long((bottom - top + 1) / f + 0.5);
  std::vector<uint8_t> roi(size_t((right - left + 1) * (bottom - top + 1))), out(size_t(rw * rh));
  for (long y = top; y <= bottom; y++)
    for (long x = left; x <= right; x++) roi[size_t((y - top) * (right - left + 1) + (x - left))] = g.at(int(L + x), int(T + y));
  AfImage src = {AF_IMAGE_TAG, MLong(right - left + 1), MLong(bottom - top + 1), AF_DEPTH_8U, 1, MLong(right - left + 1), roi.data()};
  AfImage dst = {AF_IMAGE_TAG, MLong(rw), MLong(rh), AF_DEPTH_8U, 1, MLong(rw), out.data()};
  if (afResize(nullptr, &src, &dst, 0) != MOK) return 0;
  AfMemStorage *st = afCreateMemStorage(0, nullptr);
  MLong found = 0;
  AfSeq *r = zmjb_afHaarDetectObjects(nullptr, &dst, nullptr, c, st, 1.3, nose ? 2 : 3, &found, nullptr, nullptr, 0);
  int outcome = 0;
  if (r != nullptr && found == 1 && r->total > 0) {
    const DetectedObject *best = nullptr;
    for (MLong i = 0; i < r->total; i++) {
      const auto *o = static_cast<const DetectedObject *>(afGetSeqElem(r, i, nullptr));
      if (best == nullptr || o->neighbours > best->neighbours) best = o;
    }
    const double px = L + left + (best->x + best->width * 0.5) * f, py = T + top + (best->y + best->height * 0.5) * f;
    outcome = std::hypot(px - p.cx, py - p.cy) <= 0.2 * d ? 1 : -1;
  }
  afReleaseMemStorage(&st, nullptr);
  return outcome;
}

// Shares of the located parts the search finds (hit) and misplaces, for the first `stages`
// stages of the table.
std::pair<double, double> search_rates(const Dataset &ds, const std::vector<const Dataset::Part *> &parts, bool nose,
                                       const std::vector<uint8_t> &table, int stages) {
  FbHaarCascade *c = nullptr;
  if (zmjb_LoadHidCascade(nullptr, table.data(), MLong(table.size()), &c) != MOK) return {0, 0};
  c->stageCount = stages;
  c->tableStages = stages;
  double n = 0, hit = 0, wrong = 0;
  for (const auto *p : parts) {
    if (!p->located) continue;
    const int o = search_outcome(ds, *p, nose, c);
    n++, hit += o > 0, wrong += o < 0;
  }
  zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
  return n > 0 ? std::make_pair(hit / n, wrong / n) : std::make_pair(0.0, 0.0);
}

}  // namespace

int TrainPartCascade(const Dataset &ds, const std::string &kind, const PartOptions &opt, const std::string &name,
                     const std::string &outdir) {
  std::mt19937 rng(opt.seed);
  std::vector<const Dataset::Part *> trainParts, valParts;
  for (const auto &p : ds.parts)
    if (p.kind == kind) (p.split == "train" ? trainParts : valParts).push_back(&p);
  // The video's person: the identity with most training faces.
  std::map<std::string, int> idFaces;
  for (const auto *p : trainParts) idFaces[p->identity]++;
  std::string main;
  for (const auto &[id, n] : idFaces)
    if (main.empty() || n > idFaces[main]) main = id;
  std::vector<const Dataset::Part *> boostParts, heldParts;
  for (const auto *p : trainParts) (opt.holdout && p->identity != main ? heldParts : boostParts).push_back(p);
  // LFW windows: with lfw=1 the even ones are positives (all of them without holdout), the rest
  // held out; without, all are held out and only measure.
  std::vector<int> lfwBoost, lfwHeld;
  for (int i = 0; i < int(ds.windows.size()); i++)
    ((opt.lfw && (!opt.holdout || i % 2 == 0)) ? lfwBoost : lfwHeld).push_back(i);
  std::vector<int> facelessTrain, facelessVal;
  for (size_t i = 0; i < ds.images.size(); i++)
    if (!ds.images[i].hasFaces) (ds.images[i].split == "train" ? facelessTrain : facelessVal).push_back(int(i));

  // Positives: every face `copies` times per side, weighted by identity.
  std::vector<PWin> pos;
  auto add_positive = [&](const Grey &g, double cx, double cy, double w, double roll, double weight) {
    for (int m = 0; m < 2; m++)
      for (int a = 0; a < opt.copies; a++) {
        PWin win = sample(g, cx, cy, w, roll, random_geo(opt.augment, m == 1, rng));
        if (a > 0 || opt.augment > 0) photometric(win, opt.augment, rng);
        win.weight = weight;
        if (win.norm > 0) pos.push_back(win);
      }
  };
  for (const auto *p : boostParts)
    add_positive(ds.grey[size_t(p->image)], p->cx, p->cy, p->w, p->roll, std::pow(double(idFaces[p->identity]), -opt.idPow));
  if (!lfwBoost.empty()) {
    double cx, cy, w;
    lfw_part(kind, &cx, &cy, &w);
    for (int i : lfwBoost) add_positive(ds.windows[size_t(i)], cx, cy, w, 0, opt.lfwWeight);
  }
  const std::vector<PWin> heldPos = part_windows(ds, heldParts, true);
  const std::vector<PWin> heldLfw = lfw_windows(ds, kind, lfwHeld);
  const std::vector<PWin> mainPos = part_windows(ds, boostParts, false);
  // Windows elsewhere in the held-out people's faces: their false positives.
  std::vector<PWin> heldNeg;
  {
    std::mt19937 hr(777);
    const std::vector<int> noImages;
    if (!heldParts.empty())
      for (int i = 0; i < 20000; i++) heldNeg.push_back(random_negative(ds, heldParts, noImages, hr));
  }
  std::fprintf(stderr, "%s: %zu positives (%zu faces, %zu LFW windows); held out %zu faces, %zu LFW windows\n",
               kind.c_str(), pos.size(), boostParts.size(), lfwBoost.size(), heldParts.size(), lfwHeld.size());

  std::vector<PStage> c;
  struct Log {
    double hit, fa, held, heldLfw, train, heldFalse;
  };
  std::vector<Log> stageLog;
  std::string stopNote;
  for (size_t si = 0; si < opt.stages.size(); si++) {
    std::vector<const PWin *> P;
    for (const PWin &w : pos)
      if (passes(c, w)) P.push_back(&w);
    std::vector<PWin> neg;
    long tried = 0;
    while (int(neg.size()) < opt.negatives && tried < 400000) {
      std::vector<PWin> batch(4096);
      std::vector<uint32_t> seeds(batch.size());
      for (auto &s : seeds) s = rng();
      std::vector<char> keep(batch.size(), char(0));
      parallel(opt.threads, int(batch.size()), [&](int i) {
        std::mt19937 r(seeds[size_t(i)]);
        batch[size_t(i)] = random_negative(ds, boostParts, facelessTrain, r);
        keep[size_t(i)] = passes(c, batch[size_t(i)]);
      });
      tried += long(batch.size());
      for (size_t i = 0; i < batch.size() && int(neg.size()) < opt.negatives; i++)
        if (keep[i]) neg.push_back(std::move(batch[i]));
    }
    std::fprintf(stderr, "%s stage %zu: %zu positives, %zu negatives of %ld tried\n", kind.c_str(), si, P.size(),
                 neg.size(), tried);
    if (neg.size() < 200) {
      stopNote = "training ended: fewer than 200 negatives left";
      break;
    }
    const int NP = int(P.size()), M = NP + int(neg.size());
    std::vector<const PWin *> all(P);
    for (const PWin &w : neg) all.push_back(&w);
    std::vector<double> wt(static_cast<size_t>(M)), y(static_cast<size_t>(M));
    double posMass = 0;
    for (int m = 0; m < NP; m++) posMass += P[size_t(m)]->weight;
    for (int m = 0; m < M; m++)
      y[size_t(m)] = m < NP ? 1 : -1, wt[size_t(m)] = m < NP ? 0.5 * P[size_t(m)]->weight / posMass : 0.5 / (M - NP);
    std::vector<Stump> feats(static_cast<size_t>(opt.pool));
    for (auto &f : feats) f = RandomStump(rng, opt.minRect);
    std::vector<float> vals(size_t(opt.pool) * size_t(M));
    std::vector<float> lo(static_cast<size_t>(opt.pool)), hi(static_cast<size_t>(opt.pool));
    parallel(opt.threads, opt.pool, [&](int k) {
      std::vector<float> v(static_cast<size_t>(M));
      for (int m = 0; m < M; m++) v[size_t(m)] = vals[size_t(k) * M + size_t(m)] = float(value(feats[size_t(k)], *all[size_t(m)]));
      std::sort(v.begin(), v.end());
      lo[size_t(k)] = v[size_t(M) / 100];
      hi[size_t(k)] = v[size_t(M) * 99 / 100];
    });
    // Gaussian kernel of the smoothed split search.
    std::vector<double> kern;
    if (opt.smooth > 0) {
      const int R = int(std::ceil(2.5 * opt.smooth));
      for (int i = -R; i <= R; i++) kern.push_back(std::exp(-i * i / (2 * opt.smooth * opt.smooth)));
    }
    PStage st;
    std::vector<uint64_t> sums(static_cast<size_t>(M), 0);  // the engine's stage sums
    double hit = 0, fa = 1;
    for (int r = 0; r < opt.stages[si]; r++) {
      const size_t K = static_cast<size_t>(opt.pool);
      std::vector<StumpSplit> split(K);
      parallel(opt.threads, opt.pool, [&](int k) {
        split[size_t(k)] = BestSplit(&vals[size_t(k) * M], NP, M, wt.data(), lo[size_t(k)], hi[size_t(k)], kern);
      });
      std::vector<double> err(K);
      for (size_t k = 0; k < K; k++) err[k] = split[k].err;
      const size_t best = size_t(std::min_element(err.begin(), err.end()) - err.begin());
      Stump f = feats[best];
      quantise_and_bind(f, split[best].thr, split[best].left, split[best].right);
      double total = 0;
      for (int m = 0; m < M; m++) {
        const int64_t hq = leaf(f, *all[size_t(m)]);
        const double h = double(hq) / kLeafOne;
        sums[size_t(m)] += uint64_t(hq);
        wt[size_t(m)] *= std::exp(-y[size_t(m)] * h);
        total += wt[size_t(m)];
      }
      for (double &v : wt) v /= total;
      st.stumps.push_back(f);
      // Threshold: keep minHit of the positives' weight.
      std::vector<std::pair<int64_t, double>> ps;
      for (int m = 0; m < NP; m++) ps.push_back({int64_t(sums[size_t(m)]), P[size_t(m)]->weight});
      std::sort(ps.begin(), ps.end());
      double cut = 0;
      size_t at = 0;
      while (at + 1 < ps.size() && cut + ps[at].second <= (1 - opt.minHit) * posMass) cut += ps[at++].second;
      st.thr = ps[at].first - std::llround(0.001 * kLeafOne);
      int h = 0, fcount = 0;
      for (int m = 0; m < M; m++)
        if (stage_passes(int64_t(sums[size_t(m)]), st.thr)) (m < NP ? h : fcount)++;
      hit = double(h) / NP, fa = double(fcount) / (M - NP);
      if (fa <= opt.maxFalse && r >= 2) break;
    }
    std::vector<PStage> next(c);
    next.push_back(st);
    const Log lg{hit, fa, share_passing(next, heldPos), share_passing(next, heldLfw), share_passing(next, mainPos),
                 share_passing(next, heldNeg)};
    std::fprintf(stderr, "  %zu stumps, hit %.4f, false %.4f; held out: faces %.4f, LFW %.4f, false %.0f / 1M; boosted faces %.4f\n",
                 st.stumps.size(), hit, fa, lg.held, lg.heldLfw, 1e6 * lg.heldFalse, lg.train);
    if (opt.holdout && opt.floor > 0 && lg.held < opt.floor) {
      char note[160];
      std::snprintf(note, sizeof(note), "training ended: stage %zu would take the held-out people's hit rate to %.4f, below %.2f",
                    si, lg.held, opt.floor);
      stopNote = note;
      std::fprintf(stderr, "  %s\n", note);
      break;
    }
    c.push_back(st);
    stageLog.push_back(lg);
  }
  if (c.empty()) return 1;
  // The stumps in the feature base's layout, then measured with its engine.
  const std::string text = StumpsText(c);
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
  std::vector<PWin> valPos = part_windows(ds, valParts, false), valNegFace, valNegFree;
  std::mt19937 vr(12345);
  const std::vector<const Dataset::Part *> noParts;
  const std::vector<int> noImages;
  for (int i = 0; i < 20000; i++) valNegFace.push_back(random_negative(ds, valParts, noImages, vr));
  for (int i = 0; i < 20000; i++) valNegFree.push_back(random_negative(ds, noParts, facelessVal, vr));
  const auto rp = engine_reached(bytes, valPos), rf = engine_reached(bytes, valNegFace), rn = engine_reached(bytes, valNegFree);
  // Engine against trainer on the validation windows.
  int differ = 0;
  for (size_t i = 0; i < valPos.size(); i++) differ += rp[i] != reached(c, valPos[i]);
  for (size_t i = 0; i < 2000; i++) differ += rf[i] != reached(c, valNegFace[i]) && !(rf[i] <= 1 && reached(c, valNegFace[i]) <= 1);
  std::ostringstream rep;
  rep << "table " << name << " (feature base stumps, " << bytes.size() << " bytes), " << S << " stages, " << N
      << " classifiers\n";
  rep << "boosted on the kit's " << kind << " windows: Gentle AdaBoost over 2- and 3-rectangle stumps (64-bin split search)\n";
  rep << "settings: seed " << opt.seed << ", kit " << opt.kit << ", pool " << opt.pool << ", negatives " << opt.negatives
      << ", stage hit " << opt.minHit << ", stage false " << opt.maxFalse << " (after 3 stumps; else the stage's full count)"
      << ", idpow " << opt.idPow << ", augment " << opt.augment << ", copies " << opt.copies << ", minrect " << opt.minRect
      << ", smooth " << opt.smooth << ", lfw " << opt.lfw << " (weight " << opt.lfwWeight << ")" << ", holdout " << opt.holdout << ", floor " << opt.floor << "\n";
  rep << "data: " << boostParts.size() << " training faces and " << lfwBoost.size()
      << " LFW windows boosted (x2 mirrored x" << opt.copies << " augmented); held out: " << heldParts.size()
      << " faces of other people, " << lfwHeld.size() << " LFW windows; " << valPos.size()
      << " validation windows; validation negatives: 20000 windows around the faces' other parts, 20000 in faceless photos\n";
  if (!stopNote.empty()) rep << stopNote << "\n";
  rep << "engine check: " << differ << " of " << valPos.size() + 2000 << " windows differ between the trainer and the library\n";
  rep << "search: the feature search's frame on each labelled face, found within 0.2 eye distances of the part (hit) "
         "or elsewhere (misplaced); from 3 stages on\n";
  rep << "| stage | stumps | train hit | train false | boosted faces | held-out people | held-out LFW | held-out false (face) / 1M | val hit rate | val false (face) / 1M | val false (faceless) / 1M | search held-out: hit, misplaced | search val: hit, misplaced |\n"
         "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (int t = 0; t < S; t++) {
    auto share = [t](const std::vector<int> &r) {
      double n = 0;
      for (int v : r) n += v > t;
      return n / double(std::max<size_t>(1, r.size()));
    };
    const Log &lg = stageLog[size_t(t)];
    char sh[64] = "-", sv[64] = "-";
    if (t >= 2) {
      const bool nose = kind == "nose";
      if (!heldParts.empty()) {
        const auto h = search_rates(ds, heldParts, nose, bytes, t + 1);
        std::snprintf(sh, sizeof(sh), "%.3f, %.3f", h.first, h.second);
      }
      const auto v = search_rates(ds, valParts, nose, bytes, t + 1);
      std::snprintf(sv, sizeof(sv), "%.3f, %.3f", v.first, v.second);
    }
    char line[400];
    std::snprintf(line, sizeof(line), "| %d | %d | %.4f | %.4f | %.4f | %s | %s | %s | %.4f | %.0f | %.0f | %s | %s |\n", t,
                  perStage[size_t(t)], lg.hit, lg.fa, lg.train,
                  heldPos.empty() ? "-" : std::to_string(lg.held).substr(0, 6).c_str(),
                  heldLfw.empty() ? "-" : std::to_string(lg.heldLfw).substr(0, 6).c_str(),
                  heldNeg.empty() ? "-" : std::to_string(long(std::lround(1e6 * lg.heldFalse))).c_str(), share(rp), 1e6 * share(rf),
                  1e6 * share(rn), sh, sv);
    rep << line;
  }
  std::fputs(rep.str().c_str(), stderr);
  std::ofstream(outdir + "/" + name + ".bin", std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                                       std::streamsize(bytes.size()));
  std::ofstream(outdir + "/" + name + ".txt") << rep.str();
  return 0;
}

}  // namespace train
