// What the sparse cascades' tuned row kernels share (x86-64 and NEON): the row's base and its
// checks, and the results of the lanes from their confidence sums.
#ifndef SP_FD_SPARSE_ROWBASE_H
#define SP_FD_SPARSE_ROWBASE_H

#include "fd_cascade.h"

namespace fd_sparse_rows {

// The base of a row whose marked windows all lie in the level and whose sixteen bytes past any
// sample stay inside the four planes, with the marked lanes in *alive; null (and the portable
// row's results written) otherwise, or with no lane marked.
inline const MByte *RowBase(const SparseCascade *c, MDWord first, const MDWord *inv, const MByte *need, MLong rotation,
                            MLong startStage, MLong *result, MLong *confidence, unsigned *alive) {
  *alive = 0;
  if (c == nullptr) {
    fd_sparse_row_c(c, first, inv, need, rotation, startStage, result, confidence);
    return nullptr;
  }
  const AfImage &l0 = c->levels[0];
  const MLong x0 = MLong(first & 511), y = MLong(first >> 9);
  MLong lastLane = -1;
  for (MLong i = 0; i < FD_SPARSE_ROW; i++)
    if (need[i]) {
      lastLane = i;
      *alive |= 1u << i;
    }
  if (*alive == 0) return nullptr;
  const int64_t plane = int64_t(l0.widthStep) * l0.height;
  const int64_t at = x0 + int64_t(y) * l0.widthStep;
  // A sample lies at most three planes, W - 1 rows and W - 1 columns past the window's first
  // pixel, and sixteen bytes are read from it.
  if (!c->initialised || rotation < 1 || rotation > 4 || startStage < 0 || startStage >= c->stageCount ||
      x0 + lastLane + c->W > l0.width || y + c->H > l0.height ||
      at + 3 * plane + int64_t(c->H - 1) * l0.widthStep + (c->W - 1) + FD_SPARSE_ROW > 4 * plane) {
    fd_sparse_row_c(c, first, inv, need, rotation, startStage, result, confidence);
    *alive = 0;
    return nullptr;
  }
  return l0.imageData + at;
}

// The results of the lanes still alive after the last stage, or rejected at stage t, from their
// confidence sums.
inline void Finish(unsigned lanes, MLong value, const uint32_t *acc, MLong stagesRun, MLong *result, MLong *confidence) {
  for (MLong i = 0; lanes != 0; i++, lanes >>= 1)
    if (lanes & 1u) {
      result[i] = value;
      confidence[i] = MLong(int64_t(acc[i]) / stagesRun);
    }
}

}  // namespace fd_sparse_rows

#endif
