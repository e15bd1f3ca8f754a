// The tile kernel's body over 16-byte lanes: the lane helpers of SSE2 (x86-64) or NEON (32-bit ARM)
// and the tile itself. Included by gt31_nltile_simd.cpp inside a namespace of its own once for
// each instruction set it is compiled for; with SP_NL_PAIRS defined (x86-64 compiled for AVX2,
// whose 128-bit forms include SSSE3's multiply-add of bytes) the weighted copies are summed two
// at a time; with SP_NL_WEIGHTS_512 defined (compiled for AVX-512) the weights are TakingPart's,
// sixteen candidates a vector. No include guard: each inclusion is a separate twin.

// ---- lane helpers -------------------------------------------------------------------------------

inline uint32_t Load4Bytes(const MByte *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

#if defined(SP_NL_SSE2)

typedef __m128i Unit;   // eight samples in the low eight bytes
typedef __m128i U16x8;  // eight 16-bit lanes
typedef __m128i I32x4;  // four 32-bit lanes

template <bool isSigned>
inline Unit Flip(Unit v) {
  return isSigned ? _mm_xor_si128(v, _mm_set1_epi8((char)0x80)) : v;
}
inline Unit Load8(const MByte *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline Unit Join4(uint32_t lo, uint32_t hi) {
  return _mm_unpacklo_epi32(_mm_cvtsi32_si128((int)lo), _mm_cvtsi32_si128((int)hi));
}
inline void Store8(MByte *p, Unit v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
inline uint32_t Lane4(Unit v, int i) { return (uint32_t)_mm_cvtsi128_si32(i == 0 ? v : _mm_srli_si128(v, 4)); }

// Sum of |a - b| over the 8 x 8 patch p (eight rows, pre-loaded, flipped) and the patch at q.
struct Patch {
  __m128i rows[4];  // rows 2i and 2i + 1
};
inline __m128i LoadTwoRows(const MByte *p, MLong pitch) {
  return _mm_castps_si128(
      _mm_loadh_pi(_mm_castsi128_ps(Load8(p)), reinterpret_cast<const __m64 *>(p + (ptrdiff_t)pitch)));
}
template <bool isSigned>
inline Patch LoadPatch(const MByte *p, MLong pitch) {
  Patch r;
  for (int i = 0; i < 4; ++i) r.rows[i] = Flip<isSigned>(LoadTwoRows(p + (ptrdiff_t)(2 * i) * pitch, pitch));
  return r;
}
template <bool isSigned>
inline MLong PatchSad(const Patch &pat, const MByte *q, MLong pitch) {
  __m128i acc = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(Flip<isSigned>(LoadTwoRows(q + (ptrdiff_t)(2 * i) * pitch, pitch)),
                                          pat.rows[i]));
  return (MLong)(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

inline U16x8 ZeroU16() { return _mm_setzero_si128(); }
inline U16x8 SplatWeight(MLong w) { return _mm_set1_epi16((short)w); }
// acc += w * the eight bytes of v (w at most 16, splat in every lane).
inline U16x8 MulAddU8(U16x8 acc, Unit v, U16x8 w) {
  return _mm_add_epi16(acc, _mm_mullo_epi16(_mm_unpacklo_epi8(v, _mm_setzero_si128()), w));
}
#if defined(SP_NL_PAIRS)
// Two weights, at most 16 each, as the byte pair (wa, wb) in every 16-bit lane.
inline __m128i SplatWeightPair(MLong wa, MLong wb) { return _mm_set1_epi16((short)(wa | wb << 8)); }
// acc += wa * the eight bytes of a + wb * those of b: the samples interleaved a, b and one
// multiply-add of unsigned bytes by the (signed, small) weights per 16-bit lane. Each lane's pair
// sum is at most 2 x 16 x 255 = 8160, so the multiply-add's saturation never applies, and the
// lane holds the same integer as the two single products summed.
inline U16x8 MulAddPairU8(U16x8 acc, Unit a, Unit b, __m128i wab) {
  return _mm_add_epi16(acc, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), wab));
}
#endif
inline void Widen(I32x4 *lo, I32x4 *hi, U16x8 v) {
  *lo = _mm_unpacklo_epi16(v, _mm_setzero_si128());
  *hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
}
inline void WidenAdd(I32x4 *lo, I32x4 *hi, U16x8 v) {
  *lo = _mm_add_epi32(*lo, _mm_unpacklo_epi16(v, _mm_setzero_si128()));
  *hi = _mm_add_epi32(*hi, _mm_unpackhi_epi16(v, _mm_setzero_si128()));
}
inline I32x4 SplatI32(MLong v) { return _mm_set1_epi32(v); }
// a * b for a of at most 15 bits and b below 32768 (one 16-bit product per lane).
// floor(a / d) for 0 <= a and a + d < 2^24, 1 <= d: the float quotient, correctly rounded, then
// truncated. a and d are exact as floats; where d divides a the quotient is the exact integer q,
// elsewhere a / d <= q + 1 - 1 / d and its rounding adds at most a / d x 2^-24 < 1 / d, so the
// rounded quotient lies in [q, q + 1).
inline I32x4 DivFloor(I32x4 a, MLong d, float) {
  return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(a), _mm_set1_ps((float)d)));
}
inline I32x4 Add(I32x4 a, I32x4 b) { return _mm_add_epi32(a, b); }
// ((a + bias) * recip) >> 16 on 16-bit lanes (a + bias and recip below 65536), left in 16 bits.
inline U16x8 MulHighU16Narrow(U16x8 a, MLong bias, MLong recip) {
  return _mm_mulhi_epu16(_mm_add_epi16(a, _mm_set1_epi16((short)bias)), _mm_set1_epi16((short)recip));
}
// Eight 32-bit values of 0..255 in 16-bit lanes.
inline U16x8 NarrowI32(I32x4 lo, I32x4 hi) { return _mm_packs_epi32(lo, hi); }
// The blend's two factors, 256 - s beside s in every 32-bit lane.
typedef __m128i BlendFactors;
inline BlendFactors MakeBlend(MLong s) { return _mm_set1_epi32((MLong)((MDWord)s << 16 | (MDWord)(256 - s))); }
// ((m << 8) + 128 + s (d - m)) >> 8, which is (m (256 - s) + d s + 128) >> 8, for eight means m
// (0..255, 16-bit lanes) and samples d, clamped to bytes: one 16-bit multiply-add a pair.
inline Unit Blend(U16x8 m, Unit d, BlendFactors k) {
  const __m128i zero = _mm_setzero_si128(), d16 = _mm_unpacklo_epi8(d, zero), round = _mm_set1_epi32(128);
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(m, d16), k), round), 8);
  const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(m, d16), k), round), 8);
  return _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero);
}

