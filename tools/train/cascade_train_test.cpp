// Where the trainer takes its negatives and positives round the faces of a photo: windows that
// reach into a face (widened box) are never mined, and the windows round a face that a cascade
// passes are cut at the face's own framing and mirrored; negatives round a false face weighed as one bag;
// a stage's threshold keeping enough windows of each face rather than nearly every window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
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
  size_t asIs = 0;
  EXPECT_EQ(train::FaceWindowsPassing(all, g, f, 0.35, 5, rng, &asIs).size(), 10u);
  EXPECT_EQ(asIs, 5u);  // the first five as they are, then the mirrored ones (a face's two bags)
  train::FaceWindowsPassing(all, g, f, 0.95, 100, rng, &asIs);
  EXPECT_EQ(asIs, 1u);

  // A cascade whose one stage rejects everything passes none.
  train::Cascade none;
  none.stages.resize(1);
  EXPECT_TRUE(train::FaceWindowsPassing(none, g, f, 0.35, 100, rng).empty());
}

TEST(MiningLightLevels, SameCascadeAsWithIntegralsKept) {
  // The miner builds a light level's integrals as it scans it: a cascade boosted on light levels
  // must be the one boosted on levels that keep them, stage for stage, for both families, and a
  // light level of a photo with a face still keeps the face out of the negatives.
  std::mt19937 prng(3);
  std::vector<train::Window> pos;
  for (int i = 0; i < 60; i++) {
    // Positives: a bright blob above a dark bar, with noise, so that features separate them.
    train::Grey g;
    g.w = g.h = train::kWin;
    g.px.resize(size_t(g.w) * size_t(g.h));
    for (int y = 0; y < g.h; y++)
      for (int x = 0; x < g.w; x++)
        g.px[size_t(y * g.w + x)] = uint8_t((y < 9 ? 60 : 20) + (x > 4 && x < 15 ? 20 : 0) + prng() % 160);
    pos.push_back(train::SampleSquare(g, 0, 0, train::kWin));
  }
  // Faceless photos: a texture and noise, some of whose windows look like the positives.
  std::vector<train::Grey> photos = {Textured(120, 90), Textured(97, 130), Textured(64, 64)};
  for (int i = 0; i < 3; i++) {
    train::Grey n;
    n.w = 90 + 17 * i;
    n.h = 80;
    n.px.resize(size_t(n.w) * size_t(n.h));
    for (auto &v : n.px) v = uint8_t(20 + prng() % 200);
    photos.push_back(n);
  }
  size_t deepest = 0;  // mining for a later stage scans with a trained cascade
  for (train::Family fam : {train::kLutHaar, train::kSparse}) {
    std::vector<train::ScanLevel> full, light;
    for (size_t i = 0; i < photos.size(); i++) {
      for (auto &L : train::MakePyramid(photos[i], 1.25, 100, false)) full.push_back(std::move(L));
      for (auto &L : train::MakePyramid(photos[i], 1.25, 100, true)) light.push_back(std::move(L));
    }
    ASSERT_EQ(full.size(), light.size());
    for (size_t i = 0; i < light.size(); i++) {
      EXPECT_TRUE(light[i].I.empty());
      EXPECT_FALSE(full[i].I.empty());
      full[i].avoid = light[i].avoid = {{10, 10, 40, 40}};
    }
    train::TrainSettings st;
    st.family = fam;
    st.stageFeatures = {3, 4, 5};
    st.pool = 60;
    st.negatives = 300;
    st.minNegatives = 20;
    st.threads = 3;
    st.seed = 5;
    std::vector<train::StageLog> logFull, logLight;
    const train::Cascade a = train::Train(st, pos, full, &logFull);
    const train::Cascade b = train::Train(st, pos, light, &logLight);
    ASSERT_FALSE(a.stages.empty()) << fam;
    deepest = std::max(deepest, a.stages.size());
    ASSERT_EQ(a.stages.size(), b.stages.size()) << fam;
    for (size_t s = 0; s < a.stages.size(); s++) {
      EXPECT_EQ(a.stages[s].threshold, b.stages[s].threshold) << fam << " stage " << s;
      ASSERT_EQ(a.stages[s].features.size(), b.stages[s].features.size());
      for (size_t f = 0; f < a.stages[s].features.size(); f++)
        EXPECT_TRUE(a.stages[s].features[f].table == b.stages[s].features[f].table) << fam << " " << s << " " << f;
      EXPECT_EQ(logFull[s].minedFrom, logLight[s].minedFrom) << fam << " stage " << s;
      EXPECT_EQ(logFull[s].negatives, logLight[s].negatives) << fam << " stage " << s;
    }
    // The face's square was never scanned: fewer windows than the levels hold without it.
    std::vector<train::ScanLevel> open;
    for (auto &L : light) {
      train::ScanLevel o = L;
      o.avoid.clear();
      open.push_back(std::move(o));
    }
    std::vector<train::StageLog> logOpen;
    train::TrainSettings one = st;
    one.stageFeatures = {3};
    train::Train(one, pos, open, &logOpen);
    ASSERT_FALSE(logOpen.empty());
    EXPECT_GT(logOpen[0].minedFrom, logLight[0].minedFrom) << fam;
  }
  EXPECT_GE(deepest, 2u);
}

