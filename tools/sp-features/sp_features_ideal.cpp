// sp-features-ideal [--table eye=FILE] LIST
// How far the feature base's corner steps get when they are handed ideal inputs. LIST has one face
// a line, in the photo's pixels:
//   IMAGE LEFT TOP RIGHT BOTTOM LEX LEY REX REY NX NY NL NR ML MT MR MB
// the face box (upright faces only), the true eye centres (image-left eye first), the true nose
// centre and the columns of its left and right end, and the true mouth's bounding box. For each
// face it prints one line:
//   IMAGE own 12 ideal_eyes 12 ideal_mouth 12 nose_mouth 12 centres 12
// each group the six corners F0 F3 F4 F7 F8 F10 as x y in the photo's pixels:
//   own          the library's own search;
//   ideal_eyes   the eight-point refinement run from the true eye centres (the rest as own);
//   ideal_mouth  the mouth corner step run from the true eye centres and nose and a mouth region
//                framed around the true mouth box as around a found mouth;
//   nose_mouth   the same step from the mouth box expected below the true nose (the region used
//                when the mouth search finds nothing);
//   centres      the eye-centre engine's two centres, each in both corners of its eye (mouth 0).
// The photo is put into the face context's YUYV image as LoadImage puts it there, and the crop is
// the one ZMJB_FeatureDetect makes for an upright face.
// --table eye=FILE runs another open-eye table in place of the compiled-in one.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "aff_context.h"
#include "asvloffscreen.h"
#include "fb_feature.h"
#include "mpbase.h"
#include "photo_decode.h"

