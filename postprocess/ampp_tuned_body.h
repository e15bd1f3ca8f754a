// Row kernels of the post-processor's tuned twins, written once over an instruction set's traits
// class T and included by each instruction set's file inside its own namespace (and target). T
// gives 16-bit lane vectors V and, for one step of T::N pixels, the loads and stores between
// memory and pairs of vectors (lo, hi) holding the step's pixels in T's own lane order; chroma
// samples come as T::C (LoadChroma, LoadPacked422), which TermPair turns into a term for each
// pixel of such a pair; Even takes a pair's even pixels in the order StoreHalf writes.
//
// Arithmetic (see ampp_tuned.h): every value is a 16-bit lane; sums wrap at 16 bits exactly as
// the halves of the table's 32-bit words do. The step helpers are always inlined: their vectors
// stay in registers.
#define SP_TUNED_STEP inline __attribute__((always_inline))

// The chroma terms a pixel's sums take: the red and blue high halves (vr, ub), the low halves xor
// 0x8000 (so that a signed compare finds their carry into the high half) and the green high half
// (ug + vg, which is also ugx + vgx).
template <class T> struct TunedTermVecs {
  typename T::V vr, vgx, ub, ugx, g;
};

// The terms of one vector of chroma samples, spread over the step's pair of pixel vectors.
template <class T>
SP_TUNED_STEP void TunedTermsOf(const typename T::C &uu, const typename T::C &vv, const PPTunedYuv2Rgb &k,
                                TunedTermVecs<T> out[2]) {
  T::TermPair(uu, k.ub, &out[0].ub, &out[1].ub);
  T::TermPair(uu, k.ugx, &out[0].ugx, &out[1].ugx);
  T::TermPair(vv, k.vr, &out[0].vr, &out[1].vr);
  T::TermPair(vv, k.vgx, &out[0].vgx, &out[1].vgx);
  for (int h = 0; h < 2; ++h) out[h].g = T::Add(out[h].ugx, out[h].vgx);
}

// Clip indexes less the biases of the pixels of one vector: the high halves of Y 16 gain + the V
// word (red), + the U word (blue), with the carries of the low halves, and + both low halves
// (green, whose low half is Y's own). Byte components (kBytes) have shift 4 and bias 512.
// The high halves of the red, green and blue sums themselves (the clip index before its shift).
template <class T>
SP_TUNED_STEP void TunedHighHalves(typename T::V y, const TunedTermVecs<T> &t, const PPTunedYuv2Rgb &k, typename T::V *r,
                                   typename T::V *g, typename T::V *b) {
  typedef typename T::V V;
  const V alo = T::MulLo(y, T::Set(k.kl));
  const V ahi = T::Add(T::MulHiU(y, T::Set(k.kl)), T::MulLo(y, T::Set(k.kh)));
  const V nlo = T::Xor(alo, T::Set(0x7FFF)); // ~alo xor 0x8000: a low half x carries when x > ~alo
  *r = T::Sub(T::Add(ahi, t.vr), T::CmpGt(t.vgx, nlo));
  *g = T::Add(ahi, t.g);
  *b = T::Sub(T::Add(ahi, t.ub), T::CmpGt(t.ugx, nlo));
}

template <class T, bool kBytes>
SP_TUNED_STEP void TunedRgbOf(typename T::V y, const TunedTermVecs<T> &t, const PPTunedYuv2Rgb &k, typename T::V out[3]) {
  typedef typename T::V V;
  V r, g, b;
  TunedHighHalves<T>(y, t, k, &r, &g, &b);
  if constexpr (kBytes) {
    out[0] = T::Sub(T::template SraI<4>(r), T::Set(512));
    out[1] = T::Sub(T::template SraI<4>(g), T::Set(512));
    out[2] = T::Sub(T::template SraI<4>(b), T::Set(512));
  } else {
    out[0] = T::Sub(T::Sra(r, k.shift[0]), T::Set(static_cast<uint16_t>(k.bias[0])));
    out[1] = T::Sub(T::Sra(g, k.shift[1]), T::Set(static_cast<uint16_t>(k.bias[1])));
    out[2] = T::Sub(T::Sra(b, k.shift[2]), T::Set(static_cast<uint16_t>(k.bias[2])));
  }
}

