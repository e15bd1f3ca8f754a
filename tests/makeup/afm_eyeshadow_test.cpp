// Eye shadow and glitter on the synthetic face: where they paint, how strongly, the mirror image on
// the right eye, the eyes left free, multi-plane templates and the refusals.
#include "afm_effect_util.h"

using namespace afmtest;

namespace {

struct ShadowFixture : ::testing::Test {
  EngineOnFace f{SyntheticFace()};
  LoadedModel soft, trio, mark, glitter;
  void SetUp() override {
    ASSERT_TRUE(LoadTemplate(TemplateDir("EyeShadow"), "shadow_soft", &soft));
    ASSERT_TRUE(LoadTemplate(TemplateDir("EyeShadow"), "shadow_trio", &trio));
    ASSERT_TRUE(LoadTemplate(TemplateDir("EyeShadow"), "shadow_mark", &mark));
    ASSERT_TRUE(LoadTemplate(TemplateDir("EyeShadow"), "glitter_lid", &glitter));
    ASSERT_EQ(AFM_SetEyeShadowModel(f.e, &soft.model), 0);
    ASSERT_EQ(AFM_SetEyeShadowMultiColor(f.e, soft.colours.data(), 1), 0);
  }
  MLong Apply(MLong intensity, MLong glitterIntensity = 0) {
    f.Reset();
    AFM_SetEyeShadowIntensity(f.e, intensity);
    AFM_SetEyeGlitterIntensity(f.e, glitterIntensity);
    ASVLOFFSCREEN img = f.Image();
    return AFM_EyeShadow(f.e, &img);
  }
  MPOINT Eye(int side, int k) const { return side == 0 ? f.e->leftEye[k] : f.e->rightEye[k]; }
};

// ---- A reference written from the effect's description, on the toolkit's calls ----

MPOINT Above(const MPOINT &a, const MPOINT &b) {
  return MPOINT{(a.x + b.x) / 2 + (b.y - a.y) / 2, (a.y + b.y) / 2 + (a.x - b.x) / 2};
}

// Template frame A, C, B, lower-lid point.
void TemplateFrame(const MPOINT *k, MPOINT out[4]) {
  out[0] = k[0];
  out[2] = k[1];
  out[1] = Above(k[0], k[1]);
  const MPOINT s0 = {-4, 52}, s2 = {200, 60}, low = {94, 88};
  const MPOINT S[3] = {s0, Above(s0, s2), s2}, T[3] = {out[0], out[1], out[2]};
  afmDeformPtByThreePts(&out[3], &low, S, T);
}

// One eye: the template (already mirrored for the right eye) and its frame placed on the eye, the
// right eye taking the template's first corner at its third point.
void ReferenceEye(MHandle h, ASVLOFFSCREEN *img, const AfmAreaMask &tmpl, const MPOINT *t, const MPOINT *eye,
                  bool right, const AfmAreaMask &eyeMask, MDWord colour, MLong s) {
  const MPOINT a = right ? eye[2] : eye[0], b = right ? eye[0] : eye[2], c = Above(eye[0], eye[2]);
  const MPOINT Tu[3] = {t[0], t[1], t[2]}, Fu[3] = {a, c, b}, Tl[3] = {t[0], t[3], t[2]}, Fl[3] = {a, eye[3], b};
  MRECT ru, rl, r;
  afmDeformRectByThreePts(&ru, &tmpl.rt, Tu, Fu);
  afmDeformRectByThreePts(&rl, &tmpl.rt, Tl, Fl);
  afmRectUnion(&r, &ru, &rl);
  AfmAreaMask up, lo;
  ASSERT_EQ(afmAreaMaskCreate(h, &up, &r), 0);
  ASSERT_EQ(afmAreaMaskCreate(h, &lo, &r), 0);
  afmAreaMaskSet(&up, 0);
  afmAreaMaskSet(&lo, 0);
  afmDeformMaskByThreePts(h, &tmpl, Tu, Fu, &up, nullptr, 0);
  afmDeformMaskByThreePts(h, &tmpl, Tl, Fl, &lo, nullptr, 0);
  for (MLong y = r.top; y < r.bottom; ++y)
    for (MLong x = r.left; x < r.right; ++x) {
      MByte &m = up.pData[(y - r.top) * up.lPitch + (x - r.left)];
      if ((int64_t)(eye[0].y - eye[2].y) * (x - eye[0].x) - (int64_t)(eye[0].x - eye[2].x) * (y - eye[0].y) > 0)
        m = lo.pData[(y - r.top) * lo.lPitch + (x - r.left)];
      const int ev = MaskAt(eyeMask, x, y);
      m = (MByte)std::max(0, m - ev);
    }
  afmImgColorByMask(img, &up, colour, s, 48);
  afmAreaMaskRelease(h, &lo);
  afmAreaMaskRelease(h, &up);
}

void ReferenceShadow(MHandle h, ASVLOFFSCREEN *img, const AfmModel &m, const MPOINT *left, const MPOINT *right,
                     const AfmAreaMask &le, const AfmAreaMask &re, MDWord colour, MLong s) {
  const MLong w = m.image.i32Width, hh = m.image.i32Height;
  std::vector<MByte> copy((size_t)w * hh);
  for (MLong y = 0; y < hh; ++y) std::memcpy(&copy[y * w], m.image.ppu8Plane[0] + y * m.image.pi32Pitch[0], w);
  AfmAreaMask tmpl = {copy.data(), w, {0, 0, w, hh}};
  MPOINT t[4];
  TemplateFrame(m.pKeyPoints, t);
  ReferenceEye(h, img, tmpl, t, left, false, le, colour, s);
  for (MLong y = 0; y < hh; ++y) std::reverse(copy.begin() + y * w, copy.begin() + (y + 1) * w);
  for (MPOINT &p : t) p.x = w - 1 - p.x;
  ReferenceEye(h, img, tmpl, t, right, true, re, colour, s);
}

TEST_F(ShadowFixture, MatchesTheReferenceAtItsStrengths) {
  AfmAreaMask le, re;
  ASSERT_EQ(AFM_GetEyeMask(f.e, &le, &re), 0);
  // Strength (i * 21760) / 10000: 217 at 100, 108 at 50, 2 at 1.
  for (const auto &[intensity, strength] : std::vector<std::pair<MLong, MLong>>{{100, 217}, {50, 108}, {1, 2}}) {
    ASSERT_EQ(Apply(intensity), 0);
    std::vector<MByte> expect = f.original;
    Face ref = f.face;
    ref.yuyv = expect;
    ASVLOFFSCREEN img = ref.Image();
    img.u32PixelArrayFormat = AFM_IFMT_YUYV;
    ReferenceShadow(f.pool.handle, &img, soft.model, f.e->leftEye, f.e->rightEye, le, re, soft.colours[0], strength);
    EXPECT_EQ(f.face.yuyv, ref.yuyv) << intensity;
  }
}

TEST_F(ShadowFixture, ZeroIntensityIsBitIdentical) {
  ASSERT_TRUE(AFM_SetEyeGlitterModel(f.e, &glitter.model) == 0);
  ASSERT_EQ(Apply(0, 100), 0);  // no shadow: the glitter does not run either
  EXPECT_EQ(f.face.yuyv, f.original);
  const MLong zeros[1] = {0};
  ASSERT_EQ(AFM_SetEyeShadowMultiIntensity(f.e, zeros, 1), 0);
  ASVLOFFSCREEN img = f.Image();
  ASSERT_EQ(AFM_EyeShadow(f.e, &img), 0);
  EXPECT_EQ(f.face.yuyv, f.original);
}

TEST_F(ShadowFixture, PaintsOnlyTheLidsAroundTheEyesAndNeverTheEyes) {
  ASSERT_EQ(Apply(100), 0);
  MRECT l, r;
  ASSERT_EQ(AFM_GetEyeShadowArea(f.e, &l, &r), 0);
  const auto changed = f.ChangedPixels();
  EXPECT_GT(changed.size(), 400u);
  AfmAreaMask le, re;
  ASSERT_EQ(AFM_GetEyeMask(f.e, &le, &re), 0);
  for (const MPOINT &p : changed) {
    // The area getter reports the upper placement; the lower lid's own placement stays within a few
    // pixels of it (the shared chroma of a pair adds a column).
    ASSERT_TRUE(Inside(l, p.x, p.y, 4) || Inside(r, p.x, p.y, 4)) << p.x << "," << p.y;
    // Where an eye mask is full, the template is cut to nothing: only the chroma shared with a painted
    // neighbour may move, the luma keeps its value within the colour round trip.
    if (MaskAt(le, p.x, p.y) == 255 || MaskAt(re, p.x, p.y) == 255) {
      const int dy = LumaAt(f.face.yuyv, f.face.w, p.x, p.y) - LumaAt(f.original, f.face.w, p.x, p.y);
      ASSERT_LE(std::abs(dy), 1) << p.x << "," << p.y;
    }
  }
  // The shadow sits on the lids: most of it above the corner line, none below the lower lid by more
  // than a fifth of the eye's width.
  for (int side = 0; side < 2; ++side) {
    const MPOINT p0 = Eye(side, 0), p2 = Eye(side, 2), p3 = Eye(side, 3);
    MLong above = 0, all = 0;
    for (const MPOINT &p : changed) {
      if (p.x < std::min(p0.x, p2.x) - 30 || p.x > std::max(p0.x, p2.x) + 30) continue;
      ++all;
      above += p.y < (p0.y + p2.y) / 2;
      ASSERT_LT(p.y, p3.y + (p2.x - p0.x) / 5);
    }
    EXPECT_GT(above, all * 3 / 4) << side;
  }
}

TEST_F(ShadowFixture, ChangeGrowsWithIntensity) {
  double last = 0;
  for (MLong intensity : {5, 20, 40, 70, 100}) {
    ASSERT_EQ(Apply(intensity), 0);
    const double d = TotalChange(f.face.yuyv, f.original);
    EXPECT_GT(d, last) << intensity;
    last = d;
  }
}

// The asymmetric template's mark sits at the upper outer lid of the eye it is drawn for. Both eyes
// must show it at their upper outer lid: the left eye left of its middle, the right eye right of it.
TEST_F(ShadowFixture, RightEyeShowsTheMirrorImage) {
  ASSERT_EQ(AFM_SetEyeShadowModel(f.e, &mark.model), 0);
  ASSERT_EQ(Apply(100), 0);
  const auto changed = f.ChangedPixels();
  ASSERT_GT(changed.size(), 100u);
  const MLong mid = f.face.w / 2;
  MLong counts[2][2] = {{0, 0}, {0, 0}};  // [eye][outer half]
  for (const MPOINT &p : changed) {
    const int side = p.x < mid ? 0 : 1;
    const MPOINT p0 = Eye(side, 0), p2 = Eye(side, 2);
    const MLong centre = (p0.x + p2.x) / 2;
    ASSERT_LT(p.y, (p0.y + p2.y) / 2) << "the mark belongs above the eye";
    const bool outer = side == 0 ? p.x < centre : p.x > centre;
    ++counts[side][outer];
  }
  for (int side = 0; side < 2; ++side) {
    EXPECT_GT(counts[side][1], 50) << side;
    EXPECT_LT(counts[side][0], counts[side][1] / 10) << side;
  }
  // The face is symmetric, so the two marks are mirror images of each other.
  MLong compared = 0, off = 0;
  for (const MPOINT &p : changed) {
    if (p.x >= mid) continue;
    const MLong mx = f.face.w - 1 - p.x;
    const int dl = LumaAt(f.face.yuyv, f.face.w, p.x, p.y) - LumaAt(f.original, f.face.w, p.x, p.y);
    const int dr = LumaAt(f.face.yuyv, f.face.w, mx, p.y) - LumaAt(f.original, f.face.w, mx, p.y);
    ++compared;
    off += std::abs(dl - dr) > 2;
  }
  EXPECT_GT(compared, 50);
  EXPECT_LT(off, compared / 20 + 1);
  // The reported areas are mirror images too.
  MRECT l, r;
  ASSERT_EQ(AFM_GetEyeShadowArea(f.e, &l, &r), 0);
  EXPECT_NEAR(r.left, f.face.w - 1 - l.right, 2);
  EXPECT_NEAR(r.right, f.face.w - 1 - l.left, 2);
}

TEST_F(ShadowFixture, GlitterOnlyBrightensTheLidsAndFollowsTheMirror) {
  ASSERT_EQ(Apply(60), 0);
  const std::vector<MByte> shadowOnly = f.face.yuyv;
  ASSERT_EQ(AFM_SetEyeGlitterModel(f.e, &glitter.model), 0);
  ASSERT_EQ(Apply(60, 0), 0);
  EXPECT_EQ(f.face.yuyv, shadowOnly) << "glitter intensity 0 adds nothing";
  ASSERT_EQ(Apply(60, 100), 0);
  const auto sparkles = Changed(f.face.yuyv, shadowOnly, f.face.w, f.face.h);
  ASSERT_GT(sparkles.size(), 20u);
  MRECT l, r;
  ASSERT_EQ(AFM_GetEyeShadowArea(f.e, &l, &r), 0);
  MLong brighter = 0, darker = 0, perSide[2] = {0, 0};
  for (const MPOINT &p : sparkles) {
    const int d = LumaAt(f.face.yuyv, f.face.w, p.x, p.y) - LumaAt(shadowOnly, f.face.w, p.x, p.y);
    brighter += d > 0;
    darker += d < -1;
    ++perSide[p.x < f.face.w / 2 ? 0 : 1];
    ASSERT_TRUE(Inside(l, p.x, p.y, 4) || Inside(r, p.x, p.y, 4)) << p.x << "," << p.y;
  }
  EXPECT_GT(brighter, (MLong)sparkles.size() / 2);
  EXPECT_EQ(darker, 0);
  EXPECT_NEAR((double)perSide[0], (double)perSide[1], 0.2 * (perSide[0] + perSide[1]));
}

TEST_F(ShadowFixture, OnePlaneAtATimeGivesTheMultiPlanePicture) {
  ASSERT_EQ(AFM_SetEyeShadowModel(f.e, &trio.model), 0);
  ASSERT_EQ(AFM_SetEyeShadowMultiColor(f.e, trio.colours.data(), 3), 0);
  const MLong intens[3] = {70, 40, 90};
  ASSERT_EQ(AFM_SetEyeShadowMultiIntensity(f.e, intens, 3), 0);
  f.Reset();
  ASVLOFFSCREEN img = f.Image();
  ASSERT_EQ(AFM_EyeShadow(f.e, &img), 0);
  const std::vector<MByte> together = f.face.yuyv;
  EXPECT_NE(together, f.original);
  f.Reset();
  for (int k = 0; k < 3; ++k) {
    AfmModel one = trio.model;
    one.image.u32PixelArrayFormat = 0x11;
    one.image.ppu8Plane[0] = trio.model.image.ppu8Plane[k];
    ASSERT_EQ(AFM_SetEyeShadowModel(f.e, &one), 0);
    ASSERT_EQ(AFM_SetEyeShadowMultiColor(f.e, &trio.colours[k], 1), 0);
    ASSERT_EQ(AFM_SetEyeShadowIntensity(f.e, intens[k]), 0);
    ASSERT_EQ(AFM_EyeShadow(f.e, &img), 0);
  }
  EXPECT_EQ(f.face.yuyv, together);
}

TEST_F(ShadowFixture, Refusals) {
  ASVLOFFSCREEN img = f.Image();
  EXPECT_EQ(AFM_EyeShadow(nullptr, &img), AFM_ERR_NULL);
  EXPECT_EQ(AFM_EyeShadow(f.e, nullptr), AFM_ERR_NULL);
  EXPECT_EQ(AFM_GetEyeShadowArea(nullptr, nullptr, nullptr), AFM_ERR_NULL);
  AFM_SetEyeShadowIntensity(f.e, 80);
  // Plane count and colour count differ: refused before anything is painted.
  ASSERT_EQ(AFM_SetEyeShadowModel(f.e, &trio.model), 0);
  ASSERT_EQ(AFM_SetEyeShadowMultiColor(f.e, trio.colours.data(), 2), 0);
  EXPECT_EQ(AFM_EyeShadow(f.e, &img), AFM_ERR_COLOR_COUNT);
  // Key points other than two, and the committed template without key points.
  AfmModel three = soft.model;
  MPOINT pts[3] = {soft.keys[0], soft.keys[1], soft.keys[1]};
  three.pKeyPoints = pts;
  three.lKeyPointNum = 3;
  ASSERT_EQ(AFM_SetEyeShadowModel(f.e, &three), 0);
  ASSERT_EQ(AFM_SetEyeShadowMultiColor(f.e, soft.colours.data(), 1), 0);
  EXPECT_EQ(AFM_EyeShadow(f.e, &img), AFM_ERR_POINT_COUNT);
  MRECT l, r;
  EXPECT_EQ(AFM_GetEyeShadowArea(f.e, &l, &r), AFM_ERR_POINT_COUNT);
  LoadedModel noKeys;
  ASSERT_TRUE(LoadTemplate(TemplateDir("EyeShadow"), "shadow_no_keys", &noKeys));
  EXPECT_EQ(noKeys.model.lKeyPointNum, 0);
  ASSERT_EQ(AFM_SetEyeShadowModel(f.e, &noKeys.model), 0);
  EXPECT_EQ(AFM_EyeShadow(f.e, &img), AFM_ERR_POINT_COUNT);
  EXPECT_EQ(f.face.yuyv, f.original);
  // No eye points: a short outline.
  EngineOnFace g{SyntheticFace()};
  std::vector<MLong> sixteen(32, 10);
  ASSERT_EQ(AFM_SetInputFaceOutline(g.e, sixteen.data(), 16), 0);
  ASSERT_EQ(AFM_SetEyeShadowModel(g.e, &soft.model), 0);
  ASVLOFFSCREEN gi = g.Image();
  EXPECT_EQ(AFM_EyeShadow(g.e, &gi), AFM_ERR_NO_POINTS);
  EXPECT_EQ(AFM_GetEyeShadowArea(g.e, &l, &r), AFM_ERR_NO_POINTS);
  // No template at all: the default colour count (1) differs from the missing model's planes (0).
  EngineOnFace h{SyntheticFace()};
  ASVLOFFSCREEN hi = h.Image();
  EXPECT_EQ(AFM_EyeShadow(h.e, &hi), AFM_ERR_COLOR_COUNT);
  EXPECT_EQ(h.face.yuyv, h.original);
}

TEST_F(ShadowFixture, GlitterTemplateErrorsKeepTheShadow) {
  ASSERT_EQ(Apply(60), 0);
  const std::vector<MByte> shadowOnly = f.face.yuyv;
  AfmModel colour = glitter.model;
  colour.image.u32PixelArrayFormat = AFM_FMT_BGR24;  // not a grey template
  ASSERT_EQ(AFM_SetEyeGlitterModel(f.e, &colour), 0);
  EXPECT_EQ(Apply(60, 80), AFM_ERR_FORMAT);
  EXPECT_EQ(f.face.yuyv, shadowOnly);
  AfmModel one = glitter.model;
  one.lKeyPointNum = 1;
  ASSERT_EQ(AFM_SetEyeGlitterModel(f.e, &one), 0);
  EXPECT_EQ(Apply(60, 80), AFM_ERR_POINT_COUNT);
  EXPECT_EQ(f.face.yuyv, shadowOnly);
}

// The context keeps four colours and four intensities: longer lists are cut, nothing past them is written.
TEST_F(ShadowFixture, MultiSettersKeepFourSlots) {
  const MDWord colours[6] = {1, 2, 3, 4, 5, 6};
  const MLong intens[6] = {11, 12, 13, 14, 15, 16};
  const AfmModel before = f.e->shadowModel;
  const MLong glitterBefore = f.e->glitterIntensity;
  ASSERT_EQ(AFM_SetEyeShadowMultiColor(f.e, colours, 6), 0);
  EXPECT_EQ(f.e->shadowColorNum, 4);
  ASSERT_EQ(AFM_SetEyeShadowMultiIntensity(f.e, intens, 6), 0);
  EXPECT_EQ(f.e->shadowColorNum, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.e->shadowColor[i], colours[i]);
    EXPECT_EQ(f.e->shadowIntensity[i], intens[i]);
  }
  EXPECT_EQ(f.e->glitterIntensity, glitterBefore);
  EXPECT_EQ(std::memcmp(&f.e->shadowModel, &before, sizeof before), 0);
  EXPECT_EQ(AFM_SetEyeShadowMultiColor(f.e, colours, 0), AFM_ERR_COLOR_COUNT);
  EXPECT_EQ(AFM_SetEyeShadowMultiIntensity(f.e, intens, -1), AFM_ERR_COLOR_COUNT);
}

