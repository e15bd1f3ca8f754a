// ARM code templates: compiles a sub-handle's template into an A32 routine that computes, byte
// for byte, what the portable kernel computes (ampp_ccode_any2any.cpp) over whole blocks.
//
// The routine is called as routine(call, sub-handle) and walks the call's rectangle in blocks,
// block rows in r9, block columns in r10, the call record in r11. Each block entry is unrolled:
// source position (nearest; filtered with its clamps, fractions and second column and row; or
// unit steps from the first sample at the exact 2x zoom), channel loads (bytes of a plane, pixel
// words split by their masks, or palette entries behind the code), the four-tap floor bilinear
// (SMLAWB at instruction levels 2 to 4, MUL and shifts otherwise), chroma reuse through two frame
// slots, conversion (table lookups behind the code, the RGB-to-YUV sums through MUL and MLA, or
// SMLABB and SMLAD at level 3), then the destination address of each written pixel and its
// stores. Chroma divisors that are not powers of two divide exactly through a 64-bit
// reciprocal product. At level 4 the unscaled 2x2 routine first prefetches its first source rows.
// Everything that depends on the formats, scales and orientation is decided here, so the loop
// holds no format branches. The generator runs twice: a counting pass and an emitting pass into a
// code buffer of the counted size; the colour table and a palette source's entries follow the
// epilogue and are reached PC-relative.
//
// Hosts that cannot run A32 code keep the portable kernel (the words are still generated for
// checking).
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "amcompiler.h"
#include "ampp_internal.h"

namespace {

// Frame slots (bytes from sp): colour table and palette addresses, dither carries, the chroma of
// the block's last loading entry, the 2x zoom's first sample, and the filtered sample's fractions,
// second column and row, and its four taps.
enum {
  F_TAB = 0, F_CARRY = 4, F_LASTU = 16, F_LASTV = 20, F_ZCOL = 24, F_ZROW = 28, F_PAL = 32, F_FX = 36, F_FY = 40,
  F_COL1 = 44, F_ROW1 = 48, F_TAP = 52, F_SIZE = 72
};

// Registers.
enum { R_U = 0, R_V = 1, R_COL = 2, R_ROW = 3, R_C0 = 4, R_C1 = 5, R_C2 = 6, R_C3 = 7, R_T = 8, R_BY = 9,
       R_BX = 10, R_CALL = 11, R_S = 12, R_SP = 13, R_W = 14 };

struct Labels {
  MDWord table;   // word index of the colour table
  MDWord palette; // word index of the palette entries
};

int s_Log2(MLong d) {
  int k = 0;
  while ((1L << k) < d) ++k;
  return k;
}

class Gen {
 public:
  Gen(const MPPSubHandle *sh, uint32_t *block, const Labels &pass1) : sh_(sh), pl_(sh->plan), l1_(pass1) {
    MCodeBufInit(&c_, block);
  }
  MRESULT Run(Labels *out);
  MDWord Count() const { return c_.count; }
  MBool Failed() const { return c_.error != 0 || failed_; }

 private:
  const MPPSubHandle *sh_;
  const PPPlan &pl_;
  Labels l1_;
  MCodeBuf c_;
  MBool failed_ = MFalse;

  void Ldr(MDWord rd, MDWord rn, MLong off) { MDynLSIOEx2(MOP_LDR, rd, rn, off, &c_); }
  void Str(MDWord rd, MDWord rn, MLong off) { MDynLSIOEx2(MOP_STR, rd, rn, off, &c_); }
  void Ldrb(MDWord rd, MDWord rn, MLong off) { MFlag(MLS_B, &c_), MDynLSIOEx2(MOP_LDR, rd, rn, off, &c_); }
  void Strb(MDWord rd, MDWord rn, MLong off) { MFlag(MLS_B, &c_), MDynLSIOEx2(MOP_STR, rd, rn, off, &c_); }
  // A shift by 0 is always written as LSL #0: LSR and ASR #0 would mean a shift by 32.
  void Mov(MDWord rd, MDWord rm, MDWord type = MSH_LSL, MDWord sh = 0) {
    MDynDPISEx2(MOP_MOV, rd, 0, rm, sh ? type : static_cast<MDWord>(MSH_LSL), sh, &c_);
  }
  void Op(MDWord op, MDWord rd, MDWord rn, MDWord rm, MDWord type = MSH_LSL, MDWord sh = 0) {
    MDynDPISEx2(op, rd, rn, rm, sh ? type : static_cast<MDWord>(MSH_LSL), sh, &c_);
  }
  void Mul(MDWord rd, MDWord rm, MDWord rs) { MDynMulEx2(MOP_MUL, rd, rm, rs, 0, &c_); }
  void Branch(MDWord cond, MDWord target) {
    MCond(cond, &c_);
    MDynBIOEx2(MOP_B, (static_cast<MLong>(target) - static_cast<MLong>(c_.count) - 2) * 4, &c_);
  }

