// sp-iris [--time] [--why] [--faces LIST] [--look FILE [--templates DIR] [--out DIR]] PHOTO...
//
// Finds both irises of every face of JPEG, PNG and BMP photos as the makeup engine does for the
// pipeline (the photo converted to YUYV as the host's LoadImage does, the engine in a pool of
// its own, the face's 95-point contour handed in) and prints one line per face:
//   IMAGE FACE RESULT LX LY LR RX RY RR
// circles in image pixels (left and right as they lie in the picture), RESULT the detection's
// result code (0: found; otherwise the circles are the engine's guess in the eye rectangles).
// --time adds the milliseconds the detection took to each line; --why adds why a face was refused:
// "found", "no-circle" (no credible circle), "no-contrast" (an eye patch without contrast),
// "eye-patch" (an eye rectangle outside the photo), or the tests that refused the circles found,
// each with the eyes it refused: "not-dark", "all-skin", "thin-mask" (for example not-dark:L+thin-mask:LR).
//
// Faces: from the label file beside each photo (PHOTO-NAME.json: every "contour95" array), or
// from --faces LIST, one face a line: IMAGE X0 Y0 X1 Y1 ... X94 Y94.
//
// --look FILE runs a parameter text (looks/*.txt) on each photo through the library's pipeline,
// reading its templates through the host's loader from --templates DIR (default: the source
// tree's templates/); with --out DIR it writes DIR/NAME_eyes.png, the eyes of every face before
// (top) and after (below), enlarged; with --out FILE.png, one such sheet for all photos.
//
// sp-iris --synthetic: the detector on drawn faces of known iris centre and radius (sizes, iris
// radii, gaze, rolls, dark and light irises, closed eyes); prints the share of irises found within
// 2 pixels and with the radius within 20 %, by iris radius over the eye distance.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "aff_pipeline.h"
#include "afm_iris_util.h"
#include "afm_iris.h"
#include "afm_iris_internal.h"
#include "face_labels.h"
#include "host_file.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "sp_pixconv.h"
#ifdef SP_IRIS_HAVE_PNG
#include <png.h>
#endif

