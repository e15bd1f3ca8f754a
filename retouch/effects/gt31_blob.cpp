/* Integer line geometry with which the blemish mask cuts the features out of the skin, and the
 * blob toolkit: breadth-first extraction of 4-connected blobs and the filters that keep or erase
 * blobs by size, extent and shape. */
#include <math.h>

#include "gt31_blemish.h"

// Indexed 0 to 20 by Squareness; the two blob filters scale the entry by 40 or 50 and add it to a
// fill score.
const MLong GT31G_ATAN[21] = {0,     4171,  8321,  12430, 16480, 20452, 24332, 28107, 31767, 35302, 38708,
                              41980, 45117, 48119, 50987, 53723, 56331, 58815, 61179, 63429, 65503};

namespace {

inline MLong Abs(MLong v) { return v < 0 ? -v : v; }
inline MLong Min(MLong a, MLong b) { return a < b ? a : b; }
inline MLong Max(MLong a, MLong b) { return a > b ? a : b; }
/* v + 0.5 truncated toward zero. */
inline MLong Rnd(float v) { return static_cast<MLong>(v + 0.5f); }

// Writes that fall outside the w x h plane are dropped without error, so callers may pass
// unclipped coordinates.
inline void Set(MByte *plane, MLong pitch, MLong w, MLong h, MLong x, MLong y, MLong value) {
  if (x >= 0 && y >= 0 && x < w && y < h) plane[y * pitch + x] = static_cast<MByte>(value);
}

// Orientation 2 selects the 90-degree box, 3 the 270-degree box and 4 the 180-degree box; any
// other value falls back to the 0-degree box.
void CentralRegion(MRECT *r, MLong w, MLong h, MLong orientation) {
  switch (orientation) {
    case 2: Size_90Degree(r, w, h); break;
    case 3: Size_270Degree(r, w, h); break;
    case 4: Size_180Degree(r, w, h); break;
    default: Size_0Degree(r, w, h); break;
  }
}

// Strict on all four sides, so a seed lying on the box edge counts as outside and gets the full,
// uncentred thresholds.
bool InRegion(const MRECT &r, MLong x, MLong y) { return r.left < x && x < r.right && r.top < y && y < r.bottom; }

/* Sets every pixel of the blob just extracted from (x, y) (queue entries 0 .. count - 1). */
void Paint(MByte *plane, MLong pitch, MLong x, MLong y, const MPOINT *queue, MLong count, MLong value) {
  // Queue entries are offsets from the seed (x, y), as written by GT31ExtractBlob_4Con, so the
  // blob must be painted before the queue is reused for the next extraction.
  for (MLong i = 0; i < count; ++i) plane[(y + queue[i].y) * pitch + x + queue[i].x] = static_cast<MByte>(value);
}

/* Side ratio of a blob's box as an index of the arctangent table: a square gives 20. */
MLong Squareness(MLong bw, MLong bh) { return Min(bw, bh) * 20 / Max(bw, bh); }

/* Calls visit(x, y, count, box) for each blob of value in raster order over [x0, x1) x [y0, y1). */
template <typename Visit>
void EachBlob(MByte *plane, MLong pitch, MLong w, MLong h, MPOINT *queue, MLong capacity, MLong value,
              MLong newValue, MLong x0, MLong y0, MLong x1, MLong y1, Visit visit) {
  for (MLong y = y0; y < y1; ++y)
    for (MLong x = x0; x < x1; ++x) {
      // Extraction relabels the blob to newValue, so the raster scan meets each blob once, at its
      // first pixel in raster order, provided newValue differs from value.
      if (plane[y * pitch + x] != value) continue;
      MLong count = 0;
      MRECT box;
      // The seed pointer and seedX/seedY let the extractor work in offsets from the seed and
      // bounds-check against the whole plane, so a blob may spread beyond [x0, x1) x [y0, y1).
      GT31ExtractBlob_4Con(plane + y * pitch + x, pitch, w, h, queue, capacity, &count, value, newValue, &box, x, y);
      visit(x, y, count, box);
    }
}

/* Depth-first 4-connected fill of the pixels equal to value from a seed, with its own stack. */
MLong Fill(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, MLong x, MLong y, MLong value, MLong newValue,
           MLong capacity) {
  // Returns at once when value equals newValue, because relabelling would not stop a pixel from
  // matching again.
  if (x < 0 || y < 0 || x >= w || y >= h || plane[y * pitch + x] != value || value == newValue) return 0;
  // A fresh stack is allocated on every call; when the stack nears capacity, further neighbours
  // are not pushed and stay unfilled.
  MPOINT *stack = static_cast<MPOINT *>(GT31JMemAlloc(mem, capacity * static_cast<MLong>(sizeof(MPOINT))));
  if (stack == nullptr) return ZGT_ERR_NO_MEMORY;
  MLong n = 0;
  stack[n++] = {x, y};
  // Each pixel is relabelled before it is pushed, so it is pushed at most once and the stack holds
  // at most capacity entries.
  plane[y * pitch + x] = static_cast<MByte>(newValue);
  while (n > 0) {
    MPOINT p = stack[--n];
    const MPOINT nb[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
    for (const MPOINT &q : nb) {
      if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h || plane[q.y * pitch + q.x] != value || n >= capacity - 4)
        continue;
      plane[q.y * pitch + q.x] = static_cast<MByte>(newValue);
      stack[n++] = q;
    }
  }
  GT31JMemFree(mem, stack);
  return ZGT_OK;
}

}  // namespace

