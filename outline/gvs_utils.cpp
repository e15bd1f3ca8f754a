// Small numeric helpers of the outline search: fast square roots, ranked candidate lists, sorts,
// the k-means clustering of the best candidates with its own fixed random sequence.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gvs_outline.h"
#include "mpbase.h"

namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// The clustering itself, its centres, previous centres and counts given: kDim and kK fix the
// dimension and cluster count at compile time (0: the run-time dim and K), the same arithmetic.
template <MLong kDim, MLong kK>
void Cluster(const float *data, MLong n, MLong dimRun, MLong kRun, MLong *labels, MLong maxIter, double eps,
             float *centres, float *prev, MLong *counts) {
  const MLong dim = kDim != 0 ? kDim : dimRun, K = kK != 0 ? kK : kRun;
  // The generator starts from the same fixed state on every call, so the same arguments always
  // give the same labels.
  GvsRandState rs{0xFFFFFFFFu, 0xFFFFFFFFu};
  for (MLong i = 0; i < n; ++i) labels[i] = static_cast<MLong>(RandInt(&rs) % static_cast<MDWord>(K));
  const double e2 = eps * eps;
  // Starting above e2 keeps the first pass from meeting the stop test, as no centre has moved yet
  // and prev is still unfilled.
  double shift = 2 * e2;
  for (MLong t = 0; t < maxIter; ++t) {
    std::memset(centres, 0, static_cast<size_t>(K * dim) * 4);
    std::memset(counts, 0, static_cast<size_t>(K) * 4);
    for (MLong i = 0; i < n; ++i) {
      float *c = centres + labels[i] * dim;
      for (MLong d = 0; d < dim; ++d) c[d] += data[i * dim + d];
      ++counts[labels[i]];
    }
    // From the second pass on, shift is the largest squared distance any centre moved since the
    // previous pass.
    if (t > 0) shift = 0;
    for (MLong j = 0; j < K; ++j) {
      float *c = centres + j * dim;
      if (counts[j] != 0) {
        const float r = static_cast<float>(1.0 / counts[j]);
        for (MLong d = 0; d < dim; ++d) c[d] *= r;
      } else {
        // An empty cluster is reseeded with a randomly chosen data vector, so it can attract
        // vectors in the reassignment below.
        const MLong pick = static_cast<MLong>(RandInt(&rs) % static_cast<MDWord>(n));
        for (MLong d = 0; d < dim; ++d) c[d] = data[pick * dim + d];
      }
      if (t > 0) {
        float s = 0;
        for (MLong d = 0; d < dim; ++d) {
          const float e = c[d] - prev[j * dim + d];
          s += e * e;
        }
        if (static_cast<double>(s) > shift) shift = s;
      }
    }
    for (MLong i = 0; i < n; ++i) {
      float best = 1e8f;
      for (MLong j = 0; j < K; ++j) {
        float s = 0;
        for (MLong d = 0; d < dim; ++d) {
          const float e = data[i * dim + d] - centres[j * dim + d];
          s += e * e;
        }
        if (s < best) {
          best = s;
          labels[i] = j;
        }
      }
    }
    // Reassignment comes before this test, so an early stop still returns the labels of the latest
    // centres.
    if (shift < e2) break;
    std::memcpy(prev, centres, static_cast<size_t>(K * dim) * 4);
  }
  // Counts are rebuilt from the final labels, since the last reassignment may have left clusters
  // empty.
  std::memset(counts, 0, static_cast<size_t>(K) * 4);
  for (MLong i = 0; i < n; ++i) ++counts[labels[i]];
  for (MLong j = 0; j < K; ++j) {
    if (counts[j] != 0) continue;
    // Some cluster holds at least two vectors whenever one is empty (K <= n).
    for (;;) {
      const MLong pick = static_cast<MLong>(RandInt(&rs) % static_cast<MDWord>(n));
      // Taking only from a cluster of two or more keeps the donor non-empty, so filling one
      // cluster never empties another.
      if (counts[labels[pick]] >= 2) {
        --counts[labels[pick]];
        labels[pick] = j;
        ++counts[j];
        break;
      }
    }
  }
}

}  // namespace

