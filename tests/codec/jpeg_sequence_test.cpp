// JPEG decoder and encoder driven through sequences of calls as a caller may mix them: row bands
// after MCU reads and after a band stopped by the progress callback, a second stream refused by
// DefaultScanlines, MCU requests that run into the next MCU row, frames too large to take and data
// that ends long before the frame does. Every band goes into a buffer of exactly the rows it was
// granted, so that a write past it shows under the sanitizers and as wrong rows without them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "jpeg_builder.h"
#include "jpeg_test_util.h"

namespace {

std::vector<MByte> Data(const char *name) {
  return jt::ReadFile(std::string(SP_SOURCE_DIR) + "/tests/codec/data/" + name);
}

using jt::VecStream;
using jt::VecStreamIO;

MByte Sample(int c, long x, long y) {
  double v = 128 + 70 * std::sin(x * 0.11 + 2 * c) * std::cos(y * 0.07 - c) + 25 * std::sin((3 * x + y) * 0.4);
  return static_cast<MByte>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Y, Cb, Cr planes of a w x h 4:2:0 picture, tightly packed.
struct Yuv420 {
  long w, h, cw, ch;
  std::vector<MByte> p[3];
  Yuv420(long w_, long h_) : w(w_), h(h_), cw((w_ + 1) / 2), ch((h_ + 1) / 2) {
    const long pw[3] = {w, cw, cw}, ph[3] = {h, ch, ch};
    for (int c = 0; c < 3; ++c) {
      p[c].resize(static_cast<size_t>(pw[c] * ph[c]));
      for (long y = 0; y < ph[c]; ++y)
        for (long x = 0; x < pw[c]; ++x) p[c][static_cast<size_t>(y * pw[c] + x)] = Sample(c, x, y);
    }
  }
};

// A 4:2:0 encoder of the picture into `vs`, with a restart interval.
MHandle NewEncoder(const Yuv420 &img, VecStream *vs, MLong restart) {
  AjlJpgEncParam p = {};
  p.hStream = vs;
  p.pfnStreamIO = VecStreamIO;
  p.lWidth = static_cast<MLong>(img.w);
  p.lHeight = static_cast<MLong>(img.h);
  p.lLayout = AJL_ENC_LAYOUT_YUV420P;
  MHandle e = nullptr;
  EXPECT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
  ajlJpgEncoderSetProp(e, AJL_ENC_PROP_RESTART, &restart, 4);
  return e;
}

// A baseline 4:2:0 file of the picture, fed in whole rows.
std::vector<MByte> EncodeRows(const Yuv420 &img, MLong restart = 0) {
  VecStream vs;
  MHandle e = NewEncoder(img, &vs, restart);
  MByte *planes[3] = {const_cast<MByte *>(img.p[0].data()), const_cast<MByte *>(img.p[1].data()),
                      const_cast<MByte *>(img.p[2].data())};
  MLong pitches[3] = {static_cast<MLong>(img.w), static_cast<MLong>(img.cw), static_cast<MLong>(img.cw)};
  MLong first = 0, rows = img.h;
  EXPECT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);
  EXPECT_EQ(ajlJpgEncoderDestroy(e), 0);
  return vs.data;
}

// The decoder's geometry.
struct Geometry {
  MLong w = 0, h = 0, mcuH = 0, mcusPerRow = 0, mcuRows = 0, sampling = 0, ncomp = 0, ratio[2] = {1, 1};
  int planes() const { return sampling == AJL_SAMPLING_GREY ? 1 : static_cast<int>(ncomp); }
  long planeW(int c) const { return c ? (w + ratio[0] - 1) / ratio[0] : w; }
  long planeH(int c) const { return c ? (h + ratio[1] - 1) / ratio[1] : h; }
  long rowsOf(int c, long rows) const { return c ? (rows + ratio[1] - 1) / ratio[1] : rows; }
};

Geometry GeometryOf(MHandle h) {
  Geometry g;
  MLong v[2];
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_SIZE, v, 8);
  g.w = v[0], g.h = v[1];
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_MCU_SIZE, v, 8);
  g.mcuH = v[1];
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_MCU_GRID, v, 8);
  g.mcusPerRow = v[0], g.mcuRows = v[1];
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_SAMPLING, &g.sampling, 4);
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_COMPONENTS, &g.ncomp, 4);
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_CHROMA_RATIO, g.ratio, 8);
  return g;
}

