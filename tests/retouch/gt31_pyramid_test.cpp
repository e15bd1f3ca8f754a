// Block pyramids (geometry, placement, transfer, analysis and synthesis) and the non-local filter
// (weight table, distances, the pre-filter, one tile against a reference written from the rules).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gt31_test_util.h"

using namespace gt31test;

namespace {

// A smooth picture with mild noise: no detail band value needs clamping.
void SmoothNoisy(MByte *p, MLong pitch, MLong w, MLong h, uint32_t seed) {
  std::mt19937 rng(seed);
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      p[y * pitch + x] = (MByte)(60 + (x * 3 + y * 2) % 90 + (MLong)(rng() % 41) - 20);
}

TEST(Gt31Pyramid, LevelsHalveRoundingUpAndShareBuffers) {
  Pool pool;
  GT31BlockPyramid p{0, nullptr, nullptr};
  ASSERT_EQ(0, GT31PB_CreateFrame(pool.handle, &p, 3));
  const MRECT A{16, 16, 16, 16}, D{8, 8, 8, 8};
  ASSERT_EQ(0, GT31PB_Create(pool.handle, &p, 16, 101, 75, nullptr, &A, &D, 3, 1));
  // Each level's size is the previous one halved and rounded up: 101 → 51 → 26 across and 75 → 38
  // → 19 down.
  EXPECT_EQ(101, p.pGauss[0].lImgWidth);
  EXPECT_EQ(51, p.pGauss[1].lImgWidth);
  EXPECT_EQ(38, p.pGauss[1].lImgHeight);
  EXPECT_EQ(26, p.pGauss[2].lImgWidth);
  EXPECT_EQ(19, p.pGauss[2].lImgHeight);
  // Gaussian margins halve but never fall below the detail margins.
  EXPECT_EQ(16, p.pGauss[0].lLeft);
  // The 16 margin halves to 8 at level 1. At level 2 half would be 4, so the detail margin of 8
  // holds it at 8.
  EXPECT_EQ(8, p.pGauss[1].lLeft);
  EXPECT_EQ(8, p.pGauss[2].lLeft);
  // 0x110 equals 272, the format that the non-local tests below read as int8_t samples.
  EXPECT_EQ(0x110u, p.pDetail[0].dwFormat);
  // The shared detail's inner part starts at the Gaussian's.
  EXPECT_EQ(p.pGauss[0].pData + 16 + 16 * p.pGauss[0].lPitch, p.pDetail[0].pData + 8 + 8 * p.pDetail[0].lPitch);
  GT31PB_Release(pool.handle, &p);
  EXPECT_EQ(nullptr, p.pGauss);
  // Every block went back exactly once: the whole pool can be taken again.
  void *all = GT31JMemAlloc(pool.handle, 8 * 1024 * 1024 - 64);
  EXPECT_NE(nullptr, all);
  GT31JMemFree(pool.handle, all);
  // One level: no detail, nothing to analyse or synthesise.
  GT31BlockPyramid one{0, nullptr, nullptr};
  ASSERT_EQ(0, GT31PB_CreateFrame(pool.handle, &one, 1));
  // Null margin rects with a single level are accepted. Both calls below must still return 0.
  ASSERT_EQ(0, GT31PB_Create(pool.handle, &one, 16, 20, 20, nullptr, nullptr, nullptr, 1, 1));
  EXPECT_EQ(0, GT31PB_Analysis(pool.handle, &one, nullptr));
  EXPECT_EQ(0, GT31PB_Synthesis(pool.handle, &one));
  GT31PB_Release(pool.handle, &one);
}

TEST(Gt31Pyramid, WindowsArePlacedPerLevelAndCutAtTheImage) {
  Pool pool;
  GT31ImgBlockPyramid ipb{0, nullptr};
  const MRECT A{32, 32, 32, 32}, D{8, 8, 8, 8};
  const MSIZE blk{64, 48};
  ASSERT_EQ(0, GT31IPB_Create(pool.handle, &ipb, GT31_FMT_YUV420P, 200, 120, &blk, &A, &D, 3, 2, 1));
  ASSERT_EQ(3, ipb.lPlanes);
  // The window at (160, 96) sized 64 x 48 runs past both image edges, and SetPosEx reports 1 for
  // it.
  EXPECT_EQ(1, GT31IPB_SetPosEx(&ipb, 160, 96, 64, 48, 200, 120));
  const GT31CBlock &y0 = ipb.pPyramids[0].pGauss[0], &y1 = ipb.pPyramids[0].pGauss[1];
  EXPECT_EQ(160, y0.lX);
  // Level 1 of luma sits at half the level-0 position.
  EXPECT_EQ(80, y1.lX);
  // 160 + 64 runs 24 past the image: the inner part ends at its edge.
  EXPECT_EQ(200, y0.lX + y0.lWidth - y0.lLeft - y0.lRight);
  // Down the image, 96 + 48 would reach 144, but the inner part stops at 120, so only 24 rows are
  // inside.
  EXPECT_EQ(120, y0.lY + y0.lHeight - y0.lTop - y0.lBottom);
  const GT31CBlock &u0 = ipb.pPyramids[1].pGauss[0];
  // The 4:2:0 chroma plane halves the window position (80, 48), the image width (100) and the 32
  // margin (16).
  EXPECT_EQ(80, u0.lX);
  EXPECT_EQ(48, u0.lY);
  EXPECT_EQ(100, u0.lImgWidth);
  EXPECT_EQ(16, u0.lLeft);
  EXPECT_EQ(100, u0.lX + u0.lWidth - u0.lLeft - u0.lRight);
  GT31IPB_Release(pool.handle, &ipb);
}

// Analysis then synthesis gives back every sample of level 0, for shared and separate detail
// buffers, odd and even sizes, and windows inside the image and at its edges.
TEST(Gt31Pyramid, AnalysisThenSynthesisRoundTripsExactly) {
  Pool pool;
  struct Case {
    MLong W, H, x, y, bw, bh, levels;
  };
  // Each case gives the image size, window origin, window size and level count. Some windows run
  // past the right or bottom edge, as 64 + 40 > 99 does.
  const Case cases[] = {{64, 48, 0, 0, 64, 48, 3},   {101, 75, 0, 0, 101, 75, 3}, {99, 61, 24, 16, 40, 32, 2},
                        {99, 61, 64, 40, 40, 32, 3}, {120, 90, 8, 8, 96, 80, 4},  {37, 29, 0, 8, 37, 21, 2}};
  for (const Case &c : cases)
    for (MLong share : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " at " << c.x << "," << c.y << " share " << share);
      Img img(pool.handle, GT31_FMT_GRAY, c.W, c.H);
      SmoothNoisy(img.im.pBuffer, img.im.lPitch[0], c.W, c.H, (uint32_t)(c.W + c.x));
      const std::vector<MByte> before = img.Bytes();
      GT31ImgBlockPyramid ipb{0, nullptr};
      MRECT A, D;
      // The Gaussian margin is 8 doubled once per extra level, so it is back to 8 at the top
      // level. For example, 3 levels give 32, 16 and 8.
      GT31SetRectExt(&A, 8 << (c.levels - 1));
      GT31SetRectExt(&D, 8);
      const MSIZE blk{c.bw, c.bh};
      ASSERT_EQ(0, GT31IPB_Create(pool.handle, &ipb, GT31_FMT_GRAY, c.W, c.H, &blk, &A, &D, c.levels, 0, share));
      GT31IPB_SetPosEx(&ipb, c.x, c.y, c.bw, c.bh, c.W, c.H);
      // A last argument of 1 copies the image window into the pyramid. The call with 0 below
      // writes the pyramid back into the image.
      ASSERT_EQ(0, GT31IPB_UpdateBlock(&ipb, &img.im, 1));
      const GT31CBlock &g0 = ipb.pPyramids[0].pGauss[0];
      // The inner size leaves out the margins. At an image edge it is smaller than the requested
      // window.
      const MLong iw = g0.lWidth - g0.lLeft - g0.lRight, ih = g0.lHeight - g0.lTop - g0.lBottom;
      std::vector<MByte> inner(iw * ih);
      for (MLong y = 0; y < ih; ++y)
        std::memcpy(&inner[y * iw], g0.pData + (g0.lTop + y) * g0.lPitch + g0.lLeft, iw);
      ASSERT_EQ(0, GT31IPB_Analysis(pool.handle, &ipb));
      // The detail bands hold signed differences, small for a smooth picture.
      const GT31CBlock &d0 = ipb.pPyramids[0].pDetail[0];
      MLong big = 0;
      for (MLong y = 0; y < ih; ++y)
        for (MLong x = 0; x < iw; ++x) big = std::max<MLong>(big, std::abs((int8_t)d0.pData[(d0.lTop + y) * d0.lPitch + d0.lLeft + x]));
      // The bound of 100 leaves room below the int8_t limit of 127.
      EXPECT_LT(big, 100);
      // A gray image has only plane 0, so that plane pyramid's own Synthesis rebuilds level 0 in
      // place.
      ASSERT_EQ(0, GT31PB_Synthesis(pool.handle, &ipb.pPyramids[0]));
      for (MLong y = 0; y < ih; ++y)
        for (MLong x = 0; x < iw; ++x)
          ASSERT_EQ(inner[y * iw + x], g0.pData[(g0.lTop + y) * g0.lPitch + g0.lLeft + x]) << x << "," << y;
      // The image is cleared first, so every checked byte in the window must come from the
      // write-back.
      std::memset(img.im.pBuffer, 0, img.Bytes().size());
      ASSERT_EQ(0, GT31IPB_UpdateBlock(&ipb, &img.im, 0));
      // Only the part of the window that lies inside the image is compared.
      for (MLong y = c.y; y < std::min(c.y + c.bh, c.H); ++y)
        for (MLong x = c.x; x < std::min(c.x + c.bw, c.W); ++x)
          ASSERT_EQ(before[y * img.im.lPitch[0] + x], img.im.pBuffer[y * img.im.lPitch[0] + x]);
      GT31IPB_Release(pool.handle, &ipb);
    }
}

