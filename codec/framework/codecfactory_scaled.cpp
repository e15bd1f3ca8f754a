// Scaled and region decoding of the JPEG decoder: any rectangle of the image at any output size in
// one pass, without holding the full-size image. The decoder reduces by 1/1 to 1/8 inside its
// transform (never below the requested size); the rows a band of output needs are decoded into a
// band buffer, at most 128 KB of decoded rows per band, and resampled and colour-converted into the
// caller's planes by a post-processing handle. Rows shared by consecutive bands, and by a call that
// continues the previous one downwards, are moved rather than decoded again.
#include <cstring>
#include <initializer_list>

#include "ajljpeg.h"
#include "amcm.h"
#include "mcodec_handle.h"
#include "mpbase.h"

namespace {

constexpr int64_t kBandBytes = 0x20000;

MLong ceilShift(MLong v, MLong s) { return (v + (1 << s) - 1) >> s; }

// Decoder rectangle {0, 0, 16, 16} and output size 16 x 16: the decoder back at scale 1. (An image
// smaller than 16 x 16 answers the size with 3 and is put at scale 1 all the same, so callers do
// not stop on the result.)
MRESULT s_ResetZoomScale(MCodecHandleRec *h) {
  MLong rc[4] = {0, 0, 16, 16}, size[2] = {16, 16};
  MRESULT r = MCodec_LegacySet(h, 0x1006, rc, 16);
  const MRESULT r2 = MCodec_LegacySet(h, 0x1007, size, 8);
  return r ? r : r2;
}

MRESULT s_GetRect(MCodecHandleRec *h, MRECT *out) {
  MLong rc[4] = {0, 0, 0, 0};
  const MRESULT r = h->comp->ops->GetProp(h->comp, 0x1006, rc, 16);
  *out = {rc[0], rc[1], rc[2], rc[3]};
  return r;
}

// Sets a decoder rectangle in image pixels and reads back what the decoder snapped it to.
MRESULT s_SetRect(MCodecHandleRec *h, const MRECT &rc, MRECT *back) {
  MLong w[4] = {rc.left, rc.top, rc.right, rc.bottom};
  const MRESULT r = MCodec_LegacySet(h, 0x1006, w, 16);
  return r ? r : s_GetRect(h, back);
}

// The output size of an image-pixel rectangle at the reduction, sent as property 0x1007.
MRESULT s_SetDecodedSize(MCodecHandleRec *h, const MRECT &rc) {
  MLong size[2] = {ceilShift(rc.right, h->shift) - (rc.left >> h->shift),
                   ceilShift(rc.bottom, h->shift) - (rc.top >> h->shift)};
  if (size[0] < 1) size[0] = 1;
  if (size[1] < 1) size[1] = 1;
  return MCodec_LegacySet(h, 0x1007, size, 8);
}

}  // namespace

void MCodecPlanesAt(MByte *const in[3], const MLong pitches[3], MLong x, MLong y, MDWord id, MByte *out[3]) {
  MLong hf = 1, vf = 1, bits = 8, planes = 1, mult = 1;
  MdUtilsFormatColorIDEx(id, &hf, &vf, &bits, &planes, &mult);
  const MLong bytesPerPixel = planes == 3 ? 1 : bits / 8;
  out[0] = MCodecMovePtr(in[0], -(static_cast<int64_t>(y) * pitches[0] + static_cast<int64_t>(x) * bytesPerPixel));
  out[1] = out[2] = nullptr;
  if (planes == 3)
    for (int i = 1; i < 3; ++i)
      out[i] = MCodecMovePtr(in[i], -(static_cast<int64_t>(y / vf) * pitches[i] + static_cast<int64_t>(x / hf) * mult));
}

bool MCodecOnSamplingGrid(MDWord id, MLong x, MLong y) {
  MLong hf = 1, vf = 1, bits = 8, planes = 1;
  if (MdUtilsFormatColorIDEx(id, &hf, &vf, &bits, &planes, nullptr) != 0) return true;
  // Packed 16-bit YUV holds a pixel pair's chroma in one four-byte group.
  if ((id >> 28) == 5 && planes == 1 && bits == 16) hf = 2;
  return (hf <= 1 || x % hf == 0) && (vf <= 1 || y % vf == 0);
}

