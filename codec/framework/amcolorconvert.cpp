// Colour-convert context: rows between two legacy formats, through the per-line converters for
// pairs of packed RGB, palette and grey formats and through the pixel post-processor for every
// other pair (every YUV format among them).
#include <cstring>

#include "mcodec_internal.h"
#include "mpbase.h"

struct MCCContext {
  MPPHandle hPP;
  MdConvert *line;
  MLong mode;  // 1 per-line converter, 0 post-processor
  MdPPWrapper *wrapper;
};

namespace {

bool s_InSet(MDWord id) { return (id >= 1 && id <= 6) || id == 17 || id == 18 || (id >= 22 && id <= 37); }

}  // namespace

extern "C" {

MLong MUtilsGetColorSpacePanes(MDWord id) {
  if (id == 15 || id == 19 || id == 20 || id == 21) return 3;
  if ((id >= 1 && id <= 6) || id == 17 || id == 18 || (id >= 22 && id <= 37)) return 1;
  return 0;
}

MCCContext *MCC_Init(MHandle mgr, MLong alpha, const MRECT *dstSize, MDWord d, const MRECT *srcSize, MDWord s,
                     MBool alphaCheck) {
  MCCContext *c = static_cast<MCCContext *>(MMemAlloc(nullptr, sizeof(MCCContext)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof(*c));
  c->mode = ((d != s && s_InSet(d) && s_InSet(s)) || (d == s && d == 29)) && s != 17 ? 1 : 0;
  if (c->mode == 1 && alphaCheck && (d == 36 || d == 37) && !(MdUtilsOldColorID2New(s) & 0x40000000u))
    c->mode = 0;
  if (c->mode == 1) {
    if (MdInitConvert((s << 16) | d, &c->line) != 0 || !c->line) {
      MMemFree(nullptr, c);
      return nullptr;
    }
    return c;
  }
  MPPImageDesc dd = {MdUtilsOldColorID2New(d), dstSize ? dstSize->right : 0, dstSize ? dstSize->bottom : 0, nullptr};
  MPPImageDesc sd = {MdUtilsOldColorID2New(s), srcSize ? srcSize->right : 0, srcSize ? srcSize->bottom : 0, nullptr};
  MPPParams prm;
  std::memset(&prm, 0, sizeof(prm));
  prm.lWord[MPP_PARAM_BLOCK] = 256;
  prm.lWord[MPP_PARAM_ALPHA] = alpha;
  if (MdPPWrapperCreateEx(mgr, &c->wrapper, &dd, &sd, &prm, &c->hPP) != 0) {
    MdPPWrapperDestroy(c->wrapper);
    MMemFree(nullptr, c);
    return nullptr;
  }
  return c;
}

MRESULT MCC_Process(MCCContext *c, MByte *dst[3], const MRECT *rect, MLong dstPitch[3], MByte *src[3],
                    MLong srcPitch[3]) {
  if (!c || !dst || !rect || !dstPitch || !src || !srcPitch) return MDUTILS_ERR_INVALID_PARAM;
  if (c->mode == 0) return MPProcess(c->hPP, dst, rect, dstPitch, src, srcPitch);
  const MByte *s = src[0];
  MByte *d = dst[0];
  for (MLong y = rect->top; y < rect->bottom; ++y) {
    MdConvertLine(s, d, rect->right - rect->left, c->line);
    s += srcPitch[0];
    d += dstPitch[0];
  }
  return 0;
}

MBool MCC_IsLineMode(const MCCContext *c) { return c && c->mode == 1; }
MdConvert *MCC_LineConverter(MCCContext *c) { return c && c->mode == 1 ? c->line : nullptr; }

void MCC_Release(MCCContext *c) {
  if (!c) return;
  if (c->mode == 0) MdPPWrapperDestroy(c->wrapper);
  else MdUninitConvert(c->line);
  MMemFree(nullptr, c);
}

}  // extern "C"
