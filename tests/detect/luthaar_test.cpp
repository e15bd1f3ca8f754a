// LUT Haar cascades: table loading and refusal, and the evaluation of every feature kind at
// every scale and search rotation against a brute-force evaluator that sums pixels directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cascade_tables.h"
#include "fd_cascade.h"
#include "fd_image.h"
#include "table_words.h"

namespace {

using Table = TableWords;

// A grey patch with its 32-bit integral and squared integral.
struct Patch {
  int n;
  std::vector<MByte> px;
  std::vector<int32_t> sum, sq;
  AfImage sumImg, sqImg;
  explicit Patch(std::vector<MByte> pixels, int side) : n(side), px(std::move(pixels)) {
    sum.assign(size_t(n + 1) * (n + 1), 0);
    sq.assign(size_t(n + 1) * (n + 1), 0);
    AfImage src = {AF_IMAGE_TAG, n, n, AF_DEPTH_8U, 1, n, px.data()};
    sumImg = {AF_IMAGE_TAG, n + 1, n + 1, AF_DEPTH_32S, 1, 4 * (n + 1), reinterpret_cast<MByte *>(sum.data())};
    sqImg = {AF_IMAGE_TAG, n + 1, n + 1, AF_DEPTH_32S, 1, 4 * (n + 1), reinterpret_cast<MByte *>(sq.data())};
    EXPECT_EQ(fpaf_afIntegral(&src, &sumImg, &sqImg), MOK);
  }
  int at(int x, int y) const { return px[size_t(y) * n + x]; }
};

struct R {
  int x0, y0, x1, y1, w;
};

// The scaled rectangles of a feature, restated from the kinds' rules.
std::vector<R> Scaled(const cascade::LutFeature &f, int k) {
  // r rounds v·k/1024 to the nearest integer, k being the scale in 1/1024ths; with k = 2123 (scale
  // 2.0736), r(5) = (10615 + 512) >> 10 = 10.
  auto r = [k](int v) { return (v * k + 512) >> 10; };
  const auto &A = f.rects[0], &B = f.rects[1], &C = f.rects[2];
  switch (f.kind) {
    case 0: {
      // Two rectangles of half the scaled width, rounded up, on either side of the boundary at
      // r(A.x + B.w); for example r(A.w) = 7 gives half = 4, with weights +1 on the left and −1 on
      // the right.
      int half = (r(A.w) + 1) >> 1, xb = r(A.x + B.w);
      return {{xb - half, r(A.y), xb, r(A.y) + r(A.h), 1}, {xb, r(A.y), xb + half, r(A.y) + r(A.h), -1}};
    }
    case 1: {
      int half = (r(A.h) + 1) >> 1, yb = r(A.y + B.h);
      return {{r(A.x), yb - half, r(A.x) + r(B.w), yb, 1}, {r(A.x), yb, r(A.x) + r(B.w), yb + half, -1}};
    }
    case 2: {
      // 1365/4096 is about one third, so t is a third of the scaled width, rounded: r(A.w) = 12
      // gives (16380 + 2048) >> 12 = 4. The whole band weighs −1 and its middle third weighs 3.
      int t = (r(A.w) * 1365 + 2048) >> 12, x0 = r(B.x) - t;
      return {{x0, r(B.y), x0 + 3 * t, r(B.y) + r(A.h), -1}, {x0 + t, r(B.y), x0 + 2 * t, r(B.y) + r(A.h), 3}};
    }
    case 3: {
      int t = (r(A.h) * 1365 + 2048) >> 12, y0 = r(B.y) - t;
      return {{r(B.x), y0, r(B.x) + r(B.w), y0 + 3 * t, -1}, {r(B.x), y0 + t, r(B.x) + r(B.w), y0 + 2 * t, 3}};
    }
    case 4: {
      // Four quadrants of half the scaled size around the point r(C); the diagonal pair counts +1
      // and the other pair counts −1.
      int hw = (r(A.w) + 1) >> 1, hh = (r(A.h) + 1) >> 1, cx = r(C.x), cy = r(C.y);
      return {{cx - hw, cy - hh, cx, cy, 1}, {cx, cy, cx + hw, cy + hh, 1}, {cx, cy - hh, cx + hw, cy, -1},
              {cx - hw, cy, cx, cy + hh, -1}};
    }
    case 5: {
      // Scaling twice the size and then halving rounds to half-pixel precision. Which corner
      // anchors each rectangle depends on how A and B lie: in one column, in one row, offset by
      // half of A's height, or diagonally to either side.
      int w = (r(2 * A.w) + 1) >> 1, h = (r(2 * A.h) + 1) >> 1, ax, ay, bx, by;
      if (A.x == B.x) ax = r(A.x), ay = r(A.y), bx = r(A.x), by = r(B.y);
      else if (A.y == B.y) ax = r(A.x), ay = r(A.y), bx = r(B.x), by = r(A.y);
      else if (B.y - A.y == (A.h >> 1)) ax = r(A.x), ay = r(A.y), bx = r(B.x), by = r(B.y);
      else if (A.x < B.x) bx = r(B.x), by = r(B.y), ax = bx - w, ay = by - h;
      else bx = r(B.x), by = r(B.y), ax = r(B.x + A.w), ay = by - h;
      return {{ax, ay, ax + w, ay + h, -1}, {bx, by, bx + w, by + h, 1}};
    }
    case 6: {
      // The second rectangle has A's sides swapped (ah wide, aw tall). It touches the first at the
      // corner r(B), or at r(B.x + B.w) when A lies right of B.
      int aw = r(A.w), ah = r(A.h);
      if (A.x < B.x) {
        int cx = r(B.x), cy = r(B.y);
        return {{cx - aw, cy - ah, cx, cy, -1}, {cx, cy, cx + ah, cy + aw, 1}};
      }
      int cx = r(B.x + B.w), cy = r(B.y);
      return {{cx, cy - ah, cx + aw, cy, -1}, {cx - ah, cy, cx, cy + aw, 1}};
    }
    case 7: {
      int t = (r(A.w) * 1365 + 2048) >> 12;
      return {{r(A.x), r(A.y), r(A.x) + 3 * t, r(A.y) + r(A.h), -1}, {r(B.x), r(B.y), r(B.x) + t, r(B.y) + r(A.h), 3}};
    }
    case 8: {
      int t = (r(A.h) * 1365 + 2048) >> 12;
      return {{r(A.x), r(A.y), r(A.x) + r(A.w), r(A.y) + 3 * t, -1}, {r(B.x), r(B.y), r(B.x) + r(A.w), r(B.y) + t, 3}};
    }
    case 9: {
      // q is a quarter of the scaled width, because the shift of 12 divides by 1024 × 4. When B
      // starts where A does, the −1 part covers the three quarters after B's quarter; otherwise it
      // covers the three before it.
      int q = (A.w * k + 512) >> 12, y0 = r(A.y), y1 = y0 + r(A.h);
      R rest = B.x == A.x ? R{r(A.x) + q, y0, r(A.x) + 4 * q, y1, -1} : R{r(A.x), y0, r(A.x) + 3 * q, y1, -1};
      return {{r(B.x), y0, r(B.x) + q, y1, 3}, rest};
    }
    default: {
      // The vertical form of kind 9: four quarters of A's scaled height weigh −1, and B's quarter
      // weighs 4.
      int q = (A.h * k + 512) >> 12;
      return {{r(A.x), r(A.y), r(A.x) + r(A.w), r(A.y) + 4 * q, -1}, {r(A.x), r(B.y), r(A.x) + r(A.w), r(B.y) + q, 4}};
    }
  }
}

// Pixel sum of a window rectangle after the search rotation, read straight from the pixels.
int64_t RectSum(const Patch &p, int wx, int wy, R r, int rotation, int S) {
  R o = r;
  // Rotations 2 and 3 turn the rectangle a quarter turn either way inside the S × S window, and 4
  // turns it half a turn. With S = 20 and x 2..5, y 1..3, rotation 2 gives x 1..3, y 15..18.
  if (rotation == 2) o = {r.y0, S - r.x1, r.y1, S - r.x0, r.w};
  if (rotation == 3) o = {S - r.y1, r.x0, S - r.y0, r.x1, r.w};
  if (rotation == 4) o = {S - r.x1, S - r.y1, S - r.x0, S - r.y0, r.w};
  // Only the low edges are clipped, and an inverted rectangle becomes empty rather than negative.
  o.x0 = std::max(o.x0, 0), o.y0 = std::max(o.y0, 0), o.x1 = std::max(o.x1, o.x0), o.y1 = std::max(o.y1, o.y0);
  int64_t s = 0;
  for (int y = o.y0; y < o.y1; y++)
    for (int x = o.x0; x < o.x1; x++) s += p.at(wx + x, wy + y);
  return s;
}

MLong RefRun(const cascade::LutModel &m, const Patch &p, int x, int y, int rotation, int j, MLong *conf) {
  double s = 1;
  // The scale is built by repeated multiplication, the same loops as the scale the tests pass to
  // afSetImagesForHaarClassifierCascade, so k, S and the corners are computed the same way.
  for (int i = 1; i < 5; i++) s *= 1.2;
  for (int i = 0; i < j; i++) s *= 0.8333333333333334;
  const int k = int(1024 * s), S = int(m.width * s + 0.5);
  // The variance region drops a border of one scaled pixel. For j = 2 (s ≈ 1.44): k = 1474, S =
  // 29, b = 1, e = 26 + 1 = 27.
  const int b = int(s + 0.5), e = int((m.width - 2) * s + 0.5) + b;
  int64_t s1 = 0, s2 = 0;
  for (int yy = b; yy < e; yy++)
    for (int xx = b; xx < e; xx++) {
      s1 += p.at(x + xx, y + yy);
      s2 += p.at(x + xx, y + yy) * p.at(x + xx, y + yy);
    }
  const int a = int((m.width - 2) * s + 0.5);
  // The area table holds a^2 from the scale ladder built by repeated multiplication.
  double f = 1;
  for (int i = 0; i < 4 - j; i++) f *= 1.2;
  // N is the pixel count of the region, for example 26² = 676 at j = 2. That makes v equal to N²
  // times the variance.
  const int64_t N = int64_t(int((m.width - 2) * f + 0.5)) * int((m.width - 2) * f + 0.5);
  (void)a;
  const int64_t v = N * s2 - s1 * s1;
  // A window without variance is rejected with confidence 0 before any stage runs.
  if (v <= 0) {
    *conf = 0;
    return 0;
  }
  const MDWord inv = fd_inverse_root(v);
  int64_t acc = 0;
  for (size_t t = 0; t < m.stages.size(); t++) {
    int64_t sum = 0;
    for (const auto &ft : m.stages[t].features) {
      uint32_t value = 0;
      // Weights and sums are accumulated in uint32, so negative weights and overflow wrap exactly
      // as 32-bit arithmetic does.
      for (const R &r : Scaled(ft, k)) value += uint32_t(r.w) * uint32_t(RectSum(p, x, y, r, rotation, S));
      // The wrapped sum is turned back into int32 before the shift, so negative results stay
      // negative and later clamp to bin 0.
      const int32_t t14 = int32_t(uint32_t(8192) - uint32_t(ft.param0) + uint32_t(inv) * value) >> 14;
      // Adding 1 << 20 before the shift of 21 rounds param1 · t14 / 2²¹ to the nearest bin. The
      // clamp keeps the index in the table's 48 entries.
      int32_t bin = int32_t(uint32_t(ft.param1) * uint32_t(t14) + (1u << 20)) >> 21;
      sum += ft.lut[size_t(std::clamp(bin, 0, 47))];
    }
    const int64_t margin = sum - m.stages[t].threshold;
    // A stage passes only when its sum exceeds the threshold. A rejection returns the stage index
    // negated, so failing stage 0 gives 0, the same as a flat window.
    if (margin < 1) return -MLong(t);
    acc += margin >> 10;
  }
  *conf = MLong(acc / int64_t(m.stages.size()));
  return 1;
}

std::vector<MByte> SmoothNoise(std::mt19937 &rng, int n) {
  std::vector<MByte> px(size_t(n) * n);
  // The frequencies fall between 0.1 and about 0.43. Each pixel is 128 ± 70 from the wave, plus
  // noise from −25 to 24, clamped to a byte.
  const double fx = 0.1 + (rng() % 100) / 300.0, fy = 0.1 + (rng() % 100) / 300.0;
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++)
      px[size_t(y) * n + x] = MByte(std::clamp(int(128 + 70 * std::sin(x * fx) * std::cos(y * fy) + int(rng() % 50) - 25), 0, 255));
  return px;
}

