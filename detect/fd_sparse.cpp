// Sparse cascades: sample offsets per search rotation, window normalisation from 16-bit and squared
// integrals, and the stage runner of the face search (the tables are loaded in fd_table_load.cpp).
#include <cstring>

#include "fd_cascade.h"
#include "fd_image.h"

// Runs the face search's sparse cascades on an 8-bit level made of four planes stored back to
// back. Initialisation checks the planes and integral matrices and turns each stage's samples into
// byte offsets for four rotations. Binding then places the normalisation rectangle's corners for
// one scale, and each candidate's inverse deviation is read from the 16-bit and squared integrals.
// A candidate word is its column plus 512 times its row, so the same word indexes both integrals
// directly. The stage runner, or a row kernel chosen once at load, then classifies windows until
// the first stage whose sum does not exceed its threshold.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "model tables are read in place as little-endian words");

namespace {

// The stage sum of count features of 2 HALF samples each (the first HALF added, the last HALF
// subtracted) at the window whose first sample is base; off, params and luts move past them.
template <int HALF>
inline int64_t SparseRun(const MByte *base, const MDWord *&off, const MLong *&params, const MShort *&luts, MLong inv,
                         MLong count) {
  int64_t sum = 0;
  for (MLong i = 0; i < count; i++, off += 2 * HALF, params += 2, luts += FD_LUT_BINS) {
    MLong value = 0;
    for (int j = 0; j < HALF; j++) value += base[off[j]] - base[off[HALF + j]];
    // The offset plus the inverse deviation times the value uses wrapping arithmetic with 14 bits
    // dropped. The bin then rounds params[1] times that to the nearest multiple of 2^21: a product
    // of 5·2^20 gives (5·2^20 + 2^20) >> 21 = 3.
    const MLong t14 = fd_wrap_add(params[0], fd_wrap_mul(inv, value)) >> 14;
    MLong bin = fd_wrap_add(fd_wrap_mul(params[1], t14), 1 << 20) >> 21;
    // Bins out of range take the table's end entries, so a feature never reads outside its
    // FD_LUT_BINS votes.
    bin = bin < 0 ? 0 : (bin > FD_LUT_BINS - 1 ? FD_LUT_BINS - 1 : bin);
    sum += luts[bin];
  }
  return sum;
}

// The stage sums of K windows of one row together (their first samples at base + col[k], their
// inverse deviations inv[k]), each what SparseRun gives its window alone: a feature's sample
// offsets, parameters and table are read once for the K windows.
template <int K, int HALF>
inline void SparseRunK(const MByte *base, const MLong *col, const MDWord *&off, const MLong *&params,
                       const MShort *&luts, const MLong *inv, MLong count, int64_t *sum) {
  const MByte *b[K];
  for (int k = 0; k < K; k++) b[k] = base + col[k];
  for (MLong i = 0; i < count; i++, off += 2 * HALF, params += 2, luts += FD_LUT_BINS) {
    MDWord o[2 * HALF];
    // The offsets and parameters are read once, then applied to all K windows, which differ only
    // by their column in b[k].
    for (int j = 0; j < 2 * HALF; j++) o[j] = off[j];
    const MLong p0 = params[0], p1 = params[1];
    for (int k = 0; k < K; k++) {
      MLong value = 0;
      for (int j = 0; j < HALF; j++) value += b[k][o[j]] - b[k][o[HALF + j]];
      const MLong t14 = fd_wrap_add(p0, fd_wrap_mul(inv[k], value)) >> 14;
      MLong bin = fd_wrap_add(fd_wrap_mul(p1, t14), 1 << 20) >> 21;
      bin = bin < 0 ? 0 : (bin > FD_LUT_BINS - 1 ? FD_LUT_BINS - 1 : bin);
      sum[k] += luts[bin];
    }
  }
}

// The four runs must go in the order 2, 4, 6, 8 samples, because each run leaves off, params and
// luts where the next group's data begins; rotation 1 to 4 picks offsets[rotation - 1].
template <int K>
inline void StageSumsK(const SparseStage *st, MLong rotation, const MByte *base, const MLong *col, const MLong *inv,
                       int64_t *sums) {
  const MDWord *off = st->offsets[rotation - 1];
  const MLong *params = st->params;
  const MShort *luts = st->luts;
  int64_t sum[K] = {};
  SparseRunK<K, 1>(base, col, off, params, luts, inv, st->c2, sum);  // advances off, params and luts
  SparseRunK<K, 2>(base, col, off, params, luts, inv, st->c4, sum);
  SparseRunK<K, 3>(base, col, off, params, luts, inv, st->c6, sum);
  SparseRunK<K, 4>(base, col, off, params, luts, inv, st->c8, sum);
  for (int k = 0; k < K; k++) sums[k] = sum[k];
}

}  // namespace

