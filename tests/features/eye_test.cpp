// The open-eye LUT cascade: table loading, window evaluation of every kind and geometry case at
// every scale against a brute-force evaluator over pixels, and the search's grouping rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cascade_tables.h"
#include "fb_eye.h"
#include "fd_cascade.h"

namespace {

// Copies the table's bytes into 4-byte words with one spare word after them, so the loader reads
// aligned storage; size keeps the exact byte count, not counting the spare word or the padding.
struct Table {
  explicit Table(const std::vector<uint8_t> &b) : words((b.size() + 3) / 4 + 1), size(MLong(b.size())) {
    std::memcpy(words.data(), b.data(), b.size());
  }
  const MByte *data() const { return reinterpret_cast<const MByte *>(words.data()); }
  std::vector<uint32_t> words;
  MLong size;
};

// An 8-bit single-channel image whose rows are padded to af_image_step; hdr is built in the
// constructor to describe px, so the loaders and the brute-force evaluator read the same pixels.
struct Gray {
  int w, h;
  std::vector<MByte> px;
  AfImage hdr;
  Gray(int w_, int h_) : w(w_), h(h_), px(size_t(af_image_step(w_, 1, AF_DEPTH_8U)) * h_) {
    hdr = {AF_IMAGE_TAG, w, h, AF_DEPTH_8U, 1, af_image_step(w, 1, AF_DEPTH_8U), px.data()};
  }
  // Indexes by hdr.widthStep rather than w, so the row padding is skipped as the library's own
  // reads skip it.
  int at(int x, int y) const { return px[size_t(y) * hdr.widthStep + x]; }
};

// A box relative to the window's origin; its pixel sum is multiplied by weight and added into the
// feature's value.
struct B {
  int x, y, w, h, weight;
};

// The kinds' boxes restated from their rules.
std::vector<B> Boxes(const cascade::EyeFeature &f, int q) {
  // S scales a coordinate by q/1024 with rounding (q = 2048, v = 5 gives 10); H halves a scaled
  // length rounding up; T takes a third as (S * 1365 + 2048) >> 12 (S = 9 gives 3); F takes a
  // quarter straight from v * q; E halves the scaled double length.
  auto S = [q](int v) { return (v * q + 512) >> 10; };
  auto H = [&](int v) { return (S(v) + 1) >> 1; };
  auto T = [&](int v) { return (S(v) * 1365 + 2048) >> 12; };
  auto F = [q](int v) { return (v * q + 512) >> 12; };
  auto E = [&](int v) { return (S(2 * v) + 1) >> 1; };
  const auto &r1 = f.rects[0], &r2 = f.rects[1];
  const int X1 = S(r1.x), Y1 = S(r1.y);
  // Whether the two rectangles share a height decides which axis the feature is cut along in most
  // kinds.
  const bool same = r1.h == r2.h;
  switch (f.kind) {
    // Kinds 1 and 2: two equal halves side by side or stacked, first +1 and second -1.
    case 1: {
      int a = same ? H(r1.w) : S(r2.w), b = same ? S(r1.h) : H(r1.h);
      return {{X1, Y1, a, b, 1}, {X1 + a, Y1, a, b, -1}};
    }
    case 2: {
      int a = !same ? H(r1.h) : S(r1.h), b = !same ? S(r2.w) : H(r1.w);
      return {{X1, Y1, b, a, 1}, {X1, Y1 + a, b, a, -1}};
    }
    // Kinds 3 and 4: the middle third weighted 3 against the whole span of three thirds weighted
    // -1.
    case 3: {
      int a = same ? T(r1.w) : S(r2.w), b = same ? S(r1.h) : T(r1.h);
      return {{X1 + a, Y1, a, b, 3}, {X1, Y1, 3 * a, b, -1}};
    }
    case 4: {
      int a = !same ? T(r1.h) : S(r1.h), b = !same ? S(r2.w) : T(r1.w);
      return {{X1, Y1 + a, b, a, 3}, {X1, Y1, b, 3 * a, -1}};
    }
    // Kind 5: four quarters, the diagonal pair +1 and the other pair -1.
    case 5: {
      int a = H(r1.w), b = H(r1.h);
      return {{X1, Y1, a, b, 1}, {X1 + a, Y1 + b, a, b, 1}, {X1 + a, Y1, a, b, -1}, {X1, Y1 + b, a, b, -1}};
    }
    // Kind 6 picks one of three placements of its two half-size boxes from how r2 lies against r1;
    // the first listed box is +1.
    case 6: {
      int A = E(r1.w), Bh = E(r1.h), px, py, qx, qy;
      if (r1.x == r2.x || r1.y == r2.y || r2.y - r1.y == (r1.h >> 1)) px = X1, py = Y1, qx = S(r2.x), qy = S(r2.y);
      else if (r2.x <= r1.x) px = S(r2.x) + Bh, py = Y1, qx = S(r2.x), qy = Y1 + Bh;
      else px = X1, py = Y1, qx = X1 + A, qy = Y1 + Bh;
      return {{qx, qy, A, Bh, 1}, {px, py, A, Bh, -1}};
    }
    // Kind 7: the +1 box has its sides swapped (Bh wide, A high) relative to the -1 box.
    case 7: {
      int A = S(r1.w), Bh = S(r1.h), px, py, qx, qy;
      if (r1.x < r2.x) px = X1, py = Y1, qx = X1 + A, qy = Y1 + Bh;
      else px = S(r2.x) + Bh, py = Y1, qx = S(r2.x), qy = Y1 + Bh;
      return {{qx, qy, Bh, A, 1}, {px, py, A, Bh, -1}};
    }
    // Kinds 8 and 10 cut one axis into thirds or quarters; the part at r2's position, weighted by
    // the number of parts, is set against the whole.
    case 8:
    case 10: {
      int parts = f.kind == 8 ? 3 : 4;
      auto cut = [&](int v) { return f.kind == 8 ? T(v) : F(v); };
      if (same) {
        int a = cut(r1.w), b = S(r1.h);
        return {{S(r2.x), Y1, a, b, parts}, {X1, Y1, parts * a, b, -1}};
      }
      int a = S(r2.w), b = cut(r1.h);
      return {{X1, S(r2.y), a, b, parts}, {X1, Y1, parts * a, b, -1}};
    }
    // Any other kind mirrors 8 and 10 on the other axis: thirds for kind 9 and quarters otherwise.
    default: {
      int parts = f.kind == 9 ? 3 : 4;
      auto cut = [&](int v) { return f.kind == 9 ? T(v) : F(v); };
      if (!same) {
        int a = cut(r1.h), b = S(r2.w);
        return {{X1, S(r2.y), b, a, parts}, {X1, Y1, b, parts * a, -1}};
      }
      int a = S(r1.h), b = cut(r1.w);
      return {{S(r2.x), Y1, b, a, parts}, {X1, Y1, b, parts * a, -1}};
    }
  }
}

// Level 0 is the largest scale, 1.520875 * 1.15^2 (about 2.011); each level divides by 1.15, so
// level 2 is 1.520875 and a 20-pixel model becomes a window of 40, 35 or 30 pixels.
double Scale(int k) {
  double s = 1.520875 * 1.15 * 1.15;
  for (int i = 0; i < k; i++) s *= 0.8695652173913044;
  return s;
}

// Returns 1 with the summed confidence when every stage passes, -t when stage t rejects, and 0
// when the window is refused; a rejection at stage 0 therefore also gives 0.
MLong RefRun(const cascade::EyeModel &m, const Gray &g, int x, int y, int k, MLong *conf) {
  *conf = 0;
  const double s = Scale(k);
  // r is the border left inside the window; vw and vh span the region whose mean and variance are
  // taken.
  const int r = int(s + 0.5), vw = int((m.width - 2) * s + 0.5), vh = int((m.height - 2) * s + 0.5);
  // The normalizing area is computed from 1.520875 multiplied upward by 1.15 rather than from
  // Scale, and from rounded sides: at level 2 with a model 20 wide, 18 * 1.520875 = 27.38 rounds
  // to 27, giving 27 * 27.
  double f = 1.520875;
  for (int i = 2; i > k; i--) f *= 1.15;
  const int64_t area = int64_t(int((m.width - 2) * f + 0.5)) * int((m.height - 2) * f + 0.5);
  int64_t sm = 0, q = 0;
  for (int yy = r; yy < r + vh; yy++)
    for (int xx = r; xx < r + vw; xx++) sm += g.at(x + xx, y + yy), q += g.at(x + xx, y + yy) * g.at(x + xx, y + yy);
  // Windows whose boxes (at this scale, over the whole cascade) leave the integral are refused.
  int reach = r + std::max(vw, vh);
  for (const auto &st : m.stages)
    for (const auto &ft : st.features)
      for (const B &b : Boxes(ft, int(s * 1024))) reach = std::max({reach, b.x + b.w, b.y + b.h});
  if (x + reach >= g.w + 1 || y + reach >= g.h + 1) return 0;
  // d is area times the sum of squared deviations, kept in integers; zero or below means a flat
  // window, which is refused.
  const int64_t d = area * q - sm * sm;
  if (d <= 0) return 0;
  // The two loops correct the floating square root by a step either way, so sigma is exactly the
  // integer floor of the root.
  uint64_t sigma = uint64_t(std::sqrt(double(d)));
  while (sigma * sigma > uint64_t(d)) sigma--;
  while ((sigma + 1) * (sigma + 1) <= uint64_t(d)) sigma++;
  // A reciprocal of sigma scaled by 2^28, which normalizes each feature's value by the window's
  // spread.
  const int32_t inv = int32_t((1u << 28) / uint32_t(sigma));
  const int qs = int(s * 1024);
  int32_t acc = 0;
  for (size_t t = 0; t < m.stages.size(); t++) {
    uint32_t sum = 0;
    for (const auto &ft : m.stages[t].features) {
      uint32_t v = 0;
      for (const B &b : Boxes(ft, qs)) {
        int64_t bs = 0;
        for (int yy = b.y; yy < b.y + b.h; yy++)
          for (int xx = b.x; xx < b.x + b.w; xx++) bs += g.at(x + xx, y + yy);
        v += uint32_t(b.weight) * uint32_t(bs);
      }
      // Unsigned arithmetic makes the sum wrap as 32-bit code does before the arithmetic shift;
      // the bin is then rounded by 2^20 >> 21 and clamped into the 48-entry table.
      const int32_t t14 = int32_t(uint32_t(8192) - uint32_t(ft.offset) + v * uint32_t(inv)) >> 14;
      const int32_t bin = std::clamp(int32_t(uint32_t(ft.scale) * uint32_t(t14) + (1u << 20)) >> 21, 0, 47);
      sum += uint32_t(ft.lut[size_t(bin)]);
    }
    // Compares with threshold - 1, the value the loader stores, so a stage passes exactly when sum
    // >= threshold; each pass adds margin >> 10 to the confidence with 32-bit wraparound.
    const int64_t margin = int64_t(int32_t(sum)) - (int64_t(m.stages[t].threshold) - 1);
    if (margin < 1) return -MLong(t);
    acc = int32_t(uint32_t(acc) + uint32_t(int32_t(margin >> 10)));
  }
  *conf = acc;
  return 1;
}

// Each truncated length must be refused and must clear the output pointer (preset to 1 to show it
// is written); round 0 tries every length, later rounds every 17th, and four bytes too many is
// refused as well.
TEST(EyeCascadeLoad, ConsumesExactlyItsBytesAndRefusesDamage) {
  std::mt19937 rng(1);
  for (int round = 0; round < 4; round++) {
    cascade::EyeModel m = cascade::RandomEye(rng, 2 + round, 10);
    Table t(cascade::WriteEye(m));
    EyeLutCascade *c = nullptr;
    ASSERT_EQ(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, t.data(), t.size, 3, &c), MOK);
    EXPECT_EQ(c->stageCount, MLong(m.stages.size()));
    EXPECT_EQ(c->stages[0].threshold, m.stages[0].threshold - 1);
    EXPECT_EQ(c->stages[0].features[0].lut[5], m.stages[0].features[0].lut[5]);
    EXPECT_EQ(c->area[2], 27 * 27);
    for (MLong len = 0; len < t.size; len += (round == 0 ? 1 : 17)) {
      EyeLutCascade *bad = reinterpret_cast<EyeLutCascade *>(1);
      ASSERT_EQ(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, t.data(), len, 3, &bad), MERR_INVALID_PARAM) << len;
      ASSERT_EQ(bad, nullptr);
    }
    EyeLutCascade *bad = nullptr;
    EXPECT_EQ(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, t.data(), t.size + 4, 3, &bad), MERR_INVALID_PARAM);
    cascade::EyeModel back;
    std::string why;
    ASSERT_TRUE(cascade::ReadEye(reinterpret_cast<const uint8_t *>(t.data()), size_t(t.size), &back, &why)) << why;
    EXPECT_EQ(cascade::WriteEye(back), cascade::WriteEye(m));
    JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
  }
  cascade::EyeModel m = cascade::RandomEye(rng, 1, 3);
  std::vector<uint8_t> b = cascade::WriteEye(m);
  auto set32 = [](std::vector<uint8_t> v, size_t at, uint32_t x) {
    std::memcpy(v.data() + at, &x, 4);
    return v;
  };
  // Five copies of a small table, each with one 32-bit word overwritten at a fixed offset; the
  // loader must refuse every one.
  for (auto bad : {set32(b, 4, 0), set32(b, 16, 0x7FFFFFFF), set32(b, 20, 0xFFFFFFFF), set32(b, 20, b[20] + 1u),
                   set32(b, 68, 0x0101FF00u)}) {
    Table t(bad);
    EyeLutCascade *c = nullptr;
    EXPECT_EQ(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, t.data(), t.size, 3, &c), MERR_INVALID_PARAM);
  }
  // The square root rounds down: 15 gives 3, and the largest 32-bit value gives 65535.
  EXPECT_EQ(JOLLYBASE_ecl_afSqrt_32(0), 0u);
  EXPECT_EQ(JOLLYBASE_ecl_afSqrt_32(15), 3u);
  EXPECT_EQ(JOLLYBASE_ecl_afSqrt_32(16), 4u);
  EXPECT_EQ(JOLLYBASE_ecl_afSqrt_32(4294967295u), 65535u);
}