namespace {

constexpr MLong kPoolBytes = 32 << 20;
constexpr MLong kFeaturePool = AFF_OUTLINE_POOL_SIZE;
constexpr int kCorners[6] = {0, 3, 4, 7, 8, 10};

struct Truth {
  std::string image;
  MLong rect[4];
  double v[12];  // eyes, nose, mouth box (see the header)
};

void print_corners(const MLong *p, const MLong *rect, float s, const FaceContext *ctx) {
  MLong out[2 * FB_POINTS];
  fb_map_crop_points(p, rect, s, 1, ctx->lEvenWidth, ctx->lHeight, out);
  for (int k : kCorners) std::printf(" %ld %ld", long(out[2 * k]), long(out[2 * k + 1]));
}

int run(const char *listPath, const std::vector<MByte> &eyeTable) {
  std::ifstream in(listPath);
  if (!in) {
    std::fprintf(stderr, "sp-features-ideal: cannot read %s\n", listPath);
    return 2;
  }
  std::vector<Truth> faces;
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    Truth t{};
    if (!(ls >> t.image >> t.rect[0] >> t.rect[1] >> t.rect[2] >> t.rect[3])) continue;
    bool ok = true;
    for (double &x : t.v) ok = ok && static_cast<bool>(ls >> x);
    if (ok) faces.push_back(t);
  }
  std::vector<MByte> hostMem(static_cast<size_t>(kPoolBytes)), featureMem(static_cast<size_t>(kFeaturePool));
  MHandle pool = MMemMgrCreate(hostMem.data(), kPoolBytes);
  FaceContext *ctx = nullptr;
  if (pool == nullptr || aff_init(pool, &ctx) != 0) return 1;
  FbModels eyeModels = *fb_default_models();
  if (!eyeTable.empty()) eyeModels.eye = eyeTable.data(), eyeModels.eyeBytes = MLong(eyeTable.size());
  const FbModels *models = &eyeModels;
  std::string loaded;
  int status = 0;
  for (const Truth &t : faces) {
    if (t.image != loaded) {
      photo::Rgba img;
      std::string err;
      ASVLOFFSCREEN im{};
      if (!photo::DecodeFile(t.image, &img, &err)) {
        std::fprintf(stderr, "sp-features-ideal: %s: %s\n", t.image.c_str(), err.c_str());
        status = 1;
        continue;
      }
      im.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
      im.i32Width = img.width;
      im.i32Height = img.height;
      im.ppu8Plane[0] = img.px.data();
      im.pi32Pitch[0] = img.width * 4;
      if (aff_load_image(ctx, &im) != 0) {
        status = 1;
        continue;
      }
      loaded = t.image;
    }
    const MLong W = ctx->lEvenWidth, H = ctx->lHeight;
    const MLong rect[4] = {t.rect[0] < 0 ? 0 : t.rect[0], t.rect[1] < 0 ? 0 : t.rect[1],
                           t.rect[2] > W - 1 ? W - 1 : t.rect[2], t.rect[3] > H - 1 ? H - 1 : t.rect[3]};
    if (rect[2] - rect[0] < 20 || rect[3] - rect[1] < 20) continue;
    AfImage src = {AF_IMAGE_TAG, W, H, AF_DEPTH_8U, 2, 2 * W, ctx->pWorkImage};
    MHandle fm = MMemMgrCreate(featureMem.data(), kFeaturePool);
    MLong hmw = 0;
    float s = 1.0f;
    AfImage *crop = CropToGray(fm, &src, rect, 1, ASVL_PAF_YUYV, &hmw, &s);
    if (crop == nullptr) {
      MMemMgrDestroy(fm);
      status = 1;
      continue;
    }
    auto cx = [&](double x) { return MLong((x - rect[0]) / s + 0.5); };
    auto cy = [&](double y) { return MLong((y - rect[1]) / s + 0.5); };
    MLong own[2 * FB_POINTS] = {}, eyes[2 * FB_POINTS] = {}, mouth[2 * FB_POINTS] = {}, nose[2 * FB_POINTS] = {};
    MLong centres[2 * FB_POINTS] = {};
    bool ok = fb_crop_features(fm, models, crop, &src, hmw, nullptr, nullptr, 100, own) == MOK;
    ok = ok && fb_crop_eye_centres(fm, models, crop, centres) == MOK;
    if (ok) {
      ok = fb_crop_eye_centres(fm, models, crop, eyes) == MOK;
      eyes[0] = cx(t.v[0]), eyes[1] = cy(t.v[1]), eyes[14] = cx(t.v[2]), eyes[15] = cy(t.v[3]);
      ok = ok && DetectEyeNoseMouth(fm, models, crop, &src, eyes, hmw, nullptr, nullptr, 100) == MOK;
      if (ok) Add8Point(fm, eyes, crop);
    }
    if (ok) {
      mouth[0] = cx(t.v[0]), mouth[1] = cy(t.v[1]), mouth[14] = cx(t.v[2]), mouth[15] = cy(t.v[3]);
      mouth[30] = cx(t.v[4]), mouth[31] = cy(t.v[5]);
      mouth[32] = cx(t.v[6]), mouth[33] = mouth[31], mouth[34] = cx(t.v[7]), mouth[35] = mouth[31];
      std::memcpy(nose, mouth, sizeof(mouth));
      // The true mouth box widened as a found mouth's rectangle is.
      const MLong m[4] = {cx(t.v[8]), cy(t.v[9]), cx(t.v[10]), cy(t.v[11])};
      const MLong mw0 = m[2] - m[0], mh0 = m[3] - m[1];
      const MLong region[4] = {m[0] - mw0 / 4, m[1] - (3 * mh0) / 20, m[2] + mw0 / 4, m[3] + mh0 / 4};
      ok = fb_mouth_corners(fm, crop, mouth, region, 1) == MOK;
      const MLong nw = nose[34] + 1 - nose[32], e = (17 * nw) / 10;
      const MLong expected[4] = {nose[30] - (4 * e) / 10, nose[31] + (3 * nw) / 10, nose[30] + (4 * e) / 10,
                                 nose[31] + (3 * nw) / 10 + e / 2};
      ok = ok && fb_mouth_corners(fm, crop, nose, expected, 1) == MOK;
    }
    if (ok) {
      std::printf("%s own", t.image.c_str());
      print_corners(own, rect, s, ctx);
      std::printf(" ideal_eyes");
      print_corners(eyes, rect, s, ctx);
      std::printf(" ideal_mouth");
      print_corners(mouth, rect, s, ctx);
      std::printf(" nose_mouth");
      print_corners(nose, rect, s, ctx);
      // The eye-centre engine's centres in the outer corners' places.
      centres[6] = centres[0], centres[7] = centres[1], centres[8] = centres[14], centres[9] = centres[15];
      std::printf(" centres");
      print_corners(centres, rect, s, ctx);
      std::printf("\n");
    } else {
      status = 1;
    }
    afReleaseImage(&crop, fm);
    MMemMgrDestroy(fm);
  }
  aff_done(&ctx);
  MMemMgrDestroy(pool);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<MByte> eyeTable;
  int first = 1;
  if (argc == 4 && std::strncmp(argv[1], "--table", 8) == 0 && std::strncmp(argv[2], "eye=", 4) == 0) {
    std::ifstream f(argv[2] + 4, std::ios::binary);
    eyeTable.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (eyeTable.empty()) {
      std::fprintf(stderr, "sp-features-ideal: cannot read %s\n", argv[2] + 4);
      return 2;
    }
    first = 3;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: sp-features-ideal [--table eye=FILE] LIST\n");
    return 2;
  }
  try {
    return run(argv[first], eyeTable);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "sp-features-ideal: out of memory\n");
    return 1;
  }
}
