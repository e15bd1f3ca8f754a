/* JPEG codec: decoder calls, creation record and result codes. */
#ifndef SP_AJLJPEG_H
#define SP_AJLJPEG_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Result codes of the JPEG codec. */
#define AJL_OK 0
#define AJL_ERR_PARAM 0x8001       /* null argument, wrong property size, bad value, bad code lengths */
#define AJL_ERR_NOMEM 0x8002       /* out of memory */
#define AJL_ERR_DATA_END 0x8004    /* the data ended inside a block, or a coefficient is too large */
#define AJL_ERR_UNSUPPORTED 0x8008 /* unsupported stream, sampling or operation */
#define AJL_ERR_CORRUPT 0x8010     /* corrupt or truncated stream, missing tables */
#define AJL_ERR_WRITE 0x8020       /* short write */
#define AJL_ERR_NOT_READY 0x8040   /* not available yet */
#define AJL_ERR_STOPPED 0x8FFF     /* stopped by the progress callback */

/* The largest frame the decoder takes, in pixels (width x height): 2^27, for example 16384 x 8192.
   A larger frame is refused at creation with AJL_ERR_UNSUPPORTED. */
#define AJL_DEC_MAX_PIXELS 134217728

/* Stream function operations (pfnStreamIO). */
#define AJL_STREAM_READ 0  /* argument: {buffer, count} */
#define AJL_STREAM_WRITE 1 /* argument: {buffer, count} */
#define AJL_STREAM_FLUSH 2 /* argument: null */
#define AJL_STREAM_SEEK 3  /* argument: {origin, offset}; origin 0 start, 1 end, 2 current */
#define AJL_STREAM_TELL 4  /* argument: null */

typedef MPVoid (*AJL_PFN_ALLOC)(MLong lBytes, MPVoid pUser);
typedef void (*AJL_PFN_FREE)(MPVoid pBlock, MPVoid pUser);
typedef MLong (*AJL_PFN_STREAMIO)(MLong lOperation, MHandle hStream, MPVoid pArg);
typedef MLong (*AJL_PFN_PROGRESS)(MLong lPercent, MPVoid pUser);

/* Argument record of the read and write stream operations. */
typedef struct {
  MPVoid pBuffer;
  MLong lCount;
} AjlJpgStreamRW;

/* Argument record of the seek stream operation. */
typedef struct {
  MLong lOrigin;
  MLong lOffset;
} AjlJpgStreamSeekArg;

/* Decoder creation record. */
typedef struct {
  MHandle hStream;            /* input stream, positioned at the start of the JPEG data */
  MLong lIndexInterval;       /* MCUs per MCU-index entry; 0 = no index */
  MLong lReadBufSize;         /* input window in bytes; 0 = 4096 */
  MLong lReserved;            /* not read */
  MLong lKept;                /* kept, not read */
  MPVoid pAllocUser;          /* user word of pfnAlloc / pfnFree */
  AJL_PFN_ALLOC pfnAlloc;     /* optional allocator; null = process heap */
  AJL_PFN_FREE pfnFree;       /* optional release function */
  AJL_PFN_STREAMIO pfnStreamIO; /* optional stream function; null = platform streams */
} AjlJpgDecParam;

/* Decoder property identifiers. */
enum ajlJpgDecoderPropID {
  AJL_DEC_PROP_SIZE = 0x1001,          /* get, 8: width, height */
  AJL_DEC_PROP_PRECISION = 0x1002,     /* get, 4 */
  AJL_DEC_PROP_SCALE = 0x1003,         /* get/set, 4: 1, 2, 4, 8 */
  AJL_DEC_PROP_COMPONENTS = 0x1004,    /* get, 4 */
  AJL_DEC_PROP_PROGRESS = 0x1005,      /* set, 8: function, user word */
  AJL_DEC_PROP_SCALED_SIZE = 0x1006,   /* get, 8 */
  AJL_DEC_PROP_MCU_GRID = 0x1007,      /* get, 8: MCUs per row, MCU rows */
  AJL_DEC_PROP_MCU_SIZE = 0x1008,      /* get, 8: MCU width, height in pixels */
  AJL_DEC_PROP_MCU_BLOCKS = 0x1009,    /* get, 4 */
  AJL_DEC_PROP_SAMPLING = 0x100A,      /* get, 4: sampling type 0..5 */
  AJL_DEC_PROP_CHROMA_RATIO = 0x100B,  /* get, 8 */
  AJL_DEC_PROP_BUILD_INDEX = 0x100D,   /* get, any: fill the MCU index */
  AJL_DEC_PROP_SCAN_MODE = 0x100E,     /* get, 4: 0 sequential, 1 progressive, 2 several scans, 3 unsupported */
  AJL_DEC_PROP_RGB = 0x100F,           /* get, 4 */
  AJL_DEC_PROP_INDEX = 0x1010,         /* get/set, 8: size, buffer */
  AJL_DEC_PROP_STREAM = 0x1011,        /* set, 4: new input stream */
  AJL_DEC_PROP_INDEX_MEMORY = 0x1012,  /* set, 4: memory budget of the MCU index */
  AJL_DEC_PROP_DAMAGE = 0x1013         /* get, 4: AJL_DAMAGE_* bits of the data decoded so far */
};

