// The tuned twins of the non-local mean's tile kernel: 16-byte vectors of SSE2 (x86-64) or NEON
// (32-bit ARM) behind a few small lane helpers, one body for both (gt31_nltile_body.h); on x86-64
// the same body compiled for AVX2 as well, which sums the weighted copies two at a time, and for
// AVX-512VL (the AVX2 body with twice the vector registers), the last the processor has chosen at
// start-up. Same candidates, weights and arithmetic as the portable kernel, so the tile comes out
// byte for byte the same:
// - a distance is a sum of absolute differences of two rows at a time (signed samples are moved
//   to unsigned by flipping their top bit, which keeps every difference);
// - the weighted copies are summed in 16-bit lanes, at most 16 copies at a time (16 x 16 x 255 <
//   65536), then in 32-bit lanes; signed samples are summed biased by 128 and the bias comes off
//   the mean (the mean's rounding is a floor, which commutes with the whole bias);
// - the exact mean is the integer quotient: on x86-64 the truncated float quotient (exact for
//   these sums, see DivFloor), on ARM a product with the float reciprocal corrected by one
//   either way;
// - the blend with the input, ((m << 8) + 128 + s (d - m)) >> 8, is the same integer as
//   (m (256 - s) + d s + 128) >> 8, whose two products are one multiply-add of 16-bit pairs
//   (means and samples within 0..255, the strength within 0..256);
// - the copies taking part are listed first, so the summing loop has no tests of its own.
// The samples are read from the block itself, not from a local copy: every read of the tile
// happens before its first write. Samples stay in vector registers from their load on (the signed
// flip included).
#include "gt31_nltile.h"

#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#define SP_NL_SSE2 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define SP_NL_NEON 1
#endif

#if defined(SP_NL_SSE2) || defined(SP_NL_NEON)

using namespace gt31;

namespace {
namespace base {
#include "gt31_nltile_body.h"
}  // namespace base
}  // namespace

#if defined(SP_NL_SSE2) && (defined(__GNUC__) || defined(__clang__))
#define SP_NL_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace {
namespace avx2 {
#define SP_NL_PAIRS 1
#include "gt31_nltile_body.h"
#undef SP_NL_PAIRS
}  // namespace avx2
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
// The AVX2 body once more with AVX-512VL's 32 vector registers: the tile's eight 16-bit sums, the
// weights and the copies being loaded all stay in registers (with 16 the summing loop kept one
// sum on the stack, stored and loaded again every pair of copies).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl")
#endif
namespace {
namespace avx512 {
#define SP_NL_PAIRS 1
#include "gt31_nltile_body.h"
#undef SP_NL_PAIRS
}  // namespace avx512
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

// The tuned kernels this processor runs, the one the filter takes last.
struct TunedSet {
  GT31NLTileFn fn[3];
  MLong count;
};
TunedSet MakeTunedSet() {
  TunedSet s{{base::OneBlockTuned, nullptr}, 1};
#if defined(SP_NL_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) s.fn[s.count++] = avx2::OneBlockTuned;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    s.fn[s.count++] = avx512::OneBlockTuned;
#endif
  return s;
}
const TunedSet &Tuned() {
  static const TunedSet s = MakeTunedSet();
  return s;
}

}  // namespace

extern "C" GT31NLTileFn GT31NL_OneBlockTuned(void) { return Tuned().fn[Tuned().count - 1]; }

extern "C" MLong GT31NL_TunedKernels(GT31NLTileFn *fns, MLong max) {
  const TunedSet &s = Tuned();
  for (MLong i = 0; fns != nullptr && i < s.count && i < max; ++i) fns[i] = s.fn[i];
  return s.count;
}

extern "C" MLong GT31NL_MeanQuotientTuned(const MLong *a, MLong count, MLong d, MLong *q) {
  if (a == nullptr || q == nullptr || count < 0 || count % 4 != 0 || d < 1) return 0;
  const float inv = 1.0f / (float)d;
  for (MLong i = 0; i < count; i += 4) {
    int32_t lanes[4];
    for (int j = 0; j < 4; ++j) lanes[j] = (int32_t)a[i + j];
    base::I32x4 v;
    std::memcpy(&v, lanes, sizeof lanes);
    v = base::DivFloor(v, d, inv);
    std::memcpy(lanes, &v, sizeof lanes);
    for (int j = 0; j < 4; ++j) q[i + j] = lanes[j];
  }
  return 1;
}

#else

extern "C" GT31NLTileFn GT31NL_OneBlockTuned(void) { return nullptr; }
extern "C" MLong GT31NL_TunedKernels(GT31NLTileFn *, MLong) { return 0; }
extern "C" MLong GT31NL_MeanQuotientTuned(const MLong *, MLong, MLong, MLong *) { return 0; }

#endif
