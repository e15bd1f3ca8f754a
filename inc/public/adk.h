/* Platform base: dynamic arrays, points and rectangles, rectangle fitting, version text and
 * path utilities. */
#ifndef SP_ADK_H
#define SP_ADK_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* ---- Dynamic arrays ----
 * Fixed-size elements (a non-zero multiple of 4 bytes) stored by value in one buffer. Every
 * call returns 0 on success, 2 for a null array or a null required pointer, 4 when memory runs
 * out; see each call for 1. Element pointers handed out stay valid until the array grows. */
typedef struct _tagADK_DArray ADK_DArray;

SP_EXPORT MRESULT ADK_DArrayCreate(MLong lElemSize, MHandle hMem, ADK_DArray **ppArray);
SP_EXPORT MRESULT ADK_DArrayDestroy(ADK_DArray *pArray);
/* Appends a copy of the element; its index (or -1 on failure) goes to pIndex when given. */
SP_EXPORT MRESULT ADK_DArrayAdd(ADK_DArray *pArray, const void *pElem, MLong *pIndex);
/* Index 0..count. Inserting at count appends and returns 1; a failed insertion leaves the
 * array as it was. */
SP_EXPORT MRESULT ADK_DArrayInsertAt(ADK_DArray *pArray, MLong lIndex, const void *pElem);
SP_EXPORT MRESULT ADK_DArrayRemoveAt(ADK_DArray *pArray, MLong lIndex, MLong lCount);
SP_EXPORT MRESULT ADK_DArrayRemoveAll(ADK_DArray *pArray);
/* Sets the capacity (rounded up to a multiple of 8), never below the count. */
SP_EXPORT MRESULT ADK_DArraySetSize(ADK_DArray *pArray, MLong lNewCapacity);
SP_EXPORT MRESULT ADK_DArrayFreeExtra(ADK_DArray *pArray);
SP_EXPORT MRESULT ADK_DArrayGrow(ADK_DArray *pArray, MLong lGrowBy);
/* Writes the element's address, or null for an index outside the array (still 0). */
SP_EXPORT MRESULT ADK_DArrayGetAt(ADK_DArray *pArray, MLong lIndex, MPVoid *ppElem);
SP_EXPORT MRESULT ADK_DArraySetAt(ADK_DArray *pArray, MLong lIndex, const void *pElem);
/* Highest index whose element has the same bytes, or -1. */
SP_EXPORT MRESULT ADK_DArrayFind(ADK_DArray *pArray, const void *pElem, MLong *pIndex);
SP_EXPORT MRESULT ADK_DArraySwapElement(ADK_DArray *pArray, MLong lIndexA, MLong lIndexB, MBool *pbDone);
SP_EXPORT MRESULT ADK_DArrayMoveElement(ADK_DArray *pArray, MLong lFrom, MLong lTo, MBool *pbDone);
SP_EXPORT MRESULT ADK_DArrayGetCount(ADK_DArray *pArray, MLong *plCount);
SP_EXPORT MRESULT ADK_DArrayGetUpperBound(ADK_DArray *pArray, MLong *plUpperBound);
SP_EXPORT MRESULT ADK_DArrayGetBuffer(ADK_DArray *pArray, MPVoid *ppBuffer);
SP_EXPORT MRESULT ADK_DArrayIsValidIndex(ADK_DArray *pArray, MLong lIndex, MBool *pbValid);

