// A32 instruction encoder (see amcompiler.h).
#include "amcompiler.h"

#include <cstring>

namespace {

constexpr uint32_t kUndefined = 0xE7F000F0; // permanently undefined: stands in for a bad operand

// TST, TEQ, CMP and CMN (8 to 11) always set the S bit, since flags are their only result; every
// other op takes bit 0 of the flags from MFlag.
MDWord s_SBit(const MCodeBuf *ctx, MDWord op) { return (op >= MOP_TST && op <= MOP_CMN) ? 1 : (ctx->flags & 1); }

// Appends one word (counting pass: counts only) and resets the condition and flags.
MRESULT s_Put(MCodeBuf *ctx, uint32_t word, bool ok) {
  // A bad operand still appends one word, the undefined instruction, so both passes count alike;
  // error then stays set until MCodeBufInit.
  if (!ok) {
    ctx->error = 1;
    word = kUndefined;
  }
  ++ctx->count;
  if (ctx->wp) *ctx->wp++ = word;
  // Condition and flags last for one instruction only, so MCond and MFlag must come before each
  // call that needs them.
  ctx->cond = MC_AL;
  ctx->flags = 0;
  return ok ? MOK : MERR_INVALID_PARAM;
}

bool s_Reg(MDWord r) { return r <= 15; }
uint32_t s_Cond(const MCodeBuf *ctx) { return static_cast<uint32_t>(ctx->cond) << 28; }

// Rotated 8-bit immediate of a chunk at an even bit position.
struct Imm {
  MDWord imm8, rot;
};
// at must be even (MGetBits rounds it down); 0x3F00 at 8 gives imm8 0x3F and rot 4.
Imm s_Chunk(MDWord value, MLong at) {
  return Imm{static_cast<MDWord>((value >> at) & 0xFF), static_cast<MDWord>(at / 2)};
}

} // namespace

// A null block selects the counting pass, in which MCond and MFlag are ignored and nothing is
// written.
void MCodeBufInit(MCodeBuf *ctx, uint32_t *block) {
  ctx->count = 0;
  ctx->wp = block;
  ctx->cond = MC_AL;
  ctx->flags = 0;
  ctx->error = 0;
}

void MCond(MDWord cond, MCodeBuf *ctx) {
  if (ctx->wp) ctx->cond = cond & 0xF;
}

void MFlag(MDWord flags, MCodeBuf *ctx) {
  if (ctx->wp) ctx->flags = flags;
}

// The encoding holds a right rotation by twice its field, so a left rotation rot becomes (16 -
// rot) mod 16: rot 4 gives 12, and 0x3F rotated right by 24 is 0x3F00.
MRESULT MDynDPIEx2(MDWord op, MDWord rd, MDWord rn, MDWord imm8, MDWord rot, MCodeBuf *ctx) {
  const bool ok = op <= 15 && s_Reg(rd) && s_Reg(rn) && imm8 <= 0xFF && rot <= 15;
  const MDWord field = rot ? 16 - rot : 0;
  return s_Put(ctx, s_Cond(ctx) | 1u << 25 | (op & 15) << 21 | s_SBit(ctx, op) << 20 | (rn & 15) << 16 |
                        (rd & 15) << 12 | (field & 15) << 8 | (imm8 & 0xFF), ok);
}

MRESULT MDynDPISEx2(MDWord op, MDWord rd, MDWord rn, MDWord rm, MDWord type, MDWord amount, MCodeBuf *ctx) {
  const bool ok = op <= 15 && s_Reg(rd) && s_Reg(rn) && s_Reg(rm) && type <= 3 && amount <= 31;
  return s_Put(ctx, s_Cond(ctx) | (op & 15) << 21 | s_SBit(ctx, op) << 20 | (rn & 15) << 16 | (rd & 15) << 12 |
                        (amount & 31) << 7 | (type & 3) << 5 | (rm & 15), ok);
}

MRESULT MDynDPISEx2I3(MDWord op, MDWord rd, MDWord rn, MDWord rm, MCodeBuf *ctx) {
  return MDynDPISEx2(op, rd, rn, rm, MSH_LSL, 0, ctx);
}

