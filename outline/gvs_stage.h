// What the five stages of the outline search share: the stage context, the stage frame and its
// grey search image, the per-level sampling, and the reading and writing of points. The trainer
// builds its samples through the same functions.
#ifndef SP_GVS_STAGE_H
#define SP_GVS_STAGE_H

#include "gvs_outline.h"
#include "gvs_score.h"

enum GvsStageKind { kGvsGlobal, kGvsEye, kGvsLeftEye, kGvsRightEye, kGvsMouth };

// Result codes of the searches.
enum { kGvsOk = 0, kGvsNoMemory = 2, kGvsNullArgument = 3, kGvsBadImage = 4 };

struct GvsLevel {
  ImageChar *img;
  ImageInt *sum;
  ImageInt *sq;
};

// The crop of the caller's image that a stage searches and its zoom.
struct GvsFrame {
  MLong cropX, cropY, cropW, cropH, zoomW, zoomH;
};

struct GvsStageContext {
  MLong kind;
  MLong nPts;
  void *buffer;   // classifier model buffer
  void *buffer2;  // mouth: the closed-mouth classifiers
  LutListRT *slots[3 * 95];     // one classifier per (level, point), level-major; closed mouth: level 0
  LutListRT *open[3][60][3];    // mouth: main, left, right variant; slot; cascade list
  float openThresh[3][60][3];
  LutListRT *state[6];          // mouth-state cascade
  GvsLevel levels[3];
  GvsLevel big;                 // mouth: the 200 x 200 image of the state decision and closed search
  ShapeModel *models[5];
  MLong modelCount;
  Shape2D *cur, *lvl;
  Shape2DSet *means;
  Shape2D *curClosed, *lvlClosed;
  Shape2DSet *meansClosed;
  GvsSearchParam *param, *paramClosed;
  // The slots compiled once for the process (or null) and the lists of this context they stand
  // for: a slot whose list was replaced since is compiled at its window.
  const struct GvsSharedSlots *shared;
  const LutListRT *sharedLists[3 * 95];
  const LutListRT *sharedOpen[3][60][3];
};

// The grey search image of a search, zoomed from the caller's photograph only where the searches
// read it: row r holds the zoom's pixels in columns lo[r] .. hi[r] - 1 (none while hi[r] <= lo[r]),
// the rest of the image is not written. The grey image's rows lie one after another, its width
// apart.
struct GvsLazyGrey {
  ImageChar *grey;
  const MByte *src;  // the crop's first luma byte
  MLong srcPitch, step;
  int32_t *lo, *hi;
};
// Zooms the pixels [x0, x1) x [y0, y1) of the grey image (cut to it) that are not zoomed yet; a row's
// zoomed columns stay one run (a gap between the old run and the new columns is zoomed too).
void GvsCoverGrey(GvsLazyGrey *g, MLong x0, MLong y0, MLong x1, MLong y1);

// The per-search working blocks.
struct GvsSearchWork {
  GvsFrame frame{};
  MByte *zoom = nullptr;
  GvsImage *record = nullptr;
  GvsPlacement *placement = nullptr;
  void *greyBlock = nullptr;  // the grey image's header, row pointers and zoomed runs (its rows lie in zoom)
  ImageChar *grey = nullptr;
  GvsLazyGrey lazy{};  // grey as zoomed so far: GvsCoverGrey(&lazy, ...) before reading it
};

// The stage frame of a face box in a W x H image (one crop rule for every stage). False when the
// crop is empty.
bool GvsMakeFrame(MLong left, MLong top, MLong width, MLong imageW, MLong imageH, GvsFrame *frame);
// Frame and grey search image (nothing zoomed yet: the level sampling of a sample aligned with
// &work->lazy zooms what it reads); 0 or a result code. GvsEndSearch frees what it took.
MLong GvsBeginSearch(MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width, bool placement,
                     GvsSearchWork *work);
void GvsEndSearch(MHandle mem, GvsSearchWork *work);

// Aligns the stage-frame shape cur to the level mean, writes the level-frame shape into lvl and the
// similarity into params, and samples the grey image into the level image and its integrals.
void GvsSampleLevel(const Shape2D *cur, Shape2D *lvl, const Shape2D *levelMean, const ImageChar *grey,
                    const GvsLevel &level, float *params);

// A level's sampling in parts: the similarity of the stage frame to the level, and the part of
// the level image and of its integral images sampled so far (integral columns x0..x1 and rows
// y0..y1, the sums over the pixels [x0, x1) x [y0, y1); empty while x1 <= x0). Every box whose
// corners lie in that part sums to what the whole level's integral images give, so a search that
// reads its patches only there scores them as on the whole level.
struct GvsLevelSample {
  const ImageChar *grey;
  const GvsLevel *level;
  MInt64 t[4];
  MLong frac[4];
  MLong x0, y0, x1, y1;
  GvsLazyGrey *lazy;  // grey zoomed only in part (the sampling zooms what it reads), or null
};
// What GvsSampleLevel does before its sampling: cur aligned to the level mean (lvl, params); s
// holds the level's similarity and nothing sampled. lazy: grey's zoom state when grey is zoomed
// only in part (lazy->grey is grey), else null.
void GvsAlignLevel(const Shape2D *cur, Shape2D *lvl, const Shape2D *levelMean, const ImageChar *grey,
                   const GvsLevel &level, float *params, GvsLevelSample *s, GvsLazyGrey *lazy = nullptr);
