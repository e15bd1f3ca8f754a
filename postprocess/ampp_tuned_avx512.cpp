// AVX-512 row kernels (chosen at run time where the processor has AVX-512BW): those of the
// dithered I420 to 16-bit RGB twin (the high halves of the colour sums and the error carry along a
// row pair of 2 x 2 blocks, 64 and 32 pixels a step), the bilinear row kernel and, with
// AVX-512VBMI, the row gather and the conversions of YUV into 16-bit and 3-byte RGB, and the
// conversions of 4-byte RGB to and from YUV (64 pixels a step). The set's other kernels are the
// AVX2 set's.
//
// The arithmetic is that of the shared body's kernels (ampp_tuned_body.h: TunedYuv2RgbSums,
// TunedDitherRows), in 32 lanes of 16 bits with the pixels in memory order. The carries a pixel
// takes are sums, modulo the carry mask plus one, of the carried bits of the sums visited before
// it; red's and blue's share a 16-bit lane (red's in the low byte, blue's in the high byte), so
// the sums across the vector's 16 blocks are kept below 256 a byte: after the first three
// doubling steps each unit holds at most 8 blocks (8 x 4 x 7 = 224) and is reduced modulo the
// mask plus one before the last step, and the exclusive sums are the inclusive ones moved up by
// one unit rather than differences (a difference of reduced sums could borrow across the bytes).
#include "ampp_tuned.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// GCC 12's 512-bit intrinsics pass an undefined vector through unmasked forms, which its
// uninitialised-use check reports at every call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw")
#endif

namespace avx512 {

typedef __m512i V;

inline V Set(uint16_t x) { return _mm512_set1_epi16(static_cast<short>(x)); }

// The high halves of c + x m for 16 chroma samples x (bytes at p), each spread over its two
// pixels' lanes: pixels 0-31 of a step from samples 0-15.
inline V Term(const __m128i &x, const PPTunedTerm &t) {
  const V spread = _mm512_set4_epi32(0x0F0E0F0E, 0x0B0A0B0A, 0x07060706, 0x03020302);
  const V w = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_cvtepu8_epi32(x), _mm512_set1_epi32(static_cast<int>(t.m))),
                               _mm512_set1_epi32(static_cast<int>(t.c)));
  return _mm512_shuffle_epi8(w, spread);
}

// The chroma terms of 32 pixels from 16 samples of U and V each (each spread over its pair), or,
// with the odd pixels' own samples (uo), the even pixels' lanes from u and the odd ones' from uo.
struct Terms {
  V ub, ugx, vr, vgx;
};

inline Terms TermsAt(const MByte *u, const MByte *v, const PPTunedYuv2Rgb &k) {
  const __m128i cu = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u));
  const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v));
  return Terms{Term(cu, k.ub), Term(cu, k.ugx), Term(cv, k.vr), Term(cv, k.vgx)};
}

void Yuv2RgbSums(const MByte *y, const MByte *y1, const MByte *u, const MByte *v, const MByte *uo, const MByte *vo,
                 MLong n, const PPTunedYuv2Rgb *pk, uint16_t *const out[3], uint16_t *const out1[3]) {
  const PPTunedYuv2Rgb k = *pk;
  const V kl = Set(k.kl), kh = Set(k.kh), flip = Set(0x7FFF), ones = Set(0xFFFF);
  const __mmask32 oddLanes = 0xAAAAAAAAu;
  for (MLong i = 0; i < n; i += 64) {
    for (int h = 0; h < 2; ++h) {
      const MLong at = i + 32 * h;
      Terms t = TermsAt(u + at / 2, v + at / 2, k);
      if (uo) {
        const Terms o = TermsAt(uo + at / 2, vo + at / 2, k);
        t = Terms{_mm512_mask_blend_epi16(oddLanes, t.ub, o.ub), _mm512_mask_blend_epi16(oddLanes, t.ugx, o.ugx),
                  _mm512_mask_blend_epi16(oddLanes, t.vr, o.vr), _mm512_mask_blend_epi16(oddLanes, t.vgx, o.vgx)};
      }
      const V ub = t.ub, ugx = t.ugx, vr = t.vr, vgx = t.vgx, gx = _mm512_add_epi16(ugx, vgx);
      for (int row = 0; row < (y1 ? 2 : 1); ++row) {
        const MByte *const yr = row ? y1 : y;
        uint16_t *const *const o = row ? out1 : out;
        const V yy = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(yr + at)));
        const V alo = _mm512_mullo_epi16(yy, kl);
        const V ahi = _mm512_add_epi16(_mm512_mulhi_epu16(yy, kl), _mm512_mullo_epi16(yy, kh));
        const V nlo = _mm512_xor_si512(alo, flip); // a low half x carries when x > ~alo
        const V r0 = _mm512_add_epi16(ahi, vr), b0 = _mm512_add_epi16(ahi, ub);
        const V r = _mm512_mask_sub_epi16(r0, _mm512_cmpgt_epi16_mask(vgx, nlo), r0, ones);
        const V b = _mm512_mask_sub_epi16(b0, _mm512_cmpgt_epi16_mask(ugx, nlo), b0, ones);
        const V g = _mm512_add_epi16(ahi, gx);
        _mm512_storeu_si512(o[0] + at, r);
        _mm512_storeu_si512(o[1] + at, g);
        _mm512_storeu_si512(o[2] + at, b);
      }
    }
  }
}