MRESULT MDynDPRSEx2(MDWord op, MDWord rd, MDWord rn, MDWord rm, MDWord rs, MDWord type, MCodeBuf *ctx) {
  if (op == MOP_QADD || op == MOP_QSUB || op == MOP_QDADD || op == MOP_QDSUB) {
    const bool ok = s_Reg(rd) && s_Reg(rn) && s_Reg(rm);
    // op / 2 maps 16, 18, 20 and 22 to 8 to 11, giving 0x01000000 to 0x01600000 at bit 21.
    return s_Put(ctx, s_Cond(ctx) | (op / 2) << 21 | (rn & 15) << 16 | (rd & 15) << 12 | 0x50 | (rm & 15), ok);
  }
  const bool ok = op <= 15 && s_Reg(rd) && s_Reg(rn) && s_Reg(rm) && s_Reg(rs) && type <= 3;
  return s_Put(ctx, s_Cond(ctx) | (op & 15) << 21 | s_SBit(ctx, op) << 20 | (rn & 15) << 16 | (rd & 15) << 12 |
                        (rs & 15) << 8 | (type & 3) << 5 | 1u << 4 | (rm & 15), ok);
}

// Bit 21 and the accumulator rn are added only for MLA; MUL still checks rn, so callers pass 0.
MRESULT MDynMulEx2(MDWord op, MDWord rd, MDWord rm, MDWord rs, MDWord rn, MCodeBuf *ctx) {
  const bool ok = (op == MOP_MUL || op == MOP_MLA) && s_Reg(rd) && s_Reg(rm) && s_Reg(rs) && s_Reg(rn);
  uint32_t w = s_Cond(ctx) | (ctx->flags & 1) << 20 | (rd & 15) << 16 | (rs & 15) << 8 | 0x90 | (rm & 15);
  if (op == MOP_MLA) w |= 1u << 21 | (rn & 15) << 12;
  return s_Put(ctx, w, ok);
}

MRESULT MDynMullEx2(MDWord op, MDWord rdLo, MDWord rdHi, MDWord rm, MDWord rs, MCodeBuf *ctx) {
  const bool ok = op >= MOP_UMULL && op <= MOP_SMLAL && s_Reg(rdLo) && s_Reg(rdHi) && s_Reg(rm) && s_Reg(rs);
  // Ops 4 to 7 equal bits 21 to 23 of the long-multiply encodings, so op & 7 is placed directly.
  return s_Put(ctx, s_Cond(ctx) | (op & 7) << 21 | (ctx->flags & 1) << 20 | (rdHi & 15) << 16 | (rdLo & 15) << 12 |
                        (rs & 15) << 8 | 0x90 | (rm & 15), ok);
}

MRESULT MDynLSIOEx2(MDWord op, MDWord rd, MDWord rn, MLong offset, MCodeBuf *ctx) {
  const MDWord U = offset >= 0 ? 1 : 0;
  const MDWord mag = static_cast<MDWord>(offset >= 0 ? offset : -offset);
  if (op == MOP_PLD)
    return s_Put(ctx, 0xF000F000u | (rn & 15) << 16 | (mag & 0xFFF) | (0x55u | U << 3) << 20, s_Reg(rn) && mag < 4096);
  // Flags now hold the addressing mode: MLS_POST clears P, MLS_W sets writeback, and the other
  // bits pick the encoding below.
  const MDWord f = ctx->flags;
  const MDWord L = op == MOP_LDR ? 1 : 0;
  MDWord P = (f & MLS_POST) ? 0 : 1, W = f & MLS_W;
  bool ok = (op == MOP_LDR || op == MOP_STR) && s_Reg(rd) && s_Reg(rn);
  uint32_t w;
  // Dual transfers force pre-indexing without writeback and split the 8-bit offset into nibbles:
  // 0x5A puts 5 in bits 8 to 11 and 0xA in bits 0 to 3.
  if (f & MLS_DUAL) {
    P = 1, W = 0;
    ok = ok && mag < 256;
    w = s_Cond(ctx) | P << 24 | U << 23 | 1u << 22 | W << 21 | L << 20 | (mag >> 4) << 8 | (op == MOP_STR ? 0xF0u : 0xD0u) |
        (mag & 15);
  } else if (f & (MLS_H | MLS_S)) {
    ok = ok && mag < 256;
    const MDWord bits = 0x90u | ((f & MLS_S) ? 0x40u : 0) | ((f & MLS_H) ? 0x20u : 0);
    w = s_Cond(ctx) | P << 24 | U << 23 | 1u << 22 | W << 21 | L << 20 | ((mag >> 4) & 15) << 8 | bits | (mag & 15);
  } else {
    ok = ok && mag < 4096;
    w = s_Cond(ctx) | 0x04000000u | P << 24 | U << 23 | ((f & MLS_B) ? 1u : 0) << 22 | W << 21 | L << 20 | (mag & 0xFFF);
  }
  return s_Put(ctx, w | (rn & 15) << 16 | (rd & 15) << 12, ok);
}

