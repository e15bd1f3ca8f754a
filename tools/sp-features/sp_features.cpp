// sp-features [--rect L,T,R,B --orient N] [--boxes FILE] [--table KIND=FILE]... [--time] [--draw OUT.png]
//             IMAGE...
// The feature base's 16 points of every face of JPEG, PNG and BMP photos, as the host's outline step
// asks for them: the photo goes into the face context's YUYV image as LoadImage puts it there,
// the faces are those LoadImage's detection finds (or the rectangle given with --rect, with its
// orientation code, 1 unless --orient says otherwise), and ZMJB_FeatureDetect runs in mode 8 on
// the YUYV image with each face's rectangle and orientation. One line per face:
//   IMAGE LEFT TOP RIGHT BOTTOM ORIENTATION X0 Y0 ... X15 Y15
// in the photo's pixels (an image without faces: its name alone; a face whose search fails: the
// rectangle and the result code on stderr).
//
// --boxes FILE takes the rectangles per photo from lines `IMAGE LEFT TOP RIGHT BOTTOM ORIENTATION`
// (every line a face; the photos are those of the file, in its order, when no IMAGE is given).
// --table eye=FILE, nose=FILE or mouth=FILE runs another table of that layout in place of the
// compiled-in one. --time prints the mean milliseconds of one feature detection on stderr.
// --draw OUT.png draws each face with its points into one sheet (eye corners green, points above
// the eyes yellow, mouth red, face sides and chin blue, nose magenta).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "aff_context.h"
#include "fb_feature.h"
#include "mpbase.h"
#include "photo_decode.h"

#ifdef SP_FEATURES_HAVE_PNG
#include <png.h>
#endif