template <class T, bool kInOrder>
SP_TUNED_STEP typename T::B TunedNarrow(typename T::V lo, typename T::V hi) {
  return kInOrder ? T::NarrowInOrder(lo, hi) : T::Narrow(lo, hi);
}

// One step of pixels (luma yy, terms t for its two vectors) into the destination form kForm; with
// kInOrder the pair holds the step's pixels in order (the first vector the first half), else in
// T's own lane order.
template <class T, int kForm, bool kInOrder = false>
SP_TUNED_STEP void TunedRgbStep(const typename T::V yy[2], const TunedTermVecs<T> t[2], MByte *dst, const PPTunedYuv2Rgb &k) {
  typedef typename T::V V;
  V rgb[2][3];
  for (int h = 0; h < 2; ++h) TunedRgbOf<T, kForm != PP_TF_16>(yy[h], t[h], k, rgb[h]);
  if constexpr (kForm == PP_TF_16) {
    V w[2];
    for (int h = 0; h < 2; ++h) {
      w[h] = T::Set(0);
      for (int ch = 0; ch < 3; ++ch) {
        const V clamped = T::Min(T::Max(rgb[h][ch], T::Set(0)), T::Set(static_cast<uint16_t>(k.max[ch])));
        w[h] = T::Or(w[h], T::Sll(clamped, k.pos[ch]));
      }
    }
    if (kInOrder) T::Store16InOrder(dst, w[0], w[1]);
    else T::Store16(dst, w[0], w[1]);
  } else {
    // 8-bit components: the narrowing saturates to 0..255, which is the clamp.
    const typename T::B r = TunedNarrow<T, kInOrder>(rgb[0][0], rgb[1][0]);
    const typename T::B g = TunedNarrow<T, kInOrder>(rgb[0][1], rgb[1][1]);
    const typename T::B b = TunedNarrow<T, kInOrder>(rgb[0][2], rgb[1][2]);
    constexpr bool bgr = kForm == PP_TF_BGR || kForm == PP_TF_BGRX;
    if constexpr (kForm == PP_TF_BGR || kForm == PP_TF_RGB) {
      T::Store3(dst, bgr ? b : r, g, bgr ? r : b);
    } else {
      const typename T::B a = T::Narrow(T::Set(k.alpha), T::Set(k.alpha));
      T::Store4(dst, bgr ? b : r, g, bgr ? r : b, a);
    }
  }
}

// The chroma samples of the step at pixel i: from two planes, or from byte pairs.
template <class T>
SP_TUNED_STEP void TunedChromaAt(const MByte *c0, const MByte *c1, int form, MLong i, typename T::C *u,
                                 typename T::C *v) {
  if (form == PP_TC_PLANES) {
    *u = T::LoadChroma(c0 + i / 2), *v = T::LoadChroma(c1 + i / 2);
    return;
  }
  if (form == PP_TC_UV) T::LoadChromaPairs(c0 + i, u, v);
  else T::LoadChromaPairs(c0 + i, v, u);
}

template <class T, int kForm>
void TunedRgbRow(const MByte *y, const MByte *c0, const MByte *c1, int chromaForm, MByte *dst, MLong n,
                 const PPTunedYuv2Rgb &k) {
  typedef typename T::V V;
  constexpr int bytes = kForm == PP_TF_16 ? 2 : kForm <= PP_TF_RGB ? 3 : 4;
  for (MLong i = 0; i < n; i += T::N) {
    typename T::C u, v;
    TunedChromaAt<T>(c0, c1, chromaForm, i, &u, &v);
    TunedTermVecs<T> t[2];
    TunedTermsOf<T>(u, v, k, t);
    V yy[2];
    T::LoadBytes(y + i, &yy[0], &yy[1]);
    TunedRgbStep<T, kForm>(yy, t, dst + bytes * i, k);
  }
}

