// The sequential block decoder takes up to two symbols per look-up where the coefficients are
// kept, and scaled decoding walks the coefficients it drops several symbols per look-up (the skip
// accelerator of an AC table). These tests check both against symbol-by-symbol readings: the skip
// entries against a walk written from the code lengths, and whole images against the same
// coefficients coded with other tables and coded without the dropped coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "jpeg_builder.h"
#include "jpeg_int.h"
#include "jpeg_test_util.h"

namespace {

// A Huffman table as counts per length and symbols, with the canonical codes of its symbols.
struct Table {
  std::vector<uint8_t> counts = std::vector<uint8_t>(16, 0), symbols;
  std::vector<uint16_t> code = std::vector<uint16_t>(256, 0);
  std::vector<int> len = std::vector<int>(256, 0);
  void assign() {
    unsigned c = 0;
    size_t i = 0;
    for (int L = 1; L <= 16; ++L, c <<= 1)
      for (int n = 0; n < counts[static_cast<size_t>(L - 1)]; ++n, ++c, ++i) {
        code[symbols[i]] = static_cast<uint16_t>(c);
        len[symbols[i]] = L;
      }
  }
};

// Every AC symbol a sequential scan uses (end of block, sixteen zeros, run/size with sizes 1..10)
// and 0x10 (a zero run without a value: it ends the block too), in an order shuffled by `seed`,
// given lengths 2..16 by a fixed profile. Long codes (15 and 16 bits) pass the look-up widths.
// With `shortZrl` sixteen zeros get the one 1-bit code. Seed 0 orders the symbols as photographs
// use them, short runs of small values first, so that two symbols often fit one look-up.
Table AcTable(unsigned seed, bool shortZrl) {
  std::vector<uint8_t> syms = {0x00, 0xF0, 0x10};
  for (int r = 0; r < 16; ++r)
    for (int s = 1; s <= 10; ++s) syms.push_back(static_cast<uint8_t>(r << 4 | s));
  std::mt19937 rng(seed);
  if (seed)
    std::shuffle(syms.begin(), syms.end(), rng);
  else
    std::stable_sort(syms.begin(), syms.end(), [](uint8_t a, uint8_t b) {
      return (a >> 4) * 2 + (a & 15) < (b >> 4) * 2 + (b & 15);
    });
  Table t;
  // Codes up to 8 bits leave two 8-bit prefixes to the long ones, which the decoder's second
  // level holds: one with lengths 9 to 14, one with 15 and 16.
  static const int kProfile[16] = {0, 1, 2, 3, 4, 5, 6, 14, 1, 1, 1, 1, 1, 2, 2, 119};
  static const int kShort[16] = {1, 0, 1, 2, 3, 3, 6, 14, 1, 1, 1, 1, 1, 2, 2, 124};
  const int *profile = shortZrl ? kShort : kProfile;
  if (shortZrl) {
    syms.erase(std::find(syms.begin(), syms.end(), 0xF0));
    syms.insert(syms.begin(), 0xF0);
  }
  int total = 0;
  for (int L = 0; L < 16; ++L) total += profile[L];
  EXPECT_EQ(total, static_cast<int>(syms.size()));
  for (int L = 0; L < 16; ++L) t.counts[static_cast<size_t>(L)] = static_cast<uint8_t>(profile[L]);
  t.symbols = syms;
  t.assign();
  return t;
}

// DC sizes 0..11.
Table DcTable() {
  Table t;
  t.counts[2] = 4;  // 3, 4 and 5 bits
  t.counts[3] = 4;
  t.counts[4] = 4;
  for (int s = 0; s <= 11; ++s) t.symbols.push_back(static_cast<uint8_t>(s));
  t.assign();
  return t;
}

struct Decoder {
  JpgDecoder *d = static_cast<JpgDecoder *>(std::calloc(1, sizeof(JpgDecoder)));
  ~Decoder() {
    for (JpgHuffList *h = d->huffTables; h;) {
      JpgHuffList *n = h->next;
      JpgDecFree(d, h);
      h = n;
    }
    std::free(d);
  }
};

// The skip entry for the JPG_SKIP_BITS bits p, read one symbol at a time from the codes.
unsigned ReferenceEntry(const std::vector<int> &first, const Table &t, unsigned p) {
  constexpr int W = JPG_SKIP_BITS;
  int used = 0, adv = 0;
  for (;;) {
    const int sym = first[(p << used) & ((1u << W) - 1)];
    if (sym < 0) break;
    const int L = t.len[static_cast<size_t>(sym)], sz = sym & 15, run = sym >> 4;
    if (L + sz > W - used) break;
    if (!sz && run != 15) return static_cast<unsigned>(JPG_SKIP_EOB | adv << 6 | (used + L));
    const int a = sz ? run + 1 : 16;
    if (adv + a > 63) break;
    used += L + sz;
    adv += a;
  }
  return used ? static_cast<unsigned>(adv << 6 | used) : 0u;
}

// The symbol whose code starts the JPG_SKIP_BITS bits q (-1: none of the short codes).
std::vector<int> FirstSymbols(const Table &t) {
  constexpr int W = JPG_SKIP_BITS;
  std::vector<int> first(1u << W, -1);
  for (int sym = 0; sym < 256; ++sym) {
    const int L = t.len[static_cast<size_t>(sym)];
    if (!L || L > W) continue;
    const unsigned from = static_cast<unsigned>(t.code[static_cast<size_t>(sym)]) << (W - L);
    for (unsigned j = 0; j < (1u << (W - L)); ++j) first[from + j] = sym;
  }
  return first;
}

TEST(JpegSkipWalk, EntriesMatchASymbolBySymbolWalk) {
  for (const auto &[seed, shortZrl] : {std::pair{1u, false}, std::pair{7u, false}, std::pair{3u, true}}) {
    Decoder dec;
    const Table t = AcTable(seed, shortZrl);
    ASSERT_EQ(JpgDecSetHuffTable(dec.d, 0, 1, t.counts.data(), t.symbols.data()), 0);
    const uint16_t *act = dec.d->rd.ac[0];
    EXPECT_FALSE(JpgHuffSkipBuilt(act)) << "built only when a scan drops coefficients";
    JpgHuffBuildSkip(act);
    ASSERT_TRUE(JpgHuffSkipBuilt(act));
    const uint16_t *skip = JpgHuffSkip(act);
    const std::vector<int> first = FirstSymbols(t);
    int mismatches = 0, multi = 0;
    for (unsigned p = 0; p < (1u << JPG_SKIP_BITS); ++p) {
      const unsigned want = ReferenceEntry(first, t, p);
      if (skip[p] != want && ++mismatches <= 5)
        ADD_FAILURE() << "seed " << seed << " bits " << p << ": " << skip[p] << " want " << want;
      multi += (want & 63) > 8;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(multi, 1000) << "entries holding several symbols";
  }
}

// A grey image of blocks with random coefficients, coded with the tables above and a restart
// interval. Every block is coded without its coefficients past zig-zag position `keep` (63: all),
// so a decode that keeps no more than them has nothing to walk.
struct Image {
  int bw = 11, bh = 7, interval = 6;
  std::vector<std::array<int, 64>> blocks;  // zig-zag order
};

Image RandomImage(unsigned seed) {
  Image im;
  std::mt19937 rng(seed);
  auto value = [&](int maxBits) {
    const int bits = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxBits));
    const int mag = (1 << (bits - 1)) + static_cast<int>(rng() % (1u << (bits - 1)));
    return rng() & 1 ? mag : -mag;
  };
  // Values stay small enough that the samples rarely clip, so that a coefficient out of place
  // shows; one of 10 bits now and then.
  for (int b = 0; b < im.bw * im.bh; ++b) {
    std::array<int, 64> z{};
    z[0] = static_cast<int>(rng() % 161) - 80;
    const int shape = static_cast<int>(rng() % 6);
    if (shape == 0) {  // dense to the end: no end of block
      for (int k = 1; k < 64; ++k) z[static_cast<size_t>(k)] = rng() % 3 ? value(2) : 0;
      z[63] = value(3);
    } else if (shape == 1) {  // long zero runs (sixteen-zero symbols) in the dropped tail
      z[1] = value(2);
      z[static_cast<size_t>(2 + rng() % 3)] = value(5);
      z[static_cast<size_t>(40 + rng() % 24)] = value(10);
    } else if (shape == 2) {  // the last coefficient on one of the positions a scale keeps last
      static const int kLast[4] = {0, 4, 24, 63};
      const int last = kLast[rng() % 4];
      for (int k = 1; k <= last; ++k) z[static_cast<size_t>(k)] = rng() % 2 ? value(4) : 0;
      if (last) z[static_cast<size_t>(last)] = value(4);
    } else {  // sparse, values of every size
      const int n = static_cast<int>(rng() % 30);
      for (int i = 0; i < n; ++i) z[static_cast<size_t>(1 + rng() % 63)] = value(i ? 6 : 10);
    }
    im.blocks.push_back(z);
  }
  return im;
}

