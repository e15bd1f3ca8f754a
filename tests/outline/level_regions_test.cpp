// The level images sampled in parts: a part's pixels and box sums against the whole level's, the
// fallback to the whole level for a box outside the part, the grey image zoomed only where the
// sampling reads it, the classifiers' features inside their patches (which the parts are cut to),
// and the five stages on the sample photos with their level blocks and grey images holding
// different random leftovers (a read outside a sampled or zoomed part would tell them apart).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "gvs_model.h"
#include "gvs_outline.h"
#include "gvs_stage.h"
#include "mpbase.h"
#include "outline/outline_pool.h"
#include "outline/sample_face.h"
#include "photo_decode.h"

namespace {

// A grey frame of noise over smooth shading, and a level of side 200 sampled from it through a
// turned, scaled and shifted similarity (cur moved off the level mean).
struct Scene {
  Pool pool;
  std::vector<MByte> greyBlock;
  ImageChar *grey = nullptr;
  GvsLevel whole{}, part{};
  Shape2D *cur = nullptr, *mean = nullptr, *lvl = nullptr;
  Scene() {
    greyBlock.resize(static_cast<size_t>(gvs_image_char_bytes(400, 400)));
    grey = makeImageChar_buff(greyBlock.data(), 400, 400);
    std::mt19937 rng(7);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x) grey->rows[y][x] = static_cast<MByte>((x / 2 + y / 3 + rng() % 64) & 255);
    EXPECT_TRUE(GvsMakeLevel(pool.h, 200, &whole));
    EXPECT_TRUE(GvsMakeLevel(pool.h, 200, &part));
    cur = makeShape2D(pool.h, 4);
    mean = makeShape2D(pool.h, 4);
    lvl = makeShape2D(pool.h, 4);
    const GvsPoint m[4] = {{40, 50}, {160, 50}, {160, 150}, {40, 150}};
    const GvsPoint c[4] = {{95, 88}, {330, 131}, {291, 338}, {57, 296}};
    for (int k = 0; k < 4; ++k) mean->pts[k] = m[k], cur->pts[k] = c[k];
  }
  ~Scene() {
    freeShape2D(pool.h, &lvl);
    freeShape2D(pool.h, &mean);
    freeShape2D(pool.h, &cur);
    GvsFreeLevel(pool.h, &part);
    GvsFreeLevel(pool.h, &whole);
  }
  // The part level's blocks filled with a pattern, so that what the sampling leaves is seen.
  void Fill(MByte v) {
    for (int y = 0; y < 200; ++y) std::memset(part.img->rows[y], v, 200);
    for (int y = 0; y <= 200; ++y)
      for (int x = 0; x <= 200; ++x) part.sum->rows[y][x] = part.sq->rows[y][x] = 0x01010101u * v;
  }
};

MDWord Box(const ImageInt *s, MLong x0, MLong y0, MLong x1, MLong y1) {
  return s->rows[y1][x1] - s->rows[y0][x1] - s->rows[y1][x0] + s->rows[y0][x0];
}

// Every pixel of the part (x0..x1, y0..y1 in integral columns and rows) as the whole level's, the
// pixels outside untouched, and the boxes between corners on a grid of the part (its edges
// included) summing as on the whole level.
void ExpectPartMatches(const Scene &s, MLong x0, MLong y0, MLong x1, MLong y1, MByte fill, const std::string &what) {
  for (MLong y = 0; y < 200; ++y)
    for (MLong x = 0; x < 200; ++x) {
      const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      ASSERT_EQ(s.part.img->rows[y][x], inside ? s.whole.img->rows[y][x] : fill) << what << " pixel " << x << ", " << y;
    }
  std::vector<MLong> xs, ys;
  for (MLong x = x0; x <= x1; x += 7) xs.push_back(x);
  for (MLong y = y0; y <= y1; y += 5) ys.push_back(y);
  xs.push_back(x1);
  ys.push_back(y1);
  for (MLong a : xs)
    for (MLong b : xs)
      for (MLong c : ys)
        for (MLong d : ys) {
          if (b < a || d < c) continue;
          ASSERT_EQ(Box(s.part.sum, a, c, b, d), Box(s.whole.sum, a, c, b, d)) << what << " box " << a << ' ' << c << ' ' << b << ' ' << d;
          ASSERT_EQ(Box(s.part.sq, a, c, b, d), Box(s.whole.sq, a, c, b, d)) << what << " squares " << a << ' ' << c << ' ' << b << ' ' << d;
        }
}

