/* Clone data and sampling: one channel of an image moved into the smart clone's 8-bit working block
 * and back (chroma of subsampled layouts handled at full resolution), the mask template turned
 * into a mask, the template pasted into the block, and the coarse-to-fine solve of one component:
 * a solve on a point-sampled coarse grid, its correction interpolated over the cells that lie
 * wholly inside the mask, and a full-resolution solve of what remains. */
#include "gt31_clone.h"

namespace {

/* Where one channel of an image lives: sample of pixel (x, y) at
 * base[(y / gy) * pitch + offset + (x / gx) * step]; the luminance of Y1VY0U instead takes byte
 * 4(x/2) + 2 for even x and 4(x/2) for odd x. */
struct Channel {
  MByte *base;
  MLong pitch;
  MLong step;
  MLong offset;
  MLong gx;
  MLong gy;
  bool y1vy0u;
};

/* The 3-byte layouts (Y U V, B G R, R G B and their kin): channel ch is byte ch of each pixel. */
bool Interleaved3(MDWord f) { return !GT31_FMT_PLANAR(f) && GT31_FMT_FAMILY(f) == 0 && GT31_FMT_NIBBLE(f) == 3; }

/* Fills c for channel ch of img (a private copy, completed to planar form). false: the format or
 * channel is not served. */
bool Locate(GT31Image *img, MLong ch, Channel *c) {
  MDWord f = img->dwFormat;
  *c = {nullptr, img->lPitch[0], 1, 0, 1, 1, false};
  if (ch < 0 || ch > 2) return false;
  if (GT31_FMT_PLANAR(f)) GT31ImgChunky2Plannar(img);
  MLong pitches[3] = {img->lPitch[0], img->lPitch[1], img->lPitch[2]};
  switch (f) {
    case GT31_FMT_GRAY:
      if (ch != 0) return false;
      c->base = img->ppPlane[0];
      return true;
    case GT31_FMT_YUV444P:
    case GT31_FMT_YUV422P:
    case GT31_FMT_YUV420P:
      c->base = img->ppPlane[ch];
      c->pitch = pitches[ch];
      if (ch > 0 && f != GT31_FMT_YUV444P) c->gx = 2;
      if (ch > 0 && f == GT31_FMT_YUV420P) c->gy = 2;
      return true;
    case GT31_FMT_YUV422LP:
    case GT31_FMT_YUV420LP:
      if (ch == 0) {
        c->base = img->ppPlane[0];
        return true;
      }
      c->base = img->ppPlane[1];
      c->pitch = pitches[1];
      c->step = 2;
      c->offset = ch - 1;
      c->gx = 2;
      c->gy = f == GT31_FMT_YUV420LP ? 2 : 1;
      return true;
    case GT31_FMT_YUYV:
    case GT31_FMT_UYVY:
    case GT31_FMT_Y1VY0U: {
      bool uyvy = f == GT31_FMT_UYVY;
      c->base = img->pBuffer;
      if (ch == 0) {
        c->step = 2;
        c->offset = uyvy ? 1 : 0;
        c->y1vy0u = f == GT31_FMT_Y1VY0U;
        return true;
      }
      c->step = 4;
      c->gx = 2;
      if (f == GT31_FMT_Y1VY0U) c->offset = ch == 1 ? 3 : 1;
      else c->offset = uyvy ? 2 * ch - 2 : 2 * ch - 1;
      return true;
    }
    default:
      if (!Interleaved3(f)) return false;
      c->base = img->pBuffer;
      c->step = 3;
      c->offset = ch;
      return true;
  }
}

inline MByte *SampleAt(const Channel &c, MLong x, MLong y) {
  MByte *row = c.base + (y / c.gy) * c.pitch;
  if (c.y1vy0u) return row + 4 * (x / 2) + ((x & 1) ? 0 : 2);
  return row + c.offset + (x / c.gx) * c.step;
}

/* Chroma shared by a pixel pair or a 2 x 2 cell: the sample repeated over its group on reading; on
 * writing, the group's first (top-left) pixel gives the sample. */
void AccessGrouped(const Channel &c, MByte *blk, MLong bp, MLong w, MLong h, MLong dir) {
  for (MLong y = 0; y < h; ++y) {
    if (!dir && y % c.gy != 0) continue;
    for (MLong x = 0; x < w; ++x) {
      if (dir) blk[y * bp + x] = *SampleAt(c, x, y);
      else if (x % c.gx == 0) *SampleAt(c, x, y) = blk[y * bp + x];
    }
  }
}

/* Luminance of Y1VY0U: pixel 2i at byte 4i + 2, pixel 2i + 1 at byte 4i. */
void AccessChannel_Y_Y1VY0U(const Channel &c, MByte *blk, MLong bp, MLong w, MLong h, MLong dir) {
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MByte *p = SampleAt(c, x, y);
      if (dir) blk[y * bp + x] = *p;
      else *p = blk[y * bp + x];
    }
}

