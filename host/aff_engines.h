/* The engine calls of the effect pipeline and the outline access.
 *
 * Each engine (makeup, retouch, warp, outline search) is its own module that may or may not be
 * part of a build. Its functions are declared weak here: when the module is linked they resolve
 * to it, otherwise their addresses are null and the steps that need them fail as a step whose
 * engine cannot be made (result -1, image untouched). The pipeline never includes the engines'
 * own headers, so the records it exchanges with them are declared here with their fixed layouts;
 * the outline search, whose stages are called through a function pointer, is declared with its
 * own header's types (below). */
#ifndef SP_AFF_ENGINES_H
#define SP_AFF_ENGINES_H

#include "aff_context.h"
#include "asvloffscreen.h"
#include "fb_eye.h"
#include "gvs_outline.h"
#include "sp_types.h"

#define AFF_WEAK __attribute__((weak))

/* True when the (weak) function or object is part of the build. */
#define AFF_LINKED(sym) (&(sym) != nullptr)

struct AfmEngine;
struct IygHandleRec;

/* Retouch engine image record: width, height, format (2: packed YUYV), four pitch words, four
 * planes. An interleaved image carries its buffer pointer in the second pitch word. */
typedef struct {
  MLong lWidth;
  MLong lHeight;
  MDWord dwFormat;
  MLong lPitch0;
  MByte *pBuffer; /* the second pitch word of an interleaved image */
  MLong lPitch2;
  MLong lPitch3;
  MByte *ppPlane[4];
} AffGtImage;

/* One face's points for the retouch engine. */
typedef struct {
  MPOINT *pPoints;
  MLong lCount;
} AffGtPointList;

/* Face list of the retouch engine: rectangles, orientations in degrees, point lists, count. */
typedef struct {
  MRECT *pRects;
  MLong *pOrients;
  AffGtPointList *pPointLists;
  MLong lFaceNum;
} AffGtFaceList;

/* Face list of the warp engine: rectangles, orientation codes, count, points of all faces and
 * their total count. */
typedef struct {
  MRECT *pRects;
  MDWord *pOrients;
  MLong lFaceNum;
  MPOINT *pPoints;
  MLong lPointNum;
} AffWarpFaces;


#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(AffGtImage) == 44, "retouch image record");
static_assert(sizeof(AffGtFaceList) == 16, "retouch face list");
static_assert(sizeof(AffGtPointList) == 8, "retouch point list");
static_assert(sizeof(AffWarpFaces) == 20, "warp face list");
#endif

SP_EXTERN_C_BEGIN