extern "C" {

void fpaf_ReleaseSparseCascade(SparseCascade **p, MHandle hMem) {
  if (p != nullptr) fpaf_afFree(p, hMem);
}

MRESULT afInitialSparseCascade_32shift(SparseCascade *c, const AfImage *first, const AfImage *sq, const AfImage *sum16,
                                       const AfImage *levels, MLong unused) {
  if (c == nullptr || sq == nullptr || sum16 == nullptr || levels == nullptr) return MERR_INVALID_PARAM;
  const AfImage &l0 = levels[0];
  // The width limit of 511 matches the nine low bits that hold a candidate's column in its packed
  // word.
  if (l0.nSize != AF_IMAGE_TAG || l0.depth != AF_DEPTH_8U || l0.nChannels != 1 || l0.imageData == nullptr ||
      l0.width < c->W || l0.height < c->H || l0.width > 511)
    return MERR_INVALID_PARAM;
  const int64_t A = int64_t(l0.widthStep) * l0.height;
  for (int l = 1; l < 4; l++) {
    const AfImage &li = levels[l];
    if (li.width != l0.width || li.height != l0.height || li.widthStep != l0.widthStep || li.depth != l0.depth ||
        li.imageData != l0.imageData + l * A)
      return MERR_INVALID_PARAM;  // the offsets assume four planes back to back
  }
  AfMat ms, mq;
  if (fpaf_afGetMat(sum16, &ms, nullptr) == nullptr || fpaf_afGetMat(sq, &mq, nullptr) == nullptr)
    return MERR_INVALID_PARAM;
  const MLong qt = mq.type & AF_MAT_TYPE_MASK;
  // Steps of 1024 bytes (512 16-bit entries) and 2048 or 4096 bytes (512 32- or 64-bit entries)
  // give every matrix rows of 512 elements, so a packed word is an element index. The extra row
  // holds the integrals' bottom edge.
  if ((ms.type & AF_MAT_TYPE_MASK) != AF_16S || ms.step != 1024 || ms.rows < l0.height + 1) return MERR_INVALID_PARAM;
  if ((qt != AF_32S && qt != AF_64S) || mq.step != (qt == AF_64S ? 4096 : 2048) || mq.rows < l0.height + 1)
    return MERR_INVALID_PARAM;
  c->sumMat = ms;
  c->sqMat = mq;
  c->sqElem = qt == AF_64S ? 8 : 4;
  // Without first, firstMat stays zeroed, so binding gives it null corners.
  std::memset(&c->firstMat, 0, sizeof(c->firstMat));
  if (first != nullptr && fpaf_afGetMat(first, &c->firstMat, nullptr) == nullptr) return MERR_INVALID_PARAM;
  for (int l = 0; l < 4; l++) c->levels[l] = levels[l];
  const MLong W = c->W, P = l0.widthStep;
  for (MLong s = 0; s < c->tableStages; s++) {
    SparseStage &st = c->stages[s];
    const MLong samples = st.c2 * 2 + st.c4 * 4 + st.c6 * 6 + st.c8 * 8;
    for (MLong k = 0; k < samples; k++) {
      const FdSparseSample smp = fd_sparse_sample(st.samples, k);
      // A sample covers z = 2^l pixels on plane l, and the rotations remap it inside the W-wide
      // window. For example, W = 24, x = 2, y = 5, l = 1: rotation 2 reads row 24 - 2 - 2 = 20,
      // column 5.
      const MLong z = 1 << smp.l;
      const MLong col[4] = {smp.x, smp.y, W - smp.y - z, W - smp.x - z};
      const MLong row[4] = {smp.y, W - smp.x - z, smp.x, W - smp.y - z};
      for (int r = 0; r < 4; r++) st.offsets[r][k] = MDWord(smp.l * A + int64_t(row[r]) * P + col[r]);
    }
  }
  // Deviations stay refused until afSetImagesForSparseClassifierCascade binds corners for this
  // initialisation.
  c->initialised = 1;
  c->bound = 0;
  return MOK;
}

MRESULT afSetImagesForSparseClassifierCascade(SparseCascade *c, MLong unused, double scale) {
  if (c == nullptr || !c->initialised || !(scale > 0)) return MERR_INVALID_PARAM;
  // The rectangle spans rows and columns b to f and b to e. With scale 1 and W = H = 24, b = 1 and
  // e = f = 22 + 1 = 23.
  const MLong b = MLong(scale + 0.5);
  const MLong e = MLong((c->W - 2) * scale + 0.5) + b, f = MLong((c->H - 2) * scale + 0.5) + b;
  if (e > c->levels[0].width || f > c->levels[0].height) return MERR_INVALID_PARAM;
  // Each corner points at row b or f and column b or e of a matrix of elem-byte elements; indexing
  // it by a packed word moves it to that window.
  auto corners = [&](MByte *base, MLong step, MLong elem, MByte **out) {
    out[0] = base ? base + int64_t(b) * step + b * elem : nullptr;
    out[1] = base ? base + int64_t(b) * step + e * elem : nullptr;
    out[2] = base ? base + int64_t(f) * step + b * elem : nullptr;
    out[3] = base ? base + int64_t(f) * step + e * elem : nullptr;
  };
  corners(c->sqMat.data, c->sqMat.step, c->sqElem, c->sqCorner);
  corners(c->firstMat.data, c->firstMat.step, 2, c->firstCorner);
  corners(c->sumMat.data, c->sumMat.step, 2, c->sumCorner);
  c->cornerB = b;
  c->cornerE = e;
  c->cornerF = f;
  c->bound = 1;
  return MOK;
}

MLong fpaf_ComputeSparseInvVar_32shift(const SparseCascade *c, MLong scaleIndex, SparseCandidate *cand, MLong count) {
  if (c == nullptr || cand == nullptr || count <= 0 || !c->bound || scaleIndex < 0 || scaleIndex >= c->nScales) return 0;
  const int64_t N = c->area[scaleIndex];
  const MLong lw = c->levels[0].width, lh = c->levels[0].height;
  // mOff is H/2 rows of 512 elements, splitting the rectangle into an upper and a lower part.
  const MLong mOff = (c->H >> 1) * 512;
  auto *TL = reinterpret_cast<const MWord *>(c->sumCorner[0]);
  auto *TR = reinterpret_cast<const MWord *>(c->sumCorner[1]);
  auto *BL = reinterpret_cast<const MWord *>(c->sumCorner[2]);
  auto *BR = reinterpret_cast<const MWord *>(c->sumCorner[3]);
  for (MLong i = 0; i < count; i++) {
    const MDWord w = cand[i].word;
    const MLong x = MLong(w & 511), y = MLong(w >> 9);
    // A window or rectangle leaving level 0 gets invStd 0 and is skipped.
    if (x + c->W > lw || y + c->H > lh || x + c->cornerE > lw || y + c->cornerF > lh) {
      cand[i].invStd = 0;
      continue;
    }
    const MLong m = MLong(w) + mOff;
    // The 16-bit integrals wrap, so masking recovers each half's sum modulo 2^16. That sum is
    // exact while the half's pixels total below 65536, and the two halves are then added at full
    // width.
    const MLong upper = (TL[w] + 65536 - TR[w] + TR[m] - TL[m]) & 0xFFFF;
    const MLong lower = (TL[m] + BR[w] + 65536 - BL[w] - TR[m]) & 0xFFFF;
    const int64_t s1 = upper + lower;
    uint64_t s2;
    // The squared sums use the same four corners, at 64 bits or wrapped to 32 bits by the MDWord
    // cast.
    if (c->sqElem == 8) {
      auto q = [&](int k) { return reinterpret_cast<const uint64_t *>(c->sqCorner[k])[w]; };
      s2 = q(0) - q(1) - q(2) + q(3);
    } else {
      auto q = [&](int k) { return reinterpret_cast<const MDWord *>(c->sqCorner[k])[w]; };
      s2 = MDWord(q(0) - q(1) - q(2) + q(3));
    }
    // With N = area[scaleIndex], N·Σx² − (Σx)² equals N² times the variance when N counts the
    // pixels summed.
    cand[i].invStd = fd_inverse_root(N * int64_t(s2) - s1 * s1);
  }
  // count is returned even when some windows got invStd 0.
  return count;
}

// Expects rotation 1 to 4, which runSparseClassifier_32shift checks before calling.
int64_t fd_sparse_stage_sum(const SparseStage *st, MLong rotation, const MByte *base, MLong inv) {
  const MDWord *off = st->offsets[rotation - 1];
  // The features of 2, 4, 6 and 8 samples in turn, each run with its own unrolled sample count.
  const MLong *params = st->params;
  const MShort *luts = st->luts;
  int64_t sum = 0;
  sum += SparseRun<1>(base, off, params, luts, inv, st->c2);  // advances off, params and luts
  sum += SparseRun<2>(base, off, params, luts, inv, st->c4);
  sum += SparseRun<3>(base, off, params, luts, inv, st->c6);
  sum += SparseRun<4>(base, off, params, luts, inv, st->c8);
  return sum;
}

void fd_sparse_stage_sums(const SparseStage *st, MLong rotation, const MByte *base, const MLong *col,
                          const MLong *inv, MLong count, int64_t *sums) {
  // Four windows at a time, then the one to three left.
  for (; count >= 4; count -= 4, col += 4, inv += 4, sums += 4) StageSumsK<4>(st, rotation, base, col, inv, sums);
  if (count == 3) StageSumsK<3>(st, rotation, base, col, inv, sums);
  if (count == 2) StageSumsK<2>(st, rotation, base, col, inv, sums);
  if (count == 1) StageSumsK<1>(st, rotation, base, col, inv, sums);
}

MLong runSparseClassifier_32shift(const SparseCascade *c, const SparseCandidate *cand, MLong rotation,
                                  MLong *confidence, MLong startStage) {
  // A null confidence goes to a local, so every path can write it.
  MLong dummy;
  if (confidence == nullptr) confidence = &dummy;
  *confidence = 0;
  if (c == nullptr || cand == nullptr || !c->initialised || rotation < 1 || rotation > 4 || startStage < 0) return 0;
  // With no stage left to run, the window is accepted with confidence 0.
  if (startStage >= c->stageCount) return 1;
  const MLong x = MLong(cand->word & 511), y = MLong(cand->word >> 9);
  // A window leaving level 0 counts as rejected at startStage.
  if (x + c->W > c->levels[0].width || y + c->H > c->levels[0].height) return -startStage;
  const MByte *base = c->levels[0].imageData + x + int64_t(y) * c->levels[0].widthStep;
  const MLong inv = MLong(cand->invStd);
  const MLong stagesRun = c->stageCount - startStage;
  int64_t acc = 0;
  for (MLong t = startStage; t < c->stageCount; t++) {
    const SparseStage &st = c->stages[t];
    const int64_t margin = fd_sparse_stage_sum(&st, rotation, base, inv) - st.threshold;
    // A margin below 1 means sum ≤ threshold, and the stage rejects. Example: stages 0 to 2,
    // margins 5000 and 3000, then a failure give acc = 4 + 2 = 6, confidence 6 / 3 = 2 and result
    // −2.
    if (margin < 1) {
      *confidence = MLong(acc / stagesRun);
      return -t;
    }
    // Only the margin's bits above the lowest ten count. The divisor is every stage from
    // startStage on, whether run or not.
    acc += margin >> 10;
  }
  *confidence = MLong(acc / stagesRun);
  return 1;
}

void fd_sparse_row_c(const SparseCascade *c, MDWord first, const MDWord *inv, const MByte *need, MLong rotation,
                     MLong startStage, MLong *result, MLong *confidence) {
  // Window i lies at column first + i. Lanes without need keep their result and confidence
  // untouched.
  for (MLong i = 0; i < FD_SPARSE_ROW; i++) {
    if (!need[i]) continue;
    const SparseCandidate cand = {first + MDWord(i), inv[i]};
    result[i] = runSparseClassifier_32shift(c, &cand, rotation, &confidence[i], startStage);
  }
}

// Preference order: AVX-512, then paired AVX2 unless fd_votes_loaded_cheaper() holds, then plain
// AVX2, then NEON, then the portable row. Each probe returns null where the processor or build
// lacks it.
static SparseRowFn s_ChooseSparseRow() {
  SparseRowFn f = fd_sparse_row_avx512();
  if (f == nullptr && !fd_votes_loaded_cheaper()) f = fd_sparse_row_avx2_paired();
  if (f == nullptr) f = fd_sparse_row_avx2();
  if (f == nullptr) f = fd_sparse_row_neon();
  return f != nullptr ? f : fd_sparse_row_c;
}
// Chosen during static initialisation, so every row call afterwards uses the same kernel.
static const SparseRowFn s_sparseRow = s_ChooseSparseRow();

SparseRowFn fd_sparse_row_kernel(void) { return s_sparseRow; }

void iafIntegralImage_8u16u_32s_C1R_Sparse_32shift(const MByte *src, MLong srcStep, MWord *sum, MLong sumStep,
                                                   MDWord *sqsum, MLong sqStep, MLong width, MLong height) {
  iafIntegralImage_8u16u_32s_C1R_SPARSE_FT(src, srcStep, sum, sumStep, sqsum, sqStep, width, height);
}

}  // extern "C"
