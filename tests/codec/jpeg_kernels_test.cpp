// The JPEG encoder's inner loops, every kernel set this processor runs (the portable one and its
// tuned twins) against references written from the coding rules: the block coder byte for byte
// against a coder that places one bit at a time, the RGB row and subsampling kernels against the
// per-pixel formulas, and RGB input coded exactly as the planes those formulas give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "cjpeg_int.h"
#include "jpeg_test_util.h"

namespace {

std::vector<const JpgEncKernels *> KernelSets() {
  std::vector<const JpgEncKernels *> k = {&jpg_enc_portable};
  if (const JpgEncKernels *t = JpgEncKernelsAvx2()) k.push_back(t);
  if (const JpgEncKernels *t = JpgEncKernelsAvx512()) k.push_back(t);
  return k;
}

// ---- block coder ----

// Canonical Huffman codes of a table specification (bits[1..16], values in order).
struct Codes {
  int len[256] = {};
  uint32_t code[256] = {};
};
Codes MakeCodes(const uint8_t *bits, const uint8_t *vals) {
  Codes c;
  uint32_t code = 0;
  int k = 0;
  for (int L = 1; L <= 16; ++L) {
    for (int i = 0; i < bits[L]; ++i) {
      c.len[vals[k]] = L;
      c.code[vals[k++]] = code++;
    }
    code <<= 1;
  }
  return c;
}

// Places bits one at a time, most significant first; a completed 0xFF byte is followed by 0x00.
struct BitSink {
  std::vector<MByte> bytes;
  uint32_t cur = 0;
  int n = 0;
  void Put(uint32_t v, int len) {
    for (int i = len - 1; i >= 0; --i) {
      cur = cur << 1 | ((v >> i) & 1);
      if (++n == 8) {
        bytes.push_back(static_cast<MByte>(cur));
        if (cur == 0xFF) bytes.push_back(0);
        cur = 0;
        n = 0;
      }
    }
  }
  void Pad() {
    while (n) Put(1, 1);
  }
};

// Bit count of a magnitude: shifts by 5 while it is 32 or more, then the length of the rest.
int Category(int v) {
  static const int kValBits[32] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
                                   5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  int a = v < 0 ? -v : v, cat = 0;
  while (a >= 32) a >>= 5, cat += 5;
  return cat + kValBits[a];
}

// Codes one block (natural order); false where the coder must refuse it.
bool RefBlock(BitSink *s, const int16_t *coef, int *pred, const Codes &dc, const Codes &ac) {
  const int diff = coef[0] - *pred, cat = Category(diff);
  if (cat > 11) return false;
  *pred = coef[0];
  s->Put(dc.code[cat], dc.len[cat]);
  if (cat) s->Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << cat) - 1), cat);
  int run = 0;
  for (int k = 1; k <= 63; ++k) {
    const int v = coef[jpg_natural_order[k]];
    if (!v) {
      ++run;
      continue;
    }
    for (; run > 15; run -= 16) {
      if (!ac.len[0xF0]) return false;
      s->Put(ac.code[0xF0], ac.len[0xF0]);
    }
    const int c = Category(v), sym = run * 16 + c;
    if (c > 10 || !ac.len[sym]) return false;
    s->Put(ac.code[sym], ac.len[sym]);
    s->Put(static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << c) - 1), c);
    run = 0;
  }
  if (run) s->Put(ac.code[0], ac.len[0]);
  return true;
}

// A writer over a buffer large enough that no flush happens.
struct Writer {
  std::vector<MByte> buf = std::vector<MByte>(1 << 21);
  JpgEncBitWriter bw = {};
  Writer(const uint8_t *dcBits, const uint8_t *dcVals, const uint8_t *acBits, const uint8_t *acVals) {
    bw.buf = buf.data();
    bw.size = static_cast<MLong>(buf.size()) - JPG_ENC_SLACK;
    JpgEncHufInit(&bw, nullptr);
    JpgHuffSpec dc = {}, ac = {};
    std::copy(dcBits, dcBits + 17, dc.bits);
    std::copy(acBits, acBits + 17, ac.bits);
    int n = 0, m = 0;
    for (int i = 1; i <= 16; ++i) n += dcBits[i], m += acBits[i];
    std::copy(dcVals, dcVals + n, dc.vals);
    std::copy(acVals, acVals + m, ac.vals);
    EXPECT_EQ(JpgEncMakeCodeTable(&dc, bw.dc[0], 12), 0);
    EXPECT_EQ(JpgEncMakeAcTable(&ac, &bw, 0), 0);
  }
  std::vector<MByte> Bytes() {
    JpgHufPadByte(&bw);
    return std::vector<MByte>(bw.buf, bw.wp);
  }
};

