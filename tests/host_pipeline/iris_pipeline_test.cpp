// The iris and contact-lens steps end to end: a synthetic portrait handed in as a host bitmap, the
// face and its contour given, the templates read from files by the host's loader, the parameter
// text run by process, over the real makeup engine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "aff_pipeline.h"
#include "host/stdio_backend.h"
#include "makeup/afm_iris_util.h"
#include "mpbase.h"
#include "one_face_fixture.h"
#include "sp_pixconv.h"

namespace {

using namespace afmtest;

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class IrisPipeline : public OneFacePipeline {
 protected:
  StdioHost host;
  std::string dir;
  std::string dirs;
  IrisFace face;

  void SetUp() override {
    InstallStdioBackend(&host);
    ASSERT_NO_FATAL_FAILURE(OneFacePipeline::SetUp());
    // The committed templates, with model files that name their PNM twins (the test host decodes
    // only those).
    dir = MakeTempDir();
    mkdir((dir + "/Iris").c_str(), 0755);
    mkdir((dir + "/Lens").c_str(), 0755);
    WriteFile(dir + "/Iris/iris_fibre.ini", "GrayList \"iris_fibre_0.pgm\"\n");
    WriteFile(dir + "/Iris/iris_fibre_0.pgm", Slurp(IrisDir() + "/iris_fibre_0.pgm"));
    for (const char *n : {"lens_actual_blue", "lens_green"}) {
      WriteFile(dir + "/Lens/" + n + ".ini", std::string("ColorImage \"") + n + ".ppm\"\n");
      WriteFile(dir + "/Lens/" + n + ".ppm", Slurp(LensDir() + "/" + n + ".ppm"));
    }
    dirs = "TemplateRootDir=" + dir + "\nIrisDir=Iris\nContactLensDir=Lens\n";
  }
  void TearDown() override {
    OneFacePipeline::TearDown();
    sp_host_set_file_backend(nullptr);
  }

  void Load(const IrisScene &s) {
    face = MakeIrisFace(s);
    const MLong w = face.face.w, h = face.face.h;
    Bgr bgr(w, h);
    afmYUYVIMG2BGR(face.face.yuyv.data(), 2 * w, bgr.data.data(), bgr.pitch, w, h);
    BitmapFromBgr(bgr.data.data(), bgr.pitch, w, h);
    ASSERT_NO_FATAL_FAILURE(LoadFace({w / 5, h / 5, 4 * w / 5, 4 * h / 5}, face.face.contour.data()));
  }

  std::vector<MByte> Run(const std::string &look) { return OneFacePipeline::Run(look, dirs); }

  // Largest distance, over the iris radius, of a pixel that differs between two bitmaps; and the
  // mean colour of the iris rings.
  double Farthest(const std::vector<MByte> &a, const std::vector<MByte> &b) const {
    double far = 0;
    for (MLong y = 0; y < face.face.h; ++y)
      for (MLong x = 0; x < face.face.w; ++x) {
        const size_t o = (size_t)4 * (y * face.face.w + x);
        if (std::memcmp(&a[o], &b[o], 3) == 0) continue;
        far = std::max(far, std::min(std::hypot(x - face.cx[0], y - face.cy[0]), std::hypot(x - face.cx[1], y - face.cy[1])));
      }
    return far / face.r;
  }
  void RingColour(const std::vector<MByte> &px, double rgb[3]) const {
    rgb[0] = rgb[1] = rgb[2] = 0;
    long n = 0;
    for (MLong y = 0; y < face.face.h; ++y)
      for (MLong x = 0; x < face.face.w; ++x) {
        const double d = std::min(std::hypot(x - face.cx[0], y - face.cy[0]), std::hypot(x - face.cx[1], y - face.cy[1]));
        if (d < 0.45 * face.r || d > 0.85 * face.r) continue;
        for (int c = 0; c < 3; ++c) rgb[c] += px[(size_t)4 * (y * face.face.w + x) + c];
        ++n;
      }
    for (int c = 0; c < 3; ++c) rgb[c] /= n;
  }
};

IrisScene Portrait(double roll) {
  IrisScene s;
  s.faceW = 320;
  s.w = s.h = 512;
  s.roll = roll;
  s.gaze = 0.05;
  return s;
}

TEST_F(IrisPipeline, IrisColourStepRecoloursTheIrisesOnly) {
  Load(Portrait(9));
  const std::vector<MByte> plain = Run("[Iris]\nEnable=0\n");
  const std::vector<MByte> green =
      Run("[Iris]\nEnable=1\nnIntensity=80\nColor=#40b050\nTemplate=iris_fibre.bmp\n");
  for (int k = 0; k < 2; ++k) {
    EXPECT_LE(std::hypot(ctx->irisCircles[k].x - face.cx[k], ctx->irisCircles[k].y - face.cy[k]), 2.0) << k;
    EXPECT_NEAR(ctx->irisCircles[k].r, face.r, 0.2 * face.r) << k;
  }
  EXPECT_LT(Farthest(plain, green), 1.3);
  double a[3], b[3];
  RingColour(plain, a);
  RingColour(green, b);
  EXPECT_GT(b[1] - a[1], 15) << "greener";
  EXPECT_GT(b[1] - b[0], a[1] - a[0] + 15) << "green over red";
}

TEST_F(IrisPipeline, LensStepLaysTheLensTemplateOverTheIrises) {
  Load(Portrait(-14));
  const std::vector<MByte> plain = Run("[ContactLens]\nEnable=0\n");
  const std::vector<MByte> blue = Run("[ContactLens]\nEnable=1\nnIntensity=70\nTemplate=lens_actual_blue.bmp\n");
  EXPECT_LT(Farthest(plain, blue), 1.3);
  double a[3], b[3];
  RingColour(plain, a);
  RingColour(blue, b);
  EXPECT_GT(b[2] - a[2], 40) << "bluer";
  EXPECT_GT(b[2], b[0] + 30) << "blue over red";
  // A flat lens (no "actual" in its name) is shaded toward the pupil: darker than the picture lens.
  const std::vector<MByte> flat = Run("[ContactLens]\nEnable=1\nnIntensity=70\nTemplate=lens_green.bmp\n");
  double c[3];
  RingColour(flat, c);
  EXPECT_GT(c[1], c[0] + 5) << "greenish";
  EXPECT_LT(c[0] + c[1] + c[2], b[0] + b[1] + b[2]);
  // At intensity 1 the lens draws nothing (6/8 of it is 0) and the step still succeeds.
  MByte *yuyv = ctx->pWorkImage;
  const std::vector<MByte> before(yuyv, yuyv + 2 * ctx->lEvenWidth * ctx->lHeight);
  EXPECT_EQ(process_step(ctx, yuyv, ctx->lEvenWidth, ctx->lHeight, 0, AFF_FX_CONTACT_LENS, 1, nullptr, 0), 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), yuyv));
}

TEST_F(IrisPipeline, ClosedEyesFailTheStepAndLeaveThePicture) {
  IrisScene s = Portrait(0);
  s.closed = true;
  Load(s);
  EXPECT_EQ(aff_load_model(ctx, "[Iris]\nEnable=1\nTemplate=iris_fibre.bmp\n[ContactLens]\nEnable=1\nnIntensity=60\n"
                                "Template=lens_actual_blue.bmp\n",
                           dirs.c_str()),
            0);
  MByte *yuyv = ctx->pWorkImage;
  const std::vector<MByte> before(yuyv, yuyv + 2 * ctx->lEvenWidth * ctx->lHeight);
  _CmdColorParam colour[4] = {{40, 176, 80, 0}};
  EXPECT_EQ(process_step(ctx, yuyv, ctx->lEvenWidth, ctx->lHeight, 0, AFF_FX_IRIS, 80, colour, AFF_TPL_ALL), -1);
  EXPECT_EQ(process_step(ctx, yuyv, ctx->lEvenWidth, ctx->lHeight, 0, AFF_FX_CONTACT_LENS, 60, nullptr, AFF_TPL_ALL),
            -1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), yuyv));
}

}  // namespace
