// Internal records and routines of the JPEG encoder.
#ifndef SP_CJPEG_INT_H
#define SP_CJPEG_INT_H

#include "jpeg_int.h"

extern const uint8_t jpg_std_luminance_quant_tbl[64];
extern const uint8_t jpg_std_chrominance_quant_tbl[64];
extern const uint8_t jpg_bits_dc_luminance[17], jpg_val_dc_luminance[12];
extern const uint8_t jpg_bits_dc_chrominance[17], jpg_val_dc_chrominance[12];
extern const uint8_t jpg_bits_ac_luminance[17], jpg_val_ac_luminance[162];
extern const uint8_t jpg_bits_ac_chrominance[17], jpg_val_ac_chrominance[162];
extern const uint8_t jpg_bits_ac_luminance_clip[17], jpg_val_ac_luminance_clip[41];
extern const uint8_t jpg_bits_ac_chrominance_clip[17], jpg_val_ac_chrominance_clip[41];
extern const uint16_t jpg_aanscale_tbl[64];
extern const uint16_t jpg_invquant_tbl[256];

// Longest coded block: a DC code of up to 11 bits with 11 value bits, 63 AC codes of up to 16
// bits with 10 value bits each, after up to 63 pending bits (the blocks of one JpgEncBlocksFn
// call keep up to 63); every complete byte may be 0xFF and get a stuffed 0x00.
#define JPG_ENC_BLOCK_MAX_BYTES (2 * ((63 + 11 + 11 + 63 * (16 + 10) + 7) / 8))
// Room beyond the nominal output buffer. The room is checked after each block (and raw bytes
// flush as they go), so at most one block plus a padded restart byte lands past the nominal
// size before the next flush.
#define JPG_ENC_SLACK 512
static_assert(JPG_ENC_SLACK >= JPG_ENC_BLOCK_MAX_BYTES + 2, "the slack holds the longest block");

struct JpgHuffSpec {
  uint8_t bits[17];
  uint8_t vals[256];
  MBool pending;  // to be written by the header writer
};

// Entries of a run's row in the encoder's run table (JpgEncBitWriter::acRun): values -32..32 and
// one empty entry for every other value.
enum { JPG_RUN_ROW = 66 };

struct JpgHuffCode {
  uint16_t len, code;
};

struct JpgEncBitWriter {
  MHandle stream;
  AJL_PFN_STREAMIO io;
  MByte *buf;
  MLong size;
  MLong room;
  int64_t flushed;
  MByte *wp;         // next byte to write
  uint64_t acc;      // pending bits, right-aligned (only the low nbits are meaningful)
  int nbits;         // 0..31 pending bits
  JpgHuffCode dc[4][12];
  JpgHuffCode ac[4][256];
  // The AC code of a run of 0..15 zeros and a value v of -32..32 with the value's bits (v, or
  // v - 1 when negative, cut to the category), as one emission: (code << category | value bits)
  // << 5 | length, at [66 run + v + 32]; 0 where ac has no code, for value 0, at [66 run + 65]
  // (where the coder's places put every larger value) and for runs of 16 to 62 (which take ZRL
  // codes first). Always made from ac by JpgEncMakeAcTable.
  uint32_t acRun[4][JPG_RUN_ROW * 64];
  // The same codes laid out for byte permutations: acCodeBytes[t][g] holds the low bytes of the
  // codes of symbols 64 g .. 64 g + 63, then their high bytes, acLenBytes[t] every symbol's
  // length (0 where ac has no code). Always made from ac by JpgEncMakeAcTable.
  uint8_t acCodeBytes[4][4][128];
  uint8_t acLenBytes[4][256];
  MBool acMade[4], dcMade[4];
  MLong restartInterval, restartCount;
  int restartNum;
  MRESULT error;     // first short write
};

struct JpgEncComponent {
  int id, index, h, v, tq, td, ta;
  int offLines;      // packed layouts: lines between the plane start and this component's first line
  int off;           // packed layouts: byte of this component's first sample within its line
  MByte *thumb;      // thumbnail: first sample of this feed's rows
  MByte *thumbBase;  // thumbnail plane start, its pitch, byte step and rows written so far
  MLong thumbPitch, thumbRow;
  int thumbStep;
  int16_t pred;
  MLong W, H;        // samples of this feed
  int plane;         // pixel layouts: the caller's plane that holds the samples
  const MByte *row;  // first row of this feed
  MLong pitch;
  int step;
};

