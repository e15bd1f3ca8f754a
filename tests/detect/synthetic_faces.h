// Hand-built cascade tables that accept one synthetic pattern, and YUYV images carrying it: a
// "face" of a bright spot at the top middle of its window and a dark bar at the bottom middle.
// The sparse screener asks the spot to be brighter than the window's left and centre blocks, the
// centre to be brighter than the bar and the bar darker than the block left of it; the LUT
// cascade asks the same but for the spot against the left block. Both are tables of the real formats,
// written by the table tools.
#ifndef SP_TESTS_SYNTHETIC_FACES_H
#define SP_TESTS_SYNTHETIC_FACES_H

#include <cstring>
#include <vector>

#include "cascade_tables.h"
#include "fd_engine.h"
#include "table_words.h"

namespace synth {

using Table = ::TableWords;

inline std::array<int16_t, 48> StepLut() {
  std::array<int16_t, 48> lut{};
  for (int i = 0; i < 48; i++) lut[size_t(i)] = i < 24 ? -1000 : 1000;
  return lut;
}

// Block (x0, y0) of level 2 against block (x1, y1): the first must be the brighter.
inline cascade::SparseFeature Brighter(int x0, int y0, int x1, int y1) {
  cascade::SparseFeature f;
  f.samples = {{x0, y0, 2}, {x1, y1, 2}};
  f.param0 = 0;
  f.param1 = 1 << 20;  // bin = t / 2
  f.lut = StepLut();
  return f;
}

inline cascade::SparseModel SpotSparse() {
  cascade::SparseModel m;
  cascade::SparseStage st;
  st.features = {Brighter(8, 2, 2, 8), Brighter(8, 2, 8, 8), Brighter(8, 8, 8, 14), Brighter(2, 14, 8, 14)};
  st.threshold = 3000;  // every feature must land in the upper half of its table
  m.stages = {st};
  return m;
}

inline cascade::LutFeature LutBrighter(int x0, int y0, int x1, int y1) {
  cascade::LutFeature f;
  f.kind = 5;                    // S(B) - S(A), same column or same row
  f.rects[0] = {x1, y1, 4, 4};  // A: the darker block
  f.rects[1] = {x0, y0, 4, 4};  // B: the brighter block
  f.param0 = 8192;
  f.param1 = 167772;  // t of about 300 reaches bin 24
  f.lut = StepLut();
  return f;
}

inline cascade::LutModel SpotLut() {
  cascade::LutModel m;
  cascade::LutStage st;
  st.features = {LutBrighter(8, 2, 8, 8), LutBrighter(8, 8, 8, 14), LutBrighter(2, 14, 8, 14)};
  st.threshold = 2500;
  m.stages = {st};
  return m;
}

struct Tables {
  Table sparse{cascade::WriteSparse(SpotSparse(), false)};
  Table lut{cascade::WriteLut(SpotLut(), false)};
  FdModelTables set{};
  explicit Tables(MLong trustedGroup = 0x7FFFFFFF) {
    set.lut[0] = lut.data();
    set.lutBytes[0] = lut.size;
    set.sparse[0] = sparse.data();
    set.sparseBytes[0] = sparse.size;
    set.frontalSkipStages = 0;
    set.trustedGroup = trustedGroup;
  }
};

// A YUYV image of skin chroma with grey background and faces of the spot pattern.
struct Image {
  int w, h;
  std::vector<MByte> y;  // luma, w x h
  Image(int width, int height, MByte bg = 100) : w(width), h(height), y(size_t(width) * size_t(height), bg) {}
  void Face(int x0, int y0, int side) {
    // The spot covers the pattern's block (8, 2)-(11, 5) of a 20-pixel window scaled to side.
    const int ss = side * 4 / 20;
    Block(x0 + side * 8 / 20, y0 + side * 2 / 20, ss, 250);
    Block(x0 + side * 8 / 20, y0 + side * 14 / 20, ss, 20);
  }
  void Block(int sx, int sy, int ss, MByte v) {
    for (int j = sy; j < sy + ss; j++)
      for (int i = sx; i < sx + ss; i++)
        if (i >= 0 && j >= 0 && i < w && j < h) y[size_t(j) * size_t(w) + size_t(i)] = v;
  }
  // Clockwise rotation by 90, 180 or 270 degrees.
  Image Rotated(int degrees) const {
    const bool swap = degrees == 90 || degrees == 270;
    Image o(swap ? h : w, swap ? w : h);
    for (int j = 0; j < h; j++)
      for (int i = 0; i < w; i++) {
        int ni = i, nj = j;
        if (degrees == 90) ni = h - 1 - j, nj = i;
        if (degrees == 180) ni = w - 1 - i, nj = h - 1 - j;
        if (degrees == 270) ni = j, nj = w - 1 - i;
        o.y[size_t(nj) * size_t(o.w) + size_t(ni)] = y[size_t(j) * size_t(w) + size_t(i)];
      }
    return o;
  }
  std::vector<MByte> Yuyv() const {
    std::vector<MByte> out(size_t(w) * size_t(h) * 2);
    for (int j = 0; j < h; j++)
      for (int i = 0; i < w; i++) {
        MByte *p = &out[(size_t(j) * size_t(w) + size_t(i)) * 2];
        p[0] = y[size_t(j) * size_t(w) + size_t(i)];
        p[1] = (i & 1) ? 150 : 110;  // U = 110, V = 150: skin
      }
    return out;
  }
};

inline ASVLOFFSCREEN Offscreen(std::vector<MByte> &yuyv, int w, int h) {
  ASVLOFFSCREEN img;
  std::memset(&img, 0, sizeof(img));
  img.u32PixelArrayFormat = ASVL_PAF_YUYV;
  img.i32Width = w;
  img.i32Height = h;
  img.ppu8Plane[0] = yuyv.data();
  img.pi32Pitch[0] = w * 2;
  return img;
}

}  // namespace synth

#endif