MLong TransferChannel(const GT31Image *image, const GT31Block *block, MLong ch, MLong dir) {
  GT31Image img = *image;
  Channel c;
  if (!Locate(&img, ch, &c)) return ZGT_ERR_FORMAT;
  if (img.lWidth != block->lWidth || img.lHeight != block->lHeight) return ZGT_ERR_SIZE;
  if ((img.dwFormat & 0xFFF0u) != (block->dwFormat & 0xFFF0u)) return ZGT_ERR_SAMPLE;
  MLong w = img.lWidth, h = img.lHeight;
  if (c.y1vy0u) {
    AccessChannel_Y_Y1VY0U(c, block->pData, block->lPitch, w, h, dir);
  } else if (c.gx == 1) {
    return GT31AccessChannel(c.base, c.pitch, block->pData, block->lPitch, w, h, c.step, c.offset, 16, dir);
  } else {
    AccessGrouped(c, block->pData, block->lPitch, w, h, dir);
  }
  return 0;
}

inline MByte &Px(const GT31Block *b, MLong x, MLong y) { return b->pData[y * b->lPitch + x]; }
inline MByte &Px(const GT31Mask *m, MLong x, MLong y) { return m->pData[y * m->lPitch + x]; }

/* The part of a block placed with its inner box (w x h) at (px, py) that lies inside the target.
 * false when that part is too thin to hold anything beyond the margins: such a block is neither
 * loaded nor written back. */
struct Area {
  MLong x0, y0, x1, y1; /* target coordinates, right and bottom exclusive */
  MLong ex, ey;
};

bool BlockArea(const GT31Image *target, MLong px, MLong py, MLong w, MLong h, Area *a) {
  MRECT m;
  GT31BlkExt(&m, target->dwFormat);
  a->ex = m.left;
  a->ey = m.top;
  a->x0 = px - a->ex > 0 ? px - a->ex : 0;
  a->y0 = py - a->ey > 0 ? py - a->ey : 0;
  a->x1 = px + w + a->ex < target->lWidth ? px + w + a->ex : target->lWidth;
  a->y1 = py + h + a->ey < target->lHeight ? py + h + a->ey : target->lHeight;
  return a->x1 - a->x0 - 2 * a->ex > 0 && a->y1 - a->y0 - 2 * a->ey > 0;
}

GT31Image SubImage(const GT31Image *img, MLong x, MLong y, MLong w, MLong h) {
  GT31Image v = *img;
  GT31ImgOffset(&v, x, y);
  v.lWidth = w;
  v.lHeight = h;
  return v;
}

}  // namespace

void GT31BlkExt(MRECT *margins, MDWord format) {
  MLong ex = GT31_FMT_CHROMA(format) != 0 ? 2 : 1;
  MLong ey = GT31_FMT_CHROMA(format) == 2 ? 2 : 1;
  *margins = {ex, ey, ex, ey};
}

MLong GT31ImgLoadChannel(const GT31Image *image, GT31Block *block, MLong ch) {
  return TransferChannel(image, block, ch, 1);
}

MLong GT31ImgSaveChannel(GT31Image *image, const GT31Block *block, MLong ch) {
  return TransferChannel(image, block, ch, 0);
}

