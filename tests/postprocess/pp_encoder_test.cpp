// The A32 encoder against the GNU assembler's words (encoder_words.inc, made by
// make_encoder_table.sh from encoder_cases.txt), the two-pass discipline and operand checks.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../postprocess/amcompiler.h"

namespace {

// A case name and the words the assembler produced for it.
struct Expected {
  const char *name;
  std::vector<uint32_t> words;
};
// Each entry must name a case in Cases(), and both must hold the same number of entries.
const Expected kWords[] = {
#include "encoder_words.inc"
};

using Emit = std::function<void(MCodeBuf *)>;

// Built once as a function-local static: maps each case name to a lambda that emits that case into
// a buffer. The tests run each lambda twice, once counting and once writing, so it must emit the
// same sequence each time. MFlag and MCond, joined by the comma operator, only set state for the
// word that follows.
const std::map<std::string, Emit> &Cases() {
  static const std::map<std::string, Emit> m = {
      {"dpi_add", [](MCodeBuf *c) { MDynDPIEx2(MOP_ADD, 1, 2, 0xFF, 0, c); }},
      {"dpi_mov", [](MCodeBuf *c) { MDynDPIEx2(MOP_MOV, 0, 0, 42, 0, c); }},
      {"dpi_rot", [](MCodeBuf *c) { MDynDPIEx2(MOP_SUB, 3, 4, 0xFF, 1, c); }},
      {"dpi_cmp", [](MCodeBuf *c) { MDynDPIEx2(MOP_CMP, 0, 5, 1, 0, c); }},
      {"dpi_mvn_top", [](MCodeBuf *c) { MDynDPIEx2(MOP_MVN, 6, 0, 0xFF, 12, c); }},
      {"dpi_adds", [](MCodeBuf *c) { MFlag(1, c), MDynDPIEx2(MOP_ADD, 1, 1, 1, 0, c); }},
      {"dpi_addeq", [](MCodeBuf *c) { MCond(MC_EQ, c), MDynDPIEx2(MOP_ADD, 1, 1, 4, 0, c); }},
      {"dpis_add_lsl", [](MCodeBuf *c) { MDynDPISEx2(MOP_ADD, 0, 1, 2, MSH_LSL, 3, c); }},
      {"dpis_mov_asr", [](MCodeBuf *c) { MDynDPISEx2(MOP_MOV, 3, 0, 4, MSH_ASR, 16, c); }},
      {"dpis_orr_lsr", [](MCodeBuf *c) { MDynDPISEx2(MOP_ORR, 5, 6, 7, MSH_LSR, 8, c); }},
      {"dpis_rsb_ror", [](MCodeBuf *c) { MDynDPISEx2(MOP_RSB, 0, 0, 1, MSH_ROR, 4, c); }},
      {"dpis_movs", [](MCodeBuf *c) { MFlag(1, c), MDynDPISEx2I3(MOP_MOV, 1, 0, 2, c); }},
      {"dpis_tst", [](MCodeBuf *c) { MDynDPISEx2I3(MOP_TST, 0, 3, 4, c); }},
      {"dprs_add", [](MCodeBuf *c) { MDynDPRSEx2(MOP_ADD, 0, 1, 2, 3, MSH_LSL, c); }},
      {"dprs_mov_asr", [](MCodeBuf *c) { MDynDPRSEx2(MOP_MOV, 4, 0, 5, 6, MSH_ASR, c); }},
      {"qadd", [](MCodeBuf *c) { MDynDPRSEx2(MOP_QADD, 0, 1, 2, 0, 0, c); }},
      {"qsub", [](MCodeBuf *c) { MDynDPRSEx2(MOP_QSUB, 3, 5, 4, 0, 0, c); }},
      {"qdadd", [](MCodeBuf *c) { MDynDPRSEx2(MOP_QDADD, 6, 8, 7, 0, 0, c); }},
      {"qdsub", [](MCodeBuf *c) { MDynDPRSEx2(MOP_QDSUB, 9, 11, 10, 0, 0, c); }},
      {"mul", [](MCodeBuf *c) { MDynMulEx2(MOP_MUL, 0, 1, 2, 0, c); }},
      {"mla", [](MCodeBuf *c) { MDynMulEx2(MOP_MLA, 3, 4, 5, 6, c); }},
      {"muls", [](MCodeBuf *c) { MFlag(1, c), MDynMulEx2(MOP_MUL, 7, 8, 9, 0, c); }},
      {"umull", [](MCodeBuf *c) { MDynMullEx2(MOP_UMULL, 0, 1, 2, 3, c); }},
      {"umlal", [](MCodeBuf *c) { MDynMullEx2(MOP_UMLAL, 4, 5, 6, 7, c); }},
      {"smull", [](MCodeBuf *c) { MDynMullEx2(MOP_SMULL, 8, 9, 10, 11, c); }},
      {"smlal", [](MCodeBuf *c) { MDynMullEx2(MOP_SMLAL, 0, 1, 2, 3, c); }},
      {"ldr_imm", [](MCodeBuf *c) { MDynLSIOEx2(MOP_LDR, 0, 1, 4, c); }},
      {"str_neg", [](MCodeBuf *c) { MDynLSIOEx2(MOP_STR, 2, 3, -8, c); }},
      {"ldrb", [](MCodeBuf *c) { MFlag(MLS_B, c), MDynLSIOEx2(MOP_LDR, 4, 5, 255, c); }},
      {"strb", [](MCodeBuf *c) { MFlag(MLS_B, c), MDynLSIOEx2(MOP_STR, 6, 7, 1, c); }},
      {"ldr_post", [](MCodeBuf *c) { MFlag(MLS_POST, c), MDynLSIOEx2(MOP_LDR, 0, 1, 4, c); }},
      {"ldr_wb", [](MCodeBuf *c) { MFlag(MLS_W, c), MDynLSIOEx2(MOP_LDR, 0, 1, 4, c); }},
      {"ldrh", [](MCodeBuf *c) { MFlag(MLS_H, c), MDynLSIOEx2(MOP_LDR, 2, 3, 6, c); }},
      {"strh", [](MCodeBuf *c) { MFlag(MLS_H, c), MDynLSIOEx2(MOP_STR, 4, 5, -2, c); }},
      {"ldrsh", [](MCodeBuf *c) { MFlag(MLS_S | MLS_H, c), MDynLSIOEx2(MOP_LDR, 6, 7, 34, c); }},
      {"ldrsb", [](MCodeBuf *c) { MFlag(MLS_S, c), MDynLSIOEx2(MOP_LDR, 8, 9, 3, c); }},
      {"dual_load", [](MCodeBuf *c) { MFlag(MLS_DUAL, c), MDynLSIOEx2(MOP_LDR, 0, 1, 2, c); }},
      {"dual_store", [](MCodeBuf *c) { MFlag(MLS_DUAL, c), MDynLSIOEx2(MOP_STR, 2, 4, 8, c); }},
      {"pld", [](MCodeBuf *c) { MDynLSIOEx2(MOP_PLD, 0, 1, 32, c); }},
      {"pld_neg", [](MCodeBuf *c) { MDynLSIOEx2(MOP_PLD, 0, 2, -64, c); }},
      {"ldr_reg", [](MCodeBuf *c) { MDynLSROEx2(MOP_LDR, 0, 1, 2, MSH_LSL, 0, c); }},
      {"ldr_reg_sub", [](MCodeBuf *c) { MDynLSROEx2(MOP_LDR, 0, 1, -2, MSH_LSL, 0, c); }},
      {"str_reg_lsl", [](MCodeBuf *c) { MDynLSROEx2(MOP_STR, 0, 1, 2, MSH_LSL, 2, c); }},
      {"ldrb_reg", [](MCodeBuf *c) { MFlag(MLS_B, c), MDynLSROEx2(MOP_LDR, 3, 4, 5, MSH_LSL, 0, c); }},
      {"ldrh_reg", [](MCodeBuf *c) { MFlag(MLS_H, c), MDynLSROEx2(MOP_LDR, 0, 1, 2, MSH_LSL, 0, c); }},
      {"strh_reg_sub", [](MCodeBuf *c) { MFlag(MLS_H, c), MDynLSROEx2(MOP_STR, 0, 1, -2, MSH_LSL, 0, c); }},
      {"pld_reg", [](MCodeBuf *c) { MDynLSROEx2(MOP_PLD, 0, 1, 2, MSH_LSL, 0, c); }},
      {"push", [](MCodeBuf *c) { MFlag(MLM_STACK | MLM_W, c), MDynLSMEx2(MOP_STM, MR_SP, 0x4FF8, c); }},
      {"pop", [](MCodeBuf *c) { MFlag(MLM_STACK | MLM_W, c), MDynLSMEx2(MOP_LDM, MR_SP, 0x8FF8, c); }},
      {"ldmia", [](MCodeBuf *c) { MFlag(MLM_IA, c), MDynLSMEx2(MOP_LDM, 0, 0x6, c); }},
      {"stmib_wb", [](MCodeBuf *c) { MFlag(MLM_IB | MLM_W, c), MDynLSMEx2(MOP_STM, 3, 0x10, c); }},
      {"ldmda", [](MCodeBuf *c) { MFlag(MLM_DA, c), MDynLSMEx2(MOP_LDM, 5, 0xC0, c); }},
      {"stmdb", [](MCodeBuf *c) { MFlag(MLM_DB, c), MDynLSMEx2(MOP_STM, 8, 0x201, c); }},
      {"b_fwd", [](MCodeBuf *c) { MDynBIOEx2(MOP_B, 8, c); }},
      {"bl_back", [](MCodeBuf *c) { MDynBIOEx2(MOP_BL, -16, c); }},
      {"beq_next", [](MCodeBuf *c) { MCond(MC_EQ, c), MDynBIOEx2(MOP_B, 0, c); }},
      {"blx_imm", [](MCodeBuf *c) { MDynBIOEx2(MOP_BLX, 6, c); }},
      {"bx", [](MCodeBuf *c) { MDynBROEx2(MOP_B, MR_LR, c); }},
      {"blx_reg", [](MCodeBuf *c) { MDynBROEx2(MOP_BLX, 3, c); }},
      {"smlabb", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMLAXY, 0, 1, 2, 3, 0, 0, c); }},
      {"smlatb", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMLAXY, 0, 1, 2, 3, 1, 0, c); }},
      {"smlabt", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMLAXY, 4, 5, 6, 7, 0, 1, c); }},
      {"smlalbb", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMLALXY, 1, 2, 3, 0, 0, 0, c); }},
      {"smlawb", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMLAWY, 0, 1, 2, 3, 0, 0, c); }},
      {"smlawt", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMLAWY, 4, 5, 6, 7, 0, 1, c); }},
      {"smulbb", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMULXY, 0, 1, 2, 0, 0, 0, c); }},
      {"smultt", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMULXY, 3, 4, 5, 0, 1, 1, c); }},
      {"smulwb", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMULWY, 0, 1, 2, 0, 0, 0, c); }},
      {"smulwt", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMULWY, 6, 7, 8, 0, 0, 1, c); }},
      {"smlad", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMLAD, 0, 1, 2, 3, 0, 0, c); }},
      {"move_mvn", [](MCodeBuf *c) { MMoveConst(0, static_cast<MLong>(0xFFFFFF00u), c); }},
      {"move_wide", [](MCodeBuf *c) { MMoveConst(1, 0x12345678, c); }},
      {"move_zero", [](MCodeBuf *c) { MMoveConst(2, 0, c); }},
      {"add_zero", [](MCodeBuf *c) { MAddConst(1, 2, 0, c); }},
      {"add_wide_neg", [](MCodeBuf *c) { MAddConst(3, 3, -1, c); }},
      {"add_two", [](MCodeBuf *c) { MAddConst(4, 5, 0x1234, c); }},
      {"sub_const", [](MCodeBuf *c) { MSubConst(6, 7, 0x100, c); }},
      {"cmp_small", [](MCodeBuf *c) { MCmpConst(1, 2, 300, c); }},
      {"cmp_wide", [](MCodeBuf *c) { MCmpConst(1, 2, 0x1234, c); }},
      {"and_mask", [](MCodeBuf *c) { MAndConst(0, 1, 0x7E0, c); }},
      {"pc_8", [](MCodeBuf *c) { MAddPCWithConst(0, 0x40, 8, c); }},
      {"pc_16", [](MCodeBuf *c) { MAddPCWithConst(0, 0x404, 16, c); }},
      {"mul_neg8", [](MCodeBuf *c) { MMulConst(0, 1, 2, -8, c); }},
      {"mul_5", [](MCodeBuf *c) { MMulConst(0, 1, 2, 5, c); }},
      {"mul_12_same", [](MCodeBuf *c) { MMulConst(2, 2, 3, 12, c); }},
      {"mul_40", [](MCodeBuf *c) { MMulConst(3, 4, 5, 40, c); }},
      {"mul_7", [](MCodeBuf *c) { MMulConst(0, 1, 2, 7, c); }},
      {"mul_7_same", [](MCodeBuf *c) { MMulConst(1, 1, 2, 7, c); }},
      {"mul_1_same", [](MCodeBuf *c) { MMulConst(4, 4, 5, 1, c); }},
      {"div_2", [](MCodeBuf *c) { MDivConst(0, 1, 2, 2, c); }},
      {"div_3", [](MCodeBuf *c) { MDivConst(0, 1, 2, 3, c); }},
      {"div_5", [](MCodeBuf *c) { MDivConst(0, 1, 2, 5, c); }},
      {"div_5_same", [](MCodeBuf *c) { MDivConst(1, 1, 2, 5, c); }},
      // Forms the code templates emit: the reciprocal division, the bilinear and RGB-to-YUV
      // multiply-accumulates, conditional moves, the palette shift and the prefetch loop.
      {"umull_lo_is_rs", [](MCodeBuf *c) { MDynMullEx2(MOP_UMULL, 12, 14, 3, 12, c); }},
      {"smlawb_acc", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMLAWY, 0, 12, 1, 0, 0, 0, c); }},
      {"smlabb_acc", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMLAXY, 0, 6, 12, 0, 0, 0, c); }},
      {"smlad_acc", [](MCodeBuf *c) { MDynDSPMULEx2(MOP_SMLAD, 1, 8, 12, 1, 0, 0, c); }},
      {"movlt_reg", [](MCodeBuf *c) { MCond(MC_LT, c), MDynDPISEx2(MOP_MOV, 8, 0, 12, MSH_LSL, 0, c); }},
      {"mov_lsr_reg", [](MCodeBuf *c) { MDynDPRSEx2(MOP_MOV, 14, 0, 14, 12, MSH_LSR, c); }},
      {"rsb_imm", [](MCodeBuf *c) { MDynDPIEx2(MOP_RSB, 12, 12, 7, 0, c); }},
      {"pld_zero", [](MCodeBuf *c) { MDynLSIOEx2(MOP_PLD, 0, 8, 0, c); }},
      {"bls_back", [](MCodeBuf *c) { MCond(MC_LS, c), MDynBIOEx2(MOP_B, -20, c); }},
  };
  return m;
}

