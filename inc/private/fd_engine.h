/* Still-image face detector: engine API, the candidate records of the multi-view search, and the
 * grouping, association and verification steps the search runs on them.
 *
 * A detection call shrinks the caller's image into a grey working image of at most 20 x scale
 * pixels on its longer side, searches it with sparse cascades over an image pyramid at up to four
 * image-plane rotations, groups and verifies the candidates with the LUT Haar cascades and
 * returns up to max-faces rectangles (right and bottom inclusive) in the caller's coordinates,
 * each with an orientation code 1 to 12. */
#ifndef SP_FD_ENGINE_H
#define SP_FD_ENGINE_H

#include "aff_context.h" /* FaceDetectResult */
#include "asvloffscreen.h"
#include "fd_cascade.h"
#include "fd_image.h"

SP_EXTERN_C_BEGIN

/* ---- Model tables ---- */

/* Views in table order: frontal, yaw 60, yaw -60 (mirror of yaw 60), roll 30, roll -30 (mirror of
 * roll 30). */
#define FD_VIEWS 5
#define FD_VIEW_FRONTAL 0
#define FD_VIEW_YAW60 1
#define FD_VIEW_YAWN60 2
#define FD_VIEW_ROLL30 3
#define FD_VIEW_ROLLN30 4

/* A verification window that a LUT table passed, as a tool's sink is handed it (see
 * FdModelTables::verifySink): the side x side square at (x, y) of the 50 x 50 patch, which the
 * table read turned by the search rotation (2 reads window point (u, v) at patch point
 * (x + v, y + side - 1 - u), 3 at (x + side - 1 - v, y + u), 4 at (x + side - 1 - u,
 * y + side - 1 - v)). */
typedef struct FdVerifyWindow {
  const MByte *patch;
  MLong pitch;
  MLong x, y, side;
  MLong rotation;   /* 1 ... 4 */
  MLong view;       /* the LUT table's view: 0 the frontal table */
  MLong confidence; /* the mean stage margin the verification settings compare */
} FdVerifyWindow;
/* What a sink is told: a face's verification begins (window null), a window passed, the face's
 * verification ended with the face kept or dropped (window null). */
enum { FD_VERIFY_BEGIN = 0, FD_VERIFY_WINDOW = 1, FD_VERIFY_KEPT = 2, FD_VERIFY_DROPPED = 3 };
typedef void (*FdVerifySink)(void *user, MLong event, const FdVerifyWindow *window);
/* The window as its table read it, upright: side x side bytes into out. */
void fd_verify_window_upright(const FdVerifyWindow *window, MByte *out);

/* The table set an engine loads. The frontal LUT and sparse tables are required; a turned or
 * rolled view whose parent table is missing is not searched (its mirror is skipped with it). */