struct JpgEncoder {
  AjlJpgEncParam param;
  MPVoid *slots;
  MLong width, height;
  int layout, sampling, ncomp;
  int hmax, vmax, blocksPerMCU;
  MLong fullCols, fullRows, mcuCols, mcuRows;
  MLong curCol, curRow;
  JpgEncComponent comp[3];
  struct {
    int comp, ox, oy;
  } blocks[6];
  uint16_t quant[4][64];
  MBool quantPending[4];
  uint16_t qmul[4][64];   // forward scale tables: multipliers (aanscale x invquant) >> 15, natural order
  uint16_t qbias[4][64];  // and the rounding biases of the high-quality mode
  MBool qnarrow[4];       // every multiplier of the table below 2^15 and every bias 2^14 (JPG_QUANT_NARROW)
  JpgHuffSpec dcSpec[4], acSpec[4];
  MLong quality;
  MLong qualityMode;
  JpgEncBitWriter bw;
  const MByte *userData;
  MLong userSize;
  AJL_PFN_PROGRESS progress;
  MPVoid progressUser;
  MBool headerWritten, trailerWritten, rewriteSize;
  MBool headerAtCreate;  // header written and flushed by the create call; feeds repeat SOF0 and SOS
  MRESULT trailerResult;  // result of the one trailer write, repeated to later callers
  int64_t sofHeightPos;
  MLong rowsFed;
  int16_t *coef;     // two blocks (a pair from the paired transform)
  MByte *scratch;    // 8 x 8 samples
  MBool packedPairs; // packed 4:2:2 layouts: an MCU's blocks go through the paired transform
  MByte *rgbBuf;     // RGB layouts: the strip of converted rows; RGB565: converted MCU
  MLong stripWidth;  // the widest row the strip holds
  const MByte *src[3];  // RGB and coefficient layers: the planes of the current feed
  MLong srcPitch[3];    // their pitches in bytes
  MLong feedRows;       // rows of the current feed
  int thumbScale;       // -1 none; 0..3: 1/1 to 1/8
  MBool thumbSet;       // thumbnail planes given
  int32_t dq[4][64];    // dequantisation of the thumbnail's inverse transform
  struct JpgEncTrans *trans;  // MCU index, attach state and linked decoder (cjpeg_trans.cpp)
  struct JpgEncReuseState *reuse;  // an earlier encode's MCUs copied, this one's kept (cjpeg_reuse.cpp)
};

MPVoid JpgEncAlloc(JpgEncoder *e, MLong bytes);
void JpgEncFree(JpgEncoder *e, MPVoid p);

// tables
MRESULT JpgSetQuality(JpgEncoder *e, MLong quality);
void JpgEncCreateQuantScale(JpgEncoder *e);
MRESULT JpgEncMakeCodeTable(const JpgHuffSpec *spec, JpgHuffCode *table, int entries);
// The AC table t of the bit writer and its run table (both made, also when the Huffman table
// is refused).
MRESULT JpgEncMakeAcTable(const JpgHuffSpec *spec, JpgEncBitWriter *bw, int t);
MRESULT JpgEncSetCompInfo(JpgEncoder *e);
void JpgEncSetImageProp(JpgEncoder *e);