MLong GT31vDistance1L(MLong x1, MLong y1, MLong x2, MLong y2) { return Abs(x1 - x2) + Abs(y1 - y2); }

// P and Q end a segment of about len pixels through the midpoint, perpendicular to the line from
// (x1, y1) to (x2, y2); nothing is written when either output is null.
void GT31vPerpendPoint(MLong x1, MLong y1, MLong x2, MLong y2, MPOINT *P, MPOINT *Q, MLong len) {
  if (P == nullptr || Q == nullptr) return;
  MLong mx = (x1 + x2) / 2, my = (y1 + y2) / 2, half = len / 2;
  // A vertical input gives a horizontal perpendicular, and a horizontal input (next branch) gives
  // a vertical one; this also keeps k and kp finite below.
  if (x1 == x2) {
    *P = {mx - half, my};
    *Q = {mx + half, my};
    return;
  }
  if (y1 == y2) {
    *P = {mx, my - half};
    *Q = {mx, my + half};
    return;
  }
  float k = static_cast<float>(y1 - y2) / static_cast<float>(x1 - x2);
  float b = static_cast<float>(my) - static_cast<float>(mx) * k;
  float kp = -1.0f / k;
  // Equals half * sqrt(k^2 + 1), the vertical shift at which a line parallel to the input lies
  // half away; P and Q are where the perpendicular meets the parallels shifted by +e and -e.
  float e = static_cast<float>(half) / (1.0f / sqrtf(k * k + 1.0f));
  float g = (static_cast<float>(my) - static_cast<float>(mx) * kp) - b;
  P->x = Rnd(-(g - e) / (kp - k));
  P->y = Rnd(static_cast<float>(P->x) * k + b + e);
  Q->x = Rnd(-(g + e) / (kp - k));
  Q->y = Rnd(static_cast<float>(Q->x) * k + b - e);
}

void GT31vLineTo(MByte *plane, MLong pitch, MLong w, MLong h, MLong x1, MLong y1, MLong x2, MLong y2, MLong value) {
  // The loop ranges are clipped to the plane, while the computed other coordinate is still checked
  // by Set.
  MLong ylo = Max(Min(y1, y2), 0), yhi = Min(Max(y1, y2), h - 1);
  MLong xlo = Max(Min(x1, x2), 0), xhi = Min(Max(x1, x2), w - 1);
  if (x1 == x2) {
    for (MLong y = ylo; y <= yhi; ++y) Set(plane, pitch, w, h, x1, y, value);
    return;
  }
  if (y1 == y2) {
    for (MLong x = xlo; x <= xhi; ++x) Set(plane, pitch, w, h, x, y1, value);
    return;
  }
  float k = static_cast<float>(y1 - y2) / static_cast<float>(x1 - x2);
  float b = static_cast<float>(y1) - static_cast<float>(x1) * k;
  // Steep lines step in y and shallow lines step in x, so each step moves at most one pixel.
  // Example: (0,0)-(2,6) gives k = 3, and y = 0..6 yields x = 0,0,0,1,1,1,2 by truncation.
  if (k >= 1.0f || k <= -1.0f) {
    for (MLong y = ylo; y <= yhi; ++y) Set(plane, pitch, w, h, static_cast<MLong>((static_cast<float>(y) - b) / k), y, value);
  } else {
    for (MLong x = xlo; x <= xhi; ++x) Set(plane, pitch, w, h, x, static_cast<MLong>(static_cast<float>(x) * k + b), value);
  }
}

