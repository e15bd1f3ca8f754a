// Codec framework end to end on data made in the test: file types and header information, the
// component lookup, the post-processing pool, bitmap editing against references computed here,
// load and save round trips through memory streams and files, and the faults the framework
// guards against (unknown output colours, short colour tables, caller pitches, failed writes,
// oversized frames).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "amcm.h"
#include "framework_test_util.h"
#include "mcodec_internal.h"
#include "photo_like.h"
#include "png_bmp/bmp_builder.h"
#include "png_bmp/png_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Mgr {
 public:
  Mgr() {
    AMCM_Create(nullptr, &h_);
    MdUtilsRegisterCodecs(h_);
  }
  ~Mgr() { AMCM_Destroy(h_); }
  MHandle get() const { return h_; }

 private:
  MHandle h_ = nullptr;
};

// A memory stream over a copy of the bytes, closed at the end of the scope.
struct MemIn {
  Bytes data;
  HMSTREAM s;
  explicit MemIn(Bytes d) : data(std::move(d)) {
    // Never a null block: that would make a growable stream of 16 KiB, not an empty one.
    static MByte none = 0;
    s = MStreamOpenFromMemoryBlock(data.empty() ? &none : data.data(), static_cast<MLong>(data.size()));
  }
  ~MemIn() { MStreamClose(s); }
};

// Bitmap whose planes the framework allocates.
struct Bmp {
  MBITMAP b{};
  Bmp(MDWord id, MLong w, MLong h, bool alloc = true) {
    b.dwPixelArrayFormat = id, b.lWidth = w, b.lHeight = h;
    if (alloc) {
      EXPECT_EQ(MdBitmapAlloc(&b), 0);
    }
  }
  ~Bmp() { MdBitmapFree(&b); }
  MByte *px(MLong x, MLong y, int bytes = 3) { return b.pPlane[0] + y * b.lPitch[0] + x * bytes; }
};

// A 24-bit B, G, R bitmap filled from a photo-like R, G, B picture.
void FillPhoto(Bmp &m, uint32_t seed) {
  const Bytes rgb = pl::PhotoLike(m.b.lWidth, m.b.lHeight, seed);
  for (MLong y = 0; y < m.b.lHeight; ++y)
    for (MLong x = 0; x < m.b.lWidth; ++x) {
      const uint8_t *s = &rgb[3 * (y * m.b.lWidth + x)];
      MByte *d = m.px(x, y);
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
}

Bytes SaveToMemory(MHandle mgr, MDWord type, MBITMAP *bm, MDWord quality = 90) {
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MStreamSetSize(s, 0);
  EXPECT_EQ(MdBitmapSaveEx(mgr, s, type, bm, quality, bm->dwPixelArrayFormat), 0);
  Bytes out(static_cast<size_t>(MStreamGetSize(s)));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  if (!out.empty()) MStreamRead(s, out.data(), static_cast<MLong>(out.size()));
  MStreamClose(s);
  return out;
}

double PsnrBgr(const MBITMAP &a, const MBITMAP &b) {
  double se = 0;
  for (MLong y = 0; y < a.lHeight; ++y)
    for (MLong x = 0; x < 3 * a.lWidth; ++x) {
      const double d = a.pPlane[0][y * a.lPitch[0] + x] - b.pPlane[0][y * b.lPitch[0] + x];
      se += d * d;
    }
  se /= 3.0 * a.lWidth * a.lHeight;
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / se);
}

bool SamePixels(const MBITMAP &a, const MBITMAP &b, int bytes = 3) {
  if (a.lWidth != b.lWidth || a.lHeight != b.lHeight) return false;
  for (MLong y = 0; y < a.lHeight; ++y)
    if (std::memcmp(a.pPlane[0] + y * a.lPitch[0], b.pPlane[0] + y * b.lPitch[0], static_cast<size_t>(bytes * a.lWidth)))
      return false;
  return true;
}

TEST(FileType, LeadingBytesAndNames) {
  struct Case {
    Bytes head;
    MRESULT result;
    MDWord type;
  } const cases[] = {
      {{0xFF, 0xD8, 0xFF, 0xE0}, 0, MD_FILE_JPEG},
      {{0xFF, 0xD9}, 3, 0},
      {{'G', 'I', 'F', '8', '9', 'a'}, 0, MD_FILE_GIF},
      {{'B', 'M', 0, 0, 0, 0}, 0, MD_FILE_BMP},  // six bytes are enough
      {{0x89, 'P', 'N', 'G'}, 0, MD_FILE_PNG},
      {{'I', 'I', 42, 0}, 0, MD_FILE_TIFF},
      {{'M', 'M', 0, 42}, 0, MD_FILE_TIFF},
      {{0, 0, 1, 0}, 0, MD_FILE_ICO},
      {{0, 0, 0, 0x18, 'f', 't', 'y', 'p'}, 3, 0},
      {{0, 0, 0x80}, 0, MD_FILE_WBMP},
      {{}, 0, MD_FILE_WBMP},  // missing bytes count as zero
      {{'F', 'W', 'S'}, 0, MD_FILE_SWF},
      {{0x1F, 0x8B, 0x08}, 0, MD_FILE_SVG},
      {{'Q', 'Z'}, 3, 0},
  };
  for (const Case &c : cases) {
    MemIn in(c.head);
    MDWord type = 0;
    EXPECT_EQ(MdUtilsGetImgInfo(in.s, &type, nullptr, nullptr), c.result) << c.head.size();
    if (!c.result) {
      EXPECT_EQ(type, c.type);
    }
  }
  // SVG: "<svg" must lie inside one 256-byte chunk of the scan.
  std::string xml = "<?xml version='1.0'?>" + std::string(250 - 21, ' ') + "   <svg";
  MemIn straddle(Bytes(xml.begin(), xml.end()));
  MDWord type = 0;
  EXPECT_EQ(MdUtilsGetImgInfo(straddle.s, &type, nullptr, nullptr), 3);
  xml = "<?xml version='1.0'?><svg></svg>";
  MemIn svg(Bytes(xml.begin(), xml.end()));
  EXPECT_EQ(MdUtilsGetImgInfo(svg.s, &type, nullptr, nullptr), 0);
  EXPECT_EQ(type, MD_FILE_SVG);

  struct Name {
    const char *name;
    MDWord type;
  } const names[] = {{"photo.JPEG", 2}, {"a.Tiff", 0x400}, {".png", 0}, {"archive.tar.", 0}, {"x.bmpx", 0},
                     {"x.wbmp", 0x20},  {"icon.ICON", 0x800}, {"p", 0},   {"dir.d/pic.jpg", 2}};
  for (const Name &n : names) EXPECT_EQ(MdUtilsGetFileType(n.name), n.type) << n.name;
}

// JPEG bytes: SOI, then the given segments.
Bytes Jpeg(std::initializer_list<Bytes> segments) {
  Bytes b = {0xFF, 0xD8};
  for (const Bytes &s : segments) b.insert(b.end(), s.begin(), s.end());
  return b;
}
Bytes Sof(uint8_t marker, uint16_t w, uint16_t h, uint8_t comps) {
  return {0xFF, marker, 0, static_cast<uint8_t>(8 + 3 * comps), 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8),
          uint8_t(w), comps};
}

