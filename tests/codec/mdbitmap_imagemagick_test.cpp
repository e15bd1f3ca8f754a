// The codec framework against ImageMagick on the project's codec corpus: PngSuite, the JPEG test
// files (the project's own, the samples, Go's image/testdata) and BMP variants that ImageMagick
// writes. Loads are compared with ImageMagick's decoding (exact where both decoders are exact,
// within stated bounds for JPEG, whose decoders differ in upsampling and transform rounding);
// rotation, flips and crops with ImageMagick's operations on the same pixels (exact); resampling
// with ImageMagick's bilinear resize (bounded); file type and size with identify.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../png_bmp/png_builder.h"
#include "amcm.h"
#include "mcodec.h"

namespace fs = std::filesystem;

namespace {

// Fixed system locations of PngSuite and Go's image test data. Glob returns nothing for a missing
// directory, so tests that require a file count fail there and the others check fewer files.
const char *kPngSuite = "/usr/share/doc/libsixel-examples/examples/images/pngsuite";
const char *kGoData = "/usr/share/go-1.19/src/image/testdata";

// rgb holds w * h pixels of three interleaved bytes, row after row, with no padding.
struct Image {
  long w = 0, h = 0;
  std::vector<uint8_t> rgb;  // R, G, B
};

// Accepts only a binary P6 header whose maximum is 255. The single get() consumes the whitespace
// byte that ends the header before the w * h * 3 sample bytes are read; a short read gives false.
bool ReadPpm(const std::string &path, Image *img) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  long maxv = 0;
  if (!(f >> magic >> img->w >> img->h >> maxv) || magic != "P6" || maxv != 255) return false;
  f.get();
  img->rgb.resize(static_cast<size_t>(3 * img->w * img->h));
  return static_cast<bool>(f.read(reinterpret_cast<char *>(img->rgb.data()), static_cast<std::streamsize>(img->rgb.size())));
}

// Loads a file through the framework as 24-bit colour, returned as R, G, B.
MRESULT Load(MHandle mgr, const std::string &path, Image *img) {
  MBITMAP b{};
  b.dwPixelArrayFormat = MCOLOR_BGR888;
  // On failure img is left as it was and the error is returned.
  const MRESULT r = MdBitmapLoad2(mgr, path.c_str(), 0, &b);
  if (r) return r;
  img->w = b.lWidth, img->h = b.lHeight;
  img->rgb.resize(static_cast<size_t>(3 * img->w * img->h));
  for (long y = 0; y < img->h; ++y)
    for (long x = 0; x < img->w; ++x) {
      const MByte *p = b.pPlane[0] + y * b.lPitch[0] + 3 * x;
      uint8_t *q = &img->rgb[static_cast<size_t>(3 * (y * img->w + x))];
      // The bitmap stores B, G, R, so bytes 0 and 2 swap. Rows are addressed through lPitch
      // because it can exceed 3 * width.
      q[0] = p[2], q[1] = p[1], q[2] = p[0];
    }
  MdBitmapFree(&b);
  return 0;
}

// max is the largest absolute sample difference and mean its average over all samples; psnr stays
// 99 when the images are identical.
struct Diff {
  int max = 0;
  double psnr = 99, mean = 0;
};

Diff Compare(const Image &a, const Image &b) {
  Diff d;
  // Different sizes give max 999 and PSNR 0, so every bound a test sets fails.
  if (a.w != b.w || a.h != b.h) {
    d.max = 999, d.psnr = 0;
    return d;
  }
  double se = 0, sa = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const int e = std::abs(a.rgb[i] - b.rgb[i]);
    d.max = std::max(d.max, e);
    se += e * e, sa += e;
  }
  d.mean = sa / static_cast<double>(a.rgb.size());
  // PSNR over all samples; e.g. three samples with one of them off by 3 give se 9 and 10 *
  // log10(65025 * 3 / 9), about 43.4 dB.
  if (se > 0) d.psnr = 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.rgb.size()) / se);
  return d;
}

