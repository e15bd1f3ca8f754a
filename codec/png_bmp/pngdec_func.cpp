// PNG row reader (inflate one filtered row, unfilter, Adam7 expansion, 16-to-8 reduction).
#include <string.h>

#include "pngdec_int.h"

namespace {

const uint8_t kColStart[7] = {0, 4, 0, 2, 0, 1, 0};
const uint8_t kColStep[7] = {8, 8, 4, 4, 2, 2, 1};
const uint8_t kPassMask[7] = {0x80, 0x08, 0x88, 0x22, 0xAA, 0x55, 0xFF};

// Row flag: the CRC of the current image data chunk has been read and compared.
constexpr uint32_t kCrcDone = 128;

uint32_t row_bytes(uint32_t pixels, uint32_t depth) {
  return depth >= 8 ? pixels * (depth >> 3) : static_cast<uint32_t>((uint64_t(pixels) * depth + 7) >> 3);
}

void pass_geometry(AmPngContext *ctx) {
  uint32_t step = kColStep[ctx->pass], start = kColStart[ctx->pass];
  ctx->iwidth = (ctx->width - 1 + step - start) / step;
  ctx->irowbytes = row_bytes(ctx->iwidth, ctx->pixel_depth) + 1;
}

// Whether row `row` of the current pass holds no pixels of the pass.
bool row_not_in_pass(const AmPngContext *ctx, uint32_t row) {
  uint32_t w = ctx->width;
  switch (ctx->pass) {
    case 0: return (row & 7) != 0;
    case 1: return (row & 7) != 0 || w < 5;
    case 2: return (row & 7) != 4;
    case 3: return (row & 3) != 0 || w < 3;
    case 4: return (row & 3) != 2;
    case 5: return (row & 1) != 0 || w < 2;
    default: return (row & 1) == 0;
  }
}

// Supplies the inflater with the next piece of image data, moving across chunk boundaries and
// checking each chunk's CRC when its data has been read. 0 ok; 1 failure with an error code;
// 4 short read.
int feed_input(AmPngContext *ctx) {
  while (ctx->idat_left == 0) {
    if (!(ctx->row_flags & kCrcDone)) {
      if (Am_Png_Check_Crc(ctx)) {
        ctx->last_error = AM_PNG_E_CRC;
        return 1;
      }
      ctx->row_flags |= kCrcDone;
    }
    uint32_t length;
    if (Am_Png_Read_Chunk_Header(ctx, &length) != 0) return 4;
    if (memcmp(ctx->chunk_type, "IDAT", 4) != 0) {
      ctx->last_error = AM_PNG_E_NOT_IDAT;
      return 1;
    }
    ctx->idat_left = length;
    ctx->row_flags &= ~kCrcDone;
  }
  uint32_t n = ctx->idat_left < ctx->inbuf_size ? ctx->idat_left : ctx->inbuf_size;
  if (Am_Png_Read_Data(ctx, ctx->inbuf, n) != 0) return 4;
  ctx->idat_left -= n;
  if (ctx->idat_left == 0) {
    if (Am_Png_Check_Crc(ctx)) {
      ctx->last_error = AM_PNG_E_CRC;
      return 1;
    }
    ctx->row_flags |= kCrcDone;
  }
  ctx->inflate->next_in = ctx->inbuf;
  ctx->inflate->avail_in = n;
  return 0;
}

void strip16(AmPngContext *ctx) {
  AmPngRowInfo *ri = ctx->row_info;
  uint8_t *p = ctx->row_buf + 1;
  if (ctx->trans_mask) {
    uint8_t *m = ctx->trans_mask;
    if (ri->channels == 1) {
      const uint8_t t0 = static_cast<uint8_t>(ctx->trans_grey16 >> 8), t1 = static_cast<uint8_t>(ctx->trans_grey16);
      for (uint32_t x = 0; x < ri->width; ++x) m[x] = p[2 * x] == t0 && p[2 * x + 1] == t1;
    } else {
      const uint16_t t[3] = {ctx->trans_red, ctx->trans_green, ctx->trans_blue};
      for (uint32_t x = 0; x < ri->width; ++x) {
        const uint8_t *q = p + 6 * x;
        m[x] = (q[0] << 8 | q[1]) == t[0] && (q[2] << 8 | q[3]) == t[1] && (q[4] << 8 | q[5]) == t[2];
      }
    }
  }
  uint32_t samples = ri->width * ri->channels;
  for (uint32_t i = 0; i < samples; ++i) p[i] = p[2 * i];
  ri->bit_depth = 8;
  ri->pixel_depth = static_cast<uint8_t>(ri->channels * 8);
  ri->rowbytes = samples;
}

}  // namespace

int Am_Png_Row_Decode(AmPngContext *ctx) {
  if (!ctx || !ctx->inflate) return -2;
  return Am_Png_Inflate(ctx->inflate);
}

