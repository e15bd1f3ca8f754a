// The skin complexion's tuned row kernel against the portable one, byte for byte: both packed
// layouts, pair counts around its eight-pair vectors, weights with zeros among them and at 255,
// bytes at 0 and 255, the strengths' whole range, targets at the ends, chroma on and off.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zgt_beauty_row.h"

namespace {

struct Strengths {
  MLong ws, q;
};
struct Target {
  MLong yt, ut, vt;
};

TEST(ZgtBeautyRow, TunedKernelWritesThePortableBytes) {
  const GT31BeautyRowFn tuned = GT31BeautyRowTuned();
  if (tuned == nullptr) GTEST_SKIP() << "this build or processor has no tuned row kernel";
  const MLong pairCounts[] = {0, 1, 7, 8, 9, 15, 16, 17, 33, 256};
  const Strengths strengths[] = {{0, 0}, {256, 100}, {128, 20}, {37, 60}, {256, 0}, {0, 100}, {200, 99}};
  const Target targets[] = {{180, 110, 150}, {0, 0, 0}, {255, 255, 255}, {16, 240, 128}};
  // Pixels: random, all 0, all 255, and 0 or 255 at random; weights: random with a third 0, all
  // 255, and 0 or 255.
  long pairsSeen = 0;
  for (int layout = 0; layout < 2; ++layout)
    for (int fill = 0; fill < 4; ++fill)
      for (int weighting = 0; weighting < 3; ++weighting)
        for (MLong pairs : pairCounts)
          for (MLong chroma : {0, 1}) {
            std::mt19937 rng((uint32_t)(layout * 1000 + fill * 100 + weighting * 10 + pairs + 7 * chroma));
            std::vector<MByte> px((size_t)(4 * pairs + 8));
            for (MByte &b : px)
              b = fill == 0 ? (MByte)rng() : fill == 1 ? 0 : fill == 2 ? 255 : (MByte)(rng() & 1 ? 255 : 0);
            std::vector<MLong> w0((size_t)pairs + 1), w1((size_t)pairs + 1);
            for (MLong k = 0; k < pairs; ++k) {
              auto weight = [&]() -> MLong {
                if (weighting == 1) return 255;
                if (weighting == 2) return rng() & 1 ? 255 : 0;
                return rng() % 3 == 0 ? 0 : (MLong)(rng() % 256);
              };
              w0[(size_t)k] = weight(), w1[(size_t)k] = weight();
            }
            const Strengths &s = strengths[(size_t)(pairs + fill + weighting) % 7];
            const Target &t = targets[(size_t)(pairs + layout + chroma) % 4];
            std::vector<MByte> want = px, got = px;
            auto row = [&](std::vector<MByte> &bytes) {
              MByte *b = bytes.data() + 4;  // the row starts past a guard word
              // YUYV: Y0 U Y1 V; Y1VY0U: Y1 V Y0 U.
              return layout == 0 ? GT31BeautyRow{b, b + 2, b + 1, b + 3, 4, 4, pairs, w0.data(), w1.data(), s.ws, s.q,
                                                 t.yt, t.ut, t.vt, chroma}
                                 : GT31BeautyRow{b + 2, b, b + 3, b + 1, 4, 4, pairs, w0.data(), w1.data(), s.ws, s.q,
                                                 t.yt, t.ut, t.vt, chroma};
            };
            const GT31BeautyRow a = row(want), b = row(got);
            GT31BeautyRow_C(&a);
            tuned(&b);
            ASSERT_EQ(want, got) << "layout " << layout << " fill " << fill << " weighting " << weighting << " pairs "
                                 << pairs << " chroma " << chroma << " ws " << s.ws << " q " << s.q << " target "
                                 << t.yt << "," << t.ut << "," << t.vt;
            pairsSeen += pairs;
          }
  EXPECT_GT(pairsSeen, 10000);
}

// The portable kernel on one pair against the transform worked by hand: weights (255, 0) at
// ws 256, q 60 towards (180, 110, 150).
TEST(ZgtBeautyRow, OnePairByHand) {
  MByte px[4] = {100, 90, 200, 160};  // Y0 U Y1 V
  const MLong w0 = 255, w1 = 0;
  GT31BeautyRow r{px, px + 2, px + 1, px + 3, 4, 4, 1, &w0, &w1, 256, 60, 180, 110, 150, 1};
  GT31BeautyRow_C(&r);
  // Y0: a = 255, a2 = 99, Y = (100 * 157 + 99 * 256) >> 8 = 160; p = 59,
  // Y += (100 * 36 * 20) >> 15 = 2 -> 162. Y1 with weight 0 stays 200.
  // pc = 60 * 127 / 100 = 76: U += (76 * 20 * 100) >> 15 = 4 -> 94; V += (76 * -10 * 110) >> 15 = -3 -> 157.
  EXPECT_EQ(162, px[0]);
  EXPECT_EQ(200, px[2]);
  EXPECT_EQ(94, px[1]);
  EXPECT_EQ(157, px[3]);
}

}  // namespace
