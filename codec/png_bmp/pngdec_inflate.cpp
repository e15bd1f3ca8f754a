// Resumable zlib/DEFLATE decoder of the PNG decoder.
//
// The slow path is a state machine that can stop at any input or output byte and resume later;
// the fast loop takes over while enough input and output room remain and decodes whole codes
// with a 64-bit bit accumulator. Matches reaching before the current call's output come from a
// 32 KB circular window that is updated after every call.
#include "pngdec_inflate.h"

#include <string.h>

#include "pngdec_tbl.h"

namespace {

// Input and output the fast loop needs at entry: 8-byte loads, and a longest match (258 bytes)
// written in 8-byte steps.
constexpr uint32_t kFastMinIn = 16;
constexpr uint32_t kFastMinOut = 258 + 8;

// Reads eight bytes as a little-endian 64-bit value on any host. memcpy allows any alignment, and
// the swap on big-endian hosts keeps byte 0 in the low bits, matching DEFLATE's
// least-significant-bit-first order.
inline uint64_t load64_le(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// `back` counts bytes back from the newest window byte, and wsize must be a power of two for the
// mask. Example: wsize 32768, wnext 100, back 300 gives idx 32568, so 200 bytes come from the
// window's end, then idx wraps to 0 for the rest. Callers cap n at back and check back against
// whave, so at most two passes run.
inline uint8_t *copy_from_window(const AmPngInflateState *s, uint8_t *out, uint32_t back, uint32_t n) {
  uint32_t mask = s->wsize - 1;
  uint32_t idx = (s->wnext - back) & mask;
  while (n) {
    uint32_t chunk = s->wsize - idx;
    if (chunk > n) chunk = n;
    memcpy(out, s->window + idx, chunk);
    out += chunk;
    n -= chunk;
    idx = 0;
  }
  return out;
}

// Copies a match of `len` bytes at distance `dist` within the output; may write up to 7 bytes
// past the end (the fast loop keeps room for that).
inline uint8_t *copy_match_fast(uint8_t *out, uint32_t dist, uint32_t len) {
  // With dist of 8 or more, each 8-byte memcpy reads bytes at least 8 behind the write point, so
  // the source never overlaps the destination. Shorter distances copy forward byte by byte so the
  // pattern repeats: dist 3, len 7 over "abc" gives "abcabca".
  const uint8_t *from = out - dist;
  if (dist >= 8) {
    uint8_t *end = out + len;
    do {
      memcpy(out, from, 8);
      out += 8;
      from += 8;
    } while (out < end);
    return end;
  }
  if (dist == 1) {
    memset(out, *from, len);
    return out + len;
  }
  for (uint32_t i = 0; i < len; ++i) out[i] = from[i];
  return out + len;
}

}  // namespace

// `start` is avail_out at entry to Am_Png_Inflate, so `beg` marks the first byte of this call's
// output and out - beg counts what the call has produced. The caller guarantees at least 16 input
// bytes, so in_last does not underflow. Every 8-byte load stays inside the input while in <
// in_last.
void Amc_BitDecode(AmPngInflateState *s, uint32_t start) {
  const uint8_t *in = s->next_in;
  const uint8_t *in_last = in + (s->avail_in - 8);
  uint8_t *out = s->next_out;
  uint8_t *const beg = out - (start - s->avail_out);
  // Each pass writes at most 258 match bytes plus 7 overshoot, or two literals, so requiring more
  // than kFastMinOut bytes of room keeps every write in bounds.
  uint8_t *const out_last = out + (s->avail_out - kFastMinOut);
  uint64_t hold = s->hold;
  uint32_t bits = s->bits;
  const AmPngCode *lcode = s->lencode;
  const AmPngCode *dcode = s->distcode;
  const uint64_t lmask = (1ull << s->lenbits) - 1;
  const uint64_t dmask = (1ull << s->distbits) - 1;
  AmPngCode here;
  uint32_t op, len, dist;

  do {
    hold |= load64_le(in) << bits;
    in += (63 - bits) >> 3;
    // bits plus eight times the bytes just advanced equals bits | 56 for any count below 64. For
    // example, bits 10 advances 6 bytes to 58, and 10 | 56 is 58. At least 56 bits are therefore
    // counted after each refill. Bits above the count are copies of input at `in`, and the next
    // load ORs the same bytes into the same places.
    bits |= 56;
    here = lcode[hold & lmask];
  // Re-entered with a sub-table entry after a root entry pointed onward.
  dolen:
    hold >>= here.bits;
    bits -= here.bits;
    op = here.op;
    if (op == 0) {
      *out++ = static_cast<uint8_t>(here.val);
      // A second literal often follows; there are enough bits for it (at least 41 left).
      here = lcode[hold & lmask];
      if (here.op == 0) {
        hold >>= here.bits;
        bits -= here.bits;
        *out++ = static_cast<uint8_t>(here.val);
      }
      // continue jumps to the loop condition, so input and output bounds are checked before the
      // next refill.
      continue;
    }
    // Length entries carry base 16 plus their count of extra bits. For example, op 18 with low
    // hold bits 0b10 adds 2 to the base length.
    if (op & 16) {
      len = here.val;
      op &= 15;
      if (op) {
        len += static_cast<uint32_t>(hold & ((1u << op) - 1));
        hold >>= op;
        bits -= op;
      }
      // No refill is needed: a length code with its extra bits takes at most 20 bits and a
      // distance code with its extra bits at most 28, which together fit in the 56 held.
      here = dcode[hold & dmask];
    dodist:
      hold >>= here.bits;
      bits -= here.bits;
      op = here.op;
      if (op & 16) {
        dist = here.val;
        op &= 15;
        if (op) {
          dist += static_cast<uint32_t>(hold & ((1u << op) - 1));
          hold >>= op;
          bits -= op;
        }
        uint32_t produced = static_cast<uint32_t>(out - beg);
        // A match reaching past this call's output starts in the window. For example, produced 5,
        // dist 12, len 10 gives back 7: seven window bytes are copied, then the remaining 3 come
        // from beg, because produced has become 12.
        if (dist > produced) {
          uint32_t back = dist - produced;
          // Reaching further back than the window holds refers to data never decoded.
          if (back > s->whave) {
            s->mode = AM_INF_BAD;
            break;
          }
          uint32_t n = back < len ? back : len;
          out = copy_from_window(s, out, back, n);
          len -= n;
          if (len == 0) continue;
        }
        out = copy_match_fast(out, dist, len);
      } else if ((op & 64) == 0) {
        here = dcode[here.val + (hold & ((1u << op) - 1))];
        goto dodist;
      } else {
        s->mode = AM_INF_BAD;
        break;
      }
    } else if ((op & 64) == 0) {
      here = lcode[here.val + (hold & ((1u << op) - 1))];
      goto dolen;
    } else if (op & 32) {
      s->mode = AM_INF_TYPE;
      break;
    } else {
      s->mode = AM_INF_BAD;
      break;
    }
  } while (in < in_last && out < out_last);

  // Give whole unused bytes back to the input and clear the bits above the count.
  uint32_t back = bits >> 3;
  in -= back;
  // For example, 58 counted bits return 7 whole bytes to the input and keep 2 bits.
  bits -= back << 3;
  // The slow path adds bytes into hold rather than ORing them, so the bits above the count must be
  // zero.
  hold &= (1ull << bits) - 1;

  uint32_t used = static_cast<uint32_t>(in - s->next_in);
  s->next_in = in;
  s->avail_in -= used;
  uint32_t wrote = static_cast<uint32_t>(out - s->next_out);
  s->next_out = out;
  s->avail_out -= wrote;
  s->hold = hold;
  s->bits = bits;
}

namespace {

// Copies the newest output of this call into the circular window.
void Am_WritePngWindow(AmPngInflateState *s, uint32_t start) {
  // `copy` is the number of bytes written by the current Am_Png_Inflate call. They sit
  // contiguously just before next_out, and the next call's output may be elsewhere, so they are
  // saved here.
  uint32_t copy = start - s->avail_out;
  // The first output after Am_BitDecodeInit sets up an empty window.
  if (s->wsize == 0) {
    s->wsize = AM_INF_WINDOW_SIZE;
    s->wnext = 0;
    s->whave = 0;
  }
  const uint8_t *end = s->next_out;
  // A call that produced a full window or more keeps only its last wsize bytes.
  if (copy >= s->wsize) {
    memcpy(s->window, end - s->wsize, s->wsize);
    s->wnext = 0;
    s->whave = s->wsize;
    return;
  }
  // `dist` is the room left before the circular buffer's end.
  uint32_t dist = s->wsize - s->wnext;
  if (dist > copy) dist = copy;
  memcpy(s->window + s->wnext, end - copy, dist);
  copy -= dist;
  // Wrapping: with wnext 32000 and copy 1000 in a 32768-byte window, 768 bytes fill the end and
  // 232 go to the start, leaving wnext at 232. A wrap means every slot has been written, so whave
  // becomes wsize.
  if (copy) {
    memcpy(s->window, end - copy, copy);
    s->wnext = copy;
    s->whave = s->wsize;
  } else {
    s->wnext += dist;
    if (s->wnext == s->wsize) s->wnext = 0;
    if (s->whave < s->wsize) s->whave += dist;
  }
}

}  // namespace

// Returns the decoder to expecting a new zlib header. It leaves the window buffer, the fast hook
// and wbits_limit as they are. wsize 0 makes the next output restart the window, and whave 0 makes
// any reference before the new output invalid.
int Am_BitDecodeInit(AmPngInflateState *s) {
  if (!s) return -2;
  s->total_in = s->total_out = 0;
  s->mode = AM_INF_HEAD;
  s->last = 0;
  s->havehdr = 0;
  s->hold = 0;
  s->bits = 0;
  s->length = s->offset = s->extra = 0;
  s->have = 0;
  s->wsize = s->whave = s->wnext = 0;
  s->lencode = s->distcode = s->next = s->codes;
  s->lenbits = s->distbits = 0;
  return 0;
}

// Builds a canonical Huffman lookup table at *table: kind 0 for code-length codes, 1 for
// literal/length, 2 for distance. *bits holds the requested root size on entry and the root
// actually used on return, and *table moves past the entries used. Codes longer than the root go
// into sub-tables reached through pointer entries. The function returns -1 for invalid lengths and
// 1 when the root or the space is too large.
int Am_BuildHashTable(int kind, const uint16_t *lens, unsigned n, AmPngCode **table, uint32_t *bits,
                      AmPngCode *area_end) {
  unsigned count[16] = {0};
  for (unsigned i = 0; i < n; ++i) {
    if (lens[i] > 15) return -1;
    count[lens[i]]++;
  }
  unsigned max = 15;
  while (max >= 1 && count[max] == 0) --max;
  AmPngCode *base = *table;
  // op 64 with a one-bit length means both entries decode as an invalid code.
  if (max == 0) {
    // No codes at all: two invalid entries, so that any use of the table is an error.
    if (area_end - base < 2) return 1;
    base[0] = base[1] = AmPngCode{64, 1, 0};
    *table += 2;
    *bits = 1;
    return 0;
  }
  // The root lies between the shortest and longest code. For example, a request of 9 with max 7
  // gives a root of 7.
  unsigned min = 1;
  while (min < max && count[min] == 0) ++min;
  unsigned root = *bits;
  if (root > max) root = max;
  if (root < min) root = min;
  if (root > 10) return 1;  // the callers ask for at most 10 root bits

  // `left` counts code values still unused at each length. Lengths {1,2,2} leave 1 after length 1
  // and 0 after length 2, which is a complete set.
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left <<= 1;
    left -= static_cast<int>(count[len]);
    if (left < 0) return -1;  // over-subscribed
  }
  // An incomplete set is accepted only as the single one-bit code a sparse block may use.
  if (left > 0 && (kind == 0 || max != 1)) return -1;

