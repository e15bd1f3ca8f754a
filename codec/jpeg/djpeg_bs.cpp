// JPEG decoder input reader, Huffman decoding tables and entropy decoding of one block.
//
// The reader keeps a window of the stream in memory. Bits are taken into a machine-word cache;
// a 0xFF 0x00 pair is one data byte, any other byte after 0xFF is a marker: it becomes the
// pending marker and zero bits are fed from then on. A block that used such zero bits ran out of
// data; the caller fills it with grey, or reports the end of the data.
#include "jpeg_int.h"

MRESULT JpgReaderInit(JpgDecoder *d, JpgReader *r, MHandle stream, MLong window, MBool shared) {
  std::memset(r, 0, sizeof(*r));
  if (window <= 0) window = 4096;
  if (window > (1 << 24)) window = 1 << 24;
  r->stream = stream;
  r->io = d->param.pfnStreamIO;
  r->window = window;
  r->cap = window + 128;
  r->buf = static_cast<MByte *>(JpgDecAlloc(d, r->cap + 2));
  if (!r->buf) return AJL_ERR_NOMEM;
  r->shared = shared;
  r->startPos = JpgStreamTell(stream, r->io);
  if (r->startPos < 0) r->startPos = 0;
  r->seKeep = 63;
  return AJL_OK;
}

void JpgReaderFree(JpgDecoder *d, JpgReader *r) {
  JpgDecFree(d, r->buf);
  r->buf = nullptr;
}

// Reads as much as fits behind the kept bytes; at the end of the stream appends an EOI marker so
// that decoding always meets a marker where the data stops.
static void s_ReadMore(JpgReader *r) {
  MLong want = r->cap - r->len;
  MLong n = 0;
  if (want > 0) {
    MBool ok = MTrue;
    if (r->shared) {
      int64_t target = r->startPos + r->nextRead;
      ok = target <= 0x7FFFFFFF && JpgStreamSeek(r->stream, 0, static_cast<MLong>(target), r->io) == 0;
    }
    if (ok) n = JpgStreamRead(r->stream, r->buf + r->len, want, r->io);
  }
  r->len += n;
  r->nextRead += n;
  if (n < want) {
    r->eof = MTrue;
    r->buf[r->len++] = 0xFF;
    r->buf[r->len++] = 0xD9;
  }
}

MRESULT JpgReaderStart(JpgReader *r, int64_t dataOffset) {
  r->len = 0;
  r->pos = 0;
  r->eof = MFalse;
  r->marker = 0;
  r->markerPos = 0;
  r->acc = 0;
  r->nbits = 0;
  r->nphantom = 0;
  r->bufOffset = dataOffset;
  if (dataOffset != r->nextRead && !r->shared) {
    int64_t target = r->startPos + dataOffset;
    if (dataOffset < 0 || target > 0x7FFFFFFF ||
        JpgStreamSeek(r->stream, 0, static_cast<MLong>(target), r->io) != 0) {
      r->eof = MTrue;
      r->buf[0] = 0xFF;
      r->buf[1] = 0xD9;
      r->len = 2;
      return AJL_ERR_CORRUPT;
    }
  }
  r->nextRead = dataOffset;
  s_ReadMore(r);
  return AJL_OK;
}

MRESULT JpgReaderRefill(JpgReader *r) {
  if (r->eof) return AJL_ERR_CORRUPT;
  MLong from = r->pos - JPG_READER_KEEP;
  if (from < 0) from = 0;
  if (from > r->len) from = r->len;
  MLong kept = r->len - from;
  if (kept > r->cap - 32) {  // nothing would fit behind the kept bytes: the data cannot go on
    r->eof = MTrue;
    r->len = r->pos;
    r->buf[r->len++] = 0xFF;
    r->buf[r->len++] = 0xD9;
    return AJL_ERR_CORRUPT;
  }
  if (from > 0) std::memmove(r->buf, r->buf + from, static_cast<size_t>(kept));
  r->bufOffset += from;
  r->pos -= from;
  r->markerPos -= from;
  r->len = kept;
  s_ReadMore(r);
  return AJL_OK;
}

