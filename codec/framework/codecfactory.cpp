// Codec factory: decoder and encoder handles over the registered codec components. The handle
// keeps the caller's colour format, the output size and region and the resize algorithm itself
// and forwards every other property to the component; where the caller's format differs from the
// component's it converts rows through a colour-convert context or the post-processor. JPEG
// decoding is scaled: the decoder reduces by 1/1 to 1/8 inside its transform, never below the
// requested size, and the post-processor resamples the rest.
#include <cstring>

#include "amcm.h"
#include "mcodec_internal.h"
#include "mpbase.h"

struct MCodecHandleRec {
  MHandle mgr;
  MCodecComponent *comp;
  MDWord typeId;
  MLong decoder;
  MDWord callerFmt, compFmt;
  MCCContext *cc;
  MLong paletteGiven;
  MByte *line;        // line or strip buffer of the component format
  int64_t lineSize;
  MLong imgW, imgH;
  MLong workW, workH;
  MByte *palette;     // 1,024-byte image palette
  MLong multiPass, passCounter, transColor, alphaSet, alpha;
  MDWord dstId, srcId;
  MRECT region;
  MLong scaled, reqW, reqH, srcW, srcH;
  MLong resizeAlg, variant, variantSet;
  MDWord fileType;
  MByte *cache;  // scaled decoding: the image decoded at its reduction, and its planes
  MLong cacheW, cacheH;
  MByte *cachePlane[3];
  MLong cachePitch[3];
};

namespace {

MRESULT s_CompGet(MCodecHandleRec *h, MDWord id, MPVoid buf, MLong size) {
  if (!h->comp) return MDUTILS_ERR_INVALID_PARAM;
  return h->comp->ops->GetProp(h->comp, id, buf, size);
}
MRESULT s_CompSet(MCodecHandleRec *h, MDWord id, MPVoid buf, MLong size) {
  if (!h->comp) return MDUTILS_ERR_BAD_STATE;
  return h->comp->ops->SetProp(h->comp, id, buf, size);
}

void s_FreeLine(MCodecHandleRec *h) {
  if (h->line) MMemFree(nullptr, h->line);
  h->line = nullptr;
  h->lineSize = 0;
}

MByte *s_Line(MCodecHandleRec *h, int64_t size) {
  if (size <= 0 || size > 0x7FFFFFF0) return nullptr;
  if (h->lineSize < size) {
    s_FreeLine(h);
    h->line = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(size)));
    if (!h->line) return nullptr;
    h->lineSize = size;
  }
  std::memset(h->line, 0, static_cast<size_t>(size));
  return h->line;
}

// Plane layout of a frame in a legacy format: pitches and plane offsets of w x rows pixels.
struct Frame {
  MLong pitch[3];
  int64_t offset[3];
  int64_t size;
};

bool s_Frame(MDWord fmt, MLong w, MLong rows, Frame *f) {
  MLong hf = 1, vf = 1, bits = 8, planes = 1;
  MdUtilsFormatOldColorID(fmt, &hf, &vf, &bits, &planes);
  std::memset(f, 0, sizeof(*f));
  if (planes == 3) {
    const int64_t w16 = (static_cast<int64_t>(w) + 15) & ~int64_t(15);
    const int64_t cw = ((w16 + hf - 1) / hf + 15) & ~int64_t(15), ch = (static_cast<int64_t>(rows) + vf - 1) / vf + 1;
    if (w16 > 0x7FFFFFF0) return false;
    f->pitch[0] = static_cast<MLong>(w16), f->pitch[1] = f->pitch[2] = static_cast<MLong>(cw);
    f->offset[1] = w16 * (rows + 1);
    f->offset[2] = f->offset[1] + cw * ch;
    f->size = f->offset[2] + cw * ch;
  } else {
    const int64_t pitch = ((static_cast<int64_t>(w) * bits + 31) >> 5) * 4;
    if (pitch > 0x7FFFFFF0) return false;
    f->pitch[0] = static_cast<MLong>(pitch);
    f->size = pitch * (rows + 1);
  }
  return f->size > 0 && f->size <= 0x7FFFFFF0;
}

