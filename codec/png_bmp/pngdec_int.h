/* Internal records and functions of the PNG decoder. */
#ifndef SP_PNGDEC_INT_H
#define SP_PNGDEC_INT_H

#include "amcpng.h"
#include "pngbmp_stream.h"
#include "pngdec_inflate.h"

struct AmPngContext;

typedef int (*AmPngChunkReader)(AmPngContext *ctx, uint32_t length);
typedef void (*AmPngUnfilterFn)(AmPngContext *ctx, uint8_t *row, uint32_t rowbytes, uint32_t filter);
typedef void (*AmPngInterlaceFn)(AmPngContext *ctx);
typedef void (*AmPngCombineFn)(AmPngContext *ctx, uint8_t *out, uint32_t mask);
typedef MLong (*AmPngReadFn)(HMSTREAM stream, MPVoid buf, MLong size);

/* Chunk flags. */
enum {
  AM_PNG_HAVE_IHDR = 1,
  AM_PNG_HAVE_PLTE = 2,
  AM_PNG_HAVE_IDAT = 4,
  AM_PNG_AFTER_IDAT = 16,
  AM_PNG_DEFAULT_BKGD = 0x100
};
/* Transformation flags. */
enum { AM_PNG_TF_COLOR = 1, AM_PNG_TF_BACKGROUND = 4, AM_PNG_TF_STRIP16 = 8, AM_PNG_TF_ALPHA = 64 };
/* Row flags. */
enum { AM_PNG_ROW_FINISHED = 32, AM_PNG_ROW_PREPARED = 64 };
/* Chunk-valid flags. */
enum {
  AM_PNG_VALID_gAMA = 1,
  AM_PNG_VALID_sBIT = 2,
  AM_PNG_VALID_PLTE = 8,
  AM_PNG_VALID_tRNS = 16,
  AM_PNG_VALID_bKGD = 32,
  AM_PNG_VALID_pHYs = 128,
  AM_PNG_VALID_sRGB = 0x800
};

/* Last error codes. */
enum {
  AM_PNG_E_SIGNATURE = 1,
  AM_PNG_E_IHDR = 2,
  AM_PNG_E_NO_IHDR = 4,
  AM_PNG_E_NO_PLTE = 5,
  AM_PNG_E_PLTE_EARLY = 6,
  AM_PNG_E_PLTE_TWICE = 8,
  AM_PNG_E_bKGD_EARLY = 9,
  AM_PNG_E_PLTE_LENGTH = 11,
  AM_PNG_E_gAMA_EARLY = 13,
  AM_PNG_E_tRNS_EARLY = 20,
  AM_PNG_E_pHYs_EARLY = 22,
  AM_PNG_E_sBIT_EARLY = 23,
  AM_PNG_E_IHDR_RANGE = 128,
  AM_PNG_E_IEND_EARLY = 129,
  AM_PNG_E_NOT_IDAT = 130,
  AM_PNG_E_ZLIB_END = 131,
  AM_PNG_E_ZLIB_DATA = 132,
  AM_PNG_E_CRC = 133,        /* a critical chunk's CRC does not match its contents */
  AM_PNG_E_TOO_LARGE = 134   /* the image's rows do not fit this machine's memory */
};

struct AmPngRowInfo {
  uint32_t width;
  uint32_t rowbytes;
  uint8_t color_type;
  uint8_t bit_depth;
  uint8_t channels;
  uint8_t pixel_depth;
};

struct AmPngContext {
  HMSTREAM stream;
  AmPngReadFn read;
  AmPngChunkReader readers[20][3];
  AmPngInflateState *inflate;
  uint8_t *inbuf;
  uint32_t inbuf_size;

  uint32_t chunk_flags;
  uint32_t transform_flags;
  uint32_t idat_left;
  uint32_t row_flags;
  uint32_t crc; /* running CRC of the chunk being read */

  uint8_t signature[8];
  uint8_t chunk_type[4];

  uint8_t channels;
  uint8_t bit_depth;
  uint8_t color_type;
  uint8_t filter_method;
  uint8_t pixel_depth;
  uint8_t pass;
  uint8_t has_alpha;
  uint8_t interlace;
  uint32_t width;
  uint32_t height;

  uint8_t last_error;

