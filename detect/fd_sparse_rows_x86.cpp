// The tuned twins of the sparse cascades' row of windows, for x86-64 processors with AVX-512 (its
// byte and vector-length parts) and with AVX2, one chosen at start-up: sixteen neighbouring
// windows of a level row in the lanes of an AVX-512 vector, or of two AVX2 vectors, stage by stage
// (AVX2: while more than eight are alive, then the live ones wherever they lie, picked into the
// four lanes of 128-bit vectors by byte shuffles). A lane computes what the
// stage runner computes for its window: a sample of the window is its neighbour's moved by one
// column, so sixteen windows read sixteen neighbouring bytes of the level plane; the value, the
// bin by the same multiplications and shifts and its clamp, and the vote from the feature's
// 48-entry table by one permutation of its entries (AVX2: picked within its eight-entry parts). A stage passes where its sum exceeds the
// threshold (a sum of at most 4,096 votes of 16 bits: it fits 32 bits, and so does the margin
// sum - threshold of a passing stage, unsigned), whose top bits add to the window's confidence.
// Rows whose windows leave the level, or whose sixteen bytes past a sample would leave the four
// planes, go to the portable row.
#include "fd_cascade.h"
#include "msimd.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <cstdint>

#include "fd_sparse_rowbase.h"
#include "fd_lanes_avx512.h"

