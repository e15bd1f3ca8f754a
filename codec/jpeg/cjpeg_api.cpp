// JPEG encoder calls: creation, properties, feeding rows, header and trailer, destruction.
#include "cjpeg_int.h"
#include <initializer_list>
#include <utility>

#include "mpbase.h"

MPVoid JpgEncAlloc(JpgEncoder *e, MLong bytes) {
  return JpgMemAlloc(bytes, e->param.pfnAlloc, e->slots, e->param.pAllocUser);
}
void JpgEncFree(JpgEncoder *e, MPVoid p) { JpgMemFree(p, e->param.pfnFree, e->slots, e->param.pAllocUser); }

namespace {

// Layout -> layer (2 YCbCr, 3 RGB, other: not fed through Scanlines here) and sampling (-1: word 5).
struct LayoutInfo {
  // A sampling of 0 or more is fixed by the layout. -1 takes the caller's lSampling, and -2 takes
  // lSampling capped at 1.
  int layer, sampling;
};
const LayoutInfo kLayouts[24] = {
    {2, 4}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, -1}, {1, -1}, {2, -2}, {2, -2}, {2, -2}, {2, -2}, {2, 2},
    {2, 2}, {2, 2}, {2, 2}, {2, 3}, {3, -1}, {0, -1}, {2, 5}, {4, -1}, {5, -1}, {2, 0}, {2, 0}, {3, 0},
};

// Layouts with a pixel or coefficient handler (17 takes MCUs from a decoder; 18 to 20 have none).
bool fedHere(int layout) { return (layout >= 0 && layout <= 16) || (layout >= 21 && layout <= 23); }

// The encoder record is itself a JpgMemAlloc block, so the free function, its user pointer and the
// slot table are copied out before it is freed. The slot table came from MMemAlloc and is freed
// last.
void s_Destroy(JpgEncoder *e) {
  if (!e) return;
  JpgEncTransFree(e);
  JpgEncReuseFree(e);
  JpgEncFree(e, e->bw.buf);
  JpgEncFree(e, e->coef);
  JpgEncFree(e, e->rgbBuf);
  MPVoid *slots = e->slots;
  AJL_PFN_FREE f = e->param.pfnFree;
  MPVoid user = e->param.pAllocUser;
  JpgMemFree(e, f, slots, user);
  if (slots) MMemFree(nullptr, slots);
}

// The RGB layouts convert into a strip of 36 rows (JpgEncStripPitch); RGB565 into one MCU.
MLong s_StripBytes(const JpgEncoder *e, MLong width) {
  // RGB layouts need a strip of 36 rows at JpgEncStripPitch(width). Every other layout gets a
  // fixed 64 * 6 = 384 bytes, whatever the width.
  const bool rgb = e->layout == AJL_ENC_LAYOUT_RGB_PLANES || e->layout == AJL_ENC_LAYOUT_RGB888;
  return rgb ? 36 * JpgEncStripPitch(width) : 64 * 6;
}

void s_Put(JpgEncoder *e, std::initializer_list<int> bytes) {
  // The longest list passed here is the 18-byte JFIF segment, well under the 32-byte buffer.
  MByte b[32];
  size_t n = 0;
  for (int v : bytes) b[n++] = static_cast<MByte>(v);
  JpgHufPutBytes(&e->bw, b, static_cast<MLong>(n));
}

void s_LoadSpec(JpgHuffSpec *spec, const uint8_t *bits, const uint8_t *vals) {
  // bits[0] is unused; bits[1..16] count the codes of each length, and their sum is the number of
  // symbol values. Example: counts summing to 12 copy 12 values.
  std::memcpy(spec->bits, bits, 17);
  int n = 0;
  for (int i = 1; i <= 16; ++i) n += bits[i];
  // A sum outside 1..256 leaves vals unchanged.
  if (n >= 1 && n <= 256) std::memcpy(spec->vals, vals, static_cast<size_t>(n));
  // pending makes the next header write this table as a DHT segment.
  spec->pending = MTrue;
}

