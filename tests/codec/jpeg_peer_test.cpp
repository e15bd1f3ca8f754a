// The decoder's planar output against the peer decoder's raw planes (decompress to YUV, integer
// slow DCT), on files made by cjpeg, jpegtran and ImageMagick at test time and on the JPEG test
// files of the Go sources when installed.
//
// Tolerances: at full scale every sample within 2 of the peer (the transforms are both integer
// approximations of the same DCT, with different fixed-point rounding); ours truncates its
// samples where the peer rounds them, so about half of them lie one level below the peer's and
// the mean difference is about -0.5. At 1/2, 1/4 and 1/8, where the two decoders use different
// reduced transforms, wider bounds as given below.
#include <gtest/gtest.h>
#include <unistd.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "jpeg_test_util.h"

namespace fs = std::filesystem;

// The peer library reads a few bytes past one of its own buffers when it decodes some odd-sized
// images to planes; its memcpy would stop the sanitizer build. Our decoder's own memory use is
// checked by the self-contained tests, which keep the full checks.
extern "C" const char *__asan_default_options() { return "replace_intrin=0"; }

namespace {

struct PeerPlanes {
  bool ok = false;
  int subsamp = -1;
  std::vector<jt::Plane> planes;
};

PeerPlanes PeerDecode(const std::vector<MByte> &bytes, int scale) {
  PeerPlanes out;
  tjhandle tj = tjInitDecompress();
  int w, h, ss, cs;
  if (tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &ss, &cs) == 0 && ss >= 0) {
    int sw = (w + scale - 1) / scale, sh = (h + scale - 1) / scale;
    int n = ss == TJSAMP_GRAY ? 1 : 3;
    std::vector<std::vector<unsigned char>> bufs(static_cast<size_t>(n));
    unsigned char *dst[3] = {};
    int strides[3] = {};
    for (int c = 0; c < n; ++c) {
      int pw = tjPlaneWidth(c, sw, ss), ph = tjPlaneHeight(c, sh, ss);
      // Slack: the peer may touch whole MCUs past the plane it reports.
      bufs[static_cast<size_t>(c)].assign(static_cast<size_t>(pw * (ph + 32) + 64), 0);
      dst[c] = bufs[static_cast<size_t>(c)].data();
      strides[c] = pw;
    }
    // A warning still gives whole planes (our encoder's trailer bytes before EOI draw one).
    if (tjDecompressToYUVPlanes(tj, bytes.data(), bytes.size(), dst, sw, strides, sh, 0) == 0 ||
        tjGetErrorCode(tj) == TJERR_WARNING) {
      out.ok = true;
      out.subsamp = ss;
      for (int c = 0; c < n; ++c) {
        jt::Plane p;
        p.w = strides[c];
        p.h = tjPlaneHeight(c, sh, ss);
        p.px = bufs[static_cast<size_t>(c)];
        out.planes.push_back(std::move(p));
      }
    }
  }
  tjDestroy(tj);
  return out;
}

struct Diff {
  int max = 0;
  double mean = 0;  // mean absolute difference
  double bias = 0;  // mean signed difference (ours - peer)
};

// Compares our plane (its exact size) with the peer's (possibly padded) over our size.
Diff Compare(const jt::Plane &ours, const jt::Plane &peer) {
  Diff d;
  long n = 0;
  double sum = 0, signedSum = 0;
  for (long y = 0; y < ours.h && y < peer.h; ++y)
    for (long x = 0; x < ours.w && x < peer.w; ++x) {
      int s = int(ours.at(x, y)) - int(peer.at(x, y));
      int e = std::abs(s);
      if (e > d.max) d.max = e;
      sum += e;
      signedSum += s;
      ++n;
    }
  d.mean = n ? sum / n : 0;
  d.bias = n ? signedSum / n : 0;
  return d;
}