// Packed 4:2:2 straight from its bytes (Y first or second in each byte pair, U or V first).
template <class T, int kForm, bool kLumaFirst, bool kVFirst>
void TunedRgbPacked(const MByte *src, MByte *dst, MLong n, const PPTunedYuv2Rgb &k) {
  typedef typename T::V V;
  constexpr int bytes = kForm == PP_TF_16 ? 2 : kForm <= PP_TF_RGB ? 3 : 4;
  for (MLong i = 0; i < n; i += T::N) {
    V yy[2];
    typename T::C c[2];
    T::template LoadPacked422<kLumaFirst>(src + 2 * i, &yy[0], &yy[1], &c[0], &c[1]);
    TunedTermVecs<T> t[2];
    TunedTermsOf<T>(c[kVFirst ? 1 : 0], c[kVFirst ? 0 : 1], k, t);
    TunedRgbStep<T, kForm, true>(yy, t, dst + bytes * i, k);
  }
}
template <class T, int kForm>
void TunedRgbPackedAny(const MByte *src, MByte *dst, MLong n, MBool lumaFirst, MBool vFirst, const PPTunedYuv2Rgb &k) {
  if (lumaFirst) {
    if (vFirst) TunedRgbPacked<T, kForm, true, true>(src, dst, n, k);
    else TunedRgbPacked<T, kForm, true, false>(src, dst, n, k);
  } else {
    if (vFirst) TunedRgbPacked<T, kForm, false, true>(src, dst, n, k);
    else TunedRgbPacked<T, kForm, false, false>(src, dst, n, k);
  }
}

template <class T>
void TunedYuv2Rgb(const MByte *y, const MByte *c0, const MByte *c1, int chromaForm, MByte *dst, MLong n,
                  const PPTunedYuv2Rgb *pk) {
  const PPTunedYuv2Rgb k = *pk;
  switch (k.form) {
    case PP_TF_16: TunedRgbRow<T, PP_TF_16>(y, c0, c1, chromaForm, dst, n, k); break;
    case PP_TF_BGR: TunedRgbRow<T, PP_TF_BGR>(y, c0, c1, chromaForm, dst, n, k); break;
    case PP_TF_RGB: TunedRgbRow<T, PP_TF_RGB>(y, c0, c1, chromaForm, dst, n, k); break;
    case PP_TF_BGRX: TunedRgbRow<T, PP_TF_BGRX>(y, c0, c1, chromaForm, dst, n, k); break;
    default: TunedRgbRow<T, PP_TF_RGBX>(y, c0, c1, chromaForm, dst, n, k); break;
  }
}

template <class T>
void TunedYuyv2Rgb(const MByte *src, MByte *dst, MLong n, MBool lumaFirst, MBool vFirst, const PPTunedYuv2Rgb *pk) {
  const PPTunedYuv2Rgb k = *pk;
  switch (k.form) {
    case PP_TF_16: TunedRgbPackedAny<T, PP_TF_16>(src, dst, n, lumaFirst, vFirst, k); break;
    case PP_TF_BGR: TunedRgbPackedAny<T, PP_TF_BGR>(src, dst, n, lumaFirst, vFirst, k); break;
    case PP_TF_RGB: TunedRgbPackedAny<T, PP_TF_RGB>(src, dst, n, lumaFirst, vFirst, k); break;
    case PP_TF_BGRX: TunedRgbPackedAny<T, PP_TF_BGRX>(src, dst, n, lumaFirst, vFirst, k); break;
    default: TunedRgbPackedAny<T, PP_TF_RGBX>(src, dst, n, lumaFirst, vFirst, k); break;
  }
}

// One output of the shift-and-add formula: min(k0 r + k1 g + k2 b + off, max) >> shift.
template <class T>
SP_TUNED_STEP typename T::V TunedFormula(typename T::V r, typename T::V g, typename T::V b, const PPTunedRgb2Yuv &k, int o) {
  const typename T::V s = T::Add(T::Add(T::MulLo(r, T::Set(static_cast<uint16_t>(k.k[o][0]))),
                                        T::MulLo(g, T::Set(static_cast<uint16_t>(k.k[o][1])))),
                                 T::Add(T::MulLo(b, T::Set(static_cast<uint16_t>(k.k[o][2]))), T::Set(k.off[o])));
  return T::Srl(T::MinU(s, T::Set(k.max[o])), k.shift[o]);
}

