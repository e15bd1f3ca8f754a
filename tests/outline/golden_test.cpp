// The contour pinned point for point: the host's road (the photo loaded, its faces detected or
// handed in, the outline fitted in mode 0 and in mode 1) on the sample photos and on copies of them
// mirrored, scaled and with moved boxes, compared with the points stored in
// tests/outline/golden_contour.txt. Work on the search's speed must leave every point where it was; a
// changed point, a changed face box or a fit that now fails (or now succeeds) is a failure.
//
// SP_OUTLINE_GOLDEN_OUT=FILE writes the lines this build gives to FILE (the stored file was
// written so, by the library before the search's speed work).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string Sample(const char *name) { return std::string(SP_SOURCE_DIR) + "/samples/" + name; }

photo::Rgba Mirrored(const photo::Rgba &a) {
  photo::Rgba b = a;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      std::memcpy(&b.px[4 * (static_cast<size_t>(y) * a.width + x)],
                  &a.px[4 * (static_cast<size_t>(y) * a.width + (a.width - 1 - x))], 4);
  return b;
}

// Scaled by num / den, bilinear in 8-bit fixed point (a deterministic copy at another size).
photo::Rgba Scaled(const photo::Rgba &a, int num, int den) {
  photo::Rgba b;
  b.width = a.width * num / den;
  b.height = a.height * num / den;
  b.px.resize(4 * static_cast<size_t>(b.width) * b.height);
  for (int y = 0; y < b.height; ++y) {
    const int sy = y * den * 256 / num, y0 = sy >> 8, fy = sy & 255, y1 = y0 + 1 < a.height ? y0 + 1 : y0;
    for (int x = 0; x < b.width; ++x) {
      const int sx = x * den * 256 / num, x0 = sx >> 8, fx = sx & 255, x1 = x0 + 1 < a.width ? x0 + 1 : x0;
      for (int ch = 0; ch < 4; ++ch) {
        auto at = [&](int xx, int yy) { return a.px[4 * (static_cast<size_t>(yy) * a.width + xx) + ch]; };
        const int top = at(x0, y0) * (256 - fx) + at(x1, y0) * fx;
        const int bottom = at(x0, y1) * (256 - fx) + at(x1, y1) * fx;
        b.px[4 * (static_cast<size_t>(y) * b.width + x) + ch] =
            static_cast<uint8_t>((top * (256 - fy) + bottom * fy + 32768) >> 16);
      }
    }
  }
  return b;
}

enum class Copy { kAsIs, kMirrored, kTwoThirds, kThreeHalves, kHalf, kFiveHalves };

// How a photo enters: its faces detected, or the detected boxes moved and grown as a host's own
// boxes (a quarter wider and taller, an eighth to the right and down; the search then starts away
// from the face).
struct Case {
  const char *photo;
  Copy copy;
  bool movedBoxes;
  const char *label;
};

const Case kCases[] = {
    {"grace_hopper.jpg", Copy::kAsIs, false, "grace_hopper"},
    {"astronaut.png", Copy::kAsIs, false, "astronaut"},
    {"mona_lisa.jpg", Copy::kAsIs, false, "mona_lisa"},
    {"grace_hopper_turned60.png", Copy::kAsIs, false, "grace_hopper_turned60"},
    {"grace_hopper.jpg", Copy::kMirrored, false, "grace_hopper_mirrored"},
    {"astronaut.png", Copy::kMirrored, false, "astronaut_mirrored"},
    {"mona_lisa.jpg", Copy::kMirrored, false, "mona_lisa_mirrored"},
    {"grace_hopper.jpg", Copy::kTwoThirds, false, "grace_hopper_2_3"},
    {"astronaut.png", Copy::kThreeHalves, false, "astronaut_3_2"},
    {"mona_lisa.jpg", Copy::kHalf, false, "mona_lisa_1_2"},
    {"grace_hopper.jpg", Copy::kThreeHalves, false, "grace_hopper_3_2"},
    {"grace_hopper.jpg", Copy::kFiveHalves, false, "grace_hopper_5_2"},  // a face over 400 pixels wide
    {"grace_hopper.jpg", Copy::kAsIs, true, "grace_hopper_moved_box"},
    {"astronaut.png", Copy::kAsIs, true, "astronaut_moved_box"},
    {"mona_lisa.jpg", Copy::kMirrored, true, "mona_lisa_mirrored_moved_box"},
};

