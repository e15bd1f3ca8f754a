// The tools that decode files, run as a person runs them, on files whose headers declare sizes
// no picture buffer can hold: each ends with a message and status 1, never an abort.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg_builder.h"
#ifdef SP_DETECT_TOOL
#include "photo_decode.h"
#endif
#ifdef SP_TRAIN_CORE
#include "cascade_train.h"
#endif

namespace {

namespace fs = std::filesystem;

uint32_t Crc32(const uint8_t *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

void Put32(std::vector<uint8_t> &v, uint32_t x, bool big) {
  for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(x >> (big ? 24 - 8 * k : 8 * k)));
}

void Chunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &data) {
  Put32(png, static_cast<uint32_t>(data.size()), true);
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  Put32(png, Crc32(body.data(), body.size()), true);
}

// An RGB PNG of w x h whose single IDAT holds a few stored bytes.
std::vector<uint8_t> Png(uint32_t w, uint32_t h) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, ihdr;
  Put32(ihdr, w, true);
  Put32(ihdr, h, true);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0, 1, 2, 3, 0x00, 0x0C, 0x00, 0x07});
  Chunk(png, "IEND", {});
  return png;
}

// A 24-bit BMP of w x h (negative h: top-down) with a few bytes of pixels.
std::vector<uint8_t> Bmp(int32_t w, int32_t h) {
  std::vector<uint8_t> b = {'B', 'M'};
  Put32(b, 54 + 16, false);
  Put32(b, 0, false);
  Put32(b, 54, false);
  Put32(b, 40, false);
  Put32(b, static_cast<uint32_t>(w), false);
  Put32(b, static_cast<uint32_t>(h), false);
  b.insert(b.end(), {1, 0, 24, 0});
  for (int k = 0; k < 6; ++k) Put32(b, 0, false);
  b.resize(b.size() + 16, 0x40);
  return b;
}

// A 24-bit BMP of w x h with every row of its pixels, grey.
std::vector<uint8_t> WholeBmp(int32_t w, int32_t h) {
  std::vector<uint8_t> b = Bmp(w, h);
  b.resize(54 + static_cast<size_t>((3 * w + 3) / 4 * 4) * static_cast<size_t>(h), 0x80);
  return b;
}

std::vector<uint8_t> Jpeg(int w, int h) {
  // DC codes 00 (category 0) and 01 (category 1); a few blocks of DC 0.
  std::vector<uint8_t> counts(16, 0);
  counts[1] = 2;
  jt::BitWriter bits;
  bits.bits("000000000000");
  jt::JpegBuilder j;
  j.soi().dqt(0, 4).sof(0xC2, w, h, {{1, 1, 1, 0}}).dht(0, 0, counts, {0, 1});
  j.sos({{1, 0, 0}}, 0, 0, 0, 0).bytes(bits.finish()).eoi();
  return j.b;
}

struct ToolRun {
  int status;  // exit status, or -1 when the tool did not exit (a signal: an abort)
  std::string err, out;
};

ToolRun Tool(const std::string &cmd, const fs::path &dir) {
  const fs::path errFile = dir / "stderr.txt", outFile = dir / "stdout.txt";
  const int st = std::system((cmd + " > " + outFile.string() + " 2> " + errFile.string()).c_str());
  std::ifstream in(errFile), said(outFile);
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, err, out};
}

