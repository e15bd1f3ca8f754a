// BMP files written by ImageMagick and netpbm, and crafted ones for the variants they cannot
// write, decode to the same pixels as ImageMagick's own decoding.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bmp_builder.h"
#include "pngbmp_decode.h"
#include "png_util.h"

namespace fs = std::filesystem;

namespace {

std::string quote(const std::string &p) {
  std::string q(1, '\'');
  q += p;
  q += '\'';
  return q;
}

std::string subst(const std::string &s, const std::string &key, const std::string &value) {
  size_t at = s.find(key);
  return at == std::string::npos ? s : s.substr(0, at) + value + s.substr(at + key.size());
}

class BmpAgainstImageMagick : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("convert -version >/dev/null 2>&1"), 0) << "ImageMagick (convert) is needed";
    dir_ = fs::temp_directory_path() / ("sp_bmp_im_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Source picture: odd size, gradients and noise, so that every colour path is exercised.
    std::mt19937 g(5);
    std::string src = "P6\n37 23\n255\n";
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        src.push_back(static_cast<char>(x * 7 + (g() % 9)));
        src.push_back(static_cast<char>(y * 11 + (g() % 5)));
        src.push_back(static_cast<char>((x * y) % 251));
      }
    write(path("src.ppm"), std::vector<uint8_t>(src.begin(), src.end()));
  }
  void TearDown() override { if (!getenv("SP_KEEP_TMP")) fs::remove_all(dir_); }

  std::string path(const std::string &n) const { return (dir_ / n).string(); }
  static void write(const std::string &p, const std::vector<uint8_t> &b) {
    FILE *f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
  static int run(const std::string &cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }

  // Decodes `bmp` with the decoder and with ImageMagick and compares the RGB pixels.
  void expect_same(const std::string &bmp) {
    SCOPED_TRACE(bmp);
    std::string ours = bmp + ".ours.ppm", ref = bmp + ".ref.ppm";
    ASSERT_EQ(sp_codec_decode_pngbmp(bmp.c_str(), ours.c_str()), 0);
    ASSERT_EQ(run("convert " + quote(bmp) + " -depth 8 ppm:" + quote(ref)), 0);
    auto a = pngtest::read_file(ours), b = pngtest::read_file(ref);
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(a.size(), b.size());
    size_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff += a[i] != b[i];
    EXPECT_EQ(diff, 0u);
  }

  fs::path dir_;
};

TEST_F(BmpAgainstImageMagick, FilesWrittenByImageMagickAndNetpbm) {
  struct Variant {
    const char *name;
    const char *cmd;  // %s = source, %o = output
  };
  const Variant kVariants[] = {
      {"v3_24.bmp", "convert SRC -type truecolor bmp3:OUT"},
      {"v3_8_palette.bmp", "convert SRC -type palette -colors 200 -compress none bmp3:OUT"},
      {"v3_4_palette.bmp", "convert SRC -type palette -colors 16 bmp3:OUT"},
      {"v3_1_bilevel.bmp", "convert SRC -type bilevel bmp3:OUT"},
      {"v3_rle8.bmp", "convert SRC -type palette -colors 100 -compress rle bmp3:OUT"},
      {"core_4.bmp", "convert SRC -type palette -colors 16 bmp2:OUT"},
      {"v5_24.bmp", "convert SRC -type truecolor bmp:OUT"},
      {"v5_565.bmp", "convert SRC -define bmp:subtype=RGB565 bmp:OUT"},
      {"v5_555.bmp", "convert SRC -define bmp:subtype=RGB555 bmp:OUT"},
      {"v5_32_alpha.bmp", "convert SRC -alpha set -channel A -fx 0.5 -type truecolormatte bmp:OUT"},
      {"netpbm_os2_24.bmp", "ppmtobmp -os2 -bpp 24 SRC > OUT"},
      {"netpbm_os2_8.bmp", "pnmquant 256 SRC | ppmtobmp -os2 -bpp 8 > OUT"},
      {"netpbm_win_8.bmp", "pnmquant 200 SRC | ppmtobmp -windows -bpp 8 > OUT"},
      {"netpbm_win_4.bmp", "pnmquant 16 SRC | ppmtobmp -windows -bpp 4 > OUT"},
      {"netpbm_win_1.bmp", "pnmquant 2 SRC | ppmtobmp -windows -bpp 1 > OUT"},
  };
  for (const auto &v : kVariants) {
    std::string cmd = subst(subst(v.cmd, "SRC", quote(path("src.ppm"))), "OUT", quote(path(v.name)));
    ASSERT_EQ(run(cmd), 0) << cmd;
    expect_same(path(v.name));
  }
}

