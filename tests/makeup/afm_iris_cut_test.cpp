// Iris detection, iris colour and lenses on faces cut by the photo's edge: an eye whose patch
// leaves the picture is skipped and the other eye is found and coloured; faces whose eye patches
// both lie inside the picture give the bytes they gave before the skip existed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "../../makeup/effects/afm_iris_internal.h"
#include "afm_iris_util.h"

namespace {

using namespace afmtest;

uint64_t Fnv(const void *data, size_t n, uint64_t h = 1469598103934665603ull) {
  const auto *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Columns [x0, x1) of a face's picture (x0 and x1 even: YUYV pairs stay whole), its outline moved
// with them; points beyond the new edges stay where they fall, outside the picture.
Face Columns(const Face &f, MLong x0, MLong x1) {
  Face o;
  o.w = x1 - x0;
  o.h = f.h;
  o.yuyv.resize((size_t)2 * o.w * o.h);
  for (MLong y = 0; y < f.h; ++y)
    std::memcpy(&o.yuyv[(size_t)2 * o.w * y], &f.yuyv[(size_t)2 * f.w * y + 2 * x0], (size_t)2 * o.w);
  o.contour = f.contour;
  for (int i = 0; i < 95; ++i) o.contour[2 * i] -= x0;
  return o;
}

// Rows [y0, y1) of a face's picture, its outline moved with them.
Face Rows(const Face &f, MLong y0, MLong y1) {
  Face o;
  o.w = f.w;
  o.h = y1 - y0;
  o.yuyv.assign(f.yuyv.begin() + (ptrdiff_t)2 * f.w * y0, f.yuyv.begin() + (ptrdiff_t)2 * f.w * y1);
  o.contour = f.contour;
  for (int i = 0; i < 95; ++i) o.contour[2 * i + 1] -= y0;
  return o;
}

MLong Even(double x) { return (MLong)std::floor(x / 2) * 2; }

struct Scene {
  double faceW, roll, gaze, scale;
  bool light;
};

IrisFace MakeScene(const Scene &s) {
  IrisScene q;
  q.faceW = s.faceW;
  q.w = q.h = (MLong)(s.faceW * 1.6) & ~1;
  q.roll = s.roll;
  q.gaze = s.gaze;
  q.irisScale = s.scale;
  q.light = s.light;
  return MakeIrisFace(q);
}

// What the iris calls gave on one picture: the circles, and the picture after iris colour and
// after lenses (each on the picture as it was).
struct Result {
  MLong detect = 0, colour = 0, lens = 0;
  MLong patchesCut = 0;  // what the engine said of the detection: both eye patches leaving the picture
  AfmIrisCircle c[2] = {};
  std::vector<MByte> coloured, lensed;
  uint64_t Hash() const {
    uint64_t h = Fnv(c, sizeof c);
    h = Fnv(coloured.data(), coloured.size(), h);
    return Fnv(lensed.data(), lensed.size(), h);
  }
};

Result RunAll(const Face &face) {
  Result r;
  LoadedModel im;
  LoadedLens lens;
  EXPECT_TRUE(LoadTemplate(IrisDir(), "iris_fibre", &im));
  EXPECT_TRUE(LoadLens("lens_actual_blue", &lens));
  {
    Face f = face;
    IrisEngine en;
    en.Set(f);
    r.detect = AFM_IrisDetect(en.e, &r.c[0], &r.c[1]);
    r.patchesCut = afmIrisPatchesCut(en.e);
    EXPECT_EQ(AFM_SetIrisModel(en.e, &im.model), 0);
    EXPECT_EQ(AFM_SetIrisColor(en.e, 0x30A050u), 0);
    EXPECT_EQ(AFM_SetIrisIntensity(en.e, 80), 0);
    ASVLOFFSCREEN img = f.Image();
    r.colour = AFM_IrisColor(en.e, &img);
    r.coloured = f.yuyv;
  }
  {
    Face f = face;
    IrisEngine en;
    en.Set(f);
    EXPECT_EQ(AFM_SetLenModel(en.e, &lens.model, 1), 0);
    EXPECT_EQ(AFM_SetContactLenIntensity(en.e, 70), 0);
    ASVLOFFSCREEN img = f.Image();
    r.lens = AFM_ContactLen(en.e, &img);
    r.lensed = f.yuyv;
  }
  return r;
}

// Pixels of `after` that differ from `before` (luma or chroma), and the largest distance of one
// from (cx, cy) in radii.
struct Spread {
  long changed = 0;
  double farthest = 0;
};
Spread ChangedAround(const Face &f, const std::vector<MByte> &after, double cx, double cy, double r) {
  Spread s;
  for (MLong y = 0; y < f.h; ++y)
    for (MLong x = 0; x < f.w; ++x) {
      const size_t o = (size_t)y * 2 * f.w + 2 * x, cu = (size_t)y * 2 * f.w + 4 * (x / 2) + 1;
      if (f.yuyv[o] == after[o] && f.yuyv[cu] == after[cu] && f.yuyv[cu + 2] == after[cu + 2]) continue;
      ++s.changed;
      s.farthest = std::max(s.farthest, std::hypot(x - cx, y - cy) / r);
    }
  return s;
}

const Scene kWhole[] = {
    {180, 0, 0.0, 0.095, false}, {260, -18, 0.1, 0.08, false}, {260, 0, 0.12, 0.10, true},
    {360, 25, 0.0, 0.095, false}, {520, -30, 0.0, 0.09, true},
};

// Faces wholly inside the picture, and faces cut by an edge that leaves both eye patches inside
// (the chin, a cheek beside the eyes), keep their bytes: hashes taken before an eye could be
// skipped.
TEST(IrisCut, FacesWithBothEyePatchesInsideKeepTheirBytes) {
  struct Case {
    int scene;
    int cut;  // 0 whole, 1 the chin cut off by the bottom edge, 2 the left cheek cut by the left edge
    uint64_t hash;
  };
  const Case cases[] = {
      {0, 0, 9216762488502095638ull},
      {1, 0, 13681141572912077621ull},
      {2, 0, 17097034134584413094ull},
      {3, 0, 11318239934441990264ull},
      {4, 0, 7836163103576414798ull},
      {0, 1, 18195265404158441414ull},
      {2, 1, 878250862724697230ull},
      {0, 2, 11435950716568909650ull},
      {2, 2, 4970787600970695469ull},
  };
  for (const Case &k : cases) {
    const IrisFace f = MakeScene(kWhole[k.scene]);
    Face face = f.face;
    if (k.cut == 1) face = Rows(f.face, 0, (MLong)(std::max(f.cy[0], f.cy[1]) + 0.6 * f.eyeDistance));
    if (k.cut == 2) face = Columns(f.face, Even(f.cx[0] - 0.45 * f.eyeDistance), f.face.w);
    const Result r = RunAll(face);
    EXPECT_EQ(r.detect, 0) << k.scene << " cut " << k.cut;
    EXPECT_EQ(r.colour, 0) << k.scene << " cut " << k.cut;
    EXPECT_EQ(r.lens, 0) << k.scene << " cut " << k.cut;
    EXPECT_EQ(r.patchesCut, 0) << k.scene << " cut " << k.cut;
    EXPECT_EQ(r.Hash(), k.hash) << k.scene << " cut " << k.cut;
  }
}

// The picture cut between the eyes, at the far eye's inner corner and through the far eye's
// iris, from either side: the eye inside is found where it is, coloured and lensed, and nothing
// changes away from it.
TEST(IrisCut, AnEyeBeyondTheEdgeIsSkippedAndTheOtherColoured) {
  struct Case {
    int scene;
    int keep;      // the eye kept inside: 0 left, 1 right
    double where;  // the cut's distance past the kept eye's centre, in eye distances
  };
  const Case cases[] = {
      {0, 0, 0.5}, {0, 1, 0.5}, {1, 0, 0.5}, {1, 1, 0.5}, {2, 0, 0.5}, {2, 1, 0.5}, {3, 0, 0.5},
      {3, 1, 0.5}, {0, 0, 0.75}, {2, 1, 0.75}, {3, 0, 0.75}, {0, 0, 1.0}, {2, 1, 1.0},
  };
  for (const Case &k : cases) {
    const IrisFace f = MakeScene(kWhole[k.scene]);
    const int out = 1 - k.keep;
    const double cut = f.cx[k.keep] + (k.keep == 0 ? 1 : -1) * k.where * f.eyeDistance;
    const MLong x0 = k.keep == 0 ? 0 : Even(cut), x1 = k.keep == 0 ? Even(cut) : f.face.w;
    const Face face = Columns(f.face, x0, x1);
    const double cx = f.cx[k.keep] - x0, cy = f.cy[k.keep];
    const std::string what = "scene " + std::to_string(k.scene) + " keep " + std::to_string(k.keep) + " at " +
                             std::to_string(k.where);
    const Result r = RunAll(face);
    ASSERT_EQ(r.detect, 0) << what;
    EXPECT_EQ(r.patchesCut, 0) << what;
    EXPECT_LE(std::hypot(r.c[k.keep].x - cx, r.c[k.keep].y - cy), 2.0) << what;
    EXPECT_NEAR(r.c[k.keep].r, f.r, 0.2 * f.r) << what;
    // The skipped eye's circle: its rectangle's place, the found eye's radius.
    EXPECT_EQ(r.c[out].r, r.c[k.keep].r) << what;
    EXPECT_LE(std::hypot(r.c[out].x - (f.cx[out] - x0), r.c[out].y - f.cy[out]), 0.2 * f.eyeDistance) << what;
    EXPECT_EQ(r.colour, 0) << what;
    EXPECT_EQ(r.lens, 0) << what;
    // The kept eye is coloured; nothing changes away from the irises (a cut eye whose visible
    // part makes a patch inside the picture may be coloured there too).
    const double ox = f.cx[out] - x0, oy = f.cy[out];
    for (const std::vector<MByte> *after : {&r.coloured, &r.lensed}) {
      const Spread kept = ChangedAround(face, *after, cx, cy, f.r), cut = ChangedAround(face, *after, ox, oy, f.r);
      EXPECT_GT(kept.changed, M_PI * f.r * f.r * 0.5) << what;
      if (k.where < 1.0) {
        EXPECT_LT(kept.farthest, 1.0 + std::max(0.25, 2.5 / f.r)) << what;
      } else {
        long far = 0;
        for (MLong y = 0; y < face.h; ++y)
          for (MLong x = 0; x < face.w; ++x) {
            const size_t o = (size_t)y * 2 * face.w + 2 * x;
            if (face.yuyv[o] == (*after)[o]) continue;
            const double d = std::min(std::hypot(x - cx, y - cy), std::hypot(x - ox, y - oy)) / f.r;
            far += d > 1.0 + std::max(0.25, 2.5 / f.r);
          }
        EXPECT_EQ(far, 0) << what << " (" << cut.changed << " changed about the cut eye)";
      }
    }
  }
}

// The same eye in a picture cut beside it gets the same strength as in the whole picture: the
// white of the eye inside stands for both eyes.
TEST(IrisCut, TheSkippedEyesWhiteIsTheOtherEyes) {
  const IrisFace f = MakeScene(kWhole[0]);
  const Face face = Columns(f.face, 0, Even((f.cx[0] + f.cx[1]) / 2));
  IrisEngine en;
  Face work = face;
  en.Set(work);
  AfmIrisMask m[2];
  ASSERT_EQ(AFM_IrisMaskDetect(en.e, &m[0], &m[1]), 0);
  EXPECT_NE(m[0].pData, nullptr);
  EXPECT_EQ(m[1].pData, nullptr);
  const ASVLOFFSCREEN given = work.Image();
  ASVLOFFSCREEN img;
  TransToInteriorImgFmt(&img, &given);
  const AfmIrisMask *masks = static_cast<const AfmIrisMask *>(en.e->pIrisMasks);
  const AfmIrisMask onlyLeft[2] = {masks[0], masks[0]};
  EXPECT_EQ(ComputeLumWhiteBoth(&img, masks, en.e->eyeFrame), ComputeLumWhiteBoth(&img, onlyLeft, en.e->eyeFrame));
  EXPECT_GT(ComputeLumWhiteBoth(&img, masks, en.e->eyeFrame), 150);
}

// Both eyes beyond the edges: still refused, the picture untouched (a strip between the eyes,
// whose two patches both leave it, with the patch's own code, and the engine says that both
// patches left the picture).
TEST(IrisCut, NoEyeInsideIsStillRefused) {
  const IrisFace f = MakeScene(kWhole[0]);
  const MLong mid = Even((f.cx[0] + f.cx[1]) / 2);
  struct Case {
    Face face;
    const char *what;
  };
  const Case cases[] = {
      {Rows(f.face, (MLong)(std::max(f.cy[0], f.cy[1]) + 0.1 * f.eyeDistance), f.face.h), "both eyes above"},
      {Columns(f.face, mid - 2, mid + 2), "a strip between the eyes"},
  };
  for (const Case &k : cases) {
    const Result r = RunAll(k.face);
    EXPECT_NE(r.detect, 0) << k.what;
    if (k.face.w < 8) {
      EXPECT_EQ(r.detect, AFM_ERR_EYE_PATCH);
      EXPECT_EQ(r.patchesCut, 1) << k.what;
    }
    EXPECT_NE(r.colour, 0) << k.what;
    EXPECT_NE(r.lens, 0) << k.what;
    EXPECT_EQ(r.coloured, k.face.yuyv) << k.what;
    EXPECT_EQ(r.lensed, k.face.yuyv) << k.what;
  }
}

// Which refusals are the picture's edge: both patches leaving it (the left eye beyond the left
// edge and the right edge just past the right eye's centre, or a strip between the eyes) says so;
// one patch leaving it while the other eye's patch is refused for its own sake (the left eye
// beyond the edge, the right one's half of the picture flat grey: the same code), a grey picture
// and a whole face do not, and a later detection that is not refused clears it.
TEST(IrisCut, TheEngineSaysWhenBothPatchesLeftThePicture) {
  const IrisFace f = MakeScene(kWhole[0]);
  const MLong mid = Even((f.cx[0] + f.cx[1]) / 2);
  const Face bothCut = Columns(f.face, Even(f.cx[0] + 0.3 * f.eyeDistance), Even(f.cx[1] + 0.02 * f.eyeDistance));
  Face flatKept = Columns(f.face, mid, f.face.w);
  for (size_t i = 0; i < flatKept.yuyv.size(); ++i) flatKept.yuyv[i] = 128;
  Face grey = f.face;
  for (MByte &b : grey.yuyv) b = 128;
  struct Case {
    const char *what;
    Face face;
    MLong cut;
  };
  const Case cases[] = {
      {"the left eye beyond the left edge, the right edge just past the right eye's centre", bothCut, 1},
      {"a strip between the eyes", Columns(f.face, mid - 2, mid + 2), 1},
      {"the left eye beyond the left edge, the right one flat grey", flatKept, 0},
      {"a grey picture", grey, 0},
      {"the whole face", f.face, 0},
  };
  for (const Case &k : cases) {
    const Result r = RunAll(k.face);
    EXPECT_EQ(r.patchesCut, k.cut) << k.what << " (detection " << r.detect << ")";
    if (k.cut == 1) {
      EXPECT_EQ(r.detect, AFM_ERR_EYE_PATCH) << k.what;
    }
  }
  // The same engine: refused for the edge, then handed the whole face.
  IrisEngine en;
  Face cut = bothCut, whole = f.face;
  en.Set(cut);
  AfmIrisCircle c[2];
  ASSERT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), AFM_ERR_EYE_PATCH);
  ASSERT_EQ(afmIrisPatchesCut(en.e), 1);
  en.Set(whole);
  ASSERT_EQ(AFM_IrisDetect(en.e, &c[0], &c[1]), 0);
  EXPECT_EQ(afmIrisPatchesCut(en.e), 0);
  EXPECT_EQ(afmIrisPatchesCut(nullptr), 0);
}

}  // namespace
