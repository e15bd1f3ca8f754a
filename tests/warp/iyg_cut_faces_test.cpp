// Face warp on faces the photo's edge cuts: what is inside the photo is reshaped, nothing outside
// it is read or written, and faces whose warp boxes all lie inside keep their bytes.
#include <gtest/gtest.h>

#include "iyg_internal.h"
#include "warp_fixture.h"

using namespace warpfix;

namespace {

constexpr int kW = kFacePhotoW, kH = kFacePhotoH;

// The part [x0, x0 + w) x [y0, y0 + h) of a picture, as a photo of its own.
Yuv444 Crop(const Yuv444 &s, int x0, int y0, int w, int h) {
  Yuv444 out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = out.At(x, y), j = s.At(x0 + x, y0 + y);
      out.y[i] = s.y[j];
      out.u[i] = s.u[j];
      out.v[i] = s.v[j];
    }
  return out;
}

Contour Shift(const Contour &c, int dx, int dy) {
  Contour o = c;
  for (MPOINT &p : o.p) p = MPOINT{p.x + dx, p.y + dy};
  return o;
}

uint64_t Fnv1a(const std::vector<uint8_t> &b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t v : b) h = (h ^ v) * 1099511628211ull;
  return h;
}

// The boxes the expression modes warp, as the region step leaves them.
std::vector<MRECT> Boxes(const Image &img, const Contour &c, MDWord mode) {
  std::vector<uint8_t> pool(2u << 20);
  MHandle mem = MMemMgrCreate(pool.data(), (MLong)pool.size());
  IygHandle h = nullptr;
  EXPECT_EQ(IYG_Init(mem, mode, &h), MOK);
  IygRegionList *list = nullptr;
  MRECT rc{0, 0, 1, 1};
  std::vector<MRECT> out;
  if (IYG_GetTransformRegion(h, &img.off, &rc, 1, c.p, 95, mode, 80, &list) == MOK)
    for (MLong i = 0; i < list->lCount; ++i) out.push_back(list->pRect[i]);
  iygReleaseExpRegion(mem, h->pFaceParams);
  IYG_UnInit(h);
  MMemMgrDestroy(mem);
  return out;
}

// The darkest pixel of a window of the photo (the first in scan order): where a dot's middle went.
MPOINT Darkest(const Image &img, MPOINT c, int half) {
  int best = 256;
  MPOINT at{-1, -1};
  for (int y = std::max(0, (int)c.y - half); y <= std::min(img.h - 1, (int)c.y + half); ++y)
    for (int x = std::max(0, (int)c.x - half); x <= std::min(img.w - 1, (int)c.x + half); ++x)
      if (img.Luma(x, y) < best) {
        best = img.Luma(x, y);
        at = MPOINT{x, y};
      }
  return at;
}

// The face with a small dark dot on each cheek where the cheek lift's line lies, darkest at its
// middle and darker than anything else near it.
const Yuv444 &DottedFace() {
  static const Yuv444 f = [] {
    Yuv444 s = Face();
    for (int side = 0; side < 2; ++side) {
      const MPOINT d = CheekMark(FaceContour(), side);
      for (int y = d.y - 3; y <= d.y + 3; ++y)
        for (int x = d.x - 3; x <= d.x + 3; ++x) {
          const double r = sqrt((double)(x - d.x) * (x - d.x) + (double)(y - d.y) * (y - d.y));
          if (r <= 3.5) s.y[s.At(x, y)] = (uint8_t)(4 + 12 * r);
        }
    }
    return s;
  }();
  return f;
}