  // First canonical code of each length.
  unsigned next_code[16] = {0};
  // count[0] is cleared so unused symbols do not shift the codes. Lengths A=2, B=1, C=3, D=3 give
  // first codes 0, 2, 6 for lengths 1, 2, 3, so B=0, A=10, C=110, D=111.
  unsigned code = 0;
  count[0] = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    code = (code + count[len - 1]) << 1;
    next_code[len] = code;
  }
  // Codes are packed most significant bit first into a stream read least significant bit first, so
  // a table index is the code reversed: reverse(6, 3) is 3.
  auto reverse = [](unsigned c, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i) r |= ((c >> i) & 1u) << (len - 1 - i);
    return r;
  };

  // Depth of the sub-table below each root entry: the longest code sharing that root prefix.
  const unsigned rsize = 1u << root;
  const unsigned rmask = rsize - 1;
  // Sized for the 10-bit root limit enforced above.
  uint8_t subbits[1u << 10];
  bool need_sub = max > root;
  if (need_sub) {
    memset(subbits, 0, rsize);
    unsigned nc[16];
    // A copy of next_code is used, so the fill pass below hands out the same codes in the same
    // symbol order.
    memcpy(nc, next_code, sizeof nc);
    for (unsigned sym = 0; sym < n; ++sym) {
      unsigned len = lens[sym];
      if (len == 0) continue;
      unsigned r = reverse(nc[len]++, len);
      if (len > root) {
        // The low root bits of the reversed code are the code's first root bits in stream order,
        // which pick the root entry.
        unsigned p = r & rmask;
        if (len - root > subbits[p]) subbits[p] = static_cast<uint8_t>(len - root);
      }
    }
  }
  uint16_t suboff[1u << 10];
  // Sub-tables are placed after the 2^root root entries in increasing root index order. Offsets
  // must fit the 16-bit val field, as checked below.
  size_t used = rsize;
  if (need_sub) {
    for (unsigned p = 0; p < rsize; ++p) {
      if (subbits[p]) {
        suboff[p] = static_cast<uint16_t>(used);
        used += 1u << subbits[p];
      }
    }
  }
  if (used > static_cast<size_t>(area_end - base) || used > 0xFFFF) return 1;
  // Slots no code covers, possible only for the single one-bit code allowed above, decode as
  // invalid.
  for (size_t i = 0; i < used; ++i) base[i] = AmPngCode{64, 1, 0};

  for (unsigned sym = 0; sym < n; ++sym) {
    unsigned len = lens[sym];
    if (len == 0) continue;
    // Symbols outside the ranges mapped below keep op 64, an invalid entry.
    AmPngCode e{64, 0, 0};
    if (kind == 0) {
      e = AmPngCode{0, 0, static_cast<uint16_t>(sym)};
    } else if (kind == 1) {
      // End of block is op 96. Length and distance entries carry 16 plus their extra-bit count
      // over a base value.
      if (sym < 256) e = AmPngCode{0, 0, static_cast<uint16_t>(sym)};
      else if (sym == 256) e = AmPngCode{96, 0, 0};
      else if (sym < 286) e = AmPngCode{static_cast<uint8_t>(16 + am_len_extra[sym - 257]), 0, am_len_base[sym - 257]};
    } else {
      if (sym < 30) e = AmPngCode{static_cast<uint8_t>(16 + am_dist_extra[sym]), 0, am_dist_base[sym]};
    }
    unsigned r = reverse(next_code[len]++, len);
    if (len <= root) {
      e.bits = static_cast<uint8_t>(len);
      // A short code fills every root slot whose low len bits match. With root 9 and len 7, slots
      // r, r+128, r+256 and r+384 are filled.
      for (unsigned i = r; i < rsize; i += 1u << len) base[i] = e;
    } else {
      unsigned p = r & rmask;
      unsigned sb = subbits[p];
      // The pointer entry is the same for every long code sharing this prefix: op is the sub-table
      // index bits, bits is the root to drop, and val is the offset.
      base[p] = AmPngCode{static_cast<uint8_t>(sb), static_cast<uint8_t>(root), suboff[p]};
      AmPngCode *sub = base + suboff[p];
      // The root bits are already dropped through the pointer, so only the remaining len - root
      // bits are counted here.
      e.bits = static_cast<uint8_t>(len - root);
      for (unsigned i = r >> root; i < (1u << sb); i += 1u << (len - root)) sub[i] = e;
    }
  }
  *table += used;
  *bits = root;
  return 0;
}

