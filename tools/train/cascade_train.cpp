// Boosted LUT cascades for the face detector (see cascade_train.h).
#include "cascade_train.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "fd_cascade.h"
#include "fd_image.h"

namespace train {

namespace {

// Runs fn(i, t) once for each i in [0, n) on `threads` threads. Indices are handed out one at a
// time from a shared atomic counter, so a thread that finishes early takes more of them. t is the
// thread's slot, which lets callers keep per-thread accumulators without locking. The order in
// which indices run is not fixed, so callers write their results by index. With threads <= 0 no
// thread starts and fn is never called.
template <class F>
void parallel_for(int threads, int n, F &&fn) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&, t] {
      // Each thread claims the next index with an atomic post-increment and exits once it draws an
      // index of n or more, so every i runs exactly once.
      for (int i = next++; i < n; i = next++) fn(i, t);
    });
  // Joining before the return keeps the captured counter and fn alive for as long as any thread
  // uses them.
  for (auto &th : pool) th.join();
}

}  // namespace

// Gives a feature's unnormalised response in one window. A Haar feature is the weighted sum of its
// rectangle sums, read from the integral image at s.I with pitch s.P. A sparse feature adds its
// first half of samples and subtracts its second half, each sample read from the box-mean image of
// its level.
int32_t RawValue(Family fam, const Feature &f, const Src &s) {
  if (fam == kLutHaar) {
    // Unsigned accumulation lets weighted sums wrap instead of overflowing a signed type; the
    // final cast reinterprets the bits as int32.
    uint32_t v = 0;
    for (const Rect &r : f.rects) {
      const int32_t *p = s.I + r.y * s.P + r.x;
      // Four corner lookups: top-left minus top-right minus bottom-left plus bottom-right give the
      // sum over the r.w by r.h box whose corner is (r.x, r.y).
      const uint32_t sum = uint32_t(p[0]) - uint32_t(p[r.w]) - uint32_t(p[r.h * s.P]) + uint32_t(p[r.h * s.P + r.w]);
      v += uint32_t(r.weight) * sum;
    }
    return int32_t(v);
  }
  // Sample j is added and sample half + j subtracted; with an odd count the last sample would be
  // unused, and random_sparse only makes even counts.
  const size_t half = f.sp.samples.size() / 2;
  int32_t v = 0;
  for (size_t j = 0; j < half; j++) {
    const auto &a = f.sp.samples[j], &b = f.sp.samples[half + j];
    v += s.lv[a.level][a.y * s.LP + a.x] - s.lv[b.level][b.y * s.LP + b.x];
  }
  return v;
}

// Runs the cascade stage by stage and returns the index of the first stage the window fails, or
// stages.size() when it passes all of them. When lastSum is given it receives the sum of the last
// stage evaluated.
int Passes(const Cascade &c, const Src &s, int32_t *lastSum) {
  // For Haar cascades a window whose inv is zero stops at stage 0 without any feature being
  // evaluated.
  if (c.family == kLutHaar && s.inv == 0) return 0;
  for (size_t t = 0; t < c.stages.size(); t++) {
    const Stage &st = c.stages[t];
    int32_t sum = 0;
    // Each feature's raw value is binned with the feature's own off and p1 and the window's inv,
    // and that bin indexes the feature's table; the stage score is the sum of those table entries.
    for (const Feature &f : st.features) sum += f.table[Bin(f.off, f.p1, s.inv, RawValue(c.family, f, s))];
    if (lastSum) *lastSum = sum;
    // A stage passes only when sum > threshold; the subtraction is done in int64 so it cannot
    // overflow. Example: with threshold 100, a sum of 100 fails and a sum of 101 passes.
    if (int64_t(sum) - st.threshold < 1) return int(t);
  }
  return int(c.stages.size());
}

// ---- Scanned images ----

ScanLevel MakeLevel(const Grey &g, double scale, bool light) {
  ScanLevel L;
  // The 1.0001 tolerance treats a scale within rounding of 1 as no resize, so the level shares the
  // original's pixels.
  L.g = scale > 1.0001 ? Shrink(g, scale) : g;
  L.scale = scale;
  if (!light) Integrate(&L);
  return L;
}

// Fills I (the pixel sums) and I2 (the sums of squares) with pitch w + 1 and a zero first row and
// column. It then fills lv[0..3], each the image's size, where lv[l] holds box means over boxes of
// side 1, 2, 4 and 8.
void Integrate(ScanLevel *level) {
  ScanLevel &L = *level;
  const int w = L.g.w, h = L.g.h, P = w + 1;
  L.I.assign(size_t(P) * (h + 1), 0);
  L.I2.assign(size_t(P) * (h + 1), 0);
  for (int y = 1; y <= h; y++) {
    // row and row2 carry the running sums along the current row; adding the cell above turns them
    // into the 2-D integral.
    int32_t row = 0;
    // row2 is 64-bit so the running square sum of a long row does not overflow.
    uint64_t row2 = 0;
    for (int x = 1; x <= w; x++) {
      const int v = L.g.at(x - 1, y - 1);
      row += v;
      row2 += uint64_t(v * v);
      L.I[size_t(y) * P + x] = L.I[size_t(y - 1) * P + x] + row;
      L.I2[size_t(y) * P + x] = L.I2[size_t(y - 1) * P + x] + row2;
    }
  }
  for (int l = 0; l < 4; l++) {
    // lv[l] at (x, y) is the z by z box starting there, with z = 1 << l. Shifting by 2l divides by
    // z * z. Example: l = 2 gives z = 4, and a box sum of 1600 becomes 1600 >> 4 = 100.
    const int z = 1 << l;
    L.lv[l].resize(size_t(w) * h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        // Near the right and bottom edges the box is clipped to the image, but the shift stays the
        // same.
        const int x1 = std::min(x + z, w), y1 = std::min(y + z, h);
        const int s = L.I[size_t(y1) * P + x1] - L.I[size_t(y) * P + x1] - L.I[size_t(y1) * P + x] + L.I[size_t(y) * P + x];
        L.lv[l][size_t(y) * w + x] = uint8_t(s >> (2 * l));
      }
  }
}

// Starts at the scale that brings the longer side down to maxSide (never below 1) and multiplies
// it by factor until either side would fall below kWin. Example: a 1000 x 800 image with maxSide
// 500 and factor 1.25 gets scales 2, 2.5, 3.125 and so on. factor must exceed 1, or the loop does
// not end.
std::vector<ScanLevel> MakePyramid(const Grey &g, double factor, double maxSide, bool light) {
  std::vector<ScanLevel> out;
  double s = std::max(1.0, std::max(g.w, g.h) / maxSide);
  while (g.w / s >= kWin && g.h / s >= kWin) {
    out.push_back(MakeLevel(g, s, light));
    s *= factor;
  }
  return out;
}

bool NearFace(const ScanLevel &L, int x, int y) {
  // Maps the window at level coordinates (x, y) back to original-image coordinates through the
  // level's scale.
  const double s = L.scale, x0 = x * s, y0 = y * s, x1 = (x + kWin) * s, y1 = (y + kWin) * s;
  // Each avoid box is read as [x0, y0, x1, y1]. The strict comparisons mean boxes that only touch
  // at an edge do not count as overlapping.
  for (const auto &a : L.avoid)
    if (x0 < a[2] && a[0] < x1 && y0 < a[3] && a[1] < y1) return true;
  return false;
}

