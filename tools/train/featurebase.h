// Stump cascades of the feature base (faces, noses, mouths): tables in the feature base's layout
// and measurement through its engine.
#ifndef SP_TRAIN_FEATUREBASE_H
#define SP_TRAIN_FEATUREBASE_H

#include <string>
#include <vector>

#include "cascade_train.h"

namespace train {

// The first maxStages stages of an OpenCV stump cascade (the text of opencv_stumps.py) in the
// feature base's table layout: leaves and stage thresholds with 40 fraction bits, feature
// thresholds with 31, the whole rectangle first (weight byte 0xFF), the parts with 2 or 3.
bool FeatureBaseFromStumps(const std::string &path, int maxStages, std::vector<uint8_t> *out, int *stages,
                           int *classifiers, std::string *error, std::vector<int> *perStage = nullptr);
// Stage reached per 20 x 20 window by the feature base's engine at scale 1.0 (stage count =
// passed; a flat window counts as rejected in stage 0).
bool FeatureBasePasses(const std::vector<uint8_t> &table, const std::vector<Window> &wins, std::vector<int> *reached);
// Every window position of a pyramid level through the engine: counts per stage reached.
bool FeatureBaseScan(const std::vector<uint8_t> &table, const ScanLevel &L, std::vector<double> *reachedCount,
                     double *windows);

}  // namespace train

#endif
