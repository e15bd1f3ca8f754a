// Resize, threshold, region copy and integral images of the feature base, and its names for
// the shared core.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fb_imgproc.h"
#include "mpbase.h"

namespace {

// Image header over a zeroed buffer of step * h bytes plus 8 spare bytes. at<T> indexes elements
// of type T across channels, not bytes.
struct Img {
  AfImage hdr;
  std::vector<MByte> buf;
  Img(int w, int h, MDWord depth, int cn = 1) {
    MLong step = af_image_step(w, cn, depth);
    buf.assign(size_t(step) * h + 8, 0);
    hdr = {AF_IMAGE_TAG, w, h, depth, cn, step, buf.data()};
  }
  template <typename T = MByte>
  T &at(int x, int y, int c = 0) {
    return reinterpret_cast<T *>(buf.data() + size_t(y) * hdr.widthStep)[x * hdr.nChannels + c];
  }
  // Fills the whole buffer, row padding and spare bytes included.
  void Randomise(unsigned seed) {
    std::mt19937 rng(seed);
    for (auto &b : buf) b = static_cast<MByte>(rng());
  }
};

TEST(FeatureResize, NearestNeighbourMatchesReference) {
  const int sizes[][4] = {{4, 1, 2, 1}, {2, 1, 4, 1}, {33, 20, 17, 41}, {16, 16, 16, 16}, {7, 5, 50, 3}, {1, 1, 5, 4}};
  unsigned seed = 1;
  for (auto &s : sizes)
    for (int cn : {1, 3}) {
      Img src(s[0], s[1], AF_DEPTH_8U, cn), dst(s[2], s[3], AF_DEPTH_8U, cn);
      src.Randomise(seed++);
      ASSERT_EQ(afResize(nullptr, &src.hdr, &dst.hdr, 0), MOK);
      for (int y = 0; y < s[3]; y++)
        for (int x = 0; x < s[2]; x++) {
          // The reference source column is (2*x*sw + dw - 1) / (2*dw). For 4 -> 2 this gives 0 and
          // 2; for 2 -> 4 it gives 0, 0, 1, 1.
          int sx = (2 * x * s[0] + s[2] - 1) / (2 * s[2]);
          int sy = (2 * y * s[1] + s[3] - 1) / (2 * s[3]);
          // Clamps the reference index to the last source column and row.
          if (sx > s[0] - 1) sx--;
          if (sy > s[1] - 1) sy--;
          for (int c = 0; c < cn; c++) ASSERT_EQ(dst.at(x, y, c), src.at(sx, sy, c));
        }
    }
  // Halving takes columns 0 and 2; doubling takes 0, 0, 1, 1.
  Img four(4, 1, AF_DEPTH_8U), two(2, 1, AF_DEPTH_8U), dbl(4, 1, AF_DEPTH_8U);
  for (int i = 0; i < 4; i++) four.at(i, 0) = MByte(10 * i);
  afResize(nullptr, &four.hdr, &two.hdr, 0);
  EXPECT_EQ(two.at(0, 0), 0);
  EXPECT_EQ(two.at(1, 0), 20);
  two.at(0, 0) = 5, two.at(1, 0) = 9;
  afResize(nullptr, &two.hdr, &dbl.hdr, 0);
  EXPECT_EQ((std::vector<int>{dbl.at(0, 0), dbl.at(1, 0), dbl.at(2, 0), dbl.at(3, 0)}), (std::vector<int>{5, 5, 9, 9}));
}

TEST(FeatureResize, BilinearMatchesReference) {
  const int sizes[][4] = {{2, 1, 4, 1}, {33, 20, 17, 41}, {16, 16, 16, 16}, {7, 5, 50, 3}, {40, 1, 13, 1}, {1, 1, 3, 3}};
  unsigned seed = 7;
  for (auto &s : sizes)
    for (int cn = 1; cn <= 4; cn++) {
      Img src(s[0], s[1], AF_DEPTH_8U, cn), dst(s[2], s[3], AF_DEPTH_8U, cn);
      src.Randomise(seed++);
      ASSERT_EQ(afResize(nullptr, &src.hdr, &dst.hdr, 1), MOK);
      const int sw = s[0], sh = s[1], dw = s[2], dh = s[3];
      bool inTail = false;
      // Once a column's source position reaches the last source column, that column and every
      // later one is in the tail. The tail is interpolated vertically only, from the last column.
      std::vector<bool> tail(dw);
      for (int x = 0; x < dw; x++) {
        float fx = float(sw) * float(x) / float(dw);
        if (int(fx) >= sw - 1) inTail = true;
        tail[x] = inTail;
      }
      for (int y = 0; y < dh; y++) {
        float fy = float(sh) * float(y) / float(dh);
        // The vertical weight is in 1/256 units, rounded. The last row pairs with itself.
        int iy = int(fy), wy = int((fy - float(iy)) * 256.0f + 0.5f);
        int y1 = iy < sh - 1 ? iy + 1 : iy;
        for (int x = 0; x < dw; x++)
          for (int c = 0; c < cn; c++) {
            int expect;
            if (tail[x]) {
              int p = src.at(sw - 1, iy, c), q = src.at(sw - 1, y1, c);
              // Tail pixels are rounded to 8 fractional bits.
              expect = (256 * p + 128 + wy * (q - p)) >> 8;
            } else {
              float fx = float(sw) * float(x) / float(dw);
              int ix = int(fx), wx = int((fx - float(ix)) * 256.0f + 0.5f);
              int a = wx * (src.at(ix + 1, iy, c) - src.at(ix, iy, c)) + 256 * src.at(ix, iy, c);
              int b = wx * (src.at(ix + 1, y1, c) - src.at(ix, y1, c)) + 256 * src.at(ix, y1, c);
              // Horizontal blends keep 8 fractional bits, and the vertical blend adds 8 more,
              // hence the 32768 rounding and the 16-bit shift.
              expect = (256 * a + 32768 + wy * (b - a)) >> 16;
            }
            ASSERT_EQ(dst.at(x, y, c), expect) << cn << " " << x << "," << y;
          }
      }
    }
  Img row(2, 1, AF_DEPTH_8U), out(4, 1, AF_DEPTH_8U);
  row.at(1, 0) = 200;
  afResize(nullptr, &row.hdr, &out.hdr, 1);
  // For 2 -> 4, x = 1 has wx = 128, so (256 * 25600 + 32768) >> 16 = 100. x = 2 is in the tail and
  // takes 200.
  EXPECT_EQ((std::vector<int>{out.at(0, 0), out.at(1, 0), out.at(2, 0), out.at(3, 0)}), (std::vector<int>{0, 100, 200, 200}));
}

TEST(FeatureResize, RefusalsAreReported) {
  Img a(8, 8, AF_DEPTH_8U), b(4, 4, AF_DEPTH_8U, 3), f(8, 8, AF_DEPTH_32F), g(4, 4, AF_DEPTH_32F);
  // A channel count that differs between source and destination is refused.
  EXPECT_EQ(afResize(nullptr, &a.hdr, &b.hdr, 0), MERR_INVALID_PARAM);
  EXPECT_EQ(afResize(nullptr, &f.hdr, &g.hdr, 1), MERR_UNSUPPORTED);
  EXPECT_EQ(afResize(nullptr, &f.hdr, &g.hdr, 0), MOK);  // nearest neighbour works for any type
  Img c(4, 4, AF_DEPTH_8U);
  std::vector<MByte> tiny(64);
  // A manager over only 64 bytes makes bilinear fail with MERR_NO_MEMORY, so bilinear allocates
  // from the manager it is given.
  EXPECT_EQ(afResize(MMemMgrCreate(tiny.data(), 64), &a.hdr, &c.hdr, 1), MERR_NO_MEMORY);
}

TEST(FeatureImage, Threshold) {
  // Columns 256 to 299 wrap to 0 to 43 through MByte. A pixel above t becomes the maximum, and any
  // other becomes 0. t = -1 sets every pixel, and 255 clears every pixel.
  Img src(300, 3, AF_DEPTH_8U), dst(300, 3, AF_DEPTH_8U);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 300; x++) src.at(x, y) = MByte(x);
  for (int t : {-1, 0, 127, 254, 255}) {
    ASSERT_EQ(afThreshold(&src.hdr, &dst.hdr, t, 255), MOK);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 300; x++) ASSERT_EQ(dst.at(x, y), src.at(x, y) > t ? 255 : 0) << t << " " << x;
  }
  ASSERT_EQ(afThreshold(&src.hdr, &src.hdr, 127, 9), MOK);  // in place, another maximum
  EXPECT_EQ(src.at(127, 0), 0);
  EXPECT_EQ(src.at(128, 0), 9);
}

