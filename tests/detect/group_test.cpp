// Grouping, association, pairing and verification of face candidates, and the result built
// from the candidate block, on hand-made candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <random>
#include <vector>

#include "mpbase.h"
#include "fd_cascade.h"
#include "fd_image.h"
#include "synthetic_faces.h"

namespace {

FaceCandidate Cand(MLong x, MLong y, MLong w, MLong view = 15, MLong score = 10, MLong n = 1) {
  return FaceCandidate{score, view, x, y, w, w, n};
}

// A context, block and storage as the search hands them to the grouping steps.
struct Fixture {
  FaceEngineContext ctx{};
  std::vector<MLong> flags = std::vector<MLong>(38 * 3);
  std::vector<MRECT> rects = std::vector<MRECT>(38);
  std::vector<MByte> mask = std::vector<MByte>(100 * 100, 1);
  FaceCandidateBlock block{};
  AfMemStorage *storage = fpaf_afCreateMemStorage(0, nullptr);
  AfSeq *grouped = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(FaceCandidate), storage, nullptr);
  AfSeq *scratch = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(FaceCandidate), storage, nullptr);
  AfSeq *cands = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(FaceCandidate), storage, nullptr);
  explicit Fixture(MLong rotation = 1, MLong priority = 0) {
    ctx.rotation = rotation;
    ctx.priority = priority;
    ctx.maxFaces = ctx.maxFacesCap = 8;
    ctx.workWidth = ctx.workHeight = 200;
    ctx.trustedGroup = 2;
    ctx.mask = mask.data();
    ctx.maskSide = 100;
    block.outFlags = flags.data();
    block.verified = flags.data() + 38;
    block.views = flags.data() + 76;
    block.rects = rects.data();
  }
  ~Fixture() { fpaf_afReleaseMemStorage(&storage, nullptr); }
  static void Fill(AfSeq *s, const std::vector<FaceCandidate> &v) {
    fpaf_afClearSeq(s);
    for (const auto &c : v) fpaf_afSeqPush(s, &c, nullptr);
  }
  static std::vector<FaceCandidate> Read(AfSeq *s) {
    std::vector<FaceCandidate> v(size_t(s->total));
    for (MLong i = 0; i < s->total; i++) v[size_t(i)] = *static_cast<FaceCandidate *>(fpaf_afGetSeqElem(s, i, nullptr));
    return v;
  }
  MRESULT Associate(const std::vector<FaceCandidate> &g) {
    Fill(grouped, g);
    return DataAssociationandCallback(&block, &ctx, grouped, scratch, nullptr, nullptr, nullptr, nullptr);
  }
  MByte MaskAt(MLong x, MLong y) const { return mask[size_t(y / 2) * 100 + size_t(x / 2)]; }
};

TEST(FdGroup, SamenessByCentresAndWidths) {
  struct Case {
    FaceCandidate a, b;
    bool same;
  };
  const Case cases[] = {
      {Cand(0, 0, 20), Cand(-4, -4, 29), true},   // 29 < 30: same face
      {Cand(0, 0, 20), Cand(-5, -5, 30), false},  // (3 x 20) >> 1 = 30
      {Cand(0, 0, 20), Cand(4, 0, 22), true},     // centres 10 and 15 apart by 5 = 22 >> 2
      {Cand(0, 0, 20), Cand(5, 0, 22), false},    // 6 apart
      {Cand(0, 0, 20), Cand(0, 5, 22), false},
      {Cand(0, 0, 20), Cand(0, 4, 22), true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(fd_is_equal(&c.a, &c.b, nullptr), c.same) << c.b.x << "," << c.b.y << " w" << c.b.width;
    EXPECT_EQ(fd_is_equal(&c.b, &c.a, nullptr), c.same);
  }
  // Only widths count: the height slot is ignored.
  FaceCandidate tall = Cand(0, 0, 20);
  tall.height = 90;
  FaceCandidate other = Cand(0, 0, 20);
  EXPECT_TRUE(fd_is_equal(&tall, &other, nullptr));
}

TEST(FdGroup, ReduceMergesClassesKeepsSinglesAndSetsOthersAside) {
  Fixture f(2);
  Fixture::Fill(f.cands, {Cand(10, 10, 20, 32, 5), Cand(11, 12, 21, 35, 9), Cand(12, 11, 22, 32, 7),
                          Cand(100, 100, 30, 33, 4), Cand(10, 10, 20, 15, 50), Cand(150, 10, 24, 33, 3),
                          Cand(151, 11, 24, 35, 8)});
  ASSERT_EQ(ReduceSearchSpace(nullptr, f.cands, f.grouped, &f.ctx), MOK);
  const auto g = Fixture::Read(f.grouped);
  ASSERT_EQ(g.size(), 2u);
  // Rounded means, the largest score, the group count; a frontal member makes the group frontal.
  EXPECT_EQ(g[0].x, 11);
  EXPECT_EQ(g[0].y, 11);
  EXPECT_EQ(g[0].width, 21);
  EXPECT_EQ(g[0].height, 21);
  EXPECT_EQ(g[0].neighbours, 3);
  EXPECT_EQ(g[0].score, 9);
  EXPECT_EQ(g[0].view, 31);
  // Without a frontal member the class takes its last member's view.
  EXPECT_EQ(g[1].view, 35);
  EXPECT_EQ(g[1].x, 151);  // (2 + 2 x 301) / 4
  EXPECT_EQ(g[1].neighbours, 2);
  // The single stays a candidate; the other rotation's window is appended after it.
  const auto c = Fixture::Read(f.cands);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].x, 100);
  EXPECT_EQ(c[0].height, 30);
  EXPECT_EQ(c[1].view, 15);
  EXPECT_EQ(c[1].score, 50);
}

