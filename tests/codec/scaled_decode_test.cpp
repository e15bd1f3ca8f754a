// The JPEG decoder component's decode rectangles and scales, the codec factory's scaled and
// region decoding band by band, and MCU indexes handed to a decoder through the component.
// References: the decoder's own sequential rows (jt::DecodeAll) and the arithmetic as written
// for the factory (reduction, resize choice, band height).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ajljpeg.h"
#include "amcm.h"
#include "jpeg_test_util.h"
#include "mcodec_internal.h"
#include "framework_test_util.h"
#include "photo_like.h"

namespace {

using fw::Bytes;
using fw::Data;
using fw::LoadWhole;
using fw::MakeJpeg;
using fw::Mgr;
using fw::SameRows;

// A JPEG decoder component initialised on a byte buffer.
struct Comp {
  // c stays null if the component cannot be created, and init stays -1 unless Init actually ran,
  // which is why every test asserts init == 0 before touching c.
  MCodecComponent *c = nullptr;
  HMSTREAM s = nullptr;
  MRESULT init = -1;
  Comp(MHandle mgr, const Bytes &bytes) {
    s = MStreamOpenFromMemoryBlock(const_cast<MByte *>(bytes.data()), static_cast<MLong>(bytes.size()));
    MPVoid p = nullptr;
    // The component is kept only when AMCM_CreateComponent returns 0; on any other result c stays
    // null and Init is skipped.
    if (AMCM_CreateComponent(mgr, MCODEC_ID_JPEG_DECODER, &p) == 0) c = static_cast<MCodecComponent *>(p);
    if (c) init = c->ops->Init(c, s);
  }
  // The component is destroyed before its stream is closed, and Destroy is called only for a
  // component that was created.
  ~Comp() {
    if (c) c->ops->Destroy(c);
    MStreamClose(s);
  }
  // The values arrive as a vector so that call sites can pass brace lists; the byte size is the
  // count times sizeof(MLong), so a rectangle of four values gives 4 * sizeof(MLong).
  MRESULT Set(MDWord id, std::vector<MLong> v) {
    return c->ops->SetProp(c, id, v.data(), static_cast<MLong>(v.size() * sizeof(MLong)));
  }
  // Reads back the rectangle the component settled on after snapping, clipping and scaling, as
  // left, top, right, bottom, in output pixels at the current scale.
  MRECT Rect() {
    MLong r[4] = {};
    c->ops->GetProp(c, 0x1006, r, 16);
    return {r[0], r[1], r[2], r[3]};
  }
};

// Turns a rectangle into a vector so that one EXPECT_EQ compares and prints all four edges.
std::vector<MLong> V(const MRECT &r) { return {r.left, r.top, r.right, r.bottom}; }

// Rounds a positive quotient up, e.g. CeilDiv(90, 2) = 45 and CeilDiv(91, 2) = 46; the tests use
// it for the far edge of a rectangle at a scale.
MLong CeilDiv(MLong a, MLong b) { return (a + b - 1) / b; }

TEST(ScaledDecodeArithmetic, DecoderReductionNeverBelowTheTarget) {
  // Each case gives the image size, the source size, the target size, the expected reduction shift
  // (shift 3 is 1/8) and the reduced size the decoder would produce.
  struct Case {
    MLong imgW, imgH, sw, sh, tw, th;
    MLong shift;
    MSIZE size;
  } const cases[] = {
      {4096, 3072, 4096, 3072, 512, 384, 3, {512, 384}},     // exactly 1/8
      {4000, 3000, 4000, 3000, 500, 375, 3, {500, 375}},
      {4000, 3000, 4000, 3000, 1000, 750, 2, {1000, 750}},   // exactly 1/4
      {4000, 3000, 4000, 3000, 2000, 1500, 1, {2000, 1500}}, // exactly 1/2
      {4000, 3000, 4000, 3000, 900, 600, 2, {1000, 750}},    // 0.225: 1/4, then resampled
      {4000, 3000, 4000, 3000, 100, 100, 3, {500, 375}},     // below 1/8
      {4000, 3000, 4001, 3001, 1700, 1000, 1, {2001, 1501}}, // (w + 1) / 2
      {4000, 3000, 4000, 3000, 3000, 1000, 0, {4000, 3000}}, // 0.75
      {4000, 3000, 4000, 3000, 8000, 6000, 0, {4000, 3000}}, // enlargement
      {15, 200, 15, 200, 1, 10, 0, {15, 200}},               // narrower than 16: no reduction
  };
  for (const Case &c : cases) {
    // Both outputs are preset to values the function must overwrite, so a path that leaves them
    // untouched fails.
    MSIZE size = {0, 0};
    MLong shift = -1;
    // For 4000 x 3000 to 900 x 600: shift 2 gives 1000 x 750, which still covers the target, while
    // shift 3 gives 500 x 375, which is too small, so the answer is 2. With a 4001-wide source,
    // shift 1 rounds up: (4001 + 1) / 2 = 2001.
    GetDecodeScaleSize(c.imgW, c.imgH, c.sw, c.sh, c.tw, c.th, &size, &shift);
    EXPECT_EQ(shift, c.shift) << c.tw << "x" << c.th;
    EXPECT_EQ(size.cx, c.size.cx) << c.tw << "x" << c.th;
    EXPECT_EQ(size.cy, c.size.cy) << c.tw << "x" << c.th;
  }
}

TEST(ScaledDecodeArithmetic, ResizeAlgorithmChosenByPixelCounts) {
  struct Case {
    // The stored choice is changed only when it is 8. It becomes 2 when ten times the destination
    // pixels is below eight times the source pixels: 10 * 100 * 100 = 100,000 < 8 * 112 * 112 =
    // 100,352. With a 111 x 111 source, 98,568 is not above 100,000, so the result is 1.
    MLong alg, dw, dh, sw, sh, want;
  } const cases[] = {
      {8, 100, 100, 112, 112, 2},  // 100,000 < 100,352
      {8, 100, 100, 111, 111, 1},
      {8, 80, 100, 100, 100, 1},   // exactly 80 %: not fewer
      {1, 10, 10, 1000, 1000, 1},  // a stored choice other than 8 stays
      {2, 1000, 1000, 10, 10, 2},
  };
  for (const Case &c : cases) {
    MLong alg = c.alg;
    MPPImageDesc d = {MCOLOR_BGR888, c.dw, c.dh, nullptr}, s = {MCOLOR_YUV420P, c.sw, c.sh, nullptr};
    EXPECT_EQ(s_SetReizeAlgorithm(d, s, &alg), 0);
    EXPECT_EQ(alg, c.want) << c.dw << " " << c.sw;
  }
  MPPImageDesc d = {MCOLOR_BGR888, 1, 1, nullptr};
  // With a null pointer for the choice, the function returns 2 instead of 0.
  EXPECT_EQ(s_SetReizeAlgorithm(d, d, nullptr), 2);
}

TEST(JpegComponent, ScalesAndRectanglesSnapToWholeMcus) {
  Mgr mgr;
  const Bytes big = jt::ReadFile(Data("b420_rst_big.jpg"));  // 200 x 120, 16 x 16 MCUs
  Comp j(mgr.h, big);
  ASSERT_EQ(j.init, 0);
  MLong v[2] = {};
  // Before any SetProp, property 0x1007 reports the full image size.
  ASSERT_EQ(j.c->ops->GetProp(j.c, 0x1007, v, 8), 0);
  EXPECT_EQ(v[0], 200);
  EXPECT_EQ(V(j.Rect()), (std::vector<MLong>{0, 0, 200, 120}));
  // 100 x 60 is exactly 200 / 2 by 120 / 2, so scale 2 is chosen. 99 x 60 matches no scale,
  // returns 3, and leaves the component back at scale 1, as the following Rect shows.
  EXPECT_EQ(j.Set(0x1007, {100, 60}), 0) << "half the size: scale 2";
  EXPECT_EQ(V(j.Rect()), (std::vector<MLong>{0, 0, 100, 60}));
  EXPECT_EQ(j.Set(0x1007, {99, 60}), 3) << "no scale gives it";
  EXPECT_EQ(V(j.Rect()), (std::vector<MLong>{0, 0, 200, 120})) << "back at scale 1";
  // The rectangle grows outward to whole 16-pixel MCUs: left and top 3 drop to 0, and right and
  // bottom 20 rise to 32.
  EXPECT_EQ(j.Set(0x1006, {3, 3, 20, 20}), 0);
  EXPECT_EQ(V(j.Rect()), (std::vector<MLong>{0, 0, 32, 32}));
  EXPECT_EQ(j.Set(0x1006, {40, 20, 90, 70}), 0);
  // The requested size is the rectangle's extent at scale 2, 45 - 20 by 35 - 10, i.e. 25 x 25.
  // That selects scale 2, so the snapped {32, 16, 96, 80} is reported halved.
  EXPECT_EQ(j.Set(0x1007, {CeilDiv(90, 2) - 20, CeilDiv(70, 2) - 10}), 0);
  EXPECT_EQ(V(j.Rect()), (std::vector<MLong>{16, 8, 48, 40})) << "{32, 16, 96, 80} at scale 2";
  // Scale 2 is still in force. Right and bottom are clipped to 200 x 120, left 190 snaps down to
  // 176 and top 100 to 96, and halving gives {88, 48, 100, 60}.
  EXPECT_EQ(j.Set(0x1006, {190, 100, 500, 500}), 0) << "clipped to the image";
  EXPECT_EQ(V(j.Rect()), (std::vector<MLong>{88, 48, 100, 60}));
  // Plane geometry of {88, 48, 100, 60} at scale 2: two MCU columns and rows of 8 samples.
  MLong bytes[3] = {}, pitch[3] = {};
  ASSERT_EQ(j.c->ops->GetProp(j.c, 0x1505, pitch, 12), 0);
  ASSERT_EQ(j.c->ops->GetProp(j.c, 0x1504, bytes, 12), 0);
  // The luma pitch is 16 samples, 2 MCUs of 8, counted as 128 bits and rounded to whole 32-bit
  // words: ((128 + 31) >> 5) * 4 = 16 bytes.
  EXPECT_EQ(pitch[0], ((2 * 8 * 8 + 31) >> 5) * 4);
  EXPECT_EQ(pitch[1], 8);
  EXPECT_EQ(bytes[0], 16 * 16);
  EXPECT_EQ(bytes[2], 8 * 8);
  MLong fmt = 0;
  ASSERT_EQ(j.c->ops->GetProp(j.c, 0x1008, &fmt, 4), 0);
  EXPECT_EQ(fmt, 15);
  // An odd image answers an even output size at first.
  const Bytes odd = jt::ReadFile(Data("p422_7x9.jpg"));
  Comp k(mgr.h, odd);
  ASSERT_EQ(k.init, 0);
  // The 7 x 9 image reports 8 x 10, each side rounded up to even.
  ASSERT_EQ(k.c->ops->GetProp(k.c, 0x1007, v, 8), 0);
  EXPECT_EQ(v[0], 8);
  EXPECT_EQ(v[1], 10);
}

// Every rectangle at every scale holds the decoder's own samples of those pixels; in order and
// out of order on one component; nothing is written outside the rectangle except the repeated
// last column and row at an odd image edge.
TEST(JpegComponent, RegionsHoldTheSequentialSamples) {
  Mgr mgr;
  const char *files[] = {"b420_rst_big.jpg", "b444_rst.jpg", "grey.jpg", "p420.jpg", "p422_7x9.jpg",
                         "multiscan420.jpg", "b411_opt.jpg"};
  for (const char *name : files) {
    const Bytes bytes = jt::ReadFile(Data(name));
    Comp j(mgr.h, bytes);
    ASSERT_EQ(j.init, 0) << name;
    MLong wh[2] = {}, fmt = 0;
    // Property 2 gives the image width and height. The format code from 0x1008 is turned into the
    // chroma subsampling factors hf and vf, which default to 1.
    j.c->ops->GetProp(j.c, 2, wh, 8);
    j.c->ops->GetProp(j.c, 0x1008, &fmt, 4);
    const MLong W = wh[0], H = wh[1];
    MLong hf = 1, vf = 1;
    MdUtilsFormatOldColorID(static_cast<MDWord>(fmt), &hf, &vf, nullptr, nullptr);
    // The regions are the last five columns of the bottom half (left clamped at 0 for narrow
    // images), the whole image, a rectangle inset at 1,1 that must snap leftward, and a top-right
    // band.
    const MRECT regions[] = {{W - 5 > 0 ? W - 5 : 0, H / 2, W, H}, {0, 0, W, H}, {1, 1, W / 2 + 1, H / 2 + 3},
                             {W / 3, 0, W, H / 3 + 1}};
    for (int scale : {1, 2, 4, 8}) {
      // The reference is decoded once per scale, and all four regions are then checked against it
      // on the same component, reusing it from one region to the next.
      const jt::Decoded ref = jt::DecodeAll(bytes, scale);
      ASSERT_EQ(ref.decode, 0) << name;
      for (const MRECT &q : regions) {
        SCOPED_TRACE(std::string(name) + " scale " + std::to_string(scale) + " region " + std::to_string(q.left) +
                     "," + std::to_string(q.top));
        ASSERT_EQ(j.Set(0x1006, {q.left, q.top, q.right, q.bottom}), 0);
        const MLong s = scale;
        // This asks for the rectangle's size at scale s. For example, for {1, 1, 101, 63} at scale
        // 4 it asks for 26 - 0 by 16 - 0.
        ASSERT_EQ(j.Set(0x1007, {CeilDiv(q.right, s) - q.left / s, CeilDiv(q.bottom, s) - q.top / s}), 0);
        const MRECT r = j.Rect();
        const MLong w = r.right - r.left, h = r.bottom - r.top;
        // Format code 29 gets one plane; every other code gets three.
        const int np = fmt == 29 ? 1 : 3;
        std::vector<Bytes> planes(3);
        MByte *p[3] = {};
        MLong pitch[3] = {};
        for (int i = 0; i < np; ++i) {
          // Each plane gets 9 spare bytes a row and 3 spare rows, all prefilled with 0xA5, so any
          // write beyond the rectangle is caught below. The chroma width is the luma width divided
          // by hf, rounded up.
          pitch[i] = (i ? CeilDiv(w, hf) : w) + 9;
          planes[i].assign(static_cast<size_t>(pitch[i] * (h + 3)), 0xA5);
          p[i] = planes[i].data();
        }
        // first starts at -1 so the test can see that Scanlines sets it, and lines asks for
        // exactly the rectangle's height.
        MLong first = -1, lines = h;
        ASSERT_EQ(j.c->ops->Scanlines(j.c, p, pitch, &first, &lines), 0);
        EXPECT_EQ(first, r.top);
        EXPECT_EQ(lines, h);
        // An odd edge counts only when the width or height is odd and the rectangle reaches the
        // scaled image's last column or row.
        const bool oddW = (w & 1) && r.right == CeilDiv(W, s), oddH = (h & 1) && r.bottom == CeilDiv(H, s);
        for (int i = 0; i < np; ++i) {
          const MLong dx = i ? hf : 1, dy = i ? vf : 1;
          const jt::Plane &rp = ref.planes[static_cast<size_t>(i)];
          const MLong x0 = r.left / dx, y0 = r.top / dy;
          // The compared chroma width and height are clipped to the reference plane, which can be
          // narrower than the rounded-up rectangle edge divided by the subsampling.
          const MLong cw = CeilDiv(r.right, dx) - x0 < rp.w - x0 ? CeilDiv(r.right, dx) - x0 : rp.w - x0;
          const MLong ch = CeilDiv(r.bottom, dy) - y0 < rp.h - y0 ? CeilDiv(r.bottom, dy) - y0 : rp.h - y0;
          int bad = 0;
          for (MLong y = 0; y < ch; ++y)
            for (MLong x = 0; x < cw; ++x) bad += planes[i][y * pitch[i] + x] != rp.at(x0 + x, y0 + y);
          EXPECT_EQ(bad, 0) << "plane " << i;
          // Outside: untouched, but for the repeated column and row.
          const MLong keepW = cw + (oddW ? (i && hf == 4 ? w % 4 : 1) : 0), keepH = ch + (oddH ? 1 : 0);
          int outside = 0;
          for (MLong y = 0; y < h + 3; ++y)
            for (MLong x = 0; x < pitch[i]; ++x)
              if ((y >= keepH || x >= keepW) && planes[i][y * pitch[i] + x] != 0xA5) ++outside;
          EXPECT_EQ(outside, 0) << "plane " << i;
          // The extra luma column and row must be copies of their neighbours.
          if (i == 0 && oddW) {
            EXPECT_EQ(planes[0][w], planes[0][w - 1]);
          }
          if (i == 0 && oddH) {
            EXPECT_EQ(planes[0][h * pitch[0]], planes[0][(h - 1) * pitch[0]]);
          }
        }
      }
    }
  }
}

TEST(JpegComponent, RgbCodedImagesComeAsBytesBgrAndPlanesMustHoldTheRectangle) {
  Mgr mgr;
  const Bytes bytes = jt::ReadFile(Data("rgb.jpg"));
  const jt::Decoded ref = jt::DecodeAll(bytes, 1);
  Comp j(mgr.h, bytes);
  ASSERT_EQ(j.init, 0);
  MLong fmt = 0;
  j.c->ops->GetProp(j.c, 0x1008, &fmt, 4);
  EXPECT_EQ(fmt, 2);
  // The snapped rectangle is read back, and the output is one interleaved buffer of 3 bytes a
  // pixel with pitch 3 * w.
  ASSERT_EQ(j.Set(0x1006, {8, 8, 40, 24}), 0);
  const MRECT r = j.Rect();
  const MLong w = r.right - r.left, h = r.bottom - r.top;
  Bytes out(static_cast<size_t>(3 * w * h));
  MByte *p[3] = {out.data(), nullptr, nullptr};
  MLong pitch[3] = {3 * w, 0, 0}, first = 0, lines = h - 1;
  // A request for one row fewer than the rectangle returns 2; the full-height call that follows
  // still succeeds.
  EXPECT_EQ(j.c->ops->Scanlines(j.c, p, pitch, &first, &lines), 2) << "fewer rows than the rectangle";
  lines = h;
  ASSERT_EQ(j.c->ops->Scanlines(j.c, p, pitch, &first, &lines), 0);
  int bad = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) bad += out[static_cast<size_t>(3 * (y * w + x) + c)] != ref.planes[2 - c].at(r.left + x, r.top + y);
  EXPECT_EQ(bad, 0);
}