TEST(FeatureImage, RegionCopyIsBoundsChecked) {
  Img src(20, 10, AF_DEPTH_8U, 3);
  src.Randomise(4);
  // Rectangles are inclusive: columns 3 to 9 and rows 2 to 7 give 7 x 6 pixels.
  MRECT r = {3, 2, 9, 7};
  AfImage *roi = JOLLYBASE_afGetImageROI(&src.hdr, &r, nullptr);
  ASSERT_NE(roi, nullptr);
  EXPECT_EQ(roi->width, 7);
  EXPECT_EQ(roi->height, 6);
  EXPECT_EQ(roi->nChannels, 3);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 7 * 3; x++) ASSERT_EQ(roi->imageData[y * roi->widthStep + x], src.buf[(2 + y) * src.hdr.widthStep + 9 + x]);
  afReleaseImage(&roi, nullptr);
  EXPECT_EQ(roi, nullptr);
  MRECT one = {19, 9, 19, 9};
  roi = JOLLYBASE_afGetImageROI(&src.hdr, &one, nullptr);
  ASSERT_NE(roi, nullptr);
  EXPECT_EQ(std::memcmp(roi->imageData, &src.at(19, 9), 3), 0);
  afReleaseImage(&roi, nullptr);
  // Refused rectangles: a negative left, a right at the width, a bottom at the height, left past
  // right, and top past bottom.
  for (MRECT bad : {MRECT{-1, 0, 3, 3}, MRECT{0, 0, 20, 3}, MRECT{0, 0, 3, 10}, MRECT{5, 0, 4, 3}, MRECT{0, 5, 3, 4}})
    EXPECT_EQ(JOLLYBASE_afGetImageROI(&src.hdr, &bad, nullptr), nullptr);
}

