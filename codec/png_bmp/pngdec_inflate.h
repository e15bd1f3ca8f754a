/* Resumable zlib/DEFLATE decoder used by the PNG decoder: fed compressed bytes from the image
 * data chunks, asked for one filtered row at a time. */
#ifndef SP_PNGDEC_INFLATE_H
#define SP_PNGDEC_INFLATE_H

#include <stdint.h>

/* One decoding-table entry. op: 0 literal; 16 + n base value with n extra bits; 64 invalid code;
 * 96 end of block; 1..15 link to a sub-table of 2^op entries starting at `val`. */
struct AmPngCode {
  uint8_t op;
  uint8_t bits;
  uint16_t val;
};

enum AmPngInflateMode : uint8_t {
  AM_INF_HEAD = 0,
  AM_INF_TYPE = 1,
  AM_INF_STORED = 2,
  AM_INF_COPY = 3,
  AM_INF_TABLE = 4,
  AM_INF_LENLENS = 5,
  AM_INF_CODELENS = 6,
  AM_INF_LEN = 7,
  AM_INF_LENEXT = 8,
  AM_INF_DIST = 9,
  AM_INF_DISTEXT = 10,
  AM_INF_MATCH = 11,
  AM_INF_LIT = 12,
  AM_INF_CHECK = 13,
  AM_INF_DONE = 14,
  AM_INF_BAD = 15
};

/* Root widths of the dynamic tables. A 10-bit literal/length root resolves nearly every code in
 * one lookup; the area below holds the worst case of both tables with these roots. */
#define AM_INF_LEN_ROOT 10
#define AM_INF_DIST_ROOT 8
#define AM_INF_CODES 3072
#define AM_INF_WINDOW_SIZE 32768

struct AmPngInflateState {
  const uint8_t *next_in;
  uint32_t avail_in;
  uint32_t total_in;
  uint8_t *next_out;
  uint32_t avail_out;
  uint32_t total_out;

  uint32_t have;  /* code lengths read so far */
  uint8_t mode;
  uint32_t last;  /* last-block flag */
  uint32_t havehdr;
  uint64_t hold;  /* bit accumulator (bits above `bits` are zero outside the fast loop) */
  uint32_t bits;
  uint32_t length; /* stored-block length or match length */
  uint32_t offset; /* match distance */
  uint32_t extra;  /* extra bits still to read */
  uint32_t ncode, nlen;
  uint32_t lenbits;
  const AmPngCode *lencode;
  uint32_t ndist;
  uint32_t distbits;
  const AmPngCode *distcode;
  AmPngCode *next;

  uint16_t lens[320];
  uint16_t work[288];
  AmPngCode codes[AM_INF_CODES];

  uint32_t wbits_limit;
  uint32_t wsize;
  uint32_t whave;
  uint32_t wnext;
  uint8_t *window; /* AM_INF_WINDOW_SIZE bytes, owned by the caller */
  /* Fast loop kernel; null selects the portable one. */
  void (*fast)(AmPngInflateState *s, uint32_t start);
};

/* Fixed Huffman tables of DEFLATE, in the entry format above. */
extern const AmPngCode am_lenfix[512];
extern const AmPngCode am_distfix[32];

/* The portable fast loop: decodes whole codes while at least 16 input bytes and 266 bytes of
 * output room remain. `start` is the output room the current call began with. */
void Amc_BitDecode(AmPngInflateState *s, uint32_t start);

/* Reset for a new stream: 0, or -2 for a null state. The window-bits limit and the window
 * pointer are kept. */
int Am_BitDecodeInit(AmPngInflateState *s);

/* Decodes as much as input and output room allow. 0 progress, 1 end of stream, -2 bad state,
 * -3 stream in error, -5 no progress possible. */
int Am_Png_Inflate(AmPngInflateState *s);

/* Builds a decoding table from s->lens. kind 0 code-length codes, 1 literal/length, 2 distance.
 * lens: `n` code lengths; *bits: in the wanted root width, out the root width used.
 * 0 success, -1 over-subscribed or incomplete, 1 table area exhausted. */
int Am_BuildHashTable(int kind, const uint16_t *lens, unsigned n, AmPngCode **table, uint32_t *bits,
                      AmPngCode *area_end);

#endif