class AgainstImageMagick : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test shells out to ImageMagick; an assertion failing in SetUp ends the test before its
    // body runs.
    ASSERT_EQ(std::system("convert -version >/dev/null 2>&1"), 0) << "ImageMagick is needed";
    // A directory per process id keeps concurrent runs from sharing files; TearDown removes it
    // unless SP_KEEP_TMP is set.
    dir_ = fs::temp_directory_path() / ("sp_mdim_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    AMCM_Create(nullptr, &mgr_);
    MdUtilsRegisterCodecs(mgr_);
  }
  void TearDown() override {
    AMCM_Destroy(mgr_);
    if (!std::getenv("SP_KEEP_TMP")) fs::remove_all(dir_);
  }
  std::string Path(const std::string &n) const { return (dir_ / n).string(); }
  // Returns the shell's status, with all output discarded.
  static int Run(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
  // ImageMagick's decoding of each file, transparency over white, samples taken as they are.
  std::map<std::string, Image> Reference(const std::vector<std::string> &files, const std::string &sub) {
    fs::create_directories(dir_ / sub);
    // One mogrify call converts every file to 8-bit PPM in sub and flattens transparency onto
    // white; setting the colourspace to sRGB takes the samples as they are, without converting
    // them.
    std::string cmd = "mogrify -path " + Path(sub) + " -format ppm -set colorspace sRGB -background white -flatten -depth 8";
    for (const std::string &f : files) cmd += " '" + f + "'";
    Run(cmd);
    std::map<std::string, Image> out;
    for (const std::string &f : files) {
      Image img;
      // Outputs are found by the source's stem. A file ImageMagick did not convert is absent from
      // the map, and each caller decides whether that fails.
      if (ReadPpm((dir_ / sub / (fs::path(f).stem().string() + ".ppm")).string(), &img)) out[f] = img;
    }
    return out;
  }
  fs::path dir_;
  MHandle mgr_ = nullptr;
};

// Walks the tree recursively and sorts the result, so files and messages keep a stable order; ext
// must include the dot.
std::vector<std::string> Glob(const std::string &dir, const std::string &ext) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ext) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(AgainstImageMagick, PngSuiteLoadsAsImageMagickDecodes) {
  std::vector<std::string> good, corrupt;
  for (const std::string &f : Glob(kPngSuite, ".png"))
    (fs::path(f).filename().string()[0] == 'x' ? corrupt : good).push_back(f);
  // More than 140 readable files shows that the suite is installed.
  ASSERT_GT(good.size(), 140u) << "the PngSuite package is needed";
  const auto ref = Reference(good, "png");
  int identical = 0, within1 = 0;
  for (const std::string &f : good) {
    Image ours;
    ASSERT_EQ(Load(mgr_, f, &ours), 0) << f;
    ASSERT_TRUE(ref.count(f)) << f;
    const Diff d = Compare(ours, ref.at(f));
    // 16-bit samples: ours keep the high byte, ImageMagick rounds; alpha is composited over
    // white with the framework's integer rule.
    const bool deep = f.find("16.png") != std::string::npos;
    // Up to 2 for 16-bit files and 1 for all others.
    EXPECT_LE(d.max, deep ? 2 : 1) << f;
    identical += d.max == 0;
    within1 += d.max <= 1;
  }
  std::printf("PngSuite: %zu files, %d identical, %d within 1, %zu corrupt\n", good.size(), identical, within1,
              corrupt.size());
  // Beyond the per-file bound, at least 120 files must match exactly.
  EXPECT_GE(identical, 120);
  for (const std::string &f : corrupt) {
    Image img;
    // Every corrupt file must fail to load; one that loads is reported by name.
    EXPECT_NE(Load(mgr_, f, &img), 0) << f << " is corrupt and must be refused";
  }
}

