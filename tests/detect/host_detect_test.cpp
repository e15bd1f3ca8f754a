// The library's detection call: the host's face list, refusal of a list longer than the arrays,
// and the detector run over the working image in the detection pool.
#include <gtest/gtest.h>

#include <vector>

#include "aff_context.h"
#include "fd_engine.h"
#include "mpbase.h"

namespace {

struct PoolContext {
  std::vector<MByte> buf = std::vector<MByte>(AFF_POOL_SIZE);
  MHandle pool = MMemMgrCreate(buf.data(), AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  PoolContext() { EXPECT_EQ(0, aff_init(pool, &ctx)); }
  ~PoolContext() {
    aff_done(&ctx);
    MMemMgrDestroy(pool);
  }
};

// Loads a flat 64 x 48 photograph (its pixels kept in rgba).
void LoadFlat(FaceContext *ctx, std::vector<MByte> *rgba) {
  rgba->assign(64 * 48 * 4, 120);
  ASVLOFFSCREEN img{};
  img.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
  img.i32Width = 64;
  img.i32Height = 48;
  img.ppu8Plane[0] = rgba->data();
  img.pi32Pitch[0] = 64 * 4;
  ASSERT_EQ(aff_load_image(ctx, &img), 0);
}

TEST(DetectHost, HostListIsTakenOrRefused) {
  PoolContext p;
  FaceContext *ctx = p.ctx;
  MLong orients[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  MRECT rects[9];
  for (int i = 0; i < 9; i++) rects[i] = {i, i, i + 10, i + 10};
  // Rectangles are placed on the photo: without one, a list with a face is refused.
  MLong one = 1;
  EXPECT_EQ(aff_detect_face(ctx, &one, orients, rects, 0), -1);
  EXPECT_EQ(ctx->faces.lFaceNum, 0);
  std::vector<MByte> rgba;
  LoadFlat(ctx, &rgba);
  for (MLong count : {0, 1, 8}) {
    MLong n = count;
    ASSERT_EQ(aff_detect_face(ctx, &n, orients, rects, 0), 0);
    EXPECT_EQ(ctx->faces.lFaceNum, count);
    if (count > 0) {
      EXPECT_EQ(ctx->faces.pOrients[count - 1], count);
      EXPECT_EQ(ctx->faces.pRects[count - 1].right, count - 1 + 10);
    }
  }
  // A count above the eight entries of the face arrays is refused and leaves no faces.
  for (MLong count : {9, -1, 1000}) {
    MLong n = count;
    EXPECT_EQ(aff_detect_face(ctx, &n, orients, rects, 0), -1) << count;
    EXPECT_EQ(ctx->faces.lFaceNum, 0);
  }
  EXPECT_EQ(aff_detect_face(ctx, nullptr, orients, rects, 0), 0);
  EXPECT_EQ(ctx->faces.lFaceNum, 0);
  EXPECT_EQ(aff_detect_face(nullptr, nullptr, orients, rects, 1), -1);
}

TEST(DetectHost, DetectionRunsInTheDetectionPool) {
  PoolContext p;
  FaceContext *ctx = p.ctx;
  MLong n = 5;
  // No photograph yet.
  EXPECT_EQ(aff_detect_face(ctx, &n, nullptr, nullptr, 1), -1);
  std::vector<MByte> rgba;
  LoadFlat(ctx, &rgba);
  ctx->hRetouchMem = ctx->hMakeupMem = reinterpret_cast<MHandle>(1);
  MLong orients[8];
  MRECT rects[8];
  n = 5;
  const MLong r = aff_detect_face(ctx, &n, orients, rects, 1);
  // The detection pool overlaps the engines' pools: they are rebuilt at their next step.
  EXPECT_EQ(ctx->hRetouchMem, nullptr);
  EXPECT_EQ(ctx->hMakeupMem, nullptr);
  if (fd_default_model_tables() == nullptr) {
    EXPECT_EQ(r, -1) << "no compiled-in tables: the engine cannot be made";
    EXPECT_EQ(ctx->faces.lFaceNum, 0);
  } else {
    EXPECT_EQ(r, 0);
    EXPECT_EQ(n, 0) << "a flat photograph holds no face";
    EXPECT_EQ(ctx->faces.lFaceNum, 0);
  }
}

}  // namespace
