// BMP decoder component: the BMP decoder behind the codec component interface. Rows are written
// at the caller's pitch; the colour table is capped at 256 entries and copied within the caller's
// buffer. Bit fields that no colour id describes (16-bit masks other than 5-6-5, 5-5-5 and 4-4-4,
// 32-bit masks other than the two byte orders) are widened here to 24-bit B, G, R, each field's
// largest value giving 255; the colour ids would read them as another layout.
#include <cstring>

#include "bmpdec.h"
#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

// base must stay the first member, because as() reinterprets the component pointer as this struct;
// MDecoder_BMPCreate allocates the full struct size.
struct BmpComp {
  MCodecComponent base;
  MLong width, height, bits;
  MLong outW, outH;
  // Toggled by each accepted nonzero inversion request and reported by property 0x1203.
  MLong invert;
  // Set by the first s_Scanlines call; from then on s_SetProp refuses every change with
  // MDUTILS_ERR_BAD_STATE.
  MLong started;
  MLong widen;     // rows go out as 24-bit B, G, R split by the masks
  MDWord masks[3];
  // Allocated on the first widened read, freed by s_Init and s_Destroy.
  MByte *row;      // one decoded row before widening
};

BmpComp *as(MCodecComponent *c) { return reinterpret_cast<BmpComp *>(c); }

// s_Init can run again on the same component: it drops the earlier row buffer and decoder first,
// so nothing from a previous stream carries over.
MRESULT s_Init(MCodecComponent *c, MPVoid stream) {
  if (!c || !stream) return MDUTILS_ERR_INVALID_PARAM;
  BmpComp *b = as(c);
  b->invert = 0;
  b->started = 0;
  MMemFree(nullptr, b->row);
  b->row = nullptr;
  if (b->base.hCodec) BMP_DecodeUninit(b->base.hCodec);
  b->base.hCodec = nullptr;
  HMSTREAM s = static_cast<HMSTREAM>(stream);
  // The header is read for size and depth, then the stream goes back to its start before the
  // decoder is made on it.
  MRESULT r = BMP_GetInfoFromFile(s, &b->width, &b->height, &b->bits);
  if (r) return r;
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0) return MDUTILS_ERR_SEEK;
  r = BMP_DecodeInit(s, &b->base.hCodec);
  if (r) return r;
  // Inversion starts off, matching invert = 0 above.
  BMP_DecodeSetInvertion(b->base.hCodec, 0);
  b->outW = b->width;
  b->outH = b->height;
  b->widen = 0;
  // Widening is decided only for 16 and 32 bits and only when the masks can be read; masks
  // matching a listed layout keep widen 0. Example: 16 bits with 0x7C00, 0x3E0, 0x1F gives 0, any
  // other triple gives 1.
  if ((b->bits == 16 || b->bits == 32) && BMP_DecodeGetMask(b->base.hCodec, b->masks) == 0) {
    const MDWord *m = b->masks;
    auto is = [m](MDWord r, MDWord g, MDWord bl) { return m[0] == r && m[1] == g && m[2] == bl; };
    b->widen = b->bits == 16 ? !(is(0xF800, 0x7E0, 0x1F) || is(0xF00, 0xF0, 0xF) || is(0x7C00, 0x3E0, 0x1F))
                             : !(is(0xFF000000u, 0xFF0000, 0xFF00) || is(0xFF0000, 0xFF00, 0xFF));
  }
  return 0;
}

MRESULT s_Destroy(MCodecComponent *c) {
  if (!c) return MDUTILS_ERR_INVALID_PARAM;
  if (c->hCodec) BMP_DecodeUninit(c->hCodec);
  MMemFree(nullptr, as(c)->row);
  MdCompFree(c->hMgr, c);
  return 0;
}

MRESULT s_GetTypeID(MCodecComponent *c, MDWord *id) { return MdCompTypeID(c, id, MCODEC_ID_BMP_DECODER); }

MRESULT s_Version(MCodecComponent *, MLong *ma, MLong *mi, MLong *bu, MChar *text, MLong len) {
  return MdCompVersion(ma, mi, bu, text, len, 2, 0, 2, "01252007");
}

