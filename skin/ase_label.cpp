// Connected regions (8-connectivity) of a 32-bit image: two raster passes over a union-find table
// whose roots are the smallest provisional labels, then one record per region with its box,
// pixel count and centre; and the choice of one region near a rectangle's centre.
#include <cstring>

#include "ase_base.h"

namespace {

// Both the source and the label plane must be single-channel 32-bit planes, and a null image fails
// the test.
bool IsPlane32(const SkinImage *im) { return im != nullptr && im->depth == 32 && im->nChannels == 1; }

// A root is an entry with parent[i] == i, and every other entry points to a smaller label, so
// following the chain downwards ends at the smallest label of the set.
MLong FindRootOf(const MLong *parent, MLong i) {
  while (parent[i] < i) i = parent[i];
  return i;
}

// Hangs every entry of i's chain, its own root included, on `root`.
void SetRootOf(MLong *parent, MLong i, MLong root) {
  while (parent[i] < i) {
    // The next link is read before it is overwritten, so the walk continues along the old chain
    // and compresses all of it.
    const MLong j = parent[i];
    parent[i] = root;
    i = j;
  }
  parent[i] = root;
}

// Merges the sets of a and b under the smaller of their two roots and returns that root. With a ==
// b it only compresses a's chain. Example: roots 3 and 5 give 3, and every entry on both chains
// then holds 3.
MLong Union(MLong *parent, MLong a, MLong b) {
  MLong root = FindRootOf(parent, a);
  if (a != b) {
    const MLong rb = FindRootOf(parent, b);
    if (rb < root) root = rb;
    SetRootOf(parent, b, root);
  }
  SetRootOf(parent, a, root);
  return root;
}

}  // namespace