namespace {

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
template <class L>
struct LaneState {
  typename L::V acc, kept, result;
};

// Stages from *t on for the windows of the lanes alive (their first samples from base on, their
// inverse deviations in invv), while keepOn(alive) holds: a window that fails stage t takes result
// -t and keeps its sum so far. Returns the lanes still alive.
template <class L, class KeepOn>
SP_AVX512 inline unsigned RunStages(const SparseCascade *c, const MByte *base, typename L::V invv, unsigned alive,
                                    MLong rotation, MLong *t, LaneState<L> *state, KeepOn keepOn) {
  using V = typename L::V;
  using M = typename L::M;
  V accv = state->acc, kept = state->kept, result = state->result;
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
  *state = {accv, kept, result};
  return alive;
}

// The columns from the first live window of alive to its last.
inline int Span(unsigned alive) { return 32 - __builtin_clz(alive) - __builtin_ctz(alive); }

// Lanes k of v's permutation by down, k < 8, as eight lanes.
SP_AVX512 inline __m256i Narrow(__m512i down, __m512i v) {
  return _mm512_maskz_extracti64x4_epi64(0xF, _mm512_maskz_permutexvar_epi32(fd_votes::kAll16, down, v), 0);
}
// v with the lanes of moved taken from w's by the permutation up.
SP_AVX512 inline __m512i Widen(__m512i v, __mmask16 moved, __m512i up, __m256i w) {
  return _mm512_mask_permutexvar_epi32(v, moved, up, _mm512_maskz_inserti64x4(0xF, _mm512_setzero_si512(), w, 0));
}

// Sixteen windows while the live ones lie more than eight columns apart, then eight lanes from
// the first of them (from the ninth column at the latest, so that no lane reads past the sixteen
// bytes RowBase checked) in 256-bit vectors, which this processor issues at twice the rate of 512.
// The lanes' state stays in registers: it moves into the eight lanes and back by one permutation
// each. The results and confidences (the sums divided by the stages run, as Finish gives them) are
// stored once for the row, without a division or a branch a window.
SP_AVX512 void RowAvx512(const SparseCascade *c, MDWord first, const MDWord *inv, const MByte *need, MLong rotation,
                         MLong startStage, MLong *result, MLong *confidence) {
  unsigned marked = 0;
  const MByte *base = RowBase(c, first, inv, need, rotation, startStage, result, confidence, &marked);
  if (base == nullptr) return;
  const MLong stagesRun = c->stageCount - startStage;
  // The lanes' quotients are exact for fewer than 2^20 stages (every table has far fewer).
  if (stagesRun >= (MLong(1) << 20)) return fd_sparse_row_c(c, first, inv, need, rotation, startStage, result, confidence);
  const __mmask16 all = 0xFFFF;
  const __m512i inv16 = Lanes16::Load(all, inv);
  LaneState<Lanes16> state = {Lanes16::Zero(), Lanes16::Zero(), Lanes16::Zero()};
  MLong t = startStage;
  unsigned alive = RunStages<Lanes16>(c, base, inv16, marked, rotation, &t, &state,
                                      [](unsigned a) { return a != 0 && Span(a) > 8; });
  if (alive != 0 && t < c->stageCount) {
    const int h = __builtin_ctz(alive) < 8 ? __builtin_ctz(alive) : 8;
    // Lane k of the eight holds window h + k; lane i of the sixteen takes it back from lane i - h.
    const __m512i iota = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i down = _mm512_add_epi32(iota, Lanes16::Set(h)), up = _mm512_sub_epi32(iota, Lanes16::Set(h));
    LaneState<Lanes8> eight = {Narrow(down, state.acc), Narrow(down, state.kept), Narrow(down, state.result)};
    const unsigned left = RunStages<Lanes8>(c, base + h, Narrow(down, inv16), alive >> h, rotation, &t, &eight,
                                            [](unsigned a) { return a != 0; });
    const __mmask16 moved = __mmask16(0xFFu << h);
    state = {Widen(state.acc, moved, up, eight.acc), Widen(state.kept, moved, up, eight.kept),
             Widen(state.result, moved, up, eight.result)};
    alive = left << h;
  }
  // The windows that passed every stage: 1, and their whole sums.
  const __mmask16 passed = __mmask16(alive), m = __mmask16(marked);
  const __m512i kept = _mm512_mask_mov_epi32(state.kept, passed, state.acc);
  Lanes16::MaskStore(result, m, _mm512_mask_mov_epi32(state.result, passed, Lanes16::Set(1)));
  Lanes16::MaskStore(confidence, m, Lanes16::Quotient(kept, stagesRun));
}

// ---- AVX2: sixteen windows in two vectors of eight, then the live ones in 128-bit lanes ----

#define SP_AVX2 __attribute__((target("avx2")))

// The stage sums of count features of 2 HALF samples each, added to sum[n] for the N vectors of
// windows from base + 8 n on; off, params and luts move past them. PAIRED: the votes by
// fd_votes::VotesPaired8, else by fd_votes::VotesLoaded8 (the same votes).
template <int N, int HALF, bool PAIRED>
SP_AVX2 inline void Run8(const MByte *base, const MDWord *&off, const MLong *&params, const MShort *&luts,
                         const __m256i *inv, MLong count, __m256i *sum) {
  const __m256i zero = _mm256_setzero_si256(), round = _mm256_set1_epi32(1 << 20);
  for (MLong i = 0; i < count; i++, off += 2 * HALF, params += 2, luts += FD_LUT_BINS) {
    const __m256i p0 = _mm256_set1_epi32(params[0]), p1 = _mm256_set1_epi32(params[1]);
    for (int n = 0; n < N; n++) {
      __m256i value = zero;
      for (int j = 0; j < HALF; j++) {
        const __m256i a = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(base + 8 * n + off[j])));
        const __m256i b =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(base + 8 * n + off[HALF + j])));
        value = _mm256_add_epi32(value, _mm256_sub_epi32(a, b));
      }
      const __m256i t14 = _mm256_srai_epi32(_mm256_add_epi32(p0, _mm256_mullo_epi32(inv[n], value)), 14);
      // The bin, clamped to 0 .. 47 as the votes are read.
      const __m256i bin = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(p1, t14), round), 21);
      sum[n] = _mm256_add_epi32(sum[n], PAIRED ? fd_votes::VotesPaired8(luts, bin) : fd_votes::VotesLoaded8(luts, bin));
    }
  }
}

// The lanes of the low eight bits of bits as a vector mask.
SP_AVX2 inline __m256i LaneMask(unsigned bits) {
  const __m256i lane = _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int32_t(bits)), lane), lane);
}

// What a row's lanes hold between its stages, lane k of the row at [k] (the last eight entries are
// not read): the windows' inverse deviations, margins so far (acc), and for a window that
// has left the lanes its result and the sum its confidence comes from (kept).
struct Lanes24 {
  alignas(32) int32_t inv[24], acc[24], kept[24], result[24];
};