template <class T, int kForm>
void TunedYuvRow(const MByte *src, MByte *y, MByte *u, MByte *v, MLong n, const PPTunedRgb2Yuv &k) {
  typedef typename T::V V;
  for (MLong i = 0; i < n; i += T::N) {
    V c[3][2]; // R, G, B
    if constexpr (kForm == PP_TF_16) {
      V w[2];
      T::Load16(src + 2 * i, &w[0], &w[1]);
      for (int ch = 0; ch < 3; ++ch)
        for (int h = 0; h < 2; ++h)
          c[ch][h] = T::Sll(T::And(T::Srl(w[h], k.pos[ch]), T::Set(static_cast<uint16_t>((1 << k.size[ch]) - 1))),
                            8 - k.size[ch]);
    } else {
      V bytes[4][2];
      if constexpr (kForm == PP_TF_BGR || kForm == PP_TF_RGB) T::Load3(src + 3 * i, bytes);
      else T::Load4(src + 4 * i, bytes);
      const bool bgr = kForm == PP_TF_BGR || kForm == PP_TF_BGRX;
      for (int h = 0; h < 2; ++h) {
        c[0][h] = bytes[bgr ? 2 : 0][h];
        c[1][h] = bytes[1][h];
        c[2][h] = bytes[bgr ? 0 : 2][h];
      }
    }
    const V y0 = TunedFormula<T>(c[0][0], c[1][0], c[2][0], k, 0);
    const V y1 = TunedFormula<T>(c[0][1], c[1][1], c[2][1], k, 0);
    T::StoreBytes(y + i, y0, y1);
    if (!u) continue;
    const V r = T::Even(c[0][0], c[0][1]), g = T::Even(c[1][0], c[1][1]), b = T::Even(c[2][0], c[2][1]);
    T::StoreHalf(u + i / 2, TunedFormula<T>(r, g, b, k, 1));
    T::StoreHalf(v + i / 2, TunedFormula<T>(r, g, b, k, 2));
  }
}

template <class T>
void TunedRgb2Yuv(const MByte *src, MByte *y, MByte *u, MByte *v, MLong n, const PPTunedRgb2Yuv *pk) {
  const PPTunedRgb2Yuv k = *pk;
  switch (k.form) {
    case PP_TF_16: TunedYuvRow<T, PP_TF_16>(src, y, u, v, n, k); break;
    case PP_TF_BGR: TunedYuvRow<T, PP_TF_BGR>(src, y, u, v, n, k); break;
    case PP_TF_RGB: TunedYuvRow<T, PP_TF_RGB>(src, y, u, v, n, k); break;
    case PP_TF_BGRX: TunedYuvRow<T, PP_TF_BGRX>(src, y, u, v, n, k); break;
    default: TunedYuvRow<T, PP_TF_RGBX>(src, y, u, v, n, k); break;
  }
}

template <class T> void TunedJoin2(const MByte *a, const MByte *b, MByte *dst, MLong n) {
  for (MLong i = 0; i < n; i += T::M) T::Join2(a + i, b + i, dst + 2 * i);
}
// Packed 4:2:2 is a byte-pair stream (luma, chroma) whose chroma bytes are a byte-pair stream
// (c0, c1) again.
template <class T>
void TunedJoin422(const MByte *y, const MByte *c0, const MByte *c1, MByte *dst, MLong n, MBool lumaFirst) {
  alignas(32) MByte c[2 * T::M];
  for (MLong i = 0; i < n; i += 2 * T::M) {
    T::Join2(c0 + i / 2, c1 + i / 2, c);
    for (int h = 0; h < 2; ++h) {
      const MByte *ys = y + i + h * T::M, *cs = c + h * T::M;
      if (lumaFirst) T::Join2(ys, cs, dst + 2 * (i + h * T::M));
      else T::Join2(cs, ys, dst + 2 * (i + h * T::M));
    }
  }
}

// The instruction set's row gather, where it has one.
template <class T> constexpr auto TunedGatherOf() {
  typedef void (*Gather)(const MByte *, MLong, MLong, MByte *, MLong);
  if constexpr (requires { &T::GatherRow; }) return static_cast<Gather>(&T::GatherRow);
  else return static_cast<Gather>(nullptr);
}

// The instruction set's planned gather, where it has one.
template <class T> constexpr auto TunedGatherPlanOf() {
  typedef void (*Plan)(MLong, MLong, MLong, MByte *);
  if constexpr (requires { &T::GatherPlan; }) return static_cast<Plan>(&T::GatherPlan);
  else return static_cast<Plan>(nullptr);
}
template <class T> constexpr auto TunedGatherPlannedOf() {
  typedef void (*Planned)(const MByte *, const MByte *, MByte *);
  if constexpr (requires { &T::GatherPlanned; }) return static_cast<Planned>(&T::GatherPlanned);
  else return static_cast<Planned>(nullptr);
}

