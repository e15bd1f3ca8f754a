// Face warp engine: the public calls, their checks, and what each mode does to a synthetic face.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "iyg_internal.h"
#include "warp_fixture.h"

using namespace warpfix;

namespace {

constexpr int kW = kFacePhotoW, kH = kFacePhotoH;

struct Pool {
  std::vector<uint8_t> mem;
  MHandle h;
  explicit Pool(size_t size = 2u << 20) : mem(size), h(MMemMgrCreate(mem.data(), (MLong)size)) {}
};

// Regions a step warps, from the engine's own region step (rectangles and boxes).
std::vector<MRECT> StepRegions(const Image &img, const Contour &c, MDWord mode, MLong intensity, MLong orient) {
  Pool pool;
  IygHandle h = nullptr;
  EXPECT_EQ(IYG_Init(pool.h, mode, &h), MOK);
  IygRegionList *list = nullptr;
  MRECT rc{0, 0, 1, 1};
  std::vector<MRECT> out;
  if (IYG_GetTransformRegion(h, &img.off, &rc, orient, c.p, 95, mode, intensity, &list) == MOK) {
    const MLong n = mode <= IYG_MODE_EYE_ENLARGE ? (mode == IYG_MODE_SLENDER_FACE ? 1 : 3) : list->lCount;
    for (MLong i = 0; i < n; ++i) out.push_back(list->pRect[i]);
  }
  iygReleaseExpRegion(pool.h, h->pFaceParams);
  IYG_UnInit(h);
  return out;
}

bool Inside(const std::vector<MRECT> &rs, int x, int y) {
  for (const MRECT &r : rs)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

int CountBelow(const Image &img, const MRECT &r, int thr) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += img.Luma(x, y) < thr;
  return n;
}

// Mean position of the darkest pixels in a window: where the middle of a dot has gone.
MPOINT Darkest(const Image &img, MPOINT c, int half, double *cx, double *cy) {
  int best = 256;
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = c.y - half; y <= c.y + half; ++y)
    for (int x = c.x - half; x <= c.x + half; ++x) {
      const int v = img.Luma(x, y);
      if (v < best) {
        best = v;
        sx = sy = 0;
        n = 0;
      }
      if (v == best) {
        sx += x;
        sy += y;
        ++n;
      }
    }
  *cx = sx / n;
  *cy = sy / n;
  return MPOINT{(MLong)lround(*cx), (MLong)lround(*cy)};
}

// A flat grey picture with small dark dots at the given points (markers whose motion is measured).
Image MarkerImage(const std::vector<MPOINT> &dots) {
  Yuv444 s(kW, kH);
  std::fill(s.y.begin(), s.y.end(), 128);
  std::fill(s.u.begin(), s.u.end(), 128);
  std::fill(s.v.begin(), s.v.end(), 128);
  for (const MPOINT &d : dots)
    for (int y = d.y - 3; y <= d.y + 3; ++y)
      for (int x = d.x - 3; x <= d.x + 3; ++x) {
        // darkest at the middle, so that the darkest pixel shows where the middle went
        const double r = sqrt((double)(x - d.x) * (x - d.x) + (double)(y - d.y) * (y - d.y));
        if (r <= 3.5) s.y[s.At(x, y)] = (uint8_t)(20 + 25 * r);
      }
  return Pack(s, ASVL_PAF_YUYV);
}

MLong EyeMouth(const Contour &c) {
  return ((c.p[75].y + c.p[81].y + 1) >> 1) - ((c.p[39].y + c.p[57].y + 1) >> 1);
}

}  // namespace

// ---- The calls and their checks ----

