// Candidate grouping, association of groups with the faces already found, their ranking into
// the candidate block, and verification of weakly supported faces with the LUT cascades on a
// 50 x 50 patch.
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "fd_engine.h"

static_assert(sizeof(FaceCandidate) == 28, "seven words per candidate");
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(FaceCandidateBlock) == 20, "count and four pointers");
static_assert(sizeof(FaceEngineRec) == 12, "three pointers");
#endif

namespace {

// A sequence's candidates copied into a pool array (freed by the owner). Like every scratch
// array of the grouping it comes from the pool's high end: the storage's blocks that the
// grouping adds meanwhile then lie below it, not above a hole it leaves.
struct CandArray {
  FaceCandidate *v = nullptr;
  MLong n = 0;
  MHandle hMem = nullptr;
  bool ok = true;
  CandArray(AfSeq *seq, MHandle h, MLong extra = 0) : hMem(h) {
    const MLong total = seq != nullptr ? seq->total : 0;
    if (total + extra <= 0) return;
    v = static_cast<FaceCandidate *>(af_alloc_scratch(MDWord(sizeof(FaceCandidate) * size_t(total + extra)), h, MFalse));
    if (v == nullptr) {
      ok = false;
      return;
    }
    AfSeqReader r;
    afStartReadSeq(seq, &r);
    for (MLong i = 0; i < total; i++) afReadSeqElem(&r, &v[i]);
    n = total;
  }
  ~CandArray() {
    if (v != nullptr) fpaf_afFree(&v, hMem);
  }
  CandArray(const CandArray &) = delete;
  CandArray &operator=(const CandArray &) = delete;
};

// Walks a sequence's candidates in order, block by block, from where it was copied.
struct SeqCursor {
  const AfSeqBlock *block = nullptr;
  const MByte *p = nullptr, *end = nullptr;
  MLong elem = 0;
  explicit SeqCursor(const AfSeq *seq) : elem(seq->elem_size) {
    if (seq->first != nullptr) enter(seq->first);
  }
  void enter(const AfSeqBlock *b) {
    block = b;
    p = b->data;
    end = b->data + int64_t(b->count) * elem;
  }
  const FaceCandidate &operator*() const { return *reinterpret_cast<const FaceCandidate *>(p); }
  // Past the last element the cursor moves on to the first block (the list is circular); it is
  // not read there.
  void next() {
    p += elem;
    if (p >= end) enter(block->next);
  }
};

MLong *alloc_longs(MLong n, MHandle hMem) {
  auto *p = static_cast<MLong *>(af_alloc_scratch(MDWord(sizeof(MLong) * size_t(n > 0 ? n : 1)), hMem, MTrue));
  return p;
}

bool push(AfSeq *seq, const FaceCandidate &c, MHandle hMem) { return fpaf_afSeqPush(seq, &c, hMem) != nullptr; }

inline bool centre_in(const FaceCandidate &c, MLong l, MLong t, MLong r, MLong b) {
  const MLong cx = c.x + (c.width >> 1), cy = c.y + (c.height >> 1);
  return cx >= l && cx <= r && cy >= t && cy <= b;
}

// The view of a window of rotation r, the frontal screener's (16 r) and a frontal group's (16 r - 1)
// counted as one.
inline MLong view_of(MLong code, MLong r) { return code == 16 * r - 1 ? 16 * r : code; }

// Whether a code (16 x rotation + view) is of a turned view.
inline bool turned_code(MLong code) {
  const MLong o = code - 16 * ((code + 1) >> 4);
  return o == FD_VIEW_YAW60 || o == FD_VIEW_YAWN60;
}

// When turned faces yield, a turned group and a group of another view are never one cluster nor
// contain each other: both go to verification, where the other view's face is kept.
inline bool apart(const FaceEngineContext *ctx, const FaceCandidate &a, const FaceCandidate &b) {
  return ctx->turnedYield && turned_code(a.view) != turned_code(b.view);
}

MLong root_of(MLong *parent, MLong i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

inline int64_t overlap(const FaceCandidate &a, const FaceCandidate &b) {
  const MLong l = a.x > b.x ? a.x : b.x, t = a.y > b.y ? a.y : b.y;
  const MLong r = (a.x + a.width < b.x + b.width) ? a.x + a.width : b.x + b.width;
  const MLong d = (a.y + a.height < b.y + b.height) ? a.y + a.height : b.y + b.height;
  if (r <= l || d <= t) return 0;
  return int64_t(r - l) * (d - t);
}

bool same_cluster(const FaceCandidate &a, const FaceCandidate &b) {
  const int64_t aa = int64_t(a.width) * a.height, ab = int64_t(b.width) * b.height;
  if (aa <= 0 || ab <= 0) return false;
  const int64_t big = aa > ab ? aa : ab, small = aa > ab ? ab : aa;
  if (big / small >= 5) return false;
  const int64_t o5 = 5 * overlap(a, b);
  return o5 > 3 * aa || o5 > 3 * ab;
}

// Strictly inside and less than a quarter of the other's area.
bool contained(const FaceCandidate &in, const FaceCandidate &out) {
  const bool inside = in.x > out.x && in.y > out.y && in.x + in.width < out.x + out.width &&
                      in.y + in.height < out.y + out.height;
  return inside && 4 * int64_t(in.width) * in.height < int64_t(out.width) * out.height;
}

void call_back(FaceCandidateBlock *block, FaceEngineContext *ctx, FaceDetectResult *result, FaceDetectCallback cb,
               MPVoid user) {
  if (cb == nullptr || result == nullptr) return;
  fpaf_afFDExpSmooth(result, block, ctx);
  // During the search the factor to the caller's image is the zoom factor of the call.
  const float f = ctx->zoomFactor;
  for (MLong i = 0; i < result->lFaceNum; i++) {
    MRECT &r = result->pRects[i];
    r.left = MLong(float(r.left) * f);
    r.top = MLong(float(r.top) * f);
    r.right = MLong(float(r.right) * f);
    r.bottom = MLong(float(r.bottom) * f);
  }
  cb(result, user);
}

}  // namespace

extern "C" {

MLong fd_live_faces(const FaceCandidateBlock *block) {
  MLong n = 0;
  for (MLong i = 0; i < block->count; i++) n += block->outFlags[i] != 0;
  return n;
}

MLong fd_wider_than_photo(MLong ww, MLong wh, MLong x, MLong y, MLong side, MLong rotation) {
  const bool left = x < 0, right = x + side > ww, top = y < 0, bottom = y + side > wh;
  if ((left && right) || (top && bottom)) return 1;
  // The crown's edge: the top for an upright face, the left for one a quarter turn clockwise
  // (rotation 2), the right for one a quarter turn back (3), the bottom upside down.
  const bool crown = rotation == 2 ? left : rotation == 3 ? right : rotation == 4 ? bottom : top;
  const bool beside = rotation == 2 || rotation == 3 ? top || bottom : left || right;
  return crown && beside ? 1 : 0;
}

MLong fd_faces_side_by_side(const FaceCandidateBlock *block, const MRECT *box, MLong rotation) {
  const MLong bw = box->right + 1 - box->left;
  const bool acrossX = rotation != 2 && rotation != 3;
  for (MLong i = 0; i < block->count; i++) {
    for (MLong j = i + 1; j < block->count; j++) {
      const MRECT *f[2] = {&block->rects[i], &block->rects[j]};
      if (block->outFlags[i] == 0 || block->outFlags[j] == 0) continue;
      MLong cx[2], cy[2], w[2];
      bool fit = true;
      for (int k = 0; k < 2; k++) {
        cx[k] = f[k]->left + f[k]->right;  // twice the centre
        cy[k] = f[k]->top + f[k]->bottom;
        w[k] = f[k]->right + 1 - f[k]->left;
        fit = fit && 2 * w[k] < bw && cx[k] >= 2 * box->left && cx[k] <= 2 * box->right && cy[k] >= 2 * box->top &&
              cy[k] <= 2 * box->bottom;
      }
      if (!fit) continue;
      const MLong wmax = w[0] > w[1] ? w[0] : w[1];
      const MLong across = acrossX ? cx[1] - cx[0] : cy[1] - cy[0];
      const MLong along = acrossX ? cy[1] - cy[0] : cx[1] - cx[0];
      // Apart across the face's axis by a face's width or more, level along it within half of one.
      if ((across < 0 ? -across : across) >= 2 * wmax && (along < 0 ? -along : along) <= wmax) return 1;
    }
  }
  return 0;
}

void fd_report_faces(FaceCandidateBlock *block, FaceEngineContext *ctx, FaceDetectResult *result,
                     FaceDetectCallback cb, MPVoid user) {
  call_back(block, ctx, result, cb, user);
}

MLong fd_is_equal(const void *pa, const void *pb, void *) {
  const auto *a = static_cast<const FaceCandidate *>(pa);
  const auto *b = static_cast<const FaceCandidate *>(pb);
  const MLong L = a->width > b->width ? a->width : b->width;
  const MLong S = a->width > b->width ? b->width : a->width;
  const MLong ax = a->x + (a->width >> 1), ay = a->y + (a->width >> 1);
  const MLong bx = b->x + (b->width >> 1), by = b->y + (b->width >> 1);
  const MLong dx = ax > bx ? ax - bx : bx - ax, dy = ay > by ? ay - by : by - ay;
  return dx <= (L >> 2) && dy <= (L >> 2) && L < ((3 * S) >> 1);
}

void fd_clear_mask(FaceEngineContext *ctx, MLong left, MLong top, MLong right, MLong bottom) {
  const MLong mw = ctx->workWidth / 2, mh = ctx->workHeight / 2;
  const MLong pitch = (ctx->maskSide + 3) & ~3;
  MLong l = left >> 1, t = top >> 1, r = right >> 1, b = bottom >> 1;
  if (l < 0) l = 0;
  if (t < 0) t = 0;
  if (r >= mw) r = mw - 1;
  if (b >= mh) b = mh - 1;
  for (MLong y = t; y <= b; y++)
    if (r >= l) std::memset(ctx->mask + int64_t(y) * pitch + l, 0, size_t(r - l + 1));
}

void fd_link_windows_pairwise(const AfSeq *candidates, MLong *parent, const FaceEngineContext *ctx) {
  const MLong r = ctx->rotation, lo = 16 * r - 1, hi = 16 * r + 4, n = candidates->total;
  if (n == 0) return;
  SeqCursor ci(candidates);
  for (MLong i = 0; i < n; i++, ci.next()) {
    const FaceCandidate &a = *ci;
    if (a.view < lo || a.view > hi) continue;
    SeqCursor cj = ci;
    cj.next();
    for (MLong j = i + 1; j < n; j++, cj.next()) {
      const FaceCandidate &b = *cj;
      if (b.view < lo || b.view > hi || !fd_is_equal(&a, &b, nullptr)) continue;
      if (ctx->groupByView && view_of(a.view, r) != view_of(b.view, r)) continue;
      const MLong ra = root_of(parent, i), rb = root_of(parent, j);
      if (ra != rb) parent[rb] = ra;
    }
  }
}

MLong fd_link_windows_sorted(const AfSeq *candidates, MLong *parent, const FaceEngineContext *ctx) {
  uint64_t key[FD_LINK_SORTED_CAP];
  return fd_link_windows_sorted_in(candidates, parent, ctx, key, FD_LINK_SORTED_CAP);
}

MLong fd_link_windows_sorted_in(const AfSeq *candidates, MLong *parent, const FaceEngineContext *ctx, uint64_t *key,
                                MLong cap) {
  const MLong r = ctx->rotation, lo = 16 * r - 1, hi = 16 * r + 4, n = candidates->total;
  if (n == 0) return 1;
  if (n > 0xFFFFFF || key == nullptr) return 0;
  // One word a window: centre x (the sort key), centre y, width, view class and index, each
  // field checked to fit before it is packed.
  MLong m = 0, widest = 0;
  SeqCursor ci(candidates);
  for (MLong i = 0; i < n; i++, ci.next()) {
    const FaceCandidate &a = *ci;
    if (a.view < lo || a.view > hi) continue;
    const MLong w = a.width, cx = a.x + (w >> 1), cy = a.y + (w >> 1);
    if (m == cap || w < 0 || w > 4095 || cx < -2048 || cx > 2047 || cy < -2048 || cy > 2047) return 0;
    const MLong cls = ctx->groupByView ? view_of(a.view, r) - lo : 0;
    key[m++] = uint64_t(cx + 2048) << 52 | uint64_t(cy + 2048) << 40 | uint64_t(w) << 28 | uint64_t(cls) << 24 |
               uint64_t(i);
    if (w > widest) widest = w;
  }
  std::sort(key, key + m);
  // Two windows are the same face only when their centres lie within a quarter of the wider one's
  // width: no window further right than a quarter of the widest width pairs with this one. Nor
  // one further right than a quarter of the widest width that can pair with this one's: the wider
  // of two that pair lies below 3/2 of the narrower, so below (3 aw) >> 1 at most.
  const MLong reach = widest >> 2;
  for (MLong k = 0; k < m; k++) {
    const uint64_t a = key[k];
    const MLong ax = MLong(a >> 52) - 2048, ay = MLong((a >> 40) & 4095) - 2048, aw = MLong((a >> 28) & 4095);
    const MLong own = (((3 * aw) >> 1) - 1) >> 2, near = own < reach ? own : reach;
    for (MLong j = k + 1; j < m; j++) {
      const uint64_t b = key[j];
      const MLong bx = MLong(b >> 52) - 2048;
      if (bx - ax > near) break;
      if (((a ^ b) >> 24 & 15) != 0) continue;  // another view
      const MLong by = MLong((b >> 40) & 4095) - 2048, bw = MLong((b >> 28) & 4095);
      const MLong L = aw > bw ? aw : bw, S = aw > bw ? bw : aw;
      const MLong dy = ay > by ? ay - by : by - ay;
      if (bx - ax > (L >> 2) || dy > (L >> 2) || L >= ((3 * S) >> 1)) continue;
      const MLong ra = root_of(parent, MLong(a & 0xFFFFFF)), rb = root_of(parent, MLong(b & 0xFFFFFF));
      if (ra != rb) parent[rb] = ra;
    }
  }
  return 1;
}

MRESULT ReduceSearchSpace(MHandle hMem, AfSeq *candidates, AfSeq *grouped, FaceEngineContext *ctx) {
  if (candidates == nullptr || grouped == nullptr) return MERR_INVALID_PARAM;
  if (candidates->total == 0) return MOK;
  const MLong r = ctx->rotation, lo = 16 * r - 1, hi = 16 * r + 4;
  // The candidates are read where they lie; those that stay are written to a second sequence
  // beside them, which then takes the first one's place (no copy of them all is made).
  const MLong n = candidates->total;
  MLong *parent = alloc_longs(n, hMem);
  MLong *label = alloc_longs(n, hMem);
  if (parent == nullptr || label == nullptr) {
    fpaf_afFree(&parent, hMem);
    fpaf_afFree(&label, hMem);
    return MERR_NO_MEMORY;
  }
  for (MLong i = 0; i < n; i++) parent[i] = i;
  // The classes are the same whichever pairs are linked first. More windows than the sorted form's
  // own room (a fine search of a whole photo gathers thousands) take room of the pool for their
  // words: the pairwise form's time grows with their square.
  MLong linked = 0;
  if (n <= FD_LINK_SORTED_CAP) {
    linked = fd_link_windows_sorted(candidates, parent, ctx);
  } else {
    auto *key = static_cast<uint64_t *>(af_alloc_scratch(MDWord(sizeof(uint64_t) * size_t(n)), hMem, MTrue));
    linked = fd_link_windows_sorted_in(candidates, parent, ctx, key, n);
    fpaf_afFree(&key, hMem);
  }
  if (!linked) fd_link_windows_pairwise(candidates, parent, ctx);
  const SeqCursor start(candidates);
  SeqCursor ci = start;
  AfSharedSeq keptRecord;
  af_seq_init_like(&keptRecord, candidates);
  AfSeq *kept = &keptRecord.seq;
  bool ok = true;
  // Classes in the order of their first member. A class's root counts its members, so that the
  // walk over them ends at the last one; a class done is marked -1.
  for (MLong i = 0; i < n; i++) label[i] = 0;
  ci = start;
  for (MLong i = 0; i < n; i++, ci.next()) {
    const FaceCandidate &a = *ci;
    if (a.view >= lo && a.view <= hi) label[root_of(parent, i)]++;
  }
  ci = start;
  for (MLong i = 0; i < n && ok; i++, ci.next()) {
    const FaceCandidate &a = *ci;
    if (a.view < lo || a.view > hi) continue;
    const MLong root = root_of(parent, i);
    if (label[root] < 0) continue;  // class done
    MLong left = label[root];
    label[root] = -1;
    MLong count = 0, best = 0, code = 0;
    int64_t sx = 0, sy = 0, sw = 0;
    bool frontal = false;
    FaceCandidate single{};
    SeqCursor cj = ci;
    for (MLong j = i; j < n && left > 0; j++, cj.next()) {
      const FaceCandidate &b = *cj;
      if (b.view < lo || b.view > hi || root_of(parent, j) != root) continue;
      left--;
      if (count == 0 || b.score > best) best = b.score;
      count++;
      sx += b.x;
      sy += b.y;
      sw += b.width;
      if (b.view == 16 * r || b.view == 16 * r - 1) frontal = true;
      code = b.view;
      single = b;
    }
    if (count == 1) {
      single.height = single.width;
      ok = push(kept, single, hMem);
    } else {
      FaceCandidate g{};
      g.score = best;
      g.view = frontal ? 16 * r - 1 : code;
      g.x = MLong((count + 2 * sx) / (2 * count));
      g.y = MLong((count + 2 * sy) / (2 * count));
      g.width = g.height = MLong((count + 2 * sw) / (2 * count));
      g.neighbours = count;
      ok = push(grouped, g, hMem);
    }
  }
  ci = start;
  for (MLong i = 0; i < n && ok; i++, ci.next()) {
    const FaceCandidate &a = *ci;
    if (a.view < lo || a.view > hi) ok = push(kept, a, hMem);
  }
  // On failure too the candidates are what was kept (as when they were rebuilt in place).
  af_seq_take_over(candidates, kept);
  fpaf_afFree(&parent, hMem);
  fpaf_afFree(&label, hMem);
  return ok ? MOK : MERR_NO_MEMORY;
}

MRESULT DataAssociationandCallback(FaceCandidateBlock *block, FaceEngineContext *ctx, AfSeq *grouped, AfSeq *scratch,
                                   MHandle hMem, FaceDetectResult *result, FaceDetectCallback callback, MPVoid user) {
  if (grouped == nullptr || grouped->total == 0) return MOK;
  const MLong r = ctx->rotation;
  CandArray g(grouped, hMem);
  if (!g.ok) return MERR_NO_MEMORY;
  const MLong n = g.n;
  MLong *mark = alloc_longs(n, hMem);
  if (mark == nullptr) return MERR_NO_MEMORY;  // reported: the grouped candidates stay as they were
  bool changed = false;

  // Step 2: match the groups with the faces already in the block.
  for (MLong f = 0; f < block->count; f++) {
    MRECT rc = block->rects[f];
    const MLong w = rc.right + 1 - rc.left;
    if (block->verified[f]) {
      const MLong e = w / 20;
      if (r == 2) rc.right += e;
      else if (r == 3) rc.left += e;
      else if (r == 1) rc.bottom += e;
      for (MLong i = 0; i < n; i++)
        if (centre_in(g.v[i], rc.left, rc.top, rc.right, rc.bottom)) mark[i] = 1;
      continue;
    }
    MLong bestI = -1, bestW = 0;
    const double w2 = double(w) * w;
    for (MLong i = 0; i < n; i++) {
      if (mark[i] != 0 || !centre_in(g.v[i], rc.left, rc.top, rc.right, rc.bottom) || w <= 0) continue;
      const double c2 = double(g.v[i].width) * g.v[i].width;
      const double d = c2 / w2 - 1.0;
      const MLong ws = MLong(double(g.v[i].score) * (1.0 - d * d / 5.0));
      if (ws > 0 && (bestI < 0 || ws > bestW)) {
        bestI = i;
        bestW = ws;
      }
    }
    if (bestI < 0) continue;
    FaceCandidate c = g.v[bestI];
    const double c2 = double(c.width) * c.width;
    if (c2 > 2 * w2 || w2 > 2 * c2) {
      const MLong cx = c.x + (c.width >> 1), cy = c.y + (c.height >> 1);
      c.x = cx - (w >> 1);
      c.y = cy - (w >> 1);
      c.width = c.height = w;
      if (!ctx->frameEveryLevel) {
        if (c.x + c.width > ctx->workWidth) c.x = ctx->workWidth - c.width;
        if (c.y + c.height > ctx->workHeight) c.y = ctx->workHeight - c.height;
        if (c.x < 0) c.x = 0;
        if (c.y < 0) c.y = 0;
      }
    }
    block->rects[f] = {c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
    block->outFlags[f] = 1;
    changed = true;
    MLong l = c.x, t = c.y, rr = c.x + c.width, b = c.y + c.height;
    const MLong e = c.width / 3;
    if (r == 2) rr += e;
    else if (r == 3) {
      l -= e;
      rr += e;
    } else if (r == 1)
      b += e;
    for (MLong i = 0; i < n; i++)
      if (mark[i] == 0 && centre_in(g.v[i], l, t, rr, b)) mark[i] = 1;
  }

  // Step 3: the free candidates.
  fpaf_afClearSeq(grouped);
  if (scratch != nullptr) fpaf_afClearSeq(scratch);
  MLong m = 0;
  for (MLong i = 0; i < n; i++)
    if (mark[i] == 0) g.v[m++] = g.v[i];
  MRESULT res = MOK;
  if (fd_live_faces(block) >= ctx->maxFaces) {
    for (MLong i = 0; i < m && res == MOK; i++)
      if (!push(grouped, g.v[i], hMem)) res = MERR_NO_MEMORY;
    fpaf_afFree(&mark, hMem);
    if (changed) call_back(block, ctx, result, callback, user);
    return res == MOK ? 1 : res;
  }
  if (scratch != nullptr)
    for (MLong i = 0; i < m; i++) push(scratch, g.v[i], hMem);  // kept for inspection; the work is on the array

  // Step 4: merge overlapping candidates into clusters; keep the best supported member.
  for (MLong i = 0; i < m; i++) mark[i] = i;
  for (MLong i = 0; i < m; i++)
    for (MLong j = i + 1; j < m; j++)
      if (same_cluster(g.v[i], g.v[j]) && !apart(ctx, g.v[i], g.v[j])) {
        const MLong a = root_of(mark, i), b = root_of(mark, j);
        if (a != b) mark[b > a ? b : a] = a < b ? a : b;
      }
  MLong kept = 0;
  for (MLong i = 0; i < m; i++) {
    if (root_of(mark, i) != i) continue;
    MLong k = i;
    for (MLong j = i + 1; j < m; j++) {
      if (root_of(mark, j) != i) continue;
      const FaceCandidate &c = g.v[j], &cur = g.v[k];
      if (c.neighbours > cur.neighbours)
        k = j;
      else if (c.neighbours == cur.neighbours) {
        if (r == 1 && c.width <= 24)
          k = j;
        else if (c.score > cur.score)
          k = j;
      }
    }
    g.v[kept] = g.v[k];
    kept++;
    // Later roots refer to indexes at or after i, which the compaction has not reached yet.
  }
  // Step 5: containment.
  MLong *drop = mark;  // reuse: the labels are no longer needed
  for (MLong i = 0; i < kept; i++) drop[i] = 0;
  for (MLong i = 0; i < kept; i++)
    for (MLong j = 0; j < kept; j++)
      if (i != j && contained(g.v[i], g.v[j]) && !apart(ctx, g.v[i], g.v[j])) {
        drop[i] = 1;
        break;
      }
  MLong live = 0;
  for (MLong i = 0; i < kept; i++)
    if (!drop[i]) g.v[live++] = g.v[i];
  // Steps 6 and 7: eligibility and output by priority.
  for (MLong i = 0; i < live; i++) drop[i] = (r == 1 || g.v[i].neighbours >= 2) ? 2 : 0;
  const MLong halfW = ctx->workWidth / 2, halfH = ctx->workHeight / 2;
  while (fd_live_faces(block) < ctx->maxFaces) {
    MLong pick = -1;
    int64_t key = 0;
    for (MLong i = 0; i < live; i++) {
      if (drop[i] != 2) continue;
      const FaceCandidate &c = g.v[i];
      int64_t k;
      if (ctx->priority == 1) {
        const MLong dx = c.x + (c.width >> 1) - halfW, dy = c.y + (c.height >> 1) - halfH;
        k = -(int64_t(dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy));
      } else if (ctx->priority == 2) {
        k = c.width;
      } else {
        k = c.score;
      }
      if (pick < 0 || k > key) {
        pick = i;
        key = k;
      }
    }
    if (pick < 0) break;
    const FaceCandidate &c = g.v[pick];
    // A slot that verification emptied is taken again: rejected windows do not use up room.
    MLong s = 0;
    while (s < block->count && !(block->outFlags[s] == 0 && block->verified[s] != 0)) s++;
    if (s == block->count) {
      if (block->count >= ctx->maxFaces + 30) break;
      block->count++;
    }
    block->rects[s] = {c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
    block->outFlags[s] = 1;
    block->views[s] = c.view;
    block->verified[s] = 0;
    if (c.neighbours > ctx->trustedGroup) {
      block->verified[s] = 1;
      fd_clear_mask(ctx, c.x, c.y, c.x + c.width - 1, c.y + c.height - 1);
    }
    drop[pick] = 1;
    changed = true;
  }
  // Step 8: what was not output waits for later levels.
  for (MLong i = 0; i < live && res == MOK; i++)
    if (drop[i] != 1 && !push(grouped, g.v[i], hMem)) res = MERR_NO_MEMORY;
  if (scratch != nullptr) fpaf_afClearSeq(scratch);
  fpaf_afFree(&mark, hMem);
  if (changed) call_back(block, ctx, result, callback, user);
  if (res != MOK) return res;
  return fd_live_faces(block) >= ctx->maxFaces ? 1 : MOK;
}

MLong FDGroupSeqElement(MHandle, AfSeq *seq, FaceEngineContext *ctx, FaceCandidate *merged) {
  if (seq == nullptr || seq->total < 1) return 0;
  auto *newest = static_cast<FaceCandidate *>(fpaf_afGetSeqElem(seq, seq->total - 1, nullptr));
  FaceCandidate *match = nullptr;
  for (MLong i = seq->total - 2; i >= 0; i--) {
    auto *e = static_cast<FaceCandidate *>(fpaf_afGetSeqElem(seq, i, nullptr));
    if (fd_is_equal(newest, e, nullptr)) {
      match = e;
      break;
    }
  }
  if (match == nullptr || match->height == 0) {
    newest->height = ctx->trackCounter++;
    return 0;
  }
  newest->height = match->height;
  if (match->height == -1) return 0;
  newest->height = match->height = -1;
  if (merged != nullptr) {
    merged->score = newest->score > match->score ? newest->score : match->score;
    merged->view = match->view;
    merged->x = (newest->x + match->x + 1) >> 1;
    merged->y = (newest->y + match->y + 1) >> 1;
    merged->width = merged->height = (newest->width + match->width + 1) >> 1;
    merged->neighbours = 2;
  }
  return 1;
}

}  // extern "C"

namespace {

// The verification windows of one patch that pass a LUT cascade.
struct PatchVote {
  bool accepted = false;  // two windows agreed
  bool failed = false;    // a push failed
  FaceCandidate merged{};
  int64_t sumX = 0, sumY = 0, sumW = 0, sumN = 0;
  MLong best = -1;        // the highest confidence of a window that passed (-1: none)
};

// Runs cascade c at search rotation rot over the windows of the patch the context holds (zoomed by
// k / 1024 around (cx, cy), turned by (cos14, sin14) / 16384 when turned), pairing them as they
// pass; every window is tried when all is set, else up to the first agreeing pair.
void vote_on_patch(MHandle hMem, FaceEngineContext *ctx, AfSeq *work, LutHaarCascade *c, MLong rot, MLong code,
                   MLong k, MLong cx, MLong cy, bool turned, MLong cos14, MLong sin14, bool all, PatchVote *v) {
  static const double kScales[5] = {1.44, 1.728, 1.2, 2.0736, 1.0};
  static const MLong kIndex[5] = {2, 1, 3, 0, 4};
  fpaf_afIntegral_smallrect(ctx->patchImg, ctx->patchSum, ctx->patchSq);
  ctx->trackCounter = 1;
  fpaf_afClearSeq(work);
  for (int si = 0; si < 5 && (all || !v->accepted) && !v->failed; si++) {
    const MLong w = MLong(kScales[si] * 20 + 0.5);
    if (afSetImagesForHaarClassifierCascade(c, 0, kScales[si]) != MOK) continue;
    const MLong lo = 26 - (w >> 1) - (w >> 2) > 0 ? 26 - (w >> 1) - (w >> 2) : 0;
    const MLong hiA = 25 - (w >> 1) + (w >> 2), hiB = 50 - w;
    const MLong hi = hiA < hiB ? hiA : hiB;
    const MLong step = kIndex[si] <= 1 ? 1536 : 1024;
    // The windows of a row are evaluated together (the row kernel in use), then taken in order.
    const LutHaarRowFn runRow = afRunLUTHaarRowKernel();
    MByte need[64];
    MLong result[64], confidence[64];
    const MLong span = hi - lo;
    for (MLong vy = lo << 10; (vy >> 10) < hi && (all || !v->accepted) && !v->failed; vy += step) {
      if (span > 0 && span <= 64) {
        std::memset(need, 0, size_t(span));
        for (MLong vx = lo << 10; (vx >> 10) < hi; vx += step) need[(vx >> 10) - lo] = 1;
        runRow(c, lo, vy >> 10, span, need, rot, kIndex[si], result, confidence);
      }
      for (MLong vx = lo << 10; (vx >> 10) < hi && (all || !v->accepted) && !v->failed; vx += step) {
        const MLong wx = vx >> 10, wy = vy >> 10;
        MLong conf = 0;
        MLong r;
        if (span <= 64) {
          r = result[wx - lo];
          conf = confidence[wx - lo];
        } else {
          r = afRunLUTHaarClassifierCascade(c, wx, wy, rot, kIndex[si], &conf);
        }
        if (r <= 0) continue;
        if (ctx->verifySink != nullptr) {
          MLong view = 0;
          while (view < FD_VIEWS && ctx->lut[view] != c) view++;
          const FdVerifyWindow seen = {ctx->patch, ctx->patchImg->widthStep, wx, wy, w, rot, view, conf};
          ctx->verifySink(ctx->verifySinkUser, FD_VERIFY_WINDOW, &seen);
        }
        FaceCandidate cand{};
        cand.score = conf;
        cand.view = code;
        cand.width = MLong((int64_t(w) * k + 512) >> 10);
        if (!turned) {
          cand.x = cx + MLong((int64_t(wx - 25) * k + 512) >> 10);
          cand.y = cy + MLong((int64_t(wy - 25) * k + 512) >> 10);
        } else {
          // The window's centre, in 1/2 patch pixel from the patch's centre, turned back onto the
          // working image.
          const int64_t dx = int64_t(2 * wx + w - 50) * k, dy = int64_t(2 * wy + w - 50) * k;
          const int64_t ox = (cos14 * dx - sin14 * dy) >> 25, oy = (sin14 * dx + cos14 * dy) >> 25;
          cand.x = cx + MLong(ox) - (cand.width >> 1);
          cand.y = cy + MLong(oy) - (cand.width >> 1);
        }
        // With framed levels a face may reach past the photo's edge: it is cut at the output.
        if (!ctx->frameEveryLevel) {
          if (cand.x < 0) cand.x = 0;
          if (cand.y < 0) cand.y = 0;
          if (cand.x + cand.width > ctx->workWidth) cand.width = ctx->workWidth - cand.x;
          if (cand.y + cand.width > ctx->workHeight) cand.width = ctx->workHeight - cand.y;
        }
        cand.height = 0;
        cand.neighbours = 1;
        if (cand.width < 1) continue;
        if (!push(work, cand, hMem)) {
          v->failed = true;
          break;
        }
        v->sumX += cand.x;
        v->sumY += cand.y;
        v->sumW += cand.width;
        v->sumN++;
        if (conf > v->best) v->best = conf;
        FaceCandidate pair;
        if (FDGroupSeqElement(hMem, work, ctx, &pair) == 1 && !v->accepted) {
          v->accepted = true;
          v->merged = pair;
        }
      }
    }
  }
  fpaf_afClearSeq(work);
}

// Two face rectangles (inclusive) of which either one's centre lies inside the other.
bool same_face(const MRECT &a, const MRECT &b) {
  auto inside = [](const MRECT &r, MLong x2, MLong y2) {
    return x2 >= 2 * r.left && x2 <= 2 * r.right && y2 >= 2 * r.top && y2 <= 2 * r.bottom;
  };
  return inside(a, b.left + b.right, b.top + b.bottom) || inside(b, a.left + a.right, a.top + a.bottom);
}

// The 50 x 50 verification patch about working-image point (cx, cy) at SCALE working pixels a
// patch pixel, from the grey working image, or zoomed from the input where the engine holds none.
void zoom_patch(FaceEngineContext *ctx, float scale, MLong cx, MLong cy) {
  if (ctx->grey != nullptr)
    ZoomFDYUV420Y_bilinear_rect(ctx->patch, ctx->patchImg->widthStep, ctx->grey, ctx->pitch, ctx->workWidth,
                                ctx->workHeight, 50, 50, scale, cx, cy);
  else
    fd_grey_source_patch(&ctx->zoom.source, ctx->patch, ctx->patchImg->widthStep, 50, 50, scale, cx, cy);
}
// The same patch turned (fd_zoom_turned_patch) at k / 1024 working pixels a patch pixel.
void zoom_turned_patch(FaceEngineContext *ctx, MLong k, MLong cos14, MLong sin14, MLong cx, MLong cy) {
  if (ctx->grey != nullptr)
    fd_zoom_turned_patch(ctx->patch, ctx->patchImg->widthStep, ctx->grey, ctx->pitch, ctx->workWidth,
                         ctx->workHeight, 50, 50, k, cos14, sin14, cx, cy);
  else
    fd_grey_source_turned_patch(&ctx->zoom.source, ctx->patch, ctx->patchImg->widthStep, 50, 50, k, cos14, sin14, cx,
                                cy);
}

// Cosine and sine (1/16384) of the turn that brings a face of the rolled view (or its mirror)
// upright on the verification patch.
constexpr MLong kCos30 = 14189, kSin30 = 8192;

// For a frontal face accepted on its patch completed from its other half: false when the patch as
// the photo gives it holds fewer than need windows and the frontal cascade a quarter turn either
// way passes at least fillCrossWindows windows on it (the completion then made the face: it
// mirrored about a line that is no middle of the face the other rotation sees). Leaves the plain
// patch in the context; a failed push marks v failed.
bool completion_holds_alone(MHandle hMem, FaceEngineContext *ctx, AfSeq *work, LutHaarCascade *c, MLong rot,
                            MLong code, MLong k, double a, MLong cx, MLong cy, MLong need, PatchVote *v) {
  zoom_patch(ctx, float(a), cx, cy);
  PatchVote plain;
  vote_on_patch(hMem, ctx, work, c, rot, code, k, cx, cy, false, 0, 0, true, &plain);
  if (plain.failed) v->failed = true;
  if (plain.failed || plain.sumN >= need) return true;
  // Rotations 1 and 4 (0 and 180 degrees) lie a quarter turn from 2 and 3 (90 and 270).
  const bool level = rot == 1 || rot == 4;
  const MLong across[2] = {level ? 2 : 1, level ? 3 : 4};
  for (MLong q : across) {
    PatchVote other;
    vote_on_patch(hMem, ctx, work, ctx->lut[0], q, 16 * q - 1, k, cx, cy, false, 0, 0, true, &other);
    if (other.failed) {
      v->failed = true;
      return true;
    }
    if (other.sumN >= ctx->fillCrossWindows) return false;
  }
  return true;
}

// For a rolled face whose patch turned upright passed the frontal check with the windows of u: the
// frontal cascade's vote on a patch turned the same way, centred on those windows and sized by
// their mean width, holds at least rolledRecentreHold windows. Leaves that patch in the context and
// that vote in again.
bool rolled_holds_recentred(MHandle hMem, FaceEngineContext *ctx, AfSeq *work, MLong rot, MLong code, MLong sin14,
                            const PatchVote &u, PatchVote *again) {
  if (u.sumN <= 0) return false;
  const MLong mw = MLong(u.sumW / u.sumN);
  if (mw <= 0) return false;
  double ra = double(mw) / double(ctx->verifySpan);
  MLong rk = 1024;
  if (ra >= 1.0) rk = MLong(ra * 1024);
  const MLong rcx = MLong(u.sumX / u.sumN) + (mw >> 1), rcy = MLong(u.sumY / u.sumN) + (mw >> 1);
  zoom_turned_patch(ctx, rk, kCos30, sin14, rcx, rcy);
  vote_on_patch(hMem, ctx, work, ctx->lut[0], rot, code, rk, rcx, rcy, true, kCos30, sin14, true, again);
  return !again->failed && again->sumN >= ctx->rolledRecentreHold;
}

// Mirrors the 50 x 50 patch in place across its middle: its columns for a face upright or upside
// down, its rows (acrossRows) for a face lying on its side.
void mirror_patch(MByte *p, MLong pitch, bool acrossRows) {
  if (acrossRows) {
    for (int y = 0; y < 25; y++)
      for (int x = 0; x < 50; x++) std::swap(p[y * pitch + x], p[(49 - y) * pitch + x]);
  } else {
    for (int y = 0; y < 50; y++)
      for (int x = 0; x < 25; x++) std::swap(p[y * pitch + x], p[y * pitch + 49 - x]);
  }
}

// Per 1024 of the mask cells in the middle three fifths (across and down) of the working-image
// square (x, y, side) that passed the skin test before faces closed the mask; -1 when none of
// those cells lies in the photo.
MLong inner_skin_share(const FaceEngineContext *ctx, MLong x, MLong y, MLong side) {
  const MLong mw = ctx->workWidth / 2, mh = ctx->workHeight / 2;
  const MLong pitch = (ctx->maskSide + 3) & ~3;
  const MLong cut = side / 5;
  MLong l = (x + cut) >> 1, t = (y + cut) >> 1, r = (x + side - cut - 1) >> 1, b = (y + side - cut - 1) >> 1;
  if (l < 0) l = 0;
  if (t < 0) t = 0;
  if (r >= mw) r = mw - 1;
  if (b >= mh) b = mh - 1;
  if (r < l || b < t) return -1;
  int64_t on = 0;
  for (MLong j = t; j <= b; j++)
    for (MLong i = l; i <= r; i++) on += ctx->skin[int64_t(j) * pitch + i] != 0;
  return MLong(on * 1024 / (int64_t(r - l + 1) * (b - t + 1)));
}

}  // namespace

extern "C" {

void fd_verify_window_upright(const FdVerifyWindow *w, MByte *out) {
  const MLong S = w->side;
  for (MLong v = 0; v < S; v++)
    for (MLong u = 0; u < S; u++) {
      MLong px = w->x + u, py = w->y + v;
      if (w->rotation == 2) {
        px = w->x + v;
        py = w->y + S - 1 - u;
      } else if (w->rotation == 3) {
        px = w->x + S - 1 - v;
        py = w->y + u;
      } else if (w->rotation == 4) {
        px = w->x + S - 1 - u;
        py = w->y + S - 1 - v;
      }
      out[v * S + u] = w->patch[py * w->pitch + px];
    }
}

MRESULT verifyOutputRectangle(MHandle hMem, FaceCandidateBlock *block, FaceEngineContext *ctx, AfSeq *work, MPVoid) {
  if (work == nullptr) return MERR_INVALID_PARAM;
  for (MLong f = 0; f < block->count; f++) {
    if (block->outFlags[f] == 0 || block->verified[f] != 0) continue;
    if (ctx->verifySink != nullptr) ctx->verifySink(ctx->verifySinkUser, FD_VERIFY_BEGIN, nullptr);
    const MLong code = block->views[f];
    const MLong rot = (code + 1) >> 4;
    const MLong o = code - 16 * rot;
    LutHaarCascade *c = (o >= 1 && o <= 4) ? ctx->lut[o] : ctx->lut[0];
    if (c == nullptr || rot < 1 || rot > 4) c = nullptr;
    const MRECT rc = block->rects[f];
    // The turned LUT tables (converted from a profile cascade) frame a face larger than the
    // turned screener does: their candidates are zoomed to fewer patch pixels.
    const bool turned = o == FD_VIEW_YAW60 || o == FD_VIEW_YAWN60;
    const bool rolled = o == FD_VIEW_ROLL30 || o == FD_VIEW_ROLLN30;
    double a = double(rc.right + 1 - rc.left) / double(turned ? ctx->turnedVerifySpan : ctx->verifySpan);
    MLong k;
    if (a < 1.0) {
      a = 1.0;
      k = 1024;
    } else {
      k = MLong(a * 1024);
    }
    const MLong cx = (rc.left + rc.right + 1) >> 1, cy = (rc.top + rc.bottom + 1) >> 1;
    // Rolled and turned views pass far more background than the frontal one: their faces may need
    // more windows, so every window of the patch is tried and counted.
    const MLong need = rolled ? ctx->rolledVerifyWindows : turned ? ctx->turnedVerifyWindows : ctx->frontalVerifyWindows;
    const bool all = ctx->sizeByAllWindows != 0 || need > 2;
    // A rolled face may be checked (1) or verified alone (2) by the frontal LUT cascade on its
    // patch turned upright.
    const MLong upright = rolled && ctx->lut[0] != nullptr ? ctx->rolledUprightCheck : 0;
    PatchVote v;
    if (c != nullptr && upright != 2) {
      zoom_patch(ctx, float(a), cx, cy);
      // A frontal face is symmetric about its middle: where the photo's edge cuts it, the part
      // beyond the edge is taken from the other half (across the columns when the face is upright
      // or upside down, across the rows when it lies on its side).
      MLong completed = 0;
      if (ctx->edgeSymmetricFill && !rolled && !turned)
        completed = fd_patch_fill_symmetric(ctx->patch, ctx->patchImg->widthStep, ctx->workWidth, ctx->workHeight,
                                            50, 50, float(a), cx, cy, rot == 2 || rot == 3 ? 1 : 0);
      vote_on_patch(hMem, ctx, work, c, rot, code, k, cx, cy, false, 0, 0, all, &v);
      if (v.accepted && v.sumN < need) v.accepted = false;
      if (v.accepted && !v.failed && completed > 0 && ctx->fillCrossWindows > 0 && ctx->lut[0] != nullptr &&
          !completion_holds_alone(hMem, ctx, work, c, rot, code, k, a, cx, cy, need, &v))
        v.accepted = false;
    }
    if (c != nullptr && upright != 0 && !v.failed && (upright == 2 || v.accepted)) {
      const MLong sin14 = o == FD_VIEW_ROLL30 ? kSin30 : -kSin30;
      zoom_turned_patch(ctx, k, kCos30, sin14, cx, cy);
      // A rolled face found a quarter or half turn round may be asked for more frontal windows
      // there: the three turned rotations are searched on every photo and pass three times the
      // upright one's background, while a rolled face that is one holds many frontal windows.
      const MLong needUp = rot != 1 && ctx->turnRolledUprightWindows > 0 ? ctx->turnRolledUprightWindows
                                                                         : ctx->frontalVerifyWindows;
      PatchVote u;
      vote_on_patch(hMem, ctx, work, ctx->lut[0], rot, code, k, cx, cy, true, kCos30, sin14,
                    ctx->sizeByAllWindows != 0 || needUp > 2, &u);
      bool pass = u.accepted && !u.failed && u.sumN >= needUp &&
                  (ctx->rolledUprightMargin == 0 || u.best >= ctx->rolledUprightMargin);
      PatchVote again;
      if (pass && ctx->rolledRecentreHold > 0 && !rolled_holds_recentred(hMem, ctx, work, rot, code, sin14, u, &again))
        pass = false;
      // Checked: the rolled table's windows frame the face, or with rolledFrameUpright the frontal
      // ones on the patch turned upright (the recentred vote's when it has windows, and an agreeing
      // pair when the face is not sized by all of them); verified alone: the frontal ones do.
      if (upright == 2)
        v = u;
      else if (ctx->rolledFrameUpright != 0 && pass)
        v = again.sumN > 0 && (again.accepted || ctx->sizeByAllWindows != 0) ? again : u;
      v.accepted = pass;
      v.failed = u.failed;
    }
    bool accepted = v.accepted && !v.failed;
    FaceCandidate merged = v.merged;
    MLong best = v.best;  // a frontal face's clearest window over its votes
    // The patch the face's last vote ran on: its zoom and centre.
    double lastA = a;
    MLong lastK = k, lastCx = cx, lastCy = cy;
    if (accepted && ctx->sizeByAllWindows != 0 && v.sumN > 0) {
      merged.x = MLong(v.sumX / v.sumN);
      merged.y = MLong(v.sumY / v.sumN);
      merged.width = MLong(v.sumW / v.sumN);
      // A frontal face is voted on again, on a patch centred on the windows that passed: the
      // box then follows the face rather than the group the search happened to form around it.
      for (MLong r = 0; r < ctx->verifyRecentre && !rolled && !turned && merged.width > 0; r++) {
        double ra = double(merged.width) / double(ctx->verifySpan);
        MLong rk = 1024;
        if (ra < 1.0) ra = 1.0; else rk = MLong(ra * 1024);
        const MLong rcx = merged.x + (merged.width >> 1), rcy = merged.y + (merged.width >> 1);
        zoom_patch(ctx, float(ra), rcx, rcy);
        if (ctx->edgeSymmetricFill)
          fd_patch_fill_symmetric(ctx->patch, ctx->patchImg->widthStep, ctx->workWidth, ctx->workHeight, 50, 50,
                                  float(ra), rcx, rcy, rot == 2 || rot == 3 ? 1 : 0);
        PatchVote again;
        vote_on_patch(hMem, ctx, work, c, rot, code, rk, rcx, rcy, false, 0, 0, true, &again);
        lastA = ra;
        lastK = rk;
        lastCx = rcx;
        lastCy = rcy;
        const MLong hold = rot != 1 && ctx->turnRecentreHold > 0 ? ctx->turnRecentreHold : ctx->verifyRecentreHold;
        if (hold > 0 && (again.failed || again.sumN < hold)) {
          accepted = false;
          break;
        }
        if (again.best > best) best = again.best;
        if (again.failed || again.sumN < need || again.sumN == 0) break;
        merged.x = MLong(again.sumX / again.sumN);
        merged.y = MLong(again.sumY / again.sumN);
        merged.width = MLong(again.sumW / again.sumN);
      }
    }
    if (accepted && !rolled && !turned && ctx->frontalVerifyMargin > 0 && best < ctx->frontalVerifyMargin)
      accepted = false;
    // A face is near symmetric: its last patch mirrored across the face's middle passes about as
    // many windows as the patch itself, while background that passed narrowly mostly loses them.
    if (accepted && !rolled && !turned && c != nullptr && ctx->frontalMirrorHold > 0 &&
        (ctx->frontalMirrorBelow == 0 || best < ctx->frontalMirrorBelow)) {
      const bool acrossRows = rot == 2 || rot == 3;
      zoom_patch(ctx, float(lastA), lastCx, lastCy);
      if (ctx->edgeSymmetricFill)
        fd_patch_fill_symmetric(ctx->patch, ctx->patchImg->widthStep, ctx->workWidth, ctx->workHeight, 50, 50,
                                float(lastA), lastCx, lastCy, acrossRows ? 1 : 0);
      mirror_patch(ctx->patch, ctx->patchImg->widthStep, acrossRows);
      PatchVote mirrored;
      vote_on_patch(hMem, ctx, work, c, rot, code, lastK, lastCx, lastCy, false, 0, 0, true, &mirrored);
      if (mirrored.failed || mirrored.sumN < ctx->frontalMirrorHold) accepted = false;
    }
    // A face is skin in its middle: on a photo whose chroma spreads, clothing, pipes and text of
    // another colour that passed the cascades are not.
    if (accepted && !rolled && !turned && ctx->skin != nullptr && ctx->frontalSkinShare > 0 &&
        ctx->chromaSpread >= ctx->frontalSkinSpread && (ctx->frontalSkinBelow == 0 || best < ctx->frontalSkinBelow)) {
      const MLong share = inner_skin_share(ctx, merged.x, merged.y, merged.width);
      if (share >= 0 && share < ctx->frontalSkinShare) accepted = false;
    }
    // A frontal face wider than the photo may be two faces side by side, hair above them, read as
    // the eyes of one face: the first search notes the first such face (its box and rotation) for
    // the whole-image call, whose second search drops such faces.
    if (accepted && !rolled && !turned && ctx->wideFaceRecheck != 0 &&
        fd_wider_than_photo(ctx->workWidth, ctx->workHeight, merged.x, merged.y, merged.width, rot)) {
      if (ctx->wideDrop != 0) {
        accepted = false;
      } else if (ctx->wideSeen == 0) {
        ctx->wideSeen = 1;
        ctx->wideBox = {merged.x, merged.y, merged.x + merged.width - 1, merged.y + merged.width - 1};
        ctx->wideRotation = rot;
      }
    }
    MRECT out = {};
    if (accepted) {
      const MLong side = 2 * (merged.width >> 1);
      out = {merged.x, merged.y, merged.x + side, merged.y + side};
      if (!ctx->frameEveryLevel) {
        if (out.right >= ctx->workWidth) out.right = ctx->workWidth - 1;
        if (out.bottom >= ctx->workHeight) out.bottom = ctx->workHeight - 1;
      }
      // Two groups output in one round may both verify on the same face (neither was a face of
      // the block when the other was matched): the later one is the same face again, not a new one.
      // A turned face verified there first gives way to a frontal or rolled one when turned faces
      // yield.
      for (MLong g = 0; g < block->count && accepted; g++) {
        if (g == f || block->outFlags[g] == 0 || block->verified[g] == 0 || !same_face(out, block->rects[g]))
          continue;
        if (ctx->turnedYield && !turned && turned_code(block->views[g])) {
          block->outFlags[g] = 0;
          block->rects[g] = {0, 0, 0, 0};
        } else {
          accepted = false;
        }
      }
    }
    if (accepted && !(turned && ctx->turnedYield)) {
      fd_clear_mask(ctx, merged.x, merged.y, merged.x + merged.width - 1, merged.y + merged.width - 1);
    }
    if (ctx->verifySink != nullptr)
      ctx->verifySink(ctx->verifySinkUser, accepted ? FD_VERIFY_KEPT : FD_VERIFY_DROPPED, nullptr);
    if (accepted) {
      block->rects[f] = out;
    } else {
      block->outFlags[f] = 0;
      block->rects[f] = {0, 0, 0, 0};
    }
    block->verified[f] = 1;
  }
  return MOK;
}

}  // extern "C"