extern "C" {

// y0 is a bit-level first guess of 1/sqrt(x), each y*(1.5 - 0.5*x*y*y) is one Newton step toward
// it, and x*y turns the inverse root into the root: x = 4 gives y near 0.5 and about 2.
float FastSqrt(float x) {
  const float y0 = FromBits((0xBE6F0000u - Bits(x)) >> 1);
  const float h = 0.5f * x;
  const float y1 = y0 * (1.5f - y0 * (h * y0));
  const float y2 = y1 * (1.5f - y1 * (h * y1));
  return x * y2;
}

// The same scheme for 1/sqrt(x) with a single Newton step, coarser than FastSqrt's two.
float FastSqrtInver(float x) {
  const int32_t i = static_cast<int32_t>(Bits(x));
  const float y0 = FromBits(0x5F375A86u - static_cast<uint32_t>(i >> 1));
  return y0 * (1.5f - y0 * ((0.5f * x) * y0));
}

float InvFloat(float x) {
  const float y0 = FromBits(0x7F000000u - Bits(x));
  return (2.0f - x * y0) * y0;
}

float AbsVal(float x) { return x > 0 ? x : FromBits(Bits(x) ^ 0x80000000u); }

// Clamps v into [lo, hi], then maps it onto [0, 1]: lo = 10, hi = 20 turn v = 15 into 0.5 and v =
// 25 into 1.
float CutScale(float v, float lo, float hi) {
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return (v - lo) / (hi - lo);
}

// Scales the elements to sum to 1, {1, 3} becoming {0.25, 0.75}; a null, empty or zero-sum array
// is left as it is.
void fNormalize(float *a, MLong n) {
  if (a == nullptr || n < 1) return;
  float s = 0;
  for (MLong i = 0; i < n; ++i) s += a[i];
  if (s == 0) return;
  for (MLong i = 0; i < n; ++i) a[i] /= s;
}

// a[0] is read before the loop, so n must be at least 1, as in GetMinValue.
float GetMaxValue(const float *a, MLong n) {
  float m = a[0];
  for (MLong i = 1; i < n; ++i)
    if (a[i] > m) m = a[i];
  return m;
}

float GetMinValue(const float *a, MLong n) {
  float m = a[0];
  for (MLong i = 1; i < n; ++i)
    if (a[i] < m) m = a[i];
  return m;
}

MLong GetTurnOns(const MLong *a, MLong n) {
  MLong c = 0;
  for (MLong i = 0; i < n; ++i) c += a[i] != 0;
  return c;
}

void BubbleSortInt(MLong *a, MLong n) {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (MLong i = n - 1; i > 0; --i)
      if (a[i] < a[i - 1]) {
        const MLong t = a[i];
        a[i] = a[i - 1];
        a[i - 1] = t;
        swapped = true;
      }
  }
}

// Keeps the list in descending score order with at most GVS_RANKED_MAX entries, a new entry going
// in front of equal scores: {9, 5, 2} plus 5 gives {9, 5 new, 5, 2}.
void InsertSortRankedRects(RankedRectList *list, MLong score, MLong q1, MLong q2, MLong q3, MLong q4) {
  const MLong old = list->count;
  // A full list drops a score below its last entry's (most of a window's candidates): no scan.
  if (old >= GVS_RANKED_MAX && list->items[GVS_RANKED_MAX - 1].score > score) return;
  const RankedRect r{score, q1, q2, q3, q4};
  // A full list keeps its count, and the shift below overwrites its last entry, so the lowest
  // score drops out.
  if (old <= GVS_RANKED_MAX - 1) list->count = old + 1;
  if (old == 0) {
    list->items[0] = r;
    return;
  }
  MLong at = 0;
  while (at < old && list->items[at].score > score) ++at;
  if (at >= GVS_RANKED_MAX) return;
  const MLong last = list->count - 1;  // the last slot that will hold a candidate
  for (MLong i = last; i > at; --i) list->items[i] = list->items[i - 1];
  list->items[at] = r;
}

