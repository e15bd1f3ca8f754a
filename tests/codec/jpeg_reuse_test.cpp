// JPEG encoder: an encode that copies the coded bits of the MCUs an earlier encode coded gives
// the bytes an encode without the earlier one gives, whatever changed between the two pictures
// and whatever changed in the settings; it copies exactly when nothing that decides the bits did.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cjpeg_int.h"
#include "jpeg_test_util.h"
#include "photo_like.h"

namespace {

// The planes of a picture in one of the encoder's pixel layouts, each plane's bytes taken from a
// photo-like picture (so that neighbouring samples of a component are alike).
struct Picture {
  int layout = 0, sampling = 0;
  long w = 0, h = 0;
  std::vector<MByte> pl[3];
  MLong pitch[3] = {};
  int chromaPlane = -1;  // interleaved chroma: Cb and Cr one byte apart in plane 1

  void planes(MByte *out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = pl[i].empty() ? nullptr : pl[i].data();
    if (chromaPlane >= 0) out[1] = pl[1].data(), out[2] = pl[1].data() + 1;
  }
};

Picture MakePicture(int layout, int sampling, long w, long h, uint32_t seed, bool noise = false) {
  Picture p;
  p.layout = layout, p.sampling = sampling, p.w = w, p.h = h;
  const long cw = (w + 1) / 2, ch = (h + 1) / 2;
  long pw[3] = {}, ph[3] = {};
  switch (layout) {
    case AJL_ENC_LAYOUT_GREY: pw[0] = w, ph[0] = h; break;
    case AJL_ENC_LAYOUT_YUV420P: pw[0] = w, ph[0] = h, pw[1] = pw[2] = cw, ph[1] = ph[2] = ch; break;
    case AJL_ENC_LAYOUT_YUV422P: pw[0] = w, ph[0] = h, pw[1] = pw[2] = cw, ph[1] = ph[2] = h; break;
    case AJL_ENC_LAYOUT_YUV440P: pw[0] = w, ph[0] = h, pw[1] = pw[2] = w, ph[1] = ph[2] = ch; break;
    case AJL_ENC_LAYOUT_YUV444P: pw[0] = pw[1] = pw[2] = w, ph[0] = ph[1] = ph[2] = h; break;
    case AJL_ENC_LAYOUT_YUYV: pw[0] = 4 * cw + 4, ph[0] = h; break;  // whole pairs and a spare word
    case AJL_ENC_LAYOUT_Y_CB_Y_CR_LINES: pw[0] = 2 * w + 1, ph[0] = h; break;
    case AJL_ENC_LAYOUT_YUV444_PACKED: pw[0] = 3 * w, ph[0] = h; break;
    case AJL_ENC_LAYOUT_NV12: pw[0] = w, ph[0] = h, pw[1] = 2 * cw, ph[1] = ch, p.chromaPlane = 1; break;
    default: ADD_FAILURE() << "no planes for layout " << layout;
  }
  const long bw = std::max({pw[0], pw[1], pw[2]}), bh = std::max({ph[0], ph[1], ph[2]});
  const std::vector<uint8_t> photo = pl::PhotoLike(bw, bh, seed);
  uint32_t s = seed * 747796405u + 1;
  for (int i = 0; i < 3; ++i) {
    p.pitch[i] = pw[i];
    p.pl[i].resize(static_cast<size_t>(pw[i] * ph[i]));
    for (long y = 0; y < ph[i]; ++y)
      for (long x = 0; x < pw[i]; ++x) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        p.pl[i][static_cast<size_t>(y * pw[i] + x)] =
            noise ? static_cast<MByte>(s >> 24) : photo[static_cast<size_t>(3 * (y * bw + x) + i)];
      }
  }
  if (p.chromaPlane >= 0) p.pitch[2] = p.pitch[1];
  return p;
}

struct Settings {
  MLong quality = 90, mode = 1, restart = 0, sampling = -1;  // sampling -1: the picture's
};

struct Encoded {
  std::vector<MByte> file;
  MLong copied = -1;
};