// The analysis with gains leaves every byte of every level's record (the detail bands with their
// margins, and the Gaussian levels they share buffers with) as the plain analysis followed by the
// product of each whole detail record: gains that clamp, shrink, flip the sign, leave the band
// alone, or do not fit 16 bits (the separate product), on windows inside the image, cut at its
// edges and so narrow that the mirror fill leaves part of a margin as it is, with shared and separate detail buffers, one plane and the three of packed 4:2:2.
TEST(Gt31Pyramid, ScaledAnalysisEqualsAnalysisThenProduct) {
  Pool pool;
  struct Geometry {
    MDWord fmt;
    MLong W, H, x, y, bw, bh, levels;
  };
  const Geometry geometries[] = {{GT31_FMT_GRAY, 99, 61, 24, 16, 40, 32, 3}, {GT31_FMT_GRAY, 101, 75, 0, 0, 101, 75, 3},
                                 {GT31_FMT_GRAY, 99, 61, 64, 40, 40, 32, 2}, {GT31_FMT_GRAY, 120, 90, 8, 8, 96, 80, 4},
                                 {GT31_FMT_GRAY, 99, 61, 92, 54, 40, 32, 3}, {GT31_FMT_GRAY, 64, 64, 0, 0, 6, 5, 3},
                                 {GT31_FMT_YUYV, 96, 64, 40, 24, 48, 32, 3}, {GT31_FMT_YUYV, 96, 64, 0, 0, 96, 64, 2}};
  struct Gains {
    MLong luma[3], chroma[3];
  };
  // Each set holds one gain per detail level for luma and one for chroma, including 256, 32767,
  // -32768 and ±40000.
  const Gains gains[] = {{{300, 180, 512}, {90, 256, 700}},
                         {{100, 300, 90}, {200, 256, 60}},
                         {{-500, 256, 40}, {32767, -32768, 1}},
                         {{40000, 0, 256}, {256, -40000, 257}}};
  for (const Geometry &g : geometries)
    for (MLong share : {1, 0})
      for (const Gains &k : gains) {
        SCOPED_TRACE(testing::Message() << std::hex << g.fmt << std::dec << " " << g.W << "x" << g.H << " at " << g.x
                                        << "," << g.y << " share " << share << " gains " << k.luma[0]);
        Img img(pool.handle, g.fmt, g.W, g.H);
        const MLong bytes = GT31ImgBufferSize(g.fmt, g.W, g.H), pitch = img.im.lPitch[0];
        // Squares of 0 and 255 at random beside squares of mild noise, so that the differences reach
        // both ends of the signed range (and clamp there) and the products clamp too.
        std::mt19937 rng((uint32_t)(g.W * 7 + g.x + share));
        // Bytes fall in 8 x 8 squares of the raw buffer laid out as a checkerboard. Odd squares
        // get 0 or 255 and even squares get 100..139. In packed 4:2:2 the squares cut across
        // interleaved luma and chroma bytes.
        for (MLong i = 0; i < bytes; ++i)
          img.im.pBuffer[i] = (MByte)(((i % pitch) / 8 + (i / pitch) / 8) % 2 ? (rng() & 1) * 255 : 100 + rng() % 40);
        // Only packed 4:2:2 has three planes, so only it gets chroma levels.
        const MLong planes = g.fmt == GT31_FMT_YUYV ? 3 : 1;
        // Both pyramids are built and filled alike. ipb[0] takes the scaled analysis, and ipb[1]
        // the plain analysis followed by the product.
        GT31ImgBlockPyramid ipb[2] = {{0, nullptr}, {0, nullptr}};
        MRECT A, D;
        GT31SetRectExt(&A, 8 << (g.levels - 1));
        GT31SetRectExt(&D, 8);
        const MSIZE blk{g.bw, g.bh};
        for (GT31ImgBlockPyramid &p : ipb) {
          ASSERT_EQ(0, GT31IPB_Create(pool.handle, &p, g.fmt, g.W, g.H, &blk, &A, &D, g.levels,
                                      planes > 1 ? g.levels : 0, share));
          GT31IPB_SetPosEx(&p, g.x, g.y, g.bw, g.bh, g.W, g.H);
          // Margin bytes that no step writes hold the same in both.
          for (MLong q = 0; q < p.lPlanes; ++q)
            for (MLong l = 0; l < p.pPyramids[q].lLevels; ++l)
              for (const GT31CBlock *c : {&p.pPyramids[q].pGauss[l], &p.pPyramids[q].pDetail[l]})
                if (c->pData != nullptr && (l + 1 < p.pPyramids[q].lLevels || c == &p.pPyramids[q].pGauss[l]))
                  for (MLong y = 0; y < c->lHeight; ++y) std::memset(c->pData + y * c->lPitch, 0x5A, c->lWidth);
          ASSERT_EQ(0, GT31IPB_UpdateBlock(&p, &img.im, 1));
        }
        ASSERT_EQ(0, GT31IPB_AnalysisScaled(pool.handle, &ipb[0], k.luma, k.chroma));
        ASSERT_EQ(0, GT31IPB_Analysis(pool.handle, &ipb[1]));
        for (MLong p = 0; p < planes; ++p)
          for (MLong l = 0; l + 1 < ipb[1].pPyramids[p].lLevels; ++l) {
            GT31CBlock &d = ipb[1].pPyramids[p].pDetail[l];
            // The product runs in place over the whole detail record, margins included, from
            // int8_t to int8_t. Plane 0 takes its level's luma gain and the other planes take the
            // chroma gain.
            ASSERT_EQ(0, GT31ImgMulti(d.pData, d.lPitch, GT31_SAMPLE_I8, d.pData, d.lPitch, GT31_SAMPLE_I8, d.lWidth,
                                      d.lHeight, (p == 0 ? k.luma : k.chroma)[l]));
          }
        auto same = [](const GT31CBlock &a, const GT31CBlock &b, const char *what, MLong p, MLong l) {
          for (MLong y = 0; y < a.lHeight; ++y)
            for (MLong x = 0; x < a.lWidth; ++x)
              ASSERT_EQ(b.pData[y * b.lPitch + x], a.pData[y * a.lPitch + x])
                  << what << " of plane " << p << " level " << l << " at " << x << "," << y;
        };
        for (MLong p = 0; p < planes; ++p) {
          const GT31BlockPyramid &a = ipb[0].pPyramids[p], &b = ipb[1].pPyramids[p];
          for (MLong l = 0; l < a.lLevels; ++l) {
            // Gaussian levels are compared too, because with share set their buffers overlap the
            // detail records, as the first test shows.
            same(a.pGauss[l], b.pGauss[l], "Gaussian level", p, l);
            if (l + 1 < a.lLevels) same(a.pDetail[l], b.pDetail[l], "detail", p, l);
          }
        }
        for (GT31ImgBlockPyramid &p : ipb) GT31IPB_Release(pool.handle, &p);
      }
}

