// The faces of a photo must not depend on which decoder made its pixels. The sample JPEGs are
// decoded by the library's own decoder and by libjpeg-turbo (the two differ by a level here and
// there), and the library's decoding is also moved by one level in a fine pattern; every copy,
// upright and turned by quarter turns, is searched as LoadImage searches it. The faces must be the
// same: as many, the same orientation codes, every box edge within six working pixels (a 40th of
// the long side; a box that followed where the search's windows grouped moved by up to eight).
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "aff_context.h"
#include "fd_engine.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "photo_faces.h"

namespace {

photo::Rgba DecodeWithLibjpeg(const std::string &path) {
  photo::Rgba out;
  std::vector<uint8_t> bytes;
  std::string err;
  if (!photo::ReadFileBytes(path, &bytes, &err)) return out;
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  if (tj != nullptr && tjDecompressHeader3(tj, bytes.data(), (unsigned long)bytes.size(), &w, &h, &sub, &cs) == 0) {
    out.px.resize(size_t(w) * size_t(h) * 4);
    if (tjDecompress2(tj, bytes.data(), (unsigned long)bytes.size(), out.px.data(), w, w * 4, h, TJPF_RGBA, 0) == 0) {
      out.width = w;
      out.height = h;
    } else {
      out.px.clear();
    }
  }
  if (tj != nullptr) tjDestroy(tj);
  return out;
}

// The library's pixels, one level up or down on alternate pixels and channels (held in 0..255):
// what a decoder that rounds differently gives.
photo::Rgba OneLevelApart(const photo::Rgba &in) {
  photo::Rgba o = in;
  for (size_t i = 0; i < o.px.size(); i++) {
    if (i % 4 == 3) continue;
    const int v = o.px[i] + (((i / 4) + (i / 4) / size_t(in.width) + i % 4) % 2 ? 1 : -1);
    o.px[i] = uint8_t(std::clamp(v, 0, 255));
  }
  return o;
}

size_t DifferingBytes(const photo::Rgba &a, const photo::Rgba &b) {
  size_t n = 0;
  for (size_t i = 0; i < a.px.size() && i < b.px.size(); i++) n += a.px[i] != b.px[i];
  return n;
}

struct Case {
  const char *photo;
  int degrees;  // clockwise quarter turn of the decoded pixels
};

class DetectDecoders : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(
    Samples, DetectDecoders,
    ::testing::Values(Case{"grace_hopper.jpg", 0}, Case{"grace_hopper.jpg", 90}, Case{"grace_hopper.jpg", 180},
                      Case{"grace_hopper.jpg", 270}, Case{"mona_lisa.jpg", 0}, Case{"mona_lisa.jpg", 90},
                      Case{"mona_lisa.jpg", 180}, Case{"mona_lisa.jpg", 270}),
    [](const ::testing::TestParamInfo<Case> &i) {
      std::string s = i.param.photo;
      return s.substr(0, s.find('.')) + "_" + std::to_string(i.param.degrees);
    });

TEST_P(DetectDecoders, SameFacesWhateverDecodedThePhoto) {
  const Case c = GetParam();
  if (fd_default_model_tables() == nullptr) GTEST_SKIP() << "no compiled-in tables";
  const std::string path = std::string(SP_SOURCE_DIR) + "/samples/" + c.photo;
  photo::Rgba own;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(path, &own, &err)) << err;
  const photo::Rgba peer = DecodeWithLibjpeg(path);
  ASSERT_EQ(peer.width, own.width);
  ASSERT_EQ(peer.height, own.height);
  // The decoders must differ, or the case shows nothing.
  ASSERT_GT(DifferingBytes(own, peer), 0u);
  const photo::Rgba copies[3] = {own, peer, OneLevelApart(own)};
  const char *names[3] = {"library's decoder", "libjpeg", "one level apart"};
  PhotoFaces found[3];
  for (int k = 0; k < 3; k++)
    found[k] = DetectPhoto(*fd_default_model_tables(), c.degrees ? photo::Rotate(copies[k], c.degrees) : copies[k]);
  ASSERT_GE(found[0].n, 1) << "the sample's face";
  // Six working pixels: the detector shrinks the photo to at most 240 pixels on its long side.
  const int longSide = std::max(own.width, own.height);
  const double tol = longSide > 240 ? 6.0 * longSide / 240.0 : 6.0;
  for (int k = 1; k < 3; k++) {
    SCOPED_TRACE(names[k]);
    ASSERT_EQ(found[k].n, found[0].n);
    for (MLong i = 0; i < found[0].n; i++) {
      EXPECT_EQ(found[k].codes[i], found[0].codes[i]) << "face " << i;
      const MRECT &a = found[0].rects[i], &b = found[k].rects[i];
      EXPECT_LE(std::abs(a.left - b.left), tol) << "face " << i;
      EXPECT_LE(std::abs(a.top - b.top), tol) << "face " << i;
      EXPECT_LE(std::abs(a.right - b.right), tol) << "face " << i;
      EXPECT_LE(std::abs(a.bottom - b.bottom), tol) << "face " << i;
    }
  }
}

}  // namespace
