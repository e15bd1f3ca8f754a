// Verification's rows of windows: the portable row and its tuned twins against the LUT Haar cascade
// run one window at a time, with the compiled-in cascades on 50 x 50 patches zoomed from the sample
// photographs (faces and faceless ones) and with made-up cascades of every feature kind whose
// windows pass deep into them; every scale, rotation and row, every window or every other one, and
// parts of rows that start past the first window and end short of the last (as verification's rows
// do), with every window, every other one or two in three marked, and blocks of sixteen whose
// marked windows lie within eight neighbouring columns or just wider; patches flat in places,
// whose windows without variance are no windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cascade_tables.h"
#include "fd_cascade.h"
#include "fd_engine.h"
#include "fd_image.h"
#include "photo_decode.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "fd_votes_avx2.h"
#define SP_TEST_VOTES_X86 1
#endif

namespace {

struct Patch {
  std::vector<MByte> px;
  std::vector<int32_t> sum, sq;
  AfImage sumImg{}, sqImg{};
  explicit Patch(std::vector<MByte> pixels) : px(std::move(pixels)), sum(51 * 51), sq(51 * 51) {
    AfImage src = {AF_IMAGE_TAG, 50, 50, AF_DEPTH_8U, 1, 50, px.data()};
    sumImg = {AF_IMAGE_TAG, 51, 51, AF_DEPTH_32S, 1, 4 * 51, reinterpret_cast<MByte *>(sum.data())};
    sqImg = {AF_IMAGE_TAG, 51, 51, AF_DEPTH_32S, 1, 4 * 51, reinterpret_cast<MByte *>(sq.data())};
    EXPECT_EQ(fpaf_afIntegral_smallrect(&src, &sumImg, &sqImg), MOK);
  }
};

// Patches of 50 x 50 from a photo's grey values: square regions of several sizes at several
// places, shrunk by nearest neighbour (as verification zooms a face's surroundings).
std::vector<Patch> PhotoPatches(const char *name) {
  std::vector<Patch> out;
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/" + name, &img, &err)) return out;
  const int side = std::min(img.width, img.height);
  for (int size : {side / 2, side / 3, 60})
    for (int k = 0; k < 3; ++k) {
      const int x0 = (img.width - size) * k / 2, y0 = (img.height - size) * (2 - k) / 3;
      std::vector<MByte> px(50 * 50);
      for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) {
          const uint8_t *q = &img.px[(size_t(y0 + y * size / 50) * img.width + size_t(x0 + x * size / 50)) * 4];
          px[size_t(y) * 50 + x] = MByte((77 * q[0] + 150 * q[1] + 29 * q[2]) >> 8);
        }
      out.emplace_back(std::move(px));
    }
  return out;
}

// The row kernels: the portable one and the tuned twins this build and processor have.
struct RowKernel {
  const char *name;
  LutHaarRowFn fn;
};
std::vector<RowKernel> RowKernels() {
  std::vector<RowKernel> k = {{"portable", afRunLUTHaarRow_C}};
  if (afRunLUTHaarRowAvx2() != nullptr) k.push_back({"AVX2", afRunLUTHaarRowAvx2()});
  if (afRunLUTHaarRowAvx2Paired() != nullptr) k.push_back({"AVX2 paired votes", afRunLUTHaarRowAvx2Paired()});
  if (afRunLUTHaarRowAvx512() != nullptr) k.push_back({"AVX-512", afRunLUTHaarRowAvx512()});
  if (afRunLUTHaarRowNeon() != nullptr) k.push_back({"NEON", afRunLUTHaarRowNeon()});
  return k;
}

// True when a row kernel left what the single windows give: each of the n entries from x0 that need
// marks holds want's and wantConf's values, each unmarked one the -999 it was given. Checked in one
// pass before the entries are asserted one by one (which names the first that differs): under the
// sanitizers the assertions' own cost per entry took a tenth of the program's time.
bool RowAsWanted(const MLong *want, const MLong *wantConf, MLong x0, MLong n, const MByte *need, const MLong *r,
                 const MLong *cf) {
  for (MLong i = 0; i < n; ++i) {
    const MLong wr = need[i] ? want[x0 + i] : -999, wc = need[i] ? wantConf[x0 + i] : -999;
    if (r[i] != wr || cf[i] != wc) return false;
  }
  return true;
}