TEST(FdGroup, GroupingByViewKeepsEachViewsWindowsApart) {
  // The same windows as above at rotation 2: frontal (32), rolled (35) and frontal-group (31)
  // windows over one face, two rolled ones over another.
  const std::vector<FaceCandidate> windows = {Cand(10, 10, 20, 32, 5), Cand(11, 12, 21, 35, 9),
                                              Cand(12, 11, 22, 31, 7), Cand(13, 12, 21, 35, 6),
                                              Cand(150, 10, 24, 35, 3), Cand(151, 11, 24, 35, 8)};
  struct Case {
    MLong byView;
    std::vector<MLong> views, counts, xs;
  };
  const Case cases[] = {
      // Every view together: one frontal group of four, the rolled pair.
      {0, {31, 35}, {4, 2}, {12, 151}},
      // By view: the frontal screener's window with the frontal group's, the rolled ones apart.
      {1, {31, 35, 35}, {2, 2, 2}, {11, 12, 151}},
  };
  for (const auto &c : cases) {
    Fixture f(2);
    f.ctx.groupByView = c.byView;
    Fixture::Fill(f.cands, windows);
    ASSERT_EQ(ReduceSearchSpace(nullptr, f.cands, f.grouped, &f.ctx), MOK);
    const auto g = Fixture::Read(f.grouped);
    ASSERT_EQ(g.size(), c.views.size()) << "by view " << c.byView;
    for (size_t i = 0; i < g.size(); i++) {
      EXPECT_EQ(g[i].view, c.views[i]) << "by view " << c.byView << " group " << i;
      EXPECT_EQ(g[i].neighbours, c.counts[i]) << "by view " << c.byView << " group " << i;
      EXPECT_EQ(g[i].x, c.xs[i]) << "by view " << c.byView << " group " << i;
    }
    EXPECT_EQ(f.cands->total, 0);
  }
}

// The classes of a forest as the smallest index of each entry's class (one canonical labelling).
std::vector<MLong> Classes(std::vector<MLong> parent) {
  auto root = [&](MLong i) {
    while (parent[size_t(i)] != i) i = parent[size_t(i)];
    return i;
  };
  std::vector<MLong> least(parent.size(), -1), out(parent.size());
  for (size_t i = 0; i < parent.size(); i++) {
    MLong &l = least[size_t(root(MLong(i)))];
    if (l < 0) l = MLong(i);
    out[i] = l;
  }
  return out;
}

TEST(FdGroup, SortedLinkingGivesThePairwiseClasses) {
  // Windows as the search collects them: several levels' widths, centres crowded on a few faces and
  // strewn elsewhere, every rotation's views mixed, some past the photo's left and top edges.
  struct Case {
    MLong rotation, byView, count, spread, seed;
  };
  const Case cases[] = {{1, 1, 300, 240, 1}, {2, 1, 900, 240, 2}, {3, 0, 600, 120, 3}, {4, 1, 40, 60, 4},
                        {1, 0, 1500, 30, 5}, {2, 0, 2, 10, 6},    {4, 0, 1, 10, 7}};
  for (const auto &c : cases) {
    std::mt19937 rng(MDWord(c.seed));
    Fixture f(c.rotation);
    f.ctx.groupByView = c.byView;
    std::vector<FaceCandidate> windows;
    const MLong faces[3][2] = {{40, 50}, {120, 130}, {200, 60}};
    for (MLong i = 0; i < c.count; i++) {
      MLong w = MLong(20 * std::pow(1.2, double(rng() % 9)) + 0.5);
      MLong view = 16 * MLong(1 + rng() % 4) - 1 + MLong(rng() % 6);
      MLong x, y;
      if (rng() % 2) {
        // Over a face: the rotation's views, two neighbouring levels.
        w = MLong(20 * std::pow(1.2, double(3 + rng() % 2)) + 0.5);
        view = 16 * c.rotation - 1 + MLong(rng() % 6);
        const MLong *at = faces[rng() % 3];
        x = at[0] - (w >> 1) + MLong(rng() % 13) - 6;
        y = at[1] - (w >> 1) + MLong(rng() % 13) - 6;
      } else {
        x = MLong(rng() % MDWord(c.spread)) - 12;
        y = MLong(rng() % MDWord(c.spread)) - 12;
      }
      windows.push_back(Cand(x, y, w, view));
    }
    Fixture::Fill(f.cands, windows);
    std::vector<MLong> pairwise(windows.size()), sorted(windows.size());
    for (size_t i = 0; i < windows.size(); i++) pairwise[i] = sorted[i] = MLong(i);
    fd_link_windows_pairwise(f.cands, pairwise.data(), &f.ctx);
    ASSERT_EQ(fd_link_windows_sorted(f.cands, sorted.data(), &f.ctx), 1) << "seed " << c.seed;
    const auto a = Classes(pairwise), b = Classes(sorted);
    EXPECT_EQ(a, b) << "seed " << c.seed;
    // The sets pair windows at all (a test of nothing would pass as well).
    MLong linked = 0;
    for (size_t i = 0; i < a.size(); i++) linked += a[i] != MLong(i);
    if (c.count >= 40) {
      EXPECT_GT(linked, c.count / 5) << "seed " << c.seed;
    }
  }
}

// More windows than the sorted form's own room: given room for them all it links them into the
// pairwise classes, and the grouping (which gives it that room) keeps those classes.
TEST(FdGroup, SortedLinkingWithRoomForThousandsGivesThePairwiseClasses) {
  std::mt19937 rng(42);
  Fixture f(1);
  std::vector<FaceCandidate> windows;
  for (MLong i = 0; i < 3 * FD_LINK_SORTED_CAP; i++) {
    const MLong w = MLong(20 * std::pow(1.2, double(rng() % 6)) + 0.5);
    // Clusters on a grid of faces (a crowd) and windows strewn between them.
    const MLong fx = 30 + 60 * MLong(rng() % 16), fy = 30 + 60 * MLong(rng() % 12);
    const bool strewn = rng() % 3 == 0;
    const MLong x = strewn ? MLong(rng() % 1000) : fx - (w >> 1) + MLong(rng() % 9) - 4;
    const MLong y = strewn ? MLong(rng() % 740) : fy - (w >> 1) + MLong(rng() % 9) - 4;
    windows.push_back(Cand(x, y, w, 15 + MLong(rng() % 6)));
  }
  Fixture::Fill(f.cands, windows);
  std::vector<MLong> pairwise(windows.size()), sorted(windows.size()), tooFew(windows.size());
  for (size_t i = 0; i < windows.size(); i++) pairwise[i] = sorted[i] = tooFew[i] = MLong(i);
  fd_link_windows_pairwise(f.cands, pairwise.data(), &f.ctx);
  std::vector<uint64_t> key(windows.size());
  ASSERT_EQ(fd_link_windows_sorted_in(f.cands, sorted.data(), &f.ctx, key.data(), MLong(key.size())), 1);
  const auto a = Classes(pairwise);
  EXPECT_EQ(a, Classes(sorted));
  MLong linked = 0;
  for (size_t i = 0; i < a.size(); i++) linked += a[i] != MLong(i);
  EXPECT_GT(linked, MLong(windows.size()) / 2);
  // A room one short declines and links nothing.
  EXPECT_EQ(fd_link_windows_sorted_in(f.cands, tooFew.data(), &f.ctx, key.data(), MLong(key.size()) - 1), 0);
  for (size_t i = 0; i < tooFew.size(); i++) ASSERT_EQ(tooFew[i], MLong(i));
  // The grouping's classes: as many groups as the pairwise classes of the rotation.
  std::vector<MLong> roots(a);
  std::sort(roots.begin(), roots.end());
  const size_t classes = size_t(std::unique(roots.begin(), roots.end()) - roots.begin());
  ASSERT_EQ(ReduceSearchSpace(nullptr, f.cands, f.grouped, &f.ctx), MOK);
  const auto g = Fixture::Read(f.grouped);
  EXPECT_LE(g.size(), classes);
  EXPECT_GT(g.size(), 0u);
}

