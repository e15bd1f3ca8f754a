// Lipstick, gloss and lip tattoos on a synthetic face with painted lips: where the colour goes, that it
// leaves the mouth opening alone, that the gloss lifts only the highlight, lips cut by the picture's
// top or left edge, the tattoo's hard light, the six lip points and the lip template's area.
#include "afm_effect_util.h"

using namespace afmtest;

namespace {

// The synthetic face with lips painted over its mouth: red that grows redder from left to right, a
// dark mouth opening between the inner lip points, and a small bright highlight on the lower lip.
Face LipFace(bool highlight = true, const MByte *uniform = nullptr) {
  Face f = SyntheticFace();
  Bgr bgr(f.w, f.h);
  afmYUYVIMG2BGR(f.yuyv.data(), 2 * f.w, bgr.data.data(), bgr.pitch, f.w, f.h);
  const MPOINT c0 = f.P(75), c1 = f.P(81), top = f.P(78), bottom = f.P(84), in0 = f.P(89), in1 = f.P(93);
  const double cx = (c0.x + c1.x) / 2.0, rx = (c1.x - c0.x) / 2.0;
  for (MLong y = top.y - 2; y <= bottom.y + 2; ++y)
    for (MLong x = c0.x; x <= c1.x; ++x) {
      const double t = (x - cx) / rx, s = std::sqrt(std::max(0.0, 1 - t * t));
      const double y0 = (c0.y + c1.y) / 2.0 - (double)((c0.y + c1.y) / 2 - top.y) * s;
      const double y1 = (c0.y + c1.y) / 2.0 + (double)(bottom.y - (c0.y + c1.y) / 2) * s;
      if (y < y0 || y > y1) continue;
      MByte *p = bgr.px(x, y);
      if (uniform) {
        p[0] = uniform[0], p[1] = uniform[1], p[2] = uniform[2];
      } else {
        const double k = (t + 1) / 2;
        p[0] = (MByte)(95 - 20 * k), p[1] = (MByte)(95 - 35 * k), p[2] = (MByte)(170 + 50 * k);
      }
      const double oy0 = in0.y + 1, oy1 = in1.y - 1;
      if (y >= oy0 && y <= oy1 && std::abs(t) < 0.75) p[0] = 40, p[1] = 35, p[2] = 50;
    }
  if (highlight) {
    const double hx = (in1.x + bottom.x) / 2.0, hy = (in1.y + bottom.y) / 2.0;
    for (MLong y = (MLong)hy - 3; y <= (MLong)hy + 3; ++y)
      for (MLong x = (MLong)hx - 4; x <= (MLong)hx + 4; ++x) {
        const double d = std::hypot((x - hx) / 4.0, (y - hy) / 3.0);
        if (d > 1) continue;
        MByte *p = bgr.px(x, y);
        p[0] = (MByte)(225 - 30 * d), p[1] = (MByte)(215 - 40 * d), p[2] = (MByte)(240 - 20 * d);
      }
  }
  afmBGRIMG2YUYV(bgr.data.data(), bgr.pitch, f.yuyv.data(), 2 * f.w, f.w, f.h);
  return f;
}

MPOINT Mid(const MPOINT &a, const MPOINT &b) { return MPOINT{(a.x + b.x) / 2, (a.y + b.y) / 2}; }

constexpr MDWord kPlum = 0x80209A;  // red 0x9A, green 0x20, blue 0x80

struct LipFixture : ::testing::Test {
  EngineOnFace f{LipFace()};
  void SetUp() override {
    ASSERT_EQ(AFM_SetLipStickColor(f.e, kPlum), 0);
    ASSERT_EQ(AFM_EnableAdaptiveLipMask(f.e, 1), 0);  // as the pipeline's lipstick step
  }
  MLong Apply(MLong lipstick, MLong gloss, MLong smooth = 0) {
    f.Reset();
    AFM_SetLipStickIntensity(f.e, lipstick);
    AFM_SetLipGlossIntensity(f.e, gloss);
    AFM_SetLipSmoothIntensity(f.e, smooth);
    ASVLOFFSCREEN img = f.Image();
    return AFM_LipStick(f.e, &img);
  }
};

TEST_F(LipFixture, NothingAtZeroLipstickAndGlossEvenWithSmoothing) {
  ASSERT_EQ(Apply(0, 0, 100), 0);
  EXPECT_EQ(f.face.yuyv, f.original);
}

TEST_F(LipFixture, LipstickColoursTheLipsTowardItsHueAndLeavesTheOpening) {
  ASSERT_EQ(Apply(80, 0), 0);
  AfmAreaMask lip;
  ASSERT_EQ(AFM_GetLipMask(f.e, &lip), 0);
  const auto changed = f.ChangedPixels();
  ASSERT_GT(changed.size(), 200u);
  const MDWord target = afmBGR2YUV(kPlum);
  const int tu = (target >> 8) & 255, tv = target & 255;
  MLong closer = 0;
  for (const MPOINT &p : changed) {
    ASSERT_TRUE(Inside(lip.rt, p.x, p.y, 1)) << p.x << "," << p.y;
    // A pixel changes only where its pair has lip mask.
    const MLong x0 = p.x & ~1;
    ASSERT_TRUE(MaskAt(lip, x0, p.y) > 0 || MaskAt(lip, x0 + 1, p.y) > 0) << p.x << "," << p.y;
    const MDWord a = YuyvAt(f.face.yuyv, f.face.w, p.x, p.y), b = YuyvAt(f.original, f.face.w, p.x, p.y);
    const double da = std::hypot((int)((a >> 8) & 255) - tu, (int)(a & 255) - tv);
    const double db = std::hypot((int)((b >> 8) & 255) - tu, (int)(b & 255) - tv);
    closer += da < db;
  }
  EXPECT_GT(closer, (MLong)changed.size() * 9 / 10);
  // The middle of the mouth opening is outside the lip mask and keeps its pixels.
  const MPOINT o = Mid(f.face.P(89), f.face.P(93));
  EXPECT_EQ(MaskAt(lip, o.x, o.y), 0);
  for (MLong x = o.x - 6; x <= o.x + 6; ++x)
    EXPECT_EQ(YuyvAt(f.face.yuyv, f.face.w, x, o.y), YuyvAt(f.original, f.face.w, x, o.y)) << x;
}

TEST_F(LipFixture, ChangeGrowsWithIntensity) {
  double last = 0;
  for (MLong intensity : {5, 25, 50, 75, 100}) {
    ASSERT_EQ(Apply(intensity, 0), 0);
    const double d = TotalChange(f.face.yuyv, f.original);
    EXPECT_GT(d, last) << intensity;
    last = d;
  }
}

// The lips' hue changes across them, so the colour-weighted lip mask never reaches full strength once
// smoothed; the gloss still finds the lips' interior by their shape and whitens only the highlight.
TEST_F(LipFixture, GlossLiftsOnlyTheHighlight) {
  AfmAreaMask lip;
  ASSERT_EQ(AFM_GetLipMask(f.e, &lip), 0);
  MLong full = 0;
  for (MLong y = lip.rt.top; y < lip.rt.bottom; ++y)
    for (MLong x = lip.rt.left; x < lip.rt.right; ++x) full += MaskAt(lip, x, y) == 255;
  EXPECT_EQ(full, 0) << "the case the gloss must still handle";
  const MPOINT in1 = f.face.P(93), bottom = f.face.P(84);
  const double hx = (in1.x + bottom.x) / 2.0, hy = (in1.y + bottom.y) / 2.0;
  MLong last = 0;
  for (MLong gloss : {20, 60, 100}) {
    ASSERT_EQ(Apply(0, gloss), 0);
    const auto changed = f.ChangedPixels();
    MLong lifted = 0;
    for (const MPOINT &p : changed) {
      ASSERT_LT(std::hypot(p.x - hx, p.y - hy), 8.0) << "gloss " << gloss << " at " << p.x << "," << p.y;
      const int d = LumaAt(f.face.yuyv, f.face.w, p.x, p.y) - LumaAt(f.original, f.face.w, p.x, p.y);
      ASSERT_GE(d, -1) << p.x << "," << p.y;
      lifted += d > 2;
    }
    // The standard lip's full-strength interior is small on this face: a light gloss may stay below
    // a visible lift.
    if (gloss >= 60) {
      EXPECT_GT(lifted, 4) << gloss;
    }
    EXPECT_GE((MLong)changed.size(), last) << gloss;
    last = (MLong)changed.size();
  }
  // The highlight's middle is the brightest it gets; lipstick then colours over it.
  ASSERT_EQ(Apply(0, 100), 0);
  const int glossed = LumaAt(f.face.yuyv, f.face.w, (MLong)hx, (MLong)hy);
  EXPECT_GT(glossed, LumaAt(f.original, f.face.w, (MLong)hx, (MLong)hy) + 3);
}

// Lipstick goes on at strength (i * 256) / 100 through the lip mask, in the tone blend of mode 5: the
// toolkit's blend at that strength on the picture as it was gives the same bytes. Mode 5 scales the
// strength by how near the colour's luma is to the lips' mean; far (plum, luma about 80 on lips of about
// 115) it shrinks and neighbouring strengths can blend alike, near (rose, luma about 117) it grows, so
// every strength step shows on the partly masked lip edge.
TEST_F(LipFixture, LipstickIsTheToneBlendAtItsStatedStrength) {
  constexpr MDWord kRose = 0x7050C0;  // red 0xC0, green 0x50, blue 0x70
  for (const MDWord colour : {kPlum, kRose}) {
    ASSERT_EQ(AFM_SetLipStickColor(f.e, colour), 0);
    for (const auto &[intensity, strength] :
         std::vector<std::pair<MLong, MLong>>{{100, 256}, {99, 253}, {50, 128}, {1, 2}}) {
      ASSERT_EQ(Apply(intensity, 0), 0);
      AfmAreaMask lip;
      ASSERT_EQ(AFM_GetLipMask(f.e, &lip), 0);
      Face ref = f.face;
      ref.yuyv = f.original;
      ASVLOFFSCREEN img = ref.Image();
      img.u32PixelArrayFormat = AFM_IFMT_YUYV;
      afmImgColorByMask(&img, &lip, colour, strength, 5);
      EXPECT_EQ(f.face.yuyv, ref.yuyv) << std::hex << colour << std::dec << " " << intensity;
    }
  }
}

// The gloss seeds are the lit lip pixels (inside the quadrilateral of corners, top and bottom, where the
// lip shape is full) brighter than the first level, walking down from 255, at which the pixels counted
// reach the share: N * t <= count * 2048 with t = g * 256 / 100. Lips of luma 100 with k pixels of luma
// 200 get a highlight only when the 200s alone stay below the share.
TEST(LipGloss, SeedsAreTheBrightestShareOfTheLitLipPixels) {
  const MByte lips[3] = {90, 80, 150};
  struct Case {
    MLong gloss;
    int kind;  // 0: k * 2048 == N * t; 1: one pixel fewer; 2: N * t - k * 2048 between 1 and k
    bool highlight;
  };
  for (const Case &c : {Case{100, 0, false}, Case{100, 1, true}, Case{79, 2, true}}) {
    SCOPED_TRACE(testing::Message() << "gloss " << c.gloss << " case " << c.kind);
    EngineOnFace f{LipFace(false, lips)};
    AfmAreaMask lip;
    ASSERT_EQ(AFM_GetLipMask(f.e, &lip), 0);
    // The working mask of the gloss, built here from its description.
    AfmAreaMask t;
    ASSERT_EQ(afmAreaMaskCreate(f.pool.handle, &t, &lip.rt), 0);
    afmAreaMaskSet(&t, 0);
    afmAreaMaskCpy(&lip, &t);
    const MPOINT *six = f.e->lip6;
    afmTrimMaskBy2Pt(&t, &six[0], &six[1], nullptr, 0);
    afmTrimMaskBy2Pt(&t, &six[1], &six[2], nullptr, 0);
    afmTrimMaskBy2Pt(&t, &six[3], &six[0], nullptr, 0);
    afmTrimMaskBy2Pt(&t, &six[2], &six[3], nullptr, 0);
    std::vector<MPOINT> lit;
    for (MLong y = t.rt.top; y < t.rt.bottom; ++y)
      for (MLong x = t.rt.left; x < t.rt.right; ++x)
        if (MaskAt(t, x, y) == 255) lit.push_back(MPOINT{x, y});
    afmAreaMaskRelease(f.pool.handle, &t);
    ASSERT_GT(lit.size(), 100u);
    const MLong share = c.gloss * 256 / 100;
    MLong n = (MLong)lit.size(), k = 0;
    if (c.kind < 2) {
      n &= ~7;
      k = n / 8 - c.kind;
    } else {
      // A count whose share lies just above k pixels: n t - 2048 k between 1 and k (142 and 14 at
      // gloss 79, t = 202).
      for (; n > 0; --n) {
        k = n * share / 2048;
        const MLong gap = n * share - k * 2048;
        if (gap >= 1 && gap <= k) break;
      }
      ASSERT_GE(k, 6);
    }
    // The first k lit pixels (rows of one compact piece) at 200, the next ones up to n at 100, the
    // rest dark (luma 0 is not counted).
    for (size_t i = 0; i < lit.size(); ++i) {
      const MPOINT &p = lit[i];
      f.face.yuyv[2 * (p.y * f.face.w + p.x)] = (MByte)((MLong)i < k ? 200 : (MLong)i < n ? 100 : 0);
    }
    f.original = f.face.yuyv;
    ASSERT_EQ(AFM_SetLipStickIntensity(f.e, 0), 0);
    ASSERT_EQ(AFM_SetLipGlossIntensity(f.e, c.gloss), 0);
    ASVLOFFSCREEN img = f.Image();
    ASSERT_EQ(AFM_LipStick(f.e, &img), 0);
    EXPECT_EQ(c.highlight, f.face.yuyv != f.original) << "n " << n << " k " << k;
  }
}

TEST_F(LipFixture, Refusals) {
  ASVLOFFSCREEN img = f.Image();
  EXPECT_EQ(AFM_LipStick(nullptr, &img), AFM_ERR_NULL);
  EXPECT_EQ(AFM_LipStick(f.e, nullptr), AFM_ERR_NULL);
  EngineOnFace g{SyntheticFace()};
  std::vector<MLong> sixteen(32, 10);
  ASSERT_EQ(AFM_SetInputFaceOutline(g.e, sixteen.data(), 16), 0);
  ASVLOFFSCREEN gi = g.Image();
  EXPECT_EQ(AFM_LipStick(g.e, &gi), AFM_ERR_NO_POINTS);
  EXPECT_EQ(AFM_LipTattoos(g.e, &gi), AFM_ERR_NO_POINTS);
  EXPECT_EQ(g.face.yuyv, g.original);
}

// ---- An open smile: teeth between the lips ----

bool InPolygon(const std::vector<MPOINT> &poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const MPOINT &a = poly[i], &b = poly[j];
    if ((a.y > y) != (b.y > y) && x < a.x + (double)(b.x - a.x) * (y - a.y) / (double)(b.y - a.y)) in = !in;
  }
  return in;
}

