// Image preparation of face detection on a 12-megapixel frame (4000 x 3000): integral images,
// the box-mean levels of a pyramid level and the zoom of the input into the grey working image.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fd_image.h"

namespace {

constexpr int kW = 4000, kH = 3000;

std::vector<MByte> Frame(size_t bytes) {
  std::vector<MByte> v(bytes);
  std::mt19937 rng(1);
  for (auto &b : v) b = static_cast<MByte>(rng());
  return v;
}

void BM_Integral32WithSquares(benchmark::State &state) {
  std::vector<MByte> src = Frame(size_t(kW) * kH);
  std::vector<int32_t> sum(size_t(kW + 1) * (kH + 1));
  std::vector<uint32_t> sq(size_t(kW + 1) * (kH + 1));
  AfImage s = {AF_IMAGE_TAG, kW, kH, AF_DEPTH_8U, 1, kW, src.data()};
  AfImage u = {AF_IMAGE_TAG, kW + 1, kH + 1, AF_DEPTH_32S, 1, 4 * (kW + 1), reinterpret_cast<MByte *>(sum.data())};
  AfImage q = {AF_IMAGE_TAG, kW + 1, kH + 1, AF_DEPTH_32S, 1, 4 * (kW + 1), reinterpret_cast<MByte *>(sq.data())};
  for (auto _ : state) {
    fpaf_afIntegral(&s, &u, state.range(0) ? &q : nullptr);
    benchmark::DoNotOptimize(sum.back());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_Integral32WithSquares)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Integral16Sparse(benchmark::State &state) {
  std::vector<MByte> src = Frame(size_t(kW) * kH);
  std::vector<MWord> sum(size_t(kW + 1) * (kH + 1));
  std::vector<MDWord> sq(size_t(kW + 1) * (kH + 1));
  for (auto _ : state) {
    iafIntegralImage_8u16u_32s_C1R_SPARSE_FT(src.data(), kW, sum.data(), 2 * (kW + 1), sq.data(), 4 * (kW + 1), kW, kH);
    benchmark::DoNotOptimize(sum.back());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}
BENCHMARK(BM_Integral16Sparse)->Unit(benchmark::kMillisecond);

void BM_BoxMeanLevels(benchmark::State &state) {
  std::vector<MByte> src = Frame(size_t(kW) * kH);
  std::vector<MWord> sum(size_t(kW + 1) * (kH + 1));
  iafIntegralImage_8u16u_32s_C1R_SPARSE_FT(src.data(), kW, sum.data(), 2 * (kW + 1), nullptr, 0, kW, kH);
  std::vector<MByte> planes(size_t(kW) * kH * 4);
  AfImage hdr[4];
  AfImage *levels[4];
  for (int l = 0; l < 4; l++) {
    hdr[l] = {AF_IMAGE_TAG, kW, kH, AF_DEPTH_8U, 1, kW, planes.data() + size_t(l) * kW * kH};
    levels[l] = &hdr[l];
  }
  AfImage integral = {AF_IMAGE_TAG, kW + 1, kH + 1, 16, 1, 2 * (kW + 1), reinterpret_cast<MByte *>(sum.data())};
  for (auto _ : state) {
    fpaf_BuildBoxMeanLevels(levels, &integral);
    benchmark::DoNotOptimize(planes.back());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH * 3);
}
BENCHMARK(BM_BoxMeanLevels)->Unit(benchmark::kMillisecond);

void BM_GreyZoom(benchmark::State &state) {
  const MDWord format = static_cast<MDWord>(state.range(0));
  std::vector<MByte> frame = Frame(size_t(kW) * kH * 2);
  FdZoomContext ctx{};
  ctx.input.u32PixelArrayFormat = format;
  ctx.input.i32Width = kW;
  ctx.input.i32Height = kH;
  if (format == ASVL_PAF_YUYV) {
    ctx.input.ppu8Plane[0] = frame.data();
    ctx.input.pi32Pitch[0] = 2 * kW;
  } else {  // two-plane 4:2:0
    ctx.input.ppu8Plane[0] = frame.data();
    ctx.input.pi32Pitch[0] = kW;
    ctx.input.ppu8Plane[1] = frame.data() + size_t(kW) * kH;
    ctx.input.pi32Pitch[1] = kW;
  }
  const int ww = 240, wh = 180;
  std::vector<MByte> grey(ww * wh), mask(ww / 2 * (wh / 2));
  ctx.zoomFactor = double(kW) / ww;
  ctx.grey = grey.data();
  ctx.greyPitch = ww;
  ctx.workWidth = ww;
  ctx.workHeight = wh;
  ctx.mask = mask.data();
  ctx.maskPitch = ww / 2;
  for (auto _ : state) {
    ZoomFDAndToGray_YUV422(&ctx, 1);
    benchmark::DoNotOptimize(grey.back());
  }
  state.SetItemsProcessed(state.iterations() * ww * wh);
}
BENCHMARK(BM_GreyZoom)->Arg(ASVL_PAF_YUYV)->Arg(ASVL_PAF_NV12)->Unit(benchmark::kMicrosecond);

}  // namespace
