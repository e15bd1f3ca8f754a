// Mouth and tooth masks for teeth whitening, at the skin mask's scale on a reduced copy of the face
// region and its hue plane. The mouth is the non-skin hole that skin-like regions grown from seeds
// on the skin mask enclose in the lower face (the half where the chin lies); the teeth are found in
// the mouth box by hue contrast, a three-cluster k-means on position and contrast (the largest
// cluster is the background), component filters on size, border contrast, the mouth outline and
// luminance, then dilated and smoothed. Teeth show only in an open mouth: a component that lies
// outside the contour's mouth opening and is coloured like the lips around it is dropped.
//
// Every fill marks a pixel when it pushes it and never pushes beyond its list, so each pixel enters
// a list once and a list cannot overflow.
#include <cstring>

#include "gt31_internal.h"
#include "zgt_features.h"

using namespace gt31;

namespace {

// 4-neighbours in the order the fills push them: below, left, right, above.
constexpr MLong kNb4[4][2] = {{0, 1}, {-1, 0}, {1, 0}, {0, -1}};

inline MByte &At(const GT31Mask &m, MLong x, MLong y) { return m.pData[(ptrdiff_t)y * m.lPitch + x]; }

// A mask view of part of another mask.
GT31Mask MaskView(const GT31Mask &m, MLong x, MLong y, MLong w, MLong h) {
  GT31Mask v = m;
  v.pData = m.pData + (ptrdiff_t)y * m.lPitch + x;
  v.lWidth = w;
  v.lHeight = h;
  v.rect = MRECT{0, 0, w, h};
  return v;
}

// One similarity fill from a seed over the hue plane into S (both views of the search region);
// bit 0 of S marks the pixels the fill has reached. S's rect becomes the fill's bounding box
// (maxima inclusive). Returns the pixels pushed, the seed included.
MLong SeedFill(const GT31Image &hue, MPOINT seed, GT31Mask &S, MWord *list, MLong cap) {
  const MLong w = S.lWidth, h = S.lHeight;
  const MLong h0 = hue.pBuffer[(ptrdiff_t)seed.y * hue.lPitch[0] + seed.x];
  MLong n = 1;
  if (At(S, seed.x, seed.y) & 1) return n;
  At(S, seed.x, seed.y) |= 1;
  list[0] = (MWord)seed.x;
  list[1] = (MWord)seed.y;
  MLong top = 1;
  MRECT box{seed.x, seed.y, seed.x, seed.y};
  while (top > 0) {
    --top;
    const MLong x = list[2 * top], y = list[2 * top + 1];
    MByte &s = At(S, x, y);
    const MLong old = s & ~1;
    if (old >= 220) continue;
    const MLong q = h0 - hue.pBuffer[(ptrdiff_t)y * hue.lPitch[0] + x];
    const MLong v = 255 - ((5 * q * q) >> 2);
    if (v < 64 || old > v) continue;
    s = (MByte)(v | 1);
    box.left = Min(box.left, x);
    box.top = Min(box.top, y);
    box.right = Max(box.right, x);
    box.bottom = Max(box.bottom, y);
    for (const auto &d : kNb4) {
      const MLong nx = x + d[0], ny = y + d[1];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h || (At(S, nx, ny) & 1) || top >= cap) continue;
      At(S, nx, ny) |= 1;
      list[2 * top] = (MWord)nx;
      list[2 * top + 1] = (MWord)ny;
      ++top;
      ++n;
    }
  }
  S.rect = box;
  return n;
}

