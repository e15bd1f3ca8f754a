// The cap on the tuned twins' instruction sets: the names SP_SIMD takes, and, in the process as it
// was started (CTest runs this file once without the variable and once under each cap), every
// detection and contour dispatcher's choice: no twin of a set above the cap is offered or chosen,
// the best twin at or below it is chosen where the processor runs it, and the portable kernel
// where the cap leaves none.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fd_cascade.h"
#include "fd_image.h"
#include "gvs_image_kernels.h"
#include "gvs_score.h"
#include "msimd.h"

namespace {

TEST(SimdCap, NamesAndDefault) {
  const struct {
    const char *name;
    MLong cap;
  } cases[] = {
      {nullptr, MSIMD_AVX512}, {"", MSIMD_AVX512},      {"none", MSIMD_NONE},      {"sse2", MSIMD_BASE},
      {"neon", MSIMD_BASE},    {"avx2", MSIMD_AVX2},    {"avx512", MSIMD_AVX512},  {"AVX2", MSIMD_AVX512},
      {"avx", MSIMD_AVX512},   {"avx2 ", MSIMD_AVX512}, {"nonesuch", MSIMD_AVX512},
  };
  for (const auto &c : cases)
    EXPECT_EQ(MSimdCapFromName(c.name), c.cap) << (c.name != nullptr ? c.name : "(unset)");
  EXPECT_LT(MSIMD_NONE, MSIMD_BASE);
  EXPECT_LT(MSIMD_BASE, MSIMD_AVX2);
  EXPECT_LT(MSIMD_AVX2, MSIMD_AVX512);
  // The process's cap is the variable's, and allows exactly the sets up to it.
  EXPECT_EQ(MSimdCap(), MSimdCapFromName(std::getenv("SP_SIMD")));
  for (MLong set = MSIMD_NONE; set <= MSIMD_AVX512; ++set) EXPECT_EQ(MSimdAllows(set), set <= MSimdCap() ? 1 : 0);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
constexpr bool kX86 = true;
#else
constexpr bool kX86 = false;
#endif
#if defined(__ARM_NEON) && !defined(__aarch64__)
constexpr bool kNeon = true;
#else
constexpr bool kNeon = false;
#endif

// Whether this processor runs a set's twins (the cap aside). The AVX-512 twins differ in the parts
// they need, so whether they are offered is not asserted.
bool Runs(MLong set) {
  if (set == MSIMD_BASE) return kX86 || kNeon;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  if (set == MSIMD_AVX2) return __builtin_cpu_supports("avx2");
#endif
  return false;
}

template <typename F>
uintptr_t Address(F f) {
  return reinterpret_cast<uintptr_t>(f);
}

struct Twin {
  MLong set;
  uintptr_t fn;    // as its getter offers it (0: not offered)
  bool builtHere;  // compiled into this build's target
};

struct Dispatcher {
  const char *name;
  uintptr_t chosen;
  uintptr_t portable;  // 0 where the caller has no kernel without a twin
  std::vector<Twin> twins;
};

TEST(SimdCap, DispatchersChooseWithinTheCap) {
  const MLong cap = MSimdCap();
  const std::vector<Dispatcher> table = {
      {"lut haar row", Address(afRunLUTHaarRowKernel()), Address(&afRunLUTHaarRow_C),
       {{MSIMD_AVX512, Address(afRunLUTHaarRowAvx512()), kX86},
        {MSIMD_AVX2, Address(afRunLUTHaarRowAvx2()), kX86},
        {MSIMD_AVX2, Address(afRunLUTHaarRowAvx2Paired()), kX86},
        {MSIMD_BASE, Address(afRunLUTHaarRowNeon()), kNeon}}},
      {"sparse row", Address(fd_sparse_row_kernel()), Address(&fd_sparse_row_c),
       {{MSIMD_AVX512, Address(fd_sparse_row_avx512()), kX86},
        {MSIMD_AVX2, Address(fd_sparse_row_avx2()), kX86},
        {MSIMD_AVX2, Address(fd_sparse_row_avx2_paired()), kX86},
        {MSIMD_BASE, Address(fd_sparse_row_neon()), kNeon}}},
      {"integral", Address(af_integral32_kernel()), Address(&af_integral32_c),
       {{MSIMD_AVX2, Address(af_integral32_avx2()), kX86}}},
      {"score row", Address(gvs_score_row_kernel()), Address(&gvs_score_row_c),
       {{MSIMD_AVX512, Address(gvs_score_row_avx512()), kX86},
        {MSIMD_AVX2, Address(gvs_score_row_avx2()), kX86},
        {MSIMD_AVX2, Address(gvs_score_row_avx2_unmasked()), kX86},
        {MSIMD_BASE, Address(gvs_score_row_neon()), kNeon}}},
      {"score list", Address(gvs_score_list_kernel()), Address(&gvs_score_list_c),
       {{MSIMD_AVX512, Address(gvs_score_list_avx512()), kX86},
        {MSIMD_AVX2, Address(gvs_score_list_avx2()), kX86},
        {MSIMD_AVX2, Address(gvs_score_list_avx2_loaded()), kX86},
        {MSIMD_BASE, Address(gvs_score_list_neon()), kNeon}}},
      {"score window", Address(gvs_score_window_kernel()), 0,
       {{MSIMD_AVX512, Address(gvs_score_window_avx512()), kX86}}},
      {"score runs", Address(gvs_score_runs_kernel()), 0, {{MSIMD_AVX512, Address(gvs_score_runs_avx512()), kX86}}},
      {"cull rows", Address(gvs_cull_rows_kernel()), Address(&gvs_cull_rows_c),
       {{MSIMD_AVX512, Address(gvs_cull_rows_avx512()), kX86}, {MSIMD_AVX2, Address(gvs_cull_rows_avx2()), kX86}}},
      {"affine", Address(gvs_affine_kernel()), Address(&gvs_affine_c),
       {{MSIMD_AVX512, Address(gvs_affine_avx512()), kX86}, {MSIMD_BASE, Address(gvs_affine_tuned()), kX86 || kNeon}}},
      {"integ", Address(gvs_integ_kernel()), Address(&gvs_integ_c),
       {{MSIMD_BASE, Address(gvs_integ_tuned()), kX86 || kNeon}}},
      {"factors", Address(gvs_factors_kernel()), Address(&gvs_factors_c),
       {{MSIMD_AVX512, Address(gvs_factors_avx512()), kX86}, {MSIMD_BASE, Address(gvs_factors_tuned()), kX86}}},
      {"zoom", Address(gvs_zoom_kernel()), Address(&gvs_zoom_c), {{MSIMD_AVX512, Address(gvs_zoom_tuned()), kX86}}},
      {"zoom part", Address(gvs_zoom_part_kernel()), Address(&gvs_zoom_part_c),
       {{MSIMD_AVX512, Address(gvs_zoom_part_tuned()), kX86}}},
  };
  for (const Dispatcher &d : table) {
    SCOPED_TRACE(std::string(d.name) + " under cap " + std::to_string(cap));
    MLong best = MSIMD_NONE;
    for (const Twin &t : d.twins) {
      if (t.set > cap) {
        EXPECT_EQ(t.fn, 0u) << "a twin above the cap is offered";
      } else if (t.builtHere && Runs(t.set)) {
        EXPECT_NE(t.fn, 0u) << "a twin within the cap is not offered";
      }
      if (t.fn != 0 && t.set > best) best = t.set;
    }
    if (best == MSIMD_NONE) {
      EXPECT_EQ(d.chosen, d.portable) << "no twin is offered: the portable kernel runs";
      continue;
    }
    bool amongBest = false;
    for (const Twin &t : d.twins) amongBest = amongBest || (t.set == best && t.fn == d.chosen);
    EXPECT_TRUE(amongBest) << "the dispatcher chose another kernel than the best twin within the cap";
  }
}

}  // namespace