namespace {

constexpr MLong kPoolBytes = 32 << 20;             // the host's start-up pool
constexpr MLong kFeaturePool = AFF_OUTLINE_POOL_SIZE;  // the outline step's pool, where the feature base runs
constexpr int kTile = 240;                         // face tiles of the drawn sheet
constexpr int kSheetColumns = 6;

int usage() {
  std::fprintf(stderr,
               "usage: sp-features [--rect L,T,R,B --orient N] [--boxes FILE] [--table eye|nose|mouth=FILE]... "
               "[--time] [--draw OUT.png] IMAGE...\n");
  return 2;
}

struct Face {
  MRECT rect;
  MLong orientation;
};

bool read_file(const std::string &path, std::vector<MByte> *out) {
  std::string error;
  return photo::ReadFileBytes(path, out, &error) && !out->empty();
}

struct Sheet {
  std::vector<unsigned char> tiles;  // kTile x kTile RGB tiles, one after another
  int count = 0;
};

void dot(unsigned char *t, int x, int y, const unsigned char *c) {
  for (int dy = -2; dy <= 2; dy++)
    for (int dx = -2; dx <= 2; dx++) {
      const int px = x + dx, py = y + dy;
      if (px < 0 || py < 0 || px >= kTile || py >= kTile || std::abs(dx) + std::abs(dy) > 3) continue;
      const bool rim = std::abs(dx) == 2 || std::abs(dy) == 2;
      unsigned char *d = t + (size_t(py) * kTile + px) * 3;
      for (int k = 0; k < 3; k++) d[k] = rim ? 0 : c[k];
    }
}

// One tile: the face box widened by 40 % each side, scaled to the tile, with the points.
void add_tile(Sheet *sheet, const photo::Rgba &img, const Face &f, const MLong *p) {
  const MLong bw = f.rect.right - f.rect.left, bh = f.rect.bottom - f.rect.top;
  const MLong side = std::max(bw, bh) * 9 / 5;
  const MLong cx = (f.rect.left + f.rect.right) / 2, cy = (f.rect.top + f.rect.bottom) / 2;
  const double x0 = cx - side / 2.0, y0 = cy - side / 2.0, s = double(side) / kTile;
  const size_t at = sheet->tiles.size();
  sheet->tiles.resize(at + size_t(kTile) * kTile * 3, 255);
  unsigned char *t = &sheet->tiles[at];
  for (int y = 0; y < kTile; y++)
    for (int x = 0; x < kTile; x++) {
      const long sx = long(x0 + (x + 0.5) * s), sy = long(y0 + (y + 0.5) * s);
      if (sx < 0 || sy < 0 || sx >= img.width || sy >= img.height) continue;
      const MByte *q = &img.px[(size_t(sy) * img.width + sx) * 4];
      std::memcpy(t + (size_t(y) * kTile + x) * 3, q, 3);
    }
  static const unsigned char colours[5][3] = {{40, 220, 40}, {250, 230, 30}, {240, 40, 40}, {60, 120, 255}, {230, 60, 230}};
  for (int i = 0; i < 16; i++) {
    const int group = (i == 0 || i == 3 || i == 4 || i == 7) ? 0 : (i <= 6 ? 1 : (i <= 11 ? 2 : (i <= 14 ? 3 : 4)));
    dot(t, int((p[2 * i] - x0) / s), int((p[2 * i + 1] - y0) / s), colours[group]);
  }
  sheet->count++;
}

bool write_sheet(const std::string &path, const Sheet &sheet) {
  if (sheet.count == 0) return false;
  const int cols = std::min(sheet.count, kSheetColumns), rows = (sheet.count + cols - 1) / cols;
  const int w = cols * kTile, h = rows * kTile;
  std::vector<unsigned char> px(size_t(w) * h * 3, 255);
  for (int i = 0; i < sheet.count; i++)
    for (int y = 0; y < kTile; y++)
      std::memcpy(&px[(size_t((i / cols) * kTile + y) * w + (i % cols) * kTile) * 3],
                  &sheet.tiles[(size_t(i) * kTile + y) * kTile * 3], size_t(kTile) * 3);
#ifdef SP_FEATURES_HAVE_PNG
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(w);
  img.height = png_uint_32(h);
  img.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr) != 0;
#else
  FILE *f = std::fopen((path + ".ppm").c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  std::fwrite(px.data(), 1, px.size(), f);
  std::fclose(f);
  return true;
#endif
}

int run(int argc, char **argv) {
  int first = 1;
  bool haveRect = false, timing = false;
  Face given = {{0, 0, 0, 0}, 1};
  std::string drawPath, boxesPath;
  std::map<std::string, std::vector<MByte>> tables;
  while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
    const std::string opt = argv[first];
    if (opt == "--time") {
      timing = true;
      first++;
      continue;
    }
    if (first + 1 >= argc) return usage();
    const char *val = argv[first + 1];
    if (opt == "--rect") {
      long v[4];
      if (std::sscanf(val, "%ld,%ld,%ld,%ld", &v[0], &v[1], &v[2], &v[3]) != 4) return usage();
      given.rect = {MLong(v[0]), MLong(v[1]), MLong(v[2]), MLong(v[3])};
      haveRect = true;
    } else if (opt == "--orient") {
      given.orientation = MLong(std::strtol(val, nullptr, 10));
    } else if (opt == "--draw") {
      drawPath = val;
    } else if (opt == "--boxes") {
      boxesPath = val;
    } else if (opt == "--table") {
      const char *eq = std::strchr(val, '=');
      const std::string kind = eq ? std::string(val, size_t(eq - val)) : "";
      if ((kind != "eye" && kind != "nose" && kind != "mouth") || !read_file(eq + 1, &tables[kind])) {
        std::fprintf(stderr, "sp-features: bad table %s\n", val);
        return 2;
      }
    } else {
      return usage();
    }
    first += 2;
  }
  std::vector<std::string> images(argv + first, argv + argc);
  std::map<std::string, std::vector<Face>> boxes;
  if (!boxesPath.empty()) {
    std::ifstream in(boxesPath);
    if (!in) {
      std::fprintf(stderr, "sp-features: cannot read %s\n", boxesPath.c_str());
      return 2;
    }
    std::vector<std::string> order;
    for (std::string line; std::getline(in, line);) {
      std::istringstream ls(line);
      std::string name;
      Face f{};
      if (!(ls >> name)) continue;
      if (boxes.find(name) == boxes.end()) order.push_back(name);
      auto &list = boxes[name];
      if (ls >> f.rect.left >> f.rect.top >> f.rect.right >> f.rect.bottom >> f.orientation) list.push_back(f);
    }
    if (images.empty()) images = order;
  }
  if (images.empty()) return usage();

