// sp-detect [--time] [--rolled N] [--turned N] [--table SLOT=FILE]... [--pool BYTES] [--set NAME=VALUE]...
//           [--verified-windows DIR] IMAGE...:
// finds the faces of JPEG, PNG and BMP photos as the host's LoadImage does with its detect flag
// (RGBA8888 into the context's YUYV image, then the detection call) and prints one line per face:
// IMAGE LEFT TOP RIGHT BOTTOM ORIENTATION. An image without faces gets a line with its name alone.
// --time adds the mean milliseconds per image on stderr.
//
// For measuring table sets other than the default one (the same call on the same pool, only the
// tables differ): --rolled N adds the rolled view and its mirror (the compiled-in tables) with N
// passing verification windows asked of a rolled face, --turned N likewise the turned view and
// its mirror; --table SLOT=FILE takes a table from a file, SLOT one of frontal-lut,
// frontal-sparse, roll-lut, roll-sparse, rolln-lut, rolln-sparse (a mirror file is a child table
// of the parent given with it); --pool BYTES runs the detection on a smaller pool than the host's
// (at most its size), to see how much room a table set leaves; --set NAME=VALUE changes a setting
// of the table set (trusted-group, verify-span, size-by-all-windows, rolled-windows,
// turned-windows, frontal-windows, output-scale, output-shift, frame-every-level,
// skin-cast-tolerance, group-by-view, rolled-upright-check, frontal-skip-stages, verify-all-groups,
// edge-symmetric-fill, turned-output-scale, turned-output-shift, turned-yield, verify-recentre, recentre-hold, fill-cross-windows,
// turn-recentre-hold, turn-rolled-upright-windows, frontal-margin, rolled-upright-margin,
// rolled-recentre-hold, frontal-mirror-hold, frontal-mirror-below, frontal-skin-share, frontal-skin-below,
// frontal-skin-spread, rolled-output-scale, rolled-output-shift, rolled-frame-upright, tile-width,
// tile-height: every level searched in tiles of that size, the same faces). A search that runs out of room is reported on stderr and gives no line.
// --verified-windows DIR writes, for every face the verifier keeps, the frontal LUT table's
// verification windows that passed for it: each as the table read it (turned upright from the
// search rotation) in DIR/NNNNNNN.pgm at its own side, and a line in DIR/windows.txt:
// PGM FACE IMAGE ROTATION CONFIDENCE SIDE, FACE naming the face (IMAGE#K, its K-th kept face).
// Every search verifies the same way with it: it only watches.
#include <cerrno>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "aff_context.h"
#include "fd_engine.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "sp_models.h"

