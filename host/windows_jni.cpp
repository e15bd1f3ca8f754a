// The plain lines behind the main command's search of a screen's bands
// (com.tolvik.SilkPortrait.app.Windows): whether each row, or each column, of an RGBA_8888
// bitmap keeps every channel within a spread along its whole length. In the JVM every line was
// read in pieces through the bitmap's calls, mostly in the interpreter: 15 to 20 ms of a
// portrait's run, small or large, for the answer that almost no line is plain.
#include <jni.h>

#include <cstdint>
#include <vector>

#include "locked_rgba.h"

// plain[k] set for each row (rows true) or column k of the bitmap whose red, green and blue each
// span at most `spread` levels along it (alpha is not read). 0; -1 when the bitmap is not
// RGBA_8888 or plain is shorter than the lines (nothing set).
extern "C" JNIEXPORT jint JNICALL Java_com_tolvik_SilkPortrait_app_Windows_nativePlainLines(
    JNIEnv *env, jclass, jobject bitmap, jboolean rows, jint spread, jbooleanArray plain) {
  if (plain == nullptr || spread < 0) return -1;
  LockedRgba p(env, bitmap);
  if (!p.ok()) return -1;
  const uint32_t w = p.width(), h = p.height(), lines = rows ? h : w;
  if (uint32_t(env->GetArrayLength(plain)) < lines) return -1;
  std::vector<jboolean> out(lines, JNI_FALSE);
  if (rows) {
    // A row of a photographed scene shows its spread within its first few pixels.
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t *q = p.row(y);
      int lo[3] = {q[0], q[1], q[2]}, hi[3] = {q[0], q[1], q[2]};
      bool even = true;
      for (uint32_t x = 1; x < w && even; ++x, q += 4)
        for (int c = 0; c < 3; ++c) {
          const int v = q[4 + c];
          if (v < lo[c]) lo[c] = v;
          if (v > hi[c]) hi[c] = v;
          even &= hi[c] - lo[c] <= spread;
        }
      out[y] = even ? JNI_TRUE : JNI_FALSE;
    }
  } else {
    // The columns side by side, a row at a time, each dropped once its spread is passed; done
    // when none is left (in a photographed scene, after a few rows).
    std::vector<uint8_t> lo(3 * size_t(w)), hi(3 * size_t(w));
    std::vector<uint32_t> open(w);
    const uint8_t *first = p.row(0);
    for (uint32_t x = 0; x < w; ++x) {
      open[x] = x;
      for (int c = 0; c < 3; ++c) lo[3 * x + c] = hi[3 * x + c] = first[4 * x + c];
    }
    size_t left = w;
    for (uint32_t y = 1; y < h && left > 0; ++y) {
      const uint8_t *q = p.row(y);
      size_t kept = 0;
      for (size_t i = 0; i < left; ++i) {
        const uint32_t x = open[i];
        bool even = true;
        for (int c = 0; c < 3; ++c) {
          const uint8_t v = q[4 * size_t(x) + c];
          uint8_t &l = lo[3 * size_t(x) + c], &u = hi[3 * size_t(x) + c];
          if (v < l) l = v;
          if (v > u) u = v;
          even &= u - l <= spread;
        }
        if (even) open[kept++] = x;
      }
      left = kept;
    }
    for (size_t i = 0; i < left; ++i) out[open[i]] = JNI_TRUE;
  }
  env->SetBooleanArrayRegion(plain, 0, jsize(lines), out.data());
  return 0;
}
