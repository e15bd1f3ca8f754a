// Body of the entropy coder of one block, included by the portable kernel (cjpeg_huff.cpp) and
// by its twin (cjpeg_avx2.cpp) inside their own namespaces. The includer first defines
// s_Zigzag(coef, at) for a block in natural order and s_ZigzagIn(coef, at) for one already in
// zig-zag order: for the coefficient v at zig-zag position k each sets at[k] = 66 k + v + 32
// when v lies within -32..32, and 66 k + 65 otherwise (an entry the run table leaves empty): v + 32
// as an unsigned 16-bit value, no more than 65 (JPG_RUN_ROW, the run table's row of 66 entries);
// it returns a mask with bit k set when the coefficient is not 0. The coder walks the set bits,
// so a block costs its non-zero coefficients, not 63 positions, and the entry of a run of zeros
// up to p is at[p] less 66 (k + 1), k the position coded before it. The template argument kZig
// tells the order of the coefficients the coder is given.
//
// An includer that defines JPG_BLOCK_WIDE supplies a coder of its own, s_CodeBlockWide (declared
// below, defined after the include), which the one-block and run coders call in place of
// s_CodeBlockBits; JPG_EMIT then stays defined for it, and the includer undefines it.

// Writes the 32 bits of v, most significant byte first; a 0xFF byte gets a stuffed 0x00.
static inline MByte *s_Out32(MByte *p, uint32_t v) {
  const uint32_t inv = ~v;  // a 0xFF byte of v is a zero byte of inv
  if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
    p[0] = static_cast<MByte>(v >> 24), p[1] = static_cast<MByte>(v >> 16), p[2] = static_cast<MByte>(v >> 8),
    p[3] = static_cast<MByte>(v);
    return p + 4;
  }
  for (int sh = 24; sh >= 0; sh -= 8) {
    const MByte b = static_cast<MByte>(v >> sh);
    *p++ = b;
    if (b == 0xFF) *p++ = 0;
  }
  return p;
}

// The same for the 64 bits of v.
static inline MByte *s_Out64(MByte *p, uint64_t v) {
  const uint64_t inv = ~v;
  if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t be = __builtin_bswap64(v);
    std::memcpy(p, &be, 8);
#else
    for (int i = 0; i < 8; ++i) p[i] = static_cast<MByte>(v >> (56 - 8 * i));
#endif
    return p + 8;
  }
  p = s_Out32(p, static_cast<uint32_t>(v >> 32));
  return s_Out32(p, static_cast<uint32_t>(v));
}

// Bit count of a magnitude (0 for 0).
static inline int s_Category(unsigned a) { return a ? 32 - __builtin_clz(a) : 0; }

#if !defined(JPG_BLOCK_BYTEWISE)

// Appends len (1..27) bits that are already limited to len bits. Inside a block the accumulator
// fills all its 64 bits before they go out as one word (cnt: its free bits; bits above the
// valid ones are shifted out before they are written); between calls at most 31 bits stay
// pending, between the blocks of one call up to 63.
#define JPG_EMIT(bits, len)                                  \
  do {                                                       \
    const int n_ = (len);                                    \
    const uint64_t b_ = (bits);                              \
    if (n_ < cnt) {                                          \
      acc = (acc << n_) | b_;                                \
      cnt -= n_;                                             \
    } else {                                                 \
      const int r_ = n_ - cnt;                               \
      wp = s_Out64(wp, (acc << cnt) | (b_ >> r_));           \
      acc = b_;                                              \
      cnt = 64 - r_;                                         \
    }                                                        \
  } while (0)

// The bit writer's state while blocks are coded one after another: the accumulator holds the
// 64 - cnt pending bits (up to 63 between blocks of one call).
struct BlockBits {
  uint64_t acc;
  int cnt;
  MByte *wp;
};

static inline BlockBits s_BitsIn(const JpgEncBitWriter *bw) { return {bw->acc, 64 - bw->nbits, bw->wp}; }

// Back into the writer with at most 31 bits pending; wp0 is where the writer stood before s_BitsIn.
static inline void s_BitsOut(JpgEncBitWriter *bw, BlockBits s, const MByte *wp0) {
  int nbits = 64 - s.cnt;
  if (nbits >= 32) {
    nbits -= 32;
    s.wp = s_Out32(s.wp, static_cast<uint32_t>(s.acc >> nbits));
  }
  bw->acc = s.acc;
  bw->nbits = nbits;
  bw->wp = s.wp;
  bw->room -= static_cast<MLong>(s.wp - wp0);
}

// Nothing to finish at the end of a block: every word went out stuffed.
static inline MByte *s_BlockEnd(MByte *, MByte *wp, uint64_t) { return wp; }

#else

