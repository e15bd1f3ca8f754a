// JPEG encoder: quality and quantisation tables, Huffman code tables, the forward transform with
// quantisation, and entropy coding of blocks into the output buffer.
#include "cjpeg_int.h"

#include <climits>
#include <cmath>

// ---- tables ----

MRESULT JpgSetQuality(JpgEncoder *e, MLong quality) {
  if (!e) return AJL_ERR_PARAM;
  e->quality = quality;
  MLong q = quality < 1 ? 1 : quality;
  MLong scale = q >= 100 ? 0 : (q >= 50 ? (100 - q) * 2 : 5000 / q);
  MLong cscale = scale > 240 ? 240 : scale;
  for (int i = 0; i < 64; ++i) {
    MLong l = (jpg_std_luminance_quant_tbl[i] * scale + 50) / 100;
    MLong c = (jpg_std_chrominance_quant_tbl[i] * cscale + 50) / 100;
    e->quant[0][i] = static_cast<uint16_t>(l < 1 ? 1 : (l > 255 ? 255 : l));
    e->quant[1][i] = static_cast<uint16_t>(c < 1 ? 1 : (c > 255 ? 255 : c));
  }
  JpgEncCreateQuantScale(e);
  return AJL_OK;
}

// The transform leaves coefficient (u, v) scaled by 8 s(u) s(v) (s(0) = 1, s(k) = sqrt(2)
// cos(k pi / 16)); the factor divides that scale and the quantiser out in one multiplication.
// Factors are stored in the transform's lane order: [row group][column][row in group].
void JpgEncCreateQuantScale(JpgEncoder *e) {
  double s[8];
  for (int k = 0; k < 8; ++k) s[k] = k ? std::sqrt(2.0) * std::cos(k * 3.14159265358979323846 / 16) : 1.0;
  for (int c = 0; c < e->ncomp; ++c) {
    int t = e->comp[c].tq;
    for (int i = 0; i < 64; ++i) {
      unsigned q = e->quant[t][i];
      if (!q) continue;  // an absent table entry keeps its factor
      const int u = i >> 3, v = i & 7;
      e->fmult[t][32 * (u >> 2) + 4 * v + (u & 3)] = static_cast<float>(1.0 / (8.0 * s[u] * s[v] * q));
    }
    e->quantPending[t] = MTrue;
  }
}

MRESULT JpgEncMakeCodeTable(const JpgHuffSpec *spec, JpgHuffCode *table, int entries) {
  std::memset(table, 0, sizeof(JpgHuffCode) * static_cast<size_t>(entries));
  int k = 0;
  unsigned code = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < spec->bits[len]; ++i) {
      if (k >= 256 || code >= (1u << len)) return AJL_ERR_PARAM;
      int sym = spec->vals[k++];
      if (sym >= entries || table[sym].len) return AJL_ERR_PARAM;
      table[sym].len = static_cast<uint16_t>(len);
      table[sym].code = static_cast<uint16_t>(code++);
    }
    code <<= 1;
  }
  return AJL_OK;
}

MRESULT JpgEncSetCompInfo(JpgEncoder *e) {
  static const int kFactors[5][2] = {{2, 2}, {2, 1}, {1, 2}, {1, 1}, {1, 1}};
  if (e->sampling < 0 || e->sampling > 4) return AJL_ERR_PARAM;
  e->ncomp = e->sampling == 4 ? 1 : 3;
  for (int c = 0; c < e->ncomp; ++c) {
    JpgEncComponent *cp = &e->comp[c];
    std::memset(cp, 0, sizeof(*cp));
    cp->id = c + 1;
    cp->index = c;
    cp->h = c == 0 ? kFactors[e->sampling][0] : 1;
    cp->v = c == 0 ? kFactors[e->sampling][1] : 1;
    cp->tq = cp->td = cp->ta = c == 0 ? 0 : 1;
  }
  JpgEncSetImageProp(e);
  return AJL_OK;
}

void JpgEncSetImageProp(JpgEncoder *e) {
  e->hmax = e->comp[0].h;
  e->vmax = e->comp[0].v;
  int n = 0;
  for (int c = 0; c < e->ncomp; ++c) {
    JpgEncComponent *cp = &e->comp[c];
    for (int y = 0; y < cp->v; ++y)
      for (int x = 0; x < cp->h; ++x) {
        e->blocks[n].comp = c;
        e->blocks[n].ox = 8 * x;
        e->blocks[n].oy = 8 * y;
        ++n;
      }
  }
  e->blocksPerMCU = n;
  MLong mw = 8 * e->hmax, mh = 8 * e->vmax;
  e->fullCols = e->width / mw;
  e->mcuCols = (e->width + mw - 1) / mw;
  MLong h = e->height > 0 ? e->height : 0;
  e->fullRows = h / mh;
  e->mcuRows = (h + mh - 1) / mh;
  e->curCol = e->curRow = 0;
}