// a moved up by k 32-bit units (zeros in the first k).
template <int k> inline V Up(V a) { return _mm512_alignr_epi32(a, _mm512_setzero_si512(), 16 - k); }

// The carried counts of all three components share one 16-bit lane: red's in bits 0-6, blue's in
// bits 7-13 and green's in bits 14-15. The layout is 5-6-5 (the set-up takes no other), so red's
// and blue's carries are counted modulo 8 and green's modulo 4, which the top two bits keep by
// wrapping. Red's and blue's fields hold sums up to 127: a block's four pixels give at most 28,
// two doubling steps across the vector's 16 blocks at most 112, which are then taken modulo 8
// (kKeep) before the last two steps; after them every carry in stays below 64.
constexpr uint16_t kKeep = 0xC387;

// The carries of a row pair of blocks from the carried counts a0 (first row) and a1 (second row)
// of 16 blocks (a block's two pixels of a row in one 32-bit unit), as TunedBlockCarries. The
// exclusive sums are the inclusive ones moved up by one unit rather than differences (a
// difference of reduced sums could borrow across the fields).
inline void Carries(V a0, V a1, V keep, V *base, V *cin0, V *cin1) {
  const V s0 = _mm512_slli_epi32(a0, 16), s1 = _mm512_slli_epi32(a1, 16);
  const V p0 = _mm512_add_epi16(a0, s0); // second lane: the first row's pair
  const V q0 = _mm512_srli_epi32(p0, 16);
  const V tb = _mm512_srli_epi32(_mm512_add_epi16(p0, _mm512_add_epi16(a1, s1)), 16); // the block's four
  const V both = _mm512_add_epi16(tb, _mm512_slli_epi32(tb, 16));
  V incl = _mm512_add_epi16(both, Up<1>(both));
  incl = _mm512_add_epi16(incl, Up<2>(incl));
  incl = _mm512_and_si512(incl, keep);
  incl = _mm512_add_epi16(incl, Up<4>(incl));
  incl = _mm512_add_epi16(incl, Up<8>(incl));
  const V c0 = _mm512_add_epi16(*base, Up<1>(incl)); // the block's first pixel
  *cin0 = _mm512_add_epi16(c0, s0);
  *cin1 = _mm512_add_epi16(_mm512_add_epi16(c0, _mm512_add_epi16(q0, _mm512_slli_epi32(q0, 16))), s1);
  *base = _mm512_and_si512(_mm512_add_epi16(*base, _mm512_permutexvar_epi32(_mm512_set1_epi32(15), incl)), keep);
}

// The clamp as two saturating steps (TunedField), the 5-6-5 shifts as immediates: bias holds
// 32767 - bias - max, max 32767 - max.
template <int kShift, int kPos> inline V FieldOf(V x, V cin4, V bias, V max) {
  const V up = _mm512_adds_epi16(_mm512_srai_epi16(_mm512_add_epi16(x, cin4), kShift), bias);
  const V field = _mm512_subs_epu16(up, max);
  return kPos ? _mm512_slli_epi16(field, kPos) : field;
}

// Bit-select immediates of the ternary logic op (a, b, c): (a & c) | (b & ~c), and a & b | c.
constexpr int kSelect = 0xE4;
constexpr int kAndOr = 0xEA;