// Appends len (1..56) bits that are already limited to len bits, without a jump on the data
// (t_ = cnt + len lies within 1..63, so 64 - t_ is (0 - t_) & 63 and t_ rounded down to whole
// bytes is t_ & 56):
// the pending bits sit at the top of the accumulator (cnt of them, 0..7, every bit below them
// 0), the new ones go in below them, and all eight bytes are stored while the pointer moves on
// by the complete bytes only (the rest is written again by the next emission). The bytes go out
// raw; the block's end stuffs its 0xFF bytes (s_BlockEnd). Whether any of them is 0xFF is kept
// from the words themselves (ffs): a 0xFF byte of acc is a zero byte of ~acc, which sets that
// byte's top bit in (~acc - 0x01..01) & acc (a byte above a zero byte may be set too, never
// without one); the partial byte holds at most 7 bits and the bytes below it are 0, so a set top
// bit means a complete 0xFF byte went out, and the block's bytes need not be read back.
#define JPG_EMIT(bits, len)                                          \
  do {                                                               \
    const unsigned t_ = static_cast<unsigned>(cnt) + (len);          \
    acc |= static_cast<uint64_t>(bits) << ((0u - t_) & 63);          \
    ffs |= (~acc - 0x0101010101010101ull) & acc;                     \
    s_StoreBE64(wp, acc);                                            \
    wp += t_ >> 3;                                                   \
    acc <<= t_ & 56;                                                 \
    cnt = static_cast<int>(t_ & 7);                                  \
  } while (0)

static inline void s_StoreBE64(MByte *p, uint64_t v) {
  const uint64_t be = __builtin_bswap64(v);
  std::memcpy(p, &be, 8);
}

// The state while blocks are coded: cnt (0..7) pending bits at the top of acc, the bits below
// them 0; every byte before wp is complete and stuffed.
struct BlockBits {
  uint64_t acc;
  int cnt;
  MByte *wp;
};

// The writer's complete pending bytes go out (stuffed) first, so that at most 7 bits stay.
static inline BlockBits s_BitsIn(const JpgEncBitWriter *bw) {
  int nbits = bw->nbits;
  MByte *wp = bw->wp;
  while (nbits >= 8) {
    nbits -= 8;
    const MByte b = static_cast<MByte>(bw->acc >> nbits);
    *wp++ = b;
    if (b == 0xFF) *wp++ = 0;
  }
  return {nbits ? bw->acc << (64 - nbits) : 0, nbits, wp};
}

// Back into the writer (at most 7 bits pending); wp0 is where the writer stood before s_BitsIn.
static inline void s_BitsOut(JpgEncBitWriter *bw, BlockBits s, const MByte *wp0) {
  bw->acc = (s.acc >> 1) >> (63 - s.cnt);
  bw->nbits = s.cnt;
  bw->wp = s.wp;
  bw->room -= static_cast<MLong>(s.wp - wp0);
}

// Stuffs a 0x00 after every 0xFF of the raw bytes [from, wp) a block wrote, where the first
// 0xFF is at ff (s_FirstFF, defined by the includer, gives wp when there is none); returns the
// new end. The bytes move up in place: the slack beyond the buffer holds a block stuffed. ffs:
// the emissions' flags (JPG_EMIT); without a top bit set no byte is 0xFF and none is read.
static inline MByte *s_BlockEnd(MByte *from, MByte *wp, uint64_t ffs) {
  if (__builtin_expect((ffs & 0x8080808080808080ull) == 0, 1)) return wp;
  MByte *ff = s_FirstFF(from, wp);
  if (__builtin_expect(ff == wp, 1)) return wp;
  ptrdiff_t extra = 0;
  for (const MByte *q = ff; q < wp; ++q) extra += *q == 0xFF;
  MByte *dst = wp + extra;
  for (MByte *src = wp; src > ff;) {
    const MByte b = *--src;
    if (b == 0xFF) *--dst = 0;
    *--dst = b;
  }
  return wp + extra;
}

#endif

// The code of the block's DC difference from the predictor and its value bits, as one emission
// (code << category | value bits) of *len bits (at most 16 + 11); false, with *bits and *len
// left alone, where the table has no code for the difference.
static inline bool s_DcBits(const JpgEncBitWriter *bw, const int16_t *coef, const JpgEncComponent *c, uint32_t *bits,
                            int *len) {
  const int diff = coef[0] - c->pred;
  const int cat = s_Category(static_cast<unsigned>(diff < 0 ? -diff : diff));
  const JpgHuffCode *dc = bw->dc[c->td];
  if (cat > 11 || !dc[cat].len) return false;
  const uint32_t dv = static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << cat) - 1);
  *bits = static_cast<uint32_t>(dc[cat].code) << cat | dv;
  *len = dc[cat].len + cat;
  return true;
}

