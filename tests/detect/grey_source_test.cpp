// The grey working image read through its source (a search that does not hold it whole zooms the
// grey pixels it reads from the input): in every input format the detector takes, the source's
// rows, a level's zoom, the straight and the turned verification patches and a level's tile are
// the very bytes the same calls give on the whole grey image that the zoom writes, at every zoom
// factor, at the image's edges and beyond them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fd_engine.h"
#include "fd_image.h"

namespace {

// An input of w x h pixels in FORMAT whose luma, chroma (and B, G, R) bytes are a smooth ramp
// with noise, every plane's rows padded beyond their bytes.
struct Input {
  MDWord format = 0;
  int w = 0, h = 0;
  std::vector<MByte> planes[3];
  MLong pitch[3] = {};
  ASVLOFFSCREEN img{};
};

MByte Noise(uint32_t *s, int x, int y, int bias) {
  *s = *s * 1664525u + 1013904223u;
  const int v = (x * 3 + y * 5 + bias) % 200 + 28 + int((*s >> 24) % 27);
  return MByte(v > 255 ? 255 : v);
}

Input MakeInput(MDWord format, int w, int h) {
  Input in;
  in.format = format;
  in.w = w;
  in.h = h;
  uint32_t seed = 12345u + format;
  const int cw = w / 2;
  auto plane = [&](int k, MLong rowBytes, int rows, int bias) {
    in.pitch[k] = rowBytes + 6;
    in.planes[k].assign(size_t(in.pitch[k]) * size_t(rows), 0xEE);
    for (int y = 0; y < rows; y++)
      for (MLong x = 0; x < rowBytes; x++) in.planes[k][size_t(y) * size_t(in.pitch[k]) + size_t(x)] = Noise(&seed, int(x), y, bias);
  };
  switch (format) {
    case ASVL_PAF_YUYV:
      plane(0, 2 * w, h, 0);
      break;
    case ASVL_PAF_I420:
    case ASVL_PAF_I422H: {
      const int ch = format == ASVL_PAF_I420 ? h / 2 : h;
      plane(0, w, h, 0);
      plane(1, cw, ch, 40);
      plane(2, cw, ch, 90);
      in.pitch[2] = in.pitch[1];
      break;
    }
    case ASVL_PAF_NV12:
    case ASVL_PAF_NV21:
    case ASVL_PAF_NV16:
      plane(0, w, h, 0);
      plane(1, 2 * cw, format == ASVL_PAF_NV16 ? h : h / 2, 60);
      break;
    default:  // B8G8R8
      plane(0, 3 * w, h, 0);
      break;
  }
  std::memset(&in.img, 0, sizeof(in.img));
  in.img.u32PixelArrayFormat = format;
  in.img.i32Width = w;
  in.img.i32Height = h;
  for (int k = 0; k < 3; k++) {
    in.img.ppu8Plane[k] = in.planes[k].empty() ? nullptr : in.planes[k].data();
    in.img.pi32Pitch[k] = in.pitch[k];
  }
  return in;
}

// The zoom of INPUT into a working image of ww x wh at FACTOR: the whole grey image and mask with
// the grey written, and the mask and source record with none.
struct Zoomed {
  int ww = 0, wh = 0;
  std::vector<MByte> grey, mask, maskAlone;
  FdGreySource source{};
  MRESULT whole = -1, alone = -1;
};

Zoomed Zoom(const Input &in, double factor) {
  Zoomed z;
  z.ww = int(in.w / factor + 0.5) & ~1;
  z.wh = int(in.h / factor + 0.5) & ~1;
  const MLong gp = z.ww + 5, mp = z.ww / 2 + 3;
  z.grey.assign(size_t(gp) * size_t(z.wh), 0);
  z.mask.assign(size_t(mp) * size_t(z.wh / 2 + 1), 0);
  z.maskAlone = z.mask;
  FdZoomContext c{};
  c.input = in.img;
  c.zoomFactor = factor;
  c.grey = z.grey.data();
  c.greyPitch = gp;
  c.workWidth = z.ww;
  c.workHeight = z.wh;
  c.mask = z.mask.data();
  c.maskPitch = mp;
  c.correctCast = 1;
  c.castTolerance = 3;
  z.whole = ZoomFDAndToGray_YUV422(&c, 1);
  const MLong spread = c.chromaSpread;
  FdZoomContext a = c;
  a.grey = nullptr;
  a.greyPitch = 0;
  a.mask = z.maskAlone.data();
  a.chromaSpread = -1;
  z.alone = ZoomFDAndToGray_YUV422(&a, 1);
  EXPECT_EQ(a.chromaSpread, spread);
  z.source = a.source;
  return z;
}

const struct Format {
  MDWord format;
  const char *name;
} kFormats[] = {{ASVL_PAF_YUYV, "YUYV"},   {ASVL_PAF_I420, "I420"}, {ASVL_PAF_I422H, "I422H"},
                {ASVL_PAF_NV12, "NV12"},   {ASVL_PAF_NV21, "NV21"}, {ASVL_PAF_NV16, "NV16"},
                {ASVL_PAF_RGB24_B8G8R8, "B8G8R8"}};
// Input pixels per working pixel: none, the engine's at scale 48 for a 1024-pixel photo, coarser.
const double kFactors[] = {1.0, 1024.0 / 960.0, 1.7, 3.3};

TEST(GreySource, RowsAreTheGreyTheZoomWritesAndTheMaskIsTheSame) {
  for (const Format &fm : kFormats)
    for (double f : kFactors) {
      SCOPED_TRACE(std::string(fm.name) + " factor " + std::to_string(f));
      const Input in = MakeInput(fm.format, 214, 150);
      const Zoomed z = Zoom(in, f);
      ASSERT_EQ(z.whole, MOK);
      ASSERT_EQ(z.alone, MOK);
      EXPECT_EQ(z.mask, z.maskAlone);
      std::vector<MLong> cols(size_t(z.ww));
      for (int i = 0; i < z.ww; i++) cols[size_t(i)] = z.ww - 1 - i;  // any order
      std::vector<MByte> row(size_t(z.ww));
      int wrong = 0;
      for (int y = 0; y < z.wh; y++) {
        fd_grey_source_row(&z.source, y, cols.data(), z.ww, row.data());
        for (int i = 0; i < z.ww; i++)
          wrong += row[size_t(i)] != z.grey[size_t(y) * size_t(z.ww + 5) + size_t(z.ww - 1 - i)];
      }
      EXPECT_EQ(wrong, 0);
    }
}

TEST(GreySource, ALevelsZoomIsTheZoomOfTheWholeGrey) {
  const struct {
    double scale;
    int col, row, w, h;
    const char *what;
  } parts[] = {
      {1.0, 0, 0, -1, -1, "the whole level at the working image's size"},
      {1.2, 0, 0, -1, -1, "the next level"},
      {1.2, 37, 11, 150, 23, "a part wider than a chunk of columns"},
      {1.44, 5, 3, 129, 40, "a chunk and one column"},
      {2.9, 0, 0, -1, -1, "a coarse level"},
      {17.3, 0, 0, -1, -1, "a level of a few pixels"},
      {1.0, 180, 120, 60, 40, "past the last column and row"},
      {0.8, 0, 0, 240, 170, "an enlarging zoom (a column read by two taps)"},
  };
  for (const Format &fm : kFormats)
    for (double f : {1.0, 1024.0 / 960.0, 2.2}) {
      const Input in = MakeInput(fm.format, 214, 150);
      const Zoomed z = Zoom(in, f);
      ASSERT_EQ(z.alone, MOK);
      for (const auto &p : parts) {
        SCOPED_TRACE(std::string(fm.name) + " factor " + std::to_string(f) + ": " + p.what);
        const int w = p.w > 0 ? p.w : int(z.ww / p.scale), h = p.h > 0 ? p.h : int(z.wh / p.scale);
        ASSERT_GT(w, 0);
        ASSERT_GT(h, 0);
        const MLong pitch = w + 3;
        std::vector<MByte> want(size_t(pitch) * size_t(h), 1), got(want.size(), 1);
        fd_zoom_channel_bilinear_part(z.grey.data(), z.ww + 5, 1, z.ww, z.wh, want.data(), pitch, p.col, p.row, w, h,
                                      p.scale);
        fd_grey_source_zoom_part(&z.source, got.data(), pitch, p.col, p.row, w, h, p.scale);
        EXPECT_EQ(got, want);
      }
    }
}

// Patch centres: the middle, near each corner, beyond the left and top, beyond the right and bottom.
struct Centre {
  int x, y;
};
std::vector<Centre> Centres(const Zoomed &z) {
  return {{z.ww / 2, z.wh / 2}, {3, 4}, {z.ww - 2, z.wh - 1}, {-10, 5}, {z.ww + 30, z.wh + 30}, {z.ww / 3, -40}};
}

TEST(GreySource, VerificationPatchesAreThoseOfTheWholeGrey) {
  for (const Format &fm : kFormats)
    for (double f : {1.0, 1024.0 / 960.0, 2.2}) {
      const Input in = MakeInput(fm.format, 214, 150);
      const Zoomed z = Zoom(in, f);
      ASSERT_EQ(z.alone, MOK);
      const MLong gp = z.ww + 5;
      for (const Centre &c : Centres(z)) {
        // One working pixel a patch pixel (the whole image's rows copied), faces wider than the
        // span, a face filling the image; 50 x 50, and a patch wider than a chunk of columns.
        for (float scale : {1.0f, 1.3f, 2.0f, 3.7f, 12.5f}) {
          for (int shape = 0; shape < 2; shape++) {
            const int pw = shape == 0 ? 50 : 70, ph = shape == 0 ? 50 : 9;
            SCOPED_TRACE(std::string(fm.name) + " factor " + std::to_string(f) + " centre " + std::to_string(c.x) +
                         "," + std::to_string(c.y) + " scale " + std::to_string(scale) + " " + std::to_string(pw) +
                         " x " + std::to_string(ph));
            std::vector<MByte> want(size_t(pw + 2) * size_t(ph), 7), got(want.size(), 7);
            ZoomFDYUV420Y_bilinear_rect(want.data(), pw + 2, z.grey.data(), gp, z.ww, z.wh, pw, ph, scale, c.x, c.y);
            fd_grey_source_patch(&z.source, got.data(), pw + 2, pw, ph, scale, c.x, c.y);
            EXPECT_EQ(got, want);
          }
        }
        const struct {
          MLong cos14, sin14;
        } turns[] = {{14189, 8192}, {14189, -8192}, {16384, 0}};
        for (MLong k : {1024L, 1300L, 4096L})
          for (const auto &t : turns) {
            SCOPED_TRACE(std::string(fm.name) + " factor " + std::to_string(f) + " centre " + std::to_string(c.x) +
                         "," + std::to_string(c.y) + " turned, k " + std::to_string(k) + " sin " + std::to_string(t.sin14));
            std::vector<MByte> want(52 * 50, 7), got(want.size(), 7);
            fd_zoom_turned_patch(want.data(), 52, z.grey.data(), gp, z.ww, z.wh, 50, 50, k, t.cos14, t.sin14, c.x, c.y);
            fd_grey_source_turned_patch(&z.source, got.data(), 52, 50, 50, k, t.cos14, t.sin14, c.x, c.y);
            EXPECT_EQ(got, want);
          }
      }
    }
}

// A level's tile built from the source: its pixels, box means and integrals are those built from
// the whole grey, framed or not, at the level's corners and middle.
TEST(GreySource, LevelTilesAreThoseBuiltFromTheWholeGrey) {
  struct Buffers {
    std::vector<MByte> planes;
    AfImage lv[4]{};
    AfImage *lp[4]{};
    std::vector<MWord> sum;
    std::vector<MDWord> sq;
    AfImage sumImg{}, sqImg{};
    Buffers(int tw, int th) : planes(size_t(4) * size_t(tw + 4) * size_t(th), 0), sum(size_t(512) * size_t(th + 1), 0),
                              sq(size_t(512) * size_t(th + 1), 0) {
      for (int l = 0; l < 4; l++) {
        lv[l].nSize = AF_IMAGE_TAG;
        lv[l].width = tw;
        lv[l].height = th;
        lv[l].depth = AF_DEPTH_8U;
        lv[l].nChannels = 1;
        lv[l].widthStep = tw + 4;
        lv[l].imageData = planes.data() + size_t(l) * size_t(tw + 4) * size_t(th);
        lp[l] = &lv[l];
      }
      sumImg.nSize = sqImg.nSize = AF_IMAGE_TAG;
      sumImg.width = sqImg.width = 512;
      sumImg.height = sqImg.height = th + 1;
      sumImg.depth = AF_DEPTH_16S;
      sqImg.depth = AF_DEPTH_32S;
      sumImg.nChannels = sqImg.nChannels = 1;
      sumImg.widthStep = 1024;
      sqImg.widthStep = 2048;
      sumImg.imageData = reinterpret_cast<MByte *>(sum.data());
      sqImg.imageData = reinterpret_cast<MByte *>(sq.data());
    }
  };
  for (const Format &fm : {kFormats[0], kFormats[1], kFormats[6]}) {
    const Input in = MakeInput(fm.format, 214, 150);
    const Zoomed z = Zoom(in, 1024.0 / 960.0);
    ASSERT_EQ(z.alone, MOK);
    for (double scale : {1.0, 1.2, 4.7})
      for (MLong frame : {0L, 6L}) {
        const MLong lw = MLong(z.ww / scale), lh = MLong(z.wh / scale);
        const FdLevelSource whole{z.grey.data(), z.ww + 5, z.ww, z.wh, scale, lw, lh, frame};
        FdLevelSource read = whole;
        read.grey = nullptr;
        const MLong W = lw + 2 * frame, H = lh + 2 * frame;
        const FdLevelTile tiles[] = {{0, 0, W < 60 ? W : 60, H < 30 ? H : 30},
                                     {W > 60 ? W - 60 : 0, H > 30 ? H - 30 : 0, W < 60 ? W : 60, H < 30 ? H : 30},
                                     {W / 3, H / 3, W / 3 > 0 ? W / 3 : 1, H / 3 > 0 ? H / 3 : 1}};
        for (const FdLevelTile &t : tiles) {
          SCOPED_TRACE(std::string(fm.name) + " scale " + std::to_string(scale) + " frame " + std::to_string(frame) +
                       " tile at " + std::to_string(t.x0) + "," + std::to_string(t.y0));
          Buffers a(int(t.width), int(t.height)), b(int(t.width), int(t.height));
          ASSERT_EQ(fd_build_level_tile(&whole, &t, a.lp, &a.sumImg, &a.sqImg), MOK);
          ASSERT_EQ(fd_build_level_tile_read(&read, &z.source, &t, b.lp, &b.sumImg, &b.sqImg), MOK);
          EXPECT_EQ(a.planes, b.planes);
          EXPECT_EQ(a.sum, b.sum);
          EXPECT_EQ(a.sq, b.sq);
        }
        // A source whose sizes are not the level's working image, or without its plane, is refused.
        FdGreySource other = z.source;
        other.workWidth++;
        Buffers c(10, 10);
        const FdLevelTile corner{0, 0, 10, 10};
        EXPECT_EQ(fd_build_level_tile_read(&read, &other, &corner, c.lp, &c.sumImg, &c.sqImg), MERR_INVALID_PARAM);
        other = z.source;
        other.plane = nullptr;
        EXPECT_EQ(fd_build_level_tile_read(&read, &other, &corner, c.lp, &c.sumImg, &c.sqImg), MERR_INVALID_PARAM);
        // Without a source nor a grey image there is nothing to read.
        EXPECT_EQ(fd_build_level_tile_read(&read, nullptr, &corner, c.lp, &c.sumImg, &c.sqImg), MERR_INVALID_PARAM);
      }
  }
}

}  // namespace
