// JPEG encoder: an encode of a picture that an earlier encode of mostly the same picture coded
// already. The earlier encode kept, in a record, where each MCU's coded bits start in its output
// and the DC values before it; an MCU whose pixels and DC values before it are the same codes to
// the same bits, so those are copied from the earlier output (at whatever bit they now start,
// stuffed again) and only the other MCUs go through the transform and the coder.
//
// An MCU's pixels are told unchanged only by comparing every byte of them with the earlier pixels,
// which the caller holds beside the new ones: no summary of them shorter than the bytes themselves
// can tell every change (a digest that two changes cancel in would copy a stale MCU into the file).
// Without the earlier pixels nothing is copied.
#include "cjpeg_int.h"
#include "mpbase.h"

namespace {

// Everything besides an MCU's pixels and the DC values before it that decides its coded bits.
struct ReuseKey {
  MLong width, height, layout, sampling, ncomp, restart, mode;
  int h[3], v[3], tq[3], td[3], ta[3];
  uint16_t qmul[4][64], qbias[4][64];
  JpgHuffCode dc[4][12], ac[4][256];
};

}  // namespace

// What an encode kept: for each MCU (and once more for the end of the coded bits) the bit where
// it starts in the output as stored and each component's DC value before it.
struct JpgReuseRecord {
  ReuseKey key;
  MBool complete;  // every MCU was marked and the end too
  MLong count;     // MCUs of the encode
  MLong marked;    // places marked so far
  MLong cap;       // places the arrays hold
  int64_t *pos;
  int16_t *pred;   // three a place
};

struct JpgEncReuseState {
  JpgReuseRecord *keep;
  const JpgReuseRecord *from;
  const MByte *file;
  MLong fileSize;
  const MByte *prev[3];
  bool keeping, copying;
  uintptr_t delta[3];  // the earlier pixels' address less this feed's plane, per plane
  MByte *changed;      // one flag per MCU of a row: its pixels differ from the earlier ones
  MLong changedCap;
  MLong copied;
};