TEST(WarpApi, InitIntensityUninitAndVersion) {
  Pool pool;
  EXPECT_EQ(IYG_Init(pool.h, 2, nullptr), MERR_INVALID_PARAM);
  IygHandle h = nullptr;
  ASSERT_EQ(IYG_Init(pool.h, 2, &h), MOK);
  EXPECT_EQ(h->lIntensity, 50);
  const struct {
    MLong in, stored;
  } cases[] = {{-7, 0}, {0, 0}, {1, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 6}, {100, 100}, {101, 100}, {100000, 100}};
  for (const auto &c : cases) {
    EXPECT_EQ(IYG_SetIntensity(h, c.in), MOK);
    EXPECT_EQ(h->lIntensity, c.stored) << c.in;
  }
  EXPECT_EQ(IYG_SetIntensity(nullptr, 10), MERR_INVALID_PARAM);
  EXPECT_EQ(IYG_UnInit(nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(IYG_UnInit(h), MOK);
  // Everything went back to the pool: one block of the pool's whole size can be taken again.
  void *all = MMemAlloc(pool.h, (2 << 20) - 64);
  EXPECT_NE(all, nullptr);
  LibraryVersion v{};
  IYG_GetVersion(&v);
  EXPECT_EQ(v.lCodebase, 1);
  EXPECT_EQ(v.lMajor, 1);
  EXPECT_EQ(v.lMinor, 0);
  EXPECT_EQ(v.lBuild, 6);
  EXPECT_STREQ(v.Version, "1.1.0.6");
  IYG_GetVersion(nullptr);
}

TEST(WarpApi, InitFailsCleanlyWhenThePoolRunsOut) {
  for (size_t size : {64u, 160u, 400u, 700u}) {
    Pool pool(size);
    IygHandle h = reinterpret_cast<IygHandle>(1);
    const MRESULT r = IYG_Init(pool.h, 1, &h);
    if (r == MOK) {
      IYG_UnInit(h);
      continue;
    }
    EXPECT_EQ(r, MERR_NO_MEMORY);
    EXPECT_EQ(h, nullptr);
  }
}

TEST(WarpApi, TransformRefusesBadArguments) {
  Image img = Pack(Face(), ASVL_PAF_YUYV);
  const Image orig = img;
  Contour c = FaceContour();
  MRECT rc{0, 0, 10, 10};
  MDWord orient = 1;
  Pool pool;
  IygHandle h = nullptr;
  ASSERT_EQ(IYG_Init(pool.h, 2, &h), MOK);
  IygFaceInfo faces{&rc, &orient, 1, c.p, 95};
  EXPECT_EQ(IYG_Transform(nullptr, &img.off, &faces, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(IYG_Transform(h, nullptr, &faces, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(IYG_Transform(h, &img.off, nullptr, nullptr), MERR_INVALID_PARAM);
  IygFaceInfo noOrient{&rc, nullptr, 1, c.p, 95};
  EXPECT_EQ(IYG_Transform(h, &img.off, &noOrient, nullptr), MERR_INVALID_PARAM);
  IygFaceInfo noPoints{&rc, &orient, 1, nullptr, 95};
  EXPECT_EQ(IYG_Transform(h, &img.off, &noPoints, nullptr), MERR_INVALID_PARAM);
  IygFaceInfo badCount{&rc, &orient, 1, c.p, 94};
  EXPECT_EQ(IYG_Transform(h, &img.off, &badCount, nullptr), MERR_UNSUPPORTED);
  // A destination of another size or format.
  Image small;
  small.Alloc(ASVL_PAF_YUYV, kW - 2, kH);
  EXPECT_EQ(IYG_Transform(h, &img.off, &faces, &small.off), MERR_INVALID_PARAM);
  Image other;
  other.Alloc(ASVL_PAF_NV12, kW, kH);
  EXPECT_EQ(IYG_Transform(h, &img.off, &faces, &other.off), MERR_INVALID_PARAM);
  // Formats and their parity rules.
  const struct {
    MDWord fmt;
    int w, h;
    MRESULT want;
  } fmts[] = {{ASVL_PAF_YUYV, 641, 480, MERR_INVALID_PARAM}, {ASVL_PAF_I420, 640, 479, MERR_INVALID_PARAM},
              {ASVL_PAF_NV12, 641, 479, MOK},                 {ASVL_PAF_RGB24_B8G8R8, 640, 480, MERR_UNSUPPORTED},
              {ASVL_PAF_RGBA8888, 640, 480, MERR_UNSUPPORTED}, {ASVL_PAF_YUYV, 0, 480, MERR_INVALID_PARAM}};
  const Contour c2 = PlaceContour(150, 100, 300, 300);
  for (const auto &f : fmts) {
    Image im;
    im.Alloc(f.fmt, f.w, f.h);
    std::fill(im.buf.begin(), im.buf.end(), 100);
    Contour pts = c2;
    IygFaceInfo fi{&rc, &orient, 1, pts.p, 95};
    EXPECT_EQ(IYG_Transform(h, &im.off, &fi, nullptr), f.want) << std::hex << f.fmt;
  }
  // 16 or 4 points with modes 4 and 5; a mode beyond 5.
  for (MDWord mode : {4u, 5u})
    for (MLong n : {16, 4}) {
      IygHandle hm = nullptr;
      ASSERT_EQ(IYG_Init(pool.h, mode, &hm), MOK);
      IygFaceInfo fi{&rc, &orient, 1, c.p, n};
      EXPECT_EQ(IYG_Transform(hm, &img.off, &fi, nullptr), MERR_INVALID_PARAM);
      IYG_UnInit(hm);
    }
  IygHandle h6 = nullptr;
  ASSERT_EQ(IYG_Init(pool.h, 6, &h6), MOK);
  EXPECT_EQ(IYG_Transform(h6, &img.off, &faces, nullptr), MERR_UNSUPPORTED);
  IYG_UnInit(h6);
  // A plane that does not cover the image.
  Image bad = img;
  bad.off.pi32Pitch[0] = kW;
  EXPECT_EQ(IYG_Transform(h, &bad.off, &faces, nullptr), MERR_INVALID_PARAM);
  IYG_UnInit(h);
  EXPECT_EQ(img.buf, orig.buf);
}

TEST(WarpApi, IntensityZeroWritesNothing) {
  for (MDWord mode = 0; mode <= 5; ++mode) {
    Image img = Pack(Face(), ASVL_PAF_YUYV);
    const Image orig = img;
    Image dst;
    dst.Alloc(ASVL_PAF_YUYV, kW, kH);
    std::fill(dst.buf.begin(), dst.buf.end(), 7);
    EXPECT_EQ(RunStep(img, FaceContour(), mode, 0, 1, nullptr, &dst), MOK);
    EXPECT_EQ(img.buf, orig.buf);
    EXPECT_TRUE(std::all_of(dst.buf.begin(), dst.buf.end(), [](uint8_t b) { return b == 7; })) << mode;
    EXPECT_EQ(RunStep(img, FaceContour(), mode, 0), MOK);
    EXPECT_EQ(img.buf, orig.buf) << mode;
  }
}

TEST(WarpApi, SkippedOrientationsLeaveACopyInTheDestination) {
  for (MDWord orient : {0u, 5u, 7u}) {
    Image img = Pack(Face(), ASVL_PAF_YUYV);
    Image dst;
    dst.Alloc(ASVL_PAF_YUYV, kW, kH);
    EXPECT_EQ(RunStep(img, FaceContour(), IYG_MODE_EYE_AND_SLIM, 80, orient, nullptr, &dst), MOK);
    EXPECT_EQ(dst.buf, img.buf);
  }
}

TEST(WarpApi, SeparateDestinationGetsTheInPlaceResult) {
  for (MDWord mode = 0; mode <= 5; ++mode) {
    Image inPlace = Pack(Face(), ASVL_PAF_YUYV);
    ASSERT_EQ(RunStep(inPlace, FaceContour(), mode, 70), MOK);
    Image src = Pack(Face(), ASVL_PAF_YUYV);
    const Image orig = src;
    Image dst = src;  // region-by-region modes leave the destination outside the boxes alone
    ASSERT_EQ(RunStep(src, FaceContour(), mode, 70, 1, nullptr, &dst), MOK);
    EXPECT_EQ(dst.buf, inPlace.buf) << mode;
    EXPECT_EQ(src.buf, orig.buf) << mode;
  }
}

TEST(WarpApi, ASmallPoolReportsOutOfMemoryWithoutDamage) {
  // Big enough for the engine, too small for the working buffers of a large face.
  const Contour c = PlaceContour(40, 40, 400, 500);
  // Upside down too, where the walks turn their rectangles upright and back.
  for (MDWord orient : {1u, 4u})
    for (MDWord mode : {2u, 3u, 4u}) {
      const Yuv444 face = TurnPicture(DrawFace(kW, kH, c), (int)orient);
      Image img = Pack(face, ASVL_PAF_YUYV);
      const Image orig = img;
      std::vector<uint8_t> mem(4096);
      MHandle pool = MMemMgrCreate(mem.data(), (MLong)mem.size());
      IygHandle h = nullptr;
      ASSERT_EQ(IYG_Init(pool, mode, &h), MOK);
      Contour pts = TurnContour(c, (int)orient, kW, kH);
      MRECT rc{0, 0, 1, 1};
      IygFaceInfo fi{&rc, &orient, 1, pts.p, 95};
      EXPECT_EQ(IYG_Transform(h, &img.off, &fi, nullptr), MERR_NO_MEMORY) << mode << " orient " << orient;
      EXPECT_EQ(img.buf, orig.buf) << mode << " orient " << orient;
      IYG_UnInit(h);
    }
}

TEST(WarpApi, AnEmptyWarpRegionDoesNothingAndSaysSo) {
  // A face squeezed against the bottom edge: the slender-face region lifted by a tenth of its
  // height and clipped to the image has no rows left.
  Image img;
  img.Alloc(ASVL_PAF_YUYV, 64, 8);
  std::fill(img.buf.begin(), img.buf.end(), 90);
  const Image orig = img;
  Contour c{};
  for (MPOINT &p : c.p) p = MPOINT{32, 7};
  c.p[39] = MPOINT{10, 7};
  c.p[57] = MPOINT{50, 7};
  c.p[75] = MPOINT{20, 7};
  c.p[81] = MPOINT{40, 7};
  for (MDWord mode : {1u, 2u}) {
    EXPECT_EQ(RunStep(img, c, mode, 100), MERR_INVALID_PARAM) << mode;
    EXPECT_EQ(img.buf, orig.buf);
  }
  // The dispatcher refuses an empty sub-image instead of dividing by its size.
  IygDistortion dc{};
  dc.lOrient = 1;
  ASVLOFFSCREEN empty{ASVL_PAF_YUYV, 0, 10, {img.buf.data()}, {128}};
  EXPECT_EQ(iygCallForModel(nullptr, &dc, &empty, &empty, 2, IYG_MODEL_BUBBLE, 50, ASVL_PAF_YUYV), MERR_INVALID_PARAM);
  EXPECT_EQ(iygCallForModel(nullptr, &dc, &empty, nullptr, 2, IYG_MODEL_SHARP_CHIN, 50, ASVL_PAF_YUYV),
            MERR_INVALID_PARAM);
}

TEST(WarpApi, CollapsedControlPointsAreRefused) {
  Image img = Pack(Face(), ASVL_PAF_YUYV);
  const Image orig = img;
  Contour c{};
  for (MPOINT &p : c.p) p = MPOINT{200, 200};
  EXPECT_EQ(RunStep(img, c, IYG_MODE_SMILE, 50), MERR_INVALID_PARAM);
  EXPECT_EQ(img.buf, orig.buf);
  // Coinciding mouth corners alone: the smile leaves the face as it is and reports success.
  Contour m = FaceContour();
  m.p[81] = m.p[75];
  EXPECT_EQ(RunStep(img, m, IYG_MODE_SMILE, 100), MOK);
  EXPECT_EQ(img.buf, orig.buf);
}

// ---- What each mode does ----

TEST(WarpModes, EyeEnlargementGrowsEachIrisByTheBubbleFactor) {
  const Contour &c = FaceContour();
  for (MLong intensity : {50, 100}) {
    Image img = Pack(Face(), ASVL_PAF_YUYV);
    const Image before = img;
    const std::vector<MRECT> rs = StepRegions(img, c, IYG_MODE_EYE_ENLARGE, intensity, 1);
    ASSERT_EQ(rs.size(), 3u);
    ASSERT_EQ(RunStep(img, c, IYG_MODE_EYE_ENLARGE, intensity), MOK);
    const double p = intensity * 3.0 / 1000.0;  // model parameter (0.3 at intensity 100)
    for (int e = 1; e <= 2; ++e) {
      const MRECT &r = rs[e];
      ASSERT_GT(r.right - r.left, 16);
      // Threshold halfway between the iris and the white of the eye.
      const int n0 = CountBelow(before, r, 130), n1 = CountBelow(img, r, 130);
      ASSERT_GT(n0, 50);
      // The expected dark area: output offset o (from the rectangle's centre, in units of its
      // half sizes) shows the content at ((1 - p) + p |o|^2) o.
      const MPOINT iris = Centroid(c.p + (e == 1 ? 39 : 51), 12);
      const double ax = (r.right - r.left) / 2.0, ay = (r.bottom - r.top) / 2.0;
      const double cx = r.left + ax, cy = r.top + ay, ir = IrisRadius(c);
      int expected = 0;
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
          const double ox = (x + 0.5 - cx) / ax, oy = (y + 0.5 - cy) / ay, r2 = ox * ox + oy * oy;
          const double s = r2 < 1 ? (1 - p) + p * r2 : 1;
          const double sx = cx + s * ox * ax - iris.x - 0.5, sy = cy + s * oy * ay - iris.y - 0.5;
          expected += sx * sx + sy * sy <= ir * ir;
        }
      EXPECT_NEAR((double)n1 / n0, (double)expected / n0, 0.08 * expected / n0) << "eye " << e << " at " << intensity;
      EXPECT_GT(n1, n0 * (1 + 1.5 * p));
    }
  }
}

TEST(WarpModes, SlenderFaceNarrowsTheLowerFace) {
  const Contour &c = FaceContour();
  Image img = Pack(Face(), ASVL_PAF_YUYV);
  const Image before = img;
  ASSERT_EQ(RunStep(img, c, IYG_MODE_SLENDER_FACE, 100), MOK);
  // Width of the skin (luma above the background's) on a row.
  auto skinWidth = [](const Image &im, int y) {
    int n = 0;
    for (int x = 0; x < im.w; ++x) n += im.Luma(x, y) > 120;
    return n;
  };
  const int jaw = (c.p[5].y + c.p[6].y) / 2, cheeks = c.p[3].y, eyes = c.p[0].y;
  const int j0 = skinWidth(before, jaw), j1 = skinWidth(img, jaw);
  const int c0 = skinWidth(before, cheeks), c1 = skinWidth(img, cheeks);
  const int e0 = skinWidth(before, eyes), e1 = skinWidth(img, eyes);
  EXPECT_LT(j1, j0 * 0.95) << j0 << " -> " << j1;
  EXPECT_LT(c1, c0);
  // Narrowing grows towards the chin.
  EXPECT_GT((double)(j0 - j1) / j0, (double)(e0 - e1) / e0);
  // The face stays centred: both sides move in alike.
  int l0 = 0, l1 = 0;
  while (before.Luma(l0, jaw) <= 120) ++l0;
  while (img.Luma(l1, jaw) <= 120) ++l1;
  int r0 = kW - 1, r1 = kW - 1;
  while (before.Luma(r0, jaw) <= 120) --r0;
  while (img.Luma(r1, jaw) <= 120) --r1;
  EXPECT_NEAR(l1 - l0, r0 - r1, 2);
}

TEST(WarpModes, SmileMovesTheMouthCornersOutAndUp) {
  const Contour &c = FaceContour();
  const MPOINT M = c.p[75], N = c.p[81];
  for (MLong intensity : {5, 50, 100}) {
    Image img = MarkerImage({M, N});
    ASSERT_EQ(RunStep(img, c, IYG_MODE_SMILE, intensity), MOK);
    // About D / 20 at intensity 50, D the eye-to-mouth distance.
    const double d = EyeMouth(c) * intensity / 1000;
    double x, y;
    Darkest(img, M, 20, &x, &y);
    EXPECT_NEAR(x, M.x - d, 1.0) << intensity;
    EXPECT_NEAR(y, M.y - d, 1.0) << intensity;
    Darkest(img, N, 20, &x, &y);
    EXPECT_NEAR(x, N.x + d, 1.0) << intensity;
    EXPECT_NEAR(y, N.y - d, 1.0) << intensity;
  }
}

TEST(WarpModes, CheekLiftRaisesBothCheeks) {
  const Contour &c = FaceContour();
  const MPOINT a = CheekMark(c, 0), b = CheekMark(c, 1);
  for (MLong intensity : {5, 50, 100}) {
    Image img = MarkerImage({a, b});
    ASSERT_EQ(RunStep(img, c, IYG_MODE_CHEEK_UP, intensity), MOK);
    // The cheek line rises by h, about D * intensity / 1000, and by at least a pixel.
    const double h = std::max<MLong>(1, EyeMouth(c) * intensity / 1000);
    for (const MPOINT &m : {a, b}) {
      double x, y;
      Darkest(img, m, 20, &x, &y);
      // Line displacements are truncated to whole pixels, which can pull the mark a pixel left.
      EXPECT_NEAR(x, m.x, 1.0) << intensity;
      EXPECT_NEAR(y, m.y - h, 1.0) << intensity;
    }
  }
}

TEST(WarpModes, NoseHighlightChangesLumaOnly) {
  const Contour &c = FaceContour();
  for (MLong intensity : {50, 100}) {
    Image img = Pack(Face(), ASVL_PAF_YUYV);
    const Image before = img;
    ASSERT_EQ(RunStep(img, c, IYG_MODE_NOSE_HIGHLIGHT, intensity), MOK);
    for (size_t i = 1; i < img.buf.size(); i += 2) ASSERT_EQ(img.buf[i], before.buf[i]) << i;
    // Between the eye level and the nose: the middle of the bridge brightens, its sides (a
    // quarter of the way in from the inner eye corners) darken.
    const MLong gap = c.p[51].x - c.p[45].x, mid = (c.p[45].x + c.p[51].x) / 2;
    auto meanChange = [&](MLong x0, MLong x1) {
      double sum = 0;
      int n = 0;
      for (MLong y = c.p[45].y; y < (c.p[45].y + 2 * c.p[67].y) / 3; ++y)
        for (MLong x = x0; x < x1; ++x, ++n) sum += img.Luma(x, y) - before.Luma(x, y);
      return sum / n;
    };
    const double bridge = meanChange(mid - gap / 16, mid + gap / 16);
    const double side1 = meanChange(c.p[45].x + gap / 4 - gap / 16, c.p[45].x + gap / 4 + gap / 16);
    const double side2 = meanChange(c.p[51].x - gap / 4 - gap / 16, c.p[51].x - gap / 4 + gap / 16);
    EXPECT_GT(bridge, intensity * 0.08) << intensity;
    EXPECT_LT(side1, -intensity * 0.03) << intensity;
    EXPECT_LT(side2, -intensity * 0.03) << intensity;
    // The scanline fill leaves the right edge of each polygon out, so the sides differ a little.
    EXPECT_NEAR(side1, side2, 0.35 * std::max(-side1, -side2));
  }
}

TEST(WarpModes, PixelsOutsideTheStepsRegionsAreUntouched) {
  const Contour &c = FaceContour();
  for (MDWord mode = 0; mode <= 5; ++mode) {
    Image img = Pack(Face(), ASVL_PAF_YUYV);
    const Image before = img;
    const std::vector<MRECT> rs = StepRegions(img, c, mode, 100, 1);
    ASSERT_FALSE(rs.empty());
    ASSERT_EQ(RunStep(img, c, mode, 100), MOK);
    int changed = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t o = (size_t)y * 2 * kW + 2 * x;
        const bool same = img.buf[o] == before.buf[o] && img.buf[o + 1] == before.buf[o + 1];
        changed += !same;
        if (!Inside(rs, x, y)) {
          ASSERT_TRUE(same) << "mode " << mode << " at " << x << "," << y;
        }
      }
    EXPECT_GT(changed, 100) << mode;
  }
}

// ---- Turned faces and other layouts ----

// A turned face is warped by the walks of its turn, in the frame the turn of its points gives: the
// result is the turned upright result up to the rounding of the turns. A quarter turn there and
// back moves a point by a pixel or two, and so do the rounded turn of the smile and cheek boxes
// upside down and the walks' own rounding towards one side; on this drawn face, whose features
// have hard edges, an edge moved by a pixel differs by up to its whole step there. So the summed
// luma difference is held under 35% of the summed change the warp makes (it is 2% to 23%:
// largest for the small eye and nose changes), and the radial walks upside down, which turn the
// pixels themselves, are exact.
TEST(WarpModes, TurnedFacesGiveNearlyTheTurnedUprightResult) {
  const Contour &c = FaceContour();
  for (MDWord mode = 0; mode <= 5; ++mode) {
    Image up = Pack(Face(), ASVL_PAF_YUYV);
    const Image upBefore = up;
    ASSERT_EQ(RunStep(up, c, mode, 100), MOK);
    for (MDWord orient : {2u, 3u, 4u}) {
      const Contour tc = TurnContour(c, (int)orient, kW, kH);
      Image turned = Pack(TurnPicture(Face(), (int)orient), ASVL_PAF_YUYV);
      ASSERT_EQ(RunStep(turned, tc, mode, 100, orient), MOK);
      const Yuv444 back = TurnBack(Unpack(turned), (int)orient);
      double effect = 0, diff = 0, changedBack = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const int a = up.Luma(x, y), b = back.y[back.At(x, y)], o = upBefore.Luma(x, y);
          effect += std::abs(a - o);
          diff += std::abs(a - b);
          changedBack += std::abs(b - o);
        }
      SCOPED_TRACE(testing::Message() << "mode " << mode << " orient " << orient << " effect " << effect << " diff "
                                      << diff << " turned effect " << changedBack);
      EXPECT_GT(effect, 1000);
      EXPECT_GT(changedBack, effect * 0.5);
      EXPECT_LT(changedBack, effect * 2.0);
      EXPECT_LT(diff, effect * 0.35);
      if (orient == IYG_ORIENT_180 && mode <= IYG_MODE_EYE_ENLARGE) {
        EXPECT_EQ(diff, 0);
      }
    }
  }
}

// The T-zone's masks are drawn from the face's points turned upright and back, so on a face
// turned any way (upside down too) it brightens and shades the same pixels as on the upright face,
// up to the pixel or two that the turns round by.
TEST(WarpModes, TZoneOnATurnedFaceIsTheTurnedUprightTZone) {
  const Contour &c = FaceContour();
  Image up = Pack(Face(), ASVL_PAF_YUYV);
  const Image before = up;
  ASSERT_EQ(RunStep(up, c, IYG_MODE_NOSE_HIGHLIGHT, 100), MOK);
  for (MDWord orient : {2u, 3u, 4u}) {
    const Contour tc = TurnContour(c, (int)orient, kW, kH);
    Image turned = Pack(TurnPicture(Face(), (int)orient), ASVL_PAF_YUYV);
    const Yuv444 turnedBefore = Unpack(turned);
    ASSERT_EQ(RunStep(turned, tc, IYG_MODE_NOSE_HIGHLIGHT, 100, orient), MOK) << orient;
    const Yuv444 after = Unpack(turned);
    EXPECT_EQ(after.u, turnedBefore.u);  // luma only
    EXPECT_EQ(after.v, turnedBefore.v);
    const Yuv444 back = TurnBack(Unpack(turned), (int)orient);
    long effect = 0, diff = 0, far = 0, changed = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int a = up.Luma(x, y), b = back.y[back.At(x, y)], o = before.Luma(x, y);
        effect += std::abs(a - o);
        diff += std::abs(a - b);
        far += std::abs(a - b) > 8;
        changed += a != o;
      }
    SCOPED_TRACE(testing::Message() << "orient " << orient << " effect " << effect << " diff " << diff);
    EXPECT_GT(changed, 1000);
    EXPECT_EQ(far, 0);  // no pixel off by more than the rounding of a quarter turn's edges
    // Upside down the turn is exact; a quarter turn moves the masks' edges by a pixel.
    if (orient == IYG_ORIENT_180)
      EXPECT_EQ(diff, 0);
    else
      EXPECT_LT(diff, effect / 4);
  }
}

// Upside down, the radial walks (eye enlargement and slender face, apart and together) turn the
// face region upright pixel by pixel, walk it as the upright face, and turn it back; the turn of
// the points is exact too. So on every layout the warp of the upside-down picture is exactly the
// upside-down warp of the upright picture, chroma included. (The picture is turned at its
// layout's resolution, so that the two start from the same samples.)
TEST(WarpModes, RadialWalksUpsideDownAreExactlyTheTurnedUprightWalks) {
  const Contour &c = FaceContour();
  const Contour tc = TurnContour(c, IYG_ORIENT_180, kW, kH);
  const MDWord layouts[] = {ASVL_PAF_YUYV,  ASVL_PAF_YVYU, ASVL_PAF_I420,   ASVL_PAF_YV12,
                            ASVL_PAF_I422H, ASVL_PAF_NV12, ASVL_PAF_LPI422H};
  for (MDWord mode : {IYG_MODE_EYE_AND_SLIM, IYG_MODE_SLENDER_FACE, IYG_MODE_EYE_ENLARGE})
    for (MDWord fmt : layouts) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " layout " << std::hex << fmt);
      Image up = Pack(Face(), fmt);
      const Yuv444 before = Unpack(up);
      ASSERT_EQ(RunStep(up, c, mode, 100), MOK);
      Image turned = Pack(TurnPicture(before, IYG_ORIENT_180), fmt);
      ASSERT_EQ(RunStep(turned, tc, mode, 100, IYG_ORIENT_180), MOK);
      const Yuv444 want = Unpack(up), got = TurnBack(Unpack(turned), IYG_ORIENT_180);
      long changed = 0;
      for (size_t i = 0; i < want.y.size(); ++i) changed += want.y[i] != before.y[i];
      EXPECT_GT(changed, 1000);
      EXPECT_TRUE(got.y == want.y);
      EXPECT_TRUE(got.u == want.u);
      EXPECT_TRUE(got.v == want.v);
    }
}