TEST(HeaderInfo, JpegWalkKindsDepthsAndBadLengths) {
  const Bytes app0 = {0xFF, 0xE0, 0, 4, 'J', 'F'}, app1 = {0xFF, 0xE1, 0, 2};
  // The frame's own component count comes with MdUtilsGetJpegComponents.
  struct Case {
    Bytes file;
    MRESULT result;
    MLong w, h, kind, bits, components;
  } const cases[] = {
      {Jpeg({app0, app1, Sof(0xC2, 640, 480, 3)}), 0, 640, 480, 5, 24, 3},
      {Jpeg({Sof(0xC0, 17, 9, 1)}), 0, 17, 9, 4, 8, 1},
      {Jpeg({Sof(0xC1, 1000, 70, 4)}), 0, 1000, 70, 1, 24, 4},  // four components count as three
      {Jpeg({{0xFF, 0xFF, 0xFF}, Sof(0xCA, 3, 4, 3)}), 0, 3, 4, 5, 24, 3},  // fill bytes
      {Jpeg({{0xFF, 0xDA, 0, 2}, Sof(0xC0, 8, 8, 3)}), 3, 0, 0, 0, 0, 0},   // scan before any frame
      {Jpeg({{0xFF, 0xE0, 0, 1}, Sof(0xC0, 8, 8, 3)}), 3, 0, 0, 0, 0, 0},   // a length below 2
      {Jpeg({{0xFF, 0xE0, 0, 0}, Sof(0xC0, 8, 8, 3)}), 3, 0, 0, 0, 0, 0},
      {Jpeg({{0xFF, 0xE0, 0x7F, 0xFF}}), 3, 0, 0, 0, 0, 0},  // a segment past the end of the file
      {Jpeg({}), 3, 0, 0, 0, 0, 0},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 3, 0, 0, 0, 0, 0},  // no JPEG at all
  };
  for (const Case &c : cases) {
    MemIn in(c.file);
    MStreamSeek(in.s, MSTREAM_SEEK_BEGIN, 1);
    MLong components = -1;
    EXPECT_EQ(MdUtilsGetJpegComponents(in.s, &components), c.result) << c.file.size();
    EXPECT_EQ(components, c.components) << c.file.size();
    EXPECT_EQ(MStreamTell(in.s), 1) << "the stream position is put back";
    if (c.file[0] != 0xFF) continue;
    MDWord type = 0;
    MSIZE size = {0, 0};
    MLong kind = -1, bits = 0;
    EXPECT_EQ(MdUtilsGetImgInfoEx(in.s, &type, &size, &kind, &bits), c.result) << c.file.size();
    EXPECT_EQ(MStreamTell(in.s), 1) << "the stream position is put back";
    if (c.result) continue;
    EXPECT_EQ(size.cx, c.w);
    EXPECT_EQ(size.cy, c.h);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(bits, c.bits);
  }
}

TEST(HeaderInfo, OtherFormats) {
  bmptest::Spec bs;
  bs.width = 640, bs.height = -480, bs.bits = 24;
  bs.data.assign(640 * 3 * 480, 0);
  pngbuild::Png png;
  png.ihdr(300, 200, 16, 6);
  Bytes png25(png.bytes.begin(), png.bytes.begin() + 25);
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 20, 0, 0xF3, 0, 0, 0x3B};
  const Bytes wbmp = {0, 0, 0x81, 0x00, 0x20};
  // A height of -2^31 (top-down, negated): its negation overflowed.
  bmptest::Spec small;
  small.width = 4, small.height = 2, small.bits = 24;
  small.data.assign(2 * 12, 0);
  Bytes tallest = bmptest::make(small);
  const uint8_t minHeight[4] = {0x00, 0x00, 0x00, 0x80};
  std::memcpy(tallest.data() + 22, minHeight, 4);
  struct Case {
    Bytes file;
    MRESULT result;
    MLong w, h, bits;
  } const cases[] = {
      {bmptest::make(bs), 0, 640, 480, 24},
      {png.bytes, 0, 300, 200, 64},
      {png25, 3, 0, 0, 0},
      {gif, 0, 10, 20, 4},
      {wbmp, 0, 128, 32, 1},
      {tallest, 3, 0, 0, 0},
  };
  for (const Case &c : cases) {
    MemIn in(c.file);
    MSIZE size = {0, 0};
    MLong bits = 0;
    MDWord type = 0;
    EXPECT_EQ(MdUtilsGetImgInfo(in.s, &type, &size, &bits), c.result);
    if (c.result) continue;
    EXPECT_EQ(size.cx, c.w);
    EXPECT_EQ(size.cy, c.h);
    EXPECT_EQ(bits, c.bits);
  }
  // A thumbnail request on a JPEG without an Exif block.
  MemIn plain(Jpeg({Sof(0xC0, 8, 8, 3)}));
  MSIZE size;
  EXPECT_EQ(MdUtilsGetThumbImgInfoEx(plain.s, nullptr, &size, nullptr, nullptr), 2);
}

MRESULT FakeCreate(MHandle, MPVoid *out) {
  *out = nullptr;
  return 3;
}

TEST(CodecLookup, HigherIdFirstAmongEqualFlagsAndNoneIsAnError) {
  MHandle m = nullptr;
  ASSERT_EQ(AMCM_Create(nullptr, &m), 0);
  AMCM_RegisterEx(m, 0x81001300, MCODEC_CLASS_DECODER, 2, 3, FakeCreate);
  AMCM_RegisterEx(m, 0x81001202, MCODEC_CLASS_DECODER, 2, 3, FakeCreate);
  AMCM_RegisterEx(m, 0x81001400, MCODEC_CLASS_DECODER, 0xFFFF, 1, FakeCreate);  // any subtype, lower flags
  AMCM_RegisterEx(m, 0x81002202, MCODEC_CLASS_ENCODER, 2, 3, FakeCreate);
  MDWord ids[11] = {0};
  ASSERT_EQ(MdUtilsFindCodecComponents(m, MCODEC_CLASS_DECODER | 2, ids, 10), 0);
  EXPECT_EQ(ids[0], 0x81001300u);
  EXPECT_EQ(ids[1], 0x81001202u);
  EXPECT_EQ(ids[2], 0x81001400u);
  EXPECT_EQ(ids[3], 0u);
  EXPECT_EQ(MdUtilsFindCodecComponents(m, MCODEC_CLASS_ENCODER | 4, ids, 10), MDUTILS_ERR_NO_CODEC);
  AMCM_Destroy(m);
}

TEST(ResultFilter, ListsOfTheCalls) {
  EXPECT_EQ(MdUtilConvertErrorCode(0x1006, g_dwSaveReturn, 5), 2);
  EXPECT_EQ(MdUtilConvertErrorCode(0x1006, g_dwLoadReturn, 6), 0x1006);
  EXPECT_EQ(MdUtilConvertErrorCode(MDUTILS_ERR_NO_CODEC, g_dwLoadReturn, 6), 2);
  EXPECT_EQ(MdUtilConvertErrorCode(0x1007, g_dwSaveReturn, 0), 2);
  EXPECT_EQ(MdUtilConvertErrorCode(0, g_dwSaveReturn, 5), 0);
}

TEST(PostProcessPool, SameKeyReusesTheHandleAndTheTwentyFirstIsPrivate) {
  Mgr mgr;
  MPPImageDesc d = {0x50000010, 64, 32, nullptr}, s = {0x16000777, 64, 32, nullptr};
  MPPParams p{};
  MdPPWrapper *w1 = nullptr, *w2 = nullptr;
  MPPHandle h1 = nullptr, h2 = nullptr;
  ASSERT_EQ(MdPPWrapperCreateEx(mgr.get(), &w1, &d, &s, &p, &h1), 0);
  MdPPWrapperDestroy(w1);
  ASSERT_EQ(MdPPWrapperCreateEx(mgr.get(), &w2, &d, &s, &p, &h2), 0);
  EXPECT_EQ(h1, h2);
  MdPPWrapperDestroy(w2);
  std::vector<MdPPWrapper *> held;
  std::vector<MPPHandle> handles;
  for (int i = 0; i < 21; ++i) {
    MdPPWrapper *w = nullptr;
    MPPHandle h = nullptr;
    ASSERT_EQ(MdPPWrapperCreateEx(mgr.get(), &w, &d, &s, &p, &h), 0) << i;
    held.push_back(w);
    handles.push_back(h);
  }
  for (int i = 0; i < 21; ++i)
    for (int j = i + 1; j < 21; ++j) EXPECT_NE(handles[i], handles[j]) << "a lent handle is never shared";
  for (MdPPWrapper *w : held) MdPPWrapperDestroy(w);
  EXPECT_EQ(MdPPWrapperDestroy(nullptr), 0);
}