// Decodes as much as input and output allow. It returns 0 after progress, 1 once the stream's
// trailer is read, -3 on bad data, -2 on bad arguments or state, and -5 when nothing moved. Output
// reached through back-references before this call comes from the window.
int Am_Png_Inflate(AmPngInflateState *s) {
  if (!s || !s->next_out || (!s->next_in && s->avail_in != 0) || !s->window) return -2;
  // Modes ordered after AM_INF_BAD are not valid states.
  if (s->mode > AM_INF_BAD) return -2;
  if (s->mode == AM_INF_BAD) return -3;

  const uint8_t *next = s->next_in;
  uint32_t have = s->avail_in;
  uint8_t *put = s->next_out;
  uint32_t left = s->avail_out;
  uint64_t hold = s->hold;
  uint32_t bits = s->bits;
  const uint32_t in_start = have;
  const uint32_t out_start = left;
  int ret = 0;
  AmPngCode here, last;
  uint32_t copy;

// LOAD() writes the local copies into the state and RESTORE() reads them back. Together they
// bracket the fast loop, which works on the state fields directly.
#define LOAD() (s->next_in = next, s->avail_in = have, s->next_out = put, s->avail_out = left, \
                s->hold = hold, s->bits = bits)
#define RESTORE() (next = s->next_in, have = s->avail_in, put = s->next_out, left = s->avail_out, \
                   hold = s->hold, bits = s->bits)