TEST(EyeCascadeRun, EveryKindAndScaleMatchesBruteForce) {
  std::mt19937 rng(2);
  for (int round = 0; round < 6; round++) {
    cascade::EyeModel m = cascade::RandomEye(rng, 4, 30);
    // Keep features whose boxes stay within the window at the largest scale, as trained ones do.
    const int q0 = int(Scale(0) * 1024), edge = int(20 * Scale(0) + 0.5) + 1;
    for (auto &st : m.stages) {
      std::vector<cascade::EyeFeature> kept;
      for (const auto &f : st.features) {
        bool inside = true;
        for (const B &b : Boxes(f, q0)) inside = inside && b.x >= 0 && b.y >= 0 && b.x + b.w <= edge && b.y + b.h <= edge;
        if (inside) kept.push_back(f);
      }
      if (kept.empty()) kept.push_back(st.features[0]);
      st.features = kept;
    }
    // Thresholds after the first are set to 0 so that more windows get past the first stage and
    // later stages are compared too.
    for (size_t t = 1; t < m.stages.size(); t++) m.stages[t].threshold = 0;
    Table t(cascade::WriteEye(m));
    EyeLutCascade *c = nullptr;
    ASSERT_EQ(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, t.data(), t.size, 3, &c), MOK);
    // A smooth wave plus noise of up to 20 either way keeps most windows from being flat.
    Gray g(68, 68);
    for (int y = 0; y < 68; y++)
      for (int x = 0; x < 68; x++)
        g.px[size_t(y) * g.hdr.widthStep + x] =
            MByte(std::clamp(int(128 + 70 * std::sin(x * 0.2 + round) * std::cos(y * 0.15)) + int(rng() % 40) - 20, 0, 255));
    // Integrals are one larger than the image on each side; 276 bytes is a row of 69 32-bit
    // entries.
    std::vector<int32_t> sum(69 * 69), sq(69 * 69);
    AfImage s = {AF_IMAGE_TAG, 69, 69, AF_DEPTH_32S, 1, 276, reinterpret_cast<MByte *>(sum.data())};
    AfImage q = {AF_IMAGE_TAG, 69, 69, AF_DEPTH_32S, 1, 276, reinterpret_cast<MByte *>(sq.data())};
    ASSERT_EQ(JOLLYBASE_ecl_afIntegral(&g.hdr, &s, &q), MOK);
    ASSERT_EQ(ecl_afBindCascade(c, &s, &q), MOK);
    int outcomes[3] = {0, 0, 0};
    for (int k = 0; k < 3; k++) {
      ASSERT_EQ(ecl_afSetScale(c, k), MOK);
      // Each level's window size plus 3 bounds the positions, which step 3 across and 2 down.
      const int S = int(20 * Scale(k) + 0.5) + 3;
      for (int y = 0; y + S < 68; y += 2)
        for (int x = 0; x + S < 68; x += 3) {
          MLong conf = -5, ref = -6;
          const MLong r = ecl_afRunLUTHaarClassifierCascade(c, x, y, 0, k, &conf);
          ASSERT_EQ(r, RefRun(m, g, x, y, k, &ref)) << "scale " << k << " at " << x << "," << y;
          ASSERT_EQ(conf, ref);
          outcomes[r == 1 ? 0 : (r == 0 ? 1 : 2)]++;
        }
    }
    // At least one window must pass, or be rejected past stage 0, so the comparison is not made
    // only on zeros.
    EXPECT_GT(outcomes[0] + outcomes[2], 0);
    JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
  }
}

