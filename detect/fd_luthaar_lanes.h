// The body of the LUT Haar cascade's AVX2 row kernel, included by fd_luthaar_avx2.cpp (so it has no
// include guard) once for each form: FD_LANES_NS names the namespace, FD_LANES_TARGET the
// functions' target, FD_LANES_VOTES8 the form that reads eight lanes' votes and FD_LANES_WHOLE
// whether a block keeps its lanes to its end. Where 256-bit operations are split in two (the
// loaded form: fd_votes::VotesLoaded8, FD_LANES_WHOLE false) a block of sixteen neighbouring
// windows of a row runs in two vectors of eight lanes while its live windows lie more than eight
// columns apart, then in one vector of eight lanes from the first live window: a verification row
// of 9 to 14 windows is one block. Live windows within four columns go on in four 128-bit lanes
// (half the work of eight there), the last one or two live windows finish one at a time. Where
// they run whole (the paired form: fd_votes::VotesPaired8, FD_LANES_WHOLE true) the block runs as
// the AVX-512 twin runs it, sixteen lanes, then eight from the first live window until the last
// has left. Loads are plain where the block's lanes read inside the integral image, else masked to
// the windows evaluated.

namespace FD_LANES_NS {

// Plain loads of eight integral entries, and loads masked to the lanes of m (a vector mask).
struct PlainLoad {
  FD_LANES_TARGET static __m256i At(const MDWord *p, __m256i) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
};
struct MaskedLoad {
  FD_LANES_TARGET static __m256i At(const MDWord *p, __m256i m) {
    return _mm256_maskload_epi32(reinterpret_cast<const int *>(p), m);
  }
};

// v + w d for a rectangle weight w the feature's kind fixes, by additions and subtractions (the
// wrapping product's bits exactly).
template <int W>
FD_LANES_TARGET inline __m256i Weighted(__m256i v, __m256i d) {
  static_assert(W == 1 || W == -1 || W == 3 || W == 4, "the kinds' rectangle weights");
  if (W == 1) return _mm256_add_epi32(v, d);
  if (W == -1) return _mm256_sub_epi32(v, d);
  const __m256i dd = _mm256_add_epi32(d, d);
  return _mm256_add_epi32(v, W == 3 ? _mm256_add_epi32(dd, d) : _mm256_add_epi32(dd, dd));
}

// The sums of one rectangle of eight windows whose first integral entries are I[0] .. I[7].
template <class Ld>
FD_LANES_TARGET inline __m256i Box8(const MDWord *I, __m256i m, const LutHaarRect &q) {
  const MDWord *p = I + q.off;
  const MLong a = q.a, b = q.b;
  return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(Ld::At(p, m), Ld::At(p + a, m)), Ld::At(p + b, m)),
                          Ld::At(p + a + b, m));
}

// The stage sums of a run of features of one kind (or kinds of the same rectangle weights W0 ..
// W3, the last NR - 2 of them for four rectangles), their tables from lut on, added to sum[n] for
// the N vectors of windows whose first integral entries are I[8 n] on.
template <int N, class Ld, int W0, int W1, int NR = 2, int W2 = 0, int W3 = 0>
FD_LANES_TARGET inline void Run8(const MDWord *I, const LutHaarRect *&r, const MLong *params, MLong f, MLong count,
                                 const MShort *lut, const __m256i *inv, const __m256i *m, __m256i *sum) {
  const __m256i round = _mm256_set1_epi32(1 << 20);
  for (MLong i = 0; i < count; i++, r += NR, lut += FD_LUT_BINS) {
    const __m256i p0 = _mm256_set1_epi32(params[2 * (f + i)]), p1 = _mm256_set1_epi32(params[2 * (f + i) + 1]);
    for (int n = 0; n < N; n++) {
      const MDWord *In = I + 8 * n;
      // A first term of weight -1 is taken from the second rather than negated.
      __m256i value = W0 == -1 ? Weighted<W1>(_mm256_setzero_si256(), Box8<Ld>(In, m[n], r[1]))
                               : Weighted<W0>(_mm256_setzero_si256(), Box8<Ld>(In, m[n], r[0]));
      value = W0 == -1 ? _mm256_sub_epi32(value, Box8<Ld>(In, m[n], r[0])) : Weighted<W1>(value, Box8<Ld>(In, m[n], r[1]));
      if constexpr (NR == 4)
        value = Weighted<W3>(Weighted<W2>(value, Box8<Ld>(In, m[n], r[2])), Box8<Ld>(In, m[n], r[3]));
      const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(p0, _mm256_mullo_epi32(inv[n], value)), 14);
      // The bin, clamped to 0 .. 47 as the votes are read.
      const __m256i bin = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(p1, t), round), 21);
      sum[n] = _mm256_add_epi32(sum[n], FD_LANES_VOTES8(lut, bin));
    }
  }
}

