// JPEG encoder: tables, headers and trailer, every fed layout round-tripped through the decoder,
// unknown heights, restart intervals and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "cjpeg_int.h"
#include "jpeg_scan_walk.h"
#include "jpeg_test_util.h"

namespace {

using jt::VecStream;
using jt::VecStreamIO;

// A smooth test picture with some texture: value of plane c at (x, y).
MByte Pixel(int c, long x, long y) {
  double v = 128 + 60 * std::sin(x * 0.07 + c) * std::cos(y * 0.05 - c) + 20 * std::sin((x + 2 * y) * 0.3);
  return static_cast<MByte>(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct Encoded {
  MRESULT create = -1, feed = -1, destroy = -1;
  std::vector<MByte> file;
};

// Encodes a width x height picture in `layout` (planes built from Pixel) in bands of `band` rows.
Encoded Encode(int layout, int sampling, long w, long h, int quality, long band = 16, MLong heightField = -1,
               MLong restart = 0, MLong mode = 0, MLong outBuf = 0, long accept = -1) {
  Encoded out;
  VecStream vs;
  vs.accept = accept;
  AjlJpgEncParam p = {};
  p.hStream = &vs;
  p.lWidth = w;
  p.lHeight = heightField >= 0 ? heightField : h;
  p.lLayout = layout;
  p.lSampling = sampling;
  p.lOutBufSize = outBuf;
  p.pfnStreamIO = VecStreamIO;
  MHandle e = nullptr;
  out.create = ajlJpgEncoderCreate(&e, &p);
  if (out.create) return out;
  MLong q = quality;
  EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4), 0);
  EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_RESTART, &restart, 4), 0);
  EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY_MODE, &mode, 4), 0);
  // Source planes.
  std::vector<MByte> pl[3];
  MLong pitch[3] = {0, 0, 0};
  auto full = [&](int c, long pw, long ph, long sx, long sy) {
    pitch[c] = pw;
    pl[c].resize(static_cast<size_t>(pw * ph));
    for (long y = 0; y < ph; ++y)
      for (long x = 0; x < pw; ++x) pl[c][static_cast<size_t>(y * pw + x)] = Pixel(c, x * sx, y * sy);
  };
  long cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (layout) {
    case 0: full(0, w, h, 1, 1); break;
    case 1: full(0, w, h, 1, 1), full(1, cw, ch, 2, 2), full(2, cw, ch, 2, 2); break;
    case 2: full(0, w, h, 1, 1), full(1, cw, h, 2, 1), full(2, cw, h, 2, 1); break;
    case 3: full(0, w, h, 1, 1), full(1, w, ch, 1, 2), full(2, w, ch, 1, 2); break;
    case 4: case 5: full(0, w, h, 1, 1), full(1, w, h, 1, 1), full(2, w, h, 1, 1); break;
    case 7: case 8: case 9: case 10: {  // pixel pairs: byte positions of Y0, Cb, Y1, Cr
      static const int kPos[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {0, 3, 2, 1}, {1, 2, 3, 0}};
      const int *q = kPos[layout - 7];
      long pw = 2 * cw * 2 + 3;
      pitch[0] = pw;
      pl[0].resize(static_cast<size_t>(pw * h));
      for (long y = 0; y < h; ++y)
        for (long x = 0; x < cw; ++x) {
          MByte *d = &pl[0][static_cast<size_t>(y * pw + 4 * x)];
          d[q[0]] = Pixel(0, 2 * x, y), d[q[1]] = Pixel(1, 2 * x, y), d[q[2]] = Pixel(0, 2 * x + 1, y),
          d[q[3]] = Pixel(2, 2 * x, y);
        }
      break;
    }
    case 11: case 12: case 13: case 14: {  // lines alternate luma with Cb and with Cr
      const bool yFirst = layout <= 12, cbEven = layout == 11 || layout == 13;
      long pw = 2 * w + 1;
      pitch[0] = pw;
      pl[0].resize(static_cast<size_t>(pw * h));
      for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
          MByte *d = &pl[0][static_cast<size_t>(y * pw + 2 * x)];
          const int c = ((y & 1) == 0) == cbEven ? 1 : 2;
          d[yFirst ? 0 : 1] = Pixel(0, x, y);
          d[yFirst ? 1 : 0] = Pixel(c, x, (y / 2) * 2);
        }
      break;
    }
    case 21: case 22: {  // Y plane, interleaved chroma plane
      full(0, w, h, 1, 1);
      pitch[1] = pitch[2] = 2 * cw;
      pl[1].resize(static_cast<size_t>(2 * cw * ch));
      for (long y = 0; y < ch; ++y)
        for (long x = 0; x < cw; ++x) {
          pl[1][static_cast<size_t>(y * 2 * cw + 2 * x + (layout == 21 ? 0 : 1))] = Pixel(1, 2 * x, 2 * y);
          pl[1][static_cast<size_t>(y * 2 * cw + 2 * x + (layout == 21 ? 1 : 0))] = Pixel(2, 2 * x, 2 * y);
        }
      break;
    }
    case 15: case 16: {
      pitch[0] = 3 * w;
      pl[0].resize(static_cast<size_t>(3 * w * h));
      for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) pl[0][static_cast<size_t>(y * 3 * w + 3 * x + c)] = Pixel(c, x, y);
      break;
    }
  }
  out.feed = 0;
  for (long row = 0; row < h && !out.feed; row += band) {
    MByte *planes[3] = {pl[0].data(), pl[1].empty() ? nullptr : pl[1].data(), pl[2].empty() ? nullptr : pl[2].data()};
    if (layout == 21 || layout == 22) planes[1] = pl[1].data() + (layout == 21 ? 0 : 1), planes[2] = pl[1].data() + (layout == 21 ? 1 : 0);
    MLong first = row, rows = std::min(band, h - row);
    out.feed = ajlJpgEncoderScanlines(e, planes, pitch, &first, &rows);
  }
  out.destroy = ajlJpgEncoderDestroy(e);
  out.file = vs.data;
  return out;
}

double MeanDiff(const jt::Plane &p, int c, int sx, int sy) {
  double sum = 0;
  for (long y = 0; y < p.h; ++y)
    for (long x = 0; x < p.w; ++x) sum += std::abs(int(p.at(x, y)) - int(Pixel(c, x * sx, y * sy)));
  return sum / double(p.w * p.h);
}

