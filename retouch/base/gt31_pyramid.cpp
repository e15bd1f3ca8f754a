// Block pyramids of the retouch toolkit: a Laplacian pyramid of one image window per plane, built
// from clip blocks (a Gaussian block per level, a signed detail block for every level but the
// coarsest, optionally sharing the Gaussian buffer), with window placement, the transfer between the
// image and level 0, analysis and synthesis.
//
// Coordinates: a clip block's buffer sample (0, 0) is image sample (x - left, y - top) of its
// level (its origin). Level i + 1 sample at origin-relative column c predicts level-i image column
// 2 (c + origin), so analysis and synthesis map the two levels the same way and undo each other.
#include <cstring>

#include "gt31_base.h"
#include "gt31_internal.h"

using namespace gt31;

namespace {

inline MLong OriginX(const GT31CBlock &c) { return c.lX - c.lLeft; }
inline MLong OriginY(const GT31CBlock &c) { return c.lY - c.lTop; }

inline void RaiseTo(MRECT *a, const MRECT &d) {
  a->left = Max(a->left, d.left);
  a->top = Max(a->top, d.top);
  a->right = Max(a->right, d.right);
  a->bottom = Max(a->bottom, d.bottom);
}

// Where a level's block holds its detail band: the detail window clipped to the level image and to
// what the coarser level covers. Image coordinates of the level.
struct Span {
  MLong x0, x1, y0, y1;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

Span DetailSpan(const GT31CBlock &d, const GT31CBlock &coarse) {
  const MLong cx = OriginX(coarse), cy = OriginY(coarse);
  Span s;
  s.x0 = Max(Max(OriginX(d), 0), 2 * cx);
  s.y0 = Max(Max(OriginY(d), 0), 2 * cy);
  s.x1 = Min(Min(OriginX(d) + d.lWidth, d.lImgWidth), 2 * (cx + coarse.lWidth));
  s.y1 = Min(Min(OriginY(d) + d.lHeight, d.lImgHeight), 2 * (cy + coarse.lHeight));
  return s;
}

// Base of block b shifted so that coordinate (X, Y) relative to (ox, oy) in b's level image lands
// at the right sample.
inline MByte *Shifted(const GT31CBlock &b, MLong ox, MLong oy) {
  return b.pData + (ox - OriginX(b)) + (ptrdiff_t)(oy - OriginY(b)) * b.lPitch;
}

inline bool SameInnerOrigin(const GT31CBlock &a, const GT31CBlock &b) {
  return a.pData != nullptr && a.pData + a.lLeft + (ptrdiff_t)a.lTop * a.lPitch ==
                                   b.pData + b.lLeft + (ptrdiff_t)b.lTop * b.lPitch;
}

// Two records address the same bytes for every image sample of their level.
inline bool SameSamples(const GT31CBlock &a, const GT31CBlock &b) {
  auto base = [](const GT31CBlock &c) {
    return (intptr_t)c.pData - OriginX(c) - (intptr_t)OriginY(c) * c.lPitch;
  };
  return a.pData != nullptr && a.lPitch == b.lPitch && base(a) == base(b);
}

// One level rebuilt from its detail band and the coarser level: in place when the level's record
// addresses the detail's buffer, else by expansion into the level and adding the detail.
MLong SynthesisEx(MHandle mem, GT31CBlock *level, const GT31CBlock &detail, const GT31CBlock &coarse) {
  const MDWord fmt = coarse.dwFormat & 0xFFF0;
  const Span s = DetailSpan(detail, coarse);
  if (!s.Empty()) {
    const MLong ox = 2 * OriginX(coarse), oy = 2 * OriginY(coarse);
    const MLong x0 = s.x0 - ox, x1 = s.x1 - ox, y0 = s.y0 - oy, y1 = s.y1 - oy;
    if (SameSamples(*level, detail)) {
      GT31SynthesisBlock(mem, Shifted(*level, ox, oy), level->lPitch, x0, x1, y0, y1, coarse.pData, coarse.lPitch,
                         coarse.lWidth, coarse.lHeight, fmt);
    } else {
      MByte *lv = Shifted(*level, ox, oy);
      GT31ExpandBlock(lv, level->lPitch, x0, x1, y0, y1, coarse.pData, coarse.lPitch, coarse.lWidth, coarse.lHeight,
                      fmt);
      MByte *a = lv + x0 + (ptrdiff_t)y0 * level->lPitch;
      const MByte *dd = Shifted(detail, ox, oy) + x0 + (ptrdiff_t)y0 * detail.lPitch;
      const MLong rc = GT31ImgAdd(a, level->lPitch, fmt, dd, detail.lPitch, fmt | 0x100, a, level->lPitch, fmt,
                                  x1 - x0, y1 - y0);
      if (rc != ZGT_OK && fmt == GT31_SAMPLE_U8) return rc;
    }
  }
  GT31CB_AutoMirrorFill(level, 0, 0);
  return ZGT_OK;
}

// The image window of each plane for a transfer: block sample pointer at the window's first sample,
// its pitch, the window in the plane image and its size.
struct Window {
  MByte *blk;
  MLong pitch, x, y, w, h;
};

// Read: the part of the level-0 block that lies in the image (the valid block); write: the inner
// part. Both cut at the image.
Window PlaneWindow(const GT31CBlock &b, bool read) {
  GT31CBlock v = b;
  if (read) GT31CB_OffSetValidRect(&v, Max(0, b.lX - b.lLeft), Max(0, b.lY - b.lTop));
  Window w;
  w.x = v.lX;
  w.y = v.lY;
  w.w = Max(0, Min(v.lWidth - v.lLeft - (read ? 0 : v.lRight), v.lImgWidth - v.lX));
  w.h = Max(0, Min(v.lHeight - v.lTop - (read ? 0 : v.lBottom), v.lImgHeight - v.lY));
  w.blk = v.pData + v.lLeft + (ptrdiff_t)v.lTop * v.lPitch;
  w.pitch = v.lPitch;
  return w;
}

}  // namespace

extern "C" {

SP_EXPORT MLong GT31PB_CreateFrame(MHandle hMem, GT31BlockPyramid *p, MLong levels) {
  if (p->pGauss != nullptr || levels <= 0) return ZGT_OK;
  const MLong n = 2 * levels - 1;
  auto *recs = static_cast<GT31CBlock *>(GT31JMemAlloc(hMem, (MLong)sizeof(GT31CBlock) * n));
  if (recs == nullptr) return ZGT_ERR_NO_MEMORY;
  std::memset(static_cast<void *>(recs), 0, sizeof(GT31CBlock) * (size_t)n);
  p->pGauss = recs;
  p->pDetail = recs + levels;
  p->lLevels = levels;
  return ZGT_OK;
}

SP_EXPORT void GT31PB_ReleaseFrame(MHandle hMem, GT31BlockPyramid *p) {
  if (p == nullptr) return;
  GT31JMemFree(hMem, p->pGauss);
  p->pGauss = p->pDetail = nullptr;
  p->lLevels = 0;
}

SP_EXPORT MLong GT31PB_Create(MHandle hMem, GT31BlockPyramid *p, MDWord fmt, MLong W, MLong H, const MSIZE *block,
                              const MRECT *gm, const MRECT *dm, MLong levels, MLong share) {
  if (levels < 1) return ZGT_OK;
  if (p->pGauss == nullptr || p->lLevels < levels) return ZGT_ERR_NULL;
  MLong bw = block != nullptr ? block->cx : W, bh = block != nullptr ? block->cy : H;
  MRECT A = gm != nullptr ? *gm : MRECT{0, 0, 0, 0};
  const MRECT D = dm != nullptr ? *dm : MRECT{0, 0, 0, 0};
  for (MLong i = 0; i < levels - 1; ++i) {
    RaiseTo(&A, D);
    GT31CBlock &g = p->pGauss[i], &d = p->pDetail[i];
    MLong rc = GT31CB_Init_Ex(hMem, &g, fmt, &A, bw, bh, W, H);
    if (rc != ZGT_OK) return rc;
    if (share) {
      // Both inner parts start at the same byte: the analysis writes the band over the level.
      d.lPitch = g.lPitch;
      d.pData = g.pData + (A.left - D.left) + (ptrdiff_t)(A.top - D.top) * g.lPitch;
    }
    rc = GT31CB_Init_Ex(hMem, &d, fmt | 0x100, &D, bw, bh, W, H);
    if (rc != ZGT_OK) return rc;
    W = (W + 1) >> 1;
    H = (H + 1) >> 1;
    bw = (bw + 1) >> 1;
    bh = (bh + 1) >> 1;
    A.left /= 2;
    A.top /= 2;
    A.right = (A.right + 1) / 2;
    A.bottom = (A.bottom + 1) / 2;
  }
  RaiseTo(&A, D);
  return GT31CB_Init_Ex(hMem, &p->pGauss[levels - 1], fmt, &A, bw, bh, W, H);
}

SP_EXPORT void GT31PB_Release(MHandle hMem, GT31BlockPyramid *p) {
  if (p == nullptr || p->pGauss == nullptr) return;
  for (MLong i = 0; i + 1 < p->lLevels; ++i) {
    GT31CBlock &g = p->pGauss[i], &d = p->pDetail[i];
    if (!SameInnerOrigin(d, g)) GT31CB_Release(hMem, &d);
    d.pData = nullptr;
    GT31CB_Release(hMem, &g);
  }
  if (p->lLevels > 0) GT31CB_Release(hMem, &p->pGauss[p->lLevels - 1]);
  GT31PB_ReleaseFrame(hMem, p);
}

SP_EXPORT MLong GT31IPB_CreateFrame(MHandle hMem, GT31ImgBlockPyramid *p, MLong planes, MLong nl, MLong nc) {
  if (p->pPyramids != nullptr) return ZGT_OK;
  if (planes < 1) return ZGT_OK;
  auto *pp = static_cast<GT31BlockPyramid *>(GT31JMemAlloc(hMem, (MLong)sizeof(GT31BlockPyramid) * planes));
  if (pp == nullptr) return ZGT_ERR_NO_MEMORY;
  std::memset(pp, 0, sizeof(GT31BlockPyramid) * (size_t)planes);
  p->pPyramids = pp;
  p->lPlanes = planes;
  for (MLong i = 0; i < planes; ++i) {
    const MLong rc = GT31PB_CreateFrame(hMem, &pp[i], i == 0 ? nl : nc);
    if (rc != ZGT_OK) return rc;
  }
  return ZGT_OK;
}

SP_EXPORT MLong GT31IPB_Create(MHandle hMem, GT31ImgBlockPyramid *p, MDWord fmt, MLong W, MLong H, const MSIZE *block,
                               const MRECT *gm, const MRECT *dm, MLong nl, MLong nc, MLong share) {
  const MLong planes = nc >= 1 ? GT31_FMT_NIBBLE(fmt) : 1;
  MLong rc = GT31IPB_CreateFrame(hMem, p, planes, nl, nc);
  if (rc != ZGT_OK) return rc;
  const MDWord pf = fmt & 0xFFF0;
  rc = GT31PB_Create(hMem, &p->pPyramids[0], pf, W, H, block, gm, dm, nl, share);
  if (rc != ZGT_OK) return rc;
  // Chroma geometry by family: half width (0x20000000 and the other codes from there on), half
  // width and height (0x40000000), or full size.
  const MDWord fam = (MDWord)fmt & 0xE0000000u;
  const bool halfH = fam == 0x40000000u, halfW = fam >= 0x20000000u;
  MLong cw = W, ch = H;
  MSIZE cb{0, 0};
  MRECT ca = gm != nullptr ? *gm : MRECT{0, 0, 0, 0};
  if (block != nullptr) cb = *block;
  if (halfW) {
    cw = W / 2;
    cb.cx /= 2;
    ca.left /= 2;
    ca.right /= 2;
  }
  if (halfH) {
    ch = H / 2;
    cb.cy /= 2;
    ca.top /= 2;
    ca.bottom /= 2;
  }
  for (MLong i = 1; i < p->lPlanes; ++i) {
    rc = GT31PB_Create(hMem, &p->pPyramids[i], pf, cw, ch, block != nullptr ? &cb : nullptr, gm != nullptr ? &ca : nullptr,
                       dm, nc, share);
    if (rc != ZGT_OK) return rc;
  }
  return ZGT_OK;
}

SP_EXPORT void GT31IPB_ReleaseFrame(MHandle hMem, GT31ImgBlockPyramid *p) {
  if (p == nullptr || p->pPyramids == nullptr) return;
  for (MLong i = 0; i < p->lPlanes; ++i) GT31PB_ReleaseFrame(hMem, &p->pPyramids[i]);
  GT31JMemFree(hMem, p->pPyramids);
  p->pPyramids = nullptr;
  p->lPlanes = 0;
}

SP_EXPORT void GT31IPB_Release(MHandle hMem, GT31ImgBlockPyramid *p) {
  if (p == nullptr || p->pPyramids == nullptr) return;
  for (MLong i = 0; i < p->lPlanes; ++i) GT31PB_Release(hMem, &p->pPyramids[i]);
  GT31IPB_ReleaseFrame(hMem, p);
}

SP_EXPORT void GT31PB_SetPos(GT31BlockPyramid *p, MLong x, MLong y) {
  auto cut = [](GT31CBlock &b, MLong xi, MLong yi) {
    b.lX = xi;
    b.lY = yi;
    const MLong over = xi + (b.lWidth - b.lLeft - b.lRight) - b.lImgWidth;
    if (over > 0) b.lWidth -= over;
    const MLong overH = yi + (b.lHeight - b.lTop - b.lBottom) - b.lImgHeight;
    if (overH > 0) b.lHeight -= overH;
  };
  for (MLong i = 0; i < p->lLevels; ++i) {
    cut(p->pGauss[i], x >> i, y >> i);
    if (i + 1 < p->lLevels) cut(p->pDetail[i], x >> i, y >> i);
  }
}

SP_EXPORT void GT31PB_SetPosEx(GT31BlockPyramid *p, MLong x, MLong y, MLong bw, MLong bh, MLong W, MLong H) {
  MLong Wi = W, Hi = H;
  for (MLong i = 0; i < p->lLevels; ++i) {
    const MLong xi = x >> i, yi = y >> i, bwi = bw >> i, bhi = bh >> i;
    auto place = [&](GT31CBlock &b) {
      b.lX = xi;
      b.lY = yi;
      b.lImgWidth = Wi;
      b.lImgHeight = Hi;
      b.lWidth = b.lLeft + bwi + b.lRight - Max(0, xi + bwi - Wi);
      b.lHeight = b.lTop + bhi + b.lBottom - Max(0, yi + bhi - Hi);
    };
    place(p->pGauss[i]);
    if (i + 1 < p->lLevels) place(p->pDetail[i]);
    Wi = (Wi + 1) >> 1;
    Hi = (Hi + 1) >> 1;
  }
}

SP_EXPORT void GT31IPB_SetPos(GT31ImgBlockPyramid *p, MLong x, MLong y) {
  const MLong W0 = p->pPyramids[0].pGauss[0].lImgWidth, H0 = p->pPyramids[0].pGauss[0].lImgHeight;
  GT31PB_SetPos(&p->pPyramids[0], x, y);
  for (MLong i = 1; i < p->lPlanes; ++i) {
    GT31BlockPyramid &pp = p->pPyramids[i];
    if (pp.lLevels < 1) continue;
    const GT31CBlock &g = pp.pGauss[0];
    GT31PB_SetPos(&pp, g.lImgWidth == W0 / 2 ? x / 2 : x, g.lImgHeight == H0 / 2 ? y / 2 : y);
  }
}

SP_EXPORT MLong GT31IPB_SetPosEx(GT31ImgBlockPyramid *p, MLong x, MLong y, MLong bw, MLong bh, MLong W, MLong H) {
  const MLong W0 = p->pPyramids[0].pGauss[0].lImgWidth, H0 = p->pPyramids[0].pGauss[0].lImgHeight;
  for (MLong i = 0; i < p->lPlanes; ++i) {
    GT31BlockPyramid &pp = p->pPyramids[i];
    if (pp.lLevels < 1) continue;
    const MLong fx = Max(1, W0 / Max(1, pp.pGauss[0].lImgWidth)), fy = Max(1, H0 / Max(1, pp.pGauss[0].lImgHeight));
    GT31PB_SetPosEx(&pp, x / fx, y / fy, bw / fx, bh / fy, W / fx, H / fy);
  }
  return 1;
}

SP_EXPORT MLong GT31IPB_UpdateBlock(GT31ImgBlockPyramid *p, const GT31Image *src, MLong read) {
  GT31Image img = *src;
  GT31ImgChunky2Plannar(&img);
  const MDWord fmt = img.dwFormat;
  const bool planar = GT31_FMT_PLANAR(fmt) != 0;
  const MLong planes = p->lPlanes;
  const bool all = planes == GT31_FMT_NIBBLE(fmt);
  Window w[3] = {};
  for (MLong i = 0; i < planes && i < 3; ++i) w[i] = PlaneWindow(p->pPyramids[i].pGauss[0], read != 0);
  MByte *buf = img.pBuffer;
  const MLong ip = img.lPitch[0];
  const MDWord fam = GT31_FMT_FAMILY(fmt);
  const bool twoPlane = planar && (fam == 0x25000000u || fam == 0x41000000u || fam == 0x42000000u);
  if (planes > 3 || (!all && planes != 1)) return ZGT_ERR_FORMAT;
  // Packed layouts move every channel of the luminance window at once: its pairs (or groups of
  // eight) carry the chroma of the half-width chroma windows.
  auto packed = [&](void (*fn)(MByte *, MLong, MByte *, MLong, MByte *, MLong, MByte *, MLong, MLong, MLong, MLong),
                    MLong group, MLong bytesPerGroup) {
    const MLong n = Min(w[0].w, group * Min(w[1].w, w[2].w) / (group / 2)) / group * group;
    fn(buf + (ptrdiff_t)w[0].y * ip + (ptrdiff_t)w[0].x / group * bytesPerGroup, ip, w[0].blk, w[0].pitch, w[1].blk,
       w[1].pitch, w[2].blk, w[2].pitch, n, Min(w[0].h, Min(w[1].h, w[2].h)), read);
  };
  if (all && planes == 3 && !planar) {
    switch (fmt) {
      case GT31_FMT_YUV:
        GT31AccessChannel_YC1C2(buf + (ptrdiff_t)w[0].y * ip + 3 * w[0].x, ip, fmt, w[0].blk, w[0].pitch, w[1].blk,
                                w[1].pitch, w[2].blk, w[2].pitch, GT31_SAMPLE_U8, w[0].w, w[0].h, read);
        break;
      case GT31_FMT_YUYV: packed(GT31AccessChannel_YC1YC2, 2, 4); break;
      case GT31_FMT_UYVY: packed(GT31AccessChannel_C1YC2Y, 2, 4); break;
      case GT31_FMT_Y1VY0U: packed(GT31AccessChannel_Y1VY0U, 2, 4); break;
      case GT31_FMT_Y8U4V4: packed(GT31AccessChannel_Y8C44, 8, 16); break;
      default: return ZGT_ERR_FORMAT;
    }
  } else if (all && twoPlane && planes == 3) {
    GT31JImgMemCpy(read ? w[0].blk : img.ppPlane[0] + (ptrdiff_t)w[0].y * img.lPitch[0] + w[0].x,
                   read ? w[0].pitch : img.lPitch[0],
                   read ? img.ppPlane[0] + (ptrdiff_t)w[0].y * img.lPitch[0] + w[0].x : w[0].blk,
                   read ? img.lPitch[0] : w[0].pitch, w[0].w, w[0].h);
    GT31AccessChannel_C1C2(img.ppPlane[1] + (ptrdiff_t)w[1].y * img.lPitch[1] + 2 * w[1].x, img.lPitch[1], w[1].blk,
                           w[1].pitch, w[2].blk, w[2].pitch, Min(w[1].w, w[2].w), Min(w[1].h, w[2].h), read);
  } else if (planar && all) {
    for (MLong i = 0; i < planes; ++i) {
      MByte *pl = img.ppPlane[i] + (ptrdiff_t)w[i].y * img.lPitch[i] + w[i].x;
      if (read) GT31JImgMemCpy(w[i].blk, w[i].pitch, pl, img.lPitch[i], w[i].w, w[i].h);
      else GT31JImgMemCpy(pl, img.lPitch[i], w[i].blk, w[i].pitch, w[i].w, w[i].h);
    }
  } else {
    // The luminance alone.
    MByte *row = buf + (ptrdiff_t)w[0].y * ip;
    const Window &y = w[0];
    if (planar) {
      MByte *pl = img.ppPlane[0] + (ptrdiff_t)y.y * img.lPitch[0] + y.x;
      if (read) GT31JImgMemCpy(y.blk, y.pitch, pl, img.lPitch[0], y.w, y.h);
      else GT31JImgMemCpy(pl, img.lPitch[0], y.blk, y.pitch, y.w, y.h);
    } else {
      switch (fmt) {
        case GT31_FMT_YUV: GT31AccessChannel(row + 3 * y.x, ip, y.blk, y.pitch, y.w, y.h, 3, 0, 16, read); break;
        case GT31_FMT_YUYV: GT31AccessChannel(row + 2 * y.x, ip, y.blk, y.pitch, y.w, y.h, 2, 0, 16, read); break;
        case GT31_FMT_UYVY: GT31AccessChannel(row + 2 * y.x, ip, y.blk, y.pitch, y.w, y.h, 2, 1, 16, read); break;
        case GT31_FMT_Y8U4V4: GT31AccessLuminChannel_Y8C44(row + 2 * y.x, ip, y.blk, y.pitch, y.w, y.h, read); break;
        case GT31_FMT_YYUV: GT31AccessLuminChannel_Y2C11(row + 2 * y.x, ip, y.blk, y.pitch, y.w, y.h, read); break;
        case GT31_FMT_Y1VY0U: GT31AccessLuminChannel_Y1VY0U(row + 2 * y.x, ip, y.blk, y.pitch, y.w, y.h, read); break;
        case GT31_FMT_RGB: GT31AccessLuminChannel_RGB888(row + 3 * y.x, ip, y.blk, y.pitch, y.w, y.h, read); break;
        case GT31_FMT_BGR: GT31AccessLuminChannel_BGR888(row + 3 * y.x, ip, y.blk, y.pitch, y.w, y.h, read); break;
        case GT31_FMT_RGB565: GT31AccessLuminChannel_RGB565(row + 2 * y.x, ip, y.blk, y.pitch, y.w, y.h, read); break;
        default: return ZGT_ERR_FORMAT;
      }
    }
  }
  if (read)
    for (MLong i = 0; i < planes; ++i) GT31CB_AutoMirrorFill(&p->pPyramids[i].pGauss[0], 0, 0);
  return ZGT_OK;
}

}  // extern "C"

namespace {

// The analysis of one plane's pyramid; with gains, detail level i ends up times gains[i] (rounded
// and clamped as GT31ImgMulti does it over the whole record), in the analysis's own pass where the
// level's detail shares the level's buffer, the gain fits 16 bits and the analysed span is all of
// the record inside the image (the mirror fill then copies scaled samples to the rest); else the
// product follows the fill.
MLong Analysis(MHandle hMem, GT31BlockPyramid *p, GT31BlockEx *save, const MLong *gains) {
  auto keep = [&](MLong i) {
    if (save == nullptr || save[i].pData == nullptr) return;
    // The inner parts with the borders both have in common.
    const GT31CBlock &g = p->pGauss[i];
    GT31BlockEx &s = save[i];
    const MLong l = Min(g.lLeft, s.lLeft), t = Min(g.lTop, s.lTop);
    const MLong w = Min(g.lWidth - g.lLeft + l, s.lWidth - s.lLeft + l);
    const MLong h = Min(g.lHeight - g.lTop + t, s.lHeight - s.lTop + t);
    GT31JImgMemCpy(s.pData + (s.lLeft - l) + (ptrdiff_t)(s.lTop - t) * s.lPitch, s.lPitch,
                   g.pData + (g.lLeft - l) + (ptrdiff_t)(g.lTop - t) * g.lPitch, g.lPitch, w, h);
  };
  keep(0);
  for (MLong i = 0; i + 1 < p->lLevels; ++i) {
    GT31CBlock &g = p->pGauss[i], &g1 = p->pGauss[i + 1], &d = p->pDetail[i];
    const MDWord fmt = g.dwFormat & 0xFFF0;
    // Reduce level i into level i + 1 over the part of level i + 1 that lies in its image.
    const MLong o = OriginX(g) >> 1, q = OriginY(g) >> 1;
    MLong x0 = Max(0, Max(0, OriginX(g1)) - o), x1 = Min(OriginX(g1) + g1.lWidth, g1.lImgWidth) - o;
    MLong y0 = Max(0, Max(0, OriginY(g1)) - q), y1 = Min(OriginY(g1) + g1.lHeight, g1.lImgHeight) - q;
    if (g.lWidth < 2 * x1) x1 = (g.lWidth + 1) / 2;
    if (g.lHeight < 2 * y1) y1 = (g.lHeight + 1) / 2;
    const MLong rc = GT31ReduceBlock(hMem, g.pData, g.lPitch, g.lWidth, g.lHeight, x0, x1, y0, y1, Shifted(g1, o, q),
                                     g1.lPitch, fmt);
    if (rc != ZGT_OK) return rc;
    GT31CB_AutoMirrorFill(&g1, 0, 0);
    keep(i + 1);
    // The detail band: the level minus its prediction from the coarser level.
    const Span s = DetailSpan(d, g1);
    const MLong gain = gains != nullptr ? gains[i] : 256;
    const MLong dx = OriginX(d), dy = OriginY(d);
    const bool whole = s.x0 == Max(dx, 0) && s.y0 == Max(dy, 0) && s.x1 == Min(dx + d.lWidth, d.lImgWidth) &&
                       s.y1 == Min(dy + d.lHeight, d.lImgHeight);
    // A gain of 256 leaves every sample as it is.
    const bool fused = gain != 256 && gain >= -32768 && gain <= 32767 && whole && SameSamples(d, g);
    bool scaled = gain == 256;
    if (!s.Empty()) {
      const MLong ox = 2 * OriginX(g1), oy = 2 * OriginY(g1);
      const MLong a0 = s.x0 - ox, a1 = s.x1 - ox, b0 = s.y0 - oy, b1 = s.y1 - oy;
      if (fused) {
        const MLong rc = GT31AnalysisBlockGain(hMem, Shifted(d, ox, oy), d.lPitch, a0, a1, b0, b1, g1.pData,
                                               g1.lPitch, g1.lWidth, g1.lHeight, fmt, gain);
        if (rc != ZGT_OK) return rc;
        scaled = true;
      } else if (SameSamples(d, g)) {
        GT31AnalysisBlock(hMem, Shifted(d, ox, oy), d.lPitch, a0, a1, b0, b1, g1.pData, g1.lPitch, g1.lWidth,
                          g1.lHeight, fmt);
      } else {
        MByte *dd = Shifted(d, ox, oy);
        GT31ExpandBlock(dd, d.lPitch, a0, a1, b0, b1, g1.pData, g1.lPitch, g1.lWidth, g1.lHeight, fmt);
        MByte *dr = dd + a0 + (ptrdiff_t)b0 * d.lPitch;
        const MByte *gr = Shifted(g, ox, oy) + a0 + (ptrdiff_t)b0 * g.lPitch;
        GT31ImgSubtract(gr, g.lPitch, fmt, dr, d.lPitch, fmt, dr, d.lPitch, fmt | 0x100, a1 - a0, b1 - b0);
      }
    }
    GT31CB_AutoMirrorFill(&d, 0, 0);
    if (!scaled) {
      const MLong rc = GT31ImgMulti(d.pData, d.lPitch, GT31_SAMPLE_I8, d.pData, d.lPitch, GT31_SAMPLE_I8, d.lWidth,
                                    d.lHeight, gain);
      if (rc != ZGT_OK) return rc;
    }
  }
  return ZGT_OK;
}

}  // namespace

extern "C" {

SP_EXPORT MLong GT31PB_Analysis(MHandle hMem, GT31BlockPyramid *p, GT31BlockEx *save) {
  return Analysis(hMem, p, save, nullptr);
}

SP_EXPORT MLong GT31IPB_Analysis(MHandle hMem, GT31ImgBlockPyramid *p) {
  for (MLong i = 0; i < p->lPlanes; ++i) {
    const MLong rc = GT31PB_Analysis(hMem, &p->pPyramids[i], nullptr);
    if (rc != ZGT_OK) return rc;
  }
  return ZGT_OK;
}

SP_EXPORT MLong GT31IPB_AnalysisScaled(MHandle hMem, GT31ImgBlockPyramid *p, const MLong *lumaGains,
                                       const MLong *chromaGains) {
  for (MLong i = 0; i < p->lPlanes; ++i) {
    const MLong rc = Analysis(hMem, &p->pPyramids[i], nullptr, i == 0 ? lumaGains : chromaGains);
    if (rc != ZGT_OK) return rc;
  }
  return ZGT_OK;
}

SP_EXPORT MLong GT31PB_Synthesis(MHandle hMem, GT31BlockPyramid *p) {
  for (MLong i = p->lLevels - 2; i >= 0; --i) {
    const MLong rc = SynthesisEx(hMem, &p->pGauss[i], p->pDetail[i], p->pGauss[i + 1]);
    if (rc != ZGT_OK) return rc;
  }
  return ZGT_OK;
}

SP_EXPORT MLong GT31CB_Synthesis(MHandle hMem, GT31CBlock *target, const GT31CBlock *detail, const GT31CBlock *coarse) {
  // A record with the detail's geometry over the target's buffer.
  GT31CBlock rec = *detail;
  rec.dwFormat = target->dwFormat;
  rec.lPitch = target->lPitch;
  rec.pData = Shifted(*target, OriginX(*detail), OriginY(*detail));
  return SynthesisEx(hMem, &rec, *detail, *coarse);
}

SP_EXPORT MLong GT31CB_Reduce(MHandle hMem, const GT31CBlock *src, GT31CBlock *dst) {
  const MRECT sr{OriginX(*src), OriginY(*src), OriginX(*src) + src->lWidth, OriginY(*src) + src->lHeight};
  const MRECT dr{OriginX(*dst), OriginY(*dst), OriginX(*dst) + dst->lWidth, OriginY(*dst) + dst->lHeight};
  MRECT r{Max(dr.left, Max(0, (sr.left + 1) >> 1)), Max(dr.top, Max(0, (sr.top + 1) >> 1)),
          Min(dr.right, dst->lImgWidth), Min(dr.bottom, dst->lImgHeight)};
  if (r.left >= r.right || r.top >= r.bottom) return ZGT_OK;
  return GT31ReduceRect(hMem, src->pData, &sr, src->lPitch, &r, dst->pData, &dr, dst->lPitch, dst->dwFormat & 0xFFF0);
}

SP_EXPORT MLong GT31CB_Expand(MHandle, const GT31CBlock *src, GT31CBlock *dst) {
  const MRECT sr{OriginX(*src), OriginY(*src), OriginX(*src) + src->lWidth, OriginY(*src) + src->lHeight};
  const MRECT dr{OriginX(*dst), OriginY(*dst), OriginX(*dst) + dst->lWidth, OriginY(*dst) + dst->lHeight};
  const MRECT r{Max(dr.left, 2 * sr.left), Max(dr.top, 2 * sr.top), Min(dr.right, 2 * sr.right),
                Min(dr.bottom, 2 * sr.bottom)};
  return GT31ExpandRect(dst->pData, &dr, dst->lPitch, &r, src->pData, &sr, src->lPitch, dst->dwFormat & 0xFFF0);
}

}  // extern "C"