int Am_Png_start_Row(AmPngContext *ctx) {
  ctx->inflate->avail_in = 0;
  ctx->num_rows = ctx->height;
  if (!ctx->interlace) {
    ctx->iwidth = ctx->width;
    ctx->irowbytes = ctx->rowbytes + 1;
  } else {
    pass_geometry(ctx);
  }
  memset(ctx->prev_row, 0, ctx->rowbytes + 1);
  ctx->row_flags |= AM_PNG_ROW_PREPARED;
  return 0;
}

int Am_Png_Last_Row(AmPngContext *ctx) {
  if (ctx->interlace) {
    ctx->row_number = 0;
    memset(ctx->prev_row, 0, ctx->rowbytes + 1);
    ctx->pass++;
    if (ctx->pass <= 6) {
      pass_geometry(ctx);
      return 0;
    }
  }
  if (!(ctx->row_flags & AM_PNG_ROW_FINISHED)) {
    // Drain: let the inflater reach the end of the stream. Output beyond the image is accepted.
    uint8_t scratch;
    AmPngInflateState *s = ctx->inflate;
    s->next_out = &scratch;
    s->avail_out = 1;
    for (;;) {
      if (s->avail_in == 0) {
        int f = feed_input(ctx);
        if (f) return f == 4 ? 4 : 1;
      }
      int r = Am_Png_Row_Decode(ctx);
      if (r == 1) break;
      if (r != 0) {
        ctx->last_error = AM_PNG_E_ZLIB_DATA;
        return 1;
      }
      if (s->avail_out == 0) break;
    }
  }
  ctx->row_flags |= AM_PNG_ROW_FINISHED;
  ctx->chunk_flags |= AM_PNG_AFTER_IDAT;
  Am_BitDecodeInit(ctx->inflate);
  return 0;
}