// rm's sign picks U, so a negative number subtracts that register and r0 can only be added.
MRESULT MDynLSROEx2(MDWord op, MDWord rd, MDWord rn, MLong rm, MDWord type, MDWord amount, MCodeBuf *ctx) {
  const MDWord U = rm >= 0 ? 1 : 0;
  const MDWord r = static_cast<MDWord>(rm >= 0 ? rm : -rm);
  bool ok = s_Reg(rn) && r <= 15 && type <= 3 && amount <= 31;
  if (op == MOP_PLD)
    return s_Put(ctx, 0xF000F000u | 1u << 25 | (0x55u | U << 3) << 20 | (rn & 15) << 16 | (amount & 31) << 7 |
                          (type & 3) << 5 | (r & 15), ok);
  const MDWord f = ctx->flags;
  const MDWord L = op == MOP_LDR ? 1 : 0;
  MDWord P = (f & MLS_POST) ? 0 : 1, W = f & MLS_W;
  ok = ok && (op == MOP_LDR || op == MOP_STR) && s_Reg(rd);
  uint32_t w;
  if (f & (MLS_DUAL | MLS_H | MLS_S)) {
    MDWord bits;
    if (f & MLS_DUAL) P = 1, W = 0, bits = op == MOP_STR ? 0xF0u : 0xD0u;
    else bits = 0x90u | ((f & MLS_S) ? 0x40u : 0) | ((f & MLS_H) ? 0x20u : 0);
    // These register-offset forms have no shift field, so amount must be 0.
    ok = ok && amount == 0;
    w = s_Cond(ctx) | P << 24 | U << 23 | W << 21 | L << 20 | bits | (r & 15);
  } else {
    w = s_Cond(ctx) | 0x06000000u | P << 24 | U << 23 | ((f & MLS_B) ? 1u : 0) << 22 | W << 21 | L << 20 |
        (amount & 31) << 7 | (type & 3) << 5 | (r & 15);
  }
  return s_Put(ctx, w | (rn & 15) << 16 | (rd & 15) << 12, ok);
}

// Flags bits 0 and 1 become P and U at bits 24 and 23; MLM_STACK instead gives LDM IA and STM DB,
// a full-descending stack.
MRESULT MDynLSMEx2(MDWord op, MDWord rn, MDWord mask, MCodeBuf *ctx) {
  const MDWord f = ctx->flags;
  const MDWord L = op == MOP_LDM ? 1 : 0;
  const MDWord W = (f & MLM_W) ? 1 : 0;
  MDWord pu;
  if ((f & 7) == MLM_STACK) pu = L ? 1 : 2; // LDM IA, STM DB
  else pu = f & 3;
  const bool ok = (op == MOP_LDM || op == MOP_STM) && s_Reg(rn) && mask && mask <= 0xFFFF;
  return s_Put(ctx, s_Cond(ctx) | 0x08000000u | pu << 23 | W << 21 | L << 20 | (rn & 15) << 16 | (mask & 0xFFFF), ok);
}

// offset counts bytes from the branch address plus 8; it must fit 26 signed bits, be a multiple of
// 4 for B and BL and even for BLX. An offset of -8 gives the field 0xFFFFFE.
MRESULT MDynBIOEx2(MDWord op, MLong offset, MCodeBuf *ctx) {
  const bool ok = (op == MOP_B || op == MOP_BL || op == MOP_BLX) && !(offset & 1) &&
                  offset >= -(1 << 25) && offset < (1 << 25) && (op == MOP_BLX || !(offset & 3));
  uint32_t w = 0x0A000000u | ((static_cast<uint32_t>(offset) >> 2) & 0xFFFFFF);
  // Immediate BLX is unconditional (0xF) and keeps offset bit 1 in bit 24, where B and BL keep the
  // link bit.
  if (op == MOP_BLX) w |= 0xF0000000u | ((static_cast<uint32_t>(offset) >> 1) & 1) << 24;
  else w |= s_Cond(ctx) | (op == MOP_BL ? 1u << 24 : 0);
  return s_Put(ctx, w, ok);
}

MRESULT MDynBROEx2(MDWord op, MDWord rm, MCodeBuf *ctx) {
  // Bits 8-19 are the architecture's should-be-one field.
  const uint32_t base = op == MOP_BLX ? 0x012FFF30u : 0x012FFF10u;
  return s_Put(ctx, s_Cond(ctx) | base | (rm & 15), (op == MOP_B || op == MOP_BLX) && s_Reg(rm));
}

