// Multi-scale search of the feature base's stump cascades: a two-pass scan per scale (the two
// cheapest stages, or in mode 0 a mask, an eye-band pattern and an edge box, over every window;
// the other stages at marked windows only), then grouping of overlapping windows and, in modes
// 1 to 3, merging of nearby groups.
#include <cmath>
#include <cstring>

#include "fb_haar.h"
#include "fb_imgproc.h"

namespace {

// first is the starting scale and factor multiplies it after each scale. smin is the smallest
// scale, which sizes the marks grid, and passOneStep is the column stride after a window passes
// the cheap tests. bestMap keeps, per pixel, the deepest stage reached, for the case where nothing
// is found.
struct ModeSetup {
  double first, factor, smin;
  MLong passOneStep;
  bool bestMap;
};

// Sums the integral image over columns x0 to x1 - 1 and rows y0 to y1 - 1. The unsigned arithmetic
// wraps, so the difference holds even if entries overflowed.
inline MLong box_sum(const MLong *I, MLong stride, MLong x0, MLong y0, MLong x1, MLong y1) {
  return MLong(MDWord(I[y1 * stride + x1]) - MDWord(I[y0 * stride + x1]) - MDWord(I[y1 * stride + x0]) +
               MDWord(I[y0 * stride + x0]));
}

inline MLong clampi(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

// True when the element was appended.
bool push(AfSeq *seq, const DetectedObject &o, MHandle h) { return fpaf_afSeqPush(seq, &o, h) != nullptr; }

}  // namespace

extern "C" {

// Two windows are equivalent when b's top-left corner lies within d = round(0.2 a.width) of a's
// and neither width exceeds 1.2 times the other, rounded. Example: a.width 50 gives d = 10 and
// accepts b widths 42 to 60.
MLong is_equal(const void *pa, const void *pb, void *) {
  const auto *a = static_cast<const DetectedObject *>(pa);
  const auto *b = static_cast<const DetectedObject *>(pb);
  const MLong d = MLong(0.2 * a->width + 0.5);
  return b->x <= a->x + d && b->x >= a->x - d && b->y <= a->y + d && b->y >= a->y - d &&
         b->width <= MLong(1.2 * a->width + 0.5) && a->width <= MLong(1.2 * b->width + 0.5);
}

// Candidates and groups live in a child storage, and scratch buffers live in one arena; both are
// released before returning. The result is allocated in the caller's storage. *found becomes 1
// only when some window passed the whole cascade.
AfSeq *zmjb_afHaarDetectObjects(MHandle hMem, const AfImage *image, const AfImage *mask, FbHaarCascade *c,
                                AfMemStorage *storage, double f, MLong mode, MLong *found, FbProgressCallback callback,
                                MPVoid param, MLong progress) {
  MLong foundDummy;
  if (found == nullptr) found = &foundDummy;
  *found = 0;
  if (image == nullptr || c == nullptr || storage == nullptr || c->signature != FB_HAAR_SIGNATURE || !(f > 1.0) ||
      mode < 0 || mode > 3)  // other modes never advance their scale: refused
    return nullptr;
  if (image->nSize != AF_IMAGE_TAG || image->depth != AF_DEPTH_8U || image->nChannels != 1 || image->imageData == nullptr)
    return nullptr;
  if (mode != 0) mask = nullptr;  // the mask serves the eye-band search of mode 0 only
  if (mask != nullptr && (mask->nSize != AF_IMAGE_TAG || mask->depth != AF_DEPTH_8U || mask->nChannels != 1 ||
                          mask->imageData == nullptr))
    return nullptr;
  const MLong W = image->width, H = image->height, W0 = c->origWidth, H0 = c->origHeight;
  // ratio is the largest scale at which the cascade width fits the shorter image side.
  const double ratio = double((W < H ? W : H) - 1) / W0;
  ModeSetup ms;
  MLong n = 0;
  switch (mode) {
    // Mode 0 searches from large scales to small. s grows from 2 by f until it passes ratio, and n
    // counts the steps. Example: ratio 5 and f = 1.25 give 2, 2.5, 3.125, 3.906, 4.883, 6.1, so n
    // = 5 and the search starts at 4.883.
    case 0: {
      double s = 2.0;
      while (ratio > s) s *= f, n++;
      ms = {s / f, 1.0 / f, 2.0, 3, false};
      break;
    }
    // Modes 1 to 3 grow from 1.5 or 1.0 by f. Modes 1 and 2 keep the best-stage map.
    case 1: ms = {1.5, f, 1.5, 1, true}; break;
    case 2: ms = {1.0, f, 1.0, 1, true}; break;
    default: ms = {1.0, f, 1.0, 1, false}; break;
  }
  // Because the position step is at least 2 pixels, at most about (H - h) / 2 rows and (W - w) / 2
  // columns of windows exist at the smallest scale. This sizes the marks grid that every scale
  // reuses.
  const MLong mr = MLong((H - MLong(H0 * ms.smin + 0.5) - 2.0) * 0.5 + 0.5);
  const MLong mc = MLong((W - MLong(W0 * ms.smin + 0.5) - 2.0) * 0.5 + 0.5);
  if (mr < 1 || mc < 1) return nullptr;

  AfMemStorage *child = afCreateChildMemStorage(storage, hMem);
  if (child == nullptr) return nullptr;
  AfSeq *cand = afCreateSeq(0, sizeof(AfSeq), sizeof(DetectedObject), child, hMem);
  AfSeq *groups = afCreateSeq(0, sizeof(AfSeq), sizeof(DetectedObject), child, hMem);
  AfSeq *result = afCreateSeq(0, sizeof(AfSeq), sizeof(DetectedObject), storage, hMem);
  if (cand == nullptr || groups == nullptr || result == nullptr) {
    afReleaseMemStorage(&child, hMem);
    return nullptr;
  }

  // The edge map has one cell per 8x12 block, with blocks sampled every 4 columns and 6 rows.
  const bool edges = mode == 0 && W >= 9 && H >= 13;
  const MLong ew = edges ? (W - 8) / 4 + 1 : 0, eh = edges ? (H - 12) / 6 + 1 : 0;
  // Each integral image is (W+1) x (H+1) 32-bit entries. The arena adds up every buffer plus 4096
  // spare bytes and is refused at 0x3FFFFFFF bytes or more.
  const int64_t integral = int64_t(W + 1) * (H + 1) * 4;
  int64_t bytes = int64_t(mr) * mc + 2 * integral + 4096;
  if (edges) bytes += int64_t(ew + 4) * eh + int64_t(ew + 1) * (eh + 1) * 4;
  if (ms.bestMap) bytes += int64_t(W) * H * 12;
  AfMemManager *arena = bytes < 0x3FFFFFFF ? JOLLYBASE_afCreateMemManager(MLong(bytes), hMem) : nullptr;
  AfImage *sum = nullptr, *sq = nullptr, *edgeImg = nullptr, *edgeSum = nullptr;
  MByte *marks = nullptr;
  MLong *best = nullptr, *bestSize = nullptr;
  bool ready = arena != nullptr;
  if (ready) {
    sum = afCreateImage(W + 1, H + 1, AF_DEPTH_32S, 1, arena);
    sq = afCreateImage(W + 1, H + 1, AF_DEPTH_32S, 1, arena);
    marks = static_cast<MByte *>(JOLLYBASE_afAllocMem(MDWord(mr * mc), arena));
    if (ms.bestMap) {
      best = static_cast<MLong *>(JOLLYBASE_afAllocMem(MDWord(W * H * 4), arena));
      bestSize = static_cast<MLong *>(JOLLYBASE_afAllocMem(MDWord(W * H * 8), arena));
    }
    if (edges) {
      edgeImg = afCreateImage(ew, eh, AF_DEPTH_8U, 1, arena);
      edgeSum = afCreateImage(ew + 1, eh + 1, AF_DEPTH_32S, 1, arena);
    }
    ready = sum && sq && marks && (!ms.bestMap || (best && bestSize)) && (!edges || (edgeImg && edgeSum)) &&
            afIntegral(image, sum, sq) == MOK;
  }
  const MLong stride = ready ? sum->widthStep / 4 : 0;
  const MLong *I = ready ? reinterpret_cast<const MLong *>(sum->imageData) : nullptr;
  MLong mean = 0;
  if (ready) {
    // The bottom-right integral entry is the total of all pixels, so mean is the average grey
    // value.
    mean = MLong(int64_t(MDWord(I[H * stride + W])) / (int64_t(W) * H));
    if (edges) {
      for (MLong y0 = 0; y0 < H - 12; y0 += 6)
        for (MLong x0 = 0; x0 < W - 8; x0 += 4) {
          const MLong top = box_sum(I, stride, x0, y0, x0 + 8, y0 + 4);
          const MLong mid = box_sum(I, stride, x0, y0 + 4, x0 + 8, y0 + 8);
          const MLong bot = box_sum(I, stride, x0, y0 + 8, x0 + 8, y0 + 12);
          // Positive when the middle 4-row band is darker than the bands above and below it. The
          // value is divided by 64 and capped at 255.
          const MLong v = top + bot - 2 * mid;
          if (v > 0) edgeImg->imageData[(y0 / 6) * edgeImg->widthStep + x0 / 4] = MByte((v >> 6) > 255 ? 255 : (v >> 6));
        }
      ready = afIntegral(edgeImg, edgeSum, nullptr) == MOK;
    }
  }

  const MLong N = c->tableStages;
  // With three or more stages, pass 0 runs only the first two stages over the grid, and pass 1
  // runs the rest at marked windows. bindFrom is 2 when the mask gate takes the place of stages 0
  // and 1, so those stages are never bound or run.
  const bool twoPasses = N >= 3;
  const MLong passOne = twoPasses ? 2 : N;
  const MLong bindFrom = (mode == 0 && mask != nullptr && twoPasses) ? 2 : 0;
  double s = ms.first, factor = ms.factor;
  bool retried = false, called = false, stop = !ready, cancelled = false, failed = false;
  MLong counted = 0;
  // The guard caps the loop at 4096 scales.
  for (int guard = 0; !stop && guard < 4096; guard++) {
    if (mode == 0) {
      counted++;
      // The callback is called once, when two thirds of the n scales have been visited. A non-zero
      // return cancels the search and leaves *found at 0.
      if (!called && 3 * counted >= 2 * n) {
        called = true;
        if (callback != nullptr && callback(progress / 4, 0, param) != 0) {
          cancelled = true;
          break;
        }
      }
    }
    // The position step is at least 2 pixels, held with 10 fractional bits.
    const double step = s > 2.0 ? s : 2.0;
    const MLong stepQ = MLong(step * 1024);
    const MLong w = MLong(W0 * s + 0.5), h = MLong(H0 * s + 0.5);
    // Counts positions that fit with half a step spare. Example: H = 100, h = 48, step 2 gives
    // (53248 - 1024) / 2048 = 25 rows.
    const MLong ny = ((H - h) * 1024 - stepQ / 2) / stepQ, nx = ((W - w) * 1024 - stepQ / 2) / stepQ;
    if (ny > 0 && nx > 0 && zmjb_afSetImagesForHaarClassifierCascade(c, sum, sq, s, bindFrom) == MOK) {
      // Pattern edges scale with h. Example: h = 40 gives a = 6, b = 16, cc = 15, d = 23, e = 32,
      // g = 26, which makes three columns by two bands.
      const MLong a = 3 * h / 20, b = 8 * h / 20, cc = 15 * h / 40, d = 23 * h / 40, e = d + cc - a, g = 2 * b - a;
      std::memset(marks, 0, size_t(mr * mc));
      // Limiting stageCount makes the pass-0 cascade calls stop after the cheap stages. After pass
      // 0 it is reset to N, and it is reset again whatever happens.
      c->stageCount = passOne;
      for (int pass = 0; pass < (twoPasses ? 2 : 1) && !failed; pass++) {
        for (MLong r = 0; r < ny && r < mr && !failed; r++) {
          // The 512 rounds the row to the nearest pixel of r * step.
          const MLong yQ = 512 + r * stepQ, y = yQ >> 10;
          MLong k = 0, stepK = 1;
          while (k < nx && k < mc && !failed) {
            const MLong xQ = k * stepQ, x = (xQ + 512) >> 10;
            if (pass == 1) {
              // In pass 1 a window that passes is a candidate, carrying its score when a mask is
              // given. A window that fails leaves its -s in the best map when it got further than
              // any earlier scale at that pixel, along with that scale's size.
              if (marks[r * mc + k] != 0) {
                MInt64 score = 0;
                const MLong res = mask != nullptr ? zmjb_afRunHaarClassifierCascadeScore(c, x, y, passOne, &score)
                                                  : zmjb_afRunHaarClassifierCascadeSimple(c, x, y, passOne);
                if (res > 0) {
                  failed = !push(cand, {score, x, y, w, h, 0, 0}, hMem);
                } else if (best != nullptr && res < best[y * W + x]) {
                  best[y * W + x] = res;
                  bestSize[2 * (y * W + x)] = w, bestSize[2 * (y * W + x) + 1] = h;
                }
              }
              k++;
              continue;
            }
            if (mask != nullptr) {
              // The mask is sampled at half the image's resolution, a quarter of the window in
              // from its corner. A zero or out-of-range sample skips ahead by the current stride.
              const MLong mx = (w >> 2) + ((xQ + 512) >> 11), my = (h >> 2) + (yQ >> 11);
              if (mx >= mask->width || my >= mask->height || mask->imageData[my * mask->widthStep + mx] == 0) {
                k += stepK;
                continue;
              }
              auto blk = [&](MLong x0, MLong y0, MLong x1, MLong y1) { return box_sum(I, stride, x + x0, y + y0, x + x1, y + y1); };
              const MLong UL = blk(a, a, cc, b), UM = blk(cc, a, d, b), UR = blk(d, a, e, b);
              const MLong LL = blk(a, b, cc, g), LM = blk(cc, b, d, g), LR = blk(d, b, e, g);
              const MLong whole = blk(a, a, e, g), M = UM + LM;
              // Passes when the outer upper blocks are darker than the outer lower ones and the
              // two side columns sum to less than 2.25 times the middle column.
              if (!(UL + UR < LL + LR && 4 * int64_t(whole - M) < 9 * int64_t(M))) {
                stepK = 1;
                k++;
                continue;
              }
            }
            if (mode == 0) {
              if (!edges) {
                stepK = 1;
                k++;
                continue;
              }
              // The box covers 0.15h to 0.7h of the window in both directions and is mapped to
              // edge cells, clamped to the map. It passes when its edge sum E lies between one
              // eighth of A and 12 A, where A is the cell count times mean / 100.
              const MLong r0 = clampi((3 * h / 20 - 3 + y) / 6, 0, eh), r1 = clampi((7 * h / 10 - 3 + y) / 6, 0, eh);
              const MLong c0 = clampi((3 * h / 20 - 2 + x) >> 2, 0, ew), c1 = clampi((7 * h / 10 - 2 + x) >> 2, 0, ew);
              const MLong E = box_sum(reinterpret_cast<const MLong *>(edgeSum->imageData), edgeSum->widthStep / 4, c0, r0,
                                      c1, r1);
              const MLong A = MLong(int64_t(c1 - c0) * (r1 - r0) * mean / 100);
              if (!((A >> 3) < E && E < 12 * A)) {
                stepK = 1;
                k++;
                continue;
              }
            }
            // A window that passes the gates moves the scan on by passOneStep columns, 3 in mode
            // 0. Any rejection returns to stepping by 1.
            stepK = ms.passOneStep;
            if (mask != nullptr) {
              marks[r * mc + k] = 0xFF;
            } else {
              // stageCount limits this call to the first passOne stages. When there is only one
              // pass, a window that passes goes straight to the candidates.
              const MLong res = zmjb_afRunHaarClassifierCascadeSimple(c, x, y, 0);
              if (res > 0) {
                if (twoPasses)
                  marks[r * mc + k] = 0xFF;
                else
                  failed = !push(cand, {0, x, y, w, h, 0, 0}, hMem);
              } else {
                stepK = 1;
                if (best != nullptr && res < best[y * W + x]) {
                  best[y * W + x] = res;
                  bestSize[2 * (y * W + x)] = w, bestSize[2 * (y * W + x) + 1] = h;
                }
              }
            }
            k += stepK;
          }
        }
        c->stageCount = N;
      }
      c->stageCount = N;
    }
    if (failed) break;
    s *= factor;
    // In mode 0, once s drops below 2 the search ends if it found something or has already
    // retried. Otherwise it restarts from the largest scale with the finer factor 0.909.
    if (mode == 0) {
      if (s < 2.0) {
        if (cand->total > 0 || retried) break;
        retried = true;
        s = 2.0;
        while (ratio > s) s *= 1.1;
        s /= 1.1;
        factor = 0.909;
      }
    } else if (s > ratio) {
      // Mode 1 retries once from 1.5 with factor 1.1 when it found nothing; every other case stops
      // once s exceeds ratio.
      if (mode == 1 && cand->total == 0 && !retried) {
        retried = true;
        s = 1.5;
        factor = 1.1;
      } else {
        break;
      }
    }
  }
  c->stageCount = N;

  if (!cancelled && ready) {
    *found = cand->total > 0 ? 1 : 0;
    // With no candidates, every pixel whose stored failure is the most negative becomes a
    // candidate, using the size recorded there. least < 0 needs some window that got past stage 0.
    // A failed push stops the loops by moving both indices to their ends.
    if (cand->total == 0 && best != nullptr) {
      MLong least = 0;
      for (MLong i = 0; i < W * H; i++) least = best[i] < least ? best[i] : least;
      if (least < 0)
        for (MLong y = 0; y < H; y++)
          for (MLong x = 0; x < W; x++)
            if (best[y * W + x] == least && !push(cand, {0, x, y, bestSize[2 * (y * W + x)], bestSize[2 * (y * W + x) + 1], 0, 0}, hMem))
              y = H, x = W;
    }
    // Group overlapping windows.
    AfSeq *labels = nullptr;
    const MLong classes = cand->total > 0 ? afPartitionSeq(hMem, cand, child, &labels, is_equal, nullptr, 0) : 0;
    struct Acc {
      MInt64 score, x, y, w, h;
      MLong n;
    };
    Acc *acc = classes > 0 ? static_cast<Acc *>(JOLLYBASE_ecl_afAlloc(MDWord(sizeof(Acc) * size_t(classes)), hMem)) : nullptr;
    if (acc != nullptr && labels != nullptr) {
      for (MLong i = 0; i < cand->total; i++) {
        const auto *o = static_cast<const DetectedObject *>(afGetSeqElem(cand, i, nullptr));
        const MLong l = *static_cast<const MLong *>(afGetSeqElem(labels, i, nullptr));
        if (l < 0 || l >= classes) continue;
        acc[l].score += o->score, acc[l].x += o->x, acc[l].y += o->y, acc[l].w += o->width, acc[l].h += o->height;
        acc[l].n++;
      }
      // With three or more groups, a group needs at least two windows, unless no group has that
      // many, in which case single windows count.
      MLong t = classes < 3 ? 1 : 2;
      bool any = false;
      for (MLong l = 0; l < classes; l++) any = any || acc[l].n >= t;
      if (!any) t = 1;
      // Mode 0 writes groups straight to the result. The other modes pass them through the merging
      // below.
      AfSeq *out = mode == 0 ? result : groups;
      for (MLong l = 0; l < classes; l++) {
        if (acc[l].n < t) continue;
        // Rounds each mean: (2 sum + n) / (2 n). Example: sum 7 with n = 2 gives 16 / 4 = 4.
        const MInt64 m2 = 2 * MInt64(acc[l].n);
        const DetectedObject g = {acc[l].score,
                                  MLong((2 * acc[l].x + acc[l].n) / m2),
                                  MLong((2 * acc[l].y + acc[l].n) / m2),
                                  MLong((2 * acc[l].w + acc[l].n) / m2),
                                  MLong((2 * acc[l].h + acc[l].n) / m2),
                                  acc[l].n,
                                  0};
        if (!push(out, g, hMem)) break;
      }
    }
    afFree(&acc, hMem);
    // Modes 1 to 3: merge groups whose corners lie close together.
    const MLong G = groups->total;
    // One block holds the G taken flags, followed by the member list.
    MLong *taken = G > 0 ? static_cast<MLong *>(JOLLYBASE_ecl_afAlloc(MDWord(8 * G), hMem)) : nullptr;
    if (taken != nullptr) {
      MLong *members = taken + G;
      auto grp = [&](MLong i) { return static_cast<const DetectedObject *>(afGetSeqElem(groups, i, nullptr)); };
      // Each group not yet taken starts a cluster. A later group joins when its corner lies within
      // two fifths of the summed widths, halved and then doubled in integer arithmetic, of any
      // member already in. Example: widths 50 and 60 allow a distance below 22. Each later group
      // is tested once, in order.
      for (MLong first = 0; first < G; first++) {
        if (taken[first]) continue;
        MLong count = 0;
        members[count++] = first;
        taken[first] = 1;
        for (MLong j = first + 1; j < G; j++) {
          if (taken[j]) continue;
          const DetectedObject *gj = grp(j);
          for (MLong q = 0; q < count; q++) {
            const DetectedObject *gm = grp(members[q]);
            const double dx = gj->x - gm->x, dy = gj->y - gm->y;
            if (MLong(std::sqrt(dx * dx + dy * dy)) < ((gm->width + gj->width) / 2 * 2) / 5) {
              members[count++] = j;
              taken[j] = 1;
              break;
            }
          }
        }
        // Position and size are averaged with neighbour counts as weights, and the cluster keeps
        // the smallest member score.
        MInt64 sx = 0, sy = 0, sw = 0, sh = 0, sn = 0, least = INT64_MAX;
        for (MLong q = 0; q < count; q++) {
          const DetectedObject *g = grp(members[q]);
          sx += MInt64(g->x) * g->neighbours, sy += MInt64(g->y) * g->neighbours;
          sw += MInt64(g->width) * g->neighbours, sh += MInt64(g->height) * g->neighbours;
          sn += g->neighbours;
          least = g->score < least ? g->score : least;
        }
        if (sn <= 0) continue;
        const DetectedObject merged = {least, MLong(sx / sn), MLong(sy / sn), MLong(sw / sn), MLong(sh / sn), MLong(sn), 0};
        if (!push(result, merged, hMem)) break;
      }
    }
    afFree(&taken, hMem);
  }
  // The result sequence lives in the caller's storage, so releasing the child storage and the
  // arena leaves it intact.
  afReleaseMemStorage(&child, hMem);
  JOLLYBASE_afDestroyMemManager(&arena);
  return result;
}

}  // extern "C"