TEST(BitmapEdit, RotateFlipCropAreExactMoves) {
  Mgr mgr;
  Bmp src(MCOLOR_BGR888, 37, 23);
  FillPhoto(src, 3);
  const MLong W = 37, H = 23;
  struct Case {
    MLong angle, flip;
    bool swap;
    // Source pixel of destination (x, y) in a destination of size (dw, dh).
    void (*at)(MLong x, MLong y, MLong dw, MLong dh, MLong *sx, MLong *sy);
  } const cases[] = {
      {90, 0, true, [](MLong x, MLong y, MLong dw, MLong, MLong *sx, MLong *sy) { *sx = y, *sy = dw - 1 - x; }},
      {180, 0, false, [](MLong x, MLong y, MLong dw, MLong dh, MLong *sx, MLong *sy) { *sx = dw - 1 - x, *sy = dh - 1 - y; }},
      {270, 0, true, [](MLong x, MLong y, MLong, MLong dh, MLong *sx, MLong *sy) { *sx = dh - 1 - y, *sy = x; }},
      {0, 1, false, [](MLong x, MLong y, MLong dw, MLong, MLong *sx, MLong *sy) { *sx = dw - 1 - x, *sy = y; }},
      {0, 2, false, [](MLong x, MLong y, MLong, MLong dh, MLong *sx, MLong *sy) { *sx = x, *sy = dh - 1 - y; }},
      {0, 3, false, [](MLong x, MLong y, MLong dw, MLong dh, MLong *sx, MLong *sy) { *sx = dw - 1 - x, *sy = dh - 1 - y; }},
  };
  for (const Case &c : cases) {
    const MLong dw = c.swap ? H : W, dh = c.swap ? W : H;
    Bmp dst(MCOLOR_BGR888, dw, dh);
    const MRESULT r = c.flip ? MdBitmapFlip(mgr.get(), &src.b, &dst.b, c.flip) : MdBitmapRotate(mgr.get(), &src.b, &dst.b, c.angle);
    ASSERT_EQ(r, 0) << c.angle << " " << c.flip;
    int wrong = 0;
    for (MLong y = 0; y < dh; ++y)
      for (MLong x = 0; x < dw; ++x) {
        MLong sx, sy;
        c.at(x, y, dw, dh, &sx, &sy);
        wrong += std::memcmp(dst.px(x, y), src.px(sx, sy), 3) != 0;
      }
    EXPECT_EQ(wrong, 0) << "angle " << c.angle << " flip " << c.flip;
  }
  const MRECT crop = {5, 3, 30, 20};
  Bmp cut(MCOLOR_BGR888, 25, 17);
  ASSERT_EQ(MdBitmapCrop(mgr.get(), &src.b, &cut.b, &crop), 0);
  int wrong = 0;
  for (MLong y = 0; y < 17; ++y)
    for (MLong x = 0; x < 25; ++x) wrong += std::memcmp(cut.px(x, y), src.px(x + 5, y + 3), 3) != 0;
  EXPECT_EQ(wrong, 0);
}

// YUV whose chroma blocks are longer one way than the other (packed 4:2:2 in four byte orders,
// planar 4:2:2, planar chroma of half height) turned by a quarter or a half at every mix of odd
// and even sizes, against a plain turn written here: luma moves as it is. Where the size splits
// a chroma block, each destination block takes the rounded mean of the chroma under its pixels
// of the image, and the spare half of a packed pair past an odd width repeats the last luma.
// Whole blocks keep the general pass, which gives a block the chroma of one of its pixels.
// Before the mend the spare half was left unwritten, and a turn that carried a split block
// (270 degrees of an odd width in 4:2:2, 90 degrees of an odd height in half-height chroma) took
// the chroma from a block beside it.
TEST(BitmapEdit, SubsampledYuvTurnsMatchAPlainTurnWhereBlocksSplit) {
  Mgr mgr;
  struct Layout {
    MDWord id;  // packed ids are relabelled bitmaps of the default order (same bytes per row)
    MLong hf, vf;
    int luma[2], chroma;  // packed: bytes of pixel 0's and pixel 1's luma, first chroma byte; planar: -1
  } const layouts[] = {{0x50000010, 2, 1, {0, 2}, 1},  {0x50000110, 2, 1, {2, 0}, 1},  {0x50000610, 2, 1, {1, 3}, 0},
                       {0x50001710, 2, 1, {3, 1}, 0},  {MCOLOR_YUV422P, 2, 1, {0, 0}, -1}, {0x50000801, 1, 2, {0, 0}, -1}};
  const MLong sizes[] = {1, 2, 3, 4, 7, 10, 17};
  int checked = 0;
  for (const Layout &L : layouts)
    for (MLong W : sizes)
      for (MLong H : sizes)
        for (MLong angle : {90, 180, 270}) {
          const bool packed = L.chroma >= 0;
          const MLong dw = angle == 180 ? W : H, dh = angle == 180 ? H : W;
          Bmp src(packed ? MCOLOR_YUYV : L.id, W, H), dst(packed ? MCOLOR_YUYV : L.id, dw, dh);
          src.b.dwPixelArrayFormat = dst.b.dwPixelArrayFormat = L.id;
          const MLong rows[3] = {H, (H + L.vf - 1) / L.vf, (H + L.vf - 1) / L.vf};
          for (int p = 0; p < (packed ? 1 : 3); ++p)
            for (MLong y = 0; y < rows[p]; ++y)
              for (MLong i = 0; i < src.b.lPitch[p]; ++i)
                src.b.pPlane[p][y * src.b.lPitch[p] + i] = MByte(60 * p + 17 * y + 5 * i + (i * i) % 7);
          for (int p = 0; p < (packed ? 1 : 3); ++p)
            std::memset(dst.b.pPlane[p], 0xEE, static_cast<size_t>(dst.b.lPitch[p] * (p ? (dh + L.vf - 1) / L.vf : dh)));
          ASSERT_EQ(MdBitmapRotate(mgr.get(), &src.b, &dst.b, angle), 0);
          const auto luma = [&](const MBITMAP &b, MLong x, MLong y) {
            const MByte *row = b.pPlane[0] + y * b.lPitch[0];
            return int(packed ? row[4 * (x / 2) + L.luma[x % 2]] : row[x]);
          };
          const auto chroma = [&](const MBITMAP &b, int c, MLong x, MLong y) {
            if (packed) return int(b.pPlane[0][y * b.lPitch[0] + 4 * (x / 2) + L.chroma + 2 * c]);
            return int(b.pPlane[1 + c][(y / L.vf) * b.lPitch[1 + c] + x / L.hf]);
          };
          const auto from = [&](MLong x, MLong y, MLong *sx, MLong *sy) {
            *sx = angle == 90 ? y : angle == 180 ? W - 1 - x : W - 1 - y;
            *sy = angle == 90 ? H - 1 - x : angle == 180 ? H - 1 - y : x;
          };
          const bool split = W % L.hf || H % L.vf || dw % L.hf || dh % L.vf;
          int wrong = 0;
          for (MLong y = 0; y < dh; ++y) {
            for (MLong x = 0; x < dw; ++x) {
              MLong sx, sy;
              from(x, y, &sx, &sy);
              wrong += luma(dst.b, x, y) != luma(src.b, sx, sy);
            }
            if (packed && dw % 2) wrong += luma(dst.b, dw, y) != luma(dst.b, dw - 1, y);
          }
          for (MLong by = 0; by < dh; by += L.vf)
            for (MLong bx = 0; bx < dw; bx += L.hf)
              for (int c = 0; c < 2; ++c) {
                int sum = 0, n = 0;
                bool member = false;
                const int got = chroma(dst.b, c, bx, by);
                for (MLong y = by; y < by + L.vf && y < dh; ++y)
                  for (MLong x = bx; x < bx + L.hf && x < dw; ++x, ++n) {
                    MLong sx, sy;
                    from(x, y, &sx, &sy);
                    sum += chroma(src.b, c, sx, sy);
                    member |= chroma(src.b, c, sx, sy) == got;
                  }
                wrong += split ? got != (sum + n / 2) / n : !member;
              }
          EXPECT_EQ(wrong, 0) << std::hex << L.id << std::dec << " " << W << " x " << H << " turned " << angle;
          ++checked;
        }
  EXPECT_EQ(checked, 6 * 7 * 7 * 3);
  // Rows that cannot hold the last pixel's chroma pair are refused, nothing written.
  Bmp src(MCOLOR_YUYV, 5, 3), dst(MCOLOR_YUYV, 3, 5);
  MBITMAP narrow = src.b;
  narrow.lPitch[0] = 10;
  std::memset(dst.b.pPlane[0], 0xEE, static_cast<size_t>(dst.b.lPitch[0] * 5));
  EXPECT_EQ(MdBitmapRotate(mgr.get(), &narrow, &dst.b, 90), 2);
  EXPECT_EQ(dst.b.pPlane[0][0], 0xEE);
}