void JpgReaderFillSlow(JpgReader *r) {
  while (r->nbits <= JPG_BITBUF_BITS - 8) {
    if (r->marker) {
      r->acc <<= 8;
      r->nbits += 8;
      r->nphantom += 8;
      continue;
    }
    if (r->pos >= r->len - 1) {
      if (!r->eof) {
        JpgReaderRefill(r);
        continue;
      }
      // Only the appended end marker can be left here; anything else is treated as the end.
      r->markerPos = r->pos;
      r->marker = 0xD9;
      r->pos = r->len;
      continue;
    }
    unsigned b = r->buf[r->pos];
    if (b != 0xFF) {
      r->pos++;
      r->acc = (r->acc << 8) | b;
      r->nbits += 8;
      continue;
    }
    MLong q = r->pos + 1;
    while (q < r->len && r->buf[q] == 0xFF) ++q;
    if (q >= r->len) {
      if (!r->eof) {
        r->pos = q - 1;  // fill bytes: only the last 0xFF matters, so the window moves on
        JpgReaderRefill(r);
        continue;
      }
      r->markerPos = r->pos;
      r->marker = 0xD9;
      r->pos = r->len;
      continue;
    }
    if (r->buf[q] == 0) {  // fill bytes, then a stuffed 0xFF data byte
      r->pos = q + 1;
      r->acc = (r->acc << 8) | 0xFF;
      r->nbits += 8;
      continue;
    }
    r->markerPos = r->pos;
    r->marker = r->buf[q];
    r->pos = q + 1;
  }
}

// Walks back over `count` data bytes ending before index p (a stuffed 0x00 goes with its 0xFF).
static MLong s_WalkBack(const JpgReader *r, MLong p, int count) {
  for (int i = 0; i < count && p > 0; ++i) {
    --p;
    if (r->buf[p] == 0 && p > 0 && r->buf[p - 1] == 0xFF) --p;
  }
  return p;
}

int64_t JpgReaderBitPos(const JpgReader *r) {
  int real = JpgRealBits(r);
  if (real < 0) real = 0;
  int whole = real >> 3, part = real & 7;
  MLong p = r->marker ? r->markerPos : r->pos;
  p = s_WalkBack(r, p, whole + (part ? 1 : 0));
  return 8 * (r->bufOffset + p) + (part ? 8 - part : 0);
}

MLong JpgReaderLeftover(JpgReader *r, MLong limit) {
  const int real = JpgRealBits(r);
  MLong n = real > 0 ? real / 8 : 0;
  if (r->marker) return n;
  MLong p = r->pos;
  while (n <= limit) {
    MLong q = p + 1;
    if (p < r->len && r->buf[p] != 0xFF) {
      ++n, ++p;
      continue;
    }
    while (q < r->len && r->buf[q] == 0xFF) ++q;
    if (p < r->len && q < r->len) {
      if (r->buf[q] != 0) break;  // the marker
      ++n, p = q + 1;             // fill bytes, then a stuffed 0xFF data byte
      continue;
    }
    // The window ends before the next byte is known: move it on, keeping the read state.
    if (r->eof) break;
    const int64_t at = r->bufOffset + p;
    if (JpgReaderRefill(r) != AJL_OK) break;
    p = static_cast<MLong>(at - r->bufOffset);
  }
  return n;
}

void JpgReaderAlign(JpgReader *r) {
  if (!r->marker) {
    int real = JpgRealBits(r);
    if (real > 0) r->pos = s_WalkBack(r, r->pos, real >> 3);
  }
  r->acc = 0;
  r->nbits = 0;
  r->nphantom = 0;
}

MRESULT JpgReaderResetBits(JpgReader *r, int64_t bitPos) {
  if (bitPos < 0) return AJL_ERR_CORRUPT;
  int64_t byte = bitPos >> 3;
  int skip = static_cast<int>(bitPos & 7);
  MRESULT res = AJL_OK;
  if (byte >= r->bufOffset && byte < r->bufOffset + r->len && !(r->eof && byte >= r->bufOffset + r->len - 2)) {
    r->pos = static_cast<MLong>(byte - r->bufOffset);
    r->marker = 0;
    r->acc = 0;
    r->nbits = 0;
    r->nphantom = 0;
  } else {
    res = JpgReaderStart(r, byte);
    if (res) return res;
  }
  if (skip) {
    JpgFill(r);
    r->nbits -= skip;
  }
  return res;
}

MRESULT JpgReaderReload(JpgReader *r) {
  const MLong want = r->len - (r->eof ? 2 : 0);
  const int64_t target = r->startPos + r->bufOffset;
  MLong n = 0;
  if (want > 0 && target <= 0x7FFFFFFF && JpgStreamSeek(r->stream, 0, static_cast<MLong>(target), r->io) == 0)
    n = JpgStreamRead(r->stream, r->buf, want, r->io);
  else if (want <= 0)
    n = 0;
  if (n < 0) n = 0;
  if (r->eof || n < want) {
    // What cannot be read again ends the data where it stops.
    r->eof = MTrue;
    r->buf[n] = 0xFF;
    r->buf[n + 1] = 0xD9;
    if (n < want) {
      r->len = n + 2;
      if (r->pos > n) r->pos = n;
      r->nextRead = r->bufOffset + n;
      return AJL_ERR_CORRUPT;
    }
  }
  return AJL_OK;
}

