// Decodes a PNG or BMP file to a PAM (RGB or RGBA) or PPM (RGB) file.
#include "pngbmp_decode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "ajljpeg.h"
#include "amcpng.h"
#include "bmpdec.h"
#include "pngbmp_stream.h"

namespace {

struct Image {
  uint32_t w = 0, h = 0;
  int channels = 3;  // 3 RGB, 4 RGBA
  std::vector<uint8_t> px;
};

// The tools take pictures up to the JPEG decoder's frame cap, PNG and BMP alike.
bool too_large(uint64_t w, uint64_t h, std::string &err) {
  if (w * h <= static_cast<uint64_t>(AJL_DEC_MAX_PIXELS)) return false;
  err = "the picture is " + std::to_string(w) + " x " + std::to_string(h) + ": larger than the " +
        std::to_string(AJL_DEC_MAX_PIXELS) + " pixels this tool takes";
  return true;
}

MPVoid heap_alloc(MDWord n) { return MMemAlloc(nullptr, static_cast<MLong>(n)); }
void heap_free(MPVoid p) { MMemFree(nullptr, p); }

int decode_png(HMSTREAM s, bool want_alpha, Image &img, std::string &err) {
  AmcPngCreateParam p{s, heap_alloc, heap_free};
  MHandle h = nullptr;
  if (AMC_PNG_DecoderCreate(&h, &p) != 0) {
    MDWord e = 0;
    if (h) AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_LAST_ERROR, &e, 4);
    AMC_PNG_DecoderDestroy(&h);
    err = "not a PNG the decoder accepts (error " + std::to_string(e) + ")";
    return 1;
  }
  MDWord transparent = 0, passes = 1, w = 0, hh = 0;
  AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_HAS_TRANSPARENCY, &transparent, 4);
  img.channels = want_alpha && transparent ? 4 : 3;
  MDWord code = img.channels == 4 ? AMC_PNG_OUT_BGRA32 : AMC_PNG_OUT_RGB24;
  AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_COLOR, &code, 4);
  AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_PASSES, &passes, 4);
  AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_OUT_WIDTH, &w, 4);
  AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_OUT_HEIGHT, &hh, 4);
  if (too_large(w, hh, err)) {
    AMC_PNG_DecoderDestroy(&h);
    return 1;
  }
  img.w = w;
  img.h = hh;
  size_t stride = size_t(w) * img.channels;
  img.px.assign(stride * hh, 0);
  for (MDWord pass = 0; pass < passes; ++pass) {
    for (MDWord y = 0; y < hh; ++y) {
      MByte *row = img.px.data() + stride * y;
      MLong idx = static_cast<MLong>(y);
      MRESULT r = AMC_PNG_DecoderScanline(h, &row, nullptr, &idx);
      if (r != 0) {
        err = "corrupt PNG data (error " + std::to_string(r) + ") at row " + std::to_string(y);
        AMC_PNG_DecoderDestroy(&h);
        return 1;
      }
    }
  }
  AMC_PNG_DecoderDestroy(&h);
  if (img.channels == 4)
    for (size_t i = 0; i < img.px.size(); i += 4) {
      uint8_t t = img.px[i];
      img.px[i] = img.px[i + 2];
      img.px[i + 2] = t;
    }
  return 0;
}

// Value of a bit field scaled to 8 bits: narrow fields repeat their bits, wide ones go through
// a 16-bit value.
uint8_t field(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  int shift = __builtin_ctz(mask);
  uint32_t bits = static_cast<uint32_t>(__builtin_popcount(mask));
  uint32_t x = (v & mask) >> shift;
  if (bits == 8) return static_cast<uint8_t>(x);
  if (bits > 8) {
    // Wider fields: to 16 bits, then scaled down to 8 as common viewers do.
    uint32_t q = bits > 16 ? x >> (bits - 16) : x << (16 - bits);
    return static_cast<uint8_t>(q / 257);
  }
  uint32_t out = 0;
  int have = 0;
  while (have < 8) {
    out = (out << bits) | x;
    have += static_cast<int>(bits);
  }
  return static_cast<uint8_t>(out >> (have - 8));
}

