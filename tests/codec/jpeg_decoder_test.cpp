// Self-contained tests of the JPEG decoder (they run on every leg, the ARM one included): small
// committed files, streams built bit by bit, and damaged copies of both.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>

#include "jpeg_builder.h"
#include "jpeg_test_util.h"
#include "mstream.h"

namespace {

std::string DataPath(const std::string &name) { return std::string(SP_SOURCE_DIR) + "/tests/codec/data/" + name; }
std::vector<MByte> Data(const std::string &name) { return jt::ReadFile(DataPath(name)); }

// Index of the 0xFF of the first marker `code` (or -1).
long FindMarker(const std::vector<MByte> &b, int code) {
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == code) return static_cast<long>(i);
  return -1;
}

bool SamePlanes(const jt::Decoded &a, const jt::Decoded &b) {
  if (a.planes.size() != b.planes.size()) return false;
  for (size_t c = 0; c < a.planes.size(); ++c)
    if (a.planes[c].w != b.planes[c].w || a.planes[c].h != b.planes[c].h || a.planes[c].px != b.planes[c].px)
      return false;
  return true;
}

// ---- whole-file decoding ----

TEST(JpegDecode, MatchesPeerPlanesStoredWithTheFixtures) {
  // The .peer.yuv files hold the peer decoder's raw planes of the same files (made once, committed),
  // so the comparison also runs where the peer library is absent. Tolerance as in the peer test:
  // every sample within 2; ours truncated where the peer rounds, so the mean signed difference
  // lies between -1 and 0.
  for (const char *name : {"b420", "p422_7x9", "b444_rst"}) {
    SCOPED_TRACE(name);
    jt::Decoded d = jt::DecodeAll(Data(std::string(name) + ".jpg"));
    ASSERT_EQ(d.create, 0);
    ASSERT_EQ(d.decode, 0);
    std::vector<MByte> ref = Data(std::string(name) + ".peer.yuv");
    size_t off = 0;
    long sum = 0, n = 0;
    int maxd = 0;
    for (const jt::Plane &p : d.planes) {
      ASSERT_LE(off + p.px.size(), ref.size());
      for (size_t i = 0; i < p.px.size(); ++i) {
        int e = int(p.px[i]) - int(ref[off + i]);
        maxd = std::max(maxd, std::abs(e));
        sum += e;
        ++n;
      }
      off += p.px.size();
    }
    EXPECT_EQ(off, ref.size());
    EXPECT_LE(maxd, 2);
    EXPECT_LE(double(sum) / double(n), 0.0);
    EXPECT_GE(double(sum) / double(n), -1.0);
  }
}

TEST(JpegDecode, OutputDoesNotDependOnWindowSizeOrBandHeight) {
  // Tiny windows force refills inside blocks, inside 0xFF 0x00 pairs and inside markers.
  for (const char *name : {"b420.jpg", "b444_rst.jpg", "p420.jpg", "multiscan420.jpg", "b420_rst_big.jpg"}) {
    SCOPED_TRACE(name);
    std::vector<MByte> bytes = Data(name);
    jt::Decoded ref = jt::DecodeAll(bytes);
    ASSERT_EQ(ref.create, 0);
    ASSERT_EQ(ref.decode, 0);
    for (MLong win : {1, 7, 64, 513}) {
      jt::Decoded d = jt::DecodeAll(bytes, 1, win);
      EXPECT_EQ(d.decode, 0) << win;
      EXPECT_TRUE(SamePlanes(ref, d)) << "window " << win;
    }
    jt::Decoded tall = jt::DecodeAll(bytes, 1, 0, 100);
    EXPECT_TRUE(SamePlanes(ref, tall));
  }
}

TEST(JpegDecode, SeveralSequentialScansEqualTheInterleavedCoding) {
  jt::Decoded a = jt::DecodeAll(Data("b420.jpg"));
  jt::Decoded b = jt::DecodeAll(Data("multiscan420.jpg"));
  EXPECT_EQ(b.scanMode, 2);
  EXPECT_EQ(a.scanMode, 0);
  EXPECT_TRUE(SamePlanes(a, b));
}

TEST(JpegDecode, ProgressiveMatchesBaselineAtEightthScaleExactlyAndClosely) {
  // Same quality and tables: the DC terms are identical, so 1/8 is exact; full scale differs only
  // by the successive-approximation refinement of AC terms.
  jt::Decoded b8 = jt::DecodeAll(Data("b420.jpg"), 8), p8 = jt::DecodeAll(Data("p420.jpg"), 8);
  EXPECT_EQ(p8.scanMode, 1);
  EXPECT_TRUE(SamePlanes(b8, p8));
  jt::Decoded b1 = jt::DecodeAll(Data("b420.jpg")), p1 = jt::DecodeAll(Data("p420.jpg"));
  ASSERT_EQ(b1.planes.size(), p1.planes.size());
  EXPECT_TRUE(SamePlanes(b1, p1));
}

TEST(JpegDecode, ScaledSizesAndOddEdges) {
  // 7 x 9 at 4:2:2: chroma is 4 x 9; each plane gets ceil(size / scale) samples.
  struct Case {
    int scale;
    long yw, yh, cw, ch;
  } cases[] = {{1, 7, 9, 4, 9}, {2, 4, 5, 2, 5}, {4, 2, 3, 1, 3}, {8, 1, 2, 1, 2}};
  for (const Case &c : cases) {
    jt::Decoded d = jt::DecodeAll(Data("p422_7x9.jpg"), c.scale);
    ASSERT_EQ(d.decode, 0) << c.scale;  // also checks nothing was written past the planes
    EXPECT_EQ(d.planes[0].w, c.yw);
    EXPECT_EQ(d.planes[0].h, c.yh);
    EXPECT_EQ(d.planes[1].w, c.cw);
    EXPECT_EQ(d.planes[1].h, c.ch);
  }
}

