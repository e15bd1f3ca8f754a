// A pyramid level for sparse cascade tests: its four box-mean planes back to back (exactly
// 4 x w x h bytes, so that a read past the last plane is caught by the sanitizers), its 16-bit and
// squared integrals, and the binding of a cascade to them; tables held as TableWords.
#ifndef SP_TESTS_SPARSE_LEVEL_H
#define SP_TESTS_SPARSE_LEVEL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fd_cascade.h"
#include "fd_image.h"
#include "table_words.h"

using Table = TableWords;

// The level images, their integrals and the cascade bound to them.
struct Level {
  int w, h;
  std::vector<MByte> planes;  // four planes back to back
  std::vector<MWord> sum;     // 512 x (h + 3)
  std::vector<MDWord> sq;
  AfImage levels[4], sumImg, sqImg;
  MByte at(int l, int x, int y) const { return planes[size_t(l) * w * h + size_t(y) * w + x]; }
  Level(const std::vector<MByte> &grey, int w_, int h_) : w(w_), h(h_), planes(size_t(w_) * h_ * 4) {
    // Level l at (x, y): mean of the 2^l x 2^l block starting there, blocks cut at the border.
    for (int l = 0; l < 4; l++)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          int s = 0, z = 1 << l;
          for (int j = y; j < std::min(y + z, h); j++)
            for (int i = x; i < std::min(x + z, w); i++) s += grey[j * w + i];
          planes[size_t(l) * w * h + size_t(y) * w + x] = MByte(s >> (2 * l));
        }
    sum.assign(512 * size_t(h + 3), 0);
    sq.assign(512 * size_t(h + 3), 0);
    iafIntegralImage_8u16u_32s_C1R_Sparse_32shift(planes.data(), w, sum.data(), 1024, sq.data(), 2048, w, h);
    for (int l = 0; l < 4; l++) levels[l] = {AF_IMAGE_TAG, w, h, AF_DEPTH_8U, 1, w, planes.data() + size_t(l) * w * h};
    sumImg = {AF_IMAGE_TAG, 512, h + 3, AF_DEPTH_16S, 1, 1024, reinterpret_cast<MByte *>(sum.data())};
    sqImg = {AF_IMAGE_TAG, 512, h + 3, AF_DEPTH_32S, 1, 2048, reinterpret_cast<MByte *>(sq.data())};
  }
  void Bind(SparseCascade *c) {
    ASSERT_EQ(afInitialSparseCascade_32shift(c, nullptr, &sqImg, &sumImg, levels, 0), MOK);
    ASSERT_EQ(afSetImagesForSparseClassifierCascade(c, 0, 1.0), MOK);
  }
};

#endif
