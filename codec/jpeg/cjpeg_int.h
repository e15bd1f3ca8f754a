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

// Room beyond the nominal output buffer: the longest block (a 27-bit DC, 63 codes of 16 bits
// with 10 value bits, every byte stuffed) fits, so the room is checked once per block.
#define JPG_ENC_SLACK 512

struct JpgHuffSpec {
  uint8_t bits[17];
  uint8_t vals[256];
  MBool pending;  // to be written by the header writer
};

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
  uint32_t acc;      // pending bits, right-aligned
  int nbits;         // 0..7 pending bits
  JpgHuffCode dc[4][12];
  JpgHuffCode ac[4][256];
  MBool acMade[4], dcMade[4];
  MLong restartInterval, restartCount;
  int restartNum;
  MRESULT error;     // first short write
};

struct JpgEncComponent {
  int id, index, h, v, tq, td, ta;
  int16_t pred;
  MLong W, H;        // samples of this feed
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
  uint16_t mult[4][64];
  uint16_t bias[4][64];
  JpgHuffSpec dcSpec[4], acSpec[4];
  MLong quality;
  MLong qualityMode;
  JpgEncBitWriter bw;
  const MByte *userData;
  MLong userSize;
  AJL_PFN_PROGRESS progress;
  MPVoid progressUser;
  MBool headerWritten, trailerWritten, rewriteSize;
  int64_t sofHeightPos;
  MLong rowsFed;
  int16_t *coef;     // one block
  MByte *scratch;    // 8 x 8 samples
  MByte *rgbBuf;     // RGB layouts: converted MCU
};

MPVoid JpgEncAlloc(JpgEncoder *e, MLong bytes);
void JpgEncFree(JpgEncoder *e, MPVoid p);

// tables
MRESULT JpgSetQuality(JpgEncoder *e, MLong quality);
void JpgEncCreateQuantScale(JpgEncoder *e);
MRESULT JpgEncMakeCodeTable(const JpgHuffSpec *spec, JpgHuffCode *table, int entries);
MRESULT JpgEncSetCompInfo(JpgEncoder *e);
void JpgEncSetImageProp(JpgEncoder *e);

// transform and coding
void JpgFDCTQ(int16_t *out, const MByte *samples, int step, MLong pitch, const uint16_t *mult, const uint16_t *bias,
              MBool hq);
MRESULT JpgEncBlock(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *c);
void JpgEncHufInit(JpgEncBitWriter *bw, MHandle stream);
MRESULT JpgHufFlush(JpgEncBitWriter *bw);
void JpgHufPutBytes(JpgEncBitWriter *bw, const MByte *bytes, MLong n);
void JpgHufPadByte(JpgEncBitWriter *bw);
MRESULT JpgEncRestart(JpgEncoder *e);

// header, trailer, driver
MRESULT JpgEncWriteHeader(JpgEncoder *e);
MRESULT JpgEncWriteFileTrailer(JpgEncoder *e);
MRESULT JpgEncImage(JpgEncoder *e, MLong rows);

#endif