std::vector<Window> FaceWindowsPassing(const Cascade &c, const Grey &g, const Face &f, double minIou, int most,
                                       std::mt19937 &rng, size_t *asIs) {
  // side0 is the mean of the face box's inclusive width and height; (cx0, cy0) is its centre, with
  // r and b taken as inclusive.
  const double side0 = ((f.r - f.l + 1) + (f.b - f.t + 1)) / 2;
  const double cx0 = (f.l + f.r + 1) / 2, cy0 = (f.t + f.b + 1) / 2;
  // S is the full stage count. A window counts only when Passes returns S, that is when it clears
  // every stage.
  const int S = int(c.stages.size());
  std::vector<Window> kept[2];
  // Tries 15 sizes, 1.08^k times side0 for k from -7 to 7, on a 7 x 7 grid of centre shifts in
  // steps of 5% of side0.
  for (int k = -7; k <= 7; k++) {
    const double side = side0 * std::pow(1.08, k);
    if (side < kWin) continue;  // no enlarging: the detector never zooms a window up
    for (int dy = -3; dy <= 3; dy++)
      for (int dx = -3; dx <= 3; dx++) {
        const double x = cx0 + 0.05 * dx * side0 - side / 2, y = cy0 + 0.05 * dy * side0 - side / 2;
        // Squares that reach outside the image are skipped rather than padded.
        if (x < 0 || y < 0 || x + side > g.w || y + side > g.h) continue;
        // Overlap with the inclusive face box; comparing inter with minIou * uni avoids a
        // division. Example: a 100 x 100 face with a centred 108-pixel square gives inter 10000,
        // uni 11664 and an IoU of about 0.857.
        const double ix = std::max(0.0, std::min(x + side, f.r + 1) - std::max(x, f.l));
        const double iy = std::max(0.0, std::min(y + side, f.b + 1) - std::max(y, f.t));
        const double inter = ix * iy, uni = side * side + (f.r - f.l + 1) * (f.b - f.t + 1) - inter;
        if (inter < minIou * uni) continue;
        Window w = SampleSquare(g, x, y, side);
        for (int m = 0; m < 2; m++) {
          // The mirror is made only after the unmirrored window has been tested: each row is
          // reversed in place, and PrepareWindow is run again on the flipped pixels.
          if (m == 1) {
            for (int yy = 0; yy < kWin; yy++) std::reverse(w.px.begin() + yy * kWin, w.px.begin() + (yy + 1) * kWin);
            PrepareWindow(&w);
          }
          if (Passes(c, SrcOf(w)) == S) kept[m].push_back(w);
        }
      }
  }
  std::vector<Window> out;
  // Each orientation is shuffled with the caller's rng and cut to at most `most` windows.
  // Unmirrored windows come first in out, and asIs receives their count.
  for (auto &v : kept) {
    std::shuffle(v.begin(), v.end(), rng);
    if (int(v.size()) > most) v.resize(size_t(most));
    out.insert(out.end(), v.begin(), v.end());
    if (asIs && &v == &kept[0]) *asIs = v.size();
  }
  return out;
}

bool ReadWindowNegatives(const std::string &listPath, const Cascade &c, WindowNegatives *out, std::string *error) {
  // Reads lines of "window-pgm face-label". Each square window is resampled to kWin and kept only
  // if it passes the whole cascade.
  std::ifstream in(listPath);
  if (!in) {
    *error = "cannot read " + listPath;
    return false;
  }
  const int S = int(c.stages.size());
  std::map<std::string, int> bagOf;
  std::string line;
  Grey g;
  // Any unreadable, non-square or too-small window, or a line without a label, ends the read with
  // error set. Results gathered up to that point stay in out.
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string pgm, face;
    if (!(ls >> pgm)) continue;  // a blank line
    if (!(ls >> face)) {
      *error = listPath + ": a window without its face: " + line;
      return false;
    }
    if (!ReadPgm(pgm, &g) || g.w != g.h || g.w < kWin) {
      *error = "not a square window of at least 20 pixels: " + pgm;
      return false;
    }
    // read counts every window read, whether or not the cascade accepts it.
    out->read++;
    const Window w = SampleSquare(g, 0, 0, g.w);
    if (Passes(c, SrcOf(w)) != S) continue;
    // emplace leaves a known label untouched and returns its number; a new label gets the next
    // number, bagOf.size(). Bags are therefore numbered 0 upward in the order first seen among the
    // kept windows.
    const auto found = bagOf.emplace(face, int(bagOf.size()));
    out->windows.push_back(w);
    out->bag.push_back(found.first->second);
  }
  out->faces = bagOf.size();
  return true;
}

// Returns fd_inverse_root of a variance measure over the window's inner square, one pixel in from
// each edge. The corners run from (x+1, y+1) to (x+kWin-1, y+kWin-1) in the integral, so the
// square holds (kWin-2)^2 pixels.
uint32_t ScanLevel::InvAt(int x, int y) const {
  const int P = g.w + 1;
  auto S = [&](int xx, int yy) { return int64_t(I[size_t(yy) * P + xx]); };
  auto Q = [&](int xx, int yy) { return I2[size_t(yy) * P + xx]; };
  const int x0 = x + 1, y0 = y + 1, x1 = x + kWin - 1, y1 = y + kWin - 1;
  // s1 is the pixel sum and s2 the sum of squares over that square. 324 * s2 - s1 * s1 is n times
  // the sum of squared deviations for n = 324, the inner square's size when kWin is 20.
  const int64_t s1 = S(x1, y1) - S(x0, y1) - S(x1, y0) + S(x0, y0);
  // The I2 differences are taken in I2's own type and then converted to int64.
  const int64_t s2 = int64_t(Q(x1, y1) - Q(x0, y1) - Q(x1, y0) + Q(x0, y0));
  return fd_inverse_root(324 * s2 - s1 * s1);
}

// Every pointer in Src points at the window's origin, so feature coordinates in RawValue are
// relative to the window. Integrate must have run on this level first.
Src ScanLevel::SrcAt(int x, int y) const {
  const int P = g.w + 1;
  Src s;
  s.I = I.data() + size_t(y) * P + x;
  s.P = P;
  for (int l = 0; l < 4; l++) s.lv[l] = lv[l].data() + size_t(y) * g.w + x;
  s.LP = g.w;
  s.inv = InvAt(x, y);
  return s;
}

// Copies the kWin x kWin pixels at (x, y) and prepares them, giving mined negatives the same form
// as the other training windows.
Window ScanLevel::WindowAt(int x, int y) const {
  Window w;
  for (int yy = 0; yy < kWin; yy++)
    for (int xx = 0; xx < kWin; xx++) w.px[yy * kWin + xx] = g.at(x + xx, y + yy);
  PrepareWindow(&w);
  return w;
}

// ---- Features ----

