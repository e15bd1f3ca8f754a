/* Internal records and functions of the BMP decoder. */
#ifndef SP_BMPDEC_INT_H
#define SP_BMPDEC_INT_H

#include "bmpdec.h"
#include "pngbmp_stream.h"

#define BMP_READ_BUF_SIZE 10240

struct BmpDecoder;
typedef MRESULT (*BmpRowReader)(BmpDecoder *d, uint8_t *out, uint32_t n);
typedef MRESULT (*BmpTableBuilder)(BmpDecoder *d);

struct BmpDecoder {
  HMSTREAM stream;
  uint8_t *buf;      /* read buffer */
  uint32_t buf_len;  /* bytes in the buffer */
  uint32_t buf_pos;  /* next byte to hand out */
  uint32_t buf_file; /* file offset of buf[0] */

  uint16_t file_type;
  uint32_t file_size;
  uint16_t reserved1, reserved2;
  uint32_t data_offset;
  BMP_INFOHEADER info;

  uint8_t *color_table; /* B, G, R, 0 per entry */
  uint32_t colors;
  uint32_t masks[3];
  int full_header;
  uint32_t cur_row;

  int invert;
  uint32_t pixel_offset;
  uint32_t out_w, out_h;
  double scale;
  uint32_t depth;      /* bits per pixel, 12 counted as 16 */
  uint32_t stride;     /* stored row bytes */
  uint32_t out_stride; /* delivered row bytes */

  uint32_t *col_map;       /* source column per output column */
  uint32_t *stored_offset; /* file offset per stored row, height + 1 entries; 0 = no codes */
  uint32_t *stored_start;  /* RLE: first pixel position per stored row */
  uint32_t *row_offset;    /* per output row */
  uint32_t *row_start;     /* RLE, per output row */
  uint32_t *row_length;    /* per output row */
  uint8_t *row_buf;        /* one stored row */
  uint8_t *index_buf;      /* RLE4: one byte per pixel before packing */
  int tables_built;
  int rgb_invert;

  BmpRowReader read_lines;
  BmpTableBuilder build_table;
};

/* Little-endian field reads from a byte cursor. */
uint16_t GetWordEx(const uint8_t *p);
uint32_t GetDWordEx(const uint8_t *p);
/* Stream reads; each returns the number of bytes read. */
MLong ReadWordFromBmpStream(HMSTREAM s, uint16_t *v);
MLong ReadDWordFromBmpStream(HMSTREAM s, uint32_t *v);

/* Buffered reading through the 10240-byte read buffer. */
void BmpBufReset(BmpDecoder *d, uint32_t file_pos);
/* Ensures n bytes are buffered: 1 when they are. */
int CheckBufSize(BmpDecoder *d, uint32_t n);
/* Next buffered byte, refilling from the stream; -1 at the end of the data. */
int BmpGetByte(BmpDecoder *d);

/* Output-size arithmetic. */
uint32_t BmpStride(uint32_t width, uint32_t depth);

MRESULT Create_Direct_OffsetTable(BmpDecoder *d);
MRESULT ReadLines_Direct(BmpDecoder *d, uint8_t *out, uint32_t n);
MRESULT Create_RLE8_OffsetTable(BmpDecoder *d);
MRESULT Create_RLE4_OffsetTable(BmpDecoder *d);
MRESULT ReadLines_Rle8(BmpDecoder *d, uint8_t *out, uint32_t n);
MRESULT ReadLines_Rle4(BmpDecoder *d, uint8_t *out, uint32_t n);
MRESULT CreateTables(BmpDecoder *d);
void ResampleLine(const BmpDecoder *d, const uint8_t *src, uint8_t *dst);
void InvertRgbOrder(const BmpDecoder *d, uint8_t *row);

#endif
