// The contour-alignment model: the trained tables (one binary blob compiled into the library, laid
// out as listed here) and the fixed tables of the stages (pick masks, cascade sizes, sub-model
// sizes, the mouth-state thresholds).
#ifndef SP_GVS_MODEL_H
#define SP_GVS_MODEL_H

#include "sp_types.h"

// Trained tables, in their order in the blob. Every size is a multiple of 4, so every table starts
// 4-byte aligned. The blob starts with the classifier bins, g_faceoutline_data.
enum GvsTable {
  kGvsBins,          // g_faceoutline_data: bins of the global, eye, mouth-state and mouth slots
  kGvsEyeBins,       // gvs_wbins_Eye
  kGvsGlobalFeat,    // gvs_pyr_hfeatures
  kGvsGlobalRange,   // gvs_lut_range
  kGvsEyeFeat,       // gvs_pyr_hfeatures_Eye
  kGvsEyeRange,      // gvs_lut_range_Eye
  kGvsLeftFeat,      // gvs_pyr_hfeatures_LeftEye
  kGvsLeftRange,     // gvs_lut_range_LeftEye
  kGvsRightFeat,     // gvs_pyr_hfeatures_RightEye
  kGvsRightRange,    // gvs_lut_range_RightEye
  kGvsStateFeat,     // gvs_pyr_hfeatures_Mouth_State
  kGvsStateRange,    // gvs_lut_range_Mouth_State
  kGvsClosedFeat,    // gvs_pyr_hfeatures_CloseMouth
  kGvsClosedRange,   // gvs_lut_range_CloseMouth
  kGvsOpenFeat,      // gvs_pyr_hfeatures_OpenMouth
  kGvsOpenRange,     // gvs_lut_range_OpenMouth
  kGvsOpenLFeat,     // gvs_pyr_hfeatures_OpenMouth_Left
  kGvsOpenLRange,    // gvs_lut_range_OpenMouth_Left
  kGvsOpenRFeat,     // gvs_pyr_hfeatures_OpenMouth_Right
  kGvsOpenRRange,    // gvs_lut_range_OpenMouth_Right
  kGvsOpenThresh,    // gvs_cascade_thresh_OpenMouth
  kGvsOpenLThresh,   // gvs_cascade_thresh_OpenMouth_Left
  kGvsOpenRThresh,   // gvs_cascade_thresh_OpenMouth_Right
  kGvsGlobalMean,    // gMeanShapeXY
  kGvsGlobalEigVal,  // gEignValues
  kGvsGlobalEigVec,  // gEignVectors
  kGvsEyeMean,       // gMeanShapeXY_Eye
  kGvsEyeEigVal,
  kGvsEyeEigVec,
  kGvsLeftMean,      // gMeanShapeXY_LeftEye
  kGvsLeftEigVal,
  kGvsLeftEigVec,
  kGvsRightMean,     // gMeanShapeXY_RightEye
  kGvsRightEigVal,
  kGvsRightEigVec,
  kGvsMouthMean,     // gMeanShapeXY_Mouth
  kGvsMouthEigVal,
  kGvsMouthEigVec,
  kGvsTableCount
};

inline constexpr MLong kGvsTableBytes[kGvsTableCount] = {
    1268480, 140800,                                 // bins
    37000, 59200, 11000, 17600, 5500, 8800, 5500, 8800,  // global and eye features, ranges
    1100, 1760, 5000, 8000,                          // mouth state, closed mouth
    15000, 24000, 15000, 24000, 15000, 24000,        // open mouth and its variants
    720, 720, 720,                                   // open-mouth thresholds
    760, 120, 22800,                                 // global shape model
    384, 236, 8256,                                  // eye sub-models
    96, 60, 1440, 96, 60, 1440,                      // left and right eye
    576, 284, 8896};                                 // mouth sub-models

constexpr MLong GvsTableOffset(int table) {
  MLong off = 0;
  for (int i = 0; i < table; ++i) off += kGvsTableBytes[i];
  return off;
}
inline constexpr MLong kGvsModelBytes = GvsTableOffset(kGvsTableCount);

// Byte offsets inside the bins table.
inline constexpr MLong kGvsBinsGlobal = 0;
inline constexpr MLong kGvsBinsLeft = 473600;
inline constexpr MLong kGvsBinsRight = 544000;
inline constexpr MLong kGvsBinsState = 614400;
inline constexpr MLong kGvsBinsClosed = 628480;
inline constexpr MLong kGvsBinsOpen = 692480;
inline constexpr MLong kGvsBinsOpenL = 884480;
inline constexpr MLong kGvsBinsOpenR = 1076480;

inline constexpr int kGvsBinsPerWeak = 32;
inline constexpr int kGvsWeakPerSlot = 50;

SP_EXTERN_C_BEGIN

// The compiled-in blob; its first table is the bins table handed to every stage.
extern const MByte g_faceoutline_data[];

// Fixed tables.
extern const MByte *const GVS_PYR_PICKS;
extern const MByte *const GVS_PYR_PICKS_Eye;
extern const MByte *const GVS_PYR_PICKS_LeftEye;
extern const MByte *const GVS_PYR_PICKS_RightEye;
extern const MByte *const GVS_PYR_PICKS_CloseMouth;
extern const MByte *const GVS_PYR_PICKS_OpenMouth;
extern const MByte *const GVS_PYR_PICKS_OpenMouth_Left;
extern const MByte *const GVS_PYR_PICKS_OpenMouth_Right;
extern const MByte *const GVS_PYR_PICKS_OpenMouth_Iter0;
extern const MByte *const GVS_PYR_PICKS_OpenMouth_Iter1;
extern const MByte gvs_cascade_num_Mouth_State[6];
extern const float gvs_cascade_thresh_Mouth_State[6];
extern const MByte gvs_cascade_num_OpenMouth[3];
extern const MLong shape_model_dim_Eye[3];
extern const MLong shape_model_eignnum_Eye[3];
extern const MLong shape_model_dim_Mouth[5];
extern const MLong shape_model_eignnum_Mouth[5];

SP_EXTERN_C_END

// A trained table of the blob.
inline const MByte *GvsTablePtr(int table) { return g_faceoutline_data + GvsTableOffset(table); }

#endif
