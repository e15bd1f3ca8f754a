// Forward transform with quantisation: the portable kernel (the compiler maps its eight 32-bit
// lanes onto the target's vector unit, or onto plain registers where it has none), and the
// choice of the encoder's inner loops at start-up.
#include "cjpeg_int.h"

namespace {

typedef int32_t v8i __attribute__((vector_size(32)));

inline void s_Transpose(v8i *v) {
  int32_t m[64], t[64];
  std::memcpy(m, v, sizeof(m));
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) t[x * 8 + y] = m[y * 8 + x];
  std::memcpy(v, t, sizeof(t));
}
inline void s_LoadU16(v8i *v, const uint16_t *p) {
  for (int i = 0; i < 8; ++i) (*v)[i] = p[i];
}
inline void s_StoreS16(int16_t *o, const v8i *v) {
  for (int i = 0; i < 8; ++i) o[i] = static_cast<int16_t>((*v)[i]);
}
inline void s_LoadRowStep(v8i *v, const MByte *p, int step) {
  if (step == 1) {
    for (int i = 0; i < 8; ++i) (*v)[i] = p[i];
  } else {
    for (int i = 0; i < 8; ++i) (*v)[i] = p[i * step];
  }
}

// A macro rather than a function: a function returning a 32-byte vector would change its calling
// convention with the target's vector unit.
#define s_Mul(v, k) ((v) * (k))
#include "cjpeg_fdct_lanes.h"
#undef s_Mul

}  // namespace

void JpgFDCTQ(int16_t *out, const MByte *s, int step, MLong pitch, const uint16_t *mul, const uint16_t *bias,
              int mode) {
  s_FdctqLanes(out, s, step, pitch, mul, bias, mode);
}

void JpgFDCTQPair(int16_t *outA, int16_t *outB, const MByte *group, MLong pitch, int offA, int offB, int step,
                  const uint16_t *mulA, const uint16_t *biasA, const uint16_t *mulB, const uint16_t *biasB, int mode) {
  s_FdctqLanes(outA, group + offA, step, pitch, mulA, biasA, mode);
  s_FdctqLanes(outB, group + offB, step, pitch, mulB, biasB, mode);
}

void JpgFDCTQPairZ(int16_t *outA, int16_t *outB, const MByte *group, MLong pitch, int offA, int offB, int step,
                   const uint16_t *mulA, const uint16_t *biasA, const uint16_t *mulB, const uint16_t *biasB, int mode) {
  int16_t a[64], b[64];
  JpgFDCTQPair(a, b, group, pitch, offA, offB, step, mulA, biasA, mulB, biasB, mode);
  for (int k = 0; k < 64; ++k) outA[k] = a[jpg_natural_order[k]], outB[k] = b[jpg_natural_order[k]];
}

const JpgEncKernels jpg_enc_portable = {"portable",    JpgFDCTQ,           JpgFDCTQPair, JpgFDCTQPairZ, JpgEncBlock,
                                        JpgEncBlocks, JpgEncBlocksZ,      JpgEncRGBRowPacked, JpgEncRGBRowPlanar,
                                        JpgEncSub2x2, JpgEncSub2x1,       JpgEncSub1x2,       nullptr};

static const JpgEncKernels *s_ChooseEncKernels() {
  if (const JpgEncKernels *k = JpgEncKernelsAvx512()) return k;
  const JpgEncKernels *k = JpgEncKernelsAvx2();
  return k ? k : &jpg_enc_portable;
}
const JpgEncKernels *jpg_enc_kernels = s_ChooseEncKernels();
