// The pipeline in a build without any engine: every step fails as a step whose engine cannot be
// made, the chain goes on, the photograph comes back unchanged and the outline is not touched.
#include <algorithm>
#include <cstring>

#include "pipeline_fixture.h"

namespace {

TEST_F(PipelineTest, EveryStepFailsWithoutItsEngineAndThePhotographIsUnchanged) {
  const MLong ids[] = {1, 2, 3, 4, 5, 6, 17, 18, 19, 20, 21, 23, 24, 8, 33, 34, 35, 36};
  for (MLong id : ids) {
    EXPECT_EQ(process_step(ctx, ctx->pWorkImage, ctx->lEvenWidth, ctx->lHeight, 0, id, 50, nullptr, 0), -1) << id;
  }
  EXPECT_EQ(process_step(ctx, ctx->pWorkImage, ctx->lEvenWidth, ctx->lHeight, 0, 8, 0, nullptr, 0), 0);
  const std::string all = Look(50, 50, 50) + "[EyeEnlarger]\r\nEnable=1\r\n[SlenderFace]\r\nEnable=1\r\n";
  Photo out(photo);
  ASSERT_EQ(aff_process(ctx, 0, all.c_str(), &out.img), 0);
  EXPECT_TRUE(SameBytes(out, photo.With(photo.Yuyv())));
  Photo other(2 * kW, 2 * kH, 3);
  Photo cloned(other);
  ASSERT_EQ(aff_clone_effect(ctx, &cloned.img), 0);
  EXPECT_TRUE(SameBytes(cloned, other.With(other.Yuyv())));
}

TEST_F(PipelineTest, OutlineWithoutItsEngineLeavesThePointsAlone) {
  std::vector<MLong> points(2 * SP_OUTLINE_POINTS, -7);
  MLong count = -7;
  const FaceOutline stored = ctx->outlines[0];
  EXPECT_EQ(aff_get_outline(ctx, 0, nullptr, 1, &count, points.data()), -1);
  EXPECT_EQ(count, -7);
  EXPECT_TRUE(std::all_of(points.begin(), points.end(), [](MLong v) { return v == -7; }));
  EXPECT_EQ(std::memcmp(&stored, &ctx->outlines[0], sizeof stored), 0);
}

}  // namespace
