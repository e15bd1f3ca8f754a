/* Cascades of face detection: sparse cascades over four level images (the face search) and
 * their shared integer square roots.
 *
 * Model tables are little-endian byte arrays whose layout is fixed; the loaders take the
 * table's length, consume exactly the bytes the table declares and refuse a truncated or
 * inconsistent table. Loaded cascades point into their table (and a mirror cascade into its
 * parent's), so tables must be 4-byte aligned and outlive their cascades. */
#ifndef SP_FD_CASCADE_H
#define SP_FD_CASCADE_H

#include "af_core.h"

SP_EXTERN_C_BEGIN

#define FD_LUT_BINS 48
#define FD_MAX_SCALES 8
#define FD_MAX_STAGES 64
#define FD_MAX_STAGE_FEATURES 4096

/* ---- Integer square roots ---- */

extern const MLong afSquareRootTable[256];
MLong affastSqrt(MLong v);
MLong afSqrt64(MDWord low, MDWord high);
/* 2^28 / sqrt(v) for v > 0, 0 for v <= 0. */
MDWord fd_inverse_root(int64_t v);
/* fd_inverse_root of v[0 .. n - 1] into out in the lanes of AVX-512 vectors (the twin the LUT
 * rows normalise their windows with): 1, or 0 where the processor or build has none. */
MLong fd_inverse_roots_avx512(const int64_t *v, MLong n, MDWord *out);
/* 1 on the first two Zen generations, whose AVX2 row twins keep reading their votes by eight loads
 * (VotesLoaded8: measured cheaper where 256-bit operations are split in two, as on the first), 0
 * elsewhere, where the twins pick them by permutations of the table's entry pairs (VotesPaired8). */
MLong fd_votes_loaded_cheaper(void);
/* floor(sqrt(v)) for 0 <= v < 2^52, what afSqrt64 gives for it. */
MLong fd_floor_root52(int64_t v);

/* ---- Sparse cascades ---- */

typedef struct SparseStage {
  MLong threshold;
  MLong n;
  const MDWord *samples; /* sample words in the table, two samples per word */
  MLong c2, c4, c6, c8;
  MDWord *offsets[4];     /* per search rotation: one byte offset per sample, in sample order */
  const MLong *params;    /* n pairs {param0, param1} */
  const MShort *luts;     /* n x 48 */
} SparseStage;

typedef struct SparseCascade {
  MLong stageCount;
  MLong nScales;
  MLong W;
  MLong H;
  MLong area[2 * FD_MAX_SCALES];
  SparseStage *stages;
  MLong tableStages; /* stages in the table (stageCount may be lowered by the engine) */
  AfMat firstMat, sqMat, sumMat;
  AfImage levels[4];
  MByte *sqCorner[4];  /* top-left, top-right, bottom-left, bottom-right */
  MByte *firstCorner[4];
  MByte *sumCorner[4];
  MLong sqElem; /* bytes per squared-sum element: 4, or 8 for 64-bit sums */
  MLong cornerB, cornerE, cornerF; /* corner rows and columns of the variance window */
  MLong initialised;
  MLong bound; /* non-zero once corners are set */
} SparseCascade;

/* A candidate window: (y << 9) | x and its inverse standard deviation. */
typedef struct SparseCandidate {
  MDWord word;
  MDWord invStd;
} SparseCandidate;

/* Loads a table of tableBytes bytes (a mirror table with its loaded parent). MOK and *out;
 * MERR_INVALID_PARAM for a truncated, oversized or inconsistent table; MERR_NO_MEMORY. */
MRESULT fpaf_LoadLUTHidSparseCascade(MHandle hMem, const SparseCascade *parent, const MByte *table, MLong tableBytes,
                                     MLong nScales, SparseCascade **out);
void fpaf_ReleaseSparseCascade(SparseCascade **p, MHandle hMem);
/* Binds the cascade to its images: the first image (not read by the search), the 32-bit (or
 * 64-bit) squared-sum image and the 16-bit sum image (both 512 elements wide), and the four
 * level images lying back to back with one size and row step. Computes the sample offsets. */
MRESULT afInitialSparseCascade_32shift(SparseCascade *c, const AfImage *first, const AfImage *sq, const AfImage *sum16,
                                       const AfImage *levels, MLong unused);
MRESULT afSetImagesForSparseClassifierCascade(SparseCascade *c, MLong unused, double scale);
/* Writes each candidate's inverse standard deviation; candidates whose window leaves the level
 * get 0. Returns the number of candidates processed. */
MLong fpaf_ComputeSparseInvVar_32shift(const SparseCascade *c, MLong scaleIndex, SparseCandidate *cand, MLong count);
/* 1 when every stage from startStage passes, else minus the rejecting stage; *confidence is
 * always written. A window outside the level is rejected at its start stage. */
MLong runSparseClassifier_32shift(const SparseCascade *c, const SparseCandidate *cand, MLong rotation,
                                  MLong *confidence, MLong startStage);
/* The sum of one stage's votes for the window whose first sample is base (inverse deviation inv):
 * what the stage runner compares with the stage's threshold. */