// The decoder's reduction for a target size (shift 0 to 3) and the reduced size.
void s_DecodeScaleSize(MLong imgW, MLong imgH, MLong sw, MLong sh, MLong tw, MLong th, MLong *shift) {
  const double rx = static_cast<double>(tw) / sw, ry = static_cast<double>(th) / sh, r = rx > ry ? rx : ry;
  if (imgW < 16 || imgH < 16) *shift = 0;
  else if (r == 0.125 || r < 0.125) *shift = 3;
  else if (r == 0.25 || r < 0.25) *shift = 2;
  else if (r == 0.5 || r < 0.5) *shift = 1;
  else *shift = 0;
}

void s_ReleaseCC(MCodecHandleRec *h) {
  if (h->cc) MCC_Release(h->cc);
  h->cc = nullptr;
  h->paletteGiven = 0;
}

// The legacy setter of the output (decode) or input (encode) format.
MRESULT s_SetFormat(MCodecHandleRec *h, MDWord id, MDWord value) {
  if (!h->decoder && id == 3) return 3;
  if (value == h->callerFmt && h->cc == nullptr && value == h->compFmt) return 0;
  h->callerFmt = value;
  MLong v = static_cast<MLong>(value);
  if (h->comp && s_CompSet(h, id, &v, 4) == 0 && static_cast<MDWord>(v) == value) h->compFmt = value;
  s_ReleaseCC(h);
  s_FreeLine(h);
  if (h->callerFmt == h->compFmt) return 0;
  const MRECT nominal = {0, 0, 25600, 25600};
  if (h->decoder)
    h->cc = MCC_Init(h->mgr, h->alphaSet ? h->alpha : 255, &nominal, h->callerFmt, &nominal, h->compFmt, !h->multiPass);
  else
    h->cc = MCC_Init(h->mgr, h->alphaSet ? h->alpha : 255, &nominal, h->compFmt, &nominal, h->callerFmt, MFalse);
  if (!h->cc) return 3;
  if (MdConvert *lc = MCC_LineConverter(h->cc)) {
    if (h->fileType == MD_FILE_BMP) MdSetbSupportTransparency(lc, 0);
    else MdSetbTransColorPng(lc, h->transColor);
  }
  return 0;
}

MRESULT s_LegacySet(MCodecHandleRec *h, MDWord id, MPVoid buf, MLong size) {
  if (!h || size <= 0) return MDUTILS_ERR_INVALID_PARAM;
  if (!h->comp) return MDUTILS_ERR_BAD_STATE;
  if (id == 3 || id == 0x2002) {
    if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
    return s_SetFormat(h, id, *static_cast<MDWord *>(buf));
  }
  if (id == 4) return size == 1 || size == 4 ? 0 : MDUTILS_ERR_INVALID_PARAM;
  return s_CompSet(h, id, buf, size);
}

// Rows decoded without scaling, converted into the caller's planes when the formats differ.
MRESULT s_LegacyDecode(MCodecHandleRec *h, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!h->comp) return MDUTILS_ERR_BAD_STATE;
  if (!h->cc) return h->comp->ops->Scanlines(h->comp, planes, pitches, first, lines);
  MdConvert *lc = MCC_LineConverter(h->cc);
  if (lc && h->palette && !h->paletteGiven) {
    MdSetPallette(lc, h->palette, nullptr);
    h->paletteGiven = 1;
  }
  if (h->workW <= 0) {
    MLong wh[2] = {0, 0};
    s_CompGet(h, 0x1007, wh, 8);
    h->workW = wh[0], h->workH = wh[1];
  }
  const MLong want = *lines;
  *lines = 0;
  if (MUtilsGetColorSpacePanes(h->compFmt) == 3) {
    // Planar strip: decode the rows whole, then convert them in one pass.
    Frame f;
    if (!s_Frame(h->compFmt, h->workW, want, &f)) return MDUTILS_ERR_NO_MEMORY;
    MByte *buf = s_Line(h, f.size);
    if (!buf) return MDUTILS_ERR_NO_MEMORY;
    MByte *sp[3] = {buf + f.offset[0], buf + f.offset[1], buf + f.offset[2]};
    MLong n = want;
    MRESULT r = h->comp->ops->Scanlines(h->comp, sp, f.pitch, first, &n);
    if (r) return r;
    const MRECT rect = {0, 0, h->workW, n};
    r = MCC_Process(h->cc, planes, &rect, pitches, sp, f.pitch);
    if (!r) *lines = n;
    if (h->lineSize > 32768) s_FreeLine(h);
    return r;
  }
  Frame f;
  if (!s_Frame(h->compFmt, h->workW, 1, &f)) return MDUTILS_ERR_NO_MEMORY;
  MByte *dst = planes[0];
  for (MLong i = 0; i < want; ++i) {
    MByte *row = s_Line(h, f.size);
    if (!row) return MDUTILS_ERR_NO_MEMORY;
    MByte *sp[3] = {row, nullptr, nullptr};
    MLong n = 1, index = 0;
    MRESULT r = h->comp->ops->Scanlines(h->comp, sp, f.pitch, &index, &n);
    if (r) return r;
    if (first) *first = index;
    if (h->multiPass && index == 0) {
      ++h->passCounter;
      // From the second pass on, pixels a pass leaves empty keep what earlier passes wrote.
      if (h->passCounter == 1 && lc) MdSetFillMode(lc, 1);
    }
    MByte *dp[3] = {dst, nullptr, nullptr};
    const MRECT rect = {0, 0, h->workW, 1};
    r = MCC_Process(h->cc, dp, &rect, pitches, sp, f.pitch);
    if (r) return r;
    dst += pitches[0];
    ++*lines;
  }
  return 0;
}

