// The skin extraction's entry and face loop on drawn faces: argument checks, the caller's records,
// upright and turned faces, the pool of the retouch engine at the largest cut-out.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "skin_photo.h"

using namespace skintest;

namespace {

struct Score {
  double coverage, outsideOval;
};

// `upright` rows run down the face; for a turned photo the face's downward direction is +x.
Score Measure(const Photo &p, const std::vector<MByte> &mask, MLong chin, bool turned = false) {
  int64_t truth = 0, hit = 0, in = 0, out = 0;
  for (MLong y = 0; y < p.h; ++y)
    for (MLong x = 0; x < p.w; ++x) {
      const size_t i = (size_t)y * p.w + x;
      const bool t = p.truth[i], m = mask[i] > 127;
      truth += t;
      hit += t && m;
      // Above the chin (the neck is skin too), the mask should stay on the face oval.
      if (m && (turned ? x : y) < chin) (p.oval[i] ? in : out)++;
    }
  return {(double)hit / truth, (double)out / std::max<int64_t>(1, in + out)};
}

MLong Extract(MHandle mem, Photo &p, ASEFaceInfo *info, std::vector<MByte> *mask) {
  mask->assign((size_t)p.w * p.h, 77);
  ASEMask m{mask->data(), p.w, p.w, p.h};
  ASVLOFFSCREEN img = p.Image();
  ASEHandle h = nullptr;
  EXPECT_EQ(ASE_Create(mem, &h), ASE_OK);
  const MLong r = ASE_SkinExtract(h, &img, info, &m);
  ASE_Release(h);
  return r;
}

TEST(SkinExtract, ArgumentChecksInOrder) {
  Pool pool;
  MRECT face{40, 40, 100, 110};
  Photo p(160, 200, face);
  std::vector<MByte> mask((size_t)160 * 200, 77);
  ASEMask m{mask.data(), 160, 160, 200};
  ASVLOFFSCREEN img = p.Image();
  ASEHandle h = nullptr;
  ASSERT_EQ(ASE_Create(pool.handle, &h), ASE_OK);
  ASEFaceInfo none{nullptr, nullptr, nullptr, 0};
  EXPECT_EQ(ASE_SkinExtract(h, &img, &none, &m), ASE_ERR_NO_FACE);  // even with no rectangles
  EXPECT_EQ(ASE_SkinExtract(h, &img, nullptr, &m), ASE_ERR_NULL);
  ASEFaceInfo one{&face, nullptr, nullptr, 1};
  ASVLOFFSCREEN bad = img;
  bad.u32PixelArrayFormat = 0x305;
  EXPECT_EQ(ASE_SkinExtract(h, &bad, &one, &m), ASE_ERR_FORMAT);
  bad.i32Width = 10;  // sizes are checked before the format
  EXPECT_EQ(ASE_SkinExtract(h, &bad, &one, &m), ASE_ERR_SIZE);
  ASEFaceInfo noRects{nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(ASE_SkinExtract(h, &img, &noRects, &m), ASE_ERR_NULL);
  EXPECT_EQ(mask[0], 77);  // nothing cleared before the checks passed
  MLong bigCount = ASE_MAX_POINTS + 1;
  FacePointList list{nullptr, bigCount};
  ASEFaceInfo badPoints{&face, nullptr, &list, 1};
  EXPECT_EQ(ASE_SkinExtract(h, &img, &badPoints, &m), ASE_ERR_NULL);
  // Orientations {0, 45}: the first face is merged, then the second is refused.
  MRECT two[2] = {face, face};
  MLong orients[2] = {0, 45};
  ASEFaceInfo info{two, orients, nullptr, 2};
  EXPECT_EQ(ASE_SkinExtract(h, &img, &info, &m), ASE_ERR_ORIENTATION);
  EXPECT_EQ(mask[(size_t)75 * 160 + 70], 255);
  EXPECT_EQ(mask[0], 0);
  ASE_Release(h);
  ASE_Release(nullptr);
  EXPECT_EQ(ASE_Create(pool.handle, nullptr), ASE_ERR_NULL);
}

TEST(SkinExtract, CutOutScaleAndMargins) {
  struct Case {
    MLong n, ew, eh;
    float s;
  } cases[] = {{50, 75, 116, 1.0f}, {140, 210, 327, 2.0f}, {60, 200, 400, std::sqrt(80000.0f / 39999.0f)}};
  for (auto c : cases) EXPECT_FLOAT_EQ(GetFaceScale(c.n, c.ew, c.eh), c.s) << c.n;
  const MRECT lying{50, 10, 110, 90};  // 80 rows high, 10 rows below the top
  MRECT E;
  MLong n = 0;
  ASSERT_EQ(GetLargerFaceRect(&lying, 90, 400, 300, &E, &n), 0);
  EXPECT_EQ(n, 80);
  EXPECT_EQ(E.top, 0);
  EXPECT_EQ(E.bottom, 110);
  EXPECT_EQ(E.left, 30);   // a third of the width on the head's side
  EXPECT_EQ(E.right, 170);  // a full width on the chin's side
  ASSERT_EQ(GetLargerFaceRect(&lying, 0, 400, 300, &E, &n), 0);
  EXPECT_EQ(n, 60);
  EXPECT_EQ((std::vector<MLong>{E.left, E.top, E.right, E.bottom}), (std::vector<MLong>{35, 0, 125, 170}));
  EXPECT_EQ(GetLargerFaceRect(nullptr, 0, 1, 1, &E, &n), -3);
}

TEST(SkinExtract, DrawnFaceUprightAndTurned) {
  Pool pool;
  const MRECT face{60, 50, 140, 150};
  Photo p(200, 300, face);
  std::vector<MByte> mask;
  MRECT rect = face;
  ASEFaceInfo info{&rect, nullptr, nullptr, 1};
  ASSERT_EQ(Extract(pool.handle, p, &info, &mask), ASE_OK);
  const Score up = Measure(p, mask, 158);
  EXPECT_GT(up.coverage, 0.9);
  EXPECT_LT(up.outsideOval, 0.05);
  for (MByte v : mask) ASSERT_TRUE(v == 0 || v == 255);

  Photo t = p.Turned();
  MRECT trect{face.top, 200 - 1 - face.right, face.bottom, 200 - 1 - face.left};
  MLong deg = 90;
  ASEFaceInfo tinfo{&trect, &deg, nullptr, 1};
  std::vector<MByte> tmask;
  ASSERT_EQ(Extract(pool.handle, t, &tinfo, &tmask), ASE_OK);
  const Score turned = Measure(t, tmask, 158, true);
  EXPECT_GT(turned.coverage, 0.9);
  EXPECT_LT(turned.outsideOval, 0.1);
}

// A 95-point contour of the drawn face of {60, 50, 140, 150}: outline 0-18 along the lower half of
// the oval, the other points at plausible places inside it.
std::vector<MPOINT> DrawnFaceContour() {
  std::vector<MPOINT> pts(95);
  for (int i = 0; i <= 18; ++i) {
    const double a = M_PI * i / 18.0;
    pts[i] = MPOINT{(MLong)(100 - 40 * std::cos(a)), (MLong)(100 + 55 * std::sin(a))};
  }
  for (int i = 19; i < 95; ++i) pts[i] = MPOINT{70 + (i * 7) % 60, 75 + (i * 5) % 50};
  pts[23] = MPOINT{80, 78};
  pts[30] = MPOINT{120, 78};
  pts[64] = MPOINT{100, 92};
  return pts;
}

TEST(SkinExtract, PointPathsLeaveTheCallersRecordsAlone) {
  Pool pool;
  const MRECT face{60, 50, 140, 150};
  Photo p(200, 300, face);
  std::vector<MPOINT> pts = DrawnFaceContour();
  const std::vector<MPOINT> before = pts;
  MRECT rect = face;
  FacePointList list{pts.data(), 95};
  ASEFaceInfo info{&rect, nullptr, &list, 1};
  std::vector<MByte> mask;
  ASSERT_EQ(Extract(pool.handle, p, &info, &mask), ASE_OK);
  EXPECT_GT(Measure(p, mask, 158).coverage, 0.85);
  EXPECT_EQ(0, std::memcmp(before.data(), pts.data(), 95 * sizeof(MPOINT)));
  EXPECT_EQ(rect.left, face.left);
  EXPECT_EQ(rect.bottom, face.bottom);

  // 16 points (eyes, brows, mouth, chin, nose as the feature base gives them).
  std::vector<MPOINT> p16 = {{75, 88}, {72, 78}, {88, 78}, {92, 88}, {108, 88}, {112, 78}, {128, 78}, {125, 88},
                             {86, 125}, {100, 120}, {114, 125}, {100, 130}, {68, 125}, {132, 125}, {100, 155},
                             {100, 105}};
  FacePointList l16{p16.data(), 16};
  ASEFaceInfo i16{&rect, nullptr, &l16, 1};
  ASSERT_EQ(Extract(pool.handle, p, &i16, &mask), ASE_OK);
  EXPECT_GT(Measure(p, mask, 158).coverage, 0.85);
  // A count that selects no first region: the grab cut starts from an empty mask and keeps it.
  FacePointList l7{p16.data(), 7};
  ASEFaceInfo i7{&rect, nullptr, &l7, 1};
  ASSERT_EQ(Extract(pool.handle, p, &i7, &mask), ASE_OK);
  EXPECT_EQ(mask[(size_t)100 * 200 + 100], 0);
}

TEST(SkinExtract, FaceCutByEachEdgeKeepsItsSkin) {
  // The drawn face with its contour, the photo cut so that the frame crosses the face: points of
  // the outline, brows or eyes then lie outside the photo, as for a chin or forehead cut by the
  // frame. The visible skin is found as for the whole face.
  Pool pool;
  const MRECT face{60, 50, 140, 150};
  const Photo whole(200, 300, face);
  struct Cut {
    const char *edge;
    MLong x0, y0, w, h;
  } cuts[] = {{"left", 78, 0, 122, 300}, {"right", 0, 0, 122, 300}, {"top", 0, 84, 200, 216},
              {"bottom", 0, 0, 200, 135}};
  for (const Cut &c : cuts) {
    Photo p = whole.Cropped(c.x0, c.y0, c.w, c.h);
    std::vector<MPOINT> pts = DrawnFaceContour();
    MLong outside = 0;
    for (MPOINT &q : pts) {
      q.x -= c.x0, q.y -= c.y0;
      outside += q.x < 0 || q.y < 0 || q.x >= c.w || q.y >= c.h;
    }
    ASSERT_GT(outside, 0) << c.edge;
    MRECT rect{face.left - c.x0, face.top - c.y0, face.right - c.x0, face.bottom - c.y0};
    FacePointList list{pts.data(), 95};
    ASEFaceInfo info{&rect, nullptr, &list, 1};
    std::vector<MByte> mask;
    ASSERT_EQ(Extract(pool.handle, p, &info, &mask), ASE_OK) << c.edge;
    const Score s = Measure(p, mask, 158 - c.y0);
    EXPECT_GT(s.coverage, 0.85) << c.edge << " edge: " << outside << " points outside the photo";
    EXPECT_LT(s.outsideOval, 0.1) << c.edge;
  }
}

TEST(SkinExtract, PixelsOutsideTheReadRectangleNeverChangeTheMask) {
  // ASE_SkinReadRect answers the part of the photo the extraction reads; a caller may leave the
  // rest unmade. The photo with everything outside that part replaced by noise gives the same
  // mask, byte for byte, for upright and turned faces, with and without points, two faces, and a
  // face the photo's edge cuts.
  Pool pool;
  const MRECT face{60, 50, 140, 150}, second{250, 190, 320, 270};
  const Photo whole(360, 330, face);
  std::vector<MPOINT> pts = DrawnFaceContour();
  struct Case {
    const char *name;
    std::vector<MRECT> rects;
    std::vector<MLong> degrees;  // empty: null orientations
    bool points;
    MLong cropRight;  // the photo cut to this width (0: whole)
  } cases[] = {
      {"upright", {face}, {}, false, 0},
      {"upright, points", {face}, {0}, true, 0},
      {"quarter turn", {face}, {90}, false, 0},
      {"half turn", {face}, {180}, false, 0},
      {"three quarters", {face}, {270}, false, 0},
      {"two faces", {face, second}, {0, 90}, false, 0},
      {"cut by the right edge", {face}, {}, true, 122},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Photo p = c.cropRight > 0 ? whole.Cropped(0, 0, c.cropRight, whole.h) : whole;
    std::vector<MRECT> rects = c.rects;
    std::vector<MLong> degrees = c.degrees;
    std::vector<FacePointList> lists(rects.size(), FacePointList{nullptr, 0});
    if (c.points) lists[0] = FacePointList{pts.data(), 95};
    ASEFaceInfo info{rects.data(), degrees.empty() ? nullptr : degrees.data(), c.points ? lists.data() : nullptr,
                     (MLong)rects.size()};
    MRECT read{};
    ASE_SkinReadRect(&info, p.w, p.h, &read);
    ASSERT_TRUE(read.left >= 0 && read.top >= 0 && read.right <= p.w && read.bottom <= p.h);
    ASSERT_LT((read.right - read.left) * (read.bottom - read.top), p.w * p.h);  // it leaves something out
    std::vector<MByte> mask, noisyMask;
    ASSERT_EQ(Extract(pool.handle, p, &info, &mask), ASE_OK);
    // Outside: noise, or the skin's own colour (which a cut-out reaching there would take in).
    for (int fill = 0; fill < 2; ++fill) {
      Photo noisy = p;
      std::mt19937 rng(7);
      MLong changed = 0;
      for (MLong y = 0; y < p.h; ++y)
        for (MLong x = 0; x < p.w; ++x)
          if (x < read.left || x >= read.right || y < read.top || y >= read.bottom) {
            static const MByte kSkin[3] = {120, 150, 210};
            for (int k = 0; k < 3; ++k)
              noisy.px[(size_t)y * p.pitch + 3 * x + k] = fill == 0 ? (MByte)rng() : (MByte)(kSkin[k] + rng() % 5);
            ++changed;
          }
      ASSERT_GT(changed, 0);
      ASSERT_EQ(Extract(pool.handle, noisy, &info, &noisyMask), ASE_OK);
      ASSERT_EQ(mask, noisyMask) << "fill " << fill;
    }
    // The pixels inside it do matter: the first face painted green changes a mask that has skin.
    if (std::count(mask.begin(), mask.end(), 0) == (ptrdiff_t)mask.size()) continue;
    Photo painted = p;
    const MRECT &f = rects[0];
    for (MLong y = f.top; y < std::min(f.bottom, p.h); ++y)
      for (MLong x = f.left; x < std::min(f.right, p.w); ++x)
        for (int k = 0; k < 3; ++k) painted.px[(size_t)y * p.pitch + 3 * x + k] = k == 1 ? 255 : 0;
    std::vector<MByte> paintedMask;
    ASSERT_EQ(Extract(pool.handle, painted, &info, &paintedMask), ASE_OK);
    EXPECT_NE(mask, paintedMask);
  }
  // Records the extraction refuses, and none at all, answer the whole photo.
  MRECT rect = face;
  MLong odd = 45;
  FacePointList tooMany{pts.data(), ASE_MAX_POINTS + 1};
  const ASEFaceInfo refused[] = {{&rect, &odd, nullptr, 1}, {&rect, nullptr, &tooMany, 1}, {&rect, nullptr, nullptr, 0},
                                 {nullptr, nullptr, nullptr, 1}};
  for (const ASEFaceInfo &info : refused) {
    MRECT read{};
    ASE_SkinReadRect(&info, 360, 330, &read);
    EXPECT_EQ(0, read.left);
    EXPECT_EQ(0, read.top);
    EXPECT_EQ(360, read.right);
    EXPECT_EQ(330, read.bottom);
  }
}

TEST(SkinExtract, GreyFaceKeepsToTheFaceAndNeck) {
  // A grey photo whose background wall is as light as the face: the colour models cannot part
  // them, and the mask is held to the face, its forehead and its neck, with or without points: at
  // most a sixth of it lies on the wall, a ring along the face that the zone leaves (more than half
  // went over the wall to the cut-out's border).
  Pool pool;
  const MRECT face{60, 50, 140, 150};
  const Photo colour(200, 300, face);
  const Photo grey = colour.GreyWall();
  for (bool withPoints : {true, false}) {
    std::vector<MPOINT> pts = DrawnFaceContour();
    FacePointList list{pts.data(), 95};
    MRECT rect = face;
    ASEFaceInfo info{&rect, nullptr, withPoints ? &list : nullptr, 1};
    Photo g = grey;
    std::vector<MByte> mask;
    ASSERT_EQ(Extract(pool.handle, g, &info, &mask), ASE_OK);
    EXPECT_GT(Measure(g, mask, 158).coverage, 0.85) << withPoints;
    MLong wall = 0, all = 0;
    for (MLong y = 0; y < g.h; ++y)
      for (MLong x = 0; x < g.w; ++x) {
        if (mask[(size_t)y * g.w + x] <= 127) continue;
        ++all;
        const MByte *p = &colour.px[(size_t)y * colour.pitch + 3 * x];
        wall += p[0] >= 150 && p[0] <= 158 && p[1] >= 160 && p[1] <= 168;
      }
    EXPECT_LT(6 * wall, all) << (withPoints ? "95 points" : "no points") << ": " << wall << " of " << all
                             << " mask pixels on the wall";
  }
}

TEST(SkinExtract, LargestCutOutFitsTheRetouchPool) {
  // A preview of 160 x 400 (64,000 pixels) whose face rectangle gives a cut-out above 40,000
  // pixels, in a 5 MiB pool that also holds the retouch engine's reduced images and mask.
  const MRECT face{45, 60, 114, 260};
  Photo p(160, 400, face);
  Pool pool(0x500000);
  void *held = MMemAlloc(pool.handle, 2 * p.pitch * p.h + p.w * p.h);
  ASSERT_NE(held, nullptr);
  MRECT rect = face;
  ASEFaceInfo info{&rect, nullptr, nullptr, 1};
  std::vector<MByte> mask;
  ASSERT_EQ(Extract(pool.handle, p, &info, &mask), ASE_OK);
  EXPECT_GT(Measure(p, mask, 158).coverage, 0.8);
  // The same face lying on its side (orientation 90) also holds the turned copies of the cut-out
  // and of its mask.
  Photo t = p.Turned();
  MRECT trect{face.top, 160 - 1 - face.right, face.bottom, 160 - 1 - face.left};
  MLong deg = 90;
  ASEFaceInfo tinfo{&trect, &deg, nullptr, 1};
  ASSERT_EQ(Extract(pool.handle, t, &tinfo, &mask), ASE_OK);
  EXPECT_GT(Measure(t, mask, 158, true).coverage, 0.8);
  // A pool too small for the graph reports the failure.
  Pool tiny(600000);
  ASSERT_EQ(Extract(tiny.handle, p, &info, &mask), ASE_ERR_NO_MEMORY);
}

TEST(SkinExtract, OverlappingFacesMergeByMaximum) {
  Pool pool;
  const MRECT a{60, 50, 140, 150};
  Photo p(200, 300, a);
  MRECT two[2] = {a, MRECT{70, 60, 130, 140}};
  ASEFaceInfo info{two, nullptr, nullptr, 2};
  std::vector<MByte> both, first;
  ASSERT_EQ(Extract(pool.handle, p, &info, &both), ASE_OK);
  ASEFaceInfo one{two, nullptr, nullptr, 1};
  ASSERT_EQ(Extract(pool.handle, p, &one, &first), ASE_OK);
  for (size_t i = 0; i < both.size(); ++i) ASSERT_GE(both[i], first[i]) << i;
}

// A 95-point contour whose outline (0 to 18) runs from beside the left eye down the jaw to the
// chin and up to beside the right eye, lopsided so that left and right cannot be mixed up; the
// brow and nose points the growth reads are placed, the rest lie inside the face.
std::vector<MPOINT> LopsidedContour() {
  std::vector<MPOINT> P(95);
  const MLong xs[19] = {21, 22, 24, 27, 31, 36, 42, 49, 55, 60, 66, 72, 77, 81, 84, 86, 87, 88, 88};
  const MLong ys[19] = {30, 38, 46, 54, 61, 67, 72, 76, 79, 80, 79, 77, 73, 68, 62, 55, 47, 39, 31};
  for (int i = 0; i < 19; ++i) P[i] = MPOINT{xs[i], ys[i]};
  for (int i = 19; i < 95; ++i) P[i] = MPOINT{40 + i % 30, 35 + i % 20};
  P[23] = MPOINT{46, 20};
  P[30] = MPOINT{63, 19};
  P[64] = MPOINT{57, 33};
  return P;
}

TEST(SkinFirstRegion, NinetyFivePointsFillBelowTheJawLine) {
  Pool pool;
  const MLong w = 110, h = 100;
  Img yuv(pool.handle, w, h, 8, 3), mask(pool.handle, w, h, 8, 1);
  // One colour everywhere: the colour trim that follows the drawing removes nothing.
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) yuv.u8(x, y, 0) = 140, yuv.u8(x, y, 1) = 120, yuv.u8(x, y, 2) = 150;
  std::vector<MPOINT> P = LopsidedContour();
  const MRECT face{20, 10, 90, 82};
  MRECT region{};
  ASSERT_EQ(initial_region_by95points(pool.handle, yuv, mask, &face, P.data(), 95, &region), 0);

  // Written from the rule: the outline drawn in by a twentieth of each pair's distance, one
  // segment per column, the outline's height by linear interpolation, filled from row P1.y down
  // to it.
  std::vector<MPOINT> Q = LopsidedContour();
  for (int i = 0; i <= 8; ++i) {
    const MLong q = (Q[18 - i].x - Q[i].x) / 20;
    Q[i].x += q;
    Q[18 - i].x -= q;
  }
  for (int i = 0; i < 95; ++i) ASSERT_EQ(P[i].x, Q[i].x) << i;
  EXPECT_EQ(P[9].x, 60);  // the chin stays
  EXPECT_EQ((std::vector<MLong>{region.left, region.top, region.right, region.bottom}),
            (std::vector<MLong>{Q[1].x, Q[1].y, Q[17].x, Q[9].y}));
  std::vector<int> seg(w, 0);
  for (int k = 1; k <= 16; ++k)
    for (MLong x = std::min(Q[k].x, Q[k + 1].x); x < std::max(Q[k].x, Q[k + 1].x); ++x) seg[x] = k;
  MLong filled = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      bool in = false;
      if (y >= Q[1].y && y < Q[9].y && x >= Q[1].x && x < Q[17].x) {
        const MPOINT a = Q[seg[x]], b = Q[seg[x] + 1];
        const MLong top = a.x == b.x ? a.y : a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
        in = y <= top;
      }
      filled += in;
      ASSERT_EQ(mask.u8(x, y), in ? 255 : 0) << x << "," << y;
    }
  EXPECT_GT(filled, 1500);
  // No points: refused before anything is drawn.
  EXPECT_EQ(initial_region_by95points(pool.handle, yuv, mask, &face, nullptr, 95, &region), -3);
}