namespace {

void s_Key(const JpgEncoder *e, ReuseKey *k) {
  std::memset(k, 0, sizeof(*k));
  k->width = e->width, k->height = e->height, k->layout = e->layout, k->sampling = e->sampling;
  k->ncomp = e->ncomp, k->restart = e->bw.restartInterval, k->mode = e->qualityMode;
  for (int c = 0; c < e->ncomp; ++c) {
    const JpgEncComponent &p = e->comp[c];
    k->h[c] = p.h, k->v[c] = p.v, k->tq[c] = p.tq, k->td[c] = p.td, k->ta[c] = p.ta;
  }
  std::memcpy(k->qmul, e->qmul, sizeof(k->qmul));
  std::memcpy(k->qbias, e->qbias, sizeof(k->qbias));
  std::memcpy(k->dc, e->bw.dc, sizeof(k->dc));
  std::memcpy(k->ac, e->bw.ac, sizeof(k->ac));
}

// Layouts whose pixels lie in the caller's planes (the rows of the others are converted first).
bool s_PixelLayout(int layout) { return (layout >= 0 && layout <= 4) || (layout >= 7 && layout <= 15) || layout == 21 || layout == 22; }

// Packed layouts whose components share every line and whose MCUs take the same bytes of a line
// for every component: a line's MCU is one span of bytes.
bool s_OneSpan(int layout) { return (layout >= 7 && layout <= 10) || layout == 15; }

bool s_Reserve(JpgReuseRecord *r, MLong places) {
  if (r->cap >= places) return true;
  MMemFree(nullptr, r->pos);
  MMemFree(nullptr, r->pred);
  r->cap = 0;
  r->pos = static_cast<int64_t *>(MMemAlloc(nullptr, places * static_cast<MLong>(sizeof(int64_t))));
  r->pred = static_cast<int16_t *>(MMemAlloc(nullptr, places * 3 * static_cast<MLong>(sizeof(int16_t))));
  if (!r->pos || !r->pred) {
    MMemFree(nullptr, r->pos);
    MMemFree(nullptr, r->pred);
    r->pos = nullptr, r->pred = nullptr;
    return false;
  }
  r->cap = places;
  return true;
}

// A record whose places all lie in order within the file's bytes.
bool s_PlacesFit(const JpgReuseRecord *r, MLong fileSize) {
  if (r->pos[0] < 0 || r->pos[r->count] > 8 * int64_t(fileSize)) return false;
  for (MLong i = 0; i < r->count; ++i)
    if (r->pos[i + 1] < r->pos[i]) return false;
  return true;
}

inline const MByte *s_Prev(const MByte *p, uintptr_t delta) {
  return reinterpret_cast<const MByte *>(reinterpret_cast<uintptr_t>(p) + delta);
}

// Flags each MCU not flagged yet whose bytes of lines a and b (n bytes, an MCU's `span` bytes
// after another) differ.
void s_MarkLine(const MByte *a, const MByte *b, MLong n, MLong span, MByte *changed, MLong cols) {
  for (MLong col = 0, x = 0; x < n && col < cols; ++col, x += span) {
    if (changed[col]) continue;
    const MLong end = x + span < n ? x + span : n;
    uint64_t d = 0;
    MLong i = x;
    for (; i + 8 <= end; i += 8) {
      uint64_t u, v;
      std::memcpy(&u, a + i, 8);
      std::memcpy(&v, b + i, 8);
      d |= u ^ v;
    }
    for (; i < end; ++i) d |= static_cast<uint64_t>(a[i] ^ b[i]);
    changed[col] = d != 0;
  }
}

// Calls f(line, ext, span, plane) for every line of feed row `row` that its MCUs read: the
// line's first byte, the bytes of it the MCUs read (its edge MCUs only the samples they repeat),
// each MCU's share of them (`span` bytes, one MCU after another) and the plane it lies in.
template <class F>
void s_Lines(const JpgEncoder *e, MLong row, F f) {
  if (s_OneSpan(e->layout)) {
    const JpgEncComponent *y = &e->comp[0];
    const MLong span = 8 * y->h * y->step;
    MLong ext = 0;
    for (int c = 0; c < e->ncomp; ++c) {
      const JpgEncComponent &k = e->comp[c];
      if (k.W > 0 && k.off + (k.W - 1) * k.step + 1 > ext) ext = k.off + (k.W - 1) * k.step + 1;
    }
    const MLong y0 = row * 8 * y->v, y1 = y0 + 8 * y->v < y->H ? y0 + 8 * y->v : y->H;
    for (MLong l = y0; l < y1; ++l) f(y->row - y->off + l * y->pitch, ext, span, y->plane);
    return;
  }
  for (int c = 0; c < e->ncomp; ++c) {
    const JpgEncComponent &k = e->comp[c];
    if (k.W <= 0) continue;
    // Interleaved samples of another component between this one's are read as well: a change
    // among them changes the same MCU.
    const MLong span = 8 * k.h * k.step, ext = (k.W - 1) * k.step + 1;
    const MLong y0 = row * 8 * k.v, y1 = y0 + 8 * k.v < k.H ? y0 + 8 * k.v : k.H;
    for (MLong l = y0; l < y1; ++l) f(k.row + l * k.pitch, ext, span, k.plane);
  }
}

// Flags the MCUs of feed row `row` whose pixels differ from the earlier ones: the bytes each
// reads compared line by line, a whole line first.
void s_ScanRow(JpgEncoder *e, JpgEncReuseState *s, MLong row) {
  const MLong cols = e->mcuCols;
  MByte *changed = s->changed;
  std::memset(changed, 0, static_cast<size_t>(cols));
  s_Lines(e, row, [&](const MByte *a, MLong ext, MLong span, int plane) {
    const MByte *b = s_Prev(a, s->delta[plane]);
    if (std::memcmp(a, b, static_cast<size_t>(ext)) != 0) s_MarkLine(a, b, ext, span, changed, cols);
  });
}

inline void s_SetPreds(JpgEncoder *e, const int16_t *pred) {
  for (int c = 0; c < e->ncomp; ++c) e->comp[c].pred = pred[c];
}

inline bool s_SamePreds(const JpgEncoder *e, const int16_t *pred) {
  for (int c = 0; c < e->ncomp; ++c)
    if (e->comp[c].pred != pred[c]) return false;
  return true;
}

// MCUs m .. m + n - 1 copied from the earlier output (each marked on the way while a record is
// being filled); the DC values after them are the earlier ones.
MRESULT s_Copy(JpgEncoder *e, JpgEncReuseState *s, MLong m, MLong n) {
  const JpgReuseRecord *f = s->from;
  if (!s->keeping) {
    if (const MRESULT r = JpgHufCopyBits(&e->bw, s->file, f->pos[m], f->pos[m + n])) return r;
  } else {
    for (MLong k = m; k < m + n; ++k) {
      s_SetPreds(e, f->pred + 3 * k);
      JpgEncReuseMarkSlow(e);
      if (const MRESULT r = JpgHufCopyBits(&e->bw, s->file, f->pos[k], f->pos[k + 1])) return r;
    }
  }
  s_SetPreds(e, f->pred + 3 * (m + n));
  s->copied += n;
  return AJL_OK;
}

}  // namespace

