// The tuned twins' row kernels for 32-bit ARM with NEON (which the phone ABI guarantees), from the
// shared body. Lanes are in pixel order; the structure loads and stores (de)interleave bytes.
#include "ampp_tuned.h"

#if defined(__ARM_NEON) || defined(__ARM_NEON__)

#include <arm_neon.h>

namespace neon {

struct T {
  typedef uint16x8_t V;
  typedef uint8x16_t B;
  static constexpr int N = 16;
  static constexpr int M = 16;
  static V Set(uint16_t x) { return vdupq_n_u16(x); }
  static V Add(V a, V b) { return vaddq_u16(a, b); }
  static V Sub(V a, V b) { return vsubq_u16(a, b); }
  static V MulLo(V a, V b) { return vmulq_u16(a, b); }
  static V MulHiU(V a, V b) {
    return vcombine_u16(vshrn_n_u32(vmull_u16(vget_low_u16(a), vget_low_u16(b)), 16),
                        vshrn_n_u32(vmull_u16(vget_high_u16(a), vget_high_u16(b)), 16));
  }
  static V MulHiS(V a, V b) {
    const int16x8_t x = vreinterpretq_s16_u16(a), y = vreinterpretq_s16_u16(b);
    return vreinterpretq_u16_s16(vcombine_s16(vshrn_n_s32(vmull_s16(vget_low_s16(x), vget_low_s16(y)), 16),
                                              vshrn_n_s32(vmull_s16(vget_high_s16(x), vget_high_s16(y)), 16)));
  }
  static V Or(V a, V b) { return vorrq_u16(a, b); }
  static V And(V a, V b) { return vandq_u16(a, b); }
  static V Xor(V a, V b) { return veorq_u16(a, b); }
  static V CmpGt(V a, V b) { return vcgtq_s16(vreinterpretq_s16_u16(a), vreinterpretq_s16_u16(b)); }
  static V LoadV(const uint16_t *p) { return vld1q_u16(p); }
  static void StoreV(uint16_t *p, V v) { vst1q_u16(p, v); }
  static V Srl(V a, int n) { return vshlq_u16(a, vdupq_n_s16(static_cast<int16_t>(-n))); }
  static V Sll(V a, int n) { return vshlq_u16(a, vdupq_n_s16(static_cast<int16_t>(n))); }
  static V Sra(V a, int n) {
    return vreinterpretq_u16_s16(vshlq_s16(vreinterpretq_s16_u16(a), vdupq_n_s16(static_cast<int16_t>(-n))));
  }
  template <int n> static V SraI(V a) { return vreinterpretq_u16_s16(vshrq_n_s16(vreinterpretq_s16_u16(a), n)); }
  static V Min(V a, V b) {
    return vreinterpretq_u16_s16(vminq_s16(vreinterpretq_s16_u16(a), vreinterpretq_s16_u16(b)));
  }
  static V Max(V a, V b) {
    return vreinterpretq_u16_s16(vmaxq_s16(vreinterpretq_s16_u16(a), vreinterpretq_s16_u16(b)));
  }
  static V MinU(V a, V b) { return vminq_u16(a, b); }
  static V AddSatS(V a, V b) {
    return vreinterpretq_u16_s16(vqaddq_s16(vreinterpretq_s16_u16(a), vreinterpretq_s16_u16(b)));
  }
  static V SubSatU(V a, V b) { return vqsubq_u16(a, b); }
  // Pairs of lanes (32-bit units) moved within themselves, summed across the vector (each unit the
  // sum of itself and every unit before it) and the last unit spread over all.
  static V LoadU16(const uint16_t *p) { return vld1q_u16(p); }
  static void StoreU16(MByte *p, V v) { vst1q_u8(p, vreinterpretq_u8_u16(v)); }
  static V ShlPair(V a) { return vreinterpretq_u16_u32(vshlq_n_u32(vreinterpretq_u32_u16(a), 16)); }
  static V ShrPair(V a) { return vreinterpretq_u16_u32(vshrq_n_u32(vreinterpretq_u32_u16(a), 16)); }
  static V Prefix32(V a) {
    const V z = vdupq_n_u16(0);
    a = vaddq_u16(a, vextq_u16(z, a, 6));
    return vaddq_u16(a, vextq_u16(z, a, 4));
  }
  static V Last32(V a) { return vreinterpretq_u16_u32(vdupq_n_u32(vgetq_lane_u32(vreinterpretq_u32_u16(a), 3))); }
  // The high half of c + x m in 32-bit lanes.
  static V HiMulAdd(V x, uint32_t m, uint32_t c) {
    const uint32x4_t mm = vdupq_n_u32(m), cc = vdupq_n_u32(c);
    return vcombine_u16(vshrn_n_u32(vmlaq_u32(cc, vmovl_u16(vget_low_u16(x)), mm), 16),
                        vshrn_n_u32(vmlaq_u32(cc, vmovl_u16(vget_high_u16(x)), mm), 16));
  }