// The synthetic face with its mouth opened into a wide smile: the inner lip lines (88-90 and 92-94)
// moved apart to a third of the mouth's height each way, white teeth filling the opening between
// them, red lips around it; grey when asked.
Face SmileFace(bool grey) {
  Face f = SyntheticFace();
  const MLong lipH = f.P(84).y - f.P(78).y, up = lipH / 3;
  for (int i : {88, 89, 90}) f.contour[2 * i + 1] -= up;
  for (int i : {92, 93, 94}) f.contour[2 * i + 1] += up / 2;
  std::vector<MPOINT> outer, opening;
  for (int i = 75; i <= 86; ++i) outer.push_back(f.P(i));
  for (int i = 87; i <= 94; ++i) opening.push_back(f.P(i));
  Bgr bgr(f.w, f.h);
  afmYUYVIMG2BGR(f.yuyv.data(), 2 * f.w, bgr.data.data(), bgr.pitch, f.w, f.h);
  for (MLong y = 0; y < f.h; ++y)
    for (MLong x = 0; x < f.w; ++x) {
      MByte *p = bgr.px(x, y);
      if (InPolygon(opening, x, y))
        p[0] = 215, p[1] = 228, p[2] = 236;  // teeth
      else if (InPolygon(outer, x, y))
        p[0] = 85, p[1] = 75, p[2] = 195;  // lips
      if (grey) p[0] = p[1] = p[2] = (MByte)((p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8);
    }
  afmBGRIMG2YUYV(bgr.data.data(), bgr.pitch, f.yuyv.data(), 2 * f.w, f.w, f.h);
  return f;
}

TEST(LipSmile, LipstickAndGlossLeaveTheTeethOfAnOpenSmile) {
  for (bool grey : {false, true}) {
    EngineOnFace f{SmileFace(grey)};
    ASSERT_EQ(AFM_SetLipStickColor(f.e, kPlum), 0);
    ASSERT_EQ(AFM_EnableAdaptiveLipMask(f.e, 1), 0);  // as the pipeline's lipstick step
    std::vector<MPOINT> opening;
    for (int i = 87; i <= 94; ++i) opening.push_back(f.face.P(i));
    // Teeth: the opening less a band of 2 pixels along its edge (a pixel shares its chroma with its
    // pair's neighbour).
    auto tooth = [&](MLong x, MLong y) {
      for (MLong j = -2; j <= 2; ++j)
        for (MLong i = -2; i <= 2; ++i)
          if (!InPolygon(opening, x + i, y + j)) return false;
      return true;
    };
    MLong teeth = 0;
    for (MLong y = 0; y < f.face.h; ++y)
      for (MLong x = 0; x < f.face.w; ++x) teeth += tooth(x, y);
    ASSERT_GT(teeth, 300) << "the smile shows its teeth";
    for (MLong gloss : {0, 60}) {
      f.Reset();
      AFM_SetLipStickIntensity(f.e, 80);
      AFM_SetLipGlossIntensity(f.e, gloss);
      ASVLOFFSCREEN img = f.Image();
      ASSERT_EQ(AFM_LipStick(f.e, &img), 0);
      MLong coloured = 0, lips = 0;
      for (const MPOINT &p : f.ChangedPixels()) {
        if (tooth(p.x, p.y)) ++coloured;
        else if (!InPolygon(opening, p.x, p.y)) ++lips;
      }
      EXPECT_EQ(coloured, 0) << (grey ? "grey" : "colour") << ", gloss " << gloss << ": teeth coloured of " << teeth;
      EXPECT_GT(lips, 300) << (grey ? "grey" : "colour") << ", gloss " << gloss << ": the lips take the colour";
    }
  }
}

// ---- Lips cut by the picture's top or left edge ----

// The fourteen lip points of a contour, for the lip form built from curves.
void UseFourteenPoints(AfmEngine *e, const Face &face) {
  const int outer[7] = {75, 77, 78, 79, 81, 83, 85}, inner[7] = {87, 88, 89, 90, 91, 92, 94};
  MPOINT o[7], in[7];
  for (int i = 0; i < 7; ++i) o[i] = face.P(outer[i]), in[i] = face.P(inner[i]);
  AfmPointList lo = {o, 7}, li = {in, 7};
  ASSERT_EQ(AFM_SetLipKeyPts(e, &lo, &li, 3), 0);
}

// Lipstick on the face and on the face moved so that its lips leave the picture at the top or the
// left: the part that stays inside is coloured as before, at the same place on the lips.
void CheckCutLips(MLong dx, MLong dy, int kind) {
  SCOPED_TRACE(testing::Message() << "dx " << dx << " dy " << dy << " kind " << kind);
  const Face face = LipFace(false);
  Face moved = Moved(face, dx, dy);
  std::vector<MByte> results[2];
  MRECT rects[2];
  for (int k = 0; k < 2; ++k) {
    EngineOnFace f{k == 0 ? face : moved};
    if (kind == 3) UseFourteenPoints(f.e, f.face);
    ASSERT_EQ(AFM_SetLipStickColor(f.e, kPlum), 0);
    ASSERT_EQ(AFM_SetLipStickIntensity(f.e, 100), 0);
    ASSERT_EQ(AFM_SetLipGlossIntensity(f.e, 0), 0);
    ASVLOFFSCREEN img = f.Image();
    ASSERT_EQ(AFM_LipStick(f.e, &img), 0);
    AfmAreaMask lip;
    ASSERT_EQ(AFM_GetLipMask(f.e, &lip), 0);
    rects[k] = lip.rt;
    results[k] = f.face.yuyv;
  }
  if (kind == 3) {
    EXPECT_TRUE(rects[1].left < 0 || rects[1].top < 0) << "the cached mask starts outside the picture";
  }
  const Face &a0 = face, &b0 = moved;
  MLong compared = 0, strayed = 0, off = 0;
  for (MLong y = 0; y < face.h - dy; ++y)
    for (MLong x = 0; x < face.w - dx - 1; ++x) {
      const int a = LumaAt(results[1], face.w, x, y) - LumaAt(b0.yuyv, face.w, x, y);
      const int b = LumaAt(results[0], face.w, x + dx, y + dy) - LumaAt(a0.yuyv, face.w, x + dx, y + dy);
      if (a == 0 && b == 0) continue;
      ++compared;
      strayed += a != 0 && b == 0;  // colour where the whole face got none: beside the lips
      off += std::abs(a - b) > 3;
    }
  EXPECT_GT(compared, 100);
  EXPECT_LT(strayed, compared / 50 + 1);
  EXPECT_LT(off, compared / 10 + 1);
}

TEST(LipEdges, LipsCutByTheTopEdgeKeepTheirColourInPlace) {
  const Face face = LipFace(false);
  const MLong dyTop = face.P(78).y + 6;  // the upper lip and more above the picture
  CheckCutLips(0, dyTop, 2);
  CheckCutLips(0, dyTop, 3);
}

TEST(LipEdges, LipsCutByTheLeftEdgeKeepTheirColourInPlace) {
  const Face face = LipFace(false);
  const MLong dxLeft = face.P(75).x + 10;  // the left mouth corner and more left of the picture
  CheckCutLips(dxLeft, 0, 2);
  CheckCutLips(dxLeft, 0, 3);
}

// ---- Lip tattoos ----

struct TattooFixture : ::testing::Test {
  ColourModel rim, ombre;
  void SetUp() override {
    ASSERT_TRUE(LoadColourTemplate(TemplateDir("LipTattoo"), "lip_tattoo_rim", &rim));
    ASSERT_TRUE(LoadColourTemplate(TemplateDir("LipTattoo"), "lip_tattoo_ombre", &ombre));
    ASSERT_EQ(rim.keys.size(), 6u);
  }
};

MLong HardLight(MLong t, MLong b) { return t <= 128 ? (t * b) >> 7 : ((t - 255) * (255 - b)) / 128 + 255; }

// The tattoo of a template at an intensity on an engine's picture, and the engine's lip mask after it.
void ApplyTattoo(EngineOnFace &f, const ColourModel &m, MLong intensity, AfmAreaMask *lip) {
  ASSERT_EQ(AFM_SetLipTattoosModel(f.e, &m.model), 0);
  ASSERT_EQ(AFM_SetLipTattoosIntensity(f.e, intensity), 0);
  ASVLOFFSCREEN img = f.Image();
  ASSERT_EQ(AFM_LipTattoos(f.e, &img), 0);
  ASSERT_EQ(AFM_GetLipMask(f.e, lip), 0);
}

// A template of one colour (blue, green, red) everywhere, on another template's size and key points.
ColourModel OneColour(const ColourModel &base, const MByte *bgr) {
  ColourModel one = base;
  for (size_t i = 0; i < one.bgr.size(); i += 3) std::memcpy(&one.bgr[i], bgr, 3);
  one.model.image.ppu8Plane[0] = one.bgr.data();
  one.model.pKeyPoints = one.keys.data();
  return one;
}

TEST_F(TattooFixture, ZeroIntensityIsBitIdenticalBeforeTheModelIsChecked) {
  EngineOnFace f{LipFace()};
  ASSERT_EQ(AFM_SetLipTattoosIntensity(f.e, 0), 0);
  ASVLOFFSCREEN img = f.Image();
  EXPECT_EQ(AFM_LipTattoos(f.e, &img), 0);
  EXPECT_EQ(f.face.yuyv, f.original);
}

TEST_F(TattooFixture, Refusals) {
  EngineOnFace f{LipFace()};
  ASVLOFFSCREEN img = f.Image();
  ASSERT_EQ(AFM_SetLipTattoosIntensity(f.e, 80), 0);
  EXPECT_EQ(AFM_LipTattoos(f.e, &img), AFM_ERR_NO_MODEL);
  AfmModel five = rim.model;
  five.lKeyPointNum = 5;
  ASSERT_EQ(AFM_SetLipTattoosModel(f.e, &five), 0);
  EXPECT_EQ(AFM_LipTattoos(f.e, &img), AFM_ERR_POINT_COUNT);
  AfmModel grey = rim.model;
  grey.image.u32PixelArrayFormat = AFM_FMT_GRAY1;
  ASSERT_EQ(AFM_SetLipTattoosModel(f.e, &grey), 0);
  EXPECT_EQ(AFM_LipTattoos(f.e, &img), AFM_ERR_MODEL_FORMAT);
  EXPECT_EQ(f.face.yuyv, f.original);
  EngineOnFace g{SyntheticFace()};
  std::vector<MLong> sixteen(32, 10);
  ASSERT_EQ(AFM_SetInputFaceOutline(g.e, sixteen.data(), 16), 0);
  EXPECT_EQ(AFM_SetLipTattoosModel(g.e, &rim.model), AFM_ERR_NO_POINTS);
}

// A face picture in 24-bit colour gets no tattoo: the blend works on pictures of the YUV family only.
TEST_F(TattooFixture, NoTattooOnColourPictures) {
  EngineOnFace f{LipFace()};
  Bgr bgr(f.face.w, f.face.h);
  afmYUYVIMG2BGR(f.face.yuyv.data(), 2 * f.face.w, bgr.data.data(), bgr.pitch, f.face.w, f.face.h);
  const std::vector<MByte> before = bgr.data;
  ASSERT_EQ(AFM_SetLipTattoosModel(f.e, &rim.model), 0);
  ASSERT_EQ(AFM_SetLipTattoosIntensity(f.e, 100), 0);
  ASVLOFFSCREEN img = bgr.img();
  img.u32PixelArrayFormat = AFM_FMT_BGR24;
  EXPECT_EQ(AFM_LipTattoos(f.e, &img), 0);
  EXPECT_EQ(bgr.data, before);
}

// On a neutral ground the tattoo lands on the lips only and fades inside the mouth opening.
TEST_F(TattooFixture, NeutralGroundStaysOnTheLipsAndLeavesTheOpening) {
  EngineOnFace f{LipFace()};
  ASSERT_EQ(AFM_SetLipTattoosModel(f.e, &rim.model), 0);
  double last = 0;
  for (MLong intensity : {20, 50, 100}) {
    f.Reset();
    ASSERT_EQ(AFM_SetLipTattoosIntensity(f.e, intensity), 0);
    ASVLOFFSCREEN img = f.Image();
    ASSERT_EQ(AFM_LipTattoos(f.e, &img), 0);
    const double d = TotalChange(f.face.yuyv, f.original);
    EXPECT_GT(d, last) << intensity;
    last = d;
  }
  // Everything changed lies where the template's lips land: the area of the lip template drawn on the
  // same six key points (another engine, so that this one's lip mask stays).
  EngineOnFace g{LipFace()};
  LoadedModel shape;
  ASSERT_TRUE(LoadTemplate(TemplateDir("Lipstick"), "lip_full", &shape));
  ASSERT_EQ(shape.keys.size(), rim.keys.size());
  for (size_t i = 0; i < rim.keys.size(); ++i) ASSERT_TRUE(shape.keys[i].x == rim.keys[i].x && shape.keys[i].y == rim.keys[i].y);
  ASSERT_EQ(AFM_SetLipModel(g.e, &shape.model), 0);
  MRECT area;
  ASSERT_EQ(AFM_GetLipArea(g.e, &area), 0);
  for (const MPOINT &p : f.ChangedPixels()) ASSERT_TRUE(Inside(area, p.x, p.y, 3)) << p.x << "," << p.y;
  // Inside the mouth opening the tattoo has faded to (nearly) neutral grey, while the lips take it.
  const MPOINT o = Mid(f.face.P(89), f.face.P(93));
  for (MLong x = o.x - 4; x <= o.x + 4; ++x)
    EXPECT_LE(std::abs(LumaAt(f.face.yuyv, f.face.w, x, o.y) - LumaAt(f.original, f.face.w, x, o.y)), 2) << x;
  const MPOINT lower = Mid(f.face.P(93), f.face.P(84));
  EXPECT_GT(std::abs(LumaAt(f.face.yuyv, f.face.w, lower.x, lower.y) - LumaAt(f.original, f.face.w, lower.x, lower.y)), 8);
}

// A one-colour tattoo on bright lips at full intensity: where the lip mask is full the picture takes
// the hard-light colour itself. Bright pixels would make the luma-following strength pass 256 and
// overshoot the hard light; it is held at 256.
TEST_F(TattooFixture, BrightLipsTakeTheHardLightWithoutOvershooting) {
  const MByte lips[3] = {230, 200, 250};  // blue, green, red: bright pink lips
  EngineOnFace f{LipFace(false, lips)};
  const MByte tattoo[3] = {150, 60, 200};  // blue, green, red
  const ColourModel one = OneColour(ombre, tattoo);
  AfmAreaMask lip;
  ASSERT_NO_FATAL_FAILURE(ApplyTattoo(f, one, 100, &lip));
  MLong checked = 0;
  for (MLong y = lip.rt.top; y < lip.rt.bottom; ++y)
    for (MLong x = lip.rt.left & ~1; x + 1 < lip.rt.right; x += 2) {
      if (MaskAt(lip, x, y) != 255 || MaskAt(lip, x + 1, y) != 255) continue;
      const MDWord before = YuyvAt(f.original, f.face.w, x, y);
      // A bright lip pair.
      if ((before >> 16) < 200 || before != YuyvAt(f.original, f.face.w, x + 1, y)) continue;
      const MDWord base = afmYUV2RGB(before), after = afmYUV2RGB(YuyvAt(f.face.yuyv, f.face.w, x, y));
      const MLong t[3] = {tattoo[2], tattoo[1], tattoo[0]};
      for (int c = 0; c < 3; ++c) {
        const MLong b = (base >> (16 - 8 * c)) & 255, got = (after >> (16 - 8 * c)) & 255;
        EXPECT_NEAR(got, HardLight(t[c], b), 5) << x << "," << y << " channel " << c;
      }
      ++checked;
    }
  EXPECT_GT(checked, 20);
}

// A black tattoo (the one colour the warp carries over exactly) on uniform lips of luma 128: where the
// lip mask is full, each pixel pair takes the hard light at strength s' = (s * Y) >> 7 (here s
// itself), s = (i * 20480) / 10000 (204 at 100), per channel (b (256 - s') + h s') / 256, back to YUV.
TEST_F(TattooFixture, FullLipPixelsTakeTheHardLightAtTheStatedStrength) {
  const MByte lips[3] = {110, 110, 170};  // blue, green, red
  const MByte tattoo[3] = {0, 0, 0};
  const ColourModel one = OneColour(ombre, tattoo);
  for (const auto &[intensity, s] : std::vector<std::pair<MLong, MLong>>{{100, 204}, {84, 172}, {82, 167}, {50, 102}, {21, 43}}) {
    EngineOnFace f{LipFace(false, lips)};
    AfmAreaMask lip;
    ASSERT_NO_FATAL_FAILURE(ApplyTattoo(f, one, intensity, &lip));
    MLong checked = 0;
    for (MLong y = lip.rt.top; y < lip.rt.bottom; ++y)
      for (MLong x = (lip.rt.left + 1) & ~1; x + 1 < lip.rt.right; x += 2) {
        const MDWord before = YuyvAt(f.original, f.face.w, x, y);
        if (MaskAt(lip, x, y) != 255 || MaskAt(lip, x + 1, y) != 255) continue;
        if (before != YuyvAt(f.original, f.face.w, x + 1, y) || (before >> 16) > 160) continue;
        const MLong Y = before >> 16, sp = (s * Y) >> 7;
        const MDWord base = afmYUV2RGB(before);
        const MLong t[3] = {tattoo[2], tattoo[1], tattoo[0]};
        MDWord rgb = 0;
        for (int ch = 0; ch < 3; ++ch) {
          const MLong b = (base >> (16 - 8 * ch)) & 255;
          const MLong v = std::min<MLong>(255, (b * (256 - sp) + HardLight(t[ch], b) * sp) / 256);
          rgb |= (MDWord)v << (16 - 8 * ch);
        }
        const MDWord want = afmRGB2YUV(rgb);
        ASSERT_EQ(want, YuyvAt(f.face.yuyv, f.face.w, x, y)) << intensity << " at " << x << "," << y;
        ASSERT_EQ(want, YuyvAt(f.face.yuyv, f.face.w, x + 1, y)) << intensity << " at " << x + 1 << "," << y;
        ++checked;
      }
    EXPECT_GT(checked, 20) << intensity;
  }
}

// ---- Six lip points and the lip template ----

TEST(LipPoints, SixPointsOfBothForms) {
  const MPOINT six[6] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}};
  MPOINT out[6];
  ASSERT_EQ(TuneLipPtsToSix(nullptr, six, 2, nullptr, 0, nullptr, 0, out), 0);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(out[i].x == six[i].x && out[i].y == six[i].y);
  EXPECT_EQ(TuneLipPtsToSix(nullptr, six, 4, nullptr, 0, nullptr, 0, out), AFM_ERR_BAD_KIND);
  // Fourteen points: corners 0 and 4 on a horizontal line, the lower outer curve bulging down.
  MPOINT p14[14] = {{0, 50},  {20, 40}, {50, 35}, {80, 40}, {100, 50}, {80, 70}, {20, 70},
                    {10, 50}, {30, 47}, {50, 46}, {70, 47}, {90, 50}, {70, 56}, {30, 56}};
  const MPOINT outer[] = {{0, 50}, {50, 35}, {100, 50}, {70, 74}, {50, 78}, {49, 78}, {30, 74}};
  // Inner curve: upper part, then L12 (70, 56), the lower part, L13 (30, 56) and back.
  const MPOINT inner[] = {{10, 50}, {50, 46}, {90, 50}, {70, 56}, {60, 58}, {51, 59}, {45, 59}, {30, 56}, {12, 51}};
  ASSERT_EQ(TuneLipPtsToSix(p14, six, 3, outer, 7, inner, 9, out), 0);
  EXPECT_TRUE(out[0].x == 0 && out[1].x == 50 && out[2].x == 100 && out[4].x == 50 && out[4].y == 46);
  // The lowest outer point below the corner line; of two equal ones the later wins.
  EXPECT_TRUE(out[3].x == 49 && out[3].y == 78);
  // Between the two lower inner points, the one closest to the perpendicular through their middle.
  EXPECT_TRUE(out[5].x == 51 && out[5].y == 59) << out[5].x << "," << out[5].y;
}