// Colour table of 16 distinct colours for the crafted palette files.
std::vector<uint32_t> palette16() {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < 16; ++i) p.push_back((i * 16u) << 16 | (255 - i * 15u) << 8 | (i * 37u % 256));
  return p;
}

TEST_F(BmpAgainstImageMagick, CraftedRunLengthFilesWithDeltasAndRowEnds) {
  using bmptest::Spec;
  // RLE8, 13 x 7: runs, an absolute run of odd length (padded), a delta inside a row, a delta
  // that skips rows, an end-of-row in mid row, codes past the last row. (Runs that overflow a
  // row are clipped by the decoder but wrap in ImageMagick: see the decoder's own tests.)
  Spec s8;
  s8.width = 13;
  s8.height = 7;
  s8.bits = 8;
  s8.compression = 1;
  s8.palette = palette16();
  s8.clr_used = 16;
  s8.data = {5, 1, 0, 3, 2, 3, 4, 0, 0, 2, 2, 0, 3, 5, 0, 0,  // row 0: run, abs(3)+pad, delta right, run
             0, 2, 3, 2, 4, 6, 0, 0,                            // row 1: delta (3, 2) -> row 3 at x 3, run
             13, 7, 0, 0,                                       // row 4: run to the row end
             0, 4, 9, 8, 7, 6, 2, 11, 0, 0,                     // row 5: abs(4), run
             0, 0,                                              // row 6 empty; rows end here
             1, 12, 0, 1};                                      // codes past the last row
  write(path("rle8.bmp"), bmptest::make(s8));
  expect_same(path("rle8.bmp"));

  // RLE4, 11 x 6: odd runs and odd absolute runs (a pending half byte), deltas, row ends.
  Spec s4 = s8;
  s4.width = 11;
  s4.height = 6;
  s4.bits = 4;
  s4.compression = 2;
  s4.data = {3, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 3, 0x9A, 0, 0,  // row 0: run 3, abs 5 (3 bytes + pad), run
             0, 2, 2, 1, 4, 0xBC, 0, 0,                           // row 1: delta (2, 1) -> row 2 at x 2, run
             0, 3, 0xDE, 0xF0, 8, 0x21, 0, 0,                     // row 3: abs 3 (2 bytes), run to the end
             0, 0,                                                // row 4 empty
             11, 0x5A, 0, 1};                                     // row 5, end
  write(path("rle4.bmp"), bmptest::make(s4));
  expect_same(path("rle4.bmp"));
}

TEST_F(BmpAgainstImageMagick, CraftedHeadersAndLayouts) {
  using bmptest::Spec;
  std::mt19937 g(11);
  auto random_rows = [&](uint32_t w, uint32_t h, uint32_t bits) {
    std::vector<uint8_t> d(size_t(bmptest::stride(w, bits)) * h);
    for (auto &b : d) b = static_cast<uint8_t>(g());
    return d;
  };
  struct Case {
    const char *name;
    Spec s;
  };
  std::vector<Case> cases;
  {
    Spec s;  // top-down 24-bit
    s.width = 9;
    s.height = -5;
    s.data = random_rows(9, 5, 24);
    cases.push_back({"topdown24.bmp", s});
  }
  {
    Spec s;  // 16-bit 5-5-5 without bit fields
    s.width = 7;
    s.height = 4;
    s.bits = 16;
    s.data = random_rows(7, 4, 16);
    for (size_t i = 1; i < s.data.size(); i += 2) s.data[i] &= 0x7F;
    cases.push_back({"rgb555.bmp", s});
  }
  {
    Spec s;  // V4 header, 5-6-5 bit fields
    s.header = 108;
    s.width = 5;
    s.height = 3;
    s.bits = 16;
    s.compression = 3;
    s.masks = {0xF800, 0x07E0, 0x001F};
    s.data = random_rows(5, 3, 16);
    cases.push_back({"v4_565.bmp", s});
  }
  {
    Spec s;  // 40-byte header with bit fields after it, 32 bits
    s.width = 6;
    s.height = 3;
    s.bits = 32;
    s.compression = 3;
    s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    s.data = random_rows(6, 3, 32);
    cases.push_back({"v3_bitfields32.bmp", s});
  }
  {
    Spec s;  // 56-byte header, 32 bits with a 10-10-10 layout
    s.header = 56;
    s.width = 4;
    s.height = 2;
    s.bits = 32;
    s.compression = 3;
    s.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
    s.data = random_rows(4, 2, 32);
    cases.push_back({"v3x_1010102.bmp", s});
  }
  {
    Spec s;  // core header, 4 bits, top-down is not allowed there: bottom-up, odd width
    s.header = 12;
    s.width = 15;
    s.height = 4;
    s.bits = 4;
    s.palette = palette16();
    s.data = random_rows(15, 4, 4);
    cases.push_back({"core4.bmp", s});
  }
  {
    Spec s;  // 8 bits with a short colour table and a gap before the pixels
    s.width = 5;
    s.height = 5;
    s.bits = 8;
    s.clr_used = 16;
    s.palette = palette16();
    s.data = random_rows(5, 5, 8);
    for (auto &b : s.data) b &= 15;
    s.data_offset = 14 + 40 + 64 + 10;
    cases.push_back({"gap8.bmp", s});
  }
  for (auto &c : cases) {
    write(path(c.name), bmptest::make(c.s));
    expect_same(path(c.name));
  }
}

}  // namespace