MLong GT31SetMskClone(const GT31Image *maskTemplate, GT31Mask *mask) {
  GT31Image t = *maskTemplate;
  MDWord f = t.dwFormat;
  if (GT31_FMT_PLANAR(f)) {
    GT31ImgChunky2Plannar(&t);
    GT31JImgMemCpy(mask->pData, mask->lPitch, t.ppPlane[0], t.lPitch[0], mask->lWidth, mask->lHeight);
  } else if (GT31_FMT_NIBBLE(f) == 1) {
    GT31JImgMemCpy(mask->pData, mask->lPitch, t.pBuffer, t.lPitch[0], mask->lWidth, mask->lHeight);
  } else if (Interleaved3(f)) {
    GT31Block b = {mask->pData, 16, mask->lWidth, mask->lHeight, mask->lPitch};
    t.lWidth = mask->lWidth;
    t.lHeight = mask->lHeight;
    MLong r = GT31ImgLoadChannel(&t, &b, 0);
    if (r != 0) return r;
  } else {
    return ZGT_ERR_FORMAT;
  }
  mask->rect = {0, 0, mask->lWidth, mask->lHeight};
  return 0;
}

MLong GT31SetInitBlk(const GT31Image *target, MLong px, MLong py, const GT31Image *templ, const GT31Mask *component,
                     GT31Block *block, GT31Block *unsolved, MLong ch) {
  MLong w = component->lWidth, h = component->lHeight;
  Area a;
  if (!BlockArea(target, px, py, w, h, &a)) return 0;
  MLong bx0 = a.x0 - (px - a.ex), by0 = a.y0 - (py - a.ey);  // the loaded part inside the block
  MLong bw = a.x1 - a.x0, bh = a.y1 - a.y0;
  GT31Image view = SubImage(target, a.x0, a.y0, bw, bh);
  GT31Block part = GT31SubBlock(block, bx0, by0, bw, bh);
  MLong r = GT31ImgLoadChannel(&view, &part, ch);
  if (r != 0) return r;
  // Block pixels beyond the target are never written back; they hold the template where the part
  // lies (so that the part's differences stay the template's) and elsewhere repeat the nearest
  // loaded pixel (sound boundary values for a part at the picture's edge).
  for (MLong y = 0; y < block->lHeight; ++y) {
    MLong sy = y < by0 ? by0 : (y >= by0 + bh ? by0 + bh - 1 : y);
    for (MLong x = 0; x < block->lWidth; ++x) {
      MLong sx = x < bx0 ? bx0 : (x >= bx0 + bw ? bx0 + bw - 1 : x);
      if (sx != x || sy != y) Px(block, x, y) = Px(block, sx, sy);
    }
  }
  if (unsolved != nullptr)
    GT31JImgMemCpy(unsolved->pData, unsolved->lPitch, block->pData, block->lPitch, block->lWidth, block->lHeight);
  GT31Image t = *templ;
  Channel c;
  if (!Locate(&t, ch, &c)) return ZGT_ERR_FORMAT;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      if (Px(component, x, y) > 64) Px(block, a.ex + x, a.ey + y) = *SampleAt(c, x, y);
  return 0;
}

MLong GT31SetBlk2Img(GT31Image *target, MLong px, MLong py, const GT31Block *block, MLong ch) {
  MRECT m;
  GT31BlkExt(&m, target->dwFormat);
  MLong w = block->lWidth - 2 * m.left, h = block->lHeight - 2 * m.top;
  Area a;
  if (!BlockArea(target, px, py, w, h, &a)) return 0;
  MLong x0 = px > 0 ? px : 0, y0 = py > 0 ? py : 0;
  MLong x1 = px + w < target->lWidth ? px + w : target->lWidth;
  MLong y1 = py + h < target->lHeight ? py + h : target->lHeight;
  if (x1 <= x0 || y1 <= y0) return 0;
  GT31Image view = SubImage(target, x0, y0, x1 - x0, y1 - y0);
  GT31Block part = GT31SubBlock(block, a.ex + x0 - px, a.ey + y0 - py, x1 - x0, y1 - y0);
  return GT31ImgSaveChannel(&view, &part, ch);
}

