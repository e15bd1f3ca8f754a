// JPEG marker parsing: SOI, frame and scan headers, tables, restart intervals and restarts.
// Every length, count and table number read here is checked before it is used.
#include "jpeg_int.h"

// The next marker; *skipped (when given) counts the data bytes passed on the way.
static MRESULT s_NextMarker(JpgReader *r, int *marker, MLong *skipped = nullptr) {
  // A marker already read and held in r->marker is handed out first and cleared, so each pending
  // marker is returned exactly once.
  if (r->marker) {
    *marker = r->marker;
    r->marker = 0;
    return AJL_OK;
  }
  int b = 0;
  // Scans byte by byte: any non-0xFF byte is data and counted in *skipped; a run of 0xFF fill
  // bytes collapses, and 0xFF 0x00 is a stuffed data byte counted once. Example: bytes 12 FF FF D9
  // give marker 0xD9 with *skipped = 1.
  for (;;) {
    MRESULT res = JpgReadByte(r, &b);
    if (res) return res;
    if (b != 0xFF) {
      if (skipped) ++*skipped;
      continue;
    }
    do {
      res = JpgReadByte(r, &b);
      if (res) return res;
    } while (b == 0xFF);
    if (b != 0) {
      *marker = b;
      return AJL_OK;
    }
    if (skipped) ++*skipped;
  }
}

void JpgDecNoteStop(JpgDecoder *d, const JpgReader *r) {
  // The stop counts as a plain end only when the reader hit end of input, the pending marker is
  // EOI, and that marker sits in the last two bytes; any other stop sets the corrupt flag.
  const MBool streamEnd = r->eof && r->marker == 0xD9 && r->markerPos >= r->len - 2;
  d->damage |= streamEnd ? AJL_DAMAGE_ENDED : AJL_DAMAGE_CORRUPT;
}

void JpgDecBuildDequant(JpgDecoder *d, int t) {
  // Each entry is the raw quantiser times the scale table's entry for the current scale at that
  // position.
  const int16_t *sc = jpg_idct_scale_tbl[d->scale];
  for (int i = 0; i < 64; ++i) d->dq[t][i] = static_cast<int32_t>(d->qraw[t][i]) * sc[i];
  // dqFast must be settled before the next line, which reads it; only scale 0 can be narrow.
  if (d->scale <= 2) JpgDecCheckFastDequant(d->dq[t], &d->dqFast[t]);
  else d->dqFast[t] = MFalse;
  d->dqNarrow[t] = d->scale == 0 && d->dqFast[t] && JpgDecNarrowDequant(d->dq[t]);
}

static void s_UpdateScaledSizes(JpgDecoder *d) {
  const int s = d->scale;
  for (int c = 0; c < d->ncomp; ++c) {
    JpgComp *cp = &d->comp[c];
    // Ceiling division by 2^s: W = 17 at s = 1 gives (17 + 1) >> 1 = 9.
    cp->outW = (cp->W + (1 << s) - 1) >> s;
    cp->outH = (cp->Hh + (1 << s) - 1) >> s;
  }
  d->scaledW = (d->width + (1 << s) - 1) >> s;
  d->scaledH = (d->height + (1 << s) - 1) >> s;
}

void JpgDecSetScale(JpgDecoder *d, int scale) {
  d->scale = scale;
  // All four tables are rebuilt, since their products depend on the scale.
  for (int t = 0; t < 4; ++t) JpgDecBuildDequant(d, t);
  s_UpdateScaledSizes(d);
  // seKeep is the smaller of the scan's Se and the scale's limit from jpg_scalese_tbl.
  d->rd.seKeep = d->rd.Se < jpg_scalese_tbl[scale] ? d->rd.Se : jpg_scalese_tbl[scale];
}

static void s_SetComponentSizes(JpgDecoder *d) {
  for (int c = 0; c < d->ncomp; ++c) {
    JpgComp *cp = &d->comp[c];
    // Ceiling of width * H / Hmax in 64 bits: width 17, H 1, Hmax 2 gives 9.
    cp->W = static_cast<MLong>((static_cast<int64_t>(d->width) * cp->H + d->Hmax - 1) / d->Hmax);
    cp->Hh = static_cast<MLong>((static_cast<int64_t>(d->height) * cp->V + d->Vmax - 1) / d->Vmax);
  }
  d->mcusPerRow = (d->width + 8 * d->Hmax - 1) / (8 * d->Hmax);
  d->mcuRows = (d->height + 8 * d->Vmax - 1) / (8 * d->Vmax);
  s_UpdateScaledSizes(d);
}