// Stages from *t on for the windows of the bits of alive (lane k of the N vectors: window k, its
// samples from base + k on, its state at [k] of inv, acc, kept and result), while keepOn(alive)
// holds: a window that fails stage t takes result -t and keeps its sum so far. Returns the windows
// still alive.
template <int N, bool PAIRED, class KeepOn>
SP_AVX2 inline unsigned Stages8(const SparseCascade *c, const MByte *base, unsigned alive, MLong rotation, MLong *t,
                                int32_t *inv, int32_t *acc, int32_t *kept, int32_t *result, KeepOn keepOn) {
  __m256i invv[N], accv[N], keptv[N], res[N], live[N], sum[N];
  auto at = [](int32_t *p, int n) { return reinterpret_cast<__m256i *>(p + 8 * n); };
  for (int n = 0; n < N; n++) {
    invv[n] = _mm256_loadu_si256(at(inv, n));
    accv[n] = _mm256_loadu_si256(at(acc, n));
    keptv[n] = _mm256_loadu_si256(at(kept, n));
    res[n] = _mm256_loadu_si256(at(result, n));
    live[n] = LaneMask(alive >> (8 * n));
  }
  for (; *t < c->stageCount && keepOn(alive); ++*t) {
    const SparseStage &st = c->stages[*t];
    const MDWord *off = st.offsets[rotation - 1];
    const MLong *params = st.params;
    const MShort *luts = st.luts;
    for (int n = 0; n < N; n++) sum[n] = _mm256_setzero_si256();
    Run8<N, 1, PAIRED>(base, off, params, luts, invv, st.c2, sum);  // advances off, params and luts
    Run8<N, 2, PAIRED>(base, off, params, luts, invv, st.c4, sum);
    Run8<N, 3, PAIRED>(base, off, params, luts, invv, st.c6, sum);
    Run8<N, 4, PAIRED>(base, off, params, luts, invv, st.c8, sum);
    const __m256i threshold = _mm256_set1_epi32(int32_t(st.threshold)), stage = _mm256_set1_epi32(int32_t(-*t));
    alive = 0;
    for (int n = 0; n < N; n++) {
      const __m256i passing = _mm256_and_si256(_mm256_cmpgt_epi32(sum[n], threshold), live[n]);
      const __m256i rejected = _mm256_andnot_si256(passing, live[n]);
      res[n] = _mm256_blendv_epi8(res[n], stage, rejected);
      keptv[n] = _mm256_blendv_epi8(keptv[n], accv[n], rejected);
      accv[n] = _mm256_add_epi32(accv[n], _mm256_and_si256(_mm256_srli_epi32(_mm256_sub_epi32(sum[n], threshold), 10), passing));
      live[n] = passing;
      alive |= unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(passing))) << (8 * n);
    }
  }
  for (int n = 0; n < N; n++) {
    _mm256_storeu_si256(at(acc, n), accv[n]);
    _mm256_storeu_si256(at(kept, n), keptv[n]);
    _mm256_storeu_si256(at(result, n), res[n]);
  }
  return alive;
}

// ---- Four lanes in 128-bit vectors, for a row's last live windows wherever they lie ----

// The stage sums of count features of 2 HALF samples each, added to sum[n] for the windows of the
// N vectors of four lanes (lane k of vector n: the window of the column pick[n] takes into it;
// each sample one sixteen-byte load of the row's columns and one shuffle a vector); off, params
// and luts move past them. The votes are loaded one by one (fd_votes::VotesLoaded4).
template <int N, int HALF>
SP_AVX2 inline void Run4(const MByte *base, const __m128i *pick, const MDWord *&off, const MLong *&params,
                         const MShort *&luts, const __m128i *inv, MLong count, __m128i *sum) {
  const __m128i round = _mm_set1_epi32(1 << 20);
  for (MLong i = 0; i < count; i++, off += 2 * HALF, params += 2, luts += FD_LUT_BINS) {
    __m128i plus[HALF], minus[HALF];
    for (int j = 0; j < HALF; j++) {
      plus[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + off[j]));
      minus[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + off[HALF + j]));
    }
    const __m128i p0 = _mm_set1_epi32(params[0]), p1 = _mm_set1_epi32(params[1]);
    for (int n = 0; n < N; n++) {
      __m128i value = _mm_setzero_si128();
      for (int j = 0; j < HALF; j++)
        value = _mm_add_epi32(value, _mm_sub_epi32(_mm_shuffle_epi8(plus[j], pick[n]), _mm_shuffle_epi8(minus[j], pick[n])));
      const __m128i t14 = _mm_srai_epi32(_mm_add_epi32(p0, _mm_mullo_epi32(inv[n], value)), 14);
      const __m128i bin = _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(p1, t14), round), 21);
      sum[n] = _mm_add_epi32(sum[n], fd_votes::VotesLoaded4(luts, bin));
    }
  }
}