  AmPngRowInfo *row_info;
  uint32_t num_rows;     /* rows per pass */
  uint32_t row_number;   /* current row within the pass */
  uint32_t irowbytes;    /* bytes per pass row plus the filter byte */
  uint32_t row_buf_size;
  uint8_t *prev_row;
  uint8_t *row_buf;
  uint32_t iwidth;       /* pass width in pixels */
  uint32_t rowbytes;     /* bytes per full-width row */

  uint32_t gamma;
  uint16_t num_trans;
  uint16_t num_palette;
  uint8_t palette[256][4]; /* B, G, R, A */
  struct {
    uint8_t red, green, blue, grey, alpha;
  } sig_bit;
  AmPngBackground background;
  uint16_t trans_red, trans_green, trans_blue, trans_grey;
  uint16_t trans_grey16; /* the transparent grey as read, before any reduction */
  /* 16-bit images with a transparent colour: 1 per pixel of the current row that matches it
   * exactly, worked out before the samples are cut to 8 bits. */
  uint8_t *trans_mask;
  uint32_t phys_x, phys_y;
  uint8_t phys_unit;
  uint32_t valid;

  uint32_t out_width;
  uint32_t out_height;
  double xratio, yratio;
  uint8_t out_color;
  uint8_t keep_trans;
  uint32_t *col_map; /* source column per output column, made on the first reduction */
  uint32_t col_map_size;
  uint8_t *row_map;  /* 1 where a source row is shown */
  uint16_t pal16[256];

  void (*inflate_fast)(AmPngInflateState *s, uint32_t start);
  AmPngCombineFn combine;
  AmPngUnfilterFn unfilter;
  AmPngInterlaceFn interlace_expand;

  uint8_t work_palette[256][4];
};

struct AmcPngHandle {
  HMSTREAM stream;
  uint8_t passes;
  uint8_t alpha;
  AmcPngAllocFunc alloc;
  AmcPngFreeFunc free;
  AmPngContext *ctx;
  AmPngInfoBlock info;
  uint8_t ready; /* creation completed */
};

/* CRC-32 of PNG chunks. */
uint32_t Am_Png_Crc32(uint32_t crc, const uint8_t *p, size_t n);

/* Chunk reading (header up to the first IDAT). */
void Am_Png_InitReaders(AmPngContext *ctx);
int AmPngInfoDecode(AmPngContext *ctx);
int Signature_Check(const uint8_t *sig);
/* Reads the 4-byte CRC that ends the current chunk and compares it: 0 match, 1 mismatch or short. */
int Am_Png_Check_Crc(AmPngContext *ctx);
/* Reads n bytes of chunk data, updating the running CRC. 0, or 1 on a short read. */
int Am_Png_Read_Data(AmPngContext *ctx, uint8_t *buf, uint32_t n);
/* Reads a chunk's 8-byte length and type; starts the running CRC. 0, or 1 on a short read. */
int Am_Png_Read_Chunk_Header(AmPngContext *ctx, uint32_t *length);

/* Row reading. */
int Am_Png_Read_Row(AmPngContext *ctx, uint8_t *out, uint32_t mode);
int Am_Png_start_Row(AmPngContext *ctx);
int Am_Png_Last_Row(AmPngContext *ctx);
void Am_Png_Filter_Row(AmPngContext *ctx, uint8_t *row, uint32_t rowbytes, uint32_t filter);
void Am_Png_Read_Interlace(AmPngContext *ctx);
int Am_Png_Row_Decode(AmPngContext *ctx);

/* Row combiners and output colour. */
void Am_Png_Combine_Row(AmPngContext *ctx, uint8_t *out, uint32_t mask);
void Am_Png_Combine_Row_Interlace(AmPngContext *ctx, uint8_t *out, uint32_t mask);
void Am_Png_Combine_Row_Double(AmPngContext *ctx, uint8_t *out, uint32_t mask);
void Am_Png_Combine_Row_Double_Interlace(AmPngContext *ctx, uint8_t *out, uint32_t mask);
/* A pass row of an interlaced image at full width, written straight to the output columns of the
 * pass (start + step i) without widening it first. False (nothing written) for pixels below 8
 * bits, which go through the widening and the masked combiner. */
bool Am_Png_Combine_Pass(AmPngContext *ctx, uint8_t *out, uint32_t start, uint32_t step);
int Amc_SetOutPutColor(AmcPngHandle *h, uint32_t code);
/* Colours used, as in the info block: 2^bpp up to 8 bits, 256 for 16, else 0. */
uint32_t Amc_ColorsUsed(const AmcPngHandle *h);

#endif