void DitherRows(const uint16_t *const h[2][3], MLong n, uint16_t carry[3], const PPTunedYuv2Rgb *pk, MByte *out0,
                MByte *out1) {
  const PPTunedYuv2Rgb k = *pk;
  V bias[3], max[3];
  for (int c = 0; c < 3; ++c)
    bias[c] = Set(static_cast<uint16_t>(32767 - k.bias[c] - k.max[c])), max[c] = Set(static_cast<uint16_t>(32767 - k.max[c]));
  const V keep = Set(kKeep), low3 = Set(0x0007), fields = Set(0x0387), m70 = Set(0x0070), m30 = Set(0x0030);
  V base = Set(static_cast<uint16_t>(carry[0] | carry[2] << 7 | carry[1] << 14));
  MByte *const out[2] = {out0, out1};
  for (MLong i = 0; i < n; i += 32) {
    // A last run of 16 pixels: the lanes past it load zeros, whose counts are zero.
    const __mmask32 live = n - i >= 32 ? ~0u : 0xFFFFu;
    V x[2][3], a[2];
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 3; ++c) x[r][c] = _mm512_maskz_loadu_epi16(live, h[r][c] + i);
      // Red's bits 20-22 (bits 4-6 of the high half) to bits 0-2, blue's to 7-9, green's
      // (bits 4-5) to 14-15.
      const V rb = _mm512_ternarylogic_epi32(_mm512_srli_epi16(x[r][0], 4), _mm512_slli_epi16(x[r][2], 3), low3, kSelect);
      const V g = _mm512_slli_epi16(_mm512_srli_epi16(x[r][1], 4), 14);
      a[r] = _mm512_ternarylogic_epi32(rb, fields, g, kAndOr);
    }
    V cin[2];
    Carries(a[0], a[1], keep, &base, &cin[0], &cin[1]);
    for (int r = 0; r < 2; ++r) {
      const V cr = _mm512_and_si512(_mm512_slli_epi16(cin[r], 4), m70);
      const V cb = _mm512_and_si512(_mm512_srli_epi16(cin[r], 3), m70);
      const V cg = _mm512_and_si512(_mm512_srli_epi16(cin[r], 10), m30);
      // The fields first: clang's intrinsic is a macro, which the templates' commas would split.
      const V fr = FieldOf<7, 11>(x[r][0], cr, bias[0], max[0]);
      const V fg = FieldOf<6, 5>(x[r][1], cg, bias[1], max[1]);
      const V fb = FieldOf<7, 0>(x[r][2], cb, bias[2], max[2]);
      const V w = _mm512_ternarylogic_epi32(fr, fg, fb, 0xFE);
      _mm512_mask_storeu_epi16(out[r] + 2 * i, live, w);
    }
  }
  const uint32_t b = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(base)));
  carry[0] = static_cast<uint16_t>(b & 7);
  carry[1] = static_cast<uint16_t>((b >> 14) & 3);
  carry[2] = static_cast<uint16_t>((b >> 7) & 7);
}


// The 16-bit lanes of 64 bytes in order: pixels 0-31 and 32-63.
inline void Widen(const MByte *p, V *lo, V *hi) {
  *lo = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
  *hi = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)));
}

// 64 values of 0..255 in 16-bit lanes (pixels 0-31, 32-63) stored as bytes in order.
inline void StoreNarrow(MByte *p, V lo, V hi) {
  const V order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  _mm512_storeu_si512(p, _mm512_permutexvar_epi64(order, _mm512_packus_epi16(lo, hi)));
}

// a + ((b - a) f >> 16) for fractions f of 16 bits (TunedLerp): the signed high product takes f as
// f - 65536 where its top bit is set (the lanes of neg), which the difference added back mends.
inline V Lerp(V a, V b, V f, __mmask32 neg) {
  const V d = _mm512_sub_epi16(b, a);
  const V r = _mm512_add_epi16(a, _mm512_mulhi_epi16(d, f));
  return _mm512_mask_add_epi16(r, neg, r, d);
}

