// BMP decoder: opening a file, header facts, output size and row order.
#include <string.h>

#include "bmpdec_int.h"

namespace {

constexpr MLong kMaxSide = 1 << 24;

void free_all(BmpDecoder *d) {
  MMemFree(nullptr, d->buf);
  MMemFree(nullptr, d->color_table);
  MMemFree(nullptr, d->col_map);
  MMemFree(nullptr, d->stored_offset);
  MMemFree(nullptr, d->stored_start);
  MMemFree(nullptr, d->row_offset);
  MMemFree(nullptr, d->row_start);
  MMemFree(nullptr, d->row_length);
  MMemFree(nullptr, d->row_buf);
  MMemFree(nullptr, d->index_buf);
  MMemFree(nullptr, d);
}

void *zalloc(uint64_t n) {
  if (n == 0 || n > 0x7FFFFFF0u) return nullptr;
  void *p = MMemAlloc(nullptr, static_cast<MLong>(n));
  if (p) MMemSet(p, 0, static_cast<MLong>(n));
  return p;
}

MRESULT read_exact(HMSTREAM s, uint8_t *b, uint32_t n) {
  return MStreamRead(s, b, static_cast<MLong>(n)) == static_cast<MLong>(n) ? 0 : BMP_ERR_SHORT;
}

// Reads the headers and the colour table into `d`.
MRESULT open_file(BmpDecoder *d) {
  HMSTREAM s = d->stream;
  uint8_t fh[14];
  if (read_exact(s, fh, 14)) return BMP_ERR_SHORT;
  d->file_type = GetWordEx(fh);
  d->file_size = GetDWordEx(fh + 2);
  d->reserved1 = GetWordEx(fh + 6);
  d->reserved2 = GetWordEx(fh + 8);
  d->data_offset = GetDWordEx(fh + 10);
  if (d->file_type != 0x4D42) return MERR_UNSUPPORTED;

  uint8_t hs[4];
  if (read_exact(s, hs, 4)) return BMP_ERR_SHORT;
  uint32_t hsize = GetDWordEx(hs);
  BMP_INFOHEADER &in = d->info;
  uint8_t h[124] = {0};
  if (hsize == 12) {
    if (read_exact(s, h, 8)) return BMP_ERR_SHORT;
    in.biSize = 40;
    in.biWidth = GetWordEx(h);
    in.biHeight = GetWordEx(h + 2);
    in.biPlanes = GetWordEx(h + 4);
    in.biBitCount = GetWordEx(h + 6);
    d->full_header = 0;
  } else if (hsize == 40 || hsize == 56 || hsize == 108 || hsize == 124) {
    if (read_exact(s, h + 4, hsize - 4)) return BMP_ERR_SHORT;
    in.biSize = hsize;
    in.biWidth = static_cast<MLong>(GetDWordEx(h + 4));
    in.biHeight = static_cast<MLong>(GetDWordEx(h + 8));
    in.biPlanes = GetWordEx(h + 12);
    in.biBitCount = GetWordEx(h + 14);
    in.biCompression = GetDWordEx(h + 16);
    in.biSizeImage = GetDWordEx(h + 20);
    in.biXPelsPerMeter = static_cast<MLong>(GetDWordEx(h + 24));
    in.biYPelsPerMeter = static_cast<MLong>(GetDWordEx(h + 28));
    in.biClrUsed = GetDWordEx(h + 32);
    in.biClrImportant = GetDWordEx(h + 36);
    d->full_header = 1;
  } else {
    return MERR_UNSUPPORTED;
  }

  // A negative height means rows stored top-down; a negative width means nothing sound.
  if (in.biHeight < 0) {
    if (in.biHeight == INT32_MIN) return MERR_UNSUPPORTED;
    in.biHeight = -in.biHeight;
    d->invert = 1;
  }
  if (in.biWidth <= 0 || in.biHeight <= 0) return MERR_UNSUPPORTED;
  // Each side is limited so that a few header bytes cannot demand gigabytes of row tables.
  if (in.biWidth > kMaxSide || in.biHeight > kMaxSide) return MERR_UNSUPPORTED;

  uint32_t bits = in.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 12 && bits != 16 && bits != 24 && bits != 32)
    return MERR_UNSUPPORTED;
  d->depth = bits == 12 ? 16 : bits;
  // Compression must match the depth; anything else could not be delivered.
  uint32_t comp = in.biCompression;
  bool ok = comp == 0 || (comp == 1 && bits == 8) || (comp == 2 && bits == 4) ||
            (comp == 3 && (bits == 16 || bits == 32));
  if (!ok) return MERR_UNSUPPORTED;

  uint64_t stride = ((uint64_t(uint32_t(in.biWidth)) * d->depth + 31) >> 5) * 4;
  if (stride > 0x3FFFFFFF) return MERR_UNSUPPORTED;
  d->stride = static_cast<uint32_t>(stride);

