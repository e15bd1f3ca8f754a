// PNG encoder of 8-bit RGB(A) rows: the Up filter, then deflate blocks of Huffman-coded literals
// (a dynamic code per block of rows from its own counts), zlib's framing with its Adler-32, and
// IDAT chunks written as they fill.
#include "pngenc.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mpbase.h"
#include "pngdec_int.h"

namespace {

constexpr size_t kChunkBytes = size_t(1) << 16;   // IDAT data written at a time
constexpr size_t kBlockBytes = size_t(1) << 18;   // filtered bytes coded with one Huffman code
constexpr int kMaxLiteralBits = 15, kMaxLengthBits = 7;
constexpr int kLiterals = 257;                     // the 256 byte values and the end of the block
// The order the code-length code's lengths are sent in.
constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

void Put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// Code lengths of at most `limit` bits for the symbols counted in freq (0: the symbol is not
// coded). A tree deeper than the limit is built again from counts halved (each stays at least 1)
// until it fits: the counts then grow ever more alike and the tree ever flatter.
void CodeLengths(const uint32_t *freq, int n, int limit, uint8_t *len) {
  uint32_t f[kLiterals];
  int sym[kLiterals];
  int used = 0;
  for (int i = 0; i < n; ++i) {
    len[i] = 0;
    f[i] = freq[i];
    if (freq[i] != 0) sym[used++] = i;
  }
  if (used == 0) return;
  if (used == 1) {  // one symbol still takes one bit
    len[sym[0]] = 1;
    return;
  }
  for (;;) {
    std::sort(sym, sym + used, [&](int a, int b) { return f[a] != f[b] ? f[a] < f[b] : a < b; });
    // Two queues: the leaves in order of weight, the inner nodes in the order they are made
    // (their weights never fall). parent[] over leaves 0..used-1 and inner nodes used..2*used-2.
    uint64_t weight[2 * kLiterals];
    int parent[2 * kLiterals];
    for (int i = 0; i < used; ++i) weight[i] = f[sym[i]];
    int leaf = 0, inner = used, made = used;
    auto take = [&]() {
      if (leaf < used && (inner >= made || weight[leaf] <= weight[inner])) return leaf++;
      return inner++;
    };
    while (made < 2 * used - 1) {
      const int a = take(), b = take();
      weight[made] = weight[a] + weight[b];
      parent[a] = parent[b] = made;
      ++made;
    }
    int depth[2 * kLiterals];
    depth[made - 1] = 0;
    int deepest = 0;
    for (int i = made - 2; i >= 0; --i) {
      depth[i] = depth[parent[i]] + 1;
      if (i < used) deepest = std::max(deepest, depth[i]);
    }
    if (deepest <= limit) {
      for (int i = 0; i < used; ++i) len[sym[i]] = uint8_t(depth[i]);
      return;
    }
    for (int i = 0; i < used; ++i) f[sym[i]] = (f[sym[i]] + 1) >> 1;
  }
}

// Canonical codes of the lengths, bit-reversed for deflate's order (first bit lowest): each entry
// the code in its low 16 bits and its length above.
void CanonicalCodes(const uint8_t *len, int n, uint32_t *codes) {
  int count[16] = {};
  for (int i = 0; i < n; ++i) ++count[len[i]];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + uint32_t(count[bits - 1])) << 1;
    next[bits] = code;
  }
  for (int i = 0; i < n; ++i) {
    const int l = len[i];
    uint32_t c = l ? next[l]++ : 0, r = 0;
    for (int k = 0; k < l; ++k) r |= ((c >> k) & 1u) << (l - 1 - k);
    codes[i] = r | uint32_t(l) << 16;
  }
}

}  // namespace

struct AmPngEncoder {
  AmPngEncWriteFn write;
  void *user;
  uint32_t width, height, channels, rows;
  size_t rowBytes;    // samples of a row, without the filter byte
  uint8_t *above;     // the row before (zeros before the first)
  uint8_t *block;     // filtered rows waiting for their code
  size_t blockUsed, blockCap;
  uint8_t *out;       // deflated bytes waiting for their chunk (with room for one block's worth)
  size_t outUsed, outCap;
  uint64_t acc;       // bits not yet stored, the first in the lowest place
  int bits;
  uint32_t adler;
  int failed;         // the first error, kept
};

