// JPEG transcoding, joining and the MCU index, with libjpeg-turbo as the referee: files cut into
// MCU ranges (by transcoding, and by encoding bands of rows) and joined again decode to the same
// pixels as the whole; damaged pieces are refused; the index records its entries. Also the
// byte-budget resize and the incremental encoder of the framework.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ajljpeg.h"
#include "amcm.h"
#include "mcodec.h"
#include "photo_like.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  int w = 0, h = 0;
  Bytes rgb;
  bool ok = false;
};

Decoded Referee(const Bytes &jpeg) {
  Decoded d;
  tjhandle t = tjInitDecompress();
  int sub = 0, cs = 0;
  if (tjDecompressHeader3(t, jpeg.data(), jpeg.size(), &d.w, &d.h, &sub, &cs) == 0) {
    d.rgb.resize(static_cast<size_t>(3 * d.w * d.h));
    d.ok = tjDecompress2(t, jpeg.data(), jpeg.size(), d.rgb.data(), d.w, 0, d.h, TJPF_RGB, 0) == 0;
    // The one complaint allowed: the encoder's own trailer bytes before EOI, which the decoder
    // skips with a warning when its bit reader has not taken them already.
    if (!d.ok && tjGetErrorCode(t) == TJERR_WARNING &&
        std::strstr(tjGetErrorStr2(t), "extraneous bytes before marker 0xd9") != nullptr)
      d.ok = true;
  }
  tjDestroy(t);
  return d;
}

// A growable memory stream read back whole.
struct Mem {
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  Mem() { MStreamSetSize(s, 0); }
  ~Mem() { MStreamClose(s); }
  Bytes Take() const {
    Bytes b(static_cast<size_t>(MStreamGetSize(s)));
    MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
    if (!b.empty()) MStreamRead(s, b.data(), static_cast<MLong>(b.size()));
    return b;
  }
};

class Join : public ::testing::Test {
 protected:
  void SetUp() override {
    AMCM_Create(nullptr, &mgr);
    MdUtilsRegisterCodecs(mgr);
    // A photo-like picture in the framework's 4:2:0 layout, 100 x 84 (7 x 6 MCUs, edges partial).
    MBITMAP bgr{};
    bgr.dwPixelArrayFormat = MCOLOR_BGR888, bgr.lWidth = kW, bgr.lHeight = kH;
    ASSERT_EQ(MdBitmapAlloc(&bgr), 0);
    const Bytes rgb = pl::PhotoLike(kW, kH, 11);
    for (MLong y = 0; y < kH; ++y)
      for (MLong x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) bgr.pPlane[0][y * bgr.lPitch[0] + 3 * x + c] = rgb[3 * (y * kW + x) + 2 - c];
    yuv.dwPixelArrayFormat = MCOLOR_YUV420P_FULL, yuv.lWidth = kW, yuv.lHeight = kH;
    ASSERT_EQ(MdBitmapAlloc(&yuv), 0);
    ASSERT_EQ(MdBitmapColorConvert(mgr, &bgr, &yuv), 0);
    MdBitmapFree(&bgr);
  }
  void TearDown() override {
    MdBitmapFree(&yuv);
    AMCM_Destroy(mgr);
  }
  static constexpr MLong kW = 100, kH = 84;
  MHandle mgr = nullptr;
  MBITMAP yuv{};
};

