// ARM code templates: compiles a sub-handle's template into an A32 routine that computes, byte
// for byte, what the portable kernel computes (ampp_ccode_any2any.cpp) over whole blocks.
//
// The routine is called as routine(call, sub-handle) and walks the call's rectangle in blocks,
// block rows in r9, block columns in r10, the call record in r11. Each block entry is unrolled:
// source position (nearest, or unit steps from the first sample at the exact 2x zoom), channel
// loads, chroma reuse through two frame slots, conversion (table lookups behind the code, the
// RGB-to-YUV sums, or nothing), then the destination address of each written pixel and its
// stores. Everything that depends on the formats, scales and orientation is decided here, so the
// loop holds no format branches. The generator runs twice: a counting pass and an emitting pass
// into a code buffer of the counted size; the literal table follows the epilogue and is reached
// PC-relative.
//
// Cases the generator does not cover (filtered sampling, palette sources, chroma divisors other
// than 1 to 4) keep the portable kernel, as does any host that cannot run A32 code.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "amcompiler.h"
#include "ampp_internal.h"

namespace {

// Frame slots (bytes from sp).
enum { F_TAB = 0, F_CARRY = 4, F_LASTU = 16, F_LASTV = 20, F_ZCOL = 24, F_ZROW = 28, F_SIZE = 32 };

// Registers.
enum { R_U = 0, R_V = 1, R_COL = 2, R_ROW = 3, R_C0 = 4, R_C1 = 5, R_C2 = 6, R_C3 = 7, R_T = 8, R_BY = 9,
       R_BX = 10, R_CALL = 11, R_S = 12, R_SP = 13, R_W = 14 };

struct Labels {
  MDWord table; // word index of the literal table
};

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
  MLong CallOff(MLong field) const { return field; }

