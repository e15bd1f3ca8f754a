// Faces whose box is narrower than the feature base takes (20 pixels), by the host's road (the
// photo loaded, its faces detected, the outline fitted from the default outline of the box).
//
// The detector gives boxes of 19 pixels on photos of about 44 pixels; the feature base, which
// gives the outline search its first points, refuses them, so such a face got no outline at all
// and a host retouched nothing of it. Here the sample portrait shrunk to 40 to 50 pixels, alone
// and four times side by side: every face found must get an outline in both modes, and its eyes
// must lie on the shrunk portrait's eyes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "mpbase.h"
#include "outline_library.h"
#include "photo_decode.h"

namespace {

// The sample's labelled eye centres (the mean of each eye's corners and lid middles), pixels of
// the 512 x 512 portrait.
constexpr double kLeftEye[2] = {219.6, 174.5}, kRightEye[2] = {305.3, 171.1};

// The sample shrunk to side x side pixels (each pixel the sample's pixel under its centre), laid
// `copies` times side by side.
bool Shrunk(int side, int copies, photo::Rgba *out) {
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &img, &err)) {
    ADD_FAILURE() << err;
    return false;
  }
  out->width = side * copies;
  out->height = side;
  out->px.assign(static_cast<size_t>(4) * out->width * out->height, 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < out->width; ++x) {
      const int sx = ((x % side) * 2 + 1) * img.width / (2 * side), sy = (y * 2 + 1) * img.height / (2 * side);
      for (int c = 0; c < 4; ++c)
        out->px[static_cast<size_t>(4) * (y * out->width + x) + c] = img.px[static_cast<size_t>(4) * (sy * img.width + sx) + c];
    }
  return true;
}

// The outline of face i fitted from the default outline of its box (mode 1) or placed on the
// feature points (mode 0).
bool Fit(FaceContext *ctx, int i, MLong mode, MLong pts[2 * SP_OUTLINE_POINTS]) {
  const MRECT &r = ctx->faces.pRects[i];
  MLong box[4] = {r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1};
  if (r.right + 1 == ctx->lEvenWidth || r.bottom + 1 == ctx->lHeight) box[2] -= 1, box[3] -= 1;
  FaceOutline init;
  puzzle(box, &init.pts[0].x);
  MLong n = 0;
  return aff_get_outline(ctx, i, mode == 1 ? &init : nullptr, mode, &n, pts) == 0 && n == SP_OUTLINE_POINTS;
}

TEST(OutlineSmallFace, EveryFaceFoundWithABoxUnderTwentyPixelsGetsItsOutlineOnItsEyes) {
  Library lib;
  ASSERT_NE(lib.ctx, nullptr);
  int small = 0;
  for (int copies : {1, 4})
    for (int side = 40; side <= 50; ++side) {
      SCOPED_TRACE("the sample shrunk to " + std::to_string(side) + " pixels, " + std::to_string(copies) +
                   " side by side");
      photo::Rgba img;
      if (!Shrunk(side, copies, &img)) return;
      ASVLOFFSCREEN in = photo::Offscreen(img);
      MLong count = 0, orients[AFF_MAX_FACES] = {};
      MRECT rects[AFF_MAX_FACES] = {};
      ASSERT_EQ(aff_load_image(lib.ctx, &in), 0) << aff_refusal();
      ASSERT_EQ(aff_detect_face(lib.ctx, &count, orients, rects, 1), 0) << aff_refusal();
      for (int i = 0; i < count; ++i) {
        const MRECT r = lib.ctx->faces.pRects[i];
        if (r.right - r.left + 1 >= 20 && r.bottom - r.top + 1 >= 20) continue;
        ++small;
        const int copy = (r.left + r.right) / 2 / side;
        SCOPED_TRACE("face " + std::to_string(i) + ", box " + std::to_string(r.right - r.left + 1) + " wide at " +
                     std::to_string(r.left) + ", " + std::to_string(r.top));
        for (MLong mode : {1, 0}) {
          MLong pts[2 * SP_OUTLINE_POINTS] = {};
          ASSERT_TRUE(Fit(lib.ctx, i, mode, pts)) << "mode " << mode << ": " << aff_refusal();
          // Each of the outline's eyes nearer the shrunk portrait's eye on its side than half the
          // eyes' distance (3.7 to 4 pixels; the fits here lie up to 3.5 pixels off, as those of
          // the 21- and 23-pixel boxes of the same shrunk portraits do, up to a third of the
          // distance): not on the nose, the brow or the other eye.
          const double s = double(side) / 512, apart = (kRightEye[0] - kLeftEye[0]) * s;
          const MPOINT le = EyeCentre(pts, 39), re = EyeCentre(pts, 51);
          const double x0 = copy * side;
          EXPECT_LE(std::hypot(le.x - (x0 + kLeftEye[0] * s), le.y - kLeftEye[1] * s), apart / 2)
              << "mode " << mode << ": left eye at " << le.x << ", " << le.y;
          EXPECT_LE(std::hypot(re.x - (x0 + kRightEye[0] * s), re.y - kRightEye[1] * s), apart / 2)
              << "mode " << mode << ": right eye at " << re.x << ", " << re.y;
        }
      }
    }
  // The shrunk portraits must give such boxes, or the test shows nothing.
  EXPECT_GE(small, 3);
}

}  // namespace
