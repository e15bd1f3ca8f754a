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

// Teeth whitening on a closed mouth: the drawn face's lips painted over with its cheek's colour
// and a lip-red line ROWS high drawn along the mouth. A line one or two rows high is a mouth one
// row high at the tooth mask's working scale, which the tooth mask's search answers with -1; the
// face has no teeth to whiten, so the step is skipped with that reason (it was reported as a
// failure of the face, "teeth whitening failed at ZGT_Teeth_Whitening") and the face is left as
// the look without the step leaves it; the step itself answers -1, as for any failing effect. The
// drawn lips and a thicker line are worked on as before.
class ClosedMouthPipeline : public OneFacePipeline {
 protected:
  StdioHost host;
  void SetUp() override {
    InstallStdioBackend(&host);
    ASSERT_NO_FATAL_FAILURE(OneFacePipeline::SetUp());
  }
  void TearDown() override {
    OneFacePipeline::TearDown();
    sp_host_set_file_backend(nullptr);
  }
  // A face SIDE pixels wide in a 448 x 448 photo; ROWS < 0 keeps the drawn lips.
  void Load(int side, int rows) {
    const MRECT rect = {40, 30, 40 + side, 30 + side * 6 / 5};
    blemishface::Face face = blemishface::MakeFace(448, 448, rect, {});
    if (rows >= 0) {
      int top = 448, bottom = 0;
      for (int i = 75; i < 95; ++i) top = std::min<int>(top, face.c.p[i].y), bottom = std::max<int>(bottom, face.c.p[i].y);
      const int cx = face.c.p[30].x, cy = (top + bottom) / 2, sx = (cx - side / 5) & ~1, sy = cy - side / 8;
      const MByte y0 = face.img.Y(sx, sy), u0 = face.img.U(sx, sy), v0 = face.img.V(sx, sy);
      for (int y = top - 3; y <= bottom + 3; ++y)
        for (int x = face.c.p[75].x - 3; x <= face.c.p[81].x + 3; ++x) {
          const bool lip = y >= cy && y < cy + rows;
          face.img.Y(x, y) = lip ? 90 : y0;
          if (x % 2 == 0) face.img.U(x, y) = lip ? 110 : u0, face.img.V(x, y) = lip ? 175 : v0;
        }
    }
    std::vector<MByte> bgr((size_t)3 * 448 * 448);
    afmYUYVIMG2BGR(face.img.buf.data(), 2 * 448, bgr.data(), 3 * 448, 448, 448);
    BitmapFromBgr(bgr.data(), 3 * 448, 448, 448);
    ASSERT_NO_FATAL_FAILURE(LoadFace(rect, &face.c.p[0].x));
  }
};

TEST_F(ClosedMouthPipeline, AMouthOneRowHighIsSkippedNotFailed) {
  struct Case {
    int side, rows;
    bool skipped;
  };
  const Case cases[] = {{60, 1, true}, {80, 1, true}, {80, 2, true}, {80, 4, false}, {200, 1, false},
                        {80, -1, false}, {200, -1, false}};
  for (const Case &k : cases) {
    const std::string what = "face " + std::to_string(k.side) + ", line " + std::to_string(k.rows);
    ASSERT_NO_FATAL_FAILURE(Load(k.side, k.rows));
    const std::vector<MByte> plain = Run("[TeethWhiten]\nEnable=0\nnIntensity=70\n");
    const std::vector<MByte> out = Run("[TeethWhiten]\nEnable=1\nnIntensity=70\n");
    const AffStepFailure *list = nullptr;
    EXPECT_EQ(aff_step_failures(&list), 0) << what;
    const MLong skips = aff_step_skips(&list);
    ASSERT_EQ(skips, k.skipped ? 1 : 0) << what;
    if (k.skipped) {
      char text[256];
      aff_step_skip_text(&list[0], text, sizeof text);
      EXPECT_EQ(list[0].lEffect, AFF_FX_TEETH_WHITEN) << what;
      EXPECT_EQ(list[0].lResult, 0) << what;
      EXPECT_EQ(std::string(text), "teeth whitening skipped: the mouth it finds is one row high at its working "
                                   "scale (a closed mouth: no teeth to whiten)") << what;
      EXPECT_EQ(out, plain) << what << ": nothing whitened";
    }
    EXPECT_EQ(Step(AFF_FX_TEETH_WHITEN, 70), k.skipped ? -1 : 0) << what << ": the step's answer";
  }
}