// A block of bytes transposed in T::kTile x T::kTile tiles (T::TransposeTile); the last tile of a
// row or column of tiles overlaps the one before it and writes some bytes again. Blocks narrower
// or lower than a tile go byte by byte.
template <class T>
void TunedTranspose(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MLong w, MLong h) {
  constexpr MLong t = T::kTile;
  if (w < t || h < t) {
    for (MLong i = 0; i < h; ++i)
      for (MLong j = 0; j < w; ++j) dst[j * dstPitch + i] = src[i * srcPitch + j];
    return;
  }
  for (MLong i = 0; i < h; i += t) {
    const MLong i0 = i + t <= h ? i : h - t;
    for (MLong j = 0; j < w; j += t) {
      const MLong j0 = j + t <= w ? j : w - t;
      T::TransposeTile(src + i0 * srcPitch + j0, srcPitch, dst + j0 * dstPitch + i0, dstPitch);
    }
  }
}

// The high halves of the red, green and blue sums of n pixels (chroma planes, pixels 2i and 2i + 1
// sharing chroma i), each in a row of 16-bit values in pixel order. Where uo and vo are given, the
// odd pixels take their own chroma (pixel 2i + 1 uo[i] and vo[i]; u and v then serve the even
// pixels): the terms of both are formed and each pixel's lanes keep its own (a pair's two pixels
// lie in one 32-bit unit, the even pixel in its low half). A second row of luma (y1, into out1)
// takes the same terms.
template <class T, bool kOdd, bool kTwo>
void TunedSumsOf(const MByte *y, const MByte *y1, const MByte *u, const MByte *v, const MByte *uo, const MByte *vo,
                 MLong n, const PPTunedYuv2Rgb &k, uint16_t *const out[3], uint16_t *const out1[3]) {
  typedef typename T::V V;
  const V odd = T::ShlPair(T::Set(0xFFFF));
  for (MLong i = 0; i < n; i += T::N) {
    typename T::C cu, cv;
    TunedChromaAt<T>(u, v, PP_TC_PLANES, i, &cu, &cv);
    TunedTermVecs<T> t[2];
    if (!kOdd || !requires { &T::TermPairs; }) TunedTermsOf<T>(cu, cv, k, t);
    if constexpr (kOdd && requires { &T::TermPairs; }) {
      // Each pixel's terms formed from its own chroma straight away.
      typename T::C ou, ov;
      TunedChromaAt<T>(uo, vo, PP_TC_PLANES, i, &ou, &ov);
      T::TermPairs(cu, ou, k.ub, &t[0].ub, &t[1].ub);
      T::TermPairs(cu, ou, k.ugx, &t[0].ugx, &t[1].ugx);
      T::TermPairs(cv, ov, k.vr, &t[0].vr, &t[1].vr);
      T::TermPairs(cv, ov, k.vgx, &t[0].vgx, &t[1].vgx);
      for (int h = 0; h < 2; ++h) t[h].g = T::Add(t[h].ugx, t[h].vgx);
    } else if (kOdd) {
      TunedChromaAt<T>(uo, vo, PP_TC_PLANES, i, &cu, &cv);
      TunedTermVecs<T> to[2];
      TunedTermsOf<T>(cu, cv, k, to);
      for (int p = 0; p < 2; ++p) {
        V *const dst[5] = {&t[p].vr, &t[p].vgx, &t[p].ub, &t[p].ugx, &t[p].g};
        const V src[5] = {to[p].vr, to[p].vgx, to[p].ub, to[p].ugx, to[p].g};
        for (int f = 0; f < 5; ++f) *dst[f] = T::Xor(*dst[f], T::And(T::Xor(*dst[f], src[f]), odd));
      }
    }
    for (int row = 0; row < (kTwo ? 2 : 1); ++row) {
      V yy[2], h[3][2];
      T::LoadBytes((row ? y1 : y) + i, &yy[0], &yy[1]);
      for (int p = 0; p < 2; ++p) TunedHighHalves<T>(yy[p], t[p], k, &h[0][p], &h[1][p], &h[2][p]);
      for (int c = 0; c < 3; ++c) T::Store16(reinterpret_cast<MByte *>((row ? out1 : out)[c] + i), h[c][0], h[c][1]);
    }
  }
}

