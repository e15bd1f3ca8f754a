// The mouth stage: decides whether the mouth is closed or open, refines the 20 mouth points with
// the closed-mouth or the open-mouth classifiers and sub-models, and finally maps the whole outline
// back from the search frame into image coordinates.
#include <cmath>
#include <cstring>

#include "gvs_image_kernels.h"
#include "gvs_model.h"
#include "gvs_stage.h"
#include "mpbase.h"

namespace {

// Corners per part of a row of the open-mouth scan wider than that.
constexpr MLong kOpenPart = 32;
// Corners of a row that the open-mouth scan hands the runs kernel at once (the widest twin's
// vector); the live ones past them go to the list kernel.
constexpr int32_t kRowSpan = 16;
// Where the rows' runs go to the runs kernel, a row with at most this many live corners hands them
// to the list kernel instead: a short run costs the runs kernel an eight-lane pass (or a corner by
// corner pass) of its own, the list takes such corners from every row sixteen at a time.
constexpr int kListedRowMost = 2;
// Without the runs kernel, a row's live corners go to the row kernel in spans of at most this many
// corners (the eight-lane twin's vector), each from the first live corner not yet taken, so that a
// stretch of dead corners costs no vector; a span of at most kListedSpanMost live corners goes to
// the list kernel instead. With the list kernel that loads its lanes one by one (no gathers), a
// list vector costs about what a row vector does, and spans of up to kListedSpanMostLoaded live
// corners go to it (measured: 2, 4, 5, 6, 7 and 8 on the open-mouth photos, 6 the fastest; since
// the spans of eight go two at a time through the row twin's runs twin, 4 is: the astronaut's
// mouth stage 3.49 to 3.57 ms against 3.63 to 3.69 with 6).
constexpr int32_t kCoverSpan = 8;
constexpr int kListedSpanMost = 2, kListedSpanMostLoaded = 4;

// True when bits has at most n bits set (n small): the lowest n cleared leave none (a portable
// build has no population-count instruction, and its library call cost more than this).
inline bool AtMostBits(uint32_t bits, int n) {
  for (int i = 0; i < n && bits != 0; ++i) bits &= bits - 1;
  return bits == 0;
}

// Array point of each mouth model point.
constexpr int kMouthToArray[20] = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89, 88, 87, 94, 93, 92, 82, 83, 84, 85, 86};
constexpr int kOpenOrder[20] = {0, 6, 7, 11, 17, 16, 15, 3, 1, 2, 4, 5, 10, 9, 8, 13, 18, 19, 12, 14};

// Runs a cascade of lists with the running-sum rule: false as soon as the sum falls below a
// stage's threshold (in units of 1/8192). sum receives the final sum.
bool RunCascade(LutListRT *const *lists, const float *thresh, int stages, const GvsLevel &lev, MLong x, MLong y,
                MLong w, MLong h, MLong *sum) {
  MLong s = 0;
  for (int k = 0; k < stages; ++k) {
    s += RunLutListRT(lists[k], lev.sum, lev.sq, x, y, w, h);
    if (static_cast<float>(s) < thresh[k] * 8192.0f) return false;
  }
  *sum = s;
  return true;
}

bool PatchInside(MLong x, MLong y, MLong w, MLong h, const GvsLevel &lev) {
  return x >= 0 && y >= 0 && x + w < lev.sum->width && y + h < lev.sum->height;
}

// The mouth-state decision: true for a closed mouth.
bool MouthClosed(GvsStageContext *c, MHandle mem, const ImageChar *grey, GvsLazyGrey *lazy, bool *ok) {
  *ok = true;
  GvsLevel small{};
  if (!GvsMakeLevel(mem, 40, &small)) {
    *ok = false;
    return true;
  }
  GvsStateWindow win;
  bool closed = true;
  if (!GvsMouthStateImage(c, mem, grey, &small, &win, lazy)) {
    *ok = false;
  } else {
    bool rejected = false, decided = false;
    for (MLong y = win.y0; y <= win.y1 && !decided; ++y) {
      for (MLong x = win.x0; x <= win.x1 && !decided; ++x) {
        if (!PatchInside(x, y, 24, 16, small)) continue;
        MLong sum;
        if (RunCascade(c->state, gvs_cascade_thresh_Mouth_State, 6, small, x, y, 24, 16, &sum)) {
          closed = true;
          decided = true;
        } else {
          rejected = true;
        }
      }
      if (!decided && !rejected) decided = true;  // closed
    }
    if (!decided) closed = !rejected;
  }
  GvsFreeLevel(mem, &small);
  return closed;
}