static MRESULT s_GetSOF(JpgDecoder *d, JpgReader *r, int marker) {
  // A second frame header is corrupt.
  if (d->seenSOF) return AJL_ERR_CORRUPT;
  int len, P, Y, X, Nf;
  MRESULT res;
  if ((res = JpgReadWord(r, &len)) || (res = JpgReadByte(r, &P)) || (res = JpgReadWord(r, &Y)) ||
      (res = JpgReadWord(r, &X)) || (res = JpgReadByte(r, &Nf)))
    return res;
  if (P != 8) return AJL_ERR_CORRUPT;
  // Four components are refused as unsupported before the range check below, which would otherwise
  // call it corrupt.
  if (Nf == 4) return AJL_ERR_UNSUPPORTED;
  // The segment length must be exactly 8 + 3 bytes per component.
  if (Nf < 1 || Nf > 4 || len != 8 + 3 * Nf || X < 1 || Y < 1) return AJL_ERR_CORRUPT;
  if (static_cast<int64_t>(X) * Y > AJL_DEC_MAX_PIXELS) return AJL_ERR_UNSUPPORTED;
  d->precision = P;
  d->width = X;
  d->height = Y;
  d->ncomp = Nf;
  // Baseline frames (0xC0) allow Huffman tables 0 and 1 only; s_GetSOS checks table numbers
  // against this.
  d->huffLimit = marker == 0xC0 ? 2 : 4;
  d->progressive = marker == 0xC2;
  d->scanMode = d->progressive ? 1 : 0;
  for (int c = 0; c < Nf; ++c) {
    int id, hv, tq;
    if ((res = JpgReadByte(r, &id)) || (res = JpgReadByte(r, &hv)) || (res = JpgReadByte(r, &tq))) return res;
    JpgComp *cp = &d->comp[c];
    std::memset(cp, 0, sizeof(*cp));
    cp->id = id;
    cp->index = c;
    cp->H = hv >> 4;
    cp->V = hv & 15;
    cp->tq = tq;
    // Factors outside 1..4 or a table number above 3 are corrupt; component ids must be unique.
    if (cp->H < 1 || cp->H > 4 || cp->V < 1 || cp->V > 4 || tq > 3) return AJL_ERR_CORRUPT;
    for (int o = 0; o < c; ++o)
      if (d->comp[o].id == id) return AJL_ERR_CORRUPT;
  }
  d->seenSOF = MTrue;
  // The | 0x20 makes the ids 'R', 'G', 'B' match in either case.
  d->rgb = Nf == 3 && (d->comp[0].id | 0x20) == 'r' && (d->comp[1].id | 0x20) == 'g' &&
           (d->comp[2].id | 0x20) == 'b';
  // A single component is always decoded as 1 x 1, whatever factors it declared.
  if (Nf == 1) d->comp[0].H = d->comp[0].V = 1;
  int hmax = 0, vmax = 0, blocks = 0;
  for (int c = 0; c < Nf; ++c) {
    JpgComp *cp = &d->comp[c];
    if (cp->H > hmax) hmax = cp->H;
    if (cp->V > vmax) vmax = cp->V;
    cp->firstBlock = blocks;
    blocks += cp->H * cp->V;
  }
  // No more than 48 blocks per MCU.
  if (blocks > 48) return AJL_ERR_UNSUPPORTED;
  // Component 0 must carry the largest factors, every other component must share component 1's
  // factors, and those must divide the maxima.
  if (d->comp[0].H != hmax || d->comp[0].V != vmax) return AJL_ERR_UNSUPPORTED;
  for (int c = 1; c < Nf; ++c) {
    if (d->comp[c].H != d->comp[1].H || d->comp[c].V != d->comp[1].V) return AJL_ERR_UNSUPPORTED;
    if (hmax % d->comp[c].H || vmax % d->comp[c].V) return AJL_ERR_UNSUPPORTED;
  }
  d->Hmax = hmax;
  d->Vmax = vmax;
  d->blocksPerMCU = blocks;
  if (Nf == 1) {
    d->samplingType = AJL_SAMPLING_GREY;
  } else {
    int rh = hmax / d->comp[1].H, rv = vmax / d->comp[1].V;
    // Index is rh + 3 * rv: a 2 x 2 luma with 1 x 1 chroma gives rh = rv = 2, index 8.
    d->samplingType = (rh <= 2 && rv <= 2) ? jpg_yuvsample_tbl[rh + 3 * rv] : AJL_SAMPLING_OTHER;
  }
  s_SetComponentSizes(d);
  return AJL_OK;
}

