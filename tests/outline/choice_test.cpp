// How the eye and mouth stages choose a point among their candidates, with hand-built classifiers
// on a striped test picture: the left- and right-eye stages take the centre of the larger cluster
// of their ten best candidates (the eye stage the single best, half a row lower); the mouth stage
// decides closed or open by its state cascade and searches with the closed classifiers (two
// passes, 9 and then 6 pixels around each point) or the open ones (16 x 16 patches, the centre of
// the larger cluster once three candidates pass).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gvs_model.h"
#include "gvs_outline.h"
#include "gvs_stage.h"
#include "mpbase.h"

namespace {

struct Pool {
  std::vector<uint8_t> buf;
  MHandle h;
  explicit Pool(size_t n = 16u << 20) : buf(n), h(MMemMgrCreate(buf.data(), static_cast<MLong>(n))) {}
  ~Pool() { MMemMgrDestroy(h); }
};

// A YUYV picture whose luma runs in vertical stripes of 188 and 68, `band` columns each, so that
// every patch of at least 10 columns has a deviation near 60 (60 exactly with bands of one
// column) and a feature of one column and two rows sees 0. Bands of one column vanish when the
// picture is sampled half a pixel off; the searches that align the shape anew after a point has
// moved use bands of four. With the face box (100, 100, 200) the stage frame is the picture's first
// 400 x 400 pixels at scale 1, and a level image sampled with the identity is that frame moved
// up a row (the sampling weights the lower row fully at a whole-pixel translation): level pixel
// (x, y) is picture pixel (x, y + 1). Mark darkens level pixel (x, y).
struct Stripes {
  static constexpr int kSide = 402;
  static constexpr MLong kLeft = 100, kTop = 100, kWidth = 200;
  std::vector<uint8_t> px;
  explicit Stripes(int band = 1) : px(2 * kSide * kSide) {
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        px[2 * (y * kSide + x)] = (x / band) % 2 == 0 ? 188 : 68;
        px[2 * (y * kSide + x) + 1] = 128;
      }
  }
  void Mark(int x, int y, int depth) { px[2 * ((y + 1) * kSide + x)] -= static_cast<uint8_t>(depth); }
  GvsImage Image() { return GvsImage{0x501, px.data(), kSide, kSide, 2 * kSide}; }
};

// A classifier block of `count` weak classifiers on w x h patches, every one the 1 x 2 feature
// (upper pixel minus lower) at (fx, fy): its normalised response over 0 .. 1.2 deviations in 32
// bins. Votes `low` in bin 0 (no mark under the lower pixel) and `high` + 100 per bin above, so
// that a patch scores by how deep a mark lies under the feature's lower pixel; `flat` gives every
// bin the vote `low` (a classifier that rejects or accepts every patch alike).
struct Classifier {
  std::vector<uint64_t> block;
  LutListRT *list;
  Classifier(MLong count, MLong w, MLong h, MLong fx, MLong fy, MShort low, MShort high, bool flat = false)
      : block((gvs_lut_list_bytes(count, 32) + 7) / 8) {
    list = makeLutListRT_buff(block.data(), count, 32, w, h);
    for (MLong i = 0; i < count; ++i) {
      WeakLUTRT *wk = list->weaks[i];
      configHaarFeatureBlocks(&wk->haar, 2);
      wk->haar.x = fx, wk->haar.y = fy, wk->haar.w = 1, wk->haar.h = 2;
      gvs_set_range(wk, 0.0f, 1.2f);
      for (int b = 0; b < 32; ++b) wk->table[b] = flat || b == 0 ? low : static_cast<MShort>(high + 100 * b);
    }
  }
};

// ---- The eye stages ----

// A mark under the candidate corner (dx, dy) from the corner of the point's own position (the
// window's corners run over -10 .. 0 on both axes), of the given depth.
struct EyeMark {
  int dx, dy, depth;
};