// The closed-mouth search: each pass on the part of the 200 x 200 image that its windows' patches
// cover (sampled for the pass).
void SearchClosed(GvsStageContext *c, const ImageChar *grey, GvsLazyGrey *lazy, const GvsSearchParam *p) {
  copyShape2D(c->curClosed, c->cur);
  const MLong passes = 2 * (p->firstLevel - p->lastLevel + 1);
  const MLong wi = c->big.sum->width, hi = c->big.sum->height;
  for (MLong pass = 0; pass < passes; ++pass) {
    float params[4];
    GvsLevelSample sample;
    GvsAlignLevel(c->curClosed, c->lvlClosed, c->meansClosed->shapes[0], grey, c->big, params, &sample, lazy);
    const MLong h = pass == 0 ? (24 * p->window) / 32 : p->window / 2;
    // The corners whose patch lies inside the integral image, in scan order.
    MLong win[20][4];
    GvsBox box;
    for (MLong i = 0; i < 20; ++i) {
      if (p->picksMouth[i] == 0 || c->slots[i] == nullptr) continue;
      const GvsPoint &pt = c->lvlClosed->pts[i];
      const MLong x0 = GvsRound(pt.x), y0 = GvsRound(pt.y);
      const MLong xlo = x0 - h > 5 ? x0 - h - 6 : 0, xhi = wi - 6 > x0 + h ? x0 + h - 6 : wi - 13;
      const MLong ylo = y0 - h > 5 ? y0 - h - 6 : 0, yhi = hi - 6 > y0 + h ? y0 + h - 6 : hi - 13;
      win[i][0] = xlo > 0 ? xlo : 0;
      win[i][1] = xhi < wi - 13 ? xhi : wi - 13;
      win[i][2] = ylo > 0 ? ylo : 0;
      win[i][3] = yhi < hi - 13 ? yhi : hi - 13;
      box.Add(win[i][0], win[i][2], win[i][1] + 12, win[i][3] + 12);
    }
    GvsSampleRegion(&sample, box.x0, box.y0, box.x1, box.y1);
    for (MLong i = 0; i < 20; ++i) {
      const LutListRT *cls = c->slots[i];
      if (p->picksMouth[i] == 0 || cls == nullptr) continue;
      GvsPoint &pt = c->lvlClosed->pts[i];
      const MLong *w = win[i];
      GvsCoverRegion(&sample, w[0], w[2], w[1] + 12, w[3] + 12);
      MLong best = 0;
      GvsWeakPoints own[GVS_SCORE_MAX_WEAKS];
      const GvsWeakPoints *weaks;
      const MLong count = GvsSlotRecords(c, i, 0, c->big.sum, own, &weaks);
      GvsScanCompiled(weaks, count, cls, c->big.sum, c->big.sq, w[0], w[1], w[2], w[3], 12, 12,
                      [&](MLong x, MLong y, MLong score) {
                        if (score > best) {
                          best = score;
                          pt = GvsPoint{static_cast<float>(x + 6), static_cast<float>(y + 6)};
                        }
                      });
    }
    ShapeAffineBack(c->lvlClosed, c->curClosed, params);
    if (p->asmUpdate != 0) ASMUpdate(c->models[4], c->curClosed, nullptr, nullptr, -1, 1.0f);
  }
  copyShape2D(c->cur, c->curClosed);
}

struct Rect {
  bool set;
  MLong xlo, xhi, ylo, yhi;
};

// One or two candidates: the best; more: the centre of the larger cluster of the ten best.
bool ChooseEntry(MHandle mem, const RankedRectList &ranked, MLong *ex, MLong *ey) {
  if (ranked.count == 0) return false;
  if (ranked.count >= 3 && GvsClusterCentre(mem, ranked, GVS_RANKED_MAX, ex, ey)) return true;
  *ex = ranked.items[0].q1;
  *ey = ranked.items[0].q2;
  return true;
}

bool Paired(int p) { return p == 12 || p == 13 || p == 14 || p == 16 || p == 17 || p == 18; }