namespace {

int Emit(AmPngEncoder *e, const char *type, const uint8_t *data, size_t n) {
  uint8_t head[8], tail[4];
  Put32(head, uint32_t(n));
  std::memcpy(head + 4, type, 4);
  Put32(tail, Am_Png_Crc32(Am_Png_Crc32(0, head + 4, 4), data, n));
  if (e->write(e->user, head, 8) != 0 || (n > 0 && e->write(e->user, data, n) != 0) || e->write(e->user, tail, 4) != 0)
    return e->failed = AM_PNGENC_E_WRITE;
  return AM_PNGENC_OK;
}

// Stores whole bytes of the bit accumulator.
inline void Spill(AmPngEncoder *e) {
  while (e->bits >= 8) {
    e->out[e->outUsed++] = uint8_t(e->acc);
    e->acc >>= 8;
    e->bits -= 8;
  }
}

inline void PutBits(AmPngEncoder *e, uint32_t v, int n) {
  e->acc |= uint64_t(v) << e->bits;
  e->bits += n;
  Spill(e);
}

// Writes full chunks of the deflated bytes; with `all`, whatever is there.
int Drain(AmPngEncoder *e, bool all) {
  size_t at = 0;
  while (e->outUsed - at >= kChunkBytes || (all && e->outUsed > at)) {
    const size_t n = std::min(kChunkBytes, e->outUsed - at);
    if (Emit(e, "IDAT", e->out + at, n) != 0) return e->failed;
    at += n;
  }
  std::memmove(e->out, e->out + at, e->outUsed - at);
  e->outUsed -= at;
  return AM_PNGENC_OK;
}

// Codes the filtered bytes waiting as one deflate block with a code of their own.
int CodeBlock(AmPngEncoder *e, bool last) {
  const uint8_t *p = e->block;
  const size_t n = e->blockUsed;
  uint32_t counts[4][256] = {};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) ++counts[0][p[i]], ++counts[1][p[i + 1]], ++counts[2][p[i + 2]], ++counts[3][p[i + 3]];
  for (; i < n; ++i) ++counts[0][p[i]];
  uint32_t freq[kLiterals];
  for (int s = 0; s < 256; ++s) freq[s] = counts[0][s] + counts[1][s] + counts[2][s] + counts[3][s];
  freq[256] = 1;
  // Literal lengths and the two distance codes of one bit each (a complete code, never used).
  uint8_t lens[kLiterals + 2];
  CodeLengths(freq, kLiterals, kMaxLiteralBits, lens);
  lens[kLiterals] = lens[kLiterals + 1] = 1;
  uint32_t codes[kLiterals];
  CanonicalCodes(lens, kLiterals, codes);
  uint32_t lenFreq[19] = {};
  for (int s = 0; s < kLiterals + 2; ++s) ++lenFreq[lens[s]];
  uint8_t lenLens[19];
  CodeLengths(lenFreq, 19, kMaxLengthBits, lenLens);
  uint32_t lenCodes[19];
  CanonicalCodes(lenLens, 19, lenCodes);
  int hclen = 19;
  while (hclen > 4 && lenLens[kLengthOrder[hclen - 1]] == 0) --hclen;

  PutBits(e, last ? 1 : 0, 1);
  PutBits(e, 2, 2);       // dynamic codes
  PutBits(e, 0, 5);       // 257 literal and length codes
  PutBits(e, 1, 5);       // 2 distance codes
  PutBits(e, uint32_t(hclen - 4), 4);
  for (int k = 0; k < hclen; ++k) PutBits(e, lenLens[kLengthOrder[k]], 3);
  for (int s = 0; s < kLiterals + 2; ++s) PutBits(e, lenCodes[lens[s]] & 0xFFFF, int(lenCodes[lens[s]] >> 16));

