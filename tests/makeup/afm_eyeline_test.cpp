// Eye liner and eye lashes on the synthetic face: they darken only where the templates' strokes land,
// the right eye gets the mirror image, the lower stroke is optional, and the refusals.
#include "afm_effect_util.h"

using namespace afmtest;

namespace {

enum class Kind { Liner, Lashes };

struct StrokeApi {
  MLong (*setIntensity)(AfmEngine *, MLong);
  MLong (*setColour)(AfmEngine *, MDWord);
  MLong (*enableLower)(AfmEngine *, MLong);
  MLong (*setUpper)(AfmEngine *, const AfmModel *);
  MLong (*setLower)(AfmEngine *, const AfmModel *);
  MLong (*apply)(AfmEngine *, const ASVLOFFSCREEN *);
  MLong (*area)(AfmEngine *, MRECT *, MRECT *);
  const char *dir, *upper, *lower;
};

const StrokeApi kLiner = {AFM_SetEyeLineIntensity, AFM_SetEyeLineColor,      AFM_EnableLowerEyeLine,
                          AFM_SetUpperEyeLineModel, AFM_SetLowerEyeLineModel, AFM_EyeLine,
                          AFM_GetEyeLineArea,       "EyeLine",                "liner_upper",
                          "liner_lower"};
const StrokeApi kLashes = {AFM_SetLashIntensity,      AFM_SetEyeLashColor,      AFM_EnableLowerEyeLash,
                           AFM_SetUpperEyeLashModel, AFM_SetLowerEyeLashModel, AFM_EyeLash,
                           AFM_GetEyeLashArea,       "EyeLash",                "lash_upper",
                           "lash_lower"};

struct StrokeFixture : ::testing::TestWithParam<Kind> {
  EngineOnFace f{SyntheticFace()};
  const StrokeApi &api = GetParam() == Kind::Liner ? kLiner : kLashes;
  LoadedModel upper, lower;
  void SetUp() override {
    ASSERT_TRUE(LoadTemplate(TemplateDir(api.dir), api.upper, &upper));
    ASSERT_TRUE(LoadTemplate(TemplateDir(api.dir), api.lower, &lower));
    ASSERT_EQ(api.setUpper(f.e, &upper.model), 0);
    ASSERT_EQ(api.setLower(f.e, &lower.model), 0);
    ASSERT_EQ(api.setColour(f.e, 0x000000), 0);
  }
  MLong Apply(MLong intensity, MLong lowerOn = 1) {
    f.Reset();
    api.setIntensity(f.e, intensity);
    api.enableLower(f.e, lowerOn);
    ASVLOFFSCREEN img = f.Image();
    return api.apply(f.e, &img);
  }
  // The eye's target triple for a template: corners around the lid middle; the right eye from its
  // outer (third) point.
  void Triple(int side, bool low, MPOINT out[3]) const {
    const MPOINT *eye = side == 0 ? f.e->leftEye : f.e->rightEye;
    out[0] = side == 0 ? eye[0] : eye[2];
    out[1] = low ? eye[3] : eye[1];
    out[2] = side == 0 ? eye[2] : eye[0];
  }
  // True when face pixel (x, y) lies on or next to a stroke of a template placed on an eye: the pixel
  // is carried back into the template (mirrored for the right eye) by the tests' own affine map and
  // a dark template pixel must lie within 1.5 template pixels per face pixel of it.
  bool OnStroke(const LoadedModel &m, bool low, MLong x, MLong y) const {
    const MLong w = m.model.image.i32Width, h = m.model.image.i32Height;
    for (int side = 0; side < 2; ++side) {
      MPOINT keys[3], face[3];
      for (int i = 0; i < 3; ++i) keys[i] = m.keys[i];
      if (side == 1)
        for (MPOINT &k : keys) k.x = w - 1 - k.x;
      Triple(side, low, face);
      const Affine2 back = Affine2::From(face, keys);
      const double scale = std::hypot(back.a, back.d) + std::hypot(back.b, back.e);
      const int reach = (int)std::ceil(1.5 * std::max(1.0, scale)) + 1;
      double tx, ty;
      back.Map(x + 0.5, y + 0.5, &tx, &ty);
      for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
          MLong px = (MLong)std::floor(tx) + dx, py = (MLong)std::floor(ty) + dy;
          if (side == 1) px = w - 1 - px;
          if (px < 0 || py < 0 || px >= w || py >= h) continue;
          if (m.planes[0][py * w + px] < 250) return true;
        }
    }
    return false;
  }
};