// The sorted linking stops looking right of a window at the quarter of the widest width that can
// pair with its own: two windows of every pair of widths from 1 to 64, their centres every offset
// across that limit apart (to the right and below, and both), beside one window far wider than any
// of them (so that the quarter of the widest width alone would look much further): the classes
// are the pairwise ones, and windows linked at the limit's last offset show the limit is not short.
TEST(FdGroup, SortedLinkingLooksAsFarAsAPairCanLie) {
  Fixture f(1);
  MLong linkedAtLimit = 0;
  for (MLong aw = 1; aw <= 64; aw++)
    for (MLong bw = aw; bw <= 64 && bw <= aw * 2; bw++)
      for (MLong d = 0; d <= (bw >> 2) + 1; d++)
        for (int dir = 0; dir < 3; dir++) {
          const MLong dx = dir != 1 ? d : 0, dy = dir != 0 ? d : 0;
          // Centres (500, 500) and (500 + dx, 500 + dy); the wide window's far away on the left.
          const std::vector<FaceCandidate> windows = {Cand(500 - (aw >> 1), 500 - (aw >> 1), aw),
                                                      Cand(500 + dx - (bw >> 1), 500 + dy - (bw >> 1), bw),
                                                      Cand(-1000, 500, 2000)};
          Fixture::Fill(f.cands, windows);
          std::vector<MLong> pairwise = {0, 1, 2}, sorted = {0, 1, 2};
          fd_link_windows_pairwise(f.cands, pairwise.data(), &f.ctx);
          ASSERT_EQ(fd_link_windows_sorted(f.cands, sorted.data(), &f.ctx), 1);
          const auto a = Classes(pairwise), b = Classes(sorted);
          ASSERT_EQ(a, b) << "widths " << aw << " and " << bw << ", centres " << dx << "," << dy << " apart";
          if (a[1] == 0 && dx == (bw >> 2) && dx > 0) linkedAtLimit++;
        }
  EXPECT_GT(linkedAtLimit, 100);
}

TEST(FdGroup, SortedLinkingDeclinesWhatItCannotPack) {
  // Too many windows of the rotation, a centre beyond the packed range, a width beyond it: the
  // sorted form links nothing and says so, and the grouping still gives the pairwise classes.
  struct Case {
    MLong count, x, width;
  };
  const Case cases[] = {{FD_LINK_SORTED_CAP + 1, 10, 20}, {3, 2100, 20}, {3, -2200, 20}, {3, 10, 5000}};
  for (const auto &c : cases) {
    Fixture f(1);
    std::vector<FaceCandidate> windows;
    for (MLong i = 0; i < c.count; i++) windows.push_back(Cand(c.x + (i % 3), 10, c.width));
    Fixture::Fill(f.cands, windows);
    std::vector<MLong> parent(windows.size());
    for (size_t i = 0; i < parent.size(); i++) parent[i] = MLong(i);
    EXPECT_EQ(fd_link_windows_sorted(f.cands, parent.data(), &f.ctx), 0) << c.count << " " << c.x << " " << c.width;
    for (size_t i = 0; i < parent.size(); i++) ASSERT_EQ(parent[i], MLong(i));
    ASSERT_EQ(ReduceSearchSpace(nullptr, f.cands, f.grouped, &f.ctx), MOK);
    const auto g = Fixture::Read(f.grouped);
    ASSERT_EQ(g.size(), 1u) << c.count << " " << c.x << " " << c.width;
    EXPECT_EQ(g[0].neighbours, c.count);
  }
}

TEST(FdGroup, OutputByPriorityWithTies) {
  struct Case {
    MLong priority;
    std::vector<FaceCandidate> in;
    std::vector<MLong> order;  // x of the faces in block order
  };
  const Case cases[] = {
      {0, {Cand(0, 0, 30, 15, 5, 2), Cand(100, 0, 30, 15, 9, 2), Cand(0, 100, 30, 15, 9, 2)}, {100, 0, 0}},
      // Priority 1: equal distance from the centre (100, 100): the earlier wins.
      {1, {Cand(20, 85, 30, 15, 1, 2), Cand(150, 85, 30, 15, 1, 2), Cand(120, 85, 30, 15, 1, 2)}, {120, 20, 150}},
      {2, {Cand(0, 0, 30, 15, 5, 2), Cand(100, 0, 40, 15, 1, 2), Cand(0, 100, 40, 15, 1, 2)}, {100, 0, 0}},
  };
  for (const auto &c : cases) {
    Fixture f(1, c.priority);
    ASSERT_EQ(f.Associate(c.in), MOK);
    ASSERT_EQ(f.block.count, MLong(c.order.size()));
    for (size_t i = 0; i < c.order.size(); i++) {
      EXPECT_EQ(f.block.rects[i].left, c.order[i]) << "priority " << c.priority << " face " << i;
      EXPECT_EQ(f.block.outFlags[i], 1);
    }
  }
}

