// Line geometry, blob filters and the plane kernels of blemish detection, against rules written
// out here from their definitions.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "clone_test_util.h"
#include "gt31_blemish.h"

using clonetest::Plane;
using clonetest::Pool;

namespace {

int Count(const Plane &p, int v) {
  int n = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) n += p.at(x, y) == v;
  return n;
}

}  // namespace

// ---- Line geometry ----

TEST(RetouchBlemishGeometry, PerpendicularPoints) {
  MPOINT P, Q;
  GT31vPerpendPoint(10, 4, 10, 20, &P, &Q, 9);  // vertical: across the row of the midpoint
  EXPECT_EQ(P.x, 6);
  EXPECT_EQ(P.y, 12);
  EXPECT_EQ(Q.x, 14);
  EXPECT_EQ(Q.y, 12);
  GT31vPerpendPoint(3, 7, 11, 7, &P, &Q, 6);  // horizontal
  EXPECT_EQ(P.x, 7);
  EXPECT_EQ(P.y, 4);
  EXPECT_EQ(Q.x, 7);
  EXPECT_EQ(Q.y, 10);
  GT31vPerpendPoint(3, 7, 11, 7, &P, &Q, 0);
  EXPECT_TRUE(P.x == 7 && P.y == 7 && Q.x == 7 && Q.y == 7);
  // Slanted segments: both points about len / 2 from the midpoint, on either side of the segment's
  // line and on its perpendicular (within rounding).
  const int segs[][5] = {{0, 0, 10, 10, 10}, {5, 40, 60, 20, 30}, {100, 3, 90, 80, 24}, {-20, 50, 70, 41, 40}};
  for (const auto &s : segs) {
    GT31vPerpendPoint(s[0], s[1], s[2], s[3], &P, &Q, s[4]);
    double mx = (s[0] + s[2]) / 2, my = (s[1] + s[3]) / 2, dx = s[2] - s[0], dy = s[3] - s[1], L = hypot(dx, dy);
    for (const MPOINT &p : {P, Q}) {
      EXPECT_NEAR(hypot(p.x - mx, p.y - my), s[4] / 2, 1.5);
      EXPECT_LT(fabs(((p.x - mx) * dx + (p.y - my) * dy) / L), 1.5);  // along the segment: about 0
    }
    double sideP = dx * (P.y - s[1]) - dy * (P.x - s[0]), sideQ = dx * (Q.y - s[1]) - dy * (Q.x - s[0]);
    EXPECT_LT(sideP * sideQ, 0);
  }
  GT31vPerpendPoint(0, 0, 4, 4, nullptr, &Q, 2);  // one pointer missing: nothing written
}