TEST_P(StrokeFixture, ZeroIntensityIsBitIdentical) {
  ASSERT_EQ(Apply(0), 0);
  EXPECT_EQ(f.face.yuyv, f.original);
  ASSERT_EQ(Apply(-5), 0);
  EXPECT_EQ(f.face.yuyv, f.original);
}

TEST_P(StrokeFixture, DarkensOnlyWhereTheStrokesLand) {
  ASSERT_EQ(Apply(100), 0);
  const auto changed = f.ChangedPixels();
  ASSERT_GT(changed.size(), 100u);
  MRECT l, r;
  ASSERT_EQ(api.area(f.e, &l, &r), 0);
  MLong darker = 0;
  for (const MPOINT &p : changed) {
    ASSERT_TRUE(Inside(l, p.x, p.y, 2) || Inside(r, p.x, p.y, 2)) << p.x << "," << p.y;
    const int dy = LumaAt(f.face.yuyv, f.face.w, p.x, p.y) - LumaAt(f.original, f.face.w, p.x, p.y);
    ASSERT_LE(dy, 1) << "black never lightens, " << p.x << "," << p.y;
    if (dy >= -2) continue;  // shared chroma of a pair, or a faint edge
    ++darker;
    ASSERT_TRUE(OnStroke(upper, false, p.x, p.y) || OnStroke(lower, true, p.x, p.y)) << p.x << "," << p.y;
  }
  EXPECT_GT(darker, (MLong)changed.size() / 3);
}

TEST_P(StrokeFixture, ChangeGrowsWithIntensity) {
  double last = 0;
  for (MLong intensity : {5, 25, 50, 75, 100}) {
    ASSERT_EQ(Apply(intensity), 0);
    const double d = TotalChange(f.face.yuyv, f.original);
    EXPECT_GT(d, last) << intensity;
    last = d;
  }
}

// The face is symmetric: every darkened pixel of the left eye has its mirror partner on the right eye.
// The lashes' template is shrunk on a grid of whole pixels before it is placed, and the mirrored
// template's grid falls differently, so their partner may sit one pixel away.
TEST_P(StrokeFixture, RightEyeIsTheMirrorOfTheLeft) {
  ASSERT_EQ(Apply(100), 0);
  const int reach = GetParam() == Kind::Lashes ? 1 : 0;
  auto delta = [&](MLong x, MLong y) {
    return LumaAt(f.face.yuyv, f.face.w, x, y) - LumaAt(f.original, f.face.w, x, y);
  };
  MLong compared = 0, off = 0;
  for (const MPOINT &p : f.ChangedPixels()) {
    if (p.x >= f.face.w / 2) continue;
    const int dl = delta(p.x, p.y);
    int best = 1 << 20;
    for (int dy = -reach; dy <= reach; ++dy)
      for (int dx = -reach; dx <= reach; ++dx) best = std::min(best, std::abs(dl - delta(f.face.w - 1 - p.x + dx, p.y + dy)));
    ++compared;
    off += best > 8;
  }
  EXPECT_GT(compared, 50);
  EXPECT_LT(off, compared / 10 + 1);
  MRECT l, r;
  ASSERT_EQ(api.area(f.e, &l, &r), 0);
  EXPECT_NEAR(r.left, f.face.w - 1 - l.right, 2);
  EXPECT_NEAR(r.right, f.face.w - 1 - l.left, 2);
  EXPECT_EQ(r.top, l.top);
}

