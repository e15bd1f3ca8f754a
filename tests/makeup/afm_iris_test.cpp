// Iris detection and the iris effects through the engine's calls, on synthetic eyes of known iris
// centre and radius (sizes, dark and light irises, gaze, rolled faces, closed eyes), on masks
// built by hand for the exact arithmetic of the blends, and on every YUV layout with its own code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../../makeup/effects/afm_iris_internal.h"
#include "afm_iris_util.h"

namespace {

using namespace afmtest;

// Changed pixels of an effect, measured against the known irises.
struct Change {
  double farthest = 0;  // largest distance of a changed pixel from its iris centre, over the radius
  long changed = 0;
  double before = 0, after = 0;  // distance of the rings' mean chroma to the colour's
  double cosine = 0;             // of the angle between the chroma's shift and the way to the colour
  // The rings' chroma came closer to the colour, and straight toward it.
  bool Toward() const { return after < before - 2 && cosine > 0.7; }
};

Change Measure(const IrisFace &f, const std::vector<MByte> &before, const std::vector<MByte> &after, MDWord colour) {
  Change c;
  const MDWord yuv = afmBGR2YUV(colour);
  const double uc = (yuv >> 8) & 255, vc = yuv & 255;
  double ub = 0, vb = 0, ua = 0, va = 0;
  long inside = 0;
  const MLong w = f.face.w;
  auto near = [&](MLong x, MLong y) {
    return std::min(std::hypot(x - f.cx[0], y - f.cy[0]), std::hypot(x - f.cx[1], y - f.cy[1])) / f.r;
  };
  for (MLong y = 0; y < f.face.h; ++y)
    for (MLong x = 0; x < w; ++x) {
      const size_t o = (size_t)y * 2 * w + 2 * x, cu = (size_t)y * 2 * w + 4 * (x / 2) + 1;
      const bool changed = before[o] != after[o] || before[cu] != after[cu] || before[cu + 2] != after[cu + 2];
      const bool byIris = (std::fabs(y - f.cy[0]) < f.r && std::fabs(x - f.cx[0]) < f.r) ||
                          (std::fabs(y - f.cy[1]) < f.r && std::fabs(x - f.cx[1]) < f.r);
      if (!changed && !byIris) continue;
      const double d = near(x, y);
      if (changed) {
        ++c.changed;
        c.farthest = std::max(c.farthest, d);
      }
      if (d > 0.4 && d < 0.85) {  // the iris ring: not the pupil, not the limbus
        ++inside;
        ub += before[cu], vb += before[cu + 2], ua += after[cu], va += after[cu + 2];
      }
    }
  ub /= inside, vb /= inside, ua /= inside, va /= inside;
  c.before = std::hypot(ub - uc, vb - vc);
  c.after = std::hypot(ua - uc, va - vc);
  const double sx = ua - ub, sy = va - vb, tx = uc - ub, ty = vc - vb;
  c.cosine = (sx * tx + sy * ty) / (std::hypot(sx, sy) * std::hypot(tx, ty) + 1e-9);
  return c;
}

struct Scene {
  double faceW, roll, gaze, scale;
  bool light;
};

IrisScene Make(const Scene &s) {
  IrisScene q;
  q.faceW = s.faceW;
  q.w = q.h = (MLong)(s.faceW * 1.6) & ~1;
  if (s.faceW > 1000) {
    // A picture of the eyes alone: the face's width, a quarter of its height, the eyes in the middle.
    q.w = (MLong)(s.faceW * 1.06) & ~1;
    q.h = (MLong)(s.faceW * 0.3) & ~1;
    q.top = q.h / 2 - 0.29 * 1.15 * s.faceW;
  }
  q.roll = s.roll;
  q.gaze = s.gaze;
  q.irisScale = s.scale;
  q.light = s.light;
  return q;
}

const Scene kScenes[] = {
    {180, 0, 0.0, 0.095, false},   {180, 10, -0.1, 0.11, true},  {260, -18, 0.1, 0.08, false},
    {260, 0, 0.12, 0.10, true},    {360, 25, 0.0, 0.095, false}, {360, -8, -0.12, 0.085, true},
    {520, 4, 0.06, 0.105, false},  {520, -30, 0.0, 0.09, true},   {700, 15, -0.05, 0.1, false},
    {1700, 0, 0.05, 0.095, false},  // eye patches beyond 8,192 pixels: the frame shrinks them
    // Iris radii 0.08 to 0.11 of the eye distance (people: about 0.09), gaze along the eye up to
    // an eighth of its width; docs/makeup/iris.md gives the detector's figures over many more.
};

TEST(IrisDetect, FindsKnownIrisesOfManySizesColoursAndRolls) {
  for (const Scene &sc : kScenes) {
    IrisFace f = MakeIrisFace(Make(sc));
    IrisEngine en;
    en.Set(f.face);
    AfmIrisCircle c[2];
    ASSERT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), 0) << sc.faceW << " roll " << sc.roll;
    EXPECT_EQ(en.e->irisRefusal, 0);
    for (int k = 0; k < 2; ++k) {
      EXPECT_LE(std::hypot(c[k].x - f.cx[k], c[k].y - f.cy[k]), 2.0)
          << "face " << sc.faceW << " roll " << sc.roll << " light " << sc.light << " eye " << k;
      EXPECT_NEAR(c[k].r, f.r, 0.2 * f.r) << "face " << sc.faceW << " roll " << sc.roll << " eye " << k;
    }
    if (sc.faceW > 1000) {
      EXPECT_LT(en.e->eyeFrame.z, 65536);
    }
    // Light irises are told by their colour, dark ones by their darkness.
    AfmIrisMask m[2];
    ASSERT_EQ(AFM_IrisMaskDetect(en.e, &m[0], &m[1]), 0);
    EXPECT_EQ(static_cast<AfmIrisMask *>(en.e->pIrisMasks)[0].lFlag, sc.light ? 1 : 0) << sc.faceW;
  }
}