TEST(Gt31Pyramid, PackedImageWindowRoundTripsThroughEveryPlane) {
  Pool pool;
  for (MDWord fmt : {GT31_FMT_YUYV, GT31_FMT_YUV420LP, GT31_FMT_YUV422P, GT31_FMT_Y8U4V4, GT31_FMT_YUV}) {
    SCOPED_TRACE(testing::Message() << std::hex << fmt);
    const MLong W = 96, H = 64;
    Img img(pool.handle, fmt, W, H);
    const MLong bytes = GT31ImgBufferSize(fmt, W, H), pitch = img.im.lPitch[0];
    // The buffer is filled as rows of pitch bytes over its whole size, so chroma planes and
    // interleaved chroma bytes get values too.
    SmoothNoisy(img.im.pBuffer, pitch, pitch, bytes / pitch, 21);
    const std::vector<MByte> before = img.Bytes();
    GT31ImgBlockPyramid ipb{0, nullptr};
    MRECT A, D;
    GT31SetRectExt(&A, 16);
    GT31SetRectExt(&D, 8);
    const MSIZE blk{48, 32};
    // This pyramid has two luma levels, one chroma level and shared detail.
    ASSERT_EQ(0, GT31IPB_Create(pool.handle, &ipb, fmt, W, H, &blk, &A, &D, 2, 1, 1));
    GT31IPB_SetPosEx(&ipb, 40, 24, 48, 32, W, H);
    ASSERT_EQ(0, GT31IPB_UpdateBlock(&ipb, &img.im, 1));
    // Level 0 of each plane holds the window's samples.
    const GT31CBlock &y0 = ipb.pPyramids[0].pGauss[0];
    // The shifts read luma from bits 16..23 and U from bits 8..15 of GetPixel. Point (41, 25) is
    // window sample (1, 1).
    EXPECT_EQ(GT31ImgGetPixel(&img.im, 41, 25) >> 16, (MDWord)y0.pData[(y0.lTop + 1) * y0.lPitch + y0.lLeft + 1]);
    const GT31CBlock &u0 = ipb.pPyramids[1].pGauss[0];
    // The chroma offset depends on subsampling. At full width x is 43 - 40 = 3 and at half width
    // 21 - 20 = 1. At full height y is 1 and at half height 12 - 12 = 0.
    const MLong cx = u0.lImgWidth == W ? 43 - 40 : 43 / 2 - 20, cy = u0.lImgHeight == H ? 1 : 25 / 2 - 12;
    EXPECT_EQ((GT31ImgGetPixel(&img.im, 43, 25) >> 8) & 255,
              (MDWord)u0.pData[(u0.lTop + cy) * u0.lPitch + u0.lLeft + cx]);
    ASSERT_EQ(0, GT31IPB_Analysis(pool.handle, &ipb));
    // Synthesis runs per plane. A chroma plane with one level has no detail to add.
    for (MLong i = 0; i < ipb.lPlanes; ++i) ASSERT_EQ(0, GT31PB_Synthesis(pool.handle, &ipb.pPyramids[i]));
    std::memset(img.im.pBuffer, 0, (size_t)bytes);
    ASSERT_EQ(0, GT31IPB_UpdateBlock(&ipb, &img.im, 0));
    const std::vector<MByte> after = img.Bytes();
    Img ref(pool.handle, fmt, W, H);
    std::memcpy(ref.im.pBuffer, before.data(), (size_t)bytes);
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x) {
        const bool in = x >= 40 && x < 88 && y >= 24 && y < 56;
        const MDWord got = GT31ImgGetPixel(&img.im, x, y), want = GT31ImgGetPixel(&ref.im, x, y);
        if (in) ASSERT_EQ(want, got) << x << "," << y;
        else ASSERT_EQ(0u, got >> 16) << "written outside the window at " << x << "," << y;
      }
    GT31IPB_Release(pool.handle, &ipb);
  }
}