namespace {

constexpr MLong kEnginePool = 10 << 20;  // the makeup engine's pool in the pipeline

struct Face {
  std::string image;
  std::vector<MLong> contour;  // 190 values
};

int Usage() {
  std::fprintf(stderr,
               "usage: sp-iris [--time] [--why] [--faces LIST] [--look FILE [--templates DIR] [--out DIR]] PHOTO...\n");
  return 2;
}

using labels::BaseName;
using labels::LabelContours;
using labels::LabelPath;
using labels::ReadText;

// ---- The host's file access for the pipeline: stdio files, pictures through the library's decoders ----

struct DecodedPicture {
  photo::Rgba rgba;
};

void *HostOpen(void *, const MChar *path) { return std::fopen(path, "rb"); }
MLong HostLength(void *, void *f) {
  FILE *s = static_cast<FILE *>(f);
  const long at = std::ftell(s);
  std::fseek(s, 0, SEEK_END);
  const long n = std::ftell(s);
  std::fseek(s, at, SEEK_SET);
  return (MLong)n;
}
MLong HostSeek(void *, void *f, MLong offset) { return std::fseek(static_cast<FILE *>(f), offset, SEEK_SET); }
MLong HostRead(void *, void *f, MByte *dst, MLong n) { return (MLong)std::fread(dst, 1, (size_t)n, static_cast<FILE *>(f)); }
void HostClose(void *, void *f) { std::fclose(static_cast<FILE *>(f)); }
MLong HostDecode(void *, const MChar *path, SpHostImage *img) {
  auto *d = new DecodedPicture;
  std::string err;
  if (!photo::DecodeFile(path, &d->rgba, &err)) {
    delete d;
    return -1;
  }
  img->lWidth = d->rgba.width;
  img->lHeight = d->rgba.height;
  img->lStride = 4 * d->rgba.width;
  img->lFormat = SP_HOST_FORMAT_RGBA_8888;
  img->pPixels = d->rgba.px.data();
  img->pHandle = d;
  return 0;
}
void HostRelease(void *, SpHostImage *img) { delete static_cast<DecodedPicture *>(img->pHandle); }

// ---- Detection ----

struct Found {
  MLong result = 0;
  AfmIrisCircle c[2] = {};
  double ms = 0;
  MLong refusal = 0;  // kAfmIris* bits of a pair the tests refused
};

std::string Why(const Found &f) {
  switch (f.result) {
    case 0: return "found";
    case AFM_ERR_NO_IRIS: break;
    case AFM_ERR_IRIS_SEARCH: return "no-circle";
    case AFM_ERR_EYE_CONTRAST: return "no-contrast";
    case AFM_ERR_EYE_PATCH: return "eye-patch";
    default: return "result" + std::to_string(f.result);
  }
  std::string why;
  const std::pair<MLong, const char *> tests[3] = {
      {kAfmIrisNotDark, "not-dark"}, {kAfmIrisAllSkin, "all-skin"}, {kAfmIrisThinMask, "thin-mask"}};
  for (const auto &t : tests) {
    const bool l = (f.refusal & t.first) != 0, r = (f.refusal & (t.first << 1)) != 0;
    if (!l && !r) continue;
    if (!why.empty()) why += '+';
    why += t.second;
    why += ':';
    if (l) why += 'L';
    if (r) why += 'R';
  }
  return why.empty() ? "refused" : why;
}

Found Detect(const std::vector<MByte> &yuyv, MLong w, MLong h, const std::vector<MLong> &contour,
             std::vector<MByte> *poolMem) {
  Found out;
  const auto t0 = std::chrono::steady_clock::now();
  MHandle pool = MMemMgrCreate(poolMem->data(), kEnginePool);
  AfmEngine *e = nullptr;
  ASVLOFFSCREEN img{};
  img.u32PixelArrayFormat = AFM_FMT_YUYV;
  img.i32Width = w;
  img.i32Height = h;
  img.ppu8Plane[0] = const_cast<MByte *>(yuyv.data());
  img.pi32Pitch[0] = 2 * w;
  out.result = AFM_InitialEngine(pool, &e);
  if (out.result == 0) out.result = AFM_SetInputFaceOutline(e, contour.data(), 95);
  if (out.result == 0) out.result = AFM_SetInputImage(e, &img);
  if (out.result == 0) out.result = AFM_IrisDetect(e, &out.c[0], &out.c[1]);
  if (e != nullptr) out.refusal = e->irisRefusal;
  AFM_UnInitialEngine(e);
  MMemMgrDestroy(pool);
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return out;
}

// ---- Pictures ----

struct Rgb {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
};

bool WritePicture(const std::string &path, const Rgb &pic) {
#ifdef SP_IRIS_HAVE_PNG
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = (png_uint_32)pic.w;
  img.height = (png_uint_32)pic.h;
  img.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&img, path.c_str(), 0, pic.px.data(), 0, nullptr) != 0;
#else
  FILE *f = std::fopen((path + ".ppm").c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", pic.w, pic.h);
  std::fwrite(pic.px.data(), 1, pic.px.size(), f);
  std::fclose(f);
  return true;
#endif
}

// The eyes of one face: the box around the eye points, widened, enlarged to about 640 pixels.
void AddEyes(const photo::Rgba &before, const std::vector<MByte> &after, const std::vector<MLong> &c, Rgb *sheet) {
  MLong x0 = c[2 * 39], x1 = x0, y0 = c[2 * 39 + 1], y1 = y0;
  for (int i = 39; i <= 62; ++i) {
    x0 = std::min(x0, c[2 * i]), x1 = std::max(x1, c[2 * i]);
    y0 = std::min(y0, c[2 * i + 1]), y1 = std::max(y1, c[2 * i + 1]);
  }
  const MLong mx = (x1 - x0) / 6, my = (y1 - y0) / 2 + 4;
  x0 = std::max<MLong>(0, x0 - mx), x1 = std::min<MLong>(before.width, x1 + mx);
  y0 = std::max<MLong>(0, y0 - my), y1 = std::min<MLong>(before.height, y1 + my);
  if (x1 <= x0 || y1 <= y0) return;
  const int scale = std::max(1, (int)(640 / (x1 - x0)));
  const int cw = (int)(x1 - x0) * scale, ch = (int)(y1 - y0) * scale, gap = 6;
  const int top = sheet->h;
  const int width = std::max(sheet->w, cw);
  Rgb grown;
  grown.w = width;
  grown.h = top + 2 * ch + 2 * gap;
  grown.px.assign((size_t)grown.w * grown.h * 3, 255);
  for (int y = 0; y < sheet->h; ++y)
    std::memcpy(&grown.px[(size_t)y * grown.w * 3], &sheet->px[(size_t)y * sheet->w * 3], (size_t)sheet->w * 3);
  for (int half = 0; half < 2; ++half) {
    const MByte *src = half == 0 ? before.px.data() : after.data();
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        const MByte *p = src + ((size_t)(y0 + y / scale) * before.width + (x0 + x / scale)) * 4;
        unsigned char *d = &grown.px[((size_t)(top + half * (ch + gap) + y) * grown.w + x) * 3];
        d[0] = p[0], d[1] = p[1], d[2] = p[2];
      }
  }
  *sheet = std::move(grown);
}