// A cascade of the open-mouth search compiled for a level's integral images.
struct OpenCascade {
  LutListRT *const *lists;
  const float *thresh;
  MLong count[3];
  const GvsWeakPoints *weaks[3];
};

// A band of a window's corners: rows y0 .. y0 + rows - 1 by columns x0 .. x0 + width - 1 (whole
// rows of the window, or a part of one row), corner (r, i) at index r * width + i, with its
// patches' normalisation factors (patches moved 8 pixels left, not moved, moved 8 pixels right),
// and each row's live corners as the bits of a mask.
struct OpenBand {
  static constexpr MLong kMax = 512;
  MLong x0, y0, width, rows;
  MLong k[3][kMax];
  uint32_t live[kMax];
};

// Runs a cascade over the band's live corners, their patches moved by dx (kv their factors): each
// adds the list's score to its running sum and stays live while the sum is not below the stage's
// threshold (RunCascade's rule). With the runs kernel, each list is scored along each row from the
// row's first live corner over at most one vector (kRowSpan corners, the dead ones among them too),
// the rows' runs handed together to the runs kernel (which takes two a weak classifier at a time);
// the live corners past them (the odd one of a 17-wide row) and those of the rows with at most
// kListedRowMost live corners are gathered from every row into one list for the list kernel.
// Without it, each row's live corners go to the row kernel in spans of kCoverSpan from the first
// live corner not yet taken, a span of at most kListedSpanMost (kListedSpanMostLoaded with the
// list kernel that loads its lanes) live ones to the list.
void CascadeBand(const OpenCascade &cas, const GvsLevel &lev, OpenBand *band, MLong dx, const MLong *kv, MLong *sum) {
  const GvsScoreRowFn row = gvs_score_row_kernel();
  const GvsScoreListFn list = gvs_score_list_kernel();
  const GvsScoreRunsFn runs = gvs_score_runs_kernel();
  const GvsCullRowsFn cull = gvs_cull_rows_kernel();
  // Without the runs kernel, the eight-lane row twin without masked loads has its spans handed
  // together to its runs twin (two vectors a weak classifier at a time).
  const GvsScoreRunsFn paired = runs == nullptr ? gvs_score_runs_paired(row) : nullptr;
  // The kernel the rows' runs are queued for (null: none, each span goes to the row kernel).
  const GvsScoreRunsFn queued = runs != nullptr ? runs : paired;
  const int listedSpanMost = list == gvs_score_list_avx2_loaded() ? kListedSpanMostLoaded : kListedSpanMost;
  const MDWord *origin = lev.sum->rows[0];
  const MLong pitch = lev.sum->width, width = band->width;
  int32_t at[OpenBand::kMax], which[OpenBand::kMax];
  MLong k[OpenBand::kMax], scores[OpenBand::kMax], rest[OpenBand::kMax];
  for (MLong i = 0; i < band->rows * width; ++i) sum[i] = 0;
  // The rows' runs for the runs kernel, which takes them together.
  int32_t runAt[GVS_SCORE_RUNS_MAX];
  MLong runN[GVS_SCORE_RUNS_MAX];
  const MLong *runK[GVS_SCORE_RUNS_MAX];
  MLong *runScores[GVS_SCORE_RUNS_MAX];
  for (int s = 0; s < 3; ++s) {
    MLong m = 0, nr = 0;
    bool any = false;
    // Hands the live corners of bits (a row's, from corner, scores from base) to the list kernel.
    const auto listCorners = [&](uint32_t bits, int32_t corner, MLong base) {
      for (; bits != 0; bits &= bits - 1) {
        const MLong i = __builtin_ctz(bits);
        at[m] = corner + static_cast<int32_t>(i);
        k[m] = kv[base + i];
        which[m] = static_cast<int32_t>(base + i);
        rest[m] = 0;
        ++m;
      }
    };
    // Queues corners a .. e - 1 of a row (from corner, scores from base) as a run, the runs scored
    // together once the queue is full.
    const auto queueRun = [&](int32_t corner, MLong base, MLong a, MLong e) {
      runAt[nr] = corner + static_cast<int32_t>(a);
      runN[nr] = e - a;
      runK[nr] = kv + base + a;
      runScores[nr] = scores + base + a;
      if (++nr == GVS_SCORE_RUNS_MAX) {
        queued(cas.weaks[s], cas.count[s], origin, runAt, runN, runK, runScores, nr);
        nr = 0;
      }
    };
    for (MLong r = 0; r < band->rows; ++r) {
      uint32_t bits = band->live[r];
      if (bits == 0) continue;
      any = true;
      const MLong y = band->y0 + r, base = r * width;
      if (cas.count[s] < 0) {
        for (; bits != 0; bits &= bits - 1) {
          const MLong i = __builtin_ctz(bits);
          scores[base + i] = RunLutListRT(cas.lists[s], lev.sum, lev.sq, band->x0 + i + dx, y, 16, 16);
        }
        continue;
      }
      const int32_t corner = static_cast<int32_t>(y * pitch + band->x0 + dx);
      if (runs == nullptr) {
        // The row's corners before `taken` belong to spans already handed over.
        MLong taken = 0;
        while (bits != 0) {
          MLong a = __builtin_ctz(bits);
          const MLong b = 32 - __builtin_clz(bits);
          MLong e = b < a + kCoverSpan ? b : a + kCoverSpan;
          uint32_t span = e < 32 ? bits & ((1u << e) - 1u) : bits;
          bits ^= span;
          if (AtMostBits(span, listedSpanMost)) {
            listCorners(span, corner, base);
            taken = e;
            continue;
          }
          // A short last span widened to a whole vector over the row's dead corners that no other
          // span holds (their scores are formed and not read), so that the runs twin takes it with
          // another vector instead of as a vector of its own.
          if (paired != nullptr && e - a < kCoverSpan && width - taken >= kCoverSpan) {
            a = a < width - kCoverSpan ? a : width - kCoverSpan;
            e = a + kCoverSpan;
          }
          taken = e;
          for (MLong i = a; i < e; ++i) scores[base + i] = 0;
          if (paired == nullptr) {
            row(cas.weaks[s], cas.count[s], origin + corner + a, kv + base + a, e - a, scores + base + a);
            continue;
          }
          queueRun(corner, base, a, e);
        }
        continue;
      }
      // With the runs kernel, a row of few live corners hands them all to the list.
      if (!AtMostBits(bits, kListedRowMost)) {
        const MLong a = __builtin_ctz(bits), b = 32 - __builtin_clz(bits);
        const MLong e = b < a + kRowSpan ? b : a + kRowSpan;
        for (MLong i = a; i < e; ++i) scores[base + i] = 0;
        queueRun(corner, base, a, e);
        bits = e < 32 ? bits >> e << e : 0;
      }
      listCorners(bits, corner, base);
    }
    if (!any) return;
    if (nr > 0) queued(cas.weaks[s], cas.count[s], origin, runAt, runN, runK, runScores, nr);
    if (m > 0) {
      list(cas.weaks[s], cas.count[s], origin, at, k, m, rest);
      for (MLong j = 0; j < m; ++j) scores[which[j]] = rest[j];
    }
    // The list's scores join the running sums; the corners that fall below the floor go off.
    cull(scores, sum, band->live, band->rows, width, cas.thresh[s] * 8192.0f);
  }
}

}  // namespace