TEST(LutHaarLoad, ConsumesExactlyItsBytesAndRefusesDamage) {
  std::mt19937 rng(3);
  for (int round = 0; round < 5; round++) {
    cascade::LutModel model = cascade::RandomLut(rng, 1 + round, 15);
    // The child table is the mirror of the model, written with the flag true, and it is loaded
    // with the parent as its second argument.
    Table pt(cascade::WriteLut(model, false)), ct(cascade::WriteLut(cascade::MirrorLut(model), true));
    LutHaarCascade *parent = nullptr, *child = nullptr;
    ASSERT_EQ(fpaf_LoadLUTHidCascade(nullptr, nullptr, pt.data(), pt.size, 5, &parent), MOK);
    ASSERT_EQ(fpaf_LoadLUTHidCascade(nullptr, parent, ct.data(), ct.size, 5, &child), MOK);
    // Each entry is a squared, rounded side of the 18-pixel region on the 1.2 ladder: 37², 31²,
    // 26², 22², 18².
    EXPECT_EQ(std::vector<MLong>(parent->area, parent->area + 5), (std::vector<MLong>{1369, 961, 676, 484, 324}));
    for (MLong s = 0; s < parent->stageCount; s++) {
      // The child's lutB equals its parent's, while lutA must differ.
      EXPECT_EQ(child->stages[s].lutB, parent->stages[s].lutB);
      EXPECT_NE(child->stages[s].lutA, parent->stages[s].lutA);
      EXPECT_EQ(parent->stages[s].threshold, model.stages[size_t(s)].threshold);
    }
    // Round 0 tries every short length; later rounds try every eleventh length.
    for (MLong len = 0; len < pt.size; len += (round == 0 ? 1 : 11)) {
      // A non-null sentinel goes in, so the check that it comes back null proves a refusal clears
      // the output.
      LutHaarCascade *c = reinterpret_cast<LutHaarCascade *>(1);
      ASSERT_EQ(fpaf_LoadLUTHidCascade(nullptr, nullptr, pt.data(), len, 5, &c), MERR_INVALID_PARAM) << len;
      ASSERT_EQ(c, nullptr);
    }
    LutHaarCascade *c = nullptr;
    // Four bytes too many are refused as well, so the size must match the table exactly.
    EXPECT_EQ(fpaf_LoadLUTHidCascade(nullptr, nullptr, pt.data(), pt.size + 4, 5, &c), MERR_INVALID_PARAM);
    for (MLong len = 0; len < ct.size; len += 9)
      ASSERT_EQ(fpaf_LoadLUTHidCascade(nullptr, parent, ct.data(), len, 5, &c), MERR_INVALID_PARAM);
    cascade::LutModel back;
    std::string why;
    ASSERT_TRUE(cascade::ReadLut(reinterpret_cast<const uint8_t *>(pt.data()), size_t(pt.size), nullptr, &back, &why)) << why;
    EXPECT_EQ(cascade::WriteLut(back, false), cascade::WriteLut(model, false));
    fpaf_ReleaseLUTHidCascade(&child, nullptr);
    fpaf_ReleaseLUTHidCascade(&parent, nullptr);
  }
  // Inconsistent heads and rectangles outside the window.
  cascade::LutModel model = cascade::RandomLut(rng, 2, 5);
  const std::vector<uint8_t> good = cascade::WriteLut(model, false);
  // The vector is taken by value, so each corrupted copy leaves good intact. One 32-bit word is
  // written in host byte order.
  auto set32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  for (auto bad : {set32(good, 4, 0), set32(good, 4, 9999), set32(good, 8, 300), set32(good, 16, 0x7FFFFFFF),
                   set32(good, 20, 0xFFFFFFFF), set32(good, 20, good[20] + 1u), set32(good, 68, 0x0101FF00u),
                   set32(good, 68, 0x00010101u)}) {
    Table t(bad);
    LutHaarCascade *c = nullptr;
    EXPECT_EQ(fpaf_LoadLUTHidCascade(nullptr, nullptr, t.data(), t.size, 5, &c), MERR_INVALID_PARAM);
  }
}

