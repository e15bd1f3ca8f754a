// Blocks of the retouch toolkit: plain, extended (with margins) and clip blocks (with a window in an
// image), window transfers, mirror fills of the margins, and the luminance reduce into and
// mask-blended expansion out of a half-resolution block.
#include <cstring>

#include "gt31_base.h"
#include "gt31_internal.h"

using namespace gt31;

namespace {

// Sets up pooled sample blocks and moves pixels between them and images. A GT31Block holds a
// format, size, data and a pitch in samples; the extended block counts its margins inside that
// size, and the clip block adds the image size and a window origin lX, lY. The init calls set the
// geometry and allocate only when pData is null; GT31BE_ValidBlock views the part without margins,
// which GT31CB_UpdateValid copies to or from the image at the origin. The mirror fills complete
// the margins from a valid rectangle, GT31ReduceYBlock fills a clip block from an image's
// luminance and mirrors the rest, and GT31ExpandYBlock writes the block back at twice its scale
// through a mask.
inline MLong BytesPerSample(MDWord fmt) { return GT31_FMT_SAMPLE(fmt) > 0 ? GT31_FMT_SAMPLE(fmt) : 1; }

// Mirror fill of the parts outside rect, then the samples the mirror leaves (columns beyond twice
// the valid width, rows beyond twice the valid height) repeat the last filled column and row, so no
// sample of the block is left as the pool handed it out.
void FillOutside(MByte *plane, MLong w, MLong h, MLong pitch, MDWord fmt, const MRECT &r) {
  if ((fmt & 0xF0) != 16 || r.left >= r.right || r.top >= r.bottom) return;
  GT31MirrorFill(plane, w, h, pitch, fmt, &r);
  // R2 is where the mirror's reach ends: with L 2, R 5 and w 20, the valid width 3 is less than
  // 15, so R2 is 8 and columns 8..19 then repeat column 7.
  const MLong R2 = r.right - r.left < w - r.right ? 2 * r.right - r.left : w;
  const MLong B2 = r.bottom - r.top < h - r.bottom ? 2 * r.bottom - r.top : h;
  if (R2 < w) {
    for (MLong y = 0; y < B2; ++y) {
      MByte *row = plane + (ptrdiff_t)y * pitch;
      std::memset(row + R2, row[R2 - 1], (size_t)(w - R2));
    }
  }
  // Rows from B2 down copy row B2 - 1 across the whole width, which the step above has already
  // completed.
  for (MLong y = B2; y < h; ++y) std::memcpy(plane + (ptrdiff_t)y * pitch, plane + (ptrdiff_t)(B2 - 1) * pitch, w);
}

}  // namespace

