// The sequential block decoder's entropy decoding against a symbol-by-symbol reading written here:
// the same blocks coded under a table with one code of every length from 1 to 16 bits, under one
// whose codes all pass the decoder's look-ups (the table proper alone), and under short codes that
// pair in one look-up, must give the coefficients the symbols say, with runs that reach or cross
// the block's end; a stream cut at every byte ends where its bits end; a restart marker inside an
// MCU leaves the blocks before it and after the next restart as coded. The coefficients come from
// ajlJpgDecoderReadMCUs (mode 1), in natural order, DC undifferenced.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "jpeg_builder.h"
#include "jpeg_int.h"
#include "jpeg_test_util.h"

namespace {

// The AC symbols the blocks use: end of block, sixteen zeros, and run/size pairs up to size 10.
const std::vector<uint8_t> kAcSymbols = {0x00, 0xF0, 0x01, 0x02, 0x11, 0x03, 0x21, 0x12, 0x31,
                                         0x05, 0x41, 0x0A, 0x1A, 0x61, 0xE2, 0x23};

// A Huffman table over `symbols` with `counts[L-1]` codes of length L, canonical codes assigned.
struct Table {
  std::vector<uint8_t> counts, symbols;
  std::array<uint32_t, 256> code{};
  std::array<int, 256> len{};
  Table(std::vector<uint8_t> c, std::vector<uint8_t> s) : counts(std::move(c)), symbols(std::move(s)) {
    uint32_t k = 0;
    size_t i = 0;
    for (int L = 1; L <= 16; ++L, k <<= 1)
      for (int n = 0; n < counts[static_cast<size_t>(L - 1)]; ++n, ++k, ++i) {
        code[symbols[i]] = k;
        len[symbols[i]] = L;
      }
  }
};

std::vector<uint8_t> Counts(std::initializer_list<std::pair<int, int>> lengths) {
  std::vector<uint8_t> c(16, 0);
  for (const auto &[L, n] : lengths) c[static_cast<size_t>(L - 1)] = static_cast<uint8_t>(n);
  return c;
}

std::vector<uint8_t> DcSymbols() {
  std::vector<uint8_t> s;
  for (int i = 0; i <= 11; ++i) s.push_back(static_cast<uint8_t>(i));
  return s;
}

enum Codes { kEveryLength, kTableProper, kShort };

// One code of each length 1..15 and one of 16 (AC); lengths 1..12 (DC).
// kTableProper: every code 12 bits or more, so that no look-up holds one.
Table AcTable(Codes c) {
  if (c == kEveryLength)
    return Table(Counts({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1},
                         {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}}),
                 kAcSymbols);
  if (c == kTableProper) return Table(Counts({{12, 10}, {16, 6}}), kAcSymbols);
  return Table(Counts({{2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 6}}), kAcSymbols);
}
Table DcTable(Codes c) {
  if (c == kEveryLength)
    return Table(Counts({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1},
                         {12, 1}}),
                 DcSymbols());
  if (c == kTableProper) return Table(Counts({{12, 6}, {14, 6}}), DcSymbols());
  return Table(Counts({{2, 1}, {3, 3}, {4, 3}, {5, 5}}), DcSymbols());
}

// A block as coded: the DC difference and the AC symbols with their values (0 for the end of
// block and sixteen zeros).
struct Block {
  int diff = 0;
  std::vector<std::pair<uint8_t, int>> ac;
};

int Size(int v) {
  int a = v < 0 ? -v : v, s = 0;
  for (; a; a >>= 1) ++s;
  return s;
}

