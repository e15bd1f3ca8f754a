// The retouch engine's context (creation, faces, public image records) and its skin mask on a
// synthetic face, with and without the makeup engine's shapes.
#include <gtest/gtest.h>

#include <algorithm>

#include "afm_makeup.h"
#include "gt31_test_util.h"
#include "makeup/afm_face_util.h"
#include "zgt_engine.h"

using namespace gt31test;

namespace {

struct Engine {
  explicit Engine(size_t bytes = 5u << 20) : pool(bytes) { rc = ZGT_Init(pool.handle, &h); }
  ~Engine() { ZGT_UnInit(h); }
  ZGTContext *ctx() const { return static_cast<ZGTContext *>(h); }
  Pool pool;
  MHandle h = nullptr;
  MLong rc = 0;
};

TEST(ZgtEngine, InitWritesTheDefaults) {
  Engine e;
  ASSERT_EQ(0, e.rc);
  const ZGTContext *c = e.ctx();
  EXPECT_EQ(e.pool.handle, c->hMem);
  EXPECT_EQ(100, c->lDepouchLevel);
  EXPECT_EQ(50, c->lTeethWhiteLevel);
  EXPECT_EQ(30, c->lComplexionLevel1);
  EXPECT_EQ(50, c->lEyeBrightLevel);
  EXPECT_EQ(0x103, c->lSoftenModel);
  EXPECT_EQ(50, c->lSoftenLevel);
  EXPECT_EQ(50, c->lComplexionLevel2);
  EXPECT_EQ(0xABD7EFu, c->dwComplexionColor);
  EXPECT_EQ(0, c->lFaceNum);
  const LibraryVersion *v = ZGT_GetGlamtroveVersion();
  EXPECT_EQ(3, v->lCodebase);
  EXPECT_EQ(16, v->lBuild);
  ZGT_UnInit(nullptr);
  Pool tiny(64);
  MHandle none = &tiny;
  EXPECT_EQ(ZGT_ERR_NO_MEMORY, ZGT_Init(tiny.handle, &none));
  EXPECT_EQ(nullptr, none);
}

TEST(ZgtEngine, PublicFormatsTakeTheirInteriorCodes) {
  const MDWord want[17] = {GT31_FMT_GRAY,     GT31_FMT_Y1VY0U,   GT31_FMT_YUYV,    GT31_FMT_YUV420LP, GT31_FMT_YUV420VU,
                           GT31_FMT_YUV420P,  GT31_FMT_YUV422P,  GT31_FMT_YYUV,    GT31_FMT_UYVY,     GT31_FMT_YUV422LP,
                           GT31_FMT_YUV444P,  11,                GT31_FMT_YUV,     GT31_FMT_Y8U4V4,   GT31_FMT_BGR,
                           GT31_FMT_RGB,      16};
  for (MDWord pub = 0; pub <= 16; ++pub) {
    ZGTImage in{};
    in.dwFormat = pub;
    GT31Image out;
    ZGT_TransToInteriorImgFmt(&out, &in);
    EXPECT_EQ(want[pub], out.dwFormat) << pub;
  }
  // Images made, viewed and read through the public records; the layout-less code is refused.
  Pool pool;
  ZGTImage img{};
  ASSERT_EQ(0, ZGT_ImgCreate(pool.handle, &img, 8, 4, ZGT_FMT_YUV420P));
  EXPECT_NE(nullptr, img.u.pBuffer);
  ZGT_SetPixel(&img, 3, 3, 0x112233);
  EXPECT_EQ(0x112233u, ZGT_GetPixel(&img, 3, 3));
  ZGTImage view;
  ZGT_ImgOffSet(&view, &img, 2, 2);
  EXPECT_EQ(ZGT_FMT_YUV420P, view.dwFormat);
  EXPECT_EQ(0x112233u, ZGT_GetPixel(&view, 1, 1));
  ZGTImage other{};
  ASSERT_EQ(0, ZGT_ImgCreate(pool.handle, &other, 8, 4, ZGT_FMT_YUV420P));
  EXPECT_EQ(0, ZGT_Cpy(&img, &other));
  EXPECT_EQ(0x112233u, ZGT_GetPixel(&other, 3, 3));
  ZGTImage none{};
  EXPECT_EQ(ZGT_ERR_FORMAT, ZGT_ImgCreate(pool.handle, &none, 8, 4, ZGT_FMT_NONE));
  none.dwFormat = ZGT_FMT_NONE;
  EXPECT_EQ(ZGT_ERR_FORMAT, ZGT_Cpy(&none, &none));
  EXPECT_EQ(ZGT_ERR_FORMAT, ZGT_ImgFmtTrans(&img, &none));
  ZGT_ImgRelease(pool.handle, &other);
  ZGT_ImgRelease(pool.handle, &img);
}

TEST(ZgtEngine, FacesAreCopiedAsRecords) {
  Engine e;
  std::vector<MByte> px(2 * 64 * 48);
  ZGTImage img = PublicImage(px.data(), 64, 48);
  MRECT rects[2] = {{1, 2, 30, 40}, {20, 5, 60, 45}};
  ZGTFaceList list{rects, nullptr, nullptr, 2};
  EXPECT_EQ(ZGT_ERR_NULL, ZGT_ResetFacesInImage(nullptr, &img, &list));
  EXPECT_EQ(ZGT_ERR_NULL, ZGT_ResetFacesInImage(e.h, nullptr, &list));
  EXPECT_EQ(ZGT_ERR_NULL, ZGT_ResetFacesInImage(e.h, &img, nullptr));
  ASSERT_EQ(0, ZGT_ResetFacesInImage(e.h, &img, &list));
  const ZGTContext *c = e.ctx();
  EXPECT_EQ(2, c->lFaceNum);
  ASSERT_NE(nullptr, c->prtFaces);
  EXPECT_NE(rects, c->prtFaces);
  EXPECT_EQ(60, c->prtFaces[1].right);
  EXPECT_EQ(nullptr, c->plOrients);
  EXPECT_EQ(nullptr, c->pPointLists);
  EXPECT_EQ(GT31_FMT_YUYV, c->image.dwFormat);
  EXPECT_EQ(px.data(), c->image.pBuffer);
  MPOINT pts[95] = {};
  FacePointList lists[2] = {{pts, 95}, {pts, 16}};
  MLong orients[2] = {0, 90};
  ZGTFaceList full{rects, orients, lists, 2};
  ASSERT_EQ(0, ZGT_ResetFacesInImage(e.h, &img, &full));
  EXPECT_EQ(90, c->plOrients[1]);
  EXPECT_EQ(pts, c->pPointLists[1].pPoints);  // the points stay the caller's
  EXPECT_EQ(16, c->pPointLists[1].lPointNum);
}

TEST(ZgtEngine, MasksSetByTheCallerNeedAnImageFirst) {
  Engine e;
  std::vector<MByte> grey(16 * 12, 200);
  ZGTImage g{};
  g.lWidth = 16;
  g.lHeight = 12;
  g.dwFormat = ZGT_FMT_GRAY;
  g.lPitch0 = 16;
  g.u.pBuffer = grey.data();
  // Without an image there is no factor to give the mask.
  EXPECT_EQ(ZGT_ERR_SIZE, ZGT_SkinMaskSet(e.h, &g, nullptr));
  EXPECT_EQ(nullptr, e.ctx()->skinMask.pData);
  std::vector<MByte> px(2 * 64 * 48);
  ZGTImage img = PublicImage(px.data(), 64, 48);
  MRECT rect{0, 0, 64, 48};
  ZGTFaceList list{&rect, nullptr, nullptr, 1};
  ASSERT_EQ(0, ZGT_ResetFacesInImage(e.h, &img, &list));
  ASSERT_EQ(0, ZGT_SkinMaskSet(e.h, &g, &g));
  EXPECT_EQ(4, e.ctx()->lFactor);
  EXPECT_EQ(200, e.ctx()->skinMask.pData[5]);
  EXPECT_EQ(16, e.ctx()->regionMask.rect.right);
  EXPECT_EQ(ZGT_ERR_NULL, ZGT_SkinMaskSet(nullptr, &g, &g));
  EXPECT_EQ(7, ZGT_SaveSkinMask(7));
}

// ---- Skin mask ------------------------------------------------------------------------------

struct FaceScene {
  afmtest::Face face = afmtest::SyntheticFace(400, 480);
  std::vector<MPOINT> pts;
  MRECT rect{70, 90, 330, 390};
  FacePointList list{};
  ZGTImage img{};
  FaceScene() {
    for (int i = 0; i < 95; ++i) pts.push_back(face.P(i));
    list = FacePointList{pts.data(), 95};
    img = PublicImage(face.yuyv.data(), face.w, face.h);
  }
  MLong Reset(MHandle e) {
    ZGTFaceList fl{&rect, nullptr, &list, 1};
    return ZGT_ResetFacesInImage(e, &img, &fl);
  }
  // Mask value at an image point.
  static MLong At(const GT31Mask &m, MLong f, MPOINT p) { return m.pData[(p.y / f) * m.lPitch + p.x / f]; }
  MPOINT Mid(int a, int b) const { return MPOINT{(pts[a].x + pts[b].x) / 2, (pts[a].y + pts[b].y) / 2}; }
};

// The face scene's masks built with a makeup engine's shapes, as the pipeline builds them.
struct ShapedScene {
  FaceScene s;
  Engine e;
  Pool makeupPool{10u << 20};
  AfmEngine *mk = nullptr;
  MLong Build(ZGTImage *skinView = nullptr, ZGTImage *regionView = nullptr) {
    MLong rc = AFM_InitialEngine(makeupPool.handle, &mk);
    if (rc == 0) rc = s.Reset(e.h);
    return rc != 0 ? rc : ZGT_SkinMaskDetect(e.h, mk, &s.img, skinView, regionView);
  }
};

TEST(ZgtSkinMask, WithTheMakeupEnginesShapes) {
  ShapedScene sc;
  FaceScene &s = sc.s;
  Engine &e = sc.e;
  ZGTImage skinView{}, regionView{};
  ASSERT_EQ(0, sc.Build(&skinView, &regionView));
  const ZGTContext *c = e.ctx();
  ASSERT_EQ(2, c->lFactor);  // 200 x 240 = 48,000 mask pixels
  const GT31Mask &skin = c->skinMask;
  EXPECT_EQ(200, skin.lWidth);
  EXPECT_EQ(skin.pData, skinView.u.pBuffer);
  EXPECT_EQ(ZGT_FMT_GRAY, skinView.dwFormat);
  EXPECT_EQ(c->regionMask.pData, regionView.u.pBuffer);
  const MPOINT cheek = s.Mid(3, 67), leftEye = s.Mid(39, 45), mouth = s.Mid(75, 81), brow = s.Mid(21, 22);
  EXPECT_GT(FaceScene::At(skin, 2, cheek), 200);
  EXPECT_LT(FaceScene::At(skin, 2, leftEye), 60);
  EXPECT_LT(FaceScene::At(skin, 2, mouth), 60);
  // The brow curve runs near its key points: the lowest value around them.
  MLong browMin = 255;
  for (MLong dy = -8; dy <= 8; ++dy) browMin = std::min(browMin, FaceScene::At(skin, 2, MPOINT{brow.x, brow.y + dy}));
  EXPECT_LT(browMin, 110);  // a 5-pixel line of 0, box-smoothed over 8
  // The region mask is the skin mask cut along lines beside the nose: never above it, and well below
  // it on the cut from the nose wing to beside the mouth.
  const GT31Mask &region = c->regionMask;
  for (MLong y = 0; y < skin.lHeight; ++y)
    for (MLong x = 0; x < skin.lWidth; ++x)
      ASSERT_LE(region.pData[y * region.lPitch + x], skin.pData[y * skin.lPitch + x] + 1) << x << "," << y;
  const MPOINT A{s.pts[75].x - (s.pts[81].x - s.pts[75].x) / 4, s.pts[75].y - (s.pts[81].y - s.pts[75].y) / 4};
  const MPOINT onCut = MPOINT{(s.pts[67].x + A.x) / 2, (s.pts[67].y + A.y) / 2};
  EXPECT_LT(FaceScene::At(region, 2, onCut), FaceScene::At(skin, 2, onCut) - 60);
  // The masks are kept as built: a second call changes nothing (it neither rebuilds nor smooths
  // again), so an effect sees the same mask whatever ran before it.
  const std::vector<MByte> before(skin.pData, skin.pData + skin.lPitch * skin.lHeight);
  const MRECT rect = skin.rect;
  ASSERT_EQ(0, ZGT_SkinMaskDetect(e.h, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(before, std::vector<MByte>(skin.pData, skin.pData + skin.lPitch * skin.lHeight));
  EXPECT_EQ(rect.left, skin.rect.left);
  EXPECT_EQ(rect.bottom, skin.rect.bottom);
}

// Smoothing the mask carries the skin around the mouth and the eyes back over them; where the
// makeup engine's mouth or eye mask is full, the kept masks stay 0, and whitening, which pulls
// what the mask covers towards the skin's tone, leaves the lips alone.
TEST(ZgtSkinMask, FeaturesTakenOutStayOutOnceSmoothed) {
  ShapedScene sc;
  FaceScene &s = sc.s;
  Engine &e = sc.e;
  ASSERT_EQ(0, sc.Build());
  AfmEngine *mk = sc.mk;
  const ZGTContext *c = e.ctx();
  const MLong f = c->lFactor;
  AfmAreaMask mouth{}, le{}, re{};
  ASSERT_EQ(0, AFM_GetMouthMask(mk, &mouth));
  ASSERT_EQ(0, AFM_GetEyeMask(mk, &le, &re));
  // The feature's value under a mask pixel, sampled as the build subtracts it.
  auto full = [&](const AfmAreaMask &a, MLong x, MLong y) {
    const MLong ax = (x - a.rt.left / f) * f, ay = (y - a.rt.top / f) * f;
    if (x < a.rt.left / f || y < a.rt.top / f || ax >= a.rt.right - a.rt.left || ay >= a.rt.bottom - a.rt.top)
      return false;
    return a.pData[ay * a.lPitch + ax] == 255;
  };
  MLong inside = 0, left = 0;
  for (const GT31Mask *m : {&c->skinMask, &c->regionMask})
    for (MLong y = 0; y < m->lHeight; ++y)
      for (MLong x = 0; x < m->lWidth; ++x)
        if (full(mouth, x, y) || full(le, x, y) || full(re, x, y)) {
          ++inside;
          left += m->pData[y * m->lPitch + x] != 0;
        }
  ASSERT_GT(inside, 100);
  EXPECT_EQ(left, 0) << "of " << inside << " mask pixels under a full feature";
  // Whitening and the pull towards the skin's tone: lip pixels whose mask cells are all under the
  // full mouth keep their colour.
  const std::vector<MByte> before = s.face.yuyv;
  ASSERT_EQ(0, ZGT_SetSkinComplexionLevel(e.h, 80, 60));
  ASSERT_EQ(0, ZGT_SkinComplexion(e.h, &s.img, &s.img, 0));
  MLong lips = 0, changed = 0;
  for (MLong y = 0; y + 2 * f < s.face.h; ++y)
    for (MLong x = 0; x + 2 * f < s.face.w; x += 2) {
      const MLong cx = x / f, cy = y / f;
      if (!(full(mouth, cx, cy) && full(mouth, cx + 1, cy) && full(mouth, cx, cy + 1) && full(mouth, cx + 1, cy + 1) &&
            full(mouth, cx + 2, cy) && full(mouth, cx + 2, cy + 1)))
        continue;
      ++lips;
      const size_t o = (size_t)y * 2 * s.face.w + 2 * x;
      changed += std::memcmp(&before[o], &s.face.yuyv[o], 4) != 0;
    }
  ASSERT_GT(lips, 50);
  EXPECT_EQ(changed, 0) << "of " << lips << " pixel pairs on the lips";
}

TEST(ZgtSkinMask, FixedCutsAndTheFadeBelowTheMouth) {
  FaceScene s;
  Engine e;
  ASSERT_EQ(0, s.Reset(e.h));
  ASSERT_EQ(0, ZGT_SkinMaskDetect(e.h, nullptr, nullptr, nullptr, nullptr));
  const GT31Mask &skin = e.ctx()->skinMask;
  const MPOINT cheek = s.Mid(3, 67), leftEye = s.Mid(39, 45), mouth = s.Mid(75, 81);
  // Lines through eyes and mouth lower the mask to 64 before smoothing.
  EXPECT_GT(FaceScene::At(skin, 2, cheek), 200);
  EXPECT_LT(FaceScene::At(skin, 2, leftEye), 150);
  EXPECT_LT(FaceScene::At(skin, 2, mouth), 150);
  // Below the mouth the mask fades towards the chin.
  const MLong chinY = s.pts[9].y;
  MLong prev = 256;
  int falls = 0;
  MLong lipBottom = 0;
  for (int i = 75; i < 95; ++i) lipBottom = std::max(lipBottom, s.pts[i].y);
  for (MLong y = lipBottom + 12; y < chinY - 4; y += 8) {
    const MLong v = FaceScene::At(skin, 2, MPOINT{mouth.x + 20, y});
    EXPECT_LE(v, prev + 2) << y;
    falls += v < prev;
    prev = v;
  }
  EXPECT_GE(falls, 2);
  EXPECT_LT(prev, 128);
}

TEST(ZgtSkinMask, SixteenPointsFirstFaceTakesTheFixedCuts) {
  FaceScene s;
  // The 16-point list of the same face (the points that layout keeps).
  const int from95[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  std::vector<MPOINT> p16;
  for (int k : from95) p16.push_back(s.pts[k]);
  p16.push_back(s.Mid(67, 70));
  FacePointList l16{p16.data(), 16};
  Engine e;
  Pool makeupPool(10u << 20);
  AfmEngine *mk = nullptr;
  ASSERT_EQ(0, AFM_InitialEngine(makeupPool.handle, &mk));
  ZGTFaceList fl{&s.rect, nullptr, &l16, 1};
  ASSERT_EQ(0, ZGT_ResetFacesInImage(e.h, &s.img, &fl));
  ASSERT_EQ(0, ZGT_SkinMaskDetect(e.h, mk, nullptr, nullptr, nullptr));
  const GT31Mask &skin = e.ctx()->skinMask;
  EXPECT_LT(FaceScene::At(skin, 2, s.Mid(39, 45)), 150);
  EXPECT_GT(FaceScene::At(skin, 2, s.Mid(3, 67)), 200);
}

TEST(ZgtSkinMask, FailuresAreReportedAndNothingHalfBuiltIsKept) {
  FaceScene s;
  Engine e;
  EXPECT_EQ(ZGT_ERR_NULL, ZGT_SkinMaskDetect(nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ZGT_ERR_NO_FACE, ZGT_SkinMaskDetect(e.h, nullptr, &s.img, nullptr, nullptr));
  // A pool that holds the engine and the faces but not the extraction's work.
  Engine small(200u << 10);
  ASSERT_EQ(0, s.Reset(small.h));
  EXPECT_NE(0, ZGT_SkinMaskDetect(small.h, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, small.ctx()->skinMask.pData);
  EXPECT_EQ(nullptr, small.ctx()->regionMask.pData);
}

// A contour whose mouth line lies beyond the photo's edges: the fade walk starts on the mask's
// last (first) row instead of reading rows that do not exist.
TEST(ZgtSkinMask, MouthOutsideThePhotoFadesFromTheEdgeRow) {
  for (MLong shift : {1000, -1000}) {
    FaceScene s;
    s.pts[75].y += shift;
    s.pts[81].y += shift;
    Engine e;
    ASSERT_EQ(0, s.Reset(e.h));
    ASSERT_EQ(0, ZGT_SkinMaskDetect(e.h, nullptr, nullptr, nullptr, nullptr));
    EXPECT_NE(nullptr, e.ctx()->skinMask.pData);
  }
}

TEST(ZgtSkinMask, FactorKeepsTheMaskWithin65536Pixels) {
  struct Case {
    MLong w, h, f;
  };
  const Case cases[] = {{640, 480, 4}, {512, 512, 2}, {100, 100, 2}, {2000, 1500, 8}};
  for (const Case &k : cases) {
    Engine e(24u << 20);
    std::vector<MByte> px(2 * k.w * k.h, 128);
    ZGTImage img = PublicImage(px.data(), k.w, k.h);
    MRECT rect{k.w / 4, k.h / 4, 3 * k.w / 4, 3 * k.h / 4};
    ZGTFaceList fl{&rect, nullptr, nullptr, 1};
    ASSERT_EQ(0, ZGT_ResetFacesInImage(e.h, &img, &fl));
    ZGT_SkinMaskDetect(e.h, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(k.f, e.ctx()->lFactor) << k.w << "x" << k.h;
  }
}

}  // namespace
