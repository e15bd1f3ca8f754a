// Progressive and multi-scan decoding. Every scan keeps its own reader positioned in its own
// coded data; the image is produced one MCU row at a time by running every scan over that row
// in file order into one row of coefficient blocks, then transforming the row.
#include "jpeg_int.h"

#define JPG_SCAN_WINDOW 512

MRESULT JpgDecAddScan(JpgDecoder *d, const JpgScanGeom *g, int64_t startBit) {
  JpgScan *s = static_cast<JpgScan *>(JpgDecAlloc(d, sizeof(JpgScan)));
  if (!s) return AJL_ERR_NOMEM;
  std::memset(s, 0, sizeof(*s));
  if (d->lastScan) d->lastScan->next = s;
  else d->scans = s;
  d->lastScan = s;
  MRESULT res = JpgReaderInit(d, &s->rd, d->rd.stream, JPG_SCAN_WINDOW, MTrue);
  if (res) return res;
  s->rd.startPos = d->rd.startPos;
  const JpgReader *m = &d->rd;
  for (int i = 0; i < 4; ++i) {
    s->rd.dc[i] = m->dc[i];
    s->rd.ac[i] = m->ac[i];
  }
  s->rd.Ss = m->Ss;
  s->rd.Se = m->Se;
  s->rd.Ah = m->Ah;
  s->rd.Al = m->Al;
  s->rd.restartInterval = m->restartInterval;
  s->rd.toRestart = m->restartInterval;
  s->geom = *g;
  for (int i = 0; i < g->ncomp; ++i) {
    s->td[i] = d->comp[g->comps[i]].td;
    s->ta[i] = d->comp[g->comps[i]].ta;
  }
  s->startBit = startBit;
  s->stop = g->mcusPerRow * g->mcuRows;
  // Components keep the tables the scan header named.
  s->rd.seKeep = 63;
  // The window is loaded at the scan's first MCU, once the header reader is done with the
  // shared stream.
  s->needStart = MTrue;
  return AJL_OK;
}

static void s_ResetScan(JpgScan *s) {
  s->needStart = MTrue;
  s->rd.toRestart = s->rd.restartInterval;
  s->rd.eobrun = 0;
  s->rd.nextRst = 0;
  for (int i = 0; i < 4; ++i) s->pred[i] = 0;
  s->col = s->row = 0;
  s->stop = s->geom.mcusPerRow * s->geom.mcuRows;
}

void JpgDecProgRewind(JpgDecoder *d) {
  for (JpgScan *s = d->scans; s; s = s->next) s_ResetScan(s);
  d->progRow = 0;
  if (d->coefRow)
    std::memset(d->coefRow, 0, static_cast<size_t>(d->mcusPerRow) * d->blocksPerMCU * 64 * sizeof(int16_t));
}

// The scan's data has ended: its reader met a marker that is no restart, with no data bits left,
// and no end-of-band run is pending that needs none.
static MBool s_DataEnded(const JpgReader *r) {
  return r->marker >= 0xC0 && !(r->marker >= 0xD0 && r->marker <= 0xD7) && JpgRealBits(r) <= 0 && r->eobrun == 0;
}

