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
#include "fd_lanes_avx512.h"

namespace {

using fd_sparse_rows::Finish;
using fd_sparse_rows::RowBase;

#define SP_AVX512 SP_LANES_AVX512

using fd_lanes::Lanes16;
using fd_lanes::Lanes8;

// The stage sums of count features of 2 HALF samples each, for the windows of the lanes from base
// on; off, params and luts move past them.
template <class L, int HALF>
SP_AVX512 inline typename L::V RunLanes(const MByte *base, const MDWord *&off, const MLong *&params,
                                        const MShort *&luts, typename L::V inv, MLong count) {
  using V = typename L::V;
  const V zero = L::Zero(), lastBin = L::Set(fd_votes::kLastBinHigh), round = L::Set(1 << 20);
  V sum = zero;
  for (MLong i = 0; i < count; i++, off += 2 * HALF, params += 2, luts += FD_LUT_BINS) {
    V value = zero;
    for (int j = 0; j < HALF; j++) value = L::Add(value, L::Sub(L::Bytes(base + off[j]), L::Bytes(base + off[HALF + j])));
    const V t14 = L::template Sra<14>(L::Add(L::Set(int32_t(params[0])), L::Mul(inv, value)));
    // The bin in the upper half of the lane (fd_votes::Votes16).
    const V bin = L::template Sra<fd_votes::kBinShift>(L::Add(L::Mul(L::Set(int32_t(params[1])), t14), round));
    sum = L::Add(sum, L::Votes(luts, L::Clamp(bin, zero, lastBin)));
  }
  return sum;
}

// What a row's lanes hold between its stages: each window's margins so far (acc), and for a
// window that has left the lanes its result and the sum its confidence comes from (kept).
struct RowState {
  alignas(64) uint32_t acc[FD_SPARSE_ROW] = {};
  alignas(64) uint32_t kept[FD_SPARSE_ROW] = {};
  alignas(64) int32_t result[FD_SPARSE_ROW] = {};
};

// Stages from *t on for the windows of the lanes alive (their first samples from base on), while
// keepOn(alive) holds, from and into the state's entries from k0 on: a window that fails stage t
// takes result -t and keeps its sum so far. Returns the lanes still alive.
template <class L, class KeepOn>
SP_AVX512 inline unsigned RunStages(const SparseCascade *c, const MByte *base, const MDWord *inv, unsigned alive,
                                    MLong rotation, MLong *t, RowState *state, int k0, KeepOn keepOn) {
  using V = typename L::V;
  using M = typename L::M;
  const M all = M(~M(0));
  const V invv = L::Load(all, inv);
  V accv = L::Load(all, state->acc + k0), kept = L::Load(all, state->kept + k0);
  V result = L::Load(all, state->result + k0);
  for (; *t < c->stageCount && keepOn(alive); ++*t) {
    const SparseStage &st = c->stages[*t];
    const MDWord *off = st.offsets[rotation - 1];
    const MLong *params = st.params;
    const MShort *luts = st.luts;
    V sum = RunLanes<L, 1>(base, off, params, luts, invv, st.c2);  // advances off, params and luts
    sum = L::Add(sum, RunLanes<L, 2>(base, off, params, luts, invv, st.c4));
    sum = L::Add(sum, RunLanes<L, 3>(base, off, params, luts, invv, st.c6));
    sum = L::Add(sum, RunLanes<L, 4>(base, off, params, luts, invv, st.c8));
    const V threshold = L::Set(int32_t(st.threshold));
    const unsigned pass = unsigned(L::Greater(M(alive), sum, threshold));
    const M rejected = M(alive & ~pass);
    result = L::MaskMov(result, rejected, L::Set(int32_t(-*t)));
    kept = L::MaskMov(kept, rejected, accv);
    accv = L::MaskAdd(accv, M(pass), L::Srl10(L::Sub(sum, threshold)));
    alive = pass;
  }
  L::Store(state->acc + k0, accv);
  L::Store(state->kept + k0, kept);
  L::Store(state->result + k0, result);
  return alive;
}

// Sixteen windows while both halves of the row hold live ones, then the half that does in eight
// lanes of 256 bits, which this processor issues at twice the rate of 512. The results and
// confidences (the sums divided by the stages run, as Finish gives them) are stored once for the
// row, without a division or a branch a window.
SP_AVX512 void RowAvx512(const SparseCascade *c, MDWord first, const MDWord *inv, const MByte *need, MLong rotation,
                         MLong startStage, MLong *result, MLong *confidence) {
  unsigned marked = 0;
  const MByte *base = RowBase(c, first, inv, need, rotation, startStage, result, confidence, &marked);
  if (base == nullptr) return;
  const MLong stagesRun = c->stageCount - startStage;
  // The lanes' quotients are exact for fewer than 2^20 stages (every table has far fewer).
  if (stagesRun >= (MLong(1) << 20)) return fd_sparse_row_c(c, first, inv, need, rotation, startStage, result, confidence);
  RowState state;
  MLong t = startStage;
  unsigned alive = RunStages<Lanes16>(c, base, inv, marked, rotation, &t, &state, 0,
                                      [](unsigned a) { return (a & 0xFFu) != 0 && (a & 0xFF00u) != 0; });
  if (alive != 0 && t < c->stageCount) {
    const int h = (alive & 0xFFu) != 0 ? 0 : 8;
    alive = RunStages<Lanes8>(c, base + h, inv + h, alive >> h, rotation, &t, &state, h,
                              [](unsigned a) { return a != 0; })
            << h;
  }
  // The windows that passed every stage: 1, and their whole sums.
  const __mmask16 all = 0xFFFF, passed = __mmask16(alive), m = __mmask16(marked);
  const __m512i acc = Lanes16::Load(all, state.acc);
  const __m512i kept = _mm512_mask_mov_epi32(Lanes16::Load(all, state.kept), passed, acc);
  Lanes16::MaskStore(result, m, _mm512_mask_mov_epi32(Lanes16::Load(all, state.result), passed, Lanes16::Set(1)));
  Lanes16::MaskStore(confidence, m, Lanes16::Quotient(kept, stagesRun));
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
  return fd_lanes_avx512_supported() ? RowAvx512 : nullptr;
}

#else

extern "C" SparseRowFn fd_sparse_row_avx2(void) { return nullptr; }
extern "C" SparseRowFn fd_sparse_row_avx512(void) { return nullptr; }

#endif