TEST(IrisDetect, ClosedEyesFailAndStayFailed) {
  IrisScene s = Make({300, 8, 0, 0.095, false});
  s.closed = true;
  IrisFace f = MakeIrisFace(s);
  IrisEngine en;
  en.Set(f.face);
  AfmIrisCircle c[2] = {{-9, -9, -9}, {-9, -9, -9}};
  const MLong first = AFM_IrisDetect(en.e, &c[0], &c[1]);
  EXPECT_NE(first, 0);
  EXPECT_EQ(en.e->pIrisMasks, nullptr) << "a rejected detection keeps no masks";
  EXPECT_EQ(en.e->pIrisCircles, nullptr) << "nor circles";
  // No circles held: the guess centred in each eye rectangle.
  const MRECT &lr = en.e->leftEyeRect, &rr = en.e->rightEyeRect;
  const MLong lx = (lr.left + lr.right) >> 1, rx = (rr.left + rr.right) >> 1;
  const MLong ly = (lr.top + lr.bottom) >> 1, ry = (rr.top + rr.bottom) >> 1;
  const MLong d = (MLong)afmLSQRT((MDWord)((rx - lx) * (rx - lx) + (ry - ly) * (ry - ly)));
  EXPECT_EQ(c[0].x, lx);
  EXPECT_EQ(c[0].y, ly);
  EXPECT_EQ(c[1].x, rx);
  EXPECT_EQ(c[0].r, ((d * 10) / 192 + d / 8) / 2 + 1);
  EXPECT_EQ(AFM_IrisDetect(en.e, nullptr, nullptr), first) << "a second call is no success either";
  // The effects report the failure and leave the picture alone.
  LoadedModel im;
  ASSERT_TRUE(LoadTemplate(IrisDir(), "iris_fibre", &im));
  ASSERT_EQ(AFM_SetIrisModel(en.e, &im.model), 0);
  const std::vector<MByte> before = f.face.yuyv;
  ASVLOFFSCREEN img = f.face.Image();
  EXPECT_EQ(AFM_IrisColor(en.e, &img), first);
  EXPECT_EQ(f.face.yuyv, before);
}

// Large irises whose lids cover their top and bottom: the darkness mask never reaches under the
// lids, and the mask test counts only the disc that the eye patch shows. The drawn faces below
// were refused as thin masks while the mask test counted the whole disc.
TEST(IrisDetect, LidsCoveringPartOfAClearIrisDoNotRefuseIt) {
  const Scene covered[] = {{200, 6, -0.04, 0.11, false}, {200, 27, 0.03, 0.11, false}};
  for (const Scene &sc : covered) {
    IrisFace f = MakeIrisFace(Make(sc));
    IrisEngine en;
    en.Set(f.face);
    AfmIrisCircle c[2];
    EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), 0) << "roll " << sc.roll;
    EXPECT_EQ(en.e->irisRefusal, 0) << "roll " << sc.roll;
    for (int k = 0; k < 2; ++k) {
      // On the iris: the rolled face's circles lie within 3 px (under half the radius).
      EXPECT_LE(std::hypot(c[k].x - f.cx[k], c[k].y - f.cy[k]), f.r / 2) << "roll " << sc.roll << " eye " << k;
      EXPECT_NEAR(c[k].r, f.r, 0.2 * f.r) << "roll " << sc.roll << " eye " << k;
    }
  }
  // Closed eyes stay refused, found or with circles handed in where the irises would be: the
  // eye patch is a sliver of skin, too little of the disc to count the shown part alone.
  const MLong thinBoth = kAfmIrisThinMask | kAfmIrisThinMask << 1;
  for (const double faceW : {200.0, 300.0, 450.0}) {
    IrisScene s = Make({faceW, 0, 0, 0.11, false});
    s.closed = true;
    IrisFace f = MakeIrisFace(s);
    IrisEngine en;
    en.Set(f.face);
    EXPECT_NE(AFM_IrisDetect(en.e, nullptr, nullptr), 0) << faceW;
    const MLong r = (MLong)std::lround(f.r);
    AfmIrisCircle c[2] = {{(MLong)std::lround(f.cx[0]), (MLong)std::lround(f.cy[0]), r},
                          {(MLong)std::lround(f.cx[1]), (MLong)std::lround(f.cy[1]), r}};
    ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &c[0], &c[1]), 0);
    EXPECT_EQ(AFM_IrisDetect(en.e, nullptr, nullptr), AFM_ERR_NO_IRIS) << faceW;
    EXPECT_EQ(en.e->irisRefusal & thinBoth, thinBoth) << "closed eyes, face " << faceW;
  }
}