// A cascade that passes every window with variance.
cascade::EyeModel AcceptAll(std::mt19937 &rng) {
  cascade::EyeModel m = cascade::RandomEye(rng, 2, 4);
  for (auto &st : m.stages) {
    // Every feature adds 2^20 to its stage's sum, which clears a threshold of 0.
    for (auto &f : st.features) f.lut.fill(1 << 20);
    st.threshold = 0;
  }
  return m;
}

TEST(EyeCascadeSearch, UniformImageFindsNothingAndWindowsGoStraightThrough) {
  std::mt19937 rng(3);
  Table t(cascade::WriteEye(AcceptAll(rng)));
  EyeLutCascade *c = nullptr;
  ASSERT_EQ(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, t.data(), t.size, 3, &c), MOK);
  AfMemStorage *st = afCreateMemStorage(0, nullptr);
  Gray flat(68, 68);
  std::memset(flat.px.data(), 80, flat.px.size());
  AfSeq *r = JOLLYBASE_ecl_HaarDetectObjects(&flat.hdr, c, st, nullptr, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->total, 0);
  Gray g(68, 68);
  for (auto &p : g.px) p = MByte(rng());
  // With a last argument of 0 every accepted position comes back as its own record, which the loop
  // below checks.
  r = JOLLYBASE_ecl_HaarDetectObjects(&g.hdr, c, st, nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->elem_size, MLong(sizeof(EclResult)));
  // Windows of 40, 35 and 30 pixels; each scanned position is one result record.
  int sizes[3] = {0, 0, 0};
  for (MLong i = 0; i < r->total; i++) {
    auto *o = static_cast<EclResult *>(fpaf_afGetSeqElem(r, i, nullptr));
    EXPECT_EQ(o->neighbours, 1);
    EXPECT_EQ(o->spare0, 0);
    EXPECT_LE(o->x + o->width, 68);
    sizes[o->width == 40 ? 0 : (o->width == 35 ? 1 : 2)]++;
    EXPECT_TRUE(o->width == 40 || o->width == 35 || o->width == 30) << o->width;
  }
  EXPECT_GT(sizes[0], 0);
  EXPECT_GT(sizes[1], 0);
  EXPECT_GT(sizes[2], 0);
  afReleaseMemStorage(&st, nullptr);
  JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
}

