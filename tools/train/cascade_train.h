// Boosted cascades of look-up-table weak classifiers over the two face cascade families (LUT
// Haar features and sparse box-mean samples), evaluated with the fixed-point arithmetic of the
// library's engines; Gentle AdaBoost per stage, hard negatives mined by the cascade so far.
#ifndef SP_TRAIN_CASCADE_H
#define SP_TRAIN_CASCADE_H

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cascade_tables.h"
#include "train_data.h"

namespace train {

enum Family { kLutHaar = 0, kSparse = 1 };

struct Rect {
  int x, y, w, h, weight;
};

struct Feature {
  cascade::LutFeature lut;     // LUT Haar: kind and rectangles as stored
  cascade::SparseFeature sp;   // sparse: samples as stored
  std::vector<Rect> rects;     // LUT Haar: the rectangles at scale 1.0 as the library computes them
  int32_t off = 0;             // term added before the 14-bit shift (LUT Haar: 8192 - param0)
  int32_t p1 = 1;              // bin scale
  std::array<int16_t, 48> table{};
};

struct Stage {
  int32_t threshold = 0;
  std::vector<Feature> features;
};

struct Cascade {
  Family family = kLutHaar;
  std::vector<Stage> stages;
};

// What a window reads: an integral image (element (y, x) covers rows < y and columns < x), the
// four box-mean level images and the window's inverse standard deviation.
struct Src {
  const int32_t *I;
  int P;
  const uint8_t *lv[4];
  int LP;
  uint32_t inv;
};

inline Src SrcOf(const Window &w) {
  return {w.sum.data(), kInt, {w.level[0].data(), w.level[1].data(), w.level[2].data(), w.level[3].data()}, kWin, w.inv};
}

int32_t RawValue(Family fam, const Feature &f, const Src &s);
inline int Bin(int32_t off, int32_t p1, uint32_t inv, int32_t value) {
  const int32_t u = int32_t(uint32_t(inv) * uint32_t(value));
  const int32_t t = int32_t(uint32_t(off) + uint32_t(u)) >> 14;
  int b = int32_t(uint32_t(p1) * uint32_t(t) + (1u << 20)) >> 21;
  return b < 0 ? 0 : (b > 47 ? 47 : b);
}
// Binning of a LUT feature: the 2nd to 98th percentile of inv * value over the samples `u`
// (sorted in place) spread over the 48 bins, the scale small enough that no sample wraps: the
// term added before the 14-bit shift and the bin scale.
void ChooseBins(std::vector<int32_t> &u, int32_t *off, int32_t *p1);
// Gentle AdaBoost over 48-bin tables: a Gaussian over bins (kernel, may be empty) smooths bin
// weights; BinWeights sums the weights wt of the samples (the first P positive, the rest up to M
// negative) per bin into wp and wn and smooths them; BinError is the weighted squared error of
// the best table on them.
void SmoothBins(double *w, const std::vector<double> &kernel);
void BinWeights(const uint8_t *bins, int P, int M, const double *wt, const std::vector<double> &kernel, double *wp,
                double *wn);
double BinError(const double *wp, const double *wn, int M);
// Number of stages the window passes (stage count when it passes all). A LUT Haar window without
// variance is rejected in stage 0, as the engine does.
int Passes(const Cascade &c, const Src &s, int32_t *lastSum = nullptr);

// A scanned image: one pyramid level with its integrals and box means. A light level holds only
// its pixels (I empty): the miner builds its integrals while it scans it and lets them go, so
// that thousands of faceless pictures take a byte a pixel between stages instead of 17.
struct ScanLevel {
  Grey g;
  double scale = 1;
  // Rectangles of the image (left, top, right, bottom in the image's pixels) that hold faces: a
  // window of a photo with faces that reaches into one is never mined as a negative.
  std::vector<std::array<double, 4>> avoid;
  std::vector<int32_t> I;
  std::vector<uint64_t> I2;
  std::array<std::vector<uint8_t>, 4> lv;
  uint32_t InvAt(int x, int y) const;
  Src SrcAt(int x, int y) const;
  Window WindowAt(int x, int y) const;
};
ScanLevel MakeLevel(const Grey &g, double scale, bool light = false);
std::vector<ScanLevel> MakePyramid(const Grey &g, double factor, double maxSide, bool light = false);
// Builds the integrals and box means of a level from its pixels.
void Integrate(ScanLevel *L);
// True when the level's window at (x, y) reaches into one of the level's face rectangles.
bool NearFace(const ScanLevel &L, int x, int y);
// Windows around a face that a cascade passes whole: squares of 0.58 to 1.71 times the box's side,
// centred up to 0.15 sides away from its centre, with IoU of at least minIou with the box, as they
// are and mirrored, at most `most` of each (a random subset). The windows a verifier sees on a
// face, framed as its own stages frame one.
// asIs (optional) receives how many of the windows returned, the first ones, are not mirrored.
std::vector<Window> FaceWindowsPassing(const Cascade &c, const Grey &g, const Face &f, double minIou, int most,
                                       std::mt19937 &rng, size_t *asIs = nullptr);

// Negatives given as the detector's own verification windows (sp-detect --verified-windows): a
// list of lines "PGM FACE ..." naming square windows as the verifier's table read them, each
// framed as a 20 x 20 window (SampleSquare over the whole picture) and kept when the cascade
// passes it whole. bag[i] numbers the distinct FACE of windows[i] in the order first seen (faces
// left without a window take no number). False with a message when a line or picture is bad.
struct WindowNegatives {
  std::vector<Window> windows;
  std::vector<int> bag;
  size_t read = 0;   // windows listed
  size_t faces = 0;  // faces with a window kept
};
bool ReadWindowNegatives(const std::string &listPath, const Cascade &c, WindowNegatives *out, std::string *error);

struct TrainSettings {
  Family family = kLutHaar;
  std::vector<int> stageFeatures;  // features per stage
  double minHit = 0.997;           // per stage, on the training positives
  double maxFalse = 0.5;           // a stage stops adding features once below this
  int pool = 3000;                 // random features tried per stage
  int negatives = 4000;
  int threads = 4;
  uint32_t seed = 1;
  int step = 2;                    // scan step when mining
  int minNegatives = 200;          // training stops when fewer hard negatives remain
  double smooth = 2;               // Gaussian smoothing of the bin weights, in bins (0: none)
  Cascade init;                    // stages to start from (boosting continues after them)
  // Starting weight of each positive (empty: all equal), e.g. to weight faces by identity so
  // that one person's many video frames do not outweigh everyone else. Normalised per stage over
  // the positives the cascade still keeps; the positives' weights always total one half.
  std::vector<double> posWeight;
  // Positive windows kept out of boosting (people held out of the training split): the share of
  // them each stage keeps is logged, to choose a depth that generalises beyond the boosted people.
  std::vector<Window> heldOut;
  // Negatives given as windows (e.g. those round the detector's own false faces) in place of
  // mining the faceless images: each stage learns from those the cascade so far still passes.
  std::vector<Window> fixedNegatives;
  // The false face each given negative was cut round (empty: every window weighs alone). A false
  // face goes only when every window round it fails, so with bags each stage gives the false faces
  // that still have windows it passes equal weight, whatever their number of windows, and within
  // a false face leans on its highest-scoring windows: a bag's loss is the power mean of
  // exp(bagSharp * score) over its windows to the power 1 / bagSharp (1: each window's own
  // exponential loss, the bags weighed equally at the start; larger: nearer the bag's best window).
  std::vector<int> fixedNegativeBag;
  double bagSharp = 4;
  // The face (and side) each positive was framed round (empty: every positive counts alone). The
  // verifier keeps a face when several of the windows round it pass, not every framing, so with
  // bags a stage's threshold keeps minHit of the faces that still have windows, each with at least
  // positiveHold of them passing (all it has when it has fewer): BagThreshold.
  std::vector<int> positiveBag;
  int positiveHold = 5;
};

struct StageLog {
  int features = 0;
  double trainHit = 0, trainFalse = 0;
  int negatives = 0;
  double minedFrom = 0;  // windows scanned to find the stage's negatives
  double heldOutHit = -1;  // share of TrainSettings::heldOut the cascade passes after this stage
  int bags = 0, bagsLeft = 0;  // given negatives in bags: those the stage is given, those it passes
  int faces = 0, facesKept = 0;  // positives in bags: the faces the stage is given, those it keeps
};

// Weights of negatives in bags (above): bag[j] numbers the bag of negative j (0 .. B-1), sums[j] its
// stage sum so far, Q the table scale. Each bag's windows share total * L_b / B, L_b the bag's
// power-mean loss, in proportion to exp(sharp * sums[j] / Q).
void BagWeights(const std::vector<int> &bag, int B, const int32_t *sums, double Q, double sharp, double total,
                double *wt);

// The threshold of a stage over positives in bags: bag[j] numbers the bag of positive j (any
// non-negative ids), sums[j] its stage sum. A bag passes at threshold t when min(hold, its
// windows) of its windows have sums above t; the threshold returned is the highest that keeps all
// but floor((1 - minHit) * bags) bags, each bag scored by its hold-th highest sum (one window a
// bag and hold 1: the rule for windows alone, the floor((1 - minHit) * P)-th lowest sum less one).
// *kept, when given, receives how many bags pass at it.
int32_t BagThreshold(const std::vector<int32_t> &sums, const std::vector<int> &bag, int hold, double minHit,
                     int *kept = nullptr);

// Trains the cascade; logs every stage to stderr.
Cascade Train(const TrainSettings &st, const std::vector<Window> &positives, const std::vector<ScanLevel> &negImages,
              std::vector<StageLog> *log);

// Table models of the format and the library's geometry for LUT Haar features.
cascade::LutModel ToLutModel(const Cascade &c);
cascade::SparseModel ToSparseModel(const Cascade &c);
// Fills f.rects from the library's loader and initialiser (scale 1.0, rotation 1).
bool LibraryRects(std::vector<Feature> &features);
Cascade FromLutModel(const cascade::LutModel &m);
Cascade FromSparseModel(const cascade::SparseModel &m);

// An OpenCV stump cascade (the text of opencv_stumps.py) as a LUT Haar cascade of its first
// maxStages stages: each stump becomes a feature of the kind with the same value whose 48 bins
// split exactly at the stump's threshold (bins 0-23 one leaf, 24-47 the other). Features that
// no kind expresses are refused.
bool FromOpenCvStumps(const std::string &path, int maxStages, Cascade *out, std::string *error);

// Stage reached for each window by the library engine itself (loading the table bytes);
// stage count = passed. Returns false when the library refuses the table.
// A mirror table is loaded with its parent.
bool LibraryPasses(Family fam, const std::vector<uint8_t> &table, const std::vector<Window> &wins,
                   std::vector<int> *stageReached, const std::vector<uint8_t> *parent = nullptr);

}  // namespace train

#endif
