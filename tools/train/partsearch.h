// The feature base's nose and mouth stump cascades boosted in the framing the feature search
// reads: every training face cut out as the feature search does, the nose or mouth frame placed
// from the eye centres and resized as the search resizes it, and every window of the search's
// scan grid at its scales labelled by where the search would put the part for it.
#ifndef SP_TRAIN_PARTSEARCH_H
#define SP_TRAIN_PARTSEARCH_H

#include <string>
#include <vector>

#include "eyetrain.h"
#include "train_data.h"

namespace train {

struct PartSearchOptions : SearchTrainOptions {
  int minRect = 2;                        // smallest side of a feature's rectangles
  double sizeMin = 0.75, sizeMax = 1.35;  // mouth windows counted as the mouth: their width over the kit's mouth window
  double eyeJitter = 0.03;                // jittered frames move each eye by up to this many eye distances
};

// Trains the cascade of `kind` ("nose" or "mouth") and writes OUTDIR/NAME.bin (the feature base's
// stump layout), NAME.stumps.txt and NAME.txt (settings and per-stage figures of the library's
// search on the held-out people and the validation faces). 0 on success.
int TrainPartSearch(const Dataset &ds, const std::string &kind, const PartSearchOptions &opt, const std::string &name,
                    const std::string &outdir);

}  // namespace train

#endif
