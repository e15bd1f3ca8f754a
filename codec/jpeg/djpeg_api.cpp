// JPEG decoder calls: creation, properties, row decoding, MCU access and destruction.
#include "jpeg_int.h"
#include "mpbase.h"

// Routes every decoder allocation through the caller's allocator, its user pointer and the
// decoder's slot table; memory from here must go back through JpgDecFree, which passes the same
// three.
MPVoid JpgDecAlloc(JpgDecoder *d, MLong bytes) {
  return JpgMemAlloc(bytes, d->param.pfnAlloc, d->slots, d->param.pAllocUser);
}

void JpgDecFree(JpgDecoder *d, MPVoid p) { JpgMemFree(p, d->param.pfnFree, d->slots, d->param.pAllocUser); }

// Frees everything the decoder owns: the readers, both indexes, the scan list, the coefficient
// row, the work buffer, the Huffman nodes, and last the decoder itself. It also runs on a decoder
// left half built by ajlJpgDecoderCreate.
static void s_Destroy(JpgDecoder *d) {
  if (!d) return;
  JpgReaderFree(d, &d->rd);
  JpgDecFreeIndex(d, d->index);
  JpgDecFreeIndex(d, d->fine);
  for (JpgScan *s = d->scans; s;) {
    JpgScan *n = s->next;
    JpgReaderFree(d, &s->rd);
    JpgDecFree(d, s);
    s = n;
  }
  JpgDecFree(d, d->coefRow);
  JpgDecFree(d, d->work);
  for (JpgHuffList *h = d->huffTables; h;) {
    JpgHuffList *n = h->next;
    JpgDecFree(d, h);
    h = n;
  }
  // The slot table, free function and user pointer are copied out first, because the decoder's own
  // memory is gone once JpgMemFree returns.
  MPVoid *slots = d->slots;
  AJL_PFN_FREE pfnFree = d->param.pfnFree;
  MPVoid user = d->param.pAllocUser;
  JpgMemFree(d, pfnFree, slots, user);
  // The slot table came from MMemAlloc, not from the caller's allocator, so it is freed that way.
  // It is freed after the last JpgMemFree that still passes it.
  if (slots) MMemFree(nullptr, slots);
}

