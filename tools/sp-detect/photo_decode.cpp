// JPEG (YCbCr or grey, any sampling the decoder gives), PNG and BMP photos to RGBA8888 through
// the library's decoders.
#include "photo_decode.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "ajljpeg.h"
#include "amcpng.h"
#include "bmpdec.h"
#include "mpbase.h"
#include "mstream.h"
#include "sp_ycc.h"

namespace photo {
namespace {

// A read-only cursor over bytes the caller owns; the bytes must outlive the decoder that reads
// through it.
struct MemStream {
  const MByte *data = nullptr;
  MLong size = 0;
  MLong pos = 0;
};

// The JPEG decoder's I/O callback. A read copies at most lCount bytes from pos and returns the
// count, which is 0 at the end; for example, with size 100, pos 90 and lCount 32, it copies 10.
MLong MemStreamIO(MLong op, MHandle h, MPVoid arg) {
  auto *s = static_cast<MemStream *>(h);
  switch (op) {
    case AJL_STREAM_READ: {
      auto *a = static_cast<AjlJpgStreamRW *>(arg);
      MLong n = s->size - s->pos;
      if (n > a->lCount) n = a->lCount;
      // This keeps the count from going negative when pos lies past the end.
      if (n < 0) n = 0;
      if (n) std::memcpy(a->pBuffer, s->data + s->pos, size_t(n));
      s->pos += n;
      return n;
    }
    case AJL_STREAM_SEEK: {
      auto *a = static_cast<AjlJpgStreamSeekArg *>(arg);
      // lOrigin 0 counts from the start, 1 from the end, and anything else from the current
      // position. A target outside 0..size returns -1 and leaves pos as it was: pos 40 with offset
      // -50 from the current position gives -10 and is refused.
      const int64_t base = a->lOrigin == 0 ? 0 : (a->lOrigin == 1 ? s->size : s->pos);
      const int64_t p = base + a->lOffset;
      if (p < 0 || p > s->size) return -1;
      s->pos = MLong(p);
      return 0;
    }
    case AJL_STREAM_TELL:
      return s->pos;
    // Any other operation does nothing and returns 0.
    default:
      return 0;
  }
}


// Decodes every component into its own plane at the component's subsampled size, in bands of one
// MCU height. It then refuses the picture if the decoder recorded damage, and converts the planes
// to RGBA with opaque alpha.
bool DecodeJpeg(const std::vector<uint8_t> &bytes, Rgba *out, std::string *error) {
  MemStream ms{bytes.data(), MLong(bytes.size()), 0};
  AjlJpgDecParam p{};
  p.hStream = &ms;
  p.pfnStreamIO = MemStreamIO;
  MHandle h = nullptr;
  if (ajlJpgDecoderCreate(&h, &p) != 0) {
    if (h) ajlJpgDecoderDestroy(h);
    *error = "the JPEG decoder refused the file";
    return false;
  }
  // The ratio starts at 1,1 so a grey file still divides safely; zero values from the decoder are
  // refused below.
  MLong size[2] = {0, 0}, mcu[2] = {0, 0}, ratio[2] = {1, 1}, sampling = 0, ncomp = 0;
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_SIZE, size, 8);
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_MCU_SIZE, mcu, 8);
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_CHROMA_RATIO, ratio, 8);
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_SAMPLING, &sampling, 4);
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_COMPONENTS, &ncomp, 4);
  // Grey sampling means one plane, whatever the component count says.
  const int n = sampling == AJL_SAMPLING_GREY ? 1 : int(ncomp);
  // A zero MCU height would keep the row loop from advancing, and a zero ratio would divide by
  // zero in the plane sizes.
  if ((n != 1 && n != 3) || size[0] < 1 || size[1] < 1 || int64_t(size[0]) * size[1] > AJL_DEC_MAX_PIXELS ||
      mcu[1] < 1 || ratio[0] < 1 || ratio[1] < 1) {
    ajlJpgDecoderDestroy(h);
    *error = "unsupported JPEG (components or size)";
    return false;
  }
  std::vector<std::vector<MByte>> planes(static_cast<size_t>(n));
  std::vector<MLong> pw(static_cast<size_t>(n)), ph(static_cast<size_t>(n));
  for (int c = 0; c < n; c++) {
    const long hx = c ? ratio[0] : 1, vx = c ? ratio[1] : 1;
    // The width is rounded up to whole chroma samples, plus 16 spare columns: a width of 101 with
    // ratio 2 gives 51 + 16 = 67. Heights follow the same rule.
    pw[size_t(c)] = MLong((size[0] + hx - 1) / hx + 16);
    ph[size_t(c)] = MLong((size[1] + vx - 1) / vx + 16);
    planes[size_t(c)].assign(size_t(pw[size_t(c)]) * size_t(ph[size_t(c)]), 0);
  }
  long row = 0;
  while (row < size[1]) {
    MByte *pp[3] = {};
    MLong pitches[3] = {};
    for (int c = 0; c < n; c++) {
      const long vx = c ? ratio[1] : 1;
      // Each band starts at this image row's position in every plane; for a chroma plane that is
      // row / vx, so luma row 32 with vx 2 starts at chroma row 16.
      pp[c] = planes[size_t(c)].data() + (row / vx) * pw[size_t(c)];
      pitches[c] = pw[size_t(c)];
    }
    MLong lines = mcu[1];
    // Any error status, including data that ends early, fails the whole decode.
    if (ajlJpgDecoderScanlines(h, pp, pitches, 0, &lines) != 0) {
      ajlJpgDecoderDestroy(h);
      *error = "corrupt JPEG data";
      return false;
    }
    // A call that yields no rows ends the loop instead of repeating forever.
    if (lines <= 0) break;
    row += lines;
  }
  // Rows are made as well as the data allows; a photo whose data ends early or is damaged is
  // still refused, as the library's load refuses it.
  MLong damage = 0;
  // The damage record must be read before the handle is destroyed. It also catches files that
  // produced every row from incomplete data.
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_DAMAGE, &damage, 4);
  ajlJpgDecoderDestroy(h);
  if (damage) {
    *error = damage & AJL_DAMAGE_ENDED ? "JPEG data that ends early" : "corrupt JPEG data";
    return false;
  }
  out->width = int(size[0]);
  out->height = int(size[1]);
  out->px.assign(size_t(out->width) * size_t(out->height) * 4, 255);
  for (int y = 0; y < out->height; y++)
    for (int x = 0; x < out->width; x++) {
      uint8_t *d = &out->px[(size_t(y) * size_t(out->width) + size_t(x)) * 4];
      const int Y = planes[0][size_t(y) * size_t(pw[0]) + size_t(x)];
      if (n == 1) {
        d[0] = d[1] = d[2] = uint8_t(Y);
        continue;
      }
      // Chroma is taken from the nearest sample with no interpolation: x / ratio[0] and y /
      // ratio[1]. Alpha stays 255 from the assign above.
      const size_t ci = size_t(y / ratio[1]) * size_t(pw[1]) + size_t(x / ratio[0]);
      // Cb and Cr are centred on zero before the colour conversion.
      sp_ycc_to_rgb(Y, planes[1][ci] - 128, planes[2][ci] - 128, &d[0], &d[1], &d[2]);
    }
  return true;
}

