// Colour statistics of a face region for the retouch toolkit: cumulative RGB histograms of a
// rectangle, skin-coloured seeds on a grid inside an ellipse, their filtering against a reference
// colour and the representative colour of a seed set; and the selection helpers (median by
// partitioning, first maximum of a histogram).
#include <cstring>

#include "gt31_base.h"
#include "gt31_internal.h"

using namespace gt31;

namespace {

// Partitions a[low..high] around the pivot a[high]. On return the pivot sits at the returned
// index, every entry to its left is smaller and every entry to its right is at least as large.
template <typename T>
MLong Partition(T *a, MLong low, MLong high) {
  const T pivot = a[high];
  MLong i = low, j = high - 1;
  for (;;) {
    while (a[i] < pivot) ++i;
    while (j >= 0 && a[j] >= pivot) --j;
    // Once the scans have crossed, every entry before i is below the pivot, so the pivot belongs
    // at i.
    if (i >= j) break;
    const T t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
  const T t = a[i];
  a[i] = a[high];
  a[high] = t;
  return i;
}

template <typename T>
MLong Median(T *a, MLong n) {
  // Quickselect for sorted position n / 2, narrowing [low, high] to the side that holds it. For n
  // = 4 this is the upper of the two middle values, at sorted index 2.
  const MLong k = n / 2;
  MLong low = 0, high = n - 1;
  for (;;) {
    const MLong i = Partition(a, low, high);
    if (i == k) return a[k];
    if (k < i) high = i - 1;
    else low = i + 1;
  }
}

inline MLong Sq(MLong v) { return v * v; }

}  // namespace

extern "C" {

MLong Partition_U16(MWord *a, MLong low, MLong high) { return Partition(a, low, high); }

SP_EXPORT MLong GT31FindMidian(MPVoid values, MLong n, MLong type) {
  // An empty set has no median: refused like an unknown type.
  if (n < 1) return -1;
  // Type 16 reads the buffer as bytes and type 32 as MWord entries. Either way the buffer is
  // reordered in place.
  if (type == 16) return Median(static_cast<MByte *>(values), n);
  if (type == 32) return Median(static_cast<MWord *>(values), n);
  return -1;
}

SP_EXPORT MLong GT31FindMaxIndex(const MWord *a, MLong n, MLong type) {
  if (type != 32) return -1;
  // Fewer than two entries, zero or negative n included, give index 0 without reading.
  if (n < 2) return 0;
  // The strict comparison below keeps the first of equal maxima: {3, 7, 7} gives 1.
  MLong best = a[0], idx = 0;
  for (MLong i = 1; i < n; ++i)
    if (a[i] > best) {
      best = a[i];
      idx = i;
    }
  return idx;
}

SP_EXPORT MLong GT31GetTheRGBHisto(MHandle hMem, const GT31Image *img, const MRECT *rect, MLong *hist) {
  const MLong rw = rect->right - rect->left, rh = rect->bottom - rect->top;
  // Three 256-bin blocks: bits 16..23 of each sample's RGB word go in the first, bits 8..15 in the
  // second and bits 0..7 in the third. An empty rect leaves them all zero.
  std::memset(hist, 0, sizeof(MLong) * 768);
  if (rw <= 0 || rh <= 0) return ZGT_OK;
  // At most 128 x 128 samples, steps in 1/256 pixel.
  const MLong nw = rw > 128 ? 128 : rw, nh = rh > 128 ? 128 : rh;
  // A side longer than 128 is sampled 128 times at a fixed step. For rw = 300, stepX = 600, and
  // sample 127 reads column left + (127 * 600 >> 8) = left + 297.
  const MLong stepX = rw > 128 ? rw * 256 / 128 : 256, stepY = rh > 128 ? rh * 256 / 128 : 256;
  PoolBuf<MByte> samples(hMem, 3 * nw * nh);
  if (!samples) return ZGT_ERR_NO_MEMORY;
  for (MLong j = 0; j < nh; ++j) {
    for (MLong i = 0; i < nw; ++i) {
      MDWord rgb;
      GT31YUV2RGB(GT31ImgGetPixel(img, rect->left + ((i * stepX) >> 8), rect->top + ((j * stepY) >> 8)), &rgb);
      MByte *p = samples.get() + 3 * (j * nw + i);
      p[0] = (MByte)rgb;
      p[1] = (MByte)(rgb >> 8);
      p[2] = (MByte)(rgb >> 16);
    }
  }
  // The central part only.
  const MLong ox = nw / 4, oy = nh / 4;
  // The outer quarter on each side is skipped: for nw = nh = 128 only samples 32..95 in each
  // direction are counted.
  for (MLong j = oy; j < nh - oy; ++j) {
    for (MLong i = ox; i < nw - ox; ++i) {
      const MByte *p = samples.get() + 3 * (j * nw + i);
      ++hist[p[2]];
      ++hist[256 + p[1]];
      ++hist[512 + p[0]];
    }
  }
  // Makes each block cumulative: afterwards hist[256 * c + i] counts the samples whose component
  // is at most i.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 255; ++i) hist[256 * c + i + 1] += hist[256 * c + i];
  return ZGT_OK;
}

SP_EXPORT MLong GT31GenerateSeeds(const GT31Image *img, const MRECT *rect, GT31SeedList *seeds, MLong margin) {
  seeds->lCount = 0;
  // Grid steps are 1/16 of the rect's side, rounded up, and margin removes that many steps from
  // each side.
  const MLong sx = (rect->right + 15 - rect->left) / 16, sy = (rect->bottom + 15 - rect->top) / 16;
  const MLong x0 = rect->left + margin * sx, x1 = rect->right - margin * sx;
  MLong y0 = rect->top + margin * sy, y1 = rect->bottom - margin * sy;
  const MLong cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const MLong ax = x1 - cx, ay = y1 - cy;
  if (ax <= 0 || ay <= 0 || sx <= 0 || sy <= 0) return ZGT_OK;
  // Ellipse test in 2^30 fixed point: a point is inside when dy^2 * B + dx^2 * A stays at most
  // 2^30. With ax = 40, A = 2^30 / 1600 = 671088.
  const MInt64 A = ((MInt64)1 << 30) / ((MInt64)ax * ax), B = ((MInt64)1 << 30) / ((MInt64)ay * ay);
  const MLong w = img->lWidth, h = img->lHeight;
  if (y1 >= h) y1 = h - 1;
  if (y1 < y0) return ZGT_ERR_NOTHING;
  const MDWord fmt = img->dwFormat;
  const bool rgb = fmt == GT31_FMT_RGB || fmt == GT31_FMT_RGB565 || fmt == GT31_FMT_BGR;
  MLong n = 0;
  for (MLong y = y0; y <= y1; y += sy) {
    // The 4 x 4 window, x - 2 .. x + 1 by y - 2 .. y + 1, must lie inside the image.
    if (y < 2 || y + 1 >= h) continue;
    for (MLong x = x0; x < x1; x += sx) {
      if (x < 2 || x + 1 >= w) continue;
      if ((MInt64)(y - cy) * (y - cy) * B + (MInt64)(x - cx) * (x - cx) * A > ((MInt64)1 << 30)) continue;
      MLong c[3] = {0, 0, 0};
      for (MLong yy = y - 2; yy <= y + 1; ++yy)
        for (MLong xx = x - 2; xx <= x + 1; ++xx) {
          const MDWord p = GT31ImgGetPixel(img, xx, yy);
          c[0] += (p >> 16) & 255;
          c[1] += (p >> 8) & 255;
          c[2] += p & 255;
        }
      // Each byte becomes the rounded mean of the window's 16 pixels, (sum + 8) >> 4, kept in its
      // byte position.
      MDWord yuv = ((MDWord)((c[0] + 8) >> 4) << 16) | ((MDWord)((c[1] + 8) >> 4) << 8) | (MDWord)((c[2] + 8) >> 4);
      if (rgb) {
        // For BGR the outer bytes are swapped first, so the conversion receives RGB order.
        if (fmt == GT31_FMT_BGR) yuv = ((yuv & 0xFF) << 16) | (yuv & 0xFF00) | ((yuv >> 16) & 0xFF);
        GT31RGB2YUV(yuv, &yuv);
      }
      const MLong Y = (yuv >> 16) & 255, U = (yuv >> 8) & 255, V = yuv & 255;
      // Skin test on the converted colour: U in 75..140, V in 128..189, Y at least 32 and U not
      // above V.
      if (U < 75 || U > 140 || V < 128 || V > 189 || Y < 32 || U > V) continue;
      seeds->pPositions[2 * n] = (MWord)x;
      seeds->pPositions[2 * n + 1] = (MWord)y;
      seeds->pColors[n] = yuv;
      ++n;
    }
  }
  seeds->lCount = n;
  // No accepted seed gives ZGT_ERR_NOTHING. An ellipse without extent returned ZGT_OK earlier,
  // with zero seeds.
  return n > 0 ? ZGT_OK : ZGT_ERR_NOTHING;
}

SP_EXPORT MLong GT31FilterSeeds(MHandle hMem, MDWord ref, GT31SeedList *seeds, MLong step) {
  const MLong n = seeds->lCount;
  if (n < 1) return ZGT_OK;
  PoolBuf<MLong> dist(hMem, n);
  if (!dist) return ZGT_ERR_NO_MEMORY;
  const MLong ry = (ref >> 16) & 255, ru = (ref >> 8) & 255, rv = ref & 255;
  MWord *pos = seeds->pPositions;
  MDWord *col = seeds->pColors;
  for (MLong i = 0; i < n; ++i) {
    const MDWord c = col[i];
    // A weighted distance to ref in which V counts most. For differences of Y 16, U 2 and V 1 it
    // is (256 >> 5) + 8 + 4 = 20.
    dist[i] = (Sq((MLong)((c >> 16) & 255) - ry) >> 5) + 2 * Sq((MLong)((c >> 8) & 255) - ru) +
              4 * Sq((MLong)(c & 255) - rv);
  }
  // Selection sort: the earliest of equal distances is taken first.
  for (MLong i = 0; i + 1 < n; ++i) {
    MLong best = i;
    for (MLong k = i + 1; k < n; ++k)
      if (dist[k] < dist[best]) best = k;
    if (best == i) continue;
    const MLong d = dist[i];
    dist[i] = dist[best];
    dist[best] = d;
    const MDWord c = col[i];
    col[i] = col[best];
    col[best] = c;
    for (int k = 0; k < 2; ++k) {
      const MWord p = pos[2 * i + k];
      pos[2 * i + k] = pos[2 * best + k];
      pos[2 * best + k] = p;
    }
  }
  // Only the nearest 90% are considered, so a single seed gives m = 0.
  MLong m = n * 9 / 10;
  // Copies seed from into slot to. Callers keep to at most from, so compaction happens in place
  // and the ascending order stays.
  auto keep = [&](MLong to, MLong from) {
    dist[to] = dist[from];
    col[to] = col[from];
    pos[2 * to] = pos[2 * from];
    pos[2 * to + 1] = pos[2 * from + 1];
  };
  if (step > 0 && m > 0) {
    // Keeps the nearest seed, then a seed only when its distance reaches step times the count kept
    // so far. With step 100 the next needs 100 and the one after 200.
    MLong kept = 1;
    for (MLong i = 1; i < m; ++i)
      if (dist[i] >= step * kept) keep(kept++, i);
    m = kept;
  }
  // j ends as the last seed within distance 512. The order is ascending, so every seed up to j is
  // kept, and beyond it only seeds with Y above 240.
  MLong j = -1;
  for (MLong i = 0; i < m; ++i)
    if (dist[i] <= 512) j = i;
  MLong out = j + 1;
  for (MLong i = j + 1; i < m; ++i)
    if (((col[i] >> 16) & 255) > 240) keep(out++, i);
  // Nothing left: the nearest seed (first after sorting) alone.
  seeds->lCount = out > 0 ? out : 1;
  return ZGT_OK;
}

SP_EXPORT MDWord GT31MidColor(MHandle hMem, const MDWord *colors, MLong n) {
  PoolBuf<MByte> ys(hMem, n > 0 ? n : 1);
  PoolBuf<MWord> hist(hMem, 128);
  if (!ys || !hist) return 0;
  std::memset(hist.get(), 0, 128 * sizeof(MWord));
  for (MLong i = 0; i < n; ++i) {
    ys[i] = (MByte)(colors[i] >> 16);
    // U and V fall into 64 bins of width 4, U in the first half and V in the second.
    ++hist[((colors[i] >> 8) & 255) >> 2];
    ++hist[64 + ((colors[i] & 255) >> 2)];
  }
  // A set without colours has no median: its luminance is 0.
  const MLong y = n > 0 ? GT31FindMidian(ys.get(), n, 16) : 0;
  // The fullest bin's centre is taken: bin 25 (values 100..103) gives 102. With no colours every
  // bin is empty, and U and V both come out as 2.
  const MLong u = 4 * GT31FindMaxIndex(hist.get(), 64, 32) + 2;
  const MLong v = 4 * GT31FindMaxIndex(hist.get() + 64, 64, 32) + 2;
  // Packs Y, U and V into bits 16..23, 8..15 and 0..7.
  return ((MDWord)y << 16) | ((MDWord)u << 8) | (MDWord)v;
}

}  // extern "C"