// Every mode on faces wholly inside the photo, and on faces cut by an edge while every box they
// warp keeps some of the photo: the bytes the engine gave before faces cut by an edge were
// reshaped. A change in the warps' arithmetic, their regions or their clipping moves these.
TEST(WarpCutFaces, FacesWhoseBoxesAllLieInsideKeepTheirBytes) {
  struct Case {
    const char *what;
    MDWord fmt;
    int x0, y0, w, h;
    uint64_t hash[6];  // modes 0 to 5
  };
  const Case cases[] = {
      {"whole YUYV", ASVL_PAF_YUYV, 0, 0, kW, kH,
       {11100250686566971316ull, 4067791861580967955ull, 313264961100994379ull,
        14595408039769112881ull, 4754858185042795788ull, 15902167102615449449ull}},
      {"whole I420", ASVL_PAF_I420, 0, 0, kW, kH,
       {13878817587824800344ull, 10482115745781109411ull, 8518914048018976038ull,
        4390313568740491393ull, 4142101269089771349ull, 17291715624063842046ull}},
      {"whole NV12", ASVL_PAF_NV12, 0, 0, kW, kH,
       {3419866618973939184ull, 693416377551712435ull, 9086088940947671814ull,
        18090194650388151133ull, 18063881826101861413ull, 6700584150355227038ull}},
      {"tight around the face", ASVL_PAF_YUYV, 80, 100, 320, 400,
       {17043274980245961741ull, 13478073795997700214ull, 13674678118611429419ull,
        18442771715800074937ull, 7912038855108941292ull, 762106657440654889ull}},
      {"cut by the top through the brows", ASVL_PAF_YUYV, 0, 210, kW, kH - 210,
       {10428741659417857132ull, 17010194060098380987ull, 4816185588708388528ull,
        8719201863638917167ull, 17357475872518027966ull, 1845111044624549281ull}},
      {"cut by the bottom through the chin", ASVL_PAF_I420, 0, 0, kW, 430,
       {12786683063124679396ull, 7386107376669869722ull, 12855751340048364747ull,
        6420572831767986719ull, 16375164960475792096ull, 15255039926295913651ull}},
      {"cut by the left edge", ASVL_PAF_YUYV, 140, 0, kW - 140, kH,
       {16592290196231684592ull, 2252176350221763715ull, 10974945176046300155ull,
        6830318393023678949ull, 14452754012465472049ull, 7364612355076323057ull}},
      {"cut by the right edge", ASVL_PAF_NV12, 0, 0, 330, kH,
       {11265657421266999707ull, 5625478889242034405ull, 13318778051113254720ull,
        4237490924455614963ull, 18068661162921806514ull, 8057641992203746944ull}},
      {"cut at the top-right corner", ASVL_PAF_YUYV, 0, 200, 340, kH - 200,
       {899327425232326630ull, 5770565433987290844ull, 10098687848251430672ull,
        4534633475738976821ull, 17450147194556006877ull, 857133572763313745ull}},
  };
  for (const Case &k : cases) {
    const Yuv444 pic = Crop(Face(), k.x0, k.y0, k.w, k.h);
    const Contour c = Shift(FaceContour(), -k.x0, -k.y0);
    for (MDWord mode = 0; mode <= 5; ++mode) {
      const Image before = Pack(pic, k.fmt);
      Image img = before;
      ASSERT_EQ(RunStep(img, c, mode, 80), MOK) << k.what << " mode " << mode;
      EXPECT_NE(img.buf, before.buf) << k.what << " mode " << mode;
      EXPECT_EQ(Fnv1a(img.buf), k.hash[mode]) << k.what << " mode " << mode;
    }
  }
}