  static void LoadBytes(const MByte *p, V *lo, V *hi) {
    const uint8x16_t x = vld1q_u8(p);
    *lo = vmovl_u8(vget_low_u8(x)), *hi = vmovl_u8(vget_high_u8(x));
  }
  // Chroma samples (N / 2) in 16-bit lanes.
  typedef uint16x8_t C;
  static C LoadChroma(const MByte *p) { return vmovl_u8(vld1_u8(p)); }
  static void Dup(V c, V *lo, V *hi) {
    const uint16x8x2_t z = vzipq_u16(c, c);
    *lo = z.val[0], *hi = z.val[1];
  }
  // N / 2 byte pairs: their first and second bytes.
  static void LoadChromaPairs(const MByte *p, C *first, C *second) {
    const uint8x8x2_t x = vld2_u8(p);
    *first = vmovl_u8(x.val[0]), *second = vmovl_u8(x.val[1]);
  }
  static void TermPair(C x, const PPTunedTerm &t, V *lo, V *hi) { Dup(HiMulAdd(x, t.m, t.c), lo, hi); }
  static V Even(V lo, V hi) { return vuzpq_u16(lo, hi).val[0]; }
  static uint8x8_t Sat8(V v) { return vqmovun_s16(vreinterpretq_s16_u16(v)); }
  static B Narrow(V lo, V hi) { return vcombine_u8(Sat8(lo), Sat8(hi)); }
  static B NarrowInOrder(V lo, V hi) { return Narrow(lo, hi); }
  static void StoreBytes(MByte *p, V lo, V hi) { vst1q_u8(p, Narrow(lo, hi)); }
  static void StoreHalf(MByte *p, V c) { vst1_u8(p, Sat8(c)); }
  static void Store16(MByte *p, V lo, V hi) {
    vst1q_u8(p, vreinterpretq_u8_u16(lo));
    vst1q_u8(p + 16, vreinterpretq_u8_u16(hi));
  }
  static void Store16InOrder(MByte *p, V lo, V hi) { Store16(p, lo, hi); }
  static void Store3(MByte *p, B b0, B b1, B b2) {
    uint8x16x3_t x;
    x.val[0] = b0, x.val[1] = b1, x.val[2] = b2;
    vst3q_u8(p, x);
  }
  static void Store4(MByte *p, B b0, B b1, B b2, B b3) {
    uint8x16x4_t x;
    x.val[0] = b0, x.val[1] = b1, x.val[2] = b2, x.val[3] = b3;
    vst4q_u8(p, x);
  }
  static void Widen(uint8x16_t b, V out[2]) { out[0] = vmovl_u8(vget_low_u8(b)), out[1] = vmovl_u8(vget_high_u8(b)); }
  static void Load3(const MByte *p, V out[4][2]) {
    const uint8x16x3_t x = vld3q_u8(p);
    for (int k = 0; k < 3; ++k) Widen(x.val[k], out[k]);
    out[3][0] = out[3][1] = vdupq_n_u16(0);
  }
  static void Load4(const MByte *p, V out[4][2]) {
    const uint8x16x4_t x = vld4q_u8(p);
    for (int k = 0; k < 4; ++k) Widen(x.val[k], out[k]);
  }
  static void Load16(const MByte *p, V *lo, V *hi) {
    *lo = vreinterpretq_u16_u8(vld1q_u8(p)), *hi = vreinterpretq_u16_u8(vld1q_u8(p + 16));
  }
  // A step of packed 4:2:2: luma (lo, hi) and the first and second chroma bytes of each pair.
  template <bool lumaFirst> static void LoadPacked422(const MByte *p, V *lo, V *hi, V *c0, V *c1) {
    const uint8x16x2_t x = vld2q_u8(p);
    const uint8x16_t y = lumaFirst ? x.val[0] : x.val[1], c = lumaFirst ? x.val[1] : x.val[0];
    *lo = vmovl_u8(vget_low_u8(y)), *hi = vmovl_u8(vget_high_u8(y));
    const uint8x8x2_t z = vuzp_u8(vget_low_u8(c), vget_high_u8(c));
    *c0 = vmovl_u8(z.val[0]), *c1 = vmovl_u8(z.val[1]);
  }
  static void Join2(const MByte *a, const MByte *b, MByte *dst) {
    uint8x16x2_t x;
    x.val[0] = vld1q_u8(a), x.val[1] = vld1q_u8(b);
    vst2q_u8(dst, x);
  }

  // 8 x 8 bytes turned over the diagonal: exchanges of bytes, 16-bit and 32-bit units between
  // neighbouring rows, rows two apart and rows four apart.
  static constexpr MLong kTile = 8;
  static void TransposeTile(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch) {
    uint8x8_t r[8];
    for (int k = 0; k < 8; ++k) r[k] = vld1_u8(src + k * srcPitch);
    // b[k]: rows 2k and 2k + 1; val[0] holds columns 0, 2, 4, 6 of both, val[1] columns 1, 3, 5, 7.
    uint8x8x2_t b[4];
    for (int k = 0; k < 4; ++k) b[k] = vtrn_u8(r[2 * k], r[2 * k + 1]);
    // c[2h + p]: rows 4h to 4h + 3, columns p, p + 4 (val[0]) and p + 2, p + 6 (val[1]).
    uint16x4x2_t c[4];
    for (int h = 0; h < 2; ++h)
      for (int p = 0; p < 2; ++p)
        c[2 * h + p] = vtrn_u16(vreinterpret_u16_u8(b[2 * h].val[p]), vreinterpret_u16_u8(b[2 * h + 1].val[p]));
    // Column j = p + 2q (+ 4) from c[p].val[q] (rows 0-3) and c[2 + p].val[q] (rows 4-7).
    for (int p = 0; p < 2; ++p)
      for (int q = 0; q < 2; ++q) {
        const uint32x2x2_t d = vtrn_u32(vreinterpret_u32_u16(c[p].val[q]), vreinterpret_u32_u16(c[2 + p].val[q]));
        vst1_u8(dst + (p + 2 * q) * dstPitch, vreinterpret_u8_u32(d.val[0]));
        vst1_u8(dst + (p + 2 * q + 4) * dstPitch, vreinterpret_u8_u32(d.val[1]));
      }
  }
};

#include "ampp_tuned_body.h"

}  // namespace neon

const PPTunedKernels *PPTunedKernelsNeon() { return neon::TunedKernels<neon::T>("neon"); }

#else

const PPTunedKernels *PPTunedKernelsNeon() { return nullptr; }

#endif