namespace {

// Draws 2, 4, 6 or 8 samples, each with a random level from 0 to 3 and a position at which that
// level's z x z box fits inside the window.
cascade::SparseFeature random_sparse(std::mt19937 &rng) {
  static const int kSizes[4] = {2, 4, 6, 8};
  cascade::SparseFeature f;
  const int n = kSizes[rng() % 4];
  for (int i = 0; i < n; i++) {
    cascade::SparseSample s;
    s.level = int(rng() % 4);
    const int z = 1 << s.level;
    // There are kWin - z + 1 positions per axis; for example, kWin 20 at level 3 (z = 8) gives
    // positions 0 to 12.
    s.x = int(rng() % uint32_t(kWin - z + 1));
    s.y = int(rng() % uint32_t(kWin - z + 1));
    f.samples.push_back(s);
  }
  return f;
}

// Generates n random features. Haar ones come from the library generator with a kind from 0 to 10.
std::vector<Feature> random_pool(Family fam, int n, std::mt19937 &rng) {
  std::vector<Feature> pool(n);
  for (int i = 0; i < n; i++) {
    if (fam == kLutHaar)
      pool[i].lut = cascade::RandomLutFeature(rng, int(rng() % 11), kWin, kWin);
    else
      pool[i].sp = random_sparse(rng);
  }
  if (fam == kLutHaar) {
    // The stable sort groups the features by kind and keeps their random order within a kind.
    // LibraryRects needs this order to match each feature with the rectangles the loader produces.
    std::stable_sort(pool.begin(), pool.end(), [](const Feature &a, const Feature &b) { return a.lut.kind < b.lut.kind; });
    LibraryRects(pool);
  }
  return pool;
}

// Adapts ChooseBins to write into a feature's off and p1; it sorts u in place.
void choose_bins(Feature &f, std::vector<int32_t> &u) { ChooseBins(u, &f.off, &f.p1); }

}  // namespace

// Sorts u and takes its 2nd and 98th percentile values, lo and hi. off is set so that off + lo =
// 8192 in wrapping arithmetic. p1 is set inversely to the spread, then capped so the extremes stay
// within int32. u must be non-empty. Example: lo 0, hi 2^20: range 64, p1 = (48 << 21) / 65 =
// 1548666; tmax is 64, and the cap of about 33 million does not bind.
void ChooseBins(std::vector<int32_t> &u, int32_t *off, int32_t *p1out) {
  std::sort(u.begin(), u.end());
  // With fewer than 50 values the index u.size() * 2 / 100 is 0, so lo is the minimum.
  const int32_t lo = u[u.size() * 2 / 100], hi = u[u.size() * 98 / 100];
  *off = int32_t(uint32_t(8192) - uint32_t(lo));
  // range is the spread in steps of 2^14, at least 1.
  const int64_t range = std::max<int64_t>(1, (int64_t(hi) - lo) >> 14);
  int64_t p1 = (int64_t(48) << 21) / (range + 1);
  int64_t tmax = 1;
  for (int32_t v : {u.front(), u.back()}) {
    const int64_t t = (int64_t(8192) - lo + v) >> 14;
    tmax = std::max<int64_t>(tmax, t < 0 ? -t : t);
  }
  // The cap keeps (tmax + 1) * p1 + 2^21 no larger than 2^31, whichever extreme of u is farther
  // out.
  p1 = std::min<int64_t>(p1, ((int64_t(1) << 31) - (1 << 21)) / (tmax + 1));
  *p1out = int32_t(std::max<int64_t>(1, p1));
}

// Convolves the 48 bins with the kernel, centred at index size() / 2, so the kernel is taken to
// have odd length. Each output is divided by the kernel weights that fell inside bins 0 to 47, so
// edge bins are not pulled toward zero. Example: kernel {a, 1, a} at bin 0 gives (w0 + a*w1) / (1
// + a). An empty kernel leaves w unchanged.
void SmoothBins(double *w, const std::vector<double> &kernel) {
  if (kernel.empty()) return;
  const int r = int(kernel.size()) / 2;
  double out[48];
  for (int i = 0; i < 48; i++) {
    double s = 0, n = 0;
    for (int d = -r; d <= r; d++) {
      if (i + d < 0 || i + d > 47) continue;
      s += kernel[size_t(d + r)] * w[i + d];
      n += kernel[size_t(d + r)];
    }
    out[i] = s / n;
  }
  std::memcpy(w, out, sizeof(out));
}

// The first P samples are positives and the rest negatives. Each histogram sums its class's
// weights per bin and is then smoothed. bins must hold values below 48.
void BinWeights(const uint8_t *bins, int P, int M, const double *wt, const std::vector<double> &kernel, double *wp,
                double *wn) {
  std::fill(wp, wp + 48, 0.0);
  std::fill(wn, wn + 48, 0.0);
  for (int m = 0; m < P; m++) wp[bins[m]] += wt[m];
  for (int m = P; m < M; m++) wn[bins[m]] += wt[m];
  SmoothBins(wp, kernel);
  SmoothBins(wn, kernel);
}

// Each bin adds s - d^2 / (s + 2/M): a bin of one class only adds almost nothing, and a balanced
// bin adds its full weight. The 2/M term keeps empty bins from dividing by zero. Example: wp 0.3,
// wn 0.1, M 1000 gives 0.4 - 0.04/0.402, about 0.3005.
double BinError(const double *wp, const double *wn, int M) {
  double e = 0;
  for (int i = 0; i < 48; i++) {
    const double s = wp[i] + wn[i], d = wp[i] - wn[i];
    e += s - d * d / (s + 2.0 / M);
  }
  return e;
}

bool LibraryRects(std::vector<Feature> &features) {
  // The pool goes through the library's loader and initialiser as one table (chunks of at most
  // 4096 features per stage), so the rectangles are exactly the ones the engine evaluates.
  cascade::LutModel m;
  // Fills every feature's rects with the rectangles the library derives. It writes the pool as a
  // table model, loads and initialises it against a kInt x kInt integral, and reads back each
  // rectangle's offset as x = off % kInt, y = off / kInt. Returns false if the load or the
  // initialisation fails, or if the features read back do not number exactly features.size().
  for (size_t i = 0; i < features.size(); i += 4000) {
    cascade::LutStage st;
    for (size_t j = i; j < std::min(features.size(), i + 4000); j++) {
      cascade::LutFeature lf = features[j].lut;
      // param0 and param1 are placeholders; only the rectangles are read back.
      lf.param0 = -1;
      lf.param1 = 1;
      st.features.push_back(lf);
    }
    m.stages.push_back(st);
  }
  const std::vector<uint8_t> bytes = cascade::WriteLut(m, false);
  // Copying into uint32 storage hands the loader a 4-byte-aligned buffer.
  std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  LutHaarCascade *c = nullptr;
  if (fpaf_LoadLUTHidCascade(nullptr, nullptr, reinterpret_cast<const MByte *>(aligned.data()), MLong(bytes.size()), 1,
                             &c) != MOK)
    return false;
  // These buffers only give the cascade a kInt-wide integral to initialise against; the offsets
  // read back depend on that pitch.
  std::vector<int32_t> sum(kInt * kInt), sq(kInt * kInt);
  AfImage sumImg = {AF_IMAGE_TAG, kInt, kInt, AF_DEPTH_32S, 1, 4 * kInt, reinterpret_cast<MByte *>(sum.data())};
  AfImage sqImg = {AF_IMAGE_TAG, kInt, kInt, AF_DEPTH_32S, 1, 4 * kInt, reinterpret_cast<MByte *>(sq.data())};
  if (fpaf_afInitialCascade(c, &sumImg, &sqImg, nullptr) != MOK) {
    fpaf_ReleaseLUTHidCascade(&c, nullptr);
    return false;
  }
  // The loader keeps each stage's features in kind order; the pool is already in that order.
  size_t fi = 0;
  for (MLong s = 0; s < c->stageCount; s++) {
    const LutHaarStage &st = c->stages[s];
    // r starts at rects[0][0] and walks forward through all of the stage's kinds, taking
    // fd_haar_rect_count(kind) entries per feature.
    const LutHaarRect *r = st.rects[0][0];
    for (int kind = 0; kind < FD_HAAR_KINDS; kind++)
      for (MLong i = 0; i < st.counts[kind]; i++, fi++) {
        Feature &f = features[fi];
        f.rects.clear();
        for (MLong q = 0; q < fd_haar_rect_count(kind); q++, r++)
          f.rects.push_back({int(r->off % kInt), int(r->off / kInt), int(r->a), int(r->b / kInt), int(r->weight)});
      }
  }
  // The cascade is released on every path after loading; success needs every feature to have been
  // filled.
  fpaf_ReleaseLUTHidCascade(&c, nullptr);
  return fi == features.size();
}

