// Trainer of the contour model: the shape models of the five stages and every point classifier,
// the mouth-state cascade and the open-mouth cascades, written as the model blob that the library
// compiles in (layout in outline/model/gvs_model.h).
//
//   sp-outline-train LIST.tsv OUT.bin [seed=N] [threads=N] [perturb=N] [negatives=N] [features=N]
//                    [spread=F] [reach=N] [closed=F] [opengap=F] [statewindow=0|1] [stateweight=F]
//                    [base=BLOB only=global,eyes,mouth] [libstarts=N]
//
// LIST.tsv comes from prep.py. Every sample is made by the search's own code: the face's stage
// frame and grey search image (GvsBeginSearch), and the level images sampled through the
// similarity that aligns a start shape to the level's mean shape (GvsSampleLevel). A classifier
// therefore sees in training the pixels that it sees in a search. After each slot is trained, its
// serialised records are built into a classifier by the library's own builder and run by the
// library's RunLutListRT on integral images of the training patches: every score must equal the
// trainer's own sum of votes (the engine check); the trainer stops with an error otherwise.
// Deterministic: every slot draws from its own generator seeded from the seed and the slot.
//
// libstarts=N adds, to the perturbed starts of the whole-face and the mouth stages, N samples per
// face and level from the start the library really searches from, with the table it is built
// with: for the whole face, the placement from the feature base's points before the coarsest
// level and the shape its own search leaves after the coarser levels before the others; for the
// mouth (its classifiers and its state), the points that the whole-face and eye stages hand it.
// The search then also learns to come back from where it really starts, open mouths' misplaced
// corners included.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gvs_model.h"
#include "gvs_stage.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "sp_pixconv.h"
#include "state_cutoff.h"

namespace {

struct Pt {
  float x, y;
};

struct Options {
  unsigned seed = 1;
  int threads = 3;
  int perturb = 2;
  int negatives = 5;
  int features = 400;
  float spread = 1.0f;  // multiplies every start spread
  int reach = 2;        // negatives lie within reach x (window + 2) of the point
  float closed = 0.06f;   // a mouth whose inner lips lie less than this share of its width apart is closed
  float openGap = -1.0f;  // the open-mouth models and classifiers learn the mouths at least this open (< 0: all)
  int stateWindow = 0;    // 1: the mouth state learns every window position of the open mouths and
                          // decides its last cutoff face by face (below)
  float stateWeight = 2.0f;  // an open mouth taken for closed counts this many closed ones taken for open
  std::string base;          // a blob whose classifiers the stages not trained keep
  std::string only;          // the stages trained (names joined by commas: global, eyes, mouth); empty: all
  int libStarts = 0;         // samples per face and level from the library's own starts (whole face, mouth)
};

// True when the stage named (global, eyes or mouth) is trained.
bool Trains(const Options &opt, const char *kind) {
  if (opt.only.empty()) return true;
  const size_t n = std::strlen(kind);
  for (size_t at = 0; at <= opt.only.size();) {
    size_t end = opt.only.find(',', at);
    if (end == std::string::npos) end = opt.only.size();
    if (end - at == n && opt.only.compare(at, n, kind) == 0) return true;
    at = end + 1;
  }
  return false;
}

// ------------------------------------------------------------------ faces

struct Face {
  GvsFrame frame{};
  std::vector<uint8_t> greyBlock;
  ImageChar *grey = nullptr;
  Pt truth[95]{};  // frame coordinates
  float gap = 0;   // the inner lips' distance over the mouth's width
  bool closedMouth = false;
  bool hasLibStart = false;  // libStart holds the library's own starts
  Pt libStart[4][95]{};      // frame coordinates: the whole face's before level 0, 1, 2; the mouth stage's
};

// Mouth model point -> outline point.
constexpr int kMouthToArray[20] = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89, 88, 87, 94, 93, 92, 82, 83, 84, 85, 86};

struct Pool {
  std::vector<uint8_t> buf;
  MHandle h = nullptr;
  explicit Pool(size_t bytes) : buf(bytes) { h = MMemMgrCreate(buf.data(), static_cast<MLong>(bytes)); }
  ~Pool() { MMemMgrDestroy(h); }
};

// The library's own stages (the table it is built with) that lead up to the mouth stage.
struct LibStages {
  MPVoid global = nullptr, eye = nullptr, left = nullptr, right = nullptr;
  MHandle mem;
  explicit LibStages(MHandle h) : mem(h) {
    global = gvs_create_global(mem, g_faceoutline_data);
    eye = gvs_create_eye(mem, g_faceoutline_data);
    left = gvs_create_lefteye(mem, g_faceoutline_data);
    right = gvs_create_righteye(mem, g_faceoutline_data);
  }
  ~LibStages() {
    gvs_release_righteye(&right, mem);
    gvs_release_lefteye(&left, mem);
    gvs_release_eye(&eye, mem);
    gvs_release_global(&global, mem);
  }
  bool ok() const { return global != nullptr && eye != nullptr && left != nullptr && right != nullptr; }
};

// The library's starts on the face (left, top, side), in the face's frame (the stages before the
// mouth's write frame coordinates): the whole face's before level L, its placement alone for
// level 2 (the level's row of picks empty, no shape update) and the library's search of levels
// 2 .. L + 1 below it; the mouth stage's, the points after the whole-face and eye stages. False
// when the feature base fails.
bool LibraryStarts(const LibStages &lib, const GvsImage *img, MLong left, MLong top, MLong side, Face *f) {
  MHandle mem = lib.mem;
  MLong pts[2 * 95];
  for (int L = 2; L >= 0; --L) {
    GvsSearchParam p{};
    p.asmUpdate = L < 2 ? 1 : 0;
    p.firstLevel = 2;
    p.lastLevel = L < 2 ? L + 1 : 2;
    p.window = 8;
    p.asmParam = 24;
    if (L < 2) std::memcpy(p.picksGlobal, GVS_PYR_PICKS, sizeof(p.picksGlobal));
    if (gvs_search_global(lib.global, mem, img, left, top, side, side, pts, &p, 0, nullptr, 1) != 0) return false;
    for (int k = 0; k < 95; ++k)
      f->libStart[L][k] = Pt{static_cast<float>(pts[2 * k]), static_cast<float>(pts[2 * k + 1])};
  }
  if (gvs_search_global(lib.global, mem, img, left, top, side, side, pts, nullptr, 0, nullptr, 1) != 0 ||
      gvs_search_eye(lib.eye, mem, img, left, top, side, side, pts, nullptr, 0, 1) != 0 ||
      gvs_search_lefteye(lib.left, mem, img, left, top, side, side, pts, nullptr, 0, 1) != 0 ||
      gvs_search_righteye(lib.right, mem, img, left, top, side, side, pts, nullptr, 0, 1) != 0)
    return false;
  for (int k = 0; k < 95; ++k)
    f->libStart[3][k] = Pt{static_cast<float>(pts[2 * k]), static_cast<float>(pts[2 * k + 1])};
  return true;
}

// Mean point error over the inter-ocular distance (eye centres: the means of points 39-50 and
// 51-62) of the given points of start against the truth.
double StartError(const Pt *start, const Pt *truth, int first, int last) {
  Pt e[2] = {};
  for (int side = 0; side < 2; ++side) {
    for (int k = 39 + 12 * side; k < 51 + 12 * side; ++k) e[side].x += truth[k].x / 12, e[side].y += truth[k].y / 12;
  }
  const double iod = std::hypot(e[1].x - e[0].x, e[1].y - e[0].y);
  double sum = 0;
  for (int k = first; k <= last; ++k) sum += std::hypot(start[k].x - truth[k].x, start[k].y - truth[k].y);
  return iod > 0 ? sum / (last - first + 1) / iod : 0.0;
}

// Where the library's own search stands on the training faces: the whole contour and the mouth
// (open mouths apart) at the start of each level and when the mouth stage takes over.
void ReportLibraryStarts(const std::vector<Face> &faces, const Options &opt) {
  const char *when[4] = {"before level 0", "before level 1", "before level 2 (placement)", "into the mouth stage"};
  for (int at : {2, 1, 0, 3}) {
    double all = 0, mouthOpen = 0;
    int n = 0, nOpen = 0;
    for (const Face &f : faces) {
      if (!f.hasLibStart) continue;
      all += StartError(f.libStart[at], f.truth, 0, 94), ++n;
      if (f.gap >= std::max(opt.openGap, 0.10f)) mouthOpen += StartError(f.libStart[at], f.truth, 75, 94), ++nOpen;
    }
    std::fprintf(stderr, "the library's start %s: contour %.3f, open mouths' mouth %.3f (%d faces, %d open)\n",
                 when[at], n ? all / n : 0.0, nOpen ? mouthOpen / nOpen : 0.0, n, nOpen);
  }
}

