// The BMP decoder on files built in the test: header rules, row order, reduction, run-length
// codes, and the malformed files it must refuse or clip.
#include <gtest/gtest.h>

#include "bmp_builder.h"

using bmptest::Spec;

namespace {

std::vector<uint32_t> grey_palette(uint32_t n) {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < n; ++i) p.push_back(i * 0x010101u);
  return p;
}

// 8-bit file whose stored row k holds the value k + 1 in every pixel.
Spec rows8(int32_t w, int32_t h) {
  Spec s;
  s.width = w;
  s.height = h;
  s.bits = 8;
  s.palette = grey_palette(256);
  uint32_t st = bmptest::stride(static_cast<uint32_t>(w), 8), n = static_cast<uint32_t>(h < 0 ? -h : h);
  for (uint32_t k = 0; k < n; ++k)
    for (uint32_t x = 0; x < st; ++x) s.data.push_back(static_cast<uint8_t>(x < uint32_t(w) ? k + 1 : 0));
  return s;
}

TEST(BmpDecoderOpen, RefusesMalformedHeaders) {
  struct Case {
    const char *what;
    Spec s;
    MRESULT expect;
  };
  std::vector<Case> cases;
  Spec base = rows8(4, 2);
  {
    Case c{"negative width", base, 3};
    c.s.width = -4;
    cases.push_back(c);
  }
  {
    Case c{"zero height", base, 3};
    c.s.height = 0;
    cases.push_back(c);
  }
  {
    Case c{"header size 64", base, 3};
    c.s.header = 64;
    cases.push_back(c);
  }
  {
    Case c{"24 bits with colours used", base, 3};
    c.s.bits = 24;
    c.s.clr_used = 5;
    c.s.palette.clear();
    cases.push_back(c);
  }
  {
    Case c{"colour count with bit 29", base, 5};
    c.s.bits = 16;
    c.s.clr_used = 0x20000001u;
    cases.push_back(c);
  }
  {
    Case c{"16-bit table larger than a palette", base, 3};
    c.s.bits = 16;
    c.s.clr_used = 257;
    cases.push_back(c);
  }
  {
    Case c{"height above 2^24", base, 3};
    c.s.height = (1 << 24) + 1;
    cases.push_back(c);
  }
  {
    Case c{"stride overflow", base, 3};
    c.s.width = 0x7FFFFFFF;
    c.s.bits = 32;
    c.s.palette.clear();
    cases.push_back(c);
  }
  {
    Case c{"RLE8 at 4 bits", base, 3};
    c.s.bits = 4;
    c.s.compression = 1;
    c.s.palette = grey_palette(16);
    cases.push_back(c);
  }
  {
    Case c{"bit count 7", base, 3};
    c.s.bits = 7;
    cases.push_back(c);
  }
  {
    Case c{"colour table cut short", base, 0x1006};
    c.s.palette.resize(10);
    c.s.data.clear();
    cases.push_back(c);
  }
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto f = bmptest::make(c.s);
    if (std::string(c.what) == "colour table cut short") f.resize(14 + 40 + 40);
    HMSTREAM s = MStreamOpenFromMemoryBlock(f.data(), static_cast<MLong>(f.size()));
    MHandle h = reinterpret_cast<MHandle>(1);
    EXPECT_EQ(BMP_DecodeInit(s, &h), c.expect);
    EXPECT_EQ(h, nullptr);
    MStreamClose(s);
  }
  std::vector<uint8_t> not_bm = bmptest::make(base);
  not_bm[1] = 'X';
  EXPECT_EQ(bmptest::read_all(not_bm).init, 3);
}

