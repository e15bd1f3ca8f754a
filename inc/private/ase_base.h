/* Skin extraction toolkit: the image record, max-flow graph, labelling, clustering, pixel
 * operations, region filters, colour models and the per-face matting. Every function is exported
 * under its own name; the ones that allocate take the memory-pool handle first. Internal
 * operations return 1 or 0 for success and -1 (out of memory), -2, -3 (bad argument) or -5. */
#ifndef SP_ASE_BASE_H
#define SP_ASE_BASE_H

#include "ase_skin.h"
#include "mpbase.h"
#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* The handle's record: the memory pool of every allocation. */
struct ASEEngine {
  MHandle hMem;
};

/* ---- Image record ----------------------------------------------------------------------------- */
/* Rows are row bytes apart (channels x width x depth / 8 rounded up to 4); data is cleared at
 * creation; rows[i] = data + i x row bytes. Depth is bits per channel value: 8, 32 (integers or
 * floats) or 128 (four floats). */
typedef struct SkinImage {
  MLong width;
  MLong height;
  MLong widthStep;
  MLong imageSize;
  MLong nChannels;
  MLong depth;
  MByte *imageData;
  MByte **rows;
} SkinImage;

SP_EXPORT SkinImage *createimg(MHandle mem, MLong width, MLong height, MLong depth, MLong channels);
SP_EXPORT void release_img(MHandle mem, SkinImage **image);
SP_EXPORT void U1to_I32(const SkinImage *src, SkinImage *dst);
SP_EXPORT void I32to_U1(const SkinImage *src, SkinImage *dst);
SP_EXPORT void to_gray(const SkinImage *src, SkinImage *dst);
SP_EXPORT void resize_bgr2(const SkinImage *src, SkinImage *dst);
SP_EXPORT void resize_bgr(const SkinImage *src, SkinImage *dst);
SP_EXPORT void resize_a(const SkinImage *src, SkinImage *dst);