TEST(FdGroup, EligibilityTrustAndMask) {
  // Rotation 2: a single window is never output, a pair is (and waits for verification), a
  // group of three is trusted and clears the mask under it.
  Fixture f(2);
  ASSERT_EQ(f.Associate({Cand(0, 0, 30, 31, 9, 1), Cand(60, 60, 30, 31, 1, 2), Cand(120, 120, 40, 31, 1, 3)}), MOK);
  ASSERT_EQ(f.block.count, 2);
  EXPECT_EQ(f.block.rects[0].left, 60);
  EXPECT_EQ(f.block.rects[0].right, 89);
  EXPECT_EQ(f.block.verified[0], 0);
  EXPECT_EQ(f.block.verified[1], 1);
  EXPECT_EQ(f.block.views[1], 31);
  EXPECT_EQ(f.MaskAt(140, 140), 0);
  EXPECT_EQ(f.MaskAt(70, 70), 1);
  // The single waits in the grouped sequence.
  const auto left = Fixture::Read(f.grouped);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].x, 0);

  // Rotation 1: the single is output.
  Fixture g(1);
  ASSERT_EQ(g.Associate({Cand(0, 0, 30, 15, 9, 1)}), MOK);
  EXPECT_EQ(g.block.count, 1);
}

TEST(FdGroup, ClustersKeepTheBestSupportedMemberAndDropContainedOnes) {
  Fixture f(1);
  // Two overlapping windows (one cluster): the one with more neighbours stays.
  // A small window strictly inside a large one is dropped.
  ASSERT_EQ(f.Associate({Cand(10, 10, 40, 15, 1, 2), Cand(14, 12, 40, 15, 9, 3), Cand(100, 100, 80, 15, 1, 2),
                         Cand(120, 120, 30, 15, 50, 2)}),
            MOK);
  ASSERT_EQ(f.block.count, 2);
  EXPECT_EQ(f.block.rects[0].left, 14);  // priority 0: the kept member has score 9 > 1
  EXPECT_EQ(f.block.rects[1].left, 100);

  // Equal neighbour counts in rotation 1: a window of at most 24 pixels replaces the kept one
  // whatever its score; a wider one only with a larger score.
  Fixture g(1);
  ASSERT_EQ(g.Associate({Cand(10, 10, 24, 15, 9, 2), Cand(11, 10, 24, 15, 1, 2)}), MOK);
  ASSERT_EQ(g.block.count, 1);
  EXPECT_EQ(g.block.rects[0].left, 11);
  Fixture h(1);
  ASSERT_EQ(h.Associate({Cand(10, 10, 30, 15, 9, 2), Cand(11, 10, 30, 15, 1, 2)}), MOK);
  ASSERT_EQ(h.block.count, 1);
  EXPECT_EQ(h.block.rects[0].left, 10);

  // A turned group better supported than a frontal one on the same place, or holding it: one
  // cluster, unless turned faces yield, when both go on to verification.
  for (MLong yield : {0, 1})
    for (bool holding : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "yield " << yield << ", holding " << holding);
      Fixture k(1);
      k.ctx.turnedYield = yield;
      const FaceCandidate turned = holding ? Cand(60, 60, 80, 16 + FD_VIEW_YAW60, 9, 9)
                                           : Cand(14, 12, 40, 16 + FD_VIEW_YAW60, 9, 9);
      ASSERT_EQ(k.Associate({Cand(10, 10, 40, 15, 1, 2), turned, Cand(80, 80, 30, 15, 1, 2)}), MOK);
      EXPECT_EQ(k.block.count, yield ? 3 : 2);
      MLong frontal = 0;
      for (MLong i = 0; i < k.block.count; i++) frontal += k.block.views[i] == 15;
      EXPECT_EQ(frontal, yield ? 2 : 1);
    }
}

TEST(FdGroup, MatchingWithFacesInTheBlockAndTheFullBlock) {
  Fixture f(1);
  // A verified face consumes the groups centred in it (its bottom extended by a twentieth).
  f.block.count = 1;
  f.block.rects[0] = {0, 0, 39, 39};
  f.block.outFlags[0] = 2;
  f.block.verified[0] = 1;
  ASSERT_EQ(f.Associate({Cand(5, 5, 40, 15, 1, 3), Cand(150, 150, 30, 15, 1, 3)}), MOK);
  ASSERT_EQ(f.block.count, 2);
  EXPECT_EQ(f.block.rects[1].left, 150);

  // An unverified face takes the best weighted group centred in it.
  Fixture g(1);
  g.block.count = 1;
  g.block.rects[0] = {50, 50, 89, 89};
  g.block.outFlags[0] = 2;
  ASSERT_EQ(g.Associate({Cand(52, 52, 36, 15, 9, 2), Cand(54, 50, 40, 15, 9, 2)}), MOK);
  EXPECT_EQ(g.block.count, 1);
  EXPECT_EQ(g.block.rects[0].left, 54);  // width equal to the face's: weight 1
  EXPECT_EQ(g.block.outFlags[0], 1);

  // A full block ends the call with 1 and keeps the groups.
  Fixture h(1);
  h.ctx.maxFaces = 1;
  h.block.count = 1;
  h.block.outFlags[0] = 2;
  h.block.verified[0] = 1;
  EXPECT_EQ(h.Associate({Cand(150, 150, 30, 15, 1, 3)}), 1);
  EXPECT_EQ(h.grouped->total, 1);
}

TEST(FdGroup, SlotsEmptiedByVerificationAreTakenAgain) {
  // Eight faces rejected by verification do not fill a block of eight.
  Fixture f(1);
  f.block.count = 8;
  for (int i = 0; i < 8; i++) {
    f.block.outFlags[i] = 0;
    f.block.verified[i] = 1;
  }
  ASSERT_EQ(f.Associate({Cand(50, 50, 30, 15, 1, 2)}), MOK);
  EXPECT_EQ(f.block.count, 8);
  EXPECT_EQ(f.block.outFlags[0], 1);
  EXPECT_EQ(f.block.rects[0].left, 50);
  EXPECT_EQ(fd_live_faces(&f.block), 1);
}

TEST(FdGroup, FailedMarkArrayIsReported) {
  std::vector<MByte> buf(4096);
  MHandle pool = MMemMgrCreate(buf.data(), 4000);
  ASSERT_NE(pool, nullptr);
  std::vector<void *> hogs;
  while (void *p = MMemAlloc(pool, 16)) hogs.push_back(p);
  Fixture f(1);
  Fixture::Fill(f.grouped, {Cand(10, 10, 30, 15, 1, 3)});
  EXPECT_EQ(DataAssociationandCallback(&f.block, &f.ctx, f.grouped, f.scratch, pool, nullptr, nullptr, nullptr),
            MERR_NO_MEMORY);
  EXPECT_EQ(f.block.count, 0);
  EXPECT_EQ(f.grouped->total, 1) << "the groups stay for a later call";
  EXPECT_EQ(ReduceSearchSpace(pool, f.grouped, f.scratch, &f.ctx), MERR_NO_MEMORY);
  for (void *p : hogs) MMemFree(pool, p);
  MMemMgrDestroy(pool);
}