// Every row of every scale and rotation, all windows and every other one: each row kernel gives
// each marked window the single window's result and, where it passes, its confidence, and leaves
// unmarked entries alone. Counts the windows that passed every stage into *passed.
void ExpectRowsMatch(LutHaarCascade *c, const Patch &p, const std::string &what, long *passed) {
  EXPECT_EQ(fpaf_afInitialCascade(c, &p.sumImg, &p.sqImg, nullptr), MOK);
  static const std::vector<RowKernel> kernels = RowKernels();
  static const double kScales[5] = {2.0736, 1.728, 1.44, 1.2, 1.0};
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(afSetImagesForHaarClassifierCascade(c, 0, kScales[j]), MOK);
    for (int rot = 1; rot <= 4; ++rot)
      for (int y = 0; y < 50; ++y) {
        MLong want[50], wantConf[50];
        for (int x = 0; x < 50; ++x) {
          MLong conf = 0;
          want[x] = afRunLUTHaarClassifierCascade(c, x, y, rot, j, &conf);
          wantConf[x] = want[x] > 0 ? conf : 0;
          *passed += want[x] > 0;
        }
        // The rows verification runs: a part of the patch's row from its first window on; and
        // rows of exactly one block of sixteen, whose live windows may end up in either half of
        // it, one of them reaching the patch's last column (the lanes past its last window must
        // not read past the integral image).
        static const int kParts[][2] = {{5, 13}, {1, 14}, {8, 11}, {0, 9},   {11, 9},
                                        {3, 17}, {20, 30}, {33, 17}, {0, 16}, {34, 16}};
        for (const auto &part : kParts)
          for (int every : {1, 2, 3}) {
            MByte need[50];
            for (int i = 0; i < part[1]; ++i) need[i] = MByte(i % every != 1);
            for (const RowKernel &k : kernels) {
              MLong r[50], cf[50];
              for (int i = 0; i < 50; ++i) r[i] = cf[i] = -999;
              k.fn(c, part[0], y, part[1], need, rot, j, r, cf);
              if (RowAsWanted(want, wantConf, part[0], part[1], need, r, cf)) continue;
              for (int i = 0; i < part[1]; ++i) {
                const MLong wr = need[i] ? want[part[0] + i] : -999, wc = need[i] ? wantConf[part[0] + i] : -999;
                ASSERT_EQ(wr, r[i]) << what << ", " << k.name << ", part " << part[0] << "+" << part[1] << " at " << i;
                ASSERT_EQ(wc, cf[i]) << what << ", " << k.name << ", part " << part[0] << "+" << part[1] << " at " << i;
              }
            }
          }
        // Blocks of sixteen whose marked windows lie within eight neighbouring columns from
        // anywhere in the block (the eight lanes from the first of them then reach past the
        // block's sixteenth) or just wider, or within four (the four lanes, at the block's ends
        // and inside it), one block reaching the patch's last column.
        static const unsigned kMarks[] = {0xFE00u, 0x8100u, 0x0FF0u, 0x0180u, 0x8000u, 0x07F8u,
                                          0x0FF8u, 0x8001u, 0xF000u, 0x000Fu, 0x3000u, 0x01C0u};
        for (const int start : {0, 34})
          for (const unsigned marks : kMarks) {
            MByte need[16];
            for (int i = 0; i < 16; ++i) need[i] = MByte((marks >> i) & 1u);
            for (const RowKernel &k : kernels) {
              MLong r[16], cf[16];
              for (int i = 0; i < 16; ++i) r[i] = cf[i] = -999;
              k.fn(c, start, y, 16, need, rot, j, r, cf);
              if (RowAsWanted(want, wantConf, start, 16, need, r, cf)) continue;
              for (int i = 0; i < 16; ++i) {
                const MLong wr = need[i] ? want[start + i] : -999, wc = need[i] ? wantConf[start + i] : -999;
                ASSERT_EQ(wr, r[i]) << what << ", " << k.name << ", block " << start << " marks " << marks << " at " << i;
                ASSERT_EQ(wc, cf[i]) << what << ", " << k.name << ", block " << start << " marks " << marks << " at " << i;
              }
            }
          }
        for (int every : {1, 2}) {
          MByte need[50];
          for (int i = 0; i < 50; ++i) need[i] = MByte(i % every == 0);
          for (const RowKernel &k : kernels) {
            MLong r[50], cf[50];
            for (int i = 0; i < 50; ++i) r[i] = cf[i] = -999;
            k.fn(c, 0, y, 50, need, rot, j, r, cf);
            if (RowAsWanted(want, wantConf, 0, 50, need, r, cf)) continue;
            for (int x = 0; x < 50; ++x) {
              const MLong wr = need[x] ? want[x] : -999, wc = need[x] ? wantConf[x] : -999;
              ASSERT_EQ(wr, r[x]) << what << ", " << k.name << ", scale " << j << " rot " << rot << " at " << x << "," << y;
              ASSERT_EQ(wc, cf[x]) << what << ", " << k.name << ", scale " << j << " rot " << rot << " at " << x << "," << y;
            }
          }
        }
      }
  }
}