GvsStateWindow GvsMouthStateWindow(const Shape2D *lvl, MLong bigSide) {
  const float s = static_cast<float>(bigSide) / 40.0f;
  const GvsPoint *q = lvl->pts;
  const float cx = ((q[0].x + q[6].x) / 2) / s, cy = ((q[3].y + q[17].y) / 2) / s;
  return GvsStateWindow{static_cast<MLong>(cx - 12 - 4), static_cast<MLong>(cx - 12 + 4),
                        static_cast<MLong>(cy - 8 - 4), static_cast<MLong>(cy - 8 + 4)};
}

bool GvsMouthStateImage(GvsStageContext *c, MHandle mem, const ImageChar *grey, GvsLevel *small, GvsStateWindow *win,
                        GvsLazyGrey *lazy) {
  float params[4];
  GvsLevelSample sample;
  GvsAlignLevel(c->cur, c->lvl, c->means->shapes[0], grey, c->big, params, &sample, lazy);
  const ImageChar *big = c->big.img;
  *win = GvsMouthStateWindow(c->lvl, big->width);
  const MLong side = small->img->width;
  if (small->img->height != side || big->width % side != 0 || big->height != big->width) {
    GvsSampleRegion(&sample, 0, 0, big->width, big->height);
    if (ResampleImage(mem, big->width, big->height, big->width, side, side, side, big->rows[0], small->img->rows[0], 1,
                      1) != 0)
      return false;
    IntegImage(small->img, small->sum, small->sq);
    return true;
  }
  // The corners whose 24 x 16 patches lie inside the small image, and the pixels those patches
  // cover: each small pixel is the mean of a k x k block of the big image, so only the blocks under
  // them are sampled and shrunk (the same sums: the shrink's integer path works block by block).
  const MLong k = big->width / side;
  const MLong xa = win->x0 > 0 ? win->x0 : 0, ya = win->y0 > 0 ? win->y0 : 0;
  const MLong xb = win->x1 < side - 24 ? win->x1 : side - 24, yb = win->y1 < side - 16 ? win->y1 : side - 16;
  for (MLong y = 0; y < side; ++y) std::memset(small->img->rows[y], 0, static_cast<size_t>(side));
  if (xa <= xb && ya <= yb) {
    const MLong x0 = xa, x1 = xb + 24, y0 = ya, y1 = yb + 16;
    GvsSampleRegion(&sample, k * x0, k * y0, k * x1, k * y1);
    if (ResampleImage(mem, k * (x1 - x0), k * (y1 - y0), big->width, x1 - x0, y1 - y0, side, big->rows[k * y0] + k * x0,
                      small->img->rows[y0] + x0, 1, 1) != 0)
      return false;
  }
  IntegImage(small->img, small->sum, small->sq);
  return true;
}