// Full-image planes collected from bands.
struct Image {
  std::vector<std::vector<MByte>> p;
  bool operator==(const Image &o) const { return p == o.p; }
};

Image Blank(const Geometry &g) {
  Image im;
  for (int c = 0; c < g.planes(); ++c) im.p.emplace_back(static_cast<size_t>(g.planeW(c) * g.planeH(c)), 0);
  return im;
}

// One Scanlines call for `lines` rows into buffers of exactly the rows granted (each its own
// allocation), copied into `im` at the rows delivered so far (*row, advanced by the rows granted).
MRESULT Band(MHandle h, const Geometry &g, MLong lines, long *row, Image *im) {
  const long left = g.h - *row;
  const long granted = lines < left ? lines : left;
  std::vector<std::unique_ptr<MByte[]>> buf;
  MByte *planes[3] = {};
  MLong pitches[3] = {};
  for (int c = 0; c < g.planes(); ++c) {
    const long rows = g.rowsOf(c, *row + granted) - g.rowsOf(c, *row);
    buf.emplace_back(new MByte[static_cast<size_t>(g.planeW(c) * (rows > 0 ? rows : 1))]());
    planes[c] = buf.back().get();
    pitches[c] = g.planeW(c);
  }
  MLong asked = lines;
  const MRESULT r = ajlJpgDecoderScanlines(h, planes, pitches, 0, &asked);
  EXPECT_EQ(asked, granted);
  for (int c = 0; c < g.planes(); ++c) {
    const long y0 = g.rowsOf(c, *row), rows = g.rowsOf(c, *row + granted) - y0;
    std::memcpy(im->p[static_cast<size_t>(c)].data() + y0 * g.planeW(c), planes[c],
                static_cast<size_t>(rows * g.planeW(c)));
  }
  *row += granted;
  return r;
}

// The whole image in bands of one MCU row from the decoder's current rows on.
Image Rest(MHandle h, const Geometry &g, long row, Image im) {
  while (row < g.h) EXPECT_EQ(Band(h, g, g.mcuH, &row, &im), 0) << "band at row " << row;
  return im;
}

Image Straight(const std::vector<MByte> &file) {
  jt::Decoder d(file);
  EXPECT_EQ(d.res, 0);
  const Geometry g = GeometryOf(d.h);
  return Rest(d.h, g, 0, Blank(g));
}

// Pixel MCUs (mode 2) into a scratch image of the picture's size: the planes point at the
// request's first MCU row.
MRESULT ReadPixelMCUs(MHandle h, const Geometry &g, MLong col, MLong row, MLong count) {
  static std::vector<MByte> scratch[3];
  MByte *planes[3] = {};
  AjlJpgMCUOutput out = {};
  for (int c = 0; c < g.planes(); ++c) {
    scratch[c].assign(static_cast<size_t>(g.planeW(c) * (g.planeH(c) + 16)), 0);
    const long y0 = g.rowsOf(c, row * g.mcuH);
    planes[c] = scratch[c].data() + y0 * g.planeW(c);
    out.ppPlane[c] = planes[c];
    out.plPitch[c] = g.planeW(c);
    out.plCapacity[c] = static_cast<MLong>(scratch[c].size() - static_cast<size_t>(y0 * g.planeW(c)));
  }
  AjlJpgMCURequest q = {2, count, col, row, &out};
  return ajlJpgDecoderReadMCUs(h, &q);
}