TEST(BitmapEdit, RefusalsComeBeforeAnyWrite) {
  Mgr mgr;
  Bmp src(MCOLOR_BGR888, 8, 6), dst(MCOLOR_BGR888, 6, 8), other(MCOLOR_BGR888, 8, 7);
  Bmp empty(MCOLOR_BGR888, 0, 0, false);
  EXPECT_EQ(MdBitmapRotate(mgr.get(), &src.b, &dst.b, 45), 2);
  EXPECT_EQ(MdBitmapRotate(mgr.get(), &src.b, &empty.b, 90), 3);
  EXPECT_EQ(MdBitmapRotate(mgr.get(), nullptr, &dst.b, 90), 2);
  EXPECT_EQ(MdBitmapColorConvert(mgr.get(), &src.b, &other.b), 3);
  const MRECT outside = {0, 0, 9, 6};
  EXPECT_EQ(MdBitmapCrop(mgr.get(), &src.b, &dst.b, &outside), 2);
  const MRECT r = {0, 0, 640, 480};
  EXPECT_EQ(MdUtilIsRectValid(&r, 640, 480), 1);
  const MRECT wide = {0, 0, 641, 480}, thin = {10, 10, 10, 20};
  EXPECT_EQ(MdUtilIsRectValid(&wide, 640, 480), 0);
  EXPECT_EQ(MdUtilIsRectValid(&thin, 640, 480), 0);
  MRECT f = {0, 0, 100, 100};
  EXPECT_EQ(MdUtilFlipUpDownRect(480, &f), 480);
  EXPECT_EQ(f.top, 380);
}

TEST(BitmapEdit, MaskBufferAndSinglePixelYuv) {
  Bmp src(MCOLOR_BGR888, 3, 1), mask(MCOLOR_GREY8, 3, 1);
  const MByte px[9] = {0x10, 0x20, 0x80, 0, 0, 0xFF, 0, 0, 0};
  for (int i = 0; i < 9; ++i) src.b.pPlane[0][i] = px[i];
  ASSERT_EQ(MdGetMaskBuffer(&src.b, 0x000000, 0x0000FF, &mask.b), 0);
  EXPECT_EQ(mask.b.pPlane[0][0], 128);  // t = (0x80 - 0xFF) * 255 / (0 - 0xFF) = 127
  EXPECT_EQ(mask.b.pPlane[0][1], 255);  // colour B
  EXPECT_EQ(mask.b.pPlane[0][2], 0);    // colour A
  EXPECT_EQ(MdGetMaskBuffer(&src.b, 0x123456, 0x123456, &mask.b), 2);
  Mgr mgr;
  MByte y = 0, u = 0, v = 0;
  ASSERT_EQ(MdUtilRGB2YUV(mgr.get(), 255, 255, 255, &y, &u, &v), 0);
  EXPECT_NEAR(y, 235, 1);  // studio range white
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
}

// 4:2:0 fill: edges rounded down to even, Y blended at every pixel, U and V at even columns of
// even rows, always by the blending rule (c + ((t - c) * opacity * 20736) >> 21).
TEST(BitmapFill, Yuv420BlendsEveryPlaneWithinTheEvenRectangle) {
  Mgr mgr;
  Bmp b(MCOLOR_YUV420P_FULL, 8, 6);
  std::memset(b.b.pPlane[0], 100, static_cast<size_t>(b.b.lPitch[0]) * 16);
  std::memset(b.b.pPlane[1], 100, static_cast<size_t>(b.b.lPitch[1]) * 8);
  std::memset(b.b.pPlane[2], 100, static_cast<size_t>(b.b.lPitch[2]) * 8);
  MByte y = 0, u = 0, v = 0;
  ASSERT_EQ(MdUtilRGB2YUV_YCbCr(mgr.get(), 255, 255, 255, &y, &u, &v), 0);
  const MRECT r = {1, 1, 7, 5};  // rounded down to {0, 0, 6, 4}
  ASSERT_EQ(MdBitmapFillColor(mgr.get(), &b.b, 0xFFFFFF, &r, nullptr, 100), 0);
  auto blended = [](int c, int t) { return c + static_cast<int>((static_cast<int64_t>(t - c) * 100 * 20736) >> 21); };
  for (MLong yy = 0; yy < 6; ++yy)
    for (MLong x = 0; x < 8; ++x)
      EXPECT_EQ(b.b.pPlane[0][yy * b.b.lPitch[0] + x], (x < 6 && yy < 4) ? blended(100, y) : 100) << x << "," << yy;
  for (MLong yy = 0; yy < 3; ++yy)
    for (MLong x = 0; x < 4; ++x) {
      const int want = (x < 3 && yy < 2) ? blended(100, u) : 100;
      EXPECT_EQ(b.b.pPlane[1][yy * b.b.lPitch[1] + x], want) << x << "," << yy;
      EXPECT_EQ(b.b.pPlane[2][yy * b.b.lPitch[2] + x], (x < 3 && yy < 2) ? blended(100, v) : 100);
    }
  // A rectangle narrower than 2 after rounding does nothing.
  const MRECT thin = {2, 0, 3, 6};  // {2, 0, 2, 6} after rounding
  const Bytes before(b.b.pPlane[0], b.b.pPlane[0] + b.b.lPitch[0] * 6);
  ASSERT_EQ(MdBitmapFillColor(mgr.get(), &b.b, 0, &thin, nullptr, 100), 0);
  EXPECT_EQ(Bytes(b.b.pPlane[0], b.b.pPlane[0] + b.b.lPitch[0] * 6), before);
}

TEST(LoadSave, JpegRoundTripAtFullAndReducedScale) {
  Mgr mgr;
  Bmp src(MCOLOR_BGR888, 160, 96);
  FillPhoto(src, 7);
  const Bytes jpg = SaveToMemory(mgr.get(), MD_FILE_JPEG, &src.b);
  ASSERT_GT(jpg.size(), 200u);
  MemIn in(jpg);
  Bmp full(MCOLOR_BGR888, 0, 0, false);
  ASSERT_EQ(MdBitmapLoad(mgr.get(), in.s, 0, &full.b), 0);
  ASSERT_EQ(full.b.lWidth, 160);
  ASSERT_EQ(full.b.lHeight, 96);
  EXPECT_GT(PsnrBgr(full.b, src.b), 30.0);
  EXPECT_EQ(MStreamTell(in.s), 0);
  // Quarter size: the decoder reduces by 4 inside its transform; the result is close to the
  // full decode shrunk by the framework's own resampling.
  Bmp quarter(MCOLOR_BGR888, 40, 24), shrunk(MCOLOR_BGR888, 40, 24);
  ASSERT_EQ(MdBitmapLoad(mgr.get(), in.s, MD_FILE_JPEG, &quarter.b), 0);
  ASSERT_EQ(MdBitmapResample(mgr.get(), &full.b, &shrunk.b), 0);
  EXPECT_GT(PsnrBgr(quarter.b, shrunk.b), 26.0);
  // Straight to the working YUYV format at an odd reduction (3/4 of the size).
  Bmp yuyv(MCOLOR_YUYV, 120, 72);
  ASSERT_EQ(MdBitmapLoad(mgr.get(), in.s, 0, &yuyv.b), 0);
  // The working image holds full-range luma (JPEG's own): compare it with the luma of the full
  // decode resampled to the same size.
  Bmp ref(MCOLOR_BGR888, 120, 72);
  ASSERT_EQ(MdBitmapResample(mgr.get(), &full.b, &ref.b), 0);
  double se = 0;
  for (MLong y = 0; y < 72; ++y)
    for (MLong x = 0; x < 120; ++x) {
      const MByte *p = ref.px(x, y);
      const double luma = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
      const double d = yuyv.b.pPlane[0][y * yuyv.b.lPitch[0] + 2 * x] - luma;
      se += d * d;
    }
  EXPECT_GT(10 * std::log10(255.0 * 255.0 * 120 * 72 / se), 30.0);
}

