// Body of the entropy coder of one block, included by the portable kernel (cjpeg_huff.cpp) and
// by its twin (cjpeg_avx2.cpp) inside their own namespaces. The includer first defines
// s_Zigzag(coef, mag, vbits): for the coefficient at zig-zag position k, mag[k] its magnitude and
// vbits[k] the bits that code its value (v, or v - 1 when negative, before cutting to its
// category); it returns a mask with bit k set when the coefficient is not 0. The coder walks the
// set bits, so a block costs its non-zero coefficients, not 63 positions.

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

// Appends len (1..27) bits that are already limited to len bits. Inside a block the accumulator
// fills all its 64 bits before they go out as one word (freeBits: its free bits; bits above the
// valid ones are shifted out before they are written); between blocks at most 31 bits stay
// pending.
#define JPG_EMIT(bits, len)                                  \
  do {                                                       \
    const int n_ = (len);                                    \
    const uint64_t b_ = (bits);                              \
    if (n_ < freeBits) {                                     \
      acc = (acc << n_) | b_;                                \
      freeBits -= n_;                                        \
    } else {                                                 \
      const int r_ = n_ - freeBits;                          \
      wp = s_Out64(wp, (acc << freeBits) | (b_ >> r_));      \
      acc = b_;                                              \
      freeBits = 64 - r_;                                    \
    }                                                        \
  } while (0)

static MRESULT s_CodeBlock(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *c) {
  alignas(32) uint16_t mag[64], vbits[64];
  uint64_t nz = s_Zigzag(coef, mag, vbits) & ~static_cast<uint64_t>(1);
  const int diff = coef[0] - c->pred;
  int cat = s_Category(static_cast<unsigned>(diff < 0 ? -diff : diff));
  const JpgHuffCode *dc = bw->dc[c->td], *ac = bw->ac[c->ta];
  const uint32_t *acRun = bw->acRun[c->ta];
  if (cat > 11 || !dc[cat].len) return AJL_ERR_DATA_END;  // no code for this difference
  c->pred = coef[0];
  uint64_t acc = bw->acc;
  int freeBits = 64 - bw->nbits;
  MByte *wp = bw->wp;
  MByte *const wp0 = wp;
  MRESULT res = AJL_OK;
  // A code and its value bits go out as one emission (at most 16 + 11 bits).
  const uint32_t dv = static_cast<uint32_t>(diff < 0 ? diff - 1 : diff) & ((1u << cat) - 1);
  JPG_EMIT(static_cast<uint32_t>(dc[cat].code) << cat | dv, dc[cat].len + cat);
  int k = 0;  // last coded position
  while (nz) {
    const int p = __builtin_ctzll(nz);
    nz &= nz - 1;
    int run = p - k - 1;
    while (__builtin_expect(run > 15, 0)) {
      if (!ac[0xF0].len) {  // a table without ZRL
        res = AJL_ERR_DATA_END;
        goto done;
      }
      JPG_EMIT(ac[0xF0].code, ac[0xF0].len);
      run -= 16;
    }
    if (mag[p] <= 31) {  // code and value bits from one look-up
      const uint32_t e = acRun[run * 64 + static_cast<int16_t>(vbits[p]) + 32];
      if (__builtin_expect(!e, 0)) {  // no code for the symbol
        res = AJL_ERR_DATA_END;
        goto done;
      }
      JPG_EMIT(e >> 5, e & 31);
      k = p;
      continue;
    }
    cat = 32 - __builtin_clz(mag[p]);  // a coded coefficient is never 0
    const JpgHuffCode h = ac[run * 16 + (cat & 15)];
    if (__builtin_expect(cat > 10 || !h.len, 0)) {  // beyond the baseline range, or no code for the symbol
      res = AJL_ERR_DATA_END;
      goto done;
    }
    const uint32_t vv = vbits[p] & ((1u << cat) - 1);
    JPG_EMIT(static_cast<uint32_t>(h.code) << cat | vv, h.len + cat);
    k = p;
  }
  if (k != 63) JPG_EMIT(ac[0].code, ac[0].len);  // end of block
done:
  int nbits = 64 - freeBits;
  if (nbits >= 32) {
    nbits -= 32;
    wp = s_Out32(wp, static_cast<uint32_t>(acc >> nbits));
  }
  bw->acc = acc;
  bw->nbits = nbits;
  bw->wp = wp;
  bw->room -= static_cast<MLong>(wp - wp0);
  if (res) return res;
  if (bw->room <= 0) return JpgHufFlush(bw);
  return AJL_OK;
}

#undef JPG_EMIT
