// The host file layer's backend over the host class's seven static methods.
#include "host_jni.h"

#include <cstring>

#include "android_bitmap.h"

namespace {

// The calling thread's JNI environment. Each backend function below returns its failure value when
// this is null.
JNIEnv *Env() { return android::AndroidRuntime::getJNIEnv(); }

// Checked after every host call. A pending Java exception is cleared so later JNI calls on this
// thread can go on, and its presence turns the call's result into the failure value.
bool Failed(JNIEnv *env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();  // a host method that throws is taken as having delivered nothing
  return true;
}

void *Open(void *user, const MChar *path) {
  auto *h = static_cast<SpHostClass *>(user);
  JNIEnv *env = Env();
  if (env == nullptr) return nullptr;
  jstring s = sp_text_to_java(env, path);
  if (s == nullptr) {
    Failed(env);
    return nullptr;
  }
  // The host's openFile gets the path as a Java string. That local string is dropped right after,
  // whatever the call returned.
  jobject stream = env->CallStaticObjectMethod(h->cls, h->openFile, s);
  env->DeleteLocalRef(s);
  if (Failed(env) || stream == nullptr) return nullptr;
  // Held across host calls, so a global reference.
  jobject global = env->NewGlobalRef(stream);
  // Only the global reference is kept as the stream, and Close deletes it.
  env->DeleteLocalRef(stream);
  return global;
}

MLong Length(void *user, void *stream) {
  auto *h = static_cast<SpHostClass *>(user);
  JNIEnv *env = Env();
  if (env == nullptr) return 0;
  // An exception gives length 0, which fopen_JAVA stores, so feof_JAVA then reports the stream
  // ended at once.
  const jint n = env->CallStaticIntMethod(h->cls, h->fileLength, static_cast<jobject>(stream));
  return Failed(env) ? 0 : n;
}

MLong Seek(void *user, void *stream, MLong offset) {
  auto *h = static_cast<SpHostClass *>(user);
  JNIEnv *env = Env();
  if (env == nullptr) return -1;
  const jint r = env->CallStaticIntMethod(h->cls, h->seekFile, static_cast<jobject>(stream), offset);
  // -1 on an exception, the same as for a missing environment.
  return Failed(env) ? -1 : r;
}

MLong Read(void *user, void *stream, MByte *dst, MLong count) {
  auto *h = static_cast<SpHostClass *>(user);
  JNIEnv *env = Env();
  if (env == nullptr || count <= 0) return 0;
  // A Java array of count bytes is made for the host to fill. Only the first n bytes are copied
  // into dst, with n clamped to count so dst is never written past count bytes.
  jbyteArray arr = env->NewByteArray(count);
  if (arr == nullptr) {
    Failed(env);
    return 0;
  }
  jint n = env->CallStaticIntMethod(h->cls, h->readFile, static_cast<jobject>(stream), arr, count);
  if (Failed(env)) n = 0;
  if (n > count) n = count;
  // A zero or negative n copies nothing and is returned as is.
  if (n > 0) env->GetByteArrayRegion(arr, 0, n, reinterpret_cast<jbyte *>(dst));
  env->DeleteLocalRef(arr);
  return n;
}

void Close(void *user, void *stream) {
  auto *h = static_cast<SpHostClass *>(user);
  JNIEnv *env = Env();
  if (env == nullptr) return;
  env->CallStaticVoidMethod(h->cls, h->closeFile, static_cast<jobject>(stream));
  Failed(env);
  // The global reference is deleted even when closeFile threw, so each opened stream's reference
  // ends here.
  env->DeleteGlobalRef(static_cast<jobject>(stream));
}

// Used on every path that gives a bitmap up. It calls the host's recycleBitmap, clears any
// exception, and drops the local reference.
void Recycle(JNIEnv *env, SpHostClass *h, jobject bmp) {
  env->CallStaticVoidMethod(h->cls, h->recycleBitmap);
  Failed(env);
  env->DeleteLocalRef(bmp);
}

MLong Decode(void *user, const MChar *path, SpHostImage *img) {
  auto *h = static_cast<SpHostClass *>(user);
  JNIEnv *env = Env();
  if (env == nullptr) return -1;
  jstring s = sp_text_to_java(env, path);
  if (s == nullptr) {
    Failed(env);
    return -1;
  }
  jobject bmp = env->CallStaticObjectMethod(h->cls, h->readJpg, s);
  env->DeleteLocalRef(s);
  if (Failed(env) || bmp == nullptr) return -1;
  AndroidBitmapInfo info;
  void *pixels = nullptr;
  // Only RGBA_8888 bitmaps are taken, since ReadDecoded reads four bytes a pixel in that order.
  if (AndroidBitmap_getInfo(env, bmp, &info) < 0 || info.format != ANDROID_BITMAP_FORMAT_RGBA_8888) {
    Recycle(env, h, bmp);
    return -1;
  }
  if (AndroidBitmap_lockPixels(env, bmp, &pixels) < 0) {
    Recycle(env, h, bmp);
    return -1;
  }
  // Sizes above 31 bits are refused so the casts to MLong below stay non-negative.
  if (pixels == nullptr || info.width > 0x7FFFFFFFu || info.height > 0x7FFFFFFFu || info.stride > 0x7FFFFFFFu) {
    AndroidBitmap_unlockPixels(env, bmp);
    Recycle(env, h, bmp);
    return -1;
  }
  img->lWidth = static_cast<MLong>(info.width);
  img->lHeight = static_cast<MLong>(info.height);
  img->lStride = static_cast<MLong>(info.stride);
  img->lFormat = SP_HOST_FORMAT_RGBA_8888;
  img->pPixels = static_cast<const MByte *>(pixels);
  // On success the pixels stay locked and the bitmap is held in pHandle until Release unlocks and
  // recycles it. Each successful Decode needs one Release.
  img->pHandle = bmp;
  return 0;
}

void Release(void *user, SpHostImage *img) {
  auto *h = static_cast<SpHostClass *>(user);
  JNIEnv *env = Env();
  if (env == nullptr || img->pHandle == nullptr) return;
  auto bmp = static_cast<jobject>(img->pHandle);
  AndroidBitmap_unlockPixels(env, bmp);
  Recycle(env, h, bmp);
  // Cleared so a second Release of the same image does nothing.
  img->pHandle = nullptr;
}

}  // namespace

void sp_host_install_jni_backend(SpHostClass *host) {
  if (host == nullptr) {
    // A null host uninstalls the backend, and every file call then returns its failure value.
    sp_host_set_file_backend(nullptr);
    return;
  }
  // Built on the stack, which is enough because sp_host_set_file_backend copies it. The host
  // pointer travels as each call's user argument, so it must stay valid while this backend is
  // installed.
  SpHostFileBackend b{Open, Length, Seek, Read, Close, Decode, Release, host};
  sp_host_set_file_backend(&b);
}
