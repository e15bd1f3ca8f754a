// The passes over a preview's pixels behind the main command's black-and-white, toned and dark
// tests (com.tolvik.SilkPortrait.app.Monochrome): the sampled rows of an RGBA_8888 bitmap read
// where they lie. In the JVM the same loops ran in the interpreter for most of a photo (its quick
// compiler shares the command's one processor and takes its turn late): about 40 ms of a 512 x
// 512 sample's run and 60 ms of a 12-megapixel photo's. The verdicts stay in Java, which hands in
// what each pass needs and reads back what it counted; the two functions a pass may need besides
// arithmetic, a chroma's hue against the photo's and a length near the spread's limit, are asked
// of Java itself (Monochrome.astray, Math.hypot), once for each chroma pair and rarely for the
// length, so that every verdict is the one the Java passes give.
//
// The sampled rows: 0, step, 2 step, ... below the bitmap's height, every pixel of each. A
// pixel's luma is (299 R + 587 G + 114 B) / 1000 (the division as a product and a shift, as
// Monochrome.luma), its chroma Cb = B - luma and Cr = R - luma.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "locked_rgba.h"

#define SP_MONO(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_tolvik_SilkPortrait_app_Monochrome_##name

namespace {

// The verdicts of a chroma pair, as Monochrome keeps them.
constexpr jbyte kKept = 1, kRead = 2, kAstray = 4;
// Sides of the table of chroma pairs: -255 to 255 each.
constexpr int kSide = 511;

void Throw(JNIEnv *env, const char *cls, const char *message) {
  jclass c = env->FindClass(cls);
  if (c != nullptr) env->ThrowNew(c, message);
}

inline int Luma(int r, int g, int b) {
  return int((uint64_t(uint32_t(299 * r + 587 * g + 114 * b)) * 4294968u) >> 32);
}

// A part of the bitmap: its left, top, width and height, inside the bitmap.
struct Box {
  uint32_t x0, y0, w, h;
};

Box Whole(const LockedRgba &p) { return Box{0, 0, p.width(), p.height()}; }

// The sampled pixels of the box (rows y0, y0 + step, ... below y0 + h, every pixel of each), each
// as (luma, Cb, Cr) and its red, green and blue, handed to f(y, cb, cr, r, g, b); f returns false
// to stop. False when f stopped.
template <typename F>
bool EachSampled(const LockedRgba &p, Box box, jint step, F f) {
  for (uint32_t y = 0; y < box.h; y += uint32_t(step)) {
    const uint8_t *q = p.row(box.y0 + y) + 4 * size_t(box.x0);
    for (uint32_t x = 0; x < box.w; ++x, q += 4) {
      const int r = q[0], g = q[1], b = q[2], l = Luma(r, g, b);
      if (!f(l, b - l, r - l, r, g, b)) return false;
    }
  }
  return true;
}

}  // namespace

// The first pass over the box at (x0, y0), w x h: histogram[luma] counted, and sums[0] the pixels
// whose channels lie more than spread apart, sums[1] and sums[2] the Cb and Cr of the pixels whose
// chroma's square passes floor2. 0, or -1 when the bitmap is not RGBA_8888, the box not inside it
// or the arrays short (nothing counted).
SP_MONO(jint, nativeFirst)(JNIEnv *env, jclass, jobject bitmap, jint x0, jint y0, jint w, jint h, jint step,
                           jint spread, jint floor2, jintArray histogram, jlongArray sums) {
  if (step < 1 || x0 < 0 || y0 < 0 || w < 1 || h < 1 || histogram == nullptr || sums == nullptr ||
      env->GetArrayLength(histogram) < 256 || env->GetArrayLength(sums) < 3)
    return -1;
  LockedRgba p(env, bitmap);
  if (!p.ok() || uint64_t(x0) + uint64_t(w) > p.width() || uint64_t(y0) + uint64_t(h) > p.height()) return -1;
  jint hist[256] = {};
  int64_t coloured = 0, sumB = 0, sumR = 0;
  EachSampled(p, Box{uint32_t(x0), uint32_t(y0), uint32_t(w), uint32_t(h)}, step, [&](int l, int cb, int cr, int r, int g, int b) {
    int hi = r > g ? r : g, lo = r < g ? r : g;
    if (b > hi) hi = b;
    if (b < lo) lo = b;
    coloured += hi - lo > spread;
    if (cb * cb + cr * cr > floor2) {
      sumB += cb;
      sumR += cr;
    }
    ++hist[l];
    return true;
  });
  env->SetIntArrayRegion(histogram, 0, 256, hist);
  const jlong out[3] = {coloured, sumB, sumR};
  env->SetLongArrayRegion(sums, 0, 3, out);
  return 0;
}