// afComputeStageSum for the N vectors of windows whose first integral entries are I[8 n] on: the
// kinds in order, each run by its rectangles' weights (kinds 0 and 1 +1 -1; 2, 3, 7 and 8 -1 +3; 4
// +1 +1 -1 -1; 5 and 6 -1 +1; 9 +3 -1; 10 -1 +4).
template <int N, class Ld>
FD_LANES_TARGET inline void StageSum8(const LutHaarStage *st, const LutHaarRect *rects, const __m256i *inv,
                                      const MDWord *I, const __m256i *m, __m256i *sum) {
  const MLong *c = st->counts;
  const MLong *params = st->params;
  const LutHaarRect *r = rects;
  const MShort *lutB = st->lutB;
  MLong f = 0;
  for (int n = 0; n < N; n++) sum[n] = _mm256_setzero_si256();
  Run8<N, Ld, 1, -1>(I, r, params, f, c[0], st->lutA, inv, m, sum);
  f += c[0];
  Run8<N, Ld, 1, -1>(I, r, params, f, c[1], lutB, inv, m, sum);
  f += c[1], lutB += c[1] * FD_LUT_BINS;
  Run8<N, Ld, -1, 3>(I, r, params, f, c[2] + c[3], lutB, inv, m, sum);
  f += c[2] + c[3], lutB += (c[2] + c[3]) * FD_LUT_BINS;
  Run8<N, Ld, 1, 1, 4, -1, -1>(I, r, params, f, c[4], st->lutA + c[0] * FD_LUT_BINS, inv, m, sum);
  f += c[4];
  Run8<N, Ld, -1, 1>(I, r, params, f, c[5] + c[6], lutB, inv, m, sum);
  f += c[5] + c[6], lutB += (c[5] + c[6]) * FD_LUT_BINS;
  Run8<N, Ld, -1, 3>(I, r, params, f, c[7] + c[8], lutB, inv, m, sum);
  f += c[7] + c[8], lutB += (c[7] + c[8]) * FD_LUT_BINS;
  Run8<N, Ld, 3, -1>(I, r, params, f, c[9], lutB, inv, m, sum);
  f += c[9], lutB += c[9] * FD_LUT_BINS;
  Run8<N, Ld, -1, 4>(I, r, params, f, c[10], lutB, inv, m, sum);
}

// The lanes of the low eight bits of bits as a vector mask.
FD_LANES_TARGET inline __m256i LaneMask(unsigned bits) {
  const __m256i lane = _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1);
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int32_t(bits)), lane), lane);
}

// Stages from *t on for the windows of the bits of alive (lane k of the N vectors: window k, its
// first integral entry I[k], its inverse deviation inv[k]), while keepOn(alive) holds: a window
// that fails stage t gets result -t and leaves alive; acc[k] gathers the margins' top bits. Masked
// loads read the lanes of the windows alive at the start. Returns the windows still alive.
template <int N, class Ld, class KeepOn>
FD_LANES_TARGET inline unsigned RunStages(const LutHaarCascade *c, MLong rotation, MLong scaleIndex, const MDWord *I,
                                          unsigned alive, const int32_t *inv, int32_t *acc, MLong *result, MLong *t,
                                          KeepOn keepOn) {
  __m256i invv[N], accv[N], m[N], sum[N];
  for (int n = 0; n < N; n++) {
    invv[n] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(inv + 8 * n));
    accv[n] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(acc + 8 * n));
    m[n] = LaneMask(alive >> (8 * n));
  }
  for (; *t < c->stageCount && keepOn(alive); ++*t) {
    const LutHaarStage &st = c->stages[*t];
    StageSum8<N, Ld>(&st, st.rects[rotation - 1][scaleIndex], invv, I, m, sum);
    // A stage passes where sum > threshold; the margin sum - threshold then lies in 1 .. 2^32 - 1.
    const __m256i thr = _mm256_set1_epi32(st.threshold);
    unsigned pass = 0;
    for (int n = 0; n < N; n++) {
      const __m256i p = _mm256_cmpgt_epi32(sum[n], thr);
      pass |= unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(p))) << (8 * n);
      accv[n] = _mm256_add_epi32(accv[n], _mm256_and_si256(_mm256_srli_epi32(_mm256_sub_epi32(sum[n], thr), 10), p));
    }
    for (unsigned d = alive & ~pass; d != 0; d &= d - 1) result[__builtin_ctz(d)] = -*t;
    alive &= pass;
  }
  for (int n = 0; n < N; n++) _mm256_storeu_si256(reinterpret_cast<__m256i *>(acc + 8 * n), accv[n]);
  return alive;
}