struct EyeCase {
  const char *what;
  int kind;  // kGvsEye, kGvsLeftEye or kGvsRightEye
  std::vector<EyeMark> marks;
  int wantDx, wantDy;  // where the point ends, from its start
};

MPVoid CreateEyeStage(MHandle mem, int kind) {
  switch (kind) {
    case kGvsEye: return gvs_create_eye(mem, g_faceoutline_data);
    case kGvsLeftEye: return gvs_create_lefteye(mem, g_faceoutline_data);
    default: return gvs_create_righteye(mem, g_faceoutline_data);
  }
}

// The point the left- and right-eye stages choose, from their stated rule: every candidate corner
// of the window, scanned by rows, offered to the ranked list at (x + 1, y + 2); the ten best
// clustered in two; the centre of the cluster with more members (the first on equal counts), sums
// and divisions truncated; plus 5 on both axes.
GvsPoint ClusteredChoice(MHandle mem, const LutListRT *cls, const GvsLevel &lev, MLong x0, MLong y0) {
  RankedRect items[GVS_RANKED_MAX];
  RankedRectList ranked{0, items};
  for (MLong y = y0 - 10; y <= y0; ++y)
    for (MLong x = x0 - 10; x <= x0; ++x)
      InsertSortRankedRects(&ranked, RunLutListRT(cls, lev.sum, lev.sq, x, y, 10, 10), x + 1, y + 2, 10, 10);
  float data[2 * GVS_RANKED_MAX];
  MLong labels[GVS_RANKED_MAX];
  for (int i = 0; i < ranked.count; ++i) data[2 * i] = static_cast<float>(items[i].q1), data[2 * i + 1] = static_cast<float>(items[i].q2);
  EXPECT_EQ(KMeansCluster(mem, data, ranked.count, 2, 2, labels, 10, 1.0), 0);
  MLong n[2] = {}, sx[2] = {}, sy[2] = {};
  for (int i = 0; i < ranked.count; ++i) {
    ++n[labels[i]];
    sx[labels[i]] = static_cast<MLong>(static_cast<float>(sx[labels[i]]) + data[2 * i]);
    sy[labels[i]] = static_cast<MLong>(static_cast<float>(sy[labels[i]]) + data[2 * i + 1]);
  }
  const int c = n[1] > n[0] ? 1 : 0;
  return GvsPoint{static_cast<float>(static_cast<MLong>(static_cast<float>(sx[c]) / static_cast<float>(n[c]))) + 5.0f,
                  static_cast<float>(static_cast<MLong>(static_cast<float>(sy[c]) / static_cast<float>(n[c]))) + 5.0f};
}