bool LoadFaces(const std::string &list, const Options &opt, std::vector<Face> *faces) {
  struct Line {
    std::string image;
    int mirror, left, top, side;
    Pt pts[95];
  };
  std::vector<Line> lines;
  std::ifstream in(list);
  std::string s;
  while (std::getline(in, s)) {
    if (s.empty()) continue;
    std::istringstream ls(s);
    Line l;
    std::string tab;
    if (!std::getline(ls, l.image, '\t')) continue;
    ls >> l.mirror >> l.left >> l.top >> l.side;
    for (auto &p : l.pts) ls >> p.x >> p.y;
    if (!ls) {
      std::fprintf(stderr, "bad line in %s\n", list.c_str());
      return false;
    }
    lines.push_back(l);
  }
  faces->assign(lines.size(), Face{});
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  std::mutex libMutex;
  auto work = [&]() {
    Pool pool(64u << 20);
    std::unique_ptr<LibStages> lib;
    if (opt.libStarts > 0) {
      std::lock_guard<std::mutex> one(libMutex);
      lib = std::make_unique<LibStages>(pool.h);
      if (!lib->ok()) {
        std::fprintf(stderr, "cannot create the library's stages\n");
        ok = false;
        return;
      }
    }
    for (size_t i; (i = next++) < lines.size();) {
      const Line &l = lines[i];
      photo::Rgba rgba;
      std::string err;
      if (!photo::DecodeFile(l.image, &rgba, &err)) {
        std::fprintf(stderr, "%s: %s\n", l.image.c_str(), err.c_str());
        ok = false;
        continue;
      }
      if (l.mirror) rgba = photo::Rotate(rgba, -1);
      const int w = rgba.width & ~1, h = rgba.height;
      std::vector<uint8_t> yuyv(static_cast<size_t>(2) * w * h);
      RGBA8888_to_YUYV(rgba.px.data(), yuyv.data(), w, h, rgba.width * 4);
      GvsImage img{0x501, yuyv.data(), w, h, 2 * w};
      GvsSearchWork sw;
      Face &f = (*faces)[i];
      if (GvsBeginSearch(pool.h, &img, l.left, l.top, l.side, false, &sw) != 0) {
        GvsEndSearch(pool.h, &sw);
        f.grey = nullptr;
        continue;
      }
      f.frame = sw.frame;
      GvsCoverGrey(&sw.lazy, 0, 0, sw.frame.zoomW, sw.frame.zoomH);
      f.greyBlock.resize(static_cast<size_t>(gvs_image_char_bytes(sw.frame.zoomW, sw.frame.zoomH)));
      f.grey = makeImageChar_buff(f.greyBlock.data(), sw.frame.zoomW, sw.frame.zoomH);
      for (MLong y = 0; y < sw.frame.zoomH; ++y) std::memcpy(f.grey->rows[y], sw.grey->rows[y], sw.frame.zoomW);
      GvsEndSearch(pool.h, &sw);
      const float sc = static_cast<float>(f.frame.zoomW) / static_cast<float>(f.frame.cropW);
      for (int k = 0; k < 95; ++k) f.truth[k] = Pt{(l.pts[k].x - f.frame.cropX) * sc, (l.pts[k].y - f.frame.cropY) * sc};
      // Open or closed: the gap between the inner lips against the mouth's width.
      const Pt *t = f.truth;
      const float mw = std::hypot(t[81].x - t[75].x, t[81].y - t[75].y);
      const int pairs[3][2] = {{88, 94}, {89, 93}, {90, 92}};
      float gap = 0;
      for (auto &p : pairs) gap += std::hypot(t[p[0]].x - t[p[1]].x, t[p[0]].y - t[p[1]].y);
      f.gap = mw > 0 ? gap / 3 / mw : 0.0f;
      f.closedMouth = f.gap < opt.closed;
      if (lib) {
        // The library runs on one thread (its image core keeps one list of live arenas).
        std::lock_guard<std::mutex> one(libMutex);
        f.hasLibStart = LibraryStarts(*lib, &img, l.left, l.top, l.side, &f);
      }
    }
    std::lock_guard<std::mutex> one(libMutex);
    lib.reset();
  };
  std::vector<std::thread> ts;
  for (int t = 0; t < opt.threads; ++t) ts.emplace_back(work);
  for (auto &t : ts) t.join();
  faces->erase(std::remove_if(faces->begin(), faces->end(), [](const Face &f) { return f.grey == nullptr; }),
               faces->end());
  return ok;
}

// ------------------------------------------------------------------ shape models

// Cyclic Jacobi eigen-decomposition of a symmetric matrix (n x n, row-major); values descending,
// vectors as columns of v.
void Jacobi(std::vector<double> a, int n, std::vector<double> *values, std::vector<double> *vectors) {
  std::vector<double> v(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i) * n + i] = 1;
  for (int sweep = 0; sweep < 60; ++sweep) {
    double off = 0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += a[p * n + q] * a[p * n + q];
    if (off < 1e-18) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        const double apq = a[p * n + q];
        if (std::fabs(apq) < 1e-30) continue;
        const double theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < n; ++k) {
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
        for (int k = 0; k < n; ++k) {
          const double vkp = v[k * n + p], vkq = v[k * n + q];
          v[k * n + p] = c * vkp - s * vkq;
          v[k * n + q] = s * vkp + c * vkq;
        }
      }
  }
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return a[x * n + x] > a[y * n + y]; });
  values->resize(n);
  vectors->assign(static_cast<size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j) {
    (*values)[j] = a[order[j] * n + order[j]];
    for (int i = 0; i < n; ++i) (*vectors)[static_cast<size_t>(i) * n + j] = v[static_cast<size_t>(i) * n + order[j]];
  }
}

using Shape = std::vector<Pt>;

// Similarity (least squares) taking src onto dst, applied to src.
Shape AlignTo(const Shape &src, const Shape &dst) {
  const size_t n = src.size();
  double mx = 0, my = 0, nx = 0, ny = 0;
  for (size_t i = 0; i < n; ++i) mx += src[i].x, my += src[i].y, nx += dst[i].x, ny += dst[i].y;
  mx /= n, my /= n, nx /= n, ny /= n;
  double den = 0, c = 0, s = 0;
  for (size_t i = 0; i < n; ++i) {
    const double ax = src[i].x - mx, ay = src[i].y - my, bx = dst[i].x - nx, by = dst[i].y - ny;
    den += ax * ax + ay * ay;
    c += ax * bx + ay * by;
    s += ax * by - ay * bx;
  }
  c /= den, s /= den;
  Shape out(n);
  for (size_t i = 0; i < n; ++i) {
    const double ax = src[i].x - mx, ay = src[i].y - my;
    out[i] = Pt{static_cast<float>(c * ax - s * ay + nx), static_cast<float>(s * ax + c * ay + ny)};
  }
  return out;
}

Shape Normalised(Shape s) {
  double mx = 0, my = 0;
  for (auto &p : s) mx += p.x, my += p.y;
  mx /= s.size(), my /= s.size();
  double r = 0;
  for (auto &p : s) r += (p.x - mx) * (p.x - mx) + (p.y - my) * (p.y - my);
  r = std::sqrt(r);
  for (auto &p : s) p = Pt{static_cast<float>((p.x - mx) / r), static_cast<float>((p.y - my) / r)};
  return s;
}

// Generalised Procrustes mean (centred, unit size).
Shape ProcrustesMean(const std::vector<Shape> &shapes) {
  Shape ref = Normalised(shapes[0]);
  for (int it = 0; it < 8; ++it) {
    Shape mean(ref.size(), Pt{0, 0});
    for (const Shape &s : shapes) {
      const Shape a = AlignTo(s, ref);
      for (size_t i = 0; i < a.size(); ++i) mean[i].x += a[i].x, mean[i].y += a[i].y;
    }
    ref = Normalised(mean);
  }
  return ref;
}