// One MCU of a scan: blocks[] are indexes into the coefficient row.
static void s_ScanMCU(JpgDecoder *d, JpgScan *s, MLong linear, const MLong *blocks) {
  if (linear >= s->stop) return;
  JpgReader *r = &s->rd;
  if (s->needStart) {
    s->needStart = MFalse;
    if (JpgReaderStart(r, s->startBit >> 3)) {
      s->stop = 0;  // a scan that cannot be read contributes nothing
      return;
    }
  }
  const JpgScanGeom *g = &s->geom;
  if (r->restartInterval) {
    if (r->toRestart == 0) JpgDecRestart(d, r, s->pred, g);
    r->toRestart--;
  }
  if (s_DataEnded(r)) {
    // Nothing more comes from this scan: it stops contributing here.
    s->stop = linear;
    if (!d->progressive) s->dataEnded = MTrue;
    JpgDecNoteStop(d, r);
    return;
  }
  const MLong rowBlocks = d->mcusPerRow * d->blocksPerMCU;
  for (int b = 0; b < g->nblocks; ++b) {
    if (blocks[b] < 0 || blocks[b] >= rowBlocks) continue;
    int16_t *coef = d->coefRow + blocks[b] * 64;
    const JpgScanBlock *blk = &g->blocks[b];
    int si = 0;
    for (int i = 0; i < g->ncomp; ++i)
      if (g->comps[i] == blk->comp) si = i;
    MRESULT res;
    if (!d->progressive) {
      JpgClearBlock(coef);
      int last;
      MBool broken;
      res = JpgDecBlock(r, coef, &s->pred[si], r->dc[s->td[si]], r->ac[s->ta[si]], &last, &broken);
      if (!res && broken && r->marker == 0xD9) res = AJL_ERR_CORRUPT;
    } else if (r->Ss == 0) {
      res = r->Ah == 0 ? JpgDecBlockDCFirst(r, coef, &s->pred[si], r->dc[s->td[si]]) : JpgDecBlockDCRefine(r, coef);
    } else {
      res = r->Ah == 0 ? JpgDecBlockACFirst(r, coef, r->ac[s->ta[si]]) : JpgDecBlockACRefine(r, coef, r->ac[s->ta[si]]);
    }
    if (res) {
      s->stop = linear;
      s->dataEnded = MTrue;
      if (r->marker == 0xD9) JpgDecNoteStop(d, r);
      else d->damage |= AJL_DAMAGE_CORRUPT;
      return;
    }
  }
  // After the scan's last MCU its data is done: coded bytes left before the next marker mean the
  // codes lost their place.
  if (linear + 1 == static_cast<int64_t>(g->mcusPerRow) * g->mcuRows && JpgReaderLeftover(r, JPG_SCAN_SLACK) > JPG_SCAN_SLACK)
    d->damage |= AJL_DAMAGE_CORRUPT;
}

// The scans that run at the current scale (1/8 decodes DC scans only).
static MBool s_Runs(const JpgDecoder *d, const JpgScan *s) {
  return !(d->progressive && d->scale == 3 && s->rd.Ss > 0);
}

MBool JpgDecProgRowHasData(const JpgDecoder *d, MLong mcuRow) {
  for (const JpgScan *s = d->scans; s; s = s->next) {
    if (!s_Runs(d, s)) continue;
    const JpgScanGeom *g = &s->geom;
    const MLong firstRow = g->ncomp > 1 ? mcuRow : mcuRow * d->comp[g->comps[0]].V;
    if (firstRow >= g->mcuRows) continue;
    if (static_cast<int64_t>(firstRow) * g->mcusPerRow < s->stop) return MTrue;
  }
  return MFalse;
}

MRESULT JpgDecProgSeekRow(JpgDecoder *d, MLong mcuRow) {
  if (mcuRow < d->progRow) JpgDecProgRewind(d);
  while (d->progRow < mcuRow && d->progRow < d->mcuRows) {
    JpgDecProgRow(d, d->progRow);
    const MBool data = JpgDecProgRowHasData(d, d->progRow);
    std::memset(d->coefRow, 0, static_cast<size_t>(d->mcusPerRow) * d->blocksPerMCU * 64 * sizeof(int16_t));
    d->progRow++;
    if (!data) return AJL_ERR_DATA_END;
  }
  return AJL_OK;
}

MRESULT JpgDecProgRow(JpgDecoder *d, MLong mcuRow) {
  const int bpm = d->blocksPerMCU;
  for (JpgScan *s = d->scans; s; s = s->next) {
    const JpgScanGeom *g = &s->geom;
    if (!s_Runs(d, s)) continue;  // 1/8: DC scans only
    if (!d->progressive) s->rd.seKeep = jpg_scalese_tbl[d->scale];
    MLong blocks[48];
    if (g->ncomp > 1) {
      if (s->row != mcuRow) continue;
      for (MLong col = 0; col < g->mcusPerRow; ++col) {
        for (int b = 0; b < g->nblocks; ++b) blocks[b] = col * bpm + g->blocks[b].frameBlock;
        s_ScanMCU(d, s, static_cast<int64_t>(mcuRow) * g->mcusPerRow + col, blocks);
      }
      s->row = mcuRow + 1;
    } else {
      const JpgComp *c = &d->comp[g->comps[0]];
      MLong first = mcuRow * c->V, end = first + c->V;
      if (end > g->mcuRows) end = g->mcuRows;
      if (s->row != first) continue;
      for (MLong by = first; by < end; ++by) {
        for (MLong bx = 0; bx < g->mcusPerRow; ++bx) {
          blocks[0] = (bx / c->H) * bpm + c->firstBlock + (by - first) * c->H + (bx % c->H);
          s_ScanMCU(d, s, by * g->mcusPerRow + bx, blocks);
        }
      }
      s->row = end;
    }
  }
  return AJL_OK;
}