// Scaled and region decoding of the JPEG decoder. The image is decoded once at the reduction
// that serves the requested size (never below it) and kept; each call resamples and converts the
// region's rows into the caller's planes, which point at the region's top-left pixel.
MRESULT s_ScaledDecode(MCodecHandleRec *h, MByte *planes[3], MLong pitches[3], MLong *lines) {
  const MRECT reg = h->region;
  if (h->reqW <= 0 || h->reqH <= 0 || reg.right <= reg.left || reg.bottom <= reg.top || reg.left < 0 || reg.top < 0 ||
      reg.right > h->reqW || reg.bottom > h->reqH)
    return MDUTILS_ERR_INVALID_PARAM;
  MRESULT r = 0;
  if (!h->cache) {
    MLong shift;
    s_DecodeScaleSize(h->imgW, h->imgH, h->srcW, h->srcH, h->reqW, h->reqH, &shift);
    MLong rw = ((h->srcW + (1 << shift) - 1) >> shift), rh = ((h->srcH + (1 << shift) - 1) >> shift);
    if (rw < 1) rw = 1;
    if (rh < 1) rh = 1;
    MLong sz[2] = {rw, rh};
    r = s_CompSet(h, 0x1007, sz, 8);
    if (r) return r;
    Frame f;
    if (!s_Frame(h->compFmt, rw, rh + 16, &f)) return MDUTILS_ERR_NO_MEMORY;
    MByte *buf = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(f.size)));
    if (!buf) return MDUTILS_ERR_NO_MEMORY;
    MByte *sp[3] = {buf + f.offset[0], f.offset[1] ? buf + f.offset[1] : nullptr, f.offset[2] ? buf + f.offset[2] : nullptr};
    MLong first = 0, n = rh;
    r = h->comp->ops->Scanlines(h->comp, sp, f.pitch, &first, &n);
    if (!r && n < rh) r = MDUTILS_ERR_READ;
    if (r) {
      MMemFree(nullptr, buf);
      return r;
    }
    h->cache = buf;
    h->cacheW = rw, h->cacheH = rh;
    for (int i = 0; i < 3; ++i) h->cachePlane[i] = sp[i], h->cachePitch[i] = f.pitch[i];
  }
  const bool same = h->cacheW == h->reqW && h->cacheH == h->reqH;
  MPPImageDesc dd = {h->dstId, h->reqW, h->reqH, nullptr}, sd = {h->srcId, h->cacheW, h->cacheH, nullptr};
  MPPParams prm;
  std::memset(&prm, 0, sizeof(prm));
  MLong alg = same ? 1 : h->resizeAlg;
  if (alg == 8)
    alg = (static_cast<uint64_t>(h->reqW) * h->reqH * 10 < static_cast<uint64_t>(h->cacheW) * h->cacheH * 8) ? 2 : 1;
  if (!same) h->resizeAlg = alg;
  prm.lWord[MPP_PARAM_SAMPLING] = alg;
  prm.lWord[MPP_PARAM_BLOCK] = 256;
  prm.lWord[MPP_PARAM_ALPHA] = h->alphaSet ? h->alpha : 255;
  MdPPWrapper *w = nullptr;
  MPPHandle pp = nullptr;
  r = MdPPWrapperCreateEx(h->mgr, &w, &dd, &sd, &prm, &pp);
  const MLong at[2] = {reg.left, reg.top};
  if (!r) r = MPProcessEx(pp, planes, at, &reg, pitches, h->cachePlane, h->cachePitch);
  MdPPWrapperDestroy(w);
  if (!r) *lines = reg.bottom - reg.top;
  return r;
}

}  // namespace