TEST(IrisDetect, RefusedCirclesSayWhichTestRefusedThem) {
  // Circles handed in over closed eyes: the masks are built and the tests refuse them.
  IrisScene s = Make({300, 0, 0, 0.095, false});
  s.closed = true;
  IrisFace f = MakeIrisFace(s);
  IrisEngine en;
  en.Set(f.face);
  const MLong r = (MLong)std::lround(f.r);
  AfmIrisCircle c[2] = {{(MLong)std::lround(f.cx[0]), (MLong)std::lround(f.cy[0]), r},
                        {(MLong)std::lround(f.cx[1]), (MLong)std::lround(f.cy[1]), r}};
  ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &c[0], &c[1]), 0);
  EXPECT_EQ(AFM_IrisDetect(en.e, nullptr, nullptr), AFM_ERR_NO_IRIS);
  const MLong both = kAfmIrisNotDark | kAfmIrisAllSkin | kAfmIrisThinMask;
  EXPECT_NE(en.e->irisRefusal & both, 0) << "the left eye is refused by a test";
  EXPECT_NE(en.e->irisRefusal & (both << 1), 0) << "and so is the right one";
  EXPECT_EQ(en.e->irisRefusal & ~(both | both << 1), 0);
  // The same circles over open eyes pass, and the record is cleared.
  IrisFace open = MakeIrisFace(Make({300, 0, 0, 0.095, false}));
  en.Set(open.face);
  ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &c[0], &c[1]), 0);
  EXPECT_EQ(AFM_IrisDetect(en.e, nullptr, nullptr), 0);
  EXPECT_EQ(en.e->irisRefusal, 0);
}

TEST(IrisDetect, EntryChecksAndStoredState) {
  IrisFace f = MakeIrisFace(Make({260, 5, 0.05, 0.095, false}));
  IrisEngine en;
  AfmIrisCircle c[2] = {{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(AFM_IrisDetect(nullptr, &c[0], &c[1]), AFM_ERR_NULL);
  EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_ERR_EYE_RECT) << "before any outline";
  ASSERT_EQ(AFM_SetInputFaceOutline(en.e, f.face.contour.data(), 95), 0);
  EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_ERR_NULL) << "no input image";
  const MRECT flat = {50, 50, 50, 60};
  ASSERT_EQ(AFM_SetInputEyeRect(en.e, &flat, &en.e->rightEyeRect, 0), 0);
  EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_ERR_EYE_RECT);
  EXPECT_EQ(c[0].x, 1) << "nothing written";
  EXPECT_EQ(c[1].r, 6);

  en.Set(f.face);
  ASSERT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), 0);
  AfmIrisMask m[2];
  ASSERT_EQ(AFM_IrisMaskDetect(en.e, &m[0], &m[1]), 0);
  // A second call reuses the stored circles and masks.
  AfmIrisCircle again[2];
  ASSERT_EQ(AFM_IrisDetect(en.e, &again[0], &again[1]), 0);
  EXPECT_EQ(std::memcmp(again, c, sizeof c), 0);
  AfmIrisMask m2[2];
  ASSERT_EQ(AFM_IrisMaskDetect(en.e, &m2[0], &m2[1]), 0);
  EXPECT_EQ(m2[0].pData, m[0].pData);
  // The same circles handed in keep the masks; a changed radius drops them.
  ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &c[0], &c[1]), 0);
  EXPECT_EQ(en.e->irisGiven, 1);
  ASSERT_EQ(AFM_IrisMaskDetect(en.e, &m2[0], &m2[1]), 0);
  EXPECT_EQ(m2[0].pData, m[0].pData);
  AfmIrisCircle bigger = c[1];
  bigger.r += 1;
  ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &c[0], &bigger), 0);
  EXPECT_EQ(en.e->pIrisMasks, nullptr);
  EXPECT_EQ(en.e->pIrisCircles[1].r, bigger.r);
  // Circles that no picture could hold are refused; a zero radius clears the stored ones.
  AfmIrisCircle huge = {10, 10, 1 << 20};
  EXPECT_EQ(AFM_SetInputIrisCircle(en.e, &c[0], &huge), AFM_ERR_NULL);
  EXPECT_EQ(en.e->pIrisCircles[1].r, bigger.r);
  const AfmIrisCircle none = {0, 0, 0};
  ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &c[0], &none), 0);
  EXPECT_EQ(en.e->pIrisCircles, nullptr);
  EXPECT_EQ(en.e->irisGiven, 0);
  // Given circles go, with their mark, when an eye's points move.
  ASSERT_EQ(AFM_SetInputIrisCircle(en.e, &c[0], &c[1]), 0);
  std::vector<MLong> moved = f.face.contour;
  moved[2 * 42 + 1] -= 1;
  ASSERT_EQ(AFM_SetInputFaceOutline(en.e, moved.data(), 95), 0);
  EXPECT_EQ(en.e->pIrisCircles, nullptr);
  EXPECT_EQ(en.e->irisGiven, 0);
}

