/* The outline search's point classifiers over a window of patch corners at once: the scores that
 * RunLutListRT gives one corner at a time, row after row. The classifier is first compiled for
 * the integral image's row pitch (each feature as the corners of its blocks with their signed
 * weights, which give the same value in wrapping 32-bit arithmetic), then a row kernel runs every
 * weak classifier along a row of corners. The row kernel has a portable version and tuned twins
 * (AVX2 and AVX-512 on x86-64, NEON on 32-bit ARM), one chosen once at start-up, which give the
 * same scores. */
#ifndef SP_GVS_SCORE_H
#define SP_GVS_SCORE_H

#include "gvs_outline.h"

SP_EXTERN_C_BEGIN

/* The most weak classifiers and bins a compiled classifier holds; larger ones are scored corner
 * by corner through RunLutListRT. */
#define GVS_SCORE_MAX_WEAKS 64
#define GVS_SCORE_BINS 32

typedef struct {
  int32_t n;       /* corner points of the feature (at most 9) */
  int32_t off[9];  /* offset of each point from the patch corner in the integral image */
  int32_t wt[9];   /* its signed weight */
  int32_t min, max, scale;
  int32_t table[GVS_SCORE_BINS];
  int32_t form;    /* the layout of the weights (GvsWeakForm), which lets a twin add and shift */
  int32_t narrow;  /* 1 when scale >= 0 and scale * (r - min) < 2^32 for every r strictly between min and
                      max (gvs_weak_form sets it): a twin may then form the bins of responses that fit
                      32 bits in 32-bit lanes */
  int32_t pairs[GVS_SCORE_BINS / 2]; /* where lean: the table's votes two to an element, bin i in the
                                        low 16 bits and bin i + 16 in the high 16 (gvs_weak_form) */
  int32_t lean;    /* 1 when min < max, 31 * 2^26 <= scale * (max - min) < 2^32, every vote fits 16
                      bits and top below is the last bin's first response (gvs_weak_form sets it,
                      pairs and top): a response of 32 bits clamped to [min, top] then gives the
                      bin formula's bin, which is the portable bin and needs no cut at the last
                      (scale * (top - min) < 2^31), and the vote is one of pairs' halves */
  int32_t top;     /* where lean: max, or the largest response below it whose bin formula stays below
                      2^31 when the range reaches past the last bin (its bin is then the last) */
  int32_t most;    /* where positive: no patch of 8-bit pixels gives a feature of larger magnitude (255
                      times the larger of its blocks' positive and negative weighted areas, which
                      gvs_compile_list sets); 0 where not known or not below 2^31. A twin may then take
                      a feature as fitting a vector's factors without testing it, which holds on the
                      integral images of 8-bit pixels that compiled records are scored on */
} GvsWeakPoints;

/* The layouts of a record's weights that gvs_weak_form recognises, the points in this order:
 * two blocks side by side: weights +1 +1 -1 -1 +2 -2; three blocks: +1 +1 -1 -1 +2 +2 -2 -2;
 * four blocks: +1 +1 +1 +1 -2 -2 -2 -2 +4. Any other record is GVS_FORM_ANY (each point's
 * product). The feature's value is then a sum of the points' values, differences and shifts by 1
 * and 2 bits, the same integer in wrapping 32-bit arithmetic as the sum of the products. */
enum { GVS_FORM_ANY = 0, GVS_FORM_TWO = 1, GVS_FORM_THREE = 2, GVS_FORM_FOUR = 3 };

/* Orders the points of record w by its layout and sets w->form (GVS_FORM_ANY when its weights
 * have none of the layouts; its points are then left as they are), and sets w->narrow and w->lean
 * from its range, scale and table (and w->pairs and w->top where lean). The same points and weights, so the
 * same feature value. gvs_compile_list calls it for every record; a record whose range, scale or
 * table changes must go through it again. */
SP_EXPORT void gvs_weak_form(GvsWeakPoints *w);

