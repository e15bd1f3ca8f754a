/* The 8-bit plane kernels of blemish detection: a Sobel gradient with a Canny edge map and a
 * strong-gradient candidate map, dilations (and an erosion), nearest-neighbour resizing and
 * reduction, and the mole detector: a normalised cross-correlation of a radial dark-spot template
 * computed from integral images at candidate pixels only. */
#include "gt31_blemish.h"

namespace {

inline MLong Abs(MLong v) { return v < 0 ? -v : v; }
inline MLong Min(MLong a, MLong b) { return a < b ? a : b; }
inline MLong Max(MLong a, MLong b) { return a > b ? a : b; }

/* The edge stack of the Canny stage, grown by half (at least 8 entries) when it runs short. */
struct EdgeStack {
  MHandle mem;
  MPOINT *p = nullptr;
  MLong n = 0, cap = 0;
  bool Reserve(MLong room) {
    if (cap - n >= room) return true;
    MLong grown = Max(cap * 3 / 2, cap + 8);
    while (grown - n < room) grown = Max(grown * 3 / 2, grown + 8);
    MPOINT *q = static_cast<MPOINT *>(GT31JMemAlloc(mem, grown * static_cast<MLong>(sizeof(MPOINT))));
    if (q == nullptr) return false;
    if (n > 0) GT31JMemCpy(q, p, n * static_cast<MLong>(sizeof(MPOINT)));
    if (p) GT31JMemFree(mem, p);
    p = q;
    cap = grown;
    return true;
  }
  ~EdgeStack() {
    if (p) GT31JMemFree(mem, p);
  }
};

/* The high threshold from the histogram of sampled skin gradients: the level below the strongest
 * 1% (skipped) and the next 4%. */
MLong HighThreshold(const MWord *mag, MLong gp, const MByte *skin, MLong sp, MLong w, MLong h, MLong M) {
  MLong hist[257] = {0};
  MDWord scale = (1u << 24) / static_cast<MDWord>(M);
  MLong n = 0;
  for (MLong y = 0; y < 2 * (h / 2); y += 2)
    for (MLong x = 0; x < 2 * (w / 2); x += 2) {
      if (skin[y * sp + x] != 255) continue;
      ++hist[(static_cast<MDWord>(mag[y * gp + x]) * scale) >> 16];
      ++n;
    }
  MLong sum = 0;
  bool reset = false;
  for (MLong b = 255; b >= 0; --b) {
    sum += hist[b];
    if (!reset && sum >= n / 100) {
      sum = 0;
      reset = true;
    }
    if (sum >= 5 * n / 100) return Min(Max((b * M) >> 8, 50), 200);
  }
  return 200;
}

/* Window sum of a 16-bit integral (entries wrap; a window of bytes fits 16 bits). */
inline MLong WindowSum(const MWord *s, MLong stride, MLong x, MLong y, MLong side) {
  return static_cast<MWord>(s[(y + side) * stride + x + side] - s[y * stride + x + side] - s[(y + side) * stride + x] +
                            s[y * stride + x]);
}

MLong Morph(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, MLong kw, MLong kh, MLong value, int kind) {
  MByte *work = static_cast<MByte *>(GT31JMemAlloc(mem, pitch * h));
  if (work == nullptr) return ZGT_ERR_NO_MEMORY;
  GT31JMemSet(work, 255, pitch * h);
  bool served = (kw == 3 && kh == 3) || (kw == 5 && kh == 5);
  MLong rx = kw / 2, ry = kh / 2;
  for (MLong y = ry; served && y < h - ry; ++y)
    for (MLong x = rx; x < w - rx; ++x) {
      MByte v = plane[y * pitch + x];
      if (kind == 2) {  // erosion: the whole window holds value
        bool all = true;
        for (MLong j = -ry; all && j <= ry; ++j)
          for (MLong i = -rx; i <= rx; ++i) all = all && plane[(y + j) * pitch + x + i] == value;
        work[y * pitch + x] = all ? 0 : 255;
        continue;
      }
      if (v == 255 && kind == 1) continue;
      if (v != value) {
        if (kind == 1) work[y * pitch + x] = v;  // keep-others: other labels stay
        continue;
      }
      for (MLong j = -ry; j <= ry; ++j)
        for (MLong i = -rx; i <= rx; ++i) {
          if (kind == 1) {
            MByte s = plane[(y + j) * pitch + x + i];
            if (s != 255 && s != value) continue;
          }
          work[(y + j) * pitch + x + i] = static_cast<MByte>(value);
        }
    }
  GT31JImgMemCpy(plane, pitch, work, pitch, w, h);
  GT31JMemFree(mem, work);
  return ZGT_OK;
}

/* One row of a dilation's first pass: out[x] is 1 where a pixel of value lies in columns
 * x - R .. x + R of the row that are also in [lo, hi) (the columns whose window fits the plane),
 * else 0. The columns whose whole span lies in [lo, hi) take a loop of fixed work that the
 * compiler turns into vector compares. */
template <int R>
void DilateRowSpan(const MByte *p, MByte *out, MLong w, MLong lo, MLong hi, MByte value) {
  const MLong a = Min(lo + R, w), b = Max(a, hi - R);
  auto edge = [&](MLong x) {
    MByte m = 0;
    for (MLong i = Max(x - R, lo); i <= Min(x + R, hi - 1); ++i) m |= p[i] == value;
    out[x] = m;
  };
  for (MLong x = 0; x < a; ++x) edge(x);
  for (MLong x = a; x < b; ++x) {
    MByte m = 0;
    for (int i = -R; i <= R; ++i) m |= p[x + i] == value;
    out[x] = m;
  }
  for (MLong x = b; x < w; ++x) edge(x);
}

/* The dilation of Morph (kind 0) in two passes of byte ORs: a pixel becomes value when a pixel of
 * value whose whole window lies inside the plane has it in its window, else 255 (the plane all
 * 255 for a window other than 3 x 3 or 5 x 5). The rows first (each source row's 0/1 marks into
 * work), then each output row the OR of its window's rows of marks, where Morph wrote every
 * marked pixel's whole window (nine or 25 bytes a pixel of value; the plane's most common value
 * is dilated too). */
MLong DilateRows(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, MLong kw, MLong kh, MLong value) {
  MByte *work = static_cast<MByte *>(GT31JMemAlloc(mem, pitch * h));
  if (work == nullptr) return ZGT_ERR_NO_MEMORY;
  const bool served = ((kw == 3 && kh == 3) || (kw == 5 && kh == 5)) && value >= 0 && value <= 255;
  const MLong rx = kw / 2, ry = kh / 2;
  const MLong y0 = ry, y1 = h - ry;  // the rows whose window fits the plane
  const MByte v = static_cast<MByte>(value);
  if (served) {
    for (MLong y = y0; y < y1; ++y) {
      if (rx == 1) DilateRowSpan<1>(plane + y * pitch, work + y * pitch, w, rx, w - rx, v);
      else DilateRowSpan<2>(plane + y * pitch, work + y * pitch, w, rx, w - rx, v);
    }
  }
  for (MLong y = 0; y < h; ++y) {
    MByte *o = plane + y * pitch;
    const MLong a = Max(y - ry, y0), b = Min(y + ry, y1 - 1);
    if (!served || a > b) {
      GT31JMemSet(o, 255, w);
      continue;
    }
    const MByte *first = work + a * pitch;
    for (MLong x = 0; x < w; ++x) o[x] = first[x];
    for (MLong r = a + 1; r <= b; ++r) {
      const MByte *m = work + r * pitch;
      for (MLong x = 0; x < w; ++x) o[x] |= m[x];
    }
    for (MLong x = 0; x < w; ++x) o[x] = o[x] ? v : 255;
  }
  GT31JMemFree(mem, work);
  return ZGT_OK;
}

/* One row's Sobel gradients (columns 1 .. w - 2) and magnitudes |gx| + |gy|, with the row's
 * largest magnitude and their sum. The rows are separate arrays (restrict): without that the
 * compiler would have to test six arrays for overlap, and keeps the loop scalar. */
void SobelRow(const MByte *__restrict a, const MByte *__restrict b, const MByte *__restrict c, MShort *__restrict rx,
              MShort *__restrict ry, MWord *__restrict rm, MLong w, int *rowMax, int *rowSum) {
  int top = 0, sum = 0;
  for (MLong x = 1; x < w - 1; ++x) {
    const int vx = (a[x + 1] + 2 * b[x + 1] + c[x + 1]) - (a[x - 1] + 2 * b[x - 1] + c[x - 1]);
    const int vy = (c[x - 1] + 2 * c[x] + c[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
    const int m = (vx < 0 ? -vx : vx) + (vy < 0 ? -vy : vy);
    rx[x] = static_cast<MShort>(vx);
    ry[x] = static_cast<MShort>(vy);
    rm[x] = static_cast<MWord>(m);
    top = top > m ? top : m;
    sum += m;
  }
  *rowMax = top;
  *rowSum = sum;
}

/* One row of the candidate map: 0 where the magnitude passes mt on skin (255), else 255. */
void CandidateRow(const MWord *__restrict mag, const MByte *__restrict skin, MByte *__restrict d, MLong w, MLong mt) {
  for (MLong x = 0; x < w; ++x) d[x] = static_cast<MByte>(((mag[x] > mt) & (skin[x] == 255)) ? 0 : 255);
}

}  // namespace

MLong GT31SobelCannyByMask(MHandle mem, const MByte *Y, MLong yp, const MByte *skin, MLong sp, MByte *D, MLong dp,
                           MByte *E, MLong ep, MWord *G, MLong gpitch, MLong w, MLong h) {
  // Both gradients and their magnitude |gx| + |gy| (at most 2040) are kept for the whole plane: the
  // edge thinning reads each magnitude up to five times. The caller's G, when given, is the
  // magnitude plane itself.
  MLong gp = G != nullptr ? gpitch : w;
  const MLong planes = G != nullptr ? 2 : 3;
  MShort *gx = static_cast<MShort *>(GT31JMemAlloc(mem, planes * gp * h * static_cast<MLong>(sizeof(MShort))));
  if (gx == nullptr) return ZGT_ERR_NO_MEMORY;
  MShort *gy = gx + gp * h;
  MWord *mg = G != nullptr ? G : reinterpret_cast<MWord *>(gy + gp * h);
  // The frame rows and columns have no gradient.
  GT31JMemSet(gx, 0, 2 * gp * h * static_cast<MLong>(sizeof(MShort)));
  GT31JMemSet(mg, 0, gp * h * static_cast<MLong>(sizeof(MWord)));
  MLong M = 0;
  MInt64 total = 0;
  for (MLong y = 1; y < h - 1; ++y) {
    const MByte *a = Y + (y - 1) * yp, *b = Y + y * yp, *c = Y + (y + 1) * yp;
    MShort *rx = gx + y * gp, *ry = gy + y * gp;
    MWord *rm = mg + y * gp;
    // One row in 32-bit lanes: the row's largest magnitude and its sum (at most 2040 a pixel, so a
    // row's sum fits 32 bits) without a dependence from pixel to pixel.
    int rowMax = 0, rowSum = 0;
    SobelRow(a, b, c, rx, ry, rm, w, &rowMax, &rowSum);
    M = Max(M, rowMax);
    total += rowSum;
  }
  // A flat plane has neither candidates nor edges.
  if (M == 0) {
    for (MLong y = 0; y < h; ++y) {
      GT31JMemSet(D + y * dp, 255, w);
      GT31JMemSet(E + y * ep, 1, w);
    }
    GT31JMemFree(mem, gx);
    return ZGT_OK;
  }
  MLong high = HighThreshold(mg, gp, skin, sp, w, h, M), low = high * 60 / 100;
  for (MLong y = 0; y < h; ++y) GT31JMemSet(E + y * ep, 1, w);
  MLong mt = static_cast<MLong>(3 * total / (2 * static_cast<MInt64>(h - 1) * (w - 1)));
  const MLong edgeRows[4] = {0, 1, h - 2, h - 1};
  for (MLong y : edgeRows)
    if (y >= 0 && y < h) GT31JMemSet(D + y * dp, 255, w);
  auto mag = [&](MLong y, MLong x) -> MLong { return mg[y * gp + x]; };
  EdgeStack st{mem};
  if (!st.Reserve(static_cast<MInt64>(w) * h <= 10249 ? 1024 : w * h / 10)) {
    GT31JMemFree(mem, gx);
    return ZGT_ERR_NO_MEMORY;
  }
  MLong rc = ZGT_OK;
  for (MLong r = 1; r <= h - 4 && rc == ZGT_OK; ++r) {
    if (!st.Reserve(w)) {
      rc = ZGT_ERR_NO_MEMORY;
      break;
    }
    CandidateRow(mg + (r + 1) * gp, skin + (r + 1) * sp, D + (r + 1) * dp, w, mt);
    MByte *e = E + r * ep;
    const MByte *above = E + (r - 1) * ep;
    e[0] = e[w - 1] = 1;
    bool p = false;
    for (MLong x = 2; x <= w - 3; ++x) {
      MLong m = mag(r, x), vx = gx[r * gp + x], vy = gy[r * gp + x], ax = Abs(vx), ay = Abs(vy);
      if (m <= low) {
        e[x] = 1;
        p = false;
        continue;
      }
      bool peak;
      if (ax * 13573 > ay * 32768) {
        peak = m > mag(r, x - 1) && m >= mag(r, x + 1);
      } else if (ax * 79109 < ay * 32768) {
        peak = m > mag(r - 1, x) && m >= mag(r + 1, x);
      } else {
        MLong s = (vx < 0) != (vy < 0) ? -1 : 1;
        peak = m > mag(r - 1, x - s) && m > mag(r + 1, x + s);
      }
      if (!peak) {
        e[x] = 1;
        p = false;
      } else if (!p && m > high && above[x] != 2) {
        e[x] = 2;
        p = true;
        st.p[st.n++] = {x, r};
      } else {
        e[x] = 0;
      }
    }
  }
  while (rc == ZGT_OK && st.n > 0) {
    if (!st.Reserve(8)) {
      rc = ZGT_ERR_NO_MEMORY;
      break;
    }
    MPOINT q = st.p[--st.n];
    const MLong nb[8][2] = {{-1, 0}, {1, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 1}, {0, 1}, {1, 1}};
    for (const auto &d : nb) {
      MByte &v = E[(q.y + d[1]) * ep + q.x + d[0]];
      if (v != 0) continue;
      v = 2;
      st.p[st.n++] = {q.x + d[0], q.y + d[1]};
    }
  }
  GT31JMemFree(mem, gx);
  return rc;
}

MLong GT31Dilate(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, MLong kw, MLong kh, MLong value) {
  return DilateRows(mem, plane, pitch, w, h, kw, kh, value);
}

MLong GT31Dilate_KeepOthers(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, MLong kw, MLong kh,
                            MLong value) {
  return Morph(mem, plane, pitch, w, h, kw, kh, value, 1);
}

MLong GT31Erose(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, MLong kw, MLong kh, MLong value) {
  return Morph(mem, plane, pitch, w, h, kw, kh, value, 2);
}

void GT31Resize(const MByte *src, MLong sp, MLong sw, MLong sh, MByte *dst, MLong dp, MLong dw, MLong dh,
                MLong mode) {
  if (sw == dw && sh == dh) {
    GT31JImgMemCpy(dst, dp, src, sp, sw, sh);
    return;
  }
  if (mode != 0 || dw < 1 || dh < 1) return;
  MLong sx = (sw * 65536 + 32768) / dw, sy = (sh * 65536 + 32768) / dh;
  for (MLong y = 0; y < dh; ++y) {
    // Enlargements beyond twice would step one row or column past the source: held at its edge.
    const MByte *s = src + Min(static_cast<MLong>((static_cast<MInt64>(y) * sy) >> 16), sh - 1) * sp;
    for (MLong x = 0; x < dw; ++x)
      dst[y * dp + x] = s[Min(static_cast<MLong>((static_cast<MInt64>(x) * sx) >> 16), sw - 1)];
  }
}

void GT31Reduce(const MByte *src, MLong sp, MLong sw, MLong sh, MByte *dst, MLong dp, MLong dw, MLong dh) {
  if (dw < 1 || dh < 1) return;
  MDWord sx = (static_cast<MDWord>(sw) << 16) / static_cast<MDWord>(dw);
  MDWord sy = (static_cast<MDWord>(sh) << 16) / static_cast<MDWord>(dh);
  for (MLong y = 0; y < dh; ++y) {
    const MByte *s = src + ((static_cast<MUInt64>(y) * sy) >> 16) * sp;
    for (MLong x = 0; x < dw; ++x) dst[y * dp + x] = s[(static_cast<MUInt64>(x) * sx) >> 16];
  }
}

void GT31MapToOrigin(const MByte *src, MLong sp, MLong sw, MLong sh, MByte *dst, MLong dp, MLong dw, MLong dh,
                     MLong value) {
  if (sw == dw && sh == dh) {
    GT31JImgMemCpy(dst, dp, src, sp, sw, sh);
    return;
  }
  if (sw < 1 || sh < 1) return;
  MLong sx = (dw * 65536 + 32768) / sw, sy = (dh * 65536 + 32768) / sh;
  for (MLong y = 0; y < sh; ++y)
    for (MLong x = 0; x < sw; ++x) {
      if (src[y * sp + x] != value) continue;
      MLong r0 = static_cast<MLong>((static_cast<MInt64>(y) * sy) >> 16) + 1;
      MLong c0 = static_cast<MLong>((static_cast<MInt64>(x) * sx) >> 16) + 1;
      for (MLong r = r0; r < Min(r0 + (sy >> 16) + 1, dh); ++r)
        for (MLong c = c0; c < Min(c0 + (sx >> 16) + 1, dw); ++c) dst[r * dp + c] = static_cast<MByte>(value);
    }
}

MLong GT31ReduceImg2YCh(const GT31Image *img, MByte *dst, MLong dp, MLong dw, MLong dh) {
  GT31Image v = *img;
  MDWord f = v.dwFormat;
  const MByte *base;
  MLong pitch, step;
  bool pixelGetter = false;
  switch (f) {
    case GT31_FMT_YUYV:
      base = v.pBuffer;
      pitch = v.lPitch[0];
      step = 2;
      break;
    case GT31_FMT_YUV444P:
    case GT31_FMT_YUV422P:
    case GT31_FMT_YUV422LP:
    case GT31_FMT_YUV420P:
    case GT31_FMT_YUV420LP:
    case GT31_FMT_YUV420VU:
      GT31ImgChunky2Plannar(&v);
      base = v.ppPlane[0];
      pitch = v.lPitch[0];
      step = 1;
      break;
    case GT31_FMT_Y1VY0U:
      base = nullptr;
      pitch = step = 0;
      pixelGetter = true;
      break;
    default:
      return ZGT_ERR_FORMAT;
  }
  if (dw < 1 || dh < 1) return ZGT_OK;
  MDWord sx = (static_cast<MDWord>(v.lWidth) << 16) / static_cast<MDWord>(dw);
  MDWord sy = (static_cast<MDWord>(v.lHeight) << 16) / static_cast<MDWord>(dh);
  for (MLong y = 0; y < dh; ++y) {
    MLong yy = static_cast<MLong>((static_cast<MUInt64>(y) * sy) >> 16);
    for (MLong x = 0; x < dw; ++x) {
      MLong xx = static_cast<MLong>((static_cast<MUInt64>(x) * sx) >> 16);
      dst[y * dp + x] = pixelGetter ? static_cast<MByte>(GT31ImgGetPixel(&v, xx, yy) >> 16) : base[yy * pitch + xx * step];
    }
  }
  return ZGT_OK;
}

void GT31FSpecial(MByte *templ, MLong pitch, MLong side) {
  static const MByte k7[] = {0, 45, 56, 56};
  static const MByte k11[] = {0, 11, 26, 30, 30, 30};
  static const MByte k15[] = {0, 4, 13, 21, 24, 24, 24, 24};
  static const MByte k21[] = {0, 5, 16, 28, 38, 43, 43, 43, 43, 43, 43};
  if (side < 1) return;
  const MByte *row = k7;
  MLong n = 4;
  if (side == 11) row = k11, n = 6;
  else if (side == 15) row = k15, n = 8;
  else if (side == 21) row = k21, n = 11;
  MLong c = side / 2;
  for (MLong y = 0; y < side; ++y)
    for (MLong x = 0; x < side; ++x) {
      MLong d = Max(Abs(x - c), Abs(y - c));
      templ[y * pitch + x] = d < n ? row[d] : 0;
    }
}

void GT31FastNCC(const MWord *sum, const MDWord *sqsum, MLong stride, MLong w, MLong rows, const MByte *T, MLong tw,
                 MLong th, MByte *D, MLong dp, MByte *score, MLong scp) {
  MLong N = tw * th, mid = th / 2;
  MDWord sumT = 0;
  for (MLong y = 0; y < th; ++y)
    for (MLong x = 0; x < tw; ++x) sumT += T[y * tw + x];
  MDWord mean8 = (sumT << 8) / static_cast<MDWord>(N);
  MDWord vt = 0;
  for (MLong y = 0; y < th; ++y)
    for (MLong x = 0; x < tw; ++x) {
      MLong d = 16 * T[y * tw + x] - static_cast<MLong>(mean8 >> 4);
      vt += static_cast<MDWord>(d * d);
    }
  MInt64 VT = vt >> 8, VT2 = vt >> 16;
  MLong k = 0;
  while ((1L << k) <= tw) ++k;
  MInt64 inv = ((1LL << k) - 1 + (1LL << (k + 16))) / tw;
  MLong delta[32], t0 = T[mid * tw];
  for (MLong i = 1; i <= tw / 2; ++i) delta[i] = T[mid * tw + i] - T[mid * tw + i - 1];
  for (MLong y = 0; y <= rows - th - 1; ++y)
    for (MLong x = 0; x <= w - tw - 1; ++x) {
      if (D[y * dp + x] != 0) continue;
      MLong s = WindowSum(sum, stride, x, y, tw);
      MInt64 q = (s * inv) >> (k + 16);
      MInt64 sq = static_cast<MInt64>(sqsum[(y + th) * stride + x + tw]) - sqsum[y * stride + x + tw] -
                  sqsum[(y + th) * stride + x] + sqsum[y * stride + x];
      MInt64 V = sq - q * q;
      if (V == 0) continue;
      MInt64 d;
      if (V > 65536) d = (V >> 8) * VT;
      else if (VT > 65536) d = V * VT2;
      else d = (V * VT) >> 8;
      if (d == 0) continue;
      MInt64 corr = (static_cast<MInt64>(s) * (t0 * 256 - static_cast<MInt64>(mean8))) >> 8;
      for (MLong i = 1; i <= tw / 2; ++i)
        if (delta[i] != 0) corr += delta[i] * WindowSum(sum, stride, x + i, y + i, tw - 2 * i);
      // The squared correlation is kept in 64 bits: 32 would wrap for a strong response.
      MInt64 r = static_cast<MInt64>(static_cast<MUInt64>(corr * corr) / static_cast<MUInt64>(d)) / 2;
      MInt64 sc = corr > 0 ? 128 + r : 128 - r;
      sc = sc < 0 ? 0 : (sc > 255 ? 255 : sc);
      if (sc <= 128) D[y * dp + x] = 255;
      else if (sc > score[y * scp + x]) score[y * scp + x] = static_cast<MByte>(sc);
    }
}

MLong GT31MoleMatch(MHandle mem, const MByte *Y, MLong yp, MLong w, MLong h, MByte *D, MLong dp, MByte *score,
                    MLong scp, MLong rMin, MLong rMax, MLong step) {
  if (step < 1 || w < 1 || h < 1) return ZGT_OK;
  MByte *templ = static_cast<MByte *>(GT31JMemAlloc(mem, 625));
  if (templ == nullptr) return ZGT_ERR_NO_MEMORY;
  MLong margin = ((3 * (rMin + step * ((rMax - rMin) / step))) / 10) * 2;
  for (MLong y = 0; y < h; ++y) GT31JMemSet(score + y * scp, 0, scp);
  MLong stride = (w + 4) & ~3;
  MLong k = 1;
  if (static_cast<MInt64>(h) * stride * 6 + 102400 > 2097152) {
    k = 2;
    while (static_cast<MInt64>(h) * (stride / k) * 6 + 102400 > 2097152 && k < h) k *= 2;
  }
  MLong stripRows = h / k;
  MLong lastRows = h - (k - 1) * stripRows;
  MLong alloc = k == 1 ? h + 1 : Max(stripRows + margin + 2, lastRows + 1);
  MWord *isum = static_cast<MWord *>(GT31JMemAlloc(mem, stride * alloc * static_cast<MLong>(sizeof(MWord))));
  MDWord *isq = static_cast<MDWord *>(GT31JMemAlloc(mem, stride * alloc * static_cast<MLong>(sizeof(MDWord))));
  MLong rc = ZGT_OK;
  if (isum == nullptr || isq == nullptr) {
    rc = ZGT_ERR_NO_MEMORY;
  } else {
    for (MLong s = 0; s < k; ++s) {
      MLong y0 = s * stripRows;
      MLong rows = s == k - 1 ? lastRows : Min(stripRows + margin + 1, h - y0);
      GT31Integral(Y + y0 * yp, yp, GT31_SAMPLE_U8, isum, isq, stride, w, rows);
      for (MLong r = rMin; r < rMax; r += step) {
        MLong side = ((3 * r) / 10) * 2 + 1;
        if (side > 25) break;
        GT31FSpecial(templ, side, side);
        MLong c = side / 2;
        GT31FastNCC(isum, isq, stride, w, rows, templ, side, side, D + (y0 + c) * dp + c, dp, score + (y0 + c) * scp + c,
                    scp);
      }
    }
  }
  if (isum) GT31JMemFree(mem, isum);
  if (isq) GT31JMemFree(mem, isq);
  GT31JMemFree(mem, templ);
  return rc;
}
