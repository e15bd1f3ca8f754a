// JPEG encoder: quality and quantisation tables, Huffman code tables, the forward transform with
// quantisation, and entropy coding of blocks into the output buffer.
#include "cjpeg_int.h"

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

void JpgEncCreateQuantScale(JpgEncoder *e) {
  for (int c = 0; c < e->ncomp; ++c) {
    int t = e->comp[c].tq;
    for (int i = 0; i < 64; ++i) {
      unsigned q = e->quant[t][i];
      e->mult[t][i] = static_cast<uint16_t>((static_cast<uint32_t>(jpg_aanscale_tbl[i]) * jpg_invquant_tbl[q > 255 ? 255 : q]) >> 15);
      if (q > 1) e->bias[t][i] = 16384;
      else if (q == 1) e->bias[t][i] = static_cast<uint16_t>(jpg_aanscale_tbl[i] >> 1);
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
struct Fdct {
  int32_t o[8];
  inline void run(int32_t d0, int32_t d1, int32_t d2, int32_t d3, int32_t d4, int32_t d5, int32_t d6, int32_t d7) {
    int32_t tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
    int32_t tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;
    int32_t t10 = tmp0 + tmp3, t13 = tmp0 - tmp3, t11 = tmp1 + tmp2, t12 = tmp1 - tmp2;
    o[0] = t10 + t11;
    o[4] = t10 - t11;
    int32_t z1 = ((t12 + t13) * 181) >> 8;
    o[2] = t13 + z1;
    o[6] = t13 - z1;
    int32_t u10 = tmp4 + tmp5, u11 = tmp5 + tmp6, u12 = tmp6 + tmp7;
    int32_t z5 = (u10 - u12) * 98;
    int32_t z2 = (z5 + u10 * 139) >> 8;
    int32_t z4 = (z5 + u12 * 334) >> 8;
    int32_t z3 = (u11 * 181) >> 8;
    int32_t z11 = tmp7 + z3, z13 = tmp7 - z3;
    o[5] = z13 + z2;
    o[3] = z13 - z2;
    o[1] = z11 + z4;
    o[7] = z11 - z4;
  }
};
}  // namespace

void JpgFDCTQ(int16_t *out, const MByte *s, int step, MLong pitch, const uint16_t *mult, const uint16_t *bias,
              MBool hq) {
  int32_t ws[64];
  for (int x = 0; x < 8; ++x) {
    const MByte *p = s + x * step;
    Fdct f;
    f.run(p[0] - 128, p[pitch] - 128, p[2 * pitch] - 128, p[3 * pitch] - 128, p[4 * pitch] - 128,
          p[5 * pitch] - 128, p[6 * pitch] - 128, p[7 * pitch] - 128);
    for (int k = 0; k < 8; ++k) ws[k * 8 + x] = f.o[k];
  }
  for (int y = 0; y < 8; ++y) {
    const int32_t *w = ws + 8 * y;
    Fdct f;
    f.run(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    for (int k = 0; k < 8; ++k) {
      int i = 8 * y + k;
      int32_t c = f.o[k];
      int64_t p = static_cast<int64_t>(c < 0 ? -c : c) * mult[i];
      if (hq) p += bias[i];
      int32_t q = static_cast<int32_t>(p >> 15);
      out[i] = static_cast<int16_t>(c < 0 ? -q : q);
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

static inline void s_Emit(JpgEncBitWriter *bw, uint32_t code, int len) {
  bw->acc = (bw->acc << len) | (code & ((1u << len) - 1));
  bw->nbits += len;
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
  bw->acc &= (1u << bw->nbits) - 1;
}

void JpgHufPadByte(JpgEncBitWriter *bw) {
  if (bw->nbits) s_Emit(bw, 0xFF, 8 - bw->nbits);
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
  s_Emit(bw, dc[cat].code, dc[cat].len);
  if (cat) s_Emit(bw, static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), cat);
  int run = 0;
  for (int k = 1; k <= 63; ++k) {
    int v = coef[jpg_natural_order[k]];
    if (!v) {
      ++run;
      continue;
    }
    while (run > 15) {
      s_Emit(bw, ac[0xF0].code, ac[0xF0].len);
      run -= 16;
    }
    cat = s_Category(v);
    if (cat > 10) return AJL_ERR_DATA_END;
    int sym = run * 16 + cat;
    s_Emit(bw, ac[sym].code, ac[sym].len);
    s_Emit(bw, static_cast<uint32_t>(v < 0 ? v - 1 : v), cat);
    run = 0;
  }
  if (run) s_Emit(bw, ac[0].code, ac[0].len);
  if (bw->room <= 0) return JpgHufFlush(bw);
  return AJL_OK;
}