int64_t fd_sparse_stage_sum(const SparseStage *st, MLong rotation, const MByte *base, MLong inv);
/* The same sums for count windows of one row at once, the window k's first sample at base + col[k]
 * and its inverse deviation inv[k], into sums[k]: each feature's offsets, parameters and table
 * read once for up to four windows. */
void fd_sparse_stage_sums(const SparseStage *st, MLong rotation, const MByte *base, const MLong *col,
                          const MLong *inv, MLong count, int64_t *sums);
void iafIntegralImage_8u16u_32s_C1R_Sparse_32shift(const MByte *src, MLong srcStep, MWord *sum, MLong sumStep,
                                                   MDWord *sqsum, MLong sqStep, MLong width, MLong height);

/* The windows first + i (i < FD_SPARSE_ROW, window words: (y << 9) | x) of one level row that
 * need[i] marks, with inverse deviations inv[i], each as runSparseClassifier_32shift gives it
 * from startStage on: result[i] and confidence[i]; unmarked entries are left alone. The portable
 * row runs window by window; the tuned twins (AVX-512 with its byte and vector-length parts, and
 * AVX2, on x86-64; NEON on 32-bit ARM) run sixteen (eight) neighbouring windows in the lanes of
 * their vectors, stage by stage while any (AVX2: enough) of them is alive, and give the same
 * results. The kernel
 * in use is chosen once at start-up: the AVX-512 twin where the processor has it, else the AVX2
 * one, else the NEON one where the build has it, else the portable row. */
#define FD_SPARSE_ROW 16
typedef void (*SparseRowFn)(const SparseCascade *c, MDWord first, const MDWord *inv, const MByte *need,
                            MLong rotation, MLong startStage, MLong *result, MLong *confidence);
void fd_sparse_row_c(const SparseCascade *c, MDWord first, const MDWord *inv, const MByte *need, MLong rotation,
                     MLong startStage, MLong *result, MLong *confidence);
SparseRowFn fd_sparse_row_avx2(void);   /* null where this build, processor or SP_SIMD has none */
SparseRowFn fd_sparse_row_avx2_paired(void); /* the same, its votes as afRunLUTHaarRowAvx2Paired's */
SparseRowFn fd_sparse_row_avx512(void); /* the same */
SparseRowFn fd_sparse_row_neon(void);   /* the same (32-bit ARM) */
SparseRowFn fd_sparse_row_kernel(void);
/* The confidences' quotient of the x86-64 rows' lanes: a[i] / n truncated into out[i] (as
 * MLong(int64_t(a[i]) / n)) for 1 <= n < 2^20, in the lanes of the AVX-512 rows (wide) or of the
 * AVX2 ones; 1, or 0 where the processor or build has no such twin. */
MLong fd_sparse_quotients_x86(MLong wide, const MDWord *a, MLong count, MLong n, MLong *out);

/* ---- LUT Haar cascades ---- */

#define FD_HAAR_KINDS 11

/* One rectangle of a feature at one scale and rotation: element offset of its top-left corner
 * in the sum image, column step, row step (in elements) and its weight in the feature value. */
typedef struct LutHaarRect {
  MLong off;
  MLong a;
  MLong b;
  MLong weight;
} LutHaarRect;

typedef struct LutHaarStage {
  MLong threshold;
  MLong n;
  MLong counts[FD_HAAR_KINDS];
  const MByte *records;                      /* feature records in the table, kinds in order */
  LutHaarRect *rects[4][FD_MAX_SCALES];      /* per rotation and scale index */
  MLong *params;                             /* n pairs {8192 - param0, param1} */
  const MShort *lutA;                        /* kinds 0 and 4 */
  const MShort *lutB;                        /* kinds 1, 2, 3, 5 ... 10 (a mirror: its parent's) */
} LutHaarStage;

typedef struct LutHaarCascade {
  MLong stageCount;
  MLong nScales;
  MLong W;
  MLong H;
  MLong area[2 * FD_MAX_SCALES];
  LutHaarStage *stages;
  AfMat sumMat, sqMat, sum16Mat;
  MByte *sqCorner[4];
  MByte *sumCorner[4];
  MByte *sum16Corner[4];
  MLong sqElem;
  MLong extent[FD_MAX_SCALES]; /* largest window coordinate any rectangle reaches, per scale */
  MLong cornerE, cornerF;
  MLong rectsPerStage[FD_MAX_STAGES];
  MLong initialised;
  MLong bound;
} LutHaarCascade;

/* Rectangles a feature of the kind uses at one scale and rotation (2, or 4 for the checker). */
MLong fd_haar_rect_count(MLong kind);

MRESULT fpaf_LoadLUTHidCascade(MHandle hMem, const LutHaarCascade *parent, const MByte *table, MLong tableBytes,
                               MLong nScales, LutHaarCascade **out);
void fpaf_ReleaseLUTHidCascade(LutHaarCascade **p, MHandle hMem);
/* Binds the cascade to the sum image (32-bit), the squared-sum image (32- or 64-bit) and the
 * 16-bit sum image, and precomputes every feature's rectangles per scale and rotation. */
