/* One process-wide cap on the instruction sets of the tuned twins, read once from SP_SIMD: a
 * dispatcher chooses a twin only where the processor runs it and the cap allows its set, so that
 * one machine measures and checks the twins of a smaller one through the same calls. Without the
 * variable nothing is capped and every dispatcher chooses as the processor alone allows. */
#ifndef SP_MSIMD_H
#define SP_MSIMD_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* The sets in rising order; a cap allows its own set and every set below it. BASE is the vector
 * set every processor of the target has (SSE2 on x86-64, NEON on ARM). */
#define MSIMD_NONE 0
#define MSIMD_BASE 1
#define MSIMD_AVX2 2
#define MSIMD_AVX512 3

/* The cap that SP_SIMD's value names: "none" (portable kernels alone), "sse2" or "neon" (BASE),
 * "avx2", "avx512"; null, empty or any other value caps nothing (MSIMD_AVX512). */
MLong MSimdCapFromName(const char *name);
/* The process's cap, read from SP_SIMD at the first call and kept. */
MLong MSimdCap(void);
/* 1 when the cap allows twins of the given set, else 0. */
MLong MSimdAllows(MLong set);

SP_EXTERN_C_END

#endif
