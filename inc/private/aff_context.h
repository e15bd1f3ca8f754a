/* The face context behind the aff_* entry points: working YUYV image, face list, outlines,
 * engine handles and pools, template image buffers, directory configuration and parameters. */
#ifndef SP_AFF_CONTEXT_H
#define SP_AFF_CONTEXT_H

#include "aff_params.h"
#include "afm_model.h"
#include "asvloffscreen.h"
#include "sp_types.h"

SP_EXTERN_C_BEGIN

#define AFF_MAX_FACES 8
#define AFF_DIR_SLOTS 12
#define AFF_MODEL_SLOTS 10
#define AFF_PLANE_SLOTS 9

#define AFF_POOL_SIZE 0x2000000     /* 32 MiB buffer under the context's pool */
#define AFF_WORKBUF_SIZE 0x1100000  /* 17 MiB work buffer */
#define AFF_PLANEBLOCK_SIZE 4517040 /* the nine template image buffers */
/* The largest photograph aff_load_image takes: its width rounded down to even times its height.
 * Its YUYV twin (2 bytes a pixel) fits in what the 32 MiB pool keeps beside the context, the work
 * buffer and the template buffers. */
#define AFF_MAX_PHOTO_PIXELS 5500000
/* The detection pool: 4 MiB where pointers take 4 bytes; the engine's records (cascade
 * rectangles, sequences) grow with the pointer size, so 64-bit builds get twice the room. */
#define AFF_DETECT_POOL_SIZE ((MLong)(0x400000 * (sizeof(void *) / 4)))
#define AFF_OUTLINE_POOL_SIZE 0x800000
#define AFF_MAKEUP_POOL_SIZE 0xA00000
#define AFF_RETOUCH_POOL_OFFSET 0xA00000
#define AFF_RETOUCH_POOL_SIZE 0x500000
#define AFF_WARP_POOL_OFFSET 0xF00000
#define AFF_WARP_POOL_SIZE 0x200000

#ifndef SP_FACE_DETECT_RESULT_DEFINED
#define SP_FACE_DETECT_RESULT_DEFINED
/* Face list: rectangles (right and bottom inside the face), count, orientation codes. */
typedef struct tag_FaceDetectResult {
  MRECT *pRects;
  MLong lFaceNum;
  MLong *pOrients;
} FaceDetectResult;
#endif

#ifndef SP_FACE_OUTLINE_DEFINED
#define SP_FACE_OUTLINE_DEFINED
/* 95-point face contour in working-image coordinates. */
typedef struct tag_FaceOutline {
  MPOINT pts[SP_OUTLINE_POINTS];
} FaceOutline;
#endif


/* Order of the context's model records. */
enum AffModelIndex {
  AFF_MODEL_IRIS = 0,
  AFF_MODEL_CONTACTLENS = 1,
  AFF_MODEL_EYESHADOW = 2,
  AFF_MODEL_EYELINE_LOWER = 3,
  AFF_MODEL_EYELINE_UPPER = 4,
  AFF_MODEL_EYELASH_LOWER = 5,
  AFF_MODEL_EYELASH_UPPER = 6,
  AFF_MODEL_UNUSED = 7,
  AFF_MODEL_BLUSH = 8,
  AFF_MODEL_LIPSTICK = 9
};

/* Directory slots of the directory configuration. */
enum AffDirIndex {
  AFF_DIR_ROOT = 0,
  AFF_DIR_BLUSH,
  AFF_DIR_LIPSTICK,
  AFF_DIR_IRIS,
  AFF_DIR_CATCHLIGHT,
  AFF_DIR_CONTACTLENS,
  AFF_DIR_EYELASH_UPPER,
  AFF_DIR_EYELASH_LOWER,
  AFF_DIR_EYELINE_UPPER,
  AFF_DIR_EYELINE_LOWER,
  AFF_DIR_EYESHADOW,
  AFF_DIR_EYEBROW
};