// Places a unit mean: bounding-box centre at (cx, cy), scaled so that points a and b lie `span` apart.
Shape PlaceMean(const Shape &m, float cx, float cy, int a, int b, float span) {
  float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
  for (auto &p : m) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  const float s = span / std::hypot(m[a].x - m[b].x, m[a].y - m[b].y);
  Shape out(m.size());
  for (size_t i = 0; i < m.size(); ++i) out[i] = Pt{(m[i].x - (x0 + x1) / 2) * s + cx, (m[i].y - (y0 + y1) / 2) * s + cy};
  return out;
}

struct Model {
  Shape mean;
  std::vector<float> eig;   // m
  std::vector<float> rows;  // 2n rows of m
};

// PCA of the shapes aligned to the placed mean as the search aligns them (ShapeAffine).
Model Pca(const std::vector<Shape> &shapes, const Shape &mean, int modes) {
  const int n = static_cast<int>(mean.size()), d = 2 * n;
  std::vector<double> cov(static_cast<size_t>(d) * d, 0.0);
  std::vector<GvsPoint> meanPts(n), sPts(n), outPts(n);
  for (int i = 0; i < n; ++i) meanPts[i] = GvsPoint{mean[i].x, mean[i].y};
  Shape2D meanShape{n, meanPts.data()}, sh{n, sPts.data()}, out{n, outPts.data()};
  std::vector<double> r(d);
  for (const Shape &s : shapes) {
    // The shape in the mean's frame at the mean's size first, so that the truncating fit sees
    // coordinates at the model's scale.
    const Shape pre = AlignTo(s, mean);
    for (int i = 0; i < n; ++i) sPts[i] = GvsPoint{pre[i].x, pre[i].y};
    float p[4];
    ShapeAffine(&sh, &meanShape, nullptr, nullptr, &out, p);
    for (int i = 0; i < n; ++i) {
      r[i] = outPts[i].x - mean[i].x;
      r[n + i] = outPts[i].y - mean[i].y;
    }
    for (int a = 0; a < d; ++a)
      for (int b = a; b < d; ++b) cov[a * d + b] += r[a] * r[b];
  }
  for (int a = 0; a < d; ++a)
    for (int b = a; b < d; ++b) cov[b * d + a] = cov[a * d + b] /= static_cast<double>(shapes.size());
  std::vector<double> vals, vecs;
  Jacobi(cov, d, &vals, &vecs);
  Model m;
  m.mean = mean;
  m.eig.resize(modes);
  m.rows.resize(static_cast<size_t>(d) * modes);
  for (int j = 0; j < modes; ++j) {
    m.eig[j] = static_cast<float>(std::max(vals[j], 1e-6));
    for (int i = 0; i < d; ++i) m.rows[static_cast<size_t>(i) * modes + j] = static_cast<float>(vecs[static_cast<size_t>(i) * d + j]);
  }
  return m;
}

void PutModel(const Model &m, std::vector<uint8_t> *blob, MLong *meanAt, MLong *eigAt, MLong *vecAt) {
  for (const Pt &p : m.mean) {
    std::memcpy(blob->data() + *meanAt, &p.x, 4);
    std::memcpy(blob->data() + *meanAt + 4, &p.y, 4);
    *meanAt += 8;
  }
  std::memcpy(blob->data() + *eigAt, m.eig.data(), 4 * m.eig.size());
  *eigAt += static_cast<MLong>(4 * m.eig.size());
  std::memcpy(blob->data() + *vecAt, m.rows.data(), 4 * m.rows.size());
  *vecAt += static_cast<MLong>(4 * m.rows.size());
}

Shape Take(const Face &f, const std::vector<int> &idx) {
  Shape s;
  for (int i : idx) s.push_back(f.truth[i]);
  return s;
}

std::vector<int> Range(int a, int b) {
  std::vector<int> v;
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}

// ------------------------------------------------------------------ samples and boosting

// One training patch: its label, its normalisation factor and its integral image (and squared
// integral for the engine check).
struct SlotData {
  int pw = 0, ph = 0;
  std::vector<int8_t> label;  // +1, -1, 0 (unused)
  std::vector<int32_t> k;
  std::vector<uint32_t> sums;  // (pw + 1) * (ph + 1) per sample
  std::vector<uint32_t> sq;    // the same, for the first kCheck samples
  std::vector<int> group;      // face (or face and perturbation) the sample came from
};
constexpr int kCheck = 48;
constexpr int kStateStarts = 64;  // at most this many starts per face in the mouth-state samples

struct Weak {
  uint8_t feat[5];
  float lo, hi;
  int16_t bins[32];
};

struct Feature {
  int type, x, y, w, h;
};

std::vector<Feature> AllFeatures(int pw, int ph) {
  std::vector<Feature> v;
  for (int type = 1; type <= 4; ++type)
    for (int w = 2; w <= pw; ++w)
      for (int h = 2; h <= ph; ++h) {
        if ((type == 1 || type == 4) && w % 2) continue;
        if ((type == 2 || type == 4) && h % 2) continue;
        if (type == 3 && w % 3) continue;
        for (int y = 0; y + h <= ph; ++y)
          for (int x = 0; x + w <= pw; ++x) v.push_back(Feature{type, x, y, w, h});
      }
  return v;
}

inline int32_t Rs(const uint32_t *s, int stride, int x0, int y0, int x1, int y1) {
  return static_cast<int32_t>(s[y1 * stride + x1] - s[y0 * stride + x1] - s[y1 * stride + x0] + s[y0 * stride + x0]);
}

// The feature's value on a patch's own integral image, by the search's formulas.
int32_t FeatureValue(const uint32_t *s, int stride, const Feature &f) {
  const int X = f.x, Y = f.y, X1 = X + f.w, Y1 = Y + f.h;
  switch (f.type) {
    case 1: {
      const int m = X + (f.w >> 1);
      return Rs(s, stride, X, Y, m, Y1) - Rs(s, stride, m, Y, X1, Y1);
    }
    case 2: {
      const int m = Y + (f.h >> 1);
      return Rs(s, stride, X, Y, X1, m) - Rs(s, stride, X, m, X1, Y1);
    }
    case 3: {
      const int a = X + ((f.w * 1365) >> 12), b = X + ((f.w * 1365) >> 11);
      return Rs(s, stride, X, Y, a, Y1) - Rs(s, stride, a, Y, b, Y1) + Rs(s, stride, b, Y, X1, Y1);
    }
    default: {
      const int mx = X + (f.w >> 1), my = Y + (f.h >> 1);
      return Rs(s, stride, X, Y, mx, my) + Rs(s, stride, mx, my, X1, Y1) - Rs(s, stride, mx, Y, X1, my) -
             Rs(s, stride, X, my, mx, Y1);
    }
  }
}

// Adds a patch of a level image (corner x, y) to a slot; false when it does not fit.
bool AddPatch(SlotData *d, const GvsLevel &lev, int x, int y, int label, int group) {
  const int pw = d->pw, ph = d->ph;
  if (x < 0 || y < 0 || x + pw >= lev.sum->width || y + ph >= lev.sum->height) return false;
  const size_t at = d->label.size();
  d->label.push_back(static_cast<int8_t>(label));
  d->group.push_back(group);
  d->k.push_back(gvs_patch_factor(lev.sum, lev.sq, x, y, pw, ph));
  const size_t base = d->sums.size();
  d->sums.resize(base + static_cast<size_t>(pw + 1) * (ph + 1));
  const bool check = at < static_cast<size_t>(kCheck);
  const size_t qbase = d->sq.size();
  if (check) d->sq.resize(qbase + static_cast<size_t>(pw + 1) * (ph + 1));
  for (int j = 0; j <= ph; ++j)
    for (int i = 0; i <= pw; ++i) {
      const MDWord *r = lev.sum->rows[y + j], *r0 = lev.sum->rows[y];
      d->sums[base + static_cast<size_t>(j) * (pw + 1) + i] = r[x + i] - r0[x + i] - r[x] + r0[x];
      if (check) {
        const MDWord *q = lev.sq->rows[y + j], *q0 = lev.sq->rows[y];
        d->sq[qbase + static_cast<size_t>(j) * (pw + 1) + i] = q[x + i] - q0[x + i] - q[x] + q0[x];
      }
    }
  return true;
}

struct Trained {
  std::vector<Weak> weaks;
  std::vector<int32_t> score;  // per sample, after all weak classifiers
  std::vector<std::vector<int32_t>> partial;  // per sample, running sum after each listed round
};