// Random blocks: short runs of small values, sixteen-zero runs, blocks filled to position 63 (no
// end of block), and now and then a run that crosses the block's end (the value past position 63
// is no coefficient; the block ends there and the next block's bits follow).
std::vector<Block> RandomBlocks(unsigned seed, int n) {
  std::mt19937 rng(seed);
  std::vector<Block> out;
  int dc = 0;  // kept well inside 16 bits: differences of every size, towards zero when far off
  for (int b = 0; b < n; ++b) {
    Block blk;
    const int ds = static_cast<int>(rng() % 12);
    const int sign = dc > 3000 ? -1 : dc < -3000 ? 1 : rng() % 2 ? 1 : -1;
    blk.diff = ds ? static_cast<int>((1u << (ds - 1)) + rng() % (1u << (ds - 1))) * sign : 0;
    dc += blk.diff;
    const int shape = static_cast<int>(rng() % 5);
    int k = 1;
    for (;;) {
      if (k > 63) break;
      uint8_t sym;
      if (shape == 0 && rng() % 4 == 0) {
        sym = 0x00;
      } else if (rng() % 13 == 0) {
        sym = 0xF0;
      } else {
        sym = kAcSymbols[2 + rng() % (kAcSymbols.size() - 2)];
      }
      if (sym == 0xF0 && k + 16 > 63 && shape != 4) sym = 0x01;
      const int run = sym >> 4, s = sym & 15;
      if (shape != 4 && s && k + run > 63) sym = 0x01;  // keep inside unless crossing is wanted
      if (sym == 0x00) {
        blk.ac.push_back({0x00, 0});
        break;
      }
      if (sym == 0xF0) {
        blk.ac.push_back({0xF0, 0});
        k += 16;
        continue;
      }
      const int sz = sym & 15;
      const int v = static_cast<int>((1u << (sz - 1)) + rng() % (1u << (sz - 1))) * (rng() % 2 ? 1 : -1);
      blk.ac.push_back({sym, v});
      k += (sym >> 4) + 1;
      if (shape == 1 && k > 20 && k <= 63) {  // an early end of block
        blk.ac.push_back({0x00, 0});
        break;
      }
    }
    out.push_back(blk);
  }
  return out;
}

// The coefficients the symbols say, read one at a time: a value past position 63 is dropped and
// ends the block.
std::array<int, 64> Coefficients(const Block &b, int dc) {
  std::array<int, 64> c{};
  c[0] = dc;
  int k = 1;
  for (const auto &[sym, v] : b.ac) {
    if (k > 63 || sym == 0x00) break;
    if (sym == 0xF0) {
      k += 16;
      continue;
    }
    k += sym >> 4;
    if (k <= 63) c[jpg_natural_order[k]] = v;
    ++k;
  }
  return c;
}

void Put(jt::BitWriter &w, uint32_t code, int len) {
  std::string s;
  for (int i = len - 1; i >= 0; --i) s += (code >> i) & 1 ? '1' : '0';
  w.bits(s);
}

// The scan data of the blocks (one grey component, one block an MCU), with a restart marker every
// `interval` blocks (0: none).
std::vector<uint8_t> Code(const std::vector<Block> &blocks, const Table &dc, const Table &ac, int interval) {
  jt::BitWriter w;
  std::vector<uint8_t> data;
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (interval && b && b % static_cast<size_t>(interval) == 0) {
      const std::vector<uint8_t> part = w.finish();
      data.insert(data.end(), part.begin(), part.end());
      data.push_back(0xFF);
      data.push_back(static_cast<uint8_t>(0xD0 + (b / static_cast<size_t>(interval) - 1) % 8));
      w = jt::BitWriter();
    }
    const Block &blk = blocks[b];
    const int s0 = Size(blk.diff);
    Put(w, dc.code[static_cast<size_t>(s0)], dc.len[static_cast<size_t>(s0)]);
    if (s0) Put(w, static_cast<uint32_t>(blk.diff < 0 ? blk.diff + (1 << s0) - 1 : blk.diff), s0);
    for (const auto &[sym, v] : blk.ac) {
      Put(w, ac.code[sym], ac.len[sym]);
      const int s = sym & 15;
      if (s) Put(w, static_cast<uint32_t>(v < 0 ? v + (1 << s) - 1 : v), s);
    }
  }
  const std::vector<uint8_t> part = w.finish();
  data.insert(data.end(), part.begin(), part.end());
  return data;
}

constexpr int kBw = 13, kBh = 6;  // blocks across and down