// Draws the closed outline, then fills each row of the points' clipped bounding box from its
// leftmost to its rightmost pixel equal to value; any pixel already equal to value inside that box
// widens the span.
void GT31vFillMultiPolygon(MByte *plane, MLong pitch, MLong w, MLong h, const MPOINT *pts, MLong n, MLong value) {
  if (n < 1) return;
  if (n == 1) {
    Set(plane, pitch, w, h, pts[0].x, pts[0].y, value);
    return;
  }
  if (n == 2) {
    GT31vLineTo(plane, pitch, w, h, pts[0].x, pts[0].y, pts[1].x, pts[1].y, value);
    return;
  }
  GT31vLineTo(plane, pitch, w, h, pts[0].x, pts[0].y, pts[n - 1].x, pts[n - 1].y, value);
  for (MLong i = 0; i + 1 < n; ++i) GT31vLineTo(plane, pitch, w, h, pts[i + 1].x, pts[i + 1].y, pts[i].x, pts[i].y, value);
  // Starting at w, h and 0, 0 makes the first point set the box; the clamps that follow keep it
  // inside the plane.
  MLong left = w, top = h, right = 0, bottom = 0;
  for (MLong i = 0; i < n; ++i) {
    left = Min(left, pts[i].x);
    right = Max(right, pts[i].x);
    top = Min(top, pts[i].y);
    bottom = Max(bottom, pts[i].y);
  }
  left = Max(left, 0);
  top = Max(top, 0);
  right = Min(right, w - 1);
  bottom = Min(bottom, h - 1);
  // A row with no pixel equal to value ends with a past z, so the inner loop writes nothing.
  for (MLong y = top; y <= bottom; ++y) {
    MByte *row = plane + y * pitch;
    MLong a = left, z = right;
    while (a <= right && row[a] != value) ++a;
    while (z >= a && row[z] != value) --z;
    for (MLong x = a; x <= z; ++x) row[x] = static_cast<MByte>(value);
  }
}

// Least squares for y = kx + b. Example: (0,1), (1,3), (2,5) gives sx 3, sy 9, sxx 5, sxy 13, den
// -6, so k = (27 - 39) / -6 = 2 and b = (39 - 45) / -6 = 1.
void GT31vFitLine(const MPOINT *pts, MLong n, float *k, float *b, MLong *degenerate) {
  MInt64 sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (MLong i = 0; i < n; ++i) {
    sx += pts[i].x;
    sy += pts[i].y;
    sxx += static_cast<MInt64>(pts[i].x) * pts[i].x;
    sxy += static_cast<MInt64>(pts[i].x) * pts[i].y;
  }
  // The denominator is zero when all x are equal or n is zero; k and b are then left untouched and
  // only the flag is set.
  MInt64 den = sx * sx - n * sxx;
  if (n < 1 || den == 0) {
    *degenerate = 1;
    return;
  }
  *degenerate = 0;
  *k = static_cast<float>(static_cast<double>(sy * sx - n * sxy) / static_cast<double>(den));
  *b = static_cast<float>(static_cast<double>(sxy * sx - sxx * sy) / static_cast<double>(den));
}

// Example for w 100 and h 80: {25, 40, 75, 60}, the middle half of the width over the third
// quarter of the height.
void Size_0Degree(MRECT *r, MLong w, MLong h) { *r = {w / 4, h / 2, 3 * w / 4, 3 * h / 4}; }
void Size_90Degree(MRECT *r, MLong w, MLong h) { *r = {w / 2, h / 4, 3 * w / 4, 3 * h / 4}; }
void Size_180Degree(MRECT *r, MLong w, MLong h) { *r = {w / 4, h / 4, 3 * w / 4, h / 2}; }
void Size_270Degree(MRECT *r, MLong w, MLong h) { *r = {w / 4, h / 4, w / 2, 3 * h / 4}; }