// Real AdaBoost of `rounds` look-up-table weak classifiers over a random pool of features. With
// `first`, the first weak classifier uses that feature and keeps the given leading bins.
Trained Boost(const SlotData &d, int rounds, int poolSize, std::mt19937 &rng, const Feature *first,
              const std::vector<int16_t> &firstBins, const std::vector<int> &partialAt) {
  const size_t n = d.label.size();
  const int stride = d.pw + 1;
  const size_t cell = static_cast<size_t>(d.pw + 1) * (d.ph + 1);
  std::vector<Feature> all = AllFeatures(d.pw, d.ph);
  std::shuffle(all.begin(), all.end(), rng);
  if (static_cast<int>(all.size()) > poolSize) all.resize(poolSize);
  if (first != nullptr) all.insert(all.begin(), *first);
  const size_t nf = all.size();
  // Bins of every sample under every feature, with each feature's range from its responses.
  std::vector<uint8_t> bins(nf * n);
  std::vector<float> lo(nf), hi(nf);
  std::vector<int64_t> r(n);
  std::vector<float> sorted(n);
  for (size_t f = 0; f < nf; ++f) {
    for (size_t i = 0; i < n; ++i) {
      r[i] = static_cast<int64_t>(FeatureValue(&d.sums[i * cell], stride, all[f])) * d.k[i];
      sorted[i] = static_cast<float>(static_cast<double>(r[i]) / 65536.0);
    }
    std::vector<float> tmp = sorted;
    const size_t a = n / 100, b = n - 1 - n / 100;
    std::nth_element(tmp.begin(), tmp.begin() + a, tmp.end());
    float l = tmp[a];
    std::nth_element(tmp.begin(), tmp.begin() + b, tmp.end());
    float h = tmp[b];
    if (!(h > l)) h = l + 1.0f;
    lo[f] = l;
    hi[f] = h;
    WeakLUTRT wk{};
    gvs_set_range(&wk, l, h);
    for (size_t i = 0; i < n; ++i) bins[f * n + i] = static_cast<uint8_t>(gvs_response_bin(r[i], wk.min, wk.max, wk.scale, 32));
  }
  std::vector<double> w(n);
  double wp = 0, wn = 0;
  for (size_t i = 0; i < n; ++i) (d.label[i] > 0 ? wp : wn) += 1;
  for (size_t i = 0; i < n; ++i) w[i] = d.label[i] > 0 ? 0.5 / wp : 0.5 / wn;
  Trained t;
  t.score.assign(n, 0);
  const double eps = 1.0 / (2.0 * static_cast<double>(n));
  for (int round = 0; round < rounds; ++round) {
    size_t best = 0;
    double bestZ = 1e30;
    double P[32], N[32];
    for (size_t f = (first != nullptr && round > 0) ? 1 : 0; f < nf; ++f) {
      std::fill(P, P + 32, 0.0);
      std::fill(N, N + 32, 0.0);
      const uint8_t *b = &bins[f * n];
      for (size_t i = 0; i < n; ++i) (d.label[i] > 0 ? P : N)[b[i]] += w[i];
      double z = 0;
      for (int k = 0; k < 32; ++k) z += std::sqrt(P[k] * N[k]);
      if (z < bestZ) bestZ = z, best = f;
      if (first != nullptr && round == 0) break;
    }
    std::fill(P, P + 32, 0.0);
    std::fill(N, N + 32, 0.0);
    const uint8_t *b = &bins[best * n];
    for (size_t i = 0; i < n; ++i) (d.label[i] > 0 ? P : N)[b[i]] += w[i];
    Weak wk{};
    const Feature &F = all[best];
    wk.feat[0] = static_cast<uint8_t>(F.type);
    wk.feat[1] = static_cast<uint8_t>(F.x);
    wk.feat[2] = static_cast<uint8_t>(F.y);
    wk.feat[3] = static_cast<uint8_t>(F.w);
    wk.feat[4] = static_cast<uint8_t>(F.h);
    wk.lo = lo[best];
    wk.hi = hi[best];
    for (int k = 0; k < 32; ++k) {
      const double v = 0.5 * std::log((P[k] + eps) / (N[k] + eps)) * 8192.0;
      wk.bins[k] = static_cast<int16_t>(std::lround(std::clamp(v, -24576.0, 24576.0)));
    }
    if (round == 0 && first != nullptr)
      for (size_t k = 0; k < firstBins.size(); ++k) wk.bins[k] = firstBins[k];
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
      const int v = wk.bins[b[i]];
      t.score[i] += v;
      w[i] *= std::exp(-static_cast<double>(d.label[i]) * v / 8192.0);
      total += w[i];
    }
    for (auto &x : w) x /= total;
    t.weaks.push_back(wk);
    if (std::find(partialAt.begin(), partialAt.end(), round + 1) != partialAt.end()) t.partial.push_back(t.score);
  }
  return t;
}

// The engine check: the slot's records built by the library's builder and run by RunLutListRT on
// the integral images of the first training patches give the trainer's own scores (per list of a
// cascade, the sums of its rounds).
void EngineCheck(const SlotData &d, const std::vector<Weak> &weaks, const std::vector<int> &lists,
                 const std::vector<std::vector<int32_t>> &expect, const char *what) {
  std::vector<uint8_t> feat, range, bins;
  for (const Weak &w : weaks) {
    feat.insert(feat.end(), w.feat, w.feat + 5);
    const uint8_t *a = reinterpret_cast<const uint8_t *>(&w.lo), *b = reinterpret_cast<const uint8_t *>(&w.hi);
    range.insert(range.end(), a, a + 4);
    range.insert(range.end(), b, b + 4);
    const uint8_t *c = reinterpret_cast<const uint8_t *>(w.bins);
    bins.insert(bins.end(), c, c + 64);
  }
  GvsTableCursor cur{feat.data(), range.data(), bins.data()};
  std::vector<LutListRT *> built;
  std::vector<std::vector<uint64_t>> blocks;
  for (int count : lists) {
    blocks.emplace_back((gvs_lut_list_bytes(count, 32) + 7) / 8);
    auto *at = reinterpret_cast<MByte *>(blocks.back().data());
    built.push_back(GvsBuildList(&at, count, d.pw, d.ph, &cur));
  }
  const int cw = d.pw + 1, ch = d.ph + 1;
  const size_t cell = static_cast<size_t>(cw) * ch;
  std::vector<uint8_t> sb(static_cast<size_t>(gvs_image_int_bytes(cw, ch))), qb(sb.size());
  ImageInt *S = makeImageInt_buff(sb.data(), cw, ch), *Q = makeImageInt_buff(qb.data(), cw, ch);
  const size_t m = std::min<size_t>(kCheck, d.label.size());
  for (size_t i = 0; i < m; ++i) {
    std::memcpy(S->rows[0], &d.sums[i * cell], 4 * cell);
    std::memcpy(Q->rows[0], &d.sq[i * cell], 4 * cell);
    if (gvs_patch_factor(S, Q, 0, 0, d.pw, d.ph) != d.k[i]) {
      std::fprintf(stderr, "engine check (%s): patch factor differs\n", what);
      std::exit(3);
    }
    MLong sum = 0;
    for (size_t L = 0; L < built.size(); ++L) {
      sum += RunLutListRT(built[L], S, Q, 0, 0, d.pw, d.ph);
      if (sum != expect[L][i]) {
        std::fprintf(stderr, "engine check (%s): sample %zu list %zu: library %d, trainer %d\n", what, i, L, sum,
                     expect[L][i]);
        std::exit(3);
      }
    }
  }
}

// Running-sum threshold passed by all but `loss` of the positives that passed the stages before.
int32_t CascadeThreshold(const SlotData &d, const std::vector<int32_t> &sums, const std::vector<bool> &alive,
                         double loss) {
  std::vector<int32_t> v;
  for (size_t i = 0; i < sums.size(); ++i)
    if (d.label[i] > 0 && alive[i]) v.push_back(sums[i]);
  if (v.empty()) return INT32_MIN / 2;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(loss * static_cast<double>(v.size()))];
}

std::atomic<int> g_checked{0};

// ------------------------------------------------------------------ perturbed starts