TEST(OutlineChoice, EyeStagesTakeTheBestOrTheLargerClusterOfTheTenBest) {
  // Seven deep marks on two rows together and three apart with the deepest among them; five and
  // five; one alone.
  const std::vector<EyeMark> sevenThree = {{-10, -10, 66}, {-9, -10, 40}, {-10, -8, 40}, {-3, -2, 50}, {-2, -2, 50},
                                           {-1, -2, 50},   {0, -2, 50},   {-3, 0, 50},   {-2, 0, 50},  {-1, 0, 50}};
  const std::vector<EyeMark> fiveFive = {{-10, -10, 66}, {-9, -10, 45}, {-8, -10, 45}, {-10, -8, 45}, {-9, -8, 45},
                                         {-3, -2, 50},   {-2, -2, 50},  {-1, -2, 50},  {-3, 0, 50},   {-2, 0, 50}};
  const EyeCase cases[] = {
      // The seven's ranked positions (x + 1, y + 2) average to (-1 + 2/7, 1 - 1/7): truncated
      // (-1, 0) plus 5; the single best would give (-10, -10) plus 5.
      {"left eye, seven together and three apart", kGvsLeftEye, sevenThree, 4, 5},
      {"right eye, seven together and three apart", kGvsRightEye, sevenThree, 4, 5},
      // Equal counts: the clustering's label 0, here the five apart from the best, whose ranked
      // positions average to (x0 - 1.2, y0 + 0.8): truncated (x0 - 2, y0) plus 5.
      {"left eye, five and five", kGvsLeftEye, fiveFive, 3, 5},
      // The eye stage: the single best, 5 across and 5.5 down (rounded up to 6).
      {"both eyes, the best of seven and three", kGvsEye, sevenThree, -5, -4},
  };
  for (const EyeCase &ec : cases) {
    SCOPED_TRACE(ec.what);
    Pool pool;
    Stripes pic;
    const MLong x0 = 120, y0 = 130;
    for (const EyeMark &m : ec.marks) pic.Mark(x0 + m.dx + 5, y0 + m.dy + 5, m.depth);
    GvsImage gi = pic.Image();
    MPVoid handle = CreateEyeStage(pool.h, ec.kind);
    ASSERT_NE(handle, nullptr);
    auto *c = static_cast<GvsStageContext *>(handle);
    const MLong first = ec.kind == kGvsRightEye ? 51 : 39;
    // Whole-pixel start points equal to the level-0 mean: the level frame is the stage frame.
    MLong pts[2 * GVS_POINTS] = {};
    for (MLong i = 0; i < c->nPts; ++i) {
      const GvsPoint p = i == 0 ? GvsPoint{static_cast<float>(x0), static_cast<float>(y0)}
                                : GvsPoint{static_cast<float>(40 + 6 * i), static_cast<float>(60 + 3 * (i % 4))};
      c->means->shapes[0]->pts[i] = p;
      pts[2 * (first + i)] = static_cast<MLong>(p.x), pts[2 * (first + i) + 1] = static_cast<MLong>(p.y);
    }
    // Only the stage's first point is searched, at level 0, with a classifier of the marks: the
    // feature's lower pixel at (5, 5) of the 10 x 10 patch, under the point a candidate sets.
    Classifier cls(1, 10, 10, 5, 4, -1000, 0);
    std::memset(c->slots, 0, sizeof c->slots);
    c->slots[0] = cls.list;
    GvsSearchParam prm = *c->param;
    prm.firstLevel = prm.lastLevel = 0;
    prm.asmUpdate = 0;
    MByte *picks = ec.kind == kGvsEye ? prm.picksEye : ec.kind == kGvsLeftEye ? prm.picksLeftEye : prm.picksRightEye;
    std::memset(picks, 0, static_cast<size_t>(3 * c->nPts));
    picks[0] = 1;
    MLong r = 0;
    switch (ec.kind) {
      case kGvsEye: r = gvs_search_eye(handle, pool.h, &gi, Stripes::kLeft, Stripes::kTop, Stripes::kWidth, Stripes::kWidth, pts, &prm, 0, 1); break;
      case kGvsLeftEye: r = gvs_search_lefteye(handle, pool.h, &gi, Stripes::kLeft, Stripes::kTop, Stripes::kWidth, Stripes::kWidth, pts, &prm, 0, 1); break;
      default: r = gvs_search_righteye(handle, pool.h, &gi, Stripes::kLeft, Stripes::kTop, Stripes::kWidth, Stripes::kWidth, pts, &prm, 0, 1); break;
    }
    ASSERT_EQ(r, 0);
    const GvsLevel &lev = c->levels[0];
    // The fixture: the marks lie in the level image where they were put, and for the cases of
    // ten the ten marks are the ten best candidates.
    for (const EyeMark &m : ec.marks)
      ASSERT_LT(lev.img->rows[y0 + m.dy + 5][x0 + m.dx + 5], 188 - 30) << m.dx << "," << m.dy;
    EXPECT_EQ(pts[2 * first], x0 + ec.wantDx);
    EXPECT_EQ(pts[2 * first + 1], y0 + ec.wantDy);
    if (ec.kind != kGvsEye) {
      const GvsPoint want = ClusteredChoice(pool.h, cls.list, lev, x0, y0);
      EXPECT_EQ(pts[2 * first], static_cast<MLong>(want.x));
      EXPECT_EQ(pts[2 * first + 1], static_cast<MLong>(want.y));
    }
    EXPECT_EQ(pts[2 * (first + 1)], 46);  // the other points are not searched
    gvs_release_eye(&handle, pool.h);
  }
}

