// JPEG encoder: quality and quantisation tables, Huffman code tables, the bit writer, and the
// portable entropy coder of blocks into the output buffer.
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
    // Told from the entries themselves: an absent entry keeps what an earlier table left.
    MBool narrow = MTrue;
    for (int i = 0; i < 64; ++i)
      if (e->qmul[t][i] >= 32768 || e->qbias[t][i] != 16384) narrow = MFalse;
    e->qnarrow[t] = narrow;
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

MRESULT JpgEncMakeAcTable(const JpgHuffSpec *spec, JpgEncBitWriter *bw, int t) {
  const MRESULT r = JpgEncMakeCodeTable(spec, bw->ac[t], 256);
  uint32_t *run = bw->acRun[t];
  for (int i = 0; i < 16 * JPG_RUN_ROW; ++i) {
    const int j = i % JPG_RUN_ROW, v = j <= 64 ? j - 32 : 0;  // the last entry of a row stays empty
    const int vb = v < 0 ? v - 1 : v;                            // the value bits before the cut
    const int cat = v ? 32 - __builtin_clz(static_cast<unsigned>(v < 0 ? -v : v)) : 0;
    const JpgHuffCode h = bw->ac[t][(i / JPG_RUN_ROW) * 16 + cat];
    run[i] = v && h.len ? ((static_cast<uint32_t>(h.code) << cat | (static_cast<uint32_t>(vb) & ((1u << cat) - 1))) << 5) |
                              static_cast<uint32_t>(h.len + cat)
                        : 0;
  }
  std::memset(run + 16 * JPG_RUN_ROW, 0, sizeof(uint32_t) * (64 - 16) * JPG_RUN_ROW);
  for (int sym = 0; sym < 256; ++sym) {
    const JpgHuffCode h = bw->ac[t][sym];
    bw->acCodeBytes[t][sym >> 6][sym & 63] = static_cast<uint8_t>(h.code);
    bw->acCodeBytes[t][sym >> 6][64 + (sym & 63)] = static_cast<uint8_t>(h.code >> 8);
    bw->acLenBytes[t][sym] = static_cast<uint8_t>(h.len);
  }
  return r;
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

namespace {

// Run-table places in zig-zag order (see cjpeg_block_body.h), with the mask of the non-zero
// coefficients, from a block in natural order (kZig false) or in zig-zag order.
template <bool kZig>
inline uint64_t s_Places(const int16_t *coef, uint16_t *at) {
  uint64_t m = 0;
  for (int k = 0; k < 64; ++k) {
    const int v = coef[kZig ? k : jpg_natural_order[k]];
    at[k] = static_cast<uint16_t>(JPG_RUN_ROW * k + (v >= -32 && v <= 32 ? v + 32 : JPG_RUN_ROW - 1));
    m |= static_cast<uint64_t>(v != 0) << k;
  }
  return m;
}

inline uint64_t s_Zigzag(const int16_t *coef, uint16_t *at) { return s_Places<false>(coef, at); }
inline uint64_t s_ZigzagIn(const int16_t *coef, uint16_t *at) { return s_Places<true>(coef, at); }

#include "cjpeg_block_body.h"

// Appends len (1..32) bits; at most 31 bits stay pending afterwards.
inline void s_Emit(JpgEncBitWriter *bw, uint32_t code, int len) {
  bw->acc = (bw->acc << len) | (code & (len == 32 ? 0xFFFFFFFFu : (1u << len) - 1));
  bw->nbits += len;
  if (bw->nbits >= 32) {
    bw->nbits -= 32;
    MByte *p = s_Out32(bw->wp, static_cast<uint32_t>(bw->acc >> bw->nbits));
    bw->room -= static_cast<MLong>(p - bw->wp);
    bw->wp = p;
  }
}

}  // namespace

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

void JpgEncPutBits(JpgEncBitWriter *bw, uint32_t bits, int n) { s_Emit(bw, bits, n); }

MRESULT JpgHufCopyBits(JpgEncBitWriter *bw, const MByte *src, int64_t from, int64_t to) {
  if (from >= to) return AJL_OK;
  int64_t i = from >> 3;
  const int64_t last = to >> 3;
  const int bit = static_cast<int>(from & 7), endBit = static_cast<int>(to & 7);
  if (i == last) {  // within one byte
    s_Emit(bw, static_cast<uint32_t>(src[i] >> (8 - endBit)) & ((1u << (endBit - bit)) - 1), endBit - bit);
    return bw->room <= 0 ? JpgHufFlush(bw) : AJL_OK;
  }
  if (bit) {  // the rest of the first byte (a complete byte of the source: a 0xFF has its stuffing)
    s_Emit(bw, src[i] & ((1u << (8 - bit)) - 1), 8 - bit);
    i += src[i] == 0xFF ? 2 : 1;
  }
  while (i < last) {
    // Eight bytes without a 0xFF among them are 64 bits as they are; otherwise a byte at a time
    // (a 0xFF is followed by its stuffing, which never lies at `last`).
    if (last - i >= 8) {
      uint64_t v;
      std::memcpy(&v, src + i, 8);
      const uint64_t inv = ~v;
      if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        // The pending bits and the word's first 64 - nbits go out as one word; the word's last
        // nbits are pending after it.
        const int n = bw->nbits;
        MByte *p = s_Out64(bw->wp, n ? (bw->acc << (64 - n)) | (v >> n) : v);
        bw->room -= static_cast<MLong>(p - bw->wp);
        bw->wp = p;
        bw->acc = v;
        i += 8;
        if (bw->room <= 0 && JpgHufFlush(bw)) return bw->error;
        continue;
      }
    }
    const MByte b = src[i];
    s_Emit(bw, b, 8);
    i += b == 0xFF ? 2 : 1;
    if (bw->room <= 0 && JpgHufFlush(bw)) return bw->error;
  }
  if (endBit) s_Emit(bw, static_cast<uint32_t>(src[last] >> (8 - endBit)), endBit);
  return bw->room <= 0 ? JpgHufFlush(bw) : bw->error;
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

MRESULT JpgEncBlock(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *c) { return s_CodeBlock(bw, coef, c); }
MRESULT JpgEncBlocks(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *const *comps, int n) {
  return s_CodeBlocks<false>(bw, coef, comps, n);
}
MRESULT JpgEncBlocksZ(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *const *comps, int n) {
  return s_CodeBlocks<true>(bw, coef, comps, n);
}