TEST(JpegEncode, EveryFedLayoutRoundTrips) {
  // Quality 95, decoded by the decoder: luma within a mean difference of 1.5 of the source, chroma
  // within 3 (compared at its own resolution, where the picture's texture is twice as fine and the
  // chroma quantiser coarser).
  struct Case {
    int layout, sampling;
    MLong samplingType;
    int cs[2];  // chroma factors of the source relative to luma (x, y)
  } cases[] = {{0, 0, AJL_SAMPLING_GREY, {1, 1}}, {1, 0, AJL_SAMPLING_420, {2, 2}}, {2, 0, AJL_SAMPLING_422, {2, 1}},
               {3, 0, AJL_SAMPLING_440, {1, 2}},  {4, 0, AJL_SAMPLING_444, {1, 1}}, {7, 1, AJL_SAMPLING_422, {2, 1}},
               {7, 0, AJL_SAMPLING_420, {2, 2}},  {8, 1, AJL_SAMPLING_422, {2, 1}}, {9, 1, AJL_SAMPLING_422, {2, 1}},
               {10, 0, AJL_SAMPLING_420, {2, 2}}, {11, 0, AJL_SAMPLING_440, {1, 2}}, {12, 0, AJL_SAMPLING_440, {1, 2}},
               {13, 0, AJL_SAMPLING_440, {1, 2}}, {14, 0, AJL_SAMPLING_440, {1, 2}}, {21, 0, AJL_SAMPLING_420, {2, 2}},
               {22, 0, AJL_SAMPLING_420, {2, 2}}, {15, 0, AJL_SAMPLING_444, {1, 1}}};
  for (const Case &k : cases) {
    for (long w : {64L, 37L}) {
      SCOPED_TRACE(std::to_string(k.layout) + "/" + std::to_string(k.sampling) + " width " + std::to_string(w));
      long h = w == 64 ? 48 : 29;
      Encoded enc = Encode(k.layout, k.sampling, w, h, 95);
      ASSERT_EQ(enc.create, 0);
      ASSERT_EQ(enc.feed, 0);
      ASSERT_EQ(enc.destroy, 0);
      jt::Decoded d = jt::DecodeAll(enc.file);
      ASSERT_EQ(d.create, 0);
      ASSERT_EQ(d.decode, 0);
      EXPECT_EQ(d.width, w);
      EXPECT_EQ(d.height, h);
      EXPECT_EQ(d.sampling, k.samplingType);
      EXPECT_LT(MeanDiff(d.planes[0], 0, 1, 1), 1.5);
      for (size_t c = 1; c < d.planes.size(); ++c) EXPECT_LT(MeanDiff(d.planes[c], int(c), k.cs[0], k.cs[1]), 3.0);
    }
  }
}

TEST(JpegEncode, RgbLayoutsConvertToYCbCr) {
  Encoded enc = Encode(16, 3, 40, 24, 95);
  ASSERT_EQ(enc.feed, 0);
  jt::Decoded d = jt::DecodeAll(enc.file);
  ASSERT_EQ(d.decode, 0);
  double sum = 0;
  for (long y = 0; y < 24; ++y)
    for (long x = 0; x < 40; ++x) {
      double Y = 0.299 * Pixel(0, x, y) + 0.587 * Pixel(1, x, y) + 0.114 * Pixel(2, x, y);
      sum += std::abs(Y - d.planes[0].at(x, y));
    }
  EXPECT_LT(sum / (40 * 24), 1.5);
  Encoded planes = Encode(5, 0, 40, 24, 95);
  ASSERT_EQ(planes.feed, 0);
  jt::Decoded dp = jt::DecodeAll(planes.file);
  ASSERT_EQ(dp.decode, 0);
  EXPECT_EQ(dp.sampling, AJL_SAMPLING_420);
}

long Find(const std::vector<MByte> &b, std::initializer_list<int> pat, long from = 0) {
  for (size_t i = static_cast<size_t>(from); i + pat.size() <= b.size(); ++i) {
    size_t k = 0;
    for (int v : pat) {
      if (b[i + k] != v) break;
      ++k;
    }
    if (k == pat.size()) return static_cast<long>(i);
  }
  return -1;
}

TEST(JpegEncode, QualityTables) {
  struct Case {
    int quality;
    int lum0, lum63, chr0;
  } cases[] = {{50, 16, 99, 17}, {100, 1, 1, 1}, {150, 1, 1, 1}, {1, 255, 255, 41}, {0, 255, 255, 41}, {10, 80, 255, 41},
               {90, 3, 20, 3}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.quality);
    Encoded enc = Encode(1, 0, 16, 16, k.quality);
    ASSERT_EQ(enc.feed, 0);
    long q0 = Find(enc.file, {0xFF, 0xDB, 0x00, 0x43, 0x00});
    long q1 = Find(enc.file, {0xFF, 0xDB, 0x00, 0x43, 0x01});
    ASSERT_GT(q0, 0);
    ASSERT_GT(q1, 0);
    EXPECT_EQ(enc.file[static_cast<size_t>(q0 + 5)], k.lum0);
    EXPECT_EQ(enc.file[static_cast<size_t>(q0 + 5 + 63)], k.lum63);
    EXPECT_EQ(enc.file[static_cast<size_t>(q1 + 5)], k.chr0);
  }
}

TEST(JpegEncode, GreyHeaderAndTrailer) {
  Encoded enc = Encode(0, 0, 16, 8, 85);
  ASSERT_EQ(enc.feed, 0);
  const std::vector<MByte> &f = enc.file;
  EXPECT_EQ(Find(f, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}), 0);
  EXPECT_GT(Find(f, {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00}), 0);
  EXPECT_GT(Find(f, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}), 0);
  EXPECT_LT(Find(f, {0xFF, 0xDB, 0x00, 0x43, 0x01}), 0);  // one table only
  EXPECT_GT(Find(f, {0xFF, 0xC4, 0x00, 0x1F, 0x00}), 0);
  EXPECT_GT(Find(f, {0xFF, 0xC4, 0x00, 0xB5, 0x10}), 0);
  EXPECT_LT(Find(f, {0xFF, 0xC4, 0x00, 0x1F, 0x01}), 0);
  EXPECT_LT(Find(f, {0xFF, 0xDD}), 0);  // no restart interval
  ASSERT_GE(f.size(), 7u);
  std::vector<MByte> tail(f.end() - 7, f.end());
  EXPECT_EQ(tail, (std::vector<MByte>{0x01, 0x13, 0x0A, 0x10, 0x17, 0xFF, 0xD9}));
}

