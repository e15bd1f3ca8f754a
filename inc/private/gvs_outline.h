/* Face outline alignment: the 95-point contour fitted in five stages (whole face, both eyes, left
 * eye, right eye, mouth) by boosted look-up-table point classifiers and eigen shape models.
 *
 * The search toolkit (grey images, integral images, resampling, Haar features and LUT classifiers),
 * the shape library, the search utilities, the initial placement and the stages themselves. The
 * trainer (tools/outline_train) reaches the same code through this header, so that a classifier
 * sees in training exactly the pixels it sees at run time. */
#ifndef SP_GVS_OUTLINE_H
#define SP_GVS_OUTLINE_H

#include <stdio.h>

#include "sp_types.h"
#include "zmjb_feature.h"

SP_EXTERN_C_BEGIN

/* ---------------------------------------------------------------- search utilities */

SP_EXPORT float FastSqrt(float x);
SP_EXPORT float FastSqrtInver(float x);
SP_EXPORT float InvFloat(float x);
SP_EXPORT float AbsVal(float x);
SP_EXPORT float CutScale(float v, float lo, float hi);
SP_EXPORT void fNormalize(float *a, MLong n);
SP_EXPORT float GetMaxValue(const float *a, MLong n);
SP_EXPORT float GetMinValue(const float *a, MLong n);
SP_EXPORT MLong GetTurnOns(const MLong *a, MLong n);
SP_EXPORT void BubbleSortInt(MLong *a, MLong n);

/* One candidate of a ranked list: its score and four values of the caller (position and size). */
typedef struct {
  MLong score, q1, q2, q3, q4;
} RankedRect;
#define GVS_RANKED_MAX 10
typedef struct {
  MLong count;
  RankedRect *items; /* GVS_RANKED_MAX entries */
} RankedRectList;
SP_EXPORT void InsertSortRankedRects(RankedRectList *list, MLong score, MLong q1, MLong q2, MLong q3, MLong q4);
SP_EXPORT void BubbleSortRects(RankedRectList *list);

typedef struct {
  MDWord x;
  MDWord carry;
} GvsRandState;
SP_EXPORT MDWord RandInt(GvsRandState *state);
SP_EXPORT MLong KMeansCluster(MHandle mem, const float *data, MLong n, MLong dim, MLong k, MLong *labels,
                              MLong maxIter, double eps);
SP_EXPORT float random_zero_one(void);
SP_EXPORT MLong random_num(MLong n);

/* ---------------------------------------------------------------- search images and classifiers */

typedef struct {
  MLong width;
  MLong height;
  MByte **rows;
} ImageChar;
typedef struct {
  MLong width;
  MLong height;
  MDWord **rows;
} ImageInt;
/* Block sizes of the two records laid out by makeImageChar_buff / makeImageInt_buff. */
SP_EXPORT MLong gvs_image_char_bytes(MLong width, MLong height);
SP_EXPORT MLong gvs_image_int_bytes(MLong width, MLong height);
SP_EXPORT ImageChar *makeImageChar_buff(void *block, MLong width, MLong height);
SP_EXPORT ImageInt *makeImageInt_buff(void *block, MLong width, MLong height);

typedef struct {
  MLong type;    /* 1 to 4 */
  MLong blocksX; /* blocks across */
  MLong blocksY; /* blocks down */
  MLong x, y, w, h;
} HaarFeature;

typedef struct {
  HaarFeature *feature;
  MShort *table;
  MLong min;   /* lower end of the response range, 16.16 */
  MLong max;   /* upper end, 16.16 */
  MLong scale; /* 32768 / (upper - lower) */
  HaarFeature haar;
  /* followed by the vote table */
} WeakLUTRT;

typedef struct {
  MLong patchWidth;
  MLong patchHeight;
  MLong count;
  MLong bins;
  WeakLUTRT **weaks;
} LutListRT;

SP_EXPORT MLong gvs_lut_list_bytes(MLong count, MLong bins);
SP_EXPORT LutListRT *makeLutListRT_buff(void *block, MLong count, MLong bins, MLong patchWidth, MLong patchHeight);
SP_EXPORT void configHaarFeatureBlocks(HaarFeature *feature, MLong type);
SP_EXPORT MLong HaarFeatureExtractor(const ImageInt *sum, const HaarFeature *feature, MLong x, MLong y);
SP_EXPORT float InvDev_II_II2(const ImageInt *sum, const ImageInt *squareSum, MLong x, MLong y, MLong w, MLong h);
SP_EXPORT float InvDev_II_II2_puzzle(const ImageInt *sum, const ImageInt *squareSum, MLong x, MLong y, MLong w,
                                     MLong h, float inverseArea);
