// The stages' shared machinery: building a stage context from the compiled-in model, its release,
// the stage frame and grey search image of a search, and the sampling of the level images. Every
// stage reads its tables from the model blob handed to its create (its first table is the bins).
#include "gvs_stage.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "gvs_image_kernels.h"
#include "gvs_model.h"
#include "mpbase.h"

LutListRT *GvsBuildList(MByte **at, MLong count, MLong pw, MLong ph, GvsTableCursor *c) {
  LutListRT *list = makeLutListRT_buff(*at, count, kGvsBinsPerWeak, pw, ph);
  *at += gvs_lut_list_bytes(count, kGvsBinsPerWeak);
  for (MLong i = 0; i < count; ++i) {
    WeakLUTRT *w = list->weaks[i];
    std::memset(&w->haar, 0, sizeof w->haar);
    configHaarFeatureBlocks(&w->haar, c->feat[0]);
    w->haar.x = c->feat[1];
    w->haar.y = c->feat[2];
    w->haar.w = c->feat[3];
    w->haar.h = c->feat[4];
    float lo, hi;
    std::memcpy(&lo, c->range, 4);
    std::memcpy(&hi, c->range + 4, 4);
    gvs_set_range(w, lo, hi);
    std::memcpy(w->table, c->bins, 2 * kGvsBinsPerWeak);
    c->feat += 5;
    c->range += 8;
    c->bins += 2 * kGvsBinsPerWeak;
  }
  return list;
}