// The shape moved by a random similarity about its centroid: scale, turn and shift (a fraction of
// its size) drawn with the given spreads.
Shape Perturb(const Shape &s, float spread, std::mt19937 &rng) {
  std::normal_distribution<float> nd(0.0f, 1.0f);
  double cx = 0, cy = 0;
  for (auto &p : s) cx += p.x, cy += p.y;
  cx /= s.size(), cy /= s.size();
  double r = 0;
  for (auto &p : s) r += (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy);
  r = std::sqrt(r / s.size());
  const double sc = std::exp(spread * 0.5 * nd(rng)), ang = spread * 0.5 * nd(rng);
  const double tx = spread * r * nd(rng), ty = spread * r * nd(rng);
  const double c = sc * std::cos(ang), sn = sc * std::sin(ang);
  Shape out(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const double x = s[i].x - cx, y = s[i].y - cy;
    out[i] = Pt{static_cast<float>(c * x - sn * y + cx + tx), static_cast<float>(sn * x + c * y + cy + ty)};
  }
  return out;
}

// The truth mapped into the level frame by the inverse of the similarity params (as ShapeAffine
// maps a shape).
Pt ToLevel(const Pt &t, const float *p) {
  const float q = p[0] * p[0] + p[1] * p[1];
  const float s = q == 0 ? 1.0f : 1.0f / q;
  const float dx = s * (t.x - p[2]), dy = s * (t.y - p[3]);
  return Pt{dx * p[0] + dy * p[1], -dx * p[1] + dy * p[0]};
}

// ------------------------------------------------------------------ stages

struct Blob {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(static_cast<size_t>(kGvsModelBytes), 0);
  std::mutex mu;
};

// Writes one slot's records at the slot's place in its three tables.
void PutSlot(Blob *blob, int featTable, int rangeTable, MLong binsAt, MLong slotIndex, const std::vector<Weak> &weaks) {
  std::lock_guard<std::mutex> lock(blob->mu);
  const MLong per = static_cast<MLong>(weaks.size());
  uint8_t *f = blob->bytes.data() + GvsTableOffset(featTable) + 5 * per * slotIndex;
  uint8_t *r = blob->bytes.data() + GvsTableOffset(rangeTable) + 8 * per * slotIndex;
  uint8_t *b = blob->bytes.data() + binsAt + 64 * per * slotIndex;
  for (const Weak &w : weaks) {
    std::memcpy(f, w.feat, 5);
    std::memcpy(r, &w.lo, 4);
    std::memcpy(r + 4, &w.hi, 4);
    std::memcpy(b, w.bins, 64);
    f += 5, r += 8, b += 64;
  }
}

// The classifiers of one stage: one list per picked (level, point) slot, or a cascade of three
// lists (5, 15, 30 rounds) with thresholds for the open mouth.
struct Stage {
  const char *name;
  std::vector<int> points;  // outline point of each stage point
  int levels;
  int patch;
  float offX, offY;        // the search reports corner + (offX, offY)
  float offY13;            // offY of stage point 13 (open mouth), else offY
  int shiftX;              // where this variant's patch lies against the main patch (open mouth)
  std::vector<int> half;   // window half-width per stage point
  const MByte *picks;      // levels x points
  int featTable, rangeTable, threshTable;  // threshTable < 0: no cascade
  MLong binsAt;            // byte offset of the bins in the blob
  const Model *model;
  float spread[3];         // start spread per level
  int subset;              // faces it learns: 0 all, 1 closed mouths, 2 open mouths (Options::openGap)
  bool fixedFirst;         // the first slot's first weak classifier is the fixed one
  const float *fixedThresh;  // the first slot's thresholds, or null
};

const std::vector<int> kCascade = {5, 15, 30};  // the rounds of each slot's three lists

// Shifts the votes of a cascade so that thresholds `target` (running sums against target * 8192)
// decide as the trained cutoffs do (integer cutoffs: a sum passes when it is at least the cutoff).
// Returns the cumulative shifts per list.
std::vector<int32_t> ShiftToThresholds(std::vector<Weak> *weaks, const std::vector<int> &lists,
                                       const std::vector<int32_t> &cutoff, const float *target) {
  std::vector<int32_t> cum(lists.size());
  int32_t done = 0;
  size_t at = 0;
  for (size_t k = 0; k < lists.size(); ++k) {
    const float tau = target[k] * 8192.0f;
    const int32_t want = static_cast<int32_t>(std::ceil(tau));
    const int32_t c = want - cutoff[k] - done;
    const int per = c / lists[k], rest = c - per * lists[k];
    for (int j = 0; j < lists[k]; ++j) {
      const int add = per + (j == 0 ? rest : 0);
      for (auto &b : (*weaks)[at + j].bins) {
        const int v = b + add;
        if (v < -32768 || v > 32767) std::fprintf(stderr, "warning: shifted vote %d clamped\n", v);
        b = static_cast<int16_t>(std::clamp(v, -32768, 32767));
      }
    }
    done += c;
    cum[k] = done;
    at += lists[k];
  }
  return cum;
}