MPVoid heap_alloc(MDWord n) { return MMemAlloc(nullptr, MLong(n)); }
void heap_free(MPVoid p) { MMemFree(nullptr, p); }

bool DecodePng(const std::vector<uint8_t> &bytes, Rgba *out, std::string *error) {
  // The stream reads a private copy, which lives until MStreamClose below.
  std::vector<uint8_t> copy(bytes);
  HMSTREAM s = MStreamOpenFromMemoryBlock(copy.data(), MLong(copy.size()));
  if (s == nullptr) {
    *error = "cannot open a memory stream";
    return false;
  }
  AmcPngCreateParam p{s, heap_alloc, heap_free};
  MHandle h = nullptr;
  // Each later step runs only while ok holds, and the handle and stream are released on every
  // path.
  bool ok = AMC_PNG_DecoderCreate(&h, &p) == 0;
  MDWord passes = 1, w = 0, hh = 0, code = AMC_PNG_OUT_BGRA32;
  if (ok) {
    AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_COLOR, &code, 4);
    AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_PASSES, &passes, 4);
    AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_OUT_WIDTH, &w, 4);
    AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_OUT_HEIGHT, &hh, 4);
    // Zero sizes are refused, and the pixel limit is checked in 64 bits so two 32-bit sizes cannot
    // overflow.
    ok = w > 0 && hh > 0 && uint64_t(w) * hh <= uint64_t(AJL_DEC_MAX_PIXELS);
  }
  if (ok) {
    out->width = int(w);
    out->height = int(hh);
    out->px.assign(size_t(w) * hh * 4, 0);
    for (MDWord pass = 0; pass < passes && ok; ++pass)
      for (MDWord y = 0; y < hh && ok; ++y) {
        MByte *rowp = out->px.data() + size_t(w) * 4 * y;
        MLong idx = MLong(y);
        ok = AMC_PNG_DecoderScanline(h, &rowp, nullptr, &idx) == 0;
      }
  }
  if (h) AMC_PNG_DecoderDestroy(&h);
  MStreamClose(s);
  if (!ok) {
    *error = "the PNG decoder refused the file";
    return false;
  }
  // Swaps the BGRA output into RGBA; the PNG's own alpha is kept.
  for (size_t i = 0; i < out->px.size(); i += 4) std::swap(out->px[i], out->px[i + 2]);  // BGRA -> RGBA
  return true;
}

}  // namespace