// A palette file whose colour count is more than its depth can index reads its table as that
// depth's full table, the pixels as they are: the same rows and colours as with the count 0.
TEST(BmpDecoderOpen, ColourCountsBeyondTheDepthReadTheDepthsTable) {
  const struct {
    uint16_t bits;
    uint32_t clr_used;
  } cases[] = {{1, 3}, {4, 17}, {4, 0xFFFFFFFFu}, {8, 257}, {8, 300}, {8, 0x20000000u}, {8, 0x7FFFFFFFu},
               {8, 0xFFFFFFFFu}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.clr_used) + " colours");
    const uint32_t entries = 1u << c.bits;
    Spec s;
    s.width = 5;
    s.height = 2;
    s.bits = c.bits;
    s.palette = grey_palette(entries);
    // Every stored byte 0x5A: 8-bit index 90, 4-bit indices 5 and 10, 1-bit 0 and 1.
    s.data.assign(size_t(bmptest::stride(5, c.bits)) * 2, 0x5A);
    const bmptest::Rows whole = bmptest::read_all(bmptest::make(s));
    ASSERT_EQ(whole.init, 0);
    s.clr_used = c.clr_used;
    std::vector<uint8_t> f = bmptest::make(s);
    const bmptest::Rows rows = bmptest::read_all(f);
    ASSERT_EQ(rows.init, 0);
    EXPECT_EQ(rows.read, 0);
    EXPECT_EQ(rows.data, whole.data);
    HMSTREAM st = MStreamOpenFromMemoryBlock(f.data(), static_cast<MLong>(f.size()));
    MHandle h = nullptr;
    ASSERT_EQ(BMP_DecodeInit(st, &h), 0);
    MLong size = 0;
    EXPECT_EQ(BMP_DecodeGetColorTab(h, nullptr, &size), 0);
    EXPECT_EQ(size, MLong(4 * entries));
    std::vector<uint8_t> table(size_t(4) * entries);
    BMP_DecodeGetColorTab(h, table.data(), &size);
    EXPECT_EQ(table[4 * (entries - 1)], uint8_t(entries - 1)) << "the last entry is the file's";
    BMP_DecodeUninit(h);
    MStreamClose(st);
  }
}

// A bit field is one run of bits. A mask split in runs (a damaged or hand-made header) is refused
// at opening, as other readers refuse it, where its bits were squeezed together and cut to 8 bits
// (a colour nobody meant); the masks it gives are still read without a decoder, to say why. Masks
// of one run, of any width and place, and a zero mask, still open.
TEST(BmpDecoderOpen, BitFieldsOfMoreThanOneRunAreRefused) {
  const struct {
    uint32_t header;
    uint16_t bits;
    std::vector<uint32_t> masks;
    MRESULT expect;
  } cases[] = {
      {40, 16, {0xF801, 0x7E0, 0x1E}, 3},          {40, 16, {0xF800, 0x7A0, 0x1F}, 3},
      {40, 32, {0xF00F0000u, 0xFF00, 0xFF}, 3},    {40, 32, {0xFF0000, 0xFF00, 0x81}, 3},
      {108, 32, {0xFF0000, 0xFF00, 0x55}, 3},      {124, 16, {0x8001, 0x7E0, 0x1E}, 3},
      {40, 16, {0x30, 0xE, 0x1}, 0},               {40, 32, {0x3FF00000, 0xFFC00, 0x3FF}, 0},
      {108, 32, {0xFF000000u, 0xFF0000, 0xFF00}, 0}, {40, 16, {0xF800, 0x7E0, 0}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.header) + "-byte header, " + std::to_string(c.bits) + " bits, masks " +
                 std::to_string(c.masks[0]) + " " + std::to_string(c.masks[1]) + " " + std::to_string(c.masks[2]));
    Spec s;
    s.header = c.header;
    s.width = 3;
    s.height = 2;
    s.bits = c.bits;
    s.compression = 3;
    s.masks = c.masks;
    s.data.assign(size_t(bmptest::stride(3, c.bits)) * 2, 0xA5);
    std::vector<uint8_t> f = bmptest::make(s);
    const bmptest::Rows rows = bmptest::read_all(f);
    EXPECT_EQ(rows.init, c.expect);
    if (c.expect == 0) {
      EXPECT_EQ(rows.read, 0);
    }
    HMSTREAM st = MStreamOpenFromMemoryBlock(f.data(), static_cast<MLong>(f.size()));
    MDWord got[3] = {0, 0, 0};
    EXPECT_EQ(BMP_GetMaskFromFile(st, got), 0);
    EXPECT_EQ(std::vector<uint32_t>(got, got + 3), c.masks);
    EXPECT_EQ(MStreamTell(st), 0) << "the stream's place is kept";
    MStreamClose(st);
    bool oneRun = true;
    for (uint32_t m : c.masks) oneRun = oneRun && BMP_BitFieldContiguous(m);
    EXPECT_EQ(oneRun, c.expect == 0);
  }
  // A file without bit fields has no masks to give.
  std::vector<uint8_t> plain = bmptest::make(rows8(4, 2));
  HMSTREAM st = MStreamOpenFromMemoryBlock(plain.data(), static_cast<MLong>(plain.size()));
  MDWord got[3];
  EXPECT_EQ(BMP_GetMaskFromFile(st, got), 5);
  MStreamClose(st);
}