// One-component (grey) JPEGs, baseline (ours, of odd size) and progressive (a fixture made from
// grey.jpg with jpegtran -progressive), into every kind of output: the luma of each equals the
// grey decode and chroma is 128 everywhere; RGB outputs carry the grey in all three. Packed
// 4:2:2 used to be refused (result 3), which failed the full-size save of grey photographs.
TEST(LoadSave, GreyJpegIntoEveryOutputFormat) {
  Mgr mgr;
  Bmp pic(MCOLOR_GREY8, 47, 33);
  for (MLong y = 0; y < 33; ++y)
    for (MLong x = 0; x < 47; ++x) *pic.px(x, y, 1) = MByte(30 + 4 * x + 2 * y + (x * y) % 9);
  Bytes fixture;
  {
    std::ifstream f(std::string(SP_SOURCE_DIR) + "/tests/codec/data/grey_prog.jpg", std::ios::binary);
    fixture.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(fixture.size(), 100u);
  struct Source {
    const char *name;
    Bytes bytes;
  } const sources[] = {{"baseline 47 x 33", SaveToMemory(mgr.get(), MD_FILE_JPEG, &pic.b)}, {"progressive", fixture}};
  // Byte of luma and of chroma of pixel x in a packed 4:2:2 row.
  struct Packed {
    MDWord id;
    int luma;  // 0: luma in even bytes, 1: in odd bytes
  } const packed[] = {{MCOLOR_YUYV, 0}, {0x50001010, 0}, {0x50000610, 1}, {0x50001610, 1}};
  const MDWord planar[] = {MCOLOR_YUV420P, MCOLOR_YUV422P, MCOLOR_YUV444P, MCOLOR_YUV420P_FULL};
  for (const Source &src : sources) {
    ASSERT_EQ(src.bytes[0], 0xFF);
    MemIn in(src.bytes);
    Bmp grey(MCOLOR_GREY8, 0, 0, false);
    ASSERT_EQ(MdBitmapLoad(mgr.get(), in.s, MD_FILE_JPEG, &grey.b), 0) << src.name;
    const MLong W = grey.b.lWidth, H = grey.b.lHeight;
    const auto g = [&](MLong x, MLong y) { return int(grey.b.pPlane[0][y * grey.b.lPitch[0] + x]); };
    for (const Packed &p : packed) {
      Bmp out(p.id, W, H);
      ASSERT_EQ(MdBitmapLoad(mgr.get(), in.s, MD_FILE_JPEG, &out.b), 0) << src.name << std::hex << " " << p.id;
      int wrong = 0;
      for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x) {
          const MByte *row = out.b.pPlane[0] + y * out.b.lPitch[0];
          wrong += row[2 * x + p.luma] != g(x, y) || row[2 * x + 1 - p.luma] != 128;
        }
      EXPECT_EQ(wrong, 0) << src.name << std::hex << " " << p.id;
    }
    for (MDWord id : planar) {
      Bmp out(id, W, H);
      ASSERT_EQ(MdBitmapLoad(mgr.get(), in.s, MD_FILE_JPEG, &out.b), 0) << src.name << std::hex << " " << id;
      MLong hf = 1, vf = 1;
      MdUtilsFormatColorID(id, &hf, &vf, nullptr, nullptr);
      int wrong = 0;
      for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x) {
          wrong += out.b.pPlane[0][y * out.b.lPitch[0] + x] != g(x, y);
          for (int c = 1; c < 3; ++c) wrong += out.b.pPlane[c][(y / vf) * out.b.lPitch[c] + x / hf] != 128;
        }
      EXPECT_EQ(wrong, 0) << src.name << std::hex << " " << id;
    }
    for (MDWord id : {MCOLOR_BGR888, MCOLOR_BGRA8888}) {
      Bmp out(id, W, H);
      ASSERT_EQ(MdBitmapLoad(mgr.get(), in.s, MD_FILE_JPEG, &out.b), 0) << src.name << std::hex << " " << id;
      const int bytes = id == MCOLOR_BGR888 ? 3 : 4;
      int wrong = 0;
      for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x)
          for (int c = 0; c < 3; ++c) wrong += out.px(x, y, bytes)[c] != g(x, y);
      EXPECT_EQ(wrong, 0) << src.name << std::hex << " " << id;
    }
  }
}

TEST(LoadSave, QualityRulesAndRefusals) {
  Mgr mgr;
  Bmp src(MCOLOR_BGR888, 64, 48);
  FillPhoto(src, 9);
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(MdBitmapSaveEx(mgr.get(), s, MD_FILE_JPEG, &src.b, 101, src.b.dwPixelArrayFormat), 2);
  EXPECT_EQ(MdBitmapSave(mgr.get(), s, MD_FILE_GIF, &src.b), 3);
  EXPECT_EQ(MdBitmapSave(mgr.get(), s, 0, &src.b), 2);
  MStreamClose(s);
  // Qualities 0 to 2 encode as 3: the same bytes.
  EXPECT_EQ(SaveToMemory(mgr.get(), MD_FILE_JPEG, &src.b, 0), SaveToMemory(mgr.get(), MD_FILE_JPEG, &src.b, 3));
  EXPECT_LT(SaveToMemory(mgr.get(), MD_FILE_JPEG, &src.b, 30).size(), SaveToMemory(mgr.get(), MD_FILE_JPEG, &src.b).size());
  // A PNG is never loaded into YUV; the type check comes before any handle.
  pngbuild::Png png;
  png.ihdr(4, 4, 8, 0).idat(pngbuild::zlib_stored(Bytes(20, 0))).iend();
  MemIn in(png.bytes);
  Bmp yuv(MCOLOR_YUV420P, 4, 4);
  EXPECT_EQ(MdBitmapLoad(mgr.get(), in.s, MD_FILE_PNG, &yuv.b), 3);
  Bmp none(MCOLOR_BGR888, 4, 4);
  none.b.dwPixelArrayFormat = 0;
  EXPECT_EQ(MdBitmapLoad(mgr.get(), in.s, 0, &none.b), 2);
  none.b.dwPixelArrayFormat = MCOLOR_BGR888;
  EXPECT_EQ(MdBitmapLoad(mgr.get(), in.s, MD_FILE_SWF, &none.b), 2);
}