// ---- Training ----

namespace {

// Hard negatives: windows of the faceless images that the cascade so far accepts, a random
// subset of at most `want`.
std::vector<Window> mine(const Cascade &c, const std::vector<ScanLevel> &imgs, int want, int step, int threads,
                         std::mt19937 &rng, double *scanned, double *found) {
  // One accepted window: its image index and position in that level.
  struct Hit {
    int img, x, y;
  };
  std::vector<std::vector<Hit>> hits(imgs.size());  // per image, so the result does not depend on threads
  // One counter per thread slot, so no counter is shared between threads.
  std::vector<double> counts(threads, 0);
  // The salt is drawn once per call, so each mining round shifts the grid while a given seed
  // repeats the same shifts.
  const uint32_t salt = rng();
  parallel_for(threads, int(imgs.size()), [&](int i, int t) {
    ScanLevel built;  // a light level's integrals, for this scan only
    // A light level gets a private copy with integrals; the shared inputs are never written from
    // worker threads.
    if (imgs[i].I.empty()) {
      built.g = imgs[i].g;
      built.scale = imgs[i].scale;
      built.avoid = imgs[i].avoid;
      Integrate(&built);
    }
    const ScanLevel &L = imgs[i].I.empty() ? built : imgs[i];
    // A per-image offset of the scan grid so that repeated mining sees other windows.
    const int o = int((salt + uint32_t(i) * 2654435761u) >> 16) % step;
    // Windows lie step pixels apart on both axes, starting at offset o, which lies in [0, step);
    // step must be positive.
    for (int y = o; y + kWin <= L.g.h; y += step)
      for (int x = o; x + kWin <= L.g.w; x += step) {
        // Windows overlapping a known face are skipped and not counted as scanned.
        if (!L.avoid.empty() && NearFace(L, x, y)) continue;
        counts[t] += 1;
        if (Passes(c, L.SrcAt(x, y)) == int(c.stages.size())) hits[size_t(i)].push_back({i, x, y});
      }
  });
  std::vector<Hit> all;
  // Concatenating in image order before the shuffle makes the subset depend only on rng.
  for (auto &h : hits) all.insert(all.end(), h.begin(), h.end());
  *scanned = 0;
  for (double v : counts) *scanned += v;
  *found = double(all.size());
  std::shuffle(all.begin(), all.end(), rng);
  if (int(all.size()) > want) all.resize(size_t(want));
  std::vector<Window> out;
  out.reserve(all.size());
  // WindowAt reads only the level's pixels, so light levels need no integrals here.
  for (const Hit &h : all) out.push_back(imgs[size_t(h.img)].WindowAt(h.x, h.y));
  return out;
}

}  // namespace

// Each bag receives an equal share total / B, scaled by its loss L_b, and splits it among its
// windows in proportion to exp(sharp * s / Q). Example: two windows with sums 0 and 2048, Q 2048,
// sharp 1: L is about 1.86, shared as 0.269 and 0.731. bag must hold numbers 0 to B-1.
void BagWeights(const std::vector<int> &bag, int B, const int32_t *sums, double Q, double sharp, double total,
                double *wt) {
  // Per bag: the largest exponent, the sum of the shifted exponentials and the window count, so
  // that L_b = (mean exp(sharp * s / Q))^(1 / sharp) stays finite for any stage sum.
  std::vector<double> top(size_t(B), -1e300), acc(size_t(B), 0), n(size_t(B), 0);
  for (size_t j = 0; j < bag.size(); j++) {
    const size_t b = size_t(bag[j]);
    // top is the bag's largest scaled exponent; subtracting it before exp keeps each term at most
    // 1.
    top[b] = std::max(top[b], sharp * sums[j] / Q);
    n[b] += 1;
  }
  for (size_t j = 0; j < bag.size(); j++) {
    wt[j] = std::exp(sharp * sums[j] / Q - top[size_t(bag[j])]);
    acc[size_t(bag[j])] += wt[j];
  }
  for (size_t j = 0; j < bag.size(); j++) {
    const size_t b = size_t(bag[j]);
    // top + log(acc / n) is the log of the bag's mean exponential, so dividing by sharp and
    // exponentiating gives L_b.
    const double loss = std::exp((top[b] + std::log(acc[b] / n[b])) / sharp);
    // wt / acc sums to 1 within a bag, so the bag's weights add up to total / B * L_b.
    wt[j] = total / B * loss * wt[j] / acc[b];
  }
}

int32_t BagThreshold(const std::vector<int32_t> &sums, const std::vector<int> &bag, int hold, double minHit,
                     int *kept) {
  // Groups the sums by bag; only indices present in both vectors are used.
  std::map<int, std::vector<int32_t>> of;
  for (size_t j = 0; j < sums.size() && j < bag.size(); j++) of[bag[j]].push_back(sums[j]);
  if (of.empty()) {
    if (kept) *kept = 0;
    return 0;
  }
  // Each bag's score: its hold-th highest sum (its lowest when it has fewer windows).
  std::vector<int32_t> score;
  for (auto &kv : of) {
    std::vector<int32_t> &v = kv.second;
    const size_t need = std::min(v.size(), size_t(std::max(1, hold)));
    // nth_element with greater places the need-th largest at need - 1 without a full sort; a hold
    // below 1 counts as 1.
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(need - 1), v.end(), std::greater<int32_t>());
    score.push_back(v[need - 1]);
  }
  std::sort(score.begin(), score.end());
  // drop is floor((1 - minHit) * bags), capped at the last score. Example: 10 bags and minHit 0.9
  // give drop 1, so the threshold sits just below the second-lowest score.
  const size_t drop = std::min(score.size() - 1, size_t(std::floor((1 - minHit) * double(score.size()))));
  const int32_t thr = score[drop] - 1;
  // upper_bound counts the scores above thr; since thr = score[drop] - 1, every bag tied at
  // score[drop] is counted as kept.
  if (kept) *kept = int(score.end() - std::upper_bound(score.begin(), score.end(), thr));
  return thr;
}

