// PNG decoder calls and the driver that builds a decoder from a stream.
#include <string.h>

#include "pngdec_int.h"

namespace {

// Bytes in the input buffer; Amc_InitStruct also gives the same count to the inflate state as its
// avail_out.
constexpr uint32_t kInBufSize = 8192;
// Every request must fit under this cap, so the narrowing to MDWord in zalloc never truncates a
// size.
constexpr uint64_t kMaxAlloc = 0x7FFFFFF0u;

// Allocates through the caller's allocator and zero-fills the block. Zero and oversized requests
// return null without calling the allocator, so callers treat them like an out-of-memory failure.
// The zero fill lets AMC_PNG_DecoderDestroy free a partly built context, because pointers that
// were never assigned stay null.
void *zalloc(AmcPngHandle *h, uint64_t size) {
  if (size == 0 || size > kMaxAlloc) return nullptr;
  void *p = h->alloc(static_cast<MDWord>(size));
  if (p) memset(p, 0, static_cast<size_t>(size));
  return p;
}

// h->ctx is stored before any check, so after a failed allocation Destroy still finds and frees
// whatever was obtained. The four function pointers stay null here; AMC_PNG_DecoderCreate installs
// them only after parsing succeeds.
int Amc_CreateStruct(AmcPngHandle *h, const AmcPngCreateParam *param) {
  h->stream = param->hStream;
  AmPngContext *ctx = static_cast<AmPngContext *>(zalloc(h, sizeof(AmPngContext)));
  h->ctx = ctx;
  if (!ctx) return 1;
  ctx->stream = param->hStream;
  ctx->inbuf = static_cast<uint8_t *>(zalloc(h, kInBufSize));
  ctx->inbuf_size = kInBufSize;
  ctx->inflate = static_cast<AmPngInflateState *>(zalloc(h, sizeof(AmPngInflateState)));
  ctx->row_info = static_cast<AmPngRowInfo *>(zalloc(h, sizeof(AmPngRowInfo)));
  if (ctx->inflate) ctx->inflate->window = static_cast<uint8_t *>(zalloc(h, AM_INF_WINDOW_SIZE));
  // The inflate test comes before the window test, so a null inflate state is never dereferenced.
  if (!ctx->inbuf || !ctx->inflate || !ctx->row_info || !ctx->inflate->window) return 1;
  ctx->read = MStreamRead;
  ctx->inflate_fast = nullptr;
  ctx->combine = nullptr;
  ctx->unfilter = nullptr;
  ctx->interlace_expand = nullptr;
  return 0;
}

// Needs Amc_CreateStruct to have succeeded, because it writes through ctx, ctx->inflate and
// ctx->inbuf without checking them.
int Amc_InitStruct(AmcPngHandle *h) {
  AmPngContext *ctx = h->ctx;
  // The chunk reader table must be filled before Amc_ParsePng reads any chunk.
  Am_Png_InitReaders(ctx);
  // Every palette entry starts as 255 in all four bytes, so an entry that no PLTE or tRNS chunk
  // sets is opaque white.
  memset(ctx->palette, 255, sizeof ctx->palette);
  // 15 bits is the largest deflate window.
  ctx->inflate->wbits_limit = 15;
  if (Am_BitDecodeInit(ctx->inflate) != 0) return 1;
  ctx->inflate->next_out = ctx->inbuf;
  ctx->inflate->avail_out = kInBufSize;
  ctx->stream = h->stream;
  // Opaque pixels of BGRA output are opaque unless the caller gives another alpha.
  ctx->background.alpha = 255;
  return 0;
}

// The bit count is reduced for 16-bit images because their samples are cut to 8 bits: RGBA at 16
// bits gives 4 * 8 = 32, not 64. clrUsed is derived from that bit count, so it must be set after
// it.
void Amc_CreateImage(AmcPngHandle *h) {
  AmPngContext *ctx = h->ctx;
  AmPngInfoBlock &in = h->info;
  in.size = 40;
  in.width = static_cast<MLong>(ctx->out_width);
  in.height = static_cast<MLong>(ctx->out_height);
  in.planes = 1;
  in.bitCount = ctx->bit_depth == 16 ? static_cast<MWord>(ctx->channels * 8) : ctx->pixel_depth;
  in.compression = 0;
  uint64_t px = uint64_t(ctx->width) * ctx->height;
  // The pixel count is saturated to 32 bits, so 70000 x 70000 = 4.9e9 stores 0xFFFFFFFF.
  in.imageSize = px > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<MDWord>(px);
  // These are the raw pHYs values; Amc_ParsePng replaces them according to the unit.
  in.xPelsPerMeter = static_cast<MLong>(ctx->phys_x);
  in.yPelsPerMeter = static_cast<MLong>(ctx->phys_y);
  in.clrUsed = Amc_ColorsUsed(h);
  in.clrImportant = 0;
}

// Treats v as a per-inch value and converts it per metre by 10000 / 254: 72 gives 720000 / 254 =
// 2834. Zero gives 3779, the result for 96 (960000 / 254 = 3779.5). Larger results are clamped to
// 0x7FFFFFFF.
MLong pels_per_metre(uint32_t v) {
  if (v == 0) return 3779;
  return static_cast<MLong>(uint64_t(v) * 10000 / 254 > 0x7FFFFFFF ? 0x7FFFFFFF : uint64_t(v) * 10000 / 254);
}

// Reads every chunk up to the first IDAT, then derives background, palette and row buffers. The
// output size starts as the full image; AMC_PNG_DecoderSetProp may reduce it later.
int Amc_ParsePng(AmcPngHandle *h) {
  AmPngContext *ctx = h->ctx;
  if (AmPngInfoDecode(ctx) != 0) return 1;
  ctx->xratio = ctx->yratio = 1.0;
  ctx->out_width = ctx->width;
  ctx->out_height = ctx->height;
  Amc_CreateImage(h);

  // With no bKGD chunk the background becomes white, while the alpha set in Amc_InitStruct is
  // kept. AM_PNG_DEFAULT_BKGD records that the colour did not come from the file.
  if (!(ctx->valid & AM_PNG_VALID_bKGD)) {
    uint8_t alpha = ctx->background.alpha;
    ctx->background = AmPngBackground{0, alpha, {0, 0}, 255, 255, 255, 255};
    ctx->chunk_flags |= AM_PNG_DEFAULT_BKGD;
  }
  if (ctx->color_type == 4 || ctx->color_type == 6) {
    ctx->has_alpha = 1;
    h->alpha = 1;
  }
  // A 16-bit image is decoded with its samples stripped to 8 bits, so the reported bit count is 8
  // per channel.
  if (ctx->bit_depth == 16) {
    ctx->transform_flags |= AM_PNG_TF_STRIP16;
    h->info.bitCount = static_cast<MWord>(ctx->channels * 8);
  }
  // Unit 1 means the values are already per metre and are only clamped into MLong. Unit 0, or no
  // pHYs chunk, goes through pels_per_metre; with no pHYs the values are 0 and give the default
  // 3779. Any other unit keeps the raw values that Amc_CreateImage stored.
  if (ctx->phys_unit == 1 && (ctx->valid & AM_PNG_VALID_pHYs)) {
    h->info.xPelsPerMeter = static_cast<MLong>(ctx->phys_x > 0x7FFFFFFF ? 0x7FFFFFFF : ctx->phys_x);
    h->info.yPelsPerMeter = static_cast<MLong>(ctx->phys_y > 0x7FFFFFFF ? 0x7FFFFFFF : ctx->phys_y);
  } else if (ctx->phys_unit == 0 || !(ctx->valid & AM_PNG_VALID_pHYs)) {
    h->info.xPelsPerMeter = pels_per_metre(ctx->phys_x);
    h->info.yPelsPerMeter = pels_per_metre(ctx->phys_y);
  }

  uint32_t colors = h->info.clrUsed;
  bool trns = (ctx->valid & AM_PNG_VALID_tRNS) != 0;
  // With no PLTE chunk and 2 to 256 colours, the palette becomes a grey ramp. For example, 2-bit
  // grey has 4 colours and step 85, giving the levels 0, 85, 170 and 255.
  if (!(ctx->chunk_flags & AM_PNG_HAVE_PLTE) && colors > 1 && colors <= 256) {
    // Grey palette: index i shows grey level i * (255 / (colours - 1)).
    uint32_t step = 255 / (colors - 1);
    for (uint32_t i = 0; i < colors; ++i) {
      uint8_t v = static_cast<uint8_t>(i * step);
      ctx->palette[i][0] = ctx->palette[i][1] = ctx->palette[i][2] = v;
      // Only a grey image's tRNS makes a ramp entry transparent: the one whose index equals the
      // transparent grey level.
      ctx->palette[i][3] = (trns && ctx->color_type == 0 && i == ctx->trans_grey) ? 0 : 255;
    }
  }
  if (trns && ctx->color_type == 3) {
    // Palette entries past the transparency list are opaque.
    for (uint32_t i = ctx->num_trans; i < colors && i < 256; ++i) ctx->palette[i][3] = 255;
  }
  // Interlace method 1 (Adam7) needs seven passes.
  h->passes = ctx->interlace ? 7 : 1;

  // The row buffer is the width rounded up to a multiple of 8, times the pixel depth in bits, plus
  // one filter-type byte and one pixel's bytes. For RGB at 8 bits and width 10: 16 * 24 / 8 + 1 +
  // 3 = 52, allocated as 84 with the 32 spare bytes.
  uint64_t w8 = (uint64_t(ctx->width) + 7) & ~uint64_t(7);
  // 16-bit grey with alpha is sized at 64 bits per pixel rather than its 32-bit pixel depth.
  uint64_t d = (ctx->color_type == 4 && ctx->bit_depth == 16) ? 64 : ctx->pixel_depth;
  uint64_t size = w8 * d / 8 + 1 + (d + 7) / 8;
  // The sum is computed in 64 bits, so a wide image cannot wrap before this test; last_error tells
  // the caller why creation failed.
  if (size + 32 > kMaxAlloc) {
    ctx->last_error = AM_PNG_E_TOO_LARGE;
    return 1;
  }
  ctx->row_buf_size = static_cast<uint32_t>(size);
  ctx->row_buf = static_cast<uint8_t *>(zalloc(h, size + 32));
  ctx->prev_row = static_cast<uint8_t *>(zalloc(h, size));
  if (!ctx->row_buf || !ctx->prev_row) return 1;
  // 16-bit grey and RGB images with a transparent colour keep one byte per column, padded like the
  // row, for exact matches of the full 16-bit colour.
  if (ctx->bit_depth == 16 && trns && (ctx->color_type == 0 || ctx->color_type == 2)) {
    ctx->trans_mask = static_cast<uint8_t *>(zalloc(h, w8 + 8));
    if (!ctx->trans_mask) return 1;
  }
  // work_palette starts as a copy; Amc_SetOutPutColor later blends transparency into it.
  memcpy(ctx->work_palette, ctx->palette, sizeof ctx->palette);
  return 0;
}

// Maps each output column to the source column floor(i / ratio), clamped to the last column. For
// 100 source and 40 output columns the ratio is 0.4, so output 1 reads column 2 and output 39
// reads column 97. Nothing is written when there is no reduction.
void Amc_SetWideMap(uint32_t *map, uint32_t image_w, uint32_t out_w) {
  if (out_w == 0 || out_w >= image_w) return;
  memset(map, 0, size_t(out_w) * sizeof(uint32_t));
  double r = double(out_w) / double(image_w);
  for (uint32_t i = 0; i < out_w; ++i) {
    uint32_t x = static_cast<uint32_t>(double(i) / r);
    map[i] = x < image_w ? x : image_w - 1;
  }
}

// Marks the source rows that produce output rows, after clearing the whole map so that earlier
// marks are dropped. For 10 source and 4 output rows, rows 0, 2, 5 and 7 are marked; row 0 is
// always marked.
void Amc_SetPngMap(uint8_t *map, uint32_t image_h, uint32_t out_h) {
  if (out_h == 0 || out_h >= image_h) return;
  memset(map, 0, image_h);
  double r = double(out_h) / double(image_h);
  for (uint32_t i = 0; i < out_h; ++i) {
    uint32_t y = static_cast<uint32_t>(double(i) / r);
    if (y < image_h) map[y] = 1;
  }
}

AmcPngHandle *as_handle(MHandle h) { return static_cast<AmcPngHandle *>(h); }

// Writes v in native byte order, and fails when the caller's buffer is shorter than 4 bytes.
bool put_u32(void *buf, MDWord size, uint32_t v) {
  if (size < 4) return false;
  memcpy(buf, &v, 4);
  return true;
}

}  // namespace