// Lines follow the stated rule (the coordinate across the line truncated), clipped to the plane.
TEST(RetouchBlemishGeometry, LinesAndPolygons) {
  const int lines[][4] = {{0, 0, 10, 5}, {2, 1, 7, 30}, {-5, 8, 30, -3}, {12, 3, 12, 40}, {-4, 9, 40, 9}};
  for (const auto &l : lines) {
    Plane p(20, 16, 9);
    GT31vLineTo(p.px.data(), p.pitch, p.w, p.h, l[0], l[1], l[2], l[3], 200);
    Plane ref(20, 16, 9);
    auto set = [&](int x, int y) {
      if (x >= 0 && y >= 0 && x < 20 && y < 16) ref.at(x, y) = 200;
    };
    int y0 = std::max(std::min(l[1], l[3]), 0), y1 = std::min(std::max(l[1], l[3]), 15);
    int x0 = std::max(std::min(l[0], l[2]), 0), x1 = std::min(std::max(l[0], l[2]), 19);
    if (l[0] == l[2]) {
      for (int y = y0; y <= y1; ++y) set(l[0], y);
    } else if (l[1] == l[3]) {
      for (int x = x0; x <= x1; ++x) set(x, l[1]);
    } else {
      float k = (float)(l[1] - l[3]) / (float)(l[0] - l[2]), b = (float)l[1] - (float)l[0] * k;
      if (fabsf(k) >= 1)
        for (int y = y0; y <= y1; ++y) set((int)(((float)y - b) / k), y);
      else
        for (int x = x0; x <= x1; ++x) set(x, (int)((float)x * k + b));
    }
    EXPECT_EQ(p.px, ref.px) << l[0] << "," << l[1] << " " << l[2] << "," << l[3];
  }
  // A diamond: every pixel within it filled, nothing outside its box.
  Plane p(24, 24, 7);
  const MPOINT diamond[4] = {{12, 3}, {20, 11}, {12, 19}, {4, 11}};
  GT31vFillMultiPolygon(p.px.data(), p.pitch, p.w, p.h, diamond, 4, 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      int d = abs(x - 12) + abs(y - 11);
      if (d <= 7) {
        EXPECT_EQ(p.at(x, y), 0) << x << "," << y;
      } else if (d >= 10) {
        EXPECT_EQ(p.at(x, y), 7) << x << "," << y;
      }
    }
  // Partly outside the plane: the outline's clipped part is drawn, and the spans between the drawn
  // outline pixels filled (here the two visible edges: the outline's other edges lie outside).
  Plane q(10, 10, 7);
  const MPOINT big[4] = {{-10, -10}, {5, -10}, {5, 5}, {-10, 5}};
  GT31vFillMultiPolygon(q.px.data(), q.pitch, q.w, q.h, big, 4, 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(q.at(x, y), (x == 5 && y <= 5) || (y == 5 && x <= 5) ? 1 : 7) << x << "," << y;
}

TEST(RetouchBlemishGeometry, FitLine) {
  const MPOINT on[5] = {{0, 3}, {1, 5}, {2, 7}, {5, 13}, {-4, -5}};
  float k = 0, b = 0;
  MLong degenerate = -1;
  GT31vFitLine(on, 5, &k, &b, &degenerate);
  EXPECT_EQ(degenerate, 0);
  EXPECT_FLOAT_EQ(k, 2.0f);
  EXPECT_FLOAT_EQ(b, 3.0f);
  const MPOINT vertical[3] = {{4, 0}, {4, 9}, {4, 2}};
  GT31vFitLine(vertical, 3, &k, &b, &degenerate);
  EXPECT_EQ(degenerate, 1);
  GT31vFitLine(on, 0, &k, &b, &degenerate);
  EXPECT_EQ(degenerate, 1);
}

// ---- Blobs ----

TEST(RetouchBlemishBlobs, ExtractionIsFourConnectedAndBounded) {
  Plane p(12, 10, 255);
  const int px[][2] = {{4, 4}, {5, 4}, {6, 4}, {6, 5}, {6, 6}, {3, 4}, {3, 3}, {7, 7} /* diagonal only */};
  for (const auto &q : px) p.at(q[0], q[1]) = 0;
  std::vector<MPOINT> queue(64);
  MLong count = 0;
  MRECT box;
  GT31ExtractBlob_4Con(&p.at(4, 4), p.pitch, p.w, p.h, queue.data(), 64, &count, 0, 90, &box, 4, 4);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(box.left, -1);
  EXPECT_EQ(box.top, -1);
  EXPECT_EQ(box.right, 2);
  EXPECT_EQ(box.bottom, 2);
  EXPECT_EQ(Count(p, 90), 7);
  EXPECT_EQ(p.at(7, 7), 0);
  // A queue too short for the blob: the blob is cut short, and nothing outside the plane is read.
  Plane full(30, 30, 0);
  GT31ExtractBlob_4Con(&full.at(0, 0), full.pitch, 30, 30, queue.data(), 64, &count, 0, 90, &box, 0, 0);
  EXPECT_LT(count, 64);
  EXPECT_GT(count, 20);
}

// The edge filter keeps long or thin blobs; the blemish filter keeps small compact ones.
TEST(RetouchBlemishBlobs, ShapeFilters) {
  struct Blob {
    int x, y, w, h;  // a filled box of pixels at (x, y) in a 100 x 100 plane
  };
  struct Case {
    bool edgeFilter;
    Blob b;
    bool kept;
  } cases[] = {
      {true, {2, 2, 15, 3}, true},    // wider than 14: stays whatever its fill
      {true, {2, 2, 15, 1}, false},   // 15 pixels: below the minimum of 30
      {true, {2, 2, 30, 1}, true},    // 30 pixels, 30 wide
      {true, {2, 2, 5, 6}, false},    // compact
      {true, {30, 60, 4, 4}, false},  // central region: the minimum halves to 15, 16 pixels, compact: erased
      {false, {2, 2, 3, 3}, true},    // small compact
      {false, {2, 2, 2, 1}, false},   // two pixels
      {false, {2, 2, 10, 1}, false},  // wider than 9
      {false, {2, 2, 4, 4}, true},    // 16 pixels, within the maximum of 20
      {false, {30, 60, 4, 4}, false}, // central region: the maximum halves to 10
      {false, {2, 2, 5, 5}, false},   // 25 pixels: above the maximum
  };
  std::vector<MPOINT> queue(4096);
  for (const Case &c : cases) {
    Plane p(100, 100, 200);
    MLong value = c.edgeFilter ? 2 : 0, newValue = c.edgeFilter ? 1 : 90;
    for (int y = c.b.y; y < c.b.y + c.b.h; ++y)
      for (int x = c.b.x; x < c.b.x + c.b.w; ++x) p.at(x, y) = (uint8_t)value;
    if (c.edgeFilter) GT31FilterBlob8Con(p.px.data(), p.pitch, 100, 100, queue.data(), 4096, value, newValue, 30, 50, 1);
    else GT31FilterBlob(p.px.data(), p.pitch, 100, 100, queue.data(), 4096, value, newValue, 20, 50, 1);
    int n = c.b.w * c.b.h;
    EXPECT_EQ(Count(p, (int)newValue), c.kept ? n : 0) << c.b.w << "x" << c.b.h;
    EXPECT_EQ(Count(p, 255), c.kept ? 0 : n) << c.b.w << "x" << c.b.h;
  }
  // A sparse staircase in a 9 x 3 box: too little of its box filled for its elongation.
  Plane s(40, 40, 128);
  const int stair[][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {6, 2}, {7, 2}, {8, 2}};
  for (const auto &q : stair) s.at(q[0] + 2, q[1] + 2) = 0;
  GT31FilterBlob(s.px.data(), s.pitch, 40, 40, queue.data(), 4096, 0, 90, 100, 50, 1);
  EXPECT_EQ(Count(s, 255), 11);
}

TEST(RetouchBlemishBlobs, BlobsLyingOnTheReferenceAreErased) {
  Plane p(20, 10, 128), ref(20, 10, 255);
  for (int x = 1; x < 6; ++x) p.at(x, 2) = 90;    // 5 pixels, 3 on the reference's 0: 60%
  for (int x = 10; x < 15; ++x) p.at(x, 6) = 90;  // 5 pixels, 2 on 0: 40%
  for (int x = 1; x < 4; ++x) ref.at(x, 2) = 0;
  for (int x = 10; x < 12; ++x) ref.at(x, 6) = 0;
  std::vector<MPOINT> queue(256);
  GT31FilterConnect2Mask(p.px.data(), p.pitch, 20, 10, ref.px.data(), ref.pitch, 20, 10, 0, 0, queue.data(), 256, 0,
                         90, 100, 50);
  for (int x = 1; x < 6; ++x) EXPECT_EQ(p.at(x, 2), 255);
  for (int x = 10; x < 15; ++x) EXPECT_EQ(p.at(x, 6), 100);
}

// The helpers nothing in the library calls.
TEST(RetouchBlemishBlobs, UncalledHelpers) {
  Pool pool(1 << 20);
  Plane p(16, 12, 255);
  MRECT box;
  GT31ExtractValidRC(p.px.data(), p.pitch, 16, 12, 0, &box);
  EXPECT_TRUE(box.left == 16 && box.top == 12 && box.right == 0 && box.bottom == 0);
  for (int y = 3; y < 6; ++y)
    for (int x = 2; x < 9; ++x) p.at(x, y) = 0;
  p.at(14, 10) = 0;
  GT31ExtractValidRC(p.px.data(), p.pitch, 16, 12, 0, &box);
  EXPECT_TRUE(box.left == 2 && box.top == 3 && box.right == 14 && box.bottom == 10);
  ASSERT_EQ(GT31DeleteBlob4Con(pool.h(), p.px.data(), p.pitch, 16, 12, 4, 4, 0), 0);
  EXPECT_EQ(Count(p, 0), 1);
  Plane ref(16, 12, 0);
  ref.at(14, 10) = 9;
  ASSERT_EQ(GT31FilterEdge(pool.h(), p.px.data(), p.pitch, 16, 12, ref.px.data(), ref.pitch, 9, 0), 0);
  EXPECT_EQ(p.at(14, 10), 127);
  // Similar: a blob as bright as its surroundings goes, a darker one stays.
  Plane b(30, 12, 255), lum(30, 12, 150);
  std::vector<MPOINT> queue(256);
  for (int y = 4; y < 7; ++y)
    for (int x = 4; x < 7; ++x) b.at(x, y) = b.at(x + 14, y) = 0, lum.at(x + 14, y) = 90;
  GT31FilterSimilar(b.px.data(), b.pitch, 30, 12, lum.px.data(), lum.pitch, queue.data(), 256, 0, 80);
  EXPECT_EQ(b.at(5, 5), 255);
  EXPECT_EQ(b.at(19, 5), 80);
  // [1 2 1] smoothing keeps a flat plane and the first row.
  Plane flat(9, 7, 77), out(9, 7, 0);
  ASSERT_EQ(GT31GaussSmooth(pool.h(), flat.px.data(), flat.pitch, 9, 7, out.px.data(), out.pitch), 0);
  EXPECT_EQ(Count(out, 77), 63);
}

// The valid rect of a face's skin: the skin mask under the extended face rect taken at 50 and more,
// the box of that skin united with the face rect, in image coordinates aligned down to 4 and in mask
// cells (factor 2 here). The mask itself is left as it was.
TEST(RetouchBlemishBlobs, AdjustValidRectUnitesTheSkinWithTheFace) {
  Pool pool(1 << 20);
  const MRECT face = {20, 20, 40, 44}, extended = {8, 4, 56, 60};  // cells 10..20 x 10..22, 4..28 x 2..30
  const struct {
    int x0, y0, x1, y1;  // skin cells
    uint8_t v;
    MRECT image;
  } cases[] = {
      {0, 0, 0, 0, 0, {20, 20, 40, 44}},           // no skin: the face rect
      {6, 8, 25, 27, 255, {12, 16, 48, 52}},       // cells 6..25 x 8..27: 12..50 x 16..54, aligned
      {6, 8, 25, 27, 50, {12, 16, 48, 52}},        // 50 is skin
      {6, 8, 25, 27, 49, {20, 20, 40, 44}},        // 49 is not
      {0, 0, 32, 32, 255, {8, 4, 56, 60}},         // cut at the extended rect
      {7, 9, 23, 25, 255, {12, 16, 44, 48}},       // 14..46 x 18..50, aligned down
  };
  for (const auto &c : cases) {
    Plane m(32, 32, 0);
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x) m.at(x, y) = c.v;
    // A small hole inside the skin and background reaching the sides change nothing of the box.
    if (c.x1 - c.x0 > 6) m.at(c.x0 + 3, c.y0 + 3) = 0;
    const std::vector<uint8_t> before = m.px;
    const GT31Mask mask = m.Mask();
    MRECT image, cells;
    ASSERT_EQ(GT31AdjustValidRect(pool.h(), &mask, &extended, &face, 2, 10, &image, &cells), 0);
    EXPECT_TRUE(image.left == c.image.left && image.top == c.image.top && image.right == c.image.right &&
                image.bottom == c.image.bottom)
        << image.left << "," << image.top << "," << image.right << "," << image.bottom << " for value " << (int)c.v;
    EXPECT_TRUE(cells.left == image.left / 2 && cells.top == image.top / 2 && cells.right == image.right / 2 &&
                cells.bottom == image.bottom / 2);
    EXPECT_EQ(before, m.px);
  }
  const GT31Mask none = {nullptr, 0, 0, 0, {0, 0, 0, 0}};
  MRECT a, b;
  EXPECT_EQ(GT31AdjustValidRect(pool.h(), &none, &extended, &face, 2, 10, &a, &b), ZGT_ERR_NULL);
}

