// The tuned twins of the LUT Haar cascade's row of windows, for x86-64 processors with AVX2 and
// with AVX-512 (its byte and vector-length parts), one chosen at start-up. The AVX2 twin runs
// sixteen neighbouring windows of a row in two vectors of eight lanes, stage by stage, then eight
// lanes from the first live window (fd_luthaar_lanes.h). The AVX-512 twin runs
// sixteen in one 512-bit vector while any is alive: a verification row holds 9 to 14 windows, so
// the whole row is one block (with eight lanes it took two, the second mostly empty), and its
// loads are masked to the windows that are evaluated, so no lane reads outside the integral image;
// once the live windows lie within eight neighbouring columns, eight lanes from the first of them
// go on in 256-bit vectors (half the work a stage where the processor splits 512-bit operations)
// until the last of them is rejected or passes.
// A lane computes what afComputeStageSum computes for its window: the rectangle sums in wrapping
// 32-bit arithmetic (a window's rectangle is its neighbour's moved by one column, so neighbouring
// windows read neighbouring integral entries), the bin by the same multiplications and shifts,
// the vote from the feature's 48-entry table (loaded entry by entry with AVX2, or by one
// permutation of the whole table with AVX-512). A stage passes where its sum exceeds the
// threshold; the margin's top bits add to the window's confidence as they do one window at a time.
#include "fd_cascade.h"
#include "msimd.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <type_traits>

#include "fd_luthaar_block.h"
#include "fd_lanes_avx512.h"
#include "fd_roots_avx512.h"