// The lanes of the low four bits of bits as a vector mask.
SP_AVX2 inline __m128i LaneMask4(unsigned bits) {
  const __m128i lane = _mm_set_epi32(8, 4, 2, 1);
  return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int32_t(bits)), lane), lane);
}

// Stages8 for the (at most 4 N) windows of alive, wherever they lie in the row, in N vectors of
// four lanes: lane k of vector n holds the (4 n + k)-th of them (column col, its samples from
// base + col on, its state at [col], taken into the lane and put back), while keepOn(lane bits
// alive) holds. Every sample's sixteen bytes from the row's first window on lie inside the planes
// (RowBase). Returns the windows still alive (their columns' bits).
template <int N, class KeepOn>
SP_AVX2 inline unsigned Stages4(const SparseCascade *c, const MByte *base, unsigned alive, MLong rotation, MLong *t,
                                Lanes24 *s, KeepOn keepOn) {
  int col[4 * N] = {};
  int count = 0;
  for (unsigned a = alive; a != 0 && count < 4 * N; a &= a - 1) col[count++] = __builtin_ctz(a);
  // The shuffle that takes byte col of a sixteen-byte run into the lane, zero-extended (a lane
  // past the windows: zero); such a lane reads the first window's state, and its results are not
  // kept.
  __m128i pick[N], invv[N], accv[N], keptv[N], res[N], live[N];
  for (int n = 0; n < N; n++) {
    int32_t ctl[4], at[4];
    for (int k = 0; k < 4; k++) {
      const bool in = 4 * n + k < count;
      ctl[k] = int32_t(0x80808000u | uint32_t(in ? col[4 * n + k] : 0x80));
      at[k] = in ? col[4 * n + k] : col[0];
    }
    auto gather = [&](const int32_t *p) { return _mm_setr_epi32(p[at[0]], p[at[1]], p[at[2]], p[at[3]]); };
    pick[n] = _mm_setr_epi32(ctl[0], ctl[1], ctl[2], ctl[3]);
    invv[n] = gather(s->inv);
    accv[n] = gather(s->acc);
    keptv[n] = gather(s->kept);
    res[n] = gather(s->result);
  }
  unsigned lanes = count >= 32 ? ~0u : (1u << count) - 1u;
  for (int n = 0; n < N; n++) live[n] = LaneMask4(lanes >> (4 * n));
  for (; *t < c->stageCount && keepOn(lanes); ++*t) {
    const SparseStage &st = c->stages[*t];
    const MDWord *off = st.offsets[rotation - 1];
    const MLong *params = st.params;
    const MShort *luts = st.luts;
    __m128i sum[N];
    for (int n = 0; n < N; n++) sum[n] = _mm_setzero_si128();
    Run4<N, 1>(base, pick, off, params, luts, invv, st.c2, sum);  // advances off, params and luts
    Run4<N, 2>(base, pick, off, params, luts, invv, st.c4, sum);
    Run4<N, 3>(base, pick, off, params, luts, invv, st.c6, sum);
    Run4<N, 4>(base, pick, off, params, luts, invv, st.c8, sum);
    const __m128i threshold = _mm_set1_epi32(int32_t(st.threshold)), stage = _mm_set1_epi32(int32_t(-*t));
    lanes = 0;
    for (int n = 0; n < N; n++) {
      const __m128i passing = _mm_and_si128(_mm_cmpgt_epi32(sum[n], threshold), live[n]);
      const __m128i rejected = _mm_andnot_si128(passing, live[n]);
      res[n] = _mm_blendv_epi8(res[n], stage, rejected);
      keptv[n] = _mm_blendv_epi8(keptv[n], accv[n], rejected);
      accv[n] = _mm_add_epi32(accv[n], _mm_and_si128(_mm_srli_epi32(_mm_sub_epi32(sum[n], threshold), 10), passing));
      live[n] = passing;
      lanes |= unsigned(_mm_movemask_ps(_mm_castsi128_ps(passing))) << (4 * n);
    }
  }
  alignas(16) int32_t a4[4 * N], k4[4 * N], r4[4 * N];
  for (int n = 0; n < N; n++) {
    _mm_store_si128(reinterpret_cast<__m128i *>(a4 + 4 * n), accv[n]);
    _mm_store_si128(reinterpret_cast<__m128i *>(k4 + 4 * n), keptv[n]);
    _mm_store_si128(reinterpret_cast<__m128i *>(r4 + 4 * n), res[n]);
  }
  unsigned out = 0;
  for (int k = 0; k < count; k++) {
    s->acc[col[k]] = a4[k];
    s->kept[col[k]] = k4[k];
    s->result[col[k]] = r4[k];
    if (lanes & (1u << k)) out |= 1u << col[k];
  }
  return out;
}