MRESULT JpgEncSetReuse(JpgEncoder *e, const AjlJpgReuse *r) {
  if (e->rowsFed > 0 || e->curRow > 0 || e->curCol > 0) return AJL_ERR_PARAM;  // the first MCU is behind
  if (r->hKeep && r->hKeep == r->hFrom) return AJL_ERR_PARAM;  // one record cannot be read and filled at once
  if (!r->hKeep && !r->hFrom) {
    JpgEncReuseFree(e);
    return AJL_OK;
  }
  if (!e->reuse) {
    e->reuse = static_cast<JpgEncReuseState *>(JpgEncAlloc(e, sizeof(JpgEncReuseState)));
    if (!e->reuse) return AJL_ERR_NOMEM;
    std::memset(e->reuse, 0, sizeof(JpgEncReuseState));
  }
  JpgEncReuseState *s = e->reuse;
  s->keep = static_cast<JpgReuseRecord *>(r->hKeep);
  s->from = static_cast<const JpgReuseRecord *>(r->hFrom);
  s->file = r->pFile;
  s->fileSize = r->lFileSize;
  for (int p = 0; p < 3; ++p) s->prev[p] = r->ppPlanes[p];
  s->keeping = s->copying = false;
  s->copied = 0;
  return AJL_OK;
}

void JpgEncReuseFeed(JpgEncoder *e, MByte *const planes[3], bool first) {
  JpgEncReuseState *s = e->reuse;
  if (!s) return;
  if (first) {
    s->keeping = s->copying = false;
    s->copied = 0;
    if (s->keep) s->keep->complete = MFalse, s->keep->marked = 0;
    const bool fits = s_PixelLayout(e->layout) && e->height >= 1 && !e->rewriteSize && !e->bw.restartInterval &&
                      !e->trans && e->mcuCols > 0 && e->mcuRows > 0;
    if (!fits) return;
    const MLong count = e->mcuCols * e->mcuRows;
    ReuseKey key;
    s_Key(e, &key);
    if (s->keep && s_Reserve(s->keep, count + 1)) {
      std::memcpy(&s->keep->key, &key, sizeof(key));  // padding and all: records are compared whole
      s->keep->count = count;
      s->keeping = true;
    }
    const JpgReuseRecord *f = s->from;
    bool copy = f && f->complete && !e->thumbSet && f->count == count && s->file &&
                std::memcmp(&f->key, &key, sizeof(key)) == 0 && s_PlacesFit(f, s->fileSize);
    // The earlier pixels for every plane, or nothing is copied.
    for (int c = 0; copy && c < e->ncomp; ++c) {
      const int p = e->comp[c].plane;
      copy = planes[p] != nullptr && s->prev[p] != nullptr;
    }
    if (copy && s->changedCap < e->mcuCols) {
      JpgEncFree(e, s->changed);
      s->changed = static_cast<MByte *>(JpgEncAlloc(e, e->mcuCols));
      s->changedCap = s->changed ? e->mcuCols : 0;
      copy = s->changed != nullptr;
    }
    s->copying = copy;
  }
  if (s->copying)
    for (int c = 0; c < e->ncomp; ++c) {
      const int p = e->comp[c].plane;
      s->delta[p] = reinterpret_cast<uintptr_t>(s->prev[p]) - reinterpret_cast<uintptr_t>(planes[p]);
    }
}