// x picks the top half of rm (bit 5) and y that of rs (bit 6); an unlisted op puts its low 8 bits
// at bit 20.
MRESULT MDynDSPMULEx2(MDWord op, MDWord rd, MDWord rm, MDWord rs, MDWord rn, MDWord x, MDWord y, MCodeBuf *ctx) {
  const bool ok = s_Reg(rd) && s_Reg(rm) && s_Reg(rs) && s_Reg(rn) && x <= 1 && y <= 1;
  uint32_t w = s_Cond(ctx) | (rd & 15) << 16 | (rs & 15) << 8 | (rm & 15);
  x &= 1, y &= 1;
  switch (op) {
    case MOP_SMLAXY: w |= 0x01000080u | (rn & 15) << 12 | y << 6 | x << 5; break;
    case MOP_SMLALXY: w |= 0x01400080u | (rn & 15) << 12 | y << 6 | x << 5; break;
    case MOP_SMLAWY: w |= 0x01200080u | (rn & 15) << 12 | y << 6; break;
    case MOP_SMULXY: w |= 0x01600080u | y << 6 | x << 5; break;
    case MOP_SMULWY: w |= 0x012000A0u | y << 6; break;
    case MOP_SMLAD: w |= 0x07000010u | (rn & 15) << 12; break;
    default: w |= (op & 0xFF) << 20 | (rn & 15) << 12 | 0x80u | y << 6 | x << 5; break;
  }
  return s_Put(ctx, w, ok);
}

// Moves the last word back n places: A B C D with n 2 becomes A D B C. The counting pass does
// nothing, as the count is unchanged.
MRESULT MDynCodeMove2(MDWord n, MCodeBuf *ctx) {
  if (!ctx->wp) return MOK;
  if (n == 0 || n >= ctx->count) {
    ctx->error = 1;
    return MERR_INVALID_PARAM;
  }
  uint32_t *last = ctx->wp - 1;
  const uint32_t w = *last;
  std::memmove(last - n + 1, last - n, n * sizeof(uint32_t));
  *(last - n) = w;
  return MOK;
}

// Rounds bytes up to whole words and zeroes the last word first, so 6 bytes take 2 words with the
// final 2 bytes zero.
MRESULT MDynTableEx2(const void *data, MDWord bytes, MCodeBuf *ctx) {
  const MDWord words = (bytes + 3) / 4;
  ctx->count += words;
  if (ctx->wp) {
    ctx->wp[words ? words - 1 : 0] = 0;
    if (words) std::memcpy(ctx->wp, data, bytes);
    ctx->wp += words;
  }
  return MOK;
}

// Returns the width from an even low bit to the highest set bit, which one rotated immediate must
// cover; rotations are even, hence the rounding. 0x1FE is 9 wide and 0xF000000F is 32; zero gives
// width 1 at bit 0, so callers still emit one #0.
MLong MGetBits(MDWord value, MLong *low) {
  if (!value) {
    *low = 0;
    return 1;
  }
  MLong hi = 31;
  while (!(value >> hi)) --hi;
  MLong lo = 0;
  while (!((value >> lo) & 1)) ++lo;
  lo &= ~1;
  *low = lo;
  return hi + 1 - lo;
}

MRESULT MMoveConst(MDWord rd, MLong value, MCodeBuf *ctx) {
  const MDWord v = static_cast<MDWord>(value);
  MLong lo;
  // A negative value whose complement fits one immediate becomes a single MVN: -256 gives MVN
  // #0xFF.
  if (value < 0) {
    MLong span = MGetBits(~v, &lo);
    if (span <= 8) {
      Imm c = s_Chunk(~v, lo);
      return MDynDPIEx2(MOP_MVN, rd, 0, c.imm8, c.rot, ctx);
    }
  }
  const MLong span = MGetBits(v, &lo);
  // Otherwise MOV the lowest chunk and ADD the disjoint higher ones, up to four instructions:
  // 0x12345 (width 17) gives MOV #0x45, ADD #0x2300, ADD #0x10000. The count depends only on the
  // value.
  Imm c = s_Chunk(v, lo);
  MRESULT r = MDynDPIEx2(MOP_MOV, rd, 0, c.imm8, c.rot, ctx);
  for (MLong k = 1; k < 4 && span > 8 * k; ++k) {
    c = s_Chunk(v, lo + 8 * k);
    r |= MDynDPIEx2(MOP_ADD, rd, rd, c.imm8, c.rot, ctx);
  }
  return r;
}