// Blocks of every shape the coder meets: empty, sparse with long zero runs (several ZRL codes),
// dense, the last position set, extreme values, DC differences up to the largest codable, and
// runs (15, 16, 31, 32, ...) and values (31, 32, -32, -33, ...) on either side of the run table's
// edges.
void MakeBlock(std::mt19937 &rng, int kind, int16_t *c) {
  std::fill(c, c + 64, 0);
  auto val = [&rng](int lim) {
    int v = static_cast<int>(rng() % static_cast<unsigned>(lim)) + 1;
    return static_cast<int16_t>(rng() & 1 ? -v : v);
  };
  c[0] = static_cast<int16_t>(static_cast<int>(rng() % 2047) - 1023);
  switch (kind) {
    case 0: break;  // DC only
    case 1:         // a few far apart
      for (int i = 0; i < 3; ++i) c[jpg_natural_order[1 + rng() % 63]] = val(40);
      break;
    case 2:  // dense
      for (int k = 1; k < 64; ++k)
        if (rng() % 4) c[jpg_natural_order[k]] = val(k < 10 ? 300 : 6);
      break;
    case 3:  // runs of 15 to 48 zeros, ending at position 63
      for (int k = 1 + static_cast<int>(rng() % 3); k < 63; k += 16 + static_cast<int>(rng() % 33))
        c[jpg_natural_order[k]] = val(3);
      c[63] = val(1023);
      break;
    case 4:  // the extremes
      for (int k = 1; k < 64; k += 1 + static_cast<int>(rng() % 5)) c[jpg_natural_order[k]] = rng() & 1 ? 1023 : -1023;
      break;
    default: {  // runs and values at the edges of the combined run-and-value table
      static const int kRuns[] = {0, 1, 14, 15, 16, 17, 30, 31, 32, 33, 47, 48, 62};
      static const int kVals[] = {1, -1, 2, -2, 30, -30, 31, -31, 32, -32, 33, -33, 63, -64, 1023, -1023};
      for (int k = 1 + static_cast<int>(kRuns[rng() % 13]); k < 64; k += 1 + kRuns[rng() % 13])
        c[jpg_natural_order[k]] = static_cast<int16_t>(kVals[rng() % 16]);
      break;
    }
  }
}

TEST(JpegKernels, BlockCoderMatchesABitByBitCoder) {
  const Codes dc = MakeCodes(jpg_bits_dc_luminance, jpg_val_dc_luminance);
  const Codes ac = MakeCodes(jpg_bits_ac_luminance, jpg_val_ac_luminance);
  for (const JpgEncKernels *k : KernelSets()) {
    SCOPED_TRACE(k->name);
    std::mt19937 rng(32);
    Writer w(jpg_bits_dc_luminance, jpg_val_dc_luminance, jpg_bits_ac_luminance, jpg_val_ac_luminance);
    BitSink ref;
    JpgEncComponent comp = {};
    int pred = 0;
    for (int b = 0; b < 3000; ++b) {
      int16_t c[64];
      MakeBlock(rng, b % 6, c);
      if (b % 97 == 0) c[0] = static_cast<int16_t>(pred > 0 ? pred - 2047 : pred + 2047);  // category 11
      c[0] = static_cast<int16_t>(std::clamp<int>(c[0], pred - 2047, pred + 2047));
      ASSERT_TRUE(RefBlock(&ref, c, &pred, dc, ac));
      ASSERT_EQ(k->block(&w.bw, c, &comp), 0) << "block " << b;
      ASSERT_EQ(comp.pred, pred);
    }
    ref.Pad();
    EXPECT_EQ(w.Bytes(), ref.bytes);
  }
}

TEST(JpegKernels, BlockCoderRefusesWhatItCannotCode) {
  // A DC difference of 2048 (category 12) writes nothing and keeps the predictor; a zero run
  // that the clipped table has no code for (run 4 and more) ends the block with 0x8004.
  for (const JpgEncKernels *k : KernelSets()) {
    SCOPED_TRACE(k->name);
    Writer w(jpg_bits_dc_luminance, jpg_val_dc_luminance, jpg_bits_ac_luminance_clip, jpg_val_ac_luminance_clip);
    JpgEncComponent comp = {};
    int16_t c[64] = {};
    c[0] = 2048;
    EXPECT_EQ(k->block(&w.bw, c, &comp), AJL_ERR_DATA_END);
    EXPECT_EQ(comp.pred, 0);
    EXPECT_EQ(w.bw.wp, w.bw.buf);
    EXPECT_EQ(w.bw.nbits, 0);
    c[0] = 5;
    c[jpg_natural_order[3]] = 1;  // run 2: coded
    EXPECT_EQ(k->block(&w.bw, c, &comp), 0);
    c[jpg_natural_order[9]] = -1;  // run 5 after position 3: no code
    EXPECT_EQ(k->block(&w.bw, c, &comp), AJL_ERR_DATA_END);
    c[jpg_natural_order[9]] = 40;  // the same run with a value beyond the run table: no code either
    EXPECT_EQ(k->block(&w.bw, c, &comp), AJL_ERR_DATA_END);
    c[jpg_natural_order[9]] = 0;
    c[jpg_natural_order[40]] = 2;  // 36 zeros: the clipped table has no ZRL
    EXPECT_EQ(k->block(&w.bw, c, &comp), AJL_ERR_DATA_END);
    // A DC table with codes for categories 0 to 5 only: a difference of category 7 is refused
    // before anything of the block is written, instead of its value bits going out alone.
    static const uint8_t kDcBits[17] = {0, 0, 0, 6}, kDcVals[6] = {0, 1, 2, 3, 4, 5};
    Writer d(kDcBits, kDcVals, jpg_bits_ac_luminance, jpg_val_ac_luminance);
    JpgEncComponent dcomp = {};
    int16_t b[64] = {};
    b[0] = 31;  // category 5
    EXPECT_EQ(k->block(&d.bw, b, &dcomp), 0);
    const int nbits = d.bw.nbits;
    b[0] = 31 + 100;  // a difference of 100: category 7
    EXPECT_EQ(k->block(&d.bw, b, &dcomp), AJL_ERR_DATA_END);
    EXPECT_EQ(dcomp.pred, 31);
    EXPECT_EQ(d.bw.nbits, nbits);
  }
}

