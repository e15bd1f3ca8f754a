// Max-flow against a brute-force minimum cut, and the region labelling against a plain BFS.
#include <gtest/gtest.h>

#include <map>
#include <queue>
#include <set>

#include "skin_test_util.h"

using namespace skintest;

namespace {

struct Arc {
  int i, j;
  float cap, rev;
};

// Capacity of the cut in which `sinkSide` (bit per node) lies with the sink.
double CutCost(int n, const std::vector<float> &src, const std::vector<float> &snk, const std::vector<Arc> &arcs,
               unsigned sinkSide) {
  double c = 0;
  for (int i = 0; i < n; ++i) c += (sinkSide >> i & 1) ? src[i] : snk[i];
  for (const Arc &a : arcs) {
    const bool si = sinkSide >> a.i & 1, sj = sinkSide >> a.j & 1;
    if (!si && sj) c += a.cap;
    if (si && !sj) c += a.rev;
  }
  return c;
}

TEST(SkinMaxflow, MatchesBruteForceMinimumCutOnRandomGraphs) {
  std::mt19937 rng(23);
  Pool pool;
  for (int trial = 0; trial < 600; ++trial) {
    const int n = 2 + trial % 11;  // 2 to 12 nodes
    std::uniform_int_distribution<int> cap(0, 9), node(0, n - 1);
    std::vector<float> src(n), snk(n);
    for (int i = 0; i < n; ++i) {
      // Integer capacities keep every float sum exact; some nodes have none or both.
      src[i] = (float)(rng() % 3 ? cap(rng) : 0);
      snk[i] = (float)(rng() % 3 ? cap(rng) : 0);
    }
    std::vector<Arc> arcs;
    const int m = (int)(rng() % (3 * n));
    for (int e = 0; e < m; ++e) {
      const int i = node(rng), j = node(rng);
      if (i != j) arcs.push_back({i, j, (float)cap(rng), (float)(rng() % 2 ? cap(rng) : 0)});
    }
    FGraph g;
    ASSERT_EQ(fgraph_init(pool.handle, &g, n, 2 * (int)arcs.size() + 2), 1);
    for (int i = 0; i < n; ++i) ASSERT_EQ(add_node(&g), i);
    for (int i = 0; i < n; ++i) set_t_weight(&g, i, src[i], snk[i]);
    for (const Arc &a : arcs) ASSERT_EQ(add_edge(&g, a.i, a.j, a.cap, a.rev), 1);
    ASSERT_EQ(maxflow(pool.handle, &g, n), 1);

    double best = 1e30;
    for (unsigned s = 0; s < (1u << n); ++s) best = std::min(best, CutCost(n, src, snk, arcs, s));
    unsigned found = 0;
    for (int i = 0; i < n; ++i) found |= (unsigned)fgraph_is_sink(&g, i) << i;
    EXPECT_EQ(g.flow, best) << "trial " << trial;
    EXPECT_EQ(CutCost(n, src, snk, arcs, found), best) << "trial " << trial;
    fgraph_free(pool.handle, &g);
  }
}

// Plain augmenting paths (shortest first) over a residual matrix-free edge list: the reference
// maximum flow of a graph too large for the brute force.
struct PlainFlow {
  struct E {
    int to;
    double cap;
  };
  std::vector<E> e;
  std::vector<std::vector<int>> out;
  explicit PlainFlow(int n) : out(n) {}
  void Add(int a, int b, double cap, double rev) {
    out[a].push_back((int)e.size());
    e.push_back({b, cap});
    out[b].push_back((int)e.size());
    e.push_back({a, rev});
  }
  double Run(int s, int t) {
    double total = 0;
    for (;;) {
      std::vector<int> via(out.size(), -1);
      std::queue<int> q;
      q.push(s);
      via[s] = -2;
      while (!q.empty() && via[t] == -1) {
        const int v = q.front();
        q.pop();
        for (int id : out[v])
          if (e[id].cap > 0 && via[e[id].to] == -1) {
            via[e[id].to] = id;
            q.push(e[id].to);
          }
      }
      if (via[t] == -1) return total;
      double b = 1e300;
      for (int v = t; v != s; v = e[via[v] ^ 1].to) b = std::min(b, e[via[v]].cap);
      for (int v = t; v != s; v = e[via[v] ^ 1].to) {
        e[via[v]].cap -= b;
        e[via[v] ^ 1].cap += b;
      }
      total += b;
    }
  }
};

TEST(SkinMaxflow, MatchesPlainAugmentingPathsOnAFaceSizedGrid) {
  // A 4-connected grid like the grab cut's (a bright disc on a dark ground with noise), with
  // integer capacities so that every float sum stays exact: terminal weights up to 115 on both
  // sides, smoothness weights 9000 / (1 + squared difference) truncated. Long augmenting paths
  // and many orphans exercise the adoption and the time stamps at the size the matting runs at.
  Pool pool;
  std::mt19937 rng(31);
  for (int trial = 0; trial < 3; ++trial) {
    const int w = 64 + 7 * trial, h = 60 - 5 * trial, n = w * h;
    std::vector<int> grey(n);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int dx = x - w / 2, dy = y - h / 2;
        grey[y * w + x] = (dx * dx + dy * dy < (h / 3) * (h / 3) ? 170 : 70) + (int)(rng() % 41) - 20;
      }
    FGraph g;
    ASSERT_EQ(fgraph_init(pool.handle, &g, n + 10, 4 * n), 1);
    PlainFlow ref(n + 2);
    std::vector<float> src(n), snk(n);
    std::vector<Arc> arcs;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(add_node(&g), i);
      src[i] = (float)(grey[i] / 2 + rng() % 30 + (rng() % 9 == 0 ? 100 : 0));
      snk[i] = (float)((240 - grey[i]) / 2 + rng() % 30);
      set_t_weight(&g, i, src[i], snk[i]);
      const float d = src[i] - snk[i];
      if (d > 0) ref.Add(n, i, d, 0);
      if (d < 0) ref.Add(i, n + 1, -d, 0);
    }
    for (int i = 0; i < n; ++i)
      for (int j : {i + 1, i + w}) {
        if ((j == i + 1 && (i + 1) % w == 0) || j >= n) continue;
        const int diff = grey[i] - grey[j];
        const float c = (float)(int)(9000.0f / (float)(1 + 3 * diff * diff));
        ASSERT_EQ(add_edge(&g, i, j, c, c), 1);
        ref.Add(i, j, c, c);
        arcs.push_back({i, j, c, c});
      }
    double base = 0;
    for (int i = 0; i < n; ++i) base += std::min(src[i], snk[i]);
    ASSERT_EQ(maxflow(pool.handle, &g, n + 10), 1);
    const double best = base + ref.Run(n, n + 1);
    EXPECT_EQ((double)g.flow, best) << "trial " << trial;
    // The library's sides form a cut of that capacity.
    double cut = 0;
    for (int i = 0; i < n; ++i) cut += fgraph_is_sink(&g, i) ? src[i] : snk[i];
    for (const Arc &a : arcs)
      if (fgraph_is_sink(&g, a.i) != fgraph_is_sink(&g, a.j)) cut += a.cap;
    EXPECT_EQ(cut, best) << "trial " << trial;
    fgraph_free(pool.handle, &g);
  }
}

