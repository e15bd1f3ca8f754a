// Blemish removal through the retouch engine: faces handed in as the pipeline hands them, the
// skin mask built by the engine, spots removed in place; the entry's checks.
#include <gtest/gtest.h>

#include <vector>

#include "blemish_face.h"
#include "zgt_engine.h"

using blemishface::Face;
using clonetest::Yuyv;

namespace {

ZGTImage Public(Yuyv &img) { return img.Public(ZGT_FMT_YUYV); }

// An engine in its own 5 MiB pool holding the faces of one picture.
struct Engine {
  std::vector<uint8_t> buf = std::vector<uint8_t>(5 << 20);
  MHandle pool = MMemMgrCreate(buf.data(), (MLong)buf.size());
  MHandle e = nullptr;
  std::vector<MRECT> rects;
  std::vector<MLong> degrees;
  std::vector<FacePointList> lists;
  Engine() { EXPECT_EQ(ZGT_Init(pool, &e), 0); }
  ~Engine() { ZGT_UnInit(e); }
  // Faces with their points (count 95 unless given), then the skin mask as the pipeline builds it.
  MLong Faces(Yuyv &img, std::vector<Face *> faces, MLong count = 95, bool points = true) {
    for (Face *f : faces) {
      rects.push_back(f->rect);
      degrees.push_back(0);
      lists.push_back({f->c.p, count});
    }
    ZGTImage p = Public(img);
    ZGTFaceList fl = {rects.data(), degrees.data(), points ? lists.data() : nullptr, (MLong)faces.size()};
    MLong r = ZGT_ResetFacesInImage(e, &p, &fl);
    return r != 0 ? r : ZGT_SkinMaskDetect(e, nullptr, &p, nullptr, nullptr);
  }
};

double NearSpot(const Face &f, double x, double y) {
  double best = 1e9;
  for (const auto &s : f.spots) best = std::min(best, hypot(x - s.x, y - s.y) / (2 * s.r + 6));
  return best;
}

// Spots removed, features and everything away from the spots byte for byte as they were.
void ExpectCleaned(const Face &f, Yuyv &before, Yuyv &after, int x0, int x1) {
  for (const auto &s : f.spots) {
    EXPECT_GT(blemishface::Contrast(before, s), 30) << s.x << "," << s.y;
    EXPECT_LT(fabs(blemishface::Contrast(after, s)), 4.0) << s.x << "," << s.y;
  }
  int away = 0, feature = 0;
  for (int y = 0; y < after.h; ++y)
    for (int x = x0; x < x1; ++x) {
      if (after.Y(x, y) == before.Y(x, y) && after.U(x, y) == before.U(x, y) && after.V(x, y) == before.V(x, y))
        continue;
      feature += blemishface::InFeature(f, x + 0.5, y + 0.5);
      away += NearSpot(f, x + 0.5, y + 0.5) > 1.0;
    }
  EXPECT_EQ(feature, 0);
  EXPECT_EQ(away, 0);
}

// The part [x0, x0 + w) x [y0, y0 + h) of a face's picture as a photo of its own: the face's
// rectangle clipped to it, its contour moved with it (points beyond the edge kept), and the spots
// that lie well inside it.
Face CutFace(const Face &f, int x0, int y0, int w, int h) {
  Face g(w, h);
  g.rect = {std::max<MLong>(f.rect.left - x0, 0), std::max<MLong>(f.rect.top - y0, 0),
            std::min<MLong>(f.rect.right - x0, w), std::min<MLong>(f.rect.bottom - y0, h)};
  for (int i = 0; i < 95; ++i) g.c.p[i] = {f.c.p[i].x - x0, f.c.p[i].y - y0};
  for (const auto &s : f.spots) {
    const double m = 2 * s.r + 10, x = s.x - x0, y = s.y - y0;
    if (x > m && y > m && x < w - m && y < h - m) g.spots.push_back({x, y, s.r, s.depth});
  }
  clonetest::Yuyv &src = const_cast<clonetest::Yuyv &>(f.img);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      g.img.Y(x, y) = src.Y(x0 + x, y0 + y);
      g.img.U(x, y) = src.U(x0 + x, y0 + y);
      g.img.V(x, y) = src.V(x0 + x, y0 + y);
    }
  return g;
}

uint64_t Fnv1a(const std::vector<uint8_t> &b) {
  uint64_t v = 1469598103934665603ull;
  for (uint8_t c : b) v = (v ^ c) * 1099511628211ull;
  return v;
}

}  // namespace

TEST(RetouchDeblemish, RemovesTheSpotsOfTheStoredFace) {
  MRECT r = {74, 44, 374, 404};
  Face f = blemishface::MakeFace(448, 448, r, blemishface::DefaultSpots(r));
  Yuyv img = f.img;
  Engine en;
  ASSERT_EQ(en.Faces(img, {&f}), 0);
  ZGTImage p = Public(img);
  ASSERT_EQ(ZGT_Deblemish(en.e, &p, &p, 0, 0), 0);
  ExpectCleaned(f, f.img, img, 0, img.w);
  // A second run finds nothing left to remove.
  Yuyv once = img;
  ASSERT_EQ(ZGT_Deblemish(en.e, &p, &p, 0, 0), 0);
  EXPECT_EQ(img.buf, once.buf);
}

