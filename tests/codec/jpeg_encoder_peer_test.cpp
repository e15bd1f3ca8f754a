// Our encoder's files read by the peer: its library and its djpeg program decode them to the
// picture we encoded, at the PSNR each quality promises, with no complaint at all (not even a
// warning); every sampling, odd sizes and restart intervals.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <string>

#include "jpeg_scan_walk.h"
#include "jpeg_test_util.h"
#include "photo_like.h"

namespace {

MLong VecOut(MLong op, MHandle h, MPVoid arg) {
  std::vector<MByte> *v = static_cast<std::vector<MByte> *>(h);
  if (op == AJL_STREAM_WRITE) {
    AjlJpgStreamRW *a = static_cast<AjlJpgStreamRW *>(arg);
    const MByte *p = static_cast<const MByte *>(a->pBuffer);
    v->insert(v->end(), p, p + a->lCount);
    return a->lCount;
  }
  if (op == AJL_STREAM_TELL) return static_cast<MLong>(v->size());
  return 0;
}

// Encodes packed RGB (or grey when `grey`) at `quality` with `sampling` (0 4:2:0, 1 4:2:2,
// 3 4:4:4) in the rounding mode the library's save uses.
std::vector<MByte> Encode(const std::vector<uint8_t> &px, long w, long h, bool grey, int sampling, int quality,
                          MLong restart = 0) {
  std::vector<MByte> out;
  std::vector<uint8_t> g;
  AjlJpgEncParam p = {};
  p.hStream = &out;
  p.lWidth = w;
  p.lHeight = h;
  p.lLayout = grey ? AJL_ENC_LAYOUT_GREY : AJL_ENC_LAYOUT_RGB888;
  p.lSampling = grey ? 4 : sampling;
  p.pfnStreamIO = VecOut;
  MHandle e = nullptr;
  EXPECT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
  if (!e) return out;
  MLong q = quality, mode = 1;
  ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4);
  ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY_MODE, &mode, 4);
  ajlJpgEncoderSetProp(e, AJL_ENC_PROP_RESTART, &restart, 4);
  if (grey) {
    g.resize(static_cast<size_t>(w * h));
    for (size_t i = 0; i < g.size(); ++i) g[i] = px[3 * i + 1];
  }
  MByte *planes[3] = {const_cast<MByte *>(grey ? g.data() : px.data()), nullptr, nullptr};
  MLong pitches[3] = {static_cast<MLong>(grey ? w : 3 * w), 0, 0};
  for (long row = 0; row < h; row += 32) {  // bands of two MCU rows
    MLong first = static_cast<MLong>(row), rows = static_cast<MLong>(h - row < 32 ? h - row : 32);
    EXPECT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);
  }
  EXPECT_EQ(ajlJpgEncoderDestroy(e), 0);
  return out;
}

struct PeerImage {
  int result = -1;
  bool warning = false;
  std::string message;
  std::vector<uint8_t> px;
};

PeerImage PeerDecode(const std::vector<MByte> &f, bool grey, long w, long h) {
  PeerImage r;
  tjhandle tj = tjInitDecompress();
  r.px.resize(static_cast<size_t>(w * h * (grey ? 1 : 3)));
  r.result = tjDecompress2(tj, f.data(), f.size(), r.px.data(), static_cast<int>(w), 0, static_cast<int>(h),
                           grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT);
  if (r.result) {
    r.warning = tjGetErrorCode(tj) == TJERR_WARNING;
    r.message = tjGetErrorStr2(tj);
  }
  tjDestroy(tj);
  return r;
}

std::vector<uint8_t> GreyOf(const std::vector<uint8_t> &px) {
  std::vector<uint8_t> g(px.size() / 3);
  for (size_t i = 0; i < g.size(); ++i) g[i] = px[3 * i + 1];
  return g;
}