TEST(SkinMaxflow, TerminalWeightsAccumulateAndTwoNodeFlow) {
  Pool pool;
  FGraph g;
  ASSERT_EQ(fgraph_init(pool.handle, &g, 2, 2), 1);
  add_node(&g);
  add_node(&g);
  // Twice on one node: the capacities add, the flow grows by the smaller side each time.
  set_t_weight(&g, 0, 5, 2);
  EXPECT_EQ(g.nodes[0].tr_cap, 3.0f);
  EXPECT_EQ(g.flow, 2.0f);
  set_t_weight(&g, 0, 1, 3);
  EXPECT_EQ(g.nodes[0].tr_cap, 1.0f);
  EXPECT_EQ(g.flow, 5.0f);
  set_t_weight(&g, 1, 0, 4);
  add_edge(&g, 0, 1, 7, 0);
  ASSERT_EQ(maxflow(pool.handle, &g, 2), 1);
  // Least of source 1, edge 7, sink 4: node 0's terminal link saturates, node 1 stays a sink node.
  EXPECT_EQ(g.flow, 6.0f);
  EXPECT_EQ(fgraph_is_sink(&g, 1), 1);
  fgraph_free(pool.handle, &g);
}

TEST(SkinMaxflow, NodeBoundAndCapacities) {
  Pool pool;
  FGraph g;
  ASSERT_EQ(fgraph_init(pool.handle, &g, 3, 2), 1);
  EXPECT_EQ(add_node(&g), 0);
  EXPECT_EQ(add_node(&g), 1);
  EXPECT_EQ(add_node(&g), 2);
  EXPECT_EQ(add_node(&g), -1);         // the array holds the requested nodes only
  EXPECT_EQ(add_edge(&g, 0, 1, 1, 1), 1);
  EXPECT_EQ(add_edge(&g, 1, 2, 1, 1), 0);  // edge slots used up
  EXPECT_EQ(add_edge(&g, 0, 9, 1, 1), 0);  // unknown node
  EXPECT_EQ(maxflow(pool.handle, &g, 51201), -1);
  EXPECT_EQ(maxflow(pool.handle, &g, 51200), 1);
  fgraph_free(pool.handle, &g);
}