// ---- Four lanes in 128-bit vectors, for a block's last windows within four columns ----

struct PlainLoad4 {
  FD_LANES_TARGET static __m128i At(const MDWord *p, __m128i) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  }
};
struct MaskedLoad4 {
  FD_LANES_TARGET static __m128i At(const MDWord *p, __m128i m) {
    return _mm_maskload_epi32(reinterpret_cast<const int *>(p), m);
  }
};

template <int W>
FD_LANES_TARGET inline __m128i Weighted4(__m128i v, __m128i d) {
  static_assert(W == 1 || W == -1 || W == 3 || W == 4, "the kinds' rectangle weights");
  if (W == 1) return _mm_add_epi32(v, d);
  if (W == -1) return _mm_sub_epi32(v, d);
  const __m128i dd = _mm_add_epi32(d, d);
  return _mm_add_epi32(v, W == 3 ? _mm_add_epi32(dd, d) : _mm_add_epi32(dd, dd));
}

template <class Ld>
FD_LANES_TARGET inline __m128i Box4(const MDWord *I, __m128i m, const LutHaarRect &q) {
  const MDWord *p = I + q.off;
  const MLong a = q.a, b = q.b;
  return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(Ld::At(p, m), Ld::At(p + a, m)), Ld::At(p + b, m)),
                       Ld::At(p + a + b, m));
}

// Run8 for the four windows whose first integral entries are I[0] .. I[3], the votes loaded one
// by one (fd_votes::VotesLoaded4).
template <class Ld, int W0, int W1, int NR = 2, int W2 = 0, int W3 = 0>
FD_LANES_TARGET inline void Run4(const MDWord *I, const LutHaarRect *&r, const MLong *params, MLong f, MLong count,
                                 const MShort *lut, __m128i inv, __m128i m, __m128i *sum) {
  const __m128i round = _mm_set1_epi32(1 << 20);
  for (MLong i = 0; i < count; i++, r += NR, lut += FD_LUT_BINS) {
    __m128i value = W0 == -1 ? Weighted4<W1>(_mm_setzero_si128(), Box4<Ld>(I, m, r[1]))
                             : Weighted4<W0>(_mm_setzero_si128(), Box4<Ld>(I, m, r[0]));
    value = W0 == -1 ? _mm_sub_epi32(value, Box4<Ld>(I, m, r[0])) : Weighted4<W1>(value, Box4<Ld>(I, m, r[1]));
    if constexpr (NR == 4) value = Weighted4<W3>(Weighted4<W2>(value, Box4<Ld>(I, m, r[2])), Box4<Ld>(I, m, r[3]));
    const __m128i t = _mm_srai_epi32(_mm_add_epi32(_mm_set1_epi32(params[2 * (f + i)]), _mm_mullo_epi32(inv, value)), 14);
    const __m128i bin =
        _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(_mm_set1_epi32(params[2 * (f + i) + 1]), t), round), 21);
    *sum = _mm_add_epi32(*sum, fd_votes::VotesLoaded4(lut, bin));
  }
}