// The 255 pixels counted per column, smoothed [1 2 1] / 4 (an end column standing in for its missing
// neighbour), and the span of the columns whose smoothed count reaches a quarter of the largest.
TEST(RetouchBlemishBlobs, VertProjectSpansTheFullColumns) {
  Pool pool(1 << 20);
  const struct {
    int counts[12];
    MLong left, right;
  } cases[] = {
      // Smoothed 0 0 0 3 6 8 8 6 3 0 0 0: a quarter of 8 (rounded up) is 2.
      {{0, 0, 0, 2, 8, 8, 8, 8, 2, 0, 0, 0}, 3, 9},
      // A last column of 4 smooths to (0 + 8 + 4) / 4 = 3 and joins the span.
      {{0, 0, 0, 2, 8, 8, 8, 8, 2, 0, 0, 4}, 3, 12},
      // One column of 3 smooths to 1 beside 0s: the span is that column.
      {{0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}, 5, 6},
      // Nothing at 255: left = width, right = 0.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, 0},
  };
  for (const auto &c : cases) {
    Plane p(12, 10, 254);  // 254 is not counted
    for (int x = 0; x < 12; ++x)
      for (int y = 0; y < c.counts[x]; ++y) p.at(x, 9 - y) = 255;
    MLong left = -1, right = -1;
    ASSERT_EQ(GT31VertProject(pool.h(), p.px.data(), p.pitch, 12, 10, &left, &right), 0);
    EXPECT_EQ(c.left, left);
    EXPECT_EQ(c.right, right);
  }
}