// Breadth-first search that stores seed-relative offsets in queue; count receives the number of
// dequeued pixels and box receives their inclusive offset bounds, which always include the seed's
// (0, 0).
void GT31ExtractBlob_4Con(MByte *seed, MLong pitch, MLong w, MLong h, MPOINT *queue, MLong capacity, MLong *count,
                          MLong value, MLong newValue, MRECT *box, MLong seedX, MLong seedY) {
  MRECT b = {0, 0, 0, 0};
  MLong head = 0, tail = 1;
  queue[0] = {0, 0};
  while (head < tail) {
    MPOINT p = queue[head++];
    // Every dequeued pixel takes newValue, including those past the capacity cut-off, so a
    // truncated blob is still relabelled as far as it was queued.
    seed[p.y * pitch + p.x] = static_cast<MByte>(newValue);
    // Once the queue nears capacity, dequeued pixels neither grow the box nor enqueue neighbours,
    // so the blob can be cut short and count and box then cover only part of it.
    if (tail + 4 >= capacity) continue;
    b.left = Min(b.left, p.x);
    b.right = Max(b.right, p.x);
    b.top = Min(b.top, p.y);
    b.bottom = Max(b.bottom, p.y);
    const MPOINT nb[4] = {{p.x, p.y - 1}, {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y + 1}};
    for (const MPOINT &q : nb) {
      MLong X = seedX + q.x, Y = seedY + q.y;
      if (X < 0 || Y < 0 || X >= w || Y >= h || seed[q.y * pitch + q.x] != value) continue;
      // The value 254 marks pixels as queued so that no pixel is enqueued twice.
      seed[q.y * pitch + q.x] = 254;
      queue[tail++] = q;
    }
  }
  if (count) *count = head;
  if (box) *box = b;
}

void GT31FilterBlob8Con(MByte *plane, MLong pitch, MLong w, MLong h, MPOINT *queue, MLong capacity, MLong value,
                        MLong newValue, MLong minCount, MLong limit, MLong orientation) {
  MRECT central;
  CentralRegion(&central, w, h, orientation);
  EachBlob(plane, pitch, w, h, queue, capacity, value, newValue, 0, 0, w, h,
           [&](MLong x, MLong y, MLong count, const MRECT &box) {
             // Seeds strictly inside the central box use half of minCount and a limit scaled by
             // 282/256; for example, limit 100 becomes 28200 >> 8 = 110.
             MLong least = minCount, lim = limit;
             if (InRegion(central, x, y)) {
               least = minCount / 2;
               lim = (limit * 282) >> 8;
             }
             bool erase = count < least;
             MLong bw = Abs(box.right - box.left) + 1, bh = Abs(box.bottom - box.top) + 1;
             // Only boxes up to 14 x 14 are tested for shape; larger blobs survive once they reach
             // the size minimum.
             if (!erase && bw <= 14 && bh <= 14) {
               MInt64 a = GT31G_ATAN[Squareness(bw, bh)];
               MInt64 fill = static_cast<MInt64>(count) * 3932160 / (bw * bh);
               // Example: a full 3 x 3 blob gives 65503 * 40 + 9 * 3932160 / 9 = 6552280; lim 99
               // (6488064) erases it, while lim 100 (6553600) keeps it.
               erase = a * 40 + fill > static_cast<MInt64>(lim) * 65536;
             }
             if (erase) Paint(plane, pitch, x, y, queue, count, 255);
           });
}