// Luma is the same on every layout. Chroma follows each layout's own rule: the swapped chunky
// layout's is the YUYV result's; the planar and line-pair layouts copy the chroma of a source
// pixel (never a blend), so every chroma value they hold is one the picture had.
TEST(WarpModes, EveryLayoutMatchesTheYuyvLuma) {
  const Contour &c = FaceContour();
  const MDWord layouts[] = {ASVL_PAF_YVYU, ASVL_PAF_I420, ASVL_PAF_YV12, ASVL_PAF_I422H, ASVL_PAF_NV12,
                            ASVL_PAF_LPI422H};
  for (MDWord mode = 0; mode <= 5; ++mode) {
    Image ref = Pack(Face(), ASVL_PAF_YUYV);
    ASSERT_EQ(RunStep(ref, c, mode, 100), MOK);
    for (MDWord fmt : layouts) {
      const Image before = Pack(Face(), fmt);
      Image img = before;
      ASSERT_EQ(RunStep(img, c, mode, 100), MOK) << std::hex << fmt;
      std::vector<bool> present(1 << 16);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          uint8_t bu, bv;
          before.Chroma(x, y, &bu, &bv);
          present[(size_t)bu << 8 | bv] = true;
        }
      int lumaDiff = 0, chromaDiff = 0, foreign = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          lumaDiff += img.Luma(x, y) != ref.Luma(x, y);
          uint8_t u, v, ru, rv;
          img.Chroma(x, y, &u, &v);
          ref.Chroma(x, y, &ru, &rv);
          chromaDiff += u != ru || v != rv;
          const bool seen = present[(size_t)u << 8 | v];
          foreign += !seen;
        }
      EXPECT_EQ(lumaDiff, 0) << "mode " << mode << " layout " << std::hex << fmt;
      if (fmt == ASVL_PAF_YVYU) {
        EXPECT_EQ(chromaDiff, 0) << "mode " << mode;
      }
      EXPECT_EQ(foreign, 0) << "mode " << mode << " layout " << std::hex << fmt;
    }
  }
}

