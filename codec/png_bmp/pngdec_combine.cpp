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

// Writes output pixel `o` from source pixel `x` by the rules of pixel kind K and output code C
// (1 to 5; code 0 is handled apart).
template <Kind K, int C>
inline void write_pixel(const AmPngContext *ctx, const RowSetup &s, const uint8_t *row, uint32_t x, uint8_t *out,
                        uint32_t o) {
  constexpr uint32_t kBpp = C == 3 ? 4 : C >= 4 ? 2 : 3;
  uint8_t *p = out + o * kBpp;
  uint32_t r, g, b, a = 255;
  if constexpr (K == K_INDEX) {
    const uint32_t v = s.depth < 8 ? sub_pixel(row, x, s.depth) : row[x];
    if constexpr (C >= 4) {
      put16(p, ctx->pal16[v]);
      return;
    }
    const uint8_t *e = C == 3 ? ctx->palette[v] : ctx->work_palette[v];
    b = e[0];
    g = e[1];
    r = e[2];
    a = e[3];
  } else if constexpr (K == K_Y1) {
    const uint32_t v = sub_pixel(row, x, 1);
    const bool t = s.trns && v == s.tY;
    if constexpr (C == 3) {  // the transparent grey keeps its level with alpha 0
      r = g = b = v ? 255 : 0;
      a = t ? 0 : s.bgA;
    } else if (s.T && t) {
      r = g = b = s.bgY;
    } else {
      r = g = b = v ? 255 : 0;
    }
  } else if constexpr (K == K_Y8) {
    const uint32_t v = row[x];
    if constexpr (C >= 4) {
      put16(p, ctx->pal16[v]);
      return;
    }
    const bool t = s.tmask ? s.tmask[x] != 0 : s.trns && v == s.tY;
    if constexpr (C == 3) {
      r = g = b = v;
      a = t ? 0 : s.bgA;
    } else {
      r = g = b = (s.T && t) ? s.bgY : v;
    }
  } else if constexpr (K == K_YA) {
    const uint32_t v = row[2 * x], al = row[2 * x + 1];
    if constexpr (C == 3) {
      r = g = b = v;
      a = al;
    } else {
      r = g = b = s.K ? v : blend(v, al, s.bgY);
    }
  } else if constexpr (K == K_RGB) {
    const uint8_t *q = row + 3 * x;
    r = q[0];
    g = q[1];
    b = q[2];
    const bool t = s.tmask ? s.tmask[x] != 0 : s.trns && r == s.tR && g == s.tG && b == s.tB;
    if constexpr (C == 3) {
      a = t ? 0 : s.bgA;  // the transparent colour keeps its colour with alpha 0
    } else if (s.T && t) {
      r = s.bgR;
      g = s.bgG;
      b = s.bgB;
    }
  } else {
    const uint8_t *q = row + 4 * x;
    r = q[0];
    g = q[1];
    b = q[2];
    a = q[3];
    if (C != 3 && !s.K) {
      r = blend(r, a, s.bgR);
      g = blend(g, a, s.bgG);
      b = blend(b, a, s.bgB);
    }
  }
  if constexpr (C == 1) {
    p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(b);
  } else if constexpr (C == 2) {
    p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r);
  } else if constexpr (C == 3) {
    p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r);
    p[3] = static_cast<uint8_t>(a);
  } else {
    put16(p, pack(C, r, g, b));
  }
}

// Code 0: the source pixel unchanged; sub-byte pixels go to their own bit positions.
inline void copy_pixel(const RowSetup &s, const uint8_t *row, uint32_t x, uint8_t *out, uint32_t o) {
  if (s.depth < 8) {
    const uint32_t v = sub_pixel(row, x, s.depth);
    const uint32_t bit = o * s.depth, shift = 8 - s.depth - (bit & 7), m = (1u << s.depth) - 1;
    uint8_t &b = out[bit >> 3];
    b = static_cast<uint8_t>((b & ~(m << shift)) | (v << shift));
  } else {
    memcpy(out + o * s.out_bpp, row + x * s.out_bpp, s.out_bpp);
  }
}

// Where the pixels of a row come from and go to: n pixels, source pixel i at column src(i),
// written to output pixel dst(i), only where the pass mask holds the source column.
struct Walk {
  uint32_t n;
  const uint32_t *map;  // source column per output pixel (reduced output), or null
  uint32_t mask;        // Adam7 pass mask over the source column, 0xFF when every column counts
  uint32_t start, step; // a pass row written straight to its columns: output start + step i
  bool pass;            // source pixel i is pixel i of the pass row
};