// The scan's coded data ends exactly where the marker after it begins: a strict walk of every
// block the frame calls for (every symbol, restart markers, the 1-bit padding) lands on the
// comment segment that carries the trailer's five fixed bytes, and the file ends with it and
// EOI. Loose bytes between the scan and EOI make decoders report the file as corrupt (how many
// they report depends on how far they read ahead, hence on the picture).
TEST(JpegEncode, ScanDataEndsAtTheTrailerMarker) {
  const std::vector<MByte> trailer = {0xFF, 0xFE, 0x00, 0x07, 0x01, 0x13, 0x0A, 0x10, 0x17, 0xFF, 0xD9};
  struct Layout {
    int layout, sampling, blocksPerMcu;
  } layouts[] = {{0, 0, 1}, {1, 0, 6}, {2, 1, 4}, {3, 2, 4}, {4, 3, 3}, {16, 0, 6}, {16, 1, 4}, {16, 3, 3}};
  struct Size {
    long w, h;
  } sizes[] = {{1, 1}, {7, 9}, {9, 7}, {16, 16}, {17, 33}, {33, 17}, {203, 149}, {149, 203}, {4097, 3}};
  for (const Layout &l : layouts)
    for (const Size &z : sizes)
      for (MLong restart : {0, 1, 7})
        for (int quality : {75, 100}) {
          SCOPED_TRACE("layout " + std::to_string(l.layout) + " sampling " + std::to_string(l.sampling) + " " +
                       std::to_string(z.w) + "x" + std::to_string(z.h) + " restart " + std::to_string(restart) +
                       " quality " + std::to_string(quality));
          Encoded enc = Encode(l.layout, l.sampling, z.w, z.h, quality, 16, -1, restart);
          ASSERT_EQ(enc.create, 0);
          ASSERT_EQ(enc.feed, 0);
          ASSERT_EQ(enc.destroy, 0);
          const jsw::ScanEnd s = jsw::WalkFirstScan(enc.file);
          ASSERT_EQ(s.error, "");
          // Every block of the padded MCU grid coded, none beyond it.
          const long mw = l.blocksPerMcu == 1 ? 8 : (l.sampling == 0 || l.sampling == 1) ? 16 : 8;
          const long mh = l.blocksPerMcu == 1 ? 8 : (l.sampling == 0 || l.sampling == 2) ? 16 : 8;
          EXPECT_EQ(s.blocks, (z.w + mw - 1) / mw * ((z.h + mh - 1) / mh) * l.blocksPerMcu);
          EXPECT_EQ(s.marker, 0xFE);
          ASSERT_EQ(enc.file.size() - s.end, trailer.size());
          EXPECT_EQ(std::vector<MByte>(enc.file.begin() + static_cast<long>(s.end), enc.file.end()), trailer);
        }
}

TEST(JpegEncode, UnknownHeightIsWrittenAtTheEnd) {
  Encoded enc = Encode(0, 0, 16, 37, 85, 8, 0);
  ASSERT_EQ(enc.create, 0);
  ASSERT_EQ(enc.feed, 0);
  ASSERT_EQ(enc.destroy, 0);
  long sof = Find(enc.file, {0xFF, 0xC0});
  ASSERT_GT(sof, 0);
  EXPECT_EQ(enc.file[static_cast<size_t>(sof + 5)] << 8 | enc.file[static_cast<size_t>(sof + 6)], 37);
  jt::Decoded d = jt::DecodeAll(enc.file);
  EXPECT_EQ(d.decode, 0);
  EXPECT_EQ(d.height, 37);
  EXPECT_LT(MeanDiff(d.planes[0], 0, 1, 1), 3.0);
}

TEST(JpegEncode, RestartMarkersBetweenIntervals) {
  // 32 x 16 at 4:2:0: two MCUs per row, one row... use 32 x 32: four MCUs, interval 2.
  Encoded enc = Encode(1, 0, 32, 32, 85, 16, -1, 2);
  ASSERT_EQ(enc.feed, 0);
  EXPECT_GT(Find(enc.file, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x02}), 0);
  long sos = Find(enc.file, {0xFF, 0xDA});
  EXPECT_GT(Find(enc.file, {0xFF, 0xD0}, sos), 0);
  EXPECT_LT(Find(enc.file, {0xFF, 0xD1}, sos), 0);
  jt::Decoded d = jt::DecodeAll(enc.file);
  EXPECT_EQ(d.decode, 0);
  EXPECT_LT(MeanDiff(d.planes[0], 0, 1, 1), 3.0);
}

TEST(JpegEncode, HighQualityModeRoundsAndStaysClose) {
  Encoded a = Encode(4, 0, 32, 32, 75, 8, -1, 0, 0), b = Encode(4, 0, 32, 32, 75, 8, -1, 0, 1);
  ASSERT_EQ(a.feed, 0);
  ASSERT_EQ(b.feed, 0);
  EXPECT_NE(a.file, b.file);
  double da = MeanDiff(jt::DecodeAll(a.file).planes[0], 0, 1, 1), db = MeanDiff(jt::DecodeAll(b.file).planes[0], 0, 1, 1);
  EXPECT_LE(db, da + 0.05);  // rounding is at least as close as truncation
}

TEST(JpegEncode, Refusals) {
  VecStream vs;
  AjlJpgEncParam p = {};
  p.hStream = &vs;
  p.pfnStreamIO = VecStreamIO;
  p.lWidth = 16;
  p.lHeight = 16;
  MHandle e = nullptr;
  p.lLayout = 18;
  EXPECT_EQ(ajlJpgEncoderCreate(&e, &p), AJL_ERR_PARAM);
  p.lLayout = 24;
  EXPECT_EQ(ajlJpgEncoderCreate(&e, &p), AJL_ERR_PARAM);
  EXPECT_EQ(e, nullptr);
  p.lLayout = 1;
  ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
  std::vector<MByte> y(16 * 16), c(8 * 8);
  MByte *planes[3] = {y.data(), c.data(), c.data()};
  MLong pitches[3] = {16, 8, 8};
  MLong first = 0, rows = 8;  // half an MCU row before the bottom
  EXPECT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), AJL_ERR_PARAM);
  rows = 32;  // past the declared height
  EXPECT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), AJL_ERR_PARAM);
  pitches[1] = 4;  // chroma rows narrower than the chroma width
  rows = 16;
  EXPECT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), AJL_ERR_PARAM);
  pitches[1] = 8;
  EXPECT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);
  MLong bytes = 0;
  EXPECT_EQ(ajlJpgEncoderGetProp(e, AJL_ENC_PROP_TRAILER, &bytes, 4), 0);
  MLong again = 0;
  EXPECT_EQ(ajlJpgEncoderGetProp(e, AJL_ENC_PROP_TRAILER, &again, 4), 0);
  EXPECT_EQ(bytes, again);  // the trailer is written once
  EXPECT_EQ(static_cast<size_t>(bytes), vs.data.size());
  EXPECT_EQ(ajlJpgEncoderDestroy(e), 0);
  EXPECT_EQ(vs.data.size(), static_cast<size_t>(bytes));
  p.lLayout = 19;  // no handler: creates, refuses rows
  ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
  EXPECT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), AJL_ERR_UNSUPPORTED);
  ajlJpgEncoderDestroy(e);
  MChar text[9];
  MLong a, b, d;
  EXPECT_EQ(ajlJpgGetVersionInfo(&a, &b, &d, text, 8), AJL_ERR_PARAM);
  EXPECT_EQ(ajlJpgGetVersionInfo(&a, &b, &d, text, 9), 0);
  EXPECT_STREQ(text, "09172010");
}

}  // namespace