// The first instruction reads rn and the rest read rd; subtracting the chunks in turn subtracts
// their sum.
static MRESULT s_AddSub(MDWord op, MDWord rd, MDWord rn, MLong value, MCodeBuf *ctx) {
  const MDWord v = static_cast<MDWord>(value);
  MLong lo;
  const MLong span = MGetBits(v, &lo);
  Imm c = s_Chunk(v, lo);
  MRESULT r = MDynDPIEx2(op, rd, rn, c.imm8, c.rot, ctx);
  for (MLong k = 1; k < 4 && span > 8 * k; ++k) {
    c = s_Chunk(v, lo + 8 * k);
    r |= MDynDPIEx2(op, rd, rd, c.imm8, c.rot, ctx);
  }
  return r;
}

MRESULT MAddConst(MDWord rd, MDWord rn, MLong value, MCodeBuf *ctx) {
  // Zero into the same register emits nothing; with different registers ADD rd, rn, #0 acts as a
  // move.
  if (value == 0 && rd == rn) return MOK;
  MLong lo;
  // A negative value wider than 24 bits, such as -4 (width 30), becomes SUB #4; the negation is
  // positive, so MSubConst does not call back.
  if (value < 0 && MGetBits(static_cast<MDWord>(value), &lo) > 24) return MSubConst(rd, rn, -value, ctx);
  return s_AddSub(MOP_ADD, rd, rn, value, ctx);
}

MRESULT MSubConst(MDWord rd, MDWord rn, MLong value, MCodeBuf *ctx) {
  if (value == 0 && rd == rn) return MOK;
  MLong lo;
  if (value < 0 && MGetBits(static_cast<MDWord>(value), &lo) > 24) return MAddConst(rd, rn, -value, ctx);
  return s_AddSub(MOP_SUB, rd, rn, value, ctx);
}

// A mask wider than one immediate, such as 0x1FF, appends the undefined word so the count still
// matches.
MRESULT MAndConst(MDWord rd, MDWord rn, MDWord mask, MCodeBuf *ctx) {
  MLong lo;
  const MLong span = MGetBits(mask, &lo);
  Imm c = s_Chunk(mask, lo);
  if (span > 8) {
    // A mask wider than one rotated immediate cannot be applied with AND alone.
    ctx->error = 1;
    return s_Put(ctx, 0, false);
  }
  return MDynDPIEx2(MOP_AND, rd, rn, c.imm8, c.rot, ctx);
}

MRESULT MCmpConst(MDWord rn, MDWord rtmp, MLong value, MCodeBuf *ctx) {
  MLong lo;
  const MDWord v = static_cast<MDWord>(value);
  if (MGetBits(v, &lo) <= 8) {
    Imm c = s_Chunk(v, lo);
    return MDynDPIEx2(MOP_CMP, 0, rn, c.imm8, c.rot, ctx);
  }
  // rtmp is overwritten with the constant.
  MRESULT r = MMoveConst(rtmp, value, ctx);
  return r | MDynDPISEx2I3(MOP_CMP, 0, rn, rtmp, ctx);
}

// Emits one ADD for bits 8 and two for bits 16 whatever the value, so PC-relative distances
// measured in the counting pass still hold; PC reads as this instruction's address plus 8.
MRESULT MAddPCWithConst(MDWord rd, MLong value, MLong bits, MCodeBuf *ctx) {
  if (bits != 8 && bits != 16) return 1;
  const MDWord v = static_cast<MDWord>(value);
  MLong lo;
  const MLong span = MGetBits(v, &lo);
  MRESULT res = MOK;
  // The range is checked only when writing; a failure returns 1 but the words are still emitted.
  if (ctx->wp && (value < 0 || span > bits)) res = 1;
  Imm c = s_Chunk(v, lo);
  MDynDPIEx2(MOP_ADD, rd, MR_PC, c.imm8, c.rot, ctx);
  if (bits == 16) {
    c = s_Chunk(v, lo + 8);
    MDynDPIEx2(MOP_ADD, rd, rd, c.imm8, c.rot, ctx);
  }
  return res;
}