void GT31MskDownSample(const GT31Mask *mask, GT31Mask *coarse) {
  MLong sx = mask->lWidth / coarse->lWidth, sy = mask->lHeight / coarse->lHeight;
  for (MLong j = 0; j < coarse->lHeight; ++j)
    for (MLong i = 0; i < coarse->lWidth; ++i) Px(coarse, i, j) = Px(mask, i * sx, j * sy);
  coarse->rect = {0, 0, coarse->lWidth, coarse->lHeight};
}

void GT31SetUpsampleBoundary(const GT31Mask *mask, GT31Mask *refine, GT31Mask *cells) {
  GT31MaskCpy(mask, refine);
  GT31MaskSet(cells, 0);
  cells->rect = {0, 0, cells->lWidth, cells->lHeight};
  MLong W = mask->lWidth, H = mask->lHeight;
  MLong sx = W / cells->lWidth, sy = H / cells->lHeight;
  for (MLong cj = 0; cj < cells->lHeight && cj * sy < H - sy; ++cj)
    for (MLong ci = 0; ci < cells->lWidth && ci * sx < W - sx; ++ci) {
      bool inside = true;
      for (MLong y = cj * sy; inside && y <= cj * sy + sy; ++y)
        for (MLong x = ci * sx; x <= ci * sx + sx; ++x)
          if (!GT31_CLONE_INSIDE(Px(mask, x, y))) {
            inside = false;
            break;
          }
      if (!inside) continue;
      for (MLong y = cj * sy; y < cj * sy + sy; ++y)
        for (MLong x = ci * sx; x < ci * sx + sx; ++x) Px(refine, x, y) = 0;
      Px(cells, ci, cj) = 128;
    }
}

void GT31BlkDownSample(const GT31Block *view, GT31Block *coarse) {
  MLong cw = coarse->lWidth - 2, ch = coarse->lHeight - 2;
  MLong vw = view->lWidth, vh = view->lHeight;
  MLong sx = (vw - 2) / cw, sy = (vh - 2) / ch;
  for (MLong j = 0; j < ch; ++j)
    for (MLong i = 0; i < cw; ++i) Px(coarse, 1 + i, 1 + j) = Px(view, 1 + i * sx, 1 + j * sy);
  for (MLong i = 0; i < cw; ++i) {
    Px(coarse, 1 + i, 0) = Px(view, 1 + i * sx, 0);
    Px(coarse, 1 + i, ch + 1) = Px(view, 1 + i * sx, vh - 1);
  }
  for (MLong j = 0; j < ch; ++j) {
    Px(coarse, 0, 1 + j) = Px(view, 0, 1 + j * sy);
    Px(coarse, cw + 1, 1 + j) = Px(view, vw - 1, 1 + j * sy);
  }
  Px(coarse, 0, 0) = Px(view, 0, 0);
  Px(coarse, cw + 1, 0) = Px(view, vw - 1, 0);
  Px(coarse, 0, ch + 1) = Px(view, 0, vh - 1);
  Px(coarse, cw + 1, ch + 1) = Px(view, vw - 1, vh - 1);
}

void GT31UpSampleInMask(const GT31Block *coarse, const GT31Block *view, const GT31Mask *cells, GT31Block *out) {
  MLong sx = (view->lWidth - 2) / (coarse->lWidth - 2), sy = (view->lHeight - 2) / (coarse->lHeight - 2);
  MLong ni = (view->lWidth - 3) / sx, nj = (view->lHeight - 3) / sy;
  MLong area = sx * sy;
  MLong k = (area / 2 + (1 << 20)) / area;
  for (MLong j = 0; j < nj; ++j)
    for (MLong i = 0; i < ni; ++i) {
      if (i >= cells->lWidth || j >= cells->lHeight || !GT31_CLONE_INSIDE(Px(cells, i, j))) continue;
      auto diff = [&](MLong a, MLong b) -> MLong {
        return static_cast<MLong>(Px(coarse, 1 + a, 1 + b)) - Px(view, 1 + a * sx, 1 + b * sy);
      };
      MLong d00 = diff(i, j), d10 = diff(i + 1, j), d01 = diff(i, j + 1), d11 = diff(i + 1, j + 1);
      for (MLong b = 0; b < sy; ++b)
        for (MLong a = 0; a < sx; ++a) {
          MLong v = d00 * sx * sy + b * (d01 - d00) * sx + a * ((d10 - d00) * sy + b * (d11 - d10 - d01 + d00));
          MLong inc = static_cast<MLong>((static_cast<MInt64>(k) * v) >> 20);
          MLong s = Px(view, 1 + i * sx + a, 1 + j * sy + b) + inc;
          Px(out, 1 + i * sx + a, 1 + j * sy + b) = static_cast<MByte>(s < 0 ? 0 : (s > 255 ? 255 : s));
        }
    }
}