int Size(int v) {
  int a = v < 0 ? -v : v, s = 0;
  while (a) {
    ++s;
    a >>= 1;
  }
  return s;
}

void Put(jt::BitWriter &w, unsigned code, int len) {
  std::string s;
  for (int i = len - 1; i >= 0; --i) s += (code >> i) & 1 ? '1' : '0';
  w.bits(s);
}

void PutValue(jt::BitWriter &w, int v, int s) {
  if (s) Put(w, static_cast<unsigned>(v < 0 ? v + (1 << s) - 1 : v), s);
}

std::vector<MByte> Code(const Image &im, const Table &dc, const Table &ac, int keep, bool altEob) {
  jt::BitWriter w;
  int pred = 0;
  std::vector<uint8_t> data;
  for (int b = 0; b < static_cast<int>(im.blocks.size()); ++b) {
    if (b && b % im.interval == 0) {  // restart: pad with ones, the marker, predictors from zero
      std::vector<uint8_t> part = w.finish();
      data.insert(data.end(), part.begin(), part.end());
      data.push_back(0xFF);
      data.push_back(static_cast<uint8_t>(0xD0 + (b / im.interval - 1) % 8));
      w = jt::BitWriter();
      pred = 0;
    }
    const auto &z = im.blocks[static_cast<size_t>(b)];
    const int diff = z[0] - pred, s0 = Size(diff);
    pred = z[0];
    Put(w, dc.code[static_cast<size_t>(s0)], dc.len[static_cast<size_t>(s0)]);
    PutValue(w, diff, s0);
    int run = 0, lastNz = 0;
    for (int k = 1; k <= keep; ++k) {
      const int v = z[static_cast<size_t>(k)];
      if (!v) {
        ++run;
        continue;
      }
      for (; run > 15; run -= 16) Put(w, ac.code[0xF0], ac.len[0xF0]);
      const int s = Size(v), sym = run << 4 | s;
      Put(w, ac.code[static_cast<size_t>(sym)], ac.len[static_cast<size_t>(sym)]);
      PutValue(w, v, s);
      run = 0;
      lastNz = k;
    }
    if (lastNz < 63) {  // the end of block, sometimes as a zero run without a value
      const int sym = altEob && b % 3 == 0 ? 0x10 : 0x00;
      Put(w, ac.code[static_cast<size_t>(sym)], ac.len[static_cast<size_t>(sym)]);
    }
  }
  std::vector<uint8_t> part = w.finish();
  data.insert(data.end(), part.begin(), part.end());
  jt::JpegBuilder j;
  j.soi().dqt(0, 1).sof(0xC0, im.bw * 8, im.bh * 8, {{1, 1, 1, 0}});
  j.dht(0, 0, dc.counts, dc.symbols).dht(1, 0, ac.counts, ac.symbols);
  j.segment(0xDD, {0, static_cast<uint8_t>(im.interval)});
  j.sos({{1, 0, 0}}).bytes(data).eoi();
  return j.b;
}