TEST(JpegDecode, ScaledDecodeApproximatesBoxAverageOfFullDecode) {
  // The reduced transforms keep only the low-frequency terms of each block, so each scaled sample
  // is close to the mean of its box in the full decode: mean difference below 1.5 at 1/2 and 1/4,
  // below 3 at 1/8 (DC only) on this smooth image.
  std::vector<MByte> bytes = Data("b420_rst_big.jpg");
  jt::Decoded full = jt::DecodeAll(bytes);
  for (int s : {2, 4, 8}) {
    jt::Decoded d = jt::DecodeAll(bytes, s);
    ASSERT_EQ(d.decode, 0);
    const jt::Plane &f = full.planes[0], &p = d.planes[0];
    double sum = 0;
    long n = 0;
    for (long y = 0; y < f.h / s; ++y)
      for (long x = 0; x < f.w / s; ++x) {
        long box = 0;
        for (int v = 0; v < s; ++v)
          for (int u = 0; u < s; ++u) box += f.at(x * s + u, y * s + v);
        sum += std::abs(double(box) / (s * s) - p.at(x, y));
        ++n;
      }
    EXPECT_LT(sum / n, s == 8 ? 3.0 : 1.5) << s;
  }
}

TEST(JpegDecode, PropertiesDescribeTheImage) {
  struct Case {
    const char *name;
    MLong sampling, scanMode, ncomp, rgb, mcuW, mcuH;
  } cases[] = {
      {"b420.jpg", AJL_SAMPLING_420, 0, 3, 0, 16, 16},    {"b444_rst.jpg", AJL_SAMPLING_444, 0, 3, 0, 8, 8},
      {"p422_7x9.jpg", AJL_SAMPLING_422, 1, 3, 0, 16, 8}, {"grey.jpg", AJL_SAMPLING_GREY, 0, 1, 0, 8, 8},
      {"b411_opt.jpg", AJL_SAMPLING_OTHER, 0, 3, 0, 32, 8}, {"rgb.jpg", AJL_SAMPLING_444, 0, 3, 1, 8, 8},
      {"multiscan420.jpg", AJL_SAMPLING_420, 2, 3, 0, 16, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MByte> bytes = Data(c.name);
    jt::Decoder d(bytes);
    ASSERT_EQ(d.res, 0);
    MLong v = -1, two[2] = {-1, -1};
    EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_SAMPLING, &v, 4), 0);
    EXPECT_EQ(v, c.sampling);
    EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_SCAN_MODE, &v, 4), 0);
    EXPECT_EQ(v, c.scanMode);
    EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_COMPONENTS, &v, 4), 0);
    EXPECT_EQ(v, c.ncomp);
    EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_RGB, &v, 4), 0);
    EXPECT_EQ(v, c.rgb);
    EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_MCU_SIZE, two, 8), 0);
    EXPECT_EQ(two[0], c.mcuW);
    EXPECT_EQ(two[1], c.mcuH);
    EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_PRECISION, &v, 4), 0);
    EXPECT_EQ(v, 8);
    // Wrong sizes are refused.
    EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_SIZE, two, 4), AJL_ERR_PARAM);
    EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_SAMPLING, &v, 8), AJL_ERR_PARAM);
  }
}

TEST(JpegDecode, ScaleProperty) {
  std::vector<MByte> bytes = Data("p422_7x9.jpg");
  jt::Decoder d(bytes);
  ASSERT_EQ(d.res, 0);
  MLong v = 3;
  EXPECT_EQ(ajlJpgDecoderSetProp(d.h, AJL_DEC_PROP_SCALE, &v, 4), AJL_ERR_PARAM);
  EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_SCALE, &v, 4), 0);
  EXPECT_EQ(v, 1);
  v = 8;
  EXPECT_EQ(ajlJpgDecoderSetProp(d.h, AJL_DEC_PROP_SCALE, &v, 4), 0);
  MLong sz[2];
  EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_SCALED_SIZE, sz, 8), 0);
  // 7 x 9 at 1/8: the planes receive 1 x 2 samples, and the property says so.
  EXPECT_EQ(sz[0], 1);
  EXPECT_EQ(sz[1], 2);
  EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_SCALE, &v, 4), 0);
  EXPECT_EQ(v, 8);
}

TEST(JpegDecode, ScanlinesClipsTheCountAndChecksTheBand) {
  std::vector<MByte> bytes = Data("grey.jpg");  // 48 x 40, MCU height 8
  jt::Decoder d(bytes);
  ASSERT_EQ(d.res, 0);
  std::vector<MByte> buf(48 * 40);
  MByte *planes[3] = {buf.data(), nullptr, nullptr};  // a grey image ignores planes 1 and 2
  MLong pitches[3] = {48, 0, 0};
  MLong lines = 5;  // not whole MCU rows and not the bottom: would write past a 5-row band
  EXPECT_EQ(ajlJpgDecoderScanlines(d.h, planes, pitches, 0, &lines), AJL_ERR_PARAM);
  pitches[0] = 47;  // narrower than a row
  lines = 8;
  EXPECT_EQ(ajlJpgDecoderScanlines(d.h, planes, pitches, 0, &lines), AJL_ERR_PARAM);
  pitches[0] = 48;
  lines = 32;
  EXPECT_EQ(ajlJpgDecoderScanlines(d.h, planes, pitches, 0, &lines), 0);
  EXPECT_EQ(lines, 32);
  planes[0] = buf.data() + 32 * 48;
  lines = 1000;
  EXPECT_EQ(ajlJpgDecoderScanlines(d.h, planes, pitches, 0, &lines), 0);
  EXPECT_EQ(lines, 8);
  lines = 8;
  EXPECT_EQ(ajlJpgDecoderScanlines(d.h, planes, pitches, 0, &lines), 0);
  EXPECT_EQ(lines, 0);
}

// ---- streams built bit by bit ----

// An 8 x 8 grey image with one DC table, one AC table (both given) and the given coded bits.
std::vector<uint8_t> Grey8(const std::vector<uint8_t> &dcCounts, const std::vector<uint8_t> &dcSyms,
                           const std::vector<uint8_t> &acCounts, const std::vector<uint8_t> &acSyms,
                           const std::string &bits) {
  jt::BitWriter w;
  w.bits(bits);
  jt::JpegBuilder b;
  b.soi().dqt(0, 1).sof(0xC0, 8, 8, {{1, 1, 1, 0}}).dht(0, 0, dcCounts, dcSyms).dht(1, 0, acCounts, acSyms);
  b.sos({{1, 0, 0}}).bytes(w.finish()).eoi();
  return b.b;
}