// ---- Non-local filter -----------------------------------------------------------------------

TEST(Gt31NonLocal, WeightTableAndDistances) {
  Pool pool;
  GT31NLTable t{nullptr, 0};
  ASSERT_EQ(0, GT31CreateNLTable(pool.handle, &t));
  ASSERT_EQ(64, t.lSize);
  // The table falls from 16 at index 0. Entries 38..55 are 1 and the last eight are 0, so any
  // index past 55 gives no weight.
  const int head[10] = {16, 15, 14, 13, 12, 12, 11, 10, 10, 9};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(head[i], t.pData[i]);
  for (int i = 38; i < 56; ++i) EXPECT_EQ(1, t.pData[i]) << i;
  for (int i = 56; i < 64; ++i) EXPECT_EQ(0, t.pData[i]) << i;
  GT31ReleaseNLTable(pool.handle, &t);
  EXPECT_EQ(nullptr, t.pData);
  // A second release of an already released table must be accepted.
  GT31ReleaseNLTable(pool.handle, &t);

  std::mt19937 rng(5);
  // The 8 x 8 windows are read from 12-byte rows, so columns 8..11 are never used.
  MByte a[8 * 12], b[8 * 12];
  for (MByte &v : a) v = (MByte)rng();
  for (MByte &v : b) v = (MByte)rng();
  MLong su = 0, si = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      su += std::abs(a[y * 12 + x] - b[y * 12 + x]);
      si += std::abs((int8_t)a[y * 12 + x] - (int8_t)b[y * 12 + x]);
    }
  // The distance is the absolute-difference sum squared and shifted right by 6. At most it is
  // 16320 squared, which fits 32 bits. Format 16 reads bytes unsigned and 272 reads them as
  // int8_t.
  EXPECT_EQ((MDWord)((su * su) >> 6), GT31DiffAbsSum(a, 12, b, 12, 16));
  EXPECT_EQ((MDWord)((si * si) >> 6), GT31DiffAbsSum(a, 12, b, 12, 272));
  EXPECT_EQ(0u, GT31DiffAbsSum(a, 12, b, 12, 32));
}

