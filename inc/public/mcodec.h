/* Codec framework: codec components, file types, the codec factory, and the public bitmap calls
 * (load, save, rotate, flip, crop, resample, colour conversion). */
#ifndef SP_MCODEC_H
#define SP_MCODEC_H

#include "mdbitmap.h"
#include "mstream.h"
#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* File types (MdFileType): one bit per format, 0 = unknown or "detect". */
#define MD_FILE_BMP 0x1
#define MD_FILE_JPEG 0x2
#define MD_FILE_GIF 0x4
#define MD_FILE_PNG 0x8
#define MD_FILE_WBMP 0x20
#define MD_FILE_SWF 0x80
#define MD_FILE_SVG 0x100
#define MD_FILE_TIFF 0x400
#define MD_FILE_ICO 0x800
#define MD_FILE_MBITMAP 0x1000

/* Component classes and the registration identifiers of the components. */
#define MCODEC_CLASS_DECODER 0x1000000u
#define MCODEC_CLASS_ENCODER 0x2000000u
#define MCODEC_ID_BMP_DECODER 0x81001001u
#define MCODEC_ID_MBITMAP_SOURCE 0x81001008u
#define MCODEC_ID_JPEG_DECODER 0x81001202u
#define MCODEC_ID_PNG_DECODER 0x81001204u
#define MCODEC_ID_JPEG_ENCODER 0x81002202u
#define MCODEC_ID_BMP_ENCODER 0x81002001u

/* A codec component: its first word points at its table of seven operations. */
typedef struct MCodecComponent MCodecComponent;
typedef struct {
  MRESULT (*Init)(MCodecComponent *c, MPVoid pStreamOrDesc);
  MRESULT (*Destroy)(MCodecComponent *c);
  MRESULT (*GetTypeID)(MCodecComponent *c, MDWord *pdwId);
  MRESULT (*GetVersionInfo)(MCodecComponent *c, MLong *plMajor, MLong *plMinor, MLong *plBuild, MChar *szText,
                            MLong lLength);
  MRESULT (*GetProp)(MCodecComponent *c, MDWord dwId, MPVoid pBuf, MLong lSize);
  MRESULT (*SetProp)(MCodecComponent *c, MDWord dwId, MPVoid pBuf, MLong lSize);
  MRESULT (*Scanlines)(MCodecComponent *c, MByte *ppPlanes[3], MLong plPitches[3], MLong *plFirstLine,
                       MLong *plLines);
} MCodecComponentOps;

struct MCodecComponent {
  const MCodecComponentOps *ops;
  MPVoid reserved;
  MHandle hMgr;
  MHandle hCodec;
};

/* Create functions of the components (registered with AMCM_RegisterEx). */
SP_EXPORT MRESULT MDecoder_BMPCreate(MHandle hMgr, MPVoid *ppComponent);
SP_EXPORT MRESULT MDecoder_AJL2Create(MHandle hMgr, MPVoid *ppComponent);
SP_EXPORT MRESULT MEncoder_AJL2Create(MHandle hMgr, MPVoid *ppComponent);
SP_EXPORT MRESULT MDecoder_PNGCreate2(MHandle hMgr, MPVoid *ppComponent);
SP_EXPORT MRESULT MDecoder_MBitmapCreate(MHandle hMgr, MPVoid *ppComponent);
SP_EXPORT MRESULT MEncoder_BMPCreate(MHandle hMgr, MPVoid *ppComponent);

/* Registers the codec components the library uses with a component manager (flags 3 each). */
SP_EXPORT void MdUtilsRegisterCodecs(MHandle hMgr);

/* File types and header information. */
SP_EXPORT MRESULT MdUtilsGetImgInfo(HMSTREAM hStream, MDWord *pdwType, MSIZE *pSize, MLong *plBits);
SP_EXPORT MRESULT MdUtilsGetImgInfoEx(HMSTREAM hStream, MDWord *pdwType, MSIZE *pSize, MLong *plKind,
                                      MLong *plBits);
SP_EXPORT MRESULT MdUtilsGetThumbImgInfoEx(HMSTREAM hStream, MDWord *pdwType, MSIZE *pSize, MLong *plKind,
                                           MLong *plBits);
/* The component count of a JPEG's frame header (the depth above counts four components, CMYK or
 * YCCK, as 24 bits); 3 when the stream is no JPEG or has no frame header. */