// The bilinear row kernel (TunedBilinear): out[i] = top + ((bottom - top) fy >> 16), top = a[i] +
// ((b[i] - a[i]) fx >> 16), bottom likewise from c[i] and d[i], fx the low 16 bits of x + i dx.
// The driver's two uses take one lerp each: across (fy = 0: the result is top) and down (b = a,
// d = c: top is a[i], bottom c[i]); a lerp by a zero fraction or between equal values gives its
// first value exactly, so those calls skip it.
void Bilinear(const MByte *a, const MByte *b, const MByte *c, const MByte *d, MLong x, MLong dx, MLong fy, MByte *out,
              MLong n) {
  alignas(64) static const uint16_t kIota[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                                                 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                                 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  const V dxv = Set(static_cast<uint16_t>(dx)), xv = Set(static_cast<uint16_t>(x));
  V f[2] = {_mm512_add_epi16(_mm512_mullo_epi16(_mm512_load_si512(kIota), dxv), xv),
            _mm512_add_epi16(_mm512_mullo_epi16(_mm512_load_si512(kIota + 32), dxv), xv)};
  const V stepF = Set(static_cast<uint16_t>(dx * 64)), fyv = Set(static_cast<uint16_t>(fy));
  const __mmask32 fyNeg = (fy & 0x8000) ? ~0u : 0u;
  const bool across = static_cast<uint16_t>(fy) == 0, down = a == b && c == d;
  for (MLong i = 0; i < n; i += 64) {
    V va[2], vb[2], vc[2], vd[2], r[2];
    Widen(a + i, &va[0], &va[1]);
    if (down) {
      Widen(c + i, &vc[0], &vc[1]);
      for (int h = 0; h < 2; ++h) r[h] = Lerp(va[h], vc[h], fyv, fyNeg);
    } else {
      Widen(b + i, &vb[0], &vb[1]);
      if (!across) Widen(c + i, &vc[0], &vc[1]), Widen(d + i, &vd[0], &vd[1]);
      for (int h = 0; h < 2; ++h) {
        const __mmask32 neg = _mm512_movepi16_mask(f[h]);
        const V top = Lerp(va[h], vb[h], f[h], neg);
        r[h] = across ? top : Lerp(top, Lerp(vc[h], vd[h], f[h], neg), fyv, fyNeg);
        f[h] = _mm512_add_epi16(f[h], stepF);
      }
    }
    StoreNarrow(out + i, r[0], r[1]);
  }
}

// The gathers ask for the source's bytes 2 KB past each window ahead of their loads: a chunk of a
// row pair gathers from several source rows in turn (luma, and chroma for the even and the odd
// pixels), and without it the loads wait on memory (dithered I420 to 5-6-5 shrunk took 1.2 to 1.3
// times as long at 12 MP).
constexpr MLong kGatherAhead = 2048;

// Nearest samples along a row of bytes (out[i] = row[(x + i dx) >> 16]), 64 a step where the step
// from one sample to the next is at most 2.0: the 64 samples then lie within 128 bytes from the
// lowest, which two loads hold (bytes past the run's last sample left unread by the load masks)
// and one byte permute picks from; the last part of the run as one such step, stored under a mask.
__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi"))) void GatherRow(const MByte *row, MLong x, MLong dx,
                                                                            MByte *out, MLong n) {
  if (n <= 0) return;
  if (dx < -0x20000 || dx > 0x20000) {
    for (MLong i = 0; i < n; ++i) out[i] = row[(x + i * dx) >> 16];
    return;
  }
  const MLong first = x >> 16, last = (x + (n - 1) * dx) >> 16;
  const MLong end = std::max(first, last) + 1; // past the run's last sample
  V xa[4];
  const V dxv = _mm512_set1_epi32(static_cast<int>(dx)), step = _mm512_set1_epi32(static_cast<int>(64 * dx));
  const V lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (int q = 0; q < 4; ++q)
    xa[q] = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(x)),
                             _mm512_mullo_epi32(_mm512_add_epi32(lane, _mm512_set1_epi32(16 * q)), dxv));
  for (MLong i = 0; i < n; i += 64) {
    const MLong m = std::min<MLong>(64, n - i);
    const MLong p0 = (x + i * dx) >> 16, pm = (x + (i + m - 1) * dx) >> 16, w = std::min(p0, pm);
    const V base = _mm512_set1_epi32(static_cast<int>(w));
    __m128i b[4];
    for (int q = 0; q < 4; ++q) {
      b[q] = _mm512_cvtepi32_epi8(_mm512_sub_epi32(_mm512_srai_epi32(xa[q], 16), base));
      xa[q] = _mm512_add_epi32(xa[q], step);
    }
    const V idx = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_set_m128i(b[1], b[0])), _mm256_set_m128i(b[3], b[2]), 1);
    const MLong avail = end - w; // bytes readable from row + w
    const __mmask64 m0 = avail >= 64 ? ~0ull : (1ull << avail) - 1;
    const __mmask64 m1 = avail >= 128 ? ~0ull : avail > 64 ? (1ull << (avail - 64)) - 1 : 0;
    _mm_prefetch(reinterpret_cast<const char *>(row + w + kGatherAhead), _MM_HINT_T0);
    const V lo = _mm512_maskz_loadu_epi8(m0, row + w), hi = _mm512_maskz_loadu_epi8(m1, row + w + 64);
    const __mmask64 keep = m == 64 ? ~0ull : (1ull << m) - 1;
    _mm512_mask_storeu_epi8(out + i, keep, _mm512_permutex2var_epi8(lo, idx, hi));
  }
}

// The same gather planned once for rows read at the same positions: for each 64 samples the
// window's first byte, its two load masks, the store mask and the permute's indices (96 bytes).
__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi"))) void GatherPlan(MLong x, MLong dx, MLong n, MByte *plan) {
  MLong head[4] = {x, dx, n, 0};
  std::memcpy(plan, head, sizeof(head));
  if (n <= 0 || dx < -0x20000 || dx > 0x20000) return;
  const MLong first = x >> 16, last = (x + (n - 1) * dx) >> 16;
  const MLong end = std::max(first, last) + 1;
  MByte *g = plan + 32;
  for (MLong i = 0; i < n; i += 64, g += 96) {
    const MLong m = std::min<MLong>(64, n - i);
    const MLong p0 = (x + i * dx) >> 16, pm = (x + (i + m - 1) * dx) >> 16, w = std::min(p0, pm);
    const MLong avail = end - w;
    const uint64_t masks[3] = {avail >= 64 ? ~0ull : (1ull << avail) - 1,
                               avail >= 128 ? ~0ull : avail > 64 ? (1ull << (avail - 64)) - 1 : 0,
                               m == 64 ? ~0ull : (1ull << m) - 1};
    const int32_t at = static_cast<int32_t>(w);
    std::memcpy(g, &at, 4);
    std::memcpy(g + 8, masks, sizeof(masks));
    for (MLong j = 0; j < 64; ++j) g[32 + j] = static_cast<MByte>(j < m ? ((x + (i + j) * dx) >> 16) - w : 0);
  }
}