TEST(CodecTools, HugeDeclaredSizesEndWithAMessage) {
  const fs::path dir = fs::temp_directory_path() / ("sp_codec_tools_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const char *name, const std::vector<uint8_t> &bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  };
  const std::string png = write("huge.png", Png(1000000, 1000000)), bmp = write("huge.bmp", Bmp(200000, 200000)),
                    bmpDown = write("down.bmp", Bmp(70000, -70000)), jpg = write("huge.jpg", Jpeg(64250, 64250)),
                    small = write("small.png", Png(1, 1));
  const std::string codec = SP_CODEC_TOOL, out = (dir / "out.ppm").string();
  const struct {
    std::string cmd, says;
  } cases[] = {
      {codec + " decode " + png + " " + out, "larger than"},
      {codec + " decode " + bmp + " " + out, "larger than"},
      {codec + " decode " + bmpDown + " " + out, "larger than"},
      {codec + " decode " + jpg + " --planes " + (dir / "p").string(), "refused"},
#ifdef SP_DETECT_TOOL
      {std::string(SP_DETECT_TOOL) + " " + png, "refused"},
      {std::string(SP_DETECT_TOOL) + " " + jpg, "refused"},
#endif
  };
  for (const auto &k : cases) {
    const ToolRun r = Tool(k.cmd, dir);
    EXPECT_EQ(r.status, 1) << k.cmd << "\n" << r.err;
    EXPECT_NE(r.err.find(k.says), std::string::npos) << k.cmd << "\n" << r.err;
  }
  // A picture within the cap still goes through the same path.
  EXPECT_NE(Tool(codec + " decode " + small + " " + out, dir).status, -1);
  fs::remove_all(dir);
}

// An 8-bit palette BMP of 6 x 3 (a 256-entry table of distinct colours, every index used
// somewhere) with USED colours in its header.
std::vector<uint8_t> PaletteBmp(uint32_t used) {
  std::vector<uint8_t> b = {'B', 'M'};
  const uint32_t offset = 54 + 1024, rows = 3 * 8;
  Put32(b, offset + rows, false);
  Put32(b, 0, false);
  Put32(b, offset, false);
  Put32(b, 40, false);
  Put32(b, 6, false);
  Put32(b, 3, false);
  b.insert(b.end(), {1, 0, 8, 0});
  for (uint32_t v : {0u, rows, 2835u, 2835u, used, 0u}) Put32(b, v, false);
  for (uint32_t i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0});
  for (uint32_t k = 0; k < rows; ++k) b.push_back(uint8_t(k * 37 + 11));
  return b;
}

// A colour count beyond what 8 bits index is read as 256, as other readers of the format take
// it: the tool decodes such a file to the pixels of the same file with the count 0 (it refused
// it: "not a BMP the decoder accepts", error 3 or 5).
TEST(CodecTools, DecodeReadsAColourCountBeyondTheDepthAsTheDepths) {
  const fs::path dir = fs::temp_directory_path() / ("sp_codec_colours_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto decode = [&dir](uint32_t used, std::string *pixels) {
    const std::vector<uint8_t> bmp = PaletteBmp(used);
    const fs::path in = dir / "palette.bmp", out = dir / "palette.ppm";
    fs::remove(out);
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(bmp.data()),
                                             static_cast<std::streamsize>(bmp.size()));
    const ToolRun r = Tool(std::string(SP_CODEC_TOOL) + " decode " + in.string() + " " + out.string(), dir);
    std::ifstream got(out, std::ios::binary);
    pixels->assign(std::istreambuf_iterator<char>(got), std::istreambuf_iterator<char>());
    return r;
  };
  std::string whole;
  ASSERT_EQ(decode(0, &whole).status, 0);
  ASSERT_GT(whole.size(), 6u * 3u * 3u);
  for (uint32_t used : {257u, 300u, 0x20000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    std::string pixels;
    const ToolRun r = decode(used, &pixels);
    EXPECT_EQ(r.status, 0) << used << "\n" << r.err;
    EXPECT_EQ(pixels, whole) << used;
  }
  fs::remove_all(dir);
}

#ifdef SP_DETECT_TOOL
// A photo the detector cannot search (one row): sp-detect gives the library's reason, where it
// used to guess at a pool too small for the tables, which none was.
TEST(CodecTools, DetectGivesTheLibrarysReason) {
  const fs::path dir = fs::temp_directory_path() / ("sp_detect_reason_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<uint8_t> bmp = WholeBmp(600, 1);
  const fs::path in = dir / "row.bmp";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(bmp.data()),
                                           static_cast<std::streamsize>(bmp.size()));
  const ToolRun r = Tool(std::string(SP_DETECT_TOOL) + " " + in.string(), dir);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the detection failed: the photo 600 x 1 is too small for face detection"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("pool"), std::string::npos) << r.err;
  fs::remove_all(dir);
}
#endif

