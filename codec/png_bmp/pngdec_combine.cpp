// PNG row combiners: one decoded source row to one output row in the output colour, with
// transparency and background applied, optionally through the column map and the Adam7 mask.
#include <string.h>

#include "pngdec_int.h"

namespace {

enum Kind { K_INDEX, K_Y1, K_Y8, K_YA, K_RGB, K_RGBA };

inline uint8_t div255(uint32_t x) { return static_cast<uint8_t>((x * 32897u) >> 23); }
inline uint8_t blend(uint32_t c, uint32_t a, uint32_t b) { return div255(c * a + b * (255 - a)); }
inline uint16_t pack(int code, uint32_t r, uint32_t g, uint32_t b) {
  if (code == 4) return static_cast<uint16_t>(((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3));
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}
inline void put16(uint8_t *o, uint16_t v) {
  o[0] = static_cast<uint8_t>(v);
  o[1] = static_cast<uint8_t>(v >> 8);
}

// Everything a combiner needs, worked out once per row.
struct RowSetup {
  Kind kind;
  int code;
  uint32_t depth;    // source pixel depth after reduction
  uint32_t out_bpp;  // output bytes per pixel (0 for sub-byte code-0 output)
  bool T;            // transparent colour replaced by the background
  bool K;            // alpha ignored
  bool trns;         // a transparency chunk was accepted
  const uint8_t *tmask;  // 16-bit images: exact matches of the transparent colour, per column
  uint8_t tR, tG, tB, tY;
  uint8_t bgR, bgG, bgB, bgY, bgA;
};

RowSetup setup(const AmPngContext *ctx) {
  RowSetup s{};
  const AmPngRowInfo *ri = ctx->row_info;
  s.depth = ri->pixel_depth;
  s.code = ctx->out_color;
  switch (ctx->color_type) {
    case 3: s.kind = K_INDEX; break;
    case 0: s.kind = ri->bit_depth == 1 ? K_Y1 : ri->bit_depth < 8 ? K_INDEX : K_Y8; break;
    case 4: s.kind = K_YA; break;
    case 2: s.kind = K_RGB; break;
    default: s.kind = K_RGBA; break;
  }
  static const uint8_t kBpp[6] = {0, 3, 3, 4, 2, 2};
  s.out_bpp = s.code == 0 ? (s.depth >= 8 ? s.depth / 8 : 0) : kBpp[s.code];
  s.trns = (ctx->valid & AM_PNG_VALID_tRNS) != 0;
  s.K = ctx->keep_trans != 0;
  s.T = s.trns && !s.K;
  // 16-bit samples were reduced to their high byte; the colours they are compared with and
  // composed over are reduced the same way.
  bool wide = ctx->bit_depth == 16;
  auto r8 = [wide](uint16_t v) { return static_cast<uint8_t>(wide ? v >> 8 : v); };
  s.tR = r8(ctx->trans_red);
  s.tG = r8(ctx->trans_green);
  s.tB = r8(ctx->trans_blue);
  s.tY = static_cast<uint8_t>(ctx->trans_grey);
  s.bgR = r8(ctx->background.red);
  s.bgG = r8(ctx->background.green);
  s.bgB = r8(ctx->background.blue);
  s.bgY = r8(ctx->background.grey);
  s.bgA = ctx->background.alpha;
  s.tmask = s.trns ? ctx->trans_mask : nullptr;
  return s;
}

inline uint32_t sub_pixel(const uint8_t *row, uint32_t x, uint32_t d) {
  uint32_t bit = x * d;
  return (row[bit >> 3] >> (8 - d - (bit & 7))) & ((1u << d) - 1);
}

// Writes output pixel `o` from source column `x`.
inline void write_pixel(const AmPngContext *ctx, const RowSetup &s, const uint8_t *row, uint32_t x,
                        uint8_t *out, uint32_t o) {
  if (s.code == 0) {
    if (s.depth < 8) {
      uint32_t v = sub_pixel(row, x, s.depth);
      uint32_t bit = o * s.depth, shift = 8 - s.depth - (bit & 7), m = (1u << s.depth) - 1;
      uint8_t &b = out[bit >> 3];
      b = static_cast<uint8_t>((b & ~(m << shift)) | (v << shift));
    } else {
      memcpy(out + o * s.out_bpp, row + x * s.out_bpp, s.out_bpp);
    }
    return;
  }
  uint8_t *p = out + o * s.out_bpp;
  uint32_t r, g, b, a = 255;
  switch (s.kind) {
    case K_INDEX: {
      uint32_t v = s.depth < 8 ? sub_pixel(row, x, s.depth) : row[x];
      if (s.code >= 4) {
        put16(p, ctx->pal16[v]);
        return;
      }
      const uint8_t *e = s.code == 3 ? ctx->palette[v] : ctx->work_palette[v];
      b = e[0];
      g = e[1];
      r = e[2];
      a = e[3];
      break;
    }
    case K_Y1: {
      uint32_t v = sub_pixel(row, x, 1);
      bool t = s.trns && v == s.tY;
      if (s.code == 3) {  // no transparency test: every pixel takes the background's alpha
        r = g = b = v ? 255 : 0;
        a = s.bgA;
      } else if (s.T && t) {
        r = g = b = s.bgY;
      } else {
        r = g = b = v ? 255 : 0;
      }
      break;
    }
    case K_Y8: {
      uint32_t v = row[x];
      if (s.code >= 4) {
        put16(p, ctx->pal16[v]);
        return;
      }
      if (s.code == 3) {
        r = g = b = v;
        a = s.bgA;
      } else {
        bool t = s.tmask ? s.tmask[x] != 0 : s.trns && v == s.tY;
        r = g = b = (s.T && t) ? s.bgY : v;
      }
      break;
    }
    case K_YA: {
      uint32_t v = row[2 * x], al = row[2 * x + 1];
      if (s.code == 3) {
        r = g = b = v;
        a = al;
      } else {
        r = g = b = s.K ? v : blend(v, al, s.bgY);
      }
      break;
    }
    case K_RGB: {
      const uint8_t *q = row + 3 * x;
      r = q[0];
      g = q[1];
      b = q[2];
      if (s.code == 3) {
        a = s.bgA;
      } else if (s.T && (s.tmask ? s.tmask[x] != 0 : s.trns && r == s.tR && g == s.tG && b == s.tB)) {
        r = s.bgR;
        g = s.bgG;
        b = s.bgB;
      }
      break;
    }
    default: {
      const uint8_t *q = row + 4 * x;
      r = q[0];
      g = q[1];
      b = q[2];
      a = q[3];
      if (s.code != 3 && !s.K) {
        r = blend(r, a, s.bgR);
        g = blend(g, a, s.bgG);
        b = blend(b, a, s.bgB);
      }
      break;
    }
  }
  switch (s.code) {
    case 1: p[0] = static_cast<uint8_t>(r); p[1] = static_cast<uint8_t>(g); p[2] = static_cast<uint8_t>(b); break;
    case 2: p[0] = static_cast<uint8_t>(b); p[1] = static_cast<uint8_t>(g); p[2] = static_cast<uint8_t>(r); break;
    case 3:
      p[0] = static_cast<uint8_t>(b); p[1] = static_cast<uint8_t>(g); p[2] = static_cast<uint8_t>(r);
      p[3] = static_cast<uint8_t>(a);
      break;
    default: put16(p, pack(s.code, r, g, b)); break;
  }
}

// Whole-row fast paths for the common unscaled, non-interlaced cases. Returns false when the
// row needs the general per-pixel path.
bool fast_row(const AmPngContext *ctx, const RowSetup &s, const uint8_t *row, uint8_t *out, uint32_t n) {
  if (s.code == 0) {
    memcpy(out, row, (uint64_t(n) * s.depth + 7) >> 3);
    return true;
  }
  if (s.kind == K_RGB && s.code == 3) {
    for (uint32_t i = 0; i < n; ++i, row += 3, out += 4) {
      out[0] = row[2]; out[1] = row[1]; out[2] = row[0]; out[3] = s.bgA;
    }
    return true;
  }
  if (s.kind == K_RGB && !s.trns) {
    if (s.code == 1) {
      memcpy(out, row, size_t(n) * 3);
      return true;
    }
    if (s.code == 2) {
      for (uint32_t i = 0; i < n; ++i, row += 3, out += 3) {
        out[0] = row[2]; out[1] = row[1]; out[2] = row[0];
      }
      return true;
    }
  }
  if (s.kind == K_RGBA && s.code == 3) {
    for (uint32_t i = 0; i < n; ++i, row += 4, out += 4) {
      out[0] = row[2]; out[1] = row[1]; out[2] = row[0]; out[3] = row[3];
    }
    return true;
  }
  if (s.kind == K_RGBA && s.K && (s.code == 1 || s.code == 2)) {
    for (uint32_t i = 0; i < n; ++i, row += 4, out += 3) {
      out[0] = row[s.code == 1 ? 0 : 2]; out[1] = row[1]; out[2] = row[s.code == 1 ? 2 : 0];
    }
    return true;
  }
  return false;
}

template <bool kScaled, bool kInterlaced>
void combine(AmPngContext *ctx, uint8_t *out, uint32_t mask) {
  const RowSetup s = setup(ctx);
  const uint8_t *row = ctx->row_buf + 1;
  const uint32_t n = ctx->out_width;
  if (!kScaled && !kInterlaced && fast_row(ctx, s, row, out, n)) return;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t x = kScaled ? ctx->col_map[i] : i;
    if (kInterlaced && !(mask & (0x80u >> (x & 7)))) continue;
    write_pixel(ctx, s, row, x, out, i);
  }
}

}  // namespace