SP_EXPORT MRESULT MdUtilsGetJpegComponents(HMSTREAM hStream, MLong *plComponents);
SP_EXPORT MDWord MdUtilsGetFileType(const MChar *szName);
SP_EXPORT MDWord GetCodecSubType(MDWord dwFileType);
SP_EXPORT MRESULT MdUtilsFindCodecComponents(MHandle hMgr, MDWord dwWanted, MDWord *pdwIds, MLong lHighest);
SP_EXPORT MRESULT MImgGetFileInfo(MHandle hMgr, HMSTREAM hStream, MDWord *pdwType, MSIZE *pSize, MLong *plKind,
                                  MLong *plBits);
/* As MImgGetFileInfo; a WBMP must be named .wbmp, and a type the leading bytes do not tell is
 * asked of any decoder (reported as 0xFFFFFFFF). */
SP_EXPORT MRESULT MImgGetFileInfoWithFileName(MHandle hMgr, HMSTREAM hStream, const MChar *szName, MDWord *pdwType,
                                              MSIZE *pSize, MLong *plKind, MLong *plBits);
/* {file type, kind, width, height, bits per pixel}; a GIF's kind is 2 for one image, 3 for more. */
SP_EXPORT MRESULT MdGetImgFileInfo(MHandle hMgr, HMSTREAM hStream, MDWord pdwInfo[5]);
SP_EXPORT MRESULT MdUtilsImgGetFileInfo(MHandle hMgr, HMSTREAM hStream, MDWord *pdwType, MSIZE *pSize, MLong *plKind,
                                        MLong *plBits);
SP_EXPORT MRESULT MdUtilsImgIsTransparent(MHandle hMgr, HMSTREAM hStream, MLong *plFlag);
SP_EXPORT MDWord MdUtilPixelFormatNew2Old(MDWord dwColor);

/* Codec factory. */
typedef struct MCodecHandleRec *MCodecHandle;
/* Decoder component property (get, 4 bytes): what the coded data decoded so far showed, as
 * MCODEC_DAMAGE_* bits (the JPEG decoder; the other decoders fail their decoding calls instead).
 * A decoding call of the factory or the image decoder whose data shows damage returns
 * MDUTILS_ERR_READ; the rows it delivered are written as well as the data allowed. */
#define MCODEC_PROP_DATA_DAMAGE 0x1610
#define MCODEC_DAMAGE_ENDED 1   /* the file ends before the image's data does */
#define MCODEC_DAMAGE_CORRUPT 2 /* the coded data is damaged */
typedef struct {
  HMSTREAM hStream;
  MLong lWidth;
  MLong lHeight;
  MDWord dwColor; /* MOldColorID of the caller's rows; written back */
  MLong lReserved[2];
} MCodecEncodeParam;

SP_EXPORT MRESULT MCodec_DecodeCreate(MHandle hMgr, HMSTREAM hStream, MDWord dwComponentId, MCodecHandle *phCodec);
SP_EXPORT MRESULT MCodec_EncodeCreate(MHandle hMgr, MCodecEncodeParam *pParam, MDWord dwFileType,
                                      MDWord dwComponentId, MCodecHandle *phCodec);
/* Decoder creation with the file type given (0 detects it, 0xFFFFFFFF tries any decoder) and a
 * list of component ids that must not be used; the named form also checks a WBMP's extension. */
SP_EXPORT MRESULT MCodec_CreateDecoderEx(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MPVoid pExt,
                                         const MDWord *pdwExclude, MLong lExclude, MCodecHandle *phCodec);
SP_EXPORT MRESULT MCodec_CreateDecoderExWithFileName(MHandle hMgr, HMSTREAM hStream, const MChar *szName,
                                                     MDWord dwFileType, MPVoid pExt, const MDWord *pdwExclude,
                                                     MLong lExclude, MCodecHandle *phCodec);
SP_EXPORT MRESULT MCodec_SetProp(MCodecHandle h, MDWord dwId, MPVoid pBuf, MLong lSize);
SP_EXPORT MRESULT MCodec_GetProp(MCodecHandle h, MDWord dwId, MPVoid pBuf, MLong lSize);
SP_EXPORT MRESULT MCodec_DecodeScanlines(MCodecHandle h, MByte *ppPlanes[3], MLong plPitches[3],
                                         MLong *plFirstLine, MLong *plLines);
