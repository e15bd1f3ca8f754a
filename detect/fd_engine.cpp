// Face detection engine: creation with its arena and cascades, the detection call, the result
// built from the candidate block, output priority, release and version.
#include <cstring>

#include "fd_engine.h"

// Compiled-in tables: weak references, so that the engine builds and links before the trained
// tables are part of the library; a missing frontal pair makes engine creation fail.
extern "C" {
#define SP_WEAK_TABLE(name)                                  \
  extern const MByte name[] __attribute__((weak));           \
  extern const MLong name##_bytes __attribute__((weak));
SP_WEAK_TABLE(afFaceModelTable)
SP_WEAK_TABLE(afFaceModelTableyaw60)
SP_WEAK_TABLE(afFaceModelTableyawn60)
SP_WEAK_TABLE(afFaceModelTableRoll30)
SP_WEAK_TABLE(afFaceModelTableRolln30)
SP_WEAK_TABLE(afSmallFaceSparseModelTable)
SP_WEAK_TABLE(afFaceSparseModelTableyaw60)
SP_WEAK_TABLE(afFaceSparseModelTableyawn60)
SP_WEAK_TABLE(afFaceSparseModelTableRoll30)
SP_WEAK_TABLE(afFaceSparseModelTableRolln30)
#undef SP_WEAK_TABLE
}

