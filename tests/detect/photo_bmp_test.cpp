// BMP photos through the tools' photo decoder: every row order and pixel layout a saved or
// downloaded bitmap comes in gives the same RGBA picture, and a cut or lying file is refused
// with a reason instead of ending the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/jpeg_builder.h"
#include "photo_decode.h"

namespace {

// The picture every file below holds: 5 x 3 (an odd width, so 24-bit rows are padded).
constexpr int kW = 5, kH = 3;
uint8_t Channel(int x, int y, int c) { return uint8_t(40 * x + 70 * y + 90 * c + 13); }

void Put16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

struct Layout {
  const char *name;
  int bits;         // 8 (palette), 16 (5-6-5 bit fields), 24, 32
  bool topDown;     // negative height in the header
};

// A BMP with the 40-byte info header (bit fields after it for 16 bits, a palette for 8).
std::vector<uint8_t> MakeBmp(const Layout &l) {
  std::vector<uint8_t> extra;
  if (l.bits == 8) {  // grey palette: index i is (i, i, i)
    for (int i = 0; i < 256; ++i) Put32(extra, uint32_t(i) * 0x010101u);
  } else if (l.bits == 16) {
    Put32(extra, 0xF800);
    Put32(extra, 0x07E0);
    Put32(extra, 0x001F);
  }
  const size_t stride = (size_t(kW) * size_t(l.bits) + 31) / 32 * 4;
  const uint32_t offset = 14 + 40 + uint32_t(extra.size());
  std::vector<uint8_t> b = {'B', 'M'};
  Put32(b, offset + uint32_t(stride * kH));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, kW);
  Put32(b, l.topDown ? uint32_t(-kH) : uint32_t(kH));
  Put16(b, 1);
  Put16(b, uint16_t(l.bits));
  Put32(b, l.bits == 16 ? 3 : 0);  // bit fields, or plain rows
  Put32(b, uint32_t(stride * kH));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, l.bits == 8 ? 256 : 0);
  Put32(b, 0);
  b.insert(b.end(), extra.begin(), extra.end());
  for (int r = 0; r < kH; ++r) {
    const int y = l.topDown ? r : kH - 1 - r;
    std::vector<uint8_t> row;
    for (int x = 0; x < kW; ++x) {
      const uint8_t R = Channel(x, y, 0), G = Channel(x, y, 1), B = Channel(x, y, 2);
      switch (l.bits) {
        case 8: row.push_back(R); break;
        case 16: Put16(row, uint32_t(R >> 3) << 11 | uint32_t(G >> 2) << 5 | uint32_t(B >> 3)); break;
        case 24: row.insert(row.end(), {B, G, R}); break;
        default: row.insert(row.end(), {B, G, R, 0}); break;
      }
    }
    row.resize(stride, 0);
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// What the file's pixel layout can hold of the picture: grey for the palette, the top bits
// repeated below for 5-6-5.
void Expected(const Layout &l, int x, int y, uint8_t rgb[3]) {
  for (int c = 0; c < 3; ++c) {
    const uint8_t v = Channel(x, y, l.bits == 8 ? 0 : c);
    if (l.bits == 16) {
      const int keep = c == 1 ? 6 : 5;
      const unsigned top = v >> (8 - keep);
      rgb[c] = uint8_t(top << (8 - keep) | top >> (2 * keep - 8));
    } else {
      rgb[c] = v;
    }
  }
}

TEST(PhotoBmp, EveryLayoutAndRowOrderGivesThePicture) {
  static const Layout kLayouts[] = {
      {"24-bit bottom-up", 24, false}, {"24-bit top-down", 24, true}, {"32-bit", 32, false},
      {"8-bit palette", 8, false},     {"16-bit 5-6-5", 16, true},
  };
  for (const Layout &l : kLayouts) {
    SCOPED_TRACE(l.name);
    photo::Rgba im;
    std::string err;
    ASSERT_TRUE(photo::DecodeBytes(MakeBmp(l), &im, &err)) << err;
    ASSERT_EQ(im.width, kW);
    ASSERT_EQ(im.height, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint8_t want[3];
        Expected(l, x, y, want);
        const uint8_t *p = &im.px[(size_t(y) * kW + size_t(x)) * 4];
        EXPECT_EQ(p[0], want[0]) << x << "," << y;
        EXPECT_EQ(p[1], want[1]) << x << "," << y;
        EXPECT_EQ(p[2], want[2]) << x << "," << y;
        EXPECT_EQ(p[3], 255) << x << "," << y;
      }
  }
}

TEST(PhotoBmp, CutOrLyingFilesAreRefusedWithAReason) {
  const std::vector<uint8_t> whole = MakeBmp({"24-bit", 24, false});
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"cut in the rows", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() - 10)});
  cases.push_back({"cut in the header", std::vector<uint8_t>(whole.begin(), whole.begin() + 20)});
  std::vector<uint8_t> huge = whole;  // 60000 x 60000 claimed
  huge[18] = huge[22] = 0x60;
  huge[19] = huge[23] = 0xEA;
  cases.push_back({"a size beyond the tools' cap", huge});
  cases.push_back({"just the signature", {'B', 'M'}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    photo::Rgba im;
    std::string err;
    EXPECT_FALSE(photo::DecodeBytes(c.bytes, &im, &err));
    EXPECT_FALSE(err.empty());
  }
}

// A progressive JPEG cut in its last scan decodes to whole rows, less refined, and a baseline one
// with 64 one bits in its coded data to rows with a damaged stretch: both are refused with the
// reason the decoder gives, as the library's load refuses them.
TEST(PhotoJpeg, DataThatEndsEarlyOrIsDamagedIsRefused) {
  auto read = [](const char *name) {
    std::ifstream in(std::string(SP_SOURCE_DIR) + "/tests/codec/data/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::vector<uint8_t> progressive = read("p420.jpg"), baseline = read("b420.jpg");
  ASSERT_GT(progressive.size(), 1000u);
  ASSERT_GT(baseline.size(), 1000u);
  std::vector<uint8_t> cut(progressive.begin(), progressive.begin() + static_cast<long>(jt::LastScanMiddle(progressive)));
  std::vector<uint8_t> ones = baseline;
  for (size_t i = 0, at = jt::LastScanMiddle(ones); i < 16; i += 2) ones[at + i] = 0xFF, ones[at + i + 1] = 0;
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *error;  // null: decoded
  } cases[] = {{"whole progressive", progressive, nullptr},
               {"whole baseline", baseline, nullptr},
               {"progressive cut in its last scan", cut, "JPEG data that ends early"},
               {"baseline with damaged codes", ones, "corrupt JPEG data"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    photo::Rgba im;
    std::string err;
    EXPECT_EQ(photo::DecodeBytes(c.bytes, &im, &err), c.error == nullptr);
    EXPECT_EQ(err, c.error ? c.error : "");
  }
}

}  // namespace