void GvsCompileOpen(const GvsStageContext *c, int slot, const ImageInt *sum, GvsOpenCompiled *out) {
  // The nine lists compiled into one array (a list that does not fit is scored corner by corner).
  MLong used = 0;
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 3; ++k) {
      const LutListRT *list = c->open[v][slot][k];
      const bool fits = list->count <= kGvsOpenWeaks - used;
      out->count[v][k] = fits ? gvs_compile_for(list, sum, out->weaks + used) : -1;
      if (out->count[v][k] > 0) used += out->count[v][k];
    }
}

void GvsScanOpenWindow(GvsStageContext *c, int slot, bool paired, const GvsLevel &lev, MLong xlo, MLong xhi,
                       MLong ylo, MLong yhi, RankedRectList *ranked, const GvsOpenCompiled *compiled) {
  const MLong wi = lev.sum->width, hi = lev.sum->height;
  // The corners whose patches lie inside: x >= 0 and x + 16 < wi (paired: x - 8 >= 0 and x + 24 < wi).
  const MLong xa = paired ? (xlo > 8 ? xlo : 8) : (xlo > 0 ? xlo : 0);
  const MLong xb = paired ? (xhi < wi - 25 ? xhi : wi - 25) : (xhi < wi - 17 ? xhi : wi - 17);
  const MLong ya = ylo > 0 ? ylo : 0, yb = yhi < hi - 17 ? yhi : hi - 17;
  if (xa > xb || ya > yb) return;
  // The lists compiled by the caller, else the ones compiled once for the process, else compiled
  // here.
  MLong counts[3][3];
  const GvsWeakPoints *weaks[3][3];
  GvsOpenCompiled own;
  if (compiled != nullptr || !GvsSharedOpen(c, slot, lev.sum, counts, weaks)) {
    if (compiled == nullptr) {
      GvsCompileOpen(c, slot, lev.sum, &own);
      compiled = &own;
    }
    MLong used = 0;
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k) {
        weaks[v][k] = compiled->weaks + used;
        counts[v][k] = compiled->count[v][k];
        if (counts[v][k] > 0) used += counts[v][k];
      }
  }
  OpenCascade cas[3];
  for (int v = 0; v < 3; ++v) {
    cas[v].lists = c->open[v][slot];
    cas[v].thresh = c->openThresh[v][slot];
    for (int k = 0; k < 3; ++k) {
      cas[v].weaks[k] = weaks[v][k];
      cas[v].count[k] = counts[v][k];
    }
  }
  const GvsFactorsFn factors = gvs_factors_kernel();
  // Bands of whole rows in scan order (a row wider than a band's width in parts, left to right).
  const MLong nx = xb - xa + 1;
  const MLong part = nx < kOpenPart ? nx : kOpenPart;
  const MLong rowsPer = nx <= part ? OpenBand::kMax / part : 1;
  OpenBand band;
  MLong sum[OpenBand::kMax];
  for (MLong y0 = ya; y0 <= yb; y0 += rowsPer)
    for (MLong x0 = xa; x0 <= xb; x0 += part) {
      band.x0 = x0;
      band.y0 = y0;
      band.width = xb + 1 - x0 < part ? xb + 1 - x0 : part;
      band.rows = yb + 1 - y0 < rowsPer ? yb + 1 - y0 : rowsPer;
      const MLong cw = band.width;
      for (MLong r = 0; r < band.rows; ++r) {
        // The patches' normalisation factors once for the band's cascades and lists (from x0 - 8
        // to the row's last corner + 8 for the paired points).
        MLong kRow[kOpenPart + 16];
        const MLong from = paired ? 0 : 8;
        factors(lev.sum, lev.sq, x0 - 8 + from, y0 + r, cw + (paired ? 16 : 8) - from, 16, 16, kRow + from);
        for (MLong i = 0; i < cw; ++i) {
          band.k[1][r * cw + i] = paired ? kRow[i] : 0;
          band.k[0][r * cw + i] = kRow[8 + i];
          band.k[2][r * cw + i] = paired ? kRow[16 + i] : 0;
        }
        band.live[r] = cw == 32 ? ~0u : (1u << cw) - 1u;
      }
      if (paired) {
        CascadeBand(cas[1], lev, &band, -8, band.k[1], sum);
        CascadeBand(cas[2], lev, &band, 8, band.k[2], sum);
      }
      CascadeBand(cas[0], lev, &band, 0, band.k[0], sum);
      for (MLong r = 0; r < band.rows; ++r)
        for (uint32_t bits = band.live[r]; bits != 0; bits &= bits - 1) {
          const MLong i = __builtin_ctz(bits);
          const MLong score = sum[r * cw + i];
          // A full list keeps a corner only from its last entry's score up.
          if (ranked->count < GVS_RANKED_MAX || ranked->items[GVS_RANKED_MAX - 1].score <= score)
            InsertSortRankedRects(ranked, score, x0 + i, y0 + r, 16, 16);
        }
    }
}