TEST(FdGroup, PairingOfVerificationWindows) {
  Fixture f(1);
  f.ctx.trackCounter = 1;
  AfSeq *s = f.cands;
  FaceCandidate merged{};
  auto push = [&](FaceCandidate c) {
    c.height = 0;
    fpaf_afSeqPush(s, &c, nullptr);
    return FDGroupSeqElement(nullptr, s, &f.ctx, &merged);
  };
  EXPECT_EQ(push(Cand(10, 10, 20, 15, 3)), 0);  // new track 1
  EXPECT_EQ(push(Cand(100, 100, 20, 15, 3)), 0);  // new track 2
  EXPECT_EQ(f.ctx.trackCounter, 3);
  EXPECT_EQ(push(Cand(11, 12, 21, 15, 7)), 1);  // pairs with track 1
  EXPECT_EQ(merged.x, 11);
  EXPECT_EQ(merged.y, 11);
  EXPECT_EQ(merged.width, 21);
  EXPECT_EQ(merged.height, 21);
  EXPECT_EQ(merged.score, 7);
  EXPECT_EQ(merged.neighbours, 2);
  EXPECT_EQ(push(Cand(10, 11, 20, 15, 3)), 0);  // its match is consumed
  const auto v = Fixture::Read(s);
  EXPECT_EQ(v[0].height, -1);
  EXPECT_EQ(v[2].height, -1);
  EXPECT_EQ(v[3].height, -1);
}

TEST(FdGroup, OrientationCodesAndTheResult) {
  // View offsets -1, 0, 1, 2 give the rotation; 3 and 4 the rolled codes; others 0.
  const MLong roll[5] = {0, 5, 7, 11, 9}, mirror[5] = {0, 12, 6, 10, 8};
  for (MLong r = 1; r <= 4; r++) {
    for (MLong o : {-1, 0, 1, 2}) EXPECT_EQ(fd_orientation_of_view(16 * r + o), r);
    EXPECT_EQ(fd_orientation_of_view(16 * r + 3), roll[r]);
    EXPECT_EQ(fd_orientation_of_view(16 * r + 4), mirror[r]);
    EXPECT_EQ(fd_orientation_of_view(16 * r + 7), 0);
  }
  EXPECT_EQ(fd_orientation_of_view(0), 0);

  MRECT out;
  ResizeRectangle(&out, 10, 20, 49, 29, 1.0);  // width 40, the height does not matter
  EXPECT_EQ(out.left, 10);
  EXPECT_EQ(out.right, 50);
  EXPECT_EQ(out.top, 5);
  EXPECT_EQ(out.bottom, 45);

  Fixture f(1);
  f.ctx.workWidth = 100;
  f.ctx.workHeight = 80;
  f.block.count = 4;
  f.block.rects[0] = {-5, -3, 40, 30};  // frontal: clamped, then squared
  f.block.views[0] = 15;
  f.block.outFlags[0] = 1;
  f.block.rects[1] = {0, 0, 0, 0};  // rejected by verification: not a face
  f.block.outFlags[1] = 0;
  f.block.verified[1] = 1;
  f.block.rects[2] = {60, 50, 120, 90};  // rolled: clamped, kept
  f.block.views[2] = 16 * 2 + 3;
  f.block.outFlags[2] = 2;
  f.block.rects[3] = {10, 10, 29, 29};
  f.block.views[3] = 64 + 4;
  f.block.outFlags[3] = 1;
  MRECT rr[8];
  MLong oo[8];
  FaceDetectResult res{rr, 0, oo};
  fpaf_afFDExpSmooth(&res, &f.block, &f.ctx);
  ASSERT_EQ(res.lFaceNum, 3);
  EXPECT_EQ(oo[0], 1);
  EXPECT_EQ(rr[0].left, 0);
  EXPECT_EQ(rr[0].right, 40);
  EXPECT_EQ(rr[0].bottom - rr[0].top, 40);
  EXPECT_EQ(oo[1], 7);
  EXPECT_EQ(rr[1].right, 99);
  EXPECT_EQ(rr[1].bottom, 79);
  EXPECT_EQ(oo[2], 8);
  EXPECT_EQ(f.block.outFlags[0], 2) << "output faces become reported";
  EXPECT_EQ(f.block.outFlags[1], 0);

  // The table set's framing: half the side, the centre a quarter of the width towards the chin
  // (down in rotation 1, right in rotation 2); a rolled face is not reframed.
  f.ctx.outputScale = 512;
  f.ctx.outputShift = 256;
  f.block.count = 3;
  f.block.rects[0] = {20, 20, 59, 59};
  f.block.views[0] = 15;
  f.block.outFlags[0] = 1;
  f.block.rects[1] = {20, 20, 59, 59};
  f.block.views[1] = 31;
  f.block.outFlags[1] = 1;
  f.block.rects[2] = {20, 20, 59, 59};
  f.block.views[2] = 16 + 3;
  f.block.outFlags[2] = 1;
  fpaf_afFDExpSmooth(&res, &f.block, &f.ctx);
  ASSERT_EQ(res.lFaceNum, 3);
  EXPECT_EQ(rr[0].left, 30);
  EXPECT_EQ(rr[0].right, 50);
  EXPECT_EQ(rr[0].top, 40);
  EXPECT_EQ(rr[0].bottom, 60);
  EXPECT_EQ(rr[1].left, 40);
  EXPECT_EQ(rr[1].top, 30);
  EXPECT_EQ(rr[2].left, 20);
  EXPECT_EQ(rr[2].bottom, 59);

  // A turned face takes the frontal framing unless the set gives it its own: there the side is
  // kept and the centre moved an eighth of the width towards the chin (left in rotation 3).
  f.block.views[1] = 48 + 1;
  f.block.outFlags[1] = 1;
  f.block.views[2] = 16 + 2;
  f.block.outFlags[2] = 1;
  for (MLong own : {0, 1}) {
    SCOPED_TRACE(own ? "the turned framing" : "the frontal framing");
    f.ctx.turnedOutputScale = own ? 1024 : 0;
    f.ctx.turnedOutputShift = own ? 128 : 0;
    f.block.outFlags[0] = f.block.outFlags[1] = f.block.outFlags[2] = 1;
    fpaf_afFDExpSmooth(&res, &f.block, &f.ctx);
    ASSERT_EQ(res.lFaceNum, 3);
    EXPECT_EQ(rr[0].left, 30) << "a frontal face keeps the frontal framing";
    EXPECT_EQ(rr[0].top, 40);
    EXPECT_EQ(rr[1].left, own ? 15 : 20);
    EXPECT_EQ(rr[1].right, own ? 55 : 40);
    EXPECT_EQ(rr[1].top, own ? 20 : 30);
    EXPECT_EQ(rr[2].top, own ? 25 : 40);
    EXPECT_EQ(rr[2].bottom, own ? 65 : 60);
  }
  f.ctx.turnedOutputScale = f.ctx.turnedOutputShift = 0;

  // A rolled face takes a framing of its own when the set gives one: half the side, the centre a
  // quarter of the width (10 pixels) towards the chin along the face's own axis, the quarter
  // turn's way down turned 30 degrees clockwise on the photo for the rolled view and
  // counter-clockwise for its mirror: (-5, 9) for code 5, (5, 9) for code 12, (9, 5) for code 7
  // (the face's top pointing left), (5, -9) for code 9 (upside down), (-9, 5) for code 10.
  const struct {
    MLong view;
    MLong code;
    MRECT framed;
  } rolled[] = {{16 + 3, 5, {25, 39, 45, 59}},
                {16 + 4, 12, {35, 39, 55, 59}},
                {32 + 3, 7, {39, 35, 59, 55}},
                {64 + 3, 9, {35, 21, 55, 41}},
                {48 + 4, 10, {21, 35, 41, 55}}};
  for (const auto &c : rolled) {
    for (MLong set : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "code " << c.code << (set ? ", framed" : ", kept"));
      f.ctx.rolledOutputScale = set ? 512 : 0;
      f.ctx.rolledOutputShift = set ? 256 : 0;
      f.block.count = 1;
      f.block.rects[0] = {20, 20, 59, 59};
      f.block.views[0] = c.view;
      f.block.outFlags[0] = 1;
      fpaf_afFDExpSmooth(&res, &f.block, &f.ctx);
      ASSERT_EQ(res.lFaceNum, 1);
      EXPECT_EQ(oo[0], c.code);
      const MRECT want = set ? c.framed : MRECT{20, 20, 59, 59};
      EXPECT_EQ(rr[0].left, want.left);
      EXPECT_EQ(rr[0].top, want.top);
      EXPECT_EQ(rr[0].right, want.right);
      EXPECT_EQ(rr[0].bottom, want.bottom);
    }
  }
}

