// Small image operations of the face warp: box blur with image-clipped windows and its three-pass
// Gaussian approximation on 8-bit planes, polygon bounding box and scanline fill, light table.
#include <string.h>

#include "iyg_internal.h"

namespace {

inline MLong MinL(MLong a, MLong b) { return a < b ? a : b; }
inline MLong MaxL(MLong a, MLong b) { return a > b ? a : b; }

// Pixel layouts of the box blur: 8-bit plane; 24-bit pixels, three channels; YUYV pairs, luma per
// pixel and each pixel of a pair counting the pair's two chroma samples.
enum class BlurLayout { Gray, Rgb24, Yuyv };

// Channel values of one row, C per pixel.
void BlurExtract(BlurLayout lay, const MByte *row, MLong width, MLong *v) {
  if (lay == BlurLayout::Gray) {
    for (MLong x = 0; x < width; ++x) v[x] = row[x];
  } else if (lay == BlurLayout::Rgb24) {
    for (MLong i = 0; i < 3 * width; ++i) v[i] = row[i];
  } else {
    for (MLong x = 0; x < width; ++x) {
      v[3 * x] = row[2 * x];
      v[3 * x + 1] = row[4 * (x >> 1) + 1];
      v[3 * x + 2] = row[4 * (x >> 1) + 3];
    }
  }
}

// Writes the blurred channels of one row; a YUYV pair takes its first chroma byte from its first
// pixel and its second from its second pixel.
void BlurStore(BlurLayout lay, const MLong *v, MLong width, MByte *row) {
  if (lay == BlurLayout::Gray) {
    for (MLong x = 0; x < width; ++x) row[x] = (MByte)v[x];
  } else if (lay == BlurLayout::Rgb24) {
    for (MLong i = 0; i < 3 * width; ++i) row[i] = (MByte)v[i];
  } else {
    for (MLong x = 0; x < width; ++x) {
      row[2 * x] = (MByte)v[3 * x];
      row[2 * x + 1] = (MByte)v[3 * x + 1 + (x & 1)];
    }
  }
}

}  // namespace