namespace {

constexpr MLong kExtraSlots = 30;

#define SP_TABLE_ENTRY(name) (&name##_bytes != nullptr ? name : nullptr), (&name##_bytes != nullptr ? name##_bytes : 0)

struct DefaultTables {
  FdModelTables t{};
  bool ok = false;
  DefaultTables() {
    const MByte *lp[FD_VIEWS];
    MLong lb[FD_VIEWS];
    const MByte *sp[FD_VIEWS];
    MLong sb[FD_VIEWS];
    auto put = [](const MByte **p, MLong *b, int i, const MByte *tp, MLong tb) {
      p[i] = tb > 0 ? tp : nullptr;
      b[i] = tb > 0 ? tb : 0;
    };
    put(lp, lb, 0, SP_TABLE_ENTRY(afFaceModelTable));
    put(lp, lb, 1, SP_TABLE_ENTRY(afFaceModelTableyaw60));
    put(lp, lb, 2, SP_TABLE_ENTRY(afFaceModelTableyawn60));
    put(sp, sb, 0, SP_TABLE_ENTRY(afSmallFaceSparseModelTable));
    put(lp, lb, 3, SP_TABLE_ENTRY(afFaceModelTableRoll30));
    put(lp, lb, 4, SP_TABLE_ENTRY(afFaceModelTableRolln30));
    put(sp, sb, 3, SP_TABLE_ENTRY(afFaceSparseModelTableRoll30));
    put(sp, sb, 4, SP_TABLE_ENTRY(afFaceSparseModelTableRolln30));
    // The turned views stay out of the default search (models/MODELS.md): the converted turned
    // LUT pair (2,609 features each) needs a larger detection pool than 32-bit builds have. A view
    // without its screener is not searched; callers that want them add them
    // (fd_add_turned_views).
    put(sp, sb, 1, nullptr, 0);
    put(sp, sb, 2, nullptr, 0);
    for (int i = 0; i < FD_VIEWS; i++) {
      t.lut[i] = lp[i];
      t.lutBytes[i] = lb[i];
      t.sparse[i] = sp[i];
      t.sparseBytes[i] = sb[i];
    }
    t.frontalSkipStages = 2;
    // The compiled-in sparse screener is trained to pass nearly every face and leaves the
    // rejection to the LUT cascade: every face it finds is verified, however many windows agree.
    t.trustedGroup = 0x7FFFFFFF;
    // Verification zooms a candidate so that its width spans 29 patch pixels, the middle of the
    // verification windows (20 to 41), and sizes the face by all the windows that pass. (The
    // screener trained on the base kit fired at scales above the face's own, for which a span of
    // 41 suited; with the screener trained on the widened kit, 41 put the frontal cascade's
    // windows below the face's own size. Widened kit's training split, the other settings as
    // below: recall 0.898 at 41, 0.937 at 29, precision 0.982 and 0.983; spans of 25 to 33 did
    // about as well as 29, 35 and above less.)
    t.verifySpan = 29;
    t.sizeByAllWindows = 1;
    // A face of the rolled view or its mirror needs 24 passing verification windows, not just an
    // agreeing pair: the rolled LUT tables pass about 20 times more background windows than the
    // frontal one. 12 were chosen on the kit's training split before the kit had sources kept
    // apart; on a training fold whose sources the tables never saw (two seeds of the added
    // verifier stages), 24 drop 14 and 15 of the false faces on faceless pictures and no face
    // (16 and 20 drop fewer).
    t.rolledVerifyWindows = 24;
    // ... and the frontal LUT cascade must also accept it on its patch turned upright: the rolled
    // tables, boosted on the kit's few people, pass background and the rolled faces of people
    // they never saw alike, while the frontal cascade knows faces (widened kit's training split:
    // rolled faces 0.23 -> 0.88 of them; the rolled views' false faces 453 -> 19).
    t.rolledUprightCheck = 1;
    // Windows group only with their own view: a rolled group that swallowed a frontal window
    // came out frontal and was verified as such (training split: rolled faces 0.79 -> 0.88 of
    // them with the check above, at equal precision).
    t.groupByView = 1;
    // A frontal face needs 5 passing verification windows, not just an agreeing pair: with the
    // first pair, chins, badges, print and the space between two faces passed (precision 0.935 on
    // the widened kit's training split, upright and turned copies). With the other settings as
    // they are here: 4 windows recall 0.934 at precision 0.970, 5 windows 0.937 at 0.983, 6
    // windows 0.933 at 0.990.
    t.frontalVerifyWindows = 5;
    // Every group of a level is verified, not only the max faces widest of them: at the last
    // levels the smallest faces waited behind wider groups that verification rejected and were
    // never verified (training split: recall 0.913 -> 0.937, precision 0.988 -> 0.983; faces
    // under 24 working pixels wide 0.45 -> 0.68 of them).
    t.verifyAllGroups = 1;
    // A frontal candidate that the photo's edge cuts is verified on its patch completed from the
    // face's other half (training split: faces cut by the edge 0.77 -> 0.80 of them, recall
    // 0.935 -> 0.937 at equal precision).
    t.edgeSymmetricFill = 1;
    // Every pyramid level is framed, so that windows reach past the photo's edge: faces the edge
    // cuts, and faces that fill a photo, are found (training split: edge-cut faces 0.23 -> 0.58,
    // faces side by side 0.74 -> 0.95 of them, at equal precision). The windows then start at the
    // frame's outer edge, reaching 6 level pixels past every edge of the photo (the smallest
    // levels' rule starts them 4 pixels past the left and top ones).
    t.frameEveryLevel = 1;
    // A cell that fails the skin test is tested again less the part of the photo's mean chroma
    // offset beyond 2 (a colour cast): a photo whose whole colour leans one way keeps its faces'
    // cells open (training split: colour-cast photos 0.583 -> 0.991 of their faces; recall 0.915
    // -> 0.928, precision 0.986 -> 0.988; tolerances 0, 4, 8 and 16 gave less recall). Only
    // cells are added: grey content in a colour photo passes as it is (with the correction alone
    // it closed; training split with the settings above: recall 0.933 -> 0.937, precision 0.984
    // -> 0.982).
    t.skinCastTolerance = 3;
    // The verified windows frame a face larger and higher than the square in which the default
    // outline's mean shape best covers it: the square is reported at 0.88 of the verified side,
    // moved towards the chin by 5.1 percent of its width (7.3 with the second vote below). Chosen on the widened kit's training
    // split, every quarter turn, as the median over its people (one person's video frames would
    // outweigh the others): the box's centre is then the square's and its side the square's.
    // The settings before (0.9 and a tenth) left it 4 percent towards the chin and 11 percent
    // small; 1006 and 60, then 918 and 62, were chosen for earlier screeners and verification
    // spans.
    t.outputScale = 903;
    t.outputShift = 75;
    // A frontal face's verification is run once more on a patch centred on the windows that
    // passed and sized by their mean width, and the face takes that vote's mean: the box then
    // follows the face rather than where the search's windows grouped, so a photo decoded a level
    // apart here and there gives the same box (the kit's validation photos, the library's decoder
    // against libjpeg: boxes within 2 working pixels for 0.754 of the photos instead of 0.666,
    // within 4 for 0.929 instead of 0.821; faces gained, lost, turned or moved by 10 working pixels
    // or more on 13 photos of 464 instead of 21). The box it gives sits
    // 2.5 percent of its side higher than before and a little smaller (kit with the split by
    // source, training split, median over 161 people: side 1.000, centre -0.025 with 903 and 52),
    // so the shift towards the chin is 75. Recall and precision on that split are as without it
    // (0.898 and 0.942 against 0.898 and 0.941).
    t.verifyRecentre = 1;
    // ... and a frontal face whose second vote holds fewer than 5 windows (the count the first vote
    // needs) is dropped: a face passes where the search's windows grouped and again on the patch
    // centred on the windows that passed, while background that passes once mostly fails the
    // second time. On a training fold whose sources the tables never saw (fold 0 of the kit with
    // outdoor photographs, tables trained without it, seeds 4 and 5): false faces on faceless
    // pictures 40 to 45 percent fewer, recall 1 to 2 faces in 1,000 lower.
    t.verifyRecentreHold = 5;
    // A frontal face that holds its windows only on the patch completed from its other half is
    // dropped when the frontal cascade a quarter turn away passes a window on the same patch: the
    // sample portrait cut by the bottom edge between the nose and the chin, upright and turned by
    // quarters (31 heights of 240 to 300 rows, 4 turns), was found at the wrong turn 29 times of 109
    // (completed as a face lying on its side, the hat mirrored beyond the cut), 2 times with 2 such
    // windows asked, never with 1; the right turns found stay 80 -> 99. Faces that do lie on their
    // side and are cut at a cheek (34 crops) keep their codes.
    t.fillCrossWindows = 1;
    // A frontal face found a quarter or half turn round (search rotations 2 to 4) must hold 8
    // windows on its recentred patch instead of 5: the three turned rotations are searched on every
    // photo and give three times the upright rotation's false faces, while a turned face that is
    // one holds many windows there. Training split (its photos with faces, every fourth faceless
    // picture; upright and turned copies): false faces on faceless pictures 258 -> 202, turned
    // precision 0.925 -> 0.938 at turned recall 0.908 -> 0.899, upright recall 0.917 -> 0.923
    // (upright faces no longer hidden behind a false turned one); validation split: turned recall
    // 0.967 -> 0.964, upright 0.962 -> 0.964.
    t.turnRecentreHold = 8;
    // A rolled face found a quarter or half turn round (search rotations 2 to 4) must pass 8
    // frontal windows on its patch turned upright instead of 5: its false faces on faceless
    // pictures pass that check with about 5 windows, rolled faces that are faces with about 22.
    // Training split (its photos with faces, every fourth faceless picture; upright and turned
    // copies): false faces on faceless pictures 202 -> 123, turned precision 0.938 -> 0.955 at
    // turned recall 0.899 (unchanged), upright recall 0.923 -> 0.922; validation split: turned
    // recall 0.964 -> 0.966, precision 0.990 -> 0.994, upright unchanged.
    t.turnRolledUprightWindows = 8;
    // A face must pass some window clearly: false faces pass the frontal cascade's stages by a
    // narrow margin in every window, faces by a wide one in some. A frontal face's clearest window
    // over its first and recentred votes must reach a mean stage margin of 9, a rolled face's
    // clearest frontal window on its patch turned upright 10. Training split (its photos with
    // faces, every fourth faceless picture; upright and turned copies): false faces on faceless
    // pictures 123 -> 105 (frontal 70 -> 63, rolled 53 -> 42), upright recall 0.922 -> 0.921 (one
    // face of 1,416), turned 0.899 -> 0.900; validation split: the same faces.
    t.frontalVerifyMargin = 9;
    t.rolledUprightMargin = 10;
    // A rolled face that passed the frontal check on its patch turned upright must hold 7 frontal
    // windows on a patch turned the same way and centred on the windows that passed: rolled faces
    // hold 15 or more there, the clothing and textures that pass the check around the search's
    // group lose them. Training split (its photos with faces, every fourth faceless picture;
    // upright and turned copies): false faces on faceless pictures 105 -> 77 (rolled 42 -> 13),
    // upright recall 0.921 -> 0.920 (three rolled faces cut by the photo's edge lost, four faces
    // behind a dropped false one found), turned recall 0.900; validation split: the same faces.
    t.rolledRecentreHold = 7;
    // A frontal face whose clearest window stays below a mean stage margin of 11 must pass 5
    // windows on its last patch mirrored across the face's middle: a face is near symmetric and
    // passes its mirror image about as well as itself (median 38 windows, 1st percentile 7), the
    // clothing and textures that pass narrowly mostly do not (median 5). Training split (its photos
    // with faces, every fourth faceless picture; upright and turned copies): false faces on
    // faceless pictures 77 -> 60 (frontal 64 -> 47), upright recall 0.920 -> 0.919 (two faces of
    // 1,416 with a weak mirror vote, none clearer than 10), turned recall 0.900 (unchanged);
    // validation split: turned recall 0.966 -> 0.965 (one face of 1,584), upright the same.
    // With the frontal table's two stages boosted against the verifier's own false faces (27
    // stages), the mean stage margin is taken over 27 stages: the margin below which the mirrored
    // vote is asked is 10, the highest that keeps every validation face the 25-stage table kept
    // (two of its turned faces hold their clearest window at 10 and fail their mirrored patch);
    // the other three margins keep their values.
    t.frontalMirrorHold = 5;
    t.frontalMirrorBelow = 10;
    // A frontal face whose clearest window stays below a mean stage margin of 13, on a photo whose
    // chroma spreads by 10 levels or more, must be skin in its middle: at least 410 per 1024 of
    // the mask's cells in the middle three fifths of its box pass the skin test (faces on such
    // photos: 1 in 100 below 785; the three below 410, one colour-cast face at three turns, pass
    // at 16 or more), while denim, dresses and shoes that pass the cascades narrowly are not.
    // Grey, sepia and colour-cast photos (spread below 10) are not asked. Training split (its
    // photos with faces, every fourth faceless picture; upright and turned copies): false faces
    // on faceless pictures 60 -> 53 (frontal 47 -> 40), no face lost or gained; validation split:
    // the same faces.
    t.frontalSkinShare = 410;
    t.frontalSkinBelow = 13;
    t.frontalSkinSpread = 10;
    // A rolled face is framed by the frontal windows of its recentred vote on the patch turned
    // upright, not by the rolled table's: those sat as the frontal ones do on most faces but on
    // some (a man filmed from below, heads bowed) a third to a half of the face towards the
    // crown. The frontal windows frame the face larger and higher than its outline's square, as
    // they do upright: the box is reported at 0.915 of their side, moved 7.9 percent of it
    // towards the chin along the face's own axis (the median over the training split's people).
    t.rolledFrameUpright = 1;
    t.rolledOutputScale = 937;
    t.rolledOutputShift = 81;
    t.wideFaceRecheck = 1;
    // The turned LUT tables (converted from a profile cascade) frame a face about 1.4 times as
    // wide as the turned screener's window: its candidates are zoomed to 29 patch pixels, so that
    // verification windows of 20 to 41 pixels cover 0.7 to 1.4 of them. These settings apply
    // whenever a caller adds the turned views to this set. The turned screener passes far more
    // windows than the frontal one: its groups outnumbered the frontal ones on frontal faces and
    // took their place in the clusters, so a turned face gives way to a frontal or rolled one
    // (widened kit's training split, upright and turned copies, the turned views added with 8
    // windows: recall 0.561 without, 0.932 with). A turned face needs 24 passing verification
    // windows (8 and 16: precision 0.980 and 0.983 at about the same recall, against 0.984) and
    // is reported at 0.70 of the verified side, moved 7.6 percent of it towards the chin: the
    // median framing of the kit's boxes on the turned faces found there (the frontal framing put
    // them 1.4 times too large).
    t.turnedVerifySpan = 29;
    t.turnedVerifyWindows = 24;
    t.turnedYield = 1;
    t.turnedOutputScale = 720;
    t.turnedOutputShift = 78;
    ok = t.lut[0] != nullptr && t.sparse[0] != nullptr;
  }
};

const char kVersionText[] = "3.0.12021.50";
const char kBuildDate[] = __DATE__;
const char kNotice[] = "Still-image face detection";
const LibraryVersion kVersion = {3, 0, 12021, 50, kVersionText, kBuildDate, kNotice};

MLong clamp(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

void release_all(MHandle hMem, FaceEngineRec *rec) {
  FaceEngineContext *ctx = rec->ctx;
  if (ctx != nullptr) {
    if (ctx->result.pRects != nullptr) {
      fpaf_afFree(&ctx->result.pRects, hMem);
      fpaf_afFree(&ctx->result.pOrients, hMem);
    }
    if (ctx->arena != nullptr) fpaf_afDestroyMemManager(&ctx->arena);
    if (ctx->storage != nullptr) fpaf_afReleaseMemStorage(&ctx->storage, hMem);
    for (int v = 1; v < FD_VIEWS; v++)
      if (ctx->lut[v] != nullptr) fpaf_ReleaseLUTHidCascade(&ctx->lut[v], hMem);
    for (int v = 0; v < FD_VIEWS; v++)
      if (ctx->sparse[v] != nullptr) fpaf_ReleaseSparseCascade(&ctx->sparse[v], hMem);
    if (ctx->lut[0] != nullptr) fpaf_ReleaseLUTHidCascade(&ctx->lut[0], hMem);
    fpaf_afFree(&rec->ctx, hMem);
  }
  if (rec->block != nullptr) fpaf_afFree(&rec->block, hMem);
}

// A view and its mirror, each with its LUT and sparse table, into a set: all four or none.
MLong add_view_pair(FdModelTables *t, int view, int mirror, const MByte *l, MLong lb, const MByte *ln, MLong lnb,
                    const MByte *sp, MLong sb, const MByte *spn, MLong snb) {
  if (t == nullptr || l == nullptr || ln == nullptr || sp == nullptr || spn == nullptr) return -1;
  t->lut[view] = l;
  t->lutBytes[view] = lb;
  t->lut[mirror] = ln;
  t->lutBytes[mirror] = lnb;
  t->sparse[view] = sp;
  t->sparseBytes[view] = sb;
  t->sparse[mirror] = spn;
  t->sparseBytes[mirror] = snb;
  return 0;
}

}  // namespace

extern "C" {

const FdModelTables *fd_default_model_tables(void) {
  static const DefaultTables d;
  return d.ok ? &d.t : nullptr;
}

MLong fd_add_rolled_views(FdModelTables *t) {
  return add_view_pair(t, FD_VIEW_ROLL30, FD_VIEW_ROLLN30, SP_TABLE_ENTRY(afFaceModelTableRoll30),
                       SP_TABLE_ENTRY(afFaceModelTableRolln30), SP_TABLE_ENTRY(afFaceSparseModelTableRoll30),
                       SP_TABLE_ENTRY(afFaceSparseModelTableRolln30));
}

MLong fd_add_turned_views(FdModelTables *t) {
  return add_view_pair(t, FD_VIEW_YAW60, FD_VIEW_YAWN60, SP_TABLE_ENTRY(afFaceModelTableyaw60),
                       SP_TABLE_ENTRY(afFaceModelTableyawn60), SP_TABLE_ENTRY(afFaceSparseModelTableyaw60),
                       SP_TABLE_ENTRY(afFaceSparseModelTableyawn60));
}

const LibraryVersion *Zarvent_Face_Detection_GetVersion(void) { return &kVersion; }

MRESULT ZFD_InitialFaceEngine(MHandle hMem, FaceEngineHandle *out, MLong orientMode, MLong scale, MLong maxFaces) {
  return ZFD_InitialFaceEngineWithTables(hMem, out, orientMode, scale, maxFaces, fd_default_model_tables());
}

MRESULT ZFD_InitialFaceEngineWithTables(MHandle hMem, FaceEngineHandle *out, MLong orientMode, MLong scale,
                                        MLong maxFaces, const FdModelTables *tables) {
  if (out == nullptr || maxFaces < 1 || maxFaces > 0x10000) return MERR_INVALID_PARAM;
  FaceEngineRec rec{};
  rec.ctx = static_cast<FaceEngineContext *>(af_alloc_zeroed(sizeof(FaceEngineContext), hMem));
  if (rec.ctx == nullptr) return MERR_NO_MEMORY;
  FaceEngineContext *ctx = rec.ctx;
  const MLong slots = maxFaces + kExtraSlots;

  // Internal result and candidate block (header, output flags, verified flags, rectangles, views).
  ctx->result.pRects = static_cast<MRECT *>(fpaf_afAlloc(MDWord(slots * sizeof(MRECT)), hMem));
  ctx->result.pOrients = static_cast<MLong *>(fpaf_afAlloc(MDWord(slots * sizeof(MLong)), hMem));
  const size_t head = (sizeof(FaceCandidateBlock) + 7) & ~size_t(7);
  rec.block = static_cast<FaceCandidateBlock *>(
      af_alloc_zeroed(MDWord(head + size_t(slots) * (3 * sizeof(MLong) + sizeof(MRECT))), hMem));
  if (ctx->result.pRects == nullptr || ctx->result.pOrients == nullptr || rec.block == nullptr) {
    release_all(hMem, &rec);
    return MERR_NO_MEMORY;
  }
  {
    MByte *p = reinterpret_cast<MByte *>(rec.block) + head;
    rec.block->outFlags = reinterpret_cast<MLong *>(p);
    rec.block->verified = rec.block->outFlags + slots;
    rec.block->rects = reinterpret_cast<MRECT *>(rec.block->verified + slots);
    rec.block->views = reinterpret_cast<MLong *>(rec.block->rects + slots);
    rec.block->count = 0;
  }

  if (orientMode < 2 || orientMode > 9) orientMode = 2;
  // The buffers are sized for the scale the detection runs at: clamp it here once.
  scale = clamp(scale, FD_MIN_SCALE, FD_MAX_SCALE);
  const MLong L = MLong(20.0f * float(scale) + 0.5f);
  // Framing every level widens the level images by the frame on each side.
  const MLong LS = tables != nullptr && tables->frameEveryLevel ? L + 2 * FD_LEVEL_FRAME : L;
  const MLong P = (LS + 3) & ~3;
  const MLong h = (L + 1) >> 1;
  // Window positions of one level: at most one per 1.5 level pixels of a level no larger than
  // the working side plus its frame.
  const MLong grid = (L + 12) * 2 / 3 + 2;
  // A level wider than the integrals' 512-entry rows (less a frame and a window's right probe) is
  // searched in tiles; a table set may ask for tiles on any level.
  const bool tiled = (tables != nullptr && tables->tileWidth > 0) || LS > 510;
  const MLong win = 20;
  MLong tileW = 0, tileH = 0, tileP = 0, strips = 0;
  if (tiled) {
    tileW = tables != nullptr && tables->tileWidth > 0 ? clamp(tables->tileWidth, win + 1, 510) : 510;
    // Bands of 35 window rows by default: two strips' integrals of 512 entries a row are most of
    // the tiles' room.
    tileH = tables != nullptr && tables->tileHeight > 0 ? clamp(tables->tileHeight, win + 2, LS) : (LS < 56 ? LS : 56);
    if (tileH < win + 2) tileH = win + 2;
    tileP = (tileW + 3) & ~3;
    // A strip owns tileW - 20 window columns; the window origins of a level run to LS - 20.
    strips = (LS - win + 1 + (tileW - win) - 1) / (tileW - win);
    if (strips < 1) strips = 1;
  }
  // The whole level's position lists, or a row's in tiles.
  const MLong positions = tiled ? LS + 2 : grid * grid;
  // The skin check of frontal faces reads the mask's skin test as it was before faces closed it.
  const bool skinCopy = tables != nullptr && tables->frontalSkinShare > 0;
  const int64_t maskBytes = int64_t(h) * ((h + 3) & ~3) + 64;
  // A search of several rotations may search a level's fresh list again after faces closed part of
  // the mask: the tiles keep the mask as the list read it.
  const bool snapshot = tiled && (orientMode == 2 || orientMode == 8);
  const int64_t levelBytes =
      tiled ? strips * (4 * int64_t(tileP) * tileH + 64 + 2 * (sizeof(AfImage) + 64) + int64_t(tileH + 1) * 512 * 6 +
                        4 * int64_t(sizeof(AfImage)) + 2 * int64_t(sizeof(AfImage *))) +
                  64 * 4 + FD_VIEWS * strips * int64_t(sizeof(SparseCascade)) + (snapshot ? maskBytes : 0)
            : 4 * int64_t(LS) * P + 64 + 2 * (sizeof(AfImage) + 64) + int64_t(LS + 3) * 512 * 6;
  const int64_t bytes = maskBytes                                          // mask
                        + 2 * (sizeof(AfImage) + 64) + 52 * 52            // patch
                        + 2 * (sizeof(AfImage) + 64) + 2 * 51 * 52 * 4    // patch sums
                        + levelBytes                                      // level images and integrals
                        + (tiled ? 0 : int64_t(L) * P + 64)               // grey working image
                        + (tiled ? 3 : 2) * (positions * int64_t(sizeof(SparseCandidate)) + 64) + 1024
                        + (skinCopy ? maskBytes : 0);  // the skin test kept
  if (tables == nullptr || tables->lut[0] == nullptr || tables->sparse[0] == nullptr) {
    release_all(hMem, &rec);
    return MERR_NOT_FOUND;  // no frontal cascade to load
  }
  ctx->arena = fpaf_afCreateMemManager(MLong(bytes), hMem);
  if (ctx->arena == nullptr) {
    release_all(hMem, &rec);
    return MERR_NO_MEMORY;
  }
  AfMemManager *A = ctx->arena;
  ctx->maskSide = h;
  ctx->mask = static_cast<MByte *>(fpaf_afAllocMem(MDWord(h * ((h + 3) & ~3)), A));
  ctx->skin = skinCopy ? static_cast<MByte *>(fpaf_afAllocMem(MDWord(h * ((h + 3) & ~3)), A)) : nullptr;
  ctx->patchImg = fpaf_afCreateImage(50, 50, AF_DEPTH_8U, 1, A);
  ctx->patch = ctx->patchImg ? ctx->patchImg->imageData : nullptr;
  ctx->patchSum = fpaf_afCreateImage(51, 51, AF_DEPTH_32S, 1, A);
  ctx->patchSq = fpaf_afCreateImage(51, 51, AF_DEPTH_32S, 1, A);
  // Position lists: the level's fresh list and the positions that passed the first stages.
  // Tiles take a third: a row of the carried positions.
  for (int i = 0; i < (tiled ? 3 : 2); i++) {
    ctx->positionCap[i] = positions;
    ctx->positions[i] = static_cast<SparseCandidate *>(fpaf_afAllocMem(MDWord(positions * sizeof(SparseCandidate)), A));
  }
  // A tiled engine holds no grey working image: its tiles and verification patches zoom the grey
  // pixels they read from the input (at scale 48 the image would be 0.9 MiB of the pool).
  ctx->grey = tiled ? nullptr : static_cast<MByte *>(fpaf_afAllocMem(MDWord(L * P), A));
  bool ok = ctx->mask && (!skinCopy || ctx->skin) && ctx->patchImg && ctx->patchSum && ctx->patchSq &&
            (tiled || ctx->grey);
  for (int i = 0; i < (tiled ? 3 : 2); i++) ok = ok && ctx->positions[i] != nullptr;
  MByte *levelBlock = nullptr;
  MLong planeW = LS, planeH = LS, planeP = P;
  if (tiled) {
    ctx->tiled = 1;
    ctx->tileWidth = tileW;
    ctx->tileHeight = tileH;
    ctx->tilePitch = tileP;
    ctx->tileStrips = strips;
    ctx->tilePlanes = static_cast<MByte *>(fpaf_afAllocMem(MDWord(strips * 4 * tileP * tileH), A));
    ctx->tileSum16 = static_cast<AfImage **>(fpaf_afAllocMem(MDWord(strips * sizeof(AfImage *)), A));
    ctx->tileSq32 = static_cast<AfImage **>(fpaf_afAllocMem(MDWord(strips * sizeof(AfImage *)), A));
    ctx->tileLevels = static_cast<AfImage *>(fpaf_afAllocMem(MDWord(strips * 4 * sizeof(AfImage)), A));
    ctx->tileCascades = static_cast<SparseCascade *>(fpaf_afAllocMem(MDWord(FD_VIEWS * strips * sizeof(SparseCascade)), A));
    ctx->maskSnapshot = snapshot ? static_cast<MByte *>(fpaf_afAllocMem(MDWord(h * ((h + 3) & ~3)), A)) : nullptr;
    ok = ok && ctx->tilePlanes && ctx->tileSum16 && ctx->tileSq32 && ctx->tileLevels && ctx->tileCascades &&
         (!snapshot || ctx->maskSnapshot);
    for (MLong k = 0; ok && k < strips; k++) {
      ctx->tileSum16[k] = fpaf_afCreateImage(512, tileH + 1, AF_DEPTH_16S, 1, A);
      ctx->tileSq32[k] = fpaf_afCreateImage(512, tileH + 1, AF_DEPTH_32S, 1, A);
      ok = ctx->tileSum16[k] != nullptr && ctx->tileSq32[k] != nullptr;
    }
    // The whole-level headers stand for the first strip's tile (the cascades' set-up reads them).
    levelBlock = ctx->tilePlanes;
    planeW = tileW;
    planeH = tileH;
    planeP = tileP;
    if (ok) {
      ctx->sum16 = ctx->tileSum16[0];
      ctx->sq32 = ctx->tileSq32[0];
    }
  } else {
    levelBlock = static_cast<MByte *>(fpaf_afAllocMem(MDWord(4 * LS * P), A));
    ctx->sq32 = fpaf_afCreateImage(512, LS + 3, AF_DEPTH_32S, 1, A);
    ctx->sum16 = fpaf_afCreateImage(512, LS + 3, AF_DEPTH_16S, 1, A);
    ok = ok && levelBlock && ctx->sq32 && ctx->sum16;
  }
  if (!ok || A->used > A->capacity) {
    release_all(hMem, &rec);
    return MERR_NO_MEMORY;
  }
  auto planes = [](AfImage *out, MByte *block, MLong w, MLong hh, MLong p) {
    for (int l = 0; l < 4; l++) {
      AfImage &li = out[l];
      li.nSize = AF_IMAGE_TAG;
      li.width = w;
      li.height = hh;
      li.depth = AF_DEPTH_8U;
      li.nChannels = 1;
      li.widthStep = p;
      li.imageData = block + int64_t(l) * hh * p;
    }
  };
  planes(ctx->levels, levelBlock, planeW, planeH, planeP);
  for (MLong k = 0; k < strips; k++)
    planes(ctx->tileLevels + 4 * k, ctx->tilePlanes + int64_t(k) * 4 * tileP * tileH, tileW, tileH, tileP);

  // Cascades: the frontal pair is required, other views load with their parents.
  for (int v = 0; v < FD_VIEWS; v++) {
    const bool mirror = v == FD_VIEW_YAWN60 || v == FD_VIEW_ROLLN30;
    if (tables->lut[v] == nullptr || tables->sparse[v] == nullptr) {
      if (v == 0) {
        release_all(hMem, &rec);
        return MERR_NOT_FOUND;
      }
      continue;
    }
    const LutHaarCascade *lp = mirror ? ctx->lut[v - 1] : nullptr;
    const SparseCascade *spp = mirror ? ctx->sparse[v - 1] : nullptr;
    if (mirror && (lp == nullptr || spp == nullptr)) continue;  // a mirror needs its parent
    MRESULT r = fpaf_LoadLUTHidCascade(hMem, lp, tables->lut[v], tables->lutBytes[v], 5, &ctx->lut[v]);
    if (r == MOK)
      r = fpaf_LoadLUTHidSparseCascade(hMem, spp, tables->sparse[v], tables->sparseBytes[v], 5, &ctx->sparse[v]);
    if (r != MOK) {
      release_all(hMem, &rec);
      return r == MERR_NO_MEMORY ? MERR_NO_MEMORY : MERR_NOT_FOUND;
    }
  }

  ctx->scale = scale;
  ctx->side = L;
  ctx->levelSide = LS;
  ctx->frameEveryLevel = tables->frameEveryLevel ? 1 : 0;
  ctx->frontalVerifyWindows = tables->frontalVerifyWindows;
  ctx->groupByView = tables->groupByView ? 1 : 0;
  ctx->verifyAllGroups = tables->verifyAllGroups ? 1 : 0;
  ctx->edgeSymmetricFill = tables->edgeSymmetricFill ? 1 : 0;
  ctx->rolledUprightCheck = tables->rolledUprightCheck >= 0 && tables->rolledUprightCheck <= 2 ? tables->rolledUprightCheck : 0;
  ctx->skinCastTolerance =
      tables->skinCastTolerance > 0 && tables->skinCastTolerance <= 256 ? tables->skinCastTolerance : 0;
  ctx->pitch = P;
  ctx->zoomFactor = 1.0f;
  ctx->inWidth = ctx->inHeight = ctx->workWidth = ctx->workHeight = L;
  ctx->format = 0x601;
  ctx->orientMode = orientMode;
  ctx->priority = 0;
  ctx->maxFaces = ctx->maxFacesCap = maxFaces;
  ctx->trustedGroup = tables->trustedGroup;
  ctx->verifySpan = tables->verifySpan >= 20 && tables->verifySpan <= 50 ? tables->verifySpan : 29;
  ctx->sizeByAllWindows = tables->sizeByAllWindows;
  ctx->rolledVerifyWindows = tables->rolledVerifyWindows;
  ctx->turnedVerifySpan =
      tables->turnedVerifySpan >= 20 && tables->turnedVerifySpan <= 50 ? tables->turnedVerifySpan : ctx->verifySpan;
  ctx->turnedVerifyWindows = tables->turnedVerifyWindows;
  ctx->outputScale = tables->outputScale > 0 && tables->outputScale <= 4096 ? tables->outputScale : 1024;
  ctx->outputShift = tables->outputShift >= -1024 && tables->outputShift <= 1024 ? tables->outputShift : 0;
  ctx->turnedOutputScale =
      tables->turnedOutputScale > 0 && tables->turnedOutputScale <= 4096 ? tables->turnedOutputScale : 0;
  ctx->turnedOutputShift =
      tables->turnedOutputShift >= -1024 && tables->turnedOutputShift <= 1024 ? tables->turnedOutputShift : 0;
  ctx->turnedYield = tables->turnedYield ? 1 : 0;
  ctx->verifyRecentre = tables->verifyRecentre > 0 ? tables->verifyRecentre : 0;
  ctx->verifyRecentreHold = tables->verifyRecentreHold > 0 ? tables->verifyRecentreHold : 0;
  ctx->fillCrossWindows = tables->fillCrossWindows > 0 ? tables->fillCrossWindows : 0;
  ctx->turnRecentreHold = tables->turnRecentreHold > 0 ? tables->turnRecentreHold : 0;
  ctx->turnRolledUprightWindows = tables->turnRolledUprightWindows > 0 ? tables->turnRolledUprightWindows : 0;
  ctx->frontalVerifyMargin = tables->frontalVerifyMargin > 0 ? tables->frontalVerifyMargin : 0;
  ctx->rolledUprightMargin = tables->rolledUprightMargin > 0 ? tables->rolledUprightMargin : 0;
  ctx->rolledRecentreHold = tables->rolledRecentreHold > 0 ? tables->rolledRecentreHold : 0;
  ctx->frontalMirrorHold = tables->frontalMirrorHold > 0 ? tables->frontalMirrorHold : 0;
  ctx->frontalMirrorBelow = tables->frontalMirrorBelow > 0 ? tables->frontalMirrorBelow : 0;
  ctx->frontalSkinShare = skinCopy ? tables->frontalSkinShare : 0;
  ctx->frontalSkinBelow = tables->frontalSkinBelow > 0 ? tables->frontalSkinBelow : 0;
  ctx->frontalSkinSpread = tables->frontalSkinSpread > 0 ? tables->frontalSkinSpread : 0;
  ctx->rolledOutputScale =
      tables->rolledOutputScale > 0 && tables->rolledOutputScale <= 4096 ? tables->rolledOutputScale : 0;
  ctx->rolledOutputShift =
      tables->rolledOutputShift >= -1024 && tables->rolledOutputShift <= 1024 ? tables->rolledOutputShift : 0;
  ctx->rolledFrameUpright = tables->rolledFrameUpright == 1 ? 1 : 0;
  ctx->wideFaceRecheck = tables->wideFaceRecheck == 1 ? 1 : 0;
  ctx->verifySink = tables->verifySink;
  ctx->verifySinkUser = tables->verifySinkUser;
  ctx->rotation = orientMode == 4 ? 2 : (orientMode == 5 ? 3 : 1);

  for (int v = 0; v < FD_VIEWS; v++) {
    if (ctx->lut[v] != nullptr && fpaf_afInitialCascade(ctx->lut[v], ctx->patchSum, ctx->patchSq, ctx->sum16) != MOK) {
      release_all(hMem, &rec);
      return MERR_NOT_FOUND;
    }
    if (ctx->sparse[v] != nullptr &&
        afInitialSparseCascade_32shift(ctx->sparse[v], ctx->patchSum, ctx->sq32, ctx->sum16, ctx->levels, 0) != MOK) {
      release_all(hMem, &rec);
      return MERR_NOT_FOUND;
    }
  }
  SparseCascade *front = ctx->sparse[0];
  const MLong skip = tables->frontalSkipStages;
  if (skip > 0 && front->stageCount > skip) front->stageCount -= skip;
  // Each view's cascade once more for every strip's tile: the same tables and sample offsets (the
  // tiles share one geometry), the strip's own images.
  for (MLong k = 0; k < ctx->tileStrips; k++)
    for (int v = 0; v < FD_VIEWS; v++) {
      SparseCascade &c = ctx->tileCascades[v * ctx->tileStrips + k];
      if (ctx->sparse[v] == nullptr) {
        std::memset(&c, 0, sizeof(c));
        continue;
      }
      c = *ctx->sparse[v];
      if (afInitialSparseCascade_32shift(&c, ctx->patchSum, ctx->tileSq32[k], ctx->tileSum16[k], ctx->tileLevels + 4 * k,
                                         0) != MOK ||
          afSetImagesForSparseClassifierCascade(&c, 0, 1.0) != MOK) {
        release_all(hMem, &rec);
        return MERR_NOT_FOUND;
      }
    }

  auto *handle = static_cast<FaceEngineRec *>(fpaf_afAlloc(sizeof(FaceEngineRec), hMem));
  if (handle == nullptr) {
    release_all(hMem, &rec);
    return MERR_NO_MEMORY;
  }
  *handle = rec;
  handle->result = &handle->ctx->result;
  *out = handle;
  return MOK;
}

MRESULT ZFD_SetFaceOutPriority(FaceEngineHandle engine, MLong priority) {
  if (engine == nullptr || engine->ctx == nullptr) return MERR_INVALID_PARAM;
  engine->ctx->priority = MDWord(priority) > 2 ? 0 : priority;
  return MOK;
}

MRESULT ZFD_UninitialFaceEngine(MHandle hMem, FaceEngineHandle engine) {
  if (engine == nullptr) return MOK;
  release_all(hMem, engine);
  fpaf_afFree(&engine, hMem);
  return MOK;
}

void ResizeRectangle(MRECT *out, MLong left, MLong top, MLong right, MLong bottom, double factor) {
  const MLong half = MLong(((right + 1 - left) >> 1) * factor + 0.5);
  const MLong cx = (left + right + 1) >> 1, cy = (top + bottom + 1) >> 1;
  out->left = cx - half;
  out->top = cy - half;
  out->right = cx + half;
  out->bottom = cy + half;
}

MLong fd_orientation_of_view(MLong viewCode) {
  const MLong r = (viewCode + 1) >> 4;  // -1 of rotation r is 16 r - 1
  const MLong o = viewCode - 16 * r;
  if (r < 1 || r > 4) return 0;
  static const MLong kRoll[4] = {5, 7, 11, 9}, kRollMirror[4] = {12, 6, 10, 8};
  switch (o) {
    case -1:
    case 0:
    case 1:
    case 2:
      return r;
    case 3:
      return kRoll[r - 1];
    case 4:
      return kRollMirror[r - 1];
    default:
      return 0;
  }
}

void fpaf_afFDExpSmooth(FaceDetectResult *result, FaceCandidateBlock *block, FaceEngineContext *ctx) {
  if (block->count < 1) {
    result->lFaceNum = 0;
    return;
  }
  // Slots that verification rejected hold no face: the result lists the others in slot order.
  MLong n = 0;
  for (MLong i = 0; i < block->count && n < ctx->maxFacesCap; i++) {
    if (block->outFlags[i] == 0) continue;
    if (block->outFlags[i] == 1) block->outFlags[i] = 2;
    MRECT r = block->rects[i];
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right >= ctx->workWidth) r.right = ctx->workWidth - 1;
    if (r.bottom >= ctx->workHeight) r.bottom = ctx->workHeight - 1;
    const MLong code = block->views[i];
    const MLong o = code - 16 * ((code + 1) >> 4);
    if ((o == FD_VIEW_ROLL30 || o == FD_VIEW_ROLLN30) && ctx->rolledOutputScale > 0) {
      MRECT &q = result->pRects[n];
      ResizeRectangle(&q, r.left, r.top, r.right, r.bottom, double(ctx->rolledOutputScale) / 1024.0);
      // Towards the chin along the face's own axis: the quarter turn's way down (as for a frontal
      // face) turned by the view's 30 degrees, clockwise on the photo for the rolled view,
      // counter-clockwise for its mirror. Cosine and sine in 1/16384, rounded half away from 0.
      const MLong d = MLong((int64_t(r.right + 1 - r.left) * ctx->rolledOutputShift + 512) >> 10);
      const MLong rot = (code + 1) >> 4;
      const MLong bx = rot == 2 ? 1 : (rot == 3 ? -1 : 0), by = rot == 1 ? 1 : (rot == 4 ? -1 : 0);
      const int64_t c14 = 14189, s14 = o == FD_VIEW_ROLL30 ? 8192 : -8192;
      auto round14 = [](int64_t v) { return MLong(v >= 0 ? (v + 8192) >> 14 : -((-v + 8192) >> 14)); };
      const MLong dx = round14(int64_t(d) * (c14 * bx - s14 * by));
      const MLong dy = round14(int64_t(d) * (s14 * bx + c14 * by));
      q.left += dx;
      q.right += dx;
      q.top += dy;
      q.bottom += dy;
    } else if (o == FD_VIEW_ROLL30 || o == FD_VIEW_ROLLN30) {
      result->pRects[n] = r;
    } else {
      MRECT &q = result->pRects[n];
      // A turned face has a framing of its own when the table set gives one.
      const bool own = (o == FD_VIEW_YAW60 || o == FD_VIEW_YAWN60) && ctx->turnedOutputScale > 0;
      const MLong scale = own ? ctx->turnedOutputScale : ctx->outputScale;
      const MLong shift = own ? ctx->turnedOutputShift : ctx->outputShift;
      ResizeRectangle(&q, r.left, r.top, r.right, r.bottom, double(scale > 0 ? scale : 1024) / 1024.0);
      // Towards the chin: down in rotation 1, right in 2 (the face's top points left), left in
      // 3, up in 4.
      const MLong d = MLong((int64_t(r.right + 1 - r.left) * shift + 512) >> 10);
      const MLong rot = (code + 1) >> 4;
      const MLong dx = rot == 2 ? d : (rot == 3 ? -d : 0), dy = rot == 1 ? d : (rot == 4 ? -d : 0);
      q.left += dx;
      q.right += dx;
      q.top += dy;
      q.bottom += dy;
    }
    result->pOrients[n] = fd_orientation_of_view(code);
    n++;
  }
  result->lFaceNum = n;
}

void fd_set_first_scale(FaceEngineContext *ctx) {
  const MLong m = ctx->workWidth < ctx->workHeight ? ctx->workWidth : ctx->workHeight;
  const double bound = double(m - 1) / 20.0;
  double s = 1.0;
  MLong mults = 0;
  while (s < bound) {
    s *= 1.2;
    mults++;
  }
  s /= 1.2;
  ctx->pyrScale = s;
  ctx->companion = (mults & 1) ? s : 0.0;
}

}  // extern "C"