// ---- forward transform ----

namespace {

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef int16_t v4s __attribute__((vector_size(8)));

// One 8-point Arai-Agui-Nakajima step on four lanes at once; output k scaled by 8 s(k) / 8.
inline void fdct8(v4f *d) {
  const v4f tmp0 = d[0] + d[7], tmp7 = d[0] - d[7], tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
  const v4f tmp2 = d[2] + d[5], tmp5 = d[2] - d[5], tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
  const v4f t10 = tmp0 + tmp3, t13 = tmp0 - tmp3, t11 = tmp1 + tmp2, t12 = tmp1 - tmp2;
  d[0] = t10 + t11;
  d[4] = t10 - t11;
  const v4f z1 = (t12 + t13) * 0.707106781f;
  d[2] = t13 + z1;
  d[6] = t13 - z1;
  const v4f u10 = tmp4 + tmp5, u11 = tmp5 + tmp6, u12 = tmp6 + tmp7;
  const v4f z5 = (u10 - u12) * 0.382683433f;
  const v4f z2 = u10 * 0.541196100f + z5;
  const v4f z4 = u12 * 1.306562965f + z5;
  const v4f z3 = u11 * 0.707106781f;
  const v4f z11 = tmp7 + z3, z13 = tmp7 - z3;
  d[5] = z13 + z2;
  d[3] = z13 - z2;
  d[1] = z11 + z4;
  d[7] = z11 - z4;
}

template <typename V>
inline void transpose4(V &a, V &b, V &c, V &d) {
  const V t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5), t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const V t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5), t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

inline v4i vclamp(v4i a, int32_t lim) {
  const v4i hi = v4i{lim, lim, lim, lim}, lo = -hi;
  v4i m = a > hi;
  a = (hi & m) | (a & ~m);
  m = a < lo;
  return (lo & m) | (a & ~m);
}

}  // namespace

// Columns first (lanes = four columns), then rows (lanes = four rows) after a transpose, in
// single-precision floats: exact to well below a rounding step of any quantiser.
void JpgFDCTQ(int16_t *out, const MByte *s, int step, MLong pitch, const float *fmult, MBool hq) {
  v4f w[8][2];
  for (int g = 0; g < 2; ++g) {
    v4f d[8];
    for (int r = 0; r < 8; ++r) {
      const MByte *p = s + r * pitch + 4 * g * step;
      d[r] = v4f{static_cast<float>(p[0]), static_cast<float>(p[step]), static_cast<float>(p[2 * step]),
                 static_cast<float>(p[3 * step])} -
             128.0f;
    }
    fdct8(d);
    for (int k = 0; k < 8; ++k) w[k][g] = d[k];
  }
  const v4i half = hq ? v4i{0x3F000000, 0x3F000000, 0x3F000000, 0x3F000000} : v4i{0, 0, 0, 0};  // 0.5f bits
  const v4i signBit = v4i{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  for (int a = 0; a < 2; ++a) {
    v4f d[8];
    for (int g = 0; g < 2; ++g) {
      v4f t0 = w[4 * a][g], t1 = w[4 * a + 1][g], t2 = w[4 * a + 2][g], t3 = w[4 * a + 3][g];
      transpose4(t0, t1, t2, t3);
      d[4 * g] = t0, d[4 * g + 1] = t1, d[4 * g + 2] = t2, d[4 * g + 3] = t3;
    }
    fdct8(d);
    v4i q[8];
    for (int v = 0; v < 8; ++v) {
      v4f x;
      std::memcpy(&x, fmult + 32 * a + 4 * v, sizeof(x));
      x *= d[v];
      // Truncation toward zero, or half away from zero: add 0.5 with the value's sign.
      v4i bits;
      std::memcpy(&bits, &x, sizeof(bits));
      const v4i r = (bits & signBit) | half;
      v4f rf;
      std::memcpy(&rf, &r, sizeof(rf));
      q[v] = vclamp(__builtin_convertvector(x + rf, v4i), 1023);  // the baseline limit
    }
    for (int b = 0; b < 2; ++b) {
      transpose4(q[4 * b], q[4 * b + 1], q[4 * b + 2], q[4 * b + 3]);
      for (int l = 0; l < 4; ++l) {
        const v4s o = __builtin_convertvector(q[4 * b + l], v4s);
        std::memcpy(out + (4 * a + l) * 8 + 4 * b, &o, sizeof(o));
      }
    }
  }
}

// ---- bit writer ----

void JpgEncHufInit(JpgEncBitWriter *bw, MHandle stream) {
  bw->stream = stream;
  std::memset(bw->buf, 0, static_cast<size_t>(bw->size + JPG_ENC_SLACK));
  bw->wp = bw->buf;
  bw->room = bw->size;
  bw->flushed = 0;
  bw->acc = 0;
  bw->nbits = 0;
  bw->error = AJL_OK;
}

MRESULT JpgHufFlush(JpgEncBitWriter *bw) {
  MLong n = static_cast<MLong>(bw->wp - bw->buf);
  if (n > 0) {
    MLong w = JpgStreamWrite(bw->stream, bw->buf, n, bw->io);
    if (w < n && !bw->error) bw->error = AJL_ERR_WRITE;
    bw->flushed += n;
  }
  bw->wp = bw->buf;
  bw->room = bw->size;
  return bw->error;
}

// Bits gather in a 64-bit word and leave it four bytes at a time; the common case (no 0xFF
// among the four) is one store, otherwise each 0xFF byte gets its stuffed 0x00.
static inline void s_Out32(JpgEncBitWriter *bw, uint32_t v) {
  MByte *p = bw->wp;
  const uint32_t inv = ~v;  // a 0xFF byte of v is a zero byte of inv
  if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
    p[0] = static_cast<MByte>(v >> 24), p[1] = static_cast<MByte>(v >> 16), p[2] = static_cast<MByte>(v >> 8),
    p[3] = static_cast<MByte>(v);
    bw->wp = p + 4;
    bw->room -= 4;
    return;
  }
  for (int sh = 24; sh >= 0; sh -= 8) {
    MByte b = static_cast<MByte>(v >> sh);
    *p++ = b;
    if (b == 0xFF) *p++ = 0;
  }
  bw->room -= static_cast<MLong>(p - bw->wp);
  bw->wp = p;
}