void JpgDecProgOutRow(JpgDecoder *d, MLong mcuRow, MLong bandRow, MLong firstCol, MLong ncols) {
  const int bpm = d->blocksPerMCU;
  for (MLong col = firstCol; col < firstCol + ncols; ++col) {
    int b = 0;
    for (int ci = 0; ci < d->ncomp; ++ci) {
      const JpgComp *c = &d->comp[ci];
      for (int y = 0; y < c->V; ++y)
        for (int x = 0; x < c->H; ++x, ++b) {
          int16_t *coef = d->coefRow + (col * bpm + b) * 64;
          JpgDecOutputBlock(d, ci, (col * c->H + x) * 8, (mcuRow * c->V + y) * 8, bandRow * 8 * c->V, coef, 63,
                            MFalse);
        }
    }
  }
  // Blocks of columns not written out are cleared for the next row.
  size_t blockBytes = static_cast<size_t>(bpm) * 64 * sizeof(int16_t);
  if (firstCol > 0) std::memset(d->coefRow, 0, static_cast<size_t>(firstCol) * blockBytes);
  if (firstCol + ncols < d->mcusPerRow)
    std::memset(d->coefRow + (firstCol + ncols) * bpm * 64, 0,
                static_cast<size_t>(d->mcusPerRow - firstCol - ncols) * blockBytes);
}

static void s_OutCoef(JpgDecoder *d, MLong col, MLong relRow, const AjlJpgMCUOutput *out, MLong ncols) {
  const int bpm = d->blocksPerMCU;
  int16_t *dst = reinterpret_cast<int16_t *>(out->ppPlane[0]);
  for (MLong i = 0; i < ncols; ++i) {
    std::memcpy(dst + ((col + i) * bpm) * 64 + relRow * out->plPitch[0], d->coefRow + (col + i) * bpm * 64,
                static_cast<size_t>(bpm) * 64 * sizeof(int16_t));
  }
  std::memset(d->coefRow, 0, static_cast<size_t>(d->mcusPerRow) * bpm * 64 * sizeof(int16_t));
}

MRESULT JpgDecPDataLayer(JpgDecoder *d, AjlJpgMCURequest *req, const AjlJpgMCUOutput *out) {
  if (req->lMode != 1 && req->lMode != 2) return AJL_ERR_UNSUPPORTED;
  if (d->state != 4) {
    JpgDecProgRewind(d);
    d->state = 4;
  }
  MRESULT res = JpgDecProgSeekRow(d, req->lRow);
  if (res) return res;
  MLong left = req->lCount, col = req->lColumn;
  const MLong bandRow = req->lRow;
  while (left > 0 && d->progRow < d->mcuRows) {
    JpgDecProgRow(d, d->progRow);
    if (!JpgDecProgRowHasData(d, d->progRow)) {
      std::memset(d->coefRow, 0, static_cast<size_t>(d->mcusPerRow) * d->blocksPerMCU * 64 * sizeof(int16_t));
      return AJL_ERR_DATA_END;  // the data ended: no row of fill
    }
    MLong n = d->mcusPerRow - col;
    if (n > left) n = left;
    if (req->lMode == 1) s_OutCoef(d, col, d->progRow - bandRow, out, n);
    else JpgDecProgOutRow(d, d->progRow, bandRow, col, n);
    left -= n;
    col = 0;
    d->progRow++;
  }
  return AJL_OK;
}