TEST(FeatureImage, IntegralMatchesReference) {
  Img two(2, 2, AF_DEPTH_8U), sum(3, 3, AF_DEPTH_32S), sq(3, 3, AF_DEPTH_32S);
  two.at(0, 0) = 1, two.at(1, 0) = 2, two.at(0, 1) = 3, two.at(1, 1) = 4;
  ASSERT_EQ(afIntegral(&two.hdr, &sum.hdr, &sq.hdr), MOK);
  // The first row and column are zero. The cell at (2, 2) sums all four pixels: 10, with squares
  // summing to 30.
  const int es[9] = {0, 0, 0, 0, 1, 3, 0, 4, 10}, eq[9] = {0, 0, 0, 0, 1, 5, 0, 10, 30};
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(sum.at<int32_t>(i % 3, i / 3), es[i]);
    EXPECT_EQ(sq.at<int32_t>(i % 3, i / 3), eq[i]);
  }
  for (auto [w, h] : {std::pair{1, 1}, std::pair{23, 17}, std::pair{64, 9}}) {
    Img src(w, h, AF_DEPTH_8U), s(w + 1, h + 1, AF_DEPTH_32S), q(w + 1, h + 1, AF_DEPTH_32S);
    src.Randomise(w * h);
    ASSERT_EQ(afIntegral(&src.hdr, &s.hdr, &q.hdr), MOK);
    for (int y = 0; y <= h; y++)
      for (int x = 0; x <= w; x++) {
        int64_t a = 0, b = 0;
        for (int yy = 0; yy < y; yy++)
          for (int xx = 0; xx < x; xx++) {
            a += src.at(xx, yy);
            b += src.at(xx, yy) * src.at(xx, yy);
          }
        ASSERT_EQ(s.at<int32_t>(x, y), a);
        // The squared sum is compared as uint32.
        ASSERT_EQ(q.at<uint32_t>(x, y), uint32_t(b));
      }
  }
  Img narrow(2, 3, AF_DEPTH_32S);
  std::memset(narrow.buf.data(), 0x11, narrow.buf.size());
  // A sum image of the wrong size is refused before any byte of it is written.
  EXPECT_EQ(afIntegral(&two.hdr, &narrow.hdr, nullptr), MERR_INVALID_PARAM);
  for (MByte b : narrow.buf) ASSERT_EQ(b, 0x11);
  Img sqWrong(3, 3, AF_DEPTH_32F);
  EXPECT_EQ(afIntegral(&two.hdr, &sum.hdr, &sqWrong.hdr), MERR_INVALID_PARAM);
  // The table entry for 255 holds 255 squared.
  EXPECT_EQ(izmjb_af8x32fSqrTab[255], 65025u);
}