// A block in zig-zag order with the coefficients at the given positions (natural order out): a
// value of every category in turn, each sign, and some at the run table's edges.
void ShapedBlock(const std::vector<int> &at, int16_t dc, int salt, int16_t *nat) {
  static const int kVals[] = {1, -1, 2, -3, 7, -12, 31, -32, 33, -33, 64, -100, 255, -256, 511, -700, 1023, -1023, 5, 17};
  int16_t zz[64] = {};
  zz[0] = dc;
  int i = salt;
  for (int p : at) zz[p] = static_cast<int16_t>(kVals[i++ % 20]);
  for (int p = 0; p < 64; ++p) nat[jpg_natural_order[p]] = zz[p];
}

// Zig-zag positions from a to b.
std::vector<int> Span(int a, int b) {
  std::vector<int> v;
  for (int p = a; p <= b; ++p) v.push_back(p);
  return v;
}
std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

TEST(JpegKernels, ManyCoefficientsWithLongRunsCodeAsTheReference) {
  // Blocks with many non-zero coefficients (the tuned coders take these a half of the zig-zag
  // order at a time and join two coefficients' codes into one emission) around zero runs of 16
  // or more (ZRL codes before a coefficient: first or second of a joined pair, first of a half,
  // across the halves' border), odd and even counts in each half, the first half empty or full,
  // and the last position set or not (end of block): each set's one-block coder, run coder and
  // run coder of zig-zag blocks against the bit-by-bit coder, several blocks in a row so that
  // the pending bits enter each block at every offset.
  const Codes dc = MakeCodes(jpg_bits_dc_luminance, jpg_val_dc_luminance);
  const Codes ac = MakeCodes(jpg_bits_ac_luminance, jpg_val_ac_luminance);
  struct Shape {
    const char *name;
    std::vector<int> at;
  };
  const Shape kShapes[] = {
      {"every position", Span(1, 63)},
      {"first half empty", Span(32, 63)},
      {"first half full, last position clear", Span(1, 40)},
      {"one in the first half", Join({{5}, Span(40, 62)})},
      {"seven", Span(1, 7)},
      {"eight", Span(1, 8)},
      {"eight spread to the end", {3, 9, 17, 25, 33, 41, 50, 63}},
      {"a run of 16 before a pair's first", Join({Span(1, 4), Span(21, 28)})},
      {"a run of 16 before a pair's second", Join({Span(1, 5), Span(22, 28)})},
      {"a run of 16 first", Span(17, 30)},
      {"runs of 21 and 34 (two ZRLs) across the halves", Join({Span(1, 8), {30}, Span(31, 36), {49}, Span(50, 52)})},
      {"a run of 50 (three ZRLs) to the last position", Join({Span(1, 9), {60}, {63}})},
      {"a run of 47 from the first half to the last position", Join({Span(1, 15), {63}})},
      {"a run of 32 at the second half's start", Join({Span(1, 9), Span(42, 47)})},
      {"odd counts in both halves", Join({Span(1, 9), Span(33, 43)})},
      {"even counts in both halves", Join({Span(2, 11), Span(33, 44)})},
      {"every other position", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39, 41, 43, 45,
                                 47, 49, 51, 53, 55, 57, 59, 61, 63}},
  };
  for (const JpgEncKernels *k : KernelSets()) {
    for (const Shape &s : kShapes) {
      SCOPED_TRACE(std::string(k->name) + ": " + s.name);
      Writer one(jpg_bits_dc_luminance, jpg_val_dc_luminance, jpg_bits_ac_luminance, jpg_val_ac_luminance);
      Writer run(jpg_bits_dc_luminance, jpg_val_dc_luminance, jpg_bits_ac_luminance, jpg_val_ac_luminance);
      Writer zig(jpg_bits_dc_luminance, jpg_val_dc_luminance, jpg_bits_ac_luminance, jpg_val_ac_luminance);
      BitSink ref;
      JpgEncComponent oneComp = {}, runComp = {}, zigComp = {};
      int pred = 0;
      for (int call = 0; call < 12; ++call) {
        alignas(64) int16_t nat[3 * 64], zz[3 * 64];
        JpgEncComponent *runC[3] = {&runComp, &runComp, &runComp}, *zigC[3] = {&zigComp, &zigComp, &zigComp};
        for (int b = 0; b < 3; ++b) {
          // DC differences of every category, so that the blocks start at every bit offset.
          ShapedBlock(s.at, static_cast<int16_t>((call * 3 + b) % 2 ? 37 * call - b : -(1 << ((call + b) % 11))),
                      call + b, nat + 64 * b);
          for (int p = 0; p < 64; ++p) zz[64 * b + p] = nat[64 * b + jpg_natural_order[p]];
          ASSERT_TRUE(RefBlock(&ref, nat + 64 * b, &pred, dc, ac));
          ASSERT_EQ(k->block(&one.bw, nat + 64 * b, &oneComp), 0);
        }
        ASSERT_EQ(k->blocks(&run.bw, nat, runC, 3), 0);
        ASSERT_EQ(k->blocksZ(&zig.bw, zz, zigC, 3), 0);
        ASSERT_EQ(oneComp.pred, pred);
        ASSERT_EQ(runComp.pred, pred);
        ASSERT_EQ(zigComp.pred, pred);
      }
      ref.Pad();
      EXPECT_EQ(one.Bytes(), ref.bytes);
      EXPECT_EQ(run.Bytes(), ref.bytes);
      EXPECT_EQ(zig.Bytes(), ref.bytes);
    }
  }
}

