// Constant tables of the PNG decoder: the fixed Huffman tables of DEFLATE and the length and
// distance bases shared with the table builder.
#include <array>
#include <cstddef>

#include "pngdec_inflate.h"
#include "pngdec_tbl.h"

// Indexed by literal/length symbol minus 257, with am_len_extra giving how many bits follow. For
// example, symbol 265 is index 8, so base 11 with 1 extra bit covers lengths 11 and 12. The last
// symbol, 285, is exactly 258 with no extra bits.
const uint16_t am_len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t am_len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance symbol. For example, symbol 4 gives base 5 with 1 extra bit, covering
// distances 5 and 6. Symbol 29 gives 24577 plus up to 13 bits, reaching 32768, which is
// AM_INF_WINDOW_SIZE.
const uint16_t am_dist_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                   33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                   1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
const uint8_t am_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block header lists the 19 code-length code lengths.
const uint8_t am_clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

namespace {

// These copies can be read during constant evaluation by build_fixed, which the non-constexpr
// arrays above cannot. Both sets must hold the same values.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The decoder takes bits lowest first, but Huffman codes start at their top bit, so table slots
// use the reversed code. For example, code 110 of length 3 becomes 011, which is slot 3.
constexpr unsigned reverse_bits(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i) r |= ((code >> i) & 1u) << (len - 1 - i);
  return r;
}

// Fills a single-level table (root = longest code) from canonical code lengths.
template <std::size_t N, std::size_t S>
constexpr std::array<AmPngCode, N> build_fixed(const std::array<uint8_t, S> &lens, unsigned root,
                                               bool distance) {
  std::array<AmPngCode, N> t{};
  unsigned count[16] = {};
  for (std::size_t i = 0; i < S; ++i) count[lens[i]]++;
  // Unused symbols have length 0 and must not shift the first code of length 1.
  count[0] = 0;
  unsigned next[16] = {};
  unsigned code = 0;
  for (unsigned len = 1; len < 16; ++len) {
    // This gives the first canonical code of each length. For the fixed literal/length code, which
    // has 24 seven-bit, 152 eight-bit and 112 nine-bit codes, the first codes are next[7]=0,
    // next[8]=(0+24)<<1=48 and next[9]=(48+152)<<1=400.
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (std::size_t sym = 0; sym < S; ++sym) {
    unsigned len = lens[sym];
    // The invalid op 64 stays in place for literal/length symbols 286 and 287 and for distance
    // symbols 30 and 31.
    AmPngCode e{64, static_cast<uint8_t>(len), 0};
    if (distance) {
      if (sym < 30) e = AmPngCode{static_cast<uint8_t>(16 + kDistExtra[sym]), static_cast<uint8_t>(len), kDistBase[sym]};
    } else if (sym < 256) {
      e = AmPngCode{0, static_cast<uint8_t>(len), static_cast<uint16_t>(sym)};
    } else if (sym == 256) {
      e = AmPngCode{96, static_cast<uint8_t>(len), 0};
    } else if (sym < 286) {
      e = AmPngCode{static_cast<uint8_t>(16 + kLenExtra[sym - 257]), static_cast<uint8_t>(len), kLenBase[sym - 257]};
    }
    unsigned r = reverse_bits(next[len]++, len);
    // The entry fills every slot whose low `len` bits equal r. In the 9-bit table, a 7-bit code
    // takes 4 slots and a 9-bit code takes 1.
    for (unsigned i = r; i < (1u << root); i += 1u << len) t[i] = e;
  }
  return t;
}

constexpr std::array<uint8_t, 288> fixed_len_lengths() {
  std::array<uint8_t, 288> l{};
  for (unsigned i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return l;
}
constexpr std::array<uint8_t, 32> fixed_dist_lengths() {
  std::array<uint8_t, 32> l{};
  for (auto &v : l) v = 5;
  return l;
}

// The roots equal the longest fixed codes, so each table has 2^9 or 2^5 entries and needs no
// sub-tables.
constexpr auto kLenFix = build_fixed<512>(fixed_len_lengths(), 9, false);
constexpr auto kDistFix = build_fixed<32>(fixed_dist_lengths(), 5, true);

}  // namespace

// The macros spell out all 512 entries, 8 groups of 64 each, so the exported plain array gets its
// values from the constexpr table.
const AmPngCode am_lenfix[512] = {
#define E(i) kLenFix[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define E64(i) E8(i), E8(i + 8), E8(i + 16), E8(i + 24), E8(i + 32), E8(i + 40), E8(i + 48), E8(i + 56)
    E64(0), E64(64), E64(128), E64(192), E64(256), E64(320), E64(384), E64(448)};
const AmPngCode am_distfix[32] = {
#define D(i) kDistFix[i]
#define D8(i) D(i), D(i + 1), D(i + 2), D(i + 3), D(i + 4), D(i + 5), D(i + 6), D(i + 7)
    D8(0), D8(8), D8(16), D8(24)};
