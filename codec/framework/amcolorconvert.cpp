// Colour-convert context: rows between two legacy formats, through the per-line converters for
// pairs of packed RGB, palette and grey formats and through the pixel post-processor for every
// other pair (every YUV format among them). The settings reach only the per-line converters.
#include <cstring>

#include "mcodec_internal.h"
#include "mpbase.h"

// One of two conversion back ends, chosen once by MCC_Init through mode; only the chosen back
// end's fields are filled, the rest stay zero from the memset, and MCC_Release frees only that
// back end.
struct MCCContext {
  MPPHandle hPP;
  MdConvert *line;
  MLong mode;  // 1 per-line converter, 0 post-processor
  MdPPWrapper *wrapper;
  // Post-processor: what the handle was made from, so that a palette source's handle can be made
  // again with the image's palette.
  MHandle mgr;
  MPPImageDesc dst, src;
  MPPParams params;
};

namespace {

// The ids the per-line converters take, the same set MUtilsGetColorSpacePanes counts as one plane;
// two different ids from this set make a per-line pair in MCC_Init.
bool s_InSet(MDWord id) { return (id >= 1 && id <= 6) || id == 17 || id == 18 || (id >= 22 && id <= 37); }

// Null for a null context or a post-processor context, so every setter built on it answers
// unsupported there and never reaches a line converter.
MdConvert *s_Line(MCCContext *c) { return c && c->mode == 1 ? c->line : nullptr; }

}  // namespace