// The lower stroke takes part only when it is switched on and has a template; a template the effect
// leaves out is not asked for by the area either.
TEST_P(StrokeFixture, TheLowerStrokeIsOptional) {
  ASSERT_EQ(Apply(100, 1), 0);
  const std::vector<MByte> both = f.face.yuyv;
  MRECT lb, rb, lu, ru;
  ASSERT_EQ(api.area(f.e, &lb, &rb), 0);
  ASSERT_EQ(Apply(100, 0), 0);
  const std::vector<MByte> upperOnly = f.face.yuyv;
  EXPECT_NE(both, upperOnly);
  ASSERT_EQ(api.area(f.e, &lu, &ru), 0);
  EXPECT_GT(lb.bottom, lu.bottom) << "the lower template reaches below the upper one";
  // Switched on without a lower template: the upper stroke alone, and its area.
  AfmModel none{};
  ASSERT_EQ(api.setLower(f.e, &none), 0);
  ASSERT_EQ(Apply(100, 1), 0);
  EXPECT_EQ(f.face.yuyv, upperOnly);
  MRECT l, r;
  ASSERT_EQ(api.area(f.e, &l, &r), 0);
  EXPECT_EQ(std::memcmp(&l, &lu, sizeof l), 0);
  // Switched off with a broken lower template: nothing of it is used or asked for.
  AfmModel broken = lower.model;
  broken.lKeyPointNum = 2;
  ASSERT_EQ(api.setLower(f.e, &broken), 0);
  ASSERT_EQ(Apply(100, 0), 0);
  EXPECT_EQ(f.face.yuyv, upperOnly);
  ASSERT_EQ(api.area(f.e, &l, &r), 0);
  // Switched on, the broken lower template fails after the upper stroke was drawn.
  EXPECT_EQ(Apply(100, 1), AFM_ERR_POINT_COUNT);
  EXPECT_EQ(f.face.yuyv, upperOnly);
  EXPECT_EQ(api.area(f.e, &l, &r), AFM_ERR_AREA_POINTS);
}

TEST_P(StrokeFixture, Refusals) {
  ASVLOFFSCREEN img = f.Image();
  EXPECT_EQ(api.apply(nullptr, &img), AFM_ERR_NULL);
  EXPECT_EQ(api.apply(f.e, nullptr), AFM_ERR_NULL);
  EXPECT_EQ(api.area(nullptr, nullptr, nullptr), AFM_ERR_NULL);
  EXPECT_EQ(api.setUpper(nullptr, &upper.model), AFM_ERR_NULL);
  api.setIntensity(f.e, 80);
  AfmModel twoKeys = upper.model;
  twoKeys.lKeyPointNum = 2;
  ASSERT_EQ(api.setUpper(f.e, &twoKeys), 0);
  EXPECT_EQ(api.apply(f.e, &img), AFM_ERR_POINT_COUNT);
  AfmModel colour = upper.model;
  colour.image.u32PixelArrayFormat = AFM_FMT_GRAY2;
  ASSERT_EQ(api.setUpper(f.e, &colour), 0);
  EXPECT_EQ(api.apply(f.e, &img), AFM_ERR_MODEL_FORMAT);
  EXPECT_EQ(f.face.yuyv, f.original);
  // No template at all: nothing drawn, nothing to report.
  EngineOnFace g{SyntheticFace()};
  ASVLOFFSCREEN gi = g.Image();
  EXPECT_EQ(api.apply(g.e, &gi), 0);
  EXPECT_EQ(g.face.yuyv, g.original);
  MRECT l, r;
  EXPECT_NE(api.area(g.e, &l, &r), 0);
  // A short outline has no eye points.
  std::vector<MLong> sixteen(32, 10);
  ASSERT_EQ(AFM_SetInputFaceOutline(g.e, sixteen.data(), 16), 0);
  ASSERT_EQ(api.setUpper(g.e, &upper.model), 0);
  EXPECT_EQ(api.apply(g.e, &gi), AFM_ERR_NO_POINTS);
  EXPECT_EQ(api.area(g.e, &l, &r), AFM_ERR_NO_POINTS);
}

INSTANTIATE_TEST_SUITE_P(Both, StrokeFixture, ::testing::Values(Kind::Liner, Kind::Lashes),
                         [](const auto &info) { return info.param == Kind::Liner ? "Liner" : "Lashes"; });