// Encodes the picture in bands of `band` rows; with `from` and `before`, copying from the file
// and record of an earlier encode of `before`; keeping this encode's record in `keep`.
Encoded EncodePicture(Picture &p, const Settings &s, long band, MHandle keep = nullptr, MHandle from = nullptr,
                      const std::vector<MByte> *fromFile = nullptr, Picture *before = nullptr) {
  Encoded out;
  jt::VecStream vs;
  AjlJpgEncParam prm = {};
  prm.hStream = &vs;
  prm.lWidth = p.w, prm.lHeight = p.h, prm.lLayout = p.layout, prm.lSampling = p.sampling;
  prm.lOutBufSize = 700;  // small: the coder's flushes fall inside copied runs
  prm.pfnStreamIO = jt::VecStreamIO;
  MHandle e = nullptr;
  EXPECT_EQ(ajlJpgEncoderCreate(&e, &prm), 0);
  if (!e) return out;
  MLong q = s.quality, mode = s.mode, restart = s.restart, sampling = s.sampling;
  EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4), 0);
  EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY_MODE, &mode, 4), 0);
  EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_RESTART, &restart, 4), 0);
  if (sampling >= 0) {
    EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_SAMPLING, &sampling, 4), 0);
  }
  if (keep || from) {
    AjlJpgReuse r = {};
    r.hKeep = keep, r.hFrom = from;
    if (fromFile) r.pFile = fromFile->data(), r.lFileSize = static_cast<MLong>(fromFile->size());
    if (before) {
      MByte *pl[3];
      before->planes(pl);
      for (int i = 0; i < 3; ++i) r.ppPlanes[i] = pl[i];
    }
    EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_REUSE, &r, sizeof(r)), 0);
  }
  MByte *pl[3];
  p.planes(pl);
  for (long row = 0; row < p.h; row += band) {
    MLong first = row, rows = std::min(band, p.h - row);
    EXPECT_EQ(ajlJpgEncoderScanlines(e, pl, p.pitch, &first, &rows), 0);
  }
  MLong bytes = 0;
  EXPECT_EQ(ajlJpgEncoderGetProp(e, AJL_ENC_PROP_TRAILER, &bytes, 4), 0);
  EXPECT_EQ(ajlJpgEncoderGetProp(e, AJL_ENC_PROP_REUSE, &out.copied, 4), 0);
  EXPECT_EQ(ajlJpgEncoderDestroy(e), 0);
  out.file = vs.data;
  return out;
}

struct Record {
  MHandle h = nullptr;
  Record() { EXPECT_EQ(ajlJpgReuseCreate(&h), 0); }
  ~Record() { ajlJpgReuseDestroy(h); }
};

// Edits of a picture's plane bytes (each plane: its bytes, pitch and rows).
using Edit = std::function<void(std::vector<MByte> &bytes, long pitch, long rows)>;

void ApplyEdit(Picture &p, const Edit &edit) {
  for (int i = 0; i < 3; ++i)
    if (!p.pl[i].empty()) edit(p.pl[i], p.pitch[i], static_cast<long>(p.pl[i].size()) / p.pitch[i]);
}

enum class Copies { All, None, Some };

struct EditCase {
  const char *name;
  Edit edit;
  Copies copies;
};

const std::vector<EditCase> &EditCases() {
  static const std::vector<EditCase> cases = {
      {"nothing changed", [](std::vector<MByte> &, long, long) {}, Copies::All},
      {"everything changed", [](std::vector<MByte> &b, long, long) { for (MByte &v : b) v = static_cast<MByte>(255 - v); },
       Copies::None},
      {"a run at the start",
       [](std::vector<MByte> &b, long pitch, long) {
         for (long i = 0; i < pitch * 5 && i < long(b.size()); ++i) b[size_t(i)] = static_cast<MByte>(b[size_t(i)] + 9);
       },
       Copies::Some},
      {"a run at the end",
       [](std::vector<MByte> &b, long pitch, long rows) {
         for (long i = pitch * (rows - 3); i < long(b.size()); ++i) b[size_t(i)] = static_cast<MByte>(b[size_t(i)] ^ 0x20);
       },
       Copies::Some},
      {"isolated single samples",
       [](std::vector<MByte> &b, long, long) {
         for (size_t i = 211; i < b.size(); i += 1013) b[i] = static_cast<MByte>(b[i] ^ 0x10);
       },
       Copies::Some},
      {"a patch in the middle",
       [](std::vector<MByte> &b, long pitch, long rows) {
         for (long y = rows / 3; y < rows / 2; ++y)
           for (long x = pitch / 3; x < pitch / 2; ++x) b[size_t(y * pitch + x)] = static_cast<MByte>(40 + (x * y) % 170);
       },
       Copies::Some},
      {"samples swapped in place (the DC values stay)",
       [](std::vector<MByte> &b, long pitch, long rows) {
         for (long y = 1; y < rows; y += 9)
           for (long x = 5; x + 1 < pitch; x += 61) std::swap(b[size_t(y * pitch + x)], b[size_t(y * pitch + x + 1)]);
       },
       Copies::Some},
  };
  return cases;
}