// ---- The mouth stage ----

// Array point of each mouth model point, as the stage reads and writes them.
constexpr int kMouthToArray[20] = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89, 88, 87, 94, 93, 92, 82, 83, 84, 85, 86};

// A mouth in the stage frame, in model order (corners 0 and 6, the top 3 and the bottom 17 of the
// outer lips), whole pixels, moved down by dy.
GvsPoint MouthPoint(int k, int dy) {
  static const int kXY[20][2] = {{80, 130},  {87, 126},  {93, 124},  {100, 123}, {107, 124}, {113, 126}, {120, 130},
                                 {115, 130}, {108, 129}, {100, 129}, {92, 129},  {85, 130},  {92, 132},  {100, 133},
                                 {108, 132}, {113, 136}, {107, 139}, {100, 140}, {93, 139},  {87, 136}};
  return GvsPoint{static_cast<float>(kXY[k][0]), static_cast<float>(kXY[k][1] + dy)};
}

enum class State { kPass, kFail, kPassLastOnly };

// Once a point has moved, the next pass or level aligns the shape to its mean anew: the level
// image is the picture moved and turned by a fraction of a pixel, and a point may come back up to
// two pixels from the mark it found. The cases tell their outcomes apart by five pixels or more.
constexpr float kDrift = 2.0f;

// The mouth stage with the mouth of MouthPoint as the level-0 mean of both searches (the level
// frames are the stage frame, halved and quartered at levels 1 and 2), no shape updates, every
// closed classifier off and every open cascade rejecting, and the state cascade as asked. The
// test then gives single points their classifiers.
struct MouthStage {
  Pool pool;
  MPVoid handle;
  GvsStageContext *c;
  Classifier pass{1, 24, 16, 0, 0, 32767, 0, true}, fail{1, 24, 16, 0, 0, -32768, 0, true};
  Classifier lastOnly{1, 24, 16, 12, 7, -32768, 0};
  Classifier open16{1, 16, 16, 0, 0, 1, 0, true};
  explicit MouthStage(State state, int dy) : handle(gvs_create_mouth(pool.h, g_faceoutline_data)) {
    c = static_cast<GvsStageContext *>(handle);
    if (c == nullptr) return;
    for (int k = 0; k < 20; ++k) {
      const GvsPoint p = MouthPoint(k, dy);
      c->means->shapes[0]->pts[k] = p;
      c->means->shapes[1]->pts[k] = GvsPoint{p.x / 2, p.y / 2};
      c->means->shapes[2]->pts[k] = GvsPoint{p.x / 4, p.y / 4};
      c->meansClosed->shapes[0]->pts[k] = p;
    }
    c->param->asmUpdate = 0;
    c->paramClosed->asmUpdate = 0;
    for (int k = 0; k < 6; ++k) c->state[k] = state == State::kFail ? fail.list : pass.list;
    if (state == State::kPassLastOnly) c->state[0] = lastOnly.list;
    std::memset(c->slots, 0, sizeof c->slots);
    for (auto &v : c->openThresh)
      for (auto &s : v)
        for (float &t : s) t = 1e6f;
  }
  ~MouthStage() { gvs_release_mouth(&handle, pool.h); }
  // Point p searched at level 0 by the open main cascade whose first list is `cls` (the other two
  // and, for the paired points, both variants accept every patch).
  void Open(int p, const Classifier &cls) {
    c->open[0][p][0] = cls.list;
    c->openThresh[0][p][0] = 0.0f;
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k) {
        if (v == 0 && k == 0) continue;
        c->open[v][p][k] = open16.list;
        c->openThresh[v][p][k] = -1e6f;
      }
  }
  // Runs the search in mode 1 from the mouth of MouthPoint; the 20 points come back in model order.
  void Run(Stripes *pic, int dy, GvsPoint *out) {
    MLong pts[2 * GVS_POINTS] = {};
    for (int k = 0; k < 20; ++k) {
      const GvsPoint p = MouthPoint(k, dy);
      pts[2 * kMouthToArray[k]] = static_cast<MLong>(p.x), pts[2 * kMouthToArray[k] + 1] = static_cast<MLong>(p.y);
    }
    GvsImage gi = pic->Image();
    ASSERT_EQ(gvs_search_mouth(handle, pool.h, &gi, Stripes::kLeft, Stripes::kTop, Stripes::kWidth, Stripes::kWidth, pts,
                               nullptr, 0, 1),
              0);
    for (int k = 0; k < 20; ++k)
      out[k] = GvsPoint{static_cast<float>(pts[2 * kMouthToArray[k]]), static_cast<float>(pts[2 * kMouthToArray[k] + 1])};
  }
};

