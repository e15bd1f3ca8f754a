// Default face outline: the mean face shape placed into a rectangle, each coordinate handed out
// multiplied by its point's factor (the host and the outline search divide it out again).
#include <cmath>
#include <cstdint>

#include "aff_context.h"

namespace {

// Mean face shape: x as a fraction of the rectangle's width, y as a fraction of its height.
const float kShapeX[AFF_PUZZLE_POINTS] = {
    0.082511f, 0.081832f, 0.088127f, 0.105435f, 0.13779f, 0.187716f, 0.251203f, 0.32454f,
    0.410829f, 0.510659f, 0.61064f, 0.697164f, 0.770739f, 0.834473f, 0.884626f, 0.917115f,
    0.934499f, 0.940851f, 0.940283f, 0.187459f, 0.243704f, 0.302379f, 0.36167f, 0.391133f,
    0.420596f, 0.388765f, 0.356933f, 0.300193f, 0.246756f, 0.600398f, 0.659577f, 0.718945f,
    0.77776f, 0.805944f, 0.834128f, 0.804373f, 0.774618f, 0.721043f, 0.664196f, 0.236892f,
    0.256316f, 0.27574f, 0.318812f, 0.361204f, 0.380243f, 0.399281f, 0.379599f, 0.359917f,
    0.317941f, 0.276619f, 0.256756f, 0.622007f, 0.641075f, 0.660142f, 0.702575f, 0.745676f,
    0.765134f, 0.784592f, 0.764682f, 0.744771f, 0.703386f, 0.66137f, 0.641689f, 0.462152f,
    0.457749f, 0.445482f, 0.398478f, 0.397041f, 0.479899f, 0.540759f, 0.623915f, 0.622466f,
    0.575323f, 0.563158f, 0.558888f, 0.334151f, 0.390739f, 0.447218f, 0.510525f, 0.573958f,
    0.630642f, 0.687345f, 0.633354f, 0.578084f, 0.510498f, 0.442977f, 0.387838f, 0.378751f,
    0.444605f, 0.510565f, 0.576658f, 0.64269f, 0.578281f, 0.510562f, 0.442989f,
};
const float kShapeY[AFF_PUZZLE_POINTS] = {
    0.301725f, 0.422636f, 0.535598f, 0.649108f, 0.755536f, 0.846852f, 0.921153f, 0.980215f,
    1.022014f, 1.038195f, 1.022186f, 0.98057f, 0.921683f, 0.847475f, 0.756215f, 0.649706f,
    0.53604f, 0.422905f, 0.301811f, 0.21988f, 0.175273f, 0.167289f, 0.17721f, 0.195813f,
    0.214415f, 0.216253f, 0.218091f, 0.213252f, 0.215404f, 0.214241f, 0.17707f, 0.167145f,
    0.17517f, 0.197498f, 0.219826f, 0.21753f, 0.215234f, 0.213085f, 0.217917f, 0.310143f,
    0.295709f, 0.281275f, 0.271262f, 0.281796f, 0.296682f, 0.311567f, 0.319219f, 0.32687f,
    0.332023f, 0.327341f, 0.319406f, 0.311471f, 0.296585f, 0.281699f, 0.271168f, 0.2812f,
    0.295639f, 0.310077f, 0.318691f, 0.327304f, 0.331985f, 0.326793f, 0.319132f, 0.289308f,
    0.367113f, 0.439576f, 0.489254f, 0.558696f, 0.583084f, 0.583086f, 0.558634f, 0.489186f,
    0.439639f, 0.367099f, 0.289283f, 0.715585f, 0.688742f, 0.676776f, 0.676754f, 0.676781f,
    0.688764f, 0.71565f, 0.766606f, 0.79458f, 0.805551f, 0.794528f, 0.766507f, 0.720469f,
    0.708583f, 0.709225f, 0.708597f, 0.720513f, 0.745126f, 0.752766f, 0.74511f,
};

// Float to 32-bit integer truncated toward zero, saturated instead of undefined when out of range.
int32_t TruncToInt(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// One factor per point, twice: the second half repeats the first (x and y of the same point).
extern "C" const MLong g_affPuzzleFactors[2 * AFF_PUZZLE_POINTS] = {
    3, 11, 19, 27, 6, 14, 22, 30, 9, 17, 25, 4, 12, 20, 28, 7,
    15, 23, 31, 10, 18, 26, 5, 13, 21, 29, 8, 16, 24, 3, 11, 19,
    27, 6, 14, 22, 30, 9, 17, 25, 4, 12, 20, 28, 7, 15, 23, 31,
    10, 18, 26, 5, 13, 21, 29, 8, 16, 24, 3, 11, 19, 27, 6, 14,
    22, 30, 9, 17, 25, 4, 12, 20, 28, 7, 15, 23, 31, 10, 18, 26,
    5, 13, 21, 29, 8, 16, 24, 3, 11, 19, 27, 6, 14, 22, 30,
    3, 11, 19, 27, 6, 14, 22, 30, 9, 17, 25, 4, 12, 20, 28, 7,
    15, 23, 31, 10, 18, 26, 5, 13, 21, 29, 8, 16, 24, 3, 11, 19,
    27, 6, 14, 22, 30, 9, 17, 25, 4, 12, 20, 28, 7, 15, 23, 31,
    10, 18, 26, 5, 13, 21, 29, 8, 16, 24, 3, 11, 19, 27, 6, 14,
    22, 30, 9, 17, 25, 4, 12, 20, 28, 7, 15, 23, 31, 10, 18, 26,
    5, 13, 21, 29, 8, 16, 24, 3, 11, 19, 27, 6, 14, 22, 30,
};

extern "C" void puzzle(const MLong *rect, MLong *points) {
  if (rect == nullptr || points == nullptr) return;
  const float fw = static_cast<float>(rect[2]);
  const float fh = static_cast<float>(rect[3]);
  for (int i = 0; i < AFF_PUZZLE_POINTS; ++i) {
    // Sums and products wrap in 32 bits, computed unsigned so that the wrap is defined.
    const uint32_t px = static_cast<uint32_t>(rect[0]) + static_cast<uint32_t>(TruncToInt(fw * kShapeX[i]));
    const uint32_t py = static_cast<uint32_t>(rect[1]) + static_cast<uint32_t>(TruncToInt(fh * kShapeY[i]));
    const auto f = static_cast<uint32_t>(g_affPuzzleFactors[i]);
    points[2 * i] = static_cast<MLong>(f * px);
    points[2 * i + 1] = static_cast<MLong>(f * py);
  }
}