TEST(IrisDetect, ShortOutlinePlacesTheSearchByItsEyeRectangles) {
  // The 16-point form gives eye rectangles (corners 0, 3 and 4, 7) and no eye points: the search
  // runs without the outline's eye masks. Moving the rectangles drops what was found in them.
  IrisFace f = MakeIrisFace(Make({300, 0, 0.0, 0.09, false}));
  std::vector<MLong> p16(32, 0);
  const int from[4] = {39, 45, 51, 57}, to[4] = {0, 3, 4, 7};
  for (int i = 0; i < 4; ++i) {
    p16[2 * to[i]] = f.face.contour[2 * from[i]];
    p16[2 * to[i] + 1] = f.face.contour[2 * from[i] + 1];
  }
  IrisEngine en;
  ASSERT_EQ(AFM_SetInputFaceOutline(en.e, p16.data(), 16), 0);
  ASVLOFFSCREEN img = f.face.Image();
  ASSERT_EQ(AFM_SetInputImage(en.e, &img), 0);
  AfmIrisCircle c[2];
  ASSERT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), 0);
  for (int k = 0; k < 2; ++k) {
    EXPECT_LE(std::hypot(c[k].x - f.cx[k], c[k].y - f.cy[k]), 2.0) << k;
    EXPECT_NEAR(c[k].r, f.r, 0.2 * f.r) << k;
  }
  EXPECT_EQ(en.e->leftEyeMask.pData, nullptr) << "no eye points, no eye mask";
  ASSERT_EQ(AFM_SetInputFaceOutline(en.e, p16.data(), 16), 0);
  EXPECT_NE(en.e->pIrisMasks, nullptr) << "the same rectangles keep the masks";
  p16[1] += 2;
  ASSERT_EQ(AFM_SetInputFaceOutline(en.e, p16.data(), 16), 0);
  EXPECT_EQ(en.e->pIrisMasks, nullptr);
  EXPECT_EQ(en.e->pIrisCircles, nullptr);
  EXPECT_EQ(en.e->pEyeData, nullptr);
}

TEST(IrisDetect, MasksHandedInAreCopiedAndChecked) {
  IrisEngine en;
  std::vector<MByte> a(8 * 6, 200), b(12 * 10, 100);
  const AfmIrisMask l = {0, a.data(), 10, 20, 15, 26}, r = {1, b.data(), 40, 20, 49, 30};
  ASSERT_EQ(AFM_SetInputIrisMask(en.e, &l, &r), 0);
  const AfmIrisMask *m = static_cast<const AfmIrisMask *>(en.e->pIrisMasks);
  EXPECT_NE(m[0].pData, a.data());
  EXPECT_EQ(m[0].pData[5 * 8 + 4], 200);
  EXPECT_EQ(m[1].lFlag, 1);
  EXPECT_EQ(m[1].pData[9 * 12 + 8], 100);
  const AfmIrisMask empty = {0, a.data(), 10, 20, 10, 26}, noData = {0, nullptr, 10, 20, 15, 26};
  EXPECT_EQ(AFM_SetInputIrisMask(en.e, &empty, &r), AFM_ERR_NULL);
  EXPECT_EQ(AFM_SetInputIrisMask(en.e, &l, &noData), AFM_ERR_NULL);
  EXPECT_EQ(AFM_SetInputIrisMask(en.e, &l, nullptr), AFM_ERR_NULL);
}

TEST(IrisColour, ChangesOnlyTheIrisDiscTowardTheColour) {
  LoadedModel im;
  ASSERT_TRUE(LoadTemplate(IrisDir(), "iris_fibre", &im));
  for (const Scene &sc : kScenes) {
    if (sc.faceW > 1000) continue;
    IrisFace f = MakeIrisFace(Make(sc));
    const std::vector<MByte> picture = f.face.yuyv;
    for (MDWord colour : {0x30A050u, 0xD08040u}) {  // green, blue (red in the low byte)
      f.face.yuyv = picture;
      IrisEngine en;
      en.Set(f.face);
      ASSERT_EQ(AFM_SetIrisModel(en.e, &im.model), 0);
      ASSERT_EQ(AFM_SetIrisColor(en.e, colour), 0);
      ASSERT_EQ(AFM_SetIrisIntensity(en.e, 80), 0);
      const std::vector<MByte> before = f.face.yuyv;
      ASVLOFFSCREEN img = f.face.Image();
      ASSERT_EQ(AFM_IrisColor(en.e, &img), 0) << sc.faceW;
      const Change c = Measure(f, before, f.face.yuyv, colour);
      EXPECT_GT(c.changed, 2 * M_PI * f.r * f.r * 0.6) << sc.faceW;
      EXPECT_LT(c.farthest, 1.0 + std::max(0.25, 2.5 / f.r)) << "face " << sc.faceW << " roll " << sc.roll;
      EXPECT_TRUE(c.Toward()) << "face " << sc.faceW << " colour " << std::hex << colour << std::dec << ": "
                              << c.before << " -> " << c.after << ", cosine " << c.cosine;
    }
  }
}

