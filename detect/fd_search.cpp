// Multi-view face search: an image pyramid of the grey working image from the largest window
// scale down, candidate positions from the skin mask, five sparse cascades per position and
// rotation, grouping, association and verification per level, and the harvest after the last
// level.
#include <cstring>

#include "fd_engine.h"

namespace {

constexpr double kStep = 0.8333333333333334;  // the double nearest 1 / 1.2
constexpr MLong kFrame = FD_LEVEL_FRAME;
constexpr MLong kWin = 20;
constexpr MLong kScaleIndexOne = 4;  // scale index of factor 1.0 among five scales

struct Search {
  MHandle hMem;
  FaceEngineContext *ctx;
  FaceCandidateBlock *block;
  FaceDetectCallback cb;
  MPVoid user;
  AfSeqBlock **spare = nullptr;  // the blocks the search's sequences gave back
  AfSeq *collected = nullptr;
  AfSeq *setAside = nullptr;
  AfSeq *grouped[5] = {};
  AfSeq *viewWork[FD_VIEWS] = {};
  AfSeq *verifySeq = nullptr;
  AfSeq *scratch = nullptr;
  AfSeq *carried[2][5][FD_VIEWS] = {};  // [buffer][rotation][view]: positions for the next level
  int cur = 0;                          // carried[cur] is tested at this level, carried[1 - cur] filled
  MLong passCount[5][FD_VIEWS] = {};
  bool failed = false;
  // Level.
  double s = 1.0;
  MLong lw = 0, lh = 0;  // level size including the frame
  MLong framed = 0;
  MLong s1024 = 1024;
  MLong freshCount = 0;
  bool freshReady = false;
  // Tiled search: the level without its frame, and the window rows whose tiles are built.
  MLong lw0 = 0, lh0 = 0;
  MLong bandTop = -1, bandRows = 0;
  AfSeq *tileWindows[2 * FD_VIEWS] = {};  // a pass's windows and carried positions per list searched
  AfSeq *tileCarries[2 * FD_VIEWS] = {};
};

// Every sequence of the search gives its cleared blocks to one list of the storage and grows from
// it: the collected windows, the carried positions of each rotation and view and the working
// sequences fill and empty at different times, and each would otherwise keep the blocks of its
// own largest moment.
AfSeq *make_seq(MLong elem, AfMemStorage *st, AfSeqBlock **spare, MHandle hMem) {
  return af_create_shared_seq(elem, st, spare, hMem);
}

void update_max_face_factor(FaceEngineContext *ctx, const FaceCandidateBlock *b) {
  for (MLong i = 0; i < b->count; i++) {
    if (b->outFlags[i] == 0) continue;
    const MLong w = b->rects[i].right + 1 - b->rects[i].left;
    if (w > ctx->largestFace) {
      ctx->largestFace = w;
      const double f = double(float(w * 0.4 * 0.05));
      if (f > ctx->maxFaceFactor) ctx->maxFaceFactor = f;
    }
  }
}

bool prepare_level(Search &S) {
  FaceEngineContext *ctx = S.ctx;
  MLong lw0 = MLong(ctx->workWidth / S.s), lh0 = MLong(ctx->workHeight / S.s);
  S.framed = (ctx->frameEveryLevel || lw0 <= 24 || lh0 <= 24) ? 1 : 0;
  const MLong room = S.framed ? 2 * kFrame : 0;
  // The level images hold at most side x pitch pixels: a level of an extreme working image is cut.
  if (lw0 > ctx->pitch - room) lw0 = ctx->pitch - room;
  if (lh0 > ctx->levelSide - room) lh0 = ctx->levelSide - room;
  if (lw0 > 511 - room - 1) lw0 = 511 - room - 1;
  if (lw0 < 1 || lh0 < 1) return false;
  S.s1024 = MLong(S.s * 1024);
  ctx->s1024 = S.s1024;
  ctx->levelScale = float(S.s);
  FdZoomContext &z = ctx->zoom;
  z.levelPitch = ctx->pitch;
  z.levelWidth = lw0;
  z.levelHeight = lh0;
  z.levelScale = S.s;
  // The whole level is one tile of the level buffers.
  const FdLevelSource src{z.grey, z.greyPitch, ctx->workWidth, ctx->workHeight, S.s, lw0, lh0, S.framed ? kFrame : 0};
  const FdLevelTile tile{0, 0, lw0 + room, lh0 + room};
  AfImage *lp[4] = {&ctx->levels[0], &ctx->levels[1], &ctx->levels[2], &ctx->levels[3]};
  if (fd_build_level_tile(&src, &tile, lp, ctx->sum16, ctx->sq32) != MOK) return false;
  S.lw = lw0 + room;
  S.lh = lh0 + room;
  ctx->levelW = S.lw;
  ctx->levelH = S.lh;
  ctx->framed = S.framed;
  S.freshReady = false;
  S.freshCount = 0;
  return true;
}

// Faces of the block as verified areas in level coordinates.
bool convert_verified(Search &S) {
  FaceEngineContext *ctx = S.ctx;
  fpaf_afClearSeq(ctx->verifiedAreas);
  const MLong k = MLong(1024.0 / S.s);
  for (MLong i = 0; i < S.block->count; i++) {
    if (S.block->outFlags[i] == 0) continue;
    const MRECT &r = S.block->rects[i];
    FaceCandidate a{};
    a.x = MLong((int64_t(r.left) * k) >> 10) + (S.framed ? kFrame : 0);
    a.y = MLong((int64_t(r.top) * k) >> 10) + (S.framed ? kFrame : 0);
    a.width = MLong((int64_t(r.right + 1 - r.left) * k) >> 10);
    a.height = MLong((int64_t(r.bottom + 1 - r.top) * k) >> 10);
    if (fpaf_afSeqPush(ctx->verifiedAreas, &a, S.hMem) == nullptr) return false;
  }
  return true;
}

// Whether the centre of the window at level (x, y) lies inside a face already verified.
bool in_verified_xy(const Search &S, MLong wx, MLong wy) {
  const AfSeq *areas = S.ctx->verifiedAreas;
  if (areas->total == 0) return false;
  const MLong x = wx + 10, y = wy + 10;
  for (MLong i = 0; i < areas->total; i++) {
    const auto *a = static_cast<const FaceCandidate *>(fpaf_afGetSeqElem(areas, i, nullptr));
    if (x > a->x && x < a->x + a->width && y > a->y && y < a->y + a->height) return true;
  }
  return false;
}

bool in_verified(const Search &S, MDWord word) { return in_verified_xy(S, MLong(word & 511), MLong(word >> 9)); }

// Positions whose window centre lies on a candidate mask cell.
MLong list_positions(Search &S, MLong step, SparseCandidate *out, MLong cap) {
  FaceEngineContext *ctx = S.ctx;
  const MLong maskW = ctx->workWidth / 2, maskH = ctx->workHeight / 2;
  const MLong mp = (ctx->maskSide + 3) & ~3;
  const MLong s1024 = S.s1024;
  const MLong xr = S.lw - kWin, yr = S.lh - kWin;
  // A framed level's windows start 4 pixels into its frame; when every level is framed they start
  // at the frame's outer edge, reaching as far past the photo's left and top edges as past its
  // right and bottom ones.
  const MLong first = ctx->frameEveryLevel ? 0 : 2;
  MLong n = 0;
  for (MLong vy = 0; ((vy + 512) >> 10) <= yr; vy += step) {
    const MLong y = (vy + 512) >> 10;
    if (S.framed && y < first) continue;
    MLong row = S.framed ? (s1024 * (y + 4)) >> 11 : (s1024 * (y + 10)) >> 11;
    if (row < 0 || row >= maskH) continue;
    for (MLong vx = 0; ((vx + 512) >> 10) <= xr; vx += step) {
      const MLong x = (vx + 512) >> 10;
      if (S.framed && x < first) continue;
      const MLong col = ((s1024 * 10) >> 11) + (S.framed ? (s1024 * (x - kFrame)) >> 11 : (s1024 * x) >> 11);
      if (col < 0 || col >= maskW) continue;
      if (ctx->mask[int64_t(row) * mp + col] != 1) continue;
      if (n >= cap) return n;
      out[n].word = MDWord(y) << 9 | MDWord(x);
      out[n].invStd = 0;
      n++;
    }
  }
  return n;
}

// Pushes the candidate of the window at level (x, y) that passed, in working-image pixels, onto
// the view's sequence (the collected windows for view 0), or onto TARGET when it is given.
bool push_window_xy(Search &S, MLong x, MLong y, MLong view, MLong conf, AfSeq *target) {
  FaceEngineContext *ctx = S.ctx;
  AfSeq *const out = target != nullptr ? target : (view == 0 ? S.collected : S.viewWork[view]);
  if (S.framed) {
    x -= kFrame;
    y -= kFrame;
  }
  FaceCandidate c{};
  c.score = conf;
  c.view = 16 * ctx->rotation + view;
  c.neighbours = 1;
  c.x = (S.s1024 * x + 512) >> 10;
  c.y = (S.s1024 * y + 512) >> 10;
  MLong w = (S.s1024 * kWin + 512) >> 10, h = w;
  if (ctx->frameEveryLevel) {
    // The window may reach past the photo's edge (a face the edge cuts): it is kept whole when
    // at least half of it lies on the photo, and cut to the photo at the output.
    const MLong vw = (c.x + w < ctx->workWidth ? c.x + w : ctx->workWidth) - (c.x > 0 ? c.x : 0);
    const MLong vh = (c.y + h < ctx->workHeight ? c.y + h : ctx->workHeight) - (c.y > 0 ? c.y : 0);
    if (vw <= 0 || vh <= 0 || 2 * int64_t(vw) * vh < int64_t(w) * h) return true;
    c.width = c.height = w;
    return fpaf_afSeqPush(out, &c, S.hMem) != nullptr;
  }
  if (c.x < 0) {
    w += c.x;
    c.x = 0;
  }
  if (c.y < 0) {
    h += c.y;
    c.y = 0;
  }
  if (c.x + w > ctx->workWidth) w = ctx->workWidth - c.x;
  if (c.y + h > ctx->workHeight) h = ctx->workHeight - c.y;
  const MLong side = w < h ? w : h;
  if (side < kWin) return true;  // dropped, not a failure
  c.width = c.height = side;
  return fpaf_afSeqPush(out, &c, S.hMem) != nullptr;
}

bool push_window(Search &S, MDWord word, MLong view, MLong conf) {
  return push_window_xy(S, MLong(word & 511), MLong(word >> 9), view, conf, nullptr);
}

// A window that passed: its candidate, then one neighbour probe to the right or below.
bool greedy(Search &S, SparseCascade *c, const SparseCandidate &p, MLong view, MLong conf, MDWord nextWord) {
  if (!push_window(S, p.word, view, conf)) return false;
  const MLong rot = S.ctx->rotation;
  const MLong x = MLong(p.word & 511), y = MLong(p.word >> 9);
  const MDWord right = p.word + 1, down = p.word + 512;
  bool rightOk = false;
  if (right != nextWord && x + 1 <= S.lw - kWin) {
    SparseCandidate q{right, 0};
    fpaf_ComputeSparseInvVar_32shift(c, kScaleIndexOne, &q, 1);
    MLong cf = 0;
    if (runSparseClassifier_32shift(c, &q, rot, &cf, 0) == 1) {
      rightOk = true;
      if (!push_window(S, right, view, cf)) return false;
    }
  }
  if (!rightOk && y + 1 <= S.lh - kWin) {
    SparseCandidate q{down, 0};
    fpaf_ComputeSparseInvVar_32shift(c, kScaleIndexOne, &q, 1);
    MLong cf = 0;
    if (runSparseClassifier_32shift(c, &q, rot, &cf, 0) == 1 && !push_window(S, down, view, cf)) return false;
  }
  return true;
}

inline MDWord carry_word(MDWord w) {
  const MDWord x = w & 511, y = w >> 9;
  const MDWord nx = ((x * 78643u + 32768u) >> 16) + 2, ny = ((y * 78643u + 32768u) >> 16) + 2;
  return ny << 9 | nx;
}

// The results of a list's windows from one entry on: the entries of one level row within
// FD_SPARSE_ROW columns of the first, run together by the row kernel (each as the stage runner
// gives it alone). A window run here that the search then skips costs a lane, not a result.
struct Chunk {
  MLong begin = 0, end = 0;  // list entries [begin, end)
  MLong result[FD_SPARSE_ROW], confidence[FD_SPARSE_ROW];
  MByte verified[FD_SPARSE_ROW];
};

void run_chunk(const Search &S, const SparseCascade *c, const SparseCandidate *list, MLong count, MLong from,
               MLong start, bool checkVerified, Chunk *ch) {
  static const SparseRowFn row = fd_sparse_row_kernel();
  const MDWord first = list[from].word;
  MDWord inv[FD_SPARSE_ROW] = {};
  MByte need[FD_SPARSE_ROW] = {};
  MLong res[FD_SPARSE_ROW] = {}, conf[FD_SPARSE_ROW] = {};
  MLong i = from;
  // Entries of the row in rising order, one lane each.
  for (; i < count && i - from < FD_SPARSE_ROW; i++) {
    const MDWord w = list[i].word;
    if (w < first || w - first >= FD_SPARSE_ROW || (w >> 9) != (first >> 9) || (i > from && w <= list[i - 1].word))
      break;
    const MByte v = checkVerified && in_verified(S, w) ? 1 : 0;
    ch->verified[i - from] = v;
    need[w - first] = MByte(!v);
    inv[w - first] = list[i].invStd;
  }
  row(c, first, inv, need, S.ctx->rotation, start, res, conf);
  ch->begin = from;
  ch->end = i;
  for (MLong k = from; k < i; k++) {
    ch->result[k - from] = res[list[k].word - first];
    ch->confidence[k - from] = conf[list[k].word - first];
  }
}

// First stages over a list, then the rest of the cascade on the positions that passed.
bool search_list(Search &S, SparseCascade *c, const SparseCandidate *list, MLong count, MLong view, MLong firstStages,
                 AfSeq *carryOut) {
  FaceEngineContext *ctx = S.ctx;
  const MLong rot = ctx->rotation;
  SparseCandidate *passed = ctx->positions[1];
  const MLong cap = ctx->positionCap[1];
  const MLong saved = c->stageCount;
  const MLong cut = firstStages < saved ? firstStages : saved;
  c->stageCount = cut;
  MLong np = 0;
  MLong lastEval = -1000000, lastRes = 0;
  const MLong minDist = 2;
  Chunk ch;
  for (MLong i = 0; i < count; i++) {
    const SparseCandidate &p = list[i];
    if (i >= ch.end) run_chunk(S, c, list, count, i, 0, true, &ch);
    if (ch.verified[i - ch.begin]) continue;
    const MLong pos = MLong(p.word);
    if (!(pos - lastEval >= minDist || (lastRes != 0 && lastRes != -1))) continue;
    const MLong r = ch.result[i - ch.begin];
    lastEval = pos;
    lastRes = r;
    if (r > 0 && np < cap) passed[np++] = p;
  }
  c->stageCount = saved;
  ch = Chunk();
  for (MLong i = 0; i < np; i++) {
    const SparseCandidate &p = passed[i];
    if (i >= ch.end) run_chunk(S, c, passed, np, i, cut, false, &ch);
    const MLong r = ch.result[i - ch.begin], cf = ch.confidence[i - ch.begin];
    if (carryOut != nullptr) {
      // Positions that passed the first stages are tested first at the next level.
      const MDWord nw = carry_word(p.word);
      if (fpaf_afSeqPush(carryOut, &nw, S.hMem) == nullptr) return false;
      S.passCount[rot][view]++;
    }
    if (r > 0) {
      const MDWord next = i + 1 < np ? passed[i + 1].word : 0xFFFFFFFFu;
      if (!greedy(S, c, p, view, cf, next)) return false;
    }
  }
  return true;
}

void bind_cascades(Search &S) {
  for (int v = 0; v < FD_VIEWS; v++)
    if (S.ctx->sparse[v] != nullptr) afSetImagesForSparseClassifierCascade(S.ctx->sparse[v], 0, 1.0);
}

MLong fresh_list(Search &S, MLong step) {
  FaceEngineContext *ctx = S.ctx;
  bind_cascades(S);
  S.freshCount = list_positions(S, step, ctx->positions[0], ctx->positionCap[0]);
  if (S.freshCount > 0) fpaf_ComputeSparseInvVar_32shift(ctx->sparse[0], kScaleIndexOne, ctx->positions[0], S.freshCount);
  S.freshReady = true;
  return S.freshCount;
}

bool carried_any(const Search &S) {
  for (int r = 1; r <= 4; r++)
    for (int v = 0; v < FD_VIEWS; v++)
      if (S.passCount[r][v] != 0) return true;
  return false;
}

void zero_counts(Search &S, MLong rot) {
  for (int r = 1; r <= 4; r++) {
    if (rot != 0 && r != rot) continue;
    for (int v = 0; v < FD_VIEWS; v++) {
      S.passCount[r][v] = 0;
      fpaf_afClearSeq(S.carried[S.cur][r][v]);
    }
  }
}

// Carried positions of a rotation and view, checked against the level and normalised.
MLong carried_list(Search &S, MLong rot, MLong view, SparseCascade *c, SparseCandidate *out, MLong cap) {
  AfSeq *seq = S.carried[S.cur][rot][view];
  MLong n = 0;
  for (MLong i = 0; i < seq->total && n < cap; i++) {
    const MDWord w = *static_cast<const MDWord *>(fpaf_afGetSeqElem(seq, i, nullptr));
    const MLong x = MLong(w & 511), y = MLong(w >> 9);
    if (x + kWin > S.lw || y + kWin > S.lh) continue;
    out[n++] = SparseCandidate{w, 0};
  }
  if (n > 0) fpaf_ComputeSparseInvVar_32shift(c, kScaleIndexOne, out, n);
  return n;
}

bool associate_and_verify(Search &S, MLong rot) {
  // One association outputs at most max faces groups, widest first; the rest wait for the next
  // level. With verifyAllGroups the waiting groups are output and verified at this level once
  // verification has rejected some of the first ones (at the last level nothing would verify
  // them: the smallest faces lost their turn to wider windows that were no faces).
  for (;;) {
    const MLong waiting = S.grouped[rot]->total;
    const MRESULT r = DataAssociationandCallback(S.block, S.ctx, S.grouped[rot], S.scratch, S.hMem, &S.ctx->result,
                                                 S.cb, S.user);
    if (r == MERR_NO_MEMORY) return false;
    if (verifyOutputRectangle(S.hMem, S.block, S.ctx, S.verifySeq, S.user) != MOK) return false;
    // Each round outputs or drops some groups, or changes nothing and ends.
    if (!S.ctx->verifyAllGroups || S.grouped[rot]->total == 0 || S.grouped[rot]->total >= waiting) return true;
  }
}

// After the last level of the one-scale regime (the level at the companion scale x 1.2), the
// alternation flag turns: always in the modes of one rotation at a time, otherwise at the mode's
// last rotation or where this rotation grouped some window.
void toggle_alternation(Search &S, MLong rot, MLong passes) {
  FaceEngineContext *ctx = S.ctx;
  const double last = ctx->companion * 1.2;
  if (S.s - last <= 1e-9 * S.s && last - S.s <= 1e-9 * S.s) {
    const MLong mode = ctx->orientMode;
    if (mode >= 3 && mode <= 7)
      ctx->alternation ^= 1;
    else if (rot == passes || S.grouped[rot]->total != 0)
      ctx->alternation ^= 1;
  }
}

bool run_pass(Search &S, MLong rot, MLong passes) {
  FaceEngineContext *ctx = S.ctx;
  ctx->rotation = rot;
  const MLong step = double(S.s1024) > 1843.2 ? 1024 : 1536;
  if (S.lw - kWin < 0 || S.lh - kWin < 0) return true;
  if (!convert_verified(S)) return false;
  if (S.s > ctx->companion) {
    zero_counts(S, rot);
    fresh_list(S, step);
    for (int v = 0; v < FD_VIEWS; v++) {
      SparseCascade *c = ctx->sparse[v];
      if (c == nullptr) continue;
      AfSeq *out = v == 0 ? S.collected : S.viewWork[v];
      if (!search_list(S, c, ctx->positions[0], S.freshCount, v, 2, nullptr)) return false;
      if (ReduceSearchSpace(S.hMem, out, S.grouped[rot], ctx) != MOK) return false;
    }
    toggle_alternation(S, rot, passes);
  } else {
    const bool fresh = (ctx->alternation == 0 && rot == 1) || S.ctx->lock != 0 || passes == 1;
    if (fresh && !S.freshReady) {
      zero_counts(S, 0);
      fresh_list(S, step);
    } else if (!S.freshReady) {
      bind_cascades(S);
    }
    for (int v = 0; v < FD_VIEWS; v++) {
      SparseCascade *c = ctx->sparse[v];
      if (c == nullptr) continue;
      // Nothing is carried from the last level (the next one lies below the smallest face sought).
      AfSeq *next = S.s * kStep < ctx->maxFaceFactor ? nullptr : S.carried[1 - S.cur][rot][v];
      // Carried positions first: they are copied out of the sequence before it is refilled.
      MLong nc = 0;
      AfSeq *curSeq = S.carried[S.cur][rot][v];
      if (curSeq->total > 0) {
        // The list lives in a pool array for the duration of the view's search, at the pool's
        // high end, away from the storage blocks the search adds meanwhile.
        const MLong cap = curSeq->total;
        auto *arr = static_cast<SparseCandidate *>(
            af_alloc_scratch(MDWord(sizeof(SparseCandidate) * size_t(cap)), S.hMem, MFalse));
        if (arr == nullptr) return false;
        nc = carried_list(S, rot, v, c, arr, cap);
        const bool ok = search_list(S, c, arr, nc, v, 3, next);
        fpaf_afFree(&arr, S.hMem);
        if (!ok) return false;
      }
      if (S.freshReady && S.freshCount > 0 && !search_list(S, c, ctx->positions[0], S.freshCount, v, 3, next))
        return false;
      // Everything of the two-scale regime goes into the collected candidates.
      if (v != 0 && S.viewWork[v]->total > 0) {
        AfSeqReader rd;
        afStartReadSeq(S.viewWork[v], &rd);
        for (MLong i = 0; i < S.viewWork[v]->total; i++) {
          FaceCandidate fc;
          afReadSeqElem(&rd, &fc);
          if (fpaf_afSeqPush(S.collected, &fc, S.hMem) == nullptr) return false;
        }
        fpaf_afClearSeq(S.viewWork[v]);
      }
    }
    if (ReduceSearchSpace(S.hMem, S.collected, S.grouped[rot], ctx) != MOK) return false;
  }
  return associate_and_verify(S, rot);
}

// ---- The tiled search ----
//
// A level too large for the level buffers (or any level, when the table set asks for tiles) is
// searched from tiles: bands of window rows, each band's level pixels built as strips side by side
// (a strip owns tileWidth - 20 window columns and holds their windows and each one's right
// neighbour; a band owns tileHeight - 21 window rows and holds the row below them too). Every
// window is then judged from a tile exactly as from the whole level, and the search keeps the
// whole-level search's order: each list is walked row by row, a row's windows in rising columns
// across the strips, with its first-stage pass, its skips and its second pass as the whole-level
// search makes them (a row's second pass may follow its first at once: nothing the second pass
// does changes what the first pass of a later row sees). A list that climbs back to an earlier row
// (the positions carried from two lists of the level above) is walked once per climb, each walk
// starting from where the last one left off. Positions are words of (y << 16) | x.

inline MDWord wide_word(MLong x, MLong y) { return MDWord(y) << 16 | MDWord(x); }
inline MLong wide_x(MDWord w) { return MLong(w & 0xFFFF); }
inline MLong wide_y(MDWord w) { return MLong(w >> 16); }
inline MDWord carry_wide(MDWord w) {
  const MDWord x = w & 0xFFFF, y = w >> 16;
  const MDWord nx = ((x * 78643u + 32768u) >> 16) + 2, ny = ((y * 78643u + 32768u) >> 16) + 2;
  return ny << 16 | nx;
}

bool prepare_level_tiled(Search &S) {
  FaceEngineContext *ctx = S.ctx;
  const MLong lw0 = MLong(ctx->workWidth / S.s), lh0 = MLong(ctx->workHeight / S.s);
  S.framed = (ctx->frameEveryLevel || lw0 <= 24 || lh0 <= 24) ? 1 : 0;
  const MLong room = S.framed ? 2 * kFrame : 0;
  if (lw0 < 1 || lh0 < 1 || lw0 + room > 0xFFFF || lh0 + room > 0xFFFF) return false;
  S.s1024 = MLong(S.s * 1024);
  ctx->s1024 = S.s1024;
  ctx->levelScale = float(S.s);
  S.lw0 = lw0;
  S.lh0 = lh0;
  S.lw = lw0 + room;
  S.lh = lh0 + room;
  ctx->levelW = S.lw;
  ctx->levelH = S.lh;
  ctx->framed = S.framed;
  S.bandTop = -1;
  S.freshReady = false;
  S.freshCount = 0;
  return true;
}

// The tiles of the band whose first window row is top.
bool build_band(Search &S, MLong top) {
  FaceEngineContext *ctx = S.ctx;
  const MLong own = ctx->tileWidth - kWin;
  const MLong th = ctx->tileHeight < S.lh - top ? ctx->tileHeight : S.lh - top;
  const FdLevelSource src{ctx->grey, ctx->pitch, ctx->workWidth, ctx->workHeight, S.s, S.lw0, S.lh0,
                          S.framed ? kFrame : 0};
  // A tiled engine holds no grey working image: each tile zooms the grey pixels it reads.
  const FdGreySource *grey = ctx->grey != nullptr ? nullptr : &ctx->zoom.source;
  for (MLong k = 0; k * own <= S.lw - kWin; k++) {
    if (k >= ctx->tileStrips) return false;
    const MLong left = k * own;
    const FdLevelTile tile{left, top, ctx->tileWidth < S.lw - left ? ctx->tileWidth : S.lw - left, th};
    AfImage *lp[4] = {&ctx->tileLevels[4 * k], &ctx->tileLevels[4 * k + 1], &ctx->tileLevels[4 * k + 2],
                      &ctx->tileLevels[4 * k + 3]};
    if (fd_build_level_tile_read(&src, grey, &tile, lp, ctx->tileSum16[k], ctx->tileSq32[k]) != MOK) return false;
  }
  S.bandTop = top;
  S.bandRows = ctx->tileHeight - kWin - 1;
  return true;
}

// The tile cascade of a view that holds the window at level (x, y), and the window's word there.
struct TileWindow {
  SparseCascade *c;
  MDWord word;
};
inline TileWindow tile_window(const Search &S, MLong view, MLong x, MLong y) {
  const FaceEngineContext *ctx = S.ctx;
  const MLong own = ctx->tileWidth - kWin, k = x / own;
  return {&ctx->tileCascades[view * ctx->tileStrips + k], MDWord(y - S.bandTop) << 9 | MDWord(x - k * own)};
}

// The view's cascades of every strip take STAGES stages (the first-stage pass lowers them).
void tile_stages(Search &S, MLong view, MLong stages) {
  for (MLong k = 0; k < S.ctx->tileStrips; k++) S.ctx->tileCascades[view * S.ctx->tileStrips + k].stageCount = stages;
}

// Inverse deviations of a row's positions as the view's cascade computes them.
void tile_inverse(const Search &S, MLong view, SparseCandidate *list, MLong n) {
  SparseCandidate local[64];
  for (MLong i = 0; i < n;) {
    const TileWindow t0 = tile_window(S, view, wide_x(list[i].word), wide_y(list[i].word));
    MLong m = 0;
    for (; i + m < n && m < 64; m++) {
      const TileWindow t = tile_window(S, view, wide_x(list[i + m].word), wide_y(list[i + m].word));
      if (t.c != t0.c) break;
      local[m] = SparseCandidate{t.word, 0};
    }
    fpaf_ComputeSparseInvVar_32shift(t0.c, kScaleIndexOne, local, m);
    for (MLong k = 0; k < m; k++) list[i + k].invStd = local[k].invStd;
    i += m;
  }
}

// A window's result and confidence from stage 0, as the greedy probe asks them.
MLong tile_probe(const Search &S, MLong view, MLong x, MLong y, MLong *conf) {
  const TileWindow t = tile_window(S, view, x, y);
  SparseCandidate q{t.word, 0};
  fpaf_ComputeSparseInvVar_32shift(t.c, kScaleIndexOne, &q, 1);
  *conf = 0;
  return runSparseClassifier_32shift(t.c, &q, S.ctx->rotation, conf, 0);
}

// As run_chunk, for a list of level positions: the chunk also ends where the strip does.
void run_chunk_tiled(const Search &S, MLong view, const SparseCandidate *list, MLong count, MLong from, MLong start,
                     bool checkVerified, Chunk *ch) {
  static const SparseRowFn row = fd_sparse_row_kernel();
  const MDWord first = list[from].word;
  const MLong own = S.ctx->tileWidth - kWin, strip = wide_x(first) / own;
  MDWord inv[FD_SPARSE_ROW] = {};
  MByte need[FD_SPARSE_ROW] = {};
  MLong res[FD_SPARSE_ROW] = {}, conf[FD_SPARSE_ROW] = {};
  MLong i = from;
  for (; i < count && i - from < FD_SPARSE_ROW; i++) {
    const MDWord w = list[i].word;
    if (w < first || w - first >= FD_SPARSE_ROW || wide_y(w) != wide_y(first) || wide_x(w) / own != strip ||
        (i > from && w <= list[i - 1].word))
      break;
    const MByte v = checkVerified && in_verified_xy(S, wide_x(w), wide_y(w)) ? 1 : 0;
    ch->verified[i - from] = v;
    need[w - first] = MByte(!v);
    inv[w - first] = list[i].invStd;
  }
  const TileWindow t = tile_window(S, view, wide_x(first), wide_y(first));
  row(t.c, t.word, inv, need, S.ctx->rotation, start, res, conf);
  ch->begin = from;
  ch->end = i;
  for (MLong k = from; k < i; k++) {
    ch->result[k - from] = res[list[k].word - first];
    ch->confidence[k - from] = conf[list[k].word - first];
  }
}

// One list a pass searches with one view's cascade, walked row by row.
struct TileJob {
  MLong view = 0;
  bool carried = false;  // the carried positions (else the fresh list)
  MLong firstStages = 0;
  AfSeq *carryOut = nullptr;
  AfSeq *windows = nullptr;
  // The first-stage pass's last position judged and its result, across rows and walks.
  MLong lastEval = -1000000, lastRes = 0;
  // A window that passed, waiting for the next position that passes the first stages (its right
  // neighbour is probed unless that is the one): the probes are judged while its tile is built.
  bool pending = false;
  MLong px = 0, py = 0, pconf = 0, rightRes = 0, rightConf = 0, downRes = 0, downConf = 0;
  // The carried list's reading: the next position kept on the level (ahead), the last one read.
  AfSeqReader rd{};
  MLong left = 0;
  bool haveAhead = false;
  MDWord ahead = 0, prev = 0;
  bool havePrev = false;  // a position of this walk was taken (prev)
};

// The next carried position that lies on the level.
void carried_next(Search &S, TileJob &j) {
  j.haveAhead = false;
  while (j.left > 0) {
    MDWord w;
    afReadSeqElem(&j.rd, &w);
    j.left--;
    if (wide_x(w) + kWin > S.lw || wide_y(w) + kWin > S.lh) continue;
    j.ahead = w;
    j.haveAhead = true;
    return;
  }
}

bool flush_pending(Search &S, TileJob &j, MDWord nextWord) {
  if (!j.pending) return true;
  j.pending = false;
  if (!push_window_xy(S, j.px, j.py, j.view, j.pconf, j.windows)) return false;
  bool rightOk = false;
  if (wide_word(j.px + 1, j.py) != nextWord && j.px + 1 <= S.lw - kWin && j.rightRes == 1) {
    rightOk = true;
    if (!push_window_xy(S, j.px + 1, j.py, j.view, j.rightConf, j.windows)) return false;
  }
  if (!rightOk && j.py + 1 <= S.lh - kWin && j.downRes == 1 &&
      !push_window_xy(S, j.px, j.py + 1, j.view, j.downConf, j.windows))
    return false;
  return true;
}

// The first-stage pass and the second pass of one row's positions (rising columns).
bool job_row(Search &S, TileJob &j, const SparseCandidate *list, MLong count) {
  FaceEngineContext *ctx = S.ctx;
  const MLong rot = ctx->rotation;
  SparseCascade *c = ctx->sparse[j.view];
  SparseCandidate *passed = ctx->positions[1];
  const MLong cap = ctx->positionCap[1];
  const MLong saved = c->stageCount;
  const MLong cut = j.firstStages < saved ? j.firstStages : saved;
  tile_stages(S, j.view, cut);
  MLong np = 0;
  Chunk ch;
  for (MLong i = 0; i < count; i++) {
    const SparseCandidate &p = list[i];
    if (i >= ch.end) run_chunk_tiled(S, j.view, list, count, i, 0, true, &ch);
    if (ch.verified[i - ch.begin]) continue;
    const MLong pos = MLong(p.word);
    if (!(pos - j.lastEval >= 2 || (j.lastRes != 0 && j.lastRes != -1))) continue;
    const MLong r = ch.result[i - ch.begin];
    j.lastEval = pos;
    j.lastRes = r;
    if (r > 0 && np < cap) passed[np++] = p;
  }
  tile_stages(S, j.view, saved);
  ch = Chunk();
  for (MLong i = 0; i < np; i++) {
    const SparseCandidate &p = passed[i];
    if (i >= ch.end) run_chunk_tiled(S, j.view, passed, np, i, cut, false, &ch);
    const MLong r = ch.result[i - ch.begin], cf = ch.confidence[i - ch.begin];
    if (!flush_pending(S, j, p.word)) return false;
    if (j.carryOut != nullptr) {
      const MDWord nw = carry_wide(p.word);
      if (fpaf_afSeqPush(j.carryOut, &nw, S.hMem) == nullptr) return false;
      S.passCount[rot][j.view]++;
    }
    if (r > 0) {
      const MLong x = wide_x(p.word), y = wide_y(p.word);
      j.pending = true;
      j.px = x;
      j.py = y;
      j.pconf = cf;
      j.rightRes = x + 1 <= S.lw - kWin ? tile_probe(S, j.view, x + 1, y, &j.rightConf) : 0;
      j.downRes = y + 1 <= S.lh - kWin ? tile_probe(S, j.view, x, y + 1, &j.downConf) : 0;
    }
  }
  return true;
}

// The fresh list's positions of window row y (none when the row is not on the list's grid), from
// the candidate mask as the list was made.
MLong fresh_row(const Search &S, MLong y, MLong step, SparseCandidate *out, MLong cap) {
  const FaceEngineContext *ctx = S.ctx;
  const MLong maskW = ctx->workWidth / 2, maskH = ctx->workHeight / 2;
  const MLong mp = (ctx->maskSide + 3) & ~3;
  const MLong s1024 = S.s1024;
  const MLong xr = S.lw - kWin;
  const MLong first = ctx->frameEveryLevel ? 0 : 2;
  // A search of one rotation reads the mask itself: nothing closes it between the list's rows.
  const MByte *mask = ctx->maskSnapshot != nullptr ? ctx->maskSnapshot : ctx->mask;
  if (S.framed && y < first) return 0;
  const MLong row = S.framed ? (s1024 * (y + 4)) >> 11 : (s1024 * (y + 10)) >> 11;
  if (row < 0 || row >= maskH) return 0;
  MLong n = 0;
  for (MLong vx = 0; ((vx + 512) >> 10) <= xr; vx += step) {
    const MLong x = (vx + 512) >> 10;
    if (S.framed && x < first) continue;
    const MLong col = ((s1024 * 10) >> 11) + (S.framed ? (s1024 * (x - kFrame)) >> 11 : (s1024 * x) >> 11);
    if (col < 0 || col >= maskW) continue;
    if (mask[int64_t(row) * mp + col] != 1) continue;
    if (n >= cap) return n;
    out[n++] = SparseCandidate{wide_word(x, y), 0};
  }
  return n;
}

// Walks the jobs' lists over the level's window rows, building the bands that hold positions.
bool walk_jobs(Search &S, TileJob *jobs, MLong nj, MLong step) {
  FaceEngineContext *ctx = S.ctx;
  const MLong yr = S.lh - kWin;
  for (MLong walk = 0;; walk++) {
    bool any = false;
    for (MLong k = 0; k < nj; k++) {
      TileJob &j = jobs[k];
      if (j.carried) {
        j.havePrev = false;
        any = any || j.haveAhead;
      } else {
        any = any || walk == 0;
      }
    }
    if (!any) break;
    // A carried list's next position belongs to this walk while it lies beyond the last one taken.
    auto takes = [](const TileJob &j, MLong y) {
      return j.haveAhead && wide_y(j.ahead) == y && (!j.havePrev || j.ahead > j.prev);
    };
    MLong vy = 0;  // the fresh list's next row: y = (vy + 512) >> 10
    for (MLong y = 0; y <= yr; y++) {
      const bool freshRow = walk == 0 && ((vy + 512) >> 10) == y;
      if (freshRow) vy += step;
      bool need = false;
      for (MLong k = 0; k < nj && !need; k++) need = jobs[k].carried ? takes(jobs[k], y) : freshRow;
      if (!need) continue;
      if (S.bandTop < 0 || y < S.bandTop || y >= S.bandTop + S.bandRows)
        if (!build_band(S, y)) return false;
      MLong nf = 0;
      bool freshDone = false;
      for (MLong k = 0; k < nj; k++) {
        TileJob &j = jobs[k];
        if (!j.carried) {
          if (!freshRow) continue;
          if (!freshDone) {
            nf = fresh_row(S, y, step, ctx->positions[0], ctx->positionCap[0]);
            if (nf > 0) tile_inverse(S, 0, ctx->positions[0], nf);
            freshDone = true;
          }
          if (nf > 0 && !job_row(S, j, ctx->positions[0], nf)) return false;
          continue;
        }
        // The carried positions of this row, up to where the list climbs back.
        SparseCandidate *list = ctx->positions[2];
        MLong n = 0;
        while (takes(j, y) && n < ctx->positionCap[2]) {
          list[n++] = SparseCandidate{j.ahead, 0};
          j.prev = j.ahead;
          j.havePrev = true;
          carried_next(S, j);
        }
        if (n > 0) {
          tile_inverse(S, j.view, list, n);
          if (!job_row(S, j, list, n)) return false;
        }
      }
    }
  }
  for (MLong k = 0; k < nj; k++)
    if (!flush_pending(S, jobs[k], 0xFFFFFFFFu)) return false;
  return true;
}

bool append_seq(Search &S, AfSeq *from, AfSeq *to, MLong elem) {
  if (from->total == 0) return true;
  AfSeqReader rd;
  afStartReadSeq(from, &rd);
  MByte buf[sizeof(FaceCandidate)];
  for (MLong i = 0; i < from->total; i++) {
    afReadSeqElem(&rd, buf);
    if (to != nullptr && fpaf_afSeqPush(to, buf, S.hMem) == nullptr) return false;
  }
  (void)elem;
  fpaf_afClearSeq(from);
  return true;
}

// run_pass on a level searched in tiles.
bool run_pass_tiled(Search &S, MLong rot, MLong passes) {
  FaceEngineContext *ctx = S.ctx;
  ctx->rotation = rot;
  const MLong step = double(S.s1024) > 1843.2 ? 1024 : 1536;
  if (S.lw - kWin < 0 || S.lh - kWin < 0) return true;
  if (!convert_verified(S)) return false;
  const size_t maskBytes = size_t(ctx->maskSide) * size_t((ctx->maskSide + 3) & ~3);
  TileJob jobs[2 * FD_VIEWS];
  MLong nj = 0;
  const bool single = S.s > ctx->companion;
  auto add = [&](MLong v, bool carried, MLong stages, AfSeq *next) {
    TileJob &j = jobs[nj];
    j.view = v;
    j.carried = carried;
    j.firstStages = stages;
    j.windows = S.tileWindows[nj];
    j.carryOut = next != nullptr ? S.tileCarries[nj] : nullptr;
    if (carried) {
      AfSeq *seq = S.carried[S.cur][rot][v];
      afStartReadSeq(seq, &j.rd);
      j.left = seq->total;
      carried_next(S, j);
    }
    nj++;
  };
  AfSeq *nextOf[FD_VIEWS] = {};
  if (single) {
    zero_counts(S, rot);
    if (ctx->maskSnapshot != nullptr) std::memcpy(ctx->maskSnapshot, ctx->mask, maskBytes);
    S.freshReady = true;
    for (int v = 0; v < FD_VIEWS; v++)
      if (ctx->sparse[v] != nullptr) add(v, false, 2, nullptr);
  } else {
    const bool fresh = (ctx->alternation == 0 && rot == 1) || S.ctx->lock != 0 || passes == 1;
    if (fresh && !S.freshReady) {
      zero_counts(S, 0);
      if (ctx->maskSnapshot != nullptr) std::memcpy(ctx->maskSnapshot, ctx->mask, maskBytes);
      S.freshReady = true;
    }
    for (int v = 0; v < FD_VIEWS; v++) {
      if (ctx->sparse[v] == nullptr) continue;
      nextOf[v] = S.s * kStep < ctx->maxFaceFactor ? nullptr : S.carried[1 - S.cur][rot][v];
      if (S.carried[S.cur][rot][v]->total > 0) add(v, true, 3, nextOf[v]);
      if (S.freshReady) add(v, false, 3, nextOf[v]);
    }
  }
  // A view's only list writes its windows and carried positions where they go; a view's two
  // lists (walked side by side) each write their own, put there in the lists' order afterwards.
  for (MLong k = 0; k < nj; k++) {
    const bool alone = (k == 0 || jobs[k - 1].view != jobs[k].view) && (k + 1 == nj || jobs[k + 1].view != jobs[k].view);
    if (!alone) continue;
    jobs[k].windows = jobs[k].view == 0 ? S.collected : S.viewWork[jobs[k].view];
    jobs[k].carryOut = nextOf[jobs[k].view];
  }
  if (!walk_jobs(S, jobs, nj, step)) return false;
  // The lists' windows and carried positions in the order the whole-level search gives them.
  MLong k = 0;
  for (int v = 0; v < FD_VIEWS; v++) {
    if (ctx->sparse[v] == nullptr) continue;
    AfSeq *out = v == 0 ? S.collected : S.viewWork[v];
    for (; k < nj && jobs[k].view == v; k++) {
      if (jobs[k].windows == out) continue;  // written in place
      if (!append_seq(S, jobs[k].windows, out, sizeof(FaceCandidate))) return false;
      if (!append_seq(S, S.tileCarries[k], nextOf[v], sizeof(MDWord))) return false;
    }
    if (single) {
      if (ReduceSearchSpace(S.hMem, out, S.grouped[rot], ctx) != MOK) return false;
    } else if (v != 0 && S.viewWork[v]->total > 0) {
      if (!append_seq(S, S.viewWork[v], S.collected, sizeof(FaceCandidate))) return false;
    }
  }
  if (single) {
    toggle_alternation(S, rot, passes);
  } else if (ReduceSearchSpace(S.hMem, S.collected, S.grouped[rot], ctx) != MOK) {
    return false;
  }
  return associate_and_verify(S, rot);
}

bool pyramid(Search &S) {
  FaceEngineContext *ctx = S.ctx;
  const MLong mode = ctx->orientMode;
  const MLong passes = mode == 8 ? 4 : (mode == 2 ? 3 : 1);
  MLong fixedRot = 1;
  if (mode >= 3 && mode <= 6) fixedRot = mode - 2;
  MLong locked = 0;
  S.s = ctx->pyrScale;
  for (;;) {
    update_max_face_factor(ctx, S.block);
    if (S.ctx->tiled ? prepare_level_tiled(S) : prepare_level(S)) {
      // The carried lists filled at this level are tested at the next one.
      for (int r = 1; r <= 4; r++)
        for (int v = 0; v < FD_VIEWS; v++) fpaf_afClearSeq(S.carried[1 - S.cur][r][v]);
      const bool twoScale = !(S.s > ctx->companion);
      if (twoScale)
        for (int r = 1; r <= 4; r++)
          for (int v = 0; v < FD_VIEWS; v++) S.passCount[r][v] = 0;
      for (MLong pass = 0; pass < passes; pass++) {
        const MLong rot = locked ? locked : (passes > 1 ? pass + 1 : fixedRot);
        const MLong before = fd_live_faces(S.block);
        if (!(ctx->tiled ? run_pass_tiled(S, rot, passes) : run_pass(S, rot, passes))) return false;
        if (passes > 1 && locked == 0 && fd_live_faces(S.block) > before) {
          locked = rot;
          ctx->lock = 1;
          break;
        }
        if (locked) break;
      }
      S.cur = 1 - S.cur;
    }
    S.s *= kStep;
    if (S.s <= ctx->companion) {
      ctx->alternation ^= 1;
      if (ctx->alternation == 1 && !carried_any(S)) {
        ctx->alternation = 0;
        S.s *= kStep;
      }
    }
    if (!(ctx->maxFaceFactor <= S.s)) break;
  }
  ctx->rotation = locked ? locked : ctx->rotation;
  return true;
}

bool after_pyramid(Search &S) {
  FaceEngineContext *ctx = S.ctx;
  const MLong mode = ctx->orientMode;
  const MLong passes = mode == 8 ? 4 : (mode == 2 ? 3 : 1);
  if (passes > 1 && ctx->lock == 0) {
    // Split the collected windows by rotation; the first rotation that groups wins.
    AfSeq *parts[5] = {};
    for (MLong r = 1; r <= passes; r++) {
      parts[r] = make_seq(sizeof(FaceCandidate), ctx->storage, S.spare, S.hMem);
      if (parts[r] == nullptr) return false;
    }
    AfSeqReader rd;
    afStartReadSeq(S.collected, &rd);
    for (MLong i = 0; i < S.collected->total; i++) {
      FaceCandidate c;
      afReadSeqElem(&rd, &c);
      MLong r = c.view <= 30 ? 1 : (c.view <= 46 ? 2 : (c.view <= 62 || passes == 3 ? 3 : 4));
      if (fpaf_afSeqPush(parts[r], &c, S.hMem) == nullptr) return false;
    }
    fpaf_afClearSeq(S.collected);
    MLong chosen = 0;
    for (MLong r = 1; r <= passes; r++) {
      if (chosen) {
        afStartReadSeq(parts[r], &rd);
        for (MLong i = 0; i < parts[r]->total; i++) {
          FaceCandidate c;
          afReadSeqElem(&rd, &c);
          if (fpaf_afSeqPush(S.setAside, &c, S.hMem) == nullptr) return false;
        }
        continue;
      }
      ctx->rotation = r;
      if (ReduceSearchSpace(S.hMem, parts[r], S.grouped[r], ctx) != MOK) return false;
      const bool grouped = S.grouped[r]->total != 0;
      if (DataAssociationandCallback(S.block, ctx, S.grouped[r], S.scratch, S.hMem, &ctx->result, S.cb, S.user) ==
          MERR_NO_MEMORY)
        return false;
      if (grouped) {
        chosen = r;
        ctx->lock = 2;
      }
      // The windows that did not group wait in the collected sequence for the harvest.
      afStartReadSeq(parts[r], &rd);
      for (MLong i = 0; i < parts[r]->total; i++) {
        FaceCandidate c;
        afReadSeqElem(&rd, &c);
        if (fpaf_afSeqPush(S.collected, &c, S.hMem) == nullptr) return false;
      }
    }
    ctx->rotation = chosen ? chosen : 1;
  } else {
    const MLong r = ctx->rotation;
    if (ReduceSearchSpace(S.hMem, S.collected, S.grouped[r], ctx) != MOK) return false;
    if (DataAssociationandCallback(S.block, ctx, S.grouped[r], S.scratch, S.hMem, &ctx->result, S.cb, S.user) ==
        MERR_NO_MEMORY)
      return false;
  }
  if (verifyOutputRectangle(S.hMem, S.block, ctx, S.verifySeq, S.user) != MOK) return false;
  if (ctx->lock == 2) {
    AfSeqReader rd;
    afStartReadSeq(S.setAside, &rd);
    for (MLong i = 0; i < S.setAside->total; i++) {
      FaceCandidate c;
      afReadSeqElem(&rd, &c);
      if (fpaf_afSeqPush(S.collected, &c, S.hMem) == nullptr) return false;
    }
  }
  // Harvest of the windows that remain, restricted to the current rotation's views. Faces
  // found here are verified like every other weakly supported face.
  const MLong r = ctx->rotation;
  AfSeq *mine = make_seq(sizeof(FaceCandidate), ctx->storage, S.spare, S.hMem);
  if (mine == nullptr) return false;
  AfSeqReader rd;
  afStartReadSeq(S.collected, &rd);
  for (MLong i = 0; i < S.collected->total; i++) {
    FaceCandidate c;
    afReadSeqElem(&rd, &c);
    if (c.view >= 16 * r - 1 && c.view <= 16 * r + 4 && fpaf_afSeqPush(mine, &c, S.hMem) == nullptr) return false;
  }
  if (DataAssociationandCallback(S.block, ctx, mine, S.scratch, S.hMem, &ctx->result, S.cb, S.user) == MERR_NO_MEMORY)
    return false;
  return verifyOutputRectangle(S.hMem, S.block, ctx, S.verifySeq, S.user) == MOK;
}

}  // namespace