TEST(LutHaarRun, EveryKindScaleAndRotationMatchesBruteForce) {
  std::mt19937 rng(11);
  for (int kind = 0; kind < 11; kind++) {
    // A cascade of this kind only, so that every kind is exercised at every scale and rotation.
    cascade::LutModel m;
    for (int s = 0; s < 3; s++) {
      cascade::LutStage st;
      for (int i = 0; i < 6; i++) st.features.push_back(cascade::RandomLutFeature(rng, kind, 20, 20));
      // The first two stages have very low thresholds, so windows reach the third, whose threshold
      // of 0 separates passes from rejections. passes > 0 then shows the full cascade was
      // compared.
      st.threshold = s == 2 ? 0 : -60000;
      m.stages.push_back(st);
    }
    Table t(cascade::WriteLut(m, false));
    LutHaarCascade *c = nullptr;
    ASSERT_EQ(fpaf_LoadLUTHidCascade(nullptr, nullptr, t.data(), t.size, 5, &c), MOK);
    Patch p(SmoothNoise(rng, 50), 50);
    ASSERT_EQ(fpaf_afInitialCascade(c, &p.sumImg, &p.sqImg, nullptr), MOK);
    int passes = 0;
    for (int j = 0; j < 5; j++) {
      double s = 1;
      for (int i = 1; i < 5; i++) s *= 1.2;
      for (int i = 0; i < j; i++) s *= 0.8333333333333334;
      ASSERT_EQ(afSetImagesForHaarClassifierCascade(c, 0, s), MOK);
      // S is the window side at this scale. Only windows that fit inside the 50-pixel patch with
      // two pixels to spare are run.
      const int S = int(20 * s + 0.5);
      for (int y = 0; y + S + 2 <= 50; y += 3)
        for (int x = 0; x + S + 2 <= 50; x += 4)
          for (int rot = 1; rot <= 4; rot++) {
            // Both are preset to the same value, so a run that leaves the confidence unwritten
            // must leave it unwritten in both evaluators.
            MLong conf = -777, ref = -777;
            const MLong r = afRunLUTHaarClassifierCascade(c, x, y, rot, j, &conf);
            ASSERT_EQ(r, RefRun(m, p, x, y, rot, j, &ref)) << "kind " << kind << " scale " << j << " rot " << rot;
            ASSERT_EQ(conf, ref);
            passes += r == 1;
          }
    }
    EXPECT_GT(passes, 0) << kind;
    fpaf_ReleaseLUTHidCascade(&c, nullptr);
  }
}