TEST(JpegCrafted, SixteenBitCodeUsesTheSecondLevel) {
  // One DC code per length 1..16; the 16-bit code 1111111111111110 carries category 5.
  std::vector<uint8_t> counts(16, 1), syms(16, 0);
  syms[15] = 5;
  std::vector<uint8_t> img = Grey8(counts, syms, jt::OneCode(1), {0x00}, "1111111111111110" "10101" "0");
  jt::Decoded d = jt::DecodeAll(img);
  ASSERT_EQ(d.create, 0);
  ASSERT_EQ(d.decode, 0);
  // DC 21 with quantiser 1: 128 + 21 / 8 = 130.6, rounded down to 130, flat.
  for (MByte v : d.planes[0].px) EXPECT_EQ(v, 130);
}

TEST(JpegCrafted, StuffedByteInsideACode) {
  // DC category 8 value 0xFF: the coded 0xFF byte is followed by a stuffed 0x00.
  std::vector<uint8_t> img = Grey8(jt::OneCode(1), {8}, jt::OneCode(1), {0x00}, "0" "11111111" "0");
  jt::Decoded d = jt::DecodeAll(img);
  ASSERT_EQ(d.decode, 0);
  for (MByte v : d.planes[0].px) EXPECT_EQ(v, 159);  // 128 + 255 / 8 = 159.9, rounded down
}

TEST(JpegCrafted, OutOfRangeSizesAreDecodingErrors) {
  // DC categories above 11 cannot occur in 8-bit data: a table that holds one is corrupt and is
  // refused with the header; 11 is the largest taken.
  for (uint8_t cat : {12, 16, 255}) {
    std::vector<uint8_t> dc = Grey8(jt::OneCode(1), {cat}, jt::OneCode(1), {0x00}, "0" "0000000000000000" "0");
    EXPECT_EQ(jt::DecodeAll(dc).create, AJL_ERR_CORRUPT) << int(cat);
  }
  std::vector<uint8_t> dc11 = Grey8(jt::OneCode(1), {11}, jt::OneCode(1), {0x00}, "0" "11111111111" "0");
  jt::Decoded a = jt::DecodeAll(dc11);
  ASSERT_EQ(a.create, 0);
  EXPECT_EQ(a.decode, 0);
  // AC size 11 cannot occur either: it is found while decoding.
  std::vector<uint8_t> counts(16, 0);
  counts[1] = 2;  // codes 00 and 01
  std::vector<uint8_t> ac11 = Grey8(jt::OneCode(1), {0}, counts, {0x0B, 0x00}, "0" "00" "11111111111" "01");
  jt::Decoded b = jt::DecodeAll(ac11);
  ASSERT_EQ(b.create, 0);
  EXPECT_EQ(b.decode, AJL_ERR_CORRUPT);
}

TEST(JpegCrafted, HeaderFaultsGiveTheirCodes) {
  using B = jt::JpegBuilder;
  auto base = [](B &b) { b.soi().dqt(0, 1).dht(0, 0, jt::OneCode(1), {0}).dht(1, 0, jt::OneCode(1), {0}); };
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    MRESULT want;
  };
  std::vector<Case> cases;
  auto add = [&](const char *what, const std::function<void(B &)> &f, MRESULT want) {
    B b;
    f(b);
    b.raw({0x00, 0xFF, 0xD9});
    cases.push_back({what, b.b, want});
  };
  add("12-bit precision", [&](B &b) { base(b); b.sof(0xC0, 8, 8, {{1, 1, 1, 0}}, 12).sos({{1, 0, 0}}); }, AJL_ERR_CORRUPT);
  add("four components", [&](B &b) { base(b); b.sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}); }, AJL_ERR_UNSUPPORTED);
  add("sampling factor 0", [&](B &b) { base(b); b.sof(0xC0, 8, 8, {{1, 0, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}); }, AJL_ERR_CORRUPT);
  add("sampling factor 5", [&](B &b) { base(b); b.sof(0xC0, 8, 8, {{1, 5, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}}); }, AJL_ERR_CORRUPT);
  add("chroma larger than luma", [&](B &b) { base(b); b.sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 2, 2, 0}}).sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}); }, AJL_ERR_UNSUPPORTED);
  add("quant table 4", [&](B &b) { base(b); b.sof(0xC0, 8, 8, {{1, 1, 1, 4}}); }, AJL_ERR_CORRUPT);
  add("width 0", [&](B &b) { base(b); b.sof(0xC0, 0, 8, {{1, 1, 1, 0}}); }, AJL_ERR_CORRUPT);
  add("second frame", [&](B &b) { base(b); b.sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sof(0xC0, 8, 8, {{1, 1, 1, 0}}); }, AJL_ERR_CORRUPT);
  add("lossless frame", [&](B &b) { base(b); b.sof(0xC3, 8, 8, {{1, 1, 1, 0}}); }, AJL_ERR_UNSUPPORTED);
  add("arithmetic tables", [&](B &b) { base(b); b.segment(0xCC, {0x00, 0x10}); }, AJL_ERR_UNSUPPORTED);
  add("second SOI", [&](B &b) { base(b); b.soi(); }, AJL_ERR_CORRUPT);
  add("unknown scan component", [&](B &b) { base(b); b.sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{9, 0, 0}}); }, AJL_ERR_CORRUPT);
  add("AC table 2 in baseline", [&](B &b) { base(b); b.sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 2}}); }, AJL_ERR_CORRUPT);
  add("AC table 2 never defined", [&](B &b) { base(b); b.sof(0xC1, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 2}}); }, AJL_ERR_CORRUPT);
  add("quant table never defined", [&](B &b) { base(b); b.sof(0xC0, 8, 8, {{1, 1, 1, 1}}).sos({{1, 0, 0}}); }, AJL_ERR_CORRUPT);
  add("sequential Ss 1", [&](B &b) { base(b); b.sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}, 1, 63); }, AJL_ERR_CORRUPT);
  add("progressive Se 64", [&](B &b) { base(b); b.sof(0xC2, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}, 1, 64); }, AJL_ERR_CORRUPT);
  add("progressive DC scan with Se", [&](B &b) { base(b); b.sof(0xC2, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}, 0, 5); }, AJL_ERR_CORRUPT);
  add("progressive Ss > Se", [&](B &b) { base(b); b.sof(0xC2, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}, 9, 5); }, AJL_ERR_CORRUPT);
  add("progressive Al 14", [&](B &b) { base(b); b.sof(0xC2, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}, 0, 0, 0, 14); }, AJL_ERR_CORRUPT);
  add("progressive refine Al != Ah - 1", [&](B &b) { base(b); b.sof(0xC2, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}, 0, 0, 3, 1); }, AJL_ERR_CORRUPT);
  add("DHT count sum 300", [&](B &b) {
    b.soi().dqt(0, 1);
    std::vector<uint8_t> c(16, 0);
    c[15] = 255;
    c[14] = 45;
    b.dht(0, 0, c, std::vector<uint8_t>(300, 1));
  }, AJL_ERR_CORRUPT);
  add("DHT over-subscribed", [&](B &b) {
    b.soi().dqt(0, 1);
    std::vector<uint8_t> c(16, 0);
    c[0] = 3;
    b.dht(0, 0, c, {0, 1, 2});
  }, AJL_ERR_PARAM);
  add("DHT table 4", [&](B &b) { b.soi().dht(0, 4, jt::OneCode(1), {0}); }, AJL_ERR_CORRUPT);
  add("DQT table 5", [&](B &b) { b.soi().dqt(5, 1); }, AJL_ERR_CORRUPT);
  add("DQT length off by one", [&](B &b) {
    std::vector<uint8_t> p(66, 1);
    p[0] = 0;
    b.soi().segment(0xDB, p);
  }, AJL_ERR_CORRUPT);
  add("DRI length 5", [&](B &b) { b.soi().segment(0xDD, {0, 1, 0}); }, AJL_ERR_CORRUPT);
  add("reserved marker", [&](B &b) { b.soi().segment(0xF0, {0, 0}); }, AJL_ERR_UNSUPPORTED);
  add("segment past the end", [&](B &b) { b.soi().raw({0xFF, 0xE1, 0x40, 0x00, 1, 2, 3}); }, AJL_ERR_CORRUPT);
  add("no frame", [&](B &b) { base(b); }, AJL_ERR_CORRUPT);
  add("scan before frame", [&](B &b) { base(b); b.sos({{1, 0, 0}}); }, AJL_ERR_CORRUPT);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    jt::Decoder d(c.bytes);
    EXPECT_EQ(d.res, c.want) << std::hex << d.res;
    EXPECT_EQ(d.h, nullptr);
  }
}

