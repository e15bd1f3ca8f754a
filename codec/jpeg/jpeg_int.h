// Internal records and routines of the JPEG decoder.
#ifndef SP_JPEG_INT_H
#define SP_JPEG_INT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ajljpeg.h"

// ---- platform shims (memory and streams) ----
#define JPG_ALLOC_SLOTS 18

SP_EXTERN_C_BEGIN
MPVoid JpgMemAlloc(MLong lBytes, AJL_PFN_ALLOC pfnAlloc, MPVoid *pSlots, MPVoid pUser);
void JpgMemFree(MPVoid pBlock, AJL_PFN_FREE pfnFree, MPVoid *pSlots, MPVoid pUser);
MPVoid JpgMemSet(MPVoid pBlock, MByte b, MLong lCount);
void JpgMemCopy(MPVoid pDst, const void *pSrc, MLong lCount);
MLong JpgStreamRead(MHandle hStream, MPVoid pBuf, MLong lCount, AJL_PFN_STREAMIO pfnIO);
MLong JpgStreamWrite(MHandle hStream, const void *pBuf, MLong lCount, AJL_PFN_STREAMIO pfnIO);
MLong JpgStreamSeek(MHandle hStream, MLong lOrigin, MLong lOffset, AJL_PFN_STREAMIO pfnIO);
MLong JpgStreamTell(MHandle hStream, AJL_PFN_STREAMIO pfnIO);
MLong JpgStreamFlush(MHandle hStream, AJL_PFN_STREAMIO pfnIO);
SP_EXTERN_C_END

// Clears the 64 coefficients of a block with eight 16-byte vector stores: a 128-byte memset
// becomes a string store on x86-64, whose start-up costs about as much as a 4 x 4 transform.
static inline void JpgClearBlock(int16_t *coef) {
  typedef int16_t v8h __attribute__((vector_size(16), aligned(2), may_alias));
  v8h *const p = reinterpret_cast<v8h *>(coef);
  const v8h z = {};
  p[0] = z;
  p[1] = z;
  p[2] = z;
  p[3] = z;
  p[4] = z;
  p[5] = z;
  p[6] = z;
  p[7] = z;
}

// ---- constant tables ----
// Zig-zag index to natural (row-major) index; 16 extra entries of 63 keep a run past the end
// inside the block. A constant expression, so tuned kernels build their shuffles from it.
inline constexpr uint8_t jpg_natural_order[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};
extern const int16_t jpg_idct_scale_tbl[4][64];
extern const uint8_t jpg_scalese_tbl[4];      // last kept zig-zag position per scale index
extern const uint8_t jpg_yuvsample_tbl[9];    // sampling type by Hmax + 3 * Vmax (factors 1..2)

// ---- input reader ----
typedef uintptr_t JpgBitBuf;  // bit accumulator: one machine word
#define JPG_BITBUF_BITS ((int)(sizeof(JpgBitBuf) * 8))
#define JPG_READER_KEEP 16     // bytes kept before the read point across a refill
#define JPG_HUFF_ENTRIES 576

struct JpgDecoder;

struct JpgReader {
  MHandle stream;
  AJL_PFN_STREAMIO io;
  MByte *buf;          // window + overlap + 2 bytes for an appended end marker
  MLong window;        // S
  MLong cap;           // S + 128
  int64_t bufOffset;   // offset of buf[0] from the start of the data
  int64_t startPos;    // stream position of the start of the data
  int64_t nextRead;    // data offset of the next stream read
  MLong len;           // valid bytes in buf
  MLong pos;           // read index
  MLong markerPos;     // index of the 0xFF of the pending marker
  MBool eof;           // the stream has no more bytes
  MBool shared;        // seek the shared stream before every read
  MLong marker;        // pending marker code, 0 = none
  JpgBitBuf acc;       // bit cache
  int nbits;           // bits held in acc
  int nphantom;        // zero bits fed after a marker (the newest bits of acc)
  MBool badCode;       // a bit pattern that starts no code was met in the coded data (kept)
  // scan state
  int Ss, Se, Ah, Al;
  int seKeep;          // last zig-zag position stored by the sequential block decoder
  MLong eobrun;
  MLong restartInterval, toRestart;
  int nextRst;
  const uint16_t *dc[4];
  const uint16_t *ac[4];
};