namespace {

// Deterministic noise (xorshift), so the failing case can be reproduced.
struct Noise {
  uint32_t s = 2463534242u;
  MByte next() {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    return static_cast<MByte>(s >> 24);
  }
};

TEST(JpegEncode, LongestBlockFitsTheSlack) {
  // The block coder checks the room once per block: starting one byte before a flush is due, the
  // longest block must land inside the slack. Every AC coefficient at the largest baseline value
  // (+1023: code 0xFF83 then ten 1-bits, many 0xFF bytes to stuff) and a DC step of 2047.
  JpgEncBitWriter bw = {};
  bw.size = 16;
  std::vector<MByte> buf(static_cast<size_t>(bw.size + JPG_ENC_SLACK));
  bw.buf = buf.data();
  JpgEncHufInit(&bw, nullptr);
  JpgHuffSpec dc = {}, ac = {};
  std::memcpy(dc.bits, jpg_bits_dc_chrominance, 17);
  std::memcpy(dc.vals, jpg_val_dc_chrominance, 12);
  std::memcpy(ac.bits, jpg_bits_ac_luminance, 17);
  std::memcpy(ac.vals, jpg_val_ac_luminance, 162);
  ASSERT_EQ(JpgEncMakeCodeTable(&dc, bw.dc[0], 12), 0);
  ASSERT_EQ(JpgEncMakeAcTable(&ac, &bw, 0), 0);
  bw.wp += bw.size - 1;  // one byte of room left
  bw.room = 1;
  bw.nbits = 31;  // the most bits that can be pending
  bw.acc = 0x7FFFFFFF;
  int16_t coef[64];
  for (int i = 0; i < 64; ++i) coef[i] = 1023;
  coef[0] = 1023;
  JpgEncComponent c = {};
  c.pred = -1024;
  ASSERT_EQ(JpgEncBlock(&bw, coef, &c), AJL_ERR_WRITE);  // the flush found no stream
  EXPECT_GT(bw.flushed, bw.size);                     // the block went past the nominal size...
  EXPECT_LE(bw.flushed, bw.size + JPG_ENC_SLACK);     // ...and stayed inside the slack
  EXPECT_LE(bw.flushed - (bw.size - 1), JPG_ENC_BLOCK_MAX_BYTES);
}

TEST(JpegEncode, NoiseAtQuality100WithATinyBuffer) {
  // Photographic noise at quality 100 codes near the longest blocks; with a 16-byte buffer every
  // block runs into the slack. The sanitizer build checks the buffer bounds; the round trip
  // checks that nothing was lost across the flushes.
  const long w = 64, h = 48;
  for (int layout : {0, 4}) {
    SCOPED_TRACE(layout);
    Noise n;
    std::vector<MByte> px(static_cast<size_t>(3 * w * h));
    for (MByte &b : px) b = n.next();
    VecStream vs;
    AjlJpgEncParam p = {};
    p.hStream = &vs;
    p.pfnStreamIO = VecStreamIO;
    p.lWidth = w;
    p.lHeight = h;
    p.lLayout = layout;
    p.lOutBufSize = 1;
    MHandle e = nullptr;
    ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
    MLong q = 100;
    ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4), 0);
    MByte *planes[3] = {px.data(), px.data() + w * h, px.data() + 2 * w * h};
    MLong pitches[3] = {w, w, w}, first = 0, rows = h;
    ASSERT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);
    ASSERT_EQ(ajlJpgEncoderDestroy(e), 0);
    EXPECT_GT(vs.data.size(), static_cast<size_t>(w * h * (layout ? 3 : 1)));  // noise does not compress
    jt::Decoded d = jt::DecodeAll(vs.data);
    ASSERT_EQ(d.decode, 0);
    double err = 0;
    for (long y = 0; y < h; ++y)
      for (long x = 0; x < w; ++x) err += std::abs(int(d.planes[0].at(x, y)) - int(px[static_cast<size_t>(y * w + x)]));
    EXPECT_LT(err / (w * h), 1.5);
  }
}

TEST(JpegEncode, RefusedWritesAreReportedAndStayReported) {
  // A small image fits the output buffer whole: its only write is the trailer's flush, and the
  // call that writes the trailer must report the stream's refusal; destruction after it must not
  // report success, and the trailer is not appended a second time.
  struct Case {
    long accept;   // bytes the stream takes
    bool viaProp;  // trailer written by the property, then destruction
  } cases[] = {{0, false}, {0, true}, {100, false}, {100, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.accept) + (k.viaProp ? " prop" : " destroy"));
    VecStream vs;
    vs.accept = k.accept;
    AjlJpgEncParam p = {};
    p.hStream = &vs;
    p.pfnStreamIO = VecStreamIO;
    p.lWidth = 32;
    p.lHeight = 32;
    p.lLayout = 0;
    MHandle e = nullptr;
    ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
    std::vector<MByte> y(32 * 32, 77);
    MByte *planes[3] = {y.data(), nullptr, nullptr};
    MLong pitches[3] = {32, 0, 0}, first = 0, rows = 32;
    EXPECT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);  // nothing flushed yet
    if (k.viaProp) {
      MLong bytes = 0;
      EXPECT_EQ(ajlJpgEncoderGetProp(e, AJL_ENC_PROP_TRAILER, &bytes, 4), AJL_ERR_WRITE);
      EXPECT_EQ(ajlJpgEncoderGetProp(e, AJL_ENC_PROP_TRAILER, &bytes, 4), AJL_ERR_WRITE);
      vs.accept = -1;  // the stream recovers: the lost bytes are still lost
    }
    EXPECT_EQ(ajlJpgEncoderDestroy(e), AJL_ERR_WRITE);
    EXPECT_EQ(vs.data.size(), static_cast<size_t>(k.accept));
  }
  // A refusal in the middle of the rows is reported by the feed that flushed.
  Encoded enc = Encode(4, 0, 256, 256, 90, 16, -1, 0, 0, 1024, 3000);
  EXPECT_EQ(enc.feed, AJL_ERR_WRITE);
  EXPECT_EQ(enc.destroy, AJL_ERR_WRITE);
  EXPECT_EQ(enc.file.size(), 3000u);
}