Cascade Train(const TrainSettings &st, const std::vector<Window> &positives, const std::vector<ScanLevel> &negImages,
              std::vector<StageLog> *log) {
  // All randomness in training (mining, shuffles, feature pools) draws from this one generator.
  std::mt19937 rng(st.seed);
  // Training continues from st.init, so it can extend an existing cascade; family is then
  // overridden from the settings.
  Cascade c = st.init;
  c.family = st.family;
  // Trains one stage per entry of stageFeatures. A dropped stage still uses up its entry.
  for (size_t si = 0; si < st.stageFeatures.size(); si++) {
    // Positives that the cascade so far keeps; negatives it wrongly accepts.
    std::vector<const Window *> pos;
    std::vector<double> pw;
    // Positive bags are used only when every positive has a label.
    const bool posBagged = st.positiveBag.size() == positives.size() && !positives.empty();
    std::vector<int> posBag;  // posBagged: the face of each positive kept
    for (size_t i = 0; i < positives.size(); i++)
      if (Passes(c, SrcOf(positives[i])) == int(c.stages.size())) {
        pos.push_back(&positives[i]);
        // posWeight applies only when it has one entry per positive; otherwise each weight is 1.
        pw.push_back(st.posWeight.size() == positives.size() ? st.posWeight[i] : 1.0);
        if (posBagged) posBag.push_back(st.positiveBag[i]);
      }
    double scanned = 0, found = 0;
    std::vector<Window> neg;
    // Fixed negatives are bagged only when each one has a bag label.
    const bool bagged = !st.fixedNegatives.empty() && st.fixedNegativeBag.size() == st.fixedNegatives.size();
    std::vector<int> negBag;  // bagged: the bag of each negative, numbered 0 .. bags - 1
    int bags = 0;
    if (st.fixedNegatives.empty()) {
      neg = mine(c, negImages, st.negatives, st.step, st.threads, rng, &scanned, &found);
    } else if (bagged) {
      // The same choice as below, with each window's bag carried along.
      std::vector<size_t> kept;
      for (size_t i = 0; i < st.fixedNegatives.size(); i++)
        if (Passes(c, SrcOf(st.fixedNegatives[i])) == int(c.stages.size())) kept.push_back(i);
      scanned = double(st.fixedNegatives.size());
      found = double(kept.size());
      std::shuffle(kept.begin(), kept.end(), rng);
      // Shuffling before the cut picks a random subset of at most st.negatives windows.
      if (int(kept.size()) > st.negatives) kept.resize(size_t(st.negatives));
      std::map<int, int> number;
      for (size_t i : kept) {
        neg.push_back(st.fixedNegatives[i]);
        // Bags are renumbered densely in the order first seen among the kept windows, giving the 0
        // .. bags - 1 numbering that BagWeights needs.
        auto it = number.emplace(st.fixedNegativeBag[i], int(number.size())).first;
        negBag.push_back(it->second);
      }
      bags = int(number.size());
    } else {
      for (const Window &w : st.fixedNegatives)
        if (Passes(c, SrcOf(w)) == int(c.stages.size())) neg.push_back(w);
      scanned = double(st.fixedNegatives.size());
      found = double(neg.size());
      std::shuffle(neg.begin(), neg.end(), rng);
      if (int(neg.size()) > st.negatives) neg.resize(size_t(st.negatives));
    }
    std::fprintf(stderr, "stage %zu: %zu positives, %zu negatives (of %.0f windows scanned, %.0f accepted)\n", si,
                 pos.size(), neg.size(), scanned, found);
    // Too few negatives or no positive left ends the whole training, not just this stage.
    if (int(neg.size()) < st.minNegatives || pos.empty()) {
      std::fprintf(stderr, "stopping: too few hard negatives left\n");
      break;
    }
    const int P = int(pos.size()), N = int(neg.size()), M = P + N;
    // all lists the positives and then the negatives, so index P splits the two classes everywhere
    // below; neg is not resized after this, so the pointers stay valid.
    std::vector<const Window *> all(pos);
    for (const Window &w : neg) all.push_back(&w);
    std::vector<double> wt(M), y(M);
    double pwSum = 0;
    for (double v : pw) pwSum += v;
    for (int m = 0; m < M; m++) {
      y[m] = m < P ? 1 : -1;
      // Each class starts with total weight 0.5; positives share theirs in proportion to pw,
      // negatives evenly.
      wt[m] = m < P ? 0.5 * pw[size_t(m)] / pwSum : 0.5 / N;
    }
    if (bagged) {
      std::fprintf(stderr, "  the negatives lie round %d false faces\n", bags);
      // With all sums zero each bag's loss is 1, so each bag gets 0.5 / bags, split evenly among
      // its windows.
      const std::vector<int32_t> zero(size_t(N), 0);
      BagWeights(negBag, bags, zero.data(), 2048, st.bagSharp, 0.5, &wt[size_t(P)]);
    }
    // The stage's feature pool: binned values of every sample.
    std::vector<Feature> pool = random_pool(st.family, st.pool, rng);
    const int K = int(pool.size());
    // Feature-major layout: row k holds feature k's bin for every one of the M samples.
    std::vector<uint8_t> bins(size_t(K) * M);
    parallel_for(st.threads, K, [&](int k, int) {
      std::vector<int32_t> raw(M), u(M);
      for (int m = 0; m < M; m++) {
        raw[m] = RawValue(st.family, pool[k], SrcOf(*all[m]));
        // u is inv times raw in wrapping unsigned arithmetic, the normalised value whose spread
        // ChooseBins fits.
        u[m] = int32_t(uint32_t(all[m]->inv) * uint32_t(raw[m]));
      }
      // Each k is handled by exactly one thread, so writing off and p1 into pool[k] needs no lock.
      choose_bins(pool[k], u);
      for (int m = 0; m < M; m++) bins[size_t(k) * M + m] = uint8_t(Bin(pool[k].off, pool[k].p1, all[m]->inv, raw[m]));
    });
    // Neighbouring bins share their weights (a Gaussian over bins): a LUT then follows the broad
    // shape of the two distributions instead of carving out the narrow bands of the few
    // identities of the training faces.
    std::vector<double> kernel;
    // The kernel spans plus or minus 3*ceil(smooth) bins; smooth <= 0 leaves it empty and
    // smoothing off. Example: smooth 1 gives 7 taps, exp(-0.5 d^2).
    for (int d = -3 * int(std::ceil(st.smooth)); st.smooth > 0 && d <= 3 * int(std::ceil(st.smooth)); d++)
      kernel.push_back(std::exp(-0.5 * d * d / (st.smooth * st.smooth)));
    Stage stage;
    std::vector<int32_t> sums(M, 0);
    // Q scales the table entries: a bin holding only positive weight comes out close to +2048.
    const double Q = 2048;
    StageLog sl;
    for (int r = 0; r < st.stageFeatures[si]; r++) {
      std::vector<double> err(K, 1e300);
      parallel_for(st.threads, K, [&](int k, int) {
        double wp[48], wn[48];
        BinWeights(&bins[size_t(k) * M], P, M, wt.data(), kernel, wp, wn);
        err[k] = BinError(wp, wn, M);
      });
      // The lowest weighted error wins; on a tie the lowest index wins.
      const int best = int(std::min_element(err.begin(), err.end()) - err.begin());
      Feature f = pool[size_t(best)];
      double wp[48], wn[48];
      const uint8_t *b = &bins[size_t(best) * M];
      BinWeights(b, P, M, wt.data(), kernel, wp, wn);
      const double eps = 2.0 / M;  // keeps thin bins near zero (about two samples of weight)
      // Each entry is Q times the bin's weighted margin. Example: wp 0.03, wn 0.01, M 1000 (eps
      // 0.002) give 2048 * 0.02 / 0.042, about 975.
      for (int i = 0; i < 48; i++) f.table[i] = int16_t(std::lround(Q * (wp[i] - wn[i]) / (wp[i] + wn[i] + eps)));
      double total = 0;
      for (int m = 0; m < M; m++) {
        const int h = f.table[b[m]];
        sums[m] += h;
        // Exponential boosting update: a sample whose table value agrees with its label loses
        // weight, and one that disagrees gains weight.
        wt[m] *= std::exp(-y[m] * h / Q);
        total += wt[m];
      }
      // In bagged mode the weights are rebuilt from the cumulative sums instead of being
      // multiplied step by step.
      if (bagged) {
        // The positives as above, before normalising; the negatives from their bags' losses on the
        // same scale (their starting weights times the loss, as each positive's is).
        total = 0;
        for (int m = 0; m < P; m++) {
          wt[m] = 0.5 * pw[size_t(m)] / pwSum * std::exp(-sums[size_t(m)] / Q);
          total += wt[m];
        }
        // The negatives' total is 0.5 times their bags' mean loss, matching the positives' scale.
        BagWeights(negBag, bags, &sums[size_t(P)], Q, st.bagSharp, 0.5, &wt[size_t(P)]);
        for (int m = P; m < M; m++) total += wt[m];
      }
      // Normalising makes all weights sum to 1 for the next round.
      for (double &v : wt) v /= total;
      stage.features.push_back(f);
      // Threshold keeping minHit of the positives.
      std::vector<int32_t> ps(sums.begin(), sums.begin() + P);
      std::sort(ps.begin(), ps.end());
      // Sums above thr keep at least P - floor((1 - minHit) * P) positives. Example: P 1000 and
      // minHit 0.995 give index 5, so at most the 5 lowest positives fail.
      int32_t thr = ps[size_t(std::floor((1 - st.minHit) * P))] - 1;
      if (posBagged) {
        // Faces in bags: minHit of the faces keep enough windows, whatever the weakest framings.
        thr = BagThreshold(std::vector<int32_t>(sums.begin(), sums.begin() + P), posBag, st.positiveHold, st.minHit,
                           &sl.facesKept);
      } else if (!st.posWeight.empty()) {
        // Weighted positives: the stage also keeps minHit of their starting weight, so that the
        // few windows of a rare person are not the ones given up (and, by the count above, not
        // the many frames of the common one either).
        std::vector<int> order(static_cast<size_t>(P));
        for (int m = 0; m < P; m++) order[size_t(m)] = m;
        std::sort(order.begin(), order.end(), [&](int a, int b) { return sums[size_t(a)] < sums[size_t(b)]; });
        double dropped = 0;
        size_t k = 0;
        while (k + 1 < order.size() && dropped + pw[size_t(order[k])] <= (1 - st.minHit) * pwSum) dropped += pw[size_t(order[k++])];
        // Taking the lower threshold keeps both the count rule and the weight rule.
        thr = std::min(thr, sums[size_t(order[k])] - 1);
      }
      int hit = 0, fa = 0;
      // Training hit and false rates at this threshold, used for logging and for the stopping
      // test.
      for (int m = 0; m < M; m++)
        if (sums[m] > thr) (m < P ? hit : fa)++;
      stage.threshold = thr;
      sl.features = r + 1;
      sl.trainHit = double(hit) / P;
      sl.trainFalse = double(fa) / N;
      // A stage ends once its false rate reaches maxFalse, but not before it has min(3, its
      // budget) features.
      if (sl.trainFalse <= st.maxFalse && r + 1 >= std::min(3, st.stageFeatures[si])) break;
    }
    sl.negatives = N;
    sl.minedFrom = scanned;
    if (posBagged) {
      // facesKept was last written by BagThreshold in the final round.
      sl.faces = int(std::set<int>(posBag.begin(), posBag.end()).size());
      std::fprintf(stderr, "  faces that keep %d windows (or all they have): %d of %d\n", st.positiveHold, sl.facesKept,
                   sl.faces);
    }
    if (bagged) {
      std::vector<char> alive(size_t(bags), 0);
      // A false face survives if any of its windows scores above the stage threshold.
      for (int m = P; m < M; m++)
        if (sums[size_t(m)] > stage.threshold) alive[size_t(negBag[size_t(m - P)])] = 1;
      sl.bags = bags;
      sl.bagsLeft = int(std::count(alive.begin(), alive.end(), 1));
      std::fprintf(stderr, "  false faces that keep a window: %d of %d\n", sl.bagsLeft, sl.bags);
    }
    std::fprintf(stderr, "  %d features, threshold %d, hit %.4f, false %.4f\n", sl.features, stage.threshold, sl.trainHit,
                 sl.trainFalse);
    if (sl.trainFalse >= 0.98) {
      // The pool held nothing that separates what is left: such a stage would pass everything
      // and only cost time. The next stage starts over with a new pool and new negatives.
      std::fprintf(stderr, "  stage dropped (passes nearly every negative)\n");
      // A dropped stage records no StageLog.
      continue;
    }
    c.stages.push_back(std::move(stage));
    if (!st.heldOut.empty()) {
      int kept = 0;
      // The held-out windows are tested with the new stage already appended.
      for (const Window &w : st.heldOut) kept += Passes(c, SrcOf(w)) == int(c.stages.size());
      sl.heldOutHit = double(kept) / double(st.heldOut.size());
      std::fprintf(stderr, "  held-out people: %.4f of %zu windows pass\n", sl.heldOutHit, st.heldOut.size());
    }
    if (log) log->push_back(sl);
  }
  return c;
}

