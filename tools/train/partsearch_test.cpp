// Where `sp-train partsearch` places the nose and mouth frames: from the labelled eyes, or from the
// eyes the eye-centre engine reports on the face's crop (the feature search's own call). The
// fixture is a sample photo whose labelled eyes are moved a third of the eye distance down, so a
// frame placed from them lies visibly lower than one placed from the engine's eyes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "face_labels.h"
#include "fb_feature.h"
#include "fb_imgproc.h"
#include "partsearch.h"
#include "photo_decode.h"

namespace {

struct Fixture {
  train::Dataset ds;
  double trueEye[2][2] = {};  // the sample's eye centres (means of the outline's eye points)
  double iod = 0;
};

// grace_hopper.jpg as one training face: its labelled box, eyes 0.33 eye distances below the true ones.
Fixture Load() {
  Fixture fx;
  const std::string dir = std::string(SP_SOURCE_DIR) + "/samples/";
  photo::Rgba rgba;
  std::string err;
  EXPECT_TRUE(photo::DecodeFile(dir + "grace_hopper.jpg", &rgba, &err)) << err;
  train::Grey g;
  g.w = int(rgba.width), g.h = int(rgba.height);
  g.px.resize(size_t(g.w) * size_t(g.h));
  for (size_t i = 0; i < g.px.size(); i++)
    g.px[i] = uint8_t((218 * rgba.px[4 * i] + 732 * rgba.px[4 * i + 1] + 74 * rgba.px[4 * i + 2] + 512) >> 10);
  std::string text;
  EXPECT_TRUE(labels::ReadText(dir + "grace_hopper.json", &text));
  const std::vector<labels::LabelFace> lf = labels::LabelFaces(text);
  EXPECT_EQ(lf.size(), 1u);
  EXPECT_EQ(lf.empty() ? 0 : lf[0].contour.size(), 190u);
  if (lf.empty() || lf[0].contour.size() != 190) return fx;
  train::Face face;
  face.split = "train", face.image = 0, face.identity = "hopper";
  face.l = lf[0].box.left, face.t = lf[0].box.top, face.r = lf[0].box.right, face.b = lf[0].box.bottom;
  const std::vector<MLong> &c = lf[0].contour;
  for (int e = 0; e < 2; e++)
    for (int i = 0; i < 12; i++)
      fx.trueEye[e][0] += c[size_t(2 * (39 + 12 * e + i))] / 12.0, fx.trueEye[e][1] += c[size_t(2 * (39 + 12 * e + i) + 1)] / 12.0;
  fx.iod = std::hypot(fx.trueEye[1][0] - fx.trueEye[0][0], fx.trueEye[1][1] - fx.trueEye[0][1]);
  train::Dataset::Landmarks lm;
  lm.face = 0;
  for (int e = 0; e < 2; e++) lm.eye[e][0] = fx.trueEye[e][0], lm.eye[e][1] = fx.trueEye[e][1] + 0.33 * fx.iod;
  train::ImageEntry im;
  im.split = "train", im.name = "grace_hopper.jpg";
  fx.ds.images.push_back(im);
  fx.ds.grey.push_back(g);
  fx.ds.faces.push_back(face);
  fx.ds.landmarks.push_back(lm);
  return fx;
}

// The library's frame: the feature search's crop of the box, its eye centres, its part frame.
struct Library {
  MLong p[2 * FB_POINTS] = {};
  MLong rect[4] = {};
  MLong k = 1024;
};
Library LibraryFrame(const train::Dataset &ds, bool nose) {
  Library out;
  const train::Face &fc = ds.faces[0];
  const train::Grey &g = ds.grey[0];
  AfImage src = {AF_IMAGE_TAG, g.w, g.h, AF_DEPTH_8U, 1, g.w, const_cast<MByte *>(g.px.data())};
  MLong box[4] = {MLong(std::lround(fc.l)), MLong(std::lround(fc.t)), MLong(std::lround(fc.r)), MLong(std::lround(fc.b))};
  MLong hmw = 0;
  float s = 1;
  AfImage *crop = CropToGray(nullptr, &src, box, 1, 0x701, &hmw, &s);
  EXPECT_NE(crop, nullptr);
  if (crop == nullptr) return out;
  out.k = MLong(s * 1024);
  EXPECT_EQ(fb_crop_eye_centres(nullptr, fb_default_models(), crop, out.p), MOK);
  if (nose) fb_nose_frame(out.p, crop, out.rect);
  else fb_mouth_frame(out.p, crop, out.rect);
  afReleaseImage(&crop, nullptr);
  return out;
}

std::vector<uint8_t> ShippedEyeTable() {
  const FbModels *m = fb_default_models();
  EXPECT_NE(m->eye, nullptr);
  return m->eye == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(m->eye, m->eye + m->eyeBytes);
}

// Engine-placed frames are the feature search's frames: the same eyes, the same rectangle, near
// the sample's true eyes and not at the labelled ones; eye jitter moves the engine's eyes.
TEST(PartSearchFrames, EnginePlacedFramesAreTheFeatureSearchs) {
  const Fixture fx = Load();
  ASSERT_EQ(fx.ds.landmarks.size(), 1u);
  const std::vector<uint8_t> eyeTable = ShippedEyeTable();
  ASSERT_FALSE(eyeTable.empty());
  for (const bool nose : {true, false}) {
    SCOPED_TRACE(nose ? "nose" : "mouth");
    const Library lib = LibraryFrame(fx.ds, nose);
    const double none[7] = {0, 0, 1, 0, 0, 0, 0};
    train::PartFrame engine, labelled;
    ASSERT_TRUE(train::PlacePartFrame(fx.ds, 0, nose, eyeTable, none, &engine));
    ASSERT_TRUE(train::PlacePartFrame(fx.ds, 0, nose, {}, none, &labelled));
    EXPECT_EQ(engine.cropK, lib.k);
    const MLong libEyes[4] = {lib.p[0], lib.p[1], lib.p[14], lib.p[15]};
    for (int i = 0; i < 4; i++) EXPECT_EQ(engine.eyes[i], libEyes[i]) << "eye coordinate " << i;
    for (int i = 0; i < 4; i++) EXPECT_EQ(engine.rect[i], lib.rect[i]) << "frame side " << i;
    // The engine's eyes (image pixels) lie near the true ones; the labelled frame lies lower.
    const double k = engine.cropK / 1024.0, liod = fx.iod / k;
    for (int e = 0; e < 2; e++) {
      const double x = engine.cropL + engine.eyes[2 * e] * k, y = engine.cropT + engine.eyes[2 * e + 1] * k;
      EXPECT_LT(std::hypot(x - fx.trueEye[e][0], y - fx.trueEye[e][1]), 0.15 * fx.iod) << "eye " << e;
      EXPECT_NEAR(labelled.eyes[2 * e + 1] * k + labelled.cropT, fx.trueEye[e][1] + 0.33 * fx.iod, 1.0) << "eye " << e;
    }
    EXPECT_GT(labelled.rect[1] - engine.rect[1], 0.2 * liod);
    // Eye jitter on top of the engine's eyes, in inter-ocular distances of the labelled eyes.
    const double jit[7] = {0, 0, 1, 0.1, -0.05, 0, 0.2};
    train::PartFrame moved;
    ASSERT_TRUE(train::PlacePartFrame(fx.ds, 0, nose, eyeTable, jit, &moved));
    const double d = std::hypot(fx.ds.landmarks[0].eye[1][0] - fx.ds.landmarks[0].eye[0][0],
                                fx.ds.landmarks[0].eye[1][1] - fx.ds.landmarks[0].eye[0][1]) / k;
    for (int i = 0; i < 4; i++) EXPECT_EQ(moved.eyes[i], MLong(std::lround(libEyes[i] + jit[3 + i] * d))) << i;
  }
}

// A table the engine refuses gives no frame (the feature search gives no points then).
TEST(PartSearchFrames, ARefusedEyeTableGivesNoFrame) {
  const Fixture fx = Load();
  ASSERT_EQ(fx.ds.landmarks.size(), 1u);
  const double none[7] = {0, 0, 1, 0, 0, 0, 0};
  train::PartFrame fr;
  EXPECT_FALSE(train::PlacePartFrame(fx.ds, 0, true, std::vector<uint8_t>(64, 0xEE), none, &fr));
}

}  // namespace