namespace {

#define SP_AVX2 __attribute__((target("avx2")))
#define SP_AVX512 SP_LANES_AVX512

using fd_lanes::Lanes16;
using fd_lanes::Lanes8;
using fd_roots::kAll8;

// v + w d in wrapping 32-bit lanes for a rectangle weight w the feature's kind fixes, by additions
// and subtractions (the product's bits exactly: w d wraps as the sum of its terms does).
template <class L, int W>
SP_AVX512 inline typename L::V Weighted(typename L::V v, typename L::V d) {
  static_assert(W == 1 || W == -1 || W == 3 || W == 4, "the kinds' rectangle weights");
  if (W == 1) return L::Add(v, d);
  if (W == -1) return L::Sub(v, d);
  const typename L::V dd = L::Add(d, d);
  return L::Add(v, W == 3 ? L::Add(dd, d) : L::Add(dd, dd));
}

// The sums of one rectangle of the windows whose first integral entries are I[0], I[1], ... (the
// lanes of m), in wrapping 32-bit lanes.
template <class L>
SP_AVX512 inline typename L::V Box(const MDWord *I, typename L::M m, const LutHaarRect &q) {
  const MDWord *p = I + q.off;
  const MLong a = q.a, b = q.b;
  return L::Add(L::Sub(L::Sub(L::Load(m, p), L::Load(m, p + a)), L::Load(m, p + b)), L::Load(m, p + a + b));
}

// The stage sums of a run of features of one kind (or kinds of the same rectangle weights W0 ..
// W3, the last NR - 2 of them for four rectangles), their tables from lut on, for the windows
// whose first integral entries are I[0], I[1], ...; only the lanes of m are read.
template <class L, int W0, int W1, int NR = 2, int W2 = 0, int W3 = 0>
SP_AVX512 inline typename L::V RunLanes(const MDWord *I, const LutHaarRect *&r, const MLong *params, MLong f,
                                        MLong count, const MShort *lut, typename L::V inv, typename L::M m) {
  using V = typename L::V;
  V sum = L::Zero();
  const V lo = L::Zero(), hi = L::Set(fd_votes::kLastBinHigh), round = L::Set(1 << 20);
  for (MLong i = 0; i < count; i++, r += NR, lut += FD_LUT_BINS) {
    // A first term of weight -1 is taken from the second rather than negated.
    V value = W0 == -1 ? Weighted<L, W1>(L::Zero(), Box<L>(I, m, r[1])) : Weighted<L, W0>(L::Zero(), Box<L>(I, m, r[0]));
    value = W0 == -1 ? L::Sub(value, Box<L>(I, m, r[0])) : Weighted<L, W1>(value, Box<L>(I, m, r[1]));
    if constexpr (NR == 4) value = Weighted<L, W3>(Weighted<L, W2>(value, Box<L>(I, m, r[2])), Box<L>(I, m, r[3]));
    const V t = L::template Sra<14>(L::Add(L::Set(params[2 * (f + i)]), L::Mul(inv, value)));
    // The bin in the upper half of the lane (fd_votes::Votes16).
    const V bin = L::template Sra<fd_votes::kBinShift>(L::Add(L::Mul(L::Set(params[2 * (f + i) + 1]), t), round));
    sum = L::Add(sum, L::Votes(lut, L::Clamp(bin, lo, hi)));
  }
  return sum;
}

// afComputeStageSum for the windows whose first integral entries are I[0], I[1], ...: the kinds
// in order, each run by its rectangles' weights (as the feature rectangles of a kind are laid out:
// kinds 0 and 1 +1 -1; 2, 3, 7 and 8 -1 +3; 4 +1 +1 -1 -1; 5 and 6 -1 +1; 9 +3 -1; 10 -1 +4).
template <class L>
SP_AVX512 inline typename L::V StageSumLanes(const LutHaarStage *st, const LutHaarRect *rects, typename L::V inv,
                                             const MDWord *I, typename L::M m) {
  const MLong *c = st->counts;
  const MLong *params = st->params;
  const LutHaarRect *r = rects;
  const MShort *lutB = st->lutB;
  MLong f = 0;
  typename L::V sum = RunLanes<L, 1, -1>(I, r, params, f, c[0], st->lutA, inv, m);
  f += c[0];
  sum = L::Add(sum, RunLanes<L, 1, -1>(I, r, params, f, c[1], lutB, inv, m));
  f += c[1], lutB += c[1] * FD_LUT_BINS;
  sum = L::Add(sum, RunLanes<L, -1, 3>(I, r, params, f, c[2] + c[3], lutB, inv, m));
  f += c[2] + c[3], lutB += (c[2] + c[3]) * FD_LUT_BINS;
  sum = L::Add(sum, RunLanes<L, 1, 1, 4, -1, -1>(I, r, params, f, c[4], st->lutA + c[0] * FD_LUT_BINS, inv, m));
  f += c[4];
  sum = L::Add(sum, RunLanes<L, -1, 1>(I, r, params, f, c[5] + c[6], lutB, inv, m));
  f += c[5] + c[6], lutB += (c[5] + c[6]) * FD_LUT_BINS;
  sum = L::Add(sum, RunLanes<L, -1, 3>(I, r, params, f, c[7] + c[8], lutB, inv, m));
  f += c[7] + c[8], lutB += (c[7] + c[8]) * FD_LUT_BINS;
  sum = L::Add(sum, RunLanes<L, 3, -1>(I, r, params, f, c[9], lutB, inv, m));
  f += c[9], lutB += c[9] * FD_LUT_BINS;
  return L::Add(sum, RunLanes<L, -1, 4>(I, r, params, f, c[10], lutB, inv, m));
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
    // The windows rejected here take -t, by one masked store (only live lanes, inside the row).
    L::MaskStore(result, typename L::M(alive & ~pass), L::Set(int32_t(-*t)));
    alive = typename L::M(alive & pass);
  }
  L::Store(acc, accv);
  return alive;
}

// The box sums of sixteen neighbouring windows from their four corners' 32-bit entries at e on
// (wrapping), the lanes of m.
SP_AVX512 inline __m512i BoxSums(MByte *const *corner, int64_t e, __mmask16 m) {
  const MDWord *p[4];
  for (int q = 0; q < 4; q++) p[q] = reinterpret_cast<const MDWord *>(corner[q]) + e;
  return _mm512_add_epi32(
      _mm512_sub_epi32(_mm512_sub_epi32(_mm512_maskz_loadu_epi32(m, p[0]), _mm512_maskz_loadu_epi32(m, p[1])),
                       _mm512_maskz_loadu_epi32(m, p[2])),
      _mm512_maskz_loadu_epi32(m, p[3]));
}

// area * s2 - s1 * s1 of eight windows in 64-bit lanes (s1 signed, s2 unsigned 32-bit sums).
SP_AVX512 inline __m512i Variance(__m512i area, __m256i s1, __m256i s2) {
  const __m512i a = _mm512_maskz_cvtepi32_epi64(kAll8, s1), b = _mm512_maskz_cvtepu32_epi64(kAll8, s2);
  return _mm512_sub_epi64(_mm512_maskz_mul_epu32(kAll8, area, b), _mm512_maskz_mul_epi32(kAll8, a, a));
}

