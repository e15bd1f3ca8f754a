// Load + rotate + save of a 12-megapixel JPEG through the codec framework (MdBitmapLoad into the
// YUYV working format, MdBitmapRotate by 90 degrees, MdBitmapSave at quality 90 into memory),
// side by side with libjpeg-turbo's decode + encode of the same file by its command-line tools
// (djpeg | cjpeg -quality 90), with its SIMD code and with SIMD off (JSIMD_FORCENONE=1). The
// peer's figures include two process starts (a few milliseconds). The test file is made by
// tests/codec/make_jpeg_cases.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "amcm.h"
#include "mcodec.h"

namespace {

std::string g_path;
std::vector<unsigned char> g_file;

void BM_FrameworkLoadRotateSave(benchmark::State &state, MDWord format) {
  MHandle mgr = nullptr;
  AMCM_Create(nullptr, &mgr);
  MdUtilsRegisterCodecs(mgr);
  size_t outBytes = 0;
  for (auto _ : state) {
    HMSTREAM in = MStreamOpenFromMemoryBlock(g_file.data(), static_cast<MLong>(g_file.size()));
    MBITMAP src{}, dst{};
    src.dwPixelArrayFormat = format;
    MRESULT r = MdBitmapLoad(mgr, in, MD_FILE_JPEG, &src);
    MStreamClose(in);
    dst.dwPixelArrayFormat = format;
    dst.lWidth = src.lHeight, dst.lHeight = src.lWidth;
    if (!r) r = MdBitmapAlloc(&dst);
    if (!r) r = MdBitmapRotate(mgr, &src, &dst, 90);
    HMSTREAM out = MStreamOpenFromMemoryBlock(nullptr, 0);
    MStreamSetSize(out, 0);
    if (!r) r = MdBitmapSave(mgr, out, MD_FILE_JPEG, &dst);
    outBytes = static_cast<size_t>(MStreamGetSize(out));
    MStreamClose(out);
    MdBitmapFree(&src);
    MdBitmapFree(&dst);
    if (r) {
      state.SkipWithError("the framework failed");
      break;
    }
  }
  state.counters["output_bytes"] = static_cast<double>(outBytes);
  AMCM_Destroy(mgr);
}

void BM_PeerDecodeEncode(benchmark::State &state, bool simd) {
  const std::string out = (std::filesystem::temp_directory_path() / "sp_fw_bench_peer.jpg").string();
  const std::string cmd = std::string(simd ? "" : "JSIMD_FORCENONE=1 ") + "djpeg '" + g_path + "' | " +
                          (simd ? "" : "JSIMD_FORCENONE=1 ") + "cjpeg -quality 90 > '" + out + "'";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("djpeg | cjpeg failed");
      break;
    }
  state.counters["output_bytes"] = static_cast<double>(std::filesystem::file_size(out));
  std::filesystem::remove(out);
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = (std::filesystem::temp_directory_path() / "sp_jpeg_cases").string();
  const std::string cmd = std::string(SP_SOURCE_DIR) + "/tests/codec/make_jpeg_cases.sh " + dir + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "cannot make the test photo (cjpeg, ImageMagick)\n");
    return 1;
  }
  g_path = dir + "/photo12mp.jpg";
  std::ifstream in(g_path, std::ios::binary);
  g_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  benchmark::RegisterBenchmark("LoadRotateSave12MP/ours_yuyv", BM_FrameworkLoadRotateSave, MDWord(MCOLOR_YUYV))
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("LoadRotateSave12MP/ours_bgr24", BM_FrameworkLoadRotateSave, MDWord(MCOLOR_BGR888))
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("DecodeEncode12MP/peer_simd", BM_PeerDecodeEncode, true)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("DecodeEncode12MP/peer_nosimd", BM_PeerDecodeEncode, false)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