__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi"))) void GatherPlanned(const MByte *row, const MByte *plan,
                                                                                MByte *out) {
  MLong head[4];
  std::memcpy(head, plan, sizeof(head));
  const MLong x = head[0], dx = head[1], n = head[2];
  if (dx < -0x20000 || dx > 0x20000) {
    for (MLong i = 0; i < n; ++i) out[i] = row[(x + i * dx) >> 16];
    return;
  }
  const MByte *g = plan + 32;
  for (MLong i = 0; i < n; i += 64, g += 96) {
    int32_t at;
    uint64_t masks[3];
    std::memcpy(&at, g, 4);
    std::memcpy(masks, g + 8, sizeof(masks));
    _mm_prefetch(reinterpret_cast<const char *>(row + at + kGatherAhead), _MM_HINT_T0);
    const V lo = _mm512_maskz_loadu_epi8(masks[0], row + at), hi = _mm512_maskz_loadu_epi8(masks[1], row + at + 64);
    const V idx = _mm512_loadu_si512(g + 32);
    _mm512_mask_storeu_epi8(out + i, masks[2], _mm512_permutex2var_epi8(lo, idx, hi));
  }
}


} // namespace avx512

// The traits stand apart from the namespaces that include the shared body, so that the VBMI set's
// traits, which extend them, bring no second body into its calls' lookup.
namespace avx512rgb {

// The shared body's row kernels of 4-byte RGB (to and from planar, two-plane and packed 4:2:2
// YUV), 64 pixels a step. The lane order is the AVX2 set's widened to four 128-bit quarters: from
// bytes, lo holds pixels 16q to 16q + 7 of quarter q and hi 16q + 8 to 16q + 15, which byte
// packing undoes; packed 4:2:2 and the narrowing "in order" have lo pixels 0-31, hi 32-63. The
// narrowed byte vectors (B) come in store order, their 32-bit units turned over as a 4 x 4 matrix
// (unit 4q + s holds the pixels of memory unit 4s + q), so that unpacking the components within
// each quarter gives 16 whole pixels a quarter in memory order without moves between quarters.
// From 4-byte RGB the components of a step come in that same turned order (lo: quarter q holds
// pixels 4q to 4q + 3 and 16 + 4q to 19 + 4q), which one 32-bit permute undoes at each store.
constexpr int Turned(int d) { return 4 * (d & 3) + (d >> 2); }
// Where packing a pair of in-order vectors puts the 4 pixels of memory unit m.
constexpr int PackedAt(int m) { return m < 8 ? 4 * (m >> 1) + (m & 1) : 4 * ((m - 8) >> 1) + 2 + (m & 1); }
alignas(64) constexpr int32_t kTurn[16] = {Turned(0),  Turned(1),  Turned(2),  Turned(3),  Turned(4),  Turned(5),
                                           Turned(6),  Turned(7),  Turned(8),  Turned(9),  Turned(10), Turned(11),
                                           Turned(12), Turned(13), Turned(14), Turned(15)};
alignas(64) constexpr int32_t kTurnPacked[16] = {
    PackedAt(Turned(0)),  PackedAt(Turned(1)),  PackedAt(Turned(2)),  PackedAt(Turned(3)),
    PackedAt(Turned(4)),  PackedAt(Turned(5)),  PackedAt(Turned(6)),  PackedAt(Turned(7)),
    PackedAt(Turned(8)),  PackedAt(Turned(9)),  PackedAt(Turned(10)), PackedAt(Turned(11)),
    PackedAt(Turned(12)), PackedAt(Turned(13)), PackedAt(Turned(14)), PackedAt(Turned(15))};

struct T {
  typedef __m512i V;
  typedef __m512i B;
  static constexpr int N = 64;
  static V Set(uint16_t x) { return _mm512_set1_epi16(static_cast<short>(x)); }
  static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm512_sub_epi16(a, b); }
  static V MulLo(V a, V b) { return _mm512_mullo_epi16(a, b); }
  static V MulHiU(V a, V b) { return _mm512_mulhi_epu16(a, b); }
  static V And(V a, V b) { return _mm512_and_si512(a, b); }
  static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
  static V MulHiS(V a, V b) { return _mm512_mulhi_epi16(a, b); }
  static V Or(V a, V b) { return _mm512_or_si512(a, b); }
  static V CmpGt(V a, V b) { return _mm512_movm_epi16(_mm512_cmpgt_epi16_mask(a, b)); }
  static V Srl(V a, int n) { return _mm512_srl_epi16(a, _mm_cvtsi32_si128(n)); }
  static V Sll(V a, int n) { return _mm512_sll_epi16(a, _mm_cvtsi32_si128(n)); }
  static V Sra(V a, int n) { return _mm512_sra_epi16(a, _mm_cvtsi32_si128(n)); }
  template <int n> static V SraI(V a) { return _mm512_srai_epi16(a, n); }
  static V Min(V a, V b) { return _mm512_min_epi16(a, b); }
  static V Max(V a, V b) { return _mm512_max_epi16(a, b); }
  static V MinU(V a, V b) { return _mm512_min_epu16(a, b); }
  static V Load(const MByte *p) { return _mm512_loadu_si512(p); }
  static void Store(MByte *p, V v) { _mm512_storeu_si512(p, v); }
  static V Index(const int32_t *units) { return _mm512_load_si512(units); }
  // The bytes of the step 8 steps on (2 KB of 4-byte pixels) asked for ahead of their loads, as the
  // AVX2 set's loads of RGB do: without, the loads from RGB wait on memory (BGRA to I420 took 1.4
  // to 1.5 times as long at 12 MP).
  static void Ahead(const MByte *p, int bytes) {
    for (int l = 0; l < bytes; l += 64) _mm_prefetch(reinterpret_cast<const char *>(p + 8 * bytes + l), _MM_HINT_T0);
  }