class FdVerify : public ::testing::TestWithParam<std::pair<MLong, MLong>> {};

// With the first agreeing pair, and with the mean of every passing window at a wider span.
INSTANTIATE_TEST_SUITE_P(Sizing, FdVerify, ::testing::Values(std::make_pair(0, 0), std::make_pair(41, 1)));

TEST_P(FdVerify, AcceptsThePatternAndRejectsFlatPatches) {
  synth::Tables t;
  t.set.verifySpan = GetParam().first;
  t.set.sizeByAllWindows = GetParam().second;
  FaceEngineHandle e = nullptr;
  ASSERT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, 3, 12, 8, &t.set), MOK);
  FaceEngineContext *ctx = e->ctx;
  synth::Image im(200, 160);
  im.Face(40, 30, 60);
  ctx->workWidth = 200;
  ctx->workHeight = 160;
  for (int j = 0; j < 160; j++) std::memcpy(ctx->grey + j * ctx->pitch, &im.y[size_t(j) * 200], 200);
  std::memset(ctx->mask, 1, size_t(ctx->maskSide) * size_t((ctx->maskSide + 3) & ~3));
  FaceCandidateBlock *b = e->block;
  b->count = 2;
  b->rects[0] = {40, 30, 99, 89};
  b->views[0] = 15;
  b->outFlags[0] = 1;
  b->verified[0] = 0;
  b->rects[1] = {120, 80, 179, 139};  // flat background
  b->views[1] = 15;
  b->outFlags[1] = 1;
  b->verified[1] = 0;
  AfMemStorage *st = fpaf_afCreateMemStorage(0, nullptr);
  AfSeq *work = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(FaceCandidate), st, nullptr);
  ctx->rotation = 1;
  EXPECT_EQ(verifyOutputRectangle(nullptr, b, ctx, work, nullptr), MOK);
  EXPECT_EQ(b->outFlags[0], 1);
  EXPECT_EQ(b->verified[0], 1);
  EXPECT_LE(b->rects[0].left, 70);
  EXPECT_GE(b->rects[0].right, 70);
  EXPECT_GE(b->rects[0].right - b->rects[0].left, 40);
  EXPECT_LE(b->rects[0].right - b->rects[0].left, 80);
  EXPECT_EQ(ctx->mask[(45 / 2) * ((ctx->maskSide + 3) & ~3) + 35], 0) << "the mask is cleared under an accepted face";
  EXPECT_EQ(b->outFlags[1], 0);
  EXPECT_EQ(b->verified[1], 1);
  EXPECT_EQ(b->rects[1].right, 0);
  EXPECT_EQ(work->total, 0);
  fpaf_afReleaseMemStorage(&st, nullptr);
  ZFD_UninitialFaceEngine(nullptr, e);
}

// An engine of the spot tables with a picture of spot faces in its working image, its mask open,
// and the block's slots given as groups of one round, ready for verification.
struct VerifyRig {
  FaceEngineHandle e = nullptr;
  AfMemStorage *st = fpaf_afCreateMemStorage(0, nullptr);
  AfSeq *work = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(FaceCandidate), st, nullptr);
  bool Open(const FdModelTables &set, int w, int h, std::initializer_list<std::array<int, 3>> faces) {
    synth::Image im(w, h);
    for (const auto &f : faces) im.Face(f[0], f[1], f[2]);
    return Open(set, im);
  }
  bool Open(const FdModelTables &set, const synth::Image &im) {
    if (ZFD_InitialFaceEngineWithTables(nullptr, &e, 3, 12, 8, &set) != MOK) return false;
    FaceEngineContext *ctx = e->ctx;
    const int w = im.w, h = im.h;
    ctx->workWidth = w;
    ctx->workHeight = h;
    for (int j = 0; j < h; j++) std::memcpy(ctx->grey + j * ctx->pitch, &im.y[size_t(j) * size_t(w)], size_t(w));
    std::memset(ctx->mask, 1, size_t(ctx->maskSide) * size_t((ctx->maskSide + 3) & ~3));
    ctx->rotation = 1;
    return true;
  }
  void Groups(std::initializer_list<std::pair<MRECT, MLong>> groups) {
    FaceCandidateBlock *b = e->block;
    b->count = 0;
    for (const auto &g : groups) {
      b->rects[b->count] = g.first;
      b->views[b->count] = g.second;
      b->outFlags[b->count] = 1;
      b->verified[b->count] = 0;
      b->count++;
    }
  }
  MRESULT Verify() { return verifyOutputRectangle(nullptr, e->block, e->ctx, work, nullptr); }
  ~VerifyRig() {
    fpaf_afReleaseMemStorage(&st, nullptr);
    if (e != nullptr) ZFD_UninitialFaceEngine(nullptr, e);
  }
};

