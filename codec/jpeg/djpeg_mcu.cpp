// MCU output, the image driver and the MCU index of sequential images.
#include "jpeg_int.h"

// Stores the row limit and gives each component the number of output rows the caller may receive.
// With no limit, or a limit at or past the image height, bandH stays at outH.
void JpgDecSetRowLimit(JpgDecoder *d, MLong rowLimit) {
  d->rowLimit = rowLimit;
  const int s = d->scale;
  for (int ci = 0; ci < d->ncomp; ++ci) {
    JpgComp *c = &d->comp[ci];
    c->bandH = c->outH;
    if (rowLimit > 0 && rowLimit < d->height) {
      // This is the component's share of rowLimit, rounded up at the output scale. With rowLimit
      // 100, V 1, Vmax 2 and s 1: 100*1/2 = 50, then (50+1)>>1 = 25 rows. The division by Vmax
      // truncates before the scale rounding is applied.
      const MLong lim = static_cast<MLong>((static_cast<int64_t>(rowLimit) * c->V / d->Vmax + (1 << s) - 1) >> s);
      if (lim < c->bandH) c->bandH = lim;
    }
  }
}

// Inlined into the MCU loop, where it runs once per block. S is the scale when the caller knows
// it (the full-size decode's branches then fold away), -1 to read it from the decoder.
template <int S = -1>
static inline __attribute__((always_inline)) void s_OutputBlock(JpgDecoder *d, int ci, MLong bx, MLong by,
                                                                MLong bandY, int16_t *coef, int last, MBool grey) {
  JpgComp *c = &d->comp[ci];
  const int s = S >= 0 ? S : d->scale;
  // Side of the output block: 8, 4, 2 or 1 samples for scale 0 to 3.
  const int n = 8 >> s;
  MLong sx = bx >> s, sy = by >> s;
  // Never past the rows of the band the caller was granted.
  const MLong outH = d->rowLimit > 0 ? c->bandH : c->outH;
  // A block that starts outside the plane, or has no plane to go to, is cleared and writes
  // nothing.
  if (sx >= c->outW || sy >= outH || !c->plane) {
    JpgClearBlock(coef);
    return;
  }
  // The plane holds only the current band, so the row is taken relative to the band's top. bandY
  // is in unscaled samples like by.
  MByte *dst = c->plane + (sy - (bandY >> s)) * c->pitch + sx;
  MLong w = c->outW - sx, h = outH - sy;
  const JpgIdctFn idct = S == 0 ? JpgDQIDCT8 : jpg_idct_tbl[s];
  const int32_t *dq = d->dq[c->tq];
  // The whole n×n block fits, so it is transformed straight into the plane.
  if (w >= n && h >= n) {
    // At 1/8 only one sample is produced. A grey block at 1/8 falls through to the memset branch,
    // which writes that single sample as 128.
    if (s == 3 && !grey) {
      *dst = JpgIdct1Sample(coef, dq, last);
    } else if (grey) {
      // Grey blocks, which are the broken ones, are filled with mid-grey 128 instead of being
      // transformed.
      JpgClearBlock(coef);
      for (int y = 0; y < n; ++y) std::memset(dst + y * c->pitch, 128, static_cast<size_t>(n));
    } else if (s <= 1 && last > 0 && d->dqFast[c->tq]) {
      (s == 1 ? jpg_idct4_fast : d->dqNarrow[c->tq] ? jpg_idct8_narrow : jpg_idct8_fast)(dst, coef, c->pitch, dq);
    } else {
      idct(dst, coef, c->pitch, dq, last);
    }
    return;
  }
  // An edge block is clipped. For example, outW 13, sx 8 and n 8 give w = 5.
  if (w > n) w = n;
  if (h > n) h = n;
  // The clipped block is transformed into the 8-pitch scratch buffer d->edge, and then only its
  // w×h corner is copied.
  MByte *tmp = d->edge;
  if (grey) {
    JpgClearBlock(coef);
    std::memset(tmp, 128, 64);
  } else {
    idct(tmp, coef, 8, dq, last);
  }
  for (MLong y = 0; y < h; ++y) std::memcpy(dst + y * c->pitch, tmp + y * 8, static_cast<size_t>(w));
}