  // Chroma samples of a step in 32-bit lanes, as the AVX2 set's (sample x in the low 16 bits,
  // x << 7 in the high): lo holds samples 8q to 8q + 3 of quarter q, hi 8q + 4 to 8q + 7.
  struct C {
    V lo, hi;
  };
  static V Paired(V x) { return _mm512_or_si512(x, _mm512_slli_epi32(x, 23)); }
  static C Widen(V x) {
    const V x7 = _mm512_slli_epi16(x, 7);
    return C{_mm512_unpacklo_epi16(x, x7), _mm512_unpackhi_epi16(x, x7)};
  }
  static C LoadChroma(const MByte *p) {
    return Widen(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))));
  }
  static void LoadChromaPairs(const MByte *p, C *first, C *second) {
    const V x = Load(p);
    *first = Widen(_mm512_and_si512(x, Set(0xFF))), *second = Widen(_mm512_srli_epi16(x, 8));
  }
  // The high halves of c + x m spread over each pair's two lanes (the AVX2 set's TermPair).
  static void TermPair(const C &x, const PPTunedTerm &t, V *lo, V *hi) {
    const V c = _mm512_set1_epi32(static_cast<int>(t.c));
    const V spread = _mm512_broadcast_i32x4(_mm_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15));
    V plo, phi;
    if (t.madd) {
      const V ab = _mm512_set1_epi32(static_cast<int>(t.madd));
      plo = _mm512_madd_epi16(x.lo, ab), phi = _mm512_madd_epi16(x.hi, ab);
    } else {
      const V m = _mm512_set1_epi32(static_cast<int>(t.m)), low = _mm512_set1_epi32(0xFFFF);
      plo = _mm512_mullo_epi32(_mm512_and_si512(x.lo, low), m);
      phi = _mm512_mullo_epi32(_mm512_and_si512(x.hi, low), m);
    }
    *lo = _mm512_shuffle_epi8(_mm512_add_epi32(plo, c), spread);
    *hi = _mm512_shuffle_epi8(_mm512_add_epi32(phi, c), spread);
  }

  static void LoadBytes(const MByte *p, V *lo, V *hi) {
    const V x = Load(p), z = _mm512_setzero_si512();
    *lo = _mm512_unpacklo_epi8(x, z), *hi = _mm512_unpackhi_epi8(x, z);
  }
  static B Narrow(V lo, V hi) { return _mm512_permutexvar_epi32(Index(kTurn), _mm512_packus_epi16(lo, hi)); }
  static B NarrowInOrder(V lo, V hi) {
    return _mm512_permutexvar_epi32(Index(kTurnPacked), _mm512_packus_epi16(lo, hi));
  }
  // Four component vectors in store order into 64 pixels of 4 bytes: within each quarter the
  // unpacks give pixels 4q to 4q + 3 of each 16.
  static void Store4(MByte *p, B b0, B b1, B b2, B b3) {
    const V t0 = _mm512_unpacklo_epi8(b0, b1), t1 = _mm512_unpackhi_epi8(b0, b1);
    const V t2 = _mm512_unpacklo_epi8(b2, b3), t3 = _mm512_unpackhi_epi8(b2, b3);
    Store(p, _mm512_unpacklo_epi16(t0, t2));
    Store(p + 64, _mm512_unpackhi_epi16(t0, t2));
    Store(p + 128, _mm512_unpacklo_epi16(t1, t3));
    Store(p + 192, _mm512_unpackhi_epi16(t1, t3));
  }
  // A step of packed 4:2:2: luma in order (lo pixels 0-31, hi 32-63) and the first and second
  // chroma bytes of each pair, one pair a 32-bit lane in order.
  template <bool lumaFirst> static void LoadPacked422(const MByte *p, V *lo, V *hi, C *c0, C *c1) {
    const V x0 = Load(p), x1 = Load(p + 64), m = Set(0xFF);
    *lo = lumaFirst ? _mm512_and_si512(x0, m) : _mm512_srli_epi16(x0, 8);
    *hi = lumaFirst ? _mm512_and_si512(x1, m) : _mm512_srli_epi16(x1, 8);
    const V b = _mm512_set1_epi32(0xFF);
    c0->lo = Paired(_mm512_and_si512(lumaFirst ? _mm512_srli_epi32(x0, 8) : x0, b));
    c0->hi = Paired(_mm512_and_si512(lumaFirst ? _mm512_srli_epi32(x1, 8) : x1, b));
    c1->lo = Paired(lumaFirst ? _mm512_srli_epi32(x0, 24) : _mm512_and_si512(_mm512_srli_epi32(x0, 16), b));
    c1->hi = Paired(lumaFirst ? _mm512_srli_epi32(x1, 24) : _mm512_and_si512(_mm512_srli_epi32(x1, 16), b));
  }

  // Bytes 0 to 3 of 64 pixels of 4 bytes as (lo, hi) lanes in the turned order: per quarter the
  // bytes of each 4 pixels grouped (byte k in 32-bit unit k), then the groups of the four
  // vectors' quarters interleaved.
  static void Load4(const MByte *p, V out[4][2]) {
    const V gather = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    Ahead(p, 256);
    const V ga = _mm512_shuffle_epi8(Load(p), gather), gb = _mm512_shuffle_epi8(Load(p + 64), gather);
    const V gc = _mm512_shuffle_epi8(Load(p + 128), gather), gd = _mm512_shuffle_epi8(Load(p + 192), gather);
    const V ab01 = _mm512_unpacklo_epi32(ga, gb), ab23 = _mm512_unpackhi_epi32(ga, gb);
    const V cd01 = _mm512_unpacklo_epi32(gc, gd), cd23 = _mm512_unpackhi_epi32(gc, gd);
    const V bk[4] = {_mm512_unpacklo_epi64(ab01, cd01), _mm512_unpackhi_epi64(ab01, cd01),
                     _mm512_unpacklo_epi64(ab23, cd23), _mm512_unpackhi_epi64(ab23, cd23)};
    const V z = _mm512_setzero_si512();
    for (int k = 0; k < 4; ++k) out[k][0] = _mm512_unpacklo_epi8(bk[k], z), out[k][1] = _mm512_unpackhi_epi8(bk[k], z);
  }
  // The even pixels of a step (turned order: 32-bit unit 4q + s holds samples 8s + 2q, 8s + 2q + 1).
  static V Even(V lo, V hi) {
    return _mm512_packs_epi32(_mm512_srai_epi32(_mm512_slli_epi32(lo, 16), 16),
                              _mm512_srai_epi32(_mm512_slli_epi32(hi, 16), 16));
  }
  // 64 words of 16-bit pixels: from LoadBytes' order (quarter q of lo pixels 16q to 16q + 7, of hi
  // 16q + 8 to 16q + 15) the quarters interleaved, lo's first; packed 4:2:2's pair is in order.
  static void Store16(MByte *p, V lo, V hi) {
    Store(p, _mm512_permutex2var_epi64(lo, _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0), hi));
    Store(p + 64, _mm512_permutex2var_epi64(lo, _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4), hi));
  }
  static void Store16InOrder(MByte *p, V lo, V hi) { Store(p, lo), Store(p + 64, hi); }
  static void StoreBytes(MByte *p, V lo, V hi) { Store(p, Narrow(lo, hi)); }
  static void StoreHalf(MByte *p, V c) {
    const V inOrder = _mm512_permutexvar_epi32(Index(kTurn), c);
    const V bytes = _mm512_permutexvar_epi64(_mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), _mm512_packus_epi16(inOrder, inOrder));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm512_castsi512_si256(bytes));
  }
};

} // namespace avx512rgb