struct LayoutCase {
  int layout, sampling;
  long w, h;
};

const LayoutCase kLayouts[] = {
    {AJL_ENC_LAYOUT_YUYV, 1, 203, 61},            // the save's 4:2:2, odd width
    {AJL_ENC_LAYOUT_YUYV, 1, 96, 32},             // whole MCUs only
    {AJL_ENC_LAYOUT_YUYV, 0, 98, 37},             // packed pairs coded 4:2:0
    {AJL_ENC_LAYOUT_YUV422P, 1, 101, 43},
    {AJL_ENC_LAYOUT_YUV420P, 0, 99, 45},
    {AJL_ENC_LAYOUT_YUV440P, 2, 77, 50},
    {AJL_ENC_LAYOUT_YUV444P, 3, 61, 29},
    {AJL_ENC_LAYOUT_GREY, 4, 70, 41},
    {AJL_ENC_LAYOUT_Y_CB_Y_CR_LINES, 2, 66, 34},
    {AJL_ENC_LAYOUT_YUV444_PACKED, 3, 59, 27},
    {AJL_ENC_LAYOUT_NV12, 0, 83, 39},
};

long Mcus(const LayoutCase &l) {
  static const int kMcu[5][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 8}};
  return ((l.w + kMcu[l.sampling][0] - 1) / kMcu[l.sampling][0]) * ((l.h + kMcu[l.sampling][1] - 1) / kMcu[l.sampling][1]);
}

std::vector<const JpgEncKernels *> KernelSetsInUse() {
  std::vector<const JpgEncKernels *> k = {&jpg_enc_portable};
  if (const JpgEncKernels *t = JpgEncKernelsAvx2()) k.push_back(t);
  if (const JpgEncKernels *t = JpgEncKernelsAvx512()) k.push_back(t);
  return k;
}

TEST(JpegReuse, CopiedMcusGiveTheBytesOfAFullEncode) {
  // Picture A encoded (its record kept), then B (A edited) encoded copying from A's file, then C
  // (B with a patch) copying from the file and record B's encode made while it copied: each file
  // the bytes of B's or C's encode without a record, in every pixel layout, fed whole and in
  // bands, with each kernel set; the MCUs copied as the edit leaves them.
  const JpgEncKernels *was = jpg_enc_kernels;
  for (const JpgEncKernels *k : KernelSetsInUse()) {
    jpg_enc_kernels = k;
    for (const LayoutCase &l : kLayouts) {
      for (const EditCase &c : EditCases()) {
        for (long band : {16L, 1000L}) {
          SCOPED_TRACE(std::string(k->name) + ", layout " + std::to_string(l.layout) + " sampling " +
                       std::to_string(l.sampling) + ", " + c.name + ", band " + std::to_string(band));
          Picture a = MakePicture(l.layout, l.sampling, l.w, l.h, 7);
          Picture b = a;
          ApplyEdit(b, c.edit);
          const Settings s;
          Record ra, rb, rc;
          const Encoded fa = EncodePicture(a, s, band, ra.h);
          const Encoded fb = EncodePicture(b, s, band, rb.h, ra.h, &fa.file, &a);
          const Encoded plain = EncodePicture(b, s, band);
          ASSERT_EQ(fb.file, plain.file);
          const long all = Mcus(l);
          switch (c.copies) {
            case Copies::All: EXPECT_EQ(fb.copied, all); break;
            case Copies::None: EXPECT_EQ(fb.copied, 0); break;
            case Copies::Some:
              EXPECT_GT(fb.copied, 0);
              EXPECT_LT(fb.copied, all);
              break;
          }
          Picture cpic = b;
          ApplyEdit(cpic, EditCases()[5].edit);
          ApplyEdit(cpic, EditCases()[2].edit);
          const Encoded fc = EncodePicture(cpic, s, band, rc.h, rb.h, &fb.file, &b);
          ASSERT_EQ(fc.file, EncodePicture(cpic, s, band).file);
          EXPECT_GT(fc.copied, 0);
        }
      }
    }
  }
  jpg_enc_kernels = was;
}