// StageSum8 for four windows.
template <class Ld>
FD_LANES_TARGET inline __m128i StageSum4(const LutHaarStage *st, const LutHaarRect *rects, __m128i inv,
                                         const MDWord *I, __m128i m) {
  const MLong *c = st->counts;
  const MLong *params = st->params;
  const LutHaarRect *r = rects;
  const MShort *lutB = st->lutB;
  MLong f = 0;
  __m128i sum = _mm_setzero_si128();
  Run4<Ld, 1, -1>(I, r, params, f, c[0], st->lutA, inv, m, &sum);
  f += c[0];
  Run4<Ld, 1, -1>(I, r, params, f, c[1], lutB, inv, m, &sum);
  f += c[1], lutB += c[1] * FD_LUT_BINS;
  Run4<Ld, -1, 3>(I, r, params, f, c[2] + c[3], lutB, inv, m, &sum);
  f += c[2] + c[3], lutB += (c[2] + c[3]) * FD_LUT_BINS;
  Run4<Ld, 1, 1, 4, -1, -1>(I, r, params, f, c[4], st->lutA + c[0] * FD_LUT_BINS, inv, m, &sum);
  f += c[4];
  Run4<Ld, -1, 1>(I, r, params, f, c[5] + c[6], lutB, inv, m, &sum);
  f += c[5] + c[6], lutB += (c[5] + c[6]) * FD_LUT_BINS;
  Run4<Ld, -1, 3>(I, r, params, f, c[7] + c[8], lutB, inv, m, &sum);
  f += c[7] + c[8], lutB += (c[7] + c[8]) * FD_LUT_BINS;
  Run4<Ld, 3, -1>(I, r, params, f, c[9], lutB, inv, m, &sum);
  f += c[9], lutB += c[9] * FD_LUT_BINS;
  Run4<Ld, -1, 4>(I, r, params, f, c[10], lutB, inv, m, &sum);
  return sum;
}

// RunStages for four lanes (window k: first integral entry I[k], inverse deviation inv[k]).
template <class Ld, class KeepOn>
FD_LANES_TARGET inline unsigned RunStages4(const LutHaarCascade *c, MLong rotation, MLong scaleIndex, const MDWord *I,
                                           unsigned alive, const int32_t *inv, int32_t *acc, MLong *result, MLong *t,
                                           KeepOn keepOn) {
  const __m128i invv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(inv));
  __m128i accv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(acc));
  const __m128i lane = _mm_set_epi32(8, 4, 2, 1);
  const __m128i m = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(int32_t(alive)), lane), lane);
  for (; *t < c->stageCount && keepOn(alive); ++*t) {
    const LutHaarStage &st = c->stages[*t];
    const __m128i sum = StageSum4<Ld>(&st, st.rects[rotation - 1][scaleIndex], invv, I, m);
    const __m128i thr = _mm_set1_epi32(st.threshold);
    const __m128i p = _mm_cmpgt_epi32(sum, thr);
    const unsigned pass = unsigned(_mm_movemask_ps(_mm_castsi128_ps(p)));
    accv = _mm_add_epi32(accv, _mm_and_si128(_mm_srli_epi32(_mm_sub_epi32(sum, thr), 10), p));
    for (unsigned d = alive & ~pass; d != 0; d &= d - 1) result[__builtin_ctz(d)] = -*t;
    alive &= pass;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(acc), accv);
  return alive;
}

// The columns from the first window of alive to its last.
inline int Span(unsigned alive) { return 32 - __builtin_clz(alive) - __builtin_ctz(alive); }

// The live windows that keep the lanes running: sixteen lanes (two vectors) need three, eight lanes
// and four lanes two; fewer finish one at a time (fd_lut_rows::FinishBlock), which costs less on
// processors that split 256-bit operations.
constexpr int kKeep16 = 3, kKeep8 = 2, kKeep4 = 2;