// ---- Plane kernels ----

TEST(RetouchBlemishKernels, Morphology) {
  Pool pool(1 << 20);
  Plane p(9, 9, 255);
  p.at(4, 4) = 0;
  p.at(0, 4) = 0;  // on the border: not grown, and cleared
  ASSERT_EQ(GT31Dilate(pool.h(), p.px.data(), p.pitch, 9, 9, 3, 3, 0), 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(p.at(x, y), abs(x - 4) <= 1 && abs(y - 4) <= 1 ? 0 : 255);
  ASSERT_EQ(GT31Dilate(pool.h(), p.px.data(), p.pitch, 9, 9, 7, 7, 0), 0);
  EXPECT_EQ(Count(p, 255), 81);

  Plane k(9, 9, 255);
  k.at(4, 4) = 100;
  k.at(5, 4) = 7;   // another label inside the window: kept
  k.at(0, 0) = 7;   // on the border: 255
  ASSERT_EQ(GT31Dilate_KeepOthers(pool.h(), k.px.data(), k.pitch, 9, 9, 3, 3, 100), 0);
  EXPECT_EQ(k.at(5, 4), 7);
  EXPECT_EQ(k.at(3, 3), 100);
  EXPECT_EQ(k.at(5, 5), 100);
  EXPECT_EQ(k.at(0, 0), 255);
  EXPECT_EQ(Count(k, 100), 8);

  Plane e(7, 7, 255);
  for (int y = 2; y < 5; ++y)
    for (int x = 2; x < 5; ++x) e.at(x, y) = 3;
  ASSERT_EQ(GT31Erose(pool.h(), e.px.data(), e.pitch, 7, 7, 3, 3, 3), 0);
  EXPECT_EQ(Count(e, 0), 1);
  EXPECT_EQ(e.at(3, 3), 0);
}

// The dilation against its rule written out as windows: every pixel of value whose whole window
// lies inside the plane writes value over that window, everything else becomes 255, and a window
// other than 3 x 3 or 5 x 5 leaves the plane 255. Planes from one pixel to wider than a vector,
// sparse and dense marks (the plane's most common value dilated too), marks on the borders, a
// value absent or outside the bytes, and padding beyond each row that must stay.
TEST(RetouchBlemishKernels, DilationMatchesTheWindowRule) {
  Pool pool(1 << 22);
  const int sizes[][2] = {{1, 1}, {2, 7}, {3, 3}, {4, 4}, {5, 5}, {6, 9}, {17, 13}, {40, 33}, {67, 5}, {131, 12}};
  const int kernels[][2] = {{3, 3}, {5, 5}, {7, 7}, {3, 5}};
  const struct {
    const char *name;
    int percent;  // of the pixels that get the dilated value
    MLong value;
  } kCases[] = {{"sparse 0", 4, 0}, {"half 2", 50, 2}, {"dense 1", 92, 1}, {"all 1", 100, 1},
                {"none 2", 0, 2}, {"sparse 255", 10, 255}, {"value beyond a byte", 50, 256 + 1}};
  std::mt19937 rng(11);
  int grown = 0, cleared = 0;
  for (const auto &sz : sizes)
    for (const auto &k : kernels)
      for (const auto &c : kCases) {
        const int w = sz[0], h = sz[1], pitch = w + 5;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", window " + std::to_string(k[0]) + "x" +
                     std::to_string(k[1]) + ", " + c.name);
        std::vector<MByte> px((size_t)(pitch * h), 77);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const bool mark = (int)(rng() % 100) < c.percent;
            const MByte other = (MByte)(c.value == 1 ? 2 : (rng() % 3 ? 1 : 254));  // other labels
            px[(size_t)(y * pitch + x)] = mark ? (MByte)c.value : other;
          }
        std::vector<MByte> want(px);
        const bool served = (k[0] == 3 && k[1] == 3) || (k[0] == 5 && k[1] == 5);
        const int rx = k[0] / 2, ry = k[1] / 2;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) want[(size_t)(y * pitch + x)] = 255;
        for (int y = ry; served && y < h - ry; ++y)
          for (int x = rx; x < w - rx; ++x) {
            if (px[(size_t)(y * pitch + x)] != c.value) continue;
            for (int j = -ry; j <= ry; ++j)
              for (int i = -rx; i <= rx; ++i) want[(size_t)((y + j) * pitch + x + i)] = (MByte)c.value;
          }
        ASSERT_EQ(GT31Dilate(pool.h(), px.data(), pitch, w, h, k[0], k[1], c.value), 0);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w + 5; ++x) {
            ASSERT_EQ(want[(size_t)(y * pitch + x)], px[(size_t)(y * pitch + x)]) << "at " << x << "," << y;
            if (x < w) (px[(size_t)(y * pitch + x)] == 255 ? cleared : grown)++;
          }
      }
  EXPECT_GT(grown, 20000);
  EXPECT_GT(cleared, 20000);
}