MRESULT JpgReadByte(JpgReader *r, int *b) {
  while (r->pos >= r->len) {
    if (r->eof) return AJL_ERR_CORRUPT;
    JpgReaderRefill(r);
  }
  *b = r->buf[r->pos++];
  return AJL_OK;
}

MRESULT JpgReadWord(JpgReader *r, int *w) {
  int hi, lo;
  MRESULT res = JpgReadByte(r, &hi);
  if (!res) res = JpgReadByte(r, &lo);
  if (!res) *w = (hi << 8) | lo;
  return res;
}

MRESULT JpgSkipBytes(JpgReader *r, MLong n) {
  while (n > 0) {
    MLong avail = r->len - r->pos;
    if (n <= avail) {
      r->pos += n;
      return AJL_OK;
    }
    n -= avail;
    r->pos = r->len;
    if (r->eof) return AJL_ERR_CORRUPT;
    JpgReaderRefill(r);
  }
  return AJL_OK;
}

// ---- Huffman tables ----

static MRESULT s_BuildHuffTable(JpgHuffList *node, int cls, const uint8_t counts[16], const uint8_t *symbols);

MRESULT JpgDecSetHuffTable(JpgDecoder *d, int number, int cls, const uint8_t counts[16], const uint8_t *symbols) {
  // A DC symbol is the bit count of a difference: 8-bit samples need at most 11.
  if (cls == 0) {
    int total = 0;
    for (int i = 0; i < 16; ++i) total += counts[i];
    for (int i = 0; i < total && i < 256; ++i)
      if (symbols[i] > 11) return AJL_ERR_CORRUPT;
  }
  // DC tables have no skip accelerator.
  const MLong bytes = static_cast<MLong>(cls ? sizeof(JpgHuffList) : offsetof(JpgHuffList, fast2));
  JpgHuffList *node = static_cast<JpgHuffList *>(JpgDecAlloc(d, bytes));
  if (!node) return AJL_ERR_NOMEM;
  node->next = d->huffTables;
  d->huffTables = node;
  // The table is installed only once it is whole: a refused one leaves the old table in use.
  MRESULT res = s_BuildHuffTable(node, cls, counts, symbols);
  if (res) return res;
  if (cls) {
    d->rd.ac[number] = node->table;
    d->acLoaded[number] = MTrue;
  } else {
    d->rd.dc[number] = node->table;
    d->dcLoaded[number] = MTrue;
  }
  return AJL_OK;
}