void Am_Png_Combine_Row(AmPngContext *ctx, uint8_t *out, uint32_t mask) { combine<false, false>(ctx, out, mask); }
void Am_Png_Combine_Row_Interlace(AmPngContext *ctx, uint8_t *out, uint32_t mask) {
  combine<false, true>(ctx, out, mask);
}
void Am_Png_Combine_Row_Double(AmPngContext *ctx, uint8_t *out, uint32_t mask) { combine<true, false>(ctx, out, mask); }
void Am_Png_Combine_Row_Double_Interlace(AmPngContext *ctx, uint8_t *out, uint32_t mask) {
  combine<true, true>(ctx, out, mask);
}

uint32_t Amc_ColorsUsed(const AmcPngHandle *h) {
  uint32_t bpp = h->info.bitCount;
  return bpp <= 8 ? (1u << bpp) : bpp == 16 ? 256 : 0;
}

int Amc_SetOutPutColor(AmcPngHandle *h, uint32_t code) {
  AmPngContext *ctx = h->ctx;
  // The low byte is the code; a code above 5 behaves as code 0 (the rows as they are).
  code &= 0xFF;
  if (code > 5) code = 0;
  ctx->out_color = static_cast<uint8_t>(code);
  memcpy(ctx->work_palette, ctx->palette, sizeof ctx->palette);
  bool T = (ctx->valid & AM_PNG_VALID_tRNS) && !ctx->keep_trans;
  bool wide = ctx->bit_depth == 16;
  auto r8 = [wide](uint16_t v) { return static_cast<uint32_t>(wide ? v >> 8 : v & 0xFF); };
  uint32_t colors = Amc_ColorsUsed(h);
  if (T && ctx->color_type == 3) {
    for (uint32_t i = 0; i < ctx->num_trans && i < 256; ++i) {
      uint8_t *e = ctx->work_palette[i];
      e[0] = blend(e[0], e[3], r8(ctx->background.blue));
      e[1] = blend(e[1], e[3], r8(ctx->background.green));
      e[2] = blend(e[2], e[3], r8(ctx->background.red));
    }
  } else if (T && ctx->color_type == 0 && colors <= 256) {
    // Grey images of 2 and 4 bits read their colours from the working palette: the transparent
    // grey shows the background there, as it does for 1- and 8-bit grey.
    for (uint32_t i = 0; i < colors; ++i) {
      uint8_t *e = ctx->work_palette[i];
      if (e[3] == 255) continue;
      uint32_t bg = ctx->background.grey & 0xFF;
      e[0] = blend(e[0], e[3], bg);
      e[1] = blend(e[1], e[3], bg);
      e[2] = blend(e[2], e[3], bg);
    }
  }
  if (code == 4 || code == 5) {
    if ((ctx->color_type == 0 || ctx->color_type == 4) && colors > 1 && colors <= 256) {
      uint32_t step = 255 / (colors - 1);
      for (uint32_t i = 0; i < colors; ++i) ctx->pal16[i] = pack(static_cast<int>(code), i * step, i * step, i * step);
    } else if (ctx->color_type == 3) {
      for (uint32_t i = 0; i < colors && i < 256; ++i) {
        const uint8_t *e = ctx->work_palette[i];
        ctx->pal16[i] = pack(static_cast<int>(code), e[2], e[1], e[0]);
      }
    }
  }
  return 0;
}