/* What the coded data decoded so far showed (property AJL_DEC_PROP_DAMAGE). The rows are still
   produced as well as the data allows (grey, or less refined, where it is missing). */
#define AJL_DAMAGE_ENDED 1   /* the stream ended before the image's data did */
#define AJL_DAMAGE_CORRUPT 2 /* bits that are no code, a segment cut short by a marker, restart
                                markers out of order, or coded bytes left over after a scan */

/* Sampling types (property 0x100A). */
#define AJL_SAMPLING_420 0
#define AJL_SAMPLING_422 1
#define AJL_SAMPLING_440 2
#define AJL_SAMPLING_444 3
#define AJL_SAMPLING_GREY 4
#define AJL_SAMPLING_OTHER 5

/* Request of ajlJpgDecoderReadMCUs. */
typedef struct {
  MLong lMode;    /* 0 stream, 1 coefficients, 2 pixels */
  MLong lCount;   /* MCUs to decode */
  MLong lColumn;  /* MCU column */
  MLong lRow;     /* MCU row */
  MPVoid pOutput; /* mode 1, 2: AjlJpgMCUOutput*; mode 0: receives the decoder handle */
} AjlJpgMCURequest;

/* Output descriptor of ajlJpgDecoderReadMCUs modes 1 and 2. Mode 1 writes coefficients to
   plane 0; its pitch is counted in coefficients. lCapacity[i], when non-zero, is the number of
   bytes the caller's plane i holds (coefficient bytes for mode 1); requests that would write
   past it are refused. */
typedef struct {
  MByte *ppPlane[3];
  MLong plPitch[3];
  MLong plCapacity[3];
} AjlJpgMCUOutput;

#define AJL_MCU_INDEX_MAGIC 0x18100C0D

/* Value of property 0x1010: the MCU index buffer. */
typedef struct {
  MLong lSize;
  MByte *pBuffer;
} AjlJpgIndexInfo;

/* Value of property 0x1005: the progress callback. */
typedef struct {
  AJL_PFN_PROGRESS pfnProgress;
  MPVoid pUser;
} AjlJpgProgress;

SP_EXPORT MRESULT ajlJpgDecoderCreate(MHandle *phDecoder, AjlJpgDecParam *pParam);
SP_EXPORT MRESULT ajlJpgDecoderGetProp(MHandle hDecoder, MLong lId, MPVoid pBuf, MLong lSize);
SP_EXPORT MRESULT ajlJpgDecoderSetProp(MHandle hDecoder, MLong lId, MPVoid pBuf, MLong lSize);
SP_EXPORT MRESULT ajlJpgDecoderScanlines(MHandle hDecoder, MByte *ppPlanes[3], MLong plPitches[3],
                                         MLong lWord, MLong *plLines);
SP_EXPORT MRESULT ajlJpgDecoderDefaultScanlines(MHandle hDecoder, MByte *ppPlanes[3], MLong plPitches[3],
                                                MLong lWord, MLong *plLines, MHandle hStream);
SP_EXPORT MRESULT ajlJpgDecoderReadMCUs(MHandle hDecoder, AjlJpgMCURequest *pRequest);
SP_EXPORT MRESULT ajlJpgDecoderDestroy(MHandle hDecoder);

/* ---- Encoder ---- */

/* Encoder creation record. */
typedef struct {
  MHandle hStream;            /* output stream */
  MLong lWidth;
  MLong lHeight;              /* below 1: not known yet, counted from the rows fed */
  MLong lOutBufSize;          /* entropy-coder output buffer; 0 = 4096 */
  MLong lLayout;              /* input layout 0..23 */
  MLong lSampling;            /* 0 4:2:0, 1 4:2:2, 2 Y 1x2, 3 4:4:4, 4 grey */
  MLong lHeaderAtCreate;      /* non-zero: write the header in the create call */
  MPVoid pAllocUser;
  AJL_PFN_ALLOC pfnAlloc;
  AJL_PFN_FREE pfnFree;
  AJL_PFN_STREAMIO pfnStreamIO;
} AjlJpgEncParam;