#ifdef SP_DETECT_TOOL
// Halving for a photograph too large for the library's pool: each pixel the rounded mean of its
// 2 x 2 block, an odd last row and column left out.
TEST(CodecTools, HalvedPicturesAreTheRoundedMeansOfTheirBlocks) {
  photo::Rgba in;
  in.width = 5;
  in.height = 3;
  in.px.assign(5 * 3 * 4, 0);
  // The first channel's two blocks: {0, 1, 1, 1} -> (3 + 2) / 4 = 1 and {1, 2, 2, 2} -> (7 + 2) / 4 = 2;
  // alpha 255 throughout.
  const int blocks[2][4] = {{0, 1, 1, 1}, {1, 2, 2, 2}};
  for (int bx = 0; bx < 2; ++bx)
    for (int k = 0; k < 4; ++k) in.px[size_t(((k / 2) * 5 + bx * 2 + k % 2) * 4)] = uint8_t(blocks[bx][k]);
  in.px[size_t((0 * 5 + 1) * 4 + 1)] = 1;  // green: {0, 1, 0, 0} -> (1 + 2) / 4 = 0
  for (int i = 0; i < 15; ++i) in.px[size_t(i * 4 + 3)] = 255;
  in.px[size_t((2 * 5 + 4) * 4)] = 200;  // the odd last row and column: left out
  const photo::Rgba out = photo::Halved(in);
  ASSERT_EQ(out.width, 2);
  ASSERT_EQ(out.height, 1);
  EXPECT_EQ(out.px[0], 1);
  EXPECT_EQ(out.px[1], 0);
  EXPECT_EQ(out.px[3], 255);
  EXPECT_EQ(out.px[4], 2);
  EXPECT_EQ(out.px[7], 255);
}

TEST(CodecTools, LoadsHalveUntilTheLibraryTakesThePicture) {
  struct Case {
    int side, takes;  // the picture's side; the largest side the load takes (0: none)
    int halvings, loadedSide;
  } cases[] = {{1200, 4000, 0, 1200}, {1200, 600, 1, 600}, {1200, 300, 2, 300}, {2000, 130, 4, 125},
               {4000, 1, -1, 250},  // at most four halvings
               {200, 1, -1, 100}};  // nor below 64 a side
  for (const Case &c : cases) {
    photo::Rgba img;
    img.width = img.height = c.side;
    img.px.assign(size_t(c.side) * size_t(c.side) * 4, 7);
    int loads = 0;
    const int h = photo::LoadHalving(&img, [&](const photo::Rgba &p) {
      ++loads;
      return p.width <= c.takes;
    });
    EXPECT_EQ(h, c.halvings) << c.side << " " << c.takes;
    EXPECT_EQ(img.width, c.loadedSide) << c.side << " " << c.takes;
    EXPECT_EQ(loads, c.halvings < 0 ? (c.side == 4000 ? 5 : 2) : c.halvings + 1);
  }
}