// A cheek lift whose one box the photo's edge leaves without a pixel: the other cheek is lifted
// as the whole face's is, and nothing outside the box that is left changes. Where no box keeps a
// pixel of the photo the step says so and writes nothing.
TEST(WarpCutFaces, ACheekOutsideThePhotoLeavesTheOtherLifted) {
  struct Case {
    const char *what;
    MDWord fmt;
    int x0, y0, w, h;
    int inside;  // the cheek left in the photo: 0 the first (left), 1 the second, -1 neither
  };
  const Case cases[] = {
      {"right edge left of the nose", ASVL_PAF_YUYV, 0, 0, 224, kH, 0},
      {"right edge left of the nose, I420", ASVL_PAF_I420, 0, 0, 224, kH, 0},
      {"left edge right of the nose", ASVL_PAF_YUYV, 256, 0, kW - 256, kH, 1},
      {"left edge right of the nose, NV12", ASVL_PAF_NV12, 256, 0, kW - 256, kH, 1},
      {"top-right corner through the eye", ASVL_PAF_YUYV, 0, 220, 224, kH - 220, 0},
      {"bottom-left corner through the mouth", ASVL_PAF_YUYV, 256, 0, kW - 256, 410, 1},
      {"top edge below the mouth's corners", ASVL_PAF_YUYV, 0, 400, kW, kH - 400, -1},
  };
  const Contour &whole = FaceContour();
  const MLong lift = std::max<MLong>(
      1, (((whole.p[75].y + whole.p[81].y + 1) >> 1) - ((whole.p[39].y + whole.p[57].y + 1) >> 1)) * 80 / 1000);
  for (const Case &k : cases) {
    const Contour c = Shift(whole, -k.x0, -k.y0);
    const Image before = Pack(Crop(DottedFace(), k.x0, k.y0, k.w, k.h), k.fmt);
    Image img = before;
    const MRESULT r = RunStep(img, c, IYG_MODE_CHEEK_UP, 80);
    if (k.inside < 0) {
      EXPECT_EQ(r, MERR_INVALID_PARAM) << k.what;
      EXPECT_EQ(img.buf, before.buf) << k.what;
      continue;
    }
    ASSERT_EQ(r, MOK) << k.what;
    const std::vector<MRECT> boxes = Boxes(before, c, IYG_MODE_CHEEK_UP);
    ASSERT_EQ(boxes.size(), 1u) << k.what;
    const MRECT &b = boxes[0];
    EXPECT_TRUE(b.left >= 0 && b.top >= 0 && b.right <= k.w && b.bottom <= k.h) << k.what;
    int changed = 0, outside = 0;
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x) {
        uint8_t u0, v0, u1, v1;
        before.Chroma(x, y, &u0, &v0);
        img.Chroma(x, y, &u1, &v1);
        const bool diff = before.Luma(x, y) != img.Luma(x, y) || u0 != u1 || v0 != v1;
        const bool in = x >= b.left && x < b.right && y >= b.top && y < b.bottom;
        changed += diff;
        outside += diff && !in;
      }
    EXPECT_GT(changed, 500) << k.what;
    EXPECT_EQ(outside, 0) << k.what;
    const MPOINT m0 = CheekMark(whole, k.inside);
    const MPOINT m{m0.x - k.x0, m0.y - k.y0};
    ASSERT_EQ(Darkest(before, m, 12).x, m.x) << k.what;
    ASSERT_EQ(Darkest(before, m, 12).y, m.y) << k.what;
    const MPOINT moved = Darkest(img, m, 12);
    EXPECT_NEAR(moved.x, m.x, 1) << k.what;
    EXPECT_LE(moved.y, m.y - 1) << k.what;
    EXPECT_GE(moved.y, m.y - lift - 1) << k.what;
  }
}

// The transform's account of an answer 2: that no part of the face's warp region lies in the
// image (the face beyond its edge), or that the face is too small for its control points to stand
// apart, and only then. The bytes and the answer are IYG_Transform's.
TEST(WarpCutFaces, TheTransformSaysWhenTheWholeRegionLiesBeyondTheEdge) {
  struct Case {
    const char *what;
    int x0, y0, w, h;
    MDWord mode;
    int points;      // 95, or 16 (the first sixteen of the contour)
    bool tiny;       // the contour shrunk to a few pixels about its centre
    MRESULT result;
    MLong outside;
  };
  const Case cases[] = {
      {"whole, cheek lift", 0, 0, kW, kH, IYG_MODE_CHEEK_UP, 95, false, MOK, 0},
      {"whole, smile", 0, 0, kW, kH, IYG_MODE_SMILE, 95, false, MOK, 0},
      {"top edge below the mouth's corners, cheek lift", 0, 400, kW, kH - 400, IYG_MODE_CHEEK_UP, 95, false,
       MERR_INVALID_PARAM, 1},
      {"top edge below the mouth's corners, slender face", 0, 400, kW, kH - 400, IYG_MODE_SLENDER_FACE, 95, false, MOK,
       0},
      {"right edge left of the face, every box", 0, 0, 90, kH, IYG_MODE_SMILE, 95, false, MERR_INVALID_PARAM, 1},
      {"right edge left of the face, eye enlargement", 0, 0, 90, kH, IYG_MODE_EYE_ENLARGE, 95, false,
       MERR_INVALID_PARAM, 1},
      {"whole, cheek lift from sixteen points", 0, 0, kW, kH, IYG_MODE_CHEEK_UP, 16, false, MERR_INVALID_PARAM, 0},
      {"whole, a face of a few pixels", 0, 0, kW, kH, IYG_MODE_SMILE, 95, true, MERR_INVALID_PARAM, 2},
      {"whole, a face of a few pixels, eye enlargement", 0, 0, kW, kH, IYG_MODE_EYE_ENLARGE, 95, true,
       MERR_INVALID_PARAM, 2},
      {"top edge below the mouth's corners, a face of a few pixels", 0, 400, kW, kH - 400, IYG_MODE_SMILE, 95, true,
       MERR_INVALID_PARAM, 1},
  };
  for (const Case &k : cases) {
    Contour c = Shift(FaceContour(), -k.x0, -k.y0);
    if (k.tiny)
      for (MPOINT &p : c.p) p = MPOINT{240 + (p.x - 240) / 100, 300 + (p.y - 300) / 100};
    const Image before = Pack(Crop(Face(), k.x0, k.y0, k.w, k.h), ASVL_PAF_YUYV);
    Image a = before, b = before;
    std::vector<uint8_t> pool(2u << 20);
    MHandle mem = MMemMgrCreate(pool.data(), (MLong)pool.size());
    IygHandle h = nullptr;
    ASSERT_EQ(IYG_Init(mem, k.mode, &h), MOK);
    IYG_SetIntensity(h, 80);
    MRECT rc{c.p[0].x, c.p[19].y, c.p[18].x, c.p[9].y};
    MDWord orient = 1;
    IygFaceInfo faces{&rc, &orient, 1, c.p, k.points};
    MLong outside = -1;
    EXPECT_EQ(iygTransformWhy(h, &a.off, &faces, nullptr, &outside), k.result) << k.what;
    EXPECT_EQ(outside, k.outside) << k.what;
    EXPECT_EQ(IYG_Transform(h, &b.off, &faces, nullptr), k.result) << k.what;
    EXPECT_EQ(a.buf, b.buf) << k.what;
    if (k.result != MOK) {
      EXPECT_EQ(a.buf, before.buf) << k.what;
    }
    IYG_UnInit(h);
    MMemMgrDestroy(mem);
  }
}