/* Compiles list for an integral image of row pitch `pitch` (elements) into out (room for cap
 * records); the count of records, or -1 when the list has more weak classifiers than cap, other
 * than 32 bins, or a negative scale. */
SP_EXPORT MLong gvs_compile_list(const LutListRT *list, MLong pitch, GvsWeakPoints *out, MLong cap);

/* Adds to scores[i] (i < n) the votes of the count weak classifiers for the patch whose corner is
 * at origin + i in the integral image, its normalisation factor k[i] (gvs_patch_factor). */
typedef void (*GvsScoreRowFn)(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const MLong *k, MLong n,
                              MLong *scores);
SP_EXPORT void gvs_score_row_c(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const MLong *k, MLong n,
                               MLong *scores);
/* The tuned twins (AVX2; AVX-512 with its byte and vector-length parts; NEON), or null where this
 * build or processor has none. */
SP_EXPORT GvsScoreRowFn gvs_score_row_avx2(void);
/* The AVX2 row twin without masked loads (slow on AMD's first Zen cores, where it is the one
 * chosen): a row's last few corners as its last eight, a row of four to seven as two overlapping
 * halves; the same scores. */
SP_EXPORT GvsScoreRowFn gvs_score_row_avx2_unmasked(void);
SP_EXPORT GvsScoreRowFn gvs_score_row_avx512(void);
SP_EXPORT GvsScoreRowFn gvs_score_row_neon(void);
/* The row kernel in use, chosen once at start-up. */
SP_EXPORT GvsScoreRowFn gvs_score_row_kernel(void);

/* Adds to scores[i] (i < n) the votes of the count weak classifiers for the patch whose corner is
 * at origin + at[i] in the integral image, its normalisation factor k[i]: the row kernel's
 * arithmetic over a list of corners anywhere in the image (a window's corners still alive after a
 * cascade's earlier lists, packed). A portable version and tuned twins (AVX2 gathers and AVX-512
 * gathers, two vectors of sixteen corners a weak classifier at a time, on x86-64; NEON lanes on
 * 32-bit ARM), one chosen once at start-up, which give the same scores. */
typedef void (*GvsScoreListFn)(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at,
                               const MLong *k, MLong n, MLong *scores);
SP_EXPORT void gvs_score_list_c(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at,
                                const MLong *k, MLong n, MLong *scores);
SP_EXPORT GvsScoreListFn gvs_score_list_avx2(void);
/* The AVX2 list twin with each corner's values loaded into its lane one by one instead of gathered
 * (a gather is microcoded and slow on AMD's first Zen cores, where this twin is the one chosen). */
SP_EXPORT GvsScoreListFn gvs_score_list_avx2_loaded(void);
SP_EXPORT GvsScoreListFn gvs_score_list_avx512(void);
SP_EXPORT GvsScoreListFn gvs_score_list_neon(void);
SP_EXPORT GvsScoreListFn gvs_score_list_kernel(void);

/* The classifier compiled for the integral image sum (whose rows must lie one pitch apart): the
 * count of records written, or -1 when it is scored corner by corner instead. */
SP_EXPORT MLong gvs_compile_for(const LutListRT *list, const ImageInt *sum, GvsWeakPoints *out);

/* The scores at the n patch corners (x0 + i, y) of a w x h patch, compiled as gvs_compile_for
 * gave (count, weaks) and run by the row kernel row, or by RunLutListRT when count is -1. k holds
 * the corners' normalisation factors (gvs_patch_factor), or is null to have them computed. */
SP_EXPORT void gvs_score_segment(GvsScoreRowFn row, const GvsWeakPoints *weaks, MLong count, const LutListRT *list,
                                 const ImageInt *sum, const ImageInt *squareSum, MLong x0, MLong y, MLong n, MLong w,
                                 MLong h, const MLong *k, MLong *scores);

/* The scores of list at every patch corner (x, y), xlo <= x <= xhi and ylo <= y <= yhi, of a w x h
 * patch, into scores[(y - ylo) * (xhi - xlo + 1) + (x - xlo)]: what RunLutListRT gives for each,
 * with the row kernel given. Every patch must lie inside the integral images. */
