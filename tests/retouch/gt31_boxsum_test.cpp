// The column sums under the box reduction: the tuned twin against the portable kernel byte column
// by byte column, and the reduction of packed 4:2:2 images against box means written out pixel by
// pixel, on widths, factors and sizes that cross the kernel's vectors and the reduction's chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gt31_boxsum.h"
#include "gt31_test_util.h"

using namespace gt31test;

namespace {

TEST(Gt31BoxSum, TunedColumnSumsAreThePortableOnes) {
  const GT31ColumnSumsFn tuned = GT31ColumnSumsTuned();
  if (tuned == nullptr) GTEST_SKIP() << "this build has no tuned column sums";
  // Byte counts around the vector (16) and the four-vector stripe (64); row counts around the
  // 256 rows the 16-bit lanes hold; sources off any alignment, random and all 255.
  const MLong byteCounts[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 200, 2048, 2051};
  const MLong rowCounts[] = {1, 2, 16, 255, 256, 257, 513};
  const MLong pitch = 2051 + 29;
  for (int fill : {0, 1, 2}) {
    std::vector<MByte> src((size_t)pitch * 513 + 3);
    std::mt19937 rng(7 + fill);
    for (MByte &b : src) b = fill == 0 ? (MByte)rng() : fill == 1 ? 255 : (MByte)(rng() & 1 ? 255 : 0);
    for (MLong bytes : byteCounts)
      for (MLong rows : rowCounts)
        for (MLong offset : {0, 3}) {
          std::vector<MDWord> want((size_t)bytes + 1, 0xDEADBEEF), got(want);
          GT31ColumnSums_C(src.data() + offset, pitch, rows, bytes, want.data());
          tuned(src.data() + offset, pitch, rows, bytes, got.data());
          ASSERT_EQ(want, got) << "fill " << fill << " bytes " << bytes << " rows " << rows << " offset " << offset;
          // The portable sums themselves: the byte columns added up, nothing written past them.
          for (MLong b = 0; b < bytes; b += 37) {
            MDWord s = 0;
            for (MLong r = 0; r < rows; ++r) s += src[(size_t)(offset + r * pitch + b)];
            ASSERT_EQ(s, want[(size_t)b]) << bytes << " " << rows << " column " << b;
          }
          ASSERT_EQ(0xDEADBEEFu, want[(size_t)bytes]);
        }
  }
}

struct Reduction {
  MLong w, h, fx, fy;
};

TEST(Gt31BoxSum, PackedReductionIsTheBoxMeanOfEveryPixel) {
  Pool pool;
  // Factors odd and even, unequal, 1, and wider than the reduction's 1024-pixel chunks; widths
  // odd, with boxes that straddle a chunk's end; a destination larger than the source allows.
  const Reduction cases[] = {{20, 12, 2, 2},  {21, 9, 3, 3},   {37, 11, 5, 2},    {2600, 7, 3, 7},
                             {2049, 5, 1, 1}, {3001, 4, 1500, 2}, {4100, 3, 1025, 1}, {640, 34, 16, 16},
                             {35, 17, 7, 1},  {64, 300, 4, 260}};
  for (MDWord fmt : {GT31_FMT_YUYV, GT31_FMT_Y1VY0U})
    for (const Reduction &c : cases)
      for (bool bright : {false, true}) {
        SCOPED_TRACE(testing::Message() << std::hex << fmt << std::dec << " " << c.w << "x" << c.h << " by " << c.fx
                                        << "x" << c.fy << (bright ? " all 255" : " random"));
        Img src(pool.handle, fmt, c.w, c.h);
        ASSERT_EQ(0, src.rc);
        src.Random((uint32_t)(c.w * 31 + c.h));
        if (bright) std::memset(src.im.pBuffer, 255, GT31ImgBufferSize(fmt, c.w, c.h));
        // Boxes read whole pairs only: an odd width's last pixel is left out.
        const MLong ow = (c.w & ~1) / c.fx, oh = c.h / c.fy;
        ASSERT_GT(ow, 0);
        Img out(pool.handle, GT31_FMT_YUV, ow + 2, oh + 1);
        ASSERT_EQ(0, out.rc);
        std::memset(out.im.pBuffer, 0, GT31ImgBufferSize(GT31_FMT_YUV, ow + 2, oh + 1));
        GT31ReduceImage(&src.im, &out.im, c.fx, c.fy);
        const MLong area = c.fx * c.fy;
        for (MLong y = 0; y < oh; ++y)
          for (MLong x = 0; x < ow; ++x) {
            MLong s[3] = {0, 0, 0};
            for (MLong j = 0; j < c.fy; ++j)
              for (MLong i = 0; i < c.fx; ++i) {
                const MDWord p = GT31ImgGetPixel(&src.im, c.fx * x + i, c.fy * y + j);
                s[0] += p >> 16, s[1] += (p >> 8) & 255, s[2] += p & 255;
              }
            const MDWord want = (MDWord)(s[0] / area) << 16 | (MDWord)(s[1] / area) << 8 | (MDWord)(s[2] / area);
            ASSERT_EQ(want, GT31ImgGetPixel(&out.im, x, y)) << x << "," << y;
          }
        // A column the source's width still covers but whose box lacks its last pair (an odd
        // width) repeats the last box; columns and rows beyond the source's size are left.
        const MLong filled = std::min(ow + 2, c.w / c.fx);
        for (MLong y = 0; y <= oh; ++y)
          for (MLong x = 0; x < ow + 2; ++x) {
            if (y < oh && x < ow) continue;
            const MDWord want = y < oh && x < filled ? GT31ImgGetPixel(&out.im, ow - 1, y) : 0u;
            ASSERT_EQ(want, GT31ImgGetPixel(&out.im, x, y)) << x << "," << y;
          }
      }
}

}  // namespace