TEST(IrisColour, LensCoversOnlyTheIrisAndDrawsItsColour) {
  LoadedLens actual, flat;
  ASSERT_TRUE(LoadLens("lens_actual_blue", &actual));
  ASSERT_TRUE(LoadLens("lens_green", &flat));
  for (const Scene &sc : {kScenes[1], kScenes[4], kScenes[7]}) {
    IrisFace f = MakeIrisFace(Make(sc));
    const std::vector<MByte> before = f.face.yuyv;
    for (int flag : {1, 0}) {
      f.face.yuyv = before;
      IrisEngine en;
      en.Set(f.face);
      ASSERT_EQ(AFM_SetLenModel(en.e, flag ? &actual.model : &flat.model, flag), 0);
      ASSERT_EQ(AFM_SetContactLenIntensity(en.e, 70), 0);
      ASVLOFFSCREEN img = f.face.Image();
      ASSERT_EQ(AFM_ContactLen(en.e, &img), 0);
      const Change c = Measure(f, before, f.face.yuyv, flag ? 0xC48450u : 0x6EAA60u);
      EXPECT_LT(c.farthest, 1.0 + std::max(0.25, 2.5 / f.r)) << "face " << sc.faceW << " flag " << flag;
      EXPECT_TRUE(c.Toward()) << "face " << sc.faceW << " flag " << flag << ": " << c.before << " -> " << c.after
                              << ", cosine " << c.cosine;
    }
  }
  // Intensity 1 draws nothing (6/8 of it is 0), after detection has run.
  IrisFace f = MakeIrisFace(Make(kScenes[0]));
  IrisEngine en;
  en.Set(f.face);
  ASSERT_EQ(AFM_SetLenModel(en.e, &actual.model, 1), 0);
  ASSERT_EQ(AFM_SetContactLenIntensity(en.e, 1), 0);
  const std::vector<MByte> before = f.face.yuyv;
  ASVLOFFSCREEN img = f.face.Image();
  EXPECT_EQ(AFM_ContactLen(en.e, &img), 0);
  EXPECT_EQ(f.face.yuyv, before);
  EXPECT_NE(en.e->pIrisMasks, nullptr);
}

// ---- Exact blends on hand-made masks -------------------------------------------------------------

// A uniform YUYV picture (Y, U, V) with two hand-made 11 x 11 masks in a frame without roll or zoom.
struct Bench {
  MLong w = 80, h = 40;
  std::vector<MByte> px;
  std::vector<MByte> maskData[2];
  AfmIrisMask masks[2];
  const AfmEyeFrame unit = {0, 65536, 65536, 65536};
  ASVLOFFSCREEN img{};
  Bench(MByte Y, MByte U, MByte V, MByte m) : px(2 * 80 * 40) {
    for (size_t i = 0; i < px.size(); i += 4) px[i] = Y, px[i + 1] = U, px[i + 2] = Y, px[i + 3] = V;
    for (int k = 0; k < 2; ++k) {
      maskData[k].assign(12 * 11, m);
      masks[k] = AfmIrisMask{0, maskData[k].data(), 20 + 30 * k, 10, 31 + 30 * k, 21};
    }
    img.u32PixelArrayFormat = AFM_IFMT_YUYV;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = px.data();
    img.pi32Pitch[0] = 2 * w;
  }
  MByte Y(MLong x, MLong y) const { return px[y * 2 * w + 2 * x]; }
  MByte U(MLong x, MLong y) const { return px[y * 2 * w + 4 * (x / 2) + 1]; }
  MByte V(MLong x, MLong y) const { return px[y * 2 * w + 4 * (x / 2) + 3]; }
};

AfmModel Flat(std::vector<MByte> *store, MDWord fmt, MLong w, MLong h, int bpp, std::vector<MByte> value) {
  store->assign((size_t)w * h * bpp, 0);
  for (size_t i = 0; i < store->size(); ++i) (*store)[i] = value[i % bpp];
  AfmModel m{};
  m.image.u32PixelArrayFormat = fmt;
  m.image.i32Width = w;
  m.image.i32Height = h;
  m.image.ppu8Plane[0] = store->data();
  m.image.pi32Pitch[0] = w * bpp;
  return m;
}

TEST(IrisBlend, LensStrengthFollowsTheWhiteOfTheEye) {
  // White 200 beside full masks: intensity 50 gives s0 37, strength 37 * 228 / 100 = 84, so a
  // fully masked pixel is blended with (255 * 168) / 256 = 167.
  Bench b(200, 128, 128, 255);
  ASSERT_EQ(ComputeLumWhiteBoth(&b.img, b.masks, b.unit), 200);
  std::vector<MByte> store;
  const AfmModel lens = Flat(&store, AFM_IFMT_BGR, 16, 16, 3, {200, 120, 40});  // B, G, R
  Pool pool(4 << 20);
  ASSERT_EQ(ContactLens(pool.handle, &b.img, b.masks, b.unit, &lens, 50, 1), 0);
  const MDWord l = afmBGR2YUV(200u << 16 | 120u << 8 | 40u);
  const MLong Yl = (l >> 16) & 255, Ul = (l >> 8) & 255, Vl = l & 255;
  const MLong a = 167;
  EXPECT_EQ(b.Y(25, 15), ((256 - a) * 200 + 128 + a * Yl) >> 8);
  EXPECT_EQ(b.U(25, 15), ((256 - a) * 128 + 128 + a * Ul) >> 8);
  EXPECT_EQ(b.V(25, 15), ((256 - a) * 128 + 128 + a * Vl) >> 8);
  EXPECT_EQ(b.Y(19, 15), 200) << "outside the box";
  EXPECT_EQ(b.Y(25, 9), 200);
}