TEST(FeatureCoreNames, ZeroFillingFormsAndSharedBehaviour) {
  auto *p = static_cast<MByte *>(JOLLYBASE_ecl_afAlloc(5000, nullptr));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 5000; i++) ASSERT_EQ(p[i], 0);
  JOLLYBASE_ecl_afFree(&p, nullptr);
  EXPECT_EQ(p, nullptr);
  AfMemManager *m = JOLLYBASE_afCreateMemManager(256, nullptr);
  // A manager made again after its bytes were dirtied must start zeroed.
  std::memset(m->base, 0x77, 256);
  JOLLYBASE_afDestroyMemManager(&m);
  m = JOLLYBASE_afCreateMemManager(256, nullptr);
  for (int i = 0; i < 256; i++) ASSERT_EQ(m->base[i], 0);
  AfImage *img = afCreateImage(10, 4, AF_DEPTH_8U, 1, m);
  ASSERT_NE(img, nullptr);
  for (int i = 0; i < 4 * img->widthStep; i++) ASSERT_EQ(img->imageData[i], 0);
  afReleaseImage(&img, nullptr);  // an arena image: released without freeing
  EXPECT_EQ(img, nullptr);
  JOLLYBASE_afDestroyMemManager(&m);
  AfImage *e = JOLLYBASE_ecl_afCreateImage(5, 5, AF_DEPTH_32F, 1, nullptr);
  ASSERT_NE(e, nullptr);
  MSIZE s = JOLLYBASE_ecl_afGetSize(e);
  EXPECT_EQ(s.cx, 5);
  AfMat mat;
  EXPECT_EQ(JOLLYBASE_ecl_afGetMat(e, &mat, nullptr)->type, 0x42420204u);
  JOLLYBASE_ecl_afReleaseImage(&e, nullptr);
  AfMat *mh = JOLLYBASE_ecl_afCreateMatHeader(3, 5, AF_8U, nullptr);
  ASSERT_NE(mh, nullptr);
  // A 5-byte row is padded to 8.
  EXPECT_EQ(mh->step, 8);
  EXPECT_EQ(mh->type, 0x42420000u);  // rows padded to 4 bytes: not continuous
  EXPECT_EQ(mh->data, nullptr);
  afFree(&mh, nullptr);
  EXPECT_EQ(JOLLYBASE_ecl_afInitMatHeader(&mat, 2, 5, AF_32S, nullptr, 10), nullptr);  // step below a row
  AfMemStorage *st = JOLLYBASE_ecl_afCreateMemStorage(0, nullptr);
  AfSeq *seq = JOLLYBASE_ecl_afCreateSeq(0, sizeof(AfSeq), 16, st, nullptr);
  JOLLYBASE_ecl_afSetSeqBlockSize(seq, 3);
  EXPECT_EQ(seq->delta_elems, 3);
  // Block size 0 falls back to 64 elements.
  JOLLYBASE_ecl_afSetSeqBlockSize(seq, 0);
  EXPECT_EQ(seq->delta_elems, 64);
  AfMemStoragePos pos;
  JOLLYBASE_ecl_afSaveMemStoragePos(st, &pos);
  afMemStorageAlloc(st, 100, nullptr);
  JOLLYBASE_ecl_afRestoreMemStoragePos(st, &pos);
  // Restoring the saved position gives back the free space the allocation took.
  EXPECT_EQ(st->free_space, pos.free_space);
  JOLLYBASE_ecl_afReleaseMemStorage(&st, nullptr);
}

}  // namespace