SP_EXPORT void gvs_score_window(GvsScoreRowFn row, const LutListRT *list, const ImageInt *sum,
                                const ImageInt *squareSum, MLong xlo, MLong xhi, MLong ylo, MLong yhi, MLong w,
                                MLong h, MLong *scores);

/* Corners of a window row that gvs_score_window_split hands the row kernel (the widest twin's
 * vector), and the most corners of a window it takes. */
#define GVS_SCORE_ROW_SPAN 16
#define GVS_SCORE_WINDOW_MAX 512

/* The scores of a compiled classifier (count >= 0 records of weaks) at every patch corner of
 * [xlo, xhi] x [ylo, yhi] of a w x h patch, into scores[(y - ylo) * (xhi - xlo + 1) + (x - xlo)],
 * as gvs_score_window gives them: the first GVS_SCORE_ROW_SPAN corners of each row by the row
 * kernel row, the corners past them gathered from every row into one list for the list kernel
 * listed (a narrow window's rows leave few, which a row kernel would take a whole vector or a
 * corner at a time each). At most GVS_SCORE_WINDOW_MAX corners, every patch inside the integral
 * images; false (nothing written) for a larger window. */
SP_EXPORT MBool gvs_score_window_split(GvsScoreRowFn row, GvsScoreListFn listed, const GvsWeakPoints *weaks,
                                       MLong count, const ImageInt *sum, const ImageInt *squareSum, MLong xlo,
                                       MLong xhi, MLong ylo, MLong yhi, MLong w, MLong h, MLong *scores);

/* As gvs_score_window_split, the first span corners of each row (1 <= span <= the window's
 * width and GVS_SCORE_ROW_SPAN) by the row kernel and the rest by the list kernel. */
SP_EXPORT MBool gvs_score_window_split_at(GvsScoreRowFn row, GvsScoreListFn listed, const GvsWeakPoints *weaks,
                                          MLong count, const ImageInt *sum, const ImageInt *squareSum, MLong xlo,
                                          MLong xhi, MLong ylo, MLong yhi, MLong w, MLong h, MLong span,
                                          MLong *scores);
/* The corners of a window row of nx <= GVS_SCORE_ROW_SPAN corners that the row kernel in use
 * takes, the rest going to the list kernel: with the eight-lane twin, a row whose last vector would
 * hold one to three corners leaves them to the list (that vector costs what eight corners cost, the
 * list packs the rows' tails into its lanes), one to seven corners where the list kernel in use
 * loads its lanes instead of gathering them; else nx. */
SP_EXPORT MLong gvs_score_row_span(MLong nx);

/* Adds to scores[r * nx + c] (r < ny, c < nx) the votes of the count weak classifiers for the
 * patch whose corner is at origin + r * pitch + c in the integral image, its normalisation factor
 * k[r * nx + c]: the row kernel's arithmetic over a whole window of corners. The portable version
 * runs the portable row kernel along each row; the AVX-512 twin takes the window's corners sixteen
 * at a time in scan order, a vector running on from one row's end into the next rows (each point
 * of a feature read by one masked load a row it covers), so that narrow windows fill its lanes
 * and wide ones leave no corners past a vector to gather; it runs each weak classifier over two
 * vectors at once, reading its range, scale and table once for both. */
typedef void (*GvsScoreWindowFn)(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, MLong pitch, MLong nx,
                                 MLong ny, const MLong *k, MLong *scores);
SP_EXPORT void gvs_score_window_c(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, MLong pitch, MLong nx,
                                  MLong ny, const MLong *k, MLong *scores);
SP_EXPORT GvsScoreWindowFn gvs_score_window_avx512(void);
/* The window twin in use, chosen once at start-up, or null where this build or processor has none
 * (windows then go row by row through the row kernel, and the list kernel). */
SP_EXPORT GvsScoreWindowFn gvs_score_window_kernel(void);

