// Eye masks for eye brightening. On the face reduced to at most 65,536 pixels, a skin likelihood
// map is grown from colour seeds and the holes that skin encloses are kept empty; inside each eye
// rectangle the non-skin pixels whose blue-to-red ratio stands above its surroundings become the
// mask, reduced to the blob at the centre or to blobs weighted by their distance from it, shaped
// into a ring-weighted disc, smoothed and trimmed at the borders.
#include <cstring>

#include "gt31_internal.h"
#include "zgt_features.h"

using namespace gt31;

namespace {

// Room for the seed grid of GT31GenerateSeeds (with margin 2 at most 12 x 13 positions).
constexpr MLong kSeedCapacity = 17 * 17;

inline bool SkinColour(MLong y, MLong u, MLong v) {
  return v >= 128 && u >= 75 && u <= 140 && v <= 189 && y >= 32 && u <= v;
}

// Grows the skin likelihood map S from every seed in list order, each with its own colour.
MLong GrowSkin(MHandle mem, const GT31Image &yuv, const GT31SeedList &seeds, GT31Mask &S) {
  const MLong w = S.lWidth, h = S.lHeight, n = w * h;
  PoolBuf<MByte> visited(mem, n);
  PoolBuf<MWord> stack(mem, 2 * n);
  if (!visited || !stack) return ZGT_ERR_NO_MEMORY;
  MLong lastMarked = 2;
  for (MLong i = 0; i < seeds.lCount; ++i) {
    // Pixels a lone seed marked stay marked for the next one.
    if (lastMarked > 1) std::memset(visited.get(), 0, (size_t)n);
    MLong marked = 0;
    const MDWord ref = seeds.pColors[i];
    const MLong Y0 = (ref >> 16) & 255, U0 = (ref >> 8) & 255, V0 = ref & 255;
    MLong top = 0;
    stack[0] = seeds.pPositions[2 * i];
    stack[1] = seeds.pPositions[2 * i + 1];
    top = 1;
    while (top > 0) {
      --top;
      const MLong x = stack[2 * top], y = stack[2 * top + 1];
      const MLong k = y * w + x;
      if (visited[k]) continue;
      MByte &s = S.pData[(ptrdiff_t)y * S.lPitch + x];
      if (s >= 220) {
        visited[k] = 1;
        ++marked;
        continue;
      }
      const MByte *p = yuv.pBuffer + (ptrdiff_t)y * yuv.lPitch[0] + 3 * x;
      const MLong Y = p[0], U = p[1], V = p[2];
      if (!SkinColour(Y, U, V)) continue;
      const MLong d = 255 - (U - U0) * (U - U0) - 2 * (V - V0) * (V - V0) - (((Y - Y0) * (Y - Y0)) >> 5);
      if (d < 64 || d <= s) continue;
      s = (MByte)d;
      visited[k] = 1;
      ++marked;
      auto push = [&](MLong nx, MLong ny) {
        if (nx < 0 || ny < 0 || nx >= w || ny >= h || visited[ny * w + nx] || top >= n - 4) return;
        stack[2 * top] = (MWord)nx;
        stack[2 * top + 1] = (MWord)ny;
        ++top;
      };
      push(x, y + 1);
      push(x - 1, y);
      push(x + 1, y);
      push(x, y - 1);
    }
    lastMarked = marked;
  }
  return ZGT_OK;
}

// Fills the eye mask M (W x H) from the skin map S at the reduced eye rect's origin (l, t).
MLong OneEyeMask(MHandle mem, const GT31Image &yuv, const GT31Mask &S, MLong l, MLong t, GT31Mask &M, MLong ratio) {
  const MLong W = M.lWidth, H = M.lHeight;
  auto at = [&](MLong x, MLong y) -> MByte & { return M.pData[(ptrdiff_t)y * M.lPitch + x]; };
  // Non-skin.
  for (MLong y = 0; y < H; ++y)
    for (MLong x = 0; x < W; ++x) {
      const MLong v = 255 - S.pData[(ptrdiff_t)(t + y) * S.lPitch + l + x];
      if (v > 109) at(x, y) = (MByte)v;
    }
  _TrimMask(&M);
  // Blue-to-red ratio and its contrast against a 61 x 61 neighbourhood.
  PoolBuf<MByte> T(mem, W * H);
  PoolBuf<MDWord> I(mem, (W + 1) * (H + 1));
  if (!T || !I) return ZGT_ERR_NO_MEMORY;
  for (MLong y = 0; y < H; ++y) {
    const MByte *p = yuv.pBuffer + (ptrdiff_t)(t + y) * yuv.lPitch[0] + 3 * l;
    for (MLong x = 0; x < W; ++x, p += 3) {
      const MLong yq = p[0] * 32768 + 16384;
      const MLong R = ClampU8((yq + 45941 * (p[2] - 128)) >> 15), B = ClampU8((yq + 58065 * (p[1] - 128)) >> 15);
      T[y * W + x] = R > B ? (MByte)((256 * B) / R) : 255;
    }
  }
  GT31Integral_UINT32(T.get(), W, GT31_SAMPLE_U8, I.get(), nullptr, W + 1, W, H);
  for (MLong y = 0; y < H; ++y) {
    const MLong y0 = Max(y - 30, 0), y1 = Min(y + 30, H - 1);
    for (MLong x = 0; x < W; ++x) {
      const MLong x0 = Max(x - 30, 0), x1 = Min(x + 30, W - 1);
      const MLong area = (x1 - x0) * (y1 - y0);
      if (area <= 0) continue;
      const MDWord *r0 = I.get() + y0 * (W + 1), *r1 = I.get() + y1 * (W + 1);
      const MLong sum = (MLong)(r1[x1] - r1[x0] - r0[x1] + r0[x0]);
      MByte &m = at(x, y);
      m = m >= 180 ? (MByte)Max(T[y * W + x] - sum / area, 0) : 0;
    }
  }
  // Two-level map of the contrast, dilated once.
  PoolMask B(mem);
  MLong rc = B.Create(W, H);
  if (rc != ZGT_OK) return rc;
  for (MLong y = 0; y < H; ++y)
    for (MLong x = 0; x < W; ++x) B.At(x, y) = at(x, y) < 16 ? 0 : 255;
  B.m.rect = MRECT{0, 0, W, H};
  rc = GT31MaskDilate(mem, &B.m, &B.m, 2);
  if (rc != ZGT_OK) return rc;
  // Blobs: the one at the centre, or every blob weighted by its distance from the centre.
  PoolBuf<MWord> list(mem, 2 * W * H);
  if (!list) return ZGT_ERR_NO_MEMORY;
  const MPOINT centre{(W + 1) / 2, (H + 1) / 2};
  MLong nc = 0;
  ExtractBlob_4Con(B.m.pData, B.m.lPitch, W, H, centre, list.get(), W * H, &nc, nullptr);
  auto setBlob = [&](MLong count, MByte v) {
    for (MLong i = 0; i < count; ++i) at(list[2 * i], list[2 * i + 1]) = v;
  };
  if (nc > (W * H * 5 + 50) / 100) {
    GT31MaskSet(&M, 0);
    setBlob(nc, 220);
    if (nc > (W * H * 20 + 50) / 100) {
      rc = GT31MaskErode(mem, &M, &M, 2);
      if (rc != ZGT_OK) return rc;
    }
  } else {
    const MLong rmax = ((W + 1) / 3) * ((H + 1) / 3);
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x) {
        if (B.At(x, y) != 255) continue;
        MLong n = 0;
        MPOINT c{};
        ExtractBlob_4Con(B.m.pData, B.m.lPitch, W, H, MPOINT{x, y}, list.get(), W * H, &n, &c);
        const MLong d = (c.x - centre.x) * (c.x - centre.x) + (c.y - centre.y) * (c.y - centre.y);
        setBlob(n, d > rmax ? 0 : (MByte)(255 - (255 * d + rmax / 2) / rmax));
      }
  }
  // Disc shaping around the mask's centre of mass; the moments of a dense mask exceed 32 bits.
  MInt64 m = 0, mx = 0, my = 0, mxx = 0, myy = 0;
  for (MLong y = 0; y < H; ++y)
    for (MLong x = 0; x < W; ++x) {
      const MInt64 v = at(x, y);
      m += v;
      mx += v * x;
      my += v * y;
      mxx += v * x * x;
      myy += v * y * y;
    }
  if (m > 0) {
    const double fx = (double)mx / (double)m, fy = (double)my / (double)m;
    const MLong X = (MLong)(fx + 0.5), Y = (MLong)(fy + 0.5);
    if (X > 0 && Y > 0) {
      const double v = (double)(mxx + myy) / (double)m - (fx * fx + fy * fy);
      const MLong floorR = ((Min(W, H) + 4) >> 3) * ((Min(W, H) + 4) >> 3);
      const MLong r = Max((MLong)(v + 0.5), floorR);
      for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x) {
          MByte &p = at(x, y);
          if (p == 0) continue;
          const MLong d = (x - X) * (x - X) + (y - Y) * (y - Y);
          if (d > 2 * r)
            p = 64;
          else if (d > (3 * r + 1) >> 1)
            p = 128;
        }
    }
  }
  M.rect = MRECT{0, 0, W, H};
  rc = GT31SmoothMask(mem, &M, &M, ratio <= 2 ? 4 : (ratio == 4 ? 6 : 10));
  if (rc != ZGT_OK) return rc;
  _TrimMask(&M);
  return ZGT_OK;
}

}  // namespace