MRESULT s_InitHuffman(JpgEncoder *e) {
  // Index 0 carries the luminance tables and index 1 the chrominance tables.
  s_LoadSpec(&e->dcSpec[0], jpg_bits_dc_luminance, jpg_val_dc_luminance);
  s_LoadSpec(&e->acSpec[0], jpg_bits_ac_luminance, jpg_val_ac_luminance);
  s_LoadSpec(&e->dcSpec[1], jpg_bits_dc_chrominance, jpg_val_dc_chrominance);
  s_LoadSpec(&e->acSpec[1], jpg_bits_ac_chrominance, jpg_val_ac_chrominance);
  for (int t = 0; t < 2; ++t) {
    MRESULT r = JpgEncMakeCodeTable(&e->dcSpec[t], e->bw.dc[t], 12);
    if (!r) r = JpgEncMakeAcTable(&e->acSpec[t], &e->bw, t);
    if (r) return r;
  }
  return AJL_OK;
}

}  // namespace

namespace {

void s_PutSOF(JpgEncoder *e) {
  MLong h = e->height > 0 ? e->height : 0;
  // SOF0 with 8-bit samples. Its length is 8 plus 3 per component, so 17 for three components. An
  // unknown height (zero or less) goes out as 0.
  s_Put(e, {0xFF, 0xC0, 0x00, 8 + 3 * e->ncomp, 8});
  // The absolute stream offset of the height's first byte: bytes already flushed plus bytes still
  // in the buffer. s_RewriteSize patches width and height from here.
  e->sofHeightPos = e->bw.flushed + (e->bw.wp - e->bw.buf);
  s_Put(e, {static_cast<int>(h >> 8), static_cast<int>(h & 0xFF), static_cast<int>(e->width >> 8),
            static_cast<int>(e->width & 0xFF), e->ncomp});
  // Each component entry holds its id, its horizontal and vertical sampling packed into one byte,
  // and its quant table.
  for (int c = 0; c < e->ncomp; ++c) s_Put(e, {e->comp[c].id, e->comp[c].h << 4 | e->comp[c].v, e->comp[c].tq});
}

void s_PutSOS(JpgEncoder *e) {
  // The scan header length is 6 plus 2 per component, so 12 for three.
  s_Put(e, {0xFF, 0xDA, 0x00, 6 + 2 * e->ncomp, e->ncomp});
  for (int c = 0; c < e->ncomp; ++c) s_Put(e, {e->comp[c].id, e->comp[c].td << 4 | e->comp[c].ta});
  // A spectral range of 0 to 63 with no successive approximation makes this a single sequential
  // scan.
  s_Put(e, {0x00, 0x3F, 0x00});
}

}  // namespace