TEST(BmpDecoderOpen, CoreHeaderAndGetters) {
  Spec s = rows8(3, 2);
  s.header = 12;  // 256 three-byte colour entries
  auto f = bmptest::make(s);
  HMSTREAM st = MStreamOpenFromMemoryBlock(f.data(), static_cast<MLong>(f.size()));
  MHandle h = nullptr;
  ASSERT_EQ(BMP_DecodeInit(st, &h), 0);
  MLong type = -1, size = 0;
  EXPECT_EQ(BMP_DecodeGetBmpType(h, &type), 0);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(BMP_DecodeGetColorTab(h, nullptr, &size), 0);
  EXPECT_EQ(size, 1024);
  std::vector<uint8_t> table(1024);
  BMP_DecodeGetColorTab(h, table.data(), &size);
  EXPECT_EQ(table[4 * 7], 7);
  EXPECT_EQ(table[4 * 7 + 3], 0);
  MDWord masks[3];
  EXPECT_EQ(BMP_DecodeGetMask(h, masks), 5);
  EXPECT_EQ(BMP_DecodeGetMask(nullptr, masks), 2);
  MLong lines = 0, first = 0;
  std::vector<uint8_t> rows(8);
  EXPECT_EQ(BMP_DecodeScanLines(h, rows.data(), 5, &first, &lines), 0);
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(rows[0], 1);
  EXPECT_EQ(rows[4], 2);
  // After the last row nothing more comes.
  EXPECT_EQ(BMP_DecodeScanLines(h, rows.data(), 5, &first, &lines), 0);
  EXPECT_EQ(lines, 0);
  BMP_DecodeUninit(h);
  // The header facts without a decoder, the stream left where it was.
  MStreamSeek(st, 0, 5);
  MLong w = 0, hh = 0, bits = 0;
  EXPECT_EQ(BMP_GetInfoFromFile(st, &w, &hh, &bits), 0);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(hh, 2);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(MStreamTell(st), 5);
  MStreamClose(st);
}

TEST(BmpDecoderRows, OrderOfTopDownAndBottomUpFiles) {
  // Stored rows carry 1, 2, 3: by default they come in stored order, after SetInvertion(1) in
  // the reverse; a top-down file (negative height) is delivered the same way.
  for (int32_t h : {3, -3}) {
    SCOPED_TRACE(h);
    auto f = bmptest::make(rows8(5, h));
    auto r = bmptest::read_all(f);
    ASSERT_EQ(r.read, 0);
    EXPECT_EQ(r.height, 3u);
    EXPECT_EQ(r.data[0], h > 0 ? 1 : 3);
    EXPECT_EQ(r.data[2 * r.stride], h > 0 ? 3 : 1);
    auto t = bmptest::read_all(f, 0, 0, true);
    EXPECT_EQ(t.data[0], h > 0 ? 3 : 1);
  }
}

TEST(BmpDecoderRows, ReductionKeepsAspect) {
  Spec s;
  s.width = 640;
  s.height = 480;
  s.bits = 24;
  s.data.assign(size_t(640) * 3 * 480, 7);
  auto f = bmptest::make(s);
  HMSTREAM st = MStreamOpenFromMemoryBlock(f.data(), static_cast<MLong>(f.size()));
  MHandle h = nullptr;
  ASSERT_EQ(BMP_DecodeInit(st, &h), 0);
  MLong w = 1000, hh = 1000;
  BMP_DecodeSetDimension(h, &w, &hh);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(hh, 480);
  w = 320;
  hh = 320;
  BMP_DecodeSetDimension(h, &w, &hh);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(hh, 240);
  BMP_DecodeUninit(h);
  MStreamClose(st);

  // Columns and rows are point-sampled: 1-bit pixels by bit, 4-bit by nibble.
  Spec b;
  b.width = 16;
  b.height = 2;
  b.bits = 1;
  b.palette = {0, 0xFFFFFF};
  b.data = {0xA5, 0x0F, 0, 0, 0xA5, 0x0F, 0, 0};
  auto r = bmptest::read_all(bmptest::make(b), 8, 1);
  ASSERT_EQ(r.read, 0);
  ASSERT_EQ(r.width, 8u);
  EXPECT_EQ(r.data[0], 0xC3);  // columns 0, 2, 4, ... of 1010 0101 0000 1111
  Spec n;
  n.width = 4;
  n.height = 1;
  n.bits = 4;
  n.palette = grey_palette(16);
  n.data = {0x12, 0x34, 0, 0};
  r = bmptest::read_all(bmptest::make(n), 2, 1);
  EXPECT_EQ(r.data[0], 0x13);
}

TEST(BmpDecoderRows, RedBlueSwap) {
  Spec s;
  s.width = 1;
  s.height = 1;
  s.bits = 16;
  s.data = {0x00, 0x7C, 0, 0};  // 5-5-5: red 31
  auto f = bmptest::make(s);
  HMSTREAM st = MStreamOpenFromMemoryBlock(f.data(), static_cast<MLong>(f.size()));
  MHandle h = nullptr;
  ASSERT_EQ(BMP_DecodeInit(st, &h), 0);
  BMP_DecodeSetRGBInvert(h, 1);
  uint8_t row[4] = {0};
  MLong lines = 0;
  ASSERT_EQ(BMP_DecodeScanLines(h, row, 1, nullptr, &lines), 0);
  EXPECT_EQ(row[0] | row[1] << 8, 0x001F);
  BMP_DecodeUninit(h);
  MStreamClose(st);
}