TEST(GivenNegatives, EachStageLearnsFromThoseTheCascadeStillPasses) {
  // Negatives given as windows (the detector's own false faces) in place of mining, here the
  // positives' pattern at a weaker contrast, so that one stage rejects only part of them: each stage
  // learns from those the cascade so far still passes, at most `negatives` of them, and no
  // picture is scanned; given negatives that the first stages already reject end the training.
  std::mt19937 prng(11);
  auto window = [&](bool face) {
    train::Grey g;
    g.w = g.h = train::kWin;
    g.px.resize(size_t(g.w) * size_t(g.h));
    for (int y = 0; y < g.h; y++)
      for (int x = 0; x < g.w; x++)
        g.px[size_t(y * g.w + x)] =
            uint8_t((y < 9 ? (face ? 60 : 45) : 20) + (x > 4 && x < 15 ? 20 : 0) + prng() % 160);
    return train::SampleSquare(g, 0, 0, train::kWin);
  };
  std::vector<train::Window> pos, neg;
  for (int i = 0; i < 80; i++) pos.push_back(window(true));
  for (int i = 0; i < 150; i++) neg.push_back(window(false));
  for (train::Family fam : {train::kLutHaar, train::kSparse}) {
    train::TrainSettings st;
    st.family = fam;
    st.stageFeatures = {2, 2};
    st.pool = 60;
    st.negatives = 120;  // fewer than given: the first stage takes a random 120
    st.minNegatives = 10;
    st.threads = 2;
    st.seed = 5;
    st.fixedNegatives = neg;
    std::vector<train::StageLog> log;
    const train::Cascade c = train::Train(st, pos, {}, &log);
    ASSERT_EQ(c.stages.size(), 2u) << fam;
    EXPECT_EQ(log[0].minedFrom, 150) << fam;
    EXPECT_EQ(log[0].negatives, 120) << fam;
    train::Cascade first = c;
    first.stages.resize(1);
    int passFirst = 0, passBoth = 0;
    for (const train::Window &w : neg) {
      passFirst += train::Passes(first, train::SrcOf(w)) == 1;
      passBoth += train::Passes(c, train::SrcOf(w)) == 2;
    }
    EXPECT_LT(passFirst, 150) << fam;
    EXPECT_EQ(log[1].negatives, std::min(passFirst, 120)) << fam;
    EXPECT_LT(passBoth, passFirst) << fam;
    int kept = 0;
    for (const train::Window &w : pos) kept += train::Passes(c, train::SrcOf(w)) == 2;
    EXPECT_GE(kept, 76) << fam;  // each stage keeps 0.997 of the positives it is given

    // Boosting after that cascade on only the negatives it already rejects: nothing to learn from.
    std::vector<train::Window> rejected;
    for (const train::Window &w : neg)
      if (train::Passes(c, train::SrcOf(w)) < 2) rejected.push_back(w);
    train::TrainSettings after = st;
    after.init = c;
    after.stageFeatures = {3};
    after.fixedNegatives = rejected;
    std::vector<train::StageLog> log2;
    EXPECT_EQ(train::Train(after, pos, {}, &log2).stages.size(), 2u) << fam;
  }
}

