// PNG decoder component: the PNG decoder behind the codec component interface. The output colour
// property maps only the ids the decoder can deliver; any other id is unsupported and leaves the
// output format as it was, so rows never grow wider than the buffers sized for them.
#include <cstring>

#include "amcpng.h"
#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

// The shared MCodecComponent header must stay the first member, because as() reinterprets the
// header pointer as the whole record. MDecoder_PNGCreate2 asks for sizeof(PngComp), so the fields
// after it exist.
struct PngComp {
  MCodecComponent base;
  HMSTREAM stream;
  MLong width, height;
  MLong row;
  MLong fmt; /* MOldColorID the decoder delivers */
};

PngComp *as(MCodecComponent *c) { return reinterpret_cast<PngComp *>(c); }
MRESULT s_GetPropImpl(MCodecComponent *c, MDWord id, MPVoid buf, MLong size);

// Decoder allocations go through a null memory context, not through the component's hMgr.
MPVoid s_Alloc(MDWord size) { return MMemAlloc(nullptr, static_cast<MLong>(size)); }
void s_Free(MPVoid p) { MMemFree(nullptr, p); }

// Reads one 4-byte decoder property into a word that starts at 0, and hands the decoder's status
// back through *r.
MDWord u32(MHandle h, MDWord id, MRESULT *r) {
  MDWord v = 0;
  *r = AMC_PNG_DecoderGetProp(h, id, &v, 4);
  return v;
}

MRESULT s_Destroy(MCodecComponent *c) {
  if (!c) return MDUTILS_ERR_INVALID_PARAM;
  // The decoder is destroyed only if one was built. The component block itself is freed through
  // c->hMgr either way.
  if (c->hCodec) AMC_PNG_DecoderDestroy(&c->hCodec);
  MdCompFree(c->hMgr, c);
  return 0;
}

MRESULT s_SetPropImpl(MCodecComponent *c, MDWord id, MPVoid buf, MLong size);

MRESULT s_Init(MCodecComponent *c, MPVoid stream) {
  if (!c || !stream) return MDUTILS_ERR_INVALID_PARAM;
  PngComp *p = as(c);
  p->stream = static_cast<HMSTREAM>(stream);
  // A zero-offset seek from the current position must succeed before the decoder is built on the
  // stream.
  if (MStreamSeek(p->stream, MSTREAM_SEEK_CUR, 0) != 0) return MDUTILS_ERR_SEEK;
  AmcPngCreateParam prm = {p->stream, s_Alloc, s_Free};
  if (AMC_PNG_DecoderCreate(&c->hCodec, &prm) != 0) {
    // A partly built decoder is destroyed and the handle cleared, so s_Destroy and the property
    // calls see no decoder.
    if (c->hCodec) AMC_PNG_DecoderDestroy(&c->hCodec);
    c->hCodec = nullptr;
    return MDUTILS_ERR_READ;
  }
  MRESULT r;
  p->width = static_cast<MLong>(u32(c->hCodec, AMC_PNG_PROP_WIDTH, &r));
  p->height = static_cast<MLong>(u32(c->hCodec, AMC_PNG_PROP_HEIGHT, &r));
  // The decoder starts on 32-bit B, G, R, A, which every PNG colour type fits.
  MLong fmt = 37;
  // fmt is zeroed before the default format is requested. If that request is refused, the getter
  // then reports 0 rather than a leftover value.
  p->fmt = 0;
  s_SetPropImpl(c, 3, &fmt, 4);
  p->row = 0;
  return 0;
}

MRESULT s_GetTypeID(MCodecComponent *c, MDWord *id) { return MdCompTypeID(c, id, MCODEC_ID_PNG_DECODER); }

MRESULT s_Version(MCodecComponent *, MLong *ma, MLong *mi, MLong *bu, MChar *text, MLong len) {
  return MdCompVersion(ma, mi, bu, text, len, 0, 1, 0, "00000000");
}

