// The main command's second search for small faces, as the detector's calls do it on one photo:
// the rounds of windows (half, then a quarter, of the photo's sides, each searched whole at the
// host's scale 12, upright), alone and both together as the host lays them, in square windows of
// each round's long side, and with a quarter round keeping faces to a fifth of its long side (less
// overlap, fewer windows). Each way's thread CPU time (median of the repetitions, the ways taking
// turns) and the faces it finds (boxes of at most the round's largest face, as the host keeps them,
// before it confirms them in a frame).
//
// With --pool, the least pool an engine at scales 12 to 48 and its search of the whole photo need
// instead (the room a finer density would take against the detection pool). --ways LIST runs only
// the ways of the comma-separated indices (from 0, in the order printed); --pool-scales LIST
// bisects the pool at those scales alone (the emulated 32-bit build takes long), --upright for the
// upright search alone (the host's windows' rotation) instead of every rotation; --boxes prints each
// way's faces (the distinct boxes) after its line; --host-rules takes a window's faces as the host
// does (none within 2 pixels of a window's inner edge, each confirmed in a frame three times its
// size).
//
//   bench_detect_windows [--reps N] [--pool] [--pool-scales LIST] [--upright] [--ways LIST] [--boxes] [--host-rules]
//                      PHOTO...
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aff_context.h"
#include "fd_engine.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "sp_pixconv.h"