TEST(JpegCrafted, TolerantHeaderParsing) {
  // Garbage before SOI, COM segments of length 0 and 1, a 16-bit quantisation table and a DHT
  // segment holding two tables all decode.
  jt::BitWriter w;
  w.bits("0" "0");
  std::vector<uint8_t> q16(129, 0);
  q16[0] = 0x10;
  for (int i = 0; i < 64; ++i) q16[static_cast<size_t>(2 + 2 * i)] = 2;
  // Two tables in one segment: DC 0 and AC 0, each one 1-bit code for symbol 0.
  std::vector<uint8_t> two(36, 0);
  two[1] = 1;
  two[18] = 0x10;
  two[19] = 1;
  jt::JpegBuilder b;
  b.raw({0x12, 0x34, 0xFF, 0x00}).soi().raw({0xFF, 0xFE, 0x00, 0x00}).raw({0xFF, 0xFE, 0x00, 0x01});
  b.segment(0xDB, q16).segment(0xC4, two).sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}).bytes(w.finish()).eoi();
  jt::Decoded d = jt::DecodeAll(b.b);
  ASSERT_EQ(d.create, 0);
  EXPECT_EQ(d.decode, 0);
  for (MByte v : d.planes[0].px) EXPECT_EQ(v, 128);
}

TEST(JpegCrafted, DnlMarkerChangesTheHeight) {
  jt::BitWriter w;
  w.bits("00");
  jt::JpegBuilder b;
  b.soi().dqt(0, 1).dht(0, 0, jt::OneCode(1), {0}).dht(1, 0, jt::OneCode(1), {0});
  b.sof(0xC0, 8, 16, {{1, 1, 1, 0}}).segment(0xDC, {0, 8}).sos({{1, 0, 0}}).bytes(w.finish()).eoi();
  jt::Decoder d(b.b);
  ASSERT_EQ(d.res, 0);
  MLong sz[2];
  ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_SIZE, sz, 8);
  EXPECT_EQ(sz[1], 16);  // a DNL before the scan header is not taken
}

// ---- damaged files ----

TEST(JpegDamage, EveryTruncationEndsInAnErrorOrAClean) {
  // Sequential files (one scan or several) cut anywhere inside the header or the coded data
  // return an error code; progressive files cut inside later scans decode from the scans that
  // are whole.
  for (const char *name : {"b420.jpg", "b444_rst.jpg", "grey.jpg", "p420.jpg", "multiscan420.jpg", "b411_opt.jpg"}) {
    SCOPED_TRACE(name);
    std::vector<MByte> full = Data(name);
    long sos = FindMarker(full, 0xDA);
    ASSERT_GT(sos, 0);
    long dataStart = sos + 2 + (full[static_cast<size_t>(sos + 2)] << 8 | full[static_cast<size_t>(sos + 3)]);
    bool sequential = std::string(name)[0] != 'p';
    for (size_t cut = 0; cut + 2 < full.size(); ++cut) {
      std::vector<MByte> part(full.begin(), full.begin() + static_cast<long>(cut));
      jt::Decoded d = jt::DecodeAll(part);
      if (static_cast<long>(cut) < dataStart) {
        EXPECT_NE(d.create, 0) << cut;
      } else if (sequential && d.create == 0 && static_cast<long>(cut) < static_cast<long>(full.size()) - 4) {
        EXPECT_NE(d.decode, 0) << cut;
      }
      EXPECT_NE(d.decode, 0x7777) << cut;  // never a write outside the planes
    }
  }
}

TEST(JpegDamage, FlippedBytesNeverCrash) {
  // Random single and multi-byte damage over every fixture: any result code is acceptable, a
  // crash, a hang or a write outside the planes is not (the sanitizer leg checks reads).
  std::mt19937 rng(1234);
  for (const char *name : {"b420.jpg", "b444_rst.jpg", "p420.jpg", "p422_7x9.jpg", "multiscan420.jpg", "b411_opt.jpg"}) {
    std::vector<MByte> full = Data(name);
    for (int t = 0; t < 300; ++t) {
      std::vector<MByte> m = full;
      int n = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) m[rng() % m.size()] = static_cast<MByte>(rng());
      for (int s : {1, 2}) {
        jt::Decoded d = jt::DecodeAll(m, s, t % 2 ? 0 : 33);
        EXPECT_NE(d.decode, 0x7777) << name << " " << t;
      }
    }
  }
}