  // rd = (rn - origin) * step + (srcOrigin << 16) >> 16 (rd != rn allowed to equal).
  void Nearest(MDWord rd, MDWord rn, MLong origin, MLong step, MLong srcOrigin) {
    MSubConst(rd, rn, origin, &c_);
    MMoveConst(R_S, step, &c_);
    Mul(rd, R_S, rd);
    MAddConst(rd, rd, srcOrigin << 16, &c_);
    Mov(rd, rd, MSH_ASR, 16);
  }
  // rd = rn / d for 1 <= d <= 4 (rd != rn).
  void Div(MDWord rd, MDWord rn, MLong d) {
    if (d == 1) Mov(rd, rn);
    else MDivConst(rd, rn, R_S, d, &c_);
  }
  // R_T = plane base + (rowReg / vdiv) * pitch + (colReg-derived index) * step; then the byte
  // offset is folded into the load or store.
  void ChannelAddr(MLong planeOff, MLong pitchOff, MDWord rowReg, MLong vdiv, MDWord colReg, MLong hdiv,
                   MLong toggle, MLong step) {
    Ldr(R_T, R_CALL, planeOff);
    Ldr(R_S, R_CALL, pitchOff);
    Div(R_W, rowReg, vdiv);
    Mul(R_W, R_S, R_W);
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
  void FetchEntry(MLong dx, MLong dy, MBool load);
  void ConvertEntry();
  void StoreEntry(MLong dx, MLong dy, MBool chroma);
  void StorePixel(MLong du, MLong dv, MBool chroma);
  void Clamp(MDWord r, MLong lo, MLong hi);
  void Poly(MDWord rd, const MLong k[3], MLong add, MBool clamp, MDWord shift);
};

void Gen::FetchEntry(MLong dx, MLong dy, MBool load) {
  const PPSide &s = sh_->src;
  // Source column and row.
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
  const MLong srcOff = offsetof(PPCall, src), pitchOff = offsetof(PPCall, srcPitch);
  const MLong ptr = static_cast<MLong>(sizeof(MByte *)), word = static_cast<MLong>(sizeof(MLong));
  if (s.kind == PP_KIND_YUV || s.kind == PP_KIND_GREY) {
    for (int k = 0; k < (s.kind == PP_KIND_GREY ? 1 : 3); ++k) {
      if (k > 0 && !load) break;
      const PPChannel &ch = s.ch[k];
      ChannelAddr(srcOff + ptr * ch.plane, pitchOff + word * ch.plane, R_ROW, ch.vdiv, R_COL, ch.hdiv,
                  k == 0 ? s.lumaToggle : 0, ch.step);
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
  // Packed RGB: the pixel word from its bytes, low byte first.
  const MLong bytes = s.bpp / 8;
  PixelAddr(srcOff, pitchOff, R_ROW, R_COL, R_W, bytes);
  Ldrb(R_W, R_T, 0);
  for (MLong b = 1; b < bytes; ++b) {
    Ldrb(R_S, R_T, b);
    Op(MOP_ORR, R_W, R_W, R_S, MSH_LSL, static_cast<MDWord>(8 * b));
  }
  for (int k = 0; k < 3; ++k) {
    Mov(R_C0 + k, R_W, MSH_LSR, static_cast<MDWord>(s.pos[k]));
    MAndConst(R_C0 + k, R_C0 + k, (1u << s.size[k]) - 1, &c_);
    if (s.size[k] < 8) Mov(R_C0 + k, R_C0 + k, MSH_LSL, static_cast<MDWord>(8 - s.size[k]));
  }
  if (s.extraPos >= 0) {
    Mov(R_C3, R_W, MSH_LSR, static_cast<MDWord>(s.extraPos));
    MAndConst(R_C3, R_C3, 0xFF, &c_);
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
        Poly(R_U, k, (st & 1) ? (16 << 14) : 0, MFalse, 14);
        Poly(R_V, k + 3, 128 << 14, MFalse, 14);
        Poly(R_COL, k + 6, 128 << 14, MFalse, 14);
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
  return Failed() ? 1 : MOK;
}

// Whether the generator covers this sub-handle's plan.
MBool s_Covered(const MPPSubHandle *sh) {
  const PPPlan &pl = sh->plan;
  if (sh->lRoutineKind != 0 || pl.tmpl == PP_T_NONE || pl.bilinear) return MFalse;
  if (sh->src.kind == PP_KIND_PALETTE) return MFalse;
  for (const PPSide *s : {&sh->src, &sh->dst})
    if (s->kind == PP_KIND_YUV)
      for (int k = 0; k < 3; ++k)
        if (s->ch[k].hdiv < 1 || s->ch[k].hdiv > 4 || s->ch[k].vdiv < 1 || s->ch[k].vdiv > 4) return MFalse;
  return MTrue;
}

} // namespace

MLong PPGenerateWords(const MPPSubHandle *sh, uint32_t *words, MLong capacity) {
  if (!s_Covered(sh)) return 0;
  Labels l1 = {0}, l2;
  Gen count(sh, nullptr, l1);
  if (count.Run(&l1) != MOK) return 0;
  if (!words) return static_cast<MLong>(count.Count());
  if (capacity < static_cast<MLong>(count.Count())) return 0;
  Gen emit(sh, words, l1);
  if (emit.Run(&l2) != MOK || emit.Count() != count.Count()) return 0;
  return static_cast<MLong>(emit.Count());
}

MRESULT PPCompileTemplate(MPPSubHandle *sh) {
#if defined(__arm__)
  const MLong n = PPGenerateWords(sh, nullptr, 0);
  if (n <= 0) return 1;
  const MDWord bytes = static_cast<MDWord>(n) * 4;
  MHandle code = MCodeAlloc(bytes);
  if (!code) return -1;
  uint32_t *p = static_cast<uint32_t *>(MCodeLock(code, bytes));
  if (!p) {
    MCodeFree(code);
    return -2;
  }
  if (PPGenerateWords(sh, p, n) != n || MCodeUnlockEx(code) != MOK) {
    MCodeFree(code);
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