MRESULT s_GetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c || !buf) return MDUTILS_ERR_INVALID_PARAM;
  BmpComp *b = as(c);
  MLong *w = static_cast<MLong *>(buf);
  MHandle h = c->hCodec;
  // Before s_Init has made a decoder only property 1 is answered.
  if (!h && id != 1) return MDUTILS_ERR_BAD_STATE;
  switch (id) {
    // Property 1 answers 2 as the return value and leaves buf untouched, so the factory's strip
    // test (buf equal to 4) never puts this component in strip mode.
    case 1: return 2;
    case 2:
      // Width and height are written only into an 8-byte buffer; any other size still returns 0
      // with buf untouched.
      if (size == 8) w[0] = b->width, w[1] = b->height;
      return 0;
    case 0x1000: {
      MLong bytes = 0;
      MRESULT r = BMP_DecodeGetColorTab(h, nullptr, &bytes);
      if (r) return r;
      // Table entries are 4 bytes; the count is capped at 256, so a 2048-byte table reports 256.
      MLong n = bytes / 4;
      if (n > 256) n = 256;
      if (size < 4) return MDUTILS_ERR_INVALID_PARAM;
      *w = n;
      return 0;
    }
    case 0x1001: {
      MLong bytes = 0;
      MRESULT r = BMP_DecodeGetColorTab(h, nullptr, &bytes);
      if (r) return r;
      // An empty colour table answers 5.
      if (bytes <= 0) return 5;
      MByte *tab = static_cast<MByte *>(MMemAlloc(nullptr, bytes));
      if (!tab) return MDUTILS_ERR_NO_MEMORY;
      r = BMP_DecodeGetColorTab(h, tab, &bytes);
      if (!r) {
        // At most 1024 bytes and never more than the caller's size are copied: 1200 table bytes
        // into a 600-byte buffer copies 600.
        MLong copy = bytes > 1024 ? 1024 : bytes;
        if (copy > size) copy = size;
        if (copy > 0) std::memcpy(buf, tab, static_cast<size_t>(copy));
      }
      MMemFree(nullptr, tab);
      return r;
    }
    case 0x1002:
    // Not answered by this component: 3.
    case 0x1006: return 3;
    case 0x1005:
      if (size < 4) return MDUTILS_ERR_INVALID_PARAM;
      *w = b->bits;
      return 0;
    case 0x1007:
      if (size == 8) w[0] = b->outW, w[1] = b->outH;
      return 0;
    case 0x1008: {
      if (size < 4) return MDUTILS_ERR_INVALID_PARAM;
      MDWord m[3] = {0, 0, 0};
      const bool masks = BMP_DecodeGetMask(h, m) == 0;
      // Widened rows are reported as id 2 whatever the file's depth, matching the 24-bit rows
      // s_Scanlines writes.
      if (b->widen) {
        *w = 2;
        return 0;
      }
      // Palette depths 1, 2, 4 and 8 map to 22 to 25 and 24 bits to 2; for 16 bits the 0xF800
      // triple gives 5, the 0xF00 triple 17, and anything else, unreadable masks included, gives
      // 32.
      switch (b->bits) {
        case 1: *w = 22; return 0;
        case 2: *w = 23; return 0;
        case 4: *w = 24; return 0;
        case 8: *w = 25; return 0;
        case 24: *w = 2; return 0;
        case 16:
          if (masks && m[0] == 0xF800 && m[1] == 0x7E0 && m[2] == 0x1F) *w = 5;
          else if (masks && m[0] == 0xF00 && m[1] == 0xF0 && m[2] == 0xF) *w = 17;
          else *w = 32;
          return 0;
        case 32:
          *w = (masks && m[0] == 0xFF000000u && m[1] == 0xFF0000 && m[2] == 0xFF00) ? 34 : 37;
          return 0;
        // Any other depth writes 0 and returns 1.
        default: *w = 0; return 1;
      }
    }
    case 0x100E:
      if (size < 4) return MDUTILS_ERR_INVALID_PARAM;
      *w = b->bits == 32 ? 1 : 0;
      return 0;
    case 0x1201: return BMP_DecodeGetBmpType(h, w);
    case 0x1202:
      if (size < 12) return MDUTILS_ERR_INVALID_PARAM;
      return BMP_DecodeGetMask(h, static_cast<MDWord *>(buf));
    case 0x1203:
      if (size < 4) return MDUTILS_ERR_INVALID_PARAM;
      *w = b->invert;
      return 0;
    case 0x1204:
      // The buffer must be exactly 40 bytes, the info header's size.
      if (size != 40) return MDUTILS_ERR_INVALID_PARAM;
      return BMP_DecodeGetInfoHeader(h, static_cast<BMP_INFOHEADER *>(buf));
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

MRESULT s_SetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c) return MDUTILS_ERR_INVALID_PARAM;
  BmpComp *b = as(c);
  // Settings are taken only after s_Init has made a decoder and before the first row is read.
  if (!c->hCodec || b->started) return MDUTILS_ERR_BAD_STATE;
  if (!buf || size < 4) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 0x1007: {
      if (size != 8) return MDUTILS_ERR_INVALID_PARAM;
      MRESULT r = BMP_DecodeSetDimension(c->hCodec, &w[0], &w[1]);
      // The output size is recorded only if the decoder accepts it; s_Scanlines sizes its pitch
      // check and row buffer from it.
      if (!r) b->outW = w[0], b->outH = w[1];
      return r;
    }
    case 0x1203: {
      MRESULT r = BMP_DecodeSetInvertion(c->hCodec, *w);
      // A nonzero request toggles the recorded state rather than setting it, so two requests
      // cancel; a zero request leaves it unchanged.
      if (!r && *w) b->invert = !b->invert;
      return r;
    }
    // Read-only properties answer 3.
    case 1: case 2: case 0x1002: case 0x1005: case 0x1006: case 0x1008: case 0x1201: case 0x1202: case 0x1204:
      return 3;
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