MRESULT JpgReaderInit(JpgDecoder *d, JpgReader *r, MHandle stream, MLong window, MBool shared);
void JpgReaderFree(JpgDecoder *d, JpgReader *r);
MRESULT JpgReaderStart(JpgReader *r, int64_t dataOffset);  // (re)load the window at a data offset
MRESULT JpgReaderRefill(JpgReader *r);
void JpgReaderFillSlow(JpgReader *r);
int64_t JpgReaderBitPos(const JpgReader *r);
MRESULT JpgReaderResetBits(JpgReader *r, int64_t bitPos);
// Loads the window again from the stream at the same place (after the buffer served another
// stream), so that a saved read state applies unchanged.
MRESULT JpgReaderReload(JpgReader *r);
void JpgReaderAlign(JpgReader *r);  // drop partial bits, give back whole bytes
// Coded data bytes between the read point and the next marker (whole bytes still in the bit
// cache included), counted up to limit + 1; the read state is kept.
MLong JpgReaderLeftover(JpgReader *r, MLong limit);
// Bytes a scan's coded data may leave before the next marker without counting as damage: what a
// 64-bit bit cache may have taken ahead, and room for the five bytes our encoder puts before EOI.
#define JPG_SCAN_SLACK 8
MRESULT JpgReadByte(JpgReader *r, int *b);
MRESULT JpgReadWord(JpgReader *r, int *w);
MRESULT JpgSkipBytes(JpgReader *r, MLong n);

// Bits still coming from real data (not zero fill after a marker).
static inline int JpgRealBits(const JpgReader *r) { return r->nbits - r->nphantom; }

static inline void JpgFill(JpgReader *r) {
  JpgBitBuf acc = r->acc;
  int nbits = r->nbits;
  MLong pos = r->pos;
  const MLong lim = r->len - 1;
  const MByte *buf = r->buf;
  while (nbits <= JPG_BITBUF_BITS - 8 && pos < lim && !r->marker) {
    unsigned b = buf[pos];
    if (b == 0xFF) {
      if (buf[pos + 1] != 0) break;
      pos += 2;
    } else {
      pos += 1;
    }
    acc = (acc << 8) | b;
    nbits += 8;
  }
  r->acc = acc;
  r->nbits = nbits;
  r->pos = pos;
  if (nbits <= JPG_BITBUF_BITS - 8) JpgReaderFillSlow(r);
}

// ---- Huffman tables ----
// Every table is followed by accelerators (0 in an entry: none, the table proper decides):
// - fast, indexed by the next JPG_FAST_BITS bits of the stream: one symbol whose code and value
//   bits fit: bits 0-5 the bits used, 6-9 the zero run, bit 10 end of block, bit 11 sixteen
//   zeros, 16-31 the value (signed);
// - fast2 (AC tables only), same index: a value symbol and, when its code and value fit in the
//   bits after it, the next value symbol: bits 0-5 the bits used by both, 6-9 the first zero run,
//   bits 10, 11 as in fast (then it is fast's entry), 12-16 the positions from the first value to
//   the second (0: no second), 17-22 the bits of the first alone, 32-47 and 48-63 the values (the
//   first twice without a second). The coefficients a decode keeps come one or two per look-up;
// - skip (AC tables only), indexed by the next JPG_SKIP_BITS bits: the whole symbols (code and
//   value bits) that fit one after the other, stopping after an end of block: bits 0-5 the bits
//   used, 6-11 the positions they advance (at most 63), bit 12 end of block reached. Scaled
//   decoding walks the coefficients it drops with it; it is built when a scan first needs it.
// The bits used come first, whole in the low six bits: a 64-bit shift by the entry itself takes
// them without a mask on the way from one look-up to the next.
#define JPG_FAST_BITS 11
#define JPG_FAST_EOB (1u << 10)
#define JPG_FAST_ZRL (1u << 11)
#define JPG_SKIP_BITS 14
#define JPG_SKIP_EOB (1u << 12)
struct JpgHuffList {
  JpgHuffList *next;
  uint16_t table[JPG_HUFF_ENTRIES];
  uint32_t fast[1 << JPG_FAST_BITS];
  MBool skipBuilt;
  // Allocated for AC tables only:
  uint64_t fast2[1 << JPG_FAST_BITS];
  uint16_t skip[1 << JPG_SKIP_BITS];
};
// The accelerators of the table whose entries start at t.
static inline const uint32_t *JpgHuffFast(const uint16_t *t) {
  return reinterpret_cast<const uint32_t *>(reinterpret_cast<const MByte *>(t) + offsetof(JpgHuffList, fast) -
                                            offsetof(JpgHuffList, table));
}
static inline const uint64_t *JpgHuffFast2(const uint16_t *t) {
  return reinterpret_cast<const uint64_t *>(reinterpret_cast<const MByte *>(t) + offsetof(JpgHuffList, fast2) -
                                            offsetof(JpgHuffList, table));
}
static inline const uint16_t *JpgHuffSkip(const uint16_t *t) {
  return reinterpret_cast<const uint16_t *>(reinterpret_cast<const MByte *>(t) + offsetof(JpgHuffList, skip) -
                                            offsetof(JpgHuffList, table));
}
static inline MBool JpgHuffSkipBuilt(const uint16_t *t) {
  return *reinterpret_cast<const MBool *>(reinterpret_cast<const MByte *>(t) + offsetof(JpgHuffList, skipBuilt) -
                                          offsetof(JpgHuffList, table));
}
// Builds the skip accelerator of the AC table whose entries start at t.
void JpgHuffBuildSkip(const uint16_t *t);