/* Input layouts. */
#define AJL_ENC_LAYOUT_GREY 0
#define AJL_ENC_LAYOUT_YUV420P 1
#define AJL_ENC_LAYOUT_YUV422P 2
#define AJL_ENC_LAYOUT_YUV440P 3
#define AJL_ENC_LAYOUT_YUV444P 4
#define AJL_ENC_LAYOUT_RGB_PLANES 5
#define AJL_ENC_LAYOUT_COEF 6
#define AJL_ENC_LAYOUT_YUYV 7
#define AJL_ENC_LAYOUT_UYVY 8
#define AJL_ENC_LAYOUT_YVYU 9
#define AJL_ENC_LAYOUT_VYUY 10
#define AJL_ENC_LAYOUT_Y_CB_Y_CR_LINES 11 /* lines Y Cb Y Cb ... and Y Cr Y Cr ... alternate */
#define AJL_ENC_LAYOUT_Y_CR_Y_CB_LINES 12
#define AJL_ENC_LAYOUT_CB_Y_CR_Y_LINES 13
#define AJL_ENC_LAYOUT_CR_Y_CB_Y_LINES 14
#define AJL_ENC_LAYOUT_YUV444_PACKED 15
#define AJL_ENC_LAYOUT_RGB888 16
#define AJL_ENC_LAYOUT_NV12 21 /* Y plane; Cb and Cr pointers into one interleaved chroma plane */
#define AJL_ENC_LAYOUT_NV21 22
#define AJL_ENC_LAYOUT_RGB565 23 /* 16-bit pixels, red in bits 11-15, little-endian; 4:2:0 only */

/* Encoder property identifiers. */
enum ajlJpgEncoderPropID {
  AJL_ENC_PROP_QUALITY = 0x2001,      /* set/get, 4 */
  AJL_ENC_PROP_USER_DATA = 0x2002,    /* set: {pointer, size}, written after SOI instead of APP0 */
  AJL_ENC_PROP_PROGRESS = 0x2003,     /* set: AjlJpgProgress */
  AJL_ENC_PROP_THUMB_SCALE = 0x2004,  /* set, 4: 1, 2, 4, 8 (0 = none): thumbnail decoded while coding */
  AJL_ENC_PROP_THUMB_SIZE = 0x2005,   /* get, 8: MCU-rounded image size / scale */
  AJL_ENC_PROP_THUMB_BUFFER = 0x2006, /* set: AjlJpgThumbBuffer, planes laid out as the input */
  AJL_ENC_PROP_IMAGE_SIZE = 0x2007,   /* set, 8 */
  AJL_ENC_PROP_RESTART = 0x2008,      /* set, 4 */
  AJL_ENC_PROP_SAMPLING = 0x2009,     /* set, 4 */
  AJL_ENC_PROP_OUTBUF_SIZE = 0x200A,  /* set, 4 */
  AJL_ENC_PROP_ROTATE_DQT = 0x200B,   /* set, 4: 90 or 270 transposes the quantisation tables */
  AJL_ENC_PROP_QUALITY_MODE = 0x200C, /* set/get, 4: 0 normal, 1 high-quality rounding */
  AJL_ENC_PROP_INDEX_INTERVAL = 0x200D, /* set, 4: MCUs per index entry along a row (0: no index) */
  AJL_ENC_PROP_INDEX = 0x200E,        /* get, AjlJpgIndexInfo: the MCU index once complete (else 0x8040) */
  AJL_ENC_PROP_INDEX_MEMORY = 0x200F, /* set, 4: index interval chosen for a memory budget in bytes */
  AJL_ENC_PROP_ATTACH = 0x2010,       /* set, 4: keep the attach state (first MCU, final position and DC
                                         values) after EOI, so the file can be joined; restart markers off */
  AJL_ENC_PROP_REWRITE_SIZE = 0x2011, /* set, 8: width, height written into the frame header */
  AJL_ENC_PROP_TRAILER = 0x2012,      /* get, 4: writes the trailer, gives the bytes output */
  AJL_ENC_PROP_REUSE = 0x2013         /* set: AjlJpgReuse, before the first row; get, 4: MCUs copied */
};

/* Value of property 0x2013: an encode of a picture that an earlier encode mostly coded already.
   hKeep (a record from ajlJpgReuseCreate, or null) is filled with every MCU's place in this
   encode's output and the DC values before it. hFrom (another record, or null) is one an earlier
   encode filled, pFile the lFileSize bytes it wrote from where it started, and ppPlanes the
   pixels it was fed, laid out as this encode's planes: the byte at planes[p] + k of every row
   call was at ppPlanes[p] + k then (the same pitches). An MCU whose pixels are those and whose DC
   values before it are those codes to the same bits: they are copied from pFile instead. Every
   byte an MCU reads is compared with the earlier one before its bits are copied, so the earlier
   pixels of every plane the encode reads must be given; without them nothing is copied (a record
   is still kept in hKeep). Nothing is copied unless the earlier encode had the same size,
   layout, sampling, tables and quality mode, was fed rows from its first MCU to its trailer, and
   neither has restart intervals, a thumbnail, an index or the attach state; the output is the
   same bytes either way. */