typedef struct FdModelTables {
  const MByte *lut[FD_VIEWS];
  MLong lutBytes[FD_VIEWS];
  const MByte *sparse[FD_VIEWS];
  MLong sparseBytes[FD_VIEWS];
  MLong frontalSkipStages; /* stages of the small-frontal sparse table that are never run */
  /* A group of more than this many search windows enters the block as a verified face; smaller
   * groups are verified with the LUT cascade of their view. */
  MLong trustedGroup;
  /* Verification zooms a face's surroundings so that its width spans this many of the 50 patch
   * pixels (0 means 29, the middle of the verification windows 20 to 41). */
  MLong verifySpan;
  /* 0: an accepted face takes the first pair of agreeing verification windows; 1: it takes the
   * mean of every window that passes on the patch. */
  MLong sizeByAllWindows;
  /* A face of the rolled view or its mirror is accepted only when at least this many
   * verification windows pass on its patch (0 or less: the first agreeing pair, as for the
   * other views). Counting every window needs sizeByAllWindows. */
  MLong rolledVerifyWindows;
  /* Framing of the reported square of a frontal or turned face, in 1/1024 of its width: the
   * half side is scaled by outputScale (0 means 1024) and the centre moved towards the chin by
   * outputShift (turned faces by turnedOutputScale and turnedOutputShift when those are set).
   * Rolled faces keep their rectangle unless rolledOutputScale is set. */
  MLong outputScale;
  MLong outputShift;
  /* The turned views (yaw 60 and its mirror): verification zooms a candidate to this many patch
   * pixels instead of verifySpan (0: verifySpan), and accepts a face only when at least
   * turnedVerifyWindows windows pass on its patch (0 or less: the first agreeing pair). */
  MLong turnedVerifySpan;
  MLong turnedVerifyWindows;
  /* Frontal faces (views -1 and 0) are accepted only when at least this many verification
   * windows pass on their patch (0 or less: the first agreeing pair). */
  MLong frontalVerifyWindows;
  /* 1: every pyramid level is framed with FD_LEVEL_FRAME replicated pixels on each side, so that
   * windows reach past the photo's edge and find faces it cuts; 0: only levels of 24 pixels or
   * less in a side are framed. */
  MLong frameEveryLevel;
  /* Above 0: a cell whose chroma fails the skin test is tested again less the part of the
   * photo's mean chroma offset from neutral beyond skinCastTolerance - 1 (a colour cast); 0: the
   * chroma as it is only. */
  MLong skinCastTolerance;
  /* 1: the windows of a view group only with windows of the same view (the frontal screener's
   * with the frontal verifier's), so that a rolled or turned group never absorbs a frontal one
   * nor takes its code; 0: every view of the rotation groups together. */
  MLong groupByView;
  /* A face of the rolled view or its mirror is also checked (1), or verified instead (2), with
   * the frontal LUT cascade on its verification patch turned upright (30 degrees back), asking
   * frontalVerifyWindows windows; 0: the rolled LUT cascade alone. */
  MLong rolledUprightCheck;
  /* 1: after the association of a level has output up to max faces groups and verification has
   * rejected some of them, the groups still waiting are output and verified at the same level,
   * until none is left or the block holds max faces; 0: they wait for the next level (and at the
   * last level are never verified). */
  MLong verifyAllGroups;
  /* 1: the verification patch's columns beyond the photo (rows, for faces a quarter turn round)
   * take the mirror of the patch about the face's middle, where that lies on the photo, instead
   * of the photo's border: a face the edge cuts is shown to the cascade whole. */
  MLong edgeSymmetricFill;
  /* Framing of the reported square of a turned face, as outputScale and outputShift are of a
   * frontal one (turnedOutputScale 0: both of those apply to turned faces too). */
  MLong turnedOutputScale;
  MLong turnedOutputShift;
  /* 1: a turned face gives way to a frontal or rolled face on the same place (either box's
   * centre inside the other), whichever of them was verified first, and leaves the candidate mask
   * open for them; 0: the first face verified there stays. */
  MLong turnedYield;
  /* After a frontal face is accepted, its verification is run again this many times on a patch
   * centred on the mean of the windows that passed, and sized by their mean width; the face
   * takes the mean of the last vote that still holds frontalVerifyWindows windows (0: the first
   * vote alone). The box then depends on the face, not on where the search's windows happened to
   * group. */
  MLong verifyRecentre;
  /* Above 0: a frontal face is dropped when a vote on its recentred patch holds fewer than this
   * many windows (0: such a vote only ends the recentring, and the face keeps the box of the vote
   * before). Windows that pass where the search's windows grouped but not on the patch centred on
   * them are mostly background. */
  MLong verifyRecentreHold;
  /* Above 0: a frontal face whose vote holds its windows only with the patch completed from the
   * face's other half (edgeSymmetricFill; fewer than it needs on the patch as the photo gives it)
   * is dropped when the frontal cascade a quarter turn either way passes at least this many
   * windows on that patch. The completion mirrors about the middle of the face as the face's own
   * rotation sees it: a face a quarter turn away that the edge cuts across (an upright face cut
   * below the nose by the bottom edge) is completed into a face lying on its side. 0: no check. */
  MLong fillCrossWindows;
  /* Above 0: the windows a frontal face found at search rotation 2, 3 or 4 (the photo's content a
   * quarter or half turn round) must hold on its recentred patch, in place of verifyRecentreHold;
   * 0: verifyRecentreHold at every rotation. */
  MLong turnRecentreHold;
  /* Above 0: the windows the frontal cascade must pass on the patch turned upright of a rolled face
   * found at search rotation 2, 3 or 4 (rolledUprightCheck 1 or 2), in place of
   * frontalVerifyWindows; 0: frontalVerifyWindows at every rotation. */
  MLong turnRolledUprightWindows;
  /* Above 0: a frontal face is dropped when no window of its votes (the first and the recentred
   * ones) passes the frontal cascade with a mean stage margin (the cascade's confidence) of at
   * least this much. Background passes its stages narrowly; a face passes some window clearly.
   * 0: no margin asked. */
  MLong frontalVerifyMargin;
  /* Above 0: the frontal check on a rolled face's patch turned upright also asks one of its
   * windows to pass with a mean stage margin of at least this much. 0: no margin asked. */
  MLong rolledUprightMargin;
  /* Above 0: a rolled face that passed the frontal check on its patch turned upright is voted on
   * again by the frontal cascade on a patch turned upright the same way but centred on the
   * windows that passed there and sized by their mean width, and is dropped when fewer than this
   * many windows pass on it (at every search rotation). A face holds its windows once centred on
   * them; background that passed around the search's group mostly loses them. 0: no second vote. */
  MLong rolledRecentreHold;
  /* Above 0: a frontal face's last patch (the recentred one, or the first when there is none) is
   * mirrored across the face's middle and voted on again, and the face is dropped when fewer than
   * this many windows pass there. A face is near symmetric and passes its mirror image about as
   * well as itself; background that passed the cascade narrowly mostly does not. 0: no mirrored
   * vote. */
  MLong frontalMirrorHold;
  /* Above 0: the mirrored vote is asked only of frontal faces whose clearest window over their
   * votes stays below this mean stage margin (a face that passed clearly is not asked again);
   * 0: of every frontal face. */
  MLong frontalMirrorBelow;
  /* Above 0: a frontal face is dropped when fewer than this many per 1024 of the skin mask's cells
   * in the middle three fifths of its box (across and down) pass the skin test, with the colour
   * cast correction of the search's mask. Asked only on photos whose chroma spreads
   * (frontalSkinSpread) and, when frontalSkinBelow is above 0, only of faces whose clearest window
   * stays below that mean stage margin. 0: no skin check. */
  MLong frontalSkinShare;
  MLong frontalSkinBelow;
  /* The skin check is asked only on photos whose larger standard deviation of the mask cells' two
   * chroma channels reaches this many levels: grey, sepia and colour-cast photos (chroma all but
   * flat) keep every face. */
  MLong frontalSkinSpread;
  /* Framing of the reported square of a rolled face (the rolled view or its mirror), as
   * outputScale and outputShift are of a frontal one, the centre moved towards the chin along the
   * face's own axis (the quarter turn's way down turned by the view's 30 degrees). 0: the
   * rectangle is kept as verified. */
  MLong rolledOutputScale;
  MLong rolledOutputShift;
  /* 1: a rolled face that passed its frontal check on the patch turned upright
   * (rolledUprightCheck 1) is framed by the frontal windows of that check (of its recentred vote
   * when rolledRecentreHold asks one), turned back onto the photo, instead of by the rolled
   * table's windows. 0: by the rolled table's windows. */
  MLong rolledFrameUpright;
  /* 1: a frontal face verified wider than the photo (its box reaching past two opposite edges, or
   * past the crown's edge and one side) may be two faces side by side read as the eyes of one
   * face: the photo is searched again with such faces dropped, and where that search finds two
   * faces or more side by side inside the wide face's box, each narrower than half of it, its
   * faces are kept; otherwise the first search's faces are. 0: the first search's faces. */
  MLong wideFaceRecheck;
  /* For tools (null in the library's own set): told of every verification window a LUT table
   * passes, within the begin and end of each face's verification, to see what the verifier saw
   * on the faces it kept. The engine only calls it. */
  FdVerifySink verifySink;
  void *verifySinkUser;
  /* Above 0: every level is searched in tiles (see FaceEngineContext::tiled) of at most tileWidth
   * columns (kept to 21 ... 510) and tileHeight rows (kept to 22 and more; 0: 56), on levels that
   * fit the whole-level buffers too: the tiled search finds the very same faces. 0: an engine
   * searches in tiles only when its working side passes what a level buffer holds (scale above
   * 24), in tiles of 510 x 56. */
  MLong tileWidth;
  MLong tileHeight;
} FdModelTables;

