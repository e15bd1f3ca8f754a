// The tools that decode files, run as a person runs them, on files whose headers declare sizes
// no picture buffer can hold: each ends with a message and status 1, never an abort.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jpeg_builder.h"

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
  std::string err;
};

ToolRun Tool(const std::string &cmd, const fs::path &dir) {
  const fs::path errFile = dir / "stderr.txt";
  const int st = std::system((cmd + " > /dev/null 2> " + errFile.string()).c_str());
  std::ifstream in(errFile);
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, err};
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

}  // namespace
