// Pixel conversion of a preview-sized photograph (1280 x 960) both ways, and in place.
#include <benchmark/benchmark.h>

#include <vector>

#include "sp_pixconv.h"

namespace {

constexpr MLong kW = 1280, kH = 960;

std::vector<MByte> Photo() {
  std::vector<MByte> v(static_cast<size_t>(kW) * kH * 4);
  // Each byte is bits 24 to 31 of i times a fixed constant. The bytes are varied but the same on
  // every run, and no generator is needed.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<MByte>(i * 2654435761u >> 24);
  return v;
}

void BM_RGBA8888_to_YUYV(benchmark::State &state) {
  const auto rgba = Photo();
  std::vector<MByte> yuyv(static_cast<size_t>(kW) * kH * 2);
  for (auto _ : state) {
    RGBA8888_to_YUYV(rgba.data(), yuyv.data(), kW, kH, kW * 4);
    benchmark::DoNotOptimize(yuyv.data());
  }
  // The items are pixels, so the reported rate is pixels per second.
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_RGBA8888_to_YUYV);

void BM_YUYV_to_RGBA8888(benchmark::State &state) {
  const auto rgba = Photo();
  std::vector<MByte> yuyv(static_cast<size_t>(kW) * kH * 2), out(rgba.size());
  // The YUYV input is made once, outside the timed loop.
  RGBA8888_to_YUYV(rgba.data(), yuyv.data(), kW, kH, kW * 4);
  for (auto _ : state) {
    YUYV_to_RGBA8888(yuyv.data(), out.data(), kW, kH, kW * 2, kW * 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_YUYV_to_RGBA8888);

// The way the photograph goes back into the host's bitmap: YUYV at the start of the buffer.
void BM_YUYV_to_RGBA8888_InPlace(benchmark::State &state) {
  const auto rgba = Photo();
  std::vector<MByte> yuyv(static_cast<size_t>(kW) * kH * 2), buf(rgba.size());
  RGBA8888_to_YUYV(rgba.data(), yuyv.data(), kW, kH, kW * 4);
  for (auto _ : state) {
    // The in-place conversion overwrites its input. So each iteration copies the YUYV bytes back
    // to the buffer's start while timing is paused, and only the conversion is timed.
    state.PauseTiming();
    std::copy(yuyv.begin(), yuyv.end(), buf.begin());
    state.ResumeTiming();
    // Source and destination are the same pointer. buf is sized for the RGBA output, which is
    // twice the size of the YUYV input.
    YUYV_to_RGBA8888(buf.data(), buf.data(), kW, kH, kW * 2, kW * 4);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_YUYV_to_RGBA8888_InPlace);

}  // namespace