// Plain 8-connected flood fill; row 0 and column 0 are outside (never labelled).
struct Ref {
  std::vector<int> lab;
  int n = 0;
};
Ref Bfs(const std::vector<MLong> &v, int w, int h, MLong bg) {
  Ref r;
  r.lab.assign((size_t)w * h, 0);
  for (int y = 1; y < h; ++y)
    for (int x = 1; x < w; ++x) {
      if (v[y * w + x] == bg || r.lab[y * w + x]) continue;
      ++r.n;
      std::queue<std::pair<int, int>> q;
      q.push({x, y});
      r.lab[y * w + x] = r.n;
      while (!q.empty()) {
        auto [cx, cy] = q.front();
        q.pop();
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = cx + dx, ny = cy + dy;
            if (nx < 1 || ny < 1 || nx >= w || ny >= h || v[ny * w + nx] == bg || r.lab[ny * w + nx]) continue;
            r.lab[ny * w + nx] = r.n;
            q.push({nx, ny});
          }
      }
    }
  return r;
}

void CheckAgainstBfs(const std::vector<std::string> &rows, MLong bg = 0) {
  const int h = (int)rows.size(), w = (int)rows[0].size();
  Pool pool;
  Img in(pool.handle, w, h, 32, 1), lab(pool.handle, w, h, 32, 1);
  std::vector<MLong> v((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in.i32(x, y) = v[y * w + x] = rows[y][x] == '#' ? 7 : bg;
  SkinRegion *reg = nullptr;
  const MLong n = connectivity_labeling2(pool.handle, in, bg, lab, &reg);
  const Ref ref = Bfs(v, w, h, bg);
  ASSERT_EQ(n, ref.n);
  // Same partition, and every record's box, area and centre agree with its pixels.
  std::map<int, int> map;
  for (int i = 0; i < w * h; ++i) {
    const MLong l = lab.i32(i % w, i / w);
    if (ref.lab[i] == 0) {
      EXPECT_EQ(l, bg) << i;
      continue;
    }
    ASSERT_GE(l, 1);
    ASSERT_LE(l, n);
    auto it = map.emplace(ref.lab[i], (int)l).first;
    EXPECT_EQ(it->second, l) << "pixel " << i;
  }
  std::set<int> distinct;
  for (auto &kv : map) distinct.insert(kv.second);
  EXPECT_EQ((int)distinct.size(), ref.n);
  for (MLong r = 0; r < n; ++r) {
    int64_t sx = 0, sy = 0, a = 0;
    MLong l = w, t = h, rr = -1, b = -1;
    for (int i = 0; i < w * h; ++i)
      if (lab.i32(i % w, i / w) == reg[r].label && ref.lab[i]) {
        const MLong x = i % w, y = i / w;
        ++a;
        sx += x;
        sy += y;
        l = std::min(l, x), t = std::min(t, y), rr = std::max(rr, x), b = std::max(b, y);
      }
    EXPECT_EQ(reg[r].label, r + 1);
    EXPECT_EQ(reg[r].area, a);
    EXPECT_EQ(reg[r].cx, sx / a);
    EXPECT_EQ(reg[r].cy, sy / a);
    EXPECT_EQ((std::vector<MLong>{reg[r].left, reg[r].top, reg[r].right, reg[r].bottom}),
              (std::vector<MLong>{l, t, rr, b}));
  }
  if (reg) MMemFree(pool.handle, reg);
}

TEST(SkinLabelling, MatchesBfsOnShapes) {
  const std::vector<std::vector<std::string>> shapes = {
      // U shape: two provisional labels joined at the bottom row.
      {"..........", ".#......#.", ".#......#.", ".#......#.", ".########.", ".........."},
      // Diagonal pixels are 8-connected; an anti-diagonal too.
      {"......", ".#....", "..#...", "...#..", "....#.", "......"},
      {"......", "....#.", "...#..", "..#...", ".#....", "......"},
      // Foreground only in row 0 and column 0: no region.
      {"######", "#.....", "#.....", "#....."},
      // Regions reaching the last row and the last column are labelled there too.
      {".....", "....#", "....#", "#####"},
      // A W shape with several merges, a ring with a hole, separate blobs.
      {"..........", ".#...#...#", ".#..#.#..#", "..##...##.", ".........."},
      {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", "......."},
      {"#.#.#.#", ".#.#.#.", "#.#.#.#", ".#.#.#.", "#.#.#.#"},
  };
  for (size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(i);
    CheckAgainstBfs(shapes[i]);
  }
}

TEST(SkinLabelling, MatchesBfsOnRandomMasks) {
  std::mt19937 rng(5);
  for (int t = 0; t < 60; ++t) {
    const int w = 3 + rng() % 30, h = 3 + rng() % 30;
    const unsigned density = 20 + rng() % 60;
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (auto &r : rows)
      for (auto &c : r) c = rng() % 100 < density ? '#' : '.';
    SCOPED_TRACE(t);
    CheckAgainstBfs(rows, t % 2 ? 0 : 255);  // background values 0 and 255
  }
}

TEST(SkinLabelling, MaxRegionPrefersComparableNearerRegion) {
  Pool pool;
  struct Case {
    int nearArea;
    bool nearWins;
  } cases[] = {{90, true}, {70, false}};
  for (auto c : cases) {
    Img im(pool.handle, 60, 30, 32, 1);
    // 100 pixels far from the rectangle's centre, then `nearArea` pixels at it.
    for (int i = 0; i < 100; ++i) im.i32(2 + i % 10, 2 + i / 10) = 1;
    for (int i = 0; i < c.nearArea; ++i) im.i32(40 + i % 10, 10 + i / 10) = 1;
    const MRECT rect{30, 0, 60, 30};
    MRECT out{};
    const MLong kept = maxregion_labeling(pool.handle, im, 0, &out, &rect);
    EXPECT_EQ(kept, c.nearWins ? c.nearArea : 100);
    EXPECT_EQ(out.left, c.nearWins ? 40 : 2);
    EXPECT_EQ(im.i32(45, 11), c.nearWins ? 255 : 0);
  }
}

}  // namespace
