// Loading of the detection cascades' model tables, sparse and LUT Haar: every count, rectangle and
// sample is checked against the window and the bytes that remain before the cascade is built, and
// the table must end where its counts say. The loaders have this source to themselves: in a build
// for the fuzzers it reports its comparisons as the library's other readers do, while the
// evaluation of windows (fd_sparse.cpp, fd_luthaar.cpp), which the tests run millions of times,
// counts its edges alone.
#include <cstring>

#include "fd_cascade.h"

// Checks and loads the two kinds of cascade model table, sparse and LUT Haar, from a caller's
// buffer in two passes. The first pass walks every stage header and record, checking counts,
// samples and rectangles against the window and the bytes that remain. The walk must end exactly
// at tableBytes. The second pass allocates one zeroed block for the cascade header, the stage
// array and the working arrays, then fills it with pointers into the table itself, so the table
// must outlive the cascade. With a parent of the same layout, the parent's per-feature data is
// shared rather than read, and the child table leaves it out.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "model tables are read in place as little-endian words");

namespace {

// Samples per feature of a sparse stage's four groups, in table order.
constexpr MLong kGroup[4] = {2, 4, 6, 8};

}  // namespace

extern "C" {

// Table layout: words 1 to 3 give stages, W and H, and word 0 is not read. Each stage has a
// 24-byte header (n, threshold, four group counts) and its samples packed two per word. Without a
// parent, these are followed by n 8-byte parameter pairs and then n LUTs of FD_LUT_BINS 16-bit
// entries.
MRESULT fpaf_LoadLUTHidSparseCascade(MHandle hMem, const SparseCascade *parent, const MByte *table, MLong tableBytes,
                                     MLong nScales, SparseCascade **out) {
  if (out == nullptr) return MERR_INVALID_PARAM;
  *out = nullptr;
  // Samples, params and LUTs are used in place through word pointers, so the table must be 4-byte
  // aligned.
  if (table == nullptr || tableBytes < 16 || (reinterpret_cast<uintptr_t>(table) & 3) != 0 || nScales < 1 ||
      nScales > FD_MAX_SCALES)
    return MERR_INVALID_PARAM;
  const MLong stages = fd_rd32(table + 4), W = fd_rd32(table + 8), H = fd_rd32(table + 12);
  // W and H must be equal; since H equals W, the sample bound checks below need only W for both.
  if (stages < 1 || stages > FD_MAX_STAGES || W != H || W < 4 || W > 32) return MERR_INVALID_PARAM;
  if (parent != nullptr && (parent->tableStages != stages || parent->W != W || parent->H != H))
    return MERR_INVALID_PARAM;

  // First pass: check every count and sample against the bytes that remain.
  int64_t pos = 16, totalSamples = 0;
  for (MLong s = 0; s < stages; s++) {
    if (tableBytes - pos < 24) return MERR_INVALID_PARAM;
    const MByte *h = table + pos;
    // c[0..3] count the features of 2, 4, 6 and 8 samples, and together they must add up to n.
    const MLong n = fd_rd32(h), c[4] = {fd_rd32(h + 8), fd_rd32(h + 12), fd_rd32(h + 16), fd_rd32(h + 20)};
    if (n < 0 || n > FD_MAX_STAGE_FEATURES) return MERR_INVALID_PARAM;
    int64_t sum = 0, samples = 0;
    for (int g = 0; g < 4; g++) {
      if (c[g] < 0 || c[g] > n) return MERR_INVALID_PARAM;
      sum += c[g];
      // For example, c = {1, 2, 0, 0} with n = 3 gives 1*2 + 2*4 = 10 samples, which is 5 words or
      // 20 bytes. Every group size is even, so samples / 2 below is exact.
      samples += int64_t(c[g]) * kGroup[g];
    }
    if (sum != n) return MERR_INVALID_PARAM;
    if (parent != nullptr) {
      const SparseStage &ps = parent->stages[s];
      if (ps.n != n || ps.c2 != c[0] || ps.c4 != c[1] || ps.c6 != c[2] || ps.c8 != c[3]) return MERR_INVALID_PARAM;
    }
    pos += 24;
    const int64_t words = samples / 2;
    if (tableBytes - pos < words * 4) return MERR_INVALID_PARAM;
    const MDWord *sw = reinterpret_cast<const MDWord *>(table + pos);
    for (int64_t k = 0; k < samples; k++) {
      const FdSparseSample smp = fd_sparse_sample(sw, MLong(k));
      // A sample at level l covers a square of side 2^l (at most 8), and that square must lie
      // inside the window.
      if (smp.l > 3 || smp.x + (1 << smp.l) > W || smp.y + (1 << smp.l) > H) return MERR_INVALID_PARAM;
    }
    pos += words * 4;
    if (parent == nullptr) {
      // Computed in 64 bits so a large n cannot overflow before the comparison with the remaining
      // bytes.
      const int64_t extra = int64_t(n) * (8 + FD_LUT_BINS * 2);
      if (tableBytes - pos < extra) return MERR_INVALID_PARAM;
      pos += extra;
    }
    totalSamples += samples;
  }
  if (pos != tableBytes) return MERR_INVALID_PARAM;  // the table must end where its counts say

  // Rounding up to 8 keeps the stage array and the offsets that follow it 8-byte aligned.
  const size_t head = (sizeof(SparseCascade) + 7) & ~size_t(7);
  const size_t stageBytes = (sizeof(SparseStage) * size_t(stages) + 7) & ~size_t(7);
  // Each sample gets four 4-byte offset slots, one for each of the st.offsets[0..3] arrays.
  const size_t total = head + stageBytes + size_t(totalSamples) * 4 * 4;
  // The cap keeps the size within the MDWord that af_alloc_zeroed takes.
  if (total > 0x3FFFFFFF) return MERR_INVALID_PARAM;
  auto *block = static_cast<MByte *>(af_alloc_zeroed(static_cast<MDWord>(total), hMem));
  if (block == nullptr) return MERR_NO_MEMORY;
  auto *c = reinterpret_cast<SparseCascade *>(block);
  c->stageCount = c->tableStages = stages;
  c->nScales = nScales;
  c->W = W;
  c->H = H;
  double f = 1.0;
  // Scale i multiplies the inner side W - 2 by 1.2^i, and its area is stored from the end. With W
  // = H = 24 and three scales: area[2] = 22*22 = 484, area[1] = 26*26 = 676, area[0] = 32*32 =
  // 1024.
  for (MLong i = 0; i < nScales; i++, f *= 1.2) {
    const MLong a = MLong((W - 2) * f + 0.5), b = MLong((H - 2) * f + 0.5);
    c->area[nScales - 1 - i] = a * b;
  }
  c->stages = reinterpret_cast<SparseStage *>(block + head);
  auto *offsets = reinterpret_cast<MDWord *>(block + head + stageBytes);
  // The second pass rereads the headers without checks, since the first pass has already proved
  // every count and size.
  pos = 16;
  for (MLong s = 0; s < stages; s++) {
    SparseStage &st = c->stages[s];
    const MByte *h = table + pos;
    st.n = fd_rd32(h);
    st.threshold = fd_rd32(h + 4);
    st.c2 = fd_rd32(h + 8), st.c4 = fd_rd32(h + 12), st.c6 = fd_rd32(h + 16), st.c8 = fd_rd32(h + 20);
    const MLong samples = st.c2 * 2 + st.c4 * 4 + st.c6 * 6 + st.c8 * 8;
    pos += 24;
    st.samples = reinterpret_cast<const MDWord *>(table + pos);
    pos += int64_t(samples / 2) * 4;
    if (parent == nullptr) {
      st.params = reinterpret_cast<const MLong *>(table + pos);
      st.luts = reinterpret_cast<const MShort *>(table + pos + int64_t(st.n) * 8);
      pos += int64_t(st.n) * (8 + FD_LUT_BINS * 2);
    } else {
      st.params = parent->stages[s].params;
      st.luts = parent->stages[s].luts;
    }
    // The four offset arrays of a stage are consecutive runs of `samples` words carved from the
    // block, and they are left zeroed here.
    for (int r = 0; r < 4; r++) {
      st.offsets[r] = offsets;
      offsets += samples;
    }
  }
  *out = c;
  return MOK;
}

// Each stage has a 52-byte header: n, the FD_HAAR_KINDS counts from offset 4, and the threshold at
// offset 48. It is followed by the records of each kind in turn, then LUT group A (kinds 0 and 4),
// then group B (all other kinds). Group B is left out when a parent is given.
MRESULT fpaf_LoadLUTHidCascade(MHandle hMem, const LutHaarCascade *parent, const MByte *table, MLong tableBytes,
                               MLong nScales, LutHaarCascade **out) {
  if (out == nullptr) return MERR_INVALID_PARAM;
  *out = nullptr;
  if (table == nullptr || tableBytes < 16 || (reinterpret_cast<uintptr_t>(table) & 3) != 0 || nScales < 1 ||
      nScales > FD_MAX_SCALES)
    return MERR_INVALID_PARAM;
  const MLong stages = fd_rd32(table + 4), W = fd_rd32(table + 8), H = fd_rd32(table + 12);
  if (stages < 1 || stages > FD_MAX_STAGES || W != H || W < 4 || W > 255) return MERR_INVALID_PARAM;
  // Only W is compared with the parent, because H equals W on both sides.
  if (parent != nullptr && (parent->stageCount != stages || parent->W != W)) return MERR_INVALID_PARAM;

  int64_t pos = 16, features = 0, rects = 0;
  for (MLong s = 0; s < stages; s++) {
    if (tableBytes - pos < 52) return MERR_INVALID_PARAM;
    const MByte *h = table + pos;
    const MLong n = fd_rd32(h);
    if (n < 0 || n > FD_MAX_STAGE_FEATURES) return MERR_INVALID_PARAM;
    int64_t sum = 0, recBytes = 0, stageRects = 0;
    MLong counts[FD_HAAR_KINDS];
    for (int kind = 0; kind < FD_HAAR_KINDS; kind++) {
      counts[kind] = fd_rd32(h + 4 + 4 * kind);
      if (counts[kind] < 0 || counts[kind] > n) return MERR_INVALID_PARAM;
      sum += counts[kind];
      recBytes += int64_t(counts[kind]) * fd_lut_record_bytes(kind);
      stageRects += int64_t(counts[kind]) * fd_haar_rect_count(kind);
    }
    if (sum != n) return MERR_INVALID_PARAM;
    if (parent != nullptr) {
      const LutHaarStage &ps = parent->stages[s];
      // The kind counts are compared as a whole array, so a parent with the same n but a different
      // split is rejected.
      if (ps.n != n || std::memcmp(ps.counts, counts, sizeof(counts)) != 0) return MERR_INVALID_PARAM;
    }
    pos += 52;
    if (tableBytes - pos < recBytes) return MERR_INVALID_PARAM;
    // Every rectangle lies inside the window and is not empty.
    const MByte *rec = table + pos;
    for (int kind = 0; kind < FD_HAAR_KINDS; kind++)
      for (MLong i = 0; i < counts[kind]; i++, rec += fd_lut_record_bytes(kind))
        for (MLong w = 0; w < (kind == 4 ? 3 : 2); w++) {
          const FdTableRect b = fd_table_rect(MDWord(fd_rd32(rec + 4 * w)));
          if (b.w < 1 || b.h < 1 || b.x + b.w > W || b.y + b.h > H) return MERR_INVALID_PARAM;
        }
    pos += recBytes;
    const int64_t lutA = int64_t(counts[0] + counts[4]) * FD_LUT_BINS * 2;
    const int64_t lutB = int64_t(n - counts[0] - counts[4]) * FD_LUT_BINS * 2;
    // A child table carries only group A and takes group B from its parent.
    const int64_t lutBytes = parent != nullptr ? lutA : lutA + lutB;
    if (tableBytes - pos < lutBytes) return MERR_INVALID_PARAM;
    pos += lutBytes;
    features += n;
    rects += stageRects;
  }
  if (pos != tableBytes) return MERR_INVALID_PARAM;  // the table must end where its counts say

  const size_t head = (sizeof(LutHaarCascade) + 7) & ~size_t(7);
  const size_t stageBytes = (sizeof(LutHaarStage) * size_t(stages) + 7) & ~size_t(7);
  const size_t paramBytes = size_t(features) * 2 * sizeof(MLong);
  // Every stage has one rectangle array for each of four rotations and each scale.
  const size_t rectBytes = size_t(rects) * 4 * size_t(nScales) * sizeof(LutHaarRect);
  const size_t total = head + stageBytes + paramBytes + rectBytes;
  if (total > 0x3FFFFFFF) return MERR_INVALID_PARAM;
  auto *block = static_cast<MByte *>(af_alloc_zeroed(static_cast<MDWord>(total), hMem));
  if (block == nullptr) return MERR_NO_MEMORY;
  auto *c = reinterpret_cast<LutHaarCascade *>(block);
  c->stageCount = stages;
  c->nScales = nScales;
  c->W = W;
  c->H = H;
  double f = 1.0;
  for (MLong i = 0; i < nScales; i++, f *= 1.2) {
    // A single side is enough, because W equals H.
    const MLong a = MLong((W - 2) * f + 0.5);
    c->area[nScales - 1 - i] = a * a;
  }
  c->stages = reinterpret_cast<LutHaarStage *>(block + head);
  auto *params = reinterpret_cast<MLong *>(block + head + stageBytes);
  auto *rectArea = reinterpret_cast<LutHaarRect *>(block + head + stageBytes + paramBytes);
  pos = 16;
  for (MLong s = 0; s < stages; s++) {
    LutHaarStage &st = c->stages[s];
    const MByte *h = table + pos;
    st.n = fd_rd32(h);
    MLong stageRects = 0, recBytes = 0;
    for (int kind = 0; kind < FD_HAAR_KINDS; kind++) {
      st.counts[kind] = fd_rd32(h + 4 + 4 * kind);
      stageRects += st.counts[kind] * fd_haar_rect_count(kind);
      recBytes += st.counts[kind] * fd_lut_record_bytes(kind);
    }
    st.threshold = fd_rd32(h + 48);
    pos += 52;
    st.records = table + pos;
    st.params = params;
    const MByte *rec = st.records;
    for (int kind = 0; kind < FD_HAAR_KINDS; kind++)
      for (MLong i = 0; i < st.counts[kind]; i++, rec += fd_lut_record_bytes(kind), params += 2) {
        const MLong off = kind == 4 ? 12 : 8;
        // The first parameter is 8192 minus the record's first word after the rectangles, combined
        // by fd_wrap_add; the second is that record's following word.
        params[0] = fd_wrap_add(8192, -fd_rd32(rec + off));
        params[1] = fd_rd32(rec + off + 4);
      }
    pos += recBytes;
    const MLong groupA = st.counts[0] + st.counts[4];
    st.lutA = reinterpret_cast<const MShort *>(table + pos);
    pos += int64_t(groupA) * FD_LUT_BINS * 2;
    if (parent == nullptr) {
      st.lutB = reinterpret_cast<const MShort *>(table + pos);
      pos += int64_t(st.n - groupA) * FD_LUT_BINS * 2;
    } else {
      st.lutB = parent->stages[s].lutB;
    }
    // Each rectangle array is stageRects long, and all of them are left zeroed in the block.
    c->rectsPerStage[s] = stageRects;
    for (int rot = 0; rot < 4; rot++)
      for (MLong j = 0; j < nScales; j++) {
        st.rects[rot][j] = rectArea;
        rectArea += stageRects;
      }
  }
  *out = c;
  return MOK;
}

}  // extern "C"
