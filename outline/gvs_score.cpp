// The point classifiers over a window of patch corners: the classifier compiled for the integral
// image's pitch, the portable row kernel, the choice of the row kernel and the window driver.
#include "gvs_score.h"

#include <cstdint>

#include "gvs_image_kernels.h"

namespace {

// The corners of the feature's blocks with their weights: a block [x0, x1) x [y0, y1) of weight w
// adds w at (x1, y1) and (x0, y0) and subtracts it at (x1, y0) and (x0, y1), which is its sum in
// the integral image; corners shared by blocks merge. The feature's value in wrapping 32-bit
// arithmetic is then that of HaarFeatureExtractor.
struct Corners {
  int32_t n = 0;
  int32_t x[16], y[16], w[16];
  // The blocks' weighted areas, those that add and those that subtract pixels (a block given
  // with its ends reversed sums its pixels with the opposite sign).
  int64_t up = 0, down = 0;
  void Add(MLong cx, MLong cy, MLong wt) {
    for (int32_t i = 0; i < n; ++i)
      if (x[i] == cx && y[i] == cy) {
        w[i] += wt;
        return;
      }
    x[n] = cx, y[n] = cy, w[n] = wt, ++n;
  }
  void Block(MLong x0, MLong y0, MLong x1, MLong y1, MLong wt) {
    const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0, area = (dx < 0 ? -dx : dx) * (dy < 0 ? -dy : dy);
    const int64_t signedWt = (dx < 0) != (dy < 0) ? -int64_t{wt} : int64_t{wt};
    (signedWt > 0 ? up : down) += (signedWt < 0 ? -signedWt : signedWt) * area;
    Add(x1, y1, wt);
    Add(x1, y0, -wt);
    Add(x0, y1, -wt);
    Add(x0, y0, wt);
  }
};

void FeatureCorners(const HaarFeature *f, Corners *c) {
  const MLong X = f->x, Y = f->y, X1 = X + f->w, Y1 = Y + f->h;
  switch (f->type) {
    case 1: {
      const MLong m = X + (f->w >> 1);
      c->Block(X, Y, m, Y1, 1);
      c->Block(m, Y, X1, Y1, -1);
      break;
    }
    case 2: {
      const MLong m = Y + (f->h >> 1);
      c->Block(X, Y, X1, m, 1);
      c->Block(X, m, X1, Y1, -1);
      break;
    }
    case 3: {
      const MLong a = X + ((f->w * 1365) >> 12), b = X + ((f->w * 1365) >> 11);
      c->Block(X, Y, a, Y1, 1);
      c->Block(a, Y, b, Y1, -1);
      c->Block(b, Y, X1, Y1, 1);
      break;
    }
    case 4: {
      const MLong mx = X + (f->w >> 1), my = Y + (f->h >> 1);
      c->Block(X, Y, mx, my, 1);
      c->Block(mx, my, X1, Y1, 1);
      c->Block(mx, Y, X1, my, -1);
      c->Block(X, my, mx, Y1, -1);
      break;
    }
    default:  // no feature: value 0
      break;
  }
}

// True on processors whose vector gathers and masked loads cost more than loading the lanes one
// by one or loading whole vectors (AMD's first two Zen generations, where a gather of eight lanes
// is a long microcoded sequence and a masked load of eight lanes costs several plain ones).
bool GathersAndMasksSlow() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_is("znver1") || __builtin_cpu_is("znver2");
#else
  return false;
#endif
}

GvsScoreRowFn ChooseRowKernel() {
  GvsScoreRowFn f = gvs_score_row_avx512();
  if (f == nullptr && GathersAndMasksSlow()) f = gvs_score_row_avx2_unmasked();
  if (f == nullptr) f = gvs_score_row_avx2();
  if (f == nullptr) f = gvs_score_row_neon();
  return f != nullptr ? f : gvs_score_row_c;
}
const GvsScoreRowFn g_rowKernel = ChooseRowKernel();

GvsScoreListFn ChooseListKernel() {
  GvsScoreListFn f = gvs_score_list_avx512();
  if (f == nullptr && GathersAndMasksSlow()) f = gvs_score_list_avx2_loaded();
  if (f == nullptr) f = gvs_score_list_avx2();
  if (f == nullptr) f = gvs_score_list_neon();
  return f != nullptr ? f : gvs_score_list_c;
}
const GvsScoreListFn g_listKernel = ChooseListKernel();