// fd_lut_rows::PrepareBlock for up to sixteen windows (x + k, y), k < lanes, in the lanes: each
// window's deviation from the four corners of the sum and squared-sum images and its inverse root
// (fd_roots::InverseRoot16) as fd_lut_window_inv forms them one at a time. Returns the live lanes,
// their inverse deviations in inv; a marked window that is not live gets its result 0, every
// marked one its confidence 0. Squared sums of 64 bits and blocks starting outside the image go
// the scalar way.
SP_AVX512 unsigned PrepareBlock16(const LutHaarCascade *c, MLong x, MLong y, MLong lanes, const MByte *need,
                                  MLong rotation, MLong scaleIndex, MLong *result, MLong *confidence, int32_t *inv) {
  unsigned marked = 0;
  for (MLong k = 0; k < lanes; k++) marked |= need[k] ? 1u << k : 0u;
  if (marked == 0) return 0;
  const bool valid = c != nullptr && c->bound && rotation >= 1 && rotation <= 4 && scaleIndex >= 0 &&
                     scaleIndex < c->nScales && x >= 0 && y >= 0 && c->sqElem == 4;
  if (!valid) {
    bool live[16] = {};
    fd_lut_rows::PrepareBlock(c, x, y, lanes, need, rotation, scaleIndex, result, confidence, inv, live);
    unsigned alive = 0;
    for (MLong k = 0; k < lanes; k++) alive |= live[k] ? 1u << k : 0u;
    return alive;
  }
  for (unsigned m = marked; m != 0; m &= m - 1) confidence[__builtin_ctz(m)] = 0;
  // Everything a window reads lies inside the integral images: the lanes whose windows reach
  // past them are not live.
  const MLong reach = c->extent[scaleIndex] > c->cornerE ? c->extent[scaleIndex] : c->cornerE;
  const MLong reachY = c->extent[scaleIndex] > c->cornerF ? c->extent[scaleIndex] : c->cornerF;
  const MLong inside = y + reachY >= c->sumMat.rows ? 0 : c->sumMat.cols - reach - x;
  const unsigned within = inside <= 0 ? 0u : inside >= 16 ? 0xFFFFu : (1u << inside) - 1u;
  const __mmask16 m = __mmask16(marked & within);
  const int64_t i = x + int64_t(y) * (c->sumMat.step / 4), j = x + int64_t(y) * (c->sqMat.step / 4);
  const __m512i s1 = BoxSums(c->sumCorner, i, m), s2 = BoxSums(c->sqCorner, j, m);
  // area * s2 - s1 * s1 in 64 bits: s1 a signed 32-bit sum, s2 an unsigned one.
  const __m512i area = _mm512_set1_epi64(c->area[scaleIndex]);
  const __m512i lo = Variance(area, _mm512_maskz_extracti64x4_epi64(0xF, s1, 0), _mm512_maskz_extracti64x4_epi64(0xF, s2, 0));
  const __m512i hi = Variance(area, _mm512_maskz_extracti64x4_epi64(0xF, s1, 1), _mm512_maskz_extracti64x4_epi64(0xF, s2, 1));
  const __mmask16 positive = __mmask16(unsigned(_mm512_cmpgt_epi64_mask(lo, _mm512_setzero_si512())) |
                                       unsigned(_mm512_cmpgt_epi64_mask(hi, _mm512_setzero_si512())) << 8);
  const unsigned alive = unsigned(m & positive);
  _mm512_storeu_si512(inv, _mm512_maskz_mov_epi32(__mmask16(alive), fd_roots::InverseRoot16(lo, hi)));
  for (unsigned d = marked & ~alive; d != 0; d &= d - 1) result[__builtin_ctz(d)] = 0;
  return alive;
}