MRESULT JpgEncWriteHeader(JpgEncoder *e) {
  if (!e) return AJL_ERR_PARAM;
  if (e->headerWritten) {
    // A piece of a banded image: every feed opens with its own frame and scan header.
    if (e->headerAtCreate) s_PutSOF(e), s_PutSOS(e);
    return AJL_OK;
  }
  s_Put(e, {0xFF, 0xD8});
  // User data is written raw straight after SOI, in place of the JFIF APP0 segment.
  if (e->userData && e->userSize > 0) {
    JpgHufPutBytes(&e->bw, e->userData, e->userSize);
  } else {
    s_Put(e, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
  }
  for (int c = 0; c < e->ncomp; ++c) {
    int t = e->comp[c].tq;
    // A table already written stays out, so components that share a table write it only once.
    if (!e->quantPending[t]) continue;
    // The DQT length 0x43 is 2 + 1 + 64, an 8-bit table. Entries go out in zigzag order through
    // jpg_natural_order.
    s_Put(e, {0xFF, 0xDB, 0x00, 0x43, t});
    MByte q[64];
    for (int k = 0; k < 64; ++k) q[k] = static_cast<MByte>(e->quant[t][jpg_natural_order[k]]);
    JpgHufPutBytes(&e->bw, q, 64);
    e->quantPending[t] = MFalse;
  }
  // An image whose height is unknown is marked here for the size rewrite at destruction.
  e->rewriteSize = e->height < 1;
  s_PutSOF(e);
  for (int c = 0; c < e->ncomp; ++c) {
    for (int cls = 0; cls < 2; ++cls) {
      int t = cls ? e->comp[c].ta : e->comp[c].td;
      JpgHuffSpec *spec = cls ? &e->acSpec[t] : &e->dcSpec[t];
      if (!spec->pending) continue;
      int n = 0;
      for (int i = 1; i <= 16; ++i) n += spec->bits[i];
      // The DHT length is 2 + 1 + 16 + n. The class byte is t for DC and 0x10 + t for AC.
      s_Put(e, {0xFF, 0xC4, (19 + n) >> 8, (19 + n) & 0xFF, cls ? 0x10 + t : t});
      JpgHufPutBytes(&e->bw, spec->bits + 1, 16);
      JpgHufPutBytes(&e->bw, spec->vals, n);
      spec->pending = MFalse;
    }
  }
  // A DRI segment is written only when restart markers are on.
  if (e->bw.restartInterval)
    s_Put(e, {0xFF, 0xDD, 0x00, 0x04, static_cast<int>(e->bw.restartInterval >> 8),
              static_cast<int>(e->bw.restartInterval & 0xFF)});
  // The restart countdown starts full at the first MCU of the scan.
  e->bw.restartCount = e->bw.restartInterval;
  s_PutSOS(e);
  e->headerWritten = MTrue;
  return AJL_OK;
}

// Header-at-creation mode: the whole header from stream offset 0, flushed.
static MRESULT s_WriteHeaderNow(JpgEncoder *e) {
  // All four DC and AC specs are marked pending, so the rewritten header carries every Huffman
  // table. The bit writer is reset and the stream rewound to offset 0 before writing.
  for (int t = 0; t < 4; ++t) e->dcSpec[t].pending = e->acSpec[t].pending = MTrue;
  e->headerWritten = MFalse;
  JpgEncHufInit(&e->bw, e->bw.stream);
  JpgStreamSeek(e->bw.stream, 0, 0, e->bw.io);
  MRESULT r = JpgEncWriteHeader(e);
  if (!r) r = JpgHufFlush(&e->bw);
  return r;
}

// Written once: a failed final flush is kept and returned to every later caller (the trailer
// property, DefaultScanlines, destruction), so a file that did not reach the stream is never
// reported as written, and the trailer bytes are never appended twice.
MRESULT JpgEncWriteFileTrailer(JpgEncoder *e) {
  if (e->trailerWritten) return e->trailerResult;
  JpgEncTransBeforePad(e);
  JpgEncReuseEnd(e);
  // Leftover bits are padded to a whole byte before any marker follows.
  JpgHufPadByte(&e->bw);
  // The five fixed trailer bytes travel in a comment segment (FF FE, length 7): loose bytes
  // between the scan's data and EOI are reported by decoders as corrupt data. The file still
  // ends with the five bytes and EOI, and EOI stays where the attach state block expects it.
  s_Put(e, {0xFF, 0xFE, 0x00, 0x07, 0x01, 0x13, 0x0A, 0x10, 0x17, 0xFF, 0xD9});
  JpgEncTransAfterEOI(e);
  MRESULT r = JpgHufFlush(&e->bw);
  // The stream itself is flushed only when the last buffer write succeeded.
  if (!r) JpgStreamFlush(e->bw.stream, e->bw.io);
  e->trailerWritten = MTrue;
  e->trailerResult = r;
  return r;
}

// Writes width and height into the frame header: bytes still in the output buffer are patched
// there, bytes already in the stream are rewritten through a seek and restored position.
static MRESULT s_RewriteSize(JpgEncoder *e, MLong width, MLong height) {
  // The bytes follow SOF order: height high, height low, width high, width low.
  const MByte b[4] = {static_cast<MByte>(height >> 8), static_cast<MByte>(height), static_cast<MByte>(width >> 8),
                      static_cast<MByte>(width)};
  const int64_t pos = e->sofHeightPos;
  int inStream = 0;
  // The four bytes are contiguous, so those already flushed always form a leading run and the rest
  // lie in the buffer. Example: sofHeightPos 150 with 152 bytes flushed puts 2 bytes in the stream
  // and patches buf[0] and buf[1].
  for (int i = 0; i < 4; ++i) {
    if (pos + i < e->bw.flushed) {
      ++inStream;
    } else {
      const int64_t k = pos + i - e->bw.flushed;
      if (k >= e->bw.wp - e->bw.buf) return AJL_ERR_CORRUPT;
      e->bw.buf[k] = b[i];
    }
  }
  if (!inStream) return AJL_OK;
  MHandle s = e->bw.stream;
  AJL_PFN_STREAMIO io = e->bw.io;
  MLong here = JpgStreamTell(s, io);
  // The stream position is saved and restored, so output continues where it was. Offsets beyond
  // the MLong range cannot be sought.
  if (here < 0 || pos > 0x7FFFFFFF) return AJL_ERR_CORRUPT;
  if (JpgStreamSeek(s, 0, static_cast<MLong>(pos), io) != 0) return AJL_ERR_CORRUPT;
  MLong w = JpgStreamWrite(s, b, inStream, io);
  if (JpgStreamSeek(s, 0, here, io) != 0 || w != inStream) return AJL_ERR_CORRUPT;
  return AJL_OK;
}

extern "C" {

MRESULT ajlJpgEncoderCreate(MHandle *phEncoder, AjlJpgEncParam *p) {
  if (!phEncoder || !p) return AJL_ERR_PARAM;
  *phEncoder = nullptr;
  // The layout indexes kLayouts, so it is checked against the table's 24 entries first.
  if (p->lLayout < 0 || p->lLayout > 23) return AJL_ERR_PARAM;
  // Height is only capped here: zero or less means the height is unknown.
  if (p->lWidth < 1 || p->lWidth > 65535 || p->lHeight > 65535) return AJL_ERR_PARAM;
  MPVoid *slots = nullptr;
  // The slot table exists only when the caller supplies an allocator.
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
  // Example: a layout whose entry holds -2, given lSampling 3, encodes with 1; an entry holding -1
  // would keep 3.
  e->sampling = li.sampling >= 0 ? li.sampling : (li.sampling == -2 ? (p->lSampling > 1 ? 1 : p->lSampling) : p->lSampling);
  MRESULT res = AJL_OK;
  if (e->sampling < 0 || e->sampling > 4) res = AJL_ERR_PARAM;
  // RGB565 is converted to 4:2:0 only; another sampling would code none of the input.
  if (!res && e->layout == AJL_ENC_LAYOUT_RGB565 && p->lSampling != 0) res = AJL_ERR_UNSUPPORTED;
  if (!res) res = JpgEncSetCompInfo(e);
  if (!res) {
    // The output buffer defaults to 4096 bytes and is clamped between 16 bytes and 16 MiB.
    // JPG_ENC_SLACK extra bytes are allocated past it.
    MLong size = p->lOutBufSize > 0 ? p->lOutBufSize : 4096;
    if (size > (1 << 24)) size = 1 << 24;
    if (size < 16) size = 16;
    e->bw.size = size;
    e->bw.io = p->pfnStreamIO;
    e->bw.buf = static_cast<MByte *>(JpgEncAlloc(e, size + JPG_ENC_SLACK));
    // Room for 128 coefficients plus 64 spare bytes; scratch points at those spare bytes.
    e->coef = static_cast<int16_t *>(JpgEncAlloc(e, 128 * sizeof(int16_t) + 64));
    e->rgbBuf = static_cast<MByte *>(JpgEncAlloc(e, s_StripBytes(e, e->width)));
    e->stripWidth = e->width;
    if (!e->bw.buf || !e->coef || !e->rgbBuf) res = AJL_ERR_NOMEM;
  }
  if (!res) {
    // -1 means no thumbnail.
    e->thumbScale = -1;
    e->scratch = reinterpret_cast<MByte *>(e->coef + 128);
    JpgEncHufInit(&e->bw, p->hStream);
    // Quality 85 applies until the caller sets another.
    res = JpgSetQuality(e, 85);
  }
  if (!res) res = s_InitHuffman(e);
  if (!res && p->lHeaderAtCreate) {
    e->headerAtCreate = MTrue;
    res = s_WriteHeaderNow(e);
  }
  // Any failure frees everything allocated so far, and *phEncoder stays null.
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
    case AJL_ENC_PROP_QUALITY: {
      // Setting the quality it already has is accepted, even after the header.
      if (*in == e->quality) return AJL_OK;
      // After the header, a change is allowed only in header-at-creation mode and before any rows
      // are fed. The whole header is then rewritten from offset 0 with the new tables.
      if (e->headerWritten && (!e->headerAtCreate || e->rowsFed > 0))
        return AJL_ERR_PARAM;  // the tables are already in the file
      MRESULT r = JpgSetQuality(e, *in);
      if (!r && e->headerAtCreate) r = s_WriteHeaderNow(e);  // the header again, from offset 0
      JpgEncCreateDeQuantScale(e);
      return r;
    }
    case AJL_ENC_PROP_USER_DATA: {
      if (size != static_cast<MLong>(sizeof(AjlJpgUserData))) return AJL_ERR_PARAM;
      const AjlJpgUserData *u = static_cast<const AjlJpgUserData *>(buf);
      e->userData = u->pData;
      // Only the pointer is kept, and the bytes are read at the next header write, so they must
      // stay valid until then.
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
    case AJL_ENC_PROP_THUMB_SCALE: {
      // The index is the thumbnail's divisor, and the value is the right shift applied to the
      // MCU-rounded size. Divisors 1, 2, 4 and 8 give shifts 0 to 3, 0 turns thumbnails off, and
      // any other value is refused.
      static const int kScale[9] = {-1, 0, 1, -2, 2, -2, -2, -2, 3};
      if (*in < 0 || *in > 8 || kScale[*in] == -2) return AJL_ERR_PARAM;
      if (e->rowsFed > 0) return AJL_ERR_PARAM;  // the thumbnail's rows would not line up
      e->thumbScale = kScale[*in];
      e->thumbSet = MFalse;  // the buffer's size depends on the scale: given again after this
      JpgEncCreateDeQuantScale(e);
      return AJL_OK;
    }
    case AJL_ENC_PROP_THUMB_BUFFER: {
      if (size != static_cast<MLong>(sizeof(AjlJpgThumbBuffer))) return AJL_ERR_PARAM;
      // With thumbnails off, the buffer is ignored.
      if (e->thumbScale < 0) return AJL_OK;
      const AjlJpgThumbBuffer *t = static_cast<const AjlJpgThumbBuffer *>(buf);
      if (!t->ppPlanes || !t->plPitches || e->rowsFed > 0) return AJL_ERR_PARAM;
      return JpgEncSetThumbBuffer(e, t->ppPlanes, t->plPitches);
    }
    case AJL_ENC_PROP_ROTATE_DQT: {
      if (size != 4) return AJL_ERR_PARAM;
      // 0 and 180 degrees keep the tables as they are. 90 and 270 transpose each of the four 8x8
      // quant tables before the header is written, then rebuild the scale tables.
      if (*in == 0 || *in == 180) return AJL_OK;
      if (*in != 90 && *in != 270) return AJL_ERR_PARAM;
      if (e->headerWritten) return AJL_ERR_PARAM;  // the tables are already in the file
      for (int t = 0; t < 4; ++t)
        for (int r = 0; r < 8; ++r)
          for (int c = r + 1; c < 8; ++c) std::swap(e->quant[t][8 * r + c], e->quant[t][8 * c + r]);
      JpgEncCreateQuantScale(e);
      JpgEncCreateDeQuantScale(e);
      return AJL_OK;
    }
    case AJL_ENC_PROP_REWRITE_SIZE:
      if (size != 8) return AJL_ERR_PARAM;
      // Width must be 1 to 65535 and height 0 to 65535, and the frame header must already exist.
      if (!e->headerWritten || in[0] < 1 || in[0] > 65535 || in[1] < 0 || in[1] > 65535) return AJL_ERR_CORRUPT;
      return s_RewriteSize(e, in[0], in[1]);
    case AJL_ENC_PROP_IMAGE_SIZE:
      if (size != 8) return AJL_ERR_PARAM;
      if (e->headerWritten || in[0] < 1 || in[0] > 65535 || in[1] > 65535) return AJL_ERR_PARAM;
      // The strip buffer only grows. It is replaced when the new width needs more bytes, and
      // stripWidth records the width it was sized for.
      if (in[0] > e->stripWidth && s_StripBytes(e, in[0]) > s_StripBytes(e, e->stripWidth)) {
        MByte *strip = static_cast<MByte *>(JpgEncAlloc(e, s_StripBytes(e, in[0])));
        if (!strip) return AJL_ERR_NOMEM;
        JpgEncFree(e, e->rgbBuf);
        e->rgbBuf = strip;
        e->stripWidth = in[0];
      }
      e->width = in[0];
      e->height = in[1];
      JpgEncSetImageProp(e);
      return AJL_OK;
    case AJL_ENC_PROP_RESTART:
      if (size != 4) return AJL_ERR_PARAM;
      // Allowed only before the header, since both the DRI segment and the restart countdown are
      // set up there.
      if (*in < 0 || *in > 65535 || e->headerWritten) return AJL_ERR_PARAM;
      e->bw.restartInterval = *in;
      e->bw.restartCount = *in;
      return AJL_OK;
    case AJL_ENC_PROP_SAMPLING: {
      if (size != 4) return AJL_ERR_PARAM;
      if (*in < 0 || *in > 4 || e->headerWritten) return AJL_ERR_PARAM;
      if ((*in == 4) != (e->sampling == 4)) return AJL_ERR_PARAM;  // the component count stays
      if (!JpgEncSamplingFits(e->layout, *in)) return AJL_ERR_PARAM;  // the layout's planes fix it
      e->sampling = *in;
      int tq[3], td[3], ta[3];
      // JpgEncSetCompInfo rebuilds the components, so each one's quant and Huffman table choices
      // are saved first and put back after.
      for (int c = 0; c < e->ncomp; ++c) tq[c] = e->comp[c].tq, td[c] = e->comp[c].td, ta[c] = e->comp[c].ta;
      JpgEncSetCompInfo(e);
      for (int c = 0; c < e->ncomp; ++c) e->comp[c].tq = tq[c], e->comp[c].td = td[c], e->comp[c].ta = ta[c];
      return AJL_OK;
    }
    case AJL_ENC_PROP_OUTBUF_SIZE: {
      if (size != 4) return AJL_ERR_PARAM;
      if (*in < 1 || e->headerWritten) return AJL_ERR_PARAM;
      // The same clamping as at creation: 16 bytes to 16 MiB.
      MLong n = *in < 16 ? 16 : (*in > (1 << 24) ? 1 << 24 : *in);
      if (n == e->bw.size) return AJL_OK;
      MByte *nb = static_cast<MByte *>(JpgEncAlloc(e, n + JPG_ENC_SLACK));
      if (!nb) return AJL_ERR_NOMEM;
      JpgEncFree(e, e->bw.buf);
      e->bw.buf = nb;
      e->bw.size = n;
      // Nothing has been buffered before the header, so resetting the bit writer onto the new
      // buffer loses no output.
      JpgEncHufInit(&e->bw, e->bw.stream);
      return AJL_OK;
    }
    case AJL_ENC_PROP_QUALITY_MODE:
      if (size != 4) return AJL_ERR_PARAM;
      if (*in != 0 && *in != 1) return AJL_ERR_PARAM;
      e->qualityMode = *in;
      return AJL_OK;
    case AJL_ENC_PROP_INDEX_INTERVAL:
      if (size != 4) return AJL_ERR_PARAM;
      return JpgEncSetIndexInterval(e, *in);
    case AJL_ENC_PROP_INDEX_MEMORY:
      if (size != 4) return AJL_ERR_PARAM;
      return JpgEncSetIndexByMemorySize(e, *in);
    case AJL_ENC_PROP_ATTACH:
      if (size != 4) return AJL_ERR_PARAM;
      if (e->headerWritten) return AJL_ERR_PARAM;  // the first MCU must still be ahead
      return JpgEncSetAttacher(e, *in);
    case AJL_ENC_PROP_REUSE:
      if (size != static_cast<MLong>(sizeof(AjlJpgReuse))) return AJL_ERR_PARAM;
      return JpgEncSetReuse(e, static_cast<const AjlJpgReuse *>(buf));
    // Unknown ids are accepted and ignored.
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
    case AJL_ENC_PROP_THUMB_SIZE: {
      if (size != 8) return AJL_ERR_PARAM;
      if (e->thumbScale < 0) return AJL_OK;
      // Example: width 100 with hmax 2 gives 16-pixel MCUs; 7 of them make 112 pixels, which is 56
      // at shift 1. An unknown height gives 0.
      const MLong mw = 8 * e->hmax, mh = 8 * e->vmax, hh = e->height > 0 ? e->height : 0;
      out[0] = (mw * ((e->width + mw - 1) / mw)) >> e->thumbScale;
      out[1] = (mh * ((hh + mh - 1) / mh)) >> e->thumbScale;
      return AJL_OK;
    }
    case AJL_ENC_PROP_INDEX:
      if (size != static_cast<MLong>(sizeof(AjlJpgIndexInfo))) return AJL_ERR_PARAM;
      return JpgEncGetIndex(e, static_cast<AjlJpgIndexInfo *>(buf));
    case AJL_ENC_PROP_REUSE:
      if (size != 4) return AJL_ERR_PARAM;
      *out = JpgEncReuseCopied(e);
      return AJL_OK;
    case AJL_ENC_PROP_TRAILER: {
      if (size != 4) return AJL_ERR_PARAM;
      // Asking for the size finishes the file. If the header exists, the trailer is written (only
      // once), and the value is every byte produced so far, flushed or buffered.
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
  if (e->curCol != 0) return AJL_ERR_CORRUPT;  // WriteMCUs stopped inside an MCU row
  // Whole MCU rows except at the end of the image; never past the declared height.
  const MLong mh = 8 * e->vmax;
  // With a known height, a feed must fit and must be whole bands unless it ends the image. With an
  // unknown height, every earlier feed must have been whole bands, and the total stays within the
  // 65535 rows a frame header holds.
  if (e->height > 0 && !e->rewriteSize) {
    // Rows done so far count in whole MCU rows. Example: height 100 with vmax 2 gives 16-row
    // bands; after 96 rows, only a feed of exactly 4 rows is accepted.
    MLong done = e->curRow * mh;
    if (done + rows > e->height) return AJL_ERR_PARAM;
    if (rows % mh != 0 && done + rows != e->height) return AJL_ERR_PARAM;
  } else if (e->rowsFed % mh != 0 || e->rowsFed + rows > 65535) {
    return AJL_ERR_PARAM;  // an unknown height ends with the first partial band
  }
  if (first > 0x7FFFFFFF / 4 || rows > 65535) return AJL_ERR_PARAM;
  MRESULT res = JpgEncCheckPlanes(e, planes, pitches, first);
  if (res) return res;
  // The first feed writes the full header. In header-at-creation mode, each later feed re-emits
  // its frame and scan headers.
  res = JpgEncWriteHeader(e);
  if (res) return res;
  res = JpgEncInstall(e, planes, pitches, first);
  if (res) return res;
  // The reuse step is told whether this is the first feed.
  JpgEncReuseFeed(e, planes, e->rowsFed == 0);
  res = JpgEncImage(e, rows);
  e->rowsFed += rows;
  return res;
}

MRESULT ajlJpgEncoderDefaultScanlines(MHandle h, MByte *planes[3], MLong pitches[3], MLong *plFirstRow, MLong *plRows,
                                      MHandle hStream) {
  if (!h || !hStream) return AJL_ERR_PARAM;
  JpgEncoder *e = static_cast<JpgEncoder *>(h);
  if (e->trailerWritten) return AJL_ERR_PARAM;
  // Bytes still buffered for the previous stream go there first, so nothing is dropped.
  if (e->bw.wp != e->bw.buf) {
    MRESULT r = JpgHufFlush(&e->bw);
    if (r) return r;
  }
  JpgEncHufInit(&e->bw, hStream);
  if (e->rowsFed > 0) JpgEncReuseStop(e);  // the places kept so far lie in the previous stream
  // DC predictions restart at zero, as at the start of a scan.
  for (int c = 0; c < e->ncomp; ++c) e->comp[c].pred = 0;
  MRESULT res = ajlJpgEncoderScanlines(h, planes, pitches, plFirstRow, plRows);
  if (res) return res;
  // The trailer ends the file, so after this call trailerWritten refuses every later feed.
  return JpgEncWriteFileTrailer(e);
}

MRESULT ajlJpgEncoderWriteMCUs(MHandle h, JpgEncMCURequest *req) {
  if (!h || !req) return AJL_ERR_PARAM;
  JpgEncoder *e = static_cast<JpgEncoder *>(h);
  if (req->lMode < 0 || req->lMode > 3 || req->lCount < 0) return AJL_ERR_PARAM;
  if (e->trailerWritten) return AJL_ERR_PARAM;
  JpgEncReuseStop(e);  // MCUs handed over: neither kept nor copied
  if (req->lMode == 0) {
    // MCUs of the decoder this encoder was made from (a fresh encoder may start anywhere: a
    // piece of the image, to be joined to the pieces before it).
    return JpgEncStreamLayer(e, req);
  }
  if (e->height < 1 || e->rewriteSize) return AJL_ERR_UNSUPPORTED;  // edge MCUs need the height
  const AjlJpgEncMCUData *d = static_cast<const AjlJpgEncMCUData *>(req->pData);
  if (!d || !d->ppPlanes || !d->plPitches) return AJL_ERR_PARAM;
  // MCUs must arrive in order: the requested column and row must match the encoder's current
  // position.
  if (req->lColumn != e->curCol || req->lRow != e->curRow) return AJL_ERR_CORRUPT;
  MRESULT res = JpgEncWriteHeader(e);
  if (res) return res;
  res = JpgEncDataLayer(e, req, d->ppPlanes, d->plPitches);
  // rowsFed follows the completed MCU rows, so later scanline feeds see the same progress.
  if (!res) e->rowsFed = e->curRow * 8 * e->vmax;
  return res;
}

MRESULT ajlJpgEncoderDestroy(MHandle h) {
  if (!h) return AJL_ERR_PARAM;
  JpgEncoder *e = static_cast<JpgEncoder *>(h);
  MRESULT res = AJL_OK;
  if (e->headerAtCreate && !e->trailerWritten) {
    // A piece carries no trailer; its last bits still reach the stream (padded to a byte).
    JpgHufPadByte(&e->bw);
    res = JpgHufFlush(&e->bw);
  } else if (e->headerWritten) {
    res = JpgEncWriteFileTrailer(e);
    // When the height was unknown at header time, the width and height now held are written into
    // the frame header after the trailer.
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
    // The version text is 8 characters plus its terminator.
    if (lLength < 9) return AJL_ERR_PARAM;
    std::memcpy(szText, "09172010", 9);
  }
  return AJL_OK;
}

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(AjlJpgEncParam) == 44, "the encoder creation record is eleven 32-bit words");
#endif
