// The whole full-resolution save of a 12-megapixel photograph with two faces, as the main command
// runs it: face 0 saved from the photograph (decode, every effect of the look, encode, write),
// then face 1 from the file face 0 wrote (the kept image taken instead of decoding it again,
// every effect, encode, write). One benchmark per bundled look (looks/*.txt) and one with every
// effect (all bundled looks at once: 18 effects), every engine of the library linked. The library
// answers each run's failed steps in the label and names them on standard error once per look
// (an iris not found is one; an engine missing from the build would be one per step).
//
// Those rows repeat the save in one process: after a run's first save its blocks, tables and
// templates are warm. Beside each, FirstSave12MP_2faces/LOOK runs this program again as a fresh
// process (`--first_save=LOOK PHOTO`) that decodes the preview and finds the faces and contours
// as the main command does, then saves both faces once, each timed as the repeated rows time
// theirs: the first save of a process. Both give each face's time as a counter; the first save
// also its child's whole processor time (start-up, engines, preview and detection included).
//
// Beside it, libjpeg-turbo doing the same files' codec work:
//   peer_tj_rgb_simd    in this process, SIMD on: the photograph decoded to RGB once, encoded at
//                       quality 90 4:2:2 (the save's sampling) and written once per face;
//   peer_tj_yuv_simd    the same from and to YUV planes (4:2:0, no colour conversion: less work
//                       than the save, whose image is 4:2:2 YUYV);
//   peer_djpeg_cjpeg_simd / _nosimd   djpeg | cjpeg -quality 90 as processes (one decode and one
//                       encode to 4:2:0 for the whole photograph, process start-up included).
// The photograph is the sample portrait twice side by side, enlarged to 5114 x 2406 and saved at
// quality 95; the preview is its reduction to half that size (the main command's preview of it),
// with the faces and contours the library finds there. Each row's time is processor time, user
// and system (of this process, or of the finished children for the process peers), so that a
// busy machine does not lengthen it; the ratios compare those. Run pinned to one core, taking turns:
//   taskset -c 3 bench_save_big --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// The last lines give the ratios of the medians. With SP_SAVE_BIG_KEEP=DIR each look's last saved
// file is copied to DIR/LOOK.jpg, so that the files of two builds can be compared byte for byte.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef SP_BENCH_TURBOJPEG
#include <turbojpeg.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "aff_pipeline.h"
#include "aff_save.h"
#include "host_file.h"
#include "mcodec.h"
#include "median_ratios.h"
#include "mpbase.h"

