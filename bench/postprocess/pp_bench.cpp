// The post-processor's main conversions at 12 MP (4000 x 3000) beside libyuv: I420 to RGB565 and
// to 24-bit RGB with and without scaling, YUYV to 32-bit RGB, and I420 rotated by 90 degrees.
// Our side is MPProcess on a handle made as the codec framework makes them (split mode, filtered
// sampling flag, level 0), which on x86_64 runs the portable kernels. libyuv runs with its SIMD
// paths masked off (its C paths, "libyuv_c") and with them ("libyuv_simd").
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>
#include <random>
#include <vector>

#include "ampostprocess.h"

namespace {

constexpr int kW = 4000, kH = 3000;

struct Planes {
  std::vector<uint8_t> buf[3];
  MByte *p[3] = {nullptr, nullptr, nullptr};
  MLong pitch[3] = {0, 0, 0};
  void Make(int n, const int sizes[3], const int pitches[3], std::mt19937 *rng) {
    for (int i = 0; i < n; ++i) {
      buf[i].resize(static_cast<size_t>(sizes[i]));
      if (rng)
        for (auto &b : buf[i]) b = static_cast<uint8_t>((*rng)());
      p[i] = buf[i].data();
      pitch[i] = pitches[i];
    }
  }
};

Planes I420(int w, int h, std::mt19937 *rng) {
  Planes s;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int sizes[3] = {w * h, cw * ch, cw * ch}, pitches[3] = {w, cw, cw};
  s.Make(3, sizes, pitches, rng);
  return s;
}

Planes Packed(int w, int h, int bytes, std::mt19937 *rng = nullptr) {
  Planes s;
  const int pitch = (w * bytes + 3) & ~3;
  const int sizes[3] = {pitch * h, 0, 0}, pitches[3] = {pitch, 0, 0};
  s.Make(1, sizes, pitches, rng);
  return s;
}

MPPHandle Handle(MDWord dst, int dw, int dh, MDWord src, int sw, int sh, MLong orientation = 0) {
  MPPImageDesc dd = {dst, dw, dh, nullptr}, sd = {src, sw, sh, nullptr};
  MPPParams p;
  std::memset(&p, 0, sizeof(p));
  p.lWord[MPP_PARAM_SAMPLING] = 1; // nearest, as libyuv's kFilterNone below
  p.lWord[MPP_PARAM_ORIENTATION] = orientation;
  p.lWord[MPP_PARAM_BLOCK] = MPP_BLOCK_SPLIT;
  p.lWord[MPP_PARAM_ALPHA] = 255;
  MPPHandle h = nullptr;
  MPPCreate(&dd, &sd, &p, &h);
  return h;
}

void RunOurs(benchmark::State &state, MPPHandle h, Planes &dst, Planes &src) {
  if (!h) {
    state.SkipWithError("MPPCreate failed");
    return;
  }
  for (auto _ : state) {
    MPProcess(h, dst.p, nullptr, dst.pitch, src.p, src.pitch);
    benchmark::DoNotOptimize(dst.p[0][0]);
  }
  MPPDestroy(h);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

void SetPeer(benchmark::State &state) { libyuv::MaskCpuFlags(state.range(0) ? -1 : 1); }

std::mt19937 g_rng(5);

// ---- I420 to RGB565 ----
void BM_I420ToRGB565_ours(benchmark::State &state) {
  Planes src = I420(kW, kH, &g_rng), dst = Packed(kW, kH, 2);
  RunOurs(state, Handle(0x15000454, kW, kH, 0x50000811, kW, kH), dst, src);
}
void BM_I420ToRGB565_libyuv(benchmark::State &state) {
  Planes src = I420(kW, kH, &g_rng), dst = Packed(kW, kH, 2);
  SetPeer(state);
  for (auto _ : state)
    libyuv::I420ToRGB565(src.p[0], kW, src.p[1], kW / 2, src.p[2], kW / 2, dst.p[0], dst.pitch[0], kW, kH);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

// ---- I420 to 24-bit RGB (bytes B, G, R: libyuv's RGB24) ----
void BM_I420ToRGB24_ours(benchmark::State &state) {
  Planes src = I420(kW, kH, &g_rng), dst = Packed(kW, kH, 3);
  RunOurs(state, Handle(0x16000777, kW, kH, 0x50000811, kW, kH), dst, src);
}
void BM_I420ToRGB24_libyuv(benchmark::State &state) {
  Planes src = I420(kW, kH, &g_rng), dst = Packed(kW, kH, 3);
  SetPeer(state);
  for (auto _ : state)
    libyuv::I420ToRGB24(src.p[0], kW, src.p[1], kW / 2, src.p[2], kW / 2, dst.p[0], dst.pitch[0], kW, kH);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

// ---- Scaled: 4000 x 3000 I420 to 3000 x 2250 RGB (nearest); libyuv scales, then converts ----
constexpr int kSW = 3000, kSH = 2250;
void BM_I420ToRGB565Scaled_ours(benchmark::State &state) {
  Planes src = I420(kW, kH, &g_rng), dst = Packed(kSW, kSH, 2);
  RunOurs(state, Handle(0x15000454, kSW, kSH, 0x50000811, kW, kH), dst, src);
}
void BM_I420ToRGB24Scaled_ours(benchmark::State &state) {
  Planes src = I420(kW, kH, &g_rng), dst = Packed(kSW, kSH, 3);
  RunOurs(state, Handle(0x16000777, kSW, kSH, 0x50000811, kW, kH), dst, src);
}
template <bool k565> void ScaledPeer(benchmark::State &state) {
  Planes src = I420(kW, kH, &g_rng), mid = I420(kSW, kSH, nullptr), dst = Packed(kSW, kSH, k565 ? 2 : 3);
  SetPeer(state);
  for (auto _ : state) {
    libyuv::I420Scale(src.p[0], kW, src.p[1], kW / 2, src.p[2], kW / 2, kW, kH, mid.p[0], kSW, mid.p[1], kSW / 2,
                      mid.p[2], kSW / 2, kSW, kSH, libyuv::kFilterNone);
    if (k565)
      libyuv::I420ToRGB565(mid.p[0], kSW, mid.p[1], kSW / 2, mid.p[2], kSW / 2, dst.p[0], dst.pitch[0], kSW, kSH);
    else
      libyuv::I420ToRGB24(mid.p[0], kSW, mid.p[1], kSW / 2, mid.p[2], kSW / 2, dst.p[0], dst.pitch[0], kSW, kSH);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}
void BM_I420ToRGB565Scaled_libyuv(benchmark::State &state) { ScaledPeer<true>(state); }
void BM_I420ToRGB24Scaled_libyuv(benchmark::State &state) { ScaledPeer<false>(state); }

// ---- YUYV to 32-bit RGB (bytes B, G, R, A: libyuv's ARGB) ----
void BM_YUYVToBGRA_ours(benchmark::State &state) {
  Planes src = Packed(kW, kH, 2, &g_rng), dst = Packed(kW, kH, 4);
  RunOurs(state, Handle(0x37000777, kW, kH, 0x50000010, kW, kH), dst, src);
}
void BM_YUYVToBGRA_libyuv(benchmark::State &state) {
  Planes src = Packed(kW, kH, 2, &g_rng), dst = Packed(kW, kH, 4);
  SetPeer(state);
  for (auto _ : state) libyuv::YUY2ToARGB(src.p[0], src.pitch[0], dst.p[0], dst.pitch[0], kW, kH);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

// ---- I420 rotated by 90 degrees ----
void BM_I420Rotate90_ours(benchmark::State &state) {
  Planes src = I420(kW, kH, &g_rng), dst = I420(kH, kW, nullptr);
  RunOurs(state, Handle(0x50000811, kH, kW, 0x50000811, kW, kH, MPP_ROTATE_90), dst, src);
}
void BM_I420Rotate90_libyuv(benchmark::State &state) {
  Planes src = I420(kW, kH, &g_rng), dst = I420(kH, kW, nullptr);
  SetPeer(state);
  for (auto _ : state)
    libyuv::I420Rotate(src.p[0], kW, src.p[1], kW / 2, src.p[2], kW / 2, dst.p[0], kH, dst.p[1], kH / 2, dst.p[2],
                       kH / 2, kW, kH, libyuv::kRotate90);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

// ---- I420 to RGB565 rotated by 90 degrees (libyuv: rotate, then convert) ----
void BM_I420ToRGB565Rotate90_ours(benchmark::State &state) {
  Planes src = I420(kW, kH, &g_rng), dst = Packed(kH, kW, 2);
  RunOurs(state, Handle(0x15000454, kH, kW, 0x50000811, kW, kH, MPP_ROTATE_90), dst, src);
}
void BM_I420ToRGB565Rotate90_libyuv(benchmark::State &state) {
  Planes src = I420(kW, kH, &g_rng), mid = I420(kH, kW, nullptr), dst = Packed(kH, kW, 2);
  SetPeer(state);
  for (auto _ : state) {
    libyuv::I420Rotate(src.p[0], kW, src.p[1], kW / 2, src.p[2], kW / 2, mid.p[0], kH, mid.p[1], kH / 2, mid.p[2],
                       kH / 2, kW, kH, libyuv::kRotate90);
    libyuv::I420ToRGB565(mid.p[0], kH, mid.p[1], kH / 2, mid.p[2], kH / 2, dst.p[0], dst.pitch[0], kH, kW);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

#define PEER(f) BENCHMARK(f)->ArgName("simd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
#define OURS(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)
OURS(BM_I420ToRGB565_ours);
PEER(BM_I420ToRGB565_libyuv);
OURS(BM_I420ToRGB24_ours);
PEER(BM_I420ToRGB24_libyuv);
OURS(BM_I420ToRGB565Scaled_ours);
PEER(BM_I420ToRGB565Scaled_libyuv);
OURS(BM_I420ToRGB24Scaled_ours);
PEER(BM_I420ToRGB24Scaled_libyuv);
OURS(BM_YUYVToBGRA_ours);
PEER(BM_YUYVToBGRA_libyuv);
OURS(BM_I420Rotate90_ours);
PEER(BM_I420Rotate90_libyuv);
OURS(BM_I420ToRGB565Rotate90_ours);
PEER(BM_I420ToRGB565Rotate90_libyuv);

} // namespace

BENCHMARK_MAIN();