MRESULT s_SetPropImpl(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c) return MDUTILS_ERR_INVALID_PARAM;
  if (!c->hCodec) return MDUTILS_ERR_BAD_STATE;
  if (!buf || size < 4) return MDUTILS_ERR_INVALID_PARAM;
  PngComp *p = as(c);
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 3: {
      MDWord out;
      switch (*w) {
        case 1: out = AMC_PNG_OUT_RGB24; break;
        case 2: out = AMC_PNG_OUT_BGR24; break;
        case 5: out = AMC_PNG_OUT_565_RGB; break;
        case 6: out = AMC_PNG_OUT_565_BGR; break;
        case 37: out = AMC_PNG_OUT_BGRA32; break;
        default: return MDUTILS_ERR_UNSUPPORTED;  // the output format stays as it was
      }
      // A transparent image goes out with its alpha, composited by the caller's converter.
      MRESULT tr;
      // A format without alpha is refused only when the transparency query succeeds and reports
      // transparency. If the query fails (tr nonzero), or the image is opaque, the change goes
      // ahead.
      if (out != AMC_PNG_OUT_BGRA32 && u32(c->hCodec, AMC_PNG_PROP_HAS_TRANSPARENCY, &tr) && !tr)
        return MDUTILS_ERR_UNSUPPORTED;
      if (AMC_PNG_DecoderSetProp(c->hCodec, AMC_PNG_PROP_OUT_COLOR, &out, 4)) return MDUTILS_ERR_UNSUPPORTED;
      // The colour id is stored only after the decoder accepts the format, so a refused request
      // leaves both p->fmt and the decoder's output as they were.
      p->fmt = *w;
      return 0;
    }
    case 0x1007: {
      // Fits the requested box while keeping the image's aspect ratio: the smaller scale factor
      // wins, and the other side is recomputed and rounded. Example: a 400x300 image asked for
      // 200x200 gives a = 0.5 and b = 0.667, so nh = 0.5 * 300 + 0.5 = 150. The result is 200x150,
      // and it is written back into the caller's buffer.
      if (size != 8 || p->width <= 0 || p->height <= 0) return MDUTILS_ERR_INVALID_PARAM;
      double a = static_cast<double>(w[0]) / p->width, b = static_cast<double>(w[1]) / p->height;
      MLong nw = w[0], nh = w[1];
      if (a < b) nh = static_cast<MLong>(a * p->height + 0.5);
      else nw = static_cast<MLong>(p->width * b + 0.5);
      // Extreme ratios can round a side down to 0, so one pixel is the floor.
      if (nw < 1) nw = 1;
      if (nh < 1) nh = 1;
      MDWord v = static_cast<MDWord>(nw);
      if (AMC_PNG_DecoderSetProp(c->hCodec, AMC_PNG_PROP_OUT_WIDTH, &v, 4)) return MDUTILS_ERR_INVALID_PARAM;
      v = static_cast<MDWord>(nh);
      if (AMC_PNG_DecoderSetProp(c->hCodec, AMC_PNG_PROP_OUT_HEIGHT, &v, 4)) return MDUTILS_ERR_INVALID_PARAM;
      w[0] = nw, w[1] = nh;
      return 0;
    }
    case 4:
      return 0;  // transparent index: the decoder composites transparency itself
    // These ids return 3, which differs from the invalid-parameter code that unknown ids get.
    case 1: case 2: case 0x1000: case 0x1001: case 0x1002: case 0x1005: case 0x1006: case 0x1008:
      return 3;
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

MRESULT s_SetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) { return s_SetPropImpl(c, id, buf, size); }

MRESULT s_GetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size);

MRESULT s_Scanlines(MCodecComponent *c, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!c || !planes || !pitches || !lines) return MDUTILS_ERR_INVALID_PARAM;
  if (!c->hCodec) return MDUTILS_ERR_BAD_STATE;
  PngComp *p = as(c);
  // Rows are written one under another from planes[0], each pitches[0] bytes apart. The other
  // planes are not touched here.
  const MLong want = *lines;
  *lines = 0;
  if (want < 1) return 0;
  MRESULT r;
  const MLong outH = static_cast<MLong>(u32(c->hCodec, AMC_PNG_PROP_OUT_HEIGHT, &r));
  MByte *row = planes[0];
  r = 0;
  for (MLong i = 0; i < want; ++i) {
    // Once the last output row has been read, the row counter starts again at 0.
    if (p->row >= outH) p->row = 0;
    MByte *dst = row;
    if (first) *first = p->row;
    r = AMC_PNG_DecoderScanline(c->hCodec, &dst, pitches, &p->row);
    ++*lines;
    if (r) return MDUTILS_ERR_READ;
    ++p->row;
    row += pitches[0];
  }
  return r;
}