MRESULT JpgDecSetHuffTable(JpgDecoder *d, int number, int cls, const uint8_t counts[16], const uint8_t *symbols);

// ---- components, scans ----
struct JpgComp {
  int id, index;
  int H, V, tq, td, ta;
  int16_t pred;
  int firstBlock;      // index of its first block in the frame MCU
  MLong W, Hh;         // samples at full scale: ceil(width * H / Hmax), ceil(height * V / Vmax)
  MLong outW, outH;    // samples at the current scale
  MLong bandH;         // rows at the current scale that the current call may write
  MByte *plane;
  MLong pitch;
  int lastPos;
};

struct JpgScanBlock {
  int comp;            // index into the frame's component array
  int ox, oy;          // sample offset inside the MCU
  int frameBlock;      // index of the block in the frame MCU
};

struct JpgScanGeom {
  int ncomp;
  int comps[4];
  int nblocks;
  JpgScanBlock blocks[48];
  MLong mcuW, mcuH;    // MCU size in pixels (component 0 scale)
  MLong mcusPerRow, mcuRows;
  MLong fullCols, fullRows;  // MCUs from here on are partial
};

struct JpgIndex {
  MLong N;             // MCUs per entry
  MLong E;             // entries per row
  MLong T;             // entries
  MLong empty;         // entries still empty
  int64_t base;        // added to every stored bit position
  MByte *buf;
  MLong size;
};

struct JpgScan {
  JpgScan *next;
  JpgReader rd;
  JpgScanGeom geom;
  int16_t pred[4];     // DC predictors of the scan's components
  int td[4], ta[4];    // table numbers of the scan's components
  MLong col, row;      // next MCU of this scan
  MLong stop;          // linear MCU number from which the scan no longer contributes
  int64_t startBit;    // start of its coded data
  MBool dataEnded;
  MBool needStart;     // the reader's window is loaded at the first MCU
};

// Blocks an MCU decodes in one go (an interleaved MCU holds at most 10).
#define JPG_WORK_BLOCKS 10

struct JpgDecoder {
  AjlJpgDecParam param;
  MPVoid *slots;
  // frame
  int precision;
  MLong width, height;
  int ncomp;
  JpgComp comp[4];
  int Hmax, Vmax;
  int blocksPerMCU;
  MLong mcusPerRow, mcuRows;
  int samplingType;
  int scanMode;
  int rgb;
  int huffLimit;
  MBool progressive;
  // state
  int state;
  MLong col, row;      // current MCU of the sequential scan
  MLong delivered;
  MLong rowLimit;      // image row where the caller's planes end in this call; 0 = the image's end
  int handler;         // 0 skip, 1 coefficients, 2 pixels
  MBool seenSOI, seenSOF, seenDQT, seenDHT, seenSOS;
  MBool qLoaded[4];
  MBool dcLoaded[4], acLoaded[4];
  uint16_t qraw[4][64];
  int32_t dq[4][64];
  MBool dqFast[4];     // the 1/1, 1/2 or 1/4 table is small enough for the 32-bit lane transforms
  MBool dqNarrow[4];   // the 1/1 table's entries times a coefficient fit 32 bits (JPG_DQ_NARROW_MAX)
  int scale;
  MLong scaledW, scaledH;
  JpgReader rd;
  JpgScanGeom geom;
  int64_t scanStartBit;
  MLong restartInterval;
  JpgHuffList *huffTables;
  uint8_t hufCounts[2][4][16];   // the Huffman tables last loaded (DC, AC): counts, for transcoding
  uint8_t hufSymbols[2][4][256];
  int16_t *work;       // JPG_WORK_BLOCKS coefficient blocks (64 each), then 64 bytes of samples
  MByte *edge;         // 8 x 8 sample scratch
  JpgIndex *index;
  JpgIndex *fine;
  JpgScan *scans;
  JpgScan *lastScan;
  int16_t *coefRow;    // progressive: one MCU row of coefficient blocks
  MLong progRow;       // progressive: next MCU row to decode
  AJL_PFN_PROGRESS progress;
  MPVoid progressUser;
  MLong damage;        // AJL_DAMAGE_* met so far (the readers' bad codes are added when asked)
};