TEST(MDynEncoder, WordsEqualTheAssemblers) {
  // Equal sizes plus the lookup below mean every expected entry has a case and no case lacks
  // expected words.
  ASSERT_EQ(Cases().size(), sizeof(kWords) / sizeof(kWords[0]));
  for (const Expected &e : kWords) {
    auto it = Cases().find(e.name);
    ASSERT_NE(it, Cases().end()) << e.name;
    // Two passes: with a null buffer the encoder only counts words, then the same lambda writes
    // into a buffer sized from that count.
    MCodeBuf count, emit;
    MCodeBufInit(&count, nullptr);
    it->second(&count);
    // One spare word past the count is filled with a marker; after the second pass the vector is
    // cut to emit.count, so only emitted words are compared.
    std::vector<uint32_t> out(count.count + 1, 0xDEADBEEF);
    MCodeBufInit(&emit, out.data());
    it->second(&emit);
    // Both passes must agree, otherwise the buffer sized in the counting pass would not fit the
    // writing pass.
    EXPECT_EQ(count.count, emit.count) << e.name;
    EXPECT_EQ(emit.error, 0u) << e.name;
    out.resize(emit.count);
    EXPECT_EQ(out, e.words) << e.name;
    EXPECT_EQ(emit.cond, static_cast<MDWord>(MC_AL)) << e.name; // reset after every word
    // Flags set by MFlag are cleared once the word is emitted, like the condition.
    EXPECT_EQ(emit.flags, 0u) << e.name;
  }
}

