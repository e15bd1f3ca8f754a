// The fixed tables of the contour model: which points each stage searches at which level, the
// sizes of the cascades and of the sub-models, and the mouth-state thresholds.
#include <array>

#include "gvs_model.h"

namespace {

// Builds a levels-by-points flag array: row r of the list is level r, and each point p in it sets
// a[r * points + p] to 1, so in kOneEye level 1, point 3 sets index 15.
template <size_t N>
constexpr std::array<MByte, N> Picks(std::initializer_list<std::initializer_list<int>> rows, size_t points) {
  std::array<MByte, N> a{};
  size_t level = 0;
  for (const auto &row : rows) {
    for (int p : row) a[level * points + static_cast<size_t>(p)] = 1;
    ++level;
  }
  return a;
}

// Every point 0 to 94, the first level of kGlobal.
constexpr std::initializer_list<int> kAll95 = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71,
    72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94};
constexpr std::initializer_list<int> kAll24 = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
constexpr std::initializer_list<int> kAll20 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
constexpr std::initializer_list<int> kAll12 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Three levels of 95 points, 285 flags: all 95, then 39, then 14, the 148 the check below expects.
constexpr auto kGlobal = Picks<285>(
    {kAll95,
     {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57,
      59, 61, 66, 68, 69, 71, 75, 78, 81, 84},
     {39, 42, 45, 48, 51, 54, 57, 60, 66, 71, 75, 78, 81, 84}},
    95);
// 24 + 12 + 8 = 44 flags over three levels of 24 points.
constexpr auto kEye = Picks<72>({kAll24, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}, {0, 3, 6, 9, 12, 15, 18, 21}}, 24);
// 12 + 6 + 4 = 22; this one table serves both single-eye stages.
constexpr auto kOneEye = Picks<36>({kAll12, {1, 3, 5, 7, 9, 11}, {0, 3, 6, 9}}, 12);
// Every point at all three levels, 60 flags, shared by the three open-mouth stages.
constexpr auto kOpen = Picks<60>({kAll20, kAll20, kAll20}, 20);
// Level 1 takes the even points here and the odd ones in kIter1, so the two iterations split that
// level between them; 20 + 10 + 8 = 38.
constexpr auto kIter0 = Picks<60>({kAll20, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}, {0, 3, 6, 9, 13, 15, 17, 19}}, 20);
constexpr auto kIter1 =
    Picks<60>({kAll20, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19}, {1, 2, 4, 5, 7, 8, 10, 12, 14, 16, 18}}, 20);
// A single level of all 20 points.
constexpr auto kClosed = Picks<20>({kAll20}, 20);

// Counts the set flags of a pick table.
template <size_t N>
constexpr int Ones(const std::array<MByte, N> &a) {
  int n = 0;
  for (MByte b : a) n += b;
  return n;
}
// Each stage's tables advance once per searched slot: the counts fix where every later slot lies.
static_assert(Ones(kGlobal) == 148 && Ones(kEye) == 44 && Ones(kOneEye) == 22 && Ones(kOpen) == 60 &&
              Ones(kIter0) == 38 && Ones(kIter1) == 41 && Ones(kClosed) == 20);

}  // namespace

extern "C" {
// Each pointer refers to a constexpr array of static storage, so it stays valid for the whole
// program.
const MByte *const GVS_PYR_PICKS = kGlobal.data();
const MByte *const GVS_PYR_PICKS_Eye = kEye.data();
const MByte *const GVS_PYR_PICKS_LeftEye = kOneEye.data();
const MByte *const GVS_PYR_PICKS_RightEye = kOneEye.data();
const MByte *const GVS_PYR_PICKS_CloseMouth = kClosed.data();
const MByte *const GVS_PYR_PICKS_OpenMouth = kOpen.data();
const MByte *const GVS_PYR_PICKS_OpenMouth_Left = kOpen.data();
const MByte *const GVS_PYR_PICKS_OpenMouth_Right = kOpen.data();
const MByte *const GVS_PYR_PICKS_OpenMouth_Iter0 = kIter0.data();
const MByte *const GVS_PYR_PICKS_OpenMouth_Iter1 = kIter1.data();
const MByte gvs_cascade_num_Mouth_State[6] = {5, 15, 30, 40, 60, 70};
const float gvs_cascade_thresh_Mouth_State[6] = {-2.518971f, -1.650681f, -1.041647f,
                                                 -0.667828f, 0.365592f,  0.993978f};
const MByte gvs_cascade_num_OpenMouth[3] = {5, 15, 30};
const MLong shape_model_dim_Eye[3] = {48, 24, 24};
const MLong shape_model_eignnum_Eye[3] = {27, 16, 16};
const MLong shape_model_dim_Mouth[5] = {40, 24, 24, 16, 40};
const MLong shape_model_eignnum_Mouth[5] = {20, 12, 13, 9, 17};
}