// The lines of one case: per face and mode "LABEL face F mode M rc R box L T R B points X0 Y0 ..."
// (no points when the fit fails), or "LABEL faces 0" when there is none.
std::vector<std::string> Fit(FaceContext *ctx, const Case &c) {
  std::vector<std::string> lines;
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(Sample(c.photo), &img, &err)) {
    ADD_FAILURE() << c.photo << ": " << err;
    return lines;
  }
  if (c.copy == Copy::kMirrored) img = Mirrored(img);
  if (c.copy == Copy::kTwoThirds) img = Scaled(img, 2, 3);
  if (c.copy == Copy::kThreeHalves) img = Scaled(img, 3, 2);
  if (c.copy == Copy::kHalf) img = Scaled(img, 1, 2);
  if (c.copy == Copy::kFiveHalves) img = Scaled(img, 5, 2);
  ASVLOFFSCREEN in = photo::Offscreen(img);
  MLong count = 0, orients[AFF_MAX_FACES] = {};
  MRECT rects[AFF_MAX_FACES] = {};
  if (aff_load_image(ctx, &in) != 0 || aff_detect_face(ctx, &count, orients, rects, 1) != 0) {
    ADD_FAILURE() << c.label << ": the library refused the photo: " << aff_refusal();
    return lines;
  }
  if (c.movedBoxes) {
    for (MLong i = 0; i < count; ++i) {
      MRECT &r = rects[i];
      const MLong w = r.right - r.left + 1, h = r.bottom - r.top + 1;
      r = MRECT{r.left + w / 8, r.top + h / 8, r.left + w / 8 + w * 5 / 4 - 1, r.top + h / 8 + h * 5 / 4 - 1};
    }
    if (aff_detect_face(ctx, &count, orients, rects, 0) != 0) {
      ADD_FAILURE() << c.label << ": the moved boxes were refused: " << aff_refusal();
      return lines;
    }
  }
  if (count == 0) lines.push_back(std::string(c.label) + " faces 0");
  for (MLong i = 0; i < count; ++i)
    for (MLong mode = 0; mode <= 1; ++mode) {
      const MRECT &r = ctx->faces.pRects[i];
      // As a host in mode 1: the default outline of the face's box, coded.
      MLong box[4] = {r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1};
      if (r.right + 1 == ctx->lEvenWidth || r.bottom + 1 == ctx->lHeight) box[2] -= 1, box[3] -= 1;
      FaceOutline init;
      puzzle(box, &init.pts[0].x);
      MLong n = 0, pts[2 * SP_OUTLINE_POINTS] = {};
      const MLong rc = aff_get_outline(ctx, i, mode == 1 ? &init : nullptr, mode, &n, pts);
      std::ostringstream line;
      line << c.label << " face " << i << " mode " << mode << " rc " << rc << " box " << r.left << ' ' << r.top << ' '
           << r.right << ' ' << r.bottom << " orientation " << orients[i];
      if (rc == 0) {
        line << " points " << n;
        for (MLong k = 0; k < 2 * n && k < 2 * SP_OUTLINE_POINTS; ++k) line << ' ' << pts[k];
      }
      lines.push_back(line.str());
    }
  return lines;
}

// The first difference of two lines, in words (the point and both positions where they differ).
std::string Difference(const std::string &want, const std::string &got) {
  std::istringstream a(want), b(got);
  std::vector<std::string> wa, wb;
  for (std::string t; a >> t;) wa.push_back(t);
  for (std::string t; b >> t;) wb.push_back(t);
  size_t k = 0;
  while (k < wa.size() && k < wb.size() && wa[k] == wb[k]) ++k;
  std::ostringstream o;
  o << "first difference at word " << k;
  size_t p = 0;
  while (p < wa.size() && wa[p] != "points") ++p;
  if (k > p + 1 && k < wa.size() && k < wb.size()) o << " (point " << (k - p - 2) / 2 << ")";
  o << "\n  stored: " << want << "\n  now:    " << got;
  return o.str();
}

TEST(OutlineGolden, EveryFaceKeepsItsStoredPointsInBothModes) {
  Library lib;
  ASSERT_NE(lib.ctx, nullptr);
  std::vector<std::string> got;
  for (const Case &c : kCases)
    for (const std::string &l : Fit(lib.ctx, c)) got.push_back(l);
  if (const char *out = std::getenv("SP_OUTLINE_GOLDEN_OUT")) {
    std::ofstream f(out);
    for (const std::string &l : got) f << l << '\n';
  }
  std::ifstream f(std::string(SP_SOURCE_DIR) + "/tests/outline/golden_contour.txt");
  ASSERT_TRUE(f.good()) << "no stored contours";
  std::vector<std::string> want;
  for (std::string l; std::getline(f, l);)
    if (!l.empty()) want.push_back(l);
  // Every sample's face is found and fitted, so the file pins real contours; the one exception is
  // the face turned 60 degrees, which the default search (frontal and rolled views) does not find:
  // its first vote passes with the least windows asked and its recentred vote holds none, and the
  // file pins that it gives no face.
  size_t fitted = 0;
  for (const std::string &l : want) fitted += l.find(" rc 0 ") != std::string::npos;
  EXPECT_GE(fitted, 2 * (std::size(kCases) - 1));
  EXPECT_NE(std::find(want.begin(), want.end(), "grace_hopper_turned60 faces 0"), want.end());
  ASSERT_EQ(got.size(), want.size()) << "a different number of faces";
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << Difference(want[i], got[i]);
}

}  // namespace