// With a null buffer MCond and MFlag leave cond at MC_AL and flags at 0; with a real buffer the
// condition covers only the next word.
TEST(MDynEncoder, ConditionAndFlagsOnlyInTheEmittingPass) {
  MCodeBuf c;
  MCodeBufInit(&c, nullptr);
  MCond(MC_EQ, &c);
  MFlag(1, &c);
  EXPECT_EQ(c.cond, static_cast<MDWord>(MC_AL));
  EXPECT_EQ(c.flags, 0u);
  uint32_t w[2];
  MCodeBufInit(&c, w);
  MCond(MC_NE, &c);
  MDynDPIEx2(MOP_MOV, 0, 0, 1, 0, &c);
  MDynDPIEx2(MOP_MOV, 0, 0, 1, 0, &c);
  // The condition sits in bits 31 to 28 of an A32 word, so w[0] carries NE and w[1] is back to AL.
  EXPECT_EQ(w[0] >> 28, static_cast<uint32_t>(MC_NE));
  EXPECT_EQ(w[1] >> 28, static_cast<uint32_t>(MC_AL));
}

// Each bad operand must still be counted the same in both passes, and the writing pass must set
// error to 1. Values: 256 needs more than 8 bits, register 16 is past r15, a shift of 32, offset
// 4096, a halfword offset of 256, a branch of 1 << 26, a branch of 6 that is not a multiple of 4,
// a wide AND mask and an empty register list.
TEST(MDynEncoder, OutOfRangeOperandsAreCountedAndFlagged) {
  struct {
    const char *what;
    Emit emit;
  } bad[] = {
      {"imm8", [](MCodeBuf *c) { MDynDPIEx2(MOP_ADD, 0, 0, 256, 0, c); }},
      {"rot", [](MCodeBuf *c) { MDynDPIEx2(MOP_ADD, 0, 0, 1, 16, c); }},
      {"register", [](MCodeBuf *c) { MDynDPISEx2I3(MOP_ADD, 16, 0, 0, c); }},
      {"shift", [](MCodeBuf *c) { MDynDPISEx2(MOP_MOV, 0, 0, 1, MSH_LSL, 32, c); }},
      {"offset12", [](MCodeBuf *c) { MDynLSIOEx2(MOP_LDR, 0, 1, 4096, c); }},
      {"offset8", [](MCodeBuf *c) { MFlag(MLS_H, c), MDynLSIOEx2(MOP_LDR, 0, 1, 256, c); }},
      {"branch", [](MCodeBuf *c) { MDynBIOEx2(MOP_B, 1 << 26, c); }},
      {"branch_align", [](MCodeBuf *c) { MDynBIOEx2(MOP_B, 6, c); }},
      {"wide_and", [](MCodeBuf *c) { MAndConst(0, 1, 0x1FF00, c); }},
      {"empty_list", [](MCodeBuf *c) { MDynLSMEx2(MOP_LDM, 0, 0, c); }},
  };
  for (auto &b : bad) {
    MCodeBuf count, emit;
    MCodeBufInit(&count, nullptr);
    b.emit(&count);
    // Sized exactly to the count, with no spare word, so a bad operand still writes only what it
    // counted.
    std::vector<uint32_t> out(count.count);
    MCodeBufInit(&emit, out.data());
    b.emit(&emit);
    EXPECT_EQ(count.count, emit.count) << b.what;
    EXPECT_EQ(emit.error, 1u) << b.what;
  }
  // The PC-relative add reports an offset wider than its reserved bits in the emitting pass only.
  MCodeBuf c;
  MCodeBufInit(&c, nullptr);
  // The counting pass returns 0 for an offset too wide for 16 reserved bits; the writing pass
  // returns 1 and still counts its two words.
  EXPECT_EQ(MAddPCWithConst(0, 0x12345, 16, &c), 0);
  uint32_t w[2];
  MCodeBufInit(&c, w);
  EXPECT_EQ(MAddPCWithConst(0, 0x12345, 16, &c), 1);
  EXPECT_EQ(c.count, 2u);
  MCodeBufInit(&c, w);
  // 0x1FC with 8 reserved bits is accepted.
  EXPECT_EQ(MAddPCWithConst(0, 0x1FC, 8, &c), 0);
}