void GT31FilterBlob(MByte *plane, MLong pitch, MLong w, MLong h, MPOINT *queue, MLong capacity, MLong value,
                    MLong newValue, MLong maxCount, MLong limit, MLong orientation) {
  MRECT central;
  CentralRegion(&central, w, h, orientation);
  EachBlob(plane, pitch, w, h, queue, capacity, value, newValue, 0, 0, w, h,
           [&](MLong x, MLong y, MLong count, const MRECT &box) {
             MLong most = InRegion(central, x, y) ? maxCount / 2 : maxCount;
             MLong bw = Abs(box.right - box.left) + 1, bh = Abs(box.bottom - box.top) + 1;
             // Blobs of two pixels or fewer, blobs above the size cap (halved for central seeds)
             // and blobs whose box side exceeds 9 are erased outright.
             bool erase = count <= 2 || count > most || bw > 9 || bh > 9;
             if (!erase) {
               MInt64 a = GT31G_ATAN[Squareness(bw, bh)];
               MInt64 fill = (static_cast<MInt64>(count) << 16) * 50 / (bw * bh);
               // Here low scores are erased. Example: a full 3 x 3 blob scores 3275150 + 3276800 =
               // 6551950, erased at limit 100 (6553600) and kept at limit 99.
               erase = a * 50 + fill < static_cast<MInt64>(limit) * 65536;
             }
             if (erase) Paint(plane, pitch, x, y, queue, count, 255);
           });
}

void GT31FilterConnect2Mask(MByte *plane, MLong pitch, MLong w, MLong h, const MByte *ref, MLong refPitch,
                            MLong regionW, MLong regionH, MLong x0, MLong y0, MPOINT *queue, MLong capacity,
                            MLong refValue, MLong value, MLong newValue, MLong percent) {
  // Only seeds inside the clipped region are scanned, although their blobs may extend past it.
  MLong x1 = Min(x0 + regionW, w), y1 = Min(y0 + regionH, h);
  EachBlob(plane, pitch, w, h, queue, capacity, value, newValue, Max(x0, 0), Max(y0, 0), x1, y1,
           [&](MLong x, MLong y, MLong count, const MRECT &) {
             MLong on = 0;
             for (MLong i = 0; i < count; ++i) on += ref[(y + queue[i].y) * refPitch + x + queue[i].x] == refValue;
             // ref is read at the blob's own coordinates. Example: count 10, 6 matches and percent
             // 50 gives 600 > 500, so the blob is erased.
             if (100 * on > count * percent) Paint(plane, pitch, x, y, queue, count, 255);
           });
}

void GT31FilterBlob4Con(MByte *plane, MLong pitch, MLong w, MLong h, MPOINT *queue, MLong capacity, MLong minCount,
                        MLong value, MLong newValue) {
  EachBlob(plane, pitch, w, h, queue, capacity, value, newValue, 0, 0, w, h,
           [&](MLong x, MLong y, MLong count, const MRECT &) {
             if (count < minCount) Paint(plane, pitch, x, y, queue, count, 255);
           });
}

// The box is inclusive; when no pixel matches it stays {w, h, 0, 0}, and callers detect the empty
// case by left > right.
void GT31ExtractValidRC(const MByte *plane, MLong pitch, MLong w, MLong h, MLong value, MRECT *box) {
  *box = {w, h, 0, 0};
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      if (plane[y * pitch + x] != value) continue;
      box->left = Min(box->left, x);
      box->top = Min(box->top, y);
      box->right = Max(box->right, x);
      box->bottom = Max(box->bottom, y);
    }
}

// The 1024-entry stack limits how much of a large blob one call can remove.
MLong GT31DeleteBlob4Con(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, MLong x, MLong y, MLong value) {
  return Fill(mem, plane, pitch, w, h, x, y, value, 255, 1024);
}

MLong GT31FilterEdge(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, const MByte *ref, MLong refPitch,
                     MLong refValue, MLong value) {
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      if (plane[y * pitch + x] != value || ref[y * refPitch + x] != refValue) continue;
      // A stack of w * h + 4 entries lets the fill cover the whole plane, since each pixel is
      // pushed at most once; an allocation failure stops the scan and is returned.
      MLong r = Fill(mem, plane, pitch, w, h, x, y, value, 127, w * h + 4);
      if (r != ZGT_OK) return r;
    }
  return ZGT_OK;
}