static MRESULT s_BuildHuffTable(JpgHuffList *node, int cls, const uint8_t counts[16], const uint8_t *symbols) {
  uint16_t *t = node->table;
  std::memset(t, 0, sizeof(node->table));
  uint16_t codes[256];
  uint8_t lens[256];
  int n = 0;
  unsigned code = 0;
  for (int L = 1; L <= 16; ++L) {
    for (int i = 0; i < counts[L - 1]; ++i) {
      if (n >= 256) return AJL_ERR_PARAM;
      if (code >= (1u << L)) return AJL_ERR_PARAM;
      codes[n] = static_cast<uint16_t>(code);
      lens[n] = static_cast<uint8_t>(L);
      ++n;
      ++code;
    }
    code <<= 1;
  }
  // First pass: short codes fill the first level; long codes note the widest second level.
  for (int i = 0; i < n; ++i) {
    int L = lens[i];
    if (L <= 8) {
      unsigned first = static_cast<unsigned>(codes[i]) << (8 - L);
      uint16_t e = static_cast<uint16_t>(L | (symbols[i] << 6));
      for (unsigned j = 0; j < (1u << (8 - L)); ++j) t[first + j] = e;
    } else {
      unsigned prefix = codes[i] >> (L - 8);
      if (t[prefix] < L - 8) t[prefix] = static_cast<uint16_t>(L - 8);
    }
  }
  // Second pass: second-level runs, one after the other from 256.
  unsigned next = 256;
  for (int i = 0; i < n; ++i) {
    int L = lens[i];
    if (L <= 8) continue;
    unsigned prefix = codes[i] >> (L - 8);
    if (t[prefix] < 0x4000) {
      unsigned E = t[prefix];
      if (next + (1u << E) > JPG_HUFF_ENTRIES) return AJL_ERR_PARAM;
      t[prefix] = static_cast<uint16_t>(E | (next << 6));
      next += 1u << E;
    }
    unsigned E = t[prefix] & 63, base = t[prefix] >> 6;
    unsigned extra = L - 8;
    unsigned rem = codes[i] & ((1u << extra) - 1);
    unsigned start = base + (rem << (E - extra));
    uint16_t e = static_cast<uint16_t>(extra | (symbols[i] << 6));
    for (unsigned j = 0; j < (1u << (E - extra)); ++j) t[start + j] = e;
  }
  // The accelerator of symbols whose code and value bits fit in JPG_FAST_BITS; the skip
  // accelerator waits for a scan that drops coefficients.
  constexpr unsigned kBits = JPG_FAST_BITS;
  std::memset(node->fast, 0, sizeof(node->fast));
  node->skipBuilt = MFalse;
  for (int i = 0; i < n; ++i) {
    const unsigned L = lens[i], rs = symbols[i];
    const unsigned run = cls ? rs >> 4 : 0, sz = cls ? rs & 15 : rs;
    if (L > kBits || sz > (cls ? 10u : 15u) || L + sz > kBits) continue;  // the table proper decides
    uint32_t flags = 0;
    if (cls && sz == 0) flags = run == 15 ? JPG_FAST_ZRL | 15u << 6 : JPG_FAST_EOB;  // any other run ends the block
    const unsigned first = static_cast<unsigned>(codes[i]) << (kBits - L);
    for (unsigned j = 0; j < (1u << (kBits - L)); ++j) {
      int v = 0;
      if (sz) {
        const unsigned u = (j >> (kBits - L - sz)) & ((1u << sz) - 1);
        v = u < (1u << (sz - 1)) ? static_cast<int>(u) + 1 - (1 << sz) : static_cast<int>(u);
      }
      node->fast[first + j] = flags ? flags | L : static_cast<uint32_t>(v) << 16 | run << 6 | (L + sz);
    }
  }
  if (cls) {
    // One or two symbols: a value, then another value when it fits too.
    constexpr unsigned kMask = (1u << kBits) - 1;
    for (unsigned p = 0; p <= kMask; ++p) {
      const uint32_t f = node->fast[p];
      uint64_t e = f & (63u | 15u << 6 | JPG_FAST_EOB | JPG_FAST_ZRL);
      if (f && !(f & (JPG_FAST_EOB | JPG_FAST_ZRL))) {
        const unsigned u = f & 63;
        const uint64_t v1 = f >> 16;
        uint64_t v2 = v1, d2 = 0;
        const uint32_t f2 = node->fast[(p << u) & kMask];
        if (f2 && !(f2 & (JPG_FAST_EOB | JPG_FAST_ZRL)) && (f2 & 63) <= kBits - u) {
          e = (e & ~63ull) | (u + (f2 & 63));
          d2 = ((f2 >> 6) & 15) + 1;
          v2 = f2 >> 16;
        }
        e |= d2 << 12 | static_cast<uint64_t>(u) << 17 | v1 << 32 | v2 << 48;
      }
      node->fast2[p] = e;
    }
  }
  return AJL_OK;
}

void JpgHuffBuildSkip(const uint16_t *t) {
  JpgHuffList *node = reinterpret_cast<JpgHuffList *>(const_cast<MByte *>(reinterpret_cast<const MByte *>(t)) -
                                                      offsetof(JpgHuffList, table));
  constexpr unsigned W = JPG_SKIP_BITS, kMask = (1u << W) - 1;
  for (unsigned p = 0; p <= kMask; ++p) {
    unsigned used = 0, adv = 0, eob = 0;
    for (;;) {
      // The bits left of p at the top, zeros below: a symbol counts only if all of its code and
      // value bits are p's. Its code goes through the table proper.
      const unsigned bits = (p << used) & kMask;
      const unsigned e = t[bits >> (W - 8)];
      unsigned L, rs;
      if (e < 0x4000) {
        L = e & 63;
        rs = e >> 6;
      } else {
        const unsigned E = e & 63;
        const unsigned e2 = t[(e >> 6) + (((bits << 8) >> (W - E)) & ((1u << E) - 1))];
        if (!e2) break;
        L = 8 + (e2 & 63);
        rs = e2 >> 6;
      }
      const unsigned sz = rs & 15;
      if (!L || sz > 10 || L + sz > W - used) break;  // no code, a corrupt size, or not all here
      if (!sz && (rs >> 4) != 15) {  // any run but sixteen zeros ends the block
        used += L;
        eob = JPG_SKIP_EOB;
        break;
      }
      const unsigned a = sz ? (rs >> 4) + 1 : 16;
      if (adv + a > 63) break;  // past the block: the decoder takes such symbols one by one
      used += L + sz;
      adv += a;
    }
    node->skip[p] = static_cast<uint16_t>(used ? eob | adv << 6 | used : 0);
  }
  node->skipBuilt = MTrue;
}

