// PngSuite images that come with SNG pixel dumps decode to exactly the dumped pixels. This needs
// no reference library, so it runs on every target.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "png_util.h"

namespace fs = std::filesystem;

namespace {

// Only this location holds the .sng dumps next to the .png files they describe.
const char *kDir = "/usr/share/go-1.19/src/image/png/testdata/pngsuite";

// What an SNG dump says about an image: the pixels as 8-bit RGBA.
struct Sng {
  // Taken from the IHDR block's width, height and bitdepth fields; each is 0 if its key is absent.
  uint32_t w = 0, h = 0, depth = 0;
  // Colour type text after "using" in IHDR, up to the next ';', for example "color palette"; it
  // picks the channel count below.
  std::string using_;
  std::vector<uint32_t> plte;    // 0xRRGGBB
  std::vector<uint32_t> trns;    // palette alpha, or the transparent grey / red green blue
  bool has_trns = false;
  // Row-major, four bytes per pixel, filled only when parse reaches its pixel loop.
  std::vector<uint8_t> rgba;
};

// Finds the first "key:" in s and converts what follows; stoul skips leading spaces and stops at
// the first non-digit, so "width: 32;" gives 32. An absent key gives 0.
uint32_t field(const std::string &s, const std::string &key) {
  size_t at = s.find(key + ":");
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(s.substr(at + key.size() + 1)));
}

// Reads an SNG text dump into g and expands its hex pixels to 8-bit RGBA under the same rules as
// the libpng comparison: 16-bit samples keep their high byte and tRNS becomes alpha. Returns false
// when there is no pixels block or the byte count disagrees with the header.
bool parse(const std::string &path, Sng &g) {
  const std::vector<uint8_t> file = pngtest::read_file(path);
  const std::string text(file.begin(), file.end());
  // Returns the text inside the braces of the first chunk whose name starts a line; empty if
  // absent. The close is the first '}' after the open, so a block cannot contain braces.
  auto block = [&](const std::string &name) -> std::string {
    size_t at = text.find("\n" + name + " {");
    if (at == std::string::npos) return "";
    size_t open = text.find('{', at), close = text.find('}', open);
    return text.substr(open + 1, close - open - 1);
  };
  std::string ihdr = block("IHDR");
  g.w = field(ihdr, "width");
  g.h = field(ihdr, "height");
  g.depth = field(ihdr, "bitdepth");
  size_t u = ihdr.find("using ");
  g.using_ = ihdr.substr(u + 6, ihdr.find(';', u) - u - 6);
  std::string plte = block("PLTE");
  // Each '(' may start a palette entry; two spacings are tried and an entry matching neither is
  // skipped.
  for (size_t at = plte.find('('); at != std::string::npos; at = plte.find('(', at + 1)) {
    unsigned r, gg, b;
    if (sscanf(plte.c_str() + at, "(%u ,%u ,%u)", &r, &gg, &b) == 3 ||
        sscanf(plte.c_str() + at, "( %u, %u, %u)", &r, &gg, &b) == 3)
      g.plte.push_back(r << 16 | gg << 8 | b);
  }
  std::string trns = block("tRNS");
  if (!trns.empty()) {
    g.has_trns = true;
    // A grey image has one transparent value, an RGB image three; otherwise the block is a list of
    // alphas, one per palette index in order.
    if (trns.find("gray") != std::string::npos) {
      g.trns = {field(trns, "gray")};
    } else if (trns.find("red") != std::string::npos) {
      g.trns = {field(trns, "red"), field(trns, "green"), field(trns, "blue")};
    } else {
      std::istringstream in(trns);
      uint32_t v;
      while (in >> v) g.trns.push_back(v);
    }
  }
  // Pixel rows: hex bytes, spaces ignored.
  size_t img = text.find("pixels hex");
  if (img == std::string::npos) return false;
  std::string hex;
  // Starts at the line after "pixels hex" and stops at the first '}', keeping only hex digits so
  // spaces and line breaks drop out.
  for (size_t i = text.find('\n', img); i < text.size() && text[i] != '}'; ++i)
    if (isxdigit(static_cast<unsigned char>(text[i]))) hex.push_back(text[i]);
  std::vector<uint8_t> bytes;
  // Each pair of digits becomes one byte; an odd trailing digit is not used.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));

  const bool palette = g.using_ == "color palette";
  // Channels per colour type: palette and grey 1, grey with alpha 2, colour 3, and any other text
  // 4.
  const uint32_t ch = palette ? 1 : g.using_ == "grayscale" ? 1 : g.using_ == "grayscale alpha" ? 2 : g.using_ == "color" ? 3 : 4;
  const uint32_t bps = g.depth / 8;  // bytes per sample (grey and colour dumps are 8 or 16 bits)
  // Palette rows pack indices at depth bits each, rounded up to whole bytes: width 3 at depth 2 is
  // 6 bits, so 1 byte. Other rows hold w * ch * bps bytes.
  const size_t rowbytes = palette ? (size_t(g.w) * g.depth + 7) / 8 : size_t(g.w) * ch * bps;
  if (bytes.size() != rowbytes * g.h) return false;
  g.rgba.resize(size_t(g.w) * g.h * 4);
  for (uint32_t y = 0; y < g.h; ++y) {
    const uint8_t *row = &bytes[y * rowbytes];
    for (uint32_t x = 0; x < g.w; ++x) {
      uint8_t *o = &g.rgba[(size_t(y) * g.w + x) * 4];
      if (palette) {
        uint32_t bit = x * g.depth;
        // Indices are packed from the most significant bit: at depth 4, x = 1 gives bit 4, shift 8
        // - 4 - 4 = 0 and mask 0xF, the low nibble of byte 0.
        uint32_t idx = (row[bit / 8] >> (8 - g.depth - bit % 8)) & ((1u << g.depth) - 1);
        // An index past the palette reads as black, and its alpha is 255 unless tRNS has an entry
        // for it.
        uint32_t c = idx < g.plte.size() ? g.plte[idx] : 0;
        o[0] = uint8_t(c >> 16), o[1] = uint8_t(c >> 8), o[2] = uint8_t(c);
        o[3] = g.has_trns && idx < g.trns.size() ? uint8_t(g.trns[idx]) : 255;
        continue;
      }
      uint32_t s[4];
      for (uint32_t c = 0; c < ch; ++c) {
        const uint8_t *p = row + (x * ch + c) * bps;
        // Dump samples are big-endian, so a 16-bit sample is p[0] * 256 + p[1].
        s[c] = bps == 2 ? uint32_t(p[0] << 8 | p[1]) : p[0];
      }
      auto hi = [&](uint32_t v) { return uint8_t(bps == 2 ? v >> 8 : v); };
      if (ch <= 2) {
        o[0] = o[1] = o[2] = hi(s[0]);
        // The tRNS match compares the full sample before it is cut to its high byte, so only the
        // exact 16-bit value becomes transparent.
        o[3] = ch == 2 ? hi(s[1]) : (g.has_trns && s[0] == g.trns[0]) ? 0 : 255;
      } else {
        o[0] = hi(s[0]), o[1] = hi(s[1]), o[2] = hi(s[2]);
        o[3] = ch == 4 ? hi(s[3])
                       : (g.has_trns && s[0] == g.trns[0] && s[1] == g.trns[1] && s[2] == g.trns[2]) ? 0 : 255;
      }
    }
  }
  return true;
}

