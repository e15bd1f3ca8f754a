// Stump features of the feature base's nose and mouth cascades (18 x 13 windows) as the trainers
// draw and write them.
#ifndef SP_TRAIN_STUMPS_H
#define SP_TRAIN_STUMPS_H

#include <random>
#include <string>
#include <vector>

#include "fb_haar.h"

namespace train {

constexpr int PW = 18, PH = 13;                // window of the nose and mouth cascades
constexpr double kLeafOne = 1099511627776.0;   // leaves and stage thresholds: 40 fraction bits
constexpr double kThrOne = 2147483648.0;       // stump thresholds: 31 fraction bits

struct PRect {
  int x, y, w, h, weight;
};

struct Stump {
  std::vector<PRect> rects;  // whole (weight -1) first
  double thr = 0, left = 0, right = 0;  // as the table stores them (thr * 2^31, leaves * 2^40 whole)
  FbHaarClassifier cl{};                // the same stump bound as the engine binds it at scale 1
};

struct PStage {
  int64_t thr = 0;  // 40 fraction bits, as the table stores it
  std::vector<Stump> stumps;
};

// A random two- or three-rectangle feature whose rectangles are at least `m` pixels on a side.
Stump RandomStump(std::mt19937 &rng, int m);
// The best split of a feature's values over 64 bins between lo and hi for Gentle AdaBoost: the
// first P samples positive, the rest up to M negative, weights wt; with a kernel, each bin's
// weight is first spread over its neighbours (mass kept). The leaves are the weighted means of
// +1 and -1 on either side.
struct StumpSplit {
  double err = 1e300, thr = 0, left = 0, right = 0;
};
StumpSplit BestSplit(const float *values, int P, int M, const double *wt, double lo, double hi,
                     const std::vector<double> &kernel);
// The cascade as the text that FeatureBaseFromStumps (featurebase.h) reads.
std::string StumpsText(const std::vector<PStage> &c);

}  // namespace train

#endif