TEST(IrisBlend, FlatLensIsDarkestAtTheCentreAndFullAtTheBoxCorners) {
  Bench b(200, 128, 128, 255);
  std::vector<MByte> store;
  const AfmModel lens = Flat(&store, AFM_IFMT_BGR, 16, 16, 3, {180, 230, 160});
  Pool pool(4 << 20);
  ASSERT_EQ(ContactLens(pool.handle, &b.img, b.masks, b.unit, &lens, 50, 0), 0);
  const MLong Yl = (afmBGR2YUV(180u << 16 | 230u << 8 | 160u) >> 16) & 255, a = 167;
  auto blend = [&](MLong yl) { return ((256 - a) * 200 + 128 + a * yl) >> 8; };
  EXPECT_EQ(b.Y(25, 15), blend(0)) << "the centre (25, 15) of the box";
  EXPECT_EQ(b.Y(20, 10), blend(Yl)) << "a corner: d2 = R2 = 50";
  EXPECT_EQ(b.Y(22, 15), blend(9 * Yl / 50 / 4)) << "inside half the half-diagonal: a quarter more";
  EXPECT_EQ(b.Y(21, 13), blend(20 * Yl / 50)) << "d2 = 20, beyond a quarter of R2";
}

TEST(IrisBlend, IrisStrengthAndRadialWeight) {
  // Intensity 100 with white 200: strength min(100 * 228 / 100, 180) = 180. The weight of a
  // pixel falls off radially: 180 * ((R2 * m) / (d2 + R2)) / 256 with R2 = 5^2 + 5^2 = 50.
  Bench b(200, 128, 128, 255);
  Bench shine(200, 128, 128, 255);
  Pool pool(4 << 20);
  for (int k = 0; k < 2; ++k) ASSERT_EQ(_EyeShine(pool.handle, &shine.img, shine.masks[k], shine.unit), 0);
  ASSERT_EQ(ComputeLumWhiteBoth(&shine.img, shine.masks, shine.unit), 200);
  std::vector<MByte> store;
  const MLong t = 64;
  const AfmModel tmpl = Flat(&store, AFM_IFMT_GRAY1, 8, 8, 1, {(MByte)t});
  const MDWord colour = 0x30A050;  // red 0x50, green 0xA0, blue 0x30
  ASSERT_EQ(IrisColor(pool.handle, &b.img, b.masks, b.unit, &tmpl, colour, 100), 0);
  const MDWord c = afmBGR2YUV(colour);
  const MLong Yc = (c >> 16) & 255, Uc = (c >> 8) & 255, Vc = c & 255;
  // The pair (24, 25) around the centre (25, 15): its own weights, the mean of the chroma results.
  const MLong wt[2] = {180 * ((50 * 255) / (1 + 50)) / 256, 180 * ((50 * 255) / (0 + 50)) / 256};
  EXPECT_EQ(wt[1], 179);
  MLong Y[2], U[2], V[2];
  for (int i = 0; i < 2; ++i) {
    const MLong y0 = shine.Y(24 + i, 15);
    const MLong Yt = std::min(255L, (long)((y0 * 256 + 128 + (256 - t) * Yc) >> 8));
    const MLong Ut = (t * 128 + 128 + (256 - t) * Uc) >> 8, Vt = (t * 128 + 128 + (256 - t) * Vc) >> 8;
    Y[i] = ((256 - wt[i]) * y0 + 128 + wt[i] * Yt) >> 8;
    U[i] = ((256 - wt[i]) * 128 + 128 + wt[i] * Ut) >> 8;
    V[i] = ((256 - wt[i]) * 128 + 128 + wt[i] * Vt) >> 8;
  }
  EXPECT_EQ(b.Y(24, 15), Y[0]);
  EXPECT_EQ(b.Y(25, 15), Y[1]);
  EXPECT_EQ(b.U(24, 15), (U[0] + U[1]) >> 1);
  EXPECT_EQ(b.V(24, 15), (V[0] + V[1]) >> 1);
}

TEST(IrisBlend, RightTemplateIsTheMirrorOfTheLeft) {
  // A template dark on its left half: the left eye is coloured on the left of its box, the right
  // eye on the right.
  Bench b(200, 128, 128, 255);
  std::vector<MByte> store(22 * 22);
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 22; ++x) store[y * 22 + x] = x < 11 ? 0 : 255;
  AfmModel tmpl{};
  tmpl.image = ASVLOFFSCREEN{AFM_IFMT_GRAY1, 22, 22, {store.data()}, {22}};
  Pool pool(4 << 20);
  ASSERT_EQ(IrisColor(pool.handle, &b.img, b.masks, b.unit, &tmpl, 0x2020E0, 100), 0);
  // Left eye box 20..30, right eye box 50..60; chroma far from neutral marks the coloured side.
  EXPECT_GT(std::abs(b.V(21, 15) - 128), std::abs(b.V(29, 15) - 128) + 10);
  EXPECT_GT(std::abs(b.V(59, 15) - 128), std::abs(b.V(51, 15) - 128) + 10);
}

