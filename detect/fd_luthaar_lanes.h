// The body of the LUT Haar cascade's row kernels in the lanes of AVX2 vectors, compiled once per
// instruction set by fd_luthaar_avx2.cpp (so it has no include guard): FD_LANES_NS names the
// namespace, FD_LANES_TARGET the functions' target, FD_LANES_VOTES(lut, bin) the votes of eight
// bins of a feature's table and FD_LANES_AT_LEAST the windows that keep the lanes running.

namespace FD_LANES_NS {

FD_LANES_TARGET inline __m256i At(const MDWord *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// The stage sums of a run of features of NR rectangles each, their tables from lut on.
template <int NR>
FD_LANES_TARGET inline __m256i Run8(const MDWord *I, const LutHaarRect *&r, const MLong *params, MLong f,
                                    MLong count, const MShort *lut, __m256i inv) {
  __m256i sum = _mm256_setzero_si256();
  const __m256i lo = _mm256_setzero_si256(), hi = _mm256_set1_epi32(FD_LUT_BINS - 1);
  for (MLong i = 0; i < count; i++, r += NR, lut += FD_LUT_BINS) {
    __m256i value = _mm256_setzero_si256();
    for (int q = 0; q < NR; q++) {
      const MDWord *p = I + r[q].off;
      const MLong a = r[q].a, b = r[q].b;
      const __m256i d = _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(At(p), At(p + a)), At(p + b)), At(p + a + b));
      value = _mm256_add_epi32(value, _mm256_mullo_epi32(_mm256_set1_epi32(r[q].weight), d));
    }
    const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(params[2 * (f + i)]), _mm256_mullo_epi32(inv, value)), 14);
    __m256i bin = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(params[2 * (f + i) + 1]), t), _mm256_set1_epi32(1 << 20)), 21);
    bin = _mm256_min_epi32(_mm256_max_epi32(bin, lo), hi);
    sum = _mm256_add_epi32(sum, FD_LANES_VOTES(lut, bin));
  }
  return sum;
}

// afComputeStageSum for eight windows whose first integral entry is I[0] .. I[7].
FD_LANES_TARGET __m256i StageSum8(const LutHaarStage *st, const LutHaarRect *rects, __m256i inv, const MDWord *I) {
  const MLong *c = st->counts;
  const MLong n123 = c[1] + c[2] + c[3], n510 = st->n - c[0] - n123 - c[4];
  const LutHaarRect *r = rects;
  __m256i sum = Run8<2>(I, r, st->params, 0, c[0], st->lutA, inv);
  sum = _mm256_add_epi32(sum, Run8<2>(I, r, st->params, c[0], n123, st->lutB, inv));
  sum = _mm256_add_epi32(sum, Run8<4>(I, r, st->params, c[0] + n123, c[4], st->lutA + c[0] * FD_LUT_BINS, inv));
  return _mm256_add_epi32(sum, Run8<2>(I, r, st->params, c[0] + n123 + c[4], n510, st->lutB + n123 * FD_LUT_BINS, inv));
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
