// The stages of the outline search: the stage frame, the placement, a hand-built classifier
// pulling a point onto a dark dot, the modes and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "aff_context.h"
#include "gvs_model.h"
#include "gvs_outline.h"
#include "gvs_stage.h"
#include "mpbase.h"
#include "outline/outline_pool.h"

namespace {

// The feature base for these tests (it stands in for the library's): 16 fixed points relative to the face box (eye ends, brow
// ends, mouth, face sides, chin, nose), so that the placement is known.
const MLong kFeat[16][2] = {{30, 40}, {25, 28}, {55, 27}, {60, 41}, {100, 41}, {105, 27}, {135, 28}, {130, 40},
                            {55, 120}, {80, 112}, {105, 121}, {80, 132}, {12, 110}, {148, 111}, {80, 170}, {80, 95}};

}  // namespace

extern "C" MRESULT ZMJB_FeatureDetect(MHandle, FeatureDetectImage *image, FeatureDetectFace *face,
                                      FeatureDetectCallback, MPVoid) {
  if (image == nullptr || face == nullptr || face->mode != 8 || image->format != 0x501) return 2;
  for (int k = 0; k < 16; ++k) {
    face->points[2 * k] = face->left + kFeat[k][0];
    face->points[2 * k + 1] = face->top + kFeat[k][1];
  }
  return 0;
}