// PNGs of grey and colour with a transparent colour (tRNS), at every depth: loaded with alpha,
// the pixels of that colour (all 16 bits of it at depth 16) have alpha 0 and keep their colour,
// as ImageMagick reads them; loaded as 24-bit colour they show white, whatever bKGD says.
TEST_F(AgainstImageMagick, ColourKeyPngsLoadAsImageMagickDecodes) {
  struct Case {
    const char *name;
    uint8_t depth, type;
    std::vector<uint16_t> key;      // grey, or red green blue
    std::vector<uint16_t> samples;  // 4 x 2 pixels, row by row
    bool bkgd;                      // a black bKGD chunk, which the 24-bit load ignores
    int transparent;                // pixels the key makes transparent
  };
  const Case cases[] = {
      {"g1", 1, 0, {0}, {0, 1, 1, 0, 1, 0, 0, 1}, false, 4},
      {"g2", 2, 0, {1}, {0, 1, 2, 3, 3, 2, 1, 1}, true, 3},
      {"g4", 4, 0, {9}, {9, 3, 15, 0, 8, 10, 9, 1}, false, 2},
      {"g8", 8, 0, {100}, {100, 101, 99, 0, 255, 100, 1, 100}, true, 3},
      {"g16", 16, 0, {0x6464}, {0x6464, 0x6465, 0x6364, 0, 0xFFFF, 0x6464, 0x0101, 0x6464}, false, 3},
      {"rgb8", 8, 2, {200, 30, 60},
       {200, 30, 60, 200, 30, 61, 0, 0, 0, 255, 255, 255, 60, 30, 200, 200, 30, 60, 200, 31, 60, 7, 8, 9}, true, 2},
      {"rgb16", 16, 2, {0xC8C8, 0x1E1E, 0x3C3C},
       {0xC8C8, 0x1E1E, 0x3C3C, 0xC8C8, 0x1E1E, 0x3C3D, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0x3C3C, 0x1E1E,
        0xC8C8, 0xC8C8, 0x1E1E, 0x3C3C, 0xC8C9, 0x1E1E, 0x3C3C, 0x0707, 0x0808, 0x0909},
       false, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Type 2 has three samples per pixel; grey has one.
    const int ch = c.type == 2 ? 3 : 1;
    std::vector<uint8_t> raw;
    for (int y = 0; y < 2; ++y) {
      // Each row starts with filter byte 0.
      raw.push_back(0);
      uint32_t acc = 0;
      int bits = 0;
      for (int i = 0; i < 4 * ch; ++i) {
        const uint16_t v = c.samples[static_cast<size_t>(y * 4 * ch + i)];
        if (c.depth == 16) {
          raw.push_back(static_cast<uint8_t>(v >> 8)), raw.push_back(static_cast<uint8_t>(v));
          continue;
        }
        // Depths below 8 pack samples from the high bits down; e.g. at depth 2 the samples 0, 1,
        // 2, 3 give acc 0x1B when bits reaches 8.
        acc = (acc << c.depth) | v, bits += c.depth;
        if (bits == 8) raw.push_back(static_cast<uint8_t>(acc)), acc = 0, bits = 0;
      }
      // A partial last byte is left-aligned: at depth 1 the row 0, 1, 1, 0 leaves the 4 bits 0110,
      // stored as 0x60.
      if (bits) raw.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    }
    std::vector<uint8_t> trns;
    // tRNS holds each key sample as two bytes, high byte first, at every depth.
    for (uint16_t k : c.key) trns.push_back(static_cast<uint8_t>(k >> 8)), trns.push_back(static_cast<uint8_t>(k));
    pngbuild::Png png;
    png.ihdr(4, 2, c.depth, c.type).chunk("tRNS", trns);
    if (c.bkgd) png.chunk("bKGD", std::vector<uint8_t>(static_cast<size_t>(2 * ch), 0));
    png.idat(pngbuild::zlib_stored(raw)).iend();
    const std::string f = Path(std::string(c.name) + ".png"), ref = Path(std::string(c.name) + ".rgba");
    {
      std::ofstream o(f, std::ios::binary);
      o.write(reinterpret_cast<const char *>(png.bytes.data()), static_cast<std::streamsize>(png.bytes.size()));
    }
    // ImageMagick's raw RGBA output for 8 pixels of 4 bytes each, hence 32 bytes.
    ASSERT_EQ(Run("convert '" + f + "' -depth 8 rgba:'" + ref + "'"), 0);
    std::ifstream in(ref, std::ios::binary);
    std::vector<uint8_t> im((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(im.size(), 32u);
    int transparent = 0;
    for (size_t i = 0; i < 8; ++i) transparent += im[4 * i + 3] == 0;
    EXPECT_EQ(transparent, c.transparent);  // the table's own count, as ImageMagick reads the file

    MBITMAP b{};
    b.dwPixelArrayFormat = MCOLOR_RGBA8888;
    ASSERT_EQ(MdBitmapLoad2(mgr_, f.c_str(), 0, &b), 0);
    std::vector<uint8_t> ours;
    // Takes 16 bytes per row, 4 RGBA pixels, reading through lPitch.
    for (long y = 0; y < 2; ++y) ours.insert(ours.end(), b.pPlane[0] + y * b.lPitch[0], b.pPlane[0] + y * b.lPitch[0] + 16);
    MdBitmapFree(&b);
    EXPECT_EQ(ours, im);

    Image rgb;
    ASSERT_EQ(Load(mgr_, f, &rgb), 0);
    std::vector<uint8_t> flat;
    for (size_t i = 0; i < 8; ++i)
      for (int k = 0; k < 3; ++k) flat.push_back(im[4 * i + 3] ? im[4 * i + static_cast<size_t>(k)] : 255);
    EXPECT_EQ(rgb.rgb, flat);
  }
}

TEST_F(AgainstImageMagick, JpegFilesLoadWithinBounds) {
  std::vector<std::string> files = Glob(std::string(SP_SOURCE_DIR) + "/tests/codec/data", ".jpg");
  for (const std::string &f : Glob(std::string(SP_SOURCE_DIR) + "/samples", ".jpg")) files.push_back(f);
  for (const std::string &f : Glob(kGoData, ".jpeg")) files.push_back(f);
  // Refused as the component states: four components (CMYK), 4:1:0 sampling, and R, G, B
  // coded with subsampled chroma.
  const char *refused[] = {"video-001.cmyk.jpeg", "video-001.q50.410.jpeg", "video-001.q50.410.progressive.jpeg",
                           "video-001.rgb.jpeg"};
  const auto ref = Reference(files, "jpeg");
  double worst = 99;
  int n = 0;
  for (const std::string &f : files) {
    const std::string name = fs::path(f).filename().string();
    Image ours;
    const MRESULT r = Load(mgr_, f, &ours);
    bool expectRefusal = false;
    for (const char *x : refused) expectRefusal |= name == x;
    if (expectRefusal) {
      EXPECT_NE(r, 0) << name;
      continue;
    }
    ASSERT_EQ(r, 0) << name;
    // A file ImageMagick did not convert must still load, but it is not compared and does not
    // count toward n.
    if (!ref.count(f)) continue;
    const Diff d = Compare(ours, ref.at(f));
    EXPECT_GE(d.psnr, 35.0) << name;
    worst = std::min(worst, d.psnr);
    ++n;
  }
  std::printf("JPEG: %d files against ImageMagick, lowest PSNR %.1f dB\n", n, worst);
  EXPECT_GE(n, 25);
}

TEST_F(AgainstImageMagick, BmpVariantsLoadExactly) {
  const std::string src = std::string(kPngSuite) + "/basic/basn2c08.png";
  struct Variant {
    const char *name, *args;
    // Widening 5 bits, 31 shifted gives 248 and replicated gives 255, a difference of 7; for 6
    // bits, 63 gives 252 against 255.
    int bound;  // 5-6-5 and 5-5-5: ImageMagick widens by bit replication, the framework by shifting
  } const variants[] = {
      {"rgb24", "BMP3:", 0},           {"rgb24_v2", "BMP2:", 0},
      {"pal8", "-colors 200 BMP3:", 0}, {"pal4", "-colors 16 BMP3:", 0},
      {"mono", "-monochrome BMP3:", 0}, {"rle8", "-colors 100 -compress RLE BMP3:", 0},
      {"argb32", "-alpha on BMP:", 0},  {"rgb565", "-define bmp:subtype=RGB565 BMP:", 7},
      {"rgb555", "-define bmp:subtype=RGB555 BMP:", 7},
  };
  std::vector<std::string> files;
  for (const Variant &v : variants) {
    const std::string out = Path(std::string(v.name) + ".bmp");
    // Each args string ends in ImageMagick's format prefix, so the output path is appended with no
    // space.
    ASSERT_EQ(Run("convert '" + src + "' " + v.args + out), 0) << v.name;
    files.push_back(out);
  }
  const auto ref = Reference(files, "bmp");
  for (size_t i = 0; i < files.size(); ++i) {
    Image ours;
    ASSERT_EQ(Load(mgr_, files[i], &ours), 0) << variants[i].name;
    ASSERT_TRUE(ref.count(files[i]));
    EXPECT_LE(Compare(ours, ref.at(files[i])).max, variants[i].bound) << variants[i].name;
  }
}

// Our own load saved as BMP is the common input; ImageMagick's operation on it and ours on the
// loaded bitmap must give the same pixels.
TEST_F(AgainstImageMagick, RotateFlipCropExactResampleBounded) {
  // The image is loaded once; base.bmp hands ImageMagick exactly the pixels the framework edits.
  const std::string in = std::string(SP_SOURCE_DIR) + "/samples/mona_lisa.jpg";
  MBITMAP src{};
  src.dwPixelArrayFormat = MCOLOR_BGR888;
  ASSERT_EQ(MdBitmapLoad2(mgr_, in.c_str(), 0, &src), 0);
  const std::string base = Path("base.bmp");
  ASSERT_EQ(MdBitmapSave2(mgr_, base.c_str(), MD_FILE_BMP, &src), 0);
  const MLong W = src.lWidth, H = src.lHeight;
  // dw and dh are the destination size; crop, flip and angle choose the call, and exact chooses
  // the comparison.
  struct Op {
    const char *name, *im;
    MLong angle, flip, dw, dh;
    bool crop, exact;
  } const ops[] = {
      {"r90", "-rotate 90", 90, 0, H, W, false, true},
      {"r180", "-rotate 180", 180, 0, W, H, false, true},
      {"r270", "-rotate 270", 270, 0, H, W, false, true},
      {"flop", "-flop", 0, 1, W, H, false, true},
      {"flip", "-flip", 0, 2, W, H, false, true},
      {"crop", "-crop 101x77+13+29 +repage", 0, 0, 101, 77, true, true},
      {"shrink", "-filter triangle -resize 157x211!", 0, 0, 157, 211, false, false},
      {"enlarge", "-filter triangle -resize 700x1000!", 0, 0, 700, 1000, false, false},
  };
  for (const Op &op : ops) {
    MBITMAP dst{};
    dst.dwPixelArrayFormat = MCOLOR_BGR888;
    dst.lWidth = op.dw, dst.lHeight = op.dh;
    ASSERT_EQ(MdBitmapAlloc(&dst), 0);
    MRESULT r;
    // Dispatch order is crop, then a nonzero flip, then a nonzero angle, and otherwise resampling
    // to dw x dh.
    if (op.crop) {
      const MRECT rc = {13, 29, 13 + 101, 29 + 77};
      r = MdBitmapCrop(mgr_, &src, &dst, &rc);
    } else if (op.flip) {
      r = MdBitmapFlip(mgr_, &src, &dst, op.flip);
    } else if (op.angle) {
      r = MdBitmapRotate(mgr_, &src, &dst, op.angle);
    } else {
      r = MdBitmapResample(mgr_, &src, &dst);
    }
    ASSERT_EQ(r, 0) << op.name;
    // The result goes through BMP and Load, so both sides are compared as R, G, B.
    const std::string ours = Path(std::string(op.name) + "_ours.bmp");
    ASSERT_EQ(MdBitmapSave2(mgr_, ours.c_str(), MD_FILE_BMP, &dst), 0);
    MdBitmapFree(&dst);
    const std::string theirs = Path(std::string(op.name) + "_im.ppm");
    ASSERT_EQ(Run("convert " + base + " " + op.im + " -depth 8 " + theirs), 0) << op.name;
    Image a, b;
    ASSERT_EQ(Load(mgr_, ours, &a), 0);
    ASSERT_TRUE(ReadPpm(theirs, &b));
    const Diff d = Compare(a, b);
    if (op.exact) {
      EXPECT_EQ(d.max, 0) << op.name;
    } else {
      // Both bilinear, sampled at pixel centres; they differ in weights' precision and, when
      // shrinking, ImageMagick widens its filter over the source pixels a sample covers while
      // the post-processor keeps two taps.
      const bool shrink = op.dw < W;
      // Shrinking gets the looser bounds, because the filters differ most there.
      EXPECT_LE(d.mean, shrink ? 6.0 : 1.5) << op.name;
      EXPECT_GE(d.psnr, shrink ? 28.0 : 38.0) << op.name;
      std::printf("resample %s: mean %.2f, PSNR %.1f dB, largest %d\n", op.name, d.mean, d.psnr, d.max);
    }
  }
  MdBitmapFree(&src);
}

TEST_F(AgainstImageMagick, TypeAndSizeAsIdentifySays) {
  std::vector<std::string> files = Glob(std::string(kPngSuite) + "/basic", ".png");
  for (const std::string &f : Glob(std::string(SP_SOURCE_DIR) + "/tests/codec/data", ".jpg")) files.push_back(f);
  for (const std::string &f : Glob(kGoData, ".jpeg")) files.push_back(f);
  for (const std::string &f : Glob(kGoData, ".gif")) files.push_back(f);
  const std::string bmp = Path("id.bmp"), tif = Path("id.tif"), ico = Path("id.ico");
  // BMP, TIFF and ICO inputs are made here from a PngSuite image, so those formats are covered
  // too.
  ASSERT_EQ(Run("convert " + std::string(kPngSuite) + "/basic/basn2c08.png -resize 48x20! " + bmp), 0);
  ASSERT_EQ(Run("convert " + bmp + " " + tif), 0);
  ASSERT_EQ(Run("convert " + bmp + " -resize 16x16! " + ico), 0);
  files.insert(files.end(), {bmp, tif, ico});
  const std::string list = Path("identify.txt");
  std::string cmd = "identify -format '%i %m %w %h\\n'";
  // The [0] suffix makes identify read only the first frame, so each file should give one line.
  for (const std::string &f : files) cmd += " '" + f + "'[0]";
  ASSERT_EQ(std::system((cmd + " > " + list + " 2>/dev/null").c_str()), 0);
  std::ifstream in(list);
  std::string line;
  const std::map<std::string, MDWord> kTypes = {{"PNG", MD_FILE_PNG}, {"JPEG", MD_FILE_JPEG}, {"BMP", MD_FILE_BMP},
                                                {"GIF", MD_FILE_GIF}, {"TIFF", MD_FILE_TIFF}, {"ICO", MD_FILE_ICO}};
  int checked = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string path, magick;
    long w = 0, h = 0;
    ss >> path >> magick >> w >> h;
    const size_t bracket = path.find('[');
    // Cuts the frame suffix that identify may print, leaving a path that can be opened.
    if (bracket != std::string::npos) path.resize(bracket);
    HMSTREAM s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ);
    ASSERT_NE(s, nullptr) << path;
    MDWord type = 0;
    MSIZE size = {0, 0};
    // Only the type and size are read from the stream.
    const MRESULT r = MdUtilsGetImgInfo(s, &type, &size, nullptr);
    MStreamClose(s);
    ASSERT_EQ(r, 0) << path;
    ASSERT_TRUE(kTypes.count(magick)) << magick;
    EXPECT_EQ(type, kTypes.at(magick)) << path;
    EXPECT_EQ(size.cx, w) << path;
    EXPECT_EQ(size.cy, h) << path;
    ++checked;
  }
  // Every file must have produced exactly one line; a file identify skipped fails here.
  EXPECT_EQ(checked, static_cast<int>(files.size()));
}

}  // namespace
