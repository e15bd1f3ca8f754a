// Walks of the radial distortion: the bubble (eye enlargement) and the slim-face row processors
// (slender face), as templates over the pixel layout, the face orientation and the row parity, so
// that no inner loop branches on them.
//
// Coordinates inside the rectangle are Q15 on a grid of stepX (stepY) per pixel that spans about
// [-1, 1) over the rectangle; only points inside the inscribed ellipse move. Each evaluation of a
// model writes a pixel and its mirror across the vertical centre line (the slim face also the same
// two pixels in the mirrored row). The mirror of column x is column W - 1 - x, sampled at the
// source position mirrored about the same axis, (W - 1) - position: every column of a half has its
// own mirror, and the mirrored half keeps the place it has in the source.
//
// Sample positions are read inside the rectangle: an index that would fall outside it is held at
// its edge (the interpolation weights stay as computed).
#ifndef SP_IYG_RADIAL_H
#define SP_IYG_RADIAL_H

#include "iyg_layout.h"

namespace iyg {

inline MLong Mul15(MLong a, MLong b) { return (MLong)(((MInt64)a * b) >> 15); }
inline MLong Hold(MLong v, MLong hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Bilinear luma between columns X and X + 1 (weight fx towards X + 1) of two source rows given by
// their first bytes r0 and r1 (weight fy towards r1), all Q15; W is the row's width in pixels.
template <Lay L>
inline MByte BilerpRows(const MByte *r0, const MByte *r1, MLong W, MLong X, MLong fx, MLong fy) {
  const ptrdiff_t o0 = Px<L>::LumaAt(Hold(X, W - 1));
  const ptrdiff_t o1 = Px<L>::LumaAt(Hold(X + 1, W - 1));
  const MLong a = r0[o0], b = r0[o1], c = r1[o0], e = r1[o1];
  const MLong top = (a << 15) + fx * (b - a), bottom = (c << 15) + fx * (e - c);
  return (MByte)((top + (MLong)(((MInt64)(bottom - top) * fy) >> 15)) >> 15);
}

// The first luma byte of source row R, the row held inside the rectangle.
inline const MByte *HeldRow(const View &s, MLong R) { return s.p0 + (ptrdiff_t)Hold(R, s.h - 1) * s.pitch0; }

// Bilinear luma between columns X and X + 1 (weight fx towards X + 1) and rows R0 and R1 (weight fy
// towards R1), all Q15.
template <Lay L>
inline MByte Bilerp(const View &s, MLong X, MLong fx, MLong R0, MLong R1, MLong fy) {
  return BilerpRows<L>(HeldRow(s, R0), HeldRow(s, R1), s.w, X, fx, fy);
}

// A column position: whole column and Q15 fraction towards the next one.
struct Col {
  MLong X, f;
};
inline Col ColOf(MLong q) { return Col{q >> 15, q & 0x7FFF}; }
// The position mirrored about the centre of a row of W pixels: (W - 1) - position.
inline Col MirrorCol(MLong W, Col c) { return ColOf(((W - 1) << 15) - ((c.X << 15) + c.f)); }

// ---- chroma of the chunky layouts ----

// Bubble rule: the two chroma bytes that follow the lumas of source pixels X and X + 1 go to the
// chroma bytes of the same kind of destination pixel x (odd): for an even X bytes 2X + 1 and 2X + 3
// to 2x - 1 and 2x + 1, for an odd X the other way round.
inline void ChunkyChromaFollowing(const MByte *sRow, MLong W, MLong X, MByte *dRow, MLong x) {
  X = Hold(X, W - 2);
  const MByte b1 = sRow[2 * X + 1], b2 = sRow[2 * X + 3];
  dRow[2 * x - 1] = (X & 1) ? b2 : b1;
  dRow[2 * x + 1] = (X & 1) ? b1 : b2;
}

// Slim-face rule: the chroma pair of the source pixel pair that holds column k goes to the pair of
// destination pixel x (odd).
inline void ChunkyChromaPair(const MByte *sRow, MLong W, MLong k, MByte *dRow, MLong x) {
  const MLong pair = Hold(k, W - 1) >> 1;
  dRow[2 * x - 1] = sRow[4 * pair + 1];
  dRow[2 * x + 1] = sRow[4 * pair + 3];
}

// ---- chroma of the planar and line-pair layouts ----

// Copies the chroma sample covering source pixel (X, Y) to the sample of destination pixel x in
// destination chroma row cr.
template <Lay L>
inline void CopySample(const View &s, MLong X, MLong Y, const View &d, MLong x, MLong cr) {
  X = Hold(X, s.w - 1);
  Y = Hold(Y, s.h - 1);
  const MLong sr = Px<L>::kVSub ? Y >> 1 : Y;
  if constexpr (L == Lay::Planar420 || L == Lay::Planar422) {
    d.p1[(ptrdiff_t)cr * d.pitch1 + (x >> 1)] = s.p1[(ptrdiff_t)sr * s.pitch1 + (X >> 1)];
    d.p2[(ptrdiff_t)cr * d.pitch2 + (x >> 1)] = s.p2[(ptrdiff_t)sr * s.pitch2 + (X >> 1)];
  } else {
    const MByte *sp = s.p1 + (ptrdiff_t)sr * s.pitch1 + (X & ~1);
    MByte *dp = d.p1 + (ptrdiff_t)cr * d.pitch1 + (x & ~1);
    dp[0] = sp[0];
    dp[1] = sp[1];
  }
}

// The chroma of destination pixel (x, row) from source pixel (X, Y): the chroma row holding the
// row, and for the layouts with chroma on every row also the next one (when there is one).
template <Lay L>
inline void PlaneChroma(const View &s, MLong X, MLong Y, const View &d, MLong x, MLong row) {
  if constexpr (Px<L>::kVSub) {
    CopySample<L>(s, X, Y, d, x, row >> 1);
  } else {
    CopySample<L>(s, X, Y, d, x, row);
    if (row + 1 < d.h) CopySample<L>(s, X, Y, d, x, row + 1);
  }
}

// ---- the bubble ----

// Magnifies the content of the ellipse inscribed in src towards its centre, into dst (same size).
template <Lay L>
void BubbleWalk(const View &s, const View &d, const IygDistortion *c) {
  constexpr bool kChunky = Px<L>::kChunky;
  const MLong W = s.w, H = s.h, p = c->px;
  const MLong stepX = c->stepX, stepY = c->stepY, invX = c->invStepX, invY = c->invStepY;
  for (MLong row = 0; row < H; ++row) {
    const MLong y = -32768 + row * stepY;
    const MLong y2 = Mul15(y, y);
    MLong xq = stepX >> 1;
    if (y2 + Mul15(xq, xq) >= 32768) continue;
    MByte *dRow = d.p0 + (ptrdiff_t)row * d.pitch0;
    const bool planeChroma = !kChunky && (row & 1);
    for (MLong x = W / 2; x < W - 1; ++x, xq += stepX) {
      const MLong r2 = y2 + Mul15(xq, xq);
      if (r2 > 32767) break;
      const MLong sc = (32768 - p) + Mul15(r2, p);
      const MLong sx = Mul15(sc, xq) - (stepX >> 1);
      const MLong sy = Mul15(sc, y) + 32768;
      const MLong u = Mul15(sx, invX), v = Mul15(sy, invY);
      const Col a{W / 2 + (u >> 15), u & 0x7FFF};
      const MLong Y = v >> 15, fy = v & 0x7FFF;
      const Col m = MirrorCol(W, a);
      const MLong xm = W - 1 - x;
      const MByte *y0 = HeldRow(s, Y), *y1 = HeldRow(s, Y + 1);
      dRow[Px<L>::LumaAt(x)] = BilerpRows<L>(y0, y1, W, a.X, a.f, fy);
      if constexpr (kChunky) {
        if (x & 1) ChunkyChromaFollowing(y0, W, a.X, dRow, x);
        dRow[Px<L>::LumaAt(xm)] = BilerpRows<L>(y0, y1, W, m.X, m.f, fy);
        if (xm & 1) ChunkyChromaFollowing(y0, W, m.X, dRow, xm);
      } else {
        if (planeChroma) PlaneChroma<L>(s, a.X, Y, d, x, row);
        dRow[Px<L>::LumaAt(xm)] = BilerpRows<L>(y0, y1, W, m.X, m.f, fy);
        if (planeChroma) PlaneChroma<L>(s, m.X, Y, d, xm, row);
      }
    }
  }
}

// ---- the slim face ----

// Values of one row of the slim-face walk (Q15), computed once per row by the walker.
struct SlimRow {
  MLong row;    // the lower (current) row; its mirror is H - 1 - row
  MLong y2;     // y * y
  MLong ya;     // ay * y
  MLong cLow;   // orientation 1: horizontal pull of the lower row
  MLong cHigh;  // orientation 1: horizontal pull of the upper row
  MLong vBase;  // row offset from the centre (with the stretch at r2 = 0 at orientation 1)
  MLong yb;     // orientations 2 and 3: ya in pixels
  MLong unit;   // one pixel in Q15
  MLong ax;     // axis parameter of the walk
};

// The destination rows one evaluation of the slim face writes into: the luma row's first byte,
// and for the chunky layouts' chroma the next row's first byte (null at the last row).
struct SlimDst {
  MByte *row, *next;
  MLong y;
};
inline SlimDst SlimDstOf(const View &d, MLong y) {
  MByte *r = d.p0 + (ptrdiff_t)y * d.pitch0;
  return SlimDst{r, y + 1 < d.h ? r + d.pitch0 : nullptr, y};
}

// Writes the luma of destination pixel x of row t and, when chroma is due, its chroma from source
// column a.X of source row R0 (held: r0 is its first byte; r1 that of row R1).
template <Lay L, bool Chroma>
__attribute__((always_inline)) inline void SlimPut(const View &s, const View &d, const SlimDst &t, MLong x, Col a, MLong R0, const MByte *r0,
                    const MByte *r1, MLong fy) {
  t.row[Px<L>::LumaAt(x)] = BilerpRows<L>(r0, r1, s.w, a.X, a.f, fy);
  if constexpr (Chroma) {
    if constexpr (Px<L>::kChunky) {
      if (x & 1) {
        ChunkyChromaPair(r0, s.w, a.X, t.row, x);
        if (t.next) ChunkyChromaPair(r0, s.w, a.X, t.next, x);
      }
    } else {
      PlaneChroma<L>(s, a.X, R0, d, x, t.y);
    }
  }
}

// One row of the slim face: the lower right quarter is evaluated from the centre column outwards
// and each evaluation writes the pixel, its mirror column, and both in the mirrored row.
// Orientation 1: the face upright; 2 and 3: its vertical axis along the image rows. Chroma: the
// chunky layouts on even rows (into that row and the next), the others on odd rows. The rows an
// evaluation reads are held once for the pixels that share them. Evaluates columns x0 up to (not
// including) x1 of the row's walk, which starts at W / 2 and ends before W - 1 or at the ellipse.
template <Lay L, int O, bool Chroma>
void SlimRowProc(const View &s, const View &d, const IygDistortion *c, const SlimRow &r, MLong x0, MLong x1) {
  const MLong W = s.w, H = s.h, row = r.row, up = H - 1 - row;
  const MLong stepX = c->stepX;
  const SlimDst lo = SlimDstOf(d, row), hi = SlimDstOf(d, up);
  // The column's grid position and pull offset, as the walk from W / 2 accumulates them.
  const MDWord k = (MDWord)(x0 - W / 2);
  MLong xq = (MLong)((MDWord)stepX * (k + 1)), off = (MLong)((MDWord)r.unit * k);
  for (MLong x = x0; x < x1; ++x, xq += stepX, off += r.unit) {
    const MLong r2 = r.y2 + Mul15(xq, xq);
    if (r2 >= 32768) break;
    const MLong t = 32768 - r2, m = Mul15(t, xq);
    const MLong xm = W - 1 - x;
    if constexpr (O == 1) {
      const Col a = ColOf((W / 2 << 15) + Mul15(m, r.cLow) + off);
      const MLong v = r.vBase - Mul15(r2, r.ya);
      const MLong Y = H / 2 + (v >> 15), fy = v & 0x7FFF;
      const MByte *y0 = HeldRow(s, Y), *y1 = HeldRow(s, Y + 1);
      SlimPut<L, Chroma>(s, d, lo, x, a, Y, y0, y1, fy);
      SlimPut<L, Chroma>(s, d, lo, xm, MirrorCol(W, a), Y, y0, y1, fy);
      // The upper row samples the mirrored source row, interpolated towards the row above it.
      const Col b = ColOf((W / 2 << 15) + Mul15(m, r.cHigh) + off);
      const MLong Yu = (H - H / 2) + ((-v) >> 15);
      const MByte *u0 = HeldRow(s, Yu), *u1 = HeldRow(s, Yu - 1);
      SlimPut<L, Chroma>(s, d, hi, x, b, Yu, u0, u1, fy);
      SlimPut<L, Chroma>(s, d, hi, xm, MirrorCol(W, b), Yu, u0, u1, fy);
    } else {
      const Col a = ColOf((W / 2 << 15) + Mul15(m, r.ax) + off);
      const MLong vA = r.vBase + Mul15((xq >> 1) + 19661, Mul15(t, r.yb));
      const MLong vB = vA - Mul15(m, r.yb);
      // Orientation 2: factor 0.6 + xq / 2 on this side, 0.6 - xq / 2 on the mirror side; 3 the
      // other way round.
      const MLong vx = O == 2 ? vA : vB, vm = O == 2 ? vB : vA;
      const Col am = MirrorCol(W, a);
      const MLong Yx = H / 2 + (vx >> 15), Ym = H / 2 + (vm >> 15);
      SlimPut<L, Chroma>(s, d, lo, x, a, Yx, HeldRow(s, Yx), HeldRow(s, Yx + 1), vx & 0x7FFF);
      SlimPut<L, Chroma>(s, d, lo, xm, am, Ym, HeldRow(s, Ym), HeldRow(s, Ym + 1), vm & 0x7FFF);
      const MLong Ux = (H - 1 - H / 2) + ((-vx) >> 15), Um = (H - 1 - H / 2) + ((-vm) >> 15);
      SlimPut<L, Chroma>(s, d, hi, x, a, Ux, HeldRow(s, Ux), HeldRow(s, Ux + 1), (-vx) & 0x7FFF);
      SlimPut<L, Chroma>(s, d, hi, xm, am, Um, HeldRow(s, Um), HeldRow(s, Um + 1), (-vm) & 0x7FFF);
    }
  }
}

// Reports progress every H / 16 rows (never for a region lower than 16 rows) with a value running
// from low (the middle row) towards high; false when the progress function asks to stop.
struct SlimProgress {
  IygProgressFn fn;
  MPVoid user;
  MLong low, high, H, countdown;
  bool AfterRow(MLong row) {
    if (countdown == 0) return true;
    if (--countdown > 0) return true;
    countdown = H >> 4;
    if (!fn) return true;
    const MLong value = low + (MLong)(((MInt64)(high - low) * (2 * row - H)) / H);
    return fn(value, 0, user) == 0;
  }
};

// Chunky layouts write chroma on even rows, the others on odd rows.
template <Lay L>
inline bool SlimChromaRow(MLong row) {
  return Px<L>::kChunky ? !(row & 1) : (row & 1);
}

template <Lay L, int O>
inline void SlimRowOf(const View &s, const View &d, const IygDistortion *c, const SlimRow &r) {
  if (SlimChromaRow<L>(r.row))
    SlimRowProc<L, O, true>(s, d, c, r, s.w / 2, s.w - 1);
  else
    SlimRowProc<L, O, false>(s, d, c, r, s.w / 2, s.w - 1);
}

// The end of a slim-face row's walk: the first column whose grid position xq = stepX (x - W / 2
// + 1) lies outside the ellipse (y2 + Mul15(xq, xq) grows with x), or W - 1; found by halving.
inline MLong SlimRowEnd(MLong W, MLong stepX, MLong y2) {
  MLong inside = W / 2 - 1, end = W - 1;
  while (end - inside > 1) {
    const MLong mid = inside + (end - inside) / 2, xq = stepX * (mid - W / 2 + 1);
    if (y2 + Mul15(xq, xq) < 32768)
      inside = mid;
    else
      end = mid;
  }
  return end;
}

// The slim face's columns x0 up to x1 of one row of a YUYV image, the portable way (orientation
// 1 to 3; chroma as the row's parity asks).
void SlimChunkyColumns(const View &s, const View &d, const IygDistortion *c, const SlimRow &r, MLong orient, MLong x0,
                       MLong x1);

// A tuned row of the slim face on a YUYV image: the bytes of SlimRowOf<Lay::Chunky, orient>.
typedef void (*SlimChunkyRowFn)(const View &s, const View &d, const IygDistortion *c, const SlimRow &r, MLong orient);
// The tuned twin for this processor (chosen once), or null when there is none.
SlimChunkyRowFn SlimChunkyRowTuned();
// The expression warp's sampling of columns x0 up to x1 of row y of a YUYV image at the Q15
// positions pos (x and y of each column in turn), the portable way.
void SampleChunkyColumns(const View &s, const View &d, MLong y, MLong x0, MLong x1, const MLong *pos);
// A tuned row of that sampling from an even column x0: the bytes of the portable row, for a
// destination apart from the source.
typedef void (*SampleChunkyRowFn)(const View &s, const View &d, MLong y, MLong x0, MLong x1, const MLong *pos);
SampleChunkyRowFn SampleChunkyRowTuned();
// The NEON twins of 32-bit ARM, or null elsewhere; SlimChunkyRowTuned and SampleChunkyRowTuned
// return them where the build has no x86 twin.
SlimChunkyRowFn SlimChunkyRowNeon();
SampleChunkyRowFn SampleChunkyRowNeon();
// Whether that twin takes these images: the slim face's conditions on the source, and the
// destination's bytes apart from the source's.
bool SampleChunkyTunedFits(const View &s, const View &d);

// Whether the tuned twin takes this image: an even width of at least 16 pixels and rows that a
// 32-bit byte offset from the first reaches (the twin gathers by such offsets).
inline bool SlimChunkyTunedFits(const View &s, const View &d) {
  return s.w >= 16 && !(s.w & 1) && s.h >= 2 && s.pitch0 >= 2 * s.w && d.pitch0 >= 2 * d.w &&
         (MInt64)s.pitch0 * s.h < ((MInt64)1 << 31);
}

// The slim-face walker of one layout: rows from the middle row H / 2 down to H - 2 with their
// mirrored rows. d may be s (in place). A tuned row kernel, when given, walks every row instead.
template <Lay L>
MRESULT SlimWalk(const IygDistortion *c, const View &s, const View &d, MLong orient, IygProgressFn progress,
                 MPVoid user, MDWord range, SlimChunkyRowFn tuned = nullptr) {
  const MLong W = s.w, H = s.h;
  if (W <= 0 || H <= 0 || !s.p0 || !d.p0) return MERR_INVALID_PARAM;
  if (orient < 1 || orient > 3) return MOK;
  const MLong stepX = c->stepX, stepY = c->stepY, invX = c->invStepX, invY = c->invStepY;
  const MLong ax = orient == 1 ? c->px : (Mul15(c->px, invX) >> 3);
  const MLong ay = orient == 1 ? (Mul15(c->py, invY) >> 3) : c->py;
  SlimProgress prog{progress, user, (MLong)(range & 0xFFFF), (MLong)(range >> 16), H, H >> 4};
  MLong y = stepY;
  for (MLong row = H / 2; row < H - 1; ++row, y += stepY) {
    SlimRow r{};
    r.row = row;
    r.y2 = Mul15(y, y);
    r.ya = Mul15(ay, y);
    r.unit = Mul15(invX, stepX);
    r.ax = ax;
    if (orient == 1) {
      r.cLow = Mul15(Mul15((y >> 1) + 19661, ax), invX);
      r.cHigh = Mul15(Mul15(((-y) >> 1) + 19661, ax), invX);
      r.vBase = r.ya + Mul15(y - stepY, invY);
      if (tuned)
        tuned(s, d, c, r, 1);
      else
        SlimRowOf<L, 1>(s, d, c, r);
    } else {
      r.vBase = Mul15(y - stepY, invY);
      r.yb = Mul15(r.ya, invY);
      if (tuned)
        tuned(s, d, c, r, orient);
      else if (orient == 2)
        SlimRowOf<L, 2>(s, d, c, r);
      else
        SlimRowOf<L, 3>(s, d, c, r);
    }
    if (!prog.AfterRow(row)) return MERR_CANCELLED;
  }
  return MOK;
}

}  // namespace iyg

#endif