/* The normalisation factor of a patch (its inverse deviation in 16.16) and the bin that a weak
 * classifier gives a normalised response: the one arithmetic that both the search and the trainer
 * use. */
SP_EXPORT MLong gvs_patch_factor(const ImageInt *sum, const ImageInt *squareSum, MLong x, MLong y, MLong w, MLong h);
SP_EXPORT MLong gvs_response_bin(MInt64 r, MLong min, MLong max, MLong scale, MLong bins);
/* Fills the range fields of a weak classifier from its float range. */
SP_EXPORT void gvs_set_range(WeakLUTRT *weak, float lower, float upper);
SP_EXPORT MLong weakLUTRT(const WeakLUTRT *weak, MLong bins, const ImageInt *sum, MLong k, MLong x, MLong y);
SP_EXPORT MLong RunLutListRT(const LutListRT *list, const ImageInt *sum, const ImageInt *squareSum, MLong x, MLong y,
                             MLong w, MLong h);
SP_EXPORT MLong RunLutListRT_puzzle(const LutListRT *list, const ImageInt *sum, const ImageInt *squareSum, MLong x,
                                    MLong y, MLong w, MLong h, float inverseArea);

SP_EXPORT MLong Buff2Img(const MByte *plane, MDWord format, MLong width, MLong height, MLong pitch, ImageChar *image);
SP_EXPORT void Img2Buff(const ImageChar *image, MByte *buffer, MLong pitch);
SP_EXPORT void Img2BGR24Buff(const ImageChar *image, MByte *buffer, MLong pitch);
SP_EXPORT void ZoomYUV422_gvs(MByte *dst, MLong unused0, MLong unused1, MLong srcPitch, MLong step, MLong spare,
                              const MByte *src, MLong dstWidth, MLong dstHeight);
SP_EXPORT void IntegImage(const ImageChar *image, ImageInt *sum, ImageInt *squareSum);
SP_EXPORT MLong Inter(const ImageChar *image, MInt64 x, MInt64 y, MLong fx, MLong fy);
SP_EXPORT void ImageAffine(const ImageChar *source, ImageChar *destination, const MInt64 *transform,
                           const MLong *weights, const ImageChar *mask);
SP_EXPORT MLong ResampleImage(MHandle mem, MLong srcWidth, MLong srcHeight, MLong srcPitch, MLong dstWidth,
                              MLong dstHeight, MLong dstPitch, const void *source, void *destination, MLong channels,
                              MLong sampleType);

/* ---------------------------------------------------------------- shapes and shape models */

typedef struct {
  float x, y;
} GvsPoint;
typedef struct {
  MLong count;
  GvsPoint *pts;
} Shape2D;
typedef struct {
  MLong count;
  Shape2D **shapes;
} Shape2DSet;
typedef struct {
  MLong unused;
  MLong n;
  MLong m;
  Shape2D *mean;
  float fraction;
  float *pointValues;
  float *eigenValues;
  float **rows; /* 2n rows of m floats: x rows, then y rows */
  float *lower;
  float *upper;
  float *b;
  Shape2D *work;
  float params[4]; /* a, b, tx, ty of the last alignment */
} ShapeModel;
typedef struct {
  MLong counter;
  MLong capacity;
  MLong n;
  float *values;
  Shape2DSet *set;
} ShapeCache;

SP_EXPORT Shape2D *makeShape2D(MHandle mem, MLong n);
SP_EXPORT Shape2DSet *makeShape2DSet(MHandle mem, MLong k, MLong n);
SP_EXPORT void freeShape2D(MHandle mem, Shape2D **shape);
SP_EXPORT void freeShape2DSet(MHandle mem, Shape2DSet **set);
SP_EXPORT MLong gvs_shape_model_bytes(MLong n, MLong m);
SP_EXPORT ShapeModel *makeShapeModel_buff(void *block, MLong n, MLong m, float fraction);
SP_EXPORT ShapeModel *makeShapeModel(MHandle mem, MLong n, MLong m, float fraction);
SP_EXPORT void freeShapeModel(MHandle mem, ShapeModel **model);
SP_EXPORT void scaleShape2D(const Shape2D *source, Shape2D *destination, float s);
SP_EXPORT void GetAffine4Param(const Shape2D *shape, const Shape2D *reference, const float *weights,
                               const MLong *mask, float *params, MLong first, MLong last);
SP_EXPORT MLong ShapeAffine(const Shape2D *shape, const Shape2D *reference, const float *weights, const MLong *mask,
                            Shape2D *outShape, float *params);
