// The process-wide cap on the tuned twins' instruction sets (msimd.h).
#include "msimd.h"

#include <cstdlib>
#include <cstring>

extern "C" {

MLong MSimdCapFromName(const char *name) {
  if (name == nullptr) return MSIMD_AVX512;
  static const struct {
    const char *name;
    MLong cap;
  } kNames[] = {{"none", MSIMD_NONE}, {"sse2", MSIMD_BASE}, {"neon", MSIMD_BASE},
                {"avx2", MSIMD_AVX2}, {"avx512", MSIMD_AVX512}};
  for (const auto &n : kNames)
    if (std::strcmp(name, n.name) == 0) return n.cap;
  return MSIMD_AVX512;
}

MLong MSimdCap(void) {
  // Read once (the dispatchers' choices are made while static objects are built, before main).
  static const MLong cap = MSimdCapFromName(std::getenv("SP_SIMD"));
  return cap;
}

MLong MSimdAllows(MLong set) { return MSimdCap() >= set ? 1 : 0; }

}  // extern "C"
