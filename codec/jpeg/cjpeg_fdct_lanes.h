// Body of the encoder's forward transform with quantisation in eight 32-bit lanes, included by
// the portable kernel (cjpeg_fdct.cpp) and by its AVX2 twin (cjpeg_avx2.cpp), which compile the
// same arithmetic for their targets. The includer defines, before including this file inside
// its own namespace, the type v8i (eight int32_t lanes) and: s_Transpose(v8i *), an 8 x 8
// transpose of eight rows in place; s_LoadRowStep(v8i *, const MByte *p, int step), the eight
// bytes p[0], p[step] .. p[7 step] widened to lanes, reading nothing outside p[0] .. p[7 step];
// s_LoadU16(v8i *, const uint16_t *), eight unsigned 16-bit values widened;
// s_StoreS16(int16_t *, const v8i *), eight lanes narrowed to 16 bits and stored;
// s_Mul(v8i v, int k), the products v x k of lanes that lie in -32768..32767 with a constant k
// of 0..32767 (the butterfly's multiplicands stay within -13372..13372 for any samples: at
// most 1020 in the column pass and, from column outputs within -1672..1672, 13372 in the row
// pass, by interval arithmetic over the steps below).
//
// Rows are vectors and columns lanes: the column pass is a butterfly across the eight row
// vectors, then the block is transposed for the row pass and back for the quantisation, which
// takes the multipliers and biases in natural order.

typedef uint32_t v8u __attribute__((vector_size(32)));

// One 8-point Arai-Agui-Nakajima step with 8-bit fixed-point constants 181, 98, 139 and 334,
// products shifted down by 8 with no rounding; d[k] holds input k of eight transforms.
static inline void s_Fdct8(v8i *d) {
  const v8i tmp0 = d[0] + d[7], tmp7 = d[0] - d[7], tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
  const v8i tmp2 = d[2] + d[5], tmp5 = d[2] - d[5], tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
  const v8i t10 = tmp0 + tmp3, t13 = tmp0 - tmp3, t11 = tmp1 + tmp2, t12 = tmp1 - tmp2;
  d[0] = t10 + t11;
  d[4] = t10 - t11;
  const v8i z1 = s_Mul(t12 + t13, 181) >> 8;
  d[2] = t13 + z1;
  d[6] = t13 - z1;
  const v8i u10 = tmp4 + tmp5, u11 = tmp5 + tmp6, u12 = tmp6 + tmp7;
  const v8i z5 = s_Mul(u10 - u12, 98);
  const v8i z2 = (z5 + s_Mul(u10, 139)) >> 8;
  const v8i z4 = (z5 + s_Mul(u12, 334)) >> 8;
  const v8i z3 = s_Mul(u11, 181) >> 8;
  const v8i z11 = tmp7 + z3, z13 = tmp7 - z3;
  d[5] = z13 + z2;
  d[3] = z13 - z2;
  d[1] = z11 + z4;
  d[7] = z11 - z4;
}

// The transform of the 8 x 8 samples: r[u] holds the coefficients of row u (natural order),
// each within -32767..32767.
static inline void s_FdctLanes(v8i *r, const MByte *s, int step, MLong pitch) {
  for (int y = 0; y < 8; ++y) {
    s_LoadRowStep(&r[y], s + y * pitch, step);
    r[y] -= 128;
  }
  s_Fdct8(r);  // columns
  s_Transpose(r);
  s_Fdct8(r);  // rows
  s_Transpose(r);
}

static inline void s_FdctqLanes(int16_t *out, const MByte *s, int step, MLong pitch, const uint16_t *mul,
                                const uint16_t *bias, int mode) {
  v8i r[8];
  s_FdctLanes(r, s, step, pitch);
  // sign(c) x ((|c| x mul + bias) >> 15), at most 1023: |c| < 2^15 and mul < 2^16, so the sum
  // stays below 2^31.
  for (int u = 0; u < 8; ++u) {
    const v8i c = r[u];
    const v8i neg = c < 0;
    const v8u a = reinterpret_cast<v8u>((c ^ neg) - neg);
    v8i m, b = {};
    s_LoadU16(&m, mul + 8 * u);
    if (mode & JPG_QUANT_ROUND) s_LoadU16(&b, bias + 8 * u);
    v8u v = (a * reinterpret_cast<v8u>(m) + reinterpret_cast<v8u>(b)) >> 15;
    const v8u big = v > 1023u;
    v = (v & ~big) | (big & 1023u);
    const v8i q = (reinterpret_cast<v8i>(v) ^ neg) - neg;
    s_StoreS16(out + 8 * u, &q);
  }
}
