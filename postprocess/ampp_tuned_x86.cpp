// The tuned twins' row kernels for x86-64: SSE2 (every such processor) and AVX2 (chosen at run
// time), both from the shared body over their own traits. SSE2 has no byte shuffle, so its
// 3-byte pixels are packed and unpacked with 64-bit lane shifts and masks.
#include "ampp_tuned.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

namespace sse2 {

// 16 x 16 bytes turned over the diagonal: byte j of row k goes to byte k of row j. Four rounds of
// interleaves, each doubling the width of the units that hold one column's bytes (1, 2, 4 and 8
// rows): after round r, unit e of a vector is column e of 2^r source rows.
inline void Transpose16(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch) {
  __m128i r[16], a[16], b[16];
  for (int k = 0; k < 16; ++k) r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k * srcPitch));
  // a[k], a[k + 8]: rows 2k and 2k + 1, columns 0-7 and 8-15 in 16-bit units.
  for (int k = 0; k < 8; ++k)
    a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]), a[k + 8] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
  // b[h + k], b[h + k + 4]: rows 4k to 4k + 3, columns h to h + 3 and h + 4 to h + 7 in 32-bit units.
  for (int h : {0, 8})
    for (int k = 0; k < 4; ++k) {
      b[h + k] = _mm_unpacklo_epi16(a[h + 2 * k], a[h + 2 * k + 1]);
      b[h + k + 4] = _mm_unpackhi_epi16(a[h + 2 * k], a[h + 2 * k + 1]);
    }
  // b[g..g + 3] hold columns g to g + 3 of rows 0-3, 4-7, 8-11, 12-15: a[g], a[g + 1] columns
  // g, g + 1 and g + 2, g + 3 of rows 0-7 in 64-bit units, a[g + 2], a[g + 3] those of rows 8-15;
  // the last round puts rows 0-7 and 8-15 of each column together.
  for (int g = 0; g < 16; g += 4) {
    a[g] = _mm_unpacklo_epi32(b[g], b[g + 1]), a[g + 1] = _mm_unpackhi_epi32(b[g], b[g + 1]);
    a[g + 2] = _mm_unpacklo_epi32(b[g + 2], b[g + 3]), a[g + 3] = _mm_unpackhi_epi32(b[g + 2], b[g + 3]);
    r[g] = _mm_unpacklo_epi64(a[g], a[g + 2]), r[g + 1] = _mm_unpackhi_epi64(a[g], a[g + 2]);
    r[g + 2] = _mm_unpacklo_epi64(a[g + 1], a[g + 3]), r[g + 3] = _mm_unpackhi_epi64(a[g + 1], a[g + 3]);
  }
  for (int j = 0; j < 16; ++j) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + j * dstPitch), r[j]);
}