// Enclosure count: each run of low pixels next to a high one is counted up to L pixels from it, per
// row and per column; pixels counted from three or four sides become 255, everything else 0.
void EnclosureCount(GT31Mask &S) {
  const MLong w = S.lWidth, h = S.lHeight, L = Min(w, h) / 2;
  auto line = [&](MLong x0, MLong y0, MLong dx, MLong dy, MLong n) {
    auto px = [&](MLong i) -> MByte & { return At(S, x0 + i * dx, y0 + i * dy); };
    bool high = false;
    for (MLong i = 0; i < n; ++i) {
      const bool now = px(i) > 64;
      if (now && !high) {
        for (MLong j = i - 1; j >= Max(i - L, 0) && px(j) <= 64; --j) ++px(j);
      } else if (!now && high) {
        for (MLong j = i; j < Min(i + L, n) && px(j) <= 64; ++j) ++px(j);
      }
      high = now;
    }
  };
  for (MLong y = 0; y < h; ++y) line(0, y, 1, 0, w);
  for (MLong x = 0; x < w; ++x) line(x, 0, 0, 1, h);
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MByte &p = At(S, x, y);
      p = p >= 3 && p <= 254 ? 255 : 0;
    }
}

// Labels the 4-connected component of pixels that pass `take` from a seed with `id` (given when a
// pixel is pushed); visit(x, y) sees every pixel of it. Returns the pixel count.
template <typename Take, typename Label, typename Visit>
MLong Component(MLong sx, MLong sy, MLong w, MLong h, MWord *list, MLong cap, Take take, Label label, Visit visit) {
  MLong n = 0;
  label(sx, sy);
  list[0] = (MWord)sx;
  list[1] = (MWord)sy;
  MLong tail = 1;
  while (n < tail) {
    const MLong x = list[2 * n], y = list[2 * n + 1];
    ++n;
    visit(x, y);
    for (const auto &d : kNb4) {
      const MLong nx = x + d[0], ny = y + d[1];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h || tail >= cap || !take(nx, ny)) continue;
      label(nx, ny);
      list[2 * tail] = (MWord)nx;
      list[2 * tail + 1] = (MWord)ny;
      ++tail;
    }
  }
  return n;
}

// Labels the tooth components (tooth value non-zero) from 1 to maxId; false when there are more.
// keep[k] says whether the rule keeps component k, from its pixel count and its pixels outside.
template <typename Rule>
bool LabelTeeth(const GT31Mask &tooth, GT31Mask &label, MWord *list, MLong cap, MLong maxId, const Rule &rule,
                MByte *keep) {
  const MLong w = tooth.lWidth, h = tooth.lHeight;
  GT31MaskSet(&label, 0);
  MLong id = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      if (At(tooth, x, y) == 0 || At(label, x, y) != 0) continue;
      if (id + 1 > maxId) return false;
      ++id;
      MLong outside = 0;
      const MLong n = Component(
          x, y, w, h, list, cap, [&](MLong a, MLong b) { return At(tooth, a, b) != 0 && At(label, a, b) == 0; },
          [&](MLong a, MLong b) { At(label, a, b) = (MByte)id; },
          [&](MLong a, MLong b) { outside += rule.Outside(a, b); });
      keep[id] = rule.Keep(n, outside) ? 1 : 0;
    }
  return true;
}

// Clears the tooth value and label of every labelled pixel whose component is not kept.
void DropComponents(GT31Mask &tooth, GT31Mask &label, const MByte *keep) {
  for (MLong y = 0; y < tooth.lHeight; ++y)
    for (MLong x = 0; x < tooth.lWidth; ++x) {
      MByte &l = At(label, x, y);
      if (l != 0 && !keep[l]) {
        l = 0;
        At(tooth, x, y) = 0;
      }
    }
}

struct SizeRule {
  MLong minSize, maxSize;
  MLong Outside(MLong, MLong) const { return 0; }
  bool Keep(MLong n, MLong) const { return n > minSize && n < maxSize; }
};

// Half or more of a component outside the mouth quadrilateral (5 units of tolerance) drops it.
struct QuadRule {
  const MPOINT *p;
  MLong Outside(MLong x, MLong y) const {
    for (int e = 0; e < 4; ++e) {
      const MPOINT &a = p[(e + 3) & 3], &b = p[e];
      if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < -5) return 1;
    }
    return 0;
  }
  bool Keep(MLong n, MLong outside) const { return 100 * outside < 50 * n; }
};