SP_EXPORT MRESULT MCodec_EncodeScanlines(MCodecHandle h, MByte *ppPlanes[3], MLong plPitches[3], MLong *plLines);
SP_EXPORT MRESULT MCodec_Destroy(MCodecHandle h);
/* The whole image (its height in rows) encoded from one plane. */
SP_EXPORT MRESULT MCodec_EncodeData(MCodecHandle h, MByte *pPlane, MLong lPitch);
/* A region of the image (null: all of it) scaled by a zoom of at most 1.0, decoded through the JPEG
 * decoder into the bitmap; 3 for other components. */
SP_EXPORT MRESULT MCodec_DecodeData(MCodecHandle h, double dZoom, const MRECT *pRect, MBITMAP *pOut);

/* Result filter lists. */
SP_EXPORT MRESULT MdUtilConvertErrorCode(MRESULT lCode, const MDWord *pList, MLong lCount);
SP_EXPORT extern const MDWord g_dwSaveReturn[5];
SP_EXPORT extern const MDWord g_dwLoadReturn[6];
SP_EXPORT extern const MDWord g_dwResampleReturn[3];

/* Load and save. */
SP_EXPORT MRESULT MdGetImgFileFormat(MHandle hMgr, HMSTREAM hStream, MDWord *pdwType);
SP_EXPORT MBool MdUtils_bSupportedFileFormat(MDWord dwType);
SP_EXPORT MRESULT MdBitmapLoad(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MBITMAP *pBitmap);
SP_EXPORT MRESULT MdBitmapLoadWithAlphaTrans(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MBITMAP *pBitmap,
                                             MLong lValue);
SP_EXPORT MRESULT MdBitmapLoad2(MHandle hMgr, const MChar *szPath, MDWord dwFileType, MBITMAP *pBitmap);
SP_EXPORT MRESULT MdBitmapLoad2WithAlphaTrans(MHandle hMgr, const MChar *szPath, MDWord dwFileType, MBITMAP *pBitmap,
                                              MLong lValue);
SP_EXPORT MRESULT MdBitmapSave(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MBITMAP *pBitmap);
SP_EXPORT MRESULT MdBitmapSaveEx(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MBITMAP *pBitmap,
                                 MDWord dwQuality, MDWord dwDescColor);
/* MdBitmapSaveEx with one more property of the encoder set before the rows (dwPropId and its
 * value; no property when pProp is null). */
SP_EXPORT MRESULT MdBitmapSaveWithProp(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MBITMAP *pBitmap,
                                       MDWord dwQuality, MDWord dwDescColor, MDWord dwPropId, MPVoid pProp,
                                       MLong lPropSize);
/* Path forms of the save: the file is written beside the target and put in its place only when
 * it is complete, so a failed save leaves the target as it was. */
SP_EXPORT MRESULT MdBitmapSave2(MHandle hMgr, const MChar *szPath, MDWord dwFileType, MBITMAP *pBitmap);
SP_EXPORT MRESULT MdBitmapSaveEx2(MHandle hMgr, const MChar *szPath, MDWord dwFileType, MBITMAP *pBitmap,
                                  MDWord dwQuality, MDWord dwDescColor);

/* Image decoder and encoder in self-describing colour ids; the decoder also turns (0x100C: 0, 90,
 * 180, 270) and mirrors (0x100D: 1 left-right, 2 up-down) the image it delivers. JPEG files and
 * in-memory bitmaps (file type 0x1000: the stream argument is then the MBITMAP record) are decoded
 * band by band by the decoder itself; other types through a decoder handle of the factory, where
 * property 0x1306 (an MIDecCanvas) lays the decoded palette rows onto a canvas. */
typedef struct MIDecRec MIDecRec;
typedef struct MIEncRec MIEncRec;
typedef struct {
  MBITMAP canvas;   /* 32-bit, 24-bit or 16-bit 5-6-5 RGB */
  MLong lLeft;      /* where the image's top-left pixel lands on the canvas */
  MLong lTop;
  MLong lStartRow;  /* image rows above it are not laid on */
} MIDecCanvas;
SP_EXPORT MRESULT MIDec_Create(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MIDecRec **ppDec);
SP_EXPORT MRESULT MIDec_CreateEx(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MPVoid pExt,
                                 const MDWord *pdwExclude, MLong lExclude, MIDecRec **ppDec);
