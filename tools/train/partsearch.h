// The feature base's nose and mouth stump cascades boosted in the framing the feature search
// reads: every training face cut out as the feature search does, the nose or mouth frame placed
// from the eye centres and resized as the search resizes it, and every window of the search's
// scan grid at its scales labelled by where the search would put the part for it.
#ifndef SP_TRAIN_PARTSEARCH_H
#define SP_TRAIN_PARTSEARCH_H

#include <string>
#include <vector>

#include "eyetrain.h"
#include "sp_types.h"
#include "train_data.h"

namespace train {

struct PartSearchOptions : SearchTrainOptions {
  int minRect = 2;                        // smallest side of a feature's rectangles
  double sizeMin = 0.75, sizeMax = 1.35;  // mouth windows counted as the mouth: their width over the kit's mouth window
  double eyeJitter = 0.03;                // jittered frames move each eye by up to this many eye distances
  // The open-eye table (as the library loads it) whose eye-centre engine places the frames' eyes,
  // as the feature search does; empty: the labelled eye centres. The held-out and validation
  // figures per stage are measured in the same framing.
  std::vector<uint8_t> eyeTable;
  std::string eyeTableName;               // where it came from, for the report
};

// The eyes a part frame is placed from and the frame, in crop pixels: the face box's crop (the
// box moved by jit[0], jit[1] of its mean side and scaled by jit[2]) as the feature search cuts
// it; the eye centres the eye-centre engine reports on it with `eyeTable` (the feature search's
// own call), or the labelled ones when the table is empty; each eye then moved by jit[3..6]
// inter-ocular distances; the nose or mouth frame the search places from them.
struct PartFrame {
  MLong eyes[4] = {};  // left x, y, right x, y (crop pixels)
  MLong rect[4] = {};  // the frame: left, top, right, bottom (crop pixels)
  MLong cropK = 1024;  // the crop's step (1/1024 image pixels a crop pixel)
  MLong cropL = 0, cropT = 0;
};
bool PlacePartFrame(const Dataset &ds, int landmark, bool nose, const std::vector<uint8_t> &eyeTable, const double *jit,
                    PartFrame *out);

// Trains the cascade of `kind` ("nose" or "mouth") and writes OUTDIR/NAME.bin (the feature base's
// stump layout), NAME.stumps.txt and NAME.txt (settings and per-stage figures of the library's
// search on the held-out people and the validation faces). 0 on success.
int TrainPartSearch(const Dataset &ds, const std::string &kind, const PartSearchOptions &opt, const std::string &name,
                    const std::string &outdir);

}  // namespace train

#endif
