/* The smart clone's membrane solver. The inside pixels of one 8-bit block are recomputed so that,
 * along every column run and every row run of the mask, they keep the second differences that the
 * block holds there (the pasted template) while meeting the fixed pixels just outside the run:
 * one small tridiagonal system (2 on the diagonal, -1 beside it) per run, solved by the Thomas
 * algorithm in Q11, column solution and row solution averaged. No iteration. */
#include "gt31_clone.h"

namespace {

inline MByte &BlockAt(const GT31Block *b, MLong x, MLong y) { return b->pData[y * b->lPitch + x]; }

inline MByte Clamp255(MInt64 v) { return static_cast<MByte>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

/* Q11 to a pixel, rounded to nearest. */
inline MInt64 RoundQ11(MInt64 x) { return (x + 1024) >> 11; }

/* Counts runs of inside pixels along one direction inside the mask's rect. horizontal: runs along
 * rows; otherwise along columns. When runs is given, they are written as well. */
MLong ScanRuns(const GT31Mask *m, bool horizontal, GT31MskAnalyse *runs) {
  const MRECT &r = m->rect;
  if (r.left >= r.right || r.top >= r.bottom) return 0;
  MLong lines0 = horizontal ? r.top : r.left, lines1 = horizontal ? r.bottom : r.right;
  MLong along0 = horizontal ? r.left : r.top, along1 = horizontal ? r.right : r.bottom;
  MLong n = 0;
  for (MLong line = lines0; line < lines1; ++line) {
    MLong start = -1;
    for (MLong a = along0; a <= along1; ++a) {
      bool in = false;
      if (a < along1) {
        MByte v = horizontal ? m->pData[line * m->lPitch + a] : m->pData[a * m->lPitch + line];
        in = GT31_CLONE_INSIDE(v);
      }
      if (in && start < 0) start = a;
      if (!in && start >= 0) {
        if (runs) {
          runs->pRuns[2 * n] = static_cast<MShort>(start);
          runs->pRuns[2 * n + 1] = static_cast<MShort>(a);
          runs->pPos[n] = static_cast<MShort>(line);
        }
        ++n;
        start = -1;
      }
    }
  }
  return n;
}

MLong TotalLength(const GT31MskAnalyse *runs) {
  MLong n = 0;
  for (MLong i = 0; i < runs->lCount; ++i) n += runs->pRuns[2 * i + 1] - runs->pRuns[2 * i];
  return n;
}

/* Right-hand sides of the runs of one direction. u(i) is the block pixel of mask position i on
 * the run's line; the ring pixel of a run that reaches the mask's edge lies in the block. */
void SetDirection(const GT31Block *b, const GT31MskAnalyse *runs, MLong w, MShort *rhs, bool horizontal) {
  for (MLong i = 0; i < runs->lCount; ++i) {
    MLong s = runs->pRuns[2 * i], e = runs->pRuns[2 * i + 1], line = runs->pPos[i] + 1;
    auto u = [&](MLong k) -> MLong { return horizontal ? BlockAt(b, k + 1, line) : BlockAt(b, line, k + 1); };
    MLong n = e - s;
    if (n == 1) {
      *rhs++ = static_cast<MShort>(u(s - 1) + u(s + 1));
      continue;
    }
    *rhs++ = static_cast<MShort>(((w * (u(s) - u(s + 1))) >> 7) + u(s - 1));
    for (MLong k = 1; k < n - 1; ++k)
      *rhs++ = static_cast<MShort>((w * (2 * u(s + k) - u(s + k - 1) - u(s + k + 1))) >> 7);
    *rhs++ = static_cast<MShort>(((w * (u(e - 1) - u(e - 2))) >> 7) + u(e));
  }
}

/* Solves 2 x(k) - x(k - 1) - x(k + 1) = d(k) over one run in Q11 (sums in 64 bits: a long run with
 * large differences would overflow 32). x receives the Q11 solution. */
void SolveRun(const MShort *d, MLong n, MInt64 *e, MInt64 *x) {
  e[0] = static_cast<MInt64>(d[0]) * 2048;
  for (MLong k = 1; k < n; ++k) e[k] = e[k - 1] + static_cast<MInt64>(k + 1) * d[k] * 2048;
  x[n - 1] = e[n - 1] / (n + 1);
  for (MLong k = n - 1; k >= 1; --k) x[k - 1] = (e[k - 1] + k * x[k]) / (k + 1);
}

}  // namespace

MLong GT31RowSectNum(const GT31Mask *mask) { return ScanRuns(mask, true, nullptr); }
MLong GT31ColSectNum(const GT31Mask *mask) { return ScanRuns(mask, false, nullptr); }

MLong GT31CreateMskAnalyse(MHandle mem, GT31MskAnalyse *runs, MLong count) {
  runs->pRuns = nullptr;
  runs->pPos = nullptr;
  runs->lCount = 0;
  if (count < 1) return 0;
  runs->pRuns = static_cast<MShort *>(GT31JMemAlloc(mem, count * 2 * static_cast<MLong>(sizeof(MShort))));
  runs->pPos = static_cast<MShort *>(GT31JMemAlloc(mem, count * static_cast<MLong>(sizeof(MShort))));
  if (runs->pRuns == nullptr || runs->pPos == nullptr) {
    GT31ReleaseMskAnalyse(mem, runs);
    return ZGT_ERR_NO_MEMORY;
  }
  runs->lCount = count;
  return 0;
}

void GT31AnalyseMsk_Row(const GT31Mask *mask, GT31MskAnalyse *runs) { ScanRuns(mask, true, runs); }
void GT31AnalyseMsk_Col(const GT31Mask *mask, GT31MskAnalyse *runs) { ScanRuns(mask, false, runs); }

void GT31ReleaseMskAnalyse(MHandle mem, GT31MskAnalyse *runs) {
  if (runs->pRuns) GT31JMemFree(mem, runs->pRuns);
  if (runs->pPos) GT31JMemFree(mem, runs->pPos);
  runs->pRuns = nullptr;
  runs->pPos = nullptr;
  runs->lCount = 0;
}

MLong GT31CreateCGThomasMsk(MHandle mem, GT31CGThomasMsk *rec, const GT31Mask *mask) {
  GT31JMemSet(rec, 0, sizeof *rec);
  MLong nr = GT31RowSectNum(mask), nc = GT31ColSectNum(mask);
  if (nr < 1 || nc < 1) return ZGT_ERR_CLONE_EMPTY;
  if (GT31CreateMskAnalyse(mem, &rec->row, nr) != 0 || GT31CreateMskAnalyse(mem, &rec->col, nc) != 0) {
    GT31ReleaseCGThomasMsk(mem, rec);
    return ZGT_ERR_NO_MEMORY;
  }
  GT31AnalyseMsk_Row(mask, &rec->row);
  GT31AnalyseMsk_Col(mask, &rec->col);
  rec->pMask = mask;
  return 0;
}

void GT31ReleaseCGThomasMsk(MHandle mem, GT31CGThomasMsk *rec) {
  if (rec == nullptr) return;
  GT31ReleaseMskAnalyse(mem, &rec->row);
  GT31ReleaseMskAnalyse(mem, &rec->col);
  rec->pMask = nullptr;
}

void GT31SetDirection_Row(const GT31Block *block, const GT31MskAnalyse *runs, MLong weight, MShort *rhs) {
  SetDirection(block, runs, weight, rhs, true);
}

void GT31SetDirection_Col(const GT31Block *block, const GT31MskAnalyse *runs, MLong weight, MShort *rhs) {
  SetDirection(block, runs, weight, rhs, false);
}

MLong GT31Thomas_I(MHandle mem, GT31Block *out, const GT31MskAnalyse *rows, const MShort *rowRhs,
                   const GT31MskAnalyse *cols, const MShort *colRhs) {
  MLong longest = out->lWidth > out->lHeight ? out->lWidth : out->lHeight;
  MInt64 *e = static_cast<MInt64 *>(GT31JMemAlloc(mem, 2 * longest * static_cast<MLong>(sizeof(MInt64))));
  if (e == nullptr) return ZGT_ERR_NO_MEMORY;
  MInt64 *x = e + longest;
  const MShort *d = colRhs;
  for (MLong i = 0; i < cols->lCount; ++i) {
    MLong s = cols->pRuns[2 * i], n = cols->pRuns[2 * i + 1] - s, c = cols->pPos[i] + 1;
    SolveRun(d, n, e, x);
    for (MLong k = 0; k < n; ++k) BlockAt(out, c, s + k + 1) = Clamp255(RoundQ11(x[k]));
    d += n;
  }
  d = rowRhs;
  for (MLong i = 0; i < rows->lCount; ++i) {
    MLong s = rows->pRuns[2 * i], n = rows->pRuns[2 * i + 1] - s, r = rows->pPos[i] + 1;
    SolveRun(d, n, e, x);
    for (MLong k = 0; k < n; ++k) {
      MByte &p = BlockAt(out, s + k + 1, r);
      p = Clamp255((p + 1 + RoundQ11(x[k])) >> 1);
    }
    d += n;
  }
  GT31JMemFree(mem, e);
  return 0;
}

namespace {

/* Right-hand sides of both directions from src (all before anything is written), then the two
 * passes into out. */
MLong Solve(MHandle mem, const GT31Block *src, const GT31CGThomasMsk *rec, MLong weight, GT31Block *out) {
  MLong nr = TotalLength(&rec->row), nc = TotalLength(&rec->col);
  MShort *rowRhs = static_cast<MShort *>(GT31JMemAlloc(mem, nr * static_cast<MLong>(sizeof(MShort))));
  MShort *colRhs = static_cast<MShort *>(GT31JMemAlloc(mem, nc * static_cast<MLong>(sizeof(MShort))));
  MLong r = ZGT_ERR_NO_MEMORY;
  if (rowRhs != nullptr && colRhs != nullptr) {
    GT31SetDirection_Row(src, &rec->row, weight, rowRhs);
    GT31SetDirection_Col(src, &rec->col, weight, colRhs);
    r = GT31Thomas_I(mem, out, &rec->row, rowRhs, &rec->col, colRhs);
  }
  if (rowRhs) GT31JMemFree(mem, rowRhs);
  if (colRhs) GT31JMemFree(mem, colRhs);
  return r;
}

}  // namespace

MLong GT31CGUsingThomas_I(MHandle mem, const GT31Block *src, const GT31CGThomasMsk *rec, MLong passes,
                          GT31Block *out) {
  if (passes < 0) return 0;
  if (rec->row.lCount < 1 || rec->col.lCount < 1) return 0;
  return Solve(mem, src, rec, 128, out);
}

MLong GT31CGUsingThomas(MHandle mem, const GT31Block *src, const GT31Mask *mask, MLong passes, GT31Block *out) {
  GT31CGThomasMsk rec;
  MLong r = GT31CreateCGThomasMsk(mem, &rec, mask);
  if (r != 0) return r;
  r = GT31CGUsingThomas_I(mem, src, &rec, passes, out);
  GT31ReleaseCGThomasMsk(mem, &rec);
  return r;
}

MLong GT31Thomas(MHandle mem, GT31Block *block, const GT31Mask *mask, MLong weight) {
  GT31CGThomasMsk rec;
  MLong r = GT31CreateCGThomasMsk(mem, &rec, mask);
  if (r != 0) return r;
  r = Solve(mem, block, &rec, weight, block);
  GT31ReleaseCGThomasMsk(mem, &rec);
  return r;
}