// Strips decoded one call after another, and regions anywhere, give exactly the pixels of the
// same output decoded in one call: every band took its rows from the same source rows.
TEST(FactoryScaledDecode, StripsAndRegionsEqualTheWholeOutput) {
  Mgr mgr;
  const Bytes bytes = jt::ReadFile(Data("b420_rst_big.jpg"));
  struct Case {
    MLong w, h, alg;
  } const cases[] = {{150, 90, 2}, {70, 41, 2}, {50, 30, 1}, {300, 170, 2}, {131, 77, 1}, {200, 120, 2}, {200, 120, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // The whole output comes from one call through LoadWhole; every strip and region below is
    // compared against it.
    MBITMAP whole = LoadWhole(mgr.h, bytes, MCOLOR_BGR888, c.w, c.h, c.alg);
    HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<MByte *>(bytes.data()), static_cast<MLong>(bytes.size()));
    MCodecHandle dec = nullptr;
    ASSERT_EQ(MCodec_DecodeCreate(mgr.h, s, 0, &dec), 0);
    MRECT all = {0, 0, c.w, c.h};
    MLong size[2] = {c.w, c.h}, alg = c.alg;
    MDWord old = 2;
    // The output rectangle, output size, resize choice and output format (property 3) are all set
    // before the first scanline call.
    ASSERT_EQ(MCodec_SetProp(dec, 0x100A, &all, 16), 0);
    ASSERT_EQ(MCodec_SetProp(dec, 0x1007, size, 8), 0);
    ASSERT_EQ(MCodec_SetProp(dec, 0x100B, &alg, 4), 0);
    ASSERT_EQ(MCodec_SetProp(dec, 3, &old, 4), 0);
    MBITMAP strip{};
    strip.dwPixelArrayFormat = MCOLOR_BGR888, strip.lWidth = c.w, strip.lHeight = 7;
    ASSERT_EQ(MdBitmapAlloc(&strip), 0);
    // The strips are 7 rows high, so the last one is shorter when the height isn't a multiple of
    // 7; for example, 41 rows give five full strips and one of 6.
    for (MLong y = 0; y < c.h; y += 7) {
      const MLong n = c.h - y < 7 ? c.h - y : 7;
      MRECT reg = {0, y, c.w, y + n};
      // Each strip first sets its own region, in output pixels, and then decodes exactly those n
      // rows into the same strip bitmap.
      ASSERT_EQ(MCodec_SetProp(dec, 0x100A, &reg, 16), 0);
      MLong first = 0, lines = n;
      ASSERT_EQ(MCodec_DecodeScanlines(dec, strip.pPlane, strip.lPitch, &first, &lines), 0);
      EXPECT_EQ(lines, n);
      EXPECT_TRUE(SameRows(whole, 0, y, strip, c.w, n, 3)) << "strip at " << y;
    }
    // Regions out of order and away from the left edge.
    const MRECT regions[] = {{c.w / 3, c.h / 2, c.w - 1, c.h}, {1, 1, c.w / 2, c.h / 3 + 2}, {c.w - 3, 0, c.w, c.h}};
    for (const MRECT &reg : regions) {
      MBITMAP part{};
      part.dwPixelArrayFormat = MCOLOR_BGR888, part.lWidth = reg.right - reg.left, part.lHeight = reg.bottom - reg.top;
      ASSERT_EQ(MdBitmapAlloc(&part), 0);
      ASSERT_EQ(MCodec_SetProp(dec, 0x100A, const_cast<MRECT *>(&reg), 16), 0);
      MLong first = 0, lines = part.lHeight;
      ASSERT_EQ(MCodec_DecodeScanlines(dec, part.pPlane, part.lPitch, &first, &lines), 0);
      EXPECT_TRUE(SameRows(whole, reg.left, reg.top, part, part.lWidth, part.lHeight, 3))
          << "region " << reg.left << "," << reg.top;
      MdBitmapFree(&part);
    }
    MdBitmapFree(&strip);
    MCodec_Destroy(dec);
    MStreamClose(s);
    MdBitmapFree(&whole);
  }
}