namespace avx512 {

using avx512rgb::T;

#include "ampp_tuned_body.h"

// The set's conversions between YUV and RGB: the 4-byte forms through the kernels above, the
// others through the AVX2 set's.
const PPTunedKernels *s_avx2 = nullptr;

void Yuv2Rgb(const MByte *y, const MByte *c0, const MByte *c1, int chromaForm, MByte *dst, MLong n,
             const PPTunedYuv2Rgb *pk) {
  if (pk->form == PP_TF_BGRX) TunedRgbRow<T, PP_TF_BGRX>(y, c0, c1, chromaForm, dst, n, *pk);
  else if (pk->form == PP_TF_RGBX) TunedRgbRow<T, PP_TF_RGBX>(y, c0, c1, chromaForm, dst, n, *pk);
  else s_avx2->yuv2rgb(y, c0, c1, chromaForm, dst, n, pk);
}
void Yuyv2Rgb(const MByte *src, MByte *dst, MLong n, MBool lumaFirst, MBool vFirst, const PPTunedYuv2Rgb *pk) {
  if (pk->form == PP_TF_BGRX) TunedRgbPackedAny<T, PP_TF_BGRX>(src, dst, n, lumaFirst, vFirst, *pk);
  else if (pk->form == PP_TF_RGBX) TunedRgbPackedAny<T, PP_TF_RGBX>(src, dst, n, lumaFirst, vFirst, *pk);
  else s_avx2->yuyv2rgb(src, dst, n, lumaFirst, vFirst, pk);
}
void Rgb2Yuv(const MByte *src, MByte *y, MByte *u, MByte *v, MLong n, const PPTunedRgb2Yuv *pk) {
  if (pk->form == PP_TF_BGRX) TunedYuvRow<T, PP_TF_BGRX>(src, y, u, v, n, *pk);
  else if (pk->form == PP_TF_RGBX) TunedYuvRow<T, PP_TF_RGBX>(src, y, u, v, n, *pk);
  else s_avx2->rgb2yuv(src, y, u, v, n, pk);
}

} // namespace avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vbmi")
#endif