// The lanes' unsigned values below 2^32 divided by n (1 <= n < 2^20), truncated, as
// fd_lanes::Lanes16::Quotient forms them (there the reasoning): AVX2 converts signed words, so
// each value goes in less 2^31 and the 2^31 is added back in the double.
SP_AVX2 inline __m128i Quotient4(__m128i a, __m256d r) {
  const __m256d x = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(a, _mm_set1_epi32(INT32_MIN))),
                                  _mm256_set1_pd(2147483648.0));
  return _mm256_cvttpd_epi32(_mm256_mul_pd(x, r));
}
SP_AVX2 inline __m256i Quotient8(__m256i a, int64_t n) {
  // A quotient of 2^31 or more (n = 1 alone) does not convert: it is a itself.
  if (n == 1) return a;
  const __m256d r = _mm256_set1_pd(1.0 / double(n));
  const __m256i q = _mm256_set_m128i(Quotient4(_mm256_extracti128_si256(a, 1), r), Quotient4(_mm256_castsi256_si128(a), r));
  const __m256i nv = _mm256_set1_epi32(int32_t(n)), rem = _mm256_sub_epi32(a, _mm256_mullo_epi32(q, nv));
  // rem >= n, unsigned: rem lies below 2 n < 2^21, so the signed comparison serves.
  return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(nv, _mm256_set1_epi32(1))));
}

// Sixteen windows in two vectors while more than eight are alive; then the live windows, wherever
// they lie in the row, picked into two vectors of four 128-bit lanes while more than four are
// alive, then into one until the last has left (a lane costs what it costs whether its window is
// alive or not, and a window's samples are picked from the sixteen bytes of the row's columns, so
// a row's scattered live windows fill the lanes). The results and confidences (the sums divided
// by the stages run, as Finish gives them) are stored once for the row.
template <bool PAIRED>
SP_AVX2 void RowAvx2(const SparseCascade *c, MDWord first, const MDWord *inv, const MByte *need, MLong rotation,
                     MLong startStage, MLong *result, MLong *confidence) {
  unsigned marked = 0;
  const MByte *base = RowBase(c, first, inv, need, rotation, startStage, result, confidence, &marked);
  if (base == nullptr) return;
  const MLong stagesRun = c->stageCount - startStage;
  // The lanes' quotients are exact for fewer than 2^20 stages (every table has far fewer).
  if (stagesRun >= (MLong(1) << 20)) return fd_sparse_row_c(c, first, inv, need, rotation, startStage, result, confidence);
  // Every lane's state zeroed by vector stores (a 384-byte aggregate's zeroing became a string
  // store, whose start-up cost a row), then the windows' inverse deviations.
  Lanes24 s;
  int32_t *const state[4] = {s.inv, s.acc, s.kept, s.result};
  for (int32_t *p : state)
    for (int k = 0; k < 24; k += 8) _mm256_store_si256(reinterpret_cast<__m256i *>(p + k), _mm256_setzero_si256());
  for (int k = 0; k < FD_SPARSE_ROW; k++) s.inv[k] = int32_t(inv[k]);
  MLong t = startStage;
  unsigned alive = Stages8<2, PAIRED>(c, base, marked, rotation, &t, s.inv, s.acc, s.kept, s.result,
                                      [](unsigned a) { return __builtin_popcount(a) > 8; });
  if (alive != 0 && t < c->stageCount && __builtin_popcount(alive) > 4)
    alive = Stages4<2>(c, base, alive, rotation, &t, &s, [](unsigned a) { return __builtin_popcount(a) > 4; });
  if (alive != 0 && t < c->stageCount)
    alive = Stages4<1>(c, base, alive, rotation, &t, &s, [](unsigned a) { return a != 0; });
  // Every window has passed its last stage or left the lanes with its result.
  // The windows that passed every stage: 1, and their whole sums.
  for (int n = 0; n < 2; n++) {
    const unsigned m = (marked >> (8 * n)) & 0xFFu;
    if (m == 0) continue;
    const __m256i passed = LaneMask(alive >> (8 * n)), mask = LaneMask(m);
    const auto *acc = reinterpret_cast<const __m256i *>(s.acc + 8 * n);
    const auto *kept = reinterpret_cast<const __m256i *>(s.kept + 8 * n);
    const auto *res = reinterpret_cast<const __m256i *>(s.result + 8 * n);
    const __m256i sums = _mm256_blendv_epi8(_mm256_load_si256(kept), _mm256_load_si256(acc), passed);
    const __m256i r = _mm256_blendv_epi8(_mm256_load_si256(res), _mm256_set1_epi32(1), passed);
    _mm256_maskstore_epi32(reinterpret_cast<int *>(result + 8 * n), mask, r);
    _mm256_maskstore_epi32(reinterpret_cast<int *>(confidence + 8 * n), mask, Quotient8(sums, stagesRun));
  }
}