/* ---- Points and rectangles: right and bottom are outside the rectangle ---- */
SP_EXPORT void ADK_PointSet(MPOINT *pt, MLong x, MLong y);
SP_EXPORT void ADK_PointOffset(MPOINT *pt, MLong dx, MLong dy);
SP_EXPORT MBool ADK_PointIsEqual(const MPOINT *pt, MLong x, MLong y);
SP_EXPORT void ADK_SetRect(MRECT *rc, MLong left, MLong top, MLong right, MLong bottom);
SP_EXPORT void ADK_SetRectEmpty(MRECT *rc);
SP_EXPORT MBool ADK_IsRectEmpty(const MRECT *rc);
SP_EXPORT MBool ADK_IsRectNull(const MRECT *rc);
SP_EXPORT MBool ADK_PtInRect(const MRECT *rc, MLong x, MLong y);
SP_EXPORT void ADK_OffsetRect(MRECT *rc, MLong dx, MLong dy);
SP_EXPORT void ADK_InflateRect(MRECT *rc, MLong dl, MLong dt, MLong dr, MLong db);
SP_EXPORT void ADK_NormalizeRect(MRECT *rc);
SP_EXPORT MLong ADK_GetRectWidth(const MRECT *rc);
SP_EXPORT MLong ADK_GetRectHeight(const MRECT *rc);
SP_EXPORT MSIZE ADK_GetRectSize(const MRECT *rc);
SP_EXPORT MPOINT ADK_RectTopLeft(const MRECT *rc);
SP_EXPORT MPOINT ADK_RectBottomRight(const MRECT *rc);
SP_EXPORT MPOINT ADK_RectCenterPoint(const MRECT *rc);
/* 1 and the intersection (union); 0 and an all-zero rectangle when it is empty or an argument
 * is null. */
SP_EXPORT MBool ADK_IntersectRect(MRECT *out, const MRECT *a, const MRECT *b);
SP_EXPORT MBool ADK_UnionRect(MRECT *out, const MRECT *a, const MRECT *b);
/* 1 when all four sides are equal, else 0 (0 for a null argument). */
SP_EXPORT MBool ADK_EqualRect(const MRECT *a, const MRECT *b);

/* Fits the size of *rc into container (centred, or scaled down keeping the aspect); the scale in
 * thousandths goes to plScale when given. 0, or 2 for a null or empty rectangle. */
SP_EXPORT MRESULT ADK_GetFitinSize(const MRECT *container, MRECT *rc, MLong *plScale);

/* ---- Version text ----
 * "major.minor.build[.text]"; 0, 2 for a null text or buffer or a length below 1, 9 when the
 * numbers do not fit (the text is cut to fit without error). */
SP_EXPORT MRESULT ADK_FormatVersionInfo(MDWord major, MDWord minor, MDWord build, const MChar *text,
                                        MChar *buf, MLong len);
/* Decimal digits of the value, cut to len - 1; returns the digits written (0 for len < 1). */
SP_EXPORT MLong ADK_U2Str(MDWord value, MChar *buf, MLong len);
/* 1, 2, 0 and "01302007"; always 0. */
SP_EXPORT MRESULT ADKUTILS_GetVersionInfo(MDWord *major, MDWord *minor, MDWord *build, MChar *buf,
                                          MLong len);

/* ---- Paths ---- */
/* Paths handled by ADK_SplitFullPath are shorter than this; each output it is given must hold
 * ADK_MAX_PATH bytes. */
#define ADK_MAX_PATH 256
/* Splits a path into directory (with its trailing separator), name and extension (with its
 * point); outputs may be null and are emptied first. 0; 2 for a null or empty path or one of
 * ADK_MAX_PATH characters or more (outputs left empty); 4 when the work copy cannot be had. */
SP_EXPORT MRESULT ADK_SplitFullPath(MHandle hMem, const MChar *path, MChar *dir, MChar *name, MChar *ext);
/* Pointer to the point of the extension inside the path, or null. */
SP_EXPORT MChar *ADK_GetFileExt(const MChar *path);
/* 16 for pixel types 5 and 6, otherwise 24. */
SP_EXPORT MLong ADK_GetColorDepth(MDWord pixelType);
/* 2 for pixel types 5 and 6, otherwise 3. */
SP_EXPORT MLong ADK_GetPixelBytes(MDWord pixelType);

SP_EXTERN_C_END

#endif