  // Colour table.
  uint32_t count = 0;
  if (bits < 24) {
    if (in.biClrUsed == 0) {
      count = bits <= 8 ? (1u << bits) : 0;
    } else if (bits <= 8 && in.biClrUsed > (1u << bits)) {
      // Pixels of this depth index no more than 2^depth entries: a larger count (a damaged or
      // careless header) is read as that many, as other readers of the format take it, so that
      // one photo has one reading wherever it is decoded.
      count = 1u << bits;
    } else {
      uint32_t max = bits <= 8 ? (1u << bits) : 256;
      if (in.biClrUsed & 0x20000000u) return MERR_BAD_STATE;
      if (in.biClrUsed > max) return MERR_UNSUPPORTED;
      count = in.biClrUsed;
    }
  } else if (in.biClrUsed != 0) {
    return MERR_UNSUPPORTED;
  }
  d->colors = count;

  if (comp == 3) {
    if (hsize == 40) {
      uint8_t m[12];
      if (read_exact(s, m, 12)) return BMP_ERR_SHORT;
      for (int i = 0; i < 3; ++i) d->masks[i] = GetDWordEx(m + 4 * i);
    } else {
      for (int i = 0; i < 3; ++i) d->masks[i] = GetDWordEx(h + 40 + 4 * i);
    }
    // A field is one run of bits. A mask whose bits are split in two or more runs gives its value
    // no level (read as one run, its bits were squeezed together and cut to 8, a colour nobody
    // meant), and other readers of the format refuse such a file: it is refused here too, so that
    // the photo has one answer wherever it is decoded.
    for (int i = 0; i < 3; ++i)
      if (!BMP_BitFieldContiguous(d->masks[i])) return MERR_UNSUPPORTED;
  }
  uint32_t table_end = 14 + hsize + (comp == 3 && hsize == 40 ? 12 : 0);
  if (count) {
    d->color_table = static_cast<uint8_t *>(zalloc(uint64_t(count) * 4));
    if (!d->color_table) return MERR_NO_MEMORY;
    uint32_t esize = d->full_header ? 4 : 3;
    uint8_t *raw = static_cast<uint8_t *>(zalloc(uint64_t(count) * esize));
    if (!raw) return MERR_NO_MEMORY;
    MRESULT r = read_exact(s, raw, count * esize);
    if (r == 0) {
      for (uint32_t i = 0; i < count; ++i) {
        d->color_table[4 * i] = raw[esize * i];
        d->color_table[4 * i + 1] = raw[esize * i + 1];
        d->color_table[4 * i + 2] = raw[esize * i + 2];
        d->color_table[4 * i + 3] = d->full_header ? raw[esize * i + 3] : 0;
      }
    }
    MMemFree(nullptr, raw);
    if (r) return r;
    table_end += count * esize;
  }

  if (comp == 1) {
    d->read_lines = ReadLines_Rle8;
    d->build_table = Create_RLE8_OffsetTable;
  } else if (comp == 2) {
    d->read_lines = ReadLines_Rle4;
    d->build_table = Create_RLE4_OffsetTable;
  } else {
    d->read_lines = ReadLines_Direct;
    d->build_table = Create_Direct_OffsetTable;
  }

  // Pixel data start where the file header says; a header that points into the headers or the
  // colour table is not believed and the data are taken to follow the table.
  d->pixel_offset = d->data_offset >= table_end && d->data_offset < 0x7FFFFFFF ? d->data_offset : table_end;
  if (MStreamSeek(s, 0, static_cast<MLong>(d->pixel_offset)) != 0) return BMP_ERR_SEEK;

  d->row_buf = static_cast<uint8_t *>(zalloc(uint64_t(d->stride) + 8));
  if (!d->row_buf) return MERR_NO_MEMORY;
  if (comp == 2) {
    d->index_buf = static_cast<uint8_t *>(zalloc(uint64_t(uint32_t(in.biWidth)) + 8));
    if (!d->index_buf) return MERR_NO_MEMORY;
  }
  d->out_w = static_cast<uint32_t>(in.biWidth);
  d->out_h = static_cast<uint32_t>(in.biHeight);
  d->out_stride = d->stride;
  d->scale = 1.0;
  return 0;
}

BmpDecoder *as_dec(MHandle h) { return static_cast<BmpDecoder *>(h); }

}  // namespace