/* ---- Makeup engine ---- */
MLong AFM_InitialEngine(MHandle mem, AfmEngine **engine) AFF_WEAK;
MLong AFM_SetInputFaceOutline(AfmEngine *engine, const MLong *points, MLong count) AFF_WEAK;
MLong AFM_SetInputImage(AfmEngine *engine, const ASVLOFFSCREEN *image) AFF_WEAK;
MLong AFM_IrisDetect(AfmEngine *engine, AfmIrisCircle *left, AfmIrisCircle *right) AFF_WEAK;
/* 1 when the last detection refused the pair because both eyes' patches leave the image. */
MLong afmIrisPatchesCut(const AfmEngine *engine) AFF_WEAK;
MLong AFM_SetInputIrisCircle(AfmEngine *engine, const AfmIrisCircle *left, const AfmIrisCircle *right) AFF_WEAK;
MLong AFM_SetIrisColor(AfmEngine *engine, MDWord color) AFF_WEAK;
MLong AFM_SetEyeLineColor(AfmEngine *engine, MDWord color) AFF_WEAK;
MLong AFM_SetEyeLashColor(AfmEngine *engine, MDWord color) AFF_WEAK;
MLong AFM_SetLipStickColor(AfmEngine *engine, MDWord color) AFF_WEAK;
MLong AFM_SetIrisIntensity(AfmEngine *engine, MLong intensity) AFF_WEAK;
MLong AFM_SetContactLenIntensity(AfmEngine *engine, MLong intensity) AFF_WEAK;
MLong AFM_SetEyeShadowIntensity(AfmEngine *engine, MLong intensity) AFF_WEAK;
MLong AFM_SetEyeGlitterIntensity(AfmEngine *engine, MLong intensity) AFF_WEAK;
MLong AFM_SetEyeLineIntensity(AfmEngine *engine, MLong intensity) AFF_WEAK;
MLong AFM_SetLashIntensity(AfmEngine *engine, MLong intensity) AFF_WEAK;
MLong AFM_SetBlushIntensity(AfmEngine *engine, MLong intensity) AFF_WEAK;
MLong AFM_SetLipStickIntensity(AfmEngine *engine, MLong intensity) AFF_WEAK;
MLong AFM_SetLipGlossIntensity(AfmEngine *engine, MLong intensity) AFF_WEAK;
MLong AFM_SetIrisModel(AfmEngine *engine, const AfmModel *model) AFF_WEAK;
MLong AFM_SetEyeShadowModel(AfmEngine *engine, const AfmModel *model) AFF_WEAK;
MLong AFM_SetLowerEyeLineModel(AfmEngine *engine, const AfmModel *model) AFF_WEAK;
MLong AFM_SetUpperEyeLineModel(AfmEngine *engine, const AfmModel *model) AFF_WEAK;
MLong AFM_SetLowerEyeLashModel(AfmEngine *engine, const AfmModel *model) AFF_WEAK;
MLong AFM_SetUpperEyeLashModel(AfmEngine *engine, const AfmModel *model) AFF_WEAK;
MLong AFM_SetBlushModel(AfmEngine *engine, const AfmModel *model) AFF_WEAK;
MLong AFM_SetLenModel(AfmEngine *engine, const AfmModel *model, MLong flag) AFF_WEAK;
MLong AFM_EnableLowerEyeLine(AfmEngine *engine, MLong flag) AFF_WEAK;
MLong AFM_EnableLowerEyeLash(AfmEngine *engine, MLong flag) AFF_WEAK;
MLong AFM_EnableAdaptiveLipMask(AfmEngine *engine, MLong flag) AFF_WEAK;
MLong AFM_SetEyeShadowMultiColor(AfmEngine *engine, const MDWord *colors, MLong n) AFF_WEAK;
MLong AFM_SetBlushMultiColor(AfmEngine *engine, const MDWord *colors, MLong n) AFF_WEAK;
MLong AFM_IrisColor(AfmEngine *engine, const ASVLOFFSCREEN *image) AFF_WEAK;
MLong AFM_ContactLen(AfmEngine *engine, const ASVLOFFSCREEN *image) AFF_WEAK;
MLong AFM_EyeShadow(AfmEngine *engine, const ASVLOFFSCREEN *image) AFF_WEAK;
MLong AFM_EyeLine(AfmEngine *engine, const ASVLOFFSCREEN *image) AFF_WEAK;
MLong AFM_EyeLash(AfmEngine *engine, const ASVLOFFSCREEN *image) AFF_WEAK;
MLong AFM_Blush(AfmEngine *engine, const ASVLOFFSCREEN *image) AFF_WEAK;
MLong AFM_LipStick(AfmEngine *engine, const ASVLOFFSCREEN *image) AFF_WEAK;
MLong AFM_GetEyeShadowArea(AfmEngine *engine, MRECT *left, MRECT *right) AFF_WEAK;
MLong AFM_GetEyeLineArea(AfmEngine *engine, MRECT *left, MRECT *right) AFF_WEAK;
MLong AFM_GetEyeLashArea(AfmEngine *engine, MRECT *left, MRECT *right) AFF_WEAK;
MLong AFM_GetBlushArea(AfmEngine *engine, MRECT *left, MRECT *right) AFF_WEAK;

/* ---- Retouch engine ---- */
MLong ZGT_Init(MHandle mem, MHandle *engine) AFF_WEAK;
MLong ZGT_ResetFacesInImage(MHandle engine, const AffGtImage *image, const AffGtFaceList *faces) AFF_WEAK;
/* The last two arguments are views of the masks the engine may fill; the pipeline passes none. */
MLong ZGT_SkinMaskDetect(MHandle engine, AfmEngine *makeup, const AffGtImage *image, AffGtImage *skinView,
                         AffGtImage *regionView) AFF_WEAK;
MLong ZGT_SetTeethWhiteningLevel(MHandle engine, MLong level) AFF_WEAK;
MLong ZGT_SetEyeBrightLevel(MHandle engine, MLong level) AFF_WEAK;
MLong ZGT_SetSoftenLevel(MHandle engine, MLong level) AFF_WEAK;
MLong ZGT_SetSkinComplexionLevel(MHandle engine, MLong level, MLong level2) AFF_WEAK;
MLong ZGT_Teeth_Whitening(MHandle engine, const AffGtImage *src, AffGtImage *dst, MLong) AFF_WEAK;
MLong ZGT_Eye_Brightening(MHandle engine, const AffGtImage *src, AffGtImage *dst, MLong) AFF_WEAK;
MLong ZGT_SkinSoften(MHandle engine, const AffGtImage *src, AffGtImage *dst, MLong) AFF_WEAK;
MLong ZGT_SkinComplexion(MHandle engine, const AffGtImage *src, AffGtImage *dst, MLong) AFF_WEAK;
MLong ZGT_DePouch(MHandle engine, const AffGtImage *src, AffGtImage *dst, MLong, MLong) AFF_WEAK;
MLong ZGT_Deblemish(MHandle engine, const AffGtImage *src, AffGtImage *dst, MLong, MLong) AFF_WEAK;