TEST(LutHaarRun, MirrorTableScoresTheMirroredPatchAlike) {
  std::mt19937 rng(12);
  cascade::LutModel model = cascade::RandomLut(rng, 4, 40);
  // Thresholds scale with the number of features, so some windows pass all four stages.
  for (auto &st : model.stages) st.threshold = -int32_t(2500 * st.features.size());
  Table pt(cascade::WriteLut(model, false)), ct(cascade::WriteLut(cascade::MirrorLut(model), true));
  LutHaarCascade *parent = nullptr, *child = nullptr;
  ASSERT_EQ(fpaf_LoadLUTHidCascade(nullptr, nullptr, pt.data(), pt.size, 5, &parent), MOK);
  ASSERT_EQ(fpaf_LoadLUTHidCascade(nullptr, parent, ct.data(), ct.size, 5, &child), MOK);
  std::vector<MByte> px = SmoothNoise(rng, 50), mirrored(px.size());
  for (int y = 0; y < 50; y++)
    for (int x = 0; x < 50; x++) mirrored[size_t(y) * 50 + x] = px[size_t(y) * 50 + 49 - x];
  Patch a(px, 50), b(mirrored, 50);
  ASSERT_EQ(fpaf_afInitialCascade(parent, &a.sumImg, &a.sqImg, nullptr), MOK);
  ASSERT_EQ(fpaf_afInitialCascade(child, &b.sumImg, &b.sqImg, nullptr), MOK);
  ASSERT_EQ(afSetImagesForHaarClassifierCascade(parent, 0, 1.0), MOK);
  ASSERT_EQ(afSetImagesForHaarClassifierCascade(child, 0, 1.0), MOK);
  // Mirroring swaps the two quarter turns, 2 and 3, while rotations 1 and 4 stay. Index 0 is not
  // used.
  const int mirrorRotation[5] = {0, 1, 3, 2, 4};
  int passes = 0;
  for (int y = 0; y + 20 <= 50; y++)
    for (int x = 0; x + 20 <= 50; x++)
      for (int rot = 1; rot <= 4; rot++) {
        MLong ca = -1, cb = -1;
        const MLong ra = afRunLUTHaarClassifierCascade(parent, x, y, rot, 4, &ca);
        // At scale index 4 the window is 20 wide, so the mirrored window starts at 50 − 20 − x.
        const MLong rb = afRunLUTHaarClassifierCascade(child, 30 - x, y, mirrorRotation[rot], 4, &cb);
        ASSERT_EQ(ra, rb) << x << "," << y << " rot " << rot;
        ASSERT_EQ(ca, cb);
        passes += ra == 1;
      }
  EXPECT_GT(passes, 0);
  fpaf_ReleaseLUTHidCascade(&child, nullptr);
  fpaf_ReleaseLUTHidCascade(&parent, nullptr);
}