// A block of w x h inner samples with margins of 8, filled by a function of interior coordinates.
struct NLBlock {
  NLBlock(MHandle m, MLong w, MLong h, MDWord fmt) : mem(m) {
    const MRECT margins{8, 8, 8, 8};
    GT31CB_Init_Ex(m, &b, fmt, &margins, w, h, w, h);
  }
  ~NLBlock() { GT31CB_Release(mem, &b); }
  // Coordinates are interior ones, so -8 is the first margin sample.
  MByte &at(MLong x, MLong y) { return b.pData[(y + 8) * b.lPitch + x + 8]; }
  template <typename F>
  void Fill(F f) {
    // The loop covers the margins too, taking the record's width and height to include 8 on each
    // side.
    for (MLong y = -8; y < b.lHeight - 8; ++y)
      for (MLong x = -8; x < b.lWidth - 8; ++x) at(x, y) = (MByte)f(x, y);
  }
  MHandle mem;
  GT31CBlock b{};
};

struct NoiseMapBuf {
  // The 16 x 16 map has a border of 4 on every side. The first cells x cells of its interior take
  // the given level and the rest stays 0. cell sets the map's cell width and height.
  NoiseMapBuf(MLong cells, MByte level, MLong cell) : data(16 * 16, 0) {
    map.pData = data.data();
    map.lWidth = map.lHeight = map.lPitch = 16;
    for (int i = 0; i < 4; ++i) map.lBorder[i] = 4;
    map.lCellWidth = map.lCellHeight = cell;
    for (MLong y = 0; y < cells; ++y)
      for (MLong x = 0; x < cells; ++x) data[(y + 4) * 16 + x + 4] = level;
  }
  std::vector<MByte> data;
  GT31NoiseMap map{};
};