SP_AVX512 void RowAvx512(const LutHaarCascade *c, MLong x0, MLong y, MLong n, const MByte *need, MLong rotation,
                         MLong scaleIndex, MLong *result, MLong *confidence) {
  const MLong pitch = c->sumMat.step / 4;
  for (MLong i0 = 0; i0 < n; i0 += 16) {
    const MLong lanes = n - i0 < 16 ? n - i0 : 16;
    // Room for eight lanes from any of the sixteen (the last ones unread past the block).
    alignas(64) int32_t inv[24] = {}, acc[24] = {};
    bool live[16] = {};
    unsigned alive =
        PrepareBlock16(c, x0 + i0, y, lanes, need + i0, rotation, scaleIndex, result + i0, confidence + i0, inv);
    if (alive == 0) continue;
    // A live window reads only inside the integral image (fd_lut_window_inv checked its reach),
    // so loads masked to the first live lanes stay inside it.
    const unsigned m = alive;
    const MDWord *I = reinterpret_cast<const MDWord *>(c->sumMat.data) + (x0 + i0) + int64_t(y) * pitch;
    MLong t = 0;
    // All sixteen lanes while the live windows lie more than eight columns apart; then eight
    // lanes from the first live window (the lanes past the block masked as before) while any of
    // them lives: a window left alone costs its eight lanes no more than the single window's run.
    alive = RunStages<Lanes16>(c, rotation, scaleIndex, I, __mmask16(m), __mmask16(alive), inv, acc, result + i0, &t,
                               [](__mmask16 a) { return a != 0 && 32 - __builtin_clz(a) - __builtin_ctz(a) > 8; });
    if (alive != 0 && t < c->stageCount) {
      const int h = __builtin_ctz(alive);
      alive = unsigned(RunStages<Lanes8>(c, rotation, scaleIndex, I + h, __mmask8(m >> h), __mmask8(alive >> h), inv + h,
                                         acc + h, result + i0 + h, &t, [](__mmask8 a) { return a != 0; }))
              << h;
    }
    for (MLong k = 0; k < lanes; k++) live[k] = (alive >> k) & 1;
    // Windows still alive passed every stage: they take their confidence as one window does.
    fd_lut_rows::FinishBlock(c, x0 + i0, y, lanes, rotation, scaleIndex, t, inv, acc, live, result + i0, confidence + i0);
  }
}

// fd_inverse_root of n values, sixteen at a time (the tail's lanes masked).
SP_AVX512 void InverseRootsAvx512(const int64_t *v, MLong n, MDWord *out) {
  for (MLong i = 0; i < n; i += 16) {
    const unsigned left = unsigned(n - i < 16 ? n - i : 16);
    const __mmask16 m = __mmask16(left >= 16 ? 0xFFFFu : (1u << left) - 1u);
    const __m512i lo = _mm512_maskz_loadu_epi64(__mmask8(m), v + i), hi = _mm512_maskz_loadu_epi64(__mmask8(m >> 8), v + i + 8);
    _mm512_mask_storeu_epi32(out + i, m, fd_roots::InverseRoot16(lo, hi));
  }
}

}  // namespace

#define FD_LANES_TARGET SP_AVX2
#define FD_LANES_NS lanes_avx2
#define FD_LANES_VOTES8 fd_votes::VotesLoaded8
#define FD_LANES_WHOLE false
#include "fd_luthaar_lanes.h"
#undef FD_LANES_NS
#undef FD_LANES_VOTES8
#undef FD_LANES_WHOLE
#define FD_LANES_NS lanes_avx2_paired
#define FD_LANES_VOTES8 fd_votes::VotesPaired8
#define FD_LANES_WHOLE true
#include "fd_luthaar_lanes.h"
#undef FD_LANES_NS
#undef FD_LANES_VOTES8
#undef FD_LANES_WHOLE
#undef FD_LANES_TARGET

extern "C" LutHaarRowFn afRunLUTHaarRowAvx2(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX2) && __builtin_cpu_supports("avx2") ? lanes_avx2::RunRow : nullptr;
}

extern "C" LutHaarRowFn afRunLUTHaarRowAvx2Paired(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX2) && __builtin_cpu_supports("avx2") ? lanes_avx2_paired::RunRow : nullptr;
}

extern "C" MLong fd_votes_loaded_cheaper(void) {
  __builtin_cpu_init();
  return __builtin_cpu_is("znver1") || __builtin_cpu_is("znver2") ? 1 : 0;
}

extern "C" MLong fd_inverse_roots_avx512(const int64_t *v, MLong n, MDWord *out) {
  if (!fd_lanes_avx512_supported()) return 0;
  InverseRootsAvx512(v, n, out);
  return 1;
}

extern "C" LutHaarRowFn afRunLUTHaarRowAvx512(void) {
  return fd_lanes_avx512_supported() ? RowAvx512 : nullptr;
}

#else

extern "C" LutHaarRowFn afRunLUTHaarRowAvx2(void) { return nullptr; }
extern "C" LutHaarRowFn afRunLUTHaarRowAvx2Paired(void) { return nullptr; }
extern "C" MLong fd_votes_loaded_cheaper(void) { return 0; }
extern "C" MLong fd_inverse_roots_avx512(const int64_t *, MLong, MDWord *) { return 0; }
extern "C" LutHaarRowFn afRunLUTHaarRowAvx512(void) { return nullptr; }

#endif