// Codes one block into the state (the writer gives the tables); AJL_ERR_DATA_END where the
// tables have no code for it. Always inlined, so that the state stays in registers.
template <bool kZig>
__attribute__((always_inline)) static inline MRESULT s_CodeBlockBits(const JpgEncBitWriter *bw, BlockBits &st, const int16_t *coef,
                                      JpgEncComponent *c) {
  alignas(32) uint16_t at[64];
  uint64_t nz = (kZig ? s_ZigzagIn(coef, at) : s_Zigzag(coef, at)) & ~static_cast<uint64_t>(1);
  uint32_t dcBits;
  int dcLen;
  if (!s_DcBits(bw, coef, c, &dcBits, &dcLen)) return AJL_ERR_DATA_END;  // no code for this difference
  const JpgHuffCode *ac = bw->ac[c->ta];
  const uint32_t *acRun = bw->acRun[c->ta];
  c->pred = coef[0];
  uint64_t acc = st.acc;
  int cnt = st.cnt;
  MByte *wp = st.wp;
  MByte *const wpBlock = wp;
  [[maybe_unused]] uint64_t ffs = 0;  // the tuned emission's 0xFF flags
  MRESULT res = AJL_OK;
  JPG_EMIT(dcBits, dcLen);
  // Unsigned positions and table places: they index without widening.
  uint32_t next = JPG_RUN_ROW;  // 66 (k + 1), k the last coded position
  while (nz) {
    const uint32_t p = static_cast<uint32_t>(__builtin_ctzll(nz));
    nz &= nz - 1;
    // Code and value bits of a run of up to 62 zeros and a value of -32..32 from one look-up;
    // an empty entry is a longer value, a run of 16 or more, or a symbol without a code.
    const uint32_t e = acRun[at[p] - next];
    if (__builtin_expect(e != 0, 1)) {
      JPG_EMIT(e >> 5, e & 31);
      next = JPG_RUN_ROW * p + JPG_RUN_ROW;
      continue;
    }
    int run = static_cast<int>(p - next / JPG_RUN_ROW);
    while (run > 15) {
      if (!ac[0xF0].len) {  // a table without ZRL
        res = AJL_ERR_DATA_END;
        goto done;
      }
      JPG_EMIT(ac[0xF0].code, ac[0xF0].len);
      run -= 16;
    }
    next = JPG_RUN_ROW * p + JPG_RUN_ROW;
    const int v = coef[kZig ? p : jpg_natural_order[p]];
    const unsigned mag = static_cast<unsigned>(v < 0 ? -v : v);
    if (mag <= 32) {  // the run's remainder and the value from the table
      const uint32_t r = acRun[run * JPG_RUN_ROW + v + 32];
      if (!r) {  // no code for the symbol
        res = AJL_ERR_DATA_END;
        goto done;
      }
      JPG_EMIT(r >> 5, r & 31);
      continue;
    }
    const int cat = 32 - __builtin_clz(mag);  // a coded coefficient is never 0
    const JpgHuffCode h = ac[run * 16 + (cat & 15)];
    if (__builtin_expect(cat > 10 || !h.len, 0)) {  // beyond the baseline range, or no code for the symbol
      res = AJL_ERR_DATA_END;
      goto done;
    }
    const uint32_t vv = static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << cat) - 1);
    JPG_EMIT(static_cast<uint32_t>(h.code) << cat | vv, h.len + cat);
  }
  if (next != JPG_RUN_ROW * 64) JPG_EMIT(ac[0].code, ac[0].len);  // end of block
done:
  st.acc = acc;
  st.cnt = cnt;
  st.wp = s_BlockEnd(wpBlock, wp, ffs);
  return res;
}

#if defined(JPG_BLOCK_WIDE)
template <bool kZig>
__attribute__((always_inline)) static inline MRESULT s_CodeBlockWide(const JpgEncBitWriter *bw, BlockBits &st,
                                                                     const int16_t *coef, JpgEncComponent *c);
#define JPG_BLOCK_CODER s_CodeBlockWide
#else
#define JPG_BLOCK_CODER s_CodeBlockBits
#endif

static MRESULT s_CodeBlock(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *c) {
  const MByte *const wp0 = bw->wp;
  BlockBits st = s_BitsIn(bw);
  const MRESULT res = JPG_BLOCK_CODER<false>(bw, st, coef, c);
  s_BitsOut(bw, st, wp0);
  if (res) return res;
  if (bw->room <= 0) return JpgHufFlush(bw);
  return AJL_OK;
}

// Codes n blocks one after another (coef: n blocks of 64, comps: each block's component), the
// pending bits kept in registers from block to block; the room is checked after each block, as
// the one-block coder does, and the writer ends as that coder leaves it. A refused block stops
// the run, the blocks before it written. kZig: the blocks are in zig-zag order.
template <bool kZig>
static MRESULT s_CodeBlocks(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *const *comps, int n) {
  const MByte *wp0 = bw->wp;
  BlockBits st = s_BitsIn(bw);
  MRESULT res = AJL_OK;
  for (int i = 0; i < n; ++i) {
    res = JPG_BLOCK_CODER<kZig>(bw, st, coef + 64 * i, comps[i]);
    if (res) break;
    if (bw->room - static_cast<MLong>(st.wp - wp0) <= 0) {
      s_BitsOut(bw, st, wp0);
      if ((res = JpgHufFlush(bw)) != 0) return res;
      wp0 = bw->wp;
      st = s_BitsIn(bw);
    }
  }
  s_BitsOut(bw, st, wp0);
  return res;
}

#undef JPG_BLOCK_CODER
#if !defined(JPG_BLOCK_WIDE)
#undef JPG_EMIT
#endif