std::vector<uint8_t> File(const std::vector<uint8_t> &data, const Table &dc, const Table &ac, int interval,
                          bool eoi = true) {
  jt::JpegBuilder j;
  j.soi().dqt(0, 1).sof(0xC0, kBw * 8, kBh * 8, {{1, 1, 1, 0}});
  j.dht(0, 0, dc.counts, dc.symbols).dht(1, 0, ac.counts, ac.symbols);
  if (interval) j.segment(0xDD, {0, static_cast<uint8_t>(interval)});
  j.sos({{1, 0, 0}}).bytes(data);
  if (eoi) j.eoi();
  return j.b;
}

struct Coefs {
  MRESULT res = -1;
  MLong damage = -1;
  std::vector<int16_t> c;  // 64 a block, natural order
};

Coefs ReadCoefficients(const std::vector<uint8_t> &file, MLong readBuf = 0) {
  Coefs out;
  jt::Decoder dec(file, readBuf);
  if (dec.res) return out;
  out.c.assign(static_cast<size_t>(kBw * kBh * 64), 0);
  AjlJpgMCUOutput o = {};
  o.ppPlane[0] = reinterpret_cast<MByte *>(out.c.data());
  o.plPitch[0] = kBw * 64;
  AjlJpgMCURequest q = {1, kBw * kBh, 0, 0, &o};
  out.res = ajlJpgDecoderReadMCUs(dec.h, &q);
  ajlJpgDecoderGetProp(dec.h, AJL_DEC_PROP_DAMAGE, &out.damage, 4);
  return out;
}

const std::array<int, 64> kClear{};

// The block's coefficients as the decoder wrote them.
std::array<int, 64> At(const Coefs &c, size_t b) {
  std::array<int, 64> a{};
  for (size_t i = 0; i < 64; ++i) a[i] = c.c[b * 64 + i];
  return a;
}

// DC values from the differences, the predictor cleared at each restart.
std::vector<int> DcValues(const std::vector<Block> &blocks, int interval) {
  std::vector<int> dc;
  int pred = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (interval && b % static_cast<size_t>(interval) == 0) pred = 0;
    pred += blocks[b].diff;
    dc.push_back(pred);
  }
  return dc;
}

TEST(JpegEntropy, CoefficientsAsTheSymbolsSayUnderEveryCodeLength) {
  struct Case {
    Codes codes;
    unsigned seed;
    int interval;
  };
  const Case kCases[] = {{kEveryLength, 1, 0}, {kEveryLength, 2, 5}, {kTableProper, 1, 0},
                         {kTableProper, 3, 7}, {kShort, 1, 0},       {kShort, 4, 1}};
  for (const Case &k : kCases) {
    SCOPED_TRACE("codes " + std::to_string(k.codes) + " seed " + std::to_string(k.seed) + " interval " +
                 std::to_string(k.interval));
    const std::vector<Block> blocks = RandomBlocks(k.seed, kBw * kBh);
    const std::vector<int> dc = DcValues(blocks, k.interval);
    const Table dct = DcTable(k.codes), act = AcTable(k.codes);
    for (MLong readBuf : {0, 37}) {
      const Coefs got = ReadCoefficients(File(Code(blocks, dct, act, k.interval), dct, act, k.interval), readBuf);
      ASSERT_EQ(got.res, 0);
      EXPECT_EQ(got.damage, 0);
      int wrong = 0;
      for (size_t b = 0; b < blocks.size(); ++b)
        if (At(got, b) != Coefficients(blocks[b], dc[b]) && ++wrong <= 3)
          ADD_FAILURE() << "block " << b << " window " << readBuf;
    }
  }
  // Every code length is met, and runs cross the block's end.
  const Table every = AcTable(kEveryLength);
  std::array<bool, 17> seen{};
  int crossing = 0;
  for (unsigned seed : {1u, 2u})
    for (const Block &b : RandomBlocks(seed, kBw * kBh)) {
      int k = 1;
      for (const auto &[sym, v] : b.ac) {
        seen[static_cast<size_t>(every.len[sym])] = true;
        k += sym == 0xF0 ? 16 : (sym >> 4) + 1;
        crossing += (sym & 15) && k - 1 > 63;
      }
    }
  for (int L = 1; L <= 16; ++L) EXPECT_TRUE(seen[static_cast<size_t>(L)]) << "no code of " << L << " bits";
  EXPECT_GT(crossing, 3);
}