TEST(OutlineLevelRegions, APartSampledHasTheWholeLevelsPixelsAndBoxSums) {
  Scene s;
  float pw[4], pp[4];
  GvsSampleLevel(s.cur, s.lvl, s.mean, s.grey, s.whole, pw);
  struct Case {
    MLong x0, y0, x1, y1;      // asked for
    MLong ex0, ey0, ex1, ey1;  // sampled (cut to the level; empty: ex1 <= ex0)
  };
  const Case cases[] = {
      {0, 0, 200, 200, 0, 0, 200, 200},            // the whole level
      {37, 51, 121, 96, 37, 51, 121, 96},          // inside
      {0, 0, 9, 200, 0, 0, 9, 200},                // the left edge, full height
      {150, 180, 200, 200, 150, 180, 200, 200},    // the bottom right corner
      {-30, -5, 20, 250, 0, 0, 20, 200},           // cut at the level's edges
      {100, 100, 101, 101, 100, 100, 101, 101},    // one pixel
      {120, 40, 120, 90, 0, 0, 0, 0},              // no columns
      {300, 300, 400, 400, 0, 0, 0, 0},            // off the level
  };
  for (const Case &c : cases) {
    const std::string what = "part " + std::to_string(c.x0) + "," + std::to_string(c.y0) + " to " +
                             std::to_string(c.x1) + "," + std::to_string(c.y1);
    for (const MByte fill : {MByte{0}, MByte{0xA7}}) {
      s.Fill(fill);
      GvsLevelSample sample;
      GvsAlignLevel(s.cur, s.lvl, s.mean, s.grey, s.part, pp, &sample);
      for (int k = 0; k < 4; ++k) ASSERT_EQ(pp[k], pw[k]) << what;
      GvsSampleRegion(&sample, c.x0, c.y0, c.x1, c.y1);
      if (c.ex1 <= c.ex0) {
        EXPECT_LE(sample.x1, sample.x0) << what;
        ExpectPartMatches(s, 0, 0, 0, 0, fill, what);
        continue;
      }
      EXPECT_EQ(sample.x0, c.ex0) << what;
      EXPECT_EQ(sample.y0, c.ey0) << what;
      EXPECT_EQ(sample.x1, c.ex1) << what;
      EXPECT_EQ(sample.y1, c.ey1) << what;
      ExpectPartMatches(s, c.ex0, c.ey0, c.ex1, c.ey1, fill, what);
    }
  }
}

TEST(OutlineLevelRegions, ABoxOutsideThePartSamplesTheWholeLevel) {
  Scene s;
  float p[4];
  GvsSampleLevel(s.cur, s.lvl, s.mean, s.grey, s.whole, p);
  struct Case {
    MLong x0, y0, x1, y1;
    bool whole;  // the box reaches outside the part 40..120 x 30..90
  };
  const Case cases[] = {{40, 30, 120, 90, false}, {60, 50, 70, 60, false}, {39, 30, 50, 40, true},
                        {100, 80, 121, 90, true},  {50, 29, 60, 40, true},  {50, 80, 60, 91, true},
                        {-10, -10, 50, 50, true},  {250, 40, 260, 50, false}};  // wholly off the level: nothing read
  for (const Case &c : cases) {
    s.Fill(0x5C);
    GvsLevelSample sample;
    GvsAlignLevel(s.cur, s.lvl, s.mean, s.grey, s.part, p, &sample);
    GvsSampleRegion(&sample, 40, 30, 120, 90);
    GvsCoverRegion(&sample, c.x0, c.y0, c.x1, c.y1);
    const std::string what = "box " + std::to_string(c.x0) + "," + std::to_string(c.y0) + " to " +
                             std::to_string(c.x1) + "," + std::to_string(c.y1);
    if (c.whole)
      ExpectPartMatches(s, 0, 0, 200, 200, 0x5C, what);
    else
      ExpectPartMatches(s, 40, 30, 120, 90, 0x5C, what);
  }
}

