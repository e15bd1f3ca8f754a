// The feature base's open-eye LUT cascade: an OpenCV stump cascade in the eye cascade's table
// layout, and windows run through the feature base's eye engine.
#ifndef SP_TRAIN_EYECASCADE_H
#define SP_TRAIN_EYECASCADE_H

#include <string>
#include <vector>

#include "cascade_train.h"

namespace train {

// The first maxStages stages of an OpenCV stump cascade (text of opencv_stumps.py) as an eye
// LUT table: kinds 1-5, 8 and 9 (edges, lines, checker, side thirds), 48 bins split exactly at
// each stump's threshold, leaves and stage thresholds scaled by 2^23. perStage: features.
bool EyeTableFromStumps(const std::string &path, int maxStages, std::vector<uint8_t> *out, std::vector<int> *perStage,
                        std::string *error);
// Stage reached per window by the eye engine at its smallest scale (1.520875): each 20 x 20
// window is enlarged to the engine's 30 x 30 window first.
bool EyePasses(const std::vector<uint8_t> &table, const std::vector<Window> &wins, std::vector<int> *reached);

}  // namespace train

#endif