// ---- symbol and bit decoding ----

static inline int s_Decode(JpgReader *r, const uint16_t *t) {
  if (r->nbits < 16) JpgFill(r);
  unsigned e = t[(r->acc >> (r->nbits - 8)) & 0xFF];
  if (e < 0x4000) {
    if (!e && JpgRealBits(r) >= 16) r->badCode = MTrue;
    r->nbits -= e & 63;
    return static_cast<int>(e >> 6);
  }
  unsigned E = e & 63;
  unsigned e2 = t[(e >> 6) + ((r->acc >> (r->nbits - 8 - static_cast<int>(E))) & ((1u << E) - 1))];
  if (e2 == 0) {
    if (JpgRealBits(r) >= 16) r->badCode = MTrue;
    return 0;
  }
  r->nbits -= 8 + static_cast<int>(e2 & 63);
  return static_cast<int>(e2 >> 6);
}

static inline unsigned s_Bits(JpgReader *r, int n) {
  if (r->nbits < n) JpgFill(r);
  r->nbits -= n;
  return static_cast<unsigned>(r->acc >> r->nbits) & ((1u << n) - 1);
}

static inline int s_Receive(JpgReader *r, int n) {
  unsigned v = s_Bits(r, n);
  return v < (1u << (n - 1)) ? static_cast<int>(v) + 1 - (1 << n) : static_cast<int>(v);
}