// Bands of rows encoded as separate pieces and joined: the same bytes as the whole encoded at
// once, so libjpeg-turbo decodes the same pixels.
TEST_F(Join, BandsEncodedApartAndJoinedAreTheWhole) {
  Mem whole;
  ASSERT_EQ(MdBitmapSaveEx(mgr, whole.s, MD_FILE_JPEG, &yuv, 80, yuv.dwPixelArrayFormat), 0);
  MdBandEncoderRec *rec = nullptr;
  ASSERT_EQ(MdMultiThread_CreateEncoder(kW, kH, MD_FILE_JPEG, 80, &rec), 0);
  const MLong cuts[] = {0, 32, 48, kH};
  Mem pieces[3];
  for (int i = 0; i < 3; ++i) {
    MLong first = cuts[i], count = cuts[i + 1] - cuts[i];
    ASSERT_EQ(MdMultiThread_Encode(mgr, rec, pieces[i].s, &yuv, &first, &count), 0) << i;
  }
  // The first two joined (keeping the state), then the third.
  Bytes a = pieces[0].Take(), b = pieces[1].Take(), c = pieces[2].Take();
  const MLong room = static_cast<MLong>(a.size() + b.size() + c.size());
  a.resize(static_cast<size_t>(room));
  MLong len = static_cast<MLong>(pieces[0].Take().size());
  ASSERT_EQ(MdUtilsJpgEncoderAttachStream(a.data(), &len, 1, b.data(), static_cast<MLong>(b.size())), 0);
  ASSERT_EQ(MdUtilsJpgEncoderAttachStream(a.data(), &len, 0, c.data(), static_cast<MLong>(c.size())), 0);
  a.resize(static_cast<size_t>(len));
  const Bytes w = whole.Take();
  EXPECT_EQ(a, w) << "the joined stream is the whole image's stream";
  const Decoded dj = Referee(a), dw = Referee(w);
  ASSERT_TRUE(dj.ok && dw.ok);
  EXPECT_EQ(dj.rgb, dw.rgb);
  // The same through the framework's own join of two pieces into an output stream.
  Mem top, bottom, joined;
  MLong f0 = 0, n0 = 48, f1 = 48, n1 = kH - 48;
  ASSERT_EQ(MdMultiThread_Encode(mgr, rec, top.s, &yuv, &f0, &n0), 0);
  ASSERT_EQ(MdMultiThread_Encode(mgr, rec, bottom.s, &yuv, &f1, &n1), 0);
  ASSERT_EQ(MdMultiThread_AttachStream(rec, joined.s, top.s, bottom.s), 0);
  EXPECT_EQ(joined.Take(), w);
  EXPECT_EQ(MdMultiThread_DestoryEncoder(rec), 0);
  MdBandEncoderRec *q = nullptr;
  ASSERT_EQ(MdMultiThread_CreateEncoder(8, 8, MD_FILE_JPEG, 0, &q), 0);
  MdMultiThread_DestoryEncoder(q);
  EXPECT_EQ(MdMultiThread_CreateEncoder(8, 8, MD_FILE_JPEG, 101, &q), 2);
  EXPECT_EQ(MdMultiThread_CreateEncoder(8, 8, MD_FILE_PNG, 80, &q), 2);
}