// Nearest-neighbour resizing by the Q16 steps (size * 65536 + 32768) / new size; an enlargement
// beyond twice stays on the source.
TEST(RetouchBlemishKernels, Resize) {
  std::mt19937 rng(3);
  const int sizes[][4] = {{13, 9, 30, 20}, {40, 31, 7, 5}, {1, 1, 4, 4}, {3, 2, 17, 9}, {10, 10, 10, 10}};
  for (const auto &s : sizes) {
    std::vector<uint8_t> src((size_t)s[0] * s[1]);
    for (auto &v : src) v = (uint8_t)rng();
    Plane dst(s[2], s[3], 0);
    GT31Resize(src.data(), s[0], s[0], s[1], dst.px.data(), dst.pitch, s[2], s[3], 0);
    int sx = (s[0] * 65536 + 32768) / s[2], sy = (s[1] * 65536 + 32768) / s[3];
    for (int y = 0; y < s[3]; ++y)
      for (int x = 0; x < s[2]; ++x) {
        int X = std::min((x * sx) >> 16, s[0] - 1), Y = std::min((y * sy) >> 16, s[1] - 1);
        ASSERT_EQ(dst.at(x, y), src[(size_t)Y * s[0] + X]) << s[0] << "x" << s[1] << "->" << s[2] << "x" << s[3];
      }
  }
  Plane same(5, 5, 3);
  GT31Resize(same.px.data(), same.pitch, 5, 5, same.px.data(), same.pitch, 5, 5, 0);
  EXPECT_EQ(Count(same, 3), 25);
  Plane other(6, 6, 9);
  GT31Resize(same.px.data(), same.pitch, 5, 5, other.px.data(), other.pitch, 6, 6, 1);  // mode 1: nothing
  EXPECT_EQ(Count(other, 9), 36);
}

TEST(RetouchBlemishKernels, LuminanceReduction) {
  Pool pool(1 << 20);
  GT31Image img;
  ASSERT_EQ(GT31ImgCreate(pool.h(), &img, GT31_FMT_YUYV, 37, 23), 0);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 74; ++x) img.pBuffer[y * img.lPitch[0] + x] = (uint8_t)(x % 2 ? 200 : x * 3 + y);
  Plane out(11, 7);
  ASSERT_EQ(GT31ReduceImg2YCh(&img, out.px.data(), out.pitch, 11, 7), 0);
  unsigned sx = (37u << 16) / 11, sy = (23u << 16) / 7;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 11; ++x) {
      int X = (int)((x * sx) >> 16), Y = (int)((y * sy) >> 16);
      EXPECT_EQ(out.at(x, y), (uint8_t)(2 * X * 3 + Y));
    }
  GT31Image rgb = img;
  rgb.dwFormat = GT31_FMT_RGB565;
  EXPECT_EQ(GT31ReduceImg2YCh(&rgb, out.px.data(), out.pitch, 11, 7), ZGT_ERR_FORMAT);
  GT31ImgRelease(pool.h(), &img);
}

TEST(RetouchBlemishKernels, MoleTemplates) {
  struct Case {
    int side;
    std::vector<int> values;
  } cases[] = {{11, {0, 11, 26, 30, 30, 30}},
               {7, {0, 45, 56, 56}},
               {15, {0, 4, 13, 21, 24, 24, 24, 24}},
               {21, {0, 5, 16, 28, 38, 43, 43, 43, 43, 43, 43}},
               {9, {0, 45, 56, 56, 0}}};
  for (const Case &c : cases) {
    Plane t(c.side, c.side, 99);
    GT31FSpecial(t.px.data(), t.pitch, c.side);
    for (int y = 0; y < c.side; ++y)
      for (int x = 0; x < c.side; ++x)
        EXPECT_EQ(t.at(x, y), c.values[std::max(abs(x - c.side / 2), abs(y - c.side / 2))]) << c.side;
  }
  Plane none(4, 4, 99);
  GT31FSpecial(none.px.data(), none.pitch, 0);
  EXPECT_EQ(Count(none, 99), 16);
}

