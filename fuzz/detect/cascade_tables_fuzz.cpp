// Fuzz target: cascade model tables of every format. The first byte picks the format (sparse,
// LUT Haar, feature-base stump, eye LUT); the rest is the table. A table the loader accepts is
// then bound to small images and evaluated everywhere, so that whatever a table declares can
// never lead the engines outside their images.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fb_eye.h"
#include "fb_haar.h"
#include "fb_imgproc.h"
#include "fd_cascade.h"
#include "fd_image.h"

namespace {

// Fills n bytes with the top byte of each step of a linear congruential generator seeded with
// 12345, so every run paints the same pixels and a failing input reproduces from the table alone.
std::vector<MByte> Noise(size_t n) {
  std::vector<MByte> v(n);
  uint32_t s = 12345;
  for (auto &b : v) b = MByte((s = s * 1103515245u + 12345u) >> 24);
  return v;
}

// Builds four 40x30 levels from one noise buffer, the level l starting l*w*h bytes in; the sum
// image is 512 16-bit words per row (pitch 1024 bytes) and the square image 512 32-bit words
// (pitch 2048), each with h + 3 rows.
void Sparse(const MByte *t, MLong n) {
  SparseCascade *c = nullptr;
  if (fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, t, n, 5, &c) != MOK) return;
  const int w = 40, h = 30;
  std::vector<MByte> planes = Noise(size_t(w) * h * 4);
  std::vector<MWord> sum(512 * size_t(h + 3));
  std::vector<MDWord> sq(512 * size_t(h + 3));
  iafIntegralImage_8u16u_32s_C1R_Sparse_32shift(planes.data(), w, sum.data(), 1024, sq.data(), 2048, w, h);
  AfImage levels[4];
  for (int l = 0; l < 4; l++) levels[l] = {AF_IMAGE_TAG, w, h, AF_DEPTH_8U, 1, w, planes.data() + size_t(l) * w * h};
  AfImage si = {AF_IMAGE_TAG, 512, h + 3, AF_DEPTH_16S, 1, 1024, reinterpret_cast<MByte *>(sum.data())};
  AfImage qi = {AF_IMAGE_TAG, 512, h + 3, AF_DEPTH_32S, 1, 2048, reinterpret_cast<MByte *>(sq.data())};
  if (afInitialSparseCascade_32shift(c, nullptr, &qi, &si, levels, 0) == MOK &&
      afSetImagesForSparseClassifierCascade(c, 0, 1.0) == MOK) {
    for (int y = 0; y < h; y += 3)
      for (int x = 0; x < w; x += 3) {
        // Packs y above bit 9 and x below it; x stays under 40, so it fits: y = 3, x = 6 gives 3
        // << 9 | 6 = 1542.
        SparseCandidate cd = {MDWord(y << 9 | x), 0};
        fpaf_ComputeSparseInvVar_32shift(c, 4, &cd, 1);
        MLong conf;
        for (int r = 1; r <= 4; r++) runSparseClassifier_32shift(c, &cd, r, &conf, 0);
      }
  }
  // Reached whenever the load succeeded, whether or not the binding did, so an accepted cascade is
  // always released.
  fpaf_ReleaseSparseCascade(&c, nullptr);
}

void LutHaar(const MByte *t, MLong n) {
  LutHaarCascade *c = nullptr;
  // The 51x51 integral images are one wider and taller than the 50x50 source; their pitch is 204
  // bytes, 51 int32 values.
  if (fpaf_LoadLUTHidCascade(nullptr, nullptr, t, n, 5, &c) != MOK) return;
  std::vector<MByte> px = Noise(50 * 50);
  std::vector<int32_t> sum(51 * 51), sq(51 * 51);
  AfImage src = {AF_IMAGE_TAG, 50, 50, AF_DEPTH_8U, 1, 50, px.data()};
  AfImage si = {AF_IMAGE_TAG, 51, 51, AF_DEPTH_32S, 1, 204, reinterpret_cast<MByte *>(sum.data())};
  AfImage qi = {AF_IMAGE_TAG, 51, 51, AF_DEPTH_32S, 1, 204, reinterpret_cast<MByte *>(sq.data())};
  fpaf_afIntegral(&src, &si, &qi);
  if (fpaf_afInitialCascade(c, &si, &qi, nullptr) == MOK) {
    // Five scales, each 1/1.2 of the one before: 2.0736, 1.728, 1.44, 1.2, 1.0; the scale index j
    // goes to the run with each window.
    double s = 2.0736;
    for (int j = 0; j < 5; j++, s *= 0.8333333333333334)
      if (afSetImagesForHaarClassifierCascade(c, 0, s) == MOK)
        for (int y = 0; y < 50; y += 4)
          for (int x = 0; x < 50; x += 4) {
            MLong conf;
            for (int r = 1; r <= 4; r++) afRunLUTHaarClassifierCascade(c, x, y, r, j, &conf);
          }
  }
  fpaf_ReleaseLUTHidCascade(&c, nullptr);
}

void Stump(const MByte *t, MLong n) {
  FbHaarCascade *c = nullptr;
  if (zmjb_LoadHidCascade(nullptr, t, n, &c) != MOK) return;
  std::vector<MByte> px = Noise(64 * 48);
  AfImage img = {AF_IMAGE_TAG, 64, 48, AF_DEPTH_8U, 1, 64, px.data()};
  AfMemStorage *st = afCreateMemStorage(0, nullptr);
  MLong found;
  // The same cascade and storage serve both modes, 0 and then 3, at a scale factor of 1.3.
  for (MLong mode : {0, 3}) zmjb_afHaarDetectObjects(nullptr, &img, nullptr, c, st, 1.3, mode, &found, nullptr, nullptr, 0);
  afReleaseMemStorage(&st, nullptr);
  zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
}

void Eye(const MByte *t, MLong n) {
  EyeLutCascade *c = nullptr;
  // Asks the loader for 3 window scales, which its own check requires to lie between 1 and
  // ECL_MAX_SCALES.
  if (JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, t, n, 3, &c) != MOK) return;
  std::vector<MByte> px = Noise(68 * 68);
  AfImage img = {AF_IMAGE_TAG, 68, 68, AF_DEPTH_8U, 1, 68, px.data()};
  AfMemStorage *st = afCreateMemStorage(0, nullptr);
  JOLLYBASE_ecl_HaarDetectObjects(&img, c, st, nullptr, 2);
  afReleaseMemStorage(&st, nullptr);
  JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Inputs of zero bytes lack the format byte; those above 1 MiB are skipped.
  if (size < 1 || size > (1 << 20)) return 0;
  // Tables are read in place from 4-byte aligned storage.
  std::vector<uint32_t> words((size - 1) / 4 + 1);
  // The word vector rounds up, so 5 table bytes take 2 words; its storage meets the eye loader's
  // 4-byte alignment check.
  std::memcpy(words.data(), data + 1, size - 1);
  const auto *t = reinterpret_cast<const MByte *>(words.data());
  const MLong n = MLong(size - 1);
  // Only the low two bits choose, so 3 falls to the default and the eye loader.
  switch (data[0] & 3) {
    case 0: Sparse(t, n); break;
    case 1: LutHaar(t, n); break;
    case 2: Stump(t, n); break;
    default: Eye(t, n); break;
  }
  return 0;
}
