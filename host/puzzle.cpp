// Default face outline: the mean face shape placed into a rectangle, each coordinate handed out
// multiplied by its point's factor (the host and the outline search divide it out again).
#include <cmath>
#include <cstdint>

#include "aff_context.h"
#include "sp_mean_shape.h"

namespace {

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
    const uint32_t px = static_cast<uint32_t>(rect[0]) + static_cast<uint32_t>(TruncToInt(fw * kSpMeanShape[i][0]));
    const uint32_t py = static_cast<uint32_t>(rect[1]) + static_cast<uint32_t>(TruncToInt(fh * kSpMeanShape[i][1]));
    const auto f = static_cast<uint32_t>(g_affPuzzleFactors[i]);
    points[2 * i] = static_cast<MLong>(f * px);
    points[2 * i + 1] = static_cast<MLong>(f * py);
  }
}