#else  // NEON

typedef uint8x8_t Unit;
typedef uint16x8_t U16x8;
typedef int32x4_t I32x4;

template <bool isSigned>
inline Unit Flip(Unit v) {
  return isSigned ? veor_u8(v, vdup_n_u8(0x80)) : v;
}
inline Unit Load8(const MByte *p) { return vld1_u8(p); }
inline Unit Join4(uint32_t lo, uint32_t hi) { return vreinterpret_u8_u32(vset_lane_u32(hi, vdup_n_u32(lo), 1)); }
inline void Store8(MByte *p, Unit v) { vst1_u8(p, v); }
inline uint32_t Lane4(Unit v, int i) {
  return i == 0 ? vget_lane_u32(vreinterpret_u32_u8(v), 0) : vget_lane_u32(vreinterpret_u32_u8(v), 1);
}

struct Patch {
  uint8x8_t rows[8];
};
template <bool isSigned>
inline Patch LoadPatch(const MByte *p, MLong pitch) {
  Patch r;
  for (int i = 0; i < 8; ++i) r.rows[i] = Flip<isSigned>(Load8(p + (ptrdiff_t)i * pitch));
  return r;
}
template <bool isSigned>
inline MLong PatchSad(const Patch &pat, const MByte *q, MLong pitch) {
  uint16x8_t acc = vabdl_u8(Flip<isSigned>(Load8(q)), pat.rows[0]);
  for (int i = 1; i < 8; ++i) acc = vabal_u8(acc, Flip<isSigned>(Load8(q + (ptrdiff_t)i * pitch)), pat.rows[i]);
  const uint64x2_t s = vpaddlq_u32(vpaddlq_u16(acc));
  return (MLong)(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
}

inline U16x8 ZeroU16() { return vdupq_n_u16(0); }
inline uint8x8_t SplatWeight(MLong w) { return vdup_n_u8((uint8_t)w); }
inline U16x8 MulAddU8(U16x8 acc, Unit v, uint8x8_t w) { return vmlal_u8(acc, v, w); }
inline void Widen(I32x4 *lo, I32x4 *hi, U16x8 v) {
  *lo = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(v)));
  *hi = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(v)));
}
inline void WidenAdd(I32x4 *lo, I32x4 *hi, U16x8 v) {
  *lo = vaddq_s32(*lo, vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(v))));
  *hi = vaddq_s32(*hi, vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(v))));
}
inline I32x4 SplatI32(MLong v) { return vdupq_n_s32(v); }
inline I32x4 DivFloor(I32x4 a, MLong d, float inv) {
  int32x4_t q = vcvtq_s32_f32(vmulq_n_f32(vcvtq_f32_s32(a), inv));
  const int32x4_t qd = vmulq_n_s32(q, d);
  q = vaddq_s32(q, vreinterpretq_s32_u32(vcgtq_s32(qd, a)));
  const int32x4_t next = vaddq_s32(qd, vdupq_n_s32(d));
  return vsubq_s32(q, vreinterpretq_s32_u32(vcleq_s32(next, a)));
}
inline I32x4 Add(I32x4 a, I32x4 b) { return vaddq_s32(a, b); }
inline U16x8 MulHighU16Narrow(U16x8 a, MLong bias, MLong recip) {
  const uint16x8_t b = vaddq_u16(a, vdupq_n_u16((uint16_t)bias));
  const uint16x4_t r = vdup_n_u16((uint16_t)recip);
  return vcombine_u16(vshrn_n_u32(vmull_u16(vget_low_u16(b), r), 16), vshrn_n_u32(vmull_u16(vget_high_u16(b), r), 16));
}
inline U16x8 NarrowI32(I32x4 lo, I32x4 hi) {
  return vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(lo)), vmovn_u32(vreinterpretq_u32_s32(hi)));
}
struct BlendFactors {
  uint16x4_t keep, take;  // 256 - s and s
};
inline BlendFactors MakeBlend(MLong s) { return {vdup_n_u16((uint16_t)(256 - s)), vdup_n_u16((uint16_t)s)}; }
// (m (256 - s) + d s + 128) >> 8 in 32-bit lanes, narrowed to bytes (every value lies in 0..255).
inline Unit Blend(U16x8 m, Unit d, BlendFactors k) {
  const uint16x8_t d16 = vmovl_u8(d);
  const uint32x4_t lo = vmlal_u16(vmull_u16(vget_low_u16(m), k.keep), vget_low_u16(d16), k.take);
  const uint32x4_t hi = vmlal_u16(vmull_u16(vget_high_u16(m), k.keep), vget_high_u16(d16), k.take);
  return vmovn_u16(vcombine_u16(vrshrn_n_u32(lo, 8), vrshrn_n_u32(hi, 8)));
}