void GetDecodeScaleSize(MLong imgW, MLong imgH, MLong sw, MLong sh, MLong tw, MLong th, MSIZE *size, MLong *shift) {
  const double rx = static_cast<double>(tw) / sw, ry = static_cast<double>(th) / sh, r = rx > ry ? rx : ry;
  MLong s = 0;
  MSIZE out = {sw, sh};
  if (imgW < 16 || imgH < 16) {
    s = 0;
  } else if (r == 0.125) {
    s = 3, out = {tw, th};
  } else if (r == 0.25) {
    s = 2, out = {tw, th};
  } else if (r == 0.5) {
    s = 1, out = {tw, th};
  } else if (r < 0.125) {
    s = 3, out = {(sw + 7) / 8, (sh + 7) / 8};
  } else if (r < 0.25) {
    s = 2, out = {(sw + 3) / 4, (sh + 3) / 4};
  } else if (r < 0.5) {
    s = 1, out = {(sw + 1) / 2, (sh + 1) / 2};
  }
  if (size) *size = out;
  if (shift) *shift = s;
}

MRESULT s_SetReizeAlgorithm(MPPImageDesc dst, MPPImageDesc src, MLong *alg) {
  if (!alg) return MDUTILS_ERR_INVALID_PARAM;
  if (*alg != 8) return 0;
  // Fewer than 80 % of the reduced source's pixels: filtered.
  *alg = static_cast<uint64_t>(static_cast<uint32_t>(dst.lWidth)) * static_cast<uint32_t>(dst.lHeight) * 10 <
                 static_cast<uint64_t>(static_cast<uint32_t>(src.lWidth)) * static_cast<uint32_t>(src.lHeight) * 8
             ? 2
             : 1;
  return 0;
}

MRESULT AllocBlockBuffer(MLong width, MLong rows, MDWord fmt, MCodecBand *b) {
  std::memset(b, 0, sizeof(*b));
  if (width < 1 || rows < 1) return MDUTILS_ERR_INVALID_PARAM;
  const int64_t w = (static_cast<int64_t>(width) + 15) & ~int64_t(15);
  int64_t p[3] = {w, 0, 0};
  MLong shift = 0;
  switch (fmt) {
    case 1: case 2: p[0] = ((static_cast<int64_t>(width) * 24 + 31) >> 5) * 4; break;
    case 15: case 29: p[1] = p[2] = w / 2, shift = 1; break;
    case 19: p[1] = p[2] = w, shift = 1; break;
    case 20: p[1] = p[2] = w / 2; break;
    case 21: p[1] = p[2] = w; break;
    case 42: p[1] = p[2] = w / 4; break;
    case 43: case 0x50000803: p[1] = p[2] = w, shift = 2; break;
    case 0x50000813: p[1] = p[2] = w / 2, shift = 2; break;
    case 0x50000820: p[1] = p[2] = (w / 3 + 15) & ~int64_t(15); break;
    default: return MDUTILS_ERR_UNSUPPORTED;
  }
  // Chroma rows as the format holds them (its vertical factor), so the planes are never short.
  MLong hf = 1, vf = 1;
  MdUtilsFormatOldColorID(fmt, &hf, &vf, nullptr, nullptr);
  const MLong vshift = vf == 4 ? 2 : vf == 2 ? 1 : 0;
  if (vshift < shift) shift = vshift;
  const int64_t chromaRows = (static_cast<int64_t>(rows) + (1 << shift) - 1) >> shift;
  const int64_t bytes = p[0] * rows + (p[1] + p[2]) * chromaRows;
  if (bytes <= 0 || bytes > 0x7FFFFFF0) return MDUTILS_ERR_NO_MEMORY;
  b->block = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(bytes)));
  if (!b->block) return MDUTILS_ERR_NO_MEMORY;
  std::memset(b->block, 0xFF, static_cast<size_t>(bytes));
  b->bytes = bytes;
  b->width = width, b->rows = rows, b->fmt = static_cast<MLong>(fmt), b->chromaShift = shift;
  for (int i = 0; i < 3; ++i) b->pitch[i] = static_cast<MLong>(p[i]);
  b->plane[0] = b->block;
  b->plane[1] = p[1] ? b->block + p[0] * rows : nullptr;
  b->plane[2] = p[2] ? b->plane[1] + p[1] * chromaRows : nullptr;
  return 0;
}