// Writes a grey picture as sp-detect --verified-windows writes a window (binary PGM).
void WritePgm(const std::string &path, const train::Grey &g) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "P5\n%d %d\n255\n", g.w, g.h);
  std::fwrite(g.px.data(), 1, g.px.size(), f);
  std::fclose(f);
}

train::Grey Flat(int side) {
  train::Grey g;
  g.w = g.h = side;
  g.px.assign(size_t(side) * size_t(side), 90);
  return g;
}

TEST(GivenNegatives, TheDetectorsVerificationWindowsReadFromTheirList) {
  // Windows as the detector's verifier passed them, at their own sides, listed with the face each
  // passed for: each is framed as a 20 x 20 window over its whole picture, kept when the cascade
  // passes it, and its face numbered in the order first kept (a face none of whose windows is
  // kept takes no number). Bad lists and pictures are refused.
  const std::string dir = ::testing::TempDir();
  const train::Grey a24 = Textured(24, 24), b29 = Textured(29, 29), a20 = Textured(20, 20), flat = Flat(35);
  WritePgm(dir + "vw_a24.pgm", a24);
  WritePgm(dir + "vw_b29.pgm", b29);
  WritePgm(dir + "vw_a20.pgm", a20);
  WritePgm(dir + "vw_flat.pgm", flat);
  WritePgm(dir + "vw_wide.pgm", Textured(30, 24));
  WritePgm(dir + "vw_small.pgm", Textured(16, 16));
  const std::string list = dir + "vw_list.txt";
  {
    std::ofstream out(list);
    out << dir << "vw_flat.pgm c.jpg#0 c.jpg 1 9 35\n"  // no variance: the cascade fails it
        << dir << "vw_a24.pgm a.jpg#0 a.jpg 1 12 24\n"
        << "\n"
        << dir << "vw_b29.pgm b.jpg#0 b.jpg 3 10 29\n"
        << dir << "vw_a20.pgm a.jpg#0 a.jpg 1 11 20\n";
  }
  train::Cascade all;  // one stage of no feature that every window with variance passes
  all.stages.resize(1);
  all.stages[0].threshold = -1;
  train::WindowNegatives wn;
  std::string err;
  ASSERT_TRUE(train::ReadWindowNegatives(list, all, &wn, &err)) << err;
  EXPECT_EQ(wn.read, 4u);
  EXPECT_EQ(wn.faces, 2u);
  ASSERT_EQ(wn.windows.size(), 3u);
  EXPECT_EQ(wn.bag, (std::vector<int>{0, 1, 0}));
  EXPECT_TRUE(wn.windows[0].px == train::SampleSquare(a24, 0, 0, 24).px);
  EXPECT_TRUE(wn.windows[1].px == train::SampleSquare(b29, 0, 0, 29).px);
  EXPECT_TRUE(wn.windows[2].px == train::SampleSquare(a20, 0, 0, 20).px) << "framed as the positives are";
  EXPECT_EQ(wn.windows[2].inv, train::SampleSquare(a20, 0, 0, 20).inv);

  // A cascade that rejects everything keeps none, and numbers no face.
  train::Cascade none;
  none.stages.resize(1);
  train::WindowNegatives nothing;
  ASSERT_TRUE(train::ReadWindowNegatives(list, none, &nothing, &err)) << err;
  EXPECT_EQ(nothing.read, 4u);
  EXPECT_TRUE(nothing.windows.empty());
  EXPECT_EQ(nothing.faces, 0u);

  const struct {
    const char *line;
  } bad[] = {{"vw_a24.pgm\n"}, {"vw_wide.pgm w.jpg#0\n"}, {"vw_small.pgm s.jpg#0\n"}, {"vw_missing.pgm m.jpg#0\n"}};
  for (const auto &b : bad) {
    SCOPED_TRACE(b.line);
    {
      std::ofstream out(list);
      out << dir << b.line;
    }
    train::WindowNegatives refused;
    EXPECT_FALSE(train::ReadWindowNegatives(list, all, &refused, &err));
    EXPECT_FALSE(err.empty());
  }
  EXPECT_FALSE(train::ReadWindowNegatives(dir + "vw_no_list.txt", all, &wn, &err));
}

