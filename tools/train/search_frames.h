// What the trainers of the feature search's cascades share: the face crop as the feature search
// makes it, its image record for the library's engines, a plain parallel loop and the writing
// of a table with its report.
#ifndef SP_TRAIN_SEARCH_FRAMES_H
#define SP_TRAIN_SEARCH_FRAMES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "asvloffscreen.h"
#include "fb_feature.h"
#include "train_data.h"

namespace train {

template <typename F>
inline void parallel(int threads, int n, F &&fn) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&, t] {
      for (int i = t; i < n; i += threads) fn(i, t);
    });
  for (auto &th : pool) th.join();
}

// A crop of one face box as the feature search makes it, with the box's crop step k (1/1024).
struct Crop {
  AfImage *img = nullptr;
  MLong k = 1024, l = 0, t = 0;
};

// An image point's place in the crop's pixels.
inline double crop_x(const Crop &c, double x) { return (x - c.l) / (c.k / 1024.0); }
inline double crop_y(const Crop &c, double y) { return (y - c.t) / (c.k / 1024.0); }

inline bool make_crop(const Grey &g, double l, double t, double r, double b, Crop *c) {
  AfImage src = {AF_IMAGE_TAG, g.w, g.h, AF_DEPTH_8U, 1, g.w, const_cast<MByte *>(g.px.data())};
  MLong rect[4] = {MLong(std::lround(l)), MLong(std::lround(t)), MLong(std::lround(r)), MLong(std::lround(b))};
  rect[0] = std::max<MLong>(0, rect[0]), rect[1] = std::max<MLong>(0, rect[1]);
  rect[2] = std::min<MLong>(g.w - 1, rect[2]), rect[3] = std::min<MLong>(g.h - 1, rect[3]);
  if (rect[2] - rect[0] < 20 || rect[3] - rect[1] < 20) return false;
  MLong hmw;
  float s = 1;
  c->img = CropToGray(nullptr, &src, rect, 1, 0x701, &hmw, &s);
  c->k = MLong(s * 1024);
  c->l = rect[0], c->t = rect[1];
  return c->img != nullptr && c->img->width > 8 && c->img->height > 8;
}

inline ASVLOFFSCREEN offscreen(const AfImage *img) {
  ASVLOFFSCREEN o{};
  o.u32PixelArrayFormat = 0x701;
  o.i32Width = img->width;
  o.i32Height = img->height;
  o.ppu8Plane[0] = img->imageData;
  o.pi32Pitch[0] = img->widthStep;
  return o;
}

// OUTDIR/NAME.bin and the report OUTDIR/NAME.txt (also on stderr).
inline void WriteTableAndReport(const std::string &outdir, const std::string &name, const std::vector<uint8_t> &table,
                                const std::string &report) {
  std::fputs(report.c_str(), stderr);
  std::ofstream(outdir + "/" + name + ".bin", std::ios::binary)
      .write(reinterpret_cast<const char *>(table.data()), std::streamsize(table.size()));
  std::ofstream(outdir + "/" + name + ".txt") << report;
}

}  // namespace train

#endif
