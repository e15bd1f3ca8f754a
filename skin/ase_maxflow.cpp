// Minimum cut of a graph with floating-point capacities and two implicit terminals: augmenting
// paths found by two search trees grown from the source and the sink, with orphan adoption
// (the Boykov-Kolmogorov method). After the run a node's tree tells its side of the cut.
#include <cstring>

#include "ase_base.h"

namespace {

constexpr MLong kInfiniteDist = 0x7FFFFFFF;

inline MLong Sister(MLong a) { return a ^ 1; }
inline bool IsSink(const FGNode &n) { return (n.flags & 1) != 0; }

// Appends node i to queue A unless it is queued (or marked as the node being grown) already.
void SetActive(FGraph *g, MLong i) {
  FGNode &n = g->nodes[i];
  if (n.next != -1) return;
  if (g->queueALast != -1)
    g->nodes[g->queueALast].next = i;
  else
    g->queueAFirst = i;
  g->queueALast = i;
  n.next = i;
}

// Takes the next active node: queue B first, then queue A becomes B. -1 when both are empty.
MLong NextActive(FGraph *g) {
  for (;;) {
    MLong i = g->queueBFirst;
    if (i == -1) {
      g->queueBFirst = i = g->queueAFirst;
      g->queueBLast = g->queueALast;
      g->queueAFirst = g->queueALast = -1;
      if (i == -1) return -1;
    }
    FGNode &n = g->nodes[i];
    if (n.next == i)
      g->queueBFirst = g->queueBLast = -1;
    else
      g->queueBFirst = n.next;
    n.next = -1;
    if (n.parent != FG_FREE) return i;  // a node that has become free is skipped
  }
}

bool OrphanFront(MHandle mem, FGraph *g, MLong i) {
  const MLong e = newint32node(mem, g);
  if (e < 0) return false;
  g->nodes[i].parent = FG_ORPHAN;
  g->orphans[e].node = i;
  g->orphans[e].next = g->orphanFirst;
  g->orphanFirst = e;
  if (g->orphanLast == -1) g->orphanLast = e;
  return true;
}

bool OrphanBack(MHandle mem, FGraph *g, MLong i) {
  const MLong e = newint32node(mem, g);
  if (e < 0) return false;
  g->nodes[i].parent = FG_ORPHAN;
  g->orphans[e].node = i;
  g->orphans[e].next = -1;
  if (g->orphanLast != -1)
    g->orphans[g->orphanLast].next = e;
  else
    g->orphanFirst = e;
  g->orphanLast = e;
  return true;
}

// Pushes the bottleneck capacity along source root ... middle ... sink root; nodes whose link
// towards their terminal saturates become orphans.
bool Augment(MHandle mem, FGraph *g, MLong middle) {
  FGNode *nd = g->nodes;
  FGEdge *ed = g->edges;
  float b = ed[middle].r_cap;
  MLong i, a;
  for (i = ed[Sister(middle)].head; (a = nd[i].parent) != FG_TERMINAL; i = ed[a].head)
    if (b > ed[Sister(a)].r_cap) b = ed[Sister(a)].r_cap;
  if (b > nd[i].tr_cap) b = nd[i].tr_cap;
  for (i = ed[middle].head; (a = nd[i].parent) != FG_TERMINAL; i = ed[a].head)
    if (b > ed[a].r_cap) b = ed[a].r_cap;
  if (b > -nd[i].tr_cap) b = -nd[i].tr_cap;

  ed[Sister(middle)].r_cap += b;
  ed[middle].r_cap -= b;
  for (i = ed[Sister(middle)].head;; i = ed[a].head) {
    a = nd[i].parent;
    if (a == FG_TERMINAL) break;
    ed[a].r_cap += b;
    ed[Sister(a)].r_cap -= b;
    if (ed[Sister(a)].r_cap == 0.0f && !OrphanFront(mem, g, i)) return false;
  }
  nd[i].tr_cap -= b;
  if (nd[i].tr_cap == 0.0f && !OrphanFront(mem, g, i)) return false;
  for (i = ed[middle].head;; i = ed[a].head) {
    a = nd[i].parent;
    if (a == FG_TERMINAL) break;
    ed[Sister(a)].r_cap += b;
    ed[a].r_cap -= b;
    if (ed[a].r_cap == 0.0f && !OrphanFront(mem, g, i)) return false;
  }
  nd[i].tr_cap += b;
  if (nd[i].tr_cap == 0.0f && !OrphanFront(mem, g, i)) return false;
  g->flow += b;
  return true;
}

// Looks for a new parent of orphan i in its own tree; without one, i becomes free and its
// children become orphans.
bool ProcessOrphan(MHandle mem, FGraph *g, MLong i) {
  FGNode *nd = g->nodes;
  FGEdge *ed = g->edges;
  const bool sink = IsSink(nd[i]);
  const MLong time = g->time;
  MLong bestEdge = -1, bestDist = kInfiniteDist;
  for (MLong a0 = nd[i].first; a0 != -1; a0 = ed[a0].next) {
    // Capacity towards i's own terminal side: into i for the source tree, out of i for the sink.
    if ((sink ? ed[a0].r_cap : ed[Sister(a0)].r_cap) == 0.0f) continue;
    MLong j = ed[a0].head;
    if (IsSink(nd[j]) != sink || nd[j].parent == FG_FREE) continue;
    MLong d = 0;
    for (;;) {
      if (nd[j].ts == time) {
        d += nd[j].dist;
        break;
      }
      const MLong a = nd[j].parent;
      d++;
      if (a == FG_TERMINAL) {
        nd[j].ts = time;
        nd[j].dist = 1;
        break;
      }
      if (a == FG_ORPHAN) {
        d = kInfiniteDist;
        break;
      }
      j = ed[a].head;
    }
    if (d < kInfiniteDist) {
      if (d < bestDist) {
        bestEdge = a0;
        bestDist = d;
      }
      for (j = ed[a0].head; nd[j].ts != time; j = ed[nd[j].parent].head) {
        nd[j].ts = time;
        nd[j].dist = d--;
      }
    }
  }
  nd[i].parent = bestEdge == -1 ? FG_FREE : bestEdge;
  if (bestEdge != -1) {
    nd[i].ts = time;
    nd[i].dist = bestDist + 1;
    return true;
  }
  for (MLong a0 = nd[i].first; a0 != -1; a0 = ed[a0].next) {
    const MLong j = ed[a0].head;
    const MLong a = nd[j].parent;
    if (IsSink(nd[j]) != sink || a == FG_FREE) continue;
    if ((sink ? ed[a0].r_cap : ed[Sister(a0)].r_cap) != 0.0f) SetActive(g, j);
    if (a != FG_TERMINAL && a != FG_ORPHAN && ed[a].head == i && !OrphanBack(mem, g, j)) return false;
  }
  return true;
}

}  // namespace

