/*
 * Tests model template loading, the JAVA-named file layer, fread_jpg and aff_load_model against
 * the stdio backend. Each test gets a fresh temporary folder and a work buffer of 4096 bytes
 * followed by a 64-byte guard of 0xCD, so GuardIntact can catch any write past the stated size.
 * TearDown fails the test if a stream stayed open or a decoded image was not released. A template
 * is named by a .bmp path; the loader reads the .ini beside it for KeyPoint, GrayList, ColorList
 * and ColorImage lines, and falls back to a .gry image when no picture line is given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "aff_context.h"
#include "host_file.h"
#include "stdio_backend.h"

namespace {

class Templates : public ::testing::Test {
 protected:
  // The backend goes in first, so every file the library touches during the test is served from
  // host_ and counted.
  void SetUp() override {
    InstallStdioBackend(&host_);
    dir_ = MakeTempDir();
    buf_.assign(kBuf + kGuard, 0xCD);
  }
  // Removing the backend keeps the library from calling into host_ once the fixture holding it is
  // gone.
  void TearDown() override {
    EXPECT_EQ(host_.opened, 0) << "a stream was left open";
    EXPECT_EQ(host_.decoded, 0) << "a decoded image was not released";
    sp_host_set_file_backend(nullptr);
  }
  std::string P(const std::string &name) const { return dir_ + "/" + name; }
  // With the default size the guard bytes lie just past what the loader is told it may use;
  // smaller sizes test the limit.
  MLong Load(const std::string &path, AfmModel *m, AfmModelColors *c = nullptr, MLong size = kBuf) {
    return LoadModelFromFile(buf_.data(), size, path.c_str(), m, c);
  }
  bool GuardIntact() const {
    for (size_t i = kBuf; i < buf_.size(); ++i)
      if (buf_[i] != 0xCD) return false;
    return true;
  }
  static constexpr MLong kBuf = 4096;
  static constexpr MLong kGuard = 64;
  StdioHost host_;
  std::string dir_;
  std::vector<MByte> buf_;
};

// Without an .ini the loader still asks for blush1.ini first, then reads blush1.gry as a single
// plane whose pitch equals its width of 8.
TEST_F(Templates, FallBackImageWithoutModelFile) {
  WritePgm(P("blush1.gry"), 8, 3, 1);
  AfmModel m;
  ASSERT_EQ(0, Load(P("blush1.bmp"), &m));
  EXPECT_EQ(m.image.u32PixelArrayFormat, 0x11u);
  EXPECT_EQ(m.image.i32Width, 8);
  EXPECT_EQ(m.image.i32Height, 3);
  EXPECT_EQ(m.image.pi32Pitch[0], 8);
  EXPECT_EQ(m.image.ppu8Plane[0], buf_.data());
  EXPECT_EQ(m.lKeyPointNum, 0);
  EXPECT_EQ(m.pKeyPoints, nullptr);
  // Row 2, column 5 at pitch 8 is byte 21.
  EXPECT_EQ(buf_[2 * 8 + 5], PgmValue(5, 2, 1));
  EXPECT_EQ(host_.opens.front(), P("blush1.ini"));
}

// Pairs may be written with or without spaces between them, CRLF ends a line, and an unknown line
// is skipped; three points take 24 bytes at the buffer start, so the plane starts at offset 24.
TEST_F(Templates, KeyPointsOnlyThenFallBack) {
  WriteFile(P("t.ini"), "KeyPoint (1,2)(3,4) (5,6)\r\nunknown line\n");
  WritePgm(P("t.gry"), 4, 2, 9);
  AfmModel m;
  ASSERT_EQ(0, Load(P("t.bmp"), &m));
  ASSERT_EQ(m.lKeyPointNum, 3);
  EXPECT_EQ(m.pKeyPoints[0].x, 1);
  EXPECT_EQ(m.pKeyPoints[1].y, 4);
  EXPECT_EQ(m.pKeyPoints[2].x, 5);
  EXPECT_EQ(m.pKeyPoints[2].y, 6);
  EXPECT_EQ(reinterpret_cast<MByte *>(m.pKeyPoints), buf_.data());
  EXPECT_EQ(m.image.ppu8Plane[0], buf_.data() + 24) << "the plane follows the key points";
  EXPECT_EQ(m.image.u32PixelArrayFormat, 0x11u);
}

// Each 8 x 2 plane takes 16 bytes after the 24 bytes of points, at 24, 40 and 56; the format value
// follows the plane count (0x13 for three) and the unused fourth plane stays null.
TEST_F(Templates, GrayListPlanesPlacedOneAfterAnother) {
  WriteFile(P("eye.ini"), "KeyPoint(12,40)(64,8)(116,40)\nGrayList \"a.png\" \"b.png\", \"c.png\"\n");
  for (int k = 0; k < 3; ++k) WritePgm(P(std::string(1, char('a' + k)) + ".png"), 8, 2, k * 50);
  AfmModel m;
  ASSERT_EQ(0, Load(P("eye.bmp"), &m));
  EXPECT_EQ(m.image.u32PixelArrayFormat, 0x13u);
  EXPECT_EQ(m.lKeyPointNum, 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(m.image.ppu8Plane[k], buf_.data() + 24 + 16 * k);
    EXPECT_EQ(m.image.pi32Pitch[k], 8);
    EXPECT_EQ(m.image.ppu8Plane[k][8 + 3], PgmValue(3, 1, k * 50));
  }
  EXPECT_EQ(m.image.ppu8Plane[3], nullptr);
}

// Ten pixels round up to a 12-byte pitch, so the second plane starts 12 * 4 = 48 bytes after the
// first.
TEST_F(Templates, OddWidthPlanesAreNotSheared) {
  // Width 10: rows are stored four-byte aligned, 12 bytes apart, as the pitch declares.
  WriteFile(P("w.ini"), "GrayList \"w.png\" \"v.png\"\n");
  WritePgm(P("w.png"), 10, 4, 3);
  WritePgm(P("v.png"), 10, 4, 4);
  AfmModel m;
  ASSERT_EQ(0, Load(P("w.bmp"), &m));
  EXPECT_EQ(m.image.pi32Pitch[0], 12);
  EXPECT_EQ(m.image.ppu8Plane[1], m.image.ppu8Plane[0] + 48);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(m.image.ppu8Plane[1][y * 12 + x], PgmValue(x, y, 4)) << x << "," << y;
}

// #12 is too short and skipped, leaving five colours of which four are kept; the first hex pair
// lands in the low byte, so #FF8000 reads as 0x000080FF.
TEST_F(Templates, ColorListOnlyWithColourRecord) {
  WriteFile(P("c.ini"), "ColorList #FF8000 #00ff00 #12 #0000FF #010203 #040506\nGrayList \"c.png\"\n");
  WritePgm(P("c.png"), 4, 1, 0);
  AfmModel m;
  AfmModelColors c;
  ASSERT_EQ(0, Load(P("c.bmp"), &m, &c));
  ASSERT_EQ(c.lCount, 4) << "a short colour is skipped; at most four are kept";
  EXPECT_EQ(c.dwColors[0], 0x000080FFu);
  EXPECT_EQ(c.dwColors[1], 0x0000FF00u);
  EXPECT_EQ(c.dwColors[2], 0x00FF0000u);
  EXPECT_EQ(c.dwColors[3], 0x00030201u);
  // Without a colour record the ColorList line does not stop the load.
  ASSERT_EQ(0, Load(P("c.bmp"), &m, nullptr));
  EXPECT_EQ(m.image.u32PixelArrayFormat, 0x11u);
}

// The .ini and the image are found across back slash separators; five names give the four-plane
// format 0x14, and decoded returning to 0 shows each decoded image was released.
TEST_F(Templates, NamesPathsAndSeparators) {
  // A name without a closing quote runs to the end of the line; a back slash separates too.
  WriteFile(P("a\\b\\c.ini"), "GrayList \"img.png\n");
  WritePgm(P("a\\b\\img.png"), 4, 1, 2);
  AfmModel m;
  ASSERT_EQ(0, Load(P("a\\b\\c.bmp"), &m));
  EXPECT_EQ(m.image.u32PixelArrayFormat, 0x11u);
  // Five names: the record holds four planes, the fifth is ignored.
  WriteFile(P("five.ini"), "GrayList \"a.png\"\"a.png\"\"a.png\"\"a.png\"\"a.png\"\n");
  WritePgm(P("a.png"), 4, 1, 0);
  ASSERT_EQ(0, Load(P("five.bmp"), &m));
  EXPECT_EQ(m.image.u32PixelArrayFormat, 0x14u);
  EXPECT_EQ(host_.decoded, 0);
}

// Each case writes its own .ini; the size case mixes a 4 x 4 and an 8 x 4 plane, and nogry has
// points but neither a picture line nor a .gry file.
TEST_F(Templates, ErrorTable) {
  WritePgm(P("s4.png"), 4, 4, 0);
  WritePgm(P("s8.png"), 8, 4, 0);
  WritePgm(P("nogry_ok.png"), 4, 4, 0);
  struct Case {
    const char *name;
    const char *ini;
    MLong result;
  } cases[] = {
      {"nokp", "KeyPoint no pairs\n", AFF_MODEL_ERR_NO_KEYPOINT},
      {"noname", "GrayList\n", AFF_MODEL_ERR_NO_IMAGE},
      {"size", "GrayList \"s4.png\" \"s8.png\"\n", AFF_MODEL_ERR_SIZE},
      {"missing", "GrayList \"none.png\"\n", -1},
      {"nogry", "KeyPoint (1,1)\n", -1},  // no image and no fall-back image
  };
  for (const Case &c : cases) {
    WriteFile(P(std::string(c.name) + ".ini"), c.ini);
    AfmModel m;
    EXPECT_EQ(c.result, Load(P(std::string(c.name) + ".bmp"), &m)) << c.name;
  }
  AfmModel m;
  EXPECT_EQ(-1, Load(P("nothing.bmp"), &m));
  // The remaining calls fail on the path itself: no files at all, a path too short to carry an
  // extension, one of over 260 characters, a null path, and key points with no buffer to put them
  // in.
  EXPECT_EQ(-1, LoadModelFromFile(buf_.data(), kBuf, "a.b", &m, nullptr)) << "too short to have an extension";
  const std::string longPath = "/" + std::string(260, 'p') + ".bmp";
  EXPECT_EQ(-1, LoadModelFromFile(buf_.data(), kBuf, longPath.c_str(), &m, nullptr));
  EXPECT_EQ(-1, LoadModelFromFile(buf_.data(), kBuf, nullptr, &m, nullptr));
  WriteFile(P("kp.ini"), "KeyPoint (1,2)\n");
  EXPECT_EQ(AFF_MODEL_ERR_NO_MEMORY, LoadModelFromFile(nullptr, 0, P("kp.bmp").c_str(), &m, nullptr));
  EXPECT_TRUE(GuardIntact());
}

// 40 x 40 = 1600 bytes cannot fit in 1000; only the 16 bytes of the two points may have been
// written before the failure.
TEST_F(Templates, NeverWritesPastTheBuffer) {
  WriteFile(P("big.ini"), "KeyPoint (1,2)(3,4)\nGrayList \"big.png\"\n");
  WritePgm(P("big.png"), 40, 40, 0);  // 1600 bytes: does not fit in 1000
  AfmModel m;
  EXPECT_EQ(-1, Load(P("big.bmp"), &m, nullptr, 1000));
  for (size_t i = 16; i < buf_.size(); ++i) ASSERT_EQ(buf_[i], 0xCD) << i;
  std::fill(buf_.begin(), buf_.end(), 0xCD);
  // Three points need 24 bytes but only 20 are given: the load fails before writing a byte.
  WriteFile(P("pts.ini"), "KeyPoint (1,2)(3,4)(5,6)\n");
  EXPECT_EQ(AFF_MODEL_ERR_NO_MEMORY, Load(P("pts.bmp"), &m, nullptr, 20));
  for (size_t i = 0; i < buf_.size(); ++i) ASSERT_EQ(buf_[i], 0xCD) << i;
}

// The second pair lies beyond where the line is cut, so only (7,8) is counted.
TEST_F(Templates, LongLinesAreCut) {
  WriteFile(P("long.ini"), "KeyPoint (7,8)" + std::string(2000, ' ') + "(9,9)\nGrayList \"a.png\"\n");
  WritePgm(P("a.png"), 4, 1, 0);
  AfmModel m;
  ASSERT_EQ(0, Load(P("long.bmp"), &m));
  EXPECT_EQ(m.lKeyPointNum, 1);
  EXPECT_EQ(m.image.u32PixelArrayFormat, 0x11u);
}

// A null stream gives end of file, zero reads, position 0 and a successful seek, and closing it is
// allowed.
TEST_F(Templates, FileLayer) {
  EXPECT_EQ(fopen_JAVA(P("missing").c_str()), nullptr);
  EXPECT_EQ(feof_JAVA(nullptr), 1);
  MByte b[8];
  EXPECT_EQ(fread_JAVA(nullptr, b, 1), 0);
  EXPECT_EQ(ftell_JAVA(nullptr), 0);
  EXPECT_EQ(fseek_JAVA(nullptr, 3), 0);
  fclose_JAVA(nullptr);

  WriteFile(P("three"), "xyz");
  JAVA_FILE *f = fopen_JAVA(P("three").c_str());
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(feof_JAVA(f), 0);
    EXPECT_EQ(fread_JAVA(f, b, 1), 1);
    EXPECT_EQ(b[0], "xyz"[i]);
  }
  EXPECT_EQ(feof_JAVA(f), 1);
  EXPECT_EQ(fread_JAVA(f, b, 1), 0);
  fclose_JAVA(f);

  WriteFile(P("hundred"), std::string(100, 'h'));
  f = fopen_JAVA(P("hundred").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fread_JAVA(f, b, 8), 8);
  // After 8 bytes have been read, ftell_JAVA still reports 100; seeking to 98 then leaves 2 bytes
  // to read.
  EXPECT_EQ(ftell_JAVA(f), 100) << "the length, not the position";
  EXPECT_EQ(fseek_JAVA(f, 98), 0);
  EXPECT_EQ(fread_JAVA(f, b, 8), 2);
  EXPECT_EQ(feof_JAVA(f), 1);
  fclose_JAVA(f);

  // A host claiming more bytes than asked for is capped at the count.
  host_.readExtra = 1000;
  f = fopen_JAVA(P("hundred").c_str());
  EXPECT_EQ(fread_JAVA(f, b, 4), 4);
  EXPECT_EQ(f->position, 4);
  fclose_JAVA(f);
}

// The host's 48-byte rows (40 pixel bytes plus 8 padding) are repacked into a grey plane at pitch
// 12, so the cursor moves 12 * 4 = 48 bytes.
TEST_F(Templates, ReadJpgGreyPlane) {
  WritePgm(P("ten.png"), 10, 4, 0);
  MByte *cursor = buf_.data();
  MByte *plane = nullptr;
  MLong w = 0, h = 0, bits = 0;
  host_.extraStride = 8;  // the host's rows are longer than the pixels
  ASSERT_EQ(0, fread_jpg(&cursor, buf_.data() + kBuf, P("ten.png").c_str(), &plane, &w, &h, &bits));
  EXPECT_EQ(cursor, buf_.data() + 48);
  EXPECT_EQ(plane, buf_.data());
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(plane[3 * 12 + 9], PgmValue(9, 3, 0));
  EXPECT_EQ(plane[3 * 12 + 10], 0) << "row padding is cleared";

  // Colour images keep their red channel.
  std::string ppm = "P6\n2 1\n255\n";
  // Pixels (0x10,0x20,0x30) and (0x40,0x50,0x60): the plane keeps 0x10 and 0x40.
  ppm += std::string("\x10\x20\x30\x40\x50\x60", 6);
  WriteFile(P("rgb.png"), ppm);
  ASSERT_EQ(0, fread_jpg(&cursor, buf_.data() + kBuf, P("rgb.png").c_str(), &plane, &w, &h, &bits));
  EXPECT_EQ(plane[0], 0x10);
  EXPECT_EQ(plane[1], 0x40);

  // Another bitmap format, a missing file or too little room: -1 and nothing moves.
  MByte *before = cursor;
  host_.forceFormat = SP_HOST_FORMAT_RGB_565;
  EXPECT_EQ(-1, fread_jpg(&cursor, buf_.data() + kBuf, P("ten.png").c_str(), &plane, &w, &h, &bits));
  host_.forceFormat = 0;
  EXPECT_EQ(-1, fread_jpg(&cursor, buf_.data() + kBuf, P("none.png").c_str(), &plane, &w, &h, &bits));
  // 47 bytes of room is one short of the 48 this image needs.
  EXPECT_EQ(-1, fread_jpg(&cursor, cursor + 47, P("ten.png").c_str(), &plane, &w, &h, &bits));
  EXPECT_EQ(cursor, before);
  // The 2 x 1 plane above was placed at 48 with pitch 4, using bytes 48 to 51; nothing from 52 on
  // may change.
  for (size_t i = 52; i < buf_.size(); ++i) ASSERT_EQ(buf_[i], 0xCD) << i;
}

// A lens template: one 24-bit colour picture, kept as blue, green, red bytes.
std::string Ppm(int w, int h) {
  // Red 10x + y, green 100 + x and blue 200 - y make each byte tell its pixel's position.
  std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s += {char(10 * x + y), char(100 + x), char(200 - y)};  // R, G, B
  return s;
}

// Five pixels of three bytes give 15, rounded to a 16-byte pitch; pixel (4, 2) is at 2 * 16 + 4 *
// 3 and holds blue, green, red.
TEST_F(Templates, ColorImageGivesOneColourPicture) {
  WriteFile(P("lens.ini"), "ColorImage \"lens.png\"\n");
  WriteFile(P("lens.png"), Ppm(5, 3));
  AfmModel m;
  ASSERT_EQ(0, Load(P("lens.bmp"), &m));
  EXPECT_EQ(m.image.u32PixelArrayFormat, 0x33u) << "24-bit colour, blue first";
  EXPECT_EQ(m.image.i32Width, 5);
  EXPECT_EQ(m.image.i32Height, 3);
  EXPECT_EQ(m.image.pi32Pitch[0], 16) << "three bytes a pixel, rows a multiple of four";
  EXPECT_EQ(m.image.ppu8Plane[0], buf_.data());
  EXPECT_EQ(m.image.ppu8Plane[1], nullptr);
  const MByte *px = m.image.ppu8Plane[0] + 2 * 16 + 3 * 4;  // (4, 2)
  EXPECT_EQ(px[0], 200 - 2);
  EXPECT_EQ(px[1], 100 + 4);
  EXPECT_EQ(px[2], 10 * 4 + 2);
  EXPECT_EQ(m.image.ppu8Plane[0][15], 0) << "padding is zeroed";
  // Failures: no quoted name, no picture, too little room (nothing past the buffer is written).
  WriteFile(P("noname.ini"), "ColorImage lens.png\n");
  EXPECT_EQ(AFF_MODEL_ERR_NO_IMAGE, Load(P("noname.bmp"), &m));
  WriteFile(P("missing.ini"), "ColorImage \"none.png\"\n");
  EXPECT_EQ(-1, Load(P("missing.bmp"), &m));
  // The 5 x 3 picture needs 16 * 3 = 48 bytes, one more than given.
  EXPECT_EQ(-1, Load(P("lens.bmp"), &m, nullptr, 47));
  EXPECT_TRUE(GuardIntact());
  // The last picture line wins, colour or grey.
  WriteFile(P("both.ini"), "ColorImage \"lens.png\"\nGrayList \"g.png\"\n");
  WritePgm(P("g.png"), 4, 2, 1);
  ASSERT_EQ(0, Load(P("both.bmp"), &m));
  EXPECT_EQ(m.image.u32PixelArrayFormat, 0x11u);
}

// Loading every template of a parameter text through the context: files on disk, the path rule,
// the context's image buffers.
TEST_F(Templates, ParameterTextLoadsTemplatesIntoContextBuffers) {
  // The config's TemplateRootDir plus the section's folder locate each template; with no lipstick
  // folder given, lip.bmp is found in the root itself.
  FaceContext *ctx = nullptr;
  ASSERT_EQ(0, aff_init(nullptr, &ctx));
  mkdir(P("Blush").c_str(), 0755);
  WriteFile(P("Blush/b1.ini"), "KeyPoint (1,2)(3,4)(5,6)\nGrayList \"b1_a.png\" \"b1_b.png\"\n");
  WritePgm(P("Blush/b1_a.png"), 6, 5, 1);
  WritePgm(P("Blush/b1_b.png"), 6, 5, 2);
  WritePgm(P("lip.gry"), 9, 3, 3);
  const std::string cfg = "TemplateRootDir=" + dir_ + "\nBlushDir=Blush\n";
  ASSERT_EQ(0, aff_load_model(ctx, "[Blush]\nTemplate=b1.bmp\n[Lipstick]\nTemplate=lip.bmp\n", cfg.c_str()));
  EXPECT_EQ(ctx->dwPendingModels, AFF_TPL_BLUSH | AFF_TPL_LIPSTICK);
  const AfmModel &blush = ctx->models[AFF_MODEL_BLUSH];
  EXPECT_EQ(blush.image.u32PixelArrayFormat, 0x12u);
  // Each grey template goes into its own context buffer, its key points first; the 9-pixel lip
  // rows round up to a 12-byte pitch.
  EXPECT_EQ(reinterpret_cast<MByte *>(blush.pKeyPoints), ctx->pPlane[0]);
  EXPECT_EQ(blush.image.ppu8Plane[1][8 + 2], PgmValue(2, 1, 2));
  const AfmModel &lip = ctx->models[AFF_MODEL_LIPSTICK];
  EXPECT_EQ(lip.image.u32PixelArrayFormat, 0x11u);
  EXPECT_EQ(lip.image.ppu8Plane[0], ctx->pPlane[1]);
  EXPECT_EQ(lip.image.pi32Pitch[0], 12);
  // The lens template goes into its own buffer, after the grey ones.
  mkdir(P("Lens").c_str(), 0755);
  WriteFile(P("Lens/l_actual.ini"), "ColorImage \"l.png\"\n");
  WriteFile(P("Lens/l.png"), Ppm(7, 4));
  const std::string cfg2 = cfg + "ContactLensDir=Lens\n";
  // A second load replaces the pending set with the lens alone; its 7 * 3 = 21-byte rows round up
  // to 24 and it lands in buffer 8.
  ASSERT_EQ(0, aff_load_model(ctx, "[ContactLens]\nEnable=1\nTemplate=l_actual.bmp\n", cfg2.c_str()));
  EXPECT_EQ(ctx->dwPendingModels, AFF_TPL_CONTACTLENS);
  const AfmModel &lens = ctx->models[AFF_MODEL_CONTACTLENS];
  EXPECT_EQ(lens.image.u32PixelArrayFormat, 0x33u);
  EXPECT_EQ(lens.image.ppu8Plane[0], ctx->pPlane[8]);
  EXPECT_EQ(lens.image.pi32Pitch[0], 24);
  aff_done(&ctx);
}

}  // namespace