// A grey image zoomed only in part from a packed 4:2:2 source whose luma is the scene's grey (step
// 1024: zoom pixel (c, r) is source pixel (c, r)), its chroma random; its unzoomed pixels hold
// `fill`.
struct LazyGrey {
  std::vector<MByte> yuyv, pixels;
  std::vector<MByte *> rows;
  std::vector<int32_t> runs;
  ImageChar img{};
  GvsLazyGrey lazy{};
  LazyGrey(const ImageChar *grey, MByte fill) {
    const MLong w = grey->width, h = grey->height, pitch = 2 * w + 8;
    yuyv.resize(static_cast<size_t>(pitch * h));
    std::mt19937 rng(5);
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        yuyv[static_cast<size_t>(y * pitch + 2 * x)] = grey->rows[y][x];
        yuyv[static_cast<size_t>(y * pitch + 2 * x + 1)] = static_cast<MByte>(rng());
      }
    pixels.assign(static_cast<size_t>(w * h), fill);
    for (MLong y = 0; y < h; ++y) rows.push_back(pixels.data() + y * w);
    runs.assign(static_cast<size_t>(2 * h), 0);
    img = ImageChar{w, h, rows.data()};
    lazy = GvsLazyGrey{&img, yuyv.data(), pitch, 1024, runs.data(), runs.data() + h};
  }
  long Zoomed() const {
    long n = 0;
    for (MLong y = 0; y < img.height; ++y) n += lazy.hi[y] > lazy.lo[y] ? lazy.hi[y] - lazy.lo[y] : 0;
    return n;
  }
};