namespace {

// Pixel bytes of a PAM or PPM file and its depth (channels).
std::vector<uint8_t> netpbm_pixels(const std::vector<uint8_t> &f, int &depth) {
  std::string head(f.begin(), f.begin() + static_cast<long>(std::min<size_t>(f.size(), 200)));
  size_t end;
  if (head.rfind("P7", 0) == 0) {
    end = head.find("ENDHDR\n") + 7;
    depth = std::stoi(head.substr(head.find("DEPTH ") + 6));
  } else {
    // P6 w h maxval: four whitespace-separated fields.
    end = 0;
    for (int fields = 0; fields < 4; ++fields) {
      while (isspace(static_cast<unsigned char>(head[end]))) ++end;
      while (!isspace(static_cast<unsigned char>(head[end]))) ++end;
    }
    ++end;
    depth = 3;
  }
  return std::vector<uint8_t>(f.begin() + static_cast<long>(end), f.end());
}

TEST(PngDecodeTool, PamAndPpmMatchImageMagick) {
  ASSERT_EQ(std::system("convert -version >/dev/null 2>&1"), 0);
  const std::string suite = "/usr/share/doc/libsixel-examples/examples/images/pngsuite/basic/";
  const std::string tmp = (fs::temp_directory_path() / ("sp_png_tool_" + std::to_string(::getpid()))).string();
  fs::create_directories(tmp);
  struct Case {
    const char *file, *ext;
    int depth;
  };
  for (const Case &c : {Case{"basn6a08.png", ".pam", 4}, Case{"basn2c08.png", ".pam", 3},
                        Case{"basn3p08.png", ".ppm", 3}, Case{"basn0g04.png", ".ppm", 3}}) {
    SCOPED_TRACE(c.file);
    std::string in = suite + c.file, ours = tmp + "/ours" + c.ext, ref = tmp + "/ref" + c.ext;
    ASSERT_EQ(sp_codec_decode_pngbmp(in.c_str(), ours.c_str()), 0);
    std::string fmt = c.ext == std::string(".pam") ? "pam:" : "ppm:";
    // The suite declares linear gamma; the reference is told not to convert it.
    std::string cmd = "convert " + quote(in) + " -set colorspace sRGB" + (c.depth == 3 ? " -alpha off" : "") +
                      " -depth 8 " + fmt + quote(ref);
    ASSERT_EQ(std::system((cmd + " 2>/dev/null").c_str()), 0);
    int da = 0, db = 0;
    auto a = netpbm_pixels(pngtest::read_file(ours), da), b = netpbm_pixels(pngtest::read_file(ref), db);
    EXPECT_EQ(da, c.depth);
    EXPECT_EQ(db, c.depth);
    EXPECT_TRUE(a == b);
  }
  // Files that are neither PNG nor BMP, and bad output names, are refused.
  EXPECT_EQ(sp_codec_decode_pngbmp((suite + "basn0g01.png").c_str(), (tmp + "/x.jpg").c_str()), 2);
  EXPECT_EQ(sp_codec_decode_pngbmp((tmp + "/ours.pam").c_str(), (tmp + "/y.ppm").c_str()), 1);
  fs::remove_all(tmp);
}

}  // namespace