TEST(JpegDamage, RestartMarkersResynchroniseAfterDamage) {
  // Damage inside one restart interval leaves the other intervals intact.
  std::vector<MByte> good = Data("b420_rst_big.jpg");
  jt::Decoded ref = jt::DecodeAll(good);
  ASSERT_EQ(ref.decode, 0);
  long sos = FindMarker(good, 0xDA);
  std::vector<MByte> bad = good;
  long at = sos + 40;
  for (int i = 0; i < 6; ++i)
    if (bad[static_cast<size_t>(at + i)] != 0xFF && bad[static_cast<size_t>(at + i - 1)] != 0xFF) bad[static_cast<size_t>(at + i)] ^= 0x5A;
  jt::Decoded d = jt::DecodeAll(bad);
  ASSERT_EQ(d.create, 0);
  EXPECT_EQ(d.decode, 0);
  // The bottom half of the image is far from the damage: identical.
  const jt::Plane &a = ref.planes[0], &b = d.planes[0];
  long same = 0;
  for (long y = a.h / 2; y < a.h; ++y)
    for (long x = 0; x < a.w; ++x) same += a.at(x, y) == b.at(x, y);
  EXPECT_EQ(same, a.w * (a.h - a.h / 2));
}

// What the coded data shows is reported beside the rows (AJL_DEC_PROP_DAMAGE): a stream that
// ends before the image's data, bits that are no code, a segment cut short by a marker, restart
// markers out of order, and coded bytes left between a scan's last block and the next marker
// beyond eight (what a 64-bit bit cache takes ahead, and room for our encoder's five trailer
// bytes). Untouched files, and a single scan whose data is whole but lacks its EOI, show none.
TEST(JpegDamage, WhatTheDataShowsIsReported) {
  auto dataStart = [](const std::vector<MByte> &b, long sos) { return sos + 2 + (b[sos + 2] << 8 | b[sos + 3]); };
  auto lastSos = [](const std::vector<MByte> &b) {
    long at = -1;
    for (size_t i = 0; i + 1 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xDA) at = static_cast<long>(i);
    return at;
  };
  auto eoi = [](const std::vector<MByte> &b) { return static_cast<long>(b.size()) - 2; };
  // A place in the first scan's data not right after a 0xFF.
  auto middle = [&](const std::vector<MByte> &b) {
    long at = (dataStart(b, FindMarker(b, 0xDA)) + eoi(b)) / 2;
    while (b[static_cast<size_t>(at - 1)] == 0xFF || b[static_cast<size_t>(at)] == 0xFF) ++at;
    return at;
  };
  using Bytes = std::vector<MByte>;
  struct Case {
    const char *what, *file;
    std::function<void(Bytes &)> change;
    MRESULT decode;
    MLong damage;
  } cases[] = {
      {"untouched", "b420.jpg", [](Bytes &) {}, 0, 0},
      {"untouched", "b444_rst.jpg", [](Bytes &) {}, 0, 0},
      {"untouched", "b420_rst_big.jpg", [](Bytes &) {}, 0, 0},
      {"untouched", "p420.jpg", [](Bytes &) {}, 0, 0},
      {"untouched", "grey_prog.jpg", [](Bytes &) {}, 0, 0},
      {"untouched", "multiscan420.jpg", [](Bytes &) {}, 0, 0},
      {"without EOI", "b420.jpg", [&](Bytes &b) { b.erase(b.end() - 2, b.end()); }, 0, 0},
      {"without EOI (scans may be missing)", "p420.jpg", [&](Bytes &b) { b.erase(b.end() - 2, b.end()); }, 0, AJL_DAMAGE_ENDED},
      {"cut in its data", "b420.jpg", [&](Bytes &b) { b.resize(static_cast<size_t>(middle(b))); }, AJL_ERR_DATA_END,
       AJL_DAMAGE_ENDED},
      {"cut in its last scan", "p420.jpg",
       [&](Bytes &b) { b.resize(static_cast<size_t>((dataStart(b, lastSos(b)) + eoi(b)) / 2)); }, 0, AJL_DAMAGE_ENDED},
      {"cut before its last scan", "p420.jpg", [&](Bytes &b) { b.resize(static_cast<size_t>(lastSos(b))); }, 0,
       AJL_DAMAGE_ENDED},
      {"cut in its last scan", "multiscan420.jpg",
       [&](Bytes &b) { b.resize(static_cast<size_t>((dataStart(b, lastSos(b)) + eoi(b)) / 2)); }, AJL_ERR_DATA_END,
       AJL_DAMAGE_ENDED},
      {"64 one bits in its data", "b420.jpg",
       [&](Bytes &b) {
         const long at = middle(b);
         for (int i = 0; i < 16; i += 2) b[static_cast<size_t>(at + i)] = 0xFF, b[static_cast<size_t>(at + i + 1)] = 0;
       },
       0, AJL_DAMAGE_CORRUPT},
      {"64 one bits in its first scan", "p420.jpg",
       [&](Bytes &b) {
         const long at = middle(b);
         for (int i = 0; i < 16; i += 2) b[static_cast<size_t>(at + i)] = 0xFF, b[static_cast<size_t>(at + i + 1)] = 0;
       },
       0, AJL_DAMAGE_CORRUPT},
      {"a restart marker in its data", "b420.jpg",
       [&](Bytes &b) {
         const long at = middle(b);
         b[static_cast<size_t>(at)] = 0xFF, b[static_cast<size_t>(at + 1)] = 0xD5;
       },
       0, AJL_DAMAGE_CORRUPT},
      {"an EOI in its data", "b420.jpg",
       [&](Bytes &b) {
         const long at = middle(b);
         b[static_cast<size_t>(at)] = 0xFF, b[static_cast<size_t>(at + 1)] = 0xD9;
       },
       AJL_ERR_DATA_END, AJL_DAMAGE_CORRUPT},
      {"its second restart marker numbered 3", "b444_rst.jpg",
       [&](Bytes &b) { b[static_cast<size_t>(FindMarker(b, 0xD1) + 1)] = 0xD3; }, 0, AJL_DAMAGE_CORRUPT},
      {"8 data bytes before EOI", "b420.jpg", [&](Bytes &b) { b.insert(b.end() - 2, 8, 0x12); }, 0, 0},
      {"9 data bytes before EOI", "b420.jpg", [&](Bytes &b) { b.insert(b.end() - 2, 9, 0x12); }, 0,
       AJL_DAMAGE_CORRUPT},
      {"9 data bytes before EOI", "p420.jpg", [&](Bytes &b) { b.insert(b.end() - 2, 9, 0x12); }, 0,
       AJL_DAMAGE_CORRUPT},
  };
  for (const Case &c : cases) {
    Bytes b = Data(c.file);
    c.change(b);
    const jt::Decoded d = jt::DecodeAll(b);
    ASSERT_EQ(d.create, 0) << c.file << " " << c.what;
    EXPECT_EQ(d.decode, c.decode) << c.file << " " << c.what;
    EXPECT_EQ(d.damage, c.damage) << c.file << " " << c.what;
  }
}