  // The bytes, three codes (at most 45 bits) at a time over the fewer than 8 bits left: the
  // accumulator is stored whole each time and the pointer moved on by its whole bytes (the output
  // has room for the 8 bytes stored past its end).
  uint64_t acc = e->acc;
  unsigned bits = unsigned(e->bits);
  uint8_t *o = e->out + e->outUsed;
  i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t c0 = codes[p[i]], c1 = codes[p[i + 1]], c2 = codes[p[i + 2]];
    acc |= uint64_t(c0 & 0xFFFF) << bits;
    bits += c0 >> 16;
    acc |= uint64_t(c1 & 0xFFFF) << bits;
    bits += c1 >> 16;
    acc |= uint64_t(c2 & 0xFFFF) << bits;
    bits += c2 >> 16;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(o, &acc, 8);
    } else {
      for (int k = 0; k < 8; ++k) o[k] = uint8_t(acc >> (8 * k));
    }
    o += bits >> 3;
    acc >>= bits & ~7u;  // at most 48: fewer than 8 bits came in, and 45 at most were added
    bits &= 7;
  }
  e->outUsed = size_t(o - e->out);
  e->acc = acc;
  e->bits = int(bits);
  Spill(e);
  for (; i < n; ++i) PutBits(e, codes[p[i]] & 0xFFFF, int(codes[p[i]] >> 16));
  PutBits(e, codes[256] & 0xFFFF, int(codes[256] >> 16));
  e->adler = Am_Png_Adler32(e->adler, p, n);
  e->blockUsed = 0;
  return Drain(e, false);
}

// The Up filter of a row of n bytes into out, and the row kept as the next one's row above.
void UpFilter(const uint8_t *__restrict row, uint8_t *__restrict above, uint8_t *__restrict out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(row[i] - above[i]);
  std::memcpy(above, row, n);
}

}  // namespace

extern "C" {

// Adler-32 of zlib's trailer, summed in runs short enough that 32 bits cannot overflow.
uint32_t Am_Png_Adler32(uint32_t adler, const uint8_t *p, size_t n) {
  constexpr uint32_t kBase = 65521;
  constexpr size_t kRun = 5552;
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (n > 0) {
    size_t k = std::min(n, kRun);
    n -= k;
#if defined(__SSE2__)
    // Sixteen bytes a step in vectors: each step adds its bytes' sum to a, and to b sixteen times
    // the a it met and its bytes weighted 16 down to 1. Over the run's m steps b gains 16 times
    // the sum of the a met at each (m times the a at the start and the step sums before each) and
    // the weighted sums: the sums of the loop below, whose lanes each hold a part of them.
    if (k >= 16) {
      const size_t m = k / 16;
      const __m128i zero = _mm_setzero_si128();
      const __m128i wLo = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16), wHi = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
      __m128i sums = zero, before = zero, weighted = zero;
      for (size_t i = 0; i < m; ++i, p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        before = _mm_add_epi64(before, sums);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), wLo));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), wHi));
      }
      alignas(16) uint64_t s64[2], p64[2];
      alignas(16) uint32_t w32[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(s64), sums);
      _mm_store_si128(reinterpret_cast<__m128i *>(p64), before);
      _mm_store_si128(reinterpret_cast<__m128i *>(w32), weighted);
      const uint64_t sum = s64[0] + s64[1];
      const uint64_t bb = uint64_t(b) + 16 * (uint64_t(m) * a + p64[0] + p64[1]) + w32[0] + w32[1] + w32[2] + w32[3];
      a = uint32_t((a + sum) % kBase);
      b = uint32_t(bb % kBase);
      k -= 16 * m;
    }
#else
    // Sixteen bytes at a time: byte j of them adds (16 - j) times to b, besides the a it met, so
    // b gains 16 a and the weighted sum, a the plain one; the same sums as a byte at a time
    // (kRun is a multiple of 16), without the chain of one addition waiting on the last.
    for (; k >= 16; k -= 16, p += 16) {
      uint32_t sum = 0, weighted = 0;
      for (int j = 0; j < 16; ++j) sum += p[j], weighted += uint32_t(16 - j) * p[j];
      b += 16 * a + weighted;
      a += sum;
    }
#endif
    for (; k > 0; --k) a += *p++, b += a;
    a %= kBase;
    b %= kBase;
  }
  return b << 16 | a;
}