// A file written by libjpeg-turbo, cut into MCU ranges by transcoding (its quantised
// coefficients coded again, no transform), and joined: the pixels are the original's.
TEST_F(Join, TranscodedMcuRangesJoinToTheOriginalPixels) {
  // The original: libjpeg-turbo's encoding of the picture, 4:2:0, quality 85.
  const Bytes rgb = pl::PhotoLike(kW, kH, 5);
  tjhandle t = tjInitCompress();
  unsigned char *jpg = nullptr;
  unsigned long jpgSize = 0;
  ASSERT_EQ(tjCompress2(t, rgb.data(), kW, 0, kH, TJPF_RGB, &jpg, &jpgSize, TJSAMP_420, 85, 0), 0);
  const Bytes original(jpg, jpg + jpgSize);
  tjFree(jpg);
  tjDestroy(t);
  const MLong total = 7 * 6;
  const MLong cuts[] = {0, 9, 23, total};  // ranges that end inside MCU rows
  std::vector<Bytes> pieces;
  for (int i = 0; i < 3; ++i) {
    HMSTREAM in = MStreamOpenFromMemoryBlock(const_cast<uint8_t *>(original.data()), static_cast<MLong>(original.size()));
    AjlJpgDecParam dp{};
    dp.hStream = in;
    MHandle dec = nullptr, enc = nullptr;
    ASSERT_EQ(ajlJpgDecoderCreate(&dec, &dp), 0);
    Mem out;
    ASSERT_EQ(ajlJpgEncoderCreateFromDecoder(&enc, dec, out.s, 1), 0);
    MLong on = 1;
    ASSERT_EQ(ajlJpgEncoderSetProp(enc, AJL_ENC_PROP_ATTACH, &on, 4), 0);
    JpgEncMCURequest req = {0, cuts[i + 1] - cuts[i], cuts[i] % 7, cuts[i] / 7, dec};
    ASSERT_EQ(ajlJpgEncoderWriteMCUs(enc, &req), 0) << i;
    EXPECT_EQ(req.lCount, 0);
    ASSERT_EQ(ajlJpgEncoderDestroy(enc), 0);
    ajlJpgDecoderDestroy(dec);
    MStreamClose(in);
    pieces.push_back(out.Take());
  }
  Bytes joined = pieces[0];
  MLong len = static_cast<MLong>(joined.size());
  joined.resize(joined.size() + pieces[1].size() + pieces[2].size());
  ASSERT_EQ(ajlJpgEncoderAttachStream(joined.data(), &len, 1, pieces[1].data(), static_cast<MLong>(pieces[1].size())), 0);
  ASSERT_EQ(ajlJpgEncoderAttachStream(joined.data(), &len, 0, pieces[2].data(), static_cast<MLong>(pieces[2].size())), 0);
  joined.resize(static_cast<size_t>(len));
  const Decoded a = Referee(joined), b = Referee(original);
  ASSERT_TRUE(a.ok) << "libjpeg-turbo decodes the joined file";
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(a.w, kW);
  EXPECT_EQ(a.h, kH);
  EXPECT_EQ(a.rgb, b.rgb) << "the same pixels as the original";
}

TEST_F(Join, DamagedPiecesAreRefusedBeforeAnythingIsWritten) {
  MdBandEncoderRec *rec = nullptr;
  ASSERT_EQ(MdMultiThread_CreateEncoder(kW, kH, MD_FILE_JPEG, 80, &rec), 0);
  Mem p0, p1;
  MLong f0 = 0, n0 = 32, f1 = 32, n1 = kH - 32;
  ASSERT_EQ(MdMultiThread_Encode(mgr, rec, p0.s, &yuv, &f0, &n0), 0);
  ASSERT_EQ(MdMultiThread_Encode(mgr, rec, p1.s, &yuv, &f1, &n1), 0);
  MdMultiThread_DestoryEncoder(rec);
  const Bytes first = p0.Take(), second = p1.Take();
  struct Case {
    const char *what;
    void (*damage)(Bytes *second);
  } const cases[] = {
      {"no state block", [](Bytes *s) { s->resize(s->size() - 40); }},
      {"a length past the start", [](Bytes *s) { (*s)[s->size() - 1] = 0x7F; }},
      {"a length of another encoder", [](Bytes *s) { (*s)[s->size() - 4] ^= 0x80; }},
      {"a first MCU not complete", [](Bytes *s) {
         const size_t l = (*s)[s->size() - 4] | (*s)[s->size() - 3] << 8;
         (*s)[s->size() - 4 - l + 8] = 1;
       }},
      {"bit offsets beyond the file", [](Bytes *s) {
         const size_t l = (*s)[s->size() - 4] | (*s)[s->size() - 3] << 8;
         (*s)[s->size() - 4 - l + 31] = 0x7F;
       }},
      {"a tiny file", [](Bytes *s) { s->resize(8); }},
  };
  for (const Case &c : cases) {
    Bytes b = second;
    c.damage(&b);
    Bytes a = first;
    a.resize(first.size() + b.size() + 64);
    const Bytes before = a;
    MLong len = static_cast<MLong>(first.size());
    EXPECT_NE(ajlJpgEncoderAttachStream(a.data(), &len, 0, b.data(), static_cast<MLong>(b.size())), 0) << c.what;
    EXPECT_EQ(len, static_cast<MLong>(first.size())) << c.what;
    EXPECT_EQ(a, before) << c.what;
  }
  // A first file that is not a piece.
  Mem plain;
  ASSERT_EQ(MdBitmapSave(mgr, plain.s, MD_FILE_JPEG, &yuv), 0);
  Bytes a = plain.Take();
  const size_t n = a.size();
  a.resize(n + second.size());
  MLong len = static_cast<MLong>(n);
  EXPECT_EQ(ajlJpgEncoderAttachStream(a.data(), &len, 0, second.data(), static_cast<MLong>(second.size())),
            AJL_ERR_CORRUPT);
}