// Where nothing is converted or resampled, the decoder's own reduced planes come out as they are.
TEST(FactoryScaledDecode, ExactReductionGivesTheDecodersPlanes) {
  Mgr mgr;
  const Bytes bytes = jt::ReadFile(Data("b420_rst_big.jpg"));
  for (int s : {1, 2, 4, 8}) {
    const jt::Decoded ref = jt::DecodeAll(bytes, s);
    // The output is exactly the image divided by s, e.g. 25 x 15 at scale 8.
    const MLong w = 200 / s, h = 120 / s;
    for (MDWord id : {MCOLOR_YUV420P_FULL, MCOLOR_YUV420P}) {
      MBITMAP b = LoadWhole(mgr.h, bytes, id, w, h);
      int bad = 0;
      for (int i = 0; i < 3; ++i) {
        const jt::Plane &p = ref.planes[static_cast<size_t>(i)];
        // Chroma is compared over w / 2 by h / 2 only, so at scale 8 just 12 x 7 chroma samples
        // are checked.
        const MLong pw = i ? w / 2 : w, ph = i ? h / 2 : h;
        for (MLong y = 0; y < ph; ++y)
          for (MLong x = 0; x < pw; ++x) bad += b.pPlane[i][y * b.lPitch[i] + x] != p.at(x, y);
      }
      EXPECT_EQ(bad, 0) << "scale " << s << " id " << std::hex << id;
      MdBitmapFree(&b);
    }
  }
}