template <class T>
void TunedYuv2RgbSums(const MByte *y, const MByte *y1, const MByte *u, const MByte *v, const MByte *uo,
                      const MByte *vo, MLong n, const PPTunedYuv2Rgb *pk, uint16_t *const out[3],
                      uint16_t *const out1[3]) {
  const PPTunedYuv2Rgb k = *pk;
  if (uo && y1) TunedSumsOf<T, true, true>(y, y1, u, v, uo, vo, n, k, out, out1);
  else if (uo) TunedSumsOf<T, true, false>(y, y1, u, v, uo, vo, n, k, out, out1);
  else if (y1) TunedSumsOf<T, false, true>(y, y1, u, v, uo, vo, n, k, out, out1);
  else TunedSumsOf<T, false, false>(y, y1, u, v, uo, vo, n, k, out, out1);
}

// The carries a row pair of 2 x 2 blocks takes, visited (x, y), (x + 1, y), (x, y + 1),
// (x + 1, y + 1), from the carried counts a0 (first row) and a1 (second row) of one vector of
// blocks (32-bit lanes: a block's two pixels of a row): the blocks' totals summed across the
// lanes, each pixel adding what comes before it inside its block, and base (the carry the
// vector's first pixel takes) moved past the vector. cin0 and cin1 are each pixel's carry in. All
// sums are lane sums, so counts of more than one component may share a lane as long as no field
// overflows.
template <class T>
SP_TUNED_STEP void TunedBlockCarries(typename T::V a0, typename T::V a1, typename T::V *base, typename T::V *cin0,
                                     typename T::V *cin1) {
  typedef typename T::V V;
  const V s0 = T::ShlPair(a0), s1 = T::ShlPair(a1); // the first pixel's count in its pair's second lane
  const V p0 = T::Add(a0, s0);                      // second lane: the first row's pair
  const V q0 = T::ShrPair(p0);
  const V tb = T::ShrPair(T::Add(p0, T::Add(a1, s1))); // first lane: the block's four
  const V both = T::Add(tb, T::ShlPair(tb));
  const V incl = T::Prefix32(both);
  const V c0 = T::Add(*base, T::Sub(incl, both)); // the block's first pixel
  *cin0 = T::Add(c0, s0);
  *cin1 = T::Add(T::Add(c0, T::Add(q0, T::ShlPair(q0))), s1);
  *base = T::Add(*base, T::Last32(incl));
}

// One component's 5-6-5 field from its sums' high halves x and its carry in (at bit 4): the clamp
// of index - bias to 0..max as two saturating steps, index + 32767 - bias - max (signed, which
// reaches 32767 exactly when index - bias >= max and stays at or above 0 for every index: the
// set-up checks it), then less 32767 - max (unsigned, stopping at 0).
// Shifts of 16-bit lanes by constant counts (1 to 15; arithmetic right from 2): where the
// instruction set asks for it (T::kMulShifts: its shifts share one port that the dither's carries
// keep busy while its multiplier idles), as multiplies by 2^n (left) and high products by
// 2^(16 - n) (right), which give the same bits.
template <class T> constexpr bool TunedMulShifts() {
  if constexpr (requires { T::kMulShifts; }) return T::kMulShifts;
  else return false;
}
template <class T> SP_TUNED_STEP typename T::V TunedShlK(typename T::V a, int n) {
  if constexpr (TunedMulShifts<T>()) return T::MulLo(a, T::Set(static_cast<uint16_t>(1u << n)));
  else return T::Sll(a, n);
}
template <class T> SP_TUNED_STEP typename T::V TunedShrK(typename T::V a, int n) {
  if constexpr (TunedMulShifts<T>()) return T::MulHiU(a, T::Set(static_cast<uint16_t>(1u << (16 - n))));
  else return T::Srl(a, n);
}
template <class T> SP_TUNED_STEP typename T::V TunedSraK(typename T::V a, int n) {
  if constexpr (TunedMulShifts<T>()) return T::MulHiS(a, T::Set(static_cast<uint16_t>(1u << (16 - n))));
  else return T::Sra(a, n);
}