extern "C" {

// Labels the non-background pixels with final labels 1..n and returns n. *regions receives n
// records allocated from mem, which the caller frees with MMemFree. It returns 0 with *regions
// null on mismatched planes, planes under 2x2, allocation failure, running out of provisional
// labels, or no foreground.
SP_EXPORT MLong connectivity_labeling2(MHandle mem, SkinImage *image, MLong background, SkinImage *labels,
                                       SkinRegion **regions) {
  if (regions != nullptr) *regions = nullptr;
  if (!IsPlane32(image) || !IsPlane32(labels) || image->width != labels->width || image->height != labels->height ||
      regions == nullptr)
    return 0;
  const MLong w = image->width, h = image->height;
  for (MLong y = 0; y < h; ++y) {
    MLong *l = skin_i32(labels, 0, y);
    for (MLong x = 0; x < w; ++x) l[x] = background;
  }
  if (w < 2 || h < 2) return 0;
  const int64_t pixels = (int64_t)w * h;
  // Provisional label room is 1024 for small images and otherwise one per 32 pixels, so 640x480
  // gives 9600.
  const MLong capacity = pixels < 32768 ? 1024 : (MLong)(pixels / 32);
  MLong *parent = static_cast<MLong *>(MMemAlloc(mem, capacity * (MLong)sizeof(MLong)));
  if (parent == nullptr) return 0;

  // Row 0 and column 0 never carry a label: they count as background.
  auto fg = [&](MLong x, MLong y) { return x >= 1 && y >= 1 && x < w && skin_i32(image, x, y)[0] != background; };
  auto lab = [&](MLong x, MLong y) { return skin_i32(labels, x, y)[0]; };
  MLong next = 1;
  for (MLong y = 1; y < h; ++y) {
    const MLong *in = skin_i32(image, 0, y);
    MLong *out = skin_i32(labels, 0, y);
    for (MLong x = 1; x < w; ++x) {
      if (in[x] == background) continue;
      MLong l;
      // The pixel above touches both upper corners, so its label alone suffices. Only the
      // upper-right neighbour together with a left-side one can join two different sets, because
      // those two are not adjacent to each other.
      if (fg(x, y - 1)) {
        l = parent[lab(x, y - 1)];
      } else if (!fg(x + 1, y - 1)) {
        if (fg(x - 1, y - 1)) {
          l = parent[lab(x - 1, y - 1)];
        } else if (!fg(x - 1, y)) {
          // The table holds at most capacity-1 labels, and one more new label frees the table and
          // fails the call.
          if (next >= capacity) {
            MMemFree(mem, parent);
            return 0;
          }
          l = next;
          parent[next++] = l;
        } else {
          l = parent[lab(x - 1, y)];
        }
      } else if (fg(x - 1, y - 1)) {
        l = Union(parent, lab(x + 1, y - 1), lab(x - 1, y - 1));
      } else if (fg(x - 1, y)) {
        l = Union(parent, lab(x + 1, y - 1), lab(x - 1, y));
      } else {
        l = parent[lab(x + 1, y - 1)];
      }
      out[x] = l;
    }
  }

  // Final labels 1..n in the order of the roots; every other entry takes its root's.
  MLong n = 0;
  // Entries are visited upwards and each non-root points to a smaller entry that has already been
  // rewritten, so one lookup suffices. Example: parents 1,1,3,2 give final labels 1,1,2,1 and n =
  // 2.
  for (MLong i = 1; i < next; ++i) parent[i] = parent[i] < i ? parent[parent[i]] : ++n;
  if (n == 0) {
    MMemFree(mem, parent);
    return 0;
  }
  SkinRegion *rec = static_cast<SkinRegion *>(MMemAlloc(mem, n * (MLong)sizeof(SkinRegion)));
  int64_t *sums = static_cast<int64_t *>(MMemAlloc(mem, 2 * n * (MLong)sizeof(int64_t)));
  if (rec == nullptr || sums == nullptr) {
    if (rec) MMemFree(mem, rec);
    if (sums) MMemFree(mem, sums);
    MMemFree(mem, parent);
    return 0;
  }
  // Record r belongs to final label r + 1. Its box starts at w, h, -1 and -1, so the first pixel's
  // min and max tests all take effect.
  for (MLong r = 0; r < n; ++r) rec[r] = SkinRegion{r + 1, w, h, -1, -1, 0, 0, 0};
  std::memset(sums, 0, (size_t)n * 2 * sizeof(int64_t));
  // Every labelled pixel, the last row and column included, gets its final label and is counted.
  for (MLong y = 1; y < h; ++y) {
    const MLong *in = skin_i32(image, 0, y);
    MLong *out = skin_i32(labels, 0, y);
    for (MLong x = 1; x < w; ++x) {
      if (in[x] == background) continue;
      const MLong f = parent[out[x]];
      out[x] = f;
      SkinRegion &r = rec[f - 1];
      if (x < r.left) r.left = x;
      if (x > r.right) r.right = x;
      if (y < r.top) r.top = y;
      if (y > r.bottom) r.bottom = y;
      r.area++;
      sums[2 * (f - 1)] += x;
      sums[2 * (f - 1) + 1] += y;
    }
  }
  for (MLong r = 0; r < n; ++r)
    if (rec[r].area > 0) {
      // The centre is the truncated mean, so pixels at x = 3, 4 and 6 give cx = 13 / 3 = 4.
      rec[r].cx = (MLong)(sums[2 * r] / rec[r].area);
      rec[r].cy = (MLong)(sums[2 * r + 1] / rec[r].area);
    }
  MMemFree(mem, sums);
  MMemFree(mem, parent);
  *regions = rec;
  return n;
}

SP_EXPORT MLong connectivity_labeling(MHandle mem, SkinImage *image, MLong background, SkinImage *labels,
                                      SkinRegion **regions) {
  return connectivity_labeling2(mem, image, background, labels, regions);
}

// Keeps one region: image becomes 255 on its pixels and 0 elsewhere, *outRect gets its box, and
// the kept count is returned. With no region or a failed allocation, image is left unchanged and 0
// is returned.
SP_EXPORT MLong maxregion_labeling(MHandle mem, SkinImage *image, MLong background, MRECT *outRect,
                                   const MRECT *rect) {
  if (!IsPlane32(image)) return 0;
  const MLong w = image->width, h = image->height;
  SkinImage *work = createimg(mem, w, h, 32, 1);
  SkinImage *labels = createimg(mem, w, h, 32, 1);
  SkinRegion *regions = nullptr;
  MLong n = 0;
  if (work != nullptr && labels != nullptr) {
    // Labelling runs on a copy because image itself is overwritten with the result below.
    std::memcpy(work->imageData, image->imageData, (size_t)image->imageSize);
    n = connectivity_labeling2(mem, work, background, labels, &regions);
  }
  MLong kept = 0;
  if (n > 0) {
    const MLong cx = rect ? (rect->left + rect->right) / 2 : w / 2;
    const MLong cy = rect ? (rect->top + rect->bottom) / 2 : h / 2;
    // Because bestArea starts at 1, a first region of two or more pixels always has a ratio of at
    // least 1.8 and is taken.
    MLong bestArea = 1, best = regions[0].label, bestIdx = 0;
    int64_t bestDist = (int64_t)w * w + (int64_t)h * h;
    for (MLong r = 0; r < n; ++r) {
      const float ratio = (float)((double)regions[r].area / (double)bestArea);
      const int64_t dx = cx - regions[r].cx, dy = cy - regions[r].cy;
      const int64_t dist = dx * dx + dy * dy;
      // A region wins by having at least 1.8 times the best area so far, or by lying nearer while
      // keeping over 0.8 times that area. The result depends on order: areas 100, then 150 nearer,
      // then 170 farther pick the 150 region, since 170/150 is about 1.13.
      if (ratio >= 1.8f || (dist < bestDist && ratio > 0.8f)) {
        bestArea = regions[r].area;
        bestDist = dist;
        best = regions[r].label;
        bestIdx = r;
      }
    }
    if (outRect != nullptr)
      *outRect = MRECT{regions[bestIdx].left, regions[bestIdx].top, regions[bestIdx].right, regions[bestIdx].bottom};
    for (MLong y = 0; y < h; ++y) {
      MLong *px = skin_i32(image, 0, y);
      const MLong *in = skin_i32(work, 0, y);
      const MLong *l = skin_i32(labels, 0, y);
      for (MLong x = 0; x < w; ++x) {
        px[x] = in[x] != background && l[x] == best ? 255 : 0;
        kept += px[x] == 255;
      }
    }
  }
  if (regions) MMemFree(mem, regions);
  release_img(mem, &labels);
  release_img(mem, &work);
  return kept;
}

SP_EXPORT MLong maxregion_labeling2(MHandle mem, SkinImage *image, MLong background, MRECT *outRect,
                                    const MRECT *rect) {
  return maxregion_labeling(mem, image, background, outRect, rect);
}

}  // extern "C"