// ---- OpenCV stump cascades ----

bool FromOpenCvStumps(const std::string &path, int maxStages, Cascade *out, std::string *error) {
  // Reads a text stump cascade. The header is a word and W H, which must both equal kWin. Each
  // stage has a word, a threshold and a feature count; each feature has a word, a threshold, left
  // and right leaf values and 2 or 3 weighted rectangles. Each stump becomes a library Haar kind
  // with a sign and a two-valued table split at bin 24. out is written only on success.
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    *error = "cannot read " + path;
    return false;
  }
  char word[32];
  int W = 0, H = 0;
  Cascade c;
  c.family = kLutHaar;
  // A header that fails to parse or is not kWin square sets ok to false, so no stage is read.
  bool ok = std::fscanf(f, "%31s %d %d", word, &W, &H) == 3 && W == kWin && H == kWin;
  if (!ok) *error = "not a 20 x 20 cascade";
  double stThr;
  int n;
  std::vector<Feature> all;
  // Reading stops after maxStages stages or at the first stage header that does not parse, which
  // is how the end of the file ends the loop.
  while (ok && int(c.stages.size()) < maxStages && std::fscanf(f, "%31s %lf %d", word, &stThr, &n) == 3) {
    Stage s;
    // Leaf values scaled by 2^13 (leaves of these cascades stay well inside +-4).
    const double Q = 8192;
    for (int i = 0; ok && i < n; i++) {
      double thr, left, right;
      int nr;
      int r[3][5];
      // r has room for three rectangles, so any count other than 2 or 3 is rejected before they
      // are read; words go into word and are ignored.
      ok = std::fscanf(f, "%31s %lf %lf %lf %d", word, &thr, &left, &right, &nr) == 5 && (nr == 2 || nr == 3);
      for (int k = 0; ok && k < nr; k++) {
        double wgt;
        ok = std::fscanf(f, "%d %d %d %d %lf", &r[k][0], &r[k][1], &r[k][2], &r[k][3], &wgt) == 5;
        r[k][4] = int(std::lround(wgt));
      }
      if (!ok) break;
      // R0 is the whole feature with weight -1; R1 (and R2) the weighted part(s).
      Feature ft;
      cascade::Box A{r[0][0], r[0][1], r[0][2], r[0][3]}, B{r[1][0], r[1][1], r[1][2], r[1][3]};
      int sign = 1, kind = -1;
      // The first rectangle must be the feature's whole area with weight -1; otherwise kind stays
      // -1 and the error below is reported.
      if (r[0][4] != -1) {
        ok = false;
      } else if (nr == 3) {
        cascade::Box C{r[2][0], r[2][1], r[2][2], r[2][3]};
        // The two weighted quarters are ordered left to right before their layout is tested.
        if (B.x > C.x) std::swap(B, C);
        // Kind 4: two diagonal quarters of weight 2; sign records which diagonal carries the
        // weight.
        if (2 * B.w == A.w && 2 * B.h == A.h && B.w == C.w && B.h == C.h && r[1][4] == 2 && r[2][4] == 2) {
          kind = 4;
          if (B.x == A.x && B.y == A.y && C.x == A.x + B.w && C.y == A.y + B.h) {
            sign = 1;
          } else if (B.x == A.x && B.y == A.y + B.h && C.x == A.x + B.w && C.y == A.y) {
            sign = -1;  // top-right and bottom-left weighted
          } else {
            kind = -1;
          }
          ft.lut.rects = {A, {A.x, A.y, B.w, B.h}, {A.x + B.w, A.y + B.h, B.w, B.h}};
        }
      } else if (r[1][4] == 2 && B.h == A.h && B.y == A.y && 2 * B.w == A.w) {
        // Kind 0: left or right half with weight 2; sign is +1 when the weighted half is on the
        // left.
        kind = 0;
        if (B.x == A.x) sign = 1; else if (B.x == A.x + B.w) sign = -1; else kind = -1;
        ft.lut.rects = {A, {A.x, A.y, B.w, B.h}, {}};
      } else if (r[1][4] == 2 && B.w == A.w && B.x == A.x && 2 * B.h == A.h) {
        // Kind 1: top or bottom half with weight 2; sign is +1 when the weighted half is on top.
        kind = 1;
        if (B.y == A.y) sign = 1; else if (B.y == A.y + B.h) sign = -1; else kind = -1;
        ft.lut.rects = {A, {A.x, A.y, B.w, B.h}, {}};
      } else if (r[1][4] == 3 && B.h == A.h && B.y == A.y && 3 * B.w == A.w) {
        // Thirds with weight 3: the middle third gives kind 2, either outer third kind 7; any
        // other offset is rejected.
        kind = B.x == A.x + B.w ? 2 : 7;
        if (kind == 7 && B.x != A.x && B.x != A.x + 2 * B.w) kind = -1;
        ft.lut.rects = {A, B, {}};
      } else if (r[1][4] == 3 && B.w == A.w && B.x == A.x && 3 * B.h == A.h) {
        // The vertical counterpart: the middle third gives kind 3, either outer third kind 8.
        kind = B.y == A.y + B.h ? 3 : 8;
        if (kind == 8 && B.y != A.y && B.y != A.y + 2 * B.h) kind = -1;
        ft.lut.rects = {A, B, {}};
      }
      // A shape that matches no kind stops reading with an error naming the stage.
      if (kind < 0) {
        *error = "a feature no kind expresses in stage " + std::to_string(c.stages.size());
        ok = false;
        break;
      }
      ft.lut.kind = kind;
      // value / (324 * sd) < thr  <=>  u = inv * value < thr * 2^28 (inv = 2^28 / (324 * sd)).
      // With p1 = 2^13 the bin is floor((t + 128) / 256), t = floor((off + u) / 2^14), which
      // cannot overflow for any t; bin 24 starts at t = 6016, so off puts the split exactly at
      // u = T (to 2^-14 of a normalised unit).
      const int64_t T = std::llround(thr * double(1 << 28)) * sign;
      // off makes off + u cross 6016 * 2^14 exactly at u = T. Example: thr 0.01 and sign +1 give T
      // = 2684355 and off = 98566144 - 2684355 = 95881789.
      ft.off = int32_t(int64_t(6016) * 16384 - T);
      ft.p1 = 1 << 13;
      // sign +1: u < T -> left; sign -1: -u < thr * 2^28 <=> u > T -> left.
      const int16_t lo = int16_t(std::lround(Q * (sign > 0 ? left : right)));
      const int16_t hi = int16_t(std::lround(Q * (sign > 0 ? right : left)));
      // Bins below 24 hold the leaf for values on the low side of the split, bins 24 and up the
      // other leaf.
      for (int b = 0; b < 48; b++) ft.table[b] = b < 24 ? lo : hi;
      s.features.push_back(ft);
    }
    if (!ok) break;
    // OpenCV passes a stage when sum >= threshold; the engine when sum > its threshold.
    s.threshold = int32_t(std::ceil(stThr * 8192 - 1e-9)) - 1;
    // The stage is put in kind order before LibraryRects fills its rectangles; each feature
    // carries its own off, p1 and table with it.
    std::stable_sort(s.features.begin(), s.features.end(),
                     [](const Feature &a, const Feature &b) { return a.lut.kind < b.lut.kind; });
    LibraryRects(s.features);
    c.stages.push_back(std::move(s));
  }
  std::fclose(f);
  // A valid header with no stage after it is an error.
  if (ok && c.stages.empty()) {
    *error = "no stage";
    ok = false;
  }
  if (ok) *out = std::move(c);
  return ok;
}