// Non-template entry that reads the scale from the decoder. JpgDecProgOutRow calls it for every
// block.
void JpgDecOutputBlock(JpgDecoder *d, int ci, MLong bx, MLong by, MLong bandY, int16_t *coef, int last,
                       MBool grey) {
  s_OutputBlock(d, ci, bx, by, bandY, coef, last, grey);
}

// A scaled decode's block a and the block b to its right, both whole inside the plane,
// through the paired transform at 1/2 (only blocks with AC terms) and 1/4, side by side at 1/8;
// false leaves them to s_OutputBlock.
static inline bool s_OutputPair(JpgDecoder *d, int ci, MLong bx, MLong by, MLong bandY, const JpgBlockJob &a,
                                const JpgBlockJob &b) {
  JpgComp *c = &d->comp[ci];
  const int s = d->scale, n = 8 >> s;
  // A pair is refused if either block is broken or the plane is missing. Below 1/8 it is also
  // refused if the table is not fast. At 1/8 no table check is needed, since only single samples
  // are written.
  if (a.broken || b.broken || (s < 3 && !d->dqFast[c->tq]) || !c->plane) return false;
  // At 1/2 the paired kernel needs AC terms in both blocks.
  if (s == 1 && (a.last <= 0 || b.last <= 0)) return false;
  const MLong sx = bx >> s, sy = by >> s;
  const MLong outH = d->rowLimit > 0 ? c->bandH : c->outH;
  // Both blocks must lie whole inside the plane, which spans 2n columns and n rows. At s=2, n is
  // 2, so sx+4 must not exceed outW.
  if (sx + 2 * n > c->outW || sy + n > outH) return false;
  MByte *dst = c->plane + (sy - (bandY >> s)) * c->pitch + sx;
  const int32_t *dq = d->dq[c->tq];
  if (s == 3) {
    dst[0] = JpgIdct1Sample(a.coef, dq, a.last);
    dst[1] = JpgIdct1Sample(b.coef, dq, b.last);
  } else {
    (s == 1 ? jpg_idct4_pair : jpg_idct2_pair)(dst, a.coef, b.coef, c->pitch, dq);
  }
  return true;
}

// Where a full-size block with AC terms goes when the paired transform can take it: whole inside
// its plane, not cut short, over a table the lanes take. Null otherwise.
static inline MByte *s_PairDest(JpgDecoder *d, const JpgComp *c, MLong bx, MLong by, MLong bandY,
                                const JpgBlockJob &job) {
  // Broken blocks, DC-only blocks, a missing plane or a table without fast lanes all refuse
  // pairing.
  if (job.broken || job.last <= 0 || !c->plane || !d->dqFast[c->tq]) return nullptr;
  const MLong outH = d->rowLimit > 0 ? c->bandH : c->outH;
  // At full size, block coordinates are sample coordinates, so no shift is applied here.
  if (bx + 8 > c->outW || by + 8 > outH) return nullptr;
  return c->plane + (by - bandY) * c->pitch + bx;
}