extern "C" {

// 3 for ids 15, 19, 20 and 21, 1 for the per-line set, 0 for any other id; callers in the factory
// treat anything but 3 as one plane.
MLong MUtilsGetColorSpacePanes(MDWord id) {
  if (id == 15 || id == 19 || id == 20 || id == 21) return 3;
  if ((id >= 1 && id <= 6) || id == 17 || id == 18 || (id >= 22 && id <= 37)) return 1;
  return 0;
}

MRESULT MUtilsFormat2MPixel(MDWord id, MPixelDesc *d) {
  if (!d) return MDUTILS_ERR_INVALID_PARAM;
  // Zeroed first, so an unsupported id leaves an all-zero descriptor rather than stale fields.
  std::memset(d, 0, sizeof(*d));
  struct Row {
    MDWord id;
    MLong bits;
    MDWord r, g, b;
  };
  // Each row gives bits per pixel and three masks; rows with zero masks or zero bits still match,
  // so those ids succeed with only dwOldId and lBits set.
  static const Row kRows[] = {
      {1, 24, 0xFF, 0xFF00, 0xFF0000},   {2, 24, 0xFF0000, 0xFF00, 0xFF}, {3, 24, 0x3F000, 0xFC0, 0x3F},
      {4, 24, 0x3F, 0xFC0, 0x3F000},     {5, 16, 0x1F, 0x7E0, 0xF800},    {6, 16, 0xF800, 0x7E0, 0x1F},
      {17, 16, 0xF, 0xF0, 0xF00},        {18, 8, 0, 0, 0},                {22, 1, 0xFF, 0xFF, 0xFF},
      {23, 2, 0xFF, 0xFF, 0xFF},         {24, 4, 0xFF, 0xFF, 0xFF},       {25, 8, 0xFF, 0xFF, 0xFF},
      {26, 1, 0, 0, 0},                  {27, 2, 0, 0, 0},                {28, 4, 0, 0, 0},
      {29, 8, 0, 0, 0},                  {30, 16, 0, 0, 0},               {31, 16, 0x7C00, 0x3E0, 0x1F},
      {32, 16, 0x1F, 0x3E0, 0x7C00},     {33, 16, 0xF00, 0xF0, 0xF},      {34, 32, 0, 0, 0},
      {35, 32, 0, 0, 0},                 {36, 32, 0, 0, 0},               {37, 32, 0, 0, 0},
      {15, 0, 0, 0, 0},                  {19, 0, 0, 0, 0},                {20, 0, 0, 0, 0},
      {21, 0, 0, 0, 0},                  {0x50000803, 0, 0, 0, 0},        {0x50000813, 0, 0, 0, 0},
      {0x50000820, 0, 0, 0, 0},
  };
  for (const Row &r : kRows)
    if (r.id == id) {
      d->dwOldId = id, d->lBits = r.bits, d->dwRed = r.r, d->dwGreen = r.g, d->dwBlue = r.b;
      return 0;
    }
  // No row matched: the descriptor stays zeroed, including dwOldId.
  return MDUTILS_ERR_UNSUPPORTED;
}

MCCContext *MCC_Init(MHandle mgr, const MDWord params[11], const MRECT *dstSize, const MPixelDesc *dstDesc,
                     const MRECT *srcSize, const MPixelDesc *srcDesc, MLong variantFlag, MDWord variant,
                     MBool alphaCheck) {
  // Both pixel descriptors are required; the size rectangles may be null and then give the
  // post-processor zero width and height.
  if (!dstDesc || !srcDesc) return nullptr;
  const MDWord d = dstDesc->dwOldId, s = srcDesc->dwOldId;
  // Taken from the global allocator (null pool), not from mgr, and every exit path frees it the
  // same way.
  MCCContext *c = static_cast<MCCContext *>(MMemAlloc(nullptr, sizeof(MCCContext)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof(*c));
  // Per-line mode needs two different ids from the per-line set, or id 29 to itself; a source of
  // 17 always goes to the post-processor. Example: 2 to 5 gives 1, 2 to 2 gives 0, 29 to 29 gives
  // 1.
  c->mode = ((d != s && s_InSet(d) && s_InSet(s)) || (d == s && d == 29)) && s != 17 ? 1 : 0;
  // With alphaCheck set, a per-line pair writing 36 or 37 falls back to the post-processor unless
  // the source's new id has bit 30 set.
  if (c->mode == 1 && alphaCheck && (d == 36 || d == 37) && !(MdUtilsOldColorID2New(s) & 0x40000000u))
    c->mode = 0;
  if (c->mode == 1) {
    // The converter key is the source id in the upper 16 bits and the destination in the lower, so
    // 2 to 5 gives 0x20005; a failure or a null converter frees the context and returns null.
    if (MdInitConvert((s << 16) | d, &c->line) != 0 || !c->line) {
      MMemFree(nullptr, c);
      return nullptr;
    }
    return c;
  }
  // The post-processor gets new-style ids, and width and height from right and bottom alone, so
  // the rectangles are read as starting at 0.
  MPPImageDesc dd = {MdUtilsOldColorID2New(d), dstSize ? dstSize->right : 0, dstSize ? dstSize->bottom : 0, nullptr};
  MPPImageDesc sd = {MdUtilsOldColorID2New(s), srcSize ? srcSize->right : 0, srcSize ? srcSize->bottom : 0, nullptr};
  if (variantFlag) {
    // Only new ids whose top four bits are 5 take the variant, and only its bits 12 and 13 replace
    // theirs: variant 0x2000 on 0x50001811 gives 0x50002811.
    if ((dd.dwColorID >> 28) == 5) dd.dwColorID = (dd.dwColorID & ~0x3000u) | (variant & 0x3000u);
    if ((sd.dwColorID >> 28) == 5) sd.dwColorID = (sd.dwColorID & ~0x3000u) | (variant & 0x3000u);
  }
  MPPParams prm;
  std::memset(&prm, 0, sizeof(prm));
  prm.lWord[MPP_PARAM_BLOCK] = 256;
  // The alpha comes from the eleventh parameter word, or 255 when no parameters are given.
  prm.lWord[MPP_PARAM_ALPHA] = params ? static_cast<MLong>(params[10]) : 255;
  // Kept so that MCC_SetPalette can build the post-processor handle again with the same formats,
  // sizes and parameters.
  c->mgr = mgr, c->dst = dd, c->src = sd, c->params = prm;
  // On failure whatever the wrapper creation produced is released before the context itself is
  // freed, and null is returned.
  if (MdPPWrapperCreateEx(mgr, &c->wrapper, &dd, &sd, &prm, &c->hPP) != 0) {
    MdPPWrapperDestroy(c->wrapper);
    MMemFree(nullptr, c);
    return nullptr;
  }
  return c;
}

MRESULT MCC_Process(MCCContext *c, MByte *dst[3], const MRECT *rect, MLong dstPitch[3], MPVoid, MByte *src[3],
                    MLong srcPitch[3]) {
  if (!c || !dst || !rect || !dstPitch || !src || !srcPitch) return MDUTILS_ERR_INVALID_PARAM;
  // Post-processor contexts hand the whole rectangle and all three plane pointers and pitches to
  // MPProcess.
  if (c->mode == 0) return MPProcess(c->hPP, dst, rect, dstPitch, src, srcPitch);
  // Per-line contexts use only plane 0 on each side and convert right minus left pixels per row,
  // stepping each side by its own pitch; rows run from top up to but not including bottom, so
  // bottom <= top converts nothing.
  const MByte *s = src[0];
  MByte *d = dst[0];
  for (MLong y = rect->top; y < rect->bottom; ++y) {
    MdConvertLine(s, d, rect->right - rect->left, c->line);
    s += srcPitch[0];
    d += dstPitch[0];
  }
  return 0;
}

MRESULT MCC_Process_ICO(MCCContext *c, MByte *dst[3], const MRECT *rect, MLong dstPitch[3], MPVoid, MByte *src[3],
                        MLong srcPitch[3], MByte *mask[3], MLong maskPitch[3]) {
  if (!c || !dst || !rect || !dstPitch || !src || !srcPitch) return MDUTILS_ERR_INVALID_PARAM;
  // Masked conversion exists only in the per-line converters, so a post-processor context is
  // refused.
  if (c->mode == 0) return MDUTILS_ERR_INVALID_PARAM;
  const MByte *s = src[0], *m = mask ? mask[0] : nullptr;
  MByte *d = dst[0];
  for (MLong y = rect->top; y < rect->bottom; ++y) {
    MdConvertLine_ICO(s, m, d, rect->right - rect->left, c->line);
    s += srcPitch[0];
    d += dstPitch[0];
    // The mask row advances only when both a mask and its pitch array are given; a mask without
    // pitches is read as the same row for every line.
    if (m && maskPitch) m += maskPitch[0];
  }
  return 0;
}

MRESULT MCC_Align(MCCContext *c, MRECT *a, MRECT *b) {
  if (!c) return MDUTILS_ERR_INVALID_PARAM;
  // Alignment is answered only by the post-processor; per-line contexts report unsupported.
  if (c->mode == 1) return MDUTILS_ERR_UNSUPPORTED;
  return MPPAlign(c->hPP, b, a);
}

void MCC_Release(MCCContext *c) {
  if (!c) return;
  // mode records which back end MCC_Init made, so only that one is released.
  if (c->mode == 0) MdPPWrapperDestroy(c->wrapper);
  else MdUninitConvert(c->line);
  MMemFree(nullptr, c);
}

// Each generated setter works only on a per-line context and otherwise returns
// MDUTILS_ERR_UNSUPPORTED; the converter call's own result is dropped, so 0 comes back once a
// converter exists.
#define SP_MCC_SETTER(name, call, type)      \
  MRESULT name(MCCContext *c, type v) {      \
    MdConvert *l = s_Line(c);                \
    if (!l) return MDUTILS_ERR_UNSUPPORTED; \
    call(l, v);                              \
    return 0;                                \
  }
SP_MCC_SETTER(MCC_SetbTransColorICO, MdSetbICOTransColor, MDWord)
SP_MCC_SETTER(MCC_SetdwTransColorGif, MdSetdwTransColorGif, MLong)
SP_MCC_SETTER(MCC_SetbSupportTransparency, MdSetbSupportTransparency, MLong)
SP_MCC_SETTER(MCC_SetbTransColorGif, MdSetbTransColorGif, MLong)
SP_MCC_SETTER(MCC_SetbTransColorPng, MdSetbTransColorPng, MLong)
SP_MCC_SETTER(MCC_SetBackGroundColor, MdSetBackGroundColor, MDWord)
SP_MCC_SETTER(MCC_SetTransColor, MdSetTransColor, MLong)
#undef SP_MCC_SETTER

MRESULT MCC_SetAlpha(MCCContext *c, MLong on, MLong value) {
  MdConvert *l = s_Line(c);
  if (!l) return MDUTILS_ERR_UNSUPPORTED;
  MdSetAlpha(l, on, value);
  return 0;
}

MRESULT MCC_SetPalette(MCCContext *c, const MByte *palette, const MByte *third) {
  // A palette for a post-processor context whose source new id has top four bits 4 rebuilds the
  // handle; the new handle is made before the old wrapper is destroyed, so a failure leaves the
  // context with its working handle.
  if (c && c->mode == 0 && palette && (c->src.dwColorID >> 28) == 4) {
    // Palette rows into a format only the post-processor writes (YUV): its handle is made again
    // with the image's entries (4 << bits bytes of B, G, R, 0), which it copies.
    MPPImageDesc sd = c->src;
    sd.pPalette = const_cast<MByte *>(palette);
    MPPParams prm = c->params;
    MdPPWrapper *w = nullptr;
    MPPHandle h = nullptr;
    const MRESULT r = MdPPWrapperCreateEx(c->mgr, &w, &c->dst, &sd, &prm, &h);
    if (r) return r;
    MdPPWrapperDestroy(c->wrapper);
    c->wrapper = w, c->hPP = h;
    return 0;
  }
  // Every other case goes to the per-line converter, with the third table passed through
  // unchanged.
  MdConvert *l = s_Line(c);
  if (!l) return MDUTILS_ERR_UNSUPPORTED;
  return MdSetPallette(l, palette, third);
}

MRESULT MCC_SetFillMode(MCCContext *c, MLong mode) {
  MdConvert *l = s_Line(c);
  if (!l) return MDUTILS_ERR_UNSUPPORTED;
  return MdSetFillMode(l, mode);
}

}  // extern "C"