// The decision between the closed and the open search, seen through the closed classifier of the
// top of the upper lip (model point 3), which finds a mark 5 pixels to its right; the open
// cascades reject everything. The state cascade's candidate corners run over 9 x 9 places of the
// 40 x 40 state image around the mouth's centre ((20, 26.3) here: corners 4 .. 12, 14 .. 22).
TEST(OutlineChoice, MouthStateDecidesBetweenTheClosedAndTheOpenSearch) {
  struct Case {
    const char *what;
    State state;
    int dy;       // the mouth moved down (up when negative)
    bool closed;  // the closed search ran: the point moved onto its mark
  };
  const Case cases[] = {
      {"every candidate passes", State::kPass, 0, true},
      {"every candidate fails", State::kFail, 0, false},
      {"only the last candidate of the window passes", State::kPassLastOnly, 0, true},
      // cy = 10.3: the first row of corners (-1) lies above the state image, its end comes with
      // nothing rejected.
      {"the first row lies outside and every other candidate fails", State::kFail, -80, true},
  };
  for (const Case &t : cases) {
    SCOPED_TRACE(t.what);
    MouthStage m(t.state, t.dy);
    ASSERT_NE(m.c, nullptr);
    Stripes pic(4);
    const GvsPoint top = MouthPoint(3, t.dy);
    pic.Mark(static_cast<int>(top.x) + 5, static_cast<int>(top.y), 40);
    // The state cascade's one passing corner, (12, 22): the feature's lower pixel at (12, 7) of
    // the 24 x 16 patch is state-image pixel (24, 30), a 5 x 5 block of the 200 x 200 image.
    for (int y = 150; y < 155; ++y)
      for (int x = 120; x < 125; ++x) pic.Mark(x, y, 50);
    Classifier closed(1, 12, 12, 6, 5, -1000, 0);
    m.c->slots[3] = closed.list;
    GvsPoint out[20];
    m.Run(&pic, t.dy, out);
    EXPECT_NEAR(out[3].x, top.x + (t.closed ? 5 : 0), kDrift);
    EXPECT_NEAR(out[3].y, top.y, kDrift);
    EXPECT_EQ(out[0].x, MouthPoint(0, t.dy).x);  // points without a classifier keep their place
  }
}

