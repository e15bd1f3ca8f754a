// The tuned twins of the sparse cascades' row of windows, for x86-64 processors with AVX-512 (its
// byte and vector-length parts) and with AVX2, one chosen at start-up: sixteen neighbouring
// windows of a level row in the lanes of an AVX-512 vector, or each eight of them in those of an
// AVX2 vector, stage by stage while any of them is alive. A lane computes what the
// stage runner computes for its window: a sample of the window is its neighbour's moved by one
// column, so sixteen windows read sixteen neighbouring bytes of the level plane; the value, the
// bin by the same multiplications and shifts and its clamp, and the vote from the feature's
// 48-entry table by one permutation of its entries (AVX2: picked within its eight-entry parts). A stage passes where its sum exceeds the
// threshold (a sum of at most 4,096 votes of 16 bits: it fits 32 bits, and so does the margin
// sum - threshold of a passing stage, unsigned), whose top bits add to the window's confidence.
// Rows whose windows leave the level, or whose sixteen bytes past a sample would leave the four
// planes, go to the portable row.
#include "fd_cascade.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include "fd_sparse_rowbase.h"
#include "fd_votes_avx2.h"

namespace {

using fd_sparse_rows::Finish;
using fd_sparse_rows::RowBase;

#define SP_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

using fd_votes::Votes16;
constexpr __mmask16 kAll = fd_votes::kAll16;

// The sixteen bytes at p as 32-bit lanes.
SP_AVX512 inline __m512i Bytes16(const MByte *p) {
  return _mm512_maskz_cvtepu8_epi32(kAll, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// The stage sums of count features of 2 HALF samples each; off, params and luts move past them.
template <int HALF>
SP_AVX512 inline __m512i Run16(const MByte *base, const MDWord *&off, const MLong *&params, const MShort *&luts,
                               __m512i inv, MLong count) {
  const __m512i zero = _mm512_setzero_si512(), lastBin = _mm512_set1_epi32(FD_LUT_BINS - 1);
  const __m512i round = _mm512_set1_epi32(1 << 20);
  __m512i sum = zero;
  for (MLong i = 0; i < count; i++, off += 2 * HALF, params += 2, luts += FD_LUT_BINS) {
    __m512i value = zero;
    for (int j = 0; j < HALF; j++)
      value = _mm512_add_epi32(value, _mm512_sub_epi32(Bytes16(base + off[j]), Bytes16(base + off[HALF + j])));
    const __m512i t14 =
        _mm512_maskz_srai_epi32(kAll, _mm512_add_epi32(_mm512_set1_epi32(params[0]), _mm512_mullo_epi32(inv, value)), 14);
    __m512i bin = _mm512_maskz_srai_epi32(
        kAll, _mm512_add_epi32(_mm512_mullo_epi32(_mm512_set1_epi32(params[1]), t14), round), 21);
    bin = _mm512_maskz_min_epi32(kAll, _mm512_maskz_max_epi32(kAll, bin, zero), lastBin);
    sum = _mm512_add_epi32(sum, Votes16(luts, bin));
  }
  return sum;
}

SP_AVX512 void RowAvx512(const SparseCascade *c, MDWord first, const MDWord *inv, const MByte *need, MLong rotation,
                         MLong startStage, MLong *result, MLong *confidence) {
  unsigned lanes = 0;
  const MByte *base = RowBase(c, first, inv, need, rotation, startStage, result, confidence, &lanes);
  if (base == nullptr) return;
  __mmask16 alive = __mmask16(lanes);
  const __m512i invv = _mm512_maskz_loadu_epi32(kAll, inv);
  const MLong stagesRun = c->stageCount - startStage;
  __m512i acc = _mm512_setzero_si512();
  alignas(64) uint32_t accOut[FD_SPARSE_ROW];
  for (MLong t = startStage; t < c->stageCount && alive != 0; t++) {
    const SparseStage &st = c->stages[t];
    const MDWord *off = st.offsets[rotation - 1];
    const MLong *params = st.params;
    const MShort *luts = st.luts;
    __m512i sum = Run16<1>(base, off, params, luts, invv, st.c2);  // advances off, params and luts
    sum = _mm512_add_epi32(sum, Run16<2>(base, off, params, luts, invv, st.c4));
    sum = _mm512_add_epi32(sum, Run16<3>(base, off, params, luts, invv, st.c6));
    sum = _mm512_add_epi32(sum, Run16<4>(base, off, params, luts, invv, st.c8));
    const __m512i threshold = _mm512_set1_epi32(st.threshold);
    const __mmask16 pass = _mm512_mask_cmpgt_epi32_mask(alive, sum, threshold);
    const __mmask16 rejected = __mmask16(alive & ~pass);
    if (rejected != 0) {
      _mm512_store_si512(accOut, acc);
      Finish(rejected, -t, accOut, stagesRun, result, confidence);
    }
    acc = _mm512_mask_add_epi32(acc, pass, acc, _mm512_maskz_srli_epi32(kAll, _mm512_sub_epi32(sum, threshold), 10));
    alive = pass;
  }
  if (alive != 0) {
    _mm512_store_si512(accOut, acc);
    Finish(alive, 1, accOut, stagesRun, result, confidence);
  }
}

// ---- AVX2: eight windows ----

#define SP_AVX2 __attribute__((target("avx2")))

template <int HALF>
SP_AVX2 inline __m256i Run8(const MByte *base, const MDWord *&off, const MLong *&params, const MShort *&luts,
                            __m256i inv, MLong count) {
  const __m256i zero = _mm256_setzero_si256(), lastBin = _mm256_set1_epi32(FD_LUT_BINS - 1);
  const __m256i round = _mm256_set1_epi32(1 << 20);
  __m256i sum = zero;
  for (MLong i = 0; i < count; i++, off += 2 * HALF, params += 2, luts += FD_LUT_BINS) {
    __m256i value = zero;
    for (int j = 0; j < HALF; j++) {
      const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(base + off[j])));
      const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(base + off[HALF + j])));
      value = _mm256_add_epi32(value, _mm256_sub_epi32(a, b));
    }
    const __m256i t14 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(params[0]), _mm256_mullo_epi32(inv, value)), 14);
    __m256i bin = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(params[1]), t14), round), 21);
    bin = _mm256_min_epi32(_mm256_max_epi32(bin, zero), lastBin);
    sum = _mm256_add_epi32(sum, fd_votes::VotesAvx2(luts, bin));
  }
  return sum;
}