extern "C" {

MRESULT MCodec_Destroy(MCodecHandle h) {
  if (!h) return 0;
  if (h->comp) h->comp->ops->Destroy(h->comp);
  s_ReleaseCC(h);
  s_FreeLine(h);
  if (h->palette) MMemFree(nullptr, h->palette);
  if (h->cache) MMemFree(nullptr, h->cache);
  MdCompFree(h->mgr, h);
  return 0;
}

}  // extern "C"

namespace {

bool s_Excluded(MDWord id, const MDWord *list, MLong n) {
  for (MLong i = 0; list && i < n; ++i)
    if (list[i] == id) return true;
  return false;
}

// Decoder creation: the file type given (0 detects it; -1 or a WBMP whose name does not end in
// .wbmp tries any decoder), the candidates without the excluded ids, or the one id given.
MRESULT s_DecodeCreate(MHandle mgr, HMSTREAM stream, const MChar *name, MDWord fileType, const MDWord *exclude,
                       MLong nExclude, MDWord compId, MCodecHandle *out) {
  if (!out) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  if (!mgr || !stream) return MDUTILS_ERR_INVALID_PARAM;
  MCodecHandleRec *h = static_cast<MCodecHandleRec *>(MdCompAlloc(mgr, sizeof(MCodecHandleRec)));
  if (!h) return MDUTILS_ERR_NO_MEMORY;
  std::memset(h, 0, sizeof(*h));
  h->mgr = mgr;
  h->decoder = 1;
  h->variant = 0x1000;
  h->resizeAlg = 2;
  h->passCounter = -1;
  MDWord type = fileType;
  MRESULT r = 0;
  if (type == 0) {
    r = MdUtilsGetImgInfo(stream, &type, nullptr, nullptr);
    if (r) type = 0;
    if (type == MD_FILE_WBMP && name) {
      const MChar *dot = std::strrchr(name, '.');
      if (!dot || MdUtilsGetFileType(name) != MD_FILE_WBMP) type = 0xFFFFFFFFu;
    }
  }
  const bool any = type == 0xFFFFFFFFu || (type == 0 && name);
  if (!any && (type == 0 || GetCodecSubType(type) == 0)) {
    MCodec_Destroy(h);
    return 3;
  }
  h->fileType = any ? 0 : type;
  MDWord ids[11] = {0};
  MLong count = 1;
  if (compId) {
    ids[0] = compId;
  } else {
    r = MdUtilsFindCodecComponents(mgr, (any ? 0xFFFF : GetCodecSubType(type)) | MCODEC_CLASS_DECODER, ids, 10);
    if (r) {
      MCodec_Destroy(h);
      return r;
    }
    MLong kept = 0;
    for (MLong i = 0; i < 10 && ids[i]; ++i)
      if (!s_Excluded(ids[i], exclude, nExclude)) ids[kept++] = ids[i];
    count = kept;
  }
  if (count == 0) {
    MCodec_Destroy(h);
    return 3;
  }
  const MLong pos = MStreamTell(stream);
  r = 2;
  for (MLong i = 0; i < count; ++i) {
    MPVoid c = nullptr;
    MRESULT cr = AMCM_CreateComponent(mgr, ids[i], &c);
    if (cr) {
      MCodec_Destroy(h);
      return cr;
    }
    if (!c) {
      r = 2;
      continue;
    }
    MCodecComponent *comp = static_cast<MCodecComponent *>(c);
    if (pos >= 0) MStreamSeek(stream, MSTREAM_SEEK_BEGIN, pos);
    r = comp->ops->Init(comp, stream);
    if (r == 0) {
      h->comp = comp;
      break;
    }
    comp->ops->Destroy(comp);
  }
  if (!h->comp) {
    MCodec_Destroy(h);
    return r;
  }
  h->comp->ops->GetTypeID(h->comp, &h->typeId);
  MLong v = 0;
  if (s_CompGet(h, 0x1401, &v, 4) == 0) h->multiPass = 1;
  s_CompGet(h, 0x1402, &h->transColor, 4);
  MLong fmt = 0;
  if ((r = s_CompGet(h, 0x1008, &fmt, 4)) != 0) {
    MCodec_Destroy(h);
    return r;
  }
  h->compFmt = h->callerFmt = static_cast<MDWord>(fmt);
  MLong wh[2] = {0, 0};
  if ((r = s_CompGet(h, 2, wh, 8)) != 0) {
    MCodec_Destroy(h);
    return r;
  }
  h->imgW = wh[0], h->imgH = wh[1];
  MLong n = 0;
  if (s_CompGet(h, 0x1000, &n, 4) == 0 && n > 0) {
    if (n > 256) n = 256;
    h->palette = static_cast<MByte *>(MMemAlloc(nullptr, 1024));
    if (!h->palette) {
      MCodec_Destroy(h);
      return MDUTILS_ERR_NO_MEMORY;
    }
    std::memset(h->palette, 0, 1024);
    s_CompGet(h, 0x1001, h->palette, n * 4);
  }
  *out = h;
  return 0;
}

}  // namespace