std::string CasesDir() {
  static std::string dir;
  if (dir.empty()) {
    // One folder per test process: runs in parallel (or from other build folders) never share it.
    static fs::path p = fs::temp_directory_path() / ("sp_jpeg_cases_" + std::to_string(::getpid()));
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(p, ec);
    });
    std::string cmd = std::string(SP_SOURCE_DIR) + "/tests/codec/make_jpeg_cases.sh " + p.string() + " >/dev/null 2>&1";
    dir = std::system(cmd.c_str()) == 0 ? p.string() : "-";
  }
  return dir;
}

std::vector<std::string> ListJpegs(const std::string &dir) {
  std::vector<std::string> files;
  if (dir == "-" || !fs::is_directory(dir)) return files;
  for (const auto &e : fs::directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    if (ext == ".jpg" || ext == ".jpeg") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Allowed difference to the peer by scale 1/1, 1/2, 1/4, 1/8.
struct Tolerance {
  int max[4];
  double mean[4];
  double bias;
};
int scaleIndex(int scale) { return scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : 3; }

// At 1/1 both decoders run an integer 8 x 8 inverse DCT: every sample within 2 of the peer, the
// mean absolute difference at most 1 (about 0.5: our samples are truncated, the peer's rounded).
// At 1/8 both take the DC term alone (ours rounded down): within 1. At 1/2 and 1/4 ours keeps only
// the coefficients the reduced block can show (a low-pass of the block) while the peer's reduced
// transforms fold some higher ones in, so noisy photo-like content differs by up to 16 (mean at
// most 2.5), hard-edged synthetic frames (the Go files, the 4097 x 3 image that squeezes a whole
// frame into three rows) by up to 64 (mean at most 4.5). For photo-like content the mean signed
// difference lies between -1 and 0.5 at every scale (about -0.5, the truncation): no shifted
// blocks.
constexpr Tolerance kPhotoTolerance = {{2, 16, 16, 1}, {1.0, 2.5, 2.5, 1.0}, 0.5};
constexpr Tolerance kSyntheticTolerance = {{2, 64, 64, 1}, {1.0, 4.5, 4.5, 1.0}, 4.0};

void CheckFile(const std::string &path, int scale, int &compared, const Tolerance &tol) {
  SCOPED_TRACE(path + " at 1/" + std::to_string(scale));
  std::vector<MByte> bytes = jt::ReadFile(path);
  PeerPlanes peer = PeerDecode(bytes, scale);
  jt::Decoded ours = jt::DecodeAll(bytes, scale);
  if (!peer.ok) {
    // Samplings the peer cannot give as planes (4:1:0, CMYK, ...): ours must still decode or
    // refuse cleanly.
    EXPECT_TRUE(ours.create == 0 || ours.create == AJL_ERR_UNSUPPORTED) << std::hex << ours.create;
    if (ours.create == 0) {
      EXPECT_EQ(ours.decode, 0);
    }
    return;
  }
  ASSERT_EQ(ours.create, 0);
  ASSERT_EQ(ours.decode, 0) << std::hex << ours.decode;
  ASSERT_EQ(ours.planes.size(), peer.planes.size());
  for (size_t c = 0; c < ours.planes.size(); ++c) {
    SCOPED_TRACE("plane " + std::to_string(c));
    EXPECT_LE(ours.planes[c].w, peer.planes[c].w);
    EXPECT_LE(ours.planes[c].h, peer.planes[c].h);
    Diff d = Compare(ours.planes[c], peer.planes[c]);
    if (std::getenv("SP_JPEG_PEER_VERBOSE"))
      std::printf("%s 1/%d plane %zu: max %d mean %.4f bias %.4f\n", path.c_str(), scale, c, d.max, d.mean, d.bias);
    EXPECT_LE(d.max, tol.max[scaleIndex(scale)]);
    EXPECT_LE(d.mean, tol.mean[scaleIndex(scale)]);
    EXPECT_GE(d.bias, -0.5 - tol.bias);  // the truncation moves the window by half a level
    EXPECT_LE(d.bias, tol.bias);
  }
  ++compared;
}

TEST(JpegPeer, GeneratedFilesMatchPeerPlanesAtEveryScale) {
  std::vector<std::string> files = ListJpegs(CasesDir());
  if (files.empty()) GTEST_SKIP() << "cjpeg, jpegtran or ImageMagick missing";
  int compared = 0;
  for (const std::string &f : files)
    for (int scale : {1, 2, 4, 8})
      CheckFile(f, scale, compared,
                f.find("4097x3") != std::string::npos ? kSyntheticTolerance : kPhotoTolerance);
  EXPECT_GE(compared, 4 * 40);
}

MLong VecWrite(MLong op, MHandle h, MPVoid arg) {
  auto *v = static_cast<std::vector<MByte> *>(h);
  if (op == AJL_STREAM_WRITE) {
    AjlJpgStreamRW *a = static_cast<AjlJpgStreamRW *>(arg);
    const MByte *p = static_cast<const MByte *>(a->pBuffer);
    v->insert(v->end(), p, p + a->lCount);
    return a->lCount;
  }
  if (op == AJL_STREAM_TELL) return static_cast<MLong>(v->size());
  return 0;
}

TEST(JpegPeer, PeerDecodesOurEncoderOutput) {
  // The planes of a generated 4:2:0 photo, encoded again by our encoder at quality 90 (4:2:0 and
  // 4:4:4 planes alike): the peer reads the file, and its planes match our decoder's within the
  // full-scale tolerance.
  std::string dir = CasesDir();
  if (dir == "-") GTEST_SKIP() << "cjpeg, jpegtran or ImageMagick missing";
  jt::Decoded src = jt::DecodeAll(jt::ReadFile(dir + "/s420.jpg"));
  ASSERT_EQ(src.decode, 0);
  std::vector<MByte> out;
  AjlJpgEncParam p = {};
  p.hStream = &out;
  p.lWidth = src.width;
  p.lHeight = src.height;
  p.lLayout = AJL_ENC_LAYOUT_YUV420P;
  p.pfnStreamIO = VecWrite;
  MHandle e = nullptr;
  ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
  MLong q = 90;
  ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4), 0);
  MByte *planes[3] = {src.planes[0].px.data(), src.planes[1].px.data(), src.planes[2].px.data()};
  MLong pitches[3] = {static_cast<MLong>(src.planes[0].w), static_cast<MLong>(src.planes[1].w),
                      static_cast<MLong>(src.planes[2].w)};
  MLong first = 0, rows = static_cast<MLong>(src.height);
  ASSERT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);
  ASSERT_EQ(ajlJpgEncoderDestroy(e), 0);
  PeerPlanes peer = PeerDecode(out, 1);
  ASSERT_TRUE(peer.ok);
  EXPECT_EQ(peer.subsamp, TJSAMP_420);
  jt::Decoded ours = jt::DecodeAll(out);
  ASSERT_EQ(ours.decode, 0);
  for (size_t c = 0; c < 3; ++c) {
    Diff d = Compare(ours.planes[c], peer.planes[c]);
    EXPECT_LE(d.max, 2);
    EXPECT_LE(d.mean, 1.0);
    Diff back = Compare(ours.planes[c], src.planes[c]);  // and close to what was encoded
    EXPECT_LT(back.mean, 2.0);
  }
}

TEST(JpegPeer, GoTestFilesMatchPeerPlanes) {
  std::vector<std::string> files = ListJpegs("/usr/share/go-1.19/src/image/testdata");
  if (files.empty()) GTEST_SKIP() << "golang-1.19-src not installed";
  int compared = 0;
  for (const std::string &f : files) {
    if (f.find("truncated") != std::string::npos) {
      // A progressive file cut inside its later scans still decodes, from the scans that are whole.
      jt::Decoded t = jt::DecodeAll(jt::ReadFile(f));
      EXPECT_EQ(t.create, 0);
      EXPECT_EQ(t.decode, 0);
      continue;
    }
    for (int scale : {1, 2, 4, 8}) CheckFile(f, scale, compared, kSyntheticTolerance);
  }
  EXPECT_GT(compared, 20);
}

}  // namespace