// Average of sums over counts per label (0 where either is 0); the largest average.
MLong Averages(const MLong *sum, const MLong *count, MLong *avg) {
  MLong best = 0;
  for (int k = 1; k <= 254; ++k) {
    avg[k] = sum[k] != 0 && count[k] != 0 ? sum[k] / count[k] : 0;
    best = Max(best, avg[k]);
  }
  return best;
}

}  // namespace

extern "C" {

// Whether (x, y) lies inside the closed polygon p[0..n-1] (even-odd rule) or on one of its edges.
SP_EXPORT MLong GT31TW_InPolygon(const MPOINT *p, MLong n, MLong x, MLong y) {
  bool inside = false;
  for (MLong i = 0, j = n - 1; i < n; j = i++) {
    const MPOINT &a = p[j], &b = p[i];
    const MInt64 ex = b.x - a.x, ey = b.y - a.y, px = x - a.x, py = y - a.y;
    // On the edge: no turn, and between its ends (a repeated point is an edge of one point).
    const MInt64 dot = px * ex + py * ey, len2 = ex * ex + ey * ey;
    if (len2 == 0 ? px == 0 && py == 0 : ex * py == ey * px && dot >= 0 && dot <= len2) return 1;
    // A crossing of the row y left of x flips the side (the edge's x at y compared without division).
    if ((a.y > y) != (b.y > y) && (ey > 0 ? px * ey < py * ex : px * ey > py * ex)) inside = !inside;
  }
  return inside ? 1 : 0;
}

SP_EXPORT MLong _Random(MLong seed) {
  const MLong q = seed / 44488, r = seed - q * 44488;
  MLong next = 48271 * r - 3399 * q;
  if (next < 0) next += 2147483647;
  return next;
}

SP_EXPORT MLong _cvkmeans2_Opti(MHandle mem, const MLong *samples, MLong n, MLong dims, MLong k, MByte *labels,
                                MLong maxIter, MLong eps, MLong *counts) {
  if (dims != 3 || n < 1 || k < 1) return ZGT_OK;
  const MLong kc = Min(n, Min(k, 8));
  PoolBuf<MByte> prev(mem, n);
  if (!prev) return ZGT_ERR_NO_MEMORY;
  MLong state = 1;
  for (MLong i = 0; i < n; ++i) {
    state = _Random(state);
    labels[i] = (MByte)(state % kc);
  }
  for (MLong j = 0; j < kc; ++j) counts[j] = 0;
  if (maxIter < 1) return ZGT_OK;
  // Sums of up to 65,536 squared contrasts pass 32 bits: sums, centres and distances are 64-bit.
  MInt64 sum[8][3] = {}, centre[8][3] = {}, last[8][3] = {};
  auto move = [&](MLong i, MLong j, MLong sign) {
    for (int d = 0; d < 3; ++d) sum[j][d] += sign * samples[3 * i + d];
    counts[j] += sign;
  };
  auto dist = [](const MInt64 *a, const MInt64 *b) {
    MInt64 s = 0;
    for (int d = 0; d < 3; ++d) s += (a[d] - b[d]) * (a[d] - b[d]);
    return s;
  };
  for (MLong iter = 0; iter < maxIter; ++iter) {
    if (iter == 0) {
      for (MLong i = 0; i < n; ++i) move(i, labels[i], 1);
    } else {
      MLong changes = 0;
      for (MLong i = 0; i < n; ++i) {
        if (labels[i] == prev[i]) continue;
        move(i, prev[i], -1);
        move(i, labels[i], 1);
        ++changes;
      }
      if (100 * (MInt64)changes < 2 * (MInt64)n) break;
    }
    std::memcpy(prev.get(), labels, (size_t)n);
    MInt64 shift = iter == 0 ? eps : 0;
    for (MLong j = 0; j < kc; ++j) {
      if (counts[j] == 0) {
        state = _Random(state);
        for (int d = 0; d < 3; ++d) centre[j][d] = samples[3 * (state % n) + d];
      } else {
        const MInt64 inv = 0x10000 / counts[j];
        for (int d = 0; d < 3; ++d) centre[j][d] = (sum[j][d] * inv + 0x8000) >> 16;
      }
      if (iter >= 1) shift = Max(shift, dist(centre[j], last[j]));
    }
    for (MLong i = 0; i < n; ++i) {
      const MInt64 s[3] = {samples[3 * i], samples[3 * i + 1], samples[3 * i + 2]};
      MLong best = 0;
      MInt64 bestD = dist(s, centre[0]);
      for (MLong j = 1; j < kc; ++j) {
        const MInt64 dj = dist(s, centre[j]);
        if (dj < bestD) {
          bestD = dj;
          best = j;
        }
      }
      labels[i] = (MByte)best;
    }
    if (eps > shift) break;
    std::memcpy(last, centre, sizeof last);
  }
  return ZGT_OK;
}

SP_EXPORT MLong _SetImageROI(GT31Image *img, MRECT *r) {
  auto even = [](MLong v) { return (v + (v < 0 ? 1 : 0)) & ~1; };
  r->left = GT31ImgAlign(img->dwFormat, r->left);
  r->top = even(r->top);
  r->right = even(r->right);
  r->bottom = even(r->bottom);
  const MLong rc = GT31ImgOffset(img, r->left, r->top);
  if (rc != ZGT_OK) return rc;
  img->lWidth = r->right - r->left;
  img->lHeight = r->bottom - r->top;
  return ZGT_OK;
}

SP_EXPORT MLong GT31TW_GetMouthMask(MHandle mem, const GT31Image *hue, const GT31Mask *skin, MLong o,
                                    const MPOINT *points, MLong count, GT31Mask *mouth) {
  const MLong w = mouth->lWidth, h = mouth->lHeight;
  PoolMask S(mem);
  MLong rc = S.Create(w, h);
  if (rc != ZGT_OK) return rc;
  GT31MaskSet(&S.m, 0);
  // The half of the face where the chin lies, by orientation code.
  MRECT r = skin->rect;
  if (o == 4 || o == 8 || o == 9)
    r.bottom = (r.top + r.bottom) / 2;
  else if (o == 3 || o == 10 || o == 11)
    r.right = (r.left + r.right) / 2;
  else if (o == 2 || o == 6 || o == 7)
    r.left = (r.left + r.right) / 2;
  else
    r.top = (r.top + r.bottom) / 2;
  GT31RectTrim(&r, 0, 0, Min(w, skin->lWidth), Min(h, skin->lHeight));
  const MLong rw = r.right - r.left, rh = r.bottom - r.top;
  const MLong area = skin->lWidth * skin->lHeight;
  PoolBuf<MWord> list(mem, 2 * Max(area, 1));
  if (!list) return ZGT_ERR_NO_MEMORY;
  if (rw > 0 && rh > 0) {
    GT31Image hv = *hue;
    GT31ImgOffset(&hv, r.left, r.top);
    GT31Mask sv = MaskView(S.m, r.left, r.top, rw, rh);
    const GT31Mask kv = MaskView(*skin, r.left, r.top, rw, rh);
    auto seed = [&](MLong x, MLong y) {
      if (SeedFill(hv, MPOINT{x, y}, sv, list.get(), area - 4) > 1) GT31ClearMaskFlag(&sv);
    };
    const bool rows = o == 1 || o == 4 || o == 5 || o == 8 || o == 9 || o == 12;
    // Every position between the first and the last skin pixel of the region's two outer lines.
    const MLong len = rows ? rw : rh;
    for (MLong side = 0; side < 2; ++side) {
      const MLong fixed = side == 0 ? 0 : (rows ? rh - 1 : rw - 1);
      auto sk = [&](MLong i) { return rows ? At(kv, i, fixed) : At(kv, fixed, i); };
      MLong s = 0, e = len - 1;
      while (s < len && sk(s) == 0) ++s;
      while (e >= 0 && sk(e) == 0) --e;
      for (MLong i = s; i <= e; ++i) rows ? seed(i, fixed) : seed(fixed, i);
    }
    // The first strong skin pixel from either end of each inner line.
    const MLong lines = rows ? rh : rw, along = rows ? rw : rh;
    for (MLong j = 1; j + 1 < lines; ++j) {
      auto sk = [&](MLong i) { return rows ? At(kv, i, j) : At(kv, j, i); };
      auto put = [&](MLong i) { rows ? seed(i, j) : seed(j, i); };
      for (MLong i = 1; i + 1 < along; ++i)
        if (sk(i) >= 220) {
          put(i);
          break;
        }
      for (MLong i = along - 2; i >= 1; --i)
        if (sk(i) >= 220) {
          put(i);
          break;
        }
    }
  }
  GT31ImgThresh(S.m.pData, S.m.lPitch, S.m.pData, S.m.lPitch, w, h, 64, 0);
  EnclosureCount(S.m);
  // The enclosed component nearest the mouth points, or the largest.
  GT31MaskSet(mouth, 0);
  PoolBuf<MLong> label(mem, w * h);
  if (!label) return ZGT_ERR_NO_MEMORY;
  std::memset(label.get(), 0, sizeof(MLong) * (size_t)(w * h));
  MLong rx = 0, ry = 0;
  if (points != nullptr && count > 0) {
    for (MLong i = 0; i < count; ++i) {
      rx += points[i].x;
      ry += points[i].y;
    }
    rx /= count;
    ry /= count;
  }
  const MLong minSize = (w * h) / 128;
  MLong id = 0, winner = 0;
  MInt64 best = points != nullptr && count > 0 ? 0x7FFFFFFF : 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      if (At(S.m, x, y) != 255 || label[y * w + x] != 0) continue;
      ++id;
      MInt64 sx = 0, sy = 0;
      const MLong n = Component(
          x, y, w, h, list.get(), w * h - 4,
          [&](MLong a, MLong b) { return At(S.m, a, b) == 255 && label[b * w + a] == 0; },
          [&](MLong a, MLong b) { label[b * w + a] = id; },
          [&](MLong a, MLong b) {
            sx += a;
            sy += b;
          });
      if (n <= minSize) continue;
      if (points != nullptr && count > 0) {
        const MInt64 dx = sx / n - rx, dy = sy / n - ry, d = dx * dx + dy * dy + 1;
        if (d < best) {
          best = d;
          winner = id;
        }
      } else if (n > best) {
        best = n;
        winner = id;
      }
    }
  if (winner != 0)
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x)
        if (label[y * w + x] == winner) At(*mouth, x, y) = 255;
  GT31MaskRange(mouth);
  return ZGT_OK;
}