TEST(JpegSequence, ScanlinesAfterReadMCUsDeliverTheRowsGranted) {
  const Yuv420 pic(88, 72);  // 6 x 4.5 MCUs: the last band is 8 rows
  for (MLong restart : {0, 5}) {
    const std::vector<MByte> file = EncodeRows(pic, restart);
    const Image want = Straight(file);
    // MCUs read before any row: from the middle of row 1 into row 2.
    {
      jt::Decoder d(file);
      const Geometry g = GeometryOf(d.h);
      ASSERT_EQ(ReadPixelMCUs(d.h, g, 3, 1, g.mcusPerRow), 0);
      EXPECT_EQ(Rest(d.h, g, 0, Blank(g)), want) << "restart " << restart;
    }
    // Two bands, then MCUs read behind and ahead, then the rest of the bands.
    {
      jt::Decoder d(file);
      const Geometry g = GeometryOf(d.h);
      Image im = Blank(g);
      long row = 0;
      ASSERT_EQ(Band(d.h, g, 2 * g.mcuH, &row, &im), 0);
      ASSERT_EQ(ReadPixelMCUs(d.h, g, 0, 0, 2), 0);
      ASSERT_EQ(ReadPixelMCUs(d.h, g, 5, 3, 3), 0);
      EXPECT_EQ(Rest(d.h, g, row, im), want) << "restart " << restart;
    }
  }
}

TEST(JpegSequence, ProgressiveAndMultiScanBandsAfterReadMCUs) {
  for (const char *name : {"p420.jpg", "multiscan420.jpg"}) {
    const std::vector<MByte> file = Data(name);
    const Image want = Straight(file);
    jt::Decoder d(file);
    ASSERT_EQ(d.res, 0) << name;
    const Geometry g = GeometryOf(d.h);
    Image im = Blank(g);
    long row = 0;
    ASSERT_EQ(Band(d.h, g, g.mcuH, &row, &im), 0);
    ASSERT_EQ(ReadPixelMCUs(d.h, g, 1, g.mcuRows - 1, 1), 0) << name;
    EXPECT_EQ(Rest(d.h, g, row, im), want) << name;
  }
}

struct StopAt {
  int calls = 0, stopAt = 0;
};
MLong StopOnCall(MLong, MPVoid user) {
  auto *s = static_cast<StopAt *>(user);
  return ++s->calls == s->stopAt ? 1 : 0;
}

TEST(JpegSequence, BandsAfterOneStoppedByProgressDeliverTheirRows) {
  // A band of three MCU rows stopped after its first row: the bands after it hold their own rows,
  // down to the short last band.
  const Yuv420 pic(88, 72);
  std::vector<std::vector<MByte>> files = {EncodeRows(pic), Data("p420.jpg")};
  for (const auto &file : files) {
    const Image want = Straight(file);
    jt::Decoder d(file);
    const Geometry g = GeometryOf(d.h);
    ASSERT_GE(g.mcuRows, 3);
    StopAt stop{0, 1};
    AjlJpgProgress cb = {StopOnCall, &stop};
    ASSERT_EQ(ajlJpgDecoderSetProp(d.h, AJL_DEC_PROP_PROGRESS, &cb, sizeof(cb)), 0);
    Image im = Blank(g);
    long row = 0;
    EXPECT_EQ(Band(d.h, g, 3 * g.mcuH, &row, &im), AJL_ERR_STOPPED);
    const long after = row;
    Image rest = Rest(d.h, g, row, im);
    for (int c = 0; c < g.planes(); ++c) {
      const size_t from = static_cast<size_t>(g.rowsOf(c, after) * g.planeW(c));
      EXPECT_TRUE(std::equal(rest.p[static_cast<size_t>(c)].begin() + static_cast<long>(from),
                             rest.p[static_cast<size_t>(c)].end(),
                             want.p[static_cast<size_t>(c)].begin() + static_cast<long>(from)))
          << "plane " << c;
    }
  }
}