TEST(ShadowTemplates, GlitterPlanesFoldToTheirMaximum) {
  std::vector<MByte> a = {0, 10, 200, 3}, b = {5, 9, 100, 250};
  AfmModel m{};
  m.image.u32PixelArrayFormat = AFM_IFMT_GRAY2;
  m.image.i32Width = 2;
  m.image.i32Height = 2;
  m.image.ppu8Plane[0] = a.data();
  m.image.ppu8Plane[1] = b.data();
  m.image.pi32Pitch[0] = m.image.pi32Pitch[1] = 2;
  std::vector<MByte> out(4 * 2, 0);
  ASVLOFFSCREEN o{};
  o.u32PixelArrayFormat = AFM_IFMT_GRAY1;
  o.i32Width = o.i32Height = 2;
  o.ppu8Plane[0] = out.data();
  o.pi32Pitch[0] = 4;
  ASSERT_EQ(afmMixEyeGlitterByMultiMask(&m, &o), 0);
  EXPECT_EQ(out, (std::vector<MByte>{5, 10, 0, 0, 200, 250, 0, 0}));
  m.image.u32PixelArrayFormat = AFM_IFMT_BGR;
  EXPECT_EQ(afmMixEyeGlitterByMultiMask(&m, &o), AFM_ERR_FORMAT);
  m.image.u32PixelArrayFormat = AFM_IFMT_GRAY2;
  m.image.ppu8Plane[1] = nullptr;
  EXPECT_EQ(afmMixEyeGlitterByMultiMask(&m, &o), AFM_ERR_FORMAT);
}