// A 12-megapixel class photograph (the portrait sample enlarged six times, 3072 x 3072): its
// working copy does not fit the tool's pool, and the tool refused it; it is now searched on a
// preview as a host does, the face given at the photograph's size.
TEST(CodecTools, DetectSearchesAPhotoTooLargeForThePoolOnAPreview) {
  const fs::path dir = fs::temp_directory_path() / ("sp_detect_large_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string sample = std::string(SP_SAMPLES_DIR) + "/grace_hopper.jpg";
  photo::Rgba small;
  std::string why;
  ASSERT_TRUE(photo::DecodeFile(sample, &small, &why)) << why;
  const int k = 6, w = small.width * k, h = small.height * k;
  std::vector<uint8_t> bmp = Bmp(w, -h);
  const size_t row = size_t(3 * w + 3) / 4 * 4;
  bmp.resize(54);
  bmp.resize(54 + row * size_t(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *p = &small.px[(size_t(y / k) * size_t(small.width) + size_t(x / k)) * 4];
      uint8_t *o = &bmp[54 + size_t(y) * row + size_t(x) * 3];
      o[0] = p[2], o[1] = p[1], o[2] = p[0];
    }
  const fs::path big = dir / "big.bmp";
  std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char *>(bmp.data()),
                                            static_cast<std::streamsize>(bmp.size()));
  const ToolRun r0 = Tool(std::string(SP_DETECT_TOOL) + " " + sample, dir);
  const ToolRun r = Tool(std::string(SP_DETECT_TOOL) + " " + big.string(), dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("3072 x 3072 is more than the library's pool takes: searched at "), std::string::npos) << r.err;
  long a[4] = {}, b[4] = {}, o = 0;
  ASSERT_EQ(std::sscanf(r0.out.c_str(), "%*s %ld %ld %ld %ld %ld", &a[0], &a[1], &a[2], &a[3], &o), 5) << r0.out;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "%*s %ld %ld %ld %ld %ld", &b[0], &b[1], &b[2], &b[3], &o), 5) << r.out;
  EXPECT_EQ(o, 1);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  // The same face, at six times the sample's size: overlap of at least 0.7 of the union.
  const double ix = std::max(0L, std::min(a[2] * k, b[2]) - std::max(a[0] * k, b[0]));
  const double iy = std::max(0L, std::min(a[3] * k, b[3]) - std::max(a[1] * k, b[1]));
  const double areaA = double(a[2] - a[0]) * (a[3] - a[1]) * k * k, areaB = double(b[2] - b[0]) * (b[3] - b[1]);
  EXPECT_GE(ix * iy / (areaA + areaB - ix * iy), 0.7) << r0.out << r.out;
#ifdef SP_OUTLINE_TOOL
  // The contour too: its box as sp-detect's, its 95 points at the photograph's size, on the face.
  const ToolRun c = Tool(std::string(SP_OUTLINE_TOOL) + " --mode 1 " + big.string(), dir);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.err.find("3072 x 3072 is more than the library's pool takes"), std::string::npos) << c.err;
  const std::string box = "\"box\": [" + std::to_string(b[0]) + ", " + std::to_string(b[1]) + ", " +
                          std::to_string(b[2]) + ", " + std::to_string(b[3]) + "]";
  EXPECT_NE(c.out.find(box), std::string::npos) << c.out;
  size_t at = c.out.find("\"points\": ["), points = 0;
  ASSERT_NE(at, std::string::npos) << c.out;
  for (at += 11; (at = c.out.find('[', at)) != std::string::npos; ++at, ++points) {
    long x = -1, y = -1;
    ASSERT_EQ(std::sscanf(c.out.c_str() + at, "[%ld, %ld]", &x, &y), 2);
    const long m = (b[2] - b[0]) / 4;  // the outline may reach a little past the box
    EXPECT_TRUE(x >= b[0] - m && x <= b[2] + m && y >= b[1] - m && y <= b[3] + m) << x << ", " << y;
  }
  EXPECT_EQ(points, 95u);
#endif
  fs::remove_all(dir);
}
#endif

// sp-codec info on a four-component (CMYK) JPEG: the header line gives the 32 bits the file holds
// (the framework's header information counts them as 24) and says why the decoder refuses it.
TEST(CodecTools, InfoGivesTheBitsOfAFourComponentJpeg) {
  const fs::path dir = fs::temp_directory_path() / ("sp_codec_info_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  jt::JpegBuilder j;
  j.soi().dqt(0, 4).sof(0xC0, 16, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}).eoi();
  const fs::path in = dir / "cmyk.jpg";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(j.b.data()), static_cast<std::streamsize>(j.b.size()));
  const fs::path outFile = dir / "out.txt";
  std::system((std::string(SP_CODEC_TOOL) + " info " + in.string() + " > " + outFile.string() + " 2>&1").c_str());
  std::ifstream o(outFile);
  const std::string out((std::istreambuf_iterator<char>(o)), std::istreambuf_iterator<char>());
  EXPECT_NE(out.find("header: JPEG 16x8 bits=32 kind=4\ncomponents: 4 (CMYK or YCCK"), std::string::npos) << out;
  fs::remove_all(dir);
}

