/* BMP decoder: rows of a Windows bitmap in the file's own pixel layout, optionally reduced. */
#ifndef SP_BMPDEC_H
#define SP_BMPDEC_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

#include "mstream.h"

/* The 40-byte info header. */
typedef struct {
  MDWord biSize;
  MLong biWidth;
  MLong biHeight;
  MWord biPlanes;
  MWord biBitCount;
  MDWord biCompression;
  MDWord biSizeImage;
  MLong biXPelsPerMeter;
  MLong biYPelsPerMeter;
  MDWord biClrUsed;
  MDWord biClrImportant;
} BMP_INFOHEADER;

/* Results besides 0 (success) and the platform's 2 (null argument), 3 (unsupported or invalid
 * file), 4 (out of memory) and 5 (no such data). */
#define BMP_ERR_SEEK 0x1005
#define BMP_ERR_SHORT 0x1006

SP_EXPORT MRESULT BMP_DecodeInit(HMSTREAM hStream, MHandle *phDecoder);
SP_EXPORT MRESULT BMP_DecodeUninit(MHandle hDecoder);
/* 1 for the 12-byte core header, 0 otherwise. */
SP_EXPORT MRESULT BMP_DecodeGetBmpType(MHandle hDecoder, MLong *plType);
/* The info header with width and height replaced by the output size. */
SP_EXPORT MRESULT BMP_DecodeGetInfoHeader(MHandle hDecoder, BMP_INFOHEADER *pInfo);
/* Red, green, blue bit-field masks; 5 when the file has none. */
SP_EXPORT MRESULT BMP_DecodeGetMask(MHandle hDecoder, MDWord pMasks[3]);
/* *plSize = colours x 4; the table (B, G, R, 0 per entry) is copied when pTable is given, which
 * must hold *plSize bytes. */
SP_EXPORT MRESULT BMP_DecodeGetColorTab(MHandle hDecoder, MByte *pTable, MLong *plSize);
/* Requests an output size; the size used (never larger, aspect kept) is written back. */
SP_EXPORT MRESULT BMP_DecodeSetDimension(MHandle hDecoder, MLong *plWidth, MLong *plHeight);
/* A non-zero flag toggles the row order. */
SP_EXPORT MRESULT BMP_DecodeSetInvertion(MHandle hDecoder, MLong lFlag);
SP_EXPORT MRESULT BMP_DecodeSetRGBInvert(MHandle hDecoder, MLong lFlag);
/* Delivers up to lLines next rows into pOut (rows of the output stride). */
SP_EXPORT MRESULT BMP_DecodeScanLines(MHandle hDecoder, MByte *pOut, MLong lLines, MLong *plFirstLine,
                                      MLong *plLinesDone);
/* One bit field of a pixel word widened (or narrowed) to 8 bits: a field of up to 8 bits repeats
 * its bits, so that its largest value gives 255; a wider one is taken to 16 bits and divided by
 * 257. A zero mask gives 0. */
SP_EXPORT MByte BMP_BitFieldTo8(MDWord dwValue, MDWord dwMask);
/* A row of lWidth 16- or 32-bit little-endian pixel words split by the red, green and blue masks
 * into bytes B, G, R (BMP_BitFieldTo8 per field). */
SP_EXPORT void BMP_BitFieldRowToBGR(const MByte *pSrc, MByte *pDst, MLong lWidth, MLong lBits, const MDWord pMasks[3]);
/* Whether a bit-field mask's set bits are one run (a zero mask counts as one). The decoder
 * refuses a file with any other mask (3). */
SP_EXPORT MBool BMP_BitFieldContiguous(MDWord dwMask);
/* Red, green, blue bit-field masks read from the file without a decoder (one the decoder refuses
 * too); 5 when the file has none. The stream's position is kept. */
SP_EXPORT MRESULT BMP_GetMaskFromFile(HMSTREAM hStream, MDWord pMasks[3]);
SP_EXPORT MRESULT BMP_GetFileInfo(HMSTREAM hStream, BMP_INFOHEADER *pInfo);
SP_EXPORT MRESULT BMP_GetInfoFromFile(HMSTREAM hStream, MLong *plWidth, MLong *plHeight, MLong *plBitCount);

SP_EXTERN_C_END

#endif
