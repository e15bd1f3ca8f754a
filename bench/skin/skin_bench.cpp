// Skin extraction per face at preview size: the bundled sample photos through the host's road
// (decode, LoadImage with detection, the retouch engine's reduction to at most 65,536 pixels),
// then ASE_SkinExtract timed on each detected face, without points (colour prior) and with the
// photo's labelled 95-point contour, in the retouch engine's 5 MiB pool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mpbase.h"
#include "skin_host.h"

namespace {

struct Case {
  std::string name;
  skinhost::Bgr preview;
  int factor = 2;
  skinhost::Face face;
};

// The first face's contour of a sample label file ("contour95": [[x, y], ...]).
std::vector<MPOINT> LabelContour(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string s = ss.str();
  std::vector<MPOINT> pts;
  size_t i = s.find("\"contour95\"");
  if (i == std::string::npos) return pts;
  i = s.find('[', i) + 1;
  while (pts.size() < SP_OUTLINE_POINTS && (i = s.find('[', i)) != std::string::npos) {
    double x = 0, y = 0;
    if (std::sscanf(s.c_str() + i, "[%lf,%lf]", &x, &y) != 2) break;
    pts.push_back(MPOINT{(MLong)(x + 0.5), (MLong)(y + 0.5)});
    i++;
  }
  if (pts.size() != SP_OUTLINE_POINTS) pts.clear();
  return pts;
}

const std::vector<Case> &Cases() {
  static std::vector<Case> cases = [] {
    std::vector<Case> out;
    skinhost::Host host;
    for (const char *name : {"grace_hopper.jpg", "astronaut.png", "mona_lisa.jpg"}) {
      const std::string base = std::string(SP_SOURCE_DIR) + "/samples/" + name;
      photo::Rgba img;
      std::string err;
      std::vector<skinhost::Face> faces;
      if (!host.ok() || !photo::DecodeFile(base, &img, &err) || !host.Load(img, false, &faces) || faces.empty())
        continue;
      Case c;
      c.name = name;
      c.factor = skinhost::PreviewFactor(host.width(), host.height());
      skinhost::ReduceYuyv(host.yuyv(), host.width(), host.height(), c.factor, &c.preview);
      c.face = faces[0];
      c.face.points = LabelContour(base.substr(0, base.find_last_of('.')) + ".json");
      out.push_back(c);
    }
    return out;
  }();
  return cases;
}

void BM_SkinPerFace(benchmark::State &state) {
  const auto &cases = Cases();
  if ((size_t)state.range(0) >= cases.size()) {
    state.SkipWithError("sample photo or its face missing");
    return;
  }
  const Case &c = cases[(size_t)state.range(0)];
  skinhost::Face face = c.face;
  if (state.range(1) == 0) face.points.clear();
  std::vector<uint8_t> storage(0x500000 + 16), mask;
  MByte *base = storage.data() + ((16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16);
  for (auto _ : state) {
    MHandle pool = MMemMgrCreate(base, 0x500000);
    const MLong r = skinhost::Extract(pool, c.preview, {face}, c.factor, &mask);
    MMemMgrDestroy(pool);
    if (r != ASE_OK) state.SkipWithError("skin extraction failed");
  }
  state.SetLabel(c.name + (face.points.empty() ? " colour prior" : " 95 points") + " preview " +
                 std::to_string(c.preview.w) + "x" + std::to_string(c.preview.h));
}

BENCHMARK(BM_SkinPerFace)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

// The largest graph the matting builds: a narrow, tall face (under 70 pixels wide, so not shrunk)
// on a tall 160 x 400 preview (the sample stretched), whose cut-out exceeds 40,000 pixels and is
// shrunk to that bound. Without points.
void BM_SkinLargestCutOut(benchmark::State &state) {
  const auto &cases = Cases();
  if (cases.empty()) {
    state.SkipWithError("sample photo missing");
    return;
  }
  const skinhost::Bgr &src = cases[0].preview;
  skinhost::Bgr tall;
  tall.Resize(160, 400);
  for (int y = 0; y < tall.h; ++y)
    for (int x = 0; x < tall.w; ++x)
      std::memcpy(&tall.px[(size_t)y * tall.pitch + 3 * x], &src.px[(size_t)(y * src.h / tall.h) * src.pitch + 3 * (x * src.w / tall.w)], 3);
  skinhost::Face face;
  face.rect = MRECT{46, 60, 114, 260};
  std::vector<uint8_t> storage(0x500000 + 16), mask;
  MByte *base = storage.data() + ((16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16);
  for (auto _ : state) {
    MHandle pool = MMemMgrCreate(base, 0x500000);
    const MLong r = skinhost::Extract(pool, tall, {face}, 1, &mask);
    MMemMgrDestroy(pool);
    if (r != ASE_OK) state.SkipWithError("skin extraction failed");
  }
  state.SetLabel("cut-out of 40,000 pixels, preview 160x400");
}

BENCHMARK(BM_SkinLargestCutOut)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