TEST(JpegKernels, RefusalsAmongManyCoefficientsLeaveThePortableCodersState) {
  // Blocks of many coefficients that the tables cannot code (a run the clipped table has no code
  // for, a run needing the ZRL it lacks, a value of category 11, at either end of the zig-zag
  // order): every set refuses the block and leaves the coded bits before the refusal (the end of
  // the bits, and the bytes once padded) and the predictor where the portable coder leaves them.
  struct Case {
    const char *name;
    bool clipped;
    std::vector<int> at;
    int big;  // a zig-zag position given 1024 (category 11), or 0
  };
  const Case kCases[] = {
      {"a run of 4 after twelve", true, Join({Span(1, 12), Span(17, 30)}), 0},
      {"a run of 4 in the second half", true, Join({Span(1, 40), Span(45, 50)}), 0},
      {"a run of 20 (no ZRL)", true, Join({Span(1, 10), Span(31, 40)}), 0},
      {"category 11 early", false, Span(1, 20), 2},
      {"category 11 at the last position", false, Span(40, 63), 63},
  };
  auto code = [](const JpgEncKernels *k, const Case &t, std::vector<MByte> *bytes, int64_t *end, int *pred) {
    Writer w(jpg_bits_dc_luminance, jpg_val_dc_luminance, t.clipped ? jpg_bits_ac_luminance_clip : jpg_bits_ac_luminance,
             t.clipped ? jpg_val_ac_luminance_clip : jpg_val_ac_luminance);
    JpgEncComponent comp = {};
    alignas(64) int16_t nat[64], good[64] = {};
    good[0] = 300;
    good[jpg_natural_order[1]] = -9;  // a block every table codes first, so the refused one starts mid-byte
    EXPECT_EQ(k->block(&w.bw, good, &comp), 0);
    ShapedBlock(t.at, 77, 0, nat);
    if (t.big) nat[jpg_natural_order[t.big]] = 1024;
    EXPECT_EQ(k->block(&w.bw, nat, &comp), AJL_ERR_DATA_END);
    *end = JpgEncBitPos(&w.bw);
    *pred = comp.pred;
    *bytes = w.Bytes();
  };
  for (const Case &t : kCases) {
    std::vector<MByte> want;
    int64_t wantEnd = 0;
    int wantPred = 0;
    code(&jpg_enc_portable, t, &want, &wantEnd, &wantPred);
    for (const JpgEncKernels *k : KernelSets()) {
      SCOPED_TRACE(std::string(k->name) + ": " + t.name);
      std::vector<MByte> got;
      int64_t gotEnd = 0;
      int gotPred = 0;
      code(k, t, &got, &gotEnd, &gotPred);
      EXPECT_EQ(got, want);
      EXPECT_EQ(gotEnd, wantEnd);
      EXPECT_EQ(gotPred, wantPred);
    }
  }
}

// The stream a small writer flushes into.
MLong CollectWrites(MLong op, MHandle stream, MPVoid arg) {
  if (op != AJL_STREAM_WRITE) return 0;
  const auto *a = static_cast<const AjlJpgStreamRW *>(arg);
  auto *out = static_cast<std::vector<MByte> *>(stream);
  const MByte *p = static_cast<const MByte *>(a->pBuffer);
  out->insert(out->end(), p, p + a->lCount);
  return a->lCount;
}