// A JPEG of 33000 x 16, which the decoder takes and the pixel converter (32767 pixels a side)
// does not: convert says so instead of calling it a kind of picture the codecs do not handle.
TEST(CodecTools, ConvertNamesTheConvertersSizeLimit) {
  const fs::path dir = fs::temp_directory_path() / ("sp_codec_wide_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const int w = 33000, h = 16;
  {
    std::ofstream ppm(dir / "wide.ppm", std::ios::binary);
    ppm << "P6\n" << w << " " << h << "\n255\n";
    std::vector<char> row(static_cast<size_t>(3 * w));
    for (int x = 0; x < 3 * w; ++x) row[static_cast<size_t>(x)] = static_cast<char>(x * 7);
    for (int y = 0; y < h; ++y) ppm.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  const std::string codec = SP_CODEC_TOOL;
  ASSERT_EQ(Tool(codec + " encode " + (dir / "wide.ppm").string() + " " + (dir / "wide.jpg").string(), dir).status, 0);
  const ToolRun r = Tool(codec + " convert " + (dir / "wide.jpg").string() + " " + (dir / "o.bmp").string(), dir);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("(3: wider or taller than the 32767 pixels a side the pixel converter takes)"), std::string::npos)
      << r.err;
  fs::remove_all(dir);
}

std::vector<uint8_t> Fixture(const char *name) {
  std::ifstream in(std::string(SP_SOURCE_DIR) + "/tests/codec/data/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// convert names what a failed load means, not only its number: an empty file or text is not a
// picture; a PNG cut in half, a baseline or a progressive JPEG cut short, a JPEG whose codes are
// damaged are pictures whose data ends early or is corrupt.
TEST(CodecTools, ConvertSaysWhyALoadFailed) {
  const fs::path dir = fs::temp_directory_path() / ("sp_codec_convert_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<uint8_t> png = Png(64, 64);
  png.resize(png.size() / 2);
  std::vector<uint8_t> baseline = Fixture("b420.jpg"), progressive = Fixture("p420.jpg"), damaged = baseline;
  ASSERT_GT(baseline.size(), 1000u);
  ASSERT_GT(progressive.size(), 1000u);
  baseline.resize(jt::LastScanMiddle(baseline));
  progressive.resize(jt::LastScanMiddle(progressive));
  // 64 one bits: no code starts with them.
  for (size_t i = 0, at = jt::LastScanMiddle(damaged); i < 16; i += 2) damaged[at + i] = 0xFF, damaged[at + i + 1] = 0;
  const std::string text = "hello, this is not a photo\n";
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *says;
  } cases[] = {
      {"empty.jpg", {}, "(2: not a picture the framework reads"},
      {"text.jpg", std::vector<uint8_t>(text.begin(), text.end()), "(2: not a picture the framework reads"},
      {"cut.png", png, "(4102: its data ends early or is corrupt)"},
      {"cut.jpg", baseline, "(4102: its data ends early or is corrupt)"},
      {"cut_progressive.jpg", progressive, "(4102: its data ends early or is corrupt)"},
      {"damaged.jpg", damaged, "(4102: its data ends early or is corrupt)"},
  };
  for (const auto &k : cases) {
    const fs::path in = dir / k.name;
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(k.bytes.data()),
                                              static_cast<std::streamsize>(k.bytes.size()));
    const ToolRun r = Tool(std::string(SP_CODEC_TOOL) + " convert " + in.string() + " " + (dir / "o.jpg").string(), dir);
    EXPECT_EQ(r.status, 1) << k.name << "\n" << r.err;
    EXPECT_NE(r.err.find(k.says), std::string::npos) << k.name << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir / "o.jpg")) << k.name;
  }
  fs::remove_all(dir);
}