TEST(LutHaarRow, CompiledInCascadesOnPhotoPatches) {
  const FdModelTables *t = fd_default_model_tables();
  if (t == nullptr) GTEST_SKIP() << "no tables compiled in";
  long cascades = 0;
  for (int v = 0; v < FD_VIEWS; ++v) {
    if (t->lut[v] == nullptr) continue;
    // A mirror view's table takes its parent's group B (the view before it).
    LutHaarCascade *parent = nullptr, *c = nullptr;
    if (fpaf_LoadLUTHidCascade(nullptr, nullptr, t->lut[v], t->lutBytes[v], 5, &c) != MOK) {
      if (v == 0 || t->lut[v - 1] == nullptr ||
          fpaf_LoadLUTHidCascade(nullptr, nullptr, t->lut[v - 1], t->lutBytes[v - 1], 5, &parent) != MOK ||
          fpaf_LoadLUTHidCascade(nullptr, parent, t->lut[v], t->lutBytes[v], 5, &c) != MOK)
        continue;
    }
    // Patches without variance in places: flat, flat on its left half, flat bands across its rows
    // (windows there are no windows: result 0, among live ones in the same row).
    {
      std::vector<Patch> flat;
      std::vector<MByte> px(2500, 128);
      flat.emplace_back(px);
      std::mt19937 rng(4);
      for (int i = 0; i < 2500; i++) px[size_t(i)] = (i % 50) < 25 ? 200 : MByte(rng());
      flat.emplace_back(px);
      for (int i = 0; i < 2500; i++) px[size_t(i)] = (i % 50) / 7 % 2 == 0 ? 90 : MByte(rng());
      flat.emplace_back(px);
      long passed = 0;
      for (size_t k = 0; k < flat.size(); ++k)
        ExpectRowsMatch(c, flat[k], "view " + std::to_string(v) + " flat patch " + std::to_string(k), &passed);
      if (HasFatalFailure()) return;
    }
    for (const char *photo : {"grace_hopper.jpg", "astronaut.png", "faceless/coffee.jpg", "faceless/chelsea.jpg"}) {
      const std::vector<Patch> patches = PhotoPatches(photo);
      ASSERT_FALSE(patches.empty()) << photo;
      long passed = 0;
      for (size_t k = 0; k < patches.size(); ++k)
        ExpectRowsMatch(c, patches[k], "view " + std::to_string(v) + " " + photo + " patch " + std::to_string(k), &passed);
      if (HasFatalFailure()) return;
    }
    ++cascades;
    fpaf_ReleaseLUTHidCascade(&c, nullptr);
    if (parent != nullptr) fpaf_ReleaseLUTHidCascade(&parent, nullptr);
  }
  EXPECT_GT(cascades, 0);
}

TEST(LutHaarRow, MadeUpCascadesOfEveryKindPassingDeep) {
  std::mt19937 rng(21);
  // Stages of one kind each (kinds 0 to 10), and stages holding every kind twice (11: the kernels take
  // a stage's features kind by kind, each kind's tables and parameters after the kinds before).
  for (int kind = 0; kind <= 11; ++kind) {
    cascade::LutModel m;
    const int features = kind < 11 ? 5 : 2 * 11;
    for (int s = 0; s < 6; ++s) {
      cascade::LutStage st;
      for (int i = 0; i < features; ++i)
        st.features.push_back(cascade::RandomLutFeature(rng, kind < 11 ? kind : i % 11, 20, 20));
      // Low thresholds in the first stages keep many windows alive past the tuned kernel's lanes.
      st.threshold = s < 4 ? -40000 * features : -(int)(rng() % (8000u * unsigned(features)));
      m.stages.push_back(st);
    }
    const std::vector<uint8_t> bytes = cascade::WriteLut(m, false);
    std::vector<uint32_t> words((bytes.size() + 3) / 4 + 1);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    LutHaarCascade *c = nullptr;
    ASSERT_EQ(fpaf_LoadLUTHidCascade(nullptr, nullptr, reinterpret_cast<const MByte *>(words.data()), MLong(bytes.size()),
                                     5, &c),
              MOK);
    std::vector<MByte> px(2500);
    for (MByte &b : px) b = MByte(rng());
    long passed = 0;
    ExpectRowsMatch(c, Patch(px), "kind " + std::to_string(kind), &passed);
    // Flat on its left half and in bands of rows: the low thresholds would pass a window without
    // variance (inverse deviation 0) through the first stages, so it must not be run.
    for (int i = 0; i < 2500; i++)
      if ((i % 50) < 25 || (i / 50) / 6 % 3 == 0) px[size_t(i)] = 77;
    ExpectRowsMatch(c, Patch(px), "kind " + std::to_string(kind) + " partly flat", &passed);
    EXPECT_GT(passed, 0) << "kind " << kind << ": no window passed, the deep stages were not compared";
    fpaf_ReleaseLUTHidCascade(&c, nullptr);
    if (HasFatalFailure()) return;
  }
}


