// sp-outline: the 95-point contour of every face of photos, by the host's road: LoadImage with
// detection, then the outline call per face (mode 0: placed from the feature points; mode 1: the
// five-stage search started from the default outline, as a host passes it).
//
//   sp-outline [--mode 0|1] [--boxes FILE] IMAGE...
//
// --boxes FILE takes the faces from lines `IMAGE LEFT TOP RIGHT BOTTOM ORIENTATION [X0 Y0 ... X94
// Y94]` (right and bottom inside the face; every line a face) as a host hands its own face list,
// instead of the detection; the photos are those of the file, in its order. A box is clipped to
// the photo (the box printed is the clipped one); a photo with a box off it is reported and
// skipped. A line that carries 95 points after the orientation hands them as the host's own start
// of the mode-1 search (as a host hands points its user edited), in place of the default outline
// of the box.
// One JSON line per face: {"image": NAME, "box": [l, t, r, b], "orientation": N, "points": [[x, y], ...]}
// in the photo's pixels. A photo that cannot be read or that the library refuses, and a face whose
// outline cannot be fitted, is reported on standard error and the run goes on; the status is then 1
// (the other photos' and faces' lines are printed all the same).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "mpbase.h"
#include "photo_decode.h"

namespace {

std::string JsonString(const std::string &s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
      continue;
    }
    o += c;
  }
  return o + "\"";
}

constexpr MLong kMaxStartCoord = 1 << 20;

struct Face {
  MRECT rect;
  MLong orientation;
  bool ownStart;
  MLong start[2 * SP_OUTLINE_POINTS];
};