// MDynCodeMove2(2) moves the last emitted word back two places: [1, 2, 3] becomes [3, 1, 2].
// MDynTableEx2 then packs 5 bytes little-endian from w[3]: w[3] = 0x04030201 and the fifth byte
// lands in the low byte of w[4], so the count is 3 + 2.
TEST(MDynEncoder, CodeMoveAndLiteralTable) {
  uint32_t w[8] = {};
  MCodeBuf c;
  MCodeBufInit(&c, w);
  MDynDPIEx2(MOP_MOV, 0, 0, 1, 0, &c);
  MDynDPIEx2(MOP_MOV, 0, 0, 2, 0, &c);
  MDynDPIEx2(MOP_MOV, 0, 0, 3, 0, &c);
  MDynCodeMove2(2, &c);
  EXPECT_EQ(w[0] & 0xFF, 3u);
  EXPECT_EQ(w[1] & 0xFF, 1u);
  EXPECT_EQ(w[2] & 0xFF, 2u);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  MDynTableEx2(bytes, 5, &c);
  EXPECT_EQ(c.count, 5u);
  EXPECT_EQ(w[3], 0x04030201u);
  EXPECT_EQ(w[4], 5u);
  MCodeBuf n;
  MCodeBufInit(&n, nullptr);
  MDynTableEx2(bytes, 5, &n);
  // Counting alone, 5 bytes take two words, ceil(5 / 4).
  EXPECT_EQ(n.count, 2u);
}

} // namespace