// The correlation score at every candidate against a direct evaluation: the window's correlation
// with the template summed pixel by pixel, normalised by the window's and the template's spreads.
TEST(RetouchBlemishKernels, CorrelationScoresAgainstADirectSum) {
  const int W = 40, H = 30, side = 11, c = side / 2;
  std::mt19937 rng(5);
  Plane Y(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) Y.at(x, y) = (uint8_t)(120 + (int)(rng() % 40) - (hypot(x - 20, y - 15) < 3 ? 60 : 0));
  Plane T(side, side);
  GT31FSpecial(T.px.data(), T.pitch, side);
  std::vector<uint8_t> tpl(side * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) tpl[y * side + x] = T.at(x, y);
  int stride = (W + 4) & ~3;
  std::vector<MWord> sum((size_t)stride * (H + 1));
  std::vector<MDWord> sq((size_t)stride * (H + 1));
  GT31Integral(Y.px.data(), Y.pitch, GT31_SAMPLE_U8, sum.data(), sq.data(), stride, W, H);
  Plane D(W, H, 255), score(W, H, 0);
  for (int y = c; y < H - c; y += 2)
    for (int x = c; x < W - c; x += 3) D.at(x, y) = 0;
  D.at(20, 15) = 0;
  Plane D0 = D;
  GT31FastNCC(sum.data(), sq.data(), stride, W, H, tpl.data(), side, side, &D.at(c, c), D.pitch, &score.at(c, c),
              score.pitch);
  // Template statistics and the direct score.
  long sumT = 0;
  for (int v : tpl) sumT += v;
  long mean8 = (sumT << 8) / (side * side);
  long vt = 0;
  for (int v : tpl) vt += (16 * v - (mean8 >> 4)) * (16 * v - (mean8 >> 4));
  int k = 0;
  while ((1 << k) <= side) ++k;
  long inv = ((1L << k) - 1 + (1L << (k + 16))) / side;
  int scored = 0;
  for (int y = 0; y + side < H; ++y)
    for (int x = 0; x + side < W; ++x) {
      if (D0.at(x + c, y + c) != 0) continue;
      long s = 0, s2 = 0, xt = 0;
      for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
          int v = Y.at(x + i, y + j);
          s += v;
          s2 += v * v;
          xt += (long)v * tpl[j * side + i];
        }
      long q = (s * inv) >> (k + 16), V = s2 - q * q;
      long d = V > 65536 ? (V >> 8) * (vt >> 8) : ((vt >> 8) > 65536 ? V * (vt >> 16) : (V * (vt >> 8)) >> 8);
      // Σ x t less the window sum times the template mean (in 1/256, rounded up).
      long corr = xt - (s * mean8 + 255) / 256;
      long expect = -1;
      if (V != 0 && d != 0) {
        long r = (long)((unsigned long)(corr * corr) / (unsigned long)d) / 2;
        expect = std::clamp(corr > 0 ? 128 + r : 128 - r, 0L, 255L);
      }
      if (expect < 0) continue;
      if (expect <= 128) {
        EXPECT_EQ(D.at(x + c, y + c), 255);
        EXPECT_EQ(score.at(x + c, y + c), 0);
      } else {
        EXPECT_EQ(score.at(x + c, y + c), expect) << x << "," << y;
        ++scored;
      }
    }
  EXPECT_GT(scored, 0);
  EXPECT_GT(score.at(20, 15), 150);  // the dark disc
}

// A dark spot on flat skin scores where it lies; a bright one and flat windows never do.
TEST(RetouchBlemishKernels, MoleDetector) {
  Pool pool(4 << 20);
  MLong free0 = pool.Largest();
  const int W = 80, H = 60;
  Plane Y(W, H, 150), D(W, H, 0), score(W, H, 77);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (hypot(x - 20, y - 20) <= 2.2) Y.at(x, y) = 95;   // dark
      if (hypot(x - 55, y - 35) <= 2.2) Y.at(x, y) = 210;  // bright
    }
  ASSERT_EQ(GT31MoleMatch(pool.h(), Y.px.data(), Y.pitch, W, H, D.px.data(), D.pitch, score.px.data(), score.pitch,
                          18, 20, 8),
            0);
  int best = 0, bx = -1, by = -1;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (score.at(x, y) > best) best = score.at(x, y), bx = x, by = y;
  EXPECT_GT(best, 200);
  EXPECT_LE(abs(bx - 20) + abs(by - 20), 1);
  // Around the bright spot at most a faint response (where the spot falls in a window's ring).
  for (int y = 25; y < 46; ++y)
    for (int x = 45; x < 66; ++x) EXPECT_LT(score.at(x, y), 140) << x << "," << y;
  EXPECT_EQ(score.at(55, 35), 0);
  EXPECT_EQ(score.at(40, 50), 0);  // flat
  EXPECT_EQ(D.at(55, 35), 255);    // the bright spot is no candidate any more
  EXPECT_EQ(pool.Largest(), free0);
}

