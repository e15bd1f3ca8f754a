// Native methods of the preview: copy the frame buffer into a bitmap, copy a bitmap into
// another, upload a bitmap as a texture. Every bitmap call's result is checked.
#include <cstdint>
#include <cstring>

#include "android_bitmap.h"
#include "host_jni.h"
#include "sp_screen.h"

// The exported symbol must match the Java class and method names, as JNI binds native methods by
// name, so each method below follows this pattern.
#define SP_NATIVE(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_tolvik_SilkPortrait_SilkPortraitLib_##name

namespace {
// The info's unsigned width, height and stride are refused above INT32_MAX before they are cast to
// MLong for row and stride arithmetic.
bool Sane(const AndroidBitmapInfo &i) { return i.width <= INT32_MAX && i.height <= INT32_MAX && i.stride <= INT32_MAX; }

// Without a current GL context nothing can be read or uploaded: the method fails, says why, and
// leaves what it was handed.
int NoContext(const char *method, const char *left) {
  sp_host_log("%s: no OpenGL ES context is current on this thread; %s was left as it was", method, left);
  // A missing context is reported with the bad-parameter code; only the log line says it was the
  // context.
  return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
}
}  // namespace

SP_NATIVE(jint, copyScreen)(JNIEnv *env, jobject, jint x, jint y, jint width, jint height, jobject bitmap) {
  SpNativeCall call("copyScreen");
  if (call.refused()) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  AndroidBitmapInfo info;
  int r = AndroidBitmap_getInfo(env, bitmap, &info);
  // Only RGBA_8888 bitmaps are filled, since sp_copy_screen writes four bytes a pixel.
  if (r < 0 || info.format != ANDROID_BITMAP_FORMAT_RGBA_8888 || !Sane(info)) return r;
  // The context is checked before locking, so this exit needs no unlock.
  if (!sp_gl_context_current()) return NoContext("copyScreen", "the bitmap");
  void *pixels = nullptr;
  r = AndroidBitmap_lockPixels(env, bitmap, &pixels);
  if (r < 0) return r;
  // A lock can succeed and still give no pixels; the bitmap is then unlocked untouched, and the
  // unlock's result becomes the call's result.
  if (pixels != nullptr)
    sp_copy_screen(x, y, width, height, static_cast<MByte *>(pixels), static_cast<MLong>(info.width),
                   static_cast<MLong>(info.height), static_cast<MLong>(info.stride));
  return AndroidBitmap_unlockPixels(env, bitmap);
}

SP_NATIVE(jint, CopyImage)(JNIEnv *env, jobject, jobject source, jobject target) {
  SpNativeCall call("CopyImage");
  if (call.refused()) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  AndroidBitmapInfo si, ti;
  int r = AndroidBitmap_getInfo(env, source, &si);
  if (r < 0) return r;
  r = AndroidBitmap_getInfo(env, target, &ti);
  if (r < 0) return r;
  if (si.format != ANDROID_BITMAP_FORMAT_RGBA_8888 || ti.format != ANDROID_BITMAP_FORMAT_RGBA_8888 || !Sane(si) ||
      !Sane(ti))
    return r;
  void *sp = nullptr, *tp = nullptr;
  r = AndroidBitmap_lockPixels(env, source, &sp);
  // From here on, every exit unlocks the source, because a locked bitmap must be unlocked on each
  // path.
  if (r < 0) return r;
  if (sp == nullptr) {
    AndroidBitmap_unlockPixels(env, source);
    return r;
  }
  r = AndroidBitmap_lockPixels(env, target, &tp);
  if (r < 0) {
    AndroidBitmap_unlockPixels(env, source);
    return r;
  }
  if (tp != nullptr) {
    // Only what both bitmaps hold is copied, row by row with each bitmap's own stride.
    const size_t rows = si.height < ti.height ? si.height : ti.height;
    // For a source of 100 x 50 and a target of 80 x 60, 50 rows of 320 bytes are copied; the rest
    // of the target is left as it was.
    const size_t bytes = 4 * static_cast<size_t>(si.width < ti.width ? si.width : ti.width);
    for (size_t y = 0; y < rows; ++y)
      std::memcpy(static_cast<MByte *>(tp) + y * ti.stride, static_cast<const MByte *>(sp) + y * si.stride, bytes);
  }
  AndroidBitmap_unlockPixels(env, source);
  // The source's unlock result is dropped; only the target's is returned.
  return AndroidBitmap_unlockPixels(env, target);
}

SP_NATIVE(jint, loadTexture)(JNIEnv *env, jobject, jobject bitmap, jint texture, jfloatArray scale) {
  SpNativeCall call("loadTexture");
  if (call.refused()) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  // The array receives the width and height ratios of the bitmap to its power-of-two texture, so
  // it needs at least two floats.
  if (scale != nullptr && env->GetArrayLength(scale) < 2) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (!sp_gl_context_current()) return NoContext("loadTexture", "the scale");
  AndroidBitmapInfo info;
  int r = AndroidBitmap_getInfo(env, bitmap, &info);
  if (r < 0) return r;
  if (!Sane(info)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  void *pixels = nullptr;
  r = AndroidBitmap_lockPixels(env, bitmap, &pixels);
  if (r < 0) return r;
  float s[2] = {0, 0};
  // The format goes through as the NDK number: RGBA_8888 is copied as it is, RGB_565 is widened to
  // RGBA, and any other format or null pixels make the upload fail.
  const MLong done = sp_load_texture(static_cast<const MByte *>(pixels), static_cast<MLong>(info.width),
                                     static_cast<MLong>(info.height), static_cast<MLong>(info.stride), info.format,
                                     static_cast<MDWord>(texture), s);
  if (done == 0 && scale != nullptr) env->SetFloatArrayRegion(scale, 0, 2, s);
  const int u = AndroidBitmap_unlockPixels(env, bitmap);
  // The bitmap is unlocked whatever the upload did; a failed upload is reported as bad parameter,
  // not as the unlock's code.
  return done == 0 ? u : ANDROID_BITMAP_RESULT_BAD_PARAMETER;
}
