// Four-lane helpers of the decoder's lane transforms, and the 4 x 4 transform of scale 1/2 and
// the paired 2 x 2 transform of scale 1/4 on them, included by the portable kernels
// (djpeg_idct.cpp) and by the AVX2 twins (djpeg_idct_avx2.cpp) inside their own namespaces, so
// that both compile the same arithmetic.
// The includer defines kLimit (the bound of dequantised and intermediate values) and kBias (the
// level shift) first.

typedef int32_t v4i __attribute__((vector_size(16)));

inline v4i splat(int32_t x) { return v4i{x, x, x, x}; }
inline v4i vmin(v4i a, v4i b) { return a < b ? a : b; }
inline v4i vmax(v4i a, v4i b) { return a > b ? a : b; }
inline v4i vsat(v4i a, int32_t lim) { return vmin(vmax(a, splat(-lim)), splat(lim)); }
inline v4i vmul(v4i a, int32_t k) { return (a * k) >> 8; }
// (entry x coefficient) >> 6 exactly, in 32-bit lanes: the entry's whole part (entry >> 6) times
// the coefficient, plus its six low bits times the coefficient shifted down.
inline v4i vdeq(v4i q, v4i c) { return (q >> 6) * c + (((q & 63) * c) >> 6); }

// 4 x 4 transpose.
inline void transpose4(v4i *m) {
  const v4i t0 = __builtin_shufflevector(m[0], m[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(m[0], m[1], 2, 6, 3, 7);
  const v4i t2 = __builtin_shufflevector(m[2], m[3], 0, 4, 1, 5), t3 = __builtin_shufflevector(m[2], m[3], 2, 6, 3, 7);
  m[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  m[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  m[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  m[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The 4-point step (even x0 +- x2, odd x1 + x3 and (106 x1 >> 8) - (618 x3 >> 8)) on four lanes.
inline void pt4(v4i *x) {
  const v4i e0 = x[0] + x[2], e1 = x[0] - x[2];
  const v4i o0 = x[1] + x[3], o1 = vmul(x[1], 106) - vmul(x[3], 618);
  x[0] = e0 + o0;
  x[1] = e1 + o1;
  x[2] = e1 - o1;
  x[3] = e0 - o0;
}

// Stores four rows of 4 samples given as output columns (x[k] is column k, lanes are rows, each
// already 0..255): the portable way, a transpose and narrowing stores.
inline void s_StoreColumns4(MByte *dst, MLong pitch, v4i *x) {
  transpose4(x);  // x[r] is output row r
  typedef uint8_t v4b __attribute__((vector_size(4)));
  for (int r = 0; r < 4; ++r) {
    const v4b o = __builtin_convertvector(x[r], v4b);
    std::memcpy(dst + r * pitch, &o, 4);
  }
}

// The 4 x 4 transform of JpgDQIDCT4 for a table within the lane limit (JPG_DQ_FAST_MAX): the
// column pass with lanes as columns, then the row pass with lanes as rows; store(dst, pitch, x)
// writes the result. Clears the block.
template <class Store>
inline void s_Idct4Lanes(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq, Store store) {
  v4i x[4];
  for (int u = 0; u < 4; ++u) {
    const int16_t *cp = coef + 8 * u;
    const v4i c = {cp[0], cp[1], cp[2], cp[3]};
    v4i q;
    std::memcpy(&q, dq + 8 * u, sizeof(q));
    x[u] = vsat(vdeq(q, vsat(c, 2047)), kLimit);
  }
  // The block decoder stores positions up to the 25th in zig-zag order, beyond the 4 x 4 corner:
  // the whole block is cleared.
  JpgClearBlock(coef);
  pt4(x);  // columns: x[v] is row v
  for (int v = 0; v < 4; ++v) x[v] = vsat(x[v], kLimit);
  transpose4(x);  // x[k] is column k, lanes are rows
  x[0] += splat(kBias);
  pt4(x);  // x[k] is output column k
  for (int k = 0; k < 4; ++k) x[k] = vmin(vmax(x[k] >> 11, splat(0)), splat(255));
  store(dst, pitch, x);
}

// The 2 x 2 transform of JpgDQIDCT2 on block a and block b beside it (b's samples 2 columns right
// of a's) for a table within the lane limit; lanes are a's two columns, then b's. Blocks without
// AC terms (the block decoder stored only their DC) come out flat, as in JpgDQIDCT2. Clears both
// blocks.
inline void s_Idct2PairLanes(MByte *dst, int16_t *a, int16_t *b, MLong pitch, const int32_t *dq) {
  // Positions 0, 1 and 8, 9 of both blocks as four 32-bit loads, widened to 32-bit lanes.
  typedef int16_t v8s __attribute__((vector_size(16)));
  uint32_t w[4];
  std::memcpy(&w[0], a, 4);
  std::memcpy(&w[1], b, 4);
  std::memcpy(&w[2], a + 8, 4);
  std::memcpy(&w[3], b + 8, 4);
  v8s h;
  std::memcpy(&h, w, sizeof h);
  const v4i c0 = __builtin_convertvector(__builtin_shufflevector(h, h, 0, 1, 2, 3), v4i);
  const v4i c8 = __builtin_convertvector(__builtin_shufflevector(h, h, 4, 5, 6, 7), v4i);
  const v4i q0 = {dq[0], dq[1], dq[0], dq[1]}, q8 = {dq[8], dq[9], dq[8], dq[9]};
  const v4i d0 = vsat(vdeq(q0, vsat(c0, 2047)), kLimit), d8 = vsat(vdeq(q8, vsat(c8, 2047)), kLimit);
  JpgClearBlock(a);
  JpgClearBlock(b);
  const v4i bias = {kBias, 0, kBias, 0};
  // Column step: {d0 + bias + d8, d1 + d9} per block for the top row, the differences below.
  const v4i rows[2] = {d0 + bias + d8, d0 + bias - d8};
  typedef uint8_t v4b __attribute__((vector_size(4)));
  for (int r = 0; r < 2; ++r) {
    // Row step: even +- odd of each block.
    const v4i e = __builtin_shufflevector(rows[r], rows[r], 0, 0, 2, 2);
    const v4i o = __builtin_shufflevector(rows[r], rows[r], 1, 1, 3, 3);
    const v4i sum = e + o, diff = e - o;
    const v4i v = vmin(vmax(__builtin_shufflevector(sum, diff, 0, 5, 2, 7) >> 11, splat(0)), splat(255));
    const v4b out = __builtin_convertvector(v, v4b);
    std::memcpy(dst + r * pitch, &out, 4);
  }
}