TEST(IrisBlend, ModelsOfTheWrongKindAreRefused) {
  Bench b(120, 128, 128, 255);
  Pool pool(4 << 20);
  std::vector<MByte> store;
  const AfmModel two = Flat(&store, AFM_IFMT_GRAY2, 8, 8, 1, {10});
  const std::vector<MByte> before = b.px;
  EXPECT_EQ(IrisColor(pool.handle, &b.img, b.masks, b.unit, nullptr, 0, 50), AFM_ERR_NO_MODEL);
  EXPECT_EQ(b.px, before);
  EXPECT_EQ(IrisColor(pool.handle, &b.img, b.masks, b.unit, &two, 0, 50), AFM_ERR_IRIS_MODEL);
  EXPECT_NE(b.px, before) << "the eye shine before the model check stays drawn";
  EXPECT_EQ(IrisColor(pool.handle, &b.img, nullptr, b.unit, &two, 0, 50), AFM_ERR_NULL);
  EXPECT_EQ(IrisColor(pool.handle, &b.img, b.masks, b.unit, &two, 0, 0), 0);
  // Lenses: 24-bit colour only; three grey planes (three bytes a pixel by the count, but no
  // colour picture) are refused as well as one grey plane.
  b.px = before;
  const AfmModel three = Flat(&store, AFM_IFMT_GRAY3, 8, 8, 1, {10});
  const AfmModel one = Flat(&store, AFM_IFMT_GRAY1, 8, 8, 1, {10});
  EXPECT_EQ(ContactLens(pool.handle, &b.img, b.masks, b.unit, &three, 50, 1), AFM_ERR_IRIS_MODEL);
  EXPECT_EQ(ContactLens(pool.handle, &b.img, b.masks, b.unit, &one, 50, 1), AFM_ERR_IRIS_MODEL);
  EXPECT_EQ(ContactLens(pool.handle, &b.img, b.masks, b.unit, nullptr, 50, 1), AFM_ERR_NO_MODEL);
  EXPECT_EQ(ContactLens(pool.handle, &b.img, b.masks, b.unit, &one, 1, 1), 0) << "6/8 of 1 is 0";
  EXPECT_EQ(b.px, before);
  // Through the engine: null arguments, and no model handed.
  IrisEngine en;
  ASVLOFFSCREEN img = b.img;
  img.u32PixelArrayFormat = AFM_FMT_YUYV;
  EXPECT_EQ(AFM_IrisColor(nullptr, &img), AFM_ERR_NULL);
  EXPECT_EQ(AFM_ContactLen(en.e, nullptr), AFM_ERR_NULL);
  EXPECT_EQ(AFM_SetIrisModel(en.e, nullptr), AFM_ERR_NULL);
  EXPECT_EQ(AFM_SetIrisIntensity(en.e, 0), 0);
  EXPECT_EQ(AFM_IrisColor(en.e, &img), 0) << "intensity 0 does nothing, not even detection";
}

// ---- Layouts -------------------------------------------------------------------------------------

// The YUYV picture rearranged into another layout with the same samples (4:2:0 takes the chroma
// of the even rows), and back.
struct Layout {
  MDWord callerFormat;
  MLong w, h;
  std::vector<MByte> y, c0, c1;
  ASVLOFFSCREEN img{};
  Layout(MDWord fmt, const std::vector<MByte> &yuyv, MLong w_, MLong h_) : callerFormat(fmt), w(w_), h(h_) {
    const bool half = fmt == AFM_FMT_YUV420_PLANAR || fmt == AFM_FMT_YUV420_UV;
    const MLong ch = half ? h / 2 : h;
    img.u32PixelArrayFormat = fmt;
    img.i32Width = w;
    img.i32Height = h;
    // 4:2:0 chroma is the mean of the block's two rows (the row index given is the even one).
    auto C = [&](MLong x, MLong r, int k) -> MByte {
      const MByte a = yuyv[r * 2 * w + 4 * (x / 2) + k];
      return half ? (MByte)((a + yuyv[(r + 1) * 2 * w + 4 * (x / 2) + k] + 1) >> 1) : a;
    };
    auto U = [&](MLong x, MLong r) { return C(x, r, 1); };
    auto V = [&](MLong x, MLong r) { return C(x, r, 3); };
    if (fmt == AFM_FMT_Y1VY0U) {
      y.resize(2 * w * h);
      for (MLong r = 0; r < h; ++r)
        for (MLong x = 0; x < w; x += 2) {
          MByte *p = &y[r * 2 * w + 2 * x];
          p[0] = yuyv[r * 2 * w + 2 * x + 2], p[1] = V(x, r), p[2] = yuyv[r * 2 * w + 2 * x], p[3] = U(x, r);
        }
      img.ppu8Plane[0] = y.data();
      img.pi32Pitch[0] = 2 * w;
      return;
    }
    y.resize(w * h);
    for (MLong r = 0; r < h; ++r)
      for (MLong x = 0; x < w; ++x) y[r * w + x] = yuyv[r * 2 * w + 2 * x];
    img.ppu8Plane[0] = y.data();
    img.pi32Pitch[0] = w;
    const bool semi = fmt == AFM_FMT_YUV422_UV || fmt == AFM_FMT_YUV420_UV;
    if (fmt == AFM_FMT_YUV444_PLANAR) {
      c0.resize(w * h), c1.resize(w * h);
      for (MLong r = 0; r < h; ++r)
        for (MLong x = 0; x < w; ++x) c0[r * w + x] = U(x, r), c1[r * w + x] = V(x, r);
      img.ppu8Plane[1] = c0.data(), img.ppu8Plane[2] = c1.data();
      img.pi32Pitch[1] = img.pi32Pitch[2] = w;
    } else if (semi) {
      c0.resize(w * ch);
      for (MLong r = 0; r < ch; ++r)
        for (MLong x = 0; x < w; x += 2) c0[r * w + x] = U(x, half ? 2 * r : r), c0[r * w + x + 1] = V(x, half ? 2 * r : r);
      img.ppu8Plane[1] = c0.data();
      img.pi32Pitch[1] = w;
    } else {
      c0.resize(w / 2 * ch), c1.resize(w / 2 * ch);
      for (MLong r = 0; r < ch; ++r)
        for (MLong x = 0; x < w; x += 2)
          c0[r * (w / 2) + x / 2] = U(x, half ? 2 * r : r), c1[r * (w / 2) + x / 2] = V(x, half ? 2 * r : r);
      img.ppu8Plane[1] = c0.data(), img.ppu8Plane[2] = c1.data();
      img.pi32Pitch[1] = img.pi32Pitch[2] = w / 2;
    }
  }
  // Back to YUYV (4:2:2 layouts only; 4:4:4 takes the chroma of each pair's first pixel).
  std::vector<MByte> Yuyv() const {
    std::vector<MByte> o(2 * w * h);
    for (MLong r = 0; r < h; ++r)
      for (MLong x = 0; x < w; x += 2) {
        MByte *p = &o[r * 2 * w + 2 * x];
        if (callerFormat == AFM_FMT_Y1VY0U) {
          const MByte *q = &y[r * 2 * w + 2 * x];
          p[0] = q[2], p[1] = q[3], p[2] = q[0], p[3] = q[1];
          continue;
        }
        p[0] = y[r * w + x], p[2] = y[r * w + x + 1];
        if (callerFormat == AFM_FMT_YUV444_PLANAR) {
          p[1] = c0[r * w + x], p[3] = c1[r * w + x];
        } else if (callerFormat == AFM_FMT_YUV422_UV) {
          p[1] = c0[r * w + x], p[3] = c0[r * w + x + 1];
        } else {
          p[1] = c0[r * (w / 2) + x / 2], p[3] = c1[r * (w / 2) + x / 2];
        }
      }
    return o;
  }
};