static MRESULT s_GetDQT(JpgDecoder *d, JpgReader *r) {
  int len;
  MRESULT res = JpgReadWord(r, &len);
  if (res) return res;
  // The length word counts its own two bytes.
  len -= 2;
  while (len > 0) {
    int pt;
    if ((res = JpgReadByte(r, &pt))) return res;
    int pq = pt >> 4, tq = pt & 15;
    if (tq > 3 || pq > 1) return AJL_ERR_CORRUPT;
    for (int k = 0; k < 64; ++k) {
      int v;
      if (pq) {
        if ((res = JpgReadWord(r, &v))) return res;
      } else {
        if ((res = JpgReadByte(r, &v))) return res;
      }
      // Values arrive in zig-zag order and are stored at their natural positions.
      d->qraw[tq][jpg_natural_order[k]] = static_cast<uint16_t>(v);
    }
    d->qLoaded[tq] = MTrue;
    // The dequantiser table is rebuilt at once for the current scale.
    JpgDecBuildDequant(d, tq);
    // One Pq/Tq byte plus 64 one-byte or 64 two-byte entries.
    len -= pq ? 129 : 65;
  }
  // The tables must fill the segment exactly; any remainder or overrun is corrupt.
  if (len != 0) return AJL_ERR_CORRUPT;
  d->seenDQT = MTrue;
  return AJL_OK;
}

static MRESULT s_GetDHT(JpgDecoder *d, JpgReader *r) {
  int len;
  MRESULT res = JpgReadWord(r, &len);
  if (res) return res;
  len -= 2;
  // Each table needs at least its class byte and 16 counts; fewer leftover bytes leave len nonzero
  // and fail below.
  while (len >= 17) {
    int tcth;
    uint8_t counts[16], symbols[256];
    if ((res = JpgReadByte(r, &tcth))) return res;
    int tc = tcth >> 4, th = tcth & 15;
    if (tc > 1 || th > 3) return AJL_ERR_CORRUPT;
    int total = 0;
    for (int i = 0; i < 16; ++i) {
      int v;
      if ((res = JpgReadByte(r, &v))) return res;
      counts[i] = static_cast<uint8_t>(v);
      total += v;
    }
    len -= 17;
    // The symbol count must fit both the 256-entry buffer and the bytes left in the segment.
    if (total > 256 || total > len) return AJL_ERR_CORRUPT;
    for (int i = 0; i < total; ++i) {
      int v;
      if ((res = JpgReadByte(r, &v))) return res;
      symbols[i] = static_cast<uint8_t>(v);
    }
    len -= total;
    // The copies are kept only once the table has been built without error.
    if ((res = JpgDecSetHuffTable(d, th, tc, counts, symbols))) return res;
    std::memcpy(d->hufCounts[tc][th], counts, 16);
    std::memcpy(d->hufSymbols[tc][th], symbols, static_cast<size_t>(total));
  }
  if (len != 0) return AJL_ERR_CORRUPT;
  d->seenDHT = MTrue;
  return AJL_OK;
}