TEST(WarpApi, EveryStepGivesBackAllItsMemory) {
  const Contour &c = FaceContour();
  for (MDWord mode = 0; mode <= 5; ++mode)
    for (MDWord orient : {1u, 2u}) {
      Image img = Pack(Face(), ASVL_PAF_YUYV);
      Pool pool;
      IygHandle h = nullptr;
      ASSERT_EQ(IYG_Init(pool.h, mode, &h), MOK);
      IYG_SetIntensity(h, 90);
      Contour pts = c;
      MRECT rc{0, 0, 1, 1};
      IygFaceInfo fi{&rc, &orient, 1, pts.p, 95};
      // Twice on the same engine, as a caller may. Read as turned, this upright face gives odd
      // geometry that may leave a box empty (refused); either way nothing may stay taken.
      for (int run = 0; run < 2; ++run) {
        const MRESULT r = IYG_Transform(h, &img.off, &fi, nullptr);
        if (orient == 1)
          EXPECT_EQ(r, MOK) << mode;
        else
          EXPECT_TRUE(r == MOK || r == MERR_INVALID_PARAM) << mode;
      }
      EXPECT_EQ(IYG_UnInit(h), MOK);
      void *all = MMemAlloc(pool.h, (2 << 20) - 64);
      EXPECT_NE(all, nullptr) << "mode " << mode << " orient " << orient;
    }
}