typedef struct tag_FaceContext {
  MHandle hMem;
  MLong lBigImageMode;
  MDWord dwFormat;
  MLong lWidth;
  MLong lHeight;
  MLong lPitch;
  MLong lEvenWidth;
  MByte *pWorkImage;
  MByte *pFaceImage;
  MByte *pSaveArea;
  MByte *pWorkBuf;
  MByte *pPlaneBlock;
  FaceDetectResult faces;
  FaceDetectResult bigFaces;
  MHandle hOutlineMem;
  MPVoid pOutlineSearch;
  FaceOutline initOutline;
  FaceOutline outlines[AFF_MAX_FACES];
  FaceOutline bigOutlines[AFF_MAX_FACES];
  MHandle hRetouchMem;
  MLong bRetouchFacesSet;
  MHandle hRetouchEngine;
  MHandle hMakeupMem;
  MHandle hMakeupEngine;
  MLong bMakeupInputSet;
  MDWord dwPendingModels;
  AfmIrisCircle irisCircles[2];
  MHandle hWarpMem;
  MByte *pPlane[AFF_PLANE_SLOTS];
  MChar szDir[AFF_DIR_SLOTS][AFF_NAME_LEN];
  AffParamBlock params;
  AffParamBlock bigParams;
  AfmModel models[AFF_MODEL_SLOTS];
  MLong lLastFace;
  MLong bFaceParamsValid[AFF_MAX_FACES];
  AffParamBlock faceParams[AFF_MAX_FACES];
} FaceContext;

/* Sizes of the template image buffers inside the plane block: the eight grey ones, then the
 * contact lens's 24-bit colour picture (196,656 bytes: 256 x 256 pixels and 48 bytes). */
extern const MLong g_affPlaneSizes[AFF_PLANE_SLOTS];

/* ---- Context and image loading ---- */
SP_EXPORT MLong aff_init(MHandle mem, FaceContext **out);
SP_EXPORT MLong aff_done(FaceContext **handle);
SP_EXPORT MLong aff_load_image(FaceContext *ctx, const ASVLOFFSCREEN *image);
SP_EXPORT MLong aff_load_faceimage(FaceContext *ctx, const ASVLOFFSCREEN *image);

/* Face list: detect 0 takes the caller's list (count 0..8), each rectangle clipped to the photo
 * loaded; a rectangle turned inside out or with no pixel on the photo (any, before a photo is
 * loaded) refuses the whole list (-1, no faces, the reason in aff_refusal). Otherwise runs
 * detection (-1 also for a photo smaller than the 2 x 2 pixels detection needs, with the
 * reason). */
SP_EXPORT MLong aff_detect_face(FaceContext *ctx, MLong *faceNum, MLong *orients, MRECT *rects, MLong detect);
/* Detection with a given table set on a pool of poolBytes (at most the detection pool) over the
 * work buffer: 0 with the faces found, or -1 and no faces when the engine cannot be made or its
 * search fails (a pool too small for the tables or for the photograph's candidates). */
struct FdModelTables;
MLong aff_detect_face_with(FaceContext *ctx, const struct FdModelTables *tables, MLong poolBytes, MLong *faceNum,
                           MLong *orients, MRECT *rects);
/* Detection as aff_detect_face's at one search rotation: 0 every rotation (as aff_detect_face), 1 to 4
 * that one alone (upright, 90, 270, 180 degrees: the rotations of orientation codes 1 to 4 and of
 * the turned and rolled faces about them). A host that knows its faces' rotation (the small faces
 * of a group about the large ones) searches a quarter of the detector's passes. Another rotation
 * value refuses the search (-1, no faces, the reason in aff_refusal). */
SP_EXPORT MLong aff_detect_face_at(FaceContext *ctx, MLong rotation, MLong *faceNum, MLong *orients, MRECT *rects);

/* Stores n (x, y) pairs (n at most 95) as the outline of face faceIdx (0..7), which then has a
 * contour of the photo loaded (until a photo or face list is loaded); -1, the outline unchanged,
 * when a point lies beyond the reach of the photo (aff_point_in_reach), the outline would have no
 * point on it (aff_contour_on_photo), or fewer than 95 points are handed in for a face without a
 * contour of this photo (the rest would be another photo's). The reason is in aff_refusal. */
SP_EXPORT MLong aff_set_outline(FaceContext *ctx, MLong faceIdx, MLong n, const MLong *points);