namespace {

namespace fs = std::filesystem;

std::string g_photo, g_common_photo, g_out, g_dirs;
MHandle g_mgr = nullptr;
FaceContext *g_ctx = nullptr;
std::vector<MByte> g_pool;
MLong g_rects[8] = {}, g_orients[2] = {1, 1}, g_contours[2][190] = {};
const MLong kW = 5114, kH = 2406, kPw = kW / 2, kPh = kH / 2;

struct Look {
  std::string name, text;
};
std::vector<Look> g_looks;

std::string ReadText(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The host's side for the templates: files through stdio, images decoded by the codec framework
// (as a host decodes them with its own codecs).
void *HostOpen(void *, const MChar *path) { return std::fopen(path, "rb"); }
MLong HostLength(void *, void *f) {
  FILE *fp = static_cast<FILE *>(f);
  const long at = std::ftell(fp);
  std::fseek(fp, 0, SEEK_END);
  const long n = std::ftell(fp);
  std::fseek(fp, at, SEEK_SET);
  return static_cast<MLong>(n);
}
MLong HostSeek(void *, void *f, MLong off) { return std::fseek(static_cast<FILE *>(f), off, SEEK_SET); }
MLong HostRead(void *, void *f, MByte *dst, MLong n) {
  return static_cast<MLong>(std::fread(dst, 1, static_cast<size_t>(n), static_cast<FILE *>(f)));
}
void HostClose(void *, void *f) { std::fclose(static_cast<FILE *>(f)); }
MLong HostDecode(void *, const MChar *path, SpHostImage *img) {
  MBITMAP *b = new MBITMAP{};
  b->dwPixelArrayFormat = MCOLOR_RGBA8888;
  if (MdBitmapLoad2(g_mgr, path, 0, b) != 0) {
    delete b;
    return -1;
  }
  *img = {b->lWidth, b->lHeight, b->lPitch[0], SP_HOST_FORMAT_RGBA_8888, b->pPlane[0], b};
  return 0;
}
void HostRelease(void *, SpHostImage *img) {
  MBITMAP *b = static_cast<MBITMAP *>(img->pHandle);
  MdBitmapFree(b);
  delete b;
}

// Makes the photograph (or, given a path, takes the one a benchmark process made) and finds its
// faces and contours as the main command does.
bool Setup(const std::string &photo = "") {
  const std::string root = SP_SOURCE_DIR;
  g_mgr = createAMCM();
  const SpHostFileBackend host = {HostOpen, HostLength, HostSeek, HostRead, HostClose, HostDecode, HostRelease, nullptr};
  sp_host_set_file_backend(&host);
  const fs::path dir = fs::temp_directory_path() / "sp_save_big_bench";
  fs::create_directories(dir);
  // Each process makes and saves into files of its own: two benchmarks at once would otherwise
  // write one photograph together and take each other's output as the next face's source. The
  // photograph is left at its common name as the run ends (bench/host/main_command_bench.sh).
  const std::string pid = std::to_string(getpid());
  g_photo = photo.empty() ? (dir / ("photo12mp." + pid + ".jpg")).string() : photo;
  g_common_photo = (dir / "photo12mp.jpg").string();
  g_out = (dir / ("saved." + pid + ".jpg")).string();
  if (photo.empty()) {
    MBITMAP single{}, composed{}, big{};
    single.dwPixelArrayFormat = composed.dwPixelArrayFormat = big.dwPixelArrayFormat = MCOLOR_BGR888;
    if (MdBitmapLoad2(g_mgr, (root + "/samples/grace_hopper.jpg").c_str(), 0, &single)) return false;
    composed.lWidth = 1088, composed.lHeight = 512;
    if (MdBitmapAlloc(&composed)) return false;
    std::memset(composed.pPlane[0], 128, static_cast<size_t>(composed.lPitch[0]) * 512);
    for (MLong y = 0; y < 512; ++y)
      for (int f = 0; f < 2; ++f)
        std::memcpy(composed.pPlane[0] + y * composed.lPitch[0] + 3 * f * (512 + 64),
                    single.pPlane[0] + y * single.lPitch[0], 3 * 512);
    big.lWidth = kW, big.lHeight = kH;
    if (MdBitmapAlloc(&big) || MdBitmapResample(g_mgr, &composed, &big)) return false;
    if (MdBitmapSaveEx2(g_mgr, g_photo.c_str(), MD_FILE_JPEG, &big, 95, big.dwPixelArrayFormat)) return false;
    MdBitmapFree(&single), MdBitmapFree(&composed), MdBitmapFree(&big);
  }
  MBITMAP preview{};
  preview.dwPixelArrayFormat = MCOLOR_RGBA8888, preview.lWidth = kPw, preview.lHeight = kPh;
  if (MdBitmapLoad2(g_mgr, g_photo.c_str(), 0, &preview)) return false;

  // Every bundled look, and all of them at once (every section of every look: 18 effects).
  std::vector<fs::path> files;
  for (const auto &e : fs::directory_iterator(root + "/looks"))
    if (e.path().extension() == ".txt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string every;
  for (const fs::path &p : files) {
    g_looks.push_back({p.stem().string(), ReadText(p)});
    every += g_looks.back().text + "\r\n";
  }
  g_looks.push_back({"every_effect", every});
  g_dirs = "TemplateRootDir=" + root + "/templates\nBlushDir=Blush\nLipstickDir=Lipstick\nIrisDir=Iris\n"
           "ContactLensDir=ContactLens\nEyeLashUpperDir=EyeLash\nEyeLashLowerDir=EyeLash\nEyeLineUpperDir=EyeLine\n"
           "EyeLineLowerDir=EyeLine\nEyeShadowDir=EyeShadow\nEyeBrowDir=EyeBrow\n";
  g_pool.resize(AFF_POOL_SIZE);
  MHandle pool = MMemMgrCreate(g_pool.data(), AFF_POOL_SIZE);
  if (!pool || aff_init(pool, &g_ctx)) return false;
  // The faces and their contours as the main command finds them: detection, then the outline
  // search from the default outline of each box.
  ASVLOFFSCREEN img{};
  img.u32PixelArrayFormat = ASVL_PAF_RGBA8888, img.i32Width = kPw, img.i32Height = kPh;
  img.ppu8Plane[0] = preview.pPlane[0], img.pi32Pitch[0] = preview.lPitch[0];
  MLong n = 0, orients[8] = {};
  MRECT rects[8] = {};
  if (aff_load_image(g_ctx, &img) || aff_detect_face(g_ctx, &n, orients, rects, 1) || n != 2) {
    std::fprintf(stderr, "detection found %ld faces where the photograph has 2\n", static_cast<long>(n));
    return false;
  }
  std::sort(rects, rects + 2, [](const MRECT &a, const MRECT &b) { return a.left < b.left; });
  for (int face = 0; face < 2; ++face) {
    const MRECT &r = rects[face];
    const MLong box[4] = {r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1};
    MLong init[190], count = 0;
    puzzle(box, init);
    if (aff_get_outline(g_ctx, face, reinterpret_cast<const FaceOutline *>(init), 1, &count, g_contours[face]) ||
        count != 95)
      return false;
    g_rects[4 * face] = r.left, g_rects[4 * face + 1] = r.top, g_rects[4 * face + 2] = r.right;
    g_rects[4 * face + 3] = r.bottom, g_orients[face] = orients[face];
  }
  MdBitmapFree(&preview);
  return true;
}

// Processor seconds (user and system) of this process, or of its finished children.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Every failed step of a save, once per look.
void TellFailures(const std::string &look, MLong face) {
  const AffStepFailure *list = nullptr;
  const MLong n = aff_step_failures(&list);
  for (MLong i = 0; i < n && i < AFF_MAX_STEP_FAILURES; ++i) {
    char why[256];
    aff_step_failure_text(&list[i], why, sizeof why);
    std::fprintf(stderr, "%s, face %ld: %s\n", look.c_str(), static_cast<long>(face), why);
  }
}

// Saves face 0 from the photograph, then face 1 from the file face 0 wrote, as the main command
// does; the processor seconds of each face in secs. Answers the first failing save's result (its
// face in *face), or 0; the failed steps are added to *failed and named when tell is set.
MLong SaveBothFaces(const Look &look, double secs[2], MLong *failed, bool tell, MLong *face) {
  MLong faceNum = 2;
  for (*face = 0; *face < 2; ++*face) {
    const double t0 = CpuSeconds(RUSAGE_SELF);
    AffSaveBigRequest q{};
    q.srcPath = *face == 0 ? g_photo.c_str() : g_out.c_str(), q.dstPath = g_out.c_str();
    q.width = kW, q.height = kH, q.previewWidth = kPw, q.previewHeight = kPh;
    q.rotatedPreviewWidth = kPh, q.rotatedPreviewHeight = kPw;
    q.faceNum = &faceNum, q.rects = g_rects, q.rectInts = 8, q.orients = g_orients, q.orientInts = 2;
    q.outline = g_contours[*face], q.outlineInts = 190, q.paramText = look.text.c_str(), q.dirConfig = g_dirs.c_str();
    q.faceIdx = *face, q.srcType = 1;
    aff_clear_step_failures();
    if (const MLong r = aff_save_big_file(g_ctx, g_mgr, &q)) return r;
    secs[*face] = CpuSeconds(RUSAGE_SELF) - t0;
    *failed += aff_step_failures(nullptr);
    if (tell) TellFailures(look.name, *face);
  }
  return 0;
}

void BM_WholeSave(benchmark::State &state, const Look *look) {
  MLong failed = 0;
  double face0 = 0, face1 = 0;
  static std::set<std::string> told;  // Google Benchmark calls this more than once per look
  for (auto _ : state) {
    double secs[2] = {};
    MLong face = 0;
    if (const MLong r = SaveBothFaces(*look, secs, &failed, !told.count(look->name), &face)) {
      std::fprintf(stderr, "the save of face %ld failed: %ld\n", static_cast<long>(face), static_cast<long>(r));
      state.SkipWithError("the save failed");
      return;
    }
    told.insert(look->name);
    state.SetIterationTime(secs[0] + secs[1]);
    face0 += secs[0], face1 += secs[1];
  }
  state.counters["face0_ms"] = benchmark::Counter(1e3 * face0, benchmark::Counter::kAvgIterations);
  state.counters["face1_ms"] = benchmark::Counter(1e3 * face1, benchmark::Counter::kAvgIterations);
  if (const char *keep = std::getenv("SP_SAVE_BIG_KEEP")) {
    std::error_code e;
    fs::create_directories(keep, e);
    fs::copy_file(g_out, fs::path(keep) / (look->name + ".jpg"), fs::copy_options::overwrite_existing, e);
    if (e) std::fprintf(stderr, "cannot keep %s in %s: %s\n", look->name.c_str(), keep, e.message().c_str());
  }
  aff_save_big_release();
  state.SetLabel("failed steps a run: " + std::to_string(failed / std::max<int64_t>(1, state.iterations())));
}

// The first save of a process: each iteration a fresh child (FirstSaveChild below, through the
// shell, whose time is in process_ms), timed by the child's own two saves.
void BM_FirstSave(benchmark::State &state, const Look *look) {
  const std::string cmd = fs::read_symlink("/proc/self/exe").string() + " --first_save='" + look->name + "' '" + g_photo + "'";
  double face0 = 0, face1 = 0, process = 0;
  for (auto _ : state) {
    const double t0 = CpuSeconds(RUSAGE_CHILDREN);
    FILE *child = popen(cmd.c_str(), "r");
    double secs[2] = {-1, -1};
    const bool read = child && std::fscanf(child, "%lf %lf", &secs[0], &secs[1]) == 2;
    const int status = child ? pclose(child) : -1;
    if (!read || status != 0 || secs[0] <= 0 || secs[1] <= 0) {
      state.SkipWithError("the first save in a fresh process failed");
      break;
    }
    state.SetIterationTime(secs[0] + secs[1]);
    face0 += secs[0], face1 += secs[1], process += CpuSeconds(RUSAGE_CHILDREN) - t0;
  }
  const auto perRun = benchmark::Counter::kAvgIterations;
  state.counters["face0_ms"] = benchmark::Counter(1e3 * face0, perRun);
  state.counters["face1_ms"] = benchmark::Counter(1e3 * face1, perRun);
  state.counters["process_ms"] = benchmark::Counter(1e3 * process, perRun);
}

// The child of BM_FirstSave: prints the processor seconds of face 0's and face 1's saves.
int FirstSaveChild(const std::string &lookName, const std::string &photo) {
  if (!Setup(photo)) {
    std::fprintf(stderr, "cannot find the faces of %s\n", photo.c_str());
    return 1;
  }
  const auto look = std::find_if(g_looks.begin(), g_looks.end(), [&](const Look &l) { return l.name == lookName; });
  double secs[2] = {};
  MLong failed = 0, face = 0, r = look == g_looks.end() ? -1 : SaveBothFaces(*look, secs, &failed, false, &face);
  if (r) std::fprintf(stderr, "the first save of %s, face %ld, failed: %ld\n", lookName.c_str(), static_cast<long>(face),
                      static_cast<long>(r));
  else std::printf("%.6f %.6f\n", secs[0], secs[1]);
  aff_save_big_release();
  aff_done(&g_ctx);
  destroyAMCM(g_mgr);
  std::error_code e;
  fs::remove(g_out, e);
  return r ? 1 : 0;
}

#ifdef SP_BENCH_TURBOJPEG
// libjpeg-turbo in this process: one decode, then one encode and one file written per face.
void BM_PeerTurbo(benchmark::State &state, bool yuv) {
  const std::string data = ReadText(g_photo);
  tjhandle dec = tjInitDecompress(), enc = tjInitCompress();
  std::vector<unsigned char> pixels(static_cast<size_t>(kW) * kH * 3);
  const int cw = (kW + 1) / 2, ch = (kH + 1) / 2;
  std::vector<unsigned char> y(static_cast<size_t>(kW) * kH), cb(static_cast<size_t>(cw) * ch), cr(cb.size());
  unsigned char *planes[3] = {y.data(), cb.data(), cr.data()};
  int strides[3] = {kW, cw, cw};
  for (auto _ : state) {
    const double t0 = CpuSeconds(RUSAGE_SELF);
    const auto *src = reinterpret_cast<const unsigned char *>(data.data());
    const int r = yuv ? tjDecompressToYUVPlanes(dec, src, data.size(), planes, kW, strides, kH, 0)
                      : tjDecompress2(dec, src, data.size(), pixels.data(), kW, 3 * kW, kH, TJPF_RGB, 0);
    // A warning is not a failure: libjpeg calls the bytes the library's files hold before their
    // end marker extraneous.
    if (r && tjGetErrorCode(dec) != TJERR_WARNING) {
      state.SkipWithError("the peer's decode failed");
      break;
    }
    for (int face = 0; face < 2; ++face) {
      unsigned char *jpeg = nullptr;
      unsigned long size = 0;
      const unsigned char *in[3] = {y.data(), cb.data(), cr.data()};
      const int e = yuv ? tjCompressFromYUVPlanes(enc, in, kW, strides, kH, TJSAMP_420, &jpeg, &size, 90, 0)
                        : tjCompress2(enc, pixels.data(), kW, 3 * kW, kH, TJPF_RGB, &jpeg, &size, TJSAMP_422, 90, 0);
      FILE *f = e ? nullptr : std::fopen((g_out + ".peer").c_str(), "wb");
      const bool ok = f && std::fwrite(jpeg, 1, size, f) == size;
      if (f) std::fclose(f);
      tjFree(jpeg);
      if (!ok) {
        state.SkipWithError("the peer's encode failed");
        return;
      }
    }
    state.SetIterationTime(CpuSeconds(RUSAGE_SELF) - t0);
  }
  tjDestroy(dec);
  tjDestroy(enc);
}
#endif

void BM_PeerProcesses(benchmark::State &state, bool simd) {
  const std::string env = simd ? "" : "JSIMD_FORCENONE=1 ";
  const std::string cmd = env + "djpeg '" + g_photo + "' | " + env + "cjpeg -quality 90 > '" + g_out + ".peer'";
  for (auto _ : state) {
    const double t0 = CpuSeconds(RUSAGE_CHILDREN);
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("djpeg | cjpeg failed");
      break;
    }
    state.SetIterationTime(CpuSeconds(RUSAGE_CHILDREN) - t0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strncmp(argv[1], "--first_save=", 13) == 0) return FirstSaveChild(argv[1] + 13, argv[2]);
  if (!Setup()) {
    std::fprintf(stderr, "cannot make the test photograph or its preview\n");
    return 1;
  }
  spbench::MedianRatios report(true, "processor (user + system)");
  for (const Look &l : g_looks) {
    const std::string name = "WholeSave12MP_2faces/" + l.name;
    const std::string first = "FirstSave12MP_2faces/" + l.name;
    benchmark::RegisterBenchmark(name.c_str(), BM_WholeSave, &l)->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::RegisterBenchmark(first.c_str(), BM_FirstSave, &l)->Unit(benchmark::kMillisecond)->UseManualTime();
    report.Add("first save (" + l.name + ") / repeated save", first, name);
#ifdef SP_BENCH_TURBOJPEG
    report.Add("first save (" + l.name + ") / tj RGB, SIMD", first, "DecodeEncode12MP/peer_tj_rgb_simd");
#endif
#ifdef SP_BENCH_TURBOJPEG
    report.Add("save (" + l.name + ") / tj RGB, SIMD", name, "DecodeEncode12MP/peer_tj_rgb_simd");
    report.Add("save (" + l.name + ") / tj YUV, SIMD", name, "DecodeEncode12MP/peer_tj_yuv_simd");
#endif
    report.Add("save (" + l.name + ") / djpeg | cjpeg, SIMD", name, "DecodeEncode12MP/peer_djpeg_cjpeg_simd");
  }
#ifdef SP_BENCH_TURBOJPEG
  benchmark::RegisterBenchmark("DecodeEncode12MP/peer_tj_rgb_simd", BM_PeerTurbo, false)
      ->Unit(benchmark::kMillisecond)->UseManualTime();
  benchmark::RegisterBenchmark("DecodeEncode12MP/peer_tj_yuv_simd", BM_PeerTurbo, true)
      ->Unit(benchmark::kMillisecond)->UseManualTime();
#endif
  benchmark::RegisterBenchmark("DecodeEncode12MP/peer_djpeg_cjpeg_nosimd", BM_PeerProcesses, false)
      ->Unit(benchmark::kMillisecond)->UseManualTime();
  benchmark::RegisterBenchmark("DecodeEncode12MP/peer_djpeg_cjpeg_simd", BM_PeerProcesses, true)
      ->Unit(benchmark::kMillisecond)->UseManualTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&report);
  benchmark::Shutdown();
  aff_save_big_release();
  aff_done(&g_ctx);
  destroyAMCM(g_mgr);
  std::error_code e;
  fs::remove(g_out, e);
  fs::remove(g_out + ".peer", e);
  fs::rename(g_photo, g_common_photo, e);
  return 0;
}