// ---- MCU access and the index ----

struct McuFixture {
  std::vector<MByte> bytes = Data("b420_rst_big.jpg");  // 200 x 120, 13 x 8 MCUs, restart every 3
  jt::Decoded full = jt::DecodeAll(bytes);
};

// Decodes `count` MCUs from (col, row) in pixel mode into a luma band and compares with the full
// decode.
void ExpectMcusMatch(MHandle h, const jt::Decoded &full, MLong col, MLong row, MLong count) {
  const long pitchY = 208, pitchC = 104;
  std::vector<MByte> y(static_cast<size_t>(pitchY * 16 * 2)), cb(static_cast<size_t>(pitchC * 8 * 2)),
      cr(static_cast<size_t>(pitchC * 8 * 2));
  AjlJpgMCUOutput out = {{y.data(), cb.data(), cr.data()},
                         {pitchY, pitchC, pitchC},
                         {static_cast<MLong>(y.size()), static_cast<MLong>(cb.size()), static_cast<MLong>(cr.size())}};
  AjlJpgMCURequest q = {2, count, col, row, &out};
  ASSERT_EQ(ajlJpgDecoderReadMCUs(h, &q), 0) << col << "," << row;
  const jt::Plane &fy = full.planes[0];
  MLong c = col, r = row;
  for (MLong i = 0; i < count; ++i) {
    for (long v = 0; v < 16 && r * 16 + v < fy.h; ++v)
      for (long u = 0; u < 16 && c * 16 + u < fy.w; ++u)
        ASSERT_EQ(y[static_cast<size_t>((r - row) * 16 * pitchY + v * pitchY + c * 16 + u)], fy.at(c * 16 + u, r * 16 + v))
            << "MCU " << c << "," << r;
    if (++c == 13) {
      c = 0;
      ++r;
    }
  }
}

TEST(JpegMcu, RandomAccessWithoutIndexMatchesStraightDecode) {
  McuFixture f;
  jt::Decoder d(f.bytes);
  ASSERT_EQ(d.res, 0);
  ExpectMcusMatch(d.h, f.full, 5, 3, 4);
  ExpectMcusMatch(d.h, f.full, 1, 1, 2);    // before the current position: from the scan start
  ExpectMcusMatch(d.h, f.full, 12, 6, 3);   // wraps to the next MCU row
  ExpectMcusMatch(d.h, f.full, 3, 2, 1);    // just after a restart boundary (MCU 29)
}

TEST(JpegMcu, IndexMadeByOneDecoderPositionsAnother) {
  McuFixture f;
  std::vector<MByte> indexCopy;
  {
    jt::Decoder d(f.bytes, 0, 4);
    ASSERT_EQ(d.res, 0);
    AjlJpgIndexInfo info;
    EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_INDEX, &info, sizeof(info)), AJL_ERR_NOT_READY);
    char dummy;
    EXPECT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_BUILD_INDEX, &dummy, 1), 0);
    AjlJpgIndexInfo got{};
    ASSERT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_INDEX, &got, sizeof(got)), 0);
    // 13 MCUs per row at interval 4: 4 entries per row, 32 entries, 3 components.
    EXPECT_EQ(got.lSize, 16 + 4 * 32 + 2 * 32 * 3);
    indexCopy.assign(got.pBuffer, got.pBuffer + got.lSize);
    ExpectMcusMatch(d.h, f.full, 6, 4, 3);
    ExpectMcusMatch(d.h, f.full, 2, 0, 2);
  }
  // The same image behind a longer header: the index still applies.
  std::vector<MByte> longer(f.bytes.begin(), f.bytes.begin() + 2);
  std::vector<MByte> com = {0xFF, 0xFE, 0x00, 0x12};
  com.resize(0x12 + 2, 'x');
  longer.insert(longer.end(), com.begin(), com.end());
  longer.insert(longer.end(), f.bytes.begin() + 2, f.bytes.end());
  jt::Decoder d2(longer);
  ASSERT_EQ(d2.res, 0);
  AjlJpgIndexInfo give{static_cast<MLong>(indexCopy.size()), indexCopy.data()};
  ASSERT_EQ(ajlJpgDecoderSetProp(d2.h, AJL_DEC_PROP_INDEX, &give, sizeof(give)), 0);
  ExpectMcusMatch(d2.h, f.full, 10, 7, 3);
  ExpectMcusMatch(d2.h, f.full, 6, 2, 1);
  // A buffer of the wrong size or with a bad magic is refused.
  give.lSize -= 2;
  EXPECT_EQ(ajlJpgDecoderSetProp(d2.h, AJL_DEC_PROP_INDEX, &give, sizeof(give)), AJL_ERR_UNSUPPORTED);
  give.lSize = 8;
  EXPECT_EQ(ajlJpgDecoderSetProp(d2.h, AJL_DEC_PROP_INDEX, &give, sizeof(give)), AJL_ERR_UNSUPPORTED);
  give.pBuffer = nullptr;
  EXPECT_EQ(ajlJpgDecoderSetProp(d2.h, AJL_DEC_PROP_INDEX, &give, sizeof(give)), AJL_ERR_PARAM);
}