extern "C" {

SP_EXPORT MRESULT BMP_DecodeInit(HMSTREAM hStream, MHandle *phDecoder) {
  if (!hStream || !phDecoder) return MERR_INVALID_PARAM;
  *phDecoder = nullptr;
  BmpDecoder *d = static_cast<BmpDecoder *>(zalloc(sizeof(BmpDecoder)));
  if (!d) return MERR_NO_MEMORY;
  d->stream = hStream;
  d->buf = static_cast<uint8_t *>(zalloc(BMP_READ_BUF_SIZE));
  if (!d->buf) {
    free_all(d);
    return MERR_NO_MEMORY;
  }
  MRESULT r = open_file(d);
  if (r != 0) {
    free_all(d);
    return r;
  }
  *phDecoder = d;
  return 0;
}

SP_EXPORT MRESULT BMP_DecodeUninit(MHandle hDecoder) {
  if (!hDecoder) return MERR_INVALID_PARAM;
  free_all(as_dec(hDecoder));
  return 0;
}

SP_EXPORT MRESULT BMP_DecodeGetBmpType(MHandle hDecoder, MLong *plType) {
  if (!hDecoder || !plType) return MERR_INVALID_PARAM;
  *plType = as_dec(hDecoder)->full_header ? 0 : 1;
  return 0;
}

SP_EXPORT MRESULT BMP_DecodeGetInfoHeader(MHandle hDecoder, BMP_INFOHEADER *pInfo) {
  if (!hDecoder || !pInfo) return MERR_INVALID_PARAM;
  const BmpDecoder *d = as_dec(hDecoder);
  *pInfo = d->info;
  pInfo->biWidth = static_cast<MLong>(d->out_w);
  pInfo->biHeight = static_cast<MLong>(d->out_h);
  return 0;
}

SP_EXPORT MRESULT BMP_DecodeGetMask(MHandle hDecoder, MDWord pMasks[3]) {
  if (!hDecoder || !pMasks) return MERR_INVALID_PARAM;
  const BmpDecoder *d = as_dec(hDecoder);
  if (d->info.biCompression != 3) return MERR_BAD_STATE;
  for (int i = 0; i < 3; ++i) pMasks[i] = d->masks[i];
  return 0;
}

SP_EXPORT MRESULT BMP_DecodeGetColorTab(MHandle hDecoder, MByte *pTable, MLong *plSize) {
  if (!hDecoder || !plSize) return MERR_INVALID_PARAM;
  const BmpDecoder *d = as_dec(hDecoder);
  *plSize = static_cast<MLong>(d->colors * 4);
  if (pTable && d->colors) {
    memcpy(pTable, d->color_table, d->colors * 4);
    if (d->rgb_invert) {
      for (uint32_t i = 0; i < d->colors; ++i) {
        uint8_t t = pTable[4 * i];
        pTable[4 * i] = pTable[4 * i + 2];
        pTable[4 * i + 2] = t;
      }
    }
  }
  return 0;
}

SP_EXPORT MRESULT BMP_DecodeSetDimension(MHandle hDecoder, MLong *plWidth, MLong *plHeight) {
  if (!hDecoder || !plWidth || !plHeight) return MERR_INVALID_PARAM;
  BmpDecoder *d = as_dec(hDecoder);
  if (d->tables_built) return MERR_BAD_STATE;  // the tables follow the output size
  const uint32_t W = static_cast<uint32_t>(d->info.biWidth), H = static_cast<uint32_t>(d->info.biHeight);
  MLong w = *plWidth, h = *plHeight;
  if (w <= 0 || h <= 0 || (uint32_t(w) >= W && uint32_t(h) >= H)) {
    d->out_w = W;
    d->out_h = H;
    d->scale = 1.0;
  } else {
    double a = double(W) / double(w), b = double(H) / double(h);
    if (a > b) {
      d->out_w = static_cast<uint32_t>(w);
      d->out_h = static_cast<uint32_t>(double(w) * H / W + 0.5);
      d->scale = a;
    } else {
      d->out_h = static_cast<uint32_t>(h);
      d->out_w = static_cast<uint32_t>(double(W) * h / H + 0.5);
      d->scale = b;
    }
    if (d->out_w < 1) d->out_w = 1;
    if (d->out_h < 1) d->out_h = 1;
    if (d->out_w > W) d->out_w = W;
    if (d->out_h > H) d->out_h = H;
  }
  d->out_stride = BmpStride(d->out_w, d->depth);
  *plWidth = static_cast<MLong>(d->out_w);
  *plHeight = static_cast<MLong>(d->out_h);
  return 0;
}

SP_EXPORT MRESULT BMP_DecodeSetInvertion(MHandle hDecoder, MLong lFlag) {
  if (!hDecoder) return MERR_INVALID_PARAM;
  BmpDecoder *d = as_dec(hDecoder);
  if (lFlag && !d->tables_built) d->invert = !d->invert;
  return 0;
}

SP_EXPORT MRESULT BMP_DecodeSetRGBInvert(MHandle hDecoder, MLong lFlag) {
  if (!hDecoder) return MERR_INVALID_PARAM;
  as_dec(hDecoder)->rgb_invert = lFlag ? 1 : 0;
  return 0;
}

}  // extern "C"