// Sixteen lanes while the live windows lie more than eight columns apart, then eight from the
// first of them: FD_LANES_WHOLE, while any lives; else while they lie more than four apart, then
// four, the last few windows left to finish one at a time. Returns the windows still alive at
// stage *t.
template <class Ld>
FD_LANES_TARGET inline unsigned RunBlock(const LutHaarCascade *c, MLong rotation, MLong scaleIndex, const MDWord *I,
                                         unsigned alive, const int32_t *inv, int32_t *acc, MLong *result, MLong *t) {
  if (FD_LANES_WHOLE) {
    alive = RunStages<2, Ld>(c, rotation, scaleIndex, I, alive, inv, acc, result, t,
                             [](unsigned a) { return a != 0 && Span(a) > 8; });
    if (alive == 0 || *t >= c->stageCount) return alive;
    const int h = __builtin_ctz(alive);
    return RunStages<1, Ld>(c, rotation, scaleIndex, I + h, alive >> h, inv + h, acc + h, result + h, t,
                            [](unsigned a) { return a != 0; })
           << h;
  }
  alive = RunStages<2, Ld>(c, rotation, scaleIndex, I, alive, inv, acc, result, t,
                           [](unsigned a) { return __builtin_popcount(a) >= kKeep16 && Span(a) > 8; });
  if (alive == 0 || *t >= c->stageCount || Span(alive) > 8) return alive;
  if (Span(alive) > 4) {
    const int h = __builtin_ctz(alive);
    alive = RunStages<1, Ld>(c, rotation, scaleIndex, I + h, alive >> h, inv + h, acc + h, result + h, t,
                             [](unsigned a) { return __builtin_popcount(a) >= kKeep8 && Span(a) > 4; })
            << h;
  }
  if (alive == 0 || *t >= c->stageCount || Span(alive) > 4) return alive;
  // Four lanes from the first live window (their loads within the eight lanes' reach).
  const int h = __builtin_ctz(alive);
  using Ld4 = std::conditional_t<std::is_same_v<Ld, PlainLoad>, PlainLoad4, MaskedLoad4>;
  return RunStages4<Ld4>(c, rotation, scaleIndex, I + h, alive >> h, inv + h, acc + h, result + h, t,
                         [](unsigned a) { return __builtin_popcount(a) >= kKeep4; })
         << h;
}

FD_LANES_TARGET void RunRow(const LutHaarCascade *c, MLong x0, MLong y, MLong n, const MByte *need, MLong rotation,
                            MLong scaleIndex, MLong *result, MLong *confidence) {
  for (MLong i0 = 0; i0 < n; i0 += 16) {
    const MLong lanes = n - i0 < 16 ? n - i0 : 16;
    // Room for eight lanes from any of the sixteen (the lanes past the block are not live).
    // Zeroed by vector stores (the arrays' zeroing had become a string store, whose start-up cost
    // a block).
    alignas(32) int32_t inv[24], acc[24];
    for (int k = 0; k < 24; k += 8) {
      _mm256_store_si256(reinterpret_cast<__m256i *>(inv + k), _mm256_setzero_si256());
      _mm256_store_si256(reinterpret_cast<__m256i *>(acc + k), _mm256_setzero_si256());
    }
    bool live[16] = {};
    if (fd_lut_rows::PrepareBlock(c, x0 + i0, y, lanes, need + i0, rotation, scaleIndex, result + i0, confidence + i0,
                                  inv, live) == 0)
      continue;
    unsigned alive = 0;
    for (MLong k = 0; k < lanes; k++) alive |= live[k] ? 1u << k : 0u;
    // Live windows lie inside the integral images (fd_lut_window_inv checked their reach), so the
    // origin is in them; the lanes read up to 23 entries past the first window's.
    const MDWord *I = fd_lut_rows::BlockOrigin(c, x0 + i0, y, scaleIndex, 23);
    MLong t = 0;
    if (I != nullptr) {
      alive = RunBlock<PlainLoad>(c, rotation, scaleIndex, I, alive, inv, acc, result + i0, &t);
    } else {
      const MDWord *J = reinterpret_cast<const MDWord *>(c->sumMat.data) + (x0 + i0) + int64_t(y) * (c->sumMat.step / 4);
      alive = RunBlock<MaskedLoad>(c, rotation, scaleIndex, J, alive, inv, acc, result + i0, &t);
    }
    for (MLong k = 0; k < lanes; k++) live[k] = (alive >> k) & 1u;
    // Windows still alive at stage t finish one by one (those past the last stage take their
    // confidence), as one window does.
    fd_lut_rows::FinishBlock(c, x0 + i0, y, lanes, rotation, scaleIndex, t, inv, acc, live, result + i0, confidence + i0);
  }
}

}  // namespace FD_LANES_NS