TEST(JpegEncode, PackedLinesCodeAsTheirPlanes) {
  // Packed 4:2:2 lines (four byte orders) coded as 4:2:2 and as 4:2:0 give the files of planar
  // planes that hold the same samples: whole MCUs (their blocks through the paired transform) and
  // the right and bottom edge MCUs (completed by repetition), with and without restart intervals,
  // in both quantisation modes, with tables whose quantisers are all 2 or more (quality 90) and
  // with quantisers of 1 (quality 97), fed in bands of one, two and three MCU rows.
  struct Size {
    long w, h;
  } sizes[] = {{1, 1}, {16, 8}, {33, 17}, {37, 29}, {64, 48}, {130, 67}};
  for (const Size &z : sizes)
    for (int layout : {7, 8, 9, 10})
      for (int sampling : {0, 1})
        for (MLong restart : {0, 2})
          for (int quality : {90, 97}) {
            const MLong mode = (layout + restart) & 1;
            const long band = (sampling ? 8 : 16) * (1 + (layout + quality) % 3);
            SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h) + " layout " + std::to_string(layout) +
                         " sampling " + std::to_string(sampling) + " restart " + std::to_string(restart) +
                         " quality " + std::to_string(quality) + " band " + std::to_string(band));
            const Encoded planar = Encode(sampling ? 2 : 1, 0, z.w, z.h, quality, 16, -1, restart, mode);
            const Encoded packed = Encode(layout, sampling, z.w, z.h, quality, band, -1, restart, mode);
            ASSERT_EQ(planar.feed, 0);
            ASSERT_EQ(packed.feed, 0);
            ASSERT_GT(planar.file.size(), 100u);
            EXPECT_TRUE(packed.file == planar.file) << packed.file.size() << " bytes against " << planar.file.size();
          }
}

TEST(JpegEncode, OddSizesSamplingsAndRestarts) {
  // Every sampling through the planar and RGB paths, sizes that leave partial MCUs on both axes,
  // and restart intervals of 1 and 3 MCUs, read back by our decoder.
  struct Size {
    long w, h;
  } sizes[] = {{1, 1}, {7, 9}, {17, 33}, {4097, 3}};
  for (const Size &z : sizes)
    for (int layout : {0, 1, 2, 3, 4, 16})
      for (MLong restart : {0, 1, 3}) {
        const int sampling = layout == 16 ? int(restart) : 0;  // RGB: 4:2:0, 4:2:2, Y 1x2... by restart
        SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h) + " layout " + std::to_string(layout) +
                     " restart " + std::to_string(restart));
        Encoded enc = Encode(layout, sampling, z.w, z.h, 90, 16, -1, restart);
        ASSERT_EQ(enc.create, 0);
        ASSERT_EQ(enc.feed, 0);
        ASSERT_EQ(enc.destroy, 0);
        jt::Decoded d = jt::DecodeAll(enc.file);
        ASSERT_EQ(d.decode, 0);
        EXPECT_EQ(d.width, z.w);
        EXPECT_EQ(d.height, z.h);
        if (layout != 16) {
          EXPECT_LT(MeanDiff(d.planes[0], 0, 1, 1), 3.0);
        }
      }
}

TEST(JpegEncode, Rgb565) {
  // White gives Y 250 and neutral chroma; a red-green split keeps its halves apart.
  for (long w : {16L, 21L}) {
    SCOPED_TRACE(w);
    const long h = 18;
    std::vector<MByte> px(static_cast<size_t>(2 * w * h));
    for (long y = 0; y < h; ++y)
      for (long x = 0; x < w; ++x) {
        uint16_t v = y < 8 ? 0xFFFF : (x < 8 ? 0xF800 : 0x07E0);
        px[static_cast<size_t>(2 * (y * w + x))] = static_cast<MByte>(v);
        px[static_cast<size_t>(2 * (y * w + x) + 1)] = static_cast<MByte>(v >> 8);
      }
    VecStream vs;
    AjlJpgEncParam p = {};
    p.hStream = &vs;
    p.pfnStreamIO = VecStreamIO;
    p.lWidth = w;
    p.lHeight = h;
    p.lLayout = AJL_ENC_LAYOUT_RGB565;
    MHandle e = nullptr;
    ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
    MLong q = 100;
    ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4);
    MLong s3 = 3;
    EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_SAMPLING, &s3, 4), AJL_ERR_PARAM);
    MByte *planes[3] = {px.data(), nullptr, nullptr};
    MLong pitches[3] = {static_cast<MLong>(2 * w), 0, 0}, first = 0, rows = static_cast<MLong>(h);
    ASSERT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);
    ASSERT_EQ(ajlJpgEncoderDestroy(e), 0);
    jt::Decoded d = jt::DecodeAll(vs.data);
    ASSERT_EQ(d.decode, 0);
    EXPECT_NEAR(d.planes[0].at(3, 3), 250, 1);
    EXPECT_NEAR(d.planes[1].at(1, 1), 128, 1);
    EXPECT_NEAR(d.planes[2].at(1, 1), 128, 1);
    // Red (R5 31): Y = 616 * 31 >> 8 = 74, Cr = (31744 - 0 + 32768) >> 8 = 252 (clipped by coding).
    EXPECT_NEAR(d.planes[0].at(2, 14), 74, 2);
    EXPECT_GT(d.planes[2].at(1, 7), 230);
    // Green (G6 63): Y = 600 * 63 >> 8 = 147.
    EXPECT_NEAR(d.planes[0].at(w - 1, h - 1), 147, 2);
  }
  // Any other sampling would code none of the pixels: refused at creation.
  VecStream vs;
  AjlJpgEncParam p = {};
  p.hStream = &vs;
  p.pfnStreamIO = VecStreamIO;
  p.lWidth = 16;
  p.lHeight = 16;
  p.lLayout = AJL_ENC_LAYOUT_RGB565;
  p.lSampling = 3;
  MHandle e = nullptr;
  EXPECT_EQ(ajlJpgEncoderCreate(&e, &p), AJL_ERR_UNSUPPORTED);
  EXPECT_EQ(e, nullptr);
}

