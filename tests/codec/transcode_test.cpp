// Transcoding keeps or replaces the Huffman tables as asked: the decoder's own tables (source 1)
// are written again and code the same coefficients; the standard ones (source 0) replace them.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "ajljpeg.h"
#include "jpeg_builder.h"
#include "jpeg_test_util.h"
#include "mpbase.h"

namespace {

using Bytes = std::vector<MByte>;

// The Huffman tables of a file: (class, number) -> counts and symbols.
std::map<std::pair<int, int>, Bytes> Tables(const Bytes &f) {
  std::map<std::pair<int, int>, Bytes> out;
  // Walks the marker segments after SOI at offset 2 and stops at a byte that is not 0xFF or at SOS
  // (0xDA), where entropy-coded data begins. Each length counts its own two bytes, so the next
  // marker sits at i + 2 + len.
  for (size_t i = 2; i + 4 < f.size();) {
    if (f[i] != 0xFF) break;
    const int m = f[i + 1];
    const size_t len = static_cast<size_t>(f[i + 2] << 8 | f[i + 3]);
    if (m == 0xDA) break;
    // A DHT segment (0xC4) can hold several tables in a row: a class/number byte, 16 counts, then
    // as many symbols as the counts add up to.
    for (size_t p = i + 4; m == 0xC4 && p < i + 2 + len;) {
      size_t n = 0;
      for (int k = 0; k < 16; ++k) n += f[p + 1 + static_cast<size_t>(k)];
      // The key splits the first byte into class (high nibble) and number (low nibble), so 0x11
      // gives (1, 1). The value is the 16 counts plus the symbols.
      out[{f[p] >> 4, f[p] & 15}] = Bytes(f.begin() + static_cast<long>(p + 1), f.begin() + static_cast<long>(p + 17 + n));
      p += 17 + n;
    }
    i += 2 + len;
  }
  return out;
}

// Builds an encoder from the decoder of in, with source choosing the Huffman tables. It writes
// mcus MCUs into a memory stream, then reads the whole stream back as the new file.
Bytes Transcode(const Bytes &in, MLong source, MLong mcus) {
  jt::Decoder dec(in);
  EXPECT_EQ(dec.res, 0);
  HMSTREAM out = MStreamOpenFromMemoryBlock(nullptr, 0);
  MStreamSetSize(out, 0);
  MHandle enc = nullptr;
  EXPECT_EQ(ajlJpgEncoderCreateFromDecoder(&enc, dec.h, out, source), 0);
  JpgEncMCURequest req = {0, mcus, 0, 0, dec.h};
  EXPECT_EQ(ajlJpgEncoderWriteMCUs(enc, &req), 0);
  EXPECT_EQ(ajlJpgEncoderDestroy(enc), 0);
  Bytes f(static_cast<size_t>(MStreamGetSize(out)));
  MStreamSeek(out, MSTREAM_SEEK_BEGIN, 0);
  MStreamRead(out, f.data(), static_cast<MLong>(f.size()));
  MStreamClose(out);
  return f;
}

TEST(Transcoding, HuffmanTablesFromTheDecoderOrStandard) {
  // A 16 x 8 grey image, two blocks, coded with tables of its own: DC "00" -> 0, "01" -> 3;
  // AC "0" -> end of block.
  jt::BitWriter w;
  // First block: DC "01" is category 3, and its three extra bits "101" follow; AC "0" ends the
  // block. Second block: DC "00" is category 0, and AC "0" ends it.
  w.bits("01" "101" "0" "00" "0");
  std::vector<uint8_t> dcCounts(16, 0);
  // Counts are indexed by code length minus one, so index 1 means two 2-bit codes, "00" and "01",
  // for the symbols 0 and 3.
  dcCounts[1] = 2;
  jt::JpegBuilder b;
  b.soi().dqt(0, 4).sof(0xC0, 16, 8, {{1, 1, 1, 0}}).dht(0, 1, dcCounts, {0, 3}).dht(1, 1, jt::OneCode(1), {0x00});
  b.sos({{1, 1, 1}}).bytes(w.finish()).eoi();
  const Bytes original = b.b;
  const jt::Decoded ref = jt::DecodeAll(original);
  ASSERT_EQ(ref.create, 0);
  ASSERT_EQ(ref.decode, 0);
  const auto kept = Tables(Transcode(original, 1, 2));
  // Source 1 writes exactly the decoder's two tables.
  ASSERT_EQ(kept.size(), 2u);
  const Bytes dc = Tables(original).at({0, 1}), ac = Tables(original).at({1, 1});
  EXPECT_EQ(kept.at({0, 1}), dc) << "the decoder's DC table, under its number";
  EXPECT_EQ(kept.at({1, 1}), ac);
  const Bytes ownFile = Transcode(original, 1, 2), standardFile = Transcode(original, 0, 2);
  const auto standard = Tables(standardFile);
  // The standard tables are written under number 0, so the decoder's number 1 is gone.
  EXPECT_EQ(standard.count({0, 1}), 0u);
  ASSERT_EQ(standard.count({0, 0}), 1u);
  EXPECT_EQ(standard.at({0, 0})[1], 1) << "the standard luminance DC table: one code of 2 bits";
  for (const Bytes *f : {&ownFile, &standardFile}) {
    const jt::Decoded d = jt::DecodeAll(*f);
    ASSERT_EQ(d.decode, 0);
    EXPECT_EQ(d.planes[0].px, ref.planes[0].px) << "the same coefficients";
  }
  EXPECT_LT(ownFile.size(), standardFile.size()) << "its own, shorter tables";
}

}  // namespace