#endif

// Eight samples of a tile as a unit, flipped: one row of an 8-wide tile, two rows of a 4-wide tile.
template <int t, bool isSigned>
inline Unit LoadUnit(const MByte *p, MLong pitch, MLong u) {
  if (t == 8) return Flip<isSigned>(Load8(p + (ptrdiff_t)u * pitch));
  return Flip<isSigned>(Join4(Load4Bytes(p + (ptrdiff_t)(2 * u) * pitch), Load4Bytes(p + (ptrdiff_t)(2 * u + 1) * pitch)));
}
// The unit flipped back and stored.
template <int t, bool isSigned>
inline void StoreUnit(MByte *p, MLong pitch, MLong u, Unit v) {
  v = Flip<isSigned>(v);
  if (t == 8) {
    Store8(p + (ptrdiff_t)u * pitch, v);
    return;
  }
  const uint32_t lo = Lane4(v, 0), hi = Lane4(v, 1);
  std::memcpy(p + (ptrdiff_t)(2 * u) * pitch, &lo, 4);
  std::memcpy(p + (ptrdiff_t)(2 * u + 1) * pitch, &hi, 4);
}

// ---- the tile -----------------------------------------------------------------------------------

template <int t, bool isSigned>
void OneBlockT(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong r2, MLong r1, MLong s, MLong n, MLong h,
               const GT31NLTable *table) {
  const MLong c = (t - 8) / 2;
  const MByte *patchAt = src + c + (ptrdiff_t)c * sp;
  const Patch patch = LoadPatch<isSigned>(patchAt, sp);
  auto dist = [&](MLong dx, MLong dy) {
    const MLong sum = PatchSad<isSigned>(patch, patchAt + dx + (ptrdiff_t)dy * sp, sp);
    return (MDWord)((sum * sum) >> 6);
  };
  NLCand cand[kNLMaxCandidates];
  const MLong nc = NLCandidates(r1, r2, dist, cand);
  // The weights, and the copies taking part listed in the candidates' order.
#if defined(SP_NL_WEIGHTS_512)
  MLong off[kNLMaxCandidates + 16], W = 0;
  MByte w[kNLMaxCandidates + 16];
  const MLong nt = TakingPart(cand, nc, NLScale(n, h), table, sp, off, w, &W);
  auto from = [&](MLong i) { return src + off[i]; };
#else
  const MDWord scale = NLScale(n, h);
  const MByte *tab = table->pData;
  const MLong size = table->lSize;
  const MByte *fromAt[kNLMaxCandidates];
  MLong w[kNLMaxCandidates], W = 0, nt = 0;
  for (MLong k = 0; k < nc; ++k) {
    const MLong wk = NLWeight(cand[k].dist, scale, tab, size);
    fromAt[nt] = src + cand[k].dx + (ptrdiff_t)cand[k].dy * sp;
    w[nt] = wk;
    W += wk;
    nt += wk != 0;
  }
  auto from = [&](MLong i) { return fromAt[i]; };
#endif
  constexpr int units = t * t / 8;
  if (nt == 0) {  // no weight at all: the input stays
    for (int u = 0; u < units; ++u) StoreUnit<t, isSigned>(dst, dp, u, LoadUnit<t, isSigned>(src, sp, u));
    return;
  }
  // The weighted copies, biased samples: 16-bit sums of up to 16 copies a batch, in registers;
  // the batches are widened into 32-bit sums when there is more than one, or when the mean is the
  // exact quotient. The portable kernel's reciprocal mean holds for unsigned samples and at most
  // 16 copies (all in the first batch); otherwise the mean is the rounded quotient.
  const bool reciprocal = !isSigned && nt <= 16;
  U16x8 acc16[units];
  I32x4 lo[units], hi[units];
  for (MLong b0 = 0; b0 < nt; b0 += 16) {
    for (int u = 0; u < units; ++u) acc16[u] = ZeroU16();
    const MLong b1 = nt - b0 < 16 ? nt : b0 + 16;
    MLong i = b0;
#if defined(SP_NL_PAIRS)
    for (; i + 1 < b1; i += 2) {
      const __m128i wab = SplatWeightPair(w[i], w[i + 1]);
      for (int u = 0; u < units; ++u)
        acc16[u] = MulAddPairU8(acc16[u], LoadUnit<t, isSigned>(from(i), sp, u),
                                LoadUnit<t, isSigned>(from(i + 1), sp, u), wab);
    }
#endif
    for (; i < b1; ++i) {
      const auto wi = SplatWeight(w[i]);
      for (int u = 0; u < units; ++u) acc16[u] = MulAddU8(acc16[u], LoadUnit<t, isSigned>(from(i), sp, u), wi);
    }
    if (reciprocal) break;
    for (int u = 0; u < units; ++u) {
      if (b0 > 0) WidenAdd(&lo[u], &hi[u], acc16[u]);
      else Widen(&lo[u], &hi[u], acc16[u]);
    }
  }
  const BlendFactors blend = MakeBlend(s);
  if (reciprocal) {
    const MLong recip = 65535 / W;
    for (int u = 0; u < units; ++u)
      StoreUnit<t, isSigned>(dst, dp, u,
                             Blend(MulHighU16Narrow(acc16[u], W >> 1, recip), LoadUnit<t, isSigned>(src, sp, u), blend));
    return;
  }
  const float inv = 1.0f / (float)W;
  const I32x4 half = SplatI32(W >> 1);
  for (int u = 0; u < units; ++u) {
    const U16x8 m = NarrowI32(DivFloor(Add(lo[u], half), W, inv), DivFloor(Add(hi[u], half), W, inv));
    StoreUnit<t, isSigned>(dst, dp, u, Blend(m, LoadUnit<t, isSigned>(src, sp, u), blend));
  }
}

void OneBlockTuned(const MByte *src, MLong sp, MByte *dst, MLong dp, MDWord fmt, MLong t, MLong r2, MLong r1, MLong s,
                   MLong n, MLong h, const GT31NLTable *table, MByte *) {
  NLByTileAndSamples(fmt, t, [&](auto tile, auto isSigned) {
    OneBlockT<tile.value, isSigned.value>(src, sp, dst, dp, r2, r1, s, n, h, table);
  });
}