TEST(JpegSkipWalk, DroppedCoefficientsWalkedAsCodedWithoutThem) {
  static const int kKeep[4] = {63, 24, 4, 0};  // last zig-zag position each scale keeps
  const Table dc = DcTable();
  for (const auto &[seed, shortZrl] : {std::pair{11u, false}, std::pair{5u, true}, std::pair{23u, false}}) {
    const Table ac = AcTable(seed, shortZrl), other = AcTable(0, false);
    const Image im = RandomImage(seed * 977u);
    const std::vector<MByte> whole = Code(im, dc, ac, 63, seed % 2 == 1);
    for (int si = 0; si < 4; ++si) {
      const int scale = 1 << si;
      const jt::Decoded walked = jt::DecodeAll(whole, scale);
      // The same coefficients under codes that put two symbols in one look-up more often.
      const jt::Decoded recoded = jt::DecodeAll(Code(im, dc, other, 63, seed % 2 == 0), scale);
      ASSERT_EQ(walked.decode, 0) << "seed " << seed << " scale " << scale;
      ASSERT_EQ(recoded.decode, 0);
      ASSERT_EQ(walked.planes.size(), 1u);
      EXPECT_TRUE(walked.planes[0].px == recoded.planes[0].px) << "seed " << seed << " scale 1/" << scale;
      if (si == 0) continue;
      const jt::Decoded plain = jt::DecodeAll(Code(im, dc, ac, kKeep[si], seed % 2 == 1), scale);
      ASSERT_EQ(plain.decode, 0);
      EXPECT_TRUE(walked.planes[0].px == plain.planes[0].px) << "seed " << seed << " scale 1/" << scale;
    }
  }
}

}  // namespace