// Sequential block decoder, over the blocks of an MCU one after the other. The bit cache lives in
// locals from the first block to the last, its bits at the top of the word (the next bit is the highest), so a look-up takes the top bits with a constant
// shift; with a 64-bit cache one refill check per symbol covers its code (up to 16 bits) and its
// value. Symbols whose code and value fit in JPG_FAST_BITS cost one look-up; the coefficients a
// scaled decode drops are walked several symbols at a time through the skip table, their values
// never formed.
int JpgDecBlocks(JpgReader *r, JpgBlockJob *jobs, int n, MRESULT *pres) {
  constexpr int B = JPG_BITBUF_BITS;
  constexpr bool kWide = B >= 64;
  constexpr int kNeed = kWide ? 32 : 16;  // bits held before a symbol is looked up
  // With a 64-bit cache the paired look-up of the kept coefficients needs only its own bits, so
  // that a refill (to 57 bits or more) lasts four look-ups or more; the table proper (a code of
  // up to 16 bits, then its value) still gets kNeed. Each block ends with a refill (below), so
  // that which blocks are decoded does not depend on how far the look-ups read ahead.
  constexpr int kPairNeed = kWide ? JPG_FAST_BITS : kNeed;
  // The reader keeps its bits at the bottom of its word.
  int nb = r->nbits;
  JpgBitBuf acc = nb > 0 ? r->acc << (B - nb) : 0;
  // Fast refill from locals while at least 16 bytes are ahead and no marker is pending: eight
  // bytes at once when none of them is 0xFF, else byte by byte; the reader's own refill (window
  // moves, markers, the end of the data) otherwise.
  const MByte *const buf = r->buf;
  MLong pos = r->pos;
  MLong lim = r->marker ? 0 : r->len - 16;
#define JPG_FILL()                                                                      \
  do {                                                                                  \
    bool slow_ = pos >= lim;                                                            \
    if (kWide && !slow_) {                                                              \
      uint64_t w_;                                                                      \
      std::memcpy(&w_, buf + pos, 8);                                                   \
      const uint64_t x_ = ~w_; /* a 0xFF byte of w_ is a zero byte of x_ */             \
      if (((x_ - 0x0101010101010101ull) & ~x_ & 0x8080808080808080ull) == 0) {          \
        const int n_ = (B - 1 - nb) >> 3;                                               \
        acc |= static_cast<JpgBitBuf>((__builtin_bswap64(w_) >> nb) & (~0ull << (64 - nb - 8 * n_))); \
        pos += n_;                                                                      \
        nb += 8 * n_;                                                                   \
      }                                                                                 \
    }                                                                                   \
    while (!slow_ && nb <= B - 8) {                                                     \
      unsigned b_ = buf[pos];                                                           \
      if (b_ == 0xFF) {                                                                 \
        if (buf[pos + 1] != 0) {                                                        \
          slow_ = true;                                                                 \
          break;                                                                        \
        }                                                                               \
        pos += 2;                                                                       \
      } else {                                                                          \
        pos += 1;                                                                       \
      }                                                                                 \
      acc |= static_cast<JpgBitBuf>(b_) << (B - 8 - nb);                                \
      nb += 8;                                                                          \
    }                                                                                   \
    if (slow_ && nb <= B - 8) {                                                         \
      r->acc = nb > 0 ? acc >> (B - nb) : 0;                                            \
      r->nbits = nb;                                                                    \
      r->pos = pos;                                                                     \
      JpgFill(r);                                                                       \
      nb = r->nbits;                                                                    \
      acc = nb > 0 ? r->acc << (B - nb) : 0;                                            \
      pos = r->pos;                                                                     \
      lim = r->marker ? 0 : r->len - 16;                                                \
    }                                                                                   \
  } while (0)
#define JPG_DROP(n)  \
  do {               \
    acc <<= (n);     \
    nb -= (n);       \
  } while (0)
  // Decodes one symbol of table t into sym through the table proper; needs 16 bits in the cache.
  // A bit pattern that starts no code decodes as symbol 0 and uses no bits; met in the data
  // itself (not in the zero bits fed after a marker) it is recorded as damage.
#define JPG_DECODE(sym, t)                                                                 \
  do {                                                                                     \
    const unsigned e_ = (t)[acc >> (B - 8)];                                               \
    if (e_ < 0x4000) {                                                                     \
      if (__builtin_expect(!e_, 0) && nb - r->nphantom >= 16) r->badCode = MTrue;          \
      JPG_DROP(static_cast<int>(e_ & 63));                                                 \
      sym = static_cast<int>(e_ >> 6);                                                     \
    } else {                                                                               \
      const unsigned E_ = e_ & 63;                                                         \
      const unsigned e2_ = (t)[(e_ >> 6) + static_cast<unsigned>((acc << 8) >> (B - E_))]; \
      if (e2_) JPG_DROP(8 + static_cast<int>(e2_ & 63));                                   \
      else if (nb - r->nphantom >= 16) r->badCode = MTrue;                                 \
      sym = static_cast<int>(e2_ >> 6);                                                    \
    }                                                                                      \
  } while (0)
  // The next n (1..15) bits as a value: v, or v + 1 - 2^n when the top bit is 0.
#define JPG_RECEIVE(v, n)                                                                  \
  do {                                                                                     \
    const unsigned u_ = static_cast<unsigned>(acc >> (B - (n)));                           \
    JPG_DROP(n);                                                                           \
    const int m_ = static_cast<int>(u_ >> ((n) - 1)) - 1; /* 0 when the top bit is set */ \
    v = static_cast<int>(u_) + (m_ & (1 - (1 << (n))));                                    \
  } while (0)
#define JPG_PEEK() static_cast<unsigned>(acc >> (B - JPG_FAST_BITS))
  // An AC symbol through the table proper, at statement level in the coefficient loops: sixteen
  // zeros move on (continue), the end of block or a size beyond 10 ends the block; otherwise run
  // and s (its value's bit count, 1..10) are set and the cache holds the value's bits.
#define JPG_SLOW_SYMBOL(run)            \
  int rs_;                              \
  JPG_DECODE(rs_, act);                 \
  run = rs_ >> 4;                       \
  s = rs_ & 15;                         \
  if (!s) {                             \
    if (run == 15) {                    \
      k += 16;                          \
      continue;                         \
    }                                   \
    goto done;                          \
  }                                     \
  if (s > 10) {                         \
    res = AJL_ERR_CORRUPT;              \
    goto done;                          \
  }                                     \
  if (!kWide && nb < s) JPG_FILL()

  MRESULT res = AJL_OK;
  int j = 0;
  for (; j < n; ++j) {
    JpgBlockJob &job = jobs[j];
    int16_t *const coef = job.coef;
    const uint16_t *const dct = job.dct, *const act = job.act;
    job.last = 0;
    job.broken = MFalse;
    if (r->marker && nb - r->nphantom <= 0) {  // the data ended before this block
      job.broken = MTrue;
      continue;
    }
    int k = 1, last = 0, s;
    if (nb < kNeed) JPG_FILL();
    int diff = 0;
    if (const uint32_t f = JpgHuffFast(dct)[JPG_PEEK()]) {
      JPG_DROP(static_cast<int>(f & 63));
      diff = static_cast<int32_t>(f) >> 16;
    } else {
      JPG_DECODE(s, dct);
      if (s > 15) {
        res = AJL_ERR_CORRUPT;
        goto done;
      }
      if (s) {
        if (!kWide && nb < s) JPG_FILL();
        JPG_RECEIVE(diff, s);
      }
    }
    {
      const int16_t p = static_cast<int16_t>(*job.pred + diff);
      *job.pred = p;
      coef[0] = p;
    }
    {
      const int se = r->seKeep;
      const uint32_t *const fast = JpgHuffFast(act);
      const uint64_t *const fast2 = JpgHuffFast2(act);
      // Positions the caller keeps.
      while (k <= se) {
        if (nb < kPairNeed) JPG_FILL();
        if (const uint64_t f = fast2[JPG_PEEK()]) {
          if (__builtin_expect((f & (JPG_FAST_EOB | JPG_FAST_ZRL)) != 0, 0)) {
            JPG_DROP(static_cast<int>(f & 63));
            if (f & JPG_FAST_EOB) goto done;
            k += 16;
            continue;
          }
          const int k1 = k + static_cast<int>(f >> 6 & 15);
          if (__builtin_expect(k1 >= 63, 0)) {  // the block ends after the first: it alone
            JPG_DROP(static_cast<int>(f >> 17 & 63));
            if (k1 <= se) {
              coef[jpg_natural_order[k1]] = static_cast<int16_t>(f >> 32);
              last = k1;
            }
            k = k1 + 1;
            continue;
          }
          // The second symbol's position is the first's when there is no second.
          JPG_DROP(static_cast<int>(f & 63));
          const int k2 = k1 + static_cast<int>(f >> 12 & 31);
          if (k1 <= se) {
            coef[jpg_natural_order[k1]] = static_cast<int16_t>(f >> 32);
            last = k1;
          }
          if (k2 <= se) {
            coef[jpg_natural_order[k2]] = static_cast<int16_t>(f >> 48);
            last = k2;
          }
          k = k2 + 1;
          continue;
        }
        if (kPairNeed < kNeed && nb < kNeed) JPG_FILL();
        int run;
        JPG_SLOW_SYMBOL(run);
        k += run;
        int v;
        JPG_RECEIVE(v, s);
        if (k <= se) {
          coef[jpg_natural_order[k]] = static_cast<int16_t>(v);
          last = k;
        }
        ++k;
      }
      // Positions a scaled decode drops: only the code and value lengths matter.
      if (k <= 63 && __builtin_expect(!JpgHuffSkipBuilt(act), 0)) JpgHuffBuildSkip(act);
      const uint16_t *const skip = JpgHuffSkip(act);
      while (k <= 63) {
        if (nb < kNeed) JPG_FILL();
        const unsigned g = skip[acc >> (B - JPG_SKIP_BITS)];
        // A run of symbols that ends before position 63, so none of them closes the block.
        if (g && k + static_cast<int>(g >> 6 & 63) <= 63) {
          JPG_DROP(static_cast<int>(g & 63));
          k += g >> 6 & 63;
          if (g & JPG_SKIP_EOB) goto done;
          continue;
        }
        if (const uint32_t f = fast[JPG_PEEK()]) {
          JPG_DROP(static_cast<int>(f & 63));
          if (f & JPG_FAST_EOB) goto done;
          k += ((f >> 6) & 15) + 1;
          continue;
        }
        int run;
        JPG_SLOW_SYMBOL(run);
        JPG_DROP(s);
        k += run + 1;
      }
    }
 done:
    if (res) {
      ++j;
      break;
    }
    job.last = last;
    // A block ends with kNeed bits held or the marker pending, so that the next block's test for
    // the end of the data sees a cut that falls right after this block (else, with a cache the
    // last look-up emptied exactly at the cut, the next block would be read from the zero bits
    // past the data).
    if (nb < kNeed) JPG_FILL();
    if (r->marker && nb - r->nphantom < 0) {
      job.broken = MTrue;
      if (r->marker == 0xD9) {  // the data ended inside this block: the caller stops here
        ++j;
        break;
      }
    }
  }
#undef JPG_FILL
#undef JPG_DROP
#undef JPG_DECODE
#undef JPG_RECEIVE
#undef JPG_PEEK
#undef JPG_SLOW_SYMBOL
  r->acc = nb > 0 ? acc >> (B - nb) : 0;
  r->nbits = nb;
  r->pos = pos;
  *pres = res;
  return j;
}