void JpgDecSetScanInfo(JpgDecoder *d, JpgScanGeom *g, const int *comps, int ncomp) {
  std::memset(g, 0, sizeof(*g));
  g->ncomp = ncomp;
  for (int i = 0; i < ncomp; ++i) g->comps[i] = comps[i];
  // A single-component scan is not interleaved: one block per MCU on the component's own 8 x 8
  // grid. W = 20 gives 3 MCUs per row but 2 full columns.
  if (ncomp == 1) {
    const JpgComp *cp = &d->comp[comps[0]];
    g->nblocks = 1;
    g->blocks[0].comp = comps[0];
    g->blocks[0].frameBlock = cp->firstBlock;
    g->mcuW = g->mcuH = 8;
    g->mcusPerRow = (cp->W + 7) / 8;
    g->mcuRows = (cp->Hh + 7) / 8;
    g->fullCols = cp->W / 8;
    g->fullRows = cp->Hh / 8;
    if (d->ncomp == 1) {
      g->mcuW = g->mcuH = 8;
    }
    return;
  }
  int n = 0;
  // Interleaved scans list each component's H x V blocks in row order, with pixel offsets inside
  // the MCU and their index in the frame's MCU layout.
  for (int i = 0; i < ncomp; ++i) {
    const JpgComp *cp = &d->comp[comps[i]];
    for (int by = 0; by < cp->V; ++by)
      for (int bx = 0; bx < cp->H; ++bx) {
        JpgScanBlock *b = &g->blocks[n++];
        b->comp = comps[i];
        b->ox = 8 * bx;
        b->oy = 8 * by;
        b->frameBlock = cp->firstBlock + by * cp->H + bx;
      }
  }
  g->nblocks = n;
  g->mcuW = 8 * d->Hmax;
  g->mcuH = 8 * d->Vmax;
  g->mcusPerRow = d->mcusPerRow;
  g->mcuRows = d->mcuRows;
  // Full MCUs lie wholly inside the image; edge MCUs are counted only in mcusPerRow and mcuRows.
  g->fullCols = d->width / g->mcuW;
  g->fullRows = d->height / g->mcuH;
}

static MRESULT s_GetSOS(JpgDecoder *d, JpgReader *r) {
  // A scan before any frame header is corrupt.
  if (!d->seenSOF) return AJL_ERR_CORRUPT;
  int len, ns;
  MRESULT res;
  if ((res = JpgReadWord(r, &len)) || (res = JpgReadByte(r, &ns))) return res;
  // The length must be 6 + 2 bytes per scan component.
  if (ns < 1 || ns > 4 || len != 6 + 2 * ns) return AJL_ERR_CORRUPT;
  int comps[4], td[4], ta[4];
  for (int i = 0; i < ns; ++i) {
    int sel, t;
    if ((res = JpgReadByte(r, &sel)) || (res = JpgReadByte(r, &t))) return res;
    int c = -1;
    for (int k = 0; k < d->ncomp; ++k)
      if (d->comp[k].id == sel) c = k;
    if (c < 0) return AJL_ERR_CORRUPT;
    for (int k = 0; k < i; ++k)
      if (comps[k] == c) return AJL_ERR_CORRUPT;
    comps[i] = c;
    td[i] = t >> 4;
    ta[i] = t & 15;
    // Table numbers must lie below the frame's huffLimit.
    if (td[i] >= d->huffLimit || ta[i] >= d->huffLimit) return AJL_ERR_CORRUPT;
  }
  int Ss, Se, A;
  if ((res = JpgReadByte(r, &Ss)) || (res = JpgReadByte(r, &Se)) || (res = JpgReadByte(r, &A))) return res;
  int Ah = A >> 4, Al = A & 15;
  // Scan parameters against the frame.
  if (d->progressive) {
    // Progressive rules: DC scans have Se = 0, AC scans hold one component, and a refinement
    // lowers Al by exactly one from Ah.
    if (Ss > Se || Se > 63 || Ah > 13 || Al > 13) return AJL_ERR_CORRUPT;
    if (Ss == 0 && Se != 0) return AJL_ERR_CORRUPT;
    if (Ss > 0 && ns != 1) return AJL_ERR_CORRUPT;
    if (Ah != 0 && Al != Ah - 1) return AJL_ERR_CORRUPT;
  } else {
    if (Ss != 0 || Se > 63 || Ah != 0 || Al != 0) return AJL_ERR_CORRUPT;
  }
  // Tables the scan needs must exist.
  for (int i = 0; i < ns; ++i) {
    JpgComp *cp = &d->comp[comps[i]];
    if (!d->qLoaded[cp->tq]) return AJL_ERR_CORRUPT;
    // DC refinement scans need no DC table, and progressive DC scans need no AC table.
    MBool needDC = !d->progressive || (Ss == 0 && Ah == 0);
    MBool needAC = !d->progressive || Ss > 0;
    if (needDC && !d->dcLoaded[td[i]]) return AJL_ERR_CORRUPT;
    if (needAC && !d->acLoaded[ta[i]]) return AJL_ERR_CORRUPT;
    cp->td = td[i];
    cp->ta = ta[i];
  }
  d->seenSOS = MTrue;
  // The reader's per-scan state is reset: spectral range, approximation bits, EOB run and restart
  // counters.
  r->marker = 0;
  r->Ss = Ss;
  r->Se = Se;
  r->Ah = Ah;
  r->Al = Al;
  r->eobrun = 0;
  r->nextRst = 0;
  r->restartInterval = d->restartInterval;
  r->toRestart = d->restartInterval;
  int64_t startBit = JpgReaderBitPos(r);
  JpgScanGeom g;
  JpgDecSetScanInfo(d, &g, comps, ns);
  // A sequential frame whose first scan holds every component is decoded directly (state 1) with
  // predictors zeroed; otherwise the scan is recorded by JpgDecAddScan and header parsing goes on
  // (state 0).
  if (!d->progressive && d->scanMode == 0 && ns == d->ncomp && !d->scans) {
    d->scanStartBit = startBit;
    d->geom = g;
    r->seKeep = Se < jpg_scalese_tbl[d->scale] ? Se : jpg_scalese_tbl[d->scale];
    for (int c = 0; c < d->ncomp; ++c) d->comp[c].pred = 0;
    d->col = d->row = 0;
    d->state = 1;
    return AJL_OK;
  }
  // A sequential frame split over several scans switches to mode 2.
  if (!d->progressive) d->scanMode = 2;
  res = JpgDecAddScan(d, &g, startBit);
  if (res) return res;
  d->state = 0;
  return AJL_OK;
}