// Returns false and leaves error untouched when the product fits the limit; otherwise it writes a
// message naming both sizes.
bool TooLarge(uint64_t width, uint64_t height, std::string *error) {
  if (width * height <= uint64_t(AJL_DEC_MAX_PIXELS)) return false;
  *error = "the picture is " + std::to_string(width) + " x " + std::to_string(height) + ": larger than the " +
           std::to_string(AJL_DEC_MAX_PIXELS) + " pixels this tool takes";
  return true;
}

// Returns an empty string when the masks cannot be read or all three are single runs of bits.
// Otherwise it returns text naming the three masks, used to explain an unsupported BMP.
std::string BmpMasksSplit(HMSTREAM s) {
  MDWord m[3];
  if (BMP_GetMaskFromFile(s, m) != 0 ||
      (BMP_BitFieldContiguous(m[0]) && BMP_BitFieldContiguous(m[1]) && BMP_BitFieldContiguous(m[2])))
    return std::string();
  char text[128];
  std::snprintf(text, sizeof text, "its bit-field masks are not each one run of bits (red 0x%X, green 0x%X, blue 0x%X)",
                unsigned(m[0]), unsigned(m[1]), unsigned(m[2]));
  return text;
}

bool DecodeBmpRgb(HMSTREAM s, int *width, int *height, std::vector<uint8_t> *rgb, std::string *error) {
  std::string &err = *error;
  MHandle h = nullptr;
  MRESULT r = BMP_DecodeInit(s, &h);
  if (r != 0) {
    err = "not a BMP the decoder accepts (error " + std::to_string(r) + ")";
    const std::string split = r == MERR_UNSUPPORTED ? BmpMasksSplit(s) : std::string();
    if (!split.empty()) err += ": " + split;
    return false;
  }
  BMP_INFOHEADER info;
  BMP_DecodeGetInfoHeader(h, &info);
  // With this set, row y of rgb is picture row y counted from the top, whichever way the file
  // stores its rows.
  BMP_DecodeSetInvertion(h, 1);  // top row first
  MLong tsize = 0;
  // The first call only reports the table size. The extra 4 bytes keep the buffer non-empty when
  // there is no table, and each entry takes 4 bytes, blue first.
  BMP_DecodeGetColorTab(h, nullptr, &tsize);
  std::vector<uint8_t> table(static_cast<size_t>(tsize) + 4);
  BMP_DecodeGetColorTab(h, table.data(), &tsize);
  uint32_t colors = static_cast<uint32_t>(tsize / 4);
  MDWord masks[3] = {0x7C00, 0x03E0, 0x001F};
  // 12-bit pixels are read as 16-bit words. The defaults are 5-5-5 masks for 16 bits and 8-8-8
  // masks for 32 bits, which stand when the file has no bit fields.
  uint32_t depth = info.biBitCount == 12 ? 16 : info.biBitCount;
  if (depth == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0xFF00;
    masks[2] = 0xFF;
  }
  BMP_DecodeGetMask(h, masks);  // leaves the defaults without bit fields
  // A negative biHeight marks a top-down file; only its magnitude counts as the height.
  const int64_t bw = info.biWidth, bh = info.biHeight < 0 ? -static_cast<int64_t>(info.biHeight) : info.biHeight;
  if (bw < 1 || bh < 1 || TooLarge(uint64_t(bw), uint64_t(bh), error)) {
    // TooLarge writes its own reason, so this message fills in only for sizes under 1.
    if (err.empty()) err = "the BMP header gives no picture size";
    BMP_DecodeUninit(h);
    return false;
  }
  const uint32_t w = static_cast<uint32_t>(bw), hgt = static_cast<uint32_t>(bh);
  rgb->assign(size_t(w) * hgt * 3, 0);
  // Rows are padded to whole 32-bit words: width 10 at 24 bits is 240 bits, (240 + 31) >> 5 = 8
  // words, 32 bytes.
  size_t stride = ((size_t(w) * depth + 31) >> 5) * 4;
  std::vector<uint8_t> row(stride);
  for (uint32_t y = 0; y < hgt; ++y) {
    MLong done = 0;
    // Decodes exactly one row per call; anything other than one row done counts as corrupt data.
    r = BMP_DecodeScanLines(h, row.data(), 1, nullptr, &done);
    if (r != 0 || done != 1) {
      err = "corrupt BMP data (error " + std::to_string(r) + ") at row " + std::to_string(y);
      BMP_DecodeUninit(h);
      return false;
    }
    uint8_t *o = rgb->data() + size_t(y) * w * 3;
    for (uint32_t x = 0; x < w; ++x, o += 3) {
      uint32_t idx = 0;
      switch (depth) {
        // The leftmost pixel is the high bit: x = 9 reads byte 1, bit 6.
        case 1: idx = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
        // Even x takes the high nibble and odd x the low one.
        case 4: idx = (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4; break;
        case 8: idx = row[x]; break;
        case 16: {
          uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
          o[0] = BMP_BitFieldTo8(v, masks[0]);
          o[1] = BMP_BitFieldTo8(v, masks[1]);
          o[2] = BMP_BitFieldTo8(v, masks[2]);
          continue;
        }
        // 24-bit pixels are stored blue, green, red.
        case 24: o[0] = row[3 * x + 2]; o[1] = row[3 * x + 1]; o[2] = row[3 * x]; continue;
        // 32-bit pixels, and any depth not listed above, are read as a little-endian word through
        // the masks.
        default: {
          const uint8_t *q = &row[4 * x];
          uint32_t v = q[0] | (q[1] << 8) | (q[2] << 16) | (uint32_t(q[3]) << 24);
          o[0] = BMP_BitFieldTo8(v, masks[0]);
          o[1] = BMP_BitFieldTo8(v, masks[1]);
          o[2] = BMP_BitFieldTo8(v, masks[2]);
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
  *width = int(w);
  *height = int(hgt);
  return true;
}


namespace {

// Decodes through DecodeBmpRgb and widens each RGB triple to RGBA with alpha 255; 2 pixels go from
// 6 bytes to 8.
bool DecodeBmp(const std::vector<uint8_t> &bytes, Rgba *out, std::string *error) {
  std::vector<uint8_t> copy(bytes);
  HMSTREAM s = MStreamOpenFromMemoryBlock(copy.data(), MLong(copy.size()));
  if (s == nullptr) {
    *error = "cannot open a memory stream";
    return false;
  }
  std::vector<uint8_t> rgb;
  const bool ok = DecodeBmpRgb(s, &out->width, &out->height, &rgb, error);
  MStreamClose(s);
  if (!ok) return false;
  out->px.resize(rgb.size() / 3 * 4);
  for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
    std::memcpy(&out->px[j], &rgb[i], 3);
    out->px[j + 3] = 255;
  }
  return true;
}

}  // namespace

// The decoder is chosen by leading bytes, checked in the order JPEG (FF D8), PNG, then BMP. An
// allocation failure in any decoder becomes an error message rather than an exception.
bool DecodeBytes(const std::vector<uint8_t> &bytes, Rgba *out, std::string *error) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  try {
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8) return DecodeJpeg(bytes, out, error);
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return DecodePng(bytes, out, error);
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return DecodeBmp(bytes, out, error);
  } catch (const std::bad_alloc &) {
    *error = "out of memory for the picture";
    return false;
  }
  *error = "neither a JPEG, a PNG nor a BMP file";
  return false;
}

bool ReadFileBytes(const std::string &path, std::vector<uint8_t> *out, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  // A failed read (a directory opens but cannot be read) throws from inside the stream buffer.
  try {
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure &) {
    // out is emptied so a failed read leaves no partial bytes.
    out->clear();
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

bool DecodeFile(const std::string &path, Rgba *out, std::string *error) {
  std::vector<uint8_t> bytes;
  // Decoding runs only after a full read; either step's failure leaves its reason in error.
  return ReadFileBytes(path, &bytes, error) && DecodeBytes(bytes, out, error);
}

// Averages each 2x2 block with rounding, dropping an odd last row or column: 5x3 becomes 2x1, and
// values 10, 11, 12, 13 give (46 + 2) / 4 = 12.
Rgba Halved(const Rgba &in) {
  Rgba out;
  out.width = in.width / 2;
  out.height = in.height / 2;
  out.px.resize(size_t(out.width) * size_t(out.height) * 4);
  const size_t stride = size_t(in.width) * 4;
  for (int y = 0; y < out.height; ++y) {
    const uint8_t *a = in.px.data() + size_t(2 * y) * stride, *b = a + stride;
    uint8_t *o = out.px.data() + size_t(y) * size_t(out.width) * 4;
    for (int x = 0; x < out.width * 4; ++x) {
      // Output byte x belongs to output pixel x / 4, whose block starts at input pixel 2 * (x /
      // 4), byte 8 * (x / 4), plus the channel.
      const int k = (x / 4) * 8 + x % 4;  // channel x % 4 of the block's left pixels
      o[x] = uint8_t((a[k] + a[k + 4] + b[k] + b[k + 4] + 2) / 4);
    }
  }
  return out;
}

// 90 turns clockwise: the top-left pixel (0,0) goes to (height-1, 0), the top-right. 180 and 270
// follow the same pattern, -1 mirrors left to right, and any other value copies unchanged.
Rgba Rotate(const Rgba &in, int degrees) {
  Rgba out;
  const bool swap = degrees == 90 || degrees == 270;
  out.width = swap ? in.height : in.width;
  out.height = swap ? in.width : in.height;
  out.px.resize(in.px.size());
  for (int y = 0; y < in.height; y++)
    for (int x = 0; x < in.width; x++) {
      int nx = x, ny = y;
      switch (degrees) {
        case 90: nx = in.height - 1 - y; ny = x; break;
        case 180: nx = in.width - 1 - x; ny = in.height - 1 - y; break;
        case 270: nx = y; ny = in.width - 1 - x; break;
        case -1: nx = in.width - 1 - x; break;
        default: break;
      }
      std::memcpy(&out.px[(size_t(ny) * size_t(out.width) + size_t(nx)) * 4],
                  &in.px[(size_t(y) * size_t(in.width) + size_t(x)) * 4], 4);
    }
  return out;
}

// The descriptor points into img.px without copying, so it is valid only while img lives and its
// buffer is not reallocated. The pitch is width * 4.
ASVLOFFSCREEN Offscreen(const Rgba &img) {
  ASVLOFFSCREEN in;
  std::memset(&in, 0, sizeof in);
  in.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
  in.i32Width = img.width;
  in.i32Height = img.height;
  in.ppu8Plane[0] = const_cast<uint8_t *>(img.px.data());
  in.pi32Pitch[0] = img.width * 4;
  return in;
}

}  // namespace photo