namespace {

// The window of patch corners of open-mouth point p0 on a level of side `side`: around the point,
// or (rect set) the one its seed point's entry left, cut to the level.
Rect OpenWindow(int p0, const GvsPoint &pt, const Rect &rect, MLong side) {
  Rect r{true, 0, 0, 0, 0};
  if (!rect.set) {
    const MLong x = GvsRound(pt.x), y = GvsRound(pt.y);
    r.xlo = x - 8 - 8;
    r.xhi = x + 8 - 8;
    r.ylo = (p0 == 13 ? y - 4 : y - 8) - 8;
    r.yhi = (p0 == 13 ? y + 12 : y + 8) - 8;
  } else {
    r.xlo = rect.xlo - 8;
    r.xhi = rect.xhi - 8;
    r.ylo = rect.ylo - 8;
    r.yhi = rect.yhi - 8;
  }
  if (r.xlo < 0) r.xlo = 0;
  if (r.ylo < 0) r.ylo = 0;
  if (r.xhi > side - 17) r.xhi = side - 17;
  if (r.yhi > side - 17) r.yhi = side - 17;
  return r;
}

// The integral columns and rows that the scan of a window reads: its corners' 16 x 16 patches,
// for the paired points also those 8 pixels to either side.
void AddOpenReads(const Rect &r, bool paired, GvsBox *box) {
  const MLong side = paired ? 8 : 0;
  box->Add(r.xlo - side, r.ylo, r.xhi + 16 + side, r.yhi + 16);
}

// The seeds: an entry of the first point leaves the window of the second.
constexpr int kSeeds[3][2] = {{17, 13}, {18, 12}, {16, 14}};
// The half height of a seeded window: a quarter patch (three quarters at the finest level).
MLong SeedHalf(MLong L) { return L == 0 ? 12 : 4; }

// The part of a level that the open-mouth points picked there read: their windows around the
// points, and for a seeded point every window an entry in its seed point's window could leave.
void OpenRegion(const GvsStageContext *c, MLong L, const MByte *picks, MLong side, GvsBox *box) {
  Rect windows[20] = {};
  for (int p0 = 0; p0 < 20; ++p0)
    if (picks[L * 20 + p0] != 0) {
      windows[p0] = OpenWindow(p0, c->lvl->pts[p0], Rect{}, side);
      AddOpenReads(windows[p0], Paired(p0), box);
    }
  for (const auto &s : kSeeds) {
    if (picks[L * 20 + s[0]] == 0 || picks[L * 20 + s[1]] == 0) continue;
    // An entry lies within its window's corners.
    const Rect &w = windows[s[0]];
    const MLong half = SeedHalf(L);
    const Rect from{true, w.xlo, w.xhi + 16, w.ylo - half, w.yhi + half};
    // Both ends of the entry's range give the extremes of the seeded window.
    Rect lo = OpenWindow(s[1], GvsPoint{}, Rect{true, from.xlo, from.xlo + 16, from.ylo, from.ylo + 2 * half}, side);
    Rect hi = OpenWindow(s[1], GvsPoint{}, Rect{true, w.xhi, w.xhi + 16, w.yhi - half, w.yhi + half}, side);
    AddOpenReads(lo, Paired(s[1]), box);
    AddOpenReads(hi, Paired(s[1]), box);
  }
}

void SearchOpen(GvsStageContext *c, MHandle mem, const ImageChar *grey, GvsLazyGrey *lazy, const GvsSearchParam *p) {
  const MLong iterations = 2 * (p->firstLevel - p->lastLevel + 1);
  RankedRect items[GVS_RANKED_MAX];
  // A point slot searched in both rounds whose lists were not compiled for the process keeps them
  // compiled from the first round for the second (the level's integral images keep their pitch);
  // one that the pool has no room for is compiled at each window, as the others are.
  GvsOpenCompiled *kept[60] = {};
  for (MLong t = 0; t < iterations; ++t) {
    const MLong L = 2 - (t % 3);
    const MByte *picks = t < 3 ? GVS_PYR_PICKS_OpenMouth_Iter1 : GVS_PYR_PICKS_OpenMouth_Iter0;
    Rect rects[20] = {};
    float params[4];
    const GvsLevel &lev = c->levels[L];
    GvsLevelSample sample;
    GvsAlignLevel(c->cur, c->lvl, c->means->shapes[L], grey, lev, params, &sample, lazy);
    const MLong side = lev.img->width;
    GvsBox region;
    OpenRegion(c, L, picks, side, &region);
    GvsSampleRegion(&sample, region.x0, region.y0, region.x1, region.y1);
    for (int p0 : kOpenOrder) {
      if (picks[L * 20 + p0] == 0) continue;
      const int slot = static_cast<int>(L * 20 + p0);
      GvsPoint &pt = c->lvl->pts[p0];
      const Rect win = OpenWindow(p0, pt, rects[p0], side);
      const MLong xlo = win.xlo, xhi = win.xhi, ylo = win.ylo, yhi = win.yhi;
      GvsBox reads;
      AddOpenReads(win, Paired(p0), &reads);
      GvsCoverRegion(&sample, reads.x0, reads.y0, reads.x1, reads.y1);
      MLong counts[3][3];
      const GvsWeakPoints *weaks[3][3];
      if (kept[slot] == nullptr && t + 3 < iterations && GVS_PYR_PICKS_OpenMouth_Iter0[slot] != 0 &&
          !GvsSharedOpen(c, slot, lev.sum, counts, weaks) &&
          (kept[slot] = static_cast<GvsOpenCompiled *>(MMemAlloc(mem, sizeof(GvsOpenCompiled)))) != nullptr)
        GvsCompileOpen(c, slot, lev.sum, kept[slot]);
      RankedRectList ranked{0, items};
      GvsScanOpenWindow(c, slot, Paired(p0), lev, xlo, xhi, ylo, yhi, &ranked, kept[slot]);
      MLong ex, ey;
      if (!ChooseEntry(mem, ranked, &ex, &ey)) continue;
      pt.x = std::trunc(static_cast<float>(ex) + 8.0f + 0.5f);
      pt.y = std::trunc(static_cast<float>(ey) + (p0 == 13 ? 4.0f : 8.0f) + 0.5f);
      for (const auto &s : kSeeds)
        if (p0 == s[0]) {
          // The next point's window: the width of this patch, and SeedHalf up and down.
          const MLong half = SeedHalf(L);
          rects[s[1]] = Rect{true, ex, ex + 16, ey - half, ey + half};
        }
    }
    ShapeAffineBack(c->lvl, c->cur, params);
    if (p->asmUpdate == 0) continue;
    GvsPoint *q = c->cur->pts;
    // The outer and inner upper lip.
    GvsPoint tmp[12];
    Shape2D sub{12, tmp};
    std::memcpy(tmp, q, 12 * sizeof(GvsPoint));
    ASMUpdate(c->models[1], &sub, nullptr, nullptr, -1, 1.0f);
    std::memcpy(q, tmp, 12 * sizeof(GvsPoint));
    // The lower lip, by the model of a slightly or a widely open mouth.
    auto blend = [&](int a, int b) { return GvsPoint{0.7f * q[a].x + 0.3f * q[b].x, 0.7f * q[a].y + 0.3f * q[b].y}; };
    const float d = q[17].y - (q[0].y + q[6].y) / 2, w = (q[6].x - q[0].x) / 2.5f;
    if (!(d > w)) {
      GvsPoint s2[12] = {q[11], blend(12, 18), blend(13, 17), blend(14, 16), q[7], q[6], q[15], q[16], q[17], q[18], q[19], q[0]};
      Shape2D sh{12, s2};
      ASMUpdate(c->models[2], &sh, nullptr, nullptr, -1, 1.0f);
      q[12] = s2[1];
      q[13] = s2[2];
      q[14] = s2[3];
      for (int k = 0; k < 5; ++k) q[15 + k] = s2[6 + k];
    } else {
      GvsPoint s3[8] = {blend(12, 18), blend(13, 17), blend(14, 16), q[15], q[16], q[17], q[18], q[19]};
      Shape2D sh{8, s3};
      ASMUpdate(c->models[3], &sh, nullptr, nullptr, -1, 1.0f);
      for (int k = 0; k < 8; ++k) q[12 + k] = s3[k];
    }
  }
  for (int s = 59; s >= 0; --s)
    if (kept[s] != nullptr) MMemFree(mem, kept[s]);
}

}  // namespace