SP_EXPORT MRESULT MIDec_CreateWithFileName(MHandle hMgr, HMSTREAM hStream, const MChar *szName, MDWord dwFileType,
                                           MIDecRec **ppDec);
SP_EXPORT MRESULT MIDec_CreateExWithFileName(MHandle hMgr, HMSTREAM hStream, const MChar *szName, MDWord dwFileType,
                                             MPVoid pExt, const MDWord *pdwExclude, MLong lExclude, MIDecRec **ppDec);
/* Wraps a JPEG decoder component or bitmap source that the caller made and keeps. */
SP_EXPORT MRESULT MIDec_CreateWithCodec(MHandle hMgr, MDWord dwFileType, MCodecComponent *pComponent,
                                        MIDecRec **ppDec);
SP_EXPORT MRESULT MIDec_SetProp(MIDecRec *pDec, MDWord dwId, MPVoid pBuf, MLong lSize);
SP_EXPORT MRESULT MIDec_GetProp(MIDecRec *pDec, MDWord dwId, MPVoid pBuf, MLong lSize);
/* Rows of the region from its top plus *plFirst; the planes point at the first row delivered. */
SP_EXPORT MRESULT MIDec_Scanlines(MIDecRec *pDec, MByte *ppPlanes[3], MLong plPitches[3], MLong *plFirst,
                                  MLong *plLines);
SP_EXPORT MRESULT MIDec_Destroy(MIDecRec *pDec);
SP_EXPORT MRESULT MIEnc_Create(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MLong lWidth, MLong lHeight,
                               MDWord dwColor, MIEncRec **ppEnc);
SP_EXPORT MRESULT MIEnc_CreateEx(void);
SP_EXPORT MRESULT MIEnc_SetProp(MIEncRec *pEnc, MDWord dwId, MPVoid pBuf, MLong lSize);
SP_EXPORT MRESULT MIEnc_GetProp(MIEncRec *pEnc, MDWord dwId, MPVoid pBuf, MLong lSize);
SP_EXPORT MRESULT MIEnc_Scanlines(MIEncRec *pEnc, MByte *ppPlanes[3], MLong plPitches[3], MLong *plLines);
SP_EXPORT MRESULT MIEnc_Destroy(MIEncRec *pEnc);

/* Further loaders. */
typedef struct MdDecoderRec MdDecoderRec;
typedef struct MdLoadStepRec MdLoadStepRec;
/* Called as bands arrive: rows done, rows in all, the bitmap, the caller's context; non-zero stops. */
typedef MLong (*MdLoadCallback)(MLong lRowsDone, MLong lRows, MBITMAP *pBitmap, MPVoid pContext);
/* A JPEG decoder delivering bands of rows at the target size (null: the image size). */
SP_EXPORT MRESULT MdDecoder_Create(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, const MSIZE *pTarget,
                                   MDWord dwColor, MdDecoderRec **ppDec);
SP_EXPORT MRESULT MdDecoder_Scanlines(MdDecoderRec *pDec, MBITMAP *pBand);
SP_EXPORT MRESULT MdDecoder_Destroy(MdDecoderRec *pDec);
/* Decodes over the bitmap's content: a transparent image lets it show (RGB bitmaps). */
SP_EXPORT MRESULT MdBitmapLoadWithTransColor(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MBITMAP *pBitmap);
SP_EXPORT MRESULT MdBitmapLoadWithTransColor2(MHandle hMgr, const MChar *szPath, MDWord dwFileType, MBITMAP *pBitmap);
/* A rectangle of the image (taken at imageW x imageH) into an RGB bitmap. */
SP_EXPORT MRESULT MdBitmapLoadFilewithCropEx(MHandle hMgr, HMSTREAM hStream, MLong lImageW, MLong lImageH,
                                             const MRECT *pRect, MBITMAP *pBitmap);
SP_EXPORT MRESULT MdBitmapLoadFilewithCrop(MHandle hMgr, HMSTREAM hStream, MLong lImageW, MLong lImageH,
                                           const MRECT *pRect, MBITMAP *pBitmap);
SP_EXPORT MRESULT MdBitmapLoadFilewithCrop2(MHandle hMgr, const MChar *szPath, MLong lImageW, MLong lImageH,
                                            const MRECT *pRect, MBITMAP *pBitmap);