TEST(JpegEncode, CoefficientLayoutAndDefaultScanlines) {
  // Layout 6 codes the caller's quantised blocks as they are: a 24 x 8 grey image of three
  // blocks with DC levels -10, 0, +10 (times the quantiser 16 at quality 50, divided by 8)
  // decodes to flat 128 - 20, 128, 128 + 20. DefaultScanlines writes the whole file, trailer
  // included, into the stream it is given.
  VecStream unused, out;
  AjlJpgEncParam p = {};
  p.hStream = &unused;
  p.pfnStreamIO = VecStreamIO;
  p.lWidth = 24;
  p.lHeight = 8;
  p.lLayout = AJL_ENC_LAYOUT_COEF;
  p.lSampling = 4;
  MHandle e = nullptr;
  ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
  MLong q = 50;
  ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4);
  std::vector<int16_t> coef(3 * 64, 0);
  coef[0] = -10, coef[128] = 10;
  MByte *planes[3] = {reinterpret_cast<MByte *>(coef.data()), nullptr, nullptr};
  MLong pitches[3] = {3 * 128 - 1, 0, 0}, first = 0, rows = 8;
  EXPECT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), AJL_ERR_PARAM);  // row too short
  pitches[0] = 3 * 128;
  ASSERT_EQ(ajlJpgEncoderDefaultScanlines(e, planes, pitches, &first, &rows, &out), 0);
  EXPECT_EQ(ajlJpgEncoderDestroy(e), 0);
  EXPECT_TRUE(unused.data.empty());
  jt::Decoded d = jt::DecodeAll(out.data);
  ASSERT_EQ(d.decode, 0);
  EXPECT_EQ(d.planes[0].at(3, 3), 108);
  EXPECT_EQ(d.planes[0].at(11, 3), 128);
  EXPECT_EQ(d.planes[0].at(19, 3), 148);
  // A coefficient beyond baseline range is refused, not wrapped.
  ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
  coef[64 + 5] = 1024;
  out.data.clear();
  EXPECT_EQ(ajlJpgEncoderDefaultScanlines(e, planes, pitches, &first, &rows, &out), AJL_ERR_DATA_END);
  ajlJpgEncoderDestroy(e);
}

}  // namespace

namespace {

TEST(JpegEncode, ThumbnailIsTheReducedDecode) {
  // The thumbnail made while coding equals what the decoder gives at the same reduction (within
  // its transform's rounding), for planar 4:2:0 and for packed Y0 Cb Y1 Cr written at step 2/4.
  for (MLong scale : {1, 2, 8}) {
    for (int layout : {1, 7}) {
      SCOPED_TRACE("scale " + std::to_string(scale) + " layout " + std::to_string(layout));
      const long w = 40, h = 30;  // partial MCUs on both axes
      VecStream vs;
      AjlJpgEncParam p = {};
      p.hStream = &vs;
      p.pfnStreamIO = VecStreamIO;
      p.lWidth = w;
      p.lHeight = h;
      p.lLayout = layout;
      p.lSampling = 0;
      MHandle e = nullptr;
      ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
      MLong size[2] = {-1, -1};
      EXPECT_EQ(ajlJpgEncoderGetProp(e, AJL_ENC_PROP_THUMB_SIZE, size, 8), 0);
      EXPECT_EQ(size[0], -1);  // no scale yet: nothing written
      MLong bad = 3;
      EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_THUMB_SCALE, &bad, 4), AJL_ERR_PARAM);
      ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_THUMB_SCALE, &scale, 4), 0);
      ASSERT_EQ(ajlJpgEncoderGetProp(e, AJL_ENC_PROP_THUMB_SIZE, size, 8), 0);
      EXPECT_EQ(size[0], 48 / scale);
      EXPECT_EQ(size[1], 32 / scale);
      // Source and thumbnail planes.
      std::vector<MByte> y(static_cast<size_t>(w * h)), c(static_cast<size_t>(20 * 15 * 2)), packed(static_cast<size_t>(2 * w * h));
      for (long yy = 0; yy < h; ++yy)
        for (long xx = 0; xx < w; ++xx) y[static_cast<size_t>(yy * w + xx)] = Pixel(0, xx, yy);
      for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<MByte>(100 + i % 37);
      for (long yy = 0; yy < h; ++yy)
        for (long xx = 0; xx < w; ++xx) {
          packed[static_cast<size_t>(yy * 2 * w + 2 * xx)] = y[static_cast<size_t>(yy * w + xx)];
          packed[static_cast<size_t>(yy * 2 * w + 2 * xx + 1)] = static_cast<MByte>(128 + (xx & 2) * 8);
        }
      const long tw = size[0], th = size[1];
      std::vector<MByte> ty(static_cast<size_t>((layout == 7 ? 2 : 1) * tw * th), 0xEE), tc(static_cast<size_t>(tw * th), 0xEE);
      MByte *tp[3] = {ty.data(), tc.data(), tc.data() + tw * th / 2};
      MLong tpitch[3] = {static_cast<MLong>(layout == 7 ? 2 * tw : tw), static_cast<MLong>(tw / 2), static_cast<MLong>(tw / 2)};
      AjlJpgThumbBuffer tb = {tp, tpitch};
      MLong small = tpitch[0] - 1;
      std::swap(small, tpitch[0]);
      EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_THUMB_BUFFER, &tb, sizeof(tb)), AJL_ERR_PARAM);
      std::swap(small, tpitch[0]);
      ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_THUMB_BUFFER, &tb, sizeof(tb)), 0);
      MByte *planes[3] = {layout == 7 ? packed.data() : y.data(), c.data(), c.data() + 20 * 15};
      MLong pitches[3] = {static_cast<MLong>(layout == 7 ? 2 * w : w), 20, 20};
      for (MLong first = 0; first < h; first += 16) {
        MLong rows = std::min<MLong>(16, static_cast<MLong>(h) - first);
        ASSERT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);
      }
      ASSERT_EQ(ajlJpgEncoderDestroy(e), 0);
      jt::Decoded d = jt::DecodeAll(vs.data, static_cast<int>(scale));
      ASSERT_EQ(d.decode, 0);
      int worst = 0;
      for (long yy = 0; yy < d.planes[0].h; ++yy)
        for (long xx = 0; xx < d.planes[0].w; ++xx) {
          const int t = layout == 7 ? ty[static_cast<size_t>(yy * 2 * tw + 2 * xx)] : ty[static_cast<size_t>(yy * tw + xx)];
          worst = std::max(worst, std::abs(t - int(d.planes[0].at(xx, yy))));
        }
      EXPECT_LE(worst, 2);
    }
  }
}