// The reference groups windows into classes by union-find over ecl_is_equal, keeps only classes
// that are as large as the largest and have at least two members, averages them, then applies a
// containment filter.
TEST(EyeCascadeSearch, GroupingKeepsTheLargestClassesAndDropsContainedGroups) {
  std::mt19937 rng(4);
  Table t(cascade::WriteEye(AcceptAll(rng)));
  EyeLutCascade *c = nullptr;
  ASSERT_EQ(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, t.data(), t.size, 3, &c), MOK);
  AfMemStorage *st = afCreateMemStorage(0, nullptr);
  Gray g(68, 68);
  for (auto &p : g.px) p = MByte(rng());
  AfSeq *raw = JOLLYBASE_ecl_HaarDetectObjects(&g.hdr, c, st, nullptr, 0);
  ASSERT_NE(raw, nullptr);
  std::vector<EclWindow> wins;
  for (MLong i = 0; i < raw->total; i++) {
    auto *o = static_cast<EclResult *>(fpaf_afGetSeqElem(raw, i, nullptr));
    wins.push_back({o->x, o->y, o->width, o->height, 0, o->confidence});
  }
  // Reference: classes by union-find over the predicate, the largest kept, containment filter.
  const size_t n = wins.size();
  std::vector<size_t> parent(n);
  for (size_t i = 0; i < n; i++) parent[i] = i;
  auto find = [&](size_t i) {
    while (parent[i] != i) i = parent[i];
    return i;
  };
  for (size_t i = 0; i < n; i++)
    for (size_t j = 0; j < n; j++)
      if (i != j && ecl_is_equal(&wins[i], &wins[j], nullptr)) parent[find(i)] = find(j);
  // Classes are listed in the order of their first member, which fixes the order of the expected
  // results.
  std::vector<size_t> order;  // classes in order of their first member
  std::vector<std::vector<size_t>> members;
  for (size_t i = 0; i < n; i++) {
    size_t r = find(i), at = std::find(order.begin(), order.end(), r) - order.begin();
    if (at == order.size()) order.push_back(r), members.emplace_back();
    members[at].push_back(i);
  }
  size_t M = 0;
  for (auto &mm : members) M = std::max(M, mm.size());
  std::vector<EclResult> groups;
  for (auto &mm : members) {
    if (mm.size() != M || mm.size() < 2) continue;
    int64_t sx = 0, sy = 0, sw = 0, sh = 0, sc = 0, k = int64_t(mm.size());
    for (size_t i : mm) sx += wins[i].x, sy += wins[i].y, sw += wins[i].width, sh += wins[i].height, sc += wins[i].confidence;
    // (k + 2s) / (2k) rounds the mean half up: x sum 31 over 2 windows gives 16; confidence is a
    // truncated mean and neighbours the class size.
    groups.push_back({MLong((k + 2 * sx) / (2 * k)), MLong((k + 2 * sy) / (2 * k)), MLong((k + 2 * sw) / (2 * k)),
                      MLong((k + 2 * sh) / (2 * k)), 0, 0, MLong(k), MLong(sc / k)});
  }
  std::vector<EclResult> expect;
  for (size_t i = 0; i < groups.size(); i++) {
    bool drop = false;
    for (size_t j = 0; j < groups.size(); j++) {
      if (i == j) continue;
      const auto &a = groups[i], &b = groups[j];
      // A group is dropped when it lies inside another group enlarged by a fifth of its size on
      // each side and that group has more members than max(its own, 3), or when it has fewer than
      // 3 members itself.
      MLong dx = MLong(0.2 * b.width + 0.5), dy = MLong(0.2 * b.height + 0.5);
      bool inside = b.x - dx <= a.x && b.y - dy <= a.y && a.x + a.width <= b.x + b.width + dx &&
                    a.y + a.height <= b.y + b.height + dy;
      drop = drop || (inside && (b.neighbours > std::max<MLong>(a.neighbours, 3) || a.neighbours < 3));
    }
    if (!drop) expect.push_back(groups[i]);
  }
  AfSeq *grouped = JOLLYBASE_ecl_HaarDetectObjects(&g.hdr, c, st, nullptr, 2);
  ASSERT_NE(grouped, nullptr);
  ASSERT_EQ(grouped->total, MLong(expect.size()));
  for (size_t i = 0; i < expect.size(); i++) {
    auto *o = static_cast<EclResult *>(fpaf_afGetSeqElem(grouped, MLong(i), nullptr));
    // Compares whole records byte for byte, so the two zero fields must match too.
    EXPECT_EQ(std::memcmp(o, &expect[i], sizeof(EclResult)), 0) << i;
  }
  afReleaseMemStorage(&st, nullptr);
  JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
}