/* Pixels of replicated border around a framed pyramid level. */
#define FD_LEVEL_FRAME 6

/* The tables compiled into the library, or null when the frontal pair is not compiled in. */
const FdModelTables *fd_default_model_tables(void);
/* Add a view pair's compiled-in tables (the view and its mirror, LUT and sparse) to a set: 0, or
 * -1 with the set unchanged when any of the four is not compiled in. */
MLong fd_add_rolled_views(FdModelTables *t);
MLong fd_add_turned_views(FdModelTables *t);

/* ---- Records ---- */

typedef struct FaceCandidate {
  MLong score;
  MLong view; /* FaceViewCode: 16 x rotation + view offset (-1 frontal group, 0 ... 4 views) */
  MLong x;
  MLong y;
  MLong width;
  MLong height; /* grouping sums: summed width; verification pairing: track number */
  MLong neighbours;
} FaceCandidate;

typedef struct FaceCandidateBlock {
  MLong count;
  MRECT *rects;
  MLong *outFlags; /* 0 empty or rejected, 1 output during this call, 2 already reported */
  MLong *verified;
  MLong *views;
} FaceCandidateBlock;

typedef void (*FaceDetectCallback)(FaceDetectResult *result, MPVoid user);

typedef struct FaceEngineContext {
  AfMemManager *arena;
  const ASVLOFFSCREEN *image; /* the call's image (a copy with even sizes) */
  ASVLOFFSCREEN imageCopy;
  FdZoomContext zoom;       /* grey working image, candidate mask, level image */
  MByte *grey;              /* the whole grey working image; null in a tiled engine, which reads it
                               through zoom.source */
  MByte *mask;
  MLong maskSide;           /* mask buffer is maskSide x maskSide */
  MByte *patch;             /* 50 x 50 verification patch */
  AfImage *patchImg;
  AfImage *patchSum;        /* 51 x 51, 32-bit */
  AfImage *patchSq;         /* 51 x 51, 32-bit: kept apart from the level's squared integral */
  AfImage *sq32;            /* 512 x (L + 3), 32-bit squared sums of the level */
  AfImage *sum16;           /* 512 x (L + 3), 16-bit sums of the level */
  AfImage levels[4];        /* L x L headers over one block, back to back */
  SparseCandidate *positions[4];
  MLong positionCap[4];
  MLong scale;
  FaceDetectResult result;  /* internal result: max faces + 30 entries */
  float levelScale;
  MLong format;
  MLong orientMode;
  MLong inWidth, inHeight;
  MLong rotation;           /* current search rotation 1 ... 4 */
  MLong maxFaces;
  MLong callbackSet;
  MLong priority;
  MLong maxFacesCap;
  MLong trustedGroup;
  MLong verifySpan;
  MLong sizeByAllWindows;
  MLong rolledVerifyWindows;
  MLong outputScale;
  MLong outputShift;
  MLong turnedVerifySpan;
  MLong turnedVerifyWindows;
  MLong workWidth, workHeight;
  float zoomFactor;
  MLong side;               /* L = 20 x scale */
  MLong levelSide;          /* rows of the level images: L, or L + 2 x FD_LEVEL_FRAME when every level is framed */
  MLong frontalVerifyWindows;
  MLong frameEveryLevel;
  MLong skinCastTolerance;
  MLong groupByView;
  MLong rolledUprightCheck;
  MLong verifyAllGroups;
  MLong edgeSymmetricFill;
  MLong turnedOutputScale;
  MLong turnedOutputShift;
  MLong turnedYield;
  MLong verifyRecentre;
  MLong verifyRecentreHold;
  MLong fillCrossWindows;
  MLong turnRecentreHold;
  MLong turnRolledUprightWindows;
  MLong frontalVerifyMargin;
  MLong rolledUprightMargin;
  MLong rolledRecentreHold;
  MLong frontalMirrorHold;
  MLong frontalMirrorBelow;
  MLong frontalSkinShare;
  MLong frontalSkinBelow;
  MLong frontalSkinSpread;
  MLong rolledOutputScale;
  MLong rolledOutputShift;
  MLong rolledFrameUpright;
  MLong wideFaceRecheck;
  /* A frontal face wider than the photo seen by this call's search (wideSeen, its box wideBox in
   * working-image pixels and its search rotation wideRotation), and whether the search drops such
   * faces (wideDrop: the search again). */
  MLong wideSeen;
  MRECT wideBox;
  MLong wideRotation;
  MLong wideDrop;
  FdVerifySink verifySink;
  void *verifySinkUser;
  MByte *skin;              /* the mask's skin test before faces close it (with frontalSkinShare) */
  MLong chromaSpread;       /* the photo's chroma spread over the mask cells (see FdZoomContext) */
  MLong pitch;              /* row step of the level images */
  LutHaarCascade *lut[FD_VIEWS];
  SparseCascade *sparse[FD_VIEWS];
  AfMemStorage *storage;
  /* Search state of one call. */
  double pyrScale;          /* first level scale */
  double companion;         /* stored companion scale */
  double maxFaceFactor;
  MLong largestFace;
  MLong trackCounter;
  MLong levelW, levelH;     /* size of the level being searched (after framing) */
  MLong framed;
  MLong s1024;
  MLong lock;               /* 0 none, 1 locked by a pass, 2 chosen after the pyramid */
  MLong alternation;
  AfSeq *verifiedAreas;     /* rectangles in level coordinates */
  /* Tiled search: each level is built and searched a band of rows at a time, each band cut into
   * strips side by side (tiles of at most tileWidth x tileHeight pixels, overlapping by a window
   * and a probe), so that the level buffers, their integrals and the position lists hold a tile or
   * a row, not the whole level: working images wider than the sparse search's 9-bit window columns
   * and 512-entry integral rows are searched too. The windows are searched in the whole-level
   * search's order with its arithmetic; only where their pixels are read changes. */
  MLong tiled;
  MLong tileWidth, tileHeight; /* a tile's buffers: columns (window columns a strip owns + 20) and rows */
  MLong tilePitch;
  MLong tileStrips;         /* tiles side by side a band has room for */
  MByte *tilePlanes;        /* tileStrips blocks of four planes, tilePitch x tileHeight each */
  AfImage **tileSum16;      /* per strip: 16-bit and squared integrals, 512 x (tileHeight + 1) */
  AfImage **tileSq32;
  AfImage *tileLevels;      /* per strip: four plane headers */
  SparseCascade *tileCascades; /* [view][strip]: the view's cascade bound to the strip's tile */
  MByte *maskSnapshot;      /* the candidate mask as the level's fresh list read it (searches of
                               several rotations; null: the mask itself) */
} FaceEngineContext;