/* A rectangle of a JPEG decoded and encoded (JPEG, BMP) into the output, 16 rows at a time. */
SP_EXPORT MRESULT MdBitmapJpgFileCrop(MHandle hMgr, HMSTREAM hIn, MLong lImageW, MLong lImageH, MRECT *pRect,
                                      MDWord dwOutType, HMSTREAM hOut);
SP_EXPORT MRESULT MdBitmapJpgFileCrop2(MHandle hMgr, const MChar *szIn, MLong lImageW, MLong lImageH, MRECT *pRect,
                                       MDWord dwOutType, const MChar *szOut);
/* Step-wise load of a JPEG: steps of 16 rows; a failing step ends the load itself. The reduction
 * (1, 2, 4, 8) is the largest the decoder may use. Mode 2 decodes an image whose reduction is
 * still twice the bitmap's size or more at the mean of the two sizes and resamples it at the end.
 * A 5-6-5 bitmap, or U and V adjustment tables (256 signed 32-bit offsets each, indexed by the
 * co-sited Y), make the rows go through a YUV band first. */
SP_EXPORT MRESULT MdBitmapLoadStart(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MBITMAP *pBitmap,
                                    MLong lReduction, MdLoadStepRec **ppLoad, MLong *plSteps);
SP_EXPORT MRESULT MdBitmapLoadStartEx(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MBITMAP *pBitmap,
                                      MLong lReduction, MLong lMode, MdLoadStepRec **ppLoad, MLong *plSteps);
SP_EXPORT MRESULT MdBitmapLoadStartExWithUVOffsetTable(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType,
                                                       MBITMAP *pBitmap, MLong lReduction, MLong lMode,
                                                       const MByte *pUTable, const MByte *pVTable,
                                                       MdLoadStepRec **ppLoad, MLong *plSteps);
SP_EXPORT MRESULT MdBitmapLoadDoStep(MdLoadStepRec *pLoad);
SP_EXPORT MRESULT MdBitmapLoadEnd(MdLoadStepRec *pLoad);
SP_EXPORT MRESULT MdBitmapLoadEx(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MBITMAP *pBitmap, MBool bStepWise);
SP_EXPORT MRESULT MdBitmapLoadEx2(MHandle hMgr, const MChar *szPath, MDWord dwFileType, MBITMAP *pBitmap,
                                  MBool bStepWise);
SP_EXPORT MRESULT MdUtilsLoad(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MBITMAP *pBitmap);
SP_EXPORT MRESULT MdUtilsLoad2(MHandle hMgr, const MChar *szPath, MDWord dwFileType, MBITMAP *pBitmap);
SP_EXPORT MRESULT MdUtilsLoadWithCallBack(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, MBITMAP *pBitmap,
                                          MdLoadCallback fn, MPVoid pContext);
SP_EXPORT MRESULT MdUtilsLoad2WithCallBack(MHandle hMgr, const MChar *szPath, MDWord dwFileType, MBITMAP *pBitmap,
                                           MdLoadCallback fn, MPVoid pContext);

/* File resize to a byte budget, incremental and banded JPEG encoding. */
typedef struct MdEncoderRec MdEncoderRec;
typedef struct MdBandEncoderRec MdBandEncoderRec;
SP_EXPORT extern const MDWord g_dwFileResizeReturn[8];
/* Re-encodes a JPEG at width x height; with a budget above 0 at the highest usable quality (40 to
 * 90) whose output fits it, else at quality 90. */
SP_EXPORT MRESULT MdFileResize(MHandle hMgr, const MChar *szIn, MLong lWidth, MLong lHeight, MLong lBudget,
                               const MChar *szOut);
SP_EXPORT MRESULT MdFileResizeStream(MHandle hMgr, HMSTREAM hIn, MLong lWidth, MLong lHeight, MLong lBudget,
                                     HMSTREAM hOut);
SP_EXPORT MRESULT MdUtilCopyStream(HMSTREAM hSrc, HMSTREAM hDst);
SP_EXPORT MRESULT MdEncoder_Create(MHandle hMgr, HMSTREAM hStream, MDWord dwFileType, const MSIZE *pSize,
                                   MDWord dwColor, MdEncoderRec **ppRec);