// A filter of our own, added on purpose after the size, contrast, outline and luminance filters:
// teeth show only in an open mouth. On a closed mouth with creased skin of varying hue around it, the
// mouth search's hole takes in the lips, and the pale middle of a lower lip passes every filter
// above; whitening it would only pale the lip. So a tooth component stays when at least half of it lies inside the
// opening between the inner lip lines (the closed polygon `inner` of 8 points, when given: on a
// closed mouth they meet), or when its mean chroma is no more than 3/4 of that of the rest of the
// mouth (teeth are near grey, lips are not; with no inner lines this alone decides).
SP_EXPORT MBool GT31TW_KeepOpenMouthTeeth(GT31Mask *toothMask, GT31Mask *labelMask, const GT31Mask *mouthMask,
                                          const GT31Image *yuvImage, const MPOINT *inner, MWord *list, MLong cap) {
  GT31Mask &tooth = *toothMask, &label = *labelMask;
  const GT31Mask &mouth = *mouthMask;
  const GT31Image &yuv = *yuvImage;
  struct All {
    MLong Outside(MLong, MLong) const { return 0; }
    bool Keep(MLong, MLong) const { return true; }
  };
  MByte keep[256];
  if (!LabelTeeth(tooth, label, list, cap, 254, All{}, keep)) return 0;
  MInt64 n[256] = {}, in[256] = {}, su[256] = {}, sv[256] = {};  // entry 0: the rest of the mouth
  for (MLong y = 0; y < tooth.lHeight; ++y)
    for (MLong x = 0; x < tooth.lWidth; ++x) {
      const MLong k = At(label, x, y);
      if (k == 0 && At(mouth, x, y) == 0) continue;
      const MByte *p = yuv.pBuffer + (ptrdiff_t)y * yuv.lPitch[0] + 3 * x;
      ++n[k];
      su[k] += p[1] - 128;
      sv[k] += p[2] - 128;
      if (k != 0 && inner != nullptr && GT31TW_InPolygon(inner, 8, x, y)) ++in[k];
    }
  // Squared length of a mean chroma, in sixteenths of a unit.
  auto chroma2 = [&](int k) {
    const MInt64 u = 16 * su[k] / n[k], v = 16 * sv[k] / n[k];
    return u * u + v * v;
  };
  const MInt64 rest = n[0] > 0 ? chroma2(0) : 0;
  for (int k = 1; k <= 254; ++k)
    if (n[k] > 0) keep[k] = (2 * in[k] >= n[k]) || 16 * chroma2(k) <= 9 * rest ? 1 : 0;
  DropComponents(tooth, label, keep);
  return 1;
}

