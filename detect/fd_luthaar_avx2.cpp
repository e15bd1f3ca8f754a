// The tuned twins of the LUT Haar cascade's row of windows, for x86-64 processors with AVX2 and
// with AVX-512 (its byte and vector-length parts), one chosen at start-up. The AVX2 twin runs
// eight neighbouring windows of a row in the lanes of its vectors, stage by stage, as long as
// enough of them are still alive; the last ones finish window by window. The AVX-512 twin runs
// sixteen in one 512-bit vector while any is alive: a verification row holds 9 to 14 windows, so
// the whole row is one block (with eight lanes it took two, the second mostly empty), and its
// loads are masked to the windows that are evaluated, so no lane reads outside the integral image.
// A lane computes what afComputeStageSum computes for its window: the rectangle sums in wrapping
// 32-bit arithmetic (a window's rectangle is its neighbour's moved by one column, so neighbouring
// windows read neighbouring integral entries), the bin by the same multiplications and shifts,
// the vote from the feature's 48-entry table (picked within eight-entry parts, or by one
// permutation of the whole table with AVX-512). A stage passes where its sum exceeds the
// threshold; the margin's top bits add to the window's confidence as they do one window at a time.
#include "fd_cascade.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include "fd_luthaar_block.h"
#include "fd_votes_avx2.h"