TEST(JpegKernels, RunsOfBlocksCodeAsBlockByBlock) {
  // Runs of 1 to 6 blocks of two components (the MCUs of packed 4:2:2 and 4:2:0 lines) through
  // the run coder against the same blocks one at a time through the one-block coder of the same
  // set and the bit-by-bit reference: the same bytes and predictors, whether the output buffer
  // holds everything or is small enough to be flushed between the blocks of a run, and a run
  // that meets a block the tables cannot code stops there, its earlier blocks written, as the
  // one-block coder leaves them. The run coder of blocks in zig-zag order, given the same blocks
  // so reordered, writes the same as the run coder.
  const Codes dcL = MakeCodes(jpg_bits_dc_luminance, jpg_val_dc_luminance);
  const Codes acL = MakeCodes(jpg_bits_ac_luminance, jpg_val_ac_luminance);
  struct Case {
    int run;         // blocks a call
    MLong size;      // output buffer (past the slack); 0: no flush
    bool clipped;    // the clipped AC table, which has no code for long runs
  };
  const Case kCases[] = {{1, 0, false}, {2, 0, false}, {4, 0, false}, {6, 0, false}, {3, 0, false},
                         {4, 64, false}, {6, 200, false}, {5, 1, false}, {4, 0, true}, {6, 1, true}};
  for (const JpgEncKernels *k : KernelSets()) {
    for (const Case &t : kCases) {
      SCOPED_TRACE(std::string(k->name) + ": run " + std::to_string(t.run) + ", buffer " + std::to_string(t.size) +
                   (t.clipped ? ", clipped table" : ""));
      const uint8_t *acBits = t.clipped ? jpg_bits_ac_luminance_clip : jpg_bits_ac_luminance;
      const uint8_t *acVals = t.clipped ? jpg_val_ac_luminance_clip : jpg_val_ac_luminance;
      Writer one(jpg_bits_dc_luminance, jpg_val_dc_luminance, acBits, acVals);
      Writer run(jpg_bits_dc_luminance, jpg_val_dc_luminance, acBits, acVals);
      Writer zig(jpg_bits_dc_luminance, jpg_val_dc_luminance, acBits, acVals);
      std::vector<MByte> oneOut, runOut, zigOut;
      if (t.size) {
        for (auto [w, out] : {std::pair{&one, &oneOut}, std::pair{&run, &runOut}, std::pair{&zig, &zigOut}}) {
          w->bw.stream = out;
          w->bw.io = CollectWrites;
          w->bw.size = t.size;
          w->bw.room = t.size;
        }
      }
      JpgEncComponent oneComp[2] = {}, runComp[2] = {}, zigComp[2] = {};
      std::mt19937 rng(static_cast<unsigned>(77 + t.run));
      BitSink ref;
      int refPred[2] = {0, 0};
      int blocks = 0;
      bool refused = false;
      for (int call = 0; call < 300 && !refused; ++call) {
        alignas(32) int16_t coef[6 * 64];
        JpgEncComponent *oneC[6], *runC[6], *zigC[6];
        for (int i = 0; i < t.run; ++i) {
          const int ci = i + 2 >= t.run && t.run > 2 ? 1 : 0;  // the last two of a longer run: chroma
          // The clipped table codes DC-only blocks: fifty calls of them come before the others.
          MakeBlock(rng, t.clipped && call < 50 ? 0 : (blocks + i) % 6, coef + 64 * i);
          int16_t &dc = coef[64 * i];
          dc = static_cast<int16_t>(std::clamp<int>(dc, runComp[ci].pred - 2047, runComp[ci].pred + 2047));
          oneC[i] = &oneComp[ci], runC[i] = &runComp[ci], zigC[i] = &zigComp[ci];
        }
        alignas(32) int16_t zz[6 * 64];
        for (int i = 0; i < 64 * t.run; ++i) zz[i] = coef[(i & ~63) + jpg_natural_order[i & 63]];
        MRESULT want = 0;
        int done = 0;
        for (; done < t.run; ++done) {
          want = k->block(&one.bw, coef + 64 * done, oneC[done]);
          if (want) break;
        }
        const MRESULT got = k->blocks(&run.bw, coef, runC, t.run);
        ASSERT_EQ(got, want) << "call " << call;
        ASSERT_EQ(k->blocksZ(&zig.bw, zz, zigC, t.run), want) << "zig-zag, call " << call;
        ASSERT_EQ(zigComp[0].pred, oneComp[0].pred);
        ASSERT_EQ(zigComp[1].pred, oneComp[1].pred);
        ASSERT_EQ(zig.bw.nbits, run.bw.nbits);
        ASSERT_EQ(zig.bw.flushed + (zig.bw.wp - zig.bw.buf), run.bw.flushed + (run.bw.wp - run.bw.buf));
        ASSERT_EQ(runComp[0].pred, oneComp[0].pred);
        ASSERT_EQ(runComp[1].pred, oneComp[1].pred);
        ASSERT_EQ(run.bw.nbits, one.bw.nbits);
        ASSERT_EQ(run.bw.flushed + (run.bw.wp - run.bw.buf), one.bw.flushed + (one.bw.wp - one.bw.buf));
        ASSERT_EQ(run.bw.acc & ((uint64_t{1} << run.bw.nbits) - 1), one.bw.acc & ((uint64_t{1} << one.bw.nbits) - 1));
        if (!t.clipped) {
          for (int i = 0; i < t.run; ++i) {
            ASSERT_TRUE(RefBlock(&ref, coef + 64 * i, &refPred[oneC[i] == &oneComp[1]], dcL, acL));
          }
        }
        // After a refused block both writers hold its bits up to the refusal; the case ends there.
        refused = want != 0;
        blocks += t.run;
      }
      EXPECT_EQ(refused, t.clipped) << "the clipped table refuses a long run; the full table none";
      ref.Pad();
      const std::vector<MByte> a = one.Bytes(), b = run.Bytes(), c = zig.Bytes();
      oneOut.insert(oneOut.end(), a.begin(), a.end());
      runOut.insert(runOut.end(), b.begin(), b.end());
      zigOut.insert(zigOut.end(), c.begin(), c.end());
      EXPECT_EQ(runOut, oneOut);
      EXPECT_EQ(zigOut, runOut);
      if (!t.clipped) {
        EXPECT_EQ(runOut, ref.bytes);
      }
      if (t.size) {
        EXPECT_GT(run.bw.flushed, 0) << "the small buffer was never flushed";
      }
    }
  }
}

