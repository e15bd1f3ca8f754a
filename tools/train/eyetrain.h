// The feature base's open-eye LUT cascade boosted on the data kit in the framing the eye-centre
// engine reads: every training face cut out and shrunk as the feature search does, its two
// three-quarter regions turned into the engine's 68 x 68 work images (the second mirrored), and
// every window of the engine's scan grid at its three scales labelled by where the engine would
// report the eye for it.
#ifndef SP_TRAIN_EYETRAIN_H
#define SP_TRAIN_EYETRAIN_H

#include <string>
#include <vector>

#include "train_data.h"

namespace train {

// Settings both trainers of the feature search's cascades take.
struct SearchTrainOptions {
  std::vector<int> stages;        // most features per stage
  uint32_t seed = 1;
  int pool = 2000;                // random features drawn per stage
  int negatives = 6000;           // mined negatives per stage
  int threads = 3;
  double minHit = 0.995;          // weighted share of the positives every stage keeps
  double maxFalse = 0.5;          // a stage ends once its false rate is at most this (after 3 features)
  int copies = 3;                 // face boxes (frames) per face: the labelled one and jittered ones
  double posRadius = 0.04;        // a window whose reported point lies this close (inter-ocular distances) is the part
  double negRadius = 0.12;        // ... and one whose point lies at least this far is not
  double idPow = 0.5;             // a face weighs identity_faces^-idPow
  std::vector<std::string> holdIds;  // people kept out of boosting, measured per stage
  std::string kit = "?";
};

struct EyeTrainOptions : SearchTrainOptions {
  double smooth = 2;              // Gaussian smoothing of the bin weights, in bins
};

// Trains the cascade and writes OUTDIR/NAME.bin (the open-eye table layout) and OUTDIR/NAME.txt
// (settings and per-stage figures measured with the eye-centre engine). 0 on success.
int TrainEyeCascade(const Dataset &ds, const EyeTrainOptions &opt, const std::string &name, const std::string &outdir);

// The eye-centre engine with TABLE on the faces of SPLIT: one line a face on stdout (identity,
// and per eye whether the cascade found it, its error over the inter-ocular distance and the true
// eye in the work image), then the totals. 0 on success.
int MeasureEyeTable(const Dataset &ds, const std::vector<uint8_t> &table, const std::string &split);

}  // namespace train

#endif