// Running out of input leaves with the mode unchanged, so the current case restarts on the next
// call with the bits gathered so far kept in hold. Each case therefore gathers bits before
// dropping any.
#define PULLBYTE()                                   \
  do {                                               \
    if (have == 0) goto leave;                       \
    have--;                                          \
    hold += static_cast<uint64_t>(*next++) << bits;  \
    bits += 8;                                       \
  } while (0)
#define NEEDBITS(n)                                   \
  do {                                                \
    while (bits < static_cast<uint32_t>(n)) PULLBYTE(); \
  } while (0)
#define BITS(n) (static_cast<uint32_t>(hold) & ((1u << (n)) - 1))
#define DROPBITS(n)                          \
  do {                                       \
    hold >>= (n);                            \
    bits -= static_cast<uint32_t>(n);        \
  } while (0)

  for (;;) {
    switch (s->mode) {
      case AM_INF_HEAD: {
        NEEDBITS(16);
        uint32_t cmf = BITS(8), flg = (static_cast<uint32_t>(hold) >> 8) & 0xFF;
        // The header passes when the two bytes, read as a big-endian number, are a multiple of 31,
        // the method is 8, and the window exponent fits wbits_limit. For example, 0x78 0x9C gives
        // 30876, which is 31 × 996.
        if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) + 8 > s->wbits_limit) {
          s->mode = AM_INF_BAD;
          break;
        }
        DROPBITS(16);
        s->havehdr = 1;
        s->mode = AM_INF_TYPE;
        break;
      }
      case AM_INF_TYPE:
        // After the final block, the stream is byte-aligned and the trailer follows.
        if (s->last) {
          DROPBITS(bits & 7);
          s->mode = AM_INF_CHECK;
          break;
        }
        NEEDBITS(3);
        // BFINAL comes first, then the two-bit block type.
        s->last = BITS(1);
        DROPBITS(1);
        switch (BITS(2)) {
          case 0: s->mode = AM_INF_STORED; break;
          case 1:
            s->lencode = am_lenfix;
            s->lenbits = 9;
            s->distcode = am_distfix;
            s->distbits = 5;
            s->mode = AM_INF_LEN;
            break;
          case 2: s->mode = AM_INF_TABLE; break;
          default: s->mode = AM_INF_BAD; break;
        }
        DROPBITS(2);
        break;
      case AM_INF_STORED:
        // If NEEDBITS leaves here, bits is a multiple of 8 on resume, so repeating this drop
        // removes nothing.
        DROPBITS(bits & 7);
        NEEDBITS(32);
        // NLEN must be the ones' complement of LEN.
        if ((hold & 0xFFFF) != (((hold >> 16) & 0xFFFF) ^ 0xFFFF)) {
          s->mode = AM_INF_BAD;
          break;
        }
        s->length = static_cast<uint32_t>(hold & 0xFFFF);
        DROPBITS(32);
        s->mode = AM_INF_COPY;
        break;
      case AM_INF_COPY:
        // Whole bytes still in the accumulator come first.
        while (s->length && bits >= 8) {
          if (left == 0) goto leave;
          *put++ = static_cast<uint8_t>(hold);
          left--;
          DROPBITS(8);
          s->length--;
        }
        copy = s->length;
        if (copy) {
          if (copy > have) copy = have;
          if (copy > left) copy = left;
          // No input or no output room: wait for the next call.
          if (copy == 0) goto leave;
          memcpy(put, next, copy);
          have -= copy;
          next += copy;
          left -= copy;
          put += copy;
          s->length -= copy;
          break;
        }
        s->mode = AM_INF_TYPE;
        break;
      case AM_INF_TABLE:
        NEEDBITS(14);
        s->nlen = BITS(5) + 257;
        DROPBITS(5);
        s->ndist = BITS(5) + 1;
        DROPBITS(5);
        s->ncode = BITS(4) + 4;
        DROPBITS(4);
        // DEFLATE allows at most 286 literal/length and 30 distance codes.
        if (s->nlen > 286 || s->ndist > 30) {
          s->mode = AM_INF_BAD;
          break;
        }
        s->have = 0;
        s->mode = AM_INF_LENLENS;
        break;
      case AM_INF_LENLENS: {
        while (s->have < s->ncode) {
          NEEDBITS(3);
          s->lens[am_clen_order[s->have++]] = static_cast<uint16_t>(BITS(3));
          DROPBITS(3);
        }
        while (s->have < 19) s->lens[am_clen_order[s->have++]] = 0;
        s->next = s->codes;
        s->lencode = s->next;
        // Code-length codes are at most 7 bits long, so this root covers all of them and the table
        // has no sub-tables. A single lookup in the loop below is enough.
        s->lenbits = 7;
        if (Am_BuildHashTable(0, s->lens, 19, &s->next, &s->lenbits, s->codes + AM_INF_CODES) != 0) {
          s->mode = AM_INF_BAD;
          break;
        }
        s->have = 0;
        s->mode = AM_INF_CODELENS;
        break;
      }
      case AM_INF_CODELENS: {
        // Both alphabets' lengths form one sequence, so a repeat may run from the literal/length
        // part into the distance part.
        while (s->have < s->nlen + s->ndist) {
          for (;;) {
            here = s->lencode[BITS(s->lenbits)];
            if (here.bits <= bits) break;
            PULLBYTE();
          }
          if (here.val < 16) {
            DROPBITS(here.bits);
            s->lens[s->have++] = here.val;
            continue;
          }
          uint32_t len = 0;
          if (here.val == 16) {
            // Gathering the code and its extra bits before dropping anything lets a restart find
            // the same code again.
            NEEDBITS(here.bits + 2);
            DROPBITS(here.bits);
            if (s->have == 0) {
              s->mode = AM_INF_BAD;
              break;
            }
            len = s->lens[s->have - 1];
            copy = 3 + BITS(2);
            DROPBITS(2);
          } else if (here.val == 17) {
            NEEDBITS(here.bits + 3);
            DROPBITS(here.bits);
            copy = 3 + BITS(3);
            DROPBITS(3);
          } else {
            NEEDBITS(here.bits + 7);
            DROPBITS(here.bits);
            copy = 11 + BITS(7);
            DROPBITS(7);
          }
          if (s->have + copy > s->nlen + s->ndist) {
            s->mode = AM_INF_BAD;
            break;
          }
          while (copy--) s->lens[s->have++] = static_cast<uint16_t>(len);
        }
        // The breaks above only leave the while loop; this one ends the case so the BAD state is
        // handled.
        if (s->mode == AM_INF_BAD) break;
        if (s->lens[256] == 0) {  // a block must be able to end
          s->mode = AM_INF_BAD;
          break;
        }
        s->next = s->codes;
        s->lencode = s->next;
        s->lenbits = AM_INF_LEN_ROOT;
        // The distance table is built into the same code area, after the literal/length table that
        // advanced s->next.
        if (Am_BuildHashTable(1, s->lens, s->nlen, &s->next, &s->lenbits, s->codes + AM_INF_CODES) != 0) {
          s->mode = AM_INF_BAD;
          break;
        }
        s->distcode = s->next;
        s->distbits = AM_INF_DIST_ROOT;
        if (Am_BuildHashTable(2, s->lens + s->nlen, s->ndist, &s->next, &s->distbits,
                              s->codes + AM_INF_CODES) != 0) {
          s->mode = AM_INF_BAD;
          break;
        }
        s->mode = AM_INF_LEN;
        break;
      }
      case AM_INF_LEN:
        // The fast loop runs only with at least 16 input bytes and 266 bytes of output room.
        // s->fast may replace it.
        if (have >= kFastMinIn && left >= kFastMinOut) {
          LOAD();
          (s->fast ? s->fast : Amc_BitDecode)(s, out_start);
          // The fast loop may have changed the mode, to TYPE or BAD, and the switch continues from
          // there.
          RESTORE();
          break;
        }
        for (;;) {
          here = s->lencode[BITS(s->lenbits)];
          if (here.bits <= bits) break;
          PULLBYTE();
        }
        // A nonzero op below 16 is a sub-table pointer. Literals have op 0 and are excluded.
        if (here.op && (here.op & 0xF0) == 0) {
          last = here;
          for (;;) {
            // The sub-table index is the bits after the root. The fit check counts the root bits
            // too, because neither part has been dropped yet.
            here = s->lencode[last.val + (BITS(last.bits + last.op) >> last.bits)];
            if (static_cast<uint32_t>(last.bits) + here.bits <= bits) break;
            PULLBYTE();
          }
          DROPBITS(last.bits);
        }
        DROPBITS(here.bits);
        // This holds the literal byte or the base match length, depending on the op.
        s->length = here.val;
        if (here.op == 0) {
          s->mode = AM_INF_LIT;
          break;
        }
        if (here.op & 32) {
          s->mode = AM_INF_TYPE;
          break;
        }
        if (here.op & 64) {
          s->mode = AM_INF_BAD;
          break;
        }
        s->extra = here.op & 15;
        s->mode = AM_INF_LENEXT;
        break;
      case AM_INF_LENEXT:
        if (s->extra) {
          NEEDBITS(s->extra);
          s->length += BITS(s->extra);
          DROPBITS(s->extra);
        }
        s->mode = AM_INF_DIST;
        break;
      case AM_INF_DIST:
        for (;;) {
          here = s->distcode[BITS(s->distbits)];
          if (here.bits <= bits) break;
          PULLBYTE();
        }
        if ((here.op & 0xF0) == 0) {
          last = here;
          for (;;) {
            here = s->distcode[last.val + (BITS(last.bits + last.op) >> last.bits)];
            if (static_cast<uint32_t>(last.bits) + here.bits <= bits) break;
            PULLBYTE();
          }
          DROPBITS(last.bits);
        }
        DROPBITS(here.bits);
        if (here.op & 64) {
          s->mode = AM_INF_BAD;
          break;
        }
        s->offset = here.val;
        s->extra = here.op & 15;
        s->mode = AM_INF_DISTEXT;
        break;
      case AM_INF_DISTEXT:
        if (s->extra) {
          NEEDBITS(s->extra);
          s->offset += BITS(s->extra);
          DROPBITS(s->extra);
        }
        // A distance reaching beyond the window plus this call's output is rejected. For example,
        // whave 0, 5 bytes produced and offset 6 is bad.
        if (s->offset > s->whave + (out_start - left)) {
          s->mode = AM_INF_BAD;
          break;
        }
        s->mode = AM_INF_MATCH;
        break;
      case AM_INF_MATCH: {
        // Each pass copies one piece and stays in MATCH until the length runs out. A window part
        // comes first, capped at `back`, so the rest is then taken from this call's output.
        if (left == 0) goto leave;
        uint32_t produced = out_start - left;
        if (s->offset > produced) {
          uint32_t back = s->offset - produced;
          copy = back < s->length ? back : s->length;
          if (copy > left) copy = left;
          put = copy_from_window(s, put, back, copy);
        } else {
          copy = s->length < left ? s->length : left;
          const uint8_t *from = put - s->offset;
          // Forward byte copying repeats the pattern when the offset is shorter than the copy.
          for (uint32_t i = 0; i < copy; ++i) put[i] = from[i];
          put += copy;
        }
        left -= copy;
        s->length -= copy;
        if (s->length == 0) s->mode = AM_INF_LEN;
        break;
      }
      case AM_INF_LIT:
        if (left == 0) goto leave;
        *put++ = static_cast<uint8_t>(s->length);
        left--;
        s->mode = AM_INF_LEN;
        break;
      case AM_INF_CHECK:
        // The Adler-32 trailer is read but not compared: image data is covered by chunk CRCs.
        NEEDBITS(32);
        DROPBITS(32);
        s->mode = AM_INF_DONE;
        break;
      case AM_INF_DONE:
        ret = 1;
        goto leave;
      case AM_INF_BAD:
        ret = -3;
        goto leave;
      default:
        return -2;
    }
  }

leave:
  LOAD();
  s->total_in += in_start - have;
  s->total_out += out_start - left;
  // The window is updated whenever it exists, or on the first output while the data is valid.
  if (s->wsize || (out_start != left && s->mode < AM_INF_BAD)) Am_WritePngWindow(s, out_start);
  // Neither input consumed nor output produced is reported as -5.
  if (ret == 0 && in_start == have && out_start == left) ret = -5;
  return ret;
#undef LOAD
#undef RESTORE
#undef PULLBYTE
#undef NEEDBITS
#undef BITS
#undef DROPBITS
}