typedef struct {
  MHandle hKeep;
  MHandle hFrom;
  const MByte *pFile;
  MLong lFileSize;
  const MByte *ppPlanes[3];
} AjlJpgReuse;

/* Value of property 0x2006: the thumbnail's plane pointers and pitches. */
typedef struct {
  MByte **ppPlanes;
  MLong *plPitches;
} AjlJpgThumbBuffer;

/* Value of property 0x2002. */
typedef struct {
  const MByte *pData;
  MLong lSize;
} AjlJpgUserData;

/* Request of ajlJpgEncoderWriteMCUs. Modes: 1 coefficient blocks (layout 6), 2 pixels (layouts
   0 to 4, 7, 11, 21, 22), 3 RGB565 pixels (layout 23); 0 (MCUs of a linked decoder) is not
   available. Column and row must be the encoder's current MCU position; the count is counted
   down as MCUs are written, and column and row are left at the next MCU. */
typedef struct {
  MLong lMode;
  MLong lCount;
  MLong lColumn;
  MLong lRow;
  MPVoid pData; /* modes 1 to 3: AjlJpgEncMCUData* */
} JpgEncMCURequest;

/* Planes of a WriteMCUs request, starting at its first MCU (pitches in bytes). */
typedef struct {
  MByte **ppPlanes;
  MLong *plPitches;
} AjlJpgEncMCUData;

SP_EXPORT MRESULT ajlJpgEncoderCreate(MHandle *phEncoder, AjlJpgEncParam *pParam);
SP_EXPORT MRESULT ajlJpgEncoderSetProp(MHandle hEncoder, MLong lId, MPVoid pBuf, MLong lSize);
SP_EXPORT MRESULT ajlJpgEncoderGetProp(MHandle hEncoder, MLong lId, MPVoid pBuf, MLong lSize);
/* Encodes *plRows rows starting at row *plFirstRow of the given planes. */
SP_EXPORT MRESULT ajlJpgEncoderScanlines(MHandle hEncoder, MByte *ppPlanes[3], MLong plPitches[3], MLong *plFirstRow,
                                         MLong *plRows);
/* Encodes the rows into hStream (the bit writer restarts on it) and, on success, writes the
   trailer. */
SP_EXPORT MRESULT ajlJpgEncoderDefaultScanlines(MHandle hEncoder, MByte *ppPlanes[3], MLong plPitches[3],
                                                MLong *plFirstRow, MLong *plRows, MHandle hStream);
/* Encodes lCount MCUs from the encoder's current MCU position. */
SP_EXPORT MRESULT ajlJpgEncoderWriteMCUs(MHandle hEncoder, JpgEncMCURequest *pRequest);
/* Transcoding: an encoder over the decoder's quantisation tables, sampling and restart interval,
   fed by ajlJpgEncoderWriteMCUs mode 0 with the decoder's MCUs (quantised coefficients coded again,
   no transform). Huffman source 0 uses the standard tables, 2 the clipped AC tables, any other value
   the decoder's own tables (and each component's table numbers), written again in the header. */
SP_EXPORT MRESULT ajlJpgEncoderCreateFromDecoder(MHandle *phEncoder, MHandle hDecoder, MHandle hStream,
                                                 MLong lHuffSource);
/* An encoder with another encoder's settings (size, layout, quality, tables) on a new stream; the
   Huffman source as above, any value but 0 and 2 taking the other encoder's tables. */
SP_EXPORT MRESULT ajlJpgEncoderCreateFromEncoder(MHandle *phEncoder, MHandle hEncoder, MHandle hStream,
                                                 MLong lHuffSource);
/* Joins a second file written with the attach state onto the first (whose buffer has room for
   both): the second's first MCU is coded again after the first's last DC values and its other
   coded bits are copied. *plFirstSize becomes the joined size. With lAttach the result keeps an
   attach state and can be joined again. 0x8010 when either file does not end with its state. */
SP_EXPORT MRESULT ajlJpgEncoderAttachStream(MByte *pFirst, MLong *plFirstSize, MLong lAttach, const MByte *pSecond,
                                            MLong lSecondSize);
/* A record for property 0x2013 (empty until an encode fills it), and its release. */
SP_EXPORT MRESULT ajlJpgReuseCreate(MHandle *phRecord);
SP_EXPORT MRESULT ajlJpgReuseDestroy(MHandle hRecord);
/* Writes the trailer (once) and releases the encoder. */
SP_EXPORT MRESULT ajlJpgEncoderDestroy(MHandle hEncoder);
SP_EXPORT MRESULT ajlJpgGetVersionInfo(MLong *plMajor, MLong *plMinor, MLong *plBuild, MChar *szText, MLong lLength);

SP_EXTERN_C_END

#endif