// The callback receives only a percent and a user pointer (null here), so the calls are collected
// in this global, which is cleared before each decode.
std::vector<MLong> g_calls;
MLong Record(MLong percent, MPVoid) {
  g_calls.push_back(percent);
  return 0;
}
// Stop returns 77, and the test expects that nonzero value back from DecodeScanlines.
MLong Stop(MLong, MPVoid) { return 77; }

// The band height keeps one band's decoded rows within 128 KB: with a progress callback the
// factory reports after every band, which shows the bands.
TEST(FactoryScaledDecode, BandsStayWithinTheirBudget) {
  Mgr mgr;
  struct Case {
    MLong w, h;
    std::vector<MLong> calls;
  } const cases[] = {
      {6000, 32, {25, 50, 75, 100}},       // 3 x 16 x 6000 / 2 > 128 KB: bands of 8 rows
      {12000, 16, {25, 50, 75, 100}},      // bands of 4 rows
  };
  for (const Case &c : cases) {
    const Bytes bytes = MakeJpeg(mgr.h, c.w, c.h, 5);
    HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<MByte *>(bytes.data()), static_cast<MLong>(bytes.size()));
    MCodecHandle dec = nullptr;
    ASSERT_EQ(MCodec_DecodeCreate(mgr.h, s, 0, &dec), 0);
    AjlJpgProgress cb = {Record, nullptr};
    ASSERT_EQ(MCodec_SetProp(dec, 0x1002, &cb, sizeof(cb)), 0);
    MBITMAP b{};
    b.dwPixelArrayFormat = MCOLOR_YUYV, b.lWidth = c.w, b.lHeight = c.h;
    ASSERT_EQ(MdBitmapAlloc(&b), 0);
    MRECT all = {0, 0, c.w, c.h};
    MLong size[2] = {c.w, c.h};
    MDWord old = MdUtilsNewColorID2Old(MCOLOR_YUYV);
    ASSERT_EQ(MCodec_SetProp(dec, 0x100A, &all, 16), 0);
    ASSERT_EQ(MCodec_SetProp(dec, 0x1007, size, 8), 0);
    ASSERT_EQ(MCodec_SetProp(dec, 3, &old, 4), 0);
    g_calls.clear();
    MLong first = 0, lines = c.h;
    ASSERT_EQ(MCodec_DecodeScanlines(dec, b.pPlane, b.lPitch, &first, &lines), 0);
    EXPECT_EQ(g_calls, c.calls) << c.w;
    // The caller's callback is the component's again afterwards, and its answer stops a call.
    AjlJpgProgress back = {};
    // After the decode, the getter must hand back Record itself.
    ASSERT_EQ(MCodec_GetProp(dec, 0x1002, &back, sizeof(back)), 0);
    EXPECT_EQ(back.pfnProgress, &Record);
    AjlJpgProgress stop = {Stop, nullptr};
    ASSERT_EQ(MCodec_SetProp(dec, 0x1002, &stop, sizeof(stop)), 0);
    // The second call reuses first and lines from the first call, and Stop's 77 comes back as its
    // result.
    EXPECT_EQ(MCodec_DecodeScanlines(dec, b.pPlane, b.lPitch, &first, &lines), 77);
    MdBitmapFree(&b);
    MCodec_Destroy(dec);
    MStreamClose(s);
  }
}