// ---- Table models ----

cascade::LutModel ToLutModel(const Cascade &c) {
  // Copies stages and features into the library model. off goes back to param0 as 8192 - off in
  // wrapping arithmetic, the same mapping FromLutModel applies the other way, and the model is
  // then made canonical.
  cascade::LutModel m;
  for (const Stage &s : c.stages) {
    cascade::LutStage ls;
    ls.threshold = s.threshold;
    for (const Feature &f : s.features) {
      cascade::LutFeature lf = f.lut;
      lf.param0 = int32_t(uint32_t(8192) - uint32_t(f.off));
      lf.param1 = f.p1;
      lf.lut = f.table;
      ls.features.push_back(lf);
    }
    m.stages.push_back(ls);
  }
  return cascade::CanonicalLut(m);
}

// Sparse features store off and p1 directly as param0 and param1, without the 8192 shift the table
// model uses.
cascade::SparseModel ToSparseModel(const Cascade &c) {
  cascade::SparseModel m;
  for (const Stage &s : c.stages) {
    cascade::SparseStage ss;
    ss.threshold = s.threshold;
    for (const Feature &f : s.features) {
      cascade::SparseFeature sf = f.sp;
      sf.param0 = f.off;
      sf.param1 = f.p1;
      sf.lut = f.table;
      ss.features.push_back(sf);
    }
    m.stages.push_back(ss);
  }
  return cascade::CanonicalSparse(m);
}

// Inverse of ToLutModel. Each stage's rectangles are rebuilt by LibraryRects, which matches
// features to the loader's rectangles in kind order.
Cascade FromLutModel(const cascade::LutModel &m) {
  Cascade c;
  c.family = kLutHaar;
  for (const auto &ls : m.stages) {
    Stage s;
    s.threshold = ls.threshold;
    for (const auto &lf : ls.features) {
      Feature f;
      f.lut = lf;
      f.off = int32_t(uint32_t(8192) - uint32_t(lf.param0));
      f.p1 = lf.param1;
      f.table = lf.lut;
      s.features.push_back(f);
    }
    LibraryRects(s.features);
    c.stages.push_back(s);
  }
  return c;
}