// Glitter adds white at strength (17920 * i) / 10000 (179 at 100) through mode 64: on the pixel pair at
// the constructed point above the left eye, which a fully white glitter template covers and the eye
// mask leaves free, each pixel's red, green and blue p go to ((256 - s) p + s min(p + 254, 255)) / 256,
// and the pair keeps the halved sum of the two new chroma values. The shadow template is black, so the
// shadow pass leaves the picture alone.
TEST(ShadowGlitter, AFullyCoveredPairTakesTheStatedStrength) {
  const MLong w = 64, h = 64;
  std::vector<MByte> black(w * h, 0), white(w * h, 255);
  std::vector<MPOINT> keys = {{8, 40}, {56, 40}};
  const AfmModel shadow = GreyModel(black, w, h, keys), glitter = GreyModel(white, w, h, keys);
  for (const auto &[intensity, s] : std::vector<std::pair<MLong, MLong>>{{100, 179}, {53, 94}, {48, 86}, {24, 43}, {1, 1}}) {
    EngineOnFace f{SyntheticFace()};
    // The pair is painted black, where a step of the strength always shows: 254 s / 256 rounds down
    // to a different level for every s up to 128.
    const MPOINT c = Above(f.e->leftEye[0], f.e->leftEye[2]);
    const MLong x0 = c.x & ~1;
    MByte *paint = f.face.yuyv.data() + c.y * 2 * f.face.w + 2 * x0;
    paint[0] = paint[2] = 0;
    paint[1] = paint[3] = 128;
    f.original = f.face.yuyv;
    const MDWord colour = 0x806040;
    ASSERT_EQ(AFM_SetEyeShadowModel(f.e, &shadow), 0);
    ASSERT_EQ(AFM_SetEyeShadowMultiColor(f.e, &colour, 1), 0);
    ASSERT_EQ(AFM_SetEyeGlitterModel(f.e, &glitter), 0);
    ASSERT_EQ(AFM_SetEyeShadowIntensity(f.e, 50), 0);
    ASSERT_EQ(AFM_SetEyeGlitterIntensity(f.e, intensity), 0);
    ASVLOFFSCREEN img = f.Image();
    ASSERT_EQ(AFM_EyeShadow(f.e, &img), 0);
    AfmAreaMask le, re;
    ASSERT_EQ(AFM_GetEyeMask(f.e, &le, &re), 0);
    ASSERT_EQ(MaskAt(le, x0, c.y), 0);
    ASSERT_EQ(MaskAt(le, x0 + 1, c.y), 0);
    const MByte *p = f.original.data() + c.y * 2 * f.face.w + 2 * x0;
    MDWord out[2];
    for (int k = 0; k < 2; ++k) {
      const MDWord rgb = afmYUV2RGB((MDWord)p[2 * k] << 16 | (MDWord)p[1] << 8 | p[3]);
      MDWord res = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const MLong v = (rgb >> (8 * ch)) & 255;
        res |= (MDWord)((256 - s) * v + s * std::min<MLong>(v + 254, 255)) / 256 << (8 * ch);
      }
      out[k] = afmRGB2YUV(res);
    }
    const MByte *q = f.face.yuyv.data() + c.y * 2 * f.face.w + 2 * x0;
    EXPECT_EQ(q[0], out[0] >> 16) << intensity;
    EXPECT_EQ(q[2], out[1] >> 16) << intensity;
    EXPECT_EQ(q[1], (((out[0] >> 8) & 255) + ((out[1] >> 8) & 255)) >> 1) << intensity;
    EXPECT_EQ(q[3], ((out[0] & 255) + (out[1] & 255)) >> 1) << intensity;
  }
}

}  // namespace