// Eye enlargement on a face whose eyes the photo's edge leaves out: an eye beyond the edge is not
// enlarged (its bubble, moved into the photo, swelled the strip along the edge); the eye inside
// still is, and the slender face of the combined mode is made alone.
TEST(WarpCutFaces, AnEyeBeyondTheEdgeIsNotEnlarged) {
  struct Case {
    const char *what;
    int x0, y0, w, h;
    int inside;  // the eye left in the photo: 0 the first (left), 1 the second, -1 neither
  };
  const Case cases[] = {
      {"top edge below the eyes", 0, 300, kW, kH - 300, -1},
      {"top edge at the mouth", 0, 370, kW, kH - 370, -1},
      {"left edge right of the left eye", 240, 0, kW - 240, kH, 1},
      {"right edge left of the right eye", 0, 0, 240, kH, 0},
  };
  const Contour &whole = FaceContour();
  for (const Case &k : cases) {
    const Contour c = Shift(whole, -k.x0, -k.y0);
    const Image before = Pack(Crop(Face(), k.x0, k.y0, k.w, k.h), ASVL_PAF_YUYV);
    Image eye = before, both = before, slim = before;
    ASSERT_EQ(RunStep(eye, c, IYG_MODE_EYE_ENLARGE, 80), MOK) << k.what;
    ASSERT_EQ(RunStep(both, c, IYG_MODE_EYE_AND_SLIM, 80), MOK) << k.what;
    ASSERT_EQ(RunStep(slim, c, IYG_MODE_SLENDER_FACE, 80), MOK) << k.what;
    if (k.inside < 0) {
      EXPECT_TRUE(eye.buf == before.buf) << k.what;
      EXPECT_TRUE(both.buf == slim.buf) << k.what;
      continue;
    }
    // Every changed pixel lies about the eye inside (its corners 39, 45 or 51, 57).
    const MPOINT a = c.p[k.inside == 0 ? 39 : 51], b = c.p[k.inside == 0 ? 45 : 57];
    const int half = (int)(b.x - a.x);
    int changed = 0, away = 0;
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x) {
        if (before.Luma(x, y) == eye.Luma(x, y)) continue;
        ++changed;
        away += x < a.x - half || x > b.x + half || y < a.y - half || y > a.y + half;
      }
    EXPECT_GT(changed, 100) << k.what;
    EXPECT_EQ(away, 0) << k.what;
  }
}

}  // namespace