void TrainStage(const std::vector<Face> &faces, const Stage &st, const Options &opt, Blob *blob) {
  const int n = static_cast<int>(st.points.size());
  std::vector<int> use;
  for (size_t i = 0; i < faces.size(); ++i)
    if (st.subset == 0 || (st.subset == 1 && faces[i].closedMouth) || (st.subset == 2 && faces[i].gap >= opt.openGap))
      use.push_back(static_cast<int>(i));
  MLong slotIndex = 0;
  for (int L = 0; L < st.levels; ++L) {
    std::vector<int> slotPoints;
    for (int p = 0; p < n; ++p)
      if (st.picks[L * n + p]) slotPoints.push_back(p);
    std::vector<std::vector<SlotData>> perFace(use.size());
    std::atomic<size_t> next{0};
    const int side = 200 >> L;
    auto sample = [&]() {
      Pool pool(4u << 20);
      GvsLevel lev{};
      GvsMakeLevel(pool.h, side, &lev);
      std::vector<GvsPoint> curP(n), lvlP(n), meanP(n);
      for (int i = 0; i < n; ++i)
        meanP[i] = GvsPoint{st.model->mean[i].x / static_cast<float>(1 << L), st.model->mean[i].y / static_cast<float>(1 << L)};
      Shape2D cur{n, curP.data()}, lvl{n, lvlP.data()}, mean{n, meanP.data()};
      for (size_t u; (u = next++) < use.size();) {
        const Face &f = faces[use[u]];
        std::mt19937 rng(opt.seed * 7919u + static_cast<unsigned>(use[u]) * 31u + static_cast<unsigned>(L) * 100003u +
                         static_cast<unsigned>(st.featTable) * 1299709u);
        std::vector<SlotData> &mine = perFace[u];
        mine.assign(slotPoints.size(), SlotData{});
        for (auto &d : mine) d.pw = d.ph = st.patch;
        const Shape truth = Take(f, st.points);
        const bool global = st.featTable == kGvsGlobalFeat, mouth = st.points.size() == 20;
        const int lib = (global || mouth) && f.hasLibStart ? opt.libStarts : 0;
        for (int k = 0; k < opt.perturb + lib; ++k) {
          Shape start;
          if (k < opt.perturb) {
            start = Perturb(truth, st.spread[L] * opt.spread, rng);
          } else {
            const Pt *from = f.libStart[global ? L : 3];
            for (int p : st.points) start.push_back(from[p]);
          }
          for (int i = 0; i < n; ++i) curP[i] = GvsPoint{start[i].x, start[i].y};
          float params[4];
          GvsSampleLevel(&cur, &lvl, &mean, f.grey, lev, params);
          for (size_t s = 0; s < slotPoints.size(); ++s) {
            const int p = slotPoints[s];
            const Pt t = ToLevel(truth[p], params);
            const float oy = p == 13 ? st.offY13 : st.offY;
            const int cx = static_cast<int>(std::floor(t.x - st.offX + 0.5f)) + st.shiftX;
            const int cy = static_cast<int>(std::floor(t.y - oy + 0.5f));
            AddPatch(&mine[s], lev, cx, cy, 1, use[u]);
            // Negatives from as far as the search may start and look: twice the window and more.
            const int R = opt.reach * st.half[p] + 2 * opt.reach;
            std::uniform_int_distribution<int> off(-R, R);
            for (int j = 0; j < opt.negatives; ++j) {
              int dx, dy;
              do {
                dx = off(rng), dy = off(rng);
              } while (std::max(std::abs(dx), std::abs(dy)) < 2);
              AddPatch(&mine[s], lev, cx + dx, cy + dy, -1, use[u]);
            }
          }
        }
      }
      GvsFreeLevel(pool.h, &lev);
    };
    std::vector<std::thread> ts;
    for (int t = 0; t < opt.threads; ++t) ts.emplace_back(sample);
    for (auto &t : ts) t.join();
    // Faces in order; every face's patches kept their squared integrals, the first kCheck of the
    // slot keep them for the engine check.
    std::vector<SlotData> data(slotPoints.size());
    for (size_t s = 0; s < slotPoints.size(); ++s) {
      SlotData &d = data[s];
      d.pw = d.ph = st.patch;
      const size_t cell = static_cast<size_t>(d.pw + 1) * (d.ph + 1);
      for (auto &pf : perFace) {
        const SlotData &m = pf[s];
        for (size_t i = 0; i < m.label.size(); ++i) {
          if (d.label.size() < static_cast<size_t>(kCheck)) {
            if (m.sq.size() < (i + 1) * cell) continue;
            d.sq.insert(d.sq.end(), m.sq.begin() + i * cell, m.sq.begin() + (i + 1) * cell);
          }
          d.label.push_back(m.label[i]);
          d.group.push_back(m.group[i]);
          d.k.push_back(m.k[i]);
          d.sums.insert(d.sums.end(), m.sums.begin() + i * cell, m.sums.begin() + (i + 1) * cell);
        }
      }
      for (auto &pf : perFace) pf[s] = SlotData{};
    }
    perFace.clear();
    std::atomic<size_t> nextSlot{0};
    std::vector<std::vector<Weak>> results(slotPoints.size());
    std::vector<std::array<float, 3>> thresholds(slotPoints.size());
    auto boost = [&]() {
      for (size_t s; (s = nextSlot++) < slotPoints.size();) {
        std::mt19937 rng(opt.seed * 104729u + static_cast<unsigned>(st.featTable) * 7919u +
                         static_cast<unsigned>(L) * 613u + static_cast<unsigned>(slotPoints[s]));
        const bool first = L == 0 && slotPoints[s] == 0;
        const Feature fixed{1, 2, 0, 6, 8};
        const std::vector<int16_t> fixedBins = {2357, 1143, 14, -1047, -2759, -5133, -6377, -7731};
        const bool cascade = st.threshTable >= 0;
        Trained t = Boost(data[s], kGvsWeakPerSlot, opt.features, rng, st.fixedFirst && first ? &fixed : nullptr,
                          fixedBins, cascade ? std::vector<int>{5, 20, 50} : std::vector<int>{});
        if (!cascade) {
          EngineCheck(data[s], t.weaks, {kGvsWeakPerSlot}, {t.score}, st.name);
        } else {
          // Cutoffs: each list passes all but a little of the positives that reached it.
          std::vector<bool> alive(data[s].label.size(), true);
          std::vector<int32_t> cutoff;
          const double loss[3] = {0.01, 0.01, 0.02};
          for (int k = 0; k < 3; ++k) {
            cutoff.push_back(CascadeThreshold(data[s], t.partial[k], alive, loss[k]));
            for (size_t i = 0; i < alive.size(); ++i) alive[i] = alive[i] && t.partial[k][i] >= cutoff[k];
          }
          std::vector<int32_t> shift(3, 0);
          if (first && st.fixedThresh != nullptr) {
            shift = ShiftToThresholds(&t.weaks, kCascade, cutoff, st.fixedThresh);
            for (int k = 0; k < 3; ++k) thresholds[s][k] = st.fixedThresh[k];
          } else {
            // A sum passes when it is not below cutoff - 0.5 (in units of 1/8192).
            for (int k = 0; k < 3; ++k) thresholds[s][k] = (static_cast<float>(cutoff[k]) - 0.5f) / 8192.0f;
          }
          std::vector<std::vector<int32_t>> expect(3);
          for (int k = 0; k < 3; ++k) {
            expect[k] = t.partial[k];
            for (auto &v : expect[k]) v += shift[k];
          }
          EngineCheck(data[s], t.weaks, kCascade, expect, st.name);
        }
        ++g_checked;
        results[s] = std::move(t.weaks);
        data[s] = SlotData{};
      }
    };
    ts.clear();
    for (int t = 0; t < opt.threads; ++t) ts.emplace_back(boost);
    for (auto &t : ts) t.join();
    for (size_t s = 0; s < slotPoints.size(); ++s) {
      if (st.threshTable >= 0) {
        std::lock_guard<std::mutex> lock(blob->mu);
        std::memcpy(blob->bytes.data() + GvsTableOffset(st.threshTable) + 12 * slotIndex, thresholds[s].data(), 12);
      }
      PutSlot(blob, st.featTable, st.rangeTable, st.binsAt, slotIndex++, results[s]);
    }
    std::fprintf(stderr, "%s level %d: %zu slots trained and checked\n", st.name, L, slotPoints.size());
  }
}

