// Region filters of skin masks: the choice of the face's region after a grab cut, the thin-line
// cleaning before it, trimming and growing of a region by its colour model (Gaussian or
// histogram), and the head, face and shape filters of the alternative chains.
#include <cstring>

#include "ase_base.h"

namespace {

// Accepts only a non-null image of depth 8; the channel count is not checked.
bool Plane8(const SkinImage *im) { return im != nullptr && im->depth == 8; }

// Labels an 8-bit mask (background 0) into `labels`; the copy goes to `copy` (32-bit).
MLong LabelMask(MHandle mem, const SkinImage *mask, SkinImage *copy, SkinImage *labels, SkinRegion **regions) {
  // The labeller runs on the 32-bit copy with 0 as background, and its return value is taken as
  // the region count, so Work::Label treats zero or less as no region.
  U1to_I32(mask, copy);
  return connectivity_labeling2(mem, copy, 0, labels, regions);
}

// Writes the 32-bit copy back into the 8-bit mask (each value to a byte).
void StoreBack(const SkinImage *copy, SkinImage *mask) { I32to_U1(copy, mask); }

// Owns the scratch images, the region array and the flag array of one filter call, so every early
// return in the callers frees whatever Label managed to allocate; flags are indexed by label minus
// one, as clear_region and the filters' final loops read them.
struct Work {
  MHandle mem;
  SkinImage *copy = nullptr, *labels = nullptr;
  SkinRegion *regions = nullptr;
  MLong *flags = nullptr;
  MLong n = 0;
  explicit Work(MHandle m) : mem(m) {}
  ~Work() {
    if (flags) MMemFree(mem, flags);
    if (regions) MMemFree(mem, regions);
    release_img(mem, &labels);
    release_img(mem, &copy);
  }
  // 0, -2 out of memory, -3 no region. Every region starts flagged for removal when `remove`.
  MLong Label(const SkinImage *mask, MLong initialFlag) {
    // Both scratch images take the mask's size, so labels can be read at mask coordinates
    // afterwards.
    copy = createimg(mem, mask->width, mask->height, 32, 1);
    labels = createimg(mem, mask->width, mask->height, 32, 1);
    if (copy == nullptr || labels == nullptr) return -2;
    n = LabelMask(mem, mask, copy, labels, &regions);
    // No region (or a failed labelling) returns before the flags are allocated, leaving nothing
    // for the caller to apply.
    if (n <= 0 || regions == nullptr) return -3;
    flags = static_cast<MLong *>(MMemAlloc(mem, n * (MLong)sizeof(MLong)));
    if (flags == nullptr) return -2;
    for (MLong i = 0; i < n; ++i) flags[i] = initialFlag;
    return 0;
  }
};

// Share of a pixel's colour among the region's pixels in a 32-bin-per-channel histogram.
double HistShare(const SkinHistogram &h, const MByte *q) {
  // Assumes 32 bins per channel (shift by 3) with the third byte as the most significant digit, as
  // region_histgram builds it; e.g. bytes (200, 100, 40) give 5*1024 + 12*32 + 25 = 5529.
  const MLong bin = (q[2] >> 3) * 1024 + (q[1] >> 3) * 32 + (q[0] >> 3);
  // The caller reaches this only with total above zero, so the division is defined.
  return (double)h.counts[bin] / (double)h.total;
}

// Builds one histogram of the image colours under mask pixels equal to 255, then calls `fn` for
// every pixel of the common area with the mask byte and that colour's share; the histogram is
// fixed before the loop, so changes `fn` makes do not alter later shares, and the result is 0 in
// every case.
template <class Fn>
MLong HistogramFilter(MHandle mem, const SkinImage *image, SkinImage *mask, Fn fn) {
  if (image == nullptr || !Plane8(mask)) return 0;
  // 32 bins per channel matches the shifts in HistShare.
  SkinHistogram h{32, 0, nullptr};
  region_histgram(mem, image, mask, 255, &h);
  // region_histgram leaves counts null on invalid input or failed allocation, and then there is
  // nothing to free.
  if (h.counts == nullptr) return 0;
  // A total of 0 means no pixel of 255 in the mask; skipping the loop avoids dividing by zero in
  // HistShare.
  if (h.total > 0)
    for (MLong y = 0; y < mask->height && y < image->height; ++y)
      for (MLong x = 0; x < mask->width && x < image->width; ++x) fn(x, skin_px(mask, x, y), HistShare(h, skin_px(image, x, y)));
  MMemFree(mem, h.counts);
  return 0;
}

// Clears every maximal run of 255 along rows shorter than `length` (a run may end at the row end).
void EraseShortRows(SkinImage *mask, MLong length) {
  skin_runs(mask->height, mask->width, [&](MLong y, MLong x) { return skin_px(mask, x, y)[0] == 255; },
            [&](MLong y, MLong x0, MLong x1) {
              // x1 is exclusive: with length 7 the run x0 = 10, x1 = 15 holds 5 pixels and is
              // cleared.
              if (x1 - x0 < length)
                for (MLong x = x0; x < x1; ++x) skin_px(mask, x, y)[0] = 0;
            });
}

}  // namespace