// The hue pass: each chroma pair's verdict (in a table of 511 x 511, by (Cb + 255) * 511 + Cr + 255;
// 0 not yet read) made at its first pixel: kAstray when Monochrome.astray(cb, cr, hue, band) says
// so (asked only for a chroma whose square passes floor2, which astray alone can call astray),
// else kKept with kRead when its square passes floor2. tally[0] counts the astray pixels,
// tally[1] the others read; bands[k], bands[16 + k], bands[32 + k] the count, Cb sum and Cr sum
// of the pixels not astray of luma band k. The table as a new Java array when the pass went
// through; null as soon as more than 1 in 100 of the n pixels were astray (the counts then
// partial), or with an exception pending: IllegalStateException for a bitmap or an array it
// cannot read, astray's own, or one of memory. The table is calloc's: a block that large is
// mapped afresh, and only the pages of the pairs met are touched (a natural photograph's chroma
// keeps to a few dozen levels about grey), where a cleared array costs a fault for each of its
// 64 pages.
SP_MONO(jbyteArray, nativeHues)(JNIEnv *env, jclass cls, jobject bitmap, jint step, jdouble hue, jdouble band,
                                jint floor2, jlong n, jlongArray tally, jlongArray bands) {
  const jmethodID astrayOf = env->GetStaticMethodID(cls, "astray", "(IIDD)Z");
  if (astrayOf == nullptr) return nullptr;
  LockedRgba p(env, bitmap);
  if (step < 1 || tally == nullptr || bands == nullptr || env->GetArrayLength(tally) < 2 ||
      env->GetArrayLength(bands) < 48 || !p.ok()) {
    Throw(env, "java/lang/IllegalStateException", "the library cannot read the bitmap's pixels");
    return nullptr;
  }
  std::unique_ptr<jbyte, decltype(&std::free)> table(static_cast<jbyte *>(std::calloc(kSide * kSide, 1)), &std::free);
  if (table == nullptr) {
    Throw(env, "java/lang/OutOfMemoryError", "no memory for the chroma pairs' table");
    return nullptr;
  }
  jbyte *v = table.get();
  int64_t astray = 0, read = 0, count[16] = {}, sumB[16] = {}, sumR[16] = {};
  bool failed = false;
  const bool done = EachSampled(p, Whole(p), step, [&](int l, int cb, int cr, int, int, int) {
    jbyte &at = v[(cb + 255) * kSide + cr + 255];
    if (at == 0) {
      const bool strong = cb * cb + cr * cr > floor2;
      const bool off = strong && env->CallStaticBooleanMethod(cls, astrayOf, cb, cr, hue, band) == JNI_TRUE;
      if (env->ExceptionCheck()) return !(failed = true);
      at = off ? kAstray : strong ? jbyte(kKept | kRead) : kKept;
    }
    if (at == kAstray) return ++astray * 100 <= n;
    read += at != kKept;
    ++count[l >> 4];
    sumB[l >> 4] += cb;
    sumR[l >> 4] += cr;
    return true;
  });
  if (failed || !done) return nullptr;
  const jlong t[2] = {astray, read};
  env->SetLongArrayRegion(tally, 0, 2, t);
  jlong b[48];
  for (int k = 0; k < 16; ++k) b[k] = count[k], b[16 + k] = sumB[k], b[32 + k] = sumR[k];
  env->SetLongArrayRegion(bands, 0, 48, b);
  jbyteArray verdict = env->NewByteArray(kSide * kSide);
  if (verdict != nullptr) env->SetByteArrayRegion(verdict, 0, kSide * kSide, v);
  return verdict;
}

// The spread pass: the pixels not astray (by `verdict` as nativeHues left it) whose chroma lies
// farther than `spread` from their luma band's mean (meanB[k], meanR[k]): by the square d2 of the
// distance, beyond `above` at once, and from `below` to `above` by Math.hypot's length against
// spread. The count, or -1 on a bad bitmap or array, or an exception of hypot (left pending).
SP_MONO(jlong, nativeApart)(JNIEnv *env, jclass, jobject bitmap, jint step, jbyteArray verdict, jdoubleArray meanB,
                            jdoubleArray meanR, jdouble above, jdouble below, jdouble spread) {
  if (step < 1 || verdict == nullptr || meanB == nullptr || meanR == nullptr ||
      env->GetArrayLength(verdict) < kSide * kSide || env->GetArrayLength(meanB) < 16 || env->GetArrayLength(meanR) < 16)
    return -1;
  jclass math = env->FindClass("java/lang/Math");
  const jmethodID hypot = math == nullptr ? nullptr : env->GetStaticMethodID(math, "hypot", "(DD)D");
  if (hypot == nullptr) return -1;
  LockedRgba p(env, bitmap);
  if (!p.ok()) return -1;
  jdouble mb[16], mr[16];
  env->GetDoubleArrayRegion(meanB, 0, 16, mb);
  env->GetDoubleArrayRegion(meanR, 0, 16, mr);
  jbyte *v = env->GetByteArrayElements(verdict, nullptr);
  if (v == nullptr) return -1;
  int64_t apart = 0;
  bool failed = false;
  EachSampled(p, Whole(p), step, [&](int l, int cb, int cr, int, int, int) {
    if (v[(cb + 255) * kSide + cr + 255] == kAstray) return true;
    const int k = l >> 4;
    // Each product and sum rounded on its own, as Java rounds them (this file is built without
    // fused multiply-adds).
    const double db = cb - mb[k], dr = cr - mr[k], d2 = db * db + dr * dr;
    if (d2 > above) {
      ++apart;
    } else if (d2 >= below) {
      const double len = env->CallStaticDoubleMethod(math, hypot, db, dr);
      if (env->ExceptionCheck()) return !(failed = true);
      apart += len > spread;
    }
    return true;
  });
  env->ReleaseByteArrayElements(verdict, v, JNI_ABORT);
  env->DeleteLocalRef(math);
  return failed ? -1 : jlong(apart);
}
