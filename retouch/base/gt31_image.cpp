// The retouch toolkit's memory wrappers over the caller's pool and the image record: creation with
// one buffer for all planes, release, copy, views at an offset, pixel access, planar completion and
// alignment to a layout's pixel grouping.
#include <cstring>

#include "gt31_base.h"
#include "gt31_internal.h"

using namespace gt31;

extern "C" {

// The wrappers pass straight through to the platform memory calls on the caller's pool handle
// hMem.
SP_EXPORT MPVoid GT31JMemAlloc(MHandle hMem, MLong size) { return MMemAlloc(hMem, size); }
SP_EXPORT void GT31JMemFree(MHandle hMem, MPVoid p) { MMemFree(hMem, p); }
// Only the low byte of value is written, so 0x1FF fills with 0xFF.
SP_EXPORT void GT31JMemSet(MPVoid p, MLong value, MLong size) { MMemSet(p, (MByte)value, size); }
SP_EXPORT void GT31JMemCpy(MPVoid dst, const void *src, MLong size) { MMemCpy(dst, src, size); }

// Copies rows rows of rowBytes bytes each and steps each side by its own pitch, so a tight buffer
// can be copied into a padded one. The signed offsets also let a pitch be negative.
SP_EXPORT void GT31JImgMemCpy(MByte *dst, MLong dstPitch, const MByte *src, MLong srcPitch, MLong rowBytes,
                              MLong rows) {
  // Identical start pointers mean the same memory. A zero or negative count leaves dst untouched.
  if (dst == src || rows <= 0 || rowBytes <= 0) return;
  for (MLong y = 0; y < rows; ++y) std::memcpy(dst + (ptrdiff_t)y * dstPitch, src + (ptrdiff_t)y * srcPitch, rowBytes);
}

// Rounds n up to a multiple of 4, which is the row pitch of every plane and mask here: 5 and 8
// both give 8, and 0 gives 0.
SP_EXPORT MLong GT31JMemLength(MLong n) { return (n + 3) & ~3; }
SP_EXPORT MHandle GT31JMemMgrCreate(MPVoid buffer, MLong size) { return MMemMgrCreate(buffer, size); }
SP_EXPORT void GT31JMemMgrDestroy(MHandle hMem) { MMemMgrDestroy(hMem); }

// Probes the pool for the largest block it can hand out. It tries 0x500000 bytes first, then
// 0x40000 less each time, down to 0. The first block obtained is freed at once and its size
// returned. It returns 0 when nothing is granted, not even a zero-size block.
SP_EXPORT MLong GT31JGetMaxAllocMemSize(MHandle hMem) {
  for (MLong size = 0x500000; size >= 0; size -= 0x40000) {
    MMemFree(hMem, nullptr);
    MPVoid p = MMemAlloc(hMem, size);
    if (p != nullptr) {
      MMemFree(hMem, p);
      return size;
    }
  }
  return 0;
}

// Returns 0 on every call.
SP_EXPORT MLong GT31JGetCurrentTime(void) { return 0; }

// Gives the byte size of one buffer that holds every plane of a w x h image, in the layout
// GT31ImgChunky2Plannar later derives from it; negative sizes give 0. Example with nibble 3,
// chroma field 1, w = 10 and h = 6: luma is 6 * 12 = 72, chroma is 2 * 6 * 8 = 96, total 168.
SP_EXPORT MLong GT31ImgBufferSize(MDWord fmt, MLong w, MLong h) {
  if (w < 0 || h < 0) return 0;
  const MDWord fam = GT31_FMT_FAMILY(fmt);
  if (GT31_FMT_PLANAR(fmt)) {
    const MLong n = GT31_FMT_NIBBLE(fmt);
    const MLong luma = h * GT31JMemLength(w);
    MLong chroma = 0;
    if (fam == 0x25000000u) {
      // Two-plane 4:2:2: one pair row of the luma pitch per image row (the half-width planes that
      // a three-plane 4:2:2 buffer holds are smaller than that for widths of 8k + 1).
      chroma = h * GT31JMemLength(w);
    } else if (GT31_FMT_CHROMA(fmt) == 1) {
      // n - 1 chroma planes, each h rows at the pitch of half the width.
      chroma = (n - 1) * h * GT31JMemLength(w / 2);
    } else if (fam == 0x40000000u) {
      // n - 1 chroma planes of h / 2 rows at half-width pitch. An odd height drops the last row,
      // so h = 7 gives 3 rows.
      chroma = (n - 1) * (h / 2) * GT31JMemLength(w / 2);
    } else if (fam == 0x41000000u || fam == 0x42000000u) {
      // One plane of h / 2 rows at the luma pitch, holding the two chroma bytes of each column
      // pair side by side.
      chroma = (h / 2) * GT31JMemLength(w);
    } else {
      // Any other planar layout has n - 1 chroma planes as large as the luma plane.
      chroma = (n - 1) * h * GT31JMemLength(w);
    }
    // A nibble of 0 would make the chroma term negative, so it is dropped in that case.
    return luma + (chroma > 0 ? chroma : 0);
  }
  MLong rowBytes;
  // Family 0 stores GT31_FMT_NIBBLE bytes per pixel and the listed other families store 2. Unknown
  // families give size 0.
  if (fam == 0) rowBytes = w * GT31_FMT_NIBBLE(fmt);
  else if (fam == 0x01000000u) rowBytes = 2 * w;
  else if (fam >= 0x20000000u && fam <= 0x24000000u) rowBytes = 2 * w;
  else return 0;
  // Each row is padded to a multiple of 4 and scaled by the sample size: nibble 3, w = 5 and
  // sample 1 give 16 bytes a row.
  return GT31JMemLength(rowBytes) * h * GT31_FMT_SAMPLE(fmt);
}

// Fills the record and takes one buffer of GT31ImgBufferSize bytes from hMem. Only lPitch[0] is
// set here; the planar pitches and plane pointers come from GT31ImgChunky2Plannar on first use.
SP_EXPORT MLong GT31ImgCreate(MHandle hMem, GT31Image *img, MDWord fmt, MLong w, MLong h) {
  img->lWidth = w;
  img->lHeight = h;
  img->dwFormat = fmt;
  const MDWord fam = GT31_FMT_FAMILY(fmt);
  if (GT31_FMT_PLANAR(fmt)) {
    img->lPitch[0] = GT31JMemLength(w);
  } else if (fam == 0) {
    img->lPitch[0] = GT31JMemLength(w * GT31_FMT_NIBBLE(fmt));
  } else if (fam == 0x01000000u || (fam >= 0x20000000u && fam <= 0x24000000u)) {
    img->lPitch[0] = GT31JMemLength(2 * w);
  } else {
    // An unknown interleaved family fails here, before pBuffer and ppPlane are written, so both
    // keep their earlier contents.
    return ZGT_ERR_FORMAT;
  }
  img->pBuffer = nullptr;
  // Null planes are what tells GT31ImgChunky2Plannar to derive the planes from pBuffer.
  for (int i = 0; i < 4; ++i) img->ppPlane[i] = nullptr;
  img->pBuffer = (MByte *)GT31JMemAlloc(hMem, GT31ImgBufferSize(fmt, w, h));
  return img->pBuffer != nullptr ? ZGT_OK : ZGT_ERR_NO_MEMORY;
}

// Frees the buffer and clears pBuffer, so a second call does nothing. Planar views made by
// GT31ImgOffset have pBuffer null and are not freed. ppPlane is left as it was.
SP_EXPORT void GT31ImgRelease(MHandle hMem, GT31Image *img) {
  if (img == nullptr || img->pBuffer == nullptr) return;
  GT31JMemFree(hMem, img->pBuffer);
  img->pBuffer = nullptr;
}

// Sets ppPlane and the per-plane pitches from the single buffer, in the order GT31ImgBufferSize
// counted them. It does nothing for non-planar formats, when plane 0 is already set, or when there
// is no buffer. Repeated calls are therefore cheap, and views keep their moved planes.
SP_EXPORT void GT31ImgChunky2Plannar(GT31Image *img) {
  const MDWord fmt = img->dwFormat;
  if (!GT31_FMT_PLANAR(fmt) || img->ppPlane[0] != nullptr || img->pBuffer == nullptr) return;
  MByte *b = img->pBuffer;
  const MLong w = img->lWidth, h = img->lHeight, s = GT31_FMT_SAMPLE(fmt);
  const MDWord fam = GT31_FMT_FAMILY(fmt);
  // A single-plane layout is just the buffer.
  if (GT31_FMT_NIBBLE(fmt) == 1) {
    img->ppPlane[0] = b;
    return;
  }
  // These are the same pitches as in GT31ImgBufferSize: w = 10 gives lw = 12 and hw = 8.
  const MLong lw = GT31JMemLength(w), hw = GT31JMemLength(w / 2);
  switch (fam) {
    case 0:
      img->ppPlane[0] = b;
      img->ppPlane[1] = b + (ptrdiff_t)lw * h * s;
      img->ppPlane[2] = img->ppPlane[1] + (ptrdiff_t)lw * h * s;
      img->lPitch[0] = img->lPitch[1] = img->lPitch[2] = lw;
      break;
    case 0x20000000u:
    case 0x40000000u:
      img->ppPlane[0] = b;
      img->ppPlane[1] = b + (ptrdiff_t)lw * h * s;
      // The second chroma plane follows h rows of the first for family 0x20000000 and h / 2 rows
      // for 0x40000000.
      img->ppPlane[2] = img->ppPlane[1] + (ptrdiff_t)hw * (fam == 0x20000000u ? h : h / 2) * s;
      img->lPitch[0] = lw;
      img->lPitch[1] = img->lPitch[2] = hw;
      break;
    case 0x25000000u:
    case 0x41000000u:
    case 0x42000000u:
      img->ppPlane[0] = b;
      // The interleaved chroma plane starts after the luma plane and shares its pitch.
      img->ppPlane[1] = b + (ptrdiff_t)s * h * img->lPitch[0];
      img->lPitch[1] = img->lPitch[0];
      break;
    // Other families keep null planes, which GT31ImgGetPixel reads as no data.
    default: break;
  }
}

// Turns img into a view whose origin is pixel (x, y) by moving its pointers in place. The caller's
// record changes, so a copy is needed to release the image later. x and y are not checked against
// the size, and the result is always ZGT_OK.
SP_EXPORT MLong GT31ImgOffset(GT31Image *img, MLong x, MLong y) {
  const MDWord fmt = img->dwFormat;
  const MLong s = GT31_FMT_SAMPLE(fmt);
  // Gray moves both pointers by one byte a pixel and keeps pBuffer set.
  if (fmt == GT31_FMT_GRAY) {
    const ptrdiff_t d = x + (ptrdiff_t)img->lPitch[0] * y;
    if (img->pBuffer != nullptr) img->pBuffer += d;
    if (img->ppPlane[0] != nullptr) img->ppPlane[0] += d;
    return ZGT_OK;
  }
  if (GT31_FMT_PLANAR(fmt)) {
    // The planes must exist before they can move; after this the view no longer needs pBuffer.
    GT31ImgChunky2Plannar(img);
    const int planes = PlaneCount(fmt);
    for (int i = 0; i < planes; ++i) {
      MLong xi = x, yi = y;
      // Chroma planes move by the coordinates ChromaPosition gives for the subsampled plane.
      if (i > 0) ChromaPosition(fmt, x, y, &xi, &yi);
      if (img->ppPlane[i] != nullptr) img->ppPlane[i] += (ptrdiff_t)s * (xi + (ptrdiff_t)img->lPitch[i] * yi);
    }
    // A view owns nothing: a release of it must not free the image's buffer.
    img->pBuffer = nullptr;
    return ZGT_OK;
  }
  // Interleaved formats move only pBuffer, by InterleavedBytes for x pixels; ppPlane is not
  // touched.
  if (img->pBuffer != nullptr)
    img->pBuffer += (ptrdiff_t)s * (InterleavedBytes(fmt, x) + (ptrdiff_t)img->lPitch[0] * y);
  return ZGT_OK;
}

// Copies src's w x h pixels into the top-left of dst, which must have the same format and be at
// least as large. A format that is neither planar nor in a listed family uses 1 byte a pixel,
// unless its nibble is 3, which is refused.
SP_EXPORT MLong GT31ImgCpy(const GT31Image *src, GT31Image *dst) {
  if (src == dst) return ZGT_OK;
  if (src->dwFormat != dst->dwFormat) return ZGT_ERR_FORMAT;
  if (dst->lWidth < src->lWidth || dst->lHeight < src->lHeight) return ZGT_ERR_SIZE;
  const MDWord fmt = src->dwFormat;
  const MLong w = src->lWidth, h = src->lHeight, s = GT31_FMT_SAMPLE(fmt);
  if (GT31_FMT_PLANAR(fmt)) {
    // Working on local copies lets the planes be derived without changing either caller's record.
    GT31Image a = *src, b = *dst;
    GT31ImgChunky2Plannar(&a);
    GT31ImgChunky2Plannar(&b);
    const int planes = PlaneCount(fmt);
    for (int i = 0; i < planes; ++i) {
      MLong pw = w, ph = h;
      // Chroma planes copy only the extent ChromaSize gives.
      if (i > 0) ChromaSize(fmt, w, h, &pw, &ph);
      GT31JImgMemCpy(b.ppPlane[i], b.lPitch[i], a.ppPlane[i], a.lPitch[i], s * pw, ph);
    }
    return ZGT_OK;
  }
  const MDWord fam = GT31_FMT_FAMILY(fmt);
  MLong bpp;
  if (fam == 0) bpp = GT31_FMT_NIBBLE(fmt);
  else if (fam == 0x01000000u || (fam >= 0x20000000u && fam <= 0x24000000u)) bpp = 2;
  else if (GT31_FMT_NIBBLE(fmt) == 3) return ZGT_ERR_FORMAT;
  else bpp = 1;
  // Row length is sample size times width times bytes per pixel.
  GT31JImgMemCpy(dst->pBuffer, dst->lPitch[0], src->pBuffer, src->lPitch[0], s * w * bpp, h);
  return ZGT_OK;
}

// Reads pixel (x, y) as three 8-bit channels in stored order, packed into bits 16..23, 8..15 and
// 0..7, with no bounds check. Unknown formats and a missing buffer return 0, which looks the same
// as a zero pixel.
SP_EXPORT MDWord GT31ImgGetPixel(const GT31Image *src, MLong x, MLong y) {
  GT31Image img = *src;
  const MDWord fmt = img.dwFormat;
  if (GT31_FMT_PLANAR(fmt)) GT31ImgChunky2Plannar(&img);
  const MByte *p = GT31_FMT_PLANAR(fmt) ? img.ppPlane[0] : img.pBuffer;
  if (p == nullptr) return 0;
  p += (ptrdiff_t)y * img.lPitch[0];
  auto pack = [](MDWord a, MDWord b, MDWord c) { return (a << 16) | (b << 8) | c; };
  // k indexes the 4-byte group shared by pixels 2k and 2k + 1, so x = 5 reads group bytes 8..11.
  const MLong k = x / 2;
  switch (fmt) {
    case GT31_FMT_YUV:
    case GT31_FMT_YUV_ALT1:
    case GT31_FMT_RGB:
    case GT31_FMT_BGR:
    // Three bytes a pixel are packed as stored, so RGB and BGR differ only in which byte lands in
    // the top channel.
    case GT31_FMT_YUV_ALT2: return pack(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
    case GT31_FMT_RGB565: {
      const MDWord wd = (MDWord)p[2 * x] | ((MDWord)p[2 * x + 1] << 8);
      // The little-endian 5-6-5 word is widened with zero low bits: 0xFFFF gives 0xF8FCF8.
      return pack((wd >> 8) & 0xF8, ((wd >> 5) & 0x3F) << 2, (wd << 3) & 0xF8);
    }
    case GT31_FMT_GRAY: return (MDWord)p[x] << 16;
    case GT31_FMT_YUYV: return pack(p[2 * x], p[4 * k + 1], p[4 * k + 3]);
    case GT31_FMT_UYVY: return pack(p[2 * x + 1], p[4 * k], p[4 * k + 2]);
    case GT31_FMT_YYUV: return pack(p[4 * k + (x & 1)], p[4 * k + 2], p[4 * k + 3]);
    // Even pixels take their luma from byte 2 of the group and odd pixels from byte 0.
    case GT31_FMT_Y1VY0U: return pack(p[4 * k + ((x & 1) ? 0 : 2)], p[4 * k + 3], p[4 * k + 1]);
    case GT31_FMT_Y8U4V4: {
      // Groups of 8 pixels take 16 bytes: 8 luma, then 4 of each chroma, each shared by a pixel
      // pair. x = 13 reads bytes 21, 26 and 30.
      const MLong g = 16 * (x / 8), m = x % 8;
      return pack(p[g + m], p[g + 8 + m / 2], p[g + 12 + m / 2]);
    }
    case GT31_FMT_YUV444P:
    case GT31_FMT_YUV444P_READ:
      return pack(p[x], img.ppPlane[1][(ptrdiff_t)y * img.lPitch[1] + x], img.ppPlane[2][(ptrdiff_t)y * img.lPitch[2] + x]);
    case GT31_FMT_YUV422P:
      // Chroma planes are at half width, read at column k = x / 2 on the same row.
      return pack(p[x], img.ppPlane[1][(ptrdiff_t)y * img.lPitch[1] + k], img.ppPlane[2][(ptrdiff_t)y * img.lPitch[2] + k]);
    case GT31_FMT_YUV420P:
      // Chroma is at half width and half height: x = 5, y = 3 reads chroma column 2 of row 1.
      return pack(p[x], img.ppPlane[1][(ptrdiff_t)(y / 2) * img.lPitch[1] + k],
                  img.ppPlane[2][(ptrdiff_t)(y / 2) * img.lPitch[2] + k]);
    case GT31_FMT_YUV422LP:
    case GT31_FMT_YUV420LP:
    case GT31_FMT_YUV420VU: {
      // One interleaved chroma plane holds the pair for column k starting at byte 2k. The row is y
      // for 422LP and y / 2 otherwise, and VU swaps the two bytes.
      const MLong cy = fmt == GT31_FMT_YUV422LP ? y : y / 2;
      const MByte *c = img.ppPlane[1] + (ptrdiff_t)cy * img.lPitch[1] + 2 * k;
      return fmt == GT31_FMT_YUV420VU ? pack(p[x], c[1], c[0]) : pack(p[x], c[0], c[1]);
    }
    default: return 0;
  }
}

// Writes the three channels of value as GT31ImgGetPixel reads them. In subsampled formats the
// chroma bytes are shared, so setting one pixel also changes the chroma of its pair or block. The
// plane pointers are copied from dst, so the writes land in the caller's memory.
SP_EXPORT void GT31ImgSetPixel(GT31Image *dst, MLong x, MLong y, MDWord value) {
  GT31Image img = *dst;
  const MDWord fmt = img.dwFormat;
  if (GT31_FMT_PLANAR(fmt)) GT31ImgChunky2Plannar(&img);
  MByte *p = GT31_FMT_PLANAR(fmt) ? img.ppPlane[0] : img.pBuffer;
  if (p == nullptr) return;
  p += (ptrdiff_t)y * img.lPitch[0];
  const MByte a = (MByte)(value >> 16), b = (MByte)(value >> 8), c = (MByte)value;
  const MLong k = x / 2;
  switch (fmt) {
    case GT31_FMT_YUV:
    case GT31_FMT_YUV_ALT1:
    case GT31_FMT_RGB:
    case GT31_FMT_BGR:
    case GT31_FMT_YUV_ALT2:
      p[3 * x] = a;
      p[3 * x + 1] = b;
      p[3 * x + 2] = c;
      return;
    case GT31_FMT_RGB565: {
      // Keeps the top 5, 6 and 5 bits of the channels, so 0xFFFFFF stores 0xFFFF.
      const MDWord wd = ((MDWord)(a & 0xF8) << 8) | ((MDWord)(b >> 2) << 5) | (c >> 3);
      p[2 * x] = (MByte)wd;
      p[2 * x + 1] = (MByte)(wd >> 8);
      return;
    }
    // Only the first channel is stored.
    case GT31_FMT_GRAY: p[x] = a; return;
    case GT31_FMT_YUYV:
      p[2 * x] = a;
      p[4 * k + 1] = b;
      p[4 * k + 3] = c;
      return;
    case GT31_FMT_UYVY:
      p[2 * x + 1] = a;
      p[4 * k] = b;
      p[4 * k + 2] = c;
      return;
    case GT31_FMT_YYUV:
      p[4 * k + (x & 1)] = a;
      p[4 * k + 2] = b;
      p[4 * k + 3] = c;
      return;
    case GT31_FMT_Y1VY0U:
      p[4 * k + ((x & 1) ? 0 : 2)] = a;
      p[4 * k + 3] = b;
      p[4 * k + 1] = c;
      return;
    case GT31_FMT_Y8U4V4: {
      const MLong g = 16 * (x / 8), m = x % 8;
      p[g + m] = a;
      p[g + 8 + m / 2] = b;
      p[g + 12 + m / 2] = c;
      return;
    }
    case GT31_FMT_YUV444P:
    case GT31_FMT_YUV444P_READ:
      p[x] = a;
      img.ppPlane[1][(ptrdiff_t)y * img.lPitch[1] + x] = b;
      img.ppPlane[2][(ptrdiff_t)y * img.lPitch[2] + x] = c;
      return;
    case GT31_FMT_YUV422P:
      p[x] = a;
      img.ppPlane[1][(ptrdiff_t)y * img.lPitch[1] + k] = b;
      img.ppPlane[2][(ptrdiff_t)y * img.lPitch[2] + k] = c;
      return;
    case GT31_FMT_YUV420P:
      p[x] = a;
      img.ppPlane[1][(ptrdiff_t)(y / 2) * img.lPitch[1] + k] = b;
      img.ppPlane[2][(ptrdiff_t)(y / 2) * img.lPitch[2] + k] = c;
      return;
    case GT31_FMT_YUV422LP:
    case GT31_FMT_YUV420LP:
    case GT31_FMT_YUV420VU: {
      const MLong cy = fmt == GT31_FMT_YUV422LP ? y : y / 2;
      MByte *q = img.ppPlane[1] + (ptrdiff_t)cy * img.lPitch[1] + 2 * k;
      p[x] = a;
      q[fmt == GT31_FMT_YUV420VU ? 1 : 0] = b;
      q[fmt == GT31_FMT_YUV420VU ? 0 : 1] = c;
      return;
    }
    default: return;
  }
}

// Rounds x up to the pixel grouping of fmt: 4 for that YUV format and every planar one, 8 for
// Y8U4V4, 2 otherwise. x = 5 gives 8, 8 and 6 respectively, and a negative x gives 0.
SP_EXPORT MLong GT31ImgAlign(MDWord fmt, MLong x) {
  if (x < 0) return 0;
  if (fmt == GT31_FMT_YUV || GT31_FMT_PLANAR(fmt)) return (x + 3) & ~3;
  if (fmt == GT31_FMT_Y8U4V4) return (x + 7) & ~7;
  return (x + 1) & ~1;
}

}  // extern "C"