MPVoid JpgDecAlloc(JpgDecoder *d, MLong bytes);
void JpgDecFree(JpgDecoder *d, MPVoid p);

// markers
MRESULT JpgDecReadHeader(JpgDecoder *d);
// A block or scan stopped at the reader's pending marker: the stream ended there (the end marker
// appended after the last byte) or the data was cut short by a marker inside it.
void JpgDecNoteStop(JpgDecoder *d, const JpgReader *r);
MRESULT JpgDecRestart(JpgDecoder *d, JpgReader *r, int16_t *preds, const JpgScanGeom *g);
void JpgDecSetScale(JpgDecoder *d, int scale);
void JpgDecBuildDequant(JpgDecoder *d, int t);
void JpgDecSetScanInfo(JpgDecoder *d, JpgScanGeom *g, const int *comps, int ncomp);

// block decoding: returns 0, or an error; *broken set when the block ran into a marker
struct JpgBlockJob {
  int16_t *coef;       // cleared block to decode into
  int16_t *pred;       // DC predictor of the block's component
  const uint16_t *dct, *act;
  int last;            // out: last stored zig-zag position
  MBool broken;        // out: the block ran into a marker (its data ended)
};
// Decodes the blocks in order with the bit cache kept in registers between them; stops after a
// block that fails (*res its error) or whose data ended at the end of the stream. Returns the
// number of blocks handled, that one included.
int JpgDecBlocks(JpgReader *r, JpgBlockJob *jobs, int n, MRESULT *res);
MRESULT JpgDecBlock(JpgReader *r, int16_t *coef, int16_t *pred, const uint16_t *dct, const uint16_t *act,
                    int *lastPos, MBool *broken);
MRESULT JpgDecBlockDCFirst(JpgReader *r, int16_t *coef, int16_t *pred, const uint16_t *dct);
MRESULT JpgDecBlockDCRefine(JpgReader *r, int16_t *coef);
MRESULT JpgDecBlockACFirst(JpgReader *r, int16_t *coef, const uint16_t *act);
MRESULT JpgDecBlockACRefine(JpgReader *r, int16_t *coef, const uint16_t *act);