namespace {

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The host's window grid (Windows.windowSide and windowStarts).
int WindowSide(int length, int across, int round) {
  const int halved = (length + (1 << round) - 1) >> round;
  const int longSide = std::max(halved, (across + (1 << round) - 1) >> round);
  return std::min(length, std::max(halved, (longSide + 1) / 2));
}
std::vector<int> WindowStarts(int length, int span, int overlap) {
  if (span >= length) return {0};
  const int stride = std::max(1, span - overlap);
  const int n = 1 + (length - span + stride - 1) / stride;
  std::vector<int> at(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) at[size_t(i)] = int(int64_t(length - span) * i / (n - 1));
  return at;
}

struct Box {
  MLong l, t, r, b;
};

struct Photo {
  int w, h;
  std::vector<MByte> yuyv;
  ASVLOFFSCREEN Part(int x0, int y0, int pw, int ph) {
    ASVLOFFSCREEN img{};
    img.u32PixelArrayFormat = ASVL_PAF_YUYV;
    img.i32Width = pw;
    img.i32Height = ph;
    img.ppu8Plane[0] = yuyv.data() + size_t(y0) * size_t(w) * 2 + size_t(x0 & ~1) * 2;
    img.pi32Pitch[0] = w * 2;
    return img;
  }
};

struct Engines {
  std::vector<MByte> buf;
  MHandle pool = nullptr;
  FaceEngineHandle e = nullptr;
  Engines(MLong scale, MLong maxFaces) : buf(size_t(AFF_DETECT_POOL_SIZE)) {
    pool = MMemMgrCreate(buf.data(), AFF_DETECT_POOL_SIZE);
    if (ZFD_InitialFaceEngine(pool, &e, 3, scale, maxFaces) == MOK) ZFD_SetFaceOutPriority(e, 2);
  }
  ~Engines() {
    ZFD_UninitialFaceEngine(pool, e);
    MMemMgrDestroy(pool);
  }
};

// --host-rules: a face of a window is taken as the host takes it (Windows.searchWindows): not
// within EDGE pixels of a window's edge inside the photo (the window beside has it whole), and
// found again by the whole-image call in a square frame three times its size about it (confirmed).
bool hostRules = false;
constexpr MLong kEdge = 2;

bool SameFace(const Box &a, const Box &b) {
  const int64_t iw = std::min(a.r, b.r) - std::max(a.l, b.l) + 1, ih = std::min(a.b, b.b) - std::max(a.t, b.t) + 1;
  const int64_t aa = int64_t(a.r - a.l + 1) * (a.b - a.t + 1), ab = int64_t(b.r - b.l + 1) * (b.b - b.t + 1);
  return iw > 0 && ih > 0 && 2 * iw * ih > std::min(aa, ab);
}

bool Confirmed(Photo &p, const Box &f, FaceEngineHandle e, MHandle pool) {
  const int size = int(std::max(f.r - f.l + 1, f.b - f.t + 1));
  const int fw = std::min(p.w, 3 * size), fh = std::min(p.h, 3 * size);
  const int x0 = std::max(0, std::min(p.w - fw, int(f.l + f.r + 1 - fw) / 2)) & ~1;
  const int y0 = std::max(0, std::min(p.h - fh, int(f.t + f.b + 1 - fh) / 2));
  MRECT rects[32];
  MLong orients[32];
  FaceDetectResult r{rects, 0, orients};
  ASVLOFFSCREEN img = p.Part(x0, y0, fw, fh);
  ZFD_StillImageFaceDetection(pool, e, &img, &r, nullptr, nullptr);
  for (MLong i = 0; i < r.lFaceNum; i++)
    if (SameFace({rects[i].left + x0, rects[i].top + y0, rects[i].right + x0, rects[i].bottom + y0}, f)) return true;
  return false;
}

// A round of windows through the whole-image call (the host's way): the faces of at most MAXFACE.
// The quarter round keeps faces of at most its windows' long side over SHARE (the host's: 4);
// SQUARE lays square windows of the round's long side (cut to the photo) in place of the host's.
std::vector<Box> Windows(Photo &p, int round, bool square = false, int share = 4) {
  int ww = WindowSide(p.w, p.h, round), wh = WindowSide(p.h, p.w, round);
  const int longSide = std::max(ww, wh);
  const int maxFace = round > 1 ? longSide / share : longSide / 4;
  if (square) ww = std::min(p.w, longSide), wh = std::min(p.h, longSide);
  Engines eng(12, AFF_MAX_FACES);
  std::vector<Box> found;
  MRECT rects[32];
  MLong orients[32];
  for (int y0 : WindowStarts(p.h, wh, maxFace + 3))
    for (int x0 : WindowStarts(p.w, ww, maxFace + 3)) {
      FaceDetectResult r{rects, 0, orients};
      ASVLOFFSCREEN img = p.Part(x0, y0, ww, wh);
      ZFD_StillImageFaceDetection(eng.pool, eng.e, &img, &r, nullptr, nullptr);
      for (MLong i = 0; i < r.lFaceNum; i++) {
        const MRECT &q = rects[i];
        if (q.right - q.left + 1 > maxFace || q.bottom - q.top + 1 > maxFace) continue;
        const Box b{q.left + (x0 & ~1), q.top + y0, q.right + (x0 & ~1), q.bottom + y0};
        if (hostRules) {
          const bool cut = (x0 > 0 && b.l - x0 < kEdge) || (y0 > 0 && b.t - y0 < kEdge) ||
                           (x0 + ww < p.w && b.r - x0 >= ww - kEdge) || (y0 + wh < p.h && b.b - y0 >= wh - kEdge);
          bool again = false;
          for (const Box &k : found) again = again || SameFace(b, k);
          if (cut || again || !Confirmed(p, b, eng.e, eng.pool)) continue;
        }
        found.push_back(b);
      }
    }
  return found;
}

// The half and the quarter round together (their faces counted once): in the host's windows, or
// in square windows of each round's long side (SQUARE), the quarter round keeping faces of at most
// its long side over SHARE.
std::vector<Box> Both(Photo &p, bool square, int share = 5) {
  std::vector<Box> found = Windows(p, 1, square);
  const std::vector<Box> quarter = Windows(p, 2, square, share);
  found.insert(found.end(), quarter.begin(), quarter.end());
  return found;
}

// Whether an engine at SCALE is made in a pool of BYTES and searches the whole photo in it at
// every rotation (neither runs out of room).
bool poolUpright = false;  // --upright: the upright search alone, as the host's windows search

bool FitsPool(Photo &p, MLong scale, MLong bytes) {
  std::vector<MByte> buf(static_cast<size_t>(bytes));
  MHandle pool = MMemMgrCreate(buf.data(), bytes);
  if (pool == nullptr) return false;
  FaceEngineHandle e = nullptr;
  bool ok = ZFD_InitialFaceEngine(pool, &e, poolUpright ? 3 : 8, scale, AFF_MAX_FACES) == MOK && e != nullptr;
  if (ok) {
    ZFD_SetFaceOutPriority(e, 2);
    MRECT rects[AFF_MAX_FACES];
    MLong orients[AFF_MAX_FACES];
    FaceDetectResult r{rects, 0, orients};
    ASVLOFFSCREEN img = p.Part(0, 0, p.w, p.h);
    ok = ZFD_StillImageFaceDetection(pool, e, &img, &r, nullptr, nullptr) == MOK;
  }
  if (e != nullptr) ZFD_UninitialFaceEngine(pool, e);
  MMemMgrDestroy(pool);
  return ok;
}

// The least pool (to 4 KiB) in which FitsPool holds, or 0 when 64 MiB is not enough.
MLong PoolNeed(Photo &p, MLong scale) {
  MLong lo = 4096, hi = MLong(64) << 20;
  if (!FitsPool(p, scale, hi)) return 0;
  while (hi - lo > 4096) {
    const MLong mid = lo + (hi - lo) / 2;
    (FitsPool(p, scale, mid) ? hi : lo) = mid;
  }
  return hi;
}

// Boxes overlapping by more than half of the smaller one count once (the host's rule).
std::vector<Box> DistinctBoxes(const std::vector<Box> &boxes) {
  std::vector<Box> kept;
  for (const Box &a : boxes) {
    bool again = false;
    for (const Box &b : kept) {
      const int64_t iw = std::min(a.r, b.r) - std::max(a.l, b.l) + 1, ih = std::min(a.b, b.b) - std::max(a.t, b.t) + 1;
      const int64_t aa = int64_t(a.r - a.l + 1) * (a.b - a.t + 1), ab = int64_t(b.r - b.l + 1) * (b.b - b.t + 1);
      again = again || (iw > 0 && ih > 0 && 2 * iw * ih > std::min(aa, ab));
    }
    if (!again) kept.push_back(a);
  }
  return kept;
}

}  // namespace