// The mouth-state cascade: closed mouths (any patch near the mouth's centre passes all six lists)
// against open ones (every patch of the search window rejected).
void TrainMouthState(const std::vector<Face> &faces, const Options &opt, Blob *blob, const Model &open) {
  std::vector<std::vector<SlotData>> perFace(faces.size());
  std::atomic<size_t> next{0};
  auto sample = [&]() {
    Pool pool(8u << 20);
    GvsLevel big{}, small{};
    GvsMakeLevel(pool.h, 200, &big);
    GvsMakeLevel(pool.h, 40, &small);
    std::vector<GvsPoint> curP(20), lvlP(20), meanP(20);
    for (int i = 0; i < 20; ++i) meanP[i] = GvsPoint{open.mean[i].x, open.mean[i].y};
    Shape2D cur{20, curP.data()}, lvl{20, lvlP.data()}, mean{20, meanP.data()};
    for (size_t u; (u = next++) < faces.size();) {
      const Face &f = faces[u];
      std::mt19937 rng(opt.seed * 15485863u + static_cast<unsigned>(u));
      SlotData d;
      d.pw = 24, d.ph = 16;
      const Shape truth = Take(f, std::vector<int>(kMouthToArray, kMouthToArray + 20));
      const int lib = f.hasLibStart ? opt.libStarts : 0;
      for (int k = 0; k < opt.perturb + lib; ++k) {
        const int group = static_cast<int>(u) * kStateStarts + k;  // one decision: a face from one start
        Shape start;
        if (k < opt.perturb) {
          start = Perturb(truth, 0.05f, rng);
        } else {
          for (int p : kMouthToArray) start.push_back(f.libStart[3][p]);
        }
        for (int i = 0; i < 20; ++i) curP[i] = GvsPoint{start[i].x, start[i].y};
        float params[4];
        GvsSampleLevel(&cur, &lvl, &mean, f.grey, big, params);
        ResampleImage(pool.h, 200, 200, 200, 40, 40, 40, big.img->rows[0], small.img->rows[0], 1, 1);
        IntegImage(small.img, small.sum, small.sq);
        if (f.closedMouth) {
          Pt t[20];
          for (int i = 0; i < 20; ++i) t[i] = ToLevel(truth[i], params);
          const int x0 = static_cast<int>(((t[0].x + t[6].x) / 2) / 5.0f - 12), y0 = static_cast<int>(((t[3].y + t[17].y) / 2) / 5.0f - 8);
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) AddPatch(&d, small, x0 + dx, y0 + dy, 1, group);
        } else {
          const float cx = ((lvlP[0].x + lvlP[6].x) / 2) / 5.0f, cy = ((lvlP[3].y + lvlP[17].y) / 2) / 5.0f;
          const int xa = static_cast<int>(cx - 16), ya = static_cast<int>(cy - 12);
          if (opt.stateWindow) {
            // Every position the decision scans: one of them passing takes the mouth for closed.
            for (int dy = 0; dy <= 8; ++dy)
              for (int dx = 0; dx <= 8; ++dx) AddPatch(&d, small, xa + dx, ya + dy, -1, group);
          } else {
            std::uniform_int_distribution<int> off(0, 8);
            for (int j = 0; j < 20; ++j) AddPatch(&d, small, xa + off(rng), ya + off(rng), -1, group);
          }
        }
      }
      perFace[u].push_back(std::move(d));
    }
  };
  std::vector<std::thread> ts;
  for (int t = 0; t < opt.threads; ++t) ts.emplace_back(sample);
  for (auto &t : ts) t.join();
  SlotData d;
  d.pw = 24, d.ph = 16;
  const size_t cell = 25 * 17;
  for (auto &pf : perFace)
    for (const SlotData &m : pf)
      for (size_t i = 0; i < m.label.size(); ++i) {
        if (d.label.size() < static_cast<size_t>(kCheck)) d.sq.insert(d.sq.end(), m.sq.begin() + i * cell, m.sq.begin() + (i + 1) * cell);
        d.label.push_back(m.label[i]);
        d.group.push_back(m.group[i]);
        d.k.push_back(m.k[i]);
        d.sums.insert(d.sums.end(), m.sums.begin() + i * cell, m.sums.begin() + (i + 1) * cell);
      }
  size_t pos = 0;
  for (auto l : d.label) pos += l > 0;
  std::fprintf(stderr, "mouth state: %zu closed patches, %zu open patches\n", pos, d.label.size() - pos);
  std::mt19937 rng(opt.seed * 32452843u);
  const std::vector<int> lists = {5, 15, 30, 40, 60, 70};
  const std::vector<int> at = {5, 20, 50, 90, 150, 220};
  const Trained t0 = Boost(d, 220, opt.features, rng, nullptr, {}, at);
  Trained t = t0;
  std::vector<bool> alive(d.label.size(), true);
  std::vector<int32_t> cutoff;
  for (int k = 0; k < 6; ++k) {
    if (k == 5 && opt.stateWindow) {
      cutoff.push_back(DecisionCutoff(d.label, d.group, t.partial[k], alive, opt.stateWeight));
    } else {
      cutoff.push_back(CascadeThreshold(d, t.partial[k], alive, 0.01));
    }
    for (size_t i = 0; i < alive.size(); ++i) alive[i] = alive[i] && t.partial[k][i] >= cutoff[k];
  }
  {
    // Decisions face by face: closed when any of its patches passes every list.
    std::map<int, std::pair<bool, bool>> decided;  // group -> (closed mouth, taken for closed)
    for (size_t i = 0; i < alive.size(); ++i) {
      auto &e = decided[d.group[i]];
      e.first = d.label[i] > 0;
      e.second = e.second || alive[i];
    }
    size_t closedFaces = 0, closedKept = 0, openFaces = 0, openTaken = 0;
    for (auto &g : decided) {
      if (g.second.first) closedFaces++, closedKept += g.second.second;
      else openFaces++, openTaken += g.second.second;
    }
    std::fprintf(stderr, "mouth state: %zu of %zu closed mouths taken for closed, %zu of %zu open mouths\n", closedKept,
                 closedFaces, openTaken, openFaces);
  }
  size_t openKept = 0, closedKept = 0;
  for (size_t i = 0; i < alive.size(); ++i) (d.label[i] > 0 ? closedKept : openKept) += alive[i];
  std::fprintf(stderr, "mouth state: %zu closed and %zu open patches pass the cascade\n", closedKept, openKept);
  const std::vector<int32_t> shift = ShiftToThresholds(&t.weaks, lists, cutoff, gvs_cascade_thresh_Mouth_State);
  std::vector<std::vector<int32_t>> expect(6);
  for (int k = 0; k < 6; ++k) {
    expect[k] = t.partial[k];
    for (auto &v : expect[k]) v += shift[k];
  }
  EngineCheck(d, t.weaks, lists, expect, "mouth state");
  ++g_checked;
  for (size_t i = 0; i < t.weaks.size(); ++i) {
    const Weak &w = t.weaks[i];
    std::memcpy(blob->bytes.data() + GvsTableOffset(kGvsStateFeat) + 5 * i, w.feat, 5);
    std::memcpy(blob->bytes.data() + GvsTableOffset(kGvsStateRange) + 8 * i, &w.lo, 4);
    std::memcpy(blob->bytes.data() + GvsTableOffset(kGvsStateRange) + 8 * i + 4, &w.hi, 4);
    std::memcpy(blob->bytes.data() + kGvsBinsState + 64 * i, w.bins, 64);
  }
}

std::vector<int> HalfWidths(int n, int h) { return std::vector<int>(n, h); }