TEST(LipPoints, TemplateAreaAndModel) {
  EngineOnFace f{SyntheticFace()};
  LoadedModel lip;
  ASSERT_TRUE(LoadTemplate(TemplateDir("Lipstick"), "lip_full", &lip));
  MRECT r;
  EXPECT_EQ(AFM_GetLipArea(f.e, &r), AFM_ERR_NO_MODEL);
  AfmModel five = lip.model;
  five.lKeyPointNum = 5;
  AfmAreaMask standard;
  ASSERT_EQ(AFM_GetLipMask(f.e, &standard), 0);
  std::vector<MByte> before;
  for (MLong y = standard.rt.top; y < standard.rt.bottom; ++y)
    for (MLong x = standard.rt.left; x < standard.rt.right; ++x) before.push_back(MaskAt(standard, x, y));
  const MRECT standardRect = standard.rt;
  ASSERT_EQ(AFM_SetLipModel(f.e, &five), 0);
  EXPECT_EQ(AFM_GetLipArea(f.e, &r), AFM_ERR_POINT_COUNT);
  EXPECT_EQ(AFM_GetLipMask(f.e, &standard), AFM_ERR_POINT_COUNT) << "the lip mask is built from the template";
  ASSERT_EQ(AFM_SetLipModel(f.e, &lip.model), 0);
  ASSERT_EQ(AFM_GetLipArea(f.e, &r), 0);
  for (int i = 75; i <= 86; ++i) EXPECT_TRUE(Inside(r, f.face.P(i).x, f.face.P(i).y, 1)) << i;
  EXPECT_LT(r.right - r.left, 2 * (f.face.P(81).x - f.face.P(75).x));
  // The lip mask is rebuilt from the template.
  AfmAreaMask fromModel;
  ASSERT_EQ(AFM_GetLipMask(f.e, &fromModel), 0);
  std::vector<MByte> after;
  for (MLong y = standardRect.top; y < standardRect.bottom; ++y)
    for (MLong x = standardRect.left; x < standardRect.right; ++x) after.push_back(MaskAt(fromModel, x, y));
  EXPECT_NE(before, after);
  // The fourteen-point form takes no template, and keeps the one it has.
  UseFourteenPoints(f.e, f.face);
  EXPECT_EQ(AFM_SetLipModel(f.e, &five), AFM_ERR_POINT_COUNT);
  EXPECT_EQ(f.e->lipModel.lKeyPointNum, 6);
  EngineOnFace g{SyntheticFace()};
  AfmEngine *fresh = nullptr;
  ASSERT_EQ(AFM_InitialEngine(g.pool.handle, &fresh), 0);
  EXPECT_EQ(AFM_SetLipModel(fresh, &lip.model), AFM_ERR_NO_POINTS);
  EXPECT_EQ(AFM_GetLipArea(fresh, &r), AFM_ERR_NO_POINTS);
  AFM_UnInitialEngine(fresh);
}

}  // namespace