TEST(JpegEncoderPeer, PeerLibraryDecodesAtThePromisedPsnr) {
  // PSNR floors (dB, RGB against the source; grey: its plane) per quality and sampling on the
  // photo-like picture, about 0.7 dB under what the encoder gives, so a coarser transform, a
  // lost rounding or a chroma shift fails. Subsampled chroma caps the colour figures; at quality
  // 100 (every quantiser 1) the transform's 8-bit fixed-point constants cap them (46.8 dB at
  // 4:4:4, 52.1 dB grey).
  struct Case {
    int quality;
    double floor420, floor422, floor444, floorGrey;
  } cases[] = {{50, 31.0, 31.7, 33.0, 34.8}, {75, 32.1, 33.0, 34.5, 36.3}, {90, 34.3, 35.5, 37.8, 40.4},
               {100, 36.0, 37.8, 46.1, 51.4}};
  const long w = 203, h = 149;
  const std::vector<uint8_t> px = pl::PhotoLike(w, h, 3), grey = GreyOf(px);
  for (const Case &k : cases)
    for (int s : {0, 1, 3, 4}) {
      SCOPED_TRACE("quality " + std::to_string(k.quality) + " sampling " + std::to_string(s));
      const bool g = s == 4;
      std::vector<MByte> f = Encode(px, w, h, g, s, k.quality);
      PeerImage d = PeerDecode(f, g, w, h);
      EXPECT_EQ(d.result, 0) << d.message;
      const double floor = s == 0 ? k.floor420 : s == 1 ? k.floor422 : s == 3 ? k.floor444 : k.floorGrey;
      const double psnr = g ? pl::Psnr(grey.data(), d.px.data(), grey.size()) : pl::Psnr(px.data(), d.px.data(), px.size());
      if (std::getenv("SP_JPEG_PEER_VERBOSE")) std::printf("quality %d sampling %d: %.2f dB\n", k.quality, s, psnr);
      EXPECT_GT(psnr, floor);
      // Without the trailer's comment segment (its five bytes) the picture is the same.
      ASSERT_GE(f.size(), 11u);
      f.erase(f.end() - 11, f.end() - 2);
      PeerImage clean = PeerDecode(f, g, w, h);
      EXPECT_EQ(clean.result, 0) << clean.message;
      EXPECT_EQ(clean.px, d.px);
    }
}

TEST(JpegEncoderPeer, OddSizesSamplingsAndRestartsDecodeInBothDecoders) {
  struct Size {
    long w, h;
  } sizes[] = {{1, 1}, {7, 9}, {17, 33}, {4097, 3}};
  for (const Size &z : sizes) {
    const std::vector<uint8_t> px = pl::PhotoLike(z.w, z.h, 11), grey = GreyOf(px);
    for (int s : {0, 1, 3, 4})
      for (MLong restart : {0, 1, 5}) {
        SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h) + " sampling " + std::to_string(s) +
                     " restart " + std::to_string(restart));
        const bool g = s == 4;
        std::vector<MByte> f = Encode(px, z.w, z.h, g, s, 95, restart);
        PeerImage d = PeerDecode(f, g, z.w, z.h);
        EXPECT_EQ(d.result, 0) << d.message;
        const double psnr = g ? pl::Psnr(grey.data(), d.px.data(), grey.size()) : pl::Psnr(px.data(), d.px.data(), px.size());
        // Floors for the smallest picture (7 x 9, where subsampled chroma costs most).
        EXPECT_GT(psnr, s == 0 ? 26.0 : s == 1 ? 27.5 : s == 3 ? 35.0 : 42.0);
        // Our decoder reads the same file: its luma within 2 of the peer's luma planes.
        jt::Decoded ours = jt::DecodeAll(f);
        ASSERT_EQ(ours.decode, 0);
        ASSERT_EQ(ours.width, z.w);
        ASSERT_EQ(ours.height, z.h);
        tjhandle tj = tjInitDecompress();
        std::vector<uint8_t> y(static_cast<size_t>(tjPlaneSizeYUV(0, static_cast<int>(z.w), 0, static_cast<int>(z.h),
                                                                  g ? TJSAMP_GRAY : (s == 0 ? TJSAMP_420 : s == 1 ? TJSAMP_422 : TJSAMP_444))) + 64);
        std::vector<uint8_t> u(y.size()), v(y.size());
        unsigned char *pl3[3] = {y.data(), u.data(), v.data()};
        int strides[3] = {static_cast<int>(z.w), static_cast<int>(z.w), static_cast<int>(z.w)};
        tjDecompressToYUVPlanes(tj, f.data(), f.size(), pl3, static_cast<int>(z.w), strides, static_cast<int>(z.h), 0);
        tjDestroy(tj);
        int worst = 0;
        for (long yy = 0; yy < z.h; ++yy)
          for (long xx = 0; xx < z.w; ++xx)
            worst = std::max(worst, std::abs(int(ours.planes[0].at(xx, yy)) - int(y[static_cast<size_t>(yy * z.w + xx)])));
        EXPECT_LE(worst, 2);
      }
  }
}

