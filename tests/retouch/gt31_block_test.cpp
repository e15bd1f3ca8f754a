// Blocks (records, window transfers, mirror fills, the half-resolution luminance transfers) and the
// pyramid kernels, each against a plain reference written from its rule.
#include <gtest/gtest.h>

#include <algorithm>

#include "gt31_test_util.h"

using namespace gt31test;

namespace {

// ---- Kernel references ----------------------------------------------------------------------

// Reduction taps of one axis: [1 1] on 0, 1 at the first output; [1 1] on 2X-1, 2X at the last
// output when the source has no sample 2X + 1; [1 2 1] elsewhere.
std::vector<std::pair<MLong, MLong>> RefTaps(MLong X, MLong x1, MLong size) {
  if (X == 0) return {{0, 1}, {1, 1}};
  if (X == x1 - 1 && 2 * x1 > size) return {{2 * X - 1, 1}, {2 * X, 1}};
  return {{2 * X - 1, 1}, {2 * X, 2}, {2 * X + 1, 1}};
}

MLong RefReduce(const std::vector<MByte> &s, MLong pitch, MLong Ws, MLong Hs, MLong X, MLong Y, MLong x1, MLong y1) {
  MLong sum = 0, total = 0;
  for (auto [r, wr] : RefTaps(Y, y1, Hs))
    for (auto [c, wc] : RefTaps(X, x1, Ws)) {
      sum += wr * wc * s[r * pitch + c];
      total += wr * wc;
    }
  return (sum + total / 2) / total;
}

// Bilinear expansion at output (X, Y), rounded or truncating, the far neighbour repeating the edge.
MLong RefExpand(const std::vector<MByte> &s, MLong pitch, MLong Ws, MLong Hs, MLong X, MLong Y, bool round) {
  const MLong i = Y / 2, j = X / 2, i1 = std::min(i + 1, Hs - 1), j1 = std::min(j + 1, Ws - 1);
  auto at = [&](MLong r, MLong c) { return (MLong)s[r * pitch + c]; };
  if (X % 2 == 0 && Y % 2 == 0) return at(i, j);
  if (Y % 2 == 0) return (at(i, j) + at(i, j1) + (round ? 1 : 0)) >> 1;
  if (X % 2 == 0) return (at(i, j) + at(i1, j) + (round ? 1 : 0)) >> 1;
  if (round) return (at(i, j) + at(i, j1) + at(i1, j) + at(i1, j1) + 2) >> 2;
  return (((at(i, j) + at(i1, j)) >> 1) + ((at(i, j1) + at(i1, j1)) >> 1)) >> 1;
}

// ---- Kernels --------------------------------------------------------------------------------

TEST(Gt31Kernels, ReductionUsesBinomialTapsWithTwoTapEdges) {
  const MByte two[4] = {10, 20, 30, 41};
  MByte out = 0;
  ASSERT_EQ(0, GT31ReduceBlock(nullptr, two, 2, 2, 2, 0, 1, 0, 1, &out, 1, 16));
  EXPECT_EQ((10 + 20 + 30 + 41 + 2) / 4, out);
  // Odd and even sources, ranges that start inside the image and at its first output.
  for (MLong Ws : {5, 6, 17, 18})
    for (MLong Hs : {5, 6, 9})
      for (MLong x0 : {0, 1}) {
        const MLong x1 = (Ws + 1) / 2, y1 = (Hs + 1) / 2;
        const std::vector<MByte> s = RandomPlane(Ws * Hs, (uint32_t)(Ws * 31 + Hs));
        std::vector<MByte> d(x1 * y1, 0);
        ASSERT_EQ(0, GT31ReduceBlock(nullptr, s.data(), Ws, Ws, Hs, x0, x1, x0, y1, d.data(), x1, 16));
        for (MLong Y = x0; Y < y1; ++Y)
          for (MLong X = x0; X < x1; ++X)
            ASSERT_EQ(RefReduce(s, Ws, Ws, Hs, X, Y, x1, y1), d[Y * x1 + X]) << Ws << "x" << Hs << " " << X << "," << Y;
      }
  // An empty range or another sample code writes nothing.
  MByte keep = 77;
  GT31ReduceBlock(nullptr, two, 2, 2, 2, 1, 1, 0, 1, &keep, 1, 16);
  GT31ReduceBlock(nullptr, two, 2, 2, 2, 0, 1, 0, 1, &keep, 1, 272);
  EXPECT_EQ(77, keep);
}

TEST(Gt31Kernels, ExpansionAnalysisAndSynthesis) {
  const MByte pair[2] = {10, 11};
  MByte e[2];
  GT31ExpandBlock(e, 2, 0, 2, 0, 1, pair, 2, 2, 1, 16);
  EXPECT_EQ(10, e[0]);
  EXPECT_EQ(11, e[1]);  // (10 + 11 + 1) >> 1
  MByte g[2] = {10, 10};
  GT31AnalysisBlock(nullptr, g, 2, 0, 2, 0, 1, pair, 2, 2, 1, 16);
  EXPECT_EQ(0, (int8_t)g[1]);  // truncating prediction 10
  for (MLong Ws : {4, 5})
    for (MLong Hs : {3, 4}) {
      const MLong W = 2 * Ws, H = 2 * Hs;
      const std::vector<MByte> coarse = RandomPlane(Ws * Hs, (uint32_t)(Ws + 7 * Hs));
      std::vector<MByte> out(W * H);
      GT31ExpandBlock(out.data(), W, 0, W, 0, H, coarse.data(), Ws, Ws, Hs, 16);
      for (MLong Y = 0; Y < H; ++Y)
        for (MLong X = 0; X < W; ++X) ASSERT_EQ(RefExpand(coarse, Ws, Ws, Hs, X, Y, true), out[Y * W + X]);
      // Fused analysis stores level minus truncating prediction (clamped); synthesis restores it.
      const std::vector<MByte> level = RandomPlane(W * H, (uint32_t)(3 * Ws + Hs));
      std::vector<MByte> work = level;
      GT31AnalysisBlock(nullptr, work.data(), W, 0, W, 0, H, coarse.data(), Ws, Ws, Hs, 16);
      for (MLong Y = 0; Y < H; ++Y)
        for (MLong X = 0; X < W; ++X) {
          const MLong E = RefExpand(coarse, Ws, Ws, Hs, X, Y, false);
          ASSERT_EQ(std::clamp<MLong>(level[Y * W + X] - E, -128, 127), (int8_t)work[Y * W + X]);
        }
      GT31SynthesisBlock(nullptr, work.data(), W, 0, W, 0, H, coarse.data(), Ws, Ws, Hs, 16);
      for (MLong Y = 0; Y < H; ++Y)
        for (MLong X = 0; X < W; ++X) {
          const MLong E = RefExpand(coarse, Ws, Ws, Hs, X, Y, false);
          const MLong d = std::clamp<MLong>(level[Y * W + X] - E, -128, 127);
          ASSERT_EQ(std::clamp<MLong>(E + d, 0, 255), work[Y * W + X]);
        }
    }
  // A level more than 127 above its prediction keeps prediction + 127.
  const MByte low[1] = {0};
  MByte hi[1] = {200};
  GT31AnalysisBlock(nullptr, hi, 1, 0, 1, 0, 1, low, 1, 1, 1, 16);
  EXPECT_EQ(127, (int8_t)hi[0]);
  GT31SynthesisBlock(nullptr, hi, 1, 0, 1, 0, 1, low, 1, 1, 1, 16);
  EXPECT_EQ(127, hi[0]);
}

// Rows wider than the kernels' chunks of 256 source columns, odd sizes, and ranges that start and
// end inside the image at odd and even positions: every kernel against its reference.
TEST(Gt31Kernels, WideRowsAndRangesInsideTheImage) {
  struct Range {
    MLong x0, x1, y0, y1;
  };
  for (MLong Ws : {257, 300, 613})
    for (MLong Hs : {3, 8}) {
      const std::vector<MByte> coarse = RandomPlane(Ws * Hs, (uint32_t)(Ws * 3 + Hs));
      const MLong W = 2 * Ws, H = 2 * Hs;
      for (const Range r : {Range{0, W, 0, H}, Range{1, W - 1, 1, H - 1}, Range{255, W - 3, 2, 5}, Range{2, 3, 0, 1},
                            Range{W - 3, W, H - 2, H}}) {
        SCOPED_TRACE(testing::Message() << Ws << "x" << Hs << " range " << r.x0 << ".." << r.x1);
        const std::vector<MByte> level = RandomPlane(W * H, (uint32_t)(Ws + 11 * Hs + r.x0));
        std::vector<MByte> out = level, ana = level;
        GT31ExpandBlock(out.data(), W, r.x0, r.x1, r.y0, r.y1, coarse.data(), Ws, Ws, Hs, 16);
        GT31AnalysisBlock(nullptr, ana.data(), W, r.x0, r.x1, r.y0, r.y1, coarse.data(), Ws, Ws, Hs, 16);
        std::vector<MByte> syn = ana;
        GT31SynthesisBlock(nullptr, syn.data(), W, r.x0, r.x1, r.y0, r.y1, coarse.data(), Ws, Ws, Hs, 16);
        for (MLong Y = 0; Y < H; ++Y)
          for (MLong X = 0; X < W; ++X) {
            const size_t i = (size_t)(Y * W + X);
            if (X < r.x0 || X >= r.x1 || Y < r.y0 || Y >= r.y1) {
              ASSERT_EQ(level[i], out[i]) << "written outside the range at " << X << "," << Y;
              ASSERT_EQ(level[i], ana[i]) << "written outside the range at " << X << "," << Y;
              continue;
            }
            ASSERT_EQ(RefExpand(coarse, Ws, Ws, Hs, X, Y, true), out[i]) << X << "," << Y;
            const MLong E = RefExpand(coarse, Ws, Ws, Hs, X, Y, false);
            const MLong d = std::clamp<MLong>(level[i] - E, -128, 127);
            ASSERT_EQ(d, (int8_t)ana[i]) << X << "," << Y;
            ASSERT_EQ(std::clamp<MLong>(E + d, 0, 255), syn[i]) << X << "," << Y;
          }
      }
      // The reduction of the wide level, whole and over ranges inside it.
      const std::vector<MByte> fine = RandomPlane(W * H + 1, (uint32_t)(Ws * 7 + Hs));
      for (MLong Wf : {W, W - 1})
        for (const Range r : {Range{0, (Wf + 1) / 2, 0, (H + 1) / 2}, Range{1, 200, 1, 3}, Range{129, (Wf + 1) / 2, 0, 2},
                              Range{200, 201, 1, 3}}) {
          SCOPED_TRACE(testing::Message() << Wf << "x" << H << " reduce " << r.x0 << ".." << r.x1);
          std::vector<MByte> d(Ws * Hs, 9);
          ASSERT_EQ(0, GT31ReduceBlock(nullptr, fine.data(), W, Wf, H, r.x0, r.x1, r.y0, r.y1, d.data(), Ws, 16));
          for (MLong Y = 0; Y < Hs; ++Y)
            for (MLong X = 0; X < Ws; ++X) {
              if (X < r.x0 || X >= r.x1 || Y < r.y0 || Y >= r.y1) {
                ASSERT_EQ(9, d[Y * Ws + X]) << "written outside the range at " << X << "," << Y;
                continue;
              }
              ASSERT_EQ(RefReduce(fine, W, Wf, H, X, Y, r.x1, r.y1), d[Y * Ws + X]) << X << "," << Y;
            }
        }
    }
}

TEST(Gt31Kernels, PackedLuminanceReduceReadsTheLayoutsLumaAndRepeatsEdges) {
  for (MDWord fmt : {GT31_FMT_YUYV, GT31_FMT_Y1VY0U}) {
    const MLong W = 11, H = 7;  // odd: the last outputs read beyond the image
    Pool pool;
    Img img(pool.handle, fmt, W, H);
    img.Random(13);
    auto Y = [&](MLong x, MLong y) {
      x = std::clamp<MLong>(x, 0, W - 1);
      y = std::clamp<MLong>(y, 0, H - 1);
      return (MLong)(GT31ImgGetPixel(&img.im, x, y) >> 16);
    };
    const MLong ow = (W + 1) / 2, oh = (H + 1) / 2;
    std::vector<MByte> d(ow * oh);
    if (fmt == GT31_FMT_YUYV)
      GT31ReduceYBlock_YUYV(img.im.pBuffer, img.im.lPitch[0], W, H, 0, ow, 0, oh, d.data(), ow);
    else
      GT31ReduceYBlock_Y1VY0U(img.im.pBuffer, img.im.lPitch[0], W, H, 0, ow, 0, oh, d.data(), ow);
    for (MLong oy = 0; oy < oh; ++oy)
      for (MLong ox = 0; ox < ow; ++ox) {
        MLong s = 0;
        for (MLong j = -1; j <= 1; ++j)
          for (MLong i = -1; i <= 1; ++i) s += (2 - std::abs(i)) * (2 - std::abs(j)) * Y(2 * ox + i, 2 * oy + j);
        ASSERT_EQ((s + 8) >> 4, d[oy * ow + ox]) << ox << "," << oy;
      }
  }
}

TEST(Gt31Kernels, MaskedExpansionBlendsByCell) {
  // Planar: 5 leaves a cell, 250 replaces it, 128 mixes half and half (rounded).
  const MByte coarse[6] = {100, 100, 100, 100, 100, 100};
  const MByte mask[3] = {5, 250, 128};
  std::vector<MByte> img(12 * 2, 20);
  GT31ExpandBlockByMask(img.data(), 12, 0, 12, 0, 2, coarse, 6, 6, 1, mask, 3, 3, 1, 4, 2);
  EXPECT_EQ(20, img[0]);
  EXPECT_EQ(100, img[4]);
  EXPECT_EQ((100 * 256 + 128 + 128 * (20 - 100)) >> 8, img[8]);
  // Packed: 255 keeps 1/256 of the old value, 1 leaves the group.
  const MByte m2[2] = {255, 1};
  std::vector<MByte> yuyv(2 * 4 * 2, 0);
  for (MLong i = 0; i < 16; i += 2) yuyv[i] = 20;
  for (MLong i = 1; i < 16; i += 2) yuyv[i] = 128;
  GT31ExpandYBlock_YUYV(yuyv.data(), 8, 0, 4, 0, 2, coarse, 6, 6, 1, m2, 2, 2, 1, 2, 2);
  EXPECT_EQ((100 * 256 + 128 + 1 * (20 - 100)) >> 8, yuyv[0]);
  EXPECT_EQ(20, yuyv[4]);
  EXPECT_EQ(128, yuyv[1]);  // chroma never written
}

// ---- Blocks ---------------------------------------------------------------------------------

TEST(Gt31Block, PresetDataIsKeptAndViewsAddressTheInnerPart) {
  Pool pool;
  MByte own[64];
  GT31Block b{};
  b.pData = own;
  b.lPitch = 7;
  ASSERT_EQ(0, GT31B_Init_Ex(pool.handle, &b, 16, 5, 5));
  EXPECT_EQ(own, b.pData);
  EXPECT_EQ(7, b.lPitch);
  GT31CBlock c{};
  const MRECT m{2, 3, 1, 4};
  ASSERT_EQ(0, GT31CB_Init_Ex(pool.handle, &c, 16, &m, 6, 5, 100, 80));
  EXPECT_EQ(9, c.lWidth);
  EXPECT_EQ(12, c.lHeight);
  EXPECT_EQ(12, c.lPitch);
  GT31Block v;
  GT31BE_ValidBlock(&v, &c);
  EXPECT_EQ(c.pData + 2 + 3 * 12, v.pData);
  EXPECT_EQ(6, v.lWidth);
  EXPECT_EQ(5, v.lHeight);
  GT31CB_Release(pool.handle, &c);
  EXPECT_EQ(nullptr, c.pData);
  GT31CB_Release(pool.handle, &c);
}

TEST(Gt31Block, MovedWindowsTransferTheSamePixels) {
  Pool pool;
  const MLong W = 40, H = 20;
  Img img(pool.handle, GT31_FMT_YUYV, W, H);
  img.Random(14);
  GT31CBlock c{};
  const MRECT m{4, 4, 4, 4};
  ASSERT_EQ(0, GT31CB_Init_Ex(pool.handle, &c, 16, &m, 8, 6, W, H));
  c.lX = 10;
  c.lY = 5;
  // Luma through the stepped channel access.
  ASSERT_EQ(0, GT31CB_UpdateValid(&c, 1, img.im.pBuffer, img.im.lPitch[0], GT31_FMT_YUYV, 2, 0));
  auto blockAt = [&](MLong X, MLong Y) { return c.pData[(Y - c.lY + c.lTop) * c.lPitch + (X - c.lX + c.lLeft)]; };
  EXPECT_EQ(GT31ImgGetPixel(&img.im, 12, 7) >> 16, (MDWord)blockAt(12, 7));
  GT31CB_OffSetValidRect(&c, 8, 3);
  EXPECT_EQ(2, c.lLeft);
  EXPECT_EQ(2, c.lTop);
  EXPECT_EQ(GT31ImgGetPixel(&img.im, 12, 7) >> 16, (MDWord)blockAt(12, 7));
  std::memset(c.pData, 9, c.lPitch * c.lHeight);
  ASSERT_EQ(0, GT31CB_UpdateValid(&c, 0, img.im.pBuffer, img.im.lPitch[0], GT31_FMT_YUYV, 2, 0));
  EXPECT_EQ(9u, GT31ImgGetPixel(&img.im, 8, 3) >> 16);
  EXPECT_EQ(9u, GT31ImgGetPixel(&img.im, 17, 8) >> 16);
  // A window outside the image moves nothing.
  c.lX = W;
  std::memset(c.pData, 1, c.lPitch * c.lHeight);
  ASSERT_EQ(0, GT31CB_UpdateValid(&c, 0, img.im.pBuffer, img.im.lPitch[0], GT31_FMT_YUYV, 2, 0));
  EXPECT_EQ(9u, GT31ImgGetPixel(&img.im, 8, 3) >> 16);
  GT31CB_Release(pool.handle, &c);
}

TEST(Gt31Block, MirrorFillReflectsAboutTheValidEdges) {
  const MLong w = 12, h = 9, pitch = 12;
  std::vector<MByte> p(pitch * h, 0);
  for (MLong y = 2; y < 5; ++y)
    for (MLong x = 3; x < 7; ++x) p[y * pitch + x] = (MByte)(10 * y + x);
  const MRECT r{3, 2, 7, 5};
  GT31MirrorFill(p.data(), w, h, pitch, 16, &r);
  EXPECT_EQ(p[2 * pitch + 4], p[2 * pitch + 2]);  // left: about column 3, edge not repeated
  EXPECT_EQ(p[2 * pitch + 5], p[2 * pitch + 7]);  // right: about column 6
  EXPECT_EQ(p[2 * pitch + 3], p[2 * pitch + 9]);
  EXPECT_EQ(p[2 * pitch + 2], p[2 * pitch + 10]);
  EXPECT_EQ(0, p[2 * pitch + 11]);                // beyond 2R - L = 11: untouched
  EXPECT_EQ(p[3 * pitch + 4], p[1 * pitch + 4]);  // top: about row 2
  EXPECT_EQ(p[3 * pitch + 4], p[5 * pitch + 4]);  // bottom: about row 4
  EXPECT_EQ(0, p[8 * pitch + 4]);                 // beyond 2B - T = 8
  // A rect covering the plane changes nothing; a multi-byte format is left alone.
  std::vector<MByte> q = p;
  const MRECT all{0, 0, w, h};
  GT31MirrorFill(q.data(), w, h, pitch, 16, &all);
  EXPECT_EQ(p, q);
  GT31MirrorFill(q.data(), w, h, pitch, 32, &r);
  EXPECT_EQ(p, q);
  // A narrow valid part at the left edge: the mirror partner that would lie before the buffer takes
  // the nearest valid sample.
  std::vector<MByte> n(pitch, 0);
  n[0] = 5;
  n[1] = 6;
  const MRECT narrow{0, 0, 2, 1};
  GT31MirrorFill(n.data(), w, 1, pitch, 16, &narrow);
  EXPECT_EQ(5, n[2]);  // about column 1
  EXPECT_EQ(5, n[3]);
  EXPECT_EQ(0, n[4]);
}

TEST(Gt31Block, ClipBlockFillLeavesNoSampleAsThePoolGaveIt) {
  Pool pool;
  GT31CBlock c{};
  const MRECT m{8, 8, 8, 8};
  ASSERT_EQ(0, GT31CB_Init_Ex(pool.handle, &c, 16, &m, 4, 4, 4, 4));  // the image is 4 x 4
  std::memset(c.pData, 0xEE, c.lPitch * c.lHeight);
  for (MLong y = 0; y < 4; ++y)
    for (MLong x = 0; x < 4; ++x) c.pData[(8 + y) * c.lPitch + 8 + x] = (MByte)(1 + x + 4 * y);
  GT31CB_AutoMirrorFill(&c, 0, 0);
  for (MLong y = 0; y < c.lHeight; ++y)
    for (MLong x = 0; x < c.lWidth; ++x) ASSERT_NE(0xEE, c.pData[y * c.lPitch + x]) << x << "," << y;
  GT31CB_Release(pool.handle, &c);
}

TEST(Gt31Block, HalfResolutionLuminanceRoundTrip) {
  Pool pool;
  const MLong W = 40, H = 24;
  Img img(pool.handle, GT31_FMT_YUYV, W, H);
  img.Random(15);
  const std::vector<MByte> before = img.Bytes();
  GT31CBlock c{};
  const MRECT m{4, 4, 4, 4};
  ASSERT_EQ(0, GT31CB_Init_Ex(pool.handle, &c, 16, &m, 6, 5, W / 2, H / 2));
  c.lX = 8;
  c.lY = 4;
  ASSERT_EQ(0, GT31ReduceYBlock(pool.handle, &c, &img.im));
  // Block sample of half-resolution (X, Y) is the packed reduce of the image there.
  std::vector<MByte> ref((W / 2) * (H / 2));
  GT31ReduceYBlock_YUYV(img.im.pBuffer, img.im.lPitch[0], W, H, 0, W / 2, 0, H / 2, ref.data(), W / 2);
  for (MLong Y = 0; Y < 13 && Y < H / 2; ++Y)
    for (MLong X = 4; X < 18; ++X) ASSERT_EQ(ref[Y * (W / 2) + X], c.pData[(Y - 4 + 4) * c.lPitch + X - 8 + 4]);
  // Expand through a mask of 2 x 2 cells: cells of 0 keep the image, cells of 255 take the block.
  GT31Mask mask{};
  ASSERT_EQ(0, GT31MaskCreate(pool.handle, &mask, W / 2, H / 2));
  GT31MaskSet(&mask, 0);
  for (MLong x = 0; x < W / 2; ++x) mask.pData[5 * mask.lPitch + x] = 255;
  ASSERT_EQ(0, GT31ExpandYBlock(&img.im, &c, 2, 2, &mask));
  const std::vector<MByte> after = img.Bytes();
  for (MLong y = 0; y < H; ++y)
    for (MLong x = 0; x < W; ++x) {
      const size_t i = (size_t)y * img.im.lPitch[0] + 2 * x;
      const bool inWindow = x >= 16 && x < 28 && y >= 8 && y < 18;
      const bool cell = ((y & ~1) + 1) / 2 == 5;  // the 2 x 2 group's nearest cell
      if (!inWindow || !cell) {
        ASSERT_EQ(before[i], after[i]) << x << "," << y;
      }
      ASSERT_EQ(before[i + 1], after[i + 1]);
    }
  GT31MaskRelease(pool.handle, &mask);
  GT31CB_Release(pool.handle, &c);
  GT31Image bad = img.im;
  bad.dwFormat = GT31_FMT_UYVY;
  EXPECT_EQ(ZGT_ERR_FORMAT, GT31ReduceYBlock(pool.handle, &c, &bad));
}

}  // namespace