// Writes BYTES to DIR/NAME and gives its path.
std::string WriteFile(const fs::path &dir, const char *name, const std::vector<uint8_t> &bytes) {
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
  return (dir / name).string();
}

std::string ReadText(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A BMP of 8 x 4 in bit fields of BITS (16 or 32) with the red, green and blue MASKS, every pixel
// word 0x5AA5C33C.
std::vector<uint8_t> BitFieldBmp(uint32_t bits, const uint32_t masks[3]) {
  const uint32_t rows = (8 * bits + 31) / 32 * 4 * 4, offset = 54 + 12;
  std::vector<uint8_t> b = {'B', 'M'};
  for (uint32_t v : {offset + rows, 0u, offset, 40u, 8u, 4u}) Put32(b, v, false);
  b.insert(b.end(), {1, 0, uint8_t(bits), 0});
  for (uint32_t v : {3u, rows, 2835u, 2835u, 0u, 0u, masks[0], masks[1], masks[2]}) Put32(b, v, false);
  for (uint32_t k = 0; k < rows; k += 4) Put32(b, 0x5AA5C33Cu, false);
  return b;
}

// An 8-bit run-length BMP of 7 x 3 (runs, an absolute run and a delta) whose image size field
// says SIZE, where its codes take 24 bytes.
std::vector<uint8_t> RunLengthBmp(uint32_t size) {
  const std::vector<uint8_t> codes = {3, 10, 4, 20, 0, 0, 0, 3, 30, 40, 50, 0, 2, 60, 0, 0, 0, 2, 2, 0, 5, 70, 0, 1};
  const uint32_t offset = 54 + 1024;
  std::vector<uint8_t> b = {'B', 'M'};
  for (uint32_t v : {offset + uint32_t(codes.size()), 0u, offset, 40u, 7u, 3u}) Put32(b, v, false);
  b.insert(b.end(), {1, 0, 8, 0});
  for (uint32_t v : {1u, size, 2835u, 2835u, 0u, 0u}) Put32(b, v, false);
  for (uint32_t i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i * 3), uint8_t(i), uint8_t(255 - i), 0});
  b.insert(b.end(), codes.begin(), codes.end());
  return b;
}

