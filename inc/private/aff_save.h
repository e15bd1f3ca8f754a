/* Host interface: the codec component manager made at start-up, and the full-resolution save. */
#ifndef SP_AFF_SAVE_H
#define SP_AFF_SAVE_H

#include "aff_context.h"
#include "mdbitmap.h"

SP_EXTERN_C_BEGIN

/* Makes the component manager on the process heap and registers the PNG, BMP and JPEG decoders
 * and the JPEG and BMP encoders (flags 3 each); null when the manager cannot be made. */
MHandle createAMCM(void);
MRESULT destroyAMCM(MHandle hMgr);

/* The arguments of the host's SaveBigImage, its arrays with their lengths in ints. */
typedef struct {
  const MChar *srcPath;
  MLong width, height;
  MLong previewWidth, previewHeight;
  MLong rotatedPreviewWidth, rotatedPreviewHeight;
  MLong faceIdx;
  MLong angle;
  MLong rotate;
  const MLong *faceNum;
  const MLong *rects;
  MLong rectInts;
  const MLong *orients;
  MLong orientInts;
  const MLong *outline;
  MLong outlineInts;
  const MChar *paramText;
  const MChar *dirConfig;
  const MChar *dstPath;
  MLong srcType; /* 1 JPEG, 2 PNG, 3 BMP */
} AffSaveBigRequest;

/* The whole save: 0; 2 invalid arguments; 1 no stream over the file's bytes; 4 the file cannot
 * be read, a bitmap cannot be allocated or the destination cannot be written; a codec-framework
 * result of the load or the turn; -1 from aff_save_big_image (a face outside the list). An effect
 * that fails on the face does not fail the save: it is reported (aff_step_failures) and the
 * other effects are saved. The destination is written only on success, beside it first and moved
 * over it when complete. */
MLong aff_save_big_file(FaceContext *ctx, MHandle hMgr, const AffSaveBigRequest *req);
/* The same, naming in *failedStep (when not null) the step that failed, as a static text such as
 * "decoding the JPEG photograph into the working image"; null after a save that succeeded. */
MLong aff_save_big_file_ex(FaceContext *ctx, MHandle hMgr, const AffSaveBigRequest *req, const MChar **failedStep);

/* Runs the effects of face faceIdx at full size on a YUYV bitmap (0x50000010), the preview
 * geometry scaled by `scale`; 0, or -1 when a check fails. Effects that fail are reported
 * (aff_step_failures) and the others applied. An odd width is worked one column wider, the last column
 * repeated into the spare half of the last pair: the pitch must be 2 x the width rounded up to
 * even (as MBitmapAlloc makes it), else -1. The save reads its folders and templates into slots of
 * its own and makes its engines in memory of its own: the preview's folders, templates, makeup
 * engine, stored face parameters and last face are as the save found them (-1, with the reason in
 * aff_refusal, when the memory for its template images cannot be had). */
SP_EXPORT MLong aff_save_big_image(FaceContext *ctx, MLong faceIdx, MLong faceCount, const MRECT *rects,
                                   const MLong *orients, const FaceOutline *outline, const MChar *paramText,
                                   const MChar *dirConfig, float scale, MBITMAP *image);

/* Encodes a bitmap as a JPEG file in memory (quality 90); the buffer is the caller's. */
MLong EncodingJpeg(MHandle hMgr, MBITMAP *bitmap, MByte **data, MLong *size);
/* The same as a 24-bit BMP file: what the save writes for a destination named .bmp. */
MLong EncodingBmp(MHandle hMgr, MBITMAP *bitmap, MByte **data, MLong *size);
/* Lets go of the image the last save kept for the next face's save (a photograph with several
 * faces keeps its saved full-size image until a save of another file, or this call), and of the
 * blocks the saves of the process pass on to each other (the source file's bytes, the working
 * image, the encoded file: held from the first save to this call, so that later saves do not
 * fault their pages again). */
void aff_save_big_release(void);
/* One zero-filled block for the identifier, width and height set (MMemAllocZeroed: a large one
 * fresh from the system, never cleared by a pass); 0, 3 for an unknown identifier, 4 without
 * memory. Plane 0 is freed by MBitmapFree only. */
MLong MBitmapAlloc(MBITMAP *bitmap);
MLong MBitmapFree(MBITMAP *bitmap);
void BuildASVLOFFSCREEN(const MBITMAP *bitmap, ASVLOFFSCREEN *image);
/* Small helpers beside the save that the library does not call: the byte size of a 4:2:0 image,
 * the wall-clock time in milliseconds, and bytes written to a new file (0 or -1). */
MLong CalcBufSize(MLong unused, MLong width, MLong height);
MDWord gettime(void);
MLong saveDataToDebug(const MChar *path, const MByte *data, MLong length);
void BuildBmpFromASVLOFFSCREEN(const ASVLOFFSCREEN *image, MBITMAP *bitmap);

/* What kind of JPEG the bytes hold, in words ("four colour components (CMYK or YCCK)", "arithmetic
 * coding", "sampling factors 4x2, 1x1, 1x1", ...), from its frame header: 0; 1 when it is a kind the
 * decoder takes but its frame holds more pixels than the decoder's cap, which out then says
 * ("12000 x 12000 pixels, more than the 134217728 (2^27) the library's JPEG decoder takes"); -1
 * when the bytes hold no frame header before a scan (out is then empty). */
MLong aff_jpeg_kind(const MByte *data, MLong size, MChar *out, MLong outSize);
/* 1 when the JPEG's segments and scans, read from its start marker, reach its end marker (bytes
 * after it do not count), 0 when the file is cut short. */
MLong aff_jpeg_ends_complete(const MByte *data, MLong size);
/* What kind of BMP the bytes hold, in words ("24 bits per pixel with a colour table of 256
 * entries", "a 64-byte info header", ...), from its headers: 0, or -1 when they are not there. */
MLong aff_bmp_kind(const MByte *data, MLong size, MChar *out, MLong outSize);
/* 1 when the BMP's file holds all the pixel data its headers announce, 0 when it is cut short. */
MLong aff_bmp_ends_complete(const MByte *data, MLong size);
/* The photograph of a JPEG or BMP (`type`, MD_FILE_JPEG or MD_FILE_BMP) that the library's codecs
 * refused as a kind they do not take, from the host's own decoder (sp_host_decode_image), into
 * width x height of the working image (rows of whole pairs `pitch` bytes apart, an odd width's
 * spare pixel repeating the last one), converted as LoadImage converts the host's preview. 0;
 * MDUTILS_ERR_READ for a file cut short (the host's decoder would fill it with grey);
 * MDUTILS_ERR_UNSUPPORTED when the host gives no bitmap of exactly that size in 32-bit colour.
 * The reason is in aff_refusal, and on success a note in aff_save_big_note. */
MLong aff_save_from_host_decode(const MChar *path, MLong type, const MByte *data, MLong size, MLong width,
                                MLong height, MByte *yuyv, MLong pitch);
/* What the last save did another way than the usual one (its photograph decoded by the host), in
 * words; empty when nothing. Cleared by each save. */
const MChar *aff_save_big_note(void);
void aff_save_big_clear_note(void);

SP_EXTERN_C_END

#endif