TEST(WarpApi, OddContoursStayInsideTheImage) {
  // Contours anywhere (partly or wholly outside the picture, folded, tiny, huge) on every layout,
  // mode and orientation: the engine reads and writes only the image (the sanitizer build checks
  // each access) and answers with one of its result codes.
  std::mt19937 rng(17);
  const MDWord layouts[] = {ASVL_PAF_YUYV, ASVL_PAF_YVYU, ASVL_PAF_I420, ASVL_PAF_I422H, ASVL_PAF_NV12,
                            ASVL_PAF_LPI422H};
  for (int iter = 0; iter < 120; ++iter) {
    const MDWord fmt = layouts[iter % 6];
    // The line-pair 4:2:0 layout takes odd sizes too.
    const int odd = fmt == ASVL_PAF_NV12 ? 1 : 0;
    const int w = 16 + 2 * (int)(rng() % 60) + odd, h = 16 + 2 * (int)(rng() % 60) + odd;
    Image img;
    img.Alloc(fmt, w, h);
    for (uint8_t &b : img.buf) b = (uint8_t)rng();
    Contour c;
    const int kind = iter % 4;
    if (kind == 0) {  // a plausible face somewhere, maybe cut by the border
      const int fw = 8 + (int)(rng() % (2 * w)), fx = (int)(rng() % (2 * w)) - w / 2, fy = (int)(rng() % (2 * h)) - h / 2;
      c = PlaceContour(fx, fy, fw, fw * 5 / 4);
    } else {
      const int span = kind == 1 ? 3 : (kind == 2 ? 4 * std::max(w, h) : 100000);
      for (MPOINT &p : c.p) {
        p.x = (MLong)(rng() % (2 * span + 1)) - span + w / 2;
        p.y = (MLong)(rng() % (2 * span + 1)) - span + h / 2;
      }
    }
    for (MDWord mode = 0; mode <= 5; ++mode) {
      const MDWord orient = 1 + (MDWord)(rng() % 4);
      Image work = img;
      const MRESULT r = RunStep(work, c, mode, 1 + (MLong)(rng() % 100), orient);
      EXPECT_TRUE(r == MOK || r == MERR_INVALID_PARAM) << "result " << r << " mode " << mode;
    }
  }
}

