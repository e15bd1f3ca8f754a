// The nose and mouth cascades boosted in the feature search's own framing (see partsearch.h).
// Windows are evaluated with the engine's binding, feature values, leaves and stage test, so that
// the trainer's decisions are the engine's; the library's own search measures every stage.
#include "partsearch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "fb_haar.h"
#include "fb_imgproc.h"
#include "featurebase.h"
#include "search_frames.h"
#include "stumps.h"

namespace train {

namespace {

constexpr int kMaxScales = 8;
constexpr double kFactor = 1.3;  // the nose and mouth searches' scale step

struct Frame {
  std::vector<MDWord> sum, sq;  // (W + 1) x (H + 1) integrals
  MLong W = 0, H = 0;
  double px = 0, py = 0;        // the part's point in frame pixels
  double iodPx = 1;             // the inter-ocular distance in frame pixels
  double weight = 1;
  int scales = 0;
};

struct Sample {
  int frame;
  int8_t scale;
  uint8_t x, y;
  MInt64 v;  // the window's scale of the stump thresholds
};

struct BoundStump {
  Stump s;
  FbHaarClassifier cl[kMaxScales];
};

struct SearchStage {
  MInt64 thr = 0;
  std::vector<BoundStump> stumps;
};

// The scales, window sizes and variance areas of the search at scale index i.
struct ScaleTable {
  double s[kMaxScales];
  MLong w[kMaxScales], h[kMaxScales], r[kMaxScales], vw[kMaxScales], vh[kMaxScales];
  ScaleTable() {
    double v = 1.0;
    for (int i = 0; i < kMaxScales; i++, v *= kFactor) {
      s[i] = v;
      w[i] = MLong(PW * v + 0.5), h[i] = MLong(PH * v + 0.5);
      r[i] = MLong(v + 0.5), vw[i] = MLong((PW - 2) * v + 0.5), vh[i] = MLong((PH - 2) * v + 0.5);
    }
  }
};

// Binds a stump at every scale for frames of the given integral row length; false when a
// rectangle reaches past the window at one of them.
bool bind_all(BoundStump &b, const ScaleTable &T, MLong stride) {
  for (int i = 0; i < kMaxScales; i++) {
    FbHaarClassifier &cl = b.cl[i];
    cl = FbHaarClassifier{};
    cl.leaf[0] = b.s.cl.leaf[0], cl.leaf[1] = b.s.cl.leaf[1];
    cl.threshold = b.s.cl.threshold;
    cl.nRects = MLong(b.s.rects.size());
    for (size_t k = 0; k < b.s.rects.size() && k < 3; k++)
      cl.rect[k] = {b.s.rects[k].x, b.s.rects[k].y, b.s.rects[k].w, b.s.rects[k].h, k == 0 ? -1 : b.s.rects[k].weight};
    MLong ex = 0, ey = 0;
    fb_haar_bind_classifier(&cl, MLong(T.s[i] * 1024), stride, MInt64(T.vw[i]) * T.vh[i], &ex, &ey);
    if (ex > T.w[i] || ey > T.h[i]) return false;
  }
  return true;
}

inline const MDWord *at(const Frame &f, const Sample &s) { return f.sum.data() + size_t(s.y) * size_t(f.W + 1) + s.x; }

bool passes(const std::vector<SearchStage> &c, const std::vector<Frame> &frames, const Sample &s) {
  const MDWord *p = at(frames[size_t(s.frame)], s);
  for (const SearchStage &st : c) {
    uint64_t sum = 0;
    for (const BoundStump &b : st.stumps) sum += uint64_t(fb_haar_leaf(&b.cl[s.scale], p, s.v));
    if (fb_haar_stage_margin(MInt64(sum), st.thr) < FB_HAAR_STAGE_MARGIN) return false;
  }
  return true;
}

std::vector<PStage> plain(const std::vector<SearchStage> &c) {
  std::vector<PStage> out;
  for (const SearchStage &st : c) {
    PStage ps;
    ps.thr = st.thr;
    for (const BoundStump &b : st.stumps) ps.stumps.push_back(b.s);
    out.push_back(ps);
  }
  return out;
}

bool table_of(const std::vector<SearchStage> &c, const std::string &path, std::vector<uint8_t> *bytes) {
  std::ofstream(path) << StumpsText(plain(c));
  int S = 0, N = 0;
  std::string err;
  return FeatureBaseFromStumps(path, 99, bytes, &S, &N, &err);
}

// The eye-centre engine's table, 4-byte aligned as the library reads it, in the model record the
// feature search hands the engine (null when the frames' eyes are the labelled ones).
struct EyeModels {
  std::vector<uint32_t> aligned;
  FbModels m{};
  explicit EyeModels(const std::vector<uint8_t> &table) : aligned(table.size() / 4 + 1) {
    if (!table.empty()) std::memcpy(aligned.data(), table.data(), table.size());
    m.eye = reinterpret_cast<const MByte *>(aligned.data());
    m.eyeBytes = MLong(table.size());
  }
  const FbModels *get(const std::vector<uint8_t> &table) const { return table.empty() ? nullptr : &m; }
};

// The crop of a face's (jittered) box, the eyes the frame is placed from and the nose or mouth
// frame in crop pixels (see PlacePartFrame). False when the face gives no crop or the engine fails
// on it (the feature search then gives no points); crop->img is released then.
bool place_frame(const Dataset &ds, const Dataset::Landmarks &lm, bool nose, const FbModels *eyes, const double *jit,
                 Crop *crop, MLong *p, MLong *rect) {
  const Face &fc = ds.faces[size_t(lm.face)];
  const double side = (fc.r - fc.l + fc.b - fc.t) / 2, cx = (fc.l + fc.r) / 2 + jit[0] * side,
               cy = (fc.t + fc.b) / 2 + jit[1] * side, hw = (fc.r - fc.l) / 2 * jit[2], hh = (fc.b - fc.t) / 2 * jit[2];
  if (!make_crop(ds.grey[size_t(fc.image)], cx - hw, cy - hh, cx + hw, cy + hh, crop)) {
    afReleaseImage(&crop->img, nullptr);
    return false;
  }
  const double k = crop->k / 1024.0;
  const double eiod = std::hypot(lm.eye[1][0] - lm.eye[0][0], lm.eye[1][1] - lm.eye[0][1]);
  std::fill(p, p + 2 * FB_POINTS, 0);
  if (eyes != nullptr) {
    // The feature search's own call on the same crop; the jitter moves the eyes it reports.
    if (fb_crop_eye_centres(nullptr, eyes, crop->img, p) != MOK) {
      afReleaseImage(&crop->img, nullptr);
      return false;
    }
    const double d = eiod / k;
    p[0] = MLong(std::lround(p[0] + jit[3] * d)), p[1] = MLong(std::lround(p[1] + jit[4] * d));
    p[14] = MLong(std::lround(p[14] + jit[5] * d)), p[15] = MLong(std::lround(p[15] + jit[6] * d));
  } else {
    p[0] = MLong(std::lround(crop_x(*crop, lm.eye[0][0] + jit[3] * eiod)));
    p[1] = MLong(std::lround(crop_y(*crop, lm.eye[0][1] + jit[4] * eiod)));
    p[14] = MLong(std::lround(crop_x(*crop, lm.eye[1][0] + jit[5] * eiod)));
    p[15] = MLong(std::lround(crop_y(*crop, lm.eye[1][1] + jit[6] * eiod)));
  }
  if (nose) fb_nose_frame(p, crop->img, rect);
  else fb_mouth_frame(p, crop->img, rect);
  return true;
}

// A face's frame: the crop and the frame placed as above, resized as the search resizes it. The
// part's point, its width and the inter-ocular distance come back in frame pixels. False when the
// face gives no frame.
bool make_frame(const Dataset &ds, const Dataset::Landmarks &lm, bool nose, const FbModels *eyes, const double *jit,
                AfImage **img, double *px, double *py, double *pw, double *iod, double *f, MLong *rect, Crop *crop) {
  MLong p[2 * FB_POINTS];
  if (!place_frame(ds, lm, nose, eyes, jit, crop, p, rect)) return false;
  if (fb_cut_window(nullptr, crop->img, rect, nose ? 36 : 54, img, f) != MOK) {
    afReleaseImage(&crop->img, nullptr);
    return false;
  }
  const double k = crop->k / 1024.0;
  const double eiod = std::hypot(lm.eye[1][0] - lm.eye[0][0], lm.eye[1][1] - lm.eye[0][1]);
  double rx, ry, rw;
  if (nose) {
    rx = lm.ref[15][0], ry = lm.ref[15][1], rw = 0;
  } else {
    rx = (lm.ref[8][0] + lm.ref[10][0] + lm.ref[9][0] + lm.ref[11][0]) / 4;
    ry = (lm.ref[8][1] + lm.ref[10][1] + lm.ref[9][1] + lm.ref[11][1]) / 4;
    rw = 1.35 * std::hypot(lm.ref[10][0] - lm.ref[8][0], lm.ref[10][1] - lm.ref[8][1]);
  }
  *px = (crop_x(*crop, rx) - rect[0]) / *f, *py = (crop_y(*crop, ry) - rect[1]) / *f;
  *pw = rw / k / *f;
  *iod = eiod / k / *f;
  return true;
}

// Where the search puts the part for a window (x, y, w, h) of the frame, in frame pixels: the
// nose at the window's centre as the nose search maps it, the mouth at its centre.
void part_point(bool nose, double x, double y, double w, double h, double *px, double *py) {
  *px = nose ? (x + x + w) * 0.5 + 0.5 : x + w * 0.5;
  *py = nose ? (y + y + h) * 0.5 + 0.5 : y + h * 0.5;
}

// The library's search on each face's frame (from the kit's box, the eyes placed as in boosting):
// the share whose part point lands within 0.10 of the inter-ocular distance, and the share where it
// finds one (with the engine placing the eyes, a face that gives no frame counts as not found: the
// feature search gives it no points).
std::pair<double, double> search_figures(const Dataset &ds, const std::vector<int> &lms, bool nose,
                                         const FbModels *eyes, const std::vector<uint8_t> &table) {
  FbHaarCascade *c = nullptr;
  if (zmjb_LoadHidCascade(nullptr, table.data(), MLong(table.size()), &c) != MOK) return {0, 0};
  const double none[7] = {0, 0, 1, 0, 0, 0, 0};
  double n = 0, hit = 0, found = 0;
  for (int li : lms) {
    AfImage *img = nullptr;
    double px, py, pw, iod, f;
    MLong rect[4];
    Crop crop;
    if (!make_frame(ds, ds.landmarks[size_t(li)], nose, eyes, none, &img, &px, &py, &pw, &iod, &f, rect, &crop)) {
      n += eyes != nullptr;
      continue;
    }
    MLong r[8] = {};
    const MLong got = DetectObject(nullptr, img, nullptr, c, r, nose ? 2 : 3, nullptr, nullptr, 0);
    n++;
    if (nose ? got != 0 : got > 0) {
      found++;
      double qx, qy;
      part_point(nose, r[0], r[1], r[2] - r[0], r[3] - r[1], &qx, &qy);
      hit += std::hypot(qx - px, qy - py) <= 0.10 * iod;
    }
    afReleaseImage(&img, nullptr);
    afReleaseImage(&crop.img, nullptr);
  }
  zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
  return n > 0 ? std::make_pair(hit / n, found / n) : std::make_pair(0.0, 0.0);
}

}  // namespace

bool PlacePartFrame(const Dataset &ds, int landmark, bool nose, const std::vector<uint8_t> &eyeTable, const double *jit,
                    PartFrame *out) {
  const EyeModels em(eyeTable);
  Crop crop;
  MLong p[2 * FB_POINTS];
  if (!place_frame(ds, ds.landmarks[size_t(landmark)], nose, em.get(eyeTable), jit, &crop, p, out->rect)) return false;
  out->eyes[0] = p[0], out->eyes[1] = p[1], out->eyes[2] = p[14], out->eyes[3] = p[15];
  out->cropK = crop.k, out->cropL = crop.l, out->cropT = crop.t;
  afReleaseImage(&crop.img, nullptr);
  return true;
}

int TrainPartSearch(const Dataset &ds, const std::string &kind, const PartSearchOptions &o, const std::string &name,
                    const std::string &outdir) {
  const bool nose = kind == "nose";
  if (!nose && kind != "mouth") return 2;
  const ScaleTable T;
  const MLong stride = (nose ? 36 : 54) + 1;
  const EyeModels em(o.eyeTable);
  const FbModels *eyes = em.get(o.eyeTable);
  std::mt19937 rng(o.seed);
  std::uniform_real_distribution<double> U(-1, 1);
  const std::set<std::string> held(o.holdIds.begin(), o.holdIds.end());
  std::map<std::string, int> perId;
  for (const auto &lm : ds.landmarks)
    if (ds.faces[size_t(lm.face)].split == "train") perId[ds.faces[size_t(lm.face)].identity]++;

  std::vector<Frame> frames;
  std::vector<Sample> pos, negPool;
  std::vector<int> heldL, valL, trainL;
  for (size_t li = 0; li < ds.landmarks.size(); li++) {
    const Dataset::Landmarks &lm = ds.landmarks[li];
    const Face &fc = ds.faces[size_t(lm.face)];
    if (fc.split != "train") {
      if (fc.split == "val") valL.push_back(int(li));
      continue;
    }
    if (held.count(fc.identity)) {
      heldL.push_back(int(li));
      continue;
    }
    trainL.push_back(int(li));
    for (int cp = 0; cp < o.copies; cp++) {
      // Box jittered by up to 5 % and 8 %, eyes by up to eyeJitter (3 %) of their distance (on top
      // of where the engine puts them on the jittered box's crop, when it places them).
      double jit[7] = {0, 0, 1, 0, 0, 0, 0};
      if (cp > 0) {
        jit[0] = 0.05 * U(rng), jit[1] = 0.05 * U(rng), jit[2] = 1 + 0.08 * U(rng);
        for (int k = 3; k < 7; k++) jit[k] = o.eyeJitter * U(rng);
      }
      AfImage *img = nullptr;
      double px, py, pw, iod, f;
      MLong rect[4];
      Crop crop;
      if (!make_frame(ds, lm, nose, eyes, jit, &img, &px, &py, &pw, &iod, &f, rect, &crop)) continue;
      Frame fr;
      fr.W = img->width, fr.H = img->height;
      fr.px = px, fr.py = py, fr.iodPx = iod;
      fr.weight = std::pow(double(perId[fc.identity]), -o.idPow);
      fr.sum.resize(size_t(fr.W + 1) * size_t(fr.H + 1));
      fr.sq.resize(fr.sum.size());
      AfImage sum = {AF_IMAGE_TAG, fr.W + 1, fr.H + 1, AF_DEPTH_32S, 1, 4 * (fr.W + 1), reinterpret_cast<MByte *>(fr.sum.data())};
      AfImage sq = {AF_IMAGE_TAG, fr.W + 1, fr.H + 1, AF_DEPTH_32S, 1, 4 * (fr.W + 1), reinterpret_cast<MByte *>(fr.sq.data())};
      afIntegral(img, &sum, &sq);
      const int fi = int(frames.size());
      // The search's scan grid: scales 1, 1.3, ... up to the frame's side, every position.
      const double ratio = double(std::min(fr.W, fr.H) - 1) / PW;
      for (int i = 0; i < kMaxScales && T.s[i] <= ratio; i++) {
        fr.scales = i + 1;
        const double step = T.s[i] > 2.0 ? T.s[i] : 2.0;
        const MLong stepQ = MLong(step * 1024);
        const MLong ny = ((fr.H - T.h[i]) * 1024 - stepQ / 2) / stepQ, nx = ((fr.W - T.w[i]) * 1024 - stepQ / 2) / stepQ;
        for (MLong r = 0; r < ny; r++)
          for (MLong k = 0; k < nx; k++) {
            const MLong x = (k * stepQ + 512) >> 10, y = (512 + r * stepQ) >> 10;
            const MDWord *ps = fr.sum.data() + (y + T.r[i]) * (fr.W + 1) + x + T.r[i];
            const MDWord *pq = fr.sq.data() + (y + T.r[i]) * (fr.W + 1) + x + T.r[i];
            const MLong dy = T.vh[i] * (fr.W + 1), dx = T.vw[i];
            const MInt64 sm = MDWord(ps[0] - ps[dx] - ps[dy] + ps[dy + dx]);
            const MInt64 qs = MDWord(pq[0] - pq[dx] - pq[dy] + pq[dy + dx]);
            const MInt64 v = fb_haar_window_scale(MInt64(T.vw[i]) * T.vh[i], sm, qs);
            if (v < 0) continue;  // flat: never accepted
            double qx, qy;
            part_point(nose, x, y, T.w[i], T.h[i], &qx, &qy);
            const double e = std::hypot(qx - px, qy - py) / iod;
            const bool sized = nose || (T.w[i] >= o.sizeMin * pw && T.w[i] <= o.sizeMax * pw);
            const Sample smp = {fi, int8_t(i), uint8_t(x), uint8_t(y), v};
            if (e <= o.posRadius && sized) pos.push_back(smp);
            else if (e >= o.negRadius) negPool.push_back(smp);
          }
      }
      frames.push_back(std::move(fr));
      afReleaseImage(&img, nullptr);
      afReleaseImage(&crop.img, nullptr);
    }
  }
  std::fprintf(stderr, "%s: %zu frames, %zu part windows, %zu other windows; %zu held-out faces\n", kind.c_str(),
               frames.size(), pos.size(), negPool.size(), heldL.size());
  if (pos.empty() || negPool.empty()) return 1;

  std::vector<SearchStage> c;
  struct Log {
    int stumps = 0;
    double hit = 0, fa = 0, heldHit = 0, heldFound = 0, valHit = 0, valFound = 0;
  };
  std::vector<Log> logs;
  const std::string textPath = outdir + "/" + name + ".stumps.txt";
  for (size_t si = 0; si < o.stages.size(); si++) {
    std::vector<const Sample *> P;
    for (const Sample &s : pos)
      if (passes(c, frames, s)) P.push_back(&s);
    std::vector<char> acc(negPool.size(), 0);
    parallel(o.threads, int(negPool.size()), [&](int i, int) { acc[size_t(i)] = passes(c, frames, negPool[size_t(i)]); });
    std::vector<const Sample *> N;
    for (size_t i = 0; i < negPool.size(); i++)
      if (acc[i]) N.push_back(&negPool[i]);
    const size_t accepted = N.size();
    std::shuffle(N.begin(), N.end(), rng);
    if (int(N.size()) > o.negatives) N.resize(size_t(o.negatives));
    std::fprintf(stderr, "%s stage %zu: %zu part windows, %zu other windows (of %zu accepted)\n", kind.c_str(), si,
                 P.size(), N.size(), accepted);
    if (N.size() < 100 || P.empty()) break;
    const int NP = int(P.size()), M = NP + int(N.size());
    std::vector<const Sample *> all(P);
    all.insert(all.end(), N.begin(), N.end());
    std::vector<double> wt(static_cast<size_t>(M)), y(static_cast<size_t>(M));
    double posMass = 0;
    for (const Sample *s : P) posMass += frames[size_t(s->frame)].weight;
    for (int m = 0; m < M; m++) {
      y[size_t(m)] = m < NP ? 1 : -1;
      wt[size_t(m)] = m < NP ? 0.5 * frames[size_t(all[size_t(m)]->frame)].weight / posMass : 0.5 / (M - NP);
    }
    // The stage's pool: feature values over threshold scale (value * 2^31 / v) of every sample.
    std::vector<BoundStump> pool(static_cast<size_t>(o.pool));
    for (BoundStump &b : pool) {
      do b.s = RandomStump(rng, o.minRect);
      while (!bind_all(b, T, stride));
    }
    std::vector<float> z(size_t(o.pool) * size_t(M));
    std::vector<float> lo(static_cast<size_t>(o.pool)), hi(static_cast<size_t>(o.pool));
    parallel(o.threads, o.pool, [&](int k, int) {
      std::vector<float> v(static_cast<size_t>(M));
      for (int m = 0; m < M; m++) {
        const Sample &s = *all[size_t(m)];
        const double val = double(fb_haar_value(&pool[size_t(k)].cl[s.scale], at(frames[size_t(s.frame)], s)));
        v[size_t(m)] = z[size_t(k) * size_t(M) + size_t(m)] = float(val * kThrOne / double(s.v));
      }
      std::sort(v.begin(), v.end());
      lo[size_t(k)] = v[size_t(M) / 100];
      hi[size_t(k)] = v[size_t(M) * 99 / 100];
    });
    SearchStage st;
    std::vector<uint64_t> sums(static_cast<size_t>(M), 0);
    Log lg;
    for (int r = 0; r < o.stages[si]; r++) {
      const size_t K = static_cast<size_t>(o.pool);
      std::vector<StumpSplit> split(K);
      const std::vector<double> noKernel;
      parallel(o.threads, o.pool, [&](int k, int) {
        split[size_t(k)] = BestSplit(&z[size_t(k) * size_t(M)], NP, M, wt.data(), lo[size_t(k)], hi[size_t(k)], noKernel);
      });
      std::vector<double> err(K);
      for (size_t k = 0; k < K; k++) err[k] = split[k].err;
      const size_t best = size_t(std::min_element(err.begin(), err.end()) - err.begin());
      BoundStump b = pool[best];
      // The table's precision: thresholds with 31 fraction bits, leaves with 40.
      b.s.cl.threshold = MLong(std::clamp<int64_t>(std::llround(split[best].thr), INT32_MIN, INT32_MAX));
      b.s.cl.leaf[0] = std::llround(split[best].left * kLeafOne), b.s.cl.leaf[1] = std::llround(split[best].right * kLeafOne);
      b.s.thr = double(b.s.cl.threshold) / kThrOne;
      b.s.left = double(b.s.cl.leaf[0]) / kLeafOne, b.s.right = double(b.s.cl.leaf[1]) / kLeafOne;
      bind_all(b, T, stride);
      double total = 0;
      for (int m = 0; m < M; m++) {
        const Sample &s = *all[size_t(m)];
        const MInt64 hq = fb_haar_leaf(&b.cl[s.scale], at(frames[size_t(s.frame)], s), s.v);
        sums[size_t(m)] += uint64_t(hq);
        wt[size_t(m)] *= std::exp(-y[size_t(m)] * double(hq) / kLeafOne);
        total += wt[size_t(m)];
      }
      for (double &v : wt) v /= total;
      st.stumps.push_back(b);
      std::vector<std::pair<int64_t, double>> ps;
      for (int m = 0; m < NP; m++) ps.push_back({int64_t(sums[size_t(m)]), frames[size_t(P[size_t(m)]->frame)].weight});
      std::sort(ps.begin(), ps.end());
      double cut = 0;
      size_t atk = 0;
      while (atk + 1 < ps.size() && cut + ps[atk].second <= (1 - o.minHit) * posMass) cut += ps[atk++].second;
      st.thr = ps[atk].first - std::llround(0.001 * kLeafOne);
      int h = 0, fc = 0;
      for (int m = 0; m < M; m++)
        if (fb_haar_stage_margin(int64_t(sums[size_t(m)]), st.thr) >= FB_HAAR_STAGE_MARGIN) (m < NP ? h : fc)++;
      lg.stumps = r + 1;
      lg.hit = double(h) / NP, lg.fa = double(fc) / (M - NP);
      if (lg.fa <= o.maxFalse && r >= 2) break;
    }
    c.push_back(std::move(st));
    std::vector<uint8_t> table;
    if (!table_of(c, textPath, &table)) return 1;
    std::tie(lg.heldHit, lg.heldFound) = search_figures(ds, heldL, nose, eyes, table);
    std::tie(lg.valHit, lg.valFound) = search_figures(ds, valL, nose, eyes, table);
    std::fprintf(stderr, "  %d stumps, hit %.4f, false %.4f; search within 0.10: held-out %.3f (found %.3f), val %.3f\n",
                 lg.stumps, lg.hit, lg.fa, lg.heldHit, lg.heldFound, lg.valHit);
    logs.push_back(lg);
  }
  if (c.empty()) return 1;
  std::vector<uint8_t> table;
  if (!table_of(c, textPath, &table)) return 1;

  // Engine check: the trainer's verdict against the library's on a sample of the windows.
  FbHaarCascade *lib = nullptr;
  if (zmjb_LoadHidCascade(nullptr, table.data(), MLong(table.size()), &lib) != MOK) return 1;
  int differ = 0, checked = 0;
  std::vector<Sample> check;
  for (size_t i = 0; i < pos.size(); i += std::max<size_t>(1, pos.size() / 1500)) check.push_back(pos[i]);
  for (size_t i = 0; i < negPool.size(); i += std::max<size_t>(1, negPool.size() / 1500)) check.push_back(negPool[i]);
  for (const Sample &s : check) {
    const Frame &fr = frames[size_t(s.frame)];
    AfImage sum = {AF_IMAGE_TAG, fr.W + 1, fr.H + 1, AF_DEPTH_32S, 1, 4 * (fr.W + 1), reinterpret_cast<MByte *>(const_cast<MDWord *>(fr.sum.data()))};
    AfImage sq = {AF_IMAGE_TAG, fr.W + 1, fr.H + 1, AF_DEPTH_32S, 1, 4 * (fr.W + 1), reinterpret_cast<MByte *>(const_cast<MDWord *>(fr.sq.data()))};
    if (zmjb_afSetImagesForHaarClassifierCascade(lib, &sum, &sq, T.s[s.scale], 0) != MOK) continue;
    checked++;
    differ += (zmjb_afRunHaarClassifierCascadeSimple(lib, s.x, s.y, 0) == 1) != passes(c, frames, s);
  }
  zmjb_afReleaseHidHaarClassifierCascade(&lib, nullptr);

  size_t nst = 0;
  for (const SearchStage &st : c) nst += st.stumps.size();
  std::ostringstream rep;
  rep << "table " << name << " (feature base stumps, " << table.size() << " bytes), " << c.size() << " stages, " << nst
      << " classifiers\n";
  rep << "boosted in the " << kind << " search's framing: kit " << o.kit << "; " << trainL.size() << " training faces ("
      << o.copies << " frames each: from the kit's box and jittered boxes, eyes "
      << (eyes ? "where the eye-centre engine puts them with " + o.eyeTableName : std::string("labelled")) << "), " << frames.size() << " frames, "
      << pos.size() << " " << kind << " windows (its point within " << o.posRadius << " inter-ocular distances"
      << (nose ? "" : ", " + std::to_string(o.sizeMin).substr(0, 4) + " to " + std::to_string(o.sizeMax).substr(0, 4) + " of the kit's mouth window wide") << "), " << negPool.size()
      << " other windows (at least " << o.negRadius << " away)\n";
  rep << "settings: seed " << o.seed << ", pool " << o.pool << ", negatives " << o.negatives << ", minhit " << o.minHit
      << ", maxfalse " << o.maxFalse << ", idpow " << o.idPow << ", minrect " << o.minRect
      << (o.eyeJitter != 0.03 ? ", eye jitter " + std::to_string(o.eyeJitter).substr(0, 5) : std::string()) << ", held out: ";
  for (size_t i = 0; i < o.holdIds.size(); i++) rep << (i ? "," : "") << o.holdIds[i];
  rep << (o.holdIds.empty() ? "none" : "") << " (" << heldL.size() << " faces)\n";
  rep << "engine check: " << differ << " of " << checked << " windows differ between the trainer and the library\n";
  rep << "| stage | stumps | train hit | train false | held-out: search within 0.10 (found) | val: search within 0.10 "
         "(found) |\n|---|---|---|---|---|---|\n";
  for (size_t i = 0; i < logs.size(); i++) {
    char line[300];
    char held[40] = "-";
    if (!heldL.empty()) std::snprintf(held, sizeof(held), "%.3f (%.3f)", logs[i].heldHit, logs[i].heldFound);
    std::snprintf(line, sizeof(line), "| %zu | %d | %.4f | %.4f | %s | %.3f (%.3f) |\n", i, logs[i].stumps, logs[i].hit,
                  logs[i].fa, held, logs[i].valHit, logs[i].valFound);
    rep << line;
  }
  WriteTableAndReport(outdir, name, table, rep.str());
  return 0;
}

}  // namespace train
