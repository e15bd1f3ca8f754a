// Where the trainer takes its negatives and positives round the faces of a photo: windows that
// reach into a face (widened box) are never mined, and the windows round a face that a cascade
// passes are cut at the face's own framing and mirrored.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "cascade_train.h"

namespace {

train::Grey Textured(int w, int h) {
  train::Grey g;
  g.w = w;
  g.h = h;
  g.px.resize(size_t(w) * size_t(h));
  std::mt19937 rng(7);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) g.px[size_t(y) * size_t(w) + size_t(x)] = uint8_t((x * 7 + y * 3) % 200 + rng() % 50);
  return g;
}

TEST(MiningRoundFaces, WindowsReachingIntoAFaceAreLeftOut) {
  // A level at scale 2 (its window covers 40 x 40 pixels of the photo) of a photo with a face at
  // [40, 80) x [40, 80): a window touching the face's edge from outside is kept, one overlapping by
  // a pixel or more is not.
  train::ScanLevel L = train::MakeLevel(Textured(240, 240), 2.0);
  L.avoid = {{40, 40, 80, 80}};
  struct Case {
    int x, y;
    bool near;
  } cases[] = {
      {0, 0, false},    // [0, 40): ends where the face starts
      {1, 1, true},     // [2, 42): two pixels into it
      {20, 20, true},   // on the face
      {40, 40, false},  // [80, 120): starts where it ends
      {39, 39, true},   // [78, 118)
      {39, 0, false},   // beside it in x, above it in y
      {0, 39, false},   // left of it
      {30, 10, true},   // [60, 100) x [20, 60): its upper right corner
  };
  for (const Case &c : cases) EXPECT_EQ(train::NearFace(L, c.x, c.y), c.near) << c.x << "," << c.y;
  L.avoid.push_back({0, 0, 10, 10});
  EXPECT_TRUE(train::NearFace(L, 0, 0));
}

TEST(PositivesRoundFaces, FramingsAndMirrors) {
  const train::Grey g = Textured(200, 160);
  train::Face f;
  f.l = 40;
  f.t = 30;
  f.r = 79;
  f.b = 69;  // a 40-pixel box
  train::Cascade all;  // no stages: passes every window with variance
  std::mt19937 rng(1);
  // Only the box itself overlaps the box this closely: one window as it is and one mirrored.
  std::vector<train::Window> w = train::FaceWindowsPassing(all, g, f, 0.95, 100, rng);
  ASSERT_EQ(w.size(), 2u);
  const train::Window box = train::SampleSquare(g, 40, 30, 40);
  EXPECT_TRUE(w[0].px == box.px);
  for (int y = 0; y < train::kWin; y++)
    for (int x = 0; x < train::kWin; x++)
      ASSERT_EQ(w[1].px[size_t(y * train::kWin + x)], box.px[size_t(y * train::kWin + train::kWin - 1 - x)]);
  EXPECT_EQ(w[1].sum.back(), box.sum.back());

  // Looser overlap: many framings, as many mirrored as not; `most` caps each side.
  const std::vector<train::Window> loose = train::FaceWindowsPassing(all, g, f, 0.35, 1000, rng);
  EXPECT_GT(loose.size(), 40u);
  EXPECT_EQ(loose.size() % 2, 0u);
  EXPECT_EQ(train::FaceWindowsPassing(all, g, f, 0.35, 5, rng).size(), 10u);

  // A cascade whose one stage rejects everything passes none.
  train::Cascade none;
  none.stages.resize(1);
  EXPECT_TRUE(train::FaceWindowsPassing(none, g, f, 0.35, 100, rng).empty());
}

}  // namespace