SP_EXPORT void ShapeAffineBack(const Shape2D *shape, Shape2D *outShape, const float *params);
SP_EXPORT void ASMRefeshShape(Shape2D *shape, ShapeModel *model, const MLong *mask, MLong modeCount, float factor);
SP_EXPORT void ASMUpdate(ShapeModel *model, Shape2D *shape, const float *weights, const MLong *mask, MLong modeCount,
                         float factor);

SP_EXPORT void cogShape2D(const Shape2D *shape, float *cx, float *cy);
SP_EXPORT void transShape2D(const Shape2D *source, Shape2D *destination, float dx, float dy);
SP_EXPORT void zoomShape2D(Shape2D *shape, float s);
SP_EXPORT Shape2D *ShapeMoveToZero(MHandle mem, const Shape2D *shape);
SP_EXPORT void fitShape2Rect(const Shape2D *source, Shape2D *destination, float x, float y, float w, float h);
SP_EXPORT float GetShapeMinX(const Shape2D *shape);
SP_EXPORT float GetShapeMinY(const Shape2D *shape);
SP_EXPORT float GetShapeMaxX(const Shape2D *shape);
SP_EXPORT float GetShapeMaxY(const Shape2D *shape);
SP_EXPORT float ShapeWHRate(const Shape2D *shape);
SP_EXPORT void MirrorShape(const Shape2D *shape, Shape2D *out, float width, MLong spare, const MLong *pairsA,
                           const MLong *pairsB);
SP_EXPORT void ShapeDenoise(const Shape2D *reference, Shape2D *shape, float threshold);
SP_EXPORT void LinearShape(Shape2D *out, const Shape2D *a, const Shape2D *b, float t, float *distances);
SP_EXPORT void ShapeLike(MHandle mem, const Shape2D *reference, Shape2D *shape, const MLong *mask,
                         const float *weights, float threshold);
SP_EXPORT void ShapeLike2(const Shape2D *reference, Shape2D *shape, Shape2D *work, const MLong *mask,
                          const float *weights, float threshold);
SP_EXPORT void ExtractSubShape(const Shape2D *shape, Shape2D *sub, MLong rangeCount, const MLong *firsts,
                               const MLong *lasts);
SP_EXPORT void SaveSubShape(Shape2D *shape, const Shape2D *sub, MLong rangeCount, const MLong *firsts,
                            const MLong *lasts);
SP_EXPORT void ExtractSubShape2(const Shape2D *shape, Shape2D *sub, MLong first, MLong last);
SP_EXPORT void SaveSubShape2(Shape2D *shape, const Shape2D *sub, MLong first, MLong last);
SP_EXPORT void ExtractSubList(const MLong *list, MLong *sub, MLong rangeCount, const MLong *firsts, const MLong *lasts);
SP_EXPORT void SaveSubList(MLong *list, const MLong *sub, MLong rangeCount, const MLong *firsts, const MLong *lasts);
SP_EXPORT void GetSubShape(const Shape2D *shape, Shape2D *sub, const MLong *indices);
SP_EXPORT void Shape2Vector(const Shape2D *shape, float *vector);
SP_EXPORT void Vector2Shape(const float *vector, Shape2D *shape);
SP_EXPORT void copyShape2D(Shape2D *destination, const Shape2D *source);
SP_EXPORT Shape2D *cloneShape2D(MHandle mem, const Shape2D *shape);
SP_EXPORT Shape2D *ShapeSetMean(MHandle mem, const Shape2DSet *set);
SP_EXPORT void ShapeSetMean2(const Shape2DSet *set, Shape2D *mean);
SP_EXPORT void ShapeSetAlign2(MHandle mem, const Shape2DSet *set, Shape2DSet *aligned, const float *weights);
SP_EXPORT void PntWeight(const Shape2DSet *set, float *weights);
SP_EXPORT ShapeCache *makeShapeCache(MHandle mem, MLong k, MLong n);
SP_EXPORT void fillShapeCache(ShapeCache *cache, const Shape2D *shape);
SP_EXPORT void freeShapeCache(MHandle mem, ShapeCache **cache);
SP_EXPORT void BSTMUpdate(MHandle mem, ShapeModel *model, Shape2D *shape, const float *weights, MLong modeCount);
SP_EXPORT void ASMUpdateLocked(MHandle mem, ShapeModel *model, Shape2D *shape, const MLong *locked);
SP_EXPORT void ASMPerturbShape(MHandle mem, Shape2D *shape, ShapeModel *model, MLong modeCount, float factor);
SP_EXPORT void GetAffine6Param(const Shape2D *shape, const Shape2D *reference, const float *weights, float *params,
                               MLong first, MLong last);