// Rows go to the caller's plane at the caller's pitch, one decoder call per row, so a pitch wider
// or narrower than the file's own row is honoured.
MRESULT s_Scanlines(MCodecComponent *c, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!c || !planes || !pitches || !lines) return MDUTILS_ERR_INVALID_PARAM;
  if (!c->hCodec) return MDUTILS_ERR_BAD_STATE;
  BmpComp *b = as(c);
  b->started = 1;
  const MLong want = *lines;
  // The row size the caller's pitch must hold, 4-byte aligned, at 24 bits when widening: outW 10
  // widened gives ((240 + 31) >> 5) * 4 = 32 bytes.
  const int64_t rowBytes = ((static_cast<int64_t>(b->outW) * (b->widen ? 24 : b->bits) + 31) >> 5) * 4;
  // A request for zero or fewer rows skips the plane check and returns 0 with lines set to 0.
  if (want > 0 && (!planes[0] || pitches[0] < rowBytes)) return MDUTILS_ERR_INVALID_PARAM;
  if (want > 0 && b->widen && !b->row) {
    // The output size is fixed from the first row on: the row buffer holds one row of it.
    b->row = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(((int64_t(b->outW) * b->bits + 31) >> 5) * 4)));
    if (!b->row) return MDUTILS_ERR_NO_MEMORY;
  }
  *lines = 0;
  MRESULT r = 0;
  for (MLong i = 0; i < want; ++i) {
    MLong f = 0, done = 0;
    MByte *out = planes[0] + static_cast<int64_t>(i) * pitches[0];
    // One row per call; first is taken from the first call alone, and the loop stops on an error
    // or when no row comes back, so lines counts only rows written.
    r = BMP_DecodeScanLines(c->hCodec, b->widen ? b->row : out, 1, &f, &done);
    if (!r && done >= 1 && b->widen) BMP_BitFieldRowToBGR(b->row, out, b->outW, b->bits, b->masks);
    if (i == 0 && first) *first = f;
    if (r || done < 1) break;
    ++*lines;
  }
  return r;
}

// Entries fill MCodecComponentOps in declaration order.
const MCodecComponentOps kOps = {s_Init, s_Destroy, s_GetTypeID, s_Version, s_GetProp, s_SetProp, s_Scanlines};

}  // namespace

extern "C" {

MRESULT MDecoder_BMPCreate(MHandle mgr, MPVoid *out) {
  // The full struct size is passed so the fields after base exist behind the component pointer.
  return MdCompCreate(mgr, out, sizeof(BmpComp), &kOps);
}

}  // extern "C"
