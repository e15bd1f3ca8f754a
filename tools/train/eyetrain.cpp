// The open-eye cascade boosted in the eye-centre engine's own framing (see eyetrain.h). Every
// window is evaluated with the engine's arithmetic (its feature boxes, window deviation and bins),
// so that the trainer's decisions are the engine's; the engine itself measures each stage on the
// people held out of boosting and on the validation faces.
#include "eyetrain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "cascade_tables.h"
#include "cascade_train.h"
#include "fb_eye.h"
#include "fb_feature.h"
#include "mpbase.h"
#include "search_frames.h"

namespace train {

namespace {

constexpr int kWork = ECL_WORK_SIZE;  // 68
constexpr int kStride = kWork + 1;    // row length of a work image's integrals
// Scan scales read from the library; Sample.k indexes them.
constexpr int kScales = 3;
constexpr double kQ = 65536;          // table entries of a weak classifier: +-kQ at most
// Stages beyond this are never added, however many are requested.
constexpr int kMaxEngineStages = 8;

// The engine's scales, window areas and window size, read from a cascade the library loads.
struct Ladder {
  double scale[kScales];
  MInt64 area[kScales];
  int side[kScales];
};

// Builds the smallest table the writer accepts, one stage holding one kind-1 feature, only so the
// library loads it and exposes its scale ladder; the window side is W times the scale, rounded. A
// refused table leaves everything zero, which the trainer tests through side[0].
Ladder engine_ladder() {
  cascade::EyeModel m;
  cascade::EyeStage st;
  cascade::EyeFeature f;
  f.kind = 1;
  f.rects[0] = {0, 0, 4, 4};
  f.rects[1] = {0, 0, 2, 4};
  st.features.push_back(f);
  m.stages.push_back(st);
  const std::vector<uint8_t> bytes = cascade::WriteEye(m);
  // One spare word keeps the copy in bounds whatever the byte count.
  std::vector<uint32_t> aligned(bytes.size() / 4 + 1);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  EyeLutCascade *c = nullptr;
  Ladder l{};
  if (JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, reinterpret_cast<const MByte *>(aligned.data()), MLong(bytes.size()),
                                      kScales, &c) != MOK)
    return l;
  for (int k = 0; k < kScales; k++) {
    l.scale[k] = c->scale[k];
    l.area[k] = c->area[k];
    l.side[k] = int(c->W * c->scale[k] + 0.5);
  }
  JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
  return l;
}

// One work image: the region of one eye of one face box, as the engine samples it.
struct Work {
  std::vector<MDWord> sum;   // kStride x kStride
  // copy 0 is the unjittered face box; region 1 is the second eye, whose x is mirrored.
  int landmark = -1, copy = 0, region = 0;
  double ex = 0, ey = 0;      // the eye's centre in the crop
  double iod = 1;             // in crop pixels
  // The eye region inside the crop that is resampled to kWork x kWork.
  MLong x0 = 0, y0 = 0, rw = 1, rh = 1;
  bool heldOut = false;
  double weight = 1;
};

// One scan window: its work image, scale index, top-left corner in the work image and its
// normaliser from ecl_window_inv.
struct Sample {
  int work;
  int8_t k;
  uint8_t x, y;
  MLong inv;
};

// Where the engine reports the eye for a detection of exactly the window (x, y, side) of a work
// image, in crop coordinates.
void reported(const Work &w, int x, int y, int side, double *cx, double *cy) {
  // kw and kh are crop pixels per work pixel in 16.16 fixed point; with kWork 68 the window shifts
  // by 2 in x and 1 in y, and region 1 mirrors x. Example: rw 150 gives kw 144564; x 10 and side
  // 30 in region 0 give rx 26, width 66 and cx 59.
  const MLong kw = MLong((MInt64(w.rw) << 16) / kWork), kh = MLong((MInt64(w.rh) << 16) / kWork);
  const MLong px = x + kWork / 30, py = y + kWork / 40;
  const MLong wx = w.region == 1 ? kWork - px - side : px;
  const MLong rx = w.x0 + MLong((MInt64(wx) * kw) >> 16), ry = w.y0 + MLong((MInt64(py) * kh) >> 16);
  const MLong rwid = MLong((MInt64(side) * kw) >> 16), rhei = MLong((MInt64(side) * kh) >> 16);
  *cx = rx + (rwid >> 1);
  *cy = ry + (rhei >> 1);
}

// The trainer evaluates f and its boxes; table is what gets written, and lut is filled only once
// the feature is chosen.
struct EyeFeat {
  EclFeature f{};             // kind, rectangles, p0 and scale as the engine reads them
  cascade::EyeFeature table;  // as written
  // Up to four boxes per scale, nbox[k] of them in use.
  EclBox box[kScales][4];
  MLong nbox[kScales] = {0, 0, 0};
  MLong lut[ECL_BINS] = {};
};

struct EyeStage {
  MLong threshold = 0;  // the table's: a window passes with its sum at least this
  std::vector<EyeFeat> features;
};

// Binds the feature at the engine's scales; false when a box reaches past the window at one of
// them (the engine refuses every window of a cascade holding such a feature near the image's
// edge).
bool bind(EyeFeat &ft, const Ladder &L) {
  // Rectangles are packed as x | y << 8 | w << 16 | h << 24, the same word the stump converter
  // writes; boxes are computed for all three scales, the scale given in 1024ths, against integrals
  // of row length kStride.
  ft.f.kind = ft.table.kind;
  for (int r = 0; r < 3; r++) {
    const cascade::Box &b = ft.table.rects[size_t(r)];
    ft.f.rect[r] = MDWord(b.x) | MDWord(b.y) << 8 | MDWord(b.w) << 16 | MDWord(b.h) << 24;
  }
  bool inside = true;
  for (int k = 0; k < kScales; k++) {
    MLong reach = 0;
    ft.nbox[k] = ecl_feature_boxes(&ft.f, MLong(L.scale[k] * 1024), kStride, ft.box[k], &reach);
    inside = inside && reach <= L.side[k];
  }
  return inside;
}

// Evaluated at the sample's scale, with the boxes anchored at its top-left corner in the work
// image's integral.
inline MLong raw_value(const EyeFeat &ft, const Work &w, const Sample &s) {
  return ecl_feature_raw(ft.box[s.k], ft.nbox[s.k], w.sum.data() + s.y * kStride + s.x);
}

// Stages passed by a window (the stage count when it passes all), as the engine decides.
int passes(const std::vector<EyeStage> &c, const std::vector<Work> &works, const Sample &s, size_t upto) {
  // Each stage adds its features' bin values in unsigned arithmetic, so overflow wraps; a sum
  // below the threshold stops the window, e.g. threshold 100 and sum 99 give 99 - 99 = 0 < 1,
  // returning that stage's index. upto limits how many stages are tried.
  const Work &w = works[size_t(s.work)];
  for (size_t i = 0; i < upto && i < c.size(); i++) {
    MLong sum = 0;
    for (const EyeFeat &ft : c[i].features)
      sum = MLong(MDWord(sum) + MDWord(ft.lut[ecl_feature_bin(&ft.f, raw_value(ft, w, s), s.inv)]));
    if (MInt64(sum) - (MInt64(c[i].threshold) - 1) < 1) return int(i);
  }
  return int(std::min(upto, c.size()));
}

// Binning of a feature (the face trainer's rule) in the table's terms.
void choose_bins(EyeFeat &ft, std::vector<int32_t> &u) {
  // The offset is written as 8192 - p0, the same form the stump converter uses, and the scale
  // unchanged.
  ChooseBins(u, &ft.f.p0, &ft.f.scale);
  ft.table.offset = int32_t(8192 - ft.f.p0);
  ft.table.scale = ft.f.scale;
}

std::vector<uint8_t> write_table(const std::vector<EyeStage> &c) {
  cascade::EyeModel m;
  m.word0 = 178596;  // the size word of the layout (not read by the loader)
  for (const EyeStage &st : c) {
    cascade::EyeStage es;
    es.threshold = st.threshold;
    for (const EyeFeat &ft : st.features) {
      cascade::EyeFeature f = ft.table;
      // Bins reach the written feature only here; the trainer's table copy holds kind, rectangles,
      // offset and scale.
      for (int i = 0; i < ECL_BINS; i++) f.lut[size_t(i)] = ft.lut[i];
      es.features.push_back(f);
    }
    m.stages.push_back(es);
  }
  return cascade::WriteEye(m);
}

// The engine's eye centres on a face box with a table: share within 0.10 of the inter-ocular
// distance (both eyes counted), mean error, and the share of eyes the cascade found (not the
// band fallback).
struct EyeFigures {
  double within = 0, mean = 0, found = 0;
  int eyes = 0;
};

// Runs the library's eye-centre engine on each landmark's face crop, with the crop's top-left
// square as the only face and orientation 1, in an 8 MiB pool. Faces whose crop or engine call
// fails are left out of every figure; on init failure all figures are 0. perFace, when given, gets
// one line per measured face.
EyeFigures engine_eyes(const Dataset &ds, const std::vector<int> &landmarks, const std::vector<uint8_t> &table,
                       std::FILE *perFace = nullptr) {
  std::vector<uint32_t> aligned(table.size() / 4 + 1);
  std::memcpy(aligned.data(), table.data(), table.size());
  std::vector<MByte> mem(8 << 20);
  MHandle pool = MMemMgrCreate(mem.data(), MLong(mem.size()));
  EyeCenterEngine *e = nullptr;
  EyeFigures fig;
  if (zv_jollybase_initial_engine_with(pool, reinterpret_cast<const MByte *>(aligned.data()), MLong(table.size()), &e) !=
      MOK) {
    MMemMgrDestroy(pool);
    return fig;
  }
  for (int li : landmarks) {
    const Dataset::Landmarks &lm = ds.landmarks[size_t(li)];
    const Face &f = ds.faces[size_t(lm.face)];
    Crop c;
    if (!make_crop(ds.grey[size_t(f.image)], f.l, f.t, f.r, f.b, &c)) continue;
    const ASVLOFFSCREEN o = offscreen(c.img);
    const MRECT rect = {0, 0, c.img->width - 1, std::min(c.img->width - 1, c.img->height - 1)};
    const MLong orient = 1;
    const EyeCenterFaces faces = {&rect, &orient, 1};
    EyeCenterResult res{};
    if (ZV_JOLLYBASE_EyeCenterLocation(e, &o, &faces, &res) == MOK) {
      const EyeCenterRecord &rec = res.records[0];
      double pts[2][2];
      for (int k = 0; k < 2; k++) {
        // A reported eye is a box; its centre is the origin plus half the size, rounded down.
        pts[k][0] = rec.eye[k][0] + (rec.eye[k][2] >> 1);
        pts[k][1] = rec.eye[k][1] + (rec.eye[k][3] >> 1);
      }
      // Ordering by x pairs the leftmost reported eye with landmark eye 0.
      if (pts[1][0] < pts[0][0]) std::swap(pts[0], pts[1]);
      // Errors are fractions of the true inter-ocular distance in image pixels.
      const double iod = std::hypot(lm.eye[1][0] - lm.eye[0][0], lm.eye[1][1] - lm.eye[0][1]);
      double err[2];
      for (int k = 0; k < 2; k++) {
        // Crop pixel x stands for image pixel l + (512 + x k) >> 10, as the feature search maps it.
        const double ix = c.l + std::floor((512 + pts[k][0] * c.k) / 1024.0);
        const double iy = c.t + std::floor((512 + pts[k][1] * c.k) / 1024.0);
        err[k] = std::hypot(ix - lm.eye[k][0], iy - lm.eye[k][1]) / iod;
      }
      if (perFace != nullptr) {
        // The true eyes in the work images' coordinates (the second region mirrored).
        const double W = double(c.img->width - 1), H = double(std::min(c.img->width - 1, c.img->height - 1));
        // These rebuild the trainer's eye regions: 18/24 of the square's width and height, the
        // second starting at W/4 and mirrored so x counts from its right edge.
        const double rw = double(18 * MLong(W) / 24), rh = double(18 * MLong(H) / 24), x1 = double(MLong(W) / 4);
        double wk[2][2];
        for (int k = 0; k < 2; k++) {
          const double cx = (lm.eye[k][0] - c.l) * 1024.0 / c.k, cy = (lm.eye[k][1] - c.t) * 1024.0 / c.k;
          wk[k][0] = k == 0 ? cx * kWork / rw : kWork - (cx - x1) * kWork / rw;
          wk[k][1] = cy * kWork / rh;
        }
        // Line: index, identity, synth flag and image, then per eye whether the cascade found it,
        // its error and its work-image position, then the true distance in crop pixels.
        std::fprintf(perFace, "face %d %s %d %s", li, f.identity.c_str(), int(lm.synth),
                     ds.images[size_t(f.image)].name.c_str());
        for (int k = 0; k < 2; k++)
          std::fprintf(perFace, " %d %.4f %.1f %.1f", int(rec.eye[k][2] > 1), err[k], wk[k][0], wk[k][1]);
        std::fprintf(perFace, " %.1f\n", iod * 1024.0 / c.k);
      }
      for (int k = 0; k < 2; k++) {
        fig.within += err[k] <= 0.10;
        fig.mean += err[k];
        // A box wider than 1 pixel counts as found by the cascade.
        fig.found += rec.eye[k][2] > 1;
        fig.eyes++;
      }
    }
    afReleaseImage(&c.img, nullptr);
  }
  ZV_JOLLYBASE_UnInitialEngine(e);
  MMemMgrDestroy(pool);
  // Averages are over eyes, two per measured face.
  if (fig.eyes > 0) fig.within /= fig.eyes, fig.mean /= fig.eyes, fig.found /= fig.eyes;
  return fig;
}

// EyeStage reached by the library's engine for each of the samples (one binding per work image).
std::vector<int> engine_reached(const std::vector<uint8_t> &table, const std::vector<Work> &works,
                                const std::vector<std::vector<MByte>> &pixels, const std::vector<Sample> &samples) {
  // Samples are grouped by work image so each image's integrals are built and bound once, then
  // each window runs at its own scale and corner. Entries stay -1 when the table does not load;
  // otherwise they hold the stage count for a full pass or the stage the engine stopped at,
  // comparable with passes.
  std::vector<uint32_t> aligned(table.size() / 4 + 1);
  std::memcpy(aligned.data(), table.data(), table.size());
  EyeLutCascade *c = nullptr;
  std::vector<int> out(samples.size(), -1);
  if (JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, reinterpret_cast<const MByte *>(aligned.data()), MLong(table.size()),
                                      kScales, &c) != MOK)
    return out;
  std::map<int, std::vector<size_t>> byWork;
  for (size_t i = 0; i < samples.size(); i++) byWork[samples[i].work].push_back(i);
  for (const auto &kv : byWork) {
    const std::vector<MByte> &px = pixels[size_t(kv.first)];
    // The library rebuilds the integrals from the stored pixels, so the check does not reuse the
    // trainer's sums.
    AfImage img = {AF_IMAGE_TAG, kWork, kWork, AF_DEPTH_8U, 1, kWork, const_cast<MByte *>(px.data())};
    AfImage *sum = JOLLYBASE_ecl_afCreateImage(kStride, kStride, AF_DEPTH_32S, 1, nullptr);
    AfImage *sq = JOLLYBASE_ecl_afCreateImage(kStride, kStride, AF_DEPTH_32S, 1, nullptr);
    JOLLYBASE_ecl_afIntegral(&img, sum, sq);
    ecl_afBindCascade(c, sum, sq);
    for (size_t i : kv.second) {
      const Sample &s = samples[i];
      ecl_afSetScale(c, s.k);
      MLong conf;
      const MLong r = ecl_afRunLUTHaarClassifierCascade(c, s.x, s.y, 0, s.k, &conf);
      out[i] = r == 1 ? int(c->stageCount) : int(-r);
    }
    afReleaseImage(&sum, nullptr);
    afReleaseImage(&sq, nullptr);
  }
  (void)works;
  JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
  return out;
}

}  // namespace