// The layout is red, green and blue in 5, 6 and 5 bits at bits 11, 5 and 0, whose index shifts are
// 7, 6 and 7 (the set-up takes no other): constants, which the instruction sets take as immediates
// rather than counts in registers.
template <class T>
SP_TUNED_STEP typename T::V TunedField(typename T::V x, typename T::V cin4, const PPTunedYuv2Rgb &k, int c) {
  typedef typename T::V V;
  const V v = T::Add(x, cin4);
  const int shift = c == 1 ? 6 : 7, pos = c == 0 ? 11 : c == 1 ? 5 : 0;
  const V up = T::AddSatS(TunedSraK<T>(v, shift), T::Set(static_cast<uint16_t>(32767 - k.bias[c] - k.max[c])));
  const V field = T::SubSatU(up, T::Set(static_cast<uint16_t>(32767 - k.max[c])));
  return pos == 0 ? field : TunedShlK<T>(field, pos);
}

// The error carry along a row pair of 2 x 2 blocks (TunedBlockCarries): a component's carry is
// the bits of its sum from bit 20 up under the carry mask, so the carry a pixel takes is the first
// carry plus the sum of those bits of every sum visited before it (modulo the mask plus one).
// Red's and blue's counts share a 16-bit lane (red in the low byte, blue in the high byte: a
// vector's counts and the carry in stay below 256 each); green's go as they lie in the sum, at bit
// 4 (its sums wrap at 16 bits, which keeps them modulo the mask plus one). n pixels a row (a
// multiple of 16); the sums' high halves h[row][component], carries in and out; 5-6-5 words in
// pixel order.
template <class T>
void TunedDitherRows(const uint16_t *const h[2][3], MLong n, uint16_t carry[3], const PPTunedYuv2Rgb *pk,
                     MByte *out0, MByte *out1) {
  typedef typename T::V V;
  constexpr int kLanes = static_cast<int>(sizeof(V) / 2);
  static_assert(kLanes <= 16, "red's and blue's counts of a vector must stay below 256");
  const PPTunedYuv2Rgb k = *pk;
  const uint16_t mr = k.carryMask[0], mg = k.carryMask[1], mb = k.carryMask[2];
  const V mR = T::Set(mr), mB8 = T::Set(static_cast<uint16_t>(mb << 8)), mRB = T::Set(static_cast<uint16_t>(mr | mb << 8));
  const V mR4 = T::Set(static_cast<uint16_t>(mr << 4)), mG4 = T::Set(static_cast<uint16_t>(mg << 4)),
          mB4 = T::Set(static_cast<uint16_t>(mb << 4));
  V baseRB = T::Set(static_cast<uint16_t>(carry[0] | carry[2] << 8)), baseG = T::Set(static_cast<uint16_t>(carry[1] << 4));
  for (MLong i = 0; i < n; i += kLanes) {
    V x[2][3];
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) x[r][c] = T::LoadU16(h[r][c] + i);
    V rb[2], g[2];
    for (int r = 0; r < 2; ++r) {
      rb[r] = T::Or(T::And(TunedShrK<T>(x[r][0], 4), mR), T::And(TunedShlK<T>(x[r][2], 4), mB8));
      g[r] = T::And(x[r][1], mG4);
    }
    V crb[2], cg[2];
    TunedBlockCarries<T>(rb[0], rb[1], &baseRB, &crb[0], &crb[1]);
    baseRB = T::And(baseRB, mRB);
    TunedBlockCarries<T>(g[0], g[1], &baseG, &cg[0], &cg[1]);
    for (int r = 0; r < 2; ++r) {
      const V w = T::Or(T::Or(TunedField<T>(x[r][0], T::And(TunedShlK<T>(crb[r], 4), mR4), k, 0),
                              TunedField<T>(x[r][1], T::And(cg[r], mG4), k, 1)),
                        TunedField<T>(x[r][2], T::And(TunedShrK<T>(crb[r], 4), mB4), k, 2));
      T::StoreU16(r ? out1 + 2 * i : out0 + 2 * i, w);
    }
  }
  alignas(32) uint16_t rbLanes[kLanes], gLanes[kLanes];
  T::StoreV(rbLanes, baseRB);
  T::StoreV(gLanes, baseG);
  carry[0] = static_cast<uint16_t>(rbLanes[0] & mr);
  carry[1] = static_cast<uint16_t>((gLanes[0] >> 4) & mg);
  carry[2] = static_cast<uint16_t>((rbLanes[0] >> 8) & mb);
}


