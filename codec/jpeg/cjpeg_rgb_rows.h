// Body of the encoder's RGB row kernels, included by the portable kernels (cjpeg_rgb2yuv.cpp)
// and by their AVX2 twins (cjpeg_avx2.cpp) inside their own namespaces: plain loops over a row
// that the compiler turns into vector code for each target.
//
// Per pixel, in 16.16 fixed point (the columns of the conversion's product table summed):
//   Y  = (19595 R + 38470 G + 7471 B + 32768) >> 16
//   Cb = (-11059 R - 21709 G + 32768 B + 128 x 65536 + 32767) >> 16
//   Cr = (32768 R - 27439 G - 5329 B + 128 x 65536 + 32767) >> 16
// Each lies in 0..255 for any 8-bit input, so keeping the low 8 bits changes nothing.

template <int kStep>
static inline void s_RgbRowT(const MByte *r, const MByte *g, const MByte *b, MByte *y, MByte *cb, MByte *cr, MLong n) {
  for (MLong x = 0; x < n; ++x) {
    const int32_t R = r[kStep * x], G = g[kStep * x], B = b[kStep * x];
    y[x] = static_cast<MByte>((19595 * R + 38470 * G + 7471 * B + 32768) >> 16);
    cb[x] = static_cast<MByte>((-11059 * R - 21709 * G + 32768 * B + (128 * 65536 + 32767)) >> 16);
    cr[x] = static_cast<MByte>((32768 * R - 27439 * G - 5329 * B + (128 * 65536 + 32767)) >> 16);
  }
}

// n pixels of packed R, G, B bytes.
static void s_RgbRowPacked(const MByte *rgb, MByte *y, MByte *cb, MByte *cr, MLong n) {
  s_RgbRowT<3>(rgb, rgb + 1, rgb + 2, y, cb, cr, n);
}

// n pixels of three planes.
static void s_RgbRowPlanar(const MByte *r, const MByte *g, const MByte *b, MByte *y, MByte *cb, MByte *cr, MLong n) {
  s_RgbRowT<1>(r, g, b, y, cb, cr, n);
}

// Chroma of 2 x 2 groups: (sum + 2) >> 2 over rows a and b, n outputs (a and b hold 2n values).
static void s_Sub2x2(const MByte *a, const MByte *b, MByte *out, MLong n) {
  for (MLong x = 0; x < n; ++x)
    out[x] = static_cast<MByte>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
}

// Chroma of horizontal pairs: (a + b + 1) >> 1, n outputs.
static void s_Sub2x1(const MByte *a, MByte *out, MLong n) {
  for (MLong x = 0; x < n; ++x) out[x] = static_cast<MByte>((a[2 * x] + a[2 * x + 1] + 1) >> 1);
}

// Chroma of vertical pairs: (a + b + 1) >> 1, n outputs.
static void s_Sub1x2(const MByte *a, const MByte *b, MByte *out, MLong n) {
  for (MLong x = 0; x < n; ++x) out[x] = static_cast<MByte>((a[x] + b[x] + 1) >> 1);
}
