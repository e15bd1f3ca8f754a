// The tuned twins of the LUT Haar cascade's row of windows, for x86-64 processors with AVX2 and
// with AVX-512 (its byte and vector-length parts), one chosen at start-up: eight neighbouring
// windows of a row in the lanes of AVX2 vectors, stage by stage, as long as enough of them are
// still alive; the last ones finish window by window. A lane computes what afComputeStageSum
// computes for its window: the rectangle sums in wrapping 32-bit arithmetic (a window's rectangle
// is its neighbour's moved by one column, so eight windows read eight neighbouring integral
// entries), the bin by the same multiplications and shifts, the vote from the feature's 48-entry
// table (picked within eight-entry parts, or by one permutation of the whole table with AVX-512).
// A stage passes where its sum exceeds the threshold; the margin's top bits add to the window's
// confidence as they do one window at a time.
#include "fd_cascade.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include "fd_luthaar_block.h"
#include "fd_votes_avx2.h"

namespace {

#define SP_AVX2 __attribute__((target("avx2")))
#define SP_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

// The same votes by one permutation of 16-bit entries across two registers: the table's first
// 32 entries and its last 16.
SP_AVX512 inline __m256i VotesAvx512(const MShort *lut, __m256i bin) {
  static_assert(FD_LUT_BINS == 48, "the table fills one register and half of another");
  const __m512i first = _mm512_loadu_si512(lut);
  const __m512i last = _mm512_maskz_loadu_epi16(0xFFFFu, lut + 32);
  const __m512i index = _mm512_inserti32x4(_mm512_setzero_si512(), _mm256_cvtepi32_epi16(bin), 0);
  return _mm256_cvtepi16_epi32(_mm512_maskz_extracti32x4_epi32(0xF, _mm512_permutex2var_epi16(first, index, last), 0));
}

}  // namespace

// Both kernels run the lanes while three windows are alive (AVX2) or while any is (AVX-512,
// whose votes cost little more than one window's).
#define FD_LANES_NS lanes_avx2
#define FD_LANES_TARGET SP_AVX2
#define FD_LANES_VOTES fd_votes::VotesAvx2
#define FD_LANES_AT_LEAST 3
#include "fd_luthaar_lanes.h"
#undef FD_LANES_NS
#undef FD_LANES_TARGET
#undef FD_LANES_VOTES
#undef FD_LANES_AT_LEAST

#define FD_LANES_NS lanes_avx512
#define FD_LANES_TARGET SP_AVX512
#define FD_LANES_VOTES VotesAvx512
#define FD_LANES_AT_LEAST 1
#include "fd_luthaar_lanes.h"
#undef FD_LANES_NS
#undef FD_LANES_TARGET
#undef FD_LANES_VOTES
#undef FD_LANES_AT_LEAST

extern "C" LutHaarRowFn afRunLUTHaarRowAvx2(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? lanes_avx2::RunRow : nullptr;
}

extern "C" LutHaarRowFn afRunLUTHaarRowAvx512(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vl")
             ? lanes_avx512::RunRow
             : nullptr;
}

#else

extern "C" LutHaarRowFn afRunLUTHaarRowAvx2(void) { return nullptr; }
extern "C" LutHaarRowFn afRunLUTHaarRowAvx512(void) { return nullptr; }

#endif