void GT31FilterSimilar(MByte *plane, MLong pitch, MLong w, MLong h, const MByte *ref, MLong refPitch, MPOINT *queue,
                       MLong capacity, MLong value, MLong newValue) {
  EachBlob(plane, pitch, w, h, queue, capacity, value, newValue, 0, 0, w, h,
           [&](MLong x, MLong y, MLong count, const MRECT &box) {
             MInt64 inside = 0, around = 0, n = 0;
             for (MLong i = 0; i < count; ++i) inside += ref[(y + queue[i].y) * refPitch + x + queue[i].x];
             // Neighbourhood is the blob's box grown by 2 and clipped, counting only pixels that
             // are 255 in the plane.
             for (MLong yy = Max(y + box.top - 2, 0); yy <= Min(y + box.bottom + 2, h - 1); ++yy)
               for (MLong xx = Max(x + box.left - 2, 0); xx <= Min(x + box.right + 2, w - 1); ++xx)
                 if (plane[yy * pitch + xx] == 255) {
                   around += ref[yy * refPitch + xx];
                   ++n;
                 }
             // Integer means of ref inside the blob and around it. Example: 1000 / 10 = 100 inside
             // and 1050 / 10 = 105 around differ by 5, so the blob is painted 255.
             bool similar = n > 0 && count > 0 && Abs(static_cast<MLong>(inside / count - around / n)) <= 5;
             if (similar) Paint(plane, pitch, x, y, queue, count, 255);
           });
}

// Separable [1 2 1] / 4 filter: a horizontal pass into a work buffer laid out with dstPitch, then
// a vertical pass into dst. Example: 10, 20, 30 gives (10 + 40 + 30) / 4 = 20.
MLong GT31GaussSmooth(MHandle mem, const MByte *src, MLong srcPitch, MLong w, MLong h, MByte *dst, MLong dstPitch) {
  MByte *work = static_cast<MByte *>(GT31JMemAlloc(mem, dstPitch * h));
  if (work == nullptr) return ZGT_ERR_NO_MEMORY;
  // The end columns are copied without filtering.
  for (MLong y = 0; y < h; ++y) {
    const MByte *s = src + y * srcPitch;
    MByte *o = work + y * dstPitch;
    o[0] = s[0];
    if (w > 1) o[w - 1] = s[w - 1];
    for (MLong x = 1; x + 1 < w; ++x) o[x] = static_cast<MByte>((s[x - 1] + 2 * s[x] + s[x + 1]) / 4);
  }
  GT31JMemCpy(dst, src, w);
  // Only interior rows are filtered vertically; the top and bottom rows are copied.
  for (MLong y = 1; y + 1 < h; ++y)
    for (MLong x = 0; x < w; ++x)
      dst[y * dstPitch + x] = static_cast<MByte>(
          (work[(y - 1) * dstPitch + x] + 2 * work[y * dstPitch + x] + work[(y + 1) * dstPitch + x]) / 4);
  if (h > 1) GT31JMemCpy(dst + (h - 1) * dstPitch, work + (h - 1) * dstPitch, w);
  GT31JMemFree(mem, work);
  return ZGT_OK;
}