struct T {
  typedef __m128i V; // 8 lanes of 16 bits
  typedef __m128i B; // 16 bytes
  static constexpr int N = 16; // pixels per conversion step
  static constexpr int M = 16; // byte pairs per split or join
  static V Set(uint16_t x) { return _mm_set1_epi16(static_cast<short>(x)); }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V MulLo(V a, V b) { return _mm_mullo_epi16(a, b); }
  static V MulHiU(V a, V b) { return _mm_mulhi_epu16(a, b); }
  static V MulHiS(V a, V b) { return _mm_mulhi_epi16(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  static V CmpGt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
  static V LoadV(const uint16_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }
  static void StoreV(uint16_t *p, V v) { _mm_store_si128(reinterpret_cast<__m128i *>(p), v); }
  static V Srl(V a, int n) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(n)); }
  static V Sll(V a, int n) { return _mm_sll_epi16(a, _mm_cvtsi32_si128(n)); }
  static V Sra(V a, int n) { return _mm_sra_epi16(a, _mm_cvtsi32_si128(n)); }
  template <int n> static V SraI(V a) { return _mm_srai_epi16(a, n); }
  static V Min(V a, V b) { return _mm_min_epi16(a, b); }
  static V Max(V a, V b) { return _mm_max_epi16(a, b); }
  static V MinU(V a, V b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }
  static V AddSatS(V a, V b) { return _mm_adds_epi16(a, b); }
  static V SubSatU(V a, V b) { return _mm_subs_epu16(a, b); }
  // 16-bit lanes in memory order; pairs of lanes (32-bit units) moved within themselves, summed
  // across the vector (each unit the sum of itself and every unit before it) and the last unit
  // spread over all.
  static V LoadU16(const uint16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static void StoreU16(MByte *p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
  static V ShlPair(V a) { return _mm_slli_epi32(a, 16); }
  static V ShrPair(V a) { return _mm_srli_epi32(a, 16); }
  static V Prefix32(V a) {
    a = _mm_add_epi16(a, _mm_slli_si128(a, 4));
    return _mm_add_epi16(a, _mm_slli_si128(a, 8));
  }
  static V Last32(V a) { return _mm_shuffle_epi32(a, 0xFF); }
  // All ones where the 16-bit sum s = a + x wrapped (s < a unsigned).
  static V CarryU(V s, V a) {
    const V k = _mm_set1_epi16(-32768);
    return _mm_cmpgt_epi16(_mm_xor_si128(a, k), _mm_xor_si128(s, k));
  }
  static V Load(const MByte *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static void Store(MByte *p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
  // The high half of c + x m (mod 2^32): x m = x mh 2^16 + x ml, and the low halves' carry.
  static V HiMulAdd(V x, uint32_t m, uint32_t c) {
    const V ml = Set(static_cast<uint16_t>(m)), cl = Set(static_cast<uint16_t>(c));
    const V plo = MulLo(x, ml), phi = Add(MulHiU(x, ml), MulLo(x, Set(static_cast<uint16_t>(m >> 16))));
    const V slo = Add(plo, cl);
    return Sub(Add(phi, Set(static_cast<uint16_t>(c >> 16))), CarryU(slo, plo));
  }

  static void LoadBytes(const MByte *p, V *lo, V *hi) {
    const V x = Load(p), z = _mm_setzero_si128();
    *lo = _mm_unpacklo_epi8(x, z), *hi = _mm_unpackhi_epi8(x, z);
  }
  // Chroma samples (N / 2) in 16-bit lanes.
  typedef __m128i C;
  static C LoadChroma(const MByte *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
  }
  static void Dup(V c, V *lo, V *hi) { *lo = _mm_unpacklo_epi16(c, c), *hi = _mm_unpackhi_epi16(c, c); }
  // N / 2 byte pairs: their first and second bytes.
  static void LoadChromaPairs(const MByte *p, C *first, C *second) {
    const V x = Load(p);
    *first = _mm_and_si128(x, _mm_set1_epi16(0xFF)), *second = _mm_srli_epi16(x, 8);
  }
  static void TermPair(C x, const PPTunedTerm &t, V *lo, V *hi) { Dup(HiMulAdd(x, t.m, t.c), lo, hi); }
  static V Even(V lo, V hi) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
  }
  static B Narrow(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
  static B NarrowInOrder(V lo, V hi) { return Narrow(lo, hi); }
  static void StoreBytes(MByte *p, V lo, V hi) { Store(p, _mm_packus_epi16(lo, hi)); }
  static void StoreHalf(MByte *p, V c) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(c, c)); }
  static void Store16(MByte *p, V lo, V hi) { Store(p, lo), Store(p + 16, hi); }
  static void Store16InOrder(MByte *p, V lo, V hi) { Store16(p, lo, hi); }

  // Four pixels of 4 bytes (top byte zero) into 12 bytes at p: each 64-bit lane becomes 6 bytes,
  // and the upper lane's 6 bytes move down next to the lower lane's. 16 bytes are written when
  // `wide` (the 4 after the 12 are overwritten later), else exactly 12.
  static void Put12(MByte *p, V x, bool wide) {
    const V lo24 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
    const V x6 = _mm_or_si128(_mm_and_si128(x, lo24), _mm_and_si128(_mm_srli_epi64(x, 8), _mm_slli_epi64(lo24, 24)));
    const V out = _mm_or_si128(_mm_and_si128(x6, _mm_set_epi32(0, 0, 0xFFFF, -1)),
                               _mm_and_si128(_mm_srli_si128(x6, 2), _mm_set_epi32(0, -1, 0xFFFF0000, 0)));
    if (wide) {
      Store(p, out);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(p), out);
      const int last = _mm_cvtsi128_si32(_mm_srli_si128(out, 8));
      __builtin_memcpy(p + 8, &last, 4);
    }
  }
  static void Store3(MByte *p, B b0, B b1, B b2) {
    const V z = _mm_setzero_si128();
    const V t0 = _mm_unpacklo_epi8(b0, b1), t1 = _mm_unpackhi_epi8(b0, b1);
    const V t2 = _mm_unpacklo_epi8(b2, z), t3 = _mm_unpackhi_epi8(b2, z);
    Put12(p, _mm_unpacklo_epi16(t0, t2), true);
    Put12(p + 12, _mm_unpackhi_epi16(t0, t2), true);
    Put12(p + 24, _mm_unpacklo_epi16(t1, t3), true);
    Put12(p + 36, _mm_unpackhi_epi16(t1, t3), false);
  }
  static void Store4(MByte *p, B b0, B b1, B b2, B b3) {
    const V t0 = _mm_unpacklo_epi8(b0, b1), t1 = _mm_unpackhi_epi8(b0, b1);
    const V t2 = _mm_unpacklo_epi8(b2, b3), t3 = _mm_unpackhi_epi8(b2, b3);
    Store(p, _mm_unpacklo_epi16(t0, t2));
    Store(p + 16, _mm_unpackhi_epi16(t0, t2));
    Store(p + 32, _mm_unpacklo_epi16(t1, t3));
    Store(p + 48, _mm_unpackhi_epi16(t1, t3));
  }
  // Bytes 0 to 3 of 32-bit pixels x0 (pixels 0-3) .. x3 (12-15) as (lo, hi) lanes.
  static void Bytes4(const V x[4], V out[4][2]) {
    const V m = _mm_set1_epi32(0xFF);
    for (int b = 0; b < 4; ++b)
      for (int h = 0; h < 2; ++h) {
        const V a = _mm_and_si128(_mm_srli_epi32(x[2 * h], 8 * b), m);
        const V c = _mm_and_si128(_mm_srli_epi32(x[2 * h + 1], 8 * b), m);
        out[b][h] = _mm_packs_epi32(a, c);
      }
  }
  // 12 bytes (4 pixels of 3 bytes) in the low bytes of x into 32-bit pixels.
  static V Spread12(V x) {
    const V l = _mm_unpacklo_epi64(x, _mm_srli_si128(x, 6));
    const V lo24 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
    return _mm_or_si128(_mm_and_si128(l, lo24), _mm_and_si128(_mm_slli_epi64(l, 8), _mm_slli_epi64(lo24, 32)));
  }
  static void Load3(const MByte *p, V out[4][2]) {
    const V x[4] = {Spread12(Load(p)), Spread12(Load(p + 12)), Spread12(Load(p + 24)),
                    Spread12(_mm_srli_si128(Load(p + 32), 4))};
    Bytes4(x, out);
  }
  static void Load4(const MByte *p, V out[4][2]) {
    const V x[4] = {Load(p), Load(p + 16), Load(p + 32), Load(p + 48)};
    Bytes4(x, out);
  }
  static void Load16(const MByte *p, V *lo, V *hi) { *lo = Load(p), *hi = Load(p + 16); }
  static V Odd(V lo, V hi) { return _mm_packs_epi32(_mm_srli_epi32(lo, 16), _mm_srli_epi32(hi, 16)); }
  // A step of packed 4:2:2: luma (lo, hi, in order) and the first and second chroma bytes of each
  // pair.
  template <bool lumaFirst> static void LoadPacked422(const MByte *p, V *lo, V *hi, V *c0, V *c1) {
    const V x0 = Load(p), x1 = Load(p + 16), m = _mm_set1_epi16(0xFF);
    const V a0 = _mm_and_si128(x0, m), a1 = _mm_and_si128(x1, m);
    const V b0 = _mm_srli_epi16(x0, 8), b1 = _mm_srli_epi16(x1, 8);
    *lo = lumaFirst ? a0 : b0, *hi = lumaFirst ? a1 : b1;
    const V c0v = lumaFirst ? b0 : a0, c1v = lumaFirst ? b1 : a1;
    *c0 = Even(c0v, c1v), *c1 = Odd(c0v, c1v);
  }

  static void Join2(const MByte *a, const MByte *b, MByte *dst) {
    const V x = Load(a), y = Load(b);
    Store(dst, _mm_unpacklo_epi8(x, y));
    Store(dst + 16, _mm_unpackhi_epi8(x, y));
  }

  static constexpr MLong kTile = 16;
  static void TransposeTile(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch) {
    Transpose16(src, srcPitch, dst, dstPitch);
  }
};

#include "ampp_tuned_body.h"

}  // namespace sse2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {

