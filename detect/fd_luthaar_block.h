// What the LUT Haar cascade's tuned row kernels share (x86-64 and NEON): a block of up to eight
// (AVX-512: sixteen) neighbouring windows of a row made ready for the lanes, the check that eight
// unmasked lanes stay inside the integral image, and the windows that finish one by one.
#ifndef SP_FD_LUTHAAR_BLOCK_H
#define SP_FD_LUTHAAR_BLOCK_H

#include "fd_cascade.h"

namespace fd_lut_rows {

// The windows (x + k, y), k < lanes, that need marks: each one the cascade evaluates gets its
// inverse deviation in inv[k] and live[k]; the others their result 0. Every marked window's
// confidence starts at 0. Returns the count of live windows.
inline MLong PrepareBlock(const LutHaarCascade *c, MLong x, MLong y, MLong lanes, const MByte *need, MLong rotation,
                          MLong scaleIndex, MLong *result, MLong *confidence, int32_t *inv, bool *live) {
  MLong alive = 0;
  for (MLong k = 0; k < lanes; k++) {
    if (!need[k]) continue;
    confidence[k] = 0;
    MDWord v = 0;
    if (!fd_lut_window_inv(c, x + k, y, rotation, scaleIndex, &v)) {
      result[k] = 0;
      continue;
    }
    inv[k] = static_cast<int32_t>(v);
    live[k] = true;
    alive++;
  }
  return alive;
}

// The first integral entry of the block's first window (x, y), or null when the lanes from it
// would read past the integral image: a window's rectangles reach at most reach rows down and
// reach columns across, and the lanes read past entries past what the window itself reads (7 for
// eight lanes).
inline const MDWord *BlockOrigin(const LutHaarCascade *c, MLong x, MLong y, MLong scaleIndex, MLong past = 7) {
  const MLong pitch = c->sumMat.step / 4;
  const int64_t elements = int64_t(c->sumMat.rows) * pitch;
  const MLong reach = c->extent[scaleIndex] > c->cornerE ? c->extent[scaleIndex] : c->cornerE;
  const int64_t first = int64_t(x) + int64_t(y) * pitch;
  if (x < 0 || y < 0 || first + int64_t(reach) * pitch + reach + past >= elements) return nullptr;
  return reinterpret_cast<const MDWord *>(c->sumMat.data) + first;
}

// The windows still live finish one by one from stage t, acc[k] holding their margins so far.
inline void FinishBlock(const LutHaarCascade *c, MLong x, MLong y, MLong lanes, MLong rotation, MLong scaleIndex,
                        MLong t, const int32_t *inv, const int32_t *acc, const bool *live, MLong *result,
                        MLong *confidence) {
  for (MLong k = 0; k < lanes; k++)
    if (live[k])
      result[k] = fd_lut_stages_from(c, x + k, y, rotation, scaleIndex, static_cast<MDWord>(inv[k]), t, acc[k],
                                     &confidence[k]);
}

}  // namespace fd_lut_rows

#endif