TEST(JpegReuse, EveryByteChangedAloneIsCodedAgain) {
  // One byte of the picture changed at a time, at every place of every plane (the edge MCUs'
  // shorter pieces, the last MCU row cut short, the interleaved chroma, the bytes no MCU reads):
  // the encode that copies what the comparison with the earlier pixels leaves gives the bytes of
  // a full encode each time.
  struct Small {
    int layout, sampling;
    long w, h;
  };
  const Small smalls[] = {{AJL_ENC_LAYOUT_YUYV, 1, 37, 11}, {AJL_ENC_LAYOUT_YUV420P, 0, 21, 19},
                          {AJL_ENC_LAYOUT_NV12, 0, 19, 17}, {AJL_ENC_LAYOUT_YUV444_PACKED, 3, 13, 9},
                          // Lines of many MCUs, a line's bytes compared 8 at a time with a
                          // shorter piece after them (24 bytes an MCU's line; 8 of chroma), and
                          // the save's 32 bytes an MCU.
                          {AJL_ENC_LAYOUT_YUV444_PACKED, 3, 37, 9}, {AJL_ENC_LAYOUT_YUV420P, 0, 45, 19},
                          {AJL_ENC_LAYOUT_YUYV, 1, 133, 9}, {AJL_ENC_LAYOUT_YUV444_PACKED, 3, 69, 9}};
  for (const Small &m : smalls) {
    SCOPED_TRACE("layout " + std::to_string(m.layout));
    Picture a = MakePicture(m.layout, m.sampling, m.w, m.h, 21);
    const Settings s;
    Record ra;
    const Encoded fa = EncodePicture(a, s, 1000, ra.h);
    long coded = 0, copied = 0;
    for (int p = 0; p < 3; ++p)
      for (size_t i = 0; i < a.pl[p].size(); ++i) {
        Picture b = a;
        b.pl[p][i] = static_cast<MByte>(b.pl[p][i] ^ 1);
        Record rb;
        const Encoded fb = EncodePicture(b, s, 1000, rb.h, ra.h, &fa.file, &a);
        const Encoded plain = EncodePicture(b, s, 1000);
        ASSERT_EQ(fb.file, plain.file) << "plane " << p << " byte " << i;
        coded += fb.file != fa.file;
        copied += fb.copied > 0;
      }
    EXPECT_GT(coded, 0);
    EXPECT_GT(copied, 0);
  }
}

TEST(JpegReuse, EarlierPixelsForSomePlanesOnlyCopyNothing) {
  // Neither every plane's earlier pixels nor none: nothing is copied, and the bytes are the plain ones.
  Picture a = MakePicture(AJL_ENC_LAYOUT_YUV420P, 0, 64, 32, 5);
  const Settings s;
  Record ra;
  const Encoded fa = EncodePicture(a, s, 1000, ra.h);
  jt::VecStream vs;
  AjlJpgEncParam prm = {};
  prm.hStream = &vs, prm.lWidth = a.w, prm.lHeight = a.h, prm.lLayout = a.layout, prm.lSampling = 0;
  prm.pfnStreamIO = jt::VecStreamIO;
  MHandle e = nullptr;
  ASSERT_EQ(ajlJpgEncoderCreate(&e, &prm), 0);
  MLong q = s.quality, mode = s.mode;
  ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4), 0);
  ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY_MODE, &mode, 4), 0);
  AjlJpgReuse r = {};
  r.hFrom = ra.h, r.pFile = fa.file.data(), r.lFileSize = static_cast<MLong>(fa.file.size());
  r.ppPlanes[0] = a.pl[0].data();
  ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_REUSE, &r, sizeof(r)), 0);
  MByte *pl[3];
  a.planes(pl);
  MLong first = 0, rows = a.h, bytes = 0, copied = -1;
  ASSERT_EQ(ajlJpgEncoderScanlines(e, pl, a.pitch, &first, &rows), 0);
  ASSERT_EQ(ajlJpgEncoderGetProp(e, AJL_ENC_PROP_TRAILER, &bytes, 4), 0);
  ASSERT_EQ(ajlJpgEncoderGetProp(e, AJL_ENC_PROP_REUSE, &copied, 4), 0);
  ajlJpgEncoderDestroy(e);
  EXPECT_EQ(copied, 0);
  EXPECT_EQ(vs.data, fa.file);
}