// An MCU index made by the encoder, or by another decoder of the same image in a stream with a
// longer header, lets a decoder start in the middle of the scan: a damaged first MCU row does not
// reach a region below it.
TEST(McuIndex, HandedToADecoderThroughTheComponent) {
  Mgr mgr;
  const MLong W = 256, H = 64;
  MBITMAP src{};
  src.dwPixelArrayFormat = MCOLOR_YUV420P_FULL, src.lWidth = W, src.lHeight = H;
  ASSERT_EQ(MdBitmapAlloc(&src), 0);
  // The picture's three bytes are written directly as Y, U and V samples, without conversion; each
  // 2x2 chroma sample keeps the value of the last pixel written to it.
  const std::vector<uint8_t> rgb = pl::PhotoLike(W, H, 9);
  for (MLong y = 0; y < H; ++y)
    for (MLong x = 0; x < W; ++x) {
      src.pPlane[0][y * src.lPitch[0] + x] = rgb[3 * (y * W + x)];
      src.pPlane[1][(y / 2) * src.lPitch[1] + x / 2] = rgb[3 * (y * W + x) + 1];
      src.pPlane[2][(y / 2) * src.lPitch[2] + x / 2] = rgb[3 * (y * W + x) + 2];
    }
  HMSTREAM out = MStreamOpenFromMemoryBlock(nullptr, 0);
  MStreamSetSize(out, 0);
  MCodecEncodeParam prm = {out, W, H, 15, {1000, 1000}};
  MCodecHandle enc = nullptr;
  ASSERT_EQ(MCodec_EncodeCreate(mgr.h, &prm, MD_FILE_JPEG, 0, &enc), 0);
  MLong interval = 4, q = 90, lines = H, total = 0;
  // 0x1606 is set to 4, and the quality is set to 90.
  ASSERT_EQ(MCodec_SetProp(enc, 0x1606, &interval, 4), 0);
  ASSERT_EQ(MCodec_SetProp(enc, 0x2101, &q, 4), 0);
  ASSERT_EQ(MCodec_EncodeScanlines(enc, src.pPlane, src.lPitch, &lines), 0);
  ASSERT_EQ(MCodec_GetProp(enc, 0x2012, &total, 4), 0);
  MLong size = 0;
  MByte *block = nullptr;
  ASSERT_EQ(MCodec_GetProp(enc, 0x1605, &size, 4), 0);
  ASSERT_EQ(MCodec_GetProp(enc, 0x1604, &block, sizeof(block)), 0);
  // The image is 256 / 16 = 16 MCUs a row and 64 / 16 = 4 MCU rows, so the block is 16 + 64 + 96 =
  // 176 bytes.
  ASSERT_EQ(size, 16 + 4 * 16 + 2 * 16 * 3) << "4 entries a row of 16 MCUs, 4 rows";
  // The encoder's block is copied before the encoder is destroyed; only the copy is used
  // afterwards.
  const Bytes index(block, block + size);
  MCodec_Destroy(enc);
  Bytes file(static_cast<size_t>(MStreamGetSize(out)));
  MStreamSeek(out, MSTREAM_SEEK_BEGIN, 0);
  MStreamRead(out, file.data(), static_cast<MLong>(file.size()));
  MStreamClose(out);
  MdBitmapFree(&src);
  MDWord magic, n;
  // The magic word and the entry count are read in host byte order from the first eight bytes.
  std::memcpy(&magic, index.data(), 4), std::memcpy(&n, index.data() + 4, 4);
  EXPECT_EQ(magic, 0x18100C0Du);
  EXPECT_EQ(n, 4u);

  const jt::Decoded ref = jt::DecodeAll(file, 1);
  ASSERT_EQ(ref.decode, 0);
  // Damage in the first MCU row's coded bits.
  size_t sos = 0;
  // Scanning starts past the two-byte start marker, and the last FF DA in the file is kept as the
  // scan header.
  for (size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) sos = i;
  ASSERT_GT(sos, 0u);
  Bytes damaged = file;
  // The scan data begins after the two marker bytes plus the big-endian segment length, which
  // counts its own two bytes.
  const size_t data = sos + 2 + (damaged[sos + 2] << 8 | damaged[sos + 3]);
  // The 40 bytes starting 20 bytes into the scan data are XORed with 0x5A, except bytes equal to
  // 0xFF, which are kept.
  for (size_t i = data + 20; i < data + 60; ++i) damaged[i] = damaged[i] == 0xFF ? 0xFF : static_cast<MByte>(damaged[i] ^ 0x5A);
  // A longer header before the same scan: the index still applies.
  Bytes longer(damaged.begin(), damaged.begin() + 2);
  // This is an 18-byte APP5 segment: the length 0x10 covers 2 length bytes and 14 payload bytes.
  // Inserting it after the start marker moves the scan 18 bytes later.
  const Bytes app = {0xFF, 0xE5, 0x00, 0x10, 'p', 'a', 'd', 'p', 'a', 'd', 'p', 'a', 'd', 'p', 'a', 'd', 'p', 'a'};
  longer.insert(longer.end(), app.begin(), app.end());
  longer.insert(longer.end(), damaged.begin() + 2, damaged.end());

  // In MCUs, the region is column 9 onward of row 3, the last of 4 rows; it is 112 pixels wide.
  const MRECT region = {144, 48, 256, 64};  // the last MCU row, from column 9
  // Returns the first nonzero result of Init, of handing over the index, or of Scanlines, and
  // copies out only the luma plane. The result of setting the rectangle is not checked.
  auto decodeRegion = [&](const Bytes &bytes, const Bytes *idx, Bytes *y) {
    Comp j(mgr.h, bytes);
    if (j.init) return j.init;
    if (idx) {
      const MRESULT r = j.c->ops->SetProp(j.c, 0x1604, const_cast<MByte *>(idx->data()), static_cast<MLong>(idx->size()));
      if (r) return r;
    }
    j.Set(0x1006, {region.left, region.top, region.right, region.bottom});
    const MRECT r = j.Rect();
    Bytes planes[3];
    MByte *p[3];
    MLong pitch[3], lines = r.bottom - r.top, first = 0;
    for (int i = 0; i < 3; ++i) {
      // Pitches of 128 and 64 with 16 rows hold the 112-wide luma and 56-wide chroma of the
      // snapped region.
      pitch[i] = i ? 64 : 128;
      planes[i].assign(static_cast<size_t>(pitch[i] * 16), 0);
      p[i] = planes[i].data();
    }
    const MRESULT res = j.c->ops->Scanlines(j.c, p, pitch, &first, &lines);
    *y = planes[0];
    return res;
  };
  // Compares 16 rows of 112 luma samples with the reference decoded from the undamaged file.
  auto same = [&](const Bytes &y) {
    for (MLong row = 0; row < 16; ++row)
      for (MLong x = 0; x < 112; ++x)
        if (y[static_cast<size_t>(row * 128 + x)] != ref.planes[0].at(region.left + x, region.top + row)) return false;
    return true;
  };
  Bytes y;
  ASSERT_EQ(decodeRegion(damaged, &index, &y), 0);
  EXPECT_TRUE(same(y)) << "the encoder's index skips the damage";
  Bytes plain;
  const MRESULT noIndex = decodeRegion(damaged, nullptr, &plain);
  // Without the index, the decode must either fail or differ from the reference.
  EXPECT_TRUE(noIndex != 0 || !same(plain)) << "without an index the damage is decoded through";
  ASSERT_EQ(decodeRegion(longer, &index, &y), 0);
  EXPECT_TRUE(same(y)) << "the index of the same scan in a stream with another header";
  // A decoder's own index, built over the good file, read back and handed on.
  {
    Comp j(mgr.h, file);
    ASSERT_EQ(j.init, 0);
    MLong budget = 1000;
    // A budget of 1000 is set on 0x1607, and 0x1608 is read but not checked, before the decoder's
    // index size and block are fetched and copied.
    ASSERT_EQ(j.c->ops->SetProp(j.c, 0x1607, &budget, 4), 0);
    MLong dummy = 0;
    ASSERT_EQ(j.c->ops->GetProp(j.c, 0x1608, &dummy, 4), 0);
    MLong bytesIn = 0;
    MByte *own = nullptr;
    ASSERT_EQ(j.c->ops->GetProp(j.c, 0x1605, &bytesIn, 4), 0);
    ASSERT_EQ(j.c->ops->GetProp(j.c, 0x1604, &own, sizeof(own)), 0);
    const Bytes copy(own, own + bytesIn);
    ASSERT_EQ(decodeRegion(longer, &copy, &y), 0);
    EXPECT_TRUE(same(y)) << "a decoder's own index";
  }
  Bytes wrong = index;
  // Flipping one bit of the magic word makes the handover fail, and decodeRegion returns that 3.
  wrong[0] ^= 1;
  EXPECT_EQ(decodeRegion(damaged, &wrong, &y), 3) << "not an index block";
}

}  // namespace
