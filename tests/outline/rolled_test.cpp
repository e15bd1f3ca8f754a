// Faces rolled in the image plane, by the host's road (the photo loaded, its faces detected, the
// outline fitted in mode 1 from the default outline of the box, as a host starts it).
//
// The photos are the sample portrait turned about its centre by 20 to 35 degrees either way on a
// grey ground; the detector's rolled views find the face (they lean 30 degrees). Its feature points
// are searched in the face turned upright, so the outline starts on the face's own eyes, nose and
// mouth; from the box's default outline turned by the view's 30 degrees alone it had gone astray
// (the mouth on the nose at 35 degrees, the eyes a lid high at -30). The contour must lie on the
// sample's labelled contour turned with the photo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "mpbase.h"
#include "outline_library.h"
#include "photo_decode.h"

namespace {

// The sample's labelled 95-point contour (x, y pairs) from its label file.
std::vector<double> Labels() {
  std::ifstream in(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.json");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::vector<double> v;
  const size_t at = s.find("\"contour95\"");
  if (at == std::string::npos) return v;
  const char *p = s.c_str() + at + 11;
  while (v.size() < 2 * SP_OUTLINE_POINTS && *p != '\0') {
    if ((*p >= '0' && *p <= '9') || *p == '-') {
      char *end = nullptr;
      v.push_back(std::strtod(p, &end));
      p = end;
    } else {
      ++p;
    }
  }
  return v;
}

// The photo turned by deg degrees (counter-clockwise on screen) about its centre into a square
// whose side holds every turned corner, bilinear in 8-bit fixed point on a grey ground; (x, y) of
// the photo lands at Turned(x, y).
struct Turn {
  double c, s, half, side;
  Turn(double deg, int w) {
    const double a = deg * M_PI / 180.0;
    c = std::cos(a);
    s = std::sin(a);
    side = std::ceil(w * (std::fabs(c) + std::fabs(s)));
    half = 0.5 * w;
  }
  void Turned(double x, double y, double *tx, double *ty) const {
    const double dx = x - half, dy = y - half;
    *tx = 0.5 * side + c * dx + s * dy;
    *ty = 0.5 * side - s * dx + c * dy;
  }
};

photo::Rgba Turned(const photo::Rgba &a, const Turn &t) {
  photo::Rgba b;
  b.width = b.height = static_cast<int>(t.side);
  b.px.assign(4 * static_cast<size_t>(b.width) * b.height, 128);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      const double dx = x - 0.5 * t.side, dy = y - 0.5 * t.side;
      const double sx = t.half + t.c * dx - t.s * dy, sy = t.half + t.s * dx + t.c * dy;
      const int fx = static_cast<int>(std::floor(sx * 256)), fy = static_cast<int>(std::floor(sy * 256));
      const int x0 = fx >> 8, y0 = fy >> 8, ax = fx & 255, ay = fy & 255;
      if (x0 < 0 || y0 < 0 || x0 + 1 >= a.width || y0 + 1 >= a.height) continue;
      for (int ch = 0; ch < 4; ++ch) {
        auto at = [&](int xx, int yy) { return int(a.px[4 * (static_cast<size_t>(yy) * a.width + xx) + ch]); };
        const int top = at(x0, y0) * (256 - ax) + at(x0 + 1, y0) * ax;
        const int bottom = at(x0, y0 + 1) * (256 - ax) + at(x0 + 1, y0 + 1) * ax;
        b.px[4 * (static_cast<size_t>(y) * b.width + x) + ch] =
            static_cast<uint8_t>((top * (256 - ay) + bottom * ay + 32768) >> 16);
      }
    }
  return b;
}

// The mean distance of the points from the labels over the labels' inter-ocular distance (the
// centres of points 39 to 50 and 51 to 62).
double Error(const MLong *pts, const std::vector<double> &truth) {
  double ex[2] = {0, 0}, ey[2] = {0, 0};
  for (int e = 0; e < 2; ++e)
    for (int i = 39 + 12 * e; i < 51 + 12 * e; ++i) ex[e] += truth[2 * i] / 12, ey[e] += truth[2 * i + 1] / 12;
  const double iod = std::hypot(ex[0] - ex[1], ey[0] - ey[1]);
  double sum = 0;
  for (int i = 0; i < SP_OUTLINE_POINTS; ++i) sum += std::hypot(pts[2 * i] - truth[2 * i], pts[2 * i + 1] - truth[2 * i + 1]);
  return sum / SP_OUTLINE_POINTS / iod;
}

TEST(OutlineRolled, TheContourOfARolledFaceLiesOnIt) {
  const std::vector<double> labels = Labels();
  ASSERT_EQ(labels.size(), 2u * SP_OUTLINE_POINTS);
  photo::Rgba sample;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &sample, &err)) << err;
  Library lib;
  ASSERT_NE(lib.ctx, nullptr);
  for (const double deg : {-35.0, -30.0, -20.0, 20.0, 30.0, 35.0}) {
    SCOPED_TRACE("turned by " + std::to_string(deg) + " degrees");
    const Turn t(deg, sample.width);
    MRECT r{};
    if (!LoadAndDetect(lib.ctx, Turned(sample, t), "the turned sample", true, &r)) continue;
    const MLong code = lib.ctx->faces.pOrients[0];
    // 20 degrees lies between the frontal view and the rolled ones: either may take it.
    EXPECT_TRUE(code == 5 || code == 12 || (std::fabs(deg) < 25 && code == 1)) << "orientation " << code;
    MLong pts[2 * SP_OUTLINE_POINTS] = {};
    ASSERT_TRUE(FitFromTheBox(lib.ctx, r, pts)) << aff_refusal();
    std::vector<double> truth(labels.size());
    for (int i = 0; i < SP_OUTLINE_POINTS; ++i) t.Turned(labels[2 * i], labels[2 * i + 1], &truth[2 * i], &truth[2 * i + 1]);
    EXPECT_LT(Error(pts, truth), 0.08);
  }
}

}  // namespace