void FreeBlockBuffer(MCodecBand *b) {
  if (b->block) MMemFree(nullptr, b->block);
  std::memset(b, 0, sizeof(*b));
}

void MCodec_FreeKept(MCodecHandleRec *h) {
  FreeBlockBuffer(&h->kept.band);
  h->kept.valid = 0;
}

namespace {

// Rows of the band buffer in reduced-source coordinates: [top, bottom) held from buffer row 0.
struct Held {
  MLong top, bottom;
};

// Moves rows [from, held.bottom) of a buffer to its top (or into another buffer).
void s_MoveRows(const MCodecBand &src, MCodecBand *dst, MLong srcRow, MLong rows) {
  if (rows <= 0) return;
  std::memmove(dst->plane[0], src.plane[0] + static_cast<int64_t>(srcRow) * src.pitch[0],
               static_cast<size_t>(static_cast<int64_t>(rows) * src.pitch[0]));
  for (int i = 1; i < 3; ++i)
    if (src.plane[i] && dst->plane[i]) {
      const MLong r0 = srcRow >> src.chromaShift, n = (rows + (1 << src.chromaShift) - 1) >> src.chromaShift;
      std::memmove(dst->plane[i], src.plane[i] + static_cast<int64_t>(r0) * src.pitch[i],
                   static_cast<size_t>(static_cast<int64_t>(n) * src.pitch[i]));
    }
}

// One call's work, split out so that every exit runs the same clean-up.
struct ScaledCall {
  MCodecHandleRec *h;
  MdPPWrapper *wrapper = nullptr;
  MPPHandle pp = nullptr;
  MCodecBand band = {};
  Held held = {0, 0};
  AjlJpgProgress progress = {nullptr, nullptr};
  bool progressCleared = false;
};

// Decodes the reduced-source rows [need.top, need.bottom) into the band buffer, keeping the rows
// it already holds.
MRESULT s_Fill(ScaledCall *c, MLong needTop, MLong needBottom, const MRECT &snapped, MLong vf) {
  MCodecHandleRec *h = c->h;
  MCodecBand &b = c->band;
  const MLong keepFrom = needTop - (needTop % vf);
  if (c->held.bottom > c->held.top && keepFrom >= c->held.top && keepFrom < c->held.bottom) {
    const MLong off = keepFrom - c->held.top;
    if (off > 0) s_MoveRows(b, &b, off, c->held.bottom - keepFrom);
    c->held.top = keepFrom;
  } else {
    c->held = {0, 0};
  }
  if (c->held.bottom >= needBottom && c->held.bottom > c->held.top) return 0;
  const MLong from = c->held.bottom > c->held.top ? c->held.bottom : needTop;
  // The decoder rectangle of the missing rows, in image pixels.
  const MRECT want = {snapped.left, from << h->shift, snapped.right, needBottom << h->shift};
  MRECT got;
  const MRESULT r0 = s_SetRect(h, want, &got);
  if (r0) return r0;
  if (c->held.bottom <= c->held.top) c->held = {got.top, got.top};
  if (got.top != c->held.bottom || got.bottom <= got.top) return MDUTILS_ERR_READ;
  // Room for the decoded rows and an odd last row repeated at the image's bottom.
  const MLong needRows = got.bottom - c->held.top + 1;
  if (needRows > b.rows) {
    MCodecBand bigger;
    const MRESULT ar = AllocBlockBuffer(b.width, needRows + 16, static_cast<MDWord>(b.fmt), &bigger);
    if (ar) return ar;
    s_MoveRows(b, &bigger, 0, c->held.bottom - c->held.top);
    FreeBlockBuffer(&b);
    b = bigger;
  }
  const MLong at = c->held.bottom - c->held.top;
  MByte *dst[3] = {b.plane[0] + static_cast<int64_t>(at) * b.pitch[0], nullptr, nullptr};
  for (int i = 1; i < 3; ++i)
    if (b.plane[i]) dst[i] = b.plane[i] + static_cast<int64_t>(at >> b.chromaShift) * b.pitch[i];
  MLong first = 0, lines = b.rows - at;
  const MRESULT r = MCodec_LegacyDecode(h, dst, b.pitch, &first, &lines);
  if (r) return r;
  c->held.bottom = got.bottom;
  return 0;
}

MRESULT s_Run(ScaledCall *c, MByte *planes[3], MLong pitches[3], MLong *lines) {
  MCodecHandleRec *h = c->h;
  const MRECT reg = h->region;
  // 1. Ratios of the source to the requested size, in 16.16.
  uint64_t sx = (static_cast<uint64_t>(static_cast<uint32_t>(h->srcW)) << 16) / static_cast<uint32_t>(h->reqW);
  const uint64_t sy = (static_cast<uint64_t>(static_cast<uint32_t>(h->srcH)) << 16) / static_cast<uint32_t>(h->reqH);
  MLong bound = 0;
  if (AMCM_GetGlobalData(h->mgr, 0x92000007u, &bound, 4) == 0 && bound > 0 &&
      sx > (static_cast<uint64_t>(bound) << 16))
    sx = static_cast<uint64_t>(bound) << 16;
  // 2. The component's progress callback pair.
  if (MCodec_GetProp(h, 0x1002, &c->progress, sizeof(c->progress)) != 0) c->progress = {nullptr, nullptr};
  // 3. The region in source pixels.
  h->regionSrc = {static_cast<MLong>((static_cast<uint64_t>(reg.left) * sx) >> 16),
                  static_cast<MLong>((static_cast<uint64_t>(reg.top) * sy) >> 16),
                  static_cast<MLong>((static_cast<uint64_t>(reg.right) * sx + 32768) >> 16),
                  static_cast<MLong>((static_cast<uint64_t>(reg.bottom) * sy + 32768) >> 16)};
  const MRECT &rs = h->regionSrc;
  // 4. The decoder's reduction.
  MSIZE reduced;
  GetDecodeScaleSize(h->imgW, h->imgH, rs.right - rs.left, rs.bottom - rs.top, reg.right - reg.left,
                     reg.bottom - reg.top, &reduced, &h->shift);
  const MLong shift = h->shift;
  const MLong redW = (h->srcW >> shift) > 0 ? h->srcW >> shift : 1, redH = (h->srcH >> shift) > 0 ? h->srcH >> shift : 1;
  // 5. Band height: the decoded rows of one band within 128 KB.
  const int64_t step = (static_cast<int64_t>(h->srcH >> shift) << 16) / h->reqH;
  const int64_t rowBytes = static_cast<int64_t>(h->srcW >> shift) * (h->srcBits / 8);
  const int64_t f = h->srcPlanes == 1 ? 2 : (h->srcHf == h->srcVf ? (6 >> (h->srcHf - 1)) : 4);
  const MLong height = reg.bottom - reg.top;
  MLong B = 0;
  for (MLong k : {16, 8, 4, 2, 1})
    if ((f * ((k * step) >> 16) * rowBytes) >> 1 <= kBandBytes) {
      B = k;
      break;
    }
  if (B == 0) B = 1;
  if (B > height) B = height;
  // 6. Straight into the caller's planes when nothing is converted, resampled or cut apart.
  const bool sameSize = h->reqW == (h->srcW >> shift) && h->reqH == (h->srcH >> shift);
  const MLong bw = 8 << (h->dstHf - 1), bh = 8 << (h->dstVf - 1);
  const bool direct = h->dstId == h->srcId && sameSize && rs.left % bw == 0 && rs.top % bh == 0 &&
                      (rs.right % bw == 0 || reg.right - reg.left == h->imgW) &&
                      (rs.bottom % bh == 0 || reg.bottom - reg.top == h->imgH);
  if (direct) {
    MRECT back;
    s_ResetZoomScale(h);
    MRESULT r = s_SetRect(h, rs, &back);
    if (!r) r = s_SetDecodedSize(h, back);
    if (!r) r = s_GetRect(h, &back);
    // An odd last column or row that the decoder repeats must land inside the caller's planes.
    const MLong dw = back.right - back.left, dh = back.bottom - back.top;
    const MLong fullW = ceilShift(h->imgW, shift), fullH = ceilShift(h->imgH, shift);
    const bool edge = ((dw & 1) && back.right == fullW) || ((dh & 1) && back.bottom == fullH);
    if (!r && dw == reg.right - reg.left && dh == height && !edge) {
      MLong first = 0, n = height;
      r = MCodec_LegacyDecode(h, planes, pitches, &first, &n);
      if (!r) {
        *lines = n;
        MCodec_FreeKept(h);
        return 0;
      }
    }
  }
  // 7. The general path: a post-processing handle from the reduced source to the caller's size.
  MPPImageDesc dd = {h->dstId, h->reqW, h->reqH, nullptr}, sd = {h->srcId, redW, redH, nullptr};
  MLong alg = h->resizeAlg;
  if (sameSize) alg = 1;
  else s_SetReizeAlgorithm(dd, sd, &alg);
  if (!sameSize) h->resizeAlg = alg;
  MPPParams prm;
  std::memset(&prm, 0, sizeof(prm));
  prm.lWord[MPP_PARAM_BLOCK] = 256;
  prm.lWord[MPP_PARAM_ALPHA] = h->alphaSet ? h->alpha : 255;
  const MDWord sBase = h->srcId & ~0x1000u;
  if (h->special && (h->dstId == 0x15001454 || h->dstId == 0x15000454) &&
      (sBase == 0x50000800 || sBase == 0x50000801 || sBase == 0x50000810 || sBase == 0x50000811) &&
      prm.lWord[MPP_PARAM_ORIENTATION] == 0)
    alg = 1, prm.lWord[MPP_PARAM_DITHER] = 1;
  const MLong margin = alg == 2 ? (2 << shift) : 0, extraRows = alg == 2 ? 4 : 0;
  prm.lWord[MPP_PARAM_SAMPLING] = alg;
  MRESULT r = MdPPWrapperCreateEx(h->mgr, &c->wrapper, &dd, &sd, &prm, &c->pp);
  if (r) return r;
  // 8. The region's source rectangle, widened by the margin, snapped by the decoder.
  MRECT regCopy = reg, srcRect = {0, 0, 0, 0};
  r = MPPAlign(c->pp, &regCopy, &srcRect);
  if (r) return r;
  MRECT want = {(srcRect.left << shift) - margin, (srcRect.top << shift) - margin, (srcRect.right << shift) + margin,
                (srcRect.bottom << shift) + margin};
  if (want.left <= 0) want.left = 0;
  if (want.top <= 0) want.top = 0;
  if (want.right > h->imgW) want.right = h->imgW;
  if (want.bottom > h->imgH) want.bottom = h->imgH;
  MRECT snapped;
  s_ResetZoomScale(h);
  r = s_SetRect(h, want, &snapped);
  if (!r) r = s_SetRect(h, snapped, &snapped);
  if (!r) r = s_SetDecodedSize(h, snapped);
  if (!r) r = s_GetRect(h, &h->compRect);
  if (r) return r;
  const MRECT &cr = h->compRect;  // reduced-source coordinates
  // 9. The band buffer, and the caller's planes moved to the image's origin.
  const MLong rows = extraRows + (((static_cast<MLong>((step * B + 65535) >> 16)) + 47) & ~15);
  r = AllocBlockBuffer(cr.right - cr.left, rows, h->compFmt, &c->band);
  if (r) return r;
  MByte *dst[3];
  MCodecPlanesAt(planes, pitches, reg.left, reg.top, h->dstId, dst);
  // 10. A long call reports its progress itself, band by band.
  const bool report = B < height && c->progress.pfnProgress;
  if (report) {
    AjlJpgProgress none = {nullptr, nullptr};
    MCodec_LegacySet(h, 0x1002, &none, sizeof(none));
    c->progressCleared = true;
  }
  // Rows kept from the previous call that continue into this one.
  MCodecKeptBand &kept = h->kept;
  if (kept.valid && kept.shift == shift && kept.band.fmt == c->band.fmt && kept.rect.left == cr.left &&
      kept.rect.right == cr.right && kept.band.width == c->band.width) {
    const MLong n = kept.rect.bottom - kept.rect.top;
    if (n > 0 && n <= c->band.rows) {
      s_MoveRows(kept.band, &c->band, 0, n);
      c->held = {kept.rect.top, kept.rect.bottom};
    }
  }
  MCodec_FreeKept(h);
  // 11. Band by band.
  *lines = 0;
  for (MLong row = reg.top; row < reg.bottom; row += B) {
    const MLong end = row + B < reg.bottom ? row + B : reg.bottom;
    MRECT bandRect = {reg.left, row, reg.right, end}, need = {0, 0, 0, 0};
    if ((r = MPPAlign(c->pp, &bandRect, &need)) != 0) return r;
    MLong needBottom = need.bottom < cr.bottom ? need.bottom : cr.bottom;
    MLong needTop = need.top > cr.top ? need.top : cr.top;
    if (needBottom <= needTop) needBottom = needTop + 1;
    if ((r = s_Fill(c, needTop, needBottom, snapped, h->srcVf)) != 0) return r;
    MByte *src[3];
    MCodecPlanesAt(c->band.plane, c->band.pitch, cr.left, c->held.top, h->srcId, src);
    const MRECT out = {reg.left, row, reg.right, end};
    if ((r = MPProcess(c->pp, dst, &out, pitches, src, c->band.pitch)) != 0) return r;
    *lines += end - row;
    if (report) {
      const MLong stop = c->progress.pfnProgress(((end - reg.top) * 100) / height, c->progress.pUser);
      if (stop) return stop;
    }
  }
  // 12. Rows the next strip below will need, when some of them are held.
  MRECT next = {reg.left, reg.bottom, reg.right, reg.bottom + B}, nextSrc = {0, 0, 0, 0};
  if (reg.bottom < h->reqH && MPPAlign(c->pp, &next, &nextSrc) == 0) {
    const MLong from = nextSrc.top - (nextSrc.top % h->srcVf);
    if (from >= c->held.top && from < c->held.bottom) {
      const MLong n = c->held.bottom - from;
      if (AllocBlockBuffer(c->band.width, n + 1, static_cast<MDWord>(c->band.fmt), &kept.band) == 0) {
        s_MoveRows(c->band, &kept.band, from - c->held.top, n);
        kept.rect = {cr.left, from, cr.right, c->held.bottom};
        kept.shift = shift;
        kept.valid = 1;
      }
    }
  }
  return 0;
}

}  // namespace

MRESULT MCodec_ScaledDecode(MCodecHandleRec *h, MByte *planes[3], MLong pitches[3], MLong *lines) {
  const MRECT reg = h->region;
  if (h->reqW <= 0 || h->reqH <= 0 || h->srcW <= 0 || h->srcH <= 0 || reg.right <= reg.left ||
      reg.bottom <= reg.top || reg.left < 0 || reg.top < 0 || reg.right > h->reqW || reg.bottom > h->reqH ||
      !MCodecOnSamplingGrid(h->dstId, reg.left, reg.top))
    return MDUTILS_ERR_INVALID_PARAM;
  ScaledCall c;
  c.h = h;
  const MRESULT r = s_Run(&c, planes, pitches, lines);
  // 13. Always: the decoder back at scale 1, the wrapper released, the callback restored.
  s_ResetZoomScale(h);
  MdPPWrapperDestroy(c.wrapper);
  if (c.progressCleared) MCodec_LegacySet(h, 0x1002, &c.progress, sizeof(c.progress));
  FreeBlockBuffer(&c.band);
  return r;
}
