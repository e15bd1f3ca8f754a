// Nose and mouth stump cascades of the feature base, boosted on the data kit.
#ifndef SP_TRAIN_PARTS_H
#define SP_TRAIN_PARTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "train_data.h"

namespace train {

struct PartOptions {
  std::vector<int> stages;  // most stumps per stage
  uint32_t seed = 1;
  int pool = 2000;          // random features drawn per stage
  int negatives = 3000;     // mined negatives per stage
  int threads = 4;
  double maxFalse = 0.5;    // a stage ends once its false rate is at most this (after 3 stumps)
  double minHit = 0.995;    // share of the (weighted) positives every stage keeps
  double idPow = 0;         // a face weighs identity_faces^-idPow (1: every person the same)
  int augment = 0;          // 0: light jitter and lighting; 1: strong geometric, lighting, blur, noise
  int copies = 4;           // augmented copies per face and side
  int minRect = 1;          // smallest side of a feature's rectangles (coarser features above 1)
  double smooth = 0;        // Gaussian smoothing (in bins) of the split search's histograms
  bool lfw = false;         // LFW face windows' noses / mouths (upscaled) as extra positives
  double lfwWeight = 1;     // weight of each LFW window (a person with one face weighs 1)
  bool holdout = false;     // hold the training people other than the video's person out of boosting
  double floor = 0;         // with holdout: stop once their hit rate falls below this
  std::string kit = "?";
};

// Trains the cascade of `kind` ("nose" or "mouth", 18 x 13 windows) and writes OUTDIR/NAME.bin
// (the feature base's layout), NAME.stumps.txt and NAME.txt (settings and figures measured with
// the feature base's engine). 0 on success.
int TrainPartCascade(const Dataset &ds, const std::string &kind, const PartOptions &opt, const std::string &name,
                     const std::string &outdir);

}  // namespace train

#endif