// Appends len (1..32) bits; at most 31 bits stay pending afterwards.
static inline void s_Emit(JpgEncBitWriter *bw, uint32_t code, int len) {
  bw->acc = (bw->acc << len) | (code & (len == 32 ? 0xFFFFFFFFu : (1u << len) - 1));
  bw->nbits += len;
  if (bw->nbits >= 32) {
    bw->nbits -= 32;
    s_Out32(bw, static_cast<uint32_t>(bw->acc >> bw->nbits));
  }
}

// Completes the pending bits to a byte with 1-bits and writes every pending byte out (before a
// marker or raw bytes).
void JpgHufPadByte(JpgEncBitWriter *bw) {
  if (bw->nbits & 7) s_Emit(bw, 0xFF, 8 - (bw->nbits & 7));
  while (bw->nbits >= 8) {
    bw->nbits -= 8;
    MByte b = static_cast<MByte>(bw->acc >> bw->nbits);
    *bw->wp++ = b;
    bw->room--;
    if (b == 0xFF) {
      *bw->wp++ = 0;
      bw->room--;
    }
  }
}

void JpgHufPutBytes(JpgEncBitWriter *bw, const MByte *bytes, MLong n) {
  while (n > 0) {
    if (bw->room <= 0) JpgHufFlush(bw);
    MLong k = n < bw->room ? n : bw->room;
    std::memcpy(bw->wp, bytes, static_cast<size_t>(k));
    bw->wp += k;
    bw->room -= k;
    bytes += k;
    n -= k;
  }
}

static inline int s_Category(int v) {
  unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
  return a ? 32 - __builtin_clz(a) : 0;
}

MRESULT JpgEncBlock(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *c) {
  int diff = coef[0] - c->pred;
  int cat = s_Category(diff);
  if (cat > 11) return AJL_ERR_DATA_END;
  c->pred = coef[0];
  const JpgHuffCode *dc = bw->dc[c->td], *ac = bw->ac[c->ta];
  // A code and its value bits go out as one emission (at most 16 + 11 bits).
  const uint32_t dv = static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << cat) - 1);
  s_Emit(bw, static_cast<uint32_t>(dc[cat].code) << cat | dv, dc[cat].len + cat);
  int run = 0;
  for (int k = 1; k <= 63; ++k) {
    int v = coef[jpg_natural_order[k]];
    if (!v) {
      ++run;
      continue;
    }
    while (run > 15) {
      if (!ac[0xF0].len) return AJL_ERR_DATA_END;  // a table without ZRL
      s_Emit(bw, ac[0xF0].code, ac[0xF0].len);
      run -= 16;
    }
    cat = s_Category(v);
    if (cat > 10) return AJL_ERR_DATA_END;
    const JpgHuffCode &h = ac[run * 16 + cat];
    if (!h.len) return AJL_ERR_DATA_END;  // the table has no code for this symbol
    const uint32_t vv = static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << cat) - 1);
    s_Emit(bw, static_cast<uint32_t>(h.code) << cat | vv, h.len + cat);
    run = 0;
  }
  if (run) s_Emit(bw, ac[0].code, ac[0].len);
  if (bw->room <= 0) return JpgHufFlush(bw);
  return AJL_OK;
}
