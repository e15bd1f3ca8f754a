// JPEG encoder: tables, headers and trailer, every fed layout round-tripped through the decoder,
// unknown heights, restart intervals and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "jpeg_test_util.h"

namespace {

// Output stream over a vector, with seek and tell for the size rewrite.
struct VecStream {
  std::vector<MByte> data;
  MLong pos = 0;
};

MLong VecStreamIO(MLong op, MHandle h, MPVoid arg) {
  VecStream *s = static_cast<VecStream *>(h);
  switch (op) {
    case AJL_STREAM_WRITE: {
      AjlJpgStreamRW *a = static_cast<AjlJpgStreamRW *>(arg);
      size_t end = static_cast<size_t>(s->pos) + static_cast<size_t>(a->lCount);
      if (end > s->data.size()) s->data.resize(end);
      std::memcpy(s->data.data() + s->pos, a->pBuffer, static_cast<size_t>(a->lCount));
      s->pos += a->lCount;
      return a->lCount;
    }
    case AJL_STREAM_SEEK: {
      AjlJpgStreamSeekArg *a = static_cast<AjlJpgStreamSeekArg *>(arg);
      MLong base = a->lOrigin == 0 ? 0 : a->lOrigin == 1 ? static_cast<MLong>(s->data.size()) : s->pos;
      s->pos = base + a->lOffset;
      return 0;
    }
    case AJL_STREAM_TELL:
      return s->pos;
    default:
      return 0;
  }
}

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
               MLong restart = 0, MLong mode = 0) {
  Encoded out;
  VecStream vs;
  AjlJpgEncParam p = {};
  p.hStream = &vs;
  p.lWidth = w;
  p.lHeight = heightField >= 0 ? heightField : h;
  p.lLayout = layout;
  p.lSampling = sampling;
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
    case 7: {  // Y0 Cb Y1 Cr
      long pw = 2 * cw * 2;
      pitch[0] = pw;
      pl[0].resize(static_cast<size_t>(pw * h));
      for (long y = 0; y < h; ++y)
        for (long x = 0; x < cw; ++x) {
          MByte *d = &pl[0][static_cast<size_t>(y * pw + 4 * x)];
          d[0] = Pixel(0, 2 * x, y), d[1] = Pixel(1, 2 * x, y), d[2] = Pixel(0, 2 * x + 1, y), d[3] = Pixel(2, 2 * x, y);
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
               {7, 0, AJL_SAMPLING_420, {2, 2}},  {15, 0, AJL_SAMPLING_444, {1, 1}}};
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
