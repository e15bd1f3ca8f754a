// Summed-area tables and the zero-padded box smoothing of 8-bit blocks.
#include "afm_base.h"

extern "C" {

SP_EXPORT void afmIntegral(const MByte *src, MLong sp, MLong fmt, MWord *sum, MDWord *sqsum, MLong stride, MLong w,
                           MLong h) {
  // Code 16 reads bytes as unsigned and code 272 as signed; any other code returns without
  // writing.
  if (fmt != 16 && fmt != 272) return;
  // stride must leave room for the extra zero column, i.e. at least w+1 entries per row.
  if (w < 0 || h < 0 || stride < w + 1) return;
  for (MLong x = 0; x <= w; ++x) {
    sum[x] = 0;
    if (sqsum) sqsum[x] = 0;
  }
  // Row 0 and column 0 stay zero, so entry (y,x) is the sum of all pixels above row y and left of
  // column x.
  for (MLong y = 1; y <= h; ++y) {
    const MByte *s = src + (ptrdiff_t)(y - 1) * sp;
    MWord *row = sum + (ptrdiff_t)y * stride, *prev = row - stride;
    MDWord *qrow = sqsum ? sqsum + (ptrdiff_t)y * stride : nullptr;
    row[0] = 0;
    if (qrow) qrow[0] = 0;
    MLong acc = 0;
    MDWord qacc = 0;
    for (MLong x = 1; x <= w; ++x) {
      const MLong v = fmt == 16 ? (MLong)s[x - 1] : (MLong)(int8_t)s[x - 1];
      acc += v;
      // Running row sum plus the entry above; values are stored as MWord and wrap within that
      // type.
      row[x] = (MWord)(prev[x] + (MWord)acc);
      if (qrow) {
        qacc += (MDWord)(v * v);
        // qrow[x - stride] is the same column one row up.
        qrow[x] = qrow[x - stride] + qacc;
      }
    }
  }
}

SP_EXPORT MLong afmSmoothBlock(MHandle hMem, const MByte *src, MLong sp, MLong sfmt, MByte *dst, MLong dp, MLong dfmt,
                               MLong w, MLong h, MLong n) {
  // n outside 1..min(w,h) returns OK without touching dst.
  if (n <= 0 || n > w || n > h) return AFM_OK;
  const MLong bps = (sfmt >> 4) & 15 ? (sfmt >> 4) & 15 : 1;
  // The source is padded by n/2 zeros on the top and left and by the remainder on the bottom and
  // right, so each output pixel's n by n box stays inside the pad.
  const MLong pw = w + n, ph = h + n;
  const MLong ppitch = ((pw + 3) & ~3) * bps;
  MByte *pad = (MByte *)MMemAlloc(hMem, ppitch * ph);
  if (!pad) return AFM_ERR_NO_MEMORY;
  // At least w+n+1 entries per row, as afmIntegral needs; e.g. w+n=10 gives 12.
  const MLong stride = (w + n + 4) & ~3;
  MWord *table = (MWord *)MMemAlloc(hMem, stride * (ph + 1) * (MLong)sizeof(MWord));
  if (!table) {
    MMemFree(hMem, pad);
    return AFM_ERR_NO_MEMORY;
  }
  MMemSet(pad, 0, ppitch * ph);
  afmJImgMemCpy(pad + (ptrdiff_t)(n / 2) * ppitch + (n / 2) * bps, ppitch, src, sp, w * bps, h);
  afmIntegral(pad, ppitch, sfmt, table, nullptr, stride, pw, ph);
  // Only dfmt 16 writes output; any other value frees the buffers and returns OK with dst
  // unchanged.
  if (dfmt == 16) {
    const MLong s = 8 * bps - ((sfmt >> 12) & 15) - 8;
    int k = -1;
    // k is log2(n) when n is a power of two, so the divide becomes a shift. Example: n=4, s=0
    // gives sum>>4, while n=3 gives (sum+4)/9.
    for (int b = 0; b < 16; ++b)
      if (n == (1 << b)) k = b;
    const MLong d = (n * n) << s;
    for (MLong y = 0; y < h; ++y) {
      const MWord *t0 = table + (ptrdiff_t)y * stride, *t1 = table + (ptrdiff_t)(y + n) * stride;
      MByte *o = dst + (ptrdiff_t)y * dp;
      for (MLong x = 0; x < w; ++x) {
        // The box difference is taken modulo 2^16, which is exact while one box sum stays below
        // 65536, e.g. 16*16*255=65280.
        const MDWord sum = (MDWord)(t1[x + n] - t0[x + n] - t1[x] + t0[x]) & 0xFFFF;
        o[x] = (MByte)(k >= 0 ? sum >> (s + 2 * k) : (sum + d / 2) / d);
      }
    }
  }
  MMemFree(hMem, table);
  MMemFree(hMem, pad);
  return AFM_OK;
}

}  // extern "C"