extern "C" MLong gvs_search_mouth(MPVoid context, MHandle mem, const GvsImage *image, MLong left, MLong top,
                                  MLong width, MLong, MLong *points, const GvsSearchParam *param, MLong, MLong mode) {
  if (context == nullptr || points == nullptr) return kGvsNullArgument;
  auto *c = static_cast<GvsStageContext *>(context);
  const GvsSearchParam *open = param != nullptr ? param : c->param;
  const GvsSearchParam *closed = param != nullptr ? param : c->paramClosed;
  if (open->firstLevel < 0 || open->firstLevel > 2 || open->lastLevel < 0 || open->lastLevel > open->firstLevel)
    return kGvsNullArgument;
  GvsSearchWork w;
  MLong r = GvsBeginSearch(mem, image, left, top, width, false, &w);
  if (r == kGvsOk && mode == 1) {
    for (int k = 0; k < 20; ++k)
      c->cur->pts[k] = GvsPoint{static_cast<float>(points[2 * kMouthToArray[k]]),
                                static_cast<float>(points[2 * kMouthToArray[k] + 1])};
    bool ok = true;
    const bool isClosed = MouthClosed(c, mem, w.grey, &w.lazy, &ok);
    if (!ok) {
      r = kGvsNoMemory;
    } else {
      if (isClosed)
        SearchClosed(c, w.grey, &w.lazy, closed);
      else
        SearchOpen(c, mem, w.grey, &w.lazy, open);
      for (int k = 0; k < 20; ++k) {
        points[2 * kMouthToArray[k]] = GvsRound(c->cur->pts[k].x);
        points[2 * kMouthToArray[k] + 1] = GvsRound(c->cur->pts[k].y);
      }
    }
  }
  if (r == kGvsOk)
    for (int i = 0; i < GVS_POINTS; ++i) {
      points[2 * i] = GvsToImage(points[2 * i], w.frame.cropX, w.frame);
      points[2 * i + 1] = GvsToImage(points[2 * i + 1], w.frame.cropY, w.frame);
    }
  GvsEndSearch(mem, &w);
  return r;
}