// The faces of a --boxes file by photo, and the photos in the file's order. False when the file
// cannot be read or a line is malformed (a start must have all 95 points).
bool ReadBoxes(const std::string &path, std::vector<std::string> *images,
               std::map<std::string, std::vector<Face>> *faces) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::string name;
    Face f{};
    if (!(is >> name >> f.rect.left >> f.rect.top >> f.rect.right >> f.rect.bottom >> f.orientation)) return false;
    int n = 0;
    for (MLong v; n < 2 * SP_OUTLINE_POINTS && is >> v;) {
      // Far beyond any photo's side, and small enough that the coded start cannot overflow.
      if (v < -kMaxStartCoord || v > kMaxStartCoord) return false;
      f.start[n++] = v;
    }
    std::string rest;
    if ((n != 0 && n != 2 * SP_OUTLINE_POINTS) || (is.clear(), is >> rest)) return false;
    f.ownStart = n != 0;
    if (faces->find(name) == faces->end()) images->push_back(name);
    (*faces)[name].push_back(f);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  MLong mode = 1;
  std::vector<std::string> images, named;
  std::map<std::string, std::vector<Face>> given;
  bool useGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--boxes" && i + 1 < argc) {
      useGiven = true;
      if (!ReadBoxes(argv[++i], &images, &given)) {
        std::fprintf(stderr, "sp-outline: cannot read the boxes of %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--mode" && i + 1 < argc) {
      mode = std::atoi(argv[++i]);
      if (mode != 0 && mode != 1) {
        std::fprintf(stderr, "sp-outline: --mode takes 0 or 1\n");
        return 2;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "usage: sp-outline [--mode 0|1] [--boxes FILE] IMAGE...\n");
      return 2;
    } else {
      named.push_back(a);
    }
  }
  if (!useGiven) images = named;
  if (images.empty()) {
    std::fprintf(stderr, "usage: sp-outline [--mode 0|1] [--boxes FILE] IMAGE...\n");
    return 2;
  }
  void *buffer = std::malloc(AFF_POOL_SIZE);
  MHandle pool = buffer != nullptr ? MMemMgrCreate(buffer, AFF_POOL_SIZE) : nullptr;
  FaceContext *ctx = nullptr;
  if (pool == nullptr || aff_init(pool, &ctx) != 0) {
    std::fprintf(stderr, "sp-outline: cannot start the library\n");
    return 1;
  }
  int status = 0;
  for (const std::string &name : images) {
    photo::Rgba img;
    std::string err;
    if (!photo::DecodeFile(name, &img, &err)) {
      std::fprintf(stderr, "sp-outline: %s: %s\n", name.c_str(), err.c_str());
      status = 1;
      continue;
    }
    MLong count = 0, orients[AFF_MAX_FACES] = {};
    MRECT rects[AFF_MAX_FACES] = {};
    const Face *own[AFF_MAX_FACES] = {};
    // A photograph too large for the pool is searched on a preview, as a host does: halved until
    // the library takes it; boxes and points are given at the photograph's size.
    const int fileW = img.width, fileH = img.height;
    const int halvings = photo::LoadHalving(&img, [&](const photo::Rgba &p) {
      ASVLOFFSCREEN in = photo::Offscreen(p);
      return aff_load_image(ctx, &in) == 0;
    });
    const MLong s = halvings > 0 ? MLong(1) << halvings : 1;
    if (halvings > 0)
      std::fprintf(stderr, "sp-outline: %s: %d x %d is more than the library's pool takes: searched at %d x %d, the"
                   " boxes and points given at the photo's size\n", name.c_str(), fileW, fileH, img.width, img.height);
    if (useGiven) {
      for (const Face &f : given[name]) {
        if (count == AFF_MAX_FACES) break;
        rects[count] = {f.rect.left / s, f.rect.top / s, f.rect.right / s, f.rect.bottom / s};
        own[count] = f.ownStart ? &f : nullptr;
        orients[count++] = f.orientation;
      }
    }
    if (halvings < 0 || aff_detect_face(ctx, &count, orients, rects, useGiven ? 0 : 1) != 0) {
      std::fprintf(stderr, "sp-outline: %s: the library refused the photo%s%s\n", name.c_str(),
                   aff_refusal()[0] != '\0' ? ": " : "", aff_refusal());
      status = 1;
      continue;
    }
    for (MLong i = 0; i < count; ++i) {
      // The box the library holds: a given box clipped to the photo.
      const MRECT &r = ctx->faces.pRects[i];
      // A host in mode 1 hands back the default outline of the face's box (coded), which starts
      // the search from the face's feature points.
      MLong box[4] = {r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1};
      if (r.right + 1 == ctx->lEvenWidth || r.bottom + 1 == ctx->lHeight) box[2] -= 1, box[3] -= 1;
      FaceOutline init;
      puzzle(box, &init.pts[0].x);
      if (own[i] != nullptr) {
        // The host's own points go coded, as the host codes every start it hands over.
        for (int k = 0; k < SP_OUTLINE_POINTS; ++k)
          init.pts[k] = {own[i]->start[2 * k] / s * g_affPuzzleFactors[k],
                         own[i]->start[2 * k + 1] / s * g_affPuzzleFactors[AFF_PUZZLE_POINTS + k]};
      }
      MLong n = 0, pts[2 * SP_OUTLINE_POINTS];
      if (aff_get_outline(ctx, i, mode == 1 ? &init : nullptr, mode, &n, pts) != 0 || n != SP_OUTLINE_POINTS) {
        std::fprintf(stderr, "sp-outline: %s: face %d: no outline\n", name.c_str(), static_cast<int>(i));
        status = 1;
        continue;
      }
      std::string line = "{\"image\": " + JsonString(name) + ", \"box\": [" + std::to_string(r.left * s) + ", " +
                         std::to_string(r.top * s) + ", " + std::to_string(r.right * s + s - 1) + ", " +
                         std::to_string(r.bottom * s + s - 1) + "], \"orientation\": " + std::to_string(orients[i]) +
                         ", \"points\": [";
      // A preview point stands for the middle of the s x s pixels it covers.
      for (int k = 0; k < SP_OUTLINE_POINTS; ++k)
        line += (k ? ", [" : "[") + std::to_string(pts[2 * k] * s + s / 2) + ", " +
                std::to_string(pts[2 * k + 1] * s + s / 2) + "]";
      std::printf("%s]}\n", line.c_str());
    }
  }
  aff_done(&ctx);
  MMemMgrDestroy(pool);
  std::free(buffer);
  return status;
}