/* ---- Host values ----
 * Rectangles, points and sizes from the host are checked where they enter: face rectangles are
 * clipped to the photo or refused, contour points beyond the reach of the photo, and contours with
 * no point on it, are refused. */
/* Why the last refusing aff_* call refused a value the host handed in, for the log; "" when the
 * last call that checks values refused none. One text per thread. */
SP_EXPORT const MChar *aff_refusal(void);
void aff_clear_refusal(void);
void aff_refuse(const MChar *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/* A rectangle (right and bottom inside it) clipped to a photo of width x height into out: 0, or
 * -1 (out untouched) when it is turned inside out or has no pixel on the photo. */
MLong aff_clip_rect(MInt64 left, MInt64 top, MInt64 right, MInt64 bottom, MLong width, MLong height, MRECT *out);
/* True when (x, y) lies within the photo grown by its own width to the left and to the right and
 * by its height above and below: how far a contour point may reach beyond a face cut by the edge.
 * Points within it keep the engines' sums and differences of a few points far inside 32 bits. */
MBool aff_point_in_reach(MInt64 x, MInt64 y, MLong width, MLong height);
/* True when at least one of the outline's 95 points lies on the photo (0 <= x < width, 0 <= y <
 * height). A contour with none there belongs to no face of this photo: the effects it places
 * would land beside the photo or nowhere, so it is refused as a face that cannot be fitted. */
MBool aff_contour_on_photo(const FaceOutline *outline, MLong width, MLong height);

/* ---- Parameter text ---- */
#define AFF_LINE_SIZE 512
/* Copies one line of src (without its line feed and one trailing carriage return) into dst of
 * dstSize bytes, cutting longer lines; returns the start of the next line. */
SP_EXPORT const MChar *read_line(const MChar *src, MChar *dst, MLong dstSize);
SP_EXPORT MLong parse_model_param(FaceContext *ctx, const MChar *text, MDWord *bits);
SP_EXPORT MLong aff_load_model(FaceContext *ctx, const MChar *paramText, const MChar *dirConfig);
/* Terminates every template name of a caller-given block and clamps its colour counts to 0..4. */
void aff_sanitize_param_block(AffParamBlock *block);
SP_EXPORT MLong aff_load_model_struct(FaceContext *ctx, const AffParamBlock *block, const MChar *dirConfig);
SP_EXPORT MLong aff_get_model_struct(FaceContext *ctx, AffParamBlock *out);
/* Writes the parameter text into out (outSize bytes); -1 when it does not fit (out then empty). */
SP_EXPORT MLong aff_save_model(FaceContext *ctx, MChar *out, MLong outSize);
/* Resets a block to the defaults of a fresh parameter text. */
SP_EXPORT void aff_default_params(AffParamBlock *block);
/* Builds the path of a template into out (256 bytes); -1 when it would not fit. */
MLong aff_template_path(const FaceContext *ctx, MLong dirSlot, const MChar *name, MChar *out, MLong outSize);

/* ---- Template models ---- */
#define AFF_MODEL_ERR_NO_KEYPOINT 3001
#define AFF_MODEL_ERR_NO_IMAGE 3002
#define AFF_MODEL_ERR_SIZE 3003
#define AFF_MODEL_ERR_NO_MEMORY (-201)
/* Reads the model of a template path into model, its planes and key points into buffer
 * (bufferSize bytes). Returns 0 or an error code. */
SP_EXPORT MLong LoadModelFromFile(MByte *buffer, MLong bufferSize, const MChar *path, AfmModel *model,
                                  AfmModelColors *colors);

/* ---- Template de-scrambling and the default outline ---- */
SP_EXPORT MLong aff_decrypt_data(MByte *data, MLong length);
#define AFF_PUZZLE_POINTS 95
/* Factor of each contour point applied to the coordinates puzzle hands out. */
extern const MLong g_affPuzzleFactors[2 * AFF_PUZZLE_POINTS];
SP_EXPORT void puzzle(const MLong *rect, MLong *points);

SP_EXTERN_C_END

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(AfmModel) == 52, "template model record");
static_assert(sizeof(FaceDetectResult) == 12, "face list record");
#endif

#endif