// Eight windows from base on, lanes marked in alive.
SP_AVX2 void Half8(const SparseCascade *c, const MByte *base, const MDWord *inv, unsigned alive, MLong rotation,
                   MLong startStage, MLong *result, MLong *confidence) {
  const __m256i invv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(inv));
  const MLong stagesRun = c->stageCount - startStage;
  __m256i acc = _mm256_setzero_si256();
  alignas(32) uint32_t accOut[8];
  for (MLong t = startStage; t < c->stageCount && alive != 0; t++) {
    const SparseStage &st = c->stages[t];
    const MDWord *off = st.offsets[rotation - 1];
    const MLong *params = st.params;
    const MShort *luts = st.luts;
    __m256i sum = Run8<1>(base, off, params, luts, invv, st.c2);  // advances off, params and luts
    sum = _mm256_add_epi32(sum, Run8<2>(base, off, params, luts, invv, st.c4));
    sum = _mm256_add_epi32(sum, Run8<3>(base, off, params, luts, invv, st.c6));
    sum = _mm256_add_epi32(sum, Run8<4>(base, off, params, luts, invv, st.c8));
    const __m256i threshold = _mm256_set1_epi32(st.threshold);
    const __m256i passing = _mm256_cmpgt_epi32(sum, threshold);
    const unsigned pass = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(passing))) & alive;
    const unsigned rejected = alive & ~pass;
    if (rejected != 0) {
      _mm256_store_si256(reinterpret_cast<__m256i *>(accOut), acc);
      Finish(rejected, -t, accOut, stagesRun, result, confidence);
    }
    // A lane that is no longer alive keeps adding, unread.
    acc = _mm256_add_epi32(acc, _mm256_and_si256(_mm256_srli_epi32(_mm256_sub_epi32(sum, threshold), 10), passing));
    alive = pass;
  }
  if (alive != 0) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(accOut), acc);
    Finish(alive, 1, accOut, stagesRun, result, confidence);
  }
}

SP_AVX2 void RowAvx2(const SparseCascade *c, MDWord first, const MDWord *inv, const MByte *need, MLong rotation,
                     MLong startStage, MLong *result, MLong *confidence) {
  unsigned lanes = 0;
  const MByte *base = RowBase(c, first, inv, need, rotation, startStage, result, confidence, &lanes);
  if (base == nullptr) return;
  for (int h = 0; h < FD_SPARSE_ROW; h += 8)
    if ((lanes >> h) & 0xFFu)
      Half8(c, base + h, inv + h, (lanes >> h) & 0xFFu, rotation, startStage, result + h, confidence + h);
}

}  // namespace

extern "C" SparseRowFn fd_sparse_row_avx2(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? RowAvx2 : nullptr;
}

extern "C" SparseRowFn fd_sparse_row_avx512(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vl")
             ? RowAvx512
             : nullptr;
}

#else

extern "C" SparseRowFn fd_sparse_row_avx2(void) { return nullptr; }
extern "C" SparseRowFn fd_sparse_row_avx512(void) { return nullptr; }

#endif