// The spot tables standing in for a view's LUT and sparse pair.
void AddSpotView(synth::Tables &t, int view) {
  t.set.lut[view] = t.lut.data();
  t.set.lutBytes[view] = t.lut.size;
  t.set.sparse[view] = t.sparse.data();
  t.set.sparseBytes[view] = t.sparse.size;
}

// Two groups output in one round over the same face both verify there: the second is the same
// face again and is dropped, while a face elsewhere is kept. (Seen on photos as two boxes on one
// face, both matching it.)
TEST(FdVerify, ASecondGroupOnAVerifiedFaceIsNotAnotherFace) {
  synth::Tables t;
  t.set.verifySpan = 29;
  t.set.sizeByAllWindows = 1;
  VerifyRig rig;
  ASSERT_TRUE(rig.Open(t.set, 220, 160, {{20, 30, 60}, {140, 40, 50}}));
  FaceCandidateBlock *b = rig.e->block;
  rig.Groups({{{20, 30, 79, 89}, 15}, {{25, 34, 84, 93}, 15}, {{140, 40, 189, 89}, 15}});
  EXPECT_EQ(rig.Verify(), MOK);
  EXPECT_EQ(b->outFlags[0], 1);
  EXPECT_EQ(b->outFlags[1], 0) << "the same face again";
  EXPECT_EQ(b->verified[1], 1);
  EXPECT_EQ(b->outFlags[2], 1) << "another face";
  EXPECT_EQ(fd_live_faces(b), 2);
  // Alone, the second group is a face as good as the first.
  rig.Groups({{{25, 34, 84, 93}, 15}});
  EXPECT_EQ(rig.Verify(), MOK);
  EXPECT_EQ(b->outFlags[0], 1);
}

// A frontal and a turned group verified on the same face: the first one verified stays, unless
// turned faces yield, when the frontal one stays whichever came first. A turned face elsewhere
// is kept. The spot tables stand in for the turned view.
TEST(FdVerify, ATurnedFaceYieldsToAFrontalOneOnTheSamePlace) {
  struct Case {
    MLong yield;
    bool turnedFirst;
    bool frontalKept, turnedKept;
  };
  const Case cases[] = {
      {0, true, false, true}, {0, false, true, false}, {1, true, true, false}, {1, false, true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "yield " << c.yield << ", turned first " << c.turnedFirst);
    synth::Tables t;
    AddSpotView(t, FD_VIEW_YAW60);
    t.set.verifySpan = 29;
    t.set.turnedVerifySpan = 29;
    t.set.sizeByAllWindows = 1;
    t.set.turnedYield = c.yield;
    VerifyRig rig;
    ASSERT_TRUE(rig.Open(t.set, 220, 160, {{20, 30, 60}, {140, 40, 50}}));
    const std::pair<MRECT, MLong> turned = {{22, 31, 81, 90}, 16 + FD_VIEW_YAW60}, frontal = {{20, 30, 79, 89}, 15},
                                  elsewhere = {{140, 40, 189, 89}, 16 + FD_VIEW_YAW60};
    if (c.turnedFirst)
      rig.Groups({turned, frontal, elsewhere});
    else
      rig.Groups({frontal, turned, elsewhere});
    const int tf = c.turnedFirst ? 0 : 1, ff = 1 - tf;
    FaceCandidateBlock *b = rig.e->block;
    EXPECT_EQ(rig.Verify(), MOK);
    EXPECT_EQ(b->outFlags[ff] != 0, c.frontalKept);
    EXPECT_EQ(b->outFlags[tf] != 0, c.turnedKept);
    EXPECT_EQ(b->outFlags[2], 1) << "a turned face elsewhere";
    EXPECT_EQ(fd_live_faces(b), 2);
  }
}

// A rolled face needs the table set's count of passing verification windows, a turned face its
// own count; faces of other views keep the agreeing pair. The spot tables stand in for the turned
// and rolled views here.
TEST(FdVerify, RolledAndTurnedFacesNeedTheirCountOfWindows) {
  struct Case {
    MLong rolledNeed, turnedNeed, view;
    bool kept;
  };
  const Case cases[] = {
      {0, 0, 16 + 3, true},      {2, 0, 16 + 3, true},      {3, 0, 16 + 3, true},
      {100000, 0, 16 + 3, false}, {100000, 0, 15, true},     {100000, 0, 16 + 1, true},
      {0, 100000, 16 + 1, false}, {0, 100000, 16 + 3, true}, {0, 100000, 15, true},
      {0, 3, 16 + 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "rolled need " << c.rolledNeed << ", turned need " << c.turnedNeed
                                      << ", view " << c.view);
    synth::Tables t;
    for (int v : {FD_VIEW_YAW60, FD_VIEW_ROLL30}) AddSpotView(t, v);
    t.set.verifySpan = 41;
    t.set.rolledVerifyWindows = c.rolledNeed;
    t.set.turnedVerifySpan = 41;
    t.set.turnedVerifyWindows = c.turnedNeed;
    VerifyRig rig;
    ASSERT_TRUE(rig.Open(t.set, 200, 160, {{40, 30, 60}}));
    rig.Groups({{{40, 30, 99, 89}, c.view}});
    FaceCandidateBlock *b = rig.e->block;
    EXPECT_EQ(rig.Verify(), MOK);
    EXPECT_EQ(b->outFlags[0], c.kept ? 1 : 0);
    EXPECT_EQ(b->verified[0], 1);
    if (c.kept) {
      EXPECT_LE(b->rects[0].left, 70);
      EXPECT_GE(b->rects[0].right, 70);
    }
  }
}

