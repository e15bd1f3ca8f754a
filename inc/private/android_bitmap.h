/* The Android bitmap interface and the runtime's environment getter, as the library uses them.
 * On a phone the platform serves these; on a development machine platform/android serves them
 * over the project's own android.graphics.Bitmap class. */
#ifndef SP_ANDROID_BITMAP_H
#define SP_ANDROID_BITMAP_H

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ANDROID_BITMAP_RESULT_SUCCESS = 0,
  ANDROID_BITMAP_RESULT_BAD_PARAMETER = -1,
  ANDROID_BITMAP_RESULT_JNI_EXCEPTION = -2,
  ANDROID_BITMAP_RESULT_ALLOCATION_FAILED = -3
};

enum AndroidBitmapFormat {
  ANDROID_BITMAP_FORMAT_NONE = 0,
  ANDROID_BITMAP_FORMAT_RGBA_8888 = 1,
  ANDROID_BITMAP_FORMAT_RGB_565 = 4,
  ANDROID_BITMAP_FORMAT_RGBA_4444 = 7,
  ANDROID_BITMAP_FORMAT_A_8 = 8
};

typedef struct {
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  int32_t format;
  uint32_t flags;
} AndroidBitmapInfo;

int AndroidBitmap_getInfo(JNIEnv *env, jobject jbitmap, AndroidBitmapInfo *info);
int AndroidBitmap_lockPixels(JNIEnv *env, jobject jbitmap, void **addrPtr);
int AndroidBitmap_unlockPixels(JNIEnv *env, jobject jbitmap);

/* Remembers the virtual machine of an environment (when none is known yet). */
void sp_android_remember_vm(JNIEnv *env);

#ifdef __cplusplus
}

namespace android {
class AndroidRuntime {
 public:
  /* The environment of the calling thread, attaching the thread when needed; null without a VM. */
  static JNIEnv *getJNIEnv();
};
}  // namespace android
#endif

#endif