typedef struct FaceEngineRec {
  FaceEngineContext *ctx;
  FaceCandidateBlock *block;
  FaceDetectResult *result;
} FaceEngineRec;
typedef FaceEngineRec *FaceEngineHandle;

/* ---- Engine API ---- */

SP_EXPORT MRESULT ZFD_InitialFaceEngine(MHandle hMem, FaceEngineHandle *out, MLong orientMode, MLong scale, MLong maxFaces);
/* As above with a caller-chosen table set (tables must stay alive and 4-byte aligned). */
SP_EXPORT MRESULT ZFD_InitialFaceEngineWithTables(MHandle hMem, FaceEngineHandle *out, MLong orientMode, MLong scale,
                                        MLong maxFaces, const FdModelTables *tables);
SP_EXPORT MRESULT ZFD_SetFaceOutPriority(FaceEngineHandle engine, MLong priority);
/* Rounds the image record's width and height down to even numbers first (written back into it). */
SP_EXPORT MRESULT ZFD_StillImageFaceDetection(MHandle hMem, FaceEngineHandle engine, ASVLOFFSCREEN *image,
                                    FaceDetectResult *result, FaceDetectCallback callback, MPVoid user);
SP_EXPORT MRESULT ZFD_UninitialFaceEngine(MHandle hMem, FaceEngineHandle engine);