TEST(JpegEncode, RotatedTablesAndSizeRewrite) {
  // Rotating by 90 transposes the tables in the file; twice restores them. The size rewrite
  // patches the frame header whether its bytes are still buffered or already in the stream.
  for (MLong outBuf : {0, 16}) {
    SCOPED_TRACE(outBuf);
    VecStream vs;
    AjlJpgEncParam p = {};
    p.hStream = &vs;
    p.pfnStreamIO = VecStreamIO;
    p.lWidth = 16;
    p.lHeight = 16;
    p.lLayout = 0;
    p.lOutBufSize = outBuf;
    MHandle e = nullptr;
    ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
    MLong q = 50, a90 = 90, a45 = 45;
    ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4);
    EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_ROTATE_DQT, &a45, 4), AJL_ERR_PARAM);
    ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_ROTATE_DQT, &a90, 4), 0);
    MLong sz[2] = {24, 8};
    EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_REWRITE_SIZE, sz, 8), AJL_ERR_CORRUPT);  // no header yet
    std::vector<MByte> px(16 * 16, 90);
    MByte *planes[3] = {px.data(), nullptr, nullptr};
    MLong pitches[3] = {16, 0, 0}, first = 0, rows = 16;
    ASSERT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);
    EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_ROTATE_DQT, &a90, 4), AJL_ERR_PARAM);  // tables written
    AjlJpgIndexInfo idx{};  // no index was asked for
    EXPECT_EQ(ajlJpgEncoderGetProp(e, AJL_ENC_PROP_INDEX, &idx, sizeof(idx)), AJL_ERR_NOT_READY);
    ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_REWRITE_SIZE, sz, 8), 0);
    ASSERT_EQ(ajlJpgEncoderDestroy(e), 0);
    long dqt = Find(vs.data, {0xFF, 0xDB, 0x00, 0x43, 0x00});
    ASSERT_GT(dqt, 0);
    // Zigzag positions 1 and 2 are (0, 1) and (1, 0): K.1 holds 11 and 12 there.
    EXPECT_EQ(vs.data[static_cast<size_t>(dqt + 6)], 12);
    EXPECT_EQ(vs.data[static_cast<size_t>(dqt + 7)], 11);
    long sof = Find(vs.data, {0xFF, 0xC0});
    EXPECT_EQ(vs.data[static_cast<size_t>(sof + 6)], 8);   // height 8
    EXPECT_EQ(vs.data[static_cast<size_t>(sof + 8)], 24);  // width 24
  }
}

}  // namespace

namespace {

TEST(JpegEncode, WriteMCUsMatchesTheRowFeed) {
  // A 4:2:0 picture of 3 x 2 MCUs (40 x 30, partial on both axes) written MCU by MCU through
  // mode 2 (pointers at each MCU), then in one request of all six with the planes at the image
  // start, gives the same file as feeding the rows. Position and mode checks refuse.
  const long w = 40, h = 30, cw = 20, ch = 15;
  std::vector<MByte> y(static_cast<size_t>(w * h)), cb(static_cast<size_t>(cw * ch)), cr(cb.size());
  for (long yy = 0; yy < h; ++yy)
    for (long xx = 0; xx < w; ++xx) y[static_cast<size_t>(yy * w + xx)] = Pixel(0, xx, yy);
  for (long yy = 0; yy < ch; ++yy)
    for (long xx = 0; xx < cw; ++xx) {
      cb[static_cast<size_t>(yy * cw + xx)] = Pixel(1, 2 * xx, 2 * yy);
      cr[static_cast<size_t>(yy * cw + xx)] = Pixel(2, 2 * xx, 2 * yy);
    }
  auto run = [&](int how, std::vector<MByte> *file) {
    VecStream vs;
    AjlJpgEncParam p = {};
    p.hStream = &vs;
    p.pfnStreamIO = VecStreamIO;
    p.lWidth = w;
    p.lHeight = h;
    p.lLayout = AJL_ENC_LAYOUT_YUV420P;
    MHandle e = nullptr;
    ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
    MLong restart = 4;
    ajlJpgEncoderSetProp(e, AJL_ENC_PROP_RESTART, &restart, 4);
    MByte *planes[3] = {y.data(), cb.data(), cr.data()};
    MLong pitches[3] = {static_cast<MLong>(w), static_cast<MLong>(cw), static_cast<MLong>(cw)};
    if (how == 0) {
      MLong first = 0, rows = static_cast<MLong>(h);
      ASSERT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);
    } else if (how == 1) {
      for (MLong row = 0; row < 2; ++row)
        for (MLong col = 0; col < 3; ++col) {
          MByte *at[3] = {y.data() + 16 * row * w + 16 * col, cb.data() + 8 * row * cw + 8 * col,
                          cr.data() + 8 * row * cw + 8 * col};
          AjlJpgEncMCUData data = {at, pitches};
          JpgEncMCURequest r = {2, 1, col, row, &data};
          ASSERT_EQ(ajlJpgEncoderWriteMCUs(e, &r), 0);
          EXPECT_EQ(r.lCount, 0);
        }
    } else {
      AjlJpgEncMCUData data = {planes, pitches};
      JpgEncMCURequest wrong = {2, 6, 1, 0, &data};
      EXPECT_EQ(ajlJpgEncoderWriteMCUs(e, &wrong), AJL_ERR_CORRUPT);
      JpgEncMCURequest coef = {1, 6, 0, 0, &data};
      EXPECT_EQ(ajlJpgEncoderWriteMCUs(e, &coef), AJL_ERR_UNSUPPORTED);
      JpgEncMCURequest stream = {0, 6, 0, 0, &data};
      EXPECT_EQ(ajlJpgEncoderWriteMCUs(e, &stream), AJL_ERR_UNSUPPORTED);
      JpgEncMCURequest r = {2, 6, 0, 0, &data};
      ASSERT_EQ(ajlJpgEncoderWriteMCUs(e, &r), 0);
      EXPECT_EQ(r.lRow, 2);
      JpgEncMCURequest past = {2, 1, 0, 2, &data};
      EXPECT_EQ(ajlJpgEncoderWriteMCUs(e, &past), AJL_ERR_CORRUPT);
    }
    ASSERT_EQ(ajlJpgEncoderDestroy(e), 0);
    *file = vs.data;
  };
  std::vector<MByte> rowsFile, oneByOne, whole;
  run(0, &rowsFile);
  run(1, &oneByOne);
  run(2, &whole);
  EXPECT_EQ(oneByOne, rowsFile);
  EXPECT_EQ(whole, rowsFile);
}

}  // namespace

