// JPEG encoder calls: creation, properties, feeding rows, header and trailer, destruction.
#include "cjpeg_int.h"
#include <initializer_list>

#include "mpbase.h"

MRESULT JpgEncImageFeed(JpgEncoder *e, MLong rows, const MByte *const planes[3], const MLong pitches[3]);

MPVoid JpgEncAlloc(JpgEncoder *e, MLong bytes) {
  return JpgMemAlloc(bytes, e->param.pfnAlloc, e->slots, e->param.pAllocUser);
}
void JpgEncFree(JpgEncoder *e, MPVoid p) { JpgMemFree(p, e->param.pfnFree, e->slots, e->param.pAllocUser); }

namespace {

// Layout -> layer (2 YCbCr, 3 RGB, other: not fed through Scanlines here) and sampling (-1: word 5).
struct LayoutInfo {
  int layer, sampling;
};
const LayoutInfo kLayouts[24] = {
    {2, 4}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, -1}, {1, -1}, {2, -2}, {2, -2}, {2, -2}, {2, -2}, {2, 2},
    {2, 2}, {2, 2}, {2, 2}, {2, 3}, {3, -1}, {0, -1}, {2, 5}, {4, -1}, {5, -1}, {2, 0}, {2, 0}, {3, 0},
};

bool fedHere(int layout) {
  return (layout >= 0 && layout <= 5) || (layout >= 7 && layout <= 10) || layout == 15 || layout == 16;
}

void s_Destroy(JpgEncoder *e) {
  if (!e) return;
  JpgEncFree(e, e->bw.buf);
  JpgEncFree(e, e->coef);
  JpgEncFree(e, e->rgbBuf);
  MPVoid *slots = e->slots;
  AJL_PFN_FREE f = e->param.pfnFree;
  MPVoid user = e->param.pAllocUser;
  JpgMemFree(e, f, slots, user);
  if (slots) MMemFree(nullptr, slots);
}

void s_Put(JpgEncoder *e, std::initializer_list<int> bytes) {
  MByte b[32];
  size_t n = 0;
  for (int v : bytes) b[n++] = static_cast<MByte>(v);
  JpgHufPutBytes(&e->bw, b, static_cast<MLong>(n));
}

void s_LoadSpec(JpgHuffSpec *spec, const uint8_t *bits, const uint8_t *vals) {
  std::memcpy(spec->bits, bits, 17);
  int n = 0;
  for (int i = 1; i <= 16; ++i) n += bits[i];
  if (n >= 1 && n <= 256) std::memcpy(spec->vals, vals, static_cast<size_t>(n));
  spec->pending = MTrue;
}

MRESULT s_InitHuffman(JpgEncoder *e) {
  s_LoadSpec(&e->dcSpec[0], jpg_bits_dc_luminance, jpg_val_dc_luminance);
  s_LoadSpec(&e->acSpec[0], jpg_bits_ac_luminance, jpg_val_ac_luminance);
  s_LoadSpec(&e->dcSpec[1], jpg_bits_dc_chrominance, jpg_val_dc_chrominance);
  s_LoadSpec(&e->acSpec[1], jpg_bits_ac_chrominance, jpg_val_ac_chrominance);
  for (int t = 0; t < 2; ++t) {
    MRESULT r = JpgEncMakeCodeTable(&e->dcSpec[t], e->bw.dc[t], 12);
    if (!r) r = JpgEncMakeCodeTable(&e->acSpec[t], e->bw.ac[t], 256);
    if (r) return r;
  }
  return AJL_OK;
}

}  // namespace

