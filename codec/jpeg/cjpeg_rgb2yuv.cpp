// RGB to YCbCr row kernels of the encoder's RGB input and the chroma subsampling of converted
// rows: the portable versions.
#include "cjpeg_int.h"

namespace {
#include "cjpeg_rgb_rows.h"
}  // namespace

void JpgEncRGBRowPacked(const MByte *rgb, MByte *y, MByte *cb, MByte *cr, MLong n) { s_RgbRowPacked(rgb, y, cb, cr, n); }
void JpgEncRGBRowPlanar(const MByte *r, const MByte *g, const MByte *b, MByte *y, MByte *cb, MByte *cr, MLong n) {
  s_RgbRowPlanar(r, g, b, y, cb, cr, n);
}
void JpgEncSub2x2(const MByte *a, const MByte *b, MByte *out, MLong n) { s_Sub2x2(a, b, out, n); }
void JpgEncSub2x1(const MByte *a, MByte *out, MLong n) { s_Sub2x1(a, out, n); }
void JpgEncSub1x2(const MByte *a, const MByte *b, MByte *out, MLong n) { s_Sub1x2(a, b, out, n); }
