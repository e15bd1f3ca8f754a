// Recording stand-ins of the engines for the pipeline's tests: each draws a plain, additive mark
// (so an effect applied twice shows) and scribbles over the pool memory it is given (so engine
// memory that reaches the photograph shows).
#pragma once
#include <string>
#include <vector>

#include "aff_context.h"

namespace fake {

struct Call {
  std::string what;  // "warp", "retouch", "blush", "input", "blushmodel", "colors", "outline"
  long a = 0, b = 0; // mode / id / count ...
  MRECT rect{};      // geometry the engine was handed
  long width = 0, height = 0;
  long orient = 0;   // warp: the orientation code of the face
};

extern std::vector<Call> log;
extern int failMouthStage;  // non-zero: the mouth stage of the outline search fails with it
extern bool failSoften;     // skin softening draws half its mark, then runs out of memory
// The feature base: when featuresFound it finds featurePoints (image coordinates), else it fails
// with 2; featureOrient is the orientation it was last asked with.
extern bool featuresFound;
extern MPOINT featurePoints[16];
extern long featureOrient;
// The image and face box the feature base was last handed (the pixels of a grey one, row by row).
struct FeatureImage {
  long width = 0, height = 0;
  unsigned long format = 0;
  MRECT face{};
  std::vector<MByte> grey;
};
extern FeatureImage featureImage;
// The outline's placement: the box and features it was last handed; it places point i at
// (x + w / 2, y + i).
extern MRECT placedBox;
extern MPOINT placedFeatures[16];

void Reset();

// The marks: warp adds intensity / 10 to the luma, retouch to V, blush to U, inside a rectangle.
void AddToChannel(MByte *yuyv, long w, long h, const MRECT &r, int channel, int delta);
MRECT OutlineBox(const MPOINT *pts);

}  // namespace fake