namespace {

constexpr MLong kPoolBytes = 32 << 20;  // the host's start-up pool
MLong g_detectPool = AFF_DETECT_POOL_SIZE;  // --pool: a smaller detection pool, to see how much room is left

int usage() {
  std::fprintf(stderr,
               "usage: sp-detect [--time] [--rotation R] [--rolled N] [--turned N] [--table SLOT=FILE]... "
               "[--pool BYTES] [--set NAME=VALUE]... [--verified-windows DIR] IMAGE...\n");
  return 2;
}

struct TableFile {
  std::vector<MByte> bytes;
};

bool read_table(const char *path, TableFile *t) {
  std::string error;
  return photo::ReadFileBytes(path, &t->bytes, &error) && !t->bytes.empty();
}

// A setting of the table set by its name on the command line.
MLong *setting_field(FdModelTables *t, const std::string &name) {
  const struct {
    const char *name;
    MLong FdModelTables::*field;
  } keys[] = {{"trusted-group", &FdModelTables::trustedGroup},
              {"verify-span", &FdModelTables::verifySpan},
              {"size-by-all-windows", &FdModelTables::sizeByAllWindows},
              {"rolled-windows", &FdModelTables::rolledVerifyWindows},
              {"turned-windows", &FdModelTables::turnedVerifyWindows},
              {"frontal-windows", &FdModelTables::frontalVerifyWindows},
              {"output-scale", &FdModelTables::outputScale},
              {"output-shift", &FdModelTables::outputShift},
              {"frame-every-level", &FdModelTables::frameEveryLevel},
              {"skin-cast-tolerance", &FdModelTables::skinCastTolerance},
              {"group-by-view", &FdModelTables::groupByView},
              {"rolled-upright-check", &FdModelTables::rolledUprightCheck},
              {"frontal-skip-stages", &FdModelTables::frontalSkipStages},
              {"verify-all-groups", &FdModelTables::verifyAllGroups},
              {"edge-symmetric-fill", &FdModelTables::edgeSymmetricFill},
              {"turned-output-scale", &FdModelTables::turnedOutputScale},
              {"turned-output-shift", &FdModelTables::turnedOutputShift},
              {"turned-yield", &FdModelTables::turnedYield},
              {"verify-recentre", &FdModelTables::verifyRecentre},
              {"recentre-hold", &FdModelTables::verifyRecentreHold},
              {"fill-cross-windows", &FdModelTables::fillCrossWindows},
              {"turn-recentre-hold", &FdModelTables::turnRecentreHold},
              {"turn-rolled-upright-windows", &FdModelTables::turnRolledUprightWindows},
              {"frontal-margin", &FdModelTables::frontalVerifyMargin},
              {"rolled-upright-margin", &FdModelTables::rolledUprightMargin},
              {"rolled-recentre-hold", &FdModelTables::rolledRecentreHold},
              {"frontal-mirror-hold", &FdModelTables::frontalMirrorHold},
              {"frontal-mirror-below", &FdModelTables::frontalMirrorBelow},
              {"frontal-skin-share", &FdModelTables::frontalSkinShare},
              {"frontal-skin-below", &FdModelTables::frontalSkinBelow},
              {"frontal-skin-spread", &FdModelTables::frontalSkinSpread},
              {"rolled-output-scale", &FdModelTables::rolledOutputScale},
              {"rolled-output-shift", &FdModelTables::rolledOutputShift},
              {"rolled-frame-upright", &FdModelTables::rolledFrameUpright},
              {"wide-face-recheck", &FdModelTables::wideFaceRecheck},
              {"tile-width", &FdModelTables::tileWidth},
              {"tile-height", &FdModelTables::tileHeight}};
  for (const auto &k : keys)
    if (name == k.name) return &(t->*k.field);
  return nullptr;
}

// Collects the frontal table's passing windows of the face being verified and writes them out
// when the verifier keeps it.
struct WindowWriter {
  std::string dir, image;
  FILE *list = nullptr;
  long written = 0, faces = 0, facesOfImage = 0;
  std::vector<std::vector<MByte>> pending;  // the face's windows, upright, side x side
  std::vector<std::array<long, 3>> pendingInfo;  // rotation, confidence, side
  bool failed = false;

  static void Sink(void *user, MLong event, const FdVerifyWindow *w) {
    static_cast<WindowWriter *>(user)->On(event, w);
  }
  void On(MLong event, const FdVerifyWindow *w) {
    if (event == FD_VERIFY_BEGIN) {
      pending.clear();
      pendingInfo.clear();
    } else if (event == FD_VERIFY_WINDOW && w != nullptr && w->view == 0) {
      pending.push_back(Upright(*w));
      pendingInfo.push_back({long(w->rotation), long(w->confidence), long(w->side)});
    } else if (event == FD_VERIFY_KEPT) {
      const std::string face = image + "#" + std::to_string(facesOfImage++);
      faces++;
      for (size_t i = 0; i < pending.size(); i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "%07ld.pgm", written++);
        const std::string path = dir + "/" + name;
        const long side = pendingInfo[i][2];
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
          failed = true;
          continue;
        }
        std::fprintf(f, "P5\n%ld %ld\n255\n", side, side);
        failed |= std::fwrite(pending[i].data(), 1, pending[i].size(), f) != pending[i].size();
        failed |= std::fclose(f) != 0;
        std::fprintf(list, "%s %s %s %ld %ld %ld\n", path.c_str(), face.c_str(), image.c_str(), pendingInfo[i][0],
                     pendingInfo[i][1], side);
      }
      pending.clear();
      pendingInfo.clear();
    }
  }
  static std::vector<MByte> Upright(const FdVerifyWindow &w) {
    std::vector<MByte> out(size_t(w.side) * size_t(w.side));
    fd_verify_window_upright(&w, out.data());
    return out;
  }
};

}  // namespace

