// JPEG encoder: quality and quantisation tables, Huffman code tables, the forward transform with
// quantisation, and entropy coding of blocks into the output buffer.
#include "cjpeg_int.h"

#include <climits>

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
// cos(k pi / 16)); the multiplier (aanscale x invquant) >> 15 divides that scale and the
// quantiser out in one multiplication and a shift by 15. The bias rounds half away from zero in
// the high-quality mode; a quantiser of 1 gets half its aanscale entry instead.
void JpgEncCreateQuantScale(JpgEncoder *e) {
  for (int c = 0; c < e->ncomp; ++c) {
    int t = e->comp[c].tq;
    for (int i = 0; i < 64; ++i) {
      unsigned q = e->quant[t][i];
      if (!q) continue;  // an absent table entry keeps its multiplier and bias
      const unsigned aan = jpg_aanscale_tbl[i];
      e->qmul[t][i] = static_cast<uint16_t>((aan * jpg_invquant_tbl[q < 256 ? q : 255]) >> 15);
      e->qbias[t][i] = static_cast<uint16_t>(q > 1 ? 16384 : aan >> 1);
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

// One 8-point Arai-Agui-Nakajima step with 8-bit fixed-point constants 181, 98, 139 and 334
// (sqrt(1/2), 0.3827, 0.5412, 1.3066), products shifted down by 8 with no rounding. Output k is
// scaled by 8 s(k) / 8 relative to the orthonormal transform. Values stay inside 16 bits for
// 8-bit samples; they are held in 32-bit integers here.
inline void fdct8(int32_t *d, int stride) {
  const int32_t d0 = d[0], d1 = d[stride], d2 = d[2 * stride], d3 = d[3 * stride];
  const int32_t d4 = d[4 * stride], d5 = d[5 * stride], d6 = d[6 * stride], d7 = d[7 * stride];
  const int32_t tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
  const int32_t tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;
  const int32_t t10 = tmp0 + tmp3, t13 = tmp0 - tmp3, t11 = tmp1 + tmp2, t12 = tmp1 - tmp2;
  d[0] = t10 + t11;
  d[4 * stride] = t10 - t11;
  const int32_t z1 = ((t12 + t13) * 181) >> 8;
  d[2 * stride] = t13 + z1;
  d[6 * stride] = t13 - z1;
  const int32_t u10 = tmp4 + tmp5, u11 = tmp5 + tmp6, u12 = tmp6 + tmp7;
  const int32_t z5 = (u10 - u12) * 98;
  const int32_t z2 = (z5 + u10 * 139) >> 8;
  const int32_t z4 = (z5 + u12 * 334) >> 8;
  const int32_t z3 = (u11 * 181) >> 8;
  const int32_t z11 = tmp7 + z3, z13 = tmp7 - z3;
  d[5 * stride] = z13 + z2;
  d[3 * stride] = z13 - z2;
  d[stride] = z11 + z4;
  d[7 * stride] = z11 - z4;
}

}  // namespace

// Columns first, then rows, on the samples less 128; then each coefficient c at natural
// position i becomes sign(c) x ((|c| x mul[i] + bias) >> 15), the bias 0 in the normal mode.
void JpgFDCTQ(int16_t *out, const MByte *s, int step, MLong pitch, const uint16_t *mul, const uint16_t *bias,
              MBool hq) {
  int32_t w[64];
  for (int y = 0; y < 8; ++y) {
    const MByte *p = s + y * pitch;
    for (int x = 0; x < 8; ++x) w[y * 8 + x] = static_cast<int32_t>(p[x * step]) - 128;
  }
  for (int x = 0; x < 8; ++x) fdct8(w + x, 8);
  for (int y = 0; y < 8; ++y) fdct8(w + 8 * y, 1);
  for (int i = 0; i < 64; ++i) {
    const int32_t c = w[i];
    const uint32_t a = static_cast<uint32_t>(c < 0 ? -c : c) * mul[i] + (hq ? bias[i] : 0u);
    uint32_t v = a >> 15;
    if (v > 1023) v = 1023;  // the largest magnitude a baseline AC table codes
    out[i] = static_cast<int16_t>(c < 0 ? -static_cast<int32_t>(v) : static_cast<int32_t>(v));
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