TEST(Gt31NonLocal, RequestsWithoutWorkAreRefusedOrLeftAlone) {
  Pool pool;
  NLBlock blk(pool.handle, 16, 16, 16);
  std::mt19937 rng(6);
  blk.Fill([&](MLong, MLong) { return rng() & 255; });
  const std::vector<MByte> before(blk.b.pData, blk.b.pData + blk.b.lPitch * blk.b.lHeight);
  NoiseMapBuf nm(8, 40, 8);
  // The first field is the strength. The block is both source and target, so the filter works in
  // place.
  GT31FltParam req{256, 0, 0, 2, 0x14, nullptr};
  EXPECT_EQ(0, GT31Flt_Block(pool.handle, &blk.b, &nm.map, &req, &blk.b));
  req.lStrength = 0;
  req.dwFlags = 0;
  // A strength of 0 with no flags is accepted.
  EXPECT_EQ(0, GT31Flt_Block(pool.handle, &blk.b, &nm.map, &req, &blk.b));
  req.dwFlags = 0x04;
  // Flag 0x04 on its own is refused.
  EXPECT_EQ(ZGT_ERR_FLAG, GT31Flt_Block(pool.handle, &blk.b, &nm.map, &req, &blk.b));
  // Noise level 0 leaves every tile.
  NoiseMapBuf zero(8, 0, 8);
  req.dwFlags = 0x14;
  // A noise level of 0 must leave every byte unchanged, margins included.
  EXPECT_EQ(0, GT31Flt_Block(pool.handle, &blk.b, &zero.map, &req, &blk.b));
  EXPECT_EQ(before, std::vector<MByte>(blk.b.pData, blk.b.pData + blk.b.lPitch * blk.b.lHeight));
}

TEST(Gt31NonLocal, FlatTilesAreExactAndTilesStartWhereTheWidthSays) {
  Pool pool;
  for (MDWord fmt : {16u, 272u})
    for (MDWord flags : {0x10u, 0x14u, 0x19u}) {
      NLBlock blk(pool.handle, 16, 16, fmt);
      // For the signed format the fill is the byte pattern of -37.
      const MLong v = fmt == 16 ? 173 : (MByte)(int8_t)-37;
      blk.Fill([&](MLong, MLong) { return v; });
      NoiseMapBuf nm(8, 60, 8);
      GT31FltParam req{0, 0, 0, 2, flags, nullptr};
      // In a flat tile every candidate holds the same value, so any weighted mean returns it.
      ASSERT_EQ(0, GT31Flt_Block(pool.handle, &blk.b, &nm.map, &req, &blk.b));
      for (MLong y = 0; y < 16; ++y)
        for (MLong x = 0; x < 16; ++x) ASSERT_EQ((MByte)v, blk.at(x, y)) << fmt << " " << flags;
    }
  // A gentle ramp through the pre-filter alone (strength 0): each tile takes its window mean, so
  // the tiles show where they start.
  for (MLong W : {20, 18}) {
    NLBlock blk(pool.handle, W, 8, 16);
    blk.Fill([](MLong x, MLong) { return 100 + x; });
    NoiseMapBuf nm(8, 1, 8);
    GT31FltParam req{0, 0, 0, 2, 0x19, nullptr};
    ASSERT_EQ(0, GT31Flt_Block(pool.handle, &blk.b, &nm.map, &req, &blk.b));
    // With W = 20 the tiles start at 0, 8 and 16. With W = 18 they start at -4, 4 and 12, so the
    // first reaches 4 columns into the left margin.
    const std::vector<MLong> starts = W == 20 ? std::vector<MLong>{0, 8, 16} : std::vector<MLong>{-4, 4, 12};
    for (size_t k = 0; k < starts.size(); ++k) {
      // Each tile averages 64 samples, eight rows of 100+s .. 100+s+7. The sum is 64(100+s)+224,
      // adding 32 gives 64(100+s)+256, and shifting by 6 gives 100+s+4.
      const MLong s = starts[k], mean = 100 + s + 4;  // (sum of the eight values + 32) >> 6... of a ramp
      // Only row 3 is checked, over the columns that lie in both the tile and the image.
      for (MLong x = std::max<MLong>(s, 0); x < std::min(s + 8, W); ++x) EXPECT_EQ(mean, blk.at(x, 3)) << W << " " << x;
    }
  }
}