// Each row's zoomed run is the hull of the boxes covered over it (a gap between two boxes on the
// same rows zoomed too), its pixels the zoom's, the rest of the image untouched: boxes inside,
// overlapping, side by side with a gap, cut at every edge, empty and off the image.
TEST(OutlineLevelRegions, CoveringAGreyZoomsEachRowsHullOfTheBoxesOverIt) {
  Scene s;
  LazyGrey g(s.grey, 0xE1);
  struct Box4 {
    MLong x0, y0, x1, y1;
  };
  const Box4 boxes[] = {{100, 100, 150, 140}, {120, 90, 130, 160}, {300, 120, 320, 130}, {-20, -10, 10, 5},
                        {390, 395, 450, 420}, {200, 200, 200, 260}, {50, 500, 60, 600}, {170, 139, 171, 141}};
  std::vector<MLong> lo(400, 0), hi(400, 0);
  for (const Box4 &b : boxes) {
    GvsCoverGrey(&g.lazy, b.x0, b.y0, b.x1, b.y1);
    const MLong x0 = std::max<MLong>(b.x0, 0), x1 = std::min<MLong>(b.x1, 400);
    const MLong y0 = std::max<MLong>(b.y0, 0), y1 = std::min<MLong>(b.y1, 400);
    for (MLong y = y0; x1 > x0 && y < y1; ++y) {
      if (hi[y] <= lo[y]) {
        lo[y] = x0, hi[y] = x1;
      } else {
        lo[y] = std::min(lo[y], x0), hi[y] = std::max(hi[y], x1);
      }
    }
    const std::string what = "after box " + std::to_string(b.x0) + "," + std::to_string(b.y0);
    for (MLong y = 0; y < 400; ++y) {
      ASSERT_EQ(hi[y] > lo[y] ? lo[y] : 0, g.lazy.hi[y] > g.lazy.lo[y] ? g.lazy.lo[y] : 0) << what << " row " << y;
      ASSERT_EQ(hi[y] > lo[y] ? hi[y] : 0, g.lazy.hi[y] > g.lazy.lo[y] ? g.lazy.hi[y] : 0) << what << " row " << y;
      for (MLong x = 0; x < 400; ++x)
        ASSERT_EQ(g.img.rows[y][x], x >= lo[y] && x < hi[y] ? s.grey->rows[y][x] : MByte{0xE1})
            << what << " pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(lo[120], 100);
  EXPECT_EQ(hi[120], 320);
}

// A level sampled from a grey image zoomed only where the sampling reads it has the pixels and box
// sums of the level sampled from the whole zoom, whatever the unzoomed pixels hold: similarities
// inside the grey image, turned, reaching past its left and top or its right and bottom edges,
// shrinking it to a few pixels and lying off it, on the whole level, a part inside it and a part at
// its edge; a part zooms less than the whole grey image.
TEST(OutlineLevelRegions, ALazilyZoomedGreySamplesAsTheWholeZoom) {
  Scene s;
  const GvsPoint curs[][4] = {{{95, 88}, {330, 131}, {291, 338}, {57, 296}},
                              {{80, 100}, {320, 100}, {320, 300}, {80, 300}},
                              {{-120, -90}, {120, -90}, {120, 110}, {-120, 110}},
                              {{250, 260}, {480, 300}, {440, 520}, {210, 480}},
                              {{190, 190}, {200, 190}, {200, 200}, {190, 200}},
                              {{900, 900}, {1100, 900}, {1100, 1100}, {900, 1100}}};
  struct Part {
    MLong x0, y0, x1, y1;
  };
  const Part parts[] = {{0, 0, 200, 200}, {37, 51, 121, 96}, {150, 0, 200, 60}};
  bool lessThanWhole = false, nothingRead = false;
  for (const auto &cur : curs) {
    for (int k = 0; k < 4; ++k) s.cur->pts[k] = cur[k];
    float pw[4], pp[4];
    GvsSampleLevel(s.cur, s.lvl, s.mean, s.grey, s.whole, pw);
    for (const Part &p : parts)
      for (const MByte fill : {MByte{0}, MByte{0xFF}}) {
        const std::string what = "shape from " + std::to_string(static_cast<int>(cur[0].x)) + "," +
                                 std::to_string(static_cast<int>(cur[0].y)) + ", part " + std::to_string(p.x0) +
                                 "," + std::to_string(p.y0) + ", fill " + std::to_string(fill);
        LazyGrey g(s.grey, fill);
        s.Fill(0x3C);
        GvsLevelSample sample;
        GvsAlignLevel(s.cur, s.lvl, s.mean, &g.img, s.part, pp, &sample, &g.lazy);
        GvsSampleRegion(&sample, p.x0, p.y0, p.x1, p.y1);
        ExpectPartMatches(s, p.x0, p.y0, p.x1, p.y1, 0x3C, what);
        lessThanWhole |= g.Zoomed() > 0 && g.Zoomed() < 400 * 400;
        nothingRead |= g.Zoomed() == 0;
      }
  }
  EXPECT_TRUE(lessThanWhole);
  EXPECT_TRUE(nothingRead);
}

// The searches cut their parts to the windows' corners and patches: every feature of every
// classifier of the compiled-in model lies inside its patch.
void ExpectInside(const LutListRT *list, MLong pw, MLong ph, const std::string &what) {
  if (list == nullptr) return;
  for (MLong i = 0; i < list->count; ++i) {
    const HaarFeature *f = list->weaks[i]->feature;
    if (f->type == 0) continue;
    EXPECT_TRUE(f->x >= 0 && f->y >= 0 && f->w >= 0 && f->h >= 0 && f->x + f->w <= pw && f->y + f->h <= ph)
        << what << " weak " << i << ": " << f->x << ' ' << f->y << ' ' << f->w << ' ' << f->h;
  }
}

TEST(OutlineLevelRegions, EveryClassifiersFeaturesLieInsideItsPatch) {
  Pool pool;
  using Create = MPVoid (*)(MHandle, const MByte *);
  using Release = void (*)(MPVoid *, MHandle);
  const struct {
    Create create;
    Release release;
    MLong patch;
  } stages[] = {{gvs_create_global, gvs_release_global, 8},
                {gvs_create_eye, gvs_release_eye, 10},
                {gvs_create_lefteye, gvs_release_lefteye, 10},
                {gvs_create_righteye, gvs_release_righteye, 10}};
  MLong lists = 0;
  for (const auto &s : stages) {
    MPVoid h = s.create(pool.h, g_faceoutline_data);
    ASSERT_NE(h, nullptr);
    auto *c = static_cast<GvsStageContext *>(h);
    for (MLong i = 0; i < 3 * c->nPts; ++i) {
      ExpectInside(c->slots[i], s.patch, s.patch, "kind " + std::to_string(c->kind) + " slot " + std::to_string(i));
      lists += c->slots[i] != nullptr;
    }
    s.release(&h, pool.h);
  }
  MPVoid h = gvs_create_mouth(pool.h, g_faceoutline_data);
  ASSERT_NE(h, nullptr);
  auto *c = static_cast<GvsStageContext *>(h);
  for (int i = 0; i < 20; ++i) ExpectInside(c->slots[i], 12, 12, "closed mouth " + std::to_string(i));
  for (int v = 0; v < 3; ++v)
    for (int slot = 0; slot < 60; ++slot)
      for (int k = 0; k < 3; ++k) {
        ExpectInside(c->open[v][slot][k], 16, 16, "open mouth " + std::to_string(slot));
        ++lists;
      }
  gvs_release_mouth(&h, pool.h);
  EXPECT_GT(lists, 500);
}

// The five stages as the host runs them, on a fresh pool whose buffer held random bytes drawn
// from `seed` (so each level's blocks and the grey image's pixels that no sampling zoomed start
// out holding them: a box with a corner among them sums to noise).
std::vector<MLong> FitOnPool(const spoutline::Sample &f, unsigned seed, MLong mode) {
  std::vector<uint8_t> buf(AFF_OUTLINE_POOL_SIZE);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < buf.size(); i += 4) {
    const uint32_t v = rng();
    std::memcpy(&buf[i], &v, 4);
  }
  MHandle pool = MMemMgrCreate(buf.data(), AFF_OUTLINE_POOL_SIZE);
  GvsImage img{0x501, const_cast<MByte *>(f.yuyv.data()), f.w, f.h, 2 * f.w};
  std::vector<MLong> pts(2 * GVS_POINTS, 0);
  MLong init[2 * GVS_POINTS];
  puzzle(f.box, init);
  MPVoid c = gvs_create_global(pool, g_faceoutline_data);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(gvs_search_global(c, pool, &img, f.box[0], f.box[1], f.box[2], f.box[3], pts.data(), nullptr, 0, init, mode), 0);
  gvs_release_global(&c, pool);
  using Search = MLong (*)(MPVoid, MHandle, const GvsImage *, MLong, MLong, MLong, MLong, MLong *,
                           const GvsSearchParam *, MLong, MLong);
  const struct {
    MPVoid (*create)(MHandle, const MByte *);
    Search search;
    void (*release)(MPVoid *, MHandle);
  } rest[] = {{gvs_create_eye, gvs_search_eye, gvs_release_eye},
              {gvs_create_lefteye, gvs_search_lefteye, gvs_release_lefteye},
              {gvs_create_righteye, gvs_search_righteye, gvs_release_righteye},
              {gvs_create_mouth, gvs_search_mouth, gvs_release_mouth}};
  for (const auto &s : rest) {
    c = s.create(pool, g_faceoutline_data);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(s.search(c, pool, &img, f.box[0], f.box[1], f.box[2], f.box[3], pts.data(), nullptr, 0, mode), 0);
    s.release(&c, pool);
  }
  MMemMgrDestroy(pool);
  return pts;
}

// The mouth-state decision's 40 x 40 image, shrunk from the part of the 200 x 200 image under its
// patches only: at every patch corner of its window that lies inside, each state list's score and
// the patch's sum and sum of squares are those of the whole image sampled and shrunk, whatever its
// blocks held before; the mouth points deformed so that the window lies inside, is cut at each of
// the image's edges, or lies off it.
TEST(OutlineLevelRegions, TheMouthStateImageHasTheWholeShrinksSumsUnderEveryPatchItReads) {
  Scene s;
  MPVoid h = gvs_create_mouth(s.pool.h, g_faceoutline_data);
  ASSERT_NE(h, nullptr);
  auto *c = static_cast<GvsStageContext *>(h);
  GvsLevel small{}, refBig{}, refSmall{};
  ASSERT_TRUE(GvsMakeLevel(s.pool.h, 40, &small));
  ASSERT_TRUE(GvsMakeLevel(s.pool.h, 200, &refBig));
  ASSERT_TRUE(GvsMakeLevel(s.pool.h, 40, &refSmall));
  GvsPoint refPts[20];
  Shape2D refLvl{20, refPts};
  const Shape2D *mean = c->means->shapes[0];
  // The mouth corners (0, 6) and the lips' middles (3, 17) moved by (dx, dy) from the level mean,
  // doubled into the stage frame.
  const int moves[][2] = {{0, 0}, {-60, 0}, {-120, 0}, {70, 0}, {150, 0}, {0, -70}, {0, -150}, {0, 60},
                          {0, 140}, {-90, 90}, {400, 0}, {0, -400}};
  bool inside = false, cutLeft = false, cutRight = false, cutTop = false, cutBottom = false, off = false;
  std::mt19937 rng(11);
  for (const auto &m : moves) {
    for (int k = 0; k < 20; ++k) {
      const bool moved = k == 0 || k == 6 || k == 3 || k == 17;
      c->cur->pts[k] = GvsPoint{2 * mean->pts[k].x + (moved ? m[0] : 0), 2 * mean->pts[k].y + (moved ? m[1] : 0)};
    }
    const std::string what = "mouth moved " + std::to_string(m[0]) + "," + std::to_string(m[1]);
    float params[4];
    GvsSampleLevel(c->cur, &refLvl, mean, s.grey, refBig, params);
    ASSERT_EQ(ResampleImage(s.pool.h, 200, 200, 200, 40, 40, 40, refBig.img->rows[0], refSmall.img->rows[0], 1, 1), 0);
    IntegImage(refSmall.img, refSmall.sum, refSmall.sq);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) small.img->rows[y][x] = static_cast<MByte>(rng());
    for (int y = 0; y <= 40; ++y)
      for (int x = 0; x <= 40; ++x) small.sum->rows[y][x] = rng(), small.sq->rows[y][x] = rng();
    GvsStateWindow win;
    ASSERT_TRUE(GvsMouthStateImage(c, s.pool.h, s.grey, &small, &win)) << what;
    const GvsStateWindow want = GvsMouthStateWindow(&refLvl, 200);
    ASSERT_EQ(win.x0, want.x0) << what;
    ASSERT_EQ(win.y0, want.y0) << what;
    long read = 0;
    for (MLong y = win.y0; y <= win.y1; ++y)
      for (MLong x = win.x0; x <= win.x1; ++x) {
        if (x < 0 || y < 0 || x + 24 > 40 || y + 16 > 40) continue;
        ++read;
        const std::string at = what + " corner " + std::to_string(x) + "," + std::to_string(y);
        ASSERT_EQ(Box(small.sum, x, y, x + 24, y + 16), Box(refSmall.sum, x, y, x + 24, y + 16)) << at;
        ASSERT_EQ(Box(small.sq, x, y, x + 24, y + 16), Box(refSmall.sq, x, y, x + 24, y + 16)) << at;
        for (int k = 0; k < 6; ++k)
          ASSERT_EQ(RunLutListRT(c->state[k], small.sum, small.sq, x, y, 24, 16),
                    RunLutListRT(c->state[k], refSmall.sum, refSmall.sq, x, y, 24, 16))
              << at << " list " << k;
      }
    const bool all = win.x0 >= 0 && win.y0 >= 0 && win.x1 + 24 <= 40 && win.y1 + 16 <= 40;
    inside |= all;
    off |= read == 0;
    if (read > 0 && !all) {
      cutLeft |= win.x0 < 0;
      cutRight |= win.x1 + 24 > 40;
      cutTop |= win.y0 < 0;
      cutBottom |= win.y1 + 16 > 40;
    }
  }
  EXPECT_TRUE(inside && cutLeft && cutRight && cutTop && cutBottom && off)
      << inside << cutLeft << cutRight << cutTop << cutBottom << off;
  GvsFreeLevel(s.pool.h, &refSmall);
  GvsFreeLevel(s.pool.h, &refBig);
  GvsFreeLevel(s.pool.h, &small);
  gvs_release_mouth(&h, s.pool.h);
}

TEST(OutlineLevelRegions, TheStagesReadNothingOfTheirLevelsOutsideTheSampledParts) {
  for (const char *photo : {"grace_hopper.jpg", "astronaut.png", "mona_lisa.jpg"}) {
    const spoutline::Sample f = spoutline::Load(photo);
    ASSERT_FALSE(f.yuyv.empty()) << photo;
    const std::vector<MLong> a = FitOnPool(f, 1, 1), b = FitOnPool(f, 2, 1), r = FitOnPool(f, 3, 1);
    EXPECT_EQ(a, b) << photo;
    EXPECT_EQ(a, r) << photo;
    // The fit moved the points off the placement (the searches ran).
    EXPECT_NE(a, FitOnPool(f, 1, 0)) << photo;
  }
}

}  // namespace