TEST_F(Join, IndexEntriesAndTheirInterval) {
  // 10 MCUs wide (160 pixels at 4:2:0), interval 4: three entries per MCU row, at columns 0, 4, 8.
  MBITMAP img{};
  img.dwPixelArrayFormat = MCOLOR_YUV420P_FULL, img.lWidth = 160, img.lHeight = 32;
  ASSERT_EQ(MdBitmapAlloc(&img), 0);
  for (MLong y = 0; y < 32; ++y)
    for (MLong x = 0; x < 160; ++x) img.pPlane[0][y * img.lPitch[0] + x] = static_cast<MByte>((x * 7 + y * 13) & 255);
  Mem out;
  AjlJpgEncParam p{};
  p.hStream = out.s, p.lWidth = 160, p.lHeight = 32, p.lLayout = AJL_ENC_LAYOUT_YUV420P, p.lSampling = 0;
  MHandle enc = nullptr;
  ASSERT_EQ(ajlJpgEncoderCreate(&enc, &p), 0);
  MLong n = 4;
  ASSERT_EQ(ajlJpgEncoderSetProp(enc, AJL_ENC_PROP_INDEX_INTERVAL, &n, 4), 0);
  AjlJpgIndexInfo info{};
  EXPECT_EQ(ajlJpgEncoderGetProp(enc, AJL_ENC_PROP_INDEX, &info, sizeof(info)), AJL_ERR_NOT_READY);
  MLong first = 0, rows = 32;
  ASSERT_EQ(ajlJpgEncoderScanlines(enc, img.pPlane, img.lPitch, &first, &rows), 0);
  ASSERT_EQ(ajlJpgEncoderGetProp(enc, AJL_ENC_PROP_INDEX, &info, sizeof(info)), 0);
  auto word = [&](int i) {
    const MByte *q = info.pBuffer + 4 * i;
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  };
  EXPECT_EQ(word(0), 0x18100C0Du);
  EXPECT_EQ(word(1), 4u);
  EXPECT_EQ(word(2), 6u);  // 3 entries x 2 MCU rows
  EXPECT_EQ(info.lSize, 16 + 4 * 6 + 2 * 3 * 6);
  for (int k = 1; k < 6; ++k) EXPECT_GT(word(3 + k), word(2 + k)) << "entries advance through the stream";
  ajlJpgEncoderDestroy(enc);
  // A budget too small for one entry per row: one entry per row (interval = MCU columns).
  MHandle e2 = nullptr;
  Mem out2;
  p.hStream = out2.s;
  ASSERT_EQ(ajlJpgEncoderCreate(&e2, &p), 0);
  MLong budget = 1;
  ASSERT_EQ(ajlJpgEncoderSetProp(e2, AJL_ENC_PROP_INDEX_MEMORY, &budget, 4), 0);
  first = 0, rows = 32;
  ASSERT_EQ(ajlJpgEncoderScanlines(e2, img.pPlane, img.lPitch, &first, &rows), 0);
  ASSERT_EQ(ajlJpgEncoderGetProp(e2, AJL_ENC_PROP_INDEX, &info, sizeof(info)), 0);
  EXPECT_EQ(word(1), 10u);
  EXPECT_EQ(word(2), 2u);
  ajlJpgEncoderDestroy(e2);
  MdBitmapFree(&img);
}