MRESULT JpgDecReadHeader(JpgDecoder *d) {
  JpgReader *r = &d->rd;
  JpgReaderAlign(r);
  MRESULT res;
  int m;
  // Anything before SOI is skipped.
  if (!d->seenSOI) {
    do {
      if ((res = s_NextMarker(r, &m))) return res;
    } while (m != 0xD8);
    d->seenSOI = MTrue;
    r->nextRst = 0;
    r->toRestart = 0;
  }
  for (;;) {
    if ((res = s_NextMarker(r, &m))) return res;
    // TEM and stray restart markers between segments are ignored; markers 0x02..0xBF are reserved.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m >= 0x02 && m <= 0xBF) return AJL_ERR_UNSUPPORTED;
    switch (m) {
      case 0xC0:
      case 0xC1:
      case 0xC2:
        if ((res = s_GetSOF(d, r, m))) return res;
        break;
      case 0xC4:
        if ((res = s_GetDHT(d, r))) return res;
        break;
      // DAC (arithmetic coding conditioning) is not supported.
      case 0xCC:
        return AJL_ERR_UNSUPPORTED;
      case 0xD8:
        return AJL_ERR_CORRUPT;
      case 0xD9:
        // EOI ends the image (state 3) only once a frame, quantisers, Huffman tables and a scan
        // have all been seen.
        if (d->seenSOF && d->seenDQT && d->seenDHT && d->seenSOS) {
          // Scans are found by walking to EOI: met only as the marker put after the stream's
          // last byte, the scans that should follow may be missing.
          if (d->scans && r->eof && r->pos >= r->len) d->damage |= AJL_DAMAGE_ENDED;
          d->state = 3;
          return AJL_OK;
        }
        // An early EOI that is the last thing in the input is corrupt; elsewhere the search goes
        // on past it.
        if (r->eof && r->pos >= r->len) return AJL_ERR_CORRUPT;
        break;
      case 0xDA:
        if ((res = s_GetSOS(d, r))) return res;
        // State 1 means the scan is to be decoded now, so control returns to the caller.
        if (d->state == 1) return AJL_OK;
        break;
      case 0xDB:
        if ((res = s_GetDQT(d, r))) return res;
        break;
      case 0xDC:
      // DNL (0xDC) and DRI (0xDD) are both four-byte segments; a nonzero DNL after a scan replaces
      // the height and recomputes every size.
      case 0xDD: {
        int len, v;
        if ((res = JpgReadWord(r, &len))) return res;
        if (len != 4) return AJL_ERR_CORRUPT;
        if ((res = JpgReadWord(r, &v))) return res;
        if (m == 0xDD) {
          d->restartInterval = v;
        } else if (d->seenSOS && v > 0) {
          if (static_cast<int64_t>(d->width) * v > AJL_DEC_MAX_PIXELS) return AJL_ERR_UNSUPPORTED;
          d->height = v;
          s_SetComponentSizes(d);
        }
        break;
      }
      default:
        // Other frame types are noted in scanMode before being refused.
        if ((m >= 0xC3 && m <= 0xCF)) {
          d->scanMode = 3;
          return AJL_ERR_UNSUPPORTED;
        }
        // APPn and COM segments are skipped by their length.
        if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
          int len;
          if ((res = JpgReadWord(r, &len))) return res;
          if (len > 2 && (res = JpgSkipBytes(r, len - 2))) return res;
          break;
        }
        return AJL_ERR_UNSUPPORTED;  // DHP, EXP, JPGn and reserved markers
    }
  }
}