TEST(JpegKernels, BlocksOfOnesStuffedWithinTheSlack) {
  // Blocks whose codes and value bits are nearly all ones (+1023 after runs of 15 zeros takes the
  // 16-bit code 1111111111111110, then ten 1-bits; DC differences of +2047), so that most bytes
  // are 0xFF and get a stuffed 0x00, through output buffers allocated with exactly the slack
  // beyond them: each set's bytes must equal the bit-by-bit coder's, and nothing may be written or
  // read past the slack (the sanitizer build checks that). The smallest buffer is flushed after
  // every block; the larger one takes several blocks of a run before its room runs out, so that a
  // coder that stuffed a run's bytes or checked its room too late would overrun the slack.
  const Codes dcL = MakeCodes(jpg_bits_dc_luminance, jpg_val_dc_luminance);
  const Codes acL = MakeCodes(jpg_bits_ac_luminance, jpg_val_ac_luminance);
  struct Case {
    const char *name;
    int step;   // a coefficient of +1023 every step positions (a run of step - 1 zeros)
    int first;  // its first position
  };
  const Case kCases[] = {{"every position", 1, 1}, {"runs of 15", 16, 16}, {"runs of 15 from 1", 16, 1},
                         {"runs of 7", 8, 3}, {"runs of 31 (ZRL first)", 32, 32}};
  for (const JpgEncKernels *k : KernelSets()) {
    for (const Case &t : kCases) {
      for (int c = 0; c < 12; ++c) {
        const int run = 1 + c / 2;             // 1 to 6 blocks a call,
        const MLong size = c % 2 ? 1024 : 16;  // each through both buffers
        SCOPED_TRACE(std::string(k->name) + ", " + t.name + ", run " + std::to_string(run) + ", buffer " +
                     std::to_string(size));
        Writer w(jpg_bits_dc_luminance, jpg_val_dc_luminance, jpg_bits_ac_luminance, jpg_val_ac_luminance);
        std::vector<MByte> tight(static_cast<size_t>(size + JPG_ENC_SLACK)), out;
        w.bw.buf = w.bw.wp = tight.data();
        w.bw.size = w.bw.room = size;
        w.bw.stream = &out;
        w.bw.io = CollectWrites;
        JpgEncComponent comp = {};
        BitSink ref;
        int pred = 0;
        alignas(32) int16_t zz[6 * 64] = {};
        JpgEncComponent *comps[6];
        for (int call = 0; call < 40; ++call) {
          for (int i = 0; i < run; ++i) {
            int16_t *b = zz + 64 * i;
            std::fill(b, b + 64, 0);
            b[0] = static_cast<int16_t>((call + i) % 2 ? 1023 : -1024);  // differences of +-2047
            for (int p = t.first; p < 64; p += t.step) b[p] = 1023;
            comps[i] = &comp;
            int16_t nat[64];
            for (int p = 0; p < 64; ++p) nat[jpg_natural_order[p]] = b[p];
            ASSERT_TRUE(RefBlock(&ref, nat, &pred, dcL, acL));
          }
          ASSERT_EQ(k->blocksZ(&w.bw, zz, comps, run), 0) << "call " << call;
        }
        ref.Pad();
        JpgHufPadByte(&w.bw);
        ASSERT_EQ(JpgHufFlush(&w.bw), 0);
        EXPECT_EQ(out, ref.bytes);
        EXPECT_GT(std::count(out.begin(), out.end(), MByte{0xFF}), static_cast<std::ptrdiff_t>(out.size() / 5));
      }
    }
  }
}

// ---- RGB rows ----

// The per-pixel conversion as the product table's columns give it, each result kept as its low
// 8 bits.
void RefYcc(int R, int G, int B, MByte *y, MByte *cb, MByte *cr) {
  const int32_t c0 = 19595 * R, c1 = 38470 * G, c2 = 7471 * B + 32768, c3 = -11059 * R, c4 = -21709 * G;
  const int32_t c5b = 32768 * B + 128 * 65536 + 32767, c5r = 32768 * R + 128 * 65536 + 32767;
  const int32_t c6 = -27439 * G, c7 = -5329 * B;
  *y = static_cast<MByte>((c0 + c1 + c2) >> 16);
  *cb = static_cast<MByte>((c3 + c4 + c5b) >> 16);
  *cr = static_cast<MByte>((c5r + c6 + c7) >> 16);
}

TEST(JpegKernels, RgbRowsAndSubsamplingMatchTheFormulas) {
  std::mt19937 rng(5);
  for (const JpgEncKernels *k : KernelSets()) {
    SCOPED_TRACE(k->name);
    for (MLong n = 1; n <= 80; ++n) {
      std::vector<MByte> rgb(static_cast<size_t>(3 * n)), pl[3];
      for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<MByte>(i % 7 == 0 ? (i & 8 ? 255 : 0) : rng() & 255);
      for (int c = 0; c < 3; ++c)
        for (MLong x = 0; x < n; ++x) pl[c].push_back(rgb[static_cast<size_t>(3 * x + c)]);
      std::vector<MByte> y(n + 1, 7), cb(n + 1, 7), cr(n + 1, 7), y2(n + 1, 7), cb2(n + 1, 7), cr2(n + 1, 7);
      k->rgbPacked(rgb.data(), y.data(), cb.data(), cr.data(), n);
      k->rgbPlanar(pl[0].data(), pl[1].data(), pl[2].data(), y2.data(), cb2.data(), cr2.data(), n);
      for (MLong x = 0; x < n; ++x) {
        MByte wy, wb, wr;
        RefYcc(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], &wy, &wb, &wr);
        ASSERT_EQ(y[x], wy) << n << " " << x;
        ASSERT_EQ(cb[x], wb) << n << " " << x;
        ASSERT_EQ(cr[x], wr) << n << " " << x;
        ASSERT_EQ(y2[x], wy);
        ASSERT_EQ(cb2[x], wb);
        ASSERT_EQ(cr2[x], wr);
      }
      EXPECT_EQ(y[n], 7);  // nothing written past the row
      EXPECT_EQ(cr2[n], 7);
      // Subsampling: a and b hold 2n values.
      std::vector<MByte> a(static_cast<size_t>(2 * n)), b(a.size()), o(n + 1, 7);
      for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<MByte>(rng()), b[i] = static_cast<MByte>(rng());
      k->sub2x2(a.data(), b.data(), o.data(), n);
      for (MLong x = 0; x < n; ++x) ASSERT_EQ(o[x], (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
      k->sub2x1(a.data(), o.data(), n);
      for (MLong x = 0; x < n; ++x) ASSERT_EQ(o[x], (a[2 * x] + a[2 * x + 1] + 1) >> 1);
      k->sub1x2(a.data(), b.data(), o.data(), n);
      for (MLong x = 0; x < n; ++x) ASSERT_EQ(o[x], (a[x] + b[x] + 1) >> 1);
      EXPECT_EQ(o[n], 7);
    }
  }
}

// ---- RGB input through the whole encoder ----

struct Picture {
  long w, h;
  std::vector<MByte> rgb;  // packed
};

std::vector<MByte> EncodeFeed(int layout, int sampling, long w, long h, MByte *const *planes, const MLong *pitches,
                              long band, MLong quality = 80, MLong mode = 1, MLong restart = 0, MLong outBuf = 0) {
  jt::VecStream vs;
  AjlJpgEncParam p = {};
  p.hStream = &vs;
  p.pfnStreamIO = jt::VecStreamIO;
  p.lWidth = w;
  p.lHeight = h;
  p.lLayout = layout;
  p.lSampling = sampling;
  p.lOutBufSize = outBuf;
  MHandle e = nullptr;
  EXPECT_EQ(ajlJpgEncoderCreate(&e, &p), 0);
  EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &quality, 4), 0);
  EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY_MODE, &mode, 4), 0);
  EXPECT_EQ(ajlJpgEncoderSetProp(e, AJL_ENC_PROP_RESTART, &restart, 4), 0);
  for (long row = 0; row < h; row += band) {
    MByte *pl[3] = {planes[0], planes[1], planes[2]};
    MLong pt[3] = {pitches[0], pitches[1], pitches[2]}, first = row, rows = std::min(band, h - row);
    EXPECT_EQ(ajlJpgEncoderScanlines(e, pl, pt, &first, &rows), 0) << row;
  }
  EXPECT_EQ(ajlJpgEncoderDestroy(e), 0);
  return vs.data;
}