// A full-size decode's block a and the next block b of the MCU (any components, the same table)
// through the paired transform; false leaves them to s_OutputBlock.
static inline bool s_OutputPair8(JpgDecoder *d, const JpgScanBlock *blk, MLong col, MLong row, MLong bandRow,
                                 const JpgBlockJob &a, const JpgBlockJob &b) {
  JpgComp *ca = &d->comp[blk[0].comp], *cb = &d->comp[blk[1].comp];
  // The paired kernel takes a single dequantisation table, so both blocks must share tq.
  if (ca->tq != cb->tq) return false;
  // Positions are computed the same way as in JpgDecMCU's interleaved case: column and row in MCU
  // units times 8·H or 8·V, plus the block's offset inside the MCU.
  MByte *da = s_PairDest(d, ca, col * 8 * ca->H + blk[0].ox, row * 8 * ca->V + blk[0].oy, bandRow * 8 * ca->V, a);
  if (!da) return false;
  MByte *db = s_PairDest(d, cb, col * 8 * cb->H + blk[1].ox, row * 8 * cb->V + blk[1].oy, bandRow * 8 * cb->V, b);
  if (!db) return false;
  (d->dqNarrow[ca->tq] ? jpg_idct8_pair_narrow : jpg_idct8_pair)(da, ca->pitch, db, cb->pitch, a.coef, b.coef,
                                                                 d->dq[ca->tq]);
  return true;
}

// One MCU of the sequential scan. mode 0 skips (bits and predictors only), 1 writes
// coefficients, 2 writes samples.
MRESULT JpgDecMCU(JpgDecoder *d, MLong col, MLong row, MLong bandRow, int mode, int16_t *coefOut,
                  MLong coefPitch) {
  JpgReader *r = &d->rd;
  const JpgScanGeom *g = &d->geom;
  // When the countdown hits zero before this MCU, the restart marker is handled first and every DC
  // predictor returns to zero. The countdown is then decremented for this MCU.
  if (r->restartInterval) {
    if (r->toRestart == 0) {
      MRESULT res = JpgDecRestart(d, r, nullptr, g);
      if (res) return res;
      for (int c = 0; c < d->ncomp; ++c) d->comp[c].pred = 0;
    }
    r->toRestart--;
  }
  // The blocks go through the block decoder in groups (the bit cache stays in registers from one
  // to the next), then out one after the other.
  for (int b0 = 0; b0 < g->nblocks; b0 += JPG_WORK_BLOCKS) {
    // m is the size of this group: JPG_WORK_BLOCKS, or whatever remains of the MCU's blocks.
    const int m = g->nblocks - b0 < JPG_WORK_BLOCKS ? g->nblocks - b0 : JPG_WORK_BLOCKS;
    JpgBlockJob jobs[JPG_WORK_BLOCKS];
    for (int i = 0; i < m; ++i) {
      const int b = b0 + i;
      JpgComp *c = &d->comp[g->blocks[b].comp];
      // Modes 0 and 2 reuse the decoder's work slots. Mode 1 writes into the caller's array: block
      // col*blocksPerMCU+b of the row, with coefPitch counted in int16 units per MCU row inside
      // the band.
      int16_t *coef = d->work + 64 * i;
      if (mode == 1) {
        coef = coefOut + (static_cast<int64_t>(col) * d->blocksPerMCU + b) * 64 +
               static_cast<int64_t>(row - bandRow) * coefPitch;
        JpgClearBlock(coef);
      }
      // Each job points at its block buffer, its component's DC predictor and the component's DC
      // and AC tables.
      jobs[i] = {coef, &c->pred, r->dc[c->td], r->ac[c->ta], 0, MFalse};
    }
    MRESULT res;
    // JpgDecBlocks reports how many jobs it finished and leaves any error in res. Only the first
    // done jobs are output.
    const int done = JpgDecBlocks(r, jobs, m, &res);
    for (int i = 0; i < done; ++i) {
      const JpgBlockJob &job = jobs[i];
      const JpgScanBlock *blk = &g->blocks[b0 + i];
      JpgComp *c = &d->comp[blk->comp];
      // Decoding stops either when the last finished block carries an error, or when a block was
      // cut short by the end-of-image marker 0xD9. An error marks the image corrupt and is
      // returned. An end of image is noted and returned as AJL_ERR_DATA_END.
      if ((i == done - 1 && res) || (job.broken && r->marker == 0xD9)) {
        if (mode != 1) JpgClearBlock(job.coef);
        if (res) d->damage |= AJL_DAMAGE_CORRUPT;
        else JpgDecNoteStop(d, r);
        return res ? res : AJL_ERR_DATA_END;
      }
      // Another marker cut the block short: the blocks up to the next restart stay grey.
      if (job.broken) d->damage |= AJL_DAMAGE_CORRUPT;
      // In skip mode the work slot is cleared so the next MCU starts from zeros.
      if (mode == 0) {
        JpgClearBlock(job.coef);
      } else if (mode == 2) {
        MLong bx, by, bandY;
        // A single-component scan has one block per MCU, so H, V and block offsets play no part.
        if (g->ncomp == 1) {
          bx = col * 8;
          by = row * 8;
          bandY = bandRow * 8;
        } else {
          bx = col * 8 * c->H + blk->ox;
          by = row * 8 * c->V + blk->oy;
          bandY = bandRow * 8 * c->V;
          // At full size two blocks go out together where the paired transform is at hand.
          if (d->scale == 0 && jpg_idct8_pair && i + 1 < done && !(i + 1 == done - 1 && res) &&
              s_OutputPair8(d, blk, col, row, bandRow, job, jobs[i + 1])) {
            // The partner block was written by the pair, so it is stepped over.
            ++i;
            continue;
          }
          // In a scaled decode two blocks side by side of one component go out together.
          if (d->scale > 0 && i + 1 < done && !(i + 1 == done - 1 && res)) {
            const JpgScanBlock *next = blk + 1;
            if (next->comp == blk->comp && next->oy == blk->oy && next->ox == blk->ox + 8 &&
                s_OutputPair(d, blk->comp, bx, by, bandY, job, jobs[i + 1])) {
              ++i;
              continue;
            }
          }
        }
        // The full-size path uses the S=0 instance. A broken block goes out as grey.
        if (d->scale == 0) s_OutputBlock<0>(d, blk->comp, bx, by, bandY, job.coef, job.last, job.broken);
        else s_OutputBlock(d, blk->comp, bx, by, bandY, job.coef, job.last, job.broken);
      }
    }
  }
  // After the scan's last MCU the next marker follows its data; coded bytes left over in between
  // mean the codes lost their place somewhere before.
  if (col == g->mcusPerRow - 1 && row == g->mcuRows - 1 && JpgReaderLeftover(r, JPG_SCAN_SLACK) > JPG_SCAN_SLACK)
    d->damage |= AJL_DAMAGE_CORRUPT;
  return AJL_OK;
}