extern "C" {

MRESULT MCodec_DecodeCreate(MHandle mgr, HMSTREAM stream, MDWord compId, MCodecHandle *out) {
  return s_DecodeCreate(mgr, stream, nullptr, 0, nullptr, 0, compId, out);
}

MRESULT MCodec_CreateDecoderEx(MHandle mgr, HMSTREAM stream, MDWord fileType, MPVoid ext, const MDWord *exclude,
                               MLong nExclude, MCodecHandle *out) {
  (void)ext;  // the extension parameter is for a component that this build does not register
  return s_DecodeCreate(mgr, stream, nullptr, fileType, exclude, nExclude, 0, out);
}

MRESULT MCodec_CreateDecoderExWithFileName(MHandle mgr, HMSTREAM stream, const MChar *name, MDWord fileType,
                                           MPVoid ext, const MDWord *exclude, MLong nExclude, MCodecHandle *out) {
  (void)ext;
  return s_DecodeCreate(mgr, stream, name, fileType, exclude, nExclude, 0, out);
}

MRESULT MCodec_EncodeCreate(MHandle mgr, MCodecEncodeParam *prm, MDWord fileType, MDWord compId, MCodecHandle *out) {
  if (!out) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  if (!mgr || !prm || prm->lWidth == 0 || prm->lHeight == 0) return MDUTILS_ERR_INVALID_PARAM;
  MCodecHandleRec *h = static_cast<MCodecHandleRec *>(MdCompAlloc(mgr, sizeof(MCodecHandleRec)));
  if (!h) return MDUTILS_ERR_NO_MEMORY;
  std::memset(h, 0, sizeof(*h));
  h->mgr = mgr;
  h->variant = 0x1000;
  MDWord id = compId;
  if (!id && GetCodecSubType(fileType)) {
    MDWord ids[11] = {0};
    MRESULT r = MdUtilsFindCodecComponents(mgr, GetCodecSubType(fileType) | MCODEC_CLASS_ENCODER, ids, 10);
    if (r) {
      MCodec_Destroy(h);
      return r;
    }
    id = ids[0];
  }
  if (id) {
    MPVoid c = nullptr;
    MRESULT r = AMCM_CreateComponent(mgr, id, &c);
    if (r || !c) {
      MCodec_Destroy(h);
      return r ? r : 3;
    }
    h->comp = static_cast<MCodecComponent *>(c);
    h->comp->ops->GetTypeID(h->comp, &h->typeId);
    h->callerFmt = h->compFmt = prm->dwColor;
    MLong f = static_cast<MLong>(prm->dwColor);
    s_CompSet(h, 0x2002, &f, 4);
    h->compFmt = static_cast<MDWord>(f);
    prm->dwColor = h->compFmt;
    h->workW = prm->lWidth, h->workH = prm->lHeight;
    MRESULT ir = h->comp->ops->Init(h->comp, prm);
    if (ir) {
      MCodec_Destroy(h);
      return ir;
    }
  }
  *out = h;
  if (!h->comp) return MDUTILS_ERR_BAD_STATE;
  h->dstId = MdUtilsFormatOldColorID(h->compFmt, nullptr, nullptr, nullptr, nullptr);
  h->srcId = MdUtilsFormatOldColorID(h->callerFmt, nullptr, nullptr, nullptr, nullptr);
  h->callerFmt = h->compFmt;
  return 0;
}

MRESULT MCodec_SetProp(MCodecHandle h, MDWord id, MPVoid buf, MLong size) {
  if (!h || !buf) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 0x100A:
      if (h->typeId == MCODEC_ID_JPEG_DECODER) h->scaled = 1;
      if (!h->scaled) return s_LegacySet(h, id, buf, size);
      if (size != 16) return MDUTILS_ERR_INVALID_PARAM;
      h->region = {w[0], w[1], w[2], w[3]};
      return 0;
    case 0x1006:
      if (h->typeId == MCODEC_ID_JPEG_DECODER) h->scaled = 0;
      return s_LegacySet(h, id, buf, size);
    case 0x1007:
      if (!h->scaled) return s_LegacySet(h, id, buf, size);
      if (size != 8) return MDUTILS_ERR_INVALID_PARAM;
      h->reqW = w[0], h->reqH = w[1];
      {
        MLong wh[2] = {0, 0};
        MRESULT r = MCodec_GetProp(h, 2, wh, 8);
        h->srcW = wh[0], h->srcH = wh[1];
        return r;
      }
    case 0x100B: h->resizeAlg = *w; return 0;
    case 0x1803:
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      h->alphaSet = 1, h->alpha = *w;
      return 0;
    case 5: {
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      const MDWord v = static_cast<MDWord>(*w);
      if (v != 0 && v != 0x1000 && v != 0x2000 && v != 0x3000) return MDUTILS_ERR_INVALID_PARAM;
      h->variant = v, h->variantSet = 1;
      MDWord &yuv = h->decoder ? h->srcId : h->dstId;
      if ((yuv >> 28) == 5) yuv = (yuv & ~0x3000u) | v;
      return 0;
    }
    case 3:
      if (!h->scaled) return s_LegacySet(h, id, buf, size);
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      h->dstId = MdUtilsFormatOldColorID(static_cast<MDWord>(*w), nullptr, nullptr, nullptr, nullptr);
      h->srcId = MdUtilsFormatOldColorID(h->compFmt, nullptr, nullptr, nullptr, nullptr);
      if (h->variantSet && (h->srcId >> 28) == 5) h->srcId = (h->srcId & ~0x3000u) | h->variant;
      h->callerFmt = h->compFmt;
      return 0;
    case 0x2002: {
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      h->dstId = MdUtilsFormatOldColorID(h->compFmt, nullptr, nullptr, nullptr, nullptr);
      h->srcId = MdUtilsFormatOldColorID(static_cast<MDWord>(*w), nullptr, nullptr, nullptr, nullptr);
      MRESULT r = s_LegacySet(h, 0x2002, &h->compFmt, 4);
      h->callerFmt = h->compFmt;
      if (h->variantSet && (h->dstId >> 28) == 5) h->dstId = (h->dstId & ~0x3000u) | h->variant;
      return r;
    }
    default:
      return s_LegacySet(h, id, buf, size);
  }
}

