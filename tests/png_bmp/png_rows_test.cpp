// PNG rows: the unfilter kernel against the filter definitions for every pixel size, and the row
// combiners of every pixel kind against the pixel rules of each output code, with and without
// transparency and the keep flag, for plain and interlaced files (interlaced rows go straight
// to their columns) and for reduced widths.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "png_builder.h"
#include "png_util.h"
#include "pngdec_int.h"

namespace {

using pngbuild::Png;

// ---- unfiltering ----

uint8_t PaethRef(int a, int b, int c) {
  // The Paeth predictor: p = a + b - c, and the neighbour nearest p wins, ties going to a, then b.
  // With a = 10, b = 20, c = 15, p is 15, pa and pb are 5 and pc is 0, so c is returned.
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Each depth, width and filter gets a random row and a random previous row. The expected row is
// built by applying the filter definitions in order, and it must equal what Am_Png_Filter_Row
// makes of the row in place.
TEST(PngRows, UnfilterMatchesTheFilterDefinitions) {
  std::mt19937 rng(14);
  for (uint8_t depth : {1, 8, 16, 24, 32, 48, 64}) {
    // The byte distance to the left neighbour is 1 below 8 bits, so depth 48 gives 6 and depth 1
    // gives 1.
    const uint32_t bpp = depth < 8 ? 1 : depth / 8u;
    for (uint32_t pixels : {1u, 2u, 37u}) {
      // Row length in bytes: 37 pixels at depth 1 take (37 + 7) / 8 = 5 bytes, and at depth 48
      // they take 222.
      const uint32_t n = depth < 8 ? (pixels * depth + 7) / 8 : pixels * bpp;
      for (uint32_t filter = 1; filter <= 5; ++filter) {
        std::vector<uint8_t> row(n), up(n + 1);
        for (auto &b : row) b = static_cast<uint8_t>(rng());
        for (auto &b : up) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> want = row;
        for (uint32_t i = 0; i < n; ++i) {
          // a is read from want, which is already reconstructed, because unfiltering adds to
          // decoded left neighbours. c is the previous row's byte bpp places left. Both are 0
          // within the first bpp bytes.
          const int a = i >= bpp ? want[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
          // Filter 3 floors the sum, so a = 255 and b = 254 predict 254. Filter 5 predicts
          // nothing.
          const int pred = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? PaethRef(a, b, c) : 0;
          want[i] = static_cast<uint8_t>(want[i] + pred);
        }
        if (filter == 5) want[0] = 0;  // an unknown filter: the first byte 0, the rest as decoded
        // Only pixel_depth and prev_row are set; the rest of the context stays zeroed.
        AmPngRowInfo info = {};
        info.pixel_depth = depth;
        AmPngContext ctx = {};
        ctx.row_info = &info;
        ctx.prev_row = up.data();
        Am_Png_Filter_Row(&ctx, row.data(), n, filter);
        ASSERT_EQ(row, want) << "depth " << int(depth) << " pixels " << pixels << " filter " << filter;
      }
    }
  }
}

// ---- combiners ----

struct Image {
  // ctype and depth are the IHDR colour type and bit depth.
  uint8_t ctype, depth;
  uint32_t w, h;
  std::vector<uint32_t> px;  // samples per pixel, as stored (16-bit values whole)
  // plte holds three bytes an entry; trns holds the tRNS chunk's body as written.
  std::vector<uint8_t> plte, trns;
};

// Samples per pixel by colour type: 2 gives 3, 4 gives 2, 6 gives 4, and grey (0) and palette (3)
// give 1.
int Channels(uint8_t ctype) { return ctype == 2 ? 3 : ctype == 4 ? 2 : ctype == 6 ? 4 : 1; }

// Filter-type-0 rows of the pixels in columns x0, x0 + dx, ... of rows y0, y0 + dy, ...
void AppendRows(const Image &im, uint32_t x0, uint32_t dx, uint32_t y0, uint32_t dy, std::vector<uint8_t> *raw) {
  const int ch = Channels(im.ctype);
  for (uint32_t y = y0; y < im.h; y += dy) {
    // A pass with no columns gives no rows at all, not even filter bytes.
    if (x0 >= im.w) return;
    raw->push_back(0);
    uint32_t acc = 0;
    int nbits = 0;
    for (uint32_t x = x0; x < im.w; x += dx)
      for (int c = 0; c < ch; ++c) {
        const uint32_t v = im.px[(y * im.w + x) * ch + c];
        if (im.depth == 16) {
          raw->push_back(static_cast<uint8_t>(v >> 8));
          raw->push_back(static_cast<uint8_t>(v));
        } else if (im.depth == 8) {
          raw->push_back(static_cast<uint8_t>(v));
        } else {
          // Samples below 8 bits are packed from the high bits down, and each full byte is
          // flushed.
          acc = acc << im.depth | v;
          nbits += im.depth;
          if (nbits == 8) raw->push_back(static_cast<uint8_t>(acc)), acc = 0, nbits = 0;
        }
      }
    // Leftover bits are moved to the top of a last byte. At depth 1, 19 pixels make two bytes plus
    // 3 bits shifted up by 5.
    if (nbits) raw->push_back(static_cast<uint8_t>(acc << (8 - nbits)));
  }
}

// The rows are stored uncompressed in one IDAT. Interlaced files hold the seven Adam7 passes one
// after another.
std::vector<uint8_t> File(const Image &im, bool interlaced) {
  std::vector<uint8_t> raw;
  if (!interlaced) {
    AppendRows(im, 0, 1, 0, 1, &raw);
  } else {
    // Per pass: first column, column step, first row, row step.
    static const uint32_t kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const uint32_t kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p) AppendRows(im, kX0[p], kDx[p], kY0[p], kDy[p], &raw);
  }
  Png png;
  png.ihdr(im.w, im.h, im.depth, im.ctype, interlaced ? 1 : 0);
  if (!im.plte.empty()) png.chunk("PLTE", im.plte);
  if (!im.trns.empty()) png.chunk("tRNS", im.trns);
  return png.idat(pngbuild::zlib_stored(raw)).iend().bytes;
}

// Alpha blend with floor: c = 200, a = 128, b = 0 gives 25600 / 255 = 100.
uint8_t Blend(uint32_t c, uint32_t a, uint32_t b) { return static_cast<uint8_t>((c * a + b * (255 - a)) / 255); }
uint16_t Pack(int code, uint32_t r, uint32_t g, uint32_t b) {
  // 5-6-5 packing. Code 4 puts blue in the top five bits and code 5 puts red there, so pure red is
  // 0x001F in code 4 and 0xF800 in code 5.
  return static_cast<uint16_t>(code == 4 ? (b >> 3) << 11 | (g >> 2) << 5 | r >> 3 : (r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
}

// The output row bytes of the whole image by the pixel rules of each kind and code.
std::vector<uint8_t> Expected(const Image &im, int code, bool keep, const AmPngBackground &bgRec) {
  const int ch = Channels(im.ctype);
  // T means tRNS is applied against the background because transparency is not kept.
  const bool wide = im.depth == 16, trns = !im.trns.empty(), T = trns && !keep;
  auto low = [wide](uint32_t v) { return static_cast<uint8_t>(wide ? v >> 8 : v); };  // reduced sample
  // The background is reduced like the samples: red 0x1234 gives 0x12 for 16-bit images and 0x34
  // (the cast keeps the low byte) otherwise.
  const uint8_t bgR = low(bgRec.red), bgG = low(bgRec.green), bgB = low(bgRec.blue), bgY = low(bgRec.grey);
  uint32_t tR = 0, tG = 0, tB = 0, tY = 0;
  // tRNS for types 2 and 0 holds big-endian 16-bit values, compared with whole stored samples.
  if (trns && im.ctype == 2) tR = im.trns[0] << 8 | im.trns[1], tG = im.trns[2] << 8 | im.trns[3], tB = im.trns[4] << 8 | im.trns[5];
  if (trns && im.ctype == 0) tY = im.trns[0] << 8 | im.trns[1];
  std::vector<uint8_t> out;
  if (code == 0) {  // the rows as they are, 16-bit samples cut to their high bytes
    std::vector<uint8_t> raw;
    Image cut = im;
    if (wide) {
      cut.depth = 8;
      for (auto &v : cut.px) v >>= 8;
    }
    AppendRows(cut, 0, 1, 0, 1, &raw);
    for (size_t i = 0; i < raw.size(); ++i)
      if (i % (raw.size() / im.h) != 0) out.push_back(raw[i]);  // drop the filter bytes
    return out;
  }
  for (uint32_t i = 0; i < im.w * im.h; ++i) {
    const uint32_t *p = &im.px[i * ch];
    uint32_t r, g, b, a = 255;
    bool bgA = false;  // the alpha of code 3 is the background's
    bool key = false;  // the pixel is the transparent colour: alpha 0 in code 3
    switch (im.ctype) {
      case 3: {
        const uint32_t v = p[0];
        r = im.plte[3 * v], g = im.plte[3 * v + 1], b = im.plte[3 * v + 2];
        // Palette alpha comes from the tRNS entry when the index has one, otherwise it is 255.
        // With {0, 128, 255, 7, 200}, index 1 gives 128 and index 12 gives 255.
        a = v < im.trns.size() ? im.trns[v] : 255;
        if (code != 3 && T && v < im.trns.size()) r = Blend(r, a, bgR), g = Blend(g, a, bgG), b = Blend(b, a, bgB);
        break;
      }
      case 0:
        key = trns && p[0] == tY;
        if (im.depth == 1) {
          // At depth 1 the grey sample 1 becomes 255, and a transparent pixel becomes the
          // background grey in every code but 3.
          r = g = b = p[0] ? 255 : 0;
          if (code != 3 && T && p[0] == tY) r = g = b = bgY;
        } else {
          r = g = b = low(p[0]);
          // Above depth 1 only codes 1 and 2 swap in the background grey; codes 4 and 5 keep the
          // grey.
          if (code != 3 && code < 4 && T && p[0] == tY) r = g = b = bgY;
        }
        // Kinds without an alpha channel take the background's alpha in code 3, or 0 for the
        // transparent colour.
        bgA = true;
        break;
      case 4:
        r = g = b = low(p[0]);
        a = low(p[1]);
        // Grey with alpha is blended with the background grey unless transparency is kept, while a
        // stays the sample's alpha.
        if (code != 3 && !keep) r = g = b = Blend(r, a, bgY);
        break;
      case 2:
        key = trns && p[0] == tR && p[1] == tG && p[2] == tB;
        r = low(p[0]), g = low(p[1]), b = low(p[2]);
        if (code != 3 && T && p[0] == tR && p[1] == tG && p[2] == tB) r = bgR, g = bgG, b = bgB;
        bgA = true;
        break;
      default:
        r = low(p[0]), g = low(p[1]), b = low(p[2]), a = low(p[3]);
        if (code != 3 && !keep) r = Blend(r, a, bgR), g = Blend(g, a, bgG), b = Blend(b, a, bgB);
        break;
    }
    if (bgA) a = key ? 0 : bgRec.alpha;
    // Byte orders: code 1 is R, G, B; code 2 is B, G, R; code 3 is B, G, R, A; codes 4 and 5 write
    // the 16-bit value low byte first.
    if (code == 1) out.insert(out.end(), {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
    if (code == 2) out.insert(out.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
    if (code == 3)
      out.insert(out.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), static_cast<uint8_t>(a)});
    if (code >= 4) {
      const uint16_t v = Pack(code, r, g, b);
      out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
  }
  return out;
}

Image MakeImage(std::mt19937 &rng, uint8_t ctype, uint8_t depth, bool withTrns) {
  // Every image is 19 x 11.
  Image im{ctype, depth, 19, 11, {}, {}, {}};
  const int ch = Channels(ctype);
  // Palette indices run 0 to 12 over 13 entries; other samples cover their full depth, 65535 at 16
  // bits.
  const uint32_t top = ctype == 3 ? 12 : (1u << depth) - 1;
  for (uint32_t i = 0; i < im.w * im.h * ch; ++i) im.px.push_back(rng() % (top + 1));
  if (ctype == 3) {
    for (int i = 0; i < 13 * 3; ++i) im.plte.push_back(static_cast<uint8_t>(rng()));
    if (withTrns) im.trns = {0, 128, 255, 7, 200};
  } else if (withTrns && ctype == 0) {
    const uint32_t t = im.px[5];  // a grey that occurs
    im.trns = {static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t)};
    if (depth == 16) im.px[7] = (t & 0xFF00) | ((t + 1) & 0xFF);  // the same high byte, not transparent
  } else if (withTrns && ctype == 2) {
    // The colour of pixel 3 (samples 9 to 11) becomes the tRNS key, written big-endian.
    for (int c = 0; c < 3; ++c) im.trns.insert(im.trns.end(), {static_cast<uint8_t>(im.px[9 + c] >> 8), static_cast<uint8_t>(im.px[9 + c])});
    // Pixel 20 gets that colour too.
    for (int c = 0; c < 3; ++c) im.px[3 * 20 + c] = im.px[9 + c];  // a second transparent pixel
  }
  return im;
}

TEST(PngRows, EveryPixelKindAndCodeMatchesThePixelRules) {
  struct Kind {
    uint8_t ctype, depth;
    bool trns;
  } kinds[] = {{3, 8, true},  {3, 8, false}, {3, 4, false}, {0, 1, true},  {0, 8, false}, {0, 8, true},
               {0, 16, true}, {4, 8, false}, {4, 16, false}, {2, 8, false}, {2, 8, true},  {2, 16, true},
               {6, 8, false}, {6, 16, false}};
  std::mt19937 rng(105);
  // Each channel's 16-bit background value has distinct high and low bytes, so the test shows
  // which byte a reduction kept. Grey 0x0133 gives 0x33 at 8 bits and 0x01 at 16.
  AmPngBackground bg{};
  bg.alpha = 200;
  bg.red = 0x1234;
  bg.green = 0x5678;
  bg.blue = 0x9ABC;
  bg.grey = 0x0133;
  for (const Kind &k : kinds) {
    const Image im = MakeImage(rng, k.ctype, k.depth, k.trns);
    const std::vector<uint8_t> plain = File(im, false), adam7 = File(im, true);
    for (int code = 0; code <= 5; ++code)
      for (bool keep : {false, true}) {
        SCOPED_TRACE("colour type " + std::to_string(k.ctype) + " depth " + std::to_string(k.depth) + " tRNS " +
                     std::to_string(k.trns) + " code " + std::to_string(code) + " keep " + std::to_string(keep));
        const std::vector<uint8_t> want = Expected(im, code, keep, bg);
        const auto a = pngtest::decode(plain, code, 0, 0, keep, &bg);
        ASSERT_TRUE(a.ok()) << a.last_error;
        EXPECT_EQ(a.pixels, want);
        const auto b = pngtest::decode(adam7, code, 0, 0, keep, &bg);
        ASSERT_TRUE(b.ok()) << b.last_error;
        EXPECT_EQ(b.pixels, want) << "interlaced";
        // Reduced output: the interlaced file gives the plain file's columns.
        const auto c = pngtest::decode(plain, code, 7, 11, keep, &bg), d = pngtest::decode(adam7, code, 7, 11, keep, &bg);
        ASSERT_TRUE(c.ok() && d.ok());
        EXPECT_EQ(c.pixels, d.pixels) << "reduced";
      }
  }
}

}  // namespace
