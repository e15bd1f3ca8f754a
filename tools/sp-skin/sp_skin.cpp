// sp-skin --out DIR [--full] [--faces FILE] [--points FILE] [--time] [--steps] IMAGE...:
// the skin mask of every face of JPEG, PNG and BMP photos, as the host's road gives it: LoadImage with
// detection (and the library's 95-point outline where the outline engine is built), then, as the
// retouch engine does, the working image reduced to at most 65,536 pixels and the skin extraction
// on every face in a pool of the retouch engine's size. Writes DIR/NAME.pgm, the 8-bit mask at
// the photo's size (0 not skin, 255 skin), and prints one line per photo:
//   IMAGE DIR/NAME.pgm FACES POINTS
// POINTS is the number of faces that had contour points. A NAME already written in this run (two
// photos of one name in different folders) is followed by _2, _3, ... instead of being
// overwritten; the printed line gives the file. --steps also writes the mask after each step of
// the matting, DIR/NAME.STEP.pgm (STEP: first, grown, cut1, filtered1, cut2, filtered2, final),
// at the preview reduction. --full runs the extraction on the photo
// at its full size instead (heap memory). --faces FILE replaces the detection by lines
// "IMAGE LEFT TOP RIGHT BOTTOM ORIENTATION" (sp-detect's format); --points FILE gives contours as
// JSON lines {"image": ..., "contour95": [[x, y], ...]}, each given to the face whose rectangle
// holds the contour's centre. --time prints the mean milliseconds of the extraction per face on
// stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "aff_pipeline.h"
#include "mpbase.h"
#include "skin_host.h"

namespace {

using skinhost::Face;

int Usage() {
  std::fprintf(stderr, "usage: sp-skin --out DIR [--full] [--faces FILE] [--points FILE] [--time] [--steps] IMAGE...\n");
  return 2;
}

// True when one path is the other or ends with it after a '/'.
bool SamePhoto(const std::string &a, const std::string &b) {
  auto ends = [](const std::string &s, const std::string &t) {
    return s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0 && s[s.size() - t.size() - 1] == '/';
  };
  return a == b || ends(a, b) || ends(b, a);
}

bool ReadFaces(const char *path, std::vector<std::pair<std::string, Face>> *out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name;
    long l, t, r, b, o;
    if (!(ls >> name)) continue;
    if (!(ls >> l >> t >> r >> b >> o)) continue;  // a photo without faces
    Face f;
    f.rect = MRECT{(MLong)l, (MLong)t, (MLong)r, (MLong)b};
    f.degrees = aff_orientation_degrees((MLong)o);
    out->push_back({name, f});
  }
  return true;
}

// {"image": "...", "contour95": [[x, y], ...]} per line; other keys are skipped.
bool ReadContours(const char *path, std::vector<std::pair<std::string, std::vector<MPOINT>>> *out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const size_t ik = line.find("\"image\"");
    const size_t ck = line.find("\"contour95\"");
    if (ik == std::string::npos || ck == std::string::npos) continue;
    const size_t q0 = line.find('"', line.find(':', ik) + 1), q1 = line.find('"', q0 + 1);
    if (q0 == std::string::npos || q1 == std::string::npos) continue;
    std::vector<double> nums;
    size_t i = line.find('[', ck);
    int depth = 0;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '[') ++depth;
      if (c == ']' && --depth == 0) break;
      if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
        char *end = nullptr;
        nums.push_back(std::strtod(line.c_str() + i, &end));
        i = (size_t)(end - line.c_str()) - 1;
      }
    }
    if (nums.size() != 2 * SP_OUTLINE_POINTS) continue;
    std::vector<MPOINT> pts;
    for (int k = 0; k < SP_OUTLINE_POINTS; ++k)
      pts.push_back(MPOINT{(MLong)(nums[2 * k] + 0.5), (MLong)(nums[2 * k + 1] + 0.5)});
    out->push_back({line.substr(q0 + 1, q1 - q0 - 1), pts});
  }
  return true;
}