extern "C" {

// Reads the header up to the first scan, checks that every table the components name is loaded,
// then prepares either sequential decoding with an optional index or scan-by-scan decoding with a
// coefficient row. Any failure frees the partial decoder, and *phDecoder stays null.
MRESULT ajlJpgDecoderCreate(MHandle *phDecoder, AjlJpgDecParam *pParam) {
  if (!phDecoder || !pParam) return AJL_ERR_PARAM;
  *phDecoder = nullptr;
  MPVoid *slots = nullptr;
  // A slot table exists only when the caller supplies an allocator; it is zeroed before its first
  // use.
  if (pParam->pfnAlloc) {
    slots = static_cast<MPVoid *>(MMemAlloc(nullptr, JPG_ALLOC_SLOTS * sizeof(MPVoid)));
    if (!slots) return AJL_ERR_NOMEM;
    std::memset(slots, 0, JPG_ALLOC_SLOTS * sizeof(MPVoid));
  }
  JpgDecoder *d = static_cast<JpgDecoder *>(
      JpgMemAlloc(sizeof(JpgDecoder), pParam->pfnAlloc, slots, pParam->pAllocUser));
  if (!d) {
    if (slots) MMemFree(nullptr, slots);
    return AJL_ERR_NOMEM;
  }
  // Zeroing lets s_Destroy start from empty lists and buffers when a later step fails.
  std::memset(d, 0, sizeof(*d));
  d->param = *pParam;
  d->slots = slots;
  d->handler = 2;
  MRESULT res = AJL_OK;
  // JPG_WORK_BLOCKS blocks of 64 coefficients, followed by 64 extra bytes that edge points at.
  d->work = static_cast<int16_t *>(JpgDecAlloc(d, JPG_WORK_BLOCKS * 64 * sizeof(int16_t) + 64));
  if (!d->work) res = AJL_ERR_NOMEM;
  if (!res) {
    std::memset(d->work, 0, JPG_WORK_BLOCKS * 64 * sizeof(int16_t) + 64);
    d->edge = reinterpret_cast<MByte *>(d->work + JPG_WORK_BLOCKS * 64);
    res = JpgReaderInit(d, &d->rd, pParam->hStream, pParam->lReadBufSize, MFalse);
  }
  // Offset 0 is the stream position JpgReaderInit recorded, so the header is read from wherever
  // the caller left the stream.
  if (!res) res = JpgReaderStart(&d->rd, 0);
  if (!res) res = JpgDecReadHeader(d);
  // A header that lacks a frame, a quantisation table, a Huffman table or a scan start is refused.
  if (!res && (!d->seenSOF || !d->seenDQT || !d->seenDHT || !d->seenSOS)) res = AJL_ERR_CORRUPT;
  if (!res) {
    for (int c = 0; c < d->ncomp; ++c)
      if (!d->qLoaded[d->comp[c].tq]) res = AJL_ERR_CORRUPT;
  }
  // Sequential images need each component's DC and AC tables now. Only they may get an index.
  if (!res && d->scanMode == 0) {
    for (int c = 0; c < d->ncomp; ++c)
      if (!d->dcLoaded[d->comp[c].td] || !d->acLoaded[d->comp[c].ta]) res = AJL_ERR_CORRUPT;
    if (!res && pParam->lIndexInterval > 0) res = JpgDecCreateIndex(d, &d->index, pParam->lIndexInterval);
  } else if (!res) {
    // Several sequential scans must together cover every component, or the file was cut.
    if (d->scanMode == 2) {
      // Each component must appear in some scan's component list.
      for (int c = 0; c < d->ncomp && !res; ++c) {
        MBool covered = MFalse;
        for (JpgScan *s = d->scans; s; s = s->next)
          for (int i = 0; i < s->geom.ncomp; ++i) covered |= s->geom.comps[i] == c;
        if (!covered) res = AJL_ERR_CORRUPT;
      }
    }
    // Other modes take no index, and the zero is written back so the caller's record shows it.
    pParam->lIndexInterval = 0;
    d->param.lIndexInterval = 0;
    // One MCU row of coefficients is computed in 64 bits so that a huge grid is caught. For
    // example, 512 MCUs × 6 blocks × 64 × 2 bytes = 393216 bytes.
    int64_t bytes = static_cast<int64_t>(d->mcusPerRow) * d->blocksPerMCU * 64 * sizeof(int16_t);
    if (bytes > 0x7FFFFFF0) res = AJL_ERR_NOMEM;
    if (!res) {
      d->coefRow = static_cast<int16_t *>(JpgDecAlloc(d, static_cast<MLong>(bytes)));
      if (!d->coefRow) res = AJL_ERR_NOMEM;
      else std::memset(d->coefRow, 0, static_cast<size_t>(bytes));
    }
    // State 4 makes s_SeekDelivered move through JpgDecProgSeekRow, starting from MCU row 0.
    d->state = 4;
    d->progRow = 0;
  }
  if (res) {
    s_Destroy(d);
    return res;
  }
  *phDecoder = d;
  return AJL_OK;
}

MRESULT ajlJpgDecoderDestroy(MHandle hDecoder) {
  if (!hDecoder) return AJL_ERR_PARAM;
  s_Destroy(static_cast<JpgDecoder *>(hDecoder));
  return AJL_OK;
}

static inline void s_Put2(MPVoid buf, MLong a, MLong b) {
  static_cast<MLong *>(buf)[0] = a;
  static_cast<MLong *>(buf)[1] = b;
}

// The first switch fixes the exact buffer size of each property, and the second fills it in.
// Unknown ids return AJL_OK with nothing written. AJL_DEC_PROP_BUILD_INDEX performs an action
// rather than reporting a value, and it needs an index made at creation.
MRESULT ajlJpgDecoderGetProp(MHandle hDecoder, MLong lId, MPVoid pBuf, MLong lSize) {
  if (!hDecoder || !pBuf) return AJL_ERR_PARAM;
  JpgDecoder *d = static_cast<JpgDecoder *>(hDecoder);
  MLong *out = static_cast<MLong *>(pBuf);
  MLong need = 0;
  switch (lId) {
    case AJL_DEC_PROP_SIZE:
    case AJL_DEC_PROP_SCALED_SIZE:
    case AJL_DEC_PROP_MCU_GRID:
    case AJL_DEC_PROP_MCU_SIZE:
    case AJL_DEC_PROP_CHROMA_RATIO:
      need = 8;
      break;
    case AJL_DEC_PROP_INDEX:
      need = sizeof(AjlJpgIndexInfo);
      break;
    case AJL_DEC_PROP_PRECISION:
    case AJL_DEC_PROP_SCALE:
    case AJL_DEC_PROP_COMPONENTS:
    case AJL_DEC_PROP_MCU_BLOCKS:
    case AJL_DEC_PROP_SAMPLING:
    case AJL_DEC_PROP_SCAN_MODE:
    case AJL_DEC_PROP_RGB:
    case AJL_DEC_PROP_DAMAGE:
      need = 4;
      break;
    case AJL_DEC_PROP_BUILD_INDEX:
      return d->index ? JpgDecBuildIndex(d) : AJL_ERR_PARAM;
    default:
      return AJL_OK;
  }
  // Only an exact size is accepted; a larger buffer is refused too.
  if (lSize != need) return AJL_ERR_PARAM;
  switch (lId) {
    case AJL_DEC_PROP_SIZE:
      s_Put2(out, d->width, d->height);
      break;
    case AJL_DEC_PROP_PRECISION:
      *out = d->precision;
      break;
    case AJL_DEC_PROP_SCALE:
      *out = 1 << d->scale;
      break;
    case AJL_DEC_PROP_COMPONENTS:
      *out = d->ncomp;
      break;
    case AJL_DEC_PROP_SCALED_SIZE:
      // What the planes receive: ceil(size / scale), at least 1.
      s_Put2(out, d->scaledW, d->scaledH);
      break;
    case AJL_DEC_PROP_MCU_GRID:
      s_Put2(out, d->mcusPerRow, d->mcuRows);
      break;
    case AJL_DEC_PROP_MCU_SIZE:
      s_Put2(out, 8 * d->Hmax, 8 * d->Vmax);
      break;
    case AJL_DEC_PROP_MCU_BLOCKS:
      *out = d->blocksPerMCU;
      break;
    case AJL_DEC_PROP_SAMPLING:
      *out = d->samplingType;
      break;
    case AJL_DEC_PROP_CHROMA_RATIO:
      // A one-component image has no chroma: it reports 1, 1.
      if (d->ncomp > 1) s_Put2(out, d->Hmax / d->comp[1].H, d->Vmax / d->comp[1].V);
      else s_Put2(out, 1, 1);
      break;
    case AJL_DEC_PROP_SCAN_MODE:
      *out = d->scanMode;
      break;
    case AJL_DEC_PROP_RGB:
      *out = d->rgb ? 1 : 0;
      break;
    case AJL_DEC_PROP_DAMAGE: {
      // The stored damage flags are combined with the bad-code flag of the main reader and of
      // every scan reader.
      MLong v = d->damage | (d->rd.badCode ? AJL_DAMAGE_CORRUPT : 0);
      for (const JpgScan *sc = d->scans; sc; sc = sc->next)
        if (sc->rd.badCode) v |= AJL_DAMAGE_CORRUPT;
      *out = v;
      break;
    }
    case AJL_DEC_PROP_INDEX: {
      JpgIndex *idx = nullptr;
      // The fine index is preferred when it holds data; with neither holding data, the index is
      // not ready.
      if (d->fine && d->fine->empty == 0 && d->fine->buf) idx = d->fine;
      else if (d->index && d->index->empty == 0 && d->index->buf) idx = d->index;
      if (!idx) return AJL_ERR_NOT_READY;
      AjlJpgIndexInfo *info = static_cast<AjlJpgIndexInfo *>(pBuf);
      info->lSize = idx->size;
      info->pBuffer = idx->buf;
      break;
    }
  }
  return AJL_OK;
}

// Unknown ids are accepted and ignored.
MRESULT ajlJpgDecoderSetProp(MHandle hDecoder, MLong lId, MPVoid pBuf, MLong lSize) {
  if (!hDecoder || !pBuf) return AJL_ERR_PARAM;
  JpgDecoder *d = static_cast<JpgDecoder *>(hDecoder);
  const MLong *in = static_cast<const MLong *>(pBuf);
  switch (lId) {
    case AJL_DEC_PROP_SCALE: {
      if (lSize != 4) return AJL_ERR_PARAM;
      int s;
      // Turns the factor into a shift; only 1, 2, 4 and 8 are accepted.
      switch (*in) {
        case 1: s = 0; break;
        case 2: s = 1; break;
        case 4: s = 2; break;
        case 8: s = 3; break;
        default: return AJL_ERR_PARAM;
      }
      JpgDecSetScale(d, s);
      return AJL_OK;
    }
    case AJL_DEC_PROP_PROGRESS: {
      if (lSize != static_cast<MLong>(sizeof(AjlJpgProgress))) return AJL_ERR_PARAM;
      const AjlJpgProgress *p = static_cast<const AjlJpgProgress *>(pBuf);
      d->progress = p->pfnProgress;
      d->progressUser = p->pUser;
      return AJL_OK;
    }
    case AJL_DEC_PROP_INDEX: {
      if (lSize != static_cast<MLong>(sizeof(AjlJpgIndexInfo))) return AJL_ERR_PARAM;
      const AjlJpgIndexInfo *info = static_cast<const AjlJpgIndexInfo *>(pBuf);
      return JpgDecSetIndexInfo(d, info->lSize, info->pBuffer);
    }
    case AJL_DEC_PROP_STREAM: {
      if (lSize != static_cast<MLong>(sizeof(MHandle))) return AJL_ERR_PARAM;
      MHandle s = *static_cast<const MHandle *>(pBuf);
      // A shared reader seeks to startPos + nextRead before each read, so a handle that others
      // also move still reads the right bytes. Every scan reader follows the new handle.
      d->rd.stream = s;
      d->rd.shared = MTrue;
      for (JpgScan *sc = d->scans; sc; sc = sc->next) sc->rd.stream = s;
      return AJL_OK;
    }
    case AJL_DEC_PROP_INDEX_MEMORY:
      if (lSize != 4) return AJL_ERR_PARAM;
      return JpgDecSetIndexByMemorySize(d, *in);
    default:
      return AJL_OK;
  }
}

// Points every component at its output plane and checks that each row fits its pitch.
static MRESULT s_SetOutput(JpgDecoder *d, MByte *const planes[3], const MLong pitches[3]) {
  if (d->samplingType > 5) return AJL_ERR_UNSUPPORTED;
  if (!planes || !pitches) return AJL_ERR_PARAM;
  // A grey image writes one plane even when it has more components; other images write at most
  // three.
  int n = d->samplingType == AJL_SAMPLING_GREY ? 1 : (d->ncomp < 3 ? d->ncomp : 3);
  // Every component is cleared first, so that components past n get no plane.
  for (int c = 0; c < d->ncomp; ++c) {
    d->comp[c].plane = nullptr;
    d->comp[c].pitch = 0;
  }
  for (int c = 0; c < n; ++c) {
    // The pitch must hold a whole output row of the component.
    if (!planes[c] || pitches[c] < d->comp[c].outW) return AJL_ERR_PARAM;
    d->comp[c].plane = planes[c];
    d->comp[c].pitch = pitches[c];
  }
  return AJL_OK;
}

// Moves the decoder to the first MCU row of the rows not delivered yet.
static MRESULT s_SeekDelivered(JpgDecoder *d) {
  // The rows delivered so far become an MCU row. With Vmax 2, MCUs are 16 rows tall, so 48
  // delivered rows give row 3.
  const MLong row = d->delivered / (8 * d->Vmax);
  if (d->state == 4) return d->progRow == row ? AJL_OK : JpgDecProgSeekRow(d, row);
  if (row >= d->mcuRows) return AJL_OK;
  // The decoder already stands at the start of that row, so no seek is needed.
  if ((d->state == 1 || d->state == 2) && d->col == 0 && d->row == row) return AJL_OK;
  // JpgDecSeekMCU may change the handler, and the handler in use is kept.
  const int saveHandler = d->handler;
  const MRESULT res = JpgDecSeekMCU(d, 0, row);
  d->handler = saveHandler;
  return res;
}

// Clamps the request to the rows left and writes the granted count back; lWord is not used.
MRESULT ajlJpgDecoderScanlines(MHandle hDecoder, MByte *ppPlanes[3], MLong plPitches[3], MLong lWord,
                               MLong *plLines) {
  (void)lWord;
  if (!hDecoder || !plLines) return AJL_ERR_PARAM;
  JpgDecoder *d = static_cast<JpgDecoder *>(hDecoder);
  MRESULT res = s_SetOutput(d, ppPlanes, plPitches);
  if (res) return res;
  MLong lines = *plLines;
  if (lines < 0) return AJL_ERR_PARAM;
  MLong left = d->height - d->delivered;
  if (left < 0) left = 0;
  if (lines > left) lines = left;
  *plLines = lines;
  if (lines == 0) return AJL_OK;
  // Whole MCU rows are decoded: a band that ends before the bottom must be whole MCU rows, or
  // rows past the caller's band would be written.
  MLong mcuH = 8 * d->Vmax;
  // For example, with mcuH 16 and a height of 100, a band of 40 rows from row 0 is refused, 48 is
  // accepted, and 4 rows from row 96 are accepted because they reach the bottom.
  if (lines % mcuH != 0 && d->delivered + lines != d->height) return AJL_ERR_PARAM;
  // The band starts at the rows delivered so far, whatever MCU reads or a band stopped by the
  // progress callback left the decoder at: the rows decoded are the rows granted.
  res = s_SeekDelivered(d);
  if (!res) {
    d->handler = 2;
    // The row limit holds only for this decode and is cleared afterwards.
    JpgDecSetRowLimit(d, d->delivered + lines);
    res = JpgDecImage(d, lines);
    JpgDecSetRowLimit(d, 0);
  }
  // The count advances even when decoding fails, so the next band starts after the rows granted.
  d->delivered += lines;
  return res;
}

// Puts back a decoder kept aside before a stream was read: the tables and scans that stream
// added are freed, every field returns, and the input window is loaded again from the first
// stream at the place it was read from.
static void s_Restore(JpgDecoder *d, JpgDecoder *saved) {
  // New tables are pushed at the head of the list, so those above the saved head belong to the
  // refused stream.
  for (JpgHuffList *h = d->huffTables; h && h != saved->huffTables;) {
    JpgHuffList *n = h->next;
    JpgDecFree(d, h);
    h = n;
  }
  // Scans are appended after saved->lastScan; when the saved decoder had none, every scan is new.
  JpgScan *added = saved->lastScan ? saved->lastScan->next : d->scans;
  while (added) {
    JpgScan *n = added->next;
    JpgReaderFree(d, &added->rd);
    JpgDecFree(d, added);
    added = n;
  }
  // This cuts the live node that the saved copy points at, so the restored list ends where it
  // ended before.
  if (saved->lastScan) saved->lastScan->next = nullptr;
  std::memcpy(d, saved, sizeof(JpgDecoder));
  JpgDecFree(d, saved);
  // The copied reader fields describe the first stream's window, but its buffer holds the new
  // stream's bytes, so the window is read again from startPos + bufOffset.
  JpgReaderReload(&d->rd);
}

// Decodes one band from another sequential stream with this decoder's tables and state, then keeps
// the first image's row count.
MRESULT ajlJpgDecoderDefaultScanlines(MHandle hDecoder, MByte *ppPlanes[3], MLong plPitches[3], MLong lWord,
                                      MLong *plLines, MHandle hStream) {
  if (!hDecoder || !hStream) return AJL_ERR_PARAM;
  JpgDecoder *d = static_cast<JpgDecoder *>(hDecoder);
  if (d->scanMode != 0) return AJL_ERR_UNSUPPORTED;
  // Everything the new stream's header may change is kept aside, so that a stream that is
  // refused leaves the decoder exactly as it was.
  JpgDecoder *saved = static_cast<JpgDecoder *>(JpgDecAlloc(d, sizeof(JpgDecoder)));
  if (!saved) return AJL_ERR_NOMEM;
  std::memcpy(saved, d, sizeof(JpgDecoder));
  // Clearing these means a header with a new frame must be read, and it must leave the decoder in
  // state 1.
  d->seenSOF = MFalse;
  d->state = 0;
  JpgReader *r = &d->rd;
  r->stream = hStream;
  r->shared = MFalse;
  // Offsets in the new stream count from its current position.
  r->startPos = JpgStreamTell(hStream, r->io);
  if (r->startPos < 0) r->startPos = 0;
  r->nextRead = 0;
  JpgReaderStart(r, 0);
  // The new image is decoded from its row 0, and the first image's progress is put back
  // afterwards.
  MLong saveDelivered = d->delivered;
  MRESULT res = JpgDecReadHeader(d);
  if (!res && (d->state != 1 || d->scanMode != 0)) res = AJL_ERR_CORRUPT;
  for (int c = 0; c < d->ncomp && !res; ++c)
    if (!d->dcLoaded[d->comp[c].td] || !d->acLoaded[d->comp[c].ta]) res = AJL_ERR_CORRUPT;
  if (res) {
    s_Restore(d, saved);
    return res;
  }
  JpgDecFree(d, saved);
  // What the new stream's data shows is its own.
  d->damage = 0;
  r->badCode = MFalse;
  // DC prediction starts again from zero for the new image.
  for (int c = 0; c < d->ncomp; ++c) d->comp[c].pred = 0;
  // The index belongs to the first image.
  JpgDecFreeIndex(d, d->index);
  JpgDecFreeIndex(d, d->fine);
  d->index = d->fine = nullptr;
  d->delivered = 0;
  res = ajlJpgDecoderScanlines(hDecoder, ppPlanes, plPitches, lWord, plLines);
  d->delivered = saveDelivered;
  return res;
}

// Mode 0 only positions the decoder, mode 1 writes coefficients and mode 2 writes samples to the
// planes.
MRESULT ajlJpgDecoderReadMCUs(MHandle hDecoder, AjlJpgMCURequest *pRequest) {
  if (!hDecoder || !pRequest) return AJL_ERR_PARAM;
  JpgDecoder *d = static_cast<JpgDecoder *>(hDecoder);
  AjlJpgMCURequest *q = pRequest;
  if (q->lMode < 0 || q->lMode > 2) return AJL_ERR_UNSUPPORTED;
  if (q->lMode == 0) {
    if (d->scanMode != 0) return AJL_ERR_UNSUPPORTED;
  }
  if (q->lColumn < 0 || q->lColumn >= d->mcusPerRow || q->lRow < 0 || q->lRow >= d->mcuRows || q->lCount < 0)
    return AJL_ERR_PARAM;
  int64_t total = static_cast<int64_t>(d->mcusPerRow) * d->mcuRows;
  int64_t first = static_cast<int64_t>(q->lRow) * d->mcusPerRow + q->lColumn;
  // The run must end inside the grid. On a 10×5 grid, starting at row 4, column 8 (MCU 48), a
  // count of 3 reaches 51 and is refused.
  if (q->lMode != 0 && first + q->lCount > total) return AJL_ERR_PARAM;
  const AjlJpgMCUOutput *out = static_cast<const AjlJpgMCUOutput *>(q->pOutput);
  // These are the MCU rows the run touches. Column 8, count 3 and 10 MCUs per row give (8 + 3 + 9)
  // / 10 = 2.
  MLong rows = q->lMode == 0 ? 0 : static_cast<MLong>((q->lColumn + static_cast<int64_t>(q->lCount) + d->mcusPerRow - 1) / d->mcusPerRow);
  if (q->lMode == 1) {
    if (!out || !out->ppPlane[0]) return AJL_ERR_PARAM;
    // The pitch is counted in coefficients. need is in bytes: every row but the last takes a full
    // pitch, and the last takes one MCU row.
    int64_t rowCoefs = static_cast<int64_t>(d->mcusPerRow) * d->blocksPerMCU * 64;
    if (rows > 1 && out->plPitch[0] < rowCoefs) return AJL_ERR_PARAM;
    if (out->plPitch[0] < 0) return AJL_ERR_PARAM;
    int64_t need = (static_cast<int64_t>(rows > 0 ? rows - 1 : 0) * out->plPitch[0] + rowCoefs) * 2;
    // A capacity of 0 skips the check.
    if (out->plCapacity[0] && need > out->plCapacity[0]) return AJL_ERR_PARAM;
  } else if (q->lMode == 2) {
    if (!out) return AJL_ERR_PARAM;
    MRESULT res = s_SetOutput(d, out->ppPlane, out->plPitch);
    if (res) return res;
    for (int c = 0; c < d->ncomp && c < 3; ++c) {
      const JpgComp *cp = &d->comp[c];
      if (!cp->plane || !out->plCapacity[c]) continue;
      // This is the component's first output row. For example, row 2 with V 2 at scale shift 1
      // gives 32 >> 1 = 16.
      MLong top = ((q->lRow * 8 * cp->V) >> d->scale);
      int64_t h = ((static_cast<int64_t>(rows) * 8 * cp->V) >> d->scale);
      // The band's height is clipped to the rows the plane has.
      if (h > cp->outH - top) h = cp->outH - top;
      int64_t need = (h - 1) * cp->pitch + cp->outW;
      if (need > out->plCapacity[c]) return AJL_ERR_PARAM;
    }
  }
  if (q->lCount == 0) return AJL_OK;
  // Multi-scan images are served from their decoded coefficient data instead of the entropy
  // stream.
  if (d->scanMode != 0) return JpgDecPDataLayer(d, q, out);
  MRESULT res = JpgDecSeekMCU(d, q->lColumn, q->lRow);
  if (res) return res;
  if (q->lMode == 0) {
    // Mode 0 returns the positioned decoder itself and reports nothing decoded.
    q->pOutput = d;
    q->lCount = 0;
    return AJL_OK;
  }
  JpgReader *r = &d->rd;
  int saveKeep = r->seKeep;
  // JpgDecBlocks keeps coefficients only up to seKeep; mode 1 keeps all the scan's positions, and
  // the old limit is restored after the loop.
  if (q->lMode == 1) r->seKeep = r->Se;
  MLong left = q->lCount;
  const MLong bandRow = q->lRow;
  while (left > 0) {
    JpgDecIdxUpdate(d);
    res = JpgDecMCU(d, d->col, d->row, bandRow, q->lMode == 1 ? 1 : 2,
                    q->lMode == 1 ? reinterpret_cast<int16_t *>(out->ppPlane[0]) : nullptr,
                    q->lMode == 1 ? out->plPitch[0] : 0);
    if (res) break;
    left--;
    // The position wraps to the next MCU row after the last column.
    if (++d->col == d->mcusPerRow) {
      d->col = 0;
      d->row++;
    }
  }
  r->seKeep = saveKeep;
  return res;
}

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFF
// On 32-bit builds the public records must keep these sizes.
static_assert(sizeof(AjlJpgDecParam) == 36, "the decoder creation record is nine 32-bit words");
static_assert(sizeof(AjlJpgMCURequest) == 20, "an MCU request is five 32-bit words");
static_assert(sizeof(AjlJpgIndexInfo) == 8 && sizeof(AjlJpgProgress) == 8, "two-word property values");
#endif