TEST(JpegReuse, CodedBitsFullOfFFBytes) {
  // Noise at quality 100 codes long AC codes of 1-bits: many 0xFF bytes, each stuffed, at every
  // bit alignment of the copied MCUs once some are coded again in between.
  const JpgEncKernels *was = jpg_enc_kernels;
  for (const JpgEncKernels *k : KernelSetsInUse()) {
    jpg_enc_kernels = k;
    SCOPED_TRACE(k->name);
    Picture a = MakePicture(AJL_ENC_LAYOUT_YUYV, 1, 250, 96, 3, true);
    Settings s;
    s.quality = 100;
    Record ra, rb;
    const Encoded fa = EncodePicture(a, s, 1000, ra.h);
    long stuffed = 0;
    for (size_t i = 0; i + 1 < fa.file.size(); ++i) stuffed += fa.file[i] == 0xFF && fa.file[i + 1] == 0;
    EXPECT_GT(stuffed, long(fa.file.size() / 100));
    Picture b = a;
    for (long i = 3; i < long(b.pl[0].size()); i += 1999) b.pl[0][size_t(i)] = static_cast<MByte>(b.pl[0][size_t(i)] + 1);
    const Encoded fb = EncodePicture(b, s, 1000, rb.h, ra.h, &fa.file, &a);
    EXPECT_EQ(fb.file, EncodePicture(b, s, 1000).file);
    EXPECT_GT(fb.copied, 0);
  }
  jpg_enc_kernels = was;
}

TEST(JpegReuse, NothingIsCopiedWhenTheCodedBitsWouldDiffer) {
  // The same picture both times, with a setting that changes the coded bits in the second
  // encode (or one that the record cannot follow in either): nothing copied, the plain bytes.
  struct Case {
    const char *name;
    Settings first, second;
    long w2;  // the second picture's width
  };
  Settings q80, mode0, rst, s420;
  q80.quality = 80, mode0.mode = 0, rst.restart = 3, s420.sampling = 0;
  const Case cases[] = {
      {"quality", {}, q80, 203},         {"quality mode", {}, mode0, 203},
      {"restart interval after", {}, rst, 203}, {"restart interval before", rst, rst, 203},
      {"sampling", {}, s420, 203},       {"size", {}, {}, 201},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Picture a = MakePicture(AJL_ENC_LAYOUT_YUYV, 1, 203, 61, 11);
    Picture b = MakePicture(AJL_ENC_LAYOUT_YUYV, 1, c.w2, 61, 11);
    Record ra, rb;
    const Encoded fa = EncodePicture(a, c.first, 16, ra.h);
    const Encoded fb = EncodePicture(b, c.second, 16, rb.h, ra.h, &fa.file, &a);
    EXPECT_EQ(fb.file, EncodePicture(b, c.second, 16).file);
    EXPECT_EQ(fb.copied, 0);
  }
}