extern "C" {

SP_EXPORT MLong GT31SetRectOnImg(GT31Image *img, const MRECT *rect) {
  const MLong rc = GT31ImgOffset(img, rect->left, rect->top);
  img->lWidth = rect->right - rect->left;
  img->lHeight = rect->bottom - rect->top;
  return rc;
}

SP_EXPORT void ExtractBlob_4Con(MByte *plane, MLong pitch, MLong w, MLong h, MPOINT seed, MWord *list, MLong cap,
                                MLong *count, MPOINT *centroid) {
  MLong taken = 0, tail = 0, sx = 0, sy = 0;
  if (cap >= 1) {
    list[0] = (MWord)seed.x;
    list[1] = (MWord)seed.y;
    tail = 1;
  }
  while (taken < tail) {
    const MLong x = list[2 * taken], y = list[2 * taken + 1];
    ++taken;
    plane[(ptrdiff_t)y * pitch + x] = 128;
    sx += x;
    sy += y;
    const MLong nb[4][2] = {{x, y + 1}, {x - 1, y}, {x + 1, y}, {x, y - 1}};
    for (const auto &c : nb) {
      if (c[0] < 0 || c[1] < 0 || c[0] >= w || c[1] >= h || tail >= cap) continue;
      MByte &v = plane[(ptrdiff_t)c[1] * pitch + c[0]];
      if (v != 255) continue;
      v = 128;
      list[2 * tail] = (MWord)c[0];
      list[2 * tail + 1] = (MWord)c[1];
      ++tail;
    }
  }
  *count = taken;
  if (centroid != nullptr && taken > 0) *centroid = MPOINT{(sx + taken / 2) / taken, (sy + taken / 2) / taken};
}

SP_EXPORT void _TrimMask(GT31Mask *M) {
  const MRECT keep = M->rect;
  GT31MaskRange(M);
  const MRECT r = M->rect;
  const MLong W = M->lWidth, H = M->lHeight;
  auto clearCols = [&](MLong x0, MLong x1) {
    for (MLong y = 0; y < H; ++y) std::memset(M->pData + (ptrdiff_t)y * M->lPitch + x0, 0, (size_t)(x1 - x0));
  };
  auto clearRows = [&](MLong y0, MLong y1) {
    for (MLong y = y0; y < y1; ++y) std::memset(M->pData + (ptrdiff_t)y * M->lPitch, 0, (size_t)W);
  };
  if (r.left < 3) clearCols(0, Min(4, W));
  if (r.right >= W - 4) clearCols(Max(W - 4, 0), W);
  if (r.top < 3) clearRows(0, Min(4, H));
  if (r.bottom >= H - 4) clearRows(Max(H - 4, 0), H);
  M->rect = keep;
}

SP_EXPORT MLong GT31EncloseSkin(MHandle mem, GT31Mask *mask) {
  GT31Mask &S = *mask;
  const MLong w = S.lWidth, h = S.lHeight;
  if (w < 1 || h < 1) return ZGT_OK;
  PoolBuf<MByte> K(mem, w * h), seen(mem, w);
  if (!K || !seen) return ZGT_ERR_NO_MEMORY;
  for (MLong y = 0; y < h; ++y) std::memcpy(K.get() + y * w, S.pData + (ptrdiff_t)y * S.lPitch, (size_t)w);
  // A scan counts a pixel when the pixel before it is skin, or when neither is and the scan counted
  // the pixel before; a skin pixel after a background one is not counted. One step: p the pixel
  // before, q this one, s whether the scan counted the pixel before.
  auto step = [](bool p, bool q, MByte s) -> MByte { return (MByte)(p | (!q & (s != 0))); };
  const MByte *row = S.pData;
  const ptrdiff_t sp = S.lPitch;
  for (MLong y = 0; y < h; ++y) {
    const MByte *r = row + y * sp;
    MByte *k = K.get() + y * w;
    MByte s = 0;
    for (MLong x = 1; x < w; ++x) {
      s = step(r[x - 1] != 0, r[x] != 0, s);
      k[x] = (MByte)(k[x] + s);
    }
    s = 0;
    for (MLong x = w - 2; x >= 0; --x) {
      s = step(r[x + 1] != 0, r[x] != 0, s);
      k[x] = (MByte)(k[x] + s);
    }
  }
  // The counts only add up, so the vertical scans go row by row with every column's state at once
  // (down, then up), where a scan down each column strode through both planes.
  for (int dir = 1; dir >= -1; dir -= 2) {
    std::memset(seen.get(), 0, (size_t)w);
    for (MLong i = 1; i < h; ++i) {
      const MLong y = dir > 0 ? i : h - 1 - i;
      const MByte *q = row + y * sp, *p = q - dir * sp;
      MByte *k = K.get() + y * w, *sn = seen.get();
      for (MLong x = 0; x < w; ++x) {
        sn[x] = step(p[x] != 0, q[x] != 0, sn[x]);
        k[x] = (MByte)(k[x] + sn[x]);
      }
    }
  }
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      if (K[y * w + x] < 3) S.pData[(ptrdiff_t)y * S.lPitch + x] = 255;
  return ZGT_OK;
}

SP_EXPORT MLong GT31DoubleEyeMask(MHandle mem, const GT31Image *src, const MRECT *face, MLong, MLong ratio,
                                  const MRECT *first, const MRECT *second, GT31Mask *firstMask, GT31Mask *secondMask) {
  GT31Image view = *src;
  MLong rc = GT31SetRectOnImg(&view, face);
  if (rc != ZGT_OK) return rc;
  const MLong w = view.lWidth / ratio, h = view.lHeight / ratio;
  PoolImage yuv(mem);
  PoolMask S(mem);
  rc = yuv.Create(GT31_FMT_YUV, w, h);
  if (rc == ZGT_OK) rc = S.Create(w, h);
  if (rc != ZGT_OK) return rc;
  GT31ReduceImage(&view, &yuv.im, ratio, ratio);
  GT31MaskSet(&S.m, 0);
  S.m.rect = MRECT{0, 0, w, h};
  // Seeds and their reference colour.
  PoolBuf<MWord> pos(mem, 2 * kSeedCapacity);
  PoolBuf<MDWord> col(mem, kSeedCapacity);
  if (!pos || !col) return ZGT_ERR_NO_MEMORY;
  GT31SeedList seeds{pos.get(), col.get(), 0};
  const MRECT all{0, 0, w, h};
  GT31GenerateSeeds(&yuv.im, &all, &seeds, 2);
  if (seeds.lCount < 1) return ZGT_ERR_NOTHING;
  const MDWord ref = GT31MidColor(mem, seeds.pColors, seeds.lCount);
  rc = GT31FilterSeeds(mem, ref, &seeds, 0);
  if (rc != ZGT_OK) return rc;
  if (seeds.lCount < 1) return ZGT_ERR_NOTHING;
  rc = GrowSkin(mem, yuv.im, seeds, S.m);
  if (rc == ZGT_OK) rc = GT31EncloseSkin(mem, &S.m);
  if (rc != ZGT_OK) return rc;
  const MRECT *eyes[2] = {first, second};
  GT31Mask *masks[2] = {firstMask, secondMask};
  for (int k = 0; k < 2; ++k) {
    const MRECT &e = *eyes[k];
    const MLong l = (e.left - face->left) / ratio, t = (e.top - face->top) / ratio;
    const MLong W = (e.right - e.left) / ratio, H = (e.bottom - e.top) / ratio;
    // Too small for the trim strips and a centre seed inside: this eye is left alone.
    if (W < 4 || H < 4 || l < 0 || t < 0 || l + W > w || t + H > h) continue;
    rc = GT31MaskCreate(mem, masks[k], W, H);
    if (rc != ZGT_OK) return rc;
    GT31MaskSet(masks[k], 0);
    rc = OneEyeMask(mem, yuv.im, S.m, l, t, *masks[k], ratio);
    if (rc != ZGT_OK) return rc;
  }
  return ZGT_OK;
}

}  // extern "C"
