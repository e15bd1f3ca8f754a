// The effect pipeline over recording stand-in engines: order of the chain, faces taking turns,
// the clone, colour counts, and the outline access.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "fake_engines.h"
#include "host/stdio_backend.h"
#include "pipeline_fixture.h"

namespace {

std::vector<long> Modes(const char *what) {
  std::vector<long> m;
  for (const auto &c : fake::log)
    if (c.what == what) m.push_back(c.a);
  return m;
}

class Pipeline : public PipelineTest {
 protected:
  void SetUp() override {
    fake::Reset();
    PipelineTest::SetUp();
  }
  // The expected photograph: the loaded one with the warp marks (luma + intensity / 10) of the faces.
  Photo Expected(std::initializer_list<std::pair<int, int>> faceTzone) {
    auto y = photo.Yuyv();
    for (auto [face, tz] : faceTzone) fake::AddToChannel(y.data(), kW, kH, rects[face], 0, tz / 10);
    return photo.With(y);
  }
  Photo Process(MLong face, const std::string &look) {
    Photo out(photo);
    EXPECT_EQ(aff_process(ctx, face, look.c_str(), &out.img), 0);
    return out;
  }
};

TEST_F(Pipeline, RunsTheEnabledStepsInTheirFixedOrder) {
  const std::string all =
      "[TeethWhiten]\nEnable=1\n[EyeBrighten]\nEnable=1\n[Depoush]\nEnable=1\n[DeBlemish]\nEnable=1\n"
      "[SkinSoften]\nEnable=1\n[SkinWhiten]\nEnable=1\n[Iris]\nEnable=1\n[EyeShadow]\nEnable=1\n"
      "[EyeLiner]\nEnable=1\n[EyeLash]\nEnable=1\n[Blush]\nEnable=1\nColorNum=1\n[Lipstick]\nEnable=1\n"
      "[TZone]\nEnable=1\n[EyeEnlarger]\nEnable=1\n[Smile]\nEnable=1\n[CheekUp]\nEnable=1\n"
      "[SlenderFace]\nEnable=1\n";
  ASSERT_EQ(aff_load_model(ctx, "", nullptr), 0);
  Process(0, all);
  std::vector<std::string> order;
  for (const auto &c : fake::log)
    if (c.what == "retouch" || c.what == "blush" || c.what == "warp") order.push_back(c.what);
  EXPECT_EQ(order, (std::vector<std::string>{"retouch", "blush", "warp", "warp", "warp", "warp", "warp"}));
  EXPECT_EQ(Modes("warp"), (std::vector<long>{5, 2, 3, 4, 1}));  // nose, eyes, smile, cheeks, slender
}

TEST_F(Pipeline, StepResultsAndIntensityZero) {
  MByte *y = ctx->pWorkImage;
  const struct {
    MLong id, intensity, result;
    size_t logged;
  } cases[] = {
      {AFF_FX_TZONE, 30, 0, 1},          {AFF_FX_TZONE, 0, 0, 0},   // 0 skips the step
      {AFF_FX_TZONE, -5, 0, 1},          {AFF_FX_SKIN_SOFTEN, 40, 0, 1},
      {AFF_FX_TEETH_WHITEN, 40, -1, 0},  // an engine function that is not built: the step fails
      {AFF_FX_DEPOUCH, 0, -1, 0},        // pouch removal is not skipped at 0 (and is not built)
      {AFF_FX_IRIS, 40, -1, 0},          {AFF_FX_CONTACT_LENS, 40, -1, 0},
      {AFF_FX_BLUSH, 40, -1, 1},  // drawn, but its colour count 0 was refused by the engine
      {AFF_FX_EYEBROW, 40, 0, 0},
  };
  for (const auto &c : cases) {
    fake::Reset();
    _CmdColorParam colours[4] = {{255, 0, 0, 0}};
    EXPECT_EQ(process_step(ctx, y, ctx->lEvenWidth, ctx->lHeight, 0, c.id, c.intensity, colours, 0), c.result)
        << "id " << c.id;
    size_t drawn = 0;
    for (const auto &l : fake::log) drawn += l.what == "warp" || l.what == "retouch" || l.what == "blush";
    EXPECT_EQ(drawn, c.logged) << "id " << c.id;
  }
  EXPECT_EQ(process_step(ctx, y, ctx->lEvenWidth, ctx->lHeight, 2, AFF_FX_TZONE, 30, nullptr, 0), -1);  // no face 2
  EXPECT_EQ(process_step(ctx, y, ctx->lEvenWidth, ctx->lHeight, -1, AFF_FX_TZONE, 30, nullptr, 0), -1);
}

// Every warp turns a face upright in the warp engine whatever way the face lies (engine codes 1
// upright, 2 for 90 degrees, 3 for 270, 4 upside down); handed as upright, a turned face made the
// T-zone refuse the step and the other warps pull along the wrong axes.
TEST_F(Pipeline, EveryWarpGetsTheFacesOrientation) {
  const struct {
    MLong face, engine;
  } cases[] = {{1, 1}, {0, 1}, {5, 1}, {2, 2}, {6, 2}, {7, 2}, {3, 3}, {10, 3}, {11, 3}, {4, 4}, {8, 4}, {9, 4}};
  for (const auto &c : cases) {
    ASSERT_EQ(aff_load_image(ctx, &photo.img), 0);
    MLong n = 1, orients[8] = {c.face};
    ASSERT_EQ(aff_detect_face(ctx, &n, orients, rects, 0), 0);
    SetOutline(0, rects[0]);
    for (MLong id : {AFF_FX_TZONE, AFF_FX_EYE_ENLARGE, AFF_FX_SMILE, AFF_FX_CHEEK_UP, AFF_FX_SLENDER_FACE}) {
      fake::Reset();
      EXPECT_EQ(process_step(ctx, ctx->pWorkImage, ctx->lEvenWidth, ctx->lHeight, 0, id, 30, nullptr, 0), 0);
      ASSERT_EQ(fake::log.back().what, "warp");
      EXPECT_EQ(fake::log.back().orient, c.engine) << "face " << c.face << " id " << id;
    }
  }
}

TEST_F(Pipeline, EnginesGetIntensitiesHeldToPercent) {
  MByte *y = ctx->pWorkImage;
  const struct {
    MLong id, given, handed;
  } cases[] = {
      {AFF_FX_TZONE, 2147483647, 100}, {AFF_FX_TZONE, 101, 100},       {AFF_FX_TZONE, -5, 0},
      {AFF_FX_SMILE, 64, 64},          {AFF_FX_BLUSH, 2147483647, 100}, {AFF_FX_BLUSH, -2147483647 - 1, 0},
      {AFF_FX_SKIN_SOFTEN, 1000, 100},
  };
  for (const auto &c : cases) {
    fake::Reset();
    _CmdColorParam colours[4] = {{255, 0, 0, 0}};
    process_step(ctx, y, ctx->lEvenWidth, ctx->lHeight, 0, c.id, c.given, colours, 0);
    const char *what = c.id == AFF_FX_BLUSH ? "blush" : (c.id == AFF_FX_SKIN_SOFTEN ? "retouch" : "warp");
    long handed = -1;
    for (const auto &l : fake::log)
      if (l.what == what) handed = l.b;
    EXPECT_EQ(handed, c.handed) << "id " << c.id << " intensity " << c.given;
  }
}

TEST_F(Pipeline, FacesTakingTurnsKeepEachFaceEffectOnce) {
  EXPECT_TRUE(SameBytes(Process(1, Look(30)), Expected({{1, 30}})));
  // Face 0 starts from the photograph with face 1's effects.
  EXPECT_TRUE(SameBytes(Process(0, Look(50)), Expected({{1, 30}, {0, 50}})));
  // The same face again starts from the same working image: its effect is not doubled.
  EXPECT_TRUE(SameBytes(Process(0, Look(50)), Expected({{1, 30}, {0, 50}})));
  // Back to face 1: face 0's effects stay, face 1's are applied once.
  EXPECT_TRUE(SameBytes(Process(1, Look(30)), Expected({{1, 30}, {0, 50}})));
  EXPECT_TRUE(SameBytes(Process(1, Look(70)), Expected({{1, 70}, {0, 50}})));
  EXPECT_TRUE(SameBytes(Process(0, Look(90)), Expected({{1, 70}, {0, 90}})));
}

TEST_F(Pipeline, WithOneFaceProcessingAgainReplacesTheResult) {
  Load(photo, 1);
  EXPECT_TRUE(SameBytes(Process(0, Look(50)), Expected({{0, 50}})));
  EXPECT_TRUE(SameBytes(Process(0, Look(20)), Expected({{0, 20}})));
  EXPECT_EQ(ctx->pSaveArea, nullptr);  // nothing is kept for other faces
}

// An eye step on a face whose near eye the second look put beyond a side edge is made on the other
// eye only: what it drew from that edge to the middle between the outline's eyes (column 12 of
// face 0, whose eyes both lie at its box's middle) is taken back, the rest kept, and the step is
// reported as skipped on that eye. Any other look leaves the step whole.
TEST_F(Pipeline, EyeStepsSkipTheEyeBeyondASideEdge) {
  const std::string enlarge = "[EyeEnlarger]\r\nEnable=1\r\nnIntensity=50\r\n";
  const std::string left = "on the left eye, which lies beyond the photo's left edge (made on the right eye)";
  const std::string right = "on the right eye, which lies beyond the photo's right edge (made on the left eye)";
  const struct {
    MLong look;
    MRECT drawn;  // where the warp's mark (luma + 5) stays
    const std::string &why;
  } cases[] = {
      {AFF_EYES_LEFT_BEYOND, {12, 4, 20, 20}, left},
      {AFF_EYES_RIGHT_BEYOND, {4, 4, 11, 20}, right},
      {AFF_EYES_NOT_LOOKED, rects[0], std::string()},
      {AFF_EYES_CONFIRMED, rects[0], std::string()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("look " + std::to_string(c.look));
    aff_set_eye_look(ctx, 0, 0, c.look);
    const Photo out = Process(0, enlarge);
    auto y = photo.Yuyv();
    fake::AddToChannel(y.data(), kW, kH, c.drawn, 0, 5);
    EXPECT_TRUE(SameBytes(out, photo.With(y)));
    EXPECT_EQ(aff_step_failures(nullptr), 0);
    const AffStepFailure *list = nullptr;
    const MLong n = aff_step_skips(&list);
    ASSERT_EQ(n, c.why.empty() ? 0 : 1);
    if (n == 1) {
      EXPECT_EQ(list[0].lEffect, AFF_FX_EYE_ENLARGE);
      EXPECT_EQ(list[0].szCall, c.why);
    }
  }
  // A step at intensity 0 draws nothing and says nothing.
  aff_set_eye_look(ctx, 0, 0, AFF_EYES_LEFT_BEYOND);
  EXPECT_TRUE(SameBytes(Process(0, "[EyeEnlarger]\r\nEnable=1\r\nnIntensity=0\r\n"), photo.With(photo.Yuyv())));
  EXPECT_EQ(aff_step_skips(nullptr), 0);
}

TEST_F(Pipeline, EngineMemoryNeverReachesThePhotograph) {
  // Every stand-in engine fills its pool; the retouch pool lies where the working copy of the
  // photograph could have been kept. The clone in between leaves engines built at another size.
  Process(0, Look(50, 40));
  Photo other(2 * kW, 2 * kH, 7);
  ASSERT_EQ(aff_clone_effect(ctx, &other.img), 0);
  ASSERT_EQ(aff_get_outline(ctx, 1, nullptr, 0, std::vector<MLong>(1).data(), std::vector<MLong>(190).data()), 0);
  SetOutline(1, rects[1]);
  const Photo got = Process(1, Look(30, -1));
  auto y = photo.Yuyv();
  fake::AddToChannel(y.data(), kW, kH, rects[0], 0, 5);
  fake::AddToChannel(y.data(), kW, kH, rects[0], 2, 4);
  fake::AddToChannel(y.data(), kW, kH, rects[1], 0, 3);
  EXPECT_TRUE(SameBytes(got, photo.With(y)));
  for (size_t i = 0; i < got.px.size(); i += 4) {
    ASSERT_FALSE(got.px[i] == 0xAB && got.px[i + 1] == 0xAB) << i;
  }
}

TEST_F(Pipeline, LargePhotographsAreNotAccumulatedAcrossFaces) {
  Photo big(2048, 1280);  // 5 MiB of YUYV data
  Load(big, 2);
  Photo out(big);
  ASSERT_EQ(aff_process(ctx, 1, Look(30).c_str(), &out.img), 0);
  Photo out2(big);
  ASSERT_EQ(aff_process(ctx, 0, Look(50).c_str(), &out2.img), 0);
  auto y = big.Yuyv();
  fake::AddToChannel(y.data(), big.w, big.h, rects[0], 0, 5);
  EXPECT_TRUE(SameBytes(out2, big.With(y)));
  EXPECT_EQ(ctx->pSaveArea, nullptr);
}

TEST_F(Pipeline, MakeupEngineDrawsOnTheImageItWasHanded) {
  Photo a(photo), b(photo);
  ASSERT_EQ(aff_process(ctx, 0, Look(-1, -1, 40).c_str(), &a.img), 0);
  ASSERT_EQ(aff_process(ctx, 0, nullptr, &b.img), 0);  // another bitmap, the same parameters
  const auto blush = Modes("blush");
  ASSERT_EQ(blush.size(), 2u);
  EXPECT_EQ(blush[1], 1) << "the engine read a stale input image";
  EXPECT_TRUE(SameBytes(a, b));
}

TEST_F(Pipeline, ColourCountAboveFourStaysInsideTheColourArrays) {
  Process(0, Look(-1, -1, 40, 2));
  AffParamBlock block;
  ASSERT_EQ(aff_get_model_struct(ctx, &block), 0);
  for (MLong n : {1000, -3, 5}) {
    block.lBlushColorNum = n;
    Photo out(photo);
    ASSERT_EQ(aff_process_struct(ctx, 0, &block, &out.img), 0);
  }
  ctx->params.lBlushColorNum = 9;
  _CmdColorParam four[4] = {};
  process_step(ctx, ctx->pWorkImage, ctx->lEvenWidth, ctx->lHeight, 0, AFF_FX_BLUSH, 40, four, 0);
  EXPECT_EQ(Modes("colors"), (std::vector<long>{2, 4, 0, 4, 4}));
}

TEST_F(Pipeline, ProcessRefusesWhatDoesNotFit) {
  Photo small(kW - 2, kH);
  EXPECT_EQ(aff_process(ctx, 0, nullptr, &small.img), -1);
  Photo out(photo);
  EXPECT_EQ(aff_process(ctx, 2, nullptr, &out.img), -1);
  EXPECT_EQ(aff_process(ctx, -1, nullptr, &out.img), -1);
  out.img.u32PixelArrayFormat = ASVL_PAF_YUYV;
  EXPECT_EQ(aff_process(ctx, 0, nullptr, &out.img), -1);
  EXPECT_EQ(aff_process(nullptr, 0, nullptr, &photo.img), -1);
}

TEST_F(Pipeline, CloneAppliesEachFaceAtItsOwnScaledGeometry) {
  Process(1, Look(30));
  Process(0, Look(50));
  const FaceOutline before0 = ctx->outlines[0];
  MRECT rectsBefore[2] = {ctx->faces.pRects[0], ctx->faces.pRects[1]};
  fake::Reset();
  Photo other(2 * kW, 2 * kH, 5);
  ASSERT_EQ(aff_clone_effect(ctx, &other.img), 0);
  // Each face once, at twice its preview geometry.
  std::vector<MRECT> warped;
  for (const auto &c : fake::log)
    if (c.what == "warp") {
      warped.push_back(c.rect);
      EXPECT_EQ(c.width, 2 * kW);
    }
  ASSERT_EQ(warped.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(warped[i].left, 2 * rects[i].left);
    EXPECT_EQ(warped[i].bottom, 2 * rects[i].bottom);
  }
  auto y = Photo(2 * kW, 2 * kH, 5).Yuyv();
  fake::AddToChannel(y.data(), 2 * kW, 2 * kH, warped[0], 0, 5);
  fake::AddToChannel(y.data(), 2 * kW, 2 * kH, warped[1], 0, 3);
  EXPECT_TRUE(SameBytes(other, Photo(2 * kW, 2 * kH, 5).With(y)));
  // The preview geometry is left as it was, and no engine keeps the clone's size.
  EXPECT_EQ(std::memcmp(&before0, &ctx->outlines[0], sizeof before0), 0);
  EXPECT_EQ(std::memcmp(rectsBefore, ctx->faces.pRects, sizeof rectsBefore), 0);
  EXPECT_EQ(ctx->hRetouchMem, nullptr);
  EXPECT_EQ(ctx->bMakeupInputSet, 0);
  // A second clone at the preview's own size gives the preview's result.
  Photo same(photo);
  ASSERT_EQ(aff_clone_effect(ctx, &same.img), 0);
  EXPECT_TRUE(SameBytes(same, Expected({{1, 30}, {0, 50}})));
}

TEST_F(Pipeline, CloneWithBlushHandsEveryFaceItsOwnOutline) {
  Process(0, Look(-1, -1, 40));
  Process(1, Look(-1, -1, 60));
  fake::Reset();
  Photo other(3 * kW, 3 * kH, 2);
  ASSERT_EQ(aff_clone_effect(ctx, &other.img), 0);
  std::vector<fake::Call> blush;
  for (const auto &c : fake::log)
    if (c.what == "blush") blush.push_back(c);
  ASSERT_EQ(blush.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(blush[i].a, 1) << "stale input image";
    EXPECT_EQ(blush[i].rect.left, 3 * rects[i].left);
    EXPECT_EQ(blush[i].rect.top, 3 * rects[i].top);
    EXPECT_EQ(blush[i].width, 3 * kW);
  }
  // The next preview step hands the preview image again.
  fake::Reset();
  Process(0, Look(-1, -1, 40));
  ASSERT_FALSE(Modes("blush").empty());
  EXPECT_EQ(Modes("blush")[0], 1);
}

TEST_F(Pipeline, StoredFacesAreRedrawnWithTheirOwnTemplates) {
  StdioHost host;
  InstallStdioBackend(&host);
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/narrow.ini", "KeyPoint(1,2)(3,4)(5,6)\nGrayList \"narrow.png\"\n");
  WritePgm(dir + "/narrow.png", 16, 8, 1);
  WriteFile(dir + "/wide.ini", "KeyPoint(1,2)(3,4)(5,6)\nGrayList \"wide.png\"\n");
  WritePgm(dir + "/wide.png", 24, 8, 2);
  const std::string dirs = "TemplateRootDir=" + dir + "\n";
  ASSERT_EQ(aff_load_model(ctx, "", dirs.c_str()), 0);
  Process(0, Look(-1, -1, 40) + "Template=narrow.ini\r\n");
  Process(1, Look(-1, -1, 40) + "Template=wide.ini\r\n");
  fake::Reset();
  Photo other(2 * kW, 2 * kH, 4);
  ASSERT_EQ(aff_clone_effect(ctx, &other.img), 0);
  EXPECT_EQ(Modes("blushmodel"), (std::vector<long>{16, 24}));
  // The current parameters' template is back, and the engine holds it for the next step.
  EXPECT_EQ(ctx->models[AFF_MODEL_BLUSH].image.i32Width, 24);
  Process(1, Look(-1, -1, 40) + "Template=wide.ini\r\n");
  EXPECT_EQ(Modes("blushmodel").back(), 24);
  EXPECT_EQ(Modes("blush").size(), 3u);
  InstallStdioBackend(nullptr);
}

TEST_F(Pipeline, CloneRefusesBadImages) {
  EXPECT_EQ(aff_clone_effect(ctx, nullptr), -1);
  Photo other(photo);
  other.img.u32PixelArrayFormat = ASVL_PAF_YUYV;
  EXPECT_EQ(aff_clone_effect(ctx, &other.img), -1);
  other.img.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
  other.img.ppu8Plane[0] = nullptr;
  EXPECT_EQ(aff_clone_effect(ctx, &other.img), -1);
}

// ---- Faces without a contour of the photo loaded ----

// A face has a contour once the outline access fits one or the host hands all 95 points in, until a
// photo or face list is loaded. Without one the face's entry of outlines holds the photo before's
// points (here face 0's box of the first photo, which the second photo's face 0 does not share), and
// the effects drawn by them landed there: nothing draws such a face, and a refused fit or setting
// on the new photo leaves it without one.
TEST_F(Pipeline, AFaceWithoutAContourOfThePhotoLoadedIsNotDrawn) {
  const MRECT first = rects[0];
  Process(0, Look(30));
  rects[0] = {30, 8, 50, 28};
  const Photo second(kW, kH, 9);
  std::vector<MLong> pts(2 * SP_OUTLINE_POINTS), n(1);
  FaceOutline offPhoto{};
  offPhoto.pts[40] = {1000 * g_affPuzzleFactors[40], 0};
  const struct {
    const char *what;
    std::function<MLong(FaceContext *)> give;  // what the host does before Process
    bool drawn;
  } cases[] = {
      {"nothing", [](FaceContext *) { return -1; }, false},  // answers as a refusal would
      {"a point beyond the photo's reach",
       [&](FaceContext *c) {
         pts.assign(pts.size(), 40);
         pts[2 * 39] = 1000;
         return aff_set_outline(c, 0, SP_OUTLINE_POINTS, pts.data());
       },
       false},
      {"3 points", [&](FaceContext *c) { return aff_set_outline(c, 0, 3, pts.data()); }, false},
      {"initial points beyond the photo's reach",
       [&](FaceContext *c) { return aff_get_outline(c, 0, &offPhoto, 1, n.data(), pts.data()); }, false},
      {"a fit in mode 2", [&](FaceContext *c) { return aff_get_outline(c, 0, nullptr, 2, n.data(), pts.data()); },
       false},
      {"a fit", [&](FaceContext *c) { return aff_get_outline(c, 0, nullptr, 0, n.data(), pts.data()); }, true},
      {"95 points",
       [&](FaceContext *c) {
         pts.assign(pts.size(), 40);
         return aff_set_outline(c, 0, SP_OUTLINE_POINTS, pts.data());
       },
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    MLong faces = 1, orients[8] = {1};
    ASSERT_EQ(aff_load_image(ctx, &second.img), 0);
    ASSERT_EQ(aff_detect_face(ctx, &faces, orients, rects, 0), 0);
    EXPECT_EQ(c.give(ctx), c.drawn ? 0 : -1);
    const std::vector<MByte> before(ctx->pWorkImage, ctx->pWorkImage + 2 * ctx->lEvenWidth * ctx->lHeight);
    fake::Reset();
    EXPECT_EQ(process_step(ctx, ctx->pWorkImage, ctx->lEvenWidth, ctx->lHeight, 0, AFF_FX_TZONE, 30, nullptr, 0),
              c.drawn ? 0 : -1);
    EXPECT_EQ(fake::log.empty(), !c.drawn);
    std::memcpy(ctx->pWorkImage, before.data(), before.size());
    Photo out(second);
    EXPECT_EQ(aff_process(ctx, 0, Look(30).c_str(), &out.img), c.drawn ? 0 : -1);
    if (c.drawn) {
      auto y = second.Yuyv();
      fake::AddToChannel(y.data(), kW, kH, rects[0], 0, 3);
      EXPECT_TRUE(SameBytes(out, second.With(y)));
    } else {
      EXPECT_TRUE(SameBytes(out, second)) << "the bitmap is left as it was";
      EXPECT_NE(std::strstr(aff_refusal(), "face 0 has no contour of the photo loaded"), nullptr) << aff_refusal();
    }
  }
  rects[0] = first;
}

// The faces stored before a face list was handed in anew keep their parameters but not their
// contours: the working image rebuilt for another face leaves them out, and so does the clone,
// each saying why.
TEST_F(Pipeline, StoredFacesWithoutAContourAreLeftOutAndReported) {
  Process(0, Look(50));
  Process(1, Look(30));
  MLong n = 2, orients[8] = {1, 1};
  ASSERT_EQ(aff_detect_face(ctx, &n, orients, rects, 0), 0);
  SetOutline(0, rects[0]);
  auto leftOut = [] {
    const AffStepFailure *list = nullptr;
    if (aff_step_skips(&list) != 1 || aff_step_failures(nullptr) != 0) return std::string("other reports");
    MChar text[256];
    aff_step_skip_text(&list[0], text, sizeof text);
    return "face " + std::to_string(list[0].lFace) + ": " + text;
  };
  const std::string why =
      "face 1: every effect skipped: the face has no contour of the photo loaded (neither GetOutLine fitted one nor "
      "SetOutLine handed one in since the photo was loaded), so its pixels were left as they were";
  EXPECT_TRUE(SameBytes(Process(0, Look(50)), Expected({{0, 50}})));
  EXPECT_EQ(leftOut(), why);
  Photo other(photo);
  aff_clear_step_failures();
  ASSERT_EQ(aff_clone_effect(ctx, &other.img), 0);
  EXPECT_TRUE(SameBytes(other, Expected({{0, 50}})));
  EXPECT_EQ(leftOut(), why);
}

// ---- Outline access ----

class Outline : public Pipeline {
 protected:
  std::vector<MLong> points = std::vector<MLong>(2 * SP_OUTLINE_POINTS, -7);
  MLong count = -7;
  FaceOutline init{};
  std::unique_ptr<Photo> square;
  void SetUp() override {
    Pipeline::SetUp();
    for (int i = 0; i < SP_OUTLINE_POINTS; ++i) init.pts[i] = {40 + 2 * i, 80 + 2 * i};
  }
  // One face, 200 pixels square at (100, 100) of a 400 x 400 photo (its centre at (200, 200)),
  // loaded; the default outline of its box, coded as a host hands it in.
  FaceOutline LoadSquareFace() {
    rects[0] = {100, 100, 299, 299};
    square = std::make_unique<Photo>(400, 400, 3);
    Load(*square, 1);
    const MLong box[4] = {100, 100, 200, 200};
    FaceOutline dflt;
    puzzle(box, &dflt.pts[0].x);
    return dflt;
  }
};

TEST_F(Outline, ModeOneDividesTheKeptInitialPointsOncePerCall) {
  const FaceOutline given = init;
  ASSERT_EQ(aff_get_outline(ctx, 0, &init, 1, &count, points.data()), 0);
  EXPECT_EQ(count, SP_OUTLINE_POINTS);
  EXPECT_EQ(points[0], 20);
  EXPECT_EQ(points[1], 40);
  EXPECT_EQ(std::memcmp(&given, &init, sizeof init), 0);  // the host's points are not changed
  for (int call = 0; call < 2; ++call) {
    std::fill(points.begin(), points.end(), -7);
    ASSERT_EQ(aff_get_outline(ctx, 0, nullptr, 1, &count, points.data()), 0);
    EXPECT_EQ(points[0], 20) << "call " << call;
    EXPECT_EQ(points[2 * 94 + 1], (80 + 2 * 94) / 2) << "call " << call;
  }
  EXPECT_EQ(ctx->outlines[0].pts[0].x, 20);
}

// A face found turned or rolled whose start is the unchanged default outline starts from that
// outline turned with the face: its chin lies in the face's downward direction from the box
// centre. An upright face, or a start of the host's own, is passed on as it is.
TEST_F(Outline, TurnedFacesStartFromTheTurnedDefaultOutline) {
  const FaceOutline dflt = LoadSquareFace();
  const double cx = 200.0, cy = 200.0;
  // The fake search divides the start by 2: the chin's start is twice the point it writes.
  const struct {
    MLong code;
    double chinDegrees;  // direction of the chin from the box centre, 90 = straight down
  } cases[] = {{1, 90}, {2, 0}, {3, 180}, {4, -90}, {5, 120}, {12, 60}, {7, 30}, {6, -30}, {11, 210}, {8, -120}};
  for (const auto &c : cases) {
    ctx->faces.pOrients[0] = c.code;
    ASSERT_EQ(aff_get_outline(ctx, 0, &dflt, 1, &count, points.data()), 0);
    const double chinX = 2.0 * points[18] / g_affPuzzleFactors[9], chinY = 2.0 * points[19] / g_affPuzzleFactors[9];
    double got = std::atan2(chinY - cy, chinX - cx) * 180.0 / M_PI;
    if (got - c.chinDegrees > 180) got -= 360;
    if (c.chinDegrees - got > 180) got += 360;
    EXPECT_NEAR(got, c.chinDegrees, 2.0) << "code " << c.code;
    EXPECT_NEAR(std::hypot(chinX - cx, chinY - cy), 200 * 0.538, 2.0) << "code " << c.code;
  }
  // Mode 0 places no outline on upright feature points of a turned face: it gets the turned
  // default outline, without a search.
  fake::Reset();
  ctx->faces.pOrients[0] = 3;
  ASSERT_EQ(aff_get_outline(ctx, 0, nullptr, 0, &count, points.data()), 0);
  EXPECT_TRUE(fake::log.empty());
  EXPECT_NEAR(std::atan2(points[19] - cy, points[18] - cx) * 180.0 / M_PI, 180.0 - 1.1, 1.0);
  EXPECT_NEAR(points[2 * 39 + 1], cy + (0.236892 - 0.5) * 200, 1.0);  // the upright left eye turned above the centre
  FaceOutline own = dflt;
  own.pts[0].x += g_affPuzzleFactors[0];
  ctx->faces.pOrients[0] = 2;
  ASSERT_EQ(aff_get_outline(ctx, 0, &own, 1, &count, points.data()), 0);
  for (int i = 0; i < SP_OUTLINE_POINTS; ++i) EXPECT_EQ(points[2 * i], own.pts[i].x / 2) << i;
}

// A face turned by a quarter turn whose feature points are found starts from the outline's own
// placement of those points: they are turned upright about the box centre for it, and its points
// turned back with the face.
TEST_F(Outline, QuarterTurnedFacesStartFromTheirFeaturePointsTurnedUpright) {
  rects[0] = {100, 60, 299, 339};  // 200 wide, 280 high: the upright box is 280 wide, 200 high
  Photo big(400, 400, 3);
  Load(big, 1);
  const MLong box[4] = {100, 60, 200, 280};
  FaceOutline dflt;
  puzzle(box, &dflt.pts[0].x);
  const double cx = 200.0, cy = 200.0;
  fake::featuresFound = true;
  for (int k = 0; k < 16; ++k) {  // code 3: the upright face turned a quarter clockwise on screen
    const double ux = 110 + 10 * k, uy = 150 + 3 * k;  // the points in the upright face
    fake::featurePoints[k] = {static_cast<MLong>(cx - (uy - cy)), static_cast<MLong>(cy + (ux - cx))};
  }
  ctx->faces.pOrients[0] = 3;
  ASSERT_EQ(aff_get_outline(ctx, 0, &dflt, 1, &count, points.data()), 0);
  EXPECT_EQ(fake::featureOrient, 3);
  EXPECT_EQ(fake::placedBox.left, 60);
  EXPECT_EQ(fake::placedBox.top, 100);
  EXPECT_EQ(fake::placedBox.right - fake::placedBox.left, 280);
  EXPECT_EQ(fake::placedBox.bottom - fake::placedBox.top, 200);
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(fake::placedFeatures[k].x, 110 + 10 * k, 1) << k;
    EXPECT_NEAR(fake::placedFeatures[k].y, 150 + 3 * k, 1) << k;
  }
  // Placed point i at (200, 100 + i) upright lies at (300 - i, 200) on the turned face; the stand-in
  // search hands back half the coded start.
  for (int i : {0, 9, 50, 94}) {
    EXPECT_EQ(points[2 * i], (300 - i) * g_affPuzzleFactors[i] / 2) << i;
    EXPECT_EQ(points[2 * i + 1], 200 * g_affPuzzleFactors[AFF_PUZZLE_POINTS + i] / 2) << i;
  }
  // An upright face does not ask the feature base itself (the search does).
  fake::Reset();
  fake::featuresFound = true;
  ctx->faces.pOrients[0] = 1;
  ASSERT_EQ(aff_get_outline(ctx, 0, &dflt, 1, &count, points.data()), 0);
  EXPECT_EQ(fake::featureOrient, 0);
}

// A rolled face's feature points are searched in its surroundings turned upright: the feature base
// is handed a grey picture of the upright box and what it reads around it, and the points it finds
// there are placed upright about the box centre and turned back with the face.
TEST_F(Outline, RolledFacesStartFromFeaturePointsFoundInTheFaceTurnedUpright) {
  const FaceOutline dflt = LoadSquareFace();
  const double cx = 200.0, cy = 200.0;
  // The picture: the upright box with 58 pixels beside it, 8 above and 108 below, from (42, 92).
  const double x0 = 42.0, y0 = 92.0;
  // A bright mark above and right of the centre, brighter than any of the photo's pixels.
  for (MLong y = 148; y <= 152; ++y)
    for (MLong x = 248; x <= 252; ++x) ctx->pWorkImage[y * 2 * ctx->lEvenWidth + 2 * x] = 255;
  const struct {
    MLong code;
    double degrees;  // the face's turn on screen (x right, y down)
  } cases[] = {{5, 30}, {12, -30}, {7, -60}, {10, 60}, {9, 210}};
  for (const auto &c : cases) {
    fake::Reset();
    fake::featuresFound = true;
    for (int k = 0; k < 16; ++k) fake::featurePoints[k] = {250 + 8 * k, 260 + 2 * k};
    ctx->faces.pOrients[0] = c.code;
    ASSERT_EQ(aff_get_outline(ctx, 0, &dflt, 1, &count, points.data()), 0) << c.code;
    ASSERT_EQ(fake::featureImage.format, ASVL_PAF_GRAY) << c.code;
    EXPECT_EQ(fake::featureOrient, 1) << c.code;
    ASSERT_EQ(fake::featureImage.width, 316);
    ASSERT_EQ(fake::featureImage.height, 316);
    EXPECT_EQ(fake::featureImage.face.left, 58);
    EXPECT_EQ(fake::featureImage.face.top, 8);
    EXPECT_EQ(fake::featureImage.face.right, 258);
    EXPECT_EQ(fake::featureImage.face.bottom, 208);
    // The mark lies in the picture where the face's turn back puts it.
    const double a = c.degrees * M_PI / 180.0, co = std::cos(a), si = std::sin(a);
    const double ex = cx + co * 50 + si * -50 - x0, ey = cy - si * 50 + co * -50 - y0;
    double sx = 0, sy = 0, n = 0;
    for (long y = 0; y < 316; ++y)
      for (long x = 0; x < 316; ++x)
        if (fake::featureImage.grey[y * 316 + x] > 230) sx += x, sy += y, n += 1;
    ASSERT_GT(n, 10) << c.code;
    EXPECT_NEAR(sx / n, ex, 1.0) << c.code;
    EXPECT_NEAR(sy / n, ey, 1.0) << c.code;
    // The points upright about the box centre, in the upright box (a square stays itself).
    EXPECT_EQ(fake::placedBox.left, 100);
    EXPECT_EQ(fake::placedBox.top, 100);
    for (int k = 0; k < 16; ++k) {
      EXPECT_EQ(fake::placedFeatures[k].x, 250 + 8 * k + x0) << c.code << " " << k;
      EXPECT_EQ(fake::placedFeatures[k].y, 260 + 2 * k + y0) << c.code << " " << k;
    }
    // Placed point i at (200, 100 + i) upright, turned with the face; the stand-in search hands back
    // half the coded start.
    for (int i : {0, 9, 50, 94}) {
      const long x = std::lround(cx - si * (100 + i - cy)), y = std::lround(cy + co * (100 + i - cy));
      EXPECT_EQ(points[2 * i], x * g_affPuzzleFactors[i] / 2) << c.code << " " << i;
      EXPECT_EQ(points[2 * i + 1], y * g_affPuzzleFactors[AFF_PUZZLE_POINTS + i] / 2) << c.code << " " << i;
    }
  }
}

TEST_F(Outline, AFailedStageChangesNothingAndIsReported) {
  const FaceOutline stored = ctx->outlines[1];
  fake::failMouthStage = 2;
  EXPECT_EQ(aff_get_outline(ctx, 1, &init, 1, &count, points.data()), -1);
  EXPECT_EQ(count, -7);
  EXPECT_TRUE(std::all_of(points.begin(), points.end(), [](MLong v) { return v == -7; }));
  EXPECT_EQ(std::memcmp(&stored, &ctx->outlines[1], sizeof stored), 0);
}

TEST_F(Outline, FaceIndexAndArgumentsAreChecked) {
  // Modes 0 and 1 alone search; another would hand back the stages' working shape as a fit.
  for (MLong mode : {2, -1, 7, MLong(INT32_MIN), MLong(INT32_MAX)}) {
    EXPECT_EQ(aff_get_outline(ctx, 0, &init, mode, &count, points.data()), -1) << mode;
    EXPECT_NE(std::strstr(aff_refusal(), ("the contour mode " + std::to_string(mode) + " is none of 0").c_str()),
              nullptr)
        << aff_refusal();
  }
  EXPECT_EQ(count, -7);
  EXPECT_EQ(aff_get_outline(ctx, 2, nullptr, 0, &count, points.data()), -1);
  EXPECT_EQ(aff_get_outline(ctx, -1, nullptr, 0, &count, points.data()), -1);
  EXPECT_EQ(aff_get_outline(ctx, 0, nullptr, 0, nullptr, points.data()), -1);
  EXPECT_EQ(aff_get_outline(ctx, 0, nullptr, 0, &count, nullptr), -1);
  EXPECT_EQ(aff_get_outline(nullptr, 0, nullptr, 0, &count, points.data()), -1);
  EXPECT_TRUE(fake::log.empty());
  // n beyond 95 or a face slot beyond 8 is refused by the setter.
  EXPECT_EQ(aff_set_outline(ctx, 8, 1, points.data()), -1);
  EXPECT_EQ(aff_set_outline(ctx, 0, 96, points.data()), -1);
}

TEST_F(Outline, BoxReachingTheLastColumnIsOnePixelSmaller) {
  rects[0] = {10, 10, kW - 1, 30};
  Load(photo, 1);
  ASSERT_EQ(aff_get_outline(ctx, 0, nullptr, 0, &count, points.data()), 0);
  ASSERT_EQ(fake::log.size(), 1u);
  EXPECT_EQ(fake::log[0].rect.right - fake::log[0].rect.left, kW - 1 - 10);
  EXPECT_EQ(fake::log[0].rect.bottom - fake::log[0].rect.top, 30 - 10);
  fake::Reset();
  rects[0] = {10, 10, 40, 30};
  Load(photo, 1);
  ASSERT_EQ(aff_get_outline(ctx, 0, nullptr, 0, &count, points.data()), 0);
  EXPECT_EQ(fake::log[0].rect.right - fake::log[0].rect.left, 31);
}

TEST_F(Outline, EnginesRebuiltAfterTheSearchGetTheirModelsAgain) {
  Process(0, Look(-1, -1, 40));
  ASSERT_EQ(aff_get_outline(ctx, 0, nullptr, 0, &count, points.data()), 0);
  fake::Reset();
  Process(0, nullptr == nullptr ? Look(-1, -1, 40) : "");
  EXPECT_EQ(Modes("makeup-engine").size(), 1u);
  EXPECT_EQ(Modes("blushmodel").size(), 1u);
  EXPECT_EQ(Modes("blush").size(), 1u);
}

TEST(ScaleFaceRect, KeepsTheRectangleInsideTheImage) {
  const struct {
    MRECT src;
    float sx, sy;
    MLong w, h;
    MRECT want;
  } cases[] = {
      {{100, 100, 200, 200}, 1.0f, 1.0f, 640, 480, {100, 100, 200, 200}},
      {{100, 100, 200, 200}, 2.0f, 2.0f, 640, 480, {50, 50, 250, 250}},
      {{10, 100, 110, 200}, 2.0f, 2.0f, 640, 480, {0, 90, 120, 210}},  // held by the left edge
  };
  for (const auto &c : cases) {
    MRECT got{-1, -1, -1, -1};
    ScaleFaceRect(&c.src, &got, c.sx, c.sy, c.w, c.h);
    EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0)
        << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
  MRECT untouched{1, 2, 3, 4};
  const MRECT src{0, 0, 10, 10};
  ScaleFaceRect(&src, &untouched, 0.0f, 1.0f, 100, 100);
  EXPECT_EQ(untouched.left, 1);
}

}  // namespace