TEST(JpegReuse, ARecordFromAnUnfinishedOrBandedEncodeIsNotUsed) {
  // A record is used only once its encode wrote the trailer; one whose MCUs were handed over
  // one by one (the MCU request) is not complete either.
  Picture a = MakePicture(AJL_ENC_LAYOUT_YUV420P, 0, 64, 32, 5);
  Record ra, rb;
  jt::VecStream vs;
  AjlJpgEncParam prm = {};
  prm.hStream = &vs, prm.lWidth = a.w, prm.lHeight = a.h, prm.lLayout = a.layout, prm.lSampling = 0;
  prm.pfnStreamIO = jt::VecStreamIO;
  MHandle e = nullptr;
  ASSERT_EQ(ajlJpgEncoderCreate(&e, &prm), 0);
  AjlJpgReuse r = {};
  r.hKeep = ra.h;
  ASSERT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_REUSE, &r, sizeof(r)), 0);
  MByte *pl[3];
  a.planes(pl);
  MLong first = 0, rows = 16;
  ASSERT_EQ(ajlJpgEncoderScanlines(e, pl, a.pitch, &first, &rows), 0);
  // Half the picture fed: the record is not usable yet.
  const Settings s;
  Encoded half = EncodePicture(a, s, 16, rb.h, ra.h, &vs.data, &a);
  EXPECT_EQ(half.copied, 0);
  // The rest as MCUs handed over: the record stays unusable after the trailer.
  AjlJpgEncMCUData d = {pl, a.pitch};
  for (int i = 0; i < 3; ++i) pl[i] += (i == 0 ? 16 * a.pitch[0] : 8 * a.pitch[i]);
  JpgEncMCURequest req = {2, 4, 0, 1, &d};
  ASSERT_EQ(ajlJpgEncoderWriteMCUs(e, &req), 0);
  ASSERT_EQ(ajlJpgEncoderDestroy(e), 0);
  Encoded after = EncodePicture(a, s, 16, rb.h, ra.h, &vs.data, &a);
  EXPECT_EQ(after.copied, 0);
  EXPECT_EQ(after.file, EncodePicture(a, s, 16).file);
  // One record both read and filled is refused.
  ASSERT_EQ(ajlJpgEncoderCreate(&e, &prm), 0);
  r.hFrom = ra.h;
  EXPECT_NE(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_REUSE, &r, sizeof(r)), 0);
  ajlJpgEncoderDestroy(e);
}

TEST(JpegReuse, AChangedMcuIsNeverCopied) {
  // Two samples of one MCU's line turned by 128 levels each, at bytes 7 and 15 of the MCU's share
  // of the line: the top bits of two 8-byte words, a change that cancels out in any summary of the
  // MCU built of additions, exclusive ors and multiplications by odd numbers modulo 2^64 (2^63
  // added twice), so that a record's digest of the MCU would take it for the earlier one and copy
  // its stale bits. Handed the earlier pixels, the encode codes that MCU again and copies the
  // others; handed the earlier record alone, it copies nothing. Either way the file is the plain
  // encode's.
  struct Case {
    const char *name;
    int layout, sampling;
    long w, h;
    long span, line, col;  // the bytes an MCU takes of a line of plane 0; the line and MCU changed
  };
  const Case cases[] = {
      {"packed 4:2:2 (the save's)", AJL_ENC_LAYOUT_YUYV, 1, 96, 32, 32, 11, 2},
      {"planar 4:2:2, luma", AJL_ENC_LAYOUT_YUV422P, 1, 96, 32, 16, 11, 2},
  };
  const Settings s;
  for (const Case &c : cases) {
    for (const bool pixels : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (pixels ? ", the earlier pixels given" : ", the earlier record alone"));
      Picture a = MakePicture(c.layout, c.sampling, c.w, c.h, 13);
      Picture b = a;
      const size_t at = static_cast<size_t>(c.line * b.pitch[0] + c.col * c.span);
      for (const size_t k : {at + 7, at + 15}) b.pl[0][k] = static_cast<MByte>(b.pl[0][k] ^ 0x80);
      Record ra, rb;
      const Encoded fa = EncodePicture(a, s, 16, ra.h);
      const Encoded fb = EncodePicture(b, s, 16, rb.h, ra.h, &fa.file, pixels ? &a : nullptr);
      const Encoded plain = EncodePicture(b, s, 16);
      ASSERT_NE(plain.file, fa.file) << "the change must change the coded bits";
      EXPECT_EQ(fb.file, plain.file);
      if (pixels) {
        EXPECT_GT(fb.copied, 0);
        EXPECT_LT(fb.copied, Mcus({c.layout, c.sampling, c.w, c.h}));
      } else {
        EXPECT_EQ(fb.copied, 0);
      }
    }
  }
}

}  // namespace
