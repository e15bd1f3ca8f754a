// The bitmap interface over the project's android.graphics.Bitmap class: its size, row bytes and
// format fields, and its pixels in a direct byte buffer.
#include "android_bitmap.h"

namespace {

constexpr char kBitmapClass[] = "android/graphics/Bitmap";

// Field identifiers on the project's Bitmap class; each entry point looks them up again through
// GetFields.
struct Fields {
  jfieldID width, height, rowBytes, format, buffer, recycled, lockCount;
};

// Looks the fields up on the object's class; false (no exception left pending) when the object
// is not a bitmap of ours.
bool GetFields(JNIEnv *env, jobject bmp, Fields *f) {
  // A null env or object is refused before any JVM call.
  if (env == nullptr || bmp == nullptr) return false;
  jclass want = env->FindClass(kBitmapClass);
  if (want == nullptr) {
    env->ExceptionClear();
    return false;
  }
  const bool isBitmap = env->IsInstanceOf(bmp, want);
  f->width = env->GetFieldID(want, "mWidth", "I");
  f->height = env->GetFieldID(want, "mHeight", "I");
  f->rowBytes = env->GetFieldID(want, "mRowBytes", "I");
  f->format = env->GetFieldID(want, "mFormat", "I");
  f->buffer = env->GetFieldID(want, "mBuffer", "Ljava/nio/ByteBuffer;");
  f->recycled = env->GetFieldID(want, "mRecycled", "Z");
  f->lockCount = env->GetFieldID(want, "mLockCount", "I");
  env->DeleteLocalRef(want);
  // One check after all the lookups catches any field the class lacks, and the pending error is
  // cleared.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return false;
  }
  return isBitmap;
}

}  // namespace

extern "C" {

// A recycled bitmap is refused; stride is the row byte count and flags are always 0.
int AndroidBitmap_getInfo(JNIEnv *env, jobject bmp, AndroidBitmapInfo *info) {
  Fields f;
  if (info == nullptr || !GetFields(env, bmp, &f)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (env->GetBooleanField(bmp, f.recycled)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  info->width = static_cast<uint32_t>(env->GetIntField(bmp, f.width));
  info->height = static_cast<uint32_t>(env->GetIntField(bmp, f.height));
  info->stride = static_cast<uint32_t>(env->GetIntField(bmp, f.rowBytes));
  info->format = env->GetIntField(bmp, f.format);
  info->flags = 0;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

// Hands out the direct buffer's address after checking that it covers rowBytes times height,
// multiplied in 64 bits: 4000 bytes by 3000 rows needs 12,000,000. Only success raises the lock
// count, even when addrPtr is null.
int AndroidBitmap_lockPixels(JNIEnv *env, jobject bmp, void **addrPtr) {
  Fields f;
  if (!GetFields(env, bmp, &f)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (env->GetBooleanField(bmp, f.recycled)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  jobject buf = env->GetObjectField(bmp, f.buffer);
  if (buf == nullptr) return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
  void *addr = env->GetDirectBufferAddress(buf);
  const jlong cap = env->GetDirectBufferCapacity(buf);
  env->DeleteLocalRef(buf);
  const jlong need = static_cast<jlong>(env->GetIntField(bmp, f.rowBytes)) * env->GetIntField(bmp, f.height);
  if (addr == nullptr || cap < need) return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
  env->SetIntField(bmp, f.lockCount, env->GetIntField(bmp, f.lockCount) + 1);
  if (addrPtr != nullptr) *addrPtr = addr;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

// Each unlock must match an earlier successful lock: a count of 0 is refused, so the count never
// goes below 0. A recycled bitmap can still be unlocked.
int AndroidBitmap_unlockPixels(JNIEnv *env, jobject bmp) {
  Fields f;
  if (!GetFields(env, bmp, &f)) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  const jint locks = env->GetIntField(bmp, f.lockCount);
  if (locks <= 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  env->SetIntField(bmp, f.lockCount, locks - 1);
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

}  // extern "C"