TEST(EyeCascadeSearch, IsEqualAndSixtyFourBitSquares) {
  EclWindow a = {10, 10, 30, 30, 0, 0};
  struct Case {
    MLong x, y, w;
    bool same;
  } cases[] = {{16, 4, 30, true}, {17, 10, 30, false}, {10, 10, 36, true}, {10, 10, 37, false}, {10, 10, 25, true},
               {10, 10, 24, false}};
  for (const Case &cs : cases) {
    EclWindow b = {cs.x, cs.y, cs.w, cs.w, 0, 0};
    EXPECT_EQ(ecl_is_equal(&a, &b, nullptr) != 0, cs.same) << cs.x << "," << cs.y << " " << cs.w;
  }
  // A 64-bit squared sum is read as 64-bit: the same verdicts as with 32-bit squares.
  std::mt19937 rng(6);
  cascade::EyeModel m = cascade::RandomEye(rng, 3, 10);
  Table t(cascade::WriteEye(m));
  EyeLutCascade *c = nullptr;
  ASSERT_EQ(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, t.data(), t.size, 3, &c), MOK);
  Gray g(40, 40);
  for (auto &p : g.px) p = MByte(rng());
  std::vector<int32_t> sum(41 * 41), sq(41 * 41);
  // The 64-bit squared integral holds the same values as the 32-bit one, with a step of 328 bytes
  // (41 eight-byte entries).
  std::vector<int64_t> sq64(41 * 41);
  AfImage s = {AF_IMAGE_TAG, 41, 41, AF_DEPTH_32S, 1, 164, reinterpret_cast<MByte *>(sum.data())};
  AfImage q = {AF_IMAGE_TAG, 41, 41, AF_DEPTH_32S, 1, 164, reinterpret_cast<MByte *>(sq.data())};
  ASSERT_EQ(JOLLYBASE_ecl_afIntegral(&g.hdr, &s, &q), MOK);
  for (size_t i = 0; i < sq.size(); i++) sq64[i] = sq[i];
  AfImage q64 = {AF_IMAGE_TAG, 41, 41, AF_DEPTH_64S, 1, 328, reinterpret_cast<MByte *>(sq64.data())};
  std::vector<MLong> a32, a64;
  for (AfImage *qq : {&q, &q64}) {
    ASSERT_EQ(ecl_afBindCascade(c, &s, qq), MOK);
    ASSERT_EQ(ecl_afSetScale(c, 2), MOK);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        MLong conf = 0;
        (qq == &q ? a32 : a64).push_back(ecl_afRunLUTHaarClassifierCascade(c, x, y, 0, 2, &conf) * 1000003 + conf);
      }
  }
  EXPECT_EQ(a32, a64);
  // A 64-bit float sum is refused by the integral.
  std::vector<double> fs(41 * 41, -1.0);
  AfImage f64 = {AF_IMAGE_TAG, 41, 41, AF_DEPTH_64F, 1, 328, reinterpret_cast<MByte *>(fs.data())};
  EXPECT_EQ(JOLLYBASE_ecl_afIntegral(&g.hdr, &f64, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(fs[100], -1.0);
  JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
}

}  // namespace