TEST(WarpApi, FewerPointsAndSeveralFaces) {
  const Contour &c = FaceContour();
  // 16 feature points and 4 anchors carry the same eye and mouth corners as the full contour.
  MPOINT p16[16] = {}, p4[4] = {c.p[39], c.p[57], c.p[75], c.p[81]};
  p16[0] = c.p[39];
  p16[7] = c.p[57];
  p16[8] = c.p[75];
  p16[10] = c.p[81];
  for (MDWord mode = 0; mode <= 3; ++mode) {
    Image full = Pack(Face(), ASVL_PAF_YUYV);
    ASSERT_EQ(RunStep(full, c, mode, 60), MOK);
    for (MLong n : {16, 4}) {
      Image img = Pack(Face(), ASVL_PAF_YUYV);
      Pool pool;
      IygHandle h = nullptr;
      ASSERT_EQ(IYG_Init(pool.h, mode, &h), MOK);
      IYG_SetIntensity(h, 60);
      MRECT rc{0, 0, 1, 1};
      MDWord orient = 1;
      IygFaceInfo fi{&rc, &orient, 1, n == 16 ? p16 : p4, n};
      EXPECT_EQ(IYG_Transform(h, &img.off, &fi, nullptr), MOK);
      IYG_UnInit(h);
      EXPECT_EQ(img.buf, full.buf) << "mode " << mode << " points " << n;
    }
  }
  // Two faces in one list: the same as two steps one after the other, in place or into a
  // separate destination; a face with a skipped orientation in between changes nothing.
  const int W = 960, H = 600;
  const Contour a = PlaceContour(40, 120, 288, 360), b = PlaceContour(560, 100, 300, 380);
  Yuv444 two = DrawFace(W, H, a);
  const Yuv444 right = DrawFace(W, H, b);
  for (int y = 0; y < H; ++y)
    for (int x = W / 2; x < W; ++x) {
      two.y[two.At(x, y)] = right.y[right.At(x, y)];
      two.u[two.At(x, y)] = right.u[right.At(x, y)];
      two.v[two.At(x, y)] = right.v[right.At(x, y)];
    }
  for (MDWord mode = 0; mode <= 5; ++mode) {
    Image seq = Pack(two, ASVL_PAF_YUYV);
    ASSERT_EQ(RunStep(seq, a, mode, 70), MOK);
    ASSERT_EQ(RunStep(seq, b, mode, 70), MOK);
    for (bool separate : {false, true}) {
      Image img = Pack(two, ASVL_PAF_YUYV);
      Image dst = img;
      Pool pool;
      IygHandle h = nullptr;
      ASSERT_EQ(IYG_Init(pool.h, mode, &h), MOK);
      IYG_SetIntensity(h, 70);
      MRECT rcs[3] = {};
      MDWord orients[3] = {1, 7, 1};  // 7: no orientation the engine takes
      std::vector<MPOINT> pts(a.p, a.p + 95);
      pts.insert(pts.end(), a.p, a.p + 95);
      pts.insert(pts.end(), b.p, b.p + 95);
      IygFaceInfo fi{rcs, orients, 3, pts.data(), 3 * 95};
      EXPECT_EQ(IYG_Transform(h, &img.off, &fi, separate ? &dst.off : nullptr), MOK);
      IYG_UnInit(h);
      EXPECT_EQ((separate ? dst : img).buf, seq.buf) << "mode " << mode << (separate ? " separate" : " in place");
    }
  }
}