TEST(NegativesInBags, WeightsFollowEachBagsLoss) {
  // Bag 0 holds one window, bag 1 three, bag 2 two. Each bag's windows share total * L / B, L the
  // power mean of exp(sharp * s / Q) to the power 1 / sharp, in proportion to exp(sharp * s / Q).
  const std::vector<int> bag = {0, 1, 1, 1, 2, 2};
  const double Q = 2048;
  struct Case {
    const char *what;
    double sharp;
    std::vector<int32_t> sums;
  } cases[] = {
      {"at the start", 4, {0, 0, 0, 0, 0, 0}},
      {"windows' own losses", 1, {2048, -2048, 0, 4096, 100, -100}},
      {"sharper", 4, {2048, -2048, 0, 4096, 100, -100}},
      {"nearly the best window", 64, {2048, -2048, 0, 4096, 100, -100}},
      {"sums far beyond exp's range", 8, {400000, -400000, 390000, 410000, -410000, -409000}},
  };
  for (const Case &c : cases) {
    std::vector<double> wt(bag.size());
    train::BagWeights(bag, 3, c.sums.data(), Q, c.sharp, 0.5, wt.data());
    for (size_t b = 0; b < 3; b++) {
      // The bag's total from its definition (shifted by its largest exponent for the far sums).
      double top = -1e300, mean = 0, n = 0, total = 0;
      for (size_t j = 0; j < bag.size(); j++)
        if (size_t(bag[j]) == b) top = std::max(top, c.sharp * c.sums[j] / Q), n++;
      for (size_t j = 0; j < bag.size(); j++)
        if (size_t(bag[j]) == b) mean += std::exp(c.sharp * c.sums[j] / Q - top) / n, total += wt[j];
      const double want = 0.5 / 3 * std::exp((top + std::log(mean)) / c.sharp);
      EXPECT_NEAR(total / want, 1.0, 1e-9) << c.what << " bag " << b;
      // Within the bag, in proportion to exp(sharp * s / Q).
      for (size_t j = 0; j < bag.size(); j++) {
        ASSERT_TRUE(std::isfinite(wt[j]) && wt[j] >= 0) << c.what << " window " << j;
        for (size_t k = 0; k < bag.size(); k++) {
          if (bag[j] != int(b) || bag[k] != int(b) || wt[j] == 0 || wt[k] == 0) continue;
          EXPECT_NEAR(wt[j] / wt[k], std::exp(c.sharp * (c.sums[j] - c.sums[k]) / Q), 1e-9 * wt[j] / wt[k])
              << c.what << " windows " << j << ", " << k;
        }
      }
    }
  }
  // At the start every bag weighs the same, whatever its number of windows.
  std::vector<double> wt(bag.size());
  const std::vector<int32_t> zero(bag.size(), 0);
  train::BagWeights(bag, 3, zero.data(), Q, 4, 0.5, wt.data());
  EXPECT_DOUBLE_EQ(wt[0], 0.5 / 3);
  EXPECT_DOUBLE_EQ(wt[1] + wt[2] + wt[3], 0.5 / 3);
  EXPECT_DOUBLE_EQ(wt[4], wt[5]);
  // Sharp: a bag weighs about as its best window would alone.
  const std::vector<int32_t> spread = {0, 0, -8192, 2048, 0, 0};
  train::BagWeights(bag, 3, spread.data(), Q, 64, 0.5, wt.data());
  EXPECT_NEAR((wt[1] + wt[2] + wt[3]) / (0.5 / 3 * std::exp(1.0)), 1.0, 0.02);
  EXPECT_GT(wt[3], 1000 * (wt[1] + wt[2]));
}