void JpgEncReuseStop(JpgEncoder *e) {
  JpgEncReuseState *s = e->reuse;
  if (!s) return;
  if (s->keep) s->keep->complete = MFalse;
  s->keeping = s->copying = false;
}

void JpgEncReuseMarkSlow(JpgEncoder *e) {
  JpgEncReuseState *s = e->reuse;
  if (!s->keeping) return;
  JpgReuseRecord *k = s->keep;
  if (k->marked > k->count) {  // more MCUs than the picture has: nothing to keep
    s->keeping = false;
    return;
  }
  k->pos[k->marked] = JpgEncBitPos(&e->bw);
  for (int c = 0; c < 3; ++c) k->pred[3 * k->marked + c] = c < e->ncomp ? e->comp[c].pred : 0;
  ++k->marked;
}

bool JpgEncReuseKeeping(const JpgEncoder *e) { return e->reuse && e->reuse->keeping; }
bool JpgEncReuseCopying(const JpgEncoder *e) { return e->reuse && e->reuse->copying; }

MRESULT JpgEncReuseRow(JpgEncoder *e, MLong row) {
  JpgEncReuseState *s = e->reuse;
  const JpgReuseRecord *f = s->from;
  const MLong cols = e->mcuCols, base = e->curRow * cols;
  s_ScanRow(e, s, row);
  for (MLong col = 0; col < cols;) {
    MLong end = col + 1;
    MRESULT r;
    if (!s->changed[col] && s_SamePreds(e, f->pred + 3 * (base + col))) {
      while (end < cols && !s->changed[end]) ++end;
      r = s_Copy(e, s, base + col, end - col);
      if (!r) e->curCol += end - col;
    } else {
      while (end < cols && s->changed[end]) ++end;
      r = JpgEncCodeMCUs(e, col, row, end - col);
    }
    if (r) return r;
    col = end;
  }
  return AJL_OK;
}

void JpgEncReuseEnd(JpgEncoder *e) {
  JpgEncReuseState *s = e->reuse;
  if (!s || !s->keeping) return;
  if (s->keep->marked == s->keep->count) {
    JpgEncReuseMarkSlow(e);
    s->keep->complete = s->keeping ? MTrue : MFalse;
  }
  s->keeping = s->copying = false;
}

MLong JpgEncReuseCopied(const JpgEncoder *e) { return e->reuse ? e->reuse->copied : 0; }

void JpgEncReuseFree(JpgEncoder *e) {
  if (!e->reuse) return;
  JpgEncFree(e, e->reuse->changed);
  JpgEncFree(e, e->reuse);
  e->reuse = nullptr;
}

extern "C" {

MRESULT ajlJpgReuseCreate(MHandle *phRecord) {
  if (!phRecord) return AJL_ERR_PARAM;
  JpgReuseRecord *r = static_cast<JpgReuseRecord *>(MMemAlloc(nullptr, sizeof(JpgReuseRecord)));
  *phRecord = r;
  if (!r) return AJL_ERR_NOMEM;
  std::memset(r, 0, sizeof(*r));
  return AJL_OK;
}

MRESULT ajlJpgReuseDestroy(MHandle hRecord) {
  if (!hRecord) return AJL_ERR_PARAM;
  JpgReuseRecord *r = static_cast<JpgReuseRecord *>(hRecord);
  MMemFree(nullptr, r->pos);
  MMemFree(nullptr, r->pred);
  MMemFree(nullptr, r);
  return AJL_OK;
}

}  // extern "C"