MRESULT MCodec_GetProp(MCodecHandle h, MDWord id, MPVoid buf, MLong size) {
  if (!h || !buf) return MDUTILS_ERR_INVALID_PARAM;
  if (id == 3) {
    if (size < 4) return MDUTILS_ERR_INVALID_PARAM;
    *static_cast<MDWord *>(buf) = h->callerFmt;
    return 0;
  }
  if (id == 0x1001 && h->palette) {
    std::memcpy(buf, h->palette, static_cast<size_t>(size < 1024 ? (size > 0 ? size : 0) : 1024));
    return 0;
  }
  return s_CompGet(h, id, buf, size);
}

MRESULT MCodec_DecodeScanlines(MCodecHandle h, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!h || !h->comp) return MDUTILS_ERR_BAD_STATE;
  if (!planes || !pitches || !lines || !planes[0]) return MDUTILS_ERR_INVALID_PARAM;
  if (h->scaled && h->typeId == MCODEC_ID_JPEG_DECODER) return s_ScaledDecode(h, planes, pitches, lines);
  return s_LegacyDecode(h, planes, pitches, first, lines);
}

MRESULT MCodec_EncodeScanlines(MCodecHandle h, MByte *planes[3], MLong pitches[3], MLong *lines) {
  if (!h || !h->comp) return MDUTILS_ERR_BAD_STATE;
  if (!planes || !pitches || !lines || !planes[0]) return MDUTILS_ERR_INVALID_PARAM;
  MLong first = 0;
  if (h->srcId == h->dstId || h->compFmt == 25) return h->comp->ops->Scanlines(h->comp, planes, pitches, &first, lines);
  // Bands of at most 32 rows converted into the component's format; each band is its own small
  // image, so no plane pointer ever moves before its buffer.
  const MLong total = *lines;
  *lines = 0;
  Frame f;
  if (!s_Frame(h->compFmt, h->workW, 32, &f)) return MDUTILS_ERR_NO_MEMORY;
  MByte *band = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(f.size)));
  if (!band) return MDUTILS_ERR_NO_MEMORY;
  MLong hf = 1, vf = 1, bits = 8, np = 1;
  MdUtilsFormatColorID(h->srcId, &hf, &vf, &bits, &np);
  MRESULT r = 0;
  for (MLong row = 0; row < total && !r; row += 32) {
    const MLong n = total - row < 32 ? total - row : 32;
    MPPImageDesc dd = {h->dstId, h->workW, n, nullptr}, sd = {h->srcId, h->workW, n, nullptr};
    MPPParams prm;
    std::memset(&prm, 0, sizeof(prm));
    prm.lWord[MPP_PARAM_ALPHA] = h->alphaSet ? h->alpha : 255;
    MdPPWrapper *w = nullptr;
    MPPHandle pp = nullptr;
    r = MdPPWrapperCreateEx(h->mgr, &w, &dd, &sd, &prm, &pp);
    MByte *sp[3] = {planes[0] + static_cast<int64_t>(row) * pitches[0], nullptr, nullptr};
    for (int i = 1; i < 3 && np == 3; ++i)
      if (planes[i]) sp[i] = planes[i] + static_cast<int64_t>(row / vf) * pitches[i];
    if (np == 3 && h->srcId >> 28 == 7) sp[1] = planes[1] + static_cast<int64_t>(row / 2) * pitches[1], sp[2] = sp[1] + 1;
    MByte *dp[3] = {band + f.offset[0], f.offset[1] ? band + f.offset[1] : nullptr, f.offset[2] ? band + f.offset[2] : nullptr};
    if (!r) r = MPProcess(pp, dp, nullptr, f.pitch, sp, pitches);
    MdPPWrapperDestroy(w);
    MLong done = n;
    if (!r) r = h->comp->ops->Scanlines(h->comp, dp, f.pitch, &first, &done);
    if (!r) *lines += done;
  }
  MMemFree(nullptr, band);
  return r;
}

void MdUtilsRegisterCodecs(MHandle mgr) {
  AMCM_RegisterEx(mgr, MCODEC_ID_PNG_DECODER, MCODEC_CLASS_DECODER, 4, 3, MDecoder_PNGCreate2);
  AMCM_RegisterEx(mgr, MCODEC_ID_BMP_DECODER, MCODEC_CLASS_DECODER, 1, 3, MDecoder_BMPCreate);
  AMCM_RegisterEx(mgr, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_AJL2Create);
  AMCM_RegisterEx(mgr, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_AJL2Create);
  AMCM_RegisterEx(mgr, MCODEC_ID_BMP_ENCODER, MCODEC_CLASS_ENCODER, 1, 3, MEncoder_BMPCreate);
}

}  // extern "C"