extern "C" {

// The handle goes to the caller before parsing, so a failed creation still leaves one behind. Its
// ready flag stays 0, so it answers only the last-error query, and it must still be passed to
// Destroy.
SP_EXPORT MRESULT AMC_PNG_DecoderCreate(MHandle *phDecoder, const AmcPngCreateParam *param) {
  if (!phDecoder) return AMC_PNG_ERR;
  *phDecoder = nullptr;
  if (!param || !param->fnAlloc || !param->fnFree || !param->hStream) return AMC_PNG_ERR;
  AmcPngHandle *h = static_cast<AmcPngHandle *>(param->fnAlloc(sizeof(AmcPngHandle)));
  if (!h) return AMC_PNG_ERR;
  memset(h, 0, sizeof *h);
  *phDecoder = h;
  h->stream = param->hStream;
  h->alloc = param->fnAlloc;
  h->free = param->fnFree;
  // The order matters: init needs the context, and parsing needs the chunk readers that init
  // fills.
  if (Amc_CreateStruct(h, param) != 0 || Amc_InitStruct(h) != 0 || Amc_ParsePng(h) != 0) return AMC_PNG_ERR;
  AmPngContext *ctx = h->ctx;
  ctx->inflate_fast = Amc_BitDecode;
  ctx->inflate->fast = ctx->inflate_fast;
  ctx->unfilter = Am_Png_Filter_Row;
  ctx->interlace_expand = Am_Png_Read_Interlace;
  ctx->combine = ctx->interlace ? Am_Png_Combine_Row_Interlace : Am_Png_Combine_Row;
  // The column and row maps are made when a reduction is asked for: a full-size decode of a
  // very large image needs neither.
  h->ready = 1;
  return 0;
}

// Every property except the background is a 4-byte value read from buf. For the output size, the
// value actually used is written back to buf.
SP_EXPORT MRESULT AMC_PNG_DecoderSetProp(MHandle hDecoder, MDWord id, MPVoid buf, MDWord size) {
  AmcPngHandle *h = as_handle(hDecoder);
  if (!h || !buf || !h->ctx || !h->ready) return AMC_PNG_ERR;
  AmPngContext *ctx = h->ctx;
  uint32_t v = 0;
  if (id != AMC_PNG_PROP_BACKGROUND) {
    if (size < 4) return AMC_PNG_ERR;
    memcpy(&v, buf, 4);
  }
  switch (id) {
    case AMC_PNG_PROP_BACKGROUND:
      if (size < sizeof(AmPngBackground)) return AMC_PNG_ERR;
      memcpy(&ctx->background, buf, sizeof(AmPngBackground));
      return 0;
    case AMC_PNG_PROP_GAMMA:
      ctx->gamma = v;
      return 0;
    case AMC_PNG_PROP_OUT_WIDTH:
      if (v == 0 || v >= ctx->width) {
        // Full width again: the one-to-one combiner (a map made for a reduction is too short).
        v = ctx->width;
        ctx->xratio = 1.0;
        ctx->combine = ctx->interlace ? Am_Png_Combine_Row_Interlace : Am_Png_Combine_Row;
      } else {
        // The column map only grows; a later, smaller width reuses the larger buffer.
        if (v > ctx->col_map_size) {
          uint32_t *m = static_cast<uint32_t *>(zalloc(h, uint64_t(v) * sizeof(uint32_t)));
          if (!m) return AMC_PNG_ERR;
          if (ctx->col_map) h->free(ctx->col_map);
          ctx->col_map = m;
          ctx->col_map_size = v;
        }
        ctx->xratio = double(v) / double(ctx->width);
        ctx->combine = ctx->interlace ? Am_Png_Combine_Row_Double_Interlace : Am_Png_Combine_Row_Double;
        Amc_SetWideMap(ctx->col_map, ctx->width, v);
      }
      ctx->out_width = v;
      h->info.width = static_cast<MLong>(v);
      memcpy(buf, &v, 4);
      return 0;
    case AMC_PNG_PROP_OUT_HEIGHT:
      if (v == 0 || v >= ctx->height) v = ctx->height;
      // The row map is allocated once, with one byte per source row. At full height Amc_SetPngMap
      // leaves it unchanged, and AMC_PNG_DecoderScanline does not consult it then.
      if (v < ctx->height && !ctx->row_map) {
        ctx->row_map = static_cast<uint8_t *>(zalloc(h, ctx->height));
        if (!ctx->row_map) return AMC_PNG_ERR;
      }
      ctx->out_height = v;
      h->info.height = static_cast<MLong>(v);
      ctx->yratio = double(v) / double(ctx->height);
      if (ctx->row_map) Amc_SetPngMap(ctx->row_map, ctx->height, v);
      memcpy(buf, &v, 4);
      return 0;
    case AMC_PNG_PROP_OUT_COLOR:
      // Amc_SetOutPutColor reads keep_trans, so KEEP_TRANSPARENCY should be set before the output
      // colour.
      return Amc_SetOutPutColor(h, v) == 0 ? 0 : AMC_PNG_ERR;
    case AMC_PNG_PROP_KEEP_TRANSPARENCY:
      ctx->keep_trans = v == 1 ? 1 : 0;
      // This resets the working palette to the unblended one, which undoes the blending done by an
      // earlier output-colour call.
      memcpy(ctx->work_palette, ctx->palette, sizeof ctx->palette);
      return 0;
    default:
      return AMC_PNG_ERR;
  }
}

SP_EXPORT MRESULT AMC_PNG_DecoderGetProp(MHandle hDecoder, MDWord id, MPVoid buf, MDWord size) {
  AmcPngHandle *h = as_handle(hDecoder);
  if (!h || !buf || !h->ctx) return AMC_PNG_ERR;
  AmPngContext *ctx = h->ctx;
  // A handle left by a failed creation answers only why it failed.
  if (id == AMC_PNG_PROP_LAST_ERROR) return put_u32(buf, size, ctx->last_error) ? 0 : AMC_PNG_ERR;
  if (!h->ready) return AMC_PNG_ERR;
  bool ok = true;
  switch (id) {
    case AMC_PNG_PROP_BACKGROUND:
      if (size < sizeof(AmPngBackground)) return AMC_PNG_ERR;
      memcpy(buf, &ctx->background, sizeof(AmPngBackground));
      break;
    case AMC_PNG_PROP_HAS_TRANSPARENCY:
      ok = put_u32(buf, size, (ctx->valid & AM_PNG_VALID_tRNS) ? 1 : ctx->has_alpha);
      break;
    case AMC_PNG_PROP_GAMMA: ok = put_u32(buf, size, ctx->gamma); break;
    case AMC_PNG_PROP_WIDTH: ok = put_u32(buf, size, ctx->width); break;
    case AMC_PNG_PROP_HEIGHT: ok = put_u32(buf, size, ctx->height); break;
    case AMC_PNG_PROP_OUT_WIDTH: ok = put_u32(buf, size, ctx->out_width); break;
    case AMC_PNG_PROP_OUT_HEIGHT: ok = put_u32(buf, size, ctx->out_height); break;
    case AMC_PNG_PROP_BITS_PER_PIXEL:
      // Returns the low 16 bits of the count, sign-extended as a signed short.
      ok = put_u32(buf, size, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h->info.bitCount))));
      break;
    case AMC_PNG_PROP_BIT_DEPTH: ok = put_u32(buf, size, ctx->bit_depth); break;
    case AMC_PNG_PROP_LAST_ERROR: ok = put_u32(buf, size, ctx->last_error); break;
    case AMC_PNG_PROP_X_PELS: ok = put_u32(buf, size, static_cast<uint32_t>(h->info.xPelsPerMeter)); break;
    case AMC_PNG_PROP_Y_PELS: ok = put_u32(buf, size, static_cast<uint32_t>(h->info.yPelsPerMeter)); break;
    case AMC_PNG_PROP_PASSES: ok = put_u32(buf, size, h->passes); break;
    case AMC_PNG_PROP_COLORS_USED:
      ok = put_u32(buf, size, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h->info.clrUsed))));
      break;
    case AMC_PNG_PROP_PALETTE: {
      // Copies at most 256 entries of 4 bytes each, in blue, green, red, alpha order as the PLTE
      // reader stores them; this is the raw palette, not the working one.
      uint32_t n = h->info.clrUsed > 256 ? 256 : h->info.clrUsed;
      if (size < n * 4) return AMC_PNG_ERR;
      memcpy(buf, ctx->palette, n * 4);
      break;
    }
    case AMC_PNG_PROP_INFO:
      if (size < sizeof(AmPngInfoBlock)) return AMC_PNG_ERR;
      memcpy(buf, &h->info, sizeof(AmPngInfoBlock));
      break;
    case AMC_PNG_PROP_TRANS_COLOR: {
      if (size < 8) return AMC_PNG_ERR;
      uint16_t t[4] = {0, 0, 0, 0};
      // Only a non-palette image with an accepted tRNS chunk has a transparent colour; otherwise
      // all four values are zero. The order is red, green, blue, grey, and grey is already reduced
      // to 8 bits.
      if ((ctx->valid & AM_PNG_VALID_tRNS) && ctx->color_type != 3 && ctx->num_trans == 1) {
        t[0] = ctx->trans_red;
        t[1] = ctx->trans_green;
        t[2] = ctx->trans_blue;
        t[3] = ctx->trans_grey;
      }
      memcpy(buf, t, 8);
      break;
    }
    case AMC_PNG_PROP_OUT_COLOR: ok = put_u32(buf, size, ctx->out_color); break;
    case AMC_PNG_PROP_HAS_BACKGROUND: ok = put_u32(buf, size, (ctx->valid & AM_PNG_VALID_bKGD) ? 1 : 0); break;
    default: return AMC_PNG_ERR;
  }
  return ok ? 0 : AMC_PNG_ERR;
}

