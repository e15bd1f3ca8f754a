// Integer square roots of the cascade normalisation: a 256-entry table for 31-bit values and
// a restoring root on two-bit digits for 64-bit values.
#include <cmath>

#include "fd_cascade.h"

namespace {

constexpr MLong isqrt16(MLong i) {  // floor(16 * sqrt(i)) = floor(sqrt(256 * i))
  MLong r = 0;
  while ((r + 1) * (r + 1) <= 256 * i) r++;
  return r;
}

struct RootTable {
  MLong v[256];
  constexpr RootTable() : v() {
    for (int i = 0; i < 256; i++) v[i] = isqrt16(i);
  }
};
constexpr RootTable kRoots;

}  // namespace

extern "C" {

const MLong afSquareRootTable[256] = {
#define R4(i) kRoots.v[i], kRoots.v[i + 1], kRoots.v[i + 2], kRoots.v[i + 3]
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R4
#undef R16
#undef R64
};

MLong affastSqrt(MLong v) {
  if (v < 0) return -1;
  // The least even shift that brings v below 256, from its bit length.
  const MLong s = v < 256 ? 0 : (32 - __builtin_clz(static_cast<MDWord>(v)) - 7) & ~1;
  const MLong r = afSquareRootTable[v >> s];
  if (s < 8) return r >> (4 - s / 2);
  if (s == 8) return r;
  return r << (s / 2 - 4);
}

MLong afSqrt64(MDWord low, MDWord high) {
  MDWord rem = 0, root = 0;
  for (int i = 0; i < 32; i++) {
    const MDWord word = i < 16 ? high : low;
    rem = (rem << 2) | ((word >> (30 - 2 * (i & 15))) & 3u);
    const MDWord trial = (root << 2) | 1u;
    if (rem >= trial) {
      rem -= trial;
      root = (root << 1) | 1u;
    } else {
      root <<= 1;
    }
  }
  return static_cast<MLong>(root);
}

MLong fd_floor_root52(int64_t v) {
  // v is exact in a double and its root correctly rounded; the rounding can lift the root of
  // k * k - 1 to k, which the check takes back.
  auto r = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  if (r * r > v) r--;
  else if ((r + 1) * (r + 1) <= v) r++;
  return static_cast<MLong>(r);
}

MDWord fd_inverse_root(int64_t v) {
  if (v <= 0) return 0;
  // The restoring root's floor of the square root, below 2^52 from the processor's square root
  // (the same value, a few cycles instead of 32 branching digit steps).
  const MLong root = v < (int64_t(1) << 31)   ? affastSqrt(static_cast<MLong>(v))
                     : v < (int64_t(1) << 52) ? fd_floor_root52(v)
                                              : afSqrt64(static_cast<MDWord>(v), static_cast<MDWord>(uint64_t(v) >> 32));
  return root > 0 ? (1u << 28) / static_cast<MDWord>(root) : 0;
}

}  // extern "C"