int Am_Png_Enc_Create(uint32_t width, uint32_t height, uint32_t channels, AmPngEncWriteFn write, void *user,
                      AmPngEncoder **out) {
  if (out == nullptr) return AM_PNGENC_E_ARGUMENT;
  *out = nullptr;
  // The format's sizes are below 2^31; a row must fit in a block with its filter byte.
  if (write == nullptr || width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
      (channels != 3 && channels != 4) || uint64_t(width) * channels > uint64_t(0x7FFFFFFF) - 1)
    return AM_PNGENC_E_ARGUMENT;
  auto *e = static_cast<AmPngEncoder *>(MMemAlloc(nullptr, sizeof(AmPngEncoder)));
  if (e == nullptr) return AM_PNGENC_E_MEMORY;
  std::memset(e, 0, sizeof *e);
  e->write = write, e->user = user, e->width = width, e->height = height, e->channels = channels;
  e->rowBytes = size_t(width) * channels;
  e->blockCap = std::max(kBlockBytes, e->rowBytes + 1);
  // A block's code is at most 15 bits a byte, and its header under 300 bytes.
  e->outCap = kChunkBytes + e->blockCap * 2 + 1024;
  e->above = static_cast<uint8_t *>(MMemAlloc(nullptr, MLong(e->rowBytes)));
  e->block = static_cast<uint8_t *>(MMemAlloc(nullptr, MLong(e->blockCap)));
  e->out = static_cast<uint8_t *>(MMemAlloc(nullptr, MLong(e->outCap)));
  e->adler = 1;
  if (e->above == nullptr || e->block == nullptr || e->out == nullptr) {
    Am_Png_Enc_Release(e);
    return AM_PNGENC_E_MEMORY;
  }
  std::memset(e->above, 0, e->rowBytes);
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  uint8_t ihdr[13];
  Put32(ihdr, width);
  Put32(ihdr + 4, height);
  ihdr[8] = 8;                       // bits per sample
  ihdr[9] = channels == 3 ? 2 : 6;   // RGB, RGB with alpha
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  if (write(user, kSignature, 8) != 0 || Emit(e, "IHDR", ihdr, 13) != 0) {
    Am_Png_Enc_Release(e);
    return AM_PNGENC_E_WRITE;
  }
  e->out[0] = 0x78, e->out[1] = 0x01;  // deflate with a 32 KiB window, the fastest level's mark
  e->outUsed = 2;
  *out = e;
  return AM_PNGENC_OK;
}

int Am_Png_Enc_Row(AmPngEncoder *e, const uint8_t *row) {
  if (e == nullptr || row == nullptr) return AM_PNGENC_E_ARGUMENT;
  if (e->failed) return e->failed;
  if (e->rows == e->height) return AM_PNGENC_E_ROWS;
  if (e->blockUsed + e->rowBytes + 1 > e->blockCap && CodeBlock(e, false) != 0) return e->failed;
  uint8_t *f = e->block + e->blockUsed;
  f[0] = 2;  // Up
  // The row, the row before and the block are three buffers of their own (the row is the
  // caller's): told so, and with the length held apart from the record the stores could reach,
  // the compiler works the row in vectors instead of a byte at a time.
  const size_t n = e->rowBytes;
  UpFilter(row, e->above, f + 1, n);
  e->blockUsed += n + 1;
  ++e->rows;
  return AM_PNGENC_OK;
}

int Am_Png_Enc_Finish(AmPngEncoder *e) {
  if (e == nullptr) return AM_PNGENC_E_ARGUMENT;
  if (e->failed) return e->failed;
  if (e->rows != e->height) return AM_PNGENC_E_ROWS;
  if (CodeBlock(e, true) != 0) return e->failed;
  if (e->bits > 0) PutBits(e, 0, 8 - e->bits);  // the last byte filled up
  Put32(e->out + e->outUsed, e->adler);
  e->outUsed += 4;
  if (Drain(e, true) != 0 || Emit(e, "IEND", nullptr, 0) != 0) return e->failed;
  return AM_PNGENC_OK;
}

void Am_Png_Enc_Release(AmPngEncoder *e) {
  if (e == nullptr) return;
  if (e->above) MMemFree(nullptr, e->above);
  if (e->block) MMemFree(nullptr, e->block);
  if (e->out) MMemFree(nullptr, e->out);
  MMemFree(nullptr, e);
}

}  // extern "C"