TEST(WarpApi, ControlPointsFromTheContour) {
  Image img = Pack(Face(), ASVL_PAF_YUYV);
  Contour c = FaceContour();
  Pool pool;
  IygHandle h = nullptr;
  ASSERT_EQ(IYG_Init(pool.h, IYG_MODE_SLENDER_FACE, &h), MOK);
  IygRegionList *list = nullptr;
  MRECT rc{0, 0, 1, 1};
  ASSERT_EQ(IYG_GetTransformRegion(h, &img.off, &rc, 1, c.p, 95, IYG_MODE_SLENDER_FACE, 50, &list), MOK);
  const MPOINT *k = h->pDistortion->pts;
  // Reordered: outer eye corners, mouth corners, then the points above and beside the eyes.
  EXPECT_EQ(k[0].x, c.p[39].x);
  EXPECT_EQ(k[1].x, c.p[57].x);
  EXPECT_EQ(k[2].y, c.p[75].y);
  EXPECT_EQ(k[3].y, c.p[81].y);
  EXPECT_EQ(k[6].x, c.p[39].x + 3 * (c.p[57].x - c.p[39].x) / 10);
  EXPECT_EQ(h->pDistortion->lOrient, 1);
  // Outer eye corners less than 6 pixels apart: the second is taken 6 pixels right of the first.
  c.p[57] = MPOINT{c.p[39].x + 4, c.p[39].y};
  ASSERT_EQ(IYG_GetTransformRegion(h, &img.off, &rc, 1, c.p, 95, IYG_MODE_SLENDER_FACE, 50, &list), MOK);
  EXPECT_EQ(k[1].x, c.p[39].x + 6);
  // A face reaching past the image: the region is clipped to it.
  Contour edge = PlaceContour(300, 200, 288, 360);
  ASSERT_EQ(IYG_GetTransformRegion(h, &img.off, &rc, 1, edge.p, 95, IYG_MODE_SLENDER_FACE, 100, &list), MOK);
  EXPECT_LE(list->pRect[0].right, kW);
  EXPECT_LE(list->pRect[0].bottom, kH);
  EXPECT_EQ(list->pRect[0].left % 2, 0);
  EXPECT_EQ((list->pRect[0].right - list->pRect[0].left) % 4, 0);
  IYG_UnInit(h);
}