// Joins the face box with the bounding box of the skin cells (holes filled) inside the extended
// rect, both in mask cells. Example: left cell 13 with f 2 gives 26 & ~3 = 24 in the image and 12
// in the mask.
MLong GT31AdjustValidRect(MHandle mem, const GT31Mask *skin, const MRECT *extended, const MRECT *face, MLong f,
                          MLong minBlob, MRECT *imageRect, MRECT *maskRect) {
  if (skin == nullptr || skin->pData == nullptr || extended == nullptr || face == nullptr || imageRect == nullptr ||
      maskRect == nullptr || f < 1)
    return ZGT_ERR_NULL;
  // The extended rect in mask cells, clipped to the mask.
  const MLong x0 = Max(0, extended->left / f), y0 = Max(0, extended->top / f);
  // Clipped to the mask; an empty or inverted range skips the skin analysis and leaves only the
  // face box.
  const MLong x1 = Min(skin->lWidth, extended->right / f), y1 = Min(skin->lHeight, extended->bottom / f);
  MRECT box = {face->left / f, face->top / f, face->right / f, face->bottom / f};
  const MLong w = x1 - x0, h = y1 - y0;
  if (w > 0 && h > 0) {
    MByte *plane = static_cast<MByte *>(GT31JMemAlloc(mem, w * h));
    MPOINT *queue = static_cast<MPOINT *>(GT31JMemAlloc(mem, (w * h + 4) * static_cast<MLong>(sizeof(MPOINT))));
    if (plane == nullptr || queue == nullptr) {
      GT31JMemFree(mem, queue);
      GT31JMemFree(mem, plane);
      return ZGT_ERR_NO_MEMORY;
    }
    for (MLong y = 0; y < h; ++y) {
      const MByte *s = skin->pData + (y0 + y) * skin->lPitch + x0;
      MByte *row = plane + y * w;
      // Cells of 50 and above count as skin (255) and the rest as background (0).
      for (MLong x = 0; x < w; ++x) row[x] = s[x] >= 50 ? 255 : 0;
      // Background reaching the row's ends is no hole.
      for (MLong x = 0; x < w && row[x] == 0; ++x) row[x] = 1;
      for (MLong x = w - 1; x >= 0 && row[x] == 0; --x) row[x] = 1;
    }
    // Small holes become skin; the others are kept apart (2).
    GT31FilterBlob4Con(plane, w, w, h, queue, w * h + 4, minBlob, 0, 2);
    // Zero blobs smaller than minBlob are now 255 and count as skin in the box below; larger ones
    // are 2.
    MRECT valid;
    GT31ExtractValidRC(plane, w, w, h, 255, &valid);
    if (valid.left <= valid.right && valid.top <= valid.bottom) {
      // Turned into image-cell coordinates with exclusive right and bottom, to match the face
      // rect.
      const MRECT skinBox = {x0 + valid.left, y0 + valid.top, x0 + valid.right + 1, y0 + valid.bottom + 1};
      box = {Min(box.left, skinBox.left), Min(box.top, skinBox.top), Max(box.right, skinBox.right),
             Max(box.bottom, skinBox.bottom)};
    }
    GT31JMemFree(mem, queue);
    GT31JMemFree(mem, plane);
  }
  // Image coordinates aligned down to multiples of 4, for the block kernels; the mask's follow them.
  *imageRect = {(box.left * f) & ~3, (box.top * f) & ~3, (box.right * f) & ~3, (box.bottom * f) & ~3};
  *maskRect = {imageRect->left / f, imageRect->top / f, imageRect->right / f, imageRect->bottom / f};
  return ZGT_OK;
}

// Counts 255 pixels per column, smooths the counts, and returns in left and right the half-open
// span of the columns that reach a quarter of the peak. With no such pixels, or an empty plane,
// left stays w and right stays 0.
MLong GT31VertProject(MHandle mem, const MByte *plane, MLong pitch, MLong w, MLong h, MLong *left, MLong *right) {
  if (plane == nullptr || left == nullptr || right == nullptr) return ZGT_ERR_NULL;
  *left = w;
  *right = 0;
  if (w < 1 || h < 1) return ZGT_OK;
  MLong *count = static_cast<MLong *>(GT31JMemAlloc(mem, 2 * w * static_cast<MLong>(sizeof(MLong))));
  if (count == nullptr) return ZGT_ERR_NO_MEMORY;
  MLong *smooth = count + w;
  for (MLong x = 0; x < w; ++x) count[x] = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) count[x] += plane[y * pitch + x] == 255;
  // [1 2 1] / 4, the end columns standing in for their missing neighbours.
  MLong most = 0;
  for (MLong x = 0; x < w; ++x) {
    // At the ends the missing neighbour is replaced by the column itself; for example, the first
    // column uses (3 * count[0] + count[1]) / 4.
    const MLong a = count[x > 0 ? x - 1 : x], b = count[x + 1 < w ? x + 1 : x];
    smooth[x] = (a + 2 * count[x] + b) / 4;
    most = Max(most, smooth[x]);
  }
  // The span of the columns whose smoothed count reaches a quarter of the largest.
  if (most > 0) {
    // A ceiling division, so for example a peak of 10 gives a floor of 3.
    const MLong floor = (most + 3) / 4;
    for (MLong x = 0; x < w; ++x)
      if (smooth[x] >= floor) {
        *left = Min(*left, x);
        *right = x + 1;
      }
  }
  GT31JMemFree(mem, count);
  return ZGT_OK;
}