/* ---- Math and colour conversion (the makeup toolkit's routines under the skin toolkit's names) */
SP_EXPORT MDWord LSQRT(MDWord n);
SP_EXPORT float FSQRT(float x);
SP_EXPORT float FSIN(float x);
SP_EXPORT float FCOS(float x);
SP_EXPORT float FACOS(float x);
SP_EXPORT float FATAN(float x);
SP_EXPORT MLong RANDOM(MDWord *pState);
SP_EXPORT float FEXP(float x);
SP_EXPORT float FLOG(float x);
SP_EXPORT MDWord YUV2RGB(MDWord yuv);
SP_EXPORT MDWord RGB2YUV(MDWord rgb);
SP_EXPORT MDWord BGR2YUV(MDWord bgr);
SP_EXPORT MLong RGB2Y(MLong r, MLong g, MLong b);
SP_EXPORT void BGRIMG2YUV(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void YUVIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2Y(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2UYVY(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void UYVYIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2YUYV(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void YUYVIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2Y1VY0U(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void Y1VY0UIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2YYUV(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void YYUVIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2Y8U4V4(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void Y8U4V4IMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2YUV420LP(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void YUV420LPIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2YUV420VU(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void YUV420VUIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2YUV422LP(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void YUV422LPIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2YUV422Planar(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void YUV422PlanarIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2YUV420Planar(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void YUV420PlanarIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void BGRIMG2RGB(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void RGBIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);

/* ---- Max-flow graph ---------------------------------------------------------------------------- */
/* A node's parent is an edge index, or one of these. */
#define FG_FREE (-1)
#define FG_TERMINAL (-2)
#define FG_ORPHAN (-3)
/* Largest node bound a cut is run for. */
#define FG_MAX_NODES 51200

typedef struct FGNode {
  MLong first;  /* first outgoing edge, -1 none */
  MLong parent; /* edge towards the parent, or FG_FREE, FG_TERMINAL, FG_ORPHAN */
  MLong next;   /* successor in the active queue, -1 not queued, own index when last */
  MLong dist;   /* distance to the terminal */
  float tr_cap; /* residual terminal capacity: > 0 towards the source, < 0 towards the sink */
  MLong ts;     /* time stamp of dist (as wide as the run's counter, so stamps never wrap) */
  MByte flags;  /* bit 0: in the sink tree */
} FGNode;

/* Edges come in pairs at consecutive indices, so an edge's reverse (its sister) is index ^ 1. */
typedef struct FGEdge {
  MLong head;  /* node the edge points to */
  MLong next;  /* next edge leaving the same node, -1 none */
  float r_cap; /* residual capacity */
} FGEdge;

typedef struct FGOrphan {
  MLong node;
  MLong next; /* index of the next entry, -1 none */
} FGOrphan;

typedef struct FGraph {
  MLong nodeCount;
  MLong edgeCount; /* edge slots used, 2 per pair */
  FGNode *nodes;
  FGEdge *edges;
  MLong nodeCapacity;
  MLong edgeCapacity;
  MLong queueAFirst, queueALast, queueBFirst, queueBLast;
  MLong time;
  float flow;
  MLong reserved;
  MLong orphanFirst, orphanLast; /* orphan list (entry indices) */
  MLong freeOrphan;              /* free entry list */
  FGOrphan *orphans;             /* entry pool, one entry per node at most in use */
  MLong orphanCapacity;
} FGraph;

SP_EXPORT MLong fgraph_init(MHandle mem, FGraph *g, MLong nodes, MLong edges);
SP_EXPORT MLong add_node(FGraph *g);
SP_EXPORT MLong add_edge(FGraph *g, MLong i, MLong j, float cap, float rev_cap);
SP_EXPORT MLong set_t_weight(FGraph *g, MLong i, float cap_source, float cap_sink);
SP_EXPORT MLong maxflow(MHandle mem, FGraph *g, MLong n);
SP_EXPORT MLong newint32node(MHandle mem, FGraph *g);
SP_EXPORT MLong fgraph_free(MHandle mem, FGraph *g);
/* 1 when node i ended on the sink side of the cut (in the sink tree), else 0. */
SP_EXPORT MLong fgraph_is_sink(const FGraph *g, MLong i);

/* ---- Connected regions ------------------------------------------------------------------------- */
typedef struct SkinRegion {
  MLong label; /* final label, 1 to n */
  MLong left, top, right, bottom; /* bounding box, inclusive */
  MLong area;
  MLong cx, cy; /* centre: integer mean of the pixels' coordinates */
} SkinRegion;

SP_EXPORT MLong connectivity_labeling2(MHandle mem, SkinImage *image, MLong background, SkinImage *labels,
                                       SkinRegion **regions);
SP_EXPORT MLong connectivity_labeling(MHandle mem, SkinImage *image, MLong background, SkinImage *labels,
                                      SkinRegion **regions);
SP_EXPORT MLong maxregion_labeling(MHandle mem, SkinImage *image, MLong background, MRECT *outRect,
                                   const MRECT *rect);
SP_EXPORT MLong maxregion_labeling2(MHandle mem, SkinImage *image, MLong background, MRECT *outRect,
                                    const MRECT *rect);

/* ---- Region statistics and colour models ------------------------------------------------------- */
/* Colour Gaussian record: mean c0, c1, c2, variance c0, c1, c2, normaliser (0 until computed). */
typedef float SkinGaussian[7];

typedef struct SkinHistogram {
  MLong bins;     /* bins per channel n, set by the caller */
  MLong total;    /* counted pixels */
  MLong *counts;  /* n^3 counters, allocated by region_histgram */
} SkinHistogram;

SP_EXPORT void region_colorgaussian(const SkinImage *image, const SkinImage *mask, MLong v, float *rec);
SP_EXPORT void region_colorgaussian_local(const SkinImage *image, const SkinImage *mask, MLong v, float *rec,
                                          const MRECT *rect);
SP_EXPORT void region_hsigaussian(const SkinImage *image, const SkinImage *mask, MLong v, float *rec);
SP_EXPORT void region_histgram(MHandle mem, const SkinImage *image, const SkinImage *mask, MLong v,
                               SkinHistogram *hist);
SP_EXPORT void region_filling(MHandle mem, SkinImage *image, MLong v);
SP_EXPORT float RGB2HSI(MLong r, MLong g, MLong b, float *h, float *s, float *i);
SP_EXPORT float pGauss(const float *x, const float *rec);
SP_EXPORT float p(const float *x, float *rec);
SP_EXPORT float pGaussHSI(const float *x, float *rec);

/* ---- Pixel operations, thresholds, filters, morphology ----------------------------------------- */
SP_EXPORT MLong rgb2grey(const SkinImage *src, SkinImage *dst);
SP_EXPORT MLong reverseImgClr(const SkinImage *src, SkinImage *dst);
SP_EXPORT MLong thresh_proces(const SkinImage *src, SkinImage *dst, MLong t, MLong mode);
SP_EXPORT MLong imgAbstract(const SkinImage *a, const SkinImage *b, SkinImage *out);
SP_EXPORT MLong imgAdd(const SkinImage *a, const SkinImage *b, SkinImage *out);
SP_EXPORT MLong imgIntersect(const SkinImage *a, const SkinImage *b, SkinImage *out);
SP_EXPORT MLong histgram_grey(MHandle mem, const SkinImage *image, MLong *hist);
SP_EXPORT MLong histgram_grey_local(MHandle mem, const SkinImage *image, const SkinImage *mask, MLong *hist);
SP_EXPORT MLong histgram_rgb(MHandle mem, const SkinImage *image, MLong q, MLong *hist);
SP_EXPORT MLong Otsu_local(MHandle mem, const SkinImage *grey, const SkinImage *mask, SkinImage *out,
                           MLong *measure);
SP_EXPORT MLong Otsu_local_rect(MHandle mem, const SkinImage *grey, const SkinImage *mask, const MRECT *rect,
                                MLong flag, SkinImage *out, MLong *measure);
SP_EXPORT MLong averageFilter_Fast(MHandle mem, SkinImage *image, MLong r);
SP_EXPORT MLong averageFilterClr_Fast(MHandle mem, SkinImage *image, MLong r);
SP_EXPORT MLong Get_gradient(MHandle mem, const SkinImage *image, SkinImage *out);
SP_EXPORT MLong Get_variance(MHandle mem, const SkinImage *window, const SkinImage *centre, SkinImage *out,
                             MLong r);
SP_EXPORT MLong Get_local_variance(MHandle mem, const SkinImage *window, const SkinImage *centre,
                                   const SkinImage *mask, SkinImage *out, MLong r);
SP_EXPORT MLong erosion(MHandle mem, SkinImage *mask, MLong r, MLong n);
SP_EXPORT MLong dilate(MHandle mem, SkinImage *image, MLong r, MLong n, MLong t);
SP_EXPORT MLong closeOperation3(MHandle mem, SkinImage *mask, MLong r);
SP_EXPORT MLong closeOperation2(MHandle mem, SkinImage *mask, MLong r);
SP_EXPORT MLong closeOperation(MHandle mem, SkinImage *image, MLong r, MLong t);
SP_EXPORT void region_contact(MHandle mem, SkinImage *mask, MLong v);
SP_EXPORT MLong dilate_operation(MHandle mem, const SkinImage *image, const SkinImage *mask);

/* ---- Colour clustering ------------------------------------------------------------------------- */
typedef struct SkinEM {
  MLong k;         /* mixture components */
  MLong d;         /* dimensions per pixel (the image's channel count) */
  float *weights;  /* k */
  MLong *means;    /* k x d, component-major */
  MLong *vars;     /* k x d */
} SkinEM;

/* Passes of the k-means loops and iterations of the mixture fit before they stop regardless. */
#define SKIN_KMEANS_MAX_PASSES 100
#define SKIN_EM_MAX_ITERATIONS 100

SP_EXPORT void kmeans(const SkinImage *image, SkinImage *mask);
SP_EXPORT MLong kmeans_local(const SkinImage *image, const SkinImage *region, SkinImage *labels);
SP_EXPORT MLong kmeans3(const SkinImage *image, SkinImage *labels);
SP_EXPORT MLong kmeansInitial(MHandle mem, const SkinImage *image, MLong k, MLong *centres);
SP_EXPORT MLong kmeansInitial_local(MHandle mem, const SkinImage *image, const SkinImage *mask, MLong k,
                                    MLong *centres);
SP_EXPORT MLong kmeansNew(MHandle mem, const SkinImage *image, MLong k, SkinImage *labels);
SP_EXPORT MLong kmeansNew_local(MHandle mem, const SkinImage *image, const SkinImage *mask, MLong k,
                                SkinImage *labels);
SP_EXPORT MLong ExpectationMax(MHandle mem, const SkinImage *image, const SkinImage *mask, SkinEM *em);
SP_EXPORT MLong release_emStruct(MHandle mem, SkinEM *em);

/* ---- Region filters and rotations -------------------------------------------------------------- */
SP_EXPORT MLong region_filter(MHandle mem, SkinImage *mask, const MRECT *rect, MLong mode, MLong pointMode,
                              const MPOINT *points, MLong count);
SP_EXPORT MLong lineFilterByFeaturePts(MHandle mem, const SkinImage *src, const MRECT *rect, MLong pointMode,
                                       const MPOINT *points, MLong count, SkinImage *dst);
SP_EXPORT MLong line_erase(MHandle mem, SkinImage *mask, const MLong *limits, MLong length);
SP_EXPORT MLong line_erase_x(MHandle mem, SkinImage *mask, const MRECT *rect, MLong length);
SP_EXPORT MLong clear_region(MHandle mem, SkinImage *mask32, const SkinImage *labels, const MLong *flags, MLong n);
SP_EXPORT MLong removeRegion_byGauss(MHandle mem, const SkinImage *image, SkinImage *mask, MLong level);
SP_EXPORT MLong extendRegionLocal_byGauss(MHandle mem, const SkinImage *image, SkinImage *mask, float k,
                                          MLong ignored, const MRECT *rect);
SP_EXPORT MLong extendRegion_byHistgram(MHandle mem, const SkinImage *image, SkinImage *mask);
SP_EXPORT MLong removeLocalRegion_byHistgram(MHandle mem, const SkinImage *image, SkinImage *mask, MLong x0,
                                             MLong x1, MLong level);
SP_EXPORT MLong removeRegion_byHistgram(MHandle mem, const SkinImage *image, SkinImage *mask, MLong level);
SP_EXPORT MLong head_region_filter(MHandle mem, SkinImage *mask, const MRECT *rect, SkinImage *out, MLong *left,
                                   MLong *right);
SP_EXPORT MLong face_region_filter(MHandle mem, SkinImage *mask, const SkinImage *grey, const MRECT *rect,
                                   SkinImage *out, MLong x0, MLong x1);
SP_EXPORT MLong shape_filter(MHandle mem, const SkinImage *mask, const MRECT *rect, SkinImage *out);
SP_EXPORT MLong hollow_fill(MHandle mem, SkinImage *grey, const MRECT *rect);
SP_EXPORT MLong rotateImg(MHandle mem, const SkinImage *src, MLong angle, SkinImage **out);
SP_EXPORT MLong rotate_clockwise_90(MHandle mem, const SkinImage *src, SkinImage **out);
SP_EXPORT MLong rotate_clockwise_180(MHandle mem, const SkinImage *src, SkinImage **out);
SP_EXPORT MLong rotate_unclockwise_90(MHandle mem, const SkinImage *src, SkinImage **out);

/* ---- Grab cut ---------------------------------------------------------------------------------- */
/* Process-wide state of the matting: the foreground flag and the seed region's colour model. */
SP_EXPORT extern MLong isforeground;
SP_EXPORT extern float skinGaussian[7];

SP_EXPORT void set_foreground(MLong value);
SP_EXPORT void nlink_val(const SkinImage *image, float *weights);
SP_EXPORT MLong init_graph(MHandle mem, const SkinImage *image, MLong reserved, FGraph *graph,
                           const float *weights, const SkinImage *seed);
SP_EXPORT void updateflow(const FGraph *graph, SkinImage *maskOut);
SP_EXPORT MLong grabcuts(MHandle mem, const SkinImage *image, MLong reserved, SkinImage *maskOut,
                         const SkinImage *maskIn, const MRECT *face);

/* ---- Face matting ------------------------------------------------------------------------------ */
SP_EXPORT MLong face_matting0(MHandle mem, const SkinImage *image, SkinImage *mask, MRECT *face, MPOINT *points,
                              MLong count);
SP_EXPORT MLong Get_initial_faceRegion(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *face,
                                       MPOINT *points, MLong count);
SP_EXPORT MLong initial_region_by16points(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *face,
                                          const MPOINT *points, MLong count, MRECT *region);
SP_EXPORT MLong initial_region_by95points(MHandle mem, const SkinImage *yuv, SkinImage *mask, const MRECT *face,
                                          MPOINT *points, MLong count, MRECT *region);
SP_EXPORT MLong generate_prior_map4(MHandle mem, const MRECT *face, const SkinImage *labels, SkinImage *mask,
                                    const SkinImage *image, MRECT *region);
SP_EXPORT MLong parabola(MHandle mem, const MRECT *face, MLong yTop, MLong yBottom, MLong xCentre, MLong xLeft,
                         MLong xRight, SkinImage *mask, const SkinImage *image, MRECT *region);
SP_EXPORT MLong extend_initRegion(MHandle mem, const SkinImage *yuv, SkinImage *mask, float factor,
                                  const MRECT *face, const MRECT *region, MLong count, const MPOINT *points);

/* ---- Face loop helpers -------------------------------------------------------------------------- */
SP_EXPORT MLong GetLargerFaceRect(const MRECT *rect, MLong angle, MLong width, MLong height, MRECT *outRect,
                                  MLong *size);
/* Shrink factor of a face of size n whose cut-out is EW x EH: the face about 70 pixels wide, the
 * cut-out near 40,000 pixels at most; never below 1. */
SP_EXPORT float GetFaceScale(MLong n, MLong EW, MLong EH);
SP_EXPORT MLong AdjustFaceRect(MRECT *rects, const FacePointList *lists, MLong count, MLong width, MLong height);
/* The part of a width x height photograph that ASE_SkinExtract reads for the faces of info (the
 * union of their cut-outs; empty when no face has one): the pixels outside it never change the
 * mask. The whole photograph for a record the extraction refuses. */
SP_EXPORT void ASE_SkinReadRect(const ASEFaceInfo *info, MLong width, MLong height, MRECT *read);
SP_EXPORT MLong GetSmallInf2(MHandle mem, const ASVLOFFSCREEN *image, const MRECT *e, float s, SkinImage **small);
SP_EXPORT void rotatePoints(MRECT *rect, MPOINT *points, MLong count, MLong angle, MLong w, MLong h);
SP_EXPORT void GetSmallMask(const ASEMask *mask, float s, const MRECT *e, SkinImage *small);
SP_EXPORT void RevertSmallInf2(ASEMask *mask, float s, const MRECT *e, const SkinImage *small);

/* ---- Further operations ------------------------------------------------------------------------ */
SP_EXPORT float GetScale(const ASVLOFFSCREEN *image, const ASEFaceInfo *faces, MLong cap);
SP_EXPORT MLong GetSmallInf(MHandle mem, const ASVLOFFSCREEN *image, const MRECT *e, float s, SkinImage **small,
                            ASEMask *smallMask);
SP_EXPORT void RevertSmallInf(ASEMask *mask, float s, const MRECT *e, const ASEMask *smallMask);
SP_EXPORT MLong GetLocImg(MHandle mem, const ASVLOFFSCREEN *image, const MRECT *e, SkinImage **copy);
SP_EXPORT MLong face_matting(MHandle mem, const SkinImage *small, MByte *maskData, MLong maskPitch,
                             const MRECT *rect);
SP_EXPORT MLong post_process(MHandle mem, const SkinImage *copy, ASEMask *mask, const MRECT *face, const MRECT *e,
                             MLong flag);
SP_EXPORT void log_t(const char *text, MLong value);
SP_EXPORT MLong face_seg(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *rect);
SP_EXPORT MLong face_seg2(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *rect);
SP_EXPORT MLong Get_similar_region(MHandle mem, const SkinImage *image, SkinImage *mask, const SkinImage *smoothed,
                                   const SkinImage *variance, const MRECT *rect, MLong threshold, MLong mode,
                                   MLong radius);
SP_EXPORT MLong Get_similar_region2(MHandle mem, const SkinImage *image, SkinImage *mask,
                                    const SkinImage *smoothed, const SkinImage *variance, const MRECT *rect,
                                    MLong threshold, MLong mode, MLong radius);
SP_EXPORT MLong face_segAgain(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *rect);
SP_EXPORT MLong post_process2(MHandle mem, const SkinImage *image, SkinImage *mask, const MRECT *rect);
SP_EXPORT MLong generate_prior_map(const MPOINT *points, MLong count, SkinImage *mask);
SP_EXPORT MLong generate_prior_map2(const MRECT *rect, SkinImage *mask);
SP_EXPORT MLong generate_prior_map3(const MRECT *rect, SkinImage *mask);
SP_EXPORT MLong generate_prior_map5(MHandle mem, const MRECT *face, MLong yTop, MLong yBottom, MLong xCentre,
                                    MLong xLeft, MLong xRight, SkinImage *mask, MRECT *region);
SP_EXPORT void hLineErase(SkinImage *image);
SP_EXPORT void vLineErase(SkinImage *image);
SP_EXPORT void hLineErase2(SkinImage *image, const SkinImage *second, const MRECT *rect, MLong maxLength);
SP_EXPORT void vLineErase2(SkinImage *image, const SkinImage *second, const MRECT *rect, MLong maxLength);
SP_EXPORT MLong LineFilter(MHandle mem, SkinImage *image, MLong threshold);
SP_EXPORT void thresholdSeg(MLong threshold, const SkinImage *src, SkinImage *dst);
SP_EXPORT MLong otsu(MHandle mem, const SkinImage *image, SkinImage *dst);
SP_EXPORT MLong sobel(MHandle mem, const SkinImage *src, SkinImage *dst);
SP_EXPORT void sobel_brg_x(SkinImage *image);
SP_EXPORT MLong averageFilter(MHandle mem, SkinImage *image, MLong radius);
SP_EXPORT MLong DrawPoint(MHandle mem, const SkinImage *image, const MPOINT *points, MLong count,
                          SkinImage **copy);
SP_EXPORT MLong GetImg(MHandle mem, const ASVLOFFSCREEN *image, SkinImage **copy);
SP_EXPORT MLong region_grow(void);
SP_EXPORT void ReduceImage2Gray(const ASVLOFFSCREEN *image, SkinImage *dst, MLong stepX, MLong stepY);
SP_EXPORT void _Img_YUV422B16_Y(const ASVLOFFSCREEN *image, SkinImage *dst, MLong stepX, MLong stepY);
SP_EXPORT float nlink_valFloat(const SkinImage *image, MLong x, MLong y, MLong x2, MLong y2, float beta,
                               float scale);
SP_EXPORT float nlink_valFloat2(const SkinImage *image, MLong x, MLong y, MLong x2, MLong y2);
SP_EXPORT float pHist(const MLong *hist, MLong b, MLong g, MLong r, MLong total);

SP_EXTERN_C_END

/* Pixel access shared by the toolkit's sources. */
#ifdef __cplusplus
inline MByte *skin_px(const SkinImage *im, MLong x, MLong y) {
  return im->imageData + (ptrdiff_t)y * im->widthStep + (ptrdiff_t)x * im->nChannels * (im->depth / 8);
}
inline MLong *skin_i32(const SkinImage *im, MLong x, MLong y) {
  return reinterpret_cast<MLong *>(im->imageData + (ptrdiff_t)y * im->widthStep) + x * im->nChannels;
}
// Calls fn(o, start, end) for every maximal run [start, end) of positions k < inner along each
// line o < outer where in(o, k) holds; fn may change the run's values.
template <class In, class Fn>
inline void skin_runs(MLong outer, MLong inner, In in, Fn fn) {
  for (MLong o = 0; o < outer; ++o)
    for (MLong k = 0; k < inner;) {
      if (!in(o, k)) {
        ++k;
        continue;
      }
      MLong e = k;
      while (e < inner && in(o, e)) ++e;
      fn(o, k, e);
      k = e;
    }
}
// True when the rectangle (right and bottom exclusive) is non-empty and lies inside w x h.
inline bool skin_rect_inside(const MRECT *r, MLong w, MLong h) {
  return r != nullptr && r->left >= 0 && r->top >= 0 && r->right <= w && r->bottom <= h && r->left < r->right &&
         r->top < r->bottom;
}
#endif

#endif