TEST(NegativesInBags, AStageTakesTheFewWindowsOfAFalseFace) {
  // Two false faces: one of many windows, faces of a weaker contrast that no short stage tells from
  // faces, and one of a few, faces whose left eye sits between the eyes (the same rows, the same
  // pixels: only a feature over the eyes tells them from faces). Each window weighing alone, a
  // stage of three features spends itself on the many and the few pass it whole; weighed by their
  // false face, the same stage rejects every window of the few and keeps the positives it would keep
  // without bags. (LUT Haar, the verifier's family.)
  std::mt19937 prng(17);
  auto window = [&](int kind) {  // 0 face, 1 weaker contrast, 2 left eye moved
    train::Grey g;
    g.w = g.h = train::kWin;
    g.px.resize(size_t(g.w) * size_t(g.h));
    for (int y = 0; y < g.h; y++)
      for (int x = 0; x < g.w; x++) {
        const int left = kind == 2 ? 8 : 3;
        const bool eye = y >= 3 && y < 6 && ((x >= left && x < left + 4) || (x >= 13 && x < 17));
        const bool bright = y < 9 && !eye;
        g.px[size_t(y * g.w + x)] = uint8_t((bright ? (kind == 1 ? 110 : 140) : 70) + prng() % 50);
      }
    return train::SampleSquare(g, 0, 0, train::kWin);
  };
  std::vector<train::Window> pos, neg;
  std::vector<int> bag;
  for (int i = 0; i < 200; i++) pos.push_back(window(0));
  for (int i = 0; i < 300; i++) neg.push_back(window(1)), bag.push_back(7);
  for (int i = 0; i < 4; i++) neg.push_back(window(2)), bag.push_back(3);
  train::TrainSettings st;
  st.family = train::kLutHaar;
  st.stageFeatures = {3};
  st.pool = 200;
  st.minNegatives = 2;
  st.threads = 2;
  st.seed = 5;
  st.fixedNegatives = neg;
  auto passing = [&](const train::Cascade &c, size_t from, size_t to) {
    int n = 0;
    for (size_t i = from; i < to; i++) n += train::Passes(c, train::SrcOf(neg[i])) == 1;
    return n;
  };
  std::vector<train::StageLog> plainLog, bagLog;
  const train::Cascade plain = train::Train(st, pos, {}, &plainLog);
  st.fixedNegativeBag = bag;
  const train::Cascade bagged = train::Train(st, pos, {}, &bagLog);
  ASSERT_EQ(plain.stages.size(), 1u);
  ASSERT_EQ(bagged.stages.size(), 1u);
  EXPECT_EQ(passing(plain, 300, 304), 4);  // the few pass whole without bags
  EXPECT_EQ(passing(bagged, 300, 304), 0);  // and fail whole with them
  EXPECT_GT(passing(plain, 0, 300), 0);  // the many keep windows either way
  EXPECT_GT(passing(bagged, 0, 300), 0);
  EXPECT_EQ(plainLog[0].bags, 0);
  EXPECT_EQ(bagLog[0].bags, 2);
  EXPECT_EQ(bagLog[0].bagsLeft, 1);
  int kept = 0;
  for (const train::Window &w : pos) kept += train::Passes(bagged, train::SrcOf(w)) == 1;
  EXPECT_GE(kept, 199);  // the positives' hit rate as without bags
  // A bag the first stage rejects whole is no negative of the next: a second stage learns from the
  // windows of the false face that is left, one bag.
  st.stageFeatures = {3, 3};
  std::vector<train::StageLog> twoLog;
  const train::Cascade two = train::Train(st, pos, {}, &twoLog);
  ASSERT_EQ(twoLog.size(), 2u);
  EXPECT_EQ(twoLog[1].bags, 1);
  EXPECT_EQ(twoLog[1].negatives, passing(bagged, 0, 300));
}

