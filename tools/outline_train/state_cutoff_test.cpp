// The mouth-state cascade's last cutoff, chosen on each decision's best live patch.
#include <gtest/gtest.h>

#include <vector>

#include "state_cutoff.h"

namespace {

// One patch in row form; the helper below splits these rows into the parallel vectors that
// DecisionCutoff takes.
struct Patch {
  int group;
  bool closed;
  int32_t sum;
  bool alive;
};

// Writes a closed mouth as label 1 and an open mouth as -1, because DecisionCutoff only tests
// whether a label is above zero.
int32_t Cutoff(const std::vector<Patch> &patches, double weight) {
  std::vector<int8_t> label;
  std::vector<int> group;
  std::vector<int32_t> sums;
  std::vector<bool> alive;
  for (const Patch &p : patches) {
    label.push_back(p.closed ? 1 : -1);
    group.push_back(p.group);
    sums.push_back(p.sum);
    alive.push_back(p.alive);
  }
  return DecisionCutoff(label, group, sums, alive, weight);
}

TEST(OutlineTrainStateCutoff, CutoffMinimisesTheWeightedDecisionErrors) {
  struct Case {
    const char *what;
    std::vector<Patch> patches;
    double weight;
    int32_t want;
  };
  // A traced case, the open sum 6 above the closed sum 5 with weight 2: taking both as closed
  // costs 2, moving 5 below the cut costs 3, and moving 6 below it too costs 1, so the cut is 6 +
  // 1 = 7. With weight 0.5 the costs are 0.5, 1.5 and 1.0, so the first cut, 5, stays.
  const Case cases[] = {
      {"apart: the lowest cutoff that takes every open mouth for open",
       {{0, true, 10, true}, {1, true, 12, true}, {2, false, 1, true}, {3, false, 3, true}}, 2.0, 10},
      {"an open mouth above a closed one, open mouths weigh more: both taken for open",
       {{0, true, 5, true}, {1, false, 6, true}}, 2.0, 7},
      {"the same, open mouths weigh less: both taken for closed", {{0, true, 5, true}, {1, false, 6, true}}, 0.5, 5},
      {"a decision is its best live patch; a patch that failed an earlier list does not count",
       {{0, true, 8, true}, {0, true, -4, true}, {1, false, 2, true}, {1, false, 100, false}}, 2.0, 8},
      {"equal sums move together",
       {{0, true, 4, true}, {1, false, 4, true}, {2, true, 9, true}, {3, false, 1, true}}, 2.0, 9},
      {"no decision has a live patch", {{0, true, 5, false}, {1, false, 6, false}}, 2.0, 0},
  };
  // SCOPED_TRACE adds each case's description to any failure, so a failing case can be told apart
  // from the others.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Cutoff(c.patches, c.weight), c.want);
  }
}

}  // namespace