TEST(PngSuiteAgainstPixelDumps, EveryDumpedImageDecodesExactly) {
  // A missing dump directory fails the test instead of letting it pass with nothing compared.
  ASSERT_TRUE(fs::exists(kDir)) << "golang-1.19-src is needed for the PngSuite dumps";
  int compared = 0;
  for (const auto &e : fs::directory_iterator(kDir)) {
    if (e.path().extension() != ".sng") continue;
    SCOPED_TRACE(e.path().string());
    Sng g;
    ASSERT_TRUE(parse(e.path().string(), g));
    fs::path png = e.path();
    png.replace_extension(".png");
    const std::vector<uint8_t> file = pngtest::read_file(png.string());
    auto d = pngtest::decode(file, AMC_PNG_OUT_BGRA32);
    ASSERT_TRUE(d.ok()) << d.last_error;
    ASSERT_EQ(d.width, g.w);
    ASSERT_EQ(d.height, g.h);
    size_t bad = 0;
    for (size_t i = 0; i < size_t(g.w) * g.h; ++i) {
      const uint8_t *o = &d.pixels[i * 4], *r = &g.rgba[i * 4];
      // The dump is RGBA and the decoder output BGRA, hence bytes 0 and 2 cross.
      bad += o[0] != r[2] || o[1] != r[1] || o[2] != r[0] || o[3] != r[3];
    }
    EXPECT_EQ(bad, 0u);
    ++compared;
  }
  // Exactly 35 dumps must be compared; any other count fails.
  EXPECT_EQ(compared, 35);
}

}  // namespace