namespace {

// One search of the call's image: the candidate block emptied, the grey working image and the
// candidate mask made, the pyramid searched, its storage released.
// STARTED tells whether the block was emptied (the storage made).
MRESULT search_once(MHandle hMem, FaceEngineHandle engine, FaceDetectCallback callback, MPVoid user, bool *started) {
  FaceEngineContext *ctx = engine->ctx;
  FaceCandidateBlock *block = engine->block;
  fd_set_first_scale(ctx);
  ctx->largestFace = 0;
  ctx->maxFaceFactor = 0.9999999999999998;
  if (ctx->storage != nullptr) fpaf_afReleaseMemStorage(&ctx->storage, hMem);
  ctx->storage = fpaf_afCreateMemStorage(0, hMem);
  *started = ctx->storage != nullptr;
  if (ctx->storage == nullptr) return MERR_NO_MEMORY;

  const MLong n = ctx->maxFaces;
  std::memset(block->outFlags, 0, sizeof(MLong) * size_t(n));
  std::memset(block->verified, 0, sizeof(MLong) * size_t(n));
  std::memset(block->views, 0, sizeof(MLong) * size_t(n));
  std::memset(block->rects, 0, sizeof(MRECT) * size_t(n));
  block->count = 0;

  const ASVLOFFSCREEN &img = ctx->imageCopy;
  FdZoomContext &z = ctx->zoom;
  std::memset(&z, 0, sizeof(z));
  z.input = img;
  z.zoomFactor = ctx->zoomFactor;
  z.grey = ctx->grey;
  z.greyPitch = ctx->pitch;
  z.workWidth = ctx->workWidth;
  z.workHeight = ctx->workHeight;
  z.mask = ctx->mask;
  z.maskPitch = (ctx->maskSide + 3) & ~3;
  z.level = ctx->levels[0].imageData;
  z.levelPitch = ctx->pitch;
  z.correctCast = ctx->skinCastTolerance > 0;
  z.castTolerance = ctx->skinCastTolerance - 1;
  MRESULT r = ZoomFDAndToGray_YUV422(&z, 1);
  ctx->chromaSpread = r == MOK ? z.chromaSpread : 0;
  if (r == MOK && ctx->skin != nullptr) std::memcpy(ctx->skin, ctx->mask, size_t(ctx->maskSide) * size_t(z.maskPitch));
  if (r == MOK) r = fpaf_afHaarDetectObjects(hMem, engine, ctx->storage, callback, user);
  else if (r == MERR_UNSUPPORTED) r = MOK;  // nothing to search in a format without a zoom
  if (ctx->storage != nullptr) fpaf_afReleaseMemStorage(&ctx->storage, hMem);
  return r;
}

// Copies the first COUNT slots of the candidate block into BYTES (out) or back from them.
void keep_block(FaceCandidateBlock *block, MLong count, MByte *bytes, bool out) {
  const size_t n = size_t(count);
  const struct {
    void *p;
    size_t size;
  } parts[] = {{block->outFlags, n * sizeof(MLong)},
               {block->verified, n * sizeof(MLong)},
               {block->views, n * sizeof(MLong)},
               {block->rects, n * sizeof(MRECT)}};
  for (const auto &part : parts) {
    if (out) std::memcpy(bytes, part.p, part.size);
    else std::memcpy(part.p, bytes, part.size);
    bytes += part.size;
  }
  block->count = count;
}

// The detection of IMAGE: the whole-image call's work once its arguments are checked.
MRESULT detect_image(MHandle hMem, FaceEngineHandle engine, ASVLOFFSCREEN *image, FaceDetectResult *result,
                     FaceDetectCallback callback, MPVoid user) {
  FaceEngineContext *ctx = engine->ctx;
  FaceCandidateBlock *block = engine->block;
  // The search works on even sizes; the caller's record is told the sizes that were searched.
  image->i32Width &= ~1;
  image->i32Height &= ~1;
  ctx->imageCopy = *image;
  const ASVLOFFSCREEN &img = ctx->imageCopy;
  const MLong w = img.i32Width, h = img.i32Height;
  if (w < 2 || h < 2) return MERR_INVALID_PARAM;
  if (int64_t(w) > 7 * int64_t(h) || int64_t(h) > 7 * int64_t(w)) return MOK;

  const float S = 20.0f * float(ctx->scale);
  const MLong longer = w > h ? w : h;
  const float f = float(longer) > S ? float(longer) / S : 1.0f;
  MLong ww = MLong(float(w) / f + 0.5f) & ~1, wh = MLong(float(h) / f + 0.5f) & ~1;
  ww = clamp(ww, 2, ctx->side & ~1);
  wh = clamp(wh, 2, ctx->side & ~1);
  ctx->zoomFactor = f;
  ctx->levelScale = f;
  ctx->workWidth = ww;
  ctx->workHeight = wh;
  ctx->inWidth = w;
  ctx->inHeight = h;

  ctx->image = &img;
  ctx->format = MLong(img.u32PixelArrayFormat);
  ctx->callbackSet = callback != nullptr;
  ctx->wideSeen = 0;
  ctx->wideDrop = 0;
  bool started = false;
  MRESULT r = search_once(hMem, engine, callback, user, &started);
  if (!started) return r;
  // A face wider than the photo that was two faces side by side: the search again without it
  // finds them, inside its box; otherwise the first search's faces stand.
  if (r == MOK && ctx->wideSeen != 0) {
    const MLong kept = block->count;
    const size_t slot = 3 * sizeof(MLong) + sizeof(MRECT);
    auto *saved = static_cast<MByte *>(af_alloc_scratch(MDWord(size_t(kept) * slot + 1), hMem, MFalse));
    if (saved != nullptr) {
      keep_block(block, kept, saved, true);
      ctx->wideDrop = 1;
      const MRESULT again = search_once(hMem, engine, callback, user, &started);
      ctx->wideDrop = 0;
      if (again != MOK || fd_faces_side_by_side(block, &ctx->wideBox, ctx->wideRotation) == 0) {
        keep_block(block, kept, saved, false);
        fd_report_faces(block, ctx, &ctx->result, callback, user);
      }
      fpaf_afFree(&saved, hMem);
    }
  }

  fpaf_afFDExpSmooth(&ctx->result, block, ctx);
  if (ctx->result.lFaceNum != 0) {
    // The corner is scaled and the extent with it (not each edge on its own), so that a square
    // stays a square whatever the rounding.
    const MLong k = MLong(f * 1024.0f);
    for (MLong i = 0; i < ctx->result.lFaceNum; i++) {
      MRECT &rc = ctx->result.pRects[i];
      const int64_t w = int64_t(rc.right) - rc.left, h = int64_t(rc.bottom) - rc.top;
      rc.left = MLong(int64_t(rc.left) * k >> 10);
      rc.top = MLong(int64_t(rc.top) * k >> 10);
      rc.right = MLong(rc.left + (w * k >> 10));
      rc.bottom = MLong(rc.top + (h * k >> 10));
    }
  }
  const MLong count = ctx->result.lFaceNum < ctx->maxFacesCap ? ctx->result.lFaceNum : ctx->maxFacesCap;
  result->lFaceNum = count;
  if (count > 0) {
    if (result->pOrients != nullptr) std::memcpy(result->pOrients, ctx->result.pOrients, sizeof(MLong) * size_t(count));
    if (result->pRects != nullptr) std::memcpy(result->pRects, ctx->result.pRects, sizeof(MRECT) * size_t(count));
  }
  return r;
}

}  // namespace

extern "C" {

MRESULT ZFD_StillImageFaceDetection(MHandle hMem, FaceEngineHandle engine, ASVLOFFSCREEN *image,
                                    FaceDetectResult *result, FaceDetectCallback callback, MPVoid user) {
  if (engine == nullptr || engine->ctx == nullptr || engine->block == nullptr || image == nullptr ||
      result == nullptr)
    return MERR_INVALID_PARAM;
  return detect_image(hMem, engine, image, result, callback, user);
}

}  // extern "C"
#undef SP_TABLE_ENTRY