int decode_bmp(HMSTREAM s, Image &img, std::string &err) {
  MHandle h = nullptr;
  MRESULT r = BMP_DecodeInit(s, &h);
  if (r != 0) {
    err = "not a BMP the decoder accepts (error " + std::to_string(r) + ")";
    return 1;
  }
  BMP_INFOHEADER info;
  BMP_DecodeGetInfoHeader(h, &info);
  BMP_DecodeSetInvertion(h, 1);  // top row first
  MLong tsize = 0;
  BMP_DecodeGetColorTab(h, nullptr, &tsize);
  std::vector<uint8_t> table(static_cast<size_t>(tsize) + 4);
  BMP_DecodeGetColorTab(h, table.data(), &tsize);
  uint32_t colors = static_cast<uint32_t>(tsize / 4);
  MDWord masks[3] = {0x7C00, 0x03E0, 0x001F};
  uint32_t depth = info.biBitCount == 12 ? 16 : info.biBitCount;
  if (depth == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  BMP_DecodeGetMask(h, masks);  // leaves the defaults without bit fields
  const int64_t bw = info.biWidth, bh = info.biHeight < 0 ? -static_cast<int64_t>(info.biHeight) : info.biHeight;
  if (bw < 1 || bh < 1 || too_large(uint64_t(bw), uint64_t(bh), err)) {
    if (err.empty()) err = "the BMP header gives no picture size";
    BMP_DecodeUninit(h);
    return 1;
  }
  img.w = static_cast<uint32_t>(bw);
  img.h = static_cast<uint32_t>(bh);
  img.channels = 3;
  img.px.assign(size_t(img.w) * img.h * 3, 0);
  size_t stride = ((size_t(img.w) * depth + 31) >> 5) * 4;
  std::vector<uint8_t> row(stride);
  for (uint32_t y = 0; y < img.h; ++y) {
    MLong done = 0;
    r = BMP_DecodeScanLines(h, row.data(), 1, nullptr, &done);
    if (r != 0 || done != 1) {
      err = "corrupt BMP data (error " + std::to_string(r) + ") at row " + std::to_string(y);
      BMP_DecodeUninit(h);
      return 1;
    }
    uint8_t *o = img.px.data() + size_t(y) * img.w * 3;
    for (uint32_t x = 0; x < img.w; ++x, o += 3) {
      uint32_t idx = 0;
      switch (depth) {
        case 1: idx = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
        case 4: idx = (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4; break;
        case 8: idx = row[x]; break;
        case 16: {
          uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
          o[0] = field(v, masks[0]);
          o[1] = field(v, masks[1]);
          o[2] = field(v, masks[2]);
          continue;
        }
        case 24: o[0] = row[3 * x + 2]; o[1] = row[3 * x + 1]; o[2] = row[3 * x]; continue;
        default: {
          const uint8_t *q = &row[4 * x];
          uint32_t v = q[0] | (q[1] << 8) | (q[2] << 16) | (uint32_t(q[3]) << 24);
          o[0] = field(v, masks[0]);
          o[1] = field(v, masks[1]);
          o[2] = field(v, masks[2]);
          continue;
        }
      }
      // Indices past the colour table show black.
      if (idx < colors) {
        o[0] = table[4 * idx + 2];
        o[1] = table[4 * idx + 1];
        o[2] = table[4 * idx];
      } else {
        o[0] = o[1] = o[2] = 0;
      }
    }
  }
  BMP_DecodeUninit(h);
  return 0;
}

bool ends_with(const std::string &s, const char *suffix) {
  size_t n = strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

}  // namespace

extern "C" int sp_codec_decode_pngbmp(const char *in, const char *out) {
  if (!in || !out) return 2;
  std::string outs(out);
  bool pam = ends_with(outs, ".pam");
  if (!pam && !ends_with(outs, ".ppm")) {
    fprintf(stderr, "output must end in .pam or .ppm: %s\n", out);
    return 2;
  }
  HMSTREAM s = MStreamOpenFromFileS(in, 1);
  if (!s) {
    fprintf(stderr, "cannot open %s\n", in);
    return 1;
  }
  uint8_t magic[8] = {0};
  MLong got = MStreamRead(s, magic, 8);
  MStreamSeek(s, 0, 0);
  Image img;
  std::string err;
  int rc;
  try {
    if (got >= 8 && memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
      rc = decode_png(s, pam, img, err);
    } else if (got >= 2 && magic[0] == 'B' && magic[1] == 'M') {
      rc = decode_bmp(s, img, err);
    } else {
      rc = 1;
      err = "neither a PNG nor a BMP file";
    }
  } catch (const std::bad_alloc &) {
    rc = 1;
    err = "out of memory for the picture";
  }
  MStreamClose(s);
  if (rc != 0) {
    fprintf(stderr, "%s: %s\n", in, err.c_str());
    return 1;
  }
  FILE *f = fopen(out, "wb");
  if (!f) {
    fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  if (pam)
    fprintf(f, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", img.w, img.h, img.channels,
            img.channels == 4 ? "RGB_ALPHA" : "RGB");
  else
    fprintf(f, "P6\n%u %u\n255\n", img.w, img.h);
  bool ok = fwrite(img.px.data(), 1, img.px.size(), f) == img.px.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  return 0;
}