// The blocks, their bit offsets in the scan data (start of each block, then the end).
std::vector<long> BlockBits(const std::vector<Block> &blocks, const Table &dc, const Table &ac) {
  std::vector<long> at;
  long bit = 0;
  for (const Block &b : blocks) {
    at.push_back(bit);
    const int s0 = Size(b.diff);
    bit += dc.len[static_cast<size_t>(s0)] + s0;
    for (const auto &[sym, v] : b.ac) bit += ac.len[sym] + (sym & 15);
  }
  at.push_back(bit);
  return at;
}

// Reads a block from `bits` (the data bits, zeros past their end) symbol by symbol, as the
// coefficients it gives.
std::array<int, 64> ReadBlock(const std::vector<int> &bits, long &pos, const Table &dc, const Table &ac, int &pred) {
  auto bit = [&]() { return pos < static_cast<long>(bits.size()) ? bits[static_cast<size_t>(pos++)] : (++pos, 0); };
  auto symbol = [&](const Table &t) {
    uint32_t c = 0;
    for (int L = 1; L <= 16; ++L) {
      c = c << 1 | static_cast<uint32_t>(bit());
      for (uint8_t s : t.symbols)
        if (t.len[s] == L && t.code[s] == c) return static_cast<int>(s);
    }
    return -1;
  };
  auto value = [&](int s) {
    int u = 0;
    for (int i = 0; i < s; ++i) u = u << 1 | bit();
    return s && u < (1 << (s - 1)) ? u + 1 - (1 << s) : u;
  };
  std::array<int, 64> c{};
  const int s0 = symbol(dc);
  pred += value(s0);
  c[0] = pred;
  for (int k = 1; k <= 63;) {
    const int rs = symbol(ac), s = rs & 15;
    if (!s && rs != 0xF0) break;
    if (!s) {
      k += 16;
      continue;
    }
    k += rs >> 4;
    const int v = value(s);
    if (k <= 63) c[jpg_natural_order[k]] = v;
    ++k;
  }
  return c;
}

// A stream cut after every byte of its data: the blocks whose bits all came are as coded; the
// first block short of bits is read with zero bits after the data (and left clear when the data
// ended right before it), and decoding stops there with the data's end reported.
TEST(JpegEntropy, AStreamCutShortEndsWhereItsBitsEnd) {
  // Under short codes, seeds 27 and 37 end a block with the bit cache emptied by a look-up right
  // at a cut: the next block must still count as starting past the data's end.
  const std::pair<Codes, unsigned> kCases[] = {{kEveryLength, 8}, {kShort, 27}, {kShort, 37}};
  for (const auto &[codes, seed] : kCases) {
    const std::vector<Block> blocks = RandomBlocks(seed, kBw * kBh);
    const Table dct = DcTable(codes), act = AcTable(codes);
    const std::vector<uint8_t> data = Code(blocks, dct, act, 0);
    const std::vector<long> at = BlockBits(blocks, dct, act);
    int startsAtEnd = 0;
    for (size_t cut = 1; cut < data.size(); ++cut) {
      if (data[cut - 1] == 0xFF) continue;  // not between a 0xFF and its stuffed zero
      // The data bits before the cut.
      std::vector<int> bits;
      for (size_t i = 0; i < cut; ++i) {
        if (i > 0 && data[i - 1] == 0xFF && data[i] == 0) continue;
        for (int b = 7; b >= 0; --b) bits.push_back(data[i] >> b & 1);
      }
      const long real = static_cast<long>(bits.size());
      size_t stop = 0;
      while (stop < blocks.size() && at[stop + 1] <= real) ++stop;
      ASSERT_LT(stop, blocks.size());
      const std::vector<uint8_t> head(data.begin(), data.begin() + static_cast<long>(cut));
      for (bool eoi : {true, false}) {
        SCOPED_TRACE("codes " + std::to_string(codes) + " seed " + std::to_string(seed) + " cut " + std::to_string(cut) +
                     (eoi ? " EOI" : " no EOI"));
        const Coefs got = ReadCoefficients(File(head, dct, act, 0, eoi));
        ASSERT_EQ(got.res, AJL_ERR_DATA_END);
        EXPECT_EQ(got.damage, eoi ? AJL_DAMAGE_CORRUPT : AJL_DAMAGE_ENDED);  // a marker cut it short, or the file ended
        int pred = 0;
        long pos = 0;
        for (size_t b = 0; b < stop; ++b) {
          const std::array<int, 64> want = ReadBlock(bits, pos, dct, act, pred);
          ASSERT_EQ(At(got, b), want) << "block " << b;
        }
        std::array<int, 64> last{};
        if (at[stop] < real) last = ReadBlock(bits, pos, dct, act, pred);
        startsAtEnd += at[stop] == real;
        EXPECT_EQ(At(got, stop), last) << "block " << stop << (at[stop] == real ? " (starts at the end)" : "");
        for (size_t b = stop + 1; b < blocks.size(); ++b) ASSERT_EQ(At(got, b), kClear) << b;
      }
    }
    EXPECT_GT(startsAtEnd, 2) << "cuts right before a block";
  }
}