extern "C" {

SP_EXPORT MLong fgraph_init(MHandle mem, FGraph *g, MLong nodes, MLong edges) {
  if (g == nullptr) return -1;
  std::memset(g, 0, sizeof *g);
  if (nodes < 1 || edges < 0 || nodes > 0x7FFFFFF || edges > 0x7FFFFFF) return -1;
  g->nodeCapacity = nodes + 1;
  g->edgeCapacity = edges;
  g->edges = static_cast<FGEdge *>(MMemAlloc(mem, (edges > 0 ? edges : 1) * (MLong)sizeof(FGEdge)));
  g->nodes = static_cast<FGNode *>(MMemAlloc(mem, nodes * (MLong)sizeof(FGNode)));
  if (g->edges == nullptr || g->nodes == nullptr) {
    if (g->edges) MMemFree(mem, g->edges);
    if (g->nodes) MMemFree(mem, g->nodes);
    g->edges = nullptr;
    g->nodes = nullptr;
    return -1;
  }
  std::memset(g->edges, 0, (size_t)(edges > 0 ? edges : 1) * sizeof(FGEdge));
  std::memset(g->nodes, 0, (size_t)nodes * sizeof(FGNode));
  g->orphanFirst = g->orphanLast = g->freeOrphan = -1;
  g->queueAFirst = g->queueALast = g->queueBFirst = g->queueBLast = -1;
  return 1;
}

SP_EXPORT MLong add_node(FGraph *g) {
  const MLong i = g->nodeCount++;
  // The node array holds one node fewer than the stored capacity.
  if (i >= g->nodeCapacity - 1) return -1;
  FGNode &n = g->nodes[i];
  n.first = n.parent = n.next = -1;
  n.dist = 0;
  n.tr_cap = 0.0f;
  n.ts = 0;
  n.flags = 0;
  return i;
}

SP_EXPORT MLong add_edge(FGraph *g, MLong i, MLong j, float cap, float rev_cap) {
  const MLong a = g->edgeCount;
  g->edgeCount += 2;
  if (a + 1 >= g->edgeCapacity) return 0;
  const MLong nodes = g->nodeCount < g->nodeCapacity - 1 ? g->nodeCount : g->nodeCapacity - 1;
  if (i < 0 || j < 0 || i >= nodes || j >= nodes) return 0;
  g->edges[a] = FGEdge{j, g->nodes[i].first, cap};
  g->edges[a + 1] = FGEdge{i, g->nodes[j].first, rev_cap};
  g->nodes[i].first = a;
  g->nodes[j].first = a + 1;
  return 1;
}

SP_EXPORT MLong set_t_weight(FGraph *g, MLong i, float cap_source, float cap_sink) {
  FGNode &n = g->nodes[i];
  const float d = n.tr_cap;
  if (d > 0.0f)
    cap_source += d;
  else
    cap_sink -= d;
  g->flow += cap_source < cap_sink ? cap_source : cap_sink;
  n.tr_cap = cap_source - cap_sink;
  return 1;
}

SP_EXPORT MLong newint32node(MHandle mem, FGraph *g) {
  (void)mem;
  // At most one entry per node is ever in use, so the pool made by maxflow never runs dry.
  const MLong e = g->freeOrphan;
  if (e < 0) return -1;
  g->freeOrphan = g->orphans[e].next;
  return e;
}

SP_EXPORT MLong maxflow(MHandle mem, FGraph *g, MLong n) {
  if (g == nullptr || n > FG_MAX_NODES || g->nodes == nullptr) return -1;
  const MLong nodes = g->nodeCount < g->nodeCapacity - 1 ? g->nodeCount : g->nodeCapacity - 1;
  if (g->orphans == nullptr) {
    g->orphanCapacity = nodes + 1;
    g->orphans = static_cast<FGOrphan *>(MMemAlloc(mem, g->orphanCapacity * (MLong)sizeof(FGOrphan)));
    if (g->orphans == nullptr) return -1;
  }
  for (MLong e = 0; e < g->orphanCapacity; ++e) g->orphans[e] = FGOrphan{-1, e + 1 < g->orphanCapacity ? e + 1 : -1};
  g->freeOrphan = 0;
  g->orphanFirst = g->orphanLast = -1;
  g->queueAFirst = g->queueALast = g->queueBFirst = g->queueBLast = -1;
  g->time = 0;
  g->reserved = 0;

  FGNode *nd = g->nodes;
  FGEdge *ed = g->edges;
  for (MLong i = 0; i < nodes; ++i) {
    FGNode &v = nd[i];
    v.next = -1;
    v.flags &= ~7;
    v.ts = g->time;
    if (v.tr_cap > 0.0f) {
      v.parent = FG_TERMINAL;
      v.dist = 1;
      SetActive(g, i);
    } else if (v.tr_cap < 0.0f) {
      v.flags |= 1;
      v.parent = FG_TERMINAL;
      v.dist = 1;
      SetActive(g, i);
    } else {
      v.parent = FG_FREE;
    }
  }

  MLong current = -1;
  for (;;) {
    MLong i = current;
    if (i != -1) {
      nd[i].next = -1;
      if (nd[i].parent == FG_FREE) i = -1;
    }
    if (i == -1 && (i = NextActive(g)) == -1) break;

    // Growth: the first edge that reaches the other tree closes a path.
    MLong middle = -1;
    if (!IsSink(nd[i])) {
      for (MLong a = nd[i].first; a != -1; a = ed[a].next) {
        if (ed[a].r_cap == 0.0f) continue;
        const MLong j = ed[a].head;
        FGNode &w = nd[j];
        if (w.parent == FG_FREE) {
          w.flags &= ~1;
          w.parent = Sister(a);
          w.ts = nd[i].ts;
          w.dist = nd[i].dist + 1;
          SetActive(g, j);
        } else if (IsSink(w)) {
          middle = a;
          break;
        } else if (w.ts <= nd[i].ts && w.dist > nd[i].dist) {
          w.parent = Sister(a);
          w.ts = nd[i].ts;
          w.dist = nd[i].dist + 1;
        }
      }
    } else {
      for (MLong a = nd[i].first; a != -1; a = ed[a].next) {
        if (ed[Sister(a)].r_cap == 0.0f) continue;
        const MLong j = ed[a].head;
        FGNode &w = nd[j];
        if (w.parent == FG_FREE) {
          w.flags |= 1;
          w.parent = Sister(a);
          w.ts = nd[i].ts;
          w.dist = nd[i].dist + 1;
          SetActive(g, j);
        } else if (!IsSink(w)) {
          middle = Sister(a);
          break;
        } else if (w.ts <= nd[i].ts && w.dist > nd[i].dist) {
          w.parent = Sister(a);
          w.ts = nd[i].ts;
          w.dist = nd[i].dist + 1;
        }
      }
    }
    g->time++;

    if (middle == -1) {
      current = -1;
      continue;
    }
    nd[i].next = i;  // marked active: grown again before the queues are read
    current = i;
    if (!Augment(mem, g, middle)) return -1;
    while (g->orphanFirst != -1) {
      const MLong e = g->orphanFirst;
      const MLong o = g->orphans[e].node;
      g->orphanFirst = g->orphans[e].next;
      if (g->orphanFirst == -1) g->orphanLast = -1;
      g->orphans[e].next = g->freeOrphan;
      g->freeOrphan = e;
      if (!ProcessOrphan(mem, g, o)) return -1;
    }
  }
  return 1;
}

SP_EXPORT MLong fgraph_is_sink(const FGraph *g, MLong i) {
  const FGNode &n = g->nodes[i];
  return n.parent != FG_FREE && IsSink(n) ? 1 : 0;
}

SP_EXPORT MLong fgraph_free(MHandle mem, FGraph *g) {
  if (g == nullptr) return 1;
  if (g->nodes) MMemFree(mem, g->nodes);
  if (g->edges) MMemFree(mem, g->edges);
  if (g->orphans) MMemFree(mem, g->orphans);
  std::memset(g, 0, sizeof *g);
  return 1;
}

}  // extern "C"