// Samples the level image over integral columns x0..x1 and rows y0..y1 (cut to the level) and
// forms its integrals there; the pixels are those the whole level's sampling gives.
void GvsSampleRegion(GvsLevelSample *s, MLong x0, MLong y0, MLong x1, MLong y1);
// Makes sure that integral columns x0..x1 and rows y0..y1 (cut to the level) were sampled: if not,
// samples the whole level.
void GvsCoverRegion(GvsLevelSample *s, MLong x0, MLong y0, MLong x1, MLong y1);
// The union of boxes of integral columns and rows (empty while x1 < x0).
struct GvsBox {
  MLong x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  void Add(MLong a0, MLong b0, MLong a1, MLong b1) {
    if (a1 < a0 || b1 < b0) return;
    if (x1 < x0) {
      x0 = a0, y0 = b0, x1 = a1, y1 = b1;
      return;
    }
    x0 = a0 < x0 ? a0 : x0;
    y0 = b0 < y0 ? b0 : y0;
    x1 = a1 > x1 ? a1 : x1;
    y1 = b1 > y1 ? b1 : y1;
  }
};

// Coordinates written into the point array: (v + 0.5) in double, truncated toward zero.
MLong GvsRound(float v);
// Image to frame and back, both axes by the horizontal scale.
float GvsToFrame(MLong v, MLong crop, const GvsFrame &f);
MLong GvsToImage(MLong v, MLong crop, const GvsFrame &f);

// Reads consecutive weak-classifier records (5-byte feature, float range, 32 bins) from three
// parallel tables into a classifier laid out at *at; advances *at and the cursor.
struct GvsTableCursor {
  const MByte *feat;
  const MByte *range;
  const MByte *bins;
};
LutListRT *GvsBuildList(MByte **at, MLong count, MLong pw, MLong ph, GvsTableCursor *c);

// The centre of the larger of two k-means clusters of the first n ranked candidates' positions
// (integer sums and centres; an empty cluster is skipped, equal counts keep cluster 0). False
// when there is no candidate or the clustering fails.
bool GvsClusterCentre(MHandle mem, const RankedRectList &ranked, MLong n, MLong *cx, MLong *cy);

// The level images and their integrals, each in its own pool block.
bool GvsMakeLevel(MHandle mem, MLong side, GvsLevel *level);
void GvsFreeLevel(MHandle mem, GvsLevel *level);

// The mouth-state decision's patch corners [x0, x1] x [y0, y1] of its 40 x 40 image (24 x 16
// patches), around the mouth of the level-frame points lvl on the bigSide x bigSide image.
struct GvsStateWindow {
  MLong x0, x1, y0, y1;
};
GvsStateWindow GvsMouthStateWindow(const Shape2D *lvl, MLong bigSide);
// The mouth-state decision's image: c->cur aligned to the mouth's level mean (c->lvl), the
// 200 x 200 image sampled and shrunk into small (40 x 40) with its integrals, and the window of
// corners. Only the pixels under the patches of the window's corners that lie inside small are
// sampled and shrunk (the others are 0): their box sums are those of the whole image shrunk.
// False when the shrink failed.
bool GvsMouthStateImage(GvsStageContext *c, MHandle mem, const ImageChar *grey, GvsLevel *small, GvsStateWindow *win,
                        GvsLazyGrey *lazy = nullptr);

// The nine lists of an open-mouth model point slot (main, left and right variant; three cascade
// lists each) compiled for a level's integral images: count -1 for a list scored corner by corner.
constexpr MLong kGvsOpenWeaks = 160;
struct GvsOpenCompiled {
  MLong count[3][3];
  GvsWeakPoints weaks[kGvsOpenWeaks];
};
void GvsCompileOpen(const GvsStageContext *c, int slot, const ImageInt *sum, GvsOpenCompiled *out);

// The open-mouth point search over a window of patch corners of model point slot (level-major),
// as a loop over the corners in scan order: a corner whose patches lie inside the level (for the
// paired points also those 8 pixels to either side) and that passes the left and right variants'
// cascades (paired points) and the main cascade enters the ranked list with the main cascade's sum.
// Each row of the window is worked cascade by cascade, list by list. compiled: the slot's lists
// compiled for the level by GvsCompileOpen, or null to have them compiled here.
void GvsScanOpenWindow(GvsStageContext *c, int slot, bool paired, const GvsLevel &lev, MLong xlo, MLong xhi,
                       MLong ylo, MLong yhi, RankedRectList *ranked, const GvsOpenCompiled *compiled = nullptr);