MRESULT fpaf_afInitialCascade(LutHaarCascade *c, const AfImage *sum, const AfImage *sq, const AfImage *sum16);
MRESULT afSetImagesForHaarClassifierCascade(LutHaarCascade *c, MLong unused, double scale);
/* 1 with *confidence when every stage passes; 0 with confidence 0 for a window without
 * variance (or outside the images); otherwise minus the rejecting stage. */
MLong afRunLUTHaarClassifierCascade(const LutHaarCascade *c, MLong x, MLong y, MLong rotation, MLong scaleIndex,
                                    MLong *confidence);
/* Stage sum over the stage's rectangles for one scale and rotation, at the window's element. */
MLong afComputeStageSum(const LutHaarStage *stage, const LutHaarRect *rects, MDWord inv, const MLong *origin);

/* The two halves of afRunLUTHaarClassifierCascade: 1 with the window's inverse standard deviation
 * when the window is evaluated (0 when it lies outside the images or has no variance; its result
 * is then 0 with confidence 0); and the stages from start on, acc holding the earlier stages'
 * margins >> 10 (the result, with *confidence when every stage passes). */
MLong fd_lut_window_inv(const LutHaarCascade *c, MLong x, MLong y, MLong rotation, MLong scaleIndex, MDWord *inv);
MLong fd_lut_stages_from(const LutHaarCascade *c, MLong x, MLong y, MLong rotation, MLong scaleIndex, MDWord inv,
                         MLong start, int64_t acc, MLong *confidence);

/* The windows (x0 + i, y), i < n, of one row that need[i] marks, each as afRunLUTHaarClassifierCascade
 * gives it: result[i], and confidence[i] (0 unless the window passes every stage); unmarked entries
 * are left alone. The portable row runs window by window; the tuned twins (AVX2 on x86-64, NEON
 * on 32-bit ARM: eight neighbouring windows; AVX-512 with its byte and vector-length parts:
 * sixteen) run them in the lanes of their vectors, stage by stage, and give the same results. The kernel in use is
 * chosen once at start-up: the AVX-512 twin where the processor has it, else the AVX2 one, else
 * the NEON one where the build has it, else the portable row. */
typedef void (*LutHaarRowFn)(const LutHaarCascade *c, MLong x0, MLong y, MLong n, const MByte *need, MLong rotation,
                             MLong scaleIndex, MLong *result, MLong *confidence);
void afRunLUTHaarRow_C(const LutHaarCascade *c, MLong x0, MLong y, MLong n, const MByte *need, MLong rotation,
                       MLong scaleIndex, MLong *result, MLong *confidence);
LutHaarRowFn afRunLUTHaarRowAvx2(void);   /* null where this build, processor or SP_SIMD has none */
/* The AVX2 twin reading its votes by permutations of the table's entry pairs (VotesPaired8), where
 * the one above loads them one by one; the same results. */
LutHaarRowFn afRunLUTHaarRowAvx2Paired(void);
LutHaarRowFn afRunLUTHaarRowAvx512(void); /* the same */
LutHaarRowFn afRunLUTHaarRowNeon(void);   /* the same (32-bit ARM) */
LutHaarRowFn afRunLUTHaarRowKernel(void);

SP_EXTERN_C_END


#ifdef __cplusplus
#include <cstring>
// Reading of 32-bit little-endian words from a table that need not be aligned, and the wrapping
// 32-bit arithmetic the cascades use on table values (two's complement, no undefined overflow).
inline MLong fd_rd32(const MByte *p) {
  MLong v;
  std::memcpy(&v, p, 4);
  return v;
}
inline MLong fd_wrap_add(MLong a, MLong b) { return static_cast<MLong>(static_cast<MDWord>(a) + static_cast<MDWord>(b)); }
inline MLong fd_wrap_mul(MLong a, MLong b) { return static_cast<MLong>(static_cast<MDWord>(a) * static_cast<MDWord>(b)); }

// The tables' packed fields, read alike by their loaders (fd_table_load.cpp, fb_table_load.cpp)
// and by the code that binds a loaded cascade to its images: a rectangle word, x, y, width and
// height a byte each from the lowest; the bytes of a LUT Haar feature record (kind 4, the
// checker, has three rectangle words, the other kinds two); the k-th sample of a sparse stage,
// two to a word, x in bits 0-4, y in bits 5-9 and the level in bits 10-15 of its half.
struct FdTableRect {
  MLong x, y, w, h;
};
inline FdTableRect fd_table_rect(MDWord word) {
  return {MLong(word & 255), MLong((word >> 8) & 255), MLong((word >> 16) & 255), MLong(word >> 24)};
}
inline MLong fd_lut_record_bytes(MLong kind) { return kind == 4 ? 20 : 16; }
struct FdSparseSample {
  MLong x, y, l;
};
inline FdSparseSample fd_sparse_sample(const MDWord *words, MLong k) {
  const MDWord v = (words[k >> 1] >> ((k & 1) * 16)) & 0xFFFFu;
  return {MLong(v & 31), MLong((v >> 5) & 31), MLong(v >> 10)};
}
#endif

#endif