// Descending by score; only strictly greater scores move forward, so equal scores keep their
// order.
void BubbleSortRects(RankedRectList *list) {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (MLong i = list->count - 1; i > 0; --i)
      if (list->items[i].score > list->items[i - 1].score) {
        const RankedRect t = list->items[i];
        list->items[i] = list->items[i - 1];
        list->items[i - 1] = t;
        swapped = true;
      }
  }
}

// Multiply-with-carry: the 64-bit sum of x times the multiplier and the sign-extended carry gives
// the new x in its low 32 bits and the new carry in its high 32 bits.
MDWord RandInt(GvsRandState *state) {
  const uint64_t t = static_cast<uint64_t>(state->x) * 1554115554ull +
                     static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(state->carry)));
  state->x = static_cast<MDWord>(t);
  state->carry = static_cast<MDWord>(t >> 32);
  return state->x;
}

// Returns 0 without touching labels when n, dim or k is below 1, and -1, -2 or -3 when the pool
// cannot supply centres, previous centres or counts.
MLong KMeansCluster(MHandle mem, const float *data, MLong n, MLong dim, MLong k, MLong *labels, MLong maxIter,
                    double eps) {
  if (n < 1 || dim < 1 || k < 1) return 0;
  const MLong K = n < k ? n : k;
  // A few small clusters (the searches' two of points in the plane) keep their centres and counts
  // on the stack; larger ones take them from the pool.
  constexpr MLong kLocal = 16;
  float localCentres[kLocal], localPrev[kLocal];
  MLong localCounts[kLocal];
  // The stack path needs K*dim within 16: K = 2, dim = 2 passes with 2 <= 8, while K = 3, dim = 6
  // fails with 6 > 5.
  const bool local = K <= kLocal && dim <= kLocal / K;
  float *centres = local ? localCentres : static_cast<float *>(MMemAlloc(mem, K * dim * 4));
  if (centres == nullptr) return -1;
  float *prev = local ? localPrev : static_cast<float *>(MMemAlloc(mem, K * dim * 4));
  if (prev == nullptr) {
    MMemFree(mem, centres);
    return -2;
  }
  MLong *counts = local ? localCounts : static_cast<MLong *>(MMemAlloc(mem, K * 4));
  if (counts == nullptr) {
    MMemFree(mem, prev);
    MMemFree(mem, centres);
    return -3;
  }
  if (dim == 2 && K == 2)
    Cluster<2, 2>(data, n, dim, K, labels, maxIter, eps, centres, prev, counts);
  else
    Cluster<0, 0>(data, n, dim, K, labels, maxIter, eps, centres, prev, counts);
  if (!local) {
    MMemFree(mem, counts);
    MMemFree(mem, prev);
    MMemFree(mem, centres);
  }
  return 0;
}

namespace {
bool g_seedZeroOne = true;
bool g_seedNum = true;
}  // namespace

// Each function seeds the shared lrand48 state from the clock on its own first call; values below
// 2^31 scale into [0, 1).
float random_zero_one(void) {
  if (g_seedZeroOne) {
    srand48(time(nullptr));
    g_seedZeroOne = false;
  }
  return static_cast<float>(lrand48()) * (1.0f / 2147483648.0f);
}

MLong random_num(MLong n) {
  if (g_seedNum) {
    srand48(time(nullptr));
    g_seedNum = false;
  }
  return static_cast<MLong>(static_cast<float>(n) * (1.0f / 2147483648.0f) * static_cast<float>(lrand48()));
}

}  // extern "C"