TEST(JpegSequence, RefusedSecondStreamLeavesTheDecoderAsItWas) {
  const Yuv420 pic(88, 72);
  const std::vector<MByte> file = EncodeRows(pic, 4);
  const Image want = Straight(file);
  // Streams DefaultScanlines refuses: a progressive frame, a frame header refused half-way (a
  // component with H = 0), a stream that starts with SOI (the first stream's SOI still counts),
  // and a baseline frame whose second scan table is missing.
  std::vector<MByte> progressive = Data("p420.jpg");
  progressive.erase(progressive.begin(), progressive.begin() + 2);
  jt::JpegBuilder half;
  half.dqt(0, 2).sof(0xC0, 16, 16, {{1, 2, 2, 0}, {2, 0, 1, 0}, {3, 1, 1, 0}}).eoi();
  jt::JpegBuilder withSoi;
  withSoi.soi().dqt(0, 2).eoi();
  jt::JpegBuilder noTable;
  noTable.dqt(0, 2).sof(0xC0, 16, 16, {{1, 1, 1, 0}}).sos({{1, 3, 3}}).eoi();
  const struct {
    const char *what;
    std::vector<MByte> bytes;
    MRESULT want;
  } cases[] = {{"progressive", progressive, AJL_ERR_CORRUPT},
               {"frame refused half-way", half.b, AJL_ERR_CORRUPT},
               {"leading SOI", withSoi.b, AJL_ERR_CORRUPT},
               {"scan table missing", noTable.b, AJL_ERR_CORRUPT}};
  for (const auto &k : cases) {
    jt::Decoder d(file);
    const Geometry g = GeometryOf(d.h);
    Image im = Blank(g);
    long row = 0;
    ASSERT_EQ(Band(d.h, g, g.mcuH, &row, &im), 0);
    jt::MemStream ms{k.bytes.data(), static_cast<MLong>(k.bytes.size()), 0};
    MByte y[16 * 16], cb[64], cr[64];
    MByte *planes[3] = {y, cb, cr};
    MLong pitches[3] = {16, 8, 8}, lines = 16;
    EXPECT_EQ(ajlJpgDecoderDefaultScanlines(d.h, planes, pitches, 0, &lines, &ms), k.want) << k.what;
    const Geometry after = GeometryOf(d.h);
    EXPECT_EQ(after.w, g.w) << k.what;
    EXPECT_EQ(after.mcuRows, g.mcuRows) << k.what;
    EXPECT_EQ(after.sampling, g.sampling) << k.what;
    EXPECT_EQ(after.ratio[0], 2) << k.what;
    EXPECT_EQ(after.ratio[1], 2) << k.what;
    MLong mode = -1;
    ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_SCAN_MODE, &mode, 4);
    EXPECT_EQ(mode, 0) << k.what;
    EXPECT_EQ(Rest(d.h, g, row, im), want) << k.what << ": the first stream goes on";
    EXPECT_EQ(ReadPixelMCUs(d.h, g, 2, 1, 4), 0) << k.what;
  }
}

// A one-component progressive file whose frame is w x h and whose DC scan codes `rows` MCU rows
// of blocks (every block DC category 0), then ends.
std::vector<MByte> ProgressiveShortData(int w, int h, long rows) {
  jt::BitWriter bw;
  const long blocks = rows * ((w + 7) / 8);
  for (long i = 0; i < blocks; ++i) bw.bits("0");
  jt::JpegBuilder b;
  b.soi().dqt(0, 4).sof(0xC2, w, h, {{1, 1, 1, 0}}).dht(0, 0, jt::OneCode(1), {0});
  b.sos({{1, 0, 0}}, 0, 0, 0, 0).bytes(bw.finish()).eoi();
  return b.b;
}

TEST(JpegSequence, FramesAboveThePixelCapAreRefused) {
  EXPECT_EQ(jt::Decoder(ProgressiveShortData(64250, 64250, 1)).res, AJL_ERR_UNSUPPORTED);
  EXPECT_EQ(jt::Decoder(ProgressiveShortData(16385, 8192, 1)).res, AJL_ERR_UNSUPPORTED);
  EXPECT_EQ(jt::Decoder(ProgressiveShortData(16384, 8192, 1)).res, 0) << "the cap itself is taken";
}