// Runs a parameter text on the photo through the pipeline; returns the processed RGBA pixels.
bool RunLook(const photo::Rgba &pic, const std::vector<Face> &faces, const std::string &look,
             const std::string &templates, std::vector<MByte> *out, std::vector<MByte> *poolMem) {
  MHandle pool = MMemMgrCreate(poolMem->data(), AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  if (aff_init(pool, &ctx) != 0) return false;
  *out = pic.px;
  ASVLOFFSCREEN img{};
  img.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
  img.i32Width = pic.width;
  img.i32Height = pic.height;
  img.ppu8Plane[0] = out->data();
  img.pi32Pitch[0] = 4 * pic.width;
  bool ok = aff_load_image(ctx, &img) == 0;
  MLong n = (MLong)std::min<size_t>(faces.size(), AFF_MAX_FACES);
  MLong orients[AFF_MAX_FACES] = {1, 1, 1, 1, 1, 1, 1, 1};
  MRECT rects[AFF_MAX_FACES];
  for (MLong i = 0; i < n; ++i) {
    const std::vector<MLong> &c = faces[i].contour;
    MRECT r = {c[0], c[1], c[0], c[1]};
    for (int k = 0; k < 95; ++k) {
      r.left = std::min(r.left, c[2 * k]), r.right = std::max(r.right, c[2 * k]);
      r.top = std::min(r.top, c[2 * k + 1]), r.bottom = std::max(r.bottom, c[2 * k + 1]);
    }
    rects[i] = r;
  }
  ok = ok && aff_detect_face(ctx, &n, orients, rects, 0) == 0;
  for (MLong i = 0; ok && i < n; ++i) ok = aff_set_outline(ctx, i, 95, faces[i].contour.data()) == 0;
  const std::string dirs = "TemplateRootDir=" + templates +
                           "\nBlushDir=Blush\nLipstickDir=Lipstick\nIrisDir=Iris\nContactLensDir=ContactLens\n"
                           "EyeLashUpperDir=EyeLash\nEyeLashLowerDir=EyeLash\nEyeLineUpperDir=EyeLine\n"
                           "EyeLineLowerDir=EyeLine\nEyeShadowDir=EyeShadow\n";
  ok = ok && aff_load_model(ctx, look.c_str(), dirs.c_str()) == 0;
  for (MLong i = 0; ok && i < n; ++i) ok = aff_process(ctx, i, nullptr, &img) == 0;
  aff_done(&ctx);
  MMemMgrDestroy(pool);
  return ok;
}

// ---- Drawn faces ----

int Synthetic() {
  std::vector<MByte> pool(kEnginePool);
  std::printf("| iris radius / eye distance | irises | within 2 px | radius within 20 %% | mean px | worst px | "
              "faces not found |\n|---|---|---|---|---|---|---|\n");
  long closedFaces = 0, closedRejected = 0;
  for (double scale : {0.075, 0.09, 0.1, 0.11}) {
    long irises = 0, near = 0, radiusOk = 0, missed = 0;
    double sum = 0, worst = 0;
    for (double faceW : {200.0, 300.0, 450.0, 700.0})
      for (double roll : {-24.0, -12.0, -5.0, 0.0, 6.0, 12.0, 18.0, 27.0})
        for (double gaze : {-0.08, -0.04, 0.0, 0.03, 0.06, 0.08})
          for (bool light : {false, true}) {
            afmtest::IrisScene q;
            q.faceW = faceW;
            q.w = q.h = (MLong)(faceW * 1.6) & ~1;
            q.roll = roll, q.gaze = gaze, q.irisScale = scale, q.light = light;
            const afmtest::IrisFace f = afmtest::MakeIrisFace(q);
            const Found r = Detect(f.face.yuyv, f.face.w, f.face.h, f.face.contour, &pool);
            if (r.result != 0) {
              ++missed;
              continue;
            }
            for (int k = 0; k < 2; ++k) {
              const double d = std::hypot(r.c[k].x - f.cx[k], r.c[k].y - f.cy[k]);
              ++irises, sum += d, worst = std::max(worst, d);
              near += d <= 2.0;
              radiusOk += std::fabs(r.c[k].r - f.r) <= 0.2 * f.r;
            }
          }
    std::printf("| %.3f | %ld | %.3f | %.3f | %.2f | %.2f | %ld |\n", scale, irises, (double)near / irises,
                (double)radiusOk / irises, sum / irises, worst, missed);
  }
  for (double faceW : {200.0, 300.0, 450.0, 700.0})
    for (double roll : {-20.0, 0.0, 15.0})
      for (bool light : {false, true}) {
        afmtest::IrisScene q;
        q.faceW = faceW;
        q.w = q.h = (MLong)(faceW * 1.6) & ~1;
        q.roll = roll, q.light = light, q.closed = true;
        const afmtest::IrisFace f = afmtest::MakeIrisFace(q);
        ++closedFaces;
        closedRejected += Detect(f.face.yuyv, f.face.w, f.face.h, f.face.contour, &pool).result != 0;
      }
  std::printf("closed eyes: %ld of %ld faces rejected\n", closedRejected, closedFaces);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::string(argv[1]) == "--synthetic") return Synthetic();
  bool time = false, why = false;
  std::string facesList, lookPath, outDir, templates = std::string(SP_SOURCE_DIR) + "/templates";
  std::vector<std::string> photos;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--time")
      time = true;
    else if (a == "--why")
      why = true;
    else if (a == "--faces" && more)
      facesList = argv[++i];
    else if (a == "--look" && more)
      lookPath = argv[++i];
    else if (a == "--templates" && more)
      templates = argv[++i];
    else if (a == "--out" && more)
      outDir = argv[++i];
    else if (!a.empty() && a[0] == '-')
      return Usage();
    else
      photos.push_back(a);
  }
  // Faces in input order, grouped by photo.
  std::vector<std::string> order;
  std::map<std::string, std::vector<Face>> faces;
  for (const std::string &p : photos) {
    std::string text;
    if (!ReadText(LabelPath(p), &text)) {
      std::fprintf(stderr, "sp-iris: no label file %s\n", LabelPath(p).c_str());
      continue;
    }
    if (!faces.count(p)) order.push_back(p);
    for (auto &c : LabelContours(text)) faces[p].push_back(Face{p, c});
  }
  if (!facesList.empty()) {
    std::ifstream in(facesList);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      Face f;
      if (!(s >> f.image)) continue;
      double v;
      while (s >> v) f.contour.push_back((MLong)std::lround(v));
      if (f.contour.size() != 190) {
        std::fprintf(stderr, "sp-iris: %s: a face needs 95 points\n", f.image.c_str());
        continue;
      }
      if (!faces.count(f.image)) order.push_back(f.image);
      faces[f.image].push_back(f);
    }
  }
  if (order.empty()) return Usage();
  std::string look;
  if (!lookPath.empty() && !ReadText(lookPath, &look)) {
    std::fprintf(stderr, "sp-iris: cannot read %s\n", lookPath.c_str());
    return 1;
  }
  const SpHostFileBackend backend = {HostOpen, HostLength, HostSeek, HostRead, HostClose, HostDecode, HostRelease, nullptr};
  sp_host_set_file_backend(&backend);
  std::vector<MByte> enginePool(kEnginePool), hostPool(look.empty() ? 0 : AFF_POOL_SIZE);
  int failures = 0;
  const bool oneSheet = outDir.size() > 4 && outDir.compare(outDir.size() - 4, 4, ".png") == 0;
  Rgb sheet;
  for (const std::string &image : order) {
    photo::Rgba pic;
    std::string err;
    if (!photo::DecodeFile(image, &pic, &err)) {
      std::fprintf(stderr, "sp-iris: %s: %s\n", image.c_str(), err.c_str());
      ++failures;
      continue;
    }
    // The working image as the host's LoadImage makes it: YUYV, the width rounded down to even.
    const MLong w = pic.width & ~1, h = pic.height;
    std::vector<MByte> yuyv((size_t)2 * w * h);
    RGBA8888_to_YUYV(pic.px.data(), yuyv.data(), w, h, 4 * pic.width);
    const std::vector<Face> &list = faces[image];
    for (size_t i = 0; i < list.size(); ++i) {
      const Found f = Detect(yuyv, w, h, list[i].contour, &enginePool);
      std::printf("%s %zu %d %d %d %d %d %d %d", image.c_str(), i, (int)f.result, (int)f.c[0].x, (int)f.c[0].y,
                  (int)f.c[0].r, (int)f.c[1].x, (int)f.c[1].y, (int)f.c[1].r);
      if (time) std::printf(" %.3f", f.ms);
      if (why) std::printf(" %s", Why(f).c_str());
      std::printf("\n");
    }
    if (look.empty()) continue;
    std::vector<MByte> after;
    if (!RunLook(pic, list, look, templates, &after, &hostPool)) {
      std::fprintf(stderr, "sp-iris: %s: the look could not be run\n", image.c_str());
      ++failures;
      continue;
    }
    if (outDir.empty()) continue;
    if (!oneSheet) sheet = Rgb{};
    for (const Face &f : list) AddEyes(pic, after, f.contour, &sheet);
    if (oneSheet) continue;
    const std::string out = outDir + "/" + BaseName(image) + "_eyes.png";
    if (sheet.w > 0 && !WritePicture(out, sheet)) {
      std::fprintf(stderr, "sp-iris: cannot write %s\n", out.c_str());
      ++failures;
    }
  }
  if (oneSheet && sheet.w > 0 && !WritePicture(outDir, sheet)) {
    std::fprintf(stderr, "sp-iris: cannot write %s\n", outDir.c_str());
    ++failures;
  }
  sp_host_set_file_backend(nullptr);
  return failures ? 1 : 0;
}
