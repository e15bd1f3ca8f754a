// The body of the LUT Haar cascade's row kernels in the lanes of AVX2 vectors, compiled once per
// instruction set by fd_luthaar_avx2.cpp (so it has no include guard): FD_LANES_NS names the
// namespace, FD_LANES_TARGET the functions' target, FD_LANES_VOTES(lut, bin) the votes of eight
// bins of a feature's table and FD_LANES_AT_LEAST the windows that keep the lanes running.

namespace FD_LANES_NS {

FD_LANES_TARGET inline __m256i At(const MDWord *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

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
FD_LANES_TARGET inline __m256i Box8(const MDWord *I, const LutHaarRect &q) {
  const MDWord *p = I + q.off;
  const MLong a = q.a, b = q.b;
  return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(At(p), At(p + a)), At(p + b)), At(p + a + b));
}

// The stage sums of a run of features of one kind (or kinds of the same rectangle weights W0 ..
// W3, the last NR - 2 of them for four rectangles), their tables from lut on.
template <int W0, int W1, int NR = 2, int W2 = 0, int W3 = 0>
FD_LANES_TARGET inline __m256i Run8(const MDWord *I, const LutHaarRect *&r, const MLong *params, MLong f,
                                    MLong count, const MShort *lut, __m256i inv) {
  __m256i sum = _mm256_setzero_si256();
  const __m256i lo = _mm256_setzero_si256(), hi = _mm256_set1_epi32(FD_LUT_BINS - 1);
  for (MLong i = 0; i < count; i++, r += NR, lut += FD_LUT_BINS) {
    // A first term of weight -1 is taken from the second rather than negated.
    __m256i value = W0 == -1 ? Weighted<W1>(_mm256_setzero_si256(), Box8(I, r[1])) : Weighted<W0>(_mm256_setzero_si256(), Box8(I, r[0]));
    value = W0 == -1 ? _mm256_sub_epi32(value, Box8(I, r[0])) : Weighted<W1>(value, Box8(I, r[1]));
    if constexpr (NR == 4) value = Weighted<W3>(Weighted<W2>(value, Box8(I, r[2])), Box8(I, r[3]));
    const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(params[2 * (f + i)]), _mm256_mullo_epi32(inv, value)), 14);
    __m256i bin = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(params[2 * (f + i) + 1]), t), _mm256_set1_epi32(1 << 20)), 21);
    bin = _mm256_min_epi32(_mm256_max_epi32(bin, lo), hi);
    sum = _mm256_add_epi32(sum, FD_LANES_VOTES(lut, bin));
  }
  return sum;
}

// afComputeStageSum for eight windows whose first integral entry is I[0] .. I[7]: the kinds in
// order, each run by its rectangles' weights (kinds 0 and 1 +1 -1; 2, 3, 7 and 8 -1 +3; 4 +1 +1 -1
// -1; 5 and 6 -1 +1; 9 +3 -1; 10 -1 +4).
FD_LANES_TARGET __m256i StageSum8(const LutHaarStage *st, const LutHaarRect *rects, __m256i inv, const MDWord *I) {
  const MLong *c = st->counts;
  const MLong *params = st->params;
  const LutHaarRect *r = rects;
  const MShort *lutB = st->lutB;
  MLong f = 0;
  __m256i sum = Run8<1, -1>(I, r, params, f, c[0], st->lutA, inv);
  f += c[0];
  sum = _mm256_add_epi32(sum, Run8<1, -1>(I, r, params, f, c[1], lutB, inv));
  f += c[1], lutB += c[1] * FD_LUT_BINS;
  sum = _mm256_add_epi32(sum, Run8<-1, 3>(I, r, params, f, c[2] + c[3], lutB, inv));
  f += c[2] + c[3], lutB += (c[2] + c[3]) * FD_LUT_BINS;
  sum = _mm256_add_epi32(sum, Run8<1, 1, 4, -1, -1>(I, r, params, f, c[4], st->lutA + c[0] * FD_LUT_BINS, inv));
  f += c[4];
  sum = _mm256_add_epi32(sum, Run8<-1, 1>(I, r, params, f, c[5] + c[6], lutB, inv));
  f += c[5] + c[6], lutB += (c[5] + c[6]) * FD_LUT_BINS;
  sum = _mm256_add_epi32(sum, Run8<-1, 3>(I, r, params, f, c[7] + c[8], lutB, inv));
  f += c[7] + c[8], lutB += (c[7] + c[8]) * FD_LUT_BINS;
  sum = _mm256_add_epi32(sum, Run8<3, -1>(I, r, params, f, c[9], lutB, inv));
  f += c[9], lutB += c[9] * FD_LUT_BINS;
  return _mm256_add_epi32(sum, Run8<-1, 4>(I, r, params, f, c[10], lutB, inv));
}

FD_LANES_TARGET void RunRow(const LutHaarCascade *c, MLong x0, MLong y, MLong n, const MByte *need, MLong rotation,
                    MLong scaleIndex, MLong *result, MLong *confidence) {
  for (MLong i0 = 0; i0 < n; i0 += 8) {
    const MLong lanes = n - i0 < 8 ? n - i0 : 8;
    alignas(32) int32_t inv[8] = {}, acc[8] = {};
    bool live[8] = {};
    MLong alive = fd_lut_rows::PrepareBlock(c, x0 + i0, y, lanes, need + i0, rotation, scaleIndex, result + i0,
                                            confidence + i0, inv, live);
    const MDWord *I = fd_lut_rows::BlockOrigin(c, x0 + i0, y, scaleIndex);
    MLong t = 0;
    if (I != nullptr && alive >= FD_LANES_AT_LEAST) {
      const __m256i invv = _mm256_load_si256(reinterpret_cast<const __m256i *>(inv));
      __m256i accv = _mm256_setzero_si256();
      for (; t < c->stageCount && alive >= FD_LANES_AT_LEAST; t++) {
        const LutHaarStage &st = c->stages[t];
        const __m256i sum = StageSum8(&st, st.rects[rotation - 1][scaleIndex], invv, I);
        // A stage passes where sum > threshold; the margin sum - threshold then lies in 1 .. 2^32 - 1.
        alignas(32) int32_t pass[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(pass), _mm256_cmpgt_epi32(sum, _mm256_set1_epi32(st.threshold)));
        const __m256i margin = _mm256_sub_epi32(sum, _mm256_set1_epi32(st.threshold));
        accv = _mm256_add_epi32(accv, _mm256_and_si256(_mm256_srli_epi32(margin, 10),
                                                       _mm256_load_si256(reinterpret_cast<const __m256i *>(pass))));
        for (MLong k = 0; k < lanes; k++)
          if (live[k] && !pass[k]) {
            live[k] = false;
            alive--;
            result[i0 + k] = -t;
          }
      }
      _mm256_store_si256(reinterpret_cast<__m256i *>(acc), accv);
    }
    // The windows still alive finish one by one from stage t.
    fd_lut_rows::FinishBlock(c, x0 + i0, y, lanes, rotation, scaleIndex, t, inv, acc, live, result + i0, confidence + i0);
  }
}

}  // namespace FD_LANES_NS