// One tile of the non-local mean written out from the rules: candidates, weights, accumulation.
template <typename T>
std::vector<MLong> RefOneBlock(const NLBlock &blk, MLong tx, MLong ty, MLong t, MLong r2, MLong r1, MLong s, MLong n,
                               MLong h, const MByte *table) {
  // T sets how samples are read: MByte for format 16 and int8_t for 272.
  auto at = [&](MLong x, MLong y) { return (MLong)(T)blk.b.pData[(y + 8) * blk.b.lPitch + x + 8]; };
  // The 8 x 8 patch that candidates are compared on is centred on the tile: c is 0 for t = 8 and
  // -2 for t = 4.
  const MLong c = (t - 8) / 2, px = tx + c, py = ty + c;
  auto D = [&](MLong dx, MLong dy) {
    MLong sum = 0;
    for (MLong y = 0; y < 8; ++y)
      for (MLong x = 0; x < 8; ++x) sum += std::abs(at(px + x, py + y) - at(px + x + dx, py + y + dy));
    return (MInt64)((sum * sum) >> 6);
  };
  struct C {
    MLong dx, dy;
    MInt64 d;
  };
  // The zero displacement always comes first, with distance 0.
  std::vector<C> cs{{0, 0, 0}};
  MLong bx = 0, by = 0;
  MInt64 best = 0x7FFFFFFF;
  // With r1 = 1 the eight neighbours are visited in a fixed order. A later one becomes best only
  // if it is strictly nearer, so ties keep the earlier one.
  if (r1 == 1) {
    const MLong order[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
    for (auto &o : order) {
      cs.push_back({o[0], o[1], D(o[0], o[1])});
      if (cs.back().d < best) best = cs.back().d, bx = o[0], by = o[1];
    }
  } else {
    // Otherwise the whole square of radius r1 is taken, and the best is sought only on its outer
    // ring and only when r2 > 0. With r1 = 0 nothing is added and the best stays (0, 0).
    for (MLong dy = -r1; dy <= r1; ++dy)
      for (MLong dx = -r1; dx <= r1; ++dx) {
        if (!dx && !dy) continue;
        cs.push_back({dx, dy, D(dx, dy)});
        if (r2 > 0 && std::max(std::abs(dx), std::abs(dy)) == r1 && cs.back().d < best)
          best = cs.back().d, bx = dx, by = dy;
      }
  }
  auto sg = [](MLong v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
  auto sp = [](MLong v) { return v < 0 ? -1 : 1; };
  // Each of the r2 steps moves one further out from the best. From (1, 0) it gives (2, 0) with (2,
  // -1) and (2, 1). From (1, 1) it gives (2, 2) with (1, 2) and (2, 1). From (0, 0) it gives (0,
  // 0) with (-1, 0) and (0, -1). Repeated candidates count again.
  for (MLong k = 0; k < r2; ++k) {
    const MLong qx = bx + sg(bx), qy = by + sg(by);
    C a, b;
    if (std::abs(qy) < std::abs(qx)) a = {qx, qy - 1, 0}, b = {qx, qy + 1, 0};
    else if (std::abs(qy) > std::abs(qx)) a = {qx - 1, qy, 0}, b = {qx + 1, qy, 0};
    else a = {qx - sp(qx), qy, 0}, b = {qx, qy - sp(qy), 0};
    C p{qx, qy, D(qx, qy)};
    a.d = D(a.dx, a.dy);
    b.d = D(b.dx, b.dy);
    cs.push_back(p), cs.push_back(a), cs.push_back(b);
    // The step's own point wins ties, and a side point replaces it only if strictly nearer.
    C nx = p;
    if (a.d < nx.d) nx = a;
    if (b.d < nx.d) nx = b;
    bx = nx.dx, by = nx.dy;
  }
  // scale is h * 256 / n rounded, so n must not be 0. With h = n = 40 it is 256, and the index
  // below becomes d / 64 rounded.
  const MInt64 scale = ((n >> 1) + h * 256) / n;
  MLong W = 0, taking = 0;
  std::vector<MLong> wt;
  for (const C &k : cs) {
    // The index is d * scale / 16384 rounded. An index outside the table gives weight 0.
    const MInt64 idx = (k.d * scale + 8192) >> 14;
    wt.push_back(idx >= 0 && idx < 64 ? table[idx] : 0);
    // The zero displacement has index 0. With the table built here it weighs 16, so W is at least
    // 16.
    W += wt.back();
    // taking counts the candidates with nonzero weight and chooses which division is used below.
    taking += wt.back() != 0;
  }
  std::vector<MLong> out;
  for (MLong y = 0; y < t; ++y)
    for (MLong x = 0; x < t; ++x) {
      MLong A = 0;
      for (size_t k = 0; k < cs.size(); ++k) A += wt[k] * at(tx + x + cs[k].dx, ty + y + cs[k].dy);
      const MLong d = at(tx + x, ty + y);
      if ((T)-1 < 0) {
        // Taking the floor of a double rounds negative sums correctly, where integer division
        // would truncate toward 0.
        const MLong m = (MLong)std::floor((A + (W >> 1)) / (double)W);  // rounded to nearest, halves up
        // The output moves from the mean m toward the sample d by s/256, so s = 0 gives the mean.
        // The result is then clamped to the int8_t range.
        out.push_back(std::clamp<MLong>(((m << 8) + 128 + s * (d - m)) >> 8, -128, 127));
      } else {
        // With at most 16 weighted candidates, the mean uses the reciprocal 65535 / W and a 16-bit
        // shift. This can differ from the exact division used otherwise.
        const MLong m = taking <= 16 ? (MLong)(((MInt64)(A + (W >> 1)) * (65535 / W)) >> 16) : (A + (W >> 1)) / W;
        // m is never negative here, so the OR with 128 adds 128.
        out.push_back(std::clamp<MLong>((((m << 8) | 128) + s * (d - m)) >> 8, 0, 255));
      }
    }
  return out;
}

TEST(Gt31NonLocal, OneTileMatchesTheRules) {
  Pool pool;
  GT31NLTable table{nullptr, 0};
  ASSERT_EQ(0, GT31CreateNLTable(pool.handle, &table));
  std::vector<MByte> work(4096);
  struct Case {
    MLong t, r2, r1, s, n, h;
  };
  // The cases cover tile sizes 4 and 8, r1 of 0, 1 and 3, and runs with and without outward steps.
  const Case cases[] = {{8, 0, 3, 0, 40, 40}, {8, 2, 1, 60, 30, 20}, {4, 2, 1, 100, 20, 40},
                        {8, 0, 1, 0, 200, 2}, {8, 2, 0, 30, 60, 20},  {4, 0, 3, 128, 10, 40}};
  for (MDWord fmt : {16u, 272u})
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << fmt << " t" << c.t << " r2 " << c.r2 << " r1 " << c.r1 << " n " << c.n);
      NLBlock blk(pool.handle, 16, 16, fmt);
      std::mt19937 rng((uint32_t)(c.n * 7 + c.t));
      // Textured but related neighbourhoods, so that some candidates take part and some drop.
      blk.Fill([&](MLong x, MLong y) {
        // Values run 90..162 in stripes plus noise of 0..12. The signed copy is shifted by 128 to
        // -38..34.
        const MLong v = 90 + 30 * ((x / 3 + y / 2) % 3) + (MLong)(rng() % 13);
        return fmt == 16 ? v : v - 128;
      });
      const std::vector<MLong> want =
          fmt == 16 ? RefOneBlock<MByte>(blk, 4, 4, c.t, c.r2, c.r1, c.s, c.n, c.h, table.pData)
                    : RefOneBlock<int8_t>(blk, 4, 4, c.t, c.r2, c.r1, c.s, c.n, c.h, table.pData);
      std::vector<MByte> out(c.t * c.t);
      // Output rows are t bytes apart, and 4096 bytes of work memory are passed.
      GT31NL_OneBlock(&blk.at(4, 4), blk.b.lPitch, out.data(), c.t, fmt, c.t, c.r2, c.r1, c.s, c.n, c.h, &table,
                      work.data(), 4096);
      for (MLong i = 0; i < c.t * c.t; ++i)
        ASSERT_EQ(want[i], fmt == 16 ? (MLong)out[i] : (MLong)(int8_t)out[i]) << i;
    }
  // A tile whose displaced copies all drop out keeps its values at any strength.
  NLBlock blk(pool.handle, 16, 16, 16);
  std::mt19937 rng(9);
  blk.Fill([&](MLong, MLong) { return rng() & 255; });
  std::vector<MByte> out(64);
  // With n = 1 and h = 40, scale is 10240, so any distance of 102 or more maps past index 63 and
  // drops out. On random bytes only the centre keeps weight 16. The reciprocal path then gives m =
  // d, and s = 0 returns d.
  GT31NL_OneBlock(&blk.at(4, 4), blk.b.lPitch, out.data(), 8, 16, 8, 0, 3, 0, 1, 40, &table, work.data(), 4096);
  for (MLong y = 0; y < 8; ++y)
    for (MLong x = 0; x < 8; ++x) ASSERT_EQ(blk.at(4 + x, 4 + y), out[y * 8 + x]);
  GT31ReleaseNLTable(pool.handle, &table);
}