SP_EXPORT MLong GT31TW_ToothMask(MHandle mem, const GT31Image *img, MRECT *face, MLong orient, const GT31Mask *skin,
                                 const MPOINT *points, MLong pointCount, GT31Mask *tooth) {
  GT31Image region = *img;
  GT31ImgChunky2Plannar(&region);
  MLong rc = _SetImageROI(&region, face);
  if (rc != ZGT_OK) return rc;
  if (skin->lWidth < 1) return ZGT_OK;
  const MLong f = img->lWidth / skin->lWidth;
  const MLong W = region.lWidth, H = region.lHeight;
  if (f < 1 || W / f < 1 || H / f < 1) return ZGT_OK;
  const GT31Mask skinView = MaskView(*skin, face->left / f, face->top / f, W / f, H / f);
  PoolBuf<MPOINT> pts(mem, points != nullptr ? pointCount : 0);
  if (points != nullptr && pointCount > 0) {
    if (!pts) return ZGT_ERR_NO_MEMORY;
    for (MLong i = 0; i < pointCount; ++i)
      pts[i] = MPOINT{(points[i].x - face->left) / f, (points[i].y - face->top) / f};
  }
  if (tooth->pData != nullptr && (tooth->lWidth != W / f || tooth->lHeight != H / f)) GT31MaskRelease(mem, tooth);
  if (tooth->pData == nullptr) {
    rc = GT31MaskCreate(mem, tooth, W / f, H / f);
    if (rc != ZGT_OK) return rc;
  }
  const MLong w = tooth->lWidth, h = tooth->lHeight, A = w * h;
  GT31MaskSet(tooth, 0);
  tooth->rect = MRECT{0, 0, 0, 0};
  PoolImage yuv(mem), hue(mem);
  PoolMask label(mem), mouth(mem);
  rc = yuv.Create(GT31_FMT_YUV, w, h);
  if (rc == ZGT_OK) rc = hue.Create(GT31_FMT_GRAY, w, h);
  if (rc == ZGT_OK) rc = label.Create(w, h);
  if (rc == ZGT_OK) rc = mouth.Create(w, h);
  if (rc != ZGT_OK) return rc;
  GT31ReduceImage(&region, &yuv.im, f, f);
  GT31YUVIMG2Hue(yuv.im.pBuffer, yuv.im.lPitch[0], hue.im.pBuffer, hue.im.lPitch[0], w, h);
  GT31MaskSet(&label.m, 0);
  GT31MaskSet(&mouth.m, 0);
  // The mouth search and the mouth outline take the four mouth points; eight more are the inner lip
  // line.
  const MLong mouthPoints = points != nullptr ? Min(pointCount, 4) : 0;
  rc = GT31TW_GetMouthMask(mem, &hue.im, &skinView, orient, pts.get(), mouthPoints, &mouth.m);
  if (rc != ZGT_OK) return rc;
  const MRECT box = mouth.m.rect;
  if (box.right <= box.left || box.bottom <= box.top) return ZGT_OK;
  const MLong R = (box.bottom - box.top) / 2;
  if (R == 0) return -1;
  const MByte *H8 = hue.im.pBuffer;
  const MLong hp = hue.im.lPitch[0];
  // Hue contrast against the 2R x 2R box mean.
  {
    const MLong stride = (w + 4) & ~3;
    PoolBuf<MDWord> I(mem, stride * (h + 1));
    if (!I) return ZGT_ERR_NO_MEMORY;
    GT31Integral_UINT32(H8, hp, GT31_SAMPLE_U8, I.get(), nullptr, stride, w, h);
    const MDWord recip = 0x200000u / (MDWord)(4 * R * R);
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const MLong x0 = Max(x - R, 0), x1 = Min(x + R, w), y0 = Max(y - R, 0), y1 = Min(y + R, h);
        const MDWord S = I[y1 * stride + x1] - I[y0 * stride + x1] - I[y1 * stride + x0] + I[y0 * stride + x0];
        const bool inner = x >= R && x < w - R && y >= R && y < h - R;
        const MLong mean = inner ? (MLong)((S * recip) >> 21) : (MLong)(S / (MDWord)((x1 - x0) * (y1 - y0)));
        At(*tooth, x, y) = (MByte)Max(H8[(ptrdiff_t)y * hp + x] - mean, 0);
      }
  }
  // Three clusters on position and squared contrast; the largest is the background.
  {
    const MLong bw = box.right - box.left, n = bw * (box.bottom - box.top);
    PoolBuf<MLong> samples(mem, 3 * n);
    PoolBuf<MByte> labels(mem, n);
    if (!samples || !labels) return ZGT_ERR_NO_MEMORY;
    for (MLong i = 0; i < n; ++i) {
      const MLong x = box.left + i % bw, y = box.top + i / bw, ct = At(*tooth, x, y);
      samples[3 * i] = x;
      samples[3 * i + 1] = y;
      samples[3 * i + 2] = ct * ct;
    }
    MLong counts[3] = {0, 0, 0};
    rc = _cvkmeans2_Opti(mem, samples.get(), n, 3, 3, labels.get(), 10, 2, counts);
    if (rc != ZGT_OK) return rc;
    MLong L = counts[1] > counts[0] ? 1 : 0;
    if (counts[2] > counts[L]) L = 2;
    for (MLong i = 0; i < n; ++i) {
      const MLong x = box.left + i % bw, y = box.top + i / bw;
      MByte &t = At(*tooth, x, y);
      if (labels[i] == L) {
        t = 0;
        At(label.m, x, y) = 0;
      } else {
        At(label.m, x, y) = labels[i];
        t = (MByte)Min(255, t + (H8[(ptrdiff_t)y * hp + x] >> 1));
      }
    }
  }
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      if (At(mouth.m, x, y) == 0) At(*tooth, x, y) = 0;
  PoolBuf<MWord> list(mem, 2 * A);
  PoolBuf<MLong> tables(mem, 3 * 256);
  if (!list || !tables) return ZGT_ERR_NO_MEMORY;
  MLong *sum = tables.get(), *cnt = sum + 256, *avg = cnt + 256;
  MByte keep[256];
  // Size: components of more than A / 8192 (at least 5) and fewer than A / 16 pixels.
  if (LabelTeeth(*tooth, label.m, list.get(), A - 4, 254, SizeRule{Max(A >> 13, 5), A / 16}, keep))
    DropComponents(*tooth, label.m, keep);
  // Border contrast: the hue range across each component's edge scales its values.
  std::memset(sum, 0, sizeof(MLong) * 512);
  for (MLong y = 1; y + 1 < h; ++y)
    for (MLong x = 1; x + 1 < w; ++x) {
      const MLong k = At(label.m, x, y);
      if (k == 0) continue;
      bool edge = false;
      MLong lo = 255, hi = 0;
      for (MLong j = -1; j <= 1; ++j)
        for (MLong i = -1; i <= 1; ++i) {
          edge = edge || At(label.m, x + i, y + j) == 0;
          const MLong v = H8[(ptrdiff_t)(y + j) * hp + x + i];
          lo = Min(lo, v);
          hi = Max(hi, v);
        }
      if (!edge) continue;
      sum[k] += hi - lo;
      ++cnt[k];
    }
  const MLong M = Averages(sum, cnt, avg);
  if (M > 0) {
    const MInt64 scale = 0x10000 / M;
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const MLong k = At(label.m, x, y);
        MByte &t = At(*tooth, x, y);
        if (k == 0 || t == 0) continue;
        t = avg[k] <= 4 ? 0 : (MByte)Min((MInt64)255, (scale * t * avg[k]) >> 16);
      }
  }
  // The mouth outline: components half outside its quadrilateral go.
  if (mouthPoints == 4 &&
      LabelTeeth(*tooth, label.m, list.get(), A - 4, 127, QuadRule{pts.get()}, keep))
    DropComponents(*tooth, label.m, keep);
  // Luminance: dark components go, dim ones fade; each component becomes flat.
  std::memset(sum, 0, sizeof(MLong) * 512);
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MByte &l = At(label.m, x, y), &t = At(*tooth, x, y);
      const MLong k = l;
      if (k == 0 || t == 0) continue;
      const MLong Y = yuv.im.pBuffer[(ptrdiff_t)y * yuv.im.lPitch[0] + 3 * x];
      if (Y <= 32) {
        t = 0;
        l = 0;
      } else if (Y <= 64) {
        t = (MByte)(((Y - 32) * (Y - 32)) >> 6);
      }
      sum[k] += t;
      ++cnt[k];
    }
  Averages(sum, cnt, avg);
  MLong total = 0;
  for (int k = 1; k <= 254; ++k)
    if (sum[k] != 0 && cnt[k] != 0) total += cnt[k];
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      const MLong k = At(label.m, x, y);
      MByte &t = At(*tooth, x, y);
      if (k != 0 && t != 0) t = (MByte)avg[k];
    }
  if (((MInt64)total << 10) / A > 16)
    GT31ImgThresh(tooth->pData, tooth->lPitch, tooth->pData, tooth->lPitch, w, h, 72, 2);
  GT31TW_KeepOpenMouthTeeth(tooth, &label.m, &mouth.m, &yuv.im,
                            points != nullptr && pointCount == 12 ? pts.get() + 4 : nullptr, list.get(), A - 4);
  // Grown by 16 on every side, dilated and smoothed there.
  GT31MaskRange(tooth);
  const MRECT t = tooth->rect;
  const MLong l = t.left < 16 ? 0 : t.left - 16, tp = t.top < 16 ? 0 : t.top - 16;
  const MLong r = Min(t.right + 16, w - 1), b = Min(t.bottom + 16, h - 1);
  if (r > l && b > tp) {
    GT31Mask view = MaskView(*tooth, l, tp, r - l, b - tp);
    rc = GT31MaskDilate(mem, &view, &view, 3);
    if (rc == ZGT_OK)
      rc = GT31SmoothBlock(mem, view.pData, view.lPitch, GT31_SAMPLE_U8, view.pData, view.lPitch, GT31_SAMPLE_U8,
                           view.lWidth, view.lHeight, 4);
  }
  GT31MaskRange(tooth);
  return rc;
}

}  // extern "C"
