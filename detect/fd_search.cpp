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
};

// Every sequence of the search gives its cleared blocks to one list of the storage and grows from
// it: the collected windows, the carried positions of each rotation and view and the working
// sequences fill and empty at different times, and each would otherwise keep the blocks of its
// own largest moment.
AfSeq *make_seq(MLong elem, AfMemStorage *st, AfSeqBlock **spare, MHandle hMem) {
  return af_create_shared_seq(elem, st, spare, hMem);
}

void update_max_face_factor(FaceEngineContext *ctx, const FaceCandidateBlock *b) {
  // A part search keeps looking for the small faces beside a large one.
  if (ctx->keepSmallFaces) return;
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

// Copies the level (lw0 x lh0 in levels[1]) into levels[0] with a frame of replicated pixels.
void frame_level(FaceEngineContext *ctx, MLong lw0, MLong lh0) {
  const MLong P = ctx->pitch;
  const MByte *src = ctx->levels[1].imageData;
  MByte *dst = ctx->levels[0].imageData;
  const MLong W = lw0 + 2 * kFrame, H = lh0 + 2 * kFrame;
  for (MLong y = 0; y < H; y++) {
    MLong sy = y - kFrame;
    sy = sy < 0 ? 0 : (sy >= lh0 ? lh0 - 1 : sy);
    const MByte *r = src + int64_t(sy) * P;
    MByte *d = dst + int64_t(y) * P;
    for (MLong x = 0; x < W; x++) {
      MLong sx = x - kFrame;
      sx = sx < 0 ? 0 : (sx >= lw0 ? lw0 - 1 : sx);
      // Corner blocks: the row and the column border both end in the corner pixel.
      d[x] = r[sx];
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
  z.level = S.framed ? ctx->levels[1].imageData : ctx->levels[0].imageData;
  z.levelPitch = ctx->pitch;
  z.levelWidth = lw0;
  z.levelHeight = lh0;
  z.levelScale = S.s;
  if (ZoomFDAndToGray_YUV422(&z, 0) != MOK) return false;
  if (S.framed) frame_level(ctx, lw0, lh0);
  S.lw = lw0 + room;
  S.lh = lh0 + room;
  ctx->levelW = S.lw;
  ctx->levelH = S.lh;
  ctx->framed = S.framed;
  iafIntegralImage_8u16u_32s_C1R_Sparse_32shift(ctx->levels[0].imageData, ctx->pitch,
                                                reinterpret_cast<MWord *>(ctx->sum16->imageData),
                                                ctx->sum16->widthStep,
                                                reinterpret_cast<MDWord *>(ctx->sq32->imageData),
                                                ctx->sq32->widthStep, S.lw, S.lh);
  AfImage integral = *ctx->sum16;
  integral.width = S.lw + 1;
  integral.height = S.lh + 1;
  AfImage lv[4];
  AfImage *lp[4];
  for (int l = 0; l < 4; l++) {
    lv[l] = ctx->levels[l];
    lv[l].width = S.lw;
    lv[l].height = S.lh;
    lp[l] = &lv[l];
  }
  if (fpaf_BuildBoxMeanLevels(lp, &integral) != MOK) return false;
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

bool in_verified(const Search &S, MDWord word) {
  const AfSeq *areas = S.ctx->verifiedAreas;
  if (areas->total == 0) return false;
  const MLong x = MLong(word & 511) + 10, y = MLong(word >> 9) + 10;
  for (MLong i = 0; i < areas->total; i++) {
    const auto *a = static_cast<const FaceCandidate *>(fpaf_afGetSeqElem(areas, i, nullptr));
    if (x > a->x && x < a->x + a->width && y > a->y && y < a->y + a->height) return true;
  }
  return false;
}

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

// Pushes the candidate of a window that passed, in working-image pixels.
bool push_window(Search &S, MDWord word, MLong view, MLong conf) {
  FaceEngineContext *ctx = S.ctx;
  MLong x = MLong(word & 511), y = MLong(word >> 9);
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
    return fpaf_afSeqPush(view == 0 ? S.collected : S.viewWork[view], &c, S.hMem) != nullptr;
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
  return fpaf_afSeqPush(view == 0 ? S.collected : S.viewWork[view], &c, S.hMem) != nullptr;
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
    const double last = ctx->companion * 1.2;
    if (S.s - last <= 1e-9 * S.s && last - S.s <= 1e-9 * S.s) {
      const MLong mode = ctx->orientMode;
      if (mode >= 3 && mode <= 7)
        ctx->alternation ^= 1;
      else if (rot == passes || S.grouped[rot]->total != 0)
        ctx->alternation ^= 1;
    }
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
    if (ctx->mostScale > 0 && S.s > ctx->mostScale) {
      // A level above a part search's largest face size is passed over as a level without a
      // window that passed: the last level of the single-scale regime still hands the turn over.
      const double last = ctx->companion * 1.2;
      if (S.s > ctx->companion && S.s - last <= 1e-9 * S.s && last - S.s <= 1e-9 * S.s) ctx->alternation ^= 1;
    } else if (prepare_level(S)) {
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
        if (!run_pass(S, rot, passes)) return false;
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