// transform and coding
// The quantisation's mode, bits of the transforms' `mode` argument: JPG_QUANT_ROUND adds the
// rounding biases (the high-quality mode; without it the quotients are truncated toward zero).
// JPG_QUANT_NARROW tells that every multiplier the call reads lies below 2^15 and every bias is
// 2^14 (the tables of quantisers from 2 up, JpgEncoder::qnarrow), which lets a tuned kernel round
// with one 16-bit product; the results are those of the mode without it.
enum { JPG_QUANT_ROUND = 1, JPG_QUANT_NARROW = 2 };
// The mode for the encoder's tables ta and tb (the same table for a single block).
static inline int JpgEncQuantMode(const JpgEncoder *e, int ta, int tb) {
  return (e->qualityMode == 1 ? JPG_QUANT_ROUND : 0) | (e->qnarrow[ta] && e->qnarrow[tb] ? JPG_QUANT_NARROW : 0);
}
// Forward transform with quantisation folded into the final scaling (multipliers and biases of a
// forward scale table): truncation toward zero, or (JPG_QUANT_ROUND) with the rounding bias;
// magnitudes limited to 1023. Portable kernel.
void JpgFDCTQ(int16_t *out, const MByte *samples, int step, MLong pitch, const uint16_t *mul,
              const uint16_t *bias, int mode);
// Two blocks of one 32-byte span of each line (JpgFdctqPairFn). Portable kernel: two JpgFDCTQ calls.
void JpgFDCTQPair(int16_t *outA, int16_t *outB, const MByte *group, MLong pitch, int offA, int offB, int step,
                  const uint16_t *mulA, const uint16_t *biasA, const uint16_t *mulB, const uint16_t *biasB, int mode);
// The same coefficients in zig-zag order (JpgFdctqPairFn of the zig-zag slot). Portable kernel.
void JpgFDCTQPairZ(int16_t *outA, int16_t *outB, const MByte *group, MLong pitch, int offA, int offB, int step,
                   const uint16_t *mulA, const uint16_t *biasA, const uint16_t *mulB, const uint16_t *biasB, int mode);
// Codes one block (natural order) with the component's tables and predictor. Portable kernel.
MRESULT JpgEncBlock(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *c);
MRESULT JpgEncBlocks(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *const *comps, int n);
// Blocks in zig-zag order. Portable kernel.
MRESULT JpgEncBlocksZ(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *const *comps, int n);
// RGB input: n pixels of a row to Y and full-resolution Cb and Cr (packed R, G, B bytes, or three
// planes), and the chroma of converted rows subsampled: 2 x 2 groups (sum + 2) >> 2, horizontal
// and vertical pairs (a + b + 1) >> 1; n outputs. Portable kernels.
void JpgEncRGBRowPacked(const MByte *rgb, MByte *y, MByte *cb, MByte *cr, MLong n);
void JpgEncRGBRowPlanar(const MByte *r, const MByte *g, const MByte *b, MByte *y, MByte *cb, MByte *cr, MLong n);
void JpgEncSub2x2(const MByte *a, const MByte *b, MByte *out, MLong n);
void JpgEncSub2x1(const MByte *a, MByte *out, MLong n);
void JpgEncSub1x2(const MByte *a, const MByte *b, MByte *out, MLong n);
// Row pitch of the RGB input's strip (one MCU row of Y, Cb and Cr planes and four rows of
// full-resolution chroma, 36 rows in all): the width rounded up to 16, with room for the copy
// that pairs an odd last column.
static inline MLong JpgEncStripPitch(MLong width) { return (width + 16) & ~static_cast<MLong>(15); }

// The encoder's inner loops: the portable kernels and tuned twins that give the same results,
// one set chosen once at start-up.
typedef void (*JpgFdctqFn)(int16_t *out, const MByte *samples, int step, MLong pitch, const uint16_t *mul,
                           const uint16_t *bias, int mode);
// Two blocks whose rows lie within the same 32 bytes of each input line: block A's samples at
// group[offA + k step] and block B's at group[offB + k step] (k = 0..7) of lines pitch bytes
// apart, each with its own multipliers and biases; nothing outside bytes 0..31 of a line is read.
// The same coefficients as two single calls.
typedef void (*JpgFdctqPairFn)(int16_t *outA, int16_t *outB, const MByte *group, MLong pitch, int offA, int offB,
                               int step, const uint16_t *mulA, const uint16_t *biasA, const uint16_t *mulB,
                               const uint16_t *biasB, int mode);