MRESULT MDivConst(MDWord rd, MDWord rn, MDWord rtmp, MLong d, MCodeBuf *ctx) {
  if (d <= 0) {
    ctx->error = 1;
    return MERR_INVALID_PARAM;
  }
  // Powers of two shift: d 8 gives ASR #3, which rounds down for a negative rn.
  if (!(d & (d - 1))) {
    MLong k = 0;
    while ((1 << k) < d) ++k;
    if (rd == rn && k == 0) return MOK;
    return MDynDPISEx2(MOP_MOV, rd, 0, rn, MSH_ASR, static_cast<MDWord>(k), ctx);
  }
  // Computes (rn + 1) * 21845 >> 16, with 21845 = 5 * 17 * 257 built by three shifted adds: rn 5
  // gives 131070 >> 16 = 1.
  if (d == 3) {
    MRESULT r = MDynDPIEx2(MOP_ADD, rd, rn, 1, 0, ctx);
    r |= MDynDPISEx2(MOP_ADD, rd, rd, rd, MSH_LSL, 2, ctx);
    r |= MDynDPISEx2(MOP_ADD, rd, rd, rd, MSH_LSL, 4, ctx);
    r |= MDynDPISEx2(MOP_ADD, rd, rd, rd, MSH_LSL, 8, ctx);
    return r | MDynDPISEx2(MOP_MOV, rd, 0, rd, MSH_ASR, 16, ctx);
  }
  // Computes ((rn + 1) * (65536 / d) - 1) >> 16; rtmp holds the factor when rd is rn, so rn
  // survives until the MLA reads it. For d 5 and rn 10: 11 * 13107 - 1 = 144176, and >> 16 gives
  // 2.
  const MDWord t = rd == rn ? rtmp : rd;
  MRESULT r = MMoveConst(t, 65536 / d, ctx);
  r |= MDynMulEx2(MOP_MLA, t, rn, t, t, ctx);
  r |= MDynDPIEx2(MOP_SUB, rd, t, 1, 0, ctx);
  return r | MDynDPISEx2(MOP_MOV, rd, 0, rd, MSH_ASR, 16, ctx);
}

// Uses shifts when |c| is 2^n or 3, 5 or 9 times 2^n, and MUL otherwise; RSB from 0 negates the
// result, except on the MUL path, which multiplies by the signed c.
MRESULT MMulConst(MDWord rd, MDWord rn, MDWord rtmp, MLong c, MCodeBuf *ctx) {
  const MDWord a = static_cast<MDWord>(c < 0 ? -c : c);
  MLong lo;
  MGetBits(a, &lo);
  MDWord m = a >> lo;
  // Rounding lo down to even leaves m at 2 for a power of two at an odd bit; it becomes m 1 one
  // bit higher.
  if (m == 2) ++lo, m = 1;
  MRESULT r = MOK;
  if (m == 0) return MDynDPIEx2(MOP_MOV, rd, 0, 0, 0, ctx);
  const MDWord L = static_cast<MDWord>(lo);
  if (m == 1) {
    if (!(rd == rn && lo == 0)) r |= MDynDPISEx2(MOP_MOV, rd, 0, rn, MSH_LSL, L, ctx);
  } else if (m == 3 || m == 5 || m == 9) {
    const MDWord j = m == 3 ? 1 : m == 5 ? 2 : 3;
    // c 12 gives lo 2 and m 3: MOV rd, rn LSL 2 then ADD rd, rd, rn LSL 3 gives 4rn + 8rn; with rd
    // equal to rn it shifts in place, then adds rd LSL 1.
    if (lo == 0) {
      r |= MDynDPISEx2(MOP_ADD, rd, rn, rn, MSH_LSL, j, ctx);
    } else if (rd == rn) {
      r |= MDynDPISEx2(MOP_MOV, rd, 0, rd, MSH_LSL, L, ctx);
      r |= MDynDPISEx2(MOP_ADD, rd, rd, rd, MSH_LSL, j, ctx);
    } else {
      r |= MDynDPISEx2(MOP_MOV, rd, 0, rn, MSH_LSL, L, ctx);
      r |= MDynDPISEx2(MOP_ADD, rd, rd, rn, MSH_LSL, L + j, ctx);
    }
  } else {
    // rtmp keeps rn intact until MUL reads it.
    if (rd == rn) {
      r |= MMoveConst(rtmp, c, ctx);
      return r | MDynMulEx2(MOP_MUL, rd, rtmp, rd, 0, ctx);
    }
    r |= MMoveConst(rd, c, ctx);
    return r | MDynMulEx2(MOP_MUL, rd, rn, rd, 0, ctx);
  }
  if (c < 0) r |= MDynDPIEx2(MOP_RSB, rd, rd, 0, 0, ctx);
  return r;
}
