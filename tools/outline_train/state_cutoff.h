// The last cutoff of the mouth-state cascade, chosen face by face. The search takes a mouth for
// closed as soon as one patch of its scan window passes every list, so the cutoff that matters is
// the one on each face's best patch, not on patches one by one.
#ifndef SP_OUTLINE_TRAIN_STATE_CUTOFF_H
#define SP_OUTLINE_TRAIN_STATE_CUTOFF_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// label[i] > 0: patch i comes from a closed mouth; group[i]: the decision it belongs to (a face
// from one start); sums[i]: its running sum after the last list; alive[i]: it passed the lists
// before. A decision is "closed" when one of its live patches reaches the cutoff. The cutoff
// returned minimises the closed mouths taken for open plus `weight` times the open mouths taken
// for closed (the lowest such cutoff; a decision with no live patch is open whatever the cutoff).
inline int32_t DecisionCutoff(const std::vector<int8_t> &label, const std::vector<int> &group,
                              const std::vector<int32_t> &sums, const std::vector<bool> &alive, double weight) {
  constexpr int32_t kNone = INT32_MIN;
  std::map<int, std::pair<bool, int32_t>> best;  // group -> (closed mouth, highest sum of a live patch)
  for (size_t i = 0; i < sums.size(); ++i) {
    auto it = best.emplace(group[i], std::make_pair(label[i] > 0, kNone)).first;
    if (alive[i]) it->second.second = std::max(it->second.second, sums[i]);
  }
  std::vector<std::pair<int32_t, bool>> v;  // (best sum, closed) of every decision, by best sum
  for (const auto &g : best)
    if (g.second.second != kNone) v.emplace_back(g.second.second, g.second.first);
  std::sort(v.begin(), v.end());
  // With the cutoff at v[j].first the decisions before j are taken for open, the others for closed.
  double cost = 0;
  for (const auto &e : v) cost += e.second ? 0.0 : weight;
  double bestCost = cost;
  int32_t cut = v.empty() ? 0 : v.front().first;
  for (size_t j = 0; j < v.size(); ++j) {
    cost += v[j].second ? 1.0 : -weight;
    const bool last = j + 1 == v.size();
    if ((last || v[j + 1].first != v[j].first) && cost < bestCost) {
      bestCost = cost;
      // Above every sum when all are taken for open (the sum + 1 cannot overflow: sums are votes).
      cut = last ? v[j].first + 1 : v[j + 1].first;
    }
  }
  return cut;
}

#endif