TEST(JpegMcu, ExtremeIndexIntervals) {
  McuFixture f;
  for (MLong n : {0x7FFFFFFF, -5, 1}) {
    jt::Decoder d(f.bytes, 0, n);
    ASSERT_EQ(d.res, 0) << n;
    ExpectMcusMatch(d.h, f.full, 4, 6, 2);
    ExpectMcusMatch(d.h, f.full, 3, 1, 2);
  }
}

TEST(JpegMcu, IndexSizedByAMemoryBudget) {
  McuFixture f;
  jt::Decoder d(f.bytes);
  ASSERT_EQ(d.res, 0);
  // 8 MCU rows, 3 components: a budget of 2 * (3 + 2) * 8 * 4 bytes gives 4 entries per row,
  // so an interval of 13 / 4 = 3 MCUs.
  MLong budget = 2 * 5 * 8 * 4;
  ASSERT_EQ(ajlJpgDecoderSetProp(d.h, AJL_DEC_PROP_INDEX_MEMORY, &budget, 4), 0);
  char dummy;
  ASSERT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_BUILD_INDEX, &dummy, 1), 0);
  AjlJpgIndexInfo info{};
  ASSERT_EQ(ajlJpgDecoderGetProp(d.h, AJL_DEC_PROP_INDEX, &info, sizeof(info)), 0);
  ASSERT_GE(info.lSize, 16);
  EXPECT_EQ(info.pBuffer[4], 3);  // the interval
  ExpectMcusMatch(d.h, f.full, 7, 5, 2);
  ExpectMcusMatch(d.h, f.full, 0, 1, 1);
  // Progressive images keep no index.
  std::vector<MByte> pb = Data("p420.jpg");
  jt::Decoder p(pb);
  EXPECT_EQ(ajlJpgDecoderSetProp(p.h, AJL_DEC_PROP_INDEX_MEMORY, &budget, 4), 0);
  EXPECT_EQ(ajlJpgDecoderGetProp(p.h, AJL_DEC_PROP_BUILD_INDEX, &dummy, 1), AJL_ERR_PARAM);
}

TEST(JpegMcu, RequestsAreRangeChecked) {
  McuFixture f;
  jt::Decoder d(f.bytes);
  ASSERT_EQ(d.res, 0);
  std::vector<MByte> y(208 * 16), c(104 * 8);
  AjlJpgMCUOutput out = {{y.data(), c.data(), c.data()}, {208, 104, 104}, {static_cast<MLong>(y.size()), static_cast<MLong>(c.size()), static_cast<MLong>(c.size())}};
  struct Case {
    MLong mode, count, col, row;
    MRESULT want;
  } cases[] = {
      {2, 1, 13, 0, AJL_ERR_PARAM},  // column past the row
      {2, 1, 0, 8, AJL_ERR_PARAM},   // row past the image
      {2, -1, 0, 0, AJL_ERR_PARAM},  // negative count
      {2, 200, 0, 0, AJL_ERR_PARAM}, // more MCUs than the image has
      {2, 14, 0, 0, AJL_ERR_PARAM},  // two MCU rows into a one-row buffer
      {5, 1, 0, 0, AJL_ERR_UNSUPPORTED},
      {2, 13, 0, 0, 0},
  };
  for (const Case &k : cases) {
    AjlJpgMCURequest q = {k.mode, k.count, k.col, k.row, &out};
    EXPECT_EQ(ajlJpgDecoderReadMCUs(d.h, &q), k.want) << k.mode << " " << k.count << " " << k.col << " " << k.row;
  }
  // Coefficient mode: one MCU row needs 13 * 6 * 64 coefficients.
  std::vector<int16_t> coef(13 * 6 * 64);
  AjlJpgMCUOutput co = {{reinterpret_cast<MByte *>(coef.data())}, {13 * 6 * 64}, {static_cast<MLong>(coef.size() * 2)}};
  AjlJpgMCURequest q = {1, 13, 0, 2, &co};
  EXPECT_EQ(ajlJpgDecoderReadMCUs(d.h, &q), 0);
  q = {1, 14, 0, 2, &co};
  EXPECT_EQ(ajlJpgDecoderReadMCUs(d.h, &q), AJL_ERR_PARAM);
  // Progressive images have no stream mode.
  std::vector<MByte> pb = Data("p420.jpg");
  jt::Decoder p(pb);
  ASSERT_EQ(p.res, 0);
  AjlJpgMCURequest s = {0, 1, 0, 0, nullptr};
  EXPECT_EQ(ajlJpgDecoderReadMCUs(p.h, &s), AJL_ERR_UNSUPPORTED);
}

TEST(JpegMcu, ProgressiveRowsByMcuMatchStraightDecode) {
  std::vector<MByte> bytes = Data("p420.jpg");  // 48 x 40: 3 x 3 MCUs
  jt::Decoded full = jt::DecodeAll(bytes);
  jt::Decoder d(bytes);
  ASSERT_EQ(d.res, 0);
  std::vector<MByte> y(48 * 16), cb(24 * 8), cr(24 * 8);
  AjlJpgMCUOutput out = {{y.data(), cb.data(), cr.data()}, {48, 24, 24}, {0, 0, 0}};
  for (MLong row : {2, 0, 1}) {
    AjlJpgMCURequest q = {2, 3, 0, row, &out};
    ASSERT_EQ(ajlJpgDecoderReadMCUs(d.h, &q), 0);
    for (long v = 0; v < 16 && row * 16 + v < 40; ++v)
      for (long u = 0; u < 48; ++u) ASSERT_EQ(y[static_cast<size_t>(v * 48 + u)], full.planes[0].at(u, row * 16 + v)) << row;
  }
}

// ---- memory and callbacks ----

struct AllocCount {
  int live = 0, calls = 0;
};
MPVoid CountingAlloc(MLong n, MPVoid user) {
  auto *c = static_cast<AllocCount *>(user);
  c->live++;
  c->calls++;
  return std::malloc(static_cast<size_t>(n));
}
void CountingFree(MPVoid p, MPVoid user) {
  static_cast<AllocCount *>(user)->live--;
  std::free(p);
}