namespace {


// A YUYV image of flat grey luma.
struct Yuyv {
  int w, h;
  std::vector<uint8_t> px;
  Yuyv(int width, int height, uint8_t y) : w(width), h(height), px(static_cast<size_t>(2 * width * height)) {
    for (size_t i = 0; i < px.size(); i += 2) px[i] = y, px[i + 1] = 128;
  }
  void Set(int x, int y, uint8_t v) { px[static_cast<size_t>(2 * (y * w + x))] = v; }
  GvsImage Image() { return GvsImage{0x501, px.data(), w, h, 2 * w}; }
};

TEST(OutlineFrame, ImageToFrameAndBack) {
  struct Case {
    MLong left, top, width, imageW, imageH;
  };
  // Even and odd widths and left edges, faces at the left, top, right and bottom edges, faces
  // zoomed up (crop under 400) and down (crop over 400, zoom 400 or 800).
  const Case cases[] = {{100, 80, 120, 640, 480}, {101, 81, 121, 640, 480}, {0, 0, 150, 640, 480},
                        {3, 2, 77, 300, 200},     {500, 300, 139, 640, 480}, {20, 30, 400, 900, 900},
                        {21, 30, 401, 1200, 1200}, {250, 10, 333, 640, 400}};
  for (const Case &c : cases) {
    GvsFrame f;
    ASSERT_TRUE(GvsMakeFrame(c.left, c.top, c.width, c.imageW, c.imageH, &f));
    EXPECT_EQ(f.zoomW, c.width <= 400 ? 400 : 800);
    EXPECT_EQ(f.cropX % 2, 0);
    EXPECT_LT(f.cropX + f.cropW, c.imageW);
    EXPECT_LT(f.cropY + f.cropH, c.imageH);
    EXPECT_EQ(f.zoomH, f.zoomW * f.cropH / f.cropW);
    // One frame pixel is cropW / zoomW image pixels: both ways truncate, so a point comes back
    // less than one frame pixel and one image pixel away, never beyond it.
    const double pixel = static_cast<double>(f.cropW) / f.zoomW;
    for (MLong x = f.cropX; x < f.cropX + f.cropW; x += 7)
      for (MLong y : {f.cropY, f.cropY + f.cropH / 2, f.cropY + f.cropH - 1}) {
        const MLong bx = GvsToImage(GvsRound(GvsToFrame(x, f.cropX, f)), f.cropX, f);
        const MLong by = GvsToImage(GvsRound(GvsToFrame(y, f.cropY, f)), f.cropY, f);
        ASSERT_LT(std::abs(bx - x), pixel + 1) << c.left << " " << c.width << " x " << x;
        ASSERT_LT(std::abs(by - y), pixel + 1) << c.top << " " << c.width << " y " << y;
      }
  }
  // A frame point at x 399 of a 400-wide frame over an 800-pixel crop at 50 comes back at 848.
  const GvsFrame f{50, 0, 800, 800, 400, 400};
  EXPECT_EQ(GvsToImage(399, 50, f), 848);
  EXPECT_EQ(GvsRound(-0.7f), 0);
}

TEST(OutlinePlacement, TemplateAndFeaturePlacement) {
  const GvsRect r{100, 50, 200, 200};
  GvsIPoint m[GVS_POINTS];
  Rect2Guess(&r, m, map_x, map_y);
  EXPECT_EQ(m[9].x, 202);
  EXPECT_EQ(m[9].y, 257);
  GvsIPoint F[16];
  for (int k = 0; k < 16; ++k) F[k] = GvsIPoint{1000 + kFeat[k][0], 2000 + kFeat[k][1]};
  GvsPlacement p;
  GuessPnt(&p, 1000, 2000, 160, 160, F);
  const MLong d = (F[3].x - F[0].x) / 5;  // 6: anchors right and up by d, the mouth right and down
  EXPECT_EQ(p.pts[9].x, F[14].x + d);
  EXPECT_EQ(p.pts[9].y, F[14].y - d);
  EXPECT_EQ(p.pts[39].x, F[0].x + d);
  EXPECT_EQ(p.pts[75].y, F[8].y + d);
  const MLong B = F[11].y + d + ((F[11].y - F[9].y) * 307 >> 10);
  EXPECT_EQ(p.pts[84].y, B);
  EXPECT_EQ(p.pts[83].y, B);
  EXPECT_EQ(p.pts[67].x, static_cast<MLong>(F[15].x - 0.5 * (F[4].x - F[3].x)));  // F15 unshifted
  // The brow arch: 20 lies a quarter along and r = dx * 154 >> 10 above the end line.
  const MLong dx = F[2].x - F[1].x, dy = F[2].y - F[1].y;
  EXPECT_EQ(p.pts[20].y, F[1].y - d + (dy >> 2) - (dx * 154 >> 10));
}

TEST(OutlinePlacement, InitialPointsDecodedIntoACopy) {
  GvsIPoint F[16];
  for (int k = 0; k < 16; ++k) F[k] = GvsIPoint{100 + kFeat[k][0], 100 + kFeat[k][1]};
  // The coded default outline of the box: the start from the feature points.
  MLong coded[2 * GVS_POINTS];
  const MLong box[4] = {100, 100, 160, 160};
  puzzle(box, coded);
  MLong keep[2 * GVS_POINTS];
  std::memcpy(keep, coded, sizeof keep);
  GvsPlacement a, b;
  InitialPnt(&a, 100, 100, 160, 160, F, reinterpret_cast<GvsIPoint *>(coded));
  InitialPnt(&b, 100, 100, 160, 160, F, reinterpret_cast<GvsIPoint *>(coded));
  EXPECT_EQ(std::memcmp(coded, keep, sizeof keep), 0);
  EXPECT_EQ(std::memcmp(a.pts, b.pts, sizeof a.pts), 0);
  EXPECT_EQ(a.pts[39].x, F[0].x);  // no shift in the feature-based start
  EXPECT_EQ(a.pts[9].y, F[14].y);  // the chin is plausible
  // Another point 0: the host's points are the start as they are.
  coded[0] += outline_code_factors[0];
  GvsPlacement c;
  InitialPnt(&c, 100, 100, 160, 160, F, reinterpret_cast<GvsIPoint *>(coded));
  EXPECT_EQ(c.pts[0].x, coded[0] / outline_code_factors[0]);
  EXPECT_EQ(c.pts[50].y, coded[101] / outline_code_factors[GVS_POINTS + 50]);
}

// Feature points that contradict the box (an eye end, a mouth corner or the nose more than a
// quarter of the box's width from the template's place) leave the template placement in both
// modes; points within that distance are used.
TEST(OutlinePlacement, FeaturesThatContradictTheBoxLeaveTheTemplate) {
  const MLong x = 100, y = 100, w = 160;
  const GvsRect r{x, y, w, w};
  GvsIPoint m[GVS_POINTS];
  Rect2Guess(&r, m, map_x, map_y);
  MLong coded[2 * GVS_POINTS];
  const MLong box[4] = {x, y, w, w};
  puzzle(box, coded);
  struct Case {
    int feature, templatePoint;  // -1: the nose, between template points 67 and 70
    MLong dx, dy;                // the feature point put at the template's place plus this
    bool contradicts;
  };
  const Case cases[] = {
      {0, 39, 41, 0, true},  {0, 39, 39, 0, false}, {3, 45, 0, -41, true}, {4, 51, 30, 30, true},
      {4, 51, 28, 28, false}, {7, 57, -41, 0, true}, {8, 75, 0, 41, true},  {10, 81, 0, 39, false},
      {15, -1, 0, 41, true}, {15, -1, 0, -39, false},
  };
  for (const Case &c : cases) {
    GvsIPoint F[16];
    for (int k = 0; k < 16; ++k) F[k] = GvsIPoint{x + kFeat[k][0], y + kFeat[k][1]};
    const GvsIPoint t = c.templatePoint >= 0 ? m[c.templatePoint]
                                             : GvsIPoint{(m[67].x + m[70].x) / 2, (m[67].y + m[70].y) / 2};
    F[c.feature] = GvsIPoint{t.x + c.dx, t.y + c.dy};
    GvsPlacement g, s;
    GuessPnt(&g, x, y, w, w, F);
    InitialPnt(&s, x, y, w, w, F, reinterpret_cast<GvsIPoint *>(coded));
    const bool gTemplate = std::memcmp(g.pts, m, sizeof m) == 0, sTemplate = std::memcmp(s.pts, m, sizeof m) == 0;
    EXPECT_EQ(gTemplate, c.contradicts) << "feature " << c.feature << " moved " << c.dx << ", " << c.dy;
    EXPECT_EQ(sTemplate, c.contradicts) << "feature " << c.feature << " moved " << c.dx << ", " << c.dy;
    if (!c.contradicts) {
      EXPECT_EQ(s.pts[9].y, F[14].y);  // the feature-based start
    }
  }
}

TEST(OutlineStages, ModeZeroReturnsThePlacementAfterTheRoundTrip) {
  Pool pool;
  Yuyv img(640, 480, 120);
  GvsImage gi = img.Image();
  const MLong left = 201, top = 150, w = 161;  // odd: the crop's left edge is rounded to even
  MLong pts[2 * GVS_POINTS] = {};
  MPVoid s[5] = {gvs_create_global(pool.h, g_faceoutline_data), gvs_create_eye(pool.h, g_faceoutline_data),
                 gvs_create_lefteye(pool.h, g_faceoutline_data), gvs_create_righteye(pool.h, g_faceoutline_data),
                 gvs_create_mouth(pool.h, g_faceoutline_data)};
  for (MPVoid c : s) ASSERT_NE(c, nullptr);
  MLong init[2 * GVS_POINTS] = {};
  EXPECT_EQ(gvs_search_global(s[0], pool.h, &gi, left, top, w, w, pts, nullptr, 0, init, 0), 0);
  EXPECT_EQ(gvs_search_eye(s[1], pool.h, &gi, left, top, w, w, pts, nullptr, 0, 0), 0);
  EXPECT_EQ(gvs_search_lefteye(s[2], pool.h, &gi, left, top, w, w, pts, nullptr, 0, 0), 0);
  EXPECT_EQ(gvs_search_righteye(s[3], pool.h, &gi, left, top, w, w, pts, nullptr, 0, 0), 0);
  EXPECT_EQ(gvs_search_mouth(s[4], pool.h, &gi, left, top, w, w, pts, nullptr, 0, 0), 0);
  gvs_release_mouth(&s[4], pool.h);
  gvs_release_righteye(&s[3], pool.h);
  gvs_release_lefteye(&s[2], pool.h);
  gvs_release_eye(&s[1], pool.h);
  gvs_release_global(&s[0], pool.h);
  EXPECT_EQ(s[0], nullptr);
  // The reference: the placement into the frame (truncating divisions), rounded, and back.
  GvsIPoint F[16];
  for (int k = 0; k < 16; ++k) F[k] = GvsIPoint{left + kFeat[k][0], top + kFeat[k][1]};
  GvsPlacement p;
  GuessPnt(&p, left, top, w, w, F);
  const MLong cropX = (left - 80) & ~1, cropY = top - 80, cropW = 320, zoomW = 400;
  for (int i = 0; i < GVS_POINTS; ++i) {
    const MLong fx = (p.pts[i].x - cropX) * zoomW / cropW, fy = (p.pts[i].y - cropY) * zoomW / cropW;
    EXPECT_EQ(pts[2 * i], fx * cropW / zoomW + cropX) << i;
    EXPECT_EQ(pts[2 * i + 1], fy * cropW / zoomW + cropY) << i;
  }
}

TEST(OutlineStages, OneWeakClassifierMovesAPointOntoADarkDot) {
  Pool pool;
  // The crop is exactly the image's first 400 x 400 pixels: frame and image coordinates agree.
  Yuyv img(402, 402, 180);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) img.Set(126 + x, 141 + y, 20);  // the dot's top-left pixel (126, 141)
  GvsImage gi = img.Image();
  MPVoid handle = gvs_create_eye(pool.h, g_faceoutline_data);
  ASSERT_NE(handle, nullptr);
  auto *c = static_cast<GvsStageContext *>(handle);
  // Level-0 mean: whole-pixel points, so that the stage's points equal to it give the identity.
  for (int i = 0; i < 24; ++i) c->means->shapes[0]->pts[i] = GvsPoint{static_cast<float>(60 + 5 * i), 150.0f + (i % 3)};
  // One weak classifier: the three-block feature whose middle block is 2 x 2 pixels, votes rising
  // with the response over 0 .. 4.
  std::vector<uint64_t> block((gvs_lut_list_bytes(1, 32) + 7) / 8);
  LutListRT *list = makeLutListRT_buff(block.data(), 1, 32, 10, 10);
  WeakLUTRT *wk = list->weaks[0];
  configHaarFeatureBlocks(&wk->haar, 3);
  wk->haar.x = 2, wk->haar.y = 4, wk->haar.w = 6, wk->haar.h = 2;
  gvs_set_range(wk, 0.0f, 4.0f);
  for (int b = 0; b < 32; ++b) wk->table[b] = static_cast<MShort>(100 * b - 50);
  std::memset(c->slots, 0, sizeof c->slots);
  c->slots[0] = list;
  GvsSearchParam prm = *c->param;
  prm.firstLevel = prm.lastLevel = 0;
  prm.asmUpdate = 0;
  std::memset(prm.picksEye, 0, sizeof prm.picksEye);
  prm.picksEye[0] = 1;
  MLong pts[2 * GVS_POINTS] = {};
  for (int i = 0; i < 24; ++i) {
    pts[2 * (39 + i)] = static_cast<MLong>(c->means->shapes[0]->pts[i].x);
    pts[2 * (39 + i) + 1] = static_cast<MLong>(c->means->shapes[0]->pts[i].y);
  }
  pts[2 * 39] = 130, pts[2 * 39 + 1] = 146;  // point 39 starts four pixels right and down of the dot
  ASSERT_EQ(gvs_search_eye(handle, pool.h, &gi, 100, 100, 200, 200, pts, &prm, 0, 1), 0);
  // The level image is read one row lower (the sampling weights the lower row by 1 - fy, fy 0):
  // the dot lies on level rows 140-141, and the point is the patch centre plus half a row.
  EXPECT_NEAR(pts[2 * 39], 127, 1);
  EXPECT_NEAR(pts[2 * 39 + 1], 141, 1);
  EXPECT_EQ(pts[2 * 40], 65);  // the other points are not searched
  gvs_release_eye(&handle, pool.h);
}