// One reading of a BMP wherever it is decoded. Bit-field masks of more than one run of bits are
// refused with the reason by decode and convert alike (decode read them, squeezing each mask's
// bits together, to colours nobody meant); a run-length file is read by its codes to their end
// marker whatever its image size field says (advisory for such files), as the library's save and
// the main command's preview read it.
TEST(CodecTools, BmpsReadAlikeByTheirPixelsOrRefusedWithTheReason) {
  const fs::path dir = fs::temp_directory_path() / ("sp_codec_bmp_reading_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string codec = SP_CODEC_TOOL;
  const fs::path ppm = dir / "out.ppm", bmp = dir / "out.bmp";
  const struct {
    uint32_t bits, masks[3];
    const char *says;
  } split[] = {
      {32, {0xF00F0000u, 0xFF00, 0xFF}, "(red 0xF00F0000, green 0xFF00, blue 0xFF)"},
      {16, {0xF800, 0x7A0, 0x1F}, "(red 0xF800, green 0x7A0, blue 0x1F)"},
  };
  for (const auto &k : split) {
    const std::string in = WriteFile(dir, "split.bmp", BitFieldBmp(k.bits, k.masks));
    fs::remove(ppm);
    for (const std::string &cmd : {codec + " decode " + in + " " + ppm.string(), codec + " convert " + in + " " + bmp.string()}) {
      const ToolRun r = Tool(cmd, dir);
      EXPECT_EQ(r.status, 1) << cmd << "\n" << r.err;
      EXPECT_NE(r.err.find(std::string("its bit-field masks are not each one run of bits ") + k.says), std::string::npos)
          << cmd << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(ppm));
    EXPECT_FALSE(fs::exists(bmp));
  }
  // Masks of one run, however odd their widths and places, are read.
  const uint32_t odd[3] = {0x3FF00000, 0xFFC00, 0x3FF};
  EXPECT_EQ(Tool(codec + " decode " + WriteFile(dir, "odd.bmp", BitFieldBmp(32, odd)) + " " + ppm.string(), dir).status, 0);

  ASSERT_EQ(Tool(codec + " decode " + WriteFile(dir, "rle.bmp", RunLengthBmp(24)) + " " + ppm.string(), dir).status, 0);
  const std::string right = ReadText(ppm);
  ASSERT_EQ(right.size(), std::string("P6\n7 3\n255\n").size() + 7 * 3 * 3);
  for (uint32_t size : {0u, 100u, 10u, 0xFFFFFFFFu}) {
    fs::remove(ppm);
    const ToolRun r = Tool(codec + " decode " + WriteFile(dir, "rle.bmp", RunLengthBmp(size)) + " " + ppm.string(), dir);
    EXPECT_EQ(r.status, 0) << size << "\n" << r.err;
    EXPECT_EQ(ReadText(ppm), right) << size;
  }
  fs::remove_all(dir);
}

// A progressive JPEG cut short before or inside a later scan is decoded from the scans it has
// without a failed call, and the decoder records the data's end: decode refuses it as cut short,
// as convert, the library's full-size save and the main command do (decode wrote its planes with
// status 0); so is a baseline file cut inside its scan. With --keep-going decode writes the
// planes its decoder made, saying so, as the main command's option writes its preview. A whole
// file, and a baseline file that lacks only its end marker, are decoded without a word.
TEST(CodecTools, DecodeRefusesAJpegCutShortUnlessAskedToKeepGoing) {
  const fs::path dir = fs::temp_directory_path() / ("sp_codec_cut_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<uint8_t> progressive = Fixture("p420.jpg"), baseline = Fixture("b420.jpg");
  ASSERT_GT(progressive.size(), 1000u);
  std::vector<size_t> scans;
  for (size_t i = 0; i + 1 < progressive.size(); ++i)
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) scans.push_back(i);
  ASSERT_GE(scans.size(), 3u);
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  // Inside a scan: half way into its coded data, off any 0xFF byte.
  auto inside = [&progressive](size_t from, size_t to) {
    size_t at = (from + to) / 2;
    while (progressive[at - 1] == 0xFF || progressive[at] == 0xFF) ++at;
    return at;
  };
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
    bool cutShort;
  } cases[] = {
      {"whole", progressive, false},
      {"before the second scan", cut(progressive, scans[1]), true},
      {"inside the second scan", cut(progressive, inside(scans[1], scans[2])), true},
      {"before the last scan", cut(progressive, scans.back()), true},
      {"inside the last scan", cut(progressive, jt::LastScanMiddle(progressive)), true},
      {"without its end marker", cut(progressive, progressive.size() - 2), true},
      {"baseline, whole", baseline, false},
      {"baseline, inside its scan", cut(baseline, jt::LastScanMiddle(baseline)), true},
      {"baseline, without its end marker", cut(baseline, baseline.size() - 2), false},
  };
  const std::string codec = SP_CODEC_TOOL, prefix = (dir / "p").string();
  const char *planes[] = {".y.pgm", ".cb.pgm", ".cr.pgm"};
  auto written = [&prefix, &planes]() {
    int n = 0;
    for (const char *p : planes) n += fs::exists(prefix + p) ? 1 : 0;
    return n;
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string in = WriteFile(dir, "cut.jpg", k.bytes);
    for (const char *p : planes) fs::remove(prefix + p);
    const ToolRun r = Tool(codec + " decode " + in + " --planes " + prefix, dir);
    EXPECT_EQ(r.status, k.cutShort ? 1 : 0) << r.err;
    EXPECT_EQ(written(), k.cutShort ? 0 : 3);
    EXPECT_EQ(r.err.find("the file is cut short; nothing written") != std::string::npos, k.cutShort) << r.err;
    const ToolRun kept = Tool(codec + " decode " + in + " --planes " + prefix + " --keep-going", dir);
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(written(), 3);
    EXPECT_EQ(kept.err.find("the file is cut short; the planes its decoder made are written") != std::string::npos,
              k.cutShort) << kept.err;
    if (!k.cutShort) {
      EXPECT_TRUE(kept.err.empty()) << kept.err;
    }
  }
  fs::remove_all(dir);
}