Spec rle8(int32_t w, int32_t h, std::vector<uint8_t> codes) {
  Spec s;
  s.width = w;
  s.height = h;
  s.bits = 8;
  s.compression = 1;
  s.palette = grey_palette(256);
  s.data = std::move(codes);
  return s;
}

TEST(BmpDecoderRle, DeltasRunsAndRowEnds) {
  // A delta that skips three rows leaves them index 0 and starts the fourth at the delta's
  // column; a run longer than the row stops at its end; an absolute run of 3 has one pad byte.
  auto r = bmptest::read_all(bmptest::make(rle8(6, 6, {2, 9, 0, 2, 1, 4,   // row 0: 9 9, then delta (1, 4)
                                                       3, 5, 0, 0,         // row 4 from x 3: 5 5 5
                                                       0, 3, 1, 2, 3, 0,   // row 5: abs 1 2 3 + pad
                                                       20, 8, 0, 1})));    // run past the end, clipped
  ASSERT_EQ(r.read, 0);
  const uint32_t st = r.stride;
  auto row = [&](uint32_t k) { return std::vector<uint8_t>(r.data.begin() + k * st, r.data.begin() + k * st + 6); };
  EXPECT_EQ(row(0), (std::vector<uint8_t>{9, 9, 0, 0, 0, 0}));
  for (uint32_t k = 1; k <= 3; ++k) EXPECT_EQ(row(k), (std::vector<uint8_t>(6, 0))) << k;
  EXPECT_EQ(row(4), (std::vector<uint8_t>{0, 0, 0, 5, 5, 5}));
  EXPECT_EQ(row(5), (std::vector<uint8_t>{1, 2, 3, 8, 8, 8}));
}

TEST(BmpDecoderRle, CodesThatLeaveTheImageAreClipped) {
  // Deltas and row ends past the last row, deltas far to the right, codes without an
  // end-of-bitmap: nothing outside the image is touched, every row found is delivered.
  std::vector<uint8_t> codes = {4, 1, 0, 0, 0, 2, 255, 0, 3, 2, 0, 0, 0, 2, 0, 200, 1, 3};
  for (int i = 0; i < 50; ++i) codes.insert(codes.end(), {0, 0});
  auto r = bmptest::read_all(bmptest::make(rle8(4, 3, codes)));
  ASSERT_EQ(r.read, 0);
  EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 4), (std::vector<uint8_t>{1, 1, 1, 1}));
  // Row 1: delta far right leaves it blank, the run after it falls outside.
  EXPECT_EQ(std::vector<uint8_t>(r.data.begin() + 4, r.data.begin() + 8), (std::vector<uint8_t>(4, 0)));

  // The same codes, cut in the middle of a pair: an error, not a read past the data.
  auto cut = bmptest::make(rle8(4, 3, {4, 1, 0}));
  EXPECT_EQ(bmptest::read_all(cut).read, 3);
  // An absolute run cut short.
  EXPECT_EQ(bmptest::read_all(bmptest::make(rle8(8, 1, {0, 6, 1, 2, 3}))).read, 3);
}

TEST(BmpDecoderRle, FourBitRunsAndOddAbsoluteRuns) {
  Spec s = rle8(8, 2, {3, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0,  // 1 2 1, abs 3 4 5 6 7 (3 bytes + pad)
                       0, 2, 1, 0, 7, 0xAB, 0, 1});                // delta 1 right, run to the end
  s.bits = 4;
  s.compression = 2;
  s.palette = grey_palette(16);
  auto r = bmptest::read_all(bmptest::make(s));
  ASSERT_EQ(r.read, 0);
  EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 4), (std::vector<uint8_t>{0x12, 0x13, 0x45, 0x67}));
  EXPECT_EQ(std::vector<uint8_t>(r.data.begin() + r.stride, r.data.begin() + r.stride + 4),
            (std::vector<uint8_t>{0x0A, 0xBA, 0xBA, 0xBA}));
}

TEST(BmpDecoderRows, ShortPixelDataIsAnError) {
  Spec s = rows8(5, 4);
  s.data.resize(s.data.size() - 3);
  auto r = bmptest::read_all(bmptest::make(s), 0, 0, false, 1);
  EXPECT_EQ(r.read, 0x1006);
}

}  // namespace