// Gradients, candidates and edges on a step: a one-pixel edge line along the step, candidates
// beside it, nothing on flat ground; a fainter stretch joined to the strong edge is taken in by the
// hysteresis, a separate one of the same strength is not.
TEST(RetouchBlemishKernels, GradientsAndEdges) {
  Pool pool(4 << 20);
  const int W = 60, H = 50;
  Plane Y(W, H, 100), skin(W, H, 0), D(W, H, 9), E(W, H, 9);
  for (int y = 0; y < H; ++y)
    for (int x = 30; x < W; ++x) Y.at(x, y) = (uint8_t)(y < 30 ? 160 : 135);  // strong step above, faint below
  for (int y = 10; y < 40; ++y) Y.at(10, y) = 132, Y.at(11, y) = 132;            // a faint ridge apart
  // Only the strong step counts as skin: it sets the high threshold at 200 (low 120), between the
  // strong gradients (240) and the faint ones (128 to 192).
  for (int y = 0; y < 30; ++y)
    for (int x = 28; x < 32; ++x) skin.at(x, y) = 255;
  std::vector<MWord> G((size_t)W * H);
  ASSERT_EQ(GT31SobelCannyByMask(pool.h(), Y.px.data(), Y.pitch, skin.px.data(), skin.pitch, D.px.data(), D.pitch,
                                 E.px.data(), E.pitch, G.data(), W, W, H),
            0);
  for (int y = 1; y < H - 1; ++y)
    for (int x = 1; x < W - 1; ++x) {
      int gx = (Y.at(x + 1, y - 1) + 2 * Y.at(x + 1, y) + Y.at(x + 1, y + 1)) -
               (Y.at(x - 1, y - 1) + 2 * Y.at(x - 1, y) + Y.at(x - 1, y + 1));
      int gy = (Y.at(x - 1, y + 1) + 2 * Y.at(x, y + 1) + Y.at(x + 1, y + 1)) -
               (Y.at(x - 1, y - 1) + 2 * Y.at(x, y - 1) + Y.at(x + 1, y - 1));
      ASSERT_EQ(G[(size_t)y * W + x], abs(gx) + abs(gy)) << x << "," << y;
    }
  // The strong step's edge: one pixel wide, on every processed row above the faint part.
  for (int y = 2; y < 27; ++y) {
    int edges = 0;
    for (int x = 0; x < W; ++x) edges += E.at(x, y) == 2;
    EXPECT_EQ(edges, 1) << y;
    EXPECT_EQ(E.at(29, y), 2) << y;
    EXPECT_EQ(D.at(29, y) & D.at(30, y), 0) << y;
    EXPECT_EQ(D.at(5, y), 255);
  }
  // The faint continuation below is joined to the strong edge; the faint ridge apart is not.
  for (int y = 30; y <= H - 4; ++y) EXPECT_TRUE(E.at(29, y) == 2 || E.at(30, y) == 2) << y;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_NE(E.at(x, y), 2) << x << "," << y;
  for (int y : {0, 1, H - 2, H - 1}) EXPECT_EQ(D.at(30, y), 255);
  for (int x = 0; x < W; ++x) EXPECT_EQ(E.at(x, H - 3), 1);

  // Flat: no candidates, no edges.
  Plane flat(W, H, 90);
  ASSERT_EQ(GT31SobelCannyByMask(pool.h(), flat.px.data(), flat.pitch, skin.px.data(), skin.pitch, D.px.data(),
                                 D.pitch, E.px.data(), E.pitch, nullptr, 0, W, H),
            0);
  EXPECT_EQ(Count(D, 255), W * H);
  EXPECT_EQ(Count(E, 1), W * H);
}