// One pair's arguments of a JpgFdctqPairFn call.
struct JpgPairSpan {
  const MByte *group;
  MLong pitch;
  int offA, offB, step;
  const uint16_t *mulA, *biasA, *mulB, *biasB;
  int mode;
};
// Two pairs at once, p's blocks A and B then q's written to out[0..255] in zig-zag order: the
// same coefficients as a JpgFdctqPairFn call of the zig-zag slot for each.
typedef void (*JpgFdctqQuadFn)(int16_t *out, const JpgPairSpan *p, const JpgPairSpan *q);
typedef MRESULT (*JpgEncBlockFn)(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *c);
// n blocks one after another (coef: n x 64 coefficients, comps[i]: block i's component), the
// same bytes as n JpgEncBlockFn calls; stops at a block the tables cannot code.
typedef MRESULT (*JpgEncBlocksFn)(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *const *comps, int n);
typedef void (*JpgRgbRowPackedFn)(const MByte *rgb, MByte *y, MByte *cb, MByte *cr, MLong n);
typedef void (*JpgRgbRowPlanarFn)(const MByte *r, const MByte *g, const MByte *b, MByte *y, MByte *cb, MByte *cr,
                                  MLong n);
typedef void (*JpgSubRowsFn)(const MByte *a, const MByte *b, MByte *out, MLong n);
typedef void (*JpgSubRowFn)(const MByte *a, MByte *out, MLong n);
struct JpgEncKernels {
  const char *name;
  JpgFdctqFn fdctq;
  JpgFdctqPairFn fdctqPair;
  JpgFdctqPairFn fdctqPairZ;  // the pair's coefficients written in zig-zag order
  JpgEncBlockFn block;
  JpgEncBlocksFn blocks;
  JpgEncBlocksFn blocksZ;     // blocks given in zig-zag order (as fdctqPairZ writes them)
  JpgRgbRowPackedFn rgbPacked;
  JpgRgbRowPlanarFn rgbPlanar;
  JpgSubRowsFn sub2x2;
  JpgSubRowFn sub2x1;
  JpgSubRowsFn sub1x2;
  JpgFdctqQuadFn fdctqQuadZ;  // null where the set has none (the pairs go one at a time)
};
extern const JpgEncKernels jpg_enc_portable;
// The AVX2 twins (x86-64 processors with AVX2, BMI1, BMI2, LZCNT and MOVBE), else null.
const JpgEncKernels *JpgEncKernelsAvx2();
// The AVX2 set with the paired transform's zig-zag order taken by AVX-512BW word permutations and
// two pairs transformed at once in 512-bit vectors (processors with those as well), else null.
const JpgEncKernels *JpgEncKernelsAvx512();
// The set in use, chosen at start-up; tests point it at each set in turn to compare whole files.
extern const JpgEncKernels *jpg_enc_kernels;
void JpgEncHufInit(JpgEncBitWriter *bw, MHandle stream);
MRESULT JpgHufFlush(JpgEncBitWriter *bw);
void JpgHufPutBytes(JpgEncBitWriter *bw, const MByte *bytes, MLong n);
void JpgHufPadByte(JpgEncBitWriter *bw);
MRESULT JpgEncRestart(JpgEncoder *e);

// header, trailer, driver
MRESULT JpgEncWriteHeader(JpgEncoder *e);
MRESULT JpgEncWriteFileTrailer(JpgEncoder *e);
MRESULT JpgEncImage(JpgEncoder *e, MLong rows);
// Checks that the caller's planes and pitches hold a row of every component the layout reads.
MRESULT JpgEncCheckPlanes(JpgEncoder *e, MByte *const planes[3], const MLong pitches[3], MLong first);
// Points the components (or the RGB and coefficient sources) at row `first` of the planes.
MRESULT JpgEncInstall(JpgEncoder *e, MByte *const planes[3], const MLong pitches[3], MLong first);
// Thumbnail: dequantisation tables for the scale, and the planes of a thumbnail buffer.
void JpgEncCreateDeQuantScale(JpgEncoder *e);
MRESULT JpgEncSetThumbBuffer(JpgEncoder *e, MByte *const planes[3], const MLong pitches[3]);
// Codes the MCUs of a WriteMCUs request of mode 1 to 3 from the given planes.
MRESULT JpgEncDataLayer(JpgEncoder *e, JpgEncMCURequest *req, MByte *const planes[3], const MLong pitches[3]);
// Samplings a layout accepts (the sampling property is refused for others).
bool JpgEncSamplingFits(int layout, int sampling);