TEST(OutlineStages, FailuresLeaveThePointsAlone) {
  Yuyv img(320, 240, 100);
  GvsImage gi = img.Image();
  MLong pts[2 * GVS_POINTS];
  for (int i = 0; i < 2 * GVS_POINTS; ++i) pts[i] = 1000 + i;
  MLong keep[2 * GVS_POINTS];
  std::memcpy(keep, pts, sizeof pts);
  {
    Pool small(64 << 10);  // too small for any stage
    EXPECT_EQ(gvs_create_global(small.h, g_faceoutline_data), nullptr);
    EXPECT_EQ(gvs_create_mouth(small.h, g_faceoutline_data), nullptr);
  }
  Pool pool;
  MPVoid c = gvs_create_mouth(pool.h, g_faceoutline_data);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(gvs_search_mouth(nullptr, pool.h, &gi, 80, 60, 100, 100, pts, nullptr, 0, 1), 3);
  EXPECT_EQ(gvs_search_mouth(c, pool.h, &gi, 80, 60, 100, 100, nullptr, nullptr, 0, 1), 3);
  GvsSearchParam bad = *static_cast<GvsStageContext *>(c)->param;
  bad.firstLevel = 3;  // only levels 0 to 2 exist
  EXPECT_EQ(gvs_search_mouth(c, pool.h, &gi, 80, 60, 100, 100, pts, &bad, 0, 1), 3);
  GvsImage grey = gi;
  grey.format = 0x701;
  EXPECT_EQ(gvs_search_mouth(c, pool.h, &grey, 80, 60, 100, 100, pts, nullptr, 0, 1), 4);
  EXPECT_EQ(gvs_search_mouth(c, pool.h, &gi, 400, 60, 100, 100, pts, nullptr, 0, 1), 4);  // outside
  // Fill the pool so that the search image cannot be had.
  std::vector<void *> taken;
  for (void *p; (p = MMemAlloc(pool.h, 64 << 10)) != nullptr;) taken.push_back(p);
  EXPECT_EQ(gvs_search_mouth(c, pool.h, &gi, 80, 60, 100, 100, pts, nullptr, 0, 1), 2);
  for (void *p : taken) MMemFree(pool.h, p);
  EXPECT_EQ(std::memcmp(pts, keep, sizeof pts), 0);
  gvs_release_mouth(&c, pool.h);
  gvs_release_mouth(&c, pool.h);  // a released handle is null: nothing to do
  char v[10];
  GVS_GetVersion(v);
  EXPECT_STREQ(v, "1.2.0.152");
}

}  // namespace