extern "C" {

// The geometry is always overwritten, but an existing pData is kept whatever its size. The pitch
// is in samples, rounded up to a multiple of 4 (width 5 gives 8). A zero byte count leaves pData
// null and returns ZGT_ERR_NO_MEMORY.
SP_EXPORT MLong GT31B_Init_Ex(MHandle hMem, GT31Block *b, MDWord format, MLong w, MLong h) {
  b->dwFormat = format;
  b->lWidth = w;
  b->lHeight = h;
  if (b->pData != nullptr) return ZGT_OK;
  b->lPitch = (w + 3) & ~3;
  const MLong bytes = b->lPitch * h * BytesPerSample(format);
  b->pData = bytes > 0 ? (MByte *)GT31JMemAlloc(hMem, bytes) : nullptr;
  return b->pData != nullptr ? ZGT_OK : ZGT_ERR_NO_MEMORY;
}

SP_EXPORT MLong GT31B_Create(MHandle hMem, GT31Block *b, MDWord format, MLong w, MLong h) {
  return GT31B_Init_Ex(hMem, b, format, w, h);
}

SP_EXPORT MLong GT31BE_Init_Ex(MHandle hMem, GT31BlockEx *b, MDWord format, const MRECT *m, MLong w, MLong h) {
  b->lLeft = m != nullptr ? m->left : 0;
  b->lTop = m != nullptr ? m->top : 0;
  b->lRight = m != nullptr ? m->right : 0;
  b->lBottom = m != nullptr ? m->bottom : 0;
  // Margins are added to the size; for example margins {2, 1, 2, 1} with 10 x 8 give a 14 x 10
  // block. A null m means no margins.
  return GT31B_Init_Ex(hMem, b, format, w + b->lLeft + b->lRight, h + b->lTop + b->lBottom);
}

SP_EXPORT MLong GT31BE_Init(GT31BlockEx *b, MDWord format, const MRECT *m, MLong w, MLong h) {
  return GT31BE_Init_Ex(nullptr, b, format, m, w, h);
}

SP_EXPORT MLong GT31CB_Init_Ex(MHandle hMem, GT31CBlock *b, MDWord format, const MRECT *m, MLong w, MLong h,
                               MLong imgW, MLong imgH) {
  b->lImgWidth = imgW;
  b->lImgHeight = imgH;
  b->lX = 0;
  b->lY = 0;
  return GT31BE_Init_Ex(hMem, b, format, m, w, h);
}

// Clearing pData makes a second release do nothing and lets a later init allocate again.
SP_EXPORT void GT31B_Release(MHandle hMem, GT31Block *b) {
  if (b == nullptr || b->pData == nullptr) return;
  GT31JMemFree(hMem, b->pData);
  b->pData = nullptr;
}
SP_EXPORT void GT31BE_Release(MHandle hMem, GT31BlockEx *b) { GT31B_Release(hMem, b); }
SP_EXPORT void GT31CB_Release(MHandle hMem, GT31CBlock *b) { GT31B_Release(hMem, b); }

SP_EXPORT void GT31SetRectExt(MRECT *r, MLong v) { r->left = r->top = r->right = r->bottom = v; }

SP_EXPORT void GT31BE_ValidBlock(GT31Block *out, const GT31BlockEx *b) {
  // The offset is in samples and is scaled to bytes; the view shares the block's buffer.
  out->pData = b->pData + (ptrdiff_t)(b->lLeft + (ptrdiff_t)b->lTop * b->lPitch) * BytesPerSample(b->dwFormat);
  out->dwFormat = b->dwFormat;
  out->lWidth = b->lWidth - b->lLeft - b->lRight;
  out->lHeight = b->lHeight - b->lTop - b->lBottom;
  out->lPitch = b->lPitch;
}

SP_EXPORT void GT31CB_OffSetValidRect(GT31CBlock *b, MLong nx, MLong ny) {
  // Moving the origin shifts lLeft and lTop by the same amount: going from lX 0 to 4 adds 4 to
  // lLeft.
  b->lLeft += nx - b->lX;
  b->lTop += ny - b->lY;
  b->lX = nx;
  b->lY = ny;
}

SP_EXPORT MLong GT31B_UpdateBlock(GT31Block *v, MByte *data, MLong ip, MDWord ifmt, MLong step, MLong offset, MLong x,
                                  MLong y, MLong read) {
  const MLong ib = BytesPerSample(ifmt);
  // Strided access moves the image address to pixel (x, y) as step * x + ip * y samples and passes
  // only the sample bits of the block format.
  if (step != 1) {
    return GT31AccessChannel(data + (ptrdiff_t)(step * (ptrdiff_t)x + (ptrdiff_t)ip * y) * ib, ip, v->pData, v->lPitch,
                             v->lWidth, v->lHeight, step, offset, v->dwFormat & 0xFF0, read);
  }
  if (v->lWidth <= 0 || v->lHeight <= 0) return ZGT_OK;
  const MLong b = BytesPerSample(v->dwFormat);
  // With step 1 the image pitch counts samples, so pitches and widths are scaled by the block's
  // bytes per sample before row copies; a nonzero read copies from image to block.
  MByte *im = data + (ptrdiff_t)b * (x + (ptrdiff_t)ip * y);
  if (read) GT31JImgMemCpy(v->pData, v->lPitch * b, im, b * ip, v->lWidth * b, v->lHeight);
  else GT31JImgMemCpy(im, b * ip, v->pData, v->lPitch * b, v->lWidth * b, v->lHeight);
  return ZGT_OK;
}

SP_EXPORT MLong GT31CB_UpdateValid(GT31CBlock *b, MLong read, MByte *data, MLong ip, MDWord ifmt, MLong step,
                                   MLong offset) {
  // A window whose origin lies past the image moves nothing.
  if (b->lX >= b->lImgWidth || b->lY >= b->lImgHeight) return ZGT_OK;
  GT31Block v;
  GT31BE_ValidBlock(&v, b);
  return GT31B_UpdateBlock(&v, data, ip, ifmt, step, offset, b->lX, b->lY, read);
}

SP_EXPORT void GT31MirrorFill(MByte *plane, MLong w, MLong h, MLong pitch, MDWord fmt, const MRECT *rect) {
  if ((fmt & 0xF0) != 16) return;
  const MLong L = rect->left, T = rect->top, R = rect->right, B = rect->bottom;
  if (L >= R || T >= B) return;
  // The rect is in block coordinates with right and bottom exclusive; R2 and B2 bound what the
  // mirror can reach, as in FillOutside.
  const MLong R2 = R - L < w - R ? 2 * R - L : w;
  const MLong B2 = B - T < h - B ? 2 * B - T : h;
  // A left (top) partner beyond the valid part, which holds nothing yet, takes the nearest valid
  // sample; a right (bottom) partner before the buffer takes its first sample.
  for (MLong y = T; y < B; ++y) {
    MByte *row = plane + (ptrdiff_t)y * pitch;
    // Reflects around column L without repeating it; with L 2 and R 5, column 1 takes column 3 and
    // column 0 takes column 4.
    for (MLong k = 1; k <= L; ++k) row[L - k] = row[Min(L + k, R - 1)];
    // Reflects around R - 1 without repeating it: columns 5, 6 and 7 take columns 3, 2 and 1.
    for (MLong q = R; q < R2; ++q) row[q] = row[Max(2 * R - 2 - q, 0)];
  }
  // Rows run after the columns, so each copied row already carries its filled margins; only the
  // first R2 bytes are copied.
  for (MLong k = 1; k <= T; ++k)
    std::memcpy(plane + (ptrdiff_t)(T - k) * pitch, plane + (ptrdiff_t)Min(T + k, B - 1) * pitch, R2);
  for (MLong r = B; r < B2; ++r)
    std::memcpy(plane + (ptrdiff_t)r * pitch, plane + (ptrdiff_t)Max(2 * B - 2 - r, 0) * pitch, R2);
}

SP_EXPORT void GT31CB_AutoMirrorFill(GT31CBlock *b, MLong er, MLong eb) {
  // Block column c shows image column c - lLeft + lX, so with lX 0 and lLeft 8 the valid part
  // starts at column 8. er and eb extend the right and bottom edges, and the result is clipped to
  // the block.
  const MRECT r{Max(0, b->lLeft - b->lX), Max(0, b->lTop - b->lY),
                Min(b->lWidth, b->lLeft + b->lImgWidth - b->lX + er),
                Min(b->lHeight, b->lTop + b->lImgHeight - b->lY + eb)};
  FillOutside(b->pData, b->lWidth, b->lHeight, b->lPitch, b->dwFormat & 0xFF0, r);
}

SP_EXPORT MLong GT31ReduceYBlock(MHandle hMem, GT31CBlock *b, const GT31Image *src) {
  GT31Image img = *src;
  const MDWord fmt = img.dwFormat;
  const bool planar = GT31_FMT_PLANAR(fmt) != 0;
  if (!planar && fmt != GT31_FMT_YUYV && fmt != GT31_FMT_Y1VY0U) return ZGT_ERR_FORMAT;
  if (planar) GT31ImgChunky2Plannar(&img);
  // Half-resolution image coordinates of the part of the block that lies in the image.
  const MLong ox = b->lX - b->lLeft, oy = b->lY - b->lTop;
  const MLong X0 = Max(0, ox), X1 = Min(ox + b->lWidth, b->lImgWidth);
  const MLong Y0 = Max(0, oy), Y1 = Min(oy + b->lHeight, b->lImgHeight);
  if (X0 >= X1 || Y0 >= Y1) return ZGT_OK;
  // Moving back by the origin lets the reduce routines index the block with image coordinates
  // X0..X1 and Y0..Y1.
  MByte *dst = b->pData - ox - (ptrdiff_t)oy * b->lPitch;
  MLong rc;
  if (planar) {
    rc = GT31ReduceBlock(hMem, img.ppPlane[0], img.lPitch[0], img.lWidth, img.lHeight, X0, X1, Y0, Y1, dst, b->lPitch,
                         GT31_SAMPLE_U8);
  } else if (fmt == GT31_FMT_YUYV) {
    rc = GT31ReduceYBlock_YUYV(img.pBuffer, img.lPitch[0], img.lWidth, img.lHeight, X0, X1, Y0, Y1, dst, b->lPitch);
  } else {
    rc = GT31ReduceYBlock_Y1VY0U(img.pBuffer, img.lPitch[0], img.lWidth, img.lHeight, X0, X1, Y0, Y1, dst,
                                 b->lPitch);
  }
  // A failed reduce returns before the margins are filled.
  if (rc != ZGT_OK) return rc;
  // The filled part, taken back into block coordinates, seeds the mirror: with ox -8 the columns
  // from 8 are filled and columns 0..7 are mirrored from them.
  FillOutside(b->pData, b->lWidth, b->lHeight, b->lPitch, b->dwFormat & 0xFF0,
              MRECT{X0 - ox, Y0 - oy, X1 - ox, Y1 - oy});
  return ZGT_OK;
}

SP_EXPORT MLong GT31ExpandYBlock(GT31Image *dstImg, const GT31CBlock *b, MLong cw, MLong ch, const GT31Mask *mask) {
  GT31Image img = *dstImg;
  const MDWord fmt = img.dwFormat;
  const bool planar = GT31_FMT_PLANAR(fmt) != 0;
  if (!planar && fmt != GT31_FMT_YUYV && fmt != GT31_FMT_Y1VY0U) return ZGT_ERR_FORMAT;
  if (planar) GT31ImgChunky2Plannar(&img);
  const MLong innerW = b->lWidth - b->lLeft - b->lRight, innerH = b->lHeight - b->lTop - b->lBottom;
  // The target covers twice the inner part starting at twice the origin, clipped to the image
  // size.
  const MLong X0 = 2 * b->lX, X1 = Min(2 * (b->lX + innerW), img.lWidth);
  const MLong Y0 = 2 * b->lY, Y1 = Min(2 * (b->lY + innerH), img.lHeight);
  if (X0 >= X1 || Y0 >= Y1) return ZGT_OK;
  // Target (X, Y) reads block sample (X / 2 - x + left, Y / 2 - y + top).
  const MLong ox = b->lX - b->lLeft, oy = b->lY - b->lTop;
  const MByte *src = b->pData - ox - (ptrdiff_t)oy * b->lPitch;
  // Ws and Hs are where the block ends in the same coordinates as src.
  const MLong Ws = ox + b->lWidth, Hs = oy + b->lHeight;
  if (planar)
    return GT31ExpandBlockByMask(img.ppPlane[0], img.lPitch[0], X0, X1, Y0, Y1, src, b->lPitch, Ws, Hs, mask->pData,
                                 mask->lPitch, mask->lWidth, mask->lHeight, cw, ch);
  if (fmt == GT31_FMT_YUYV)
    return GT31ExpandYBlock_YUYV(img.pBuffer, img.lPitch[0], X0, X1, Y0, Y1, src, b->lPitch, Ws, Hs, mask->pData,
                                 mask->lPitch, mask->lWidth, mask->lHeight, cw, ch);
  return GT31ExpandYBlock_Y1VY0U(img.pBuffer, img.lPitch[0], X0, X1, Y0, Y1, src, b->lPitch, Ws, Hs, mask->pData,
                                 mask->lPitch, mask->lWidth, mask->lHeight, cw, ch);
}

}  // extern "C"