extern "C" {

MRESULT fpaf_afHaarDetectObjects(MHandle hMem, FaceEngineHandle engine, AfMemStorage *storage,
                                 FaceDetectCallback callback, MPVoid user) {
  if (engine == nullptr || engine->ctx == nullptr || storage == nullptr) return MERR_INVALID_PARAM;
  FaceEngineContext *ctx = engine->ctx;
  Search S{hMem, ctx, engine->block, callback, user};
  ctx->trackCounter = 1;
  ctx->lock = 0;
  ctx->alternation = 0;
  const MLong mode = ctx->orientMode;
  if (mode == 4 || mode == 5 || mode == 6) ctx->rotation = mode - 2;
  else ctx->rotation = 1;
  S.spare = af_create_shared_free_list(storage, hMem);
  bool ok = S.spare != nullptr;
  auto seq = [&](AfSeq **p, MLong elem) {
    *p = make_seq(elem, storage, S.spare, hMem);
    ok = ok && *p != nullptr;
  };
  seq(&S.collected, sizeof(FaceCandidate));
  seq(&S.setAside, sizeof(FaceCandidate));
  seq(&S.verifySeq, sizeof(FaceCandidate));
  seq(&S.scratch, sizeof(FaceCandidate));
  seq(&ctx->verifiedAreas, sizeof(FaceCandidate));
  for (int r = 1; r <= 4; r++) seq(&S.grouped[r], sizeof(FaceCandidate));
  for (int v = 1; v < FD_VIEWS; v++) seq(&S.viewWork[v], sizeof(FaceCandidate));
  for (int b = 0; b < 2; b++)
    for (int r = 1; r <= 4; r++)
      // Carried positions keep their word alone: their normalisation is computed again where
      // they are tested.
      for (int v = 0; v < FD_VIEWS; v++) seq(&S.carried[b][r][v], sizeof(MDWord));
  if (ctx->tiled)
    for (int j = 0; j < 2 * FD_VIEWS; j++) {
      seq(&S.tileWindows[j], sizeof(FaceCandidate));
      seq(&S.tileCarries[j], sizeof(MDWord));
    }
  if (!ok) {
    ctx->verifiedAreas = nullptr;
    return MERR_NO_MEMORY;
  }
  for (MLong i = 0; i < ctx->maxFaces; i++) engine->block->outFlags[i] = 0;
  // Companion scale of the two-scale regime.
  const double c = ctx->companion > 0 ? ctx->companion / 1.2 : ctx->pyrScale;
  ctx->companion = c / 1.2 / 1.2;

  ok = pyramid(S) && after_pyramid(S);
  ctx->verifiedAreas = nullptr;  // lives in the storage, released by the caller
  return ok ? MOK : MERR_NO_MEMORY;
}

}  // extern "C"