// Two faces side by side: each one's skin is told apart and cleaned.
TEST(RetouchDeblemish, EveryStoredFace) {
  MRECT r = {40, 44, 340, 404};
  Face fa = blemishface::MakeFace(384, 448, r, blemishface::DefaultSpots(r));
  // The second face: the first one's picture moved right by 384 pixels, with its own spots.
  Face fb = fa;
  fb.rect = {r.left + 384, r.top, r.right + 384, r.bottom};
  for (auto &p : fb.c.p) p.x += 384;
  for (auto &s : fb.spots) s.x += 384;
  Yuyv img(768, 448);
  for (int y = 0; y < 448; ++y)
    for (int x = 0; x < 768; ++x) {
      img.Y(x, y) = fa.img.Y(x % 384, y);
      img.U(x, y) = fa.img.U(x % 384, y);
      img.V(x, y) = fa.img.V(x % 384, y);
    }
  Yuyv before = img;
  Engine en;
  ASSERT_EQ(en.Faces(img, {&fa, &fb}), 0);
  ZGTImage p = Public(img);
  ASSERT_EQ(ZGT_Deblemish(en.e, &p, &p, 0, 0), 0);
  ExpectCleaned(fa, before, img, 0, 384);
  ExpectCleaned(fb, before, img, 384, 768);
}

TEST(RetouchDeblemish, EntryChecks) {
  MRECT r = {74, 44, 374, 404};
  Face f = blemishface::MakeFace(448, 448, r, blemishface::DefaultSpots(r));
  Yuyv img = f.img, other(448, 320), small(260, 260);
  ZGTImage p = Public(img), q = Public(other);
  Engine en;
  // No faces stored yet.
  EXPECT_EQ(ZGT_Deblemish(en.e, &p, &p, 0, 0), ZGT_ERR_NO_FACE);
  ASSERT_EQ(en.Faces(img, {&f}), 0);
  EXPECT_EQ(ZGT_Deblemish(nullptr, &p, &p, 0, 0), ZGT_ERR_FORMAT);
  EXPECT_EQ(ZGT_Deblemish(en.e, &p, nullptr, 0, 0), ZGT_ERR_NULL_DST);
  EXPECT_EQ(ZGT_Deblemish(en.e, nullptr, &p, 0, 0), ZGT_ERR_NULL);
  EXPECT_EQ(ZGT_Deblemish(en.e, &p, &q, 0, 0), ZGT_ERR_SIZE);
  ZGTImage grey = p;
  grey.dwFormat = ZGT_FMT_GRAY;
  EXPECT_EQ(ZGT_Deblemish(en.e, &p, &grey, 0, 0), ZGT_ERR_FORMAT);
  EXPECT_EQ(img.buf, f.img.buf);

  // Faces without points, and with a point count the effect cannot place.
  Engine none;
  ASSERT_EQ(none.Faces(img, {&f}, 95, false), 0);
  EXPECT_EQ(ZGT_Deblemish(none.e, &p, &p, 0, 0), ZGT_ERR_NO_POINTS);
  Engine four;
  four.Faces(img, {&f}, 4);
  EXPECT_EQ(ZGT_Deblemish(four.e, &p, &p, 0, 0), ZGT_ERR_POINT_COUNT);
  EXPECT_EQ(img.buf, f.img.buf);

  // A face too small to work on, with a separate destination: the destination gets the source.
  MRECT tiny = {60, 60, 200, 200};
  Face t = blemishface::MakeFace(260, 260, tiny, blemishface::DefaultSpots(tiny));
  Engine en2;
  ASSERT_EQ(en2.Faces(t.img, {&t}), 0);
  ZGTImage ts = Public(t.img), td = Public(small);
  EXPECT_EQ(ZGT_Deblemish(en2.e, &ts, &td, 0, 0), 0);
  EXPECT_EQ(small.buf, t.img.buf);
}

// A face the photo's edge cuts through an eye, the nose or the mouth: the spots on the skin inside
// the photo are removed and the features left as they are (the features' cut-outs held to the
// working frame, as the brows' are).
TEST(RetouchDeblemish, FacesCutByThePhotosEdge) {
  MRECT r = {74, 44, 374, 404};
  const Face f = blemishface::MakeFace(448, 448, r, blemishface::DefaultSpots(r));
  const struct {
    const char *what;
    int x0, y0, w, h;
  } cases[] = {
      {"right edge beside the second eye", 0, 0, 246, 448},
      {"left edge through the first eye", 196, 0, 252, 448},
      {"top edge through both eyes", 0, 160, 448, 288},
      {"bottom edge through the mouth", 0, 0, 448, 320},
      {"top-right corner", 0, 150, 270, 298},
  };
  // The whole face gives the bytes it gave before faces cut by the edge were cleaned.
  {
    Yuyv img = f.img;
    Engine en;
    Face ff = f;
    ASSERT_EQ(en.Faces(img, {&ff}), 0);
    ZGTImage p = Public(img);
    ASSERT_EQ(ZGT_Deblemish(en.e, &p, &p, 0, 0), 0);
    EXPECT_EQ(Fnv1a(img.buf), 1822484574621511718ull);
  }
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    const Face g = CutFace(f, k.x0, k.y0, k.w, k.h);
    ASSERT_GE(g.spots.size(), 2u);
    Yuyv img = g.img;
    Engine en;
    Face gf = g;
    ASSERT_EQ(en.Faces(img, {&gf}), 0);
    ZGTImage p = Public(img);
    ASSERT_EQ(ZGT_Deblemish(en.e, &p, &p, 0, 0), 0);
    ExpectCleaned(g, const_cast<Yuyv &>(g.img), img, 0, img.w);
  }
}
