// The full-size save of a JPEG or BMP that the library's codecs do not take (four colour
// components, arithmetic coding, a chroma sampling the framework cannot convert; a colour table
// beside 24-bit pixels, an info header of another size, ...): the photograph is decoded by the
// host's own decoder, the one that made the host's preview, through the host file layer, and
// converted to the working image as LoadImage converts a preview.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "aff_context.h"
#include "aff_save.h"
#include "ajljpeg.h"
#include "bmpdec.h"
#include "host_file.h"
#include "mcodec.h"
#include "mdbitmap.h"
#include "sp_pixconv.h"

namespace {

MLong Word(const MByte *p) { return (MLong(p[0]) << 8) | p[1]; }
uint32_t Le16(const MByte *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const MByte *p) { return Le16(p) | Le16(p + 2) << 16; }

// The note of the last save, when it went another way than the usual one.
char g_note[320];

}  // namespace

extern "C" {

MLong aff_jpeg_kind(const MByte *data, MLong size, MChar *out, MLong outSize) {
  if (out == nullptr || outSize < 1) return -1;
  out[0] = '\0';
  if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return -1;
  // The segments up to the first scan; a frame header tells the coding, precision and sampling.
  for (MLong i = 2; i + 4 <= size;) {
    if (data[i] != 0xFF) return -1;
    const MByte m = data[i + 1];
    if (m == 0xFF) {
      ++i;  // fill byte
      continue;
    }
    if (m == 0xDA || m == 0xD9) return -1;  // a scan or the end before any frame header
    const MLong len = Word(data + i + 2);
    if (len < 2 || i + 2 + len > size) return -1;
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (!frame) {
      i += 2 + len;
      continue;
    }
    const MByte *f = data + i + 4;
    if (len < 8) return -1;
    const MLong precision = f[0], comps = f[5], height = Word(f + 1), width = Word(f + 3);
    int n;
    if (m >= 0xC9)
      n = std::snprintf(out, size_t(outSize), "arithmetic coding");
    else if (m == 0xC3 || m == 0xC7)
      n = std::snprintf(out, size_t(outSize), "lossless coding");
    else if (m >= 0xC5)
      n = std::snprintf(out, size_t(outSize), "hierarchical coding");
    else if (precision != 8)
      n = std::snprintf(out, size_t(outSize), "%d-bit samples", int(precision));
    else if (comps == 4)
      n = std::snprintf(out, size_t(outSize), "four colour components (CMYK or YCCK)");
    else if (int64_t(width) * height > AJL_DEC_MAX_PIXELS) {
      // The decoder's cap, which it answers with the code of a kind it does not take: the
      // sampling factors after it were named in its place (a baseline 4:2:0 photograph of
      // 12000 x 12000 pixels called a JPEG "with sampling factors 2x2, 1x1, 1x1").
      n = std::snprintf(out, size_t(outSize), "%d x %d pixels, more than the %d (2^27) the library's JPEG decoder takes",
                        int(width), int(height), AJL_DEC_MAX_PIXELS);
      return n < 0 ? -1 : 1;
    } else if (comps == 3 && len >= 8 + 9) {
      const MByte *c = f + 6;
      n = std::snprintf(out, size_t(outSize), "sampling factors %dx%d, %dx%d, %dx%d", c[1] >> 4, c[1] & 15,
                        c[4] >> 4, c[4] & 15, c[7] >> 4, c[7] & 15);
    } else {
      n = std::snprintf(out, size_t(outSize), "%d colour components", int(comps));
    }
    return n < 0 ? -1 : 0;
  }
  return -1;
}

MLong aff_jpeg_ends_complete(const MByte *data, MLong size) {
  if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  // The segments walked from the start marker as a decoder reads them, each scan's coded data
  // passed over up to the first marker that is neither a restart nor a stuffed zero: the image
  // is whole when its end marker comes before the bytes run out. Whatever follows that marker
  // (a camera's trailer, a video, a second picture, any of them cut) is no part of the image; the
  // last 0xFF 0xDA pair of the file, taken for the last scan before, often lay in such bytes and
  // had a whole photograph refused as cut short.
  MLong i = 2;
  bool scanned = false;
  while (i + 1 < size) {
    if (data[i] != 0xFF) {
      ++i;  // stray bytes between segments, skipped as decoders skip them
      continue;
    }
    const MByte m = data[i + 1];
    if (m == 0xD9) return scanned ? 1 : 0;  // no scan: no pixels at all
    if (m == 0xFF) {
      ++i;  // fill byte
      continue;
    }
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      i += 2;  // markers without a length
      continue;
    }
    if (i + 3 >= size) return 0;
    const MLong len = Word(data + i + 2);
    if (len < 2) return 0;
    i += 2 + len;
    if (m != 0xDA) continue;
    scanned = true;
    while (i + 1 < size) {
      const MByte next = data[i + 1];
      if (data[i] == 0xFF && next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
      ++i;
    }
  }
  return 0;
}

MLong aff_bmp_kind(const MByte *data, MLong size, MChar *out, MLong outSize) {
  if (out == nullptr || outSize < 1) return -1;
  out[0] = '\0';
  if (data == nullptr || size < 18 || data[0] != 'B' || data[1] != 'M') return -1;
  const uint32_t header = Le32(data + 14);
  int n;
  if (header == 12 && size >= 26) {
    n = std::snprintf(out, size_t(outSize), "%u bits per pixel and a 12-byte info header", Le16(data + 24));
  } else if (header >= 40 && size >= 50) {
    const uint32_t bits = Le16(data + 28), compression = Le32(data + 30), colours = Le32(data + 46);
    if (header != 40 && header != 56 && header != 108 && header != 124)
      n = std::snprintf(out, size_t(outSize), "a %u-byte info header (%u bits per pixel, compression %u)", header, bits,
                        compression);
    else if (bits >= 24 && colours != 0)
      n = std::snprintf(out, size_t(outSize), "%u bits per pixel and a colour table of %u entries beside them", bits,
                        colours);
    else if (compression == 3 && size >= 66 &&
             !(BMP_BitFieldContiguous(Le32(data + 54)) && BMP_BitFieldContiguous(Le32(data + 58)) &&
               BMP_BitFieldContiguous(Le32(data + 62))))
      n = std::snprintf(out, size_t(outSize),
                        "bit-field masks that are not each one run of bits (red 0x%X, green 0x%X, blue 0x%X)",
                        Le32(data + 54), Le32(data + 58), Le32(data + 62));
    else
      n = std::snprintf(out, size_t(outSize), "%u bits per pixel and compression %u", bits, compression);
  } else {
    n = std::snprintf(out, size_t(outSize), "a %u-byte info header", header);
  }
  return n < 0 ? -1 : 0;
}

MLong aff_bmp_ends_complete(const MByte *data, MLong size) {
  if (data == nullptr || size < 30) return 0;
  const uint64_t offset = Le32(data + 10), header = Le32(data + 14);
  uint64_t width, height, bits, compression = 0, stated = 0;
  if (header == 12) {
    width = Le16(data + 18), height = Le16(data + 20), bits = Le16(data + 24);
  } else {
    if (size < 38) return 0;
    const int32_t h = int32_t(Le32(data + 22));
    width = Le32(data + 18), height = h < 0 ? uint64_t(-int64_t(h)) : uint64_t(h), bits = Le16(data + 28);
    compression = Le32(data + 30), stated = Le32(data + 34);
  }
  // Rows of whole 32-bit words for uncompressed and bit-field pixels; the stated data size for
  // compressed ones (run lengths, an embedded JPEG or PNG).
  const bool plain = compression == 0 || compression == 3 || compression == 6;
  // Widths of 32 bits, depths of 16 and heights of 31 multiplied out would pass 64 bits: a row
  // longer than the whole file is cut short at once, and below that the rows' total fits.
  if (!plain) return offset + stated <= uint64_t(size) ? 1 : 0;
  const uint64_t row = ((width * bits + 31) >> 5) * 4;  // below 2^47
  if (row > uint64_t(size)) return 0;
  return offset + row * height <= uint64_t(size) ? 1 : 0;
}

const MChar *aff_save_big_note(void) { return g_note; }

void aff_save_big_clear_note(void) { g_note[0] = '\0'; }

MLong aff_save_from_host_decode(const MChar *path, MLong type, const MByte *data, MLong size, MLong width,
                                MLong height, MByte *yuyv, MLong pitch) {
  if (path == nullptr || yuyv == nullptr || width < 2 || height < 1) return MDUTILS_ERR_INVALID_PARAM;
  if (type != MD_FILE_JPEG && type != MD_FILE_BMP) return MDUTILS_ERR_INVALID_PARAM;
  const MLong evenW = (width + 1) & ~1;
  if (pitch < 2 * evenW) return MDUTILS_ERR_INVALID_PARAM;
  const bool bmp = type == MD_FILE_BMP;
  // "a JPEG with arithmetic coding, which the library's codecs do not take", or for a frame
  // beyond the JPEG decoder's cap "a JPEG of 12000 x 12000 pixels, more than the ... it takes".
  char kind[128], what[192];
  const MLong named = bmp ? aff_bmp_kind(data, size, kind, sizeof kind) : aff_jpeg_kind(data, size, kind, sizeof kind);
  if (named == 1)
    std::snprintf(what, sizeof what, "a JPEG of %s", kind);
  else
    std::snprintf(what, sizeof what, "a %s with %s, which the library's codecs do not take", bmp ? "BMP" : "JPEG",
                  named == 0 ? kind : "a coding");
  // A host's decoder fills what a file lacks with grey without a word: a file cut short is
  // refused here as the library's own decoder refuses one.
  if (!(bmp ? aff_bmp_ends_complete(data, size) : aff_jpeg_ends_complete(data, size))) {
    aff_refuse("the photograph is %s, and its data ends before %s: the file is cut short", what,
               bmp ? "the pixels its headers announce" : "its end marker");
    return MDUTILS_ERR_READ;
  }
  SpHostImage img{};
  if (sp_host_decode_image(path, &img) != 0) {
    aff_refuse("the photograph is %s, and the host's decoder gave no bitmap for it either", what);
    return MDUTILS_ERR_UNSUPPORTED;
  }
  MLong r = 0;
  if (img.lFormat != SP_HOST_FORMAT_RGBA_8888 || img.pPixels == nullptr || img.lWidth != width ||
      img.lHeight != height || int64_t(img.lStride) < 4 * int64_t(width)) {
    aff_refuse("the photograph is %s, and the host's decoder gave a bitmap of %d x %d (format %d), not one of its "
               "full size %d x %d in 32-bit colour",
               what, int(img.lWidth), int(img.lHeight), int(img.lFormat), int(width), int(height));
    r = MDUTILS_ERR_UNSUPPORTED;
  }
  if (r == 0) {
    // Rows of whole pairs: an odd width's spare pixel repeats the last one.
    std::vector<MByte> row;
    if (width != evenW) row.resize(size_t(4) * size_t(evenW));
    for (MLong y = 0; y < height; ++y) {
      const MByte *src = img.pPixels + ptrdiff_t(y) * img.lStride;
      if (!row.empty()) {
        std::memcpy(row.data(), src, size_t(4) * size_t(width));
        std::memcpy(row.data() + 4 * size_t(width), src + 4 * size_t(width - 1), 4);
        src = row.data();
      }
      RGBA8888_to_YUYV(src, yuyv + ptrdiff_t(y) * pitch, evenW, 1, 4 * evenW);
    }
    std::snprintf(g_note, sizeof g_note,
                  "the photograph is %s: it was saved at its full size %d x %d from the host's own decode of it", what,
                  int(width), int(height));
  }
  sp_host_release_image(&img);
  return r;
}

}  // extern "C"