namespace {

// The gradient and edge stage worked out the plain way: every magnitude recomputed from the two
// gradients where it is read, one 64-bit sum for the mean, an edge stack that grows as needed.
void PlainSobelCanny(const Plane &Y, const Plane &skin, Plane &D, Plane &E, std::vector<int> &G) {
  const int w = Y.w, h = Y.h;
  std::vector<int> gx((size_t)w * h, 0), gy((size_t)w * h, 0);
  G.assign((size_t)w * h, 0);
  long M = 0;
  long long total = 0;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      const int vx = (Y.at(x + 1, y - 1) + 2 * Y.at(x + 1, y) + Y.at(x + 1, y + 1)) -
                     (Y.at(x - 1, y - 1) + 2 * Y.at(x - 1, y) + Y.at(x - 1, y + 1));
      const int vy = (Y.at(x - 1, y + 1) + 2 * Y.at(x, y + 1) + Y.at(x + 1, y + 1)) -
                     (Y.at(x - 1, y - 1) + 2 * Y.at(x, y - 1) + Y.at(x + 1, y - 1));
      gx[(size_t)y * w + x] = vx, gy[(size_t)y * w + x] = vy;
      G[(size_t)y * w + x] = abs(vx) + abs(vy);
      M = std::max<long>(M, abs(vx) + abs(vy));
      total += abs(vx) + abs(vy);
    }
  auto mag = [&](int y, int x) { return abs(gx[(size_t)y * w + x]) + abs(gy[(size_t)y * w + x]); };
  if (M == 0) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) D.at(x, y) = 255, E.at(x, y) = 1;
    return;
  }
  // High threshold: skip the strongest 1% of the sampled skin gradients, then take 4% more.
  long hist[257] = {0}, n = 0, high = 200;
  const unsigned scale = (1u << 24) / (unsigned)M;
  for (int y = 0; y < 2 * (h / 2); y += 2)
    for (int x = 0; x < 2 * (w / 2); x += 2)
      if (skin.at(x, y) == 255) ++hist[((unsigned)mag(y, x) * scale) >> 16], ++n;
  long sum = 0;
  bool reset = false;
  for (int b = 255; b >= 0; --b) {
    sum += hist[b];
    if (!reset && sum >= n / 100) sum = 0, reset = true;
    if (sum >= 5 * n / 100) {
      high = std::min<long>(std::max<long>((b * M) >> 8, 50), 200);
      break;
    }
  }
  const long low = high * 60 / 100, mt = (long)(3 * total / (2LL * (h - 1) * (w - 1)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) E.at(x, y) = 1;
  for (int y : {0, 1, h - 2, h - 1})
    if (y >= 0 && y < h)
      for (int x = 0; x < w; ++x) D.at(x, y) = 255;
  std::vector<std::pair<int, int>> st;
  for (int r = 1; r <= h - 4; ++r) {
    for (int x = 0; x < w; ++x) D.at(x, r + 1) = mag(r + 1, x) > mt && skin.at(x, r + 1) == 255 ? 0 : 255;
    E.at(0, r) = E.at(w - 1, r) = 1;
    bool p = false;
    for (int x = 2; x <= w - 3; ++x) {
      const long m = mag(r, x), vx = gx[(size_t)r * w + x], vy = gy[(size_t)r * w + x];
      if (m <= low) {
        E.at(x, r) = 1, p = false;
        continue;
      }
      bool peak;
      if (labs(vx) * 13573 > labs(vy) * 32768) peak = m > mag(r, x - 1) && m >= mag(r, x + 1);
      else if (labs(vx) * 79109 < labs(vy) * 32768) peak = m > mag(r - 1, x) && m >= mag(r + 1, x);
      else {
        const int s = (vx < 0) != (vy < 0) ? -1 : 1;
        peak = m > mag(r - 1, x - s) && m > mag(r + 1, x + s);
      }
      if (!peak) E.at(x, r) = 1, p = false;
      else if (!p && m > high && E.at(x, r - 1) != 2) E.at(x, r) = 2, p = true, st.push_back({x, r});
      else E.at(x, r) = 0;
    }
  }
  while (!st.empty()) {
    const auto [qx, qy] = st.back();
    st.pop_back();
    const int nb[8][2] = {{-1, 0}, {1, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 1}, {0, 1}, {1, 1}};
    for (const auto &d : nb)
      if (E.at(qx + d[0], qy + d[1]) == 0) E.at(qx + d[0], qy + d[1]) = 2, st.push_back({qx + d[0], qy + d[1]});
  }
}

}  // namespace

// The gradient and edge stage gives the plain formulation's candidates, edges and magnitudes on
// textured planes with steps, ridges and noise: sizes down to the smallest frame, odd widths,
// magnitudes written into the caller's plane at its own pitch or kept inside.
TEST(RetouchBlemishKernels, GradientsAndEdgesMatchThePlainFormulation) {
  Pool pool(16 << 20);
  const int sizes[][2] = {{3, 3}, {5, 4}, {6, 7}, {17, 9}, {33, 31}, {61, 47}, {127, 64}, {301, 203}};
  std::mt19937 rng(7);
  int edgesSeen = 0;
  for (const auto &sz : sizes)
    for (int withG = 0; withG < 2; ++withG) {
      const int W = sz[0], H = sz[1];
      Plane Y(W, H), skin(W, H), D(W, H, 9), E(W, H, 9), refD(W, H, 9), refE(W, H, 9);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          int v = 90 + (x * 7 + y * 3) % 40 + (int)(rng() % 9);             // a slope with noise
          if ((x - W / 3) * (x - W / 3) + (y - H / 2) * (y - H / 2) < W * H / 16) v += 70;  // a bright disc
          if (x == 2 * W / 3 || x == 2 * W / 3 + 1) v -= 50;                // a dark ridge
          if (rng() % 97 == 0) v = (int)(rng() % 256);                      // spots
          Y.at(x, y) = (uint8_t)std::clamp(v, 0, 255);
          skin.at(x, y) = (x / 5 + y / 4) % 3 != 0 ? 255 : (uint8_t)(rng() % 2 ? 0 : 200);
        }
      const int gpitch = W + 5;
      std::vector<MWord> G((size_t)gpitch * H, 0xABCD);
      ASSERT_EQ(GT31SobelCannyByMask(pool.h(), Y.px.data(), Y.pitch, skin.px.data(), skin.pitch, D.px.data(), D.pitch,
                                     E.px.data(), E.pitch, withG ? G.data() : nullptr, withG ? gpitch : 0, W, H),
                0);
      std::vector<int> refG;
      PlainSobelCanny(Y, skin, refD, refE, refG);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          ASSERT_EQ(D.at(x, y), refD.at(x, y)) << W << "x" << H << " at " << x << "," << y;
          ASSERT_EQ(E.at(x, y), refE.at(x, y)) << W << "x" << H << " at " << x << "," << y;
          if (withG) {
            ASSERT_EQ(G[(size_t)y * gpitch + x], refG[(size_t)y * W + x]) << W << "x" << H << " at " << x << "," << y;
          }
          edgesSeen += E.at(x, y) == 2;
        }
    }
  EXPECT_GT(edgesSeen, 500);
}
