// Image preparation of face detection on a 12-megapixel frame (4000 x 3000): integral images,
// the box-mean levels of a pyramid level and the zoom of the input into the grey working image;
// and a whole photograph through the host's road with the default search (RGBA8888 into the
// context's YUYV image, then the detection call), in milliseconds per megapixel; beside it, on a
// photo with a face and two without, OpenCV's Haar cascade (haarcascade_frontalface_alt2) at the
// same smallest face, one thread (where OpenCV and its cascades are installed), upright only and on
// the photo's four quarter turns.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aff_context.h"
#include "median_ratios.h"
#include "fd_engine.h"
#include "fd_image.h"
#include "mpbase.h"
#include "photo_decode.h"

#if defined(SP_PEER_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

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

// A sample photo (nearest-neighbour scaled to `megapixels` in its proportions) loaded and searched
// as LoadImage does with its detect flag, with the compiled-in default table set.
void BM_LoadAndDetectPerMegapixel(benchmark::State &state) {
  if (fd_default_model_tables() == nullptr) {
    state.SkipWithError("no tables compiled in");
    return;
  }
  photo::Rgba src;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  const double mp = double(state.range(0));
  const int w = int(std::sqrt(mp * 1e6)) & ~1, h = w;
  std::vector<MByte> px(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      std::memcpy(&px[(size_t(y) * size_t(w) + size_t(x)) * 4],
                  &src.px[(size_t(y * src.height / h) * size_t(src.width) + size_t(x * src.width / w)) * 4], 4);
  std::vector<MByte> buf(AFF_POOL_SIZE);
  MHandle mem = MMemMgrCreate(buf.data(), AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  if (aff_init(mem, &ctx) != 0) {
    state.SkipWithError("no context");
    return;
  }
  ASVLOFFSCREEN in{};
  in.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
  in.i32Width = w;
  in.i32Height = h;
  in.ppu8Plane[0] = px.data();
  in.pi32Pitch[0] = w * 4;
  MLong faces = 0, orients[AFF_MAX_FACES];
  MRECT rects[AFF_MAX_FACES];
  for (auto _ : state) {
    if (aff_load_image(ctx, &in) != 0 || aff_detect_face(ctx, &faces, orients, rects, 1) != 0) {
      state.SkipWithError("load or detection failed");
      break;
    }
  }
  state.counters["faces"] = double(faces);
  // Seconds per (megapixel / 1000) of the loop, that is milliseconds per megapixel.
  state.counters["ms_per_MP"] = benchmark::Counter(double(state.iterations()) * double(w) * double(h) / 1e9,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  aff_done(&ctx);
  MMemMgrDestroy(mem);
}
// Up to the largest photograph the host loads (AFF_MAX_PHOTO_PIXELS).
BENCHMARK(BM_LoadAndDetectPerMegapixel)->Arg(1)->Arg(3)->Arg(5)->ArgName("MP")->Unit(benchmark::kMillisecond);

// The photos of the side-by-side rows, each nearest-neighbour scaled to 1000 x 1000 pixels
// (stretched to the square): a face, and two without one.
const char *const kPeerPhotos[] = {"grace_hopper.jpg", "faceless/coffee.jpg", "faceless/chelsea.jpg"};
constexpr int kPeerSide = 1000;

bool PeerPhoto(int i, std::vector<MByte> *px) {
  photo::Rgba src;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/" + kPeerPhotos[i], &src, &err)) return false;
  px->assign(size_t(kPeerSide) * kPeerSide * 4, 0);
  for (int y = 0; y < kPeerSide; y++)
    for (int x = 0; x < kPeerSide; x++)
      std::memcpy(&(*px)[(size_t(y) * kPeerSide + size_t(x)) * 4],
                  &src.px[(size_t(y * src.height / kPeerSide) * size_t(src.width) + size_t(x * src.width / kPeerSide)) * 4],
                  4);
  return true;
}

// Ours: the RGBA photo into the context's YUYV image and the detection call, as LoadImage runs them
// (rotation 0: every rotation, as the host's whole-photo search), or at one rotation (1: upright
// alone, the work the upright cascade does; a host that knows which way is up asks for it).
void OursPhotoAt(benchmark::State &state, MLong rotation) {
  std::vector<MByte> px;
  if (fd_default_model_tables() == nullptr || !PeerPhoto(int(state.range(0)), &px))
    return state.SkipWithError("no tables or no photo");
  std::vector<MByte> buf(AFF_POOL_SIZE);
  MHandle mem = MMemMgrCreate(buf.data(), AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  if (aff_init(mem, &ctx) != 0) return state.SkipWithError("no context");
  ASVLOFFSCREEN in{};
  in.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
  in.i32Width = in.i32Height = kPeerSide;
  in.ppu8Plane[0] = px.data();
  in.pi32Pitch[0] = kPeerSide * 4;
  MLong faces = 0, orients[AFF_MAX_FACES];
  MRECT rects[AFF_MAX_FACES];
  for (auto _ : state)
    if (aff_load_image(ctx, &in) != 0 || aff_detect_face_at(ctx, rotation, &faces, orients, rects) != 0) {
      state.SkipWithError("load or detection failed");
      break;
    }
  state.counters["faces"] = double(faces);
  aff_done(&ctx);
  MMemMgrDestroy(mem);
}

void BM_OursPhoto(benchmark::State &state) { OursPhotoAt(state, 0); }
void BM_OursPhotoUpright(benchmark::State &state) { OursPhotoAt(state, 1); }

#if defined(SP_PEER_OPENCV)
// OpenCV: the same RGBA photo to grey and the cascade at scale steps of 1.2 (ours: levels 1.2
// apart), three neighbours, the smallest face ours can find (a 20-pixel window on a working image
// whose longer side is 240 pixels), upright faces only (ours: four rotations and the rolled view).
// The photo of the row and the cascade, OpenCV on one thread; false (the row skipped with the
// reason) where either is missing.
bool HaarSetUp(benchmark::State &state, std::vector<MByte> *px, cv::CascadeClassifier *cascade) {
  if (!PeerPhoto(int(state.range(0)), px)) {
    state.SkipWithError("no photo");
    return false;
  }
  cv::setNumThreads(1);
  if (!cascade->load("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml")) {
    state.SkipWithError("no OpenCV cascade (opencv-data)");
    return false;
  }
  return true;
}

void BM_HaarPhoto(benchmark::State &state) {
  std::vector<MByte> px;
  cv::CascadeClassifier cascade;
  if (!HaarSetUp(state, &px, &cascade)) return;
  const cv::Mat rgba(kPeerSide, kPeerSide, CV_8UC4, px.data());
  const int minFace = 20 * kPeerSide / 240;
  std::vector<cv::Rect> faces;
  for (auto _ : state) {
    cv::Mat grey;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    cascade.detectMultiScale(grey, faces, 1.2, 3, 0, cv::Size(minFace, minFace));
  }
  state.counters["faces"] = double(faces.size());
}

// The same cascade on the photo and its three quarter-turned copies: the four rotations that our
// search covers where it finds no face. The turns are made inside the timing, so their cost is
// the peer's. What still differs: ours also searches the rolled views and verifies its groups.
void BM_HaarFourTurns(benchmark::State &state) {
  std::vector<MByte> px;
  cv::CascadeClassifier cascade;
  if (!HaarSetUp(state, &px, &cascade)) return;
  const cv::Mat rgba(kPeerSide, kPeerSide, CV_8UC4, px.data());
  const int minFace = 20 * kPeerSide / 240;
  static const int kTurns[3] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE};
  std::vector<cv::Rect> faces;
  size_t found = 0;
  for (auto _ : state) {
    cv::Mat grey, turned;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    cascade.detectMultiScale(grey, faces, 1.2, 3, 0, cv::Size(minFace, minFace));
    found = faces.size();
    for (const int turn : kTurns) {
      cv::rotate(grey, turned, turn);
      cascade.detectMultiScale(turned, faces, 1.2, 3, 0, cv::Size(minFace, minFace));
      found += faces.size();
    }
  }
  state.counters["faces"] = double(found);
}
#endif

}  // namespace

int main(int argc, char **argv) {
  spbench::MedianRatios reporter;
  for (int i = 0; i < 3; ++i) {
    const std::string n = kPeerPhotos[i];
    benchmark::RegisterBenchmark(("detect/" + n).c_str(), BM_OursPhoto)->Arg(i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("detect_up/" + n).c_str(), BM_OursPhotoUpright)->Arg(i)->Unit(benchmark::kMillisecond);
#if defined(SP_PEER_OPENCV)
    benchmark::RegisterBenchmark(("haar/" + n).c_str(), BM_HaarPhoto)->Arg(i)->Unit(benchmark::kMillisecond);
    reporter.Add("detection / Haar cascade, 1 MP " + n, "detect/" + n, "haar/" + n);
    reporter.Add("detection upright alone / Haar cascade, 1 MP " + n, "detect_up/" + n, "haar/" + n);
    benchmark::RegisterBenchmark(("haar4/" + n).c_str(), BM_HaarFourTurns)->Arg(i)->Unit(benchmark::kMillisecond);
    reporter.Add("detection / Haar cascade on four quarter turns, 1 MP " + n, "detect/" + n, "haar4/" + n);
#endif
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