int main(int argc, char **argv) {
  int reps = 3, first = 1;
  bool pools = false, boxes = false;
  std::vector<bool> chosen;
  std::vector<MLong> poolScales = {12, 16, 20, 24, 32, 40, 48};
  for (;;) {
    if (first + 1 < argc && std::strcmp(argv[first], "--ways") == 0) {
      for (const char *c = argv[first + 1]; *c != 0;) {
        char *end = nullptr;
        const long k = std::strtol(c, &end, 10);
        if (end == c || k < 0 || k > 64) break;
        if (chosen.size() <= size_t(k)) chosen.resize(size_t(k) + 1, false);
        chosen[size_t(k)] = true;
        c = *end == ',' ? end + 1 : end;
      }
      first += 2;
      continue;
    }
    if (first + 1 < argc && std::strcmp(argv[first], "--pool-scales") == 0) {
      poolScales.clear();
      for (const char *c = argv[first + 1]; *c != 0;) {
        char *end = nullptr;
        const long k = std::strtol(c, &end, 10);
        if (end == c || k < FD_MIN_SCALE || k > FD_MAX_SCALE) break;
        poolScales.push_back(MLong(k));
        c = *end == ',' ? end + 1 : end;
      }
      pools = true;
      first += 2;
      continue;
    }
    if (first < argc && std::strcmp(argv[first], "--upright") == 0) {
      poolUpright = true;
      first++;
      continue;
    }
    if (first < argc && std::strcmp(argv[first], "--host-rules") == 0) {
      hostRules = true;
      first++;
      continue;
    }
    if (first < argc && std::strcmp(argv[first], "--boxes") == 0) {
      boxes = true;
      first++;
      continue;
    }
    if (first + 1 < argc && std::strcmp(argv[first], "--reps") == 0) {
      reps = std::max(1, std::atoi(argv[first + 1]));
      first += 2;
    } else if (first < argc && std::strcmp(argv[first], "--pool") == 0) {
      pools = true;
      first++;
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [--reps N] [--pool] PHOTO...\n", argv[0]);
    return 2;
  }
  struct Way {
    const char *name;
    std::vector<Box> (*run)(Photo &);
  };
  const Way ways[] = {
      {"half windows, whole-image call", [](Photo &p) { return Windows(p, 1); }},
      {"quarter windows, whole-image call", [](Photo &p) { return Windows(p, 2); }},
      {"both rounds as the host searched them", [](Photo &p) { return Both(p, false, 4); }},
      {"both rounds, quarter faces to a fifth", [](Photo &p) { return Both(p, false, 5); }},
      {"both rounds in square windows, quarter faces to a quarter", [](Photo &p) { return Both(p, true, 4); }},
      {"both rounds in square windows", [](Photo &p) { return Both(p, true); }},
  };
  auto runs = [&](size_t k) { return chosen.empty() || (k < chosen.size() && chosen[k]); };
  for (int a = first; a < argc; a++) {
    photo::Rgba src;
    std::string err;
    if (!photo::DecodeFile(argv[a], &src, &err)) {
      std::fprintf(stderr, "%s: %s\n", argv[a], err.c_str());
      continue;
    }
    Photo p{src.width & ~1, src.height, {}};
    p.yuyv.resize(size_t(p.w) * size_t(p.h) * 2);
    RGBA8888_to_YUYV(src.px.data(), p.yuyv.data(), p.w, p.h, src.width * 4);
    if (pools) {
      // The room the whole-photo search needs at the engine's scales, against the detection pool.
      for (MLong scale : poolScales)
        std::printf("%s\tpool an engine at scale %ld and its search of the photo %s need\t%.2f MiB (the detection pool "
                    "%.0f MiB)\n", argv[a], long(scale), poolUpright ? "upright" : "at every rotation",
                    double(PoolNeed(p, scale)) / double(1 << 20),
                    double(AFF_DETECT_POOL_SIZE) / double(1 << 20));
      std::fflush(stdout);
      continue;
    }
    std::vector<std::vector<double>> times(std::size(ways));
    std::vector<std::vector<Box>> faces(std::size(ways));
    for (int r = 0; r < reps; r++)
      for (size_t k = 0; k < std::size(ways); k++) {
        if (!runs(k)) continue;
        const double t0 = ThreadSeconds();
        faces[k] = DistinctBoxes(ways[k].run(p));
        times[k].push_back(ThreadSeconds() - t0);
      }
    for (size_t k = 0; k < std::size(ways); k++) {
      if (!runs(k)) continue;
      std::sort(times[k].begin(), times[k].end());
      std::printf("%s\t%zu %s\t%.1f ms (%.1f to %.1f)\t%zu face(s)\n", argv[a], k, ways[k].name,
                  1e3 * times[k][times[k].size() / 2], 1e3 * times[k].front(), 1e3 * times[k].back(), faces[k].size());
      if (boxes)
        for (const Box &b : faces[k]) std::printf("  box %ld %ld %ld %ld\n", long(b.l), long(b.t), long(b.r), long(b.b));
    }
  }
  return 0;
}