// A file whose data ends early or is corrupt is reported as corrupt input (0x1006) by every road
// that decodes it, as a cut PNG or BMP always was: a cut baseline JPEG used to give 2 (invalid
// parameter), and a cut progressive one or one with damaged codes loaded as if whole. Our own
// JPEGs, with the five bytes the encoder puts before EOI, load cleanly.
TEST(LoadSave, DamagedFilesAreReportedAsCorruptInput) {
  Mgr mgr;
  Bmp photo(MCOLOR_BGR888, 64, 48);
  FillPhoto(photo, 5);
  const Bytes jpeg = SaveToMemory(mgr.get(), MD_FILE_JPEG, &photo.b), bmp = SaveToMemory(mgr.get(), MD_FILE_BMP, &photo.b);
  const Bytes prog = fw::ReadBytes(fw::Data("p420.jpg"));
  ASSERT_GT(prog.size(), 200u);
  pngbuild::Png png;
  png.ihdr(8, 8, 8, 2).idat(pngbuild::zlib_stored(Bytes(8 * 25, 0x40))).iend();
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  auto lastScanMiddle = [](const Bytes &b) {
    size_t sos = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xDA) sos = i;
    return (sos + b.size()) / 2;
  };
  Bytes ones = jpeg;  // 64 one bits in the middle of the coded data: no code starts with them
  size_t at = jpeg.size() / 2;
  while (ones[at - 1] == 0xFF || ones[at] == 0xFF) ++at;
  for (size_t i = 0; i < 16; i += 2) ones[at + i] = 0xFF, ones[at + i + 1] = 0;
  struct Case {
    const char *what;
    Bytes file;
    MRESULT load;
  } cases[] = {{"our JPEG", jpeg, 0},
               {"our JPEG cut in its data", cut(jpeg, jpeg.size() / 2), 0x1006},
               {"our JPEG with damaged codes", ones, 0x1006},
               {"a progressive JPEG", prog, 0},
               {"a progressive JPEG cut in its last scan", cut(prog, lastScanMiddle(prog)), 0x1006},
               {"a BMP cut in its rows", cut(bmp, bmp.size() / 2), 0x1006},
               {"a PNG cut in its data", cut(png.bytes, png.bytes.size() - 40), 0x1006}};
  for (const Case &c : cases) {
    MemIn in(c.file);
    Bmp whole(MCOLOR_BGR888, 0, 0, false);
    EXPECT_EQ(MdBitmapLoad(mgr.get(), in.s, 0, &whole.b), c.load) << c.what;
    if (c.file[0] != 0xFF) continue;
    // The JPEG's further roads: the image decoder and the step-wise load.
    MIDecRec *d = nullptr;
    ASSERT_EQ(MIDec_Create(mgr.get(), in.s, 0, &d), 0) << c.what;
    MLong size[2] = {0, 0};
    ASSERT_EQ(MIDec_GetProp(d, 0x1007, size, 8), 0);
    Bmp out(MCOLOR_BGR888, size[0], size[1]);
    MDWord id = MCOLOR_BGR888;
    MLong first = 0, lines = size[1];
    ASSERT_EQ(MIDec_SetProp(d, 3, &id, 4), 0);
    EXPECT_EQ(MIDec_Scanlines(d, out.b.pPlane, out.b.lPitch, &first, &lines), c.load) << c.what << " (image decoder)";
    MIDec_Destroy(d);
    MdLoadStepRec *h = nullptr;
    MLong steps = 0;
    ASSERT_EQ(MdBitmapLoadStart(mgr.get(), in.s, 0, &out.b, 1, &h, &steps), 0) << c.what;
    MRESULT r = 0;
    for (MLong i = 0; !r && i < steps; ++i) r = MdBitmapLoadDoStep(h);
    if (!r) r = MdBitmapLoadEnd(h);
    EXPECT_EQ(r, c.load) << c.what << " (step-wise)";
  }
}