namespace {

TEST(JpegEncode, HeaderAtCreationMakesAPiece) {
  // The header is in the stream when creation returns; a quality change rewrites it from
  // offset 0; each feed opens with SOF0 and SOS again, and the piece ends with its padded
  // entropy data, no trailer. The entropy data is the one a whole file carries.
  const long w = 32, h = 16;
  std::vector<MByte> y(static_cast<size_t>(w * h));
  for (long i = 0; i < w * h; ++i) y[static_cast<size_t>(i)] = Pixel(0, i % w, i / w);
  auto make = [&](MLong headerAtCreate, std::vector<MByte> *file, size_t *headerBytes) {
    VecStream vs;
    AjlJpgEncParam p = {};
    p.hStream = &vs;
    p.pfnStreamIO = VecStreamIO;
    p.lWidth = w;
    p.lHeight = h;
    p.lLayout = 0;
    p.lHeaderAtCreate = headerAtCreate;
    MHandle e = nullptr;
    ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
    if (headerAtCreate) {
      const size_t at85 = vs.data.size();
      ASSERT_GT(at85, 100u);
      EXPECT_EQ(Find(vs.data, {0x00, 0x3F, 0x00}), static_cast<long>(at85) - 3);  // ends with SOS
      EXPECT_EQ(vs.data[25], 5);  // quality 85: luminance DC quantiser (16 x 30 + 50) / 100
    }
    MLong q = 90;
    ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4), 0);
    if (headerAtCreate) {
      EXPECT_EQ(vs.data[25], 3);  // rewritten in place
    }
    *headerBytes = vs.data.size();
    MByte *planes[3] = {y.data(), nullptr, nullptr};
    MLong pitches[3] = {static_cast<MLong>(w), 0, 0}, first = 0, rows = static_cast<MLong>(h);
    ASSERT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);
    MLong q2 = 50;
    EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q2, 4), AJL_ERR_PARAM);  // rows are coded
    ASSERT_EQ(ajlJpgEncoderDestroy(e), 0);
    *file = vs.data;
  };
  std::vector<MByte> piece, whole;
  size_t pieceHeader = 0, unused = 0;
  make(1, &piece, &pieceHeader);
  make(0, &whole, &unused);
  const long sos = Find(whole, {0xFF, 0xDA});
  ASSERT_GT(sos, 0);
  const size_t wholeHeader = static_cast<size_t>(sos) + 10;  // grey SOS is 10 bytes
  EXPECT_EQ(std::vector<MByte>(piece.begin(), piece.begin() + static_cast<long>(pieceHeader)),
            std::vector<MByte>(whole.begin(), whole.begin() + static_cast<long>(wholeHeader)));
  // Then SOF0 (13 bytes for grey) and SOS (10) again, then the same entropy data.
  const long sof = Find(whole, {0xFF, 0xC0});
  EXPECT_EQ(std::vector<MByte>(piece.begin() + static_cast<long>(pieceHeader), piece.begin() + static_cast<long>(pieceHeader) + 13),
            std::vector<MByte>(whole.begin() + sof, whole.begin() + sof + 13));
  EXPECT_EQ(std::vector<MByte>(piece.begin() + static_cast<long>(pieceHeader) + 23, piece.end()),
            std::vector<MByte>(whole.begin() + static_cast<long>(wholeHeader), whole.end() - 11));
}

}  // namespace

namespace {

struct ProgressLog {
  std::vector<MLong> calls;
  MLong stopAt = -1;  // answer non-zero at this call
};
MLong OnProgress(MLong percent, MPVoid user) {
  ProgressLog *log = static_cast<ProgressLog *>(user);
  log->calls.push_back(percent);
  return static_cast<MLong>(log->calls.size()) - 1 == log->stopAt ? 1 : 0;
}

TEST(JpegEncode, ProgressAndUserData) {
  // Progress after each MCU row and 100 at the end of each feed; a non-zero answer stops the
  // feed. A user block replaces APP0 and follows SOI; an empty one counts as none.
  for (MLong stopAt : {-1L, 0L}) {
    for (MLong userSize : {0L, 6L}) {
      SCOPED_TRACE(std::to_string(stopAt) + " " + std::to_string(userSize));
      VecStream vs;
      AjlJpgEncParam p = {};
      p.hStream = &vs;
      p.pfnStreamIO = VecStreamIO;
      p.lWidth = 16;
      p.lHeight = 32;
      p.lLayout = 0;
      MHandle e = nullptr;
      ASSERT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
      ProgressLog log;
      log.stopAt = stopAt;
      AjlJpgProgress pr = {OnProgress, &log};
      ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_PROGRESS, &pr, sizeof(pr)), 0);
      const MByte block[6] = {0xFF, 0xE1, 0x00, 0x04, 0xAB, 0xCD};
      AjlJpgUserData ud = {block, userSize};
      ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_USER_DATA, &ud, sizeof(ud)), 0);
      std::vector<MByte> y(16 * 32, 100);
      MByte *planes[3] = {y.data(), nullptr, nullptr};
      MLong pitches[3] = {16, 0, 0}, first = 0, rows = 16;
      MRESULT r = ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows);
      if (stopAt == 0) {
        EXPECT_EQ(r, AJL_ERR_STOPPED);
        EXPECT_EQ(log.calls, (std::vector<MLong>{25}));
        ajlJpgEncoderDestroy(e);
        continue;
      }
      ASSERT_EQ(r, 0);
      first = 16;
      ASSERT_EQ(ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows), 0);
      EXPECT_EQ(log.calls, (std::vector<MLong>{25, 50, 100, 75, 100, 100}));
      ASSERT_EQ(ajlJpgEncoderDestroy(e), 0);
      if (userSize) {
        EXPECT_EQ(Find(vs.data, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 0xAB, 0xCD, 0xFF, 0xDB}), 0);
        EXPECT_LT(Find(vs.data, {'J', 'F', 'I', 'F'}), 0);
      } else {
        EXPECT_EQ(Find(vs.data, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'}), 0);
      }
      EXPECT_EQ(jt::DecodeAll(vs.data).decode, 0);
    }
  }
}

}  // namespace