#ifdef SP_DETECT_TOOL
// sp-detect --verified-windows only watches: the faces are those found without it; for each face
// kept it lists the frontal table's passing windows (at least the agreeing pair), each a square
// PGM of a verification window's side named with its face, and the trainer reads that list as
// negatives, one false face a face.
TEST(CodecTools, DetectWritesTheVerificationWindowsOfTheFacesItKeeps) {
  const fs::path dir = fs::temp_directory_path() / ("sp_detect_windows_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string tool = SP_DETECT_TOOL, samples = SP_SAMPLES_DIR;
  const std::string photos = samples + "/grace_hopper.jpg " + samples + "/mona_lisa.jpg";
  const ToolRun plain = Tool(tool + " " + photos, dir);
  const fs::path out = dir / "windows";
  const ToolRun watched = Tool(tool + " --verified-windows " + out.string() + " " + photos, dir);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(watched.status, 0) << watched.err;
  EXPECT_EQ(watched.out, plain.out);
  ASSERT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 2) << plain.out;
  std::ifstream list(out / "windows.txt");
  std::string line;
  size_t lines = 0;
  std::vector<std::string> faces;
  while (std::getline(list, line)) {
    lines++;
    std::istringstream ls(line);
    std::string pgm, face, image;
    long rotation = 0, confidence = 0, side = 0;
    ASSERT_TRUE(ls >> pgm >> face >> image >> rotation >> confidence >> side) << line;
    EXPECT_EQ(face.substr(0, image.size() + 1), image + "#") << line;
    if (faces.empty() || faces.back() != face) faces.push_back(face);
    EXPECT_EQ(rotation, 1) << line;
    const long sides[] = {20, 24, 29, 35, 41};
    EXPECT_NE(std::find(std::begin(sides), std::end(sides), side), std::end(sides)) << line;
    std::ifstream in(pgm, std::ios::binary);
    std::string magic;
    long w = 0, h = 0, maxval = 0;
    ASSERT_TRUE(in >> magic >> w >> h >> maxval) << pgm;
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(w, side);
    EXPECT_EQ(h, side);
    in.get();
    std::vector<char> px(size_t(side * side));
    EXPECT_TRUE(in.read(px.data(), std::streamsize(px.size()))) << pgm;
    EXPECT_EQ(in.peek(), EOF) << pgm;
  }
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0], samples + "/grace_hopper.jpg#0");
  EXPECT_EQ(faces[1], samples + "/mona_lisa.jpg#0");
  EXPECT_GE(lines, 4u);
  EXPECT_NE(watched.err.find(std::to_string(lines) + " verification windows of 2 kept faces"), std::string::npos)
      << watched.err;
#ifdef SP_TRAIN_CORE
  train::Cascade varied;  // one stage of no feature: every window with variance passes
  varied.stages.resize(1);
  varied.stages[0].threshold = -1;
  train::WindowNegatives wn;
  std::string err;
  ASSERT_TRUE(train::ReadWindowNegatives((out / "windows.txt").string(), varied, &wn, &err)) << err;
  EXPECT_EQ(wn.read, lines);
  EXPECT_EQ(wn.windows.size(), lines);
  EXPECT_EQ(wn.faces, 2u);
  EXPECT_EQ(wn.bag.front(), 0);
  EXPECT_EQ(wn.bag.back(), 1);
#endif
  fs::remove_all(dir);
}
#endif

}  // namespace