extern "C" {

void adlBoxBlurGetModLengthRange(MLong range[2], MLong before, MLong after, MLong length) {
  // Clipped window lengths along an axis of `length` samples: the full window when it fits, else
  // shortened by whichever side leaves the axis.
  const MLong full = before + after + 1;
  MLong lo = full, hi = 0;
  for (MLong i = 0; i < length; ++i) {
    const MLong a = MaxL(0, i - before), b = MinL(length - 1, i + after);
    const MLong n = b - a + 1;
    lo = MinL(lo, n);
    hi = MaxL(hi, n);
  }
  if (length <= 0) lo = hi = 0;
  range[0] = lo;
  range[1] = hi + 1;
}

MLong adlBoxBlurA(MHandle mem, const MByte *src, MLong width, MLong height, MLong pitch, MDWord fmt, MByte *dst,
                  MLong left, MLong up, MLong right, MLong down) {
  if (!src || !dst || left < 0 || up < 0 || right < 0 || down < 0) return 0;
  if (left + right == 0 || up + down == 0) return 0;
  BlurLayout lay;
  if (fmt == 0)
    lay = BlurLayout::Gray;
  else if (fmt == ASVL_PAF_RGB24_B8G8R8)
    lay = BlurLayout::Rgb24;
  else if (fmt == ASVL_PAF_YUYV || fmt == ASVL_PAF_YVYU)
    lay = BlurLayout::Yuyv;
  else
    return 0;
  const MLong C = lay == BlurLayout::Gray ? 1 : 3;
  const MLong rowBytes = width * (lay == BlurLayout::Gray ? 1 : (lay == BlurLayout::Rgb24 ? 3 : 2));
  if (width <= 0 || height <= 0 || pitch < rowBytes) return 0;
  if (lay == BlurLayout::Yuyv && (width & 1)) return 0;  // whole pixel pairs only
  MLong rangeX[2], rangeY[2];
  adlBoxBlurGetModLengthRange(rangeX, left, right, width);
  adlBoxBlurGetModLengthRange(rangeY, up, down, height);
  const MLong maxN = (rangeX[1] - 1) * (rangeY[1] - 1);
  const bool inPlace = src == dst;
  // In place, rows that have been overwritten are still subtracted with their earlier values: a
  // ring keeps the rows that can still leave the window.
  const MLong ringRows = inPlace ? MaxL(1, MinL(height, up + 1)) : 0;
  MLong *col = (MLong *)MMemAlloc(mem, (MLong)sizeof(MLong) * C * width);
  MLong *vals = (MLong *)MMemAlloc(mem, (MLong)sizeof(MLong) * C * width);
  MLong *rcp = (MLong *)MMemAlloc(mem, (MLong)sizeof(MLong) * (maxN + 1));
  MByte *ring = inPlace ? (MByte *)MMemAlloc(mem, ringRows * rowBytes) : nullptr;
  if (!col || !vals || !rcp || (inPlace && !ring)) {
    MMemFree(mem, col);
    MMemFree(mem, vals);
    MMemFree(mem, rcp);
    MMemFree(mem, ring);
    return 0;
  }
  rcp[0] = 0;
  for (MLong n = 1; n <= maxN; ++n) rcp[n] = (MLong)((1u << 23) / (MDWord)n);
  MMemSet(col, 0, (MLong)sizeof(MLong) * C * width);
  auto addRow = [&](const MByte *row, MLong sign) {
    BlurExtract(lay, row, width, vals);
    for (MLong i = 0; i < C * width; ++i) col[i] += sign * vals[i];
  };
  // Column sums over the rows y - up .. y + down (clipped); rows enter at the bottom and leave at
  // the top.
  for (MLong r = 0; r <= MinL(down, height - 1); ++r) addRow(src + (ptrdiff_t)r * pitch, 1);
  MLong run[3];
  for (MLong y = 0; y < height; ++y) {
    const MLong y0 = MaxL(0, y - up), y1 = MinL(height - 1, y + down);
    const MLong ch = y1 - y0 + 1;
    if (inPlace) memcpy(ring + (y % ringRows) * rowBytes, src + (ptrdiff_t)y * pitch, (size_t)rowBytes);
    // Horizontal window over the column sums by a running sum per channel; the window's sum times
    // the Q23 reciprocal of its pixel count.
    for (MLong c = 0; c < C; ++c) run[c] = 0;
    for (MLong x = 0; x <= MinL(right, width - 1); ++x)
      for (MLong c = 0; c < C; ++c) run[c] += col[x * C + c];
    for (MLong x = 0; x < width; ++x) {
      const MLong x0 = MaxL(0, x - left), x1 = MinL(width - 1, x + right);
      const MDWord r = (MDWord)rcp[(x1 - x0 + 1) * ch];
      for (MLong c = 0; c < C; ++c) {
        vals[x * C + c] = (MLong)(((MDWord)run[c] * r) >> 23);
        if (x + right + 1 < width) run[c] += col[(x + right + 1) * C + c];
        if (x - left >= 0) run[c] -= col[(x - left) * C + c];
      }
    }
    BlurStore(lay, vals, width, dst + (ptrdiff_t)y * pitch);
    // Next row: the row below the window enters, the row above it leaves.
    if (y + down + 1 < height) addRow(src + (ptrdiff_t)(y + down + 1) * pitch, 1);
    if (y - up >= 0) addRow(inPlace ? ring + ((y - up) % ringRows) * rowBytes : src + (ptrdiff_t)(y - up) * pitch, -1);
  }
  MMemFree(mem, ring);
  MMemFree(mem, rcp);
  MMemFree(mem, vals);
  MMemFree(mem, col);
  return 1;
}

MLong adlGaussianBlurA(MHandle mem, const MByte *src, MLong width, MLong height, MLong pitch, MDWord fmt, MByte *dst,
                       MLong radius) {
  if (!src || !dst) return 0;
  if (radius < 2) {
    if (src != dst && height > 0 && pitch > 0) MMemCpy(dst, src, height * pitch);
    return 1;
  }
  const MLong r = radius >> 1;
  if (width <= 2 * r) return 0;
  if (!adlBoxBlurA(mem, src, width, height, pitch, fmt, dst, r, r, r, r)) return 0;
  if (!adlBoxBlurA(mem, dst, width, height, pitch, fmt, dst, r, r, r, r)) return 0;
  if (!adlBoxBlurA(mem, dst, width, height, pitch, fmt, dst, r, r, r, r)) return 0;
  return 1;
}

void asfPolyBBox(const MPOINT *pts, MLong n, MRECT *rect) {
  rect->left = rect->right = pts[0].x;
  rect->top = rect->bottom = pts[0].y;
  for (MLong i = 1; i < n; ++i) {
    rect->left = MinL(rect->left, pts[i].x);
    rect->right = MaxL(rect->right, pts[i].x);
    rect->top = MinL(rect->top, pts[i].y);
    rect->bottom = MaxL(rect->bottom, pts[i].y);
  }
}

MLong asfPolyFill(MByte *mask, MLong pitch, const MRECT *rect, const MPOINT *pts, MLong n, MLong *scratch,
                  MByte value, MByte threshold) {
  if (!mask || !rect || !pts || !scratch || n < 2) return 0;
  for (MLong y = rect->top; y < rect->bottom; ++y) {
    MLong nc = 0;
    for (MLong i = 0, j = n - 1; i < n; j = i++) {
      const MLong xi = pts[i].x, yi = pts[i].y, xj = pts[j].x, yj = pts[j].y;
      if ((yi < y && y <= yj) || (yj < y && y <= yi)) {
        const MLong cx = xi + (MLong)(((MInt64)(xj - xi) * (y - yi)) / (yj - yi));
        // insertion into the sorted crossings
        MLong k = nc++;
        while (k > 0 && scratch[k - 1] > cx) {
          scratch[k] = scratch[k - 1];
          --k;
        }
        scratch[k] = cx;
      }
    }
    MByte *row = mask + (ptrdiff_t)y * pitch;
    for (MLong c = 0; c + 1 < nc; c += 2) {
      const MLong a = MaxL(scratch[c], rect->left), b = MinL(scratch[c + 1], rect->right);
      if (a >= rect->right) break;
      if (b <= rect->left) continue;
      for (MLong x = a; x < b; ++x)
        if (row[x] < threshold) row[x] = value;
    }
  }
  return 0;
}

void CalcLightTable(MLong brightness, MLong contrast, MByte *table) {
  const float gain = (float)(contrast + 100) / 100.0f;
  const float offs = (float)(brightness + 128);
  for (int i = 0; i < 256; ++i) {
    const MLong v = (MLong)((float)(i - 128) * gain + offs + 0.5f);
    table[i] = (MByte)(v < 1 ? 0 : (v >= 255 ? 255 : v));
  }
}

}  // extern "C"
