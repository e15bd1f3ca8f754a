// A32 instruction encoder: one call per instruction class, each building the instruction word from
// its fields and appending it to a code buffer, plus constant synthesis and literal data. Every
// generator runs twice over the same calls: a counting pass (no buffer) and an emitting pass into
// a block of exactly the counted size; the encoder branches only on its arguments, so both passes
// append the same number of words.
#ifndef SP_AMCOMPILER_H
#define SP_AMCOMPILER_H

#include <cstdint>

#include "sp_types.h"

struct MCodeBuf {
  MDWord count;   // words emitted or counted so far
  uint32_t *wp;   // next word of the code block; null in the counting pass
  MDWord cond;    // condition of the next instruction (14 = always)
  MDWord flags;   // S bit, or the addressing mode of the next load/store or block transfer
  MDWord error;   // set when an operand is out of range (the word is still counted)
};

// Condition codes.
enum {
  MC_EQ = 0, MC_NE = 1, MC_CS = 2, MC_CC = 3, MC_MI = 4, MC_PL = 5, MC_VS = 6, MC_VC = 7,
  MC_HI = 8, MC_LS = 9, MC_GE = 10, MC_LT = 11, MC_GT = 12, MC_LE = 13, MC_AL = 14
};
// Data-processing operations and the further operation numbers.
enum {
  MOP_AND = 0, MOP_EOR = 1, MOP_SUB = 2, MOP_RSB = 3, MOP_ADD = 4, MOP_ADC = 5, MOP_SBC = 6, MOP_RSC = 7,
  MOP_TST = 8, MOP_TEQ = 9, MOP_CMP = 10, MOP_CMN = 11, MOP_ORR = 12, MOP_MOV = 13, MOP_BIC = 14, MOP_MVN = 15,
  MOP_QADD = 16, MOP_QSUB = 18, MOP_QDADD = 20, MOP_QDSUB = 22,
  MOP_MUL = 16, MOP_MLA = 17,
  MOP_UMULL = 4, MOP_UMLAL = 5, MOP_SMULL = 6, MOP_SMLAL = 7,
  MOP_LDR = 22, MOP_STR = 23, MOP_PLD = 34, MOP_LDM = 61, MOP_STM = 62,
  MOP_B = 32, MOP_BL = 33, MOP_BLX = 41,
  MOP_SMLAXY = 100, MOP_SMLALXY = 101, MOP_SMLAWY = 102, MOP_SMULXY = 103, MOP_SMULWY = 104, MOP_SMLAD = 112
};
enum { MSH_LSL = 0, MSH_LSR = 1, MSH_ASR = 2, MSH_ROR = 3 };
// Load/store flags.
enum { MLS_W = 1, MLS_POST = 2, MLS_DUAL = 4, MLS_B = 16, MLS_H = 32, MLS_S = 64 };
// Block transfer modes.
enum { MLM_DA = 0, MLM_IA = 1, MLM_DB = 2, MLM_IB = 3, MLM_STACK = 4, MLM_W = 16 };
enum { MR_SP = 13, MR_LR = 14, MR_PC = 15 };

void MCodeBufInit(MCodeBuf *ctx, uint32_t *block);
void MCond(MDWord cond, MCodeBuf *ctx);
void MFlag(MDWord flags, MCodeBuf *ctx);

MRESULT MDynDPIEx2(MDWord op, MDWord rd, MDWord rn, MDWord imm8, MDWord rot, MCodeBuf *ctx);
MRESULT MDynDPISEx2(MDWord op, MDWord rd, MDWord rn, MDWord rm, MDWord type, MDWord amount, MCodeBuf *ctx);
MRESULT MDynDPISEx2I3(MDWord op, MDWord rd, MDWord rn, MDWord rm, MCodeBuf *ctx);
MRESULT MDynDPRSEx2(MDWord op, MDWord rd, MDWord rn, MDWord rm, MDWord rs, MDWord type, MCodeBuf *ctx);
MRESULT MDynMulEx2(MDWord op, MDWord rd, MDWord rm, MDWord rs, MDWord rn, MCodeBuf *ctx);
MRESULT MDynMullEx2(MDWord op, MDWord rdLo, MDWord rdHi, MDWord rm, MDWord rs, MCodeBuf *ctx);
MRESULT MDynLSIOEx2(MDWord op, MDWord rd, MDWord rn, MLong offset, MCodeBuf *ctx);
MRESULT MDynLSROEx2(MDWord op, MDWord rd, MDWord rn, MLong rm, MDWord type, MDWord amount, MCodeBuf *ctx);
MRESULT MDynLSMEx2(MDWord op, MDWord rn, MDWord mask, MCodeBuf *ctx);
MRESULT MDynBIOEx2(MDWord op, MLong offset, MCodeBuf *ctx);
MRESULT MDynBROEx2(MDWord op, MDWord rm, MCodeBuf *ctx);
MRESULT MDynDSPMULEx2(MDWord op, MDWord rd, MDWord rm, MDWord rs, MDWord rn, MDWord x, MDWord y, MCodeBuf *ctx);
MRESULT MDynCodeMove2(MDWord n, MCodeBuf *ctx);
MRESULT MDynTableEx2(const void *data, MDWord bytes, MCodeBuf *ctx);

MLong MGetBits(MDWord value, MLong *low);
MRESULT MMoveConst(MDWord rd, MLong value, MCodeBuf *ctx);
MRESULT MAddConst(MDWord rd, MDWord rn, MLong value, MCodeBuf *ctx);
MRESULT MSubConst(MDWord rd, MDWord rn, MLong value, MCodeBuf *ctx);
MRESULT MAndConst(MDWord rd, MDWord rn, MDWord mask, MCodeBuf *ctx);
MRESULT MCmpConst(MDWord rn, MDWord rtmp, MLong value, MCodeBuf *ctx);
MRESULT MAddPCWithConst(MDWord rd, MLong value, MLong bits, MCodeBuf *ctx);
MRESULT MDivConst(MDWord rd, MDWord rn, MDWord rtmp, MLong d, MCodeBuf *ctx);
MRESULT MMulConst(MDWord rd, MDWord rn, MDWord rtmp, MLong c, MCodeBuf *ctx);

#endif