// Measures faces whose split equals the given name, prints per-face lines to stdout and a summary,
// and returns 0 in every case.
int MeasureEyeTable(const Dataset &ds, const std::vector<uint8_t> &table, const std::string &split) {
  std::vector<int> lms;
  for (size_t li = 0; li < ds.landmarks.size(); li++)
    if (ds.faces[size_t(ds.landmarks[li].face)].split == split) lms.push_back(int(li));
  const EyeFigures f = engine_eyes(ds, lms, table, stdout);
  std::printf("eyes %d within 0.10 %.4f mean %.4f found %.4f\n", f.eyes, f.within, f.mean, f.found);
  return 0;
}

// Builds work images for every jittered training face box and both eyes, labels each scan window
// as eye or other by where the engine would report the eye, then boosts stages one by one on the
// eye windows and a capped sample of other windows the current cascade still accepts, each stage
// from a fresh random feature pool. Each kept stage is measured by the library's engine; the end
// checks trainer against library on sampled windows and writes the table and report.
int TrainEyeCascade(const Dataset &ds, const EyeTrainOptions &o, const std::string &name, const std::string &outdir) {
  const Ladder L = engine_ladder();
  // A zero side means the library refused the probe table.
  if (L.side[0] == 0) {
    std::fprintf(stderr, "eyetrain: the library refuses a table\n");
    return 1;
  }
  std::mt19937 rng(o.seed);
  const std::set<std::string> held(o.holdIds.begin(), o.holdIds.end());
  std::map<std::string, int> perId;
  // Counted over train-split landmarks, held-out identities included; these counts set each work
  // image's weight.
  for (const auto &lm : ds.landmarks)
    if (ds.faces[size_t(lm.face)].split == "train") perId[ds.faces[size_t(lm.face)].identity]++;

  // Work images of every training face box and both its eyes; their windows labelled.
  std::vector<Work> works;
  std::vector<std::vector<MByte>> pixels;  // work image pixels (for the engine check)
  std::vector<Sample> pos, negPool;
  std::vector<int> heldLandmarks, valLandmarks, trainLandmarks;
  std::uniform_real_distribution<double> U(-1, 1);
  for (size_t li = 0; li < ds.landmarks.size(); li++) {
    const Dataset::Landmarks &lm = ds.landmarks[li];
    const Face &f = ds.faces[size_t(lm.face)];
    // Only train and val faces are used; other splits are skipped.
    if (f.split != "train") {
      if (f.split == "val") valLandmarks.push_back(int(li));
      continue;
    }
    const bool isHeld = held.count(f.identity) > 0;
    (isHeld ? heldLandmarks : trainLandmarks).push_back(int(li));
    // Held-out identities get no work images; they serve only in the engine's measurements.
    if (isHeld) continue;
    const double side = (f.r - f.l + f.b - f.t) / 2, cxb = (f.l + f.r) / 2, cyb = (f.t + f.b) / 2;
    for (int cp = 0; cp < o.copies; cp++) {
      // Copy 0 is the face box itself; other copies shift its centre by up to 5 % of side and
      // scale it by up to 8 %.
      const double dx = cp ? 0.05 * U(rng) : 0, dy = cp ? 0.05 * U(rng) : 0, sc = cp ? 1 + 0.08 * U(rng) : 1;
      const double hw = (f.r - f.l) / 2 * sc, hh = (f.b - f.t) / 2 * sc;
      Crop c;
      if (!make_crop(ds.grey[size_t(f.image)], cxb + dx * side - hw, cyb + dy * side - hh, cxb + dx * side + hw,
                     cyb + dy * side + hh, &c))
        continue;
      const ASVLOFFSCREEN off = offscreen(c.img);
      const MLong W = c.img->width - 1, H = std::min(c.img->width - 1, c.img->height - 1);
      const double iod = std::hypot(lm.eye[1][0] - lm.eye[0][0], lm.eye[1][1] - lm.eye[0][1]) * 1024.0 / c.k;
      for (int region = 0; region < 2; region++) {
        Work w;
        w.landmark = int(li), w.copy = cp, w.region = region;
        w.ex = (lm.eye[region][0] - c.l) * 1024.0 / c.k, w.ey = (lm.eye[region][1] - c.t) * 1024.0 / c.k;
        w.iod = iod;
        // The left region starts at 0 and the right at W/4, each 18/24 of W wide and of H high; W
        // 199 gives x0 49 and rw 149. The region index is passed to the resize, and reported
        // mirrors region 1's x.
        w.x0 = region == 0 ? 0 : W / 4, w.y0 = 0, w.rw = 18 * W / 24, w.rh = 18 * H / 24;
        // An identity with 4 faces at idPow 0.5 gives each of its work images weight 0.5.
        w.weight = std::pow(double(perId[f.identity]), -o.idPow);
        AfImage *img = JOLLYBASE_ecl_afCreateImage(kWork, kWork, AF_DEPTH_8U, 1, nullptr);
        AfImage *sum = JOLLYBASE_ecl_afCreateImage(kStride, kStride, AF_DEPTH_32S, 1, nullptr);
        AfImage *sq = JOLLYBASE_ecl_afCreateImage(kStride, kStride, AF_DEPTH_32S, 1, nullptr);
        ecl_afResizeColorTran(&off, img, w.x0, w.y0, w.rw, w.rh, region, 1);
        JOLLYBASE_ecl_afIntegral(img, sum, sq);
        w.sum.resize(size_t(kStride) * kStride);
        // Copied row by row because the library image's widthStep may exceed 4 * kStride; w.sum is
        // dense with row length kStride.
        for (int y = 0; y < kStride; y++)
          std::memcpy(&w.sum[size_t(y) * kStride], sum->imageData + size_t(y) * sum->widthStep, 4 * kStride);
        std::vector<MByte> px(size_t(kWork) * kWork);
        for (int y = 0; y < kWork; y++) std::memcpy(&px[size_t(y) * kWork], img->imageData + size_t(y) * img->widthStep, kWork);
        const int wi = int(works.size());
        // Every window of the engine's scan grid at its three scales.
        for (int k = 0; k < kScales; k++) {
          // The step is the scale but never below 2 pixels, in 1024ths; side 30 and step 2 give ny
          // = (38912 - 1024) / 2048 = 18 rows and as many columns.
          const double s = L.scale[k], step = s > 2.0 ? s : 2.0;
          const MLong stepQ = MLong(step * 1024), side = L.side[k];
          const MLong ny = ((kWork - side) * 1024 - stepQ / 2) / stepQ, nx = ny;
          // The deviation is taken over an inner square vw wide, inset by vr, not the full window.
          const MLong vr = MLong(s + 0.5), vw = MLong(18 * s + 0.5);
          for (MLong r = 0; r < ny; r++)
            for (MLong col = 0; col < nx; col++) {
              const MLong x = (col * stepQ + 512) >> 10, y = (512 + r * stepQ) >> 10;
              auto box = [&](const AfImage *im, MLong a, MLong b) -> MInt64 {
                const MDWord *p = reinterpret_cast<const MDWord *>(im->imageData);
                const MLong st = im->widthStep / 4;
                // Differences wrap in 32 bits, as the integrals do.
                return MDWord(p[(b + vr + vw) * st + a + vr + vw] - p[(b + vr) * st + a + vr + vw] -
                              p[(b + vr + vw) * st + a + vr] + p[(b + vr) * st + a + vr]);
              };
              const MInt64 sm = box(sum, x, y), q = box(sq, x, y);
              const MLong inv = ecl_window_inv(L.area[k] * q - sm * sm);
              if (inv == 0) continue;  // flat: never accepted
              double rx, ry;
              reported(w, int(x), int(y), int(side), &rx, &ry);
              // Distance in inter-ocular units; windows between posRadius and negRadius are
              // neither eye nor other and are dropped.
              const double e = std::hypot(rx - w.ex, ry - w.ey) / iod;
              // x and y fit a byte because the work image is 68 pixels wide.
              const Sample smp = {wi, int8_t(k), uint8_t(x), uint8_t(y), inv};
              if (e <= o.posRadius) pos.push_back(smp);
              else if (e >= o.negRadius) negPool.push_back(smp);
            }
        }
        works.push_back(std::move(w));
        pixels.push_back(std::move(px));
        afReleaseImage(&img, nullptr);
        afReleaseImage(&sum, nullptr);
        afReleaseImage(&sq, nullptr);
      }
      afReleaseImage(&c.img, nullptr);
    }
  }
  std::fprintf(stderr, "eyetrain: %zu work images, %zu eye windows, %zu other windows; %zu held-out faces\n",
               works.size(), pos.size(), negPool.size(), heldLandmarks.size());
  if (pos.empty() || negPool.empty()) return 1;

  std::vector<EyeStage> c;
  struct Log {
    int features = 0;
    double hit = 0, fa = 0;
    int negatives = 0;
    EyeFigures held, val, train;
  };
  std::vector<Log> logs;
  std::vector<double> kernel;
  // Gaussian weights over 3 ceil(smooth) bins each side, empty when smooth is 0 or less; smooth 1
  // gives 7 taps, 1 at the centre and 0.607 at distance 1.
  for (int d = -3 * int(std::ceil(o.smooth)); o.smooth > 0 && d <= 3 * int(std::ceil(o.smooth)); d++)
    kernel.push_back(std::exp(-0.5 * d * d / (o.smooth * o.smooth)));
  std::vector<int> trainSubset;
  // Every fourth training face gives the train figures.
  for (size_t i = 0; i < trainLandmarks.size(); i += 4) trainSubset.push_back(trainLandmarks[i]);
  // A dropped stage does not count toward c, so si can run ahead of the stages kept.
  for (size_t si = 0; si < o.stages.size() && int(c.size()) < kMaxEngineStages; si++) {
    std::vector<const Sample *> P;
    std::vector<double> pw;
    // Eye windows still passing every kept stage, each with its identity weight.
    for (const Sample &s : pos)
      if (passes(c, works, s, c.size()) == int(c.size())) {
        P.push_back(&s);
        pw.push_back(works[size_t(s.work)].weight);
      }
    std::vector<char> acc(negPool.size(), 0);
    // Other windows the current cascade accepts, found in parallel, then shuffled with the seeded
    // generator and capped at o.negatives.
    parallel(o.threads, int(negPool.size()), [&](int i, int) { acc[size_t(i)] = passes(c, works, negPool[size_t(i)], c.size()) == int(c.size()); });
    std::vector<const Sample *> Nall;
    for (size_t i = 0; i < negPool.size(); i++)
      if (acc[i]) Nall.push_back(&negPool[i]);
    std::shuffle(Nall.begin(), Nall.end(), rng);
    const size_t accepted = Nall.size();
    if (int(Nall.size()) > o.negatives) Nall.resize(size_t(o.negatives));
    std::fprintf(stderr, "stage %zu: %zu eye windows, %zu other windows (of %zu accepted)\n", si, P.size(), Nall.size(),
                 accepted);
    // Training stops when fewer than 100 accepted other windows remain or no eye window passes.
    if (Nall.size() < 100 || P.empty()) break;
    const int NP = int(P.size()), NN = int(Nall.size()), M = NP + NN;
    std::vector<const Sample *> all(P);
    all.insert(all.end(), Nall.begin(), Nall.end());
    std::vector<double> wt(static_cast<size_t>(M)), yv(static_cast<size_t>(M));
    double pwSum = 0;
    for (double v : pw) pwSum += v;
    for (int m = 0; m < M; m++) {
      yv[size_t(m)] = m < NP ? 1 : -1;
      // Each class carries half the weight: eye windows in proportion to identity weight, others
      // equally, e.g. 2000 others get 0.00025 each.
      wt[size_t(m)] = m < NP ? 0.5 * pw[size_t(m)] / pwSum : 0.5 / NN;
    }
    // The stage's pool of random features of the eleven kinds, binned over all samples.
    std::vector<EyeFeat> pool(static_cast<size_t>(o.pool));
    for (EyeFeat &ft : pool) {
      // Generator kinds 0..10 become table kinds 1..11; a feature is redrawn until it binds inside
      // the window at every scale.
      do {
        const cascade::LutFeature g = cascade::RandomLutFeature(rng, int(rng() % 11), 20, 20);
        ft.table.kind = g.kind + 1;
        ft.table.rects = g.rects;
      } while (!bind(ft, L));
    }
    std::vector<uint8_t> bins(size_t(o.pool) * size_t(M));
    // Per feature, bins are chosen from the normalised values of all this stage's samples and each
    // sample's bin is stored once, so boosting rounds only reweight.
    parallel(o.threads, o.pool, [&](int k, int) {
      EyeFeat &ft = pool[size_t(k)];
      std::vector<int32_t> raw(static_cast<size_t>(M)), u(static_cast<size_t>(M));
      for (int m = 0; m < M; m++) {
        raw[size_t(m)] = raw_value(ft, works[size_t(all[size_t(m)]->work)], *all[size_t(m)]);
        // The unsigned product wraps in 32 bits before the signed cast.
        u[size_t(m)] = int32_t(uint32_t(all[size_t(m)]->inv) * uint32_t(raw[size_t(m)]));
      }
      choose_bins(ft, u);
      for (int m = 0; m < M; m++)
        bins[size_t(k) * size_t(M) + size_t(m)] = uint8_t(ecl_feature_bin(&ft.f, raw[size_t(m)], all[size_t(m)]->inv));
    });
    EyeStage stage;
    std::vector<MLong> sums(static_cast<size_t>(M), 0);
    Log lg;
    for (int r = 0; r < o.stages[si]; r++) {
      std::vector<double> err(static_cast<size_t>(o.pool), 1e300);
      // Pool features are never removed, so one can be chosen in several rounds.
      parallel(o.threads, o.pool, [&](int k, int) {
        double wp[ECL_BINS], wn[ECL_BINS];
        BinWeights(&bins[size_t(k) * size_t(M)], NP, M, wt.data(), kernel, wp, wn);
        err[size_t(k)] = BinError(wp, wn, M);
      });
      const int best = int(std::min_element(err.begin(), err.end()) - err.begin());
      EyeFeat ft = pool[size_t(best)];
      double wp[ECL_BINS], wn[ECL_BINS];
      const uint8_t *b = &bins[size_t(best) * size_t(M)];
      BinWeights(b, NP, M, wt.data(), kernel, wp, wn);
      // eps pulls near-empty bins toward 0: wp 0.03, wn 0.01 and M 1000 give 65536 * 0.02 / 0.042
      // = 31208.
      const double eps = 2.0 / M;
      for (int i = 0; i < ECL_BINS; i++) ft.lut[i] = MLong(std::lround(kQ * (wp[i] - wn[i]) / (wp[i] + wn[i] + eps)));
      double total = 0;
      for (int m = 0; m < M; m++) {
        const MLong h = ft.lut[b[m]];
        sums[size_t(m)] += h;
        // h / kQ lies within -1..1, so a sample's weight changes by at most a factor e per round.
        wt[size_t(m)] *= std::exp(-yv[size_t(m)] * h / kQ);
        total += wt[size_t(m)];
      }
      for (double &v : wt) v /= total;
      stage.features.push_back(ft);
      // The threshold keeps minHit of the positives' weight.
      std::vector<int> order(static_cast<size_t>(NP));
      for (int m = 0; m < NP; m++) order[size_t(m)] = m;
      std::sort(order.begin(), order.end(), [&](int a, int bb) { return sums[size_t(a)] < sums[size_t(bb)]; });
      // Drops the lowest-scoring eye windows while their weight stays within 1 - minHit of the
      // total, always keeping at least one; the threshold is the first kept sum, and equal sums
      // pass.
      double dropped = 0;
      size_t kk = 0;
      while (kk + 1 < order.size() && dropped + pw[size_t(order[kk])] <= (1 - o.minHit) * pwSum) dropped += pw[size_t(order[kk++])];
      stage.threshold = sums[size_t(order[kk])];
      int hit = 0, fa = 0;
      // These rates count windows, unweighted.
      for (int m = 0; m < M; m++)
        if (sums[size_t(m)] >= stage.threshold) (m < NP ? hit : fa)++;
      lg.features = r + 1;
      lg.hit = double(hit) / NP;
      lg.fa = double(fa) / NN;
      // Stops once the false rate meets maxFalse, but not before min(3, requested) features.
      if (lg.fa <= o.maxFalse && r + 1 >= std::min(3, o.stages[si])) break;
    }
    lg.negatives = NN;
    std::fprintf(stderr, "  %d features, threshold %ld, hit %.4f, false %.4f\n", lg.features, long(stage.threshold),
                 lg.hit, lg.fa);
    // A dropped stage leaves c unchanged; the next requested stage draws a new pool.
    if (lg.fa >= 0.98) {
      std::fprintf(stderr, "  stage dropped (passes nearly every other window)\n");
      continue;
    }
    c.push_back(std::move(stage));
    // Every kept stage is written and measured by the library's engine on held-out, validation and
    // train faces.
    const std::vector<uint8_t> table = write_table(c);
    lg.held = engine_eyes(ds, heldLandmarks, table);
    lg.val = engine_eyes(ds, valLandmarks, table);
    lg.train = engine_eyes(ds, trainSubset, table);
    std::fprintf(stderr, "  eye centres within 0.10: held-out %.3f (found %.3f), train %.3f, val %.3f\n", lg.held.within,
                 lg.held.found, lg.train.within, lg.val.within);
    logs.push_back(lg);
  }
  if (c.empty()) return 1;
  const std::vector<uint8_t> table = write_table(c);

  // Engine check: the trainer's stage against the library's on a sample of the windows.
  std::vector<Sample> check;
  // About 1500 of each class by stride; 30000 eye windows take every 20th.
  for (size_t i = 0; i < pos.size(); i += std::max<size_t>(1, pos.size() / 1500)) check.push_back(pos[i]);
  for (size_t i = 0; i < negPool.size(); i += std::max<size_t>(1, negPool.size() / 1500)) check.push_back(negPool[i]);
  const std::vector<int> lib = engine_reached(table, works, pixels, check);
  int differ = 0;
  // Counts windows whose reached stage differs between the library and passes.
  for (size_t i = 0; i < check.size(); i++) differ += lib[i] != passes(c, works, check[i], c.size());

  std::ostringstream rep;
  size_t nf = 0;
  for (const EyeStage &st : c) nf += st.features.size();
  rep << "table " << name << " (eye LUT cascade, " << table.size() << " bytes), " << c.size() << " stages, " << nf
      << " features\n";
  rep << "boosted in the eye-centre engine's framing: kit " << o.kit << "; " << trainLandmarks.size()
      << " training faces (" << o.copies << " face boxes each: the kit's and jittered by up to 5 % and 8 %), "
      << works.size() << " work images, " << pos.size() << " eye windows (reported eye within " << o.posRadius
      << " inter-ocular distances), " << negPool.size() << " other windows (at least " << o.negRadius << " away)\n";
  rep << "settings: seed " << o.seed << ", pool " << o.pool << ", negatives " << o.negatives << ", minhit " << o.minHit
      << ", maxfalse " << o.maxFalse << ", smooth " << o.smooth << ", idpow " << o.idPow << ", held out: ";
  for (size_t i = 0; i < o.holdIds.size(); i++) rep << (i ? "," : "") << o.holdIds[i];
  rep << (o.holdIds.empty() ? "none" : "") << " (" << heldLandmarks.size() << " faces)\n";
  rep << "engine check: " << differ << " of " << check.size() << " windows differ between the trainer and the library\n";
  rep << "| stage | features | train hit | train false | held-out eyes within 0.10 (found by the cascade) | train eyes "
         "within 0.10 | val eyes within 0.10, mean error |\n|---|---|---|---|---|---|---|\n";
  for (size_t i = 0; i < logs.size(); i++) {
    char line[300];
    // Six decimals from to_string are cut to five characters, e.g. 0.812345 becomes 0.812; a dash
    // appears when no held-out eyes were measured.
    std::snprintf(line, sizeof(line), "| %zu | %d | %.4f | %.4f | %s | %.3f | %.3f, %.3f |\n", i, logs[i].features,
                  logs[i].hit, logs[i].fa,
                  logs[i].held.eyes ? (std::to_string(logs[i].held.within).substr(0, 5) + " (" +
                                       std::to_string(logs[i].held.found).substr(0, 5) + ")").c_str()
                                    : "-",
                  logs[i].train.within, logs[i].val.within, logs[i].val.mean);
    rep << line;
  }
  WriteTableAndReport(outdir, name, table, rep.str());
  return 0;
}

}  // namespace train