// With AVX-512VBMI the set converts YUV into every packed RGB form itself: the 4-byte kernels
// above, 16-bit pixels stored from the same lanes, and 3-byte pixels written by byte permutes
// across two registers, which AVX-512BW alone lacks (without VBMI those two forms stay the AVX2
// set's).
namespace avx512vbmi {

// Byte j of the 192 that a step of 64 pixels writes is component j % 3 of pixel m = j / 3, which
// the component vectors' turned order keeps at byte 4 Turned(m / 4) + m % 4 (the turn is its own
// inverse). The first two components come from a two-register permute of the first and second
// vectors (bit 6 of the index picks the second), the third from a one-register permute of the
// third vector under the mask of its bytes.
struct Store3Table {
  alignas(64) MByte index[192];
  uint64_t third[3];
};
constexpr Store3Table MakeStore3Table() {
  Store3Table t{};
  for (int j = 0; j < 192; ++j) {
    const int m = j / 3, c = j % 3;
    t.index[j] = static_cast<MByte>(4 * avx512rgb::Turned(m / 4) + m % 4 + (c == 1 ? 64 : 0));
    if (c == 2) t.third[j / 64] |= 1ull << (j % 64);
  }
  return t;
}
constexpr Store3Table kStore3 = MakeStore3Table();

struct T : avx512rgb::T {
  static void Store3(MByte *p, B b0, B b1, B b2) {
    for (int o = 0; o < 3; ++o) {
      const V index = _mm512_load_si512(kStore3.index + 64 * o);
      const V two = _mm512_permutex2var_epi8(b0, index, b1);
      Store(p + 64 * o, _mm512_mask_permutexvar_epi8(two, kStore3.third[o], index, b2));
    }
  }
};

#include "ampp_tuned_body.h"

} // namespace avx512vbmi

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const PPTunedKernels *PPTunedKernelsAvx512() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
  const PPTunedKernels *base = PPTunedKernelsAvx2();
  if (!base) return nullptr;
  static const PPTunedKernels k = [base] {
    PPTunedKernels s = *base;
    s.name = "avx512";
    s.yuv2rgbSums = avx512::Yuv2RgbSums;
    s.ditherRows = avx512::DitherRows;
    s.bilinear = avx512::Bilinear;
    avx512::s_avx2 = base;
    s.yuv2rgb = avx512::Yuv2Rgb, s.yuyv2rgb = avx512::Yuyv2Rgb, s.rgb2yuv = avx512::Rgb2Yuv;
    if (__builtin_cpu_supports("avx512vbmi")) {
      s.gather = avx512::GatherRow, s.gatherPlan = avx512::GatherPlan, s.gatherPlanned = avx512::GatherPlanned;
      s.yuv2rgb = avx512vbmi::TunedYuv2Rgb<avx512vbmi::T>, s.yuyv2rgb = avx512vbmi::TunedYuyv2Rgb<avx512vbmi::T>;
    }
    return s;
  }();
  return &k;
}

#else

const PPTunedKernels *PPTunedKernelsAvx512() { return nullptr; }

#endif
