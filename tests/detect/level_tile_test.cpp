// A pyramid level built a tile at a time: each tile's grey pixels are the whole level's (its frame
// included), its box means those of the whole level wherever the box lies in the tile, and every
// search window lying in the tile gets the same normalisation, stage results and confidence from
// the sparse cascade as in the whole level, at every rotation: the pieces a search of a level
// wider than its buffers is cut into see what the whole level shows. The references are the whole
// zoom framed by hand and boxes summed pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fd_cascade.h"
#include "fd_engine.h"
#include "photo_decode.h"

namespace {

struct Grey {
  int w = 0, h = 0;
  std::vector<MByte> px;
};

// The sample portrait's luma: a face and its surroundings, so that windows pass many stages.
Grey PortraitGrey() {
  photo::Rgba src;
  std::string err;
  Grey g;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) return g;
  g.w = src.width;
  g.h = src.height;
  g.px.resize(size_t(g.w) * g.h);
  for (size_t i = 0; i < g.px.size(); i++) {
    const uint8_t *p = &src.px[i * 4];
    g.px[i] = MByte((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
  }
  return g;
}

// The whole framed level: the zoom of the grey image, its border pixels repeated FRAME times.
struct WholeLevel {
  int W = 0, H = 0;  // with the frame
  std::vector<MByte> px;
  MByte at(int x, int y) const { return px[size_t(y) * W + x]; }
  // The box mean of plane l at (x, y): the 2^l square from there, cut at the level's edge.
  MByte mean(int l, int x, int y) const {
    const int z = 1 << l;
    int s = 0;
    for (int j = y; j < std::min(y + z, H); j++)
      for (int i = x; i < std::min(x + z, W); i++) s += at(i, j);
    return MByte(s >> (2 * l));
  }
};

WholeLevel Reference(const Grey &g, double scale, int lw0, int lh0, int frame) {
  std::vector<MByte> zoom(size_t(lw0) * lh0);
  fd_zoom_channel_bilinear(g.px.data(), g.w, 1, g.w, g.h, zoom.data(), lw0, lw0, lh0, scale);
  WholeLevel r;
  r.W = lw0 + 2 * frame;
  r.H = lh0 + 2 * frame;
  r.px.resize(size_t(r.W) * r.H);
  for (int y = 0; y < r.H; y++)
    for (int x = 0; x < r.W; x++) {
      const int sx = std::clamp(x - frame, 0, lw0 - 1), sy = std::clamp(y - frame, 0, lh0 - 1);
      r.px[size_t(y) * r.W + x] = zoom[size_t(sy) * lw0 + sx];
    }
  return r;
}

// A tile's buffers sized exactly for it (planes back to back, integrals 512 entries wide as the
// sparse cascade reads them), so that a write or read past them is caught by the sanitizers.
struct TileBuffers {
  int w, h;
  std::vector<MByte> planes;
  std::vector<MWord> sum;
  std::vector<MDWord> sq;
  AfImage levels[4], sumImg, sqImg;
  AfImage *lp[4];
  TileBuffers(int w_, int h_) : w(w_), h(h_), planes(size_t(w_) * h_ * 4), sum(512 * size_t(h_ + 1)), sq(512 * size_t(h_ + 1)) {
    for (int l = 0; l < 4; l++) {
      levels[l] = {AF_IMAGE_TAG, w, h, AF_DEPTH_8U, 1, w, planes.data() + size_t(l) * w * h};
      lp[l] = &levels[l];
    }
    sumImg = {AF_IMAGE_TAG, 512, h + 1, AF_DEPTH_16S, 1, 1024, reinterpret_cast<MByte *>(sum.data())};
    sqImg = {AF_IMAGE_TAG, 512, h + 1, AF_DEPTH_32S, 1, 2048, reinterpret_cast<MByte *>(sq.data())};
  }
  MByte at(int l, int x, int y) const { return planes[size_t(l) * w * h + size_t(y) * w + x]; }
};

TEST(LevelTile, PixelsAndBoxMeansAreTheWholeLevels) {
  const Grey g = PortraitGrey();
  ASSERT_GT(g.w, 0);
  const struct {
    double scale;
    int frame;
    int x0, y0, w, h;
    const char *what;
  } cases[] = {
      {1.05, 6, 0, 0, 0, 0, "the whole level as one tile"},
      {1.05, 0, 0, 0, 0, 0, "the whole unframed level"},
      {0.8, 6, 0, 0, 130, -1, "a strip at the left edge of a level wider than 511 pixels"},
      {0.8, 6, 120, 0, 130, -1, "a strip in the middle of it"},
      {0.8, 6, -130, 0, 130, -1, "the strip ending at its last column"},
      {0.8, 0, -13, 40, 13, 90, "a tile narrower than a window at its right edge, unframed"},
      {1.3, 6, 0, 0, 4, 300, "a strip wholly inside the left frame"},
      {1.3, 6, -5, -3, 5, 3, "a tile wholly inside the bottom right corner of the frame"},
      {1.3, 6, 3, 2, 60, 60, "a tile half in the top left frame"},
      {2.7, 6, 11, 7, 19, 1, "a single row"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int lw0 = int(g.w / c.scale), lh0 = int(g.h / c.scale);
    const WholeLevel ref = Reference(g, c.scale, lw0, lh0, c.frame);
    const int x0 = c.x0 < 0 ? ref.W + c.x0 : c.x0, y0 = c.y0 < 0 ? ref.H + c.y0 : c.y0;
    const int tw = c.w > 0 ? c.w : ref.W - x0, th = c.h > 0 ? c.h : ref.H - y0;
    ASSERT_LE(tw, 511);
    TileBuffers b(tw, th);
    const FdLevelSource src{g.px.data(), g.w, g.w, g.h, c.scale, lw0, lh0, c.frame};
    const FdLevelTile tile{x0, y0, tw, th};
    ASSERT_EQ(fd_build_level_tile(&src, &tile, b.lp, &b.sumImg, &b.sqImg), MOK);
    int wrong = 0;
    for (int y = 0; y < th; y++)
      for (int x = 0; x < tw; x++) {
        wrong += b.at(0, x, y) != ref.at(x0 + x, y0 + y);
        for (int l = 1; l < 4; l++) {
          // Boxes the tile's edge cuts are the whole level's only where the level ends there too.
          const int z = 1 << l;
          const bool inX = x + z <= tw || x0 + tw == ref.W, inY = y + z <= th || y0 + th == ref.H;
          if (inX && inY) wrong += b.at(l, x, y) != ref.mean(l, x0 + x, y0 + y);
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(LevelTile, RefusesTilesOffTheLevelAndBuffersTooSmall) {
  const Grey g = PortraitGrey();
  ASSERT_GT(g.w, 0);
  const int lw0 = 200, lh0 = 150;
  const FdLevelSource src{g.px.data(), g.w, g.w, g.h, double(g.w) / lw0, lw0, lh0, 6};
  TileBuffers b(100, 100);
  const FdLevelTile bad[] = {{-1, 0, 50, 50}, {0, -1, 50, 50}, {163, 0, 50, 50}, {0, 113, 50, 50}, {0, 0, 0, 5},
                             {0, 0, 101, 50}, {0, 0, 50, 101}};
  for (const FdLevelTile &t : bad)
    EXPECT_EQ(fd_build_level_tile(&src, &t, b.lp, &b.sumImg, &b.sqImg), MERR_INVALID_PARAM)
        << t.x0 << "," << t.y0 << " " << t.width << "x" << t.height;
  const FdLevelTile corner{112, 62, 100, 100};  // exactly the bottom right of the framed level
  EXPECT_EQ(fd_build_level_tile(&src, &corner, b.lp, &b.sumImg, &b.sqImg), MOK);
  FdLevelSource noGrey = src;
  noGrey.grey = nullptr;
  EXPECT_EQ(fd_build_level_tile(&noGrey, &corner, b.lp, &b.sumImg, &b.sqImg), MERR_INVALID_PARAM);
}

// Window (x, y) of a bound cascade: inverse deviation, then each rotation's result and confidence.
struct Verdict {
  MDWord inv;
  MLong result[4], confidence[4];
  bool operator==(const Verdict &o) const {
    return inv == o.inv && std::equal(result, result + 4, o.result) && std::equal(confidence, confidence + 4, o.confidence);
  }
};

Verdict Judge(const SparseCascade *c, int x, int y) {
  Verdict v{};
  SparseCandidate cand{MDWord(y) << 9 | MDWord(x), 0};
  fpaf_ComputeSparseInvVar_32shift(c, 4, &cand, 1);
  v.inv = cand.invStd;
  for (int r = 0; r < 4; r++) v.result[r] = runSparseClassifier_32shift(c, &cand, r + 1, &v.confidence[r], 0);
  return v;
}

TEST(LevelTile, EveryWindowOfATileIsJudgedAsInTheWholeLevel) {
  const FdModelTables *t = fd_default_model_tables();
  if (t == nullptr || t->sparse[0] == nullptr) GTEST_SKIP() << "the face tables are not compiled in";
  const Grey g = PortraitGrey();
  ASSERT_GT(g.w, 0);
  // A level that fits the cascade's buffers whole (framed, at most 510 wide).
  const double scale = 1.25;
  const int lw0 = int(g.w / scale), lh0 = int(g.h / scale), frame = 6;
  const int W = lw0 + 2 * frame, H = lh0 + 2 * frame;
  ASSERT_LE(W, 510);
  const FdLevelSource src{g.px.data(), g.w, g.w, g.h, scale, lw0, lh0, frame};
  TileBuffers whole(W, H);
  const FdLevelTile all{0, 0, W, H};
  ASSERT_EQ(fd_build_level_tile(&src, &all, whole.lp, &whole.sumImg, &whole.sqImg), MOK);
  SparseCascade *cw = nullptr, *ct = nullptr;
  ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, t->sparse[0], t->sparseBytes[0], 5, &cw), MOK);
  ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, t->sparse[0], t->sparseBytes[0], 5, &ct), MOK);
  ASSERT_EQ(afInitialSparseCascade_32shift(cw, nullptr, &whole.sqImg, &whole.sumImg, whole.levels, 0), MOK);
  ASSERT_EQ(afSetImagesForSparseClassifierCascade(cw, 0, 1.0), MOK);
  const int win = int(cw->W);
  const struct {
    int x0, y0, w, h;
    const char *what;
  } tiles[] = {
      {0, 0, 64, -1, "the first strip, in the frame"},
      {64 - win, 0, 90, -1, "the next strip, overlapping by a window"},
      {-77, 0, 77, -1, "the strip ending at the level's last column"},
      {150, 121, 57, 83, "a tile cut on every side, across the face"},
      {0, -45, 300, 45, "a band at the bottom edge"},
  };
  int passed = 0, compared = 0;
  for (const auto &tc : tiles) {
    SCOPED_TRACE(tc.what);
    const int x0 = tc.x0 < 0 ? W + tc.x0 : tc.x0, y0 = tc.y0 < 0 ? H + tc.y0 : tc.y0;
    const int tw = tc.w > 0 ? tc.w : W - x0, th = tc.h > 0 ? tc.h : H - y0;
    TileBuffers b(tw, th);
    const FdLevelTile tile{x0, y0, tw, th};
    ASSERT_EQ(fd_build_level_tile(&src, &tile, b.lp, &b.sumImg, &b.sqImg), MOK);
    ASSERT_EQ(afInitialSparseCascade_32shift(ct, nullptr, &b.sqImg, &b.sumImg, b.levels, 0), MOK);
    ASSERT_EQ(afSetImagesForSparseClassifierCascade(ct, 0, 1.0), MOK);
    int wrong = 0;
    // Every window along the tile's edges and every third one inside.
    for (int y = 0; y + win <= th; y++)
      for (int x = 0; x + win <= tw; x++) {
        const bool edge = x < 2 || y < 2 || x + win + 2 > tw || y + win + 2 > th;
        if (!edge && (x % 3 != 0 || y % 3 != 0)) continue;
        const Verdict a = Judge(ct, x, y), e = Judge(cw, x0 + x, y0 + y);
        wrong += !(a == e);
        passed += e.result[0] == 1;
        compared++;
      }
    EXPECT_EQ(wrong, 0);
  }
  // The portrait's face passes the screener somewhere, so later stages were compared too.
  EXPECT_GT(passed, 0);
  EXPECT_GT(compared, 10000);
  fpaf_ReleaseSparseCascade(&cw, nullptr);
  fpaf_ReleaseSparseCascade(&ct, nullptr);
}

}  // namespace