// a + ((b - a) f >> 16) for a fraction f of 16 bits (0..65535) in 16-bit lanes: the signed high
// product takes f as f - 65536 where its top bit is set, which the difference added back mends.
template <class T> SP_TUNED_STEP typename T::V TunedLerp(typename T::V a, typename T::V b, typename T::V f) {
  const typename T::V d = T::Sub(b, a);
  return T::Add(T::Add(a, T::MulHiS(d, f)), T::And(d, T::CmpGt(T::Set(0), f)));
}

// Bilinear samples of a row pair: out[i] = top + ((bottom - top) fy >> 16), where top = a[i] +
// ((b[i] - a[i]) fx >> 16) and bottom likewise from c[i] and d[i], fx the low 16 bits of x + i dx
// (n a multiple of 64). The driver's two uses take one lerp each: across (fy = 0: the result is
// top) and down (b = a, d = c: top is a[i], bottom c[i]); a lerp by a zero fraction or between
// equal values gives its first value exactly, so those calls skip it.
template <class T, bool kAcross, bool kDown>
void TunedBilinearOf(const MByte *a, const MByte *b, const MByte *c, const MByte *d, MLong x, MLong dx, MLong fy,
                     MByte *out, MLong n) {
  typedef typename T::V V;
  alignas(32) static const MByte kIota[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
                                              32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                              48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  V f[2];
  T::LoadBytes(kIota, &f[0], &f[1]); // the step's pixel numbers in its lane order
  for (int h = 0; h < 2; ++h)
    f[h] = T::Add(T::MulLo(f[h], T::Set(static_cast<uint16_t>(dx))), T::Set(static_cast<uint16_t>(x)));
  const V stepF = T::Set(static_cast<uint16_t>(dx * T::N)), fyv = T::Set(static_cast<uint16_t>(fy));
  for (MLong i = 0; i < n; i += T::N) {
    V va[2], vb[2], vc[2], vd[2], r[2];
    T::LoadBytes(a + i, &va[0], &va[1]);
    if (kDown) {
      T::LoadBytes(c + i, &vc[0], &vc[1]);
      for (int h = 0; h < 2; ++h) r[h] = TunedLerp<T>(va[h], vc[h], fyv);
      T::StoreBytes(out + i, r[0], r[1]);
      continue;
    }
    T::LoadBytes(b + i, &vb[0], &vb[1]);
    if (!kAcross) T::LoadBytes(c + i, &vc[0], &vc[1]), T::LoadBytes(d + i, &vd[0], &vd[1]);
    for (int h = 0; h < 2; ++h) {
      const V top = TunedLerp<T>(va[h], vb[h], f[h]);
      r[h] = kAcross ? top : TunedLerp<T>(top, TunedLerp<T>(vc[h], vd[h], f[h]), fyv);
      f[h] = T::Add(f[h], stepF);
    }
    T::StoreBytes(out + i, r[0], r[1]);
  }
}
template <class T>
void TunedBilinear(const MByte *a, const MByte *b, const MByte *c, const MByte *d, MLong x, MLong dx, MLong fy,
                   MByte *out, MLong n) {
  if (a == b && c == d) TunedBilinearOf<T, false, true>(a, b, c, d, x, dx, fy, out, n);
  else if (static_cast<uint16_t>(fy) == 0) TunedBilinearOf<T, true, false>(a, b, c, d, x, dx, fy, out, n);
  else TunedBilinearOf<T, false, false>(a, b, c, d, x, dx, fy, out, n);
}

template <class T> const PPTunedKernels *TunedKernels(const char *name) {
  static const PPTunedKernels k = {name,          TunedYuv2Rgb<T>,   TunedYuyv2Rgb<T>,   TunedRgb2Yuv<T>,
                                   TunedJoin2<T>, TunedJoin422<T>,   TunedGatherOf<T>(), TunedTranspose<T>,
                                   TunedYuv2RgbSums<T>, TunedDitherRows<T>, TunedBilinear<T>,
                                   TunedGatherPlanOf<T>(), TunedGatherPlannedOf<T>()};
  return &k;
}