/* The scores of a compiled classifier (count >= 0 records of weaks) at every patch corner of
 * [xlo, xhi] x [ylo, yhi] of a w x h patch, into scores[(y - ylo) * (xhi - xlo + 1) + (x - xlo)],
 * as gvs_score_window gives them, by the window kernel win in one call. At most
 * GVS_SCORE_WINDOW_MAX corners, every patch inside the integral images; false (nothing written)
 * otherwise. */
SP_EXPORT MBool gvs_score_window_whole(GvsScoreWindowFn win, const GvsWeakPoints *weaks, MLong count,
                                       const ImageInt *sum, const ImageInt *squareSum, MLong xlo, MLong xhi, MLong ylo,
                                       MLong yhi, MLong w, MLong h, MLong *scores);

/* Adds to scores[j][i] (j < runs, i < n[j] <= GVS_SCORE_ROW_SPAN) the votes of the count weak
 * classifiers for the patch whose corner is at origin + at[j] + i in the integral image, its
 * normalisation factor k[j][i]: the row kernel's arithmetic over several rows' runs of corners at
 * once (a scan whose rows keep different corners alive). The portable version runs the portable
 * row kernel on each run; the AVX-512 twin takes two runs a weak classifier at a time. */
#define GVS_SCORE_RUNS_MAX 32
typedef void (*GvsScoreRunsFn)(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at,
                               const MLong *n, const MLong *const *k, MLong *const *scores, MLong runs);
SP_EXPORT void gvs_score_runs_c(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at,
                                const MLong *n, const MLong *const *k, MLong *const *scores, MLong runs);
SP_EXPORT GvsScoreRunsFn gvs_score_runs_avx512(void);
/* The runs twin of the AVX2 row twin without masked loads: every run's vectors of eight corners
 * two a weak classifier at a time (the record's range, scale and votes read once for both), each
 * run's last few corners as that row twin takes a row's. The window split and the open-mouth scan
 * hand it their rows' spans where that row twin is the one in use; it is not the runs kernel in
 * use (the open-mouth scan's runs differ). */
SP_EXPORT GvsScoreRunsFn gvs_score_runs_avx2(void);
/* The runs twin that goes with row twin ROW: the AVX2 runs twin for the AVX2 row twin without
 * masked loads, else null (runs then go one by one through ROW). */
SP_EXPORT GvsScoreRunsFn gvs_score_runs_paired(GvsScoreRowFn row);
/* The runs twin in use, chosen once at start-up, or null where this build or processor has none
 * (runs then go one by one through the row kernel). */
SP_EXPORT GvsScoreRunsFn gvs_score_runs_kernel(void);

/* A cascade's step over rows of corners after one of its lists: for each row r < rows and each live
 * corner i of it (bit i of live[r], i < width <= 32), at index r * width + i, adds scores to sum,
 * and takes the corner off live[r] where the running sum, as a float, falls below floor. Corners
 * not live keep their sums and their fate (the AVX2 twin reads them and stores them back as they
 * were). The portable version goes corner by corner; the AVX-512 twin takes sixteen corners of a
 * row at once, the AVX2 twin eight (the same float conversions and comparisons). */
typedef void (*GvsCullRowsFn)(const MLong *scores, MLong *sum, uint32_t *live, MLong rows, MLong width, float floor);
SP_EXPORT void gvs_cull_rows_c(const MLong *scores, MLong *sum, uint32_t *live, MLong rows, MLong width, float floor);
SP_EXPORT GvsCullRowsFn gvs_cull_rows_avx512(void);
/* The AVX2 twin: eight corners of a row at once, whole vectors loaded and stored (a corner not live
 * is stored back unchanged), a row's corners whose vector would reach past the arrays' last corner
 * one by one. */
SP_EXPORT GvsCullRowsFn gvs_cull_rows_avx2(void);
/* The step in use, chosen once at start-up. */
SP_EXPORT GvsCullRowsFn gvs_cull_rows_kernel(void);

SP_EXTERN_C_END

#endif
