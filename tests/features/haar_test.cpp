// Stump cascades of the feature base: table loading, window evaluation against a brute-force
// evaluator over pixels, and the behaviour of the multi-scale search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cascade_tables.h"
#include "fb_haar.h"
#include "fd_cascade.h"
#include "fb_imgproc.h"

namespace {

// Grey 8-bit image whose header points into its own pixel vector. The header stays valid only
// while px keeps the buffer it had at construction. Rows are widthStep bytes apart, which may be
// more than w.
struct Gray {
  int w, h;
  std::vector<MByte> px;
  AfImage hdr;
  // px is sized as rows of af_image_step bytes, padding included, so at() may use widthStep for
  // every row up to h-1.
  Gray(int w_, int h_) : w(w_), h(h_), px(size_t(af_image_step(w_, 1, AF_DEPTH_8U)) * h_) {
    hdr = {AF_IMAGE_TAG, w, h, AF_DEPTH_8U, 1, af_image_step(w, 1, AF_DEPTH_8U), px.data()};
  }
  MByte &at(int x, int y) { return px[size_t(y) * hdr.widthStep + x]; }
};

// Sum and squared-sum integral images of (w+1) x (h+1) 32-bit cells, packed with no row padding
// (step 4*(w+1) bytes). Both are filled once, from the Gray passed in.
struct Integrals {
  std::vector<int32_t> sum, sq;
  AfImage s, q;
  explicit Integrals(Gray &g) : sum(size_t(g.w + 1) * (g.h + 1)), sq(sum.size()) {
    s = {AF_IMAGE_TAG, g.w + 1, g.h + 1, AF_DEPTH_32S, 1, 4 * (g.w + 1), reinterpret_cast<MByte *>(sum.data())};
    q = {AF_IMAGE_TAG, g.w + 1, g.h + 1, AF_DEPTH_32S, 1, 4 * (g.w + 1), reinterpret_cast<MByte *>(sq.data())};
    // The constructor checks the status with EXPECT, so a failed integral is reported but the test
    // goes on over zeroed tables.
    EXPECT_EQ(afIntegral(&g.hdr, &s, &q), MOK);
  }
};

// Floor of the square root of v. The double estimate can be off by one for large v, so the two
// loops step it down or up until r*r <= v < (r+1)*(r+1). For example, v = 15 gives 3 and v = 16
// gives 4.
uint64_t ISqrt(uint64_t v) {
  uint64_t r = uint64_t(std::sqrt(double(v)));
  while (r * r > v) r--;
  while ((r + 1) * (r + 1) <= v) r++;
  return r;
}

// Brute force over pixels, restating the binding and evaluation rules.
MLong RefRun(const cascade::StumpModel &m, Gray &g, int x, int y, double s, int start) {
  // r is the border offset, and vw x vh is the variance window: the model window less 2, scaled
  // and rounded. For a 20 x 20 model at s = 1.25, r = 1 and vw = vh = int(22.5 + 0.5) = 23.
  const int r = int(s + 0.5), vw = int((m.width - 2) * s + 0.5), vh = int((m.height - 2) * s + 0.5);
  const int64_t area = int64_t(vw) * vh;
  int64_t sm = 0, q = 0;
  for (int yy = r; yy < r + vh; yy++)
    for (int xx = r; xx < r + vw; xx++) {
      sm += g.at(x + xx, y + yy);
      q += g.at(x + xx, y + yy) * g.at(x + xx, y + yy);
    }
  // d is area squared times the variance. A flat window (d <= 0) returns -1 before any stage is
  // looked at.
  const int64_t d = area * q - sm * sm;
  if (d <= 0) return -1;
  // sqrt(d) is area times the standard deviation, so v holds the standard deviation in units of
  // 2^-20. For pixels 0, 0, 2, 2: d = 16, the root is 1024, and 1024 * 4096 / 4 = 2^20, a
  // deviation of 1.
  const int64_t v = int64_t(ISqrt(uint64_t(d) * 65536)) * 4096 / area;
  // The scale is truncated to 1/1024 units. Rectangle coordinates are then scaled with rounding.
  // For s = 1.1, qs = 1126, and x = 5 becomes (5630 + 512) >> 10 = 5.
  const int qs = int(s * 1024);
  // inv is 2^62 / area, truncated, so the rectangle weights below come out near k * 2^20 / area.
  const uint64_t inv = uint64_t(4611686018427387904.0 / double(area));
  for (size_t t = size_t(start); t < m.stages.size(); t++) {
    int64_t stageSum = 0;
    for (const auto &c : m.stages[t].stumps) {
      // A third rectangle takes part only if its width or height is nonzero.
      const int used = (c.rect[2].w || c.rect[2].h) ? 3 : 2;
      int64_t weighted = 0, a0 = 0;
      int64_t weight[3] = {0, 0, 0};
      int64_t sums[3] = {0, 0, 0};
      for (int k = 0; k < used; k++) {
        const auto &rc = c.rect[size_t(k)];
        const int X = (rc.x * qs + 512) >> 10, Y = (rc.y * qs + 512) >> 10;
        const int Wd = (rc.w * qs + 512) >> 10, Ht = (rc.h * qs + 512) >> 10;
        for (int yy = Y; yy < Y + Ht; yy++)
          for (int xx = X; xx < X + Wd; xx++) sums[k] += g.at(x + xx, y + yy);
        if (k == 0) {
          a0 = int64_t(Wd) * Ht;
        } else {
          // Rectangles 1 and 2 get weight 2 or 3 times inv, rounded and shifted down 42 bits. Any
          // stored weight other than 2 counts as 3. With area 324 and weight 2, this gives
          // round(2^21 / 324) = 6473.
          weight[k] = int64_t(((rc.weight == 2 ? 2 : 3) * inv + (uint64_t(1) << 41)) >> 42);
          weighted += weight[k] * Wd * Ht;
        }
      }
      // The first rectangle gets a weight that balances the area-weighted others, with a0/2 added
      // before the integer division. A first rectangle of zero area gets weight 0.
      weight[0] = a0 ? (a0 / 2 - weighted) / a0 : 0;
      uint32_t f = 0;
      // The weighted sum is built in 32-bit unsigned arithmetic, so it wraps modulo 2^32. It is
      // read as a signed int32 in the comparison.
      for (int k = 0; k < used; k++) f += uint32_t(weight[k]) * uint32_t(sums[k]);
      // The stump threshold is scaled by the window's deviation v and shifted down 31 bits.
      const int64_t thr = (int64_t(c.threshold) * v) >> 31;
      stageSum += int32_t(f) < thr ? c.leaf[0] : c.leaf[1];
    }
    // A stage fails when its sum minus its threshold falls below the margin. The result is then
    // -t, so a failure at stage 0 returns 0.
    if (stageSum - m.stages[t].threshold < FB_HAAR_STAGE_MARGIN) return -MLong(t);
  }
  // 1 means every stage from start on passed. If start is at or past the last stage, no stage is
  // run.
  return 1;
}

// Loads random cascades with 2 to 5 stages and two window shapes, checks the loaded fields, then
// damages the bytes.
TEST(FeatureHaarLoad, ConsumesExactlyItsBytesAndRefusesDamage) {
  std::mt19937 rng(4);
  for (int round = 0; round < 4; round++) {
    cascade::StumpModel m = cascade::RandomStump(rng, 2 + round, 12, round % 2 ? 18 : 20, round % 2 ? 13 : 20);
    const std::vector<uint8_t> bytes = cascade::WriteStump(m);
    FbHaarCascade *c = nullptr;
    ASSERT_EQ(zmjb_LoadHidCascade(nullptr, bytes.data(), MLong(bytes.size()), &c), MOK);
    EXPECT_EQ(c->signature, FB_HAAR_SIGNATURE);
    EXPECT_EQ(c->stageCount, MLong(m.stages.size()));
    EXPECT_EQ(c->origWidth, m.width);
    EXPECT_EQ(c->stages[0].count, MLong(m.stages[0].stumps.size()));
    EXPECT_EQ(c->stages[0].twoRects, 1);
    EXPECT_EQ(c->stages[0].classifiers[0].leaf[1], m.stages[0].stumps[0].leaf[1]);
    // Every shorter length must be refused, and the out pointer must be cleared even though it was
    // preset to a non-null value. Round 0 tries every length; later rounds try every 13th.
    for (MLong len = 0; len < MLong(bytes.size()); len += (round == 0 ? 1 : 13)) {
      FbHaarCascade *bad = reinterpret_cast<FbHaarCascade *>(1);
      ASSERT_EQ(zmjb_LoadHidCascade(nullptr, bytes.data(), len, &bad), MERR_INVALID_PARAM) << len;
      ASSERT_EQ(bad, nullptr);
    }
    // One trailing byte is refused too: the loader takes exactly the bytes the model wrote.
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    FbHaarCascade *bad = nullptr;
    EXPECT_EQ(zmjb_LoadHidCascade(nullptr, longer.data(), MLong(longer.size()), &bad), MERR_INVALID_PARAM);
    cascade::StumpModel back;
    std::string why;
    // Reading and writing again must reproduce the bytes exactly.
    ASSERT_TRUE(cascade::ReadStump(bytes.data(), bytes.size(), &back, &why)) << why;
    EXPECT_EQ(cascade::WriteStump(back), bytes);
    // Release clears the caller's pointer.
    zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
    EXPECT_EQ(c, nullptr);
  }
  // A rectangle count above 3 and a rectangle outside the window are refused.
  cascade::StumpModel m = cascade::RandomStump(rng, 1, 1, 20, 20);
  std::vector<uint8_t> b = cascade::WriteStump(m);
  std::vector<uint8_t> many = b;
  // These offsets follow WriteStump's byte layout, so a change to that layout must update them.
  many[7 + 12 + 23] = 4;
  FbHaarCascade *c = nullptr;
  EXPECT_EQ(zmjb_LoadHidCascade(nullptr, many.data(), MLong(many.size()), &c), MERR_INVALID_PARAM);
  std::vector<uint8_t> outside = b;
  outside[7 + 12 + 24 + 1] = 10;  // first rectangle x
  outside[7 + 12 + 24 + 3] = 19;  // and width: past the window's right edge
  EXPECT_EQ(zmjb_LoadHidCascade(nullptr, outside.data(), MLong(outside.size()), &c), MERR_INVALID_PARAM);
  std::vector<uint8_t> noStages = b;
  // Zeroing byte 4 must be refused.
  noStages[4] = 0;
  EXPECT_EQ(zmjb_LoadHidCascade(nullptr, noStages.data(), MLong(noStages.size()), &c), MERR_INVALID_PARAM);
  // A block without the signature is not released.
  FbHaarCascade fake{};
  FbHaarCascade *pf = &fake;
  zmjb_afReleaseHidHaarClassifierCascade(&pf, nullptr);
  EXPECT_EQ(pf, &fake);
  // A null handle pointer must be accepted without a crash.
  zmjb_afReleaseHidHaarClassifierCascade(nullptr, nullptr);
}

// Each window's result must equal RefRun exactly, for six scales and two start stages.
TEST(FeatureHaarRun, WindowsMatchBruteForceAtEveryScale) {
  std::mt19937 rng(8);
  for (int round = 0; round < 4; round++) {
    const int W0 = round % 2 ? 18 : 20, H0 = round % 2 ? 13 : 20;
    cascade::StumpModel m = cascade::RandomStump(rng, 5, 20, W0, H0);
    // Stage 0 keeps its random threshold. Odd stages get 2^38 and even stages 0, so that some
    // windows fail partway through.
    for (size_t t = 1; t < m.stages.size(); t++) m.stages[t].threshold = int64_t(t % 2) << 38;  // reject some
    const std::vector<uint8_t> bytes = cascade::WriteStump(m);
    FbHaarCascade *c = nullptr;
    ASSERT_EQ(zmjb_LoadHidCascade(nullptr, bytes.data(), MLong(bytes.size()), &c), MOK);
    Gray g(90, 70);
    for (int y = 0; y < 70; y++)
      for (int x = 0; x < 90; x++) g.at(x, y) = MByte(128 + 80 * std::sin(x * 0.17 + round) * std::cos(y * 0.11) + rng() % 30);
    for (int x = 30; x < 40; x++) g.at(x, 5) = 255;
    Integrals in(g);
    int outcomes[3] = {0, 0, 0};
    for (double s : {1.0, 1.1, 1.25, 1.6, 2.0, 2.7}) {
      for (int start : {0, 2}) {
        ASSERT_EQ(zmjb_afSetImagesForHaarClassifierCascade(c, &in.s, &in.q, s, start), MOK);
        // The bound width is the model width scaled and rounded: 18 at s = 2.7 gives 49.
        EXPECT_EQ(c->width, int(s * W0 + 0.5));
        // The 2-pixel border is added, and the loops keep x + ww and y + wh inside the 90 x 70
        // image.
        const int ww = int(W0 * s + 0.5) + 2, wh = int(H0 * s + 0.5) + 2;
        for (int y = 0; y + wh < 70; y += 3)
          for (int x = 0; x + ww < 90; x += 4) {
            const MLong r = zmjb_afRunHaarClassifierCascadeSimple(c, x, y, start);
            ASSERT_EQ(r, RefRun(m, g, x, y, s, start)) << "scale " << s << " at " << x << "," << y;
            // Results are bucketed by value: 1 is accepted, -1 is flat or failed at stage 1, and
            // anything else failed at another stage.
            outcomes[r == 1 ? 0 : (r == -1 ? 1 : 2)]++;
          }
      }
    }
    // At least one window must fail at a stage other than 1, so the changed thresholds are shown
    // to take effect.
    EXPECT_GT(outcomes[2], 0) << outcomes[0] << " " << outcomes[1];
    zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
  }
}

TEST(FeatureHaarRun, FlatWindowsUnboundStagesAndRoots) {
  std::mt19937 rng(9);
  cascade::StumpModel m = cascade::RandomStump(rng, 4, 5, 20, 20);
  const std::vector<uint8_t> bytes = cascade::WriteStump(m);
  FbHaarCascade *c = nullptr;
  ASSERT_EQ(zmjb_LoadHidCascade(nullptr, bytes.data(), MLong(bytes.size()), &c), MOK);
  Gray g(40, 40);
  std::memset(g.px.data(), 100, g.px.size());
  Integrals in(g);
  // Before any binding, running returns -1.
  EXPECT_EQ(zmjb_afRunHaarClassifierCascadeSimple(c, 0, 0, 0), -1);  // nothing bound yet
  ASSERT_EQ(zmjb_afSetImagesForHaarClassifierCascade(c, &in.s, &in.q, 1.0, 2), MOK);
  EXPECT_EQ(zmjb_afRunHaarClassifierCascadeSimple(c, 0, 0, 2), -1);  // flat
  EXPECT_EQ(zmjb_afRunHaarClassifierCascadeSimple(c, 0, 0, 0), -1);  // stages 0 and 1 are not bound
  // Starting at the stage count runs nothing and returns 1, even though the window is flat.
  EXPECT_EQ(zmjb_afRunHaarClassifierCascadeSimple(c, 0, 0, 4), 1);   // start at the end
  // At scale 1 the window is 22 wide, and 25 + 22 passes the image's 40 columns.
  EXPECT_EQ(zmjb_afRunHaarClassifierCascadeSimple(c, 25, 0, 2), -1);  // window leaves the image
  // A scale of 0 is refused.
  EXPECT_EQ(zmjb_afSetImagesForHaarClassifierCascade(c, &in.s, &in.q, 0.0, 0), MERR_INVALID_PARAM);
  zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
  // The arguments are the low and high 32-bit halves, so the value is 2^32 and its root is 65536.
  EXPECT_EQ(zmjb_afSqrt64(0, 1), 65536);
  for (uint64_t d : {1ull, 2ull, 12345678ull, (1ull << 44) - 1, 1ull << 44, (1ull << 50) + 77})
    if (d < (1ull << 47)) {
      // fb_sqrt_scaled(d) is the floor of sqrt(d * 2^16). Only d below 2^47 is compared here, so d
      // << 16 stays below 2^63.
      EXPECT_EQ(uint64_t(fb_sqrt_scaled(MInt64(d))), ISqrt(d << 16)) << d;
    }
  // At 2^60 the root is exactly 2^38, and one less gives 2^38 - 1.
  EXPECT_EQ(fb_sqrt_scaled(MInt64(1) << 60), MInt64(1) << 38);
  EXPECT_EQ(fb_sqrt_scaled((MInt64(1) << 60) - 1), (MInt64(1) << 38) - 1);
}

// The table pins the edges of the match against a 50 x 50 object at (100, 100). The x offset may
// be up to 10 but not 11, the y offset -10 but not -11, and the size 42 to 60 but not 41 or 61.
TEST(FeatureHaarSearch, IsEqual) {
  DetectedObject a = {0, 100, 100, 50, 50, 0, 0};
  struct Case {
    MLong x, y, w;
    bool same;
  } cases[] = {{110, 90, 50, true}, {111, 100, 50, false}, {100, 89, 50, false},
               {100, 100, 60, true}, {100, 100, 61, false}, {100, 100, 42, true}, {100, 100, 41, false}};
  for (const Case &c : cases) {
    DetectedObject b = {0, c.x, c.y, c.w, c.w, 0, 0};
    EXPECT_EQ(is_equal(&a, &b, nullptr) != 0, c.same) << c.x << "," << c.y << " " << c.w;
  }
}

// A cascade that accepts every window with variance.
cascade::StumpModel AcceptAll(std::mt19937 &rng, int stages) {
  cascade::StumpModel m = cascade::RandomStump(rng, stages, 3, 20, 20);
  for (auto &st : m.stages) {
    for (auto &c : st.stumps) c.leaf[0] = c.leaf[1] = int64_t(1) << 40;
    st.threshold = 0;
  }
  return m;
}

TEST(FeatureHaarSearch, RefusalsAndUniformImages) {
  std::mt19937 rng(10);
  cascade::StumpModel m = cascade::RandomStump(rng, 4, 6, 20, 20);
  const std::vector<uint8_t> bytes = cascade::WriteStump(m);
  FbHaarCascade *c = nullptr;
  ASSERT_EQ(zmjb_LoadHidCascade(nullptr, bytes.data(), MLong(bytes.size()), &c), MOK);
  AfMemStorage *st = afCreateMemStorage(0, nullptr);
  MLong found = 7;
  Gray small(80, 41);
  // Even a refused search resets found to 0.
  EXPECT_EQ(zmjb_afHaarDetectObjects(nullptr, &small.hdr, nullptr, c, st, 1.1, 0, &found, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(found, 0);
  Gray flat(80, 80);
  std::memset(flat.px.data(), 120, flat.px.size());
  // Mode 4 is refused, as is a scale factor of 1.0 on the next line.
  EXPECT_EQ(zmjb_afHaarDetectObjects(nullptr, &flat.hdr, nullptr, c, st, 1.1, 4, &found, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(zmjb_afHaarDetectObjects(nullptr, &flat.hdr, nullptr, c, st, 1.0, 3, &found, nullptr, nullptr, 0), nullptr);
  // On a flat image, modes 0 to 3 each return a sequence with found 0. Only modes 1 and 2 report
  // grouped positions.
  for (MLong mode = 0; mode < 4; mode++) {
    found = 7;
    AfSeq *r = zmjb_afHaarDetectObjects(nullptr, &flat.hdr, nullptr, c, st, 1.2, mode, &found, nullptr, nullptr, 0);
    ASSERT_NE(r, nullptr) << mode;
    EXPECT_EQ(found, 0);
    if (mode == 1 || mode == 2) {
      // Every window is flat (-1): the deepest responses are every scanned position, grouped.
      EXPECT_GT(r->total, 0) << mode;
      for (MLong i = 0; i < r->total; i++) {
        auto *o = static_cast<DetectedObject *>(afGetSeqElem(r, i, nullptr));
        EXPECT_GE(o->neighbours, 1);
        EXPECT_LE(o->x + o->width, 80);
      }
    } else {
      EXPECT_EQ(r->total, 0) << mode;
    }
  }
  EXPECT_EQ(c->stageCount, 4);  // restored after the search
  afReleaseMemStorage(&st, nullptr);
  zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
}

TEST(FeatureHaarSearch, AcceptedWindowsAreGroupedInsideTheImage) {
  std::mt19937 rng(11);
  const std::vector<uint8_t> bytes = cascade::WriteStump(AcceptAll(rng, 4));
  FbHaarCascade *c = nullptr;
  ASSERT_EQ(zmjb_LoadHidCascade(nullptr, bytes.data(), MLong(bytes.size()), &c), MOK);
  Gray g(96, 72);
  // Random noise gives every window variance, so AcceptAll accepts all of them.
  for (auto &p : g.px) p = MByte(rng());
  // The mask is half the image's size in each direction, with every byte set to 1. Each check
  // below must hold with and without it.
  Gray mask(48, 36);
  std::memset(mask.px.data(), 1, mask.px.size());
  AfMemStorage *st = afCreateMemStorage(0, nullptr);
  for (MLong mode = 0; mode < 4; mode++)
    for (const AfImage *mk : {static_cast<const AfImage *>(nullptr), static_cast<const AfImage *>(&mask.hdr)}) {
      MLong found = 7;
      AfSeq *r = zmjb_afHaarDetectObjects(nullptr, &g.hdr, mk, c, st, 1.25, mode, &found, nullptr, nullptr, 0);
      ASSERT_NE(r, nullptr);
      if (mode != 0) {
        // Every mode except 0 reports found = 1.
        EXPECT_EQ(found, 1) << mode;
        EXPECT_GT(r->total, 0);
      }
      MLong members = 0;
      for (MLong i = 0; i < r->total; i++) {
        auto *o = static_cast<DetectedObject *>(afGetSeqElem(r, i, nullptr));
        EXPECT_GE(o->x, 0);
        EXPECT_GE(o->y, 0);
        EXPECT_LE(o->x + o->width, 96);
        EXPECT_LE(o->y + o->height, 72);
        EXPECT_GE(o->neighbours, 1);
        members += o->neighbours;
      }
      if (mode != 0) {
        // The neighbours summed over all groups exceed the number of groups, so some groups hold
        // more than one window.
        EXPECT_GT(members, r->total);  // overlapping windows were grouped
      }
    }
  afReleaseMemStorage(&st, nullptr);
  zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
}

TEST(FeatureHaarSearch, ProgressCallbackCanStopModeZero) {
  std::mt19937 rng(12);
  const std::vector<uint8_t> bytes = cascade::WriteStump(AcceptAll(rng, 4));
  FbHaarCascade *c = nullptr;
  ASSERT_EQ(zmjb_LoadHidCascade(nullptr, bytes.data(), MLong(bytes.size()), &c), MOK);
  Gray g(120, 120);
  for (auto &p : g.px) p = MByte(rng());
  AfMemStorage *st = afCreateMemStorage(0, nullptr);
  struct Calls {
    int n = 0;
    MLong progress = -1;
  } calls;
  // The callback counts its calls, records the progress value, and returns 1. The test expects
  // this to stop the search after the first report.
  auto stop = [](MLong p, MLong, MPVoid u) -> MLong {
    static_cast<Calls *>(u)->n++;
    static_cast<Calls *>(u)->progress = p;
    return 1;
  };
  MLong found = 7;
  // With 80 as the last argument, the single report must carry 20, and no object may be returned.
  AfSeq *r = zmjb_afHaarDetectObjects(nullptr, &g.hdr, nullptr, c, st, 1.1, 0, &found, stop, &calls, 80);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->total, 0);
  EXPECT_EQ(calls.n, 1);
  EXPECT_EQ(calls.progress, 20);
  afReleaseMemStorage(&st, nullptr);
  zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
}

}  // namespace

// The feature base's root takes the processor's square root below 2^52 and the digit steps above:
// the same floor as the digit steps on both sides of squares, at the switch and at the top.
TEST(FeatureHaar, RootIsTheDigitStepsFloorEverywhere) {
  // Small values, squares, 2^32, the values either side of 2^52, and the largest 64-bit value.
  std::vector<uint64_t> cases = {0, 1, 2, 3, 4, 15, 16, 17, 65535, 65536, 4294967295ull, 4294967296ull,
                                 (1ull << 52) - 1, 1ull << 52, (1ull << 52) + 1, ~0ull};
  // r*r - 1, r*r and r*r + 1 for roots near the edges. Adding uint64_t(int64_t(-1)) wraps to r*r -
  // 1, so r = 3 gives 8. 46341^2 is just above 2^31, 67108864^2 is 2^52, and 94906265^2 is just
  // below 2^53.
  for (uint64_t r : {3ull, 46341ull, 65535ull, 67108863ull, 67108864ull, 94906265ull, 4294967295ull})
    for (int d = -1; d <= 1; ++d) cases.push_back(r * r + uint64_t(int64_t(d)));
  std::mt19937_64 rng(5);
  // Random values shifted right by a random count cover every bit length.
  for (int i = 0; i < 2000; ++i) cases.push_back(rng() >> (rng() % 64));
  for (uint64_t v : cases)
    ASSERT_EQ(zmjb_afSqrt64(MDWord(v), MDWord(v >> 32)), afSqrt64(MDWord(v), MDWord(v >> 32))) << v;
}