MRESULT JpgDecRestart(JpgDecoder *d, JpgReader *r, int16_t *preds, const JpgScanGeom *g) {
  // The interval's data ends right at the expected restart marker; coded bytes before it, or
  // another restart marker, mean its codes lost their place (the search below resynchronises).
  MLong skipped = r->marker && JpgRealBits(r) >= 8 ? 1 : 0;
  // Bits left in the current byte are dropped; restart markers are byte-aligned.
  JpgReaderAlign(r);
  int m = 0;
  MBool found = MTrue;
  if (!r->marker) {
    if (s_NextMarker(r, &m, &skipped)) found = MFalse;
    else r->marker = m;
  }
  // Skipped data bytes, or a restart marker other than the expected one, mark damage.
  if (skipped || (found && r->marker >= 0xD0 && r->marker <= 0xD7 && r->marker != 0xD0 + r->nextRst))
    d->damage |= AJL_DAMAGE_CORRUPT;
  if (found) {
    for (;;) {
      m = r->marker;
      if (m == 0xD0 + r->nextRst) {
        r->marker = 0;
        break;
      }
      // Markers below 0xC0 cannot end the interval's data, so they are passed over.
      if (m < 0xC0) {  // not a marker that ends the data: skip it
        r->marker = 0;
        if (s_NextMarker(r, &m)) {
          found = MFalse;
          break;
        }
        r->marker = m;
        continue;
      }
      if (m >= 0xD0 && m <= 0xD7) {
        int n = m - 0xD0;
        // RST one or two ahead stays pending for a later restart. Example: nextRst 3 and RST5 is
        // kept.
        if (n == ((r->nextRst + 1) & 7) || n == ((r->nextRst + 2) & 7)) break;  // ahead: keep pending
        // RST one or two behind is dropped and the search continues.
        if (n == ((r->nextRst + 7) & 7) || n == ((r->nextRst + 6) & 7)) {  // behind: look further
          r->marker = 0;
          if (s_NextMarker(r, &m)) {
            found = MFalse;
            break;
          }
          r->marker = m;
          continue;
        }
        // RST three to five away (for example RST4 when nextRst is 0) is consumed as if it were
        // the expected one.
        r->marker = 0;  // far off: take it as the expected one
        break;
      }
      // Other markers such as EOI or SOS stay pending for JpgDecReadHeader.
      break;  // any other marker stays pending
    }
  }
  // The expected restart number advances modulo 8 only when a marker was found.
  if (found) r->nextRst = (r->nextRst + 1) & 7;
  if (preds)
    for (int i = 0; i < g->ncomp; ++i) preds[i] = 0;
  // The countdown to the next restart is reloaded and any EOB run is dropped.
  r->toRestart = r->restartInterval;
  r->eobrun = 0;
  return AJL_OK;
}