  // rd = (rn - origin) * step + (srcOrigin << 16) >> 16 (rd != rn allowed to equal).
  void Nearest(MDWord rd, MDWord rn, MLong origin, MLong step, MLong srcOrigin) {
    MSubConst(rd, rn, origin, &c_);
    MMoveConst(R_S, step, &c_);
    Mul(rd, R_S, rd);
    MAddConst(rd, rd, srcOrigin << 16, &c_);
    Mov(rd, rd, MSH_ASR, 16);
  }
  // rd = rn / d for a non-negative rn below 2^16 and 1 <= d <= 16 (rd, rn and R_S distinct;
  // R_S is clobbered). Powers of two shift; other divisors take the high word of rn times
  // floor(2^32 / d) + 1, exact while rn * d < 2^32.
  void Div(MDWord rd, MDWord rn, MLong d) {
    if (d == 1) {
      Mov(rd, rn);
    } else if (!(d & (d - 1))) {
      Mov(rd, rn, MSH_ASR, static_cast<MDWord>(s_Log2(d)));
    } else {
      MMoveConst(R_S, static_cast<MLong>(static_cast<uint32_t>((1ull << 32) / static_cast<uint64_t>(d) + 1)), &c_);
      MDynMullEx2(MOP_UMULL, R_S, rd, rn, R_S, &c_);
    }
  }
  // R_T = plane base + (rowReg / vdiv) * pitch + (colReg-derived index) * step; then the byte
  // offset is folded into the load or store. Clobbers R_S and R_W.
  void ChannelAddr(MLong planeOff, MLong pitchOff, MDWord rowReg, MLong vdiv, MDWord colReg, MLong hdiv,
                   MLong toggle, MLong step) {
    Div(R_W, rowReg, vdiv);
    Ldr(R_S, R_CALL, pitchOff);
    Mul(R_W, R_S, R_W);
    Ldr(R_T, R_CALL, planeOff);
    Op(MOP_ADD, R_T, R_T, R_W);
    if (toggle) MDynDPIEx2(MOP_EOR, R_W, colReg, 1, 0, &c_);
    else Div(R_W, colReg, hdiv);
    if (step != 1) MMulConst(R_W, R_W, R_S, step, &c_);
    Op(MOP_ADD, R_T, R_T, R_W);
  }
  // R_T = plane 0 + rowReg * pitch + colReg * bytes (tmp receives the row offset).
  void PixelAddr(MLong planeOff, MLong pitchOff, MDWord rowReg, MDWord colReg, MDWord tmp, MLong bytes) {
    Ldr(R_T, R_CALL, planeOff);
    Ldr(R_S, R_CALL, pitchOff);
    Mul(tmp, R_S, rowReg);
    Op(MOP_ADD, R_T, R_T, tmp);
    MMulConst(tmp, colReg, R_S, bytes, &c_);
    Op(MOP_ADD, R_T, R_T, tmp);
  }
  // Conditional move of one register or of an 8-bit immediate.
  void MovIf(MDWord cond, MDWord rd, MDWord rm) {
    MCond(cond, &c_);
    Mov(rd, rm);
  }
  void MovImmIf(MDWord cond, MDWord rd, MDWord imm8) {
    MCond(cond, &c_);
    MDynDPIEx2(MOP_MOV, rd, 0, imm8, 0, &c_);
  }
  // rd = ra + ((rdiff * rf) >> 16) for |rdiff| < 2^15 and 0 <= rf < 2^16; rdiff may be clobbered.
  void MulAddHigh(MDWord rd, MDWord rf, MDWord rdiff, MDWord ra) {
    if (sh_->lLevel >= 2 && sh_->lLevel <= 4) {
      MDynDSPMULEx2(MOP_SMLAWY, rd, rf, rdiff, ra, 0, 0, &c_); // SMLAWB
    } else {
      Mul(rdiff, rf, rdiff);
      Op(MOP_ADD, rd, ra, rdiff, MSH_ASR, 16);
    }
  }
  void Coords(MLong dx, MLong dy);
  void FilteredCoords(MLong dx, MLong dy);
  void SourceWord(MDWord rowReg, MDWord colReg);
  void Tap(MDWord rd, int tap, MLong pos, MLong size);
  void Filter(MDWord rd, MLong pos, MLong size);
  void SplitWord(MDWord word);
  void Prefetch();
  void FetchEntry(MLong dx, MLong dy, MBool load);
  void DspSum(MDWord rd, const MLong k[3], MLong add);
  void ConvertEntry();
  void StoreEntry(MLong dx, MLong dy, MBool chroma);
  void StorePixel(MLong du, MLong dv, MBool chroma);
  void Clamp(MDWord r, MLong lo, MLong hi);
  void Poly(MDWord rd, const MLong k[3], MLong add, MBool clamp, MDWord shift);
};

// R_COL and R_ROW = the entry's nearest source column and row.
void Gen::Coords(MLong dx, MLong dy) {
  if (pl_.zoom2) {
    Ldr(R_S, R_CALL, offsetof(PPCall, x0));
    Op(MOP_SUB, R_COL, R_BX, R_S);
    Mov(R_COL, R_COL, MSH_ASR, 1);
    Ldr(R_S, R_SP, F_ZCOL);
    Op(MOP_ADD, R_COL, R_COL, R_S);
    MAddConst(R_COL, R_COL, dx, &c_);
    Ldr(R_S, R_CALL, offsetof(PPCall, y0));
    Op(MOP_SUB, R_ROW, R_BY, R_S);
    Mov(R_ROW, R_ROW, MSH_ASR, 1);
    Ldr(R_S, R_SP, F_ZROW);
    Op(MOP_ADD, R_ROW, R_ROW, R_S);
    MAddConst(R_ROW, R_ROW, dy, &c_);
  } else {
    MAddConst(R_COL, R_BX, dx, &c_);
    Nearest(R_COL, R_COL, sh_->routineX, sh_->stepX, sh_->srcX);
    MAddConst(R_ROW, R_BY, dy, &c_);
    Nearest(R_ROW, R_ROW, sh_->routineY, sh_->stepY, sh_->srcY);
  }
}

// Filtered position of the entry: R_COL and R_ROW = the first column and row (clamped), the
// fractions and the second column and row in the frame. A zero fraction makes the second column
// (row) the first, so that nothing past the source is read.
void Gen::FilteredCoords(MLong dx, MLong dy) {
  // x = (u - routineX) * step + step - step / 2 - 0.5 + srcX, centre-aligned.
  MAddConst(R_COL, R_BX, dx, &c_);
  MSubConst(R_COL, R_COL, sh_->routineX, &c_);
  MMoveConst(R_S, sh_->stepX, &c_);
  Mul(R_COL, R_S, R_COL);
  MAddConst(R_COL, R_COL, sh_->stepX - (sh_->stepX >> 1) - 0x8000 + (sh_->srcX << 16), &c_);
  Mov(R_T, R_COL, MSH_ASR, 16);              // col
  Op(MOP_SUB, R_COL, R_COL, R_T, MSH_LSL, 16); // fx
  if (pl_.hclamp) {
    MMoveConst(R_S, sh_->clip[0], &c_);
    Op(MOP_CMP, 0, R_T, R_S);
    MovIf(MC_LT, R_T, R_S);
    MovImmIf(MC_LT, R_COL, 0);
  }
  MDynDPIEx2(MOP_ADD, R_W, R_T, 1, 0, &c_); // col1
  if (pl_.hclamp) {
    MMoveConst(R_S, sh_->clip[2] - 1, &c_);
    Op(MOP_CMP, 0, R_W, R_S);
    MovIf(MC_GT, R_W, R_S);
  }
  MDynDPIEx2(MOP_CMP, 0, R_COL, 0, 0, &c_);
  MovIf(MC_EQ, R_W, R_T);
  Str(R_COL, R_SP, F_FX);
  Str(R_W, R_SP, F_COL1);
  Mov(R_COL, R_T);
  // y likewise, clamped into the clip rows when enlarging.
  MAddConst(R_ROW, R_BY, dy, &c_);
  MSubConst(R_ROW, R_ROW, sh_->routineY, &c_);
  MMoveConst(R_S, sh_->stepY, &c_);
  Mul(R_ROW, R_S, R_ROW);
  MAddConst(R_ROW, R_ROW, sh_->stepY - (sh_->stepY >> 1) - 0x8000 + (sh_->srcY << 16), &c_);
  if (pl_.vclamp) {
    MMoveConst(R_S, sh_->clip[1] << 16, &c_);
    Op(MOP_CMP, 0, R_ROW, R_S);
    MovIf(MC_LT, R_ROW, R_S);
    MMoveConst(R_S, (sh_->clip[3] - 1) << 16, &c_);
    Op(MOP_CMP, 0, R_ROW, R_S);
    MovIf(MC_GT, R_ROW, R_S);
  }
  Mov(R_T, R_ROW, MSH_ASR, 16);              // row
  Op(MOP_SUB, R_ROW, R_ROW, R_T, MSH_LSL, 16); // fy
  MDynDPIEx2(MOP_ADD, R_W, R_T, 1, 0, &c_);  // row1
  MDynDPIEx2(MOP_CMP, 0, R_ROW, 0, 0, &c_);
  MovIf(MC_EQ, R_W, R_T);
  Str(R_ROW, R_SP, F_FY);
  Str(R_W, R_SP, F_ROW1);
  Mov(R_ROW, R_T);
}

// R_W = the pixel word of a packed RGB source (bytes low first) or the palette entry (red in
// bits 16-23, green 8-15, blue 0-7) at (rowReg, colReg). Clobbers R_T and R_S.
void Gen::SourceWord(MDWord rowReg, MDWord colReg) {
  const PPSide &s = sh_->src;
  const MLong srcOff = offsetof(PPCall, src), pitchOff = offsetof(PPCall, srcPitch);
  if (s.kind == PP_KIND_PALETTE) {
    // The index of column c sits in byte c / (8 / bits), the first pixel in the high bits.
    const MLong per = 8 / s.bpp;
    Ldr(R_T, R_CALL, srcOff);
    Ldr(R_S, R_CALL, pitchOff);
    Mul(R_W, R_S, rowReg);
    Op(MOP_ADD, R_T, R_T, R_W);
    Mov(R_W, colReg, MSH_LSR, static_cast<MDWord>(s_Log2(per)));
    MFlag(MLS_B, &c_), MDynLSROEx2(MOP_LDR, R_W, R_T, R_W, MSH_LSL, 0, &c_);
    if (per > 1) {
      MAndConst(R_S, colReg, static_cast<MDWord>(per - 1), &c_);
      MDynDPIEx2(MOP_RSB, R_S, R_S, static_cast<MDWord>(per - 1), 0, &c_);
      if (s.bpp > 1) Mov(R_S, R_S, MSH_LSL, static_cast<MDWord>(s_Log2(s.bpp)));
      MDynDPRSEx2(MOP_MOV, R_W, 0, R_W, R_S, MSH_LSR, &c_);
      MAndConst(R_W, R_W, (1u << s.bpp) - 1, &c_);
    }
    Ldr(R_T, R_SP, F_PAL);
    MDynLSROEx2(MOP_LDR, R_W, R_T, R_W, MSH_LSL, 2, &c_);
    return;
  }
  const MLong bytes = s.bpp / 8;
  PixelAddr(srcOff, pitchOff, rowReg, colReg, R_W, bytes);
  Ldrb(R_W, R_T, 0);
  for (MLong b = 1; b < bytes; ++b) {
    Ldrb(R_S, R_T, b);
    Op(MOP_ORR, R_W, R_W, R_S, MSH_LSL, static_cast<MDWord>(8 * b));
  }
}

// Component layout of a source word: red, green, blue (palette entries: 16, 8, 0).
struct WordLayout {
  MLong pos[3], size[3];
};
WordLayout s_Layout(const PPSide &s) {
  if (s.kind == PP_KIND_PALETTE) return WordLayout{{16, 8, 0}, {8, 8, 8}};
  return WordLayout{{s.pos[0], s.pos[1], s.pos[2]}, {s.size[0], s.size[1], s.size[2]}};
}

// Splits the word into R_C0-R_C2, each component's top bit on bit 7, and the fourth byte into R_C3.
void Gen::SplitWord(MDWord word) {
  const PPSide &s = sh_->src;
  const WordLayout L = s_Layout(s);
  for (int k = 0; k < 3; ++k) {
    Mov(R_C0 + k, word, MSH_LSR, static_cast<MDWord>(L.pos[k]));
    MAndConst(R_C0 + k, R_C0 + k, (1u << L.size[k]) - 1, &c_);
    if (L.size[k] < 8) Mov(R_C0 + k, R_C0 + k, MSH_LSL, static_cast<MDWord>(8 - L.size[k]));
  }
  if (s.kind == PP_KIND_RGB && s.extraPos >= 0) {
    Mov(R_C3, word, MSH_LSR, static_cast<MDWord>(s.extraPos));
    MAndConst(R_C3, R_C3, 0xFF, &c_);
  }
}

// rd = component (pos, size) of tap word `tap` (size 0: the whole word, a byte sample).
void Gen::Tap(MDWord rd, int tap, MLong pos, MLong size) {
  Ldr(rd, R_SP, F_TAP + 4 * tap);
  if (!size) return;
  Mov(rd, rd, MSH_LSR, static_cast<MDWord>(pos));
  MAndConst(rd, rd, (1u << size) - 1, &c_);
  if (size < 8) Mov(rd, rd, MSH_LSL, static_cast<MDWord>(8 - size));
}

// rd = the floor bilinear of one component over the four taps: top = a + (b - a) * fx >> 16,
// bottom = c + (d - c) * fx >> 16, rd = top + (bottom - top) * fy >> 16.
void Gen::Filter(MDWord rd, MLong pos, MLong size) {
  Tap(R_U, 0, pos, size);
  Tap(R_V, 1, pos, size);
  Tap(R_T, 2, pos, size);
  Tap(R_W, 3, pos, size);
  Op(MOP_SUB, R_V, R_V, R_U);
  Ldr(R_S, R_SP, F_FX);
  MulAddHigh(R_U, R_S, R_V, R_U);
  Op(MOP_SUB, R_W, R_W, R_T);
  MulAddHigh(R_T, R_S, R_W, R_T);
  Op(MOP_SUB, R_T, R_T, R_U);
  Ldr(R_S, R_SP, F_FY);
  MulAddHigh(rd, R_S, R_T, R_U);
}

void Gen::FetchEntry(MLong dx, MLong dy, MBool load) {
  const PPSide &s = sh_->src;
  const MBool filtered = pl_.bilinear;
  if (filtered) FilteredCoords(dx, dy);
  else Coords(dx, dy);
  const MLong srcOff = offsetof(PPCall, src), pitchOff = offsetof(PPCall, srcPitch);
  const MLong ptr = static_cast<MLong>(sizeof(MByte *)), word = static_cast<MLong>(sizeof(MLong));
  if (s.kind == PP_KIND_YUV || s.kind == PP_KIND_GREY) {
    for (int k = 0; k < (s.kind == PP_KIND_GREY ? 1 : 3); ++k) {
      if (k > 0 && !load) break;
      const PPChannel &ch = s.ch[k];
      const MLong planeOff = srcOff + ptr * ch.plane, chPitch = pitchOff + word * ch.plane;
      const MLong toggle = k == 0 ? s.lumaToggle : 0;
      if (k == 0 && filtered) {
        // Luma taps at (row, col), (row, col1), (row1, col), (row1, col1); chroma stays nearest.
        Ldr(R_U, R_SP, F_COL1);
        Ldr(R_V, R_SP, F_ROW1);
        const MDWord rows[4] = {R_ROW, R_ROW, R_V, R_V}, cols[4] = {R_COL, R_U, R_COL, R_U};
        for (int t = 0; t < 4; ++t) {
          ChannelAddr(planeOff, chPitch, rows[t], ch.vdiv, cols[t], ch.hdiv, toggle, ch.step);
          Ldrb(R_W, R_T, ch.offset);
          Str(R_W, R_SP, F_TAP + 4 * t);
        }
        Filter(R_C0, 0, 0);
        continue;
      }
      ChannelAddr(planeOff, chPitch, R_ROW, ch.vdiv, R_COL, ch.hdiv, toggle, ch.step);
      Ldrb(R_C0 + k, R_T, ch.offset);
    }
    if (s.kind == PP_KIND_GREY) {
      MDynDPIEx2(MOP_MOV, R_C1, 0, 128, 0, &c_);
      MDynDPIEx2(MOP_MOV, R_C2, 0, 128, 0, &c_);
    } else if (pl_.bw * pl_.bh > 1) {
      if (load) Str(R_C1, R_SP, F_LASTU), Str(R_C2, R_SP, F_LASTV);
      else Ldr(R_C1, R_SP, F_LASTU), Ldr(R_C2, R_SP, F_LASTV);
    }
    return;
  }
  // Packed RGB or palette.
  if (!filtered) {
    SourceWord(R_ROW, R_COL);
    SplitWord(R_W);
    return;
  }
  Ldr(R_U, R_SP, F_COL1);
  Ldr(R_V, R_SP, F_ROW1);
  const MDWord rows[4] = {R_ROW, R_ROW, R_V, R_V}, cols[4] = {R_COL, R_U, R_COL, R_U};
  for (int t = 0; t < 4; ++t) {
    SourceWord(rows[t], cols[t]);
    Str(R_W, R_SP, F_TAP + 4 * t);
  }
  const WordLayout L = s_Layout(s);
  for (int k = 0; k < 3; ++k) Filter(R_C0 + k, L.pos[k], L.size[k]);
  if (s.kind == PP_KIND_RGB && s.extraPos >= 0) Filter(R_C3, s.extraPos, 8);
}

// Prefetches the first source row of each plane (and the next row of a plane not halved
// vertically), one PLD per 32 bytes from 32 bytes before the row's first sample to its last.
void Gen::Prefetch() {
  const PPSide &s = sh_->src;
  const MLong srcOff = offsetof(PPCall, src), pitchOff = offsetof(PPCall, srcPitch);
  const MLong ptr = static_cast<MLong>(sizeof(MByte *)), word = static_cast<MLong>(sizeof(MLong));
  const MBool planar = s.kind == PP_KIND_YUV || s.kind == PP_KIND_GREY;
  const int n = planar ? (s.kind == PP_KIND_GREY ? 1 : 3) : 1;
  MLong seen[3];
  int nSeen = 0;
  for (int k = 0; k < n; ++k) {
    const MLong plane = planar ? s.ch[k].plane : 0;
    MBool dup = MFalse;
    for (int i = 0; i < nSeen; ++i) dup = dup || seen[i] == plane;
    if (dup) continue;
    seen[nSeen++] = plane;
    const MLong vdiv = planar ? s.ch[k].vdiv : 1, hdiv = planar ? s.ch[k].hdiv : 1;
    const MLong step = planar ? s.ch[k].step : s.bpp / 8, off = planar ? s.ch[k].offset : 0;
    for (MLong r = 0; r < (vdiv == 1 ? 2 : 1); ++r) {
      // R_W = first column, R_U = last column, R_ROW = row (unscaled: routine minus origin plus source).
      Ldr(R_ROW, R_CALL, offsetof(PPCall, y0));
      MAddConst(R_ROW, R_ROW, sh_->srcY - sh_->routineY + r, &c_);
      Ldr(R_COL, R_CALL, offsetof(PPCall, x0));
      MAddConst(R_COL, R_COL, sh_->srcX - sh_->routineX, &c_);
      Ldr(R_V, R_CALL, offsetof(PPCall, x1));
      MAddConst(R_V, R_V, sh_->srcX - sh_->routineX - 1, &c_);
      ChannelAddr(srcOff + ptr * plane, pitchOff + word * plane, R_ROW, vdiv, R_V, hdiv, 0, step);
      MAddConst(R_U, R_T, off, &c_); // last sample
      ChannelAddr(srcOff + ptr * plane, pitchOff + word * plane, R_ROW, vdiv, R_COL, hdiv, 0, step);
      MAddConst(R_T, R_T, off - 32, &c_);
      const MDWord loop = c_.count;
      MDynLSIOEx2(MOP_PLD, 0, R_T, 0, &c_);
      MDynDPIEx2(MOP_ADD, R_T, R_T, 32, 0, &c_);
      Op(MOP_CMP, 0, R_T, R_U);
      Branch(MC_LS, loop);
    }
  }
}

void Gen::Clamp(MDWord r, MLong lo, MLong hi) {
  MCmpConst(r, R_S, lo, &c_);
  MCond(MC_LT, &c_);
  MMoveConst(r, lo, &c_); // lo fits one immediate (0 or 160)
  MMoveConst(R_S, hi, &c_);
  Op(MOP_CMP, 0, r, R_S);
  MCond(MC_GT, &c_);
  Mov(r, R_S);
}

void Gen::Poly(MDWord rd, const MLong k[3], MLong add, MBool clamp, MDWord shift) {
  MMoveConst(R_S, k[0], &c_);
  Mul(rd, R_S, R_C0);
  for (int i = 1; i < 3; ++i) {
    MMoveConst(R_S, k[i], &c_);
    MDynMulEx2(MOP_MLA, rd, R_S, R_C0 + i, rd, &c_);
  }
  MAddConst(rd, rd, add, &c_);
  if (clamp) {
    MCmpConst(rd, R_S, 0xFF00, &c_);
    MCond(MC_GT, &c_);
    MMoveConst(rd, 0xFF00, &c_); // one instruction
  }
  Mov(rd, rd, MSH_ASR, shift);
}

// rd = (add + B * kB + R * kR + G * kG) >> 14 (arithmetic) through SMLABB and SMLAD, with R_T
// holding R | G << 16; the Q14 coefficients fit signed halfwords.
void Gen::DspSum(MDWord rd, const MLong k[3], MLong add) {
  MMoveConst(rd, add, &c_);
  MMoveConst(R_S, k[2], &c_);
  MDynDSPMULEx2(MOP_SMLAXY, rd, R_C2, R_S, rd, 0, 0, &c_); // SMLABB
  MMoveConst(R_S, static_cast<MLong>((static_cast<MDWord>(k[0]) & 0xFFFF) | static_cast<MDWord>(k[1]) << 16), &c_);
  MDynDSPMULEx2(MOP_SMLAD, rd, R_T, R_S, rd, 0, 0, &c_);
  Mov(rd, rd, MSH_ASR, 14);
}

void Gen::ConvertEntry() {
  switch (sh_->cls) {
    case PP_RGB2RGB: return;
    case PP_YUV2YUV:
      if (!sh_->bTableYuv) return;
      Ldr(R_T, R_SP, F_TAB);
      MFlag(MLS_B, &c_), MDynLSROEx2(MOP_LDR, R_C0, R_T, R_C0, MSH_LSL, 0, &c_);
      MAddConst(R_T, R_T, 256, &c_);
      MFlag(MLS_B, &c_), MDynLSROEx2(MOP_LDR, R_C1, R_T, R_C1, MSH_LSL, 0, &c_);
      MFlag(MLS_B, &c_), MDynLSROEx2(MOP_LDR, R_C2, R_T, R_C2, MSH_LSL, 0, &c_);
      return;
    case PP_YUV2RGB: {
      const PPYuv2RgbLayout &L = sh_->rgbLayout;
      Ldr(R_T, R_SP, F_TAB);
      MAddConst(R_S, R_T, L.offY, &c_);
      MDynLSROEx2(MOP_LDR, R_S, R_S, R_C0, MSH_LSL, 2, &c_); // tY
      MAddConst(R_W, R_T, L.offU, &c_);
      MDynLSROEx2(MOP_LDR, R_W, R_W, R_C1, MSH_LSL, 2, &c_); // tU
      MAddConst(R_U, R_T, L.offV, &c_);
      MDynLSROEx2(MOP_LDR, R_U, R_U, R_C2, MSH_LSL, 2, &c_); // tV
      Op(MOP_ADD, R_V, R_S, R_U);                       // red sum
      Op(MOP_ADD, R_COL, R_W, R_U);
      Op(MOP_ADD, R_COL, R_S, R_COL, MSH_LSL, 16);      // green sum
      Op(MOP_ADD, R_ROW, R_S, R_W);                     // blue sum
      const MDWord sums[3] = {R_V, R_COL, R_ROW};
      for (int k = 0; k < 3; ++k) {
        const MDWord s = sums[k];
        if (pl_.dither) {
          const MDWord mask = ((1u << (8 - sh_->dst.size[k])) - 1) << 20;
          Ldr(R_S, R_SP, F_CARRY + 4 * k);
          Op(MOP_ADD, s, s, R_S);
          MAndConst(R_S, s, mask, &c_);
          Str(R_S, R_SP, F_CARRY + 4 * k);
        }
        Mov(s, s, MSH_ASR, static_cast<MDWord>(L.shift[k]));
        Clamp(s, L.clipLo[k], L.clipHi[k]);
        MFlag(MLS_B, &c_), MDynLSROEx2(MOP_LDR, R_C0 + k, R_T, s, MSH_LSL, 0, &c_);
      }
      return;
    }
    case PP_RGB2YUV: {
      const MLong st = sh_->dst.standard;
      if (pl_.dsp) {
        const MLong *k = st == PP_STD_601_FULL   ? MRGB2YCBCR601_DSP
                         : st == PP_STD_709      ? MRGB2YUV709_DSP
                         : st == PP_STD_709_FULL ? MRGB2YCBCR709_DSP
                                                 : MRGB2YUV601_DSP;
        Op(MOP_ORR, R_T, R_C0, R_C1, MSH_LSL, 16); // R | G << 16 for the dual multiply
        DspSum(R_U, k, (st & 1) ? (16 << 14) : 0);
        DspSum(R_V, k + 3, 128 << 14);
        DspSum(R_COL, k + 6, 128 << 14);
      } else {
        struct F {
          MLong y[3], yAdd;
          MBool yClamp;
          MLong u[3], uAdd;
          MBool uvClamp;
          MDWord uvShift;
          MLong v[3], vAdd;
          MDWord vShift;
        };
        static const F k601 = {{65, 129, 25}, 4096, MFalse, {-19, -37, 56}, 16384, MFalse, 7, {56, -47, -9}, 16384, 7};
        static const F k601f = {{77, 150, 29}, 128, MTrue, {-43, -85, 128}, 32768, MTrue, 8, {128, -107, -21}, 32895, 8};
        static const F k709 = {{47, 157, 16}, 4096, MFalse, {-13, -43, 56}, 16384, MFalse, 7, {56, -51, -5}, 16384, 7};
        static const F k709f = {{54, 183, 18}, 255, MTrue, {-29, -99, 128}, 32768, MFalse, 8, {32, -29, -3}, 8192, 6};
        const F &f = st == PP_STD_601_FULL ? k601f : st == PP_STD_709 ? k709 : st == PP_STD_709_FULL ? k709f : k601;
        Poly(R_U, f.y, f.yAdd, f.yClamp, 8);
        Poly(R_V, f.u, f.uAdd, f.uvClamp, f.uvShift);
        Poly(R_COL, f.v, f.vAdd, f.uvClamp, f.vShift);
      }
      Mov(R_C0, R_U);
      Mov(R_C1, R_V);
      Mov(R_C2, R_COL);
      return;
    }
  }
}

// Stores the converted pixel at routine pixel (block column + du, block row + dv).
void Gen::StorePixel(MLong du, MLong dv, MBool chroma) {
  const PPSide &d = sh_->dst;
  MDWord ra = R_U, rb = R_V;
  MAddConst(R_U, R_BX, du, &c_);
  MSubConst(R_U, R_U, sh_->routineX, &c_);
  MAddConst(R_V, R_BY, dv, &c_);
  MSubConst(R_V, R_V, sh_->routineY, &c_);
  if (sh_->bSwap) ra = R_V, rb = R_U;
  if (sh_->bMirrorLR) {
    MMoveConst(R_S, sh_->dstW - 1, &c_);
    Op(MOP_SUB, ra, R_S, ra);
  }
  if (sh_->bMirrorUD) {
    MMoveConst(R_S, sh_->dstH - 1, &c_);
    Op(MOP_SUB, rb, R_S, rb);
  }
  MAddConst(ra, ra, sh_->dstX, &c_);
  MAddConst(rb, rb, sh_->dstY, &c_);
  const MLong dstOff = offsetof(PPCall, dst), pitchOff = offsetof(PPCall, dstPitch);
  const MLong ptr = static_cast<MLong>(sizeof(MByte *)), word = static_cast<MLong>(sizeof(MLong));
  if (d.kind == PP_KIND_RGB) {
    const MBool final = sh_->cls == PP_YUV2RGB && sh_->rgbLayout.sixteen;
    MDynDPIEx2(MOP_MOV, R_W, 0, 0, 0, &c_);
    for (int k = 0; k < 3; ++k) {
      MDWord src = R_C0 + k;
      if (!final && d.size[k] < 8) {
        Mov(R_S, src, MSH_LSR, static_cast<MDWord>(8 - d.size[k]));
        src = R_S;
      }
      Op(MOP_ORR, R_W, R_W, src, MSH_LSL, static_cast<MDWord>(d.pos[k]));
    }
    if (d.extraPos >= 0) {
      if (sh_->src.kind == PP_KIND_RGB && sh_->src.bpp == 32) {
        Op(MOP_ORR, R_W, R_W, R_C3, MSH_LSL, static_cast<MDWord>(d.extraPos));
      } else {
        MMoveConst(R_S, sh_->alpha, &c_);
        Op(MOP_ORR, R_W, R_W, R_S, MSH_LSL, static_cast<MDWord>(d.extraPos));
      }
    }
    const MLong bytes = d.bpp / 8;
    PixelAddr(dstOff, pitchOff, rb, ra, rb, bytes);
    for (MLong b = 0; b < bytes; ++b) {
      if (b) Mov(R_W, R_W, MSH_LSR, 8);
      Strb(R_W, R_T, b);
    }
    return;
  }
  for (int k = 0; k < (chroma && d.kind == PP_KIND_YUV ? 3 : 1); ++k) {
    const PPChannel &ch = d.ch[k];
    ChannelAddr(dstOff + ptr * ch.plane, pitchOff + word * ch.plane, rb, ch.vdiv, ra, ch.hdiv,
                k == 0 ? d.lumaToggle : 0, ch.step);
    Strb(R_C0 + k, R_T, ch.offset);
  }
}

void Gen::StoreEntry(MLong dx, MLong dy, MBool chroma) {
  if (!pl_.zoom2) {
    StorePixel(dx, dy, chroma);
    return;
  }
  for (MLong zy = 0; zy < 2; ++zy)
    for (MLong zx = 0; zx < 2; ++zx) StorePixel(2 * dx + zx, 2 * dy + zy, chroma);
}

MRESULT Gen::Run(Labels *out) {
  const MLong z = pl_.zoom2 ? 2 : 1;
  // Prologue: push r4-r11 and lr, open the frame, keep the call record.
  MFlag(MLM_STACK | MLM_W, &c_), MDynLSMEx2(MOP_STM, MR_SP, 0x4FF0, &c_);
  MSubConst(MR_SP, MR_SP, F_SIZE, &c_);
  Mov(R_CALL, 0);
  if (sh_->pTable) {
    const MLong here = static_cast<MLong>(c_.count);
    if (MAddPCWithConst(R_T, (static_cast<MLong>(l1_.table) - here - 2) * 4, 16, &c_)) failed_ = MTrue;
    Str(R_T, R_SP, F_TAB);
  }
  if (sh_->src.kind == PP_KIND_PALETTE) {
    const MLong here = static_cast<MLong>(c_.count);
    if (MAddPCWithConst(R_T, (static_cast<MLong>(l1_.palette) - here - 2) * 4, 16, &c_)) failed_ = MTrue;
    Str(R_T, R_SP, F_PAL);
  }
  if (pl_.tmpl == PP_T_VIDEO_2X2 && !pl_.zoom2 && sh_->lLevel == 4) Prefetch();
  if (pl_.dither)
    for (int k = 0; k < 3; ++k) {
      MMoveConst(R_T, (((1 << (8 - sh_->dst.size[k])) - 1) >> 1) << 20, &c_);
      Str(R_T, R_SP, F_CARRY + 4 * k);
    }
  if (pl_.zoom2) {
    Ldr(R_T, R_CALL, offsetof(PPCall, x0));
    Nearest(R_T, R_T, sh_->routineX, sh_->stepX, sh_->srcX);
    Str(R_T, R_SP, F_ZCOL);
    Ldr(R_T, R_CALL, offsetof(PPCall, y0));
    Nearest(R_T, R_T, sh_->routineY, sh_->stepY, sh_->srcY);
    Str(R_T, R_SP, F_ZROW);
  }
  Ldr(R_BY, R_CALL, offsetof(PPCall, y0));
  const MDWord rowHead = c_.count;
  Ldr(R_BX, R_CALL, offsetof(PPCall, x0));
  const MDWord blockHead = c_.count;
  for (MLong e = 0; e < pl_.bw * pl_.bh; ++e) {
    const MLong p = pl_.order[e], dx = p % pl_.bw, dy = p / pl_.bw;
    FetchEntry(dx, dy, pl_.loadC[p]);
    ConvertEntry();
    StoreEntry(dx, dy, pl_.storeC[p]);
  }
  MAddConst(R_BX, R_BX, pl_.bw * z, &c_);
  Ldr(R_S, R_CALL, offsetof(PPCall, x1));
  Op(MOP_CMP, 0, R_BX, R_S);
  Branch(MC_LT, blockHead);
  MAddConst(R_BY, R_BY, pl_.bh * z, &c_);
  Ldr(R_S, R_CALL, offsetof(PPCall, y1));
  Op(MOP_CMP, 0, R_BY, R_S);
  Branch(MC_LT, rowHead);
  // Epilogue: close the frame, pop r4-r11 and pc.
  MAddConst(MR_SP, MR_SP, F_SIZE, &c_);
  MFlag(MLM_STACK | MLM_W, &c_), MDynLSMEx2(MOP_LDM, MR_SP, 0x8FF0, &c_);
  out->table = c_.count;
  if (sh_->pTable) MDynTableEx2(sh_->pTable, static_cast<MDWord>(sh_->lTableSize), &c_);
  out->palette = c_.count;
  if (sh_->src.kind == PP_KIND_PALETTE) MDynTableEx2(sh_->src.pd.pPalette, 4u << sh_->src.bpp, &c_);
  return Failed() ? 1 : MOK;
}

// Whether the generator covers this sub-handle's plan: every template, with chroma divisors of
// 1 to 16 (coordinates stay below 2^16, so the reciprocal divisions are exact).
MBool s_Covered(const MPPSubHandle *sh) {
  const PPPlan &pl = sh->plan;
  if (sh->lRoutineKind != 0 || pl.tmpl == PP_T_NONE) return MFalse;
  if (sh->src.kind == PP_KIND_PALETTE && !sh->src.pd.pPalette) return MFalse;
  for (const PPSide *s : {&sh->src, &sh->dst})
    if (s->kind == PP_KIND_YUV)
      for (int k = 0; k < 3; ++k)
        if (s->ch[k].hdiv < 1 || s->ch[k].hdiv > 16 || s->ch[k].vdiv < 1 || s->ch[k].vdiv > 16) return MFalse;
  return MTrue;
}

} // namespace