#if SP_TEST_VOTES_X86
// Every lane of the votes' forms the AVX2 rows share reads its own bin's entry: tables whose
// entries differ from each other and span the 16-bit range (the sign extension), every bin in
// every lane with its neighbours' bins unlike its own, so a lane or entry read one place off shows.
// The forms clamp their bins to 0 .. 47 themselves: lanes of the second pass hold values past
// either end (just past, past a byte's and a 16-bit word's range, the 32-bit extremes).
__attribute__((target("avx2"))) void ExpectVotesForms(const MShort *lut, int step, int offset, std::string *failure) {
  static const int32_t kOutside[] = {-1, 48, -2, 255, 256, -255, 65535, 65536, -65536, 0x7FFFFFFF, INT32_MIN, 1 << 20};
  for (int pass = 0; pass < 2; pass++)
    for (int b = 0; b < FD_LUT_BINS && failure->empty(); b++) {
      alignas(32) int32_t bins[8], raw[8], l8[8], p8[8], l4[4];
      for (int k = 0; k < 8; k++) {
        bins[k] = (b + step * k + (k & 1) * offset) % FD_LUT_BINS;
        raw[k] = bins[k];
        if (pass == 1 && (k + b) % 3 != 0) {
          raw[k] = kOutside[(b + k) % 12];
          bins[k] = raw[k] < 0 ? 0 : FD_LUT_BINS - 1;
        }
      }
      const __m256i rawBin = _mm256_load_si256(reinterpret_cast<const __m256i *>(raw));
      _mm256_store_si256(reinterpret_cast<__m256i *>(l8), fd_votes::VotesLoaded8(lut, rawBin));
      _mm256_store_si256(reinterpret_cast<__m256i *>(p8), fd_votes::VotesPaired8(lut, rawBin));
      _mm_store_si128(reinterpret_cast<__m128i *>(l4), fd_votes::VotesLoaded4(lut, _mm256_castsi256_si128(rawBin)));
      for (int k = 0; k < 8; k++) {
        const int32_t want = lut[bins[k]];
        if (l8[k] != want || p8[k] != want || (k < 4 && l4[k] != want))
          *failure = "bin " + std::to_string(raw[k]) + " in lane " + std::to_string(k) + ": loaded8 " +
                     std::to_string(l8[k]) + ", paired8 " + std::to_string(p8[k]) +
                     (k < 4 ? ", loaded4 " + std::to_string(l4[k]) : std::string()) + ", table " + std::to_string(want);
      }
    }
}

TEST(LutHaarRow, VotesOfEveryBinInEveryLane) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(42);
  for (int table = 0; table < 4; table++) {
    // The table sits at the end of its storage, so a read past its 48 entries shows under the
    // sanitizers; entries all distinct, the extremes among them.
    std::vector<MShort> store(FD_LUT_BINS);
    for (int i = 0; i < FD_LUT_BINS; i++) store[size_t(i)] = MShort(table == 0 ? i * 1361 - 32768 : int(rng() % 65536) - 32768);
    store[size_t(table * 5)] = -32768;
    store[size_t(47 - table)] = 32767;
    for (const int step : {1, 5, 13, 47})
      for (const int offset : {0, 16, 32}) {
        std::string failure;
        ExpectVotesForms(store.data(), step, offset, &failure);
        ASSERT_TRUE(failure.empty()) << "table " << table << ", step " << step << ", offset " << offset << ": " << failure;
      }
  }
}
#endif

}  // namespace