TEST_F(Join, ResizeLandsWithinItsByteBudget) {
  // A larger photo at quality 95 (over the small-source threshold), resized to half size.
  MBITMAP big{};
  big.dwPixelArrayFormat = MCOLOR_BGR888, big.lWidth = 320, big.lHeight = 240;
  ASSERT_EQ(MdBitmapAlloc(&big), 0);
  const Bytes rgb = pl::PhotoLike(320, 240, 3);
  for (MLong y = 0; y < 240; ++y)
    for (MLong x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c) big.pPlane[0][y * big.lPitch[0] + 3 * x + c] = rgb[3 * (y * 320 + x) + 2 - c];
  Mem src;
  ASSERT_EQ(MdBitmapSaveEx(mgr, src.s, MD_FILE_JPEG, &big, 95, big.dwPixelArrayFormat), 0);
  MdBitmapFree(&big);
  struct Case {
    MLong w, h, budget;
    MRESULT result;
  } const cases[] = {{160, 120, 6000, 0}, {160, 120, 9000, 0}, {200, 150, 0, 0}, {160, 120, 300, 2}};
  for (const Case &c : cases) {
    Mem out;
    EXPECT_EQ(MdFileResizeStream(mgr, src.s, c.w, c.h, c.budget, out.s), c.result) << c.budget;
    const Bytes o = out.Take();
    if (c.result) {
      EXPECT_TRUE(o.empty()) << "nothing written when no quality fits";
      continue;
    }
    if (c.budget > 0) {
      EXPECT_LE(o.size(), static_cast<size_t>(c.budget)) << c.budget;
    }
    const Decoded d = Referee(o);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.w, c.w);
    EXPECT_EQ(d.h, c.h);
  }
  // Not a JPEG: refused.
  MBITMAP tiny{};
  tiny.dwPixelArrayFormat = MCOLOR_BGR888, tiny.lWidth = 8, tiny.lHeight = 8;
  ASSERT_EQ(MdBitmapAlloc(&tiny), 0);
  Mem bmp, out;
  ASSERT_EQ(MdBitmapSave(mgr, bmp.s, MD_FILE_BMP, &tiny), 0);
  EXPECT_EQ(MdFileResizeStream(mgr, bmp.s, 4, 4, 0, out.s), 2);
  MdBitmapFree(&tiny);
}

TEST_F(Join, IncrementalEncoderTakesBandsOfSixteenRows) {
  Mem out;
  const MSIZE size = {kW, 37};
  MdEncoderRec *rec = nullptr;
  ASSERT_EQ(MdEncoder_Create(mgr, out.s, MD_FILE_JPEG, &size, MCOLOR_YUV420P_FULL, &rec), 0);
  auto band = [&](MLong first, MLong rows) {
    MBITMAP b = yuv;
    b.lHeight = rows;
    b.pPlane[0] = yuv.pPlane[0] + first * yuv.lPitch[0];
    b.pPlane[1] = yuv.pPlane[1] + first / 2 * yuv.lPitch[1];
    b.pPlane[2] = yuv.pPlane[2] + first / 2 * yuv.lPitch[2];
    return b;
  };
  MBITMAP b5 = band(0, 5);
  EXPECT_EQ(MdEncoder_Scanlines(rec, &b5), 3) << "a band of 5 rows in the middle";
  MBITMAP b16a = band(0, 16), b16b = band(16, 16), last = band(32, 5);
  EXPECT_EQ(MdEncoder_Scanlines(rec, &b16a), 0);
  EXPECT_EQ(MdEncoder_Scanlines(rec, &b16b), 0);
  EXPECT_EQ(MdEncoder_Scanlines(rec, &last), 0);
  EXPECT_EQ(MdEncoder_Scanlines(rec, &last), 2) << "the image is complete";
  EXPECT_EQ(MdEncoder_Destroy(rec), 0);
  const Decoded d = Referee(out.Take());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.h, 37);
}

}  // namespace