TEST(JpegEncoderPeer, DjpegReadsOurFiles) {
  // The peer's command-line decoder: exit status 0, nothing on its error output, and the
  // picture it writes at the quality-90 PSNR.
  if (std::system("command -v djpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "djpeg not installed";
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("sp_jpegenc_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const long w = 96, h = 80;
  const std::vector<uint8_t> px = pl::PhotoLike(w, h, 5);
  for (int s : {0, 1, 3}) {
    SCOPED_TRACE(s);
    std::vector<MByte> f = Encode(px, w, h, false, s, 90, s == 1 ? 2 : 0);
    const fs::path jpg = dir / "t.jpg", ppm = dir / "t.ppm", err = dir / "err.txt";
    std::ofstream(jpg, std::ios::binary).write(reinterpret_cast<const char *>(f.data()), static_cast<std::streamsize>(f.size()));
    const std::string cmd = "djpeg -dct int -outfile " + ppm.string() + " " + jpg.string() + " 2>" + err.string();
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::ifstream es(err);
    std::string line;
    while (std::getline(es, line)) ADD_FAILURE() << line;
    std::vector<MByte> out = jt::ReadFile(ppm.string());
    const std::string head = "P6\n96 80\n255\n";
    ASSERT_EQ(out.size(), head.size() + px.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(head.size())), head);
    EXPECT_GT(pl::Psnr(px.data(), out.data() + head.size(), px.size()), s == 0 ? 30.7 : s == 1 ? 32.2 : 35.4);
  }
  fs::remove_all(dir);
}

}  // namespace

#ifdef SP_CODEC_TOOL
namespace {

TEST(JpegEncoderPeer, CommandLineEncode) {
  // sp-codec encode: PPM at every sampling and PGM, read back by the peer at the quality's PSNR
  // and reported by our decoder with the sampling asked for; bad arguments and files refused.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("sp_codec_encode_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const long w = 75, h = 41;
  const std::vector<uint8_t> px = pl::PhotoLike(w, h, 9), grey = GreyOf(px);
  {
    std::ofstream ppm(dir / "in.ppm", std::ios::binary), pgm(dir / "in.pgm", std::ios::binary);
    ppm << "P6\n# photo-like\n" << w << " " << h << "\n255\n";
    ppm.write(reinterpret_cast<const char *>(px.data()), static_cast<std::streamsize>(px.size()));
    pgm << "P5 " << w << " " << h << " 255\n";
    pgm.write(reinterpret_cast<const char *>(grey.data()), static_cast<std::streamsize>(grey.size()));
    std::ofstream(dir / "bad.ppm") << "P6\n75 41\n255\nshort";
  }
  const std::string tool = SP_CODEC_TOOL;
  auto run = [&](const std::string &args) {
    const int st = std::system((tool + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  struct Case {
    const char *in, *args;
    MLong sampling;
    double floor;
  } cases[] = {{"in.ppm", "--sampling 444 --quality 95", AJL_SAMPLING_444, 38.5},
               {"in.ppm", "--sampling 422", AJL_SAMPLING_422, 33.0},
               {"in.ppm", "", AJL_SAMPLING_420, 31.0},  // defaults: quality 90, 4:2:0
               {"in.pgm", "--quality 75", AJL_SAMPLING_GREY, 36.0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.in) + " " + k.args);
    const std::string out = (dir / "out.jpg").string();
    ASSERT_EQ(run("encode " + (dir / k.in).string() + " " + out + " " + k.args), 0);
    std::vector<MByte> f = jt::ReadFile(out);
    jt::Decoded ours = jt::DecodeAll(f);
    ASSERT_EQ(ours.decode, 0);
    EXPECT_EQ(ours.sampling, k.sampling);
    const bool g = k.sampling == AJL_SAMPLING_GREY;
    PeerImage d = PeerDecode(f, g, w, h);
    const double psnr = g ? pl::Psnr(grey.data(), d.px.data(), grey.size()) : pl::Psnr(px.data(), d.px.data(), px.size());
    EXPECT_GT(psnr, k.floor);
  }
  const std::string in = (dir / "in.ppm").string(), out = (dir / "x.jpg").string();
  EXPECT_EQ(run("encode " + in + " " + out + " --quality 0"), 2);
  EXPECT_EQ(run("encode " + in + " " + out + " --sampling 411"), 2);
  EXPECT_EQ(run("encode " + in), 2);
  EXPECT_EQ(run("encode " + (dir / "bad.ppm").string() + " " + out), 1);
  EXPECT_EQ(run("encode " + (dir / "missing.ppm").string() + " " + out), 1);
  EXPECT_FALSE(fs::exists(out));  // nothing left behind by a failed encode
  fs::remove_all(dir);
}

#ifdef SP_SAMPLES_DIR
TEST(JpegEncoderPeer, ConvertedPhotosEndTheirScanAtTheTrailer) {
  // sp-codec convert of a sample photograph, turned, cut and resized: the scan's data ends at the
  // trailer's comment segment (a strict walk of every block), and the peer's library and djpeg
  // read the file without a warning (they reported 1 to 5 extraneous bytes before EOI).
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("sp_codec_tail_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const bool djpeg = std::system("command -v djpeg >/dev/null 2>&1") == 0;
  const std::string in = std::string(SP_SAMPLES_DIR) + "/astronaut.png", out = (dir / "out.jpg").string();
  const char *cases[] = {"",
                         "--rotate 90",
                         "--rotate 180",
                         "--rotate 270",
                         "--crop 0,0,512,400 --rotate 270",
                         "--crop 3,5,301,203 --rotate 90",
                         "--flip h --quality 100",
                         "--resize 333x187 --quality 60"};
  for (const char *args : cases) {
    SCOPED_TRACE(args);
    const int st = std::system((std::string(SP_CODEC_TOOL) + " convert " + in + " " + out + " " + args).c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    const std::vector<MByte> f = jt::ReadFile(out);
    const jsw::ScanEnd e = jsw::WalkFirstScan(f);
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.marker, 0xFE);
    EXPECT_EQ(f.size() - e.end, 11u);
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, f.data(), f.size(), &w, &h, &sub, &cs), 0);
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    EXPECT_EQ(tjDecompress2(tj, f.data(), f.size(), px.data(), w, 0, h, TJPF_RGB, 0), 0) << tjGetErrorStr2(tj);
    tjDestroy(tj);
    if (djpeg) {
      const fs::path err = dir / "err.txt";
      const int ds = std::system(("djpeg " + out + " >/dev/null 2>" + err.string()).c_str());
      ASSERT_TRUE(WIFEXITED(ds));
      EXPECT_EQ(WEXITSTATUS(ds), 0);
      std::ifstream es(err);
      std::string line;
      while (std::getline(es, line)) ADD_FAILURE() << line;
    }
  }
  fs::remove_all(dir);
}
#endif

}  // namespace
#endif