TEST(Gt31NonLocal, GuidedPreFilterPullsTowardsTheExpandedCoarserLevel) {
  // A flat-enough tile blends with the guide's bilinear expansion; odd rows and columns of an 8-wide
  // tile use the guide's own rounding of the lower pair.
  MByte tile[8 * 8], guide[5 * 5];
  // The tile holds values 100..102, so it counts as flat.
  for (int i = 0; i < 64; ++i) tile[i] = (MByte)(100 + (i % 3));
  // The guide rises by 3 per column and by 1 per row.
  for (int i = 0; i < 25; ++i) guide[i] = (MByte)(90 + 3 * (i % 5) + (i / 5));
  MByte out[64];
  // The call returns 1 when it applies the blend.
  ASSERT_EQ(1, GT31PreFilter(out, 8, tile, 8, 8, guide, 5, 64, 16, 100));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const MLong ref = RefGuide(guide, 5, x, y, 8);
      // The result is one quarter tile plus three quarters guide reference, rounded. At (1, 0) the
      // reference is (90 + 93 + 1) >> 1 = 92 and the tile holds 101, giving (6464 + 17664 + 128)
      // >> 8 = 94.
      ASSERT_EQ((64 * tile[y * 8 + x] + 192 * ref + 128) >> 8, out[y * 8 + x]) << x << "," << y;
    }
  // A textured tile is not flat: the pre-filter leaves it.
  for (int i = 0; i < 64; ++i) tile[i] = (MByte)(i % 2 ? 0 : 250);
  EXPECT_EQ(0, GT31PreFilter(out, 8, tile, 8, 8, guide, 5, 64, 16, 100));
}

}  // namespace