// Reports 100*done/total percent to the callback; for example, done 3 of total 4 gives 75. A
// nonzero return from the callback stops decoding.
static MRESULT s_Progress(JpgDecoder *d, MLong done, MLong total) {
  if (d->progress && total > 0 && d->progress(static_cast<MLong>(100LL * done / total), d->progressUser))
    return AJL_ERR_STOPPED;
  return AJL_OK;
}

// State machine. 0 reads headers, 1 moves to 2, 2 decodes sequential MCU rows, 3 is finished, and
// 4 outputs multi-scan images row by row. The loop runs until a state returns.
MRESULT JpgDecImage(JpgDecoder *d, MLong lines) {
  for (;;) {
    switch (d->state) {
      case 0: {
        // Once the one sequential scan has been seen, returning to state 0 means the image is
        // done.
        if (d->seenSOS && d->scanMode == 0) {  // the single scan is complete
          d->state = 3;
          break;
        }
        MRESULT res = JpgDecReadHeader(d);
        if (res) return res;
        // A header read that succeeds but leaves the state at 0 is treated as corrupt.
        if (d->state == 0) return AJL_ERR_CORRUPT;
        break;
      }
      case 1:
        d->state = 2;
        break;
      case 2: {
        const JpgScanGeom *g = &d->geom;
        // Lines are rounded up to whole MCU rows. For example, 20 lines with mcuH 16 give R = 2.
        MLong R = (lines + g->mcuH - 1) / g->mcuH;
        // Output rows are placed relative to the band that starts at this call's first row.
        MLong bandRow = d->row;
        MLong done = 0;
        int mode = d->handler;
        while (done < R) {
          // The index entry is recorded before the MCU is decoded, so it holds that MCU's start
          // position and predictors.
          JpgDecIdxUpdate(d);
          MRESULT res = JpgDecMCU(d, d->col, d->row, bandRow, mode, nullptr, 0);
          if (res) return res;
          if (++d->col == g->mcusPerRow) {
            d->col = 0;
            d->row++;
            done++;
            // After the bottom row the state goes back to 0, which the next call turns into 3.
            if (d->row >= g->mcuRows) {
              d->state = 0;
              return s_Progress(d, done, R);
            }
            if ((res = s_Progress(d, done, R))) return res;
          }
        }
        return AJL_OK;
      }
      case 3:
        return AJL_OK;
      case 4: {
        // In state 4 an MCU row is 8·Vmax lines, so lines are rounded up to that.
        MLong R = (lines + 8 * d->Vmax - 1) / (8 * d->Vmax);
        MLong bandRow = d->progRow;
        for (MLong i = 0; i < R && d->progRow < d->mcuRows; ++i) {
          MRESULT res = JpgDecProgRow(d, d->progRow);
          if (res) return res;
          // A row that no running scan reaches ends the output. The coefficient row is cleared and
          // nothing is written for it.
          if (!JpgDecProgRowHasData(d, d->progRow)) {
            // The data ended before this row: no rows of fill from here to the bottom.
            std::memset(d->coefRow, 0,
                        static_cast<size_t>(d->mcusPerRow) * d->blocksPerMCU * 64 * sizeof(int16_t));
            return AJL_ERR_DATA_END;
          }
          JpgDecProgOutRow(d, d->progRow, bandRow, 0, d->mcusPerRow);
          d->progRow++;
          // Sequential scans hold whole blocks: one whose data ended leaves holes, which is
          // reported. A progressive scan that ended only leaves the image less refined.
          if (!d->progressive)
            for (JpgScan *s = d->scans; s; s = s->next)
              if (s->dataEnded) return AJL_ERR_DATA_END;
          if ((res = s_Progress(d, i, R))) return res;
        }
        return AJL_OK;
      }
      default:
        return AJL_ERR_CORRUPT;
    }
  }
}