SP_EXPORT MRESULT MdEncoder_Scanlines(MdEncoderRec *pRec, MBITMAP *pBand);
SP_EXPORT MRESULT MdEncoder_Destroy(MdEncoderRec *pRec);
SP_EXPORT MRESULT MdMultiThread_CreateEncoder(MLong lWidth, MLong lHeight, MDWord dwFileType, MDWord dwQuality,
                                              MdBandEncoderRec **ppRec);
/* Encodes *plCount rows of the bitmap from row *plFirst as a piece of the whole image. */
SP_EXPORT MRESULT MdMultiThread_Encode(MHandle hMgr, MdBandEncoderRec *pRec, HMSTREAM hStream, MBITMAP *pBitmap,
                                       MLong *plFirst, MLong *plCount);
/* Joins the next piece (may be null) onto the first and writes the result to the output. */
SP_EXPORT MRESULT MdMultiThread_AttachStream(MdBandEncoderRec *pRec, HMSTREAM hOut, HMSTREAM hFirst, HMSTREAM hNext);
SP_EXPORT MRESULT MdMultiThread_DestoryEncoder(MdBandEncoderRec *pRec);

/* Bitmap editing. Flip: bit 0 left-right, bit 1 up-down. */
SP_EXPORT MRESULT MdBitmapCropRotFlipResample(MHandle hMgr, const MBITMAP *pSrc, MBITMAP *pDst, const MRECT *pSrcRect,
                                              const MRECT *pDstRect, MLong lAngle, MLong lFlip);
SP_EXPORT MRESULT MdBitmapCropResample(MHandle hMgr, const MBITMAP *pSrc, MBITMAP *pDst, const MRECT *pSrcRect,
                                       const MRECT *pDstRect);
SP_EXPORT MRESULT MdBitmapRotate(MHandle hMgr, const MBITMAP *pSrc, MBITMAP *pDst, MLong lAngle);
SP_EXPORT MRESULT MdBitmapFlip(MHandle hMgr, const MBITMAP *pSrc, MBITMAP *pDst, MLong lFlip);
SP_EXPORT MRESULT MdBitmapCrop(MHandle hMgr, const MBITMAP *pSrc, MBITMAP *pDst, const MRECT *pSrcRect);
SP_EXPORT MRESULT MdBitmapResample(MHandle hMgr, const MBITMAP *pSrc, MBITMAP *pDst);
SP_EXPORT MRESULT MdBitmapColorConvert(MHandle hMgr, const MBITMAP *pSrc, MBITMAP *pDst);
/* With dither (non-zero) into 16-bit 5-6-5 destinations. */
SP_EXPORT MRESULT MdBitmapCropRotFlipResampleEx(MHandle hMgr, const MBITMAP *pSrc, MBITMAP *pDst,
                                                const MRECT *pSrcRect, const MRECT *pDstRect, MLong lAngle,
                                                MLong lFlip, MLong lDither);
SP_EXPORT MRESULT MdBitmapCropRotFlipResampleEx_Dither(MHandle hMgr, const MBITMAP *pSrc, MBITMAP *pDst,
                                                       const MRECT *pSrcRect, const MRECT *pDstRect, MLong lAngle,
                                                       MLong lFlip, MLong lDither);
SP_EXPORT MRESULT MdBitmapResampleEx(MHandle hMgr, const MBITMAP *pSrc, MBITMAP *pDst, MLong lDither);
SP_EXPORT MRESULT MdBitmapColorConvertEx(MHandle hMgr, const MBITMAP *pSrc, MBITMAP *pDst, MLong lDither);
SP_EXPORT MRESULT MdGetMaskBuffer(const MBITMAP *pSrc, MDWord dwColorA, MDWord dwColorB, MBITMAP *pMask);
SP_EXPORT MRESULT MdUtilRGB2YUV(MHandle hMgr, MLong r, MLong g, MLong b, MByte *pY, MByte *pU, MByte *pV);
SP_EXPORT MRESULT MdUtilRGB2YUV_YCbCr(MHandle hMgr, MLong r, MLong g, MLong b, MByte *pY, MByte *pU, MByte *pV);
SP_EXPORT MLong MdUtilIsRectValid(const MRECT *pRect, MLong lWidth, MLong lHeight);
SP_EXPORT MLong MdUtilFlipUpDownRect(MLong lHeight, MRECT *pRect);

SP_EXTERN_C_END

#endif