// What a verification sink is told, the windows turned upright as it is handed them.
struct SinkRecord {
  struct Event {
    MLong kind;
    FdVerifyWindow w{};
    std::vector<MByte> upright;
  };
  std::vector<Event> events;
  static void Sink(void *user, MLong kind, const FdVerifyWindow *w) {
    Event e{kind, {}, {}};
    if (w != nullptr) {
      e.w = *w;
      e.w.patch = nullptr;  // the patch is overwritten by later votes
      e.upright.resize(size_t(w->side) * size_t(w->side));
      fd_verify_window_upright(w, e.upright.data());
    }
    static_cast<SinkRecord *>(user)->events.push_back(std::move(e));
  }
};

// Runs the frontal LUT table at rotation 1 on a window put at the corner of the engine's patch
// (grey elsewhere); 0 when it fails, else 1 with its confidence.
MLong RunUpright(FaceEngineContext *ctx, const std::vector<MByte> &px, MLong side, MLong *conf) {
  const struct {
    MLong side;
    double scale;
    MLong index;
  } scales[] = {{20, 1.0, 4}, {24, 1.2, 3}, {29, 1.44, 2}, {35, 1.728, 1}, {41, 2.0736, 0}};
  const MLong pitch = ctx->patchImg->widthStep;
  for (int y = 0; y < 50; y++) std::memset(ctx->patch + y * pitch, 100, 50);
  for (MLong y = 0; y < side; y++) std::memcpy(ctx->patch + y * pitch, &px[size_t(y * side)], size_t(side));
  fpaf_afIntegral_smallrect(ctx->patchImg, ctx->patchSum, ctx->patchSq);
  for (const auto &s : scales)
    if (s.side == side) {
      if (afSetImagesForHaarClassifierCascade(ctx->lut[0], 0, s.scale) != MOK) return -1;
      return afRunLUTHaarClassifierCascade(ctx->lut[0], 0, 0, 1, s.index, conf) > 0 ? 1 : 0;
    }
  return -1;
}

// A sink is told of each face's verification from its begin to its end (kept or dropped) and of
// every window the LUT table passed in between, with what the table read: each window, turned
// upright as handed to the sink, passes the table upright with the confidence it had on the
// patch, at every search rotation (the face drawn turned the rotation's way). A group on flat
// background ends dropped. Tools take these windows as the negatives of the verifier's stages.
TEST(FdVerify, ASinkIsToldOfThePassingWindowsAsTheTableReadThem) {
  const struct {
    MLong rot;
    int degrees;  // the picture turned clockwise so that the rotation finds its face
  } turns[] = {{1, 0}, {2, 270}, {3, 90}, {4, 180}};
  for (const auto &turn : turns) {
    SCOPED_TRACE(::testing::Message() << "rotation " << turn.rot);
    synth::Tables t;
    t.set.verifySpan = 29;
    t.set.sizeByAllWindows = 1;
    SinkRecord rec;
    t.set.verifySink = &SinkRecord::Sink;
    t.set.verifySinkUser = &rec;
    synth::Image up(200, 160);
    up.Face(40, 30, 60);
    const synth::Image im = turn.degrees == 0 ? up : up.Rotated(turn.degrees);
    // A rectangle of the upright picture where the turn puts it.
    auto turned = [&](MRECT r) {
      auto at = [&](MLong i, MLong j, MLong *ni, MLong *nj) {
        *ni = i, *nj = j;
        if (turn.degrees == 90) *ni = up.h - 1 - j, *nj = i;
        if (turn.degrees == 180) *ni = up.w - 1 - i, *nj = up.h - 1 - j;
        if (turn.degrees == 270) *ni = j, *nj = up.w - 1 - i;
      };
      MLong a, b, c, d;
      at(r.left, r.top, &a, &b);
      at(r.right, r.bottom, &c, &d);
      return MRECT{std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d)};
    };
    VerifyRig rig;
    ASSERT_TRUE(rig.Open(t.set, im));
    rig.e->ctx->rotation = turn.rot;
    const MLong code = 16 * turn.rot - 1;
    rig.Groups({{turned({40, 30, 99, 89}), code}, {turned({120, 80, 179, 139}), code}});
    ASSERT_EQ(rig.Verify(), MOK);
    EXPECT_EQ(rig.e->block->outFlags[0], 1);
    EXPECT_EQ(rig.e->block->outFlags[1], 0);
    // begin, windows, kept; begin, (windows), dropped
    ASSERT_GE(rec.events.size(), 4u);
    EXPECT_EQ(rec.events.front().kind, FD_VERIFY_BEGIN);
    size_t k = 1, windows = 0;
    for (; k < rec.events.size() && rec.events[k].kind == FD_VERIFY_WINDOW; k++) windows++;
    ASSERT_LT(k, rec.events.size());
    EXPECT_EQ(rec.events[k].kind, FD_VERIFY_KEPT);
    EXPECT_GE(windows, 2u) << "an accepted face had an agreeing pair";
    ASSERT_LT(k + 1, rec.events.size());
    EXPECT_EQ(rec.events[k + 1].kind, FD_VERIFY_BEGIN);
    EXPECT_EQ(rec.events.back().kind, FD_VERIFY_DROPPED);
    int rawFails = 0;
    for (const auto &e : rec.events) {
      if (e.kind != FD_VERIFY_WINDOW) continue;
      EXPECT_EQ(e.w.rotation, turn.rot);
      EXPECT_EQ(e.w.view, 0);
      MLong conf = -1;
      EXPECT_EQ(RunUpright(rig.e->ctx, e.upright, e.w.side, &conf), 1) << "side " << e.w.side;
      EXPECT_EQ(conf, e.w.confidence);
      if (turn.rot != 1) {
        // Turned half a turn more (as a turn the wrong way round would hand it) the windows
        // mostly fail: the turn is what the table read.
        std::vector<MByte> raw = e.upright;
        MLong c2 = 0;
        const MLong S = e.w.side;
        for (MLong v = 0; v < S; v++)
          for (MLong u = 0; u < S; u++) raw[size_t(v * S + u)] = e.upright[size_t((S - 1 - v) * S + (S - 1 - u))];
        rawFails += RunUpright(rig.e->ctx, raw, S, &c2) == 0;
      }
    }
    if (turn.rot != 1) {
      EXPECT_GT(rawFails, 0) << "half a turn away the windows fail";
    }
  }
}

}  // namespace