extern "C" {

// Limits are left column, top row and right column of a protected band; runs of 255 ending at the
// row or column end are never cleared, one-pixel runs elsewhere always are, and shorter runs than
// L only outside the band (or, for rows, above `top`). Returns -3 on a bad mask or missing limits,
// else 0.
SP_EXPORT MLong line_erase(MHandle mem, SkinImage *mask, const MLong *limits, MLong L) {
  if (!Plane8(mask) || limits == nullptr) return -3;
  const MLong left = limits[0], top = limits[1], right = limits[2];
  const MLong w = mask->width, h = mask->height;
  // Rows, then columns: runs followed by a pixel below 255 (a run at the end is not examined).
  skin_runs(h, w, [&](MLong y, MLong x) { return skin_px(mask, x, y)[0] == 255; }, [&](MLong y, MLong x0, MLong x1) {
    const MLong len = x1 - x0;
    // The run overlaps the inclusive columns left..right: with left 100, the run x0 = 95, x1 = 100
    // ends at 99 and lies outside.
    const bool inBand = x1 - 1 >= left && x0 <= right;
    // E.g. L = 4: a 3-pixel run inside the band is kept at or below `top` and cleared above it.
    if (x1 < w && (len == 1 || (len < L && (!inBand || y < top))))
      for (MLong x = x0; x < x1; ++x) skin_px(mask, x, y)[0] = 0;
  });
  // The column pass sees the rows pass's result, so pixels cleared there can split or shorten
  // vertical runs.
  skin_runs(w, h, [&](MLong x, MLong y) { return skin_px(mask, x, y)[0] == 255; }, [&](MLong x, MLong y0, MLong y1) {
    const MLong len = y1 - y0;
    // Columns test only the band's horizontal bounds, inclusive; `top` plays no part here.
    if (y1 < h && (len == 1 || (len < L && (x < left || x > right))))
      for (MLong y = y0; y < y1; ++y) skin_px(mask, x, y)[0] = 0;
  });
  return 0;
}

SP_EXPORT MLong line_erase_x(MHandle mem, SkinImage *mask, const MRECT *rect, MLong L) {
  // Clears short horizontal runs over the whole mask, and the result is 1 whether or not the mask
  // qualified.
  if (Plane8(mask)) EraseShortRows(mask, L);
  return 1;
}

SP_EXPORT MLong lineFilterByFeaturePts(MHandle mem, const SkinImage *src, const MRECT *rect, MLong pointMode,
                                       const MPOINT *points, MLong count, SkinImage *dst) {
  if (!Plane8(src) || !Plane8(dst) || rect == nullptr) return -3;
  if (src->width != dst->width || src->height != dst->height) return -3;
  // When source and destination are the same image the copy is skipped and the filtering happens
  // in place.
  if (src != dst)
    for (MLong y = 0; y < src->height; ++y)
      for (MLong x = 0; x < src->width; ++x) skin_px(dst, x, y)[0] = skin_px(src, x, y)[0];
  const MLong H = rect->bottom - rect->top;
  if (pointMode == 0) {
    // The band's top is raised a fifth of the rectangle's height, clamped at 0: top 100, bottom
    // 200 give H = 100 and top 80.
    const MLong top = rect->top - H / 5;
    const MLong limits[3] = {rect->left, top > 0 ? top : 0, rect->right};
    line_erase(mem, dst, limits, 4);
    return 0;
  }
  if (pointMode == 2) {
    if (points == nullptr || count < 22) return -3;
    // Point 21 mirrors point 9 vertically: p9.y = 300 and p21.y = 200 give 100; the band's columns
    // come from points 1 and 17.
    const MLong top = 2 * points[21].y - points[9].y;
    const MLong limits[3] = {points[1].x, top > 0 ? top : 0, points[17].x};
    line_erase(mem, dst, limits, 5);
    return 0;
  }
  // Mode 1 and any other mode only copy; mode 1 fails only when points are missing.
  if (pointMode == 1 && points == nullptr) return -3;
  return 0;
}

// Zeroes each mask pixel whose label lies in 1..n and whose flag is exactly 1; background (label
// 0), out-of-range labels and any other flag value leave it. Labels are read at mask32's size.
// Returns 0 even when an input is null.
SP_EXPORT MLong clear_region(MHandle mem, SkinImage *mask32, const SkinImage *labels, const MLong *flags, MLong n) {
  if (mask32 == nullptr || labels == nullptr || flags == nullptr) return 0;
  for (MLong y = 0; y < mask32->height; ++y) {
    MLong *m = skin_i32(mask32, 0, y);
    const MLong *l = skin_i32(labels, 0, y);
    for (MLong x = 0; x < mask32->width; ++x)
      if (l[x] >= 1 && l[x] <= n && flags[l[x] - 1] == 1) m[x] = 0;
  }
  return 0;
}

// Filters lines in place, labels the mask with every region marked for removal, picks a winner
// and, in modes 1 and 2, nearby regions to keep, then clears all others and trims the mask's
// border. Returns -1 on bad input and Label's -2 or -3 on failure, leaving the line-filtered mask.
SP_EXPORT MLong region_filter(MHandle mem, SkinImage *mask, const MRECT *rect, MLong mode, MLong pointMode,
                              const MPOINT *points, MLong count) {
  if (mask == nullptr) return -1;
  if (!Plane8(mask) || rect == nullptr) return -1;
  lineFilterByFeaturePts(mem, mask, rect, pointMode, points, count, mask);
  Work wk(mem);
  const MLong lr = wk.Label(mask, 1);
  if (lr != 0) return lr;
  const SkinRegion *R = wk.regions;
  const MLong n = wk.n;
  const MLong W = rect->right - rect->left, H = rect->bottom - rect->top;

  // The three largest regions whose boxes overlap the face rectangle.
  MLong slot[3] = {-1, 0, 0}, area[3] = {0, 0, 0};
  // Insertion into three slots sorted by area, descending, over regions whose boxes overlap the
  // rectangle.
  for (MLong i = 0; i < n; ++i) {
    const SkinRegion &g = R[i];
    // Strict comparisons: a box that only touches the rectangle's edge does not count as
    // overlapping.
    if (!(g.left < rect->right && g.right > rect->left && g.top < rect->bottom && g.bottom > rect->top)) continue;
    for (int k = 0; k < 3; ++k)
      if (g.area > area[k]) {
        for (int m = 2; m > k; --m) {
          slot[m] = slot[m - 1];
          area[m] = area[m - 1];
        }
        slot[k] = i;
        area[k] = g.area;
        break;
      }
  }
  // The winner holds the most pixels inside the face rectangle; with none there is no face
  // region and the mask is cleared.
  MLong winner = -1, best = 0;
  for (int k = 0; k < 3; ++k) {
    const MLong i = slot[k];
    if (i < 0 || i >= n) continue;
    const SkinRegion &g = R[i];
    // Intersection of the region's box and the face rectangle.
    const MLong y0 = g.top > rect->top ? g.top : rect->top, y1 = g.bottom < rect->bottom ? g.bottom : rect->bottom;
    const MLong x0 = g.left > rect->left ? g.left : rect->left, x1 = g.right < rect->right ? g.right : rect->right;
    MLong cnt = 0;
    for (MLong y = y0; y < y1; ++y)
      for (MLong x = x0; x < x1; ++x) cnt += skin_i32(wk.labels, x, y)[0] == g.label;
    // Strict `>` lets a tie go to the earlier, larger slot, and a count of 0 never wins.
    if (cnt > best) {
      best = cnt;
      winner = i;
    }
  }
  // Mode 0 keeps only the winner, modes 1 and 2 also keep neighbours, and any other mode (or no
  // winner) keeps nothing, so the whole mask is cleared.
  if (winner >= 0 && (mode == 0 || mode == 1 || mode == 2)) {
    const SkinRegion &win = R[winner];
    wk.flags[winner] = 0;
    for (MLong i = 0; i < n && mode != 0; ++i) {
      const SkinRegion &g = R[i];
      // Regions of 9 pixels or fewer are never kept.
      if (i == winner || g.area <= 9) continue;
      const MLong dx = g.cx - win.cx;
      // E.g. H = 120: the vertical gap must be under 10 in mode 1 and under 12 in mode 2; a
      // negative gap (overlap) also passes.
      const bool below = g.cy >= win.bottom && (dx < 0 ? -dx : dx) < W / 3 &&
                         g.top - win.bottom < (mode == 1 ? H / 12 : H / 10);
      const MLong gap = g.bottom - win.top;
      // Mode 2 only: the region's centre is above the rectangle, its box lies strictly inside the
      // rectangle's columns, and its bottom is within 2 of the winner's top.
      const bool above = mode == 2 && g.cy < rect->top && g.left > rect->left && g.right < rect->right &&
                         (gap < 0 ? -gap : gap) < 3;
      if (below || above) wk.flags[i] = 0;
    }
  }
  // Removal works on the 32-bit copy, which is then written back over the 8-bit mask.
  clear_region(mem, wk.copy, wk.labels, wk.flags, n);
  StoreBack(wk.copy, mask);

  // Lone skin pixels on the border lose out against their inner neighbour.
  const MLong w = mask->width, h = mask->height;
  auto m = [&](MLong x, MLong y) -> MByte & { return skin_px(mask, x, y)[0]; };
  // The width guard keeps m(1, y) inside a one-column image; the row loop below has the same guard
  // on height.
  if (w >= 2)
    for (MLong y = 0; y < h; ++y) {
      if (m(0, y) == 255 && m(1, y) != 255) m(0, y) = 0;
      if (m(w - 1, y) == 255 && m(w - 2, y) != 255) m(w - 1, y) = 0;
    }
  if (h >= 2)
    for (MLong x = 0; x < w; ++x) {
      if (m(x, 0) == 255 && m(x, 1) != 255) m(x, 0) = 0;
      if (m(x, h - 1) == 255 && m(x, h - 2) != 255) m(x, h - 1) = 0;
    }
  return 0;
}

SP_EXPORT MLong removeRegion_byGauss(MHandle mem, const SkinImage *image, SkinImage *mask, MLong level) {
  // Only null pointers are rejected; the mask's first byte of each pixel is tested and cleared.
  if (image == nullptr || mask == nullptr) return -3;
  // A level outside 1..3 gives threshold 0, which no value of FEXP falls below, so nothing is
  // cleared.
  const float threshold = level == 1 ? 0.008f : level == 2 ? 0.015f : level == 3 ? 0.05f : 0.0f;
  // Zeroed first because region_colorgaussian returns without writing when no pixel matches,
  // giving a model with mean 0 and variance 0.
  float g[7] = {0, 0, 0, 0, 0, 0, 0};
  region_colorgaussian(image, mask, 255, g);
  float inv[3];
  // The +1 keeps the divisor positive at zero variance: variance 50 gives 1/101.
  for (int j = 0; j < 3; ++j) inv[j] = 1.0f / (2.0f * g[3 + j] + 1.0f);
  for (MLong y = 0; y < mask->height && y < image->height; ++y)
    for (MLong x = 0; x < mask->width && x < image->width; ++x) {
      MByte *m = skin_px(mask, x, y);
      if (*m == 0) continue;
      const MByte *q = skin_px(image, x, y);
      float s = 0.0f;
      for (int j = 0; j < 3; ++j) {
        // The difference is truncated before squaring: 130 against mean 120.6 gives 9, so 81.
        const MLong d = (MLong)((float)q[j] - g[j]);
        s += (float)(d * d) * inv[j];
      }
      // With level 2 (0.015), a pixel is cleared once s exceeds about 4.2.
      if (threshold > FEXP(-s)) *m = 0;
    }
  return 0;
}

SP_EXPORT MLong extendRegionLocal_byGauss(MHandle mem, const SkinImage *image, SkinImage *mask, float k,
                                          MLong ignored, const MRECT *rect) {
  // Pixels are only ever set to 255 here, never cleared, and the result is 0 in every case.
  if (image == nullptr || !Plane8(mask) || rect == nullptr) return 0;
  float g[7] = {0, 0, 0, 0, 0, 0, 0};
  region_colorgaussian(image, mask, 255, g);
  const MLong W = rect->right - rect->left, H = rect->bottom - rect->top;
  // E.g. bottom 300 and H = 90 give 360, clamped to height - 1; as the loop is exclusive, the last
  // row is never reached.
  MLong y1 = rect->bottom + 2 * H / 3;
  if (y1 > mask->height - 1) y1 = mask->height - 1;
  for (MLong y = rect->bottom < 0 ? 0 : rect->bottom; y < y1; ++y)
    for (MLong x = rect->left + W / 4 < 0 ? 0 : rect->left + W / 4; x < rect->right - W / 4 && x < mask->width; ++x) {
      const MByte *q = skin_px(image, x, y);
      float s = 0.0f;
      for (int j = 0; j < 3; ++j) {
        const MLong d = (MLong)((float)q[j] - g[j]);
        // `k` scales each variance, so a larger k accepts colours further from the mean; k = 2
        // gives the divisor removeRegion_byGauss uses.
        s += (float)(d * d) / (k * g[3 + j] + 1.0f);
      }
      if (FEXP(-s) > 0.015f) skin_px(mask, x, y)[0] = 255;
    }
  return 0;
}

SP_EXPORT MLong extendRegion_byHistgram(MHandle mem, const SkinImage *image, SkinImage *mask) {
  // Sets a pixel of 0 to 255 when its colour holds more than 1% of the region's pixels.
  return HistogramFilter(mem, image, mask, [](MLong, MByte *m, double share) {
    if (*m == 0 && share > 0.01f) *m = 255;
  });
}

SP_EXPORT MLong removeRegion_byHistgram(MHandle mem, const SkinImage *image, SkinImage *mask, MLong level) {
  // A level outside 0..2 gives t = 0, which no share is below, so nothing is removed.
  const double t = level == 0 ? 0.004 : level == 1 ? 0.006 : level == 2 ? 0.008 : 0.0;
  return HistogramFilter(mem, image, mask, [t](MLong, MByte *m, double share) {
    if (*m > 254 && share < t) *m = 0;
  });
}

SP_EXPORT MLong removeLocalRegion_byHistgram(MHandle mem, const SkinImage *image, SkinImage *mask, MLong x0,
                                             MLong x1, MLong level) {
  const double t = level == 0 ? 0.008 : level == 1 ? 0.012 : level == 2 ? 0.02 : 0.0;
  // Columns strictly between x0 and x1 are left alone; only pixels at or outside them can be
  // cleared.
  return HistogramFilter(mem, image, mask, [t, x0, x1](MLong x, MByte *m, double share) {
    if ((x <= x0 || x >= x1) && *m > 254 && share < t) *m = 0;
  });
}

SP_EXPORT MLong head_region_filter(MHandle mem, SkinImage *mask, const MRECT *rect, SkinImage *out, MLong *left,
                                   MLong *right) {
  if (!Plane8(mask) || !Plane8(out) || rect == nullptr || out->width != mask->width || out->height != mask->height)
    return 0;
  // `out` receives the mask before line_erase_x changes it, so pixels of short runs stay in `out`
  // unless their region is flagged; the caller's mask is modified.
  std::memcpy(out->imageData, mask->imageData, (size_t)mask->imageSize);
  line_erase_x(mem, mask, rect, 7);
  Work wk(mem);
  if (wk.Label(mask, 0) != 0) return 0;
  const MLong W = rect->right - rect->left, H = rect->bottom - rect->top;
  // S is a sixtieth of the image: 640 x 480 gives 5120.
  const MLong S = mask->width * mask->height / 60;
  MLong bestArea = 0, l = 0, r = mask->width;
  for (MLong i = 0; i < wk.n; ++i) {
    const SkinRegion &g = wk.regions[i];
    const bool small = g.area < S && g.cy < rect->top + H / 8;
    // The box lies beyond the inner edges of the rectangle's outer tenths: for columns 100..300 (W
    // = 200), left past 280 or right before 120.
    const bool outside = g.left > rect->right - W / 10 || g.right < rect->left + W / 10;
    if (small || outside) {
      wk.flags[i] = 1;
    } else if (g.area > bestArea) {
      bestArea = g.area;
      l = g.left;
      r = g.right;
    }
  }
  for (MLong y = 0; y < out->height; ++y)
    for (MLong x = 0; x < out->width; ++x) {
      const MLong lab = skin_i32(wk.labels, x, y)[0];
      if (lab >= 1 && lab <= wk.n && wk.flags[lab - 1]) skin_px(out, x, y)[0] = 0;
    }
  if (left) *left = l;
  if (right) *right = r;
  return 0;
}

SP_EXPORT MLong face_region_filter(MHandle mem, SkinImage *mask, const SkinImage *grey, const MRECT *rect,
                                   SkinImage *out, MLong x0, MLong x1) {
  if (!Plane8(mask) || !Plane8(out) || grey == nullptr || rect == nullptr || out->width != mask->width ||
      out->height != mask->height)
    return 0;
  // Unlike head_region_filter, the mask is line-filtered before the copy, so `out` starts from the
  // filtered mask.
  line_erase_x(mem, mask, rect, 7);
  std::memcpy(out->imageData, mask->imageData, (size_t)mask->imageSize);
  Work wk(mem);
  if (wk.Label(mask, 0) != 0) return 0;
  const MLong W = rect->right - rect->left, H = rect->bottom - rect->top;
  // S is a third of the image area, and cx the rectangle's centre column.
  const MLong cx = (rect->left + rect->right) / 2, S = mask->width * mask->height / 3;
  for (MLong i = 0; i < wk.n; ++i) {
    const SkinRegion &g = wk.regions[i];
    const MLong dx = g.cx - cx;
    // A region is kept only if smaller than S, centred within 2W/5 of cx (W = 200 allows under 80)
    // and starting below the rectangle's top fifth.
    if (!(g.area < S && (dx < 0 ? -dx : dx) < 2 * W / 5 && g.top > rect->top + H / 5)) {
      wk.flags[i] = 1;
      continue;
    }
    MLong flag = 0;
    // A region reaching the columns x0 or x1 must have over 95% of its pixels within x0..x1
    // (inclusive, clipped to the image), else it is removed; e.g. 960 of 1000 passes and sets flag
    // to 1.
    if (g.left <= x0 || g.right >= x1) {
      MLong in = 0;
      for (MLong y = g.top; y <= g.bottom; ++y)
        for (MLong x = x0 < 0 ? 0 : x0; x <= x1 && x < mask->width; ++x) in += skin_i32(wk.labels, x, y)[0] == g.label;
      const double share = (double)in / (double)g.area;
      if (share <= 0.95) {
        wk.flags[i] = 1;
        continue;
      }
      flag = 1;
    }
    // Regions not wholly within the central 40% of the rectangle's columns (160..240 for 100..300)
    // are passed to Otsu_local_rect on their box, with flag saying whether they reached x0 or x1;
    // the measure it returns is not used.
    if (!(rect->left + 3 * W / 10 <= g.left && g.right <= rect->right - 3 * W / 10)) {
      const MRECT box{g.left, g.top, g.right, g.bottom};
      MLong measure = 0;
      Otsu_local_rect(mem, grey, out, &box, flag, out, &measure);
    }
  }
  // Runs after the per-region calls, so pixels of flagged labels end as 0 whatever those calls
  // wrote there.
  for (MLong y = 0; y < out->height; ++y)
    for (MLong x = 0; x < out->width; ++x) {
      const MLong lab = skin_i32(wk.labels, x, y)[0];
      if (lab >= 1 && lab <= wk.n && wk.flags[lab - 1]) skin_px(out, x, y)[0] = 0;
    }
  return 0;
}

// Reads only `mask` and writes only `out`; returns 1 in every case.
SP_EXPORT MLong shape_filter(MHandle mem, const SkinImage *mask, const MRECT *rect, SkinImage *out) {
  if (!Plane8(mask) || !Plane8(out) || rect == nullptr || out->width != mask->width || out->height != mask->height)
    return 1;
  std::memcpy(out->imageData, mask->imageData, (size_t)mask->imageSize);
  const MLong W = rect->right - rect->left, H = rect->bottom - rect->top;
  auto span = [&](MLong y) -> MLong {
    MLong first = -1, last = -1;
    for (MLong x = 0; x < mask->width; ++x)
      if (skin_px(mask, x, y)[0] == 255) {
        if (first < 0) first = x;
        last = x;
      }
    return first < 0 ? 0 : last - first;
  };
  // Starting both previous spans at the width makes the first two sampled rows unable to trigger a
  // cut, since a span never exceeds width - 1.
  MLong p = mask->width, q = mask->width, c = 0;
  // Steps up two rows at a time; rows past the bottom are skipped, and reaching row < 0 without a
  // cut clears nothing.
  for (MLong y = rect->top + H / 8;; y -= 2) {
    if (y < 0) {
      c = 0;
      break;
    }
    if (y >= mask->height) continue;
    const MLong s = span(y);
    // A cut comes from two successive growths or a jump past double: q = 10, p = 14, s = 20 cuts,
    // and so does q = 5, s = 13.
    if ((p + 1 < s && q + 1 < p) || s > 2 * (q + 1)) {
      c = y;
      break;
    }
    q = p;
    p = s;
  }
  // Clears rows above the cut row; the cut row itself is kept.
  for (MLong y = 0; y < c && y < out->height; ++y)
    for (MLong x = 0; x < out->width; ++x) skin_px(out, x, y)[0] = 0;
  const MLong rows = rect->top + H / 10 + 1 < mask->height ? rect->top + H / 10 + 1 : mask->height;
  skin_runs(rows, mask->width, [&](MLong y, MLong x) { return skin_px(mask, x, y)[0] == 255; },
            [&](MLong y, MLong x0, MLong x1) {
              // Runs measured in `mask` and cleared in `out`: W = 120 clears runs under 20 pixels
              // in rows up to top + H/10.
              if (x1 - x0 < W / 6)
                for (MLong x = x0; x < x1; ++x) skin_px(out, x, y)[0] = 0;
            });
  return 1;
}

// In the rectangle's inner columns, a dark run (at most 127) is replaced by a ramp once a value
// above 128 closes it; a run still open at y1 is left as it was, and 128 neither opens nor closes
// a run.
SP_EXPORT MLong hollow_fill(MHandle mem, SkinImage *grey, const MRECT *rect) {
  if (!Plane8(grey) || rect == nullptr) return 0;
  const MLong W = rect->right - rect->left, H = rect->bottom - rect->top;
  const MLong y0 = rect->top + H / 8 < 0 ? 0 : rect->top + H / 8;
  // The start row is clamped at 0 and the end row at the image height.
  const MLong y1 = rect->bottom - H / 2 > grey->height ? grey->height : rect->bottom - H / 2;
  for (MLong x = rect->left + W / 10 < 0 ? 0 : rect->left + W / 10; x < rect->right - W / 10 && x < grey->width; ++x) {
    MLong passed = 0, start = -1, remembered = 0;
    for (MLong y = y0; y < y1; ++y, ++passed) {
      const MLong v = skin_px(grey, x, y)[0];
      if (start < 0) {
        // `passed` counts rows scanned in this column, so darkness within the first 9 rows never
        // opens a run; later runs may open right after one closes.
        if (passed >= 9 && v <= 127) {
          start = y;
          // Holds the pixel two rows above the run's first dark pixel, or that dark pixel itself
          // when fewer than 2 rows lie above.
          remembered = y >= 2 ? skin_px(grey, x, y - 2)[0] : v;
        }
      } else if (v > 128) {
        // Ramp from the closing value upward toward the value remembered above the dark run.
        const MLong len = y - start, closing = v;
        for (MLong i = 0; i < len; ++i)
          skin_px(grey, x, y - 1 - i)[0] = (MByte)(MLong)((float)closing + (float)i * (float)(remembered - closing) / (float)len);
        start = -1;
      }
    }
  }
  return 0;
}

}  // extern "C"