SP_EXPORT const LibraryVersion *Zarvent_Face_Detection_GetVersion(void);

/* Scale range the engine's buffers are sized for. */
#define FD_MIN_SCALE 2
#define FD_MAX_SCALE 48

/* ---- Result building ---- */

void ResizeRectangle(MRECT *out, MLong left, MLong top, MLong right, MLong bottom, double factor);
/* Orientation code of a FaceViewCode (0 for a view that fits none). */
MLong fd_orientation_of_view(MLong viewCode);
void fpaf_afFDExpSmooth(FaceDetectResult *result, FaceCandidateBlock *block, FaceEngineContext *ctx);

/* ---- Grouping, association, verification ---- */

/* Faces of the block that are output or reported (rejected slots do not count). */
MLong fd_live_faces(const FaceCandidateBlock *block);
/* 1 when the square (x, y, side) of a face found at search ROTATION is wider than the working
 * image (ww x wh): it reaches past two opposite edges, or past the edge above the face's crown and
 * one of the edges beside the face. */
MLong fd_wider_than_photo(MLong ww, MLong wh, MLong x, MLong y, MLong side, MLong rotation);
/* 1 when two live faces of the block lie side by side (across the face's axis at search ROTATION)
 * inside BOX, their centres in it and each narrower than half of it. */
MLong fd_faces_side_by_side(const FaceCandidateBlock *block, const MRECT *box, MLong rotation);
/* Hands the block's faces to the callback (when one is given) as the search does. */
void fd_report_faces(FaceCandidateBlock *block, FaceEngineContext *ctx, FaceDetectResult *result,
                     FaceDetectCallback cb, MPVoid user);