MRESULT s_GetPropImpl(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) {
  if (!c || !buf) return MDUTILS_ERR_INVALID_PARAM;
  if (!c->hCodec) return MDUTILS_ERR_BAD_STATE;
  PngComp *p = reinterpret_cast<PngComp *>(c);
  MHandle h = c->hCodec;
  MLong *w = static_cast<MLong *>(buf);
  MRESULT r = 0;
  // Every reply except the palette needs at least one 32-bit word. The palette buffer's size is
  // checked by the decoder.
  if (size < 4 && id != 0x1001) return MDUTILS_ERR_INVALID_PARAM;
  switch (id) {
    case 1: *w = 1; return 0;
    case 2:
      if (size != 8) return MDUTILS_ERR_INVALID_PARAM;
      // This also refreshes the cached width and height that the target-size setter divides by.
      w[0] = p->width = static_cast<MLong>(u32(h, AMC_PNG_PROP_WIDTH, &r));
      w[1] = p->height = static_cast<MLong>(u32(h, AMC_PNG_PROP_HEIGHT, &r));
      return r ? MDUTILS_ERR_READ : 0;
    case 0x1000: {
      AmPngInfoBlock info;
      if (AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_INFO, &info, sizeof(info))) return MDUTILS_ERR_READ;
      *w = static_cast<MLong>(info.clrUsed > 256 ? 256 : info.clrUsed);
      return 0;
    }
    case 0x1001:
      return AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_PALETTE, buf, static_cast<MDWord>(size)) ? MDUTILS_ERR_INVALID_PARAM
                                                                                              : 0;
    case 0x1002:
    case 0x1006: return 3;
    case 0x1005: *w = static_cast<MLong>(u32(h, AMC_PNG_PROP_BITS_PER_PIXEL, &r)); return r ? MDUTILS_ERR_READ : 0;
    case 0x1007:
      if (size != 8) return MDUTILS_ERR_INVALID_PARAM;
      w[0] = static_cast<MLong>(u32(h, AMC_PNG_PROP_OUT_WIDTH, &r));
      w[1] = static_cast<MLong>(u32(h, AMC_PNG_PROP_OUT_HEIGHT, &r));
      return r ? MDUTILS_ERR_READ : 0;
    case 0x1008: *w = p->fmt; return 0;
    case 0x100E:
    case 0x1402: *w = static_cast<MLong>(u32(h, AMC_PNG_PROP_HAS_TRANSPARENCY, &r)); return r ? MDUTILS_ERR_READ : 0;
    case 0x1401: *w = static_cast<MLong>(u32(h, AMC_PNG_PROP_PASSES, &r)); return r ? MDUTILS_ERR_READ : 0;
    case 0x1204:
      // The decoder's info block is copied straight into the caller's buffer, which must be
      // exactly 40 bytes.
      if (size != 40) return MDUTILS_ERR_INVALID_PARAM;
      return AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_INFO, buf, 40) ? MDUTILS_ERR_READ : 0;
    default: return MDUTILS_ERR_INVALID_PARAM;
  }
}

MRESULT s_GetProp(MCodecComponent *c, MDWord id, MPVoid buf, MLong size) { return s_GetPropImpl(c, id, buf, size); }

const MCodecComponentOps kOps = {s_Init, s_Destroy, s_GetTypeID, s_Version, s_GetProp, s_SetProp, s_Scanlines};

}  // namespace

extern "C" MRESULT MDecoder_PNGCreate2(MHandle mgr, MPVoid *out) {
  // The framework allocates a PngComp-sized block and binds kOps to it. The property and scanline
  // calls need the decoder that s_Init creates, and return MDUTILS_ERR_BAD_STATE without it.
  return MdCompCreate(mgr, out, sizeof(PngComp), &kOps);
}