  FbModels models = *fb_default_models();
  if (tables.count("eye")) models.eye = tables["eye"].data(), models.eyeBytes = MLong(tables["eye"].size());
  if (tables.count("nose")) models.nose = tables["nose"].data(), models.noseBytes = MLong(tables["nose"].size());
  if (tables.count("mouth")) models.mouth = tables["mouth"].data(), models.mouthBytes = MLong(tables["mouth"].size());

  std::vector<MByte> hostMem(static_cast<size_t>(kPoolBytes)), featureMem(static_cast<size_t>(kFeaturePool));
  MHandle pool = MMemMgrCreate(hostMem.data(), kPoolBytes);
  FaceContext *ctx = nullptr;
  if (pool == nullptr || aff_init(pool, &ctx) != 0) {
    std::fprintf(stderr, "sp-features: cannot create the face context\n");
    return 1;
  }
  int status = 0;
  double totalMs = 0;
  long timed = 0;
  Sheet sheet;
  for (const std::string &name : images) {
    photo::Rgba img;
    std::string err;
    if (!photo::DecodeFile(name, &img, &err)) {
      std::fprintf(stderr, "sp-features: %s: %s\n", name.c_str(), err.c_str());
      status = 1;
      continue;
    }
    ASVLOFFSCREEN in = photo::Offscreen(img);
    if (aff_load_image(ctx, &in) != 0) {
      std::fprintf(stderr, "sp-features: %s: the library refused the image\n", name.c_str());
      status = 1;
      continue;
    }
    std::vector<Face> faces;
    if (!boxesPath.empty()) {
      faces = boxes[name];
    } else if (haveRect) {
      faces.push_back(given);
    } else {
      MLong count = 0, orients[AFF_MAX_FACES] = {};
      MRECT rects[AFF_MAX_FACES] = {};
      if (aff_detect_face(ctx, &count, orients, rects, 1) != 0) {
        std::fprintf(stderr, "sp-features: %s: the detection failed\n", name.c_str());
        status = 1;
        continue;
      }
      for (MLong i = 0; i < count; i++) faces.push_back({rects[i], orients[i]});
    }
    if (faces.empty()) std::printf("%s\n", name.c_str());
    FeatureDetectImage fi = {ctx->lEvenWidth, ctx->lHeight, ASVL_PAF_YUYV, 2 * ctx->lEvenWidth, ctx->pWorkImage};
    for (const Face &f : faces) {
      MLong pts[32] = {};
      FeatureDetectFace fd = {f.rect.left, f.rect.top, f.rect.right, f.rect.bottom, f.orientation, pts, 8};
      MHandle fm = MMemMgrCreate(featureMem.data(), kFeaturePool);
      const auto t0 = std::chrono::steady_clock::now();
      const MRESULT r = zmjb_feature_detect_with(fm, &models, &fi, &fd, nullptr, nullptr);
      totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      timed++;
      MMemMgrDestroy(fm);
      if (r != MOK) {
        std::fprintf(stderr, "sp-features: %s: face %ld %ld %ld %ld: result %ld\n", name.c_str(), long(f.rect.left),
                     long(f.rect.top), long(f.rect.right), long(f.rect.bottom), long(r));
        status = 1;
        continue;
      }
      std::printf("%s %ld %ld %ld %ld %ld", name.c_str(), long(f.rect.left), long(f.rect.top), long(f.rect.right),
                  long(f.rect.bottom), long(f.orientation));
      for (int k = 0; k < 32; k++) std::printf(" %ld", long(pts[k]));
      std::printf("\n");
      if (!drawPath.empty()) add_tile(&sheet, img, f, pts);
    }
  }
  if (timing && timed > 0) std::fprintf(stderr, "ms_per_face %.3f\n", totalMs / double(timed));
  if (!drawPath.empty() && !write_sheet(drawPath, sheet)) {
    std::fprintf(stderr, "sp-features: nothing drawn into %s\n", drawPath.c_str());
    status = 1;
  }
  aff_done(&ctx);
  MMemMgrDestroy(pool);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "sp-features: out of memory\n");
    return 1;
  }
}
