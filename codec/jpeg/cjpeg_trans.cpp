// JPEG encoder: transcoding the quantised coefficients of a decoder without a transform, the MCU
// index of the output, and joining a second stream written by this encoder onto a first one
// through the attach state that the trailer stores after EOI.
#include <cstring>

#include "cjpeg_int.h"
#include "mpbase.h"
#include "mstream.h"

struct JpgEncTrans {
  // MCU index: interval N, entries per MCU row E, entries T, entries still to record, the block.
  MLong idxN, idxE, idxT, idxLeft;
  MByte *idx;
  MLong idxSize;
  // Attach state block in its file layout (little-endian words), and whether it is on.
  MBool attachOn;
  MByte *state;
  MLong stateLen;
  // Transcoding: the linked decoder and one MCU row of its coefficient blocks.
  MHandle dec;
  int16_t *rowCoef;
  MLong rowCoefRow;
  MBool started;  // MCUs were taken from the decoder
};

namespace {

constexpr MLong kIndexMagic = 0x18100C0D;

void put32(MByte *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<MByte>(v >> (8 * i));
}
uint32_t get32(const MByte *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put16(MByte *p, int v) { p[0] = static_cast<MByte>(v), p[1] = static_cast<MByte>(v >> 8); }
int16_t get16(const MByte *p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

JpgEncTrans *s_Trans(JpgEncoder *e) {
  if (!e->trans) {
    e->trans = static_cast<JpgEncTrans *>(JpgEncAlloc(e, sizeof(JpgEncTrans)));
    if (e->trans) std::memset(e->trans, 0, sizeof(JpgEncTrans));
  }
  return e->trans;
}

MRESULT s_MakeIndex(JpgEncoder *e, JpgEncTrans *t, MLong n) {
  const MLong perRow = (e->mcuCols + n - 1) / n;
  const int64_t entries = int64_t(perRow) * e->mcuRows;
  const int64_t size = 16 + 4 * entries + 2 * e->ncomp * entries;
  if (size > 0x7FFFFFF0) return AJL_ERR_NOMEM;
  t->idx = static_cast<MByte *>(JpgEncAlloc(e, static_cast<MLong>(size)));
  if (!t->idx) return AJL_ERR_NOMEM;
  std::memset(t->idx, 0, static_cast<size_t>(size));
  t->idxN = n, t->idxE = perRow, t->idxT = static_cast<MLong>(entries), t->idxLeft = t->idxT;
  t->idxSize = static_cast<MLong>(size);
  put32(t->idx, kIndexMagic);
  put32(t->idx + 4, static_cast<uint32_t>(n));
  put32(t->idx + 8, static_cast<uint32_t>(entries));
  put32(t->idx + 12, static_cast<uint32_t>(entries * e->ncomp));
  return AJL_OK;
}

// The state block's head: length, blocks per MCU, blocks still to capture, and where the
// coefficients start.
MRESULT s_MakeState(JpgEncoder *e, JpgEncTrans *t) {
  t->stateLen = 32 + 128 * e->blocksPerMCU;
  t->state = static_cast<MByte *>(JpgEncAlloc(e, t->stateLen));
  if (!t->state) return AJL_ERR_NOMEM;
  std::memset(t->state, 0, static_cast<size_t>(t->stateLen));
  put32(t->state, static_cast<uint32_t>(t->stateLen));
  put32(t->state + 4, static_cast<uint32_t>(e->blocksPerMCU));
  put32(t->state + 8, static_cast<uint32_t>(e->blocksPerMCU));
  return AJL_OK;
}

}  // namespace

MRESULT JpgEncSetIndexInterval(JpgEncoder *e, MLong n) {
  if (n < 0) return AJL_ERR_PARAM;
  JpgEncTrans *t = s_Trans(e);
  if (!t) return AJL_ERR_NOMEM;
  if (t->idx || n == 0) return AJL_OK;
  return s_MakeIndex(e, t, n);
}

MRESULT JpgEncSetIndexByMemorySize(JpgEncoder *e, MLong bytes) {
  JpgEncTrans *t = s_Trans(e);
  if (!t) return AJL_ERR_NOMEM;
  MLong fit = e->mcuRows > 0 ? bytes / ((e->ncomp + 2) * 2 * e->mcuRows) : 1;
  if (fit < 1) fit = 1;
  MLong n = e->mcuCols / fit;
  if (n < 1) n = 1;
  if (t->idx && t->idxN == n) return AJL_OK;
  if (t->idx) JpgEncFree(e, t->idx);
  t->idx = nullptr;
  return s_MakeIndex(e, t, n);
}

MRESULT JpgEncGetIndex(JpgEncoder *e, AjlJpgIndexInfo *out) {
  JpgEncTrans *t = e->trans;
  if (!t || !t->idx || t->idxLeft > 0) return AJL_ERR_NOT_READY;
  out->lSize = t->idxSize;
  out->pBuffer = t->idx;
  return AJL_OK;
}

MRESULT JpgEncUseClippedTables(JpgEncoder *e) {
  const uint8_t *bits[2] = {jpg_bits_ac_luminance_clip, jpg_bits_ac_chrominance_clip};
  const uint8_t *vals[2] = {jpg_val_ac_luminance_clip, jpg_val_ac_chrominance_clip};
  for (int t = 0; t < 2; ++t) {
    JpgHuffSpec *spec = &e->acSpec[t];
    std::memcpy(spec->bits, bits[t], 17);
    int n = 0;
    for (int i = 1; i <= 16; ++i) n += bits[t][i];
    std::memcpy(spec->vals, vals[t], static_cast<size_t>(n));
    spec->pending = MTrue;
    const MRESULT r = JpgEncMakeAcTable(spec, &e->bw, t);
    if (r) return r;
  }
  return AJL_OK;
}

void JpgEncIdxUpdate(JpgEncoder *e) {
  JpgEncTrans *t = e->trans;
  if (!t || !t->idx || t->idxLeft <= 0) return;
  const int64_t k = e->curCol / t->idxN + int64_t(e->curRow) * t->idxE;
  if (k < 0 || k >= t->idxT) return;
  MByte *off = t->idx + 16 + 4 * k;
  if (get32(off) != 0) return;
  put32(off, static_cast<uint32_t>(JpgEncBitPos(&e->bw)));
  MByte *dc = t->idx + 16 + 4 * int64_t(t->idxT) + 2 * k * e->ncomp;
  for (int c = 0; c < e->ncomp; ++c) put16(dc + 2 * c, e->comp[c].pred);
  --t->idxLeft;
}

MRESULT JpgEncSetAttacher(JpgEncoder *e, MLong on) {
  JpgEncTrans *t = s_Trans(e);
  if (!t) return AJL_ERR_NOMEM;
  t->attachOn = on != 0;
  if (t->attachOn && !t->state) {
    MRESULT r = s_MakeState(e, t);
    if (r) return r;
  }
  // Joined streams carry no restart markers.
  e->bw.restartInterval = 0;
  e->bw.restartCount = 0;
  return AJL_OK;
}

MRESULT JpgEncCodeBlock(JpgEncoder *e, const int16_t *coef, JpgEncComponent *c) {
  const MRESULT r = jpg_enc_kernels->block(&e->bw, coef, c);
  JpgEncTrans *t = e->trans;
  if (r || !t || !t->attachOn || !t->state) return r;
  // The first MCU's blocks are kept, with the position where its coded bits end.
  const uint32_t left = get32(t->state + 8);
  if (left > 0) {
    const uint32_t at = get32(t->state + 4) - left;
    std::memcpy(t->state + 32 + 128 * at, coef, 128);
    put32(t->state + 8, left - 1);
    put32(t->state + 24, static_cast<uint32_t>(JpgEncBitPos(&e->bw)));
  }
  return r;
}

void JpgEncTransBeforePad(JpgEncoder *e) {
  JpgEncTrans *t = e->trans;
  if (!t || !t->attachOn || !t->state) return;
  put32(t->state + 28, static_cast<uint32_t>(JpgEncBitPos(&e->bw)));
  for (int c = 0; c < e->ncomp && c < 4; ++c) put16(t->state + 16 + 2 * c, e->comp[c].pred);
}

void JpgEncTransAfterEOI(JpgEncoder *e) {
  JpgEncTrans *t = e->trans;
  if (!t || !t->attachOn || !t->state) return;
  JpgHufPutBytes(&e->bw, t->state, t->stateLen);
  MByte len[4];
  put32(len, static_cast<uint32_t>(t->stateLen));
  JpgHufPutBytes(&e->bw, len, 4);
}

void JpgEncTransFree(JpgEncoder *e) {
  JpgEncTrans *t = e->trans;
  if (!t) return;
  if (t->idx) JpgEncFree(e, t->idx);
  if (t->state) JpgEncFree(e, t->state);
  if (t->rowCoef) JpgEncFree(e, t->rowCoef);
  JpgEncFree(e, t);
  e->trans = nullptr;
}

// ---- Transcoding ----

// MCUs of the linked decoder: each MCU row is read as quantised coefficient blocks (natural
// order) and every block coded again with the encoder's tables, no transform in between.
MRESULT JpgEncStreamLayer(JpgEncoder *e, JpgEncMCURequest *req) {
  JpgEncTrans *t = e->trans;
  if (!t || !t->dec) return AJL_ERR_UNSUPPORTED;  // no decoder is linked to this encoder
  if (req->pData != t->dec) return AJL_ERR_PARAM;
  MRESULT hr = JpgEncWriteHeader(e);
  if (hr) return hr;
  if (req->lColumn != e->curCol || req->lRow != e->curRow) {
    if (t->started || req->lColumn < 0 || req->lRow < 0 || req->lColumn >= e->mcuCols || req->lRow >= e->mcuRows)
      return AJL_ERR_CORRUPT;
    e->curCol = req->lColumn, e->curRow = req->lRow;
  }
  t->started = MTrue;
  const MLong perRow = e->mcuCols;
  const int64_t rowBlocks = int64_t(perRow) * e->blocksPerMCU * 64;
  if (!t->rowCoef) {
    if (rowBlocks * 2 > 0x7FFFFFF0) return AJL_ERR_NOMEM;
    t->rowCoef = static_cast<int16_t *>(JpgEncAlloc(e, static_cast<MLong>(rowBlocks * 2)));
    if (!t->rowCoef) return AJL_ERR_NOMEM;
    t->rowCoefRow = -1;
  }
  while (req->lCount > 0) {
    if (e->curRow >= e->mcuRows) return AJL_ERR_CORRUPT;
    if (t->rowCoefRow != e->curRow) {
      // The rest of this MCU row, from the current column, in one decoder request.
      AjlJpgMCUOutput out;
      std::memset(&out, 0, sizeof(out));
      out.ppPlane[0] = reinterpret_cast<MByte *>(t->rowCoef);
      out.plPitch[0] = static_cast<MLong>(rowBlocks);
      out.plCapacity[0] = static_cast<MLong>(rowBlocks * 2);
      AjlJpgMCURequest in = {1, perRow - e->curCol, e->curCol, e->curRow, &out};
      const MRESULT r = ajlJpgDecoderReadMCUs(t->dec, &in);
      if (r) return r;
      t->rowCoefRow = e->curRow;
    }
    MRESULT r = JpgEncRestart(e);
    if (r) return r;
    const int16_t *mcu = t->rowCoef + int64_t(e->curCol) * e->blocksPerMCU * 64;
    for (int b = 0; b < e->blocksPerMCU && !r; ++b) {
      std::memcpy(e->coef, mcu + 64 * b, 128);
      r = JpgEncCodeBlock(e, e->coef, &e->comp[e->blocks[b].comp]);
    }
    if (r) return r;
    req->lCount--;
    if (++e->curCol == e->mcuCols) e->curCol = 0, e->curRow++;
  }
  req->lColumn = e->curCol;
  req->lRow = e->curRow;
  e->rowsFed = e->curRow * 8 * e->vmax;
  return AJL_OK;
}

namespace {

// Code tables made again from the counts and symbols, which are written again in the header.
MRESULT s_RebuildTables(JpgEncoder *e) {
  for (int t = 0; t < 4; ++t) {
    e->dcSpec[t].pending = e->acSpec[t].pending = MTrue;
    MRESULT r = JpgEncMakeCodeTable(&e->dcSpec[t], e->bw.dc[t], 12);
    if (!r) r = JpgEncMakeAcTable(&e->acSpec[t], &e->bw, t);
    if (r) return r;
  }
  return AJL_OK;
}

// The DC and AC Huffman tables the decoder loaded (counts and symbols) and each component's table
// numbers.
MRESULT s_HuffFromDecoder(JpgEncoder *e, const JpgDecoder *d) {
  for (int cls = 0; cls < 2; ++cls)
    for (int t = 0; t < 4; ++t) {
      if (!(cls ? d->acLoaded[t] : d->dcLoaded[t])) continue;
      JpgHuffSpec *spec = cls ? &e->acSpec[t] : &e->dcSpec[t];
      std::memset(spec, 0, sizeof(*spec));
      std::memcpy(spec->bits + 1, d->hufCounts[cls][t], 16);
      int n = 0;
      for (int i = 0; i < 16; ++i) n += d->hufCounts[cls][t][i];
      std::memcpy(spec->vals, d->hufSymbols[cls][t], static_cast<size_t>(n));
    }
  for (int c = 0; c < e->ncomp; ++c) e->comp[c].td = d->comp[c].td & 3, e->comp[c].ta = d->comp[c].ta & 3;
  return s_RebuildTables(e);
}

// Encoder settings taken from a decoder: quantisation tables and indices, sampling, restart
// interval.
MRESULT s_FromDecoder(JpgEncoder *e, const JpgDecoder *d) {
  for (int c = 0; c < e->ncomp; ++c) e->comp[c].tq = d->comp[c].tq & 3;
  for (int tq = 0; tq < 4; ++tq) {
    for (int k = 0; k < 64; ++k) e->quant[tq][k] = d->qraw[tq][k] ? d->qraw[tq][k] : 1;
    e->quantPending[tq] = MFalse;
  }
  for (int c = 0; c < e->ncomp; ++c) e->quantPending[e->comp[c].tq] = MTrue;
  JpgEncCreateQuantScale(e);
  e->quality = 0;
  e->bw.restartInterval = e->bw.restartCount = d->restartInterval;
  return AJL_OK;
}

}  // namespace

extern "C" {

MRESULT ajlJpgEncoderCreateFromDecoder(MHandle *phEncoder, MHandle hDecoder, MHandle hStream, MLong lHuffSource) {
  if (!phEncoder || !hDecoder) return AJL_ERR_PARAM;
  *phEncoder = nullptr;
  const JpgDecoder *d = static_cast<const JpgDecoder *>(hDecoder);
  static const MLong kLayout[6] = {AJL_ENC_LAYOUT_YUV420P, AJL_ENC_LAYOUT_YUV422P, AJL_ENC_LAYOUT_YUV440P,
                                   AJL_ENC_LAYOUT_YUV444P, AJL_ENC_LAYOUT_GREY, 18};
  if (d->samplingType < 0 || d->samplingType > 5) return AJL_ERR_UNSUPPORTED;
  if (d->samplingType == 5) return AJL_ERR_PARAM;
  AjlJpgEncParam p;
  std::memset(&p, 0, sizeof(p));
  p.hStream = hStream;
  p.lWidth = d->width;
  p.lHeight = d->height;
  p.lOutBufSize = d->rd.window > 0 ? d->rd.window : 0;
  p.lLayout = kLayout[d->samplingType];
  p.lSampling = d->samplingType;
  p.pAllocUser = d->param.pAllocUser;
  p.pfnAlloc = d->param.pfnAlloc;
  p.pfnFree = d->param.pfnFree;
  MHandle h = nullptr;
  MRESULT r = ajlJpgEncoderCreate(&h, &p);
  if (r) return r;
  JpgEncoder *e = static_cast<JpgEncoder *>(h);
  r = s_FromDecoder(e, d);
  JpgEncTrans *t = r ? nullptr : s_Trans(e);
  if (!r && !t) r = AJL_ERR_NOMEM;
  // Huffman tables: standard (0), clipped (2), or the decoder's own.
  if (!r && lHuffSource == 2) r = JpgEncUseClippedTables(e);
  else if (!r && lHuffSource != 0) r = s_HuffFromDecoder(e, d);
  if (r) {
    ajlJpgEncoderDestroy(h);
    return r;
  }
  t->dec = hDecoder;
  *phEncoder = h;
  return AJL_OK;
}

MRESULT ajlJpgEncoderCreateFromEncoder(MHandle *phEncoder, MHandle hEncoder, MHandle hStream, MLong lHuffSource) {
  if (!phEncoder || !hEncoder || !hStream) return AJL_ERR_PARAM;
  *phEncoder = nullptr;
  const JpgEncoder *src = static_cast<const JpgEncoder *>(hEncoder);
  AjlJpgEncParam p = src->param;
  p.hStream = hStream;
  p.lWidth = src->width;
  p.lHeight = src->height;
  p.lHeaderAtCreate = 0;
  MHandle h = nullptr;
  MRESULT r = ajlJpgEncoderCreate(&h, &p);
  if (r) return r;
  JpgEncoder *e = static_cast<JpgEncoder *>(h);
  if (src->quality > 0) r = JpgSetQuality(e, src->quality);
  if (!r) {
    std::memcpy(e->quant, src->quant, sizeof(e->quant));
    for (int c = 0; c < e->ncomp; ++c) e->comp[c].tq = src->comp[c].tq;
    JpgEncCreateQuantScale(e);
    e->qualityMode = src->qualityMode;
    e->bw.restartInterval = e->bw.restartCount = src->bw.restartInterval;
    if (src->trans && src->trans->dec) {
      JpgEncTrans *t = s_Trans(e);
      if (!t) r = AJL_ERR_NOMEM;
      else t->dec = src->trans->dec;
    }
  }
  if (!r && lHuffSource == 2) {
    r = JpgEncUseClippedTables(e);
  } else if (!r && lHuffSource != 0) {
    // The source encoder's Huffman tables and table numbers.
    std::memcpy(e->dcSpec, src->dcSpec, sizeof(e->dcSpec));
    std::memcpy(e->acSpec, src->acSpec, sizeof(e->acSpec));
    for (int c = 0; c < e->ncomp; ++c) e->comp[c].td = src->comp[c].td, e->comp[c].ta = src->comp[c].ta;
    r = s_RebuildTables(e);
  }
  if (r) {
    ajlJpgEncoderDestroy(h);
    return r;
  }
  *phEncoder = h;
  return AJL_OK;
}

}  // extern "C"

// ---- Joining ----

namespace {

// A memory stream over a caller's block, for the decoder and the encoder of a join.
struct JoinStreams {
  HMSTREAM in = nullptr, out = nullptr;
  ~JoinStreams() {
    if (in) MStreamClose(in);
    if (out) MStreamClose(out);
  }
};

// The state block of a file written with the attach state on: checks the EOI before it and its
// length, and copies it. 0x8010 when the file does not end so.
MRESULT s_StateOf(const MByte *file, MLong size, MLong want, const MByte **state) {
  if (!file || size < 10) return AJL_ERR_CORRUPT;
  const uint32_t l = get32(file + size - 4);
  if (l > static_cast<uint32_t>(size) - 6 || l != static_cast<uint32_t>(want)) return AJL_ERR_CORRUPT;
  const MByte *eoi = file + size - 6 - l;
  if (eoi[0] != 0xFF || eoi[1] != 0xD9) return AJL_ERR_CORRUPT;
  *state = file + size - 4 - l;
  if (get32(*state) != l || get32(*state + 8) != 0) return AJL_ERR_CORRUPT;
  // Every bit position lies in the coded data, before the EOI: checked before anything moves.
  const int64_t firstEnd = get32(*state + 24), end = get32(*state + 28), eoiBit = 8 * int64_t(eoi - file);
  if (firstEnd > end || end > eoiBit || firstEnd < 16) return AJL_ERR_CORRUPT;
  return AJL_OK;
}

// Appends the coded bits [from, to) of a stuffed entropy stream (bit offsets in stored bytes),
// dropping the source's stuffing; the writer stuffs its own output.
MRESULT s_CopyBits(JpgEncBitWriter *bw, const MByte *src, int64_t end, int64_t from, int64_t to) {
  if (from < 0 || to < from || (to + 7) / 8 > end) return AJL_ERR_CORRUPT;
  return JpgHufCopyBits(bw, src, from, to);
}

}  // namespace

extern "C" MRESULT ajlJpgEncoderAttachStream(MByte *pFirst, MLong *plFirstSize, MLong lAttach, const MByte *pSecond,
                                             MLong lSecondSize) {
  if (!pFirst || !plFirstSize || !pSecond) return AJL_ERR_PARAM;
  const MLong firstSize = *plFirstSize;
  if (firstSize < 10 || lSecondSize < 10 || firstSize > 0x7FFFFFF0 - lSecondSize) return AJL_ERR_PARAM;
  // Both files must end with EOI and a state block.
  for (int k = 0; k < 2; ++k) {
    const MByte *f = k ? pSecond : pFirst;
    const MLong n = k ? lSecondSize : firstSize;
    const uint32_t l = get32(f + n - 4);
    if (l > static_cast<uint32_t>(n) - 6 || f[n - 6 - l] != 0xFF || f[n - 5 - l] != 0xD9) return AJL_ERR_CORRUPT;
  }
  JoinStreams s;
  s.in = MStreamOpenFromMemoryBlock(pFirst, firstSize);
  if (!s.in) return AJL_ERR_NOMEM;
  AjlJpgDecParam dp;
  std::memset(&dp, 0, sizeof(dp));
  dp.hStream = s.in;
  MHandle dec = nullptr, enc = nullptr;
  MRESULT r = ajlJpgDecoderCreate(&dec, &dp);
  MByte *work = nullptr;
  JpgEncoder *e = nullptr;
  if (!r) {
    s.out = MStreamOpenFromMemoryBlock(pFirst, firstSize + lSecondSize);
    if (!s.out) r = AJL_ERR_NOMEM;
  }
  if (!r) r = ajlJpgEncoderCreateFromDecoder(&enc, dec, s.out, 1);
  if (!r) {
    e = static_cast<JpgEncoder *>(enc);
    r = JpgEncSetAttacher(e, lAttach);
  }
  const MLong stateLen = e ? 32 + 128 * e->blocksPerMCU : 0;
  const MByte *firstState = nullptr, *secondState = nullptr;
  if (!r) r = s_StateOf(pFirst, firstSize, stateLen, &firstState);
  if (!r) r = s_StateOf(pSecond, lSecondSize, stateLen, &secondState);
  if (!r) {
    work = static_cast<MByte *>(MMemAlloc(nullptr, stateLen));
    if (!work) r = AJL_ERR_NOMEM;
    else std::memcpy(work, firstState, static_cast<size_t>(stateLen));
  }
  if (!r) {
    // The writer continues at the first file's last coded bit.
    const int64_t b = get32(work + 28);
    if (b / 8 >= firstSize || JpgStreamSeek(s.out, 0, static_cast<MLong>(b / 8), nullptr) != 0) r = AJL_ERR_CORRUPT;
    if (!r) {
      JpgEncBitWriter *bw = &e->bw;
      bw->wp = bw->buf;
      bw->room = bw->size;
      bw->flushed = b / 8;
      bw->nbits = static_cast<int>(b & 7);
      bw->acc = bw->nbits ? (pFirst[b / 8] >> (8 - bw->nbits)) : 0;
      for (int c = 0; c < e->ncomp && c < 4; ++c) e->comp[c].pred = get16(work + 16 + 2 * c);
      e->headerWritten = MTrue;  // the first file's header stays as it is
      if (lAttach) {
        std::memcpy(e->trans->state + 24, work + 24, 4);
        std::memcpy(e->trans->state + 32, work + 32, static_cast<size_t>(stateLen - 32));
        put32(e->trans->state + 8, 0);
      }
    }
  }
  if (!r) {
    // The second file's first MCU again from its coefficients: its DC differences now follow
    // the first file's last DC values. Then its other bits as they are.
    for (int blk = 0; blk < e->blocksPerMCU && !r; ++blk) {
      std::memcpy(e->coef, secondState + 32 + 128 * blk, 128);
      r = jpg_enc_kernels->block(&e->bw, e->coef, &e->comp[e->blocks[blk].comp]);
    }
    if (!r)
      r = s_CopyBits(&e->bw, pSecond, lSecondSize - 6 - static_cast<MLong>(get32(pSecond + lSecondSize - 4)),
                     get32(secondState + 24), get32(secondState + 28));
    if (!r && lAttach)
      for (int c = 0; c < e->ncomp && c < 4; ++c) e->comp[c].pred = get16(secondState + 16 + 2 * c);
  }
  if (!r) r = JpgEncWriteFileTrailer(e);
  if (!r) *plFirstSize = static_cast<MLong>(e->bw.flushed + (e->bw.wp - e->bw.buf));
  if (work) MMemFree(nullptr, work);
  if (enc) {
    e->headerWritten = MFalse;  // nothing more to write at destruction
    e->trailerWritten = MTrue;
    ajlJpgEncoderDestroy(enc);
  }
  if (dec) ajlJpgDecoderDestroy(dec);
  return r;
}