MLong GT31CreateSampleCloneMsk(MHandle mem, GT31SampleCloneMsk *rec, const GT31Mask *mask, MLong fx, MLong fy) {
  GT31JMemSet(rec, 0, sizeof *rec);
  rec->lFx = fx;
  rec->lFy = fy;
  rec->pMask = mask;
  if (fx <= 1 && fy <= 1) {
    rec->coarse = *mask;
    return GT31CreateCGThomasMsk(mem, &rec->coarseSolver, mask);
  }
  MLong cw = mask->lWidth / (fx > 1 ? fx : 1), ch = mask->lHeight / (fy > 1 ? fy : 1);
  if (cw < 1 || ch < 1) return ZGT_ERR_CLONE_EMPTY;
  if (GT31MaskCreate(mem, &rec->coarse, cw, ch) != 0 ||
      GT31MaskCreate(mem, &rec->refine, mask->lWidth, mask->lHeight) != 0 ||
      GT31MaskCreate(mem, &rec->cells, cw, ch) != 0)
    return ZGT_ERR_NO_MEMORY;
  GT31MskDownSample(mask, &rec->coarse);
  GT31SetUpsampleBoundary(mask, &rec->refine, &rec->cells);
  MLong r = GT31CreateCGThomasMsk(mem, &rec->refineSolver, &rec->refine);
  if (r != 0) return r;
  return GT31CreateCGThomasMsk(mem, &rec->coarseSolver, &rec->coarse);
}

void GT31ReleaseSampleCloneMsk(MHandle mem, GT31SampleCloneMsk *rec) {
  GT31ReleaseCGThomasMsk(mem, &rec->coarseSolver);
  if (rec->lFx > 1 || rec->lFy > 1) {
    GT31MaskRelease(mem, &rec->coarse);
    GT31ReleaseCGThomasMsk(mem, &rec->refineSolver);
    GT31MaskRelease(mem, &rec->refine);
    GT31MaskRelease(mem, &rec->cells);
  }
  GT31JMemSet(rec, 0, sizeof *rec);
}

MLong GT31SampleClone_I(MHandle mem, const GT31Block *view, GT31Block *out, const GT31SampleCloneMsk *rec,
                        MLong passes) {
  if (rec->lFx <= 1 && rec->lFy <= 1) return GT31CGUsingThomas_I(mem, view, &rec->coarseSolver, passes, out);
  GT31Block coarse = {nullptr, 16, 0, 0, 0};
  if (GT31B_Create(mem, &coarse, 16, rec->coarse.lWidth + 2, rec->coarse.lHeight + 2) != 0) return ZGT_ERR_NO_MEMORY;
  GT31BlkDownSample(view, &coarse);
  MLong r = GT31CGUsingThomas_I(mem, &coarse, &rec->coarseSolver, passes, &coarse);
  if (r == 0) {
    GT31UpSampleInMask(&coarse, view, &rec->cells, out);
    r = GT31CGUsingThomas_I(mem, out, &rec->refineSolver, rec->lFx + rec->lFy, out);
  }
  GT31B_Release(mem, &coarse);
  return r;
}

MLong GT31SampleClone(MHandle mem, const GT31Block *view, GT31Block *out, const GT31Mask *mask, MLong fx, MLong fy,
                      MLong passes) {
  GT31SampleCloneMsk rec;
  MLong r = GT31CreateSampleCloneMsk(mem, &rec, mask, fx, fy);
  if (r == 0) r = GT31SampleClone_I(mem, view, out, &rec, passes);
  GT31ReleaseSampleCloneMsk(mem, &rec);
  return r;
}