TEST(SkinFirstRegion, GrowthByColourFillsTheNeckAndBrowWindows) {
  Pool pool;
  const MLong w = 110, h = 110;
  Img yuv(pool.handle, w, h, 8, 3), mask(pool.handle, w, h, 8, 1);
  // Two colours alternating by column (a variance of 25 per channel around their mean), and a far
  // colour on a few rows that must not be taken.
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      for (int j = 0; j < 3; ++j) yuv.u8(x, y, j) = (MByte)(100 + 20 * j + (x % 2) * 10 + (y == 90 || y == 25 ? 90 : 0));
  const MRECT region{30, 40, 82, 80};  // the first region's rectangle (P1.x, P1.y, P17.x, P9.y)
  Fill(mask, [](MLong x, MLong y) { return x >= 35 && x < 75 && y >= 45 && y < 75; });
  std::vector<MByte> before((size_t)w * h);
  for (MLong i = 0; i < w * h; ++i) before[i] = mask.u8(i % w, i / w);
  const std::vector<MPOINT> P = LopsidedContour();
  const MRECT face{20, 10, 90, 82};
  ASSERT_EQ(extend_initRegion(pool.handle, yuv, mask, 3.0f, &face, &region, 95, P.data()), 0);
  const MLong RW = region.right - region.left, RH = region.bottom - region.top;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      // Below: rows from the region's bottom for two thirds of its height, its middle half of
      // columns. Above: from brow point 23's row to nose point 64's, between brow points 23 and 30.
      const bool down = y >= region.bottom && y < std::min(region.bottom + 2 * RH / 3, h - 1) &&
                        x >= region.left + RW / 4 && x < region.right - RW / 4;
      const bool up = y >= P[23].y && y < P[64].y && x >= P[23].x && x < P[30].x;
      const bool far = y == 90 || y == 25;
      const MByte want = (down || up) && !far ? 255 : before[(size_t)y * w + x];
      ASSERT_EQ(mask.u8(x, y), want) << x << "," << y;
    }
}

}  // namespace
