// The smart clone's run-wise membrane solver against plain dense solves of the same systems.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "clone_test_util.h"

using clonetest::Plane;
using clonetest::Pool;

namespace {

bool Inside(uint8_t m) { return m >= 65 && m <= 192; }

// Solves the n x n system with 2 on the diagonal and -1 beside it by Gaussian elimination with
// partial pivoting over the full matrix.
std::vector<double> DenseSolve(const std::vector<double> &d) {
  size_t n = d.size();
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  for (size_t i = 0; i < n; ++i) {
    a[i][i] = 2;
    if (i > 0) a[i][i - 1] = -1;
    if (i + 1 < n) a[i][i + 1] = -1;
    a[i][n] = d[i];
  }
  for (size_t c = 0; c < n; ++c) {
    size_t p = c;
    for (size_t r = c + 1; r < n; ++r)
      if (fabs(a[r][c]) > fabs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    for (size_t r = c + 1; r < n; ++r) {
      double f = a[r][c] / a[c][c];
      for (size_t k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
    }
  }
  std::vector<double> x(n);
  for (size_t i = n; i-- > 0;) {
    double s = a[i][n];
    for (size_t k = i + 1; k < n; ++k) s -= a[i][k] * x[k];
    x[i] = s / a[i][i];
  }
  return x;
}

// The equations of one run: second differences of the block between neighbours inside the run, the
// pixels just outside the run as fixed values.
std::vector<double> RunRhs(const std::vector<int> &u, int s, int e) {
  int n = e - s;
  std::vector<double> d(n);
  if (n == 1) {
    d[0] = u[s - 1] + u[s + 1];
    return d;
  }
  d[0] = u[s] - u[s + 1] + u[s - 1];
  for (int k = 1; k < n - 1; ++k) d[k] = 2 * u[s + k] - u[s + k - 1] - u[s + k + 1];
  d[n - 1] = u[e - 1] - u[e - 2] + u[e];
  return d;
}

int Clamp(double v) { return std::clamp((int)v, 0, 255); }
int Nearest(double v) { return (int)floor(v + 0.5 + 1e-9); }  // ties (common: halves) upwards

// Reference result: each inside pixel is the rounded mean of its column run's and its row run's
// dense solutions, each first rounded to the nearest level. block is (w + 2) x (h + 2).
Plane Reference(const Plane &block, const Plane &mask) {
  int w = mask.w, h = mask.h;
  Plane out = block;
  std::vector<std::vector<int>> col(w + 2, std::vector<int>(h + 2));
  for (int x = 0; x < w; ++x) {
    std::vector<int> u(h + 2);
    for (int y = 0; y < h + 2; ++y) u[y] = block.at(x + 1, y);
    for (int y = 0; y < h;) {
      if (!Inside(mask.at(x, y))) {
        ++y;
        continue;
      }
      int s = y;
      while (y < h && Inside(mask.at(x, y))) ++y;
      std::vector<double> sol = DenseSolve(RunRhs(u, s + 1, y + 1));
      for (int k = 0; k < y - s; ++k) out.at(x + 1, s + k + 1) = (uint8_t)Clamp(Nearest(sol[k]));
    }
  }
  for (int y = 0; y < h; ++y) {
    std::vector<int> u(w + 2);
    for (int x = 0; x < w + 2; ++x) u[x] = block.at(x, y + 1);
    for (int x = 0; x < w;) {
      if (!Inside(mask.at(x, y))) {
        ++x;
        continue;
      }
      int s = x;
      while (x < w && Inside(mask.at(x, y))) ++x;
      std::vector<double> sol = DenseSolve(RunRhs(u, s + 1, x + 1));
      for (int k = 0; k < x - s; ++k) {
        uint8_t &p = out.at(s + k + 1, y + 1);
        p = (uint8_t)Clamp((p + 1 + Nearest(sol[k])) >> 1);
      }
    }
  }
  return out;
}

MLong Solve(Pool &pool, Plane &block, Plane &mask, MLong passes = 10) {
  GT31Mask m = mask.Mask();
  GT31Block b = block.Block();
  return GT31CGUsingThomas(pool.h(), &b, &m, passes, &b);
}

}  // namespace

// Random masks over rough and smooth fields: every pixel within one level of the dense solve, the
// levels unbiased (a solver that rounds up drifts by about half a level), pixels outside unchanged.
TEST(RetouchCloneSolver, MatchesDenseSolvesOfEveryRun) {
  Pool pool(1 << 20);
  MLong free0 = pool.Largest();
  std::mt19937 rng(7);
  long total = 0, off = 0, sum = 0;
  for (int trial = 0; trial < 24; ++trial) {
    int w = 3 + (int)(rng() % 14), h = 3 + (int)(rng() % 12);
    bool smooth = trial % 2 == 0;
    Plane mask(w, h), block(w + 2, h + 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int r = (int)(rng() % 10);
        mask.at(x, y) = r < 7 ? 128 : (r < 9 ? 0 : 255);
      }
    double gx = (double)(rng() % 9) - 4, gy = (double)(rng() % 9) - 4;
    for (int y = 0; y < h + 2; ++y)
      for (int x = 0; x < w + 2; ++x) {
        int v = smooth ? (int)(120 + gx * x + gy * y + (int)(rng() % 3)) : (int)(rng() % 256);
        block.at(x, y) = (uint8_t)std::clamp(v, 0, 255);
      }
    Plane ref = Reference(block, mask);
    Plane before = block;
    MLong r = Solve(pool, block, mask);
    if (r == -1201) continue;  // no inside pixel drawn
    ASSERT_EQ(r, 0);
    for (int y = 0; y < h + 2; ++y)
      for (int x = 0; x < w + 2; ++x) {
        bool in = x >= 1 && y >= 1 && x <= w && y <= h && Inside(mask.at(x - 1, y - 1));
        if (!in) {
          ASSERT_EQ(block.at(x, y), before.at(x, y)) << x << "," << y;
          continue;
        }
        int d = block.at(x, y) - ref.at(x, y);
        ASSERT_LE(abs(d), 1) << "trial " << trial << " at " << x << "," << y;
        ++total;
        off += d != 0;
        sum += d;
      }
  }
  ASSERT_GT(total, 1000);
  EXPECT_LT((double)off / total, 0.05);
  EXPECT_LT(fabs((double)sum / total), 0.02);
  EXPECT_EQ(pool.Largest(), free0);
}

// The stated single-pixel and one-row cases, worked by hand.
TEST(RetouchCloneSolver, SinglePixelAndOneRowCases) {
  Pool pool(1 << 16);
  struct Case {
    int a, b, t, u, expect;  // left, right, above, below neighbours of one inside pixel
  } cases[] = {
      {100, 100, 100, 100, 100}, {0, 255, 0, 255, 128},  {10, 20, 30, 41, 26},
      {10, 11, 10, 11, 11},      {200, 201, 7, 8, 105}, {255, 255, 255, 255, 255},
  };
  for (const Case &c : cases) {
    Plane mask(1, 1, 128), block(3, 3, 77);
    block.at(0, 1) = (uint8_t)c.a;
    block.at(2, 1) = (uint8_t)c.b;
    block.at(1, 0) = (uint8_t)c.t;
    block.at(1, 2) = (uint8_t)c.u;
    ASSERT_EQ(Solve(pool, block, mask), 0);
    // Column: round((t + u) / 2); row: round((a + b) / 2); the mean of the two rounded half up.
    int col = (c.t + c.u + 1) >> 1, row = (c.a + c.b + 1) >> 1;
    EXPECT_EQ(block.at(1, 1), (col + 1 + row) >> 1);
    EXPECT_EQ(block.at(1, 1), c.expect);
  }
  // One row of 9 inside pixels between 100 and 200 over a flat template of 30: the row solution is
  // the straight line 110, 120, ... 190; the column solution is the mean of above (60) and below
  // (80): 70.
  Plane mask(9, 1, 128), block(11, 3, 30);
  block.at(0, 1) = 100;
  block.at(10, 1) = 200;
  for (int x = 1; x <= 9; ++x) {
    block.at(x, 0) = 60;
    block.at(x, 2) = 80;
  }
  ASSERT_EQ(Solve(pool, block, mask), 0);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(block.at(k + 1, 1), (70 + 1 + 110 + 10 * k) >> 1) << k;
}

// 255 is outside; an empty mask builds nothing; a negative pass count changes nothing; a record
// without runs solves nothing.
TEST(RetouchCloneSolver, OutsideValuesEmptyMasksAndPassCounts) {
  Pool pool(1 << 16);
  MLong free0 = pool.Largest();
  Plane mask(4, 3, 255), block(6, 5, 9);
  mask.at(1, 1) = 128;
  block.at(2, 2) = 250;  // the inside pixel: its neighbours are all 9
  Plane before = block;
  EXPECT_EQ(Solve(pool, block, mask, -1), 0);
  EXPECT_EQ(block.px, before.px);
  ASSERT_EQ(Solve(pool, block, mask), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(block.at(x, y), x == 2 && y == 2 ? 9 : before.at(x, y));

  Plane empty(4, 3, 64);
  GT31Mask m = empty.Mask();
  GT31CGThomasMsk rec;
  EXPECT_EQ(GT31CreateCGThomasMsk(pool.h(), &rec, &m), -1201);
  EXPECT_EQ(rec.row.pRuns, nullptr);
  memset(&rec, 0, sizeof rec);
  GT31Block b = block.Block();
  EXPECT_EQ(GT31CGUsingThomas_I(pool.h(), &b, &rec, 4, &b), 0);
  EXPECT_EQ(pool.Largest(), free0);
}

// A run thousands of pixels long between 0 and 255 over a flat template is a straight ramp: its
// Q11 sums pass 32 bits on the way.
TEST(RetouchCloneSolver, LongRunsStayExact) {
  Pool pool(1 << 20);
  const int n = 6000;
  Plane mask(n, 1, 128), block(n + 2, 3, 40);
  block.at(0, 1) = 0;
  block.at(n + 1, 1) = 255;
  for (int k = 0; k < n; ++k) {
    int ramp = Nearest(255.0 * (k + 1) / (n + 1));
    block.at(k + 1, 0) = block.at(k + 1, 2) = (uint8_t)ramp;
  }
  ASSERT_EQ(Solve(pool, block, mask), 0);
  for (int k = 0; k < n; ++k) ASSERT_NEAR(block.at(k + 1, 1), 255.0 * (k + 1) / (n + 1), 1.0) << k;
}