Pt Blend(const Shape &s, int a, int b) { return Pt{0.7f * s[a].x + 0.3f * s[b].x, 0.7f * s[a].y + 0.3f * s[b].y}; }
Shape Sub2(const Shape &m) {
  return {m[11], Blend(m, 12, 18), Blend(m, 13, 17), Blend(m, 14, 16), m[7], m[6], m[15], m[16], m[17], m[18], m[19], m[0]};
}
Shape Sub3(const Shape &m) { return {Blend(m, 12, 18), Blend(m, 13, 17), Blend(m, 14, 16), m[15], m[16], m[17], m[18], m[19]}; }
bool WideOpen(const Shape &m) { return m[17].y - (m[0].y + m[6].y) / 2 > (m[6].x - m[0].x) / 2.5f; }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LIST.tsv OUT.bin [seed=N] [threads=N] [perturb=N] [negatives=N] [features=N]\n", argv[0]);
    return 2;
  }
  Options opt;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    const size_t eq = a.find('=');
    if (eq == std::string::npos) return 2;
    const std::string k = a.substr(0, eq);
    const int v = std::atoi(a.c_str() + eq + 1);
    if (k == "seed") opt.seed = static_cast<unsigned>(v);
    else if (k == "threads") opt.threads = std::max(1, v);
    else if (k == "perturb") opt.perturb = std::clamp(v, 1, kStateStarts);
    else if (k == "negatives") opt.negatives = std::max(1, v);
    else if (k == "features") opt.features = std::max(10, v);
    else if (k == "reach") opt.reach = std::max(1, v);
    else if (k == "spread") opt.spread = static_cast<float>(std::atof(a.c_str() + eq + 1));
    else if (k == "closed") opt.closed = static_cast<float>(std::atof(a.c_str() + eq + 1));
    else if (k == "opengap") opt.openGap = static_cast<float>(std::atof(a.c_str() + eq + 1));
    else if (k == "statewindow") opt.stateWindow = v;
    else if (k == "stateweight") opt.stateWeight = static_cast<float>(std::atof(a.c_str() + eq + 1));
    else if (k == "base") opt.base = a.substr(eq + 1);
    else if (k == "only") opt.only = a.substr(eq + 1);
    else if (k == "libstarts") opt.libStarts = std::clamp(v, 0, 8);
    else return 2;
  }
  // Each start of a face is one decision of the mouth state.
  opt.libStarts = std::min(opt.libStarts, kStateStarts - opt.perturb);
  std::vector<Face> faces;
  if (!LoadFaces(argv[1], opt, &faces) || faces.empty()) return 1;
  size_t closed = 0;
  for (auto &f : faces) closed += f.closedMouth;
  std::fprintf(stderr, "%zu faces (%zu closed mouths)\n", faces.size(), closed);
  if (opt.libStarts > 0) {
    size_t lib = 0;
    for (auto &f : faces) lib += f.hasLibStart;
    std::fprintf(stderr, "the library's own starts on %zu faces\n", lib);
    ReportLibraryStarts(faces, opt);
  }

  Blob blob;
  if (!opt.base.empty()) {
    std::ifstream in(opt.base, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != blob.bytes.size()) {
      std::fprintf(stderr, "%s is not a contour model blob\n", opt.base.c_str());
      return 1;
    }
    blob.bytes = bytes;
  }
  auto shapes = [&](const std::vector<int> &idx, bool (*keep)(const Face &)) {
    std::vector<Shape> v;
    for (auto &f : faces)
      if (keep == nullptr || keep(f)) v.push_back(Take(f, idx));
    return v;
  };
  // Whole face: centred across the 200-pixel level image, its first point where the model puts it.
  const std::vector<Shape> all95 = shapes(Range(0, 94), nullptr);
  Shape unit = ProcrustesMean(all95);
  float x0 = 1e9f, x1 = -1e9f;
  for (auto &p : unit) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
  const float c = (x0 + x1) / 2, sc = (100.0f - 47.5615f) / (c - unit[0].x);
  Shape gmean(95);
  for (int i = 0; i < 95; ++i) gmean[i] = Pt{sc * (unit[i].x - c) + 100.0f, sc * (unit[i].y - unit[0].y) + 65.8035f};
  const Model global = Pca(all95, gmean, 30);
  MLong m0 = GvsTableOffset(kGvsGlobalMean), e0 = GvsTableOffset(kGvsGlobalEigVal), v0 = GvsTableOffset(kGvsGlobalEigVec);
  // A stage not trained keeps the base blob's shape model with its classifiers: they were trained
  // on patches framed by it.
  if (Trains(opt, "global")) PutModel(global, &blob.bytes, &m0, &e0, &v0);

  // Eyes: both (outer corners 120 pixels apart), and each eye (corners 70 apart).
  const std::vector<Shape> eyes = shapes(Range(39, 62), nullptr);
  const Shape eyeMean = PlaceMean(ProcrustesMean(eyes), 100, 100, 0, 18, 120);
  const Model eye = Pca(eyes, eyeMean, 27);
  MLong me = GvsTableOffset(kGvsEyeMean), ee = GvsTableOffset(kGvsEyeEigVal), ve = GvsTableOffset(kGvsEyeEigVec);
  const bool eyesTrained = Trains(opt, "eyes");
  if (eyesTrained) PutModel(eye, &blob.bytes, &me, &ee, &ve);
  for (int side = 0; side < 2 && eyesTrained; ++side) {
    const std::vector<Shape> one = shapes(Range(39 + 12 * side, 50 + 12 * side), nullptr);
    const Shape part(eyeMean.begin() + 12 * side, eyeMean.begin() + 12 * side + 12);
    PutModel(Pca(one, AlignTo(ProcrustesMean(one), part), 16), &blob.bytes, &me, &ee, &ve);
  }
  Model single[2];
  for (int side = 0; side < 2; ++side) {
    const std::vector<Shape> one = shapes(Range(39 + 12 * side, 50 + 12 * side), nullptr);
    single[side] = Pca(one, PlaceMean(ProcrustesMean(one), 100, 100, 0, 6, 70), 15);
    MLong m = GvsTableOffset(side ? kGvsRightMean : kGvsLeftMean), e = GvsTableOffset(side ? kGvsRightEigVal : kGvsLeftEigVal),
          v = GvsTableOffset(side ? kGvsRightEigVec : kGvsLeftEigVec);
    if (eyesTrained) PutModel(single[side], &blob.bytes, &m, &e, &v);
  }

  // Mouth: the mouths the open search meets (all, or those at least openGap open; corners 96
  // apart), their upper lip, the lower lip of a slightly and of a widely open mouth, and the
  // closed mouth, each in the first one's frame.
  const std::vector<int> mouthIdx(kMouthToArray, kMouthToArray + 20);
  std::vector<Shape> mouths;
  for (auto &f : faces)
    if (opt.openGap < 0 || f.gap >= opt.openGap) mouths.push_back(Take(f, mouthIdx));
  const Shape mouthMean = PlaceMean(ProcrustesMean(mouths), 100, 100, 0, 6, 96);
  const Model mouth0 = Pca(mouths, mouthMean, 20);
  std::vector<Shape> upper, slight, wide, shut;
  for (const Shape &m : mouths) {
    upper.push_back(Shape(m.begin(), m.begin() + 12));
    (WideOpen(m) ? wide : slight).push_back(m);
  }
  for (auto &f : faces)
    if (f.closedMouth) shut.push_back(Take(f, mouthIdx));
  std::fprintf(stderr, "mouth shapes: %zu slightly open, %zu widely open, %zu closed\n", slight.size(), wide.size(), shut.size());
  if (wide.size() < 40) wide = mouths;
  std::vector<Shape> s2, s3;
  for (auto &m : slight) s2.push_back(Sub2(m));
  for (auto &m : wide) s3.push_back(Sub3(m));
  const Model mouth1 = Pca(upper, AlignTo(ProcrustesMean(upper), Shape(mouthMean.begin(), mouthMean.begin() + 12)), 12);
  const Model mouth2 = Pca(s2, AlignTo(ProcrustesMean(s2), Sub2(mouthMean)), 13);
  const Model mouth3 = Pca(s3, AlignTo(ProcrustesMean(s3), Sub3(mouthMean)), 9);
  const Model mouth4 = Pca(shut, AlignTo(ProcrustesMean(shut), mouthMean), 17);
  MLong mm = GvsTableOffset(kGvsMouthMean), em = GvsTableOffset(kGvsMouthEigVal), vm = GvsTableOffset(kGvsMouthEigVec);
  if (Trains(opt, "mouth"))
    for (const Model *m : {&mouth0, &mouth1, &mouth2, &mouth3, &mouth4}) PutModel(*m, &blob.bytes, &mm, &em, &vm);
  std::fprintf(stderr, "shape models written\n");

  std::vector<int> gHalf(95);
  for (int i = 0; i < 95; ++i) gHalf[i] = i <= 18 ? 6 : i <= 38 ? 4 : i <= 74 ? 6 : 8;
  std::vector<Stage> stages;
  stages.push_back(Stage{"global", Range(0, 94), 3, 8, 4, 4, 4, 0, gHalf, GVS_PYR_PICKS, kGvsGlobalFeat, kGvsGlobalRange,
                         -1, kGvsBinsGlobal, &global, {0.05f, 0.1f, 0.2f}, 0, true, nullptr});
  stages.push_back(Stage{"eye", Range(39, 62), 3, 10, 5, 5.5f, 5.5f, 0, HalfWidths(24, 5), GVS_PYR_PICKS_Eye, kGvsEyeFeat,
                         kGvsEyeRange, -1, GvsTableOffset(kGvsEyeBins), &eye, {0.02f, 0.04f, 0.06f}, 0, false, nullptr});
  // The left- and right-eye stages report the centre of their best candidates' cluster, and
  // their candidates lie one pixel right and two down of the patch corner: the patch centred one
  // and two pixels up-left of the point puts the reported point on it.
  stages.push_back(Stage{"left eye", Range(39, 50), 3, 10, 6, 7, 7, 0, HalfWidths(12, 5), GVS_PYR_PICKS_LeftEye,
                         kGvsLeftFeat, kGvsLeftRange, -1, kGvsBinsLeft, &single[0], {0.02f, 0.03f, 0.05f}, 0, false,
                         nullptr});
  stages.push_back(Stage{"right eye", Range(51, 62), 3, 10, 6, 7, 7, 0, HalfWidths(12, 5), GVS_PYR_PICKS_RightEye,
                         kGvsRightFeat, kGvsRightRange, -1, kGvsBinsRight, &single[1], {0.02f, 0.03f, 0.05f}, 0,
                         false, nullptr});
  stages.push_back(Stage{"closed mouth", mouthIdx, 1, 12, 6, 6, 6, 0, HalfWidths(20, 9), GVS_PYR_PICKS_CloseMouth,
                         kGvsClosedFeat, kGvsClosedRange, -1, kGvsBinsClosed, &mouth4, {0.03f, 0, 0}, 1, false,
                         nullptr});
  static const float kOpenFirst[3] = {-3.410039f, -2.358032f, -2.147717f};
  const int vFeat[3] = {kGvsOpenFeat, kGvsOpenLFeat, kGvsOpenRFeat};
  const int vRange[3] = {kGvsOpenRange, kGvsOpenLRange, kGvsOpenRRange};
  const int vThresh[3] = {kGvsOpenThresh, kGvsOpenLThresh, kGvsOpenRThresh};
  const MLong vBins[3] = {kGvsBinsOpen, kGvsBinsOpenL, kGvsBinsOpenR};
  const int vShift[3] = {0, -8, 8};
  const char *vName[3] = {"open mouth", "open mouth left", "open mouth right"};
  for (int v = 0; v < 3; ++v)
    stages.push_back(Stage{vName[v], mouthIdx, 3, 16, 8, 8, 4, vShift[v], HalfWidths(20, 8), GVS_PYR_PICKS_OpenMouth,
                           vFeat[v], vRange[v], vThresh[v], vBins[v], &mouth0, {0.02f, 0.04f, 0.06f}, opt.openGap >= 0 ? 2 : 0, false,
                           v == 0 ? kOpenFirst : nullptr});
  for (const Stage &st : stages) {
    const char *kind = st.featTable == kGvsGlobalFeat ? "global" : st.points.size() == 20 ? "mouth" : "eyes";
    if (Trains(opt, kind)) TrainStage(faces, st, opt, &blob);
  }
  if (Trains(opt, "mouth")) TrainMouthState(faces, opt, &blob, mouth0);

  FILE *out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(blob.bytes.data(), 1, blob.bytes.size(), out) != blob.bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::fclose(out);
  std::fprintf(stderr, "engine check: %d classifiers, every score equal to the library's\n", g_checked.load());
  return 0;
}
