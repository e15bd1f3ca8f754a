// Nose and mouth stump cascades of the feature base, boosted on the data kit.
#ifndef SP_TRAIN_PARTS_H
#define SP_TRAIN_PARTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "train_data.h"

namespace train {

// Trains the cascade of `kind` ("nose" or "mouth", 18 x 13 windows) and writes OUTDIR/NAME.bin
// (the feature base's layout), NAME.stumps.txt and NAME.txt (settings and figures measured with
// the feature base's engine). 0 on success.
int TrainPartCascade(const Dataset &ds, const std::string &kind, const std::vector<int> &stageFeatures, uint32_t seed,
                     int pool, int negatives, int threads, const std::string &name, const std::string &outdir,
                     const std::string &kit, double maxFalse);

}  // namespace train

#endif
