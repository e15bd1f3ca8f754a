// The feature base's nose and mouth stump cascades boosted in the framing the feature search
// reads: every training face cut out as the feature search does, the nose or mouth frame placed
// from the eye centres and resized as the search resizes it, and every window of the search's
// scan grid at its scales labelled by where the search would put the part for it.
#ifndef SP_TRAIN_PARTSEARCH_H
#define SP_TRAIN_PARTSEARCH_H

#include <string>
#include <vector>

#include "train_data.h"

namespace train {

struct PartSearchOptions {
  std::vector<int> stages;        // most stumps per stage
  uint32_t seed = 1;
  int pool = 2000;                // random features drawn per stage
  int negatives = 6000;           // mined negatives per stage
  int threads = 3;
  double minHit = 0.995;          // weighted share of the positives every stage keeps
  double maxFalse = 0.5;          // a stage ends once its false rate is at most this (after 3 stumps)
  int copies = 3;                 // frames per face: from the labelled eyes and box, and jittered ones
  double posRadius = 0.05;        // a window whose part point lies this close (inter-ocular distances) is the part
  double negRadius = 0.15;        // ... and one whose part point lies at least this far is not
  double idPow = 0.5;             // a face weighs identity_faces^-idPow
  int minRect = 2;                // smallest side of a feature's rectangles
  double sizeMin = 0.75, sizeMax = 1.35;  // mouth windows counted as the mouth: their width over the kit's mouth window
  std::vector<std::string> holdIds;  // people kept out of boosting, measured per stage
  std::string kit = "?";
};

// Trains the cascade of `kind` ("nose" or "mouth") and writes OUTDIR/NAME.bin (the feature base's
// stump layout), NAME.stumps.txt and NAME.txt (settings and per-stage figures of the library's
// search on the held-out people and the validation faces). 0 on success.
int TrainPartSearch(const Dataset &ds, const std::string &kind, const PartSearchOptions &opt, const std::string &name,
                    const std::string &outdir);

}  // namespace train

#endif