namespace {

inline uint8_t paeth(int a, int b, int c) {
  const int p = b - c, q = a - c;
  const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
  return static_cast<uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// The filters that read the bytes to the left, for pixels of kBpp bytes: the left and upper-left
// bytes of each channel stay in registers from pixel to pixel instead of being read back from
// the row just written.
template <uint32_t kBpp>
void unfilter_left(uint8_t *row, const uint8_t *up, uint32_t n, uint32_t filter) {
  uint8_t left[kBpp], ul[kBpp];
  for (uint32_t c = 0; c < kBpp; ++c) {  // the first pixel: nothing to its left
    const uint8_t u = up[c];
    row[c] = static_cast<uint8_t>(row[c] + (filter == 1 ? 0 : filter == 3 ? u >> 1 : u));
    left[c] = row[c];
    ul[c] = u;
  }
  uint32_t i = kBpp;
  if (filter == 1) {
    for (; i + kBpp <= n; i += kBpp)
      for (uint32_t c = 0; c < kBpp; ++c) row[i + c] = left[c] = static_cast<uint8_t>(row[i + c] + left[c]);
  } else if (filter == 3) {
    for (; i + kBpp <= n; i += kBpp)
      for (uint32_t c = 0; c < kBpp; ++c)
        row[i + c] = left[c] = static_cast<uint8_t>(row[i + c] + ((left[c] + up[i + c]) >> 1));
  } else {
    for (; i + kBpp <= n; i += kBpp)
      for (uint32_t c = 0; c < kBpp; ++c) {
        const uint8_t u = up[i + c];
        row[i + c] = left[c] = static_cast<uint8_t>(row[i + c] + paeth(left[c], u, ul[c]));
        ul[c] = u;
      }
  }
  for (uint32_t c = 0; i < n; ++i, ++c) {  // a row that ends inside a pixel
    const uint8_t u = up[i];
    const uint8_t pred = filter == 1 ? left[c] : filter == 3 ? static_cast<uint8_t>((left[c] + u) >> 1)
                                                             : paeth(left[c], u, ul[c]);
    row[i] = static_cast<uint8_t>(row[i] + pred);
  }
}

}  // namespace

void Am_Png_Filter_Row(AmPngContext *ctx, uint8_t *row, uint32_t n, uint32_t filter) {
  const uint8_t *up = ctx->prev_row;
  uint32_t bpp = (ctx->row_info->pixel_depth + 7) >> 3;
  if (bpp == 0) bpp = 1;
  if (filter == 2) {
    for (uint32_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + up[i]);
    return;
  }
  if (filter < 1 || filter > 4) {
    if (n) row[0] = 0;
    return;
  }
  if (bpp >= n) {  // a single pixel: every byte of it has nothing to its left
    for (uint32_t i = 0; i < n; ++i)
      row[i] = static_cast<uint8_t>(row[i] + (filter == 1 ? 0 : filter == 3 ? up[i] >> 1 : up[i]));
    return;
  }
  switch (bpp) {
    case 1: unfilter_left<1>(row, up, n, filter); break;
    case 2: unfilter_left<2>(row, up, n, filter); break;
    case 3: unfilter_left<3>(row, up, n, filter); break;
    case 4: unfilter_left<4>(row, up, n, filter); break;
    case 6: unfilter_left<6>(row, up, n, filter); break;
    default: unfilter_left<8>(row, up, n, filter); break;
  }
}

void Am_Png_Read_Interlace(AmPngContext *ctx) {
  AmPngRowInfo *ri = ctx->row_info;
  uint32_t step = kColStep[ctx->pass];
  uint8_t *row = ctx->row_buf + 1;
  uint32_t w = ri->width;
  uint32_t d = ri->pixel_depth;
  if (d < 8) {
    uint32_t mask = (1u << d) - 1;
    for (uint32_t k = w; k-- > 0;) {
      uint32_t sbit = k * d;
      uint32_t v = (row[sbit >> 3] >> (8 - d - (sbit & 7))) & mask;
      for (uint32_t j = 0; j < step; ++j) {
        uint32_t dbit = (k * step + j) * d;
        uint32_t shift = 8 - d - (dbit & 7);
        uint8_t &b = row[dbit >> 3];
        b = static_cast<uint8_t>((b & ~(mask << shift)) | (v << shift));
      }
    }
  } else {
    uint32_t bpp = d >> 3;
    for (uint32_t k = w; k-- > 0;) {
      const uint8_t *src = row + k * bpp;
      uint8_t px[8];
      memcpy(px, src, bpp);
      uint8_t *dst = row + k * step * bpp;
      for (uint32_t j = 0; j < step; ++j) memcpy(dst + j * bpp, px, bpp);
    }
  }
  if (ctx->trans_mask) {
    uint8_t *m = ctx->trans_mask;
    for (uint32_t k = w; k-- > 0;)
      for (uint32_t j = step; j-- > 0;) m[k * step + j] = m[k];
  }
  ri->width = w * step;
  ri->rowbytes = row_bytes(ri->width, d);
}

int Am_Png_Read_Row(AmPngContext *ctx, uint8_t *out, uint32_t mode) {
  if (!(ctx->row_flags & AM_PNG_ROW_PREPARED)) Am_Png_start_Row(ctx);
  if (ctx->chunk_flags & AM_PNG_AFTER_IDAT) {
    // Every row of the image has been read already.
    ctx->last_error = AM_PNG_E_ZLIB_END;
    return 1;
  }
  if (ctx->interlace && row_not_in_pass(ctx, ctx->row_number)) {
    if (++ctx->row_number >= ctx->num_rows) {
      if (Am_Png_Last_Row(ctx) != 0) return 1;
    }
    return 0;
  }
  if (!(ctx->chunk_flags & AM_PNG_HAVE_IDAT)) {
    ctx->last_error = 0;
    return 1;
  }
  AmPngInflateState *s = ctx->inflate;
  s->next_out = ctx->row_buf;
  s->avail_out = ctx->irowbytes;
  for (;;) {
    if (s->avail_in == 0) {
      if (feed_input(ctx) != 0) return 1;
    }
    int r = Am_Png_Row_Decode(ctx);
    if (r == 1) {
      if (s->avail_out || s->avail_in || ctx->idat_left) {
        ctx->last_error = AM_PNG_E_ZLIB_END;
        return 1;
      }
      ctx->row_flags |= AM_PNG_ROW_FINISHED;
      break;
    }
    if (r != 0) {
      ctx->last_error = AM_PNG_E_ZLIB_DATA;
      return 1;
    }
    if (s->avail_out == 0) break;
  }

  AmPngRowInfo *ri = ctx->row_info;
  ri->width = ctx->iwidth;
  ri->color_type = ctx->color_type;
  ri->channels = ctx->channels;
  ri->bit_depth = ctx->bit_depth;
  ri->pixel_depth = ctx->pixel_depth;
  ri->rowbytes = ctx->irowbytes - 1;
  if (ctx->row_buf[0] != 0) ctx->unfilter(ctx, ctx->row_buf + 1, ri->rowbytes, ctx->row_buf[0]);
  memcpy(ctx->prev_row, ctx->row_buf + 1, ri->rowbytes);

  if (mode == 0 && out) {
    if (ctx->transform_flags & AM_PNG_TF_STRIP16) strip16(ctx);
    if (!ctx->interlace) {
      ctx->combine(ctx, out, 0xFF);
    } else if (!(ctx->combine == Am_Png_Combine_Row_Interlace &&
                 Am_Png_Combine_Pass(ctx, out, kColStart[ctx->pass], kColStep[ctx->pass]))) {
      if (ctx->pass < 6) ctx->interlace_expand(ctx);
      ctx->combine(ctx, out, kPassMask[ctx->pass]);
    }
  }

  if (++ctx->row_number >= ctx->num_rows) {
    // The row itself is good; a failure to close the image data is kept as the last error,
    // except a CRC mismatch, which means the rows just delivered may be corrupt.
    if (Am_Png_Last_Row(ctx) != 0 && ctx->last_error == AM_PNG_E_CRC) return 1;
  }
  return 0;
}
