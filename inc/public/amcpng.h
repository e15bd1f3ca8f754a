/* PNG decoder: turns a PNG stream into rows of pixels, optionally reduced in size. */
#ifndef SP_AMCPNG_H
#define SP_AMCPNG_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

#include "mstream.h"

typedef MPVoid (*AmcPngAllocFunc)(MDWord size);
typedef void (*AmcPngFreeFunc)(MPVoid p);

/* Creation record, filled by the caller. */
typedef struct {
  HMSTREAM hStream;          /* PNG data, positioned at the signature */
  AmcPngAllocFunc fnAlloc;   /* every allocation of the decoder goes through these */
  AmcPngFreeFunc fnFree;
} AmcPngCreateParam;

/* Background record (property AMC_PNG_PROP_BACKGROUND). */
typedef struct {
  MByte index;   /* palette index */
  MByte alpha;   /* alpha written for opaque pixels of output colour 3 */
  MByte reserved[2];
  MWord red, green, blue, grey;
} AmPngBackground;

/* Info block (property AMC_PNG_PROP_INFO), laid out as a 40-byte bitmap info header. */
typedef struct {
  MDWord size;
  MLong width;
  MLong height;
  MWord planes;
  MWord bitCount;
  MDWord compression;
  MDWord imageSize;
  MLong xPelsPerMeter;
  MLong yPelsPerMeter;
  MDWord clrUsed;
  MDWord clrImportant;
} AmPngInfoBlock;

/* Property ids. */
typedef enum {
  AMC_PNG_PROP_BACKGROUND = 0x1,
  AMC_PNG_PROP_HAS_TRANSPARENCY = 0x2,
  AMC_PNG_PROP_GAMMA = 0x4,
  AMC_PNG_PROP_WIDTH = 0x8,
  AMC_PNG_PROP_HEIGHT = 0x10,
  AMC_PNG_PROP_OUT_WIDTH = 0x20,
  AMC_PNG_PROP_OUT_HEIGHT = 0x40,
  AMC_PNG_PROP_BITS_PER_PIXEL = 0x80,
  AMC_PNG_PROP_BIT_DEPTH = 0x100,
  AMC_PNG_PROP_LAST_ERROR = 0x200,
  AMC_PNG_PROP_X_PELS = 0x400,
  AMC_PNG_PROP_Y_PELS = 0x800,
  AMC_PNG_PROP_PASSES = 0x1000,
  AMC_PNG_PROP_COLORS_USED = 0x2000,
  AMC_PNG_PROP_PALETTE = 0x4000,
  AMC_PNG_PROP_INFO = 0x8000,
  AMC_PNG_PROP_TRANS_COLOR = 0x10000,
  AMC_PNG_PROP_OUT_COLOR = 0x20000,
  AMC_PNG_PROP_KEEP_TRANSPARENCY = 0x40000,
  AMC_PNG_PROP_HAS_BACKGROUND = 0x80000
} AMC_PNG_PropID;

/* Output colour codes (property AMC_PNG_PROP_OUT_COLOR). */
#define AMC_PNG_OUT_SOURCE 0 /* the decoded pixel, 16-bit samples reduced to 8 */
#define AMC_PNG_OUT_RGB24 1  /* R, G, B */
#define AMC_PNG_OUT_BGR24 2  /* B, G, R */
#define AMC_PNG_OUT_BGRA32 3 /* B, G, R, A */
#define AMC_PNG_OUT_565_BGR 4 /* 16-bit: red bits 0-4, green 5-10, blue 11-15 */
#define AMC_PNG_OUT_565_RGB 5 /* 16-bit: blue bits 0-4, green 5-10, red 11-15 */

/* Every failure of these calls is AMC_PNG_ERR; the decoder's own error number is available
 * through AMC_PNG_PROP_LAST_ERROR. */
#define AMC_PNG_ERR 0x8000

SP_EXPORT MRESULT AMC_PNG_DecoderCreate(MHandle *phDecoder, const AmcPngCreateParam *pParam);
SP_EXPORT MRESULT AMC_PNG_DecoderSetProp(MHandle hDecoder, MDWord dwPropId, MPVoid pBuf, MDWord dwSize);
SP_EXPORT MRESULT AMC_PNG_DecoderGetProp(MHandle hDecoder, MDWord dwPropId, MPVoid pBuf, MDWord dwSize);
/* Produces one output row into *ppRow; *plRow is the caller's output row index. */
SP_EXPORT MRESULT AMC_PNG_DecoderScanline(MHandle hDecoder, MByte **ppRow, MLong *plPitch, MLong *plRow);
SP_EXPORT MRESULT AMC_PNG_DecoderDestroy(MHandle *phDecoder);

SP_EXTERN_C_END

#endif