MLong fd_is_equal(const void *a, const void *b, void *unused);
/* Links in parent (a forest over the candidates' indexes, each entry its own root to start with)
 * every two windows of the current rotation that fd_is_equal pairs (of the same view when the
 * context groups by view). The pairwise form tries every pair; the sorted one takes the windows
 * in order of their centres' x, each against those within reach, and gives the same classes: it
 * returns 0, having linked nothing, for more than FD_LINK_SORTED_CAP windows of the rotation or
 * values outside its packed fields. */
#define FD_LINK_SORTED_CAP 2048
void fd_link_windows_pairwise(const AfSeq *candidates, MLong *parent, const FaceEngineContext *ctx);
MLong fd_link_windows_sorted(const AfSeq *candidates, MLong *parent, const FaceEngineContext *ctx);
/* The sorted form with the caller's room for its words: at most cap windows of the rotation (the
 * grouping gives it room for all of them when they pass FD_LINK_SORTED_CAP); 0 as above, or for a
 * null key. */
MLong fd_link_windows_sorted_in(const AfSeq *candidates, MLong *parent, const FaceEngineContext *ctx, uint64_t *key,
                                MLong cap);
/* Groups the windows of the current rotation; 0 or MERR_NO_MEMORY. */
MRESULT ReduceSearchSpace(MHandle hMem, AfSeq *candidates, AfSeq *grouped, FaceEngineContext *ctx);
/* 0, 1 when the block is full, MERR_NO_MEMORY when the mark array or a sequence fails. The
 * harvest form (final != 0) skips nothing else: it is the association run on the leftovers. */
MRESULT DataAssociationandCallback(FaceCandidateBlock *block, FaceEngineContext *ctx, AfSeq *grouped, AfSeq *scratch,
                                   MHandle hMem, FaceDetectResult *result, FaceDetectCallback callback, MPVoid user);
MLong FDGroupSeqElement(MHandle hMem, AfSeq *seq, FaceEngineContext *ctx, FaceCandidate *merged);
MRESULT verifyOutputRectangle(MHandle hMem, FaceCandidateBlock *block, FaceEngineContext *ctx, AfSeq *work,
                              MPVoid user);
/* Clears the candidate mask under a working-image rectangle (inclusive). */
void fd_clear_mask(FaceEngineContext *ctx, MLong left, MLong top, MLong right, MLong bottom);

/* ---- Search ---- */

MRESULT fpaf_afHaarDetectObjects(MHandle hMem, FaceEngineHandle engine, AfMemStorage *storage,
                                 FaceDetectCallback callback, MPVoid user);
/* A pyramid level as its tiles are built from: the grey working image, the level's scale (working
 * pixels a level pixel), its size without the frame, and the frame of replicated pixels around it
 * (FD_LEVEL_FRAME for a framed level, else 0). */
typedef struct FdLevelSource {
  const MByte *grey;
  MLong greyPitch;
  MLong workWidth, workHeight;
  double scale;
  MLong width, height;
  MLong frame;
} FdLevelSource;
/* A rectangle of the level with its frame: columns x0 .. x0 + width - 1, rows y0 .. y0 + height - 1. */
typedef struct FdLevelTile {
  MLong x0, y0, width, height;
} FdLevelTile;
/* Builds the tile of the level into levels[0] (its grey pixels), the integrals sum16 (16-bit,
 * wrapping) and sq32 (32-bit squares, wrapping) of width + 1 by height + 1 entries, and the box-mean
 * planes levels[1 .. 3] (each box cut at the tile's edge). Every window lying wholly in the tile
 * reads the same level pixels, box means and box sums (modulo the integrals' widths) as in the
 * whole level built at once, whatever the tile's place: the search of a level larger than the
 * buffers may be cut into tiles. MERR_INVALID_PARAM for a tile off the level or buffers too small. */
MRESULT fd_build_level_tile(const FdLevelSource *src, const FdLevelTile *tile, AfImage *const levels[4],
                            AfImage *sum16, AfImage *sq32);
/* The same tile with the grey pixels it reads zoomed from the input through GREY (the working
 * image of src's sizes, which src->grey need not hold: it may be null) as it is built: the same
 * bytes. A null grey reads src->grey as fd_build_level_tile does. */
MRESULT fd_build_level_tile_read(const FdLevelSource *src, const FdGreySource *grey, const FdLevelTile *tile,
                                 AfImage *const levels[4], AfImage *sum16, AfImage *sq32);
/* Sets the first pyramid scale and the stored companion for a working image. */
void fd_set_first_scale(FaceEngineContext *ctx);

SP_EXTERN_C_END

#endif