TEST(LutHaarRun, FlatWindowsAndBounds) {
  std::mt19937 rng(13);
  cascade::LutModel model = cascade::RandomLut(rng, 2, 5);
  Table t(cascade::WriteLut(model, false));
  LutHaarCascade *c = nullptr;
  ASSERT_EQ(fpaf_LoadLUTHidCascade(nullptr, nullptr, t.data(), t.size, 5, &c), MOK);
  Patch flat(std::vector<MByte>(50 * 50, 90), 50);
  ASSERT_EQ(fpaf_afInitialCascade(c, &flat.sumImg, &flat.sqImg, nullptr), MOK);
  MLong conf = 5;
  EXPECT_EQ(afRunLUTHaarClassifierCascade(c, 0, 0, 1, 4, &conf), 0);  // not bound to a scale yet
  ASSERT_EQ(afSetImagesForHaarClassifierCascade(c, 0, 1.0), MOK);
  // At scale 1.0 the corner is e = round(18) + 1 = 19, as in RefRun.
  EXPECT_EQ(c->cornerE, 19);
  conf = 5;
  // A flat window has zero variance, so it is rejected with confidence 0.
  EXPECT_EQ(afRunLUTHaarClassifierCascade(c, 3, 3, 1, 4, &conf), 0);
  EXPECT_EQ(conf, 0);
  conf = 5;
  EXPECT_EQ(afRunLUTHaarClassifierCascade(c, 45, 3, 1, 4, &conf), 0);  // window leaves the patch
  EXPECT_EQ(conf, 0);
  // Rotation 0 and scale index 5 lie outside 1..4 and 0..4 and are rejected.
  EXPECT_EQ(afRunLUTHaarClassifierCascade(c, 3, 3, 0, 4, &conf), 0);
  EXPECT_EQ(afRunLUTHaarClassifierCascade(c, 3, 3, 1, 5, &conf), 0);
  // A zero scale is refused.
  EXPECT_EQ(afSetImagesForHaarClassifierCascade(c, 0, 0.0), MERR_INVALID_PARAM);
  EXPECT_EQ(afSetImagesForHaarClassifierCascade(c, 0, 3.0), MERR_INVALID_PARAM);  // corners outside the patch
  fpaf_ReleaseLUTHidCascade(&c, nullptr);
}

}  // namespace