// *plRow is the caller's output row index; plPitch is unused. At full height each call reads
// exactly one source row. When the height is reduced, a call reads the current row, which is
// always a marked one, then discards rows up to the next marked row, so calls must come in row
// order.
SP_EXPORT MRESULT AMC_PNG_DecoderScanline(MHandle hDecoder, MByte **ppRow, MLong *plPitch, MLong *plRow) {
  (void)plPitch;
  AmcPngHandle *h = as_handle(hDecoder);
  if (!h || !ppRow || !plRow || !h->ctx || !h->ready) return AMC_PNG_ERR;
  AmPngContext *ctx = h->ctx;
  uint8_t *out = *ppRow;
  // Returns the decoder's own error code in preference to the generic one.
  auto failed = [ctx]() -> MRESULT { return ctx->last_error ? ctx->last_error : AMC_PNG_ERR; };
  if (ctx->out_height >= ctx->height) return Am_Png_Read_Row(ctx, out, 0) == 0 ? 0 : failed();
  if (*plRow >= static_cast<MLong>(ctx->out_height) - 1) {
    // Last output row: read it, then the rest of the pass, so that the pass (or the image) ends.
    uint32_t rest = ctx->height - ctx->row_number - 1;
    if (Am_Png_Read_Row(ctx, out, 0) != 0) return failed();
    while (rest--)
      if (Am_Png_Read_Row(ctx, nullptr, 1) != 0) return failed();
    return 0;
  }
  if (Am_Png_Read_Row(ctx, out, 0) != 0) return failed();
  // Stops at the end of the image, at a marked row, after the seventh pass, or when the decoder
  // flags the row finished.
  while (ctx->row_number < ctx->height && !ctx->row_map[ctx->row_number] && ctx->pass <= 6 &&
         !(ctx->row_flags & AM_PNG_ROW_FINISHED)) {
    if (Am_Png_Read_Row(ctx, nullptr, 1) != 0) return failed();
  }
  return 0;
}

// A null pointer or null handle is a no-op. Each buffer is freed only if it was allocated, so
// handles from failed creations are released too; the free function is read before h itself is
// freed.
SP_EXPORT MRESULT AMC_PNG_DecoderDestroy(MHandle *phDecoder) {
  if (!phDecoder || !*phDecoder) return 0;
  AmcPngHandle *h = as_handle(*phDecoder);
  AmcPngFreeFunc f = h->free;
  AmPngContext *ctx = h->ctx;
  if (ctx) {
    if (ctx->inflate && ctx->inflate->window) f(ctx->inflate->window);
    if (ctx->inflate) f(ctx->inflate);
    if (ctx->row_info) f(ctx->row_info);
    if (ctx->row_buf) f(ctx->row_buf);
    if (ctx->prev_row) f(ctx->prev_row);
    if (ctx->inbuf) f(ctx->inbuf);
    if (ctx->col_map) f(ctx->col_map);
    if (ctx->row_map) f(ctx->row_map);
    if (ctx->trans_mask) f(ctx->trans_mask);
    f(ctx);
  }
  f(h);
  *phDecoder = nullptr;
  return 0;
}

}  // extern "C"