// Sparse features carry their samples, so no rectangle step is needed.
Cascade FromSparseModel(const cascade::SparseModel &m) {
  Cascade c;
  c.family = kSparse;
  for (const auto &ss : m.stages) {
    Stage s;
    s.threshold = ss.threshold;
    for (const auto &sf : ss.features) {
      Feature f;
      f.sp = sf;
      f.off = sf.param0;
      f.p1 = sf.param1;
      f.table = sf.lut;
      s.features.push_back(f);
    }
    c.stages.push_back(s);
  }
  return c;
}

bool LibraryPasses(Family fam, const std::vector<uint8_t> &table, const std::vector<Window> &wins,
                   std::vector<int> *stageReached, const std::vector<uint8_t> *parent) {
  // For each window, stageReached receives the library's stage count when it passes, or -r
  // otherwise. Returns false if loading or initialisation fails; entries gathered before a failure
  // stay in stageReached. Both tables are copied into uint32 storage so the loader gets aligned
  // bytes.
  std::vector<uint32_t> aligned((table.size() + 3) / 4), alignedParent;
  std::memcpy(aligned.data(), table.data(), table.size());
  const auto *bytes = reinterpret_cast<const MByte *>(aligned.data());
  const MByte *pbytes = nullptr;
  if (parent) {
    alignedParent.resize((parent->size() + 3) / 4);
    std::memcpy(alignedParent.data(), parent->data(), parent->size());
    pbytes = reinterpret_cast<const MByte *>(alignedParent.data());
  }
  stageReached->clear();
  if (fam == kLutHaar) {
    LutHaarCascade *c = nullptr, *pc = nullptr;
    // The parent, when given, is loaded first and passed to the child's loader; if the child
    // fails, the parent is released.
    if (parent && fpaf_LoadLUTHidCascade(nullptr, nullptr, pbytes, MLong(parent->size()), 5, &pc) != MOK) return false;
    if (fpaf_LoadLUTHidCascade(nullptr, pc, bytes, MLong(table.size()), 5, &c) != MOK) {
      fpaf_ReleaseLUTHidCascade(&pc, nullptr);
      return false;
    }
    std::vector<int32_t> sum(kInt * kInt), sq(kInt * kInt);
    AfImage sumImg = {AF_IMAGE_TAG, kInt, kInt, AF_DEPTH_32S, 1, 4 * kInt, reinterpret_cast<MByte *>(sum.data())};
    AfImage sqImg = {AF_IMAGE_TAG, kInt, kInt, AF_DEPTH_32S, 1, 4 * kInt, reinterpret_cast<MByte *>(sq.data())};
    bool ok = fpaf_afInitialCascade(c, &sumImg, &sqImg, nullptr) == MOK &&
              afSetImagesForHaarClassifierCascade(c, 0, 1.0) == MOK;
    for (size_t i = 0; ok && i < wins.size(); i++) {
      const Window &w = wins[i];
      // sum is copied from the window's own integral, while sq is rebuilt here from the pixels
      // with pitch kInt and a zero first row and column.
      for (int k = 0; k < kInt * kInt; k++) sum[k] = w.sum[k];
      for (int yy = 0; yy <= kWin; yy++)
        for (int xx = 0; xx <= kWin; xx++) {
          int32_t s = 0;
          if (xx > 0 && yy > 0) {
            const int v = w.px[(yy - 1) * kWin + xx - 1];
            // Integral recurrence: v^2 plus the cells above and to the left, minus the cell
            // diagonally above-left.
            s = v * v + sq[(yy - 1) * kInt + xx] + sq[yy * kInt + xx - 1] - sq[(yy - 1) * kInt + xx - 1];
          }
          sq[yy * kInt + xx] = s;
        }
      MLong conf = 0;
      // The cascade is run on the single window at position (0, 0).
      const MLong r = afRunLUTHaarClassifierCascade(c, 0, 0, 1, 4, &conf);
      stageReached->push_back(r > 0 ? int(c->stageCount) : int(-r));
    }
    fpaf_ReleaseLUTHidCascade(&c, nullptr);
    fpaf_ReleaseLUTHidCascade(&pc, nullptr);
    return ok;
  }
  SparseCascade *c = nullptr, *pc = nullptr;
  if (parent && fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, pbytes, MLong(parent->size()), 5, &pc) != MOK)
    return false;
  if (fpaf_LoadLUTHidSparseCascade(nullptr, pc, bytes, MLong(table.size()), 5, &c) != MOK) {
    fpaf_ReleaseSparseCascade(&pc, nullptr);
    return false;
  }
  // One window per pass, at the origin of level images 20 x 20 lying back to back.
  std::vector<uint8_t> planes(4 * kWin * kWin);
  std::vector<int16_t> sum16(512 * (kWin + 3));
  std::vector<uint32_t> sq(512 * (kWin + 8));
  AfImage lv[4];
  // The four level planes are kWin x kWin images placed back to back in planes.
  for (int l = 0; l < 4; l++) lv[l] = {AF_IMAGE_TAG, kWin, kWin, AF_DEPTH_8U, 1, kWin, planes.data() + l * kWin * kWin};
  AfImage s16 = {AF_IMAGE_TAG, 512, kWin + 1, AF_DEPTH_16S, 1, 1024, reinterpret_cast<MByte *>(sum16.data())};
  AfImage sqi = {AF_IMAGE_TAG, 512, kWin + 1, AF_DEPTH_32S, 1, 2048, reinterpret_cast<MByte *>(sq.data())};
  bool ok = afInitialSparseCascade_32shift(c, nullptr, &sqi, &s16, lv, 0) == MOK &&
            afSetImagesForSparseClassifierCascade(c, 0, 1.0) == MOK;
  AfImage *lvp[4] = {&lv[0], &lv[1], &lv[2], &lv[3]};
  for (size_t i = 0; ok && i < wins.size(); i++) {
    // Each window's pixels fill the level-0 plane. The integrals are rebuilt from it, then the
    // four box-mean levels from the 16-bit sum.
    std::memcpy(planes.data(), wins[i].px.data(), kWin * kWin);
    iafIntegralImage_8u16u_32s_C1R_Sparse_32shift(planes.data(), kWin, reinterpret_cast<MWord *>(sum16.data()), 1024,
                                                  sq.data(), 2048, kWin, kWin);
    if (fpaf_BuildBoxMeanLevels(lvp, &s16) != MOK) ok = false;
    SparseCandidate cand = {0, 0};
    // The inverse variance is computed for the one candidate at the origin before the classifier
    // runs on it.
    fpaf_ComputeSparseInvVar_32shift(c, 4, &cand, 1);
    MLong conf = 0;
    const MLong r = runSparseClassifier_32shift(c, &cand, 1, &conf, 0);
    stageReached->push_back(r > 0 ? int(c->stageCount) : int(-r));
  }
  // Both sparse cascades are released whatever ok ends up as.
  fpaf_ReleaseSparseCascade(&c, nullptr);
  fpaf_ReleaseSparseCascade(&pc, nullptr);
  return ok;
}

}  // namespace train