TEST(IrisLayouts, EveryLayoutFindsAndColoursTheSameIrises) {
  IrisFace f = MakeIrisFace(Make({300, 12, 0.06, 0.1, false}));
  LoadedModel im;
  ASSERT_TRUE(LoadTemplate(IrisDir(), "iris_starburst", &im));
  auto run = [&](ASVLOFFSCREEN *img, AfmIrisCircle *c) {
    IrisEngine en;
    EXPECT_EQ(AFM_SetInputFaceOutline(en.e, f.face.contour.data(), 95), 0);
    EXPECT_EQ(AFM_SetInputImage(en.e, img), 0);
    EXPECT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), 0) << std::hex << img->u32PixelArrayFormat;
    AFM_SetIrisModel(en.e, &im.model);
    AFM_SetIrisColor(en.e, 0xC07030);
    AFM_SetIrisIntensity(en.e, 70);
    EXPECT_EQ(AFM_IrisColor(en.e, img), 0);
  };
  std::vector<MByte> yuyv = f.face.yuyv;
  const std::vector<MByte> before = yuyv;
  ASVLOFFSCREEN ref = f.face.Image();
  ref.ppu8Plane[0] = yuyv.data();
  AfmIrisCircle want[2];
  run(&ref, want);
  for (MDWord fmt : {AFM_FMT_Y1VY0U, AFM_FMT_YUV422_PLANAR, AFM_FMT_YUV422_UV, AFM_FMT_YUV420_PLANAR,
                     AFM_FMT_YUV420_UV, AFM_FMT_YUV444_PLANAR}) {
    Layout l(fmt, before, f.face.w, f.face.h);
    AfmIrisCircle got[2];
    run(&l.img, got);
    const bool same422 = fmt == AFM_FMT_Y1VY0U || fmt == AFM_FMT_YUV422_PLANAR || fmt == AFM_FMT_YUV422_UV;
    for (int k = 0; k < 2; ++k) {
      if (same422) {
        EXPECT_EQ(std::memcmp(&got[k], &want[k], sizeof got[k]), 0) << std::hex << fmt;
      } else {
        // Other samples (4:2:0 chroma, unpaired 4:4:4 reads), nearly the same circles.
        EXPECT_LE(std::hypot(got[k].x - want[k].x, got[k].y - want[k].y), 1.5) << std::hex << fmt;
        EXPECT_LE(std::abs(got[k].r - want[k].r), 1) << std::hex << fmt;
      }
    }
    if (same422) {
      EXPECT_EQ(l.Yuyv(), yuyv) << "same samples, same result: " << std::hex << fmt;
    }
    if (fmt == AFM_FMT_YUV444_PLANAR) {
      const Change c = Measure(f, before, l.Yuyv(), 0xC07030);
      EXPECT_LT(c.farthest, 1.3) << "per-pixel path";
      EXPECT_TRUE(c.Toward()) << c.before << " -> " << c.after << ", cosine " << c.cosine;
    }
    if (fmt == AFM_FMT_YUV420_PLANAR || fmt == AFM_FMT_YUV420_UV) {
      // Only the rows and columns of the discs moved.
      long changedFar = 0;
      for (MLong r = 0; r < f.face.h; ++r)
        for (MLong x = 0; x < f.face.w; ++x)
          if (l.y[r * f.face.w + x] != before[r * 2 * f.face.w + 2 * x] &&
              std::min(std::hypot(x - f.cx[0], r - f.cy[0]), std::hypot(x - f.cx[1], r - f.cy[1])) > 1.3 * f.r)
            ++changedFar;
      EXPECT_EQ(changedFar, 0) << std::hex << fmt;
    }
  }
}

}  // namespace
