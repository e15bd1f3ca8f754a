// Loading of the feature base's cascade tables, the stump cascades (face, nose and mouth) and the
// open-eye LUT cascade: every count and rectangle is checked against the window and the bytes that
// remain before the cascade is built, and the table must end where its counts say. The loaders
// have this source to themselves: in a build for the fuzzers it reports its comparisons as the
// library's other readers do, while the evaluation of windows (fb_haar.cpp, fb_eye_cascade.cpp)
// counts its edges alone.
#include <cstring>

#include "fb_eye.h"
#include "fb_haar.h"
#include "fd_cascade.h"

namespace {

// A stump table read by byte offsets: take() moves past n bytes where that many remain.
struct In {
  const MByte *p;
  int64_t size, pos = 0;
  bool take(int64_t n) {
    if (size - pos < n) return false;
    pos += n;
    return true;
  }
  MDWord u8(int64_t at) const { return p[at]; }
  MDWord u32(int64_t at) const {
    MDWord v;
    std::memcpy(&v, p + at, 4);
    return v;
  }
  MInt64 i64(int64_t at) const {
    MInt64 v;
    std::memcpy(&v, p + at, 8);
    return v;
  }
};

// A stump classifier's fixed head: its two 64-bit leaves, left and right, threshold, tilt and
// rectangle count.
constexpr int64_t kClassifierHead = 8 + 8 + 1 + 1 + 4 + 1 + 1;

// The bytes of an eye cascade's feature record: kind 5, the checker, has three rectangle words.
inline MLong feature_bytes(MLong kind) { return kind == 5 ? 212 : 208; }

// The eye cascade's window scales, largest first, each 1/1.15 of the one before.
void scale_ladder(MLong n, double *s) {
  double top = 1.520875;
  for (MLong i = 1; i < n; i++) top *= 1.15;
  s[0] = top;
  for (MLong k = 1; k < n; k++) s[k] = s[k - 1] * 0.8695652173913044;
}

}  // namespace