// A template with one black block on white: the white ground leaves the face as it is, the block
// colours it at full strength (i * 256 / 100, 256 at 100).
TEST(StrokeTemplate, WhiteGroundKeepsTheFaceAndBlackColoursAtFullStrength) {
  for (Kind kind : {Kind::Liner, Kind::Lashes}) {
    const StrokeApi &api = kind == Kind::Liner ? kLiner : kLashes;
    EngineOnFace f{SyntheticFace()};
    const MLong w = 64, h = 32;
    std::vector<MByte> plane(w * h, 255);
    for (MLong y = 4; y < 12; ++y)
      for (MLong x = 20; x < 44; ++x) plane[y * w + x] = 0;
    std::vector<MPOINT> keys = {{0, 24}, {32, 6}, {63, 24}};
    const AfmModel m = GreyModel(plane, w, h, keys);
    ASSERT_EQ(api.setUpper(f.e, &m), 0);
    ASSERT_EQ(api.setColour(f.e, 0x000000), 0);
    ASSERT_EQ(api.setIntensity(f.e, 100), 0);
    ASVLOFFSCREEN img = f.Image();
    ASSERT_EQ(api.apply(f.e, &img), 0);
    // Multiplying by black at full strength makes the block's pixels black; nothing changes away from
    // the two upper lids, where the block lands.
    const MLong cx = f.e->leftEye[1].x;
    MLong black = 0, farAway = 0, moved = 0;
    for (MLong y = 0; y < f.face.h; ++y)
      for (MLong x = 0; x < f.face.w; ++x) {
        const int a = LumaAt(f.face.yuyv, f.face.w, x, y), b = LumaAt(f.original, f.face.w, x, y);
        if (a == b) continue;
        ++moved;
        black += a <= 20;
        farAway += std::abs(x - cx) > 60 && std::abs(x - (f.face.w - 1 - cx)) > 60;
      }
    EXPECT_GT(black, 40) << (kind == Kind::Liner ? "liner" : "lashes");
    EXPECT_EQ(farAway, 0);
    EXPECT_LT(moved, 2 * 24 * 8 * 4);
  }
}

// Strength (i * 256) / 100 (256 at 100, 2 at 1) on the pixel pair at the upper-lid point, which the
// placed black block covers fully: multiplying by black folds to Y' = (Y ((256 - s) 256 + s)) >> 16 and
// the same for each chroma offset.
TEST(StrokeTemplate, AFullyCoveredPairTakesTheStatedStrength) {
  for (Kind kind : {Kind::Liner, Kind::Lashes}) {
    const StrokeApi &api = kind == Kind::Liner ? kLiner : kLashes;
    const MLong w = 64, h = 32;
    std::vector<MByte> plane(w * h, 255);
    for (MLong y = 4; y < 29; ++y)
      for (MLong x = 12; x < 53; ++x) plane[y * w + x] = 0;
    std::vector<MPOINT> keys = {{0, 30}, {32, 16}, {63, 30}};
    const AfmModel m = GreyModel(plane, w, h, keys);
    for (const auto &[intensity, s] : std::vector<std::pair<MLong, MLong>>{{100, 256}, {99, 253}, {50, 128}, {1, 2}}) {
      SCOPED_TRACE(testing::Message() << (kind == Kind::Liner ? "liner " : "lashes ") << intensity);
      EngineOnFace f{SyntheticFace()};
      ASSERT_EQ(api.setUpper(f.e, &m), 0);
      ASSERT_EQ(api.setColour(f.e, 0x000000), 0);
      ASSERT_EQ(api.setIntensity(f.e, intensity), 0);
      ASVLOFFSCREEN img = f.Image();
      ASSERT_EQ(api.apply(f.e, &img), 0);
      const MPOINT lid = f.e->leftEye[1];
      const MByte *before = f.original.data() + lid.y * 2 * f.face.w + 2 * (lid.x & ~1);
      const MByte *after = f.face.yuyv.data() + lid.y * 2 * f.face.w + 2 * (lid.x & ~1);
      const MLong k = (256 - s) * 256 + s;
      EXPECT_EQ(after[0], (before[0] * k) >> 16);
      EXPECT_EQ(after[2], (before[2] * k) >> 16);
      EXPECT_EQ(after[1], (((before[1] - 128) * k) >> 16) + 128);
      EXPECT_EQ(after[3], (((before[3] - 128) * k) >> 16) + 128);
    }
  }
}

}  // namespace
