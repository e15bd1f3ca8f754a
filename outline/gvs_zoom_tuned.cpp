// The tuned twin of the face crop's zoom (the luma byte at each step of a packed 4:2:2 row, the
// same columns for every row): on x86-64 processors with AVX-512's byte permutations (VBMI), the
// row's columns are cut once into runs whose bytes lie within 128 source bytes of the run's first
// one (at most 64 columns a run), and each run of each row is one pair of 64-byte loads (masked to
// the bytes the run reads, so nothing past them is touched), one two-register byte permutation by
// the run's indices and one masked store: the same bytes as the portable loop. The same for a part
// of the zoom (its columns cut into runs from its first one, its rows only). Zooms wider than the
// column table or of steps past 4 source pixels go to the portable kernel.
#include "gvs_image_kernels.h"
#include "msimd.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#define SP_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

constexpr MLong kMaxCols = 1024;
constexpr MLong kMaxStep = 4096;

// A run of columns: its first source byte, its first column and count, and the masks of the source
// bytes it reads in each of the two 64-byte halves.
struct Run {
  int64_t base;
  MLong first, count;
  __mmask64 lo, hi;
};

inline __mmask64 FirstBytes(int64_t n) {
  return n <= 0 ? __mmask64(0) : n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1;
}

SP_VBMI void ZoomPartVbmi(MByte *dst, MLong dstPitch, MLong srcPitch, MLong step, const MByte *src, MLong x0, MLong x1,
                          MLong y0, MLong y1) {
  if (x1 <= x0) return;
  if (x1 - x0 > kMaxCols || step < 1 || step > kMaxStep) {
    gvs_zoom_part_c(dst, dstPitch, srcPitch, step, src, x0, x1, y0, y1);
    return;
  }
  // index[c - x0]: column c's source byte from its run's first one.
  alignas(64) MByte index[kMaxCols + 64];
  Run runs[kMaxCols];
  MLong nRuns = 0;
  for (MLong c = x0; c < x1;) {
    const int64_t base = 2 * ((512 + static_cast<int64_t>(c) * step) >> 10);
    MLong n = 0;
    int64_t last = base;
    while (c + n < x1 && n < 64) {
      const int64_t at = 2 * ((512 + static_cast<int64_t>(c + n) * step) >> 10);
      if (at - base > 127) break;
      index[c - x0 + n] = static_cast<MByte>(at - base);
      last = at;
      ++n;
    }
    const int64_t need = last - base + 1;
    runs[nRuns++] = Run{base, c, n, FirstBytes(need), FirstBytes(need - 64)};
    c += n;
  }
  for (MLong r = y0; r < y1; ++r) {
    const MByte *row = src + static_cast<size_t>(srcPitch) * ((512 + static_cast<int64_t>(r) * step) >> 10);
    MByte *d = dst + static_cast<size_t>(r) * dstPitch;
    for (MLong k = 0; k < nRuns; ++k) {
      const Run &run = runs[k];
      const MByte *p = row + run.base;
      const __m512i a = _mm512_maskz_loadu_epi8(run.lo, p);
      const __m512i b = run.hi != 0 ? _mm512_maskz_loadu_epi8(run.hi, p + 64) : _mm512_setzero_si512();
      const __mmask64 out = FirstBytes(run.count);
      const __m512i idx = _mm512_maskz_loadu_epi8(out, index + (run.first - x0));
      _mm512_mask_storeu_epi8(d + run.first, out, _mm512_permutex2var_epi8(a, idx, b));
    }
  }
}

SP_VBMI void ZoomVbmi(MByte *dst, MLong, MLong, MLong srcPitch, MLong step, MLong, const MByte *src, MLong dstWidth,
                      MLong dstHeight) {
  const MLong cols = dstWidth & ~3;
  ZoomPartVbmi(dst, cols, srcPitch, step, src, 0, cols, 0, dstHeight);
}

}  // namespace

extern "C" GvsZoomFn gvs_zoom_tuned(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX512) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vbmi")
             ? ZoomVbmi
             : nullptr;
}

extern "C" GvsZoomPartFn gvs_zoom_part_tuned(void) { return gvs_zoom_tuned() != nullptr ? ZoomPartVbmi : nullptr; }

#else

extern "C" GvsZoomFn gvs_zoom_tuned(void) { return nullptr; }
extern "C" GvsZoomPartFn gvs_zoom_part_tuned(void) { return nullptr; }

#endif