// One pass over the row with the case (kind, code) fixed outside the pixel loop.
template <Kind K, int C>
void walk_row(const AmPngContext *ctx, const RowSetup &s, const uint8_t *row, uint8_t *out, const Walk &w) {
  if (w.pass) {
    for (uint32_t i = 0; i < w.n; ++i) write_pixel<K, C>(ctx, s, row, i, out, w.start + w.step * i);
  } else if (w.map) {
    for (uint32_t i = 0; i < w.n; ++i) {
      const uint32_t x = w.map[i];
      if (w.mask == 0xFF || (w.mask & (0x80u >> (x & 7)))) write_pixel<K, C>(ctx, s, row, x, out, i);
    }
  } else if (w.mask == 0xFF) {
    for (uint32_t i = 0; i < w.n; ++i) write_pixel<K, C>(ctx, s, row, i, out, i);
  } else {
    for (uint32_t i = 0; i < w.n; ++i)
      if (w.mask & (0x80u >> (i & 7))) write_pixel<K, C>(ctx, s, row, i, out, i);
  }
}

template <Kind K>
void walk_code(const AmPngContext *ctx, const RowSetup &s, const uint8_t *row, uint8_t *out, const Walk &w) {
  switch (s.code) {
    case 1: walk_row<K, 1>(ctx, s, row, out, w); break;
    case 2: walk_row<K, 2>(ctx, s, row, out, w); break;
    case 3: walk_row<K, 3>(ctx, s, row, out, w); break;
    case 4: walk_row<K, 4>(ctx, s, row, out, w); break;
    default: walk_row<K, 5>(ctx, s, row, out, w); break;
  }
}

void walk(const AmPngContext *ctx, const RowSetup &s, const uint8_t *row, uint8_t *out, const Walk &w) {
  if (s.code == 0) {
    for (uint32_t i = 0; i < w.n; ++i) {
      const uint32_t x = w.pass ? i : w.map ? w.map[i] : i;
      if (!w.pass && w.mask != 0xFF && !(w.mask & (0x80u >> (x & 7)))) continue;
      copy_pixel(s, row, x, out, w.pass ? w.start + w.step * i : i);
    }
    return;
  }
  switch (s.kind) {
    case K_INDEX: walk_code<K_INDEX>(ctx, s, row, out, w); break;
    case K_Y1: walk_code<K_Y1>(ctx, s, row, out, w); break;
    case K_Y8: walk_code<K_Y8>(ctx, s, row, out, w); break;
    case K_YA: walk_code<K_YA>(ctx, s, row, out, w); break;
    case K_RGB: walk_code<K_RGB>(ctx, s, row, out, w); break;
    default: walk_code<K_RGBA>(ctx, s, row, out, w); break;
  }
}

// Straight copies for the layouts the output shares with the source.
bool copy_row(const RowSetup &s, const uint8_t *row, uint8_t *out, uint32_t n) {
  if (s.code == 0) {
    memcpy(out, row, (uint64_t(n) * s.depth + 7) >> 3);
    return true;
  }
  if (s.kind == K_RGB && !s.trns && s.code == 1) {
    memcpy(out, row, size_t(n) * 3);
    return true;
  }
  return false;
}

template <bool kScaled, bool kInterlaced>
void combine(AmPngContext *ctx, uint8_t *out, uint32_t mask) {
  const RowSetup s = setup(ctx);
  const uint8_t *row = ctx->row_buf + 1;
  const uint32_t n = ctx->out_width;
  if (!kScaled && !kInterlaced && copy_row(s, row, out, n)) return;
  Walk w = {n, kScaled ? ctx->col_map : nullptr, kInterlaced ? mask : 0xFFu, 0, 1, false};
  walk(ctx, s, row, out, w);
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

bool Am_Png_Combine_Pass(AmPngContext *ctx, uint8_t *out, uint32_t start, uint32_t step) {
  if (ctx->row_info->pixel_depth < 8) return false;
  const RowSetup s = setup(ctx);
  Walk w = {ctx->row_info->width, nullptr, 0xFF, start, step, true};
  walk(ctx, s, ctx->row_buf + 1, out, w);
  return true;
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
