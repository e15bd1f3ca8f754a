// The whole full-resolution save of a 12-megapixel photograph with a face (decode, every effect
// of a look, encode; what SaveBigImage runs), side by side with libjpeg-turbo's decode + encode of
// the same file alone (djpeg | cjpeg -quality 90) with SIMD off and on. The photograph is the
// sample portrait twice side by side, enlarged to 5114 x 2406 and saved at quality 95; the preview
// is its reduction to 1088 x 512 with the faces of the sample's label file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "aff_pipeline.h"
#include "aff_save.h"
#include "mcodec.h"
#include "mpbase.h"
#include "host_file.h"

namespace {

namespace fs = std::filesystem;

std::string g_photo, g_out, g_look, g_dirs;
MHandle g_mgr = nullptr;
FaceContext *g_ctx = nullptr;
std::vector<MByte> g_pool;
MLong g_rects[8] = {}, g_orients[2] = {1, 1}, g_contours[2][190] = {};
const MLong kPw = 1088, kPh = 512;

// The first n numbers after `key` in a label file.
std::vector<double> Numbers(const std::string &text, const std::string &key, size_t n) {
  std::vector<double> v;
  const std::regex num("-?[0-9]+(\\.[0-9]+)?");
  const size_t at = text.find(key);
  if (at == std::string::npos) return v;
  for (std::sregex_iterator it(text.begin() + static_cast<long>(at), text.end(), num), end; it != end && v.size() < n; ++it)
    v.push_back(std::stod(it->str()));
  return v;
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

bool Setup() {
  const std::string root = SP_SOURCE_DIR;
  g_mgr = createAMCM();
  const SpHostFileBackend host = {HostOpen, HostLength, HostSeek, HostRead, HostClose, HostDecode, HostRelease, nullptr};
  sp_host_set_file_backend(&host);
  const fs::path dir = fs::temp_directory_path() / "sp_save_big_bench";
  fs::create_directories(dir);
  g_photo = (dir / "photo12mp.jpg").string();
  g_out = (dir / "saved.jpg").string();
  MBITMAP single{}, composed{}, big{}, preview{};
  single.dwPixelArrayFormat = composed.dwPixelArrayFormat = big.dwPixelArrayFormat = MCOLOR_BGR888;
  if (MdBitmapLoad2(g_mgr, (root + "/samples/grace_hopper.jpg").c_str(), 0, &single)) return false;
  composed.lWidth = kPw, composed.lHeight = kPh;
  if (MdBitmapAlloc(&composed)) return false;
  std::memset(composed.pPlane[0], 128, static_cast<size_t>(composed.lPitch[0]) * kPh);
  for (MLong y = 0; y < 512; ++y)
    for (int f = 0; f < 2; ++f)
      std::memcpy(composed.pPlane[0] + y * composed.lPitch[0] + 3 * f * (512 + 64), single.pPlane[0] + y * single.lPitch[0],
                  3 * 512);
  big.lWidth = 5114, big.lHeight = 2406;
  if (MdBitmapAlloc(&big) || MdBitmapResample(g_mgr, &composed, &big)) return false;
  if (MdBitmapSaveEx2(g_mgr, g_photo.c_str(), MD_FILE_JPEG, &big, 95, big.dwPixelArrayFormat)) return false;
  preview.dwPixelArrayFormat = MCOLOR_RGBA8888, preview.lWidth = kPw, preview.lHeight = kPh;
  if (MdBitmapLoad2(g_mgr, g_photo.c_str(), 0, &preview)) return false;
  MdBitmapFree(&single), MdBitmapFree(&composed), MdBitmapFree(&big);

  std::ifstream f(root + "/samples/grace_hopper.json");
  const std::string json((std::istreambuf_iterator<char>(f)), {});
  const std::vector<double> box = Numbers(json, "\"box\"", 4), contour = Numbers(json, "\"contour95\"", 190);
  if (box.size() != 4 || contour.size() != 190) return false;
  for (int face = 0; face < 2; ++face)
    for (int k = 0; k < 4; ++k) g_rects[4 * face + k] = static_cast<MLong>(box[k]) + (k % 2 ? 0 : face * (512 + 64));
  for (int face = 0; face < 2; ++face)
    for (int i = 0; i < 190; ++i) g_contours[face][i] = static_cast<MLong>(contour[i]) + (i % 2 ? 0 : face * (512 + 64));

  // The look: the bundled "everyday" with a slimmer face, or the file SP_BENCH_LOOK names.
  const char *lookPath = std::getenv("SP_BENCH_LOOK");
  std::ifstream l(lookPath ? std::string(lookPath) : root + "/looks/everyday.txt");
  g_look = std::string((std::istreambuf_iterator<char>(l)), {}) + "\r\n[SlenderFace]\r\nEnable=1\r\nnIntensity=50\r\n";
  g_dirs = "TemplateRootDir=" + root + "/templates\nBlushDir=Blush\nEyeShadowDir=EyeShadow\nEyeLineUpperDir=EyeLine\n"
           "EyeLineLowerDir=EyeLine\nEyeLashUpperDir=EyeLash\nEyeLashLowerDir=EyeLash\nLipstickDir=Lipstick\n";
  g_pool.resize(AFF_POOL_SIZE);
  MHandle pool = MMemMgrCreate(g_pool.data(), AFF_POOL_SIZE);
  if (!pool || aff_init(pool, &g_ctx)) return false;
  ASVLOFFSCREEN img{};
  img.u32PixelArrayFormat = ASVL_PAF_RGBA8888, img.i32Width = kPw, img.i32Height = kPh;
  img.ppu8Plane[0] = preview.pPlane[0], img.pi32Pitch[0] = preview.lPitch[0];
  MLong n = 2, orients[8] = {1, 1};
  MRECT rects[2] = {{g_rects[0], g_rects[1], g_rects[2], g_rects[3]}, {g_rects[4], g_rects[5], g_rects[6], g_rects[7]}};
  if (aff_load_image(g_ctx, &img) || aff_detect_face(g_ctx, &n, orients, rects, 0)) return false;
  MdBitmapFree(&preview);
  return true;
}

void BM_WholeSave(benchmark::State &state) {
  MLong faceNum = 2;
  for (auto _ : state) {
    AffSaveBigRequest q{};
    q.srcPath = g_photo.c_str(), q.dstPath = g_out.c_str();
    q.width = 5114, q.height = 2406, q.previewWidth = kPw, q.previewHeight = kPh;
    q.rotatedPreviewWidth = kPh, q.rotatedPreviewHeight = kPw;
    q.faceNum = &faceNum, q.rects = g_rects, q.rectInts = 8, q.orients = g_orients, q.orientInts = 2;
    q.outline = g_contours[0], q.outlineInts = 190, q.paramText = g_look.c_str(), q.dirConfig = g_dirs.c_str();
    q.srcType = 1;
    const MLong r = aff_save_big_file(g_ctx, g_mgr, &q);
    if (r != 0) {
      std::fprintf(stderr, "the save failed: %ld\n", static_cast<long>(r));
      state.SkipWithError("the save failed");
      break;
    }
  }
}

void BM_Peer(benchmark::State &state, bool simd) {
  const std::string env = simd ? "" : "JSIMD_FORCENONE=1 ";
  const std::string cmd = env + "djpeg '" + g_photo + "' | " + env + "cjpeg -quality 90 > '" + g_out + ".peer'";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("djpeg | cjpeg failed");
      break;
    }
}

}  // namespace

int main(int argc, char **argv) {
  if (!Setup()) {
    std::fprintf(stderr, "cannot make the test photograph or its preview\n");
    return 1;
  }
  benchmark::RegisterBenchmark("WholeSave12MP/ours_decode_effects_encode", BM_WholeSave)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("DecodeEncode12MP/peer_nosimd", BM_Peer, false)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("DecodeEncode12MP/peer_simd", BM_Peer, true)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  aff_save_big_release();
  aff_done(&g_ctx);
  destroyAMCM(g_mgr);
  return 0;
}