MRESULT JpgDecBlock(JpgReader *r, int16_t *coef, int16_t *pred, const uint16_t *dct, const uint16_t *act,
                    int *lastPos, MBool *broken) {
  JpgBlockJob job = {coef, pred, dct, act, 0, MFalse};
  MRESULT res;
  JpgDecBlocks(r, &job, 1, &res);
  *lastPos = job.last;
  *broken = job.broken;
  return res;
}

// ---- progressive block routines ----

static inline MBool s_Ended(const JpgReader *r) { return r->marker && JpgRealBits(r) <= 0; }
static inline MRESULT s_After(const JpgReader *r) {
  return (r->marker == 0xD9 && JpgRealBits(r) < 0) ? AJL_ERR_CORRUPT : AJL_OK;
}

MRESULT JpgDecBlockDCFirst(JpgReader *r, int16_t *coef, int16_t *pred, const uint16_t *dct) {
  if (s_Ended(r)) return r->marker == 0xD9 ? AJL_ERR_CORRUPT : AJL_OK;
  int s = s_Decode(r, dct);
  if (s > 15) return AJL_ERR_CORRUPT;
  int diff = s ? s_Receive(r, s) : 0;
  int16_t p = static_cast<int16_t>(*pred + diff);
  *pred = p;
  coef[0] = static_cast<int16_t>(static_cast<int32_t>(p) * (1 << r->Al));
  return s_After(r);
}

