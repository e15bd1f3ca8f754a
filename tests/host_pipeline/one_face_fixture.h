// A face context over its own pool and a host bitmap holding one face, whose box and contour the
// tests hand in as a host that had found them would; looks run on copies of the bitmap.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aff_pipeline.h"
#include "mpbase.h"

class OneFacePipeline : public ::testing::Test {
 protected:
  std::vector<MByte> poolMem = std::vector<MByte>(AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  std::vector<MByte> rgba;  // the host's bitmap: 4 bytes a pixel, rows packed
  ASVLOFFSCREEN bitmap{};

  void SetUp() override {
    MHandle pool = MMemMgrCreate(poolMem.data(), AFF_POOL_SIZE);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(aff_init(pool, &ctx), 0);
  }
  void TearDown() override { aff_done(&ctx); }

  // Makes the bitmap w x h and opaque; its colours are the caller's to fill.
  void NewBitmap(MLong w, MLong h) {
    rgba.assign((size_t)4 * w * h, 255);
    bitmap = ASVLOFFSCREEN{};
    bitmap.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
    bitmap.i32Width = w;
    bitmap.i32Height = h;
    bitmap.ppu8Plane[0] = rgba.data();
    bitmap.pi32Pitch[0] = 4 * w;
  }
  // Makes the bitmap from a picture in packed BGR rows.
  void BitmapFromBgr(const MByte *bgr, MLong pitch, MLong w, MLong h) {
    NewBitmap(w, h);
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const MByte *p = bgr + y * pitch + 3 * x;
        MByte *q = &rgba[(size_t)4 * (y * w + x)];
        q[0] = p[2], q[1] = p[1], q[2] = p[0];
      }
  }
  // Loads the bitmap and hands in its one face: the face's box and its 95 points.
  void LoadFace(MRECT box, const MLong *points) {
    ASSERT_EQ(aff_load_image(ctx, &bitmap), 0);
    MLong n = 1, orients[8] = {1};
    ASSERT_EQ(aff_detect_face(ctx, &n, orients, &box, 0), 0);
    ASSERT_EQ(aff_set_outline(ctx, 0, 95, points), 0);
  }
  // Runs a look (with the template folders' text, if it needs any) on a copy of the bitmap and
  // returns the processed copy.
  std::vector<MByte> Run(const std::string &look, const std::string &dirs = "") {
    EXPECT_EQ(aff_load_model(ctx, look.c_str(), dirs.c_str()), 0);
    std::vector<MByte> out = rgba;
    ASVLOFFSCREEN img = bitmap;
    img.ppu8Plane[0] = out.data();
    EXPECT_EQ(aff_process(ctx, 0, nullptr, &img), 0);
    return out;
  }
  // process_step's answer for one effect on the face, made on a copy of the working image with the
  // parameters loaded last.
  MLong Step(MLong id, MLong intensity) {
    std::vector<MByte> yuyv(ctx->pWorkImage, ctx->pWorkImage + (size_t)2 * ctx->lEvenWidth * ctx->lHeight);
    return process_step(ctx, yuyv.data(), ctx->lEvenWidth, ctx->lHeight, 0, id, intensity, nullptr, 0);
  }
};