MRESULT JpgEncWriteHeader(JpgEncoder *e) {
  if (!e) return AJL_ERR_PARAM;
  if (e->headerWritten) return AJL_OK;
  s_Put(e, {0xFF, 0xD8});
  if (e->userData && e->userSize > 0) {
    JpgHufPutBytes(&e->bw, e->userData, e->userSize);
  } else {
    s_Put(e, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
  }
  for (int c = 0; c < e->ncomp; ++c) {
    int t = e->comp[c].tq;
    if (!e->quantPending[t]) continue;
    s_Put(e, {0xFF, 0xDB, 0x00, 0x43, t});
    MByte q[64];
    for (int k = 0; k < 64; ++k) q[k] = static_cast<MByte>(e->quant[t][jpg_natural_order[k]]);
    JpgHufPutBytes(&e->bw, q, 64);
    e->quantPending[t] = MFalse;
  }
  MLong h = e->height > 0 ? e->height : 0;
  e->rewriteSize = e->height < 1;
  s_Put(e, {0xFF, 0xC0, 0x00, 8 + 3 * e->ncomp, 8});
  e->sofHeightPos = e->bw.flushed + (e->bw.wp - e->bw.buf);
  s_Put(e, {static_cast<int>(h >> 8), static_cast<int>(h & 0xFF), static_cast<int>(e->width >> 8),
            static_cast<int>(e->width & 0xFF), e->ncomp});
  for (int c = 0; c < e->ncomp; ++c) s_Put(e, {e->comp[c].id, e->comp[c].h << 4 | e->comp[c].v, e->comp[c].tq});
  for (int c = 0; c < e->ncomp; ++c) {
    for (int cls = 0; cls < 2; ++cls) {
      int t = cls ? e->comp[c].ta : e->comp[c].td;
      JpgHuffSpec *spec = cls ? &e->acSpec[t] : &e->dcSpec[t];
      if (!spec->pending) continue;
      int n = 0;
      for (int i = 1; i <= 16; ++i) n += spec->bits[i];
      s_Put(e, {0xFF, 0xC4, (19 + n) >> 8, (19 + n) & 0xFF, cls ? 0x10 + t : t});
      JpgHufPutBytes(&e->bw, spec->bits + 1, 16);
      JpgHufPutBytes(&e->bw, spec->vals, n);
      spec->pending = MFalse;
    }
  }
  if (e->bw.restartInterval)
    s_Put(e, {0xFF, 0xDD, 0x00, 0x04, static_cast<int>(e->bw.restartInterval >> 8),
              static_cast<int>(e->bw.restartInterval & 0xFF)});
  e->bw.restartCount = e->bw.restartInterval;
  s_Put(e, {0xFF, 0xDA, 0x00, 6 + 2 * e->ncomp, e->ncomp});
  for (int c = 0; c < e->ncomp; ++c) s_Put(e, {e->comp[c].id, e->comp[c].td << 4 | e->comp[c].ta});
  s_Put(e, {0x00, 0x3F, 0x00});
  e->headerWritten = MTrue;
  return AJL_OK;
}

MRESULT JpgEncWriteFileTrailer(JpgEncoder *e) {
  if (e->trailerWritten) return AJL_OK;
  JpgHufPadByte(&e->bw);
  s_Put(e, {0x01, 0x13, 0x0A, 0x10, 0x17, 0xFF, 0xD9});
  MRESULT r = JpgHufFlush(&e->bw);
  if (r) return r;
  JpgStreamFlush(e->bw.stream, e->bw.io);
  e->trailerWritten = MTrue;
  return AJL_OK;
}

static MRESULT s_RewriteSize(JpgEncoder *e, MLong width, MLong height) {
  MHandle s = e->bw.stream;
  AJL_PFN_STREAMIO io = e->bw.io;
  MLong here = JpgStreamTell(s, io);
  if (here < 0 || e->sofHeightPos > 0x7FFFFFFF) return AJL_ERR_CORRUPT;
  if (JpgStreamSeek(s, 0, static_cast<MLong>(e->sofHeightPos), io) != 0) return AJL_ERR_CORRUPT;
  MByte b[4] = {static_cast<MByte>(height >> 8), static_cast<MByte>(height), static_cast<MByte>(width >> 8),
                static_cast<MByte>(width)};
  MLong w = JpgStreamWrite(s, b, 4, io);
  if (JpgStreamSeek(s, 0, here, io) != 0 || w != 4) return AJL_ERR_CORRUPT;
  return AJL_OK;
}

extern "C" {

MRESULT ajlJpgEncoderCreate(MHandle *phEncoder, AjlJpgEncParam *p) {
  if (!phEncoder || !p) return AJL_ERR_PARAM;
  *phEncoder = nullptr;
  if (p->lLayout < 0 || p->lLayout > 23) return AJL_ERR_PARAM;
  if (p->lWidth < 1 || p->lWidth > 65535 || p->lHeight > 65535) return AJL_ERR_PARAM;
  MPVoid *slots = nullptr;
  if (p->pfnAlloc) {
    slots = static_cast<MPVoid *>(MMemAlloc(nullptr, JPG_ALLOC_SLOTS * sizeof(MPVoid)));
    if (!slots) return AJL_ERR_NOMEM;
    std::memset(slots, 0, JPG_ALLOC_SLOTS * sizeof(MPVoid));
  }
  JpgEncoder *e = static_cast<JpgEncoder *>(JpgMemAlloc(sizeof(JpgEncoder), p->pfnAlloc, slots, p->pAllocUser));
  if (!e) {
    if (slots) MMemFree(nullptr, slots);
    return AJL_ERR_NOMEM;
  }
  std::memset(e, 0, sizeof(*e));
  e->param = *p;
  e->slots = slots;
  e->layout = p->lLayout;
  e->width = p->lWidth;
  e->height = p->lHeight;
  const LayoutInfo &li = kLayouts[e->layout];
  e->sampling = li.sampling >= 0 ? li.sampling : (li.sampling == -2 ? (p->lSampling > 1 ? 1 : p->lSampling) : p->lSampling);
  MRESULT res = AJL_OK;
  if (e->sampling < 0 || e->sampling > 4) res = AJL_ERR_PARAM;
  if (!res) res = JpgEncSetCompInfo(e);
  if (!res) {
    MLong size = p->lOutBufSize > 0 ? p->lOutBufSize : 4096;
    if (size > (1 << 24)) size = 1 << 24;
    if (size < 1024) size = 1024;
    e->bw.size = size;
    e->bw.io = p->pfnStreamIO;
    e->bw.buf = static_cast<MByte *>(JpgEncAlloc(e, size + JPG_ENC_SLACK));
    e->coef = static_cast<int16_t *>(JpgEncAlloc(e, 64 * sizeof(int16_t) + 64));
    e->rgbBuf = static_cast<MByte *>(JpgEncAlloc(e, 64 * 6));
    if (!e->bw.buf || !e->coef || !e->rgbBuf) res = AJL_ERR_NOMEM;
  }
  if (!res) {
    e->scratch = reinterpret_cast<MByte *>(e->coef + 64);
    JpgEncHufInit(&e->bw, p->hStream);
    res = JpgSetQuality(e, 85);
  }
  if (!res) res = s_InitHuffman(e);
  if (!res && p->lHeaderAtCreate) res = AJL_ERR_UNSUPPORTED;  // banded headers are not built
  if (res) {
    s_Destroy(e);
    return res;
  }
  *phEncoder = e;
  return AJL_OK;
}

MRESULT ajlJpgEncoderSetProp(MHandle h, MLong id, MPVoid buf, MLong size) {
  if (!h || !buf) return AJL_ERR_PARAM;
  JpgEncoder *e = static_cast<JpgEncoder *>(h);
  const MLong *in = static_cast<const MLong *>(buf);
  switch (id) {
    case AJL_ENC_PROP_QUALITY:
      if (*in == e->quality) return AJL_OK;
      if (e->headerWritten) return AJL_ERR_PARAM;  // the tables are already in the file
      return JpgSetQuality(e, *in);
    case AJL_ENC_PROP_USER_DATA: {
      if (size != static_cast<MLong>(sizeof(AjlJpgUserData))) return AJL_ERR_PARAM;
      const AjlJpgUserData *u = static_cast<const AjlJpgUserData *>(buf);
      e->userData = u->pData;
      e->userSize = u->lSize > 0 && u->pData ? u->lSize : 0;
      return AJL_OK;
    }
    case AJL_ENC_PROP_PROGRESS: {
      if (size != static_cast<MLong>(sizeof(AjlJpgProgress))) return AJL_ERR_PARAM;
      const AjlJpgProgress *pr = static_cast<const AjlJpgProgress *>(buf);
      e->progress = pr->pfnProgress;
      e->progressUser = pr->pUser;
      return AJL_OK;
    }
    case AJL_ENC_PROP_THUMB_SCALE:
      return *in == 0 ? AJL_OK : AJL_ERR_UNSUPPORTED;  // thumbnails are not produced
    case AJL_ENC_PROP_IMAGE_SIZE:
      if (size != 8) return AJL_ERR_PARAM;
      if (e->headerWritten || in[0] < 1 || in[0] > 65535 || in[1] > 65535) return AJL_ERR_PARAM;
      e->width = in[0];
      e->height = in[1];
      JpgEncSetImageProp(e);
      return AJL_OK;
    case AJL_ENC_PROP_RESTART:
      if (size != 4) return AJL_ERR_PARAM;
      if (*in < 0 || *in > 65535 || e->headerWritten) return AJL_ERR_PARAM;
      e->bw.restartInterval = *in;
      e->bw.restartCount = *in;
      return AJL_OK;
    case AJL_ENC_PROP_SAMPLING: {
      if (size != 4) return AJL_ERR_PARAM;
      if (*in < 0 || *in > 4 || e->headerWritten) return AJL_ERR_PARAM;
      if ((*in == 4) != (e->sampling == 4)) return AJL_ERR_PARAM;  // the component count stays
      e->sampling = *in;
      int tq[3], td[3], ta[3];
      for (int c = 0; c < e->ncomp; ++c) tq[c] = e->comp[c].tq, td[c] = e->comp[c].td, ta[c] = e->comp[c].ta;
      JpgEncSetCompInfo(e);
      for (int c = 0; c < e->ncomp; ++c) e->comp[c].tq = tq[c], e->comp[c].td = td[c], e->comp[c].ta = ta[c];
      return AJL_OK;
    }
    case AJL_ENC_PROP_OUTBUF_SIZE: {
      if (size != 4) return AJL_ERR_PARAM;
      if (*in < 1 || e->headerWritten) return AJL_ERR_PARAM;
      MLong n = *in < 1024 ? 1024 : (*in > (1 << 24) ? 1 << 24 : *in);
      if (n == e->bw.size) return AJL_OK;
      MByte *nb = static_cast<MByte *>(JpgEncAlloc(e, n + JPG_ENC_SLACK));
      if (!nb) return AJL_ERR_NOMEM;
      JpgEncFree(e, e->bw.buf);
      e->bw.buf = nb;
      e->bw.size = n;
      JpgEncHufInit(&e->bw, e->bw.stream);
      return AJL_OK;
    }
    case AJL_ENC_PROP_QUALITY_MODE:
      if (size != 4) return AJL_ERR_PARAM;
      if (*in != 0 && *in != 1) return AJL_ERR_PARAM;
      e->qualityMode = *in;
      return AJL_OK;
    default:
      return AJL_OK;
  }
}

MRESULT ajlJpgEncoderGetProp(MHandle h, MLong id, MPVoid buf, MLong size) {
  if (!h || !buf) return AJL_ERR_PARAM;
  JpgEncoder *e = static_cast<JpgEncoder *>(h);
  MLong *out = static_cast<MLong *>(buf);
  switch (id) {
    case AJL_ENC_PROP_QUALITY:
      if (size != 4) return AJL_ERR_PARAM;
      *out = e->quality;
      return AJL_OK;
    case AJL_ENC_PROP_QUALITY_MODE:
      if (size != 4) return AJL_ERR_PARAM;
      *out = e->qualityMode;
      return AJL_OK;
    case AJL_ENC_PROP_TRAILER: {
      if (size != 4) return AJL_ERR_PARAM;
      MRESULT r = e->headerWritten ? JpgEncWriteFileTrailer(e) : AJL_OK;
      *out = static_cast<MLong>(e->bw.flushed + (e->bw.wp - e->bw.buf));
      return r;
    }
    default:
      return AJL_OK;
  }
}

MRESULT ajlJpgEncoderScanlines(MHandle h, MByte *planes[3], MLong pitches[3], MLong *plFirstRow, MLong *plRows) {
  if (!h || !planes || !pitches || !plFirstRow || !plRows) return AJL_ERR_PARAM;
  JpgEncoder *e = static_cast<JpgEncoder *>(h);
  const MLong rows = *plRows, first = *plFirstRow;
  if (rows < 1 || first < 0) return AJL_ERR_PARAM;
  if (!fedHere(e->layout)) return AJL_ERR_UNSUPPORTED;
  if (e->trailerWritten) return AJL_ERR_PARAM;
  // Whole MCU rows except at the end of the image; never past the declared height.
  const MLong mh = 8 * e->vmax;
  if (e->height > 0 && !e->rewriteSize) {
    MLong done = e->curRow * mh;
    if (done + rows > e->height) return AJL_ERR_PARAM;
    if (rows % mh != 0 && done + rows != e->height) return AJL_ERR_PARAM;
  } else if (e->rowsFed % mh != 0 || e->rowsFed + rows > 65535) {
    return AJL_ERR_PARAM;  // an unknown height ends with the first partial band
  }
  const int L = e->layout;
  // Planes and the row bytes each must hold.
  const int n = L == 0 || (L >= 7 && L <= 10) || L == 15 || L == 16 ? 1 : 3;
  const MLong rowBytes = L >= 7 && L <= 10 ? 2 * ((e->width + 1) / 2) : (L == 15 || L == 16 ? 3 * e->width : 0);
  for (int i = 0; i < n; ++i) {
    if (!planes[i] || pitches[i] < 1) return AJL_ERR_PARAM;
    MLong need = rowBytes;
    if (!need) need = i == 0 || L == 5 ? e->width : (e->width * e->comp[1].h + e->hmax - 1) / e->hmax;
    if (pitches[i] < need) return AJL_ERR_PARAM;
  }
  MRESULT res = JpgEncWriteHeader(e);
  if (res) return res;
  if (L != 5 && L != 16) {
    static const int kOff[11][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                                    {0, 0, 0}, {0, 1, 3}, {1, 0, 2}, {0, 3, 1}, {1, 2, 0}};
    for (int c = 0; c < e->ncomp; ++c) {
      JpgEncComponent *cp = &e->comp[c];
      if (L >= 7 && L <= 10) {
        cp->step = c == 0 ? 2 : 4;
        cp->pitch = pitches[0] * (c > 0 && e->sampling == 0 ? 2 : 1);
        cp->row = planes[0] + first * pitches[0] + kOff[L][c];
      } else if (L == 15) {
        cp->step = 3;
        cp->pitch = pitches[0];
        cp->row = planes[0] + first * pitches[0] + c;
      } else {
        cp->step = 1;
        cp->pitch = pitches[c];
        MLong r0 = c > 0 && (L == 1 || L == 3) ? first / 2 : first;
        cp->row = planes[c] + r0 * pitches[c];
      }
    }
  }
  const MByte *ip[3] = {planes[0], planes[1], planes[2]};
  MLong pp[3] = {pitches[0], pitches[1], pitches[2]};
  if (L == 5 || L == 16)
    for (int i = 0; i < 3; ++i) ip[i] += first * pitches[i];
  res = JpgEncImageFeed(e, rows, ip, pp);
  e->rowsFed += rows;
  return res;
}

MRESULT ajlJpgEncoderDestroy(MHandle h) {
  if (!h) return AJL_ERR_PARAM;
  JpgEncoder *e = static_cast<JpgEncoder *>(h);
  MRESULT res = AJL_OK;
  if (e->headerWritten) {
    res = JpgEncWriteFileTrailer(e);
    if (!res && e->rewriteSize) res = s_RewriteSize(e, e->width, e->height);
  }
  s_Destroy(e);
  return res;
}

MRESULT ajlJpgGetVersionInfo(MLong *plMajor, MLong *plMinor, MLong *plBuild, MChar *szText, MLong lLength) {
  if (plMajor) *plMajor = 4;
  if (plMinor) *plMinor = 2;
  if (plBuild) *plBuild = 0;
  if (szText) {
    if (lLength < 9) return AJL_ERR_PARAM;
    std::memcpy(szText, "09172010", 9);
  }
  return AJL_OK;
}

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(AjlJpgEncParam) == 44, "the encoder creation record is eleven 32-bit words");
#endif