TEST(JpegMemory, UserAllocatorTakesAtMostEighteenBlocksAndGetsThemBack) {
  // A progressive image with several scans allocates more than 18 blocks: the rest come from the
  // process heap and go back there.
  std::vector<MByte> bytes = Data("p420.jpg");
  AllocCount count;
  jt::MemStream ms{bytes.data(), static_cast<MLong>(bytes.size()), 0};
  AjlJpgDecParam p = {};
  p.hStream = &ms;
  p.pfnStreamIO = jt::MemStreamIO;
  p.pfnAlloc = CountingAlloc;
  p.pfnFree = CountingFree;
  p.pAllocUser = &count;
  MHandle h = nullptr;
  ASSERT_EQ(ajlJpgDecoderCreate(&h, &p), 0);
  EXPECT_LE(count.live, 18);
  EXPECT_GT(count.calls, 0);
  ajlJpgDecoderDestroy(h);
  EXPECT_EQ(count.live, 0);
}

TEST(JpegProgress, CallbackSeesRowsAndCanStop) {
  std::vector<MByte> bytes = Data("b420_rst_big.jpg");
  jt::Decoder d(bytes);
  ASSERT_EQ(d.res, 0);
  struct State {
    int calls = 0;
    MLong last = -1;
  } st;
  AjlJpgProgress cb = {+[](MLong pct, MPVoid u) -> MLong {
                         auto *s = static_cast<State *>(u);
                         s->calls++;
                         s->last = pct;
                         return s->calls >= 3 ? 1 : 0;
                       },
                       &st};
  ASSERT_EQ(ajlJpgDecoderSetProp(d.h, AJL_DEC_PROP_PROGRESS, &cb, sizeof(cb)), 0);
  std::vector<MByte> y(200 * 128), c(100 * 64);
  MByte *planes[3] = {y.data(), c.data(), c.data() + 100 * 32};
  MLong pitches[3] = {200, 100, 100};
  MLong lines = 64;
  EXPECT_EQ(ajlJpgDecoderScanlines(d.h, planes, pitches, 0, &lines), AJL_ERR_STOPPED);
  EXPECT_EQ(st.calls, 3);
  EXPECT_EQ(st.last, 75);
}

TEST(JpegApi, PlatformStreamsWithoutAStreamFunction) {
  // Without pfnStreamIO the decoder reads a platform stream, here a memory stream that starts
  // 5 bytes into the block: positions are taken from where the stream stood.
  std::vector<MByte> bytes = Data("p420.jpg");
  std::vector<MByte> shifted(5, 0x11);
  shifted.insert(shifted.end(), bytes.begin(), bytes.end());
  HMSTREAM s = MStreamOpenFromMemoryBlock(shifted.data(), static_cast<MLong>(shifted.size()));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(MStreamSeek(s, 0, 5), 0);
  AjlJpgDecParam p = {};
  p.hStream = s;
  MHandle h = nullptr;
  ASSERT_EQ(ajlJpgDecoderCreate(&h, &p), 0);
  std::vector<MByte> y(48 * 48), c(24 * 24 * 2);
  MByte *planes[3] = {y.data(), c.data(), c.data() + 24 * 24};
  MLong pitches[3] = {48, 24, 24};
  MLong lines = 48;
  EXPECT_EQ(ajlJpgDecoderScanlines(h, planes, pitches, 0, &lines), 0);
  EXPECT_EQ(lines, 40);
  ajlJpgDecoderDestroy(h);
  MStreamClose(s);
  jt::Decoded ref = jt::DecodeAll(bytes);
  for (long yy = 0; yy < 40; ++yy)
    for (long x = 0; x < 48; ++x) ASSERT_EQ(y[static_cast<size_t>(yy * 48 + x)], ref.planes[0].at(x, yy));
}

TEST(JpegApi, DefaultScanlinesDecodesAnotherStreamWithTheSameDecoder) {
  std::vector<MByte> bytes = Data("b420.jpg");
  jt::Decoded ref = jt::DecodeAll(bytes);
  jt::Decoder d(bytes);
  ASSERT_EQ(d.res, 0);
  std::vector<MByte> y(48 * 48), c(24 * 48);
  MByte *planes[3] = {y.data(), c.data(), c.data() + 24 * 24};
  MLong pitches[3] = {48, 24, 24};
  // The second stream goes on after its SOI (the decoder has seen one).
  std::vector<MByte> rest(bytes.begin() + 2, bytes.end());
  jt::MemStream ms{rest.data(), static_cast<MLong>(rest.size()), 0};
  MLong lines = 48;
  ASSERT_EQ(ajlJpgDecoderDefaultScanlines(d.h, planes, pitches, 0, &lines, &ms), 0);
  EXPECT_EQ(lines, 40);
  for (long yy = 0; yy < 40; ++yy)
    for (long x = 0; x < 48; ++x) ASSERT_EQ(y[static_cast<size_t>(yy * 48 + x)], ref.planes[0].at(x, yy));
  // A stream that starts with SOI again is a second SOI.
  jt::MemStream again{bytes.data(), static_cast<MLong>(bytes.size()), 0};
  lines = 48;
  EXPECT_EQ(ajlJpgDecoderDefaultScanlines(d.h, planes, pitches, 0, &lines, &again), AJL_ERR_CORRUPT);
  EXPECT_EQ(ajlJpgDecoderDefaultScanlines(d.h, planes, pitches, 0, &lines, nullptr), AJL_ERR_PARAM);
}

TEST(JpegApi, NullArguments) {
  MHandle h = reinterpret_cast<MHandle>(1);
  AjlJpgDecParam p = {};
  EXPECT_EQ(ajlJpgDecoderCreate(nullptr, &p), AJL_ERR_PARAM);
  EXPECT_EQ(ajlJpgDecoderCreate(&h, nullptr), AJL_ERR_PARAM);
  MLong v;
  EXPECT_EQ(ajlJpgDecoderGetProp(nullptr, AJL_DEC_PROP_SCALE, &v, 4), AJL_ERR_PARAM);
  EXPECT_EQ(ajlJpgDecoderSetProp(nullptr, AJL_DEC_PROP_SCALE, &v, 4), AJL_ERR_PARAM);
  EXPECT_EQ(ajlJpgDecoderReadMCUs(nullptr, nullptr), AJL_ERR_PARAM);
  EXPECT_EQ(ajlJpgDecoderDestroy(nullptr), AJL_ERR_PARAM);
  // A stream without data is corrupt, and leaves the handle null.
  jt::MemStream ms;
  p.hStream = &ms;
  p.pfnStreamIO = jt::MemStreamIO;
  EXPECT_EQ(ajlJpgDecoderCreate(&h, &p), AJL_ERR_CORRUPT);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