TEST(JpegKernels, RgbInputCodesAsItsConvertedPlanes) {
  // Packed and planar RGB at every sampling, sizes odd both ways, fed in bands of one MCU row:
  // the file equals the one coded from planes converted pixel by pixel, with the chroma of each
  // 2 x 2 group (sum + 2) >> 2 and of each pair (a + b + 1) >> 1, an odd last column or row
  // paired with itself.
  std::mt19937 rng(16);
  const long w = 45, h = 27;
  std::vector<MByte> rgb(static_cast<size_t>(3 * w * h)), P[3];
  for (long i = 0; i < w * h; ++i) {
    const long x = i % w, y = i / w;
    for (int c = 0; c < 3; ++c) {
      const int v = 128 + static_cast<int>(90 * std::sin(0.21 * x + 0.13 * y + 2 * c)) + static_cast<int>(rng() % 21) - 10;
      rgb[static_cast<size_t>(3 * i + c)] = static_cast<MByte>(std::clamp(v, 0, 255));
      P[c].push_back(rgb[static_cast<size_t>(3 * i + c)]);
    }
  }
  std::vector<MByte> Y(static_cast<size_t>(w * h)), Cb(Y.size()), Cr(Y.size());
  for (long i = 0; i < w * h; ++i) RefYcc(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], &Y[i], &Cb[i], &Cr[i]);
  struct Case {
    int sampling, planarLayout, sx, sy;
  } cases[] = {{0, 1, 2, 2}, {1, 2, 2, 1}, {2, 3, 1, 2}, {3, 4, 1, 1}, {4, 0, 1, 1}};
  for (const Case &k : cases) {
    SCOPED_TRACE("sampling " + std::to_string(k.sampling));
    const long cw = (w + k.sx - 1) / k.sx, ch = (h + k.sy - 1) / k.sy;
    std::vector<MByte> sub[2];
    for (int c = 0; c < 2; ++c) {
      const std::vector<MByte> &full = c ? Cr : Cb;
      for (long y = 0; y < ch; ++y)
        for (long x = 0; x < cw; ++x) {
          int sum = 0;
          for (int v = 0; v < k.sy; ++v)
            for (int u = 0; u < k.sx; ++u)
              sum += full[static_cast<size_t>(std::min(y * k.sy + v, h - 1) * w + std::min(x * k.sx + u, w - 1))];
          const int n = k.sx * k.sy;
          sub[c].push_back(static_cast<MByte>(n == 4 ? (sum + 2) >> 2 : n == 2 ? (sum + 1) >> 1 : sum));
        }
    }
    MByte *yp[3] = {Y.data(), sub[0].data(), sub[1].data()};
    MLong ypt[3] = {static_cast<MLong>(w), static_cast<MLong>(cw), static_cast<MLong>(cw)};
    const long band = 8L * (k.sy == 2 ? 2 : 1);
    const std::vector<MByte> want = EncodeFeed(k.planarLayout, 0, w, h, yp, ypt, band);
    ASSERT_GT(want.size(), 100u);
    MByte *pk[3] = {rgb.data(), nullptr, nullptr};
    MLong pkt[3] = {3 * w, 0, 0};
    EXPECT_EQ(EncodeFeed(AJL_ENC_LAYOUT_RGB888, k.sampling, w, h, pk, pkt, band), want) << "packed";
    MByte *pp[3] = {P[0].data(), P[1].data(), P[2].data()};
    MLong ppt[3] = {w, w, w};
    EXPECT_EQ(EncodeFeed(AJL_ENC_LAYOUT_RGB_PLANES, k.sampling, w, h, pp, ppt, band), want) << "planar";
  }
}

// ---- whole files ----