// inverse transforms: dst, coefficients, pitch, dequantisation table, last position
typedef void (*JpgIdctFn)(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq, int last);
void JpgDQIDCT8(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq, int last);
void JpgDQIDCT4(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq, int last);
void JpgDQIDCT2(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq, int last);
void JpgDQIDCT1(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq, int last);
// The sample of JpgDQIDCT1, for the MCU loop to write without a call: the DC term rounded down,
// (entry x coefficient) >> 9, then the level shift. Clears the block.
static inline MByte JpgIdct1Sample(int16_t *coef, const int32_t *dq, int last) {
  const int64_t v = (static_cast<int64_t>(dq[0]) * coef[0]) >> 9;
  if (last > 0) JpgClearBlock(coef);
  else coef[0] = 0;
  return static_cast<MByte>(v < -128 ? 0 : (v > 127 ? 255 : v + 128));
}
extern const JpgIdctFn jpg_idct_tbl[4];
// 8 x 8 transform of JpgDQIDCT8 in 32-bit lanes, same samples, over a 1/1 table whose entries
// shifted down by 6 are at most JPG_DQ_FAST_MAX (so that times a coefficient of the 8-bit range,
// +-2047, they stay inside 32 bits); the 4 x 4 transform of JpgDQIDCT4 likewise over a 1/2 table.
// Both take blocks with AC terms (last position above 0).
#define JPG_DQ_FAST_MAX 1048575
typedef void (*JpgIdctFastFn)(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq);
void JpgDQIDCT8Fast(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq);
void JpgDQIDCT4Fast(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq);
JpgIdctFastFn JpgIdct8FastAvx2();  // the AVX2 twins when the processor has AVX2, else null
JpgIdctFastFn JpgIdct4FastAvx2();
extern const JpgIdctFastFn jpg_idct8_fast;  // the kernels chosen at start-up
extern const JpgIdctFastFn jpg_idct4_fast;
// The 8 x 8 transform of JpgDQIDCT8Fast, same samples, over a 1/1 table whose entries all lie
// within 0..JPG_DQ_NARROW_MAX: an entry times a coefficient held to +-2047 then fits 32 bits, so
// the dequantisation is one product, (entry x coefficient) >> 6, where the kernels above split
// the entry into its whole part and its six low bits (two products) to allow larger tables.
// The standard tables of quality 80 and above are inside the limit.
#define JPG_DQ_NARROW_MAX 1048575
MBool JpgDecNarrowDequant(const int32_t *dq);
void JpgDQIDCT8Narrow(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq);
JpgIdctFastFn JpgIdct8NarrowAvx2();  // the AVX2 twin when the processor has AVX2, else null
extern const JpgIdctFastFn jpg_idct8_narrow;
// The 4 x 4 transform of two blocks side by side (b's samples 4 columns right of a's), as two
// calls of jpg_idct4_fast; the AVX2 twin takes both in one pass of eight lanes.
typedef void (*JpgIdctPairFn)(MByte *dst, int16_t *a, int16_t *b, MLong pitch, const int32_t *dq);
void JpgDQIDCT4PairFast(MByte *dst, int16_t *a, int16_t *b, MLong pitch, const int32_t *dq);
JpgIdctPairFn JpgIdct4PairAvx2();
extern const JpgIdctPairFn jpg_idct4_pair;
// The 2 x 2 transform of two blocks side by side (b's samples 2 columns right of a's) in lanes,
// for a 1/4 table within the lane limit; blocks with or without AC terms.
void JpgDQIDCT2PairFast(MByte *dst, int16_t *a, int16_t *b, MLong pitch, const int32_t *dq);
JpgIdctPairFn JpgIdct2PairAvx2();
extern const JpgIdctPairFn jpg_idct2_pair;
// The 8 x 8 transforms of two blocks at once, each block's samples those of jpg_idct8_fast (or
// jpg_idct8_narrow for the narrow form) over the same table: a's to da (rows pa apart), b's to db
// (rows pb apart); both blocks have AC terms and are cleared. The AVX-512 twins, null where the
// processor has no AVX-512 (the blocks then go one at a time); the decoder's choice at start-up.
typedef void (*JpgIdct8PairFn)(MByte *da, MLong pa, MByte *db, MLong pb, int16_t *a, int16_t *b, const int32_t *dq);
JpgIdct8PairFn JpgIdct8PairAvx512();
JpgIdct8PairFn JpgIdct8PairNarrowAvx512();
extern const JpgIdct8PairFn jpg_idct8_pair;
extern const JpgIdct8PairFn jpg_idct8_pair_narrow;
void JpgDecCheckFastDequant(const int32_t *dq, MBool *fast);

// MCU output, driver, index
void JpgDecOutputBlock(JpgDecoder *d, int ci, MLong bx, MLong by, MLong bandY, int16_t *coef, int last,
                       MBool grey);
MRESULT JpgDecImage(JpgDecoder *d, MLong lines);
// Sets the image row where the caller's planes end in this call (0: the image's end).
void JpgDecSetRowLimit(JpgDecoder *d, MLong rowLimit);
MRESULT JpgDecMCU(JpgDecoder *d, MLong col, MLong row, MLong bandRow, int mode, int16_t *coefOut, MLong coefPitch);
void JpgDecIdxUpdate(JpgDecoder *d);
MRESULT JpgDecCreateIndex(JpgDecoder *d, JpgIndex **pidx, MLong N);
void JpgDecFreeIndex(JpgDecoder *d, JpgIndex *idx);
MRESULT JpgDecSetIndexByMemorySize(JpgDecoder *d, MLong bytes);
MRESULT JpgDecSetIndexInfo(JpgDecoder *d, MLong size, const MByte *buf);
MRESULT JpgDecSeekMCU(JpgDecoder *d, MLong x, MLong y);
MRESULT JpgDecBuildIndex(JpgDecoder *d);

// progressive and multi-scan
MRESULT JpgDecAddScan(JpgDecoder *d, const JpgScanGeom *g, int64_t startBit);
MRESULT JpgDecProgRow(JpgDecoder *d, MLong mcuRow);
void JpgDecProgOutRow(JpgDecoder *d, MLong mcuRow, MLong bandRow, MLong firstCol, MLong ncols);
void JpgDecProgRewind(JpgDecoder *d);
// Brings the next progressive row to mcuRow: rewinds when it lies behind, decodes and drops the
// rows in between. AJL_ERR_DATA_END when the data ends before.
MRESULT JpgDecProgSeekRow(JpgDecoder *d, MLong mcuRow);
// True when some scan decoded data for the row just run (the data did not end before it).
MBool JpgDecProgRowHasData(const JpgDecoder *d, MLong mcuRow);
MRESULT JpgDecPDataLayer(JpgDecoder *d, AjlJpgMCURequest *req, const AjlJpgMCUOutput *out);

#endif