// Lane order of a step of 32 pixels as (lo, hi): lo holds pixels 0-7 and 16-23, hi 8-15 and
// 24-31 (what byte unpacking within 128-bit halves gives, and what packing undoes); a vector of
// 16 chroma samples holds them in order.
struct T {
  typedef __m256i V;
  typedef __m256i B;
  static constexpr int N = 32;
  static constexpr int M = 32;
  static V Set(uint16_t x) { return _mm256_set1_epi16(static_cast<short>(x)); }
  static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V MulLo(V a, V b) { return _mm256_mullo_epi16(a, b); }
  static V MulHiU(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  static V MulHiS(V a, V b) { return _mm256_mulhi_epi16(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  static V CmpGt(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
  static V LoadV(const uint16_t *p) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(p)); }
  static void StoreV(uint16_t *p, V v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }
  static V Srl(V a, int n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
  static V Sll(V a, int n) { return _mm256_sll_epi16(a, _mm_cvtsi32_si128(n)); }
  static V Sra(V a, int n) { return _mm256_sra_epi16(a, _mm_cvtsi32_si128(n)); }
  template <int n> static V SraI(V a) { return _mm256_srai_epi16(a, n); }
  static V Min(V a, V b) { return _mm256_min_epi16(a, b); }
  static V Max(V a, V b) { return _mm256_max_epi16(a, b); }
  static V MinU(V a, V b) { return _mm256_min_epu16(a, b); }
  static V AddSatS(V a, V b) { return _mm256_adds_epi16(a, b); }
  static V SubSatU(V a, V b) { return _mm256_subs_epu16(a, b); }
  // 16-bit lanes in memory order; pairs of lanes (32-bit units) moved within themselves, summed
  // across the vector (each unit the sum of itself and every unit before it: within each 128-bit
  // half, then the first half's total added to the second) and the last unit spread over all.
  // Moves between the 128-bit halves go through inserts and extracts, which processors that split
  // 256-bit operations in two run far cheaper than the two-source lane permute.
  static V LoadU16(const uint16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
  static void StoreU16(MByte *p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
  static constexpr bool kMulShifts = true; // TunedShlK and its kin as multiplies
  static V ShlPair(V a) { return _mm256_slli_epi32(a, 16); }
  static V ShrPair(V a) { return _mm256_srli_epi32(a, 16); }
  static V Prefix32(V a) {
    a = _mm256_add_epi16(a, _mm256_slli_si256(a, 4));
    a = _mm256_add_epi16(a, _mm256_slli_si256(a, 8));
    const __m128i low = _mm_shuffle_epi32(_mm256_castsi256_si128(a), 0xFF);
    return _mm256_add_epi16(a, _mm256_inserti128_si256(_mm256_setzero_si256(), low, 1));
  }
  static V Last32(V a) {
    const __m128i t = _mm_shuffle_epi32(_mm256_extracti128_si256(a, 1), 0xFF);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(t), t, 1);
  }
  // Chroma samples of a step in 32-bit lanes: lo holds samples 0-3 and 8-11 (the chroma of pixels
  // 0-7 and 16-23), hi 4-7 and 12-15. A lane holds its sample x in its low 16 bits and x << 7 in
  // its high 16 bits, as the multiply-add of TermPair takes them.
  struct C {
    V lo, hi;
  };
  static V Paired(V x) { return _mm256_or_si256(x, _mm256_slli_epi32(x, 23)); }
  static C Widen(V x) {
    const V x7 = _mm256_slli_epi16(x, 7);
    return C{_mm256_unpacklo_epi16(x, x7), _mm256_unpackhi_epi16(x, x7)};
  }
  static C LoadChroma(const MByte *p) { return Widen(_mm256_cvtepu8_epi16(Load128(p))); }
  // N / 2 byte pairs: their first and second bytes.
  static void LoadChromaPairs(const MByte *p, C *first, C *second) {
    const V x = Load(p);
    *first = Widen(_mm256_and_si256(x, _mm256_set1_epi16(0xFF))), *second = Widen(_mm256_srli_epi16(x, 8));
  }
  // The high halves of c + x m, each spread over its two pixels' lanes. Where m = 128 a + b with
  // a in 16 signed bits (PPTunedTerm::madd), x m is the multiply-add of (x, x << 7) and (b, a), a
  // 16-bit multiply that costs half the 32-bit one; else the 32-bit product of x.
  static void TermPair(const C &x, const PPTunedTerm &t, V *lo, V *hi) {
    const V c = _mm256_set1_epi32(static_cast<int>(t.c));
    const V spread = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7, 6, 7, 10,
                                      11, 10, 11, 14, 15, 14, 15);
    V plo, phi;
    if (t.madd) {
      const V ab = _mm256_set1_epi32(static_cast<int>(t.madd));
      plo = _mm256_madd_epi16(x.lo, ab), phi = _mm256_madd_epi16(x.hi, ab);
    } else {
      const V m = _mm256_set1_epi32(static_cast<int>(t.m)), low = _mm256_set1_epi32(0xFFFF);
      plo = _mm256_mullo_epi32(_mm256_and_si256(x.lo, low), m);
      phi = _mm256_mullo_epi32(_mm256_and_si256(x.hi, low), m);
    }
    *lo = _mm256_shuffle_epi8(_mm256_add_epi32(plo, c), spread);
    *hi = _mm256_shuffle_epi8(_mm256_add_epi32(phi, c), spread);
  }
  // The products x m of a vector of chroma samples (32-bit lanes, as TermPair forms them).
  static V Products(const V &x, const PPTunedTerm &t) {
    if (t.madd) return _mm256_madd_epi16(x, _mm256_set1_epi32(static_cast<int>(t.madd)));
    return _mm256_mullo_epi32(_mm256_and_si256(x, _mm256_set1_epi32(0xFFFF)), _mm256_set1_epi32(static_cast<int>(t.m)));
  }
  // As TermPair, where a pair's first pixel takes the term of `even` and its second that of
  // `odd`: the first's high half moved down into the low half of its 32-bit lane, the second's
  // kept in the high half.
  static void TermPairs(const C &even, const C &odd, const PPTunedTerm &t, V *lo, V *hi) {
    const V c = _mm256_set1_epi32(static_cast<int>(t.c));
    *lo = _mm256_blend_epi16(_mm256_srli_epi32(_mm256_add_epi32(Products(even.lo, t), c), 16),
                             _mm256_add_epi32(Products(odd.lo, t), c), 0xAA);
    *hi = _mm256_blend_epi16(_mm256_srli_epi32(_mm256_add_epi32(Products(even.hi, t), c), 16),
                             _mm256_add_epi32(Products(odd.hi, t), c), 0xAA);
  }
  static V Load(const MByte *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
  static __m128i Load128(const MByte *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static void Store(MByte *p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
  static void Store128(MByte *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

  static void LoadBytes(const MByte *p, V *lo, V *hi) {
    const V x = Load(p), z = _mm256_setzero_si256();
    *lo = _mm256_unpacklo_epi8(x, z), *hi = _mm256_unpackhi_epi8(x, z);
  }
  static V Even(V lo, V hi) {
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(lo, 16), 16),
                              _mm256_srai_epi32(_mm256_slli_epi32(hi, 16), 16));
  }
  static B Narrow(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
  static B NarrowInOrder(V lo, V hi) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8); }
  static void StoreBytes(MByte *p, V lo, V hi) { Store(p, _mm256_packus_epi16(lo, hi)); }
  static void StoreHalf(MByte *p, V c) {
    Store128(p, _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(c, c), 0x08)));
  }
  static void Store16(MByte *p, V lo, V hi) {
    Store128(p, _mm256_castsi256_si128(lo));
    Store128(p + 16, _mm256_castsi256_si128(hi));
    Store128(p + 32, _mm256_extracti128_si256(lo, 1));
    Store128(p + 48, _mm256_extracti128_si256(hi, 1));
  }
  static void Store16InOrder(MByte *p, V lo, V hi) { Store(p, lo), Store(p + 32, hi); }
  // 32-bit pixels of a step in order: q[0] pixels 0-7, .. q[3] 24-31.
  static void Pixels4(B b0, B b1, B b2, B b3, V q[4]) {
    const V t0 = _mm256_unpacklo_epi8(b0, b1), t1 = _mm256_unpackhi_epi8(b0, b1);
    const V t2 = _mm256_unpacklo_epi8(b2, b3), t3 = _mm256_unpackhi_epi8(b2, b3);
    const V p0 = _mm256_unpacklo_epi16(t0, t2), p1 = _mm256_unpackhi_epi16(t0, t2); // 0-3|16-19, 4-7|20-23
    const V p2 = _mm256_unpacklo_epi16(t1, t3), p3 = _mm256_unpackhi_epi16(t1, t3); // 8-11|24-27, 12-15|28-31
    q[0] = _mm256_permute2x128_si256(p0, p1, 0x20);
    q[1] = _mm256_permute2x128_si256(p2, p3, 0x20);
    q[2] = _mm256_permute2x128_si256(p0, p1, 0x31);
    q[3] = _mm256_permute2x128_si256(p2, p3, 0x31);
  }
  static void Store3(MByte *p, B b0, B b1, B b2) {
    // 4-byte pixels per 128-bit half (0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31), each half
    // packed to 12 bytes; the groups are written in order, 16 bytes each but the last, so that
    // each overwrites the 4 spare bytes of the one before.
    const V pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                    10, 12, 13, 14, -1, -1, -1, -1);
    const V z = _mm256_setzero_si256();
    const V t0 = _mm256_unpacklo_epi8(b0, b1), t1 = _mm256_unpackhi_epi8(b0, b1);
    const V t2 = _mm256_unpacklo_epi8(b2, z), t3 = _mm256_unpackhi_epi8(b2, z);
    const V q[4] = {_mm256_shuffle_epi8(_mm256_unpacklo_epi16(t0, t2), pack),
                    _mm256_shuffle_epi8(_mm256_unpackhi_epi16(t0, t2), pack),
                    _mm256_shuffle_epi8(_mm256_unpacklo_epi16(t1, t3), pack),
                    _mm256_shuffle_epi8(_mm256_unpackhi_epi16(t1, t3), pack)};
    for (int g = 0; g < 4; ++g) Store128(p + 12 * g, _mm256_castsi256_si128(q[g]));
    for (int g = 0; g < 3; ++g) Store128(p + 48 + 12 * g, _mm256_extracti128_si256(q[g], 1));
    const __m128i last = _mm256_extracti128_si256(q[3], 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p + 84), last);
    const int tail = _mm_cvtsi128_si32(_mm_srli_si128(last, 8));
    __builtin_memcpy(p + 92, &tail, 4);
  }
  static void Store4(MByte *p, B b0, B b1, B b2, B b3) {
    V q[4];
    Pixels4(b0, b1, b2, b3, q);
    for (int k = 0; k < 4; ++k) Store(p + 32 * k, q[k]);
  }
  // Bytes 0 to 3 of the step's 32-bit pixels as (lo, hi) lanes; a holds pixels 0-3|16-19,
  // b 4-7|20-23, c 8-11|24-27, d 12-15|28-31.
  static void Bytes4(V a, V b, V c, V d, V out[4][2]) {
    const V gather = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13,
                                      2, 6, 10, 14, 3, 7, 11, 15);
    // Per half, byte k of the four pixels side by side: 32-bit lane k.
    const V ga = _mm256_shuffle_epi8(a, gather), gb = _mm256_shuffle_epi8(b, gather);
    const V gc = _mm256_shuffle_epi8(c, gather), gd = _mm256_shuffle_epi8(d, gather);
    const V ab01 = _mm256_unpacklo_epi32(ga, gb), ab23 = _mm256_unpackhi_epi32(ga, gb); // bytes 0,1 | 2,3 of 8 px
    const V cd01 = _mm256_unpacklo_epi32(gc, gd), cd23 = _mm256_unpackhi_epi32(gc, gd);
    const V z = _mm256_setzero_si256();
    const V b0 = _mm256_unpacklo_epi64(ab01, cd01), b1 = _mm256_unpackhi_epi64(ab01, cd01);
    const V b2 = _mm256_unpacklo_epi64(ab23, cd23), b3 = _mm256_unpackhi_epi64(ab23, cd23);
    // Each b holds, per half, byte k of pixels (0-3, 4-7) then (8-11, 12-15): lo takes the first 8.
    const V bk[4] = {b0, b1, b2, b3};
    for (int k = 0; k < 4; ++k) out[k][0] = _mm256_unpacklo_epi8(bk[k], z), out[k][1] = _mm256_unpackhi_epi8(bk[k], z);
  }
  // The bytes 2 KB on (16 steps of 4-byte pixels, about 21 of 3-byte ones, 32 of 2-byte ones)
  // asked for ahead of the loads from RGB: a row pair of RGB is read in alternate chunks, and
  // without this the loads wait on memory (BGRA to I420 took about 1.4 times as long at 12 MP).
  static void Ahead(const MByte *p, int bytes) {
    for (int l = 0; l < bytes; l += 64) _mm_prefetch(reinterpret_cast<const char *>(p + 2048 + l), _MM_HINT_T0);
  }
  static V Two128(const MByte *lo, const MByte *hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(lo)), Load128(hi), 1);
  }
  static void Load3(const MByte *p, V out[4][2]) {
    Ahead(p, 96);
    const V spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1,
                                      6, 7, 8, -1, 9, 10, 11, -1);
    // Groups of 4 pixels at 12 g bytes; the last one is read from 4 bytes earlier and shifted.
    const V shifted = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1, 7, 8, 9, -1,
                                       10, 11, 12, -1, 13, 14, 15, -1);
    const V a = _mm256_shuffle_epi8(Two128(p, p + 48), spread);
    const V b = _mm256_shuffle_epi8(Two128(p + 12, p + 60), spread);
    const V c = _mm256_shuffle_epi8(Two128(p + 24, p + 72), spread);
    const V d = _mm256_shuffle_epi8(Two128(p + 36, p + 80), shifted);
    Bytes4(a, b, c, d, out);
  }
  static void Load4(const MByte *p, V out[4][2]) {
    Ahead(p, 128);
    Bytes4(Two128(p, p + 64), Two128(p + 16, p + 80), Two128(p + 32, p + 96), Two128(p + 48, p + 112), out);
  }
  static void Load16(const MByte *p, V *lo, V *hi) {
    Ahead(p, 64);
    const V x0 = Load(p), x1 = Load(p + 32);
    *lo = _mm256_permute2x128_si256(x0, x1, 0x20), *hi = _mm256_permute2x128_si256(x0, x1, 0x31);
  }
  // A step of packed 4:2:2: luma in order (lo pixels 0-15, hi 16-31) and the first and second
  // chroma bytes of each pair, laid out for that order (lo pairs 0-3|4-7, hi 8-11|12-15).
  template <bool lumaFirst> static void LoadPacked422(const MByte *p, V *lo, V *hi, C *c0, C *c1) {
    const V x0 = Load(p), x1 = Load(p + 32), m = _mm256_set1_epi16(0xFF);
    *lo = lumaFirst ? _mm256_and_si256(x0, m) : _mm256_srli_epi16(x0, 8);
    *hi = lumaFirst ? _mm256_and_si256(x1, m) : _mm256_srli_epi16(x1, 8);
    // Per 32-bit lane (a pixel pair), the first chroma byte at bit 8 (or 0), the second at 24 (16).
    const V b = _mm256_set1_epi32(0xFF);
    c0->lo = Paired(_mm256_and_si256(lumaFirst ? _mm256_srli_epi32(x0, 8) : x0, b));
    c0->hi = Paired(_mm256_and_si256(lumaFirst ? _mm256_srli_epi32(x1, 8) : x1, b));
    c1->lo = Paired(lumaFirst ? _mm256_srli_epi32(x0, 24) : _mm256_and_si256(_mm256_srli_epi32(x0, 16), b));
    c1->hi = Paired(lumaFirst ? _mm256_srli_epi32(x1, 24) : _mm256_and_si256(_mm256_srli_epi32(x1, 16), b));
  }

  // Nearest samples of a row: out[i] = row[(x + i dx) >> 16]. Sixteen at a time whose positions
  // lie within 32 bytes (|dx| up to two bytes) are picked by byte shuffles from the window at the
  // lowest of them, when the window ends at or before the run's last sample; the others one by one.
  static void GatherRow(const MByte *row, MLong x, MLong dx, MByte *out, MLong n) {
    MLong i = 0;
    if (dx >= -0x20000 && dx <= 0x20000) {
      const MLong first = x >> 16, last = (x + (n - 1) * dx) >> 16;
      const MLong end = std::max(first, last) + 1; // past the run's last sample
      const __m256i step = _mm256_set1_epi32(8 * dx);
      const __m256i fifteen = _mm256_castsi128_si256(_mm_set1_epi8(15));
      __m256i xa = _mm256_add_epi32(_mm256_set1_epi32(x),
                                    _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(dx)));
      for (; i + 16 <= n; i += 16) {
        const __m256i xb = _mm256_add_epi32(xa, step);
        const MLong p0 = (x + i * dx) >> 16, p15 = (x + (i + 15) * dx) >> 16, w = std::min(p0, p15);
        if (w + 32 <= end) {
          const __m256i base = _mm256_set1_epi32(w);
          const __m256i ra = _mm256_sub_epi32(_mm256_srai_epi32(xa, 16), base);
          const __m256i rb = _mm256_sub_epi32(_mm256_srai_epi32(xb, 16), base);
          const __m256i r16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(ra, rb), 0xD8);
          const __m128i idx = _mm_packus_epi16(_mm256_castsi256_si128(r16), _mm256_extracti128_si256(r16, 1));
          const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + w));
          const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + w + 16));
          const __m128i pick = _mm_blendv_epi8(_mm_shuffle_epi8(w0, idx), _mm_shuffle_epi8(w1, idx),
                                               _mm_cmpgt_epi8(idx, _mm256_castsi256_si128(fifteen)));
          _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), pick);
        } else {
          for (MLong j = i; j < i + 16; ++j) out[j] = row[(x + j * dx) >> 16];
        }
        xa = _mm256_add_epi32(xb, step);
      }
    }
    for (; i < n; ++i) out[i] = row[(x + i * dx) >> 16];
  }

  // The same gather planned once for rows that share their positions: for each 16 samples the
  // window's first byte (-1 where they go one by one, as above) and the shuffles that pick them
  // from the window's two halves (an index with its top bit set gives zero), 48 bytes.
  static void GatherPlan(MLong x, MLong dx, MLong n, MByte *plan) {
    MLong head[4] = {x, dx, n, 0};
    std::memcpy(plan, head, sizeof(head));
    MByte *g = plan + 32;
    if (dx < -0x20000 || dx > 0x20000) return;
    const MLong first = x >> 16, last = (x + (n - 1) * dx) >> 16;
    const MLong end = std::max(first, last) + 1;
    for (MLong i = 0; i + 16 <= n; i += 16, g += 48) {
      const MLong p0 = (x + i * dx) >> 16, p15 = (x + (i + 15) * dx) >> 16, w = std::min(p0, p15);
      const int32_t at = w + 32 <= end ? static_cast<int32_t>(w) : -1;
      std::memcpy(g, &at, 4);
      for (int j = 0; j < 16; ++j) {
        const MLong d = ((x + (i + j) * dx) >> 16) - w;
        g[16 + j] = static_cast<MByte>(d < 16 ? d : 0x80);
        g[32 + j] = static_cast<MByte>(d >= 16 ? d - 16 : 0x80);
      }
    }
  }
  static void GatherPlanned(const MByte *row, const MByte *plan, MByte *out) {
    MLong head[4];
    std::memcpy(head, plan, sizeof(head));
    const MLong x = head[0], dx = head[1], n = head[2];
    MLong i = 0;
    if (dx >= -0x20000 && dx <= 0x20000) {
      const MByte *g = plan + 32;
      for (; i + 16 <= n; i += 16, g += 48) {
        int32_t at;
        std::memcpy(&at, g, 4);
        if (at >= 0) {
          const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + at));
          const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + at + 16));
          const __m128i i0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + 16));
          const __m128i i1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g + 32));
          _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                           _mm_or_si128(_mm_shuffle_epi8(w0, i0), _mm_shuffle_epi8(w1, i1)));
        } else {
          for (MLong j = i; j < i + 16; ++j) out[j] = row[(x + j * dx) >> 16];
        }
      }
    }
    for (; i < n; ++i) out[i] = row[(x + i * dx) >> 16];
  }

  static void Join2(const MByte *a, const MByte *b, MByte *dst) {
    const V x = _mm256_permute4x64_epi64(Load(a), 0xD8), y = _mm256_permute4x64_epi64(Load(b), 0xD8);
    Store(dst, _mm256_unpacklo_epi8(x, y));
    Store(dst + 32, _mm256_unpackhi_epi8(x, y));
  }

  static constexpr MLong kTile = 16;
  static void TransposeTile(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch) {
    sse2::Transpose16(src, srcPitch, dst, dstPitch);
  }
};

#include "ampp_tuned_body.h"

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const PPTunedKernels *PPTunedKernelsSse2() { return sse2::TunedKernels<sse2::T>("sse2"); }

const PPTunedKernels *PPTunedKernelsAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? avx2::TunedKernels<avx2::T>("avx2") : nullptr;
}

#else

const PPTunedKernels *PPTunedKernelsSse2() { return nullptr; }
const PPTunedKernels *PPTunedKernelsAvx2() { return nullptr; }

#endif