SP_AVX512 void QuotientsAvx512(const MDWord *a, MLong count, MLong n, MLong *out) {
  for (MLong i = 0; i < count; i += 16) {
    const unsigned left = unsigned(count - i < 16 ? count - i : 16);
    const __mmask16 m = __mmask16(left >= 16 ? 0xFFFFu : (1u << left) - 1u);
    Lanes16::MaskStore(out + i, m, Lanes16::Quotient(Lanes16::Load(m, a + i), n));
  }
}

SP_AVX2 void QuotientsAvx2(const MDWord *a, MLong count, MLong n, MLong *out) {
  for (MLong i = 0; i < count; i += 8) {
    alignas(32) MDWord in[8] = {};
    alignas(32) MLong q[8];
    const MLong left = count - i < 8 ? count - i : 8;
    for (MLong k = 0; k < left; k++) in[k] = a[i + k];
    _mm256_store_si256(reinterpret_cast<__m256i *>(q), Quotient8(_mm256_load_si256(reinterpret_cast<const __m256i *>(in)), n));
    for (MLong k = 0; k < left; k++) out[i + k] = q[k];
  }
}

}  // namespace

extern "C" MLong fd_sparse_quotients_x86(MLong wide, const MDWord *a, MLong count, MLong n, MLong *out) {
  if (n < 1 || n >= (MLong(1) << 20) || count < 0) return 0;
  if (wide) {
    if (!fd_lanes_avx512_supported()) return 0;
    QuotientsAvx512(a, count, n, out);
  } else {
    __builtin_cpu_init();
    if (!MSimdAllows(MSIMD_AVX2) || !__builtin_cpu_supports("avx2")) return 0;
    QuotientsAvx2(a, count, n, out);
  }
  return 1;
}

extern "C" SparseRowFn fd_sparse_row_avx2(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX2) && __builtin_cpu_supports("avx2") ? RowAvx2<false> : nullptr;
}

extern "C" SparseRowFn fd_sparse_row_avx2_paired(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX2) && __builtin_cpu_supports("avx2") ? RowAvx2<true> : nullptr;
}

extern "C" SparseRowFn fd_sparse_row_avx512(void) {
  return fd_lanes_avx512_supported() ? RowAvx512 : nullptr;
}

#else

extern "C" SparseRowFn fd_sparse_row_avx2(void) { return nullptr; }
extern "C" SparseRowFn fd_sparse_row_avx2_paired(void) { return nullptr; }
extern "C" SparseRowFn fd_sparse_row_avx512(void) { return nullptr; }
extern "C" MLong fd_sparse_quotients_x86(MLong, const MDWord *, MLong, MLong, MLong *) { return 0; }

#endif