/* ---- Warp engine ---- */
MLong IYG_Init(MHandle mem, MDWord mode, IygHandleRec **handle) AFF_WEAK;
MLong IYG_SetIntensity(IygHandleRec *handle, MLong intensity) AFF_WEAK;
MLong IYG_Transform(IygHandleRec *handle, const ASVLOFFSCREEN *image, const AffWarpFaces *faces,
                    const ASVLOFFSCREEN *dst) AFF_WEAK;
MLong IYG_UnInit(IygHandleRec *handle) AFF_WEAK;
/* IYG_Transform that also says (*outside 1) when its answer 2 means the face's warp region lies
 * wholly beyond the image's edge. */
MLong iygTransformWhy(IygHandleRec *handle, const ASVLOFFSCREEN *image, const AffWarpFaces *faces,
                      const ASVLOFFSCREEN *dst, MLong *outside) AFF_WEAK;

/* ---- Outline search: five stages, each created, run and released in turn ----
 * Declared again from the search's own header, made weak: the stages are called through one
 * function-pointer type, so host and search must agree on every parameter type (a call through a
 * pointer of another type is undefined), and the compiler checks these against the header. */
extern const MByte g_faceoutline_data[] AFF_WEAK;
MPVoid gvs_create_global(MHandle mem, const MByte *model) AFF_WEAK;
MPVoid gvs_create_eye(MHandle mem, const MByte *model) AFF_WEAK;
MPVoid gvs_create_lefteye(MHandle mem, const MByte *model) AFF_WEAK;
MPVoid gvs_create_righteye(MHandle mem, const MByte *model) AFF_WEAK;
MPVoid gvs_create_mouth(MHandle mem, const MByte *model) AFF_WEAK;
void gvs_release_global(MPVoid *context, MHandle mem) AFF_WEAK;
void gvs_release_eye(MPVoid *context, MHandle mem) AFF_WEAK;
void gvs_release_lefteye(MPVoid *context, MHandle mem) AFF_WEAK;
void gvs_release_righteye(MPVoid *context, MHandle mem) AFF_WEAK;
void gvs_release_mouth(MPVoid *context, MHandle mem) AFF_WEAK;
MLong gvs_search_global(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width,
                        MLong height, MLong *points, const GvsSearchParam *param, MLong reserved, MLong *initialPoints,
                        MLong mode) AFF_WEAK;
MLong gvs_search_eye(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width,
                     MLong height, MLong *points, const GvsSearchParam *param, MLong reserved, MLong mode) AFF_WEAK;
MLong gvs_search_lefteye(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width,
                         MLong height, MLong *points, const GvsSearchParam *param, MLong reserved,
                         MLong mode) AFF_WEAK;
MLong gvs_search_righteye(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width,
                          MLong height, MLong *points, const GvsSearchParam *param, MLong reserved,
                          MLong mode) AFF_WEAK;
MLong gvs_search_mouth(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width,
                       MLong height, MLong *points, const GvsSearchParam *param, MLong reserved, MLong mode) AFF_WEAK;

/* ---- Feature base and the outline's placement from its points (a face found turned) ----
 * Also with their own headers' types (the outline search's header brings the feature base's). */
MRESULT ZMJB_FeatureDetect(MHandle hMem, FeatureDetectImage *image, FeatureDetectFace *face,
                           FeatureDetectCallback callback, MPVoid param) AFF_WEAK;
void InitialPnt(GvsPlacement *record, MLong x, MLong y, MLong w, MLong h, const GvsIPoint *features,
                GvsIPoint *callerPoints) AFF_WEAK;

/* ---- The feature base's eye-centre engine (a second look at the eyes of a face near the top or a side edge) ---- */
MRESULT ZV_JOLLYBASE_InitialEngine(MHandle hMem, EyeCenterEngine **out) AFF_WEAK;
MRESULT ZV_JOLLYBASE_EyeCenterLocation(EyeCenterEngine *engine, const ASVLOFFSCREEN *image,
                                       const EyeCenterFaces *faces, EyeCenterResult *out) AFF_WEAK;
MRESULT ZV_JOLLYBASE_UnInitialEngine(EyeCenterEngine *engine) AFF_WEAK;

SP_EXTERN_C_END

#endif