// The closed search's two passes: the first looks 9 pixels around each point (window 12 times
// 24 / 32), the second 6 around where the first left it; a point goes onto the deepest mark within
// reach (the feature's lower pixel at the centre (6, 6) of the 12 x 12 patch).
TEST(OutlineChoice, ClosedSearchLooksNineThenSixPixelsAround) {
  struct Mark {
    int dx, dy, depth;
  };
  struct Case {
    const char *what;
    std::vector<Mark> marks;  // from the top of the upper lip, model point 3
    int wantDx, wantDy;
  };
  const Case cases[] = {
      {"9 to the right: within the first pass", {{9, 0, 40}}, 9, 0},
      {"10 to the right: beyond both", {{10, 0, 40}}, 0, 0},
      {"9 up", {{0, -9, 40}}, 0, -9},
      {"9 to the left and 9 down", {{-9, 9, 40}}, -9, 9},
      {"a deeper mark 6 beyond the first: the second pass", {{9, 0, 30}, {15, 0, 60}}, 15, 0},
      {"a deeper mark 7 beyond the first: out of the second pass's reach", {{9, 0, 30}, {16, 0, 60}}, 9, 0},
  };
  for (const Case &t : cases) {
    SCOPED_TRACE(t.what);
    MouthStage m(State::kPass, 0);
    ASSERT_NE(m.c, nullptr);
    Stripes pic(4);
    const GvsPoint top = MouthPoint(3, 0);
    for (const Mark &k : t.marks) pic.Mark(static_cast<int>(top.x) + k.dx, static_cast<int>(top.y) + k.dy, k.depth);
    Classifier closed(1, 12, 12, 6, 5, -1000, 0);
    m.c->slots[3] = closed.list;
    GvsPoint out[20];
    m.Run(&pic, 0, out);
    EXPECT_NEAR(out[3].x, top.x + t.wantDx, kDrift);
    EXPECT_NEAR(out[3].y, top.y + t.wantDy, kDrift);
  }
}

// The open search (the state cascade rejects every candidate): a point goes to its best patch
// plus 8 (16 x 16 patches; plus 4 down for the middle of the lower inner lip, model point 13);
// once three or more patches pass, to the larger cluster of the best; the inner lip's middle
// searches where the lower lip's middle (point 17) found its patch when that was found.
TEST(OutlineChoice, OpenSearchTakesTheBestOrTheLargerClusterAndSeedsTheInnerLip) {
  struct Mark {
    int x, y, depth;
  };
  struct Case {
    const char *what;
    std::vector<Mark> marks;  // stage-frame positions
    bool seedFromBottom;      // point 17 searches as well
    int point;                // the model point looked at
    int wantX, wantY;
  };
  const Case cases[] = {
      {"one passing patch", {{105, 121, 40}}, false, 3, 105, 121},
      // The ranked corners (91, 112), (98, 118), (99, 118): the pair's centre (98, 118) plus 8.
      {"three passing: the pair, not the best", {{99, 120, 60}, {106, 126, 40}, {107, 126, 40}}, false, 3, 106, 126},
      {"the inner lip's middle: 4 below its patch's top", {{100, 140, 40}}, false, 13, 100, 140},
      // Point 17 takes the patch at (98, 132): point 13 then searches the patch centres 98 .. 114
      // across and 120 .. 144 down (three quarters of a patch up and down at level 0), which reach
      // the mark at (112, 124) that its own window (centres 92 .. 108 across) does not; on its
      // own it finds point 17's mark.
      {"the inner lip's middle seeded by the lower lip's", {{106, 140, 30}, {112, 124, 50}}, true, 13, 112, 124},
      {"without the seed the mark lies beyond the inner lip's reach", {{106, 140, 30}, {112, 124, 50}}, false, 13, 106, 140},
  };
  for (const Case &t : cases) {
    SCOPED_TRACE(t.what);
    MouthStage m(State::kFail, 0);
    ASSERT_NE(m.c, nullptr);
    Stripes pic(4);
    for (const Mark &k : t.marks) pic.Mark(k.x, k.y, k.depth);
    // The lower pixel of the feature at the patch's centre (8, 8); for point 13 at (8, 4).
    Classifier centre(1, 16, 16, 8, 7, -1000, 0), inner(1, 16, 16, 8, 3, -1000, 0);
    m.Open(t.point, t.point == 13 ? inner : centre);
    if (t.seedFromBottom) m.Open(17, centre);
    GvsPoint out[20];
    m.Run(&pic, 0, out);
    EXPECT_NEAR(out[t.point].x, t.wantX, kDrift);
    EXPECT_NEAR(out[t.point].y, t.wantY, kDrift);
  }
}

}  // namespace