// ---- MCU index ----

static inline uint32_t s_Rd32(const MByte *p) {
  // Reads 32 bits little-endian; s_Wr32 writes them the same way.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
static inline void s_Wr32(MByte *p, uint32_t v) {
  p[0] = static_cast<MByte>(v);
  p[1] = static_cast<MByte>(v >> 8);
  p[2] = static_cast<MByte>(v >> 16);
  p[3] = static_cast<MByte>(v >> 24);
}

// E is the number of entries per MCU row, ceil(mcusPerRow/N), and T = E·mcuRows. The size is a
// 16-byte header, plus 4 bytes of bit position per entry, plus 2 bytes of DC predictor per
// component per entry. For example, 100 MCUs, N 8, 50 rows and 3 components give E 13, T 650 and
// 16+2600+3900 = 6516 bytes. The reported T is capped at 0x7FFFFFFF.
static int64_t s_IndexSize(const JpgDecoder *d, MLong N, MLong *pE, MLong *pT) {
  MLong E = static_cast<MLong>((static_cast<int64_t>(d->mcusPerRow) + N - 1) / N);
  int64_t T = static_cast<int64_t>(E) * d->mcuRows;
  if (pE) *pE = E;
  if (pT) *pT = static_cast<MLong>(T > 0x7FFFFFFF ? 0x7FFFFFFF : T);
  return 16 + 4 * T + 2 * T * d->ncomp;
}

void JpgDecFreeIndex(JpgDecoder *d, JpgIndex *idx) {
  if (!idx) return;
  JpgDecFree(d, idx->buf);
  JpgDecFree(d, idx);
}

// Builds an empty index in place, or creates one, with group width N clamped to at least 1. The
// header holds magic, N, T and T·ncomp.
MRESULT JpgDecCreateIndex(JpgDecoder *d, JpgIndex **pidx, MLong N) {
  if (N < 1) N = 1;
  MLong E, T;
  int64_t size = s_IndexSize(d, N, &E, &T);
  if (size > 0x7FFFFFF0) return AJL_ERR_NOMEM;
  JpgIndex *idx = *pidx;
  if (!idx) {
    idx = static_cast<JpgIndex *>(JpgDecAlloc(d, sizeof(JpgIndex)));
    if (!idx) return AJL_ERR_NOMEM;
    std::memset(idx, 0, sizeof(*idx));
    *pidx = idx;
  }
  // An existing buffer is kept only if its size matches. Either way it is zeroed, and zero means
  // an unfilled entry.
  if (idx->buf && idx->size != size) {
    JpgDecFree(d, idx->buf);
    idx->buf = nullptr;
  }
  if (!idx->buf) {
    idx->buf = static_cast<MByte *>(JpgDecAlloc(d, static_cast<MLong>(size)));
    if (!idx->buf) return AJL_ERR_NOMEM;
  }
  std::memset(idx->buf, 0, static_cast<size_t>(size));
  idx->size = static_cast<MLong>(size);
  idx->N = N;
  idx->E = E;
  idx->T = T;
  // empty counts the entries still unfilled. When it reaches 0, JpgDecIdxUpdate stops recording.
  idx->empty = T;
  idx->base = 0;
  s_Wr32(idx->buf, AJL_MCU_INDEX_MAGIC);
  s_Wr32(idx->buf + 4, static_cast<uint32_t>(N));
  s_Wr32(idx->buf + 8, static_cast<uint32_t>(T));
  s_Wr32(idx->buf + 12, static_cast<uint32_t>(T * d->ncomp));
  return AJL_OK;
}

void JpgDecIdxUpdate(JpgDecoder *d) {
  // The fine index, when present, takes the entries instead of the coarse one.
  JpgIndex *idx = d->fine ? d->fine : d->index;
  if (!idx || idx->empty <= 0) return;
  // Entry e covers N columns of one MCU row. The first MCU of the group to be decoded fills it,
  // and later ones see a nonzero slot and leave it alone.
  MLong e = d->row * idx->E + d->col / idx->N;
  if (e < 0 || e >= idx->T) return;
  MByte *entry = idx->buf + 16 + 4 * e;
  if (s_Rd32(entry) != 0) return;
  int64_t pos = JpgReaderBitPos(&d->rd);
  // Position 0 could not be told apart from an empty slot, and positions beyond 32 bits do not
  // fit, so neither is stored.
  if (pos <= 0 || pos > 0xFFFFFFFFLL) return;
  s_Wr32(entry, static_cast<uint32_t>(pos));
  // The predictor area follows all T positions, with ncomp 16-bit little-endian values per entry.
  MByte *dc = idx->buf + 16 + 4 * idx->T + 2 * (static_cast<int64_t>(e) * d->ncomp);
  for (int c = 0; c < d->ncomp; ++c) {
    uint16_t v = static_cast<uint16_t>(d->comp[c].pred);
    dc[2 * c] = static_cast<MByte>(v);
    dc[2 * c + 1] = static_cast<MByte>(v >> 8);
  }
  idx->empty--;
}

// Chooses a group width so the index fits in the given bytes, and applies only to single-scan
// images. per is the cost of one entry per MCU row over all rows, ignoring the header. For
// example, 10000 bytes, 3 components and 50 rows give per 500 and P 20; with 100 MCUs per row, N =
// 5.
MRESULT JpgDecSetIndexByMemorySize(JpgDecoder *d, MLong bytes) {
  if (d->scanMode != 0) return AJL_OK;
  int64_t per = static_cast<int64_t>(2) * (d->ncomp + 2) * d->mcuRows;
  int64_t P = bytes > 0 ? bytes / per : 0;
  if (P < 1) P = 1;
  MLong N = static_cast<MLong>(d->mcusPerRow / P);
  if (N < 1) N = 1;
  if (!d->index) return JpgDecCreateIndex(d, &d->index, N);
  // A full coarse index is kept. A finer request then builds the separate fine index, unless one
  // of that width already exists.
  if (d->index->empty == 0) {
    if (d->index->N <= N) return AJL_OK;
    if (d->fine && d->fine->N == N) return AJL_OK;
    return JpgDecCreateIndex(d, &d->fine, N);
  }
  // A coarse index still being filled with another width is rebuilt, and its partial entries are
  // lost.
  if (d->index->N != N) return JpgDecCreateIndex(d, &d->index, N);
  return AJL_OK;
}

MRESULT JpgDecSetIndexInfo(JpgDecoder *d, MLong size, const MByte *buf) {
  if (!buf) return AJL_ERR_PARAM;
  if (d->scanMode != 0) return AJL_ERR_UNSUPPORTED;
  // A loaded index must carry the magic and match the size, entry count and predictor count this
  // image's geometry gives for its N.
  if (size < 20 || s_Rd32(buf) != AJL_MCU_INDEX_MAGIC) return AJL_ERR_UNSUPPORTED;
  uint32_t N = s_Rd32(buf + 4);
  if (N < 1 || N > 0x7FFFFFFF) return AJL_ERR_UNSUPPORTED;
  MLong T;
  int64_t want = s_IndexSize(d, static_cast<MLong>(N), nullptr, &T);
  if (want != size || s_Rd32(buf + 8) != static_cast<uint32_t>(T) ||
      s_Rd32(buf + 12) != static_cast<uint32_t>(T) * static_cast<uint32_t>(d->ncomp))
    return AJL_ERR_UNSUPPORTED;
  MRESULT res = JpgDecCreateIndex(d, &d->index, static_cast<MLong>(N));
  if (res) return res;
  std::memcpy(d->index->buf, buf, static_cast<size_t>(size));
  d->index->empty = 0;
  // base shifts the stored positions so that the first entry, the scan's first MCU, maps to this
  // stream's scan start.
  d->index->base = d->scanStartBit - static_cast<int64_t>(s_Rd32(buf + 16));
  // Any fine index is freed, so lookups go through the loaded one only.
  if (d->fine) {
    JpgDecFreeIndex(d, d->fine);
    d->fine = nullptr;
  }
  return AJL_OK;
}

// Jumps to the start of the group that holds column x of row y. The component predictors are
// restored, col is set to the group's first column and the reader is set to the bit. It fails on
// an empty entry or a negative bit.
static MBool s_IndexEntry(JpgDecoder *d, JpgIndex *idx, MLong x, MLong y) {
  if (!idx) return MFalse;
  MLong e = y * idx->E + x / idx->N;
  if (e < 0 || e >= idx->T) return MFalse;
  uint32_t pos = s_Rd32(idx->buf + 16 + 4 * e);
  if (pos == 0) return MFalse;
  int64_t bit = static_cast<int64_t>(pos) + idx->base;
  if (bit < 0) return MFalse;
  const MByte *dc = idx->buf + 16 + 4 * idx->T + 2 * (static_cast<int64_t>(e) * d->ncomp);
  for (int c = 0; c < d->ncomp; ++c) d->comp[c].pred = static_cast<int16_t>(dc[2 * c] | dc[2 * c + 1] << 8);
  d->col = idx->N * (x / idx->N);
  d->row = y;
  JpgReaderResetBits(&d->rd, bit);
  return MTrue;
}

MRESULT JpgDecSeekMCU(JpgDecoder *d, MLong x, MLong y) {
  JpgReader *r = &d->rd;
  // Seeking enters the decode state. Coming from state 0 or 3, the position is set to -1 so the
  // code below must use the index or rewind.
  if (d->state == 1 || d->state == 0 || d->state == 3) {
    if (d->state != 1) {  // the scan was left: start it again
      d->col = d->row = -1;
    }
    d->state = 2;
  }
  MBool moved = MFalse;
  if (x != d->col || y != d->row) {
    moved = s_IndexEntry(d, d->fine, x, y) || s_IndexEntry(d, d->index, x, y);
    if (!moved) {
      int64_t target = static_cast<int64_t>(y) * d->mcusPerRow + x;
      int64_t cur = static_cast<int64_t>(d->row) * d->mcusPerRow + d->col;
      // Without an index hit, the scan is rewound only when the position is invalid or the target
      // lies behind. Forward targets decode on from where the reader is.
      if (d->row < 0 || target < cur) {
        MRESULT res = JpgReaderResetBits(r, d->scanStartBit);
        if (res) return res;
        for (int c = 0; c < d->ncomp; ++c) d->comp[c].pred = 0;
        d->col = d->row = 0;
      }
    }
  }
  // Restart counters are rebuilt from the linear MCU number L. With RI 4 and L 6: nextRst
  // ((5)/4)&7 = 1 and toRestart 2. With L 4, toRestart is 0, so JpgDecMCU handles the restart
  // before MCU 4.
  if (r->restartInterval) {
    int64_t L = static_cast<int64_t>(d->row) * d->mcusPerRow + d->col;
    MLong RI = r->restartInterval;
    r->nextRst = L > 0 ? static_cast<int>(((L - 1) / RI) & 7) : 0;
    r->toRestart = (L % RI) > 0 ? static_cast<MLong>(RI - L % RI) : (L == 0 ? RI : 0);
    r->eobrun = 0;
  }
  // seKeep is held at 1 while skipping, and is restored on the error return and the normal return
  // alike.
  MLong saveKeep = r->seKeep;
  r->seKeep = 1;
  // Skipped MCUs decode bits and predictors only, and they fill index entries along the way.
  while (d->col != x || d->row != y) {
    JpgDecIdxUpdate(d);
    MRESULT res = JpgDecMCU(d, d->col, d->row, d->row, 0, nullptr, 0);
    if (res) {
      r->seKeep = static_cast<int>(saveKeep);
      return res;
    }
    if (++d->col == d->mcusPerRow) {
      d->col = 0;
      d->row++;
    }
  }
  r->seKeep = static_cast<int>(saveKeep);
  return AJL_OK;
}

// Decodes the whole scan in skip mode from its start, so that every reachable index entry is
// filled. An index must already exist.
MRESULT JpgDecBuildIndex(JpgDecoder *d) {
  if (!d->index) return AJL_ERR_PARAM;
  JpgReader *r = &d->rd;
  d->state = 2;
  MRESULT res = JpgReaderResetBits(r, d->scanStartBit);
  if (res) return res;
  for (int c = 0; c < d->ncomp; ++c) d->comp[c].pred = 0;
  d->col = d->row = 0;
  r->nextRst = 0;
  r->toRestart = r->restartInterval;
  int saveKeep = r->seKeep;
  r->seKeep = 1;
  int saveHandler = d->handler;
  d->handler = 0;
  // handler 0 makes JpgDecImage run mode 0. One call asks for all lines, so it runs to the bottom
  // or to the first error.
  res = JpgDecImage(d, d->mcuRows * d->geom.mcuH);
  d->handler = saveHandler;
  r->seKeep = saveKeep;
  return res;
}