// PNG variants (grey, palette, alpha, 16 bits, interlaced) load; saved as BMP and loaded again
// they give the same pixels, so the BMP road loses nothing.
TEST(LoadSave, PngAndBmpVariantsRoundTrip) {
  Mgr mgr;
  struct Variant {
    uint8_t depth, ctype, interlace;
  } const variants[] = {{8, 0, 0}, {1, 0, 0}, {16, 0, 0}, {8, 2, 0}, {16, 2, 1}, {8, 3, 0},
                        {4, 3, 1}, {8, 4, 0}, {8, 6, 0}, {8, 6, 1}, {16, 6, 0}};
  const MLong W = 13, H = 7;
  for (const Variant &v : variants) {
    const int ch = v.ctype == 0 || v.ctype == 3 ? 1 : v.ctype == 4 ? 2 : v.ctype == 6 ? 4 : 3;
    const int bpp = ch * v.depth, stride = (W * bpp + 7) / 8;
    pngbuild::Png png;
    png.ihdr(W, H, v.depth, v.ctype, v.interlace);
    if (v.ctype == 3) {
      Bytes plte;
      for (int i = 0; i < 256; ++i) plte.insert(plte.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
      png.chunk("PLTE", Bytes(plte.begin(), plte.begin() + 3 * (1 << v.depth)));
    }
    // Raw rows (or the seven passes' rows) with filter 0 and varied bytes.
    Bytes raw;
    uint32_t seed = 1;
    auto next = [&]() { return uint8_t((seed = seed * 1103515245 + 12345) >> 16); };
    if (!v.interlace) {
      for (int y = 0; y < H; ++y) {
        raw.push_back(0);
        for (int i = 0; i < stride; ++i) raw.push_back(next());
      }
    } else {
      const int sx[7] = {0, 4, 0, 2, 0, 1, 0}, sy[7] = {0, 0, 4, 0, 2, 0, 1}, dx[7] = {8, 8, 4, 4, 2, 2, 1},
                dy[7] = {8, 8, 8, 4, 4, 2, 2};
      for (int p = 0; p < 7; ++p) {
        const int pw = W > sx[p] ? (W - sx[p] + dx[p] - 1) / dx[p] : 0, ph = H > sy[p] ? (H - sy[p] + dy[p] - 1) / dy[p] : 0;
        if (!pw) continue;
        for (int y = 0; y < ph; ++y) {
          raw.push_back(0);
          for (int i = 0; i < (pw * bpp + 7) / 8; ++i) raw.push_back(next());
        }
      }
    }
    png.idat(pngbuild::zlib_stored(raw)).iend();
    MemIn in(png.bytes);
    Bmp first(MCOLOR_BGR888, 0, 0, false);
    ASSERT_EQ(MdBitmapLoad(mgr.get(), in.s, 0, &first.b), 0) << int(v.depth) << " " << int(v.ctype);
    const Bytes bmp = SaveToMemory(mgr.get(), MD_FILE_BMP, &first.b);
    MemIn bin(bmp);
    Bmp second(MCOLOR_BGR888, 0, 0, false);
    ASSERT_EQ(MdBitmapLoad(mgr.get(), bin.s, 0, &second.b), 0);
    EXPECT_TRUE(SamePixels(first.b, second.b)) << int(v.depth) << " " << int(v.ctype);
  }
  // BMP variants: 8-bit palette, 4-bit palette, 16-bit 5-6-5, 32-bit, bottom-up and top-down.
  struct BmpCase {
    uint16_t bits;
    uint32_t compression;
    std::vector<uint32_t> masks;
    int32_t height;
  } const bmps[] = {{8, 0, {}, H}, {4, 0, {}, -H}, {1, 0, {}, H}, {16, 3, {0xF800, 0x7E0, 0x1F}, H},
                    {24, 0, {}, -H}, {32, 0, {}, H}, {16, 0, {}, H}};
  for (const BmpCase &c : bmps) {
    bmptest::Spec s;
    s.width = W, s.height = c.height, s.bits = c.bits, s.compression = c.compression, s.masks = c.masks;
    if (c.bits <= 8)
      for (int i = 0; i < (1 << c.bits); ++i) s.palette.push_back(uint32_t(i * 0x010203 + 0x102030) & 0xFFFFFF);
    uint32_t seed = 5;
    for (uint32_t i = 0; i < bmptest::stride(W, c.bits) * H; ++i) s.data.push_back(uint8_t((seed = seed * 69069 + 1) >> 24));
    MemIn in(bmptest::make(s));
    Bmp first(MCOLOR_BGR888, 0, 0, false);
    ASSERT_EQ(MdBitmapLoad(mgr.get(), in.s, 0, &first.b), 0) << c.bits;
    const Bytes bmp = SaveToMemory(mgr.get(), MD_FILE_BMP, &first.b);
    MemIn bin(bmp);
    Bmp second(MCOLOR_BGR888, 0, 0, false);
    ASSERT_EQ(MdBitmapLoad(mgr.get(), bin.s, 0, &second.b), 0);
    EXPECT_TRUE(SamePixels(first.b, second.b)) << c.bits;
    // The rows come out top row first, whatever the file's order: the first stored row of a
    // bottom-up file is the last row of the picture.
    if (c.bits == 24 && c.height < 0) {
      EXPECT_EQ(first.px(0, 0)[0], s.data[0]);
      EXPECT_EQ(first.px(1, H - 1)[1], s.data[bmptest::stride(W, 24) * (H - 1) + 4]);
    }
  }
}

// 16- and 32-bit BMPs with bit fields: the layouts the colour ids name keep their widening (5-6-5,
// 5-5-5 and 4-4-4 in the low bits: the field's bits at the top of the byte, the low bits 0); any
// other masks give every field its full range, a field of up to 8 bits repeating its bits (largest
// value 255) and a wider one taken to 16 bits and divided by 257 (largest value 254 for 10 and 11
// bits, as ImageMagick reads them).
TEST(LoadSave, BmpBitFieldsOfEveryWidthLoadToTheirFullRange) {
  Mgr mgr;
  struct Case {
    const char *name;
    uint16_t bits;
    std::vector<uint32_t> masks;  // red, green, blue
    std::vector<uint32_t> px;     // pixel words of one row
    std::vector<uint8_t> rgb;     // R, G, B expected per pixel
  } const cases[] = {
      {"2-3-1", 16, {0x30, 0xE, 0x1}, {0x3F, 0x12, 0x2D, 0},
       {255, 255, 255, 85, 36, 0, 170, 219, 255, 0, 0, 0}},
      {"4-4-4 high", 16, {0xF000, 0xF00, 0xF0}, {0xFFF0, 0x8420, 0x1F0F, 0},
       {255, 255, 255, 136, 68, 34, 17, 255, 0, 0, 0, 0}},
      {"6-5-5", 16, {0xFC00, 0x3E0, 0x1F}, {0xFFFF, 0x8421, 0x7C00, 0x03FF},
       {255, 255, 255, 134, 8, 8, 125, 0, 0, 0, 255, 255}},
      {"1-1-1", 16, {0x4, 0x2, 0x1}, {0x5, 0x2, 0x7, 0},
       {255, 0, 255, 0, 255, 0, 255, 255, 255, 0, 0, 0}},
      {"3-3-2", 16, {0xE0, 0x1C, 0x3}, {0xFF, 0x25, 0x92, 0x100},
       {255, 255, 255, 36, 36, 85, 146, 146, 170, 0, 0, 0}},
      {"5-6-5", 16, {0xF800, 0x7E0, 0x1F}, {0xFFFF, 0x0821, 0, 0xF800},
       {248, 252, 248, 8, 4, 8, 0, 0, 0, 248, 0, 0}},
      {"5-5-5", 16, {0x7C00, 0x3E0, 0x1F}, {0x7FFF, 0x0421, 0, 0x7C00},
       {248, 248, 248, 8, 8, 8, 0, 0, 0, 248, 0, 0}},
      {"4-4-4 low", 16, {0xF00, 0xF0, 0xF}, {0x0FFF, 0x0842, 0, 0x0F00},
       {240, 240, 240, 128, 64, 32, 0, 0, 0, 240, 0, 0}},
      {"11-11-10", 32, {0xFFE00000u, 0x1FFC00, 0x3FF}, {0xFFFFFFFFu, 0x80000000u, 0x00000200, 0},
       {254, 254, 254, 127, 0, 0, 0, 0, 127, 0, 0, 0}},
      {"10-10-10", 32, {0x3FF00000, 0xFFC00, 0x3FF}, {0x3FFFFFFF, 0x20000000, 0xC00003FFu, 0},
       {254, 254, 254, 127, 0, 0, 0, 0, 254, 0, 0, 0}},
      {"x-B-G-R", 32, {0xFF, 0xFF00, 0xFF0000}, {0x00332211, 0xFF000000u, 0x00FFFFFF, 0x000000FF},
       {0x11, 0x22, 0x33, 0, 0, 0, 255, 255, 255, 255, 0, 0}},
      {"B-G-R-x", 32, {0xFF0000, 0xFF00, 0xFF}, {0x00112233, 0xFF000000u, 0x00FFFFFF, 0x00FF0000},
       {0x11, 0x22, 0x33, 0, 0, 0, 255, 255, 255, 255, 0, 0}},
      {"x-R-G-B", 32, {0xFF000000u, 0xFF0000, 0xFF00}, {0x11223300, 0x000000FF, 0xFFFFFF00u, 0xFF000000u},
       {0x11, 0x22, 0x33, 0, 0, 0, 255, 255, 255, 255, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bmptest::Spec s;
    s.width = static_cast<int32_t>(c.px.size()), s.height = 2, s.bits = c.bits, s.compression = 3, s.masks = c.masks;
    for (int row = 0; row < 2; ++row)
      for (uint32_t v : c.px)
        for (int k = 0; k < c.bits / 8; ++k) s.data.push_back(static_cast<uint8_t>(v >> (8 * k)));
    if (c.bits == 16 && c.px.size() % 2) s.data.insert(s.data.begin() + 2 * static_cast<long>(c.px.size()), {0, 0});
    MemIn in(bmptest::make(s));
    Bmp got(MCOLOR_BGR888, 0, 0, false);
    ASSERT_EQ(MdBitmapLoad(mgr.get(), in.s, 0, &got.b), 0);
    ASSERT_EQ(got.b.lWidth, s.width);
    for (MLong y = 0; y < 2; ++y) {
      std::vector<uint8_t> rgb;
      for (MLong x = 0; x < s.width; ++x) rgb.insert(rgb.end(), {got.px(x, y)[2], got.px(x, y)[1], got.px(x, y)[0]});
      EXPECT_EQ(rgb, c.rgb) << "row " << y;
    }
  }
}

TEST(Components, PngOutputColourKeepsItsFormatForUnknownIds) {
  Mgr mgr;
  pngbuild::Png png;
  png.ihdr(5, 3, 8, 0).idat(pngbuild::zlib_stored(Bytes(18, 7))).iend();
  MemIn in(png.bytes);
  MPVoid obj = nullptr;
  ASSERT_EQ(AMCM_CreateComponent(mgr.get(), MCODEC_ID_PNG_DECODER, &obj), 0);
  MCodecComponent *c = static_cast<MCodecComponent *>(obj);
  ASSERT_EQ(c->ops->Init(c, in.s), 0);
  MLong fmt = 0;
  ASSERT_EQ(c->ops->GetProp(c, 0x1008, &fmt, 4), 0);
  for (MLong id : {15, 29, 8, 99, -1}) {
    MLong v = id, now = 0;
    EXPECT_EQ(c->ops->SetProp(c, 3, &v, 4), 3) << id;
    c->ops->GetProp(c, 0x1008, &now, 4);
    EXPECT_EQ(now, fmt) << "the delivered format stays";
  }
  // 32 bits delivered: rows sized for them receive exactly width x 4 bytes.
  EXPECT_EQ(fmt, 37);
  Bytes rows(3 * 20 + 16, 0xAB);
  MByte *pl[3] = {rows.data(), nullptr, nullptr};
  MLong pitch[3] = {20, 0, 0}, first = 0, lines = 3;
  ASSERT_EQ(c->ops->Scanlines(c, pl, pitch, &first, &lines), 0);
  EXPECT_EQ(lines, 3);
  for (size_t i = 60; i < rows.size(); ++i) EXPECT_EQ(rows[i], 0xAB) << "written past the rows";
  c->ops->Destroy(c);
}

TEST(Components, BmpColourTableAndCallerPitch) {
  Mgr mgr;
  bmptest::Spec s;
  s.width = 6, s.height = 2, s.bits = 8, s.clr_used = 300;  // declares more colours than 8 bits index
  for (int i = 0; i < 300; ++i) s.palette.push_back(uint32_t(i));
  s.data.assign(bmptest::stride(6, 8) * 2, 3);
  MemIn in(bmptest::make(s));
  MPVoid obj = nullptr;
  ASSERT_EQ(AMCM_CreateComponent(mgr.get(), MCODEC_ID_BMP_DECODER, &obj), 0);
  MCodecComponent *c = static_cast<MCodecComponent *>(obj);
  MRESULT init = c->ops->Init(c, in.s);
  if (init == 0) {
    MLong n = 0;
    ASSERT_EQ(c->ops->GetProp(c, 0x1000, &n, 4), 0);
    EXPECT_LE(n, 256);
    Bytes small(16 + 8, 0xCD);
    ASSERT_EQ(c->ops->GetProp(c, 0x1001, small.data(), 16), 0);
    for (size_t i = 16; i < small.size(); ++i) EXPECT_EQ(small[i], 0xCD) << "copied past the caller's size";
    // Rows at the caller's pitch: 40 bytes apart, the gap untouched.
    Bytes rows(80, 0xEE);
    MByte *pl[3] = {rows.data(), nullptr, nullptr};
    MLong pitch[3] = {40, 0, 0}, first = 0, lines = 2;
    ASSERT_EQ(c->ops->Scanlines(c, pl, pitch, &first, &lines), 0);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(rows[0], 3);
    EXPECT_EQ(rows[40], 3);
    EXPECT_EQ(rows[10], 0xEE);
  }
  c->ops->Destroy(c);
}

TEST(Components, EncoderRefusesSizesTheFrameHeaderCannotHold) {
  Mgr mgr;
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  for (MLong w : {65535, 65536}) {
    MCodecEncodeParam p = {s, w, 8, 8, {100, 100}};
    MCodecHandle h = nullptr;
    const MRESULT r = MCodec_EncodeCreate(mgr.get(), &p, MD_FILE_JPEG, 0, &h);
    if (w == 65535) EXPECT_EQ(r, 0);
    else EXPECT_NE(r, 0) << "width " << w << " would be cut to 16 bits";
    MCodec_Destroy(h);
  }
  MStreamClose(s);
}

TEST(SaveToFile, FailedSaveLeavesTheTargetAndNoSideFile) {
  Mgr mgr;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("sp_mdsave_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string target = (dir / "out.jpg").string();
  {
    std::ofstream f(target, std::ios::binary);
    f << "previous contents";
  }
  Bmp src(MCOLOR_BGR888, 96, 64);
  FillPhoto(src, 2);
  Bmp broken(MCOLOR_BGR888, 32, 16);
  broken.b.dwPixelArrayFormat = 0x12345678;  // no conversion exists for it
  EXPECT_NE(MdBitmapSave2(mgr.get(), target.c_str(), MD_FILE_JPEG, &broken.b), 0);
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1) << "a side file was left";
  ASSERT_EQ(MdBitmapSave2(mgr.get(), target.c_str(), MD_FILE_JPEG, &src.b), 0);
  Bmp back(MCOLOR_BGR888, 0, 0, false);
  ASSERT_EQ(MdBitmapLoad2(mgr.get(), target.c_str(), 0, &back.b), 0);
  EXPECT_GT(PsnrBgr(back.b, src.b), 27.0);
  EXPECT_EQ(MdBitmapLoad2(mgr.get(), (dir / "missing.jpg").string().c_str(), 0, &back.b), MDUTILS_ERR_OPEN);
  fs::remove_all(dir);
}

// A stream with room for only part of the file: the save reports the short write.
TEST(SaveToFile, ShortWriteIsAnError) {
  Mgr mgr;
  Bmp src(MCOLOR_BGR888, 64, 64);
  FillPhoto(src, 4);
  Bytes room(300);
  HMSTREAM s = MStreamOpenFromMemoryBlock(room.data(), static_cast<MLong>(room.size()));
  MStreamSetSize(s, 0);
  EXPECT_EQ(MdBitmapSave(mgr.get(), s, MD_FILE_JPEG, &src.b), MDUTILS_ERR_WRITE);
  MStreamClose(s);
  HMSTREAM b = MStreamOpenFromMemoryBlock(room.data(), static_cast<MLong>(room.size()));
  MStreamSetSize(b, 0);
  EXPECT_EQ(MdBitmapSave(mgr.get(), b, MD_FILE_BMP, &src.b), MDUTILS_ERR_WRITE);
  MStreamClose(b);
}

TEST(LineConverters, FamilyRules) {
  struct Case {
    MDWord key;
    Bytes in;
    Bytes out;
  } const cases[] = {
      {(5u << 16) | 1, {0xFF, 0xFF}, {0xF8, 0xFC, 0xF8}},         // 5-6-5 widened without replication
      {(5u << 16) | 1, {0x00, 0xF8}, {0xF8, 0, 0}},               // 5: red in the high bits
      {(6u << 16) | 1, {0x00, 0xF8}, {0, 0, 0xF8}},
      {(32u << 16) | 1, {0x00, 0x7C}, {0xF8, 0, 0}},              // 5-5-5 as BMP stores it
      {(1u << 16) | 29, {10, 200, 30}, {(76 * 10 + 150 * 200 + 30 * 30) >> 8}},
      {(2u << 16) | 29, {30, 200, 10}, {(76 * 10 + 150 * 200 + 30 * 30) >> 8}},
      {(28u << 16) | 2, {0xA5}, {0xA0, 0xA0, 0xA0, 0x50, 0x50, 0x50}},  // 4-bit grey: v x 16
      {(26u << 16) | 1, {0x80}, {255, 255, 255}},
      {(37u << 16) | 2, {0, 0, 0, 128}, {127, 127, 127}},            // alpha 128 over white
      {(2u << 16) | 6, {0xFF, 0x00, 0x00}, {0x00, 0xF8}},         // blue into the high bits of 6
      {(2u << 16) | 5, {0xFF, 0x00, 0x00}, {0x1F, 0x00}},
  };
  for (const Case &c : cases) {
    MdConvert *cv = nullptr;
    ASSERT_EQ(MdInitConvert(c.key, &cv), 0) << std::hex << c.key;
    if ((c.key >> 16) == 37) MdSetbTransColorPng(cv, 1);
    Bytes out(c.out.size(), 0);
    MLong width = (c.key >> 16) == 28 ? 2 : (c.key >> 16) == 26 ? 1 : 1;
    MdConvertLine(c.in.data(), out.data(), width, cv);
    EXPECT_EQ(out, c.out) << std::hex << c.key;
    MdUninitConvert(cv);
  }
  MdConvert *cv = nullptr;
  EXPECT_EQ(MdInitConvert((5u << 16) | 36, &cv), 3);
  // A 1-bit row of 10 pixels reads two bytes and writes exactly ten pixels.
  ASSERT_EQ(MdInitConvert((26u << 16) | 2, &cv), 0);
  const MByte bits[2] = {0xAA, 0xC0};
  Bytes out(32, 7);
  MdConvertLine(bits, out.data(), 10, cv);
  const int want[10] = {255, 0, 255, 0, 255, 0, 255, 0, 255, 255};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[3 * i], want[i]) << i;
  EXPECT_EQ(out[30], 7);
  EXPECT_EQ(out[31], 7);
  // Masked: index 0 keeps what the destination held.
  MdUninitConvert(cv);
  ASSERT_EQ(MdInitConvert((25u << 16) | 1, &cv), 0);
  MByte pal[1024] = {};
  pal[4] = 1, pal[5] = 2, pal[6] = 3;
  MdSetPallette(cv, pal, nullptr);
  ASSERT_EQ(MdSetFillMode(cv, 1), 0);
  const MByte idx[2] = {0, 1};
  Bytes rgb(6, 9);
  MdConvertLine(idx, rgb.data(), 2, cv);
  EXPECT_EQ(rgb, (Bytes{9, 9, 9, 3, 2, 1}));
  EXPECT_EQ(MdSetFillMode(cv, 2), 2);
  MdUninitConvert(cv);
}

}  // namespace
