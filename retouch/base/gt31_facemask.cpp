// Face-level mask operations of the retouch toolkit: the skin mask of every face through the skin
// extraction on an image reduced by integer factors, the reduction itself, mask smoothing, the
// visited flag, connected regions and the regions around the face centre.
#include <cstring>

#include "ase_base.h"
#include "gt31_base.h"
#include "gt31_boxsum.h"
#include "gt31_internal.h"

using namespace gt31;

namespace {

// Per-pixel Y, U, V of the layouts the box reduction reads.
struct Yuv3 {
  MLong y, u, v;
};

template <int kY0, int kU, int kY1, int kV>
struct Packed {
  static Yuv3 At(const GT31Image &im, MLong x, MLong y) {
    const MByte *p = im.pBuffer + (ptrdiff_t)y * im.lPitch[0] + 4 * (x >> 1);
    return Yuv3{p[(x & 1) ? kY1 : kY0], p[kU], p[kV]};
  }
};

// Planar and two-plane layouts after planar completion.
struct Planes {
  static Yuv3 At(const GT31Image &im, MLong x, MLong y) {
    const MLong Y = im.ppPlane[0][(ptrdiff_t)y * im.lPitch[0] + x];
    switch (im.dwFormat) {
      case GT31_FMT_YUV422P:
        return Yuv3{Y, im.ppPlane[1][(ptrdiff_t)y * im.lPitch[1] + x / 2], im.ppPlane[2][(ptrdiff_t)y * im.lPitch[2] + x / 2]};
      case GT31_FMT_YUV420P:
        return Yuv3{Y, im.ppPlane[1][(ptrdiff_t)(y / 2) * im.lPitch[1] + x / 2],
                    im.ppPlane[2][(ptrdiff_t)(y / 2) * im.lPitch[2] + x / 2]};
      case GT31_FMT_YUV422LP: {
        const MByte *c = im.ppPlane[1] + (ptrdiff_t)y * im.lPitch[1] + 2 * (x / 2);
        return Yuv3{Y, c[0], c[1]};
      }
      case GT31_FMT_YUV420LP:
      case GT31_FMT_YUV420VU: {
        const MByte *c = im.ppPlane[1] + (ptrdiff_t)(y / 2) * im.lPitch[1] + 2 * (x / 2);
        return im.dwFormat == GT31_FMT_YUV420LP ? Yuv3{Y, c[0], c[1]} : Yuv3{Y, c[1], c[0]};
      }
      default: return Yuv3{Y, 128, 128};
    }
  }
};

// Box means over the fx x fy source block of each output pixel. Chroma is summed per pixel, so a
// chroma sample shared by k pixels counts k times: the mean of the samples that cover the block.
// Output pixels of the rectangle a (within the output) only.
template <typename Layout>
void BoxToYuv(const GT31Image &s, GT31Image &d, MLong fx, MLong fy, const MRECT &a) {
  const MLong area = fx * fy;
  for (MLong oy = a.top; oy < a.bottom; ++oy) {
    MByte *out = d.pBuffer + (ptrdiff_t)oy * d.lPitch[0];
    for (MLong ox = a.left; ox < a.right; ++ox) {
      MLong sy = 0, su = 0, sv = 0;
      for (MLong y = oy * fy; y < (oy + 1) * fy; ++y) {
        for (MLong x = ox * fx; x < (ox + 1) * fx; ++x) {
          const Yuv3 p = Layout::At(s, x, y);
          sy += p.y;
          su += p.u;
          sv += p.v;
        }
      }
      out[3 * ox] = (MByte)(sy / area);
      out[3 * ox + 1] = (MByte)(su / area);
      out[3 * ox + 2] = (MByte)(sv / area);
    }
  }
}

// Box means of a packed 4:2:2 source (kY0, kU, kY1, kV: the bytes of a pair) into YUV, the same
// sums as BoxToYuv: per band of fy rows the byte columns are summed once (the column-sum kernel,
// a chunk of pixel pairs at a time), then each box adds its fx columns, a chroma column once per
// pixel of the box. Within a chunk a box's part is taken a whole pair at a time (both luminance
// columns, each chroma column twice), with a lone pixel at either end where the part starts on a
// pair's second pixel or ends on a first one. Output pixels of the rectangle a only, each written
// shift columns further on; the chunks of its columns start on the pair of its first source pixel.
template <int kY0, int kU, int kY1, int kV>
void BoxPackedToYuv(const GT31Image &s, GT31Image &d, MLong fx, MLong fy, const MRECT &a, MLong shift) {
  constexpr MLong kChunkPixels = 1024;  // even: a chunk starts on a pair
  MDWord sums[2 * kChunkPixels];
  const GT31ColumnSumsFn columnSums = GT31ColumnSumsKernel();
  const MDWord area = (MDWord)(fx * fy);
  const MLong xBegin = a.left * fx, xEnd = a.right * fx;  // within the source's whole pairs (the caller's bound)
  for (MLong oy = a.top; oy < a.bottom; ++oy) {
    const MByte *band = s.pBuffer + (ptrdiff_t)(oy * fy) * s.lPitch[0];
    MByte *out = d.pBuffer + (ptrdiff_t)oy * d.lPitch[0] + 3 * shift;
    MLong ox = a.left, boxEnd = xBegin + fx;
    MDWord sy = 0, su = 0, sv = 0;
    for (MLong xa = xBegin & ~1; xa < xEnd; xa += kChunkPixels) {
      const MLong xb = Min(xEnd, xa + kChunkPixels);
      columnSums(band + 2 * xa, s.lPitch[0], fy, 2 * (((xb + 1) & ~1) - xa), sums);
      for (MLong x = Max(xa, xBegin); x < xb;) {
        const MLong q = Min(boxEnd, xb);  // this box's part of the chunk: pixels x .. q - 1
        const MDWord *c = sums + 4 * ((x - xa) >> 1);  // x's pair (xa is even)
        if (x & 1) {
          sy += c[kY1], su += c[kU], sv += c[kV];
          ++x, c += 4;
        }
        for (; x + 1 < q; x += 2, c += 4) sy += c[kY0] + c[kY1], su += 2 * c[kU], sv += 2 * c[kV];
        if (x < q) {
          sy += c[kY0], su += c[kU], sv += c[kV];
          ++x;
        }
        if (x == boxEnd) {
          out[3 * ox] = (MByte)(sy / area);
          out[3 * ox + 1] = (MByte)(su / area);
          out[3 * ox + 2] = (MByte)(sv / area);
          ++ox, boxEnd += fx, sy = su = sv = 0;
        }
      }
    }
  }
}

// YUYV to YUYV: luma box means per pixel, chroma means over the two pixels' blocks of each pair.
void BoxYuyv(const GT31Image &s, GT31Image &d, MLong fx, MLong fy, MLong ow, MLong oh) {
  const MLong area = fx * fy;
  for (MLong oy = 0; oy < oh; ++oy) {
    MByte *out = d.pBuffer + (ptrdiff_t)oy * d.lPitch[0];
    for (MLong ox = 0; ox + 1 < ow; ox += 2) {
      MLong sy[2] = {0, 0}, su = 0, sv = 0;
      for (int k = 0; k < 2; ++k) {
        for (MLong y = oy * fy; y < (oy + 1) * fy; ++y) {
          for (MLong x = (ox + k) * fx; x < (ox + k + 1) * fx; ++x) {
            const Yuv3 p = Packed<0, 1, 2, 3>::At(s, x, y);
            sy[k] += p.y;
            su += p.u;
            sv += p.v;
          }
        }
      }
      out[2 * ox] = (MByte)(sy[0] / area);
      out[2 * ox + 2] = (MByte)(sy[1] / area);
      out[2 * ox + 1] = (MByte)(su / (2 * area));
      out[2 * ox + 3] = (MByte)(sv / (2 * area));
    }
  }
}

inline bool RectEmpty(const MRECT &r) { return r.left >= r.right || r.top >= r.bottom; }

struct XY {
  MWord x, y;
};

}  // namespace

