// The blemish step end to end: the synthetic face with spots handed in as a host bitmap, its face
// and contour given, the parameter text run by process over the real retouch and makeup engines.
#include <gtest/gtest.h>

#include <cmath>

#include "aff_pipeline.h"
#include "afm_base.h"
#include "host/stdio_backend.h"
#include "mpbase.h"
#include "one_face_fixture.h"
#include "retouch_blemish/blemish_face.h"

namespace {

class BlemishPipeline : public OneFacePipeline {
 protected:
  StdioHost host;
  MRECT rect = {74, 44, 374, 404};
  blemishface::Face face = blemishface::MakeFace(448, 448, rect, blemishface::DefaultSpots(rect));

  void SetUp() override {
    InstallStdioBackend(&host);
    ASSERT_NO_FATAL_FAILURE(OneFacePipeline::SetUp());
    const MLong w = face.w, h = face.h;
    std::vector<MByte> bgr((size_t)3 * w * h);
    afmYUYVIMG2BGR(face.img.buf.data(), 2 * w, bgr.data(), 3 * w, w, h);
    BitmapFromBgr(bgr.data(), 3 * w, w, h);
    ASSERT_NO_FATAL_FAILURE(LoadFace(rect, &face.c.p[0].x));
  }
  void TearDown() override {
    OneFacePipeline::TearDown();
    sp_host_set_file_backend(nullptr);
  }

  // Runs a look on a copy of the bitmap; returns the processed copy's luma.
  clonetest::Yuyv RunLuma(const char *look) {
    const std::vector<MByte> out = Run(look);
    clonetest::Yuyv y(face.w, face.h);
    for (int j = 0; j < face.h; ++j)
      for (int i = 0; i < face.w; ++i) {
        const MByte *p = &out[(size_t)4 * (j * face.w + i)];
        y.Y(i, j) = (MByte)((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
      }
    return y;
  }
};

TEST_F(BlemishPipeline, TheStepRemovesTheSpotsAndOnlyThem) {
  clonetest::Yuyv plain = RunLuma("[DeBlemish]\nEnable=0\nnIntensity=50\n");
  clonetest::Yuyv none = RunLuma("[SkinSoften]\nEnable=0\n");
  EXPECT_EQ(plain.buf, none.buf) << "a disabled step changes nothing";
  clonetest::Yuyv cleaned = RunLuma("[DeBlemish]\nEnable=1\nnIntensity=50\n");
  for (const auto &s : face.spots) {
    EXPECT_GT(blemishface::Contrast(plain, s), 30) << s.x << "," << s.y;
    EXPECT_LT(std::fabs(blemishface::Contrast(cleaned, s)), 5.0) << s.x << "," << s.y;
  }
  int away = 0;
  for (int y = 0; y < face.h; ++y)
    for (int x = 0; x < face.w; ++x) {
      if (cleaned.Y(x, y) == plain.Y(x, y)) continue;
      double near = 1e9;
      for (const auto &s : face.spots) near = std::min(near, std::hypot(x + 0.5 - s.x, y + 0.5 - s.y) / (2 * s.r + 6));
      away += near > 1.0;
    }
  EXPECT_EQ(away, 0);
}

}  // namespace