const GvsScoreWindowFn g_windowKernel = gvs_score_window_avx512();
const GvsScoreRunsFn g_runsKernel = gvs_score_runs_avx512();
// The row twin without masked loads and its runs twin, looked up once (null where not built or
// not supported).
const GvsScoreRowFn g_unmaskedRow = gvs_score_row_avx2_unmasked();
const GvsScoreRunsFn g_pairedRuns = gvs_score_runs_avx2();

GvsCullRowsFn ChooseCull() {
  GvsCullRowsFn f = gvs_cull_rows_avx512();
  if (f == nullptr) f = gvs_cull_rows_avx2();
  return f != nullptr ? f : gvs_cull_rows_c;
}
const GvsCullRowsFn g_cullKernel = ChooseCull();

// Patch corners per call of the row kernel.
constexpr MLong kRowChunk = 256;

}  // namespace

extern "C" {

MLong gvs_compile_list(const LutListRT *list, MLong pitch, GvsWeakPoints *out, MLong cap) {
  if (list->count > cap || list->bins != GVS_SCORE_BINS) return -1;
  for (MLong i = 0; i < list->count; ++i) {
    const WeakLUTRT *weak = list->weaks[i];
    if (weak->scale < 0) return -1;
    Corners c;
    FeatureCorners(weak->feature, &c);
    GvsWeakPoints &o = out[i];
    o.n = 0;
    for (int32_t p = 0; p < c.n; ++p) {
      if (c.w[p] == 0) continue;
      o.off[o.n] = static_cast<int32_t>(c.y[p] * pitch + c.x[p]);
      o.wt[o.n] = c.w[p];
      ++o.n;
    }
    // The feature is the pixels' weighted sum, each of 0..255: it lies between -255 down and
    // 255 up.
    const int64_t most = 255 * (c.up > c.down ? c.up : c.down);
    o.most = most > 0 && most <= INT32_MAX ? static_cast<int32_t>(most) : 0;
    o.min = weak->min;
    o.max = weak->max;
    o.scale = weak->scale;
    for (int b = 0; b < GVS_SCORE_BINS; ++b) o.table[b] = weak->table[b];
    gvs_weak_form(&o);
  }
  // The records of one layout together (a score is the sum of its records' votes, in any order),
  // so that a twin summing each layout its own way meets the layouts in runs.
  for (MLong i = 1; i < list->count; ++i)
    for (MLong j = i; j > 0 && out[j - 1].form > out[j].form; --j) {
      const GvsWeakPoints t = out[j];
      out[j] = out[j - 1];
      out[j - 1] = t;
    }
  return list->count;
}

void gvs_weak_form(GvsWeakPoints *w) {
  // The weights of each layout in the order its points take.
  static constexpr int32_t kTwo[] = {1, 1, -1, -1, 2, -2};
  static constexpr int32_t kThree[] = {1, 1, -1, -1, 2, 2, -2, -2};
  static constexpr int32_t kFour[] = {1, 1, 1, 1, -2, -2, -2, -2, 4};
  struct Layout {
    int32_t form, n;
    const int32_t *wt;
  };
  static constexpr Layout kLayouts[] = {{GVS_FORM_TWO, 6, kTwo}, {GVS_FORM_THREE, 8, kThree}, {GVS_FORM_FOUR, 9, kFour}};
  // A response r strictly inside (min, max) is at most max - min - 1 above min.
  const int64_t inside = static_cast<int64_t>(w->max) - w->min - 1;
  w->narrow = w->scale >= 0 && (inside <= 0 || static_cast<uint64_t>(w->scale) * static_cast<uint64_t>(inside) <
                                                  (static_cast<uint64_t>(1) << 32));
  // A response clamped to [min, max] gives the portable bin where the range's end reaches the last
  // bin without the product wrapping: min itself gives bin 0, max the last bin (cut there), and
  // inside the range the formula is the portable one.
  const int64_t range = static_cast<int64_t>(w->max) - w->min;
  const uint64_t reach = range > 0 && w->scale >= 0 ? static_cast<uint64_t>(w->scale) * static_cast<uint64_t>(range) : 0;
  bool votes16 = true;
  for (int b = 0; b < GVS_SCORE_BINS; ++b) votes16 = votes16 && w->table[b] >= INT16_MIN && w->table[b] <= INT16_MAX;
  w->lean = votes16 && reach >= (static_cast<uint64_t>(GVS_SCORE_BINS - 1) << 26) && reach < (static_cast<uint64_t>(1) << 32);
  // The clamp's top: max, or where the range reaches past the last bin the largest response whose
  // product stays below 2^31 (the responses above it give bins of 32 up, cut to the last). A
  // response clamped to [min, top] then needs no cut, if top's own bin is the last (a scale above
  // 2^26 can step from below the last bin to past it): a record where it is not is not lean.
  w->top = 0;
  if (w->lean) {
    const uint64_t below31 = ((static_cast<uint64_t>(1) << 31) - 1) / static_cast<uint64_t>(w->scale);
    const uint64_t up = static_cast<uint64_t>(range) < below31 ? static_cast<uint64_t>(range) : below31;
    w->lean = ((static_cast<uint64_t>(w->scale) * up) >> 26) == GVS_SCORE_BINS - 1;
    w->top = w->lean ? static_cast<int32_t>(static_cast<int64_t>(w->min) + static_cast<int64_t>(up)) : 0;
  }
  for (int b = 0; b < GVS_SCORE_BINS / 2; ++b)
    w->pairs[b] = w->lean ? static_cast<int32_t>((static_cast<uint32_t>(w->table[b]) & 0xFFFFu) |
                                                 (static_cast<uint32_t>(w->table[b + GVS_SCORE_BINS / 2]) << 16))
                          : 0;
  w->form = GVS_FORM_ANY;
  for (const Layout &l : kLayouts) {
    if (w->n != l.n) continue;
    // Each slot of the layout takes the first point not yet taken whose weight it asks for.
    int32_t off[9];
    bool taken[9] = {};
    bool fits = true;
    for (int32_t s = 0; s < l.n && fits; ++s) {
      fits = false;
      for (int32_t p = 0; p < w->n; ++p)
        if (!taken[p] && w->wt[p] == l.wt[s]) {
          taken[p] = true;
          off[s] = w->off[p];
          fits = true;
          break;
        }
    }
    if (!fits) continue;
    for (int32_t s = 0; s < l.n; ++s) w->off[s] = off[s], w->wt[s] = l.wt[s];
    w->form = l.form;
    return;
  }
}

void gvs_score_row_c(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const MLong *k, MLong n,
                     MLong *scores) {
  for (MLong i = 0; i < count; ++i) {
    const GvsWeakPoints &w = weaks[i];
    for (MLong x = 0; x < n; ++x) {
      MDWord f = 0;
      for (int32_t p = 0; p < w.n; ++p) f += static_cast<MDWord>(w.wt[p]) * origin[w.off[p] + x];
      const int64_t r = static_cast<int64_t>(static_cast<int32_t>(f)) * k[x];
      scores[x] += w.table[gvs_response_bin(r, w.min, w.max, w.scale, GVS_SCORE_BINS)];
    }
  }
}

GvsScoreRowFn gvs_score_row_kernel(void) { return g_rowKernel; }

void gvs_score_list_c(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at, const MLong *k,
                      MLong n, MLong *scores) {
  for (MLong i = 0; i < count; ++i) {
    const GvsWeakPoints &w = weaks[i];
    for (MLong j = 0; j < n; ++j) {
      const MDWord *corner = origin + at[j];
      MDWord f = 0;
      for (int32_t p = 0; p < w.n; ++p) f += static_cast<MDWord>(w.wt[p]) * corner[w.off[p]];
      const int64_t r = static_cast<int64_t>(static_cast<int32_t>(f)) * k[j];
      scores[j] += w.table[gvs_response_bin(r, w.min, w.max, w.scale, GVS_SCORE_BINS)];
    }
  }
}

GvsScoreListFn gvs_score_list_kernel(void) { return g_listKernel; }

MLong gvs_compile_for(const LutListRT *list, const ImageInt *sum, GvsWeakPoints *out) {
  const MLong pitch = sum->width;
  if (sum->height > 1 && sum->rows[1] != sum->rows[0] + pitch) return -1;
  return gvs_compile_list(list, pitch, out, GVS_SCORE_MAX_WEAKS);
}

void gvs_score_segment(GvsScoreRowFn row, const GvsWeakPoints *weaks, MLong count, const LutListRT *list,
                       const ImageInt *sum, const ImageInt *squareSum, MLong x0, MLong y, MLong n, MLong w, MLong h,
                       const MLong *k, MLong *scores) {
  if (count < 0) {
    for (MLong i = 0; i < n; ++i) scores[i] = RunLutListRT(list, sum, squareSum, x0 + i, y, w, h);
    return;
  }
  for (MLong c = 0; c < n; c += kRowChunk) {
    const MLong m = n - c < kRowChunk ? n - c : kRowChunk;
    MLong own[kRowChunk];
    if (k == nullptr) gvs_factors_kernel()(sum, squareSum, x0 + c, y, m, w, h, own);
    for (MLong i = 0; i < m; ++i) scores[c + i] = 0;
    row(weaks, count, sum->rows[y] + x0 + c, k != nullptr ? k + c : own, m, scores + c);
  }
}

void gvs_score_window(GvsScoreRowFn row, const LutListRT *list, const ImageInt *sum, const ImageInt *squareSum,
                      MLong xlo, MLong xhi, MLong ylo, MLong yhi, MLong w, MLong h, MLong *scores) {
  const MLong nx = xhi - xlo + 1;
  if (nx < 1 || yhi < ylo) return;
  GvsWeakPoints weaks[GVS_SCORE_MAX_WEAKS];
  const MLong count = gvs_compile_for(list, sum, weaks);
  for (MLong y = ylo; y <= yhi; ++y)
    gvs_score_segment(row, weaks, count, list, sum, squareSum, xlo, y, nx, w, h, nullptr, scores + (y - ylo) * nx);
}

MBool gvs_score_window_split(GvsScoreRowFn row, GvsScoreListFn listed, const GvsWeakPoints *weaks, MLong count,
                             const ImageInt *sum, const ImageInt *squareSum, MLong xlo, MLong xhi, MLong ylo,
                             MLong yhi, MLong w, MLong h, MLong *scores) {
  const MLong nx = xhi - xlo + 1;
  return gvs_score_window_split_at(row, listed, weaks, count, sum, squareSum, xlo, xhi, ylo, yhi, w, h,
                                   nx < GVS_SCORE_ROW_SPAN ? nx : GVS_SCORE_ROW_SPAN, scores);
}

MLong gvs_score_row_span(MLong nx) {
  // A gathered list vector costs several row vectors, so only tails of at most three corners go to
  // it; a list vector loaded lane by lane costs about what a row vector costs, so every tail does
  // (the rows' tails then fill the list's vectors where each would take a vector of its own).
  static constexpr MLong kLanes = 8, kTailGathered = 3, kTailLoaded = 7;
  const MLong tail = nx % kLanes;
  const MLong most = g_listKernel == gvs_score_list_avx2_loaded() ? kTailLoaded : kTailGathered;
  const bool eight = g_rowKernel == gvs_score_row_avx2() || g_rowKernel == gvs_score_row_avx2_unmasked();
  if (!eight || nx < kLanes || tail == 0 || tail > most) return nx;
  return nx - tail;
}

MBool gvs_score_window_split_at(GvsScoreRowFn row, GvsScoreListFn listed, const GvsWeakPoints *weaks, MLong count,
                                const ImageInt *sum, const ImageInt *squareSum, MLong xlo, MLong xhi, MLong ylo,
                                MLong yhi, MLong w, MLong h, MLong span, MLong *scores) {
  const MLong nx = xhi - xlo + 1, ny = yhi - ylo + 1;
  if (count < 0 || nx < 1 || ny < 1 || nx * ny > GVS_SCORE_WINDOW_MAX || span < 1 || span > nx ||
      span > GVS_SCORE_ROW_SPAN)
    return 0;
  const GvsFactorsFn factors = gvs_factors_kernel();
  const MLong pitch = sum->width;
  MLong k[GVS_SCORE_WINDOW_MAX], kl[GVS_SCORE_WINDOW_MAX], rest[GVS_SCORE_WINDOW_MAX];
  int32_t at[GVS_SCORE_WINDOW_MAX], which[GVS_SCORE_WINDOW_MAX];
  MLong m = 0;
  const auto list = [&](MLong y, MLong base, MLong i) {
    at[m] = static_cast<int32_t>(y * pitch + xlo + i);
    kl[m] = k[base + i];
    which[m] = static_cast<int32_t>(base + i);
    rest[m] = 0;
    ++m;
  };
  // With the list twin that loads its lanes, each row's tail first hands over its runs of four
  // corners, which that twin loads four at a time where a vector's halves are such runs (a tail
  // of three as the row's last four, its first corner scored again), all before the corners left.
  const bool fours = listed == gvs_score_list_avx2_loaded() && nx >= 4;
  // With the eight-lane twin that has no masked loads, the rows' spans go together to its runs
  // twin, which takes two vectors a weak classifier at a time.
  const GvsScoreRunsFn paired = gvs_score_runs_paired(row);
  int32_t runAt[GVS_SCORE_RUNS_MAX];
  MLong runN[GVS_SCORE_RUNS_MAX];
  const MLong *runK[GVS_SCORE_RUNS_MAX];
  MLong *runScores[GVS_SCORE_RUNS_MAX];
  MLong nr = 0;
  for (MLong r = 0; r < ny; ++r) {
    const MLong y = ylo + r, base = r * nx;
    factors(sum, squareSum, xlo, y, nx, w, h, k + base);
    for (MLong i = 0; i < span; ++i) scores[base + i] = 0;
    if (paired != nullptr) {
      runAt[nr] = static_cast<int32_t>(y * pitch + xlo);
      runN[nr] = span;
      runK[nr] = k + base;
      runScores[nr] = scores + base;
      if (++nr == GVS_SCORE_RUNS_MAX) {
        paired(weaks, count, sum->rows[0], runAt, runN, runK, runScores, nr);
        nr = 0;
      }
    } else {
      row(weaks, count, sum->rows[y] + xlo, k + base, span, scores + base);
    }
    if (!fours)
      for (MLong i = span; i < nx; ++i) list(y, base, i);
  }
  if (nr > 0) paired(weaks, count, sum->rows[0], runAt, runN, runK, runScores, nr);
  if (fours) {
    const MLong tail = nx - span, runs = tail / 4, from = tail % 4 == 3 ? nx - 4 : -1;
    for (MLong r = 0; r < ny; ++r) {
      for (MLong i = span; i < span + 4 * runs; ++i) list(ylo + r, r * nx, i);
      for (MLong i = from; i >= 0 && i < nx; ++i) list(ylo + r, r * nx, i);
    }
    if (from < 0)
      for (MLong r = 0; r < ny; ++r)
        for (MLong i = span + 4 * runs; i < nx; ++i) list(ylo + r, r * nx, i);
  }
  if (m > 0) {
    listed(weaks, count, sum->rows[0], at, kl, m, rest);
    for (MLong j = 0; j < m; ++j) scores[which[j]] = rest[j];
  }
  return 1;
}

void gvs_score_window_c(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, MLong pitch, MLong nx, MLong ny,
                        const MLong *k, MLong *scores) {
  for (MLong r = 0; r < ny; ++r) gvs_score_row_c(weaks, count, origin + r * pitch, k + r * nx, nx, scores + r * nx);
}

GvsScoreWindowFn gvs_score_window_kernel(void) { return g_windowKernel; }

void gvs_score_runs_c(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at, const MLong *n,
                      const MLong *const *k, MLong *const *scores, MLong runs) {
  for (MLong j = 0; j < runs; ++j) gvs_score_row_c(weaks, count, origin + at[j], k[j], n[j], scores[j]);
}

GvsScoreRunsFn gvs_score_runs_kernel(void) { return g_runsKernel; }

GvsScoreRunsFn gvs_score_runs_paired(GvsScoreRowFn row) {
  return row != nullptr && row == g_unmaskedRow ? g_pairedRuns : nullptr;
}

void gvs_cull_rows_c(const MLong *scores, MLong *sum, uint32_t *live, MLong rows, MLong width, float floor) {
  for (MLong r = 0; r < rows; ++r) {
    // The row's failing corners go off together, as a mask formed without a branch (a corner's
    // fate follows the picture, which a branch cannot predict).
    uint32_t dead = 0;
    for (uint32_t bits = live[r]; bits != 0; bits &= bits - 1) {
      const MLong i = __builtin_ctz(bits), c = r * width + i;
      sum[c] += scores[c];
      dead |= static_cast<uint32_t>(static_cast<float>(sum[c]) < floor) << i;
    }
    live[r] &= ~dead;
  }
}

GvsCullRowsFn gvs_cull_rows_kernel(void) { return g_cullKernel; }

MBool gvs_score_window_whole(GvsScoreWindowFn win, const GvsWeakPoints *weaks, MLong count, const ImageInt *sum,
                             const ImageInt *squareSum, MLong xlo, MLong xhi, MLong ylo, MLong yhi, MLong w, MLong h,
                             MLong *scores) {
  const MLong nx = xhi - xlo + 1, ny = yhi - ylo + 1;
  if (count < 0 || nx < 1 || ny < 1 || nx * ny > GVS_SCORE_WINDOW_MAX) return 0;
  const GvsFactorsFn factors = gvs_factors_kernel();
  MLong k[GVS_SCORE_WINDOW_MAX];
  for (MLong r = 0; r < ny; ++r) factors(sum, squareSum, xlo, ylo + r, nx, w, h, k + r * nx);
  for (MLong i = 0; i < nx * ny; ++i) scores[i] = 0;
  win(weaks, count, sum->rows[ylo] + xlo, sum->width, nx, ny, k, scores);
  return 1;
}

}  // extern "C"