// The open-mouth slot's nine lists compiled once for the process for the level's integral image
// sum (each list of the context unchanged since its create): true with their counts and records.
bool GvsSharedOpen(const GvsStageContext *c, int slot, const ImageInt *sum, MLong count[3][3],
                   const GvsWeakPoints *weaks[3][3]);

// Scores a classifier at every patch corner of [xlo, xhi] x [ylo, yhi] on a level's integral
// images (the patches inside them) and hands visit(x, y, score) each in scan order (rows top to
// bottom, corners left to right), as a loop of RunLutListRT would: the classifier compiled for the
// level's pitch (count records in weaks, or count -1 to score list corner by corner) is run over
// the whole window by the window kernel where there is one, else along each row by the row kernel
// in use, a window wider than the row kernel's widest vector (or whose rows would leave the
// eight-lane twin a last vector of a few corners, gvs_score_row_span) having the corners past it
// scored together by the list kernel.
template <typename Visit>
void GvsScanCompiled(const GvsWeakPoints *weaks, MLong count, const LutListRT *list, const ImageInt *sum,
                     const ImageInt *squareSum, MLong xlo, MLong xhi, MLong ylo, MLong yhi, MLong w, MLong h,
                     Visit visit) {
  if (xlo > xhi || ylo > yhi) return;
  if (const GvsScoreWindowFn win = gvs_score_window_kernel()) {
    MLong all[GVS_SCORE_WINDOW_MAX];
    if (gvs_score_window_whole(win, weaks, count, sum, squareSum, xlo, xhi, ylo, yhi, w, h, all)) {
      for (MLong y = ylo, i = 0; y <= yhi; ++y)
        for (MLong x = xlo; x <= xhi; ++x) visit(x, y, all[i++]);
      return;
    }
  }
  const GvsScoreRowFn row = gvs_score_row_kernel();
  const MLong nx = xhi - xlo + 1, span = nx > GVS_SCORE_ROW_SPAN ? GVS_SCORE_ROW_SPAN : gvs_score_row_span(nx);
  if (span < nx) {
    MLong all[GVS_SCORE_WINDOW_MAX];
    if (gvs_score_window_split_at(row, gvs_score_list_kernel(), weaks, count, sum, squareSum, xlo, xhi, ylo, yhi, w,
                                  h, span, all)) {
      for (MLong y = ylo, i = 0; y <= yhi; ++y)
        for (MLong x = xlo; x <= xhi; ++x) visit(x, y, all[i++]);
      return;
    }
  }
  constexpr MLong kSegment = 256;
  MLong scores[kSegment];
  for (MLong y = ylo; y <= yhi; ++y)
    for (MLong x0 = xlo; x0 <= xhi; x0 += kSegment) {
      const MLong n = xhi + 1 - x0 < kSegment ? xhi + 1 - x0 : kSegment;
      gvs_score_segment(row, weaks, count, list, sum, squareSum, x0, y, n, w, h, nullptr, scores);
      for (MLong i = 0; i < n; ++i) visit(x0 + i, y, scores[i]);
    }
}

// As GvsScanCompiled, the classifier compiled here for the level's pitch.
template <typename Visit>
void GvsScanWindow(const LutListRT *list, const ImageInt *sum, const ImageInt *squareSum, MLong xlo, MLong xhi,
                   MLong ylo, MLong yhi, MLong w, MLong h, Visit visit) {
  if (xlo > xhi || ylo > yhi) return;
  GvsWeakPoints weaks[GVS_SCORE_MAX_WEAKS];
  const MLong count = gvs_compile_for(list, sum, weaks);
  GvsScanCompiled(weaks, count, list, sum, squareSum, xlo, xhi, ylo, yhi, w, h, visit);
}

// The classifiers of the stages built from the compiled-in model, compiled once for the process
// for their levels' integral images (pitch 201, 101 and 51; the mouth's closed-mouth slots and
// its 200 x 200 image at pitch 201): a fit then compiles none of them (the host creates and
// releases every stage at each fit). Slot i of level i / points: count[i] records from weaks[i],
// or count -1 (no classifier, or one scored corner by corner). The open mouth's slots searched
// by either round: the nine lists of slot s (variant, cascade list) in openCount / openWeaks, the
// left and right variants only for the paired points.
struct GvsSharedSlots {
  MLong pitch[3];
  MLong count[3 * 95];
  const GvsWeakPoints *weaks[3 * 95];
  MLong openCount[60][3][3];
  const GvsWeakPoints *openWeaks[60][3][3];
  MLong records;  // the records held for the stage
};
// The shared slots of stage context c (built from the compiled-in model, its slots filled), made
// at the first call for its kind; null for a context built from another model.
const GvsSharedSlots *GvsShareSlots(const GvsStageContext *c, const MByte *blob);
// The records of slot i for level images whose integral image is sum, from the shared slots when
// they were compiled for its pitch, else compiled into own; the count of records or -1.
MLong GvsSlotRecords(const GvsStageContext *c, MLong i, MLong level, const ImageInt *sum, GvsWeakPoints *own,
                     const GvsWeakPoints **weaks);

#endif
