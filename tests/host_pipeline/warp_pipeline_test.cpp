// The reshaping steps end to end over the real warp engine, on a drawn face cut by the photo's
// edge: a warp whose whole region lies beyond the edge is skipped with its reason and is no
// failure of the face, and the face's other warps are still made; so is a warp of a face too
// small to reshape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "aff_pipeline.h"
#include "mpbase.h"
#include "one_face_fixture.h"
#include "warp/warp_fixture.h"

namespace {

using namespace warpfix;

// The face 288 x 360 at (200, 120) of a 720 x 800 photo: room beside and below it, so that a cut
// through the mouth keeps every point of the outline within the photo's reach.
constexpr int kW = 720, kH = 800, kFx = 200, kFy = 120, kFw = 288, kFh = 360;

class WarpPipeline : public OneFacePipeline {
 protected:
  // The drawn face's photo cut to [x0, x0 + w) x [y0, y0 + h), with its contour moved along; the
  // face drawn at (fx, fy), fw x fh.
  void Load(int x0, int y0, int w, int h, int fx = kFx, int fy = kFy, int fw = kFw, int fh = kFh) {
    const Contour whole = PlaceContour(fx, fy, fw, fh);
    const Yuv444 pic = DrawFace(kW, kH, whole);
    NewBitmap(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t j = pic.At(x0 + x, y0 + y);
        YuvToRgb(pic.y[j], pic.u[j], pic.v[j], &rgba[(size_t)4 * (y * w + x)]);
      }
    std::vector<MLong> pts(190);
    for (int i = 0; i < 95; ++i) pts[2 * i] = whole.p[i].x - x0, pts[2 * i + 1] = whole.p[i].y - y0;
    ASSERT_NO_FATAL_FAILURE(LoadFace({std::max(0, fx - x0), std::max(0, fy - y0), std::min(w, fx + fw - x0),
                                      std::min(h, fy + fh - y0)},
                                     pts.data()));
  }
};

std::string Section(const char *name) { return std::string("[") + name + "]\nEnable=1\nnIntensity=80\n"; }

// The effects of the skips and failures the last chain reported, as sorted lists of ids.
std::vector<MLong> Effects(MLong (*report)(const AffStepFailure **)) {
  const AffStepFailure *list = nullptr;
  const MLong n = report(&list);
  std::vector<MLong> ids;
  for (MLong i = 0; i < n && i < AFF_MAX_STEP_FAILURES; ++i) ids.push_back(list[i].lEffect);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(WarpPipeline, AWarpWhollyBeyondTheEdgeIsSkippedAndTheOthersAreMade) {
  struct Case {
    const char *what;
    int x0, y0, w, h;
    std::vector<MLong> skipped;  // sorted effect ids
  };
  // The mouth's corners lie at x 296 and 398, y 378; the eyes' outer corners at 268 and 518.
  const std::vector<MLong> every = {AFF_FX_EYE_ENLARGE, AFF_FX_SMILE, AFF_FX_CHEEK_UP, AFF_FX_SLENDER_FACE};
  const Case cases[] = {
      {"whole", 0, 0, kW, kH, {}},
      {"the top edge below the mouth's corners", 0, 400, kW, kH - 400, {AFF_FX_EYE_ENLARGE, AFF_FX_CHEEK_UP}},
      {"the bottom edge above the mouth", 0, 0, kW, 300, {AFF_FX_CHEEK_UP}},
      {"the right edge left of the eye and the mouth", 0, 0, 262, kH, every},
      {"the left edge right of the eye and the mouth", 440, 0, kW - 440, kH, every},
  };
  const std::string look = Section("Smile") + Section("CheekUp") + Section("EyeEnlarger") + Section("SlenderFace");
  for (const Case &k : cases) {
    Load(k.x0, k.y0, k.w, k.h);
    const std::vector<MByte> plain = Run("[Smile]\nEnable=0\n");
    const std::vector<MByte> out = Run(look);
    EXPECT_EQ(Effects(aff_step_failures), std::vector<MLong>{}) << k.what;
    EXPECT_EQ(Effects(aff_step_skips), k.skipped) << k.what;
    // The warps that were not skipped reshaped the face.
    if (k.skipped.size() < every.size()) {
      EXPECT_NE(out, plain) << k.what;
    } else {
      EXPECT_EQ(out, plain) << k.what;
    }
    const AffStepFailure *list = nullptr;
    const MLong n = aff_step_skips(&list);
    for (MLong i = 0; i < n; ++i) {
      EXPECT_EQ(list[i].lFace, 0) << k.what;
      EXPECT_EQ(list[i].lResult, 0) << k.what;
      char text[256];
      aff_step_skip_text(&list[i], text, sizeof text);
      // Cut below the mouth's corners, the face's box reaches the top edge, where the eye steps (the
      // eye enlargement among them) are skipped before their warp is tried, the eyes not placed;
      // every other warp is skipped by its engine, nothing of its region in the photo.
      const bool topEye = list[i].lEffect == AFF_FX_EYE_ENLARGE && k.y0 > 0;
      const char *why = topEye ? "the face's box reaches the photo's top edge, so its eyes could not be placed"
                               : "no part of the face it reshapes lies in the photo";
      EXPECT_EQ(std::string(text), std::string(aff_effect_name(list[i].lEffect)) + " skipped: " + why) << k.what;
    }
  }
}

// A face of about a dozen pixels (a far face of a group photo): its warps' control points stand
// within two pixels of one another, so there is nothing to reshape. Each warp is skipped with that
// reason (the engine's answer 2 was reported as a failure of the face, "an invalid argument"), its
// step answering -1 as for any refused warp; a face of 40 pixels is still reshaped.
TEST_F(WarpPipeline, AFaceTooSmallToReshapeIsSkippedWithThatReason) {
  const std::vector<MLong> every = {AFF_FX_EYE_ENLARGE, AFF_FX_SMILE, AFF_FX_CHEEK_UP, AFF_FX_SLENDER_FACE};
  const std::string look = Section("Smile") + Section("CheekUp") + Section("EyeEnlarger") + Section("SlenderFace");
  Load(0, 0, kW, kH, 340, 380, 12, 15);
  const std::vector<MByte> plain = Run("[Smile]\nEnable=0\n");
  EXPECT_EQ(Run(look), plain);
  EXPECT_EQ(Effects(aff_step_failures), std::vector<MLong>{});
  EXPECT_EQ(Effects(aff_step_skips), every);
  const AffStepFailure *list = nullptr;
  const MLong n = aff_step_skips(&list);
  for (MLong i = 0; i < n; ++i) {
    char text[256];
    aff_step_skip_text(&list[i], text, sizeof text);
    EXPECT_EQ(std::string(text), std::string(aff_effect_name(list[i].lEffect)) +
                                     " skipped: the face is too small to reshape (its eyes, brows and mouth lie "
                                     "within two pixels of one another)");
  }
  for (MLong id : every) EXPECT_EQ(Step(id, 80), -1) << aff_effect_name(id) << ": the step's answer";
  Load(0, 0, kW, kH, 340, 380, 40, 50);
  const std::vector<MByte> plain40 = Run("[Smile]\nEnable=0\n");
  EXPECT_NE(Run(look), plain40);
  EXPECT_EQ(Effects(aff_step_failures), std::vector<MLong>{});
  EXPECT_EQ(Effects(aff_step_skips), std::vector<MLong>{});
  for (MLong id : every) EXPECT_EQ(Step(id, 80), 0) << aff_effect_name(id) << ": the step's answer, 40 pixels";
}

// The smile alone on a face whose mouth lies beyond the edge: skipped, the photo as a look without
// effects leaves it; the next chain's reports start empty.
TEST_F(WarpPipeline, ASkippedWarpLeavesThePhotoUntouched) {
  Load(0, 0, 262, kH);
  const std::vector<MByte> plain = Run("[Smile]\nEnable=0\n");
  const std::vector<MByte> out = Run(Section("Smile"));
  EXPECT_EQ(Effects(aff_step_failures), std::vector<MLong>{});
  EXPECT_EQ(Effects(aff_step_skips), std::vector<MLong>{AFF_FX_SMILE});
  EXPECT_EQ(out, plain);
  EXPECT_EQ(Step(AFF_FX_SMILE, 80), -1) << "the step's answer";
  // The next chain starts with empty reports.
  Run("[Smile]\nEnable=0\n");
  EXPECT_EQ(aff_step_skips(nullptr), 0);
  EXPECT_EQ(aff_step_failures(nullptr), 0);
}

}  // namespace