// One picture of a kind, w x h samples: flat grey, flat black, flat white, noise, single-pixel
// and 8 x 8 checkerboards of 0 and 255 (the largest coefficients), and a gradient with noise.
std::vector<MByte> Samples(int kind, long w, long h, std::mt19937 &rng) {
  std::vector<MByte> v(static_cast<size_t>(w * h));
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      int s = 0;
      switch (kind) {
        case 0: s = 128; break;
        case 1: s = 0; break;
        case 2: s = 255; break;
        case 3: s = static_cast<int>(rng() & 255); break;
        case 4: s = ((x + y) & 1) * 255; break;
        case 5: s = ((x / 8 + y / 8) & 1) * 255; break;
        default: s = std::clamp(static_cast<int>(2 * x + 3 * y) % 256 + static_cast<int>(rng() % 9) - 4, 0, 255); break;
      }
      v[static_cast<size_t>(y * w + x)] = static_cast<MByte>(s);
    }
  return v;
}
constexpr int kKinds = 7;

// Codes a picture of each kind in one layout with the given kernel set in use.
struct FileCase {
  int layout, sampling, kind;
  long w, h;
  MLong quality, mode, restart;
};
std::vector<MByte> EncodeWith(const JpgEncKernels *k, const FileCase &c) {
  std::mt19937 rng(static_cast<unsigned>(c.kind * 1000 + c.w * 7 + c.h));
  const long w = c.w, h = c.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<MByte> pl[3];
  MLong pitch[3] = {};
  switch (c.layout) {
    case AJL_ENC_LAYOUT_GREY:
      pl[0] = Samples(c.kind, w, h, rng), pitch[0] = w;
      break;
    case AJL_ENC_LAYOUT_YUV420P:
      pl[0] = Samples(c.kind, w, h, rng), pl[1] = Samples(c.kind, cw, ch, rng), pl[2] = Samples(c.kind, cw, ch, rng);
      pitch[0] = w, pitch[1] = pitch[2] = cw;
      break;
    case AJL_ENC_LAYOUT_YUV444P:
      for (int i = 0; i < 3; ++i) pl[i] = Samples(c.kind, w, h, rng), pitch[i] = w;
      break;
    case AJL_ENC_LAYOUT_YUYV:  // luma read with byte step 2, chroma with 4
      pl[0] = Samples(c.kind, 4 * cw, h, rng), pitch[0] = 4 * cw;
      break;
    default:  // packed RGB: three interleaved pictures of the kind
      pl[0] = Samples(c.kind, 3 * w, h, rng), pitch[0] = 3 * w;
      break;
  }
  MByte *planes[3] = {pl[0].data(), pl[1].empty() ? nullptr : pl[1].data(), pl[2].empty() ? nullptr : pl[2].data()};
  const JpgEncKernels *was = jpg_enc_kernels;
  jpg_enc_kernels = k;
  // An output buffer of 1 KB: the coder's flushes fall inside blocks of the larger pictures.
  std::vector<MByte> f = EncodeFeed(c.layout, c.sampling, w, h, planes, pitch, 16, c.quality, c.mode, c.restart, 1024);
  jpg_enc_kernels = was;
  return f;
}

TEST(JpegKernels, TunedSetsCodeTheFilesOfThePortableSet) {
  // Whole files coded with the portable kernels in use and with each tuned set: the same bytes
  // for every quality's tables in both quantisation modes, and for pictures of every kind (flat,
  // noise, checkerboards, a gradient) in grey, planar 4:2:0 and 4:4:4, packed 4:2:2 and packed
  // RGB, at odd sizes, with and without restart intervals.
  const std::vector<const JpgEncKernels *> sets = KernelSets();
  if (sets.size() < 2) GTEST_SKIP() << "no tuned kernel set on this processor";
  std::vector<FileCase> cases;
  for (MLong q = 1; q <= 100; ++q)
    for (MLong mode : {0, 1}) cases.push_back({AJL_ENC_LAYOUT_YUV420P, 0, static_cast<int>(q % kKinds), 35, 19, q, mode, q % 3});
  const int kLayouts[5] = {AJL_ENC_LAYOUT_GREY, AJL_ENC_LAYOUT_YUV420P, AJL_ENC_LAYOUT_YUV444P, AJL_ENC_LAYOUT_YUYV,
                           AJL_ENC_LAYOUT_RGB888};
  const struct {
    long w, h;
  } kSizes[4] = {{1, 1}, {9, 17}, {33, 31}, {130, 67}};
  const MLong kQualities[4] = {5, 50, 90, 100}, kRestarts[3] = {0, 1, 3};
  int n = 0;
  for (int kind = 0; kind < kKinds; ++kind)
    for (int layout : kLayouts)
      for (const auto &z : kSizes) {
        cases.push_back(
            {layout, layout == AJL_ENC_LAYOUT_YUYV ? 1 : 0, kind, z.w, z.h, kQualities[n % 4], n & 1, kRestarts[n % 3]});
        ++n;
      }
  for (const FileCase &c : cases) {
    const std::vector<MByte> want = EncodeWith(&jpg_enc_portable, c);
    ASSERT_GT(want.size(), 100u);
    ASSERT_EQ(want[want.size() - 1], 0xD9);
    for (size_t i = 1; i < sets.size(); ++i) {
      const std::vector<MByte> got = EncodeWith(sets[i], c);
      const size_t at = static_cast<size_t>(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
      ASSERT_TRUE(got == want) << sets[i]->name << ": layout " << c.layout << " kind " << c.kind << " " << c.w << "x"
                               << c.h << " quality " << c.quality << " mode " << c.mode << " restart " << c.restart
                               << ": " << got.size() << " bytes against " << want.size() << ", first difference at " << at;
    }
  }
}

}  // namespace