SP_EXPORT void Affine6Constrain(const Shape2D *reference, Shape2D *shape, MLong first, MLong last);
SP_EXPORT float PntDist2(float x0, float y0, float x1, float y1);
SP_EXPORT float PntDist(const GvsPoint *p, const GvsPoint *q);
SP_EXPORT float PntDist3(const GvsPoint *p, const GvsPoint *q);
SP_EXPORT float ShapeDist(const Shape2D *a, const Shape2D *b);
SP_EXPORT float vector_dot_mul(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3);
SP_EXPORT float vector_project(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3);
SP_EXPORT float dist_pnt2line(float x, float y, float x1, float y1, float x2, float y2);
SP_EXPORT float AngLine2X(float x0, float y0, float x1, float y1);
/* 1 when something other than blanks and tabs follows on the line; reads nothing away. */
SP_EXPORT MLong MoreNonWhiteSpaceOnLine(FILE *file);

/* ---------------------------------------------------------------- initial placement */

typedef struct {
  MLong x, y;
} GvsIPoint;
/* The search's image record: format, plane, width, height, pitch. */
typedef struct {
  MDWord format;
  MByte *plane;
  MLong width;
  MLong height;
  MLong pitch;
} GvsImage;
typedef struct {
  MLong x, y, w, h;
} GvsRect;
/* The global stage's placement record: the 95 placed points and room for the rest of the work. */
#define GVS_POINTS 95
typedef struct {
  GvsIPoint pts[GVS_POINTS];
  MByte spare[7764 - 8 * GVS_POINTS];
} GvsPlacement;


extern const float *const map_x;
extern const float *const map_y;
/* The coding factor of each point (x factors, then the same y factors): the default outline's. */
extern const MLong *const outline_code_factors;

SP_EXPORT void Rect2Guess(const GvsRect *rect, GvsIPoint *points, const float *mapX, const float *mapY);
SP_EXPORT MLong GetFacialFeatures(MHandle mem, const GvsImage *image, MLong x, MLong y, MLong w, MLong h,
                                  GvsIPoint *features);
SP_EXPORT void GuessPnt(GvsPlacement *record, MLong x, MLong y, MLong w, MLong h, const GvsIPoint *features);
SP_EXPORT void InitialPnt(GvsPlacement *record, MLong x, MLong y, MLong w, MLong h, const GvsIPoint *features,
                          GvsIPoint *callerPoints);

/* ---------------------------------------------------------------- the stages */

/* Search parameter block: shape update flag, levels, window, update count, pick masks. */
typedef struct {
  MLong asmUpdate;
  MLong firstLevel;
  MLong lastLevel;
  MByte window;
  MByte asmParam;
  MByte picksGlobal[3 * 95];
  MByte picksEye[3 * 24];
  MByte picksLeftEye[3 * 12];
  MByte picksRightEye[3 * 12];
  MByte picksMouth[3 * 20];
} GvsSearchParam;

SP_EXPORT MPVoid gvs_create_global(MHandle mem, const MByte *model);
SP_EXPORT MPVoid gvs_create_eye(MHandle mem, const MByte *model);
SP_EXPORT MPVoid gvs_create_lefteye(MHandle mem, const MByte *model);
SP_EXPORT MPVoid gvs_create_righteye(MHandle mem, const MByte *model);
SP_EXPORT MPVoid gvs_create_mouth(MHandle mem, const MByte *model);
SP_EXPORT MLong gvs_search_global(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top,
                                  MLong width, MLong height, MLong *points, const GvsSearchParam *param,
                                  MLong reserved, MLong *initialPoints, MLong mode);
SP_EXPORT MLong gvs_search_eye(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width,
                               MLong height, MLong *points, const GvsSearchParam *param, MLong reserved, MLong mode);
SP_EXPORT MLong gvs_search_lefteye(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top,
                                   MLong width, MLong height, MLong *points, const GvsSearchParam *param,
                                   MLong reserved, MLong mode);
SP_EXPORT MLong gvs_search_righteye(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top,
                                    MLong width, MLong height, MLong *points, const GvsSearchParam *param,
                                    MLong reserved, MLong mode);
SP_EXPORT MLong gvs_search_mouth(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top,
                                 MLong width, MLong height, MLong *points, const GvsSearchParam *param, MLong reserved,
                                 MLong mode);
SP_EXPORT void gvs_release_global(MPVoid *context, MHandle mem);
SP_EXPORT void gvs_release_eye(MPVoid *context, MHandle mem);
SP_EXPORT void gvs_release_lefteye(MPVoid *context, MHandle mem);
SP_EXPORT void gvs_release_righteye(MPVoid *context, MHandle mem);
SP_EXPORT void gvs_release_mouth(MPVoid *context, MHandle mem);
SP_EXPORT void GVS_GetVersion(MChar *text);

SP_EXTERN_C_END

#endif