// A restart marker inside the data (numbered behind the next one expected, so that the decoder
// looks on for the right one): the blocks before it are as coded, the one it cuts short and those
// after it up to the next restart are cut short or left clear, and from the next restart on the
// blocks are as coded again.
TEST(JpegEntropy, ARestartMarkerInsideTheData) {
  constexpr int kInterval = 6;
  const size_t first = 2 * kInterval;  // the third interval's first block
  for (Codes codes : {kEveryLength, kShort, kTableProper}) {
    const std::vector<Block> blocks = RandomBlocks(20 + codes, kBw * kBh);
    const std::vector<int> dc = DcValues(blocks, kInterval);
    const Table dct = DcTable(codes), act = AcTable(codes);
    const std::vector<uint8_t> whole = Code(blocks, dct, act, kInterval);
    // Where the third interval's blocks start, counted from its first bit.
    const std::vector<long> at =
        BlockBits(std::vector<Block>(blocks.begin() + first, blocks.begin() + first + kInterval), dct, act);
    // The third interval's data starts after the second restart marker.
    size_t start = 0;
    for (size_t i = 0, seen = 0; i + 1 < whole.size() && !start; ++i)
      if (whole[i] == 0xFF && whole[i + 1] >= 0xD0 && whole[i + 1] <= 0xD7 && ++seen == 2) start = i + 2;
    ASSERT_GT(start, 0u);
    const size_t bytes = static_cast<size_t>(at[kInterval] / 8);
    for (size_t o : {bytes / 4, bytes / 2, bytes * 3 / 4}) {
      while (o > 0 && whole[start + o - 1] == 0xFF) ++o;
      long real = 0;  // data bits before the marker
      for (size_t i = start; i < start + o; ++i) real += whole[i - 1] == 0xFF && whole[i] == 0 ? 0 : 8;
      size_t cut = 0;  // the block the marker cuts short (or that starts right at it)
      while (at[cut + 1] <= real) ++cut;
      std::vector<uint8_t> data = whole;
      data.insert(data.begin() + static_cast<long>(start + o), {0xFF, 0xD1});  // FF D2 comes next
      SCOPED_TRACE("codes " + std::to_string(codes) + " marker after byte " + std::to_string(o) + " of the interval");
      const Coefs got = ReadCoefficients(File(data, dct, act, kInterval));
      ASSERT_EQ(got.res, 0);
      EXPECT_EQ(got.damage, AJL_DAMAGE_CORRUPT);
      for (size_t b = 0; b < blocks.size(); ++b) {
        if (b >= first + cut && b < first + kInterval) {
          if (b > first + cut) {
            EXPECT_EQ(At(got, b), kClear) << "block " << b << " after the marker";
          }
          continue;
        }
        EXPECT_EQ(At(got, b), Coefficients(blocks[b], dc[b])) << "block " << b;
      }
    }
  }
}

}  // namespace