static int run(int argc, char **argv) {
  bool timing = false;
  int first = 1;
  long rolled = -1, turned = -1;
  const char *slots[] = {"frontal-lut", "frontal-sparse", "roll-lut", "roll-sparse", "rolln-lut", "rolln-sparse"};
  TableFile files[6];
  std::vector<std::pair<std::string, long>> settings;
  bool custom = false;
  long rotation = 0;  // --rotation: 1 to 4 searches that rotation alone (the library's tables only)
  WindowWriter windows;  // --verified-windows
  while (first < argc && argv[first][0] == '-' && argv[first][1] == '-') {
    if (std::strcmp(argv[first], "--time") == 0) {
      timing = true;
      first++;
    } else if (std::strcmp(argv[first], "--rotation") == 0 && first + 1 < argc) {
      rotation = std::strtol(argv[first + 1], nullptr, 10);
      if (rotation < 0 || rotation > 4) return usage();
      first += 2;
    } else if (std::strcmp(argv[first], "--turned") == 0 && first + 1 < argc) {
      turned = std::strtol(argv[first + 1], nullptr, 10);
      custom = true;
      first += 2;
    } else if (std::strcmp(argv[first], "--rolled") == 0 && first + 1 < argc) {
      rolled = std::strtol(argv[first + 1], nullptr, 10);
      custom = true;
      first += 2;
    } else if (std::strcmp(argv[first], "--pool") == 0 && first + 1 < argc) {
      const long p = std::strtol(argv[first + 1], nullptr, 10);
      if (p < (1 << 20) || p > AFF_DETECT_POOL_SIZE) return usage();
      g_detectPool = p;
      custom = true;
      first += 2;
    } else if (std::strcmp(argv[first], "--set") == 0 && first + 1 < argc) {
      const char *arg = argv[first + 1];
      const char *eq = std::strchr(arg, '=');
      if (eq == nullptr || settings.size() >= 24) return usage();
      settings.emplace_back(std::string(arg, size_t(eq - arg)), std::strtol(eq + 1, nullptr, 10));
      custom = true;
      first += 2;
    } else if (std::strcmp(argv[first], "--verified-windows") == 0 && first + 1 < argc) {
      windows.dir = argv[first + 1];
      if (mkdir(windows.dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "sp-detect: cannot make %s\n", windows.dir.c_str());
        return 2;
      }
      windows.list = std::fopen((windows.dir + "/windows.txt").c_str(), "w");
      if (windows.list == nullptr) {
        std::fprintf(stderr, "sp-detect: cannot write %s/windows.txt\n", windows.dir.c_str());
        return 2;
      }
      custom = true;
      first += 2;
    } else if (std::strcmp(argv[first], "--table") == 0 && first + 1 < argc) {
      const char *arg = argv[first + 1];
      const char *eq = std::strchr(arg, '=');
      int slot = -1;
      for (int k = 0; eq != nullptr && k < 6; k++)
        if (std::strlen(slots[k]) == size_t(eq - arg) && std::strncmp(arg, slots[k], size_t(eq - arg)) == 0) slot = k;
      if (slot < 0 || !read_table(eq + 1, &files[slot])) {
        std::fprintf(stderr, "sp-detect: bad table %s\n", arg);
        return 2;
      }
      custom = true;
      first += 2;
    } else {
      return usage();
    }
  }
  if (first >= argc) return usage();
  FdModelTables tables{};
  if (custom && rotation != 0) return usage();  // one rotation is searched with the library's own tables
  if (custom) {
    const FdModelTables *d = fd_default_model_tables();
    if (d == nullptr) {
      std::fprintf(stderr, "sp-detect: no compiled-in tables\n");
      return 1;
    }
    tables = *d;
    if (rolled >= 0) {
      if (fd_add_rolled_views(&tables) != 0) {
        std::fprintf(stderr, "sp-detect: the rolled tables are not compiled in\n");
        return 1;
      }
      tables.rolledVerifyWindows = rolled;
    }
    if (turned >= 0) {
      if (fd_add_turned_views(&tables) != 0) {
        std::fprintf(stderr, "sp-detect: the turned tables are not compiled in\n");
        return 1;
      }
      tables.turnedVerifyWindows = turned;
    }
    for (const auto &kv : settings) {
      MLong *field = setting_field(&tables, kv.first);
      if (field == nullptr) {
        std::fprintf(stderr, "sp-detect: unknown setting %s\n", kv.first.c_str());
        return 2;
      }
      *field = MLong(kv.second);
    }
    const int view[6] = {0, 0, FD_VIEW_ROLL30, FD_VIEW_ROLL30, FD_VIEW_ROLLN30, FD_VIEW_ROLLN30};
    for (int k = 0; k < 6; k++) {
      if (files[k].bytes.empty()) continue;
      const MByte **p = k % 2 == 0 ? &tables.lut[view[k]] : &tables.sparse[view[k]];
      MLong *n = k % 2 == 0 ? &tables.lutBytes[view[k]] : &tables.sparseBytes[view[k]];
      *p = files[k].bytes.data();
      *n = MLong(files[k].bytes.size());
    }
    if (windows.list != nullptr) {
      tables.verifySink = &WindowWriter::Sink;
      tables.verifySinkUser = &windows;
    }
  }
  void *buffer = std::malloc(size_t(kPoolBytes));
  MHandle pool = buffer ? MMemMgrCreate(buffer, kPoolBytes) : nullptr;
  FaceContext *ctx = nullptr;
  if (pool == nullptr || aff_init(pool, &ctx) != 0) {
    std::fprintf(stderr, "sp-detect: cannot create the face context\n");
    std::free(buffer);
    return 1;
  }
  int status = 0;
  double totalMs = 0;
  int timed = 0;
  for (int i = first; i < argc; i++) {
    photo::Rgba img;
    std::string err;
    if (!photo::DecodeFile(argv[i], &img, &err)) {
      std::fprintf(stderr, "sp-detect: %s: %s\n", argv[i], err.c_str());
      status = 1;
      continue;
    }
    windows.image = argv[i];
    windows.facesOfImage = 0;
    MLong count = 0, orients[AFF_MAX_FACES] = {};
    MRECT rects[AFF_MAX_FACES] = {};
    const auto t0 = std::chrono::steady_clock::now();
    // A photograph too large for the pool (a phone's 12 MP: its working copy alone takes 24 MB) is
    // searched as a host searches it, on a preview: halved until the library takes it, the faces
    // given at the photograph's size.
    const int fileW = img.width, fileH = img.height;
    const int halvings = photo::LoadHalving(&img, [&](const photo::Rgba &p) {
      ASVLOFFSCREEN in = photo::Offscreen(p);
      return aff_load_image(ctx, &in) == 0;
    });
    if (halvings < 0) {
      std::fprintf(stderr, "sp-detect: %s: the library refused the image (%d x %d), halved too\n", argv[i], fileW,
                   fileH);
      status = 1;
      continue;
    }
    if (halvings > 0)
      std::fprintf(stderr, "sp-detect: %s: %d x %d is more than the library's pool takes: searched at %d x %d, the"
                   " faces given at the photo's size\n", argv[i], fileW, fileH, img.width, img.height);
    const MLong r = custom     ? aff_detect_face_with(ctx, &tables, g_detectPool, &count, orients, rects)
                    : rotation ? aff_detect_face_at(ctx, rotation, &count, orients, rects)
                               : aff_detect_face(ctx, &count, orients, rects, 1);
    const auto t1 = std::chrono::steady_clock::now();
    if (r != 0) {
      // The library's own reason where it gives one (a photo too small to search, ...); a pool
      // too small for the tables given is the likely cause otherwise.
      if (aff_refusal()[0] != '\0')
        std::fprintf(stderr, "sp-detect: %s: the detection failed: %s\n", argv[i], aff_refusal());
      else
        std::fprintf(stderr, "sp-detect: %s: the detection failed (a pool too small for the tables?)\n", argv[i]);
      status = 1;
      continue;
    }
    totalMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    timed++;
    if (count == 0) std::printf("%s\n", argv[i]);
    const long s = 1L << halvings;  // a preview pixel covers s x s of the photograph's
    for (MLong f = 0; f < count; f++)
      std::printf("%s %ld %ld %ld %ld %ld\n", argv[i], long(rects[f].left) * s, long(rects[f].top) * s,
                  long(rects[f].right) * s + s - 1, long(rects[f].bottom) * s + s - 1, long(orients[f]));
  }
  if (timing && timed > 0) std::fprintf(stderr, "ms_per_image %.2f\n", totalMs / timed);
  if (windows.list != nullptr) {
    windows.failed |= std::fclose(windows.list) != 0;
    std::fprintf(stderr, "sp-detect: %ld verification windows of %ld kept faces in %s\n", windows.written,
                 windows.faces, windows.dir.c_str());
    if (windows.failed) {
      std::fprintf(stderr, "sp-detect: writing the windows failed\n");
      status = 1;
    }
  }
  aff_done(&ctx);
  MMemMgrDestroy(pool);
  std::free(buffer);
  return status;
}

int main(int argc, char **argv) {
  // A picture whose buffers cannot be had ends with a message, not an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    fprintf(stderr, "sp-detect: out of memory\n");
    return 1;
  }
}
