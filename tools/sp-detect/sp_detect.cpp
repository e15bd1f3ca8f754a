// sp-detect IMAGE...: finds the faces of JPEG and PNG photos as the host's LoadImage does with
// its detect flag (RGBA8888 into the context's YUYV image, then the detection call) and prints
// one line per face: IMAGE LEFT TOP RIGHT BOTTOM ORIENTATION. An image without faces gets a
// line with its name alone. --time adds the mean milliseconds per image on stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aff_context.h"
#include "mpbase.h"
#include "photo_decode.h"

namespace {

constexpr MLong kPoolBytes = 32 << 20;  // the host's start-up pool

int usage() {
  std::fprintf(stderr, "usage: sp-detect [--time] IMAGE...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  bool timing = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--time") == 0) {
    timing = true;
    first = 2;
  }
  if (first >= argc) return usage();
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
    ASVLOFFSCREEN in;
    std::memset(&in, 0, sizeof(in));
    in.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
    in.i32Width = img.width;
    in.i32Height = img.height;
    in.ppu8Plane[0] = img.px.data();
    in.pi32Pitch[0] = img.width * 4;
    MLong count = 0, orients[AFF_MAX_FACES] = {};
    MRECT rects[AFF_MAX_FACES] = {};
    const auto t0 = std::chrono::steady_clock::now();
    MLong r = aff_load_image(ctx, &in);
    if (r == 0) r = aff_detect_face(ctx, &count, orients, rects, 1);
    const auto t1 = std::chrono::steady_clock::now();
    if (r != 0) {
      std::fprintf(stderr, "sp-detect: %s: the library refused the image (code %ld)\n", argv[i], long(r));
      status = 1;
      continue;
    }
    totalMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    timed++;
    if (count == 0) std::printf("%s\n", argv[i]);
    for (MLong f = 0; f < count; f++)
      std::printf("%s %ld %ld %ld %ld %ld\n", argv[i], long(rects[f].left), long(rects[f].top), long(rects[f].right),
                  long(rects[f].bottom), long(orients[f]));
  }
  if (timing && timed > 0) std::fprintf(stderr, "ms_per_image %.2f\n", totalMs / timed);
  aff_done(&ctx);
  MMemMgrDestroy(pool);
  std::free(buffer);
  return status;
}