extern "C" {

SP_EXPORT void GT31ColumnSums_C(const MByte *src, MLong pitch, MLong rows, MLong bytes, MDWord *sums) {
  for (MLong b = 0; b < bytes; ++b) sums[b] = 0;
  for (MLong r = 0; r < rows; ++r) {
    const MByte *row = src + (ptrdiff_t)r * pitch;
    for (MLong b = 0; b < bytes; ++b) sums[b] += row[b];
  }
}

static GT31ColumnSumsFn s_ChooseColumnSums() {
  const GT31ColumnSumsFn f = GT31ColumnSumsTuned();
  return f != nullptr ? f : GT31ColumnSums_C;
}
static const GT31ColumnSumsFn s_columnSums = s_ChooseColumnSums();

SP_EXPORT GT31ColumnSumsFn GT31ColumnSumsKernel(void) { return s_columnSums; }

SP_EXPORT void GT31ReduceImage(const GT31Image *src, GT31Image *dst, MLong fx, MLong fy) {
  const MRECT all{0, 0, dst->lWidth, dst->lHeight};
  GT31ReduceImageRect(src, dst, fx, fy, &all);
}

SP_EXPORT void GT31ReduceImageRect(const GT31Image *src, GT31Image *dst, MLong fx, MLong fy, const MRECT *area) {
  if (fx < 1 || fy < 1 || area == nullptr) return;
  GT31Image s = *src, d = *dst;
  GT31ImgChunky2Plannar(&s);
  GT31ImgChunky2Plannar(&d);
  const MDWord sf = s.dwFormat, df = d.dwFormat;
  // Never read past the source, whatever size the destination has.
  MLong ow = Min(d.lWidth, s.lWidth / fx), oh = Min(d.lHeight, s.lHeight / fy);
  if (ow <= 0 || oh <= 0) return;
  const MRECT a{Max(area->left, 0), Max(area->top, 0), Min(area->right, ow), Min(area->bottom, oh)};
  if (a.left >= a.right || a.top >= a.bottom) return;
  if (sf == GT31_FMT_YUYV && df == GT31_FMT_YUYV) {
    if (fx == 1 && fy == 1) {
      GT31Image part = s;
      part.lWidth = ow;
      part.lHeight = oh;
      GT31ImgCpy(&part, &d);
    } else {
      BoxYuyv(s, d, fx, fy, ow, oh);
    }
    return;
  }
  if (df == GT31_FMT_YUV) {
    // Packed 4:2:2 sources fill every output column, an odd last one too: the skin extraction
    // reads the whole reduced image, and a column left as the pool gave it would hand it
    // whatever bytes were there. Boxes read complete pixel pairs only; at factor 1 an odd
    // source width leaves the last pixel without its pair, and its column repeats the one
    // before.
    if (sf == GT31_FMT_YUYV || sf == GT31_FMT_Y1VY0U) {
      const MLong boxed = Min(ow, (s.lWidth & ~1) / fx);
      if (boxed <= 0) return;
      auto box = [&](const MRECT &b, MLong shift) {
        if (sf == GT31_FMT_YUYV) BoxPackedToYuv<0, 1, 2, 3>(s, d, fx, fy, b, shift);
        else BoxPackedToYuv<2, 3, 0, 1>(s, d, fx, fy, b, shift);
      };
      if (a.left < boxed) box(MRECT{a.left, a.top, Min(a.right, boxed), a.bottom}, 0);
      if (a.right > boxed) {
        // The columns beyond the boxed ones repeat the last boxed column; outside the rectangle
        // that one is made into the rectangle's first column.
        const MLong first = Max(a.left, boxed), from = a.left < boxed ? boxed - 1 : first;
        if (a.left >= boxed) box(MRECT{boxed - 1, a.top, boxed, a.bottom}, first - (boxed - 1));
        for (MLong y = a.top; y < a.bottom; ++y)
          for (MLong x = first; x < a.right; ++x)
            if (x != from) GT31ImgSetPixel(&d, x, y, GT31ImgGetPixel(&d, from, y));
      }
      return;
    }
    switch (sf) {
      case GT31_FMT_YUV422P:
      case GT31_FMT_YUV422LP:
      case GT31_FMT_YUV420P:
      case GT31_FMT_YUV420LP:
      case GT31_FMT_YUV420VU: BoxToYuv<Planes>(s, d, fx, fy, a); return;
      case GT31_FMT_RGB:
      case GT31_FMT_BGR:
      case GT31_FMT_RGB565:
        for (MLong y = a.top; y < a.bottom; ++y) {
          for (MLong x = a.left; x < a.right; ++x) {
            MDWord p = GT31ImgGetPixel(&s, fx * x, fy * y);
            if (sf == GT31_FMT_BGR) p = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
            MDWord yuv;
            GT31RGB2YUV(p, &yuv);
            GT31ImgSetPixel(&d, x, y, yuv);
          }
        }
        return;
      default: break;
    }
  }
  for (MLong y = a.top; y < a.bottom; ++y)
    for (MLong x = a.left; x < a.right; ++x) GT31ImgSetPixel(&d, x, y, GT31ImgGetPixel(&s, fx * x, fy * y));
}

SP_EXPORT MLong GT31FaceMaskFromFaceRectEx(MHandle hMem, const GT31Image *img, const MRECT *rects, MLong count,
                                           const MLong *orients, const GT31FaceOutline *outlines, MLong fx, MLong fy,
                                           GT31Mask *mask, MLong) {
  if (img == nullptr || rects == nullptr || mask == nullptr || mask->pData == nullptr) return ZGT_ERR_NULL;
  if (fx < 1 || fy < 1 || count < 1) return ZGT_ERR_NULL;
  const MLong w = mask->lWidth, h = mask->lHeight;
  GT31Image yuv{}, bgr{};
  PoolBuf<MRECT> rc(hMem, count);
  PoolBuf<MLong> orc(hMem, orients != nullptr ? count : 0);
  PoolBuf<FacePointList> lists(hMem, outlines != nullptr ? count : 0);
  PoolBuf<MPOINT> pts(hMem, outlines != nullptr ? 95 * count : 0);
  const ASEFaceInfo info{rc.get(), orients != nullptr ? orc.get() : nullptr, outlines != nullptr ? lists.get() : nullptr,
                         count};
  MLong result = ZGT_OK;
  if (!rc || (orients != nullptr && !orc) || (outlines != nullptr && (!lists || !pts))) result = ZGT_ERR_NO_MEMORY;
  if (result == ZGT_OK) result = GT31ImgCreate(hMem, &yuv, GT31_FMT_YUV, w, h);
  if (result == ZGT_OK) result = GT31ImgCreate(hMem, &bgr, GT31_FMT_BGR, w, h);
  if (result == ZGT_OK) {
    for (MLong i = 0; i < count; ++i) {
      rc[i] = MRECT{rects[i].left / fx, rects[i].top / fy, rects[i].right / fx, rects[i].bottom / fy};
      if (orients != nullptr) orc[i] = orients[i];
      if (outlines != nullptr) {
        const MLong n = Max(0, Min(outlines[i].lCount, 95));
        for (MLong k = 0; k < n; ++k) pts[95 * i + k] = MPOINT{outlines[i].pts[k].x / fx, outlines[i].pts[k].y / fy};
        lists[i] = FacePointList{pts.get() + 95 * i, n};
      }
    }
    // Only the faces' cut-outs of the reduced image are read by the extraction: the reduction
    // makes those (the rest of the image stays black), not the whole photograph.
    MRECT read{0, 0, 0, 0};
    ASE_SkinReadRect(&info, w, h, &read);
    std::memset(yuv.pBuffer, 0, (size_t)GT31ImgBufferSize(GT31_FMT_YUV, w, h));
    GT31ReduceImageRect(img, &yuv, fx, fy, &read);
    result = GT31ImgFmtTrans(&yuv, &bgr);
  }
  if (result == ZGT_OK) {
    ASEHandle ase = nullptr;
    result = ASE_Create(hMem, &ase);
    if (result == 0) {
      ASVLOFFSCREEN off{};
      off.u32PixelArrayFormat = ASE_IMAGE_BGR24;
      off.i32Width = w;
      off.i32Height = h;
      off.ppu8Plane[0] = bgr.pBuffer;
      off.pi32Pitch[0] = bgr.lPitch[0];
      ASEMask am{mask->pData, mask->lPitch, w, h};
      result = ASE_SkinExtract(ase, &off, &info, &am);
      if (result == 0) mask->rect = MRECT{0, 0, w, h};
    }
    ASE_Release(ase);
  }
  GT31ImgRelease(hMem, &bgr);
  GT31ImgRelease(hMem, &yuv);
  return result;
}

SP_EXPORT MLong GT31SmoothMask(MHandle hMem, const GT31Mask *src, GT31Mask *dst, MLong size) {
  const MLong rc = GT31MaskCpy(src, dst);
  if (rc != ZGT_OK) return rc;
  MRECT r = dst->rect;
  r.left -= size / 2;
  r.top -= size / 2;
  r.right += size / 2;
  r.bottom += size / 2;
  GT31RectTrim(&r, 0, 0, dst->lWidth, dst->lHeight);
  dst->rect = r;
  if (RectEmpty(r)) return ZGT_OK;
  MByte *area = dst->pData + (ptrdiff_t)r.top * dst->lPitch + r.left;
  return GT31SmoothBlock(hMem, area, dst->lPitch, GT31_SAMPLE_U8, area, dst->lPitch, GT31_SAMPLE_U8, r.right - r.left,
                         r.bottom - r.top, size);
}

SP_EXPORT void GT31ClearMaskFlag(GT31Mask *m) {
  if (RectEmpty(m->rect)) return;
  MRECT r{m->rect.left - 4, m->rect.top - 4, m->rect.right + 4, m->rect.bottom + 4};
  GT31RectTrim(&r, 0, 0, m->lWidth, m->lHeight);
  for (MLong y = r.top; y < r.bottom; ++y) {
    MByte *row = m->pData + (ptrdiff_t)y * m->lPitch;
    for (MLong x = r.left; x < r.right; ++x) row[x] &= 0xFE;
  }
}

SP_EXPORT MLong GT31CatchEachConnectedMask(MHandle hMem, GT31Mask *m, GT31Mask *region, MLong *row, MLong *sum) {
  const MLong w = m->lWidth, h = m->lHeight;
  const MLong cap = (w + 8) * (h + 8);
  PoolBuf<XY> stack(hMem, cap);
  if (!stack) return 0;
  const MRECT mr = m->rect;
  MRECT walk{mr.left - 4, mr.top - 4, mr.right + 4, mr.bottom + 4};
  GT31RectTrim(&walk, 0, 0, w, h);
  MLong sx = -1, sy = -1;
  for (MLong y = Max(*row, mr.top); y < mr.bottom && sx < 0; ++y) {
    const MByte *p = m->pData + (ptrdiff_t)y * m->lPitch;
    for (MLong x = mr.left; x < mr.right; ++x)
      if (p[x] != 0 && (p[x] & 1) == 0) {
        sx = x;
        sy = y;
        break;
      }
  }
  if (sx < 0) return 0;
  GT31MaskSet(region, 0);
  MLong minX = sx, maxX = sx, minY = sy, maxY = sy, n = 0, total = 0;
  MLong top = 0;
  stack[top++] = XY{(MWord)sx, (MWord)sy};
  while (top > 0) {
    const XY q = stack[--top];
    MByte *p = m->pData + (ptrdiff_t)q.y * m->lPitch + q.x;
    if (*p == 0 || (*p & 1) != 0) continue;
    total += *p;
    region->pData[(ptrdiff_t)q.y * region->lPitch + q.x] = *p;
    *p |= 1;
    ++n;
    minX = Min(minX, q.x);
    maxX = Max(maxX, q.x);
    minY = Min(minY, q.y);
    maxY = Max(maxY, q.y);
    auto push = [&](MLong x, MLong y) {
      if (x < walk.left || x >= walk.right || y < walk.top || y >= walk.bottom) return;
      const MByte v = m->pData[(ptrdiff_t)y * m->lPitch + x];
      if (v == 0 || (v & 1) != 0 || top >= cap - 4) return;
      stack[top++] = XY{(MWord)x, (MWord)y};
    };
    push(q.x, q.y + 1);
    push(q.x - 1, q.y);
    push(q.x + 1, q.y);
    push(q.x, q.y - 1);
  }
  MRECT rr{minX, minY, maxX + 1, maxY + 1};
  GT31RectTrim(&rr, mr.left, mr.top, mr.right, mr.bottom);
  region->rect = rr;
  *row = sy;
  if (sum != nullptr) *sum = total;
  return n;
}

SP_EXPORT MLong GT31MoveFaceMask(MHandle hMem, GT31Mask *src, GT31Mask *dst, const MRECT *face) {
  const MLong cx = (face->left + face->right) / 2, cy = (face->top + face->bottom) / 2;
  const MLong a = (face->right - face->left) / 4, b = (face->bottom - face->top) / 4;
  GT31MaskSet(dst, 0);
  dst->rect = MRECT{cx, cy, cx, cy};
  if (a <= 0 || b <= 0) return ZGT_ERR_NO_CENTRE_SKIN;
  const MInt64 a2 = (MInt64)a * a, b2 = (MInt64)b * b;
  auto inside = [&](MLong x, MLong y) {
    const MInt64 dx2 = (MInt64)(x - cx) * (x - cx), dy2 = (MInt64)(y - cy) * (y - cy);
    if (a2 >= b2) return 256 * dx2 + (256 * a2 / b2) * dy2 < 256 * a2;
    return (256 * b2 / a2) * dx2 + 256 * dy2 < 256 * b2;
  };
  const MLong w = src->lWidth, h = src->lHeight;
  MRECT fr = *face;
  GT31RectTrim(&fr, 0, 0, w, h);
  for (MLong y = fr.top; y < fr.bottom; ++y) {
    for (MLong x = fr.left; x < fr.right; ++x) {
      if (src->pData[(ptrdiff_t)y * src->lPitch + x] == 0 || !inside(x, y)) continue;
      // Each pixel is moved when it is pushed, so a region of any size fits a stack of w x h.
      PoolBuf<XY> stack(hMem, w * h);
      if (!stack) continue;
      MLong top = 0, minX = x, maxX = x, minY = y, maxY = y;
      auto take = [&](MLong px, MLong py) {
        MByte *s = src->pData + (ptrdiff_t)py * src->lPitch + px;
        dst->pData[(ptrdiff_t)py * dst->lPitch + px] = *s;
        *s = 0;
        stack[top++] = XY{(MWord)px, (MWord)py};
      };
      take(x, y);
      while (top > 0) {
        const XY q = stack[--top];
        minX = Min(minX, q.x);
        maxX = Max(maxX, q.x);
        minY = Min(minY, q.y);
        maxY = Max(maxY, q.y);
        const MLong nb[4][2] = {{q.x, q.y + 1}, {q.x - 1, q.y}, {q.x + 1, q.y}, {q.x, q.y - 1}};
        for (const auto &c : nb) {
          if (c[0] < 0 || c[0] >= w || c[1] < 0 || c[1] >= h) continue;
          if (src->pData[(ptrdiff_t)c[1] * src->lPitch + c[0]] != 0) take(c[0], c[1]);
        }
      }
      const MRECT fill{minX, minY, maxX + 1, maxY + 1};
      if (RectEmpty(dst->rect)) dst->rect = fill;
      else GT31RectUnion(&dst->rect, &dst->rect, &fill);
    }
  }
  return RectEmpty(dst->rect) ? ZGT_ERR_NO_CENTRE_SKIN : ZGT_OK;
}

}  // extern "C"