MLong PPGenerateWords(const MPPSubHandle *sh, uint32_t *words, MLong capacity) {
  if (!s_Covered(sh)) return 0;
  Labels l1 = {0, 0}, l2;
  Gen count(sh, nullptr, l1);
  if (count.Run(&l1) != MOK) return 0;
  if (!words) return static_cast<MLong>(count.Count());
  if (capacity < static_cast<MLong>(count.Count())) return 0;
  Gen emit(sh, words, l1);
  if (emit.Run(&l2) != MOK || emit.Count() != count.Count()) return 0;
  return static_cast<MLong>(emit.Count());
}

PPCodeBufferCalls g_ppCodeBuffer = {MCodeAlloc, MCodeLock, MCodeUnlockEx, MCodeFree};

MRESULT PPCompileTemplate(MPPSubHandle *sh) {
#if defined(__arm__)
  const MLong n = PPGenerateWords(sh, nullptr, 0);
  if (n <= 0) return 1;
  const MDWord bytes = static_cast<MDWord>(n) * 4;
  MHandle code = g_ppCodeBuffer.alloc(bytes);
  if (!code) return -1;
  uint32_t *p = static_cast<uint32_t *>(g_ppCodeBuffer.lock(code, bytes));
  if (!p) {
    g_ppCodeBuffer.release(code);
    return -2;
  }
  if (PPGenerateWords(sh, p, n) != n || g_ppCodeBuffer.unlock(code) != MOK) {
    g_ppCodeBuffer.release(code);
    return 1;
  }
  sh->hCode = code;
  sh->lCodeWords = n;
  sh->pfnGenerated = reinterpret_cast<PPGenRoutine>(p);
  return MOK;
#else
  (void)sh;
  return 1;
#endif
}