MRESULT JpgDecBlockDCRefine(JpgReader *r, int16_t *coef) {
  if (s_Ended(r)) return r->marker == 0xD9 ? AJL_ERR_CORRUPT : AJL_OK;
  if (s_Bits(r, 1)) coef[0] = static_cast<int16_t>(coef[0] | (1 << r->Al));
  return s_After(r);
}

MRESULT JpgDecBlockACFirst(JpgReader *r, int16_t *coef, const uint16_t *act) {
  if (r->eobrun > 0) {
    r->eobrun--;
    return AJL_OK;
  }
  if (s_Ended(r)) return r->marker == 0xD9 ? AJL_ERR_CORRUPT : AJL_OK;
  const int Se = r->Se, Al = r->Al;
  for (int k = r->Ss; k <= Se; ++k) {
    int rs = s_Decode(r, act);
    int run = rs >> 4, s = rs & 15;
    if (s) {
      if (s > 10) return AJL_ERR_CORRUPT;
      k += run;
      int v = s_Receive(r, s);
      if (k > 63) return AJL_ERR_CORRUPT;
      coef[jpg_natural_order[k]] = static_cast<int16_t>(v * (1 << Al));
    } else if (run == 15) {
      k += 15;
    } else {
      r->eobrun = 1 << run;
      if (run) r->eobrun += static_cast<MLong>(s_Bits(r, run));
      r->eobrun--;
      break;
    }
  }
  return s_After(r);
}

MRESULT JpgDecBlockACRefine(JpgReader *r, int16_t *coef, const uint16_t *act) {
  const int Se = r->Se;
  const int p1 = 1 << r->Al, m1 = -p1;
  int k = r->Ss;
  if (r->eobrun == 0) {
    if (s_Ended(r)) return r->marker == 0xD9 ? AJL_ERR_CORRUPT : AJL_OK;
    for (; k <= Se; ++k) {
      int rs = s_Decode(r, act);
      int run = rs >> 4, s = rs & 15;
      int val = 0;
      if (s) {
        if (s != 1) return AJL_ERR_CORRUPT;
        val = s_Bits(r, 1) ? p1 : m1;
      } else if (run != 15) {
        r->eobrun = 1 << run;
        if (run) r->eobrun += static_cast<MLong>(s_Bits(r, run));
        break;
      }
      do {
        int16_t *c = coef + jpg_natural_order[k];
        if (*c != 0) {
          if (s_Bits(r, 1) && (*c & p1) == 0) *c = static_cast<int16_t>(*c >= 0 ? *c + p1 : *c + m1);
        } else {
          if (--run < 0) break;
        }
        ++k;
      } while (k <= Se);
      if (val) {
        if (k > 63) return AJL_ERR_CORRUPT;
        coef[jpg_natural_order[k]] = static_cast<int16_t>(val);
      }
    }
  }
  if (r->eobrun > 0) {
    for (; k <= Se; ++k) {
      int16_t *c = coef + jpg_natural_order[k];
      if (*c != 0 && s_Bits(r, 1) && (*c & p1) == 0) *c = static_cast<int16_t>(*c >= 0 ? *c + p1 : *c + m1);
    }
    r->eobrun--;
  }
  return s_After(r);
}