std::string BaseName(const std::string &path) {
  std::string b = path.substr(path.find_last_of('/') + 1);
  const size_t dot = b.find_last_of('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

// NAME, or NAME_2, NAME_3, ... when the name was taken before.
std::string UniqueName(const std::string &name, std::set<std::string> *taken) {
  std::string out = name;
  for (int k = 2; !taken->insert(out).second; ++k) out = name + "_" + std::to_string(k);
  return out;
}

bool WritePgm(const std::string &path, const std::vector<uint8_t> &mask, int w, int h) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  const bool ok = std::fwrite(mask.data(), 1, mask.size(), f) == mask.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  std::string outDir;
  bool full = false, timing = false, steps = false;
  std::vector<std::pair<std::string, Face>> givenFaces;
  std::vector<std::pair<std::string, std::vector<MPOINT>>> contours;
  bool haveFaces = false;
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    const std::string a = argv[first];
    if (a == "--out" && first + 1 < argc) {
      outDir = argv[++first];
    } else if (a == "--full") {
      full = true;
    } else if (a == "--time") {
      timing = true;
    } else if (a == "--steps") {
      steps = true;
    } else if (a == "--faces" && first + 1 < argc) {
      haveFaces = true;
      if (!ReadFaces(argv[++first], &givenFaces)) return std::fprintf(stderr, "sp-skin: cannot read %s\n", argv[first]), 2;
    } else if (a == "--points" && first + 1 < argc) {
      if (!ReadContours(argv[++first], &contours)) return std::fprintf(stderr, "sp-skin: cannot read %s\n", argv[first]), 2;
    } else {
      return Usage();
    }
  }
  if (outDir.empty() || first >= argc) return Usage();

  skinhost::Host host;
  if (!host.ok()) {
    std::fprintf(stderr, "sp-skin: cannot create the face context\n");
    return 1;
  }
  // The retouch engine's pool: the skin extraction shares it with the engine's reduced images.
  std::vector<uint8_t> retouch(AFF_RETOUCH_POOL_SIZE + 16);
  std::set<std::string> taken;
  int status = 0, timedFaces = 0;
  double totalMs = 0;
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    photo::Rgba img;
    std::string err;
    if (!photo::DecodeFile(path, &img, &err)) {
      std::fprintf(stderr, "sp-skin: %s: %s\n", path.c_str(), err.c_str());
      status = 1;
      continue;
    }
    std::vector<Face> faces;
    if (!host.Load(img, contours.empty(), &faces)) {
      std::fprintf(stderr, "sp-skin: %s: the library refused the image\n", path.c_str());
      status = 1;
      continue;
    }
    if (haveFaces) {
      faces.clear();
      for (auto &gf : givenFaces)
        if (SamePhoto(gf.first, path)) faces.push_back(gf.second);
    }
    // Each given contour goes to the face whose rectangle holds its centre.
    for (auto &c : contours) {
      if (!SamePhoto(c.first, path)) continue;
      int64_t sx = 0, sy = 0;
      for (const MPOINT &q : c.second) {
        sx += q.x;
        sy += q.y;
      }
      const MLong cx = (MLong)(sx / SP_OUTLINE_POINTS), cy = (MLong)(sy / SP_OUTLINE_POINTS);
      for (Face &f : faces)
        if (f.points.empty() && cx >= f.rect.left && cx <= f.rect.right && cy >= f.rect.top && cy <= f.rect.bottom) {
          f.points = c.second;
          break;
        }
    }
    int withPoints = 0;
    for (const Face &f : faces) withPoints += !f.points.empty();

    std::vector<uint8_t> mask;
    MLong r;
    const auto t0 = std::chrono::steady_clock::now();
    if (full) {
      skinhost::Bgr bgr;
      skinhost::RgbaToBgr(img, &bgr);
      r = skinhost::Extract(nullptr, bgr, faces, 1, &mask);
    } else {
      const int f = skinhost::PreviewFactor(host.width(), host.height());
      skinhost::Bgr bgr;
      skinhost::ReduceYuyv(host.yuyv(), host.width(), host.height(), f, &bgr);
      MByte *base = retouch.data() + ((16 - reinterpret_cast<uintptr_t>(retouch.data()) % 16) % 16);
      MHandle pool = MMemMgrCreate(base, AFF_RETOUCH_POOL_SIZE);
      // What the retouch engine holds in the pool while the extraction runs: the reduced YUV and
      // BGR images and the skin mask.
      void *held = pool ? MMemAlloc(pool, 2 * bgr.pitch * bgr.h + bgr.w * bgr.h) : nullptr;
      std::vector<uint8_t> small;
      r = held ? skinhost::Extract(pool, bgr, faces, f, &small) : (MLong)ASE_ERR_NO_MEMORY;
      if (pool) MMemMgrDestroy(pool);
      mask = skinhost::Enlarge(small, bgr.w, bgr.h, f, img.width, img.height);
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (r != ASE_OK) {
      std::fprintf(stderr, "sp-skin: %s: the skin extraction failed (%ld)\n", path.c_str(), (long)r);
      status = 1;
    }
    if (mask.size() != (size_t)img.width * img.height) mask.assign((size_t)img.width * img.height, 0);
    if (!faces.empty()) {
      totalMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
      timedFaces += (int)faces.size();
    }
    const std::string name = UniqueName(BaseName(path), &taken);
    if (steps && !full) {
      const int f = skinhost::PreviewFactor(host.width(), host.height());
      skinhost::Bgr bgr;
      skinhost::ReduceYuyv(host.yuyv(), host.width(), host.height(), f, &bgr);
      std::vector<std::vector<uint8_t>> masks;
      if (!skinhost::ExtractSteps(nullptr, bgr, faces, f, &masks)) {
        std::fprintf(stderr, "sp-skin: %s: the steps ran out of memory\n", path.c_str());
        status = 1;
      }
      for (int k = 0; k < skinhost::kStages && k < (int)masks.size(); ++k) {
        const std::string file = outDir + "/" + name + "." + skinhost::kStageNames[k] + ".pgm";
        if (!WritePgm(file, skinhost::Enlarge(masks[k], bgr.w, bgr.h, f, img.width, img.height), img.width, img.height))
          status = 1;
      }
      // The steps repeat the extraction's calls: their end must be its result.
      if (masks.size() == skinhost::kStages && skinhost::Enlarge(masks[skinhost::kStageFinal], bgr.w, bgr.h, f, img.width, img.height) != mask) {
        std::fprintf(stderr, "sp-skin: %s: the steps end in another mask than the extraction's\n", path.c_str());
        status = 1;
      }
    }
    const std::string out = outDir + "/" + name + ".pgm";
    if (!WritePgm(out, mask, img.width, img.height)) {
      std::fprintf(stderr, "sp-skin: cannot write %s\n", out.c_str());
      status = 1;
      continue;
    }
    std::printf("%s %s %d %d\n", path.c_str(), out.c_str(), (int)faces.size(), withPoints);
  }
  if (timing && timedFaces > 0) std::fprintf(stderr, "ms_per_face %.2f\n", totalMs / timedFaces);
  return status;
}