namespace {

// A trained table of a model blob (the blob starts with the bins table).
const MByte *TablePtr(const MByte *blob, int table) { return blob + GvsTableOffset(table); }

ShapeModel *BuildModel(MHandle mem, MLong n, MLong m, float bound, const MByte **mean, const MByte **eig,
                       const MByte **vec) {
  void *block = MMemAlloc(mem, gvs_shape_model_bytes(n, m));
  if (block == nullptr) return nullptr;
  ShapeModel *model = makeShapeModel_buff(block, n, m, 0.95f);
  std::memcpy(model->mean->pts, *mean, 8 * static_cast<size_t>(n));
  std::memcpy(model->eigenValues, *eig, 4 * static_cast<size_t>(m));
  for (MLong j = 0; j < m; ++j) {
    model->upper[j] = bound * FastSqrt(model->eigenValues[j]);
    model->lower[j] = -model->upper[j];
  }
  for (MLong r = 0; r < 2 * n; ++r) std::memcpy(model->rows[r], *vec + 4 * static_cast<size_t>(r) * m, 4 * static_cast<size_t>(m));
  *mean += 8 * n;
  *eig += 4 * m;
  *vec += 8 * static_cast<size_t>(n) * m;
  return model;
}

GvsSearchParam *MakeParam(MHandle mem, MLong first, MLong last, MByte window, MByte asmParam) {
  auto *p = static_cast<GvsSearchParam *>(MMemAlloc(mem, sizeof(GvsSearchParam)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof *p);
  p->asmUpdate = 1;
  p->firstLevel = first;
  p->lastLevel = last;
  p->window = window;
  p->asmParam = asmParam;
  return p;
}

bool MakeShapes(MHandle mem, MLong n, const Shape2D *mean, MLong levels, Shape2D **cur, Shape2D **lvl,
                Shape2DSet **means) {
  *cur = makeShape2D(mem, n);
  *lvl = makeShape2D(mem, n);
  *means = makeShape2DSet(mem, levels, n);
  if (*cur == nullptr || *lvl == nullptr || *means == nullptr) return false;
  for (MLong L = 0; L < levels; ++L) scaleShape2D(mean, (*means)->shapes[L], 1.0f / static_cast<float>(1 << L));
  return true;
}

void Release(MPVoid *handle, MHandle mem) {
  if (handle == nullptr || *handle == nullptr) return;
  auto *c = static_cast<GvsStageContext *>(*handle);
  for (int L = 2; L >= 0; --L) GvsFreeLevel(mem, &c->levels[L]);
  GvsFreeLevel(mem, &c->big);
  if (c->buffer2 != nullptr) MMemFree(mem, c->buffer2);
  if (c->buffer != nullptr) MMemFree(mem, c->buffer);
  freeShape2DSet(mem, &c->meansClosed);
  freeShape2D(mem, &c->lvlClosed);
  freeShape2D(mem, &c->curClosed);
  freeShape2DSet(mem, &c->means);
  freeShape2D(mem, &c->lvl);
  freeShape2D(mem, &c->cur);
  for (MLong i = c->modelCount - 1; i >= 0; --i) freeShapeModel(mem, &c->models[i]);
  if (c->paramClosed != nullptr) MMemFree(mem, c->paramClosed);
  if (c->param != nullptr) MMemFree(mem, c->param);
  MMemFree(mem, c);
  *handle = nullptr;
}

GvsStageContext *NewContext(MHandle mem, MLong kind, MLong n) {
  auto *c = static_cast<GvsStageContext *>(MMemAlloc(mem, sizeof(GvsStageContext)));
  if (c == nullptr) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->kind = kind;
  c->nPts = n;
  return c;
}

struct OneListStage {
  MLong kind, n, patch;
  const MByte *picks;
  int featTable, rangeTable;
  MByte window, asmParam;
};

// A stage kind's classifier lists: the single stages' slots; the mouth's closed slots, open lists
// and state cascade.
struct StageLists {
  LutListRT *slots[3 * 95];
  LutListRT *open[3][60][3];
  LutListRT *state[6];
};

MLong SingleListBytes(const OneListStage &s) {
  MLong picked = 0;
  for (MLong i = 0; i < 3 * s.n; ++i) picked += s.picks[i] != 0;
  return picked * gvs_lut_list_bytes(kGvsWeakPerSlot, kGvsBinsPerWeak);
}

void BuildSingleLists(const MByte *blob, MLong binsOffset, const OneListStage &s, MByte *at, StageLists *out) {
  std::memset(out, 0, sizeof *out);
  GvsTableCursor cur{TablePtr(blob, s.featTable), TablePtr(blob, s.rangeTable), blob + binsOffset};
  for (MLong i = 0; i < 3 * s.n; ++i)
    if (s.picks[i] != 0) out->slots[i] = GvsBuildList(&at, kGvsWeakPerSlot, s.patch, s.patch, &cur);
}

MLong MouthOpenStateBytes() {
  MLong bytes = 3 * 60 *
                (gvs_lut_list_bytes(5, kGvsBinsPerWeak) + gvs_lut_list_bytes(15, kGvsBinsPerWeak) +
                 gvs_lut_list_bytes(30, kGvsBinsPerWeak));
  for (int k = 0; k < 6; ++k) bytes += gvs_lut_list_bytes(gvs_cascade_num_Mouth_State[k], kGvsBinsPerWeak);
  return bytes;
}

MLong MouthClosedBytes() { return 20 * gvs_lut_list_bytes(kGvsWeakPerSlot, kGvsBinsPerWeak); }

// The open lists and state cascade into `at` (MouthOpenStateBytes), the closed slots into `at2`.
void BuildMouthLists(const MByte *blob, MByte *at, MByte *at2, StageLists *out) {
  std::memset(out, 0, sizeof *out);
  const int feats[3] = {kGvsOpenFeat, kGvsOpenLFeat, kGvsOpenRFeat};
  const int ranges[3] = {kGvsOpenRange, kGvsOpenLRange, kGvsOpenRRange};
  const MLong binsAt[3] = {kGvsBinsOpen, kGvsBinsOpenL, kGvsBinsOpenR};
  for (int v = 0; v < 3; ++v) {
    GvsTableCursor cur{TablePtr(blob, feats[v]), TablePtr(blob, ranges[v]), blob + binsAt[v]};
    for (int s = 0; s < 60; ++s)
      for (int k = 0; k < 3; ++k) out->open[v][s][k] = GvsBuildList(&at, gvs_cascade_num_OpenMouth[k], 16, 16, &cur);
  }
  GvsTableCursor state{TablePtr(blob, kGvsStateFeat), TablePtr(blob, kGvsStateRange), blob + kGvsBinsState};
  for (int k = 0; k < 6; ++k) out->state[k] = GvsBuildList(&at, gvs_cascade_num_Mouth_State[k], 24, 16, &state);
  GvsTableCursor closed{TablePtr(blob, kGvsClosedFeat), TablePtr(blob, kGvsClosedRange), blob + kGvsBinsClosed};
  for (int p = 0; p < 20; ++p)
    if (GVS_PYR_PICKS_CloseMouth[p] != 0) out->slots[p] = GvsBuildList(&at2, kGvsWeakPerSlot, 12, 12, &closed);
}

// The lists of the compiled-in model, built once for the process and only read after: the host
// creates and releases every stage at each fit, and each create built the stage's weak
// classifiers (about 12,000 for the whole face, 9,000 for the mouth) from the tables again. A
// context of another blob (the trainer's) builds its own in its pool.
struct SharedLists {
  std::once_flag once;
  std::vector<MByte> store;
  StageLists lists;
};

SharedLists g_sharedLists[5];

const StageLists *SharedSingleLists(const MByte *blob, MLong binsOffset, const OneListStage &s) {
  if (blob != g_faceoutline_data) return nullptr;
  SharedLists &sh = g_sharedLists[s.kind];
  std::call_once(sh.once, [&] {
    sh.store.resize(static_cast<size_t>(SingleListBytes(s)));
    BuildSingleLists(blob, binsOffset, s, sh.store.data(), &sh.lists);
  });
  return &sh.lists;
}

const StageLists *SharedMouthLists(const MByte *blob) {
  if (blob != g_faceoutline_data) return nullptr;
  SharedLists &sh = g_sharedLists[kGvsMouth];
  std::call_once(sh.once, [&] {
    const MLong a = MouthOpenStateBytes();
    sh.store.resize(static_cast<size_t>(a + MouthClosedBytes()));
    BuildMouthLists(blob, sh.store.data(), sh.store.data() + a, &sh.lists);
  });
  return &sh.lists;
}

// The global and the three eye stages: one classifier per picked (level, point), three levels.
MPVoid CreateSingle(MHandle mem, const MByte *blob, MLong binsOffset, const OneListStage &s) {
  if (blob == nullptr) return nullptr;
  GvsStageContext *c = NewContext(mem, s.kind, s.n);
  if (c == nullptr) return nullptr;
  MPVoid handle = c;
  const StageLists *lists = SharedSingleLists(blob, binsOffset, s);
  StageLists built;
  if (lists == nullptr) {
    c->buffer = MMemAlloc(mem, SingleListBytes(s));
    if (c->buffer == nullptr) {
      Release(&handle, mem);
      return nullptr;
    }
    BuildSingleLists(blob, binsOffset, s, static_cast<MByte *>(c->buffer), &built);
    lists = &built;
  }
  std::memcpy(c->slots, lists->slots, sizeof c->slots);
  c->shared = GvsShareSlots(c, blob);
  if (c->shared != nullptr) std::memcpy(c->sharedLists, c->slots, sizeof c->sharedLists);
  for (int L = 0; L < 3; ++L)
    if (!GvsMakeLevel(mem, 200 >> L, &c->levels[L])) {
      Release(&handle, mem);
      return nullptr;
    }
  const MByte *mean, *eig, *vec;
  switch (s.kind) {
    case kGvsGlobal:
      mean = TablePtr(blob, kGvsGlobalMean), eig = TablePtr(blob, kGvsGlobalEigVal), vec = TablePtr(blob, kGvsGlobalEigVec);
      c->models[0] = BuildModel(mem, 95, 30, 1.2f, &mean, &eig, &vec);
      c->modelCount = 1;
      break;
    case kGvsEye:
      mean = TablePtr(blob, kGvsEyeMean), eig = TablePtr(blob, kGvsEyeEigVal), vec = TablePtr(blob, kGvsEyeEigVec);
      for (int k = 0; k < 3; ++k) {
        c->models[k] = BuildModel(mem, shape_model_dim_Eye[k] / 2, shape_model_eignnum_Eye[k], k == 0 ? 1.2f : 1.0f,
                                  &mean, &eig, &vec);
        c->modelCount = k + 1;
        if (c->models[k] == nullptr) break;
      }
      break;
    default: {
      const bool left = s.kind == kGvsLeftEye;
      mean = TablePtr(blob, left ? kGvsLeftMean : kGvsRightMean);
      eig = TablePtr(blob, left ? kGvsLeftEigVal : kGvsRightEigVal);
      vec = TablePtr(blob, left ? kGvsLeftEigVec : kGvsRightEigVec);
      c->models[0] = BuildModel(mem, 12, 15, 1.5f, &mean, &eig, &vec);
      c->modelCount = 1;
    }
  }
  for (MLong k = 0; k < c->modelCount; ++k)
    if (c->models[k] == nullptr) {
      Release(&handle, mem);
      return nullptr;
    }
  c->param = MakeParam(mem, 2, 0, s.window, s.asmParam);
  if (c->param == nullptr || !MakeShapes(mem, s.n, c->models[0]->mean, 3, &c->cur, &c->lvl, &c->means)) {
    Release(&handle, mem);
    return nullptr;
  }
  MByte *own = s.kind == kGvsGlobal  ? c->param->picksGlobal
               : s.kind == kGvsEye   ? c->param->picksEye
               : s.kind == kGvsLeftEye ? c->param->picksLeftEye
                                       : c->param->picksRightEye;
  std::memcpy(own, s.picks, static_cast<size_t>(3 * s.n));
  return handle;
}

}  // namespace

bool GvsClusterCentre(MHandle mem, const RankedRectList &ranked, MLong n, MLong *cx, MLong *cy) {
  if (n > ranked.count) n = ranked.count;
  if (n < 1) return false;
  float data[2 * GVS_RANKED_MAX];
  MLong labels[GVS_RANKED_MAX];
  for (MLong i = 0; i < n; ++i) {
    data[2 * i] = static_cast<float>(ranked.items[i].q1);
    data[2 * i + 1] = static_cast<float>(ranked.items[i].q2);
  }
  if (KMeansCluster(mem, data, n, 2, 2, labels, 10, 1.0) != 0) return false;
  RankedRect clusters[2];
  RankedRectList list{0, clusters};
  for (MLong c = 0; c < 2; ++c) {
    MLong count = 0, sx = 0, sy = 0;
    for (MLong i = 0; i < n; ++i)
      if (labels[i] == c) {
        ++count;
        sx = static_cast<MLong>(static_cast<float>(sx) + data[2 * i]);
        sy = static_cast<MLong>(static_cast<float>(sy) + data[2 * i + 1]);
      }
    if (count == 0) continue;
    clusters[list.count++] = RankedRect{count, static_cast<MLong>(static_cast<float>(sx) / static_cast<float>(count)),
                                        static_cast<MLong>(static_cast<float>(sy) / static_cast<float>(count)),
                                        ranked.items[0].q3, ranked.items[0].q4};
  }
  BubbleSortRects(&list);
  *cx = clusters[0].q1;
  *cy = clusters[0].q2;
  return true;
}

bool GvsMakeLevel(MHandle mem, MLong side, GvsLevel *level) {
  void *a = MMemAlloc(mem, gvs_image_char_bytes(side, side));
  void *b = MMemAlloc(mem, gvs_image_int_bytes(side + 1, side + 1));
  void *c = MMemAlloc(mem, gvs_image_int_bytes(side + 1, side + 1));
  if (a == nullptr || b == nullptr || c == nullptr) {
    if (c) MMemFree(mem, c);
    if (b) MMemFree(mem, b);
    if (a) MMemFree(mem, a);
    return false;
  }
  level->img = makeImageChar_buff(a, side, side);
  level->sum = makeImageInt_buff(b, side + 1, side + 1);
  level->sq = makeImageInt_buff(c, side + 1, side + 1);
  // Not cleared: every search samples a level (each pixel written) and forms its integral images
  // (every entry, row 0 and column 0 included) before it reads them.
  return true;
}

void GvsFreeLevel(MHandle mem, GvsLevel *level) {
  if (level->sq != nullptr) MMemFree(mem, level->sq);
  if (level->sum != nullptr) MMemFree(mem, level->sum);
  if (level->img != nullptr) MMemFree(mem, level->img);
  *level = GvsLevel{};
}

bool GvsMakeFrame(MLong left, MLong top, MLong width, MLong imageW, MLong imageH, GvsFrame *f) {
  // One crop for every stage (even width, even left edge), so that a point keeps its frame
  // position from one stage to the next.
  if (width < 2 || imageW < 2 || imageH < 2) return false;
  const int64_t even = width & ~1;
  const int64_t half = even / 2;
  const int64_t x0 = (static_cast<int64_t>(left) - half) & ~static_cast<int64_t>(1);
  const int64_t y0 = static_cast<int64_t>(top) - half;
  const int64_t span = 2 * even;
  const int64_t cropX = x0 > 0 ? x0 : 0, cropY = y0 > 0 ? y0 : 0;
  const int64_t right = x0 + span, bottom = y0 + span;
  const int64_t cropW = (right < imageW - 1 ? right : imageW - 1) - cropX;
  const int64_t cropH = (bottom < imageH - 1 ? bottom : imageH - 1) - cropY;
  if (cropW < 1 || cropH < 1) return false;
  f->cropX = static_cast<MLong>(cropX);
  f->cropY = static_cast<MLong>(cropY);
  f->cropW = static_cast<MLong>(cropW);
  f->cropH = static_cast<MLong>(cropH);
  f->zoomW = width <= 400 ? 400 : 800;
  f->zoomH = static_cast<MLong>(static_cast<int64_t>(f->zoomW) * cropH / cropW);
  return f->zoomH >= 1;
}

MLong GvsBeginSearch(MHandle mem, const GvsImage *image, MLong left, MLong top, MLong width, bool placement,
                     GvsSearchWork *w) {
  // The search reads the luma of a packed 4:2:2 image; anything else is refused before reading.
  if (image == nullptr || image->plane == nullptr || image->format != 0x501 ||
      image->pitch < 2 * image->width)
    return kGvsBadImage;
  if (!GvsMakeFrame(left, top, width, image->width, image->height, &w->frame)) return kGvsBadImage;
  const GvsFrame &f = w->frame;
  w->zoom = static_cast<MByte *>(MMemAlloc(mem, f.zoomW * f.zoomH));
  w->record = static_cast<GvsImage *>(MMemAlloc(mem, sizeof(GvsImage)));
  if (placement) w->placement = static_cast<GvsPlacement *>(MMemAlloc(mem, sizeof(GvsPlacement)));
  if (w->zoom == nullptr || w->record == nullptr || (placement && w->placement == nullptr)) return kGvsNoMemory;
  const MLong step = static_cast<MLong>((static_cast<int64_t>(f.cropW) * 1024) / f.zoomW);
  *w->record = GvsImage{0x701, w->zoom, f.zoomW, f.zoomH, f.zoomW};
  // The grey search image is the zoom itself (a grey plane of pitch zoomW), zoomed where the
  // searches read it: its header, row pointers and each row's zoomed run in one block.
  const size_t rowsAt = sizeof(ImageChar), runsAt = rowsAt + sizeof(MByte *) * static_cast<size_t>(f.zoomH);
  w->greyBlock = MMemAlloc(mem, static_cast<MLong>(runsAt + 2 * sizeof(int32_t) * static_cast<size_t>(f.zoomH)));
  if (w->greyBlock == nullptr) return kGvsNoMemory;
  auto *block = static_cast<MByte *>(w->greyBlock);
  auto *grey = reinterpret_cast<ImageChar *>(block);
  grey->width = f.zoomW;
  grey->height = f.zoomH;
  grey->rows = reinterpret_cast<MByte **>(block + rowsAt);
  for (MLong y = 0; y < f.zoomH; ++y) grey->rows[y] = w->zoom + static_cast<size_t>(y) * f.zoomW;
  w->grey = grey;
  auto *runs = reinterpret_cast<int32_t *>(block + runsAt);
  for (MLong y = 0; y < 2 * f.zoomH; ++y) runs[y] = 0;
  w->lazy = GvsLazyGrey{grey, image->plane + static_cast<size_t>(image->pitch) * f.cropY + 2 * static_cast<size_t>(f.cropX),
                        image->pitch, step, runs, runs + f.zoomH};
  return kGvsOk;
}

void GvsCoverGrey(GvsLazyGrey *g, MLong x0, MLong y0, MLong x1, MLong y1) {
  const MLong W = g->grey->width, H = g->grey->height;
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 > W ? W : x1;
  y1 = y1 > H ? H : y1;
  if (x1 <= x0 || y1 <= y0) return;
  const GvsZoomPartFn part = gvs_zoom_part_kernel();
  MByte *dst = g->grey->rows[0];
  // Rows whose zoomed runs are alike, together.
  for (MLong y = y0; y < y1;) {
    const int32_t lo = g->lo[y], hi = g->hi[y];
    MLong e = y + 1;
    while (e < y1 && g->lo[e] == lo && g->hi[e] == hi) ++e;
    MLong nlo = x0, nhi = x1;
    if (hi <= lo) {
      part(dst, W, g->srcPitch, g->step, g->src, x0, x1, y, e);
    } else {
      nlo = lo < x0 ? lo : x0;
      nhi = hi > x1 ? hi : x1;
      if (nlo < lo) part(dst, W, g->srcPitch, g->step, g->src, nlo, lo, y, e);
      if (nhi > hi) part(dst, W, g->srcPitch, g->step, g->src, hi, nhi, y, e);
    }
    for (MLong r = y; r < e; ++r) {
      g->lo[r] = static_cast<int32_t>(nlo);
      g->hi[r] = static_cast<int32_t>(nhi);
    }
    y = e;
  }
}

void GvsEndSearch(MHandle mem, GvsSearchWork *w) {
  if (w->greyBlock != nullptr) MMemFree(mem, w->greyBlock);
  if (w->placement != nullptr) MMemFree(mem, w->placement);
  if (w->record != nullptr) MMemFree(mem, w->record);
  if (w->zoom != nullptr) MMemFree(mem, w->zoom);
  *w = GvsSearchWork{};
}

void GvsAlignLevel(const Shape2D *cur, Shape2D *lvl, const Shape2D *levelMean, const ImageChar *grey,
                   const GvsLevel &level, float *p, GvsLevelSample *s, GvsLazyGrey *lazy) {
  ShapeAffine(cur, levelMean, nullptr, nullptr, lvl, p);
  s->grey = grey;
  s->level = &level;
  s->lazy = lazy;
  for (int i = 0; i < 4; ++i) {
    const double v = p[i];
    const double whole = static_cast<double>(v) * 65536.0;
    const double part = (v - std::trunc(v)) * 65536.0;
    s->t[i] = std::fabs(whole) < 9.0e18 ? static_cast<MInt64>(whole) : 0;
    s->frac[i] = static_cast<MLong>(part);
  }
  s->x0 = s->y0 = s->x1 = s->y1 = 0;
}

namespace {

// c + a i - b j, false when a step overflows 64 bits.
bool Position(int64_t c, int64_t a, int64_t i, int64_t b, int64_t j, int64_t *v) {
  int64_t ai, bj, s;
  if (__builtin_mul_overflow(a, i, &ai) || __builtin_mul_overflow(b, j, &bj) || __builtin_add_overflow(c, ai, &s))
    return false;
  return !__builtin_sub_overflow(s, bj, v);
}

// Zooms the pixels of a partly zoomed grey image that ImageAffine reads for a w x h destination
// through transform t: pixel (i, j) samples position x = C + A i - B j, y = D + B i + A j, which
// reads columns x >> 16 and the next, rows y >> 16 and the next, where 0 <= x < (width - 1) 65536
// and 0 <= y < (height - 1) 65536. Positions are linear in (i, j): their extremes lie at the
// corners.
void CoverAffineReads(GvsLazyGrey *g, const MInt64 *t, MLong w, MLong h) {
  if (w < 1 || h < 1) return;
  const ImageChar *grey = g->grey;
  const int64_t A = t[0], B = t[1], C = t[2], D = t[3];
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (int k = 0; k < 4; ++k) {
    const int64_t i = (k & 1) != 0 ? w - 1 : 0, j = (k & 2) != 0 ? h - 1 : 0;
    int64_t x, y;
    if (!Position(C, A, i, B, j, &x) || !Position(D, B, i, A, -j, &y) || x < -(INT64_MAX / 2) ||
        x > INT64_MAX / 2 || y < -(INT64_MAX / 2) || y > INT64_MAX / 2) {
      // Positions the kernel's 64-bit steps cannot follow: the whole image.
      GvsCoverGrey(g, 0, 0, grey->width, grey->height);
      return;
    }
    x0 = k == 0 || x < x0 ? x : x0;
    x1 = k == 0 || x > x1 ? x : x1;
    y0 = k == 0 || y < y0 ? y : y0;
    y1 = k == 0 || y > y1 ? y : y1;
  }
  const int64_t xEnd = static_cast<int64_t>(grey->width - 1) * 65536, yEnd = static_cast<int64_t>(grey->height - 1) * 65536;
  if (x1 < 0 || x0 >= xEnd || y1 < 0 || y0 >= yEnd) return;  // every position outside: nothing read
  const int64_t xa = x0 < 0 ? 0 : x0, xb = x1 >= xEnd ? xEnd - 1 : x1;
  const int64_t ya = y0 < 0 ? 0 : y0, yb = y1 >= yEnd ? yEnd - 1 : y1;
  GvsCoverGrey(g, static_cast<MLong>(xa >> 16), static_cast<MLong>(ya >> 16), static_cast<MLong>(xb >> 16) + 2,
               static_cast<MLong>(yb >> 16) + 2);
}

}  // namespace

void GvsSampleRegion(GvsLevelSample *s, MLong x0, MLong y0, MLong x1, MLong y1) {
  const GvsLevel &lev = *s->level;
  const MLong w = lev.img->width, h = lev.img->height;
  x0 = x0 < 0 ? 0 : x0 > w ? w : x0;
  x1 = x1 < 0 ? 0 : x1 > w ? w : x1;
  y0 = y0 < 0 ? 0 : y0 > h ? h : y0;
  y1 = y1 < 0 ? 0 : y1 > h ? h : y1;
  if (x1 <= x0 || y1 <= y0) {
    s->x0 = s->y0 = s->x1 = s->y1 = 0;
    return;
  }
  s->x0 = x0, s->y0 = y0, s->x1 = x1, s->y1 = y1;
  if (x0 == 0 && y0 == 0 && x1 == w && y1 == h) {
    if (s->lazy != nullptr) CoverAffineReads(s->lazy, s->t, w, h);
    ImageAffine(s->grey, lev.img, s->t, s->frac, nullptr);
    IntegImage(lev.img, lev.sum, lev.sq);
    return;
  }
  // The part as images of its own over the level's blocks: pixel (i, j) of the part is pixel
  // (x0 + i, y0 + j) of the level, whose source position the similarity steps to from the
  // part's first pixel; its integrals' row 0 and column 0 are the level's row y0 and column x0.
  constexpr MLong kMaxSide = 512;
  if (h > kMaxSide) {
    GvsSampleRegion(s, 0, 0, w, h);
    return;
  }
  MByte *rows[kMaxSide];
  MDWord *sumRows[kMaxSide + 1], *sqRows[kMaxSide + 1];
  for (MLong j = y0; j < y1; ++j) rows[j - y0] = lev.img->rows[j] + x0;
  for (MLong j = y0; j <= y1; ++j) {
    sumRows[j - y0] = lev.sum->rows[j] + x0;
    sqRows[j - y0] = lev.sq->rows[j] + x0;
  }
  ImageChar part{x1 - x0, y1 - y0, rows};
  ImageInt sum{x1 - x0 + 1, y1 - y0 + 1, sumRows}, sq{x1 - x0 + 1, y1 - y0 + 1, sqRows};
  const MInt64 A = s->t[0], B = s->t[1];
  const MInt64 t[4] = {A, B, s->t[2] + x0 * A - y0 * B, s->t[3] + x0 * B + y0 * A};
  if (s->lazy != nullptr) CoverAffineReads(s->lazy, t, x1 - x0, y1 - y0);
  ImageAffine(s->grey, &part, t, s->frac, nullptr);
  IntegImage(&part, &sum, &sq);
}

void GvsCoverRegion(GvsLevelSample *s, MLong x0, MLong y0, MLong x1, MLong y1) {
  const MLong w = s->level->img->width, h = s->level->img->height;
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 > w ? w : x1;
  y1 = y1 > h ? h : y1;
  if (x1 < x0 || y1 < y0) return;
  if (s->x1 > s->x0 && x0 >= s->x0 && y0 >= s->y0 && x1 <= s->x1 && y1 <= s->y1) return;
  GvsSampleRegion(s, 0, 0, w, h);
}

void GvsSampleLevel(const Shape2D *cur, Shape2D *lvl, const Shape2D *levelMean, const ImageChar *grey,
                    const GvsLevel &level, float *p) {
  GvsLevelSample s;
  GvsAlignLevel(cur, lvl, levelMean, grey, level, p, &s);
  GvsSampleRegion(&s, 0, 0, level.img->width, level.img->height);
}

MLong GvsRound(float v) {
  const double r = static_cast<double>(v) + 0.5;
  if (!(r > -2147483648.0)) return r != r ? 0 : INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<MLong>(r);
}

float GvsToFrame(MLong v, MLong crop, const GvsFrame &f) {
  return static_cast<float>(static_cast<MLong>(((static_cast<int64_t>(v) - crop) * f.zoomW) / f.cropW));
}

MLong GvsToImage(MLong v, MLong crop, const GvsFrame &f) {
  return static_cast<MLong>((static_cast<int64_t>(v) * f.cropW) / f.zoomW + crop);
}

extern "C" {

MPVoid gvs_create_global(MHandle mem, const MByte *model) {
  return CreateSingle(mem, model, kGvsBinsGlobal, OneListStage{kGvsGlobal, 95, 8, GVS_PYR_PICKS, kGvsGlobalFeat, kGvsGlobalRange, 8, 24});
}

MPVoid gvs_create_eye(MHandle mem, const MByte *model) {
  // The eye stage keeps its bins in a table of its own; a trainer's blob brings its own copy.
  return CreateSingle(mem, model != nullptr ? model : g_faceoutline_data, GvsTableOffset(kGvsEyeBins),
                      OneListStage{kGvsEye, 24, 10, GVS_PYR_PICKS_Eye, kGvsEyeFeat, kGvsEyeRange, 10, 22});
}

MPVoid gvs_create_lefteye(MHandle mem, const MByte *model) {
  return CreateSingle(mem, model, kGvsBinsLeft,
                      OneListStage{kGvsLeftEye, 12, 10, GVS_PYR_PICKS_LeftEye, kGvsLeftFeat, kGvsLeftRange, 10, 12});
}

MPVoid gvs_create_righteye(MHandle mem, const MByte *model) {
  return CreateSingle(mem, model, kGvsBinsRight,
                      OneListStage{kGvsRightEye, 12, 10, GVS_PYR_PICKS_RightEye, kGvsRightFeat, kGvsRightRange, 10, 12});
}

MPVoid gvs_create_mouth(MHandle mem, const MByte *model) {
  if (model == nullptr) return nullptr;
  const MByte *blob = model;
  GvsStageContext *c = NewContext(mem, kGvsMouth, 20);
  if (c == nullptr) return nullptr;
  MPVoid handle = c;
  const StageLists *lists = SharedMouthLists(blob);
  StageLists built;
  if (lists == nullptr) {
    c->buffer = MMemAlloc(mem, MouthOpenStateBytes());
    c->buffer2 = MMemAlloc(mem, MouthClosedBytes());
    if (c->buffer == nullptr || c->buffer2 == nullptr) {
      Release(&handle, mem);
      return nullptr;
    }
    BuildMouthLists(blob, static_cast<MByte *>(c->buffer), static_cast<MByte *>(c->buffer2), &built);
    lists = &built;
  }
  std::memcpy(c->slots, lists->slots, sizeof c->slots);
  std::memcpy(c->open, lists->open, sizeof c->open);
  std::memcpy(c->state, lists->state, sizeof c->state);
  const int thresh[3] = {kGvsOpenThresh, kGvsOpenLThresh, kGvsOpenRThresh};
  for (int v = 0; v < 3; ++v) std::memcpy(c->openThresh[v], TablePtr(blob, thresh[v]), sizeof c->openThresh[v]);

  bool ok = true;
  for (int L = 0; L < 3 && ok; ++L) ok = GvsMakeLevel(mem, 200 >> L, &c->levels[L]);
  ok = ok && GvsMakeLevel(mem, 200, &c->big);
  const MByte *mean = TablePtr(blob, kGvsMouthMean), *eig = TablePtr(blob, kGvsMouthEigVal), *vec = TablePtr(blob, kGvsMouthEigVec);
  for (int k = 0; k < 5 && ok; ++k) {
    c->models[k] = BuildModel(mem, shape_model_dim_Mouth[k] / 2, shape_model_eignnum_Mouth[k], 1.0f, &mean, &eig, &vec);
    c->modelCount = k + 1;
    ok = c->models[k] != nullptr;
  }
  ok = ok && MakeShapes(mem, 20, c->models[0]->mean, 3, &c->cur, &c->lvl, &c->means) &&
       MakeShapes(mem, 20, c->models[4]->mean, 1, &c->curClosed, &c->lvlClosed, &c->meansClosed);
  if (ok) {
    c->param = MakeParam(mem, 2, 0, 16, 13);
    c->paramClosed = MakeParam(mem, 0, 0, 12, 13);
    ok = c->param != nullptr && c->paramClosed != nullptr;
  }
  if (!ok) {
    Release(&handle, mem);
    return nullptr;
  }
  c->shared = GvsShareSlots(c, blob);
  if (c->shared != nullptr) {
    std::memcpy(c->sharedLists, c->slots, sizeof c->sharedLists);
    std::memcpy(c->sharedOpen, c->open, sizeof c->sharedOpen);
  }
  std::memcpy(c->param->picksMouth, GVS_PYR_PICKS_OpenMouth, 60);
  std::memcpy(c->paramClosed->picksMouth, GVS_PYR_PICKS_CloseMouth, 20);
  return handle;
}

void gvs_release_global(MPVoid *context, MHandle mem) { Release(context, mem); }
void gvs_release_eye(MPVoid *context, MHandle mem) { Release(context, mem); }
void gvs_release_lefteye(MPVoid *context, MHandle mem) { Release(context, mem); }
void gvs_release_righteye(MPVoid *context, MHandle mem) { Release(context, mem); }
void gvs_release_mouth(MPVoid *context, MHandle mem) { Release(context, mem); }

void GVS_GetVersion(MChar *text) {
  if (text != nullptr) std::memcpy(text, "1.2.0.152", 10);
}

}  // extern "C"