// Appends n (1..32) bits to the bit writer.
void JpgEncPutBits(JpgEncBitWriter *bw, uint32_t bits, int n);
// Appends the coded bits [from, to) of a stuffed entropy stream (bit positions in its stored
// bytes, never at a stuffed byte), dropping its stuffing; the writer stuffs its own output and
// flushes as it goes.
MRESULT JpgHufCopyBits(JpgEncBitWriter *bw, const MByte *src, int64_t from, int64_t to);
// Position of the end of the coded bits, in bits from the start of the stream as it will be
// stored: the bytes out, and the pending bits, of which every complete 0xFF byte will be
// followed by its stuffed 0x00 (counted with it, so that a position never points at a stuffing).
static inline int64_t JpgEncBitPos(const JpgEncBitWriter *bw) {
  int64_t bits = 8 * (bw->flushed + (bw->wp - bw->buf));
  for (int n = bw->nbits; n >= 8; n -= 8) {
    const MByte b = static_cast<MByte>(bw->acc >> (n - 8));
    bits += b == 0xFF ? 16 : 8;
  }
  return bits + (bw->nbits & 7);
}
// Reuse of an earlier encode's MCUs (cjpeg_reuse.cpp). SetReuse takes the property's value;
// Feed, on every row call once the components point at its rows, decides at the first what
// this encode keeps and copies, and places the earlier pixels; Stop ends both (MCUs fed another
// way); Mark, before every MCU, keeps its place while a record is being filled; Row codes MCU
// row `row` of the feed, copying what it can (only while Copying); End, before the trailer's
// padding, completes the record.
MRESULT JpgEncSetReuse(JpgEncoder *e, const AjlJpgReuse *r);
void JpgEncReuseFeed(JpgEncoder *e, MByte *const planes[3], bool first);
void JpgEncReuseStop(JpgEncoder *e);
void JpgEncReuseMarkSlow(JpgEncoder *e);
bool JpgEncReuseKeeping(const JpgEncoder *e);
bool JpgEncReuseCopying(const JpgEncoder *e);
MRESULT JpgEncReuseRow(JpgEncoder *e, MLong row);
void JpgEncReuseEnd(JpgEncoder *e);
MLong JpgEncReuseCopied(const JpgEncoder *e);
void JpgEncReuseFree(JpgEncoder *e);
static inline void JpgEncReuseMark(JpgEncoder *e) {
  if (__builtin_expect(e->reuse != nullptr, 0)) JpgEncReuseMarkSlow(e);
}
// What the reuse rows call back: the MCUs col0 .. col0 + n - 1 of feed row `row` coded as
// JpgEncImage codes them.
MRESULT JpgEncCodeMCUs(JpgEncoder *e, MLong col0, MLong row, MLong n);
// Transcoding, MCU index and attach state (cjpeg_trans.cpp).
MRESULT JpgEncSetIndexInterval(JpgEncoder *e, MLong n);
MRESULT JpgEncSetIndexByMemorySize(JpgEncoder *e, MLong bytes);
MRESULT JpgEncGetIndex(JpgEncoder *e, AjlJpgIndexInfo *out);
// Before every MCU: records the MCU's bit position and DC values in the index.
void JpgEncIdxUpdate(JpgEncoder *e);
MRESULT JpgEncSetAttacher(JpgEncoder *e, MLong on);
MRESULT JpgEncUseClippedTables(JpgEncoder *e);
// Codes one block and, while the attach state captures the first MCU, keeps it.
MRESULT JpgEncCodeBlock(JpgEncoder *e, const int16_t *coef, JpgEncComponent *c);
// Trailer hooks of the attach state: before the padding, and after EOI.
void JpgEncTransBeforePad(JpgEncoder *e);
void JpgEncTransAfterEOI(JpgEncoder *e);
void JpgEncTransFree(JpgEncoder *e);
// ajlJpgEncoderWriteMCUs mode 0: the MCUs of the linked decoder.
MRESULT JpgEncStreamLayer(JpgEncoder *e, JpgEncMCURequest *req);

#endif