// The rule written out: the highest threshold at which all but floor((1 - minHit) * bags) bags keep
// min(hold, their windows) windows with sums above it, found by trying every threshold.
int32_t BagThresholdByTrial(const std::vector<int32_t> &sums, const std::vector<int> &bag, int hold, double minHit) {
  std::vector<int> ids(bag);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const int need = int(ids.size()) - int(std::floor((1 - minHit) * double(ids.size())));
  const int32_t lo = *std::min_element(sums.begin(), sums.end()) - 2;
  const int32_t hi = *std::max_element(sums.begin(), sums.end()) + 2;
  int32_t best = lo;
  for (int32_t t = lo; t <= hi; t++) {
    int pass = 0;
    for (int id : ids) {
      int n = 0, above = 0;
      for (size_t j = 0; j < bag.size(); j++)
        if (bag[j] == id) n++, above += sums[j] > t;
      pass += above >= std::min(n, hold);
    }
    if (pass >= need) best = t;
  }
  return best;
}

TEST(PositivesInBags, TheThresholdKeepsEnoughWindowsOfEachFace) {
  struct Case {
    const char *what;
    std::vector<int32_t> sums;
    std::vector<int> bag;
    int hold;
    double minHit;
    int32_t want;  // by hand
  } cases[] = {
      // Each face keeps 3 of its 4 windows: the threshold sits under the weakest face's third best.
      {"three of four", {50, 40, 30, -90, 80, 70, 60, 55, 20, 25, 35, 45}, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, 3, 1, 24},
      // Windows alone, hold 1: the lowest sum less one, as for windows not in bags.
      {"windows alone", {50, 40, 30, -90, 80}, {0, 1, 2, 3, 4}, 1, 1, -91},
      // A face with fewer windows than asked keeps all it has.
      {"fewer than asked", {100, 90, 80, 70, 60, 5, 300}, {0, 0, 0, 0, 0, 1, 1}, 4, 1, 4},
      // Two faces of ten may be given up at 0.8 (the floor of 1.99...: one): the weakest is passed over.
      {"one of ten given up", {-500, -400, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
       {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9}, 2, 0.8, 9},
      // Ties: every face at its score passes (sums above the threshold, not at it).
      {"ties", {7, 7, 7, 7, 7, 7}, {4, 4, 9, 9, 2, 2}, 2, 1, 6},
      // Ids need not be dense nor the windows grouped.
      {"ids scattered", {3, 100, 4, 99, 5, 98}, {42, 7, 42, 7, 42, 7}, 2, 1, 3},
  };
  for (const Case &c : cases) {
    int kept = -1;
    const int32_t thr = train::BagThreshold(c.sums, c.bag, c.hold, c.minHit, &kept);
    EXPECT_EQ(thr, c.want) << c.what;
    EXPECT_EQ(thr, BagThresholdByTrial(c.sums, c.bag, c.hold, c.minHit)) << c.what;
    std::vector<int> ids(c.bag);
    std::sort(ids.begin(), ids.end());
    const int bags = int(std::unique(ids.begin(), ids.end()) - ids.begin());
    EXPECT_GE(kept, bags - int(std::floor((1 - c.minHit) * bags))) << c.what;
  }
  // Random cases against the rule by trial, and the rule for windows alone.
  std::mt19937 rng(3);
  for (int k = 0; k < 300; k++) {
    const int faces = 1 + int(rng() % 12), hold = 1 + int(rng() % 6);
    std::vector<int32_t> sums;
    std::vector<int> bag;
    for (int f = 0; f < faces; f++)
      for (int n = 1 + int(rng() % 9); n > 0; n--) sums.push_back(int32_t(rng() % 200) - 100), bag.push_back(f * 3);
    const double minHit = k % 3 == 0 ? 1.0 : (k % 3 == 1 ? 0.9 : 0.75);
    EXPECT_EQ(train::BagThreshold(sums, bag, hold, minHit), BagThresholdByTrial(sums, bag, hold, minHit)) << k;
    std::vector<int> alone(sums.size());
    for (size_t j = 0; j < alone.size(); j++) alone[j] = int(j);
    std::vector<int32_t> sorted(sums);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(train::BagThreshold(sums, alone, 1, minHit), sorted[size_t(std::floor((1 - minHit) * double(sums.size())))] - 1)
        << k;
  }
}

TEST(PositivesInBags, AStageRisesAboveTheWeakFramingsOfEachFace) {
  // Each face is framed eight times: six framings show it at full contrast, two at a weaker one,
  // as faint as the negatives (the same pattern at the weaker contrast). Keeping every window, a
  // stage's threshold must pass the weak framings and with them nearly every negative; keeping five
  // windows of each face, it rises above them and rejects most negatives, and every face still
  // keeps five windows.
  std::mt19937 prng(23);
  auto window = [&](bool strong) {
    train::Grey g;
    g.w = g.h = train::kWin;
    g.px.resize(size_t(g.w) * size_t(g.h));
    for (int y = 0; y < g.h; y++)
      for (int x = 0; x < g.w; x++) {
        const bool eye = y >= 3 && y < 6 && ((x >= 3 && x < 7) || (x >= 13 && x < 17));
        const bool bright = y < 9 && !eye;
        g.px[size_t(y * g.w + x)] = uint8_t((bright ? (strong ? 150 : 110) : 70) + prng() % 50);
      }
    return train::SampleSquare(g, 0, 0, train::kWin);
  };
  std::vector<train::Window> pos, neg;
  std::vector<int> bag;
  for (int f = 0; f < 60; f++)
    for (int i = 0; i < 8; i++) pos.push_back(window(i < 6)), bag.push_back(f);
  for (int i = 0; i < 300; i++) neg.push_back(window(false));
  train::TrainSettings st;
  st.family = train::kLutHaar;
  st.stageFeatures = {3};
  st.pool = 200;
  st.minHit = 1;
  st.maxFalse = 0.0;  // every feature of the stage
  st.minNegatives = 2;
  st.threads = 2;
  st.seed = 5;
  st.fixedNegatives = neg;
  auto passing = [](const train::Cascade &c, const std::vector<train::Window> &w) {
    std::vector<int> p;
    for (const train::Window &x : w) p.push_back(train::Passes(c, train::SrcOf(x)) == int(c.stages.size()));
    return p;
  };
  std::vector<train::StageLog> plainLog, bagLog;
  const train::Cascade plain = train::Train(st, pos, {}, &plainLog);
  st.positiveBag = bag;
  st.positiveHold = 5;
  const train::Cascade bagged = train::Train(st, pos, {}, &bagLog);
  // Without bags the stage keeps every window, weak framings and so nearly every negative: it is
  // dropped as one that passes everything.
  EXPECT_TRUE(plain.stages.empty());
  EXPECT_TRUE(plainLog.empty());
  // With them it holds and rejects most negatives ...
  ASSERT_EQ(bagged.stages.size(), 1u);
  ASSERT_EQ(bagLog.size(), 1u);
  const std::vector<int> bagPos = passing(bagged, pos), bagNeg = passing(bagged, neg);
  EXPECT_LT(std::count(bagNeg.begin(), bagNeg.end(), 1), 60);
  // ... while every face keeps at least five windows, the weak framings mostly given up.
  for (int f = 0; f < 60; f++) {
    int kept = 0;
    for (int i = 0; i < 8; i++) kept += bagPos[size_t(f * 8 + i)];
    EXPECT_GE(kept, 5) << "face " << f;
  }
  EXPECT_EQ(bagLog[0].faces, 60);
  EXPECT_EQ(bagLog[0].facesKept, 60);
  EXPECT_GT(bagLog[0].trainHit, 0.7);
  EXPECT_LT(bagLog[0].trainHit, 0.9);
  // A face whose windows are all weak keeps all five it has as long as the stage keeps every face:
  // the threshold falls to them.
  std::vector<train::Window> weak(pos);
  std::vector<int> weakBag(bag);
  for (int i = 0; i < 5; i++) weak.push_back(window(false)), weakBag.push_back(60);
  st.positiveBag = weakBag;
  std::vector<train::StageLog> weakLog;
  const train::Cascade low = train::Train(st, weak, {}, &weakLog);
  ASSERT_EQ(low.stages.size(), 1u);
  const std::vector<int> lowPos = passing(low, weak);
  EXPECT_EQ(std::count(lowPos.end() - 5, lowPos.end(), 1), 5);
  EXPECT_EQ(weakLog[0].facesKept, 61);
}


}  // namespace
