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
#include "photo_decode.h"
#include "pngbmp_stream.h"

namespace {

// Holds a decoded picture as tightly packed rows with no padding between them, so px always has w
// * h * channels bytes.
struct Image {
  uint32_t w = 0, h = 0;
  int channels = 3;  // 3 RGB, 4 RGBA
  std::vector<uint8_t> px;
};

// These allocator callbacks go to the PNG decoder through AmcPngCreateParam and forward to the
// platform heap with a null context.
MPVoid heap_alloc(MDWord n) { return MMemAlloc(nullptr, static_cast<MLong>(n)); }
void heap_free(MPVoid p) { MMemFree(nullptr, p); }

int decode_png(HMSTREAM s, bool want_alpha, Image &img, std::string &err) {
  AmcPngCreateParam p{s, heap_alloc, heap_free};
  MHandle h = nullptr;
  if (AMC_PNG_DecoderCreate(&h, &p) != 0) {
    MDWord e = 0;
    // When creation fails, the handle may still be set, and only then is the decoder's last error
    // read; otherwise the message shows 0.
    if (h) AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_LAST_ERROR, &e, 4);
    AMC_PNG_DecoderDestroy(&h);
    err = "not a PNG the decoder accepts (error " + std::to_string(e) + ")";
    return 1;
  }
  MDWord transparent = 0, passes = 1, w = 0, hh = 0;
  AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_HAS_TRANSPARENCY, &transparent, 4);
  // Alpha is kept only when the caller asked for it (a PAM output) and the PNG reports
  // transparency; a PPM output always gets RGB24.
  img.channels = want_alpha && transparent ? 4 : 3;
  MDWord code = img.channels == 4 ? AMC_PNG_OUT_BGRA32 : AMC_PNG_OUT_RGB24;
  AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_COLOR, &code, 4);
  AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_PASSES, &passes, 4);
  AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_OUT_WIDTH, &w, 4);
  AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_OUT_HEIGHT, &hh, 4);
  // The size is checked before any buffer is allocated, and TooLarge writes the reason into err.
  if (photo::TooLarge(w, hh, &err)) {
    AMC_PNG_DecoderDestroy(&h);
    return 1;
  }
  img.w = w;
  img.h = hh;
  size_t stride = size_t(w) * img.channels;
  img.px.assign(stride * hh, 0);
  // Every pass asks for every row into the same buffer, so each row ends up as the last pass
  // leaves it.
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
  // The decoder gives BGRA, so bytes 0 and 2 of each pixel are swapped for PAM's RGBA order; for
  // example 10,20,30,255 becomes 30,20,10,255. RGB24 output needs no swap.
  if (img.channels == 4)
    for (size_t i = 0; i < img.px.size(); i += 4) {
      uint8_t t = img.px[i];
      img.px[i] = img.px[i + 2];
      img.px[i + 2] = t;
    }
  return 0;
}

int decode_bmp(HMSTREAM s, Image &img, std::string &err) {
  int w = 0, h = 0;
  if (!photo::DecodeBmpRgb(s, &w, &h, &img.px, &err)) return 1;
  img.w = static_cast<uint32_t>(w);
  img.h = static_cast<uint32_t>(h);
  img.channels = 3;
  return 0;
}

// Only the string's characters are lowercased, so the suffix must be given in lowercase; "OUT.PAM"
// matches ".pam".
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
  // The extension decides both the header written and whether alpha is asked of the PNG decoder.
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
  // The stream is rewound after sniffing so the decoders read the file from its first byte; got
  // may be under 8 for a short file, which the checks below allow for.
  MStreamSeek(s, 0, 0);
  Image img;
  std::string err;
  int rc;
  // A std::bad_alloc from the pixel buffer is caught here, so the stream is still closed below.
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
  // fclose runs even when fwrite fell short, and the write counts as good only when both succeed.
  bool ok = fwrite(img.px.data(), 1, img.px.size(), f) == img.px.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  return 0;
}