namespace {

#define SP_AVX2 __attribute__((target("avx2")))
#define SP_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

using fd_votes::kAll16;
using fd_votes::Votes16;

// The lanes of the AVX-512 twin: sixteen windows in a 512-bit vector, or eight in a 256-bit one
// (the same operations through the vector-length parts, at the narrower vectors' higher rate once
// the live windows of a block lie in one half of it). Loads read only the lanes of their mask.
struct Lanes16 {
  using V = __m512i;
  using M = __mmask16;
  SP_AVX512 static V Zero() { return _mm512_setzero_si512(); }
  SP_AVX512 static V Set(int32_t v) { return _mm512_set1_epi32(v); }
  SP_AVX512 static V Load(M m, const void *p) { return _mm512_maskz_loadu_epi32(m, p); }
  SP_AVX512 static void Store(void *p, V v) { _mm512_storeu_si512(p, v); }
  SP_AVX512 static V Add(V a, V b) { return _mm512_add_epi32(a, b); }
  SP_AVX512 static V Sub(V a, V b) { return _mm512_sub_epi32(a, b); }
  SP_AVX512 static V Mul(V a, V b) { return _mm512_mullo_epi32(a, b); }
  template <int S>
  SP_AVX512 static V Sra(V a) { return _mm512_maskz_srai_epi32(kAll16, a, S); }
  SP_AVX512 static V Srl10(V a) { return _mm512_maskz_srli_epi32(kAll16, a, 10); }
  SP_AVX512 static V Clamp(V a, V lo, V hi) {
    return _mm512_maskz_min_epi32(kAll16, _mm512_maskz_max_epi32(kAll16, a, lo), hi);
  }
  SP_AVX512 static V Votes(const MShort *lut, V bin) { return Votes16(lut, bin); }
  SP_AVX512 static M Greater(V a, V b) { return _mm512_cmpgt_epi32_mask(a, b); }
  SP_AVX512 static V MaskAdd(V acc, M m, V v) { return _mm512_mask_add_epi32(acc, m, acc, v); }
};

struct Lanes8 {
  using V = __m256i;
  using M = __mmask8;
  SP_AVX512 static V Zero() { return _mm256_setzero_si256(); }
  SP_AVX512 static V Set(int32_t v) { return _mm256_set1_epi32(v); }
  SP_AVX512 static V Load(M m, const void *p) { return _mm256_maskz_loadu_epi32(m, p); }
  SP_AVX512 static void Store(void *p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
  SP_AVX512 static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
  SP_AVX512 static V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  SP_AVX512 static V Mul(V a, V b) { return _mm256_mullo_epi32(a, b); }
  template <int S>
  SP_AVX512 static V Sra(V a) { return _mm256_srai_epi32(a, S); }
  SP_AVX512 static V Srl10(V a) { return _mm256_srli_epi32(a, 10); }
  SP_AVX512 static V Clamp(V a, V lo, V hi) { return _mm256_min_epi32(_mm256_max_epi32(a, lo), hi); }
  // The sixteen-lane votes of the bins in the lower eight lanes (the upper lanes' are dropped).
  SP_AVX512 static V Votes(const MShort *lut, V bin) {
    return _mm512_maskz_extracti64x4_epi64(0xF, Votes16(lut, _mm512_castsi256_si512(bin)), 0);
  }
  SP_AVX512 static M Greater(V a, V b) { return _mm256_cmpgt_epi32_mask(a, b); }
  SP_AVX512 static V MaskAdd(V acc, M m, V v) { return _mm256_mask_add_epi32(acc, m, acc, v); }
};

// The stage sums of a run of features of NR rectangles each, their tables from lut on, for the
// windows whose first integral entries are I[0], I[1], ...; only the lanes of m are read.
template <class L, int NR>
SP_AVX512 inline typename L::V RunLanes(const MDWord *I, const LutHaarRect *&r, const MLong *params, MLong f,
                                        MLong count, const MShort *lut, typename L::V inv, typename L::M m) {
  using V = typename L::V;
  V sum = L::Zero();
  const V lo = L::Zero(), hi = L::Set(FD_LUT_BINS - 1), round = L::Set(1 << 20);
  for (MLong i = 0; i < count; i++, r += NR, lut += FD_LUT_BINS) {
    V value = L::Zero();
    for (int q = 0; q < NR; q++) {
      const MDWord *p = I + r[q].off;
      const MLong a = r[q].a, b = r[q].b;
      const V d = L::Add(L::Sub(L::Sub(L::Load(m, p), L::Load(m, p + a)), L::Load(m, p + b)), L::Load(m, p + a + b));
      value = L::Add(value, L::Mul(L::Set(r[q].weight), d));
    }
    const V t = L::template Sra<14>(L::Add(L::Set(params[2 * (f + i)]), L::Mul(inv, value)));
    const V bin = L::template Sra<21>(L::Add(L::Mul(L::Set(params[2 * (f + i) + 1]), t), round));
    sum = L::Add(sum, L::Votes(lut, L::Clamp(bin, lo, hi)));
  }
  return sum;
}

// afComputeStageSum for the windows whose first integral entries are I[0], I[1], ...
template <class L>
SP_AVX512 inline typename L::V StageSumLanes(const LutHaarStage *st, const LutHaarRect *rects, typename L::V inv,
                                             const MDWord *I, typename L::M m) {
  const MLong *c = st->counts;
  const MLong n123 = c[1] + c[2] + c[3], n510 = st->n - c[0] - n123 - c[4];
  const LutHaarRect *r = rects;
  typename L::V sum = RunLanes<L, 2>(I, r, st->params, 0, c[0], st->lutA, inv, m);
  sum = L::Add(sum, RunLanes<L, 2>(I, r, st->params, c[0], n123, st->lutB, inv, m));
  sum = L::Add(sum, RunLanes<L, 4>(I, r, st->params, c[0] + n123, c[4], st->lutA + c[0] * FD_LUT_BINS, inv, m));
  return L::Add(sum, RunLanes<L, 2>(I, r, st->params, c[0] + n123 + c[4], n510, st->lutB + n123 * FD_LUT_BINS, inv, m));
}

// Stages from *t on for the windows of the lanes alive, while keepOn(alive) holds: a window that
// fails stage t gets result -t and leaves alive; acc[k] gathers the margins' top bits. Loads are
// masked by m.
template <class L, class KeepOn>
SP_AVX512 inline typename L::M RunStages(const LutHaarCascade *c, MLong rotation, MLong scaleIndex, const MDWord *I,
                                         typename L::M m, typename L::M alive, const int32_t *inv, int32_t *acc,
                                         MLong *result, MLong *t, KeepOn keepOn) {
  using V = typename L::V;
  const V invv = L::Load(m | typename L::M(~m), inv);
  V accv = L::Load(m | typename L::M(~m), acc);
  for (; *t < c->stageCount && keepOn(alive); ++*t) {
    const LutHaarStage &st = c->stages[*t];
    const V sum = StageSumLanes<L>(&st, st.rects[rotation - 1][scaleIndex], invv, I, m);
    // A stage passes where sum > threshold; the margin sum - threshold then lies in 1 .. 2^32 - 1.
    const V thr = L::Set(st.threshold);
    const typename L::M pass = L::Greater(sum, thr);
    accv = L::MaskAdd(accv, pass, L::Srl10(L::Sub(sum, thr)));
    for (unsigned out = unsigned(alive & ~pass) & ((1u << (8 * sizeof(V) / 32)) - 1); out != 0; out &= out - 1)
      result[__builtin_ctz(out)] = -*t;
    alive = typename L::M(alive & pass);
  }
  L::Store(acc, accv);
  return alive;
}

SP_AVX512 void RowAvx512(const LutHaarCascade *c, MLong x0, MLong y, MLong n, const MByte *need, MLong rotation,
                         MLong scaleIndex, MLong *result, MLong *confidence) {
  const MLong pitch = c->sumMat.step / 4;
  for (MLong i0 = 0; i0 < n; i0 += 16) {
    const MLong lanes = n - i0 < 16 ? n - i0 : 16;
    alignas(64) int32_t inv[16] = {}, acc[16] = {};
    bool live[16] = {};
    if (fd_lut_rows::PrepareBlock(c, x0 + i0, y, lanes, need + i0, rotation, scaleIndex, result + i0,
                                  confidence + i0, inv, live) == 0)
      continue;
    unsigned alive = 0;
    for (MLong k = 0; k < lanes; k++) alive |= live[k] ? 1u << k : 0u;
    // A live window reads only inside the integral image (fd_lut_window_inv checked its reach),
    // so loads masked to the first live lanes stay inside it.
    const unsigned m = alive;
    const MDWord *I = reinterpret_cast<const MDWord *>(c->sumMat.data) + (x0 + i0) + int64_t(y) * pitch;
    MLong t = 0;
    // All sixteen lanes while both halves hold live windows; then the half that does, in eight
    // lanes, while two of its windows live; the last one finishes alone.
    alive = RunStages<Lanes16>(c, rotation, scaleIndex, I, __mmask16(m), __mmask16(alive), inv, acc, result + i0, &t,
                               [](__mmask16 a) { return (a & 0xFFu) != 0 && (a & 0xFF00u) != 0; });
    if (__builtin_popcount(alive) >= 2 && t < c->stageCount) {
      const int h = (alive & 0xFFu) != 0 ? 0 : 8;
      alive = unsigned(RunStages<Lanes8>(c, rotation, scaleIndex, I + h, __mmask8(m >> h), __mmask8(alive >> h), inv + h,
                                         acc + h, result + i0 + h, &t,
                                         [](__mmask8 a) { return __builtin_popcount(a) >= 2; }))
              << h;
    }
    for (MLong k = 0; k < lanes; k++) live[k] = (alive >> k) & 1;
    // Windows still alive finish one by one from stage t (those that passed every stage take
    // their confidence as one window does).
    fd_lut_rows::FinishBlock(c, x0 + i0, y, lanes, rotation, scaleIndex, t, inv, acc, live, result + i0, confidence + i0);
  }
}

}  // namespace

// The AVX2 kernel runs the lanes while three windows are alive.
#define FD_LANES_NS lanes_avx2
#define FD_LANES_TARGET SP_AVX2
#define FD_LANES_VOTES fd_votes::VotesAvx2
#define FD_LANES_AT_LEAST 3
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
             ? RowAvx512
             : nullptr;
}

#else

extern "C" LutHaarRowFn afRunLUTHaarRowAvx2(void) { return nullptr; }
extern "C" LutHaarRowFn afRunLUTHaarRowAvx512(void) { return nullptr; }

#endif