TEST(JpegSequence, ProgressiveDataThatEndsStopsTheImage) {
  // 16384 x 8192 declared, two MCU rows of data: at 1/8 the first two bands decode, the third
  // reports the end of the data and no band after it is filled in.
  const std::vector<MByte> file = ProgressiveShortData(16384, 8192, 2);
  jt::Decoder d(file);
  ASSERT_EQ(d.res, 0);
  MLong eight = 8;
  ASSERT_EQ(ajlJpgDecoderSetProp(d.h, AJL_DEC_PROP_SCALE, &eight, 4), 0);
  std::vector<MByte> band(2048, 0xA5);
  MByte *planes[3] = {band.data(), nullptr, nullptr};
  MLong pitches[3] = {2048, 0, 0};
  for (int k = 0; k < 2; ++k) {
    MLong lines = 8;
    EXPECT_EQ(ajlJpgDecoderScanlines(d.h, planes, pitches, 0, &lines), 0) << "band " << k;
    EXPECT_EQ(band[0], 128 + 0) << "DC 0 of the data";
  }
  std::fill(band.begin(), band.end(), 0xA5);
  MLong lines = 8;
  EXPECT_EQ(ajlJpgDecoderScanlines(d.h, planes, pitches, 0, &lines), AJL_ERR_DATA_END);
  EXPECT_EQ(band[0], 0xA5) << "no row of fill";
  // At full scale the same: the rows after the data are not produced.
  EXPECT_EQ(jt::DecodeAll(ProgressiveShortData(512, 4096, 3)).decode, AJL_ERR_DATA_END);
  // A real file cut a few bytes into its first scan ends the same way.
  std::vector<MByte> cut = Data("p420.jpg");
  ASSERT_EQ(jt::DecodeAll(cut).decode, 0);
  size_t sos = 0;
  for (size_t i = 2; i + 1 < cut.size() && !sos; ++i)
    if (cut[i] == 0xFF && cut[i + 1] == 0xDA) sos = i;
  ASSERT_GT(sos, 0u);
  const size_t len = static_cast<size_t>(cut[sos + 2] << 8 | cut[sos + 3]);
  cut.resize(sos + 2 + len + 3);
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  EXPECT_EQ(jt::DecodeAll(cut).decode, AJL_ERR_DATA_END);
}

// ---- Encoder: MCU requests against row feeds ----

std::vector<MByte> EncodeMCUs(const Yuv420 &img, MLong per, MLong restart) {
  VecStream vs;
  MHandle e = NewEncoder(img, &vs, restart);
  const MLong cols = (img.w + 15) / 16, rows = (img.h + 15) / 16;
  MLong col = 0, row = 0, left = cols * rows;
  while (left > 0) {
    const MLong n = per < left ? per : left;
    // The planes at the request's first MCU, in the caller's whole picture (each plane its own
    // allocation of exactly the picture, so a read past it shows).
    MByte *at[3] = {const_cast<MByte *>(img.p[0].data()) + 16 * row * img.w + 16 * col,
                    const_cast<MByte *>(img.p[1].data()) + 8 * row * img.cw + 8 * col,
                    const_cast<MByte *>(img.p[2].data()) + 8 * row * img.cw + 8 * col};
    MLong pitches[3] = {static_cast<MLong>(img.w), static_cast<MLong>(img.cw), static_cast<MLong>(img.cw)};
    AjlJpgEncMCUData data = {at, pitches};
    JpgEncMCURequest r = {2, n, col, row, &data};
    EXPECT_EQ(ajlJpgEncoderWriteMCUs(e, &r), 0);
    EXPECT_EQ(r.lCount, 0);
    col = r.lColumn, row = r.lRow;
    left -= n;
  }
  EXPECT_EQ(ajlJpgEncoderDestroy(e), 0);
  return vs.data;
}

TEST(JpegSequence, MCURequestsAcrossRowsEncodeAsTheRowFeed) {
  // Requests of 4 and 7 MCUs on a 6 x 5 grid start inside a row and run into the next one.
  for (long w : {88L, 96L}) {
    const Yuv420 pic(w, 72);
    for (MLong restart : {0, 3}) {
      const std::vector<MByte> rows = EncodeRows(pic, restart);
      for (MLong per : {4, 7, 30}) EXPECT_EQ(EncodeMCUs(pic, per, restart), rows) << w << " " << per << " " << restart;
    }
  }
}

}  // namespace