extern "C" {

MRESULT zmjb_LoadHidCascade(MHandle hMem, const MByte *table, MLong tableBytes, FbHaarCascade **out) {
  if (out == nullptr) return MERR_INVALID_PARAM;
  *out = nullptr;
  if (table == nullptr || tableBytes < 7) return MERR_INVALID_PARAM;
  In in{table, tableBytes};
  in.take(7);  // the size word describes the 32-bit layout and is not needed here
  const MLong stages = MLong(in.u8(4)), W = MLong(in.u8(5)), H = MLong(in.u8(6));
  if (stages < 1 || W < 3 || H < 3) return MERR_INVALID_PARAM;
  int64_t total = 0;
  for (MLong s = 0; s < stages; s++) {
    const int64_t at = in.pos;
    if (!in.take(12)) return MERR_INVALID_PARAM;
    const MDWord count = in.u32(at);
    if (count > 4096) return MERR_INVALID_PARAM;
    for (MDWord i = 0; i < count; i++) {
      const int64_t c = in.pos;
      if (!in.take(kClassifierHead)) return MERR_INVALID_PARAM;
      const MDWord n = in.u8(c + kClassifierHead - 1);
      if (n > 3) return MERR_INVALID_PARAM;
      if (n == 1) {
        if (!in.take(1)) return MERR_INVALID_PARAM;
      } else if (n >= 2) {
        const int64_t r = in.pos;
        if (!in.take(5 * int64_t(n))) return MERR_INVALID_PARAM;
        for (MDWord q = 0; q < n; q++) {
          const MLong x = MLong(in.u8(r + 5 * q + 1)), y = MLong(in.u8(r + 5 * q + 2));
          const MLong w = MLong(in.u8(r + 5 * q + 3)), h = MLong(in.u8(r + 5 * q + 4));
          if (w < 1 || h < 1 || x + w > W || y + h > H) return MERR_INVALID_PARAM;
        }
      }
    }
    total += count;
  }
  if (in.pos != tableBytes) return MERR_INVALID_PARAM;  // the table must end where its counts say

  const size_t head = (sizeof(FbHaarCascade) + 7) & ~size_t(7);
  const size_t stageBytes = (sizeof(FbHaarStage) * size_t(stages) + 7) & ~size_t(7);
  const size_t bytes = head + stageBytes + sizeof(FbHaarClassifier) * size_t(total);
  if (bytes > 0x3FFFFFFF) return MERR_INVALID_PARAM;
  auto *block = static_cast<MByte *>(af_alloc_zeroed(MDWord(bytes), hMem));
  if (block == nullptr) return MERR_NO_MEMORY;
  auto *c = reinterpret_cast<FbHaarCascade *>(block);
  c->signature = FB_HAAR_SIGNATURE;
  c->stageCount = c->tableStages = stages;
  c->origWidth = c->width = W;
  c->origHeight = c->height = H;
  c->scale = 1.0;
  c->boundFrom = -1;
  c->stages = reinterpret_cast<FbHaarStage *>(block + head);
  auto *cls = reinterpret_cast<FbHaarClassifier *>(block + head + stageBytes);
  In rd{table, tableBytes, 7};
  for (MLong s = 0; s < stages; s++) {
    FbHaarStage &st = c->stages[s];
    st.count = MLong(rd.u32(rd.pos));
    st.threshold = rd.i64(rd.pos + 4);
    rd.pos += 12;
    st.classifiers = cls;
    st.twoRects = 1;
    for (MLong i = 0; i < st.count; i++, cls++) {
      const int64_t at = rd.pos;
      cls->leaf[0] = rd.i64(at);
      cls->leaf[1] = rd.i64(at + 8);
      cls->left = MLong(rd.u8(at + 16));
      cls->right = MLong(rd.u8(at + 17));
      cls->threshold = MLong(rd.u32(at + 18));
      cls->tilted = MLong(rd.u8(at + 22));
      cls->nRects = MLong(rd.u8(at + 23));
      rd.pos += kClassifierHead;
      if (cls->nRects != 2) st.twoRects = 0;
      if (cls->nRects == 1) {
        cls->rect[0].x = MLong(rd.u8(rd.pos));
        rd.pos += 1;
      } else if (cls->nRects >= 2) {
        for (MLong q = 0; q < cls->nRects; q++, rd.pos += 5) {
          const MDWord wb = rd.u8(rd.pos);
          cls->rect[q] = {MLong(rd.u8(rd.pos + 1)), MLong(rd.u8(rd.pos + 2)), MLong(rd.u8(rd.pos + 3)),
                          MLong(rd.u8(rd.pos + 4)), q == 0 ? -1 : (wb == 2 ? 2 : 3)};
        }
      }
    }
  }
  *out = c;
  return MOK;
}

MRESULT JOLLYBASE_ecl_LoadLUTHidCascade(MHandle hMem, const MByte *table, MLong tableBytes, MLong nScales,
                                        EyeLutCascade **out) {
  if (out == nullptr) return MERR_INVALID_PARAM;
  *out = nullptr;
  if (table == nullptr || tableBytes < 16 || (reinterpret_cast<uintptr_t>(table) & 3) != 0 || nScales < 1 ||
      nScales > ECL_MAX_SCALES)
    return MERR_INVALID_PARAM;
  const MLong stages = fd_rd32(table + 4), W = fd_rd32(table + 8), H = fd_rd32(table + 12);
  if (stages < 1 || stages > 64 || W < 3 || H < 3 || W > 255 || H > 255) return MERR_INVALID_PARAM;
  int64_t pos = 16, total = 0;
  for (MLong s = 0; s < stages; s++) {
    if (tableBytes - pos < 52) return MERR_INVALID_PARAM;
    const MLong n = fd_rd32(table + pos);
    if (n < 0 || n > 4096) return MERR_INVALID_PARAM;
    int64_t sum = 0, bytes = 0;
    for (MLong k = 0; k < ECL_KINDS; k++) {
      const MLong c = fd_rd32(table + pos + 4 + 4 * k);
      if (c < 0 || c > n) return MERR_INVALID_PARAM;
      sum += c;
      bytes += int64_t(c) * feature_bytes(k + 1);
    }
    if (sum != n) return MERR_INVALID_PARAM;
    pos += 52;
    if (tableBytes - pos < bytes) return MERR_INVALID_PARAM;
    // Every rectangle lies inside the window.
    const MByte *f = table + pos;
    for (MLong k = 0; k < ECL_KINDS; k++)
      for (MLong i = 0; i < fd_rd32(table + pos - 48 + 4 * k); i++, f += feature_bytes(k + 1))
        for (MLong r = 0; r < (k + 1 == 5 ? 3 : 2); r++) {
          const FdTableRect rc = fd_table_rect(MDWord(fd_rd32(f + 4 * r)));
          if (rc.w < 1 || rc.h < 1 || rc.x + rc.w > W || rc.y + rc.h > H) return MERR_INVALID_PARAM;
        }
    pos += bytes;
    total += n;
  }
  if (pos != tableBytes) return MERR_INVALID_PARAM;  // the table must end where its counts say

  const size_t head = (sizeof(EyeLutCascade) + 7) & ~size_t(7);
  const size_t stageBytes = (sizeof(EclStage) * size_t(stages) + 7) & ~size_t(7);
  const size_t bytes = head + stageBytes + sizeof(EclFeature) * size_t(total);
  if (bytes > 0x3FFFFFFF) return MERR_INVALID_PARAM;
  auto *block = static_cast<MByte *>(JOLLYBASE_ecl_afAlloc(MDWord(bytes), hMem));
  if (block == nullptr) return MERR_NO_MEMORY;
  auto *c = reinterpret_cast<EyeLutCascade *>(block);
  c->stageCount = stages;
  c->nScales = nScales;
  c->W = W;
  c->H = H;
  c->boundScale = -1;
  scale_ladder(nScales, c->scale);
  double f = 1.520875;
  for (MLong i = nScales - 1; i >= 0; i--, f *= 1.15)
    c->area[i] = MInt64(MLong((W - 2) * f + 0.5)) * MLong((H - 2) * f + 0.5);
  c->stages = reinterpret_cast<EclStage *>(block + head);
  auto *feat = reinterpret_cast<EclFeature *>(block + head + stageBytes);
  pos = 16;
  for (MLong s = 0; s < stages; s++) {
    EclStage &st = c->stages[s];
    st.n = fd_rd32(table + pos);
    for (MLong k = 0; k < ECL_KINDS; k++) st.counts[k] = fd_rd32(table + pos + 4 + 4 * k);
    st.threshold = fd_wrap_add(fd_rd32(table + pos + 48), -1);
    pos += 52;
    st.features = feat;
    for (MLong k = 0; k < ECL_KINDS; k++)
      for (MLong i = 0; i < st.counts[k]; i++, feat++) {
        const MByte *p = table + pos;
        const MLong rects = k + 1 == 5 ? 3 : 2;
        feat->kind = k + 1;
        for (MLong r = 0; r < rects; r++) feat->rect[r] = MDWord(fd_rd32(p + 4 * r));
        feat->lut = reinterpret_cast<const MLong *>(p + 4 * rects);
        feat->p0 = fd_wrap_add(8192, -fd_rd32(p + 4 * rects + 4 * ECL_BINS));
        feat->scale = fd_rd32(p + 4 * rects + 4 * ECL_BINS + 4);
        pos += feature_bytes(k + 1);
      }
  }
  *out = c;
  return MOK;
}

}  // extern "C"
